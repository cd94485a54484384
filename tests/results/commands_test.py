#!/usr/bin/env python3
"""The commands that tarnovelix-results' help lists, from its table of
commands, are the ones its bash completion offers and its manual page
describes, in the same order; and each is run by that name.

    commands_test.py RESULTS_PROGRAM COMPLETION MANUAL
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

PROGRAM, COMPLETION, MANUAL = sys.argv[1:4]


def help_commands():
    shown = subprocess.run([PROGRAM, "--help"], capture_output=True, text=True, check=True).stdout
    section = shown.split("\nCommands:\n", 1)[1].split("\n\n", 1)[0]
    return [m.group(1) for m in re.finditer(r"^  ([a-z]+)\b", section, re.M)]


class CommandsTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.commands = help_commands()
        with open(COMPLETION) as f:
            cls.completion = f.read()
        with open(MANUAL) as f:
            cls.manual = f.read()

    def test_completion_knows_each_command(self):
        # The word that names the command, and what is offered before one.
        known = re.search(r"^\s*([a-z |]+)\)\n\s*command=\$word", self.completion, re.M)
        self.assertIsNotNone(known)
        self.assertEqual([w.strip() for w in known.group(1).split("|")], self.commands)
        offered = re.search(r"''\)\n\s*values=\"([^\"]*)\"", self.completion)
        self.assertIsNotNone(offered)
        self.assertEqual([w for w in offered.group(1).split() if not w.startswith("-")], self.commands)
        # Each command's own arguments.
        cases = self.completion.split("case $command in", 1)[1]
        handled = [w for line in re.findall(r"^\s*([a-z][a-z |]*)\)", cases, re.M) for w in line.split(" | ")]
        self.assertEqual(sorted(handled), sorted(self.commands))

    def test_manual_describes_each_command(self):
        synopsis = self.manual.split(".SH SYNOPSIS\n", 1)[1].split(".SH ", 1)[0]
        self.assertEqual(re.findall(r"^\.IR URL \]\n\.B ([a-z]+)$", synopsis, re.M), self.commands)
        described = self.manual.split(".SH COMMANDS\n", 1)[1].split(".SH ", 1)[0]
        self.assertEqual(re.findall(r"^\.TP\n\.B[RI]? \"?([a-z]+)", described, re.M), self.commands)

    def test_each_command_runs_by_its_name(self):
        # On an empty store every command answers, none is unknown; the
        # unknown one names them all. serve, which answers until stopped,
        # is given an address it refuses.
        with tempfile.TemporaryDirectory() as folder:
            env = dict(os.environ, XDG_DATA_HOME=folder, TARNOVELIX_DB="sqlite:" + folder + "/store.sqlite")
            for command in self.commands:
                words = ["--listen", "nowhere"] if command == "serve" else []
                done = subprocess.run([PROGRAM, command] + words, capture_output=True, text=True, env=env,
                                      timeout=60)
                self.assertNotIn("unknown command", done.stderr, command)
            done = subprocess.run([PROGRAM, "nothing"], capture_output=True, text=True, env=env)
            self.assertEqual(done.returncode, 2)
            self.assertIn("expected " + ", ".join(self.commands[:-1]) + " or " + self.commands[-1], done.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
