"""The patch benchmark: see bench/run."""
import argparse
import filecmp
import glob
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

# The bench's own modules beside this file, without byte code in the source tree.
sys.dont_write_bytecode = True
from dll_apply import DLL_RUNS, dll_applies, file_reads, server_requests  # noqa: E402
from patch_info import coding_lines  # noqa: E402
from pe_pairs import pe_pairs  # noqa: E402

APPLY_RUNS = 7
BUILD_RUNS = 3  # builds that take under FAST_BUILD_S; one otherwise
FAST_BUILD_S = 5.0


def measured(cmd):
    """Wall time on the monotonic clock and the peak resident memory (KiB) of
    `cmd`; for a shell pipeline the peak is that of its largest process."""
    # The peak comes from /usr/bin/time: a child of this process would
    # count this process's own memory, inherited across fork and exec.
    with tempfile.NamedTemporaryFile("r") as peak, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + cmd,
                              stdout=subprocess.DEVNULL, stderr=err)
        wall = time.perf_counter() - start
        if done.returncode != 0:
            # Only then: zstd's optimal parser prints advice on every build.
            err.seek(0)
            sys.stderr.write(err.read().decode(errors="replace"))
            raise subprocess.CalledProcessError(done.returncode, cmd)
        return wall, int(peak.read().split()[-1])


def machine():
    flags, model = set(), "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key.strip() == "flags" and not flags:
                flags = set(value.split())
            elif key.strip() == "model name" and model == "unknown CPU":
                model = value.strip()
    return os.cpu_count(), len(os.sched_getaffinity(0)), "sha_ni" in flags, model


def tmpfs_dir():
    """A scratch directory on tmpfs, where flushing costs nothing, or None."""
    with open("/proc/mounts") as f:
        mounts = {fields[1]: fields[2] for fields in (line.split() for line in f)}
    for d in ("/dev/shm", "/run", "/tmp"):
        if mounts.get(d) == "tmpfs" and os.access(d, os.W_OK):
            return os.path.join(d, f"vantrell-bench-{os.getpid()}")
    return None


def tar_dir(src, dst):
    """A tar of `src` in sorted order with fixed owners and times."""
    with tarfile.open(dst, "w", format=tarfile.GNU_FORMAT) as t:
        for root, _dirs, files in sorted(os.walk(src)):
            for f in sorted(files):
                full = os.path.join(root, f)
                info = t.gettarinfo(full, os.path.relpath(full, src))
                info.mtime = 0
                info.uid = info.gid = 0
                with open(full, "rb") as fh:
                    t.addfile(info, fh)


def files_of(top):
    out = {}
    for r, _d, fs in os.walk(top):
        for f in fs:
            path = os.path.join(r, f)
            out[os.path.relpath(path, top)] = path
    return out


def same_files(a, b):
    fa, fb = files_of(a), files_of(b)
    return fa.keys() == fb.keys() and all(filecmp.cmp(fa[k], fb[k], shallow=False) for k in fa)


def tree_changes(old, new):
    """(changed, added, removed) relative paths between two trees."""
    fo, fn = files_of(old), files_of(new)
    changed = [k for k in fn if k in fo and not filecmp.cmp(fo[k], fn[k], shallow=False)]
    return changed, [k for k in fn if k not in fo], [k for k in fo if k not in fn]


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


def newest_python(versions, minor):
    """The newest installed release of 3.`minor` and its standard library."""
    found = []
    for d in glob.glob(os.path.join(versions, f"3.{minor}.*")):
        m = re.fullmatch(rf"3\.{minor}\.(\d+)", os.path.basename(d))
        lib = os.path.join(d, "lib", f"python3.{minor}")
        if m and os.path.isdir(lib):
            found.append((int(m.group(1)), os.path.basename(d), lib))
    return max(found)[1:] if found else None


def copy_standard_library(src, dst):
    """The library as released: no byte code, no third-party packages, no
    build configuration (which holds the static interpreter library)."""
    shutil.rmtree(dst, ignore_errors=True)
    shutil.copytree(src, dst, ignore=lambda _d, names: [
        n for n in names if n in ("__pycache__", "site-packages") or n.startswith("config-3.")])


def pairs(work, quick, windows_bin):
    """(name, old, new, is_tree, is_pe) of every pair found; a note for each
    missing."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    pe, notes = pe_pairs(root, windows_bin, work)
    out = [p + (True,) for p in pe]
    toolchains = os.path.expanduser("~/.rustup/toolchains")
    stable = os.path.join(toolchains, "stable-x86_64-unknown-linux-gnu")
    nightly = os.path.join(toolchains, "nightly-x86_64-unknown-linux-gnu")

    # Two releases of one program: rustdoc of the stable and the nightly Rust.
    a, b = os.path.join(stable, "bin/rustdoc"), os.path.join(nightly, "bin/rustdoc")
    if os.path.exists(a) and os.path.exists(b):
        out.append((f"rustdoc, stable to nightly ({os.path.getsize(b) / 1e6:.1f} MB)", a, b, False, False))
    else:
        notes.append(f"rustdoc pair: no stable and nightly toolchain in {toolchains}")

    # A small tree: part of Python 3.11's standard library, two patch releases.
    versions = os.path.join(os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv")), "versions")
    old_py, new_py = "/usr/lib/python3.11", None
    for cand in [os.path.join(versions, "3.11.7/lib/python3.11"), "/usr/local/lib/python3.11"]:
        if os.path.isdir(cand):
            new_py = cand
            break
    if os.path.isdir(old_py) and new_py:
        o, n = os.path.join(work, "py-old"), os.path.join(work, "py-new")
        for d in (o, n):
            shutil.rmtree(d, ignore_errors=True)
        copy_python_tree(old_py, o)
        copy_python_tree(new_py, n)
        count = sum(len(f) for _r, _d, f in os.walk(n))
        out.append((f"Python 3.11 standard library, {count} files", o, n, True, False))
    else:
        notes.append("small Python pair: needs /usr/lib/python3.11 and a newer 3.11 release")

    if quick:
        notes.append("--quick: the release tree and the files over 100 MB are left out")
        return out, notes

    # A large file with synthetic edits.
    big = "/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1"
    if os.path.exists(big):
        edited = os.path.join(work, "libLLVM-15-edited.so")
        if not os.path.exists(edited):
            scattered_edits(big, edited)
        out.append((f"libLLVM-15.so.1 with 400 scattered edits ({os.path.getsize(big) / 1e6:.0f} MB)",
                    big, edited, False, False))
    else:
        notes.append(f"libLLVM pair: {big} is missing")

    # Two real releases of a whole standard library, one minor version apart.
    for old_minor, new_minor in ((11, 12), (10, 11), (12, 13), (9, 10)):
        a, b = newest_python(versions, old_minor), newest_python(versions, new_minor)
        if a and b:
            o, n = os.path.join(work, "stdlib-old"), os.path.join(work, "stdlib-new")
            copy_standard_library(a[1], o)
            copy_standard_library(b[1], n)
            changed, added, removed = tree_changes(o, n)
            size = sum(os.path.getsize(p) for p in files_of(n).values())
            out.append((f"Python {a[0]} to {b[0]} standard library: {len(changed)} changed, {len(added)} added, "
                        f"{len(removed)} removed ({size / 1e6:.0f} MB)", o, n, True, False))
            break
    else:
        notes.append(f"release tree pair: no two Python 3 releases a minor version apart in {versions}")

    # Two real releases of a file over 100 MB: the compiler library.
    libs = [glob.glob(os.path.join(t, "lib/librustc_driver-*.so")) for t in (stable, nightly)]
    if all(len(x) == 1 for x in libs):
        a, b = libs[0][0], libs[1][0]
        out.append((f"librustc_driver, stable to nightly ({os.path.getsize(b) / 1e6:.0f} MB)", a, b, False, False))
    else:
        notes.append(f"compiler library pair: no single librustc_driver-*.so in both toolchains in {toolchains}")
    return out, notes


def changed_files(old_dir, new_dir):
    """The files a patch names: those that differ between the versions."""
    files = []
    for d, other in ((old_dir, new_dir), (new_dir, old_dir)):
        for rel, path in files_of(d).items():
            twin = os.path.join(other, rel)
            if not os.path.exists(twin) or not filecmp.cmp(path, twin, shallow=False):
                files.append(path)
    return files


def run_pair(old, new, is_tree, tool, work, scratch, dll_peak, anchors_too=True, before=None, before_dll=None,
             count_reads=False):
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
    out = os.path.join(w, "out")
    long_ = f"--long={max(27, (os.path.getsize(new_f) * 2).bit_length())}"
    q = subprocess.list2cmdline

    # The anchors decode to a pipe; for a tree the tar is extracted, and what
    # they wrote is flushed, as our apply flushes every file it writes (all
    # together, before it replaces any).
    def anchor_apply(decode):
        if is_tree:
            return ["sh", "-c", f"{q(decode)} | tar -xf - -C {out} && find {out} -type f -exec sync -- {{}} +"]
        return ["sh", "-c", f"{q(decode)} > {out}/f && sync -- {out}/f"]

    anchors = {
        "xdelta3 -9": (["xdelta3", "-e", "-9", "-f", "-s", old_f, new_f, patch],
                       ["xdelta3", "-d", "-c", "-s", old_f, patch]),
        "bsdiff": (["bsdiff", old_f, new_f, patch], ["bspatch", old_f, "/dev/stdout", patch]),
        "zstd -19": (["zstd", "-19", "-q", "-f", long_, "--patch-from=" + old_f, new_f, "-o", patch],
                     ["zstd", "-d", "-q", "-c", long_, "--patch-from=" + old_f, patch]),
        "zstd -22": (["zstd", "--ultra", "-22", "-q", "-f", long_, "--patch-from=" + old_f, new_f, "-o", patch],
                     ["zstd", "-d", "-q", "-c", long_, "--patch-from=" + old_f, patch]),
    }

    def build(cmd):
        times = [measured(cmd)[0]]
        while len(times) < BUILD_RUNS and times[0] < FAST_BUILD_S:
            times.append(measured(cmd)[0])
        return statistics.median(times)

    def applies(prepare, cmd, target):
        """One warm-up whose result is checked, then the median of the runs."""
        times, peak = [], 0
        for i in range(APPLY_RUNS + 1):
            prepare()
            t, m = measured(cmd)
            if i == 0:
                if not same_files(target, new_dir):
                    raise RuntimeError(f"{q(cmd)} did not produce the new version")
                continue
            times.append(t)
            peak = max(peak, m)
        return statistics.median(times), peak

    def fresh_old(target):
        def prepare():
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(old_dir, target)
        return prepare

    def fresh_empty():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)

    results = {}
    bt = build([tool, "build", old_dir, new_dir, patch])
    psize = os.path.getsize(patch)
    at, peak = applies(fresh_old(out), [tool, "apply", patch, out], out)
    results["ours"] = (psize, bt, at, peak)
    if before:
        # The same patch applied by the engine before its reads were checked.
        at, peak = applies(fresh_old(out), [before, "apply", patch, out], out)
        results["ours before"] = (None, None, at, peak)
    listing = os.path.join(work, "codings-" + os.path.basename(new.rstrip("/")) + ".txt")
    codings = coding_lines(tool, patch, is_tree, listing)
    # "N code delta..." among the counts (N > 0), or the one file's coding.
    if re.search(r"(?<![0-9])[1-9][0-9]* code delta|'code delta", codings[0]):
        # The same pair without code deltas (format 4): what they gain.
        patch4 = patch + "-format-4"
        bt4 = build([tool, "build", old_dir, new_dir, patch4, "--no-code"])
        at4, peak4 = applies(fresh_old(out), [tool, "apply", patch4, out], out)
        results["ours, fmt 4"] = (os.path.getsize(patch4), bt4, at4, peak4)
        codings.append(f"  code deltas: this patch {results['ours'][0]} B, {results['ours'][0] / os.path.getsize(patch4):.3f} "
                       f"of the same without them (format 4, {os.path.getsize(patch4)} B)")
    if scratch:
        s_out = os.path.join(scratch, "out")
        at, peak = applies(fresh_old(s_out), [tool, "apply", patch, s_out], s_out)
        results["ours, tmpfs"] = (None, None, at, peak)
        if before:
            at, peak = applies(fresh_old(s_out), [before, "apply", patch, s_out], s_out)
            results["tmpfs before"] = (None, None, at, peak)
        shutil.rmtree(s_out)
    dll = None
    if dll_peak:
        # The same patch through the DLL, on the same fresh copy of the old
        # version; its peak is what the engine adds to the process.
        try:
            dll = dll_applies(dll_peak, patch, out, fresh_old(out), lambda: same_files(out, new_dir))
            # Its private peak where dll_peak.exe says it, else its working set's.
            results["DLL, Wine"] = (None, None, dll[0], dll[4] if dll[4] is not None else dll[2])
        except RuntimeError as e:
            # Said beside the figures; the other tools are still measured.
            dll = str(e)
    if before_dll:
        # The DLL of an older build, on the same copy.
        try:
            d = dll_applies(before_dll, patch, out, fresh_old(out), lambda: same_files(out, new_dir))
            results["DLL before"] = (None, None, d[0], d[4] if d[4] is not None else d[2])
        except RuntimeError as e:
            print(f"  the DLL before: {e}")
    reads = []
    if count_reads:
        reads = count_file_reads(tool, before, dll_peak, before_dll, patch, out, fresh_old(out))
    for name, (build_cmd, decode) in anchors.items() if anchors_too else ():
        bt = build(build_cmd)
        psize = os.path.getsize(patch)
        at, peak = applies(fresh_empty, anchor_apply(decode), out)
        results[name] = (psize, bt, at, peak)

    copy_t, _ = measured(["cp", "-r", new_dir, os.path.join(w, "copy")])
    # What checking every old and new file against its SHA-256 costs by
    # itself, which our apply does and the others do not.
    files = changed_files(old_dir, new_dir)
    hash_t, _ = measured(["openssl", "dgst", "-sha256"] + files)
    hashed = sum(os.path.getsize(f) for f in files)
    return os.path.getsize(new_f) / 1e6, results, copy_t, hash_t, hashed, codings, dll, reads


def count_file_reads(tool, before, dll_peak, before_dll, patch, out, prepare):
    """A line for each apply (ours, before, the DLL and the DLL before): its
    reads at an offset of the old files, of the files it stages and of the
    patch, and for the DLL the requests of the Wine server (less those of a
    call that fails at once), reads or writes with a completion's context
    among them."""
    patch_path, out_path = os.path.realpath(patch), os.path.realpath(out)

    def kind_of(path):
        if path == patch_path:
            return "patch"
        if not path.startswith(out_path + "/"):
            return None
        return "staged" if path.endswith(".vtnew~") else "old"

    def wine(peak, patch_file):
        return ["wine", peak, "Z:" + patch_file, "Z:" + out]

    def quiet(cmd):
        with tempfile.TemporaryFile("w+") as o:
            subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=o, stderr=subprocess.DEVNULL)

    lines = []
    for name, cmd in (("ours", [tool, "apply", patch, out] if tool else None),
                      ("ours before", [before, "apply", patch, out] if before else None),
                      ("DLL, Wine", wine(dll_peak, patch) if dll_peak else None),
                      ("DLL before", wine(before_dll, patch) if before_dll else None)):
        if cmd is None:
            continue
        prepare()
        counts = file_reads(cmd, kind_of)
        text = ", ".join(f"{k} {counts.get(k, (0, 0))[0]} ({counts.get(k, (0, 0))[1] / 1e6:.1f} MB)"
                         for k in ("old", "staged", "patch"))
        if cmd[0] == "wine":
            prepare()
            step = server_requests(lambda: quiet(cmd))
            idle = server_requests(lambda: quiet(wine(cmd[1], patch + ".missing")))
            step.subtract(idle)
            text += (f"; Wine server requests {sum(v for v in step.values() if v > 0)}, "
                     f"add_fd_completion {max(step['add_fd_completion'], 0)}")
        lines.append(f"  reads at an offset, {name}: {text}")
    return lines


def print_pair(name, is_pe, size_mb, res, copy_t, hash_t, hashed, codings, dll, reads, load):
    print(f"\n{name}: new version {size_mb:.1f} MB; plain copy of the new files {copy_t:.3f} s; "
          f"SHA-256 of the old and new files alone {hash_t:.3f} s ({hashed / 1e6 / max(hash_t, 1e-6):.0f} MB/s); "
          f"load average before and after {load[0]:.1f}, {load[1]:.1f}")
    durable = {k: v for k, v in res.items() if v[0] is not None}
    best = [min(r[i] for r in durable.values()) or 1e-9 for i in range(4)]
    print(f"  {'tool':12} {'patch bytes':>12} {'(x best)':>8} {'build s':>8} {'(x)':>6} "
          f"{'apply s':>8} {'(x)':>6} {'x copy':>7} {'peak MiB':>9} {'(x)':>6}")
    for t, (psize, bt, at, peak) in res.items():
        size_cols = f"{psize:12d} {psize / best[0]:8.2f}" if psize is not None else f"{'':12} {'':8}"
        build_cols = f"{bt:8.2f} {bt / best[1]:6.2f}" if bt is not None else f"{'':8} {'':6}"
        print(f"  {t:12} {size_cols} {build_cols} {at:8.3f} {at / best[2]:6.2f} {at / max(copy_t, 1e-6):7.1f} "
              f"{peak / 1024:9.1f} {peak / best[3]:6.2f}")
    anchors = {k: v for k, v in durable.items() if not k.startswith("ours")}
    ours = res["ours"]
    if anchors:
        small = min(anchors, key=lambda k: anchors[k][0])
        fast = min(anchors, key=lambda k: anchors[k][2])
        quick_build = min(anchors, key=lambda k: anchors[k][1])
        tmpfs = f" (tmpfs {res['ours, tmpfs'][2] / anchors[fast][2]:.2f})" if "ours, tmpfs" in res else ""
        print(f"  ours / best anchor: patch {ours[0] / anchors[small][0]:.2f} ({small}), "
              f"apply {ours[2] / anchors[fast][2]:.2f}{tmpfs} ({fast}), "
              f"peak {ours[3] / min(v[3] for v in anchors.values()):.2f}, "
              f"build {ours[1] / anchors[quick_build][1]:.2f} ({quick_build})")
    for where, key, old in (("", "ours", "ours before"), (" on tmpfs", "ours, tmpfs", "tmpfs before")):
        if old in res:
            b, a = res[old][2], res[key][2]
            print(f"  the engine before and after{where}: apply {b:.3f} s, {a:.3f} s ({(a / max(b, 1e-9) - 1) * 100:+.1f}%); "
                  f"peak {res[old][3] / 1024:.1f} MiB, {res[key][3] / 1024:.1f} MiB")
    if isinstance(dll, str):
        print(f"  DLL under Wine: failed: {dll}")
    elif dll:
        call, wall, added, whole, private = dll
        own = f"private peak {private / 1024:.1f} MiB above the process before the call, " if private is not None else ""
        print(f"  DLL under Wine beside native patchtool: apply {call:.3f} s the call ({wall:.3f} s with Wine's start) "
              f"against {ours[2]:.3f} s, {call / max(ours[2], 1e-6):.2f}x; {own}peak working set {added / 1024:.1f} MiB "
              f"above it ({whole / 1024:.1f} MiB the whole process), against native {ours[3] / 1024:.1f} MiB")
    if "DLL before" in res:
        b, a = res["DLL before"], res["DLL, Wine"] if "DLL, Wine" in res else None
        if a:
            print(f"  the DLL before and after: apply {b[2]:.3f} s, {a[2]:.3f} s ({a[2] / max(b[2], 1e-9):.2f}x); "
                  f"private peak {b[3] / 1024:.1f} MiB, {a[3] / 1024:.1f} MiB")
    for line in reads:
        print(line)
    if is_pe and "bsdiff" in res:
        goal = ours[0] / res["bsdiff"][0]
        print(f"  compiled-code goal: our patch / bsdiff's = {goal:.2f} (goal at most 0.5: "
              f"{'met' if goal <= 0.5 else 'not met'})")
    for line in codings:
        print(line)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--patchtool", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--sha-speed", help="the SHA-256 speed program of the same build")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--only", help="only the pairs whose name holds this text")
    ap.add_argument("--no-anchors", action="store_true", help="only our own patch, no other tool's")
    ap.add_argument("--windows-bin", help="the bin folder of this checkout's Windows build, for our PE pair")
    ap.add_argument("--before", help="a patchtool of an older engine: each patch applied by it too, the apply times "
                    "side by side")
    ap.add_argument("--dll-peak", help="dll_peak.exe beside PATCHW32.dll: every pair applied through the DLL "
                    "under Wine too; WINEPREFIX set by the caller")
    ap.add_argument("--before-dll", help="dll_peak.exe beside the PATCHW32.dll of an older build: each patch applied "
                    "through it too, the times and peaks side by side")
    ap.add_argument("--count-reads", action="store_true", help="also count each apply's reads of the old files, "
                    "of the files it stages and of the patch (strace), and the DLL's requests of the Wine server")
    args = ap.parse_args()
    # Stopped from outside: still remove the scratch directory on tmpfs.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    tool = os.path.abspath(args.patchtool)
    dll_peak = os.path.abspath(args.dll_peak) if args.dll_peak else None
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    cores, usable, sha, model = machine()
    scratch = tmpfs_dir()
    print(f"{model}: {cores} cores ({usable} usable here); SHA instructions (sha_ni): {'yes' if sha else 'no'}")
    if args.sha_speed:
        print(subprocess.run([args.sha_speed], check=True, stdout=subprocess.PIPE, text=True).stdout.strip())
    print(f"Applies: median of {APPLY_RUNS} warm runs after one checked run; builds: median of up to "
          f"{BUILD_RUNS}. Wall time on the monotonic clock; peak memory of the largest process.")
    print("Anchors work on sorted tars of a tree; their apply decodes, extracts the tar and flushes every "
          "file written (sync). Ours flushes all it writes before it replaces anything; 'ours, tmpfs' is the same apply on tmpfs, "
          "where flushes cost nothing.")
    if dll_peak:
        print(f"'DLL, Wine': the same patch applied to the same copy through PATCHW32.dll under Wine "
              f"(dll_peak.exe): median of {DLL_RUNS} after one checked run; its time is the call's alone, "
              "its peak the private memory above the process's before the call (or, from an older dll_peak.exe, the "
              "working set's).")
    else:
        print("note: no Windows build or no Wine: the DLL's figures are left out")
    found, notes = pairs(work, args.quick, args.windows_bin and os.path.abspath(args.windows_bin))
    for note in notes:
        print(f"skipped: {note}")
    if not scratch:
        print("note: no writable tmpfs; 'ours, tmpfs' is left out")
    else:
        os.makedirs(scratch)
    try:
        for name, old, new, is_tree, is_pe in found:
            if args.only and args.only not in name:
                continue
            # Other work on the machine shows in the times: the load says how much.
            before = os.getloadavg()[0]
            measures = run_pair(old, new, is_tree, tool, work, scratch, dll_peak, not args.no_anchors,
                                args.before and os.path.abspath(args.before),
                                args.before_dll and os.path.abspath(args.before_dll), args.count_reads)
            print_pair(name, is_pe, *measures, (before, os.getloadavg()[0]))
    finally:
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
