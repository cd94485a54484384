// The production check: finds the card as the QC program does, runs the
// loopback step with a walking one and a walking zero over the 32 line pairs
// for a number of passes, and names every faulty pair.
#include "check/check_backend.h"
#include "check/diagnosis.h"
#include "check/report.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "qc/qc.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const long default_passes = 3;
const long most_passes = 1000000;

struct report_file {
    const char *option;
    const char *path;
    FILE *file;
};

struct check_options {
    long passes = default_passes;
    report_file junit{"--junit", nullptr, nullptr};
    report_file json{"--json", nullptr, nullptr};
    std::vector<char *> backend_args;  // null-terminated, the program first
};

void show_help()
{
    printf("Usage: %s [OPTION]...\n"
           "Checks the card's 64 lines through the loopback connector and names every faulty line pair.\n"
           "\n"
           "  --passes N       passes of walking one and walking zero, N 1 to 1000000 (default 3)\n"
           "  --junit FILE     also write the verdicts as JUnit XML, one test case per line pair\n"
           "  --json FILE      also write the verdicts as JSON\n",
           check_program);
    check_backend_help(stdout);
    printf("\nExit status: 0 every line pair good, 1 the card has a fault, 2 bad usage or port access refused,\n"
           "3 no card.\n");
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; null
// when argv[*i] is not that option.
const char *option_value(const char *name, int argc, char **argv, int *i)
{
    size_t length = strlen(name);
    const char *arg = argv[*i];
    if (strncmp(arg, name, length) != 0 || (arg[length] != '\0' && arg[length] != '='))
        return nullptr;
    if (arg[length] == '=')
        return arg + length + 1;
    if (*i + 1 == argc)
        platform_fail("%s needs a value; see --help", name);
    return argv[++*i];
}

long passes_from(const char *value)
{
    size_t digits = strspn(value, "0123456789");
    long passes = digits > 0 && digits <= 7 && value[digits] == '\0' ? atol(value) : 0;
    if (passes < 1 || passes > most_passes)
        platform_fail("bad value '%s' for --passes: expected a whole number from 1 to %ld", value, most_passes);
    return passes;
}

check_options parse_options(int argc, char **argv)
{
    check_options options;
    options.backend_args.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const char *value;
        if (strcmp(argv[i], "--help") == 0) {
            show_help();
            exit(0);
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("%s %s\n", check_program, TARNOVELIX_VERSION);
            exit(0);
        }
        if ((value = option_value("--passes", argc, argv, &i)))
            options.passes = passes_from(value);
        else if ((value = option_value("--junit", argc, argv, &i)))
            options.junit.path = value;
        else if ((value = option_value("--json", argc, argv, &i)))
            options.json.path = value;
        else
            options.backend_args.push_back(argv[i]);
    }
    options.backend_args.push_back(nullptr);
    return options;
}

// Opened before the card is touched, so that a report that cannot be written
// is bad usage, found at once.
void open_report(report_file &report)
{
    if (!report.path)
        return;
    report.file = fopen(report.path, "w");
    if (!report.file)
        platform_fail("bad value '%s' for %s: cannot open it to write (%s)", report.path, report.option,
                   strerror(errno));
}

void write_report(report_file &report, const std::string &text)
{
    if (!report.file)
        return;
    bool written = fputs(text.c_str(), report.file) >= 0;
    bool closed = fclose(report.file) == 0;
    report.file = nullptr;
    if (!closed || !written)
        platform_fail("cannot write the report of %s to '%s' (%s)", report.option, report.path, strerror(errno));
}

// Without a result there is nothing to report: a report left from an earlier
// run must not stand for this one.
void discard_report(report_file &report)
{
    if (!report.file)
        return;
    fclose(report.file);
    report.file = nullptr;
    unlink(report.path);
}

// The reports of a run that ends before its result, such as when the card's
// port is refused half-way.
report_file *unfinished_reports[2];

void discard_unfinished_reports()
{
    for (report_file *report : unfinished_reports)
        if (report)
            discard_report(*report);
}

// A bar on standard error while the check runs, for an operator who watches.
class progress_bar {
public:
    explicit progress_bar(long steps) : steps_(steps), shown_(isatty(2)) {}

    void step_done()
    {
        if (!shown_)
            return;
        int percent = int(++done_ * 100 / steps_);
        if (percent == percent_shown_)
            return;
        percent_shown_ = percent;
        int filled = percent * width / 100;
        fprintf(stderr, "\r%s [%s%s] %3d%%", check_program, std::string(filled, '#').c_str(),
                std::string(width - filled, '.').c_str(), percent);
    }

    void clear()
    {
        if (shown_)
            fprintf(stderr, "\r%*s\r", int(strlen(check_program)) + width + 8, "");
    }

private:
    static const int width = 40;
    long steps_;
    bool shown_;
    long done_ = 0;
    int percent_shown_ = -1;
};

pass_readings run_pass(progress_bar &progress)
{
    pass_readings readings;
    for (int pin = 0; pin < line_pairs; ++pin) {
        readings.walking_one[pin] = loopbackstep(uint32_t(1) << pin);
        progress.step_done();
    }
    for (int pin = 0; pin < line_pairs; ++pin) {
        readings.walking_zero[pin] = loopbackstep(~(uint32_t(1) << pin));
        progress.step_done();
    }
    return readings;
}

} // namespace

int main(int argc, char **argv)
{
    // Static: the exit handler that discards unfinished reports outlives main.
    static check_options options = parse_options(argc, argv);
    check_backend_start(int(options.backend_args.size()) - 1, options.backend_args.data());
    open_report(options.junit);
    open_report(options.json);
    unfinished_reports[0] = &options.junit;
    unfinished_reports[1] = &options.json;
    atexit(discard_unfinished_reports);

    bool found = findcard() == 0;
    if (!found || ioport == 0) {
        if (!found) {
            printf("Can not find PCI-Tarnovelix card.\n");
            return 3;
        }
        platform_fail("the card has no I/O address in its base address registers 2 to 5");
    }

    progress_bar progress(options.passes * 2 * line_pairs);
    pair_diagnosis diagnosis;
    for (long pass = 0; pass < options.passes; ++pass)
        diagnosis.add_pass(run_pass(progress));
    OUT(ioport, 0);
    OUT(ioport + 2, 0);
    progress.clear();

    check_result result{ioport, options.passes, diagnosis.verdicts()};
    fputs(text_report(result).c_str(), stdout);
    fflush(stdout);
    write_report(options.junit, junit_report(result));
    write_report(options.json, json_report(result));
    return good_pairs(result) == line_pairs ? 0 : 1;
}
