#!/usr/bin/env python3
"""The station records' tests of results_SQLite: SQLiteStations.

usage: results_SQLite_test.py CHECK_SIM RESULTS CHECK_HOST
"""
import os
import sqlite3

from results_common import (
    CHECK_SIM,
    RESULTS,
    StationsCase,
    Workers,
    main,
    reachable_by_nobody,
    run,
    unprivileged,
)


class SQLiteStations(StationsCase):
    """Several checks on one machine into one SQLite file."""

    def test_eight_checks_at_once(self):
        workers = Workers(self.folder, self.env, self.url)
        self.assertEqual(workers.finish(self), 0, "\n".join(workers.warnings))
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


if __name__ == "__main__":
    main()
