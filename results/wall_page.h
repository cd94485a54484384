// serve's page at /: the serial search box, and the figures in a frame that
// alone asks for itself again, so that a refresh never wipes what is being
// typed into the box. The frame's page is write_page's, at /figures with
// the same query.
#pragma once

#include <string>

// The policy a served page and the report's file say of themselves:
// nothing fetched, no script, forms sent only here; the page holding the
// frame may frame this server's own.
std::string page_policy(bool holds_frame);
// What serve's header says besides: neither page is shown in a frame of
// another site (which only a header can say).
std::string served_policy(bool holds_frame);

// The page; query: the request's query as the frame asks for it again,
// each name and value percent-encoded ("station=st-2&page=2"), or "".
// serial: the one searched for, shown in the box.
std::string wall_page(const std::string &query, const std::string &serial);
