/*
 * Makes text fit to be put into CSV or HTML, and shortens long text without splitting a character.
 */
#include "results/escaping.h"

#include <string.h>

#include "platform/printable_text.h"

void append_csv_field(std::string &out, std::string_view text)
{
    // A spreadsheet runs a field that starts so as a formula (=HYPERLINK(...),
    // @SUM(...), +1-2): the quote before it keeps it text.
    bool formula = !text.empty() && text[0] != '\0' && strchr("=+-@\t\r", text[0]);
    bool quoted = false;
    for (char c : text)
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quoted = true;
            break;
        }
    // The outer quote comes before the formula's mark, which belongs to the field: -a,b becomes
    // "'-a,b".
    if (quoted)
        out += '"';
    if (formula)
        out += '\'';
    if (!quoted) {
        out += text;
        return;
    }
    for (char c : text) {
        // A quote inside a quoted field is doubled: a"b becomes "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

std::string csv_field(const std::string &text)
{
    std::string field;
    append_csv_field(field, text);
    return field;
}

std::string html_escaped(const std::string &text)
{
    std::string escaped;
    // Each character is replaced once, so the & of an entity just written is not escaped again.
    for (char c : printable_text(text)) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string cut_text(const std::string &text, size_t most_characters)
{
    // In UTF-8, bytes of the form 10xxxxxx continue a character.
    auto starts_character = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
    size_t characters = 0, end = text.size();
    // Goes on past the cut to count the rest: "abcdef" with 4 gives end 4 and 6 characters, so
    // "abcd" and "2 more characters".
    for (size_t i = 0; i < text.size(); ++i)
        if (starts_character(text[i]) && characters++ == most_characters)
            end = i;
    if (end == text.size())
        return text;
    size_t left_out = characters - most_characters;
    return text.substr(0, end) + "\xE2\x80\xA6 (" + std::to_string(left_out) + " more character" +
           (left_out == 1 ? ")" : "s)");
}
