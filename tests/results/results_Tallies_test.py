#!/usr/bin/env python3
"""The station records' tests of results_Tallies: the line's figures that
the store keeps as runs arrive, beside the same figures worked out of every
run, on SQLite and on a PostgreSQL server of the test's own.

usage: results_Tallies_test.py CHECK_SIM RESULTS CHECK_HOST
"""
import json
import os
import random
import re
import sqlite3
import subprocess
import time
import uuid

from results_common import (
    CHECK_SIM,
    ExportFileImport,
    PostgreSQLServer,
    RESULTS,
    StoreCase,
    drop_kept_tallies,
    made_run,
    main,
)

SLICES = ["station", "day", "week", "month", "part", "lot", "operator", "fixture"]


def line_run(rng, i, serial, started_us):
    """A run of the line: any station, part, lot, operator and fixture, a
    verdict or none, some pairs failed."""
    result = rng.choice(["PASS", "PASS", "PASS", "FAIL", "FAIL", "ERROR", "ABORTED"])
    run = made_run(i, failures=tuple(rng.sample(range(32), rng.randint(1, 3))) if result == "FAIL" else ())
    run.update(run_id=str(uuid.UUID(int=(1 << 64) + i, version=4)), serial=serial, started_us=started_us,
               started=time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(started_us // 1000000)) +
               ".%03dZ" % (started_us // 1000 % 1000),
               station=rng.choice(["st 1", "st 2", "st 3"]), part=rng.choice(["P-1", "P-2", "P-3", None]),
               lot=rng.choice(["L1", "L2", None]), operator=rng.choice(["Zoë", "ann", None]),
               fixture=rng.choice(["fx-1", "fx-2"]), result=result,
               reason="stopped" if result in ("ERROR", "ABORTED") else None,
               duration_seconds=rng.choice([0.5, 1.25, 3.0]))
    for failure in run["failures"]:
        failure["verdict"] = rng.choice(["stuck_low", "open", "shorted"])
    return run


class KeptTallies(ExportFileImport, StoreCase):
    """What summary and the page show of the whole line, read from the
    tallies the store keeps, is what they work out of every run."""

    def setUp(self):
        super().setUp()
        self.env["TZ"] = "UTC"

    def runs_of_the_line(self):
        """300 cards over 40 days, up to four runs each, a tenth of the
        runs without a serial; in two files, each shuffled, the second
        holding runs started before those of the first."""
        rng = random.Random(36)
        runs = []
        day_us = 86400 * 1000000
        for card in range(300):
            serial = f"K{card:03d}"
            start = 1797000000000000 + rng.randrange(40) * day_us + rng.randrange(day_us)
            for attempt in range(rng.randint(1, 4)):
                runs.append(line_run(rng, len(runs), serial, start + attempt * rng.randrange(3600, 3 * day_us)))
        for i in range(40):
            runs.append(line_run(rng, len(runs), None, 1797000000000000 + rng.randrange(40 * day_us)))
        rng.shuffle(runs)
        # The later half of each card's runs first: the earlier arrive late
        # and renumber the attempts stored.
        late = [r for r in runs if r["serial"] and int(r["serial"][1:]) % 3 == 0 and r["started_us"] % 2 == 0]
        early = [r for r in runs if r not in late]
        return early, late

    def import_runs(self, url, runs, name):
        path = self.write(name, json.dumps({"format_version": 2, "runs": runs}))
        self.import_file(url, path)

    def record_at_once(self, url):
        """Four checks at once, on cards the line has seen and new ones."""
        script = ('for s in "$@"; do f=; case $s in *1) f="--fault stuck0:L5";; esac; '
                  '"$0" --passes 1 --db "$URL" --serial "$s" --station st-$s $f >/dev/null 2>&1; done')
        env = dict(self.env, URL=url)
        workers = [subprocess.Popen(["bash", "-c", script, CHECK_SIM] + [f"K{w * 7 + k:03d}" for k in range(3)] +
                                    [f"N{w}{k}" for k in range(3)], env=env, cwd=self.folder.path)
                   for w in range(4)]
        for worker in workers:
            self.assertEqual(worker.wait(timeout=300), 0)

    def kept_beside_worked_out(self, url, what):
        """summary of the whole line by every slice, and the page, each
        from the kept tallies and worked out of the runs."""
        for by in [None] + SLICES:
            args = [] if by is None else ["--by", by]
            kept = self.results("summary", *args, url=url)[0]
            # A start since 1970-01-02 chooses every run of the line (its
            # first is in 2026), and the figures are worked out of them.
            worked_out = self.results("summary", "--since", "1970-01-02", *args, url=url)[0]
            self.assertEqual(kept, worked_out, f"{what}: summary {args}")
        pages = []
        # A zone of UTC's days by another name: the page works its figures out.
        for zone in ("UTC", "UTC+0"):
            path = os.path.join(self.folder.path, f"page-{zone}.html")
            done = subprocess.run([RESULTS, "--db", url, "report", path], env=dict(self.env, TZ=zone),
                                  capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            page = open(path).read()
            page = re.sub(r'<p class="meta">In .*?</p>', "", page)
            page = re.sub(r'<p class="meta" id="zone">.*?</p>', "", page).replace("TZ UTC+0, ", "")
            pages.append(page)
        self.assertIn("All cards that still fail", pages[0])
        self.assertEqual(pages[0], pages[1], f"{what}: the page")

    def assert_tallies_read(self, count):
        """The kept tallies are read, not the runs: nothing left to tally."""
        self.assertEqual(count("SELECT COUNT(*) FROM kept_pending"), 0)
        self.assertGreater(count("SELECT COUNT(*) FROM kept_groups"), 0)

    def line_recorded_every_way(self, url, edit, count, spooled, to_schema_11):
        early, late = self.runs_of_the_line()
        self.import_runs(url, early, "early.json")
        self.assert_tallies_read(count)
        self.kept_beside_worked_out(url, "imported")
        self.import_runs(url, late, "late.json")
        self.assert_tallies_read(count)
        self.kept_beside_worked_out(url, "late runs imported")
        self.record_at_once(url)
        spooled()
        # Another program's change to the runs and failures.
        edit("UPDATE runs SET station = 'st 9' WHERE serial IN ('K010', 'K011')")
        edit("DELETE FROM pair_failures WHERE run_id IN (SELECT run_id FROM runs WHERE serial = 'K012')")
        self.check("--serial", "K013", url=url, status=0)
        self.assert_tallies_read(count)
        self.kept_beside_worked_out(url, "recorded at once, spooled and edited")
        # A store of schema 11, which kept no tallies: its next question
        # brings it up to date and tallies every card.
        to_schema_11()
        edit("ALTER TABLE runs DROP COLUMN failure_rows")
        edit("UPDATE tarnovelix_schema SET version = 11")
        self.results("summary", url=url)
        self.assertEqual(count("SELECT version FROM tarnovelix_schema"), 13)
        self.assert_tallies_read(count)
        self.kept_beside_worked_out(url, "brought up to schema 13")

    def test_a_page_in_another_zone_has_that_zones_days(self):
        """The kept days are UTC's: a page in Tokyo, where the line's
        evening is the next morning, works its days out of the runs."""
        rng = random.Random(7)
        day_us = 86400 * 1000000
        evening_us = 1797000000000000 // day_us * day_us + 20 * 3600 * 1000000
        # More cards than the page shows each of, so that it reads the kept tallies where it may.
        self.import_runs(self.url, [line_run(rng, i, f"Z{i:03d}", evening_us + i * 1000000) for i in range(210)],
                         "evening.json")
        utc_day, next_day = (time.strftime("%Y-%m-%d", time.gmtime(evening_us // 1000000 + d * 86400))
                             for d in (0, 1))
        for zone, day, not_day in (("UTC", utc_day, next_day), ("Asia/Tokyo", next_day, utc_day)):
            with self.subTest(zone):
                path = os.path.join(self.folder.path, "page.html")
                done = subprocess.run([RESULTS, "--db", self.url, "report", path], env=dict(self.env, TZ=zone),
                                      capture_output=True, text=True, timeout=120)
                self.assertEqual(done.returncode, 0, done.stderr)
                per_day = re.search(r'id="station-yield-per-day".*?</table>', open(path).read()).group(0)
                self.assertIn(f", {day}: first-pass yield", per_day)
                self.assertNotIn(not_day, per_day)

    def test_sqlite_keeps_what_its_runs_add_up_to(self):
        path = self.url[len("sqlite:"):]

        def edit(sql):
            with sqlite3.connect(path) as db:
                db.execute(sql)

        def count(sql):
            with sqlite3.connect(path) as db:
                return db.execute(sql).fetchone()[0]

        def spooled():
            # Kept in the spool while the store is locked, then sent by sync.
            for serial in ("K020", "S1"):
                self.spool_while_locked(serial)
            self.results("sync")

        def to_schema_11():
            with sqlite3.connect(path) as db:
                drop_kept_tallies(db)

        self.line_recorded_every_way(self.url, edit, count, spooled, to_schema_11)

    def test_postgresql_keeps_what_its_runs_add_up_to(self):
        server = PostgreSQLServer(self.folder)
        try:
            self.postgresql_line(server)
        finally:
            server.stop()

    def postgresql_line(self, server):

        def psql(sql):
            done = subprocess.run(["psql", "-qAtX", "-v", "ON_ERROR_STOP=1", "-h", server.socket, "-U", "tarnovelix",
                                   "postgres"], input=sql, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            return done.stdout

        def spooled():
            # Kept in the spool while the server is stopped, then sent by sync.
            server.stop()
            for serial in ("K020", "S1"):
                self.check("--serial", serial, url=server.url, status=0)
            server.start()
            self.results("sync", url=server.url)

        count = lambda sql: int(psql(sql).strip())
        def to_schema_11():
            psql("DROP FUNCTION kept_pending_mark CASCADE; DROP FUNCTION kept_tallies_cleared CASCADE;"
                 " DROP TABLE kept_groups, kept_pairs, kept_counts, kept_cards, kept_failing, kept_pending")

        self.line_recorded_every_way(server.url, psql, count, spooled, to_schema_11)
        # TRUNCATE, which fires no row's trigger.
        psql("TRUNCATE pair_failures")
        self.kept_beside_worked_out(server.url, "failures truncated")
        self.assert_tallies_read(count)


if __name__ == "__main__":
    main()
