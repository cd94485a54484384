// The free text of the station records (serial, operator, station) as the
// HTML report, the CSV export and the terminal's tables write it: every byte
// value in, nothing that could end a field, open a tag or steer a terminal
// out, nor a control that turns text around or hides in it; the HTML form
// reads back to the text as printable_text shows it, the CSV form to the
// text itself, after the ' that keeps a formula text.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "platform/printable_text.h"
#include "results/escaping.h"
#include "results/text_table.h"

namespace {

void require(bool condition)
{
    if (!condition)
        abort();
}

std::string html_unescaped(const std::string &html)
{
    static const std::pair<const char *, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string text;
    for (size_t i = 0; i < html.size();) {
        if (html[i] != '&') {
            text += html[i++];
            continue;
        }
        bool known = false;
        for (const auto &[entity, c] : entities) {
            if (html.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                text += c;
                i += std::char_traits<char>::length(entity);
                known = true;
                break;
            }
        }
        require(known);
    }
    return text;
}

std::string csv_read(const std::string &field)
{
    if (field.empty() || field[0] != '"') {
        require(field.find_first_of(",\"\r\n") == std::string::npos);
        return field;
    }
    require(field.size() >= 2 && field.back() == '"');
    std::string text;
    for (size_t i = 1; i + 1 < field.size(); ++i) {
        if (field[i] == '"') {
            require(field[i + 1] == '"' && i + 2 < field.size());
            ++i;
        }
        text += field[i];
    }
    return text;
}

// Whether the text, valid UTF-8, holds a bidirectional or zero-width control.
bool holds_invisible_control(const std::string &text)
{
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        auto byte = [&](size_t k) { return i + k < text.size() ? (unsigned char)text[i + k] : 0u; };
        if ((byte(0) == 0xD8 && byte(1) == 0x9C) || (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF))
            return true;
        if (byte(0) == 0xE2 && byte(1) == 0x80 &&
            ((byte(2) >= 0x8B && byte(2) <= 0x8F) || (byte(2) >= 0xAA && byte(2) <= 0xAE)))
            return true;
        if (byte(0) == 0xE2 && byte(1) == 0x81 && (byte(2) == 0xA0 || (byte(2) >= 0xA6 && byte(2) <= 0xA9)))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);

    std::string html = html_escaped(text);
    require(html.find_first_of("<>\"'") == std::string::npos);
    require(html_unescaped(html) == printable_text(text));
    require(!holds_invisible_control(html));

    // Read back as given, with the ' that keeps a formula text.
    std::string field = csv_read(csv_field(text));
    bool formula = !text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos;
    require(field == (formula ? "'" + text : text));

    std::string table = aligned_table({{text, "1"}}, {false, true});
    require(table.back() == '\n');
    for (size_t i = 0; i + 1 < table.size(); ++i)
        require((unsigned char)table[i] >= 0x20 && table[i] != 0x7f);
    require(!holds_invisible_control(table));
    return 0;
}
