#!/usr/bin/env python3
"""The station records' tests of results_PostgreSQL: PostgreSQLStations,
PostgreSQLPlans, PostgreSQLRoundTrips, PostgreSQLQuestions,
HandWorkedPostgreSQL.

usage: results_PostgreSQL_test.py CHECK_SIM RESULTS CHECK_HOST
"""
import json
import os
import re
import shutil
import sqlite3
import subprocess
import time

from results_common import (
    CHECK_SIM,
    KilledChecks,
    PostgreSQLCase,
    PostgreSQLServer,
    RESULTS,
    StationsCase,
    StoppableServer,
    StoreCase,
    Workers,
    main,
    missing,
    run,
    sql_literal,
)
from results_Figures_test import HandWorked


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


class PostgreSQLStations(KilledChecks, StoppableServer, StationsCase):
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
        self.assert_kept_after_kills(self.server.url)

    def test_newer_schema_refused(self):
        self.check("--serial", "P1", url=self.server.url, status=0)
        subprocess.run(["psql", "-q", "-h",
                        self.server.socket, "-U", "tarnovelix", "postgres", "-c",
                        "UPDATE tarnovelix_schema SET version = 99"], check=True, capture_output=True)
        _, out, err = self.check("--serial", "P2", url=self.server.url, status=0)
        self.assertIn("schema version 99", err)
        _, err = self.results("summary", url=self.server.url, status=1)
        self.assertIn("schema version 99", err)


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


class PostgreSQLRoundTrips(PostgreSQLCase):
    """What a check sends to the server, write by write, as strace sees it:
    the connection's start, the schema's version, the record whole, then
    the card's tally in the store's kept figures, and the goodbye."""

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
                record = [w for w in writes if "INSERT INTO runs" in w]
                self.assertEqual(len(record), 1)
                # Before the record, the start and the version alone; after
                # it, nothing of the run's own rows, only the tally of its card.
                shown = "\n".join(w[:200] for w in writes)
                self.assertEqual(writes.index(record[0]), 2, shown)
                for later in writes[3:]:
                    self.assertNotRegex(later, r"INSERT INTO (runs|pair_failures)|UPDATE runs", shown)
                self.assertTrue(any("kept_" in w for w in writes[3:]), shown)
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
    UPDATE runs SET failure_rows = 1 WHERE result = 'fail';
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
            "'stuck_low', ''", "'stuck_low', repeat('m', 1001)").replace(
            "UPDATE runs SET failure_rows = 1 WHERE result = 'fail';", "")
        self.assertNotIn("recorded", before)
        self.assertNotIn("failure_rows", before)
        self.psql("ALTER TABLE runs DROP CONSTRAINT runs_serial_length, DROP CONSTRAINT runs_operator_length,"
                  " DROP CONSTRAINT runs_station_length, DROP CONSTRAINT runs_reason_length,"
                  " DROP CONSTRAINT runs_program_version_length;"
                  " ALTER TABLE pair_failures DROP CONSTRAINT pair_failures_message_length;"
                  " DROP INDEX runs_by_recording, runs_by_recording_time, runs_by_fixture,"
                  " pair_failures_by_pair_run_verdict;"
                  " CREATE INDEX pair_failures_by_pair ON pair_failures (pair, run_id);"
                  " CREATE INDEX pair_failures_by_verdict ON pair_failures (pair, verdict);"
                  " ALTER TABLE runs DROP COLUMN recorded, DROP COLUMN recorded_us, DROP COLUMN part,"
                  " DROP COLUMN part_revision, DROP COLUMN lot, DROP COLUMN fixture, DROP COLUMN failure_rows;"
                  " DROP TABLE run_settle_times; UPDATE tarnovelix_schema SET version = 3;"
                  " DROP FUNCTION kept_pending_mark CASCADE; DROP FUNCTION kept_tallies_cleared CASCADE;"
                  " DROP TABLE kept_groups, kept_pairs, kept_counts, kept_cards, kept_failing, kept_pending;"
                  + before.format(runs=3))
        self.check("--serial", "N1", "--fixture", "LB-1", url=self.server.url, status=0)
        runs = json.loads(self.results("export", "--json", url=self.server.url)[0])["runs"]
        self.assertEqual([(r["run_id"], r["fixture"]) for r in runs],
                         [("run-0000000", None), ("run-0000001", None), ("run-0000002", None), (runs[3]["run_id"], "LB-1")])
        out, _ = self.results("export", "--json", "--after", "run-0000002", url=self.server.url)
        self.assertEqual([r["serial"] for r in json.loads(out)["runs"]], ["N1"])
        self.assertEqual(self.psql("SELECT version FROM tarnovelix_schema").strip(), "13")
        self.assertEqual(self.psql(indexes), today)
        self.assertEqual(self.psql(bounds), bounded)
        # The older texts past their bounds cut to them, as the check cuts its own.
        self.assertEqual([r["operator"] for r in runs[:3]], ["op", "o" * 61 + "...", "op"])
        self.assertEqual({f["message"] for r in runs for f in r["failures"]}, {"m" * 997 + "..."})

    def test_export_memory_does_not_grow_with_the_store(self):
        runs = 100000
        self.check("--serial", "M0", url=self.server.url, status=0)
        self.psql("DELETE FROM pair_failures; DELETE FROM run_settle_times; DELETE FROM runs;" + self.FILL.format(runs=runs))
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
        self.psql("DELETE FROM pair_failures; DELETE FROM run_settle_times; DELETE FROM runs;" + self.FILL.format(runs=20000) + "ANALYZE;")
        env = dict(self.env, PGOPTIONS="-c session_preload_libraries=auto_explain -c auto_explain.log_min_duration=0")
        station = "sqlite:" + os.path.join(self.folder.path, "station.sqlite")
        # The whole line's summary reads the figures the store keeps (its
        # cards tallied by the export, the first question), no run.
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
                if name == "summary":
                    self.assertEqual(plans, [])
                    continue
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
        sql = "DELETE FROM pair_failures; DELETE FROM run_settle_times; DELETE FROM runs;"
        for row in runs:
            sql += f"INSERT INTO runs ({columns}) VALUES ({', '.join(map(sql_literal, row))});"
        for row in failures:
            sql += f"INSERT INTO pair_failures VALUES ({', '.join(map(sql_literal, row))});"
        sql += f"UPDATE runs SET failure_rows = {len(failures)} WHERE run_id = 'run-b';"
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
        self.psql("DELETE FROM pair_failures; DELETE FROM run_settle_times; DELETE FROM runs;" + self.FILL.format(runs=100000))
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
        # A summary that reads the runs, not the line's kept figures.
        expected = {"summary": (["summary", "--since", "1970-01-02"], r"\nall +all +1 "), "export": (["export", "--json"], r'"serial": "B1"'),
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


if __name__ == "__main__":
    main()
