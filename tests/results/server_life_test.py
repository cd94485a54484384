#!/usr/bin/env python3
"""A test killed midway (SIGKILL, as ctest kills one that runs too long)
leaves no PostgreSQL server behind, and a server that its test stopped
leaves no watchdog behind.

usage: server_life_test.py
"""
import os
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
PATIENCE = 120.0  # a wait ends as soon as what it waits for shows
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from process_table import start_time  # noqa: E402
from server_life import children, postmaster_pid  # noqa: E402

# The test that is killed: starts a server as the results tests do, says
# where its data is, and waits for its standard input, then stops it.
SERVER_TEST = """
import sys
sys.path.insert(0, %r)
sys.argv = ["results_common.py", "", "", ""]
from results_common import Folder, PostgreSQLServer
folder = Folder()
server = PostgreSQLServer(folder)
print(server.data, flush=True)
sys.stdin.readline()
server.stop()
folder.remove()
""" % HERE


def alive(pid, started):
    return start_time(pid) == started


def watchdogs_of(data):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if b"watchdog" in argv and data.encode() in argv:
            found.append(int(entry))
    return found


class ServerLife(unittest.TestCase):
    def start_test(self):
        test = subprocess.Popen([sys.executable, "-c", SERVER_TEST], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                text=True)
        self.addCleanup(test.wait)
        self.addCleanup(test.stdout.close)
        self.addCleanup(test.stdin.close)
        data = test.stdout.readline().strip()
        if not data:
            if test.wait() == SKIP:
                self.skipTest("postgresql is not installed")
            self.fail("the test started no server")
        server = postmaster_pid(data)
        processes = {pid: start_time(pid) for pid in [server] + children(server)}
        self.assertGreater(len(processes), 1, "the server has no backends")
        # Whatever this test finds, the server does not stay after it.
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid, started in processes.items()
                                 if alive(pid, started)])
        return test, data, processes

    def wait_until_gone(self, pids, what, path=None):
        deadline = time.monotonic() + PATIENCE
        while any(alive(pid, started) for pid, started in pids.items()) or (path and os.path.exists(path)):
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.1)

    def test_a_killed_test_leaves_no_server(self):
        test, data, processes = self.start_test()
        self.assertTrue(all(alive(pid, started) for pid, started in processes.items()))
        test.kill()
        test.wait()
        self.wait_until_gone(processes, "the server, its backends or its data outlived the killed test", data)

    def test_a_server_stopped_by_its_test_leaves_no_watchdog(self):
        test, data, processes = self.start_test()
        watchdogs = {pid: start_time(pid) for pid in watchdogs_of(data)}
        self.assertEqual(len(watchdogs), 1, "not one watchdog for the server")
        test.stdin.write("\n")
        test.stdin.flush()
        self.assertEqual(test.wait(), 0)
        self.wait_until_gone(processes, "the server did not stop")
        self.wait_until_gone(watchdogs, "the watchdog outlived the server it watched")


if __name__ == "__main__":
    unittest.main()
