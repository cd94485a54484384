"""What the station records' tests share: the programs under test, a
temporary folder, a store case that runs the check and tarnovelix-results,
PostgreSQL servers started here, and the runner that each group's file
(results_GROUP_test.py, found by CMake) ends with.

The programs come first on the command line: CHECK_SIM RESULTS CHECK_HOST
"""
import glob
import json
import os
import random
import re
import socket
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

CHECK_SIM, RESULTS, CHECK_HOST = sys.argv[1], sys.argv[2], sys.argv[3]
REPORT_FACTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check", "report_facts.py")
EXPORT_SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "results", "export.schema.json")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from fake_sysfs import FakeSysfs  # noqa: E402
from server_life import watch_server  # noqa: E402
SKIP = 77
AS_ROOT = os.geteuid() == 0
# CI runs as root, where make test has just installed every package through
# scripts/setup-deps: a missing one there is a failure, not a skip.
IN_CI = bool(os.environ.get("CI")) or AS_ROOT
NOBODY = 65534


def missing(tool_pattern):
    """Ctest's skip code for a missing tool, but never in CI or as root,
    where scripts/setup-deps installs everything."""
    print(f"missing {tool_pattern}; scripts/setup-deps installs it", file=sys.stderr)
    sys.exit(1 if IN_CI else SKIP)


def unprivileged():
    """The prefix that runs a command as nobody when this test is root, for
    a server that refuses root and file modes that root would ignore."""
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] if AS_ROOT else []


def give_away(path):
    if AS_ROOT:
        os.chown(path, NOBODY, NOBODY)


def reachable_by_nobody(program, folder):
    """The program where nobody can run it: a build tree under /root is
    closed to other users."""
    if not AS_ROOT:
        return program
    copy = os.path.join(folder.make("bin"), os.path.basename(program))
    shutil.copy2(program, copy)
    os.chmod(copy, 0o755)
    return copy


class Folder:
    def __init__(self, base=None):
        self.path = tempfile.mkdtemp(prefix="tarnovelix-results-", dir=base)
        os.chmod(self.path, 0o755)
        self.data = self.make("data")

    def make(self, name):
        path = os.path.join(self.path, name)
        os.makedirs(path, exist_ok=True)
        give_away(path)
        return path

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def sql_literal(value):
    """A value written in an INSERT that SQLite and PostgreSQL both read."""
    return str(value) if isinstance(value, int) else "'" + value.replace("'", "''") + "'"


def drop_kept_tallies(db):
    """An SQLite store of today's schema made to look like one from before
    schema 12: its kept figures' triggers, then their tables, taken away."""
    kept = db.execute("SELECT type, name FROM sqlite_master WHERE name LIKE 'kept%'"
                      " AND type IN ('trigger', 'table') ORDER BY type = 'table'").fetchall()
    for kind, name in kept:
        db.execute(f"DROP {kind} {name}")


def run(args, env, prefix=()):
    done = subprocess.run(list(prefix) + args, env=env, capture_output=True, text=True, timeout=120, cwd="/")
    return done.returncode, done.stdout, done.stderr


class StoreCase(unittest.TestCase):
    def setUp(self):
        self.folder = Folder()
        self.env = {k: v for k, v in os.environ.items() if k != "TARNOVELIX_DB"}
        self.env["XDG_DATA_HOME"] = self.folder.data
        self.url = "sqlite:" + os.path.join(self.folder.path, "store.sqlite")

    def tearDown(self):
        self.folder.remove()

    def check(self, *args, url=None, status=None):
        code, out, err = run([CHECK_SIM, "--passes", "1", "--db", url or self.url] + list(args), self.env)
        if status is not None:
            self.assertEqual(code, status, out + err)
        return code, out, err

    def results(self, *args, url=None, status=0):
        code, out, err = run([RESULTS, "--db", url or self.url] + list(args), self.env)
        self.assertEqual(code, status, out + err)
        return out, err

    def table(self, text):
        return [re.split(r"\s{2,}", line.strip()) for line in text.splitlines()]

    def spool_while_locked(self, serial, url=None):
        """A run kept in the spool: its store locked past the check's wait."""
        url = url or self.url
        holder = sqlite3.connect(url[len("sqlite:"):], isolation_level=None)
        holder.execute("BEGIN EXCLUSIVE")
        self.check("--serial", serial, url=url, status=0)
        holder.execute("ROLLBACK")
        holder.close()

    def exported_runs(self, url=None):
        """export --json's runs, the document valid against its schema."""
        path = os.path.join(self.folder.path, "export.json")
        with open(path, "w") as f:
            f.write(self.results("export", "--json", url=url)[0])
        code, _, err = run([sys.executable, REPORT_FACTS, "--valid-export", path], self.env)
        self.assertEqual(code, 0, err)
        return json.load(open(path))["runs"]


class StationsCase(StoreCase):
    """Checks writing at once. The SQLite files, store and spool, are kept in
    memory where the machine has it: on a busy disk a commit's fsync alone can
    hold the file's lock past the time a writer waits for it, and runs would
    be spooled for the disk's sake, not for that of the checks writing at
    once."""

    def setUp(self):
        super().setUp()
        self.stores = self.folder
        if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
            self.stores = Folder(base="/dev/shm")
            self.addCleanup(self.stores.remove)
            self.env["XDG_DATA_HOME"] = self.stores.data
            self.url = "sqlite:" + os.path.join(self.stores.path, "store.sqlite")


class Workers:
    """8 checks at once, 50 runs each: card k of worker w is checked twice,
    failing (stuck0:L5) then passing."""

    WORKERS, RUNS = 8, 50

    def __init__(self, folder, env, url, prefix=(), program=CHECK_SIM):
        self.logs = []
        self.processes = []
        self.warnings = []  # the checks' warnings, once finished
        logs = folder.make("logs")
        for w in range(self.WORKERS):
            log = os.path.join(logs, f"worker{w}.log")
            script = (f'for i in $(seq 0 {self.RUNS - 1}); do f=; [ $((i % 2)) = 0 ] && f="--fault stuck0:L5"; '
                      f'"$0" --passes 1 --db "$1" --serial W{w}-$((i / 2)) --station st{w} $f >>"$2.out" 2>>"$2.err"; '
                      f'echo "$i $?" >>"$2"; done')
            self.logs.append(log)
            self.processes.append(subprocess.Popen(list(prefix) + ["bash", "-c", script, program, url, log],
                                                   env=env, cwd=folder.path))

    def done_runs(self):
        total = 0
        for log in self.logs:
            if os.path.exists(log):
                total += len(open(log).read().splitlines())
        return total

    def wait_for(self, runs):
        while self.done_runs() < runs and any(p.poll() is None for p in self.processes):
            time.sleep(0.02)

    def finish(self, test):
        for p in self.processes:
            test.assertEqual(p.wait(timeout=600), 0)
        warnings = 0
        for log in self.logs:
            for line in open(log + ".err").read().splitlines():
                # The run's own, or the runs spooled before it when the store
                # goes away after it took this one; the server's words once,
                # without its severity or libpq's indented hints.
                test.assertRegex(line, r"^tarnovelix-check-sim: warning: (run [0-9a-f-]{36} not recorded \(.*\); "
                                       r"kept in .* to send later|spooled runs not sent yet \(.*\))$")
                test.assertNotRegex(line, r"\t|FATAL|This probably means")
                self.warnings.append(line)
                warnings += 1
            statuses = [line.split() for line in open(log).read().splitlines()]
            test.assertEqual(statuses, [[str(i), "1" if i % 2 == 0 else "0"] for i in range(self.RUNS)])
            verdicts = [l for l in open(log + ".out").read().splitlines() if l.startswith(("PASS", "FAIL"))]
            test.assertEqual([v[:4] for v in verdicts], ["FAIL", "PASS"] * (self.RUNS // 2))
        return warnings

    @staticmethod
    def check_store(test, results):
        """Every run once, every card with its failing first and passing second attempt."""
        document = json.loads(results("export", "--json")[0])
        runs = document["runs"]
        test.assertEqual(len(runs), Workers.WORKERS * Workers.RUNS)
        test.assertEqual(len({r["run_id"] for r in runs}), len(runs))
        attempts = {}
        for r in runs:
            attempts.setdefault(r["serial"], []).append((r["attempt"], r["result"]))
        test.assertEqual(len(attempts), Workers.WORKERS * Workers.RUNS // 2)
        for serial, seen in attempts.items():
            test.assertEqual(sorted(seen), [(1, "FAIL"), (2, "PASS")], serial)
        rows = [re.split(r"\s{2,}", l.strip()) for l in results("summary")[0].splitlines()]
        # Each card failed its first verdict and passed its second.
        test.assertEqual(rows[-1], ["all", "all", "400", "200", "0.0 %", "100.0 %", "100.0 %", "200", "0"])


class PostgreSQLServer:
    def __init__(self, folder):
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"))
        if not bins:
            missing("postgresql (initdb, pg_ctl)")
        self.bin = os.path.dirname(bins[-1])
        self.data = folder.make("pg")
        self.socket = folder.make("socket")
        self.log = os.path.join(folder.path, "pg.log")
        self.prefix = unprivileged()
        self.env = dict(os.environ, LC_ALL="C")
        subprocess.run(self.prefix + [f"{self.bin}/initdb", "-D", self.data, "-U", "tarnovelix", "-A", "trust",
                                      "--no-sync", "-E", "UTF8", "--locale=C"],
                       check=True, capture_output=True, env=self.env, cwd=folder.path)
        self.cwd = folder.path
        if AS_ROOT:
            open(self.log, "w").close()
            give_away(self.log)
        self.start()
        self.url = f"postgresql:///postgres?host={self.socket}&user=tarnovelix"

    def pg_ctl(self, *args):
        subprocess.run(self.prefix + [f"{self.bin}/pg_ctl", "-D", self.data, "-l", self.log, "-w"] + list(args),
                       check=True, capture_output=True, env=self.env, cwd=self.cwd)

    def start(self):
        # Unix socket only: no TCP port is opened.
        self.pg_ctl("-o", f"-c listen_addresses='' -k {self.socket} -c fsync=off -c max_connections=40", "start")
        watch_server(self.data)

    def stop(self):
        self.pg_ctl("-m", "fast", "stop")


class StoppableServer:
    """A server of the test's own, started for each test, which the test may
    stop itself."""

    def setUp(self):
        super().setUp()
        self.server = PostgreSQLServer(self.folder)

    def tearDown(self):
        try:
            self.server.stop()
        except subprocess.CalledProcessError:
            pass
        super().tearDown()


class KilledChecks:
    """Checks killed at random instants, and the runs they kept: the
    station's own file and the line's server are killed into alike."""

    def runs_of(self, url=None):
        return self.exported_runs(url)

    def kept_once(self, runs, serials):
        """Each serial's runs with a verdict: exactly one of each."""
        for serial in serials:
            verdicts = [r for r in runs if r["serial"] == serial and r["result"] in ("PASS", "FAIL")]
            self.assertEqual(len(verdicts), 1, f"{serial}: {verdicts}")

    def kill_at_random_instants(self, url, runs, at_once):
        """runs checks, at_once at a time, each killed by SIGKILL at a random
        instant of its life; returns (killed, verdicts seen, their serials)."""
        rng = random.Random(22)
        folder = self.folder.make("killed")
        killed, seen = 0, []
        for first in range(0, runs, at_once):
            started = []
            for i in range(first, min(runs, first + at_once)):
                serial = f"K{i}"
                started.append((serial, Started(folder, serial, ["--passes", "2", "--db", url, "--serial", serial],
                                                self.env), rng.uniform(0, 0.25)))
            for serial, check, delay in started:
                time.sleep(delay / at_once)
                check.process.send_signal(signal.SIGKILL)
            for serial, check, _ in started:
                status = check.wait()
                killed += status == -signal.SIGKILL
                if check.verdict_shown():
                    seen.append(serial)
        return killed, seen

    def assert_kept_after_kills(self, url):
        killed, seen = self.kill_at_random_instants(url, 60, 10)
        self.results("sync", url=url)
        runs = self.runs_of(url)
        self.kept_once(runs, seen)
        # A run killed before its verdict may be kept too, never twice.
        self.assertEqual(len({r["run_id"] for r in runs}), len(runs))
        for serial in {r["serial"] for r in runs}:
            self.assertLessEqual(len([r for r in runs if r["serial"] == serial]), 1, serial)
        print(f"\n{url.split(':')[0]}: {killed} runs killed, {len(seen)} verdicts seen, "
              f"{len([r for r in runs if r['serial'] in seen])} of them kept", file=sys.stderr)
        self.assertGreater(len(seen), 0, "no kill came after a verdict")


class PostgreSQLCase(StoreCase):
    """A server of the test's own, started for each test."""

    def setUp(self):
        super().setUp()
        self.server = PostgreSQLServer(self.folder)

    def tearDown(self):
        self.server.stop()
        super().tearDown()

    def psql(self, sql):
        done = subprocess.run(["psql", "-qAtX", "-v", "ON_ERROR_STOP=1", "-h", self.server.socket, "-U", "tarnovelix",
                               "postgres"], input=sql, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout


def made_run(i, failures=()):
    """Run i as export --json gives it: its own version 4 run id, a start a
    minute after run i - 1's."""
    started_us = 1797000000000000 + i * 60000000 + 123456
    started = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(started_us // 1000000)) + \
        ".%03dZ" % (started_us // 1000 % 1000)
    return {"run_id": str(uuid.UUID(int=i, version=4)), "serial": f"X{i % 97}", "operator": "Zoë", "station": "st 1",
            "part": "P-7", "part_revision": None, "lot": None, "fixture": "fx-1",
            "card": {"pci_address": "0000:03:00.0", "vendor_id": "6666", "device_id": "1011",
                     "subsystem_vendor_id": "0000", "subsystem_id": "0000", "revision": "0A", "io_base": "D000"},
            "started": started, "started_us": started_us, "duration_seconds": 0.5, "passes": 10,
            "result": "FAIL" if failures else "PASS", "reason": None, "program_version": "1.0.0", "attempt": None,
            "failures": [{"pair": pair, "direction": "lower_to_upper", "verdict": "stuck_low",
                          "message": "stuck low", "failing_passes": [{"first": 1, "last": 10}]} for pair in failures],
            "settle_times": [{"pair": 0, "direction": "lower_to_upper", "settle_micros": 1, "marginal": False},
                             {"pair": 5, "direction": "upper_to_lower", "settle_micros": i % 500,
                              "marginal": i % 500 > 250}]}


class ExportFileImport:
    """import of a file that export --json wrote, and the export's schema."""

    def export_schema(self):
        try:
            import jsonschema
        except ImportError:
            missing("python3-jsonschema")
        with open(EXPORT_SCHEMA) as f:
            return jsonschema.Draft202012Validator(json.load(f))

    def write(self, name, text):
        path = os.path.join(self.folder.path, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def import_file(self, url, path, status=0, stdin=None):
        done = subprocess.run([RESULTS, "--db", url, "import", path], env=self.env, capture_output=True, text=True,
                              timeout=300, input=stdin)
        self.assertEqual(done.returncode, status, done.stdout + done.stderr)
        return done.stdout, done.stderr

    def stored(self, url):
        return json.loads(self.results("export", "--json", url=url)[0])["runs"]


def first_program(which):
    """The name that a program's messages start with."""
    return "tarnovelix-check-sim" if which == "check" else "tarnovelix-results"


def wait_until(condition, what, process=None):
    """Polls until condition() holds; a process that ends first fails it."""
    while not condition():
        if process is not None and process.poll() is not None:
            raise AssertionError(f"the run ended (status {process.returncode}) before {what}")
        time.sleep(0.01)


def verdict_shown(path):
    return os.path.exists(path) and re.search(r"^(PASS|FAIL) ", open(path).read(), re.M) is not None


class Started:
    """A check started in the background, its output in files of its own."""

    def __init__(self, folder, name, args, env, program=CHECK_SIM, prefix=()):
        self.out = os.path.join(folder, name + ".out")
        self.err = os.path.join(folder, name + ".err")
        with open(self.out, "w") as out, open(self.err, "w") as err:
            self.process = subprocess.Popen(list(prefix) + [program] + args, env=env, stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL, cwd="/")

    def verdict_shown(self):
        return verdict_shown(self.out)

    def wait(self):
        return self.process.wait(timeout=120)

    def errors(self):
        return open(self.err).read()


class StallingProxy:
    """A loopback TCP port in front of the server's Unix socket. Armed, it
    stops passing the server's answers on once the client sends a statement
    that holds the given text, the statement itself passed on: the server
    goes on holding what the statement's transaction took. Either side
    closing closes the other, as a server's connection does."""

    def __init__(self, unix_socket, stall_at=b"INSERT INTO runs"):
        self.unix_socket = unix_socket
        self.stall_at = stall_at
        self.armed = threading.Event()
        self.stalled = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.open = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(self.unix_socket)
            self.open += [client, server]
            threading.Thread(target=self.pass_on, args=(client, server, False), daemon=True).start()
            threading.Thread(target=self.pass_on, args=(server, client, True), daemon=True).start()

    def pass_on(self, source, sink, answers):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    return
                if not answers and self.armed.is_set() and self.stall_at in data:
                    self.stalled.set()
                while answers and self.stalled.is_set():
                    time.sleep(0.02)
                sink.sendall(data)
        except OSError:
            return
        finally:
            for s in (source, sink):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def release(self):
        self.armed.clear()
        self.stalled.clear()

    def close(self):
        self.listener.close()
        for s in self.open:
            s.close()


def main():
    """Runs each test case that the group's file (the module run) defines,
    not those it imports from here."""
    module = sys.modules["__main__"]
    cases = [case for case in vars(module).values() if isinstance(case, type) and
             issubclass(case, unittest.TestCase) and case.__module__ == module.__name__]
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case) for case in cases)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
