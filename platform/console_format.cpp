// printf-style formatting with the PC's integer widths: a plain conversion
// takes a 16-bit value, one with 'l' a 32-bit value.
#include "platform/console_format.h"

#include <string.h>

namespace {

// Bounded output: length counts every character put, also those that no longer fit, so format_pc
// can tell from it where the terminator goes.
struct output {
    char *out;
    int size;
    int length;

    void put(char c)
    {
        // The last byte stays free for the terminator.
        if (length < size - 1)
            out[length] = c;
        ++length;
    }
    void repeat(char c, int times)
    {
        for (int i = 0; i < times; ++i)
            put(c);
    }
};

struct spec {
    bool left = false, zero = false, plus = false, space = false, alternate = false;
    int width = 0;
    // -1 means that no precision was given, which differs from 0: a precision of 0 turns off zero
    // padding and prints the integer 0 as no digits.
    int precision = -1;
    bool is_long = false;
    char conversion = 0;
};

// Takes p just past the '%' and returns the position after the conversion character. When the
// format ends early it stays on the terminator, so the caller's loop stops there.
const char *parse_spec(const char *p, spec &s)
{
    for (;; ++p) {
        // Zeros before the width are flags, so "08" sets zero and then a width of 8.
        if (*p == '-') s.left = true;
        else if (*p == '0') s.zero = true;
        else if (*p == '+') s.plus = true;
        else if (*p == ' ') s.space = true;
        else if (*p == '#') s.alternate = true;
        else break;
    }
    while (*p >= '0' && *p <= '9')
        s.width = s.width * 10 + (*p++ - '0');
    if (*p == '.') {
        s.precision = 0;
        for (++p; *p >= '0' && *p <= '9'; ++p)
            s.precision = s.precision * 10 + (*p - '0');
    }
    for (; *p == 'l' || *p == 'h' || *p == 'L'; ++p)
        s.is_long = *p != 'h';
    s.conversion = *p;
    return *p ? p + 1 : p;
}

// Writes spaces, prefix, zeros and body in that order, so a sign stands before the zeros: -42 with
// "%05d" has a total of 3 and a padding of 2, which becomes zeros and gives "-0042".
void pad_and_put(output &o, const spec &s, const char *prefix, const char *body, int body_length)
{
    int prefix_length = int(strlen(prefix));
    int zeros = 0;
    if (s.precision > body_length)
        zeros = s.precision - body_length;
    int total = prefix_length + zeros + body_length;
    int padding = s.width > total ? s.width - total : 0;
    // Left alignment or an explicit precision overrides the zero flag, and the padding stays
    // spaces.
    if (s.zero && !s.left && s.precision < 0) {
        zeros += padding;
        padding = 0;
    }
    if (!s.left)
        o.repeat(' ', padding);
    for (const char *c = prefix; *c; ++c)
        o.put(*c);
    o.repeat('0', zeros);
    for (int i = 0; i < body_length; ++i)
        o.put(body[i]);
    if (s.left)
        o.repeat(' ', padding);
}

void put_integer(output &o, const spec &s, int64_t raw)
{
    const bool is_signed = s.conversion == 'd' || s.conversion == 'i';
    uint64_t magnitude;
    bool negative = false;
    if (is_signed) {
        // Cut to the PC's width before the sign is read, so 40000 prints as -25536 with "%d" but
        // as 40000 with "%ld". Holding the result in 64 bits lets the most negative value be
        // negated without overflow.
        int64_t value = s.is_long ? int64_t(int32_t(uint32_t(raw))) : int64_t(int16_t(uint16_t(raw)));
        negative = value < 0;
        magnitude = negative ? uint64_t(-value) : uint64_t(value);
    } else {
        magnitude = s.is_long ? uint64_t(uint32_t(raw)) : uint64_t(uint16_t(raw));
    }

    unsigned base = 10;
    const char *digits = "0123456789abcdef";
    if (s.conversion == 'x' || s.conversion == 'X') base = 16;
    if (s.conversion == 'o') base = 8;
    if (s.conversion == 'X') digits = "0123456789ABCDEF";

    char body[24];
    int length = 0;
    char reversed[24];
    // Digits come out lowest first and are turned round below; do-while gives zero its one digit.
    do {
        reversed[length++] = digits[magnitude % base];
        magnitude /= base;
    } while (magnitude);
    if (s.precision == 0 && length == 1 && reversed[0] == '0')
        length = 0;
    for (int i = 0; i < length; ++i)
        body[i] = reversed[length - 1 - i];

    const char *prefix = "";
    if (negative) prefix = "-";
    else if (is_signed && s.plus) prefix = "+";
    else if (is_signed && s.space) prefix = " ";
    else if (s.alternate && base == 16 && length) prefix = s.conversion == 'X' ? "0X" : "0x";
    pad_and_put(o, s, prefix, body, length);
}

// Takes its own copy of the spec, because it changes it: precision limits the text here, but
// pad_and_put would read it as a minimum and fill "ab" under "%.5s" with three zeros.
void put_text(output &o, spec s, const char *text)
{
    if (!text)
        text = "(null)";
    int length = int(strlen(text));
    if (s.precision >= 0 && s.precision < length)
        length = s.precision;
    s.zero = false;
    s.precision = -1;
    pad_and_put(o, s, "", text, length);
}

} // namespace

int format_pc(char *out, int size, const char *format, const format_arg *args, int count)
{
    output o{out, size, 0};
    int next = 0;
    for (const char *p = format; *p;) {
        if (*p != '%') {
            o.put(*p++);
            continue;
        }
        spec s;
        const char *after = parse_spec(p + 1, s);
        // "%%" uses up no argument.
        if (s.conversion == '%') {
            o.put('%');
            p = after;
            continue;
        }
        // Stands in when the arguments run out: its kind is none, so an integer prints as 0, a
        // character as a blank and a string as nothing. An argument of the wrong kind is treated
        // the same way.
        const format_arg none_given;
        const format_arg &arg = next < count ? args[next] : none_given;
        switch (s.conversion) {
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
            put_integer(o, s, arg.kind == format_arg::integer ? arg.number : 0);
            ++next;
            break;
        case 'c': {
            char c = char(arg.kind == format_arg::integer ? arg.number : ' ');
            s.precision = -1;
            pad_and_put(o, s, "", &c, 1);
            ++next;
            break;
        }
        case 's':
            put_text(o, s, arg.kind == format_arg::text ? arg.string : "");
            ++next;
            break;
        // next does not move, so the argument goes to the following conversion.
        default:
            // Not a conversion the console knows: shown as written.
            for (const char *c = p; c < after; ++c)
                o.put(*c);
            break;
        }
        p = after;
    }
    if (size > 0)
        out[o.length < size ? o.length : size - 1] = '\0';
    // The length is capped at what was stored, unlike snprintf's: 15 characters into a size of 10
    // return 9.
    return o.length < size ? o.length : size - 1;
}
