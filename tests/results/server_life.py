"""A PostgreSQL server that does not outlive the test that started it.

pg_ctl leaves the server a child of init, so a test killed midway (as ctest
kills one that runs too long) would leave it running. watch_server starts a
watchdog outside the test's process tree (setsid -f) that ends the server
once the test's process is gone, however it ended, or after a deadline;
it ends by itself once the server has stopped. It sends the server nothing
while the test lives.

usage: server_life.py watchdog OWNER_PID POSTMASTER_PID DATA_DIR SECONDS
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from process_table import processes, start_time, stat_fields  # noqa: E402

# Longer than any test that starts a server runs (ctest gives them 300 s).
SERVER_LIFE = 900.0
# How long the server has to end its backends after SIGQUIT before SIGKILL.
SHUTDOWN_GRACE = 30.0


def postmaster_pid(data):
    """The server's process, as it wrote it in its data folder."""
    with open(os.path.join(data, "postmaster.pid")) as f:
        return int(f.readline())


def children(pid):
    return [child for child, fields in processes() if int(fields[1]) == pid]


def watch_server(data, seconds=SERVER_LIFE):
    """Starts the watchdog of the server just started on `data` for this
    process; seconds 0: no deadline but the test's own end."""
    subprocess.run(["setsid", "-f", sys.executable, os.path.abspath(__file__), "watchdog", str(os.getpid()),
                    str(postmaster_pid(data)), data, str(seconds)],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def _opened(pid, parent=None):
    """A pidfd of the process, whose signals can reach no other process
    that gets its pid later; None for one gone (or, given its parent, for a
    pid that another process has taken since)."""
    started = start_time(pid)
    try:
        fd = os.pidfd_open(pid)
    except OSError:
        return None
    fields = stat_fields(pid)
    if started is None or start_time(pid) != started or (parent is not None and int(fields[1]) != parent):
        os.close(fd)
        return None
    return fd


def _ended(fd, seconds):
    """Whether the process of the pidfd has ended within the seconds."""
    poller = select.poll()
    poller.register(fd, select.POLLIN)
    return bool(poller.poll(seconds * 1000))


def _signal(fd, number):
    try:
        signal.pidfd_send_signal(fd, number)
    except ProcessLookupError:
        pass


def _end_server(server, server_fd, data):
    """An immediate shutdown (SIGQUIT: the server ends its backends and
    exits), then SIGKILL for the server and its backends if it lingers. The
    data folder goes too: no one will start that server again."""
    backends = [fd for fd in (_opened(pid, server) for pid in children(server)) if fd is not None]
    _signal(server_fd, signal.SIGQUIT)
    if not _ended(server_fd, SHUTDOWN_GRACE):
        _signal(server_fd, signal.SIGKILL)
    for fd in backends:
        _signal(fd, signal.SIGKILL)
    shutil.rmtree(data, ignore_errors=True)


def _watch(owner, server, data, seconds):
    owner_started = start_time(owner)
    server_fd = _opened(server)
    deadline = time.monotonic() + seconds if seconds > 0 else None
    while server_fd is not None and not _ended(server_fd, 0.5):
        if (owner_started is None or start_time(owner) != owner_started
                or (deadline is not None and time.monotonic() > deadline)):
            _end_server(server, server_fd, data)
            return


if __name__ == "__main__":
    if sys.argv[1:2] == ["watchdog"] and len(sys.argv) == 6:
        _watch(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], float(sys.argv[5]))
    else:
        sys.exit("usage: server_life.py watchdog OWNER_PID POSTMASTER_PID DATA_DIR SECONDS")
