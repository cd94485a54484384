// Adds one PCI function to a fake sysfs tree, for the tests written in
// Python, so that every test's tree is laid out by the same code:
//
//   fake_sysfs_tool ROOT NAME VENDOR DEVICE [BAR=START:END:FLAGS]...
//
// NAME as the kernel names the function ("0000:00:0a.0"); VENDOR, DEVICE,
// START, END and FLAGS in hex, as the resource file lists them. Prints the
// function's directory.
#include "tests/host/fake_sysfs.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

uint64_t hex(const std::string &text)
{
    size_t used = 0;
    uint64_t value = std::stoull(text, &used, 16);
    if (used != text.size())
        throw std::invalid_argument("not hex: " + text);
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s ROOT NAME VENDOR DEVICE [BAR=START:END:FLAGS]...\n", argv[0]);
        return 2;
    }
    try {
        fake_function fn{argv[2], uint16_t(hex(argv[3])), uint16_t(hex(argv[4])), {}};
        for (int i = 5; i < argc; ++i) {
            std::string bar = argv[i];
            size_t equals = bar.find('='), first = bar.find(':'), second = bar.rfind(':');
            if (equals == std::string::npos || first == second)
                throw std::invalid_argument("expected BAR=START:END:FLAGS, not " + bar);
            size_t number = std::stoul(bar.substr(0, equals));
            if (number > 5)
                throw std::invalid_argument("no register " + bar.substr(0, equals));
            fn.bars.resize(std::max(fn.bars.size(), number + 1), resource_line{0, 0, 0});
            fn.bars[number] = {hex(bar.substr(equals + 1, first - equals - 1)),
                               hex(bar.substr(first + 1, second - first - 1)), hex(bar.substr(second + 1))};
        }
        printf("%s\n", add_fake_function(argv[1], fn).c_str());
    } catch (const std::exception &e) {
        fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 2;
    }
    return 0;
}
