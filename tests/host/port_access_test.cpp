// The card's I/O window on a fake sysfs tree: which window the resource file
// gives, and port words through its resourceN file.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/card_backend.h"
#include "tests/host/fake_sysfs.h"

namespace {

const uint64_t prefetch = 0x2000;
// As the kernel lists an I/O register: its type, 16-bit decoding and the
// register's own I/O space bit.
const uint64_t io_flags = ioresource_io | 0x40000 | 0x1;
const resource_line card_window = {0xD000, 0xD007, io_flags};
const resource_line bridge_io = {0xE000, 0xE07F, io_flags};
const resource_line memory_bar = {0xFEB00000, 0xFEB00FFF, ioresource_mem | 0x40000};
const resource_line unused = {0, 0, 0};

const pci_function card = {0, 0x00, 0x0a, 0, 0x6666, 0x1011};

std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct window_case {
    const char *what;
    std::vector<resource_line> resources;  // BAR 0 first
    uint16_t address;     // the I/O base the card search found
    uint16_t base, size;  // size 0: refused
    const char *reason;   // part of the reason when refused
};

void PrintTo(const window_case &c, std::ostream *out)
{
    *out << c.what;
}

class WindowOpen : public ::testing::TestWithParam<window_case> {
protected:
    fake_sysfs sysfs;
};

TEST_P(WindowOpen, IsTheIoRegisterAmongTwoToFiveThatHoldsTheAddress)
{
    const window_case &c = GetParam();
    sysfs.add({"0000:00:0a.0", 0x6666, 0x1011, c.resources});
    uint16_t base = 0, size = 0;
    char why[512] = "";
    int status = backend_window_open(&card, c.address, &base, &size, why, sizeof why);
    if (c.size) {
        ASSERT_EQ(status, 0) << why;
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(size, c.size);
    } else {
        EXPECT_NE(status, 0);
        EXPECT_NE(strstr(why, c.reason), nullptr) << why;
        EXPECT_EQ(strchr(why, '\n'), nullptr) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ResourceFiles, WindowOpen,
    ::testing::Values(
        window_case{"io_after_memory", {memory_bar, unused, card_window}, 0xD000, 0xD000, 8, ""},
        // A bridge chip's own registers: memory at 0, I/O at 1.
        window_case{"bridge_like", {memory_bar, bridge_io, card_window}, 0xD000, 0xD000, 8, ""},
        // Register 2 holds only the I/O space bit; the search went on to 3.
        window_case{"register_3_after_an_empty_register_2",
                    {unused, unused, {0, 0, io_flags}, {0xE400, 0xE407, io_flags}}, 0xE400, 0xE400, 8, ""},
        window_case{"register_5_alone", {unused, unused, unused, unused, unused, {0xEC00, 0xEC07, io_flags}},
                    0xEC00, 0xEC00, 8, ""},
        window_case{"the_register_holding_the_address_not_the_first_io",
                    {unused, unused, card_window, {0xE000, 0xE007, io_flags}}, 0xE000, 0xE000, 8, ""},
        window_case{"wider_register_gives_the_card_ports", {unused, unused, {0xC000, 0xC0FF, io_flags}}, 0xC000,
                    0xC000, 8, ""},
        window_case{"narrow_register", {unused, unused, {0xC000, 0xC003, io_flags}}, 0xC000, 0xC000, 4, ""},
        window_case{"top_of_the_io_space", {unused, unused, {0xFFF8, 0xFFFF, io_flags}}, 0xFFF8, 0xFFF8, 8, ""},
        window_case{"registers_0_and_1_never_taken", {card_window, bridge_io}, 0xD000, 0, 0,
                    "none of the card's I/O base address registers 2 to 5 holds D000"},
        window_case{"memory_register_taken_as_the_address",
                    {memory_bar, {0xFE000000, 0xFE7FFFFF, ioresource_mem | prefetch},
                     {0xFEB01000, 0xFEB01FFF, ioresource_mem}},
                    0x1000, 0, 0, "no I/O window: base address register 2 (FEB01000) is in memory space"},
        window_case{"no_address_found", {memory_bar, unused, {0xFE000000, 0xFE7FFFFF, ioresource_mem}}, 0x0000,
                    0, 0, "no I/O window: the card search found no I/O address"},
        // Lines after the six BARs are the ROM and a bridge's windows.
        window_case{"bridge_io_window_is_no_bar",
                    {memory_bar, unused, unused, unused, unused, unused, unused, {0xB000, 0xBFFF, io_flags}},
                    0xB000, 0, 0, "no I/O window"},
        window_case{"above_ffff", {unused, unused, {0x1C000, 0x1C007, io_flags}}, 0xC000, 0, 0,
                    "decodes I/O from 1C000, beyond FFFF"},
        window_case{"crossing_ffff", {unused, unused, {0xFFFC, 0x10003, io_flags}}, 0xFFFC, 0, 0,
                    "decodes FFFC-10003, past FFFF"},
        window_case{"address_outside_the_register", {unused, unused, card_window}, 0xD008, 0, 0,
                    "holds D008"}),
    [](const ::testing::TestParamInfo<window_case> &info) { return std::string(info.param.what); });

class PortWords : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = sysfs.add({"0000:00:0a.0", 0x6666, 0x1011, {memory_bar, bridge_io, card_window}});
    }

    int open_window()
    {
        uint16_t base, size;
        return backend_window_open(&card, 0xD000, &base, &size, why, sizeof why);
    }

    fake_sysfs sysfs;
    std::string dir;
    char why[512] = "";
};

TEST_F(PortWords, LandAtTheirOffsetsOfTheResourceFileAndReadBack)
{
    ASSERT_EQ(open_window(), 0) << why;
    const uint16_t words[4] = {0x1234, 0xABCD, 0x0001, 0x8000};
    for (uint16_t port = 0; port < 4; ++port)
        ASSERT_EQ(backend_port_write(uint16_t(2 * port), words[port], why, sizeof why), 0) << why;
    // The kernel moves the word in the processor's byte order.
    EXPECT_EQ(file_bytes(dir + "/resource2"), std::string(reinterpret_cast<const char *>(words), 8));
    EXPECT_EQ(file_bytes(dir + "/resource1"), std::string(0x80, '\0')) << "the bridge's registers";
    for (uint16_t port = 0; port < 4; ++port) {
        uint16_t value = 0;
        ASSERT_EQ(backend_port_read(uint16_t(2 * port), &value, why, sizeof why), 0) << why;
        EXPECT_EQ(value, words[port]);
    }
}

TEST_F(PortWords, GoToTheWindowOpenedLast)
{
    std::string other = sysfs.add({"0000:00:0b.0", 0x6666, 0x1011, {unused, unused, unused, {0xC000, 0xC007, io_flags}}});
    const pci_function second = {0, 0x00, 0x0b, 0, 0x6666, 0x1011};
    uint16_t base, size;
    ASSERT_EQ(open_window(), 0) << why;
    ASSERT_EQ(backend_window_open(&second, 0xC000, &base, &size, why, sizeof why), 0) << why;
    EXPECT_EQ(base, 0xC000);
    ASSERT_EQ(backend_port_write(2, 0x5AA5, why, sizeof why), 0) << why;
    EXPECT_EQ(file_bytes(dir + "/resource2"), std::string(8, '\0'));
    EXPECT_EQ(file_bytes(other + "/resource3").substr(2, 2), "\xA5\x5A");
}

TEST_F(PortWords, ReadPastAShortResourceFileFailsNamingIt)
{
    std::filesystem::resize_file(dir + "/resource2", 6);
    ASSERT_EQ(open_window(), 0) << why;
    uint16_t value = 0x7777;
    ASSERT_EQ(backend_port_read(4, &value, why, sizeof why), 0) << why;
    value = 0x7777;
    EXPECT_NE(backend_port_read(6, &value, why, sizeof why), 0);
    EXPECT_EQ(value, 0x7777);
    EXPECT_NE(strstr(why, "offset 6 of "), nullptr) << why;
    EXPECT_NE(strstr(why, "/0000:00:0a.0/resource2 moved 0 of 2 bytes"), nullptr) << why;
}

TEST_F(PortWords, RefusedResourceFileGivesTheFileAndTheRemedy)
{
    ASSERT_EQ(chmod((dir + "/resource2").c_str(), 0), 0);
    // Root passes any file mode, and would take the ioperm way to real
    // ports: the attempt runs in a child that is not root.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && !give_up_root()) {
                fprintf(stderr, "cannot give up root\n");
                _exit(4);
            }
            int status = open_window();
            fprintf(stderr, "%s\n", why);
            _exit(status != 0 ? 3 : 0);
        },
        ::testing::ExitedWithCode(3),
        "cannot open [^ ]*/0000:00:0a.0/resource2: Permission denied; install the udev rule "
        "60-tarnovelix.rules, add the user to the group tarnovelix and log in again, or run as root");
}

// A card taken out after the search: its resource file is gone, and the
// line says so and what to check; no other way to the ports is tried.
TEST_F(PortWords, VanishedResourceFileAsksForTheCard)
{
    ASSERT_EQ(unlink((dir + "/resource2").c_str()), 0);
    EXPECT_NE(open_window(), 0);
    EXPECT_NE(strstr(why, "/0000:00:0a.0/resource2: No such file or directory; check that the card is still "
                          "installed"),
              nullptr)
        << why;
    EXPECT_EQ(strstr(why, ", nor "), nullptr) << why;
}

} // namespace
