"""Two builds of patchtool on the same pairs, side by side: patch size, build
time, apply time (median of warm runs after a checked one) and apply peak.
Each pair is two folders, or two files (put in folders of their own).
  python3 bench/side_by_side.py --before OLD_PATCHTOOL --after NEW_PATCHTOOL \\
      --work DIR OLD NEW [OLD NEW ...]"""
import argparse
import os
import shutil
import statistics
import sys

sys.dont_write_bytecode = True
from bench import measured, same_files  # noqa: E402

APPLY_RUNS = 5
BUILD_RUNS = 3


def as_folder(path, where):
    """A folder holding `path`: itself, or a copy of the file as `f`."""
    if os.path.isdir(path):
        return path
    shutil.rmtree(where, ignore_errors=True)
    os.makedirs(where)
    shutil.copy(path, os.path.join(where, "f"))
    return where


def short(path):
    """The last two names of a path: enough to tell the pairs apart."""
    return "/".join(os.path.abspath(path).split("/")[-2:])


def one(tool, old_dir, new_dir, work):
    patch, out = os.path.join(work, "patch"), os.path.join(work, "out")
    build = statistics.median(measured([tool, "build", old_dir, new_dir, patch])[0] for _ in range(BUILD_RUNS))
    times, peak = [], 0
    for i in range(APPLY_RUNS + 1):
        shutil.rmtree(out, ignore_errors=True)
        shutil.copytree(old_dir, out)
        t, m = measured([tool, "apply", patch, out])
        if i == 0:
            if not same_files(out, new_dir):
                raise RuntimeError(f"{tool} did not make the new version of {new_dir}")
            continue
        times.append(t)
        peak = max(peak, m)
    return os.path.getsize(patch), build, statistics.median(times), peak


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--before", required=True)
    ap.add_argument("--after", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("pairs", nargs="+")
    args = ap.parse_args()
    if len(args.pairs) % 2:
        ap.error("pairs come as OLD NEW")
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    print(f"{'pair':44} {'patch before':>12} {'after':>9} {'(x)':>6} {'build s':>8} {'after':>6} "
          f"{'apply s':>8} {'after':>6} {'peak MiB':>8} {'after':>6}")
    for i in range(0, len(args.pairs), 2):
        old, new = args.pairs[i], args.pairs[i + 1]
        old_dir, new_dir = as_folder(old, os.path.join(work, "old")), as_folder(new, os.path.join(work, "new"))
        b = one(os.path.abspath(args.before), old_dir, new_dir, work)
        a = one(os.path.abspath(args.after), old_dir, new_dir, work)
        name = f"{short(old)} -> {short(new)}"[-44:]
        print(f"{name:44} {b[0]:12d} {a[0]:9d} {a[0] / b[0]:6.3f} {b[1]:8.2f} {a[1]:6.2f} {b[2]:8.3f} {a[2]:6.3f} "
              f"{b[3] / 1024:8.1f} {a[3] / 1024:6.1f}")


if __name__ == "__main__":
    main()
