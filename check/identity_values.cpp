/*
 * Looks the word at hand up in the option table and stores a value that its rule accepts through
 * the option's member pointer.
 */
#include "check/identity_values.h"

#include "platform/process.h"
#include "record/identity_options.h"

bool take_identity_option(command_line &words, identity_reader reader, run_identity &identity)
{
    for (const auto &option : identity_options) {
        const char *value;
        // The reader is tested first, so an option the station does not take is left unconsumed.
        if ((reader == identity_reader::check || option.station_takes) && words.take_value(option.name, &value)) {
            std::string problem = option.problem(value);
            if (!problem.empty())
                platform_fail("bad value '%s' for %s: %s", value, option.name, problem.c_str());
            identity.*option.field = value;
            return true;
        }
    }
    return false;
}
