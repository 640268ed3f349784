// The 40-gigabit NVM contents: ETrack, versions, PF port numbers, MAC
// addresses by type and index, immediate fields and the MAC copy into an
// image. An image is given as 16-bit shadow-RAM words and their count.
//
// MAC locations go by type, index and map version, in the device or an image,
// through one word source that refuses an index past the image; configuration
// elements are read on a flat NVM; on a blank flash the device's words come
// from the flash's valid bank.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

// MAC address types.
#define TOSK_MAC_ADDR_PF 0u
#define TOSK_MAC_ADDR_SAN 1u
#define TOSK_MAC_ADDR_BMC 2u
#define TOSK_MAC_ADDR_PORT 3u
#define TOSK_MAC_ADDR_LAN 4u
#define TOSK_MAC_ADDR_PCIE_SERIAL 5u

extern "C" {

// A shadow-RAM word of the image (0xC86A200A past its end) or of the device.
VEK_STATUS _VekToskReadNvmWordFromImageOrDevice(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value,
                                                const uint16_t* image, uint32_t count);

VEK_STATUS _VekToskReadETrackId(VEK_ADAPTER_HANDLE handle, uint32_t* etrack);
VEK_STATUS _VekToskWriteETrackId(VEK_ADAPTER_HANDLE handle, uint32_t etrack);
VEK_STATUS _VekToskGetOriginalETrackIdOffset(uint32_t* offset);
VEK_STATUS _VekToskGetEepromVersion(VEK_ADAPTER_HANDLE handle, void* text);
VEK_STATUS _VekToskGetEepromVersionEx(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t count, char* text);

VEK_STATUS _VekToskReadPfPortNumber(VEK_ADAPTER_HANDLE handle, uint32_t pf, uint32_t* port, const uint16_t* image,
                                    uint32_t count);
// The word of MAC word 0 and, for port MACs, the word of MAC word 2 (the
// other types keep word 2 right after word 1).
VEK_STATUS _VekToskGetMacAddressOffset(VEK_ADAPTER_HANDLE handle, uint32_t type, uint32_t index, uint32_t* first,
                                       uint32_t* second, const uint16_t* image, uint32_t count);
VEK_STATUS _VekToskGetMacAddressConfigIdBase(uint32_t type, uint16_t* base);

VEK_STATUS _VekToskReadMacAddressFromEeprom(VEK_ADAPTER_HANDLE handle, uint32_t type, uint8_t* mac);
VEK_STATUS _VekToskWriteMacAddressToEeprom(VEK_ADAPTER_HANDLE handle, uint32_t type, uint8_t* mac);
VEK_STATUS _VekToskReadMacAddressByIndex(VEK_ADAPTER_HANDLE handle, uint32_t type, uint8_t* mac, uint32_t index);
VEK_STATUS _VekToskWriteMacAddressByIndex(VEK_ADAPTER_HANDLE handle, uint32_t type, uint8_t* mac, uint32_t index);
VEK_STATUS _VekToskWritePortMacAddress(VEK_ADAPTER_HANDLE handle, const uint8_t* mac, uint32_t port, uint16_t* image,
                                       uint32_t count);
VEK_STATUS _VekToskReadPortMacCount(VEK_ADAPTER_HANDLE handle, uint32_t* count);

VEK_STATUS _VekToskWriteImmediateField(VEK_ADAPTER_HANDLE handle, uint16_t field, uint16_t value, uint16_t* image,
                                       uint32_t count);
VEK_STATUS _VekToskWriteMacAddressToImmediateField(VEK_ADAPTER_HANDLE handle, uint32_t type, const uint16_t* words,
                                                   uint16_t* image, uint32_t count);

VEK_STATUS _VekToskWriteMacAddressToImageByIndex(VEK_ADAPTER_HANDLE handle, uint32_t type, uint32_t index,
                                                 uint16_t* image, uint32_t count);
VEK_STATUS _VekToskWriteMacAddressToImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t count);
VEK_STATUS _VekToskPreserve40GbMacAddresses(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t count);

// Blank-flash programming's own forms (tosk_blank_flash.cpp): the MAC
// write by flash sector rewrite, the valid shadow-RAM bank in the flash,
// and where a 40Gb MAC list lies in that bank (its first word and length).
VEK_STATUS _VekToskBlankFlashWriteMacAddressByIndex(VEK_ADAPTER_HANDLE handle, uint32_t type, uint8_t* mac,
                                                    uint32_t index);
VEK_STATUS _VekToskBlankFlashGetShadowRamPointer(VEK_ADAPTER_HANDLE handle, uint32_t* offset);
VEK_STATUS _VekToskBlankFlashRead40GbMacList(VEK_ADAPTER_HANDLE handle, uint32_t list, uint32_t* address,
                                             uint32_t* length);

}  // extern "C"
