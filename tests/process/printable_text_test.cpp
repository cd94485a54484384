// Text from outside as the programs show it: every kind of byte that a
// terminal would act on, or that is not UTF-8, and text that stays as it is.
#include <gtest/gtest.h>

#include <string>

#include "platform/printable_text.h"

namespace {

struct printable_case {
    const char *what;
    std::string text, shown;
};

TEST(printable_text, shows_no_control_byte_and_only_valid_utf8)
{
    // Some literals are split because a hex escape takes every hex digit after it: unsplit, \x9B
    // and 2J would read as \x9B2 and J. The NUL row gives its length, as the text would otherwise
    // end at the NUL.
    const printable_case cases[] = {
        {"ASCII", "SN-0042 <ann> & 'b'", "SN-0042 <ann> & 'b'"},
        {"UTF-8 of every length", "J\xC3\xB6rg \xE2\x80\x94 \xF0\x9F\x94\xA7", "J\xC3\xB6rg \xE2\x80\x94 \xF0\x9F\x94\xA7"},
        {"an ESC sequence", "\x1B[2J\x1B]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        {"TAB, CR, LF, DEL", "a\tb\rc\nd\x7F", "a\\x09b\\x0Dc\\x0Ad\\x7F"},
        {"C1 controls", "\xC2\x9B" "2J\xC2\x85", "\\u009B2J\\u0085"},
        {"a byte that no UTF-8 holds", "\xFF", "\xEF\xBF\xBD"},
        {"a lone continuation byte", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
        {"a sequence cut short", "\xE2\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an overlong NUL in three bytes", "\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"U+10FFFF itself", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"a right-to-left override, then its end", "SN-\xE2\x80\xAE" "2400\xE2\x80\xAC", "SN-\\u202E2400\\u202C"},
        {"each bidirectional control",
         "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8"
         "\xE2\x81\xA9",
         "\\u061C\\u200E\\u200F\\u202A\\u202B\\u202D\\u2066\\u2067\\u2068\\u2069"},
        {"zero-width space, non-joiner, joiner, word joiner, byte order mark",
         "a\xE2\x80\x8B" "b\xE2\x80\x8C" "c\xE2\x80\x8D" "d\xE2\x81\xA0" "e\xEF\xBB\xBF",
         "a\\u200Bb\\u200Cc\\u200Dd\\u2060e\\uFEFF"},
        {"their printable neighbours", "\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xAF\xE2\x80\xB0",
         "\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xAF\xE2\x80\xB0"},
    };
    // The comparison is byte for byte, and a row that fails is named without stopping the rows
    // after it.
    for (const auto &c : cases)
        EXPECT_EQ(printable_text(c.text), c.shown) << c.what;
}

} // namespace
