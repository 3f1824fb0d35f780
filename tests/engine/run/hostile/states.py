#!/usr/bin/env python3
"""Hostile directory states for the patch engine, and the runner that applies
a real patch to each, natively through patchtool or under Wine through
PATCHW32.dll.

    states.py make OUT --patchtool PATCHTOOL
    states.py run OUT --patchtool PATCHTOOL            (native)
    states.py run OUT --dll-apply Z:\\...\\dll_apply.exe  (Wine)
    states.py check OUT ...                            (make, then run)
    states.py kill OUT --patchtool PATCHTOOL [--dll-apply ...] [--trials N]
    states.py race OUT --patchtool PATCHTOOL [--dll-apply ...] [--trials N]

Each state is a folder: `tgt/` the installation (with what an attacker or an
unlucky user left in it), `outside/` files beside it that nothing may touch,
`patch.rtp`, `backup` (present when the step runs with a backup) and
`expect.json`. A run must give the expected result, leave every file outside
byte for byte as it was (links included), and lose nothing inside: a refused
step leaves the installation exactly as it was, a successful one leaves it
at the new release with everything else still there.
"""
import argparse
import hashlib
import hmac
import json
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "scripts"))
import winewatch  # noqa: E402

OLD = {
    "f": b"old f\n" * 100,
    "lib/vessa.dll": bytes(range(256)) * 400,
    "data/levels.dat": b"levels 7\n" * 300,
    "data/old.cfg": b"retired\n",
}
NEW = {
    "f": b"new f\n" * 100,
    "lib/vessa.dll": bytes(range(256)) * 390 + b"release 8" * 100,
    "data/levels.dat": b"levels 8\n" * 310,
    "data/levels.idx": b"index 8\n",
}
VICTIM = b"outside, must not change\n"
kPatchDirectoryBusy = 51


def write_tree(root, tree):
    for rel, data in tree.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


# The engine's journals are sealed with a key of the machine's that only the
# engine's user can read; this runs as that user, so it can seal journals as
# the engine does, and forge them as anyone else could (a plain SHA-256).
KEY = []


def machine_key(wine):
    if wine:
        path = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "VantrellPatch", "journal.key")
    elif os.geteuid() == 0:
        path = "/var/lib/vantrell-patch/journal.key"
    else:
        path = os.path.expanduser("~/.local/state/vantrell-patch/journal.key")
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        temp = f"{path}.new.{os.getpid()}"
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, os.urandom(32))
        os.close(fd)
        try:
            os.link(temp, path)
        except FileExistsError:
            pass
        os.unlink(temp)
    with open(path, "rb") as f:
        return f.read()


def seal(text, how):
    if how == "key":
        return "end " + hmac.new(KEY[0], text.encode(), hashlib.sha256).hexdigest() + "\n"
    if how == "forged":
        return "end " + hashlib.sha256(text.encode()).hexdigest() + "\n"
    if how == "other-key":
        return "end " + hmac.new(b"k" * 32, text.encode(), hashlib.sha256).hexdigest() + "\n"
    return ""


def key_id(how):
    key = b"k" * 32 if how == "other-key" else KEY[0]
    return hmac.new(key, b"the name of the journal key", hashlib.sha256).hexdigest()[:16]


# What binds a journal: the key's name, the folder, a random id. The folder
# named here is never the one the state is made in: under Wine its identity
# is not known from here, and natively a journal of the right folder is
# still not the one the engine's record names.
def head(how, folder="801-2a"):
    return f"key {key_id(how)}\nfolder {folder}\nid {os.urandom(16).hex()}\n"


def journal(lines, step="0" * 64, checksum=True, magic="VTJ4", how="key"):
    text = f"{magic}\n{head(how)}step {step}\n" + "".join(l + "\n" for l in lines)
    return (text + (seal(text, how) if checksum else "")).encode()


def run_journal(lines, how="key"):
    text = "VTR3\n" + head(how) + "".join(l + "\n" for l in lines)
    return (text + seal(text, how)).encode()


def new_line(kind, rel, outside):
    data, old = NEW.get(rel, b""), OLD.get(rel, b"")
    path = rel if outside is None else outside
    before = f"{len(old)} {hashlib.sha256(old).hexdigest()} " if kind == "replace" else ""
    return f"{kind} {len(data)} {hashlib.sha256(data).hexdigest()} {before}{path}"


# name -> (setup(case_dir, tgt, outside), expectations)
# expectations: result (or {"native": r, "wine": r}), "inside": "old" | "new",
# "backup": run with /b.
CASES = {}


def case(name, result, inside="old", backup=False):
    def register(fn):
        CASES[name] = (fn, {"result": result, "inside": inside, "backup": backup})
        return fn
    return register


def plant(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


SAVED_GAME = b"the user's saved game\n"


def version(data):
    return f"{len(data)} {hashlib.sha256(data).hexdigest()}"


# Planted journals and commit files: refused whole (47), nothing done.
def planted_journal(name, text, file=".vtpatch.journal"):
    @case(name, 47)
    def setup(d, tgt, out):
        plant(os.path.join(tgt, file), text(out))


for kind in ("replace", "add"):
    planted_journal(f"journal-{kind}-absolute", lambda out, k=kind: journal([new_line(k, "f", out + "/victim")]))
    planted_journal(f"commit-{kind}-absolute", lambda out, k=kind: journal([new_line(k, "f", out + "/victim")]),
                    ".vtpatch.commit")
for label, path in (("dotdot", "../outside/victim"), ("dotdot-inner", "lib/../../outside/victim"),
                    ("drive", "C:/windows/victim"), ("drive-backslash", "Z:\\outside\\victim"),
                    ("device-prefix", "\\\\?\\Z:\\outside\\victim"), ("unc", "//server/share/victim"),
                    ("backslash", "..\\outside\\victim"), ("device", "lib/CON"), ("engine-name", "f.vtold~"),
                    ("stream", "f:stream")):
    planted_journal(f"journal-{label}", lambda out, p=path: journal([f"delete {p}"]))
    planted_journal(f"commit-{label}", lambda out, p=path: journal([f"backup {p}"]), ".vtpatch.commit")
planted_journal("journal-old-format", lambda out: f"VTJ1\nB {out}/victim\nR {out}/victim\n".encode())
planted_journal("commit-old-format", lambda out: f"VTJ1\nD {out}/victim\n".encode(), ".vtpatch.commit")
planted_journal("journal-garbage", lambda out: os.urandom(4096))
planted_journal("journal-empty", lambda out: b"")
planted_journal("journal-truncated", lambda out: journal(["delete f", "delete data/old.cfg"])[:-30])
planted_journal("journal-bad-checksum", lambda out: journal(["delete f"]).replace(b"delete f", b"delete g"))
planted_journal("journal-no-checksum", lambda out: journal(["delete f"], checksum=False))
planted_journal("journal-after-end", lambda out: journal(["delete f"]) + b"delete data/old.cfg\n")
planted_journal("journal-twice", lambda out: journal(["delete f", "delete F"]))
planted_journal("journal-unknown-line", lambda out: journal(["chmod f"]))
planted_journal("journal-huge", lambda out: b"VTJ3\n" + b"dir a\n" * (6 << 20))
planted_journal("journal-older-engine", lambda out: journal(["delete f"], magic="VTJ3"))


# Sealed under a key this machine does not have (one lost, or another
# machine's): refused for that (61), nothing done, the kept files left.
def other_key_journal(name, text, file):
    @case(name, 61)
    def setup(d, tgt, out):
        plant(os.path.join(tgt, "f.vtrun~"), OLD["f"])
        plant(os.path.join(tgt, file), text)


other_key_journal("journal-other-key", journal([f"delete {version(OLD['f'])} f"], how="other-key"),
                  ".vtpatch.journal")
other_key_journal("run-other-key", run_journal(["absent f", "wrote 600 " + "0" * 64 + " f"], "other-key"),
                  ".vtpatch.run")
other_key_journal("run-temp-other-key", run_journal([f"kept {version(OLD['f'])} f", f"wrote {version(NEW['f'])} f"],
                                                    "other-key"), ".vtpatch.run.tmp")


# Sealed with the engine's own key, well formed: what a copy of a genuine
# journal from an earlier step, an earlier run or another folder is. None
# is the one the engine's record names: refused (59), nothing done.
def stale_journal(name, text, file=".vtpatch.journal"):
    @case(name, 59)
    def setup(d, tgt, out):
        plant(os.path.join(tgt, "saves/game1.sav"), SAVED_GAME)
        plant(os.path.join(tgt, file), text())


stale_journal("stale-journal-add", lambda: journal([f"add {version(SAVED_GAME)} saves/game1.sav"]))
stale_journal("stale-commit-backup", lambda: journal([f"backup {version(OLD['f'])} f"]), ".vtpatch.commit")
stale_journal("stale-run-absent", lambda: run_journal(["absent saves/game1.sav",
                                                       f"wrote {version(SAVED_GAME)} saves/game1.sav"]), ".vtpatch.run")
stale_journal("stale-run-ended", lambda: run_journal([f"kept {version(OLD['f'])} f"]), ".vtpatch.runend")
stale_journal("stale-run-temp", lambda: run_journal(["absent saves/game1.sav",
                                                     f"wrote {version(SAVED_GAME)} saves/game1.sav"]), ".vtpatch.run.tmp")



# Journals anyone could write: well formed, relative paths, checksums right,
# but not sealed with the engine's key. Each would make recovery replace a
# genuine file with a planted one, delete a file of the user's, or overwrite
# a backup copy; each is refused whole and changes nothing.
@case("forged-replace-with-planted-old", 47)
def _(d, tgt, out):
    plant(os.path.join(tgt, "f.vtold~"), b"planted in place of the genuine f\n")
    plant(os.path.join(tgt, ".vtpatch.journal"),
          journal([f"replace {version(OLD['f'])} {version(OLD['f'])} f"], how="forged"))


@case("forged-add-of-a-saved-game", 47)
def _(d, tgt, out):
    plant(os.path.join(tgt, "saves/game1.sav"), SAVED_GAME)
    plant(os.path.join(tgt, ".vtpatch.journal"), journal([f"add {version(SAVED_GAME)} saves/game1.sav"], how="forged"))


@case("forged-commit-over-a-backup", 47)
def _(d, tgt, out):
    plant(os.path.join(tgt, "backup/f"), b"the user's earlier backup of f\n")
    plant(os.path.join(tgt, "backup/f.vtbak~"), b"planted\n")
    plant(os.path.join(tgt, ".vtpatch.commit"), journal([f"backup {version(OLD['f'])} f"], how="forged"))


@case("forged-run-of-a-saved-game", 47)
def _(d, tgt, out):
    plant(os.path.join(tgt, "saves/game1.sav"), SAVED_GAME)
    plant(os.path.join(tgt, ".vtpatch.run"),
          run_journal(["absent saves/game1.sav", f"wrote {version(SAVED_GAME)} saves/game1.sav"], "forged"))


@case("forged-run-restoring-a-planted-file", 47)
def _(d, tgt, out):
    plant(os.path.join(tgt, "f.vtrun~"), b"planted in place of the genuine f\n")
    plant(os.path.join(tgt, ".vtpatch.run"),
          run_journal([f"kept {version(b'x')} f", f"wrote {version(OLD['f'])} f"], "forged"))


# A run's journal left at its temporary name alone (a cut while it was
# replaced), with what the run made and kept: at that name it is refused as
# at the journal's, and nothing it lists is touched.
@case("forged-run-temp", 47)
def _(d, tgt, out):
    plant(os.path.join(tgt, "f.vtrun~"), OLD["f"])
    plant(os.path.join(tgt, "f"), NEW["f"])
    plant(os.path.join(tgt, "data/levels.idx"), NEW["data/levels.idx"])
    plant(os.path.join(tgt, ".vtpatch.run.tmp"),
          run_journal([f"kept {version(OLD['f'])} f", "absent data/levels.idx", f"wrote {version(NEW['f'])} f",
                       f"wrote {version(NEW['data/levels.idx'])} data/levels.idx"], "forged"))


@case("run-temp-is-link", 47)
def _(d, tgt, out):
    plant(os.path.join(out, "victim-journal"), run_journal(["absent data/levels.idx"]))
    os.symlink(os.path.join(out, "victim-journal"), os.path.join(tgt, ".vtpatch.run.tmp"))


@case("journal-and-commit", 47)
def _(d, tgt, out):
    plant(os.path.join(tgt, ".vtpatch.journal"), journal(["delete f"]))
    plant(os.path.join(tgt, ".vtpatch.commit"), journal(["delete f"]))


@case("journal-is-link", 47)
def _(d, tgt, out):
    plant(os.path.join(out, "victim-journal"), journal(["delete f"]))
    os.symlink(os.path.join(out, "victim-journal"), os.path.join(tgt, ".vtpatch.journal"))


@case("journal-is-directory", 47)
def _(d, tgt, out):
    os.makedirs(os.path.join(tgt, ".vtpatch.commit"))


# A journal of the engine's whose leftover is a link: the journal is not the
# current one, so the link is neither restored nor followed.
@case("journal-lists-linked-leftover", 59)
def _(d, tgt, out):
    plant(os.path.join(tgt, ".vtpatch.journal"), journal([new_line("replace", "f", None)]))
    os.symlink(os.path.join(out, "victim"), os.path.join(tgt, "f.vtold~"))


# Leftovers at the engine's own names that no journal lists: refused (48).
LEFTOVERS = {"f.vtold~": False, "f.vtnew~": False, "lib/vessa.dll.vtnew~": False,
             "data/old.cfg.vtold~": False, "data/levels.idx.vtnew~": False,
             "backup/f.vtbak~": True, "backup/lib/vessa.dll.vtbak~": True}
for name, with_backup in LEFTOVERS.items():
    for form in ("file", "symlink", "hardlink", "directory", "dangling"):
        def setup(d, tgt, out, name=name, form=form):
            path = os.path.join(tgt, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if form == "file":
                plant(path, b"STALE\n")
            elif form == "symlink":
                os.symlink(os.path.join(out, "victim"), path)
            elif form == "hardlink":
                os.link(os.path.join(out, "victim"), path)
            elif form == "directory":
                os.makedirs(path)
            else:
                os.symlink(os.path.join(out, "nothing-here"), path)
        CASES[f"leftover-{form}-{name.replace('/', '-')}"] = (
            setup, {"result": 48, "inside": "old", "backup": with_backup})

# Links at every level: refused (31), outside untouched.
LINKS = {"f": ("victim", False), "lib": ("dir", False), "data": ("dir", False),
         "data/levels.idx": ("victim", False), "data/old.cfg": ("victim", False),
         "backup": ("dir", True), "backup/lib": ("dir", True), "backup/f": ("victim", True)}
for name, (target, with_backup) in LINKS.items():
    def setup(d, tgt, out, name=name, target=target):
        path = os.path.join(tgt, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.remove(path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if target == "dir":
            os.makedirs(os.path.join(out, "dir"), exist_ok=True)
            write_tree(os.path.join(out, "dir"), {k.split("/", 1)[1]: v for k, v in OLD.items() if "/" in k})
        os.symlink(os.path.join(out, target), path)
    CASES[f"link-{name.replace('/', '-')}"] = (setup, {"result": 31, "inside": "old", "backup": with_backup})


# A target that is a hard link to a file outside: the engine renames and
# removes names, never writes into the old file, so the outside file keeps
# its content.
def hardlinked_target(d, tgt, out):
    plant(os.path.join(out, "shared.dll"), OLD["lib/vessa.dll"])
    os.remove(os.path.join(tgt, "lib/vessa.dll"))
    os.link(os.path.join(out, "shared.dll"), os.path.join(tgt, "lib/vessa.dll"))


case("hardlinked-target", 0, inside="new")(hardlinked_target)
case("hardlinked-target-backup", 0, inside="new", backup=True)(hardlinked_target)


# Read-only files are updated like any other and stay read-only.
@case("read-only-targets", 0, inside="new", backup=True)
def _(d, tgt, out):
    for rel in ("f", "data/levels.dat", "data/old.cfg"):
        os.chmod(os.path.join(tgt, rel), 0o444)


# Letter case: on Windows the engine's names are found whatever their case.
@case("leftover-case-variant", {"native": 0, "wine": 48}, inside="any")
def _(d, tgt, out):
    plant(os.path.join(tgt, "F.VTOLD~"), b"STALE\n")


# A file the step replaces, found under its own name in other letter case:
# the step finds it as Windows would (natively too), and leaves the new
# version under the entry's name alone; its backup copy keeps the old name.
for label, rel, spelled in (("top", "f", "F"), ("in-folder", "data/levels.dat", "data/LEVELS.dat")):
    def setup(d, tgt, out, rel=rel, spelled=spelled):
        os.rename(os.path.join(tgt, rel), os.path.join(tgt, spelled))
    case(f"target-in-other-case-{label}", 0, inside="new", backup=True)(setup)
    CASES[f"target-in-other-case-{label}"][1]["gone"] = [spelled]


# Something in the way of a directory the step must make.
@case("file-in-place-of-directory", 30)
def _(d, tgt, out):
    shutil.rmtree(os.path.join(tgt, "data"))
    plant(os.path.join(tgt, "data"), b"not a directory\n")


@case("directory-in-place-of-file", 30)
def _(d, tgt, out):
    os.remove(os.path.join(tgt, "f"))
    os.makedirs(os.path.join(tgt, "f"))


@case("plain", 0, inside="new", backup=True)
def _(d, tgt, out):
    pass


# A target that is a hard link to a read-only file outside: one file with two
# names, one attribute. Removing the old name must not clear it. Natively
# unlinking needs no write permission: the step applies. Under Wine nothing
# deletes a read-only file without clearing its attribute first, so the step
# refuses it as a link (31) and changes nothing. Either way the outside file
# keeps its content and stays read-only (the snapshot holds its write bits).
UNDER_WINE = "--dll-apply" in sys.argv[1:]


def hardlinked_read_only_target(d, tgt, out):
    hardlinked_target(d, tgt, out)
    os.chmod(os.path.join(out, "shared.dll"), 0o444)


for with_backup in (False, True):
    case("hardlinked-read-only-target" + ("-backup" if with_backup else ""), {"native": 0, "wine": 31},
         inside="old" if UNDER_WINE else "new", backup=with_backup)(hardlinked_read_only_target)


def make_state(name, d, patch):
    setup, expect = CASES[name]
    shutil.rmtree(d, ignore_errors=True)
    tgt, outside = os.path.join(d, "tgt"), os.path.join(d, "outside")
    write_tree(tgt, OLD)
    write_tree(outside, {"victim": VICTIM, "dir/keep.txt": VICTIM})
    setup(d, tgt, outside)
    shutil.copy(patch, os.path.join(d, "patch.rtp"))
    with open(os.path.join(d, "expect.json"), "w") as f:
        json.dump(expect, f)


def make(out, patchtool):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    fixture = os.path.join(out, "_fixture")
    write_tree(os.path.join(fixture, "old"), OLD)
    write_tree(os.path.join(fixture, "new"), NEW)
    patch = os.path.join(fixture, "patch.rtp")
    subprocess.run([patchtool, "build", os.path.join(fixture, "old"), os.path.join(fixture, "new"), patch],
                   check=True, stdout=subprocess.DEVNULL)
    for name in sorted(CASES):
        make_state(name, os.path.join(out, name), patch)


def snapshot(root):
    """Every entry under root: type, content hash or link target, mode."""
    snap = {}
    if not os.path.lexists(root):
        return snap
    for base, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(base, n)
            rel = os.path.relpath(p, root)
            st = os.lstat(p)
            if stat.S_ISLNK(st.st_mode):
                snap[rel] = ("link", os.readlink(p))
            elif stat.S_ISDIR(st.st_mode):
                snap[rel] = ("dir",)
            else:
                with open(p, "rb") as f:
                    snap[rel] = ("file", hashlib.sha256(f.read()).hexdigest(), st.st_mode & 0o222 != 0)
    return snap


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def apply(args, d, tgt, backup):
    patch = os.path.join(d, "patch.rtp")
    if args.dll_apply:
        cmd = ["wine", args.dll_apply, windows_path(patch), windows_path(tgt)] + (["/b"] if backup else [])
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
        fields = p.stdout.split()
        return (int(fields[0]) if fields else -1), p.stdout.strip() + p.stderr.strip()[-300:]
    cmd = [args.patchtool, "apply", patch, tgt] + (["--backup"] if backup else [])
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
    return p.returncode, p.stderr.strip()


def run(args):
    platform = "wine" if args.dll_apply else "native"
    failures = 0
    names = sorted(n for n in os.listdir(args.states) if not n.startswith("_"))
    for name in names:
        d = os.path.join(args.states, name)
        with open(os.path.join(d, "expect.json")) as f:
            expect = json.load(f)
        want = expect["result"][platform] if isinstance(expect["result"], dict) else expect["result"]
        # Each run works on a state made afresh beside the folder (hard links
        # do not survive a copy), so the folder can be run again.
        work = os.path.join(args.states, "_run", name)
        make_state(name, work, os.path.join(d, "patch.rtp"))
        tgt, outside = os.path.join(work, "tgt"), os.path.join(work, "outside")
        inside_before, outside_before = snapshot(tgt), snapshot(outside)
        result, output = apply(args, work, tgt, expect["backup"])
        problems = []
        if result != want:
            problems.append(f"result {result}, expected {want} ({output})")
        if snapshot(outside) != outside_before:
            problems.append("a file outside the directory changed")
        after = snapshot(tgt)
        if expect["inside"] == "old" and after != inside_before:
            changed = sorted(set(after.items()) ^ set(inside_before.items()))
            problems.append(f"the refused step changed the directory: {changed[:4]}")
        if expect["inside"] == "new":
            for rel, data in NEW.items():
                entry = after.get(rel)
                if entry is None or entry[0] != "file" or entry[1] != hashlib.sha256(data).hexdigest():
                    problems.append(f"{rel} is not at its new version")
            for rel in after:
                if rel.endswith(("~", ".tmp")) or rel.startswith(".vtpatch"):
                    problems.append(f"left behind: {rel}")
            for rel, entry in inside_before.items():
                if rel not in OLD and rel not in after and not rel.startswith("backup") and \
                        rel not in expect.get("gone", []):
                    problems.append(f"lost: {rel}")
            if name == "read-only-targets":
                for rel in ("f", "data/levels.dat"):
                    if after[rel][2]:
                        problems.append(f"{rel} is no longer read-only")
        print(f"{'ok  ' if not problems else 'FAIL'} {name}: result {result}")
        for p in problems:
            print(f"     {p}")
        failures += bool(problems)
    print(f"{len(names) - failures} of {len(names)} states as expected ({platform})")
    return 1 if failures else 0


def kill_trials(args):
    """Kills a real multi-file step at random moments; the next call must find
    the installation whole old or whole new, with nothing of the engine's left,
    and then bring it to the new release."""
    rng = random.Random(args.seed)
    base = os.path.join(args.states, "_kill")
    shutil.rmtree(base, ignore_errors=True)
    old, new = {}, {}
    for i in range(40):
        rel = f"{['bin', 'data/maps', 'help', ''][i % 4]}/file{i:02}.bin".lstrip("/")
        blob = rng.randbytes(rng.randrange(50_000, 600_000))
        old[rel] = blob
        if i % 5 == 0:
            continue  # deleted
        new[rel] = blob[: len(blob) // 2] + rng.randbytes(2000) + blob[len(blob) // 2:]
    for i in range(8):
        new[f"data/new/sub{i % 3}/added{i}.bin"] = rng.randbytes(rng.randrange(10_000, 300_000))
    write_tree(os.path.join(base, "old"), old)
    write_tree(os.path.join(base, "new"), new)
    patch = os.path.join(base, "step.rtp")
    subprocess.run([args.patchtool, "build", os.path.join(base, "old"), os.path.join(base, "new"), patch],
                   check=True, stdout=subprocess.DEVNULL)
    old_snap = snapshot(os.path.join(base, "old"))
    new_snap = snapshot(os.path.join(base, "new"))

    def start(tgt, backup):
        if args.dll_apply:
            cmd = ["wine", args.dll_apply, windows_path(patch), windows_path(tgt)] + (["/b"] if backup else [])
        else:
            cmd = [args.patchtool, "apply", patch, tgt] + (["--backup"] if backup else [])
        return subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    # How long a whole step takes here.
    tgt = os.path.join(base, "tgt")
    shutil.copytree(os.path.join(base, "old"), tgt)
    t0 = time.monotonic()
    start(tgt, True).wait()
    whole = time.monotonic() - t0
    failures = 0
    seen = {"old": 0, "new": 0}
    for trial in range(args.trials):
        backup = trial % 2 == 0
        shutil.rmtree(tgt, ignore_errors=True)
        shutil.copytree(os.path.join(base, "old"), tgt)
        p = start(tgt, backup)
        time.sleep(rng.uniform(0.0, whole))
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()
        # The folder is as the kill left it once the killed process is gone:
        # under Wine, once its server has closed what it held (its lock,
        # deleted on close, among them).
        budget = 60 * winewatch.scale()
        left = winewatch.wait_gone(p.pid, budget)
        held = winewatch.wait_released(tgt, budget) if args.dll_apply else []
        # The second call: recovery, then the same step to its end.
        if args.dll_apply:
            cut = max(args.dll_apply.rfind("/"), args.dll_apply.rfind("\\")) + 1
            tool = args.dll_apply[:cut] + "patchtool.exe"
            rec = subprocess.run(["wine", tool, "recover", windows_path(tgt)], capture_output=True, text=True)
        else:
            rec = subprocess.run([args.patchtool, "recover", tgt], capture_output=True, text=True)
        recovered = rec.returncode == 0
        whole_snap = snapshot(tgt)
        snap = {k: v for k, v in whole_snap.items() if k != "backup" and not k.startswith("backup/")}
        backups = {k[len("backup/"):]: v for k, v in whole_snap.items() if k.startswith("backup/")}
        state = "old" if whole_snap == old_snap else "new" if snap == new_snap else None
        problems = []
        if left or held:
            problems.append(f"the killed step lived on: processes {left}, files held {held[:4]}")
        if not recovered:
            problems.append(f"recovery failed: {rec.returncode} {rec.stderr.strip()[-200:]}")
        if state is None:
            extra = sorted(set(whole_snap) ^ set(old_snap) ^ set(new_snap))[:5]
            problems.append(f"neither whole old nor whole new: {extra}")
        else:
            seen[state] += 1
        if state == "new":
            # The backup holds exactly the old versions of what the step changed.
            want = {k: v for k, v in old_snap.items() if old_snap.get(k) != new_snap.get(k)} if backup else {}
            got = {k: v for k, v in backups.items() if v[0] != "dir"}
            if {k: v[1] for k, v in got.items()} != {k: v[1] for k, v in want.items() if v[0] == "file"}:
                problems.append("the backup is not the old versions of the changed files")
        result = start(tgt, backup).wait()
        if snapshot(tgt).keys() - {k for k in snapshot(tgt) if k.startswith("backup")} != new_snap.keys():
            problems.append("the step did not finish after the cut")
        print(f"{'ok  ' if not problems else 'FAIL'} trial {trial} ({'backup' if backup else 'no backup'}): "
              f"{state or '?'} after the kill, step then {result}")
        for pr in problems:
            print(f"     {pr}")
        failures += bool(problems)
    print(f"{args.trials - failures} of {args.trials} kill trials whole (old {seen['old']}, new {seen['new']}); "
          f"a whole step took {whole:.2f} s")
    return 1 if failures else 0


def race_trials(args):
    """Two updates of one folder at once, the second started up to 300 ms
    after the first: one applies the step, the other is turned away (51) or
    finds it already applied (0). The folder ends whole new, with nothing of
    the engine's left; never one file of each release, never a leftover of
    one update in the other's way. Under Wine one goes through PATCHW32.dll
    and the other through patchtool.exe, in turn first."""
    rng = random.Random(args.seed)
    base = os.path.join(args.states, "_race")
    shutil.rmtree(base, ignore_errors=True)
    old, new = {}, {}
    for i in range(3000):
        rel = f"d{i % 30:02}/s{i % 7}/f{i:04}.dat"
        blob = rng.randbytes(rng.randrange(100, 1500))
        old[rel] = blob
        if i % 10 == 3:
            continue  # deleted
        new[rel] = blob if i % 10 == 7 else blob[:50] + rng.randbytes(20) + blob[50:]
    for i in range(100):
        new[f"d{i % 30:02}/added/a{i:03}.dat"] = rng.randbytes(rng.randrange(100, 1500))
    write_tree(os.path.join(base, "old"), old)
    write_tree(os.path.join(base, "new"), new)
    patch = os.path.join(base, "step.rtp")
    subprocess.run([args.patchtool, "build", os.path.join(base, "old"), os.path.join(base, "new"), patch],
                   check=True, stdout=subprocess.DEVNULL)
    old_snap = snapshot(os.path.join(base, "old"))
    new_snap = snapshot(os.path.join(base, "new"))
    files = {k for k, v in {**old_snap, **new_snap}.items() if v[0] == "file"}

    def start(tgt, runner):
        if runner == "dll":
            cmd = ["wine", args.dll_apply, windows_path(patch), windows_path(tgt)]
        elif args.dll_apply:
            cut = max(args.dll_apply.rfind("/"), args.dll_apply.rfind("\\")) + 1
            cmd = ["wine", args.dll_apply[:cut] + "patchtool.exe", "apply", windows_path(patch), windows_path(tgt)]
        else:
            cmd = [args.patchtool, "apply", patch, tgt]
        return subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def result(runner, p):
        out, err = p.communicate(timeout=300)
        if runner == "dll":
            fields = out.split()
            return (int(fields[0]) if fields and p.returncode == 0 else -1), out.strip() + err.strip()[-200:]
        return p.returncode, err.strip()[-200:]

    tgt = os.path.join(base, "tgt")
    failures = 0
    turned_away = 0
    for trial in range(args.trials):
        shutil.rmtree(tgt, ignore_errors=True)
        shutil.copytree(os.path.join(base, "old"), tgt)
        runners = ["dll", "tool"] if args.dll_apply else ["tool", "tool"]
        if trial % 2:
            runners.reverse()
        offset = rng.uniform(0.0, 0.3)
        first = start(tgt, runners[0])
        time.sleep(offset)
        second = start(tgt, runners[1])
        results = [result(runners[0], first), result(runners[1], second)]
        codes = sorted(r for r, _ in results)
        whole = snapshot(tgt)
        # The engine leaves a folder it emptied; files are what count.
        after = {k: v for k, v in whole.items() if v[0] != "dir"}
        problems = []
        if codes not in ([0, 0], [0, kPatchDirectoryBusy]):
            problems.append(f"results {[r for r, _ in results]}, expected one 0 and the other 0 or 51: "
                            + " | ".join(o for _, o in results if o))
        mixed = sorted(rel for rel in files if after.get(rel) != old_snap.get(rel) and after.get(rel) != new_snap.get(rel))
        if mixed:
            problems.append(f"{len(mixed)} files neither old nor new: {mixed[:4]}")
        new_files = {k: v for k, v in new_snap.items() if v[0] != "dir"}
        if 0 in codes and after != new_files:
            problems.append("a 0, but the folder is not whole new: "
                            f"{sorted(set(after.items()) ^ set(new_files.items()))[:4]}")
        leftovers = sorted(rel for rel in whole if os.path.basename(rel).startswith(".vtpatch") or rel.endswith("~"))
        if leftovers:
            problems.append(f"left behind: {leftovers[:4]}")
        turned_away += kPatchDirectoryBusy in codes
        print(f"{'ok  ' if not problems else 'FAIL'} trial {trial} ({runners[0]} then {runners[1]} "
              f"{offset * 1000:.0f} ms later): {[r for r, _ in results]}")
        for pr in problems:
            print(f"     {pr}")
        failures += bool(problems)
    print(f"{args.trials - failures} of {args.trials} race trials as expected ({turned_away} turned away)")
    # Trials that never overlapped would test nothing.
    if turned_away == 0:
        print("FAIL no trial had the two updates overlap")
    return 1 if failures or turned_away == 0 else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("command", choices=["make", "run", "check", "kill", "race"])
    ap.add_argument("states")
    ap.add_argument("--patchtool", required=True)
    ap.add_argument("--dll-apply")
    ap.add_argument("--trials", type=int, default=20)
    ap.add_argument("--seed", type=int, default=8)
    args = ap.parse_args()
    KEY.append(machine_key(bool(args.dll_apply)))
    if args.command in ("make", "check"):
        make(args.states, args.patchtool)
    if args.command in ("run", "check"):
        return run(args)
    if args.command == "make":
        return 0
    if args.command == "race":
        return race_trials(args)
    return kill_trials(args)


if __name__ == "__main__":
    sys.exit(main())
