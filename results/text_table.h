// Tables for the terminal, and CSV and HTML text for other programs.
#pragma once

#include <string>
#include <vector>

// Columns padded to their widest cell; right-aligned where right[column].
// Control characters in a cell are shown as '?', so that no text from the
// store can steer the terminal.
std::string aligned_table(const std::vector<std::vector<std::string>> &rows, const std::vector<bool> &right);

// A CSV field as RFC 4180 has it: quoted when it holds a comma, quote or line break.
std::string csv_field(const std::string &text);

// Text for HTML content and attribute values.
std::string html_escaped(const std::string &text);

// "66.7 %", or "-" for a negative share (nothing to share).
std::string percent_text(double share);
