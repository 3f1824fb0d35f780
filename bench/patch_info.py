"""What `patchtool info` says of each entry of a patch: its operation and the
coding the builder chose (full, delta or code delta from itself or from another file),
shown as one line for a single file and as counts per coding with the
largest entries for a tree. Lines it does not know are counted, not fatal,
so that the bench runs with any patchtool it builds."""
import collections
import re
import subprocess

# "OP [CODING] OLD -> NEW BYTES PATH [(CODING)]": the coding before the
# sizes (one or more words) or after the path in parentheses; BYTES are the
# entry's coded parts before the blocks are compressed.
OPS = r"add|replace|delete|source"
ENTRY = re.compile(rf"^({OPS})\s+(?:(\D.*?)\s+)?(\d+)\s+->\s+(\d+)\s+(\d+)\s+(\S.*)$")
TRAILING_CODING = re.compile(r"^(.*?)\s+\((full|-|none|source|(?:code )?delta(?: from .*)?)\)$")
VERSION = re.compile(r"format version (\d+)")
LARGEST = 10


def coding_of(coding, path):
    """The coding in a few words: what it is, and when it is a delta, from
    which file."""
    words = coding.split()
    if not words or words[0] in ("-", "none"):
        return "none"
    if "from" in words:
        at = words.index("from")
        source = " ".join(words[at + 1:])
        kind = " ".join(words[:at]) or "delta"
        if source in (path, "itself", "self", "same", "same file", "old"):
            return f"{kind} from itself"
        return f"{kind} from another file"
    if words[0] == "delta":
        return "delta from itself"
    return coding


def read_info(tool, patch):
    """(format version or None, entries, lines not understood, the whole
    text); each entry (op, coding, old size, new size, bytes of its coded
    parts, path, raw coding)."""
    done = subprocess.run([tool, "info", patch], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace")
    version, entries, unknown = None, [], []
    for line in done.stdout.splitlines():
        m = VERSION.search(line)
        if m and version is None:
            version = int(m.group(1))
            continue
        m = ENTRY.match(line.strip())
        if m:
            op, coding, old, new, size, path = m.groups()
            t = TRAILING_CODING.match(path) if not coding else None
            if t:
                path, coding = t.groups()
            coding = coding or "-"
            entries.append((op, coding_of(coding, path), int(old), int(new), int(size), path, coding))
        elif re.match(rf"^\s*({OPS})\b", line):
            unknown.append(line.strip())
    if done.returncode != 0:
        unknown.append(f"(patchtool info exited {done.returncode})")
    return version, entries, unknown, done.stdout


def coding_lines(tool, patch, is_tree, listing):
    """The lines that say which coding the builder chose for each entry;
    what `patchtool info` printed is kept in `listing`."""
    version, entries, unknown, text = read_info(tool, patch)
    with open(listing, "w") as f:
        f.write(text)
    fmt = f"format {version}" if version is not None else "format not said"
    counts = {"full": 0, "delta from itself": 0, "delta from another file": 0, "code delta from itself": 0,
              "code delta from another file": 0}
    for e in entries:
        if e[1] in counts:
            counts[e[1]] += 1
    lines = [f"  our codings ({fmt}): " + ", ".join(f"{n} {c}" for c, n in counts.items()) +
             f" (each file's: {listing})"]
    if not is_tree and len(entries) == 1:
        op, coding, old, new, size, _path, raw = entries[0]
        lines[0] += f"; the file: {op}, {coding} ('{raw}'), {old} -> {new} bytes, {size} bytes of coded parts"
    else:
        def key(e):
            return e[0] if e[1] == "none" else f"{e[0]} {e[1]}"
        per_op = collections.Counter(key(e) for e in entries)
        by_bytes = collections.Counter()
        for e in entries:
            by_bytes[key(e)] += e[4]
        lines.append(f"  per operation, of {len(entries)} entries (bytes of coded parts, before the blocks' "
                     "compression): " +
                     ", ".join(f"{k} {n} ({by_bytes[k]} B)" for k, n in per_op.most_common()))
        for op, coding, old, new, size, path, raw in sorted(entries, key=lambda e: -e[4])[:LARGEST]:
            lines.append(f"    {size:>10} B  {op:<7} {coding:<24} {old:>10} -> {new:>10}  {path}"
                         + (f"  ({raw})" if coding not in ("full", "none", "delta from itself") else ""))
    lines += [f"  (patchtool info, not understood: {line})" for line in unknown[:3]]
    return lines
