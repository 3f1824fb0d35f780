"""The patch benchmark: see bench/run."""
import argparse
import filecmp
import os
import random
import shutil
import statistics
import subprocess
import tarfile


def timed(cmd, runs):
    """Median wall time and the peak resident memory of `cmd`, in s and KiB."""
    times, peaks = [], []
    for _ in range(runs):
        out = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + cmd, check=True,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        wall, peak = out.stderr.strip().splitlines()[-1].split()
        times.append(float(wall))
        peaks.append(int(peak))
    return statistics.median(times), max(peaks)


def tar_dir(src, dst):
    with tarfile.open(dst, "w", format=tarfile.GNU_FORMAT) as t:
        for root, _dirs, files in sorted(os.walk(src)):
            for f in sorted(files):
                full = os.path.join(root, f)
                info = t.gettarinfo(full, os.path.relpath(full, src))
                info.mtime = 0
                info.uid = info.gid = 0
                with open(full, "rb") as fh:
                    t.addfile(info, fh)


def scattered_edits(src, dst, seed=8, edits=400):
    data = bytearray(open(src, "rb").read())
    rng = random.Random(seed)
    for _ in range(edits):
        at = rng.randrange(len(data))
        kind = rng.random()
        if kind < 0.6:
            for i in range(at, min(at + rng.randint(1, 32), len(data))):
                data[i] ^= rng.randint(1, 255)
        elif kind < 0.8:
            data[at:at] = rng.randbytes(rng.randint(8, 512))
        else:
            del data[at:at + rng.randint(8, 512)]
    open(dst, "wb").write(data)


def copy_python_tree(src, dst):
    for sub in ["", "asyncio", "email", "json", "http", "urllib", "xml/dom", "xml/etree", "xml/sax", "unittest",
                "importlib", "concurrent/futures", "logging", "multiprocessing"]:
        d = os.path.join(src, sub)
        if not os.path.isdir(d):
            continue
        for f in os.listdir(d):
            if f.endswith(".py"):
                os.makedirs(os.path.join(dst, sub), exist_ok=True)
                shutil.copy(os.path.join(d, f), os.path.join(dst, sub, f))


def pairs(work, quick):
    out = []
    # Two releases of one program: rustdoc of the stable and the nightly Rust.
    toolchains = os.path.expanduser("~/.rustup/toolchains")
    a = os.path.join(toolchains, "stable-x86_64-unknown-linux-gnu/bin/rustdoc")
    b = os.path.join(toolchains, "nightly-x86_64-unknown-linux-gnu/bin/rustdoc")
    if os.path.exists(a) and os.path.exists(b):
        out.append(("rustdoc, stable to nightly (13 MB)", a, b, False))
    old_py, new_py = "/usr/lib/python3.11", None
    for cand in ["/root/.pyenv/versions/3.11.7/lib/python3.11", "/usr/local/lib/python3.11"]:
        if os.path.isdir(cand):
            new_py = cand
            break
    if new_py:
        o, n = os.path.join(work, "py-old"), os.path.join(work, "py-new")
        for d in (o, n):
            shutil.rmtree(d, ignore_errors=True)
        copy_python_tree(old_py, o)
        copy_python_tree(new_py, n)
        count = sum(len(f) for _r, _d, f in os.walk(n))
        out.append((f"Python 3.11 standard library, {count} files", o, n, True))
    big = "/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1"
    if not quick and os.path.exists(big):
        edited = os.path.join(work, "libLLVM-15-edited.so")
        if not os.path.exists(edited):
            scattered_edits(big, edited)
        out.append(("libLLVM-15.so.1 with 400 scattered edits (117 MB)", big, edited, False))
    return out


def run_pair(name, old, new, is_tree, tool, work, runs):
    w = os.path.join(work, "run")
    shutil.rmtree(w, ignore_errors=True)
    os.makedirs(w)
    if is_tree:
        old_f, new_f = os.path.join(w, "old.tar"), os.path.join(w, "new.tar")
        tar_dir(old, old_f)
        tar_dir(new, new_f)
        old_dir, new_dir = old, new
    else:
        old_f, new_f = old, new
        old_dir, new_dir = os.path.join(w, "old"), os.path.join(w, "new")
        os.makedirs(old_dir)
        os.makedirs(new_dir)
        shutil.copy(old, os.path.join(old_dir, "f"))
        shutil.copy(new, os.path.join(new_dir, "f"))
    patch = os.path.join(w, "patch")
    out = os.path.join(w, "out")  # our engine patches a copy of the old tree in place
    out_file = os.path.join(w, "out.bin")
    size_mb = os.path.getsize(new_f) / 1e6
    long_ = f"--long={max(27, (os.path.getsize(new_f) * 2).bit_length())}"
    results = {}

    def ours_apply():
        shutil.rmtree(out, ignore_errors=True)
        shutil.copytree(old_dir, out)
        return ["sh", "-c", f"{tool} apply {patch} {out}"]

    tools = {
        "ours": ([tool, "build", old_dir, new_dir, patch], None),
        "xdelta3": (["xdelta3", "-e", "-9", "-f", "-s", old_f, new_f, patch],
                    ["xdelta3", "-d", "-f", "-s", old_f, patch, out_file]),
        "bsdiff": (["bsdiff", old_f, new_f, patch], ["bspatch", old_f, out_file, patch]),
        "zstd": (["zstd", "-19", "-q", "-f", long_, "--patch-from=" + old_f, new_f, "-o", patch],
                 ["zstd", "-d", "-q", "-f", long_, "--patch-from=" + old_f, patch, "-o", out_file]),
    }
    for name_, (build, apply) in tools.items():
        build_t, _ = timed(build, 1)
        psize = os.path.getsize(patch)
        times, peaks = [], []
        for _ in range(runs):
            cmd = apply if apply else ours_apply()
            t, m = timed(cmd, 1)
            times.append(t)
            peaks.append(m)
        results[name_] = (psize, build_t, statistics.median(times), max(peaks))
    copy_t, _ = timed(["cp", "-r", new_dir, os.path.join(w, "copy")], 1)
    # What checking every old and new file against its SHA-256 costs by
    # itself, which our apply does and the others do not.
    # Only the files a patch names: those that differ between the versions.
    files = []
    for d, other in ((old_dir, new_dir), (new_dir, old_dir)):
        for r, _d, fs in os.walk(d):
            for f in fs:
                path = os.path.join(r, f)
                twin = os.path.join(other, os.path.relpath(path, d))
                if not os.path.exists(twin) or not filecmp.cmp(path, twin, shallow=False):
                    files.append(path)
    hash_t, _ = timed(["openssl", "dgst", "-sha256"] + files, 1)
    return size_mb, results, copy_t, hash_t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--patchtool", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    tool = os.path.abspath(args.patchtool)
    os.makedirs(args.work, exist_ok=True)
    for name, old, new, is_tree in pairs(args.work, args.quick):
        size_mb, res, copy_t, hash_t = run_pair(name, old, new, is_tree, tool, args.work, 3)
        print(f"\n{name}: new version {size_mb:.1f} MB; plain copy of the new files {copy_t:.3f} s; "
              f"SHA-256 of the old and new files alone {hash_t:.3f} s")
        best = [min(r[i] for r in res.values()) or 1e-9 for i in range(4)]
        print(f"  {'tool':8} {'patch bytes':>12} {'(x best)':>8} {'build s':>8} {'(x)':>6} "
              f"{'apply s':>8} {'(x)':>6} {'x copy':>7} {'peak MiB':>9} {'(x)':>6}")
        for t, (psize, bt, at, peak) in res.items():
            print(f"  {t:8} {psize:12d} {psize / best[0]:8.2f} {bt:8.2f} {bt / max(best[1], 0.01):6.2f} "
                  f"{at:8.3f} {at / max(best[2], 0.001):6.2f} {at / max(copy_t, 0.001):7.1f} "
                  f"{peak / 1024:9.1f} {peak / best[3]:6.2f}")


if __name__ == "__main__":
    main()
