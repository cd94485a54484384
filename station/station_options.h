// The station's command line, and the command line it gives each check it
// starts.
#pragma once

#include <string>
#include <vector>

#include "record/run_identity.h"

struct station_options {
    std::string station;     // as given, or the host name
    run_identity given;      // what names every check of the shift, as given (--station, --part, ...)
    std::string store_url;   // as given to --db, or ""
    std::string reports;     // --reports DIR, or ""
    std::string passes;      // --passes N, or ""
    std::vector<char *> backend_args;  // null-terminated, the program first
};

// The options of argv. --help and --version are answered here, the program
// then ending with status 0; bad usage ends it through platform_fail.
station_options parse_station_options(int argc, char **argv);

// The arguments after the check's program for the check of that run (its
// serial, operator, run id and card's address filled in), the station's
// progress pipe on descriptor 3.
std::vector<std::string> check_arguments(const station_options &options, const run_identity &run);
