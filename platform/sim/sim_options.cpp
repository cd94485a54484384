// The simulator's command line read into a sim_config: each option's value
// checked and set, and a bad one named on one line with what is accepted.
#include "platform/sim/sim_options.h"

#include "platform/card_choice.h"
#include "platform/command_line.h"

#include <stdio.h>
#include <string.h>

// Reads the command line in one pass over its words: a table in sim_options_parse pairs each
// option that takes a value with a setter, which checks the text and writes straight into the
// caller's sim_config. A setter that refuses its value leaves one line in the error buffer and
// returns false, which ends the pass. Options may come in any order, so the one check that spans
// two of them, a named card against the card count, waits until the words run out. After bad usage
// the config keeps whatever was set before the bad option.
const char sim_options_help[] =
    "Usage: tarnovelix-qc-sim [OPTION]...\n"
    "The tarnovelix-qc program on a simulated card.\n"
    "\n"
    "  --device ID      PCI device ID of the card, hex (1011, 0003, 1121 or any\n"
    "                   other); none: no card (default 1011)\n"
    "  --no-bios        the PC reports no PCI BIOS\n"
    "  --cards N        N cards (1 to 8) at 00:0a.0, 00:0b.0 and on, each with\n"
    "                   its own ports and attachment (default 1)\n"
    "  --card ADDRESS   the card search finds the card at this PCI address alone\n"
    "                   (0000:00:0b.0 or 00:0b.0)\n"
    "  --bar [K:]N=HEX  raw 32-bit value of base address register N (0 to 5) of\n"
    "                   card K (default 1); repeatable (default: BAR2 0000D001\n"
    "                   on card 1, 0000D101 on card 2 and so on; others 0)\n"
    "  --attach KIND    loopback, none, 8relay8photo@CH, 16relay@CH, 8ssr8logic@CH\n"
    "                   or 16photo@CH, CH 1 to 4 (default loopback)\n"
    "  --photo HEX      levels the board's photo-coupled inputs present, bit k on\n"
    "                   line k of the channel (default FFFF)\n"
    "  --fault [K:]SPEC repeatable, on card K (default 1): stuck0:LINE,\n"
    "                   stuck1:LINE, open:LINE, short:LINE+LINE, driver:LINE,\n"
    "                   receiver0:LINE, receiver1:LINE, flaky:LINE or\n"
    "                   slow:LINE=US (the line settles US microseconds, 1 to\n"
    "                   1000000, after each change; every other line within\n"
    "                   1 us); LINE is L0..L31 or U0..U31\n"
    "  --seed N         seed of the flaky faults' draws, a whole number; the same\n"
    "                   seed, the same run (default 1)\n"
    "  --trace FILE     append one line per port access: MICROS R|W PORT VALUE\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n";

namespace {

// What the setters share during one parse. The error buffer belongs to the caller, and
// highest_card_value is a borrowed pointer, so the argument text must outlive the parse.
// highest_card starts at 1 and the two pointers stay null until a card above 1 is named.
struct parser {
    sim_config *config;
    char *error;
    int error_size;
    // The highest card that a fault or register named, and that option with
    // its value, to be checked against --cards once every option is read.
    int highest_card;
    const char *highest_card_option, *highest_card_value;

    // Its result is false in every case, so that a setter can report and give up in one return
    // statement. A message longer than error_size is cut by snprintf.
    bool fail(const char *option, const char *value, const char *accepted)
    {
        snprintf(error, size_t(error_size), "bad value '%s' for %s: %s", shown_argument(value).text(), option,
                 accepted);
        return false;
    }
};

// Hex digits only, 1 to max_digits of them.
bool parse_hex(const char *text, int max_digits, uint32_t *value)
{
    // The result is built in v and stored at the end, so a refused text leaves the caller's value
    // as it was.
    uint32_t v = 0;
    int digits = 0;
    for (; *text; ++text, ++digits) {
        char c = *text;
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // Tested before the shift, so with max_digits at 8 no bit is pushed out of v. Leading
        // zeros count as digits: with a limit of 4, 01011 is refused.
        if (digits == max_digits) return false;
        v = v << 4 | uint32_t(d);
    }
    if (digits == 0) return false;
    *value = v;
    return true;
}

// L0..L31 or U0..U31; the end of the line name is returned through end.
bool parse_line(const char *text, uint8_t *line, const char **end)
{
    int group;
    if (*text == 'L' || *text == 'l') group = 0;
    else if (*text == 'U' || *text == 'u') group = 32;
    else return false;
    ++text;
    if (*text < '0' || *text > '9') return false;
    int k = *text++ - '0';
    // A second digit is taken only after a non-zero first one. L31 gives 31 and U3 gives 35; L05
    // stops after the 0 and L123 after the 12, leaving a digit at end for the caller to refuse as
    // trailing text.
    if (*text >= '0' && *text <= '9' && k != 0)
        k = k * 10 + (*text++ - '0');
    if (k > 31) return false;
    *line = uint8_t(group + k);
    *end = text;
    return true;
}

bool set_device(parser &p, const char *value)
{
    uint32_t id;
    if (strcmp(value, "none") == 0) {
        p.config->card_present = false;
        return true;
    }
    if (!parse_hex(value, 4, &id))
        return p.fail("--device", value, "expected a hex device ID of 1 to 4 digits (1011, 0003, 1121 ...) or none");
    // Set again here so that the last --device wins: a hex ID after none puts the card back.
    p.config->card_present = true;
    p.config->device_id = uint16_t(id);
    return true;
}

// The card that "K:" before a value names, K 1 to 8, or card 1 without it;
// the rest of the value through rest.
int card_of(const char *value, const char **rest)
{
    // The colon tells a card prefix from a register number: 2:2=D101 is register 2 of card 2,
    // while 2=D101 is register 2 of card 1. A prefix out of range, such as 9:, is not split off
    // but stays in rest, where the setter's own syntax check refuses it. Comparing one character
    // works only while sim_max_cards is a single digit.
    bool numbered = value[0] >= '1' && value[0] <= '0' + sim_max_cards && value[1] == ':';
    *rest = numbered ? value + 2 : value;
    return numbered ? value[0] - '0' : 1;
}

void note_card(parser &p, int card, const char *option, const char *value)
{
    // A tie keeps the earlier entry, so the message names the first option that asked for the
    // highest card.
    if (card <= p.highest_card)
        return;
    p.highest_card = card;
    p.highest_card_option = option;
    p.highest_card_value = value;
}

bool set_bar(parser &p, const char *value)
{
    uint32_t raw;
    const char *bar;
    int card = card_of(value, &bar);
    // The tests run left to right, so bar + 2 is read only once a digit and an equals sign are
    // known to stand before it.
    if (bar[0] < '0' || bar[0] > '5' || bar[1] != '=' || !parse_hex(bar + 2, 8, &raw))
        return p.fail("--bar", value,
                      "expected [K:]N=HEX, card K 1 to 8, N 0 to 5 and HEX a 32-bit value of 1 to 8 hex digits");
    // The index stays inside cards whatever --cards says, since card_of returns 1 to 8. Naming the
    // same register again replaces its value.
    p.config->cards[card - 1].bars[bar[0] - '0'] = raw;
    note_card(p, card, "--bar", value);
    return true;
}

bool set_card_count(parser &p, const char *value)
{
    if (value[0] < '1' || value[0] > '0' + sim_max_cards || value[1] != '\0')
        return p.fail("--cards", value, "expected a whole number from 1 to 8");
    p.config->card_count = value[0] - '0';
    return true;
}

bool set_card_choice(parser &p, const char *value)
{
    if (card_choice_parse(value, &p.config->chosen_card) != 0)
        return p.fail("--card", value, card_choice_accepted);
    // Set after the address has parsed, because the flag is what makes chosen_card count.
    p.config->card_chosen = true;
    return true;
}

bool set_attachment(parser &p, const char *value)
{
    static const struct { const char *name; sim_attachment kind; } boards[] = {
        {"8relay8photo", attach_8relay8photo},
        {"16relay", attach_16relay},
        {"8ssr8logic", attach_8ssr8logic},
        {"16photo", attach_16photo},
    };
    const char *accepted = "expected loopback, none, or 8relay8photo, 16relay, 8ssr8logic or 16photo with @CH, CH 1 to 4";
    if (strcmp(value, "loopback") == 0 || strcmp(value, "none") == 0) {
        p.config->attachment = value[0] == 'l' ? attach_loopback : attach_none;
        return true;
    }
    for (const auto &board : boards) {
        size_t length = strlen(board.name);
        // Compares the name as a prefix, since a channel may follow. For 16relay@3 the rest is @3
        // and the channel becomes 3; plain 16relay gets channel 1, even after an earlier --attach
        // chose another.
        if (strncmp(value, board.name, length) != 0)
            continue;
        const char *rest = value + length;
        int channel = 1;
        if (*rest == '@') {
            if (rest[1] < '1' || rest[1] > '4' || rest[2] != '\0')
                return p.fail("--attach", value, accepted);
            channel = rest[1] - '0';
        } else if (*rest != '\0') {
            continue;
        }
        p.config->attachment = board.kind;
        p.config->channel = channel;
        return true;
    }
    return p.fail("--attach", value, accepted);
}

bool set_photo(parser &p, const char *value)
{
    uint32_t levels;
    if (!parse_hex(value, 4, &levels))
        return p.fail("--photo", value, "expected a 16-bit hex value of 1 to 4 digits");
    p.config->photo = uint16_t(levels);
    return true;
}

// "=US" after a slow line, US 1 to sim_most_settle_micros without leading
// zeros; the end of it through text.
bool parse_settle_micros(const char **text, uint32_t *micros)
{
    const char *digits = *text + 1;
    size_t count = strspn(digits, "0123456789");
    if (**text != '=' || count == 0 || count > 7 || digits[0] == '0')
        return false;
    // At most seven digits get this far, so value cannot exceed 9999999 and fits 32 bits; the
    // comparison after the loop then refuses 1000001 and above.
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value = value * 10 + uint32_t(digits[i] - '0');
    if (value > sim_most_settle_micros)
        return false;
    *micros = value;
    *text = digits + count;
    return true;
}

bool add_fault(parser &p, const char *value)
{
    static const struct { const char *prefix; sim_fault_kind kind; } kinds[] = {
        {"stuck0:", fault_stuck0},       {"stuck1:", fault_stuck1},       {"open:", fault_open},
        {"short:", fault_short},         {"driver:", fault_driver},       {"receiver0:", fault_receiver0},
        {"receiver1:", fault_receiver1}, {"flaky:", fault_flaky},       {"slow:", fault_slow},
    };
    const char *accepted = "expected [K:]SPEC, card K 1 to 8 and SPEC stuck0:LINE, stuck1:LINE, open:LINE, "
                           "short:LINE+LINE, driver:LINE, receiver0:LINE, receiver1:LINE, flaky:LINE or "
                           "slow:LINE=US, LINE L0..L31 or U0..U31, US 1 to 1000000";
    const char *spec;
    int card = card_of(value, &spec);
    sim_card_setup &setup = p.config->cards[card - 1];
    if (setup.fault_count == sim_max_faults)
        return p.fail("--fault", value, "too many faults on one card");
    for (const auto &k : kinds) {
        size_t length = strlen(k.prefix);
        if (strncmp(spec, k.prefix, length) != 0)
            continue;
        // Filled in locally and appended only when the whole value has parsed, so a refused one
        // never leaves a half-read fault in the card's list.
        sim_fault fault = {k.kind, 0, 0, 0};
        const char *end;
        if (!parse_line(spec + length, &fault.line, &end))
            return p.fail("--fault", value, accepted);
        if (k.kind == fault_short) {
            // The second parse_line moves end past the second line name, so the trailing-text
            // check below serves a short as well. A line joined to itself is refused.
            if (*end != '+' || !parse_line(end + 1, &fault.other, &end) || fault.other == fault.line)
                return p.fail("--fault", value, accepted);
        }
        if (k.kind == fault_slow && !parse_settle_micros(&end, &fault.settle_micros))
            return p.fail("--fault", value, accepted);
        if (*end != '\0')
            return p.fail("--fault", value, accepted);
        setup.faults[setup.fault_count++] = fault;
        note_card(p, card, "--fault", value);
        return true;
    }
    return p.fail("--fault", value, accepted);
}

bool set_seed(parser &p, const char *value)
{
    const char *accepted = "expected a whole number from 0 to 18446744073709551615";
    size_t digits = strspn(value, "0123456789");
    if (digits == 0 || value[digits] != '\0')
        return p.fail("--seed", value, accepted);
    uint64_t seed = 0;
    for (const char *d = value; *d; ++d) {
        uint64_t digit = uint64_t(*d - '0');
        // Asks whether seed * 10 + digit would pass UINT64_MAX without computing it. With seed at
        // 1844674407370955161, a last digit of 5 gives a limit of 1844674407370955161 and passes;
        // a 6 lowers the limit by one and is refused.
        if (seed > (UINT64_MAX - digit) / 10)
            return p.fail("--seed", value, accepted);
        seed = seed * 10 + digit;
    }
    p.config->seed = seed;
    return true;
}

bool set_trace(parser &p, const char *value)
{
    // The length limit leaves room for the terminator that strcpy writes. An empty path is refused
    // because in the config it stands for no trace.
    if (value[0] == '\0' || strlen(value) >= sim_path_size)
        return p.fail("--trace", value, "expected the path of a file to append to");
    strcpy(p.config->trace_path, value);
    return true;
}

typedef bool (*value_setter)(parser &, const char *);

} // namespace

// Help and version return as soon as they are met, so a bad option before them is reported
// instead, and one after them is never read.
sim_action sim_options_parse(int argc, char **argv, sim_config *config, char *error, int error_size)
{
    static const struct { const char *name; value_setter set; } with_value[] = {
        {"--device", set_device}, {"--cards", set_card_count}, {"--card", set_card_choice},
        {"--bar", set_bar}, {"--attach", set_attachment},
        {"--photo", set_photo}, {"--fault", add_fault}, {"--seed", set_seed}, {"--trace", set_trace},
    };
    // Comes before any setter, which then overrides single fields of the defaults.
    sim_card_defaults(config);
    parser p{config, error, error_size, 1, nullptr, nullptr};
    error[0] = '\0';
    command_line words(argc, argv);
    try {
        while (!words.done()) {
            switch (words.take_help_or_version()) {
            case help_or_version::help: return sim_show_help;
            case help_or_version::version: return sim_show_version;
            case help_or_version::neither: break;
            }
            if (words.take_switch("--no-bios")) {
                config->no_bios = true;
                continue;
            }
            const char *value = nullptr;
            value_setter set = nullptr;
            for (const auto &option : with_value)
                if (words.take_value(option.name, &value)) {
                    set = option.set;
                    break;
                }
            // No entry of the table claimed the word. The exception leads to the same buffer and
            // result as a setter's refusal.
            if (!set)
                throw unknown_option(shown_argument(words.word()).text());
            if (!set(p, value))
                return sim_bad_usage;
        }
    } catch (const usage_error &e) {
        snprintf(error, size_t(error_size), "%s", e.what());
        return sim_bad_usage;
    }
    // With --cards 2, --bar 3:2=D201 ends here as card 3 on a bus of 2, whichever option came
    // first. As the count is at least 1, this cannot be true while the option pointers are still
    // null.
    if (p.highest_card > config->card_count) {
        char beyond[96];
        snprintf(beyond, sizeof beyond, "no card %d on a bus of %d (--cards N puts up to 8 cards there)",
                 p.highest_card, config->card_count);
        p.fail(p.highest_card_option, p.highest_card_value, beyond);
        return sim_bad_usage;
    }
    return sim_run;
}
