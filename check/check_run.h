// One run of the check: the card found as the QC program finds it, each
// group driven in turn through the loopback connector and both read back for
// the passes asked, every faulty pair and direction named, the verdict and
// the reports written, the run recorded.
#pragma once

#include "check/check_options.h"

// The exit status: 0 every line pair good, 1 the card has a fault, 3 no
// card, 4 the run with its verdict kept on no disk (the verdict is still
// shown). Bad usage, a refused port and a verdict or report that cannot be
// written end the program through platform_fail (status 2).
int run_check(check_options options);
