"""The simulator's trace where it really goes: a pipe or a FIFO whose reader
quits, a file size limit, a full device, a full file system, a FIFO without a
reader, a file another run writes to, and the trace complete whenever the
program waits or ends. The full-screen program runs in tmux, with the
terminal's settings compared before and after; the check runs without one.

Usage: trace_test.py QC_SIM CHECK_SIM [unittest arguments]
"""

import os
import re
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_test import menu_shown  # noqa: E402
from tmux_pane import PATIENCE, Pane  # noqa: E402

QC_SIM = CHECK_SIM = None

# The runs the check records go to a store of this test's own, never the
# tester's, whose store may be of another schema.
RECORDS = tempfile.mkdtemp(prefix="tarnovelix-trace-records-")
os.environ["XDG_DATA_HOME"] = RECORDS
os.environ.pop("TARNOVELIX_DB", None)


def whole_lines(path):
    """The trace's lines; fails on a line cut short."""
    with open(path) as f:
        text = f.read()
    assert text == "" or text.endswith("\n"), "the trace ends in a cut line: %r" % text[-40:]
    lines = text.splitlines()
    for line in lines:
        micros, op, port, value = line.split(" ")
        assert micros.isdigit() and op in "RW" and len(port) == 4 and len(value) == 4, line
    return lines


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarnovelix-trace-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def fifo(self):
        path = self.path("fifo")
        os.mkfifo(path)
        return path


class InTerminal(Scratch):
    """Every failure of the trace ends the program with the terminal as it was."""

    def start(self, shell_command):
        """Runs a shell command line in a pane; {qc} stands for the program."""
        pane = Pane(["sh", "-c", shell_command.replace("{qc}", shlex.quote(QC_SIM))])
        self.addCleanup(pane.close)
        return pane

    def assert_ended_cleanly(self, pane, error_file, reason):
        status = pane.wait_for_end()
        before, after = pane.terminal_settings()
        self.assertEqual(before, after, "terminal settings differ after the program")
        self.assertEqual(pane.tmux("display", "-p", "#{alternate_on}").strip(), "0", "the alternate screen stays")
        with open(error_file) as f:
            error = f.read()
        self.assertEqual(len(error.splitlines()), 1, error)
        self.assertIn("trace", error)
        self.assertIn(reason, error)
        return status

    def run_loopback_until_it_fails(self, pane):
        pane.wait_for(menu_shown, what="the menu")
        pane.keys("1")

    def test_pipe_whose_reader_quits(self):
        error, status = self.path("error"), self.path("status")
        pane = self.start("({qc} --trace /dev/stdout 2>%s; echo $? >%s) | head -n 3 >/dev/null" % (error, status))
        self.run_loopback_until_it_fails(pane)
        self.assert_ended_cleanly(pane, error, "Broken pipe")
        with open(status) as f:
            self.assertEqual(f.read().strip(), "2")

    def test_fifo_whose_reader_quits(self):
        fifo, error = self.fifo(), self.path("error")
        reader = subprocess.Popen(["head", "-c", "100", fifo], stdout=subprocess.DEVNULL)
        self.addCleanup(reader.kill)
        pane = self.start("{qc} --trace %s 2>%s" % (fifo, error))
        self.run_loopback_until_it_fails(pane)
        self.assertEqual(self.assert_ended_cleanly(pane, error, "Broken pipe"), 2)

    def test_file_size_limit(self):
        error = self.path("error")
        pane = self.start("ulimit -f 8; {qc} --trace %s 2>%s" % (self.path("trace"), error))
        self.run_loopback_until_it_fails(pane)
        self.assertEqual(self.assert_ended_cleanly(pane, error, "File too large"), 2)
        # Every byte up to the limit is written: 8 blocks of 512 or 1024
        # bytes, as the shell counts them.
        self.assertIn(os.path.getsize(self.path("trace")), (8 * 512, 8 * 1024))

    def test_full_device(self):
        error = self.path("error")
        pane = self.start("{qc} --trace /dev/full 2>%s" % error)
        self.run_loopback_until_it_fails(pane)
        self.assertEqual(self.assert_ended_cleanly(pane, error, "/dev/full"), 2)

    def test_fifo_without_a_reader_is_refused_before_the_screen(self):
        fifo, error = self.fifo(), self.path("error")
        pane = self.start("{qc} --trace %s 2>%s" % (fifo, error))
        self.assertEqual(self.assert_ended_cleanly(pane, error, "no process reads"), 2)
        self.assertIn(fifo, open(error).read())

    def test_complete_whenever_the_program_waits_for_a_key(self):
        # With nothing attached every pin fails, and a failing pin is not
        # followed by a delay: only the wait for a key writes its reads out.
        trace = self.path("trace")
        pane = self.start("{qc} --attach none --trace %s" % trace)
        pane.wait_for(menu_shown, what="the menu")
        pane.keys("1")
        # A whole pass at least, however slowly a loaded machine runs it.
        pane.wait_for(lambda rows: re.match(r"^  Loop: +[1-9]", rows[17]), what="a pass done")
        pane.keys("Escape")
        pane.wait_for_text("Press any key")
        deadline = time.monotonic() + PATIENCE
        waiting = whole_lines(trace)
        while len(waiting) < 2 or waiting[-1].split(" ", 1)[1] != "R D006 FFFF":
            if time.monotonic() > deadline:
                break
            time.sleep(0.05)
            waiting = whole_lines(trace)
        self.assertGreater(len(waiting), 10)
        self.assertEqual([line.split(" ", 1)[1] for line in waiting[-2:]], ["R D004 FFFF", "R D006 FFFF"],
                         "the last step's reads")
        # Nothing is touched from here on, and the way out adds nothing.
        pane.keys("x")
        pane.wait_for(menu_shown, what="the menu again")
        pane.keys("Escape")
        self.assertEqual(pane.wait_for_end(), 0)
        self.assertEqual(whole_lines(trace), waiting)

    def test_signals_leave_whole_lines(self):
        for sig in (signal.SIGTERM, signal.SIGSEGV):
            with self.subTest(signal=sig.name):
                trace = self.path("trace-%d" % sig)
                pane = self.start("{qc} --trace %s" % trace)
                pane.wait_for(menu_shown, what="the menu")
                pane.keys("1")
                pane.wait_for_text("Testing Pin:")
                pids = subprocess.check_output(["pgrep", "-f", "^%s --trace %s" % (QC_SIM, trace)]).split()
                os.kill(int(pids[0]), sig)
                self.assertEqual(pane.wait_for_end(), 128 + sig)
                before, after = pane.terminal_settings()
                self.assertEqual(before, after)
                self.assertTrue(whole_lines(trace))
                pane.close()


class Check(Scratch):
    """tarnovelix-check-sim, with no terminal at all."""

    def check(self, *options, **settings):
        return subprocess.run([CHECK_SIM] + list(options), capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL, start_new_session=True, **settings)

    def assert_refused(self, run, *named):
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertNotIn("PASS", run.stdout)
        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        for text in named:
            self.assertIn(text, run.stderr)

    def test_full_device_is_no_pass(self):
        self.assert_refused(self.check("--passes", "1", "--trace", "/dev/full"),
                            "tarnovelix-check-sim: ", "'/dev/full'", "No space left on device")

    def test_file_size_limit(self):
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (8 * 1024, 8 * 1024))
        # Not recorded: the record of the run in error would meet the same limit.
        self.assert_refused(self.check("--passes", "20", "--no-record", "--trace", self.path("t"), preexec_fn=limit),
                            "File too large")

    def test_the_verdict_comes_after_the_whole_trace(self):
        # Trace and verdict on one pipe: the card's last writes, after the
        # last wait, are written out before the verdict, so a trace that
        # fails there leaves no verdict behind.
        run = self.check("--passes", "1", "--trace", "/dev/stdout")
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertTrue(lines[-1].startswith("PASS "), lines[-3:])
        op, port, value = lines[-2].split(" ")[1:]
        self.assertEqual((op, value), ("W", "0000"), "the card is left at 0 last: " + lines[-2])

    def test_filling_file_system_loses_no_line_in_silence(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root for a private mount namespace")
        small = self.path("small")
        os.mkdir(small)
        script = ('mount -t tmpfs -o size=16k tmpfs "$1" && "$2" --passes 20 --trace "$1/t"; echo "status $?"; '
                  'wc -c < "$1/t"')
        run = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", small, CHECK_SIM],
                             capture_output=True, text=True, timeout=60)
        lines = run.stdout.splitlines()
        self.assertIn("status 2", lines, run.stdout + run.stderr)
        self.assertNotIn("PASS", run.stdout)
        self.assertEqual(lines[-1].strip(), "16384", "the file system was not filled")
        self.assertIn("No space left on device", run.stderr)

    def test_fifo_without_a_reader_is_refused_at_once(self):
        fifo = self.fifo()
        self.assert_refused(self.check("--trace", fifo), "--trace", fifo, "no process reads")

    def test_file_another_run_writes_to_is_refused_naming_it(self):
        trace = self.path("trace")
        # A run that cannot end by itself before the test ends it, however
        # fast or slow the machine.
        first = subprocess.Popen([CHECK_SIM, "--passes", "1000000", "--trace", trace], stdout=subprocess.DEVNULL)
        self.addCleanup(first.kill)

        def wait_for_size_above(size):
            deadline = time.monotonic() + PATIENCE
            while not (os.path.exists(trace) and os.path.getsize(trace) > size):
                self.assertLess(time.monotonic(), deadline, "the first run never wrote its trace")
                time.sleep(0.01)

        wait_for_size_above(0)
        before = os.path.getsize(trace)
        self.assert_refused(self.check("--passes", "1", "--trace", trace), trace,
                            "another run", "process %d" % first.pid)
        # The first run writes on, undisturbed by the one refused.
        wait_for_size_above(before)
        first.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(), -signal.SIGTERM)
        self.assertTrue(whole_lines(trace))
        # Once that run has ended, the file is free again.
        again = self.check("--passes", "1", "--trace", trace)
        self.assertEqual(again.returncode, 0, again.stderr)

    def test_a_device_is_not_locked(self):
        for _ in range(2):
            first = subprocess.Popen([CHECK_SIM, "--passes", "50", "--trace", "/dev/null"], stdout=subprocess.DEVNULL)
            self.addCleanup(first.kill)
        run = self.check("--passes", "1", "--trace", "/dev/null")
        self.assertEqual(run.returncode, 0, run.stderr)

    def test_control_character_in_the_path_stays_one_line(self):
        for program in (CHECK_SIM, QC_SIM):
            with self.subTest(program=os.path.basename(program)):
                run = subprocess.run([program, "--trace", "/nonexistent/a\nb"], capture_output=True, text=True,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stderr, "%s: bad value '/nonexistent/a?b' for --trace: cannot open it to "
                                 "append (No such file or directory)\n" % os.path.basename(program))

    def test_pipe_whose_reader_quits(self):
        error = self.path("error")
        run = subprocess.run("%s --passes 100 --trace /dev/stdout 2>%s | head -n 3 >/dev/null; "
                             "echo \"${PIPESTATUS[0]}\"" % (shlex.quote(CHECK_SIM), error),
                             shell=True, executable="/bin/bash", capture_output=True, text=True, timeout=60)
        self.assertEqual(run.stdout.strip(), "2", run.stdout + run.stderr)
        with open(error) as f:
            self.assertRegex(f.read(), r"^tarnovelix-check-sim: cannot write the trace to '/dev/stdout' "
                             r"\(Broken pipe\)\n$")

if __name__ == "__main__":
    QC_SIM, CHECK_SIM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    try:
        unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
    finally:
        shutil.rmtree(RECORDS, True)
