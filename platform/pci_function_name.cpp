#include "platform/card_backend.h"

#include <stdio.h>

// The kernel's own name, as its sysfs directory is called.
void pci_function_name(const pci_function *fn, char *out, int size)
{
    snprintf(out, size_t(size), "%04x:%02x:%02x.%x", fn->domain, fn->bus, fn->device, fn->function);
}
