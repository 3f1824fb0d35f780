"""A patch applied through PATCHW32.dll under Wine by dll_peak.exe (see
bench/dll_peak.cpp), the same apply patchtool makes natively: the call's
own time, the wall time with Wine's start, the most private memory the
process held at a callback beyond what it held before the call (when
dll_peak.exe says), the peak working set the process reached above what it
held before the call, and its whole peak. WINEPREFIX is set by the caller.
Also what an apply reads of each file and the requests it makes of the Wine
server."""
import collections
import re
import statistics
import subprocess
import tempfile
import time

DLL_RUNS = 3


def dll_apply_once(dll_peak, patch, target):
    """(result, call seconds, wall seconds, peak working set KiB above the
    process before the call, the process's whole peak KiB, private peak KiB
    above before or None)."""
    # Into a file, not a pipe: a service Wine starts would hold a pipe open.
    with tempfile.TemporaryFile("w+") as out:
        start = time.perf_counter()
        subprocess.run(["wine", dll_peak, "Z:" + patch, "Z:" + target], stdin=subprocess.DEVNULL, stdout=out,
                       stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        out.seek(0)
        fields = out.read().split()
    # Five fields, or six with the private peak.
    if len(fields) not in (5, 6):
        raise RuntimeError(f"dll_peak.exe printed {' '.join(fields)!r} for {patch}")
    result, seconds, peak, before = fields[:4]
    private = int(fields[5]) if len(fields) == 6 else None
    return int(result), float(seconds), wall, int(peak) - int(before), int(peak), private


def dll_applies(dll_peak, patch, target, prepare, check):
    """One checked run, then the medians of DLL_RUNS: (call s, wall s, peak
    working set KiB above before, whole peak KiB, private peak KiB above
    before or None), the peaks the largest seen."""
    calls, walls, added, whole, private = [], [], 0, 0, None
    for i in range(DLL_RUNS + 1):
        prepare()
        result, call, wall, peak, peak_whole, peak_private = dll_apply_once(dll_peak, patch, target)
        if result != 0:
            raise RuntimeError(f"PATCHW32.dll under Wine returned {result} for {patch}")
        if i == 0:
            if not check():
                raise RuntimeError(f"PATCHW32.dll under Wine did not produce the new version from {patch}")
            continue
        calls.append(call)
        walls.append(wall)
        added, whole = max(added, peak), max(whole, peak_whole)
        if peak_private is not None:
            private = max(private or 0, peak_private)
    return statistics.median(calls), statistics.median(walls), added, whole, private


def server_requests(run):
    """The requests a fresh Wine server traced while `run()` ran (their
    replies left out), by kind; WINEPREFIX set by the caller."""
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL)
    with tempfile.TemporaryFile("w+", errors="replace") as trace:
        server = subprocess.Popen(["wineserver", "-f", "-d1"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=trace)
        time.sleep(0.5)
        run()
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        server.wait()
        trace.seek(0)
        kinds = collections.Counter()
        for line in trace:
            m = re.match(r"^[0-9a-f]{4}: ([a-z_]+)\( ", line)
            if m:
                kinds[m.group(1)] += 1
        return kinds


def file_reads(cmd, kind_of):
    """Runs `cmd` under strace and returns, by the kind `kind_of(path)` gives
    each file read (None: not counted), the reads at an offset (pread64, how
    both the engine and Wine's NtReadFile read a file) and their bytes. Under
    Wine the reads are the process's own: a read that is also a round trip to
    the server shows in server_requests."""
    with tempfile.NamedTemporaryFile("r", errors="replace") as trace:
        subprocess.run(["strace", "-f", "-qq", "-y", "-e", "trace=pread64", "-o", trace.name] + cmd,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        counts = collections.defaultdict(lambda: [0, 0])
        pending = {}  # by thread: the kind of a read split by another thread's line
        for line in trace:
            # "PID pread64(5</path>, ..., 16384, 1032192) = 16384", or split in
            # "PID pread64(5</path>, <unfinished ...>" and "PID <... pread64 resumed>..."
            line = line.rstrip()
            pid = line.split(" ", 1)[0]
            call = re.search(r"pread64\(\d+<([^>]*)>", line)
            if call:
                kind = kind_of(call.group(1))
                if kind is not None:
                    counts[kind][0] += 1
                if line.endswith("<unfinished ...>"):
                    pending[pid] = kind
                    continue
            elif "pread64 resumed>" in line:
                kind = pending.pop(pid, None)
            else:
                continue
            done = re.search(r"\) = (\d+)$", line)
            if kind is not None and done:
                counts[kind][1] += int(done.group(1))
        return {k: tuple(v) for k, v in counts.items()}
