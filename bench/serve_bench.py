#!/usr/bin/env python3
"""tarnovelix-results serve on an SQLite store of 100,000 runs (filled as
records_scale_bench.py fills its stores): the time of one page of figures,
unfiltered and filtered, beside report writing the same page to a file; then
16 clients asking at once. Then the same with settle times in every run,
which the page reads for its last 7 days alone, beside margins reading all
of them.

usage: serve_bench.py CHECK_SIM RESULTS [RUNS]...
"""
import concurrent.futures
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

from records_scale_bench import RESULTS, filled_store, timed
from served_page import get

SIZES = [int(n) for n in sys.argv[3:]] or [100000]
TRIES = 5
CLIENTS, REQUESTS = 16, 64


def best_ms(action):
    best = None
    for _ in range(TRIES):
        start = time.monotonic()
        action()
        took = (time.monotonic() - start) * 1000
        best = took if best is None else min(best, took)
    return best


# A good card's settle times: each pair and direction a few microseconds.
SETTLE_TIMES = " ".join(f"{pair}{way}{3 + pair % 5}" for pair in range(32) for way in "LU")


def measure(folder, runs):
    path = filled_store(folder, runs)
    print(f"--- SQLite, {runs:,} runs, store {os.path.getsize(path) / 2**20:.0f} MiB (best of {TRIES})")
    measure_store(folder, "sqlite:" + path, runs)
    with sqlite3.connect(path) as db:
        db.execute("INSERT INTO run_settle_times SELECT run_id, ? FROM runs", (SETTLE_TIMES,))
    print(f"--- the same with settle times in every run, store {os.path.getsize(path) / 2**20:.0f} MiB")
    margins, _ = timed([RESULTS, "--db", "sqlite:" + path, "margins"])
    print(f"{'margins, every run':24} {margins:9.1f} ms")
    measure_store(folder, "sqlite:" + path, runs)


def measure_store(folder, url, runs):
    """The figures of a store filled as filled_store fills one."""
    err = open(os.path.join(folder, "serve.err"), "w+")
    served = subprocess.Popen([RESULTS, "--db", url, "serve", "--listen", "127.0.0.1:0"], stderr=err)
    try:
        while not re.search(r"http://127\.0\.0\.1:(\d+)/\n", open(err.name).read()):
            if served.poll() is not None:
                raise SystemExit("serve ended: " + open(err.name).read())
            time.sleep(0.01)
        port = int(re.search(r"http://127\.0\.0\.1:(\d+)/\n", open(err.name).read()).group(1))
        report, _ = timed([RESULTS, "--db", url, "report", os.path.join(folder, "page.html")])
        print(f"{'report to a file':24} {report:9.1f} ms")
        for name, query in [("page", "/figures"), ("page of a station", "/figures?station=st1"),
                            ("page of the last 3 days", "/figures?since=" + time.strftime(
                                "%Y-%m-%d", time.gmtime(1797000000 + runs * 43.2 - 2 * 86400))),
                            ("page of a serial", f"/figures?serial=S{runs // 4:06d}")]:
            print(f"{name:24} {best_ms(lambda: get(port, query)):9.1f} ms")
        start = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(CLIENTS) as clients:
            list(clients.map(lambda _: get(port, "/figures"), range(REQUESTS)))
        took = time.monotonic() - start
        print(f"{REQUESTS} pages, {CLIENTS} clients at once: {took * 1000:.0f} ms, {REQUESTS / took:.1f} pages/s")
    finally:
        served.send_signal(signal.SIGTERM)
        served.wait()


def main():
    folder = tempfile.mkdtemp(prefix="tarnovelix-serve-bench-")
    try:
        for runs in SIZES:
            measure(folder, runs)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
