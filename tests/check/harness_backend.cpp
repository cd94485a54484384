// The check's card side in the scenario harness, which has set up the
// simulated card from the same options before the check runs, and the
// harness's entry into the check: its options read, one run.
#include "check/check_backend.h"
#include "check/check_options.h"
#include "check/check_run.h"

const char check_program[] = "tarnovelix-check-sim";
const char check_card_note[] = "";

int qc_main(int argc, char **argv) { return run_check(parse_check_options(argc, argv)); }

void check_backend_start(int, char **) {}

void check_backend_help(FILE *) {}
