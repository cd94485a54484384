// The simulator's command line, as tarnovelix-qc-sim and tarnovelix-check-sim
// take it: the options read into a sim_config, the help text, and arguments as
// error lines show them.
#pragma once

#include "platform/sim/sim_card.h"

enum sim_action { sim_run, sim_show_help, sim_show_version, sim_bad_usage };

// Reads the options into config (which starts from the defaults). On
// sim_bad_usage, error holds one line naming the option and what is accepted,
// without the program's name.
sim_action sim_options_parse(int argc, char **argv, sim_config *config, char *error, int error_size);

// An argument as an error line shows it: a control character as '?', so that
// the error stays one line, and a long one cut short, so that what follows it
// in the line still fits.
class shown_argument {
public:
    explicit shown_argument(const char *arg);
    const char *text() const { return text_; }

private:
    static const unsigned most_bytes = 64;
    char text_[most_bytes + sizeof "..."];
};

// One line per option.
extern const char sim_options_help[];
