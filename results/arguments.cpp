/*
 * Reads the words of the command line into a run_filter and the values of single options, and puts
 * a filter back into words. Each reader looks at the current word and takes it only when it is its
 * own, so filters() can try one after another until the line ends. A value that cannot be used
 * ends in usage_error. In the filter, 0 for a date, an empty string for a name and a negative pair
 * mean that nothing was chosen.
 */
#include "results/arguments.h"

#include <ctype.h>
#include <stdlib.h>

#include "record/line_names.h"
#include "record/utc_time.h"

namespace {

// A day's start, or a time; until a day is until its end.
int64_t date_option(const std::string &name, const std::string &value, bool until)
{
    // The end is exclusive, so a whole day given as until becomes the start of the next one:
    // --since 2026-12-01 --until 2026-12-01 chooses that one day.
    int64_t micros;
    if (day_start(value, &micros))
        return until ? micros + day_us : micros;
    if (time_start(value, &micros))
        return micros;
    throw usage_error("bad value '" + value + "' for " + name +
                      ": expected a date YYYY-MM-DD or a UTC time YYYY-MM-DDTHH:MM:SS[.mmm]Z");
}

// "5" or "05": a line pair's number as the records and the tables show it.
int pair_option(const std::string &value)
{
    // One or two digits and nothing else, checked before std::stoi, which then can neither throw
    // nor overflow.
    if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(value) >= line_pairs)
        throw usage_error("bad value '" + value + "' for --pair: expected a line pair, 0 to " +
                          std::to_string(line_pairs - 1));
    return std::stoi(value);
}

// "--name VALUE" of a filter that takes a name, never an empty one.
bool text_filter(arguments &args, const char *name, const char *expected, std::string *value)
{
    if (!option(args, name, value))
        return false;
    // An empty name in the filter means no filter, so taking one here would silently choose more
    // runs than asked for.
    if (value->empty())
        throw usage_error("bad value '' for " + std::string(name) + ": expected " + expected);
    return true;
}

} // namespace

bool target_option(arguments &args, double *target)
{
    std::string value;
    if (!option(args, "--target", &value))
        return false;
    char *end = nullptr;
    // The first character must be a digit, which refuses the signs, leading spaces, "nan" and
    // "inf" that strtod takes. The -1 also ends the next test before it reads end, which is still
    // null then.
    double given = value.empty() || !isdigit((unsigned char)value[0]) ? -1 : strtod(value.c_str(), &end);
    if (given < 0 || given > 100 || *end != '\0')
        throw usage_error("bad value '" + value + "' for --target: expected a first-pass yield in percent, 0 to 100");
    *target = given;
    return true;
}

std::string arguments::take(const char *what)
{
    if (done())
        throw usage_error(std::string(what) + " missing; see --help");
    return command_line::take();
}

void arguments::expect_done() const
{
    if (!done())
        throw usage_error("unexpected argument '" + std::string(word()) + "'; see --help");
}

bool option(arguments &args, const char *name, std::string *value)
{
    const char *given;
    if (!args.take_value(name, &given))
        return false;
    *value = given;
    return true;
}

run_filter filters(arguments &args, const std::function<bool(arguments &)> &own)
{
    run_filter filter;
    std::string since, until, value;
    // The branches with empty bodies did their work in the condition, where text_filter() stored
    // the value. The command's own words are tried last, and a word nobody takes makes
    // expect_done() throw, so the loop cannot stand still.
    while (!args.done()) {
        if (option(args, "--since", &value)) {
            filter.since_us = date_option("--since", value, false);
            since = value;
        } else if (option(args, "--until", &value)) {
            filter.until_us = date_option("--until", value, true);
            until = value;
        } else if (text_filter(args, "--station", "a station's name", &filter.station) ||
                   text_filter(args, "--serial", "a card's serial", &filter.serial)) {
        } else if (option(args, "--pair", &value)) {
            filter.pair = pair_option(value);
        } else if (text_filter(args, "--part", "a part number", &filter.part) ||
                   text_filter(args, "--revision", "a part's revision", &filter.part_revision) ||
                   text_filter(args, "--lot", "a lot", &filter.lot) ||
                   text_filter(args, "--operator", "an operator's name", &filter.operator_name) ||
                   text_filter(args, "--fixture", "a fixture's name", &filter.fixture)) {
        } else if (!own || !own(args)) {
            args.expect_done();
        }
    }
    // Compared only when both are given.
    if (filter.since_us && filter.until_us && filter.until_us <= filter.since_us)
        throw usage_error("--until " + until + " is before --since " + since);
    return filter;
}

// Called after filters(). A date that divides evenly by day_us is taken as a day, and its day
// number looked up in the clock's zone; an until, already the start of the following day, moves
// the same way.
void dates_in_zone(run_filter &filter, const day_clock &clock)
{
    // A time given (not a whole UTC day) stays the instant it names.
    for (int64_t *date : {&filter.since_us, &filter.until_us})
        if (*date && *date % day_us == 0)
            *date = clock.day_start(long(*date / day_us));
}

std::string selection_text(const run_filter &filter, day_clock &clock)
{
    std::string text = filter.since_us || filter.until_us ? "runs" : "all runs";
    // A day as a day, a time to the millisecond.
    if (filter.since_us)
        text += " from " + (clock.day_start(clock.day(filter.since_us)) == filter.since_us
                                ? day_text(clock.day(filter.since_us))
                                : iso8601_utc(filter.since_us));
    // The last day included is shown, not the exclusive end: an until at the start of 2026-12-02
    // reads "to 2026-12-01".
    if (filter.until_us)
        text += clock.day_start(clock.day(filter.until_us)) == filter.until_us
                    ? " to " + day_text(clock.day(filter.until_us) - 1)
                    : " before " + iso8601_utc(filter.until_us);
    if (!filter.station.empty())
        text += " of station " + filter.station;
    if (!filter.serial.empty())
        text += (filter.station.empty() ? " of serial " : ", serial ") + filter.serial;
    struct {
        const std::string &value;
        const char *what;
    } names[] = {{filter.part, "part"},
                 {filter.part_revision, "revision"},
                 {filter.lot, "lot"},
                 {filter.operator_name, "operator"},
                 {filter.fixture, "fixture"}};
    for (const auto &name : names)
        if (!name.value.empty())
            text += std::string(", ") + name.what + " " + name.value;
    if (filter.pair >= 0)
        text += " in which " + pair_name(filter.pair) + " failed";
    return text;
}
