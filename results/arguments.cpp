#include "results/arguments.h"

#include "record/utc_time.h"

namespace {

int64_t date_option(const std::string &name, const std::string &value)
{
    int64_t micros;
    if (!day_start(value, &micros))
        throw usage_error("bad value '" + value + "' for " + name + ": expected a date YYYY-MM-DD");
    return micros;
}

} // namespace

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

run_filter filters(arguments &args, std::string *selection, const std::function<bool(arguments &)> &own)
{
    run_filter filter;
    std::string since, until, value;
    while (!args.done()) {
        if (option(args, "--since", &value)) {
            filter.since_us = date_option("--since", value);
            since = value;
        } else if (option(args, "--until", &value)) {
            filter.until_us = date_option("--until", value) + day_us;
            until = value;
        } else if (option(args, "--station", &value)) {
            if (value.empty())
                throw usage_error("bad value '' for --station: expected a station's name");
            filter.station = value;
        } else if (!own || !own(args)) {
            args.expect_done();
        }
    }
    if (filter.since_us && filter.until_us && filter.until_us <= filter.since_us)
        throw usage_error("--until " + until + " is before --since " + since);
    if (selection) {
        *selection = since.empty() && until.empty() ? "all runs" : "runs";
        if (!since.empty())
            *selection += " from " + since;
        if (!until.empty())
            *selection += " to " + until;
        if (!filter.station.empty())
            *selection += " of station " + filter.station;
    }
    return filter;
}
