// The menu on the simulated card: what it shows, which keys it takes, and how
// the program ends.
#include <gtest/gtest.h>

#include "harness/harness.h"

using scenario::keys;
using scenario::outcome;

namespace {

const int esc = 27;

// The subtraction is unsigned, so the text must not be longer than 80 characters.
std::string pad(const std::string &text) { return text + std::string(80 - text.size(), ' '); }

// Compares all 25 rows, so anything a test leaves behind in rows 18 to 20 shows up as a failure,
// not just a wrong menu line.
void expect_menu(const outcome &o, const char *address)
{
    // Entry 0 is screen row 1, which is why the loop below reads rows[r - 1].
    const std::string rows[17] = {
        "", "", "",
        "                    PCI-Tarnovelix CARD Q.C. Program V1.0",
        "                    =====================================",
        "",
        std::string("                     I/O Address: ") + address,
        "",
        "                     (1): Loopback test",
        "                     (2): Output Test",
        "                     (3): Input Test",
        "                     (4): Test 8 relay 8 photo terminal board",
        "                     (5): Test 8 SSR 8 logic output terminal board",
        "                     (6): Test 16 relay terminal board",
        "                     (7): Test 16 photo terminal board",
        "                     ESC: EXIT",
        "                     Choose:",
    };
    for (int r = 1; r <= 17; ++r)
        EXPECT_EQ(o.row(r), pad(rows[r - 1])) << "row " << r;
    for (int r = 18; r <= 25; ++r)
        EXPECT_EQ(o.row(r), pad("")) << "row " << r;
}

TEST(Menu, ShowsTheCardAddressAndWaitsAfterChoose)
{
    outcome o = scenario::run({}, keys());
    // No keys were supplied, so the run ends at the first wait for one with the menu still on
    // screen.
    EXPECT_EQ(o.end, outcome::blocked_for_key);
    expect_menu(o, "D000");
    // "Choose:" fills columns 22 to 28, which leaves the cursor in column 29.
    EXPECT_EQ(o.cursor_column, 29);
    EXPECT_EQ(o.cursor_row, 17);
    EXPECT_TRUE(o.accesses.empty());
}

TEST(Menu, EscEndsWithStatusZeroAndLeavesTheMenuOnScreen)
{
    outcome o = scenario::run({}, keys().value(esc));
    EXPECT_EQ(o.end, outcome::returned);
    EXPECT_EQ(o.status, 0);
    expect_menu(o, "D000");
    EXPECT_EQ(o.standard_output, "");
}

TEST(Menu, NoCardWritesTheMessageAndEndsWithStatusOne)
{
    // An absent card, an ID outside the known three and a missing PCI BIOS all end alike. The
    // message goes to standard output and not to the console, so the virtual screen stays blank.
    const std::vector<std::vector<std::string>> setups = {
        {"--device", "none"},
        {"--device", "2222"},
        {"--no-bios"},
    };
    for (const auto &options : setups) {
        outcome o = scenario::run(options, keys());
        EXPECT_EQ(o.end, outcome::returned);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.standard_output, "Can not find PCI-Tarnovelix card.\n");
        for (int r = 1; r <= 25; ++r)
            EXPECT_EQ(o.row(r), pad(""));
        EXPECT_TRUE(o.accesses.empty());
    }
}

TEST(Menu, EachOfTheThreeDeviceIdsIsFound)
{
    for (const char *id : {"1011", "0003", "1121"}) {
        outcome o = scenario::run({"--device", id, "--bar", "2=C801"}, keys().value(esc));
        EXPECT_EQ(o.status, 0) << id;
        expect_menu(o, "C800");
    }
}

TEST(Menu, TheFirstDeviceIdInTheOrderWins)
{
    // The card as configured at C800, another of the family at B000 on the
    // same bus.
    const struct {
        // The search tries 1011, then 0003, then 1121, whatever the place on the bus. In the first
        // case 0003 sits behind the 1121 card in device order and still wins, giving B000.
        const char *card, *expected;
        uint16_t other;
    } cases[] = {
        {"1121", "B000", 0x0003},
        {"1011", "C800", 0x0003},
        {"1011", "C800", 0x1121},
    };
    for (const auto &c : cases) {
        scenario::setup s;
        s.options = {"--device", c.card, "--bar", "2=C801"};
        sim_device other = {0, 0x0C, 0, 0x6666, c.other, 0x118000, {0, 0, 0xB001, 0, 0, 0}};
        s.extra_devices = {other};
        s.input.value(esc);
        outcome o = scenario::run(s);
        SCOPED_TRACE(testing::Message() << c.card << " beside " << std::hex << c.other);
        expect_menu(o, c.expected);
    }
}

TEST(Menu, OtherKeysAreDroppedWithoutAnyReaction)
{
    keys k;
    // An extended key arrives as a zero and then its scan code, and both are taken as ordinary
    // keys. None of these codes equals '1' to '7' or 27, so the menu drops them all.
    k.type("08aZ\r \t+-").scan(0x48).scan(0x50).scan(0x3B).scan(0x86).value(esc);
    outcome o = scenario::run({}, k);
    EXPECT_EQ(o.end, outcome::returned);
    EXPECT_EQ(o.status, 0);
    expect_menu(o, "D000");
    EXPECT_TRUE(o.accesses.empty());
    EXPECT_EQ(o.cursor_column, 29);
}

TEST(Menu, AltNStartsTheLoopbackTestThroughItsScanCode)
{
    keys k;
    // Scan code 0x31 is also the character '1'. The leading zero is dropped and the second byte
    // selects entry 1.
    k.scan(0x31);
    outcome o = scenario::run({}, k);
    ASSERT_FALSE(o.accesses.empty());
    EXPECT_EQ(o.trace()[0], "W D000 0001");
    EXPECT_EQ(o.at(10, 20, 43), "'+','-' : speed   space : pause  ESC : exit");
}

TEST(Menu, EveryEntryReturnsAtOnceWhenTheAddressIsZero)
{
    // With BAR2 set to 0 the card is found but its address is 0. Each entry must then return
    // without touching a port, so that the ESC queued behind it reaches the menu and ends the
    // program.
    for (char key = '1'; key <= '7'; ++key) {
        keys k;
        k.type(std::string(1, key)).value(esc);
        outcome o = scenario::run({"--bar", "2=0"}, k);
        EXPECT_EQ(o.end, outcome::returned) << key;
        EXPECT_EQ(o.status, 0);
        expect_menu(o, "0000");
        EXPECT_TRUE(o.accesses.empty()) << key;
    }
}

TEST(Menu, AfterATestTheMenuIsDrawnAnew)
{
    keys k;
    // The three keys are used up in turn: ESC stops the pins, 'x' answers the prompt and the last
    // ESC leaves the menu. Without the 'x', that ESC would answer the prompt and the program would
    // wait in the menu.
    k.type("1").at_check(5, "\x1b").value('x').value(esc);
    outcome o = scenario::run({}, k);
    EXPECT_EQ(o.status, 0);
    expect_menu(o, "D000");
}

} // namespace
