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

    def test_full_disks(self):
        """The store's disk full, then the spool's too, on one small tmpfs or
        two: while the spool's disk takes the run it waits there and the
        verdict's status stands; where no disk takes it the verdict is still
        shown, one line says the run is not kept, and the check ends with
        status 4. Once the disks have room, the next runs are kept."""
        if not AS_ROOT:
            self.skipTest("small file systems of their own need root (mount -t tmpfs in unshare -m)")
        kept_in_spool = r"^tarnovelix-check-sim: warning: run \S+ not recorded \(.*full.*\); kept in .*\n$"
        not_kept = (r"^tarnovelix-check-sim: run \S+ is not kept: the store did not take it \(.*full.*\), "
                    r"nor did the spool \(.*full.*\)\n$")
        cases = [
            # (what, where the spool is, status of the failing card's check, its line, the serials kept)
            ("the store's disk full", "a disk with room", 1, kept_in_spool, ["F1", "F2", "F3"]),
            ("one disk for both, full", "the store's disk", 4, not_kept, ["F1", "F3"]),
            ("two disks, both full", "a full disk of its own", 4, not_kept, ["F1", "F3"]),
        ]
        for what, spool_on, status, line, serials in cases:
            with self.subTest(what):
                case = self.folder.make(what.replace(" ", "-").replace(",", "").replace("'", ""))
                store_disk = os.path.join(case, "store-disk")
                spool_disk = {"a disk with room": os.path.join(case, "data"), "the store's disk": store_disk,
                              "a full disk of its own": os.path.join(case, "spool-disk")}[spool_on]
                disks = " ".join([store_disk] + ([spool_disk] if spool_on == "a full disk of its own" else []))
                for disk in {store_disk, spool_disk}:
                    os.makedirs(disk, exist_ok=True)
                url = "sqlite:" + os.path.join(store_disk, "results.sqlite")
                # In a mount namespace of its own: 256 KiB tmpfs mounts, filled, then freed.
                script = f"""
                    set -e
                    for disk in {disks}; do mount -t tmpfs -o size=256k tmpfs $disk; done
                    "$0" --passes 1 --db {url} --serial F1 >/dev/null
                    for disk in {disks}; do head -c 1M /dev/zero >$disk/filler 2>/dev/null || true; done
                    set +e
                    "$0" --passes 1 --db {url} --serial F2 --fault stuck0:L5 >{case}/full.out 2>{case}/full.err
                    echo $? >{case}/full.status
                    set -e
                    for disk in {disks}; do rm $disk/filler; done
                    "$1" --db {url} sync >/dev/null
                    "$0" --passes 1 --db {url} --serial F3 >/dev/null
                    "$1" --db {url} export --json >{case}/export.json
                """
                subprocess.run(["unshare", "-m", "sh", "-c", script, CHECK_SIM, RESULTS],
                               env=dict(self.env, XDG_DATA_HOME=spool_disk), check=True, timeout=120)
                self.assertEqual(open(os.path.join(case, "full.status")).read(), f"{status}\n")
                self.assertRegex(open(os.path.join(case, "full.out")).read(), r"(?m)^FAIL card at ")
                self.assertRegex(open(os.path.join(case, "full.err")).read(), line)
                runs = json.loads(open(os.path.join(case, "export.json")).read())["runs"]
                self.assertEqual([r["serial"] for r in runs], serials)


if __name__ == "__main__":
    main()
