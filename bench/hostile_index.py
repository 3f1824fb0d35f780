"""Patches whose index asks for the most work and memory (bench/hostile.cpp
writes them), each applied to an empty folder natively with patchtool and,
when given, through PATCHW32.dll under Wine (dll_peak.exe): the result, the
wall time and the peak memory of each. See bench/run --hostile."""
import argparse
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import threading
import time


def run(cmd, timeout, cap_mib=None):
    """(exit status or None when killed past the timeout, wall seconds, peak
    resident MiB, output) of `cmd` in a process group of its own."""
    def setup():
        if cap_mib:
            cap = cap_mib << 20
            resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, preexec_fn=setup,
                         start_new_session=True)
    killed = []

    def kill():
        killed.append(True)
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    timer = threading.Timer(timeout, kill)
    timer.start()
    out = p.stdout.read()
    # wait4: the peak of this child alone, not of every child so far.
    _, status, usage = os.wait4(p.pid, 0)
    timer.cancel()
    p.returncode = os.waitstatus_to_exitcode(status)
    wall = time.perf_counter() - start
    return (None if killed else p.returncode), wall, usage.ru_maxrss / 1024, out.decode(errors="replace")


def native(patchtool, patch, target, timeout, cap_mib):
    """(result, seconds, peak MiB) of `patchtool apply`, its address space
    capped so that a runaway case fails by itself, not the machine."""
    code, wall, peak, _ = run([patchtool, "apply", patch, target], timeout, cap_mib)
    result = "killed" if code is None else str(code) if code >= 0 else f"sig{-code}"
    return result, wall, peak


def through_dll(dll_peak, patch, target, timeout):
    """(result, seconds, peak MiB above the process before the call, the
    process's whole peak MiB, longest silence of the callback in s), from
    dll_peak.exe under Wine."""
    code, wall, _, out = run(["wine", dll_peak, "Z:" + patch, "Z:" + target], timeout)
    fields = out.split()
    if code is None or len(fields) != 6:
        return ("killed" if code is None else f"exit {code}"), wall, None, None, None
    result, seconds, peak, before, gap, _private = fields
    return result, float(seconds), (int(peak) - int(before)) / 1024, int(peak) / 1024, float(gap) / 1000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--hostile-bench", required=True)
    ap.add_argument("--patchtool", required=True)
    ap.add_argument("--dll-peak", help="dll_peak.exe beside PATCHW32.dll; WINEPREFIX set by the caller")
    ap.add_argument("--work", required=True)
    ap.add_argument("--timeout", type=float, default=600)
    ap.add_argument("--cap-mib", type=int, default=4096)
    args = ap.parse_args()

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    listing = subprocess.run([args.hostile_bench, "--write", work], capture_output=True, text=True, check=True).stdout
    cases = [line.split("\t") for line in listing.splitlines() if line]

    print(f"\nindexes that ask for the most: applied to an empty folder; native peak = peak resident set of "
          f"patchtool (address space capped at {args.cap_mib} MiB), DLL peak = peak working set above the "
          f"process's before the call, whole = the process's own peak working set; silence = the longest the engine went without calling back; "
          f"killed = still running after {args.timeout:.0f} s")
    print(f"{'case':<26} {'patch B':>9}  {'native':>6} {'s':>8} {'peak MiB':>9}  {'DLL':>6} {'s':>8} "
          f"{'peak MiB':>9} {'whole MiB':>9} {'silence s':>9}  what")
    for name, size, what in cases:
        patch = os.path.join(work, name + ".rtp")
        target = tempfile.mkdtemp(dir=work)
        r, wall, peak = native(args.patchtool, patch, target, args.timeout, args.cap_mib)
        shutil.rmtree(target, ignore_errors=True)
        line = f"{name:<26} {int(size):>9}  {r:>6} {wall:>8.2f} {peak:>9.1f}"
        if args.dll_peak:
            target = tempfile.mkdtemp(dir=work)
            r, wall, peak, whole, gap = through_dll(args.dll_peak, patch, target, args.timeout)
            shutil.rmtree(target, ignore_errors=True)
            shown = lambda v, f: "-" if v is None else format(v, f)
            line += f"  {r:>6} {wall:>8.2f} {shown(peak, '9.1f'):>9} {shown(whole, '9.1f'):>9} {shown(gap, '9.2f'):>9}"
        else:
            line += f"  {'-':>6} {'-':>8} {'-':>9} {'-':>9} {'-':>9}"
        print(line + "  " + what, flush=True)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
