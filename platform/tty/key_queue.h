// Decoded PC key values waiting to be read, oldest first. Bounded: a key that
// does not fit is dropped whole, so the queue never holds half of a two-value key.
#pragma once

#include <stddef.h>

class key_queue {
public:
    enum { capacity = 4096 };

    bool empty() const { return count_ == 0; }
    size_t free_values() const { return capacity - count_; }
    int front() const { return values_[head_]; }

    int pop()
    {
        int value = values_[head_];
        head_ = (head_ + 1) % capacity;
        --count_;
        return value;
    }

    void push_character(int code)
    {
        if (free_values() >= 1)
            push(code);
    }

    // A key without a character code: 0, then its scan code.
    void push_extended(int scan_code)
    {
        if (free_values() >= 2) {
            push(0);
            push(scan_code);
        }
    }

private:
    void push(int value)
    {
        values_[(head_ + count_) % capacity] = value;
        ++count_;
    }

    int values_[capacity];
    size_t head_ = 0;
    size_t count_ = 0;
};
