// Module 3: the offload set-ups of the 10-gigabit family: offload modes and
// transmit contexts, receive filters and RSS, IPsec SA tables and Wirelock,
// and the Trafsort filters, as the module files share them.
#pragma once

#include <cstdint>

#include "varn_i.h"
#include "vek_settings.h"

// Offload-mode bits the module files share.
constexpr uint32_t VARN_OFFLOAD_TSO = 0x2000;
// Excludes IPsec: a mode with both bits makes SetOffloadMode refuse to switch IPsec on. In the
// transmit context, Wirelock is tried first.
constexpr uint32_t VARN_OFFLOAD_WIRELOCK = 0x4000;
constexpr uint32_t VARN_OFFLOAD_IPSEC = 0x8000;
// Marks the data descriptor alone, so a packet under this mode goes out without a context
// descriptor.
constexpr uint32_t VARN_OFFLOAD_TIMESYNC = 0x10000;

extern "C" {

// Offload modes and transmit contexts.
VEK_STATUS _VekVarnSetOffloadMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
// Loads the defaults of each offload the adapter supports, one after another. The status of each
// is dropped and the result is always success, so a caller can't learn from it that a default
// failed to load.
VEK_STATUS _VekVarnApplyInitialOffloadModes(VEK_ADAPTER_HANDLE handle);

// Receive filters, RSS, DCB and header set-ups.
VEK_STATUS _VekVarnSetupTupleFilters(VEK_ADAPTER_HANDLE handle, uint8_t on);
VEK_STATUS _VekVarnSetDefaultTupleFilters(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnEnableEth2FilterRx(VEK_ADAPTER_HANDLE handle, uint8_t filter, uint8_t queue, uint16_t ethertype,
                                      BOOLEAN enable);
VEK_STATUS _VekVarnSetupBcn(VEK_ADAPTER_HANDLE handle, uint8_t on);
VEK_STATUS _VekVarnEnableRxFcoeFiltering(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekVarnSetLegacyRxFcoeFiltering(VEK_ADAPTER_HANDLE handle, BOOLEAN legacy);
VEK_STATUS _VekVarnSetupRss(VEK_ADAPTER_HANDLE handle, BOOLEAN on);
VEK_STATUS _VekVarnGetRssHwSpecs(VEK_ADAPTER_HANDLE handle, uint32_t* queue_count, uint32_t* table_size);
uint32_t _VekVarnGetQueueFromRDTable(VEK_ADAPTER_HANDLE handle, uint32_t entry);
// Gets the complete new mode, not just the changed bits. One mode change can call it twice, first
// with on 1 for bits added and then with on 0 for bits dropped.
VEK_STATUS _VekVarnSetupSiaHeaders(VEK_ADAPTER_HANDLE handle, uint32_t mode, uint8_t on);
VEK_STATUS _VekVarnUpdateSiaHeaderInfo(VEK_ADAPTER_HANDLE handle, uint32_t first, uint32_t second);
VEK_STATUS _VekVarnGetCtsSiaHeaderInfo(VEK_ADAPTER_HANDLE handle, uint32_t selector, uint32_t* first,
                                       uint32_t* second, uint32_t* third, uint32_t* fourth, uint32_t* fifth);
VEK_STATUS _VekVarnEnableDoubleVlanTag(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekQ503ConfigureVxlanUdpPort(VEK_ADAPTER_HANDLE handle, uint16_t port);
VEK_STATUS _VekVarnSetWakeUpFilters(VEK_ADAPTER_HANDLE handle, uint32_t filters);
VEK_STATUS _VekVarnClearWakeUpStatus(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnGetWakeUpStatus(VEK_ADAPTER_HANDLE handle, uint32_t* status);
BOOLEAN _VekVarnCheckMacAdrForQueue(VEK_ADAPTER_HANDLE handle, uint8_t* address, uint32_t queue);
VEK_STATUS _VekVarnSetMacAddress(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* address);
uint32_t _VekVarnGetNumberOfRarEntries(VEK_ADAPTER_HANDLE handle);
uint32_t _VekVarnGetFilterCount(VEK_ADAPTER_HANDLE handle, uint32_t type);
VEK_STATUS _VekVarnUpdatePacketContextInfo(VEK_ADAPTER_HANDLE handle, void* context);
VEK_STATUS _VekVarnQ352SetHwDcbArbiterConfiguration(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, void* count);
VEK_STATUS _VekVarnQ351SetHwDcbArbiterConfiguration(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, void* count);

// IPsec SA tables and Wirelock.
void VekIpSecLoadRxSaTableEntry(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t table);
void VekIpSecStoreRxSaTableEntry(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t table);
void VekIpSecStoreTxSaTableEntry(VEK_ADAPTER_HANDLE handle, uint32_t index);
void VekIpSecLoadTxSaTableEntry(VEK_ADAPTER_HANDLE handle, uint32_t index);
uint32_t _VekVarnGetIpSecMaxSaCount(VEK_ADAPTER_HANDLE handle);
uint32_t _VekVarnGetUsedSaCount(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnSetDefaultWirelockConfiguration(VEK_ADAPTER_HANDLE handle);
// The mode switch passes 0 for defaults both when switching on and when switching off.
VEK_STATUS _VekVarnConfigureWirelock(VEK_ADAPTER_HANDLE handle, uint8_t defaults, uint8_t on);
// Called with defaults 0 like the Wirelock counterpart, and not called for switching on while
// Wirelock is part of the new mode.
VEK_STATUS _VekVarnConfigureIpSec(VEK_ADAPTER_HANDLE handle, uint8_t defaults, uint8_t on);
VEK_STATUS _VekVarnClearIpSecTables(VEK_ADAPTER_HANDLE handle);

// Trafsort filters and time sync.
union varn_tsrt_input;
// 0 clears the filter tables and needs no filter list; 1 programs the list and fails if its
// entries pointer is null, even with no filters counted; a larger value is refused. Failures of
// single filters are not reported.
VEK_STATUS _VekVarnSetupTrafsortFilters(VEK_ADAPTER_HANDLE handle, uint8_t on);
// With perfect set, the register value is the index in the upper half and the bucket hash below:
// index 3 and hash 0x1234 give 0x00031234. Otherwise a signature hash of the input is used, and
// mask and index play no part.
VEK_STATUS _VekVarnProgramTrafsortHash(VEK_ADAPTER_HANDLE handle, varn_tsrt_input* input, const varn_tsrt_input* mask,
                                       uint32_t index, BOOLEAN perfect);

}  // extern "C"
