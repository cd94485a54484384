"""A program run in a real terminal: a tmux pane on a private server.

The pane runs a small shell wrapper that records the terminal's settings
(stty -g) before and after the program and the program's exit status, so a
test can prove the terminal was restored on every way out.

No pane outlives its test: the server's socket lies in the test's own
folder, and a watchdog outside the test's process tree ends the server and
every program of its panes once the test's process is gone, also when it
was killed (as ctest kills a test that runs too long), and after PANE_LIFE
seconds whatever happens. The watchdog sends the programs nothing before
then, so a pane's signals are those of a terminal alone.
"""

import fcntl
import os
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

from process_table import processes, start_time

# Long enough for a loaded 2-core machine running the sanitizer build; a wait
# ends as soon as what it waits for shows, so this costs nothing otherwise.
PATIENCE = 120.0
# Longer than any test runs: a pane's programs are killed by then.
PANE_LIFE = 600.0


def _kill_session(session):
    """Kills every process of a session: a pane's programs, whatever process
    groups they have made and whether or not they ignore SIGHUP."""
    for pid, fields in processes():
        if int(fields[3]) == session:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def tmux_command(socket):
    return ["tmux", "-S", socket, "-f", "/dev/null"]


def pane_sessions(socket):
    """The sessions of the server's panes: each pane's first process leads one."""
    listed = subprocess.run(tmux_command(socket) + ["list-panes", "-a", "-F", "#{pane_pid}"],
                            capture_output=True, text=True)
    return [int(pid) for pid in listed.stdout.split()]


def end_server(socket, sessions=()):
    """Ends the programs of every pane of the server at `socket`, and of the
    sessions named (panes whose server may be gone already), then the server,
    and removes the socket."""
    for session in set(pane_sessions(socket)) | set(sessions):
        _kill_session(session)
    subprocess.run(tmux_command(socket) + ["kill-server"], capture_output=True)
    try:
        os.unlink(socket)
    except OSError:
        pass


def _session_alive(session):
    return any(int(fields[3]) == session for _, fields in processes())


def watch_server(owner, socket):
    """Starts the watchdog of the server at `socket` for the process `owner`,
    and returns the sessions of the server's panes. The watchdog runs
    detached (setsid -f), so that killing the test's process tree leaves it
    running; it ends once the server and its panes' programs are gone."""
    sessions = pane_sessions(socket)
    subprocess.run(["setsid", "-f", sys.executable, os.path.abspath(__file__), "watchdog", str(owner), socket]
                   + [str(s) for s in sessions],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return sessions


def _watch(owner, socket, sessions):
    started = start_time(owner)
    deadline = time.monotonic() + PANE_LIFE
    while os.path.exists(socket) or any(_session_alive(s) for s in sessions):
        if started is None or start_time(owner) != started or time.monotonic() > deadline:
            end_server(socket, sessions)
            return
        time.sleep(0.5)


def wait_until_input_read(tty, quiet=0.5, timeout=PATIENCE):
    """Waits until the program on the terminal has read all its input: none
    waits there for `quiet` seconds. tmux passes a long paste on only as
    fast as the program reads it, so a gap that long means none is left."""
    fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        deadline = time.monotonic() + timeout
        since = time.monotonic()
        while time.monotonic() - since < quiet:
            waiting = struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]
            if waiting:
                since = time.monotonic()
            if time.monotonic() > deadline:
                raise AssertionError("the program left %d bytes of input unread" % waiting)
            time.sleep(0.01)
    finally:
        os.close(fd)


class Pane:
    def __init__(self, argv, width=80, height=25, env=None):
        self.dir = tempfile.mkdtemp(prefix="tarnovelix-e2e-")
        self.socket = os.path.join(self.dir, "tmux")
        self.trace = os.path.join(self.dir, "trace")
        self.argv = [a.replace("{trace}", self.trace) for a in argv]
        prefix = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in (env or {}).items())
        program = " ".join(shlex.quote(a) for a in self.argv)
        d = shlex.quote(self.dir)
        wrapper = (
            "stty -g > %s/before; %s %s > %s/stdout 2> %s/stderr; echo $? > %s/status; "
            "stty -g > %s/after; echo ENDED; sleep 600" % (d, prefix, program, d, d, d, d)
        )
        self.tmux("new-session", "-d", "-x", str(width), "-y", str(height), "sh", "-c", wrapper)
        self.sessions = watch_server(os.getpid(), self.socket)

    def tmux(self, *args, check=True):
        return subprocess.run(
            tmux_command(self.socket) + list(args),
            check=check, capture_output=True, text=True,
        ).stdout

    def close(self):
        end_server(self.socket, self.sessions)
        shutil.rmtree(self.dir, ignore_errors=True)

    # ---- the screen -------------------------------------------------------
    def screen(self):
        return self.tmux("capture-pane", "-p").split("\n")

    def row(self, r):
        rows = self.screen()
        return rows[r - 1] if r <= len(rows) else ""

    def wait_for(self, predicate, timeout=PATIENCE, what="the screen"):
        deadline = time.monotonic() + timeout
        while True:
            rows = self.screen()
            if predicate(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s; screen:\n%s" % (what, "\n".join(rows)))
            time.sleep(0.05)

    def wait_for_text(self, text, timeout=PATIENCE):
        return self.wait_for(lambda rows: any(text in r for r in rows), timeout, repr(text))

    def cursor(self):
        x, y = self.tmux("display", "-p", "#{cursor_x} #{cursor_y}").split()
        return int(x) + 1, int(y) + 1

    # ---- the keyboard and the window --------------------------------------
    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def literal(self, text):
        self.tmux("send-keys", "-l", text)

    def resize(self, width, height):
        self.tmux("resize-window", "-x", str(width), "-y", str(height))

    def paste(self, text):
        path = os.path.join(self.dir, "paste")
        with open(path, "w") as f:
            f.write(text)
        self.tmux("load-buffer", path)
        self.tmux("paste-buffer")

    def bell_rung(self):
        """Whether the program has sounded the terminal's bell."""
        return self.tmux("display", "-p", "#{window_bell_flag}").strip() == "1"

    def wait_until_keys_read(self):
        wait_until_input_read(self.tty())

    def tty(self):
        return self.tmux("display", "-p", "#{pane_tty}").strip()

    def scribble(self, text):
        """Writes onto the terminal from outside the program, as another
        process would: only a redraw of the whole screen takes it away."""
        with open(self.tty(), "w") as tty:
            tty.write(text)

    # ---- the program -------------------------------------------------------
    def pid(self):
        """The program's process id, found by the trace file it was given."""
        # Anchored, so that the wrapper shell, whose command line holds the
        # same words after "sh -c", is not taken for the program.
        pattern = "^%s .*%s" % (self.argv[0], self.trace)
        found = subprocess.run(["pgrep", "-f", pattern], capture_output=True, text=True).stdout.split()
        return int(found[0]) if found else None

    def signal(self, sig):
        pid = self.pid()
        assert pid is not None, "the program is not running"
        os.kill(pid, sig)

    def wait_for_end(self, timeout=PATIENCE):
        """Waits for the program to end; returns its exit status as the shell saw it."""
        path = os.path.join(self.dir, "status")
        deadline = time.monotonic() + timeout
        while not (os.path.exists(path) and os.path.exists(os.path.join(self.dir, "after"))):
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end; screen:\n" + "\n".join(self.screen()))
            time.sleep(0.05)
        time.sleep(0.05)
        with open(path) as f:
            return int(f.read().strip())

    def terminal_settings(self):
        with open(os.path.join(self.dir, "before")) as b, open(os.path.join(self.dir, "after")) as a:
            return b.read().strip(), a.read().strip()

    def standard_output(self):
        with open(os.path.join(self.dir, "stdout")) as f:
            return f.read()

    def standard_error(self):
        with open(os.path.join(self.dir, "stderr")) as f:
            return f.read()

    def trace_lines(self):
        """The simulator's trace without the times: ["W D000 0001", ...]."""
        if not os.path.exists(self.trace):
            return []
        with open(self.trace) as f:
            return [line.split(" ", 1)[1].strip() for line in f if line.strip()]


SIGNALS = {
    "SIGINT": signal.SIGINT,
    "SIGTERM": signal.SIGTERM,
    "SIGHUP": signal.SIGHUP,
    "SIGQUIT": signal.SIGQUIT,
    "SIGSEGV": signal.SIGSEGV,
    "SIGABRT": signal.SIGABRT,
    "SIGBUS": signal.SIGBUS,
    "SIGFPE": signal.SIGFPE,
    "SIGILL": signal.SIGILL,
}


if __name__ == "__main__":
    # For the shell tests:
    #   tmux_pane.py wait-until-read TTY
    #   tmux_pane.py watch PID SOCKET        prints the sessions of the panes
    #   tmux_pane.py end SOCKET [SESSION...]
    command, args = sys.argv[1:2], sys.argv[2:]
    if command == ["wait-until-read"] and len(args) == 1:
        wait_until_input_read(args[0])
    elif command == ["watch"] and len(args) == 2:
        print(" ".join(str(s) for s in watch_server(int(args[0]), args[1])))
    elif command == ["watchdog"] and len(args) >= 2:
        _watch(int(args[0]), args[1], [int(s) for s in args[2:]])
    elif command == ["end"] and len(args) >= 1:
        end_server(args[0], [int(s) for s in args[1:]])
    else:
        sys.exit("usage: tmux_pane.py wait-until-read TTY | watch PID SOCKET | end SOCKET [SESSION...]")
