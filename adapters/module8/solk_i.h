// Module 8: the reduced 100-gigabit family. Its MAC code, private adapter
// block and the operations the module files share.
#pragma once

#include <cstdint>

#include "solk_type.h"
#include "vek_adapter.h"
#include "vek_families.h"
#include "vek_branding.h"
#include "vek_device.h"

// Declares the handle-based operations of module 8 and the private block that stands behind an
// adapter handle. The operations take a VEK_ADAPTER_HANDLE and mostly answer with a VEK_STATUS,
// handing results back through pointers. SolkInterface leads from the handle to the private block,
// whose solk_hw is what the shared code works on, and hw.back leads from there to the handle
// again.
#define VEK_MODULE8_LOOKUP_ROWS 2u
#define VEK_SOLK_FAMILY 8u
// 0x800000 bytes is 8 MiB.
#define SOLK_REGISTER_WINDOW 0x800000u

// Two bits, 0x2 and 0x4, so a plain non-zero test of the mask is met by either one.
#define SOLK_FLAG_REFUSED 0x6u
#define SOLK_FLAG_ENABLE_PCI 0x8000000u
#define SOLK_FLAG_SHADOW_RAM 0x20000000u
#define SOLK_FLAG_TXRX 0x80000000u
// Bits 28 to 31. The mask takes in the shadow-RAM flag (bit 29) and the TXRX flag (bit 31), but
// not ENABLE_PCI, which is bit 27.
#define SOLK_FLAGS_ANY_LEVEL 0xF0000000u

struct VEK_SOLK_ADAPTER_INTERFACE {
    // Held by value, so a solk_hw pointer is good only as long as this block. Its back handle must
    // be set before the shared code touches a register, because solk_rd32 and solk_wr32 go through
    // it.
    solk_hw hw;
    uint8_t aq_running;
    uint8_t aq_initialized;
    uint8_t programming_mode_1;  // nothing in this module sets it
    uint8_t simulated_device;    // the shared code came up on device 0x1694
};

extern "C" {

// The bound is part of the array's type, so a row added to the table needs VEK_MODULE8_LOOKUP_ROWS
// raised with it.
extern const VEK_ADAPTER_LOOKUP_ENTRY Global_Module8AdapterLookupTable[VEK_MODULE8_LOOKUP_ROWS];

VEK_SOLK_ADAPTER_INTERFACE* SolkInterface(VEK_ADAPTER_HANDLE handle);

// Works from a PCI header rather than a handle, so it can be asked before an adapter exists.
VEK_MAC_TYPE _VekSolkMacTypeFromConfig(const PCI_DEVICE* header);
VEK_STATUS _VekSolkInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                     uint32_t init_flags);
void _VekSolkGetMemoryAddress(VEK_ADAPTER_HANDLE handle, VEK_DEVICE* device, volatile uint8_t** virtual_address,
                              uint64_t* physical_address);
VEK_STATUS _VekSolkInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t init_flags);
VEK_STATUS _VekSolkReleaseAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekSolkStartAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekSolkStopAdapter(VEK_ADAPTER_HANDLE handle);
uint32_t _VekSolkGetAdapterFamily(VEK_ADAPTER_HANDLE handle);
void* _VekSolkGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical);
VEK_STATUS _VekSolkReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekSolkWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekSolkResetAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekSolkResetAdapterEx(VEK_ADAPTER_HANDLE handle, uint32_t kind);
VEK_STATUS _VekSolkInitializeAdminQ(VEK_ADAPTER_HANDLE handle, uint32_t entries);
VEK_STATUS _VekSolkShutdownAdminQ(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekSolkSendAdminQCmd(VEK_ADAPTER_HANDLE handle, void* descriptor, uint32_t descriptor_size, uint8_t* buffer,
                                 uint32_t buffer_size, BOOLEAN wait);
VEK_STATUS _VekSolkReceiveAdminQCmd(VEK_ADAPTER_HANDLE handle, void* descriptor, uint32_t descriptor_size,
                                    uint8_t* buffer, uint32_t buffer_size, uint32_t* pending);
uint32_t _VekSolkGetFlashProgrammingMode(VEK_ADAPTER_HANDLE handle);
// While hw.nvm_owned is set, solk_acquire_nvm and solk_release_nvm return at once, so shared-code
// calls made under the ownership neither request the NVM resource again nor give it away early.
VEK_STATUS _VekSolkAcquireFlashOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN write_access);
VEK_STATUS _VekSolkReleaseFlashOwnership(VEK_ADAPTER_HANDLE handle);

// Shadow RAM.
VEK_STATUS _VekSolkGetShadowRamSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekSolkReadShadowRam16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekSolkReadShadowRamBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count, uint16_t* values);
VEK_STATUS _VekSolkWriteShadowRam16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS _VekSolkVerifyShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekSolkCalculateShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum);
VEK_STATUS _VekSolkUpdateShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekSolkWriteShadowRamImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words, BOOLEAN flag,
                                       uint16_t* reference);
VEK_STATUS _VekSolkWriteSharedShadowRamImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words, BOOLEAN,
                                             BOOLEAN, uint16_t* reference);
// The id spans two shadow-RAM words, 0x2D for the low half and 0x2E for the high half.
VEK_STATUS _VekSolkReadETrackId(VEK_ADAPTER_HANDLE handle, uint32_t* id);
// hw.etrack_id is a copy taken by solk_init_nvm; changing the shadow-RAM words does not by itself
// change that copy.
VEK_STATUS _VekSolkWriteETrackId(VEK_ADAPTER_HANDLE handle, uint32_t id);
VEK_STATUS _VekSolkGetEepromVersion(VEK_ADAPTER_HANDLE handle, void* text);
VEK_STATUS _VekSolkReadPartNumberString(VEK_ADAPTER_HANDLE handle, char* text, uint32_t* length);
// A pointer word holds the offset of other data, as word 0x17 does for solk_init_nvm, which adds
// 0x83 and 0x84 to its content.
BOOLEAN _VekSolkIsShadowRamWordAPointer(VEK_ADAPTER_HANDLE handle, uint32_t offset);
VEK_STATUS _VekSolkConfirmNvmCommand(VEK_ADAPTER_HANDLE handle, uint8_t module, uint32_t offset, uint16_t length);

}  // extern "C"

// The trace mask of the module's entry points.
constexpr VEK_DEBUG_PRINT_MASK kEntryTrace = 0x10200;
