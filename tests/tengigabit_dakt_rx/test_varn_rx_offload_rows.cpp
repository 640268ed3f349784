// The offload and filter tests of the 10-gigabit list as a user starts them
// (the library's test entries with their own defaults), on the model: the
// transmit checksums, the 5-tuple and Trafsort filters and the wake-up
// filters pass, and each fails with the status its test gives when the
// model's part of the work is switched off.
#include "varn_rx_fixture.h"

namespace varn_rx_offload_rows {

class VarnRxOffloadRows : public varn_rx::VarnRxTest {
protected:
    DAKT_STOP stop_ = 0;  // the entries want the operator's stop flag, as the dispatcher gives it
};

// IPv4 header, TCP and UDP sums inserted from the advanced context
// descriptor on the Q352 and Q503 maps.
TEST_F(VarnRxOffloadRows, TransmitChecksumsAreInsertedAsTheContextAsks) {
    for (uint16_t device_id : {varn_rx::kQ352Id, varn_rx::kQ503Id}) {
        SCOPED_TRACE(device_id);
        DAKT_ADAPTER_NODE* node = Open(device_id);
        ASSERT_NE(node, nullptr);
        // A few frames of each of the three passes, in the node's slot.
        DAKT_TXRX_PARAMETERS parameters = Parameters();
        parameters.PacketsToSend = 6;
        EXPECT_EQ(node->DaktFuncTestTxChecksumOffload(node, &parameters, nullptr, &stop_), VEK_SUCCESS) << Log();
        EXPECT_TRUE(Logged("Testing IPv4/UDP TX checksum offload.\n"));
        EXPECT_FALSE(Logged("TX Checksum offload failure.\n"));
    }
}

// Without the insertion the first frame carries the sum the host left (the
// IPv4 header's field cleared): the test reports the mismatch.
TEST_F(VarnRxOffloadRows, ChecksumsLeftAsWrittenFailValidation) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ352Id);
    ASSERT_NE(node, nullptr);
    Ten().faults.tx_checksums_not_inserted = true;
    EXPECT_EQ(DaktTestTxChecksumOffload(node, nullptr, &stop_), DAKT_PACKET_FAILED_VALIDATION) << Log();
    EXPECT_TRUE(Logged("TX Checksum offload failure.\n"));
    EXPECT_TRUE(Logged("Checksum = 0x0000."));
}

// Every filter of the table and the ten default filters: filters of a
// higher priority win over the catch-all filters of their protocol, and a
// frame no filter takes stays on queue 0.
TEST_F(VarnRxOffloadRows, TupleFramesArriveOnTheirFiltersQueues) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ352Id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(DaktTestTupleOffload(node, nullptr, &stop_), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("Packet received in queue 2\n"));
}

// A model that lets the lowest-numbered matching filter win puts the frame
// of filter 2 (priority 3, its destination compared) on the queue of
// filter 1 (priority 2, every SCTP frame).
TEST_F(VarnRxOffloadRows, TuplePriorityIgnoredMissesTheQueue) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ352Id);
    ASSERT_NE(node, nullptr);
    Ten().faults.tuple_priority_ignored = true;
    EXPECT_EQ(DaktTestTupleOffload(node, nullptr, &stop_), DAKT_EXPECTED_PACKET_NOT_RECEIVED) << Log();
    EXPECT_TRUE(Logged("Packet received in queue 1\n"));
    EXPECT_FALSE(Logged("Packet received in queue 2\n"));
    EXPECT_TRUE(Logged("No packet received in 5 Tuple offload test.\n"));
}

// Signature filters, then perfect filters with the default filters: every
// frame on its filter's queue, queue 127 (the perfect mode's drop queue)
// included.
TEST_F(VarnRxOffloadRows, TrafsortFramesArriveOnTheirFiltersQueues) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ352Id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(DaktTestTrafsortOffload(node, nullptr, &stop_), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("Packet received in queue 127\n"));
}

// A flow director that never finishes its initialisation takes no frame:
// the first one comes to queue 0 instead.
TEST_F(VarnRxOffloadRows, TrafsortNeverReadyLeavesFramesOnTheDefaultQueue) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ352Id);
    ASSERT_NE(node, nullptr);
    Ten().faults.trafsort_never_ready = true;
    EXPECT_EQ(DaktTestTrafsortOffload(node, nullptr, &stop_), DAKT_EXPECTED_PACKET_NOT_RECEIVED) << Log();
    EXPECT_TRUE(Logged("Received in default queue instead \n"));
}

// The three passes (a magic broadcast frame, a magic frame to the station,
// a plain broadcast frame) each leave only the status bits of their kinds.
TEST_F(VarnRxOffloadRows, WakeUpStatusShowsTheKindsOfEachFrame) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ352Id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(DaktTestWakeUpFilters(node, &stop_), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("DaktTestWakeUpFilters: Filter check for MAG / EX passed!\n"));
    // The last frame, a broadcast: bit 4 alone (0x05810 cleared before it).
    EXPECT_EQ(Ten().Peek(0x05810), 0x10u);
}

// A status register that keeps the all-ones the driver writes to clear it
// shows kinds the frame is not.
TEST_F(VarnRxOffloadRows, WakeUpStatusThatNeverClearsFails) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ352Id);
    ASSERT_NE(node, nullptr);
    Ten().faults.wake_status_holds_writes = true;
    EXPECT_EQ(DaktTestWakeUpFilters(node, &stop_), 0xC86B8020u) << Log();
    EXPECT_TRUE(Logged("DaktTestWakeUpFilters: Error, filter check fail for MAG / MC / BC.\n"));
}

// The SCTP tests run plain, behind a CTSL2 tag and behind a SIA tag on the
// Q503: the model inserts the CRC where the context puts the SCTP header
// and finds the IPv4 header behind the tag the registers describe.
TEST_F(VarnRxOffloadRows, SctpCrcsBehindEveryHeaderVariant) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ503Id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(DaktTestSctpTxCrcOffload(node, nullptr, &stop_), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("Testing SIA SCTP IPV4 Tx checksum offload.....\n"));
    EXPECT_EQ(DaktTestSctpRxCrcOffload(node, nullptr, &stop_), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("Testing SIA SCTP IPV4 RX checksum offload.....\n"));
}

// A parser that skips no switch tag does not see the SCTP frame behind the
// CTSL2 tag; a CRC left as the host wrote it is not the one expected.
TEST_F(VarnRxOffloadRows, SctpFailsWithoutTheParserOrTheInsertion) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ503Id);
    ASSERT_NE(node, nullptr);
    Ten().faults.header_variants_ignored = true;
    EXPECT_EQ(DaktTestSctpRxCrcOffload(node, nullptr, &stop_), DAKT_PACKET_FAILED_VALIDATION) << Log();
    EXPECT_TRUE(Logged("Testing CTSL2 SCTP IPV4 RX checksum offload.....\n"));
    EXPECT_TRUE(Logged("SCTP packet is not recognized.\n"));
    Ten().faults.header_variants_ignored = false;
    Ten().faults.tx_checksums_not_inserted = true;
    EXPECT_EQ(DaktTestSctpTxCrcOffload(node, nullptr, &stop_), DAKT_PACKET_FAILED_VALIDATION) << Log();
}

// RSS over the Q503's 512-entry table, plain and behind the switch tags:
// the hash is taken over the IP header behind them, so every frame lands
// on the queue its hash names; a parser that skips no switch tag hashes
// nothing and leaves the tagged frames on queue 0.
TEST_F(VarnRxOffloadRows, RssHashesBehindTheSwitchTags) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ503Id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(DaktTestRssOffload(node, nullptr, &stop_), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("Testing CTSL2 RSS offload.....\n"));
    Ten().faults.header_variants_ignored = true;
    EXPECT_EQ(DaktTestRssOffload(node, nullptr, &stop_), DAKT_PACKET_FAILED_VALIDATION) << Log();
    EXPECT_TRUE(Logged("_DaktGenericTestRssOffload: Packet erroneously received in queue 0 in RSS test\n"));
}

}  // namespace varn_rx_offload_rows
