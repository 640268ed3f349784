// The generic offload tests the family matchers put into a node's offload
// test slots: each runs the node in its test loopback, lets the adapter
// insert, check, filter or steer, and compares the outcome with what the
// software computes itself.
#pragma once

#include <cstdint>

#include "dakt.h"
#include "dakt_frame.h"
#include "vek_settings.h"

extern "C" {

// Checksums and CRCs.
VEK_STATUS _DaktGenericTestTxChecksumOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                             void* link_settings, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestRxChecksumOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                             void* link_settings, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestSctpTxCrcOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                            void* link_settings, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestSctpRxCrcOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                            void* link_settings, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestFcoeTxRxFeatures(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                            void* link_settings, DAKT_STOP* stop);

// Receive filters, Quplex pools and the DCB arbiter.
VEK_STATUS _DaktGenericTestRxFilters(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestQuplexSupportInHw(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                             void* link_settings, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestDceArbiters(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                                       DAKT_STOP* stop);
// The node slot's form: address count (uint32_t, in and out), pool count,
// queues per pool (uint32_t out) and the pool-index flag (uint8_t out).
VEK_STATUS _DaktGenericSetupQuplexForTest(DAKT_ADAPTER_NODE* node, void* address_count, void* pool_count,
                                          void* queues_per_pool, void* pool_index_flag, uint8_t enable);
VEK_STATUS _DaktConfigureMacFiltersForQueues(DAKT_ADAPTER_NODE* node, const uint8_t* base_address, uint32_t count,
                                             uint8_t enable);

// Tunnels.
VEK_STATUS _DaktGenericTestVxlanOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                        void* link_settings, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestNvgreOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                        void* link_settings, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestVxlanFiltering(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                          void* link_settings, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestNvgreFiltering(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                          void* link_settings, DAKT_STOP* stop);
// The frame kind of filtering-test frame n: 0 inner TCP, 1 inner UDP,
// 2 inner SCTP, 3 the plain frame.
uint32_t _DaktTunnelFilteringFrameKind(uint32_t n);

// Flow steering: Trafsort, 5-tuple and RSS.
#define DAKT_RSS_TEST_ROWS 88u
extern const DAKT_RSS_TEST_ROW Global_VekRssTestTable[DAKT_RSS_TEST_ROWS];
VEK_STATUS _DaktSetupTrafsortFilters(DAKT_ADAPTER_NODE* node, VEK_TRAFSORT_CONFIGURATION* configuration);
VEK_STATUS _DaktGenericTestTrafsortOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                           void* link_settings, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestTupleOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                        VEK_LINK_SETTINGS* link_settings, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestRssOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                                      DAKT_STOP* stop);

// Security offloads: IPsec, IPsec with TCP segmentation, MACsec.
VEK_STATUS _DaktGenericTestIpSecOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                        void* link_settings, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestIpSecWithTsoOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                               void* link_settings, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestMacSecOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                         void* link_settings, DAKT_STOP* stop);

// VLAN filtering and stripping, wake-up filters, receive-side coalescing.
VEK_STATUS _DaktGenericTestVlan(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                                DAKT_STOP* stop);
VEK_STATUS _DaktClientTestVlan(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                               DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestWakeUpFilters(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                         uint32_t link_settings, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestRscOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                      VEK_LINK_SETTINGS* link_settings, DAKT_STOP* stop);

// Time sync (IEEE 1588): the loopback latch check, the two ends of a PTP
// exchange over a wire and the message they send.
VEK_STATUS _DaktGenericTestTimeSyncSupportinHw(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                               void* link_settings, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestTimesyncMasterMode(DAKT_ADAPTER_NODE* node, DAKT_TIMESYNC_PARAMETERS* record,
                                              DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestTimesyncSlaveMode(DAKT_ADAPTER_NODE* node, DAKT_TIMESYNC_PARAMETERS* record,
                                             DAKT_STOP* stop);
VEK_STATUS _DaktSendPtpMessage(DAKT_ADAPTER_NODE* node, DAKT_TIMESYNC_PARAMETERS* record, uint8_t message_type,
                               uint16_t sequence_id, uint32_t timestamp_low, uint32_t timestamp_high);

// Virtual functions, congestion notification, bridge frames and threads.
VEK_STATUS _DaktGenericTestIov(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS _DaktTestIovTwoVfTxRx(DAKT_ADAPTER_NODE* first, DAKT_ADAPTER_NODE* second);
VEK_STATUS _DaktGenericTestBcnRx(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t filter_index,
                                 DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestBcnTx(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                                 DAKT_STOP* stop);
uint32_t _DaktGetUsableThreadCount(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters);
// The engine table's DetectBridgeProtocolFrame row (`pointer` is the stop flag).
VEK_STATUS _DaktWaitForBridgeProtocolFrame(DAKT_ADAPTER_NODE* node, uint32_t timeout_ms, uint8_t* found,
                                           void* pointer);

}  // extern "C"
