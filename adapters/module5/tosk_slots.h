// The shadow-RAM and flash rows of the 40-gigabit slot filler: which
// operation serves each slot, by the level the adapter was opened at, its
// programming mode, direct access, MAC code and base driver, applied in
// order: the NVM-contents rows beside the shadow-RAM ones, the module rows
// outside blank-flash mode in their admin or base-driver form, and the image
// check for every adapter.
#pragma once

#include "vek_adapter.h"

extern "C" {

// Installs the rows into the adapter's slots; the opening calls it once the
// flash is identified and mapped.
void _VekToskFillNvmFlashSlots(VEK_ADAPTER_HANDLE handle);

// The admin-queue and control-queue slots.
void _VekToskFillAdminQueueSlots(VEK_ADAPTER_HANDLE handle);

// The whole filler: the unconditional slots, then every group in its order.
// `init_flags` decides only the configuration-space register rows; the rest
// follows the flags the adapter keeps.
VEK_STATUS _VekToskInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t init_flags);

}  // extern "C"
