#!/usr/bin/env python3
"""Runs the Windows tests in shards, each in a Wine prefix of its own with
its own server and display, so that a fault of one server stops only the
tests of its shard, and those are reported at once.

    wine_shards.py --build DIR --results DIR --shard PREFIX@DISPLAY... [-- CTEST_ARGS...]

The tests (all but those of label ui) are dealt out by their last known
cost (ctest's own record, a guess for a new build folder); the tests of a
fixture, its setup and cleanup stay together. Each shard is one ctest run
with as many jobs as the machine's processors divided among the shards;
its junit file is RESULTS/windows-N.xml, its log RESULTS/windows-N.log.
Exits 1 when a test failed or a server died. CTEST_ARGS must not select
tests (-R, -L...): -I counts the tests such a filter leaves.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import winewatch  # noqa: E402

# A test's cost in seconds before ctest has measured it.
GUESS = 2.0
GUESS_SERIAL = 60.0


def props(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def listing(build, env):
    # The first run of ctest also lists each test program's cases (once
    # per build of the program): done here, once, before the shards.
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], env=env, check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)["tests"]


def costs(build):
    found = {}
    try:
        with open(os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")) as f:
            for line in f:
                if line.startswith("---"):
                    break
                parts = line.rsplit(" ", 2)
                if len(parts) == 3:
                    found[parts[0]] = float(parts[2])
    except OSError:
        pass
    return found


def units(tests):
    """Groups of test numbers that must share a shard: a fixture's tests."""
    parent = {}

    def find(x):
        while parent.setdefault(x, x) != x:
            x = parent[x]
        return x
    for n, t in tests.items():
        p = props(t)
        for key in ("FIXTURES_SETUP", "FIXTURES_REQUIRED", "FIXTURES_CLEANUP"):
            for fixture in p.get(key, []):
                parent[find(n)] = find("fixture:" + fixture)
        find(n)
    groups = {}
    for n in tests:
        groups.setdefault(find(n), []).append(n)
    return list(groups.values())


def deal(tests, known, shards):
    """Largest first, each to the shard with the least so far."""
    def cost(n):
        t = tests[n]
        return known.get(t["name"], GUESS_SERIAL if props(t).get("RUN_SERIAL") else GUESS)
    groups = sorted(units(tests), key=lambda g: -sum(cost(n) for n in g))
    load = [0.0] * shards
    dealt = [[] for _ in range(shards)]
    for g in groups:
        k = load.index(min(load))
        dealt[k] += g
        load[k] += sum(cost(n) for n in g)
    return dealt, load


class Shard:
    def __init__(self, k, prefix, display, numbers, jobs, args):
        self.k, self.prefix, self.display = k, prefix, display
        self.numbers, self.jobs, self.args = sorted(numbers), jobs, args
        self.running = {}
        self.server = winewatch.server_pid(prefix)
        # Where the server keeps its files, and a core when it crashes.
        self.server_dir = os.readlink(f"/proc/{self.server}/cwd") if self.server else None
        self.server_gone = None

    def run(self):
        a = self.args
        listing = os.path.join(a.results, f"windows-{self.k}.tests")
        with open(listing, "w") as f:
            f.write("0,0,0," + ",".join(str(n) for n in self.numbers) + "\n")
        env = dict(os.environ, WINEPREFIX=self.prefix, DISPLAY=self.display)
        # The numbers of -I count only the tests left by a label filter:
        # none is given, the list has none of label ui.
        cmd = ["ctest", "--test-dir", a.build, "-I", listing, "-j", str(self.jobs),
               "--output-on-failure", "--output-junit", os.path.join(a.results, f"windows-{self.k}.xml")]
        cmd += a.ctest
        started = time.monotonic()
        with open(os.path.join(a.results, f"windows-{self.k}.log"), "w") as log:
            p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            for line in p.stdout:
                log.write(line)
                log.flush()
                m = re.match(r"\s*Start\s+(\d+): (.*)", line)
                if m:
                    self.running[m.group(1)] = (m.group(2), time.monotonic())
                m = re.match(r"\s*\d+/\d+ Test\s+#(\d+): ", line)
                if m:
                    self.running.pop(m.group(1), None)
                    print(f"[{self.k}] {line.rstrip()}", flush=True)
                elif re.match(r"\s*(wine_test:|The following tests|\d+% tests passed)", line):
                    print(f"[{self.k}] {line.rstrip()}", flush=True)
            self.status = p.wait()
        self.elapsed = time.monotonic() - started

    def watch(self):
        """Says at once when the shard's server dies, and what ran then."""
        if self.server is None or self.server_gone or winewatch.alive(self.server):
            return
        self.server_gone = time.monotonic()
        names = ", ".join(n for n, _ in self.running.values()) or "none"
        # The core is written as the server dies: give it a moment.
        time.sleep(1)
        core = os.path.join(self.server_dir, "core")
        print(f"[{self.k}] the Wine server of {self.prefix} (pid {self.server}) died; "
              f"core: {core if os.path.exists(core) else 'none'}; running then: {names}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--results", required=True)
    ap.add_argument("--shard", action="append", required=True, help="PREFIX@DISPLAY")
    ap.add_argument("ctest", nargs="*")
    a = ap.parse_args()
    places = [tuple(p.rsplit("@", 1)) for p in a.shard]
    env = dict(os.environ, WINEPREFIX=places[0][0], DISPLAY=places[0][1])
    everything = listing(a.build, env)
    tests = {n: t for n, t in enumerate(everything, 1) if "ui" not in props(t).get("LABELS", [])}
    dealt, load = deal(tests, costs(a.build), len(places))
    jobs = max(1, -(-winewatch.cpus() // len(places)))
    shards = [Shard(k, prefix, display, dealt[k], jobs, a) for k, (prefix, display) in enumerate(places)]
    for s in shards:
        print(f"[{s.k}] {len(s.numbers)} tests, about {load[s.k]:.0f} s of work, -j{jobs}, in {s.prefix}")
    threads = [threading.Thread(target=s.run) for s in shards]
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        for s in shards:
            s.watch()
        time.sleep(0.5)
    failed = False
    for s in shards:
        print(f"[{s.k}] ctest exit {s.status} after {s.elapsed:.0f} s")
        failed |= s.status != 0
        if s.server is not None and not winewatch.alive(s.server):
            s.watch()
            print(f"[{s.k}] FAIL the Wine server of {s.prefix} died during the run")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
