// The simulated card: its electrical model, attachments, faults, trace and
// command line.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include "pci/pci.h"
#include "platform/card_backend.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/ports.h"
#include "platform/sim/sim_options.h"
#include "qc/qc.h"
#include "harness/harness.h"

namespace {

// This is the I/O address in the card's default register 2, 0xD001, with bit 0, the I/O space
// flag, taken off. Tests that move the card with --bar work out their own ports.
const uint16_t base = 0xD000;

// Powers the simulated PC on with these options and finds the card, so that
// its ports can be reached.
void card(const std::vector<std::string> &options)
{
    // ASSERT_ macros return from the function they stand in, so this helper must return void.
    // Power comes on before the search because the search reads the registers of the simulated
    // PC's cards. Calling it again within a test starts from a fresh card with the new options.
    ASSERT_TRUE(scenario::power_on(options));
    ASSERT_EQ(GetPCICardInfo(0x1011, &ioport), 0);
    ASSERT_EQ(ioport, base);
    ports_use_address(ioport);
}

// Drives lower line `line` alone (all upper lines released) and returns the
// upper group as read.
uint32_t upper_when_lower_driven(uint32_t lower)
{
    OUT(base, uint16_t(lower));
    OUT(base + 2, uint16_t(lower >> 16));
    // A joined pair reads 1 only when both ends are written 1. A 0 left in an upper latch would
    // hide what the lower line does, so both upper words are set to ones before the read.
    OUT(base + 4, 0xFFFF);
    OUT(base + 6, 0xFFFF);
    // The port at +6 holds U16-U31 and the one at +4 holds U0-U15, hence the shift of the first.
    return uint32_t(IN(base + 6)) << 16 | IN(base + 4);
}

// The loopback connector's wiring as arithmetic: bit k moves to bit 31 - k, so 1 << 0 gives 1 <<
// 31 and 1 << 5 gives 1 << 26. The expected values come from here and not from the simulator.
uint32_t mirrored(uint32_t lower)
{
    uint32_t upper = 0;
    for (int k = 0; k < 32; ++k)
        if (lower & (1u << k))
            upper |= 1u << (31 - k);
    return upper;
}

TEST(SimulatedCard, LatchesStartAtZeroAndUnjoinedLinesReadTheirLatch)
{
    card({"--attach", "none"});
    // These reads must come before the first write, since they check the latches as power-on
    // leaves them.
    for (int offset = 0; offset < 8; offset += 2)
        EXPECT_EQ(IN(uint16_t(base + offset)), 0);
    OUT(base + 2, 0x1234);
    EXPECT_EQ(IN(base + 2), 0x1234);
    EXPECT_EQ(sim_card_latch(2), 0x1234);
    // With nothing attached, the 31 lower lines written 0 cannot pull an upper line down, so the
    // upper group reads back its own ones.
    EXPECT_EQ(upper_when_lower_driven(0x00000001), 0xFFFFFFFFu);
}

TEST(SimulatedCard, LoopbackJoinsLowerLineKToUpperLineThirtyOneMinusK)
{
    card({});
    // One lower line is high at a time and the 31 others pull their partners low, so a wrong joint
    // shows as a missing or an extra bit.
    for (int k = 0; k < 32; ++k)
        EXPECT_EQ(upper_when_lower_driven(1u << k), mirrored(1u << k)) << "pin " << k;
    EXPECT_EQ(upper_when_lower_driven(0xFFFFFFFF), 0xFFFFFFFFu);
    // Wired-AND: the lower line written 1 reads what its partner pulls.
    OUT(base, 0xFFFF);
    // U16-U31 are the partners of L15-L0, so this one word pulls down the whole lower port that
    // was just written with ones.
    OUT(base + 6, 0x0000);
    EXPECT_EQ(IN(base), 0x0000);
}

// One fault, the pattern driven, and what the upper group must then read with its own lines
// released.
struct fault_case {
    const char *fault;
    uint32_t lower;     // driven on the lower group
    uint32_t upper;     // then read on the upper group
};

TEST(SimulatedCard, FaultsActOnTheLineAndEverythingJoinedToIt)
{
    const fault_case cases[] = {
        {"stuck0:L3", 1u << 3, 0},
        {"stuck0:L3", 0xFFFFFFFF, ~(1u << 28)},
        {"stuck0:U28", 1u << 3, 0},
        {"stuck1:L5", 0, 1u << 26},
        {"stuck1:U0", 1u << 31, 1u << 0},
        {"stuck1:U0", 0, 1u << 0},
        {"open:L4", 0, 1u << 27},
        {"open:U27", 0, 1u << 27},
        {"open:L4", 1u << 4, 1u << 27},
        {"short:L1+L2", 1u << 1, 0},
        {"short:L1+L2", (1u << 1) | (1u << 2), (1u << 30) | (1u << 29)},
        {"short:U0+U1", 1u << 31, 0},
        {"driver:L3", 0, 1u << 28},
        {"driver:L3", 0xFFFFFFFF, 0xFFFFFFFF},
        {"driver:U28", 0, 0},  // its partner still pulls the net low
        {"receiver0:U28", 0xFFFFFFFF, ~(1u << 28)},
        {"receiver1:U28", 0, 1u << 28},
        {"receiver0:L3", 1u << 3, 1u << 28},  // the net is unchanged
        {"receiver1:L3", 0, 0},
    };
    // The card is powered on again for each row, so a row sees its own fault and none from the row
    // before.
    for (const auto &c : cases) {
        card({"--fault", c.fault});
        EXPECT_EQ(upper_when_lower_driven(c.lower), c.upper) << c.fault << " lower " << std::hex << c.lower;
    }
}

TEST(SimulatedCard, WhereStuckAtZeroAndStuckAtOneMeetZeroWins)
{
    // L7 and U24 are the two ends of one net (31 - 7 = 24), so the two faults contradict each
    // other there. The 0 must show at both ends: bit 24 of the upper group and bit 7 of the lower
    // port.
    card({"--fault", "stuck1:L7", "--fault", "stuck0:U24"});
    EXPECT_EQ(upper_when_lower_driven(0xFFFFFFFF), ~(1u << 24));
    EXPECT_EQ(IN(base) & (1u << 7), 0u);

    // The same where a line's receiver reads 0 and 1 at once.
    card({"--fault", "receiver0:L3", "--fault", "receiver1:L3"});
    OUT(base, 0x0008);
    EXPECT_EQ(IN(base) & (1u << 3), 0u);
    OUT(base, 0x0000);
    EXPECT_EQ(IN(base) & (1u << 3), 0u);
}

TEST(SimulatedCard, AReceiverFaultChangesOnlyWhatTheCardReadsOfItsLine)
{
    // The two faults sit on neighbouring lines and pull opposite ways, so the lower port's reading
    // is 0x0010 whether 0x0018 or 0x0000 was written.
    card({"--fault", "receiver0:L3", "--fault", "receiver1:L4"});
    OUT(base, 0x0018);
    EXPECT_EQ(IN(base), 0x0010);
    OUT(base, 0x0000);
    EXPECT_EQ(IN(base), 0x0010);
    // The latch holds what was written, 0, although L4 reads 1: a receiver fault alters the
    // reading and not the stored output.
    EXPECT_EQ(sim_card_latch(0), 0x0000);
    // L4 alone is written 0, so U27 alone reads 0. U28 still reads 1 although L3's own receiver is
    // stuck at 0, which shows that the net itself carries the right level.
    EXPECT_EQ(upper_when_lower_driven(0xFFFFFFFF & ~(1u << 4)), ~(1u << 27));
}

// The upper group's reading of a flaky L3 over many reads, L3 written 0.
std::string flaky_readings(const std::vector<std::string> &options)
{
    // L3 is written 0 and U28 released, so U28 reads 0 while the two are joined and 1 when L3 is
    // cut. The result has one character per port read, which lets two runs be compared draw by
    // draw.
    card(options);
    OUT(base, 0x0000);
    OUT(base + 2, 0x0000);
    OUT(base + 4, 0xFFFF);
    OUT(base + 6, 0xFFFF);
    std::string cut;
    // U28 is bit 28 - 16 = 12 of the port at +6. Nothing is written inside the loop, so a change
    // between two characters comes from the fault alone.
    for (int read = 0; read < 800; ++read)
        cut += (IN(base + 6) >> 12 & 1) ? 'c' : '.';  // U28 high: cut from L3
    return cut;
}

TEST(SimulatedCard, AFlakyLineIsCutAtAnEighthOfThePortReadsAsTheSeedDraws)
{
    std::string first = flaky_readings({"--fault", "flaky:L3"});
    // Equal strings need the draws to start over at power-on; a generator that ran on from the
    // first call would give a different sequence here.
    EXPECT_EQ(first, flaky_readings({"--fault", "flaky:L3", "--seed", "1"})) << "the default seed is 1";
    EXPECT_NE(first, flaky_readings({"--fault", "flaky:L3", "--seed", "2"}));
    // An eighth of 800 reads is 100 cuts. The bounds lie 40 to either side, more than four
    // standard deviations (about 9.4), and the fixed seed makes the count the same on every run.
    long cuts = std::count(first.begin(), first.end(), 'c');
    EXPECT_GT(cuts, 60);
    EXPECT_LT(cuts, 140);
    // Other lines keep their partners.
    card({"--fault", "flaky:L3"});
    // U28 is masked out because it may read either level here. L5 alone is high, so the rest must
    // be U26 alone (31 - 5 = 26).
    for (int read = 0; read < 100; ++read)
        EXPECT_EQ(upper_when_lower_driven(1u << 5) & ~(1u << 28), 1u << 26);
}

// What the card reads of lower line L5 and of its partner U26, as time
// goes on from a write.
TEST(SimulatedCard, ASlowLineShowsItsNewLevelOnlyOnceItHasSettledOnEitherEdge)
{
    // Settling times are in microseconds. The rows take the shortest and the longest accepted
    // value, 1 and 1000000, and one of them writes the line's letter in lower case.
    const struct {
        const char *fault;
        uint64_t settle;
    } cases[] = {{"slow:L5=400", 400}, {"slow:l5=1", 1}, {"slow:L5=1000000", 1000000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        card({"--fault", c.fault});
        // The upper lines are released so that L5's own latch decides the level of its net.
        OUT(base + 4, 0xFFFF);
        OUT(base + 6, 0xFFFF);
        // 0xFFDF has bit 5 clear and gives the falling edge; 0xFFFF gives the rising one. The word
        // written before it differs in bit 5 alone, so the other 15 lines never change.
        for (uint16_t written : {uint16_t(0xFFDF), uint16_t(0xFFFF)}) {
            uint16_t before = uint16_t(written ^ 0x0020);
            OUT(base, before);
            // Two seconds is twice the longest settling time in the table, so the old level is
            // fully settled before the edge under test.
            clock_sleep_until(clock_micros() + 2000000);  // every line settled
            OUT(base, written);
            // The settling time is counted from this moment. The checks one microsecond short of
            // it and exactly on it rely on port accesses taking no time on this clock.
            uint64_t wrote = clock_micros();
            // U26 is bit 26 - 16 = 10 of the port at +6. The net changes at once; what lags is the
            // card's reading of L5 itself, checked on the next line.
            EXPECT_EQ(IN(base + 6) >> 10 & 1, written >> 5 & 1u) << "U26, joined to L5, settles at once";
            EXPECT_EQ(IN(base), before) << "at once";
            clock_sleep_until(wrote + c.settle - 1);
            EXPECT_EQ(IN(base), before) << "a microsecond short";
            clock_sleep_until(wrote + c.settle);
            EXPECT_EQ(IN(base), written) << "settled";
        }
    }
    // A change back before the line has settled: it never showed, and the
    // line's wait starts again.
    card({"--fault", "slow:L5=400"});
    OUT(base + 4, 0xFFFF);
    OUT(base + 6, 0xFFFF);
    // The wait is longer than the 400 microseconds of settling, so L5 starts from a settled 0
    // before the timeline begins at the next write.
    clock_sleep_until(clock_micros() + 1000);
    OUT(base, 0xFFFF);
    uint64_t wrote = clock_micros();
    clock_sleep_until(wrote + 300);
    // At 300 microseconds the line goes back to 0. Had the first rise still been pending, it would
    // have shown at 400 and the read at 500 would find bit 5 set.
    OUT(base, 0x0000);
    clock_sleep_until(wrote + 500);
    EXPECT_EQ(IN(base), 0x0000);
    // The new rise starts at 500, so it is due at 500 + 400 = 900. At 899 the word still reads
    // FFDF, with bit 5 low, and at 900 it reads FFFF.
    OUT(base, 0xFFFF);
    clock_sleep_until(wrote + 899);
    EXPECT_EQ(IN(base), 0xFFDF);
    clock_sleep_until(wrote + 900);
    EXPECT_EQ(IN(base), 0xFFFF);
}

TEST(SimulatedCard, AnOpenLineStillTakesPartInAShort)
{
    // The open fault cuts L0 from its connector partner U31 but leaves it in the short with L1, so
    // L0's driver still acts on L1.
    card({"--fault", "open:L0", "--fault", "short:L0+L1"});
    OUT(base, 0x0002);
    EXPECT_EQ(IN(base), 0x0000);
    // L0 pulls its short partner L1 low, so U30 reads 0; U31 lost L0.
    EXPECT_EQ(upper_when_lower_driven(1u << 1), 1u << 31);
}

TEST(SimulatedCard, TerminalBoardsSitOnTheirChannel)
{
    // Channel n is the port at offset 2 * (n - 1), and a board named without @ sits on channel 1.
    // A photo-coupler input reads the written bit ANDed with the --photo bit: 0F0F with 1234 gives
    // 0204. On the 8relay8photo board this holds for the low byte alone, so 80FF with 00A5 reads
    // 80A5. The same board on channel 2 leaves the port at offset 0 as written.
    const struct {
        const char *attach;
        const char *photo;
        uint16_t offset, written, read;
    } cases[] = {
        {"8relay8photo", "FFFF", 0, 0x01FF, 0x01FF},
        {"8relay8photo@2", "00A5", 2, 0x80FF, 0x80A5},
        {"8relay8photo@2", "00A5", 0, 0x80FF, 0x80FF},
        {"16photo@3", "1234", 4, 0xFFFF, 0x1234},
        {"16photo@3", "1234", 4, 0x0F0F, 0x0204},
        {"16photo@4", "0000", 6, 0xFFFF, 0x0000},
        {"16relay@1", "0000", 0, 0x8000, 0x8000},
        {"8ssr8logic@4", "0000", 6, 0x0001, 0x0001},
    };
    for (const auto &c : cases) {
        // --photo is passed for the relay and logic boards too, where it must change nothing:
        // 16relay with 0000 still reads back 8000.
        card({"--attach", c.attach, "--photo", c.photo});
        OUT(uint16_t(base + c.offset), c.written);
        EXPECT_EQ(IN(uint16_t(base + c.offset)), c.read) << c.attach << " at +" << c.offset;
    }
}

TEST(SimulatedCard, AnOpenInputNoLongerSeesItsPhotoCoupler)
{
    // All 16 couplers pull their inputs to 0. L2 is cut from its own and keeps the written 1,
    // hence 0x0004.
    card({"--attach", "16photo@1", "--photo", "0000", "--fault", "open:L2"});
    OUT(base, 0xFFFF);
    EXPECT_EQ(IN(base), 0x0004);
}

TEST(SimulatedCard, TraceFileGetsOneLinePerAccessAsItHappens)
{
    // The file's earlier lines, an earlier run's, stay before this run's.
    char path[] = "/tmp/tarnovelix-trace-XXXXXX";
    // mkstemp writes the chosen name over the X's, so path must be a writable array. The file then
    // exists with a line in it before the run opens it.
    int earlier = mkstemp(path);
    ASSERT_EQ(write(earlier, "0 W D000 0002\n", 14), 14);
    close(earlier);
    scenario::keys k;
    // ESC comes at the key check of the first pin, which limits the run to one step of six
    // accesses. The 'x' answers the prompt after the test, and the run then stops at the menu for
    // want of a key.
    k.type("1").at_check(1, "\x1b").value('x');
    scenario::outcome o = scenario::run({"--trace", path}, k);
    ASSERT_EQ(o.end, scenario::outcome::blocked_for_key);
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    unlink(path);
    // The first number is the time in microseconds: the lower group is written at 0, the upper
    // group released at 1000 and both upper words read at 2000. The line with value 0002 is the
    // earlier run's; this run's first write is 0001.
    const std::vector<std::string> expected = {
        "0 W D000 0002", "0 W D000 0001", "0 W D002 0000", "1000 W D004 FFFF", "1000 W D006 FFFF",
        "2000 R D004 0000", "2000 R D006 8000",
    };
    EXPECT_EQ(lines, std::vector<std::string>(expected.begin(), expected.end()));
}

// The harness starts the card as both programs do, and says why it cannot
// as they do: one line, the control character shown as '?'.
TEST(SimulatedCard, ATraceThatCannotBeOpenedStopsTheRunWithTheProgramsLine)
{
    // The directory does not exist, so opening the file fails whatever rights the tests run with.
    scenario::outcome o = scenario::run({"--trace", "/nonexistent/a\nb"}, scenario::keys());
    EXPECT_EQ(o.end, scenario::outcome::failed);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.error_line, "tarnovelix-qc-sim: bad value '/nonexistent/a?b' for --trace: cannot open it to append "
                            "(No such file or directory)");
}

// A set of base address registers, with what the menu must show for it and whether the test chosen
// there may reach the ports.
struct window_layout {
    const char *what;
    std::vector<std::string> options;
    const char *test;      // the menu key
    uint16_t base;         // the address the menu shows and the window's first port
    const char *refusal;   // part of the error line, or null: the test drives the four ports
};

TEST(SimulatedCard, TheWindowIsTheIoRegisterHoldingTheAddressThatTheSearchFound)
{
    // Bit 0 of a register marks I/O space and is not part of the address. Registers 0 and 1 are
    // passed over even when 1 holds an I/O address, and so is a later register whose address is 0,
    // such as 2=1. FFF9 gives FFF8, whose 8 ports end exactly at FFFF; FFFB gives FFFA, which
    // would need ports up to 10001. From 0001C001 the menu shows the low 16 bits, C000.
    const window_layout layouts[] = {
        {"a bridge's registers at 0 (memory) and 1 (I/O), the ports at 2",
         {"--bar", "0=FEBF0000", "--bar", "1=0000E001"}, "2", 0xD000, nullptr},
        {"register 2 only the I/O space bit, register 3 I/O", {"--bar", "2=1", "--bar", "3=E401"}, "2", 0xE400,
         nullptr},
        {"register 5 alone", {"--bar", "2=0", "--bar", "5=EC01"}, "1", 0xEC00, nullptr},
        {"register 4, between memory registers", {"--bar", "2=FEB00000", "--bar", "3=0", "--bar", "4=E801",
                                                  "--bar", "5=FEA00000"}, "3", 0xE800, nullptr},
        {"bit 1 of the register is part of the address", {"--bar", "2=D003"}, "2", 0xD002, nullptr},
        {"the last 8 ports of the I/O space", {"--bar", "2=FFF9"}, "2", 0xFFF8, nullptr},
        {"8 ports from FFFA run past FFFF", {"--bar", "2=FFFB"}, "2", 0xFFFA, "decodes FFFA-10001, past FFFF"},
        {"the register's upper half puts it beyond FFFF", {"--bar", "2=0001C001"}, "1", 0xC000,
         "decodes I/O from 1C000, beyond FFFF"},
    };
    for (const window_layout &l : layouts) {
        SCOPED_TRACE(l.what);
        scenario::keys k;
        k.type(l.test).at_check(2, "\x1b");
        scenario::outcome o = scenario::run(l.options, k);
        char address[32];
        // The address is checked for the refused layouts as well, because the menu shows it before
        // a test touches a port.
        snprintf(address, sizeof address, "I/O Address: %04X", l.base);
        EXPECT_NE(o.text().find(address), std::string::npos) << o.text();
        if (l.refusal) {
            EXPECT_EQ(o.end, scenario::outcome::failed);
            EXPECT_EQ(o.status, 2);
            char port[16];
            snprintf(port, sizeof port, "port %04X ", l.base);
            EXPECT_NE(o.error_line.find(port), std::string::npos) << o.error_line;
            EXPECT_NE(o.error_line.find(l.refusal), std::string::npos) << o.error_line;
            // The refusal comes before the card is reached, so not even the first write is counted
            // as an access.
            EXPECT_EQ(o.access_count, 0u);
            continue;
        }
        EXPECT_EQ(o.end, scenario::outcome::blocked_for_key) << "back at the menu; " << o.error_line;
        std::set<uint16_t> ports;
        for (const sim_access &a : o.accesses)
            ports.insert(a.port);
        // The set drops repeats, so equality means that all four words were used and no other port
        // was touched.
        const std::set<uint16_t> four = {l.base, uint16_t(l.base + 2), uint16_t(l.base + 4), uint16_t(l.base + 6)};
        EXPECT_EQ(ports, four);
    }
}

TEST(SimulatedCard, TheWindowFollowsACardWhoseRegisterChangedBetweenTwoMenuTurns)
{
    scenario::setup s;
    // Key check 2 drops a waiting key as the first test ends; the second '2' comes after it.
    s.input.type("2").at_check(1, "\x1b").at_check(3, "2").at_check(4, "\x1b");
    bool moved = false;
    // The hook moves the card to E000 at the first access, while the first test is still running.
    // The second test can reach the card only if the menu searches again on its next turn instead
    // of keeping D000.
    s.on_access = [&moved](const sim_access &) {
        if (!moved)
            sim_card_set_bar(2, 0x0000E001);
        moved = true;
    };
    scenario::outcome o = scenario::run(s);
    EXPECT_EQ(o.end, scenario::outcome::blocked_for_key) << o.error_line;
    EXPECT_NE(o.row(7).find("I/O Address: E000"), std::string::npos) << o.row(7);
    std::vector<std::string> t = o.trace();
    ASSERT_GE(t.size(), 12u);
    EXPECT_EQ(t[0], "W D000 0000") << "the first turn's test";
    EXPECT_NE(std::find(t.begin(), t.end(), "W E006 0000"), t.end()) << "the second turn's test";
}

TEST(SimulatedCard, NeverReachesPastItsOwnEightPortsWhateverItIsAsked)
{
    card({});
    char why[160] = "";
    // A value the card would not give here, so that a refused read can be seen to leave the
    // caller's variable alone.
    uint16_t value = 0x7777;
    // Offset 6 is the last at which a two-port word fits, covering 6 and 7. The calls go straight
    // to the backend, past the window check in front of it, so the card's own limit is what is
    // tested.
    EXPECT_EQ(backend_port_read(6, &value, why, sizeof why), 0) << why;
    for (uint16_t offset : {7, 8, 0x1000, 0xFFFE}) {
        SCOPED_TRACE(offset);
        value = 0x7777;
        EXPECT_NE(backend_port_read(offset, &value, why, sizeof why), 0);
        EXPECT_EQ(value, 0x7777);
        EXPECT_NE(strstr(why, "outside the simulated card's 8 ports"), nullptr) << why;
        EXPECT_NE(backend_port_write(offset, 0xFFFF, why, sizeof why), 0);
    }
    // The refused writes carried FFFF. A latch that is no longer 0 would mean that an offset had
    // wrapped round into the 8 ports.
    for (int offset = 0; offset < 8; offset += 2)
        EXPECT_EQ(sim_card_latch(offset), 0) << offset;
}

// A word is two ports: one that starts at the window's last port, or just
// before its first, is refused by the window itself, before the card is asked.
TEST(SimulatedCard, AWordHalfOutsideTheWindowIsRefusedByTheWindow)
{
    struct word_case {
        int offset;      // from the window's first port
        bool refused;
    };
    // With the window at D000-D007, offset 6 covers D006 and D007. Offset 7 has its second port
    // outside, and -1 (CFFF) has its first one outside; 8 and -2 lie outside altogether.
    const word_case cases[] = {{6, false}, {7, true}, {8, true}, {-1, true}, {-2, true}};
    for (const word_case &c : cases) {
        SCOPED_TRACE(c.offset);
        scenario::setup s;
        s.input.type("2").at_check(2, "\x1b");
        bool asked = false;
        s.on_access = [&](const sim_access &) {
            // The read below is itself an access and may call this hook again, so asked is set
            // before it. Otherwise the accepted case would call itself without end.
            if (!asked) {
                asked = true;
                IN(uint16_t(base + c.offset));
            }
        };
        scenario::outcome o = scenario::run(s);
        ASSERT_TRUE(asked);
        if (!c.refused) {
            EXPECT_EQ(o.end, scenario::outcome::blocked_for_key) << o.error_line;
            std::vector<std::string> t = o.trace();
            EXPECT_NE(std::find_if(t.begin(), t.end(), [](const std::string &l) { return l.rfind("R D006 ", 0) == 0; }),
                      t.end());
            continue;
        }
        EXPECT_EQ(o.end, scenario::outcome::failed);
        EXPECT_EQ(o.status, 2);
        char line[160];
        // The port is cut to 16 bits as in the call, so offset -1 prints as CFFF.
        snprintf(line, sizeof line,
                 "port %04X of card 0000:00:0a.0 refused: outside the card's I/O window D000-D007; check the card's "
                 "base address registers",
                 unsigned(uint16_t(base + c.offset)));
        EXPECT_EQ(o.error_line, line);
    }
}

TEST(SimulatedCard, AMemoryOnlyCardIsRefusedWhenATestTouchesIt)
{
    scenario::keys k;
    // ESC answers the menu, so the program ends before a test starts and its status is 0 even with
    // a card that has no ports.
    k.value(27).type("1");
    scenario::outcome first = scenario::run({"--bar", "2=FEB01000"}, k);
    EXPECT_EQ(first.status, 0) << "the menu itself touches no port";
    // Bit 0 of FEB01000 is clear, which makes it a memory address; the menu shows its low 16 bits
    // all the same.
    EXPECT_NE(first.row(7).find("I/O Address: 1000"), std::string::npos);

    scenario::outcome o = scenario::run({"--bar", "2=FEB01000"}, scenario::keys().type("1"));
    EXPECT_EQ(o.end, scenario::outcome::failed);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.error_line.find("port 1000"), std::string::npos) << o.error_line;
    EXPECT_NE(o.error_line.find("no I/O window"), std::string::npos) << o.error_line;
    EXPECT_EQ(o.access_count, 0u);
}

TEST(SimulatorOptions, GoodOptionsSetTheCard)
{
    const char *argv[] = {"tarnovelix-qc-sim", "--device", "0003", "--bar=3=0000E001", "--bar", "0=1",
                          "--attach", "16photo@4", "--photo=00ff", "--fault", "stuck0:L0",
                          "--fault=short:U31+l2", "--no-bios", "--trace", "/tmp/x", "--fault", "driver:U3",
                          "--fault", "receiver0:L31", "--fault", "receiver1:l1", "--fault", "flaky:u0",
                          "--seed", "18446744073709551615", nullptr};
    // The argument list mixes "--name value" with "--name=value". In --bar=3=0000E001 the first
    // '=' ends the option's name and the second belongs to the value. The count of 25 leaves out
    // the closing null.
    sim_config c;
    char error[256];
    ASSERT_EQ(sim_options_parse(25, const_cast<char **>(argv), &c, error, sizeof error), sim_run) << error;
    EXPECT_TRUE(c.card_present);
    EXPECT_EQ(c.device_id, 0x0003);
    EXPECT_EQ(c.cards[0].bars[2], 0xD001u) << "a register not named keeps its default";
    EXPECT_EQ(c.cards[0].bars[3], 0xE001u);
    EXPECT_EQ(c.cards[0].bars[0], 1u);
    EXPECT_EQ(c.attachment, attach_16photo);
    EXPECT_EQ(c.channel, 4);
    EXPECT_EQ(c.photo, 0x00FF);
    EXPECT_EQ(c.cards[0].faults[0].kind, fault_stuck0);
    EXPECT_EQ(c.cards[0].faults[0].line, 0);
    EXPECT_EQ(c.cards[0].faults[1].kind, fault_short);
    EXPECT_EQ(c.cards[0].faults[1].line, 63);
    EXPECT_EQ(c.cards[0].faults[1].other, 2);
    const struct {
        sim_fault_kind kind;
        int line;
    } components[] = {{fault_driver, 35}, {fault_receiver0, 31}, {fault_receiver1, 1}, {fault_flaky, 32}};
    ASSERT_EQ(c.cards[0].fault_count, 6);
    for (int i = 0; i < 4; ++i) {
        // Faults keep the order of the command line. Entries 0 and 1 are the stuck line and the
        // short, so the four component faults start at 2.
        EXPECT_EQ(c.cards[0].faults[2 + i].kind, components[i].kind);
        EXPECT_EQ(c.cards[0].faults[2 + i].line, components[i].line);
    }
    // This is 2^64 - 1, the largest seed accepted; one more is refused in the table of bad
    // options.
    EXPECT_EQ(c.seed, 18446744073709551615ull);
    EXPECT_TRUE(c.no_bios);
    EXPECT_STREQ(c.trace_path, "/tmp/x");
}

// The error of a command line that must not parse.
std::string bad_usage_error(std::vector<std::string> args)
{
    // Callers pass the arguments without the program's name. The pointers in argv point into this
    // function's own copy of the strings, so args must not change once they are taken.
    args.insert(args.begin(), "tarnovelix-qc-sim");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    sim_config config;
    char error[256];
    // EXPECT_ and not ASSERT_, because a function that returns a value cannot use the latter.
    EXPECT_EQ(sim_options_parse(int(argv.size()), argv.data(), &config, error, sizeof error), sim_bad_usage)
        << args[1];
    return error;
}

// At most 64 faults a card: the 64th is taken, the 65th refused, and the
// count is each card's own.
TEST(SimulatorOptions, AtMost64FaultsACard)
{
    std::vector<std::string> args{"tarnovelix-qc-sim", "--cards", "2"};
    // The lines L0-L31 come round twice, so a repeated fault takes a place of its own. A fault
    // without a card number goes to card 1, which is cards[0]; the prefix "2:" sends it to
    // cards[1].
    for (int i = 0; i < 64; ++i)
        args.insert(args.end(), {"--fault", "open:L" + std::to_string(i % 32)});
    args.insert(args.end(), {"--fault", "2:open:L0"});
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    sim_config c;
    char error[256] = "";
    ASSERT_EQ(sim_options_parse(int(argv.size()), argv.data(), &c, error, sizeof error), sim_run) << error;
    EXPECT_EQ(c.cards[0].fault_count, 64);
    EXPECT_EQ(c.cards[1].fault_count, 1);

    // The 65th of card 1, after the one of card 2.
    args.erase(args.begin());
    args.insert(args.end(), {"--fault", "1:stuck0:L5"});
    // The program's name was erased from args because bad_usage_error puts it in front itself.
    std::string line = bad_usage_error(args);
    EXPECT_NE(line.find("'1:stuck0:L5' for --fault: too many faults on one card"), std::string::npos) << line;
}

TEST(SimulatorOptions, BadOptionsNameTheOptionAndWhatIsAccepted)
{
    const struct {
        std::vector<std::string> args;
        const char *named;
    } cases[] = {
        {{"--device", "12345"}, "--device"}, {{"--device", "xyz"}, "--device"}, {{"--device", ""}, "--device"},
        {{"--device"}, "--device"}, {{"--bar", "6=1"}, "--bar"}, {{"--bar", "2"}, "--bar"},
        {{"--bar", "2=123456789"}, "--bar"}, {{"--bar", "2=-1"}, "--bar"}, {{"--attach", "loop"}, "--attach"},
        {{"--attach", "16relay@5"}, "--attach"}, {{"--attach", "16relay@"}, "--attach"},
        {{"--attach", "16relay@1x"}, "--attach"}, {{"--photo", "10000"}, "--photo"},
        {{"--fault", "stuck0:L32"}, "--fault"}, {{"--fault", "stuck2:L1"}, "--fault"},
        {{"--fault", "short:L1"}, "--fault"}, {{"--fault", "short:L1+L1"}, "--fault"},
        {{"--fault", "open:X1"}, "--fault"}, {{"--fault", "open:L01"}, "--fault"}, {{"--fault", "open:L1 "}, "--fault"},
        {{"--fault", "driver:L1+L2"}, "--fault"}, {{"--fault", "receiver:L1"}, "--fault"},
        {{"--fault", "flaky:"}, "--fault"}, {{"--fault", "slow:L5"}, "--fault"}, {{"--fault", "slow:L5="}, "--fault"},
        {{"--fault", "slow:L5=0"}, "--fault"}, {{"--fault", "slow:L5=1000001"}, "--fault"},
        {{"--fault", "slow:L5=0400"}, "--fault"}, {{"--fault", "slow:L5=4x"}, "--fault"},
        {{"--fault", "slow:L5=99999999999"}, "--fault"}, {{"--seed", "-1"}, "--seed"}, {{"--seed", ""}, "--seed"},
        {{"--seed", "18446744073709551616"}, "--seed"}, {{"--seed", "1e3"}, "--seed"}, {{"--seed"}, "--seed"},
        {{"--trace", ""}, "--trace"}, {{"--verbose"}, "--verbose"}, {{"extra"}, "extra"}, {{"--no-bios=1"}, "--no-bios=1"},
    };
    for (const auto &c : cases) {
        std::string line = bad_usage_error(c.args);
        EXPECT_NE(line.find(c.named), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        // The line must tell the user how to go on, either by what the option accepts or by
        // pointing to --help.
        EXPECT_TRUE(line.find("expected") != std::string::npos || line.find("see --help") != std::string::npos)
            << line;
    }
}

// A value with a control character, or one longer than the error line,
// must still give one printable line naming the option and what is accepted.
TEST(SimulatorOptions, BadValuesOfAnyKindStillGiveOneReadableLine)
{
    std::string repeated_emoji = "x";  // so that the cut falls on a character's last byte
    // 300 characters of four bytes make 1200 bytes, far more than the 256-byte error buffer, so
    // the value has to be cut.
    for (int i = 0; i < 300; ++i)
        repeated_emoji += "\xF0\x9F\x98\x80";  // U+1F600
    const struct {
        std::vector<std::string> args;
        const char *named;
        const char *shown;
    } cases[] = {
        {{"--fault", "stu\x7fk0:L0"}, "--fault", "'stu?k0:L0'"},
        {{"--device", "12\n34"}, "--device", "'12?34'"},
        {{"--attach", std::string(5000, 'x')}, "--attach", "'xxxxxxxxxxxxxxxx"},
        {{std::string(300, '\x80')}, "unknown option", "'\x80\x80\x80\x80"},
        // Cut where a character ends, never inside its four bytes.
        {{"--attach", repeated_emoji}, "--attach", "'x\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
    };
    // Where char is signed, bytes from 0x80 up are negative and would pass the test against 0x20;
    // the check for ch >= 0 keeps the bytes of UTF-8 characters from counting as control
    // characters.
    auto is_control = [](char ch) { return (ch >= 0 && ch < 0x20) || ch == 0x7F; };
    for (const auto &c : cases) {
        std::string line = bad_usage_error(c.args);
        EXPECT_NE(line.find(c.named), std::string::npos) << line;
        EXPECT_NE(line.find(c.shown), std::string::npos) << line;
        EXPECT_TRUE(std::none_of(line.begin(), line.end(), is_control)) << line;
        if (c.args[1] == repeated_emoji) {
            // Counts the run of bytes from 0x80 up, starting at the first emoji. A length that is
            // a multiple of 4 means the cut fell between two characters.
            size_t first = line.find('\xF0');
            size_t end = first;
            while (end < line.size() && (unsigned char)line[end] >= 0x80)
                ++end;
            EXPECT_EQ((end - first) % 4, 0u) << line;
        }
        EXPECT_TRUE(line.find("expected") != std::string::npos || line.find("see --help") != std::string::npos)
            << line;
    }
}

} // namespace
