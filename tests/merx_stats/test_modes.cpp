// The receive modes a test sets on a 100-gigabit port: VSI promiscuous
// rules, PXE mode, the largest packet, and the default link settings.
#include "merx_stats_fixture.h"

namespace merx_stats_test {
namespace modes_cases {

// Drives a simulated 100-gigabit port through the library's calls and checks both the answer and
// what reached the device. Tests that count commands note the number of device events before a
// call and count from there, which keeps the traffic of earlier calls out. Output values mostly
// start as a 0xA5 pattern, so a field the call left unwritten shows up. Failures are forced by
// queueing a refused opcode in the device's fault list, and the log text is checked along with the
// status. OpenStats has to come first, and the promiscuous calls also need HoldPfVsi before they
// can succeed.
constexpr uint16_t kAddRules = 0x02A0;
constexpr uint16_t kRemoveRules = 0x02A2;
constexpr uint16_t kPhyAbilities = 0x0600;
constexpr uint32_t kPxeRegister = 0x2941F8;

class MerxModesTest : public MerxStatsTest {
protected:
    // The out values start as a pattern, so a read that reports success but writes nothing does
    // not pass for an empty mask. EXPECT is used because a gtest ASSERT cannot stand in a function
    // that returns a value.
    uint8_t Mask() {
        uint8_t mask = 0xA5;
        uint16_t vlan = 0xA5A5;
        EXPECT_EQ(merx_get_vsi_promisc(Hw(), Hw()->fw_vsi_num, &mask, &vlan), MERX_SUCCESS);
        return mask;
    }
    size_t PromiscuousRules() {
        size_t count = 0;
        for (const auto& held : Device().switch_rules) count += held.second.recipe == MERX_SW_LKUP_PROMISC ? 1 : 0;
        return count;
    }
};

// Each step changes only the bits that differ from the mask in force.
TEST_F(MerxModesTest, PromiscuousFlagsBecomeTheVsiMaskOneChangeAtATime) {
    struct Step {
        uint32_t flags;
        uint8_t mask;
        size_t added, removed;  // rules sent
    };
    const Step steps[] = {
        {5, 0x33, 4, 0},  // unicast and broadcast, each received and sent
        {7, 0x3F, 2, 0},  // multicast joins
        {2, 0x0C, 0, 4},  // only multicast stays
        {2, 0x0C, 0, 0},  // the mask in force: an empty clear and an empty set
        {0, 0x00, 0, 2},
    };
    OpenStats();
    HoldPfVsi();
    // The steps share one adapter and each starts from the mask the step before it left, so a
    // failed call has to end the test. Going from 0x3F to 0x0C drops the bits 0x33, which makes
    // four removals.
    for (const Step& step : steps) {
        const size_t from = Device().events.size();
        ASSERT_EQ(VekSetPromiscuousMode(handle_, step.flags), VEK_SUCCESS) << Log();
        EXPECT_EQ(Mask(), step.mask) << step.flags;
        // The switch holds one rule for each set bit: 0x33 has four bits set, so four rules.
        EXPECT_EQ(PromiscuousRules(), size_t(__builtin_popcount(step.mask))) << step.flags;
        EXPECT_EQ(CountSent(kAddRules, from), step.added) << step.flags;
        EXPECT_EQ(CountSent(kRemoveRules, from), step.removed) << step.flags;
    }
}

TEST_F(MerxModesTest, APromiscuousStepThatFailsIsLoggedAndAnswered) {
    OpenStats();
    // No VSI of the PF in the handle table yet: the mask cannot be read.
    EXPECT_EQ(VekSetPromiscuousMode(handle_, 5), kCommandFailed);
    EXPECT_TRUE(Logged("ERROR: Could not get promiscuous mode - HW Status -"));
    HoldPfVsi();
    Device().faults.push_back(Answer(kAddRules, 16));
    EXPECT_EQ(VekSetPromiscuousMode(handle_, 5), kCommandFailed);
    EXPECT_TRUE(Logged("ERROR: Could not set promiscuous mode - HW Status -"));
    // The refused add leaves no bit set, and it uses up the queued fault: the next call adds its
    // rules.
    EXPECT_EQ(Mask(), 0u);
    ASSERT_EQ(VekSetPromiscuousMode(handle_, 4), VEK_SUCCESS);
    Device().faults.push_back(Answer(kRemoveRules, 16));
    // Broadcast holds 0x30, which is two rules. One removal is refused and the other still goes
    // through, so 0x10 remains while the call reports failure.
    EXPECT_EQ(VekSetPromiscuousMode(handle_, 0), kCommandFailed);
    EXPECT_TRUE(Logged("ERROR: Could not clear promiscuous mode - HW Status -"));
    EXPECT_EQ(Mask(), 0x10u);  // the rule whose removal was refused stays
}

TEST_F(MerxModesTest, TheLargestPacketIsTheContiguousAllocationUpTo9728) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {4096, 4096}, {9727, 9727}, {9728, 9728}, {9729, 9728}, {0x20000, 9728}};
    for (const auto& [contiguous, size] : cases) EXPECT_EQ(MerxMaxPacketSizeFor(contiguous), size) << contiguous;
    OpenStats();
    uint32_t size = 0xA5A5A5A5u;
    ASSERT_EQ(VekGetMaxPacketSize(handle_, &size), VEK_SUCCESS);
    // The answer for an open adapter has to agree with the rule tested above, applied to the
    // platform's own contiguous limit, and the handle keeps the same number.
    EXPECT_EQ(size, MerxMaxPacketSizeFor(VekGetMaximumContiguousAllocationSize()));
    EXPECT_EQ(handle_->MaximumPacketSize, size);
}

TEST_F(MerxModesTest, PxeModeCanOnlyBeTurnedOff) {
    OpenStats();
    EXPECT_EQ(_VekMerxSetPxeMode(handle_, TRUE), VEK_FEATURE_NOT_SUPPORTED_IN_MODE);
    EXPECT_TRUE(Logged("Cannot enable PXE mode - Feature not supported"));
    EXPECT_TRUE(Writes(kPxeRegister).empty());
    EXPECT_EQ(_VekMerxSetPxeMode(nullptr, FALSE), VEK_INVALID_PARAMETER);
    EXPECT_TRUE(Logged("Cannot disable PXE mode - Handle is invalid"));
    EXPECT_EQ(_VekMerxSetPxeMode(handle_, FALSE), VEK_SUCCESS);
    // The list covers the whole test, so a single 1 also proves that the refused call and the
    // null-handle call wrote nothing.
    EXPECT_EQ(Writes(kPxeRegister), std::vector<uint32_t>{1});
}

VEK_LINK_SETTINGS Patterned() {
    VEK_LINK_SETTINGS settings;
    std::memset(&settings, 0xA5, sizeof(settings));
    return settings;
}

void ExpectDefaults(const VEK_LINK_SETTINGS& settings, BOOLEAN autoneg, uint32_t advertised, uint32_t forced) {
    // The call fills in the size itself: the pattern would read 0xA5A5A5A5 here.
    EXPECT_EQ(settings.Size, 36u);
    EXPECT_EQ(settings.AutoNegEnabled, autoneg);
    EXPECT_EQ(settings.AutoNegAdvertisedSpeedDuplex, advertised);
    EXPECT_EQ(settings.AutoNegAdvertisedFlowControl, 0u);
    EXPECT_EQ(settings.ForcedSpeedDuplex, forced);
    EXPECT_EQ(settings.LoopbackMode, 0u);
    EXPECT_EQ(settings.AutoNegWaitToComplete, 1);
    for (uint8_t byte : settings.Reserved) EXPECT_EQ(byte, 0);
}

TEST_F(MerxModesTest, OnAnFpgaTheLinkDefaultsNeedNoCommand) {
    OpenStats(0x1888);
    ASSERT_EQ(Hw()->is_fpga, 1);
    const size_t from = Device().events.size();
    VEK_LINK_SETTINGS settings = Patterned();
    EXPECT_EQ(_VekMerxSetDefaultLinkSettings(handle_, &settings), VEK_SUCCESS);
    ExpectDefaults(settings, TRUE, 0x20, 0x80);
    EXPECT_EQ(CountSent(kPhyAbilities, from), 0u);
    EXPECT_EQ(Device().events.size(), from);
    EXPECT_TRUE(Logged(" AutoNegAdvertisedSpeedDuplex = 0x20\n"));
}

// Auto-negotiation stays on only where the PHY's abilities offer it.
TEST_F(MerxModesTest, TheLinkDefaultsAdvertiseThePortsSpeeds) {
    OpenStats();
    uint32_t speeds = 0;
    ASSERT_EQ(VekGetLinkCapabilities(handle_, &speeds), VEK_SUCCESS);
    // A failed query ends in speeds of zero further down, so the good case needs a nonzero value
    // to be told apart from it.
    ASSERT_NE(speeds, 0u);
    for (const bool offered : {true, false}) {
        // The two values differ in bit 0x10 alone, the one that decides whether auto-negotiation
        // is offered.
        Device().link.active.caps = offered ? 0x1B : 0x0B;
        const size_t from = Device().events.size();
        VEK_LINK_SETTINGS settings = Patterned();
        EXPECT_EQ(_VekMerxSetDefaultLinkSettings(handle_, &settings), VEK_SUCCESS);
        ExpectDefaults(settings, offered ? TRUE : FALSE, speeds, speeds);
        // The abilities of the PHY, in report mode 2 (what it can do).
        std::vector<uint16_t> modes;
        for (size_t i = from; i < Device().events.size(); ++i) {
            const Event& event = Device().events[i];
            if (event.kind == Event::Kind::kCommand && event.what == kPhyAbilities) modes.push_back(event.desc.Word(18));
        }
        EXPECT_EQ(modes, (std::vector<uint16_t>{2, 2})) << "the capabilities, then the abilities";
    }
    Device().faults.push_back(Answer(kPhyAbilities, 12, 2));
    VEK_LINK_SETTINGS settings = Patterned();
    EXPECT_EQ(_VekMerxSetDefaultLinkSettings(handle_, &settings), kCommandFailed);
    // The structure is filled and logged even when the command fails: auto-negotiation stays on
    // and both speeds are zero.
    ExpectDefaults(settings, TRUE, 0, 0);
    EXPECT_TRUE(Logged("ERROR: Cannot get PHY abilities - AQ cmd failed 0x"));
    EXPECT_TRUE(Logged("_VekMerxSetDefaultLinkSettings - link settings:\n"));
}

}  // namespace modes_cases
}  // namespace merx_stats_test
