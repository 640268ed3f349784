// Port and VSI statistics (one table gives each counter's register and form),
// promiscuous mode, PXE mode, the largest packet and the default link settings
// of a 100-gigabit port. Its decisions: docs/family-100g.md.
#pragma once

#include <cstdint>

#include "merx_i.h"
#include "vek_adapter.h"

// The largest packet the receive buffers take, for a platform whose largest
// contiguous allocation is `contiguous` bytes.
uint32_t MerxMaxPacketSizeFor(uint32_t contiguous);

extern "C" {

VEK_STATUS _VekMerxUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);
VEK_STATUS _VekMerxGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* buffer, uint32_t length);
VEK_STATUS _VekMerxClearAdapterStatistics(VEK_ADAPTER_HANDLE handle);
// One counter from its register (`high` 0) or register pair.
void _VekMerxUpdateStatistic(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high, uint64_t* counter,
                             const uint64_t* baseline);
VEK_STATUS _VekMerxSetPromiscuousMode(VEK_ADAPTER_HANDLE handle, uint32_t flags);
VEK_STATUS _VekMerxCalculateMaxPacketSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekMerxSetPxeMode(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekMerxSetDefaultLinkSettings(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings);

}  // extern "C"
