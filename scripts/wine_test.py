#!/usr/bin/env python3
"""Runs a Windows test program under Wine for ctest:

    wine_test.py [--budget SECONDS] PROGRAM.exe ARGS...

Its output goes through a pipe of this script's own, so the test ends when
the program does: a process that Wine starts for it (the desktop's
explorer, a program that the test left running) inherits that pipe and
would otherwise keep ctest waiting for its end. The budget is multiplied by
the machine's scale (winewatch.scale); a program still running after it,
or one whose Wine server died under it, is reported with the server's state
and what each of its threads is doing, then ended.
"""
import ctypes
import os
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import winewatch  # noqa: E402

# A server gone is waited on that long for the program to end by itself.
SERVER_GONE_GRACE = 5
# What the program printed last reaches ctest within this after its end.
DRAIN = 2


def report(what, program, pgid, server, started):
    print(f"\nwine_test: {what} after {time.monotonic() - started:.0f} s: {' '.join(program)[:300]}", flush=True)
    lines = []
    if server is not None and not winewatch.alive(server):
        lines.append(f"  the Wine server (pid {server}) is gone")
    else:
        lines += winewatch.server_state()
    for pid in winewatch.group(pgid):
        lines += winewatch.describe(pid)
    print("\n".join(lines), flush=True)


def die_with_parent():
    # ctest may kill this script outright at a test's TIMEOUT: the program
    # goes with it.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def main():
    args = sys.argv[1:]
    budget = None
    if len(args) >= 2 and args[0] == "--budget":
        budget = float(args[1]) * winewatch.scale()
        args = args[2:]
    if not args:
        print("usage: wine_test.py [--budget SECONDS] PROGRAM ARGS...", file=sys.stderr)
        return 2
    server = winewatch.server_pid()
    started = time.monotonic()
    p = subprocess.Popen(["wine"] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         start_new_session=True, preexec_fn=die_with_parent)

    def end(signum, frame):
        # ctest ends this script, not the program's session of its own.
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        sys.exit(128 + signum)
    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    out = sys.stdout.buffer
    pipe = p.stdout.fileno()
    open_ = True

    def forward(wait):
        """Passes on what the pipe holds within `wait`; False at its end."""
        ready, _, _ = select.select([pipe], [], [], wait)
        if not ready:
            return True
        chunk = os.read(pipe, 65536)
        out.write(chunk)
        out.flush()
        return bool(chunk)

    status = None
    gone_at = None
    while status is None:
        if open_:
            open_ = forward(0.5)
        else:
            time.sleep(0.5)
        status = p.poll()
        if status is not None:
            break
        now = time.monotonic()
        if server is not None and gone_at is None and not winewatch.alive(server):
            gone_at = now
        if gone_at is not None and now - gone_at > SERVER_GONE_GRACE:
            report("the Wine server died and the program did not end", args, p.pid, server, started)
            status = 125
        elif budget is not None and now - started > budget:
            report(f"still running at the end of its budget of {budget:.0f} s", args, p.pid, server, started)
            status = 124
        if status is not None:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
    # What it wrote before it ended is in the pipe; whoever else holds the
    # pipe is not waited for.
    drain_end = time.monotonic() + DRAIN
    while open_ and time.monotonic() < drain_end:
        ready, _, _ = select.select([pipe], [], [], 0.1)
        if not ready:
            break
        open_ = forward(0)
    if server is not None and not winewatch.alive(server) and status == 0:
        print(f"\nwine_test: the Wine server (pid {server}) died while the program ran", flush=True)
        status = 125
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
