#!/usr/bin/env python3
"""The station records' tests of results_Spool: SpoolRows.

usage: results_Spool_test.py CHECK_SIM RESULTS CHECK_HOST
"""
import glob
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import time

from results_common import AS_ROOT, CHECK_SIM, RESULTS, StoreCase, first_program, main, missing, run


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

    def runs_spooled_for_a_store_not_there_yet(self, count):
        """count runs kept in the spool for a store whose folder is made
        later; their serials in the order spooled."""
        url = "sqlite:" + os.path.join(self.folder.path, "later", "store.sqlite")
        serials = [f"D{i:02d}" for i in range(count)]
        for serial in serials:
            _, _, err = self.check("--serial", serial, url=url, status=0)
            self.assertIn("kept in", err)
        return url, serials

    def spool_pages(self):
        """The spool's b-trees as SQLite lays them out: each one's pages in
        the order of its keys, with the rows each holds."""
        spool = sqlite3.connect(self.spool_path())
        trees = {}
        for name, pageno, pagetype, cells in spool.execute(
                "SELECT name, pageno, pagetype, ncell FROM dbstat ORDER BY name, path"):
            trees.setdefault(name, []).append((pageno, pagetype, cells))
        spool.close()
        return trees

    def test_a_damaged_spool_is_set_aside_and_its_readable_runs_kept(self):
        """Pages of a real spool overwritten with garbage, its header intact:
        the first program that opens it (a check, spool or sync) moves the
        file aside whole, says in one line how many runs it salvaged and
        where the file went, and keeps each run that SQLite can still read
        in a new spool, in order; those are sent, and the new spool takes
        the runs after."""
        cases = [
            # (what is overwritten, the program that meets it first)
            ("two leaves of waiting runs", "check"),
            ("the index of run ids", "spool"),
            ("every page after the first", "sync"),
        ]
        for what, first in cases:
            with self.subTest(what):
                shutil.rmtree(os.path.join(self.folder.path, "later"), ignore_errors=True)
                for path in glob.glob(self.spool_path() + "*"):
                    os.remove(path)
                url, serials = self.runs_spooled_for_a_store_not_there_yet(40)
                trees = self.spool_pages()
                leaves = [(page, cells) for page, kind, cells in trees["spool"] if kind == "leaf"]
                self.assertGreater(len(leaves), 4)
                pages = os.path.getsize(self.spool_path()) // 4096
                overwritten = {"two leaves of waiting runs": [page for page, _ in leaves[1:3]],
                               "the index of run ids": [page for page, _, _ in trees["sqlite_autoindex_spool_1"]],
                               "every page after the first": list(range(2, pages + 1))}[what]
                # The runs in the leaves left whole, in the order spooled.
                salvageable, first_row = [], 0
                for page, cells in leaves:
                    if page not in overwritten and 2 not in overwritten:
                        salvageable += serials[first_row:first_row + cells]
                    first_row += cells
                garbage = random.Random(what)
                with open(self.spool_path(), "r+b") as f:
                    for page in overwritten:
                        f.seek((page - 1) * 4096)
                        f.write(garbage.randbytes(4096))
                damaged = open(self.spool_path(), "rb").read()
                os.makedirs(os.path.join(self.folder.path, "later"))
                if first == "check":
                    _, _, err = self.check("--serial", "D99", url="postgresql://127.0.0.1:1/away", status=0)
                elif first == "spool":
                    out, err = self.results("spool")
                    self.assertEqual(self.table(out), [["waiting", "for the store"], [str(len(salvageable)), url]])
                else:
                    out, err = self.results("sync", url=url)
                    self.assertEqual(out, f"sent {len(salvageable)} spooled runs to {url} (0 of them were there "
                                          "already)\n" if salvageable else f"no spooled runs for {url}\n")
                line = re.match(rf"{first_program(first)}: warning: the spool {re.escape(self.spool_path())} is "
                                rf"damaged \([^\n]+\); {len(salvageable)} runs salvaged into a new one, the damaged "
                                rf"file moved to ({re.escape(self.spool_path())}\.damaged-\d+)\n", err)
                self.assertTrue(line, err)
                self.assertEqual(open(line.group(1), "rb").read(), damaged)
                if first != "sync":
                    self.results("sync", url=url)
                if salvageable:
                    self.assertEqual([r["serial"] for r in self.exported_runs(url=url)], salvageable)
                self.assertRegex(self.results("spool", url=url)[0],
                                 r"^waiting  for the store\n      1  postgresql://\S*127\.0\.0\.1:1/away\n$"
                                 if first == "check" else "^the spool is empty\n$")
                _, _, err = self.check("--serial", "D98", url=url, status=0)
                self.assertEqual(err, "")
                self.assertEqual(len(glob.glob(self.spool_path() + ".damaged-*")), 1)
                os.remove(line.group(1))

    def test_a_program_killed_while_it_sets_a_damaged_spool_aside_loses_no_run(self):
        """Ended by SIGKILL at its first sync to the disk while it salvages
        a damaged spool, a program leaves the spool where it was; the next
        one salvages it."""
        strace = shutil.which("strace") or missing("strace")
        url, serials = self.runs_spooled_for_a_store_not_there_yet(20)
        leaves = [(page, cells) for page, kind, cells in self.spool_pages()["spool"] if kind == "leaf"]
        with open(self.spool_path(), "r+b") as f:
            f.seek((leaves[1][0] - 1) * 4096)
            f.write(random.Random(1).randbytes(4096))
        damaged = open(self.spool_path(), "rb").read()
        # LeakSanitizer cannot work under ptrace, and would fail the run at its end.
        env = dict(self.env, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        code, _, _ = run([strace, "-f", "-o", "/dev/null", "-e", "inject=fsync,fdatasync:signal=SIGKILL",
                          RESULTS, "spool"], env)
        self.assertEqual(code, -signal.SIGKILL)
        self.assertEqual(open(self.spool_path(), "rb").read(), damaged)
        out, err = self.results("spool")
        salvaged = len(serials) - leaves[1][1]
        self.assertIn(f"; {salvaged} runs salvaged into a new one", err)
        self.assertEqual(self.table(out), [["waiting", "for the store"], [str(salvaged), url]])

    def test_a_damaged_spools_set_aside_runs_are_salvaged_with_their_reasons(self):
        """Runs set aside by a sync, one of them long enough to run on in
        pages of its own that are then overwritten: salvaged, the spool
        keeps the others set aside as they were listed (when, which store,
        why), in their order, and the runs still waiting; the next sync
        sends those and leaves the set-aside runs listed."""
        url, serials = self.runs_spooled_for_a_store_not_there_yet(10)
        spool = sqlite3.connect(self.spool_path())
        rows = spool.execute("SELECT run_id, record FROM spool ORDER BY rowid").fetchall()
        unreadable = {2: rows[2][1][:40], 4: rows[4][1] + "x" * 20000, 6: "{", 8: rows[8][1][:-1]}
        for i, record in unreadable.items():
            spool.execute("UPDATE spool SET record = ? WHERE run_id = ?", (record, rows[i][0]))
        spool.commit()
        spool.close()
        os.makedirs(os.path.join(self.folder.path, "later"))
        out, _ = self.results("sync", url=url)
        self.assertIn("4 spooled runs set aside", out)
        later = "sqlite:" + os.path.join(self.folder.path, "later2", "store.sqlite")
        for serial in ("E0", "E1", "E2"):
            self.check("--serial", serial, url=later, status=0)
        listed = self.results("spool")[0].split("\n\n")
        aside = self.table(listed[-1])
        self.assertEqual([r[1] for r in aside[1:]], [rows[i][0] for i in sorted(unreadable)])
        long_run = [r[1] for r in aside].index(rows[4][0])

        overflow = [page for page, kind, _ in self.spool_pages()["set_aside"] if kind == "overflow"]
        self.assertGreater(len(overflow), 2)
        with open(self.spool_path(), "r+b") as f:
            f.seek((overflow[1] - 1) * 4096)
            f.write(random.Random(2).randbytes(4096))
        out, err = self.results("spool")
        self.assertRegex(err, rf"^{first_program('spool')}: warning: the spool {re.escape(self.spool_path())} is "
                              r"damaged \([^\n]+\); 6 runs salvaged \(3 of them set aside\) into a new one, the "
                              r"damaged file moved to \S+\n$")
        kept_aside = aside[:long_run] + aside[long_run + 1:]
        self.assertEqual(out.split("\n\n")[0], listed[0])
        self.assertEqual(self.table(out.split("\n\n")[-1]), kept_aside)
        os.makedirs(os.path.join(self.folder.path, "later2"))
        out, _ = self.results("sync", url=later)
        self.assertEqual(out, f"sent 3 spooled runs to {later} (0 of them were there already)\n")
        self.assertEqual(self.table(self.results("spool")[0].split("\n\n")[-1]), kept_aside)

    def test_a_damaged_spool_on_a_full_disk_stays_until_there_is_room_to_salvage_it(self):
        """A damaged spool on a tmpfs with no room for a new one, or room for
        its tables and not its runs: the program that meets it says the disk
        is full and leaves the spool as it was, with nothing beside it (a
        check still shows its verdict, its run not kept); once there is
        room, the next program salvages its readable runs."""
        if not AS_ROOT:
            self.skipTest("a small file system of its own needs root (mount -t tmpfs in unshare -m)")
        url, serials = self.runs_spooled_for_a_store_not_there_yet(40)
        leaves = [(page, cells) for page, kind, cells in self.spool_pages()["spool"] if kind == "leaf"]
        with open(self.spool_path(), "r+b") as f:
            f.seek((leaves[1][0] - 1) * 4096)
            f.write(random.Random(1).randbytes(4096))
        damaged = os.path.join(self.folder.path, "damaged.sqlite")
        shutil.move(self.spool_path(), damaged)
        salvaged = len(serials) - leaves[1][1]
        cases = [
            # (the room left on the disk, the program that meets the spool first, its status)
            ("none", "spool", 1),
            ("32 KiB", "check", 4),
        ]
        for room, first, status in cases:
            with self.subTest(room=room):
                case = self.folder.make("room-" + room.replace(" ", "-"))
                data = os.path.join(case, "data")
                os.makedirs(data)
                program = (f'"$0" --passes 1 --db {url} --serial F1' if first == "check" else '"$1" spool')
                script = f"""
                    set -e
                    mount -t tmpfs -o size=512k tmpfs {data}
                    mkdir {data}/tarnovelix
                    cp {damaged} {data}/tarnovelix/spool.sqlite
                    head -c 1M /dev/zero >{data}/filler 2>/dev/null || true
                    {"truncate -s -" + room.split()[0] + "K " + data + "/filler" if room != "none" else ""}
                    set +e
                    {program} >{case}/full.out 2>{case}/full.err
                    echo $? >{case}/full.status
                    set -e
                    ls -A {data}/tarnovelix >{case}/files
                    cmp {damaged} {data}/tarnovelix/spool.sqlite >{case}/cmp || true
                    rm {data}/filler
                    "$1" spool >{case}/later.out 2>{case}/later.err
                """
                subprocess.run(["unshare", "-m", "sh", "-c", script, CHECK_SIM, RESULTS],
                               env=dict(self.env, XDG_DATA_HOME=data), check=True, timeout=120)
                said = lambda name: open(os.path.join(case, name)).read()  # noqa: E731
                self.assertEqual(said("full.status"), f"{status}\n", said("full.err"))
                self.assertRegex(said("full.err"), r"(?m)^tarnovelix-\S+: .*database or disk is full")
                self.assertNotIn("salvaged", said("full.err"))
                if first == "check":
                    self.assertRegex(said("full.out"), r"(?m)^PASS card at ")
                self.assertEqual(said("files"), "spool.sqlite\n")
                self.assertEqual(said("cmp"), "")
                self.assertIn(f"; {salvaged} runs salvaged into a new one", said("later.err"))
                self.assertEqual(self.table(said("later.out")), [["waiting", "for the store"], [str(salvaged), url]])

    def test_a_spool_moved_or_damaged_while_a_check_waits_for_it(self):
        """While a check waits for the spool's lock to keep its run, another
        program sets the file aside, or its pages are overwritten: the check
        finds so once it may write, and keeps its run in the spool that takes
        that file's place."""
        away = "postgresql://127.0.0.1:1/away"
        for what in ("moved aside", "pages overwritten"):
            with self.subTest(what):
                for path in glob.glob(self.spool_path() + "*"):
                    os.remove(path)
                self.check("--serial", "W0", url=away, status=0)
                holder = sqlite3.connect(self.spool_path(), isolation_level=None)
                holder.execute("BEGIN IMMEDIATE")
                progress, progress_end = os.pipe()
                check = subprocess.Popen([CHECK_SIM, "--passes", "1", "--db", away, "--serial", "W1",
                                          "--progress-fd", str(progress_end)], env=self.env, pass_fds=(progress_end,),
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                os.close(progress_end)
                with os.fdopen(progress) as steps:
                    for step in steps:
                        done, total = step.split()
                        if done == total:
                            break
                # The card's work done, the check keeps its run: it waits for the lock.
                time.sleep(1)
                self.assertIsNone(check.poll())
                moved = self.spool_path() + ".elsewhere"
                if what == "moved aside":
                    os.rename(self.spool_path(), moved)
                else:
                    with open(self.spool_path(), "r+b") as f:
                        size = f.seek(0, os.SEEK_END)
                        f.seek(4096)
                        f.write(random.Random(what).randbytes(size - 4096))
                        # As a writer leaves it: the file's change counter moved on.
                        f.seek(24)
                        counter = int.from_bytes(f.read(4), "big")
                        f.seek(24)
                        f.write((counter + 1).to_bytes(4, "big"))
                holder.execute("ROLLBACK")
                holder.close()
                out, err = check.communicate(timeout=120)
                self.assertEqual(check.returncode, 0, out + err)
                self.assertIn("PASS", out)
                self.assertRegex(err, r"(?m)^tarnovelix-check-sim: warning: run \S+ not recorded .*; kept in .*\n\Z")
                if what == "moved aside":
                    elsewhere = sqlite3.connect(moved)
                    self.assertEqual(elsewhere.execute("SELECT COUNT(*) FROM spool").fetchone()[0], 1)
                    elsewhere.close()
                    os.remove(moved)
                else:
                    self.assertRegex(err, r"^tarnovelix-check-sim: warning: the spool \S+ is damaged \(.+\); 0 runs "
                                          r"salvaged into a new one, the damaged file moved to \S+\n")
                self.assertRegex(self.results("spool")[0],
                                 r"^waiting  for the store\n      1  postgresql://\S*127\.0\.0\.1:1/away\n$")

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
