// Any command line through the simulator's option parser. The input is the
// arguments after the program's name, each ended by a NUL byte (the last one
// by the end of the input).
//
// The parser must always give one of its four answers. A bad command line
// gets one printable line naming the option or argument at fault; a good one
// a configuration the simulated card can be powered on with.
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/sim/sim_options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

[[noreturn]] void violated(const char *what, const char *error)
{
    fprintf(stderr, "option parser: %s\nerror: '%s'\n", what, error);
    abort();
}

std::vector<std::string> split_arguments(const uint8_t *data, size_t size)
{
    std::vector<std::string> args{"tarnovelix-qc-sim"};
    if (size == 0)
        return args;
    const char *text = reinterpret_cast<const char *>(data);
    const char *end = text + size;
    for (;;) {
        const char *nul = static_cast<const char *>(memchr(text, '\0', size_t(end - text)));
        args.emplace_back(text, nul ? nul : end);
        if (!nul)
            return args;
        text = nul + 1;
    }
}

const char *const options_with_value[] = {"--device", "--cards", "--card",  "--bar",  "--attach",
                                          "--photo",  "--fault", "--seed", "--trace"};

// One option with its value (--name VALUE or --name=VALUE), or an argument
// that is no such option.
struct command_item {
    size_t first, count;   // arguments
    const char *option;    // or nullptr
};

std::vector<command_item> items_of(const std::vector<std::string> &args)
{
    std::vector<command_item> items;
    for (size_t i = 1; i < args.size();) {
        command_item item{i, 1, nullptr};
        for (const char *option : options_with_value) {
            if (args[i] == option) {
                item = {i, i + 1 < args.size() ? 2u : 1u, option};
                break;
            }
            if (args[i].rfind(std::string(option) + "=", 0) == 0) {
                item = {i, 1, option};
                break;
            }
        }
        items.push_back(item);
        i += item.count;
    }
    return items;
}

// The first count arguments, with every card on the bus before them where
// every_card is set.
sim_action parse(const std::vector<std::string> &args, size_t count, sim_config *config, char *error,
                 int error_size, bool every_card = false)
{
    std::vector<std::string> copy(args.begin(), args.begin() + long(count));
    if (every_card)
        copy.insert(copy.begin() + 1, "--cards=8");
    std::vector<char *> argv;
    for (std::string &arg : copy)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    return sim_options_parse(int(copy.size()), argv.data(), config, error, error_size);
}

// The line with every card on the bus: each --cards of a good value made 8
// (a bad one stays bad). Parsed with every_card, it shows which items are
// bad by themselves, whatever card they name.
std::vector<std::string> every_card_on_the_bus(const std::vector<std::string> &args)
{
    std::vector<std::string> every = args;
    for (const command_item &item : items_of(args)) {
        if (!item.option || strcmp(item.option, "--cards") != 0)
            continue;
        std::string &word = every[item.first + item.count - 1];
        size_t value = item.count == 2 ? 0 : word.rfind("--cards=", 0) == 0 ? strlen("--cards=") : word.size();
        if (word.size() == value + 1 && word[value] >= '1' && word[value] <= '8')
            word.replace(value, 1, "8");
    }
    return every;
}

// The parser takes the items in order and stops at the first one bad by
// itself: the first item after which the line, with every card on the bus,
// no longer parses. Since --cards may follow the faults and registers of
// the cards it puts on the bus, a card beyond them is judged once the whole
// line is read.
command_item offending_item(const std::vector<std::string> &args, const std::vector<command_item> &items)
{
    size_t good = 0, bad = items.size() - 1;
    while (good < bad) {
        size_t middle = (good + bad) / 2;
        const command_item &last = items[middle];
        sim_config config;
        char error[256];
        if (parse(every_card_on_the_bus(args), last.first + last.count, &config, error, sizeof error, true) ==
            sim_run)
            good = middle + 1;
        else
            bad = middle;
    }
    return items[bad];
}

// The error quotes an argument as given, a control character as '?'; it may
// shorten a long one, but its first bytes are always there.
bool shows_argument(const std::string &error, const std::string &arg)
{
    const size_t always_shown = 16;
    std::string shown = "'" + arg.substr(0, always_shown);
    for (char &c : shown)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = '?';
    if (arg.size() <= always_shown)
        shown += "'";
    return error.find(shown) != std::string::npos;
}

void check_error(const char *error, const std::vector<std::string> &args)
{
    size_t length = strlen(error);
    if (length == 0)
        violated("a bad command line without an error", error);
    for (size_t i = 0; i < length; ++i)
        if ((unsigned char)error[i] < 0x20 || error[i] == 0x7F)
            violated("the error is not one printable line", error);
    std::vector<command_item> items = items_of(args);
    if (items.empty())
        violated("an empty command line is bad", error);
    sim_config config;
    char error_with_every_card[256];
    if (parse(every_card_on_the_bus(args), args.size(), &config, error_with_every_card, sizeof error_with_every_card,
              true) == sim_run) {
        if (!strstr(error, "--cards"))
            violated("a card beyond those on the bus, and the error does not name --cards", error);
        return;
    }
    command_item offending = offending_item(args, items);
    if (offending.option ? !strstr(error, offending.option) : !shows_argument(error, args[offending.first]))
        violated("the error does not name the option or argument at fault", error);
}

int count_faults_given(const std::vector<std::string> &args)
{
    int faults = 0;
    for (const command_item &item : items_of(args))
        faults += item.option && strcmp(item.option, "--fault") == 0;
    return faults;
}

void check_config(const sim_config &c)
{
    if (c.attachment < attach_loopback || c.attachment > attach_16photo)
        violated("an attachment of no kind", "");
    if (c.channel < 1 || c.channel > 4)
        violated("a channel outside 1 to 4", "");
    if (c.card_count < 1 || c.card_count > sim_max_cards)
        violated("a card count outside 1 to sim_max_cards", "");
    for (int k = 0; k < sim_max_cards; ++k) {
        const sim_card_setup &card = c.cards[k];
        if (card.fault_count < 0 || card.fault_count > sim_max_faults)
            violated("a fault count outside 0 to sim_max_faults", "");
        if (k >= c.card_count && card.fault_count > 0)
            violated("a fault on a card that is not on the bus", "");
        for (int i = 0; i < card.fault_count; ++i) {
            const sim_fault &f = card.faults[i];
            if (f.kind < fault_stuck0 || f.kind > fault_slow)
                violated("a fault of no kind", "");
            if (f.kind == fault_slow && (f.settle_micros < 1 || f.settle_micros > sim_most_settle_micros))
                violated("a slow line's settle time outside 1 to sim_most_settle_micros", "");
            if (f.line >= sim_lines || f.other >= sim_lines)
                violated("a fault on a line the card does not have", "");
            if (f.kind == fault_short && f.line == f.other)
                violated("a line shorted to itself", "");
        }
    }
    if (c.card_chosen && (c.chosen_card.device > 0x1F || c.chosen_card.function > 7))
        violated("a chosen card at an address that PCI cannot have", "");
    if (!memchr(c.trace_path, '\0', sizeof c.trace_path))
        violated("a trace path without its end", "");
}

bool same_card(const sim_card_setup &a, const sim_card_setup &b)
{
    if (memcmp(a.bars, b.bars, sizeof a.bars) != 0 || a.fault_count != b.fault_count)
        return false;
    for (int i = 0; i < a.fault_count; ++i) {
        const sim_fault &f = a.faults[i], &g = b.faults[i];
        if (f.kind != g.kind || f.line != g.line || f.other != g.other)
            return false;
    }
    return true;
}

bool same_config(const sim_config &a, const sim_config &b)
{
    if (a.card_present != b.card_present || a.device_id != b.device_id || a.no_bios != b.no_bios ||
        a.card_count != b.card_count || a.attachment != b.attachment || a.channel != b.channel ||
        a.photo != b.photo || strcmp(a.trace_path, b.trace_path) != 0 || a.card_chosen != b.card_chosen)
        return false;
    const pci_function &f = a.chosen_card, &g = b.chosen_card;
    if (a.card_chosen && (f.domain != g.domain || f.bus != g.bus || f.device != g.device || f.function != g.function))
        return false;
    for (int k = 0; k < sim_max_cards; ++k)
        if (!same_card(a.cards[k], b.cards[k]))
            return false;
    return true;
}

int faults_in(const sim_config &c)
{
    int faults = 0;
    for (const sim_card_setup &card : c.cards)
        faults += card.fault_count;
    return faults;
}

} // namespace

// The card's trace is the clock's and the exits' one user, and parsing never
// powers the card on or opens a trace.
uint64_t clock_micros(void) { return 0; }
void platform_on_exit(void (*)(void), void (*)(void)) {}
void platform_fail(const char *, ...) { abort(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> args = split_arguments(data, size);

    // Whatever config holds before, parsing starts from the defaults.
    sim_config fresh, reused;
    memset(&fresh, 0, sizeof fresh);
    memset(&reused, 0xA5, sizeof reused);
    char error[256], error_again[256];
    sim_action action = parse(args, args.size(), &fresh, error, sizeof error);
    if (parse(args, args.size(), &reused, error_again, sizeof error_again) != action || strcmp(error, error_again) != 0)
        violated("the same command line parsed twice gave two answers", error);

    switch (action) {
    case sim_show_help:
    case sim_show_version:
        break;
    case sim_bad_usage:
        check_error(error, args);
        break;
    case sim_run:
        check_config(fresh);
        if (faults_in(fresh) != count_faults_given(args))
            violated("not every fault given is in the config", "");
        if (!same_config(fresh, reused))
            violated("the config depends on what it held before", "");
        break;
    default:
        violated("an answer that is none of the four", "");
    }
    return 0;
}
