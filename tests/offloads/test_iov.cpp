// The IOV test on a Q316 with two virtual functions: each VF's transmit and
// receive through the PF's loopback, the PF-VF mailbox and a frame from
// VF 0 to VF 1 through the adapter's internal switch.
#include <string>
#include <vector>

#include "devices/gigabit/gigabit_sriov.h"
#include "offloads_fixture.h"

namespace offloads_iov_cases {

using offloads_test::kBus;
using offloads_test::kOffloadsMask;
using offloads_test::kQ316;
using offloads_test::OffloadsTest;

// Two VFs with their BARs in PF BAR 1, and 256 KB of flash (NVM word 0x0F),
// so that the count the library reads is the capability's two.
constexpr const char* kTwoVfKeys = "bar1=mem:0xf0480000:128K sriov=2 words=0x0F:0x0200 checksum";
constexpr uint32_t kIovNodeFlags = VEK_INIT_TXRX | VEK_INIT_NVM;
constexpr uint32_t kIovNotReceived = 0xC86B7014u;

class OffloadsIovTest : public OffloadsTest {
protected:
    // Opened with its NVM, where the library reads the flash size.
    DAKT_ADAPTER_NODE* OpenQ316(const std::string& keys = kTwoVfKeys) {
        Boot(hapt_diag::Gigabit(kBus, kQ316, "mac=001b21a0c316 " + keys));
        VekSetDebugPrintMask(kOffloadsMask);
        node_ = Node(kBus, kIovNodeFlags);
        return node_;
    }
    sim::gigabit::GigabitSriov& Sriov() { return *Gigabit().sriov; }
};

// VF 0's frame to VF 1 stays inside the adapter; a stranger's frame that
// reaches VF 1 just ahead of it is read, found wrong, and the right one
// after it still passes.
TEST_F(OffloadsIovTest, TwoVfsPassAndTheFrameBetweenThemStaysInsideTheAdapter) {
    ASSERT_NE(OpenQ316(), nullptr);
    std::vector<uint8_t> wrong(120);
    for (size_t i = 0; i < wrong.size(); ++i) wrong[i] = static_cast<uint8_t>(0x11 + i);
    Sriov().foreign_ahead.push_back(wrong);
    EXPECT_EQ(_DaktGenericTestIov(node_, &stop_), VEK_SUCCESS);
    EXPECT_EQ(Sriov().switched_frames, 1u);
    // Each VF moved its own transmit/receive frames.
    for (unsigned vf = 0; vf < 2; ++vf) {
        SCOPED_TRACE(vf);
        EXPECT_GE(Sriov().vf(vf).Peek(0x0F14), 500u);
        EXPECT_GE(Sriov().vf(vf).Peek(0x0F10), 500u);
    }
    EXPECT_TRUE(Logged(" _DaktTestIovTwoVfTxRx:Packet failed validation. Will see if another packet exists.\n"));
    EXPECT_TRUE(Logged(" _DaktTestIovTwoVfTxRx:Packet validated correctly.\n"));
    EXPECT_TRUE(Logged("_DaktGenericTestIov: returning code 0x00000000"));
    EXPECT_EQ(Sriov().Enabled(), 0u);  // the test turns its VFs off again
}

// Faults of the model each fail the test: a VF that cannot send, a VF that
// never receives, and a switch that drops the frame between pools. Only the
// last lets each VF pass alone, so the two-VF frame is what fails; that the
// frame went missing proves it did not take the wire, where the loopback
// would have brought it back.
TEST_F(OffloadsIovTest, EachBrokenPieceOfTheVfDataPathFailsTheTest) {
    struct Case {
        const char* name;
        bool sim::gigabit::GigabitSriov::Faults::*fault;
    };
    const Case cases[] = {
        {"transmit stalls", &sim::gigabit::GigabitSriov::Faults::vf_transmit_stalls},
        {"receive lost", &sim::gigabit::GigabitSriov::Faults::vf_receive_lost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(OpenQ316(), nullptr);
        Sriov().faults.*c.fault = true;
        EXPECT_NE(_DaktGenericTestIov(node_, &stop_), VEK_SUCCESS);
        EXPECT_FALSE(Logged("_DaktTestIovTwoVfTxRx to test switch packet buffer"));
    }
    ASSERT_NE(OpenQ316(), nullptr);
    Sriov().faults.switch_drops_vf_frames = true;
    EXPECT_EQ(_DaktGenericTestIov(node_, &stop_), kIovNotReceived);
    EXPECT_EQ(Sriov().switched_frames, 0u);
}

// The switch keeps a frame inside only while the pools are on and its
// destination is another pool's receive address; the PF's pool gets a frame
// for an address of a pool no VF receives for.
TEST_F(OffloadsIovTest, TheSwitchSendsOtherFramesToTheWire) {
    ASSERT_NE(OpenQ316(), nullptr);
    ASSERT_EQ(VekEnableVirtualDevices(node_->AdapterHandle, 2, TRUE), VEK_SUCCESS);
    sim::gigabit::GigabitSriov& sriov = Sriov();
    const uint64_t& sent = Gigabit().port().counters.sent;
    const uint64_t before = sent;
    // Pool n's address is the PF's with n added to its third byte.
    const std::vector<uint8_t> to_pool1 = {0x00, 0x1B, 0x22, 0xA0, 0xC3, 0x16, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    const std::vector<uint8_t> to_stranger = {0x02, 0x33, 0x44, 0x55, 0x66, 0x77, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    sriov.SwitchVfFrame(0, to_stranger);
    sriov.SwitchVfFrame(1, to_pool1);  // its own pool
    EXPECT_EQ(sriov.switched_frames, 0u);
    EXPECT_EQ(sent - before, 2u);
    sriov.SwitchVfFrame(0, to_pool1);
    EXPECT_EQ(sriov.switched_frames, 1u);
    EXPECT_EQ(sent - before, 2u);
    // Pool 2 has no VF: the PF's receive path takes the frame, not the wire.
    const std::vector<uint8_t> to_pool2 = {0x00, 0x1B, 0x23, 0xA0, 0xC3, 0x16, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    sriov.SwitchVfFrame(0, to_pool2);
    EXPECT_EQ(sriov.switched_frames, 2u);
    EXPECT_EQ(sent - before, 2u);
    Gigabit().Write(0x5818, 4, 0);  // pools off: the wire again
    sriov.SwitchVfFrame(0, to_pool1);
    EXPECT_EQ(sriov.switched_frames, 2u);
    EXPECT_EQ(sent - before, 3u);
    VekEnableVirtualDevices(node_->AdapterHandle, 2, FALSE);
}

// The VF count is compared as an unsigned count: a family that cannot tell
// it answers "Not Implemented", which is no refusal, and the test goes on to
// enable and test the VFs.
TEST_F(OffloadsIovTest, AVfCountTheFamilyCannotTellDoesNotRefuseTheTest) {
    ASSERT_NE(OpenQ316(), nullptr);
    node_->AdapterHandle->Functions.GetNumOfSupportedVfs = nullptr;
    ASSERT_EQ(VekGetNumOfSupportedVfs(node_->AdapterHandle), 0xC86A0003u);
    EXPECT_EQ(_DaktGenericTestIov(node_, &stop_), VEK_SUCCESS);
    EXPECT_FALSE(Logged(" _DaktGenericTestIov: Error no supported VF's.\n"));
    EXPECT_EQ(Sriov().switched_frames, 1u);
}

TEST_F(OffloadsIovTest, TooFewVfsOrNoVfNodeAreAnsweredBeforeAnyFrame) {
    // The default flash holds one VF: not supported.
    ASSERT_NE(OpenQ316("bar1=mem:0xf0480000:128K sriov=2 checksum"), nullptr);
    EXPECT_EQ(_DaktGenericTestIov(node_, &stop_), 0xC86B8014u);
    EXPECT_TRUE(Logged(" _DaktGenericTestIov: Error no supported VF's.\n"));
    // Without a VF node the mailbox test answers 1, which an IOV run whose
    // VF 0 is missing returns.
    int32_t result = 0;
    EXPECT_EQ(DaktTestIovMailbox(node_, nullptr, &result), 1u);
}

}  // namespace offloads_iov_cases
