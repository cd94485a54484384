/*
 * Decodes terminal input one byte at a time with a state machine and queues the PC key values it
 * finds. Each byte first settles an expired ESC wait, then goes to the handler of the current
 * state, which queues a key, changes state, or ends what was begun and reads the byte again from
 * the ground state. Everything half read stays in members, so input may be split at any byte.
 * Callers feed bytes, call time_passed once deadline() is reached so that a lone ESC comes out,
 * and take keys from the queue.
 */
#include "platform/tty/key_decoder.h"

#include "platform/tty/code_page_437.h"

#include <string.h>

namespace {

const unsigned char escape = 0x1B;
const unsigned char del = 0x7F;
const int backspace = 8;

// Larger numbers mean nothing to any key; capping keeps the arithmetic sane.
const int parameter_cap = 1000;

bool is_parameter(unsigned char byte) { return byte >= 0x30 && byte <= 0x3F; }
bool is_intermediate(unsigned char byte) { return byte >= 0x20 && byte <= 0x2F; }
bool is_final(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }
bool is_letter(unsigned char byte) { return (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z'; }
bool is_digit(unsigned char byte) { return byte >= '0' && byte <= '9'; }
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

} // namespace

void key_decoder::read_single_bytes(const unsigned char key_values[128])
{
    // The table is copied, so the caller's need not outlive the call. A UTF-8 character already
    // begun is still finished as UTF-8.
    memcpy(single_byte_keys_, key_values, sizeof single_byte_keys_);
    single_bytes_ = true;
}

void key_decoder::feed(const unsigned char *bytes, size_t count, uint64_t now_micros)
{
    // All bytes of one call share its time, so an ESC and the byte after it in the same read are
    // never parted by the wait.
    for (size_t i = 0; i < count; ++i)
        feed_byte(bytes[i], now_micros);
}

void key_decoder::feed_byte(unsigned char byte, uint64_t now_micros)
{
    time_passed(now_micros); // an ESC whose wait ended before this byte came is a key of its own
    switch (state_) {
    case state::ground:
        feed_ground(byte, now_micros);
        return;
    case state::utf8:
        feed_utf8(byte, now_micros);
        return;
    case state::escape:
        feed_escape(byte, now_micros);
        return;
    case state::csi:
        if (byte == '[') {
            state_ = state::csi_bracket;
            return;
        }
        // Not the console's second bracket, so this byte is already part of the sequence, perhaps
        // its final byte, and is handled now.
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

// Expects state_ to be ground already: it sets a state only for an ESC or a UTF-8 lead byte, so
// callers must reset state_ before the call, not after.
void key_decoder::feed_ground(unsigned char byte, uint64_t now_micros)
{
    if (byte == escape) {
        state_ = state::escape;
        escape_since_ = now_micros;
    } else if (byte == del) {
        keys_.push_character(backspace);
    } else if (byte >= 0x80 && single_bytes_) {
        keys_.push_character(single_byte_keys_[byte - 0x80]);
    } else if (byte >= 0x80) {
        start_utf8(byte);
    } else if (byte != 0) {
        // A zero byte is skipped because the queue uses character 0 to mark a key that has a scan
        // code instead.
        keys_.push_character(byte);
    }
}

// A UTF-8 lead byte: how many bytes follow and the least value they may
// give (anything less is an overlong form).
void key_decoder::start_utf8(unsigned char lead)
{
    // C0h and C1h could only begin overlong forms, and F5h upward only values past 10FFFFh, so
    // they are no lead bytes here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        utf8_bytes_left_ = 1, utf8_value_ = lead & 0x1F, utf8_least_ = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        utf8_bytes_left_ = 2, utf8_value_ = lead & 0x0F, utf8_least_ = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        utf8_bytes_left_ = 3, utf8_value_ = lead & 0x07, utf8_least_ = 0x10000;
    } else {
        keys_.push_character(unknown_character); // a stray continuation or no UTF-8 at all
        return;
    }
    state_ = state::utf8;
}

void key_decoder::feed_utf8(unsigned char byte, uint64_t now_micros)
{
    if (!is_continuation(byte)) {
        // The character was cut short: it still was a key; the byte counts on its own.
        keys_.push_character(unknown_character);
        state_ = state::ground;
        feed_ground(byte, now_micros);
        return;
    }
    // Each continuation byte adds six bits: C3h A9h gives 3, then 3 * 64 + 29h = E9h.
    utf8_value_ = utf8_value_ << 6 | (byte & 0x3F);
    if (--utf8_bytes_left_ > 0)
        return;
    state_ = state::ground;
    // E0h 80h AFh gives 2Fh, below the least value 800h for three bytes, and is refused; so are
    // the surrogates D800h to DFFFh.
    bool valid = utf8_value_ >= utf8_least_ && utf8_value_ <= 0x10FFFF &&
                 !(utf8_value_ >= 0xD800 && utf8_value_ <= 0xDFFF);
    keys_.push_character(valid ? key_value_of(utf8_value_) : unknown_character);
}

int key_decoder::key_value_of(uint32_t unicode)
{
    int value = code_page_437_upper_value(unicode);
    return value ? value : unknown_character;
}

void key_decoder::feed_escape(unsigned char byte, uint64_t now_micros)
{
    if (byte == '[') {
        start_sequence('[');
        state_ = state::csi;
    } else if (byte == 'O') {
        start_sequence('O');
        state_ = state::ss3;
        // The wait starts again at the O: with ESC at 0 and O at 15000, Alt+O is settled at 35000
        // unless a byte comes before.
        escape_since_ = now_micros;
    } else if (push_alt(byte)) {
        state_ = state::ground;
    } else {
        // No Alt combination on the PC: the ESC key, then a key of its own.
        keys_.push_character(escape);
        state_ = state::ground;
        feed_ground(byte, now_micros);
    }
}

void key_decoder::feed_sequence(unsigned char byte, uint64_t now_micros)
{
    if (is_parameter(byte)) {
        add_parameter_byte(byte);
    } else if (is_intermediate(byte)) {
        // No row describes a sequence with intermediate bytes, but it is still read up to its
        // final byte so that its rest is not taken for typed keys.
        unknown_form_ = true;
    } else if (is_final(byte)) {
        if (!unknown_form_)
            finish_sequence(byte, first_parameter_);
        else
            drop_sequence();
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
    // The marker keeps ESC [ [ A (F1) apart from ESC [ A (Up), which has the same final byte.
    finish_sequence(byte, key_sequence::linux_console);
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
        // The cap is tested before multiplying, so the value never exceeds 999 * 10 + 9 = 9999,
        // and a long run of digits can neither overflow nor come round to a key's number.
        first_parameter_ = first_parameter_ * 10 + (byte - '0');
    }
}

// parameter: the sequence's first parameter, or linux_console.
void key_decoder::finish_sequence(unsigned char final_byte, int parameter)
{
    for (size_t i = 0; i < key_sequence_count; ++i) {
        const key_sequence &row = key_sequences[i];
        if (row.final_byte != final_byte)
            continue;
        // Numbered rows need the ESC [ form: ESC [ 15 ~ is F5, ESC O 15 ~ is unknown. Rows for any
        // parameter refuse the console marker, so the search goes on to the console's own row.
        bool matches = row.parameter == key_sequence::any_parameter
                           ? parameter != key_sequence::linux_console
                           : row.parameter == parameter && (introducer_ == '[' || parameter < 0);
        if (matches) {
            keys_.push_extended(row.scan_code);
            return;
        }
    }
    drop_sequence();
}

void key_decoder::drop_sequence()
{
    if (mark_unknown_)
        keys_.push_character(unknown_character);
}

// Alt with the key, if the PC keyboard has that combination.
bool key_decoder::push_alt(unsigned char key)
{
    if (is_letter(key)) {
        keys_.push_extended(alt_letter_scan_codes[(key | 0x20) - 'a']);
        return true;
    }
    if (is_digit(key)) { // Alt+1 to Alt+9, then Alt+0
        // Alt+1 gives 78h, Alt+9 80h and Alt+0 81h, since 0 follows 9 in the scan codes but
        // precedes 1 in ASCII.
        keys_.push_extended(0x78 + (key == '0' ? 9 : key - '1'));
        return true;
    }
    for (size_t i = 0; i < alt_punctuation_count; ++i) {
        if (alt_punctuation[i].character == key) {
            keys_.push_extended(alt_punctuation[i].scan_code);
            return true;
        }
    }
    // Nothing has been queued at this point, so feed_escape can still send ESC and the key
    // separately.
    return false;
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
    // A time equal to the deadline counts as expired.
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

bool key_decoder::bell_due(uint64_t now_micros)
{
    // Asking clears the loss even while the bell is held back, so a key lost in that time does not
    // ring later by itself.
    if (!keys_.take_lost() || now_micros < next_bell_micros_)
        return false;
    next_bell_micros_ = now_micros + frame_micros;
    return true;
}
