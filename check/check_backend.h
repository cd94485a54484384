// The card's side of the check, chosen when linking: the real card (host) or
// the simulated one.
#pragma once

#include <stdio.h>

// The program's name for --help and --version.
extern const char check_program[];
// What --help says of the card after its first lines; may be empty.
extern const char check_card_note[];

// Sets up the card's side from the arguments that are not the check's own
// (argv[0] is the program, argv[argc] is null). Bad usage ends the program
// through platform_fail.
void check_backend_start(int argc, char **argv);

// The help lines of the backend's options.
void check_backend_help(FILE *out);
