// The card's side of the station, chosen when linking: the real cards of
// this PC (tarnovelix-station, whose checks are tarnovelix-check) or the
// simulated ones (tarnovelix-station-sim, tarnovelix-check-sim).
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

// The program's name for --help and --version, and the check it runs.
extern const char station_program[];
extern const char station_check_program[];

// Sets up the card's side from the arguments that are not the station's own
// (argv[0] is the program, argv[argc] is null); bad usage ends the program
// through platform_fail. Returns the arguments that every check is given
// for it (the simulator's options), without --card, which the station
// gives each check for its own card.
std::vector<std::string> station_backend_start(int argc, char **argv);

// The help lines of the backend's options.
void station_backend_help(FILE *out);
