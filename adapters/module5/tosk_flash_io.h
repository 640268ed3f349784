// The 40-gigabit flash primitives on their paths: the mapped window, the
// bit-banged serial lines of 0xB6108, the firmware's EMP writer, the base
// driver (reads and image read), and the register sector and whole-flash
// erase; sector reads and writes, regions, and the idle wait.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

extern "C" {

// TRUE while still busy at the time-out (0 for either: 500 ms in 10 ms steps).
BOOLEAN _VekToskWaitForFlashIdle(VEK_ADAPTER_HANDLE handle, uint32_t timeout_ms, uint32_t step_ms);

// Each read keeps its result apart from its status: the data goes through value, so a caller has
// to test the returned status before it relies on value.
VEK_STATUS _VekToskMemReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekToskMemReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekToskMemReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekToskMemWriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS _VekToskMemWriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS _VekToskMemWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);

VEK_STATUS _VekToskRequestSerialFlashInterface(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskReleaseSerialFlashInterface(VEK_ADAPTER_HANDLE handle);
// These two take the adapter structure instead of the handle and return void, so a failure inside
// them cannot reach the caller as a status.
void _VekToskSerialFlashEnableBitInterface(VEK_ADAPTER_STRUCTURE* adapter);
void _VekToskSerialFlashDisableBitInterface(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekToskSetupSerialFlashAccess(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskUnprotectSerialFlash(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskSerialReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekToskSerialReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekToskSerialReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);

// This family declares writes only, in the three widths; reading a value back has to go through
// one of the other families.
VEK_STATUS _VekToskEmpWriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS _VekToskEmpWriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS _VekToskEmpWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);

// The reverse of the EMP family: the base driver path declares reads here and no single-value
// writes.
VEK_STATUS _VekToskBaseDriverReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekToskBaseDriverReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekToskBaseDriverReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
// size goes by pointer, so the caller must pass a variable that the call may change, not a
// constant shared with other code.
VEK_STATUS _VekToskBaseDriverReadFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                            VEK_PROGRESS_CALLBACK progress);

VEK_STATUS _VekToskReadFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                  VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekToskReadFlashSector(VEK_ADAPTER_HANDLE handle, uint32_t sector, uint8_t* buffer, uint32_t* size);
// A sector and an offset are both plain uint32_t, so the compiler does not notice when one is
// passed for the other.
VEK_STATUS _VekToskEraseFlashSector(VEK_ADAPTER_HANDLE handle, uint32_t sector);
VEK_STATUS _VekToskWriteFlashSector(VEK_ADAPTER_HANDLE handle, uint32_t sector, const uint8_t* data, uint32_t size);
VEK_STATUS _VekToskEraseFlashImage(VEK_ADAPTER_HANDLE handle);
// The erase takes offset before length, while the region writes below take length before offset.
// Both are uint32_t, so swapped arguments compile without a warning and address a different range.
VEK_STATUS _VekToskEraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length);
VEK_STATUS _VekToskWriteFlashRegion(VEK_ADAPTER_HANDLE handle, uint8_t* data, uint32_t length, uint32_t offset,
                                    VEK_PROGRESS_CALLBACK progress);
// Differs from _VekToskWriteFlashRegion in its parameters only by flags, which stands before the
// callback.
VEK_STATUS _VekToskWriteFlashRegionEx(VEK_ADAPTER_HANDLE handle, uint8_t* data, uint32_t length, uint32_t offset,
                                      uint32_t flags, VEK_PROGRESS_CALLBACK progress);

}  // extern "C"
