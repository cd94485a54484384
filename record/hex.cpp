#include "record/hex.h"

std::string hex_text(unsigned value, int digits)
{
    // By hand rather than by printf: an export formats six of these a run.
    static const char digit_of[] = "0123456789ABCDEF";
    char text[16];
    int length = 0;
    do {
        text[sizeof text - 1 - length++] = digit_of[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (length < digits && length < int(sizeof text))
        text[sizeof text - 1 - length++] = '0';
    return std::string(text + sizeof text - length, size_t(length));
}
