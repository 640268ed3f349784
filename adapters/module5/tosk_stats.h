// Port and VSI statistics, promiscuous and VLAN filtering of the main VSI,
// store-bad-packet, the station address and the default link settings of a
// 40-gigabit port.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

// The statistics record: 102 64-bit slots, kept as current values and as the
// baselines of the last clear.
#define TOSK_STATISTICS_SLOTS 102u
#define TOSK_STATISTICS_SIZE (8u * TOSK_STATISTICS_SLOTS)

extern "C" {

VEK_STATUS _VekToskUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);
VEK_STATUS _VekToskGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* statistics, uint32_t size);
VEK_STATUS _VekToskClearAdapterStatistics(VEK_ADAPTER_HANDLE handle);
uint32_t _VekToskGetHwStatFailures(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskSetPromiscuousMode(VEK_ADAPTER_HANDLE handle, uint32_t flags);
VEK_STATUS _VekToskSetStoreBadPacket(VEK_ADAPTER_HANDLE handle, BOOLEAN store);
BOOLEAN _VekToskIsVlanIdEnabled(VEK_ADAPTER_HANDLE handle, uint32_t vlan_id);
VEK_STATUS _VekToskSetupVlanFiltering(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekToskSetupVlanFilteringEx(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN single, uint16_t base);
VEK_STATUS _VekToskChangeVlanTag(VEK_ADAPTER_HANDLE handle, uint16_t vlan_id);
VEK_STATUS _VekToskSetMacAddress(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* mac_address);
VEK_STATUS _VekToskSetDefaultLinkSettings(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings);

}  // extern "C"
