/*
 * Builds the page around the search box and the figures' iframe, and the Content-Security-Policy
 * strings for it. The page names page_policy(true) in its own meta element, and served_policy
 * extends the same text, so the two cannot drift apart. Nothing is kept between calls.
 */
#include "results/wall_page.h"

#include "results/escaping.h"

namespace {

const char style[] = R"(* { box-sizing: border-box; }
html, body { height: 100%; margin: 0; }
body { display: flex; flex-direction: column; font: 10pt/1.3 "DejaVu Sans", Arial, sans-serif; color: #222; }
form#search { flex: none; width: 100%; max-width: 190mm; margin: 0 auto; padding: 2mm 0; }
form#search input { font-size: 12pt; width: 40mm; }
a { color: #1f4f8f; }
iframe#figures { flex: auto; display: block; width: 100%; border: 0; }
)";

} // namespace

std::string page_policy(bool holds_frame)
{
    // form-action does not fall back to default-src, so it is spelt out; frame-src does, so
    // without holds_frame 'none' blocks every frame.
    return std::string("default-src 'none'; style-src 'unsafe-inline'; form-action 'self'") +
           (holds_frame ? "; frame-src 'self'" : "");
}

std::string served_policy(bool holds_frame) { return page_policy(holds_frame) + "; frame-ancestors 'self'"; }

std::string wall_page(const std::string &query, const std::string &serial)
{
    // Path and query are escaped together, as the & between two parameters stands inside an
    // attribute; an empty query adds no "?".
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
           page_policy(true) + "\"><title>tarnovelix-qc station records</title><style>" + style +
           "</style></head><body>\n<form id=\"search\" method=\"get\" action=\"/\"><label>Serial <input "
           "type=\"search\" name=\"serial\" value=\"" +
           html_escaped(serial) +
           "\" required></label> <button type=\"submit\">Find the card</button> <a href=\"/\">the whole "
           "line</a></form>\n<iframe id=\"figures\" name=\"figures\" title=\"the station records\" src=\"" +
           html_escaped("/figures" + (query.empty() ? std::string() : "?" + query)) + "\"></iframe>\n</body></html>\n";
}
