"""The test scripts' one reader of summary lines, "NAME: N passed, N failed,
N skipped", and of the JUnit files they are made from.

    summary.py junit NAME JUNIT_FILE [--allow-none] [--check WHAT=ok|failed]...
        ctest's --output-junit or pytest's --junitxml: the line for NAME, then
        each skipped test with its reason and each failed test with its
        output in full. Each --check counts one more check (stubtest, mypy)
        as passed or failed. Exit status 1 when a test failed, or when none
        ran (unless --allow-none); a missing file is one failure. A skip is a GoogleTest skip, a check that
        exits 77, or a pytest skip.
    summary.py counts NAME [FILE]
        the last line of FILE (or standard input) with the counts, whatever
        its words ("emulated Pi: 14 cases passed, ..."), as the line for NAME.
        Exit status 1 when none is there or it counts a failure.
    summary.py total FILE
        the sum of FILE's lines, as "tests: N passed, N failed, N skipped".
        Exit status 1 when that counts a failure."""
import os
import re
import sys
import xml.etree.ElementTree as ET

COUNTS = re.compile(r"(\d+) (?:\w+ )?passed, (\d+) failed, (\d+) skipped")


def line(name, passed, failed, skipped):
    return f"{name}: {passed} passed, {failed} failed, {skipped} skipped"


def skip_reason(case, output):
    lines = [text.strip() for text in output.splitlines() if text.strip()]
    for i, text in enumerate(lines):
        # GoogleTest: "file:line: Skipped" and then the message.
        if text.endswith(": Skipped") and i + 1 < len(lines):
            return lines[i + 1]
        if text.startswith("SKIP: "):
            return text[len("SKIP: "):]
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


def junit(name, path, options):
    results = {"passed": [], "skipped": [], "failed": []}
    if os.path.exists(path):
        for case in ET.parse(path).getroot().iter("testcase"):
            results[outcome(case)].append(case)
    else:
        # The runner ended before it wrote any result (a hang it was stopped
        # for, a crash): one failure, which the runner's log explains.
        results["failed"].append(ET.fromstring(f'<testcase name="(no results in {path})"/>'))
    passed, skipped, failed = results["passed"], results["skipped"], results["failed"]
    checks = {"ok": 0, "failed": 0}
    for i, option in enumerate(options):
        if option == "--check":
            what, _, verdict = options[i + 1].partition("=")
            checks["ok" if verdict == "ok" else "failed"] += 1
    print(line(name, len(passed) + checks["ok"], len(failed) + checks["failed"], len(skipped)))
    for case in skipped:
        print(f"  skipped {name_of(case)}: {skip_reason(case, output_of(case))}")
    for case in failed:
        print(f"---- FAILED {name_of(case)} ----")
        print(output_of(case).rstrip())
        print(f"---- end of {name_of(case)} ----")
    allow_none = "--allow-none" in options
    return 1 if failed or checks["failed"] or not (passed or allow_none) else 0


def counts_in(text):
    """(passed, failed, skipped) of each line of text that has them."""
    return [tuple(int(n) for n in match.groups())
            for match in map(COUNTS.search, text.splitlines()) if match]


def counts(name, text):
    found = counts_in(text)
    if not found:
        return 1
    print(line(name, *found[-1]))
    return 1 if found[-1][1] else 0


def total(text):
    sums = [sum(column) for column in zip(*counts_in(text))] or [0, 0, 0]
    print(line("tests", *sums))
    return 1 if sums[1] else 0


def main(argv):
    mode = argv[1]
    if mode == "junit":
        return junit(argv[2], argv[3], argv[4:])
    if mode == "counts":
        text = open(argv[3]).read() if len(argv) > 3 else sys.stdin.read()
        return counts(argv[2], text)
    if mode == "total":
        return total(open(argv[2]).read())
    sys.exit(f"summary.py: unknown mode {mode!r} (junit, counts or total)")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
