// Tables for the terminal.
#pragma once

#include <string>
#include <vector>

// Columns padded to their widest cell, as wide as the terminal shows them
// under the locale's character set (LC_CTYPE): "Größe-1" takes 7 columns in
// UTF-8. Right-aligned where right[column]. A cell is shown as printable_text
// shows it (control characters as \xNN, bytes outside UTF-8 as U+FFFD), so
// that no text from the store can steer the terminal.
std::string aligned_table(const std::vector<std::vector<std::string>> &rows, const std::vector<bool> &right);
