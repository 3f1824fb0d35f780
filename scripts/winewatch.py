"""What a test run under Wine needs to know of the Wine it runs on: the
prefix's server, the processes of a process group, what their threads are
doing, and whether the server still holds files of a folder."""
import os
import time


def cpus():
    """The processors this process may run on (taskset, cgroups' cpusets)."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def scale():
    """How much longer things take here than on a machine of eight or more
    processors: a budget is multiplied by it."""
    forced = os.environ.get("VANTRELL_TIME_SCALE")
    if forced:
        return float(forced)
    return max(1.0, 8.0 / cpus())


def _read(path, default=""):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return default


def server_dir_name(prefix):
    st = os.stat(prefix)
    return f"server-{st.st_dev:x}-{st.st_ino:x}"


def server_pid(prefix=None):
    """The pid of the Wine server of `prefix` (WINEPREFIX by default), or
    None: the one whose working directory is the prefix's server folder."""
    prefix = prefix or os.environ.get("WINEPREFIX")
    if not prefix or not os.path.isdir(prefix):
        return None
    name = server_dir_name(prefix)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/cwd")) == name and \
                    os.path.basename(os.readlink(f"/proc/{pid}/exe")).startswith("wineserver"):
                return int(pid)
        except OSError:
            continue
    return None


def alive(pid):
    return bool(live_threads(pid))


def live_threads(pid):
    """Threads of `pid` not yet ended: a process whose first thread ended
    is a zombie to ps, yet lives on (and holds its files) in the others."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return []
    live = []
    for tid in tasks:
        stat = _read(f"/proc/{pid}/task/{tid}/stat")
        if stat and stat[stat.rfind(")") + 2:][:1] not in ("Z", "X"):
            live.append(int(tid))
    return live


def group(pgid):
    """The live processes of process group `pgid`."""
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            stat = _read(f"/proc/{pid}/stat")
            fields = stat[stat.rfind(")") + 2:].split()
            if len(fields) > 2 and int(fields[2]) == pgid and (fields[0] not in ("Z", "X") or live_threads(pid)):
                found.append(int(pid))
    return sorted(found)


def describe(pid):
    """One line for the process and one for each of its threads: state,
    where in the kernel it waits, the system call it is in."""
    cmd = _read(f"/proc/{pid}/cmdline").replace("\0", " ").strip() or "?"
    lines = [f"  process {pid}: {cmd[:200]}"]
    try:
        tasks = sorted(os.listdir(f"/proc/{pid}/task"), key=int)
    except OSError:
        return lines + ["    (gone)"]
    for tid in tasks:
        base = f"/proc/{pid}/task/{tid}"
        stat = _read(f"{base}/stat")
        comm = stat[stat.find("(") + 1:stat.rfind(")")]
        state = stat[stat.rfind(")") + 2:][:1]
        syscall = _read(f"{base}/syscall").split()
        call = syscall[0] if syscall else "?"
        lines.append(f"    thread {tid} {comm!r}: state {state}, waits in {_read(base + '/wchan') or '?'}, "
                     f"syscall {call}")
    return lines


def server_state(prefix=None):
    """The server's state, for a report."""
    prefix = prefix or os.environ.get("WINEPREFIX")
    pid = server_pid(prefix)
    if pid is None:
        return [f"  the Wine server of {prefix} is not running"]
    return ["  the Wine server of " + str(prefix) + ":"] + describe(pid)


def holds(pid, folder):
    """The files under `folder` that process `pid` holds open."""
    folder = os.path.realpath(folder) + os.sep
    held = []
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return held
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if (target + os.sep).startswith(folder):
            held.append(target)
    return held


def wait_released(folder, timeout):
    """Waits until the prefix's server holds nothing under `folder`: a Wine
    process that ended has let go of its files (a lock opened to be deleted
    on close is deleted then) only once its server has seen it end. The
    files still held when the time is up, or an empty list."""
    pid = server_pid()
    if pid is None:
        return []
    deadline = time.monotonic() + timeout
    while True:
        held = holds(pid, folder)
        if not held or time.monotonic() > deadline:
            return held
        time.sleep(0.01)


def wait_gone(pgid, timeout):
    """Waits until process group `pgid` has no live process; those left."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            os.killpg(pgid, 0)
        except ProcessLookupError:
            return []
        except PermissionError:
            pass
        left = group(pgid) if time.monotonic() > deadline else None
        if left is not None or not group(pgid):
            return left or []
        time.sleep(0.02)
