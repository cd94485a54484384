"""The station end to end in a real terminal (tmux): an operator's shift on
simulated cards, what the records keep of it, bad input and failing checks on
their lanes, and the terminal restored on every way out.

Usage: station_test.py STATION_SIM STATION_HOST RESULTS [unittest arguments]
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "results"))
from fake_sysfs import FakeSysfs  # noqa: E402
from tmux_pane import PATIENCE, Pane  # noqa: E402

STATION_SIM = STATION_HOST = RESULTS = None

# The first rows of PASS and FAIL in big letters, as a lane shows them.
PASS_ROW0 = "####   ###   ####  ####"
FAIL_ROW0 = "#####  ###  ##### #"
ERROR_ROW0 = "##### ####  ####   ###  ####"


class StationCase(unittest.TestCase):
    def start(self, *options, program=None, width=80, height=24, env=None, name=None, store=None):
        self.store = store or os.path.join(tempfile.mkdtemp(prefix="tarnovelix-station-"), "records.sqlite")
        return self.start_on("sqlite:" + self.store, *options, program=program, width=width, height=height, env=env,
                             name=name)

    def start_on(self, url, *options, program=None, width=80, height=24, env=None, name=None):
        self.url = url
        self.station = name or "bench-%d-%d" % (os.getpid(), int(time.monotonic() * 1000) % 100000)
        argv = [program or STATION_SIM, "--station", self.station, "--db", url] + list(options)
        self.argv = argv
        self.cards = 1 if "--card" in options else \
            int(options[options.index("--cards") + 1]) if "--cards" in options else 1
        pane = Pane(argv, width, height, env)
        self.addCleanup(pane.close)
        return pane

    def sign_in(self, pane, name="Ana"):
        pane.wait_for_text("Operator's name:")
        self.type(pane, name)
        pane.keys("Enter")
        pane.wait_for_text("press Enter again to begin")
        time.sleep(0.3)
        pane.keys("Enter")
        pane.wait_for_text("Serial:")

    @staticmethod
    def type(pane, text):
        """As a hand or a scanner types: a key at a time, a little apart."""
        for character in text:
            pane.literal(character)
            time.sleep(0.02)

    def scan(self, pane, serial, then=1.5):
        """A sticker scanned, and the seconds until the operator scans the next."""
        self.type(pane, serial)
        pane.keys("Enter")
        time.sleep(then)

    @staticmethod
    def message(pane):
        """The line of messages under the title (two rows)."""
        rows = pane.screen()
        return (rows[1].rstrip() + " " + rows[2].strip()).strip()

    def wait_for_message(self, pane, text):
        return pane.wait_for(lambda rows: text in (rows[1].rstrip() + " " + rows[2].strip()),
                             what="%r under the title" % text)

    def lane_rows(self, card):
        """The rows of a lane on the 80x24 screen: the cards share rows 5 to 21."""
        height = 17 // self.cards
        top = 5 + (card - 1) * height
        return top - 1, top - 1 + height

    def lane(self, pane, card):
        first, end = self.lane_rows(card)
        return pane.screen()[first:end]

    def wait_for_lane(self, pane, card, text):
        """Text on the lane's left, where a long line goes on in the next row."""
        first, end = self.lane_rows(card)

        def shown(screen):
            return text in " ".join(r[:48].strip() for r in screen[first:end])
        return pane.wait_for(shown, what="%r on lane %d" % (text, card))

    def records(self):
        out = subprocess.run([RESULTS, "--db", self.url, "export", "--json"],
                             check=True, capture_output=True, text=True).stdout
        return json.loads(out)["runs"]

    def wait_for_records(self, count):
        deadline = time.monotonic() + PATIENCE
        while True:
            runs = self.records()
            if len(runs) >= count:
                return runs
            self.assertLess(time.monotonic(), deadline, "the records hold %d runs, not %d" % (len(runs), count))
            time.sleep(0.1)

    def end_shift(self, pane):
        pane.keys("Escape")
        pane.wait_for_text("End the shift?")
        pane.keys("y")
        self.assertEqual(pane.wait_for_end(), 0)
        self.assert_restored(pane)

    def assert_restored(self, pane):
        before, after = pane.terminal_settings()
        self.assertEqual(before, after, "terminal settings differ after the station")

    def check_of(self, serial):
        """The process id of this station's check running on that serial."""
        pattern = "--serial %s --operator .* --station %s " % (serial, self.station)
        found = subprocess.run(["pgrep", "-f", "--", pattern], capture_output=True, text=True).stdout
        return int(found.split()[0])

    def pid(self):
        pattern = "^%s --station %s " % (self.argv[0], self.station)
        found = subprocess.run(["pgrep", "-f", pattern], capture_output=True, text=True).stdout.split()
        return int(found[0]) if found else None


def attributes_of(pane, row, column):
    """The SGR attributes tmux holds for a cell (row and column from 1): the
    last escape sequence before it in capture-pane -e."""
    line = pane.tmux("capture-pane", "-e", "-p").split("\n")[row - 1]
    attributes, shown = "", 0
    i = 0
    while i < len(line) and shown < column:
        if line[i] == "\x1b":
            end = line.index("m", i)
            attributes = line[i + 2:end] if line[i + 2:end] not in ("", "0") else ""
            i = end + 1
            continue
        shown += 1
        i += 1
    return attributes


class Shift(StationCase):
    def test_three_cards_scanned_as_a_person_scans_each_serial_on_its_own_card(self):
        pane = self.start("--cards", "3", "--fault", "2:short:L3+L4", "--part", "P-100 B", "--lot", "WO 7")
        self.sign_in(pane, "Ana Müller")
        # Seconds apart: each check is over long before the next scan.
        self.assertIn("takes the next new serial", self.lane(pane, 1)[1])
        self.scan(pane, "TVX-2026-00000A", then=2)
        self.wait_for_lane(pane, 1, "32 of 32 line pairs good, 3 passes")
        self.assertFalse(pane.bell_rung(), "the bell rang for a PASS")
        self.assertIn("takes the next new serial", self.lane(pane, 2)[1])
        self.scan(pane, "TVX-2026-00000B", then=2.5)
        self.wait_for_lane(pane, 2, "30 of 32 line pairs good, 3 passes")
        self.assertTrue(pane.bell_rung(), "no bell for a FAIL")
        self.scan(pane, "TVX-2026-00000C", then=1.5)
        self.wait_for_lane(pane, 3, "32 of 32 line pairs good, 3 passes")
        lane1, lane2, lane3 = self.lane(pane, 1), self.lane(pane, 2), self.lane(pane, 3)
        self.assertIn("0000:00:0a.0  serial TVX-2026-00000A", lane1[0])
        self.assertIn("0000:00:0b.0  serial TVX-2026-00000B", lane2[0])
        self.assertIn("0000:00:0c.0  serial TVX-2026-00000C", lane3[0])
        self.assertIn(PASS_ROW0, lane1[0])
        self.assertIn(PASS_ROW0, lane3[0])
        self.assertIn(FAIL_ROW0, lane2[0])
        self.assertIn("pair 03 (L3-U28), pair 04 (L4-U27)", lane2[2])
        self.assertEqual(lane2[3].index("X") - lane2[3].index("|"), 1 + 3)  # L3 on the connector
        self.assertEqual(lane2[4].index("X") - lane2[4].index("|"), 1 + 3)  # and U28 under it
        self.assertNotIn("X", lane1[3] + lane3[3])
        pane.wait_for_text("3 cards, 2 passed, first-pass yield 66.7 %, 0 retests")
        # FAIL's cells stand out otherwise than PASS's.
        self.assertNotEqual(attributes_of(pane, 5, 50), attributes_of(pane, 10, 50))

        runs = {run["serial"]: run for run in self.wait_for_records(3)}
        self.assertEqual({s: (r["card"]["pci_address"], r["result"], r["attempt"], r["operator"], r["station"])
                          for s, r in runs.items()},
                         {"TVX-2026-00000A": ("0000:00:0a.0", "PASS", 1, "Ana Müller", self.station),
                          "TVX-2026-00000B": ("0000:00:0b.0", "FAIL", 1, "Ana Müller", self.station),
                          "TVX-2026-00000C": ("0000:00:0c.0", "PASS", 1, "Ana Müller", self.station)})
        # The shift's part and lot given to every check; no revision given.
        self.assertEqual({(r["part"], r["part_revision"], r["lot"]) for r in runs.values()}, {("P-100 B", None, "WO 7")})

        # The failing card again: its retest runs on its own card, and fails again.
        self.scan(pane, "TVX-2026-00000B", then=2)
        pane.wait_for_text("3 cards, 2 passed, first-pass yield 66.7 %, 1 retest")
        retest = [r for r in self.wait_for_records(4) if r["serial"] == "TVX-2026-00000B" and r["attempt"] == 2]
        self.assertEqual([(r["card"]["pci_address"], r["result"]) for r in retest], [("0000:00:0b.0", "FAIL")])
        self.assertIn(PASS_ROW0, self.lane(pane, 1)[0])
        self.assertIn("serial TVX-2026-00000A", self.lane(pane, 1)[0])

        # A fourth serial: every card holds one; refused under the title, and nothing started.
        self.scan(pane, "TVX-2026-00000D", then=1)
        self.wait_for_message(pane, "TVX-2026-00000D not taken: every card holds a serial. End the shift (ESC)")
        self.assertNotIn("00000D", "".join(pane.screen()[3:]))
        self.assertEqual(len(self.records()), 4)
        # Card 1 changed in a live fixture: F1, then y, frees its lane; its result stays until the next serial.
        pane.keys("F1")
        pane.wait_for_text("Free lane 1 for a new card? y: yes, another key: no  (0000:00:0a.0, TVX-2026")
        time.sleep(0.5)
        pane.literal("y")
        self.wait_for_message(pane, "lane 1 (0000:00:0a.0) takes the next new serial")
        self.assertIn("was TVX-2026-00000A", self.lane(pane, 1)[0])
        self.assertIn(PASS_ROW0, self.lane(pane, 1)[0])
        self.scan(pane, "TVX-2026-00000D", then=1)
        self.wait_for_lane(pane, 1, "serial TVX-2026-00000D")
        self.wait_for_lane(pane, 1, "32 of 32 line pairs good")
        self.assertEqual(self.message(pane), "", "the message stays after a scan was taken")
        runs = [(r["serial"], r["card"]["pci_address"]) for r in self.wait_for_records(5)]
        self.assertIn(("TVX-2026-00000D", "0000:00:0a.0"), runs)
        self.end_shift(pane)
        self.assertIn("no run waits in the spool", pane.standard_output())

    def test_the_card_named_is_the_one_lane(self):
        pane = self.start("--cards", "3", "--card", "00:0b.0", "--fault", "2:open:L5")
        self.sign_in(pane)
        pane.literal("SN-1\r")
        self.wait_for_lane(pane, 1, "31 of 32 line pairs good")
        self.assertIn("1  0000:00:0b.0  serial SN-1", self.lane(pane, 1)[0])
        self.assertEqual([(r["serial"], r["card"]["pci_address"]) for r in self.wait_for_records(1)],
                         [("SN-1", "0000:00:0b.0")])
        self.end_shift(pane)

    def test_refused_serial_and_failing_checks_stay_on_their_lanes(self):
        # Card 2's I/O register is a memory one: its check is refused the port.
        pane = self.start("--cards", "2", "--bar", "2:2=FEB01000")
        self.sign_in(pane)
        pane.literal("SN 1\r")
        self.wait_for_message(pane, "serial 'SN 1' refused: expected 1 to 64 printable ASCII")
        self.assertNotIn("refused", "".join(pane.screen()[3:]))
        pane.literal("SN-1\rSN-2\r")
        self.wait_for_lane(pane, 1, "32 of 32 line pairs good")
        self.wait_for_lane(pane, 2, "port 1004 of card 0000:00:0b.0 refused: no I/O window")
        lane2 = self.lane(pane, 2)
        self.assertIn("0000:00:0b.0  serial SN-2", lane2[0])
        self.assertIn(ERROR_ROW0, lane2[0])
        # The shift goes on: each card's serial again, each on its card; card 2
        # is refused the port again.
        pane.literal("SN-2\rSN-1\r")
        self.wait_for_lane(pane, 1, "32 of 32 line pairs good")
        self.wait_for_lane(pane, 2, "port 1004 of card 0000:00:0b.0 refused")
        # The refused serial started nothing; the checks refused their port
        # are recorded as errors, with the check's line.
        runs = sorted((r["serial"], r["card"]["pci_address"], r["result"]) for r in self.wait_for_records(4))
        self.assertEqual(runs, [("SN-1", "0000:00:0a.0", "PASS"), ("SN-1", "0000:00:0a.0", "PASS"),
                                ("SN-2", "0000:00:0b.0", "ERROR"), ("SN-2", "0000:00:0b.0", "ERROR")])
        self.assertTrue(all("port 1004" in r["reason"] for r in self.records() if r["result"] == "ERROR"))
        self.end_shift(pane)

    def test_reports_are_named_by_the_serial_kept_to_safe_characters_and_a_retest_keeps_them(self):
        parent = tempfile.mkdtemp(prefix="tarnovelix-station-reports-")
        self.addCleanup(shutil.rmtree, parent, True)
        folder = os.path.join(parent, "reports")
        os.mkdir(folder)
        pane = self.start("--reports", folder)
        self.sign_in(pane)
        # A '/' and a leading '.' are kept out of the name.
        for attempt in (1, 2):
            pane.literal("../x.y\r")
            self.wait_for_records(attempt)
            self.wait_for_lane(pane, 1, "32 of 32 line pairs good")
            # The check puts its reports in place once its verdict is shown.
            deadline = time.monotonic() + PATIENCE
            while len(os.listdir(folder)) < 2 * attempt:
                self.assertLess(time.monotonic(), deadline, "reports: %s" % os.listdir(folder))
                time.sleep(0.1)
        names = sorted(os.listdir(folder))
        self.assertEqual(len(names), 4, names)
        for name in names:
            self.assertRegex(name, r"^___x_y-\d{8}T\d{6}\.\d{3}Z\.(xml|json)$")
        stamps = sorted({name.rsplit(".", 1)[0] for name in names})
        self.assertEqual(len(stamps), 2, "each attempt's two reports share one name")
        self.assertEqual(os.listdir(parent), ["reports"], "a report outside the folder")
        for stamp in stamps:
            with open(os.path.join(folder, stamp + ".json")) as f:
                self.assertEqual(json.load(f)["serial"], "../x.y")
        self.end_shift(pane)

    def test_cards_at_device_10h_and_above_keep_their_address(self):
        """Eight cards are at devices 0Ah to 11h: each lane lists its own,
        and the card named at 10h is the one its check takes and records."""
        pane = self.start("--cards", "8")
        self.sign_in(pane)
        for card in range(1, 9):
            self.assertIn("%d  0000:00:%02x.0" % (card, 0x09 + card), self.lane(pane, card)[0])
        self.end_shift(pane)

        pane = self.start("--cards", "8", "--card", "00:10.0")
        self.sign_in(pane)
        self.scan(pane, "SN-7")
        self.wait_for_lane(pane, 1, "32 of 32 line pairs good")
        self.assertIn("1  0000:00:10.0  serial SN-7", self.lane(pane, 1)[0])
        self.assertEqual([(r["serial"], r["card"]["pci_address"]) for r in self.wait_for_records(1)],
                         [("SN-7", "0000:00:10.0")])
        self.end_shift(pane)

    def test_a_shift_whose_first_attempts_all_failed_has_a_yield_of_zero(self):
        """No card yet: no yield ("-"); one that failed: 0.0 %, not "-"."""
        pane = self.start("--fault", "open:L5")
        self.sign_in(pane)
        pane.wait_for_text("first-pass yield -")
        self.scan(pane, "SN-1")
        self.wait_for_lane(pane, 1, "31 of 32 line pairs good")
        pane.wait_for_text("1 card, 0 passed, first-pass yield 0.0 %, 0 retests")
        self.end_shift(pane)

    def test_four_lanes_of_exactly_five_rows_show_big_letters(self):
        """At 27 rows four lanes have five rows each, as many as the big
        letters need."""
        pane = self.start("--cards", "4", height=27)
        self.sign_in(pane)
        self.scan(pane, "SN-1")
        pane.wait_for(lambda rows: "32 of 32 line pairs good" in " ".join(rows[4:9]), what="the verdict on lane 1")
        lane1 = pane.screen()[4:9]
        self.assertIn(PASS_ROW0, lane1[0])
        self.assertNotIn(PASS_ROW0, pane.screen()[9])  # the next lane's first row is its own
        self.end_shift(pane)

    def test_a_serial_being_checked_or_with_every_card_busy_is_not_taken(self):
        # A line that settles late on each card keeps its check going some seconds.
        pane = self.start("--cards", "2", "--passes", "400", "--fault", "1:slow:L5=900", "--fault", "2:slow:L5=900")
        self.sign_in(pane)
        pane.literal("SN-1\r")
        self.wait_for_lane(pane, 1, "checking [")
        pane.literal("SN-1\r")
        self.wait_for_message(pane, "SN-1 is being checked now on lane 1 (0000:00:0a.0)")
        self.assertNotIn("SN-1", "".join(self.lane(pane, 2)))
        pane.literal("SN-2\rSN-3\r")
        self.wait_for_lane(pane, 2, "checking [")
        self.wait_for_message(pane, "SN-3 not taken: every card holds a serial")
        pane.keys("Escape")
        pane.wait_for_text("running checks finish first")
        pane.keys("Escape")
        pane.wait_for_text("Ending the shift: the checks on 0000:00:0a.0, 0000:00:0b.0 finish first")
        self.assertEqual(pane.wait_for_end(), 0)
        self.assert_restored(pane)
        self.assertEqual(sorted((r["serial"], r["passes"]) for r in self.records()), [("SN-1", 400), ("SN-2", 400)])

    def test_a_store_that_is_away_is_the_checks_warning_at_the_foot(self):
        data = tempfile.mkdtemp(prefix="tarnovelix-station-data-")
        away = os.path.join(data, "no-such-folder", "records.sqlite")
        pane = self.start(env={"XDG_DATA_HOME": data}, store=away)
        self.sign_in(pane)
        pane.literal("SN-1\r")
        self.wait_for_lane(pane, 1, "32 of 32 line pairs good")
        rows = pane.wait_for(lambda rows: (rows[22] + " " + rows[23]).startswith(
            "! lane 1, SN-1: run kept in the spool, to be sent later: warning: run "), what="the check's warning")
        self.assertIn("not recorded", rows[22] + rows[23])
        self.assertIn("records not read", rows[21])
        # Spooled as the check spools it, to be sent once the store is back.
        self.assertTrue(os.path.exists(os.path.join(data, "tarnovelix", "spool.sqlite")))
        self.end_shift(pane)
        self.assertIn("1 run waits in the spool for sqlite:" + away, pane.standard_output())

    def test_a_name_of_spaces_is_refused_and_a_key_other_than_y_goes_on(self):
        pane = self.start()
        pane.wait_for_text("Operator's name:")
        pane.literal("   \r")
        self.wait_for_message(pane, "name '   ' refused: expected 1 to 64 printable characters; type the "
                                    "operator's name again")
        self.sign_in(pane)
        pane.keys("Escape")
        pane.wait_for_text("End the shift?")
        pane.literal("n")
        pane.wait_for_text("Serial:")
        pane.literal("SN-1\r")
        self.wait_for_lane(pane, 1, "line pairs good")
        self.end_shift(pane)

    def test_a_marginal_pass_is_shown_as_such_with_its_pairs(self):
        pane = self.start("--cards", "2", "--fault", "2:slow:L5=400", "--fault", "2:slow:L9=300")
        self.sign_in(pane)
        self.scan(pane, "SN-1", then=1)
        self.scan(pane, "SN-2", then=0)
        self.wait_for_lane(pane, 2, "32 of 32 line pairs good, 2 of them marginal, 3 passes")
        self.wait_for_lane(pane, 1, "32 of 32 line pairs good, 3 passes")
        lane1, lane2 = self.lane(pane, 1), self.lane(pane, 2)
        self.assertIn(PASS_ROW0, lane2[0])
        # The verdict's line whole, over two rows, then the pairs.
        self.assertEqual([row[:48].rstrip() for row in lane2[1:4]],
                         ["32 of 32 line pairs good, 2 of them marginal, 3", "passes",
                          "marginal: pair 05 (L5-U26), pair 09 (L9-U22)"])
        self.assertNotIn("marginal", "".join(lane1))
        # The marginal pairs stand out from the verdict's line above them.
        # (Reverse video, tmux's escapes before a row's first character.)
        drawn = pane.tmux("capture-pane", "-e", "-p").split("\n")
        marginal = [line for line in drawn if "marginal: pair 05" in line]
        passes = [line for line in drawn if "passes    " in line]
        self.assertIn("\x1b[7m", marginal[0][:marginal[0].index("marginal: pair 05")])
        self.assertNotIn("\x1b[7m", passes[0][:passes[0].index("passes")])
        self.assertEqual([(r["serial"], r["result"]) for r in self.wait_for_records(2)
                          if any(t["marginal"] for t in r["settle_times"])], [("SN-2", "PASS")])
        self.end_shift(pane)

    def test_a_long_typed_line_shows_its_end_and_stops_at_256_characters(self):
        pane = self.start()
        self.sign_in(pane)
        typed = "".join("0123456789abcdefghijklmnopqrstuvwxyz"[i % 36] for i in range(300))
        room = 38 - len("Serial: ")

        def shows(tail):
            pane.wait_for(lambda rows: rows[3][:40].rstrip() == "Serial: " + tail, what="the line ending %r" % tail)
        # In bursts that the type-ahead holds whole, each seen on the screen first.
        for end in (100, 200):
            pane.literal(typed[end - 100:end])
            shows(typed[end - room:end])
        pane.literal(typed[200:])
        shows(typed[256 - room:256])
        pane.keys("BSpace")
        shows(typed[255 - room:255])
        self.end_shift(pane)


class WaysOut(StationCase):
    def test_bad_usage_is_one_line_and_status_two_and_the_bounds_are_taken(self):
        # Without a controlling terminal: a value taken goes on to the
        # terminal, and is refused for the want of one instead.
        folder = tempfile.mkdtemp(prefix="tarnovelix-station-usage-")
        self.addCleanup(shutil.rmtree, folder, True)
        a_file = os.path.join(folder, "a-file")
        open(a_file, "w").close()
        no_terminal = "no terminal to show the menu on: /dev/tty: "
        for row, (options, line) in enumerate([
            (["--passes", "0"], "bad value '0' for --passes: expected a whole number from 1 to 1000000"),
            (["--passes", "1000001"], "bad value '1000001' for --passes: expected a whole number from 1 to 1000000"),
            (["--passes", "1"], no_terminal),
            (["--passes=1000000"], no_terminal),
            (["--station", "x" * 65], "bad value '%s' for --station: expected 1 to 64 printable characters" % ("x" * 65)),
            (["--station", "é" * 64], no_terminal),
            (["--station", "a\nb"], "bad value 'a\\x0Ab' for --station: expected 1 to 64 printable characters"),
            (["--reports", os.path.join(folder, "none")],
             "bad value '%s' for --reports: expected a folder to write reports in" % os.path.join(folder, "none")),
            (["--reports", a_file], "bad value '%s' for --reports: expected a folder to write reports in" % a_file),
            (["--reports", folder], no_terminal),
            (["--trace", "t"], "--trace is not an option of the station: trace one card with tarnovelix-check-sim "
                               "--trace FILE"),
            (["--trace=t"], "--trace is not an option of the station: trace one card with tarnovelix-check-sim "
                            "--trace FILE"),
            (["--cards", "9"], "bad value '9' for --cards: expected a whole number from 1 to 8"),
            (["--card", "00:0b.8"], "bad value '00:0b.8' for --card: expected a PCI address such as 0000:00:0b.0 or "
                                    "00:0b.0 (bus 00 to ff, device 00 to 1f, function 0 to 7)"),
            (["--passes"], "--passes needs a value; see --help"),
            (["--bogus"], "unknown option '--bogus'; see --help"),
        ]):
            with self.subTest(options=options):
                store = os.path.join(folder, "records-%d.sqlite" % row)
                ended = subprocess.run([STATION_SIM, "--station", "bench", "--db", "sqlite:" + store] + options,
                                       stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                       start_new_session=True, timeout=PATIENCE)
                self.assertEqual(ended.returncode, 2)
                self.assertEqual(ended.stdout, "")
                self.assertEqual(ended.stderr.count("\n"), 1, ended.stderr)
                self.assertTrue(ended.stderr.startswith("tarnovelix-station-sim: " + line), ended.stderr)
                if line != no_terminal:
                    self.assertEqual(ended.stderr, "tarnovelix-station-sim: " + line + "\n")
                    self.assertFalse(os.path.exists(store), "bad usage made a store")

    def test_help_and_version_are_answered_with_status_zero_wherever_they_stand(self):
        for options, shown in [(["--version"], r"^tarnovelix-station-sim \d+\.\d+\.\d+\n$"),
                               (["--passes", "2", "--version"], r"^tarnovelix-station-sim \d+\.\d+\.\d+\n$"),
                               (["--help"], r"^Usage: tarnovelix-station-sim \[OPTION\]\.\.\.\n(.*\n)*  --passes N "),
                               (["--cards", "2", "--help"], r"^Usage: tarnovelix-station-sim ")]:
            with self.subTest(options=options):
                ended = subprocess.run([STATION_SIM] + options, stdin=subprocess.DEVNULL, capture_output=True,
                                       text=True, start_new_session=True, timeout=PATIENCE)
                self.assertEqual((ended.returncode, ended.stderr), (0, ""))
                self.assertRegex(ended.stdout, shown)

    def test_no_card_is_one_line_and_status_three(self):
        pane = self.start("--device", "none")
        self.assertEqual(pane.wait_for_end(), 3)
        self.assertEqual(pane.standard_output(), "Can not find PCI-Tarnovelix card.\n")
        self.assert_restored(pane)

    def test_terminals_that_cannot_show_the_screen(self):
        for term, words in [(None, "TERM is not set"), ("", "TERM is not set"),
                            ("dumb", "'dumb' cannot move its cursor"), ("no-such-terminal", "is unknown")]:
            with self.subTest(term=term):
                env = {"TERM": term} if term is not None else {}
                argv = ["env"] + ([] if term is not None else ["-u", "TERM"]) + \
                       ["%s=%s" % kv for kv in env.items()] + [STATION_SIM]
                pane = Pane(argv)
                self.addCleanup(pane.close)
                self.assertEqual(pane.wait_for_end(), 2)
                self.assertIn(words, pane.standard_error())
                self.assertEqual(pane.standard_error().count("\n"), 1)
                before, after = pane.terminal_settings()
                self.assertEqual(before, after)

    def test_a_signal_restores_the_terminal_and_the_running_check_still_records(self):
        pane = self.start("--passes", "300", "--fault", "slow:L5=900")
        self.sign_in(pane)
        pane.literal("SN-1\r")
        self.wait_for_lane(pane, 1, "checking [")
        os.kill(self.pid(), signal.SIGTERM)
        self.assertEqual(pane.wait_for_end(), 128 + signal.SIGTERM)
        self.assert_restored(pane)
        self.assertEqual([r["serial"] for r in self.wait_for_records(1)], ["SN-1"])

    def test_a_check_killed_is_recorded_once_as_aborted_by_the_station(self):
        pane = self.start("--cards", "2", "--passes", "1000000")
        self.sign_in(pane)
        self.scan(pane, "SN-1", then=0)
        self.wait_for_lane(pane, 1, "checking [")
        check = self.check_of("SN-1")
        os.kill(check, signal.SIGKILL)
        self.wait_for_lane(pane, 1, "the check ended at signal KILL")
        self.assertIn(ERROR_ROW0, self.lane(pane, 1)[0])
        runs = self.wait_for_records(1)
        time.sleep(1)  # nothing more comes
        runs = self.records()
        self.assertEqual([(r["serial"], r["result"], r["card"]["pci_address"]) for r in runs],
                         [("SN-1", "ABORTED", "0000:00:0a.0")])
        self.assertIn("signal KILL, recorded by the station", runs[0]["reason"])
        # A check stopped by a signal it can take records itself; the station's record of it counts once.
        self.scan(pane, "SN-2", then=0)
        self.wait_for_lane(pane, 2, "checking [")
        os.kill(self.check_of("SN-2"), signal.SIGTERM)
        self.wait_for_lane(pane, 2, "the check ended at signal TERM")
        self.wait_for_records(2)
        time.sleep(1)
        self.assertEqual(sorted((r["serial"], r["result"]) for r in self.records()),
                         [("SN-1", "ABORTED"), ("SN-2", "ABORTED")])
        self.end_shift(pane)

    def test_a_hangup_ends_the_station_and_lets_its_check_record(self):
        pane = self.start("--passes", "300", "--fault", "slow:L5=900")
        self.sign_in(pane)
        pane.literal("SN-1\r")
        self.wait_for_lane(pane, 1, "checking [")
        pane.tmux("kill-server")  # the terminal hangs up under it
        # The check goes on to its verdict, which is what is recorded.
        self.assertEqual([(r["serial"], r["result"], r["passes"]) for r in self.wait_for_records(1)],
                         [("SN-1", "PASS", 300)])

    def test_too_small_a_terminal_gives_a_notice_until_it_is_large_enough(self):
        pane = self.start(height=23)
        pane.wait_for_text("Terminal too small: 80x24 needed, now 80x23")
        pane.resize(80, 24)
        self.sign_in(pane)
        self.end_shift(pane)

    def test_a_stop_gives_the_terminal_back_and_takes_it_again(self):
        # Without a shell's job control the kernel does not stop it: the
        # terminal is given back and taken again at once, the screen drawn anew.
        pane = self.start()
        self.sign_in(pane)
        pane.scribble("\033[12;1HJUNK JUNK")
        pane.wait_for_text("JUNK JUNK")
        os.kill(self.pid(), signal.SIGTSTP)
        pane.wait_for(lambda rows: not any("JUNK" in r for r in rows), what="the screen drawn again")
        pane.literal("SN-1\r")
        self.wait_for_lane(pane, 1, "line pairs good")
        self.end_shift(pane)


class Input(StationCase):
    def test_a_line_with_a_control_key_is_refused_whole(self):
        pane = self.start("--cards", "2")
        self.sign_in(pane)
        for pasted, said in [("AB\x01CD", "refused whole: it holds a Ctrl-A"), ("AB\tCD", "refused whole: it holds a Tab"),
                             ("AB\x1b[DCD", "refused whole: it holds a key that is no character"),
                             ("AB\x1b[31mCD", "'AB\u25a0CD' refused: expected 1 to 64 printable ASCII")]:
            with self.subTest(pasted=pasted):
                pane.paste(pasted)
                time.sleep(0.5)
                pane.keys("Enter")
                self.wait_for_message(pane, said)
                time.sleep(1)
                self.assertEqual(self.records(), [])
                self.assertNotIn("  serial ", self.lane(pane, 1)[0])
        # The same serial typed clean is taken.
        self.scan(pane, "ABCD", then=0)
        self.wait_for_lane(pane, 1, "serial ABCD")
        self.assertEqual([r["serial"] for r in self.wait_for_records(1)], ["ABCD"])
        self.end_shift(pane)

    def test_a_name_is_confirmed_before_the_first_serial_and_drawn_in_code_page_437(self):
        pane = self.start(env={"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}, name="b7")
        pane.wait_for_text("Operator's name:")
        # A scan at the name's prompt asks for a second Enter; the next scan is another name.
        self.scan(pane, "SN-7", then=0.5)
        self.wait_for_message(pane, "Signing in as SN-7: press Enter again to begin")
        self.type(pane, "Łukasz Müller")
        pane.keys("Enter")
        self.wait_for_message(pane, "Signing in as \u25a0ukasz Müller: press Enter again")
        time.sleep(0.5)
        pane.keys("Enter")
        pane.wait_for_text("operator \u25a0ukasz Müller")
        self.scan(pane, "SN-8", then=0)
        self.wait_for_lane(pane, 1, "line pairs good")
        self.assertEqual([(r["serial"], r["operator"]) for r in self.wait_for_records(1)], [("SN-8", "\u25a0ukasz Müller")])
        self.end_shift(pane)


class Looks(StationCase):
    def test_a_large_terminal_gives_the_lanes_its_room_and_larger_letters(self):
        pane = self.start("--cards", "2", "--fault", "2:open:L5", width=160, height=48)
        self.sign_in(pane)
        self.scan(pane, "SN-1", then=1)
        self.scan(pane, "SN-2", then=0)
        # 41 rows of lanes: 20 each, letters three times as large.
        rows = pane.wait_for(lambda rows: "31 of 32 line pairs good" in rows[25], what="lane 2 from row 25")
        self.assertIn("0000:00:0b.0  serial SN-2", rows[24])
        for row in range(3):
            self.assertEqual(rows[24 + row][49:49 + 16], "#" * 15 + " ")  # F's top, three times as wide
        self.assertEqual(rows[24 + 14][49:49 + 4], "### ")
        self.assertEqual(rows[24 + 19][:3], "---")
        self.assertEqual(rows[4][49:49 + 12], "#" * 12)  # P's top
        self.assertIn("Shift since", rows[45])
        self.end_shift(pane)

    def test_without_colour_a_verdict_is_in_reverse_video(self):
        pane = self.start("--cards", "2", "--fault", "2:open:L5", env={"TERM": "vt100"})
        self.sign_in(pane)
        self.scan(pane, "SN-1", then=1)
        self.scan(pane, "SN-2", then=0)
        self.wait_for_lane(pane, 2, "31 of 32 line pairs good")
        self.assertIn("7", attributes_of(pane, 5, 50).split(";"))
        self.assertIn("7", attributes_of(pane, 13, 50).split(";"))
        self.assertNotEqual(attributes_of(pane, 5, 50), attributes_of(pane, 13, 50))
        self.end_shift(pane)


class StalledStore(StationCase):
    def test_keys_echo_at_once_while_the_store_does_not_answer(self):
        from results_common import Folder, PostgreSQLServer, StallingProxy
        folder = Folder()
        self.addCleanup(folder.remove)
        server = PostgreSQLServer(folder)
        self.addCleanup(server.stop)
        proxy = StallingProxy(os.path.join(server.socket, ".s.PGSQL.5432"), stall_at=b"")
        self.addCleanup(proxy.close)
        url = "postgresql://tarnovelix@127.0.0.1:%d/postgres" % proxy.port
        pane = self.start_on(url, "--cards", "2", width=100)
        self.sign_in(pane)
        self.scan(pane, "SN-1", then=0)
        self.wait_for_lane(pane, 1, "32 of 32 line pairs good")
        pane.wait_for_text("1 card, 1 passed")
        proxy.armed.set()  # from here on the server's answers are held
        # Card 2's check keeps its run in the spool and waits for the store;
        # once it ends the station reads the figures, which wait too. Keys
        # are typed all the while, a little apart.
        self.scan(pane, "SN-2", then=0)
        typed, slowest, ended_at = "", 0, None
        letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
        while ended_at is None or time.monotonic() < ended_at + 4:
            typed += letters[len(typed) % len(letters)]
            shown = "Serial: " + typed[-30:]
            started = time.monotonic()
            pane.literal(typed[-1])
            rows = pane.wait_for(lambda rows: rows[3][:40].rstrip() == shown, timeout=5,
                                 what="the key %d echoed" % len(typed))
            slowest = max(slowest, time.monotonic() - started)
            if ended_at is None and "32 of 32 line pairs good" in rows[13]:
                ended_at = time.monotonic()
                self.assertTrue(proxy.stalled.is_set())
            time.sleep(0.3)
            self.assertLess(len(typed), 200, "card 2's check did not end")
        self.assertIn("(reading the records)", rows[21])
        print("slowest of %d echoes with the store stalled: %.3f s" % (len(typed), slowest), file=sys.stderr)
        # A generous margin over the tenth of a second it takes: a station
        # that waited on the store would take the store's seconds.
        self.assertLess(slowest, 1.0)
        proxy.release()
        self.end_shift(pane)


class HostCards(StationCase):
    def test_a_card_held_by_another_program_is_an_error_on_its_lane(self):
        sysfs = FakeSysfs()
        self.addCleanup(sysfs.close)
        import fcntl
        holder = open(sysfs.resource2, "rb")
        self.addCleanup(holder.close)
        fcntl.flock(holder, fcntl.LOCK_EX)
        pane = self.start(program=STATION_HOST, env={"TARNOVELIX_SYSFS": sysfs.root})
        self.sign_in(pane)
        pane.literal("SN-1\r")
        self.wait_for_lane(pane, 1, "is in use by process %d" % os.getpid())
        runs = self.wait_for_records(1)
        self.assertEqual([(r["serial"], r["result"]) for r in runs], [("SN-1", "ERROR")])
        self.assertIn("in use", runs[0]["reason"])
        self.end_shift(pane)


if __name__ == "__main__":
    STATION_SIM, STATION_HOST, RESULTS = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
