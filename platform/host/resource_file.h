// The base address registers of a function as the kernel has assigned them,
// from its sysfs resource file.
#pragma once

#include "platform/card_backend.h"

#include <stdint.h>

struct io_bar {
    int index;  // 0 to 5: the N of its resourceN file
    uint64_t start, length;
};

// The first base address register in I/O space. Returns 0, or non-zero with
// a one-line reason in why.
int find_io_bar(const pci_function *fn, io_bar *bar, char *why, int why_size);
