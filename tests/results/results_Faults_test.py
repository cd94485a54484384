#!/usr/bin/env python3
"""The station records' tests of results_Faults: StoreFaults.

usage: results_Faults_test.py CHECK_SIM RESULTS CHECK_HOST
"""
import json
import os
import sqlite3
import stat
import subprocess
import threading

from results_common import AS_ROOT, CHECK_SIM, RESULTS, StoreCase, main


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


if __name__ == "__main__":
    main()
