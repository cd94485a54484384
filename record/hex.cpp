#include "record/hex.h"

#include <stdio.h>

std::string hex_text(unsigned value, int digits)
{
    char text[16];
    snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}
