// Link operations of a 40-gigabit adapter: FEC, the supported physical
// layers and the PHY's debug mode.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

extern "C" {

// FEC modes: 1 none, 2 the PHY's combined mode (0x10), 4 and 8 its two
// single modes (0x04, 0x08).
VEK_STATUS _VekToskGetFecMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode);
VEK_STATUS _VekToskGetFecCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities);
VEK_STATUS _VekToskSetFecMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
// The PHY types the PHY can run, in the adapter access library's encoding.
VEK_STATUS _VekToskGetSupportedPhyLayerType(VEK_ADAPTER_HANDLE handle, uint32_t* first, uint32_t* second);
VEK_STATUS _VekToskSetPhyDebugMode(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN all_ports);

// Media and link modes. The media type is the library's: 0 copper, 1 fibre,
// 6 direct attach, 7 backplane, 0xFFFF unknown.
uint32_t _VekToskGetMediaType(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskGetSupportedLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t* modes, uint32_t* count);
uint32_t _VekToskGetLinkMode(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskSetLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
// The speeds the PHY offers, in the library's speed bits.
VEK_STATUS _VekToskGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities);

}  // extern "C"
