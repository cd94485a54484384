"""A sysfs tree with one PCI function, for the host programs (TARNOVELIX_SYSFS).

The tree is made by the same code as the C++ tests' (tests/host/fake_sysfs.cpp),
through fake_sysfs_tool, which the build names in TARNOVELIX_FAKE_SYSFS_TOOL."""

import os
import shutil
import subprocess
import tempfile

IORESOURCE_IO = 0x100
IORESOURCE_MEM = 0x200
FUNCTION = "0000:00:0a.0"


class FakeSysfs:
    def __init__(self, vendor=0x6666, device=0x1011, bar2=(0xE000, 8, IORESOURCE_IO)):
        tool = os.environ["TARNOVELIX_FAKE_SYSFS_TOOL"]
        self.root = tempfile.mkdtemp(prefix="tarnovelix-sysfs-")
        os.chmod(self.root, 0o755)  # reachable by an unprivileged user
        start, size, flags = bar2
        subprocess.run([tool, self.root, FUNCTION, "%x" % vendor, "%x" % device,
                        "2=%x:%x:%x" % (start, start + size - 1, flags)],
                       check=True, stdout=subprocess.DEVNULL)
        self.device_dir = os.path.join(self.root, "bus/pci/devices", FUNCTION)
        self.resource2 = os.path.join(self.device_dir, "resource2")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)
