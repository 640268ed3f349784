// What the 40-gigabit diagnostics' loopback, filter and VLAN tests reach of
// an open module-5 adapter beyond the core's slots: the loopback mode and
// link settings, the main VSI's VLAN filter and port VLAN tag, its MAC/VLAN
// and cloud filters, and the packet-type decode table.
#pragma once

#include <cstdint>

#include "vek_adapter.h"
#include "vek_base.h"

extern "C" {

// 1 when the loopback mode (0 none, 1 MAC, 2 PHY, 4 external, 6 switch, 7
// PCS) was taken, 0 otherwise.
uint32_t _VekToskSetLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
// The adapter's link settings into a VEK_LINK_SETTINGS record.
VEK_STATUS _VekToskGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* link_settings);
// The main VSI's VLAN filter: enable with one id (`single`) or a block from
// `base`; disable removes it again.
VEK_STATUS _VekToskSetupVlanFilteringEx(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN single, uint16_t base);
// The port VLAN tag the main VSI puts on the frames it sends.
VEK_STATUS _VekToskChangeVlanTag(VEK_ADAPTER_HANDLE handle, uint16_t vlan_id);
// MAC/VLAN filters on the main VSI (16-byte elements: the add form with
// its queue number, the remove form) and cloud filters (64-byte elements),
// added or removed in one firmware command; the shared code's status.
int32_t _VekToskDaktMacVlanFilters(VEK_ADAPTER_HANDLE handle, BOOLEAN add, void* elements, uint16_t count);
int32_t _VekToskDaktCloudFilters(VEK_ADAPTER_HANDLE handle, BOOLEAN add, void* elements, uint8_t count);
// The four bytes of the decode table's row for a packet type.
void _VekToskDaktPacketTypeEntry(uint8_t ptype, uint8_t entry[4]);

// ---- The protocol engine, as the 40-gigabit protocol-engine tests drive it:
// bring-up on a VSI (is_pf 1 for a PF), tear-down, and one ARP cache entry
// added (with a MAC address) or deleted (without one).
VEK_STATUS _VekToskInitializeProtocolEngine(VEK_ADAPTER_HANDLE handle, uint16_t vsi, uint8_t is_pf);
VEK_STATUS _VekToskReleaseProtocolEngine(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskManagePeArpTable(VEK_ADAPTER_HANDLE handle, const uint8_t* mac, uint16_t arp_index);
// ---- end of the protocol engine

}  // extern "C"
