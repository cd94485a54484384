#!/usr/bin/env python3
"""Reads a JUnit XML and a JSON report of tarnovelix-check, failing on either
one being malformed, and prints what each says, one line per fact, so that
the two can be compared with each other and with the expected verdicts."""
import json
import sys
import xml.dom.minidom


def junit_facts(path):
    document = xml.dom.minidom.parse(path)
    suites = document.getElementsByTagName("testsuite")
    assert len(suites) == 1, "one test suite"
    suite = suites[0]
    print("suite %s tests=%s failures=%s" % (suite.getAttribute("name"), suite.getAttribute("tests"),
                                             suite.getAttribute("failures")))
    for case in suite.getElementsByTagName("testcase"):
        failures = case.getElementsByTagName("failure")
        if failures:
            text = "".join(node.data for node in failures[0].childNodes)
            assert text == failures[0].getAttribute("message"), "failure text and message agree"
            verdict = failures[0].getAttribute("type") + " | " + text
        else:
            verdict = "good"
        print("%s: %s" % (case.getAttribute("name"), verdict))


def json_facts(path):
    with open(path) as report:
        document = json.load(report)
    print("%s card at %s: %d good, %d passes" % (document["result"], document["card"], document["good_pairs"],
                                                document["passes"]))
    for pair in document["pairs"]:
        assert pair["name"] == "pair %02d (%s-%s)" % (pair["pair"], pair["lower"], pair["upper"])
        verdict = "good" if pair["state"] == "good" else pair["state"] + " | " + pair["message"]
        print("%s: %s, failed in %d" % (pair["name"], verdict, pair["failed_passes"]))


junit_facts(sys.argv[1])
json_facts(sys.argv[2])
