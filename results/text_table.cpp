#include "results/text_table.h"

#include <stdio.h>

#include <algorithm>

std::string aligned_table(const std::vector<std::vector<std::string>> &rows, const std::vector<bool> &right)
{
    std::vector<size_t> widths(right.size(), 0);
    for (const auto &row : rows)
        for (size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row[column].size());
    std::string text;
    for (const auto &row : rows) {
        std::string line;
        for (size_t column = 0; column < row.size(); ++column) {
            std::string cell = row[column];
            for (char &c : cell)
                if ((unsigned char)c < 0x20 || c == 0x7f)
                    c = '?';
            std::string padding(widths[column] - cell.size(), ' ');
            if (column > 0)
                line += "  ";
            line += right[column] ? padding + cell : cell + padding;
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        text += line + "\n";
    }
    return text;
}

std::string csv_field(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string html_escaped(const std::string &text)
{
    std::string escaped;
    for (char c : text) {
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

std::string percent_text(double share)
{
    if (share < 0)
        return "-";
    char text[16];
    snprintf(text, sizeof text, "%.1f %%", share);
    return text;
}
