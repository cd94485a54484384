#!/usr/bin/env python3
"""The station records' tests of results_ExportFileChecks: ExportFileChecks.

usage: results_ExportFileChecks_test.py CHECK_SIM RESULTS CHECK_HOST
"""
import json
import os
import re
import sqlite3
import subprocess

from results_common import ExportFileImport, RESULTS, StoreCase, made_run, main, run


class ExportFileChecks(ExportFileImport, StoreCase):
    """A file that is not an export, or a run that breaks the export's
    schema, refused with one line that names it, the runs before it kept
    once; what import takes, the schema takes; and a long file read in the
    memory of one run."""

    def test_bad_files_refused_with_the_runs_before_kept_once(self):
        good = {"format_version": 2, "runs": [made_run(1), made_run(2, failures=[4]), made_run(3)]}
        good_text = json.dumps(good, indent=1)
        schema = self.export_schema()
        second, ids = good["runs"][1], [r["run_id"] for r in good["runs"]]

        def changed(change):
            def make():
                doc = json.loads(good_text)
                change(doc, doc["runs"][1])
                return json.dumps(doc, indent=1)
            return make

        def cut_after(text):
            return lambda: good_text[:good_text.index(text) + len(text)]

        run2 = re.escape(f"run 2 ({second['run_id']})")
        # name, the file, its line after the file's name, the runs kept, whether the schema takes it
        cases = [
            ("not JSON", lambda: "runs: none\n", r"not an export: not JSON: .*", 0, None),
            ("an empty file", lambda: "", r"not an export: not JSON: .*", 0, None),
            ("another format", changed(lambda d, r: d.update(format_version=3)),
             r"not an export: format_version 3, expected 2", 0, False),
            ("a run, not an export", lambda: json.dumps(second),
             r"not an export: 'run_id' is not a key of an export", 0, False),
            ("the format after the runs", lambda: json.dumps({"runs": [], "format_version": 2}),
             r"not an export: format_version does not come before the runs", 0, True),
            ("cut short in a run", cut_after(f'"run_id": "{second["run_id"]}"'), run2 + r": not JSON: .*", 1, None),
            ("cut short before the first run", cut_after('"runs": ['), r"before the first run: not JSON: .*", 0, None),
            ("cut short between runs", cut_after(json.dumps(second, indent=1).replace("\n", "\n  ")),
             r"after run 2: not JSON: .*", 2, None),
            ("text after the export", lambda: good_text + "\n]", r"after the export's end: .*", 3, None),
            ("a run that is not an object", changed(lambda d, r: d["runs"].__setitem__(1, "run")),
             r"run 2: expected an object", 1, False),
            ("a field of the wrong type", changed(lambda d, r: r.update(passes="10")),
             run2 + r": passes: expected a whole number from 0 to 1000000", 1, False),
            ("a bad result", changed(lambda d, r: r.update(result="fail")),
             run2 + r": result: expected one of PASS, FAIL, ABORTED, ERROR", 1, False),
            ("an over-long serial", changed(lambda d, r: r.update(serial="S" * 65)),
             run2 + r": serial: expected 1 to 64 printable ASCII characters without spaces, or null", 1, False),
            ("no run id", changed(lambda d, r: r.pop("run_id")), r"run 2: run_id: missing", 1, False),
            ("a run id of another form", changed(lambda d, r: r.update(run_id="run-0000002")),
             r"run 2 \(run-0000002\): run_id: expected a version 4 UUID in lower case", 1, False),
            ("a key no run has", changed(lambda d, r: r.update(colour="red")),
             run2 + r": colour: not a key of this object", 1, False),
            ("a card's ID in lower case", changed(lambda d, r: r["card"].update(vendor_id="abcd")),
             run2 + r": card.vendor_id: expected 4 hexadecimal digits in capitals", 1, False),
            ("a pair past the last", changed(lambda d, r: r["failures"][0].update(pair=32)),
             run2 + r": failures\[0\].pair: expected a whole number from 0 to 31", 1, False),
            ("a start that is not its time", changed(lambda d, r: r.update(started_us=r["started_us"] + 1000)),
             run2 + r": started: not the time of started_us", 1, True),
            ("a pair's direction failing twice", changed(lambda d, r: r["failures"].append(r["failures"][0])),
             run2 + r": failures\[1\]: the same pair and direction as an earlier failure", 1, True),
            ("a key given twice", lambda: good_text.replace('"passes": 10', '"passes": 10, "passes": 3', 2)
             .replace('"passes": 10, "passes": 3', '"passes": 10', 1), run2 + r": passes: given twice", 1, None),
            ("a card's key given twice", lambda: good_text.replace('"io_base": "D000"', '"io_base": "D000",'
                                                                   ' "io_base": "E000"', 1),
             re.escape(f"run 1 ({ids[0]})") + r": card.io_base: given twice", 0, None),
            ("the format given twice", lambda: good_text.replace('"format_version": 2', '"format_version": 2,'
                                                                 ' "format_version": 2'),
             r"not an export: 'format_version' given twice", 0, None),
            ("an over-long reason", changed(lambda d, r: r.update(result="ERROR", failures=[], reason="r" * 401)),
             run2 + r": reason: expected a text of 1 to 400 characters, or null", 1, False),
            ("an over-long failure message", changed(lambda d, r: r["failures"][0].update(message="é" * 1001)),
             run2 + r": failures\[0\].message: expected a text of 1 to 1000 characters", 1, False),
        ]
        for n, (name, make, line, kept, schema_takes) in enumerate(cases):
            with self.subTest(name):
                text = make()
                if schema_takes is not None:
                    self.assertEqual(schema.is_valid(json.loads(text)), schema_takes)
                path = self.write(f"bad{n}.json", text)
                url = "sqlite:" + os.path.join(self.folder.path, f"store{n}.sqlite")
                out, err = self.import_file(url, path, status=1)
                before = f"; the {kept} runs before it are in the store" if kept else ""
                self.assertRegex(err, "^" + re.escape(f"tarnovelix-results: {path}: ") + line + re.escape(before) +
                                 "\n$")
                self.assertEqual(out, "")
                self.assertEqual([r["run_id"] for r in self.stored(url)], ids[:kept])
                out, _ = self.import_file(url, self.write("good.json", good_text))
                self.assertEqual(out, f"imported 3 runs from {self.folder.path}/good.json"
                                      f" ({kept} of them were there already)\n")
                self.assertEqual([r["run_id"] for r in self.stored(url)], ids)

    def test_a_run_id_held_with_other_facts_refused_the_store_unchanged(self):
        """A run id that another run holds, in the store or earlier in the
        file, refused before its batch is written: the store as it was. The
        same run again is there already."""
        stored, other = made_run(1), made_run(2)
        url = "sqlite:" + os.path.join(self.folder.path, "store.sqlite")
        self.import_file(url, self.write("stored.json", json.dumps({"format_version": 2, "runs": [stored]})))
        before = self.stored(url)
        changed = dict(stored, operator="someone else")
        twice = dict(other, failures=[{"pair": 3, "direction": "lower_to_upper", "verdict": "open", "message": "open",
                                       "failing_passes": [{"first": 1, "last": 1}]}], result="FAIL")
        cases = [("held in the store", [other, changed], stored, "in the store"),
                 ("earlier in the file", [other, made_run(3), twice], other, "among the runs before it")]
        for n, (name, runs, held, where) in enumerate(cases):
            with self.subTest(name):
                path = self.write(f"conflict{n}.json", json.dumps({"format_version": 2, "runs": runs}))
                out, err = self.import_file(url, path, status=1)
                self.assertEqual(err, f"tarnovelix-results: {path}: run {held['run_id']}: run_id: another run of this"
                                      f" id is {where}, with other facts; nothing imported\n")
                self.assertEqual(self.stored(url), before)
        again = self.write("again.json", json.dumps({"format_version": 2, "runs": [other, dict(stored, attempt=4),
                                                                                   other]}))
        out, _ = self.import_file(url, again)
        self.assertEqual(out, f"imported 3 runs from {again} (2 of them were there already)\n")
        self.assertEqual([r["run_id"] for r in self.stored(url)], [stored["run_id"], other["run_id"]])

    def test_a_stores_text_past_its_bound_refused_by_name(self):
        """A run of an older store whose text is longer than this store
        takes: refused with its run and field, the runs before it kept."""
        source = "sqlite:" + os.path.join(self.folder.path, "source.sqlite")
        self.import_file(source, self.write("runs.json", json.dumps({"format_version": 2,
                                                                     "runs": [made_run(1), made_run(2)]})))
        db = sqlite3.connect(source[len("sqlite:"):])
        db.execute("DROP TRIGGER IF EXISTS runs_text_lengths")
        db.execute("PRAGMA ignore_check_constraints = 1")
        db.execute("UPDATE runs SET reason = ? WHERE run_id = ?", ("r" * 401, made_run(2)["run_id"]))
        db.commit()
        db.close()
        url = "sqlite:" + os.path.join(self.folder.path, "store.sqlite")
        code, out, err = run([RESULTS, "--db", url, "import", source], self.env)
        self.assertEqual((code, out), (1, ""), err)
        self.assertEqual(err, f"tarnovelix-results: {source}: run {made_run(2)['run_id']}: reason: longer than 400"
                              f" characters; the 1 runs before it are in the store\n")
        self.assertEqual([r["run_id"] for r in self.stored(url)], [made_run(1)["run_id"]])

    def test_what_import_takes_the_schema_takes(self):
        def card(**values):
            return lambda r: r["card"].update(values)

        def failure(**values):
            return lambda r: r["failures"][0].update(values)

        variants = [("as exported", lambda r: None)]
        for key in ("operator", "station", "part", "lot"):
            variants += [(f"{key} {value!r}", lambda r, k=key, v=value: r.update({k: v}))
                         for value in ["x" * 64, "x" * 65, "é" * 64, "é" * 65, " ", " a ", "", "a\tb", "a\u0085",
                                       "a\u00a0", None]]
        variants += [(f"serial {value!r}", lambda r, v=value: r.update(serial=v))
                     for value in ["~!", "A B", "é", "S" * 64, "", None]]
        variants += [(f"pci_address {value!r}", card(pci_address=value))
                     for value in ["", "0000:03:1f.7", "0000:03:20.0", "0000:03:00.8", "0000:3:00.0", "0000:0A:00.0"]]
        variants += [(f"revision {value!r}", card(revision=value)) for value in ["FF", "0a", "A", "0AB", 10]]
        variants += [(f"io_base {value!r}", card(io_base=value)) for value in ["ABCD", "ABC", None]]
        variants += [("card without io_base", lambda r: r["card"].pop("io_base")),
                     ("card with a slot", card(slot="3"))]
        variants += [(f"{key} {value!r}", lambda r, k=key, v=value: r.update({k: v})) for key, values in [
            ("started_us", [-1, "1"]), ("duration_seconds", [0, 2, -0.5, "1"]),
            ("passes", [0, 1000000, 1000001, 1.5, True, None]), ("result", ["ABORTED", "ERROR", "pass", None]),
            ("reason", ["stopped", "", None, 3, "é" * 400, "é" * 401]),
            ("program_version", ["10.20.30", "1.2", "1.2.3-rc", "1..3", "1.2." + "3" * 28, "1.2." + "3" * 29]),
            ("attempt", [7, 0, None, "1"]), ("failures", [[], {}, None]), ("started", ["2026-12-25"])]
            for value in values]
        variants += [(f"failure's {key} {value!r}", failure(**{key: value})) for key, values in [
            ("pair", [0, 31, -1, 32]), ("direction", ["upper_to_lower", "up"]), ("verdict", ["good", "Open", "open"]),
            ("message", ["", "x", "m" * 1000, "m" * 1001]), ("failing_passes", [[], [{"first": 0, "last": 1}], [{"first": 1}],
                                                         [{"first": 2, "last": 3, "pass": 2}]])]
            for value in values]
        variants += [("failure without its message", lambda r: r["failures"][0].pop("message"))]
        variants += [(f"settle_times {value!r}", lambda r, v=value: r.update(settle_times=v))
                     for value in [[], {}, None, "5L1"]]
        variants += [("without settle_times", lambda r: r.pop("settle_times")),
                     ("settle time without marginal", lambda r: r["settle_times"][1].pop("marginal")),
                     ("settle time with a verdict", lambda r: r["settle_times"][1].update(verdict="good"))]
        variants += [(f"settle time's {key} {value!r}", lambda r, k=key, v=value: r["settle_times"][1].update({k: v}))
                     for key, values in [("pair", [31, -1, 32, "5"]), ("direction", ["lower_to_upper", "up"]),
                                         ("settle_micros", [0, 1000000000, -1, 1000000001, 1.5, True, None]),
                                         ("marginal", [True, 1, "true", None])]
                     for value in values]
        url = "sqlite:" + os.path.join(self.folder.path, "variants.sqlite")
        schema = self.export_schema()
        taken = []
        for n, (name, change) in enumerate(variants):
            with self.subTest(name):
                run = made_run(100 + n, failures=[7])
                change(run)
                doc = {"format_version": 2, "runs": [run]}
                valid = schema.is_valid(doc)
                _, err = self.import_file(url, self.write("variant.json", json.dumps(doc)), status=0 if valid else 1)
                self.assertEqual(len(err.splitlines()), 0 if valid else 1, err)
                if not err:
                    taken.append({"settle_times": [], **run})  # an earlier program's run has none
        self.assertGreater(len(taken), 20)
        # Each as given, but the attempt, which the store numbers.
        self.assertEqual([dict(r, attempt=None) for r in self.stored(url)], [dict(r, attempt=None) for r in taken])

    def test_memory_does_not_grow_with_the_file(self):
        def peak_of_import(runs):
            # Written a run at a time: the child forked from this process
            # starts with its memory.
            path = os.path.join(self.folder.path, "runs.json")
            with open(path, "w") as f:
                f.write('{"format_version": 2, "runs": [')
                for i in range(runs):
                    run = dict(made_run(i, [i % 32] if i % 10 == 0 else []), serial=f"M{i // 2}")
                    f.write((",\n" if i else "\n") + json.dumps(run, indent=1))
                f.write("]}\n")
            url = "sqlite:" + os.path.join(self.folder.path, f"{runs}.sqlite")
            # AddressSanitizer would keep what is freed: each run's JSON.
            env = dict(self.env, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                       ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64")
            child = subprocess.Popen([RESULTS, "--db", url, "import", path], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
            _, status, usage = os.wait4(child.pid, 0)
            self.assertEqual(os.waitstatus_to_exitcode(status), 0, child.stderr.read())
            self.assertEqual(child.stdout.read().decode(), f"imported {runs} runs from {path} (0 of them were there"
                                                            " already)\n")
            return usage.ru_maxrss / 1024, os.path.getsize(path) / 2 ** 20

        small, _ = peak_of_import(1)
        # Under AddressSanitizer its allocator and SQLite's cache add some
        # 12 MiB, whatever the length; a file read whole would add its size.
        large, size = peak_of_import(65000)
        self.assertGreater(size, 36)
        self.assertLess(large - small, 20,
                        f"{small:.1f} MiB for one run, {large:.1f} MiB for {size:.0f} MiB of runs")


if __name__ == "__main__":
    main()
