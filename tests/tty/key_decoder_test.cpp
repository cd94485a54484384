#include "platform/tty/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using values = std::vector<int>;

values drain(key_decoder &decoder)
{
    values out;
    while (decoder.has_key())
        out.push_back(decoder.take_key());
    return out;
}

void feed(key_decoder &decoder, const std::string &bytes, uint64_t now_micros)
{
    decoder.feed(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), now_micros);
}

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

std::ostream &operator<<(std::ostream &out, const decoding &d) { return out << d.name; }

class key_decoding : public testing::TestWithParam<decoding> {};

TEST_P(key_decoding, gives_the_pc_key_values)
{
    EXPECT_EQ(decode(GetParam().bytes), GetParam().keys);
}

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

INSTANTIATE_TEST_SUITE_P(linux_console_and_rxvt, key_decoding, testing::Values(
    decoding{"f1", "\x1b[[A", {0, 0x3B}},
    decoding{"f5", "\x1b[[E", {0, 0x3F}},
    decoding{"home", "\x1b[1~", {0, 0x47}},
    decoding{"end", "\x1b[4~", {0, 0x4F}},
    decoding{"rxvt_home", "\x1b[7~", {0, 0x47}},
    decoding{"rxvt_end", "\x1b[8~", {0, 0x4F}},
    decoding{"rxvt_f1", "\x1b[11~", {0, 0x3B}}));

INSTANTIATE_TEST_SUITE_P(alt, key_decoding, testing::Values(
    decoding{"alt_q", "\x1bq", {0, 0x10}},
    decoding{"alt_m", "\x1bm", {0, 0x32}},
    decoding{"alt_n", "\x1bn", {0, 0x31}},
    decoding{"alt_x", "\x1bx", {0, 0x2D}},
    decoding{"alt_shift_x", "\x1bX", {0, 0x2D}},
    decoding{"alt_a", "\x1b" "a", {0, 0x1E}},
    decoding{"alt_z", "\x1bz", {0, 0x2C}},
    decoding{"alt_1", "\x1b" "1", {0, 0x78}},
    decoding{"alt_9", "\x1b" "9", {0, 0x80}},
    decoding{"alt_0", "\x1b" "0", {0, 0x81}},
    decoding{"alt_punctuation_gives_nothing", "\x1b-x", {'x'}},
    decoding{"esc_before_esc", "\x1b\x1b[A", {27, 0, 0x48}},
    decoding{"esc_before_enter", "\x1b\r", {27, 13}},
    decoding{"alt_backspace", "\x1b\x7f", {27, 8}}));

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
    decoding{"utf8_character", "a\xc3\xa9" "b", {'a', 'b'}},
    decoding{"utf8_euro_sign", "\xe2\x82\xac", {}},
    decoding{"alt_utf8_character", "\x1b\xc3\xa9z", {'z'}},
    decoding{"nul", std::string("\0z", 2), {'z'}}));

// A byte that cannot belong to the sequence ends it: the sequence is dropped,
// the byte counts on its own.
INSTANTIATE_TEST_SUITE_P(cut_short, key_decoding, testing::Values(
    decoding{"by_another_sequence", "\x1b[1\x1b[A", {0, 0x48}},
    decoding{"by_ctrl_c", "\x1b[1\x03", {3}},
    decoding{"by_non_ascii", "\x1b[12\xc3\xa9z", {'z'}},
    decoding{"linux_console_by_enter", "\x1b[[\r", {13}}));

class escape_timing : public testing::Test {
protected:
    void at(uint64_t micros, const std::string &bytes) { feed(decoder, bytes, micros); }
    values after(uint64_t micros)
    {
        decoder.time_passed(micros);
        return drain(decoder);
    }

    key_decoder decoder;
    const uint64_t wait = key_decoder::escape_wait_micros;
};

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
    at(5000, "\x1b");
    EXPECT_EQ(after(5000 + 19999), values{});
    EXPECT_EQ(after(5000 + 20000), values{27});
}

TEST_F(escape_timing, letter_within_the_wait_is_alt)
{
    at(0, "\x1b");
    decoder.time_passed(wait - 1);
    at(wait - 1, "x");
    EXPECT_EQ(drain(decoder), (values{0, 0x2D}));
}

TEST_F(escape_timing, letter_after_the_wait_is_its_own_key)
{
    at(0, "\x1b");
    decoder.time_passed(wait);
    at(wait, "x");
    EXPECT_EQ(drain(decoder), (values{27, 'x'}));
}

TEST_F(escape_timing, esc_o_left_alone_is_alt_o)
{
    at(0, "\x1b");
    at(wait - 1, "O");
    EXPECT_EQ(after(2 * wait - 2), values{});
    EXPECT_EQ(after(2 * wait - 1), (values{0, 0x18}));
}

TEST_F(escape_timing, sequence_split_across_reads_still_decodes)
{
    at(0, "\x1b[2");
    EXPECT_EQ(decoder.deadline(), key_decoder::no_deadline);
    EXPECT_EQ(after(10 * wait), values{});
    at(10 * wait, "4~");
    EXPECT_EQ(drain(decoder), (values{0, 0x86}));
}

// One round of the burst: characters, a known and an unknown sequence, a
// UTF-8 character and an Alt key.
const std::string burst_round = "ab\x1b[A\x1b[99~\xc3\xa9\x1bn";
const values burst_round_keys = {'a', 'b', 0, 0x48, 0, 0x31};
const size_t megabyte = 1 << 20;

std::string megabyte_burst()
{
    std::string bytes;
    while (bytes.size() + burst_round.size() <= megabyte)
        bytes += burst_round;
    return bytes;
}

TEST(key_burst, reader_taking_what_fits_loses_nothing)
{
    const std::string bytes = megabyte_burst();
    key_decoder decoder;
    size_t fed = 0, rounds = bytes.size() / burst_round.size();
    values keys;
    while (fed < bytes.size()) {
        size_t chunk = std::min(decoder.room_for_bytes(), bytes.size() - fed);
        ASSERT_GT(chunk, 0u);
        decoder.feed(reinterpret_cast<const unsigned char *>(bytes.data()) + fed, chunk, 0);
        fed += chunk;
        // The reader takes some keys between reads, not all.
        for (int i = 0; i < 1000 && decoder.has_key(); ++i)
            keys.push_back(decoder.take_key());
    }
    values rest = drain(decoder);
    keys.insert(keys.end(), rest.begin(), rest.end());

    ASSERT_EQ(keys.size(), rounds * burst_round_keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        ASSERT_EQ(keys[i], burst_round_keys[i % burst_round_keys.size()]) << "at value " << i;
}

TEST(key_burst, overflow_drops_whole_keys_and_decoding_goes_on)
{
    const std::string bytes = megabyte_burst();
    key_decoder decoder;
    feed(decoder, bytes, 0);
    values kept = drain(decoder);

    ASSERT_LE(kept.size(), size_t(key_queue::capacity));
    ASSERT_GE(kept.size(), size_t(key_queue::capacity) - 1);
    for (size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(kept[i], burst_round_keys[i % burst_round_keys.size()]) << "at value " << i;
    feed(decoder, "\x1b[B", 0);
    EXPECT_EQ(drain(decoder), (values{0, 0x50}));
}

} // namespace
