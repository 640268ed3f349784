// The reset types, the admin queue started again after them, and the
// reset that never ends.
#include "resets_fixture.h"
#include "shared/tosk_common.h"
#include "tosk_i.h"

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

// The set-up after a reset: the reset delay through the firmware path, the
// PF's three routing registers, the low nibbles of two registers set to 1
// with their other bits kept, then the firmware register once the NVM
// autoload is seen done; without it nothing is written there.
TEST_F(Resets, TheHardwareSetUpAfterAResetNeedsTheNvmAutoload) {
    OpenPort("direct-access");
    tosk_hw* hw = &Block()->hw;
    ASSERT_EQ(hw->pf_id, 0);
    ASSERT_EQ(VekWriteMacRegister32(handle_, 0x442F0, 0xABCD1237u), VEK_SUCCESS);
    ASSERT_EQ(VekWriteMacRegister32(handle_, 0xAE080, 0x5A5A5A5Cu), VEK_SUCCESS);
    size_t from = Device().writes.size();
    ASSERT_EQ(tosk_configure_hw(hw), TOSK_SUCCESS) << Log();
    EXPECT_EQ(WritesTo(0xB8180, from), std::vector<uint32_t>{8});
    EXPECT_EQ(WritesTo(0xC0800, from), std::vector<uint32_t>{0x10000});
    EXPECT_EQ(WritesTo(0xC0C00, from), std::vector<uint32_t>{0});
    EXPECT_EQ(WritesTo(0xC0B00, from), std::vector<uint32_t>{0x80000000u});
    EXPECT_EQ(WritesTo(0x442F0, from), std::vector<uint32_t>{0xABCD1231u});
    EXPECT_EQ(WritesTo(0xAE080, from), std::vector<uint32_t>{0x5A5A5A51u});
    EXPECT_EQ(WritesTo(0x246280, from), std::vector<uint32_t>{2});

    for (uint32_t gens : {0x02000000u, 0x00000001u}) {
        ASSERT_EQ(VekWriteMacRegister32(handle_, 0xB6100, gens), VEK_SUCCESS);
        from = Device().writes.size();
        EXPECT_EQ(tosk_configure_hw(hw), TOSK_ERR_NVM_AUTOLOAD) << std::hex << gens;
        EXPECT_TRUE(WritesTo(0x246280, from).empty());
        EXPECT_EQ(WritesTo(0xC0B00, from), std::vector<uint32_t>{0x80000000u});
    }
    EXPECT_TRUE(Logged("tosk_configure_hw: NVM Autoload failed : Error Configuring HW\n"));
}

// The register check reads the reset status until it is not all ones:
// the first read of a device on the bus ends it; a device whose window
// reads all ones (gone from the bus) is given 3.85 s of growing waits.
TEST_F(Resets, TheRegisterCheckGivesUpOnAWindowOfAllOnes) {
    OpenPort();
    uint64_t start = Now();
    EXPECT_EQ(_VekToskTestRegisterAccess(handle_), VEK_SUCCESS);
    EXPECT_LT(Now() - start, 1'000'000u);
    sim::PciBar& bar = (*machine_)->pci->Find(0, 0x0d, 0, 0)->bars[0];
    const auto read = bar.read;
    bar.read = [](uint64_t, unsigned width) { return width >= 8 ? ~0ull : (1ull << (8 * width)) - 1; };
    start = Now();
    EXPECT_EQ(_VekToskTestRegisterAccess(handle_), 0xC86A2054u);
    bar.read = read;
    EXPECT_GE(Now() - start, 3850 * 1'000'000ull);
    EXPECT_LT(Now() - start, 3900 * 1'000'000ull);
    EXPECT_TRUE(Logged("Cannot access to registers - the read register value is 0xFFFFFFFF\n")) << Log();
}

// The packet-type table check logs its size; every row of the table holds
// its own packet type, so no row is reported.
TEST_F(Resets, ThePacketTypeTableCheckFindsEveryRowInPlace) {
    OpenPort();
    tosk_internally_validate_ptype_table();
    EXPECT_TRUE(Logged("tosk_internally_validate_ptype_table: internally_validate_ptype_table\n")) << Log();
    EXPECT_TRUE(Logged("tosk_internally_validate_ptype_table: Table size:  0x100\n"));
    EXPECT_FALSE(Logged("contains ptype"));
}

// The global-reset poll reads the reset status every 100 ms until bits 0-1
// clear; a reset still running after its tries fails with the status shown.
TEST_F(Resets, TheGlobalResetPollWaitsForTheStatusToClear) {
    OpenPort("direct-access");
    tosk_hw* hw = &Block()->hw;
    EXPECT_EQ(tosk_poll_globr(hw, 1), TOSK_SUCCESS);  // nothing running
    Device().global_reset_running_ns = 450'000'000;
    ASSERT_EQ(VekWriteMacRegister32(handle_, kTrigger, 0x2), VEK_SUCCESS);
    uint64_t start = Now();
    EXPECT_EQ(tosk_poll_globr(hw, 10), TOSK_SUCCESS) << Log();
    EXPECT_GE(Now() - start, 450'000'000u);
    EXPECT_LT(Now() - start, 560'000'000u) << "polls 100 ms apart";

    Device().global_reset_never_ends = true;
    ASSERT_EQ(VekWriteMacRegister32(handle_, kTrigger, 0x2), VEK_SUCCESS);
    start = Now();
    EXPECT_EQ(tosk_poll_globr(hw, 4), TOSK_ERR_RESET_FAILED);
    EXPECT_GE(Now() - start, 400'000'000u);
    EXPECT_LT(Now() - start, 410'000'000u) << "four tries 100 ms apart";
    EXPECT_TRUE(Logged("tosk_poll_globr: Global reset failed.\n")) << Log();
    EXPECT_TRUE(Logged("tosk_poll_globr: TOSK_GLGEN_RSTAT = 0x1\n"));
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

// Through the base driver the firmware carries the trigger; when it refuses
// the write no reset starts, and like any failed reset this one leaves the
// adapter stopped for the caller to open again.
TEST_F(Resets, AResetWhoseTriggerIsRefusedLeavesTheAdapterStopped) {
    Machine("pci-driver tosk version=2.3.4-k\n" + FortyLine(0x1572, "driver=tosk if=eth4"), "kw-module absent\n");
    ASSERT_EQ(Open(), VEK_SUCCESS) << Log();
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS) << Log();
    ASSERT_EQ(Block()->hw.adapter_stopped, 0);
    Device().faults.push_back(Answer(0xFF04, 14));
    EXPECT_EQ(VekResetAdapterEx(handle_, TOSK_RESET_GLOBAL), 0xC86A0A02u);
    EXPECT_EQ(Device().global_resets, 0u);
    EXPECT_EQ(Block()->hw.adapter_stopped, 1);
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
