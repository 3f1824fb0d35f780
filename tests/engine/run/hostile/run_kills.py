#!/usr/bin/env python3
"""A run of an update (release 1 to 3 in two steps) killed for real, and the
next caller's recovery checked.

    run_kills.py ops WORK --builder PATCHTOOL --stopper RUN_STOPPER --patchtool PATCHTOOL [--wine]
        For every changing operation N of the whole run (its steps and its
        commit or undo): a fresh copy of release 1, run_stopper killed before
        operation N, then `patchtool recover`. For every few N the recovery
        itself is killed at each of its own operations, and a second
        recovery must still finish it.
    run_kills.py dll WORK --builder PATCHTOOL --stopper RUN_STOPPER.exe --patchtool PATCHTOOL.exe --wine
        The run through PATCHW32.dll (ordinals 3 and 1), killed at random
        moments: by TerminateProcess from inside, or by kill -9 of the Wine
        process from outside.

After the recovery the directory must be exactly as before the run (every
file byte for byte, read-only flags, the folders), or, once the run was
committed, exactly as a whole committed run leaves it; never a mix, and none
of the engine's own names left. --builder is a native patchtool that builds
the releases' patches; --patchtool the one that recovers.
"""
import argparse
import concurrent.futures
import hashlib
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

ENGINE_SUFFIXES = (".vtrun~", ".vtold~", ".vtnew~", ".vtbak~")


def releases():
    rng = random.Random(11)

    def edited(data, count):
        b = bytearray(data)
        for _ in range(count):
            at = rng.randrange(len(b))
            b[at:at + 4] = rng.randbytes(4)
        return bytes(b)

    r1 = {
        "vido32.exe": rng.randbytes(24_000),
        "lib/vessa32.dll": rng.randbytes(30_000),
        "data/old.cfg": b"retired\n",
        "help/vido.hlp": b"help 1\n" * 800,
        "maps/a.map": b"map a\n" * 50,
        "edition.ini": b"[edition]\nbase\n",
    }
    r2 = dict(r1)
    r2["vido32.exe"] = edited(r1["vido32.exe"], 6)
    r2["lib/vessa32.dll"] = edited(r1["lib/vessa32.dll"], 6)
    del r2["data/old.cfg"]
    r2["data/new/added.dat"] = b"added in 2\n" * 20
    r3 = dict(r2)
    r3["vido32.exe"] = edited(r2["vido32.exe"], 6)
    r3["data/new/added.dat"] = b"replaced in 3\n" * 20
    r3["data/old.cfg"] = b"back in 3\n"
    r3["help/vido.hlp"] = b"help 3\n" * 800
    del r3["maps/a.map"]
    r3["maps/b.map"] = b"map b\n" * 50
    r3["sounds/intro.wav"] = rng.randbytes(5000)
    return r1, r2, r3


READ_ONLY = "help/vido.hlp"  # read-only in the installation
EARLIER = {"backup/vido32.exe": b"the user's own copy from an earlier update\n", "backup/notes.txt": b"notes\n"}

# name: (end, backup, what is there besides release 1)
CASES = {
    "commit": ("commit", False, {}),
    "undo-backup": ("undo", True, {}),
    "commit-backup-beside-an-earlier-backup": ("commit", True, EARLIER),
}


def write_tree(root, tree):
    for rel, data in tree.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def snapshot(root):
    """Every entry under root: files by content hash and write permission."""
    snap = {}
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
                    snap[rel] = ("file", hashlib.sha256(f.read()).hexdigest(), bool(st.st_mode & stat.S_IWUSR))
    return snap


def leftovers(snap):
    return sorted(rel for rel in snap
                  if os.path.basename(rel).startswith(".vtpatch.") or rel.endswith(ENGINE_SUFFIXES))


def differences(want, got):
    return sorted(k for k in set(want) | set(got) if want.get(k) != got.get(k))


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# One run of a tool takes a second or two at most: one still running after
# this (times the machine's scale) hangs.
CALL_BUDGET = 60 * winewatch.scale()


class Tools:
    def __init__(self, args):
        self.args = args
        self.hangs = []  # what hung or outlived its end, reported as failures

    def path(self, p):
        return windows_path(p) if self.args.wine else p

    def command(self, exe, argv):
        return (["wine", exe] if self.args.wine else [exe]) + list(argv)

    def start(self, exe, argv):
        return subprocess.Popen(self.command(exe, argv), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, start_new_session=True)

    def stopper(self, argv):
        return self.start(self.args.stopper, argv)

    def finish(self, p, folder):
        """The output of `p` (which may have been killed) once it and its
        session are gone and, under Wine, its server holds nothing of
        `folder` any more: only then is the folder as the process left it.
        A process that does not end within the budget is killed and
        reported."""
        try:
            out, err = p.communicate(timeout=CALL_BUDGET)
        except subprocess.TimeoutExpired:
            state = [f"hung for {CALL_BUDGET:.0f} s: {' '.join(p.args)[:300]}"]
            state += winewatch.server_state() if self.args.wine else []
            for pid in winewatch.group(p.pid):
                state += winewatch.describe(pid)
            self.hangs.append("\n".join(state))
            kill_session(p)
            out, err = p.communicate()
        left = winewatch.wait_gone(p.pid, CALL_BUDGET)
        held = winewatch.wait_released(folder, CALL_BUDGET) if self.args.wine else []
        if left or held:
            self.hangs.append(f"after {' '.join(p.args)[:200]}: still running {left}, still held {held[:4]}")
        return out, err

    def stop(self, argv, folder):
        """Runs the stopper on `folder` to its end or its death: (lived,
        operations, output)."""
        p = self.stopper(argv)
        out, err = self.finish(p, folder)
        for line in out.splitlines():
            if line.startswith(("operations ", "elapsed ")):
                return True, int(line.split()[1]), out + err
        return False, None, f"exit {p.returncode} {out}{err}"

    def recover(self, tgt):
        p = self.start(self.args.patchtool, ["recover", self.path(tgt)])
        out, err = self.finish(p, tgt)
        return p.returncode, out + err


def kill_session(p):
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Fixture:
    """The releases and their patches."""

    def __init__(self, args):
        self.args = args
        self.tools = Tools(args)
        self.work = args.work
        shutil.rmtree(self.work, ignore_errors=True)
        r1, r2, r3 = releases()
        self.r1, self.r3 = r1, r3
        self.patches = []
        for n, tree in enumerate((r1, r2, r3), 1):
            write_tree(os.path.join(self.work, "releases", f"r{n}"), tree)
        for a, b in ((1, 2), (2, 3)):
            patch = os.path.join(self.work, f"r{a}{b}.rtp")
            subprocess.run([args.builder, "build", os.path.join(self.work, "releases", f"r{a}"),
                            os.path.join(self.work, "releases", f"r{b}"), patch], check=True,
                           stdout=subprocess.DEVNULL)
            self.patches.append(patch)
        # Every path the run replaces or deletes, at some step.
        self.changed = sorted(p for p in r1 if r2.get(p) != r1[p] or r3.get(p) != r2.get(p))

    def fresh(self, case, tgt):
        remove(tgt)
        write_tree(tgt, self.r1)
        write_tree(tgt, CASES[case][2])
        os.chmod(os.path.join(tgt, READ_ONLY), 0o444)
        return tgt

    def run_args(self, case, mode, tgt, stop=None):
        end, backup, _ = CASES[case]
        argv = [mode, self.tools.path(tgt)] + ([str(stop)] if stop is not None else []) + [end]
        return argv + (["--backup"] if backup else []) + [self.tools.path(p) for p in self.patches]

    def expected(self, case, whole):
        """Checks a whole run's outcome against the releases; the problems."""
        end, backup, extra = CASES[case]
        problems = [f"left behind: {x}" for x in leftovers(whole)]
        files = {k: v for k, v in whole.items() if v[0] == "file"}
        want = dict(self.r1 if end == "undo" else self.r3)
        want.update(extra)
        if end == "commit" and backup:
            folder = "backup (2)" if extra else "backup"
            want.update({f"{folder}/{p}": self.r1[p] for p in self.changed})
        got = {k: v[1] for k, v in files.items()}
        wanted = {k: hashlib.sha256(v).hexdigest() for k, v in want.items()}
        if got != wanted:
            problems.append(f"a whole run left {differences(wanted, got)[:6]} not as the releases say")
        if files.get(READ_ONLY, ("", "", True))[2]:
            problems.append(f"{READ_ONLY} is no longer read-only")
        return problems

    def reference(self, case, mode, tag=""):
        """The directory before the run and after a whole one, the whole
        run's count (operations, or microseconds), and the problems."""
        tgt = os.path.join(self.work, "reference", case + tag)
        before = snapshot(self.fresh(case, tgt))
        lived, count, output = self.tools.stop(self.run_args(case, mode, tgt, -1 if mode == "run" else None), tgt)
        whole = snapshot(tgt)
        problems = [] if lived and " result 0" in output else [f"the whole run failed: {output.strip()[-300:]}"]
        problems += self.expected(case, whole)
        if CASES[case][0] == "undo" and whole != before:
            problems.append(f"an undone run left {differences(before, whole)[:6]}")
        remove(tgt)
        return before, whole, count, problems


def remove(path):
    if os.path.lexists(path):
        shutil.rmtree(path)


def judge(case, tgt, before, whole, rec, label):
    """The directory after a kill and a recovery: its state and the problems."""
    code, output = rec
    now = snapshot(tgt)
    problems = []
    if code != 0:
        problems.append(f"recovery failed ({code}): {output.strip()[-300:]}")
    left = leftovers(now)
    if left:
        problems.append(f"left behind: {left[:6]}")
    committed = CASES[case][0] == "commit"
    if now == before:
        state = "before"
    elif now == whole and committed:
        state = "whole"
    else:
        state = "mixed"
        nearest = whole if committed and len(differences(whole, now)) < len(differences(before, now)) else before
        problems.append(f"neither as before nor a whole run: {differences(nearest, now)[:6]}")
    return state, [f"{label}: {p}" for p in problems]


# os.cpu_count() counts the machine's processors, not those this process
# may use (taskset): a pool that large on two of them starves its trials.
WORKERS = max(2, winewatch.cpus())


def parallel(jobs):
    """Runs the jobs, each in a folder of its own, on every processor."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
        return list(pool.map(lambda job: job(), jobs))


def ops(args):
    fx = Fixture(args)
    tools = fx.tools
    started = time.monotonic()

    def kill_at(case, stop, ref):
        """One kill of the run, and for some of them, of its recovery too:
        (state, kills, problems)."""
        before, whole, count = ref
        tgt = os.path.join(fx.work, "jobs", f"{case}-{stop}")

        # The state a kill leaves is the folder and the engine's record of
        # it beside its key: a copy of the folder alone is another folder,
        # whose journals the engine refuses. So the kill is made again.
        def killed():
            fx.fresh(case, tgt)
            return tools.stop(fx.run_args(case, "run", tgt, stop), tgt)
        lived, _, output = killed()
        label = f"{case}, killed before operation {stop} of {count}"
        if lived != (stop == count):
            remove(tgt)
            return "mixed", 1, [f"{label}: {'lived' if lived else 'died'} unexpectedly: {output.strip()[-300:]}"]
        kills, problems = 1, []
        if stop % args.recovery_every == args.recovery_every // 2 and stop < count:
            kills += recovery_kills(fx, case, killed, tgt, before, whole, label, problems)
            killed()
        state, found = judge(case, tgt, before, whole, tools.recover(tgt), label)
        remove(tgt)
        return state, kills, problems + found

    failures, total = [], 0
    for case in CASES:
        before, whole, count, problems = fx.reference(case, "run")
        if problems:
            print(f"FAIL {case}: {problems}")
            return 1
        results = parallel([lambda s=s: kill_at(case, s, (before, whole, count)) for s in range(count + 1)])
        seen = {"before": 0, "whole": 0, "mixed": 0}
        for state, kills, problems in results:
            seen[state] += 1
            total += kills
            failures += problems
        print(f"{case}: killed before each of its {count} operations, and {sum(k for _, k, _ in results) - count - 1} "
              f"times in a recovery; then {seen['before']} as before, {seen['whole']} whole, {seen['mixed']} mixed")
        if seen["before"] == 0 or (CASES[case][0] == "commit" and seen["whole"] == 0):
            failures.append(f"{case}: the kills never met both sides of the commit")
    failures += tools.hangs
    for f in failures[:40]:
        print(f"FAIL {f}")
    print(f"{len(failures)} failures in {total} kills ({'Wine' if args.wine else 'native'}, "
          f"{time.monotonic() - started:.0f} s)")
    return 1 if failures else 0


def recovery_kills(fx, case, killed, tgt, before, whole, label, problems):
    """Kills the recovery of the state `killed()` makes at each of its
    operations; a second recovery must finish it. Returns the number of
    kills."""
    tools = fx.tools
    killed()
    lived, count, output = tools.stop(["recover", tools.path(tgt), "-1"], tgt)
    if not lived:
        problems.append(f"{label}: the recovery did not finish: {output.strip()[-300:]}")
        return 0
    for stop in range(count):
        killed()
        sub = f"{label}, its recovery killed before operation {stop} of {count}"
        lived, _, output = tools.stop(["recover", tools.path(tgt), str(stop)], tgt)
        if lived:
            problems.append(f"{sub}: lived unexpectedly: {output.strip()[-300:]}")
            continue
        problems += judge(case, tgt, before, whole, tools.recover(tgt), sub)[1]
    return count


def dll(args):
    if not args.wine:
        print("the dll mode runs under Wine")
        return 2
    fx = Fixture(args)
    tools = fx.tools
    rng = random.Random(args.seed)
    refs = {}
    for case in CASES:
        # Whole runs as many at once as the trials go: the longest sets the
        # moments to kill at.
        wholes = parallel([lambda n=n: fx.reference(case, "dll", str(n)) for n in range(WORKERS)])
        for before, whole, _, problems in wholes:
            if problems or (before, whole) != wholes[0][:2]:
                print(f"FAIL {case} through the DLL: {problems or 'two whole runs differ'}")
                return 1
        refs[case] = (before, whole, max(w[2] for w in wholes))

    def trial(n, case, delay):
        before, whole, longest = refs[case]
        tgt = fx.fresh(case, os.path.join(fx.work, "jobs", str(n)))
        argv = fx.run_args(case, "dll", tgt)
        inside = n % 2 == 0
        if inside:
            argv[3:3] = ["--die-after", str(int(delay))]
            lived = tools.stop(argv, tgt)[0]
        else:
            p = tools.stopper(argv)
            p.stdout.readline()  # "ready": the DLL is bound
            time.sleep(delay / 1e6)
            kill_session(p)
            out, _ = tools.finish(p, tgt)
            lived = " result " in out
        rec = tools.recover(tgt)
        put_back = any(l.startswith(("restored ", "removed ")) for l in rec[1].splitlines())
        label = (f"trial {n} ({case}, {'TerminateProcess' if inside else 'kill -9'} after {delay / 1000:.1f} ms"
                 f"{', lived' if lived else ''})")
        state, problems = judge(case, tgt, before, whole, rec, label)
        remove(tgt)
        return state, put_back and ("TerminateProcess" if inside else "kill -9"), problems

    cases = list(CASES)
    plan = [(n, cases[n % len(cases)]) for n in range(args.trials)]
    plan = [(n, c, rng.uniform(0, refs[c][2] * 1.1)) for n, c in plan]
    results = parallel([lambda t=t: trial(*t) for t in plan])
    seen = {"before": 0, "whole": 0, "mixed": 0}
    failures = []
    for state, _, problems in results:
        seen[state] += 1
        failures += problems
    put_back = {how: sum(1 for _, p, _ in results if p == how) for how in ("TerminateProcess", "kill -9")}
    failures += tools.hangs
    for f in failures[:40]:
        print(f"FAIL {f}")
    print(f"{len(failures)} failures in {args.trials} runs through the DLL killed at random "
          f"(a whole run took up to {max(r[2] for r in refs.values()) / 1000:.0f} ms): "
          f"{seen['before']} as before, {seen['whole']} whole, {seen['mixed']} mixed; "
          f"recoveries that put a run back: {put_back}")
    if 0 in put_back.values():
        print("FAIL no kill of one of the two kinds fell inside a run")
        return 1
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["ops", "dll"])
    ap.add_argument("work")
    ap.add_argument("--builder", required=True)
    ap.add_argument("--stopper", required=True)
    ap.add_argument("--patchtool", required=True)
    ap.add_argument("--wine", action="store_true")
    ap.add_argument("--recovery-every", type=int, default=8)
    ap.add_argument("--trials", type=int, default=36)
    ap.add_argument("--seed", type=int, default=3)
    args = ap.parse_args()
    return ops(args) if args.mode == "ops" else dll(args)


if __name__ == "__main__":
    sys.exit(main())
