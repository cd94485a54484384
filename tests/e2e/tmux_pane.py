"""A program run in a real terminal: a tmux pane on a private server.

The pane runs a small shell wrapper that records the terminal's settings
(stty -g) before and after the program and the program's exit status, so a
test can prove the terminal was restored on every way out.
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

# Long enough for a loaded 2-core machine running the sanitizer build; a wait
# ends as soon as what it waits for shows, so this costs nothing otherwise.
PATIENCE = 120.0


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
        self.socket = "tarnovelix-e2e-%d-%s" % (os.getpid(), os.path.basename(self.dir))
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

    def tmux(self, *args, check=True):
        return subprocess.run(
            ["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
            check=check, capture_output=True, text=True,
        ).stdout

    def close(self):
        self.tmux("kill-server", check=False)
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
    # For the shell tests: tmux_pane.py wait-until-read TTY
    if sys.argv[1:2] == ["wait-until-read"] and len(sys.argv) == 3:
        wait_until_input_read(sys.argv[2])
    else:
        sys.exit("usage: tmux_pane.py wait-until-read TTY")
