// Interrupt 1Ah, PCI BIOS functions B1xxh, served from the bus view of the
// backend. Only 16-bit registers pass in and out. The data: the functions of
// the last bus scan, in domain, bus, device and function order, of which the
// BIOS shows only the card named on the command line, where one is.
#include "platform/card_backend.h"
#include "platform/card_choice.h"
#include "platform/platform.h"
#include "platform/ports.h"

namespace {

const uint8_t successful = 0x00;
const uint8_t func_not_supported = 0x81;
const uint8_t bad_vendor_id = 0x83;
const uint8_t device_not_found = 0x86;
const uint8_t bad_register_number = 0x87;

enum { max_functions = 512 };
struct bus_scan {
    pci_function functions[max_functions];
    int count;
} scan;

void pcibios_scan_bus()
{
    int total = backend_bus_scan(scan.functions, max_functions);
    int listed = total < max_functions ? total : max_functions;
    scan.count = 0;
    for (int i = 0; i < listed; ++i)
        if (card_choice_admits(&scan.functions[i]))
            scan.functions[scan.count++] = scan.functions[i];
}

// The BIOS names a function by bus and device*8+function; it cannot name a
// function outside domain 0.
uint16_t pcibios_address_of(const pci_function &fn)
{
    return uint16_t(fn.bus << 8 | (fn.device & 0x1F) << 3 | (fn.function & 7));
}

const pci_function *pcibios_function_at(uint16_t address)
{
    for (int i = 0; i < scan.count; ++i)
        if (scan.functions[i].domain == 0 && pcibios_address_of(scan.functions[i]) == address)
            return &scan.functions[i];
    return nullptr;
}

void pcibios_installation_check(WORDREGS &r)
{
    pcibios_scan_bus();
    int last_bus = 0;
    for (int i = 0; i < scan.count; ++i)
        if (scan.functions[i].domain == 0 && scan.functions[i].bus > last_bus)
            last_bus = scan.functions[i].bus;
    r.ax = 0x0001;      // AH 0, AL: configuration mechanism #1
    r.bx = 0x0210;      // interface version 2.10, BCD
    r.cx = uint16_t((r.cx & 0xFF00) | last_bus);
    r.dx = 0x4350;      // low half of the signature "PCI "
}

uint8_t pcibios_find_device(WORDREGS &r)
{
    if (r.dx == 0xFFFF)
        return bad_vendor_id;
    pcibios_scan_bus();
    unsigned index = r.si;
    for (int i = 0; i < scan.count; ++i) {
        const pci_function &fn = scan.functions[i];
        if (fn.domain != 0 || fn.vendor_id != r.dx || fn.device_id != r.cx)
            continue;
        if (index-- == 0) {
            r.bx = pcibios_address_of(fn);
            ports_card_found(&fn);
            return successful;
        }
    }
    return device_not_found;
}

uint8_t pcibios_find_class_code(WORDREGS &r)
{
    pcibios_scan_bus();
    unsigned index = r.si;
    for (int i = 0; i < scan.count; ++i) {
        const pci_function &fn = scan.functions[i];
        uint32_t class_revision;
        if (fn.domain != 0 || backend_config_read(&fn, 0x08, 4, &class_revision) != 0)
            continue;
        if ((class_revision >> 8) == r.cx && index-- == 0) {
            r.bx = pcibios_address_of(fn);
            return successful;
        }
    }
    return device_not_found;
}

uint8_t pcibios_read_config(WORDREGS &r, int width)
{
    if (r.di > 0xFF || r.di % width != 0)
        return bad_register_number;
    if (scan.count == 0)
        pcibios_scan_bus();
    const pci_function *fn = pcibios_function_at(r.bx);
    uint32_t value = 0xFFFFFFFF;  // what an absent function answers
    if (fn && backend_config_read(fn, r.di, width, &value) != 0)
        return bad_register_number;
    if (width == 1)
        r.cx = uint16_t((r.cx & 0xFF00) | (value & 0xFF));
    else
        r.cx = uint16_t(value);
    return successful;
}

uint8_t pcibios_serve(WORDREGS &r)
{
    if ((r.ax >> 8) != 0xB1 || !backend_pci_available())
        return func_not_supported;
    switch (r.ax & 0xFF) {
    case 0x01: pcibios_installation_check(r); return successful;
    case 0x02: return pcibios_find_device(r);
    case 0x03: return pcibios_find_class_code(r);
    case 0x08: return pcibios_read_config(r, 1);
    case 0x09: return pcibios_read_config(r, 2);
    case 0x0A: return pcibios_read_config(r, 4);
    default: return func_not_supported;
    }
}

} // namespace

int int86(int interrupt, union REGS *in, union REGS *out)
{
    WORDREGS r = in->x;
    uint8_t status = interrupt == 0x1A ? pcibios_serve(r) : func_not_supported;
    r.ax = uint16_t(status << 8 | (status == successful ? (r.ax & 0xFF) : 0));
    r.cflag = status == successful ? 0 : 1;
    r.flags = uint16_t(0x0002 | r.cflag);
    out->x = r;
    return r.ax;
}
