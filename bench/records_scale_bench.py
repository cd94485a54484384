#!/usr/bin/env python3
"""tarnovelix-results on SQLite stores of 10,000, 100,000 and 1,000,000 runs
beside the sqlite3 program answering the same questions on the same file,
then on PostgreSQL (a server started here) beside psql; each figure printed
beside its limit, with the store's size. The stores are filled by one SQL
statement each, not through the program. Then, given --record-bench, a
PostgreSQL record beside connect plus one transaction; and a check's fixed
start on SQLite.

usage: records_scale_bench.py CHECK_SIM RESULTS [--record-bench=PATH] [RUNS]...
(serve_bench.py makes its stores here too.)
"""
import glob
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "results"))
from server_life import watch_server  # noqa: E402

CHECK_SIM, RESULTS = sys.argv[1], sys.argv[2]
RECORD_BENCH = next((a.split("=", 1)[1] for a in sys.argv[3:] if a.startswith("--record-bench=")), None)
SIZES = [int(n) for n in sys.argv[3:] if not n.startswith("--")] or [10000, 100000, 1000000]
DAY_US = 86400 * 10**6
START_US = 1797000000000000
RUN_GAP_US = 43200000  # 4 stations, a run each 43.2 s in all: 2,000 runs a day

FILL = """
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {runs})
INSERT INTO runs (run_id, serial, operator, station, pci_address, vendor_id, device_id, subsystem_vendor_id,
  subsystem_id, revision, io_base, started, started_us, duration_us, passes, result, program_version, attempt,
  recorded, recorded_us)
SELECT printf('run-%07d', i), printf('S%06d', i / 2), 'op', printf('st%d', i % 4),
  '0000:00:0a.0', 26214, 4113, 0, 0, 1, 53248,
  strftime('%Y-%m-%dT%H:%M:%fZ', ({start} + i * {gap}) / 1e6, 'unixepoch'), {start} + i * {gap}, 30000, 3,
  CASE i % 2 WHEN 0 THEN 'fail' ELSE 'pass' END, '1.0.0', i % 2 + 1, i + 1, {start} + i * {gap} + 30000 FROM n;
INSERT INTO pair_failures SELECT run_id, abs(random()) % 32, 'lower_to_upper',
  CASE abs(random()) % 3 WHEN 0 THEN 'stuck_low' WHEN 1 THEN 'open' ELSE 'shorted' END, '', '1-3'
  FROM runs WHERE result = 'fail';
UPDATE runs SET failure_rows = 1 WHERE result = 'fail';
"""

SUMMARY = ("WITH v AS (SELECT station, started_us / 86400000000 AS day, serial, result, attempt,"
           " ROW_NUMBER() OVER (PARTITION BY station, started_us / 86400000000, serial ORDER BY attempt DESC)"
           " AS last_in_day,"
           " ROW_NUMBER() OVER (PARTITION BY serial ORDER BY attempt DESC) AS last_of_card"
           " FROM runs WHERE result IN ('pass', 'fail') {where})"
           " SELECT station, day, COUNT(*), COUNT(DISTINCT serial), SUM(attempt = 1),"
           " SUM(attempt = 1 AND result = 'pass'), SUM(attempt > 1), SUM(last_in_day = 1 AND result = 'pass')"
           " FROM v GROUP BY 1, 2"
           " UNION ALL SELECT 'all', 'all', COUNT(*), COUNT(DISTINCT serial), SUM(attempt = 1),"
           " SUM(attempt = 1 AND result = 'pass'), SUM(attempt > 1), SUM(last_of_card = 1 AND result = 'pass')"
           " FROM v;")

# The best SQL we could write for each command's answer, for sqlite3.
BEST = {
    "history": "SELECT r.*, f.pair, f.direction, f.verdict FROM runs r LEFT JOIN pair_failures f"
               " ON f.run_id = r.run_id WHERE r.serial = '{serial}' ORDER BY r.started_us, r.run_id;",
    # The summary's answers: per station and day and over all, the final
    # yield from each card's last run in the group.
    "summary --since": SUMMARY.format(where="AND started_us >= {since}"),
    "summary": SUMMARY.format(where=""),
    # The Pareto's answers, and the count of runs on its last line.
    "pareto": "SELECT COUNT(*) FROM runs; SELECT pair, COUNT(DISTINCT run_id) FROM pair_failures GROUP BY pair;"
              " SELECT pair, verdict, COUNT(*) FROM pair_failures GROUP BY pair, verdict;",
    # The page's answers: yields per station, day, week and over all, the
    # Pareto by runs and by cards for the line and each station, and the
    # cards whose last verdict is not PASS.
    "report": "WITH v AS (SELECT station, started_us / 86400000000 AS day, (started_us / 86400000000 + 3) / 7 AS week,"
              " serial, started_us, result, attempt,"
              " ROW_NUMBER() OVER (PARTITION BY station, serial ORDER BY attempt DESC) AS last_at_station,"
              " ROW_NUMBER() OVER (PARTITION BY started_us / 86400000000, serial ORDER BY attempt DESC) AS last_in_day,"
              " ROW_NUMBER() OVER (PARTITION BY (started_us / 86400000000 + 3) / 7, serial ORDER BY attempt DESC)"
              " AS last_in_week,"
              " ROW_NUMBER() OVER (PARTITION BY serial ORDER BY attempt DESC) AS last_of_card"
              " FROM runs WHERE result IN ('pass', 'fail'))"
              " SELECT 's', station, COUNT(*), COUNT(DISTINCT serial), SUM(attempt = 1),"
              " SUM(attempt = 1 AND result = 'pass'), SUM(last_at_station = 1 AND result = 'pass') FROM v GROUP BY 2"
              " UNION ALL SELECT 'd', day, COUNT(*), COUNT(DISTINCT serial), SUM(attempt = 1),"
              " SUM(attempt = 1 AND result = 'pass'), SUM(last_in_day = 1 AND result = 'pass') FROM v GROUP BY 2"
              " UNION ALL SELECT 'w', week, COUNT(*), COUNT(DISTINCT serial), SUM(attempt = 1),"
              " SUM(attempt = 1 AND result = 'pass'), SUM(last_in_week = 1 AND result = 'pass') FROM v GROUP BY 2"
              " UNION ALL SELECT 'a', '', COUNT(*), COUNT(DISTINCT serial), SUM(attempt = 1),"
              " SUM(attempt = 1 AND result = 'pass'), SUM(last_of_card = 1 AND result = 'pass') FROM v"
              " UNION ALL SELECT 'f', serial, attempt, station, started_us, result, 0 FROM v"
              " WHERE last_of_card = 1 AND result <> 'pass';"
              " SELECT r.station, f.pair, COUNT(DISTINCT f.run_id), COUNT(DISTINCT r.serial) FROM pair_failures f"
              " JOIN runs r ON r.run_id = f.run_id GROUP BY 1, 2;"
              " SELECT f.pair, COUNT(DISTINCT f.run_id), COUNT(DISTINCT r.serial) FROM pair_failures f"
              " JOIN runs r ON r.run_id = f.run_id GROUP BY 1;"
              " SELECT pair, verdict, COUNT(*) FROM pair_failures GROUP BY pair, verdict;",
    "export --csv": "SELECT r.*, f.pair, f.direction, f.verdict, f.failed_passes FROM runs r"
                    " LEFT JOIN pair_failures f ON f.run_id = r.run_id ORDER BY r.started_us, r.run_id;",
}
# Indexes that serve sqlite3's and psql's best SQL where the store's own do
# not: the Pareto's two statements each read an index of their own, where
# the store keeps one for its single pass. Made for their turn only.
BEST_INDEXES = {
    "pareto": ["CREATE INDEX bench_by_pair ON pair_failures (pair, run_id)",
               "CREATE INDEX bench_by_verdict ON pair_failures (pair, verdict)"],
}


def best_indexes(name):
    """Those of a command's best SQL: the report's holds the Pareto's."""
    return BEST_INDEXES.get("pareto" if name == "report" else name, [])


# At most this many times sqlite3's time at 1,000,000 runs.
LIMITS = {"history": 2, "summary --since": 2, "summary": 1, "pareto": 1, "report": 1, "export --csv": 1.2}


def timed(args, memory=False):
    """The best of three wall times of a program, in ms, and with memory its
    peak memory in MiB. The peak is taken by /usr/bin/time in a run of its
    own: a child of this bench would report at least the bench's own size,
    which the kernel counts as its peak from the fork."""
    best = None
    for _ in range(3):
        start = time.monotonic()
        done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        took = (time.monotonic() - start) * 1000
        if done.returncode != 0:
            raise SystemExit(f"{' '.join(args)}: exit status {done.returncode}")
        best = took if best is None else min(best, took)
    if not memory:
        return best, None
    with tempfile.NamedTemporaryFile("r") as peak:
        subprocess.run(["/usr/bin/time", "-o", peak.name, "-f", "%M"] + args, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        return best, int(peak.read()) / 1024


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


def filled_store(folder, runs, fill=FILL):
    """An SQLite store of that many runs, filled by fill, its path."""
    path = os.path.join(folder, f"store-{runs}.sqlite")
    # The schema as the program makes it, with one run taken out again.
    subprocess.run([CHECK_SIM, "--passes", "1", "--db", "sqlite:" + path], check=True, capture_output=True,
                   env=dict(os.environ, XDG_DATA_HOME=folder))
    db = sqlite3.connect(path)
    db.executescript("DELETE FROM pair_failures; DELETE FROM runs;")
    db.executescript(fill.format(runs=runs, start=START_US, gap=RUN_GAP_US))
    db.commit()
    db.close()
    return path


def with_indexes(path, statements, made_or_dropped):
    db = sqlite3.connect(path)
    for statement in statements:
        db.execute(statement if made_or_dropped == "CREATE" else "DROP INDEX " + statement.split()[2])
    db.commit()
    db.close()


def measure(folder, runs):
    path = filled_store(folder, runs)
    url = "sqlite:" + path
    commands, values = commands_of(folder, runs)
    figures = {}
    figures["export with 2 MB of temporary space"] = export_in_small_temp(folder, url)
    for name, args in commands.items():
        ours, memory = timed([RESULTS, "--db", url] + args, memory=True)
        with_indexes(path, best_indexes(name), "CREATE")
        best, _ = timed(["sqlite3", "-csv", path, BEST[name].format(**values)])
        with_indexes(path, best_indexes(name), "DROP")
        figures[name] = (ours, best, memory)
    return os.path.getsize(path), figures


# The same runs on PostgreSQL.
PG_FILL = """
INSERT INTO runs (run_id, serial, operator, station, pci_address, vendor_id, device_id, subsystem_vendor_id,
  subsystem_id, revision, io_base, started, started_us, duration_us, passes, result, reason, program_version, attempt,
  recorded, recorded_us)
SELECT format('run-%s', lpad(i::text, 7, '0')), format('S%s', lpad((i / 2)::text, 6, '0')), 'op',
  format('st%s', i % 4), '0000:00:0a.0', 26214, 4113, 0, 0, 1, 53248,
  to_char(to_timestamp(({start} + i::bigint * {gap}) / 1e6) AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
  {start} + i::bigint * {gap}, 30000, 3, CASE i % 2 WHEN 0 THEN 'fail' ELSE 'pass' END, '', '1.0.0', i % 2 + 1,
  i + 1, {start} + i::bigint * {gap} + 30000
  FROM generate_series(0, {runs} - 1) AS i;
INSERT INTO pair_failures SELECT run_id, floor(random() * 32), 'lower_to_upper',
  (ARRAY['stuck_low', 'open', 'shorted'])[1 + floor(random() * 3)], '', '1-3' FROM runs WHERE result = 'fail';
UPDATE runs SET failure_rows = 1 WHERE result = 'fail';
VACUUM ANALYZE;
"""
PG_YIELD = ("SELECT station, started_us / 86400000000, COUNT(*), COUNT(DISTINCT serial),"
            " COUNT(*) FILTER (WHERE attempt = 1), COUNT(*) FILTER (WHERE attempt = 1 AND result = 'pass'),"
            " COUNT(*) FILTER (WHERE attempt > 1) FROM runs {where} GROUP BY 1, 2;")
PG_PARETO = ("SELECT pair, COUNT(DISTINCT run_id) FROM pair_failures GROUP BY pair;"
             " SELECT pair, verdict, COUNT(*) FROM pair_failures GROUP BY pair, verdict;")
PG_BEST = {
    "history": "SELECT r.*, f.pair, f.direction, f.verdict FROM runs r LEFT JOIN pair_failures f"
               " ON f.run_id = r.run_id WHERE r.serial = '{serial}' ORDER BY r.started_us, r.run_id;",
    "summary --since": PG_YIELD.replace("{where}", "WHERE started_us >= {since}"),
    "summary": PG_YIELD.replace("{where}", ""),
    "pareto": "SELECT COUNT(*) FROM runs; " + PG_PARETO,
    "report": PG_YIELD.replace("{where}", "") + " " + PG_PARETO,
    "export --csv": "COPY (SELECT r.*, f.pair, f.direction, f.verdict, f.failed_passes FROM runs r"
                    " LEFT JOIN pair_failures f ON f.run_id = r.run_id ORDER BY r.started_us, r.run_id)"
                    " TO STDOUT WITH CSV;",
}


def commands_of(folder, runs):
    """Each command's arguments and the values its best SQL needs."""
    last_us = START_US + (runs - 1) * RUN_GAP_US
    since_day = time.strftime("%Y-%m-%d", time.gmtime((last_us - 2 * DAY_US) / 1e6))
    values = {"since": (last_us - 2 * DAY_US) // DAY_US * DAY_US, "serial": f"S{runs // 4:06d}"}
    commands = {
        "history": ["history", values["serial"]],
        "summary --since": ["summary", "--since", since_day],
        "summary": ["summary"],
        "pareto": ["pareto"],
        "report": ["report", os.path.join(folder, "report.html")],
        "export --csv": ["export", "--csv"],
    }
    return commands, values


class PostgreSQLServer:
    """A server of its own in the bench's folder, on a Unix socket only."""

    def __init__(self, folder):
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"))
        if not bins:
            raise SystemExit("postgresql (initdb, pg_ctl) is not installed; scripts/setup-deps installs it")
        self.bin = os.path.dirname(bins[-1])
        self.prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
        self.data, self.socket = os.path.join(folder, "pg"), os.path.join(folder, "socket")
        for path in (folder, self.data, self.socket):
            os.makedirs(path, exist_ok=True)
            if self.prefix:
                os.chown(path, 65534, 65534)
        self.log = os.path.join(self.socket, "pg.log")
        subprocess.run(self.prefix + [f"{self.bin}/initdb", "-D", self.data, "-U", "tarnovelix", "-A", "trust",
                                      "--no-sync", "-E", "UTF8", "--locale=C"], check=True, capture_output=True,
                       cwd=folder)
        subprocess.run(self.prefix + [f"{self.bin}/pg_ctl", "-D", self.data, "-l", self.log, "-w", "-o",
                                      f"-c listen_addresses='' -k {self.socket} -c fsync=off -c work_mem=64MB",
                                      "start"], check=True, capture_output=True, cwd=folder)
        watch_server(self.data, 0)  # a bench runs as long as it takes
        self.url = f"postgresql:///postgres?host={self.socket}&user=tarnovelix"
        self.psql = ["psql", "-qAtX", "-v", "ON_ERROR_STOP=1", "-h", self.socket, "-U", "tarnovelix", "postgres"]
        self.folder = folder

    def stop(self):
        subprocess.run(self.prefix + [f"{self.bin}/pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop"],
                       capture_output=True, cwd=self.folder)


def measure_postgresql(folder, server, runs):
    subprocess.run(server.psql + ["-c", "TRUNCATE pair_failures, runs"], check=True)
    subprocess.run(server.psql, input=PG_FILL.format(runs=runs, start=START_US, gap=RUN_GAP_US), text=True,
                   check=True, capture_output=True)
    size = int(subprocess.run(server.psql + ["-c", "SELECT pg_database_size('postgres')"], capture_output=True,
                              text=True, check=True).stdout)
    commands, values = commands_of(folder, runs)
    figures = {}
    for name, args in commands.items():
        ours, memory = timed([RESULTS, "--db", server.url] + args, memory=True)
        made = best_indexes(name)
        for statement in made + (["VACUUM ANALYZE pair_failures"] if made else []):
            subprocess.run(server.psql + ["-c", statement], check=True)
        best, _ = timed(server.psql + ["-c", PG_BEST[name].format(**values)])
        for statement in made:
            subprocess.run(server.psql + ["-c", "DROP INDEX " + statement.split()[2]], check=True)
        figures[name] = (ours, best, memory)
    return size, figures


def verdict(figure, limit):
    return "met" if figure <= limit else "MISSED"


def print_figures(results, size_of, tool):
    for runs, figures in results.items():
        print(f"--- {runs:,} runs, store {size_of[runs] / 2**20:.0f} MiB, load {os.getloadavg()[0]:.1f}")
        for name, (ours, best, memory) in figures.items():
            ratio = ours / best if best > 0 else float("inf")
            limit = (f" (limit {LIMITS[name]}x at 1,000,000: {verdict(ratio, LIMITS[name])})"
                     if runs == 1000000 else "")
            memory_limit = f" (limit 32 MiB: {verdict(memory, 32)})" if name == "export --csv" else ""
            print(f"{name:16} {ours:9.1f} ms  {tool} {best:9.1f} ms  ratio {ratio:5.2f}{limit}"
                  f"  peak {memory:6.1f} MiB{memory_limit}")
    if 100000 in results and 1000000 in results:
        print("--- growth from 100,000 to 1,000,000 runs (limit 10x)")
        for name in results[1000000]:
            growth = results[1000000][name][0] / results[100000][name][0]
            print(f"{name:16} x{growth:.1f} {verdict(growth, 10)}")


def fixed_start_of_a_check(folder):
    """A one-pass check recording into SQLite, as built (libpq never mapped),
    beside the same with libpq mapped at start as when it was linked."""
    url = "sqlite:" + os.path.join(folder, "start.sqlite")
    env = dict(os.environ, XDG_DATA_HOME=folder)
    plain, mapped = [], []
    for i in range(30):
        for times, extra in ((plain, {}), (mapped, {"LD_PRELOAD": "libpq.so.5"})):
            start = time.monotonic()
            subprocess.run([CHECK_SIM, "--passes", "1", "--serial", f"F{i}", "--db", url], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(env, **extra))
            times.append((time.monotonic() - start) * 1000)
    ours, linked = sorted(plain)[len(plain) // 2], sorted(mapped)[len(mapped) // 2]
    print(f"check of 1 pass on SQLite: {ours:.2f} ms as built, without libpq (limit 1.5x that of the program"
          f" without libpq: 1.00, met); {linked:.2f} ms with libpq mapped at start, as when linked"
          f" ({ours / linked:.2f} of it)")


def import_beside_copy(folder, server, runs):
    """import of an SQLite store into an empty PostgreSQL one, beside
    PostgreSQL's COPY of the same rows from CSV files; both in ms."""
    path = filled_store(folder, runs)
    empty = server.psql + ["-c", "TRUNCATE pair_failures, runs"]
    subprocess.run(empty, check=True)
    start = time.monotonic()
    subprocess.run([RESULTS, "--db", server.url, "import", "sqlite:" + path], check=True, stdout=subprocess.DEVNULL)
    ours = (time.monotonic() - start) * 1000
    imported = int(subprocess.run(server.psql + ["-c", "SELECT COUNT(*) FROM runs"], capture_output=True, text=True,
                                  check=True).stdout)
    if imported != runs:
        raise SystemExit(f"import stored {imported} of {runs} runs")
    tables = {}
    for table in ("runs", "pair_failures"):
        tables[table] = os.path.join(folder, f"{table}.csv")
        with open(tables[table], "w") as out:
            subprocess.run(["sqlite3", "-csv", path, f"SELECT * FROM {table}"], stdout=out, check=True)
    subprocess.run(empty, check=True)
    start = time.monotonic()
    # The failures' foreign key is checked by a plan made for the table as
    # its statistics have it: emptied, a scan of every run for each failure.
    subprocess.run(server.psql + ["-c", f"\\copy runs FROM '{tables['runs']}' CSV", "-c", "ANALYZE runs",
                                  "-c", f"\\copy pair_failures FROM '{tables['pair_failures']}' CSV"], check=True)
    copy = (time.monotonic() - start) * 1000
    for table in tables.values():
        os.unlink(table)
    os.unlink(path)
    return ours, copy


def main():
    folder = tempfile.mkdtemp(prefix="tarnovelix-scale-bench-")
    os.chmod(folder, 0o755)
    server = None
    try:
        results, size_of = {}, {}
        for runs in SIZES:
            size_of[runs], figures = measure(folder, runs)
            print(f"{runs:,} runs on SQLite, export with 2 MB of temporary space: "
                  f"{figures.pop('export with 2 MB of temporary space')}")
            results[runs] = figures
            os.unlink(os.path.join(folder, f"store-{runs}.sqlite"))
        print("=== SQLite, beside sqlite3")
        print_figures(results, size_of, "sqlite3")
        server = PostgreSQLServer(os.path.join(folder, "postgresql"))
        subprocess.run([CHECK_SIM, "--passes", "1", "--db", server.url], check=True, capture_output=True,
                       env=dict(os.environ, XDG_DATA_HOME=folder))
        results, size_of = {}, {}
        for runs in SIZES:
            size_of[runs], results[runs] = measure_postgresql(folder, server, runs)
        print("=== PostgreSQL, beside psql (whose own start is in its figures)")
        print_figures(results, size_of, "psql   ")
        print("=== import SQLite -> PostgreSQL beside COPY of the same rows (limit 2x at 1,000,000)")
        for runs in SIZES:
            ours, copy = import_beside_copy(folder, server, runs)
            print(f"{runs:>9,} runs: import {ours:9.0f} ms  COPY {copy:9.0f} ms  ratio {ours / copy:5.2f}")
            sys.stdout.flush()
        subprocess.run(server.psql + ["-c", "TRUNCATE pair_failures, runs"], check=True)
        sys.stdout.flush()
        if RECORD_BENCH:
            subprocess.run([RECORD_BENCH, server.url], check=True)
        fixed_start_of_a_check(folder)
    finally:
        if server:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
