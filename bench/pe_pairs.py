"""The benchmark's pairs of Windows (PE) binaries: builds of our own
VantrellPatch.exe and PATCHW32.dll, this checkout's against each of some
10, 40 and 120 commits earlier, and PE images of compiled code from two
versions of a Debian package. Builds and downloads are kept in the work folder, so a rerun
makes them again only when the pair moves on."""
import filecmp
import functools
import os
import re
import shutil
import subprocess

OWN_FILES = ("VantrellPatch.exe", "PATCHW32.dll")
# How far back each older build is, as (back, step): the first commit at
# least `back` commits before HEAD whose distance from the root is a multiple
# of `step`, so the pair moves on (and is built again) once every `step`
# commits. A near build and far ones: a small update's patch and large ones'.
DISTANCES = ((10, 5), (40, 20), (120, 20))
# Debian packages that ship PE files, DLLs first; the first of which two
# versions can be downloaded gives the pair.
DEBIAN_CANDIDATES = (
    ("libwine", r"\.dll$", "a DLL of Wine's"),
    ("gcc-mingw-w64-i686-posix-runtime", r"\.dll$", "a DLL of the mingw-w64 runtime"),
    ("grub-efi-amd64-bin", r"\.efi$", "an EFI image (PE32+, no DLL)"),
)


def quiet(cmd, log, cwd=None):
    with open(log, "ab") as f:
        return subprocess.run(cmd, stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, cwd=cwd).returncode == 0


def git(root, *args):
    return subprocess.run(["git", "-C", root] + list(args), check=True, stdout=subprocess.PIPE,
                          text=True).stdout.strip()


def unsigned_copy(src, dst):
    """`src` without its Authenticode signature, so that the pair compares
    code; a file without one is copied as it is."""
    tmp = dst + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    if subprocess.run(["osslsigncode", "remove-signature", "-in", src, "-out", tmp], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        shutil.copyfile(src, tmp)
    os.replace(tmp, dst)


def older_commit(root, back_at_least, step):
    revs = git(root, "rev-list", "--first-parent", "HEAD").split()
    if len(revs) <= back_at_least:
        return None, 0
    at = (len(revs) - 1 - back_at_least) // step * step
    back = len(revs) - 1 - at
    return revs[back], back


def build_commit(root, commit, cache):
    """The folder with the unsigned OWN_FILES of `commit`'s Windows build,
    built once in a temporary checkout; None when the build fails (its log
    is kept)."""
    dest = os.path.join(cache, commit[:12])
    files = os.path.join(dest, "files")
    if all(os.path.exists(os.path.join(files, f)) for f in OWN_FILES):
        return files
    src, build, log = os.path.join(dest, "src"), os.path.join(dest, "build"), os.path.join(dest, "build.log")
    os.makedirs(dest, exist_ok=True)
    if os.path.exists(src):
        quiet(["git", "-C", root, "worktree", "remove", "--force", src], log)
    shutil.rmtree(src, ignore_errors=True)
    shutil.rmtree(build, ignore_errors=True)
    try:
        deps = os.path.join(root, "build", "_deps")
        ok = (quiet(["git", "-C", root, "worktree", "add", "-f", "--detach", src, commit], log) and
              quiet(["cmake", "--preset", "windows", "-B", build, f"-DVANTRELL_XZ_SOURCE_DIR={deps}/xz",
                     f"-DVANTRELL_ZSTD_SOURCE_DIR={deps}/zstd"], log, cwd=src) and
              quiet(["cmake", "--build", build, "--target"] + [os.path.splitext(f)[0] for f in OWN_FILES], log))
        if not ok:
            return None
        os.makedirs(files, exist_ok=True)
        for f in OWN_FILES:
            unsigned_copy(os.path.join(build, "bin", f), os.path.join(files, f))
        return files
    finally:
        quiet(["git", "-C", root, "worktree", "remove", "--force", src], log)
        shutil.rmtree(src, ignore_errors=True)
        shutil.rmtree(build, ignore_errors=True)


def own_pair(root, windows_bin, work, back_at_least, step):
    """(name, old, new) of this build and one `back_at_least` commits or
    more before it, or a note why there is none."""
    if not windows_bin or not all(os.path.exists(os.path.join(windows_bin, f)) for f in OWN_FILES):
        return None, "our PE pair: no Windows build of this checkout"
    commit, back = older_commit(root, back_at_least, step)
    if commit is None:
        return None, f"our PE pair: fewer than {back_at_least + 1} commits"
    old = build_commit(root, commit, os.path.join(work, "pe-own"))
    if old is None:
        return None, f"our PE pair: the Windows build of {commit[:9]} failed (see {work}/pe-own/{commit[:12]}/build.log)"
    # This checkout's side is the bench's own Windows build, whose DLL is
    # also the one applied under Wine.
    new = os.path.join(work, "pe-own", "this")
    shutil.rmtree(new, ignore_errors=True)
    os.makedirs(new)
    for f in OWN_FILES:
        unsigned_copy(os.path.join(windows_bin, f), os.path.join(new, f))
    head = git(root, "describe", "--always", "--dirty=, with local changes", "--abbrev=9")
    size = sum(os.path.getsize(os.path.join(new, f)) for f in OWN_FILES)
    return (f"our {' and '.join(OWN_FILES)}, unsigned, {commit[:9]} ({back} commits back) to {head} "
            f"({size / 1e6:.1f} MB)", old, new), None


def debian_versions(package):
    """The package's versions in the archives apt knows, newest first."""
    out = subprocess.run(["apt-cache", "madison", package], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True).stdout
    found = {f[1].strip() for f in (line.split("|") for line in out.splitlines())
             if len(f) == 3 and f[2].strip().endswith("Packages")}

    def newer(a, b):
        return -1 if subprocess.run(["dpkg", "--compare-versions", a, "gt", b]).returncode == 0 else 1
    return sorted(found, key=functools.cmp_to_key(newer))


def unpacked(package, version, cache):
    """The folder the package's version is unpacked in, or None when it
    cannot be downloaded."""
    dest = os.path.join(cache, f"{package}_{version.replace(':', '%3a')}")
    if os.path.isdir(os.path.join(dest, "usr")):
        return dest
    os.makedirs(cache, exist_ok=True)
    log = os.path.join(cache, "download.log")
    for deb in os.listdir(cache):
        if deb.endswith(".deb"):
            os.remove(os.path.join(cache, deb))
    if not quiet(["apt-get", "download", f"{package}={version}"], log, cwd=cache):
        return None
    debs = [d for d in os.listdir(cache) if d.endswith(".deb")]
    shutil.rmtree(dest, ignore_errors=True)
    if len(debs) != 1 or not quiet(["dpkg-deb", "-x", os.path.join(cache, debs[0]), dest], log):
        return None
    os.remove(os.path.join(cache, debs[0]))
    return dest


def largest_changed(old, new, pattern):
    """The relative path of the largest file matching `pattern` in both
    folders that differs between them."""
    best = None
    for d, _dirs, files in os.walk(new):
        for f in files:
            n = os.path.join(d, f)
            rel = os.path.relpath(n, new)
            o = os.path.join(old, rel)
            if re.search(pattern, f) and os.path.isfile(o) and not os.path.islink(n) and \
                    not filecmp.cmp(o, n, shallow=False):
                if best is None or os.path.getsize(n) > best[0]:
                    best = (os.path.getsize(n), rel)
    return best[1] if best else None


def debian_pair(work):
    """(name, old, new) of a PE file from two versions of a Debian package,
    or None, and a note on each candidate passed over."""
    notes = []
    for package, pattern, what in DEBIAN_CANDIDATES:
        versions = debian_versions(package)
        if len(versions) < 2:
            notes.append(f"Debian PE pair from {package}: only "
                         f"{versions[0] if versions else 'no version'} reachable")
            continue
        cache = os.path.join(work, "pe-debian")
        new_v, old_v = versions[0], versions[1]
        old, new = unpacked(package, old_v, cache), unpacked(package, new_v, cache)
        if old is None or new is None:
            notes.append(f"Debian PE pair from {package}: {old_v} or {new_v} could not be downloaded")
            continue
        rel = largest_changed(old, new, pattern)
        if rel is None:
            notes.append(f"Debian PE pair from {package}: no {pattern} file differs between {old_v} and {new_v}")
            continue
        o, n = os.path.join(old, rel), os.path.join(new, rel)
        return (f"{os.path.basename(rel)}, {what}, from Debian's {package} {old_v} to {new_v} "
                f"({os.path.getsize(n) / 1e6:.1f} MB)", o, n), notes
    return None, notes


def pe_pairs(root, windows_bin, work):
    """(name, old, new, is_tree) of each PE pair found; a note for each
    missing."""
    out, notes = [], []
    for back_at_least, step in DISTANCES:
        pair, note = own_pair(root, windows_bin, work, back_at_least, step)
        if pair:
            out.append(pair + (True,))
        else:
            notes.append(note)
    pair, passed = debian_pair(work)
    notes += passed
    if pair:
        out.append(pair + (False,))
    return out, notes
