#include "record/identity_options.h"

#include "record/value_rules.h"

const std::array<identity_option, 8> identity_options{{
    {"--serial", &run_identity::serial, serial_problem, false, true},
    {"--operator", &run_identity::operator_name, name_problem, false, true},
    {"--station", &run_identity::station, name_problem, true, true},
    {"--part", &run_identity::part, name_problem, true, true},
    {"--revision", &run_identity::part_revision, name_problem, true, true},
    {"--lot", &run_identity::lot, name_problem, true, true},
    {"--fixture", &run_identity::fixture, name_problem, false, false},
    {"--run-id", &run_identity::run_id, run_id_problem, false, true},
}};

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
