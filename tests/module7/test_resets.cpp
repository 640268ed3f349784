// Resets of 100-gigabit adapters: the reset kinds, the polls of a reset
// that never ends, the PF reset, and the capability query's retry.
#include "module7_fixture.h"

namespace module7_test {
namespace resets_cases {

constexpr uint64_t kMs = 1'000'000;

TEST_F(Module7Test, APfResetOnTheMultiPortDeviceIsRefusedUntouched) {
    OpenOne(0, kListingFlags, "", 0x1896);
    if (HasFatalFailure()) return;
    Device().events.clear();
    EXPECT_EQ(VekResetAdapterEx(handle_, 7), VEK_FEATURE_NOT_SUPPORTED_IN_MODE);
    EXPECT_TRUE(Device().events.empty());
    EXPECT_TRUE(Logged("PFR reset requested for Wvm in Switch Mode. No reset performed.\n"));
}

TEST_F(Module7Test, AResetThatNeverEndsFailsAfterTheAllowedPolls) {
    OpenOne(0);
    if (HasFatalFailure()) return;
    HundredgigabitDevice& device = Device();
    device.stuck_reset_bits = 0x1;
    for (const auto& [control, polls] : {std::pair<uint32_t, unsigned>{0, 10}, {0x3F, 73}}) {
        device.config().reset_control = control;
        device.reset_status_reads = 0;
        EXPECT_EQ(merx_trigger_reset(Hw(), 2), MERX_ERR_RESET_FAILED);
        EXPECT_EQ(device.reset_status_reads, polls) << control;
    }
    EXPECT_TRUE(Logged("Global reset polling failed to complete.\n"));
    EXPECT_EQ(merx_trigger_reset(Hw(), 5), MERX_ERR_INVALID_PARAM);
}

TEST_F(Module7Test, ThePfResetWaitsForARunningGlobalResetAndGivesUpAfterTwoSeconds) {
    OpenOne(0);
    if (HasFatalFailure()) return;
    HundredgigabitDevice& device = Device();
    ASSERT_EQ(merx_pf_sw_reset(Hw()), MERX_SUCCESS);
    EXPECT_EQ(Writes(0x91000).size(), 1u);
    // The firmware not ready (bit 4 of the load status clear): only the wait.
    ASSERT_EQ(VekWriteMacRegister32(handle_, 0xB6008, 0x7EF), VEK_SUCCESS);
    EXPECT_EQ(merx_pf_sw_reset(Hw()), MERX_ERR_RESET_FAILED);
    EXPECT_EQ(Writes(0x91000).size(), 1u);
    ASSERT_EQ(VekWriteMacRegister32(handle_, 0xB6008, 0x7FF), VEK_SUCCESS);
    device.pf_reset_stuck = true;
    const uint64_t start = Now();
    EXPECT_EQ(merx_pf_sw_reset(Hw()), MERX_ERR_RESET_FAILED);
    // 2,000,000 polls 1 ms apart.
    EXPECT_GE(Now() - start, 2'000'000 * kMs);
    EXPECT_LT(Now() - start, 2'000'100 * kMs);
    EXPECT_TRUE(Logged("PF reset polling failed to complete.\n"));
}

TEST_F(Module7Test, AGlobalResetTakesTheQueuesDownAndBringsThemBack) {
    OpenOne(0, kOwnQueueFlags);
    if (HasFatalFailure()) return;
    HundredgigabitDevice& device = Device();
    const uint64_t first_ring = device.queue(QueueSet::kPf).send.Base();
    ASSERT_EQ(VekResetAdapterEx(handle_, 5), VEK_SUCCESS) << Log();
    EXPECT_EQ(Writes(0xB8190).back(), 2u);
    EXPECT_TRUE(device.queue(QueueSet::kPf).send.Enabled());
    EXPECT_TRUE(device.queue(QueueSet::kSideband).send.Enabled());
    EXPECT_NE(first_ring, 0u);
    EXPECT_TRUE(Logged("Global reset processes done."));
    // The adapter's own reset is a PF reset.
    ASSERT_EQ(VekResetAdapter(handle_), VEK_SUCCESS) << Log();
    EXPECT_EQ(Writes(0x91000).size(), 2u);  // the opening's and this one
    // A reset that fails leaves the queues down and says so.
    device.stuck_reset_bits = 0x2;
    EXPECT_EQ(VekResetAdapterEx(handle_, 6), VEK_MERX_RESET_FAILED);
    EXPECT_FALSE(device.queue(QueueSet::kPf).send.Enabled());
    EXPECT_EQ(_VekMerxGlobalReset(handle_), VEK_SUCCESS);
}

TEST_F(Module7Test, TheCapabilityQueryRetriesOnceWithTheCountTheFirmwareAsks) {
    Boot(AdapterLine(0x12));
    Device().config().device_capabilities.resize(200, {0x48, 0, 0, 0});
    EXPECT_EQ(Open(), VEK_MERX_INITIALIZATION_FAILED);
    // The second attempt asks for 200 elements: 6400 bytes, more than the ring's buffers hold.
    EXPECT_TRUE(Logged("Invalid buffer size for Control Send queue: 6400.\n")) << Log();
    size_t device_queries = 0;
    for (uint16_t opcode : Commands()) device_queries += opcode == 0x000B ? 1 : 0;
    EXPECT_EQ(device_queries, 1u);
}

}  // namespace
}  // namespace module7_test
