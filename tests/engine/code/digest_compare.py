#!/usr/bin/env python3
"""The code layer's references, natively and in the 32-bit Windows build,
must be the same on the same files:

    digest_compare.py NATIVE_CODE_DIGEST -- WINDOWS_COMMAND... -- FILE...

runs the native code_digest and the Windows one (WINDOWS_COMMAND: the
program under Wine, through wine_test.py) on the files and compares the
lines they print: each file's kind, references per kind and digest.
"""
import os
import subprocess
import sys


def main():
    args = sys.argv[1:]
    native = args[0]
    rest = args[2:]
    cut = rest.index("--")
    windows, files = rest[:cut], rest[cut + 1:]
    if not os.path.exists(native):
        print(f"digest_compare: no native code_digest at {native}: build the native preset first")
        return 1
    ours = subprocess.run([native] + files, capture_output=True, text=True)
    theirs = subprocess.run(windows + ["Z:" + f for f in files], capture_output=True, text=True)
    a = ours.stdout.splitlines()
    b = [line for line in theirs.stdout.splitlines() if ": " in line]
    print("\n".join(a))
    if ours.returncode != 0 or theirs.returncode != 0 or a != b or len(a) != len(files):
        print(f"native exit {ours.returncode}, Windows exit {theirs.returncode}; the Windows build printed:")
        print(theirs.stdout + theirs.stderr)
        return 1
    print(f"{len(files)} files: the same natively and in the Windows build")
    return 0


if __name__ == "__main__":
    sys.exit(main())
