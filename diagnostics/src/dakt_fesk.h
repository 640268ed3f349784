// The fast-ethernet family's diagnostics (module 1): the matcher's slot
// functions, the family's own tests and the security engine's test.
#pragma once

#include <cstdint>

#include "dakt.h"

// The family's statistics record: 23 counters of 64 bits.
constexpr uint32_t kDaktFeskStatisticsBytes = 184;
// The hub-integrated PHYs (their loopback is the MAC's).
constexpr uint32_t kDaktFeskHubPhyA = 0x004DD061u;
constexpr uint32_t kDaktFeskHubPhyB = 0x00154061u;

// One loaded record of the security engine's test.
struct DAKT_FESK_IPSEC_TEST {
    uint16_t TestType;
    uint16_t PacketSize;
    uint16_t EncryptedOffset;
    char Description[82];
    uint8_t Packet[128];
};

extern "C" {

VEK_STATUS _DaktFeskGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings);
// The three counters 9, 10 and 13 into the first three of DAKT_IEEE_STATS.
VEK_STATUS _DaktFeskGetIeeeStats(DAKT_ADAPTER_NODE* node, void* record);
// Its supported-test list (dakt_families.h) counts every id; 0xC86A0002
// when the count exceeds the capacity.
// TRUE for kind 1 with CSR 0x1D bits 5-4 = 10, kind 3 with 11; else FALSE.
VEK_STATUS _DaktFeskIsDesSupported(DAKT_ADAPTER_NODE* node, uint32_t kind);
VEK_STATUS _DaktFeskTestForModem(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktFeskTestEeprom(DAKT_ADAPTER_NODE* node);
// The controller's self-test (revisions above 7), up to 100 attempts.
VEK_STATUS _DaktFeskTestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* last_register, DAKT_STOP* stop);
VEK_STATUS _DaktFeskTestAdapterInterrupt(DAKT_ADAPTER_NODE* node);
uint8_t _DaktFeskTestInterruptRegistered(DAKT_ADAPTER_NODE* node);
uint8_t _DaktFeskTestInterruptPropagation(DAKT_ADAPTER_NODE* node);

// Loopbacks.
VEK_STATUS _DaktFeskLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                             VEK_LINK_SETTINGS* link_settings, uint16_t count, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktFeskTestMacLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* link_settings, uint16_t count, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktFeskTestPhyLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* link_settings, uint16_t count, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktFeskPreconfiguredLoopbackTest(DAKT_ADAPTER_NODE* node, uint32_t kind, DAKT_STOP* stop);
// counts: two uint32_t, {at 10 Mb/s, at 100 Mb/s}; message: 80 characters or NULL.
VEK_STATUS _DaktFeskExternalLoopbackTest(DAKT_ADAPTER_NODE* node, void* counts, char* message, DAKT_STOP* stop);
VEK_STATUS _DaktFeskRunExternalLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                        VEK_LINK_SETTINGS* link_settings, uint16_t count, void* data,
                                        DAKT_STOP* stop);
VEK_STATUS _DaktFeskPerformExternalLoopback(DAKT_ADAPTER_NODE* node, uint32_t mbps, uint32_t count, char* message,
                                            DAKT_STOP* stop);

// The security engine's test over the stored data of the revision (12 and
// up, 9) or the caller's data (`DAKT_FESK_IPSEC_DATA` layout).
VEK_STATUS _DaktFeskTestIpSecurity(DAKT_ADAPTER_NODE* node, const void* data);
VEK_STATUS _DaktFeskPerformIpSecurityTest(DAKT_ADAPTER_NODE* node, const uint8_t* data);
uint32_t _DaktFeskIsIpSecTestable(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktFeskConfigureIpSecTest(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktFeskRestoreConfigFromIpSecState(DAKT_ADAPTER_NODE* node);
// 1 and the position after the record when it loaded, else 0.
uint8_t _DaktFeskLoadIpSecTest(DAKT_FESK_IPSEC_TEST* test, const uint8_t* record, uint8_t* ipcb,
                               uint8_t* security_record, uint64_t ipcb_physical, uint64_t record_physical,
                               uint64_t result_physical, uint16_t adapter_type, const uint8_t** next);
// Hands the command block to the command unit and waits until it ran it.
VEK_STATUS _DaktFeskTransmitIpSec(DAKT_ADAPTER_NODE* node, uint32_t adapter_type, uint8_t* ipcb,
                                  uint64_t ipcb_physical);
// The command unit's set-up of the block: `length` bytes (at most 1518) of
// the DMA source over the command-block record, its link word kept.
VEK_STATUS _DaktFeskCopyCommandBlock(void* unused, uint8_t* record, const void* source, uint32_t length);
// The stored data sets (built on first use) and their sizes.
const uint8_t* _DaktFeskStoredIpsecData(uint8_t revision, uint32_t* size);

}  // extern "C"
