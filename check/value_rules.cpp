/*
 * Reads the check's number options by counting leading digits, and gives 0 for a refused value;
 * the *_problem functions call the same parsers, so value and message cannot disagree.
 */
#include "check/value_rules.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

long check_passes_of(const std::string &value)
{
    size_t digits = strspn(value.c_str(), "0123456789");
    // The digits must be the whole value, which refuses "12a", "-3" and "". At most seven of them
    // keep atol within a long.
    long passes = digits > 0 && digits <= 7 && digits == value.size() ? atol(value.c_str()) : 0;
    return passes >= 1 && passes <= most_check_passes ? passes : 0;
}

std::string passes_problem(const std::string &value)
{
    return check_passes_of(value) ? "" : "expected a whole number from 1 to " + std::to_string(most_check_passes);
}

long fixture_limit_of(const std::string &value)
{
    size_t digits = strspn(value.c_str(), "0123456789");
    long limit = digits > 0 && digits <= 9 && digits == value.size() ? atol(value.c_str()) : 0;
    return limit >= 1 && limit <= most_fixture_insertions ? limit : 0;
}

std::string fixture_limit_problem(const std::string &value)
{
    return fixture_limit_of(value) ? ""
                                   : "expected a whole number from 1 to " + std::to_string(most_fixture_insertions);
}

std::string host_station_name()
{
    // The zeroed array and the byte held back keep the name terminated even where gethostname cuts
    // it.
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    return name_problem(name).empty() ? name : "";
}
