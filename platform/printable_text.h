// Text from outside (options, the records, a server's words) as a terminal,
// a page or a message may show it: valid UTF-8 whatever it held, and no byte
// that a terminal would act on.
#pragma once

#include <string>

// Printable characters as they are; a control character (C0, DEL, C1, TAB
// included) as \xNN, or \u00NN for C1; a bidirectional control (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) or a zero-width one
// (U+200B to U+200D, U+2060, U+FEFF) as \uNNNN; each byte that is not part
// of valid UTF-8 as U+FFFD, the replacement character.
std::string printable_text(const std::string &text);
