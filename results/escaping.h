// Free text from the records (serials, operators, stations) made safe for
// the formats other programs read.
#pragma once

#include <string>

// A CSV field as RFC 4180 has it: quoted when it holds a comma, quote or line break.
std::string csv_field(const std::string &text);

// Text for HTML content and attribute values.
std::string html_escaped(const std::string &text);
