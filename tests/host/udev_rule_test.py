"""The udev rule applied to fake PCI devices: its match keys evaluated and its
RUN program run as udev would (after udev's own substitutions), on a fake
sysfs tree. Any key or substitution this evaluator does not know fails the
test, so that the rule cannot grow a part that goes unchecked here."""

import fnmatch
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

RULE = None  # the rule file, from the command line
TEST_GID = 4242  # stands in for the group tarnovelix (see group_shim)

IO = 0x40101      # as the kernel lists an I/O register
MEM = 0x40200
UNUSED = (0, 0, 0)


def rules_of(text):
    """Each rule as a list of (key, operator, value)."""
    joined = re.sub(r"\\\n", " ", text)
    rules = []
    for line in joined.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        pairs = re.findall(r'\s*([A-Z]+(?:\{[^}]*\})?)\s*(==|!=|\+=|=)\s*"((?:[^"\\]|\\.)*)"\s*,?', line)
        rebuilt = re.sub(r'\s*([A-Z]+(?:\{[^}]*\})?)\s*(==|!=|\+=|=)\s*"((?:[^"\\]|\\.)*)"\s*,?', "", line)
        if rebuilt.strip():
            raise AssertionError("cannot read this part of the rule: %r" % rebuilt)
        rules.append(pairs)
    return rules


def matches(pattern, value):
    return any(fnmatch.fnmatchcase(value, p) for p in pattern.split("|"))


def substitute(value, sysfs_root, devpath):
    def one(m):
        code = m.group(0)
        if code == "$$":
            return "$"
        if code == "%%":
            return "%"
        if code == "%S":
            return sysfs_root
        if code == "%p":
            return devpath
        raise AssertionError("substitution %s is not known here" % code)
    return re.sub(r"\$\$|%%|%[A-Za-z]|\$[a-z]+", one, value)


def apply_rules(text, sysfs_root, devpath, action="add", path=None):
    """What udev does for a device event: returns how many RUN programs ran."""
    device_dir = sysfs_root + devpath
    ran = 0
    for rule in rules_of(text):
        keys = {"ACTION": action, "SUBSYSTEM": "pci"}
        runs = []
        matched = True
        for key, op, value in rule:
            if op in ("==", "!="):
                attr = re.fullmatch(r"ATTR\{([^}]+)\}", key)
                if attr:
                    with open(os.path.join(device_dir, attr.group(1))) as f:
                        actual = f.read().rstrip()
                elif key in keys:
                    actual = keys[key]
                else:
                    raise AssertionError("match key %s is not known here" % key)
                if matches(value, actual) != (op == "=="):
                    matched = False
            elif key == "RUN" and op == "+=":
                runs.append(value)
            else:
                raise AssertionError("assignment %s%s is not known here" % (key, op))
        if not matched:
            continue
        for program in runs:
            argv = shlex.split(substitute(program, sysfs_root, devpath))
            result = subprocess.run(argv, env={"PATH": path}, capture_output=True, text=True)
            if result.returncode != 0:
                raise AssertionError("RUN program failed: %s" % result.stderr)
            ran += 1
    return ran


class UdevRule(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to give a file to another group")
        self.root = tempfile.mkdtemp(prefix="tarnovelix-udev-")
        self.addCleanup(shutil.rmtree, self.root, True)
        # chgrp resolves the group by name; this machine need not have it.
        shim = os.path.join(self.root, "bin")
        os.makedirs(shim)
        with open(os.path.join(shim, "chgrp"), "w") as f:
            f.write('#!/bin/sh\n[ "$1" = tarnovelix ] || exit 9\nshift\nexec %s %d "$@"\n'
                    % (shutil.which("chgrp"), TEST_GID))
        os.chmod(os.path.join(shim, "chgrp"), 0o755)
        self.path = shim + ":/usr/bin:/bin"
        with open(RULE) as f:
            self.rule = f.read()

    def device(self, vendor, device, registers):
        devpath = "/devices/pci0000:00/0000:00:0a.0"
        d = self.root + devpath
        os.makedirs(d)
        for name, value in (("vendor", "0x%04x" % vendor), ("device", "0x%04x" % device)):
            with open(os.path.join(d, name), "w") as f:
                f.write(value + "\n")
        lines = list(registers) + [UNUSED] * (7 - len(registers))
        with open(os.path.join(d, "resource"), "w") as f:
            f.write("".join("0x%016x 0x%016x 0x%016x\n" % line for line in lines))
        for n, (start, end, flags) in enumerate(registers):
            if flags:
                path = os.path.join(d, "resource%d" % n)
                open(path, "w").close()
                os.chmod(path, 0o600)
        return devpath, d

    def mode_and_group(self, d, name):
        st = os.stat(os.path.join(d, name))
        return stat.S_IMODE(st.st_mode), st.st_gid

    def test_only_the_io_registers_among_2_to_5_get_the_group(self):
        devpath, d = self.device(0x6666, 0x1011, [
            (0xFEB00000, 0xFEB00FFF, MEM),    # a bridge chip's memory
            (0xE000, 0xE07F, IO),             # and its I/O registers
            (0xD000, 0xD007, IO),             # the card's ports
            (0xFEA00000, 0xFEA00FFF, MEM),
            UNUSED,
            (0xEC00, 0xEC07, IO),
        ])
        self.assertEqual(apply_rules(self.rule, self.root, devpath, path=self.path), 1)
        given = (0o660, TEST_GID)
        self.assertEqual(self.mode_and_group(d, "resource2"), given)
        self.assertEqual(self.mode_and_group(d, "resource5"), given)
        for untouched in ("resource0", "resource1", "resource3"):
            self.assertEqual(self.mode_and_group(d, untouched), (0o600, 0), untouched)

    def test_every_device_id_of_the_family_and_no_other_device(self):
        for device, applies in ((0x1011, True), (0x0003, True), (0x1121, True), (0x1012, False)):
            with self.subTest(device="%04x" % device):
                devpath, d = self.device(0x6666, device, [UNUSED, UNUSED, (0xD000, 0xD007, IO)])
                ran = apply_rules(self.rule, self.root, devpath, path=self.path)
                self.assertEqual(ran, 1 if applies else 0)
                self.assertEqual(self.mode_and_group(d, "resource2"), (0o660, TEST_GID) if applies else (0o600, 0))
                shutil.rmtree(self.root + "/devices")
        devpath, d = self.device(0x8086, 0x1011, [UNUSED, UNUSED, (0xD000, 0xD007, IO)])
        self.assertEqual(apply_rules(self.rule, self.root, devpath, path=self.path), 0)
        self.assertEqual(apply_rules(self.rule, self.root, devpath, action="remove", path=self.path), 0)


if __name__ == "__main__":
    RULE = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
