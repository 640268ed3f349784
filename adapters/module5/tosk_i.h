// Module 5's adapter: the MAC codes, opening with its register-access modes,
// start, stop and release, the operation slots, register access in its four
// forms and the adapter operations with fixed answers.
#pragma once

#include <cstdint>

#include "tosk_private.h"
#include "vek_adapter.h"
#include "vek_families.h"
#include "vek_branding.h"
#include "vek_device.h"

// This is the extent of the lookup table declared below, so the table's definition and this number
// have to change together.
#define VEK_MODULE5_LOOKUP_ROWS 180u

// Init flags the opening reads.
#define TOSK_INIT_CSR_VIA_CONFIG 0x00000002u
#define TOSK_INIT_RETURN_AT_ONCE 0x00000004u
#define TOSK_INIT_SKIP_API_CHECK 0x00000020u
#define TOSK_INIT_NO_REGISTERS 0x00002000u
#define TOSK_INIT_NO_REGISTERS_IF_OWNED 0x00004000u
#define TOSK_INIT_PROMISCUOUS 0x01000000u
#define TOSK_INIT_ENABLE_PCI 0x08000000u
#define TOSK_INIT_KEEP_PF_AQ 0x10000000u
#define TOSK_INIT_NVM 0x20000000u
#define TOSK_INIT_FLASH 0x40000000u
#define TOSK_INIT_FULL 0x80000000u
// The union of the four top bits: 0x10000000 | 0x20000000 | 0x40000000 | 0x80000000 = 0xF0000000.
// An AND with it tells whether at least one of KEEP_PF_AQ, NVM, FLASH or FULL is set. ENABLE_PCI
// at 0x08000000 lies just below and is not covered. A new queue-related bit must be added here
// too.
#define TOSK_INIT_ANY_QUEUE 0xF0000000u

// 0x400000 is 4 MiB when counted in bytes, so the last offset inside the window is 0x3FFFFF.
#define TOSK_REGISTER_WINDOW 0x400000u

extern "C" {

// A const array has internal linkage in C++ unless it is declared extern first, so the source that
// defines the table needs this declaration in view for other sources to link to it.
extern const VEK_ADAPTER_LOOKUP_ENTRY Global_Module5AdapterLookupTable[VEK_MODULE5_LOOKUP_ROWS];

// The MAC code of a vendor and device ID; 0 when the family does not serve it.
VEK_MAC_TYPE _VekToskMacCodeOf(uint16_t vendor_id, uint16_t device_id);

// init_flags is a bitwise OR of the TOSK_INIT_ values above. The handle is passed by address here,
// while the calls below take it by value.
VEK_STATUS _VekToskInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                     uint32_t init_flags);
VEK_STATUS _VekToskStartAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskStopAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskReleaseAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskGetMemoryAddress(VEK_ADAPTER_HANDLE handle, VEK_DEVICE* device, volatile uint8_t** address,
                                    uint64_t* physical);
VEK_STATUS _VekToskTestRegisterAccess(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskGetSwitchConfiguration(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t init_flags);

// Adapter operations with fixed or simple answers.
uint32_t _VekToskGetAdapterFamily(VEK_ADAPTER_HANDLE handle);
uint32_t _VekToskGetMsixMemorySize(VEK_ADAPTER_HANDLE handle);
uint32_t _VekToskGetFilterCount(VEK_ADAPTER_HANDLE handle, uint32_t filter_type);
uint32_t _VekToskGetAdapterMsiXInterruptMask(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskEnableEth2FilterRx(VEK_ADAPTER_HANDLE handle, uint8_t filter_index, uint8_t queue,
                                      uint16_t ethertype, BOOLEAN enable);
VEK_STATUS _VekToskSetHwDcbArbiterConfiguration(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, void* configuration);
VEK_STATUS _VekToskFakeAcquirePhyFlashOwnership(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskFakeReleasePhyFlashOwnership(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekToskIsControlQSupported(VEK_ADAPTER_HANDLE handle, uint32_t queue_type);
// The return value reports whether the call worked; the answer itself goes through state, so check
// the status before reading it.
VEK_STATUS _VekToskCheckOverheating(VEK_ADAPTER_HANDLE handle, uint8_t* state);
BOOLEAN _VekToskIsRscCapable(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskInitOffloadCapabilities(VEK_ADAPTER_HANDLE handle);
// Protocol-engine bring-up passes this number to the engine's driver as the HMC function ID.
uint8_t _VekToskGetPfId(VEK_ADAPTER_HANDLE handle);
uint32_t _VekToskGetLanPort(VEK_ADAPTER_HANDLE handle);
void* _VekToskGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical);
VEK_STATUS _VekToskGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* link_settings);
VEK_STATUS _VekToskCalculateMaxPacketSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekToskReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* mac_address);

}  // extern "C"
