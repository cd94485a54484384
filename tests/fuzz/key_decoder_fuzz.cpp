// Terminal bytes of any kind, in reads at any times, through the key decoder.
//
// The input is a run of reads. Each read is two header bytes and its bytes:
//   wait   how long passes before the read, in 128ths of escape_wait_micros
//          (so 128 is exactly the wait and 127 just short of it)
//   count  bits 0-6: how many bytes the read brings; bit 7: the reader looks
//          at the clock (time_passed) before feeding them
// After the last read the reader waits out the escape wait once more.
//
// Read by a program that takes no key at all, the decoder must keep what the
// PC's keyboard buffer would: the first 14 keys and then, in the 15th place,
// the last ESC typed from there on, or else the 15th key; and it asks for
// the bell when keys were lost.
//
// What the decoder gives must be PC key values, whatever comes: characters
// 1 to 126 or 80h to FFh (outside ASCII), or 0 and then a scan code of a key
// the decoder knows, never half a key. An escape sequence gives one key or
// nothing; no byte of it comes out as a character.
#include "platform/tty/key_decoder.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <bitset>
#include <string_view>
#include <vector>

namespace {

using values = std::vector<int>;

const unsigned char escape = 0x1B;

struct read_of_terminal {
    uint64_t micros;
    bool clock_first;
    size_t begin, end;  // of the bytes
};

struct terminal_input {
    std::vector<unsigned char> bytes;
    std::vector<read_of_terminal> reads;
    std::vector<size_t> read_index;  // the read of each byte
};

terminal_input parse_input(const uint8_t *data, size_t size)
{
    terminal_input in;
    uint64_t now = 0;
    size_t at = 0;
    while (at + 2 <= size) {
        now += data[at] * key_decoder::escape_wait_micros / 128;
        bool clock_first = data[at + 1] & 0x80;
        size_t count = data[at + 1] & 0x7F;
        at += 2;
        size_t taken = count < size - at ? count : size - at;
        read_of_terminal r{now, clock_first, in.bytes.size(), in.bytes.size() + taken};
        in.bytes.insert(in.bytes.end(), data + at, data + at + taken);
        in.read_index.insert(in.read_index.end(), taken, in.reads.size());
        in.reads.push_back(r);
        at += taken;
    }
    return in;
}

[[noreturn]] void violated(const char *what, const char *of, size_t index)
{
    fprintf(stderr, "key decoder: %s (%s %zu)\n", what, of, index);
    abort();
}

[[noreturn]] void violated(const char *what, size_t byte_index)
{
    violated(what, "byte", byte_index);
}

values drain(key_decoder &decoder)
{
    values out;
    while (decoder.has_key())
        out.push_back(decoder.take_key());
    return out;
}

void append(values &to, const values &more) { to.insert(to.end(), more.begin(), more.end()); }

// The scan codes of every key without a character code that the decoder knows.
std::bitset<256> known_scan_codes()
{
    std::bitset<256> codes;
    const int edit_and_cursor[] = {0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53};
    for (int code : edit_and_cursor)
        codes.set(code);
    auto set_range = [&codes](int first, int last) {
        for (int code = first; code <= last; ++code)
            codes.set(code);
    };
    set_range(0x3B, 0x44);  // F1 to F10
    set_range(0x85, 0x86);  // F11, F12
    set_range(0x10, 0x19);  // Alt+Q to Alt+P
    set_range(0x1E, 0x26);  // Alt+A to Alt+L
    set_range(0x2C, 0x32);  // Alt+Z to Alt+M
    set_range(0x78, 0x81);  // Alt+1 to Alt+0
    const int alt_punctuation[] = {0x82, 0x83, 0x1B, 0x27, 0x28, 0x29, 0x2B, 0x33, 0x34, 0x35};
    for (int code : alt_punctuation)
        codes.set(code);
    codes.set(0x0F);        // Shift+Tab
    return codes;
}

const std::bitset<256> scan_codes = known_scan_codes();

bool is_scan_code(int value) { return value >= 0 && value < 256 && scan_codes.test(size_t(value)); }

bool is_one_key(const values &v) { return v.size() == 2 && v[0] == 0 && is_scan_code(v[1]); }

void check_key_values(const values &keys)
{
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == 0) {
            if (i + 1 == keys.size() || !is_scan_code(keys[i + 1]))
                violated("a 0 not followed by a known scan code", "value", i);
            ++i;
        } else if (keys[i] < 1 || keys[i] > 255 || keys[i] == 127) {
            violated("a character value outside 1 to 126 and 80h to FFh", "value", i);
        }
    }
}

// What the decoder gave, and for which byte or call to time_passed.
struct decoding {
    std::vector<values> from_byte;
    std::vector<values> from_clock;  // from the time_passed calls made before byte i
    values keys;
};

void check_deadline_after_feed(const key_decoder &decoder, uint64_t now, size_t byte_index)
{
    uint64_t deadline = decoder.deadline();
    if (deadline != key_decoder::no_deadline && deadline > now + key_decoder::escape_wait_micros)
        violated("a deadline further off than the escape wait", byte_index);
}

void look_at_clock(key_decoder &decoder, uint64_t now, decoding &out, size_t byte_index)
{
    decoder.time_passed(now);
    if (decoder.deadline() <= now)
        violated("time_passed left something due", byte_index);
    values settled = drain(decoder);
    if (!settled.empty() && settled != values{escape} && settled != values{0, 0x18})
        violated("time_passed gave something other than ESC or Alt+O", byte_index);
    append(out.from_clock[byte_index], settled);
    append(out.keys, settled);
}

// Feeds the bytes one at a time, so that each value is known by its cause.
decoding decode_byte_by_byte(const terminal_input &in)
{
    key_decoder decoder;
    decoding out;
    out.from_byte.resize(in.bytes.size());
    out.from_clock.resize(in.bytes.size() + 1);
    uint64_t now = 0;
    for (const read_of_terminal &r : in.reads) {
        now = r.micros;
        if (r.clock_first)
            look_at_clock(decoder, now, out, r.begin);
        for (size_t i = r.begin; i < r.end; ++i) {
            decoder.feed(&in.bytes[i], 1, now);
            check_deadline_after_feed(decoder, now, i);
            out.from_byte[i] = drain(decoder);
            append(out.keys, out.from_byte[i]);
        }
    }
    look_at_clock(decoder, now + key_decoder::escape_wait_micros, out, in.bytes.size());
    if (decoder.deadline() != key_decoder::no_deadline)
        violated("still waiting after the escape wait", in.bytes.size());
    return out;
}

values decode_read_by_read(const terminal_input &in)
{
    key_decoder decoder;
    values keys;
    uint64_t now = 0;
    for (const read_of_terminal &r : in.reads) {
        now = r.micros;
        if (r.clock_first) {
            decoder.time_passed(now);
            append(keys, drain(decoder));
        }
        // In pieces that cannot fill the 15 keys that wait (a byte gives at
        // most two), taken between the pieces, all at the read's time.
        for (size_t at = r.begin; at < r.end; at += 7) {
            decoder.feed(in.bytes.data() + at, std::min<size_t>(7, r.end - at), now);
            append(keys, drain(decoder));
        }
    }
    decoder.time_passed(now + key_decoder::escape_wait_micros);
    append(keys, drain(decoder));
    return keys;
}

// The keys of a run of values: a character code, or 0 and a scan code.
std::vector<values> split_keys(const values &v)
{
    std::vector<values> keys;
    for (size_t i = 0; i < v.size(); i += v[i] == 0 ? 2 : 1)
        keys.push_back(values(v.begin() + long(i), v.begin() + long(std::min(v.size(), i + (v[i] == 0 ? 2 : 1)))));
    return keys;
}

void check_buffer_never_read(const terminal_input &in, const values &all_keys)
{
    key_decoder decoder;
    uint64_t now = 0;
    for (const read_of_terminal &r : in.reads) {
        now = r.micros;
        if (r.clock_first)
            decoder.time_passed(now);
        decoder.feed(in.bytes.data() + r.begin, r.end - r.begin, now);
    }
    now += key_decoder::escape_wait_micros;
    decoder.time_passed(now);
    const size_t capacity = key_queue::pc_capacity;
    std::vector<values> typed = split_keys(all_keys);
    bool lost = typed.size() > capacity;
    if (lost) {
        values newest = typed[capacity - 1];
        for (size_t i = capacity - 1; i < typed.size(); ++i)
            if (typed[i] == values{escape})
                newest = typed[i];
        typed.resize(capacity - 1);
        typed.push_back(newest);
    }
    values expected;
    for (const values &key : typed)
        append(expected, key);
    if (decoder.bell_due(now) != lost)
        violated(lost ? "keys lost without the bell" : "the bell with no key lost", in.bytes.size());
    if (drain(decoder) != expected)
        violated("a full buffer kept other keys than the PC's would", in.bytes.size());
}

values decode_alone(unsigned char byte)
{
    key_decoder decoder;
    decoder.feed(&byte, 1, 0);
    return drain(decoder);
}

bool is_parameter(unsigned char byte) { return byte >= 0x30 && byte <= 0x3F; }
bool is_intermediate(unsigned char byte) { return byte >= 0x20 && byte <= 0x2F; }
bool is_final(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }
bool is_digit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

// The numbers that CSI n ~ gives a key for: Home, Insert, Delete, End, Page
// Up and Down in their xterm, rxvt and Linux console forms, F1 to F12.
bool is_tilde_key(long number)
{
    return (number >= 1 && number <= 8) || (number >= 11 && number <= 15) || (number >= 17 && number <= 21) ||
           number == 23 || number == 24;
}

enum class ending { key, dropped, cut_short, unfinished };

// An escape sequence the decoder has to take whole: from its ESC to the byte
// that ends it, and how it ends.
struct escape_sequence {
    size_t escape_at, last;
    ending how;
};

bool in_one_read(const terminal_input &in, size_t first, size_t last)
{
    return last < in.bytes.size() && in.read_index[first] == in.read_index[last];
}

// From the first byte after ESC [ or ESC O: parameters, intermediates, the
// final byte. Modifier parameters after ';' do not matter; anything but
// digits and ';' before the final byte, or an intermediate, is an unknown form.
escape_sequence read_sequence_body(const terminal_input &in, size_t escape_at, size_t from, char introducer)
{
    bool plain = true;
    bool in_first_parameter = true;
    long first_parameter = 0;
    size_t at = from;
    for (; at < in.bytes.size(); ++at) {
        unsigned char byte = in.bytes[at];
        if (is_parameter(byte)) {
            if (byte == ';')
                in_first_parameter = false;
            else if (!is_digit(byte))
                plain = false;
            else if (in_first_parameter && first_parameter < 100000)
                first_parameter = first_parameter * 10 + (byte - '0');
        } else if (is_intermediate(byte)) {
            plain = false;
        } else {
            break;
        }
    }
    if (at == in.bytes.size())
        return {escape_at, at, ending::unfinished};
    unsigned char final_byte = in.bytes[at];
    if (!is_final(final_byte))
        return {escape_at, at, ending::cut_short};
    bool letter_key = std::string_view("ABCDHFPQRSZ").find(char(final_byte)) != std::string_view::npos;
    bool tilde_key = final_byte == '~' && introducer == '[' && is_tilde_key(first_parameter);
    return {escape_at, at, plain && (letter_key || tilde_key) ? ending::key : ending::dropped};
}

// The escape sequence that starts at this byte, if it is the ESC of one whose
// beginning came in one read (so that no wait can split ESC from what follows).
bool sequence_at(const terminal_input &in, size_t at, escape_sequence *found)
{
    if (in.bytes[at] != escape || !in_one_read(in, at, at + 1))
        return false;
    if (in.bytes[at + 1] == '[') {
        size_t from = at + 2;
        if (from < in.bytes.size() && in.bytes[from] == '[') {
            // The Linux console's ESC [ [ A to ESC [ [ E.
            size_t last = from + 1;
            if (last == in.bytes.size())
                *found = {at, last, ending::unfinished};
            else if (!is_final(in.bytes[last]))
                *found = {at, last, ending::cut_short};
            else
                *found = {at, last, in.bytes[last] >= 'A' && in.bytes[last] <= 'E' ? ending::key : ending::dropped};
            return true;
        }
        *found = read_sequence_body(in, at, from, '[');
        return true;
    }
    if (in.bytes[at + 1] == 'O' && in_one_read(in, at, at + 2)) {
        *found = read_sequence_body(in, at, at + 2, 'O');
        return true;
    }
    return false;
}

void check_sequence(const terminal_input &in, const decoding &d, const escape_sequence &s)
{
    // Before it: an ESC or ESC O whose wait was over when this ESC came, or
    // a UTF-8 character that the ESC cut short.
    const values &from_escape = d.from_byte[s.escape_at];
    if (!from_escape.empty() && from_escape != values{escape} && from_escape != values{0, 0x18} &&
        from_escape != values{key_decoder::unknown_character})
        violated("the ESC of a sequence gave more than what waited before it", s.escape_at);
    for (size_t i = s.escape_at + 1; i < s.last && i < in.bytes.size(); ++i)
        if (!d.from_byte[i].empty())
            violated("a byte inside an escape sequence came out", i);
    for (size_t i = s.escape_at + 2; i <= s.last; ++i)
        if (!d.from_clock[i].empty())
            violated("time_passed gave a key in the middle of an escape sequence", i);
    switch (s.how) {
    case ending::unfinished:
        break;
    case ending::key:
        if (!is_one_key(d.from_byte[s.last]))
            violated("a known escape sequence did not give one key", s.last);
        break;
    case ending::dropped:
        if (!d.from_byte[s.last].empty())
            violated("an unknown escape sequence was not dropped whole", s.last);
        break;
    case ending::cut_short:
        if (d.from_byte[s.last] != decode_alone(in.bytes[s.last]))
            violated("the byte that cut a sequence short did not count on its own", s.last);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    terminal_input in = parse_input(data, size);
    decoding d = decode_byte_by_byte(in);
    check_key_values(d.keys);
    if (decode_read_by_read(in) != d.keys)
        violated("feeding a read whole gave other keys than feeding it byte by byte", in.bytes.size());
    check_buffer_never_read(in, d.keys);
    for (size_t i = 0; i < in.bytes.size(); ++i) {
        const values &from = d.from_byte[i];
        for (size_t v = 0; v < from.size(); v += from[v] == 0 ? 2 : 1)
            if (from[v] >= 0x80 && in.bytes[i] < 0x80 && from[v] != key_decoder::unknown_character)
                violated("a character outside ASCII from an ASCII byte", i);
        escape_sequence s;
        if (sequence_at(in, i, &s))
            check_sequence(in, d, s);
    }
    return 0;
}
