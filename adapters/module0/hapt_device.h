// Module 0: the device as a whole: firmware, identity and register windows,
// interrupt facts, access paths, start, stop and resets, and capabilities.
#pragma once

#include <cstdint>

#include "hapt_i.h"
#include "shared/pelk_type.h"

extern "C" {

// Firmware, identity and register windows.
VEK_STATUS _VekHaptConfigurePciCsrWindow(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekHaptIsPciCsrSupported(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ401GetFirmwareStatus(VEK_ADAPTER_HANDLE handle, uint32_t* status);
VEK_STATUS _VekQ401GetFirmwareVersion(VEK_ADAPTER_HANDLE handle, char* text);
VEK_STATUS _VekQ410GetFirmwareVersion(VEK_ADAPTER_HANDLE handle, char* text);
VEK_STATUS _VekQ402LoadFirmware(VEK_ADAPTER_HANDLE handle, uint32_t* image, uint32_t length);
VEK_STATUS _VekHaptGetUltData(VEK_ADAPTER_HANDLE handle, uint8_t* record);
void* _VekHaptGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical);
uint32_t _VekHaptGetRegisterSetIoAddress(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ410BlinkAdapterLeds(VEK_ADAPTER_HANDLE handle, uint32_t seconds, uint32_t period_ms);
VEK_STATUS _VekHaptWriteMacRegisterIndirect32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekHaptReadMacRegisterIndirect32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
uint8_t _VekHaptCalculateByteChecksum(const uint8_t* buffer, uint16_t length);
void _VekHaptPulseManageabilityRegister(VEK_ADAPTER_HANDLE handle);

// Interrupt facts and the private-table operation.
uint32_t _VekHaptGetMsixMemorySize(VEK_ADAPTER_HANDLE handle);
uint32_t _VekHaptGetAdapterMsiXInterruptMask(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptGetOriginalETrackIdOffset(uint32_t* offset);

// Access paths of an open adapter.
void _VekHaptMapRegisterSet(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device);
void _VekHaptMapMsixBar(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device);
VEK_STATUS _VekHaptSetIoMode(VEK_ADAPTER_HANDLE handle, uint32_t register_mode, uint32_t flash_mode);
VEK_STATUS _VekHaptForceAccessToFlashByRegisters(VEK_ADAPTER_HANDLE handle, uint32_t flags);
VEK_STATUS _VekHaptInitSharedCode(VEK_ADAPTER_STRUCTURE* adapter, uint32_t flags);
void _VekHaptSetQ315PhyOperations(VEK_ADAPTER_STRUCTURE* adapter);

// Start, stop, resets and the packet buffer.
VEK_STATUS _VekHaptStartAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptStopAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptResetAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptVfResetAdapter(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekHaptInitHardware(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekHaptPerformHardwareReset(VEK_ADAPTER_STRUCTURE* adapter, BOOLEAN reload);
VEK_STATUS _VekHaptSetPacketBufferAllocation(VEK_ADAPTER_HANDLE handle, uint32_t mode);
VEK_STATUS _VekHaptCalculateMaxPacketSize(VEK_ADAPTER_HANDLE handle, uint32_t* limit);
VEK_STATUS _VekHaptReadPartNumberString(VEK_ADAPTER_HANDLE handle, char* text, uint32_t* length);
VEK_STATUS _VekHaptHostInterfaceCommand(VEK_ADAPTER_STRUCTURE* adapter, uint8_t command);
VEK_STATUS _VekHaptHostInterfaceCommandPair(VEK_ADAPTER_STRUCTURE* adapter);

// Capabilities, interrupts and link modes.
uint32_t _VekHaptGetNumberOfRarEntries(VEK_ADAPTER_HANDLE handle);
uint32_t _VekHaptGetAdapterFamily(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptInitializeOffloadCapabilities(VEK_ADAPTER_HANDLE handle);
uint32_t _VekHaptGetIpSecMaxSaCount(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekHaptIsWirelockCapable(VEK_ADAPTER_HANDLE handle);
uint32_t _VekHaptGetFilterCount(VEK_ADAPTER_HANDLE handle, uint32_t kind);
VEK_STATUS _VekHaptGetRssHwSpecs(VEK_ADAPTER_HANDLE handle, uint32_t* queues, uint32_t* table_size);
VEK_STATUS _VekHaptSetInterrupts(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
uint32_t _VekHaptGetSfpType(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptGetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t* pause_time);
VEK_STATUS _VekHaptSetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t pause_time);
BOOLEAN _VekHaptHasLinkChanged(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* settings);
VEK_STATUS _VekHaptGetSupportedLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t* modes, uint32_t* count);
uint32_t _VekHaptGetLinkMode(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
BOOLEAN _VekHaptIsSfpModulePresent(VEK_ADAPTER_HANDLE handle);
void _VekHaptHwToLinkSettings(const pelk_hw* hw, VEK_LINK_SETTINGS* settings);
VEK_STATUS _VekHaptSetDriverLoaded(VEK_ADAPTER_HANDLE handle, uint32_t set);
void _VekHaptSetStartBits(VEK_ADAPTER_HANDLE handle);
void _VekHaptSetDefaultFeatureSettings(VEK_ADAPTER_HANDLE handle);

}  // extern "C"

// The unit identification data as _VekHaptGetUltData fills it. The fields
// other than the two words are bit fields of the 64-bit value B:A, each in
// reverse bit order.
struct VEK_HAPT_ULT_DATA {
    uint8_t Valid;
    uint8_t Reserved1[3];
    uint32_t WordA;
    uint32_t WordB;
    uint8_t Field0;   // bits 0-1
    uint8_t Field1;   // bits 2-5; 6 to 12 when the data are valid
    uint8_t Field2;   // bits 6-11
    uint8_t Reserved2;
    uint16_t Field3;  // bits 12-21
    uint16_t Reserved3;
    uint32_t Field4;  // bits 22-35, shifted right by 4
    uint8_t Field4Low;   // the same 14 bits, bits 0-3
    uint8_t Field5;      // bits 36-42 less their bit 6
    uint8_t Field5High;  // bit 6 of bits 36-42
    uint8_t Field6;      // bits 43-49 less their bit 6
    uint8_t Field6High;  // bit 6 of bits 43-49
    uint8_t Field7;      // bit 50
    uint8_t Reserved4[2];
};
static_assert(offsetof(VEK_HAPT_ULT_DATA, WordA) == 4 && offsetof(VEK_HAPT_ULT_DATA, Field0) == 12 &&
                  offsetof(VEK_HAPT_ULT_DATA, Field3) == 16 && offsetof(VEK_HAPT_ULT_DATA, Field4) == 20 &&
                  offsetof(VEK_HAPT_ULT_DATA, Field4Low) == 24 && offsetof(VEK_HAPT_ULT_DATA, Field7) == 29,
              "the unit identification record keeps its byte layout");
// The caller's record ends after Field7; the structure is padded beyond it.
#define VEK_HAPT_ULT_RECORD_BYTES 30u
static_assert(offsetof(VEK_HAPT_ULT_DATA, Field7) + 1 == VEK_HAPT_ULT_RECORD_BYTES, "30 bytes of record");
