// The console's rules on the virtual screen, and cprintf's PC integer widths.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/screen.h"
#include "harness/harness.h"

namespace {

// The cells are copied by length and not up to a null, so trailing blanks stay in the string and a
// whole row can be compared with 80 spaces. Rows are counted from 1.
std::string row(int r) { return std::string(screen_row(r), screen_columns); }
// Columns count from 1 but substr from 0: at(3, 18, 4) takes characters 2 to 5 of row 18. A length
// past the row's end gives a shorter string.
std::string at(int column, int r, int length) { return row(r).substr(column - 1, length); }

// Every format() call writes here, and each result is copied into a std::string on return, so the
// next call may overwrite it.
char buffer[256];

template <typename... Args>
std::string format(const char *f, Args... args)
{
    // The extra empty format_arg keeps the array from having zero length when no arguments are
    // given. The count passed on leaves it out.
    const format_arg packed[] = {format_arg(args)..., format_arg()};
    format_pc(buffer, sizeof buffer, f, packed, sizeof...(Args));
    return buffer;
}

class ConsoleTest : public ::testing::Test {
protected:
    // Taking the dirty mask also clears it, so rows marked before the test body cannot appear in a
    // later mask.
    void SetUp() override { screen_reset(); screen_take_dirty_rows(); }
};

TEST_F(ConsoleTest, ClrscrBlanksAndHomesTheCursor)
{
    gotoxy(10, 10);
    cputs("text");
    clrscr();
    for (int r = 1; r <= 25; ++r)
        EXPECT_EQ(row(r), std::string(80, ' '));
    EXPECT_EQ(screen_cursor_column(), 1);
    EXPECT_EQ(screen_cursor_row(), 1);
}

TEST_F(ConsoleTest, GotoxyIsColumnFirstAndOneBased)
{
    gotoxy(3, 18);
    cputs("Loop");
    EXPECT_EQ(at(3, 18, 4), "Loop");
    EXPECT_EQ(at(1, 18, 2), "  ");
    EXPECT_EQ(screen_cursor_column(), 7);
    EXPECT_EQ(screen_cursor_row(), 18);
}

TEST_F(ConsoleTest, LineFeedKeepsTheColumnAndCarriageReturnGoesToColumnOne)
{
    gotoxy(5, 2);
    // "ab" ends with the cursor in column 7, the line feed keeps that column for "cd", and only
    // the carriage return brings "ef" back to column 1.
    cputs("ab\ncd\r\nef");
    EXPECT_EQ(at(5, 2, 2), "ab");
    EXPECT_EQ(at(7, 3, 2), "cd");
    EXPECT_EQ(at(1, 4, 2), "ef");
}

TEST_F(ConsoleTest, TextPastColumnEightyGoesOnAtColumnOneOfTheNextRow)
{
    gotoxy(79, 5);
    cputs("xyz");
    EXPECT_EQ(at(79, 5, 2), "xy");
    EXPECT_EQ(at(1, 6, 1), "z");
    EXPECT_EQ(screen_cursor_column(), 2);
}

TEST_F(ConsoleTest, WritingTheLastCellDoesNotScrollUntilMoreFollows)
{
    gotoxy(1, 1);
    cputs("top");
    gotoxy(80, 25);
    // The move past column 80 stays pending after 'e'. The next character carries it out, which
    // scrolls 'e' up to row 24.
    putch('e');
    EXPECT_EQ(at(1, 1, 3), "top");
    EXPECT_EQ(at(80, 25, 1), "e");
    putch('f');
    EXPECT_EQ(at(1, 1, 3), "   ");
    EXPECT_EQ(at(80, 24, 1), "e");
    EXPECT_EQ(at(1, 25, 1), "f");
}

TEST_F(ConsoleTest, LineFeedBelowRowTwentyFiveScrollsUpOneRow)
{
    gotoxy(1, 1);
    cputs("first");
    gotoxy(1, 2);
    cputs("second");
    gotoxy(4, 25);
    // "last" fills columns 4 to 7, so the cursor stays in column 8 while the scroll moves the text
    // to row 24.
    cputs("last\n");
    EXPECT_EQ(at(1, 1, 6), "second");
    EXPECT_EQ(at(4, 24, 4), "last");
    EXPECT_EQ(row(25), std::string(80, ' '));
    EXPECT_EQ(screen_cursor_row(), 25);
    EXPECT_EQ(screen_cursor_column(), 8);
}

TEST_F(ConsoleTest, BelMovesNothingAndWritesNothing)
{
    gotoxy(10, 3);
    cputs("a\ab");
    EXPECT_EQ(at(10, 3, 3), "ab ");
}

TEST_F(ConsoleTest, OnlyWrittenRowsAreDirty)
{
    gotoxy(1, 18);
    cputs("x");
    gotoxy(1, 20);
    putch('y');
    // Bit r - 1 stands for row r, so rows 18 and 20 give bits 17 and 19.
    EXPECT_EQ(screen_take_dirty_rows(), (1u << 17) | (1u << 19));
    EXPECT_EQ(screen_take_dirty_rows(), 0u);
}

TEST(ConsoleFormat, ConversionsTakeThePcIntegerWidths)
{
    // %d keeps 16 bits, so 65535 prints as -1, and %ld keeps 32, so 0x100000005 prints as 5. A
    // width only pads: 100 under %2d stays whole. A conversion without an argument prints 0, and
    // an unknown one is copied as it stands.
    const struct {
        std::string got;
        const char *expected;
    } cases[] = {
        {format("%6d", 32767), " 32767"},
        {format("%6d", 32767 + 1), "-32768"},
        {format("%6d", int16_t(-1)), "    -1"},
        {format("%6d", 65535), "    -1"},
        {format("%2d", 0), " 0"},
        {format("%2d", 31), "31"},
        {format("%2d", 100), "100"},
        {format("%8ld", uint32_t(0)), "       0"},
        {format("%8ld", uint32_t(12345678)), "12345678"},
        {format("%8ld", uint32_t(0x7FFFFFFF)), "2147483647"},
        {format("%8ld", uint32_t(0x80000000)), "-2147483648"},
        {format("%8ld", 0x100000005ull), "       5"},
        {format("%04X", 0xD000), "D000"},
        {format("%04X", 0x1), "0001"},
        {format("%04X", 0x12345), "2345"},
        {format("%04X%04X", uint16_t(0x8000), uint16_t(0)), "80000000"},
        {format("%x", 0xABCD), "abcd"},
        {format("%-4d|", 7), "7   |"},
        {format("%s and %c", "text", 'c'), "text and c"},
        {format("100%%"), "100%"},
        {format("%d"), "0"},
        {format("%q"), "%q"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(ConsoleFormat, LongOutputIsCutToTheBuffer)
{
    char small[8];
    const format_arg packed[] = {format_arg("abcdefghijk"), format_arg()};
    // Eight bytes hold seven characters and the null. The result counts what was stored, not the
    // 11 characters of the full text as snprintf would.
    int length = format_pc(small, sizeof small, "%s", packed, 1);
    EXPECT_EQ(std::string(small), "abcdefg");
    EXPECT_EQ(length, 7);
}

TEST_F(ConsoleTest, CprintfWritesLikeCputs)
{
    gotoxy(3, 18);
    int written = cprintf("Loop: %6d Error : %6d", 1, 0);
    EXPECT_EQ(at(3, 18, 27), "Loop:      1 Error :      0");
    EXPECT_EQ(written, 27);
}

} // namespace
