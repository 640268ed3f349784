// The 10-gigabit family's (module 3) loopback, alarm and cable tests: the
// loopback engine and its MAC, PHY and transceiver wrappers, the external
// loopback over the speeds the adapter offers, the two preconfigured
// loopbacks, the fan and hardware-alarm checks and the three cable-quality
// tests. The slot table (daktfamily_varn.cpp) puts them into the nodes.
#pragma once

#include <cstdint>

#include "dakt.h"
#include "vek_settings.h"

extern "C" {

// The engine: the lock-step exchange to the station address in the mode the
// link settings ask for. 0xC86B701B when the link state shows another mode
// (nothing is sent); a lost frame restarts the adapter, 3 times, or once per
// 5000 frames asked for above 19999; a run that sent nothing is 0xC86B701C.
VEK_STATUS _DaktVarnLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                             VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop);
// The engine in a loopback mode (1 MAC, 2 PHY, 3 transceiver) with the
// caller's link settings or the current ones; the link leaves the loopback
// and the adapter stops whatever the result.
VEK_STATUS _DaktVarnTestLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                 VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop,
                                 uint32_t mode);
VEK_STATUS _DaktVarnTestMacLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktVarnTestPhyLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktVarnTestTransceiverLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                            VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data,
                                            DAKT_STOP* stop);

// External loopback through a plug at one speed in Mb/s (10, 100, 1000 or
// 10000), and the test over the counts of DAKT_EXTERNAL_LOOPBACK_COUNTS
// (Packets[0] at 10 Mb/s, [1] 100 Mb/s, [2] 1 Gb/s, [5] 10 Gb/s) for the speeds
// the adapter's link capabilities offer; 1 when no count applies. A failure
// or an operator's stop appends its line to the message (80 characters at
// most) when one is given.
VEK_STATUS _DaktVarnExternalLoopbackAtSpeed(DAKT_ADAPTER_NODE* node, uint32_t mbps, uint32_t count, char* message,
                                            DAKT_STOP* stop);
VEK_STATUS _DaktVarnExternalLoopbackTest(DAKT_ADAPTER_NODE* node, void* record, char* message, DAKT_STOP* stop);

// The preconfigured loopbacks (kind 1: PHY, or transceiver off copper; any
// other: MAC); the extended one runs the segmentation-offload loopback.
VEK_STATUS _DaktVarnRunPreconfiguredLoopback(DAKT_ADAPTER_NODE* node, uint32_t kind, uint8_t extended,
                                             DAKT_STOP* stop);
VEK_STATUS _DaktVarnPreconfiguredLoopbackTest(DAKT_ADAPTER_NODE* node, uint32_t kind, DAKT_STOP* stop);
VEK_STATUS _DaktVarnPreconfiguredExtendedLoopbackTest(DAKT_ADAPTER_NODE* node, uint32_t kind, DAKT_STOP* stop);

// The onboard fan of the 0x10C8 (0xC86B8018 when it failed) and the
// hardware alarm (0xC86B8019 when the adapter is overheated); 0xC86A0003
// where the adapter has no such sensor.
VEK_STATUS _DaktVarnTestFanFailure(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktVarnCheckHwAlarm(DAKT_ADAPTER_NODE* node);

// One TDR run of the copper PHY (PHY type 2): 1 when it completed, with the
// four pair lengths and `good` set when no pair reported a fault.
uint8_t _DaktVarnRunCopperTdr(DAKT_ADAPTER_NODE* node, uint32_t lengths[4], uint8_t* good);
// The cable tests of the copper PHY, of the external PHYs (types 3, 7, 8 and
// 28) and of a serial link (quality 0 to 5 from the signal quality).
VEK_STATUS _DaktVarnGetCableQuality(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record);
VEK_STATUS _DaktVarnGetCableQualityAq(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record);
VEK_STATUS _DaktVarnGetCableQualitySerialLink(DAKT_ADAPTER_NODE* node, uint32_t* quality,
                                              DAKT_CABLE_QUALITY* record);
// The serial link's grade (0 to 5) of a signal quality in dB for the
// physical-layer mask: 1 with `quality` written, 0 for a mask without a
// serial layer (then nothing is written).
uint8_t _DaktVarnSerialLinkQualityCode(double db, uint64_t layers, uint32_t* quality);

// ---- Receive-queue, offload, filter and mailbox tests (dakt_varn_rxqueues.cpp,
// dakt_varn_offload_tests.cpp).
// The queue tests: the Q351's pool p and traffic class t to queue p + 8t,
// the later parts' Quplex pools with RSS (queue from the redirection table
// plus the pool base) and the DCB arbiter (class t from its transmit queue to
// receive queue 16t, 500 rounds); a frame on another queue gives 0x486B701A.
VEK_STATUS _DaktVarnTestMultipleRxQueues(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                                         DAKT_STOP* stop);
VEK_STATUS _DaktQ352TestMultipleRxQueues(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                                         DAKT_STOP* stop);
// The transmit queue of traffic class t in the arbiter test: 0, 32, 64, 80,
// 96, 104, 112, 120.
uint32_t _DaktQ352ArbiterTransmitQueue(uint32_t traffic_class);
VEK_STATUS _DaktQ352TestDceArbiters(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                                    DAKT_STOP* stop);
// FCoE frames sent without their trailer: the CRC the adapter appends must
// be the builder's (most significant byte first).
VEK_STATUS _DaktVarnTestFcoeTxCrcOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                         void* link_settings, DAKT_STOP* stop);
// 20000 NFS frames must carry the packet-type bit 0x800, then 20000 others not.
VEK_STATUS _DaktVarnTestNfsPacketIdentification(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                void* link_settings, DAKT_STOP* stop);
// The receive checks the generic checksum tests call back into.
VEK_STATUS _DaktVarnReceiveAndCheckIpv4Checksum(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, DAKT_VALUE,
                                                uint8_t* checksum_good);
VEK_STATUS _DaktVarnValidateSctpTxRxOffload(DAKT_ADAPTER_NODE* node, uint32_t packet_flags, DAKT_VALUE,
                                            uint32_t receive_status, DAKT_VALUE, uint32_t expected_checksum,
                                            uint8_t* frame, uint8_t bad_crc_pass);
// The 5-tuple record of `filters` filters over `queues` queues (the caller's
// table in Entries), and the set-up that stores it with the adapter's counts.
void _DaktVarnFillTupleFilterRecord(VEK_TUPLE_FILTER_CONFIGURATION* record, uint32_t filters, uint32_t queues);
VEK_STATUS _DaktVarnConfigureTupleFiltersForTest(DAKT_ADAPTER_NODE* node, DAKT_VALUE record, DAKT_VALUE);
// The tunnel filters: entry 0 to `queue`, the others left out; the set-up
// answers 0, 1 (no Trafsort filter or a refused set-up) or 0xC86A0002.
void _DaktVarnFillTrafsortRecord(VEK_TRAFSORT_CONFIGURATION* record, VEK_TRAFSORT_FILTER* entries, uint32_t count,
                                 uint32_t queue);
VEK_STATUS _DaktQ503ConfigureFiltersForTunneledPackets(DAKT_ADAPTER_NODE* node, uint32_t queue, void* parameters);
// 0xDEADBEEF to VF 0 and back; 0xC86B7014 when it does not come back.
VEK_STATUS _DaktVarnTestIovMailbox(DAKT_ADAPTER_NODE* node, DAKT_ADAPTER_NODE* second, int32_t* result);
// 100 frames with DMA coalescing on (0x2400 bit 31), paced by the
// register's low 16 bits x 64 us; 0x2400 gets its earlier value back.
VEK_STATUS _DaktQ503TestDmac(DAKT_ADAPTER_NODE* node);
// The Q503 time-sync test's link settings without the caller's: the
// defaults, in transceiver loopback (3) for PHY types 4 and 5 where the
// transceiver loopback test is offered, else in PHY loopback (2) where that
// test is offered and the PHY is not type 8; 0xC86B8017 without defaults.
VEK_STATUS _DaktQ503TimeSyncLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings);
VEK_STATUS _DaktQ503TestTimeSyncSupportinHw(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                            void* link_settings, DAKT_STOP* stop);
// ---- end of the receive-queue, offload, filter and mailbox tests

}  // extern "C"
