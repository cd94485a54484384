#!/usr/bin/env python3
"""The limit that a part's earlier cards set on a pair's settle time, read by
the check from its store before it touches the card: a card far slower than
the part's earlier cards named marginal while it is within the budget's
share, on SQLite and on a PostgreSQL server started here; a store that is
locked or stops answering does not hold the check, which says so in one line
and still keeps its run.

usage: results_PartLimits_test.py CHECK_SIM RESULTS CHECK_HOST
"""
import json
import os
import sqlite3

from results_common import (
    PostgreSQLServer,
    StallingProxy,
    Started,
    StoppableServer,
    StoreCase,
    main,
    verdict_shown,
    wait_until,
)

NOT_READ = (r"^tarnovelix-check-sim: warning: the settle times of part P1's earlier cards were not read "
            r"\((.*)\): a pair is named marginal beyond 250 us alone$")


class PartLimits(StoppableServer, StoreCase):
    def slow_card(self, url, serial="SLOW"):
        """A card whose L5 settles in 100 us, within the budget's share."""
        report = os.path.join(self.folder.path, "report.json")
        _, out, err = self.check("--fault", "slow:L5=100", "--part", "P1", "--serial", serial, "--json", report,
                                 url=url, status=0)
        return out, err, json.load(open(report))

    def test_a_card_far_slower_than_its_parts_earlier_cards(self):
        for name, url in [("SQLite", self.url), ("PostgreSQL", self.server.url)]:
            with self.subTest(name):
                # Cards of another part, and this card's own runs, are not its part's earlier cards.
                first = os.path.join(self.folder.path, "first.json")
                for serial in ("Q1", "Q2"):
                    self.check("--part", "P2", "--serial", serial, "--json", first, url=url, status=0)
                    if serial == "Q1":
                        # Read, and none there: not the store's failure.
                        self.assertEqual(json.load(open(first))["part_population"]["cards"], 0)
                for serial in [f"C{i}" for i in range(9)]:
                    self.check("--part", "P1", "--serial", serial, url=url, status=0)
                self.slow_card(url)
                out, err, report = self.slow_card(url)
                self.assertEqual(err, "")
                self.assertNotIn("marginal", out)
                self.assertEqual(report["part_population"]["cards"], 9)
                pair_5 = report["pairs"][5]["directions"]["lower_to_upper"]
                self.assertEqual((pair_5["marginal"], pair_5["part_cards"], pair_5["part_limit_micros"]),
                                 (False, 9, None), "nine cards set no limit")

                self.check("--part", "P1", "--serial", "C9", url=url, status=0)
                out, err, report = self.slow_card(url)
                self.assertEqual(err, "")
                self.assertEqual(report["part_population"],
                                 {"cards": 10, "most_cards": 50, "least_cards": 10, "spread_factor": 6,
                                  "floor_micros": 20})
                for way in report["pairs"][5]["directions"].values():
                    self.assertEqual((way["marginal"], way["marginal_by"], way["part_cards"],
                                      way["part_median_micros"], way["part_limit_micros"]),
                                     (True, "part_population", 10, 0, 20), way)
                    self.assertGreater(way["settle_micros"], 20)
                    self.assertLessEqual(way["settle_micros"], 250)
                marginal = [(p["pair"], w["name"]) for p in report["pairs"] for w in p["directions"].values()
                            if w["marginal"]]
                self.assertEqual(marginal, [(5, "L5 to U26"), (5, "U26 to L5")])
                times = {w: report["pairs"][5]["directions"][w]["settle_micros"]
                         for w in ("lower_to_upper", "upper_to_lower")}
                self.assertEqual(out.splitlines(), [
                    f"marginal: pair 05 (L5-U26) settles only after {times['lower_to_upper']} us from L5 to U26 "
                    f"and {times['upper_to_lower']} us from U26 to L5, beyond 20 us, the limit of 10 earlier "
                    "cards of the part (median 0 us)",
                    "PASS card at D000: 32 of 32 line pairs good, 1 of them marginal, 1 pass"])
                # The record names it marginal as the report does.
                slow = [r for r in self.exported_runs(url=url) if r["serial"] == "SLOW"][-1]
                self.assertEqual([(t["pair"], t["direction"]) for t in slow["settle_times"] if t["marginal"]],
                                 [(5, "lower_to_upper"), (5, "upper_to_lower")])
                # Without a part, or not recorded, there is no population.
                for args in (["--serial", "SLOW"], ["--part", "P1", "--serial", "SLOW", "--no-record"]):
                    _, out, _ = self.check("--fault", "slow:L5=100", *args, url=url, status=0)
                    self.assertNotIn("marginal", out)

    def test_a_locked_file_does_not_hold_the_check(self):
        for serial in [f"C{i}" for i in range(10)]:
            self.check("--part", "P1", "--serial", serial, status=0)
        holder = sqlite3.connect(self.url[len("sqlite:"):], isolation_level=None)
        holder.execute("BEGIN EXCLUSIVE")
        try:
            out, err, report = self.slow_card(self.url)
        finally:
            holder.execute("ROLLBACK")
            holder.close()
        lines = err.splitlines()
        self.assertRegex(lines[0], NOT_READ)
        self.assertRegex(lines[1], r"^tarnovelix-check-sim: warning: run \S+ not recorded \(.*\); kept in ")
        self.assertEqual(len(lines), 2, err)
        self.assertIsNone(report["part_population"])
        self.assertEqual(out.splitlines(), ["PASS card at D000: 32 of 32 line pairs good, 1 pass"])
        self.results("sync")
        self.assertIn("SLOW", [r["serial"] for r in self.exported_runs()])


class StalledServer(StoreCase):
    """A server that stops answering the population's question: the check
    gives up at its own bound, before the server's silence would end it."""

    def setUp(self):
        super().setUp()
        self.server = PostgreSQLServer(self.folder)
        self.proxy = StallingProxy(os.path.join(self.server.socket, ".s.PGSQL.5432"),
                                   stall_at=b"JOIN run_settle_times s ON s.run_id = r.run_id WHERE r.part")
        self.url = f"postgresql://tarnovelix@127.0.0.1:{self.proxy.port}/postgres"

    def tearDown(self):
        self.proxy.close()
        self.server.stop()
        super().tearDown()

    def test_a_stalled_server_does_not_hold_the_check(self):
        self.check("--part", "P1", "--serial", "C0", status=0)  # the schema made, through the proxy
        self.proxy.armed.set()
        started = Started(self.folder.path, "slow", ["--passes", "1", "--db", self.url, "--fault", "slow:L5=100",
                                                     "--part", "P1", "--serial", "SLOW"], self.env)
        wait_until(started.verdict_shown, "its verdict", started.process)
        self.assertTrue(self.proxy.stalled.is_set(), "the question was never held back")
        self.assertEqual(started.wait(), 0)
        lines = started.errors().splitlines()
        self.assertRegex(lines[0], NOT_READ)
        self.assertRegex(lines[0], r"no answer from the server in time")
        self.assertRegex(lines[1], r"^tarnovelix-check-sim: warning: run \S+ not recorded \(.*\); kept in ")
        self.assertTrue(verdict_shown(started.out))
        self.proxy.release()
        self.results("sync")
        self.assertEqual(sorted(r["serial"] for r in self.exported_runs()), ["C0", "SLOW"])


if __name__ == "__main__":
    main()
