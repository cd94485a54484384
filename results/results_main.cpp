// tarnovelix-results: what the stations' records say, for the line's test
// engineer: yield, the failing pairs, one card's history, exports, a page.
// Here the program's own options, then the command's table does the rest.
#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include <stdexcept>
#include <string>

#include "platform/printable_text.h"
#include "results/arguments.h"
#include "results/commands.h"
#include "results/records_files.h"
#include "results/store.h"
#include "results/store_url.h"

namespace {

const char program[] = "tarnovelix-results";
const int exit_store_failed = 1;
const int exit_bad_usage = 2;

void show_help()
{
    printf("Usage: %s [--db URL] COMMAND [ARGUMENT]...\n"
           "Shows what the stations' records of tarnovelix-check say.\n"
           "\n"
           "Commands:\n"
           "%s"
           "\n"
           "Filters:\n"
           "  --since DATE            runs started on or after DATE (YYYY-MM-DD, UTC)\n"
           "  --until DATE            runs started on or before DATE\n"
           "  --station NAME          runs of that station only\n"
           "  --serial SERIAL         runs of that card only\n"
           "  --pair N                runs in which line pair N (0 to 31) failed\n"
           "  --part PART, --revision REV, --lot LOT, --operator NAME, --fixture NAME\n"
           "                          runs of that part, revision, lot, operator, fixture\n"
           "  serve takes them as query parameters: /?station=st-2&since=2026-12-01,\n"
           "  and target=PERCENT and page=N\n"
           "  --target PERCENT        marks what is below that first-pass yield\n"
           "\n"
           "  --db URL    sqlite:PATH or postgresql://...; default $TARNOVELIX_DB, else\n"
           "              %s\n"
           "  --help      show this help and exit\n"
           "  --version   show the version and exit\n"
           "\n"
           "Exit status: 0 done, 1 the store cannot be read or written (or serve cannot\n"
           "listen, or import refuses a file or one of its runs, or the output cannot be\n"
           "written), 2 bad usage, also a page or standard output that is the store, the\n"
           "spool or a file of theirs.\n",
           program, commands_help().c_str(), "$XDG_DATA_HOME/tarnovelix/results.sqlite");
}

int run(arguments &args)
{
    std::string given;
    while (!args.done() && strncmp(args.word(), "--", 2) == 0) {
        if (help_or_version asked = args.take_help_or_version(); asked != help_or_version::neither)
            answer_help_or_version(asked, program, show_help);
        if (!option(args, "--db", &given))
            throw unknown_option(args.word());
        if (given.empty())
            throw usage_error("bad value '' for --db: expected sqlite:PATH or postgresql://...");
    }
    std::string name = args.take("COMMAND");
    const results_command *command = find_command(name);
    if (!command)
        throw usage_error("unknown command '" + name + "': expected " + command_names());
    store_choice chosen;
    try {
        chosen = choose_store(given);
    } catch (const std::invalid_argument &e) {
        throw usage_error(e.what());
    }
    // What the command writes to standard output never lands in the records.
    std::string records = records_file_at("/dev/stdout", records_files(chosen.url));
    if (!records.empty())
        throw usage_error("standard output is the station's records '" + records + "': nothing written");
    // A store file that is not there has no runs; it is not made by reading.
    bool empty = command->without_store || (!command->writes && sqlite_store_missing(chosen.url));
    // sync sends a station's runs, each bounded as the station bounds it.
    store_use use = command->writes ? store_use::recording : store_use::questions;
    std::unique_ptr<results_store> store =
        empty ? open_sqlite_store(":memory:") : open_chosen_store(chosen, never_give_up, use);
    int status = command->run(*store, args, chosen.url);
    // What a command says is its result: one that cannot be written (a
    // full disk, a closed pipe) is a failure, not a command done.
    if (fflush(stdout) != 0 || ferror(stdout))
        throw std::runtime_error(std::string("cannot write the output (") + strerror(errno) + ")");
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // Only the character set: tables are padded by the width the terminal
    // shows, while numbers keep their point whatever the user's language.
    setlocale(LC_CTYPE, "");
    arguments args(argc, argv);
    try {
        return run(args);
    } catch (const usage_error &e) {
        fprintf(stderr, "%s: %s\n", program, printable_text(e.what()).c_str());
        return exit_bad_usage;
    } catch (const std::exception &e) {
        fprintf(stderr, "%s: %s\n", program, printable_text(e.what()).c_str());
        return exit_store_failed;
    }
}
