#!/usr/bin/env python3
"""The station records' tests of results_Spool: SpoolRows.

usage: results_Spool_test.py CHECK_SIM RESULTS CHECK_HOST
"""
import glob
import json
import os
import sqlite3

from results_common import StoreCase, main


class SpoolRows(StoreCase):
    """The spool's rows by their store however its URL is spelled, and rows
    that cannot be sent set aside out of the way of the rest."""

    def spool_path(self):
        return os.path.join(self.folder.data, "tarnovelix", "spool.sqlite")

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


if __name__ == "__main__":
    main()
