#!/usr/bin/env python3
"""The line at scale: the figures a line's records reach in years of runs,
each beside its baseline measured in the same run, with the machine's load.

  full page        serve's page of figures (/figures, in the page's frame)
                   at each size, and its growth from the
                   smallest (limit x3 from 10,000 to 1,000,000 runs): its
                   figures worked out of every run (local time) beside read
                   from those the store keeps (UTC)
  16 browsers      pages/s of 16 clients asking for the line's page at once,
                   on SQLite and on PostgreSQL (limit 20 pages/s at 1,000,000)
  import           import sqlite:SRC into an empty SQLite store beside
                   sqlite3 copying the same rows (limit 3x, growing linearly)
  syncs            fsync and fdatasync calls of one check recording a run
                   (limit 4), beside sqlite3 inserting one row
  checks at once   8 checks recording at once beside one (limit 1.1), and
                   beside 8 at once each into a store of its own
  report, export   their growth from 100,000 to 1,000,000 runs (limit x11)
  failures read    report and export --csv at 100,000 and 1,000,000 runs of
                   random run ids, half failing: failures looked up only
                   for the runs recorded with some, beside the same store
                   marked as if every run had some (each run looked up, as
                   before the store kept the count); the pages SQLite read
                   and the growth (limit x11), their outputs compared

usage: line_scale_bench.py CHECK_SIM RESULTS [--beside=CHECK_SIM:RESULTS]
                           [--import-sizes=N,...] [RUNS]...
With --beside, every figure of the other programs too, on the same stores in
the same run (the programs as they were, say, beside them as they are).
"""
import concurrent.futures
import hashlib
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

from served_page import get
from records_scale_bench import FILL, PostgreSQLServer, PG_FILL, RUN_GAP_US, START_US, filled_store, timed

CHECK_SIM, RESULTS = sys.argv[1], sys.argv[2]
OPTIONS = dict(a[2:].split("=", 1) for a in sys.argv[3:] if a.startswith("--"))
SIZES = [int(n) for n in sys.argv[3:] if not n.startswith("--")] or [10000, 100000, 1000000]
IMPORT_SIZES = [int(n) for n in OPTIONS.get("import-sizes", "10000,100000,200000").split(",")]
PROGRAMS = {"ours": (CHECK_SIM, RESULTS)}
if "beside" in OPTIONS:
    PROGRAMS["beside"] = tuple(OPTIONS["beside"].split(":", 1))
BROWSERS, BROWSING_S = 16, 10.0


def load():
    return f"load {os.getloadavg()[0]:.1f}"


class served:
    """tarnovelix-results serve on a store, its port once it listens."""

    def __init__(self, folder, results, url, options=(), env=None):
        self.err = open(os.path.join(folder, "serve.err"), "w+")
        self.process = subprocess.Popen([results, "--db", url, "serve", "--listen", "127.0.0.1:0"] + list(options),
                                        stderr=self.err, env=env)
        pattern = r"http://127\.0\.0\.1:(\d+)/\n"
        while not re.search(pattern, open(self.err.name).read()):
            if self.process.poll() is not None:
                raise SystemExit("serve ended: " + open(self.err.name).read())
            time.sleep(0.01)
        self.port = int(re.search(pattern, open(self.err.name).read()).group(1))

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait()
        self.err.close()


def page_ms(port, tries=3):
    best = None
    for _ in range(tries):
        start = time.monotonic()
        get(port, "/figures")
        took = (time.monotonic() - start) * 1000
        best = took if best is None else min(best, took)
    return best


def browsers(port):
    """Pages/s of BROWSERS clients each asking again for BROWSING_S seconds
    (at least one page each), and the slowest page in s."""
    end = time.monotonic() + BROWSING_S

    def browse(_):
        pages, slowest = 0, 0.0
        while pages == 0 or time.monotonic() < end:
            start = time.monotonic()
            get(port, "/figures")
            slowest = max(slowest, time.monotonic() - start)
            pages += 1
        return pages, slowest

    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(BROWSERS) as clients:
        done = list(clients.map(browse, range(BROWSERS)))
    took = time.monotonic() - start
    return sum(p for p, _ in done) / took, max(s for _, s in done)


# The page as each program serves it: its days in a local zone other than
# UTC, every figure worked out of the runs (the baseline); and in UTC, the
# whole line's figures read from those the store keeps.
VIEWS = {"worked": ([], "Europe/Berlin"), "kept": (["--utc"], "UTC")}


def pages_of(folder, url, runs, store):
    """The page and the browsers on one store, for each program, worked out
    of the runs beside read from the kept figures."""
    for name, (_, results) in PROGRAMS.items():
        # The store's cards tallied by its first question, after the fill.
        start = time.monotonic()
        subprocess.run([results, "--db", url, "summary"], check=True, stdout=subprocess.DEVNULL)
        tally = (time.monotonic() - start) * 1000
        report, _ = timed([results, "--db", url, "report", os.path.join(folder, "page.html")])
        export, _ = timed([results, "--db", url, "export", "--csv"])
        print(f"{store:10} {runs:>9,} {name:6} first summary (tallies every card) {tally:8.1f} ms  report"
              f" {report:8.1f} ms  export --csv {export:8.1f} ms  {load()}", flush=True)
        for view, (options, zone) in VIEWS.items():
            with served(folder, results, url, options, dict(os.environ, TZ=zone)) as serve:
                one = page_ms(serve.port)
                rate, slowest = browsers(serve.port)
            FIGURES.setdefault((store, name + " " + view), {})[runs] = {"page": one, "rate": rate, "report": report,
                                                                         "export": export}
            limit = f" (limit 20: {'met' if rate >= 20 else 'MISSED'})" if runs == 1000000 else ""
            print(f"{store:10} {runs:>9,} {name:6} {view:6} page {one:8.1f} ms  {BROWSERS} browsers {rate:6.1f}"
                  f" pages/s{limit}, slowest {slowest:5.1f} s  {load()}", flush=True)


FIGURES = {}


def growth_lines():
    for (store, name), by_size in FIGURES.items():
        if min(SIZES) in by_size and 1000000 in by_size:
            g = by_size[1000000]["page"] / by_size[min(SIZES)]["page"]
            print(f"{store:10} {name:13} full page 1,000,000 / {min(SIZES):,}: x{g:.1f}"
                  f" (limit x3: {'met' if g <= 3 else 'MISSED'})")
        if 100000 in by_size and 1000000 in by_size:
            for figure in ("report", "export"):
                g = by_size[1000000][figure] / by_size[100000][figure]
                print(f"{store:10} {name:13} {figure} 100,000 -> 1,000,000: x{g:.1f}"
                      f" (limit x11: {'met' if g <= 11 else 'MISSED'})")


def sqlite3_copy_ms(source, folder):
    """sqlite3 copying a store's rows into an empty one of the same schema."""
    target = os.path.join(folder, "copy.sqlite")
    schema = "".join(row[0] + ";\n" for row in sqlite3.connect(source).execute(
        "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL"))
    best = None
    for _ in range(2):
        if os.path.exists(target):
            os.unlink(target)
        db = sqlite3.connect(target)
        db.executescript(schema)
        db.close()
        start = time.monotonic()
        subprocess.run(["sqlite3", target, f"ATTACH '{source}' AS s; BEGIN; INSERT INTO runs SELECT * FROM s.runs;"
                        " INSERT INTO pair_failures SELECT * FROM s.pair_failures; COMMIT;"], check=True)
        took = (time.monotonic() - start) * 1000
        best = took if best is None else min(best, took)
    os.unlink(target)
    return best


def imports(folder):
    print(f"=== import sqlite:SRC into an empty SQLite store beside sqlite3 copying the same rows (limit 3x)")
    took = {}
    for runs in IMPORT_SIZES:
        source = filled_store(folder, runs)
        copy = sqlite3_copy_ms(source, folder)
        for name, (check, results) in PROGRAMS.items():
            target = os.path.join(folder, "imported.sqlite")
            start = time.monotonic()
            subprocess.run([results, "--db", "sqlite:" + target, "import", "sqlite:" + source], check=True,
                           stdout=subprocess.DEVNULL)
            ours = (time.monotonic() - start) * 1000
            os.unlink(target)
            took.setdefault(name, []).append((runs, ours))
            ratio = ours / copy
            print(f"{runs:>9,} runs {name:6} import {ours:9.0f} ms  sqlite3 {copy:8.0f} ms  ratio {ratio:6.1f}"
                  f" ({'met' if ratio <= 3 else 'MISSED'})  {load()}", flush=True)
        os.unlink(source)
    for name, sizes in took.items():
        steps = ", ".join(f"x{b[1] / a[1]:.1f} for x{b[0] / a[0]:g}" for a, b in zip(sizes, sizes[1:]))
        print(f"import growth {name:6}: {steps}")


def traced_syncs(args, env):
    """The fsync and fdatasync calls of a program and its children."""
    with tempfile.NamedTemporaryFile("r") as trace:
        subprocess.run(["strace", "-f", "-c", "-o", trace.name, "-e", "trace=fsync,fdatasync"] + args, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        return sum(int(line.split()[3]) for line in trace.read().splitlines()
                   if re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+\d+\s+(\d+\s+)?f(data)?sync$", line))


def syncs(folder):
    print("=== syncs of the disk in one recorded check on SQLite (limit 4), beside sqlite3 inserting one row")
    path = os.path.join(folder, "one.sqlite")
    sqlite3.connect(path).executescript("CREATE TABLE t (x); INSERT INTO t VALUES (0);")
    baseline = traced_syncs(["sqlite3", path, "INSERT INTO t VALUES (1)"], dict(os.environ))
    for name, (check, _) in PROGRAMS.items():
        store = os.path.join(folder, f"syncs-{name}.sqlite")
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, f"data-{name}"))
        # The first check makes the store and the spool; the second is counted.
        subprocess.run([check, "--passes", "1", "--db", "sqlite:" + store], check=True, capture_output=True, env=env)
        counted = traced_syncs([check, "--passes", "1", "--db", "sqlite:" + store], env)
        print(f"{name:6} {counted} syncs ({'met' if counted <= 4 else 'MISSED'}); sqlite3 {baseline}  {load()}")


def checks_at_once(folder):
    print("=== 8 checks recording into one SQLite store at once, beside one check (limit 1.1), and beside 8 at once"
          " each into a store of its own (what waiting for each other adds)")
    for name, (check, _) in PROGRAMS.items():
        def started(i, shared):
            own = "" if shared else f"-{i}"
            store = "sqlite:" + os.path.join(folder, f"at-once-{name}{own}.sqlite")
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, f"data-{name}{own}"))
            return [check, "--passes", "1", "--db", store], env

        for i in range(8):
            for shared in (True, False):
                args, env = started(i, shared)
                subprocess.run(args, check=True, capture_output=True, env=env)

        def wall(many, shared=True):
            best = None
            for _ in range(7):
                start = time.monotonic()
                checks = [subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
                          for args, env in (started(i, shared) for i in range(many))]
                if any(c.wait() != 0 for c in checks):
                    raise SystemExit("a check failed")
                took = (time.monotonic() - start) * 1000
                best = took if best is None else min(best, took)
            return best

        one, eight, apart = wall(1), wall(8), wall(8, shared=False)
        ratio = eight / one
        print(f"{name:6} one {one:7.1f} ms  8 at once {eight:7.1f} ms  ratio {ratio:.2f}"
              f" ({'met' if ratio <= 1.1 else 'MISSED'});  8 apart {apart:7.1f} ms, at once / apart"
              f" {eight / apart:.2f}  {load()}")


def changed(text, changes):
    for old, new in changes:
        if old not in text:
            raise SystemExit(f"the fill has no {old}")
        text = text.replace(old, new)
    return text


# Run ids as the check makes them, whose key order is not the runs' order.
RANDOM_FILL = changed(FILL, [("printf('run-%07d', i)", "lower(hex(randomblob(16)))")])
RANDOM_PG_FILL = changed(PG_FILL, [("format('run-%s', lpad(i::text, 7, '0'))", "gen_random_uuid()::text")])
EVERY_RUN_LOOKED_UP = "UPDATE runs SET failure_rows = 1;"
AS_RECORDED = ("UPDATE runs SET failure_rows = 0;"
               " UPDATE runs SET failure_rows = (SELECT COUNT(*) FROM pair_failures f WHERE f.run_id = runs.run_id)"
               " WHERE run_id IN (SELECT run_id FROM pair_failures);")


def read_and_output(args):
    """The bytes a program read through its system calls (for SQLite, the
    pages its cache missed), from /proc/PID/io once it has ended and before
    it is reaped, and a digest of what it wrote."""
    with tempfile.TemporaryFile() as out:
        process = subprocess.Popen(args, stdout=out, stderr=subprocess.DEVNULL)
        os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
        with open(f"/proc/{process.pid}/io") as io:
            read = int(re.search(r"rchar: (\d+)", io.read()).group(1))
        if process.wait() != 0:
            raise SystemExit(f"{' '.join(args)}: exit status {process.returncode}")
        out.seek(0)
        return read, hashlib.sha256(out.read()).hexdigest()


def failures_read(folder, server):
    print("=== report and export --csv, failures looked up only for the runs recorded with some, beside every run"
          " looked up (random run ids, half the runs failing)")
    sizes = [n for n in SIZES if n >= 100000]
    results = PROGRAMS["ours"][1]
    page = os.path.join(folder, "failures-page.html")
    made = re.compile(r"; made [^<]*")
    figures = {}
    for store in ("SQLite", "PostgreSQL"):
        for runs in sizes:
            if store == "SQLite":
                path = filled_store(folder, runs, RANDOM_FILL)
                url = "sqlite:" + path
                page_size = sqlite3.connect(path).execute("PRAGMA page_size").fetchone()[0]

                def execute(sql):
                    sqlite3.connect(path, isolation_level=None).executescript(sql)
            else:
                subprocess.run(server.psql + ["-c", "TRUNCATE pair_failures, run_settle_times, runs"], check=True)
                subprocess.run(server.psql, input=RANDOM_PG_FILL.format(runs=runs, start=START_US, gap=RUN_GAP_US),
                               text=True, check=True, capture_output=True)
                url = server.url

                def execute(sql):
                    # An update of every row leaves the table twice its size on a server: made compact again.
                    subprocess.run(server.psql, input=sql + " VACUUM FULL ANALYZE runs;", text=True, check=True,
                                   capture_output=True)
            outputs = {}
            for how, marking in (("before", EVERY_RUN_LOOKED_UP), ("after", AS_RECORDED)):
                execute(marking)
                line = f"{store:10} {runs:>9,} {how:6}"
                for figure, args in (("report", ["report", page]), ("export", ["export", "--csv"])):
                    took, _ = timed([results, "--db", url] + args)
                    read, digest = read_and_output([results, "--db", url] + args)
                    if figure == "report":
                        digest = hashlib.sha256(made.sub("", open(page).read()).encode()).hexdigest()
                    outputs.setdefault(how, []).append(digest)
                    figures.setdefault((store, how, figure), {})[runs] = took
                    pages = f" {read / page_size / 1000:7.1f} k pages read" if store == "SQLite" else ""
                    line += f"  {figure} {took:8.1f} ms{pages}"
                print(line + f"  {load()}", flush=True)
            print(f"{store:10} {runs:>9,} outputs {'identical' if outputs['before'] == outputs['after'] else 'DIFFER'}",
                  flush=True)
            if store == "SQLite":
                os.unlink(path)
    if 100000 in sizes and 1000000 in sizes:
        for (store, how, figure), by_size in figures.items():
            g = by_size[1000000] / by_size[100000]
            print(f"{store:10} {how:6} {figure} 100,000 -> 1,000,000: x{g:.1f}"
                  f" (limit x11: {'met' if g <= 11 else 'MISSED'})")


def main():
    folder = tempfile.mkdtemp(prefix="tarnovelix-line-bench-")
    os.chmod(folder, 0o755)
    server = None
    try:
        print(f"{os.cpu_count()} processors, {load()}")
        syncs(folder)
        checks_at_once(folder)
        print("=== the line's page on SQLite")
        for runs in SIZES:
            path = filled_store(folder, runs)
            pages_of(folder, "sqlite:" + path, runs, "SQLite")
            os.unlink(path)
        server = PostgreSQLServer(os.path.join(folder, "postgresql"))
        subprocess.run([CHECK_SIM, "--passes", "1", "--db", server.url], check=True, capture_output=True,
                       env=dict(os.environ, XDG_DATA_HOME=folder))
        print("=== the line's page on PostgreSQL")
        for runs in SIZES:
            subprocess.run(server.psql + ["-c", "TRUNCATE pair_failures, run_settle_times, runs"], check=True)
            subprocess.run(server.psql, input=PG_FILL.format(runs=runs, start=START_US, gap=RUN_GAP_US), text=True,
                           check=True, capture_output=True)
            pages_of(folder, server.url, runs, "PostgreSQL")
        print("=== growth")
        growth_lines()
        failures_read(folder, server)
        imports(folder)
    finally:
        if server:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
