"""Generates the demo Vantrell: both editions at every release from 1 to 8,
the nineteen patch files of the update chain, built with patchtool, and the
Release 8 manifest of each edition, built with manifesttool, which also
describes releases 1 to 7 of the edition.

    make_demo.py --vido DIR --patchtool PATH --manifesttool PATH --out DIR

--vido holds vido32.exe builds in folders B1..B8 / P1..P8 (only the labels
used below). The plan of the chain is in STAGES: each step names the files it
takes from one version to the next; a release is the state after its stages.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys

MIB = 1 << 20


def program_like(seed, size):
    """Bytes shaped like machine code: random "functions" with call tables."""
    rng = random.Random(seed)
    out = bytearray()
    address = 0x10001000
    while len(out) < size:
        body = rng.randbytes(rng.randint(200, 3000))
        out += body
        for _ in range(rng.randint(2, 12)):  # a table of call targets
            address += rng.randint(16, 4096)
            out += b"\xe8" + address.to_bytes(4, "little")
        out += b"\xc3" + b"\xcc" * (16 - (len(out) + 1) % 16)
    return bytes(out[:size])


def evolve(data, seed, edits=40):
    """The next build of a file: scattered small changes, some inserted and
    removed code, as a rebuild with fixes gives."""
    rng = random.Random(seed)
    b = bytearray(data)
    for _ in range(edits):
        at = rng.randrange(len(b))
        kind = rng.random()
        if kind < 0.5:
            for i in range(at, min(at + rng.randint(1, 24), len(b))):
                b[i] = (b[i] + rng.randint(1, 255)) & 0xFF
        elif kind < 0.8:
            b[at:at] = rng.randbytes(rng.randint(16, 2048))
        else:
            del b[at:at + rng.randint(16, 1024)]
    return bytes(b)


WORDS = ("vessa map route river level terrain tile editor network player bridge valley "
         "shading print preview scale legend layer contour north south road forest").split()


def text_like(seed, size, title):
    rng = random.Random(seed)
    lines = [title, "=" * len(title), ""]
    n = len(title) + 4
    while n < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 14))).capitalize() + "."
        lines.append(line)
        n += len(line) + 2
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def revise_text(data, seed, title):
    rng = random.Random(seed)
    lines = data.decode("ascii").split("\r\n")
    lines[0] = title
    for _ in range(60):
        i = rng.randrange(3, len(lines) - 1)
        lines[i] = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 14))).capitalize() + "."
    lines += text_like(seed + 1, 64 * 1024, "What is new").decode("ascii").split("\r\n")
    return "\r\n".join(lines).encode("ascii")


def records(seed, count, width=32):
    rng = random.Random(seed)
    return b"".join(i.to_bytes(4, "little") + rng.randbytes(width - 4) for i in range(count))


def revise_records(data, seed, width=32, fraction=0.05):
    rng = random.Random(seed)
    b = bytearray(data)
    for _ in range(int(len(b) // width * fraction)):
        r = rng.randrange(len(b) // width)
        b[r * width + 4:(r + 1) * width] = rng.randbytes(width - 4)
    return bytes(b)


class Versions:
    """Every version of every file, by label, made once."""

    def __init__(self, vido_dir):
        self.vido_dir = vido_dir
        self.cache = {}

    def __getitem__(self, label):
        if label not in self.cache:
            self.cache[label] = self.make(label)
        return self.cache[label]

    def make(self, label):
        kind, n = label[0], label[1:]
        if kind in "BP":  # vido32.exe of the base or the Pro edition
            with open(os.path.join(self.vido_dir, label, "vido32.exe"), "rb") as f:
                return f.read()
        if kind == "V":  # vessa32.dll, the shared engine library
            chain = ["1", "2", "3", "4", "5", "7", "8"]
            i = chain.index(n)
            return program_like(101, 3 * MIB) if i == 0 else evolve(self["V" + chain[i - 1]], 100 + i)
        if kind == "X":  # vidopro.dll, the Pro edition's library
            chain = ["1", "2", "3", "6", "7", "8"]
            i = chain.index(n)
            return program_like(201, 3 * MIB // 2) if i == 0 else evolve(self["X" + chain[i - 1]], 200 + i)
        if kind == "H":  # the help file
            chain = ["1", "2", "4", "6", "8"]
            i = chain.index(n)
            title = "Vantrell Help, release " + n
            return text_like(301, 2 * MIB, title) if i == 0 else revise_text(self["H" + chain[i - 1]], 300 + i, title)
        if kind == "L":  # the level table
            chain = ["1", "2", "5", "8"]
            i = chain.index(n)
            return records(401, 16384) if i == 0 else revise_records(self["L" + chain[i - 1]], 400 + i)
        if kind == "M":  # maps
            return {"M1a": lambda: program_like(501, 200 * 1024),
                    "M1b": lambda: evolve(self["M1a"], 502, 10),
                    "M2": lambda: program_like(503, 180 * 1024),
                    "M3": lambda: program_like(504, 220 * 1024)}[label]()
        if kind == "S":  # sounds: never change
            return random.Random(600 + int(n)).randbytes(MIB)
        if kind == "C":
            return b"[old]\r\nlegacy=1\r\n"
        if kind == "E":  # edition.ini: Eb6, Ep2, ...
            edition, release = label[1], label[2:]
            name = "Vantrell Pro" if edition == "p" else "Vantrell"
            return f"[Vantrell]\r\nEdition={name}\r\nRelease={release}\r\n".encode("ascii")
        raise KeyError(label)


def initial_tree(edition):
    e = "p" if edition == "pro" else "b"
    tree = {
        "vido32.exe": ("P1" if edition == "pro" else "B1"),
        "vessa32.dll": "V1",
        "help/vido.hlp": "H1",
        "data/levels.dat": "L1",
        "data/old.cfg": "C1",
        "sounds/intro.wav": "S1",
        "sounds/click.wav": "S2",
        "sounds/theme.wav": "S3",
        "edition.ini": "E" + e + "1",
    }
    if edition == "pro":
        tree["vidopro.dll"] = "X1"
    return tree


# Each step: its name, the edition it belongs to (None: both), and its file
# changes: path -> (old label or None to add, new label or None to delete).
STAGES = [
    (2, [("k12lev", None, {"data/levels.dat": ("L1", "L2")}),
         ("k12all", None, {"vessa32.dll": ("V1", "V2"), "help/vido.hlp": ("H1", "H2")}),
         ("k12bas", "base", {"vido32.exe": ("B1", "B2"), "edition.ini": ("Eb1", "Eb2")}),
         ("k12adv", "pro", {"vido32.exe": ("P1", "P2"), "vidopro.dll": ("X1", "X2"), "edition.ini": ("Ep1", "Ep2")})]),
    (3, [("k23bas", "base", {"vido32.exe": ("B2", "B3"), "vessa32.dll": ("V2", "V3")}),
         ("k23adv", "pro", {"vido32.exe": ("P2", "P3"), "vidopro.dll": ("X2", "X3"), "vessa32.dll": ("V2", "V3")})]),
    (4, [("k34all", None, {"help/vido.hlp": ("H2", "H4"), "data/maps/m1.map": (None, "M1a"),
                           "data/maps/m2.map": (None, "M2")}),
         ("k4x_k4", None, {"vessa32.dll": ("V3", "V4")})]),
    (5, [("k45all", None, {"data/levels.dat": ("L2", "L5"), "sounds/new.wav": (None, "S4"),
                           "data/old.cfg": ("C1", None)}),
         ("k5fix", None, {"vessa32.dll": ("V4", "V5")})]),
    (6, [("k56all", None, {"help/vido.hlp": ("H4", "H6"), "data/maps/m1.map": ("M1a", "M1b")}),
         ("k56adv", "pro", {"vido32.exe": ("P3", "P6"), "vidopro.dll": ("X3", "X6"), "edition.ini": ("Ep2", "Ep6")}),
         ("k56bas", "base", {"vido32.exe": ("B3", "B6"), "edition.ini": ("Eb2", "Eb6")})]),
    (7, [("k67all", None, {"vessa32.dll": ("V5", "V7"), "data/maps/m2.map": ("M2", None),
                           "data/maps/m2-river.map": (None, "M2"), "data/maps/m3.map": (None, "M3")}),
         ("k67adv", "pro", {"vido32.exe": ("P6", "P7"), "vidopro.dll": ("X6", "X7")}),
         ("k67bas", "base", {"vido32.exe": ("B6", "B7")})]),
    (8, [("k78b", "base", {"vido32.exe": ("B7", "B8"), "edition.ini": ("Eb6", "Eb8"), "vessa32.dll": ("V7", "V8"),
                           "help/vido.hlp": ("H6", "H8")}),
         ("k78a", "pro", {"vido32.exe": ("P7", "P8"), "vidopro.dll": ("X7", "X8"), "edition.ini": ("Ep6", "Ep8"),
                          "vessa32.dll": ("V7", "V8"), "help/vido.hlp": ("H6", "H8")}),
         ("levtab", None, {"data/levels.dat": ("L5", "L8"), "data/levels.idx": (None, "M3")})]),
]


def release_trees(edition):
    tree = initial_tree(edition)
    trees = {1: dict(tree)}
    for release, steps in STAGES:
        for _name, owner, changes in steps:
            if owner not in (None, edition):
                continue
            for path, (old, new) in changes.items():
                assert tree.get(path) == old, (edition, release, path, tree.get(path), old)
                if new is None:
                    del tree[path]
                else:
                    tree[path] = new
        trees[release] = dict(tree)
    return trees


def write_tree(root, tree, versions):
    for path, label in tree.items():
        full = os.path.join(root, *path.split("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(versions[label])


# The manifest of each edition's Release 8: its file name in the release
# package, and the edition's name as the updater's log shows it.
MANIFESTS = {"base": ("r8base.vtm", "Vantrell"), "pro": ("r8pro.vtm", "Vantrell Pro")}


def progress(text):
    print(text, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vido", required=True)
    ap.add_argument("--patchtool", required=True)
    ap.add_argument("--manifesttool", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    versions = Versions(args.vido)
    out = args.out
    shutil.rmtree(out, ignore_errors=True)
    for edition in ("base", "pro"):
        progress(f"  releases 1 to 8 of the {edition} edition")
        for release, tree in release_trees(edition).items():
            write_tree(os.path.join(out, "releases", edition, f"r{release}"), tree, versions)
    patches = os.path.join(out, "patches")
    os.makedirs(patches)
    count = sum(len(steps) for _release, steps in STAGES)
    done = 0
    for _release, steps in STAGES:
        for name, _owner, changes in steps:
            done += 1
            progress(f"  patch file {done:2d} of {count}: {name}.rtp")
            src = os.path.join(out, "patch-sources", name)
            write_tree(os.path.join(src, "old"), {p: o for p, (o, n) in changes.items() if o}, versions)
            write_tree(os.path.join(src, "new"), {p: n for p, (o, n) in changes.items() if n}, versions)
            os.makedirs(os.path.join(src, "old"), exist_ok=True)
            os.makedirs(os.path.join(src, "new"), exist_ok=True)
            subprocess.run([args.patchtool, "build", os.path.join(src, "old"), os.path.join(src, "new"),
                            os.path.join(patches, name + ".rtp")], check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(os.path.join(out, "patch-sources"))
    for edition, (file_name, product) in MANIFESTS.items():
        progress(f"  manifest {file_name}: {product} Release 8 and releases 1 to 7")
        releases = os.path.join(out, "releases", edition)
        earlier = [f"{n}=" + os.path.join(releases, f"r{n}") for n in range(1, 8)]
        subprocess.run([args.manifesttool, "build", os.path.join(patches, file_name), product, "8",
                        os.path.join(releases, "r8")] + earlier, check=True, stdout=subprocess.DEVNULL)
    print(f"demo releases, 19 patch files and 2 manifests in {out}")


if __name__ == "__main__":
    sys.exit(main())
