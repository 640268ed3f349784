// The control queues against a firmware that misbehaves, event reception,
// and the CSR command window with its ownership.
#include <vector>

#include "sim_physical.h"

#include "module7_fixture.h"

namespace module7_test {
namespace queues_cases {

// Key into the simulated device's stuck map; the first test pins reads of this register to 40
// through it.
constexpr uint32_t kPfSendHead = 0x80300;
// Now() counts in nanoseconds, so time differences are compared in multiples of this.
constexpr uint64_t kMs = 1'000'000;

// Opens an adapter whose admin queue runs on rings the module set up itself, so the tests can
// drive merx_send_on_sq and inspect both ends of the ring. SetUp can fail fatally without stopping
// the body, which is why each test asks HasFatalFailure first.
class ControlQueues : public Module7Test {
protected:
    void SetUp() override { OpenOne(0, kOwnQueueFlags); }

    int32_t Send(uint16_t opcode, void* buffer = nullptr, uint16_t size = 0) {
        merx_aq_desc desc;
        merx_fill_dflt_direct_cmd_desc(&desc, opcode);
        // The buffer flag is set only here; the large-buffer flag is left to the send path,
        // because a test below checks that it gets added.
        if (buffer != nullptr) desc.flags |= MERX_AQ_FLAG_BUF;
        last_ = desc;
        const int32_t status = merx_send_on_sq(Hw(), &Hw()->cq[MERX_CQ_ADMIN], &desc, buffer, size, nullptr);
        // The send works on desc in place, so copying it again afterwards gives the tests the
        // flags as the send path left them.
        last_ = desc;
        return status;
    }
    merx_aq_desc last_ = {};
};

TEST_F(ControlQueues, AFirmwareThatMisbehavesGivesEachItsStatus) {
    if (HasFatalFailure()) return;
    HundredgigabitDevice& device = Device();

    // A queued fault serves one command: later sends of the same opcode expect other results. Here
    // 0x0105 & 0xFF is 5, which sq_last_status keeps and the error string is looked up from.
    device.faults.push_back(Answer(0x0003, 0x0105));
    EXPECT_EQ(Send(0x0003), MERX_ERR_AQ_ERROR);
    EXPECT_EQ(Hw()->cq[MERX_CQ_ADMIN].sq_last_status, 5u);
    EXPECT_STREQ(_VekMerxGetLastAqErrorString(handle_), "I/O error");

    // Only the low byte is the firmware's status: a high byte alone succeeds.
    device.faults.push_back(Answer(0x0003, 0x0100));
    EXPECT_EQ(Send(0x0003), MERX_SUCCESS);
    EXPECT_TRUE(Logged("Control Send Queue command completed with error 0x100"));

    // The answer claims 100 bytes for a caller's buffer of 16. The send has to end in an error,
    // because copying by the firmware's length would run past the caller's memory.
    Fault oversized;
    oversized.opcode = 0x0003;
    oversized.datalen = 100;
    device.faults.push_back(oversized);
    uint8_t buffer[16] = {};
    EXPECT_EQ(Send(0x0003, buffer, sizeof(buffer)), MERX_ERR_AQ_ERROR);
    EXPECT_TRUE(Logged("Return len 100 > than buf len 16"));

    // 600 bytes are accepted but need the large-buffer flag, which the send path adds on its own.
    uint8_t large[600] = {};
    EXPECT_EQ(Send(0x0003, large, sizeof(large)), MERX_SUCCESS);
    EXPECT_NE(last_.flags & MERX_AQ_FLAG_LB, 0);
    // One byte over 4096. The vector really holds 4097 bytes, so the refusal concerns the size
    // alone.
    std::vector<uint8_t> too_large(4097);
    EXPECT_EQ(Send(0x0003, too_large.data(), 4097), MERX_ERR_INVALID_SIZE);

    // The ring has 32 entries, so valid heads are 0 to 31 and 40 cannot be a position in it. The
    // pin stays until it is cleared, and the timeout check below needs a believable head again.
    device.stuck[kPfSendHead] = 40;
    EXPECT_EQ(Send(0x0003), MERX_ERR_AQ_FULL);
    EXPECT_TRUE(Logged("head overrun at 40 in the Control Send Queue ring"));
    device.stuck.clear();

    Fault silent;
    silent.opcode = 0x0003;
    // The command is taken but never answered, so the send must end by its own time limit. The
    // bounds below pin that limit to at least 250 ms and less than 260 ms.
    silent.delivery = Delivery::kNever;
    device.faults.push_back(silent);
    const uint64_t start = Now();
    EXPECT_EQ(Send(0x0003), MERX_ERR_AQ_TIMEOUT);
    EXPECT_GE(Now() - start, 250 * kMs);
    EXPECT_LT(Now() - start, 260 * kMs);
    EXPECT_TRUE(Logged("Control Send Queue Writeback timeout."));
}

TEST_F(ControlQueues, EventsAreTakenInOrderAndNeverPastTheRingBuffer) {
    if (HasFatalFailure()) return;
    merx_ctl_q_info* admin = &Hw()->cq[MERX_CQ_ADMIN];
    // Twice the ring's 4096-byte buffers, so that the cut checked at the end comes from the ring's
    // buffer size and not from the caller's buf_len.
    std::vector<uint8_t> message(8192);
    merx_rq_event_info event = {};
    event.buf_len = static_cast<uint16_t>(message.size());
    event.msg_buf = message.data();
    // Starts at a value that is not zero, so the check for 0 shows that the call writes the count
    // even when there is no event.
    uint16_t pending = 7;
    EXPECT_EQ(merx_receive_event(Hw(), admin, &event, &pending), MERX_ERR_AQ_NO_WORK);
    EXPECT_EQ(pending, 0u);

    sim::adminq::QueuePair& queue = Device().queue(QueueSet::kPf);
    sim::adminq::Descriptor first;
    first.opcode = 0x0701;
    ASSERT_TRUE(queue.PostEvent(first, {1, 2, 3}));
    sim::adminq::Descriptor second;
    second.opcode = 0x0702;
    // Supplies 16 bytes but claims 6000, more than a receive buffer holds.
    ASSERT_TRUE(queue.PostEvent(second, std::vector<uint8_t>(16, 9), uint16_t{6000}));
    EXPECT_EQ(merx_receive_event(Hw(), admin, &event, &pending), MERX_SUCCESS);
    EXPECT_EQ(event.desc.opcode, 0x0701);
    EXPECT_EQ(event.msg_len, 3u);
    EXPECT_EQ(message[2], 3);
    // The count is of events still waiting after this one: two were posted and one was taken, so 1
    // remains.
    EXPECT_EQ(pending, 1u);
    // A length the firmware claims beyond the ring's buffer is cut to it.
    EXPECT_EQ(merx_receive_event(Hw(), admin, &event, &pending), MERX_SUCCESS);
    EXPECT_EQ(event.desc.opcode, 0x0702);
    EXPECT_EQ(event.msg_len, 4096u);
    EXPECT_EQ(pending, 0u);
}

TEST_F(ControlQueues, QueueSlotsBringUpAndShutDownOneQueue) {
    if (HasFatalFailure()) return;
    // Opening the adapter with its own queues has already started the admin queue, and a second
    // start is refused instead of replacing the live rings.
    EXPECT_EQ(VekInitializeAdminQ(handle_, 32), VEK_MERX_AQ_ALREADY_RUNNING);
    ASSERT_EQ(VekInitializeControlQ(handle_, MERX_VEK_CQ_TYPE_8, 16), VEK_SUCCESS);
    // Bit 31 is set next to the 16 entries asked for (0x10). Shutdown clears the whole register,
    // so 0 below means that both the bit and the size are gone.
    EXPECT_EQ(Device().queue(QueueSet::kType9).send.length, 0x80000010u);
    EXPECT_EQ(VekInitializeControlQ(handle_, MERX_VEK_CQ_TYPE_8, 16), VEK_MERX_AQ_ALREADY_RUNNING);
    // A queue type the function does not know gives the general failure code, not the one for a
    // running queue.
    EXPECT_EQ(VekInitializeControlQ(handle_, 9, 16), VEK_MERX_AQ_INIT_FAILED);
    EXPECT_EQ(VekShutdownControlQ(handle_, MERX_VEK_CQ_TYPE_8), VEK_SUCCESS);
    EXPECT_EQ(Device().queue(QueueSet::kType9).send.length, 0u);
    // Shutdown is not idempotent: a second call on the same slot reports a failure, so callers
    // have to track whether the queue is up.
    EXPECT_EQ(VekShutdownControlQ(handle_, MERX_VEK_CQ_TYPE_8), VEK_MERX_AQ_INIT_FAILED);
    // Shutting down the admin queue takes the sideband queue with it.
    EXPECT_EQ(VekShutdownAdminQ(handle_), VEK_SUCCESS);
    EXPECT_FALSE(Device().queue(QueueSet::kSideband).send.Enabled());
    EXPECT_FALSE(_VekMerxIsControlQueueUp(handle_, MERX_VEK_CQ_SIDEBAND));
    // ... and it can be brought up again on its own.
    EXPECT_EQ(VekInitializeControlQ(handle_, MERX_VEK_CQ_SIDEBAND, 16), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Device().queue(QueueSet::kSideband).send.Enabled());
    EXPECT_EQ(VekShutdownControlQ(handle_, MERX_VEK_CQ_SIDEBAND), VEK_SUCCESS);
}

// The standard set goes with the firmware told and comes back on its
// registers, the firmware's version read again.
TEST_F(ControlQueues, TheStandardSetGoesAndComesBack) {
    if (HasFatalFailure()) return;
    // Empties the record that Commands() reads, so the exact lists below start at the teardown and
    // leave out what the opening sent.
    Device().events.clear();
    merx_teardown_all_ctrlq(Hw());
    EXPECT_EQ(Commands(), (std::vector<uint16_t>{0x0003}));
    EXPECT_EQ(Device().queue(QueueSet::kPf).send.length, 0u);
    EXPECT_FALSE(Device().queue(QueueSet::kSideband).send.Enabled());
    // An entry count of 0 marks the ring as down. The send then returns MERX_ERR_AQ_EMPTY without
    // reaching the firmware: the list after the set-up holds a single 0x0001, which is the
    // set-up's own.
    EXPECT_EQ(Hw()->cq[MERX_CQ_ADMIN].sq.count, 0);
    EXPECT_EQ(Send(0x0001), MERX_ERR_AQ_EMPTY);

    ASSERT_EQ(merx_setup_all_ctrlq(Hw()), MERX_SUCCESS) << Log();
    // 0x80000020 is bit 31 plus 32 entries (0x20), the same size as before the teardown; the
    // configured sizes outlive it.
    EXPECT_EQ(Device().queue(QueueSet::kPf).send.length, 0x80000020u);
    EXPECT_EQ(Device().queue(QueueSet::kPf).receive.length, 0x80000020u);
    EXPECT_TRUE(Device().queue(QueueSet::kSideband).send.Enabled());
    EXPECT_EQ(Commands(), (std::vector<uint16_t>{0x0003, 0x0001}));
    EXPECT_EQ(Send(0x0001), MERX_SUCCESS);
}

// The mailbox pair sits on its own register block.
TEST_F(ControlQueues, TheMailboxComesUpOnItsOwnRegisters) {
    if (HasFatalFailure()) return;
    merx_ctl_q_info* cq = &Hw()->cq[MERX_CQ_MAILBOX];
    // Entry counts and buffer sizes must be in place before merx_init_ctrlq, which builds the
    // rings from them. The counts differ, so swapped send and receive registers would show: 12
    // gives 0x8000000C and 10 gives 0x8000000A.
    cq->num_sq_entries = 12;
    cq->num_rq_entries = 10;
    cq->sq_buf_size = 512;
    cq->rq_buf_size = 256;
    ASSERT_EQ(merx_init_ctrlq(Hw(), MERX_CTL_Q_MAILBOX), MERX_SUCCESS) << Log();
    // The len field of a ring holds the address of its length register, not a number of entries;
    // the programmed value is read from the device below.
    EXPECT_EQ(cq->sq.len, 0x22E200u);
    EXPECT_EQ(cq->rq.len, 0x22E480u);
    EXPECT_EQ(Device().queue(QueueSet::kMailbox).send.length, 0x8000000Cu);
    EXPECT_EQ(Device().queue(QueueSet::kMailbox).receive.length, 0x8000000Au);
    // The admin queue still has its 32 entries, so bringing up the mailbox left its registers
    // alone.
    EXPECT_EQ(Device().queue(QueueSet::kPf).send.length, 0x80000020u);
    EXPECT_EQ(merx_shutdown_ctrlq(Hw(), MERX_CTL_Q_MAILBOX), MERX_SUCCESS);
    EXPECT_EQ(Device().queue(QueueSet::kMailbox).send.length, 0u);
}

// The admin queue assembled from its ring routines one by one: the firmware
// finds commands where the registers say, and the memory goes back.
TEST_F(ControlQueues, RingRoutinesAssembleAQueueTheFirmwareAnswersOn) {
    if (HasFatalFailure()) return;
    // The running queue has to go first, since the steps below replace its rings and sizes in the
    // same structure.
    ASSERT_EQ(merx_shutdown_ctrlq(Hw(), MERX_CTL_Q_ADMIN), MERX_SUCCESS);
    merx_ctl_q_info* cq = &Hw()->cq[MERX_CQ_ADMIN];
    cq->num_sq_entries = 6;
    cq->num_rq_entries = 5;
    cq->sq_buf_size = 768;
    cq->rq_buf_size = 640;
    // Counts the DMA buffers now allocated. The baseline is taken after the shutdown, so the
    // queue's earlier memory is not part of it.
    const auto live = [this] { return machine().physical->Buffers().size(); };
    const size_t before = live();

    // The send ring: entries x 32 bytes of DMA memory and the command details.
    ASSERT_EQ(merx_alloc_sq_desc_ring(Hw(), cq), MERX_SUCCESS);
    EXPECT_EQ(cq->sq.desc_buf.size, 6u * 32u);
    EXPECT_NE(cq->sq.cmd_buf, nullptr);
    // Only the descriptor ring adds to the count; the command details are ordinary memory and do
    // not show up in it.
    EXPECT_EQ(live(), before + 1);
    merx_free_ring_desc(Hw(), &cq->sq);
    EXPECT_EQ(live(), before);
    EXPECT_EQ(cq->sq.cmd_buf, nullptr);
    EXPECT_EQ(cq->sq.desc_buf.va, nullptr);

    ASSERT_EQ(merx_alloc_sq_desc_ring(Hw(), cq), MERX_SUCCESS);
    ASSERT_EQ(merx_alloc_sq_buffers(Hw(), cq), MERX_SUCCESS);
    ASSERT_EQ(merx_alloc_rq_desc_ring(Hw(), cq), MERX_SUCCESS);
    ASSERT_EQ(merx_alloc_rq_buffers(Hw(), cq), MERX_SUCCESS);
    // Two descriptor rings, six send buffers and five receive buffers: 13 more than the baseline.
    EXPECT_EQ(live(), before + 2 + 6 + 5);
    EXPECT_EQ(cq->rq.desc_buf.size, 5u * 32u);
    // The last entry of each ring is checked (5 of 6, 4 of 5), which shows that the allocation
    // loops reached the end and that each ring used its own buffer size.
    EXPECT_EQ(cq->sq.r_bi[5].size, 768u);
    EXPECT_EQ(cq->rq.r_bi[4].size, 640u);
    // Each receive entry offers its buffer to the firmware.
    const auto* receive = static_cast<const merx_aq_desc*>(cq->rq.desc_buf.va);
    EXPECT_EQ(receive[4].flags, 0x1200);
    EXPECT_EQ(receive[4].datalen, 640);
    EXPECT_EQ(receive[4].addr_low, static_cast<uint32_t>(cq->rq.r_bi[4].pa));

    // What the bring-up does besides: both rings start at entry 0.
    cq->sq.next_to_use = cq->sq.next_to_clean = 0;
    cq->rq.next_to_use = cq->rq.next_to_clean = 0;
    merx_write_sq_regs(Hw(), cq);
    merx_write_rq_regs(Hw(), cq);
    cq->sq.count = cq->num_sq_entries;
    cq->rq.count = cq->num_rq_entries;
    EXPECT_EQ(Device().queue(QueueSet::kPf).send.length, 0x80000006u);
    EXPECT_EQ(Device().queue(QueueSet::kPf).receive.length, 0x80000005u);
    EXPECT_EQ(Send(0x0001), MERX_SUCCESS) << Log();

    // The firmware moved the head past the command: done; any other
    // next-to-use is not.
    EXPECT_EQ(cq->sq.next_to_use, 1);
    EXPECT_TRUE(merx_sq_is_done(Hw(), cq));
    cq->sq.next_to_use = 3;
    EXPECT_FALSE(merx_sq_is_done(Hw(), cq));
    // Puts the true index back before the queue is shut down.
    cq->sq.next_to_use = 1;

    EXPECT_EQ(merx_shutdown_ctrlq(Hw(), MERX_CTL_Q_ADMIN), MERX_SUCCESS);
    // The ordinary shutdown frees the rings assembled by hand, all 13 buffers, so they need no
    // cleanup of their own.
    EXPECT_EQ(live(), before);
}

// Opens an adapter without queues of its own, so that commands go through the register window,
// which has to be claimed before use and released afterwards.
class CsrWindow : public Module7Test {
protected:
    void SetUp() override { OpenOne(1); }

    // The default flags announce a buffer the firmware reads. A test may pass 0 to hand over a
    // buffer that the descriptor does not mention.
    int32_t Send(uint16_t opcode, void* buffer, uint16_t size, uint16_t flags = MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD) {
        merx_aq_desc desc;
        merx_fill_dflt_direct_cmd_desc(&desc, opcode);
        desc.flags |= flags;
        return merx_csr_send_cmd(Hw(), &desc, buffer, size);
    }
    size_t Count(const std::vector<uint32_t>& values, uint32_t value) {
        return static_cast<size_t>(std::count(values.begin(), values.end(), value));
    }
};

TEST_F(CsrWindow, NestedTakesClaimTheWindowOnceAndGiveItBackOnce) {
    if (HasFatalFailure()) return;
    // Both records are emptied so that the counts below cover only this test's takes, not the ones
    // made while opening.
    Device().events.clear();
    Device().pf_contexts.clear();
    ASSERT_EQ(_VekMerxAcquireToolsAq(handle_), VEK_SUCCESS);
    ASSERT_EQ(_VekMerxAcquireToolsAq(handle_), VEK_SUCCESS);
    // The second take only raises the reference count. The register gets the owner marker when the
    // count leaves 0 and all ones when it returns to 0, hence one write of each for two nested
    // pairs.
    EXPECT_EQ(Block().tools_aq_references, 2u);
    EXPECT_EQ(_VekMerxReleaseToolsAq(handle_), VEK_SUCCESS);
    EXPECT_EQ(_VekMerxReleaseToolsAq(handle_), VEK_SUCCESS);
    EXPECT_EQ(Block().tools_aq_references, 0u);
    const std::vector<uint32_t> written = Writes(0x82000);
    EXPECT_EQ(Count(written, MERX_CSR_OWNER_MARKER), 1u);
    EXPECT_EQ(Count(written, 0xFFFFFFFFu), 1u);
    // The free value comes last, so the window ends up open to other owners.
    EXPECT_EQ(written.back(), 0xFFFFFFFFu);
    // The PF context also goes out once for the outermost claim, not once for each take.
    EXPECT_EQ(Device().pf_contexts.size(), 1u);
}

// In driverless mode the window is claimed only while the base driver owns
// the admin queue (bit 31 of its state word), whatever connection is open.
TEST_F(CsrWindow, DriverlessOwnershipFollowsTheBaseDriversStateWord) {
    if (HasFatalFailure()) return;
    _VekOsSpecForceDriverlessMode();
    ASSERT_TRUE(VekIsDriverlessMode());
    const int32_t connection = handle_->BaseDriverConnection;
    // An open connection together with every state bit except 31. If the connection decided, the
    // window would be claimed here.
    handle_->BaseDriverConnection = 7;
    handle_->BaseDriverState = 0x7FFFFFFFu;
    const size_t before = Writes(0x82000).size();
    // The take reports success although it claims nothing: no register write and no reference. The
    // matching release must therefore also succeed with the count at 0.
    EXPECT_EQ(_VekMerxAcquireToolsAq(handle_), VEK_SUCCESS);
    EXPECT_EQ(Writes(0x82000).size(), before);
    EXPECT_EQ(Block().tools_aq_references, 0u);
    EXPECT_EQ(_VekMerxReleaseToolsAq(handle_), VEK_SUCCESS);
    // The reverse case: no connection and only bit 31 set, which must lead to a real claim.
    handle_->BaseDriverConnection = -1;
    handle_->BaseDriverState = 0x80000000u;
    EXPECT_EQ(_VekMerxAcquireToolsAq(handle_), VEK_SUCCESS);
    const std::vector<uint32_t> written = Writes(0x82000);
    ASSERT_GT(written.size(), before);
    // The index of the first write after the skipped take, so this is the marker of the new claim
    // and not one left from the opening.
    EXPECT_EQ(written[before], MERX_CSR_OWNER_MARKER);
    EXPECT_EQ(Block().tools_aq_references, 1u);
    EXPECT_EQ(_VekMerxReleaseToolsAq(handle_), VEK_SUCCESS);
    EXPECT_EQ(Block().tools_aq_references, 0u);
    Global_OsVariables.KernelDriverMode = TRUE;  // the release goes through the module again
    handle_->BaseDriverConnection = connection;
    handle_->BaseDriverState = 0;
}

TEST_F(CsrWindow, AnotherOwnersMarkerKeepsTheWindowFromUs) {
    if (HasFatalFailure()) return;
    // The upper half, 0x0001, is not all ones, so the window belongs to someone else whatever the
    // lower half holds.
    Device().window().WriteCommand(0, 0x00011234);
    EXPECT_EQ(_VekMerxAcquireToolsAq(handle_), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_TRUE(Logged("CSR mechanism is busy\n"));
    EXPECT_EQ(Block().tools_aq_references, 0u);
    // All ones in the upper half is the free state.
    Device().window().WriteCommand(0, 0xFFFF1234);
    // The lower half is unchanged at 0x1234, so the different result comes from the upper half
    // alone.
    ASSERT_EQ(_VekMerxAcquireToolsAq(handle_), VEK_SUCCESS);
    ASSERT_EQ(_VekMerxReleaseToolsAq(handle_), VEK_SUCCESS);
    // Another agent writing its marker in the same moment wins.
    Device().racing_marker = 0x00055555u;
    // The release above left the window free, so this refusal is due to the racing marker alone. A
    // lost race must leave no reference behind, or the next take would believe the window was
    // already held.
    EXPECT_EQ(_VekMerxAcquireToolsAq(handle_), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Block().tools_aq_references, 0u);
    // Through the send path the refusal is an admin-queue error.
    Device().window().WriteCommand(0, 0x00011234);
    uint8_t data[4] = {};
    EXPECT_EQ(Send(0x0003, data, sizeof(data)), MERX_ERR_AQ_ERROR);
    EXPECT_TRUE(Logged("Unable to acquire Tools Q\n"));
}

TEST_F(CsrWindow, BuffersGoOutInWholeDwordsPaddedWithOnes) {
    if (HasFatalFailure()) return;
    sim::adminq::CommandWindow& window = Device().window();
    uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(Send(0x0003, data, sizeof(data)), MERX_SUCCESS);
    const std::vector<uint8_t> sent = window.data_sent.back();
    // Ten bytes round up to three dwords, 12 bytes, and the two spare ones are 0xFF. The
    // descriptor still carries the real length of 10, so the firmware can tell data from padding.
    ASSERT_EQ(sent.size(), 12u);
    EXPECT_EQ(sent[9], 10);
    EXPECT_EQ(sent[10], 0xFF);
    EXPECT_EQ(sent[11], 0xFF);
    EXPECT_EQ(window.received.back().desc.datalen, 10u);

    // One byte longer than the limit, so both sizes below lie within real memory: 4096 still goes
    // through with the large-buffer flag, 4097 is refused.
    std::vector<uint8_t> page(4097);
    EXPECT_EQ(Send(0x0003, page.data(), 4096), MERX_SUCCESS);
    EXPECT_NE(window.received.back().desc.flags & MERX_AQ_FLAG_LB, 0);
    EXPECT_EQ(Send(0x0003, page.data(), 4097), MERX_ERR_CSR_UNUSABLE);
    EXPECT_TRUE(Logged("BufferSize is too big \n"));
    // Without the buffer flag nothing moves.
    const size_t received = window.received.size();
    EXPECT_EQ(Send(0x0003, data, sizeof(data), 0), MERX_SUCCESS);
    EXPECT_TRUE(window.data_sent.back().empty());
    EXPECT_EQ(window.received.size(), received + 2);  // the PF context, then the command
    // The default flags promise a buffer, so a null pointer with a size of 4 is rejected as a bad
    // parameter.
    EXPECT_EQ(Send(0x0003, nullptr, 4), MERX_ERR_INVALID_PARAM);
}

TEST_F(CsrWindow, TheAnswerDecidesTheResult) {
    if (HasFatalFailure()) return;
    sim::adminq::CommandWindow& window = Device().window();
    uint8_t data[8] = {};
    // A switch that stays on until it is turned off, unlike a queued fault, so it has to be reset
    // before the next case.
    window.wrong_opcode = true;
    EXPECT_EQ(Send(0x0003, data, sizeof(data)), MERX_ERR_AQ_ERROR);
    EXPECT_TRUE(Logged("Error: AQ cmd failed because of bad opcode was returned\n"));
    window.wrong_opcode = false;
    // The log prints the status in hexadecimal, so 14 appears as e.
    Device().faults.push_back(Answer(0x0003, 14));
    EXPECT_EQ(Send(0x0003, data, sizeof(data)), MERX_ERR_AQ_ERROR);
    EXPECT_TRUE(Logged("Error: AQ cmd failed with error e \n"));
    // An answer left in the command dwords counts.
    window.behaviour = sim::adminq::CommandWindow::Behaviour::kAnswerInPlace;
    EXPECT_EQ(Send(0x0003, data, sizeof(data)), MERX_SUCCESS);
    window.behaviour = sim::adminq::CommandWindow::Behaviour::kNormal;
    // Another agent's command in the window: in use.
    window.busy = true;
    EXPECT_EQ(Send(0x0003, data, sizeof(data)), MERX_ERR_AQ_ERROR);
    window.busy = false;
    // Failed sends have to give the window back just as successful ones do; one early return
    // without a release would leave the count above 0.
    EXPECT_EQ(Block().tools_aq_references, 0u);
}

}  // namespace
}  // namespace module7_test
