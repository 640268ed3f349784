// The reset types, the admin queue started again after them, and the
// reset that never ends.
#include "resets_fixture.h"

namespace tosk_resets_test {
namespace {

constexpr uint32_t kTrigger = 0xB8190;
constexpr uint64_t kSecond = 1'000'000'000;

class Resets : public ResetsTest {};

TEST_F(Resets, EachResetTypeStartsItsResetAndTheQueueRunsAgain) {
    struct Case {
        uint32_t type;
        uint32_t trigger;
    };
    for (const Case& c : {Case{4, 0x4}, Case{5, 0x2}, Case{6, 0x1}}) {
        SCOPED_TRACE(c.type);
        OpenPort("direct-access");
        const size_t from = Device().writes.size();
        const uint64_t start = Now();
        ASSERT_EQ(VekResetAdapterEx(handle_, c.type), VEK_SUCCESS) << Log();
        EXPECT_EQ(WritesTo(kTrigger, from), std::vector<uint32_t>{c.trigger});
        EXPECT_EQ(Device().emp_reset_requests, c.type == 4 ? 1u : 0u);
        EXPECT_EQ(Device().global_resets, c.type == 5 ? 1u : 0u);
        EXPECT_EQ(Device().core_resets, c.type == 6 ? 1u : 0u);
        if (c.type != 4) {
            EXPECT_GE(Now() - start, 2'500'000'000u) << "the settling wait after the poll";
        }
        // The reset took the rings; the restart armed them again.
        EXPECT_TRUE(QueueAnswers()) << Log();
        EXPECT_EQ(Block()->aq_initialized, 1);
    }
}

TEST_F(Resets, AGlobalResetThatNeverEndsGivesUpAfter600Polls) {
    for (uint32_t type : {5u, 6u}) {
        SCOPED_TRACE(type);
        OpenPort("direct-access");
        Device().global_reset_never_ends = true;
        Device().core_reset_never_ends = true;
        const uint64_t start = Now();
        EXPECT_EQ(VekResetAdapterEx(handle_, type), VEK_TOSK_RESET_FAILED);
        const uint64_t waited = Now() - start;
        EXPECT_GE(waited, 60 * kSecond);
        EXPECT_LT(waited, 60 * kSecond + 50'000'000) << "600 polls 100 ms apart and no settling wait";
        EXPECT_TRUE(Logged(type == 5 ? "Global reset polling failed to complete.\n"
                                     : "Core reset polling failed to complete.\n"));
        // A failed reset leaves the queue down for the caller to open again.
        EXPECT_EQ(Block()->aq_initialized, 0);
    }
}

TEST_F(Resets, APfResetStartsTheAdminQueueAgain) {
    OpenPort();
    const size_t from = Device().writes.size();
    Block()->veb_seid = 0x1234;
    ASSERT_EQ(VekResetAdapter(handle_), VEK_SUCCESS) << Log();
    EXPECT_EQ(Device().pf_resets, 1u);
    EXPECT_EQ(Block()->veb_seid, 0u);
    EXPECT_TRUE(WritesTo(kTrigger, from).empty());
    EXPECT_EQ(Block()->aq_initialized, 1);
    EXPECT_TRUE(QueueAnswers()) << Log();
}

TEST_F(Resets, AVfResetAndUnknownTypesAreRefused) {
    OpenPort();
    EXPECT_EQ(VekResetAdapterEx(handle_, TOSK_RESET_VF), VEK_NOT_IMPLEMENTED);
    EXPECT_TRUE(Logged("VF reset currently not supported.\n"));
    OpenPort();
    EXPECT_EQ(VekResetAdapterEx(handle_, 9), 1u);
    EXPECT_EQ(Device().pf_resets + Device().global_resets + Device().core_resets, 0u);
}

// Where the firmware carries register writes, its queue is already down for
// the reset when the trigger is written: the trigger goes straight to the
// PF's register, the reset runs, and the queue runs again after it.
TEST_F(Resets, ATriggerTheFirmwareCannotCarryGoesStraightToTheRegister) {
    struct Case {
        uint32_t type;
        uint32_t trigger;
    };
    for (const Case& c : {Case{4, 0x4}, Case{5, 0x2}, Case{6, 0x1}}) {
        SCOPED_TRACE(c.type);
        OpenPort();
        const size_t from = Device().writes.size();
        ASSERT_EQ(VekResetAdapterEx(handle_, c.type), VEK_SUCCESS) << Log();
        EXPECT_EQ(WritesTo(kTrigger, from), std::vector<uint32_t>{c.trigger});
        EXPECT_EQ(Device().emp_reset_requests, c.type == 4 ? 1u : 0u);
        EXPECT_EQ(Device().global_resets, c.type == 5 ? 1u : 0u);
        EXPECT_EQ(Device().core_resets, c.type == 6 ? 1u : 0u);
        EXPECT_TRUE(QueueAnswers()) << Log();
    }
}

// Without init flags only the reset runs: no queue is stopped or started.
TEST_F(Resets, WithoutInitFlagsOnlyTheResetRuns) {
    OpenPort("direct-access", 0);
    const size_t commands = Pf().received.size();
    ASSERT_EQ(VekResetAdapterEx(handle_, TOSK_RESET_CORE), VEK_SUCCESS) << Log();
    EXPECT_EQ(Device().core_resets, 1u);
    EXPECT_EQ(Pf().received.size(), commands);
}

}  // namespace
}  // namespace tosk_resets_test

namespace tosk_resets_test {
namespace {

// Closing a Flex10 board's alternate-RAM configuration at opening asks for
// a global reset when the firmware still holds words; it runs whether the
// registers are reached directly or through the firmware, and the opening
// goes on.
TEST_F(Resets, AnOpeningThatClosesTheAlternateRamResetsTheAdapter) {
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct);
        Machine(FortyLine(0x1587, direct ? "direct-access" : ""));
        Device().config().device_capabilities.push_back(Capability(0xF1, 1, 1, 1));
        Device().alt_ram_pending = true;
        ASSERT_EQ(Open(kPfQueue), VEK_SUCCESS) << Log();
        EXPECT_EQ(Device().global_resets, 1u);
        EXPECT_TRUE(QueueAnswers());
    }
}

}  // namespace
}  // namespace tosk_resets_test
