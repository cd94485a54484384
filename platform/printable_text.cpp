#include "platform/printable_text.h"

#include <stdint.h>
#include <stdio.h>

namespace {

const char replacement[] = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at text[at] and its code point, or
// 0 where the bytes there are not one (overlong, a surrogate, past U+10FFFF,
// cut short).
size_t sequence_at(const std::string &text, size_t at, uint32_t *code)
{
    unsigned char lead = static_cast<unsigned char>(text[at]);
    // C0 and C1 could only start overlong forms, and F5 upwards only values past U+10FFFF, so they
    // get 0.
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                  : lead >= 0xF0 && lead <= 0xF4   ? 4
                                                                   : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    // Keeps the lead's payload bits: E2 82 AC has mask 0x0F and grows from 0x2 through 0x82 to
    // 0x20AC.
    uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (next & 0x3F);
    }
    // Indexed by length: E0 80 80 decodes to 0, under 0x800, and is refused.
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return length;
}

// Characters that no terminal or browser shows but that change how what
// follows them is shown: the bidirectional controls (an override turns
// "SN-0042" around) and the zero-width ones (two names that read the same).
bool invisible_control(uint32_t code)
{
    return code == 0x061C || (code >= 0x200B && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
           code == 0x2060 || (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF;
}

} // namespace

std::string printable_text(const std::string &text)
{
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        size_t length = sequence_at(text, at, &code);
        if (length == 0) {
            shown += replacement;
            ++at;
            continue;
        }
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0) || invisible_control(code)) {
            char escape[8];
            snprintf(escape, sizeof escape, code < 0x80 ? "\\x%02X" : "\\u%04X", unsigned(code));
            shown += escape;
        } else {
            shown.append(text, at, length);
        }
        at += length;
    }
    return shown;
}
