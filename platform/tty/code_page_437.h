// The PC's character set, code page 437: which of its values 80h to FFh a
// Unicode character has.
#pragma once

#include <stdint.h>

// 80h to FFh, or 0 for a character outside code page 437's upper half.
int code_page_437_upper_value(uint32_t unicode);
// The character of a PC key value 20h to FFh, as Unicode.
uint32_t code_page_437_unicode(int value);
