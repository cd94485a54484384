// The simulated cards, their attachments and faults, and the bus they sit
// on: the backend of tarnovelix-qc-sim and of the scenario tests. Its data:
// the bus's functions in bus order (the cards among them), and for each card
// its 64 latches and its faults as line masks (bit k is lower line k, bit
// 32+k upper line k), what each port word reads worked out from them at
// power-on, and the base of its I/O window once it is opened; the card whose
// window the port words reach.
#include "platform/card_backend.h"
#include "platform/card_choice.h"
#include "platform/card_window.h"
#include "platform/clock.h"
#include "platform/sim/sim_card.h"
#include "platform/sim/sim_trace.h"

#include <stdio.h>
#include <string.h>

namespace {

struct bus_entry {
    sim_device device;
    int card;  // its index among the cards, or -1: configuration space alone
};

struct card_lines {
    uint64_t latch;
    uint64_t stuck0, stuck1;
    uint64_t open, flaky;             // cut from the attachment for good, or now and then
    uint64_t dead_drivers;            // latches that act as 1
    uint64_t reads0, reads1;          // bits read as 0 or 1 whatever the level
    uint64_t presented_low;           // lines the attachment pulls low
    uint64_t component[sim_lines];    // each line with everything joined to it
    uint64_t random;                  // state of the generator behind flaky lines
    // Slow lines: the level each shows the card, the level it is settling
    // to, since when, and how long it takes.
    uint64_t slow;
    uint64_t shown, settling_to;
    uint64_t settling_since[sim_lines];
    uint32_t settle_micros[sim_lines];
};

// What a port word reads, worked out once from the wiring: the bits that no
// latch can change, the lines joined to nothing but their own latch, and the
// lines that read high only while every latch joined to them is 1.
struct word_wiring {
    uint16_t always_high;
    uint16_t own_latch;
    int joined_count;
    struct {
        uint16_t bit;
        uint64_t component;
    } joined[16];
};

struct simulated_card {
    sim_card_setup setup;  // its faults
    card_lines lines;
    word_wiring words[sim_lines / 16];
    uint16_t window_base;  // 0 until its window is opened
};

// The simulated PC: its PCI BIOS and bus, and the cards on it.
struct simulated_pc {
    bool pci_available;              // the BIOS answers PCI calls
    bus_entry bus[sim_max_devices];  // in bus order
    int bus_count;
    sim_config wiring;  // the attachment of the last power-on
    simulated_card cards[sim_max_cards];
    int card_count;
    simulated_card *reached;  // the card whose window the port words reach
} pc;

uint64_t bit(int line) { return uint64_t(1) << line; }

int channel_first_line(int channel) { return (channel - 1) * 16; }

bool before(const sim_device &a, const sim_device &b)
{
    if (a.bus != b.bus) return a.bus < b.bus;
    if (a.device != b.device) return a.device < b.device;
    return a.function < b.function;
}

void insert_in_order(const sim_device &device, int card)
{
    int at = pc.bus_count;
    while (at > 0 && before(device, pc.bus[at - 1].device)) {
        pc.bus[at] = pc.bus[at - 1];
        --at;
    }
    pc.bus[at] = bus_entry{device, card};
    ++pc.bus_count;
}

void join(uint64_t *joined, int a, int b)
{
    uint64_t both = joined[a] | joined[b];
    for (int line = 0; line < sim_lines; ++line)
        if (both & bit(line))
            joined[line] = both;
}

void wire_word(simulated_card &card, int word)
{
    const card_lines &lines = card.lines;
    word_wiring &w = card.words[word];
    w = word_wiring{};
    for (int k = 0; k < 16; ++k) {
        int line = word * 16 + k;
        uint64_t joined = lines.component[line];
        uint16_t word_bit = uint16_t(1u << k);
        if (joined & lines.stuck0)
            continue;
        if (joined & lines.stuck1)
            w.always_high = uint16_t(w.always_high | word_bit);
        else if (joined & lines.presented_low)
            continue;
        else if (joined == bit(line))
            w.own_latch = uint16_t(w.own_latch | word_bit);
        else
            w.joined[w.joined_count++] = {word_bit, joined};
    }
}

// The lines joined to each other and to the attachment, with the lines of
// cut set apart from theirs.
void connect(simulated_card &card, uint64_t cut)
{
    const sim_config &c = pc.wiring;
    card_lines &lines = card.lines;
    for (int line = 0; line < sim_lines; ++line)
        lines.component[line] = bit(line);
    if (c.attachment == attach_loopback) {
        for (int k = 0; k < 32; ++k)
            if (!(cut & bit(k)) && !(cut & bit(32 + 31 - k)))
                join(lines.component, k, 32 + 31 - k);
    }
    int first = channel_first_line(c.channel);
    uint16_t inputs = 0;
    if (c.attachment == attach_8relay8photo) inputs = 0x00FF;
    if (c.attachment == attach_16photo) inputs = 0xFFFF;
    lines.presented_low = 0;
    for (int k = 0; k < 16; ++k)
        if ((inputs & (1u << k)) && !(c.photo & (1u << k)) && !(cut & bit(first + k)))
            lines.presented_low |= bit(first + k);

    const sim_card_setup &own = card.setup;
    for (int i = 0; i < own.fault_count; ++i)
        if (own.faults[i].kind == fault_short)
            join(lines.component, own.faults[i].line, own.faults[i].other);
    for (int word = 0; word < sim_lines / 16; ++word)
        wire_word(card, word);
}

// The levels of the lines of port word n from the latches and the wiring,
// before the card's receivers read them.
uint16_t word_levels(const simulated_card &card, int n)
{
    uint64_t latch = card.lines.latch | card.lines.dead_drivers;
    const word_wiring &w = card.words[n];
    uint16_t word = uint16_t(w.always_high | (uint16_t(latch >> (n * 16)) & w.own_latch));
    for (int i = 0; i < w.joined_count; ++i)
        if ((w.joined[i].component & ~latch) == 0)
            word = uint16_t(word | w.joined[i].bit);
    return word;
}

uint64_t line_levels(const simulated_card &card)
{
    uint64_t levels = 0;
    for (int n = 0; n < sim_lines / 16; ++n)
        levels |= uint64_t(word_levels(card, n)) << (n * 16);
    return levels;
}

// Each card draws its flaky contacts from the same seed.
void wire_card(simulated_card &card, const sim_card_setup &setup, uint64_t seed)
{
    card.setup = setup;
    card.window_base = 0;
    card_lines &lines = card.lines;
    lines = card_lines{};
    uint64_t *line_sets[] = {&lines.stuck0,       &lines.stuck1, &lines.open,   nullptr,
                             &lines.dead_drivers, &lines.reads0, &lines.reads1, &lines.flaky, nullptr};
    for (int i = 0; i < setup.fault_count; ++i)
        if (uint64_t *set = line_sets[setup.faults[i].kind])
            *set |= bit(setup.faults[i].line);
    lines.reads1 &= ~lines.reads0;
    for (int i = 0; i < setup.fault_count; ++i)
        if (setup.faults[i].kind == fault_slow) {
            lines.slow |= bit(setup.faults[i].line);
            lines.settle_micros[setup.faults[i].line] = setup.faults[i].settle_micros;
        }
    lines.random = seed;
    connect(card, lines.open);
    lines.shown = lines.settling_to = line_levels(card);
}

// splitmix64: small, and the same sequence from a seed on every machine.
uint64_t next_random(card_lines &lines)
{
    uint64_t z = (lines.random += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Each flaky line's contact, drawn again: cut with probability 1/8.
void draw_flaky_contacts(simulated_card &card)
{
    uint64_t cut = card.lines.open;
    for (int line = 0; line < sim_lines; ++line)
        if ((card.lines.flaky & bit(line)) && next_random(card.lines) >> 61 == 0)
            cut |= bit(line);
    connect(card, cut);
}

uint16_t read_word(const simulated_card &card, int offset)
{
    const card_lines &lines = card.lines;
    // A slow line shows the level it has settled to.
    uint16_t slow = uint16_t(lines.slow >> (offset * 8));
    uint16_t word = uint16_t((word_levels(card, offset / 2) & ~slow) | (uint16_t(lines.shown >> (offset * 8)) & slow));
    word = uint16_t(word & ~(lines.reads0 >> (offset * 8)));
    return uint16_t(word | (lines.reads1 >> (offset * 8)));
}

// The slow lines' levels as the card sees them at an access: a change starts
// their wait, and one that has waited long enough shows. Gives the time of
// the access; 0 on a card without slow lines, which has no need of it.
uint64_t settle_slow_lines(simulated_card &card)
{
    card_lines &lines = card.lines;
    if (!lines.slow)
        return 0;
    uint64_t now = clock_micros(), levels = line_levels(card);
    for (int line = 0; line < sim_lines; ++line) {
        if (!(lines.slow & bit(line)))
            continue;
        // The level it was settling to shows if it has waited long enough
        // since; a new one (1 us at least from now) starts a wait of its own.
        if (now - lines.settling_since[line] >= lines.settle_micros[line])
            lines.shown = (lines.shown & ~bit(line)) | (lines.settling_to & bit(line));
        if ((levels ^ lines.settling_to) & bit(line)) {
            lines.settling_to ^= bit(line);
            lines.settling_since[line] = now;
        }
    }
    return now;
}

// The trace at the time the slow lines were settled at, so that its times are
// those they saw; or at the clock's.
void trace_access(const simulated_card &card, uint64_t settled_at, char op, uint16_t offset, uint16_t value)
{
    uint16_t port = uint16_t(card.window_base + offset);
    if (card.lines.slow)
        sim_trace_access_at(settled_at, op, port, value);
    else
        sim_trace_access(op, port, value);
}

const bus_entry *entry_of(const pci_function *fn)
{
    for (int i = 0; i < pc.bus_count; ++i) {
        const sim_device &d = pc.bus[i].device;
        if (fn->domain == 0 && d.bus == fn->bus && d.device == fn->device && d.function == fn->function)
            return &pc.bus[i];
    }
    return nullptr;
}

void put(uint8_t *space, int offset, uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        space[offset + i] = uint8_t(value >> (8 * i));
}

void config_space(const sim_device &d, uint8_t *space)
{
    memset(space, 0, 256);
    put(space, 0x00, d.vendor_id, 2);
    put(space, 0x02, d.device_id, 2);
    put(space, 0x04, 0x0001, 2);  // I/O space decoding on
    put(space, 0x08, d.class_code << 8, 4);
    for (int n = 0; n < 6; ++n)
        put(space, 0x10 + 4 * n, d.bars[n], 4);
}

} // namespace

void sim_card_defaults(sim_config *config)
{
    memset(config, 0, sizeof *config);
    config->card_present = true;
    config->device_id = 0x1011;
    config->card_count = 1;
    for (int k = 0; k < sim_max_cards; ++k)
        config->cards[k].bars[2] = 0x0000D001 + uint32_t(k) * 0x100;
    config->attachment = attach_loopback;
    config->channel = 1;
    config->photo = 0xFFFF;
    config->seed = 1;
}

void sim_card_power_on(const sim_config *config)
{
    sim_trace_reset();
    pc.wiring = *config;
    pc.pci_available = !config->no_bios;
    pc.bus_count = 0;
    sim_device bridge = {0, 0, 0, 0x8086, 0x29C0, 0x060000, {0, 0, 0, 0, 0, 0}};
    insert_in_order(bridge, -1);
    pc.card_count = config->card_count;
    for (int k = 0; k < pc.card_count; ++k) {
        wire_card(pc.cards[k], config->cards[k], config->seed);
        if (!config->card_present)
            continue;
        sim_device card = {0, uint8_t(0x0A + k), 0, 0x6666, config->device_id, 0x118000, {}};
        memcpy(card.bars, config->cards[k].bars, sizeof card.bars);
        insert_in_order(card, k);
    }
    pc.reached = &pc.cards[0];
    card_choice_only(config->card_chosen ? &config->chosen_card : nullptr);
}

int sim_card_add_device(const sim_device *device)
{
    if (pc.bus_count == sim_max_devices)
        return 1;
    insert_in_order(*device, -1);
    return 0;
}

void sim_card_set_bar(int n, uint32_t value)
{
    const pci_function card = {0, 0, 0x0A, 0, 0x6666, 0};
    const bus_entry *entry = entry_of(&card);
    if (entry && entry->card == 0)
        pc.bus[entry - pc.bus].device.bars[n] = value;
}

uint16_t sim_card_latch(int offset, int card)
{
    return uint16_t(pc.cards[card - 1].lines.latch >> (offset * 8));
}

int backend_pci_available(void)
{
    return pc.pci_available;
}

int backend_bus_scan(pci_function *out, int max)
{
    for (int i = 0; i < pc.bus_count && i < max; ++i) {
        const sim_device &d = pc.bus[i].device;
        out[i] = pci_function{0, d.bus, d.device, d.function, d.vendor_id, d.device_id};
    }
    return pc.bus_count;
}

int backend_config_read(const pci_function *fn, int offset, int width, uint32_t *value)
{
    const bus_entry *entry = entry_of(fn);
    if (!entry || offset < 0 || offset + width > 256)
        return 1;
    uint8_t space[256];
    config_space(entry->device, space);
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | space[offset + i];
    *value = v;
    return 0;
}

// The simulated card belongs to the process that simulates it: nothing to claim.
int backend_window_open(const pci_function *fn, uint16_t address, uint16_t *base, uint16_t *size, char *why,
                        int why_size)
{
    const bus_entry *entry = entry_of(fn);
    if (!entry || entry->card < 0) {
        snprintf(why, size_t(why_size), "no such card on the simulated bus");
        return 1;
    }
    // The card decodes 8 ports at an I/O register's value with bit 0 cleared.
    card_register registers[6] = {};
    for (int n = 2; n <= 5; ++n) {
        uint32_t bar = entry->device.bars[n];
        bool io = bar & 1;
        registers[n] = {io, io ? bar & ~1u : bar & ~0xFu, io ? uint64_t(card_window_ports) : 0, bar};
    }
    card_window window;
    if (card_window_choose(registers, address, &window, why, why_size) != 0)
        return 1;
    pc.reached = &pc.cards[entry->card];
    pc.reached->window_base = window.base;
    *base = window.base;
    *size = window.size;
    return 0;
}

void backend_window_close(void) {}

// The card's own bounds, whatever the window code let through: a word that
// does not lie within its 8 ports reaches nothing of it.
static bool outside_card(uint16_t offset, char *why, int why_size)
{
    if (offset + 2u <= card_window_ports)
        return false;
    snprintf(why, size_t(why_size), "offset %u lies outside the simulated card's %u ports", offset,
             unsigned(card_window_ports));
    return true;
}

int backend_port_read(uint16_t offset, uint16_t *value, char *why, int why_size)
{
    if (outside_card(offset, why, why_size))
        return 1;
    simulated_card &card = *pc.reached;
    if (card.lines.flaky)
        draw_flaky_contacts(card);
    uint64_t now = settle_slow_lines(card);
    *value = read_word(card, offset);
    trace_access(card, now, 'R', offset, *value);
    return 0;
}

int backend_port_write(uint16_t offset, uint16_t value, char *why, int why_size)
{
    if (outside_card(offset, why, why_size))
        return 1;
    simulated_card &card = *pc.reached;
    int first = offset * 8;
    card.lines.latch = (card.lines.latch & ~(uint64_t(0xFFFF) << first)) | uint64_t(value) << first;
    trace_access(card, settle_slow_lines(card), 'W', offset, value);
    return 0;
}
