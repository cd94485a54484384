#!/usr/bin/env python3
"""tarnovelix-results serve on a free loopback port, over SQLite and over a
PostgreSQL server started here that eight stations write into: the page in
headless Chromium, the methods it refuses, a thousand requests at once, bad
query parameters, the store going away and coming back, and the signals
that stop it.

usage: serve_test.py CHECK_SIM RESULTS CHECK_HOST GROUP
"""
import concurrent.futures
import contextlib
import glob
import hashlib
import html
import http.client
import json
import os
import re
import select
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import unittest

from results_common import AS_ROOT, RESULTS, CHECK_SIM, PostgreSQLServer, StoreCase, missing, run, wait_until
from results_Report_test import Report

FIXTURES = os.path.dirname(os.path.abspath(__file__))


class Served:
    """serve started on a port the system chose, its standard error in a file."""

    def __init__(self, folder, env, url, options=()):
        self.err = os.path.join(folder, "serve.err")
        with open(self.err, "w") as err:
            self.process = subprocess.Popen([RESULTS, "--db", url, "serve", "--listen", "127.0.0.1:0", *options],
                                            env=env, stdout=subprocess.DEVNULL, stderr=err, cwd="/")
        wait_until(lambda: "\n" in self.errors(), "serve said where it listens", self.process)
        found = re.fullmatch(r"tarnovelix-results: serving (.*) on http://127\.0\.0\.1:(\d+)/\n", self.errors())
        if not found:
            raise AssertionError(self.errors())
        self.store, self.port = found.group(1), int(found.group(2))

    def errors(self):
        return open(self.err).read()

    def request(self, path="/figures", method="GET", body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        try:
            connection.request(method, path, body=body)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read().decode("utf-8")
        finally:
            connection.close()

    def stop(self, signal_number=signal.SIGTERM):
        self.process.send_signal(signal_number)
        return self.process.wait(timeout=120)


def framed(link):
    """The figures' page that a link of theirs ("/?serial=W2"), which leads
    the whole wall page, shows in its frame ("/figures?serial=W2")."""
    return "/figures" + link[1:] if link == "/" or link.startswith("/?") else link


def one_line_of(body):
    """The line of an answer that is no page: the text of its paragraph."""
    found = re.fullmatch(r"(?s)<!DOCTYPE html>\n.*<body><p>([^<]*)</p></body></html>\n", body)
    return found and found.group(1)


def text_cells(row):
    """A table row's cells as text: markup taken away, entities left."""
    return [re.sub(r"<[^>]+>", "", cell) for cell in re.findall(r"<td>(.*?)</td>", row)]


def yield_rows(page):
    """The yield table's rows by their first cell, as text (links and the
    counts' markup taken away, entities left)."""
    table = re.search(r'<table id="summary">(.*?)</table>', page, re.S).group(1)
    return {cells[0]: cells[1:] for cells in
            ([re.sub(r"<[^>]+>", "", cell) for cell in re.findall(r"<td>(.*?)</td>", row)]
             for row in re.findall(r"<tr[^>]*>(.*?)</tr>", table)) if cells}


class ServeCase(StoreCase):
    def serve(self, url=None, options=()):
        served = Served(self.folder.path, self.env, url or self.url, options)
        self.addCleanup(lambda: served.process.poll() is None and served.stop(signal.SIGKILL))
        return served


class ServeSQLite(ServeCase):
    def test_signals_stop_it_cleanly(self):
        self.check("--serial", "G1", status=0)
        for ending in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=ending.name):
                served = self.serve()
                self.assertEqual(served.request()[0], 200)
                self.assertEqual(served.stop(ending), 0)
                self.assertEqual(served.errors().splitlines()[1:], [f"tarnovelix-results: stopped by {ending.name}"])
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", served.port), timeout=10)

    def test_the_address_it_listens_on(self):
        """ADDRESS:PORT, an IPv6 address in brackets, port 0 for a free one
        and up to 65535; anything else is bad usage, and an address it
        cannot have is said so."""
        self.check("--serial", "G1", status=0)

        def started(address):
            err = os.path.join(self.folder.path, "listen.err")
            with open(err, "w") as stream:
                process = subprocess.Popen([RESULTS, "--db", self.url, "serve", "--listen", address], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=stream, cwd="/")
            self.addCleanup(lambda: process.poll() is None and process.kill())
            wait_until(lambda: "\n" in open(err).read(), "serve said where it listens", process)
            return process, open(err).read()

        process, said = started("[::1]:0")
        found = re.fullmatch(r"tarnovelix-results: serving \S+ on http://\[::1\]:(\d+)/\n", said)
        self.assertTrue(found, said)
        connection = http.client.HTTPConnection("::1", int(found.group(1)), timeout=120)
        connection.request("GET", "/")
        self.assertEqual(connection.getresponse().status, 200)
        connection.close()
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=120), 0)

        # The highest port is an address: served, or held by another program.
        process, said = started("127.0.0.1:65535")
        if said.startswith("tarnovelix-results: serving "):
            process.send_signal(signal.SIGTERM)
        self.assertIn(process.wait(timeout=120), (0, 1), said)

        held = socket.socket()
        self.addCleanup(held.close)
        held.bind(("127.0.0.1", 0))
        held.listen(1)
        taken = "127.0.0.1:%d" % held.getsockname()[1]
        code, out, err = run([RESULTS, "--db", self.url, "serve", "--listen", taken], self.env)
        self.assertEqual((code, out, err), (1, "", f"tarnovelix-results: cannot listen on {taken} ({os.strerror(98)})\n"))

        for address in ("::1:8080", ":8080", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:100000",
                        "127.0.0.1:80x", "127.0.0.1:-1"):
            with self.subTest(address=address):
                code, out, err = run([RESULTS, "--db", self.url, "serve", "--listen", address], self.env)
                self.assertEqual((code, out, err), (2, "", f"tarnovelix-results: bad value '{address}' for --listen: "
                                                            "expected ADDRESS:PORT, such as 127.0.0.1:8080\n"))

    def test_bad_parameters_answered_as_the_command_line_answers(self):
        """Each bad query is 400 with the line that the same filter on the
        command line gives, escaped."""
        self.check("--serial", "G1", status=0)
        self.check("--serial", "X", status=0)
        served = self.serve()
        cases = [
            # (query, the same filters on the command line, or the line itself)
            ("since=%3Cb%3E2026", ["--since", "<b>2026"], None),
            ("until=2026-12-31&since=2027-01-02", ["--since", "2027-01-02", "--until", "2026-12-31"], None),
            ("station=", ["--station", ""], None),
            ("serial=", ["--serial", ""], None),
            ("pair=32", ["--pair", "32"], None),
            ("pair=%27%22x", ["--pair", "'\"x"], None),
            ("<i>=1", None, "tarnovelix-results: unknown parameter '<i>': expected since, until, station, serial, "
                            "pair, part, revision, lot, operator, fixture, target or page"),
            ("lot=", ["--lot", ""], None),
            ("target=101", ["--target", "101"], None),
            # A NUL would end the value on a command line; here it is refused,
            # not read as the end of it (card X is in the store).
            ("serial=X%00zzz", None, "tarnovelix-results: bad value for serial: it holds a NUL (%00)"),
            ("station=st-1&since=2026%00", None, "tarnovelix-results: bad value for since: it holds a NUL (%00)"),
        ]
        for query, words, line in cases:
            with self.subTest(query):
                if words:
                    code, _, err = run([RESULTS, "--db", self.url, "summary"] + words, self.env)
                    self.assertEqual(code, 2, err)
                    line = err.rstrip("\n")
                status, headers, body = served.request("/?" + query.replace("<", "%3C").replace(">", "%3E"))
                self.assertEqual(status, 400, body)
                self.assertEqual(headers["Content-Type"], "text/html; charset=utf-8")
                self.assertNotRegex(body, r"<(?!/?(html|head|meta|title|body|p)\b|!DOCTYPE)")
                self.assertEqual(html.unescape(one_line_of(body)), line)
        self.assertEqual(served.request("/?station=st-1&serial=G1&pair=5&since=2026-01-01")[0], 200)

    def test_no_page_grows_with_one_runs_text(self):
        """A run that another tool gave a 64 MB reason and a serial and a
        station of a megabyte each, past the store's own checks: the page
        shows each cut, with how much is left out, and is a few kilobytes
        longer than without that run."""
        self.check("--serial", "L1", status=0)
        served = self.serve()
        status, _, without = served.request()
        self.assertEqual(status, 200)
        self.check("--serial", "L2", status=0)
        db = sqlite3.connect(self.url[len("sqlite:"):])
        db.execute("PRAGMA ignore_check_constraints = ON")
        # In the database, not through this test's memory: "rrr…", "sss…", "ttt…".
        made = "substr(replace(hex(zeroblob(?)), '0', ?), 1, ?)"
        db.execute(f"UPDATE runs SET result = 'error', reason = {made}, serial = {made}, station = {made} "
                   "WHERE serial = 'L2'", (32 << 20, "r", 64 << 20, 1 << 19, "s", 1 << 20, 1 << 19, "t", 1 << 20))
        db.commit()
        db.close()
        for _ in range(2):
            status, _, body = served.request()
            self.assertEqual(status, 200, body[:1000])
            self.assertLess(len(body), len(without) + (64 << 10))
            for letter, length in (("r", 64 << 20), ("s", 1 << 20), ("t", 1 << 20)):
                self.assertIn(letter * 1000 + "\u2026 (%d more characters)" % (length - 1000), body)
            self.assertNotIn("r" * 1001, body)

    def test_days_in_the_local_zone_or_in_utc(self):
        """The page's days and hours are the server's local zone's, or
        UTC's with --utc, and the page says which."""
        self.check("--serial", "G1", status=0)
        self.env["TZ"] = "America/New_York"
        for options, zone in (((), r"local time \(TZ America/New_York, E[SD]T\)"), (("--utc",), "UTC")):
            with self.subTest(options=options):
                served = self.serve(options=options)
                _, _, body = served.request()
                self.assertRegex(body, r'<p class="meta" id="zone">Days and times in ' + zone + r"\.</p>")
                self.assertEqual(served.stop(), 0)

    def test_only_read(self):
        """Methods that could change something are refused with the ones
        allowed; HEAD is GET without the page; the store, of an older schema
        than the program's, is left as it was and the page says why."""
        self.check("--serial", "G1", status=0)
        served = self.serve()
        for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS"):
            with self.subTest(method):
                status, headers, body = served.request("/", method, body="x=1")
                self.assertEqual(status, 405, body)
                self.assertEqual(headers["Allow"], "GET, HEAD")
        status, headers, body = served.request("/figures", "HEAD")
        self.assertEqual((status, body), (200, ""))
        self.assertGreater(int(headers["Content-Length"]), 1000)
        status, _, body = served.request("/elsewhere")
        self.assertEqual((status, one_line_of(body)),
                         (404, "tarnovelix-results: no page /elsewhere here; the page is /, the runs /runs.json "
                               "and /runs.csv, the metrics /metrics"))
        for cut in ("/%00elsewhere", "/metrics%00x", "/runs.json%00"):
            status, _, body = served.request(cut)
            self.assertEqual((status, one_line_of(body)),
                             (400, "tarnovelix-results: the path holds a NUL (%00); the page is /"), cut)
        self.assertEqual(served.stop(), 0)

        older = os.path.join(self.folder.path, "older.sqlite")
        with sqlite3.connect(older) as db:
            db.executescript(open(os.path.join(FIXTURES, "store_version2.sql")).read())
        before = hashlib.sha256(open(older, "rb").read()).hexdigest()
        served = self.serve("sqlite:" + older)
        status, _, body = served.request()
        self.assertEqual(status, 503, body)
        self.assertEqual(one_line_of(body), f"tarnovelix-results: sqlite:{older} has records of schema version 2, "
                                            "older than this program&#39;s 13, and is only read here; any other "
                                            "command of tarnovelix-results brings it up to date")
        self.assertEqual(hashlib.sha256(open(older, "rb").read()).hexdigest(), before)
        self.results("summary", url="sqlite:" + older)
        self.assertEqual(served.request()[0], 200)


def memory_kb(pid, field):
    """A figure of /proc/PID/status in kB: VmRSS now, VmHWM its peak."""
    return int(re.search(r"^%s:\s+(\d+) kB$" % field, open(f"/proc/{pid}/status").read(), re.M).group(1))


def client_from(source, port):
    """A connection to serve from that loopback address (any of 127/8 is
    this machine): the addresses that the bound per address tells apart."""
    connection = socket.socket()
    connection.bind((source, 0))
    connection.connect(("127.0.0.1", port))
    return connection


def refused_within(connection, seconds):
    """Whether serve closed the connection (ended or reset it) within that
    many seconds, without a byte of answer."""
    connection.settimeout(seconds)
    try:
        return connection.recv(65536) == b""
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


class SlowClients:
    """Connections that each send a request's headers a line every two
    seconds and never end them, as one who holds a server's threads does;
    when serve closed each, from their start."""

    LINE_EVERY = 2

    def __init__(self, port, source, count):
        self.started = time.monotonic()
        self.connections = [client_from(source, port) for _ in range(count)]
        self.closed_after = [None] * count
        self.lines = [0] * count
        self.stopping = threading.Event()
        for connection in self.connections:
            connection.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        self.thread = threading.Thread(target=self.send_lines)
        self.thread.start()

    def send_lines(self):
        while not self.stopping.wait(self.LINE_EVERY):
            for k, connection in enumerate(self.connections):
                if self.closed_after[k] is not None:
                    continue
                if select.select([connection], [], [], 0)[0] or not self.sent(connection, k):
                    self.closed_after[k] = time.monotonic() - self.started
            if all(after is not None for after in self.closed_after):
                return

    def sent(self, connection, k):
        try:
            connection.sendall(b"X-Line-%d: %s\r\n" % (self.lines[k], b"s" * 20))
            self.lines[k] += 1
            return True
        except OSError:
            return False

    def open(self):
        return sum(after is None for after in self.closed_after)

    def stop(self):
        self.stopping.set()
        self.thread.join()
        for connection in self.connections:
            connection.close()


def header_flood(port, source, total):
    """A request whose headers are short lines without end, up to total bytes:
    serve's first line of answer, and the bytes it took before it answered."""
    connection = client_from(source, port)
    sent = 0
    chunk = b"".join(b"X-Flood-%05d: %s\r\n" % (i, b"f" * 24) for i in range(2048))
    try:
        connection.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        while sent < total and not select.select([connection], [], [], 0)[0]:
            connection.sendall(chunk)
            sent += len(chunk)
    except (ConnectionResetError, BrokenPipeError):
        pass  # serve answered and closed while the flood came; its answer was read first
    try:
        connection.settimeout(30)
        return connection.recv(65536).split(b"\r\n")[0].decode(), sent
    except ConnectionResetError:
        return "closed without an answer", sent
    finally:
        connection.close()


class ServeHostileClients(ServeCase):
    """What one client may cost: slow headers are cut when they have taken
    10 s whole, however often a line comes; headers past 32 kB are answered
    431; one address holds up to 32 connections, all up to 128; none of it
    keeps another client's page from it, and SIGTERM ends serve while they
    hold on."""

    def test_slow_and_flooding_clients_stop_no_page(self):
        self.check("--serial", "G1", status=0)
        served = self.serve()
        self.assertEqual(served.request()[0], 200)
        peak_before = memory_kb(served.process.pid, "VmHWM")

        slow = SlowClients(served.port, "127.0.0.2", 32)
        self.addCleanup(slow.stop)
        # The 33rd from that address is closed at once; the 32 are held.
        one_more = client_from("127.0.0.2", served.port)
        self.addCleanup(one_more.close)
        one_more.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        self.assertTrue(refused_within(one_more, 5))
        self.assertEqual(slow.open(), 32)

        with concurrent.futures.ThreadPoolExecutor(1) as flooding:
            flood = flooding.submit(header_flood, served.port, "127.0.0.3", 64 << 20)
            # Another client's page, while the slow ones hold on and the flood comes.
            status, _, body = served.request()
            self.assertEqual(status, 200, body)
            answer, flooded = flood.result(timeout=60)
        self.assertEqual(answer, "HTTP/1.1 431 Request Header Fields Too Large")
        # Answered long before the flood's end: what was sent by then is
        # in the system's socket buffers, a few megabytes at most.
        self.assertLess(flooded, 32 << 20)
        self.assertEqual(slow.open(), 32)

        # 128 held in all: with 96 more from three other addresses, the next
        # from a fifth is closed at once, and served once they have gone.
        others = [client_from(f"127.0.0.{5 + k // 32}", served.port) for k in range(96)]
        for connection in others:
            self.addCleanup(connection.close)
            connection.sendall(b"GET / HTTP/1.1\r\n")
        beyond = client_from("127.0.0.9", served.port)
        self.addCleanup(beyond.close)
        beyond.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.assertTrue(refused_within(beyond, 5))
        for connection in others:
            connection.close()

        def answered():
            with contextlib.suppress(ConnectionError):
                return served.request()[0] == 200

        wait_until(answered, "served once the others had gone", served.process)

        # Cut once their headers have taken 10 s, not one line's 2 s.
        wait_until(lambda: slow.open() == 0 or time.monotonic() - slow.started > 30, "the slow clients were cut")
        self.assertEqual(slow.open(), 0)
        self.assertGreaterEqual(min(slow.closed_after), 9)
        self.assertLess(max(slow.closed_after), 30)
        self.assertGreaterEqual(min(slow.lines), 4)
        self.assertEqual(served.request()[0], 200)
        # Neither the flood nor the slow clients' lines were kept.
        self.assertLess(memory_kb(served.process.pid, "VmHWM") - peak_before, 16 << 10)

        # SIGTERM while 32 slow clients hold their connections.
        again = SlowClients(served.port, "127.0.0.4", 32)
        self.addCleanup(again.stop)
        self.assertEqual(served.request()[0], 200)
        self.assertEqual(again.open(), 32)
        sent = time.monotonic()
        self.assertEqual(served.stop(), 0)
        # Within a second on an idle machine; the bound leaves room for a loaded one.
        self.assertLess(time.monotonic() - sent, 3)
        self.assertEqual(served.errors().splitlines()[1:], ["tarnovelix-results: stopped by SIGTERM"])


def head_of_length(port, length):
    """serve's first line of answer to a GET whose line and headers, the
    blank line that ends them included, are length bytes (one long header)."""
    head = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: "
    request = head + b"c" * (length - len(head) - 4) + b"\r\n\r\n"
    connection = socket.create_connection(("127.0.0.1", port), timeout=30)
    try:
        connection.sendall(request)
        return connection.recv(4096).split(b"\r\n")[0].decode()
    finally:
        connection.close()


class ServeHeaderRoom(ServeCase):
    """A request's line and headers share a connection's 32 kB with the
    answer's headers: a long header of 31 kB is served, a request of 32 kB
    whole or one byte more is answered 431."""

    def test_a_request_at_the_edge_of_the_room(self):
        self.check("--serial", "G1", status=0)
        served = self.serve()
        for length, answer in [(31 * 1024, "HTTP/1.1 200 OK"),
                               (32 * 1024, "HTTP/1.1 431 Request Header Fields Too Large"),
                               (32 * 1024 + 1, "HTTP/1.1 431 Request Header Fields Too Large")]:
            with self.subTest(length=length):
                self.assertEqual(head_of_length(served.port, length), answer)
        self.assertEqual(served.request()[0], 200)


class Chromium:
    """Headless Chromium driven through its DevTools protocol on a pipe
    (file descriptors 3 and 4): a page left open while the test acts."""

    def __init__(self, profile, env):
        browser = shutil.which("chromium") or missing("chromium")
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()
        # The shell gives the pipes the numbers the browser reads and writes.
        self.process = subprocess.Popen(
            ["sh", "-c", f'exec "$0" "$@" 3<&{to_browser_read} 4>&{from_browser_write}', browser, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}", "--remote-debugging-pipe",
             "--window-size=1000,1400"] + (["--no-sandbox"] if AS_ROOT else []),
            env=dict(env, HOME=profile), pass_fds=(to_browser_read, from_browser_write),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.reader = os.fdopen(self.from_browser, "rb")
        self.next_id = 0
        self.session = None
        self.unread = b""

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        # Messages end with a NUL; events between them are passed over.
        while True:
            while b"\0" not in self.unread:
                chunk = self.reader.read1(65536)
                if not chunk:
                    raise AssertionError("chromium ended")
                self.unread += chunk
            message, self.unread = self.unread.split(b"\0", 1)
            answer = json.loads(message)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise AssertionError(f"{method}: {answer['error']}")
                return answer["result"]

    def open(self, url):
        target = self.send("Target.createTarget", {"url": url}, session=False)["targetId"]
        self.session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]

    def evaluate(self, expression):
        return self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True})["result"].get("value")

    def wait_for(self, expression, seconds):
        """How long until expression holds, polled every 50 ms; None past seconds."""
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            if self.evaluate_while_loading(expression):
                return time.monotonic() - start
            time.sleep(0.05)
        return None

    def evaluate_while_loading(self, expression):
        """The expression's value, or None when the page was loaded again
        while it was evaluated."""
        try:
            return self.evaluate(expression)
        except AssertionError as e:
            if "navigated" not in str(e):
                raise
            return None

    def type_text(self, text):
        for key in text:
            self.send("Input.dispatchKeyEvent", {"type": "keyDown", "text": key})
            self.send("Input.dispatchKeyEvent", {"type": "keyUp"})
            time.sleep(0.05)

    def press_enter(self):
        for kind in ("keyDown", "keyUp"):
            self.send("Input.dispatchKeyEvent", {"type": kind, "key": "Enter", "code": "Enter",
                                                 "windowsVirtualKeyCode": 13, "text": "\r" if kind == "keyDown" else ""})

    def screenshot(self, path):
        import base64
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.send("Page.captureScreenshot", {"format": "png"})["data"]))

    def close(self):
        try:
            self.send("Browser.close", session=False)
        except (AssertionError, OSError):
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        self.reader.close()


# The wall page's frame, which holds the figures, and its document loaded.
FRAME = "document.getElementById('figures').contentDocument"
FRAME_READY = (f"document.readyState == 'complete' && {FRAME} !== null && {FRAME}.URL.includes('/figures') && "
               f"{FRAME}.readyState == 'complete'")


class ServeWall(ServeCase):
    """The served page as a wall shows it: left open, a serial searched for
    in its box, a new run shown within 5 s with its filters kept; and every
    failing card reachable, page by page."""

    def browser(self):
        browser = Chromium(self.folder.make("chromium"), self.env)
        self.addCleanup(browser.close)
        return browser

    def figures_loads(self, browser, loads, seconds):
        """The distinct loads of the figures' frame seen within seconds, until
        there are loads of them: each refresh is a new document."""
        seen = set()
        start = time.monotonic()
        while len(seen) < loads and time.monotonic() - start < seconds:
            seen.add(browser.evaluate_while_loading(f"{FRAME}.readyState == 'complete' && "
                                                    f"{FRAME}.defaultView.performance.timeOrigin"))
            seen.difference_update({False, None})
            time.sleep(0.05)
        return len(seen)

    def test_search_box_and_a_new_run_while_the_page_is_open(self):
        for serial, station, fault in (("W1", "st-1", None), ("W2", "st-1", "stuck0:L5"), ("W3", "st-2", None)):
            self.check("--serial", serial, "--station", station, *(["--fault", fault] if fault else []),
                       status=1 if fault else 0)
        served = self.serve()
        browser = self.browser()
        page = f"http://127.0.0.1:{served.port}/"
        browser.open(page + "?station=st-1")
        self.assertIsNotNone(browser.wait_for(f"{FRAME_READY} && {FRAME}.getElementById('selection') !== null", 30))
        self.assertIn("of station st-1", browser.evaluate(f"{FRAME}.getElementById('selection').textContent"))
        # Both pages with the same policy, which no other site may frame.
        for path in ("/?station=st-1", "/figures?station=st-1"):
            _, headers, _ = served.request(path)
            self.assertEqual(headers["Cache-Control"], "no-store")
            self.assertRegex(headers["Content-Security-Policy"],
                             r"^default-src 'none'; style-src 'unsafe-inline'; form-action 'self'"
                             r"(; frame-src 'self')?; frame-ancestors 'self'$")
        # A run recorded while the page is open shows without a reload.
        self.check("--serial", "W4", "--station", "st-1", "--fault", "open:L3", status=1)
        recorded = time.monotonic()
        shown = browser.wait_for(f"{FRAME}.querySelector('#failing-cards') !== null && "
                                 f"{FRAME}.querySelector('#failing-cards').textContent.includes('W4')", 10)
        self.assertIsNotNone(shown, "the new run never showed")
        elapsed = time.monotonic() - recorded
        print(f"the new run shown {elapsed:.2f} s after it was recorded", file=sys.stderr)
        self.assertLess(elapsed, 5)
        self.assertEqual(browser.evaluate("location.search"), "?station=st-1")
        browser.screenshot(os.environ.get("TARNOVELIX_WALL_SCREENSHOT") or os.path.join(self.folder.path, "wall.png"))
        # A serial typed into the box as an operator types it, a run
        # recorded meanwhile: past two refreshes of the figures, which show
        # the run, the box still holds what was typed, and has the keys.
        self.assertEqual(browser.evaluate(f"document.scripts.length + {FRAME}.scripts.length"), 0)
        box = "document.querySelector('form#search input[name=serial]')"
        browser.evaluate(f"{box}.focus()")
        browser.type_text("W")
        self.check("--serial", "W5", "--station", "st-1", "--fault", "open:L7", status=1)
        self.assertEqual(self.figures_loads(browser, 3, 15), 3)
        self.assertTrue(browser.evaluate(f"{FRAME}.querySelector('#failing-cards').textContent.includes('W5')"))
        self.assertEqual(browser.evaluate(f"{box}.value"), "W")
        browser.type_text("2")
        self.assertEqual(browser.evaluate(f"[{box}.value, document.activeElement === {box}]"), ["W2", True])
        browser.press_enter()
        self.assertIsNotNone(browser.wait_for(f"location.search == '?serial=W2' && {FRAME_READY}"
                                              f" && {FRAME}.getElementById('card-W2') !== null", 30))
        self.assertEqual(browser.evaluate(f"{FRAME}.querySelector('h1').textContent"), "Card W2")
        self.assertEqual(browser.evaluate(f"{box}.value"), "W2")
        attempts = browser.evaluate(f"Array.from({FRAME}.querySelectorAll('#card-W2 tbody tr'))"
                                    ".map(r => r.cells[6].textContent)")
        self.assertEqual(attempts, ["FAIL"])
        browser.screenshot(os.environ.get("TARNOVELIX_CARD_SCREENSHOT") or os.path.join(self.folder.path, "card.png"))

    def test_a_store_brought_up_to_date_shows_on_the_open_page(self):
        """The figures of a store that cannot be read yet say why and keep
        asking: once another command has brought the store up to date, the
        page left open shows its runs."""
        older = os.path.join(self.folder.path, "older.sqlite")
        with contextlib.closing(sqlite3.connect(older)) as db:
            db.executescript(open(os.path.join(FIXTURES, "store_version2.sql")).read())
        served = self.serve("sqlite:" + older)
        browser = self.browser()
        browser.open(f"http://127.0.0.1:{served.port}/")
        self.assertIsNotNone(browser.wait_for(f"{FRAME_READY} && {FRAME}.body.textContent.includes("
                                              "'has records of schema version 2')", 30))
        self.results("summary", url="sqlite:" + older)
        self.assertIsNotNone(browser.wait_for(f"{FRAME_READY} && {FRAME}.getElementById('selection') !== null", 10),
                             browser.evaluate_while_loading(f"{FRAME}.body.textContent"))

    def margins_now(self, browser):
        """The figures' settle times as the frame shows them: the line
        above them, each standing-out row's cells, the chart's bars' fills
        by pair and direction, and the trend's days and rows."""
        return browser.evaluate(f"""(() => {{
            const d = {FRAME};
            const cells = r => Array.from(r.cells).map(c => c.textContent);
            return {{
                runs: d.getElementById('margins-runs').textContent,
                standing: d.getElementById('standing-out').textContent,
                rows: Array.from(d.querySelectorAll('#margins-table tbody tr')).map(r =>
                    [r.dataset.pair + ' ' + r.dataset.direction, cells(r),
                     Array.from(r.querySelectorAll('a')).map(a => a.getAttribute('href'))]),
                red: Array.from(d.querySelectorAll('#margins-chart g.margin'))
                    .filter(g => g.querySelector('rect').getAttribute('fill') == '#c0504d')
                    .map(g => g.dataset.pair + ' ' + g.dataset.direction),
                days: Array.from(d.querySelectorAll('#margins-trend thead th')).slice(1).map(c => c.textContent),
                trend: Array.from(d.querySelectorAll('#margins-trend tbody tr[data-pair]')).map(r =>
                    [r.dataset.pair + ' ' + r.dataset.direction, cells(r),
                     Array.from(r.cells).slice(1).map(c => c.className + ':' + (c.title || ''))]),
            }};
        }})()""")

    def test_settle_times_while_runs_arrive(self):
        """Two cards of yesterday, one of them slow, at st-1 and a slow card
        of ten days ago: the page reads the selection's last 7 days alone. A
        slow card checked at st-2 while the page is open: pair 05 named
        marginal with the card, and the day and station in the trend."""
        self.check("--serial", "OLD", "--station", "st-1", "--fault", "slow:L5=400", status=0)
        self.check("--serial", "G1", "--station", "st-1", status=0)
        self.check("--serial", "G2", "--station", "st-1", status=0)
        day_us = 86400 * 10**6
        with contextlib.closing(sqlite3.connect(self.url[len("sqlite:"):])) as db, db:
            db.execute("UPDATE runs SET started_us = started_us - ? WHERE serial = 'OLD'", (10 * day_us,))
            db.execute("UPDATE runs SET started_us = started_us - ? WHERE serial IN ('G1', 'G2')", (day_us,))
        served = self.serve(options=("--utc",))
        browser = self.browser()
        browser.open(f"http://127.0.0.1:{served.port}/")
        self.assertIsNotNone(browser.wait_for(f"{FRAME_READY} && {FRAME}.getElementById('margins-runs') !== null", 30))
        today = time.strftime("%Y-%m-%d", time.gmtime())
        yesterday = time.strftime("%Y-%m-%d", time.gmtime(time.time() - 86400))
        week_before = time.strftime("%Y-%m-%d", time.gmtime(time.time() - 7 * 86400))
        before = self.margins_now(browser)
        self.assertEqual(before["runs"], f"Of the 2 runs with a verdict and settle times started from {week_before} "
                                         f"to {yesterday} (the selection's last 7 days, to its latest run): each "
                                         "run's time for a pair and direction is its worst over its passes.")
        self.assertTrue(before["standing"].startswith("None: no pair named marginal"), before["standing"])
        self.assertEqual(before["red"], [])
        self.assertEqual(before["days"], [yesterday])
        self.assertNotIn("OLD", browser.evaluate(f"{FRAME}.getElementById('margins').textContent"))

        _, out, _ = self.check("--serial", "SLOW1", "--station", "st-2", "--fault", "slow:L5=400", status=0)
        times = [int(t) for t in re.search(r"settles only after (\d+) us from L5 to U26 and (\d+) us", out).groups()]
        self.assertIsNotNone(browser.wait_for(f"{FRAME_READY} && {FRAME}.getElementById('margins-table') !== null && "
                                              f"{FRAME}.getElementById('margins-table').textContent.includes('SLOW1')",
                                              10), "the slow card never showed")
        after = self.margins_now(browser)
        self.assertIn("Of the 3 runs with a verdict and settle times started from "
                      f"{time.strftime('%Y-%m-%d', time.gmtime(time.time() - 6 * 86400))} to {today}", after["runs"])
        self.assertTrue(after["standing"].startswith("Named marginal in some run"), after["standing"])
        self.assertEqual(after["red"], ["5 lower_to_upper", "5 upper_to_lower"])
        # The slow card's pair first, each direction: 3 runs, the slow one
        # the worst and the 95th percentile, named marginal once, its card
        # leading to its page.
        self.assertEqual([row[0] for row in after["rows"]], ["5 lower_to_upper", "5 upper_to_lower"])
        for (_, cells, links), way, worst in zip(after["rows"], ("L5 to U26", "U26 to L5"), times):
            self.assertEqual(cells[:3], ["pair 05 (L5-U26)", way, "3"])
            self.assertEqual(cells[4:], [str(worst), str(worst), "1", "SLOW1"])
            self.assertLess(float(cells[3]), 250)
            self.assertEqual(links, ["/?serial=SLOW1"])
        # The trend: today's column new; st-1's day within the limit, st-2's
        # of today beyond it, each cell's runs in its tooltip.
        self.assertEqual(after["days"], [yesterday, today])
        trend = {(row[0], row[1][0]): (row[1][1:], row[2]) for row in after["trend"]}
        self.assertEqual(sorted(trend), [("5 lower_to_upper", "st-1"), ("5 lower_to_upper", "st-2"),
                                         ("5 upper_to_lower", "st-1"), ("5 upper_to_lower", "st-2")])
        for way, worst in zip(("lower_to_upper", "upper_to_lower"), times):
            self.assertEqual(trend[("5 " + way, "st-2")], (["", str(worst)], [":", "beyond:1 run"]))
            cells, marks = trend[("5 " + way, "st-1")]
            self.assertLess(float(cells[0]), 125)
            self.assertEqual((cells[1], marks), ("", ["within:2 runs", ":"]))
        # The card's link: its page, its own run alone.
        browser.evaluate(f"{FRAME}.querySelector('#margins-table a').click()")
        self.assertIsNotNone(browser.wait_for(f"location.search == '?serial=SLOW1' && {FRAME_READY} && "
                                              f"{FRAME}.getElementById('margins-runs') !== null", 30))
        self.assertTrue(self.margins_now(browser)["runs"].startswith("Of the 1 runs "))

    def test_every_failing_card_on_the_report_and_on_the_served_pages(self):
        self.check("--serial", "P1", status=0)
        Report.cards_of_one_run(self, 0, 231, "fail")
        every = {f"G{i:04d}" for i in range(231)}

        def listed(page):
            table = re.search(r'<table id="failing-cards-all".*?</table>', page, re.S)
            return re.findall(r"<tr><td><a [^>]*>(G\d+)</a>", table.group(0)) if table else []
        report = os.path.join(self.folder.path, "all.html")
        self.results("report", report)
        on_report = listed(open(report, encoding="utf-8").read())
        self.assertEqual((len(on_report), set(on_report)), (231, every))

        served = self.serve()
        seen, pages, path = [], [], "/figures"
        while path:
            status, _, body = served.request(path)
            self.assertEqual(status, 200, body)
            pages.append(re.search(r'<p id="listed">(.*?)</p>', body).group(1))
            seen += listed(body)
            following = re.search(r'<p id="next-page"><a href="([^"]*)">', body)
            path = following and framed(html.unescape(following.group(1)))
        self.assertEqual(pages, ["Cards 1 to 200 of 231.", "Cards 201 to 231 of 231."])
        self.assertEqual((len(seen), set(seen)), (231, every))
        # A filter is kept from page to page.
        status, _, body = served.request("/figures?station=st&page=2")
        self.assertEqual(status, 200, body)
        self.assertIn("Cards 201 to 231 of 231.", body)
        # Past the last page: where the cards are, and no promise of any.
        status, _, body = served.request("/figures?page=3")
        self.assertEqual(status, 200, body)
        self.assertIn('<p id="listed">No cards on page 3: the 231 listed are on <a href="/?page=1">the first</a> of '
                      '2.</p>', body)
        self.assertNotIn('id="next-page"', body)
        self.assertEqual(served.request("/?page=0")[0], 400)
        # A target is kept wherever the page leads.
        status, _, body = served.request("/figures?target=90")
        self.assertIn('<a href="/?target=90&amp;station=st">st</a>', body)


class ServeModule(ServeCase):
    """The HTTP library (and the TLS and compression it links) is serve's
    alone: the dynamic loader's log of what each command maps; a program
    whose module is not beside it or where the package puts it says so."""

    HTTP = ("libmicrohttpd", "libgnutls")

    def mapped(self, log_prefix):
        """The libraries the loader mapped, from its logs under that prefix."""
        logs = "".join(open(path).read() for path in glob.glob(log_prefix + ".*"))
        return {name.split(".so")[0] for name in re.findall(r"trying file=\S*/([^/\s]+)", logs)}

    def test_only_serve_maps_the_http_library(self):
        self.check("--serial", "G1", status=0)
        cases = [("summary", ["summary"]), ("history", ["history", "G1"]), ("export", ["export", "--csv"]),
                 ("report", ["report", os.path.join(self.folder.path, "page.html")])]
        for name, args in cases:
            with self.subTest(name):
                log = os.path.join(self.folder.path, "ld-" + name)
                code, _, err = run([RESULTS, "--db", self.url] + args, dict(self.env, LD_DEBUG="libs",
                                                                           LD_DEBUG_OUTPUT=log))
                self.assertEqual(code, 0, err)
                mapped = self.mapped(log)
                self.assertIn("libsqlite3", mapped)
                self.assertEqual(mapped & set(self.HTTP), set())
        log = os.path.join(self.folder.path, "ld-serve")
        self.env.update(LD_DEBUG="libs", LD_DEBUG_OUTPUT=log)
        served = self.serve()
        self.assertEqual(served.request()[0], 200)
        self.assertEqual(served.stop(), 0)
        self.assertEqual(self.mapped(log) & set(self.HTTP), set(self.HTTP))

    def test_without_its_module_one_line_says_so(self):
        alone = os.path.join(self.folder.path, "alone")
        os.mkdir(alone)
        shutil.copy(RESULTS, alone)
        code, out, err = run([os.path.join(alone, os.path.basename(RESULTS)), "--db", self.url, "serve",
                              "--listen", "127.0.0.1:0"], self.env)
        self.assertEqual(code, 1, out + err)
        self.assertRegex(err, r"^tarnovelix-results: serve cannot load its module \(.*tarnovelix-results-serve\.so"
                              r".*\); reinstall tarnovelix-qc\n$")


class ServePostgreSQL(ServeCase):
    """The line's store on its own server, eight stations writing into it
    while the page is served."""

    STATIONS = 8
    # (serial, faults, status) of each station k; the third card never passes.
    CARDS = [("S{k}-a", [], 0), ("S{k}-b", ["stuck0:L{k}"], 1), ("S{k}-b", [], 0), ("S{k}-c", ["open:L9"], 1),
             ("S{k}-c", ["open:L9"], 1)]
    ODD_STATION = "st-<script>x</script>"

    def setUp(self):
        super().setUp()
        self.server = PostgreSQLServer(self.folder)

    def tearDown(self):
        with contextlib.suppress(subprocess.CalledProcessError):  # stopped by the test
            self.server.stop()
        super().tearDown()

    def serial_name(self, k, card):
        return f"S{k}<script>-{card}" if k == 7 else f"S{k}-{card}"

    def station_name(self, k):
        return self.ODD_STATION if k == 7 else f"st-{k}"

    def record_line(self):
        """Eight stations at once, each its cards in order."""
        stations = []
        for k in range(self.STATIONS):
            script = ""
            for serial, faults, status in self.CARDS:
                args = ["--serial", self.serial_name(k, serial[-1]), "--station", self.station_name(k)]
                args += sum((["--fault", f.format(k=k)] for f in faults), [])
                script += (" ".join(["'" + a.replace("'", "'\\''") + "'" for a in
                                     [CHECK_SIM, "--passes", "1", "--db", self.server.url] + args]) +
                           f" >/dev/null; [ $? = {status} ] || exit 1\n")
            stations.append(subprocess.Popen(["bash", "-c", script], env=self.env, cwd=self.folder.path))
        return stations

    def test_the_line_in_chromium(self):
        browser = shutil.which("chromium") or missing("chromium")
        served = self.serve(self.server.url)
        stations = self.record_line()
        # Served while the stations write.
        while any(s.poll() is None for s in stations):
            status, _, body = served.request()
            self.assertEqual(status, 200, body)
        self.assertEqual([s.wait() for s in stations], [0] * self.STATIONS)

        profile = self.folder.make("chromium")
        common = [browser, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--no-sandbox", f"--user-data-dir={profile}"]
        env = dict(self.env, HOME=profile)
        page = f"http://127.0.0.1:{served.port}/"
        shot = os.environ.get("TARNOVELIX_SERVE_SCREENSHOT") or os.path.join(self.folder.path, "serve.png")
        subprocess.run(common + ["--window-size=1000,1400", f"--screenshot={shot}", page],
                       check=True, capture_output=True, env=env, timeout=120)
        self.assertGreater(os.path.getsize(shot), 10000)
        dom = subprocess.run(common + ["--dump-dom", page + "figures"], check=True, capture_output=True, text=True,
                             env=env, timeout=120).stdout
        self.assertNotIn("<script", dom)
        self.assertIn(html.escape(self.ODD_STATION, quote=False), dom)
        rows = yield_rows(dom)
        # Each station: 3 cards in 5 runs, a at once, b at its second
        # attempt, c never in two: 1 of 3 at once, 2 of 3 at last, 2 retests.
        for k in range(self.STATIONS):
            self.assertEqual(rows[html.escape(self.station_name(k), quote=False)],
                             ["5", "3", "33.3 % (1 of 3)", "66.7 % (2 of 3)", "66.7 % (2 of 3)", "2", "0"])
        self.assertEqual(rows["all stations"],
                         ["40", "24", "33.3 % (8 of 24)", "66.7 % (16 of 24)", "66.7 % (16 of 24)", "16", "0"])
        # Every station, serial and pair leads to the page filtered by it.
        for link in ('<a href="/?station=st-3">st-3</a>', '<a href="/?serial=S5-c">S5-c</a>',
                     '<a href="/?pair=9">09</a>',
                     '<a href="/?station=st-%3Cscript%3Ex%3C%2Fscript%3E">st-&lt;script&gt;x&lt;/script&gt;</a>'):
            self.assertIn(link, dom)

        # The cards that still fail: each station's third card, FAIL at its
        # second attempt, in the list at the page's head.
        failing = re.search(r'<table id="failing-cards"[^>]*>(.*?)</table>', dom, re.S).group(1)
        self.assertEqual(sorted(text_cells(row)[:4] for row in re.findall(r"<tr>(.*?)</tr>", failing)
                                if "<td>" in row),
                         sorted([html.escape(self.serial_name(k, "c"), quote=False), "FAIL", "2",
                                 html.escape(self.station_name(k), quote=False)] for k in range(self.STATIONS)))
        # Each station's Pareto: st-3's pair 09 in the two runs of one card,
        # its pair 03 in one run of another.
        station = re.search(r'<section class="station" id="station-st-3">(.*?)</section>', dom, re.S).group(1)
        self.assertEqual(sorted(set(re.findall(r"<title>(pair \d\d [^:]*: failed in [^(]*)", station))),
                         ["pair 03 (L3-U28): failed in 1 runs of 1 cards ", "pair 09 (L9-U22): failed in 2 runs of 1 cards "])
        # A serial's section, reached by its link, in the browser: the serial
        # with <script> in it is text there too.
        for k in (3, 7):
            serial = html.escape(self.serial_name(k, "c"), quote=False)
            link = re.search(r'<a href="([^"]*)">' + re.escape(serial) + "</a>", dom).group(1)
            card_page = subprocess.run(common + ["--dump-dom", page.rstrip("/") + framed(html.unescape(link))], check=True,
                                       capture_output=True, text=True, env=env, timeout=120).stdout
            self.assertNotIn("<script", card_page)
            self.assertIn("of serial " + serial, card_page)
            section = re.search(r'<section class="card" id="[^"]*"><h3>' + re.escape(serial) + "</h3>(.*?)</section>",
                                card_page, re.S).group(1)
            attempts = [text_cells(row) for row in re.findall(r"<tr>(.*?)</tr>", section) if "<td>" in row]
            self.assertEqual([(a[0], a[6]) for a in attempts], [("1", "FAIL"), ("2", "FAIL")])
            for attempt in re.findall(r"<tr><td>(.*?)</tr>", section):
                self.assertIn('<a href="/?pair=9">09</a>', attempt)


        cases = [
            # (query, in the page's words, station: runs, cards, yields, retests;
            # None where the runs were chosen because a pair failed: no yields)
            ("station=st-3", "of station st-3",
             {"st-3": ["5", "3", "33.3 % (1 of 3)", "66.7 % (2 of 3)", "66.7 % (2 of 3)", "2", "0"]}),
            ("lot=none", "lot none", None),
            # Only the cards that never pass had pair 09 fail.
            ("pair=09", "in which pair 09 (L9-U22) failed", None),
            ("pair=2&station=st-2", "of station st-2", None),
        ]
        for query, words, expected in cases:
            with self.subTest(query):
                status, _, body = served.request("/figures?" + query)
                self.assertEqual(status, 200, body)
                self.assertIn(words, body)
                if expected is None:
                    self.assertNotIn('<table id="summary">', body)
                    continue
                rows = yield_rows(body)
                self.assertEqual({name: rows[name] for name in rows if name != "all stations"}, expected)

    def test_a_thousand_requests_from_sixteen_clients(self):
        self.assertEqual([s.wait() for s in self.record_line()], [0] * self.STATIONS)
        served = self.serve(self.server.url)
        with concurrent.futures.ThreadPoolExecutor(16) as clients:
            answers = list(clients.map(lambda i: served.request("/figures?station=st-%d" % (i % 8) if i % 2 else "/figures")[0],
                                       range(1000)))
        self.assertEqual({status: answers.count(status) for status in set(answers)}, {200: 1000})
        self.assertEqual(served.request()[0], 200)
        self.assertEqual(served.stop(signal.SIGINT), 0)

    def test_a_database_without_records_is_left_without_them(self):
        """Before any station has recorded, the page has no runs, and the
        database is not given the store's tables by reading it."""
        served = self.serve(self.server.url)
        status, _, body = served.request()
        self.assertEqual(status, 200, body)
        self.assertIn('<p id="no-runs">', body)
        tables = subprocess.run(["psql", "-At", "-h", self.server.socket, "-U", "tarnovelix", "postgres", "-c",
                                 "SELECT tablename FROM pg_tables WHERE schemaname = 'public'"],
                                check=True, capture_output=True, text=True).stdout
        self.assertEqual(tables, "")
        self.check("--serial", "P1", url=self.server.url, status=0)
        status, _, body = served.request("/figures?serial=P1")
        self.assertEqual(status, 200, body)
        self.assertNotIn('<p id="no-runs">', body)

    def page_waiting_for_a_lock(self, client):
        """serve, and a page of it asked from client while another session
        holds the runs' table locked: the psql holding it, to be told COMMIT."""
        self.check("--serial", "P1", url=self.server.url, status=0)
        served = self.serve(self.server.url)
        psql = ["psql", "-q", "-At", "-h", self.server.socket, "-U", "tarnovelix", "postgres"]
        holder = subprocess.Popen(psql, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdin.close)
        holder.stdin.write("BEGIN; LOCK TABLE runs IN ACCESS EXCLUSIVE MODE; SELECT 'held';\n")
        holder.stdin.flush()
        self.assertEqual(holder.stdout.readline(), "held\n")
        answer = client.submit(served.request)
        waiting = "SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
        wait_until(lambda: subprocess.run(psql + ["-c", waiting], capture_output=True, text=True).stdout
                   == "1\n", "the page waited for the lock")
        return served, answer, holder

    def test_a_page_waits_longer_than_a_station(self):
        """A page's statement held up by a lock for longer than a station's
        5 s bound still answers once the lock goes."""
        with concurrent.futures.ThreadPoolExecutor(1) as client:
            _, answer, holder = self.page_waiting_for_a_lock(client)
            # Past the station's bound, while the page's statement waits.
            threading.Event().wait(7)
            self.assertFalse(answer.done(), answer.done() and answer.result())
            holder.stdin.write("COMMIT;\n")
            holder.stdin.close()
            status, _, body = answer.result()
        self.assertEqual(status, 200, body)

    def test_a_page_gives_up_on_the_store_at_30_s(self):
        """A lock held past the page's bound: the page is answered, once,
        with the store's timeout, 30 s after it was asked (not at a
        station's 5 s, nor held for good), and the next page is served once
        the lock goes. Thirty seconds of the suite: the bound as it is."""
        with concurrent.futures.ThreadPoolExecutor(1) as client:
            served, answer, holder = self.page_waiting_for_a_lock(client)
            asked = time.monotonic()
            status, _, body = answer.result(timeout=60)
            waited = time.monotonic() - asked
            holder.stdin.write("COMMIT;\n")
            holder.stdin.close()
        print(f"the page gave up after {waited:.1f} s", file=sys.stderr)
        self.assertEqual(status, 503, body)
        # The page's own time, the server's statement timeout and serve's
        # bound on the server's silence are each 30 s: any may say so first.
        self.assertRegex(one_line_of(body) or body, r"^tarnovelix-results: postgresql://[^ ]*: (canceling statement due "
                                                    r"to statement timeout|the server sent nothing for 30 s|no answer "
                                                    r"from the server in time)$")
        self.assertGreaterEqual(waited, 27)  # the bound runs from the page's start, just before the lock was seen
        self.assertLess(waited, 40)
        self.assertEqual(served.request()[0], 200)

    def test_sigterm_while_a_page_waits_for_the_store(self):
        """A page's statement held up by a lock does not hold up the end:
        SIGTERM ends serve within a second, the page unanswered."""
        with concurrent.futures.ThreadPoolExecutor(1) as client:
            served, answer, _ = self.page_waiting_for_a_lock(client)
            sent = time.monotonic()
            self.assertEqual(served.stop(), 0)
            # Within a second on an idle machine; the bound leaves room for a loaded one.
            self.assertLess(time.monotonic() - sent, 3)
            with self.assertRaises((ConnectionError, http.client.RemoteDisconnected)):
                answer.result()
        self.assertEqual(served.errors().splitlines()[1:], ["tarnovelix-results: stopped by SIGTERM"])

    def test_store_away_then_back(self):
        self.check("--serial", "P1", url=self.server.url, status=0)
        served = self.serve(self.server.url)
        self.assertEqual(served.request()[0], 200)
        self.server.stop()
        for _ in range(3):
            status, _, body = served.request()
            self.assertEqual(status, 503, body)
            self.assertRegex(html.unescape(one_line_of(body)),
                             r"^tarnovelix-results: postgresql://[^\n]*: [^\n]+$")
        self.server.start()
        self.assertEqual(served.request()[0], 200)
        self.assertEqual(served.stop(), 0)


GROUPS = {"SQLite": [ServeSQLite, ServeWall, ServeModule, ServeHostileClients, ServeHeaderRoom], "PostgreSQL": [ServePostgreSQL]}

if __name__ == "__main__":
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case) for case in GROUPS[sys.argv[4]])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
