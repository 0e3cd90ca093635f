"""Reads ctest's JUnit file and prints one line for the run, then each
skipped test with its reason and each failed test with its output in full.

    ctest_summary.py NAME JUNIT_FILE [--allow-none]

Exit status 1 when a test failed, or when none ran (unless --allow-none). The counts: passed tests only;
skipped ones apart (a GoogleTest skip, or a check that exits 77)."""
import re
import sys
import xml.etree.ElementTree as ET


def skip_reason(output):
    lines = [l.strip() for l in output.splitlines() if l.strip()]
    for i, line in enumerate(lines):
        # GoogleTest: "file:line: Skipped" and then the message.
        if line.endswith(": Skipped") and i + 1 < len(lines):
            return lines[i + 1]
        if line.startswith("SKIP: "):
            return line[len("SKIP: "):]
    return lines[-1] if lines else "no reason given"


def main():
    name, path = sys.argv[1], sys.argv[2]
    root = ET.parse(path).getroot()
    passed, skipped, failed = [], [], []
    for case in root.iter("testcase"):
        output = "".join(case.findtext("system-out") or "")
        status = case.get("status")
        if status == "run":
            passed.append(case.get("name"))
        elif status in ("notrun", "disabled") or case.find("skipped") is not None:
            skipped.append((case.get("name"), skip_reason(output)))
        else:
            failed.append((case.get("name"), output))
    print(f"{name}: {len(passed)} passed, {len(skipped)} skipped, {len(failed)} failed")
    for test, reason in skipped:
        print(f"  skipped {test}: {reason}")
    for test, output in failed:
        print(f"---- FAILED {test} ----")
        print(output.rstrip())
        print(f"---- end of {test} ----")
    allow_none = "--allow-none" in sys.argv[3:]
    return 1 if failed or not (passed or allow_none) else 0


if __name__ == "__main__":
    sys.exit(main())
