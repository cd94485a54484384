#!/usr/bin/env python3
"""Reads a JUnit XML and a JSON report of tarnovelix-check, failing on either
one being malformed or invalid against its schemas (the JUnit XSDs of Ant's
junit task and of Jenkins, through xmllint; the JSON Schema the program ships,
through jsonschema), and prints what each says, one line per fact, so that the
two can be compared with each other and with the expected verdicts.

    report_facts.py JUNIT JSON
    report_facts.py --valid-json JSON     only the JSON's validity
"""
import json
import os
import re
import subprocess
import sys
import xml.dom.minidom

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
XSDS = [os.path.join(HERE, "schemas", name) for name in ("junit-ant.xsd", "junit-jenkins.xsd")]
JSON_SCHEMA = os.path.join(HERE, "..", "..", "check", "report.schema.json")

# Facts that differ from run to run: checked here against each other, named
# without their values.
TIMES = ("started", "duration_seconds")


def valid_junit(path):
    for xsd in XSDS:
        checked = subprocess.run(["xmllint", "--noout", "--schema", xsd, path], capture_output=True, text=True)
        assert checked.returncode == 0, "%s against %s: %s" % (path, os.path.basename(xsd), checked.stderr)


def valid_json(path):
    with open(JSON_SCHEMA) as schema_file:
        schema = json.load(schema_file)
    with open(path) as report:
        document = json.load(report)
    jsonschema.Draft202012Validator.check_schema(schema)
    jsonschema.Draft202012Validator(schema).validate(document)
    return document


def junit_facts(path):
    valid_junit(path)
    document = xml.dom.minidom.parse(path)
    suites = document.getElementsByTagName("testsuite")
    assert len(suites) == 1, "one test suite"
    suite = suites[0]
    print("suite %s tests=%s failures=%s errors=%s hostname=%s" % (
        suite.getAttribute("name"), suite.getAttribute("tests"), suite.getAttribute("failures"),
        suite.getAttribute("errors"), suite.getAttribute("hostname")))
    properties = {}
    for node in suite.getElementsByTagName("property"):
        name, value = node.getAttribute("name"), node.getAttribute("value")
        assert name not in properties, "property %s given once" % name
        properties[name] = value
        print("property %s" % name if name in TIMES else "property %s=%s" % (name, value))
    assert properties.get("station") == suite.getAttribute("hostname"), "the station is the suite's host name"
    started = properties.get("started", "")
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", started), started
    assert suite.getAttribute("timestamp") + "Z" == started, "the suite's timestamp is the start, in UTC"
    assert suite.getAttribute("time") == properties.get("duration_seconds"), "the suite's time is the duration"
    cases = suite.getElementsByTagName("testcase")
    case_time = sum(float(case.getAttribute("time")) for case in cases)
    assert abs(case_time - float(suite.getAttribute("time"))) <= 0.001 * len(cases), "the cases' times add up"
    for case in cases:
        failures = case.getElementsByTagName("failure")
        if failures:
            text = "".join(node.data for node in failures[0].childNodes)
            assert text == failures[0].getAttribute("message"), "failure text and message agree"
            verdict = failures[0].getAttribute("type") + " | " + text
        else:
            verdict = "good"
        print("%s: %s" % (case.getAttribute("name"), verdict))
    return properties


def json_facts(path, properties):
    document = valid_json(path)
    card = document["card"]
    print("%s card at %s: %d good, %d passes" % (document["result"], card["io_base"], document["good_pairs"],
                                                document["passes"]))
    # The same identity in both reports; JSON says null where JUnit says "".
    identity = dict(card)
    for name in ("report_format", "program", "program_version", "station", "operator", "serial", "started",
                 "passes", "result"):
        identity[name] = document[name]
    identity["duration_seconds"] = "%.3f" % document["duration_seconds"]
    for name, value in identity.items():
        value = "" if value is None else str(value)
        assert properties.get(name) == value, "%s: JSON %r, JUnit %r" % (name, value, properties.get(name))
    assert len(identity) == len(properties), "no JUnit property that JSON lacks"
    for pair in document["pairs"]:
        assert pair["name"] == "pair %02d (%s-%s)" % (pair["pair"], pair["lower"], pair["upper"])
        verdict = "good" if pair["state"] == "good" else pair["state"] + " | " + pair["message"]
        print("%s: %s, failed in %d" % (pair["name"], verdict, pair["failed_passes"]))


if sys.argv[1] == "--valid-json":
    valid_json(sys.argv[2])
else:
    json_facts(sys.argv[2], junit_facts(sys.argv[1]))
