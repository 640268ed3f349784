// The 40-gigabit slot filler (condition rows, in tosk_slots.cpp) and its
// two parts that can be filled alone: the shadow-RAM and flash rows, and the
// admin-queue rows.
#pragma once

#include "vek_adapter.h"

extern "C" {

// The shadow-RAM and flash rows alone, by the adapter's level, programming
// mode, direct access, flash window, MAC code and base driver; nothing
// without the private block.
void _VekToskFillNvmFlashSlots(VEK_ADAPTER_HANDLE handle);

// The admin-queue and control-queue slots.
void _VekToskFillAdminQueueSlots(VEK_ADAPTER_HANDLE handle);

// The whole filler: its own rows, the admin-queue rows where the queue runs,
// then the shadow-RAM and flash rows (a function the base driver owns loses
// its register slots there) and the private queue and VF slots.
// `init_flags` decides only the configuration-space register rows; the rest
// follows the flags the adapter keeps.
VEK_STATUS _VekToskInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t init_flags);

}  // extern "C"
