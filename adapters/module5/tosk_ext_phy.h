// The external PHY of a 40-gigabit adapter as the opening records it: its
// type code by device ID and the adapter's external-PHY information.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

extern "C" {

VEK_STATUS _VekToskGetExternalPhyType(VEK_ADAPTER_HANDLE handle, uint32_t* type);
VEK_STATUS _VekToskFillExternalPhyInfo(VEK_ADAPTER_HANDLE handle);

}  // extern "C"
