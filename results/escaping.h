// Free text from the records (serials, operators, stations) made safe for
// the formats other programs read.
#pragma once

#include <string>
#include <string_view>

// A CSV field as RFC 4180 has it: quoted when it holds a comma, quote or line
// break; one that starts with =, +, -, @, TAB or CR, which a spreadsheet
// would run as a formula, with a ' before it.
std::string csv_field(const std::string &text);
// The same field added at the end of out.
void append_csv_field(std::string &out, std::string_view text);

// Text for HTML content and attribute values, shown as printable_text shows
// it: control characters as \xNN, bytes outside UTF-8 as U+FFFD.
std::string html_escaped(const std::string &text);

// The text's first most_characters characters (of UTF-8, a sequence cut
// nowhere), then "… (N more characters)" when it has more: what one free
// text may take of a page, cut where it shows.
std::string cut_text(const std::string &text, size_t most_characters);
