// The production check: finds the card as the QC program does, drives each
// group in turn through the loopback connector and reads both back, for a
// number of passes, and names every faulty pair and direction.
#include "check/check_backend.h"
#include "check/diagnosis.h"
#include "check/pass.h"
#include "check/report.h"
#include "check/report_files.h"
#include "platform/card_backend.h"
#include "check/run_identity.h"
#include "check/station_record.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "qc/qc.h"
#include "results/recording.h"
#include "results/store_url.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const long default_passes = 3;
const long most_passes = 1000000;

const size_t longest_name = 64;  // of --serial, --operator and --station, in characters

struct check_options {
    long passes = default_passes;
    const char *junit_path = nullptr;
    const char *json_path = nullptr;
    std::string serial, operator_name, station;
    bool record = true;
    std::string store_url;  // where the run is recorded
    std::vector<char *> backend_args;  // null-terminated, the program first
};

void show_help()
{
    printf("Usage: %s [OPTION]...\n"
           "Checks the card's 64 lines through the loopback connector and names every\n"
           "faulty line pair.\n"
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
           "  --db URL         record the run in sqlite:PATH or postgresql://...\n"
           "                   (default $TARNOVELIX_DB, else the user's results.sqlite)\n"
           "  --no-record      do not record the run\n",
           check_program);
    check_backend_help(stdout);
    printf("\nExit status: 0 every line pair good, 1 the card has a fault, 2 bad usage, port\n"
           "access refused, or the verdict or a report that cannot be written, 3 no card.\n");
}

long passes_from(const char *value)
{
    size_t digits = strspn(value, "0123456789");
    long passes = digits > 0 && digits <= 7 && value[digits] == '\0' ? atol(value) : 0;
    if (passes < 1 || passes > most_passes)
        platform_fail("bad value '%s' for --passes: expected a whole number from 1 to %ld", value, most_passes);
    return passes;
}

// The characters of valid UTF-8 text, or -1 where it is not valid or holds a
// control character.
long printable_characters(const std::string &text)
{
    long characters = 0;
    for (size_t i = 0; i < text.size(); ++characters) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return -1;
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next >> 6) != 0x2)
                return -1;
            code = code << 6 | (next & 0x3F);
        }
        const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
        if (control || code < shortest[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
            return -1;
        i += length;
    }
    return characters;
}

// As a message shows a value that may hold control characters: as \xNN.
std::string shown(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        char escape[8];
        snprintf(escape, sizeof escape, "\\x%02X", c);
        out += c < 0x20 || c == 0x7F ? escape : std::string(1, char(c));
    }
    return out;
}

// As a barcode scanner types a serial number.
std::string serial_from(const std::string &value)
{
    bool printable = !value.empty() && value.size() <= longest_name &&
                     std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7F; });
    if (!printable)
        platform_fail("bad value '%s' for --serial: expected 1 to %zu printable ASCII characters without spaces",
                      shown(value).c_str(), longest_name);
    return value;
}

// A name of a person or place; not spaces alone, which say nobody.
std::string name_from(const char *option, const std::string &value)
{
    long characters = printable_characters(value);
    if (characters < 1 || characters > long(longest_name) || value.find_first_not_of(' ') == std::string::npos)
        platform_fail("bad value '%s' for %s: expected 1 to %zu printable characters", shown(value).c_str(), option,
                      longest_name);
    return value;
}

std::string host_name()
{
    char name[256] = "";
    long characters = gethostname(name, sizeof name - 1) == 0 ? printable_characters(name) : -1;
    if (characters < 1 || characters > long(longest_name))
        platform_fail("the host name '%s' cannot name the station; give --station TEXT", shown(name).c_str());
    return name;
}

[[noreturn]] const char *fail_empty_store_url()
{
    platform_fail("bad value '' for --db: %s", store_url_problem("").c_str());
}

// The store named by --db or TARNOVELIX_DB, checked before the card is
// touched; "" when there is no place for the default one (no HOME), which
// the record then says.
std::string store_url_from(const std::string &given)
{
    try {
        return chosen_store_url(given);
    } catch (const std::invalid_argument &e) {
        platform_fail("%s", e.what());
    } catch (const std::runtime_error &) {
        return "";
    }
}

check_options parse_options(int argc, char **argv)
{
    check_options options;
    options.backend_args.push_back(argv[0]);
    command_line words(argc, argv);
    try {
        while (!words.done()) {
            const char *value;
            if (words.take_switch("--help")) {
                show_help();
                exit(0);
            }
            if (words.take_switch("--version")) {
                printf("%s %s\n", check_program, TARNOVELIX_VERSION);
                exit(0);
            }
            if (words.take_value("--passes", &value))
                options.passes = passes_from(value);
            else if (words.take_value("--junit", &value))
                options.junit_path = value;
            else if (words.take_value("--json", &value))
                options.json_path = value;
            else if (words.take_value("--serial", &value))
                options.serial = serial_from(value);
            else if (words.take_value("--operator", &value))
                options.operator_name = name_from("--operator", value);
            else if (words.take_value("--station", &value))
                options.station = name_from("--station", value);
            else if (words.take_value("--db", &value))
                options.store_url = value[0] ? value : fail_empty_store_url();
            else if (words.take_switch("--no-record"))
                options.record = false;
            else
                options.backend_args.push_back(words.take());
        }
    } catch (const usage_error &e) {
        platform_fail("%s", e.what());
    }
    if (options.record)
        options.store_url = store_url_from(options.store_url);
    if (options.station.empty())
        options.station = host_name();
    options.backend_args.push_back(nullptr);
    return options;
}

// Descriptors 0 to 2 closed at start are opened on /dev/null, so that no
// report file takes the place of standard output or error.
void open_closed_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            _exit(2);
}

// A bar on standard error while the check runs, for an operator who watches:
// one line that fits the terminal's width as it is at each update, without
// the program's name where it is narrow, just the percentage where narrower.
class progress_bar {
public:
    explicit progress_bar(long steps) : steps_(steps), shown_(isatty(STDERR_FILENO)) {}

    void step_done()
    {
        if (!shown_)
            return;
        int percent = int(++done_ * 100 / steps_);
        if (percent == percent_shown_)
            return;
        percent_shown_ = percent;
        size_t columns = usable_columns();
        std::string line = bar_line(percent, columns);
        // Spaces over what is left of a longer line shown before.
        size_t covered = std::min(length_shown_, columns);
        size_t shorter_by = line.size() < covered ? covered - line.size() : 0;
        fprintf(stderr, "\r%s%s", line.c_str(), std::string(shorter_by, ' ').c_str());
        length_shown_ = line.size() + shorter_by;
    }

    void clear()
    {
        if (shown_ && length_shown_ > 0)
            fprintf(stderr, "\r%s\r", std::string(std::min(length_shown_, usable_columns()), ' ').c_str());
    }

private:
    static constexpr size_t widest_bar = 40;

    // The last column is left empty: a character there makes some terminals
    // wrap to the next line.
    static size_t usable_columns()
    {
        struct winsize size;
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
            return 80 - 1;
        return size.ws_col - 1u;
    }

    static std::string bar_line(int percent, size_t columns)
    {
        char figure[8];
        snprintf(figure, sizeof figure, "%3d%%", percent);
        std::string name = std::string(check_program) + " ";
        const size_t around_bar = strlen("[] ") + strlen(figure);
        if (columns < name.size() + around_bar + 10)
            name.clear();
        if (columns < around_bar + 5)
            return columns >= strlen(figure) ? figure : "";
        size_t width = std::min(widest_bar, columns - name.size() - around_bar);
        size_t filled = width * size_t(percent) / 100;
        return name + "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " + figure;
    }

    long steps_;
    bool shown_;
    long done_ = 0;
    int percent_shown_ = -1;
    size_t length_shown_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    open_closed_standard_streams();
    check_options options = parse_options(argc, argv);
    check_backend_start(int(options.backend_args.size()) - 1, options.backend_args.data());
    // Static: a run that ends through exit() still removes its temporary files.
    static report_files reports;
    reports.prepare(options.junit_path, options.json_path);

    bool found = findcard() == 0;
    if (!found || ioport == 0) {
        if (!found) {
            printf("Can not find PCI-Tarnovelix card.\n");
            return 3;
        }
        platform_fail("the card has no I/O address in its base address registers 2 to 5");
    }

    card_identity card = found_card_identity(ioport);
    // One reading of the clock, so that the reports and the record give the same start.
    int64_t started_us = wall_clock_us();
    run_identity identity{check_program, TARNOVELIX_VERSION, options.station, options.operator_name, options.serial,
                          card, time_t(started_us / 1000000)};
    auto began = std::chrono::steady_clock::now();
    const pattern_set patterns = screen_patterns();
    progress_bar progress(options.passes * direction_count * long(patterns.size()));
    pair_diagnosis diagnosis;
    for (long pass = 0; pass < options.passes; ++pass)
        diagnosis.add_pass(run_pass(patterns, [&progress] { progress.step_done(); }));
    double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    progress.clear();
    // As before a wait: the simulator's trace of every access is written
    // out before a verdict stands on them (a failure ends the run here).
    backend_before_wait();

    check_result result{identity, options.passes, duration, diagnosis.verdicts()};
    reports.write(result);
    if (options.record)
        record_finished_run(station_record(result, started_us), options.store_url, check_program);
    return good_pairs(result) == line_pairs ? 0 : 1;
}
