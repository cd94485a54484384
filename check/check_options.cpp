/*
 * Turns the command line into one check_options in a single pass over the words, then settles what
 * depends on several options together. Each value goes through a small reader that either returns
 * a usable value or ends the program through platform_fail, so the loop never carries a bad one
 * forward. Words that no branch claims are gathered for the card's side, which judges them later
 * in check_backend_start. The store and the station name are worked out after the loop, because
 * they depend on which options were given.
 */
#include "check/check_options.h"

#include "check/check_backend.h"
#include "check/identity_values.h"
#include "check/value_rules.h"
#include "platform/command_line.h"
#include "platform/process.h"
#include "results/store_url.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

void show_help()
{
    printf("Usage: %s [OPTION]...\n"
           "Checks the card's 64 lines through the loopback connector and names every\n"
           "faulty line pair.\n%s"
           "\n"
           "  --passes N       passes through the connector each way, N 1 to 1000000\n"
           "                   (default 3)\n"
           "  --junit FILE     also write the verdicts as JUnit XML, one test case per\n"
           "                   line pair and direction\n"
           "  --json FILE      also write the verdicts as JSON (its schema:\n"
           "                   share/tarnovelix-qc/tarnovelix-check-report.schema.json)\n"
           "  --serial TEXT    the card's serial number, 1 to 64 printable ASCII\n"
           "                   characters, no space\n"
           "  --operator TEXT  who runs the check, 1 to 64 printable characters\n"
           "  --station TEXT   where it runs, 1 to 64 printable characters (default: the\n"
           "                   host name)\n"
           "  --part TEXT, --revision TEXT, --lot TEXT\n"
           "                   the card's part number, its revision and its lot or work\n"
           "                   order, each 1 to 64 printable characters\n"
           "  --fixture TEXT   the loopback connector's name, 1 to 64 printable characters\n"
           "  --fixture-limit N  warn once the fixture has had more than N insertions\n"
           "  --db URL         record the run in sqlite:PATH or postgresql://...\n"
           "                   (default $TARNOVELIX_DB, else the user's results.sqlite)\n"
           "  --no-record      do not record the run\n"
           "  --marginal-fails fail a pair whose lines take more than 250 us to settle\n"
           "                   (of the 1 ms the check waits at most); without it such\n"
           "                   a pair is named marginal and the card may still pass\n"
           "  --progress-fd FD write the progress to the open descriptor FD, a line\n"
           "                   'DONE TOTAL' at each percent, for a program that shows it\n",
           check_program, check_card_note);
    // The backend's lines are printed between the check's own options and the exit statuses, so
    // they read as a continuation of the same option list.
    check_backend_help(stdout);
    printf("\nExit status: 0 every line pair good, 1 the card has a fault, 2 bad usage, port\n"
           "access refused, no I/O address, card in use, or the verdict or a report that\n"
           "cannot be written, 3 no card, 4 the run is not kept: neither its store nor the\n"
           "spool took it (the verdict is shown all the same).\n");
}

long passes_from(const char *value)
{
    long passes = check_passes_of(value);
    // Zero is the reader's failure value; the reason is worked out by a second call on the same
    // text, only once it has failed.
    if (passes == 0)
        platform_fail("bad value '%s' for --passes: %s", value, passes_problem(value).c_str());
    return passes;
}

long fixture_limit_from(const char *value)
{
    long limit = fixture_limit_of(value);
    // Zero cannot be a valid limit here: in check_options it means that no limit was given, and
    // the warning is then skipped.
    if (limit == 0)
        platform_fail("bad value '%s' for --fixture-limit: %s", value, fixture_limit_problem(value).c_str());
    return limit;
}

std::string host_name()
{
    std::string name = host_station_name();
    if (name.empty()) {
        // The name is read again only to quote it in the message. The zeroed buffer and the size
        // less one keep it terminated even if gethostname cuts a long name short.
        char raw[256] = "";
        if (gethostname(raw, sizeof raw - 1) != 0)
            raw[0] = '\0';
        platform_fail("the host name '%s' cannot name the station; give --station TEXT", raw);
    }
    return name;
}

int progress_fd_from(const char *value)
{
    size_t digits = strspn(value, "0123456789");
    // Digits only, at most four, so atoi cannot overflow: "12" gives 12, while "", "12x" and
    // "12345" give -1 and fail below. Descriptors 0 to 2 are refused as the standard streams.
    int fd = digits > 0 && digits <= 4 && value[digits] == '\0' ? atoi(value) : -1;
    if (fd < 3 || fcntl(fd, F_GETFD) < 0)
        platform_fail("bad value '%s' for --progress-fd: expected an open file descriptor from 3 up", value);
    // Never a wait for the reader: a line that does not fit is dropped.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // The flag set above belongs to the open file description, so other holders of the same
    // description see it as non-blocking too.
    return fd;
}

// Declared to return a pointer, though it never returns, so that it can stand as the other arm of
// the conditional expression that sets given_store.
[[noreturn]] const char *fail_empty_store_url()
{
    platform_fail("bad value '' for --db: %s", store_url_problem("").c_str());
}

// The store named by --db or TARNOVELIX_DB, checked before the card is
// touched; with no place for the default one (no HOME), the record says so.
store_choice store_from(const std::string &given)
{
    try {
        return choose_store(given);
    } catch (const std::invalid_argument &e) {
        platform_fail("%s", e.what());
    }
}

} // namespace

check_options parse_check_options(int argc, char **argv)
{
    check_options options;
    options.backend_args.push_back(argv[0]);
    command_line words(argc, argv);
    try {
        while (!words.done()) {
            const char *value;
            // Asked at each word in turn, so a bad value that stands before --help still ends the
            // program first.
            if (help_or_version asked = words.take_help_or_version(); asked != help_or_version::neither)
                answer_help_or_version(asked, check_program, show_help);
            if (take_identity_option(words, identity_reader::check, options.identity))
                continue;
            if (words.take_value("--passes", &value))
                options.passes = passes_from(value);
            else if (words.take_value("--junit", &value))
                options.junit_path = value;
            else if (words.take_value("--json", &value))
                options.json_path = value;
            else if (words.take_value("--fixture-limit", &value))
                options.fixture_limit = fixture_limit_from(value);
            else if (words.take_value("--db", &value))
                options.given_store = value[0] ? value : fail_empty_store_url();
            else if (words.take_value("--progress-fd", &value))
                options.progress_fd = progress_fd_from(value);
            else if (words.take_switch("--no-record"))
                options.record = false;
            else if (words.take_switch("--marginal-fails"))
                options.marginal_fails = true;
            else
                options.backend_args.push_back(words.take());
        }
    } catch (const usage_error &e) {
        platform_fail("%s", e.what());
    }
    // Tested after the loop so that --fixture may come before or after --fixture-limit.
    if (options.fixture_limit && options.identity.fixture.empty())
        platform_fail("--fixture-limit needs --fixture, the fixture it counts");
    if (options.record)
        options.store = store_from(options.given_store);
    // The host name is looked up only without --station, so a host name that cannot serve does no
    // harm when one is given.
    if (options.identity.station.empty())
        options.identity.station = host_name();
    // The terminator counts in the vector's size, so run_check passes size less one as argc:
    // "--passes 5 --card X" leaves the program, --card, X and null, size 4, argc 3.
    options.backend_args.push_back(nullptr);
    return options;
}
