#include "check/check_options.h"

#include "check/check_backend.h"
#include "platform/command_line.h"
#include "platform/process.h"
#include "results/store_url.h"

#include <errno.h>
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

const long most_passes = 1000000;

const size_t longest_name = 64;  // of --serial, --operator and --station, in characters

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
           "  --db URL         record the run in sqlite:PATH or postgresql://...\n"
           "                   (default $TARNOVELIX_DB, else the user's results.sqlite)\n"
           "  --no-record      do not record the run\n",
           check_program, check_card_note);
    check_backend_help(stdout);
    printf("\nExit status: 0 every line pair good, 1 the card has a fault, 2 bad usage, port\n"
           "access refused, no I/O address, card in use, or the verdict or a report that\n"
           "cannot be written, 3 no card.\n");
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
// control character. Decoded as in C.UTF-8, whatever the user's locale; past
// U+10FFFF, where glibc still takes the old five- and six-byte forms, is not
// Unicode.
long printable_characters(const std::string &text)
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (utf8 == locale_t(0))
        platform_fail("cannot read text as UTF-8: %s", strerror(errno));
    locale_t earlier = uselocale(utf8);
    mbstate_t state{};
    long characters = 0;
    for (size_t i = 0; i < text.size(); ++characters) {
        wchar_t character;
        size_t length = mbrtowc(&character, text.data() + i, text.size() - i, &state);
        uint32_t code = uint32_t(character);
        bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
        if (length == size_t(-1) || length == size_t(-2) || length == 0 || control || code > 0x10FFFF) {
            characters = -1;
            break;
        }
        i += length;
    }
    uselocale(earlier);
    return characters;
}

// As a barcode scanner types a serial number.
std::string serial_from(const std::string &value)
{
    bool printable = !value.empty() && value.size() <= longest_name &&
                     std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7F; });
    if (!printable)
        platform_fail("bad value '%s' for --serial: expected 1 to %zu printable ASCII characters without spaces",
                      value.c_str(), longest_name);
    return value;
}

// A name of a person or place; not spaces alone, which say nobody.
std::string name_from(const char *option, const std::string &value)
{
    long characters = printable_characters(value);
    if (characters < 1 || characters > long(longest_name) || value.find_first_not_of(' ') == std::string::npos)
        platform_fail("bad value '%s' for %s: expected 1 to %zu printable characters", value.c_str(), option,
                      longest_name);
    return value;
}

std::string host_name()
{
    char name[256] = "";
    long characters = gethostname(name, sizeof name - 1) == 0 ? printable_characters(name) : -1;
    if (characters < 1 || characters > long(longest_name))
        platform_fail("the host name '%s' cannot name the station; give --station TEXT", name);
    return name;
}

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
                options.given_store = value[0] ? value : fail_empty_store_url();
            else if (words.take_switch("--no-record"))
                options.record = false;
            else
                options.backend_args.push_back(words.take());
        }
    } catch (const usage_error &e) {
        platform_fail("%s", e.what());
    }
    if (options.record)
        options.store = store_from(options.given_store);
    if (options.station.empty())
        options.station = host_name();
    options.backend_args.push_back(nullptr);
    return options;
}
