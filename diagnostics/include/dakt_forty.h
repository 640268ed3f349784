// The 40-gigabit family's loopback, offload, filter and virtual-function
// tests. The slot table of daktfamily_tosk.cpp installs all but the
// eight-frame lock-step test and the VF-to-VF test, which callers reach by
// name.
#pragma once

#include <cstdint>

#include "dakt.h"

extern "C" {

// The loopback engine (slot 3): the lock-step exchange in the settings'
// loopback mode, each run aiming at 5000 frames, restarted after a lost
// frame up to 3 times (or once per 5000 frames of a run of 20000 or more).
// It leaves the adapter started with its units off.
VEK_STATUS _DaktToskLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                             VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop);
// The engine in one loopback mode (0 none, 1 MAC, 2 PHY, 4 external, 6
// switch, 7 PCS), the link set back to no loopback and the adapter stopped
// after; the transceiver loopback is the PHY loopback on this family.
VEK_STATUS _DaktToskTestLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                 VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop,
                                 uint32_t mode);
VEK_STATUS _DaktToskTestMacLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktToskTestPhyLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktToskTestTransceiverLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                            VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data,
                                            DAKT_STOP* stop);
VEK_STATUS _DaktToskTestVsiLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktToskTestPcsPhyLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                       VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop);
// The preconfigured loopbacks: kind 1 PHY, else MAC; the extended one runs
// the library's preconfigured segmentation test instead.
VEK_STATUS _DaktToskPerformPreconfiguredLoopbackTest(DAKT_ADAPTER_NODE* node, uint8_t kind, uint8_t extended,
                                                     DAKT_STOP* stop);
VEK_STATUS _DaktToskPreconfiguredLoopbackTest(DAKT_ADAPTER_NODE* node, uint32_t kind, DAKT_STOP* stop);
VEK_STATUS _DaktToskPreconfiguredExtendedLoopbackTest(DAKT_ADAPTER_NODE* node, uint32_t kind, DAKT_STOP* stop);
// External loopback through a plug at every supported speed from 100 Mb/s
// to 40 Gb/s whose count (DAKT_EXTERNAL_LOOPBACK_COUNTS, slots 1 to 6) is
// set; a failure or an operator's stop appends its line to the message (80
// characters in all) when one is given.
VEK_STATUS _DaktToskExternalLoopbackTest(DAKT_ADAPTER_NODE* node, void* counts, char* message, DAKT_STOP* stop);
// One speed of it, named by its link-capability bit.
VEK_STATUS _DaktToskExternalLoopbackAtSpeed(DAKT_ADAPTER_NODE* node, uint32_t speed_bit, uint32_t count,
                                            char* message, DAKT_STOP* stop);
// The lock-step exchange with eight frames in flight per burst; in no slot.
VEK_STATUS _DaktToskTestTransmitAndReceiveLockStep(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                   uint8_t* destination, uint16_t length, void* data,
                                                   DAKT_STOP* stop);

// The receive checks the generic offload tests call for each frame: the
// SCTP CRC verdict from the write-back's packet type, status and checksum
// error bits (slot 16) and the IPv4 checksum verdict of the next frame
// (slot 13; `checksum_good` 1 when no checksum error bit is set).
VEK_STATUS _DaktToskCheckSctpInRxDesc(DAKT_ADAPTER_NODE* node, uint32_t word0, DAKT_VALUE word1,
                                      uint32_t qword1_low, DAKT_VALUE qword1_high, uint32_t expected_checksum,
                                      uint8_t* frame, uint8_t test_pass);
VEK_STATUS _DaktToskReceiveAndCheckIpv4Checksum(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                DAKT_VALUE, uint8_t* checksum_good);
// Slot 18: enable 1 puts ten MAC/VLAN filters on queues 0 to 9 (addresses
// derived from the station address) and answers the counts (uint32_t* for
// the three counts, uint8_t* for the queue-index flag); enable 0 removes them
// and makes queue 0 current both ways whatever the removal answered.
VEK_STATUS _DaktToskSetupQuplexForTest(DAKT_ADAPTER_NODE* node, void* address_count, void* pool_count,
                                       void* queues_per_pool, void* queue_index_flag, uint8_t enable);
// Slot 54: one frame per VLAN id 1, 2, ... through the main VSI's VLAN
// filter in switch loopback; every 50th id also checks that a frame tagged
// with the next id is dropped.
VEK_STATUS _DaktToskTestPortVlan(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t link_settings,
                                 DAKT_STOP* stop);
// Slot 70: a magic packet to the station must raise the wake-up status.
VEK_STATUS _DaktToskTestWakeUpFilters(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                      uint32_t link_settings, DAKT_STOP* stop);
// Slots 107 and 108: the cloud filter that steers tunnelled frames to queue 1.
VEK_STATUS _DaktToskConfigureFiltersForTunneledPackets(DAKT_ADAPTER_NODE* node, uint32_t, void*);
VEK_STATUS _DaktToskCleeanUpFiltersForTunneledPackets(DAKT_ADAPTER_NODE* node, uint32_t, void*);
// Slot 68 and its mailbox test: ten bytes from VF 0 to the PF and back.
VEK_STATUS _DaktToskTestIov(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS _DaktToskTestIovMailbox(DAKT_ADAPTER_NODE* node);
// Eight frames from VF 1's transmit queue to VF 2's receive queue in MAC
// loopback; in no slot.
VEK_STATUS _DaktToskTestVfToVfCommunication(DAKT_ADAPTER_NODE* node, void*);

// ---- The protocol-engine tests (slots 100 and 101; test 62 is the basic
// one): the engine brought up and down with one ARP entry, and two iWARP
// endpoints exchanging buffers. Engine failures answer 0xC86B6009.
VEK_STATUS _DaktToskPreconfiguredPeBasicTest(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktToskPreconfiguredIwarpLoopbackTest(DAKT_ADAPTER_NODE* node);
// ---- end of the protocol-engine tests

}  // extern "C"
