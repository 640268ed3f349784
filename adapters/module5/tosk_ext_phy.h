// The external PHY of a 40-gigabit adapter as the opening records it: its
// type code by device ID, the external-PHY record of the private block, and
// the valid flag and the four ports' PHY addresses in the adapter structure
// (port n's 5-bit address in bits 5n+5 to 5n+9 of 0x881C0 + 4 x the
// function's MDIO interface, recorded at opening when none is recorded yet).
#pragma once

#include <cstdint>

#include "vek_adapter.h"

extern "C" {

struct tosk_hw;

VEK_STATUS _VekToskGetExternalPhyType(VEK_ADAPTER_HANDLE handle, uint32_t* type);
VEK_STATUS _VekToskFillExternalPhyInfo(VEK_ADAPTER_HANDLE handle);
// The MDIO address of the external PHY on port 0-3 of the function's MDIO
// interface.
uint8_t tosk_get_phy_address(tosk_hw* hw, uint8_t port);
VEK_STATUS _VekToskGetExternalPhyAddress(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t port, uint32_t* address);
// Records the four ports' PHY addresses in the adapter structure unless some
// are recorded already.
VEK_STATUS _VekToskFillExternalPhyAddresses(VEK_ADAPTER_HANDLE handle);

}  // extern "C"
