// The shadow-RAM operations of a 40-gigabit adapter's slots: size, word and
// buffer reads and writes, the checksum and the pointer-word test, in normal
// and blank-flash programming mode; flash ownership (over the Tools queue
// and the NVM resource) and the wait for a finished NVM update's completion
// event that they rest on.
#pragma once

#include <cstdint>
#include <functional>

#include "tosk_private.h"
#include "vek_adapter.h"

#define VEK_TOSK_RO_WORD_WRITE 0xC86A203Eu
#define VEK_TOSK_RESOURCE_UNAVAILABLE 0xC86A2014u

// The transaction kind of a piece of a multi-piece NVM write.
constexpr uint32_t TOSK_NVM_TRANSACTION_FIRST = 0;
constexpr uint32_t TOSK_NVM_TRANSACTION_MIDDLE = 1;
constexpr uint32_t TOSK_NVM_TRANSACTION_LAST = 2;

extern "C" {

VEK_STATUS _VekToskAcquireFlashOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN write);
VEK_STATUS _VekToskReleaseFlashOwnership(VEK_ADAPTER_HANDLE handle);
// Waits for the firmware's report that the update of `module` at byte
// `offset`, `length` bytes long, reached the flash.
VEK_STATUS _VekToskWaitForNvmUpdateCompletion(VEK_ADAPTER_HANDLE handle, uint8_t module, uint8_t pointer_byte,
                                              uint32_t offset, uint16_t length);

VEK_STATUS _VekToskGetShadowRamSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekToskReadShadowRam16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekToskReadShadowRamBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count,
                                         uint16_t* values);
VEK_STATUS _VekToskWriteShadowRam16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS _VekToskWriteShadowRamBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count,
                                          uint16_t* values);
VEK_STATUS _VekToskSrRegWriteShadowRamBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count,
                                               uint16_t* values);
VEK_STATUS _VekToskUpdateShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskVerifyShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskCalculateShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum);
BOOLEAN _VekToskIsShadowRamWordAPointer(VEK_ADAPTER_HANDLE handle, uint32_t offset);

}  // extern "C"

// Base-driver mode: the operating system's driver carries the requests.
extern "C" {

VEK_STATUS _VekToskBaseDriverReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekToskBaseDriverReadEepromBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count,
                                                uint16_t* values);
VEK_STATUS _VekToskBaseDriverWriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS _VekToskBaseDriverWriteShadowRamBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count,
                                                    uint16_t* values);
VEK_STATUS _VekToskBaseDriverUpdateSRChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskBaseDriverUpdateEepromChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskBaseDriverVerifyShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle);

}  // extern "C"

// The size checks of the shadow-RAM buffer writers: 0 when the words fit.
VEK_STATUS ToskCheckShadowRamWrite(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count);
// A base-driver request asked again 100 ms later while the driver answers
// busy, at most `tries` times (by default for 180 s); the last answer.
VEK_STATUS ToskWhileBaseDriverBusy(const std::function<VEK_STATUS()>& request, uint32_t tries = 1800);
