// Turns the bytes a terminal sends for keys into PC key values: a character
// code, or 0 followed by the PC BIOS scan code for keys without one.
//
// Understands the escape sequences of xterm and its kin (CSI and SS3 forms)
// and of the Linux console. Modifier parameters are ignored, so Ctrl+Up
// (ESC[1;5A) is Up. ESC followed at once by a letter or digit is Alt with that
// key. An ESC that nothing follows within escape_wait_micros is the ESC key
// (ESC O alone: Alt+O). A sequence past ESC [ (or ESC O and a parameter) has
// no time limit: it ends at its final byte, so that one split across reads
// still decodes.
// Whatever is not understood gives nothing: an unknown sequence is dropped
// whole, as is every byte outside ASCII.
//
// Pure: no I/O, no clock of its own. The caller passes the time with every
// call, so that the decoder can be driven from a table or a fuzzer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/tty/key_queue.h"

class key_decoder {
public:
    static constexpr uint64_t escape_wait_micros = 20000;
    static constexpr uint64_t no_deadline = UINT64_MAX;

    void feed(const unsigned char *bytes, size_t count, uint64_t now_micros);

    // Settles an ESC (or ESC O) that has waited escape_wait_micros for more.
    void time_passed(uint64_t now_micros);

    // When time_passed would next settle something, or no_deadline.
    uint64_t deadline() const;

    bool has_key() const { return !keys_.empty(); }
    int peek_key() const { return keys_.front(); }
    int take_key() { return keys_.pop(); }

    // How many bytes may be fed now without any key being dropped for want of
    // room (a byte, or a time_passed, completes at most one two-value key).
    size_t room_for_bytes() const;

private:
    enum class state { ground, escape, ss3, csi, csi_bracket, sequence };

    void feed_byte(unsigned char byte, uint64_t now_micros);
    void feed_ground(unsigned char byte, uint64_t now_micros);
    void feed_escape(unsigned char byte, uint64_t now_micros);
    void feed_sequence(unsigned char byte, uint64_t now_micros);
    void feed_csi_bracket(unsigned char byte, uint64_t now_micros);
    void start_sequence(char introducer);
    void add_parameter_byte(unsigned char byte);
    void finish_sequence(unsigned char final_byte);
    void push_alt(unsigned char key);
    void abandon_sequence(unsigned char byte, uint64_t now_micros);

    key_queue keys_;
    state state_ = state::ground;
    uint64_t escape_since_ = 0;
    char introducer_ = 0;
    int first_parameter_ = 0;
    bool in_first_parameter_ = true;
    bool unknown_form_ = false;
};
