"""Both programs end to end in a real terminal (tmux): the menu, each test's
rows, the ways out, and the terminal restored after every one of them.

Usage: e2e_test.py QC SIM [unittest arguments]
"""

import os
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_sysfs import IORESOURCE_MEM, FakeSysfs  # noqa: E402
from tmux_pane import PATIENCE, SIGNALS, Pane  # noqa: E402

QC = SIM = None

MENU = [
    "",
    "",
    "",
    "                    PCI-Tarnovelix CARD Q.C. Program V1.0",
    "                    =====================================",
    "",
    "                     I/O Address: D000",
    "",
    "                     (1): Loopback test",
    "                     (2): Output Test",
    "                     (3): Input Test",
    "                     (4): Test 8 relay 8 photo terminal board",
    "                     (5): Test 8 SSR 8 logic output terminal board",
    "                     (6): Test 16 relay terminal board",
    "                     (7): Test 16 photo terminal board",
    "                     ESC: EXIT",
    "                     Choose:",
]
SPEED_HELP = "         '+','-' : speed   space : pause  ESC : exit"
CHANNEL_HELP = "    1-4 : channel number   '+','-' : speed   space : pause  ESC : exit"


def menu_shown(rows):
    return [r.rstrip() for r in rows[:17]] == MENU and all(not r.strip() for r in rows[17:25])


class TerminalCase(unittest.TestCase):
    def start(self, *options, program=None, width=80, height=25, env=None):
        argv = [program or SIM] + list(options)
        if program is None:
            argv += ["--trace", "{trace}"]
        pane = Pane(argv, width, height, env)
        self.addCleanup(pane.close)
        return pane

    def start_at_menu(self, *options):
        pane = self.start(*options)
        pane.wait_for(menu_shown, what="the menu")
        self.assertEqual(pane.cursor(), (29, 17))
        return pane

    def assert_restored(self, pane):
        before, after = pane.terminal_settings()
        self.assertEqual(before, after, "terminal settings differ after the program")
        # The cursor shown again and the shell's own screen back, once tmux
        # has read all that the program wrote.
        deadline = time.monotonic() + PATIENCE
        while (shown := pane.tmux("display", "-p", "#{cursor_flag} #{alternate_on}").split()) != ["1", "0"]:
            self.assertLess(time.monotonic(), deadline, "cursor shown, alternate screen: %r" % shown)
            time.sleep(0.05)

    def assert_paused(self, pane, step_ms):
        """Row 19 once the test has stopped, and proof that it stays so: no
        port access and no change on screen for as long as 20 steps of
        step_ms would take (a second at least), which a test running on,
        however slowly a loaded machine runs it, cannot pass."""
        still_for = max(1.0, 20 * step_ms / 1000)

        def state():
            return pane.row(19), len(pane.trace_lines())

        deadline = time.monotonic() + PATIENCE
        held, since = state(), time.monotonic()
        while time.monotonic() - since < still_for:
            time.sleep(0.05)
            now = state()
            if now != held:
                held, since = now, time.monotonic()
            self.assertLess(time.monotonic(), deadline, "the test ran on; row 19: %r" % now[0])
        time.sleep(still_for)
        self.assertEqual(state(), held, "the test ran on")
        return held[0]

    def back_to_menu(self, pane):
        pane.wait_for(menu_shown, what="the menu again")
        pane.keys("Escape")
        self.assertEqual(pane.wait_for_end(), 0)
        self.assert_restored(pane)


class Menu(TerminalCase):
    def test_menu_row_for_row_and_esc_leaves_it_readable(self):
        pane = self.start_at_menu()
        pane.keys("0", "8", "a", "Up", "F1")
        pane.wait_until_keys_read()
        self.assertTrue(menu_shown(pane.screen()), "a key other than 1-7 and ESC changed the screen")
        pane.keys("Escape")
        self.assertEqual(pane.wait_for_end(), 0)
        self.assert_restored(pane)
        rows = pane.wait_for_text("ENDED")
        self.assertEqual([r.rstrip() for r in rows[3:16]], MENU[3:16], "the menu is no longer readable")
        self.assertEqual(pane.trace_lines(), [])

    def test_missing_card_message_and_status_one(self):
        pane = self.start("--device", "none")
        self.assertEqual(pane.wait_for_end(), 1)
        self.assertEqual(pane.standard_output(), "Can not find PCI-Tarnovelix card.\n")
        self.assert_restored(pane)

    def test_missing_card_on_the_host_program(self):
        empty = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, empty)
        pane = self.start(program=QC, env={"TARNOVELIX_SYSFS": empty})
        self.assertEqual(pane.wait_for_end(), 1)
        self.assertEqual(pane.standard_output(), "Can not find PCI-Tarnovelix card.\n")
        self.assert_restored(pane)

    def test_host_program_on_this_machine_without_a_card(self):
        devices = "/sys/bus/pci/devices"
        vendors = []
        for d in os.listdir(devices) if os.path.isdir(devices) else []:
            with open(os.path.join(devices, d, "vendor")) as f:
                vendors.append(f.read().strip())
        if "0x6666" in vendors:
            self.skipTest("this machine has such a card")
        pane = self.start(program=QC)
        self.assertEqual(pane.wait_for_end(), 1)
        self.assertEqual(pane.standard_output(), "Can not find PCI-Tarnovelix card.\n")
        self.assertEqual(pane.standard_error(), "")
        self.assert_restored(pane)

    def test_the_card_named_of_several_is_the_one_shown_and_driven(self):
        menu = MENU[:6] + ["                     I/O Address: D200"] + MENU[7:]

        def menu_of_the_card_named(rows):
            return [r.rstrip() for r in rows[:17]] == menu and all(not r.strip() for r in rows[17:25])

        pane = self.start("--cards", "3", "--card", "00:0c.0")
        pane.wait_for(menu_of_the_card_named, what="the menu of card 3")
        pane.keys("2")
        pane.wait_for_text("Loop:")
        pane.keys("Escape")
        pane.wait_for(menu_of_the_card_named, what="the menu of card 3 again")
        pane.keys("Escape")
        self.assertEqual(pane.wait_for_end(), 0)
        self.assert_restored(pane)
        ports = {line.split()[1] for line in pane.trace_lines()}
        self.assertEqual(ports, {"D200", "D202", "D204", "D206"})

    def test_menu_on_terminals_without_an_alternate_screen(self):
        for term in ("linux", "vt100"):
            with self.subTest(TERM=term):
                pane = self.start(env={"TERM": term})
                pane.wait_for(menu_shown, what="the menu")
                pane.keys("Escape")
                self.assertEqual(pane.wait_for_end(), 0)
                self.assertEqual(pane.standard_error(), "")
                self.assert_restored(pane)
                pane.close()

    def test_alt_n_starts_the_loopback_test(self):
        pane = self.start_at_menu()
        pane.keys("M-n")
        pane.wait_for_text("Testing Pin:")
        self.assertEqual(pane.row(20).rstrip(), SPEED_HELP)
        pane.keys("Escape")
        pane.wait_for_text("Press any key when ready")
        pane.keys("x")
        self.back_to_menu(pane)


class Tests(TerminalCase):
    def test_loopback_rows_speed_pause_step_prompt_and_return(self):
        pane = self.start_at_menu()
        pane.keys("1")
        rows = pane.wait_for_text("Testing Pin: 3")
        # A loaded machine may show a later pass first: the count is six places wide.
        self.assertRegex(rows[17], r"^  Loop: [ \d]{5}\d Error :      0\s*$")
        self.assertRegex(
            rows[18], r"^  Testing Pin: 3  Output: 00000008  Input:10000000  Correct:10000000  OK\s*$")
        self.assertEqual(rows[19].rstrip(), SPEED_HELP)
        pane.keys("+", "+", "-")
        pane.keys("Space")
        # 64 ms halved twice and doubled once.
        held = self.assert_paused(pane, step_ms=32)
        pane.keys("z")
        pane.wait_for(lambda rows: rows[18] != held, what="one step")
        pane.keys("Escape")
        rows = pane.wait_for_text("Press any key when ready")
        self.assertEqual(rows[16].rstrip(), "  Press any key when readye:")
        steps = pane.trace_lines()
        self.assertEqual(steps[:6], ["W D000 0001", "W D002 0000", "W D004 FFFF", "W D006 FFFF",
                                     "R D004 0000", "R D006 8000"])
        pane.keys("k")
        self.back_to_menu(pane)

    def at_loopback(self, env=None):
        pane = self.start(env=env)
        pane.wait_for(menu_shown, what="the menu")
        pane.keys("1")
        pane.wait_for_text("Testing Pin:")
        return pane

    def test_a_key_outside_ascii_pauses_the_loopback_test(self):
        pane = self.at_loopback(env={"LC_ALL": "C.UTF-8"})
        pane.literal("é")
        held = self.assert_paused(pane, step_ms=64)
        pane.literal("é")
        pane.wait_for(lambda rows: rows[18] != held, what="the test going on")
        pane.keys("Escape")
        pane.wait_for_text("Press any key when ready")
        pane.keys("x")
        self.back_to_menu(pane)

    def test_escape_then_space_leaves_the_test_and_answers_its_prompt(self):
        pane = self.at_loopback()
        pane.keys("Escape", "Space")
        self.back_to_menu(pane)

    def test_escape_soon_after_a_100_kb_paste(self):
        # '+' and '-' in turn keep the test at its starting speed, and none of
        # them pauses it; beyond the 15 keys that wait, the paste is lost.
        pane = self.at_loopback()
        pane.paste("+-" * 51200)
        pane.wait_until_keys_read()
        steps_before = len(pane.trace_lines())
        pane.keys("Escape")
        pane.wait_for_text("Press any key when ready")
        pins_after = (len(pane.trace_lines()) - steps_before) // 6
        self.assertLessEqual(pins_after, 20, "ESC waited behind more than the 15 keys typed ahead")
        pane.keys("x")
        self.back_to_menu(pane)

    def test_escape_behind_a_paste_that_fills_the_buffer(self):
        # ESC comes with the paste, while the 15 keys kept of it wait, and
        # takes the newest one's place. '+' and '-' in turn neither pause the
        # test nor slow it, so the ESC is acted on however the terminal splits
        # the paste (behind letters, an odd number of them would leave the
        # test paused and the ESC would only resume it). The keys lost ring
        # the bell (the loopback connector in place, no pin fails and rings it).
        pane = self.at_loopback()
        self.assertFalse(pane.bell_rung(), "a bell before any key was lost")
        pane.paste("+-" * 1500 + "\x1b")
        pane.wait_for_text("Press any key when ready")
        self.assertTrue(pane.bell_rung(), "keys were lost without the bell")
        pane.keys("x")
        self.back_to_menu(pane)

    def test_escape_then_a_letter_apart_behind_waiting_keys(self):
        # Three '-' slow the output test to 512 ms a step, which the three
        # steps after them show. Then ESC behind two more '-' (at the slowest
        # they change nothing) and a letter 80 ms after it, which comes while
        # the program waits out a step and the ESC waits its turn: two keys,
        # not Alt+X, and the ESC ends the test.
        pane = self.start_at_menu()
        pane.keys("2")
        pane.wait_for_text("Loop:")

        def steps():
            return int(pane.row(18).split()[1])

        pane.keys("-", "-", "-")
        slowed_after = steps() + 4
        pane.wait_for(lambda rows: steps() >= slowed_after, what="the steps that take the '-'")
        pane.keys("-", "-", "Escape")
        time.sleep(0.08)
        pane.keys("x")
        self.back_to_menu(pane)

    def check_entry(self, key, options, rows_expected, help_line, trace_start, pausing=True):
        pane = self.start_at_menu(*options)
        # A key behind the menu's pauses the test in its first step's key
        # check, so the first step's rows stay for however long a loaded
        # machine takes to look; the input test has no pause.
        pause = ["x"] if pausing else []
        pane.keys(key, *pause)
        rows = pane.wait_for(lambda rows: all(r.startswith(e) for r, e in zip(rows[17:], rows_expected)),
                             what="the rows of test %s" % key)
        self.assertEqual(rows[19].rstrip(), help_line)
        pane.keys(*pause, "Escape")
        self.back_to_menu(pane)
        self.assertEqual(pane.trace_lines()[:len(trace_start)], trace_start)

    def test_output_test(self):
        self.check_entry("2", [], ["         Loop:        ", "         " + "0" * 32],
                         SPEED_HELP, ["W D000 0000", "W D002 0000", "W D004 0000", "W D006 0000",
                                      "W D000 0001", "W D002 0000"])

    def test_input_test(self):
        self.check_entry("3", ["--attach", "none", "--fault", "stuck1:U31", "--fault", "stuck1:L0"],
                         ["         Loop:  ", "         1" + "0" * 62 + "1"],
                         "", ["R D002 0000", "R D000 0001", "R D006 8000", "R D004 0000"], pausing=False)

    def test_eight_relay_eight_photo_board(self):
        self.check_entry("4", ["--attach", "8relay8photo", "--photo", "00A5"],
                         ["         Loop:        0 10100101   00000001"], CHANNEL_HELP,
                         ["W D000 0000", "W D002 0000", "W D004 0000", "W D006 0000",
                          "W D000 01FF", "R D000 01A5"])

    def test_ssr_logic_board(self):
        self.check_entry("5", ["--attach", "8ssr8logic"], ["         Loop:        0 0000000000000001"],
                         CHANNEL_HELP, ["W D000 0000", "W D002 0000", "W D004 0000", "W D006 0000",
                                        "W D000 0001"])

    def test_sixteen_relay_board(self):
        self.check_entry("6", ["--attach", "16relay"], ["         Loop:        0 0000000000000001"],
                         CHANNEL_HELP, ["W D000 0000", "W D002 0000", "W D004 0000", "W D006 0000",
                                        "W D000 0001"])

    def test_sixteen_photo_board_on_channel_two(self):
        pane = self.start_at_menu("--attach", "16photo@2", "--photo", "F00F")
        pane.keys("7")
        pane.wait_for_text("Loop:")
        pane.keys("2")
        rows = pane.wait_for_text(" 1111000000001111")
        self.assertEqual(rows[19].rstrip(), CHANNEL_HELP)
        pane.keys("Escape")
        self.back_to_menu(pane)
        self.assertIn("R D002 F00F", pane.trace_lines())


class WaysOut(TerminalCase):
    """Every way out restores the terminal."""

    def at_test(self):
        pane = self.start_at_menu()
        pane.keys("1")
        pane.wait_for_text("Testing Pin:")
        return pane

    def test_ctrl_c_during_a_test(self):
        pane = self.at_test()
        pane.keys("C-c")
        self.assertEqual(pane.wait_for_end(), 128 + signal.SIGINT)
        self.assert_restored(pane)

    def test_signals_from_outside(self):
        expected = {"SIGSEGV": 128 + signal.SIGSEGV}
        for name, sig in SIGNALS.items():
            for where in ("menu", "test"):
                with self.subTest(signal=name, at=where):
                    pane = self.start_at_menu() if where == "menu" else self.at_test()
                    pane.signal(sig)
                    self.assertEqual(pane.wait_for_end(), expected.get(name, 128 + sig))
                    self.assert_restored(pane)
                    pane.close()

    def test_pane_closed_under_it(self):
        pane = self.at_test()
        pid = pane.pid()
        pane.tmux("kill-session")
        deadline = time.monotonic() + PATIENCE
        while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().split(") ")[1].startswith("Z"):
                    break
            time.sleep(0.05)
        alive = os.path.exists("/proc/%d" % pid)
        if alive:
            with open("/proc/%d/stat" % pid) as f:
                alive = not f.read().split(") ")[1].startswith("Z")
        self.assertFalse(alive, "the program is still running after its terminal went away")


class Window(TerminalCase):
    def test_resize_during_a_test_redraws_and_too_small_gives_a_notice(self):
        pane = self.start_at_menu("--attach", "16relay")
        pane.keys("6")
        pane.wait_for_text("Loop:")
        # Gone only when the whole screen is drawn anew: a program that does
        # not redraw (stopped, or deaf to the resize) leaves it standing.
        pane.scribble("\033[1;1HSCRIBBLE\033[8;30HSCRIBBLE")
        pane.wait_for_text("SCRIBBLE")
        pane.resize(100, 30)
        rows = pane.wait_for(lambda rows: rows[3].startswith(MENU[3]) and not any("SCRIBBLE" in r for r in rows),
                             what="the screen after growing")
        self.assertEqual([r.rstrip() for r in rows[3:17]], MENU[3:17])
        pane.resize(60, 15)
        rows = pane.wait_for(lambda rows: any("small" in r.lower() for r in rows), what="the notice")
        self.assertNotIn("PCI-Tarnovelix CARD", "\n".join(rows))
        pane.resize(80, 25)
        pane.wait_for(lambda rows: rows[3].rstrip() == MENU[3] and "Loop:" in rows[17],
                      what="the screen back")
        pane.keys("Escape")
        self.back_to_menu(pane)

    def test_too_small_from_the_start(self):
        pane = self.start(width=70, height=18)
        pane.wait_for(lambda rows: any("small" in r.lower() for r in rows), what="the notice")
        pane.resize(80, 25)
        pane.wait_for(menu_shown, what="the menu once large enough")
        pane.keys("Escape")
        self.assertEqual(pane.wait_for_end(), 0)
        self.assert_restored(pane)


class HostCard(TerminalCase):
    """The host program on a card in a fake sysfs tree."""

    def start_on(self, sysfs, unprivileged=False):
        self.addCleanup(sysfs.close)
        argv = [QC, "--trace", "{trace}"]  # arguments are ignored; this one names the process
        if unprivileged:  # as nobody and nogroup
            argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"] + argv
        pane = Pane(argv, env={"TARNOVELIX_SYSFS": sysfs.root})
        self.addCleanup(pane.close)
        pane.wait_for(lambda rows: len(rows) > 16 and rows[16].rstrip() == MENU[16], what="the menu")
        return pane

    def assert_refused(self, pane, *words):
        self.assertEqual(pane.wait_for_end(), 2)
        self.assert_restored(pane)
        err = pane.standard_error()
        self.assertEqual(err.count("\n"), 1, err)
        for word in words:
            self.assertIn(word, err)

    def test_port_access_failing_in_the_middle_of_a_test(self):
        sysfs = FakeSysfs()
        pane = self.start_on(sysfs)
        self.assertEqual(pane.row(7).rstrip(), "                     I/O Address: E000")
        pane.keys("3")
        pane.wait_for_text("Loop:")
        os.truncate(sysfs.resource2, 0)  # the card is gone
        self.assert_refused(pane, "port E00", "0000:00:0a.0", "resource2")

    def test_resource_file_without_permission(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the program as another user")
        sysfs = FakeSysfs()
        os.chmod(sysfs.resource2, 0o600)
        pane = self.start_on(sysfs, unprivileged=True)
        pane.keys("2")
        self.assert_refused(pane, "port E000", "0000:00:0a.0", "tarnovelix")

    def test_a_card_with_only_a_memory_bar_is_refused_when_a_test_touches_it(self):
        sysfs = FakeSysfs(bar2=(0xFEB01000, 0x1000, IORESOURCE_MEM))
        pane = self.start_on(sysfs)
        self.assertEqual(pane.row(7).rstrip(), "                     I/O Address: 1000")
        pane.keys("1")
        self.assert_refused(pane, "port 1000", "0000:00:0a.0", "I/O")


if __name__ == "__main__":
    QC, SIM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
