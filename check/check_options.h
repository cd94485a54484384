// The check's command line: its own options, each value checked before the
// card is touched, and the words left to the card's side.
#pragma once

#include <string>
#include <vector>

#include "record/run_identity.h"
#include "results/store_url.h"

struct check_options {
    long passes = 3;
    const char *junit_path = nullptr;
    const char *json_path = nullptr;
    // What names the run, as given (record/identity_options.h); the station
    // the host name unless given, the run id "" unless given (made at the run).
    run_identity identity;
    long fixture_limit = 0;  // insertions of the fixture past which the check warns; 0: none
    bool record = true;
    bool marginal_fails = false;  // a pair that settles late fails the card
    std::string given_store;  // --db
    store_choice store;       // where the run is recorded, or why there is no place for it
    int progress_fd = -1;     // --progress-fd, or -1
    std::vector<char *> backend_args;  // null-terminated, the program first
};

// The options of argv. --help and --version are answered here, the program
// then ending with status 0; bad usage ends it through platform_fail.
check_options parse_check_options(int argc, char **argv);
