// The PF-to-VF mailbox test against a VF that echoes and without one, and
// the DMA-coalescing transmission, which leaves coalescing on in 0x2400.
#include "varn_rx_fixture.h"

namespace varn_rx_mailbox {

class VarnRxMailbox : public varn_rx::VarnRxTest {};

TEST_F(VarnRxMailbox, TheMessageComesBackFromTheVf) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ352Id, "vf-mailbox=echo");
    EXPECT_EQ(_DaktVarnTestIovMailbox(node, nullptr, nullptr), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged(" Mail sent successfully\n"));
    EXPECT_EQ(Ten().vf_mailboxes[0].memory[0], 0xDEADBEEFu);
}

TEST_F(VarnRxMailbox, WithoutAVfTheMessageIsLost) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ352Id);
    EXPECT_EQ(_DaktVarnTestIovMailbox(node, nullptr, nullptr), 0xC86B7014u);
    EXPECT_TRUE(Logged(" Message was not correct. Received nothing or 0x00000000 instead of 0xDEADBEEF\n")) << Log();
}

TEST_F(VarnRxMailbox, DmacSendsPacedFramesAndLeavesCoalescingOn) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ503Id);
    const uint32_t earlier = 0x3A5C0003u;  // three units of 64 us between frames
    Ten().Set(0x2400, earlier);
    const size_t sent_before = Ten().sent_packets.size();
    EXPECT_EQ(_DaktQ503TestDmac(node), VEK_SUCCESS) << Log();
    EXPECT_EQ(Ten().sent_packets.size() - sent_before, 100u);
    EXPECT_EQ(Ten().Peek(0x2400), 0xBA5C0003u) << "bit 31 set, the rest as found";
}

}  // namespace varn_rx_mailbox

namespace varn_rx_mailbox {

// The IOV test on a Q352 with two VFs: each VF's loopback, the PF-to-VF
// mail (answered by the VF side) and a frame from one VF to the other
// through the adapter; without a VF side that answers, the mail is lost.
TEST_F(VarnRxMailbox, TheIovTestRunsOnTwoVfs) {
    for (const bool echo : {true, false}) {
        DAKT_ADAPTER_NODE* node =
            Open(varn_rx::kQ352Id, std::string("sriov=2 plug=loopback") + (echo ? " vf-mailbox=echo" : ""));
        ASSERT_NE(node, nullptr);
        DAKT_STOP stop = 0;
        EXPECT_EQ(DaktTestIov(node, &stop), echo ? VEK_SUCCESS : 0xC86B7014u) << Log();
        EXPECT_EQ(Logged(" _DaktTestIovTwoVfTxRx:Packet validated correctly.\n"), echo);
        EXPECT_TRUE(Logged(" _DaktGenericTestIov: Disabling virtual functions in config space\n"));
    }
}

}  // namespace varn_rx_mailbox
