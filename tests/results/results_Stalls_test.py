#!/usr/bin/env python3
"""The station records' tests of results_Stalls: Stalls, SilentServer,
PostgreSQLSpellings.

usage: results_Stalls_test.py CHECK_SIM RESULTS CHECK_HOST
"""
import json
import os
import subprocess
import sys
import time

from results_common import (
    CHECK_HOST,
    FakeSysfs,
    KilledChecks,
    PostgreSQLCase,
    PostgreSQLServer,
    RESULTS,
    StallingProxy,
    Started,
    StoppableServer,
    StoreCase,
    main,
    run,
    wait_until,
)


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

    kept_once = KilledChecks.kept_once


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


if __name__ == "__main__":
    main()
