#!/usr/bin/env python3
"""The station records' tests of results_Import: Import, ExportFiles,
LibpqLoading.

usage: results_Import_test.py CHECK_SIM RESULTS CHECK_HOST
"""
import json
import os
import random
import re
import shutil
import sqlite3
import subprocess

from results_common import (
    AS_ROOT,
    CHECK_SIM,
    ExportFileImport,
    PostgreSQLCase,
    PostgreSQLServer,
    RESULTS,
    StallingProxy,
    StoreCase,
    made_run,
    main,
    missing,
    run,
    wait_until,
)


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

    def test_failures_read_for_the_runs_stored_with_them_whatever_their_result(self):
        """Failures are read only for the runs recorded with some: a check's,
        an import's whatever its result, and those of a store brought up to
        date from before their count was kept. Every output is the one read
        with each run's failures looked up."""
        runs = [made_run(i, failures=(3, 17) if i % 3 == 0 else ()) for i in range(10)]
        for i, result, reason in [(0, "PASS", None), (3, "ABORTED", "stopped"), (6, "ERROR", "card lost")]:
            runs[i].update(result=result, reason=reason)
        empty = "sqlite:" + os.path.join(self.folder.path, "empty.sqlite")
        path = self.write("runs.json", json.dumps(dict(json.loads(self.results("export", "--json", url=empty)[0]),
                                                       runs=runs)))
        page = os.path.join(self.folder.path, "page.html")

        def outputs(url):
            self.results("report", page, "--utc", url=url)
            made = re.compile(r"; made \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\.")  # the page's own time
            html = open(page, encoding="utf-8").read()
            self.assertRegex(html, made)
            return [self.results("export", "--json", url=url)[0], self.results("export", "--csv", url=url)[0],
                    made.sub("", html)]

        fresh = "sqlite:" + os.path.join(self.folder.path, "fresh.sqlite")
        for name, url in [("SQLite", fresh), ("PostgreSQL", self.server.url)]:
            def execute(sql):
                if url == fresh:
                    sqlite3.connect(url[len("sqlite:"):], isolation_level=None).executescript(sql)
                else:
                    self.psql(sql)

            with self.subTest(name):
                self.import_file(url, path)
                self.check("--serial", "K1", "--fault", "stuck0:L5", url=url, status=1)
                stored = outputs(url)
                failures = {r["run_id"]: len(r["failures"]) for r in json.loads(stored[0])["runs"]}
                self.assertEqual([failures[r["run_id"]] for r in runs], [2, 0, 0, 2, 0, 0, 2, 0, 0, 2])
                self.assertGreater(sum(failures.values()), 8)  # the check's too
                execute("UPDATE runs SET failure_rows = 1;")
                self.assertEqual(outputs(url), stored)
                execute("ALTER TABLE runs DROP COLUMN failure_rows; UPDATE tarnovelix_schema SET version = 12;")
                self.assertEqual(outputs(url), stored)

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
                self.psql("DROP TABLE IF EXISTS pair_failures, run_settle_times, runs, tarnovelix_schema, kept_groups,"
                          " kept_pairs, kept_counts, kept_cards, kept_failing, kept_pending CASCADE")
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


if __name__ == "__main__":
    main()
