"""Reads a JUnit file (ctest's --output-junit or pytest's --junitxml) and
prints one line for the run, then each skipped test with its reason and each
failed test with its output in full.

    junit_summary.py NAME JUNIT_FILE [--allow-none]

The line is "NAME: N passed, N failed, N skipped". Exit status 1 when a test
failed, or when none ran (unless --allow-none). A skip is a GoogleTest skip,
a check that exits 77, or a pytest skip."""
import sys
import xml.etree.ElementTree as ET


def skip_reason(case, output):
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    for i, line in enumerate(lines):
        # GoogleTest: "file:line: Skipped" and then the message.
        if line.endswith(": Skipped") and i + 1 < len(lines):
            return lines[i + 1]
        if line.startswith("SKIP: "):
            return line[len("SKIP: "):]
    # pytest gives its reason as the message; ctest's message only says how
    # it saw the skip.
    skipped = case.find("skipped")
    message = skipped.get("message") if skipped is not None else None
    if case.get("status") is None and message:
        return message
    if message == "SKIP_REGULAR_EXPRESSION_MATCHED":
        return "its output matched the skip pattern its suite sets (see the log)"
    return lines[-1] if lines else "no reason given"


def outcome(case):
    """passed, skipped or failed: ctest says so in status, pytest by a child."""
    status = case.get("status")
    if status is not None:
        if status == "run":
            return "passed"
        if status in ("notrun", "disabled") or case.find("skipped") is not None:
            return "skipped"
        return "failed"
    if case.find("failure") is not None or case.find("error") is not None:
        return "failed"
    if case.find("skipped") is not None:
        return "skipped"
    return "passed"


def output_of(case):
    parts = [case.findtext("system-out") or ""]
    for tag in ("failure", "error"):
        for element in case.findall(tag):
            parts.append(element.text or element.get("message") or "")
    parts.append(case.findtext("system-err") or "")
    return "\n".join(part for part in parts if part)


def name_of(case):
    classname = case.get("classname")
    name = case.get("name")
    # pytest's classname is the test module; ctest's repeats the name.
    return f"{classname}::{name}" if classname and classname != name else name


def main():
    name, path = sys.argv[1], sys.argv[2]
    root = ET.parse(path).getroot()
    results = {"passed": [], "skipped": [], "failed": []}
    for case in root.iter("testcase"):
        results[outcome(case)].append(case)
    passed, skipped, failed = results["passed"], results["skipped"], results["failed"]
    print(f"{name}: {len(passed)} passed, {len(failed)} failed, {len(skipped)} skipped")
    for case in skipped:
        print(f"  skipped {name_of(case)}: {skip_reason(case, output_of(case))}")
    for case in failed:
        print(f"---- FAILED {name_of(case)} ----")
        print(output_of(case).rstrip())
        print(f"---- end of {name_of(case)} ----")
    allow_none = "--allow-none" in sys.argv[3:]
    return 1 if failed or not (passed or allow_none) else 0


if __name__ == "__main__":
    sys.exit(main())
