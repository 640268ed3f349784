// The queue side of starting, stopping and releasing a 40-gigabit port
// opened for full initialisation: the LAN resources, the host memory cache,
// the main VSI's loopback permission and the port's behaviour, the rings,
// the MAC configuration, promiscuous mode, interrupt linking, link events
// and the station-address filter; and the way back.
#pragma once

#include "vek_adapter.h"

extern "C" {

// Removes the filter of the adapter's own MAC address from the main VSI, so
// that frames to that address reach the port as any other (failures are
// logged only).
void _VekToskRemoveMacSaDaFilter(VEK_ADAPTER_HANDLE handle);

}  // extern "C"

// The start's queue steps on a stopped adapter with full initialisation; 0
// leaves the port running (the caller clears the stopped flag), any other
// answer leaves the port as stopped as before the start.
VEK_STATUS ToskStartQueues(VEK_ADAPTER_HANDLE handle);
// Promiscuous mode off, the PF's queues and interrupts quiesced, the cache
// shut down; 0, or 0xC86A2019 when the cache would not shut down.
VEK_STATUS ToskStopQueues(VEK_ADAPTER_HANDLE handle);
// Before the release stops the adapter: the link back to auto-negotiation
// without loopback.
void ToskResetLinkForRelease(VEK_ADAPTER_HANDLE handle);
// After the release stopped the adapter: its rings, buffers and control
// arrays given back.
void ToskFreeQueues(VEK_ADAPTER_HANDLE handle);
