// The 10-gigabit loopback engine and its wrappers over the device model:
// the restart budget, a failure that is not a lost frame, a loopback that
// did not take, and the preconfigured test on the built-in machine.
#include <cstring>
#include <initializer_list>
#include <string>

#include "devices/phy/clause45_phy.h"
#include "varn_loopbacks_fixture.h"
#include "dakt_private.h"

namespace test_varn_engine_cases {

using namespace varn_loopbacks;

class VarnEngine : public VarnLoopbacksTest {
protected:
    DAKT_TXRX_PARAMETERS Parameters(uint64_t packets) {
        DAKT_TXRX_PARAMETERS parameters;
        std::memset(&parameters, 0, sizeof(parameters));
        parameters.PacketsToSend = packets;
        parameters.PacketSize = 128;
        parameters.PacketFormat = 0xFF020001u;
        parameters.PacketVerifyPercentage = 100;
        parameters.VerifyReceiveData = 1;
        parameters.ConfirmEveryTransmit = 1;
        return parameters;
    }
    VEK_STATUS MacLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters) {
        DAKT_STOP stop = 0;
        return _DaktVarnTestMacLoopback(node, &parameters, nullptr, 0, nullptr, &stop);
    }
};

// Above 19999 frames the engine restarts once per 5000 asked for: 20000
// allows 4 restarts and ends at the 5th lost frame, 19999 allows 3.
TEST_F(VarnEngine, TheRestartBudgetFollowsTheCountAsked) {
    struct Case {
        uint64_t packets;
        size_t continued;  // restarts after which the run went on
    };
    for (const Case& c : {Case{20000, 4}, Case{19999, 3}}) {
        SCOPED_TRACE(c.packets);
        DAKT_ADAPTER_NODE* node = Open(kQ502Id, "phy=0x01540200");
        ASSERT_NE(node, nullptr);
        Ten().port().drop_every = 3;  // each run loses its third frame
        EXPECT_EQ(MacLoopback(node, Parameters(c.packets)), DAKT_EXPECTED_PACKET_NOT_RECEIVED);
        EXPECT_EQ(Times("_DaktVarnLoopback resetting and continuing."), c.continued + 1);
        EXPECT_EQ(Times("_DaktVarnLoopback - too many times a packet was expected and not received."), 1u);
        EXPECT_EQ(Ten().port().counters.sent, 3 * (c.continued + 1));
    }
}

// A frame that came back changed ends the run at once: no restart.
TEST_F(VarnEngine, AFailureOtherThanALostFrameEndsTheRunAtOnce) {
    DAKT_ADAPTER_NODE* node = Open(kQ502Id, "phy=0x01540200");
    ASSERT_NE(node, nullptr);
    Ten().port().corrupt_next = 1;
    const VEK_STATUS status = MacLoopback(node, Parameters(20));
    EXPECT_NE(status, VEK_SUCCESS);
    EXPECT_NE(status, DAKT_EXPECTED_PACKET_NOT_RECEIVED);
    EXPECT_EQ(Times("resetting and continuing"), 0u);
    EXPECT_EQ(Ten().port().counters.sent, 1u);
    // The wrapper leaves the link out of loopback and the adapter stopped.
    EXPECT_EQ(Ten().Peek(0x04240) & (1u << 15), 0u);
}

// A clean run moves every frame in MAC loopback and answers 0; the PHY's
// low-power bit (1.0 bit 11) of a copper PHY is cleared first.
TEST_F(VarnEngine, ACleanRunPassesAndWakesTheCopperPhy) {
    DAKT_ADAPTER_NODE* node = Open(kQ502Id, "phy=0x01540200");
    ASSERT_NE(node, nullptr);
    sim::phy::Clause45Phy* phy = Ten().Phy(0);
    ASSERT_NE(phy, nullptr);
    phy->Set(1, 0, 0x0840);
    EXPECT_EQ(MacLoopback(node, Parameters(25)), VEK_SUCCESS);
    EXPECT_EQ(Ten().port().counters.sent, 25u);
    EXPECT_EQ(node->Statistics.DataCompareSuccesses, 25u);
    EXPECT_EQ(phy->Peek(1, 0), 0x0040);
}

// A PHY loopback on an adapter without a PHY the module can loop in is
// refused before a frame is sent.
TEST_F(VarnEngine, ALoopbackThatDidNotTakeSendsNothing) {
    DAKT_ADAPTER_NODE* node = Open(kQ352Id);
    ASSERT_NE(node, nullptr);
    DAKT_TXRX_PARAMETERS parameters = Parameters(10);
    DAKT_STOP stop = 0;
    EXPECT_EQ(_DaktVarnTestPhyLoopback(node, &parameters, nullptr, 0, nullptr, &stop), 0xC86B701Bu);
    EXPECT_EQ(Ten().port().counters.sent, 0u);
    EXPECT_TRUE(Logged("Failing loopbackmode because loopback state could not be established\n"));
}

// As a user runs it: the built-in Q502's preconfigured MAC loopback passes.
TEST(VarnEngineRunDakt, TheBuiltInQ502PassesTheMacLoopbackTest) {
    testing_support::RunResult run = testing_support::RunDakt(sim::Machine::BuiltInDescription(),
                                                              {"test", "14", std::to_string(dakt_test::kMacLoopback)});
    EXPECT_NE(run.output.find("Running MAC loopback\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("status 0x00000000"), std::string::npos) << run.output;
}

}  // namespace test_varn_engine_cases

namespace test_varn_engine_cases {

// The family's mode slot and preconfigured slots called as they stand, as
// the dispatcher's own run of the family's record does: the mode given is
// the loop (1: MAC), kind 0 of the preconfigured test the MAC loopback.
TEST_F(VarnEngine, TheModeAndPreconfiguredSlotsRunTheFamilysLoopback) {
    DAKT_ADAPTER_NODE* node = Open(kQ502Id, "phy=0x01540200");
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->DaktFuncTestLoopback, nullptr);
    DAKT_TXRX_PARAMETERS parameters = Parameters(25);
    DAKT_STOP stop = 0;
    EXPECT_EQ(node->DaktFuncTestLoopback(node, &parameters, nullptr, 0, nullptr, &stop, 1), VEK_SUCCESS);
    EXPECT_EQ(Ten().port().counters.sent, 25u);
    EXPECT_EQ(node->Statistics.DataCompareSuccesses, 25u);

    VekSetDebugPrintMask(0x100000);
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way);
        const uint64_t sent = Ten().port().counters.sent;
        const size_t before = Log().size();
        stop = 0;
        const VEK_STATUS result = way == 0 ? node->DaktFuncPreconfiguredLoopbackTest(node, 0, &stop)
                                           : _DaktVarnRunPreconfiguredLoopback(node, 0, 0, &stop);
        EXPECT_EQ(result, VEK_SUCCESS) << Log().substr(before);
        EXPECT_NE(Log().substr(before).find("Running MAC loopback\n"), std::string::npos);
        EXPECT_GT(Ten().port().counters.sent, sent);
    }
    EXPECT_EQ(_DaktVarnRunPreconfiguredLoopback(nullptr, 0, 0, &stop), 1u);
}

}  // namespace test_varn_engine_cases
