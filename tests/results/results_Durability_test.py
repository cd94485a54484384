#!/usr/bin/env python3
"""The station records' tests of results_Durability: Durability.

usage: results_Durability_test.py CHECK_SIM RESULTS CHECK_HOST
"""
import fcntl
import os
import re
import shutil
import signal
import sqlite3

from results_common import (
    CHECK_HOST,
    CHECK_SIM,
    FakeSysfs,
    KilledChecks,
    Started,
    StoreCase,
    drop_kept_tallies,
    main,
    missing,
    run,
    wait_until,
)


class Durability(KilledChecks, StoreCase):
    """Whatever ends a check after its verdict line, its run is kept and sent
    once; a run that ends without a verdict is recorded as aborted or error."""

    def setUp(self):
        super().setUp()
        # LeakSanitizer cannot work under ptrace, nor in a run that a signal ends.
        self.env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"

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

    def test_in_its_store_when_the_fourth_sync_returns(self):
        # The station's SQLite store takes the run in one transaction: a
        # kill at any sync after the fourth finds it there, not spooled.
        strace = shutil.which("strace") or missing("strace")
        self.check("--serial", "S0", status=0)
        spool = os.path.join(self.folder.data, "tarnovelix", "spool.sqlite")
        for serial, fault in (("S1", []), ("S2", ["--fault", "stuck0:L5"])):
            with self.subTest(serial=serial):
                code, out, err = run([strace, "-f", "-o", "/dev/null", "-e",
                                      "inject=fdatasync:signal=SIGKILL:when=5+", CHECK_SIM, "--passes", "1",
                                      "--db", self.url, "--serial", serial] + fault, self.env)
                self.assertRegex(out, r"(?m)^(PASS|FAIL) ", err)
                stored = sqlite3.connect(self.url[len("sqlite:"):])
                self.assertEqual(stored.execute("SELECT result FROM runs WHERE serial = ?", (serial,)).fetchall(),
                                 [("fail" if fault else "pass",)])
                failures = stored.execute("SELECT COUNT(*) FROM pair_failures f JOIN runs r ON r.run_id = f.run_id"
                                          " WHERE r.serial = ?", (serial,)).fetchone()[0]
                self.assertEqual(failures > 0, bool(fault))
                stored.close()
                if os.path.exists(spool):
                    self.assertEqual(sqlite3.connect(spool).execute("SELECT COUNT(*) FROM spool").fetchone(), (0,))

    def test_a_store_of_an_older_schema_is_brought_up_to_date_after_the_verdict(self):
        # Bringing a store up to date may take seconds: the run is spooled
        # first, and a kill at the upgrade's first sync finds it there.
        strace = shutil.which("strace") or missing("strace")
        self.check("--serial", "U0", status=0)
        stored = sqlite3.connect(self.url[len("sqlite:"):], isolation_level=None)
        drop_kept_tallies(stored)
        stored.executescript("DROP TABLE run_settle_times; DROP INDEX runs_by_part_result;"
                              " ALTER TABLE runs DROP COLUMN failure_rows;"
                              " UPDATE tarnovelix_schema SET version = 8;")
        code, out, err = run([strace, "-f", "-o", "/dev/null", "-e", "inject=fdatasync:signal=SIGKILL:when=5+",
                              CHECK_SIM, "--passes", "1", "--db", self.url, "--serial", "U1"], self.env)
        self.assertRegex(out, r"(?m)^PASS ", err)
        self.assertEqual(stored.execute("SELECT version FROM tarnovelix_schema").fetchall(), [(8,)])
        self.assertEqual(stored.execute("SELECT serial FROM runs").fetchall(), [("U0",)])
        stored.close()
        self.results("sync")
        self.kept_once(self.runs_of(), ["U0", "U1"])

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


if __name__ == "__main__":
    main()
