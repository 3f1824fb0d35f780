#!/usr/bin/env python3
"""A step over a whole release tree: the same patch applied natively by
patchtool and, when given, through PATCHW32.dll under Wine (dll_peak.exe),
each the best of a few runs on a fresh copy of the old tree, printed side by
side with their ratio; then, with --count-requests, the requests the DLL's
process makes of the Wine server for the step, per entry (the server's own
trace, less what a call that fails at once makes).

The tree is the release pair when two Python standard libraries a minor
version apart are here; otherwise one of the same shape made from this
machine's Python 3 library: 1,214 entries (replaced files with scattered
edits, added and deleted ones, one folder all of whose files go)."""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

# The bench's own modules beside this file, without byte code in the source tree.
sys.dont_write_bytecode = True
from dll_apply import server_requests  # noqa: E402

ENTRIES = 1214


def library_files(root):
    out = []
    for d, dirs, files in os.walk(root):
        dirs[:] = sorted(x for x in dirs if x not in ("__pycache__", "site-packages", "dist-packages",
                                                        "config-3.11-x86_64-linux-gnu"))
        for f in sorted(files):
            p = os.path.join(d, f)
            if os.path.isfile(p) and not os.path.islink(p):
                out.append(os.path.relpath(p, root))
    return out


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def edited(data, rnd):
    b = bytearray(data)
    for _ in range(1 + len(b) // 4000):
        at = rnd.randrange(len(b) + 1)
        b[at:at + rnd.randrange(0, 40)] = bytes(rnd.randrange(32, 127) for _ in range(rnd.randrange(1, 60)))
    return bytes(b)


def synthetic_pair(work):
    """(old, new, description): 1,000 replaced, 110 added, 104 deleted (one
    folder of them wholly)."""
    lib = "/usr/lib/python3.11"
    if not os.path.isdir(lib):
        lib = os.path.dirname(os.__file__)
    # Each module twice (lib/ and more/) when the library has fewer.
    found = library_files(lib)
    files = [(f"{top}/{p}", p) for top in ("lib", "more") for p in found]
    if len(files) < ENTRIES:
        sys.exit(f"{lib} has {len(found)} files, fewer than the tree needs")
    rnd = random.Random(ENTRIES)
    old, new = os.path.join(work, "old"), os.path.join(work, "new")
    for d in (old, new):
        shutil.rmtree(d, ignore_errors=True)
    kept, added = files[:1094], files[1094:1204]
    deleted = set(rnd.sample(range(len(kept)), 94))
    for i, (p, src) in enumerate(kept):
        data = open(os.path.join(lib, src), "rb").read()
        write(os.path.join(old, p), data)
        if i not in deleted:
            write(os.path.join(new, p), edited(data, rnd) if data else b"x")
    for p, src in added:
        write(os.path.join(new, "added", p), open(os.path.join(lib, src), "rb").read())
    # A folder the new release no longer has.
    for i in range(10):
        write(os.path.join(old, "retired", f"m{i}.py"), bytes(rnd.randrange(32, 127) for _ in range(3000 + i)))
    return old, new, f"synthetic tree from {lib}: 1,000 replaced, 110 added, 104 deleted"


def release_pair(work):
    """The Python 3.11 to 3.12 standard library, when both are here."""
    a, b = "/usr/lib/python3.11", "/usr/lib/python3.12"
    if not (os.path.isdir(a) and os.path.isdir(b)):
        return None
    ignore = lambda _d, names: [n for n in names if n in ("__pycache__", "site-packages", "dist-packages")]
    old, new = os.path.join(work, "old"), os.path.join(work, "new")
    for src, dst in ((a, old), (b, new)):
        shutil.rmtree(dst, ignore_errors=True)
        shutil.copytree(src, dst, symlinks=True, ignore=ignore)
    return old, new, "Python 3.11 to 3.12 standard library"


def entries(old, new):
    """The files the patch adds, replaces or deletes."""
    def files(top):
        return {os.path.relpath(os.path.join(d, f), top) for d, _s, fs in os.walk(top) for f in fs}
    a, b = files(old), files(new)
    same = sum(1 for p in a & b if open(os.path.join(old, p), "rb").read() == open(os.path.join(new, p), "rb").read())
    return len(a | b) - same


def best(prepare, run, tries):
    times = []
    for _ in range(tries):
        prepare()
        t, ok = run()
        if not ok:
            return None
        times.append(t)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--patchtool", required=True)
    ap.add_argument("--dll-peak", help="dll_peak.exe beside PATCHW32.dll; WINEPREFIX set by the caller")
    ap.add_argument("--work", required=True)
    ap.add_argument("--tries", type=int, default=3)
    ap.add_argument("--count-requests", action="store_true", help="also count the Wine server's requests")
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    old, new, what = release_pair(work) or synthetic_pair(work)
    patch = os.path.join(work, "tree.rtp")
    subprocess.run([args.patchtool, "build", old, new, patch], check=True, stdout=subprocess.DEVNULL)
    target = os.path.join(work, "target")

    def fresh():
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(old, target)

    def native():
        start = time.monotonic()
        r = subprocess.run([args.patchtool, "apply", patch, target], stdout=subprocess.DEVNULL)
        return time.monotonic() - start, r.returncode == 0

    def dll(patch_file=patch):
        # Into a file, not a pipe: a service Wine starts would hold a pipe open.
        with tempfile.TemporaryFile("w+") as out:
            subprocess.run(["wine", args.dll_peak, "Z:" + patch_file, "Z:" + target], stdin=subprocess.DEVNULL,
                           stdout=out, stderr=subprocess.DEVNULL)
            out.seek(0)
            fields = out.read().split()
        return (float(fields[1]), fields[0] == "0") if len(fields) >= 2 else (0.0, False)

    def requests(patch_file):
        """Requests the server traced while dll_peak ran once (its replies left out)."""
        return server_requests(lambda: dll(patch_file))

    print(f"Tree step: {what}; patch {os.path.getsize(patch) / 1e6:.1f} MB; best of {args.tries}")
    n = best(fresh, native, args.tries)
    print(f"  patchtool apply (native)        {n:7.3f} s" if n is not None else "  patchtool apply: failed")
    if args.dll_peak:
        d = best(fresh, dll, args.tries)
        if d is None:
            print("  PATCHW32.dll under Wine: failed")
        else:
            ratio = f"   ({d / n:.1f}x native)" if n else ""
            print(f"  PATCHW32.dll under Wine         {d:7.3f} s{ratio}   (the call alone, without Wine's start)")
        if args.count_requests:
            fresh()
            step = requests(patch)
            fresh()
            idle = requests(os.path.join(work, "no-such.rtp"))
            n = entries(old, new)
            step.subtract(idle)
            total = sum(step.values())
            print(f"  Wine server requests            {total} for the step, {total / n:.1f} per entry ({n} entries); "
                  "per entry: " + ", ".join(f"{k} {v / n:.1f}" for k, v in step.most_common(6)))
    shutil.rmtree(target, ignore_errors=True)


if __name__ == "__main__":
    main()
