#!/usr/bin/env python3
"""A card's two runs as JUnit reports in one folder, read by xunit-viewer (a
JUnit consumer from npm, installed here into a cache folder): both runs are
shown, each with its own test cases, the first run's failures kept. Each
report passes both schemas.

usage: junit_viewer_test.py CHECK_SIM REPORT_FACTS
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

CHECK_SIM, REPORT_FACTS = sys.argv[1:3]
SKIP = 77


def skip(reason):
    print(f"skipped: {reason}", file=sys.stderr)
    sys.exit(SKIP)


def viewer():
    """xunit-viewer's command, installed once into the user's cache."""
    npm = shutil.which("npm") or skip("npm is not installed (scripts/setup-deps installs it)")
    cache = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "tarnovelix-tests",
                         "xunit-viewer")
    command = os.path.join(cache, "node_modules", ".bin", "xunit-viewer")
    if not os.path.exists(command):
        os.makedirs(cache, exist_ok=True)
        try:
            done = subprocess.run([npm, "install", "--prefix", cache, "--no-audit", "--no-fund", "--no-save",
                                   "xunit-viewer@10"], capture_output=True, text=True, timeout=300)
        except subprocess.TimeoutExpired:
            skip("npm did not install xunit-viewer within 300 s: is the npm registry reachable?")
        if done.returncode != 0 or not os.path.exists(command):
            skip("npm cannot install xunit-viewer (is the npm registry reachable?): " +
                 (done.stderr.strip().splitlines() or ["no message"])[-1])
    return command


def main():
    command = viewer()
    with tempfile.TemporaryDirectory(prefix="tarnovelix-junit-") as folder:
        reports = os.path.join(folder, "reports")
        os.makedirs(reports)
        env = dict(os.environ, XDG_DATA_HOME=folder)
        # The card fails pair 05, then passes its retest.
        for name, faults, status in (("first", ["--fault", "stuck0:L5"], 1), ("retest", [], 0)):
            junit, report = os.path.join(reports, name + ".xml"), os.path.join(folder, name + ".json")
            done = subprocess.run([CHECK_SIM, "--passes", "1", "--db", "sqlite:" + os.path.join(folder, "s.sqlite"),
                                   "--serial", "SN-77", "--junit", junit, "--json", report] + faults,
                                  capture_output=True, text=True, env=env, timeout=120)
            assert done.returncode == status, done.stdout + done.stderr
            facts = subprocess.run([sys.executable, REPORT_FACTS, junit, report], capture_output=True, text=True)
            assert facts.returncode == 0, facts.stdout + facts.stderr
        # Its page too, which it writes beside the console's text.
        shown = subprocess.run([command, "--results", reports, "--console", "--no-color", "--clear", "false",
                                "--output", os.path.join(folder, "viewer.html")],
                               capture_output=True, text=True, timeout=120, cwd=folder,
                               env=dict(os.environ, NO_COLOR="1"))
        assert shown.returncode == 0, shown.stderr
        text = re.sub(r"\x1b\[[0-9;]*m", "", shown.stdout)
        # Each suite's heading, then its test cases until the next.
        suites = re.split(r"^ (SN-77 at \S+)$", text, flags=re.M)[1:]
        by_suite = dict(zip(suites[::2], suites[1::2]))
        assert len(by_suite) == 2, f"both runs shown apart: {list(by_suite)}\n{text}"
        failed = {name: re.findall(r"^\s+✗ (.*) time=", cases, re.M) for name, cases in by_suite.items()}
        passed = {name: len(re.findall(r"^\s+✓ ", cases, re.M)) for name, cases in by_suite.items()}
        first, retest = sorted(by_suite)
        assert failed[first] == ["pair 05 (L5-U26), L5 to U26", "pair 05 (L5-U26), U26 to L5"], failed
        assert (failed[retest], passed[first], passed[retest]) == ([], 62, 64), (failed, passed)
    print("xunit-viewer shows both runs of the card, the first with its two failures")


if __name__ == "__main__":
    main()
