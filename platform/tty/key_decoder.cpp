#include "platform/tty/key_decoder.h"

namespace {

const unsigned char escape = 0x1B;
const unsigned char del = 0x7F;
const int backspace = 8;
const int shift_tab = 0x0F;
const int home = 0x47, up = 0x48, page_up = 0x49, left = 0x4B, right = 0x4D, end = 0x4F,
          down = 0x50, page_down = 0x51, insert = 0x52, delete_key = 0x53;
const int f1 = 0x3B, f6 = 0x40, f11 = 0x85, f12 = 0x86;

// Larger numbers mean nothing to any key; capping keeps the arithmetic sane.
const int parameter_cap = 1000;

bool is_parameter(unsigned char byte) { return byte >= 0x30 && byte <= 0x3F; }
bool is_intermediate(unsigned char byte) { return byte >= 0x20 && byte <= 0x2F; }
bool is_final(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }
bool is_control(unsigned char byte) { return byte < 0x20 || byte == del; }
bool is_letter(unsigned char byte) { return (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z'; }
bool is_digit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

// The PC's scan codes of the letter keys, a to z.
const unsigned char letter_scan_codes[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// CSI n ~ as sent by xterm, rxvt and the Linux console.
int tilde_scan_code(int number)
{
    switch (number) {
    case 1: case 7: return home;
    case 2: return insert;
    case 3: return delete_key;
    case 4: case 8: return end;
    case 5: return page_up;
    case 6: return page_down;
    case 11: case 12: case 13: case 14: case 15: return f1 + (number - 11);
    case 17: case 18: case 19: case 20: case 21: return f6 + (number - 17);
    case 23: return f11;
    case 24: return f12;
    default: return 0;
    }
}

// CSI x and SS3 x for a final letter x.
int letter_final_scan_code(unsigned char final_byte)
{
    switch (final_byte) {
    case 'A': return up;
    case 'B': return down;
    case 'C': return right;
    case 'D': return left;
    case 'H': return home;
    case 'F': return end;
    case 'P': case 'Q': case 'R': case 'S': return f1 + (final_byte - 'P');
    case 'Z': return shift_tab;
    default: return 0;
    }
}

} // namespace

void key_decoder::feed(const unsigned char *bytes, size_t count, uint64_t now_micros)
{
    for (size_t i = 0; i < count; ++i)
        feed_byte(bytes[i], now_micros);
}

void key_decoder::feed_byte(unsigned char byte, uint64_t now_micros)
{
    switch (state_) {
    case state::ground:
        feed_ground(byte, now_micros);
        return;
    case state::escape:
        feed_escape(byte, now_micros);
        return;
    case state::csi:
        if (byte == '[') {
            state_ = state::csi_bracket;
            return;
        }
        state_ = state::sequence;
        feed_sequence(byte, now_micros);
        return;
    case state::ss3:
        state_ = state::sequence;
        feed_sequence(byte, now_micros);
        return;
    case state::sequence:
        feed_sequence(byte, now_micros);
        return;
    case state::csi_bracket:
        feed_csi_bracket(byte, now_micros);
        return;
    }
}

void key_decoder::feed_ground(unsigned char byte, uint64_t now_micros)
{
    if (byte == escape) {
        state_ = state::escape;
        escape_since_ = now_micros;
    } else if (byte == del) {
        keys_.push_character(backspace);
    } else if (byte != 0 && byte < 0x80) {
        keys_.push_character(byte);
    }
}

void key_decoder::feed_escape(unsigned char byte, uint64_t now_micros)
{
    if (byte == '[') {
        start_sequence('[');
        state_ = state::csi;
    } else if (byte == 'O') {
        start_sequence('O');
        state_ = state::ss3;
        escape_since_ = now_micros;
    } else if (is_letter(byte) || is_digit(byte)) {
        push_alt(byte);
        state_ = state::ground;
    } else if (is_control(byte)) {
        // The ESC key, then a key of its own (another ESC, Enter, ...).
        keys_.push_character(escape);
        state_ = state::ground;
        feed_ground(byte, now_micros);
    } else {
        // Alt with a punctuation key or a non-ASCII character: no PC key
        // value. The rest of a UTF-8 character is dropped in ground state.
        state_ = state::ground;
    }
}

void key_decoder::feed_sequence(unsigned char byte, uint64_t now_micros)
{
    if (is_parameter(byte)) {
        add_parameter_byte(byte);
    } else if (is_intermediate(byte)) {
        unknown_form_ = true;
    } else if (is_final(byte)) {
        finish_sequence(byte);
        state_ = state::ground;
    } else {
        abandon_sequence(byte, now_micros);
    }
}

void key_decoder::feed_csi_bracket(unsigned char byte, uint64_t now_micros)
{
    if (!is_final(byte)) {
        abandon_sequence(byte, now_micros);
        return;
    }
    // The Linux console's F1 to F5.
    if (byte >= 'A' && byte <= 'E')
        keys_.push_extended(f1 + (byte - 'A'));
    state_ = state::ground;
}

void key_decoder::start_sequence(char introducer)
{
    introducer_ = introducer;
    first_parameter_ = 0;
    in_first_parameter_ = true;
    unknown_form_ = false;
}

void key_decoder::add_parameter_byte(unsigned char byte)
{
    if (byte == ';') {
        in_first_parameter_ = false;
    } else if (!is_digit(byte)) {
        unknown_form_ = true;
    } else if (in_first_parameter_ && first_parameter_ < parameter_cap) {
        first_parameter_ = first_parameter_ * 10 + (byte - '0');
    }
}

void key_decoder::finish_sequence(unsigned char final_byte)
{
    if (unknown_form_)
        return;
    int scan_code = final_byte == '~' ? (introducer_ == '[' ? tilde_scan_code(first_parameter_) : 0)
                                      : letter_final_scan_code(final_byte);
    if (scan_code)
        keys_.push_extended(scan_code);
}

void key_decoder::push_alt(unsigned char key)
{
    if (is_letter(key))
        keys_.push_extended(letter_scan_codes[(key | 0x20) - 'a']);
    else // Alt+1 to Alt+9, then Alt+0
        keys_.push_extended(0x78 + (key == '0' ? 9 : key - '1'));
}

// A sequence cut short by a byte that cannot belong to it: what came before
// is dropped and the byte counts on its own (an ESC starts afresh).
void key_decoder::abandon_sequence(unsigned char byte, uint64_t now_micros)
{
    state_ = state::ground;
    feed_ground(byte, now_micros);
}

void key_decoder::time_passed(uint64_t now_micros)
{
    if (deadline() == no_deadline || now_micros < deadline())
        return;
    if (state_ == state::escape)
        keys_.push_character(escape);
    else
        push_alt('O');
    state_ = state::ground;
}

uint64_t key_decoder::deadline() const
{
    if (state_ != state::escape && state_ != state::ss3)
        return no_deadline;
    return escape_since_ + escape_wait_micros;
}

size_t key_decoder::room_for_bytes() const
{
    size_t free_values = keys_.free_values();
    return free_values < 2 ? 0 : (free_values - 2) / 2;
}
