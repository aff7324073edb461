#!/usr/bin/env python3
"""The end of a test run, read at a glance: each failed test by name with the file that
holds its whole output (and the first failed check), the skipped ones with their reason,
the slowest, the time, and the counts on the last line.

    tools/test-summary.py RESULTS.xml CTEST.log OUTPUT_DIR SECONDS

RESULTS.xml is ctest's --output-junit file and CTEST.log ctest's own output (for the kind of
failure: a timeout, a crash); each failed test's output is written to OUTPUT_DIR/<name>.log.
SECONDS is how long the whole run took. Exit status 0 when tests ran and none failed."""

import os
import re
import sys
import xml.etree.ElementTree as ET


def file_name(test):
    return re.sub(r"[^A-Za-z0-9._-]", "_", test) + ".log"


def skip_reason(output):
    # GoogleTest: "file:line: Skipped", then the reason.
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if re.search(r":\d+: Skipped$", line):
            rest = [l.strip() for l in lines[i + 1:] if l.strip()]
            if rest and not rest[0].startswith("[  SKIPPED ]"):
                return rest[0]
    return ""


def first_failure(output):
    # GoogleTest: "file:line: Failure"; the place, relative to the sources.
    for line in output.splitlines():
        m = re.match(r"^(\S+:\d+): Failure$", line)
        if m:
            return re.sub(r"^(\.\./)+", "", m.group(1))
    return ""


def failure_kinds(log):
    # "12/475 Test #214: Name ....   ***Timeout  300.01 sec"
    kinds = {}
    for m in re.finditer(r"Test +#\d+: (\S+) \.*\s*\*\*\*(.+?)\s+[\d.]+ sec", log):
        kinds[m.group(1)] = m.group(2).strip()
    return kinds


def shown(path):
    rel = os.path.relpath(path)
    return path if rel.startswith("..") else rel


def duration(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 60} min {seconds % 60:02d} s" if seconds >= 60 else f"{seconds} s"


def main():
    if len(sys.argv) != 5:
        print("usage: tools/test-summary.py RESULTS.xml CTEST.log OUTPUT_DIR SECONDS", file=sys.stderr)
        return 2
    results, log_path, out_dir, total = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    with open(log_path, encoding="utf-8", errors="replace") as f:
        kinds = failure_kinds(f.read())
    passed, failed, skipped, times = 0, [], [], []
    os.makedirs(out_dir, exist_ok=True)
    for case in ET.parse(results).getroot().iter("testcase"):
        name = case.get("name", "?")
        output = case.findtext("system-out") or ""
        times.append((float(case.get("time") or 0), name))
        if case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
            skipped.append((name, skip_reason(output) or kinds.get(name, "")))
        elif case.find("failure") is not None or case.get("status") == "fail":
            path = os.path.join(out_dir, file_name(name))
            with open(path, "w", encoding="utf-8") as f:
                f.write(output)
            what = ", ".join(x for x in (kinds.get(name, "Failed"), first_failure(output)) if x)
            failed.append((name, shown(path), what))
        else:
            passed += 1

    print()
    if skipped:
        print(f"Skipped ({len(skipped)}):")
        width = max(len(n) for n, _ in skipped)
        for name, reason in skipped:
            print(f"  {name:<{width}}  {reason}".rstrip())
    if failed:
        print(f"Failed ({len(failed)}), each with the file that holds its output:")
        width = max(len(n) for n, _, _ in failed)
        for name, path, what in failed:
            print(f"  {name:<{width}}  {path}  ({what})")
    slowest = sorted(times, reverse=True)[:3]
    if slowest:
        print("Slowest: " + ", ".join(f"{n} {t:.0f} s" for t, n in slowest))
    ran = passed + len(failed) + len(skipped)
    print(f"{ran} tests, {duration(total)} in all; ctest's own output: {shown(log_path)}")
    # The closing line, alone on its line.
    print(f"tests: {passed} passed, {len(failed)} failed, {len(skipped)} skipped")
    return 0 if ran and not failed else 1


if __name__ == "__main__":
    sys.exit(main())
