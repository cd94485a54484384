#!/usr/bin/env python3
"""tarnovelix-results on SQLite stores of 10,000, 100,000 and 1,000,000 runs
beside the sqlite3 program answering the same questions on the same file;
each figure printed beside its limit, with the store's size. The stores are
filled by one SQL statement each, not through the program.

usage: records_scale_bench.py CHECK_SIM RESULTS [RUNS]...
(serve_bench.py makes its stores here too.)
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

CHECK_SIM, RESULTS = sys.argv[1], sys.argv[2]
SIZES = [int(n) for n in sys.argv[3:]] or [10000, 100000, 1000000]
DAY_US = 86400 * 10**6
START_US = 1797000000000000
RUN_GAP_US = 43200000  # 4 stations, a run each 43.2 s in all: 2,000 runs a day

FILL = """
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {runs})
INSERT INTO runs (run_id, serial, operator, station, pci_address, vendor_id, device_id, subsystem_vendor_id,
  subsystem_id, revision, io_base, started, started_us, duration_us, passes, result, program_version, attempt)
SELECT printf('run-%07d', i), printf('S%06d', i / 2), 'op', printf('st%d', i % 4),
  '0000:00:0a.0', 26214, 4113, 0, 0, 1, 53248,
  strftime('%Y-%m-%dT%H:%M:%fZ', ({start} + i * {gap}) / 1e6, 'unixepoch'), {start} + i * {gap}, 30000, 3,
  CASE i % 2 WHEN 0 THEN 'fail' ELSE 'pass' END, '1.0.0', i % 2 + 1 FROM n;
INSERT INTO pair_failures SELECT run_id, abs(random()) % 32, 'lower_to_upper',
  CASE abs(random()) % 3 WHEN 0 THEN 'stuck_low' WHEN 1 THEN 'open' ELSE 'shorted' END, '', '1-3'
  FROM runs WHERE result = 'fail';
"""

# The best SQL we could write for each command's answer, for sqlite3.
BEST = {
    "history": "SELECT r.*, f.pair, f.direction, f.verdict FROM runs r LEFT JOIN pair_failures f"
               " ON f.run_id = r.run_id WHERE r.serial = '{serial}' ORDER BY r.started_us, r.run_id;",
    "summary --since": "SELECT station, started_us / 86400000000, COUNT(*), COUNT(DISTINCT serial), SUM(attempt = 1),"
                       " SUM(attempt = 1 AND result = 'pass'), SUM(attempt > 1) FROM runs"
                       " WHERE started_us >= {since} GROUP BY 1, 2;",
    "summary": "SELECT station, started_us / 86400000000, COUNT(*), COUNT(DISTINCT serial), SUM(attempt = 1),"
               " SUM(attempt = 1 AND result = 'pass'), SUM(attempt > 1) FROM runs GROUP BY 1, 2;",
    "pareto": "SELECT pair, COUNT(DISTINCT run_id) FROM pair_failures GROUP BY pair;"
              " SELECT pair, verdict, COUNT(*) FROM pair_failures GROUP BY pair, verdict;",
    "report": "SELECT station, started_us / 86400000000, COUNT(*), COUNT(DISTINCT serial), SUM(attempt = 1),"
              " SUM(attempt = 1 AND result = 'pass'), SUM(attempt > 1) FROM runs GROUP BY 1, 2;"
              " SELECT pair, COUNT(DISTINCT run_id) FROM pair_failures GROUP BY pair;"
              " SELECT pair, verdict, COUNT(*) FROM pair_failures GROUP BY pair, verdict;",
    "export --csv": "SELECT r.*, f.pair, f.direction, f.verdict, f.failed_passes FROM runs r"
                    " LEFT JOIN pair_failures f ON f.run_id = r.run_id ORDER BY r.started_us, r.run_id;",
}
# At most this many times sqlite3's time at 1,000,000 runs.
LIMITS = {"history": 2, "summary --since": 2, "summary": 1, "pareto": 1, "report": 1, "export --csv": 1.2}


def timed(args):
    """The best of three wall times of a program, in ms, and its peak memory in MiB."""
    best, peak = None, 0
    for _ in range(3):
        start = time.monotonic()
        child = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        took = (time.monotonic() - start) * 1000
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit(f"{' '.join(args)}: exit status {os.waitstatus_to_exitcode(status)}")
        best = took if best is None else min(best, took)
        peak = max(peak, usage.ru_maxrss)
    return best, peak / 1024


def export_in_small_temp(folder, url):
    """Whether the export succeeds with SQLite's temporary files on a 2 MB
    tmpfs (a mount namespace of its own, so as root only)."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return "not tried (needs root and unshare)"
    temp = os.path.join(folder, "temp")
    os.makedirs(temp, exist_ok=True)
    done = subprocess.run(["unshare", "-m", "sh", "-c", 'mount -t tmpfs -o size=2m tmpfs "$0" && exec "$@"', temp,
                           "env", f"SQLITE_TMPDIR={temp}", RESULTS, "--db", url, "export", "--csv"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return "succeeded" if done.returncode == 0 else f"FAILED: {done.stderr.strip()}"


def filled_store(folder, runs):
    """An SQLite store of that many runs, its path."""
    path = os.path.join(folder, f"store-{runs}.sqlite")
    # The schema as the program makes it, with one run taken out again.
    subprocess.run([CHECK_SIM, "--passes", "1", "--db", "sqlite:" + path], check=True, capture_output=True,
                   env=dict(os.environ, XDG_DATA_HOME=folder))
    db = sqlite3.connect(path)
    db.executescript("DELETE FROM pair_failures; DELETE FROM runs;")
    db.executescript(FILL.format(runs=runs, start=START_US, gap=RUN_GAP_US))
    db.commit()
    db.close()
    return path


def measure(folder, runs):
    path = filled_store(folder, runs)
    url = "sqlite:" + path
    last_us = START_US + (runs - 1) * RUN_GAP_US
    since_day = time.strftime("%Y-%m-%d", time.gmtime((last_us - 2 * DAY_US) / 1e6))
    since_us = (last_us - 2 * DAY_US) // DAY_US * DAY_US
    serial = f"S{runs // 4:06d}"
    commands = {
        "history": ["history", serial],
        "summary --since": ["summary", "--since", since_day],
        "summary": ["summary"],
        "pareto": ["pareto"],
        "report": ["report", os.path.join(folder, "report.html")],
        "export --csv": ["export", "--csv"],
    }
    figures = {}
    figures["export with 2 MB of temporary space"] = export_in_small_temp(folder, url)
    for name, args in commands.items():
        ours, memory = timed([RESULTS, "--db", url] + args)
        best, _ = timed(["sqlite3", "-csv", path, BEST[name].format(serial=serial, since=since_us)])
        figures[name] = (ours, best, memory)
    return os.path.getsize(path), figures


def main():
    folder = tempfile.mkdtemp(prefix="tarnovelix-scale-bench-")
    try:
        results = {}
        for runs in SIZES:
            size, figures = measure(folder, runs)
            results[runs] = figures
            print(f"--- {runs:,} runs, store {size / 2**20:.0f} MiB")
            print(f"export with 2 MB of temporary space: {figures.pop('export with 2 MB of temporary space')}")
            for name, (ours, best, memory) in figures.items():
                ratio = ours / best if best > 0 else float("inf")
                limit = f" (limit {LIMITS[name]}x at 1,000,000)" if runs == 1000000 else ""
                memory_limit = " (limit 32 MiB)" if name == "export --csv" else ""
                print(f"{name:16} {ours:9.1f} ms  sqlite3 {best:9.1f} ms  ratio {ratio:5.2f}{limit}"
                      f"  peak {memory:6.1f} MiB{memory_limit}")
        if 100000 in results and 1000000 in results:
            print("--- growth from 100,000 to 1,000,000 runs (limit 10x)")
            for name in results[1000000]:
                print(f"{name:16} x{results[1000000][name][0] / results[100000][name][0]:.1f}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
