/*
 * Builds each SVG element as a string, coordinates passing through number() and texts through
 * html_escaped(), while anchor, fill, class and extra go in as the caller wrote them.
 */
#include "results/svg_drawing.h"

#include <stdio.h>

#include "results/escaping.h"

std::string number(double value)
{
    char text[32];
    // One decimal even for a whole value: 3 gives "3.0".
    snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string svg_text(double x, double y, const std::string &text, const char *anchor, const char *extra)
{
    // extra directly follows a closing quote, so a non-empty one must begin with a space.
    return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"" + anchor + "\"" + extra + ">" +
           html_escaped(text) + "</text>";
}

std::string svg_rect(double x, double y, double width, double height, const char *fill, const std::string &title)
{
    // Browsers show the title child as the rectangle's tooltip.
    return "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(width) + "\" height=\"" +
           number(height) + "\" fill=\"" + fill + "\"><title>" + html_escaped(title) + "</title></rect>";
}

std::string svg_line(double x1, double y1, double x2, double y2, const char *css_class)
{
    return "<line x1=\"" + number(x1) + "\" x2=\"" + number(x2) + "\" y1=\"" + number(y1) + "\" y2=\"" +
           number(y2) + "\" class=\"" + css_class + "\"/>";
}
