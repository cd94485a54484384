// Register values as the card's documents write them.
#pragma once

#include <string>

// Upper-case hexadecimal, at least digits long: hex_text(0xD000, 4) is "D000".
std::string hex_text(unsigned value, int digits);
