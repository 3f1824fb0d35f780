"""The demo's nineteen patch files made twice from the same releases, by
patchtool with no code deltas (format 4) and as it makes them by default,
and each one's size side by side.

    demo_patches.py --vido DIR --patchtool PATH --manifesttool PATH --work DIR
"""
import argparse
import os
import stat
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make(out, patchtool, args):
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "demo", "make_demo.py"), "--vido", args.vido,
                    "--patchtool", patchtool, "--manifesttool", args.manifesttool, "--out", out],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    patches = os.path.join(out, "patches")
    return {f: os.path.getsize(os.path.join(patches, f)) for f in os.listdir(patches) if f.endswith(".rtp")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vido", required=True)
    ap.add_argument("--patchtool", required=True)
    ap.add_argument("--manifesttool", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    # make_demo.py runs `patchtool build OLD NEW PATCH`: this one adds --no-code.
    format4 = os.path.join(args.work, "patchtool-no-code")
    with open(format4, "w") as f:
        f.write(f'#!/bin/sh\nif [ "$1" = build ]; then exec "{args.patchtool}" "$@" --no-code; fi\n'
                f'exec "{args.patchtool}" "$@"\n')
    os.chmod(format4, os.stat(format4).st_mode | stat.S_IXUSR)
    before = make(os.path.join(args.work, "format-4"), format4, args)
    after = make(os.path.join(args.work, "default"), args.patchtool, args)
    print("The demo's nineteen patch files: no code deltas (format 4) and as patchtool makes them")
    print(f"  {'patch':<14} {'format 4 B':>11} {'now B':>11} {'now / 4':>8}")
    for name in sorted(before):
        print(f"  {name:<14} {before[name]:>11} {after.get(name, 0):>11} {after.get(name, 0) / before[name]:>8.3f}")
    b, a = sum(before.values()), sum(after.get(n, 0) for n in before)
    print(f"  {'all ' + str(len(before)):<14} {b:>11} {a:>11} {a / b:>8.3f}")
    grown = [n for n in before if after.get(n, 0) > before[n]]
    print("  none larger than format 4" if not grown else f"  LARGER than format 4: {', '.join(sorted(grown))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
