"""Sums ctest's JUnit reports into one line: N passed, N failed."""
import sys
import xml.etree.ElementTree as ET

passed = failed = 0
for path in sys.argv[1:]:
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        print(f"missing test report: {path}", file=sys.stderr)
        failed += 1
        continue
    for case in root.iter("testcase"):
        status = case.get("status", "run")
        if case.find("failure") is not None or case.find("error") is not None or status == "fail":
            failed += 1
        elif case.find("skipped") is not None or status in ("notrun", "disabled"):
            # A test that skipped itself is a skip; one that could not be
            # started at all (a missing program) is a failure.
            skipped = case.find("skipped")
            if skipped is not None and "Unable to find executable" in skipped.get("message", ""):
                failed += 1
            continue
        else:
            passed += 1
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
