#include "record/value_rules.h"

#include <errno.h>
#include <locale.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <stdexcept>

#include "record/run_fields.h"
#include "record/run_record.h"

namespace {

// The characters of valid UTF-8 text, or -1 where it is not valid or holds a
// control character. Decoded as in C.UTF-8, whatever the user's locale; past
// U+10FFFF, where glibc still takes the old five- and six-byte forms, is not
// Unicode.
long printable_characters(const std::string &text)
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (utf8 == locale_t(0))
        throw std::runtime_error(std::string("cannot read text as UTF-8: ") + strerror(errno));
    locale_t earlier = uselocale(utf8);
    mbstate_t state{};
    long characters = 0;
    for (size_t i = 0; i < text.size(); ++characters) {
        wchar_t character;
        size_t length = mbrtowc(&character, text.data() + i, text.size() - i, &state);
        uint32_t code = uint32_t(character);
        bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
        if (length == size_t(-1) || length == size_t(-2) || length == 0 || control || code > 0x10FFFF) {
            characters = -1;
            break;
        }
        i += length;
    }
    uselocale(earlier);
    return characters;
}

} // namespace

std::string serial_problem(const std::string &value)
{
    bool printable = !value.empty() && long(value.size()) <= longest_name &&
                     std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7F; });
    return printable ? ""
                     : "expected 1 to " + std::to_string(longest_name) +
                           " printable ASCII characters without spaces";
}

std::string name_problem(const std::string &value)
{
    long characters = printable_characters(value);
    bool taken = characters >= 1 && characters <= longest_name && value.find_first_not_of(' ') != std::string::npos;
    return taken ? "" : "expected 1 to " + std::to_string(longest_name) + " printable characters";
}

std::string run_id_problem(const std::string &value)
{
    return is_run_id(value) ? "" : "expected 8-4-4-4-12 lower-case hexadecimal digits";
}
