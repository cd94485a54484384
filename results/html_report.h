// The engineer's page: one self-contained HTML document, its charts inline
// SVG, no script and nothing fetched from elsewhere. tarnovelix-results
// report writes it to a file, serve to each request; both make it from the
// store and the runs a filter chooses.
#pragma once

#include <stdint.h>

#include <ostream>
#include <string>

#include "results/store.h"

// The most of one free text (a serial, a station, a reason) that the page
// shows and holds: past it the page would grow with one run's text. Well
// past any text a check records, so that only text from elsewhere is cut.
const size_t text_shown = 1000;

struct page_options {
    std::string store;      // as messages name it
    int64_t generated_us = 0;  // when, in microseconds since 1970
    // Where the station, serial and pair named on the page lead. Empty: to
    // their places on the page itself (a file). Otherwise a prefix that the
    // filter's query parameter follows: "/?" makes "/?station=st-2",
    // "/?serial=SN03", "/?pair=5", each value percent-encoded.
    std::string links_base;
    // Days and hours in UTC rather than the local time zone (TZ). The
    // filter's dates are instants: dates_in_zone (arguments.h) makes the
    // days that filters() reads the zone's.
    bool utc = false;
    // A first-pass yield target in percent that marks the stations, days
    // and parts below it; negative: none.
    double target = -1;
    // The cards that failed listed this many to a page, the page'th (from
    // 1) on this one; 0: all of them. next_page_link: where the next page
    // is, its number after it ("/?station=st-2&page="); needed with a limit.
    size_t failing_per_page = 0;
    size_t page = 1;
    std::string next_page_link;
    // Served: in the frame of the wall page (wall_page.h), which holds the
    // search box, and a refresh every refresh_seconds (0: none).
    bool framed = false;
    int refresh_seconds = 0;
    // HTML put at the head of the page, under its title: serve's line now.
    std::string line_now;
};

// The page of the runs the filter chooses, written to out as it is made;
// false, and a page that says so, when they are none. store_error when the
// store fails; out's own state tells of a failed write.
bool write_page(results_store &store, const run_filter &filter, const page_options &options, std::ostream &out);
