// One value handed to cprintf, carried with its kind so that the formatter
// can apply the PC's 16- and 32-bit rules without varargs.
#pragma once

#include <stdint.h>

struct format_arg {
    enum kind_t { none, integer, text } kind;
    int64_t number;
    const char *string;

    format_arg() : kind(none), number(0), string(nullptr) {}
    format_arg(const char *s) : kind(text), number(0), string(s) {}
    format_arg(char *s) : kind(text), number(0), string(s) {}
    format_arg(int v) : kind(integer), number(v), string(nullptr) {}
    format_arg(unsigned v) : kind(integer), number(v), string(nullptr) {}
    format_arg(long v) : kind(integer), number(v), string(nullptr) {}
    format_arg(unsigned long v) : kind(integer), number(int64_t(v)), string(nullptr) {}
    format_arg(long long v) : kind(integer), number(v), string(nullptr) {}
    format_arg(unsigned long long v) : kind(integer), number(int64_t(v)), string(nullptr) {}
    format_arg(short v) : kind(integer), number(v), string(nullptr) {}
    format_arg(unsigned short v) : kind(integer), number(v), string(nullptr) {}
    format_arg(char v) : kind(integer), number(v), string(nullptr) {}
    format_arg(signed char v) : kind(integer), number(v), string(nullptr) {}
    format_arg(unsigned char v) : kind(integer), number(v), string(nullptr) {}
};

// Formats into out (always NUL-terminated, at most size-1 characters) and
// returns the length written.
int format_pc(char *out, int size, const char *format, const format_arg *args, int count);

// Formats and writes the result to the console; returns the characters written.
int cprintf_packed(const char *format, const format_arg *args, int count);
