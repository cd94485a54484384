#!/usr/bin/env python3
"""The station records' tests of results_Figures: LineRecords, ReportedRuns,
IncrementalExport, CardAndFixture, HandWorked, Figures.

usage: results_Figures_test.py CHECK_SIM RESULTS CHECK_HOST
"""
import calendar
import csv
import hashlib
import io
import json
import os
import pwd
import re
import shutil
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time

from results_common import (
    AS_ROOT,
    CHECK_SIM,
    NOBODY,
    REPORT_FACTS,
    RESULTS,
    StoreCase,
    main,
    missing,
    reachable_by_nobody,
    run,
    sql_literal,
    unprivileged,
)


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
        self.assertEqual(history[0][:6], ["attempt", "started", "station", "slot", "operator", "result"])
        self.assertEqual([(r[0], r[5]) for r in history[1:]], [("1", "FAIL"), ("2", "FAIL"), ("3", "PASS")])
        self.assertTrue(all(re.fullmatch(r"0000:00:0[a-h]\.0", r[3]) for r in history[1:]), history)
        self.assertTrue(history[1][8].startswith("05 "), history[1])
        self.assertTrue(history[2][8].startswith("03 "), history[2])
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

    def test_json_export_laid_out_alike_whatever_its_count(self):
        """One document dumped with an indent of one, whether it holds no
        run, exactly one or many: a reader that diffs exports, or reads
        the closing bracket on its own line, meets one layout."""
        for count, filters in [(0, ["--serial", "NOBODY"]), (1, ["--serial", "A1"]), (7, [])]:
            with self.subTest(runs=count):
                text = self.results("export", "--json", *filters)[0]
                document = json.loads(text)
                self.assertEqual(len(document["runs"]), count)
                # The layout, not the digits a fraction is written with: a
                # duration may have more than one shortest-enough spelling.
                fractions = re.compile(r"-?\d+\.\d+(?:e-?\d+)?")
                self.assertEqual(fractions.sub("F", text),
                                 fractions.sub("F", json.dumps(document, indent=1, ensure_ascii=False) + "\n"))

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
            # The pairs' own times, each direction that settled.
            self.assertEqual(record.pop("settle_times"), [
                {"pair": pair["pair"], "direction": way, "settle_micros": d["settle_micros"], "marginal": d["marginal"]}
                for pair in report["pairs"] for way, d in pair["directions"].items() if d["settle_micros"] is not None])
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
        self.assertEqual([(r[0], r[2], r[5]) for r in history[1:]], [("2", "S1", "FAIL"), ("3", "S1", "PASS")])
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
                    code, out, err = run([CHECK_SIM, "--passes", "1", "--db", "postgresql://127.0.0.1:1/line"], env)
                    self.assertIn("PASS", out)
                    self.assertEqual(code, 4)
                    self.assertRegex(err, r"is not kept: .*nor did the spool \(.*symlink of another user")
                    if dangling:
                        self.assertFalse(os.path.exists(victim))
                    else:
                        self.assertEqual(open(victim).read(), "root's own\n")


if __name__ == "__main__":
    main()
