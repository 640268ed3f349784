// The Tools admin queue: reference counting, ownership, recovery from a
// critical error; the embedded-firmware reset wait, events and recovery mode.
#include <algorithm>

#include "fortygigabit_fixture.h"
#include "tosk_nvm_update.h"

namespace fortygigabit_test {
namespace {

// Tests the Tools admin queue, which an adapter may share with other programs, and the waits on
// the device's firmware. ToolsQueue tests hold a counted reference while commands are sent and
// planted faults force a recovery; the count in tools_aq_references and the ring base in the
// registers decide who owns the queue. Firmware tests run on an adapter installed without the
// Tools queue and feed it resets, state values and posted events. Time is read from Now() in
// nanoseconds, so bounds on it show how many waits took place. The six offsets listed here are the
// registers that the last release must clear.
constexpr uint32_t kToolsRegisters[] = {0x802C0, 0x804C0, 0x803C0, 0x80240, 0x80440, 0x80340};

// Open leaves the test holding exactly one reference, so the counts expected below start from 1.
// The third Install argument makes commands arrive at Tools() instead of Pf().
class ToolsQueue : public FortygigabitTest {
protected:
    void Open() {
        Install(Config(), kNvmInitFlags, true);
        ASSERT_EQ(_VekToskAcquireToolsAq(handle_, TRUE), VEK_SUCCESS) << Log();
    }
    // Counts the logged writes to the Tools registers from index from onward. Callers save
    // writes.size() as a mark just before the step they measure.
    size_t ToolsWritesSince(size_t from) {
        size_t count = 0;
        for (size_t i = from; i < device_->writes.size(); ++i) {
            const uint32_t offset = device_->writes[i].first;
            count += std::find(std::begin(kToolsRegisters), std::end(kToolsRegisters), offset) !=
                             std::end(kToolsRegisters)
                         ? 1
                         : 0;
        }
        return count;
    }
    // Sends a direct command below the Vek entry points, so a test sees the raw tosk status that
    // recovery ends with, not a translated one.
    int32_t Send(uint16_t opcode) {
        tosk_aq_desc desc;
        tosk_aq_fill_direct_desc(&desc, opcode);
        return tosk_osdep_asq_send_command(hw(), &desc, nullptr, 0, nullptr);
    }
};

TEST_F(ToolsQueue, TheFirstAcquisitionStartsTheQueueOnTheToolsRegisters) {
    Open();
    EXPECT_EQ(block().aq_initialized, 1);
    EXPECT_EQ(block().tools_aq_references, 1);
    EXPECT_EQ(device_->Read(0x9C4F8) & 0xFu, 2u);  // the PF number
    EXPECT_TRUE(Pf().received.empty());
    EXPECT_EQ(Received(Tools(), 0x0001), 1u);
    EXPECT_EQ(Last(Tools()).desc.opcode, 0x0004);  // the PF context of the re-armed queue
    EXPECT_EQ(Last(Tools()).desc.Byte(16), 2);
    // The ring base on the device equals the adapter's own descriptor memory; this match is what
    // tells its queue from another owner's.
    EXPECT_EQ(Tools().send.Base(), hw()->aq.asq.desc_buf.pa);
    // Bit 31 of the length register marks the queue as armed.
    EXPECT_NE(Tools().send.length & 0x80000000u, 0u);
}

TEST_F(ToolsQueue, OnlyTheLastReleaseClearsTheRegisters) {
    Open();
    ASSERT_EQ(_VekToskAcquireToolsAq(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(block().tools_aq_references, 2);
    size_t mark = device_->writes.size();
    // The count drops from 2 to 1, so the registers must stay untouched for the remaining holder.
    ASSERT_EQ(_VekToskReleaseToolsAq(handle_), VEK_SUCCESS);
    EXPECT_EQ(ToolsWritesSince(mark), 0u);
    mark = device_->writes.size();
    ASSERT_EQ(_VekToskReleaseToolsAq(handle_), VEK_SUCCESS);
    EXPECT_EQ(ToolsWritesSince(mark), 6u);
    // The total equals the count of Tools writes, so the last release writes to no other register.
    EXPECT_EQ(device_->writes.size() - mark, 6u);
    EXPECT_EQ(block().tools_aq_references, 0);
    EXPECT_EQ(Tools().send.length, 0u);
    // Nothing is held any more: a further release finds no queue of ours.
    EXPECT_EQ(_VekToskReleaseToolsAq(handle_), 0xC86A2014u);
}

TEST_F(ToolsQueue, AQueueWithAnotherRingBaseBelongsToAnotherOwner) {
    Open();
    ASSERT_EQ(_VekToskReleaseToolsAq(handle_), VEK_SUCCESS);
    // A foreign ring base together with a length of 0x80000020, which is the armed bit plus 32
    // entries, imitates another program's running queue. The adapter's own reference is released
    // first, so nothing of its own is left in the registers.
    device_->Write(0x80040, 0x7E000000);
    device_->Write(0x80240, 0x80000020);
    EXPECT_EQ(_VekToskAcquireToolsAq(handle_, TRUE), 0xC86A2014u);
    EXPECT_EQ(block().tools_aq_references, 0);
    EXPECT_EQ(_VekToskReleaseToolsAq(handle_), 0xC86A2014u);
}

TEST_F(ToolsQueue, InitializeRefusesAToolsQueueInUse) {
    Install(Config(), kNvmInitFlags, true);
    // Bit 31 is clear here, so the queue is not armed, yet a nonzero length is enough to count as
    // in use.
    device_->Write(0x80240, 0x10000000);
    EXPECT_EQ(VekInitializeAdminQ(handle_, 32), 0xC86A0AD0u);
    EXPECT_TRUE(Logged("ERROR: Failed to initialize Tools AQ - AQ is in use"));
    EXPECT_EQ(_VekToskAcquireToolsAq(handle_, TRUE), 0xC86A2014u);
}

TEST_F(ToolsQueue, SendAndReceiveTakeAReferenceForTheirLength) {
    Open();
    tosk_aq_desc desc;
    tosk_aq_fill_direct_desc(&desc, 0x0003);
    EXPECT_EQ(VekSendAdminQCmd(handle_, &desc, 32, nullptr, 0, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Received(Tools(), 0x0003), 1u);
    // The call's own reference sits on top of the one from Open, so giving it back returns the
    // count to 1 and leaves the queue armed. The receive below must do the same even though it
    // finds no event.
    EXPECT_EQ(block().tools_aq_references, 1);
    EXPECT_EQ(VekReceiveAdminQCmd(handle_, &desc, 32, nullptr, 0, nullptr), 0xC86A2023u);
    EXPECT_EQ(block().tools_aq_references, 1);
    // The shutdown drops every reference and clears the Tools registers.
    EXPECT_EQ(VekShutdownAdminQ(handle_), VEK_SUCCESS);
    EXPECT_EQ(block().tools_aq_references, 0);
    EXPECT_EQ(Tools().send.length, 0u);
    EXPECT_EQ(block().aq_initialized, 0);
}

TEST_F(ToolsQueue, ACriticalErrorIsRecoveredAndTheCommandSentAgain) {
    Open();
    // Without a count the fault strikes once, so the second sending gets through.
    AddFault(Deliver(0x0003, Delivery::kCritical));
    const uint64_t before = Now();
    EXPECT_EQ(Send(0x0003), TOSK_SUCCESS);
    // One recovery attempt includes a wait of half a second.
    EXPECT_GE(Now() - before, 500'000'000u);
    EXPECT_EQ(Received(Tools(), 0x0003), 2u);
    EXPECT_EQ(block().tools_aq_references, 1);  // the count is kept across the re-acquisition
}

TEST_F(ToolsQueue, RecoveryGivesUpAfterFourAttemptsHalfASecondApart) {
    Open();
    AddFault(Deliver(0x0003, Delivery::kCritical, -1));
    const uint64_t before = Now();
    EXPECT_EQ(Send(0x0003), TOSK_ERR_ADMIN_QUEUE_CRITICAL_ERROR);
    // The first sending plus one after each of the four recovery attempts makes 5, and four waits
    // of 500 ms make the 2 seconds checked below.
    EXPECT_EQ(Received(Tools(), 0x0003), 5u);
    EXPECT_GE(Now() - before, 2'000'000'000u);
}

TEST_F(ToolsQueue, AToolsQueueTakenByAnotherOwnerDuringTheResetEndsTheRecoveryAtOnce) {
    Open();
    AddFault(Deliver(0x0003, Delivery::kCritical, -1));
    // While the firmware resets (after the send's time-out showed the
    // critical error), another program arms the Tools queue with its own ring.
    const uint64_t timeout_ns = uint64_t(hw()->aq.asq_cmd_timeout) * 1000;
    // asq_cmd_timeout is in microseconds, hence the factor 1000 above. The takeover comes 100 ms
    // after the time-out, inside the first half-second wait, so the recovery finds a foreign ring
    // base when it tries to take the queue again.
    machine_->Schedule(timeout_ns + 100'000'000u, [this] {
        device_->Write(0x80040, 0x7E000000);
        device_->Write(0x80240, 0x80000020);
    });
    const uint64_t before = Now();
    EXPECT_EQ(Send(0x0003), TOSK_ERR_ADMIN_QUEUE_CRITICAL_ERROR);
    EXPECT_EQ(Received(Tools(), 0x0003), 1u);
    // The send's time-out and one half-second wait: no second attempt.
    EXPECT_LT(Now() - before, timeout_ns + 1'000'000'000u);
}

TEST_F(ToolsQueue, AProbeThatTimesOutEndsTheRecovery) {
    Open();
    AddFault(Deliver(0x0003, Delivery::kCritical));
    // This fault is added after Open, whose own start sends 0x0001 as well. It therefore hits the
    // 0x0001 sent by the recovery, and the result is that probe's time-out instead of the critical
    // error.
    AddFault(Deliver(0x0001, Delivery::kNever));
    EXPECT_EQ(Send(0x0003), TOSK_ERR_ADMIN_QUEUE_TIMEOUT);
    EXPECT_EQ(Received(Tools(), 0x0003), 1u);
}

TEST_F(ToolsQueue, AnNvmUpdateOrEraseCutByACriticalErrorIsSentAgain) {
    Config config;
    config.nvm_timeout_ms = 60'000;  // the grant outlasts the recovery's waits
    Install(config, kNvmInitFlags, true);
    ASSERT_EQ(_VekToskAcquireToolsAq(handle_, TRUE), VEK_SUCCESS);
    uint64_t timeout = 0;
    // The update and the erase run under this resource grant, which has to be still valid when the
    // command is sent again.
    ASSERT_EQ(tosk_aq_request_resource(hw(), 1, 2, 0, &timeout, nullptr), TOSK_SUCCESS);
    AddFault(Deliver(0x0703, Delivery::kCritical));
    uint8_t data[4] = {0x5A, 0x6B, 0x7C, 0x8D};
    EXPECT_EQ(tosk_aq_update_nvm(hw(), 0, 0x24, sizeof(data), data, false, 0, nullptr), TOSK_SUCCESS);
    // An ASSERT is used because the checks below read the last command and mean something only if
    // that is the second sending.
    ASSERT_EQ(Received(Tools(), 0x0703), 2u);
    // The same bytes at the same offset as the first sending.
    EXPECT_EQ(Last(Tools()).desc.opcode, 0x0703);
    EXPECT_EQ(Last(Tools()).data, (std::vector<uint8_t>{0x5A, 0x6B, 0x7C, 0x8D}));
    EXPECT_EQ(Last(Tools()).desc.Dword(20), 0x24u);
    // Byte offset 0x24 is word 0x12, and words are stored low byte first: 5A 6B becomes 0x6B5A,
    // and 7C 8D becomes 0x8D7C in the next word.
    EXPECT_EQ(device_->config().shadow_ram[0x12], 0x6B5A);
    EXPECT_EQ(device_->config().shadow_ram[0x13], 0x8D7C);

    // Only the repeated sending is checked for the erase, so its status is discarded.
    AddFault(Deliver(0x0702, Delivery::kCritical));
    (void)tosk_aq_erase_nvm(hw(), 0, 0, 0x1000, true, nullptr);
    EXPECT_EQ(Received(Tools(), 0x0702), 2u);
}

TEST_F(ToolsQueue, FlashOwnershipHeldAcrossTheResetIsTakenAgain) {
    Open();
    int released = 0;
    // The hooks are plain function pointers, so their lambdas cannot capture a local; they reach
    // the counter through this static pointer. It is assigned separately because a static's
    // initializer runs only once, while each run of the test has a new local.
    static int* counter = nullptr;
    counter = &released;
    handle_->Functions.ReleaseFlashOwnership = [](VEK_ADAPTER_HANDLE) -> VEK_STATUS {
        ++*counter;
        return VEK_SUCCESS;
    };
    handle_->Functions.AcquireFlashOwnership = [](VEK_ADAPTER_HANDLE adapter, BOOLEAN write) -> VEK_STATUS {
        adapter->FlashInfo.FlashOwnedForWriting = write;
        *counter += 10;
        return VEK_SUCCESS;
    };
    // Set by hand, since no real acquisition took place; it makes the adapter look like the holder
    // of the flash when the error strikes.
    handle_->FlashInfo.FlashOwnedForWriting = TRUE;
    AddFault(Deliver(0x0003, Delivery::kCritical));
    EXPECT_EQ(Send(0x0003), TOSK_SUCCESS);
    // A release adds 1 and an acquisition adds 10, so 11 means one of each.
    EXPECT_EQ(released, 11);
    // A failed NVM request only gives the ownership up.
    released = 0;
    AddFault(Deliver(0x0008, Delivery::kCritical));
    uint64_t timeout = 0;
    EXPECT_EQ(tosk_aq_request_resource(hw(), 1, 1, 0, &timeout, nullptr), TOSK_SUCCESS);
    // The request is sent again and succeeds, but 1 instead of 11 shows that the ownership was not
    // taken back.
    EXPECT_EQ(released, 1);
}

// A rearrangement run inside an update's Tools-queue reference gives back
// only what it took: when it cannot take flash ownership, the update's
// reference and the armed Tools queue stay.
TEST_F(ToolsQueue, ARearrangementThatCannotTakeOwnershipLeavesTheCallersQueue) {
    Open();
    ASSERT_EQ(tosk_init_nvm(hw()), TOSK_SUCCESS) << Log();
    // Another holder of the NVM makes the ownership request inside the rearrangement fail.
    device_->nvm.held_elsewhere = true;
    EXPECT_NE(_VekToskRearrangeNvm(handle_, 0x20), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Can't acquire flash ownership for write.\n"));
    EXPECT_EQ(block().tools_aq_references, 1);
    EXPECT_NE(Tools().send.length & 0x80000000u, 0u);
    // Neither an erase (0x0702) nor an update (0x0703) was sent, so the flash was left alone.
    EXPECT_EQ(Received(Tools(), 0x0702) + Received(Tools(), 0x0703), 0u);
}

// These tests install without the Tools queue, so their commands and events go through the PF
// queue.
class Firmware : public FortygigabitTest {};

TEST_F(Firmware, TheResetWaitFollowsTheResetAndTheReadyBits) {
    Install();
    device_->Write(0xB8180, 3);
    // The reset lasts 1 s and the firmware is ready 50 ms later, hence the lower bound of 1050 ms.
    // The logged 300 ms fits the 3 written to 0xB8180 in units of 100 ms; 800 ms of further
    // waiting brings the total past the reset's end.
    device_->StartEmpReset(1'000'000'000, 50'000'000);
    const uint64_t before = Now();
    EXPECT_EQ(_VekToskWaitForEmpReset(handle_), VEK_SUCCESS);
    EXPECT_GE(Now() - before, 1'050'000'000u);
    EXPECT_TRUE(Logged("EMP Image Update: EMP reset done after 300 + 800 [ms]")) << Log();
    EXPECT_TRUE(Logged("EMP Image Update: FW ready after EMPR (+"));
    EXPECT_TRUE(Logged("EMP reset - waiting for reset done finished successfuly."));

    // The reset ends at once but the firmware needs 10 s to get ready, so it is the second stage
    // that times out.
    device_->StartEmpReset(0, 10'000'000'000);
    EXPECT_EQ(_VekToskWaitForEmpReset(handle_), VEK_TIMEOUT);
    EXPECT_TRUE(Logged("ERROR: EMP Image Update: FW or other modules affected are not ready after EMPR"));
    // A reset of 100 s outlasts the 60.3 s limit, so the first stage times out.
    device_->StartEmpReset(100'000'000'000, 0);
    EXPECT_EQ(_VekToskWaitForEmpReset(handle_), VEK_TIMEOUT);
    EXPECT_TRUE(Logged("ERROR: EMP Image Update: EMP reset timeout after 300 + 60000 [ms]."));
}

TEST_F(Firmware, RecoveryModeComesFromTheFirmwareState) {
    Install();
    // Two states each map to modes 1 and 2, one each to 3 and 4; 52, just past the last known
    // state, and 0 mean no recovery mode.
    const struct {
        uint32_t state;
        uint32_t mode;
    } cases[] = {{0, 0}, {11, 1}, {48, 1}, {12, 2}, {49, 2}, {50, 3}, {51, 4}, {52, 0}};
    for (const auto& c : cases) {
        // The state sits above bit 15. The low byte is filled with ones to show that it does not
        // leak into the result.
        device_->Write(0x83048, c.state << 16 | 0xFF);
        // 99 is no valid mode, so a call that left the output unwritten would be noticed.
        uint32_t mode = 99;
        EXPECT_EQ(_VekToskGetFirmwareRecoveryMode(handle_, &mode), VEK_SUCCESS);
        EXPECT_EQ(mode, c.mode) << c.state;
        EXPECT_EQ(_VekToskIsFirmwareInRecoveryMode(handle_), c.mode != 0 ? TRUE : FALSE);
    }
    // A base driver's device is asked through the firmware.
    handle_->BaseDriverOwned = TRUE;
    uint32_t mode = 0;
    EXPECT_EQ(_VekToskGetFirmwareRecoveryMode(handle_, &mode), 0xC86A0A02u);  // no queue running
    ASSERT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS);
    device_->Write(0x83048, 50u << 16);
    EXPECT_EQ(_VekToskGetFirmwareRecoveryMode(handle_, &mode), VEK_SUCCESS);
    EXPECT_EQ(mode, 3u);
    // The last command being 0xFF03 shows that the state was fetched through the admin queue
    // instead of being read directly from the register.
    EXPECT_EQ(Last(Pf()).desc.opcode, 0xFF03);
}

TEST_F(Firmware, WaitingForAnEventLooksOnceWithoutATimeOut) {
    Install();
    ASSERT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS);
    tosk_aq_desc desc = {};
    const uint64_t before = Now();
    EXPECT_EQ(_VekToskWaitForAqEvent(handle_, 0x0703, 0, &desc, sizeof(desc)), 0xC86A2023u);
    EXPECT_LT(Now() - before, 10'000'000u);
    // An errored event of another opcode is passed over like any other: the
    // one behind it is still looked at without a time-out.
    ASSERT_TRUE(device_->PostEvent(QueueSet::kPf, 0x0613, 0x0A, 0x0004, {}));
    ASSERT_TRUE(device_->PostEvent(QueueSet::kPf, 0x0703, 0, 0, {}));
    EXPECT_EQ(_VekToskWaitForAqEvent(handle_, 0x0703, 0, &desc, sizeof(desc)), VEK_SUCCESS);
    EXPECT_EQ(desc.opcode, 0x0703);

    // Other events are passed over; the awaited one ends the wait.
    ASSERT_TRUE(device_->PostEvent(QueueSet::kPf, 0x0607, 0, 0, {}));
    ASSERT_TRUE(device_->PostEvent(QueueSet::kPf, 0x0703, 0, 0, {}));
    EXPECT_EQ(_VekToskWaitForAqEvent(handle_, 0x0703, 1000, &desc, sizeof(desc)), VEK_SUCCESS);
    EXPECT_EQ(desc.opcode, 0x0703);
    // Here the return value 3 marks the failure while the flags are 0. An awaited event that
    // carries an error ends the wait with the error status.
    ASSERT_TRUE(device_->PostEvent(QueueSet::kPf, 0x0703, 3, 0, {}));
    EXPECT_EQ(_VekToskWaitForAqEvent(handle_, 0x0703, 1000, &desc, sizeof(desc)), 0xC86A0A02u);
    // The queue is empty now, so the whole 1000 ms pass. The status differs from the one for a
    // time-out of 0, which reports only that no event was there.
    EXPECT_EQ(_VekToskWaitForAqEvent(handle_, 0x0703, 1000, &desc, sizeof(desc)), 0xC86A0A04u);
    EXPECT_GE(Now() - before, 1'000'000'000u);
}

TEST_F(Firmware, ALinkEventAmongTheWaitingOnesIsALinkChange) {
    Install();
    ASSERT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS);
    EXPECT_FALSE(_VekToskHasLinkChanged(handle_));
    // Link events are posted first and last with another event between them. The first query must
    // drain all three, or the second would report the same change again.
    ASSERT_TRUE(device_->PostEvent(QueueSet::kPf, 0x0613, 0, 0, {}));
    ASSERT_TRUE(device_->PostEvent(QueueSet::kPf, 0x0607, 0, 0, {}));
    ASSERT_TRUE(device_->PostEvent(QueueSet::kPf, 0x0613, 0, 0, {}));
    EXPECT_TRUE(_VekToskHasLinkChanged(handle_));
    EXPECT_FALSE(_VekToskHasLinkChanged(handle_));
    ASSERT_TRUE(device_->PostEvent(QueueSet::kPf, 0x0607, 0, 0, {}));
    hw()->is_fpga = 1;
    EXPECT_FALSE(_VekToskHasLinkChanged(handle_));
}

}  // namespace
}  // namespace fortygigabit_test
