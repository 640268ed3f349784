// The VF side of the PF/VF mailbox over a VF's register window, with a
// scripted PF driver on the other side: the lock step, messages both ways,
// the clear-on-read indications and their sticky copy, the function reset,
// and the posted operations' time-outs.
#include "devices/tengigabit/tengigabit_vf.h"
#include "tengigabit_fixture.h"

namespace tengigabit_test {
namespace vf_mailbox_cases {

using sim::mailbox::Channel;
using sim::mailbox::PfResponder;
using sim::tengigabit::TengigabitVfDevice;

// The adapter's own registers move here so that the VF's window can be attached at kBase instead.
constexpr uintptr_t kPfBase = 0xFD000000u;
constexpr unsigned kVf = 5;
constexpr uint32_t kVfControl = 0x002FC;
constexpr uint32_t kVfCtrl = 0x00000;
constexpr uint32_t kVfCtrlReset = 1u << 26;
// Bits 4, 5 and 7, tested together so that one mask serves every kind of indication in the
// sticky-copy test.
constexpr uint32_t kClearOnRead = 0xB0;
// The 500 microsecond udelay that the initialiser sets, in the simulator's nanoseconds. It bounds
// the waiting time in the time-out table.
constexpr uint64_t kPollDelayNs = 500'000;

class VfMailboxTest : public TengigabitTest {
protected:
    void SetUp() override {
        TengigabitTest::SetUp();
        // VF 5 of a Q352: the adapter's registers are the VF's window.
        Install({}, 0x10ED, kPfBase);
        // Order matters: the VF takes the adapter that Install created, and the responder takes
        // that adapter's channel for the same VF number.
        vf_ = std::make_unique<TengigabitVfDevice>(*machine_, device_.get(), kVf);
        vf_->Attach(kBase);
        pf_ = std::make_unique<PfResponder>(*machine_, channel());
        // This leaves the time-out at zero, so a test that uses the posted operations has to raise
        // it first.
        varn_init_mbx_params_vf(&hw_);
    }

    Channel& channel() { return device_->vf_mailboxes[kVf]; }
    uint32_t ControlReads() { return vf_->reads[kVfControl]; }

    std::unique_ptr<TengigabitVfDevice> vf_;
    std::unique_ptr<PfResponder> pf_;
};

// The statistics and the time-out are filled with non-zero values first, so the zeros expected
// below can only come from the initialiser.
TEST_F(VfMailboxTest, TheInitialiserInstallsTheVfSide) {
    hw_.mbx.stats.msgs_tx = 7;
    hw_.mbx.timeout = 9;
    varn_init_mbx_params_vf(&hw_);
    const varn_mbx_info& mbx = hw_.mbx;
    EXPECT_EQ(mbx.timeout, 0u) << "raised only by the VF reset";
    EXPECT_EQ(mbx.udelay, 500u);
    EXPECT_EQ(mbx.size, 16u);
    EXPECT_EQ(mbx.stats.msgs_tx, 0u);
    EXPECT_EQ(mbx.ops.read, varn_read_mbx_vf);
    EXPECT_EQ(mbx.ops.write, varn_write_mbx_vf);
    EXPECT_EQ(mbx.ops.read_posted, varn_read_posted_mbx);
    EXPECT_EQ(mbx.ops.write_posted, varn_write_posted_mbx);
    EXPECT_EQ(mbx.ops.check_for_msg, varn_check_for_msg_vf);
    EXPECT_EQ(mbx.ops.check_for_ack, varn_check_for_ack_vf);
    EXPECT_EQ(mbx.ops.check_for_rst, varn_check_for_rst_vf);
    EXPECT_EQ(mbx.ops.clear, nullptr);
    EXPECT_EQ(varn_clear_mbx(&hw_, 0), 0) << "no clear on the VF side";

    // Until the time-out is raised a posted write sends nothing.
    uint32_t message[2] = {0x0004, 100};
    EXPECT_EQ(varn_write_posted_mbx(&hw_, message, 2, 0), VARN_ERR_MBX);
    EXPECT_TRUE(vf_->writes.empty());
    EXPECT_TRUE(pf_->received.empty());
}

// The posted pair alone: the side's own operations stay as they were.
TEST_F(VfMailboxTest, ThePostedOperationsAloneAreInstalled) {
    // With both posted pointers null in the snapshot and nulled again in the copy afterwards, the
    // byte comparison covers just the other operations, which must not have changed.
    varn_init_mbx_params_vf(&hw_);
    hw_.mbx.ops.read_posted = nullptr;
    hw_.mbx.ops.write_posted = nullptr;
    const varn_mbx_operations before = hw_.mbx.ops;
    varn_init_mbx_posted_ops(&hw_);
    EXPECT_EQ(hw_.mbx.ops.read_posted, varn_read_posted_mbx);
    EXPECT_EQ(hw_.mbx.ops.write_posted, varn_write_posted_mbx);
    varn_mbx_operations rest = hw_.mbx.ops;
    rest.read_posted = nullptr;
    rest.write_posted = nullptr;
    EXPECT_EQ(std::memcmp(&rest, &before, sizeof(rest)), 0);
}

TEST_F(VfMailboxTest, MessagesGoBothWaysUnderTheLock) {
    // The script is keyed by 0x0004 while the request word is 0x00010004, so the upper half plays
    // no part in finding the reply. The reply is due 1,000,000 ns, or 1 ms, after the request.
    pf_->replies[0x0004] = {{0x80010004u, 0x11}, 1'000'000, false};
    uint32_t request[2] = {0x00010004u, 100};
    ASSERT_EQ(varn_write_mbx(&hw_, request, 2, 0), 0);
    ASSERT_EQ(pf_->received.size(), 1u);
    EXPECT_EQ(pf_->received[0][0], 0x00010004u);
    EXPECT_EQ(pf_->received[0][1], 100u);
    EXPECT_FALSE(channel().vf_owns) << "the request hands the buffer over";
    EXPECT_EQ(varn_check_for_ack(&hw_, 0), 0);
    EXPECT_EQ(varn_check_for_ack(&hw_, 0), VARN_ERR_MBX) << "an acknowledgement is seen once";
    EXPECT_EQ(varn_check_for_msg(&hw_, 0), VARN_ERR_MBX) << "no reply yet";

    // 2 ms is past the scripted 1 ms, so the check that has just failed now succeeds.
    VekDelayMilliseconds(2);
    ASSERT_EQ(varn_check_for_msg(&hw_, 0), 0);
    uint32_t reply[20] = {};
    // Index 16 is the first word beyond the 16-word mailbox. The read asks for 20 words, and this
    // marker survives only if the length is cut to the mailbox size.
    reply[16] = 0xDEAD;
    ASSERT_EQ(varn_read_mbx(&hw_, reply, 20, 0), 0);
    EXPECT_EQ(reply[0], 0x80010004u);
    EXPECT_EQ(reply[1], 0x11u);
    EXPECT_EQ(reply[16], 0xDEADu) << "at most 16 words";
    EXPECT_TRUE(channel().to_pf_ack) << "the read acknowledges to the PF";
    EXPECT_FALSE(channel().vf_owns);
    // Only successes count: two acknowledgement checks and two message checks have run, yet acks
    // and reqs stand at 1 each.
    EXPECT_EQ(hw_.mbx.stats.msgs_tx, 1u);
    EXPECT_EQ(hw_.mbx.stats.msgs_rx, 1u);
    EXPECT_EQ(hw_.mbx.stats.acks, 1u);
    EXPECT_EQ(hw_.mbx.stats.reqs, 1u);

    // While the PF holds the buffer the lock fails: nothing is written or read.
    channel().pf_owns = true;
    const uint32_t kept = channel().memory[0];
    // A word unlike both the earlier request and the reply, so a write that slipped past the lock
    // would show in memory[0].
    request[0] = 0x0002;
    EXPECT_EQ(varn_write_mbx(&hw_, request, 2, 0), VARN_ERR_MBX);
    EXPECT_EQ(varn_read_mbx(&hw_, reply, 16, 0), VARN_ERR_MBX);
    EXPECT_EQ(channel().memory[0], kept);
    EXPECT_EQ(pf_->received.size(), 1u);
    EXPECT_EQ(hw_.mbx.stats.msgs_tx, 1u);
    EXPECT_EQ(hw_.mbx.stats.msgs_rx, 1u);
}

// The lock step reads the control register, which clears these bits in the
// hardware; the check after it still finds its bit, once.
TEST_F(VfMailboxTest, IndicationsSeenByTheLockStepAreNotLost) {
    // raise sets an indication on the channel directly, and check is the driver call that must
    // still report it after a lock step has read the register.
    struct Case {
        const char* name;
        void (*raise)(Channel&, uint64_t now);
        int32_t (*check)(varn_hw*, uint16_t);
    };
    const Case cases[] = {
        {"PF message", [](Channel& c, uint64_t) { c.PfSend(); }, varn_check_for_msg},
        {"PF acknowledgement", [](Channel& c, uint64_t) { c.PfAcknowledge(); }, varn_check_for_ack},
        {"reset done", [](Channel& c, uint64_t now) { c.VfReset(now, 0); }, varn_check_for_rst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.raise(channel(), Now());
        uint32_t words[16];
        // The words read don't matter here; the call is made for its lock step, which reads the
        // control register and so clears the raised bit.
        ASSERT_EQ(varn_read_mbx(&hw_, words, 16, 0), 0);
        // This goes to the simulated device and not through the driver. Finding the bits clear
        // proves that the next check can succeed only from the sticky copy.
        EXPECT_EQ(vf_->Read(kVfControl) & kClearOnRead, 0u) << "the hardware bit is gone";
        EXPECT_EQ(c.check(&hw_, 0), 0) << "the sticky copy kept it";
        EXPECT_EQ(c.check(&hw_, 0), VARN_ERR_MBX) << "and the check consumed it";
    }
}

TEST_F(VfMailboxTest, AFunctionResetShowsInProgressThenDoneOnce) {
    EXPECT_EQ(varn_check_for_rst(&hw_, 0), VARN_ERR_MBX);
    // 100,000 ns is 100 microseconds, so the first two checks fall inside the reset and the 200
    // microsecond delay carries the third past its end.
    vf_->reset_duration_ns = 100'000;
    ASSERT_EQ(VekWriteMacRegister32(handle_, kVfCtrl, kVfCtrlReset), VEK_SUCCESS);
    EXPECT_EQ(vf_->resets, 1u);
    EXPECT_EQ(VekReadMacRegister32Value(handle_, kVfCtrl) & kVfCtrlReset, 0u) << "the bit clears itself";
    EXPECT_NE(device_->Read(0x00600) & (1u << kVf), 0u) << "the PF sees the VF's reset";

    EXPECT_EQ(varn_check_for_rst(&hw_, 0), 0) << "in progress";
    EXPECT_EQ(varn_check_for_rst(&hw_, 0), 0) << "in progress does not clear when read";
    VekDelayMicroseconds(200);
    EXPECT_EQ(varn_check_for_rst(&hw_, 0), 0) << "done";
    EXPECT_EQ(varn_check_for_rst(&hw_, 0), VARN_ERR_MBX) << "done is reported once";
    // Two checks in progress and one done make 3; the failing checks at either end add nothing.
    EXPECT_EQ(hw_.mbx.stats.rsts, 3u);
}

TEST_F(VfMailboxTest, PostedOperationsWaitForTheReply) {
    pf_->replies[0x0001] = {{0x80000001u, 0x12345678u, 0x9ABCu, 0}, 1'200'000, false};
    // The time-out counts checks, not time. At 500 microseconds apart, 2000 checks allow about one
    // second, far more than the 1.2 ms the reply takes.
    hw_.mbx.timeout = 2000;
    uint32_t request[1] = {0x0001};
    ASSERT_EQ(varn_write_posted_mbx(&hw_, request, 1, 0), 0);
    uint32_t reply[4] = {};
    // Taken after the posted write, so the count leaves out that write's own lock step and
    // acknowledgement poll.
    const uint32_t reads = ControlReads();
    ASSERT_EQ(varn_read_posted_mbx(&hw_, reply, 4, 0), 0);
    EXPECT_EQ(reply[0], 0x80000001u);
    EXPECT_EQ(reply[1], 0x12345678u);
    EXPECT_EQ(reply[2], 0x9ABCu);
    // Checks at 0, 0.5, 1.0 and 1.5 ms; the lock step reads once more.
    EXPECT_EQ(ControlReads() - reads, 5u);
}

TEST_F(VfMailboxTest, PostedOperationsTimeOut) {
    struct Case {
        const char* name;
        bool write;
        uint32_t timeout;
        bool pf_acknowledges;
        int32_t result;
        uint32_t control_reads;  // the lock step and its two clean-up checks, then the polls
        // Full poll delays between checks. A poll that fails after n checks has waited n - 1
        // times, so a time-out of 4 gives 3 waits.
        uint32_t waits;
        const char* message;
    };
    // The messages name VF0 although the window belongs to VF 5, because the operations are called
    // with mailbox id 0.
    const char* const kNoMessage = "varn_poll_for_msg: Polling for VF0 mailbox message timedout\n";
    const char* const kNoAck = "varn_poll_for_ack: Polling for VF0 mailbox ack timedout\n";
    const Case cases[] = {
        {"read, time-out 1: one check, no wait", false, 1, true, VARN_ERR_MBX, 1, 0, kNoMessage},
        {"read, time-out 4", false, 4, true, VARN_ERR_MBX, 4, 3, kNoMessage},
        {"write, never acknowledged", true, 3, false, VARN_ERR_MBX, 3 + 3, 2, kNoAck},
        {"write, acknowledged at once", true, 3, true, 0, 3 + 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hw_.mbx.timeout = c.timeout;
        pf_->acknowledge = c.pf_acknowledges;
        // The log carries over between cases and both read rows expect the same text, so each case
        // looks for one more occurrence than before.
        const size_t logged = c.message != nullptr ? Occurrences(c.message) : 0;
        const uint32_t reads = ControlReads();
        const uint64_t started = Now();
        uint32_t words[2] = {0x0005, 1518};
        const int32_t result = c.write ? varn_write_posted_mbx(&hw_, words, 2, 0)
                                       : varn_read_posted_mbx(&hw_, words, 2, 0);
        const uint64_t waited = Now() - started;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(ControlReads() - reads, c.control_reads);
        // The elapsed time must lie within one poll delay above the expected waits: for 3 waits,
        // at least 1.5 ms and under 2 ms. The slack leaves room for time spent outside the delays,
        // but not for another wait.
        EXPECT_GE(waited, c.waits * kPollDelayNs);
        EXPECT_LT(waited, (c.waits + 1) * kPollDelayNs);
        if (c.message != nullptr) {
            EXPECT_EQ(Occurrences(c.message), logged + 1);
        }
    }
}

}  // namespace
}  // namespace tengigabit_test
