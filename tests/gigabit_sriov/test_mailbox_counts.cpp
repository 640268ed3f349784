// The PF's mailbox to its VFs, a VF's mailbox to its PF, and how many VFs
// a part offers.
#include "sriov_fixture.h"

namespace gigabit_sriov_test {
namespace {

using sim::mailbox::PfResponder;
using sim::mailbox::VfResponder;

VEK_HAPT_MAILBOX_MESSAGE Message(uint16_t number, std::vector<uint32_t> words) {
    VEK_HAPT_MAILBOX_MESSAGE message = {};
    message.Number = number;
    message.Length = static_cast<uint16_t>(words.size());
    std::copy(words.begin(), words.end(), message.Words);
    return message;
}

TEST_F(SriovTest, APfMessageGoesToItsVfAndTheVfsAnswerComesBack) {
    BootPf("sriov=8", "", VEK_INIT_TXRX);
    VfResponder vf(machine(), Pf().vf_mailboxes[1]);
    vf.replies[0x0042] = {{0x80000042u, 0xCAFE}, 3000000, false};
    VEK_HAPT_MAILBOX_MESSAGE message = Message(1, {0x0042, 0x1234});
    ASSERT_EQ(VekSendPhysicalFunctionMail(pf_, &message), VEK_SUCCESS);
    ASSERT_EQ(vf.received.size(), 1u);
    EXPECT_EQ(vf.received[0][1], 0x1234u);

    VEK_HAPT_MAILBOX_MESSAGE reply = Message(1, {0, 0});
    const uint64_t start = NowMs();
    ASSERT_EQ(VekRcvPhysicalFunctionMail(pf_, &reply), VEK_SUCCESS);
    EXPECT_EQ(reply.Words[0], 0x80000042u);
    EXPECT_EQ(reply.Words[1], 0xCAFEu);
    EXPECT_GE(NowMs() - start, 3u);  // the PF waited for the reply
}

// The PF receives for VF n by bit n AND 31 of the cause register.
TEST_F(SriovTest, ThePfWaitsASecondForItsVfsBit) {
    BootPf("sriov=8", "", VEK_INIT_TXRX);
    VEK_HAPT_MAILBOX_MESSAGE message = Message(33, {0});
    uint64_t start = NowMs();
    EXPECT_EQ(VekRcvPhysicalFunctionMail(pf_, &message), VEK_TIMEOUT);
    EXPECT_GE(NowMs() - start, 1000u);

    // VF 1 posts: the bit is seen at once (the mailbox of number 33 itself
    // does not exist, so reading it fails).
    Pf().vf_mailboxes[1].VfRequest();
    start = NowMs();
    EXPECT_EQ(VekRcvPhysicalFunctionMail(pf_, &message), VEK_TIMEOUT);
    EXPECT_LT(NowMs() - start, 100u);
}

TEST_F(SriovTest, AVfMessageIsAcknowledgedAndAnswered) {
    BootPf();
    VEK_ADAPTER_HANDLE vf = OpenVf(2);
    ASSERT_NE(vf, nullptr);
    PfResponder pf(machine(), Pf().vf_mailboxes[2]);
    pf.replies[0x0007] = {{0x80000007u, 0xBEEF}, 2000000, false};
    VEK_HAPT_MAILBOX_MESSAGE message = Message(0, {0x0007, 0x55});
    ASSERT_EQ(VekSendPhysicalFunctionMail(vf, &message), VEK_SUCCESS);
    ASSERT_EQ(pf.received.size(), 1u);
    EXPECT_EQ(pf.received[0][1], 0x55u);

    VEK_HAPT_MAILBOX_MESSAGE reply = Message(0, {0, 0});
    ASSERT_EQ(VekRcvPhysicalFunctionMail(vf, &reply), VEK_SUCCESS);
    EXPECT_EQ(reply.Words[1], 0xBEEFu);
    // Nothing more comes: about half a second of checks.
    const uint64_t start = NowMs();
    EXPECT_EQ(VekRcvPhysicalFunctionMail(vf, &reply), VEK_TIMEOUT);
    EXPECT_GE(NowMs() - start, 500u);

    // A reply the VF cannot read (the PF has taken the buffer back) is not
    // reported as received: the caller's record keeps what it held.
    ASSERT_EQ(VekSendPhysicalFunctionMail(vf, &message), VEK_SUCCESS);
    VekDelayMilliseconds(5);
    ASSERT_TRUE(Pf().vf_mailboxes[2].to_vf_message);
    Pf().vf_mailboxes[2].vf_owns = false;
    Pf().vf_mailboxes[2].pf_owns = true;
    reply = Message(0, {0x1357, 0x2468});
    EXPECT_EQ(VekRcvPhysicalFunctionMail(vf, &reply), VEK_TIMEOUT);
    EXPECT_EQ(reply.Words[1], 0x2468u);
    Pf().vf_mailboxes[2].pf_owns = false;

    // Without an acknowledgement the send gives up after 500 checks 5 ms apart.
    pf.acknowledge = false;
    const uint64_t sent = NowMs();
    EXPECT_EQ(VekSendPhysicalFunctionMail(vf, &message), VEK_TIMEOUT);
    EXPECT_EQ(NowMs() - sent, 2500u);
}

TEST_F(SriovTest, EightVfsBehind256KbOfFlashAreFour) {
    BootPf();
    EXPECT_EQ(VekGetNumOfSupportedVfs(pf_), 4u);
    EnableVfs(3);
    uint32_t count = 0;
    ASSERT_EQ(VekGetVfDeviceCount(pf_, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 3u);
}

// A 64 KB flash holds one VF.
TEST_F(SriovTest, TheSmallestFlashHoldsOneVf) {
    BootPf("sriov=8 words=0x0F:0x0000");
    EXPECT_EQ(VekGetNumOfSupportedVfs(pf_), 1u);
}

// Other parts have no VF count operations: both answer "Not Implemented",
// the count left as it was.
TEST_F(SriovTest, OtherPartsHaveNoVfCounts) {
    BootPf("sriov=8", module0_test::GigabitLine(2, 0x0438));  // code 64
    VEK_ADAPTER_HANDLE other = OpenAt(module0_test::Location(2), 0);
    uint32_t count = 0xABCD;
    EXPECT_EQ(VekGetVfDeviceCount(other, &count), 0xC86A0003u);
    EXPECT_EQ(count, 0xABCDu);
    EXPECT_EQ(VekGetNumOfSupportedVfs(other), 0xC86A0003u);
}

// A VF device that the bus shows as a function of its own resets as a no-op.
TEST_F(SriovTest, AVfDeviceOnTheBusResetsAsANoOp) {
    BootPf("sriov=8",
           "pci 0000:04:00.0 id=8086:1520 class=020000 bar0=mem:0xf0500000:16K model=gigabit-vf pf=0000:03:00.1 vf=3\n");
    VEK_ADAPTER_HANDLE vf = OpenAt(module0_test::Location(4), 0);
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(vf->Functions.ResetAdapter, _VekHaptVfResetAdapter);
    EXPECT_EQ(VekResetAdapter(vf), VEK_SUCCESS);
    EXPECT_TRUE(_VekHaptIsVfDeviceId(0x152F));
    EXPECT_FALSE(_VekHaptIsVfDeviceId(0x10C9));
}

}  // namespace
}  // namespace gigabit_sriov_test
