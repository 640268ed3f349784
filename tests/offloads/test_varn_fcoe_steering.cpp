// The FCoE receive test over the 10-gigabit model: frame k of each kind
// carries k mod 7 in its exchange ID and must arrive on that queue, which
// only the adapter's FCoE redirection table puts it on.
#include "../tengigabit_dakt_rx/varn_rx_fixture.h"

namespace offloads_varn_fcoe {

class OffloadsVarnFcoe : public varn_rx::VarnRxTest {
protected:
    VEK_STATUS RunFcoe(DAKT_ADAPTER_NODE* node) {
        DAKT_TXRX_PARAMETERS parameters = Parameters();
        parameters.AcceptBroadcastPackets = 1;  // the FCoE frames go to the broadcast address
        parameters.EnableOffloads = 0x800000;   // the FC CRC, as the feature entry asks for it
        return _DaktGenericTestFcoeTxRxFeatures(node, &parameters, nullptr, nullptr);
    }
};

// The Q352 knows only the legacy mode (the second kind's queue in RX_ID),
// the Q503 only the OX_ID: 1000 frames of each of the two kinds, the last
// one carrying queue 5.
TEST_F(OffloadsVarnFcoe, EveryFrameArrivesOnItsRedirectedQueue) {
    struct Case {
        uint16_t device_id;
        size_t id_at;  // where frame 999 of the second kind carries its queue (5)
        uint16_t id;
    };
    for (const Case& c : {Case{varn_rx::kQ352Id, 50, 0x0355}, Case{varn_rx::kQ503Id, 48, 0x0255}}) {
        SCOPED_TRACE(c.device_id);
        DAKT_ADAPTER_NODE* node = Open(c.device_id);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(RunFcoe(node), VEK_SUCCESS) << Log();
        ASSERT_FALSE(Ten().sent_packets.empty());
        const sim::ring::Frame& last = Ten().sent_packets.back().data;
        ASSERT_GT(last.size(), c.id_at + 1);
        EXPECT_EQ(last[c.id_at] << 8 | last[c.id_at + 1], c.id);
        EXPECT_EQ(Ten().Peek(0x0ED00) & 1u, 0u);  // the redirection is off again
    }
}

// With the redirection ignored frame 0 still arrives on queue 0; frame 1,
// meant for queue 1, is reported as not received.
TEST_F(OffloadsVarnFcoe, AFrameOnAnotherQueueIsNotReceived) {
    for (uint16_t device_id : {varn_rx::kQ352Id, varn_rx::kQ503Id}) {
        SCOPED_TRACE(device_id);
        DAKT_ADAPTER_NODE* node = Open(device_id);
        ASSERT_NE(node, nullptr);
        Ten().faults.fcoe_redirection_ignored = true;
        EXPECT_EQ(RunFcoe(node), DAKT_EXPECTED_PACKET_NOT_RECEIVED) << Log();
        EXPECT_TRUE(Logged("FCoE Redirector did not forward to correct queue, or packet went to wrong queue.\n"));
        EXPECT_EQ(Ten().sent_packets.size(), 2u);
    }
}

}  // namespace offloads_varn_fcoe
