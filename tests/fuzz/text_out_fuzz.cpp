// The free text of the station records (serial, operator, station) as the
// HTML report, the CSV export and the terminal's tables write it: every byte
// value in, nothing that could end a field, open a tag or steer a terminal
// out; the HTML form reads back to the text as printable_text shows it, the
// CSV form to the text itself, after the ' that keeps a formula text.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);

    std::string html = html_escaped(text);
    require(html.find_first_of("<>\"'") == std::string::npos);
    require(html_unescaped(html) == printable_text(text));

    // Read back as given, with the ' that keeps a formula text.
    std::string field = csv_read(csv_field(text));
    bool formula = !text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos;
    require(field == (formula ? "'" + text : text));

    std::string table = aligned_table({{text, "1"}}, {false, true});
    require(table.back() == '\n');
    for (size_t i = 0; i + 1 < table.size(); ++i)
        require((unsigned char)table[i] >= 0x20 && table[i] != 0x7f);
    return 0;
}
