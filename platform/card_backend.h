// The one header through which the platform meets the card's side of the PC:
// the real PCI bus and I/O ports (host/) or the simulated card (sim/). Exactly
// one backend is linked into a program.
#pragma once

#include <stdint.h>

struct pci_function {
    uint16_t domain;
    uint8_t bus, device, function;
    uint16_t vendor_id, device_id;
};

// Non-zero when PCI configuration space can be reached at all; otherwise the
// PC answers as one without a PCI BIOS.
int backend_pci_available(void);

// The functions present, in domain, bus, device and function order. Fills at
// most max entries and returns how many there are in all.
int backend_bus_scan(struct pci_function *out, int max);

// Reads width (1, 2 or 4) bytes of configuration space at offset, little
// endian. Returns 0 on success, non-zero if it cannot be read.
int backend_config_read(const struct pci_function *fn, int offset, int width, uint32_t *value);

// The card's I/O window: the I/O base address register among 2 to 5 whose
// range, as the system reports it, holds address (the I/O base that the card
// search found; see card_window.h). Registers 0 and 1 are never opened.
// Opening it also claims the card for this program alone until the program
// ends, so that no second program drives it meanwhile (each would see the
// other's patterns); reopening the window of the card already claimed keeps
// the claim. Returns 0 and fills base and size; backend_card_in_use with the
// whole line in why, naming the card and, where it can be known, the process
// that holds it; or another non-zero value with a one-line reason in why.
enum { backend_card_in_use = 2 };
int backend_window_open(const struct pci_function *fn, uint16_t address, uint16_t *base,
                        uint16_t *size, char *why, int why_size);

// Closes the window opened last and gives up the claim on its card, so that
// another program may drive the card at once; the next port word opens it
// again. Nothing to do when no window is open.
void backend_window_close(void);

// A 16-bit word at the given byte offset of the open window. Return 0 on
// success, or non-zero with a one-line reason and remedy in why. The caller
// has checked that the word lies inside the window.
int backend_port_read(uint16_t offset, uint16_t *value, char *why, int why_size);
int backend_port_write(uint16_t offset, uint16_t value, char *why, int why_size);

// Called before the program waits (a delay, a blocking key read): the
// simulated card writes out the trace lines it holds, failing the program if
// they cannot be written; the real card has nothing to do.
void backend_before_wait(void);

// The function's name as the kernel gives it, such as "0000:00:0a.0"; for
// messages and sysfs paths alike (common to both backends).
void pci_function_name(const struct pci_function *fn, char *out, int size);
