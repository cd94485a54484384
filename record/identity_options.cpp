/*
 * Reads each field through the table's member pointer, so a new passed-on row reaches the command
 * line without a change here.
 */
#include "record/identity_options.h"

std::vector<std::string> identity_arguments(const run_identity &identity)
{
    std::vector<std::string> words;
    for (const auto &option : identity_options) {
        const std::string &value = identity.*option.field;
        if (option.passed_on && !value.empty()) {
            words.push_back(option.name);
            words.push_back(value);
        }
    }
    return words;
}
