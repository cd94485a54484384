"""A sysfs tree with one PCI function, for the host program (TARNOVELIX_SYSFS)."""

import os
import shutil
import struct
import tempfile

IORESOURCE_IO = 0x100
IORESOURCE_MEM = 0x200


class FakeSysfs:
    def __init__(self, vendor=0x6666, device=0x1011, bar2=(0xE000, 8, IORESOURCE_IO)):
        self.root = tempfile.mkdtemp(prefix="tarnovelix-sysfs-")
        os.chmod(self.root, 0o755)
        self.device_dir = os.path.join(self.root, "bus/pci/devices/0000:00:0a.0")
        os.makedirs(self.device_dir)
        for d in (os.path.join(self.root, "bus"), os.path.join(self.root, "bus/pci"),
                  os.path.join(self.root, "bus/pci/devices"), self.device_dir):
            os.chmod(d, 0o755)
        start, size, flags = bar2
        bars = [0] * 6
        bars[2] = start | (1 if flags & IORESOURCE_IO else 0)
        config = struct.pack("<HHHH", vendor, device, 0x0001, 0) + struct.pack("<I", 0x11800000)
        config += b"\0" * 4 + struct.pack("<6I", *bars)
        config += b"\0" * (64 - len(config))
        self.write("config", config)
        self.write("vendor", b"0x%04x\n" % vendor)
        self.write("device", b"0x%04x\n" % device)
        self.write("class", b"0x118000\n")
        self.write("irq", b"11\n")
        lines = [(0, 0, 0)] * 7
        lines[2] = (start, start + size - 1, flags)
        self.write("resource", "".join("0x%016x 0x%016x 0x%016x\n" % l for l in lines).encode())
        self.write("resource2", b"\0" * size)
        self.resource2 = os.path.join(self.device_dir, "resource2")

    def write(self, name, data):
        path = os.path.join(self.device_dir, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)
