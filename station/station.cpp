// The station an operator runs all shift: signs in once, then scans serials;
// each goes to the next card that waits for one, whose check then runs as a
// process of its own while the next serial goes to the next card. Waits in
// one poll on the keys and the checks' pipes, so that it costs nothing while
// it waits and shows a check's result as soon as the check ends.
#include "check/value_rules.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/printable_text.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/terminal_wait.h"
#include "platform/tty/code_page_437.h"
#include "results/store_url.h"
#include "station/card_list.h"
#include "station/check_process.h"
#include "station/lane.h"
#include "station/shift_records.h"
#include "station/station_backend.h"
#include "station/station_screen.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Terminals send either 8 or 127 for the Backspace key, so take_key treats both alike.
const int key_escape = 27, key_ctrl_c = 3, key_backspace = 8, key_delete = 127, key_enter = 13;
// Longer than any name or serial that is taken, so that what is refused is
// refused whole.
const size_t most_typed_bytes = 256;
// As many lanes as the screen has rows for, two each.
const size_t most_lanes = 8;

// Values are checked in parse_options and then kept as text, because start_check hands them on to
// the checks. An empty one is left off the check's command line.
struct station_options {
    std::string station;     // as given, or the host name
    // Tells a name that was typed from the host name: only a typed one is passed on to the checks.
    bool station_given = false;
    std::string store_url;   // as given to --db, or ""
    std::string reports;     // --reports DIR, or ""
    std::string passes;      // --passes N, or ""
    std::string part, part_revision, lot;  // the cards of the shift, or ""
    // The pointers are those of main's argv, so nothing here owns the text.
    std::vector<char *> backend_args;  // null-terminated, the program first
};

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
    // The backend prints its own option lines, so they differ between the real and the simulated
    // station.
    station_backend_help(stdout);
    printf("\nExit status: 0 the shift ended, 2 bad usage or no terminal, 3 no card.\n");
}

// problem is what a rule function returned: empty when the value is good, else the reason to
// print.
void checked(const char *option, const std::string &value, const std::string &problem)
{
    if (!problem.empty())
        platform_fail("bad value '%s' for %s: %s", value.c_str(), option, problem.c_str());
}

// Takes the station's own options and collects every other word, in order, for
// station_backend_start, which judges them. An unknown option is therefore not refused here.
station_options parse_options(int argc, char **argv)
{
    station_options options;
    options.backend_args.push_back(argv[0]);
    command_line words(argc, argv);
    try {
        while (!words.done()) {
            const char *value;
            // Asked anew at each word, so a bad value that stands before --help is still reported
            // first.
            if (help_or_version asked = words.take_help_or_version(); asked != help_or_version::neither)
                answer_help_or_version(asked, station_program, show_help);
            if (words.take_value("--station", &value)) {
                checked("--station", value, name_problem(value));
                options.station = value;
                options.station_given = true;
            } else if (words.take_value("--db", &value)) {
                checked("--db", value, store_url_problem(value));
                options.store_url = value;
            } else if (words.take_value("--reports", &value)) {
                struct stat status;
                // Creating a file in a folder takes both write and search permission. Testing them
                // here stops a wrong folder at the start of the shift, not at the first report.
                if (stat(value, &status) != 0 || !S_ISDIR(status.st_mode) || access(value, W_OK | X_OK) != 0)
                    platform_fail("bad value '%s' for --reports: expected a folder to write reports in",
                                  value);
                options.reports = value;
            } else if (words.take_value("--passes", &value)) {
                checked("--passes", value, passes_problem(value));
                options.passes = value;
            } else if (words.take_value("--part", &value)) {
                checked("--part", value, name_problem(value));
                options.part = value;
            } else if (words.take_value("--revision", &value)) {
                checked("--revision", value, name_problem(value));
                options.part_revision = value;
            } else if (words.take_value("--lot", &value)) {
                checked("--lot", value, name_problem(value));
                options.lot = value;
            } else {
                // The value of a backend option comes through here as well, as a word of its own
                // on the next turn.
                options.backend_args.push_back(words.take());
            }
        }
    } catch (const usage_error &e) {
        platform_fail("%s", e.what());
    }
    if (!options.station_given) {
        options.station = host_station_name();
        if (options.station.empty())
            platform_fail("the host name cannot name the station; give --station TEXT");
    }
    // The backend gets an argv like main's, so the list ends in a null that its count leaves out.
    options.backend_args.push_back(nullptr);
    return options;
}

// The check beside the station's own program, as installed and as built.
std::string check_path()
{
    char self[PATH_MAX];
    // readlink writes no terminating zero, hence the string built from the length below.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        platform_fail("cannot find its own program to run %s beside it", station_check_program);
    std::string path(self, size_t(length));
    // The slash is kept: "/opt/bin/tarnovelix-station" gives "/opt/bin/" and then the check's
    // name. This does not depend on the current directory or on PATH.
    return path.substr(0, path.rfind('/') + 1) + station_check_program;
}

// A report's file name: the serial with only letters, digits, '-' and '_'
// kept (a serial may hold '/' or start with '.'), and the time the check
// starts, so that a retest keeps the reports before it.
std::string report_name(const std::string &serial)
{
    std::string name;
    // "A/1" and "A.1" both become "A_1"; the time stamp is what tells their files apart. The cast
    // matters because isalnum is undefined for negative values.
    for (char c : serial)
        name += isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    auto now = std::chrono::system_clock::now();
    time_t seconds = std::chrono::system_clock::to_time_t(now);
    long millis = long(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    struct tm utc;
    gmtime_r(&seconds, &utc);
    char stamp[40];
    snprintf(stamp, sizeof stamp, "-%04d%02d%02dT%02d%02d%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return name + stamp;
}

// Writes one to three bytes, so code must be below 0x10000, which holds for all of code page 437.
// 0xE9 gives C3 A9.
std::string utf8_of(uint32_t code)
{
    std::string text;
    if (code < 0x80) {
        text += char(code);
    } else if (code < 0x800) {
        text += char(0xC0 | code >> 6);
        text += char(0x80 | (code & 0x3F));
    } else {
        text += char(0xE0 | code >> 12);
        text += char(0x80 | (code >> 6 & 0x3F));
        text += char(0x80 | (code & 0x3F));
    }
    return text;
}

void drop_last_character(std::string &text)
{
    // Continuation bytes have the top bits 10. They go first and the lead byte after them, so C3
    // A9 disappears whole and no broken UTF-8 stays behind.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty())
        text.pop_back();
}

// Runs the shift in one thread: keys and pipe events change model_, which is redrawn on each turn
// of the loop. checks_ holds the running processes, each tied to its lane by index. Lanes are
// added in the constructor alone, so indexes and references to them stay valid.
class shift {
public:
    shift(const station_options &options, std::vector<std::string> backend_args, std::vector<std::string> cards)
        : options_(options), backend_args_(std::move(backend_args)), check_(check_path())
    {
        model_.station = options.station;
        // The lanes take the order of cards, which is the order in which next_waiting_lane offers
        // them.
        for (auto &address : cards) {
            model_.lanes.emplace_back();
            model_.lanes.back().address = address;
        }
        started_us_ = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        time_t seconds = time_t(started_us_ / 1000000);
        struct tm utc;
        gmtime_r(&seconds, &utc);
        char at[8];
        snprintf(at, sizeof at, "%02d:%02d", utc.tm_hour, utc.tm_min);
        model_.started_at = at;
        try {
            // Chosen before the first screen is drawn, so that a bad URL, even one from the
            // environment, ends the program with a plain message.
            store_ = choose_store(options.store_url);
        } catch (const std::invalid_argument &e) {
            platform_fail("%s", e.what());
        }
    }

    void run()
    {
        refresh_figures();
        for (;;) {
            draw_station(model_);
            // Tested after drawing, so the last result is on the screen before the loop ends.
            // While checks still run, the loop goes on following them.
            if (model_.ending && checks_.empty())
                return;
            // Built anew each turn, because checks come and go; entry i here belongs to
            // checks_[i].
            std::vector<pollfd> watched;
            for (auto &check : checks_)
                watched.push_back({check.process->progress_fd(), POLLIN, 0});
            terminal_wait_for_key_or(watched.data(), watched.size());
            // Goes backwards because follow may erase checks_[i]: that moves only the later
            // entries, which are already dealt with. Counting upwards would pair events with the
            // wrong checks.
            for (size_t i = watched.size(); i-- > 0;)
                if (watched[i].revents)
                    follow(i);
            // Takes every key that is waiting before the next redraw, so a scanned serial does not
            // cost a redraw per character.
            while (terminal_key_waiting())
                take_key(terminal_read_key());
        }
    }

private:
    struct running_check {
        size_t lane;
        // Held by pointer because a check_process can be neither copied nor moved, while the
        // vector moves its elements when it grows or erases.
        std::unique_ptr<check_process> process;
    };

    // Takes one batch of progress; the result is worked out only when the pipe has closed, as
    // finish() waits for the process and would otherwise hold up the screen and the keys.
    void follow(size_t index)
    {
        running_check &check = checks_[index];
        lane &lane = model_.lanes[check.lane];
        for (const auto &line : check.process->read_progress())
            take_progress(lane, line);
        if (!check.process->ended())
            return;
        // Must come before the erase, which destroys the process and leaves check dangling. A
        // check that gave no warning clears the previous one.
        model_.warning = finish_lane(lane, check.process->finish());
        checks_.erase(checks_.begin() + long(index));
        refresh_figures();
    }

    // Reads the store once at the start and once after each ended check, not at every redraw.
    void refresh_figures() { model_.figures = read_shift_figures(store_, model_.station, started_us_); }

    void take_key(int key)
    {
        if (key == 0) {
            // The scan code must be read too, or it would be taken for a typed character.
            terminal_read_key(); // a key without a character: its scan code
            return;
        }
        // Once confirmed, the end cannot be called back, and no new check can start while the last
        // ones finish.
        if (model_.ending)
            return;
        if (model_.asking_to_end) {
            model_.asking_to_end = false;
            // Any key answers the question: y, Y or a second Escape ends the shift, while another
            // one, Ctrl-C included, resumes it and is not added to the typed line.
            model_.ending = key == 'y' || key == 'Y' || key == key_escape;
            return;
        }
        if (key == key_escape || key == key_ctrl_c) {
            model_.asking_to_end = true;
        } else if (key == key_enter) {
            std::string line;
            // Empties the typed line even if it is then refused, so that the next scan does not
            // run on from it.
            line.swap(model_.typed);
            take_line(line);
        } else if (key == key_backspace || key == key_delete) {
            drop_last_character(model_.typed);
        } else if (key >= ' ' && model_.typed.size() < most_typed_bytes) {
            // The limit is tested before adding up to three bytes, so the line can reach 258
            // bytes.
            model_.typed += utf8_of(code_page_437_unicode(key));
        }
    }

    // Until someone has signed in, a line is taken as the operator's name, afterwards as a serial.
    // An empty line just clears the notice.
    void take_line(const std::string &line)
    {
        model_.notice.clear();
        if (model_.operator_name.empty()) {
            std::string problem = name_problem(line);
            if (problem.empty())
                model_.operator_name = line;
            else if (!line.empty())
                model_.notice = "refused: " + problem.substr(problem.find(' ') + 1);  // "1 to 64 ..."
            return;
        }
        if (line.empty())
            return;
        // The lane is picked before the serial is judged, so that a refusal appears at the card
        // the serial was meant for.
        lane *lane = next_waiting_lane(model_.lanes);
        if (lane == nullptr) {
            model_.notice = "every card busy: " + printable_text(line) + " not taken";
            return;
        }
        lane->notice.clear();
        std::string problem = serial_problem(line);
        if (!problem.empty()) {
            lane->notice = "serial '" + printable_text(line) + "' refused: " + problem;
            return;
        }
        // "struct" is needed because the local variable lane hides the type. A serial is refused
        // only while its check runs; afterwards it can be tested again.
        if (const struct lane *other = lane_checking(model_.lanes, line)) {
            lane->notice = "serial " + line + " is being checked on " + other->address;
            return;
        }
        start_check(*lane, line);
    }

    // lane must be an element of model_.lanes, since its index is worked out from its address
    // below. The old result is cleared first, so none of it shows beside the new serial.
    void start_check(lane &lane, const std::string &serial)
    {
        lane.state = lane::phase::running;
        lane.serial = serial;
        lane.percent = 0;
        lane.summary.clear();
        lane.failing_pairs.clear();
        lane.failing_names.clear();
        // The 3 is the descriptor on which check_process places the progress pipe.
        std::vector<std::string> argv{check_,       "--progress-fd", "3",      "--card", lane.address, "--serial",
                                      serial,       "--operator",    model_.operator_name};
        auto add = [&argv](const char *option, const std::string &value) {
            if (!value.empty()) {
                argv.push_back(option);
                argv.push_back(value);
            }
        };
        add("--station", options_.station_given ? options_.station : "");
        // Passes on what was typed, not the URL in store_: without --db the check makes the same
        // choice itself.
        add("--db", options_.store_url);
        add("--passes", options_.passes);
        add("--part", options_.part);
        add("--revision", options_.part_revision);
        add("--lot", options_.lot);
        if (!options_.reports.empty()) {
            // Made once for both reports, so that the XML and JSON files of a run share one time
            // stamp.
            std::string base = options_.reports + "/" + report_name(serial);
            add("--junit", base + ".xml");
            add("--json", base + ".json");
        }
        argv.insert(argv.end(), backend_args_.begin(), backend_args_.end());
        try {
            // If the process cannot start, the constructor throws before anything is added to
            // checks_. The lane then shows the error and is free for another serial, and the shift
            // goes on.
            checks_.push_back({size_t(&lane - model_.lanes.data()), std::make_unique<check_process>(argv)});
        } catch (const std::runtime_error &e) {
            lane.state = lane::phase::error;
            lane.summary = e.what();
        }
    }

    // A reference, so the options must outlive the shift; main keeps them until run() has
    // returned.
    const station_options &options_;
    std::vector<std::string> backend_args_;
    std::string check_;
    store_choice store_;
    // Microseconds since 1970: the figures count runs from this moment on.
    int64_t started_us_ = 0;
    station_model model_;
    std::vector<running_check> checks_;
};

} // namespace

int main(int argc, char **argv)
{
    station_options options = parse_options(argc, argv);
    // Must come before cards_on_bus, because the simulated backend sets up here the bus that is
    // then searched. The words returned are added to every check's command line.
    std::vector<std::string> backend_args =
        station_backend_start(int(options.backend_args.size()) - 1, options.backend_args.data());
    std::vector<std::string> cards = cards_on_bus();
    if (cards.empty()) {
        printf("Can not find PCI-Tarnovelix card.\n");
        return 3;
    }
    // No serial may go to a lane that the screen has no room for.
    if (cards.size() > most_lanes) {
        fprintf(stderr, "%s: %zu cards found; the first %zu are checked, from %s to %s\n", station_program,
                cards.size(), most_lanes, cards.front().c_str(), cards[most_lanes - 1].c_str());
        cards.resize(most_lanes);
    }
    terminal_set_least_size(station_columns, station_rows);
    terminal_set_type_ahead(256);
    shift(options, backend_args, cards).run();
    return 0;
}
