#!/usr/bin/env python3
"""Station records end to end: tarnovelix-check-sim records its runs,
tarnovelix-results reads them back; SQLite in a temporary folder, a real
PostgreSQL server started here (Unix socket only), faults of both, and the
HTML report in headless Chromium.

usage: results_test.py CHECK_SIM RESULTS GROUP CHECK_HOST
"""
import calendar
import csv
import fcntl
import glob
import hashlib
import io
import json
import os
import pwd
import random
import re
import socket
import shutil
import signal
import stat
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

CHECK_SIM, RESULTS, CHECK_HOST = sys.argv[1], sys.argv[2], sys.argv[4]
REPORT_FACTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check", "report_facts.py")
EXPORT_SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "results", "export.schema.json")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from fake_sysfs import FakeSysfs  # noqa: E402
from server_life import watch_server  # noqa: E402
SKIP = 77
AS_ROOT = os.geteuid() == 0
# CI runs as root, where make test has just installed every package through
# scripts/setup-deps: a missing one there is a failure, not a skip.
IN_CI = bool(os.environ.get("CI")) or AS_ROOT
NOBODY = 65534


def missing(tool_pattern):
    """Ctest's skip code for a missing tool, but never in CI or as root,
    where scripts/setup-deps installs everything."""
    print(f"missing {tool_pattern}; scripts/setup-deps installs it", file=sys.stderr)
    sys.exit(1 if IN_CI else SKIP)


def unprivileged():
    """The prefix that runs a command as nobody when this test is root, for
    a server that refuses root and file modes that root would ignore."""
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] if AS_ROOT else []


def give_away(path):
    if AS_ROOT:
        os.chown(path, NOBODY, NOBODY)


def reachable_by_nobody(program, folder):
    """The program where nobody can run it: a build tree under /root is
    closed to other users."""
    if not AS_ROOT:
        return program
    copy = os.path.join(folder.make("bin"), os.path.basename(program))
    shutil.copy2(program, copy)
    os.chmod(copy, 0o755)
    return copy


class Folder:
    def __init__(self, base=None):
        self.path = tempfile.mkdtemp(prefix="tarnovelix-results-", dir=base)
        os.chmod(self.path, 0o755)
        self.data = self.make("data")

    def make(self, name):
        path = os.path.join(self.path, name)
        os.makedirs(path, exist_ok=True)
        give_away(path)
        return path

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def sql_literal(value):
    """A value written in an INSERT that SQLite and PostgreSQL both read."""
    return str(value) if isinstance(value, int) else "'" + value.replace("'", "''") + "'"


def run(args, env, prefix=()):
    done = subprocess.run(list(prefix) + args, env=env, capture_output=True, text=True, timeout=120, cwd="/")
    return done.returncode, done.stdout, done.stderr


class StoreCase(unittest.TestCase):
    def setUp(self):
        self.folder = Folder()
        self.env = {k: v for k, v in os.environ.items() if k != "TARNOVELIX_DB"}
        self.env["XDG_DATA_HOME"] = self.folder.data
        self.url = "sqlite:" + os.path.join(self.folder.path, "store.sqlite")

    def tearDown(self):
        self.folder.remove()

    def check(self, *args, url=None, status=None):
        code, out, err = run([CHECK_SIM, "--passes", "1", "--db", url or self.url] + list(args), self.env)
        if status is not None:
            self.assertEqual(code, status, out + err)
        return code, out, err

    def results(self, *args, url=None, status=0):
        code, out, err = run([RESULTS, "--db", url or self.url] + list(args), self.env)
        self.assertEqual(code, status, out + err)
        return out, err

    def table(self, text):
        return [re.split(r"\s{2,}", line.strip()) for line in text.splitlines()]

    def exported_runs(self, url=None):
        """export --json's runs, the document valid against its schema."""
        path = os.path.join(self.folder.path, "export.json")
        with open(path, "w") as f:
            f.write(self.results("export", "--json", url=url)[0])
        code, _, err = run([sys.executable, REPORT_FACTS, "--valid-export", path], self.env)
        self.assertEqual(code, 0, err)
        return json.load(open(path))["runs"]


class LineRecords(StoreCase):
    """Runs of several serials, faults and retests, recorded once; each
    command's figures worked out by hand, a test each."""

    STATION1, STATION2 = "line-1", 'B&2 <i>"x"</i>'
    SERIAL_COMMA = 'A,"2'   # a scanner may type a comma or a quote

    @classmethod
    def setUpClass(cls):
        line = cls()
        StoreCase.setUp(line)
        cls.folder, cls.env, cls.url = line.folder, line.env, line.url
        line.record_line()
        cls.today = time.strftime("%Y-%m-%d", time.gmtime())

    @classmethod
    def tearDownClass(cls):
        cls.folder.remove()

    # The line's records are shared by the tests, which only read them.
    def setUp(self):
        pass

    def tearDown(self):
        pass

    def record_line(self):
        s1, s2 = self.STATION1, self.STATION2
        # (serial, station, faults, expected status)
        runs = [
            ("A1", s1, [], 0),
            (self.SERIAL_COMMA, s1, ["stuck0:L5"], 1),
            (self.SERIAL_COMMA, s1, ["open:L3"], 1),
            (self.SERIAL_COMMA, s1, [], 0),
            ("A3", s1, ["stuck0:L5"], 1),
            ("A4", s2, [], 0),
            (None, s2, ["stuck0:L5"], 1),
        ]
        for serial, station, faults, status in runs:
            args = ["--station", station, "--operator", "<b>ann&</b>"]
            if serial:
                args += ["--serial", serial]
            for fault in faults:
                args += ["--fault", fault]
            _, _, err = self.check(*args, status=status)
            self.assertEqual(err, "")

    def test_summary(self):
        today = self.today
        rows = self.table(self.results("summary")[0])
        self.assertEqual(rows[0], ["station", "day", "runs", "cards", "first-pass yield", "second-pass yield",
                                   "final yield", "retests", "no verdict"])
        by_station = {r[0]: r[1:] for r in rows[1:]}
        # line-1: A1 pass; A,"2 fail fail pass; A3 fail: 3 cards, 1 of 3 at
        # once, 1 of 3 by its second, 2 of 3 at last, 2 retests. B&2: A4
        # pass and a run without a serial, which counts in no card's figure.
        self.assertEqual(by_station[self.STATION1], [today, "5", "3", "33.3 %", "33.3 %", "66.7 %", "2", "0"])
        self.assertEqual(by_station[self.STATION2], [today, "2", "1", "100.0 %", "100.0 %", "100.0 %", "0", "0"])
        self.assertEqual(by_station["all"], ["all", "7", "4", "50.0 %", "50.0 %", "75.0 %", "2", "0"])

        rows = self.table(self.results("summary", "--station", self.STATION2)[0])
        self.assertEqual([r[0] for r in rows[1:]], [self.STATION2, "all"])
        self.assertEqual(rows[-1], ["all", "all", "2", "1", "100.0 %", "100.0 %", "100.0 %", "0", "0"])
        self.assertEqual(self.results("summary", "--since", "2000-01-01", "--until", today)[0],
                         self.results("summary")[0])
        self.assertEqual(self.results("summary", "--until", "2000-01-01")[0], "no runs recorded\n")

    def test_pareto(self):
        pareto = self.table(self.results("pareto")[0])
        self.assertEqual(pareto[0], ["pair", "failed runs", "share", "cumulative", "verdicts"])
        self.assertEqual(pareto[1][:4], ["pair 05 (L5-U26)", "3", "75.0 %", "75.0 %"])
        self.assertRegex(pareto[1][4], r"^stuck_low \d+$")
        self.assertEqual(pareto[2][:4], ["pair 03 (L3-U28)", "1", "25.0 %", "100.0 %"])
        self.assertEqual(pareto[3], ["7 runs, 4 pair failures"])
        pareto = self.table(self.results("pareto", "--station", self.STATION1)[0])
        self.assertEqual([r[:4] for r in pareto[1:3]], [["pair 05 (L5-U26)", "2", "66.7 %", "66.7 %"],
                                                        ["pair 03 (L3-U28)", "1", "33.3 %", "100.0 %"]])
        self.assertEqual(pareto[3], ["5 runs, 3 pair failures"])

    def test_history(self):
        history = self.table(self.results("history", self.SERIAL_COMMA)[0])
        self.assertEqual([(r[0], r[4]) for r in history[1:]], [("1", "FAIL"), ("2", "FAIL"), ("3", "PASS")])
        self.assertTrue(history[1][7].startswith("05 "), history[1])
        self.assertTrue(history[2][7].startswith("03 "), history[2])
        started = [r[1] for r in history[1:]]
        self.assertEqual(started, sorted(started))
        self.assertEqual(self.results("history", "ZZ")[0], "no runs recorded of serial ZZ\n")

    def test_export(self):
        exported = list(csv.DictReader(io.StringIO(self.results("export", "--csv")[0], newline="")))
        self.assertEqual(len(exported), 7)
        self.assertEqual([r["serial"] for r in exported],
                         ["A1", self.SERIAL_COMMA, self.SERIAL_COMMA, self.SERIAL_COMMA, "A3", "A4", ""])
        self.assertEqual({r["operator"] for r in exported}, {"<b>ann&</b>"})
        self.assertEqual([r["attempt"] for r in exported], ["1", "1", "2", "3", "1", "1", "0"])
        self.assertEqual([r["result"] for r in exported], ["PASS", "FAIL", "FAIL", "PASS", "FAIL", "PASS", "FAIL"])
        self.assertEqual(len({r["run_id"] for r in exported}), 7)
        self.assertTrue(exported[1]["failures"].startswith("5:"))

        document = json.loads(self.results("export", "--json")[0])
        self.assertEqual([r["run_id"] for r in document["runs"]], [r["run_id"] for r in exported])
        self.assertEqual([r["station"] for r in document["runs"]], [self.STATION1] * 5 + [self.STATION2] * 2)
        self.assertEqual({f["pair"] for f in document["runs"][2]["failures"]}, {3})
        self.assertEqual(document["runs"][0]["card"]["io_base"], "D000")
        self.assertEqual([r["attempt"] for r in document["runs"]], [1, 1, 2, 3, 1, 1, None])
        self.assertEqual([r["result"] for r in document["runs"]], [r["result"] for r in exported])

    def test_report(self):
        page = os.path.join(self.folder.path, "report.html")
        self.results("report", page)
        html = open(page, encoding="utf-8").read()
        self.assertIn("B&amp;2 &lt;i&gt;&quot;x&quot;&lt;/i&gt;", html)
        self.assertNotIn("<i>", html)
        self.assertNotIn("<script", html)
        # Nothing fetched: the only links lead to places on the page.
        self.assertNotRegex(html, r"src\s*=|url\(|https?:")
        self.assertEqual(set(re.findall(r'href="(.)', html)), {"#"})
        for chart in ("yield-per-period", "pareto", "connector"):
            self.assertIn(f'<svg id="{chart}"', html)
        pins = re.findall(r'data-pair="(\d+)" data-failures="(\d+)"', html)
        self.assertEqual(len(pins), 32)
        self.assertEqual({p: f for p, f in pins if f != "0"}, {"5": "3", "3": "1"})

    def test_sync(self):
        self.assertEqual(self.results("sync")[0], f"no spooled runs for {self.url}\n")


class ReportedRuns(StoreCase):
    """Each report names its record by the run id, and gives the run's facts
    as the export does: the same names, units and spellings."""

    def test_reports_match_their_records(self):
        reports = []
        for i, serial in enumerate(["R1", "R1", None]):
            junit, report = (os.path.join(self.folder.path, f"{i}.{ext}") for ext in ("xml", "json"))
            self.check("--junit", junit, "--json", report, *(["--serial", serial] if serial else []), status=0)
            code, _, err = run([sys.executable, REPORT_FACTS, junit, report], self.env)
            self.assertEqual(code, 0, err)  # valid, and JUnit's properties say what JSON says
            reports.append(json.load(open(report)))
        records = {r["run_id"]: r for r in self.exported_runs()}
        self.assertEqual(len({r["run_id"] for r in reports}), 3)
        for report in reports:
            record = dict(records[report["run_id"]])
            self.assertEqual(record.pop("failures"), [])
            # Numbered once the store holds the run, after the report.
            self.assertIsNone(report["attempt"])
            record.pop("attempt")
            self.assertEqual({k: report[k] for k in record}, record)
            self.assertEqual(record["started"][:23], time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(
                record["started_us"] // 1000000)) + ".%03d" % (record["started_us"] // 1000 % 1000))
        self.assertEqual([records[r["run_id"]]["attempt"] for r in reports], [1, 2, None])


class IncrementalExport(StoreCase):
    """A collector that keeps the last run id it saw, or the time it last
    asked, and exports the runs after it, while stations' runs wait in a
    spool and arrive late."""

    def test_each_run_seen_once_whatever_order_they_arrive_in(self):
        store_dir = self.folder.make("line")
        self.url = "sqlite:" + os.path.join(store_dir, "store.sqlite")
        by_id, last = [], None
        by_time, asked = [], None

        def collect():
            nonlocal last, asked
            out, _ = self.results("export", "--json", *(["--after", last] if last else []))
            runs = json.loads(out)["runs"]
            by_id.extend(r["run_id"] for r in runs)
            if runs:
                last = runs[-1]["run_id"]
            # The same by the time of recording, each window up to now.
            now = time.time()
            until = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(now)) + ".%03dZ" % (int(now * 1000) % 1000)
            window = ["--since", asked] if asked else []
            out, _ = self.results("export", "--csv", *window, "--until", until)
            by_time.extend(r["run_id"] for r in csv.DictReader(io.StringIO(out, newline="")))
            asked = until

        # (serial, store reachable, collect after it); a run while the store
        # is away waits in the spool and is sent by the next that reaches it,
        # after runs that started later were collected.
        plan = [("S1", True, False), ("S2", True, True), ("S3", False, False), ("S4", False, True),
                ("S5", True, False), ("S6", False, True), ("S7", True, True), ("S8", True, False)]
        for serial, reachable, collecting in plan:
            if not reachable:  # a file where the store's folder was
                os.rename(store_dir, store_dir + ".aside")
                open(store_dir, "w").close()
            self.check("--serial", serial, status=0)
            if not reachable:
                os.remove(store_dir)
                os.rename(store_dir + ".aside", store_dir)
            if collecting:
                time.sleep(0.002)  # a window's end after the run's recording, to the millisecond
                collect()
        time.sleep(0.002)
        collect()
        everything = self.exported_runs()
        self.assertEqual(len(everything), len(plan))
        self.assertEqual(by_id, [r["run_id"] for r in everything], "each run once, in the order recorded")
        self.assertEqual(by_time, by_id)
        # S3 and S4 arrived with S5, S6 with S7: recorded after runs that started later.
        self.assertEqual([r["serial"] for r in everything], ["S1", "S2", "S5", "S3", "S4", "S7", "S6", "S8"])
        started = [r["started_us"] for r in everything]
        self.assertNotEqual(started, sorted(started))
        # Nothing after the last.
        self.assertEqual(json.loads(self.results("export", "--json", "--after", last)[0])["runs"], [])

    def test_after_a_run_not_in_the_store(self):
        self.check("--serial", "S1", status=0)
        for after, status, message in [("0a0a0a0a-0000-4000-8000-000000000000", 1, r"has no run 0a0a0a0a-"),
                                       ("", 2, r"bad value '' for --after"),
                                       ("x", 2, None)]:
            with self.subTest(after=after):
                args = ["--after", after] + (["--since", "2026-12-22T25:00:00Z"] if message is None else [])
                out, err = self.results("export", "--json", *args, status=status)
                self.assertEqual(out, "")
                self.assertRegex(err, r"^tarnovelix-results: [^\n]*" + (message or r"bad value '2026-12-22T25:00:00Z' for --since") +
                                 r"[^\n]*\n$")


class CardAndFixture(StoreCase):
    """The card's part, revision and lot and the fixture in the record, the
    fixtures' insertions counted, and the warning past a fixture's limit."""

    def test_fixtures_counted_and_worn_ones_named(self):
        # (serial, fixture, faults, the fixture's insertions when past its limit of 2, else None)
        plan = [("F1", "LB-1", [], None), ("F2", "LB-1", ["open:L3"], None), ("F2", "LB-1", [], 3),
                ("F3", "LB 2", [], None), (None, "LB-1", [], 4), ("F4", None, [], None)]
        for serial, fixture, faults, past_limit in plan:
            args = ["--part", "P-100", "--revision", "B", "--lot", "WO 7"]
            args += (["--serial", serial] if serial else []) + (["--fixture", fixture, "--fixture-limit", "2"]
                                                                  if fixture else [])
            for fault in faults:
                args += ["--fault", fault]
            _, _, err = self.check(*args, status=1 if faults else 0)
            expected = (f"tarnovelix-check-sim: warning: fixture {fixture} has had {past_limit} insertions, past its "
                        "limit of 2: see to its contacts\n") if past_limit else ""
            self.assertEqual(err, expected, (serial, fixture))
        rows = self.table(self.results("summary", "--by", "fixture")[0])
        yields = ["first-pass yield", "second-pass yield", "final yield", "retests", "no verdict"]
        self.assertEqual(rows, [["fixture", "insertions", "cards", "failed runs"] + yields,
                                ["LB-1", "4", "2", "1", "50.0 %", "100.0 %", "100.0 %", "1", "0"],
                                ["(none given)", "1", "1", "0", "100.0 %", "100.0 %", "100.0 %", "0", "0"],
                                ["LB 2", "1", "1", "0", "100.0 %", "100.0 %", "100.0 %", "0", "0"]])
        rows = self.table(self.results("summary", "--by", "fixture", "--station", "elsewhere")[0])
        self.assertEqual(rows, [["no runs recorded"]])
        runs = self.exported_runs()
        self.assertEqual({(r["part"], r["part_revision"], r["lot"]) for r in runs}, {("P-100", "B", "WO 7")})
        self.assertEqual([r["fixture"] for r in runs], ["LB-1", "LB-1", "LB-1", "LB 2", "LB-1", None])
        _, err = self.results("summary", "--by", "fixtures", status=2)
        self.assertIn("bad value 'fixtures' for --by: expected station, day, week, month, part, lot, operator or "
                      "fixture", err)

    def test_no_warning_while_the_run_waits_in_the_spool(self):
        store_dir = self.folder.make("line")
        self.url = "sqlite:" + os.path.join(store_dir, "store.sqlite")
        self.check("--fixture", "LB-9", "--fixture-limit", "1", status=0)
        os.rename(store_dir, store_dir + ".aside")
        open(store_dir, "w").close()
        _, _, err = self.check("--fixture", "LB-9", "--fixture-limit", "1", status=0)
        self.assertIn("kept in", err)
        self.assertNotIn("fixture", err)


class HandWorked(StoreCase):
    """One store of six cards worked out by hand: retests, pair 05 failing
    then fixed, three parts, two lots, two operators, two fixtures, three
    days over two weeks and two months, and a run without a verdict. Every
    command and filter, every --by, against the figures in the comments."""

    # (serial, station, day, part, revision, lot, operator, fixture, fault or
    # None for a pass, or "no card" for a run without a verdict): in the order
    # they ran.
    DAYS = {"D1": "2026-12-21", "D2": "2026-12-22", "D3": "2027-01-04"}
    RUNS = [
        ("C1", "S1", "D1", "P-A", "A", "L1", "ann", "FX1", None),        # 1
        ("C2", "S1", "D1", "P-A", "A", "L1", "ann", "FX1", "stuck0:L5"),  # 2
        ("C2", "S1", "D2", "P-A", "A", "L1", "bob", "FX1", None),        # 3: pair 05 fixed
        ("C3", "S2", "D1", "P-B", "1", "L1", "bob", "FX2", "stuck0:L5"),  # 4
        ("C3", "S2", "D2", "P-B", "1", "L1", "bob", "FX2", "stuck0:L5"),  # 5: still fails
        ("C4", "S2", "D2", "P-B", "2", "L2", "ann", "FX2", "open:L3"),    # 6
        ("C4", "S1", "D3", "P-B", "2", "L2", "ann", "FX1", "stuck0:L5"),  # 7
        ("C4", "S1", "D3", "P-B", "2", "L2", "ann", "FX1", None),        # 8: passed at its third
        ("C5", "S1", "D3", "P-C", "A", "L2", "bob", "FX1", None),        # 9
        ("C6", "S2", "D3", "P-C", "A", "L2", "bob", "FX2", "open:L3"),    # 10: still fails
        ("C6", "S2", "D3", "P-C", "A", "L2", "bob", "FX2", "no card"),    # 11: no verdict
    ]

    @classmethod
    def open_store(cls):
        """The store the runs go to: an SQLite file of the test's."""

    @classmethod
    def sql(cls, statement):
        """The rows of a statement on the store, its values written in it."""
        db = sqlite3.connect(cls.url[len("sqlite:"):])
        rows = db.execute(statement).fetchall()
        db.commit()
        db.close()
        return rows

    @classmethod
    def setUpClass(cls):
        line = cls()
        StoreCase.setUp(line)
        cls.folder, cls.env, cls.url = line.folder, line.env, line.url
        cls.open_store()
        for serial, station, day, part, revision, lot, operator, fixture, fault in cls.RUNS:
            args = ["--serial", serial, "--station", station, "--part", part, "--revision", revision, "--lot", lot,
                    "--operator", operator, "--fixture", fixture]
            if fault == "no card":
                args += ["--device", "none"]
            elif fault:
                args += ["--fault", fault]
            code, out, err = run([CHECK_SIM, "--passes", "1", "--db", cls.url] + args, cls.env)
            assert code == {None: 0, "no card": 3}.get(fault, 1), out + err
        # Each run on its day, an hour apart in their order, as they ran.
        for n, (run_id, planned) in enumerate(zip(cls.run_ids(), cls.RUNS)):
            day = time.strptime(cls.DAYS[planned[2]] + " UTC", "%Y-%m-%d %Z")
            started = (int(calendar.timegm(day)) + 3600 * (n + 1)) * 1000000
            started_text = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(started // 1000000))
            cls.sql(f"UPDATE runs SET started_us = {started}, started = {sql_literal(started_text)}"
                    f" WHERE run_id = {sql_literal(run_id)}")

    @classmethod
    def tearDownClass(cls):
        cls.close_store()
        cls.folder.remove()

    @classmethod
    def close_store(cls):
        pass

    def setUp(self):
        pass

    def tearDown(self):
        pass

    @classmethod
    def run_ids(cls):
        """The runs' ids in the order they ran."""
        return [row[0] for row in cls.sql("SELECT run_id FROM runs ORDER BY recorded")]

    HEAD = ["runs", "cards", "first-pass yield", "second-pass yield", "final yield", "retests", "no verdict"]

    def test_summary_by_every_slice(self):
        # group: runs, cards, first-pass (first verdicts passed of cards
        # first checked in the group), second-pass (at their first or second
        # verdict in the group), final (last verdict in the group), retests,
        # runs without a verdict.
        cases = {
            None: [["S1", "2026-12-21", "2", "2", "50.0 %", "50.0 %", "50.0 %", "0", "0"],
                   ["S1", "2026-12-22", "1", "1", "-", "-", "100.0 %", "1", "0"],
                   ["S1", "2027-01-04", "3", "2", "100.0 %", "100.0 %", "100.0 %", "2", "0"],
                   ["S2", "2026-12-21", "1", "1", "0.0 %", "0.0 %", "0.0 %", "0", "0"],
                   ["S2", "2026-12-22", "2", "2", "0.0 %", "0.0 %", "0.0 %", "1", "0"],
                   ["S2", "2027-01-04", "1", "1", "0.0 %", "0.0 %", "0.0 %", "0", "1"],
                   ["all", "all", "10", "6", "33.3 %", "50.0 %", "66.7 %", "4", "1"]],
            "station": [["S1", "6", "4", "66.7 %", "100.0 %", "100.0 %", "3", "0"],
                        ["S2", "4", "3", "0.0 %", "0.0 %", "0.0 %", "1", "1"]],
            "day": [["2026-12-21", "3", "3", "33.3 %", "33.3 %", "33.3 %", "0", "0"],
                    ["2026-12-22", "3", "3", "0.0 %", "0.0 %", "33.3 %", "2", "0"],
                    ["2027-01-04", "4", "3", "50.0 %", "50.0 %", "66.7 %", "2", "1"]],
            "week": [["week of 2026-12-21", "6", "4", "25.0 %", "50.0 %", "50.0 %", "2", "0"],
                     ["week of 2027-01-04", "4", "3", "50.0 %", "50.0 %", "66.7 %", "2", "1"]],
            "month": [["2026-12", "6", "4", "25.0 %", "50.0 %", "50.0 %", "2", "0"],
                      ["2027-01", "4", "3", "50.0 %", "50.0 %", "66.7 %", "2", "1"]],
            "part": [["P-A", "3", "2", "50.0 %", "100.0 %", "100.0 %", "1", "0"],
                     ["P-B", "5", "2", "0.0 %", "0.0 %", "50.0 %", "3", "0"],
                     ["P-C", "2", "2", "50.0 %", "50.0 %", "50.0 %", "0", "1"]],
            "lot": [["L1", "5", "3", "33.3 %", "66.7 %", "66.7 %", "2", "0"],
                    ["L2", "5", "3", "33.3 %", "33.3 %", "66.7 %", "2", "1"]],
            "operator": [["ann", "5", "3", "33.3 %", "33.3 %", "66.7 %", "2", "0"],
                         ["bob", "5", "4", "33.3 %", "33.3 %", "50.0 %", "2", "1"]],
        }
        total = ["all", "10", "6", "33.3 %", "50.0 %", "66.7 %", "4", "1"]
        for by, rows in cases.items():
            with self.subTest(by=by):
                table = self.table(self.results("summary", *(["--by", by] if by else []))[0])
                self.assertEqual(table[0], (["station", "day"] if by is None else [by]) + self.HEAD)
                self.assertEqual(table[1:], rows if by is None else rows + [total])
        # The fixtures' insertions (every run), cards and failed runs, most used first, beside their yields.
        table = self.table(self.results("summary", "--by", "fixture")[0])
        self.assertEqual(table, [["fixture", "insertions", "cards", "failed runs"] + self.HEAD[2:],
                                 ["FX1", "6", "4", "2", "66.7 %", "100.0 %", "100.0 %", "3", "0"],
                                 ["FX2", "5", "3", "4", "0.0 %", "0.0 %", "0.0 %", "1", "1"]])

    def test_filters_on_every_command(self):
        # (filter, summary's total row, pareto's pairs and runs, export's
        # runs by their order above, as the store took them: its dates are
        # those of the recording, today)
        cases = [
            (["--part", "P-B"], ["all", "all", "5", "2", "0.0 %", "0.0 %", "50.0 %", "3", "0"],
             [("05", "3"), ("03", "1")], [4, 5, 6, 7, 8]),
            (["--revision", "2"], ["all", "all", "3", "1", "0.0 %", "0.0 %", "100.0 %", "2", "0"],
             [("03", "1"), ("05", "1")], [6, 7, 8]),
            (["--lot", "L1"], ["all", "all", "5", "3", "33.3 %", "66.7 %", "66.7 %", "2", "0"],
             [("05", "3")], [1, 2, 3, 4, 5]),
            (["--operator", "bob"], ["all", "all", "5", "4", "33.3 %", "33.3 %", "50.0 %", "2", "1"],
             [("05", "2"), ("03", "1")], [3, 4, 5, 9, 10, 11]),
            (["--fixture", "FX2"], ["all", "all", "4", "3", "0.0 %", "0.0 %", "0.0 %", "1", "1"],
             [("03", "2"), ("05", "2")], [4, 5, 6, 10, 11]),
            (["--station", "S1", "--since", "2027-01-01"], ["all", "all", "3", "2", "100.0 %", "100.0 %", "100.0 %",
                                                            "2", "0"], [("05", "1")], [1, 2, 3, 7, 8, 9]),
            (["--pair", "5"], ["all", "all", "4", "3", "0.0 %", "0.0 %", "0.0 %", "2", "0"], [("05", "4")],
             [2, 4, 5, 7]),
        ]
        ids = self.run_ids()
        for words, total, pairs, runs in cases:
            with self.subTest(words=words):
                self.assertEqual(self.table(self.results("summary", *words)[0])[-1], total)
                pareto = self.table(self.results("pareto", *words)[0])
                self.assertEqual([(r[0][5:7], r[1]) for r in pareto[1:-1]], pairs)
                exported = list(csv.DictReader(io.StringIO(self.results("export", "--csv", *words)[0])))
                self.assertEqual([r["run_id"] for r in exported], [ids[n - 1] for n in runs])
        history = self.table(self.results("history", "C4", "--station", "S1")[0])
        self.assertEqual([(r[0], r[2], r[4]) for r in history[1:]], [("2", "S1", "FAIL"), ("3", "S1", "PASS")])
        history = self.table(self.results("history", "C4", "--lot", "L1")[0])
        self.assertEqual(history, [["no runs recorded of serial C4"]])
        _, err = self.results("summary", "--part", "", status=2)
        self.assertIn("bad value '' for --part: expected a part number", err)
        _, err = self.results("summary", "--by", "shift", status=2)
        self.assertIn("bad value 'shift' for --by: expected station, day, week, month, part, lot, operator or "
                      "fixture", err)

    def test_target_marks_what_is_below_it(self):
        table = self.table(self.results("summary", "--by", "part", "--target", "40")[0])
        self.assertEqual(table[0][-1], "target 40.0 %")
        self.assertEqual([(r[0], r[3], r[-1]) for r in table[1:]],
                         [("P-A", "50.0 %", "met"), ("P-B", "0.0 %", "below"), ("P-C", "50.0 %", "met"),
                          ("all", "33.3 %", "below")])
        table = self.table(self.results("summary", "--target", "40")[0])
        self.assertEqual([r[-1] for r in table[1:]], ["met", "-", "met", "below", "below", "below", "below"])
        for bad in ("101", "-1", "x", ""):
            _, err = self.results("summary", "--target", bad, status=2)
            self.assertIn(f"bad value '{bad}' for --target: expected a first-pass yield in percent, 0 to 100", err)
        page = os.path.join(self.folder.path, "target.html")
        self.results("report", page, "--target", "40")
        html = open(page, encoding="utf-8").read()
        below = re.findall(r'<tr class="(?:total )?below"><td>(.*?)</td>', html)
        self.assertEqual([re.sub(r"<[^>]+>", "", name) for name in below],
                         ["S2", "all stations", "P-B", "all parts"])
        self.assertEqual(re.findall(r'<td class="below" title="([^,]*), ([0-9-]*):', html),
                         [("S2", "2026-12-21"), ("S2", "2026-12-22"), ("S2", "2027-01-04")])

    def failing_lists(self, *words):
        """The page's cards that still fail and those that passed a later
        run, by serial; and its page."""
        page = os.path.join(self.folder.path, "page.html")
        self.results("report", page, *words)
        html = open(page, encoding="utf-8").read()

        def serials(table_id):
            table = re.search(f'<table id="{table_id}".*?</table>', html)
            return re.findall(r'<tr><td><a [^>]*>(C\d)</a>', table.group(0)) if table else []
        # All of them below the line's page, or there where it names them all.
        still = serials("failing-cards-all") if 'id="failing-cards-all"' in html else serials("failing-cards")
        return still, serials("passed-later"), html

    def test_the_page_true_under_each_filter(self):
        # (filter, still failing, failed here and passed later)
        cases = [
            ([], ["C6", "C3"], []),
            (["--pair", "5"], ["C3"], ["C4", "C2"]),
            (["--since", "2026-12-21", "--until", "2026-12-21"], ["C3"], ["C2"]),
            (["--station", "S2"], ["C6", "C3"], ["C4"]),
            (["--part", "P-A"], [], ["C2"]),
            (["--operator", "ann"], [], ["C4", "C2"]),
        ]
        for words, failing, passed_later, in cases:
            with self.subTest(words=words):
                still, later, html = self.failing_lists(*words)
                self.assertEqual((still, later), (failing, passed_later))
        # Under a pair, the runs were chosen because they failed: no yields
        # drawn, and the page says what it holds.
        _, _, html = self.failing_lists("--pair", "5")
        self.assertIn('<p class="selection" id="selection">Selection: all runs in which pair 05 (L5-U26) failed.</p>',
                      html)
        self.assertIn("3 cards failed in this selection: 1 still fails", html)
        self.assertNotIn('id="summary"', html)
        self.assertNotIn('id="yield-per-period"', html)
        self.assertIn('<p id="no-yields">', html)
        # The latest verdict of all its runs, and all its attempts, beside
        # the run that failed here.
        row = re.search(r'<table id="passed-later".*?<tr><td><a [^>]*>C4</a>(.*?)</tr>', html).group(1)
        self.assertEqual(re.findall(r"<td>(.*?)</td>", row)[:2], ["FAIL", "3"])
        self.assertIn("<td>PASS, 2027-01-04 ", row)

    def test_the_cards_page_leads_with_its_attempts(self):
        page = os.path.join(self.folder.path, "card.html")
        self.results("report", page, "--serial", "C6", "--utc")
        html = open(page, encoding="utf-8").read()
        self.assertLess(html.index('<section class="card" id="card-C6">'), html.index('id="still-failing"'))
        self.assertNotIn('id="yield-per-period"', html)
        section = re.search(r'<section class="card" id="card-C6">.*?</section>', html).group(0)
        head = re.findall(r"<th>(.*?)</th>", section)
        self.assertEqual(head, ["attempt", "started", "station", "slot", "operator", "fixture", "result",
                                "failing pairs", "duration", "run"])
        rows = [re.findall(r"<td[^>]*>(.*?)</td>", r) for r in re.findall(r"<tr><td>.*?</tr>", section)]
        ids = self.run_ids()
        self.assertEqual([(r[0], r[3], r[4], r[5], r[6], r[9]) for r in rows],
                         [("1", "0000:00:0a.0", "bob", "FX2", "FAIL", ids[9]),
                          ("-", "", "bob", "FX2", "error: Can not find PCI-Tarnovelix card.", ids[10])])
        self.assertRegex(rows[0][7], r">03</a> ")
        self.assertRegex(rows[0][8], r"^\d+\.\d\d s$")


class HandWorkedPostgreSQL(HandWorked):
    """The same cards and figures on a PostgreSQL server of the test's own."""

    @classmethod
    def open_store(cls):
        cls.server = PostgreSQLServer(cls.folder)
        cls.url = cls.server.url

    @classmethod
    def sql(cls, statement):
        done = subprocess.run(["psql", "-qAtX", "-v", "ON_ERROR_STOP=1", "-h", cls.server.socket, "-U", "tarnovelix",
                               "postgres"], input=statement, capture_output=True, text=True, check=True)
        return [line.split("|") for line in done.stdout.splitlines()]

    @classmethod
    def close_store(cls):
        cls.server.stop()


class Figures(StoreCase):
    """The commands' usage, an empty store, the default store and a newer
    schema."""

    def test_bad_arguments_one_line_and_status_2(self):
        cases = [
            [], ["bogus"], ["summary", "--since", "2026-13-01"], ["summary", "--since"],
            ["summary", "--until", "2026-02-30"], ["summary", "--since", "2026-05-02", "--until", "2026-05-01"],
            ["summary", "extra"], ["pareto", "--station="], ["history"], ["history", "A", "B"], ["export"],
            ["export", "--csv", "--json"], ["report"], ["report", "--csv"], ["sync", "now"], ["--db"],
            ["--db", "mysql://x", "summary"], ["--db", "sqlite:", "summary"], ["--frobnicate", "summary"],
        ]
        for args in cases:
            with self.subTest(args=args):
                code, out, err = run([RESULTS] + args, dict(self.env, TARNOVELIX_DB=self.url))
                self.assertEqual(code, 2, out + err)
                self.assertEqual(out, "")
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith("tarnovelix-results: "), err)
        code, out, err = run([CHECK_SIM, "--db", "ftp://x"], self.env)
        self.assertEqual((code, out), (2, ""))
        self.assertEqual(len(err.splitlines()), 1, err)
        code, out, err = run([RESULTS, "summary"], dict(self.env, TARNOVELIX_DB="nonsense"))
        self.assertEqual((code, out), (2, ""))
        self.assertIn("TARNOVELIX_DB", err)

    def test_a_pair_is_0_to_31_in_one_or_two_digits(self):
        for serial, fault in (("P0", "open:L0"), ("P31", "open:L31"), ("P9", "open:L9")):
            self.check("--serial", serial, "--fault", fault, status=1)
        for value, serials in (("0", ["P0"]), ("00", ["P0"]), ("31", ["P31"]), ("09", ["P9"]), ("9", ["P9"]),
                               ("5", [])):
            with self.subTest(pair=value):
                out, _ = self.results("export", "--json", "--pair", value)
                self.assertEqual([r["serial"] for r in json.loads(out)["runs"]], serials)
        for value in ("32", "009", "-1", "+5", " 5", "5x", ""):
            with self.subTest(pair=value):
                _, err = self.results("export", "--json", "--pair", value, status=2)
                self.assertEqual(err, f"tarnovelix-results: bad value '{value}' for --pair: expected a line pair, "
                                      "0 to 31\n")

    def test_empty_store(self):
        page = os.path.join(self.folder.path, "r.html")
        for args in (["summary"], ["pareto"], ["report", page]):
            with self.subTest(args=args):
                self.assertEqual(self.results(*args)[0], "no runs recorded\n")
        # A scheduled page says so rather than staying as it was.
        self.assertRegex(open(page, encoding="utf-8").read(), r'<p id="no-runs">No runs recorded')
        self.assertFalse(os.path.exists(self.url[len("sqlite:"):]), "reading made the store")
        out, err = self.results("export", "--csv")
        self.assertEqual((out.count("\n"), err), (1, "no runs recorded\n"))

    def test_default_store_and_environment(self):
        code, out, _ = run([CHECK_SIM, "--passes", "1", "--serial", "D1"], self.env)
        self.assertEqual(code, 0)
        default = os.path.join(self.folder.data, "tarnovelix", "results.sqlite")
        self.assertEqual(sqlite3.connect(default).execute("SELECT serial FROM runs").fetchall(), [("D1",)])
        env = dict(self.env, TARNOVELIX_DB=self.url)
        code, _, _ = run([CHECK_SIM, "--passes", "1", "--serial", "E1"], env)
        self.assertEqual(code, 0)
        code, out, _ = run([RESULTS, "history", "E1"], env)
        self.assertEqual((code, len(out.splitlines())), (0, 2))
        code, _, _ = run([CHECK_SIM, "--passes", "1", "--serial", "N1", "--no-record"], env)
        self.assertEqual(code, 0)
        self.assertEqual(self.results("history", "N1")[0], "no runs recorded of serial N1\n")

    HIDDEN_STATION, HIDDEN_SERIAL = "st-\u202e3\u200b", "X3\u2066\ufeff"

    def test_text_from_the_store_leaves_it_harmless(self):
        """Free text that another tool wrote into the store: formulas get a
        leading ' in CSV and stay exact in JSON; ESC sequences and bytes
        outside UTF-8 reach neither the terminal nor the page raw, nor do
        the controls that turn text around or hide in it, and no export
        fails for them."""
        self.check("--serial", "X1", status=0)
        self.check("--serial", "X2", status=0)
        self.check("--serial", "X3", status=0)
        formula = '=HYPERLINK("http://e.example/","go")'
        db = sqlite3.connect(self.url[len("sqlite:"):])
        db.execute("UPDATE runs SET serial = ?, operator = ?, station = ? WHERE serial = 'X1'",
                   (formula, "@SUM(A1)", "+1-2"))
        # 'A', a byte of no UTF-8, ESC [2J, TAB: as TEXT, as sqlite3 stores it.
        db.execute("UPDATE runs SET operator = CAST(x'41ff1b5b324a09' AS TEXT), station = '-x' WHERE serial = 'X2'")
        # A right-to-left override (st-3 shown as 3-ts) and a zero-width
        # space (two stations that read alike), in a station's and a card's name.
        db.execute("UPDATE runs SET serial = ?, station = ? WHERE serial = 'X3'", (self.HIDDEN_SERIAL, self.HIDDEN_STATION))
        db.commit()
        db.close()

        def raw(*args):
            done = subprocess.run([RESULTS, "--db", self.url] + list(args), env=self.env, capture_output=True,
                                  timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            return done.stdout

        rows = {r["serial"]: r for r in csv.DictReader(io.StringIO(raw("export", "--csv").decode(
            "utf-8", "surrogateescape"), newline=""))}
        self.assertEqual((rows["'" + formula]["operator"], rows["'" + formula]["station"]), ("'@SUM(A1)", "'+1-2"))
        self.assertEqual(rows["X2"]["station"], "'-x")
        runs = {r["serial"]: r for r in json.loads(raw("export", "--json"))["runs"]}
        self.assertEqual((runs[formula]["operator"], runs[formula]["station"]), ("@SUM(A1)", "+1-2"))
        self.assertEqual(runs["X2"]["operator"], "A\ufffd\x1b[2J\t")
        page = os.path.join(self.folder.path, "line.html")
        for shown in (raw("history", "X2"), raw("summary"), (self.results("report", page), open(page, "rb").read())[1]):
            self.assertNotIn(b"\x1b", shown)
            self.assertNotIn(b"\t", shown.replace(b"\n", b""))
            shown.decode("utf-8")  # valid UTF-8, or this raises
        self.assertIn("A\ufffd\\x1B[2J\\x09".encode(), raw("history", "X2"))
        hidden = re.compile("[\u061c\u200b-\u200f\u202a-\u202e\u2060\u2066-\u2069\ufeff]")
        shown = {"history": raw("history", self.HIDDEN_SERIAL), "summary": raw("summary"),
                 "pareto": raw("pareto"), "page": open(page, "rb").read()}
        for name, text in shown.items():
            with self.subTest(name):
                self.assertIsNone(hidden.search(text.decode("utf-8")))
        for name in ("history", "summary", "page"):
            self.assertIn(b"st-\\u202E3\\u200B", shown[name], name)
        self.assertIn(b"X3\\u2066\\uFEFF", shown["page"])

    def test_output_that_cannot_be_written_is_a_failure(self):
        """Each command's standard output onto a full disk: status 1 and one
        line that says so, never the status of a done command."""
        self.check("--serial", "W1", status=0)
        other = "sqlite:" + os.path.join(self.folder.path, "other.sqlite")
        self.check("--serial", "W2", url=other, status=0)
        lost = "tarnovelix-results: cannot write the output (No space left on device)\n"
        cases = [
            (["summary"], lost), (["summary", "--by", "fixture"], lost), (["pareto"], lost),
            (["history", "W1"], lost), (["history", "W9"], lost), (["spool"], lost), (["sync"], lost),
            (["report", os.path.join(self.folder.path, "none.html"), "--serial", "W9"], lost),
            (["import", other], lost), (["--help"], lost), (["--version"], lost),
            (["export", "--csv"], "tarnovelix-results: cannot write the export (No space left on device)\n"),
            (["export", "--json"], "tarnovelix-results: cannot write the export (No space left on device)\n"),
        ]
        for args, line in cases:
            with self.subTest(args[0]), open("/dev/full", "w") as full:
                done = subprocess.run([RESULTS, "--db", self.url] + args, env=self.env, stdout=full,
                                      stderr=subprocess.PIPE, text=True, timeout=120)
                self.assertEqual((done.returncode, done.stderr), (1, line))

    def test_newer_schema_refused_untouched(self):
        self.check("--serial", "S1", status=0)
        path = self.url[len("sqlite:"):]
        db = sqlite3.connect(path)
        db.execute("UPDATE tarnovelix_schema SET version = 99")
        db.commit()
        db.close()
        before = hashlib.sha256(open(path, "rb").read()).hexdigest()
        code, out, err = self.check("--serial", "S2", "--fault", "stuck0:L5", status=1)
        self.assertIn("FAIL", out)
        self.assertRegex(err, r"^tarnovelix-check-sim: warning: run \S+ not recorded \(.*schema version 99.*\); "
                              r"kept in .*spool\.sqlite to send later\n$")
        _, err = self.results("summary", status=1)
        self.assertIn("schema version 99", err)
        self.assertEqual(hashlib.sha256(open(path, "rb").read()).hexdigest(), before)

    def test_records_folder_private_and_the_homes_owner(self):
        """The records' folders are made 0700 and their files 0600. Run by
        root in another user's HOME, they are that user's, so that the user's
        own runs go on being recorded; without HOME and XDG_DATA_HOME, the
        home comes from the user database."""
        if not AS_ROOT:
            self.skipTest("runs as root in nobody's HOME")
        home = self.folder.make("home")
        env = {k: v for k, v in self.env.items() if k != "XDG_DATA_HOME"}
        env["HOME"] = home
        self.assertEqual(run([CHECK_SIM, "--passes", "1", "--serial", "H1"], env)[0], 0)
        data = os.path.join(home, ".local", "share", "tarnovelix")
        for path, mode in ((os.path.join(home, ".local"), 0o700), (os.path.dirname(data), 0o700), (data, 0o700),
                           (os.path.join(data, "results.sqlite"), 0o600)):
            with self.subTest(path=path):
                info = os.lstat(path)
                self.assertEqual((info.st_uid, info.st_gid), (NOBODY, NOBODY))
                self.assertEqual(stat.S_IMODE(info.st_mode), mode)
        check = reachable_by_nobody(CHECK_SIM, self.folder)
        code, _, err = run([check, "--passes", "1", "--serial", "H2"], env, prefix=unprivileged())
        self.assertEqual((code, err), (0, ""))
        serials = sqlite3.connect(os.path.join(data, "results.sqlite")).execute("SELECT serial FROM runs").fetchall()
        self.assertEqual(sorted(serials), [("H1",), ("H2",)])

        # The user database's home, here a bind mount over root's in a
        # mount namespace of the run's own.
        unshare = shutil.which("unshare") or missing("unshare")
        root_home = self.folder.make("root-home")
        os.chown(root_home, 0, 0)
        env = {k: v for k, v in self.env.items() if k not in ("XDG_DATA_HOME", "HOME")}
        script = f'mount --bind "$1" "$2" && exec "$3" --passes 1 --serial U1'
        code, out, err = run([unshare, "-m", "sh", "-c", script, "sh", root_home, pwd.getpwuid(0).pw_dir, CHECK_SIM],
                             env)
        self.assertEqual((code, err), (0, ""), out)
        kept = os.path.join(root_home, ".local", "share", "tarnovelix", "results.sqlite")
        self.assertEqual(sqlite3.connect(kept).execute("SELECT serial FROM runs").fetchall(), [("U1",)])

    def test_foreign_sqlite_file_refused_unchanged(self):
        """A SQLite file that holds another program's tables is no store:
        neither the check nor tarnovelix-results adds a table to it."""
        path = self.url[len("sqlite:"):]
        db = sqlite3.connect(path)
        db.execute("CREATE TABLE invoices (number INTEGER PRIMARY KEY, total TEXT)")
        db.execute("INSERT INTO invoices VALUES (1, '12.50')")
        db.commit()
        db.close()
        before = hashlib.sha256(open(path, "rb").read()).hexdigest()
        _, _, err = self.check("--serial", "F1", status=0)
        self.assertRegex(err, r"^tarnovelix-check-sim: warning: run \S+ not recorded \(.*not a tarnovelix store.*\); "
                              r"kept in .*spool\.sqlite to send later\n$")
        _, err = self.results("summary", status=1)
        self.assertIn("not a tarnovelix store", err)
        self.assertEqual(hashlib.sha256(open(path, "rb").read()).hexdigest(), before)

    def test_store_through_another_users_symlink_refused(self):
        """--db sqlite:PATH where another user planted a symlink, dangling
        or to a file of root's, in a folder anyone may write to with or
        without the sticky bit: no root file is made where they chose, and
        none that they point at is written."""
        if not AS_ROOT:
            self.skipTest("plants as nobody, which takes root")
        victim = os.path.join(self.folder.make("root-only"), "victim.sqlite")
        for folder_mode in (0o1777, 0o777):
            for dangling in (True, False):
                with self.subTest(folder=oct(folder_mode), dangling=dangling):
                    if os.path.exists(victim):
                        os.remove(victim)
                    if not dangling:
                        with open(victim, "w") as f:
                            f.write("root's own\n")
                    shared = tempfile.mkdtemp(dir=self.folder.path)
                    os.chmod(shared, folder_mode)
                    planted = os.path.join(shared, "store.sqlite")
                    subprocess.run(unprivileged() + ["ln", "-s", victim, planted], check=True)
                    _, _, err = self.check("--serial", "L1", url="sqlite:" + planted, status=0)
                    self.assertIn("symlink of another user", err)
                    # Nothing to read where the link leads to no file.
                    _, err = self.results("summary", url="sqlite:" + planted, status=0 if dangling else 1)
                    if not dangling:
                        self.assertIn("symlink of another user", err)
                    if dangling:
                        self.assertFalse(os.path.exists(victim))
                    else:
                        self.assertEqual(open(victim).read(), "root's own\n")
                    # The spool, in a records' folder of nobody's under that
                    # folder, for a run whose store cannot be reached.
                    records = os.path.join(shared, "tarnovelix")
                    subprocess.run(unprivileged() + ["mkdir", records], check=True)
                    subprocess.run(unprivileged() + ["ln", "-s", victim, os.path.join(records, "spool.sqlite")],
                                   check=True)
                    env = dict(self.env, XDG_DATA_HOME=shared)
                    code, _, err = run([CHECK_SIM, "--passes", "1", "--db", "postgresql://127.0.0.1:1/line"], env)
                    self.assertEqual(code, 0)
                    self.assertRegex(err, r"nor spooled \(.*symlink of another user")
                    if dangling:
                        self.assertFalse(os.path.exists(victim))
                    else:
                        self.assertEqual(open(victim).read(), "root's own\n")


class StationsCase(StoreCase):
    """Checks writing at once. The SQLite files, store and spool, are kept in
    memory where the machine has it: on a busy disk a commit's fsync alone can
    hold the file's lock past the time a writer waits for it, and runs would
    be spooled for the disk's sake, not for that of the checks writing at
    once."""

    def setUp(self):
        super().setUp()
        self.stores = self.folder
        if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
            self.stores = Folder(base="/dev/shm")
            self.addCleanup(self.stores.remove)
            self.env["XDG_DATA_HOME"] = self.stores.data
            self.url = "sqlite:" + os.path.join(self.stores.path, "store.sqlite")


class Workers:
    """8 checks at once, 50 runs each: card k of worker w is checked twice,
    failing (stuck0:L5) then passing."""

    WORKERS, RUNS = 8, 50

    def __init__(self, folder, env, url, prefix=(), program=CHECK_SIM):
        self.logs = []
        self.processes = []
        logs = folder.make("logs")
        for w in range(self.WORKERS):
            log = os.path.join(logs, f"worker{w}.log")
            script = (f'for i in $(seq 0 {self.RUNS - 1}); do f=; [ $((i % 2)) = 0 ] && f="--fault stuck0:L5"; '
                      f'"$0" --passes 1 --db "$1" --serial W{w}-$((i / 2)) --station st{w} $f >>"$2.out" 2>>"$2.err"; '
                      f'echo "$i $?" >>"$2"; done')
            self.logs.append(log)
            self.processes.append(subprocess.Popen(list(prefix) + ["bash", "-c", script, program, url, log],
                                                   env=env, cwd=folder.path))

    def done_runs(self):
        total = 0
        for log in self.logs:
            if os.path.exists(log):
                total += len(open(log).read().splitlines())
        return total

    def wait_for(self, runs):
        while self.done_runs() < runs and any(p.poll() is None for p in self.processes):
            time.sleep(0.02)

    def finish(self, test):
        for p in self.processes:
            test.assertEqual(p.wait(timeout=600), 0)
        warnings = 0
        for log in self.logs:
            for line in open(log + ".err").read().splitlines():
                # The run's own, or the runs spooled before it when the store
                # goes away after it took this one; the server's words once,
                # without its severity or libpq's indented hints.
                test.assertRegex(line, r"^tarnovelix-check-sim: warning: (run [0-9a-f-]{36} not recorded \(.*\); "
                                       r"kept in .* to send later|spooled runs not sent yet \(.*\))$")
                test.assertNotRegex(line, r"\t|FATAL|This probably means")
                warnings += 1
            statuses = [line.split() for line in open(log).read().splitlines()]
            test.assertEqual(statuses, [[str(i), "1" if i % 2 == 0 else "0"] for i in range(self.RUNS)])
            verdicts = [l for l in open(log + ".out").read().splitlines() if l.startswith(("PASS", "FAIL"))]
            test.assertEqual([v[:4] for v in verdicts], ["FAIL", "PASS"] * (self.RUNS // 2))
        return warnings

    @staticmethod
    def check_store(test, results):
        """Every run once, every card with its failing first and passing second attempt."""
        document = json.loads(results("export", "--json")[0])
        runs = document["runs"]
        test.assertEqual(len(runs), Workers.WORKERS * Workers.RUNS)
        test.assertEqual(len({r["run_id"] for r in runs}), len(runs))
        attempts = {}
        for r in runs:
            attempts.setdefault(r["serial"], []).append((r["attempt"], r["result"]))
        test.assertEqual(len(attempts), Workers.WORKERS * Workers.RUNS // 2)
        for serial, seen in attempts.items():
            test.assertEqual(sorted(seen), [(1, "FAIL"), (2, "PASS")], serial)
        rows = [re.split(r"\s{2,}", l.strip()) for l in results("summary")[0].splitlines()]
        # Each card failed its first verdict and passed its second.
        test.assertEqual(rows[-1], ["all", "all", "400", "200", "0.0 %", "100.0 %", "100.0 %", "200", "0"])


class SQLiteStations(StationsCase):
    """Several checks on one machine into one SQLite file."""

    def test_eight_checks_at_once(self):
        workers = Workers(self.folder, self.env, self.url)
        self.assertEqual(workers.finish(self), 0)
        Workers.check_store(self, self.results)

    def test_read_only_file_then_restored(self):
        store_dir = self.stores.make("store")
        url = "sqlite:" + os.path.join(store_dir, "results.sqlite")
        path = url[len("sqlite:"):]
        workers = Workers(self.folder, self.env, url, prefix=unprivileged(),
                          program=reachable_by_nobody(CHECK_SIM, self.folder))
        workers.wait_for(60)
        os.chmod(path, 0o444)
        workers.wait_for(200)
        os.chmod(path, 0o644)
        warnings = workers.finish(self)
        self.assertGreater(warnings, 0, "no run found the file read-only")
        code, out, err = run([reachable_by_nobody(RESULTS, self.folder), "--db", url, "sync"], self.env,
                             prefix=unprivileged())
        self.assertEqual(code, 0, out + err)
        Workers.check_store(self, lambda *a: self.results(*a, url=url))
        spool = sqlite3.connect(os.path.join(self.stores.data, "tarnovelix", "spool.sqlite"))
        self.assertEqual(spool.execute("SELECT COUNT(*) FROM spool").fetchone(), (0,))


class StoreFaults(StoreCase):
    """A store locked past the wait and a full disk: the verdict and status
    stay, the run waits in the spool, and is sent once the store is back."""

    def spool_path(self):
        return os.path.join(self.folder.data, "tarnovelix", "spool.sqlite")

    def spooled(self):
        return sqlite3.connect(self.spool_path()).execute("SELECT COUNT(*) FROM spool").fetchone()[0]

    def assert_kept_because_locked(self, err):
        self.assertRegex(err, r"^tarnovelix-check-sim: warning: run \S+ not recorded \(.*database is locked\); "
                              r"kept in .* to send later\n$")

    def exported_serials(self):
        return sorted(r["serial"] for r in json.loads(self.results("export", "--json")[0])["runs"])

    def test_passwords_neither_shown_nor_spooled(self):
        """A PostgreSQL store that cannot be reached, its password spelled
        every way libpq reads one: the warning and the spool (0600) name the
        store as libpq reads it, and hold no password; a URL that libpq would
        misread is refused before the card is touched, and not echoed."""
        closed_port = "1"  # nothing listens there, the run is spooled at once
        readable = [
            f"postgresql://station:S3cr%2Ft@127.0.0.1:{closed_port}/line",
            f"postgres://127.0.0.1:{closed_port}/line?user=station&password=S3cr3t",
            f"postgresql://127.0.0.1:{closed_port}/line?connect_timeout=2&%70assword=S3cr3t",
        ]
        for number, url in enumerate(readable):
            with self.subTest(url=url):
                _, _, err = self.check("--serial", f"P{number}", url=url, status=0)
                self.assertRegex(err, r"^tarnovelix-check-sim: warning: run \S+ not recorded \(.*\); kept in ")
                self.assertNotIn("S3cr", err)
        spool = open(self.spool_path(), "rb").read()
        self.assertNotIn(b"S3cr", spool)
        self.assertEqual(stat.S_IMODE(os.stat(self.spool_path()).st_mode), 0o600)
        for misread in (f"postgresql://station:S3cr?t@127.0.0.1:{closed_port}/line",
                        f"postgresql://station:S3cr/t@127.0.0.1:{closed_port}/line"):
            with self.subTest(url=misread):
                _, _, err = self.check("--serial", "P9", url=misread, status=2)
                self.assertRegex(err, r"^tarnovelix-check-sim: bad value 'postgresql://\.\.\.' for --db: libpq cannot "
                                      r"read it as a URL .*\n$")
                self.assertNotIn("S3cr", err)

    def test_locked_past_the_wait(self):
        self.check("--serial", "K1", status=0)
        holder = sqlite3.connect(self.url[len("sqlite:"):], isolation_level=None)
        holder.execute("BEGIN EXCLUSIVE")
        _, out, err = self.check("--serial", "K2", "--fault", "stuck0:L5", status=1)
        self.assertIn("FAIL", out)
        self.assert_kept_because_locked(err)
        self.assertEqual(self.spooled(), 1)
        holder.execute("ROLLBACK")
        holder.close()
        # The next run that reaches the store sends it.
        _, _, err = self.check("--serial", "K3", status=0)
        self.assertEqual(err, "")
        self.assertEqual(self.spooled(), 0)
        self.assertEqual(self.exported_serials(), ["K1", "K2", "K3"])

    def test_spool_locked_past_the_store_wait_still_keeps_the_run(self):
        store = sqlite3.connect(self.url[len("sqlite:"):], isolation_level=None)
        store.execute("BEGIN EXCLUSIVE")
        self.check("--serial", "S1", status=0)
        self.assertEqual(self.spooled(), 1)
        # Another check holds the spool for longer than the store and the spool
        # would be waited for if the spool were given up as soon as a store is.
        spool = sqlite3.connect(self.spool_path(), isolation_level=None, check_same_thread=False)
        spool.execute("BEGIN EXCLUSIVE")
        release = threading.Timer(10, lambda: spool.execute("ROLLBACK"))
        release.start()
        try:
            _, out, err = self.check("--serial", "S2", "--fault", "stuck0:L5", status=1)
        finally:
            release.join()
            spool.close()
        self.assertIn("FAIL", out)
        self.assert_kept_because_locked(err)
        self.assertEqual(self.spooled(), 2)
        store.execute("ROLLBACK")
        store.close()
        self.results("sync")
        self.assertEqual(self.exported_serials(), ["S1", "S2"])

    def test_disk_full(self):
        if not AS_ROOT:
            self.skipTest("a small file system of its own needs root (unshare -m)")
        disk = self.folder.make("disk")
        url = "sqlite:" + os.path.join(disk, "results.sqlite")
        # In a mount namespace of its own: a 160 KiB tmpfs, filled, then freed.
        script = f"""
            set -e
            mount -t tmpfs -o size=160k tmpfs {disk}
            "$0" --passes 1 --db {url} --serial F1 >/dev/null
            head -c 400k /dev/zero >{disk}/filler 2>/dev/null || true
            set +e
            "$0" --passes 1 --db {url} --serial F2 --fault stuck0:L5 >{disk}/../full.out 2>{disk}/../full.err
            echo $? >{disk}/../full.status
            set -e
            rm {disk}/filler
            "$1" --db {url} sync >/dev/null
            "$1" --db {url} export --json >{disk}/../export.json
        """
        subprocess.run(["unshare", "-m", "sh", "-c", script, CHECK_SIM, RESULTS], env=self.env, check=True,
                       timeout=120)
        folder = self.folder.path
        self.assertEqual(open(os.path.join(folder, "full.status")).read(), "1\n")
        self.assertIn("FAIL", open(os.path.join(folder, "full.out")).read())
        self.assertRegex(open(os.path.join(folder, "full.err")).read(),
                         r"^tarnovelix-check-sim: warning: run \S+ not recorded \(.*full.*\); kept in .*\n$")
        runs = json.loads(open(os.path.join(folder, "export.json")).read())["runs"]
        self.assertEqual([(r["serial"], r["result"]) for r in runs], [("F1", "PASS"), ("F2", "FAIL")])
        self.assertEqual(self.spooled(), 0)


class PostgreSQLServer:
    def __init__(self, folder):
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"))
        if not bins:
            missing("postgresql (initdb, pg_ctl)")
        self.bin = os.path.dirname(bins[-1])
        self.data = folder.make("pg")
        self.socket = folder.make("socket")
        self.log = os.path.join(folder.path, "pg.log")
        self.prefix = unprivileged()
        self.env = dict(os.environ, LC_ALL="C")
        subprocess.run(self.prefix + [f"{self.bin}/initdb", "-D", self.data, "-U", "tarnovelix", "-A", "trust",
                                      "--no-sync", "-E", "UTF8", "--locale=C"],
                       check=True, capture_output=True, env=self.env, cwd=folder.path)
        self.cwd = folder.path
        if AS_ROOT:
            open(self.log, "w").close()
            give_away(self.log)
        self.start()
        self.url = f"postgresql:///postgres?host={self.socket}&user=tarnovelix"

    def pg_ctl(self, *args):
        subprocess.run(self.prefix + [f"{self.bin}/pg_ctl", "-D", self.data, "-l", self.log, "-w"] + list(args),
                       check=True, capture_output=True, env=self.env, cwd=self.cwd)

    def start(self):
        # Unix socket only: no TCP port is opened.
        self.pg_ctl("-o", f"-c listen_addresses='' -k {self.socket} -c fsync=off -c max_connections=40", "start")
        watch_server(self.data)

    def stop(self):
        self.pg_ctl("-m", "fast", "stop")


class StoppableServer:
    """A server of the test's own, started for each test, which the test may
    stop itself."""

    def setUp(self):
        super().setUp()
        self.server = PostgreSQLServer(self.folder)

    def tearDown(self):
        try:
            self.server.stop()
        except subprocess.CalledProcessError:
            pass
        super().tearDown()


class PostgreSQLStations(StoppableServer, StationsCase):
    """Many stations at once into the line's one PostgreSQL store."""

    def test_eight_checks_at_once(self):
        workers = Workers(self.folder, self.env, self.server.url)
        self.assertEqual(workers.finish(self), 0)
        Workers.check_store(self, lambda *a: self.results(*a, url=self.server.url))

    def test_server_stopped_then_back(self):
        workers = Workers(self.folder, self.env, self.server.url)
        workers.wait_for(60)
        self.server.stop()
        workers.wait_for(200)
        self.server.start()
        warnings = workers.finish(self)
        self.assertGreater(warnings, 0, "no run found the server away")
        out, _ = self.results("sync", url=self.server.url)
        self.assertTrue(out.startswith(("no spooled runs", "sent ")), out)
        Workers.check_store(self, lambda *a: self.results(*a, url=self.server.url))
        spool = sqlite3.connect(os.path.join(self.stores.data, "tarnovelix", "spool.sqlite"))
        self.assertEqual(spool.execute("SELECT COUNT(*) FROM spool").fetchone(), (0,))

    def test_killed_at_random_instants(self):
        self.env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        Durability.assert_kept_after_kills(self, self.server.url)

    def test_newer_schema_refused(self):
        self.check("--serial", "P1", url=self.server.url, status=0)
        subprocess.run(["psql", "-q", "-h",
                        self.server.socket, "-U", "tarnovelix", "postgres", "-c",
                        "UPDATE tarnovelix_schema SET version = 8"], check=True, capture_output=True)
        _, out, err = self.check("--serial", "P2", url=self.server.url, status=0)
        self.assertIn("schema version 8", err)
        _, err = self.results("summary", url=self.server.url, status=1)
        self.assertIn("schema version 8", err)


class PostgreSQLPlans(StoreCase):
    """How the server runs each filtered command's statements, as its own
    auto_explain logs them, with sequential scans priced out: a sequential
    scan left in a plan means that no index serves the filter."""

    COMMANDS = [
        ("history", ["history", "P1"]),
        ("summary --since", ["summary", "--since", "{today}"]),
        ("summary --station", ["summary", "--station", "st-b"]),
        ("pareto --since --until", ["pareto", "--since", "{today}", "--until", "{today}"]),
        ("pareto --station", ["pareto", "--station", "st-b"]),
        ("export --station", ["export", "--json", "--station", "st-a"]),
        ("report --since", ["report", "{folder}/page.html", "--since", "{today}"]),
        ("report --serial", ["report", "{folder}/page.html", "--serial", "P1"]),
        ("report --pair", ["report", "{folder}/page.html", "--pair", "5"]),
        ("export --pair", ["export", "--csv", "--pair", "3"]),
    ]

    def setUp(self):
        super().setUp()
        self.server = PostgreSQLServer(self.folder)
        for serial, station, faults, status in [("P1", "st-a", ["open:L3"], 1), ("P1", "st-a", [], 0),
                                                ("P2", "st-b", ["stuck0:L5"], 1), ("P3", "st-b", [], 0)]:
            self.check("--serial", serial, "--station", station, *sum((["--fault", f] for f in faults), []),
                       url=self.server.url, status=status)

    def tearDown(self):
        self.server.stop()
        super().tearDown()

    def plans(self, args):
        """The plans of the statements about the runs that one command ran."""
        start = os.path.getsize(self.server.log)
        env = dict(self.env, PGOPTIONS="-c session_preload_libraries=auto_explain -c auto_explain.log_min_duration=0"
                                       " -c enable_seqscan=off -c jit=off")
        code, out, err = run([RESULTS, "--db", self.server.url] + args, env)
        self.assertEqual(code, 0, out + err)
        with open(self.server.log) as log:
            log.seek(start)
            entries = log.read().split("LOG:  duration:")
        return [entry for entry in entries if "Query Text:" in entry and re.search(r"\b(runs|pair_failures)\b", entry)
                and "tarnovelix_schema" not in entry]

    def test_filtered_commands_use_an_index(self):
        today = time.strftime("%Y-%m-%d", time.gmtime())
        for name, args in self.COMMANDS:
            with self.subTest(name):
                plans = self.plans([a.format(today=today, folder=self.folder.path) for a in args])
                self.assertTrue(plans, "auto_explain logged no plan")
                for plan in plans:
                    self.assertNotRegex(plan, r"Seq Scan on (runs|pair_failures)\b", plan)


class PostgreSQLCase(StoreCase):
    """A server of the test's own, started for each test."""

    def setUp(self):
        super().setUp()
        self.server = PostgreSQLServer(self.folder)

    def tearDown(self):
        self.server.stop()
        super().tearDown()

    def psql(self, sql):
        done = subprocess.run(["psql", "-qAtX", "-v", "ON_ERROR_STOP=1", "-h", self.server.socket, "-U", "tarnovelix",
                               "postgres"], input=sql, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout


class PostgreSQLRoundTrips(PostgreSQLCase):
    """What a check sends to the server, write by write, as strace sees it:
    the connection's start, the schema's version, the record whole, and the
    goodbye."""

    def writes_to_the_server(self, *args):
        strace = shutil.which("strace") or missing("strace")
        trace = os.path.join(self.folder.path, "trace")
        # LeakSanitizer cannot run under ptrace.
        env = dict(self.env, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        code, out, err = run([strace, "-f", "-qq", "-s", "65536", "-e", "trace=sendto", "-o", trace, CHECK_SIM,
                              "--passes", "1", "--db", self.server.url] + list(args), env)
        self.assertEqual(code, 1 if "--fault" in args else 0, out + err)
        self.assertNotIn("not recorded", err)
        sends = [re.match(r"^\d+ +sendto\((\d+), \"(.*)\", \d+, ", line) for line in open(trace)]
        sends = [(m.group(1), m.group(2)) for m in sends if m]
        # The server's socket is the one the start-up packet goes to.
        server = next(fd for fd, data in sends if "user\\0tarnovelix" in data)
        return [data for fd, data in sends if fd == server]

    def test_a_record_is_sent_in_one_write(self):
        self.check("--serial", "T1", url=self.server.url, status=0)  # the schema
        for name, args, parts in [
            ("failing run of a card", ["--serial", "T1", "--fault", "stuck0:L5"],
             ["pg_advisory_xact_lock", "INSERT INTO runs", "UPDATE runs", "INSERT INTO pair_failures"]),
            ("passing run without a serial", [], ["pg_advisory_xact_lock", "INSERT INTO runs"]),
        ]:
            with self.subTest(name):
                writes = self.writes_to_the_server(*args)
                self.assertEqual(len(writes), 4, "\n".join(w[:200] for w in writes))
                record = [w for w in writes if "INSERT INTO runs" in w]
                self.assertEqual(len(record), 1)
                for part in parts:
                    self.assertIn(part, record[0])
        runs = json.loads(self.results("export", "--json", url=self.server.url)[0])["runs"]
        self.assertEqual([(r["serial"], r["attempt"], len(r["failures"])) for r in runs],
                         [("T1", 1, 0), ("T1", 2, 2), (None, None, 0)])


    def test_a_run_sent_again_changes_nothing(self):
        self.check("--serial", "D1", url=self.server.url, status=0)
        self.server.stop()
        _, _, err = self.check("--serial", "D1", "--fault", "stuck0:L5", url=self.server.url, status=1)
        self.assertIn("kept in", err)
        spool = os.path.join(self.folder.data, "tarnovelix", "spool.sqlite")
        shutil.copy(spool, spool + ".copy")
        self.server.start()
        before = None
        for already_there in (0, 1):
            out, _ = self.results("sync", url=self.server.url)
            self.assertEqual(out.split(" to ")[0], "sent 1 spooled runs")
            self.assertIn(f"({already_there} of them were there already)", out)
            runs = json.loads(self.results("export", "--json", url=self.server.url)[0])["runs"]
            if before is None:
                before = runs
                self.assertEqual([(r["attempt"], len(r["failures"])) for r in runs], [(1, 0), (2, 2)])
            self.assertEqual(runs, before)
            shutil.copy(spool + ".copy", spool)


class PostgreSQLQuestions(PostgreSQLCase):
    """The engineer's questions on a PostgreSQL store: read row by row, and
    bounded by their own limit rather than the station's few seconds."""

    # As the program's schema has its columns; a run each 43.2 s, half failing.
    FILL = """
    INSERT INTO runs (run_id, serial, operator, station, pci_address, vendor_id, device_id, subsystem_vendor_id,
                      subsystem_id, revision, io_base, started, started_us, duration_us, passes, result, reason,
                      program_version, attempt, recorded, recorded_us)
    SELECT format('run-%s', lpad(i::text, 7, '0')), format('S%s', i / 2), 'op', format('st%s', i % 4),
           '0000:00:0a.0', 26214, 4113, 0, 0, 1, 53248,
           to_char(to_timestamp(1797000000 + i * 43.2) AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
           1797000000000000 + i::bigint * 43200000, 30000, 3, CASE i % 2 WHEN 0 THEN 'fail' ELSE 'pass' END, '', '1.0.0',
           i % 2 + 1, i + 1, 1797000000000000 + i::bigint * 43200000 + 30000
    FROM generate_series(0, {runs} - 1) AS i;
    INSERT INTO pair_failures SELECT run_id, 5, 'lower_to_upper', 'stuck_low', '', '1-3'
    FROM runs WHERE result = 'fail';
    """

    def peak_of_export(self, *filters):
        """The export's peak resident memory in MiB, and its lines."""
        path = os.path.join(self.folder.path, "export.csv")
        with open(path, "w") as out:
            # AddressSanitizer would keep what is freed, a row's result each.
            env = dict(self.env, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                       ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64")
            child = subprocess.Popen([RESULTS, "--db", self.server.url, "export", "--csv"] + list(filters),
                                     stdout=out, stderr=subprocess.DEVNULL, env=env)
            _, status, usage = os.wait4(child.pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        with open(path) as exported:
            lines = sum(1 for _ in exported)
        return usage.ru_maxrss / 1024, lines

    def test_a_store_of_schema_3_is_brought_up_to_date(self):
        """Its runs numbered by their start, their fixture unknown; the
        runs taken then come after them, whenever they started."""
        self.results("summary", url=self.server.url)  # the store, made at today's schema
        indexes = "SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = 'public' ORDER BY 1"
        bounds = ("SELECT conname, pg_get_constraintdef(oid) FROM pg_constraint WHERE contype = 'c'"
                  " AND conname LIKE '%_length' ORDER BY 1")
        today, bounded = self.psql(indexes), self.psql(bounds)
        self.assertEqual(len(bounded.splitlines()), 10, bounded)
        # An older store's texts are as long as they were written.
        before = self.FILL.replace(", recorded, recorded_us)", ")").replace(
            ", i + 1, 1797000000000000 + i::bigint * 43200000 + 30000", "").replace(
            "'op'", "CASE i WHEN 1 THEN repeat('o', 65) ELSE 'op' END").replace(
            "'stuck_low', ''", "'stuck_low', repeat('m', 1001)")
        self.assertNotIn("recorded", before)
        self.psql("ALTER TABLE runs DROP CONSTRAINT runs_serial_length, DROP CONSTRAINT runs_operator_length,"
                  " DROP CONSTRAINT runs_station_length, DROP CONSTRAINT runs_reason_length,"
                  " DROP CONSTRAINT runs_program_version_length;"
                  " ALTER TABLE pair_failures DROP CONSTRAINT pair_failures_message_length;"
                  " DROP INDEX runs_by_recording, runs_by_recording_time, runs_by_fixture,"
                  " pair_failures_by_pair_run_verdict;"
                  " CREATE INDEX pair_failures_by_pair ON pair_failures (pair, run_id);"
                  " CREATE INDEX pair_failures_by_verdict ON pair_failures (pair, verdict);"
                  " ALTER TABLE runs DROP COLUMN recorded, DROP COLUMN recorded_us, DROP COLUMN part,"
                  " DROP COLUMN part_revision, DROP COLUMN lot, DROP COLUMN fixture;"
                  " UPDATE tarnovelix_schema SET version = 3;" + before.format(runs=3))
        self.check("--serial", "N1", "--fixture", "LB-1", url=self.server.url, status=0)
        runs = json.loads(self.results("export", "--json", url=self.server.url)[0])["runs"]
        self.assertEqual([(r["run_id"], r["fixture"]) for r in runs],
                         [("run-0000000", None), ("run-0000001", None), ("run-0000002", None), (runs[3]["run_id"], "LB-1")])
        out, _ = self.results("export", "--json", "--after", "run-0000002", url=self.server.url)
        self.assertEqual([r["serial"] for r in json.loads(out)["runs"]], ["N1"])
        self.assertEqual(self.psql("SELECT version FROM tarnovelix_schema").strip(), "7")
        self.assertEqual(self.psql(indexes), today)
        self.assertEqual(self.psql(bounds), bounded)
        # The older texts past their bounds cut to them, as the check cuts its own.
        self.assertEqual([r["operator"] for r in runs[:3]], ["op", "o" * 61 + "...", "op"])
        self.assertEqual({f["message"] for r in runs for f in r["failures"]}, {"m" * 997 + "..."})

    def test_export_memory_does_not_grow_with_the_store(self):
        runs = 100000
        self.check("--serial", "M0", url=self.server.url, status=0)
        self.psql("DELETE FROM pair_failures; DELETE FROM runs;" + self.FILL.format(runs=runs))
        # The same program, connection and statement, choosing no run.
        none_peak, none_lines = self.peak_of_export("--since", "2099-01-01")
        all_peak, all_lines = self.peak_of_export()
        self.assertEqual((none_lines, all_lines), (1, runs + 1))
        # Held whole, the rows of this store take some 60 MiB in libpq alone.
        self.assertLess(all_peak - none_peak, 16, f"{none_peak:.1f} MiB for no run, {all_peak:.1f} MiB for {runs}")

    def test_whole_store_questions_stream_in_order(self):
        """The runs of an export, an import, a summary or a report of the
        whole store read in an index's order, the first soon: the server
        sorts no answer whole."""
        self.check("--serial", "M0", url=self.server.url, status=0)
        self.psql("DELETE FROM pair_failures; DELETE FROM runs;" + self.FILL.format(runs=20000) + "ANALYZE;")
        env = dict(self.env, PGOPTIONS="-c session_preload_libraries=auto_explain -c auto_explain.log_min_duration=0")
        station = "sqlite:" + os.path.join(self.folder.path, "station.sqlite")
        for name, url, args in [("export", self.server.url, ["export", "--csv"]),
                                ("import from it", station, ["import", self.server.url]),
                                ("summary", self.server.url, ["summary"]),
                                ("report", self.server.url, ["report", os.path.join(self.folder.path, "r.html")])]:
            with self.subTest(name):
                start = os.path.getsize(self.server.log)
                code, out, err = run([RESULTS, "--db", url] + args, env)
                self.assertEqual(code, 0, out + err)
                with open(self.server.log) as log:
                    log.seek(start)
                    plans = [entry for entry in log.read().split("LOG:  duration:") if "FROM runs r" in entry]
                self.assertTrue(plans, "auto_explain logged no plan")
                for plan in plans:
                    self.assertNotRegex(plan, r"(?<!Incremental )Sort  \(cost", plan)

    def test_export_gives_what_an_sqlite_store_of_the_same_runs_gives(self):
        """Read in the server's binary form, each run's failures put in
        order by the client: the same bytes as SQLite's whole numbers and
        order give, whole numbers past 32 bits and below zero among them."""
        station = os.path.join(self.folder.path, "station.sqlite")
        for url in (self.server.url, "sqlite:" + station):
            self.check("--serial", "M0", url=url, status=0)  # the schema
        columns = ("run_id, serial, operator, station, part, part_revision, lot, fixture, pci_address, vendor_id,"
                   " device_id, subsystem_vendor_id, subsystem_id, revision, io_base, started, started_us,"
                   " duration_us, passes, result, reason, program_version, attempt, recorded, recorded_us")
        # Taken by the store in another order than they started.
        runs = [("run-b", "S,1", 'op "x"', "st1", "=1+2", "", "L\n1", "fx", "0000:00:0a.0", 65535, 255, 1, 2, 255,
                 65520, "", 4102444800000000, 2**40 + 123, 2**33, "fail", "", "1.0.0", 1, 2, 4102444800000001),
                ("run-c", "S2", "Zoë", "st2", "", "", "", "", "0000:00:0b.0", 0, 0, 0, 0, 0, 0, "",
                 1797000000000000, -1500, 1, "pass", "", "1.0.0", 1, 3, 1797000000000002),
                ("run-a", "", "op", "st1", "", "", "", "", "0000:00:0a.0", 26214, 4113, 0, 0, 1, 53248, "",
                 1797000000000001, 30000, 0, "aborted", "stopped", "1.0.0", 0, 1, 1797000000000001)]
        # Stored out of their key's order.
        failures = [("run-b", 9, "upper_to_lower", "open", "L9 open", "1-3"),
                    ("run-b", 9, "lower_to_upper", "stuck_low", "", "2"),
                    ("run-b", 31, "lower_to_upper", "shorted", "", "1,4-5"),
                    ("run-b", 2, "upper_to_lower", "open", "", "1")]
        sql = "DELETE FROM pair_failures; DELETE FROM runs;"
        for row in runs:
            sql += f"INSERT INTO runs ({columns}) VALUES ({', '.join(map(sql_literal, row))});"
        for row in failures:
            sql += f"INSERT INTO pair_failures VALUES ({', '.join(map(sql_literal, row))});"
        # Its few rows known to the server, which then scans them rather than
        # walking their key's index.
        self.psql(sql + "ANALYZE;")
        db = sqlite3.connect(station)
        db.executescript(sql)
        db.close()
        for args in (["--csv"], ["--json"], ["--csv", "--after", "run-a"], ["--json", "--since", "2027-01-01"]):
            with self.subTest(" ".join(args)):
                given = self.results("export", *args, url=self.server.url)[0]
                self.assertEqual(given, self.results("export", *args, url="sqlite:" + station)[0])
                if args == ["--json"]:
                    exported = json.loads(given)["runs"]
                    self.assertEqual([r["run_id"] for r in exported], ["run-a", "run-b", "run-c"])
                    self.assertEqual([(f["pair"], f["direction"]) for f in exported[1]["failures"]],
                                     sorted((f[1], f[2]) for f in failures))
                    self.assertEqual((exported[1]["passes"], exported[2]["duration_seconds"]), (2**33, -0.0015))

    def test_export_cut_by_the_server_gives_the_runs_read_and_fails(self):
        """The server ends the export's session while it streams: the runs
        read before stand whole in the output, and the export fails."""
        self.check("--serial", "M0", url=self.server.url, status=0)
        self.psql("DELETE FROM pair_failures; DELETE FROM runs;" + self.FILL.format(runs=100000))
        whole = subprocess.run([RESULTS, "--db", self.server.url, "export", "--csv"], capture_output=True, check=True,
                               env=self.env).stdout
        export = subprocess.Popen([RESULTS, "--db", self.server.url, "export", "--csv"], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=self.env)
        # Its first megabyte written, it waits for this test to read on,
        # and the server for the export to read on.
        given = export.stdout.read(1 << 20)
        ended = "0"
        while ended.strip() != "1":
            ended = self.psql("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity"
                              " WHERE backend_type = 'client backend' AND query LIKE '%FROM runs r%'"
                              " AND pid <> pg_backend_pid()")
        given += export.stdout.read()
        err = export.stderr.read().decode()
        self.assertEqual(export.wait(), 1, err)
        self.assertIn("tarnovelix-results: postgresql://", err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertTrue(whole.startswith(given) and given.endswith(b"\r\n"), given[-200:])
        self.assertLess(len(given), len(whole))

    def wait_for_lock_waiters(self, count):
        while int(self.psql("SELECT COUNT(*) FROM pg_locks WHERE relation = 'runs'::regclass AND NOT granted")) < count:
            time.sleep(0.05)

    def test_questions_outlast_the_stations_bound(self):
        self.check("--serial", "B1", url=self.server.url, status=0)
        holder = subprocess.Popen(["psql", "-qAtX", "-h", self.server.socket, "-U", "tarnovelix", "postgres"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdin.close)
        self.addCleanup(holder.stdout.close)
        holder.stdin.write("BEGIN; LOCK TABLE runs IN ACCESS EXCLUSIVE MODE; SELECT 'locked';\n")
        holder.stdin.flush()
        self.assertEqual(holder.stdout.readline(), "locked\n")
        expected = {"summary": (["summary"], r"\nall +all +1 "), "export": (["export", "--json"], r'"serial": "B1"'),
                    "history": (["history", "B1"], r"\n +1 .* PASS ")}
        questions = {name: subprocess.Popen([RESULTS, "--db", self.server.url] + args, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, text=True, env=self.env)
                     for name, (args, _) in expected.items()}
        self.wait_for_lock_waiters(len(questions))
        # A check gives up on the store at its own deadline and spools the
        # run; sync, which sends a station's runs, keeps the station's bound.
        _, _, err = self.check("--serial", "B2", url=self.server.url, status=0)
        self.assertIn("kept in", err)
        _, err = self.results("sync", url=self.server.url, status=1)
        self.assertIn("statement timeout", err)
        holder.stdin.write("COMMIT;\n")
        holder.stdin.flush()
        answers = {name: (p.wait(timeout=120), *p.communicate()) for name, p in questions.items()}
        for name, (code, out, err) in answers.items():
            with self.subTest(name):
                self.assertEqual(code, 0, out + err)
                self.assertRegex(out, expected[name][1])
        out, _ = self.results("sync", url=self.server.url)
        self.assertTrue(out.startswith("sent 1 spooled runs"), out)


class Import(PostgreSQLCase):
    """The runs of a station's SQLite store into the line's PostgreSQL one:
    each once, the attempts numbered again by start across both, and an
    import killed part way taken up again by the same command."""

    FILLED = 4000  # older than the checks' runs, in two of the import's transactions

    def imported(self, source, status=0, url=None):
        code, out, err = run([RESULTS, "--db", url or self.server.url, "import", source], self.env)
        self.assertEqual(code, status, out + err)
        return out, err

    def exported(self):
        return json.loads(self.results("export", "--json", url=self.server.url)[0])["runs"]

    def station_store(self):
        """A station's store: its filled runs, then a card failing and
        passing, a card passing and a run without a serial."""
        source = "sqlite:" + os.path.join(self.folder.path, "station.sqlite")
        for args, status in [(["--serial", "I1", "--fault", "stuck0:L5"], 1), (["--serial", "I2"], 0), ([], 0),
                             (["--serial", "I1"], 0)]:
            self.check(*args, url=source, status=status)
        db = sqlite3.connect(source[len("sqlite:"):])
        db.executemany("INSERT INTO runs (run_id, serial, operator, station, pci_address, vendor_id, device_id,"
                       " subsystem_vendor_id, subsystem_id, revision, io_base, started, started_us, duration_us,"
                       " passes, result, program_version, attempt, recorded, recorded_us) VALUES"
                       " (?, ?, 'op', 'st', '', 0, 0, 0, 0, 0, 0, '2026-12-10T00:00:00.000Z', ?, 1, 1, 'pass',"
                       " '1.0.0', 1, ?, ?)",
                       [(f"run-{i:07d}", f"F{i}", 1797000000000000 + i, 100 + i, 1797000000000001 + i)
                        for i in range(self.FILLED)])
        db.commit()
        db.close()
        return source

    def test_runs_imported_once_across_a_kill(self):
        source = self.station_store()
        self.check("--serial", "I1", url=self.server.url, status=0)  # later than the station's
        expected = sorted([(r["run_id"], r["serial"], r["result"], len(r["failures"]))
                           for r in json.loads(self.results("export", "--json", url=source)[0])["runs"]] +
                          [(r["run_id"], r["serial"], r["result"], 0) for r in self.exported()])
        # Killed while it asks about its second transaction's runs, the
        # server's answer held back.
        proxy = StallingProxy(os.path.join(self.server.socket, ".s.PGSQL.5432"),
                              stall_at=f"run-{self.FILLED // 2:07d}".encode())
        self.addCleanup(proxy.close)
        proxy.armed.set()
        importing = subprocess.Popen([RESULTS, "--db", f"postgresql://tarnovelix@127.0.0.1:{proxy.port}/postgres",
                                      "import", source], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wait_until(proxy.stalled.is_set, "the import's second transaction", importing)
        # The first goes to the server just after that question: the server
        # commits it, whatever answers are held back.
        wait_until(lambda: int(self.psql("SELECT COUNT(*) FROM runs")) == 1 + self.FILLED // 2,
                   "the first transaction's commit", importing)
        importing.kill()
        importing.communicate()
        proxy.release()
        self.assertEqual(len(self.exported()), 1 + self.FILLED // 2)
        for there in (self.FILLED // 2, self.FILLED + 4):
            out, _ = self.imported(source)
            self.assertEqual(out, f"imported {self.FILLED + 4} runs from {source}"
                                  f" ({there} of them were there already)\n")
            runs = self.exported()
            self.assertEqual(sorted((r["run_id"], r["serial"], r["result"], len(r["failures"])) for r in runs),
                             expected)
            # The export goes in recording order; the attempts follow the start.
            by_start = sorted(runs, key=lambda r: (r["started_us"], r["run_id"]))
            self.assertEqual([(r["serial"], r["result"], r["attempt"]) for r in by_start[self.FILLED:]],
                             [("I1", "FAIL", 1), ("I2", "PASS", 1), (None, "PASS", None), ("I1", "PASS", 2),
                              ("I1", "PASS", 3)])

    def test_each_statement_prepared_once(self):
        source = self.station_store()
        start = os.path.getsize(self.server.log)
        self.env["PGOPTIONS"] = "-c log_statement=all"
        out, _ = self.imported(source)
        self.assertEqual(out, f"imported {self.FILLED + 4} runs from {source} (0 of them were there already)\n")
        with open(self.server.log) as log:
            log.seek(start)
            executed = [(name, text) for name, text in re.findall(r"LOG:  execute (\S+): (.*)", log.read())
                        if re.search(r"\b(INSERT INTO|UPDATE) (runs|pair_failures)\b", text)]
        # Each batch of runs in one statement for each table, every text
        # prepared once under a name of its own, its values bound in a few
        # parameters whatever the number of runs.
        batches = -(-(self.FILLED + 4) // 2000)
        texts = [text for _, text in executed]
        self.assertEqual(sum("INSERT INTO runs" in text for text in texts), batches)
        for kind in ("UPDATE runs", "INSERT INTO pair_failures"):
            self.assertTrue(any(kind in text for text in texts), kind)
        columns = int(self.psql("SELECT COUNT(*) FROM information_schema.columns WHERE table_name = 'runs'"))
        for text in texts:
            self.assertLessEqual(max(int(n) for n in re.findall(r"\$(\d+)", text)), columns, text[:300])
        names = {name for name, _ in executed}
        self.assertNotIn("<unnamed>", names)
        for name in names:
            self.assertEqual(len({text for n, text in executed if n == name}), 1, name)
        for text in set(texts):
            self.assertEqual(len({n for n, t in executed if t == text}), 1, text[:200])

    def test_statements_planned_on_a_store_just_begun_keep_to_its_indexes(self):
        """An import's statements are planned once, on the store as it is
        then: an import into a store of one run must not keep a plan that
        reads every run for each batch once the store has grown."""
        source = self.station_store()
        self.check("--serial", "I1", url=self.server.url, status=0)  # later than the station's: renumbered
        start = os.path.getsize(self.server.log)
        self.env["PGOPTIONS"] = ("-c session_preload_libraries=auto_explain -c auto_explain.log_min_duration=0"
                                 " -c jit=off")
        self.imported(source)
        with open(self.server.log) as log:
            log.seek(start)
            entries = log.read().split("LOG:  duration:")
        plans = [entry for entry in entries
                 if re.search(r"Query Text: .*\b(INSERT INTO|UPDATE) (runs|pair_failures)\b", entry)]
        self.assertIn("UPDATE runs", "".join(plans))
        for plan in plans:
            self.assertNotRegex(plan, r"Seq Scan on runs\b", plan)

    def test_sources_refused(self):
        missing_file = os.path.join(self.folder.path, "none.sqlite")
        for name, source, status, message in [
            ("no such file", "sqlite:" + missing_file, 1, f"no store at {missing_file}"),
            ("the store itself", self.server.url, 2, "is the store itself: nothing to import"),
            ("no source", "", 2, "for SOURCE: expected sqlite:PATH, postgresql://... or an export file"),
        ]:
            with self.subTest(name):
                _, err = self.imported(source, status=status)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(message, err)
        self.assertFalse(os.path.exists(missing_file))


def made_run(i, failures=()):
    """Run i as export --json gives it: its own version 4 run id, a start a
    minute after run i - 1's."""
    started_us = 1797000000000000 + i * 60000000 + 123456
    started = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(started_us // 1000000)) + \
        ".%03dZ" % (started_us // 1000 % 1000)
    return {"run_id": str(uuid.UUID(int=i, version=4)), "serial": f"X{i % 97}", "operator": "Zoë", "station": "st 1",
            "part": "P-7", "part_revision": None, "lot": None, "fixture": "fx-1",
            "card": {"pci_address": "0000:03:00.0", "vendor_id": "6666", "device_id": "1011",
                     "subsystem_vendor_id": "0000", "subsystem_id": "0000", "revision": "0A", "io_base": "D000"},
            "started": started, "started_us": started_us, "duration_seconds": 0.5, "passes": 10,
            "result": "FAIL" if failures else "PASS", "reason": None, "program_version": "1.0.0", "attempt": None,
            "failures": [{"pair": pair, "direction": "lower_to_upper", "verdict": "stuck_low",
                          "message": "stuck low", "failing_passes": [{"first": 1, "last": 10}]} for pair in failures]}


class ExportFileImport:
    """import of a file that export --json wrote, and the export's schema."""

    def export_schema(self):
        try:
            import jsonschema
        except ImportError:
            missing("python3-jsonschema")
        with open(EXPORT_SCHEMA) as f:
            return jsonschema.Draft202012Validator(json.load(f))

    def write(self, name, text):
        path = os.path.join(self.folder.path, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def import_file(self, url, path, status=0, stdin=None):
        done = subprocess.run([RESULTS, "--db", url, "import", path], env=self.env, capture_output=True, text=True,
                              timeout=300, input=stdin)
        self.assertEqual(done.returncode, status, done.stdout + done.stderr)
        return done.stdout, done.stderr

    def stored(self, url):
        return json.loads(self.results("export", "--json", url=url)[0])["runs"]


class ExportFiles(ExportFileImport, PostgreSQLCase):
    """An export of a station's store into a fresh SQLite store and into the
    line's PostgreSQL store, which holds a later run of one of its cards:
    each run once, as exported, the attempts numbered again by start."""

    def test_an_export_moves_whole_between_stores(self):
        source = "sqlite:" + os.path.join(self.folder.path, "station.sqlite")
        for args, status in [(["--serial", "E1", "--fault", "stuck0:L5"], 1),
                             (["--serial", "E2", "--operator", "Zoë Ł", "--part", "P-7", "--fixture", "fx 1"], 0),
                             ([], 0), (["--serial", "E1"], 0)]:
            self.check(*args, url=source, status=status)
        self.check("--serial", "E1", url=self.server.url, status=0)  # later than the station's
        line_own = self.stored(self.server.url)
        text = self.results("export", "--json", url=source)[0]
        path = self.write("station.json", text)
        given = json.loads(text)["runs"]
        fresh = "sqlite:" + os.path.join(self.folder.path, "fresh.sqlite")
        for name, url, how in [("into SQLite", fresh, path), ("into PostgreSQL", self.server.url, "-")]:
            with self.subTest(name):
                for there in (0, 4):
                    out, err = self.import_file(url, how, stdin=text if how == "-" else None)
                    self.assertEqual((out, err), (f"imported 4 runs from {'standard input' if how == '-' else how}"
                                                  f" ({there} of them were there already)\n", ""))
                    if url == fresh:
                        self.assertEqual(self.results("export", "--json", url=url)[0], text)
                        continue
                    runs = self.stored(url)
                    self.assertEqual([r["run_id"] for r in runs], [r["run_id"] for r in line_own + given])
                    without_attempts = [dict(r, attempt=None) for r in runs]
                    self.assertEqual(without_attempts[1:], [dict(r, attempt=None) for r in given])
                    by_start = sorted(runs, key=lambda r: r["started_us"])
                    self.assertEqual([(r["serial"], r["result"], r["attempt"]) for r in by_start],
                                     [("E1", "FAIL", 1), ("E2", "PASS", 1), (None, "PASS", None), ("E1", "PASS", 2),
                                      ("E1", "PASS", 3)])

    def test_a_batch_that_fails_keeps_those_before_it_whole(self):
        """Each batch is stored while the next is read: one that fails ends
        the import with one line, the batches before it stored whole, none
        after it; the import taken up again counts them, and the runs that
        come again in the next batch, as there already."""
        runs = [made_run(i, failures=(3, 9) if i % 5 == 0 else ()) for i in range(5200)]
        runs.insert(2000, runs[1999])  # the next batch's first run, the last one's again
        runs.insert(4800, runs[10])
        path = self.write("runs.json", json.dumps({"format_version": 2, "runs": runs}))
        for name, faulty, stored in [("the first batch", 400, 0), ("a batch between", 2800, 2000),
                                     ("the last batch", 5000, 4000)]:
            with self.subTest(name):
                self.psql("DROP TABLE IF EXISTS pair_failures, runs, tarnovelix_schema CASCADE")
                self.results("summary", url=self.server.url)  # the store
                refused_id = runs[faulty]["run_id"]
                self.psql("CREATE OR REPLACE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                          f" IF NEW.run_id = '{refused_id}' THEN RAISE EXCEPTION 'run refused by the line'; END IF;"
                          " RETURN NEW; END $$; CREATE TRIGGER refuse BEFORE INSERT ON runs"
                          " FOR EACH ROW EXECUTE FUNCTION refuse()")
                _, err = self.import_file(self.server.url, path, status=1)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn("run refused by the line", err)
                self.assertEqual([r["run_id"] for r in self.stored(self.server.url)],
                                 list(dict.fromkeys(r["run_id"] for r in runs[:stored])))
                self.psql("DROP TRIGGER refuse ON runs; DROP FUNCTION refuse()")
                out, _ = self.import_file(self.server.url, path)
                seen, there = {r["run_id"] for r in runs[:stored]}, 0
                for run in runs:
                    there += run["run_id"] in seen
                    seen.add(run["run_id"])
                self.assertEqual(out, f"imported {len(runs)} runs from {path} ({there} of them were there already)\n")
                kept = self.stored(self.server.url)
                self.assertEqual(sorted(r["run_id"] for r in kept), sorted({r["run_id"] for r in runs}))
                by_card = {}
                for run in sorted(kept, key=lambda r: (r["started_us"], r["run_id"])):
                    by_card.setdefault(run["serial"], []).append(run["attempt"])
                self.assertEqual(by_card, {serial: list(range(1, len(a) + 1)) for serial, a in by_card.items()})


    def test_runs_in_no_order_numbered_by_start_their_texts_whole(self):
        """Two files, the second's runs shuffled over two batches, cards in
        both and in texts that a list of values must keep apart (quotes,
        backslashes, braces, commas, the word NULL), runs without a verdict
        or a serial, two runs of a card at one instant, a run there already
        and one given twice: each run stored once as given, the attempts
        numbered by start across the stores' runs."""
        cards = ['Q"1\\{,}', "NULL", "Q3", "Q4", "Q5"]
        runs = []
        for i in range(3300):
            run = made_run(i, failures=(i % 32,) if i % 4 == 0 else ())
            run.update(serial=None if i % 13 == 0 else cards[i % 5], operator='Zoë "op" \\ {a,b} NULL')
            if i % 11 == 0:
                run.update(result="ABORTED", reason='stopped by "signal" {,}', failures=[])
            for failure in run["failures"]:
                failure["message"] = 'stuck "low" \\ {x,y} NULL'
            runs.append(run)
        runs[2401].update(started_us=runs[2400]["started_us"], started=runs[2400]["started"],
                          serial=runs[2400]["serial"])
        first = runs[::3]
        second = [run for i, run in enumerate(runs) if i % 3] + [runs[3], runs[5]]
        random.Random(5).shuffle(second)
        paths = [self.write(f"part{n}.json", json.dumps({"format_version": 2, "runs": part}))
                 for n, part in enumerate((first, second))]
        given = {run["run_id"]: run for run in runs}
        for name, url in [("SQLite", "sqlite:" + os.path.join(self.folder.path, "fresh.sqlite")),
                          ("PostgreSQL", self.server.url)]:
            with self.subTest(name):
                if url == self.server.url:
                    self.check("--serial", "Q3", url=url, status=0)  # later than every run of the files
                    start = os.path.getsize(self.server.log)
                for path, part, there in [(paths[0], first, 0), (paths[1], second, 2)]:
                    out, _ = self.import_file(url, path)
                    self.assertEqual(out, f"imported {len(part)} runs from {path} ({there} of them were there already)\n")
                if url == self.server.url:
                    # No batch refused by the server and then stored run by run.
                    with open(self.server.log) as log:
                        log.seek(start)
                        self.assertNotIn("ERROR:", log.read())
                stored = self.stored(url)
                self.assertEqual(len(stored), len(runs) + (url == self.server.url))
                for run in stored:
                    if run["run_id"] in given:
                        self.assertEqual(dict(run, attempt=None), given[run["run_id"]])
                numbered = {}
                for run in sorted(stored, key=lambda r: (r["started_us"], r["run_id"])):
                    if run["serial"] is None or run["result"] not in ("PASS", "FAIL"):
                        self.assertIsNone(run["attempt"], run)
                    else:
                        numbered.setdefault(run["serial"], []).append(run["attempt"])
                self.assertEqual(sorted(numbered), sorted(cards))
                self.assertEqual(numbered, {serial: list(range(1, len(a) + 1)) for serial, a in numbered.items()})


class ExportFileChecks(ExportFileImport, StoreCase):
    """A file that is not an export, or a run that breaks the export's
    schema, refused with one line that names it, the runs before it kept
    once; what import takes, the schema takes; and a long file read in the
    memory of one run."""

    def test_bad_files_refused_with_the_runs_before_kept_once(self):
        good = {"format_version": 2, "runs": [made_run(1), made_run(2, failures=[4]), made_run(3)]}
        good_text = json.dumps(good, indent=1)
        schema = self.export_schema()
        second, ids = good["runs"][1], [r["run_id"] for r in good["runs"]]

        def changed(change):
            def make():
                doc = json.loads(good_text)
                change(doc, doc["runs"][1])
                return json.dumps(doc, indent=1)
            return make

        def cut_after(text):
            return lambda: good_text[:good_text.index(text) + len(text)]

        run2 = re.escape(f"run 2 ({second['run_id']})")
        # name, the file, its line after the file's name, the runs kept, whether the schema takes it
        cases = [
            ("not JSON", lambda: "runs: none\n", r"not an export: not JSON: .*", 0, None),
            ("an empty file", lambda: "", r"not an export: not JSON: .*", 0, None),
            ("another format", changed(lambda d, r: d.update(format_version=3)),
             r"not an export: format_version 3, expected 2", 0, False),
            ("a run, not an export", lambda: json.dumps(second),
             r"not an export: 'run_id' is not a key of an export", 0, False),
            ("the format after the runs", lambda: json.dumps({"runs": [], "format_version": 2}),
             r"not an export: format_version does not come before the runs", 0, True),
            ("cut short in a run", cut_after(f'"run_id": "{second["run_id"]}"'), run2 + r": not JSON: .*", 1, None),
            ("cut short before the first run", cut_after('"runs": ['), r"before the first run: not JSON: .*", 0, None),
            ("cut short between runs", cut_after(json.dumps(second, indent=1).replace("\n", "\n  ")),
             r"after run 2: not JSON: .*", 2, None),
            ("text after the export", lambda: good_text + "\n]", r"after the export's end: .*", 3, None),
            ("a run that is not an object", changed(lambda d, r: d["runs"].__setitem__(1, "run")),
             r"run 2: expected an object", 1, False),
            ("a field of the wrong type", changed(lambda d, r: r.update(passes="10")),
             run2 + r": passes: expected a whole number from 0 to 1000000", 1, False),
            ("a bad result", changed(lambda d, r: r.update(result="fail")),
             run2 + r": result: expected one of PASS, FAIL, ABORTED, ERROR", 1, False),
            ("an over-long serial", changed(lambda d, r: r.update(serial="S" * 65)),
             run2 + r": serial: expected 1 to 64 printable ASCII characters without spaces, or null", 1, False),
            ("no run id", changed(lambda d, r: r.pop("run_id")), r"run 2: run_id: missing", 1, False),
            ("a run id of another form", changed(lambda d, r: r.update(run_id="run-0000002")),
             r"run 2 \(run-0000002\): run_id: expected a version 4 UUID in lower case", 1, False),
            ("a key no run has", changed(lambda d, r: r.update(colour="red")),
             run2 + r": colour: not a key of this object", 1, False),
            ("a card's ID in lower case", changed(lambda d, r: r["card"].update(vendor_id="abcd")),
             run2 + r": card.vendor_id: expected 4 hexadecimal digits in capitals", 1, False),
            ("a pair past the last", changed(lambda d, r: r["failures"][0].update(pair=32)),
             run2 + r": failures\[0\].pair: expected a whole number from 0 to 31", 1, False),
            ("a start that is not its time", changed(lambda d, r: r.update(started_us=r["started_us"] + 1000)),
             run2 + r": started: not the time of started_us", 1, True),
            ("a pair's direction failing twice", changed(lambda d, r: r["failures"].append(r["failures"][0])),
             run2 + r": failures\[1\]: the same pair and direction as an earlier failure", 1, True),
            ("a key given twice", lambda: good_text.replace('"passes": 10', '"passes": 10, "passes": 3', 2)
             .replace('"passes": 10, "passes": 3', '"passes": 10', 1), run2 + r": passes: given twice", 1, None),
            ("a card's key given twice", lambda: good_text.replace('"io_base": "D000"', '"io_base": "D000",'
                                                                   ' "io_base": "E000"', 1),
             re.escape(f"run 1 ({ids[0]})") + r": card.io_base: given twice", 0, None),
            ("the format given twice", lambda: good_text.replace('"format_version": 2', '"format_version": 2,'
                                                                 ' "format_version": 2'),
             r"not an export: 'format_version' given twice", 0, None),
            ("an over-long reason", changed(lambda d, r: r.update(result="ERROR", failures=[], reason="r" * 401)),
             run2 + r": reason: expected a text of 1 to 400 characters, or null", 1, False),
            ("an over-long failure message", changed(lambda d, r: r["failures"][0].update(message="é" * 1001)),
             run2 + r": failures\[0\].message: expected a text of 1 to 1000 characters", 1, False),
        ]
        for n, (name, make, line, kept, schema_takes) in enumerate(cases):
            with self.subTest(name):
                text = make()
                if schema_takes is not None:
                    self.assertEqual(schema.is_valid(json.loads(text)), schema_takes)
                path = self.write(f"bad{n}.json", text)
                url = "sqlite:" + os.path.join(self.folder.path, f"store{n}.sqlite")
                out, err = self.import_file(url, path, status=1)
                before = f"; the {kept} runs before it are in the store" if kept else ""
                self.assertRegex(err, "^" + re.escape(f"tarnovelix-results: {path}: ") + line + re.escape(before) +
                                 "\n$")
                self.assertEqual(out, "")
                self.assertEqual([r["run_id"] for r in self.stored(url)], ids[:kept])
                out, _ = self.import_file(url, self.write("good.json", good_text))
                self.assertEqual(out, f"imported 3 runs from {self.folder.path}/good.json"
                                      f" ({kept} of them were there already)\n")
                self.assertEqual([r["run_id"] for r in self.stored(url)], ids)

    def test_a_run_id_held_with_other_facts_refused_the_store_unchanged(self):
        """A run id that another run holds, in the store or earlier in the
        file, refused before its batch is written: the store as it was. The
        same run again is there already."""
        stored, other = made_run(1), made_run(2)
        url = "sqlite:" + os.path.join(self.folder.path, "store.sqlite")
        self.import_file(url, self.write("stored.json", json.dumps({"format_version": 2, "runs": [stored]})))
        before = self.stored(url)
        changed = dict(stored, operator="someone else")
        twice = dict(other, failures=[{"pair": 3, "direction": "lower_to_upper", "verdict": "open", "message": "open",
                                       "failing_passes": [{"first": 1, "last": 1}]}], result="FAIL")
        cases = [("held in the store", [other, changed], stored, "in the store"),
                 ("earlier in the file", [other, made_run(3), twice], other, "among the runs before it")]
        for n, (name, runs, held, where) in enumerate(cases):
            with self.subTest(name):
                path = self.write(f"conflict{n}.json", json.dumps({"format_version": 2, "runs": runs}))
                out, err = self.import_file(url, path, status=1)
                self.assertEqual(err, f"tarnovelix-results: {path}: run {held['run_id']}: run_id: another run of this"
                                      f" id is {where}, with other facts; nothing imported\n")
                self.assertEqual(self.stored(url), before)
        again = self.write("again.json", json.dumps({"format_version": 2, "runs": [other, dict(stored, attempt=4),
                                                                                   other]}))
        out, _ = self.import_file(url, again)
        self.assertEqual(out, f"imported 3 runs from {again} (2 of them were there already)\n")
        self.assertEqual([r["run_id"] for r in self.stored(url)], [stored["run_id"], other["run_id"]])

    def test_a_stores_text_past_its_bound_refused_by_name(self):
        """A run of an older store whose text is longer than this store
        takes: refused with its run and field, the runs before it kept."""
        source = "sqlite:" + os.path.join(self.folder.path, "source.sqlite")
        self.import_file(source, self.write("runs.json", json.dumps({"format_version": 2,
                                                                     "runs": [made_run(1), made_run(2)]})))
        db = sqlite3.connect(source[len("sqlite:"):])
        db.execute("DROP TRIGGER IF EXISTS runs_text_lengths")
        db.execute("PRAGMA ignore_check_constraints = 1")
        db.execute("UPDATE runs SET reason = ? WHERE run_id = ?", ("r" * 401, made_run(2)["run_id"]))
        db.commit()
        db.close()
        url = "sqlite:" + os.path.join(self.folder.path, "store.sqlite")
        code, out, err = run([RESULTS, "--db", url, "import", source], self.env)
        self.assertEqual((code, out), (1, ""), err)
        self.assertEqual(err, f"tarnovelix-results: {source}: run {made_run(2)['run_id']}: reason: longer than 400"
                              f" characters; the 1 runs before it are in the store\n")
        self.assertEqual([r["run_id"] for r in self.stored(url)], [made_run(1)["run_id"]])

    def test_what_import_takes_the_schema_takes(self):
        def card(**values):
            return lambda r: r["card"].update(values)

        def failure(**values):
            return lambda r: r["failures"][0].update(values)

        variants = [("as exported", lambda r: None)]
        for key in ("operator", "station", "part", "lot"):
            variants += [(f"{key} {value!r}", lambda r, k=key, v=value: r.update({k: v}))
                         for value in ["x" * 64, "x" * 65, "é" * 64, "é" * 65, " ", " a ", "", "a\tb", "a\u0085",
                                       "a\u00a0", None]]
        variants += [(f"serial {value!r}", lambda r, v=value: r.update(serial=v))
                     for value in ["~!", "A B", "é", "S" * 64, "", None]]
        variants += [(f"pci_address {value!r}", card(pci_address=value))
                     for value in ["", "0000:03:1f.7", "0000:03:20.0", "0000:03:00.8", "0000:3:00.0", "0000:0A:00.0"]]
        variants += [(f"revision {value!r}", card(revision=value)) for value in ["FF", "0a", "A", "0AB", 10]]
        variants += [(f"io_base {value!r}", card(io_base=value)) for value in ["ABCD", "ABC", None]]
        variants += [("card without io_base", lambda r: r["card"].pop("io_base")),
                     ("card with a slot", card(slot="3"))]
        variants += [(f"{key} {value!r}", lambda r, k=key, v=value: r.update({k: v})) for key, values in [
            ("started_us", [-1, "1"]), ("duration_seconds", [0, 2, -0.5, "1"]),
            ("passes", [0, 1000000, 1000001, 1.5, True, None]), ("result", ["ABORTED", "ERROR", "pass", None]),
            ("reason", ["stopped", "", None, 3, "é" * 400, "é" * 401]),
            ("program_version", ["10.20.30", "1.2", "1.2.3-rc", "1..3", "1.2." + "3" * 28, "1.2." + "3" * 29]),
            ("attempt", [7, 0, None, "1"]), ("failures", [[], {}, None]), ("started", ["2026-12-25"])]
            for value in values]
        variants += [(f"failure's {key} {value!r}", failure(**{key: value})) for key, values in [
            ("pair", [0, 31, -1, 32]), ("direction", ["upper_to_lower", "up"]), ("verdict", ["good", "Open", "open"]),
            ("message", ["", "x", "m" * 1000, "m" * 1001]), ("failing_passes", [[], [{"first": 0, "last": 1}], [{"first": 1}],
                                                         [{"first": 2, "last": 3, "pass": 2}]])]
            for value in values]
        variants += [("failure without its message", lambda r: r["failures"][0].pop("message"))]
        url = "sqlite:" + os.path.join(self.folder.path, "variants.sqlite")
        schema = self.export_schema()
        taken = []
        for n, (name, change) in enumerate(variants):
            with self.subTest(name):
                run = made_run(100 + n, failures=[7])
                change(run)
                doc = {"format_version": 2, "runs": [run]}
                valid = schema.is_valid(doc)
                _, err = self.import_file(url, self.write("variant.json", json.dumps(doc)), status=0 if valid else 1)
                self.assertEqual(len(err.splitlines()), 0 if valid else 1, err)
                if not err:
                    taken.append(run)
        self.assertGreater(len(taken), 20)
        # Each as given, but the attempt, which the store numbers.
        self.assertEqual([dict(r, attempt=None) for r in self.stored(url)], [dict(r, attempt=None) for r in taken])

    def test_memory_does_not_grow_with_the_file(self):
        def peak_of_import(runs):
            # Written a run at a time: the child forked from this process
            # starts with its memory.
            path = os.path.join(self.folder.path, "runs.json")
            with open(path, "w") as f:
                f.write('{"format_version": 2, "runs": [')
                for i in range(runs):
                    run = dict(made_run(i, [i % 32] if i % 10 == 0 else []), serial=f"M{i // 2}")
                    f.write((",\n" if i else "\n") + json.dumps(run, indent=1))
                f.write("]}\n")
            url = "sqlite:" + os.path.join(self.folder.path, f"{runs}.sqlite")
            # AddressSanitizer would keep what is freed: each run's JSON.
            env = dict(self.env, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                       ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64")
            child = subprocess.Popen([RESULTS, "--db", url, "import", path], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
            _, status, usage = os.wait4(child.pid, 0)
            self.assertEqual(os.waitstatus_to_exitcode(status), 0, child.stderr.read())
            self.assertEqual(child.stdout.read().decode(), f"imported {runs} runs from {path} (0 of them were there"
                                                            " already)\n")
            return usage.ru_maxrss / 1024, os.path.getsize(path) / 2 ** 20

        small, _ = peak_of_import(1)
        # Under AddressSanitizer its allocator and SQLite's cache add some
        # 12 MiB, whatever the length; a file read whole would add its size.
        large, size = peak_of_import(65000)
        self.assertGreater(size, 36)
        self.assertLess(large - small, 20,
                        f"{small:.1f} MiB for one run, {large:.1f} MiB for {size:.0f} MiB of runs")


class LibpqLoading(StoreCase):
    """libpq is mapped only when a PostgreSQL store is opened: the dynamic
    loader's own log of what it loads, for a check and a question on each
    kind of store; and with libpq gone, one line that says so."""

    def loaded(self, program, url, *args):
        code, out, err = run([program, "--db", url] + list(args), dict(self.env, LD_DEBUG="libs"))
        return code, "libpq.so.5" in err, err

    def test_only_a_postgresql_store_maps_libpq(self):
        server = PostgreSQLServer(self.folder)
        try:
            cases = [
                ("check on SQLite", CHECK_SIM, self.url, ["--passes", "1", "--serial", "L1"], False),
                ("summary on SQLite", RESULTS, self.url, ["summary"], False),
                ("check on PostgreSQL", CHECK_SIM, server.url, ["--passes", "1", "--serial", "L2"], True),
                ("summary on PostgreSQL", RESULTS, server.url, ["summary"], True),
            ]
            for name, program, url, args, maps in cases:
                with self.subTest(name):
                    code, loaded, err = self.loaded(program, url, *args)
                    self.assertEqual(code, 0, err[-2000:])
                    self.assertEqual(loaded, maps, err[-2000:])
        finally:
            server.stop()

    def test_without_libpq_one_line_says_so(self):
        if not AS_ROOT or not shutil.which("unshare"):
            missing("root and unshare, to hide libpq in a mount namespace")
        library = subprocess.run(["sh", "-c", "ldconfig -p | awk '$1 == \"libpq.so.5\" { print $NF; exit }'"],
                                 capture_output=True, text=True).stdout.strip()
        self.assertTrue(library, "libpq.so.5 is not installed")
        hidden = ["unshare", "-m", "sh", "-c", f'mount --bind /dev/null "{library}" && exec "$@"', "sh"]
        url = "postgresql:///postgres?host=/nonexistent"
        code, out, err = run(hidden + [RESULTS, "--db", url, "summary"], self.env)
        self.assertEqual(code, 1, out + err)
        self.assertRegex(err, r"^tarnovelix-results: PostgreSQL stores need libpq.so.5 \(apt install libpq5\): .+\n$")
        code, out, err = run(hidden + [CHECK_SIM, "--passes", "1", "--db", url], self.env)
        self.assertEqual(code, 0, out + err)
        self.assertRegex(err, r"not recorded \(PostgreSQL stores need libpq.so.5 \(apt install libpq5\): .+\); kept in ")
        code, out, err = run(hidden + [RESULTS, "--db", self.url, "summary"], self.env)
        self.assertEqual(code, 0, out + err)


class Report(StoreCase):
    """The page in a real browser, from report over a line of 8 stations, 19
    serials and 33 runs with retests: what an engineer acts on, in the DOM,
    a screenshot, and the line's page on one A4 sheet in print."""

    # (station, serial or None, faults): the line's runs in the order they ran.
    LINE = [
        ("st-1", "SN01", []), ("st-1", "SN02", ["stuck0:L5"]), ("st-1", "SN02", []),
        ("st-1", "SN03", ["stuck0:L5"]), ("st-1", "SN03", ["stuck0:L5"]), ("st-1", "SN03", ["stuck0:L5"]),
        ("st-2", "SN04", ["open:L3"]), ("st-2", "SN04", []), ("st-2", "SN05", ["stuck0:L7"]),
        ("st-2", "SN05", ["stuck0:L7"]), ("st-2", "SN06", []),
        ("st-3", "SN07", []), ("st-3", "SN08", []), ("st-3", "SN09", ["stuck0:L5"]),
        ("st-4", "SN09", []), ("st-4", "SN10", []), ("st-4", "SN11", ["stuck0:L12"]), ("st-4", "SN11", []),
        ("st-5", "SN12", []), ("st-5", "SN13", []), ("st-5", "SN14", ["stuck0:L5", "open:L3"]),
        ("st-6", "SN14", ["stuck0:L5"]), ("st-6", "SN15", []), ("st-6", "SN16", []),
        ("st-7", "SN17", ["stuck0:L20"]), ("st-7", "SN17", ["stuck0:L20"]), ("st-7", "SN17", []),
        ("st-7", "SN18", []),
        ("st-8", "SN19", []), ("st-8", "SN19", []), ("st-8", None, ["stuck0:L5"]), ("st-8", "SN01", []),
        ("st-8", "SN18", ["stuck0:L9"]),
    ]

    def record(self, runs, url=None):
        for station, serial, faults in runs:
            args = ["--station", station] + (["--serial", serial] if serial else [])
            for fault in faults:
                args += ["--fault", fault]
            self.check(*args, url=url, status=1 if faults else 0)

    def browser(self):
        browser = shutil.which("chromium") or missing("chromium")
        profile = self.folder.make("chromium-" + str(len(os.listdir(self.folder.path))))
        return [browser, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-extensions", f"--user-data-dir={profile}",
                "--no-sandbox"], dict(self.env, HOME=profile)

    def dom(self, page):
        common, env = self.browser()
        return subprocess.run(common + ["--dump-dom", "file://" + page], check=True, capture_output=True, text=True,
                              env=env, timeout=120).stdout

    def printed_pages(self, page):
        """The text of each printed A4 page."""
        pdftotext = shutil.which("pdftotext") or missing("pdftotext")
        common, env = self.browser()
        pdf = page + ".pdf"
        subprocess.run(common + ["--no-pdf-header-footer", f"--print-to-pdf={pdf}", "file://" + page],
                       check=True, capture_output=True, env=env, timeout=120)
        text = subprocess.run([pdftotext, "-layout", pdf, "-"], check=True, capture_output=True, text=True).stdout
        return text.split("\f")

    def cells(self, row_html):
        return [re.sub(r"<[^>]+>", "", cell) for cell in re.findall(r"<td>(.*?)</td>", row_html)]

    def test_the_line_in_chromium(self):
        self.record(self.LINE)
        page = os.path.join(self.folder.path, "line.html")
        self.results("report", page, "--utc")
        dom = self.dom(page)

        # The cards that still fail, the latest first, with their last
        # verdict and attempts.
        failing = re.search(r'<table id="failing-cards".*?<tbody>(.*?)</tbody>', dom).group(1)
        self.assertEqual([self.cells(r)[:4] for r in re.findall(r"<tr>(.*?)</tr>", failing)],
                         [["SN18", "FAIL", "2", "st-8"], ["SN14", "FAIL", "2", "st-6"],
                          ["SN05", "FAIL", "2", "st-2"], ["SN03", "FAIL", "3", "st-1"]])

        # Every link leads to a place on the page; a serial's section is
        # reached from the list of failing cards and holds each attempt with
        # its failing pairs.
        ids = set(re.findall(r' id="([^"]+)"', dom))
        links = re.findall(r'<a href="([^"]*)"', dom)
        self.assertTrue(links)
        self.assertEqual([link for link in links if not link.startswith("#") or link[1:] not in ids], [])
        self.assertIn('<a href="#card-SN03">SN03</a>', failing)
        section = re.search(r'<section class="card" id="card-SN03">(.*?)</section>', dom).group(1)
        attempts = [self.cells(r) for r in re.findall(r"<tr>(.*?)</tr>", section) if "<td>" in r]
        self.assertEqual([(a[0], a[2], a[3], a[6]) for a in attempts],
                         [("1", "st-1", "0000:00:0a.0", "FAIL"), ("2", "st-1", "0000:00:0a.0", "FAIL"),
                          ("3", "st-1", "0000:00:0a.0", "FAIL")])
        self.assertTrue(all(a[7].startswith("05 ") for a in attempts), attempts)
        self.assertEqual(len(re.findall(r'<section class="card" ', dom)), 19)

        # Yields with their counts: worked out by hand from LINE.
        rows = {self.cells(r)[0]: self.cells(r)[1:] for r in re.findall(r"<tr(?: class=\"total\")?>(.*?)</tr>",
                re.search(r'<table id="summary">(.*?)</table>', dom).group(1)) if "<td>" in r}
        # Second pass: SN04 at its retest on st-2; SN11 on st-4; on the
        # line SN02, SN04, SN09 and SN11 besides the 11 at once.
        self.assertEqual(rows["st-2"], ["5", "3", "33.3 % (1 of 3)", "66.7 % (2 of 3)", "66.7 % (2 of 3)", "2", "0"])
        self.assertEqual(rows["st-4"], ["4", "3", "50.0 % (1 of 2)", "100.0 % (2 of 2)", "100.0 % (3 of 3)", "2", "0"])
        self.assertEqual(rows["st-8"], ["5", "3", "100.0 % (1 of 1)", "100.0 % (1 of 1)", "66.7 % (2 of 3)", "3", "0"])
        self.assertEqual(rows["all stations"], ["33", "19", "57.9 % (11 of 19)", "78.9 % (15 of 19)",
                                                "78.9 % (15 of 19)", "13", "0"])

        # The Pareto of the line and of a station, by runs and by cards:
        # each bar labelled with its count.
        def bars(svg):
            return re.findall(r'class="label">(\d+)</text><text [^>]*><a href="#pair-(\d+)">', svg)
        line = re.search(r'<svg id="pareto".*?</svg>', dom).group(0)
        by_runs, by_cards = line.split('class="panel"')[0], line.split('class="panel"')[1]
        self.assertEqual(bars(by_runs), [("8", "05"), ("2", "03"), ("2", "07"), ("2", "20"), ("1", "09"), ("1", "12")])
        self.assertEqual(bars(by_cards), [("5", "05"), ("2", "03"), ("1", "07"), ("1", "09"), ("1", "12"), ("1", "20")])
        for percent in ("0%", "25%", "50%", "75%", "100%"):
            self.assertIn(f'class="axis">{percent}</text>', by_runs)
        station = re.search(r'<section class="station" id="station-st-1">.*?</section>', dom).group(0)
        self.assertIn("33.3 % (1 of 3)", re.sub(r"<[^>]+>", "", station))
        panels = station.split('class="panel"')
        self.assertEqual((bars(panels[0]), bars(panels[1])), ([("4", "05")], [("2", "05")]))
        self.assertIn('<a href="#station-st-1">st-1</a>', dom)
        self.assertEqual(len(re.findall(r'<circle [^>]*class="pin"', dom)), 32)
        self.assertIn("Days and times in UTC.", dom)

        common, env = self.browser()
        shot = os.environ.get("TARNOVELIX_REPORT_SCREENSHOT") or os.path.join(self.folder.path, "line.png")
        subprocess.run(common + ["--window-size=900,1400", f"--screenshot={shot}", "file://" + page],
                       check=True, capture_output=True, env=env, timeout=120)
        self.assertGreater(os.path.getsize(shot), 10000)

        # Printed, the line's page is one A4 sheet, 33 stations and all; the
        # details follow on the next sheets.
        more = [(f"st-{n:02d}", f"X{n:02d}", []) for n in range(9, 34)] + [("st-09", "Y09", ["stuck0:L1"])]
        threads = [threading.Thread(target=self.record, args=(more[i::6],)) for i in range(6)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.results("report", page)
        dom = self.dom(page)
        self.assertEqual(len(re.findall(r'<tr><td><a href="#station-', re.search(
            r'<table id="summary">(.*?)</table>', dom).group(1))), 33)
        printed = self.printed_pages(page)
        self.assertGreater(len(printed), 2)
        first = printed[0]
        for text in ("Cards that still fail", "SN18", "st-33", "all stations", "Yield per day", "Failing line pairs",
                     "cumulative share"):
            self.assertIn(text, first)
        self.assertNotIn("The connector", first)
        self.assertIn("The connector", printed[1])

    def test_times_in_the_local_zone_unless_utc(self):
        """A run at 23:30 UTC is on the next day in Berlin: the page's days
        and times are the zone's, and it says which."""
        self.record([("st-1", "Z1", [])])
        page = os.path.join(self.folder.path, "zone.html")
        store = self.url[len("sqlite:"):]
        db = sqlite3.connect(store)
        # 2026-12-21 23:30:00 UTC
        db.execute("UPDATE runs SET started_us = 1797895800000000")
        db.commit()
        db.close()
        for zone, utc, day, time_text, named in [
                ("Europe/Berlin", False, "12-22", "2026-12-22 00:30:00 CET", "local time (TZ Europe/Berlin, CET)"),
                ("Europe/Berlin", True, "12-21", "2026-12-21 23:30:00 UTC", "UTC"),
                ("America/New_York", False, "12-21", "2026-12-21 18:30:00 EST", "local time (TZ America/New_York, EST)")]:
            with self.subTest(zone=zone, utc=utc):
                code, out, err = run([RESULTS, "--db", self.url, "report", page] + (["--utc"] if utc else []),
                                     dict(self.env, TZ=zone))
                self.assertEqual(code, 0, out + err)
                html = open(page, encoding="utf-8").read()
                self.assertIn(f"Days and times in {named}.", html)
                self.assertIn(f'text-anchor="middle">{day}</text>', html)
                self.assertIn(f"<td>{time_text}</td>", html)
                # The dates chosen are days of the same zone.
                day = "2026-" + day
                code, out, err = run([RESULTS, "--db", self.url, "report", page, "--since", day, "--until", day] +
                                     (["--utc"] if utc else []), dict(self.env, TZ=zone))
                self.assertEqual((code, out), (0, ""), out + err)
                html = open(page, encoding="utf-8").read()
                self.assertIn(f"Selection: runs from {day} to {day}.", html)
                self.assertIn('id="card-Z1"', html)

    def cards_of_one_run(self, first, count, result):
        """Cards G<first>.. each of one run with that result, the later
        started the higher its number, written into the store made already."""
        db = sqlite3.connect(self.url[len("sqlite:"):])
        db.executemany("INSERT INTO runs (run_id, serial, operator, station, pci_address, vendor_id, device_id,"
                       " subsystem_vendor_id, subsystem_id, revision, io_base, started, started_us, duration_us,"
                       " passes, result, program_version, attempt, recorded, recorded_us) VALUES"
                       " (?, ?, 'op', 'st', '', 0, 0, 0, 0, 0, 0, '2026-12-10T00:00:00.000Z', ?, 1, 1, ?,"
                       " '1.0.0', 1, ?, ?)",
                       [(f"run-{i:04d}", f"G{i:04d}", 1797000000000000 + i, result, 100 + i, 1797000000000001 + i)
                        for i in range(first, first + count)])
        db.commit()
        db.close()

    def page(self):
        page = os.path.join(self.folder.path, "page.html")
        self.results("report", page)
        return open(page, encoding="utf-8").read()

    def test_a_section_for_each_of_200_cards_and_past_them_for_those_that_fail(self):
        self.check("--serial", "BAD", "--fault", "open:L3", status=1)
        for cards, added, sections in ((200, 199, 200), (201, 1, 1)):
            with self.subTest(cards=cards):
                self.cards_of_one_run(cards - 1 - added, added, "pass")
                html = self.page()
                self.assertEqual(len(re.findall(r'<section class="card" ', html)), sections)
                self.assertIn('<section class="card" id="card-BAD">', html)
                self.assertEqual(f"<p>Of {cards} cards, the sections of the ones that still fail" in html, cards > 200)

    def test_the_line_page_names_the_latest_eight_cards_that_still_fail(self):
        self.check("--serial", "P1", status=0)
        for failing, added in ((8, range(0, 8)), (9, range(8, 9))):
            with self.subTest(failing=failing):
                self.cards_of_one_run(added.start, len(added), "fail")
                page = self.page()
                table = re.search(r'<table id="failing-cards".*?</table>', page, re.S).group(0)
                shown = re.findall(r"<tr><td><a [^>]*>(G\d+)</a>", table)
                self.assertEqual(shown, [f"G{i:04d}" for i in range(failing - 1, failing - 9, -1)])
                self.assertEqual(re.findall(r"<p>(\d+) more on this page, listed", page), ["1"] if failing > 8 else [])

    def test_page_replaced_only_when_whole(self):
        """The page replaces an earlier one only once it is whole and on the
        disk, keeps the earlier one's mode, and leaves nothing beside it on
        any way the command ends; the file a symlink of its own leads to is
        replaced the same way."""
        strace = shutil.which("strace") or missing("strace")
        self.check("--serial", "P1", status=0)
        earlier = "<p>earlier page</p>\n"
        # LeakSanitizer cannot work under ptrace, and would fail the run at its end.
        env = dict(self.env, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        cases = [
            # (what, page is a symlink, fault injected, status, page replaced)
            ("replaced", False, None, 0, True),
            ("through a symlink", True, None, 0, True),
            ("the disk failing", False, "fsync:error=EIO", 1, False),
            ("not put in place", False, "linkat,renameat:error=EACCES", 1, False),
            ("ended by SIGTERM", False, "fsync:signal=SIGTERM", -signal.SIGTERM, False),
        ]
        for what, through_symlink, fault, status, replaced in cases:
            with self.subTest(what):
                pages = self.folder.make("pages-" + what.replace(" ", "-"))
                page = os.path.join(pages, "report.html")
                target = os.path.join(pages, "target.html") if through_symlink else page
                with open(target, "w") as f:
                    f.write(earlier)
                os.chmod(target, 0o640)
                if through_symlink:
                    os.symlink("target.html", page)
                command = [RESULTS, "--db", self.url, "report", page]
                if fault:
                    command = [strace, "-f", "-o", "/dev/null", "-e", "inject=" + fault] + command
                code, out, err = run(command, env)
                self.assertEqual(code, status, out + err)
                text = open(target).read()
                if replaced:
                    self.assertTrue(text.startswith("<!DOCTYPE html>"), text[:80])
                else:
                    self.assertEqual(text, earlier)
                if status == 1:
                    self.assertRegex(err, r"^tarnovelix-results: cannot write '.*report\.html' \(.+\)\n$")
                self.assertEqual(os.stat(target).st_mode & 0o777, 0o640)
                self.assertEqual(os.path.islink(page), through_symlink)
                self.assertEqual(sorted(os.listdir(pages)), sorted({"report.html", os.path.basename(target)}))

    def test_page_written_only_to_its_own_files(self):
        """A device stays the device it was, written in place; a symlink that
        another user planted, in a folder anyone may write to with or without
        the sticky bit, is followed by no root run: one line, and the file it
        points at, or the name it chose, as it was."""
        if not AS_ROOT:
            self.skipTest("plants as nobody and makes a device, which take root")
        self.check("--serial", "P1", status=0)
        device = os.path.join(self.folder.make("devices"), "null")
        os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        self.results("report", device)
        self.assertTrue(stat.S_ISCHR(os.lstat(device).st_mode))
        self.assertEqual(os.lstat(device).st_rdev, os.makedev(1, 3))

        victim = os.path.join(self.folder.make("root-only"), "victim")
        for folder_mode in (0o1777, 0o777):
            for dangling in (False, True):
                with self.subTest(folder=oct(folder_mode), dangling=dangling):
                    shared = tempfile.mkdtemp(dir=self.folder.path)
                    os.chmod(shared, folder_mode)
                    if os.path.exists(victim):
                        os.remove(victim)
                    if not dangling:
                        with open(victim, "w") as f:
                            f.write("root's own\n")
                        os.chmod(victim, 0o600)
                    page = os.path.join(shared, "line.html")
                    subprocess.run(unprivileged() + ["ln", "-s", victim, page], check=True)
                    _, err = self.results("report", page, status=1)
                    self.assertRegex(err, r"^tarnovelix-results: cannot write '.*line\.html' \(a symlink of another "
                                          r"user \(uid 65534\)[^\n]*\)\n$")
                    if dangling:
                        self.assertFalse(os.path.exists(victim))
                    else:
                        self.assertEqual(open(victim).read(), "root's own\n")
                    self.assertEqual(os.listdir(shared), ["line.html"])


def wait_until(condition, what, process=None):
    """Polls until condition() holds; a process that ends first fails it."""
    while not condition():
        if process is not None and process.poll() is not None:
            raise AssertionError(f"the run ended (status {process.returncode}) before {what}")
        time.sleep(0.01)


def verdict_shown(path):
    return os.path.exists(path) and re.search(r"^(PASS|FAIL) ", open(path).read(), re.M) is not None


class Started:
    """A check started in the background, its output in files of its own."""

    def __init__(self, folder, name, args, env, program=CHECK_SIM, prefix=()):
        self.out = os.path.join(folder, name + ".out")
        self.err = os.path.join(folder, name + ".err")
        with open(self.out, "w") as out, open(self.err, "w") as err:
            self.process = subprocess.Popen(list(prefix) + [program] + args, env=env, stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL, cwd="/")

    def verdict_shown(self):
        return verdict_shown(self.out)

    def wait(self):
        return self.process.wait(timeout=120)

    def errors(self):
        return open(self.err).read()


class Durability(StoreCase):
    """Whatever ends a check after its verdict line, its run is kept and sent
    once; a run that ends without a verdict is recorded as aborted or error."""

    def setUp(self):
        super().setUp()
        # LeakSanitizer cannot work under ptrace, nor in a run that a signal ends.
        self.env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"

    def runs_of(self, url=None):
        return self.exported_runs(url)

    def kept_once(self, runs, serials):
        """Each serial's runs with a verdict: exactly one of each."""
        for serial in serials:
            verdicts = [r for r in runs if r["serial"] == serial and r["result"] in ("PASS", "FAIL")]
            self.assertEqual(len(verdicts), 1, f"{serial}: {verdicts}")

    def kill_at_random_instants(self, url, runs, at_once):
        """runs checks, at_once at a time, each killed by SIGKILL at a random
        instant of its life; returns (killed, verdicts seen, their serials)."""
        rng = random.Random(22)
        folder = self.folder.make("killed")
        killed, seen = 0, []
        for first in range(0, runs, at_once):
            started = []
            for i in range(first, min(runs, first + at_once)):
                serial = f"K{i}"
                started.append((serial, Started(folder, serial, ["--passes", "2", "--db", url, "--serial", serial],
                                                self.env), rng.uniform(0, 0.25)))
            for serial, check, delay in started:
                time.sleep(delay / at_once)
                check.process.send_signal(signal.SIGKILL)
            for serial, check, _ in started:
                status = check.wait()
                killed += status == -signal.SIGKILL
                if check.verdict_shown():
                    seen.append(serial)
        return killed, seen

    def assert_kept_after_kills(self, url):
        killed, seen = self.kill_at_random_instants(url, 60, 10)
        self.results("sync", url=url)
        runs = self.runs_of(url)
        self.kept_once(runs, seen)
        # A run killed before its verdict may be kept too, never twice.
        self.assertEqual(len({r["run_id"] for r in runs}), len(runs))
        for serial in {r["serial"] for r in runs}:
            self.assertLessEqual(len([r for r in runs if r["serial"] == serial]), 1, serial)
        print(f"\n{url.split(':')[0]}: {killed} runs killed, {len(seen)} verdicts seen, "
              f"{len([r for r in runs if r['serial'] in seen])} of them kept", file=sys.stderr)
        self.assertGreater(len(seen), 0, "no kill came after a verdict")

    def test_killed_at_random_instants(self):
        self.assert_kept_after_kills(self.url)

    def test_killed_at_each_sync_to_the_disk(self):
        # The run's writes to the disk, one after another: a kill at each.
        strace = shutil.which("strace") or missing("strace")
        seen = []
        for when in range(1, 9):
            with self.subTest(fdatasync=when):
                serial = f"D{when}"
                code, out, err = run([strace, "-f", "-o", "/dev/null", "-e",
                                      f"inject=fdatasync:signal=SIGKILL:when={when}", CHECK_SIM, "--passes", "1",
                                      "--db", self.url, "--serial", serial, "--json",
                                      os.path.join(self.folder.path, serial + ".json")], self.env)
                if re.search(r"^(PASS|FAIL) ", out, re.M):
                    seen.append(serial)
        self.results("sync")
        self.kept_once(self.runs_of(), seen)
        self.assertGreater(len(seen), 0)
        self.assertLess(len(seen), 8, "no kill came before the verdict")

    def test_signal_while_the_store_is_locked(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                serial = "L" + number.name
                holder = sqlite3.connect(self.url[len("sqlite:"):], isolation_level=None)
                holder.execute("BEGIN EXCLUSIVE")
                check = Started(self.folder.path, serial, ["--passes", "1", "--db", self.url, "--serial", serial],
                                self.env)
                wait_until(check.verdict_shown, "its verdict", check.process)
                check.process.send_signal(number)
                self.assertEqual(check.wait(), -number)
                holder.execute("ROLLBACK")
                holder.close()
                self.results("sync")
                self.kept_once(self.runs_of(), [serial])

    def test_signal_before_the_verdict_is_recorded_as_aborted(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                serial = "A" + number.name
                trace = os.path.join(self.folder.path, serial + ".trace")
                check = Started(self.folder.path, serial, ["--passes", "100000", "--db", self.url, "--serial",
                                                           serial, "--trace", trace], self.env)
                wait_until(lambda: os.path.exists(trace) and os.path.getsize(trace) > 0, "its first port word",
                           check.process)
                check.process.send_signal(number)
                self.assertEqual(check.wait(), -number)
                self.assertFalse(check.verdict_shown())
                runs = [r for r in self.runs_of() if r["serial"] == serial]
                self.assertEqual([(r["result"], r["reason"], r["attempt"]) for r in runs],
                                 [("ABORTED", "stopped by " + number.name, None)])
                self.assertLess(runs[0]["passes"], 100000)
        rows = self.table(self.results("summary")[0])
        # Runs and cards with a verdict: none; three without one.
        self.assertEqual(rows[-1][2:], ["0", "0", "-", "-", "-", "0", "3"])

    def test_errors_without_a_verdict_are_recorded(self):
        sysfs = FakeSysfs()
        self.addCleanup(sysfs.close)
        env = dict(self.env, TARNOVELIX_SYSFS=sysfs.root)
        # Another program holds the card.
        holder = open(sysfs.resource2, "rb")
        fcntl.flock(holder, fcntl.LOCK_EX)
        code, out, err = run([CHECK_HOST, "--passes", "1", "--db", self.url, "--serial", "E1"], env)
        self.assertEqual(code, 2, out + err)
        holder.close()
        # No card found: recorded only when a serial names it.
        code, _, _ = run([CHECK_SIM, "--device", "none", "--passes", "1", "--db", self.url, "--serial", "E2"],
                         self.env)
        self.assertEqual(code, 3)
        code, _, _ = run([CHECK_SIM, "--device", "none", "--passes", "1", "--db", self.url], self.env)
        self.assertEqual(code, 3)
        runs = self.runs_of()
        self.assertEqual([(r["serial"], r["result"]) for r in runs], [("E1", "ERROR"), ("E2", "ERROR")])
        self.assertRegex(runs[0]["reason"], r"^card 0000:00:0a\.0 is in use by process \d+")
        self.assertEqual(runs[0]["card"]["pci_address"], "0000:00:0a.0")
        self.assertEqual(runs[1]["reason"], "Can not find PCI-Tarnovelix card.")


# The line's server killed into as the station's own file is.
for helper in ("runs_of", "kept_once", "kill_at_random_instants"):
    setattr(PostgreSQLStations, helper, getattr(Durability, helper))


class StallingProxy:
    """A loopback TCP port in front of the server's Unix socket. Armed, it
    stops passing the server's answers on once the client sends a statement
    that holds the given text, the statement itself passed on: the server
    goes on holding what the statement's transaction took. Either side
    closing closes the other, as a server's connection does."""

    def __init__(self, unix_socket, stall_at=b"INSERT INTO runs"):
        self.unix_socket = unix_socket
        self.stall_at = stall_at
        self.armed = threading.Event()
        self.stalled = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.open = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(self.unix_socket)
            self.open += [client, server]
            threading.Thread(target=self.pass_on, args=(client, server, False), daemon=True).start()
            threading.Thread(target=self.pass_on, args=(server, client, True), daemon=True).start()

    def pass_on(self, source, sink, answers):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    return
                if not answers and self.armed.is_set() and self.stall_at in data:
                    self.stalled.set()
                while answers and self.stalled.is_set():
                    time.sleep(0.02)
                sink.sendall(data)
        except OSError:
            return
        finally:
            for s in (source, sink):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def release(self):
        self.armed.clear()
        self.stalled.clear()

    def close(self):
        self.listener.close()
        for s in self.open:
            s.close()


class Stalls(StoreCase):
    """A server that stops answering mid-statement, and the card's next check."""

    def setUp(self):
        super().setUp()
        self.server = PostgreSQLServer(self.folder)
        self.proxy = StallingProxy(os.path.join(self.server.socket, ".s.PGSQL.5432"))
        self.sysfs = FakeSysfs()
        self.env["TARNOVELIX_SYSFS"] = self.sysfs.root
        self.url = f"postgresql://tarnovelix@127.0.0.1:{self.proxy.port}/postgres"

    def tearDown(self):
        self.proxy.close()
        self.sysfs.close()
        self.server.stop()
        super().tearDown()

    def test_a_stalled_server_neither_holds_the_check_nor_the_card(self):
        self.check("--serial", "P0", status=0)  # through the proxy, the schema made
        self.proxy.armed.set()
        for attempt in range(5):
            first = Started(self.folder.path, f"first{attempt}", ["--passes", "1", "--db", self.url,
                                                                  "--serial", f"P{attempt}A"], self.env, CHECK_HOST)
            wait_until(first.verdict_shown, "its verdict", first.process)
            verdict_seen = time.monotonic()
            # The same card while the first check still waits for the server.
            second = run([CHECK_HOST, "--passes", "1", "--no-record"], self.env)
            first_still_waiting = first.process.poll() is None
            self.assertEqual(second[0], 1, second)  # the fake card is no loopback
            self.assertNotIn("in use", second[2])
            self.assertEqual(first.wait(), 1)
            # A figure for the notes, not a check: the machine may be loaded.
            print(f"\nwaited {time.monotonic() - verdict_seen:.2f} s after the verdict for a stalled server",
                  file=sys.stderr)
            self.assertRegex(first.errors(), r"^tarnovelix-check: warning: run \S+ not recorded \(.*\); kept in "
                                             r".*spool\.sqlite to send later\n$")
            self.assertTrue(self.proxy.stalled.is_set(), "the server's answer was never held back")
            if first_still_waiting:
                break
        self.assertTrue(first_still_waiting, "the first check never waited long enough to be seen waiting")
        self.proxy.release()
        self.results("sync")
        self.kept_once(json.loads(self.results("export", "--json")[0])["runs"], [f"P{attempt}A"])

    kept_once = Durability.kept_once


class SilentServer(PostgreSQLCase):
    """A server that stops answering once a command's connection has
    started: each command gives up after the server's silence for its bound
    (6 s a batch of runs written, a second past the 5 s the server may spend
    on its statements; 30 s a question), with one line and status 1, and
    nothing is lost."""

    def silent_after(self, stall_at):
        """The URL of a proxy in front of the server that holds back all the
        server sends from the first statement holding stall_at on."""
        proxy = StallingProxy(os.path.join(self.server.socket, ".s.PGSQL.5432"), stall_at=stall_at)
        self.addCleanup(proxy.close)
        proxy.armed.set()
        return proxy, f"postgresql://tarnovelix@127.0.0.1:{proxy.port}/postgres"

    def given_up(self, url, bound, *args):
        started = time.monotonic()
        done = subprocess.run([RESULTS, "--db", url] + list(args), env=self.env, capture_output=True, text=True,
                              timeout=bound + 60, cwd="/")
        took = time.monotonic() - started
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual(done.stderr, f"tarnovelix-results: {url}: the server sent nothing for {bound} s\n")
        self.assertGreaterEqual(took, bound)
        # A figure for the notes, not a check: the machine may be loaded.
        print(f"\n{args[0]} gave up {took:.1f} s after the server fell silent (bound {bound} s)", file=sys.stderr)

    def test_sync_gives_up_the_batch_and_the_runs_stay_spooled(self):
        self.check("--serial", "S0", url=self.server.url, status=0)
        away = "postgresql://tarnovelix@127.0.0.1:1/postgres"
        for serial in ("S1", "S2", "S3"):
            self.assertIn("kept in", self.check("--serial", serial, url=away, status=0)[2])
        proxy, url = self.silent_after(b"INSERT INTO runs")
        self.given_up(url, 6, "sync", "--from", away)
        self.assertTrue(proxy.stalled.is_set())
        self.assertEqual(self.table(self.results("spool")[0]), [["waiting", "for the store"], ["3", away]])
        proxy.release()
        self.assertEqual(self.results("sync", "--from", away, url=url)[0],
                         f"sent 3 spooled runs to {url} (1 of them were there already)\n")
        # The first, whose commit was never answered, is stored once.
        self.assertEqual(sorted(r["serial"] for r in self.exported_runs(self.server.url)), ["S0", "S1", "S2", "S3"])

    def test_summary_gives_up(self):
        self.check("--serial", "S0", url=self.server.url, status=0)
        _, url = self.silent_after(b"tarnovelix_schema")
        self.given_up(url, 30, "summary")

    def test_import_gives_up_before_writing(self):
        station = "sqlite:" + os.path.join(self.folder.path, "station.sqlite")
        for serial in ("I1", "I2"):
            self.check("--serial", serial, url=station, status=0)
        export = os.path.join(self.folder.path, "station.json")
        with open(export, "w") as f:
            f.write(self.results("export", "--json", url=station)[0])
        self.check("--serial", "S0", url=self.server.url, status=0)
        _, url = self.silent_after(b"r.run_id = ANY(")
        self.given_up(url, 6, "import", export)
        self.assertEqual([r["serial"] for r in self.exported_runs(self.server.url)], ["S0"])


class SpoolRows(StoreCase):
    """The spool's rows by their store however its URL is spelled, and rows
    that cannot be sent set aside out of the way of the rest."""

    def spool_path(self):
        return os.path.join(self.folder.data, "tarnovelix", "spool.sqlite")

    def spool_while_locked(self, serial, url=None):
        url = url or self.url
        holder = sqlite3.connect(url[len("sqlite:"):], isolation_level=None)
        holder.execute("BEGIN EXCLUSIVE")
        self.check("--serial", serial, url=url, status=0)
        holder.execute("ROLLBACK")
        holder.close()

    def test_a_truncated_and_a_refused_row_are_set_aside(self):
        self.check("--serial", "B0", status=0)  # the store made
        for serial in ("B1", "B2", "B3", "B4"):
            self.spool_while_locked(serial)
        spool = sqlite3.connect(self.spool_path())
        rows = spool.execute("SELECT run_id, record FROM spool ORDER BY rowid").fetchall()
        self.assertEqual(len(rows), 4)
        truncated = rows[1][1][: len(rows[1][1]) // 2]
        refused = json.loads(rows[2][1])
        refused["failures"] = [{"pair": 40, "direction": "lower_to_upper", "verdict": "open", "message": "open",
                                "failing_passes": [{"first": 1, "last": 1}]}]
        spool.execute("UPDATE spool SET record = ? WHERE run_id = ?", (truncated, rows[1][0]))
        spool.execute("UPDATE spool SET record = ? WHERE run_id = ?", (json.dumps(refused), rows[2][0]))
        spool.commit()
        spool.close()
        out, err = self.results("sync")
        self.assertEqual(out.splitlines()[0], f"sent 2 spooled runs to {self.url} (0 of them were there already)")
        serials = sorted(r["serial"] for r in json.loads(self.results("export", "--json")[0])["runs"])
        self.assertEqual(serials, ["B0", "B1", "B4"])
        listing = self.results("spool")[0]
        aside = self.table(listing.split("\n\n")[-1])
        self.assertEqual(aside[0], ["set aside", "run", "for the store", "why"])
        self.assertEqual([(r[1], r[2]) for r in aside[1:]], [(rows[1][0], self.url), (rows[2][0], self.url)])
        self.assertRegex(aside[1][3], r"^cannot be read: ")
        self.assertRegex(aside[2][3], r"^refused by the store: .*CHECK constraint")
        # Nothing waits any more: the next check warns of nothing.
        _, _, err = self.check("--serial", "B5", status=0)
        self.assertEqual(err, "")

    def test_a_sync_that_sets_one_run_aside_says_so(self):
        self.check("--serial", "C0", status=0)  # the store made
        for serial in ("C1", "C2"):
            self.spool_while_locked(serial)
        spool = sqlite3.connect(self.spool_path())
        run_id, record = spool.execute("SELECT run_id, record FROM spool ORDER BY rowid").fetchone()
        spool.execute("UPDATE spool SET record = ? WHERE run_id = ?", (record[: len(record) // 2], run_id))
        spool.commit()
        spool.close()
        out, _ = self.results("sync")
        self.assertEqual(out, f"sent 1 spooled runs to {self.url} (0 of them were there already)\n"
                              "1 spooled runs set aside; tarnovelix-results spool lists them\n")

    def test_a_spool_that_is_not_one_is_moved_aside(self):
        os.makedirs(os.path.dirname(self.spool_path()), exist_ok=True)
        with open(self.spool_path(), "wb") as f:
            f.write(b"not a database, whatever it is\n" * 100)
        self.check("--serial", "N0", status=0)
        self.spool_while_locked("N1")
        aside = glob.glob(self.spool_path() + ".not-a-spool-*")
        self.assertEqual(len(aside), 1)
        self.assertEqual(open(aside[0], "rb").read(), b"not a database, whatever it is\n" * 100)
        self.results("sync")
        self.assertEqual(sorted(r["serial"] for r in json.loads(self.results("export", "--json")[0])["runs"]),
                         ["N0", "N1"])

    def test_sqlite_spellings_and_another_store(self):
        os.symlink(self.folder.path, os.path.join(self.folder.path, "link"))
        store = self.url[len("sqlite:"):]
        spellings = ["sqlite:" + os.path.join(self.folder.path, "link", "store.sqlite"),
                     "sqlite:" + os.path.join(self.folder.path, ".", "data", "..", "store.sqlite")]
        self.check("--serial", "Q0", status=0)
        for i, url in enumerate(spellings):
            self.spool_while_locked(f"Q{i + 1}", url=url)
        self.assertEqual(self.table(self.results("spool")[0]), [["waiting", "for the store"], ["2", "sqlite:" + store]])
        # Sent to another store instead, from the one they were kept for.
        other = "sqlite:" + os.path.join(self.folder.path, "other.sqlite")
        out, _ = self.results("--db", other, "sync", "--from", spellings[0], url=other)
        self.assertEqual(out, f"sent 2 spooled runs to {other} (0 of them were there already)\n")
        self.assertEqual(sorted(r["serial"] for r in json.loads(self.results("export", "--json", url=other)[0])["runs"]),
                         ["Q1", "Q2"])
        self.assertEqual(self.results("spool")[0], "the spool is empty\n")

    def test_runs_kept_before_and_after_the_stores_folder_moved_are_that_stores(self):
        # Each run is kept under the store's path as it then resolved; the
        # folder moved, and its old path became a symlink to the new one.
        before, after = os.path.join(self.folder.path, "before"), os.path.join(self.folder.path, "after")
        os.mkdir(before)
        url = "sqlite:" + os.path.join(before, "store.sqlite")
        self.check("--serial", "M0", url=url, status=0)
        self.spool_while_locked("M1", url=url)
        os.rename(before, after)
        os.symlink(after, before)
        self.spool_while_locked("M2", url=url)
        spooled = sqlite3.connect(self.spool_path())
        self.assertEqual(len({row[0] for row in spooled.execute("SELECT destination FROM spool")}), 2)
        spooled.close()
        store = "sqlite:" + os.path.join(after, "store.sqlite")
        self.assertEqual(self.table(self.results("spool")[0]), [["waiting", "for the store"], ["2", store]])
        out, _ = self.results("sync", url=url)
        self.assertEqual(out, f"sent 2 spooled runs to {store} (0 of them were there already)\n")


class PostgreSQLSpellings(StoppableServer, StoreCase):
    """Runs spooled while the server is away under several spellings of one
    URL are one store's, and sent by any spelling."""

    def test_one_store_however_spelled(self):
        server = self.server
        socket_dir = server.socket
        encoded = socket_dir.replace("/", "%2F")
        spellings = [
            f"postgresql:///postgres?host={socket_dir}&user=tarnovelix",
            f"postgres:///postgres?user=tarnovelix&host={socket_dir}",
            f"postgresql://tarnovelix@{encoded}/postgres",
            f"postgresql://tarnovelix:secret@{encoded}:5432/postgres?connect_timeout=3",
        ]
        self.check("--serial", "U0", url=spellings[0], status=0)
        server.stop()
        for i, url in enumerate(spellings):
            _, _, err = self.check("--serial", f"U{i + 1}", url=url, status=0)
            self.assertIn("kept in", err)
        listing = self.table(self.results("spool")[0])
        self.assertEqual(listing, [["waiting", "for the store"],
                                   ["4", f"postgresql://tarnovelix@/postgres?host={socket_dir}&port=5432"]])
        self.assertNotIn("secret", open(os.path.join(self.folder.data, "tarnovelix", "spool.sqlite"), "rb").read()
                         .decode("utf-8", "replace"))
        server.start()
        out, _ = self.results("sync", url=f"postgres://tarnovelix@{encoded}:5432/postgres")
        self.assertEqual(out, f"sent 4 spooled runs to postgresql://tarnovelix@/postgres?host={socket_dir}&port=5432"
                              " (0 of them were there already)\n")
        runs = json.loads(self.results("export", "--json", url=spellings[0])[0])["runs"]
        self.assertEqual(sorted(r["serial"] for r in runs), ["U0", "U1", "U2", "U3", "U4"])


GROUPS = {"Figures": [LineRecords, ReportedRuns, IncrementalExport, CardAndFixture, HandWorked, Figures], "Faults": [StoreFaults], "SQLite": [SQLiteStations],
          "ExportFileChecks": [ExportFileChecks],
          "PostgreSQL": [PostgreSQLStations, PostgreSQLPlans, PostgreSQLRoundTrips, PostgreSQLQuestions,
                         HandWorkedPostgreSQL],
          "Import": [Import, ExportFiles, LibpqLoading], "Report": [Report],
          "Durability": [Durability], "Stalls": [Stalls, SilentServer, PostgreSQLSpellings], "Spool": [SpoolRows]}

if __name__ == "__main__":
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case) for case in GROUPS[sys.argv[3]])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
