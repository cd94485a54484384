// Turns the bytes a terminal sends for keys into PC key values: a character
// code, or 0 followed by the PC BIOS scan code for keys without one.
//
// Understands the escape sequences of xterm and its kin (CSI and SS3 forms)
// and of the Linux console, as the rows of key_sequences (key_tables.cpp). Modifier
// parameters are ignored, so Ctrl+Up (ESC[1;5A) is Up. ESC followed within
// escape_wait_micros by a key that has an Alt combination on the PC keyboard
// (a letter, a digit, or one of the keys in alt_punctuation) is Alt with that
// key; followed by any other key it is the ESC key and then that key. An ESC
// that nothing follows within escape_wait_micros is the ESC key (ESC O
// alone: Alt+O), also when the next byte comes before time_passed is called:
// the wait is measured between the times the bytes came, as passed to feed. A
// sequence past ESC [ (or ESC O and a parameter) has no time limit: it ends
// at its final byte, so that one split across reads still decodes. An
// unknown sequence is dropped whole.
//
// A character outside ASCII is one key: its code page 437 value (80h to FFh),
// or unknown_character where code page 437 has none (and for bytes that make
// no character). Bytes are read as UTF-8 or, for a single-byte character set,
// one character each, as the terminal's locale says (see read_single_bytes).
//
// Keys wait in a key_queue of 15, as on the PC (unless the program sets
// another type-ahead): a key decoded while the queue is full is lost, unless
// it is ESC, which takes the newest key's place; a lost key asks for the
// bell, as the PC's full buffer beeped.
//
// Pure: no I/O, no clock of its own. The caller passes the time with every
// call, so that the decoder can be driven from a table or a fuzzer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/tty/frame_rule.h"
#include "platform/tty/key_queue.h"

// A key that an escape sequence stands for: CSI or SS3 with this final byte
// and first parameter (any_parameter: whatever parameters come; a letter
// final byte), or the Linux console's ESC [ [ and this final byte.
struct key_sequence {
    enum : int { any_parameter = -1, linux_console = -2 };
    unsigned char final_byte;
    int parameter;
    unsigned char scan_code;
};

extern const key_sequence key_sequences[];
extern const size_t key_sequence_count;

// The PC's scan codes of the letter keys, a to z, which Alt gives.
extern const unsigned char alt_letter_scan_codes[26];

// The keys besides letters and digits that give a scan code with Alt.
struct alt_key {
    unsigned char character;
    unsigned char scan_code;
};

extern const alt_key alt_punctuation[];
extern const size_t alt_punctuation_count;

class key_decoder {
public:
    static constexpr uint64_t escape_wait_micros = 20000;
    static constexpr uint64_t no_deadline = UINT64_MAX;
    // Code page 437's block, for a character that code page lacks.
    static constexpr int unknown_character = 0xFE;

    // The key value of a character outside ASCII.
    static int key_value_of(uint32_t unicode);

    // From now on bytes 80h to FFh are one character each, the key value of
    // byte b being key_values[b - 0x80]; until then they are read as UTF-8.
    void read_single_bytes(const unsigned char key_values[128]);

    void feed(const unsigned char *bytes, size_t count, uint64_t now_micros);

    // Settles an ESC (or ESC O) that has waited escape_wait_micros for more.
    void time_passed(uint64_t now_micros);

    // When time_passed would next settle something, or no_deadline.
    uint64_t deadline() const;

    // Whether to sound the bell now for keys lost since it last sounded: at
    // most once a frame, so that a long paste rings once rather than once a key.
    bool bell_due(uint64_t now_micros);

    // Keys that may wait, as key_queue::set_capacity.
    void set_type_ahead(size_t keys) { keys_.set_capacity(keys); }
    // An unknown sequence gives unknown_character in its place, for a
    // program that must refuse a line that held one rather than take it
    // without (the station's serials); dropped whole otherwise.
    void mark_unknown_sequences() { mark_unknown_ = true; }

    bool has_key() const { return !keys_.empty(); }
    int peek_key() const { return keys_.front(); }
    int take_key() { return keys_.pop(); }

private:
    enum class state { ground, utf8, escape, ss3, csi, csi_bracket, sequence };

    void feed_byte(unsigned char byte, uint64_t now_micros);
    void feed_ground(unsigned char byte, uint64_t now_micros);
    void feed_utf8(unsigned char byte, uint64_t now_micros);
    void feed_escape(unsigned char byte, uint64_t now_micros);
    void feed_sequence(unsigned char byte, uint64_t now_micros);
    void feed_csi_bracket(unsigned char byte, uint64_t now_micros);
    void start_utf8(unsigned char lead);
    void start_sequence(char introducer);
    void add_parameter_byte(unsigned char byte);
    void finish_sequence(unsigned char final_byte, int parameter);
    bool push_alt(unsigned char key);
    void abandon_sequence(unsigned char byte, uint64_t now_micros);

    void drop_sequence();

    key_queue keys_;
    state state_ = state::ground;
    bool mark_unknown_ = false;
    uint64_t escape_since_ = 0;
    char introducer_ = 0;
    int first_parameter_ = 0;
    bool in_first_parameter_ = true;
    bool unknown_form_ = false;
    bool single_bytes_ = false;
    unsigned char single_byte_keys_[128] = {};
    uint32_t utf8_value_ = 0, utf8_least_ = 0;
    int utf8_bytes_left_ = 0;
    uint64_t next_bell_micros_ = 0;
};
