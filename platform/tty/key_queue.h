// The keys typed ahead, oldest first, as the PC's keyboard buffer held them:
// at most 15 keys, each a character code or a scan code (a key without a
// character code), and a key typed while all 15 wait is lost, except ESC,
// which takes the place of the newest waiting key, so that the way out of a
// test is never lost behind a paste. A key without a character code is read
// as two values, 0 and then its scan code; once the 0 has been read the key
// has left the buffer. A program whose input comes faster than a hand
// types (a barcode scanner's serial) may keep more of them.
#pragma once

#include <stddef.h>
#include <stdint.h>

class key_queue {
public:
    static constexpr size_t pc_capacity = 15, most_keys = 256;

    // Keys that may wait from now on, 1 to most_keys; those waiting beyond it stay.
    void set_capacity(size_t keys) { capacity_ = keys < 1 ? 1 : keys > most_keys ? most_keys : keys; }

    bool empty() const { return !scan_code_due_ && count_ == 0; }
    size_t free_keys() const { return count_ < capacity_ ? capacity_ - count_ : 0; }

    int front() const { return scan_code_due_ ? scan_code_ : value_of(keys_[head_]); }

    int pop()
    {
        if (scan_code_due_) {
            scan_code_due_ = false;
            return scan_code_;
        }
        pc_key key = keys_[head_];
        head_ = (head_ + 1) % most_keys;
        --count_;
        if (key.character == 0) {
            scan_code_ = key.scan_code;
            scan_code_due_ = true;
        }
        return value_of(key);
    }

    void push_character(int code) { push({uint8_t(code), 0}); }

    void push_extended(int scan_code) { push({0, uint8_t(scan_code)}); }

    // Whether a key was lost since the last call.
    bool take_lost()
    {
        bool lost = lost_;
        lost_ = false;
        return lost;
    }

private:
    struct pc_key {
        uint8_t character, scan_code;
    };

    static int value_of(pc_key key) { return key.character; }

    enum : uint8_t { escape = 0x1B };

    void push(pc_key key)
    {
        if (count_ < capacity_) {
            keys_[(head_ + count_) % most_keys] = key;
            ++count_;
            return;
        }
        lost_ = true;
        if (key.character == escape)
            keys_[(head_ + count_ - 1) % most_keys] = key;
    }

    pc_key keys_[most_keys];
    size_t capacity_ = pc_capacity;
    size_t head_ = 0;
    size_t count_ = 0;
    bool scan_code_due_ = false;
    uint8_t scan_code_ = 0;
    bool lost_ = false;
};
