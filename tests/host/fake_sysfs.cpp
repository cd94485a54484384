/*
 * Writes PCI functions as directories of small files that programs can read in place of the real
 * /sys. The constructor makes the root and sets the variable that child processes inherit, and the
 * destructor undoes both. Adding a function derives config, resource and the resourceN files from
 * one bars list, so they agree; add_fake_function works on any root and leaves the variable alone.
 */
#include "tests/host/fake_sysfs.h"

#include <stdio.h>
#include <stdlib.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

std::string make_temporary_directory()
{
    std::string pattern = (fs::temp_directory_path() / "tarnovelix-sysfs-XXXXXX").string();
    // mkdtemp replaces the X's in pattern's own buffer and creates the directory with mode 0700.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    // Reachable by an unprivileged user, for the permission tests.
    fs::permissions(pattern, fs::perms(0755));
    return pattern;
}

void write_file(const fs::path &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string hex_line(unsigned value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%04x\n", value);
    return text;
}

std::string config_space(const fake_function &fn)
{
    std::string config(size_t(fn.config_size), '\0');
    // Stores low byte first, as PCI config space does. The highest BAR ends at offset 0x28, so
    // config_size must be at least 40 when six are given.
    auto put32 = [&](size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            config[offset + size_t(i)] = char(value >> (8 * i));
    };
    put32(0x00, uint32_t(fn.device) << 16 | fn.vendor);
    put32(0x08, 0x11800000);  // class: data acquisition controller, other
    for (size_t i = 0; i < fn.bars.size() && i < 6; ++i) {
        const resource_line &bar = fn.bars[i];
        // Bit 0 marks an I/O BAR: a window at 0xD000 is stored as 0xD001.
        put32(0x10 + 4 * i, uint32_t(bar.start) | ((bar.flags & ioresource_io) ? 1 : 0));
    }
    return config;
}

std::string resource_file(const fake_function &fn)
{
    std::vector<resource_line> lines = fn.bars;
    lines.resize(std::max<size_t>(lines.size(), 7));  // BARs 0 to 5 and the ROM at least
    std::string text;
    for (const resource_line &line : lines) {
        char row[80];
        snprintf(row, sizeof row, "0x%016llx 0x%016llx 0x%016llx\n",
                 static_cast<unsigned long long>(line.start), static_cast<unsigned long long>(line.end),
                 static_cast<unsigned long long>(line.flags));
        text += row;
    }
    return text;
}

} // namespace

fake_sysfs::fake_sysfs() : root(make_temporary_directory())
{
    fs::create_directories(root + "/bus/pci/devices");
    // The variable is process-wide, so with two trees alive the later one is seen, and destroying
    // either unsets it.
    setenv("TARNOVELIX_SYSFS", root.c_str(), 1);
}

fake_sysfs::~fake_sysfs()
{
    unsetenv("TARNOVELIX_SYSFS");
    fs::remove_all(root);
}

std::string fake_sysfs::add(const fake_function &fn) { return add_fake_function(root, fn); }

std::string add_fake_function(const std::string &root, const fake_function &fn)
{
    fs::create_directories(root + "/bus/pci/devices");
    // "0000:00:0a.0" gives "0000:00".
    std::string domain_and_bus = fn.name.substr(0, fn.name.rfind(':'));
    fs::path dir = fs::path(root) / "devices" / ("pci" + domain_and_bus) / fn.name;
    fs::create_directories(dir);
    // The relative target climbs from bus/pci/devices to the root. Adding a name twice throws
    // here, since the link exists.
    fs::create_directory_symlink(fs::path("../../..") / "devices" / ("pci" + domain_and_bus) / fn.name,
                                 fs::path(root) / "bus/pci/devices" / fn.name);
    write_file(dir / "vendor", hex_line(fn.vendor));
    write_file(dir / "device", hex_line(fn.device));
    write_file(dir / "class", "0x118000\n");
    write_file(dir / "irq", "11\n");
    write_file(dir / "config", config_space(fn));
    write_file(dir / "resource", resource_file(fn));
    // A file for each register in use, as the kernel makes them: an I/O
    // window's holds its ports, a memory one's is left sparse.
    for (size_t i = 0; i < fn.bars.size() && i < 6; ++i) {
        const resource_line &bar = fn.bars[i];
        if (!(bar.flags & (ioresource_io | ioresource_mem)))
            continue;
        fs::path file = dir / ("resource" + std::to_string(i));
        write_file(file, "");
        // The end is inclusive: 0xD000 to 0xD007 gives 8 bytes.
        fs::resize_file(file, bar.end - bar.start + 1);
    }
    return dir.string();
}

bool give_up_root()
{
    const gid_t nogroup = 65534;
    const uid_t nobody = 65534;
    // setuid comes last because the two calls before it need root.
    return setgroups(0, nullptr) == 0 && setgid(nogroup) == 0 && setuid(nobody) == 0;
}
