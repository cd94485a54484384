#!/usr/bin/env python3
"""The line watched: serve's /runs.json and /runs.csv for a collector that
pulls, its /metrics read by promtool and scraped by a real Prometheus
started here with the alerts shipped in the package, and a station in tmux
that says it is there, then is away.

usage: watch_test.py CHECK_SIM RESULTS CHECK_HOST GROUP STATION_SIM
"""
import csv
import html
import http.client
import io
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import unittest
import urllib.parse
import urllib.request

from results_common import PostgreSQLServer, missing
from serve_test import ServeCase

HERE = os.path.dirname(os.path.abspath(__file__))
RULES = os.path.join(HERE, "..", "..", "packaging", "prometheus", "tarnovelix.rules.yml")
STATION_SIM = sys.argv[5]
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from tmux_pane import Pane  # noqa: E402

OPENMETRICS = "application/openmetrics-text; version=1.0.0; charset=utf-8"
PROMETHEUS_TEXT = "text/plain; version=0.0.4; charset=utf-8"
# What Prometheus 2 sends when it scrapes.
SCRAPER_ACCEPT = ("application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
                  "text/plain;version=0.0.4;q=0.5,*/*;q=0.1")
# A station's name with what a label value must escape.
ODD_STATION = 'st "7" \\ b'


def get(port, path, accept=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    try:
        connection.request("GET", path, headers={"Accept": accept} if accept else {})
        response = connection.getresponse()
        return response.status, response.getheader("Content-Type"), response.read().decode("utf-8")
    finally:
        connection.close()


def samples(text):
    """The samples of a metrics text: {(name, ((label, value), ...)): value},
    label values unescaped."""
    found = {}
    for line in text.splitlines():
        if line.startswith("#") or not line:
            continue
        match = re.fullmatch(r'([a-z_]+)(?:\{(.*)\})? (\S+)', line)
        assert match, line
        labels = tuple((name, re.sub(r'\\(.)', lambda m: {"n": "\n"}.get(m.group(1), m.group(1)), value))
                       for name, value in re.findall(r'([a-z_]+)="((?:[^"\\]|\\.)*)"', match.group(2) or ""))
        found[(match.group(1), labels)] = float(match.group(3))
    return found


def wait_until(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {seconds} s: {what}")
        time.sleep(0.2)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PulledExport(ServeCase):
    def test_a_collector_over_http_sees_each_run_once(self):
        """As export --after: the runs in the order the store took them, a
        run spooled while the store was away after those that started
        later; JSON and CSV alike, each run once."""
        store_dir = self.folder.make("line")
        self.url = "sqlite:" + os.path.join(store_dir, "store.sqlite")
        self.check("--serial", "S0", status=0)
        served = self.serve()
        seen = {"json": [], "csv": [], "export": []}
        last = {"json": None, "csv": None, "export": None}

        def collect():
            for kind in ("json", "csv"):
                path = f"/runs.{kind}" + (f"?after={urllib.parse.quote(last[kind])}" if last[kind] else "")
                status, content_type, body = get(served.port, path)
                self.assertEqual(status, 200, body)
                if kind == "json":
                    self.assertEqual(content_type, "application/json")
                    ids = [r["run_id"] for r in json.loads(body)["runs"]]
                else:
                    self.assertTrue(content_type.startswith("text/csv"), content_type)
                    ids = [r["run_id"] for r in csv.DictReader(io.StringIO(body, newline=""))]
                seen[kind].extend(ids)
                last[kind] = ids[-1] if ids else last[kind]
            out, _ = self.results("export", "--json", *(["--after", last["export"]] if last["export"] else []))
            ids = [r["run_id"] for r in json.loads(out)["runs"]]
            seen["export"].extend(ids)
            last["export"] = ids[-1] if ids else last["export"]

        # (serial, store reachable, collect after it): a run while the store
        # is away waits in the spool and goes with the next that reaches it.
        plan = [("S1", True, True), ("S2", False, False), ("S3", True, True), ("S4", False, True),
                ("S5", True, False), ("S6", True, True)]
        for serial, reachable, collecting in plan:
            if not reachable:
                os.rename(store_dir, store_dir + ".aside")
                open(store_dir, "w").close()
            self.check("--serial", serial, status=0)
            if not reachable:
                os.remove(store_dir)
                os.rename(store_dir + ".aside", store_dir)
            if collecting:
                collect()
        collect()
        everything = [r["run_id"] for r in self.exported_runs()]
        self.assertEqual(len(everything), len(plan) + 1)
        for kind in ("json", "csv"):
            self.assertEqual(seen[kind], seen["export"], kind)
        self.assertEqual(seen["export"], everything)
        serials = {r["run_id"]: r["serial"] for r in self.exported_runs()}
        self.assertEqual([serials[i] for i in seen["json"]], ["S0", "S1", "S3", "S2", "S5", "S4", "S6"])

        # After the last, an empty document; a run the store does not hold
        # and a parameter it does not know, refused as export refuses them.
        status, _, body = get(served.port, "/runs.json?after=" + last["json"])
        self.assertEqual((status, json.loads(body)["runs"]), (200, []))
        status, _, body = get(served.port, "/runs.csv?after=" + last["csv"])
        self.assertEqual((status, body.count("\r\n")), (200, 1))
        for path, status, line in [
                ("/runs.json?after=0a0a0a0a-0000-4000-8000-000000000000", 400, "has no run 0a0a0a0a-"),
                ("/runs.csv?after=", 400, "bad value '' for --after"),
                ("/runs.json?limit=3", 400, "unknown parameter 'limit': expected after, since, until, station, "
                                            "serial or pair"),
                ("/runs.json?station=a%00b", 400, "bad value for station: it holds a NUL")]:
            with self.subTest(path=path):
                got, _, body = get(served.port, path)
                self.assertEqual(got, status, body)
                self.assertIn(line, html.unescape(body))

    def test_a_long_export_streamed_to_a_client_that_reads_slowly(self):
        """A client that reads a little at a time gets the whole export, and
        the page is served meanwhile: the export is read as it is sent."""
        for k in range(30):
            self.check("--serial", f"L{k}", "--passes", "1", status=0)
        served = self.serve()
        with socket.create_connection(("127.0.0.1", served.port), timeout=120) as client:
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            client.sendall(b"GET /runs.json HTTP/1.1\r\nHost: x\r\n\r\n")
            received = b""
            while b"\r\n0\r\n\r\n" not in received:
                piece = client.recv(1024)
                self.assertTrue(piece, "the stream ended without its last chunk")
                received += piece
                self.assertEqual(get(served.port, "/metrics")[0], 200)
        head, _, body = received.partition(b"\r\n\r\n")
        self.assertIn(b"Transfer-Encoding: chunked", head)
        chunks, text = body, b""
        while True:
            size, _, chunks = chunks.partition(b"\r\n")
            if int(size, 16) == 0:
                break
            text, chunks = text + chunks[:int(size, 16)], chunks[int(size, 16) + 2:]
        self.assertEqual(len(json.loads(text)["runs"]), 30)



class Metrics(ServeCase):
    def line_with_a_worn_fixture(self):
        """ODD_STATION: a card passes, then pair 05 fails on three cards in a
        row and one of them again; st-b: two cards pass."""
        self.check("--serial", "W0", "--station", ODD_STATION, "--part", "P-1", status=0)
        for serial in ("W1", "W2", "W3", "W3"):
            self.check("--serial", serial, "--station", ODD_STATION, "--part", "P-1", "--fault", "open:L5", status=1)
        for serial in ("B1", "B2"):
            self.check("--serial", serial, "--station", "st-b", "--part", "P-1", status=0)

    def test_metrics_in_either_format_as_promtool_reads_them(self):
        self.line_with_a_worn_fixture()
        served = self.serve(options=("--yield-target", "95"))
        status, content_type, openmetrics = get(served.port, "/metrics", SCRAPER_ACCEPT)
        self.assertEqual((status, content_type), (200, OPENMETRICS))
        self.assertTrue(openmetrics.endswith("\n# EOF\n"))
        self.assertIn("# UNIT tarnovelix_check_duration_seconds seconds\n", openmetrics)
        self.assertIn("# TYPE tarnovelix_runs counter\n", openmetrics)
        self.assertEqual(get(served.port, "/metrics")[1], OPENMETRICS)
        status, content_type, text = get(served.port, "/metrics", "text/plain;version=0.0.4")
        self.assertEqual((status, content_type), (200, PROMETHEUS_TEXT))
        self.assertNotIn("# EOF", text)
        self.assertIn("# TYPE tarnovelix_runs_total counter\n", text)
        # promtool reads the Prometheus text format (OpenMetrics is read by
        # Prometheus itself, below).
        promtool = shutil.which("promtool") or missing("promtool")
        checked = subprocess.run([promtool, "check", "metrics"], input=text, capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

        found = samples(text)
        self.assertEqual(samples(openmetrics.replace("# EOF\n", "")), found)
        odd = ("station", ODD_STATION)
        self.assertEqual(found[("tarnovelix_runs_total", (odd, ("result", "fail"), ("part", "P-1")))], 4)
        self.assertEqual(found[("tarnovelix_runs_total", (odd, ("result", "pass"), ("part", "P-1")))], 1)
        # Four cards at their first check, one passed: W3's second run is no first.
        self.assertEqual(found[("tarnovelix_first_pass_yield_ratio", (odd, ("window", "last_50_cards")))], 0.25)
        self.assertEqual(found[("tarnovelix_first_pass_cards", (odd, ("window", "24h")))], 4)
        self.assertEqual(found[("tarnovelix_first_pass_yield_ratio", (("station", "st-b"), ("window", "24h")))], 1)
        self.assertEqual(found[("tarnovelix_first_pass_yield_target_ratio", ())], 0.95)
        # W3 twice counts once: three cards in a row.
        self.assertEqual(found[("tarnovelix_pair_failing_cards_in_a_row", (odd, ("pair", "05")))], 3)
        self.assertNotIn(("tarnovelix_pair_failing_cards_in_a_row", (("station", "st-b"), ("pair", "05"))), found)
        self.assertEqual(found[("tarnovelix_pair_failures_total", (("pair", "05"), ("verdict", "open")))], 4)
        self.assertEqual(found[("tarnovelix_check_duration_seconds_count", (odd,))], 5)
        self.assertEqual(found[("tarnovelix_check_duration_seconds_bucket", (odd, ("le", "+Inf")))], 5)
        # The check said its station was there, and what waits in its spool.
        self.assertEqual(found[("tarnovelix_station_spool_runs", (odd,))], 0)
        self.assertEqual(found[("tarnovelix_station_away", (odd,))], 0)
        self.assertAlmostEqual(found[("tarnovelix_station_last_contact_timestamp_seconds", (odd,))], time.time(),
                               delta=120)
        status, _, body = get(served.port, "/metrics?x=1")
        self.assertEqual(status, 400, body)

        # The page's banners say what the alerts say.
        status, _, page = get(served.port, "/figures")
        banners = [html.unescape(b) for b in re.findall(r'<p class="banner" role="alert">([^<]*)</p>', page)]
        # Its yield is under the target over too few cards to say.
        self.assertEqual(banners, [
            f"Station {ODD_STATION}: pair 05 (L5-U26) failed on 3 cards in a row; check the fixture"])

    def test_prometheus_scrapes_the_line_and_its_alerts_fire(self):
        prometheus = shutil.which("prometheus") or missing("prometheus")
        self.line_with_a_worn_fixture()
        served = self.serve()
        port = free_port()
        folder = self.folder.make("prometheus")
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w") as out:
            out.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                      f"rule_files:\n  - {os.path.abspath(RULES)}\n"
                      "scrape_configs:\n  - job_name: line\n"
                      f"    static_configs:\n      - targets: ['127.0.0.1:{served.port}']\n")
        with open(os.path.join(folder, "prometheus.log"), "w") as log:
            server = subprocess.Popen([prometheus, f"--config.file={config}", f"--storage.tsdb.path={folder}/data",
                                       f"--web.listen-address=127.0.0.1:{port}"], stdout=log, stderr=log, cwd=folder)
        self.addCleanup(lambda: server.poll() is None and (server.terminate(), server.wait(timeout=60)))

        def api(path, **query):
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/v1/{path}?" +
                                            urllib.parse.urlencode(query), timeout=30) as answer:
                    return json.load(answer)["data"]
            except (ConnectionError, urllib.error.URLError):
                return None

        def value(expression):
            found = api("query", query=expression)
            return found and found["result"] and {
                tuple(sorted((k, v) for k, v in r["metric"].items() if k != "__name__")): float(r["value"][1])
                for r in found["result"]}

        deadline = time.monotonic() + 60
        yields = None
        while not yields:
            self.assertLess(time.monotonic(), deadline, open(os.path.join(folder, "prometheus.log")).read())
            yields = value('tarnovelix_first_pass_yield_ratio{window="last_50_cards"}')
            time.sleep(0.5)
        # As Prometheus read it (in OpenMetrics, which it asks for first).
        targets = api("targets")["activeTargets"]
        self.assertEqual([t["health"] for t in targets], ["up"], targets)
        instance = ("instance", f"127.0.0.1:{served.port}")
        self.assertEqual(yields, {
            (instance, ("job", "line"), ("station", ODD_STATION), ("window", "last_50_cards")): 0.25,
            (instance, ("job", "line"), ("station", "st-b"), ("window", "last_50_cards")): 1.0})
        contact = value("tarnovelix_station_last_contact_timestamp_seconds")
        self.assertEqual(sorted(dict(k)["station"] for k in contact), sorted([ODD_STATION, "st-b"]))
        for at in contact.values():
            self.assertAlmostEqual(at, time.time(), delta=120)

        # The shipped rules, evaluated by Prometheus itself: the fixture's
        # alert fires at the odd station, no other.
        def firing():
            alerts = api("alerts")
            return alerts and sorted((a["labels"]["alertname"], a["labels"]["station"]) for a in alerts["alerts"]
                                     if a["state"] == "firing")
        wait_until(lambda: firing(), "an alert fired")
        self.assertEqual(firing(), [("TarnovelixFixtureWearing", ODD_STATION)])


class MetricsPostgreSQL(Metrics):
    """The same figures from the line's server."""

    def setUp(self):
        super().setUp()
        self.server = PostgreSQLServer(self.folder)
        self.url = self.server.url

    def tearDown(self):
        self.server.stop()
        super().tearDown()


class StationThere(ServeCase):
    def signed_in_station(self, station, cards):
        """The station in tmux, the operator Ana signed in."""
        shutil.which("tmux") or missing("tmux")
        pane = Pane([STATION_SIM, "--station", station, "--db", self.url, "--cards", str(cards)], 80, 24, self.env)
        self.addCleanup(pane.close)
        pane.wait_for_text("Operator's name:")
        pane.literal("Ana")
        pane.keys("Enter")
        pane.wait_for_text("press Enter again to begin")
        time.sleep(0.3)
        pane.keys("Enter")
        pane.wait_for_text("Serial:")
        return pane

    def end_shift(self, pane):
        pane.keys("Escape")
        pane.wait_for_text("End the shift?")
        pane.keys("y")
        self.assertEqual(pane.wait_for_end(), 0)

    def test_a_station_signed_in_and_idle_then_away(self):
        browser = shutil.which("chromium") or missing("chromium")
        served = self.serve()
        station = "bench-%d" % os.getpid()
        pane = self.signed_in_station(station, 2)
        signed_in = time.monotonic()
        key = ("station", station)

        def metrics():
            return samples(get(served.port, "/metrics", "text/plain")[2])

        wait_until(lambda: metrics().get(("tarnovelix_station_signed_in", (key,))) == 1, "signed in on /metrics")
        self.assertLess(time.monotonic() - signed_in, 15)
        found = metrics()
        self.assertEqual(found[("tarnovelix_station_lanes", (key, ("doing", "idle")))], 2)
        self.assertEqual(found[("tarnovelix_station_lanes", (key, ("doing", "checking")))], 0)
        self.assertEqual(found[("tarnovelix_station_away", (key,))], 0)

        profile = self.folder.make("chromium")
        common = [browser, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--no-sandbox", f"--user-data-dir={profile}"]

        def station_row():
            dom = subprocess.run(common + ["--dump-dom", f"http://127.0.0.1:{served.port}/figures"], check=True,
                                 capture_output=True, text=True, env=dict(self.env, HOME=profile), timeout=120).stdout
            table = re.search(r'<table id="stations-now">(.*?)</table>', dom, re.S)
            self.assertTrue(table, dom)
            rows = [[html.unescape(re.sub(r"<[^>]+>", "", c)) for c in re.findall(r"<td>(.*?)</td>", row)]
                    for row in re.findall(r"<tr[^>]*>(.*?)</tr>", table.group(1))]
            return [r for r in rows if r and r[0] == station][0]

        row = station_row()
        self.assertEqual(row[1:3], ["idle", "Ana"])
        self.assertEqual(row[3], "0000:00:0a.0: idle; 0000:00:0b.0: idle")
        self.assertLess(time.monotonic() - signed_in, 15 + 30)

        self.end_shift(pane)
        # Gone: signed out at once, away once three reports are missed.
        self.assertEqual(metrics()[("tarnovelix_station_signed_in", (key,))], 0)
        wait_until(lambda: metrics()[("tarnovelix_station_away", (key,))] == 1, "away on /metrics")
        row = station_row()
        self.assertRegex(row[1], r"^away since \d{4}-\d\d-\d\d \d\d:\d\d")
        self.assertEqual(row[2], "nobody signed in")


    def test_a_state_said_while_the_store_was_away_is_sent_from_the_spool(self):
        """The station's last word, kept in its spool with its runs while the
        store is away, reaches the store with the next check there."""
        store_dir = self.folder.make("line")
        self.url = "sqlite:" + os.path.join(store_dir, "store.sqlite")
        station = "away-%d" % os.getpid()
        self.check("--serial", "A0", "--station", station, status=0)
        os.rename(store_dir, store_dir + ".aside")
        open(store_dir, "w").close()
        self.end_shift(self.signed_in_station(station, 3))
        os.remove(store_dir)
        os.rename(store_dir + ".aside", store_dir)
        served = self.serve()

        def lanes():
            found = samples(get(served.port, "/metrics", "text/plain")[2])
            return found.get(("tarnovelix_station_lanes", (("station", station), ("doing", "idle"))))
        # The check said only that the station was there; its lanes come
        # from the station, through the spool.
        self.assertEqual(lanes(), 0)
        self.check("--serial", "A1", "--station", station, status=0)
        self.assertEqual(lanes(), 3)


GROUPS = {"SQLite": [PulledExport, Metrics, StationThere], "PostgreSQL": [MetricsPostgreSQL]}

if __name__ == "__main__":
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case) for case in GROUPS[sys.argv[4]])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
