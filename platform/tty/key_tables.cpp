// The key decoder's mapping: the escape sequences that stand for keys and
// the scan codes of the Alt combinations, as rows.
#include "platform/tty/key_decoder.h"

namespace {

const int shift_tab = 0x0F;
const int home = 0x47, up = 0x48, page_up = 0x49, left = 0x4B, right = 0x4D, end = 0x4F,
          down = 0x50, page_down = 0x51, insert = 0x52, delete_key = 0x53;
const int f1 = 0x3B, f2 = 0x3C, f3 = 0x3D, f4 = 0x3E, f5 = 0x3F, f6 = 0x40, f7 = 0x41,
          f8 = 0x42, f9 = 0x43, f10 = 0x44, f11 = 0x85, f12 = 0x86;

const int any = key_sequence::any_parameter;
const int console = key_sequence::linux_console;

} // namespace

const key_sequence key_sequences[] = {
    // CSI x and SS3 x for a final letter x (xterm's normal and application modes).
    {'A', any, up}, {'B', any, down}, {'C', any, right}, {'D', any, left},
    {'H', any, home}, {'F', any, end},
    {'P', any, f1}, {'Q', any, f2}, {'R', any, f3}, {'S', any, f4},
    {'Z', any, shift_tab},
    // CSI n ~ as sent by xterm, rxvt and the Linux console.
    {'~', 1, home}, {'~', 7, home}, {'~', 2, insert}, {'~', 3, delete_key},
    {'~', 4, end}, {'~', 8, end}, {'~', 5, page_up}, {'~', 6, page_down},
    {'~', 11, f1}, {'~', 12, f2}, {'~', 13, f3}, {'~', 14, f4}, {'~', 15, f5},
    {'~', 17, f6}, {'~', 18, f7}, {'~', 19, f8}, {'~', 20, f9}, {'~', 21, f10},
    {'~', 23, f11}, {'~', 24, f12},
    // The Linux console's F1 to F5.
    {'A', console, f1}, {'B', console, f2}, {'C', console, f3}, {'D', console, f4},
    {'E', console, f5},
};
const size_t key_sequence_count = sizeof key_sequences / sizeof key_sequences[0];

const unsigned char alt_letter_scan_codes[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// Those of the PC's enhanced keyboard. Alt with Enter, Backspace, Tab or ESC
// is read as ESC and that key, as a terminal sends the same bytes for ESC
// typed just before them; Alt+[ cannot be told from the start of a sequence.
const alt_key alt_punctuation[] = {
    {'-', 0x82}, {'=', 0x83}, {']', 0x1B}, {';', 0x27}, {'\'', 0x28},
    {'`', 0x29}, {'\\', 0x2B}, {',', 0x33}, {'.', 0x34}, {'/', 0x35},
};
const size_t alt_punctuation_count = sizeof alt_punctuation / sizeof alt_punctuation[0];
