#!/usr/bin/env python3
"""The station records' tests of results_Report: Report.

usage: results_Report_test.py CHECK_SIM RESULTS CHECK_HOST
"""
import hashlib
import os
import re
import shutil
import signal
import sqlite3
import stat
import subprocess
import tempfile
import threading

from results_common import (AS_ROOT, CHECK_SIM, RESULTS, StoreCase, give_away, main, missing, reachable_by_nobody, run,
                            unprivileged)


class Report(StoreCase):
    """The page in a real browser, from report over a line of 8 stations, 19
    serials and 33 runs with retests: what an engineer acts on, in the DOM,
    a screenshot, and the line's page on one A4 sheet in print."""

    # (station, serial or None, faults): the line's runs in the order they ran.
    LINE = [
        ("st-1", "SN01", []), ("st-1", "SN02", ["stuck0:L5"]), ("st-1", "SN02", []),
        ("st-1", "SN03", ["stuck0:L5"]), ("st-1", "SN03", ["stuck0:L5"]), ("st-1", "SN03", ["stuck0:L5"]),
        ("st-2", "SN04", ["open:L3"]), ("st-2", "SN04", []), ("st-2", "SN05", ["stuck0:L7"]),
        ("st-2", "SN05", ["stuck0:L7"]), ("st-2", "SN06", []),
        ("st-3", "SN07", []), ("st-3", "SN08", []), ("st-3", "SN09", ["stuck0:L5"]),
        ("st-4", "SN09", []), ("st-4", "SN10", []), ("st-4", "SN11", ["stuck0:L12"]), ("st-4", "SN11", []),
        ("st-5", "SN12", []), ("st-5", "SN13", []), ("st-5", "SN14", ["stuck0:L5", "open:L3"]),
        ("st-6", "SN14", ["stuck0:L5"]), ("st-6", "SN15", []), ("st-6", "SN16", []),
        ("st-7", "SN17", ["stuck0:L20"]), ("st-7", "SN17", ["stuck0:L20"]), ("st-7", "SN17", []),
        ("st-7", "SN18", []),
        ("st-8", "SN19", []), ("st-8", "SN19", []), ("st-8", None, ["stuck0:L5"]), ("st-8", "SN01", []),
        ("st-8", "SN18", ["stuck0:L9"]),
    ]

    def record(self, runs, url=None):
        for station, serial, faults in runs:
            args = ["--station", station] + (["--serial", serial] if serial else [])
            for fault in faults:
                args += ["--fault", fault]
            self.check(*args, url=url, status=1 if faults else 0)

    def browser(self):
        browser = shutil.which("chromium") or missing("chromium")
        profile = self.folder.make("chromium-" + str(len(os.listdir(self.folder.path))))
        return [browser, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-extensions", f"--user-data-dir={profile}",
                "--no-sandbox"], dict(self.env, HOME=profile)

    def dom(self, page):
        common, env = self.browser()
        return subprocess.run(common + ["--dump-dom", "file://" + page], check=True, capture_output=True, text=True,
                              env=env, timeout=120).stdout

    def printed_pages(self, page):
        """The text of each printed A4 page."""
        pdftotext = shutil.which("pdftotext") or missing("pdftotext")
        common, env = self.browser()
        pdf = page + ".pdf"
        subprocess.run(common + ["--no-pdf-header-footer", f"--print-to-pdf={pdf}", "file://" + page],
                       check=True, capture_output=True, env=env, timeout=120)
        text = subprocess.run([pdftotext, "-layout", pdf, "-"], check=True, capture_output=True, text=True).stdout
        return text.split("\f")

    def cells(self, row_html):
        return [re.sub(r"<[^>]+>", "", cell) for cell in re.findall(r"<td>(.*?)</td>", row_html)]

    def test_the_line_in_chromium(self):
        self.record(self.LINE)
        page = os.path.join(self.folder.path, "line.html")
        self.results("report", page, "--utc")
        dom = self.dom(page)

        # The cards that still fail, the latest first, with their last
        # verdict and attempts.
        failing = re.search(r'<table id="failing-cards".*?<tbody>(.*?)</tbody>', dom).group(1)
        self.assertEqual([self.cells(r)[:4] for r in re.findall(r"<tr>(.*?)</tr>", failing)],
                         [["SN18", "FAIL", "2", "st-8"], ["SN14", "FAIL", "2", "st-6"],
                          ["SN05", "FAIL", "2", "st-2"], ["SN03", "FAIL", "3", "st-1"]])

        # Every link leads to a place on the page; a serial's section is
        # reached from the list of failing cards and holds each attempt with
        # its failing pairs.
        ids = set(re.findall(r' id="([^"]+)"', dom))
        links = re.findall(r'<a href="([^"]*)"', dom)
        self.assertTrue(links)
        self.assertEqual([link for link in links if not link.startswith("#") or link[1:] not in ids], [])
        self.assertIn('<a href="#card-SN03">SN03</a>', failing)
        section = re.search(r'<section class="card" id="card-SN03">(.*?)</section>', dom).group(1)
        attempts = [self.cells(r) for r in re.findall(r"<tr>(.*?)</tr>", section) if "<td>" in r]
        self.assertEqual([(a[0], a[2], a[3], a[6]) for a in attempts],
                         [("1", "st-1", "0000:00:0a.0", "FAIL"), ("2", "st-1", "0000:00:0a.0", "FAIL"),
                          ("3", "st-1", "0000:00:0a.0", "FAIL")])
        self.assertTrue(all(a[7].startswith("05 ") for a in attempts), attempts)
        self.assertEqual(len(re.findall(r'<section class="card" ', dom)), 19)

        # Yields with their counts: worked out by hand from LINE.
        rows = {self.cells(r)[0]: self.cells(r)[1:] for r in re.findall(r"<tr(?: class=\"total\")?>(.*?)</tr>",
                re.search(r'<table id="summary">(.*?)</table>', dom).group(1)) if "<td>" in r}
        # Second pass: SN04 at its retest on st-2; SN11 on st-4; on the
        # line SN02, SN04, SN09 and SN11 besides the 11 at once.
        self.assertEqual(rows["st-2"], ["5", "3", "33.3 % (1 of 3)", "66.7 % (2 of 3)", "66.7 % (2 of 3)", "2", "0"])
        self.assertEqual(rows["st-4"], ["4", "3", "50.0 % (1 of 2)", "100.0 % (2 of 2)", "100.0 % (3 of 3)", "2", "0"])
        self.assertEqual(rows["st-8"], ["5", "3", "100.0 % (1 of 1)", "100.0 % (1 of 1)", "66.7 % (2 of 3)", "3", "0"])
        self.assertEqual(rows["all stations"], ["33", "19", "57.9 % (11 of 19)", "78.9 % (15 of 19)",
                                                "78.9 % (15 of 19)", "13", "0"])

        # The Pareto of the line and of a station, by runs and by cards:
        # each bar labelled with its count.
        def bars(svg):
            return re.findall(r'class="label">(\d+)</text><text [^>]*><a href="#pair-(\d+)">', svg)
        line = re.search(r'<svg id="pareto".*?</svg>', dom).group(0)
        by_runs, by_cards = line.split('class="panel"')[0], line.split('class="panel"')[1]
        self.assertEqual(bars(by_runs), [("8", "05"), ("2", "03"), ("2", "07"), ("2", "20"), ("1", "09"), ("1", "12")])
        self.assertEqual(bars(by_cards), [("5", "05"), ("2", "03"), ("1", "07"), ("1", "09"), ("1", "12"), ("1", "20")])
        for percent in ("0%", "25%", "50%", "75%", "100%"):
            self.assertIn(f'class="axis">{percent}</text>', by_runs)
        station = re.search(r'<section class="station" id="station-st-1">.*?</section>', dom).group(0)
        self.assertIn("33.3 % (1 of 3)", re.sub(r"<[^>]+>", "", station))
        panels = station.split('class="panel"')
        self.assertEqual((bars(panels[0]), bars(panels[1])), ([("4", "05")], [("2", "05")]))
        self.assertIn('<a href="#station-st-1">st-1</a>', dom)
        self.assertEqual(len(re.findall(r'<circle [^>]*class="pin"', dom)), 32)
        self.assertIn("Days and times in UTC.", dom)

        common, env = self.browser()
        shot = os.environ.get("TARNOVELIX_REPORT_SCREENSHOT") or os.path.join(self.folder.path, "line.png")
        subprocess.run(common + ["--window-size=900,1400", f"--screenshot={shot}", "file://" + page],
                       check=True, capture_output=True, env=env, timeout=120)
        self.assertGreater(os.path.getsize(shot), 10000)

        # Printed, the line's page is one A4 sheet, 33 stations and all; the
        # details follow on the next sheets.
        more = [(f"st-{n:02d}", f"X{n:02d}", []) for n in range(9, 34)] + [("st-09", "Y09", ["stuck0:L1"])]
        threads = [threading.Thread(target=self.record, args=(more[i::6],)) for i in range(6)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.results("report", page)
        dom = self.dom(page)
        self.assertEqual(len(re.findall(r'<tr><td><a href="#station-', re.search(
            r'<table id="summary">(.*?)</table>', dom).group(1))), 33)
        printed = self.printed_pages(page)
        self.assertGreater(len(printed), 2)
        first = printed[0]
        for text in ("Cards that still fail", "SN18", "st-33", "all stations", "Yield per day", "Failing line pairs",
                     "cumulative share"):
            self.assertIn(text, first)
        self.assertNotIn("The connector", first)
        self.assertIn("The connector", printed[1])

    def test_times_in_the_local_zone_unless_utc(self):
        """A run at 23:30 UTC is on the next day in Berlin: the page's days
        and times are the zone's, and it says which."""
        self.record([("st-1", "Z1", [])])
        page = os.path.join(self.folder.path, "zone.html")
        store = self.url[len("sqlite:"):]
        db = sqlite3.connect(store)
        # 2026-12-21 23:30:00 UTC
        db.execute("UPDATE runs SET started_us = 1797895800000000")
        db.commit()
        db.close()
        for zone, utc, day, time_text, named in [
                ("Europe/Berlin", False, "12-22", "2026-12-22 00:30:00 CET", "local time (TZ Europe/Berlin, CET)"),
                ("Europe/Berlin", True, "12-21", "2026-12-21 23:30:00 UTC", "UTC"),
                ("America/New_York", False, "12-21", "2026-12-21 18:30:00 EST", "local time (TZ America/New_York, EST)")]:
            with self.subTest(zone=zone, utc=utc):
                code, out, err = run([RESULTS, "--db", self.url, "report", page] + (["--utc"] if utc else []),
                                     dict(self.env, TZ=zone))
                self.assertEqual(code, 0, out + err)
                html = open(page, encoding="utf-8").read()
                self.assertIn(f"Days and times in {named}.", html)
                self.assertIn(f'text-anchor="middle">{day}</text>', html)
                self.assertIn(f"<td>{time_text}</td>", html)
                # The dates chosen are days of the same zone.
                day = "2026-" + day
                code, out, err = run([RESULTS, "--db", self.url, "report", page, "--since", day, "--until", day] +
                                     (["--utc"] if utc else []), dict(self.env, TZ=zone))
                self.assertEqual((code, out), (0, ""), out + err)
                html = open(page, encoding="utf-8").read()
                self.assertIn(f"Selection: runs from {day} to {day}.", html)
                self.assertIn('id="card-Z1"', html)

    def cards_of_one_run(self, first, count, result):
        """Cards G<first>.. each of one run with that result, the later
        started the higher its number, written into the store made already."""
        db = sqlite3.connect(self.url[len("sqlite:"):])
        db.executemany("INSERT INTO runs (run_id, serial, operator, station, pci_address, vendor_id, device_id,"
                       " subsystem_vendor_id, subsystem_id, revision, io_base, started, started_us, duration_us,"
                       " passes, result, program_version, attempt, recorded, recorded_us) VALUES"
                       " (?, ?, 'op', 'st', '', 0, 0, 0, 0, 0, 0, '2026-12-10T00:00:00.000Z', ?, 1, 1, ?,"
                       " '1.0.0', 1, ?, ?)",
                       [(f"run-{i:04d}", f"G{i:04d}", 1797000000000000 + i, result, 100 + i, 1797000000000001 + i)
                        for i in range(first, first + count)])
        db.commit()
        db.close()

    def page(self):
        page = os.path.join(self.folder.path, "page.html")
        self.results("report", page)
        return open(page, encoding="utf-8").read()

    def test_a_section_for_each_of_200_cards_and_past_them_for_those_that_fail(self):
        self.check("--serial", "BAD", "--fault", "open:L3", status=1)
        for cards, added, sections in ((200, 199, 200), (201, 1, 1)):
            with self.subTest(cards=cards):
                self.cards_of_one_run(cards - 1 - added, added, "pass")
                html = self.page()
                self.assertEqual(len(re.findall(r'<section class="card" ', html)), sections)
                self.assertIn('<section class="card" id="card-BAD">', html)
                self.assertEqual(f"<p>Of {cards} cards, the sections of the ones that still fail" in html, cards > 200)

    def test_the_line_page_names_the_latest_eight_cards_that_still_fail(self):
        self.check("--serial", "P1", status=0)
        for failing, added in ((8, range(0, 8)), (9, range(8, 9))):
            with self.subTest(failing=failing):
                self.cards_of_one_run(added.start, len(added), "fail")
                page = self.page()
                table = re.search(r'<table id="failing-cards".*?</table>', page, re.S).group(0)
                shown = re.findall(r"<tr><td><a [^>]*>(G\d+)</a>", table)
                self.assertEqual(shown, [f"G{i:04d}" for i in range(failing - 1, failing - 9, -1)])
                self.assertEqual(re.findall(r"<p>(\d+) more on this page, listed", page), ["1"] if failing > 8 else [])

    def test_a_users_read_only_report_is_refused_not_replaced(self):
        """A report its user made read-only is kept from the writer run as
        that user (not root, who may write anything): the check's JSON and
        the records' page alike are refused with the reason, and the file
        is left as it was."""
        own = self.folder.make("own")
        url = "sqlite:" + os.path.join(own, "store.sqlite")
        check = reachable_by_nobody(CHECK_SIM, self.folder)
        results = os.path.join(os.path.dirname(check), os.path.basename(RESULTS))
        if results != RESULTS:
            shutil.copy2(RESULTS, results)
        code, out, err = run([check, "--passes", "1", "--serial", "R1", "--db", url], self.env, prefix=unprivileged())
        self.assertEqual(code, 0, out + err)
        earlier = "kept as it was\n"
        for what, command in [("the check's JSON", [check, "--passes", "1", "--serial", "R2", "--db", url, "--json"]),
                              ("the records' page", [results, "--db", url, "report"])]:
            with self.subTest(what):
                target = os.path.join(own, what.split()[-1].strip("'") + ".out")
                with open(target, "w") as f:
                    f.write(earlier)
                give_away(target)
                os.chmod(target, 0o444)
                code, out, err = run(command + [target], self.env, prefix=unprivileged())
                self.assertNotEqual(code, 0, out + err)
                self.assertIn(target, err)
                self.assertIn("Permission denied", err)
                with open(target) as f:
                    self.assertEqual(f.read(), earlier)
                self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o444)

    def test_page_replaced_only_when_whole(self):
        """The page replaces an earlier one only once it is whole and on the
        disk, keeps the earlier one's mode, and leaves nothing beside it on
        any way the command ends; the file a symlink of its own leads to is
        replaced the same way."""
        strace = shutil.which("strace") or missing("strace")
        self.check("--serial", "P1", status=0)
        earlier = "<p>earlier page</p>\n"
        # LeakSanitizer cannot work under ptrace, and would fail the run at its end.
        env = dict(self.env, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        cases = [
            # (what, page is a symlink, fault injected, status, page replaced)
            ("replaced", False, None, 0, True),
            ("through a symlink", True, None, 0, True),
            ("the disk failing", False, "fsync:error=EIO", 1, False),
            ("not put in place", False, "linkat,renameat:error=EACCES", 1, False),
            ("ended by SIGTERM", False, "fsync:signal=SIGTERM", -signal.SIGTERM, False),
        ]
        for what, through_symlink, fault, status, replaced in cases:
            with self.subTest(what):
                pages = self.folder.make("pages-" + what.replace(" ", "-"))
                page = os.path.join(pages, "report.html")
                target = os.path.join(pages, "target.html") if through_symlink else page
                with open(target, "w") as f:
                    f.write(earlier)
                os.chmod(target, 0o640)
                if through_symlink:
                    os.symlink("target.html", page)
                command = [RESULTS, "--db", self.url, "report", page]
                if fault:
                    command = [strace, "-f", "-o", "/dev/null", "-e", "inject=" + fault] + command
                code, out, err = run(command, env)
                self.assertEqual(code, status, out + err)
                text = open(target).read()
                if replaced:
                    self.assertTrue(text.startswith("<!DOCTYPE html>"), text[:80])
                else:
                    self.assertEqual(text, earlier)
                if status == 1:
                    self.assertRegex(err, r"^tarnovelix-results: cannot write '.*report\.html' \(.+\)\n$")
                self.assertEqual(os.stat(target).st_mode & 0o777, 0o640)
                self.assertEqual(os.path.islink(page), through_symlink)
                self.assertEqual(sorted(os.listdir(pages)), sorted({"report.html", os.path.basename(target)}))

    def test_page_written_only_to_its_own_files(self):
        """A device stays the device it was, written in place; a symlink that
        another user planted, in a folder anyone may write to with or without
        the sticky bit, is followed by no root run: one line, and the file it
        points at, or the name it chose, as it was."""
        if not AS_ROOT:
            self.skipTest("plants as nobody and makes a device, which take root")
        self.check("--serial", "P1", status=0)
        device = os.path.join(self.folder.make("devices"), "null")
        os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        self.results("report", device)
        self.assertTrue(stat.S_ISCHR(os.lstat(device).st_mode))
        self.assertEqual(os.lstat(device).st_rdev, os.makedev(1, 3))

        victim = os.path.join(self.folder.make("root-only"), "victim")
        for folder_mode in (0o1777, 0o777):
            for dangling in (False, True):
                with self.subTest(folder=oct(folder_mode), dangling=dangling):
                    shared = tempfile.mkdtemp(dir=self.folder.path)
                    os.chmod(shared, folder_mode)
                    if os.path.exists(victim):
                        os.remove(victim)
                    if not dangling:
                        with open(victim, "w") as f:
                            f.write("root's own\n")
                        os.chmod(victim, 0o600)
                    page = os.path.join(shared, "line.html")
                    subprocess.run(unprivileged() + ["ln", "-s", victim, page], check=True)
                    _, err = self.results("report", page, status=1)
                    self.assertRegex(err, r"^tarnovelix-results: cannot write '.*line\.html' \(a symlink of another "
                                          r"user \(uid 65534\)[^\n]*\)\n$")
                    if dangling:
                        self.assertFalse(os.path.exists(victim))
                    else:
                        self.assertEqual(open(victim).read(), "root's own\n")
                    self.assertEqual(os.listdir(shared), ["line.html"])

    def test_nothing_written_takes_the_place_of_the_records(self):
        """A page, or a command's standard output, that reaches the store
        named by --db, the one TARNOVELIX_DB names, the default one, the
        spool or a file SQLite keeps beside one of them, by any spelling or
        link: bad usage in one line, before anything is written; every
        records file as it was, each store with its runs."""
        store = self.url[len("sqlite:"):]
        default = os.path.join(self.folder.data, "tarnovelix", "results.sqlite")
        spool = os.path.join(self.folder.data, "tarnovelix", "spool.sqlite")
        named = os.path.join(self.folder.path, "named.sqlite")
        for serial, path in (("R1", store), ("R2", default), ("R3", named)):
            self.check("--serial", serial, url="sqlite:" + path, status=0)
        self.spool_while_locked("R4")
        records = {path: hashlib.sha256(open(path, "rb").read()).hexdigest() for path in (store, default, named, spool)}
        link = os.path.join(self.folder.path, "link.html")
        spelled = os.path.join(self.folder.path, "data", "..", "store.sqlite")
        cases = [
            # (what, --db, TARNOVELIX_DB, page or None for standard output, the records file it reaches, link)
            ("the store named by --db", self.url, None, store, store, None),
            ("the store, spelled another way", self.url, None, spelled, store, None),
            ("a hard link to the store", self.url, None, link, store, "hard"),
            ("the default store", None, None, default, default, None),
            ("the default store while --db names another", self.url, None, default, default, None),
            ("the store that TARNOVELIX_DB names", None, "sqlite:" + named, named, named, None),
            ("a symlink to the spool", self.url, None, link, spool, "symbolic"),
            ("the store's journal, not there", self.url, None, store + "-journal", store + "-journal", None),
            ("the spool's WAL, not there", None, None, spool + "-wal", spool + "-wal", None),
            ("export appended to the store", self.url, None, None, store, None),
            ("export appended to the default store", None, None, None, default, None),
            ("export appended to the spool", self.url, None, None, spool, None),
        ]
        for what, url, environment, page, reached, linked in cases:
            with self.subTest(what):
                if linked == "hard":
                    os.link(reached, link)
                elif linked == "symbolic":
                    os.symlink(reached, link)
                env = dict(self.env, **({"TARNOVELIX_DB": environment} if environment else {}))
                command = [RESULTS] + (["--db", url] if url else [])
                if page:
                    done = subprocess.run(command + ["report", page], env=env, capture_output=True, text=True,
                                          timeout=120)
                    expected = f"bad value '{re.escape(page)}' for FILE.html: it names the station's records"
                else:
                    with open(reached, "ab") as out:
                        done = subprocess.run(command + ["export", "--csv"], env=env, stdout=out,
                                              stderr=subprocess.PIPE, text=True, timeout=120)
                    expected = "standard output is the station's records"
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertRegex(done.stderr, rf"^tarnovelix-results: {expected} '[^\n]*/"
                                              rf"{re.escape(os.path.basename(reached))}'[^\n]*\n$")
                if linked:
                    os.remove(link)
                for path, digest in records.items():
                    self.assertEqual(hashlib.sha256(open(path, "rb").read()).hexdigest(), digest, path)
                for suffix in ("-journal", "-wal"):
                    self.assertFalse(os.path.exists(store + suffix) or os.path.exists(spool + suffix))
        for serial, path in (("R1", store), ("R2", default), ("R3", named)):
            self.assertEqual([r["serial"] for r in self.exported_runs(url="sqlite:" + path)], [serial])
        self.assertEqual(self.table(self.results("spool")[0]), [["waiting", "for the store"], ["1", self.url]])

if __name__ == "__main__":
    main()
