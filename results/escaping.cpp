#include "results/escaping.h"

#include <string.h>

#include "platform/printable_text.h"

std::string csv_field(const std::string &text)
{
    // A spreadsheet runs a field that starts so as a formula (=HYPERLINK(...),
    // @SUM(...), +1-2): the quote before it keeps it text.
    std::string field = !text.empty() && text[0] != '\0' && strchr("=+-@\t\r", text[0]) ? "'" + text : text;
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string html_escaped(const std::string &text)
{
    std::string escaped;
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
