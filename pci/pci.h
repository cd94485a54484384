// The PCI module: thin wrappers of the PCI BIOS functions and the search for
// the card's I/O base address.
#pragma once

#include <stdint.h>

int16_t IsPCIPresent(void);
uint16_t FindPCIDevice(uint16_t deviceID);
// The index'th card (from 0) with that device ID, in bus order, as bus << 8
// | device << 3 | function; 0 when there is none.
uint16_t FindPCIDeviceAt(uint16_t deviceID, uint16_t index);
uint16_t FindPCIClassCode(uint16_t classCode);
uint8_t ReadPCIConfigByte(uint16_t pciaddr, int16_t index);
uint16_t ReadPCIConfigWord(uint16_t pciaddr, int16_t index);
uint32_t ReadPCIConfigDWord(uint16_t pciaddr, int16_t index);

// Status: 0 found, 1 no place given for the address, 2 no PCI BIOS, 3 no card
// with that device ID.
int16_t GetPCICardInfo(uint16_t deviceID, uint16_t *addr);
