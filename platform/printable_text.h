// Text from outside (options, the records, a server's words) as a terminal,
// a page or a message may show it: valid UTF-8 whatever it held, and no byte
// that a terminal would act on.
#pragma once

#include <string>

// Printable characters as they are; a control character (C0, DEL, C1, TAB
// included) as \xNN, or \u00NN for C1; each byte that is not part of valid
// UTF-8 as U+FFFD, the replacement character.
std::string printable_text(const std::string &text);
