// The pieces the page's inline SVG charts are drawn with, their texts
// escaped; coordinates to a tenth of a unit.
#pragma once

#include <string>

// "12.5"
std::string number(double value);
std::string svg_text(double x, double y, const std::string &text, const char *anchor = "middle",
                     const char *extra = "");
std::string svg_rect(double x, double y, double width, double height, const char *fill, const std::string &title);
std::string svg_line(double x1, double y1, double x2, double y2, const char *css_class);
