/*
 * Feeds terminal byte strings to key_decoder and compares the values taken from it with those a PC
 * keyboard read would give, where a key without a character gives 0 and then its scan code. Tables
 * of cases drive most tests: plain ones decode one read at time 0, timed ones give each read its
 * arrival time. No real clock is involved, because the time is an argument of feed, time_passed
 * and bell_due. The later tests cover the limit of fifteen waiting keys, the bell for lost ones,
 * the decoder's own key tables and a megabyte of input.
 */
#include "platform/tty/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using values = std::vector<int>;

// Takes values until has_key says no. A cursor key adds two values to the list, 0 and its scan
// code, so the length of the result is not the number of keys.
values drain(key_decoder &decoder)
{
    values out;
    while (decoder.has_key())
        out.push_back(decoder.take_key());
    return out;
}

// Passes the length along with the bytes, so a NUL inside the string reaches the decoder like any
// other byte.
void feed(key_decoder &decoder, const std::string &bytes, uint64_t now_micros)
{
    decoder.feed(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), now_micros);
}

// Uses a fresh decoder and never lets time pass, so input that is still open at the end gives
// nothing: ESC [ alone yields an empty list.
values decode(const std::string &bytes)
{
    key_decoder decoder;
    feed(decoder, bytes, 0);
    return drain(decoder);
}

struct decoding {
    const char *name;
    std::string bytes;
    values keys;
};

// GoogleTest prints a parameter through this operator, so a failing case shows its name instead of
// raw bytes. It has to stay in the namespace of the type to be found.
std::ostream &operator<<(std::ostream &out, const decoding &d) { return out << d.name; }

class key_decoding : public testing::TestWithParam<decoding> {};

TEST_P(key_decoding, gives_the_pc_key_values)
{
    EXPECT_EQ(decode(GetParam().bytes), GetParam().keys);
}

// DEL and Ctrl-H both become 8, while carriage return and line feed stay apart as 13 and 10.
INSTANTIATE_TEST_SUITE_P(characters, key_decoding, testing::Values(
    decoding{"letter", "a", {'a'}},
    decoding{"enter", "\r", {13}},
    decoding{"line_feed_is_ctrl_j", "\n", {10}},
    decoding{"tab", "\t", {9}},
    decoding{"backspace_as_del", "\x7f", {8}},
    decoding{"backspace_as_ctrl_h", "\x08", {8}},
    decoding{"ctrl_a", "\x01", {1}},
    decoding{"ctrl_c", "\x03", {3}},
    decoding{"ctrl_z", "\x1a", {26}},
    decoding{"text", "Q1 ~", {'Q', '1', ' ', '~'}}));

// Cursor keys are accepted after both ESC [ and ESC O. A modifier parameter is read and ignored:
// ESC [ 1 ; 5 A gives the same 0, 48h as ESC [ A.
INSTANTIATE_TEST_SUITE_P(xterm, key_decoding, testing::Values(
    decoding{"up", "\x1b[A", {0, 0x48}},
    decoding{"down", "\x1b[B", {0, 0x50}},
    decoding{"right", "\x1b[C", {0, 0x4D}},
    decoding{"left", "\x1b[D", {0, 0x4B}},
    decoding{"up_application_mode", "\x1bOA", {0, 0x48}},
    decoding{"left_application_mode", "\x1bOD", {0, 0x4B}},
    decoding{"home", "\x1b[H", {0, 0x47}},
    decoding{"end", "\x1b[F", {0, 0x4F}},
    decoding{"home_ss3", "\x1bOH", {0, 0x47}},
    decoding{"end_ss3", "\x1bOF", {0, 0x4F}},
    decoding{"insert", "\x1b[2~", {0, 0x52}},
    decoding{"delete", "\x1b[3~", {0, 0x53}},
    decoding{"page_up", "\x1b[5~", {0, 0x49}},
    decoding{"page_down", "\x1b[6~", {0, 0x51}},
    decoding{"f1", "\x1bOP", {0, 0x3B}},
    decoding{"f4", "\x1bOS", {0, 0x3E}},
    decoding{"f5", "\x1b[15~", {0, 0x3F}},
    decoding{"f6", "\x1b[17~", {0, 0x40}},
    decoding{"f10", "\x1b[21~", {0, 0x44}},
    decoding{"f11", "\x1b[23~", {0, 0x85}},
    decoding{"f12", "\x1b[24~", {0, 0x86}},
    decoding{"shift_tab", "\x1b[Z", {0, 0x0F}},
    decoding{"ctrl_up_is_up", "\x1b[1;5A", {0, 0x48}},
    decoding{"shift_f1_is_f1", "\x1b[1;2P", {0, 0x3B}},
    decoding{"ctrl_delete_is_delete", "\x1b[3;5~", {0, 0x53}},
    decoding{"shift_f12_is_f12", "\x1b[24;2~", {0, 0x86}}));

// In ESC [ [ A the second bracket must not end the sequence, or the A after it would be left over
// as a letter. Home and End also come under two numbers each, 1 or 7 and 4 or 8.
INSTANTIATE_TEST_SUITE_P(linux_console_and_rxvt, key_decoding, testing::Values(
    decoding{"f1", "\x1b[[A", {0, 0x3B}},
    decoding{"f5", "\x1b[[E", {0, 0x3F}},
    decoding{"home", "\x1b[1~", {0, 0x47}},
    decoding{"end", "\x1b[4~", {0, 0x4F}},
    decoding{"rxvt_home", "\x1b[7~", {0, 0x47}},
    decoding{"rxvt_end", "\x1b[8~", {0, 0x4F}},
    decoding{"rxvt_f1", "\x1b[11~", {0, 0x3B}}));

// Alt with each letter gives the scan code of the letter's key, whatever
// its case.
INSTANTIATE_TEST_SUITE_P(alt_letter, key_decoding, testing::Values(
    decoding{"alt_a", "\x1b" "a", {0, 0x1E}},
    decoding{"alt_b", "\x1b" "b", {0, 0x30}},
    decoding{"alt_c", "\x1b" "c", {0, 0x2E}},
    decoding{"alt_d", "\x1b" "d", {0, 0x20}},
    decoding{"alt_e", "\x1b" "e", {0, 0x12}},
    decoding{"alt_f", "\x1b" "f", {0, 0x21}},
    decoding{"alt_g", "\x1bg", {0, 0x22}},
    decoding{"alt_h", "\x1bh", {0, 0x23}},
    decoding{"alt_i", "\x1bi", {0, 0x17}},
    decoding{"alt_j", "\x1bj", {0, 0x24}},
    decoding{"alt_k", "\x1bk", {0, 0x25}},
    decoding{"alt_l", "\x1bl", {0, 0x26}},
    decoding{"alt_m", "\x1bm", {0, 0x32}},
    decoding{"alt_n", "\x1bn", {0, 0x31}},
    decoding{"alt_o_then_more", "\x1bo", {0, 0x18}},
    decoding{"alt_p", "\x1bp", {0, 0x19}},
    decoding{"alt_q", "\x1bq", {0, 0x10}},
    decoding{"alt_r", "\x1br", {0, 0x13}},
    decoding{"alt_s", "\x1bs", {0, 0x1F}},
    decoding{"alt_t", "\x1bt", {0, 0x14}},
    decoding{"alt_u", "\x1bu", {0, 0x16}},
    decoding{"alt_v", "\x1bv", {0, 0x2F}},
    decoding{"alt_w", "\x1bw", {0, 0x11}},
    decoding{"alt_x", "\x1bx", {0, 0x2D}},
    decoding{"alt_y", "\x1by", {0, 0x15}},
    decoding{"alt_z", "\x1bz", {0, 0x2C}},
    decoding{"alt_shift_x", "\x1bX", {0, 0x2D}},
    decoding{"alt_shift_a", "\x1b" "A", {0, 0x1E}}));

// Only the combinations the PC keyboard has give a scan code; after any
// other key the ESC counts on its own.
INSTANTIATE_TEST_SUITE_P(alt, key_decoding, testing::Values(
    decoding{"alt_1", "\x1b" "1", {0, 0x78}},
    decoding{"alt_9", "\x1b" "9", {0, 0x80}},
    decoding{"alt_0", "\x1b" "0", {0, 0x81}},
    decoding{"alt_minus", "\x1b-", {0, 0x82}},
    decoding{"alt_equals", "\x1b=", {0, 0x83}},
    decoding{"esc_bracket_starts_a_sequence_not_alt", "\x1b[", {}},
    decoding{"alt_right_bracket", "\x1b]", {0, 0x1B}},
    decoding{"alt_semicolon", "\x1b;", {0, 0x27}},
    decoding{"alt_quote", "\x1b'", {0, 0x28}},
    decoding{"alt_backquote", "\x1b`", {0, 0x29}},
    decoding{"alt_backslash", "\x1b\\", {0, 0x2B}},
    decoding{"alt_comma", "\x1b,", {0, 0x33}},
    decoding{"alt_period", "\x1b.", {0, 0x34}},
    decoding{"alt_slash", "\x1b/", {0, 0x35}},
    decoding{"esc_then_space", "\x1b ", {27, ' '}},
    decoding{"esc_then_exclamation_mark", "\x1b!x", {27, '!', 'x'}},
    decoding{"esc_then_plus", "\x1b+", {27, '+'}},
    decoding{"esc_then_tilde", "\x1b~", {27, '~'}},
    decoding{"esc_then_shifted_minus", "\x1b_", {27, '_'}},
    decoding{"esc_before_esc", "\x1b\x1b[A", {27, 0, 0x48}},
    decoding{"esc_before_enter", "\x1b\r", {27, 13}},
    decoding{"alt_backspace", "\x1b\x7f", {27, 8}},
    decoding{"esc_before_non_ascii", "\x1b\xc3\xa9z", {27, 0x82, 'z'}}));

// UTF-8, as read in a UTF-8 locale: one key per character, its code page
// 437 value or FEh.
INSTANTIATE_TEST_SUITE_P(outside_ascii, key_decoding, testing::Values(
    decoding{"e_acute", "a\xc3\xa9" "b", {'a', 0x82, 'b'}},
    decoding{"c_cedilla", "\xc3\x87", {0x80}},
    decoding{"sharp_s", "\xc3\x9f", {0xE1}},
    decoding{"pound_sign", "\xc2\xa3", {0x9C}},
    decoding{"no_break_space", "\xc2\xa0", {0xFF}},
    decoding{"light_shade", "\xe2\x96\x91", {0xB0}},
    decoding{"black_square", "\xe2\x96\xa0", {0xFE}},
    decoding{"euro_sign_not_in_code_page", "\xe2\x82\xac", {0xFE}},
    decoding{"smiley_of_the_lower_half", "\xe2\x98\xba", {0xFE}},
    decoding{"four_byte_emoji", "\xf0\x9f\x98\x80z", {0xFE, 'z'}},
    decoding{"stray_continuation_byte", "\xa9z", {0xFE, 'z'}},
    decoding{"overlong_slash", "\xc0\xafz", {0xFE, 0xFE, 'z'}},
    decoding{"overlong_three_bytes", "\xe0\x81\x81z", {0xFE, 'z'}},
    decoding{"surrogate", "\xed\xa0\x80z", {0xFE, 'z'}},
    decoding{"beyond_unicode", "\xf4\x90\x80\x80z", {0xFE, 'z'}},
    decoding{"cut_short_by_a_letter", "\xe2\x82z", {0xFE, 'z'}},
    decoding{"cut_short_by_escape", "\xc3\x1b[A", {0xFE, 0, 0x48}}));

// The z after each sequence shows where decoding resumed: a byte leaking out of the sequence would
// appear before it, and reading too far would swallow it. The huge parameter does not fit in 64
// bits and must not end up matching a known number. The NUL case gives its length because a plain
// literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(dropped_whole, key_decoding, testing::Values(
    decoding{"unknown_tilde_number", "\x1b[99~z", {'z'}},
    decoding{"tilde_without_number", "\x1b[~z", {'z'}},
    decoding{"bracketed_paste_marker", "\x1b[200~z", {'z'}},
    decoding{"device_attributes_report", "\x1b[?1;2cz", {'z'}},
    decoding{"intermediate_byte", "\x1b[1 qz", {'z'}},
    decoding{"kitty_key_report", "\x1b[97;5uz", {'z'}},
    decoding{"unknown_ss3", "\x1bOxz", {'z'}},
    decoding{"ss3_tilde", "\x1bO2~z", {'z'}},
    decoding{"unknown_linux_console", "\x1b[[Zz", {'z'}},
    decoding{"huge_parameter", "\x1b[99999999999999999999~z", {'z'}},
    decoding{"nul", std::string("\0z", 2), {'z'}}));

// A byte that cannot belong to the sequence ends it: the sequence is dropped,
// the byte counts on its own.
INSTANTIATE_TEST_SUITE_P(cut_short, key_decoding, testing::Values(
    decoding{"by_another_sequence", "\x1b[1\x1b[A", {0, 0x48}},
    decoding{"by_ctrl_c", "\x1b[1\x03", {3}},
    decoding{"by_non_ascii", "\x1b[12\xc3\xa9z", {0x82, 'z'}},
    decoding{"linux_console_by_enter", "\x1b[[\r", {13}}));

class escape_timing : public testing::Test {
protected:
    // Only feeds, without time_passed, so a test decides itself whether the decoder hears of the
    // time between two reads.
    void at(uint64_t micros, const std::string &bytes) { feed(decoder, bytes, micros); }
    // Reports the time first and then drains, so the result includes an ESC whose wait ends
    // exactly at this moment.
    values after(uint64_t micros)
    {
        decoder.time_passed(micros);
        return drain(decoder);
    }

    key_decoder decoder;
    const uint64_t wait = key_decoder::escape_wait_micros;
};

// The end of the wait is inclusive: one microsecond earlier there is no key yet, and at 1000 +
// wait the 27 appears. With nothing left open, the deadline goes back to no_deadline.
TEST_F(escape_timing, lone_escape_counts_once_the_wait_is_over)
{
    at(1000, "\x1b");
    EXPECT_EQ(decoder.deadline(), 1000 + wait);
    EXPECT_EQ(after(1000 + wait - 1), values{});
    EXPECT_EQ(after(1000 + wait), values{27});
    EXPECT_EQ(decoder.deadline(), key_decoder::no_deadline);
}

// The ESC key acts within 20 ms of its byte, fast enough to feel at once.
TEST_F(escape_timing, lone_escape_is_the_escape_key_after_20_ms)
{
    // Literal times are used here instead of the wait constant, so this test fails if the constant
    // moves away from 20000 microseconds.
    at(5000, "\x1b");
    EXPECT_EQ(after(5000 + 19999), values{});
    EXPECT_EQ(after(5000 + 20000), values{27});
}

// The last moment at which a letter still joins the ESC. Reporting wait - 1 beforehand must not
// settle the ESC early.
TEST_F(escape_timing, letter_within_the_wait_is_alt)
{
    at(0, "\x1b");
    decoder.time_passed(wait - 1);
    at(wait - 1, "x");
    EXPECT_EQ(drain(decoder), (values{0, 0x2D}));
}

// One microsecond later than the Alt case: the ESC is already settled as 27, so x stands for
// itself.
TEST_F(escape_timing, letter_after_the_wait_is_its_own_key)
{
    at(0, "\x1b");
    decoder.time_passed(wait);
    at(wait, "x");
    EXPECT_EQ(drain(decoder), (values{27, 'x'}));
}

// ESC O may be Alt-O or the start of a function key, so the O begins a new wait at its own
// arrival. With a wait of 20000 the O comes at 19999, nothing is given at 39998, and Alt-O follows
// at 39999.
TEST_F(escape_timing, esc_o_left_alone_is_alt_o)
{
    at(0, "\x1b");
    at(wait - 1, "O");
    EXPECT_EQ(after(2 * wait - 2), values{});
    EXPECT_EQ(after(2 * wait - 1), (values{0, 0x18}));
}

// Once ESC [ has a parameter it can no longer be a lone ESC or an Alt key, so no deadline runs.
// The halves 2 and 4~ join to the number 24, which is F12, even ten waits apart.
TEST_F(escape_timing, sequence_split_across_reads_still_decodes)
{
    at(0, "\x1b[2");
    EXPECT_EQ(decoder.deadline(), key_decoder::no_deadline);
    EXPECT_EQ(after(10 * wait), values{});
    at(10 * wait, "4~");
    EXPECT_EQ(drain(decoder), (values{0, 0x86}));
}

// Reads of the terminal at the times they came, with no look at the clock
// between them (the reader was busy): the ESC wait is measured between the
// bytes' arrivals, whatever keys wait before them.
struct timed_read {
    // Arrival time of the read. The cases list their reads in ascending order.
    uint64_t micros;
    std::string bytes;
};

struct timed_decoding {
    const char *name;
    std::vector<timed_read> reads;
    values keys;
};

std::ostream &operator<<(std::ostream &out, const timed_decoding &d) { return out << d.name; }

class timed_key_decoding : public testing::TestWithParam<timed_decoding> {};

// No time_passed is called between reads, so feed itself has to settle an ESC whose wait ran out
// before the new bytes came. The single call after the loop, one full wait past the last read,
// releases an ESC that is still open at the end.
TEST_P(timed_key_decoding, gives_the_keys_as_they_came)
{
    key_decoder decoder;
    uint64_t last = 0;
    for (const timed_read &r : GetParam().reads) {
        feed(decoder, r.bytes, r.micros);
        last = r.micros;
    }
    decoder.time_passed(last + key_decoder::escape_wait_micros);
    EXPECT_EQ(drain(decoder), GetParam().keys);
}

const uint64_t escape_wait = key_decoder::escape_wait_micros;
// Parentheses matter here and in the next constant: with braces, both would become lists of two
// elements instead of repeated ones.
const std::string fifteen_keys(15, 'a');
const values fourteen_keys(14, 'a');

// Takes front by value, so appending to it leaves the shared constants unchanged.
values plus(values front, const values &back)
{
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

// In the first case ESC comes at 1000 and x at 81000, which is 80000 apart, so they are two keys
// although three dashes were still waiting to be read. In the ESC O case the A comes exactly one
// wait later and is a letter, not the end of a cursor key sequence.
INSTANTIATE_TEST_SUITE_P(escape_wait_between_arrivals, timed_key_decoding, testing::Values(
    timed_decoding{"letter_80_ms_after_escape_behind_waiting_keys",
                   {{0, "---"}, {1000, "\x1b"}, {81000, "x"}}, {'-', '-', '-', 27, 'x'}},
    timed_decoding{"letter_just_after_the_wait", {{0, "\x1b"}, {escape_wait, "x"}}, {27, 'x'}},
    timed_decoding{"letter_just_within_the_wait_behind_waiting_keys",
                   {{0, "---\x1b"}, {escape_wait - 1, "x"}}, {'-', '-', '-', 0, 0x2D}},
    timed_decoding{"escape_after_the_wait", {{0, "\x1b"}, {escape_wait, "\x1b"}}, {27, 27}},
    timed_decoding{"letter_after_a_lone_esc_o", {{0, "\x1bO"}, {escape_wait, "A"}}, {0, 0x18, 'A'}},
    timed_decoding{"sequence_with_a_parameter_has_no_wait", {{0, "\x1b[2"}, {10 * escape_wait, "4~"}}, {0, 0x86}}));

// Fifteen keys wait; an ESC that comes then takes the newest one's place,
// whatever it was, and every other key is lost.
INSTANTIATE_TEST_SUITE_P(full_buffer, timed_key_decoding, testing::Values(
    timed_decoding{"escape_in_the_same_read", {{0, fifteen_keys + "\x1b"}}, plus(fourteen_keys, {27})},
    timed_decoding{"escape_alone_later", {{0, fifteen_keys}, {300000, "\x1b"}}, plus(fourteen_keys, {27})},
    timed_decoding{"escape_then_keys_that_are_lost", {{0, fifteen_keys + "\x1b"}, {escape_wait, "bcd"}},
                   plus(fourteen_keys, {27})},
    timed_decoding{"escape_before_a_key_without_alt", {{0, fifteen_keys + "\x1b "}}, plus(fourteen_keys, {27})},
    timed_decoding{"in_place_of_a_cursor_key", {{0, std::string(14, 'a') + "\x1b[A\x1b"}},
                   plus(fourteen_keys, {27})},
    timed_decoding{"an_alt_key_is_lost_like_any", {{0, fifteen_keys + "\x1bx"}}, values(15, 'a')},
    timed_decoding{"letter_is_lost", {{0, fifteen_keys + "b"}}, values(15, 'a')}));

// Whether the bell is due after each read: once keys were lost, at most once
// a frame however many are lost.
struct bell_case {
    const char *name;
    std::vector<timed_read> reads;
    // One expected answer for each read, in the same order.
    std::vector<bool> bells;
    // Number of take_key calls made just before the last read, to make room in a full buffer.
    size_t taken_before_last_read = 0;
};

std::ostream &operator<<(std::ostream &out, const bell_case &c) { return out << c.name; }

class lost_key_bell : public testing::TestWithParam<bell_case> {};

// Nothing is drained between reads, so the buffer stays full unless the case takes values before
// its last read. Each turn feeds, reports the time and only then asks for the bell, so a key lost
// when an ESC is settled counts in the same turn.
TEST_P(lost_key_bell, rings_at_most_once_a_frame)
{
    const bell_case &c = GetParam();
    key_decoder decoder;
    std::vector<bool> bells;
    for (size_t i = 0; i < c.reads.size(); ++i) {
        if (i + 1 == c.reads.size())
            for (size_t taken = 0; taken < c.taken_before_last_read; ++taken)
                decoder.take_key();
        feed(decoder, c.reads[i].bytes, c.reads[i].micros);
        decoder.time_passed(c.reads[i].micros);
        bells.push_back(decoder.bell_due(c.reads[i].micros));
    }
    EXPECT_EQ(bells, c.bells);
}

// Spreads the reads evenly from time 0. The last one still falls before frame_micros, since i
// stays below reads, so only one bell may ring for the whole paste.
std::vector<timed_read> paste_in_one_frame(size_t reads, size_t keys_each)
{
    std::vector<timed_read> out;
    for (size_t i = 0; i < reads; ++i)
        out.push_back({i * (frame_micros - 1) / reads, std::string(keys_each, 'p')});
    return out;
}

// A key lost at frame_micros - 1 is silent after a bell at 0, and one lost at frame_micros rings
// again. In the ESC case the first ESC is settled by the second and displaces a waiting key, which
// counts as a loss. In the last case one key is taken first, so c finds room and no bell is due.
INSTANTIATE_TEST_SUITE_P(lost_keys, lost_key_bell, testing::Values(
    bell_case{"fifteen_keys_lose_none", {{0, fifteen_keys}}, {false}},
    bell_case{"the_sixteenth_is_lost", {{0, fifteen_keys + "b"}}, {true}},
    bell_case{"an_escape_in_a_key_s_place", {{0, fifteen_keys}, {frame_micros, "\x1b\x1b"}}, {false, true}},
    bell_case{"a_paste_within_a_frame_rings_once", paste_in_one_frame(100, 30), [] {
                  // The first read of 30 keys already overflows the buffer, so the only bell
                  // belongs to index 0.
                  std::vector<bool> once(100, false);
                  once[0] = true;
                  return once;
              }()},
    bell_case{"lost_again_a_frame_later", {{0, fifteen_keys + "b"}, {frame_micros - 1, "c"}, {frame_micros, "d"}},
              {true, false, true}},
    bell_case{"nothing_lost_after_the_bell", {{0, fifteen_keys + "b"}, {2 * frame_micros, "c"}}, {true, false}, 1}));

// Every row of the decoder's tables, in each form a terminal sends it.
TEST(key_tables, every_sequence_row_gives_its_key)
{
    // Walks the tables the decoder exports, so a row added there is tested without a change here.
    // The parameter of a row selects the byte forms: two special values mark the Linux console and
    // the letter-ended keys, and any other value is the number before a tilde.
    for (size_t i = 0; i < key_sequence_count; ++i) {
        const key_sequence &row = key_sequences[i];
        std::vector<std::string> forms;
        if (row.parameter == key_sequence::linux_console) {
            forms = {std::string("\x1b[[") + char(row.final_byte)};
        } else if (row.parameter == key_sequence::any_parameter) {
            forms = {std::string("\x1b[") + char(row.final_byte), std::string("\x1bO") + char(row.final_byte),
                     std::string("\x1b[1;5") + char(row.final_byte)};
        } else {
            std::string number = std::to_string(row.parameter);
            forms = {"\x1b[" + number + "~", "\x1b[" + number + ";2~"};
        }
        // Leaves the ESC byte out of the message, since a terminal showing it would act on it.
        for (const std::string &bytes : forms)
            EXPECT_EQ(decode(bytes), (values{0, row.scan_code})) << "row " << i << ": " << bytes.substr(1);
    }
}

TEST(key_tables, every_alt_punctuation_row_gives_its_key)
{
    for (size_t i = 0; i < alt_punctuation_count; ++i) {
        const alt_key &row = alt_punctuation[i];
        EXPECT_EQ(decode(std::string("\x1b") + char(row.character)), (values{0, row.scan_code})) << row.character;
    }
}

// In a locale of a single-byte character set (here ISO 8859-1, whose bytes
// are their Unicode values) each byte is a character.
TEST(single_byte_locale, each_byte_is_one_character)
{
    unsigned char latin1[128];
    // The counter is an int because an unsigned char could never exceed FFh and the loop would not
    // end.
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        latin1[byte - 0x80] = uint8_t(key_decoder::key_value_of(uint32_t(byte)));
    key_decoder decoder;
    decoder.read_single_bytes(latin1);
    // C3h A9h would be one e acute in UTF-8, but here it is two characters, neither in code page
    // 437, so FEh comes twice. E9h after ESC has no Alt code and leaves the 27 on its own.
    feed(decoder, "\xe9\xc3\xa9\x1b\xe9", 0);
    EXPECT_EQ(drain(decoder), (values{0x82, 0xFE, 0xFE, 27, 0x82}));
}

// One round of the burst: characters, a known and an unknown sequence, a
// UTF-8 character and an Alt key; five keys.
const std::string burst_round = "ab\x1b[A\x1b[99~\xc3\xa9\x1bn";
// Seven values for five keys: the cursor key and Alt-N take two each, and the unknown sequence ESC
// [ 99 ~ gives none.
const values burst_round_keys = {'a', 'b', 0, 0x48, 0x82, 0, 0x31};
const size_t megabyte = 1 << 20;

// Adds whole rounds only, so the input never ends inside a sequence. A round has 14 bytes, which
// makes 74898 rounds and 1048572 bytes.
std::string megabyte_burst()
{
    std::string bytes;
    while (bytes.size() + burst_round.size() <= megabyte)
        bytes += burst_round;
    return bytes;
}

// Feeding a single byte at a time splits every sequence at every position, and draining after each
// byte keeps the buffer from filling. The time stays 0, so no ESC runs out of its wait between two
// bytes.
TEST(key_burst, reader_taking_each_key_as_it_comes_loses_nothing)
{
    const std::string bytes = megabyte_burst();
    key_decoder decoder;
    size_t rounds = bytes.size() / burst_round.size();
    values keys;
    for (size_t i = 0; i < bytes.size(); ++i) {
        decoder.feed(reinterpret_cast<const unsigned char *>(bytes.data()) + i, 1, 0);
        values some = drain(decoder);
        keys.insert(keys.end(), some.begin(), some.end());
    }
    ASSERT_EQ(keys.size(), rounds * burst_round_keys.size());
    // ASSERT stops at the first wrong value, where EXPECT could report hundreds of thousands after
    // one slip.
    for (size_t i = 0; i < keys.size(); ++i)
        ASSERT_EQ(keys[i], burst_round_keys[i % burst_round_keys.size()]) << "at value " << i;
}

// As the PC's keyboard buffer: 15 keys wait, the rest are lost, and the
// keys typed once there is room again are kept.
TEST(key_burst, keys_beyond_fifteen_are_lost_whole_and_decoding_goes_on)
{
    key_decoder decoder;
    feed(decoder, megabyte_burst(), 0);
    values kept = drain(decoder);

    // Fifteen keys are exactly three rounds of five, 21 values in all. Every ESC in the burst
    // belongs to a sequence or an Alt key, so none takes the place of the newest waiting key.
    values three_rounds;
    for (int round = 0; round < 3; ++round)
        three_rounds.insert(three_rounds.end(), burst_round_keys.begin(), burst_round_keys.end());
    EXPECT_EQ(kept, three_rounds);
    feed(decoder, "\x1b[B", 0);
    EXPECT_EQ(drain(decoder), (values{0, 0x50}));
}

// A key without a character code leaves the buffer once its 0 is read.
TEST(key_burst, the_scan_code_still_comes_after_the_buffer_fills_again)
{
    // Reading the 0 frees the key's place while its scan code is still owed. Of the twenty x that
    // follow fifteen therefore fit, and 48h comes out ahead of them.
    key_decoder decoder;
    feed(decoder, "\x1b[A", 0);
    EXPECT_EQ(decoder.take_key(), 0);
    feed(decoder, std::string(20, 'x'), 0);
    values rest = drain(decoder);
    EXPECT_EQ(rest, (values{0x48, 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'}));
}

} // namespace
