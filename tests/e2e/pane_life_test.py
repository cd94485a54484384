"""A test killed midway (SIGKILL, as ctest kills one that runs too long)
leaves no tmux server and no program of its panes behind: the pane's
program here ignores SIGHUP and never ends by itself.

Usage: pane_life_test.py [unittest arguments]
"""

import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from process_table import processes  # noqa: E402
from tmux_pane import PATIENCE, end_server, pane_sessions, tmux_command  # noqa: E402

# The killed test: makes a pane, says where its server is, and waits.
KILLED_TEST = """
import sys
sys.path.insert(0, %r)
from tmux_pane import Pane
pane = Pane(["sh", "-c", "trap '' HUP; echo READY >/dev/tty; while :; do sleep 1; done"])
pane.wait_for_text("READY")
print(pane.socket, flush=True)
sys.stdin.read()
""" % HERE


def session_processes(session):
    return [pid for pid, fields in processes() if int(fields[3]) == session and fields[0] != "Z"]


class PaneLife(unittest.TestCase):
    def test_a_killed_test_leaves_no_server_and_no_pane_program(self):
        test = subprocess.Popen([sys.executable, "-c", KILLED_TEST], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                text=True)
        self.addCleanup(test.stdin.close)
        self.addCleanup(test.stdout.close)
        socket = test.stdout.readline().strip()
        self.assertTrue(socket, "the test made no pane")
        server = int(subprocess.run(tmux_command(socket) + ["display", "-p", "#{pid}"], capture_output=True,
                                    text=True, check=True).stdout)
        sessions = pane_sessions(socket)
        self.assertEqual(len(sessions), 1)
        # Whatever this test finds, nothing of the pane stays after it.
        self.addCleanup(end_server, socket, sessions)
        self.assertTrue(session_processes(sessions[0]), "the pane's program is not running")

        test.kill()
        test.wait()
        deadline = time.monotonic() + PATIENCE
        while os.path.exists("/proc/%d" % server) or session_processes(sessions[0]):
            self.assertLess(time.monotonic(), deadline, "the server or the pane's program outlived the killed test")
            time.sleep(0.1)
        self.assertFalse(os.path.exists(socket), "the socket was left")


if __name__ == "__main__":
    unittest.main()
