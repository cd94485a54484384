/*
 * Reads the operator's command line into station_options at start, and later writes from them the
 * command line of each check. A word is tried as help or version, then as an identity option, then
 * as one of the station's own; what none of them takes goes to the backend. Values are checked as
 * they are read, so that a bad one ends the program before the shift begins. The later half only
 * reads the options; serial, run id and card come from the caller.
 */
#include "station/station_options.h"

#include "check/identity_values.h"
#include "check/value_rules.h"
#include "platform/command_line.h"
#include "platform/process.h"
#include "record/identity_options.h"
#include "results/store_url.h"
#include "station/station_backend.h"

#include <ctype.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

namespace {

void show_help()
{
    printf("Usage: %s [OPTION]...\n"
           "The station an operator runs all shift: checks every card of the PC through\n"
           "its loopback connector, one check per card at once, each started by the\n"
           "card's serial number typed or scanned, and shows each card's PASS or FAIL.\n"
           "\n"
           "  --station TEXT   where the checks run, 1 to 64 printable characters\n"
           "                   (default: the host name)\n"
           "  --db URL         record the runs in sqlite:PATH or postgresql://...\n"
           "                   (default $TARNOVELIX_DB, else the user's results.sqlite)\n"
           "  --reports DIR    also write a JUnit and a JSON report of every run in DIR\n"
           "  --passes N       passes of each check, N 1 to 1000000 (default 3)\n"
           "  --part TEXT, --revision TEXT, --lot TEXT\n"
           "                   the cards' part number, revision and lot or work order,\n"
           "                   each 1 to 64 printable characters, for every check\n",
           station_program);
    station_backend_help(stdout);
    printf("\nExit status: 0 the shift ended, 2 bad usage or no terminal, 3 no card.\n");
}

// An empty problem means the value is good; any other text ends the program with the option, the
// value and the reason named.
void checked(const char *option, const std::string &value, const std::string &problem)
{
    if (!problem.empty())
        platform_fail("bad value '%s' for %s: %s", value.c_str(), option, problem.c_str());
}

// A report's file name: the serial with only letters, digits, '-' and '_'
// kept (a serial may hold '/' or start with '.'), and the time the check
// starts, so that a retest keeps the reports before it.
std::string report_name(const std::string &serial)
{
    std::string name;
    // Goes byte by byte: A/7 becomes A_7. The cast is needed because isalnum is undefined for a
    // negative char.
    for (char c : serial)
        name += isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    auto now = std::chrono::system_clock::now();
    time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same now as the seconds, so that both belong to one instant: 1700000000123 ms
    // since 1970 gives 20231114T221320 and .123.
    long millis = long(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    struct tm utc;
    gmtime_r(&seconds, &utc);
    char stamp[40];
    snprintf(stamp, sizeof stamp, "-%04d%02d%02dT%02d%02d%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return name + stamp;
}

} // namespace

station_options parse_station_options(int argc, char **argv)
{
    station_options options;
    // The backend reads its list as an argv: the program first and a null at the end, which main
    // leaves out of the count.
    options.backend_args.push_back(argv[0]);
    command_line words(argc, argv);
    try {
        while (!words.done()) {
            const char *value;
            if (help_or_version asked = words.take_help_or_version(); asked != help_or_version::neither)
                answer_help_or_version(asked, station_program, show_help);
            if (take_identity_option(words, identity_reader::station, options.given))
                continue;
            if (words.take_value("--db", &value)) {
                checked("--db", value, store_url_problem(value));
                options.store_url = value;
            } else if (words.take_value("--reports", &value)) {
                struct stat status;
                // Creating a file in a folder takes search permission besides write, hence X_OK.
                // stat follows links, so a link to a folder will do.
                if (stat(value, &status) != 0 || !S_ISDIR(status.st_mode) || access(value, W_OK | X_OK) != 0)
                    platform_fail("bad value '%s' for --reports: expected a folder to write reports in",
                                  value);
                options.reports = value;
            } else if (words.take_value("--passes", &value)) {
                checked("--passes", value, passes_problem(value));
                options.passes = value;
            } else {
                // Not refused here: the backend judges the words that the station does not know.
                options.backend_args.push_back(words.take());
            }
        }
    } catch (const usage_error &e) {
        platform_fail("%s", e.what());
    }
    // options.given keeps its empty station when the host name is used; check_arguments relies on
    // that to leave --station out.
    options.station = options.given.station;
    if (options.station.empty()) {
        options.station = host_station_name();
        if (options.station.empty())
            platform_fail("the host name cannot name the station; give --station TEXT");
    }
    options.backend_args.push_back(nullptr);
    return options;
}

std::vector<std::string> check_arguments(const station_options &options, const run_identity &run)
{
    std::vector<std::string> words{"--progress-fd", "3", "--card", run.card.pci_address};
    // Without --station the check takes the host name itself, as the station did.
    run_identity passed = run;
    passed.station = options.given.station;
    for (std::string &word : identity_arguments(passed))
        words.push_back(std::move(word));
    // An option left empty is not passed at all, so that the check falls back on its own default.
    auto add = [&words](const char *option, const std::string &value) {
        if (!value.empty()) {
            words.push_back(option);
            words.push_back(value);
        }
    };
    add("--db", options.store_url);
    add("--passes", options.passes);
    if (!options.reports.empty()) {
        // Built once for both reports: a second call could fall in another millisecond and give
        // the pair different names.
        std::string base = options.reports + "/" + report_name(run.serial);
        add("--junit", base + ".xml");
        add("--json", base + ".json");
    }
    return words;
}
