"""A code delta's apply against the plain delta's, side by side in one run
(the machine is shared: only figures of the same run compare). For each
old/new pair of one file each, makes the patch with code deltas and the one
without once (kept in WORK), then applies each to a fresh copy of the old
directory, natively by patchtool and, with --dll-peak, through PATCHW32.dll
under Wine (WINEPREFIX set by the caller), best of three; checks the result
against the new directory the first time.
  code_apply.py --patchtool BIN --work DIR [--dll-peak EXE] OLD_DIR NEW_DIR [OLD_DIR NEW_DIR...]"""
import argparse
import filecmp
import os
import shutil
import subprocess
import time

from dll_apply import dll_apply_once

RUNS = 3


def fresh(old, target):
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(old, target)


def same(target, new):
    cmp = filecmp.dircmp(target, new)
    return not cmp.left_only and not cmp.right_only and not filecmp.cmpfiles(target, new, cmp.common_files,
                                                                             shallow=False)[1]


def native(tool, patch, old, new, target):
    best = None
    for i in range(RUNS):
        fresh(old, target)
        start = time.perf_counter()
        subprocess.run([tool, "apply", patch, target], check=True, stdout=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        if i == 0 and not same(target, new):
            raise RuntimeError(f"patchtool did not make {new} from {patch}")
        best = seconds if best is None else min(best, seconds)
    return best


def dll(dll_peak, patch, old, new, target):
    best, private = None, 0
    for i in range(RUNS):
        fresh(old, target)
        result, seconds, _, _, _, peak = dll_apply_once(dll_peak, patch, target)
        if result != 0:
            raise RuntimeError(f"PATCHW32.dll returned {result} for {patch}")
        if i == 0 and not same(target, new):
            raise RuntimeError(f"PATCHW32.dll did not make {new} from {patch}")
        best = seconds if best is None else min(best, seconds)
        private = max(private, peak or 0)
    return best, private


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--patchtool", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--dll-peak")
    ap.add_argument("dirs", nargs="+")
    args = ap.parse_args()
    if len(args.dirs) % 2:
        ap.error("old and new directories come in pairs")
    tool = os.path.abspath(args.patchtool)
    os.makedirs(args.work, exist_ok=True)
    target = os.path.abspath(os.path.join(args.work, "target"))
    for old, new in zip(args.dirs[::2], args.dirs[1::2]):
        old, new = os.path.abspath(old), os.path.abspath(new)
        name = os.path.basename(os.listdir(old)[0])
        row = [f"{name} ({os.path.getsize(os.path.join(old, name)) >> 20} MiB):"]
        times = {}
        for fmt, extra in ((4, ["--no-code"]), (5, [])):
            patch = os.path.abspath(os.path.join(args.work, f"{name}.{fmt}.rtp"))
            if not os.path.exists(patch):
                subprocess.run([tool, "build", old, new, patch] + extra, check=True, stdout=subprocess.DEVNULL)
            times[fmt] = native(tool, patch, old, new, target)
            row.append(f"format {fmt} {times[fmt]:.2f} s")
            if args.dll_peak:
                seconds, private = dll(args.dll_peak, patch, old, new, target)
                times[f"dll{fmt}"] = seconds
                row.append(f"(DLL {seconds:.2f} s, private peak {private >> 10} MiB)")
        row.append(f"ratio {times[5] / times[4]:.2f}")
        if args.dll_peak:
            row.append(f"DLL ratio {times['dll5'] / times['dll4']:.2f}")
        print(" ".join(row), flush=True)
    shutil.rmtree(target, ignore_errors=True)


if __name__ == "__main__":
    main()
