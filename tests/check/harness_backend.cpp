// The check's card side in the scenario harness, which has set up the
// simulated card from the same options before the check runs.
#include "check/check_backend.h"

const char check_program[] = "tarnovelix-check-sim";

void check_backend_start(int, char **) {}

void check_backend_help(FILE *) {}
