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

// ---- The 40-gigabit self-tests: registers, interrupts, transmit FIFO, NVM,
// admin queue and the external PHY.
struct DAKT_REGISTER_TEST_ENTRY;

extern "C" {

// Slot 25: the mapped registers, the first vector's registers through the
// firmware's debug commands (while the admin queue runs) and the external
// PHY's registers; 0xFFFFFFFF in the last-register output on a pass.
VEK_STATUS _DaktToskTestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* last_register, DAKT_STOP* stop);
VEK_STATUS _DaktToskTestRegistersViaAq(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktToskTestPhyRegisters(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
// One row of the PHY walker (delay 0): device and register, the expected
// value under the mask, the value written (write flag 1) or none (0).
VEK_STATUS _DaktToskSetPhyRegisterTestRow(uint32_t device, uint32_t reg, uint16_t expected, uint16_t mask,
                                          uint16_t write_value, uint8_t write_flag, DAKT_REGISTER_TEST_ENTRY* row);
// Slot 26: the MSI message of the first vector's software interrupt.
VEK_STATUS _DaktToskTestAdapterInterrupt(DAKT_ADAPTER_NODE* node);
// Slot 89: every enabled MSI-X vector delivers its message only while enabled.
VEK_STATUS _DaktToskTestAdapterMsiXInterrupts(DAKT_ADAPTER_NODE* node);
// Slot 27: the MAC takes the back-pressure signal of a transmit burst.
VEK_STATUS _DaktToskTestFifo(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
// Slot 37: the NVM's control word and checksum through the Tools queue.
VEK_STATUS _DaktToskTestEeprom(DAKT_ADAPTER_NODE* node);
// Slot 102: each shadow-RAM commit flips the validity of flash word 0.
VEK_STATUS _DaktToskTestShadowRam(DAKT_ADAPTER_NODE* node);
// A reset of type 5 and the registers its autoload records set; up to 24
// registers may differ. Type 5 reads the structure at word 0x3B, type 6 at
// 0x3C; other types answer 1.
VEK_STATUS _DaktToskTestResetAndCheckNvmAutoLoad(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktToskVerifyNvmAutoLoad(VEK_ADAPTER_HANDLE handle, uint32_t reset_type);
VEK_STATUS _DaktToskVerifyNvmAutoLoadModule(VEK_ADAPTER_HANDLE handle, uint32_t pointer_word);
// Two phases of 2 and 4 echoed commands (0x0803); the adapter is reset after.
VEK_STATUS _DaktToskTestAdminQueue(DAKT_ADAPTER_NODE* node);
// Slot 98: the Qsm PHY's temperature alarm with its threshold 20 degrees
// below the temperature, the threshold put back.
VEK_STATUS _DaktToskQsmTemperatureThresholdTest(DAKT_ADAPTER_NODE* node);
// Slot 45: the cable through the external PHY's reflectometer.
VEK_STATUS _DaktToskGetCableQualityAq(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record);

}  // extern "C"
// ---- end of the 40-gigabit self-tests
