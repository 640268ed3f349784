// What the 40-gigabit diagnostics' loopback, filter and VLAN tests reach of
// an open module-5 adapter beyond the core's slots: the loopback mode and
// link settings, the main VSI's VLAN filter and port VLAN tag, its MAC/VLAN
// and cloud filters, the packet-type decode table, and what the serial IEEE
// test modes set up through the PHY and the firmware.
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
// The MAC address an open VF answers to: its queues' MAC/VLAN filters move
// to it (removed for the old address, added for the new one).
VEK_STATUS _VekToskVfSetMacAddress(VEK_VF_HANDLE* vf_handle, const uint8_t* mac_address);

// ---- The protocol engine, as the 40-gigabit protocol-engine tests drive it:
// bring-up on a VSI (is_pf 1 for a PF), tear-down, and one ARP cache entry
// added (with a MAC address) or deleted (without one).
VEK_STATUS _VekToskInitializeProtocolEngine(VEK_ADAPTER_HANDLE handle, uint16_t vsi, uint8_t is_pf);
VEK_STATUS _VekToskReleaseProtocolEngine(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskManagePeArpTable(VEK_ADAPTER_HANDLE handle, const uint8_t* mac, uint16_t arp_index);
// An iWARP endpoint: what it is built from, its record (module 5's own,
// taken and given back by the two record functions below), and a buffer
// registered under a steering tag in an endpoint's protection domain.
struct VEK_TOSK_IWARP_REQUEST {
    uint8_t* mac_address;
    uint16_t arp_index;
    uint32_t local_ipv4;
    uint32_t peer_ipv4;
    uint16_t local_port;
    uint16_t peer_port;
    uint16_t pd_id;
    uint32_t qp_id;
    uint32_t cq_id;
    void* tcp_info;    // the engine driver's TCP offload record, or none
    void* iwarp_info;  // its iWARP offload record, or none
};
struct VEK_TOSK_IWARP_RESOURCES;
struct VEK_TOSK_PE_MEMORY_REGION {
    void* address;
    uint64_t physical;
    uint32_t length;
    void* pd;  // the protection domain it was registered in
    uint32_t stag_index;
    uint16_t access_rights;
    uint32_t addressing_type;
};
// Room a completion record needs.
#define VEK_TOSK_PE_COMPLETION_BYTES 64u
VEK_TOSK_IWARP_RESOURCES* _VekToskAllocateIwarpResourceRecord(void);
void _VekToskFreeIwarpResourceRecord(VEK_TOSK_IWARP_RESOURCES* resources);
void* _VekToskIwarpProtectionDomain(VEK_TOSK_IWARP_RESOURCES* resources);
// A completion's work-request id, byte count and status (0 success).
void _VekToskIwarpCompletionFields(const void* completion, uint64_t* wr_id, uint32_t* bytes, uint32_t* status);
VEK_STATUS _VekToskInitializeIwarpResources(VEK_ADAPTER_HANDLE handle, VEK_TOSK_IWARP_REQUEST* request,
                                            VEK_TOSK_IWARP_RESOURCES* resources);
VEK_STATUS _VekToskFreeIwarpResources(VEK_ADAPTER_HANDLE handle, VEK_TOSK_IWARP_RESOURCES* resources);
VEK_STATUS _VekToskRegisterPeSteeringTag(VEK_ADAPTER_HANDLE handle, void* pd, uint32_t stag_index, uint32_t length,
                                         uint16_t access_rights, VEK_TOSK_PE_MEMORY_REGION* region);
VEK_STATUS _VekToskFreePeSteeringTag(VEK_ADAPTER_HANDLE handle, VEK_TOSK_PE_MEMORY_REGION* region);
VEK_STATUS _VekToskPostWorkRequestToIwarpReceiveQueue(VEK_TOSK_PE_MEMORY_REGION* region,
                                                      VEK_TOSK_IWARP_RESOURCES* resources, uint32_t wr_id_low,
                                                      uint32_t wr_id_high);
VEK_STATUS _VekToskPostWorkRequestToIwarpSendQueue(VEK_TOSK_PE_MEMORY_REGION* region,
                                                   VEK_TOSK_IWARP_RESOURCES* resources, uint32_t wr_id_low,
                                                   uint32_t wr_id_high);
VEK_STATUS _VekToskGetWorkQueueCompletion(VEK_TOSK_IWARP_RESOURCES* resources, void* completion);
// ---- end of the protocol engine

}  // extern "C"

// ---- The 40-gigabit self-tests (register, NVM, admin-queue and external-PHY
// tests of the diagnostics), as module 5 serves them. The int32_t answers
// are the shared code's status (0 success).
extern "C" {

// The mapped-register pattern test over the module's register list.
int32_t _VekToskDaktTestMappedRegisters(VEK_ADAPTER_HANDLE handle);
// The NVM self-test: control word 0 bits 6-7 read 01 and the checksum validates.
int32_t _VekToskDaktTestEeprom(VEK_ADAPTER_HANDLE handle);
// 1 when the PF's admin queue runs.
BOOLEAN _VekToskDaktAdminQueueReady(VEK_ADAPTER_HANDLE handle);
uint8_t _VekToskDaktPfNumber(VEK_ADAPTER_HANDLE handle);
// The firmware's debug register commands (0xFF04 write, 0xFF03 read).
int32_t _VekToskDaktDebugWriteRegister(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t value);
int32_t _VekToskDaktDebugReadRegister(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t* value);
// The Tools admin queue, taken (with the PF context when asked) and given back.
VEK_STATUS _VekToskDaktAcquireToolsAq(VEK_ADAPTER_HANDLE handle, BOOLEAN set_pf_context);
VEK_STATUS _VekToskDaktReleaseToolsAq(VEK_ADAPTER_HANDLE handle);
// The LAN port the NVM gives this PF.
VEK_STATUS _VekToskDaktReadPfPortNumber(VEK_ADAPTER_HANDLE handle, uint32_t* port);
// Sends the frames loaded on a transmit queue.
VEK_STATUS _VekToskDaktTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                       uint32_t packet_size, uint32_t* count);
// The Qsm PHY's temperature and alarm threshold (signed degrees).
VEK_STATUS _VekToskDaktGetPhyTemperature(VEK_ADAPTER_HANDLE handle, int8_t* temperature);
VEK_STATUS _VekToskDaktGetPhyTemperatureThreshold(VEK_ADAPTER_HANDLE handle, int8_t* threshold);
VEK_STATUS _VekToskDaktSetPhyTemperatureThreshold(VEK_ADAPTER_HANDLE handle, int8_t threshold);
// The firmware version query (0x0001).
int32_t _VekToskDaktReadFirmwareVersion(VEK_ADAPTER_HANDLE handle);
// A direct command with no buffer (flags 0x2000 and the cookie given), and
// the next event of the receive queue (non-zero when none came).
int32_t _VekToskDaktSendDirectCommand(VEK_ADAPTER_HANDLE handle, uint16_t opcode, uint32_t cookie_high,
                                      uint32_t cookie_low);
int32_t _VekToskDaktReceiveEvent(VEK_ADAPTER_HANDLE handle, uint16_t* opcode, uint16_t* retval,
                                 uint32_t* cookie_high, uint32_t* cookie_low);
// The serial IEEE test-mode set-ups: the PHY's debug mode, registers reached
// through the firmware, and I2C writes made while the caller holds the bus.
VEK_STATUS _VekToskSetPhyDebugMode(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN all_ports);
VEK_STATUS _VekToskReadRegisterViaFw(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekToskWriteRegisterViaFw(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekToskWriteI2CCombinedUnlocked(VEK_ADAPTER_HANDLE handle, uint16_t reg, uint16_t value, uint8_t device);

}  // extern "C"
// ---- end of the 40-gigabit self-tests
