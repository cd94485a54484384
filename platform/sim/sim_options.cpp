// The simulator's command line read into a sim_config: each option's value
// checked and set, and a bad one named on one line with what is accepted.
#include "platform/sim/sim_options.h"

#include "platform/command_line.h"

#include <stdio.h>
#include <string.h>

const char sim_options_help[] =
    "Usage: tarnovelix-qc-sim [OPTION]...\n"
    "The tarnovelix-qc program on a simulated card.\n"
    "\n"
    "  --device ID      PCI device ID of the card, hex (1011, 0003, 1121 or any\n"
    "                   other); none: no card (default 1011)\n"
    "  --no-bios        the PC reports no PCI BIOS\n"
    "  --bar N=HEX      raw 32-bit value of base address register N (0 to 5);\n"
    "                   repeatable (default: BAR2 0000D001, others 0)\n"
    "  --attach KIND    loopback, none, 8relay8photo@CH, 16relay@CH, 8ssr8logic@CH\n"
    "                   or 16photo@CH, CH 1 to 4 (default loopback)\n"
    "  --photo HEX      levels the board's photo-coupled inputs present, bit k on\n"
    "                   line k of the channel (default FFFF)\n"
    "  --fault SPEC     repeatable: stuck0:LINE, stuck1:LINE, open:LINE,\n"
    "                   short:LINE+LINE, driver:LINE, receiver0:LINE,\n"
    "                   receiver1:LINE or flaky:LINE; LINE is L0..L31 or U0..U31\n"
    "  --seed N         seed of the flaky faults' draws, a whole number; the same\n"
    "                   seed, the same run (default 1)\n"
    "  --trace FILE     append one line per port access: MICROS R|W PORT VALUE\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n";

shown_argument::shown_argument(const char *arg)
{
    size_t length = 0;
    for (; arg[length] && length < most_bytes; ++length) {
        unsigned char c = (unsigned char)arg[length];
        text_[length] = c < 0x20 || c == 0x7F ? '?' : char(c);
    }
    if (arg[length]) {
        // Not in the middle of a UTF-8 character (of at most 4 bytes).
        for (int back = 0; back < 3 && ((unsigned char)arg[length] & 0xC0) == 0x80; ++back)
            --length;
        strcpy(text_ + length, "...");
    } else {
        text_[length] = '\0';
    }
}

namespace {

struct parser {
    sim_config *config;
    char *error;
    int error_size;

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
    uint32_t v = 0;
    int digits = 0;
    for (; *text; ++text, ++digits) {
        char c = *text;
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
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
    p.config->card_present = true;
    p.config->device_id = uint16_t(id);
    return true;
}

bool set_bar(parser &p, const char *value)
{
    uint32_t raw;
    if (value[0] < '0' || value[0] > '5' || value[1] != '=' || !parse_hex(value + 2, 8, &raw))
        return p.fail("--bar", value, "expected N=HEX, N 0 to 5 and HEX a 32-bit value of 1 to 8 hex digits");
    p.config->bars[value[0] - '0'] = raw;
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

bool add_fault(parser &p, const char *value)
{
    static const struct { const char *prefix; sim_fault_kind kind; } kinds[] = {
        {"stuck0:", fault_stuck0},       {"stuck1:", fault_stuck1},       {"open:", fault_open},
        {"short:", fault_short},         {"driver:", fault_driver},       {"receiver0:", fault_receiver0},
        {"receiver1:", fault_receiver1}, {"flaky:", fault_flaky},
    };
    const char *accepted = "expected stuck0:LINE, stuck1:LINE, open:LINE, short:LINE+LINE, driver:LINE, receiver0:LINE, "
                           "receiver1:LINE or flaky:LINE, LINE L0..L31 or U0..U31";
    if (p.config->fault_count == sim_max_faults)
        return p.fail("--fault", value, "too many faults");
    for (const auto &k : kinds) {
        size_t length = strlen(k.prefix);
        if (strncmp(value, k.prefix, length) != 0)
            continue;
        sim_fault fault = {k.kind, 0, 0};
        const char *end;
        if (!parse_line(value + length, &fault.line, &end))
            return p.fail("--fault", value, accepted);
        if (k.kind == fault_short) {
            if (*end != '+' || !parse_line(end + 1, &fault.other, &end) || fault.other == fault.line)
                return p.fail("--fault", value, accepted);
        }
        if (*end != '\0')
            return p.fail("--fault", value, accepted);
        p.config->faults[p.config->fault_count++] = fault;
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
        if (seed > (UINT64_MAX - digit) / 10)
            return p.fail("--seed", value, accepted);
        seed = seed * 10 + digit;
    }
    p.config->seed = seed;
    return true;
}

bool set_trace(parser &p, const char *value)
{
    if (value[0] == '\0' || strlen(value) >= sim_path_size)
        return p.fail("--trace", value, "expected the path of a file to append to");
    strcpy(p.config->trace_path, value);
    return true;
}

typedef bool (*value_setter)(parser &, const char *);

} // namespace

sim_action sim_options_parse(int argc, char **argv, sim_config *config, char *error, int error_size)
{
    static const struct { const char *name; value_setter set; } with_value[] = {
        {"--device", set_device}, {"--bar", set_bar}, {"--attach", set_attachment},
        {"--photo", set_photo}, {"--fault", add_fault}, {"--seed", set_seed}, {"--trace", set_trace},
    };
    sim_card_defaults(config);
    parser p{config, error, error_size};
    error[0] = '\0';
    command_line words(argc, argv);
    try {
        while (!words.done()) {
            if (words.take_switch("--help")) return sim_show_help;
            if (words.take_switch("--version")) return sim_show_version;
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
            if (!set)
                throw unknown_option(shown_argument(words.word()).text());
            if (!set(p, value))
                return sim_bad_usage;
        }
    } catch (const usage_error &e) {
        snprintf(error, size_t(error_size), "%s", e.what());
        return sim_bad_usage;
    }
    return sim_run;
}
