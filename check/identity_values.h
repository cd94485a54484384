// The options that name a run (record/identity_options.h) as the check and
// the station read them from their command lines: one reading for both, so
// that each refuses a value as the other would.
#pragma once

#include "platform/command_line.h"
#include "record/run_identity.h"

enum class identity_reader { check, station };

// The word at hand is an identity option that reader takes: moves past it
// and its value, which then fills its field of identity. A value that its
// rule refuses ends the program ("bad value 'VALUE' for OPTION: ..."); a
// missing value throws usage_error.
bool take_identity_option(command_line &words, identity_reader reader, run_identity &identity);
