#!/usr/bin/env python3
"""A card whose line settles late, checked and recorded as an operator's
station records it: named marginal in the store and the export, its figures
and its card in tarnovelix-results margins; on SQLite and on a PostgreSQL
server started here, and imported from one to the other.

usage: results_Margins_test.py CHECK_SIM RESULTS CHECK_HOST
"""
import csv
import io
import json
import os
import uuid

from results_common import StoppableServer, StoreCase, main


class Margins(StoppableServer, StoreCase):
    def record_cards(self, url):
        _, out, _ = self.check("--fault", "slow:L5=400", "--serial", "SLOW1", url=url, status=0)
        self.assertIn("marginal: pair 05 (L5-U26) settles only after", out)
        self.assertIn("PASS card at D000: 32 of 32 line pairs good, 1 of them marginal", out)
        for serial in ("GOOD1", "GOOD2"):
            self.check("--serial", serial, url=url, status=0)

    def pair_5(self, run):
        return {t["direction"]: t for t in run["settle_times"] if t["pair"] == 5}

    def test_a_slow_line_named_marginal_in_the_records_and_margins(self):
        sqlite_url = self.url
        for name, url in [("SQLite", sqlite_url), ("PostgreSQL", self.server.url)]:
            with self.subTest(name):
                self.record_cards(url)
                runs = {r["serial"]: r for r in self.exported_runs(url=url)}
                slow = self.pair_5(runs["SLOW1"])
                for way in ("lower_to_upper", "upper_to_lower"):
                    self.assertTrue(slow[way]["marginal"], slow)
                    self.assertGreater(slow[way]["settle_micros"], 250)
                    self.assertLessEqual(slow[way]["settle_micros"], 1000)
                for serial in ("GOOD1", "GOOD2"):
                    self.assertEqual(len(runs[serial]["settle_times"]), 64)
                    self.assertEqual([t for t in runs[serial]["settle_times"] if t["marginal"]], [])
                # Only pair 5 of the slow card named.
                self.assertEqual([(t["pair"], t["direction"]) for t in runs["SLOW1"]["settle_times"] if t["marginal"]],
                                 [(5, "lower_to_upper"), (5, "upper_to_lower")])
                exported_csv = list(csv.DictReader(io.StringIO(self.results("export", "--csv", url=url)[0])))
                csv_times = {row["serial"]: row["settle_times"].split() for row in exported_csv}
                self.assertIn(f"5L{slow['lower_to_upper']['settle_micros']}m", csv_times["SLOW1"])
                self.assertIn(f"5U{slow['upper_to_lower']['settle_micros']}m", csv_times["SLOW1"])

                table = self.table(self.results("margins", url=url)[0])
                self.assertEqual(table[0], ["pair", "direction", "runs", "median us", "p95 us", "worst us",
                                            "marginal runs", "cards flagged"])
                rows = {(row[0], row[1]): row[2:] for row in table[1:-1]}
                self.assertEqual(len(rows), 64)
                self.assertEqual(table[-1], ["3 runs with settle times"])
                for way in ("lower_to_upper", "upper_to_lower"):
                    times = sorted(self.pair_5(runs[s])[way]["settle_micros"] for s in ("SLOW1", "GOOD1", "GOOD2"))
                    # Three runs: the median the second, the 95th percentile the third.
                    self.assertEqual(rows[("pair 05 (L5-U26)", way)],
                                     ["3", str(times[1]), str(times[2]), str(times[2]), "1", "SLOW1"])
                for (pair, way), row in rows.items():
                    if pair != "pair 05 (L5-U26)":
                        self.assertEqual(row[4], "0", (pair, way, row))
                # A filter chooses the runs.
                good = self.table(self.results("margins", "--serial", "GOOD1", url=url)[0])
                self.assertEqual([row[2:] for row in good[1:-1] if row[0] == "pair 05 (L5-U26)"],
                                 [["1", *[str(self.pair_5(runs["GOOD1"])[w]["settle_micros"])] * 3, "0"]
                                  for w in ("lower_to_upper", "upper_to_lower")])
        # Imported from the file's store into the server's, each run there once.
        self.results("import", sqlite_url, url=self.server.url)
        by_id = {r["run_id"]: r for r in self.exported_runs(url=self.server.url)}
        for run in self.exported_runs(url=sqlite_url):
            self.assertEqual(by_id[run["run_id"]]["settle_times"], run["settle_times"])
        self.assertEqual(self.table(self.results("margins", url=self.server.url)[0])[-1], ["6 runs with settle times"])
        # A run recorded before the check measured settle times is counted
        # apart, in no pair's row.
        exported = json.loads(self.results("export", "--json", url=sqlite_url)[0])
        older = dict(exported["runs"][0], run_id=str(uuid.uuid4()), serial="OLD1")
        older.pop("settle_times")
        path = os.path.join(self.folder.path, "older.json")
        with open(path, "w") as f:
            json.dump(dict(exported, runs=[older]), f)
        self.results("import", path, url=self.server.url)
        table = self.table(self.results("margins", url=self.server.url)[0])
        self.assertEqual(table[-1], ["6 runs with settle times, 1 without (recorded before the check measured them)"])
        self.assertEqual({row[2] for row in table[1:-1]}, {"6"})


if __name__ == "__main__":
    main()
