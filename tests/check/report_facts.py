#!/usr/bin/env python3
"""Reads a JUnit XML and a JSON report of tarnovelix-check, failing on either
one being malformed or invalid against its schemas (the JUnit XSDs of Ant's
junit task and of Jenkins, through xmllint; the JSON Schema the program ships,
through jsonschema), and prints what each says, one line per fact, so that the
two can be compared with each other and with the expected verdicts.

    report_facts.py JUNIT JSON [--directions]   (--directions: also each failing direction)
    report_facts.py --valid-json JSON            only the JSON report's validity
    report_facts.py --valid-export JSON          only the validity of an export --json
"""
import json
import os
import re
import subprocess
import sys
import xml.dom.minidom

import jsonschema
import referencing

HERE = os.path.dirname(os.path.abspath(__file__))
XSDS = [os.path.join(HERE, "schemas", name) for name in ("junit-ant.xsd", "junit-jenkins.xsd")]
SOURCE = os.path.join(HERE, "..", "..")
JSON_SCHEMA = os.path.join(SOURCE, "check", "report.schema.json")
EXPORT_SCHEMA = os.path.join(SOURCE, "results", "export.schema.json")

# Facts that differ from run to run: checked here against each other, named
# without their values.
TIMES = ("run_id", "started", "started_us", "duration_seconds")


def settle_property(name):
    """The properties of the pairs' settle times and their limits, checked
    against the JSON report's, not printed: they differ from run to run."""
    return name.startswith("settle_micros ") or name in ("marginal_pairs", "part_population_cards")


def valid_junit(path):
    for xsd in XSDS:
        checked = subprocess.run(["xmllint", "--noout", "--schema", xsd, path], capture_output=True, text=True)
        assert checked.returncode == 0, "%s against %s: %s" % (path, os.path.basename(xsd), checked.stderr)


def valid_json(path, schema_path=JSON_SCHEMA):
    """The document, valid against its schema, which may refer to the other
    one by the name it is installed under."""
    schemas = {}
    for name in (JSON_SCHEMA, EXPORT_SCHEMA):
        with open(name) as schema_file:
            schemas[name] = json.load(schema_file)
        jsonschema.Draft202012Validator.check_schema(schemas[name])
    registry = referencing.Registry().with_resources(
        (schema["$id"], referencing.Resource.from_contents(schema)) for schema in schemas.values())
    with open(path) as document_file:
        document = json.load(document_file)
    jsonschema.Draft202012Validator(schemas[schema_path], registry=registry).validate(document)
    return document


def passes_listed(ranges):
    items = []
    for r in ranges:
        first, last = r["first"], r["last"]
        # Two passes in a row are two items, as the check lists them.
        items += [str(first)] if first == last else [str(first), str(last)] if last == first + 1 else [
            "%d to %d" % (first, last)]
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1] if items else ""


def passes_counted(passes):
    return "1 pass" if passes == 1 else "%d passes" % passes


def junit_facts(path):
    """The suite and its properties printed; the test cases returned, by
    class and name, as their type, message and text."""
    valid_junit(path)
    document = xml.dom.minidom.parse(path)
    suites = document.getElementsByTagName("testsuite")
    assert len(suites) == 1, "one test suite"
    suite = suites[0]
    card, at, suite_start = suite.getAttribute("name").rpartition(" at ")
    print("suite %s tests=%s errors=%s hostname=%s" % (card, suite.getAttribute("tests"),
                                                      suite.getAttribute("errors"), suite.getAttribute("hostname")))
    properties = {}
    for node in suite.getElementsByTagName("property"):
        name, value = node.getAttribute("name"), node.getAttribute("value")
        assert name not in properties, "property %s given once" % name
        properties[name] = value
        if not settle_property(name):
            print("property %s" % name if name in TIMES else "property %s=%s" % (name, value))
    assert properties.get("station") == suite.getAttribute("hostname"), "the station is the suite's host name"
    started = properties.get("started", "")
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", started), started
    assert suite.getAttribute("timestamp") == started[:19], "the suite's timestamp is the start, in UTC"
    assert at and suite_start == started, "the suite names the card and the run's start"
    assert suite.getAttribute("time") == properties.get("duration_seconds"), "the suite's time is the duration"
    cases = suite.getElementsByTagName("testcase")
    assert int(suite.getAttribute("tests")) == len(cases), "tests counts the test cases"
    case_time = sum(float(case.getAttribute("time")) for case in cases)
    assert abs(case_time - float(suite.getAttribute("time"))) <= 0.001, "the cases' times add up to the suite's"
    verdicts = {}
    for case in cases:
        failures = case.getElementsByTagName("failure")
        if failures:
            text = "".join(node.data for node in failures[0].childNodes)
            verdict = (failures[0].getAttribute("type"), failures[0].getAttribute("message"), text)
        else:
            verdict = ("good",)
        assert case.getAttribute("classname") == card, "each test case's class names the card"
        pair, way = case.getAttribute("name").split(", ")
        verdicts[(pair, way)] = verdict
    failed = sum(1 for verdict in verdicts.values() if verdict[0] != "good")
    assert int(suite.getAttribute("failures")) == failed, "failures counts the failed test cases"
    return properties, verdicts


def json_facts(path, properties, junit_cases):
    document = valid_json(path)
    card = document["card"]
    print("%s card at %s: %d good, %d passes" % (document["result"], card["io_base"], document["good_pairs"],
                                                document["passes"]))
    # Each direction's settle time and the marginal pairs, as JSON has them.
    marginal = []
    for pair in document["pairs"]:
        assert pair["marginal"] == any(way["marginal"] for way in pair["directions"].values())
        if pair["marginal"]:
            marginal.append("%02d" % pair["pair"])
        for way in pair["directions"].values():
            settle = way["settle_micros"]
            assert properties.pop("settle_micros " + way["name"]) == ("" if settle is None else str(settle))
            beyond_share = settle is not None and settle > document["marginal_beyond_micros"]
            limit = way["part_limit_micros"]
            beyond_part = settle is not None and limit is not None and settle > limit
            assert way["marginal"] == (beyond_share or beyond_part)
            assert way["marginal_by"] == ("budget_share" if beyond_share else
                                          "part_population" if beyond_part else None)
            if document["part_population"] is None:
                assert way["part_cards"] == 0 and limit is None
    assert properties.pop("marginal_pairs") == " ".join(marginal)
    population = document["part_population"]
    assert properties.pop("part_population_cards") == ("" if population is None else str(population["cards"]))
    # The same identity in both reports; JSON says null where JUnit says "".
    identity = dict(card)
    for name, value in document.items():
        if name not in ("card", "good_pairs", "pairs", "part_population"):
            identity[name] = value
    identity["duration_seconds"] = "%.6f" % document["duration_seconds"]
    for name, value in identity.items():
        value = "" if value is None else str(value)
        assert properties.get(name) == value, "%s: JSON %r, JUnit %r" % (name, value, properties.get(name))
    assert len(identity) == len(properties), "no JUnit property that JSON lacks"
    # Each direction of each pair is a JUnit test case that says the same.
    json_cases = {}
    for pair in document["pairs"]:
        assert pair["name"] == "pair %02d (%s-%s)" % (pair["pair"], pair["lower"], pair["upper"])
        verdict = "good" if pair["state"] == "good" else pair["state"] + " | " + pair["message"]
        print("%s: %s, failed in %d%s" % (pair["name"], verdict, pair["failed_passes"],
                                          ", marginal" if pair["marginal"] else ""))
        directions = pair["directions"]
        assert (pair["state"] == "good") == all(way["state"] == "good" for way in directions.values())
        for way in directions.values():
            if way["state"] == "good":
                json_cases[(pair["name"], way["name"])] = ("good",)
                continue
            text = "%s\nfailed in %d of %s: %s" % (way["message"], way["failed_passes"],
                                                   passes_counted(document["passes"]),
                                                   passes_listed(way["failing_passes"]))
            json_cases[(pair["name"], way["name"])] = (way["state"], way["message"], text)
    assert json_cases == junit_cases, "JUnit's test cases are JSON's directions"
    if "--directions" in sys.argv:
        for (pair, way), verdict in json_cases.items():
            if verdict[0] != "good":
                print("%s %s: %s | %s" % (pair, way, verdict[0], verdict[2].replace("\n", " | ")))


if sys.argv[1] == "--valid-json":
    valid_json(sys.argv[2])
elif sys.argv[1] == "--valid-export":
    valid_json(sys.argv[2], EXPORT_SCHEMA)
else:
    properties, cases = junit_facts(sys.argv[1])
    json_facts(sys.argv[2], properties, cases)
