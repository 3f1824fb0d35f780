"""A patch applied through PATCHW32.dll under Wine by dll_peak.exe (see
bench/dll_peak.cpp), the same apply patchtool makes natively: the call's
own time, the wall time with Wine's start, the most private memory the
process held at a callback beyond what it held before the call (when
dll_peak.exe says), the peak working set the process reached above what it
held before the call, and its whole peak. WINEPREFIX is set by the caller."""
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
