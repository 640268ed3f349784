// The gigabit loopback engine and its mode wrappers, through the model's
// own data path: frames really come back in each mode, a mode the part does
// not take sends nothing, and lost frames cost restarts within the budget.
#include <gtest/gtest.h>

#include <string>

#include "dakt.h"
#include "dakt_private.h"
#include "hapt_loopback_fixture.h"
#include "vek_device.h"

namespace test_loopback_engine_cases {

struct ModeCase {
    const char* name;
    uint16_t device_id;
    const char* keys;
    DAKT_FUNC_TestMacLoopback wrapper;
    uint32_t slot;  // the node's slot that holds the wrapper
};

}  // namespace test_loopback_engine_cases

namespace hapt_loopback {
namespace {

using namespace test_loopback_engine_cases;

TEST_F(HaptLoopbackTest, EachModeBringsEveryFrameBackVerified) {
    const ModeCase cases[] = {
        {"MAC", kQ315, "", _DaktHaptTestMacLoopback, 22},
        {"PHY", kQ315, "", _DaktHaptTestPhyLoopback, 20},
        {"transceiver", kQ316, "media=serdes link-mode=serdes serdes-partner=none", _DaktHaptTestTransceiverLoopback,
         24},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Open(c.device_id, c.keys), nullptr);
        EXPECT_STREQ(DaktGetSlotFunctionName(node_, c.slot),
                     c.slot == 22   ? "_DaktHaptTestMacLoopback"
                     : c.slot == 20 ? "_DaktHaptTestPhyLoopback"
                                    : "_DaktHaptTestTransceiverLoopback");
        const uint64_t delivered = Model().port().counters.delivered;
        EXPECT_EQ(c.wrapper(node_, parameters_, nullptr, 0, nullptr, &stop_), VEK_SUCCESS) << Log();
        EXPECT_EQ(node_->Statistics.PacketsSent, 40u);
        EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 40u);
        EXPECT_EQ(node_->Statistics.DataCompareFailures, 0u);
        EXPECT_EQ(Model().port().counters.delivered - delivered, 40u);
        // The link left loopback and the units are off again.
        EXPECT_EQ(Model().Peek(kReceiveControl) & 0xC0u, 0u);
        EXPECT_EQ(Model().Peek(kReceiveControl) & 0x2u, 0u);
    }
}

TEST_F(HaptLoopbackTest, TheGenericEntryRunsTheNodesDefaultMode) {
    ASSERT_NE(Open(kQ315), nullptr);
    EXPECT_EQ(node_->DefaultLoopbackMode, 2u);
    EXPECT_EQ(DaktTestLoopback(node_, *parameters_, nullptr, 0, nullptr, &stop_), VEK_SUCCESS) << Log();
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 40u);
    EXPECT_NE(Log().find("Loopback Test ending returning 00000000"), std::string::npos);

    // The mode slot called as it stands runs the mode it is given: MAC (1).
    ASSERT_NE(Open(kQ315), nullptr);
    ASSERT_NE(node_->DaktFuncTestLoopback, nullptr);
    const uint64_t delivered = Model().port().counters.delivered;
    EXPECT_EQ(node_->DaktFuncTestLoopback(node_, parameters_, nullptr, 0, nullptr, &stop_, 1), VEK_SUCCESS) << Log();
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 40u);
    EXPECT_EQ(Model().port().counters.delivered - delivered, 40u);
    EXPECT_EQ(Model().Peek(kReceiveControl) & 0xC0u, 0u) << "the link left loopback";

    // The engine behind every mode, through the thin entry, on a link the
    // caller put in MAC loopback.
    ASSERT_NE(Open(kQ315), nullptr);
    VEK_LINK_SETTINGS settings = {};
    settings.Size = sizeof(settings);
    VekGetLinkSettings(node_->AdapterHandle, &settings);
    settings.LoopbackMode = 1;
    _DaktStartAdapterForTest(node_, parameters_, &settings, 1);
    EXPECT_EQ(DaktLoopback(node_, parameters_, &settings, 0, nullptr, &stop_), VEK_SUCCESS) << Log();
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 40u);
}

// The generic entry runs a family's wrapper itself, in the mode that wrapper
// stands for rather than the mode of the place whose slot holds it: the
// Q306 rows put the PHY wrapper in the transceiver slot.
TEST_F(HaptLoopbackTest, APlacesSlotRunsInTheModeOfTheWrapperItHolds) {
    ASSERT_NE(Open(kQ315), nullptr);
    node_->DaktFuncTestTcvrLoopback = _DaktHaptTestPhyLoopback;
    EXPECT_EQ(DaktTestTcvrLoopback(node_, *parameters_, nullptr, 0, nullptr, &stop_), VEK_SUCCESS) << Log();
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 40u);
    EXPECT_EQ(Log().find("Asked for loopback mode"), std::string::npos) << Log();
}

TEST_F(HaptLoopbackTest, ARunThatSendsNothingIsNoPass) {
    ASSERT_NE(Open(kQ315), nullptr);
    parameters_->PacketsToSend = 0;
    const uint64_t sent = Model().port().counters.sent;
    EXPECT_EQ(_DaktHaptTestMacLoopback(node_, parameters_, nullptr, 0, nullptr, &stop_), 0xC86B701Cu);
    EXPECT_EQ(Model().port().counters.sent, sent);
    EXPECT_NE(Log().find("_DaktHaptLoopback: Zero packets sent\n"), std::string::npos);
    uint32_t length = 0;
    EXPECT_STREQ(DaktGetStatusText(0xC86B701Cu, &length), "LB: No packets were transferred.");
}

// Every frame lost: each run of the lock-step engine loses its first frame
// and is followed by a restart; the engine allows one restart per 5000
// frames asked for (at least one), the last of them ending the test.
TEST_F(HaptLoopbackTest, LostFramesCostOneRestartPerFiveThousandFramesAsked) {
    struct Budget {
        uint64_t packets;
        uint32_t restarts;
    };
    for (const Budget& b : {Budget{4999, 1}, Budget{10000, 2}, Budget{19999, 3}, Budget{100000, 20}}) {
        SCOPED_TRACE(b.packets);
        ASSERT_NE(Open(kQ315, "receive=stopped"), nullptr);
        parameters_->PacketsToSend = b.packets;
        EXPECT_EQ(_DaktHaptTestMacLoopback(node_, parameters_, nullptr, 0, nullptr, &stop_), 0xC86B7014u);
        EXPECT_EQ(Model().port().counters.sent, b.restarts);
        EXPECT_EQ(Occurrences(Log(), "_DaktHaptLoopback resetting and continuing."), static_cast<int>(b.restarts));
    }
}

// A receive path that takes nothing: the frame leaves and comes back to the
// port, which loses it; the engine reports the missing frame, not a pass.
TEST_F(HaptLoopbackTest, AStoppedReceivePathIsAMissingFrame) {
    ASSERT_NE(Open(kQ315, "receive=stopped"), nullptr);
    parameters_->PacketsToSend = 4999;
    EXPECT_EQ(_DaktHaptTestMacLoopback(node_, parameters_, nullptr, 0, nullptr, &stop_), 0xC86B7014u);
    EXPECT_EQ(Model().port().counters.sent, 1u);
    EXPECT_EQ(Model().port().counters.delivered, 0u);
}

TEST_F(HaptLoopbackTest, TooFewMissingFramesAllowedEndsAtTheFirstRestart) {
    ASSERT_NE(Open(kQ315, "receive=stopped"), nullptr);
    parameters_->PacketsToSend = 100000;
    parameters_->DiagTestMaxMissingPackets = 1;
    EXPECT_EQ(_DaktHaptTestMacLoopback(node_, parameters_, nullptr, 0, nullptr, &stop_), 0xC86B7014u);
    EXPECT_EQ(Occurrences(Log(), "_DaktHaptLoopback resetting and continuing."), 2);
}

}  // namespace
}  // namespace hapt_loopback

namespace hapt_loopback {
namespace {

TEST_F(HaptLoopbackTest, AModeThePartRefusesSendsNothing) {
    ASSERT_NE(Open(kQ315, "loopback=refused"), nullptr);
    EXPECT_EQ(_DaktHaptTestMacLoopback(node_, parameters_, nullptr, 0, nullptr, &stop_), 0xC86B701Bu);
    EXPECT_EQ(Model().port().counters.sent, 0u);
    EXPECT_NE(Log().find("Asked for loopback mode 1 got 0\n"), std::string::npos) << Log();
    uint32_t length = 0;
    EXPECT_STREQ(DaktGetStatusText(0xC86B701Bu, &length), "Error setting up loopback mode");
}

}  // namespace
}  // namespace hapt_loopback
