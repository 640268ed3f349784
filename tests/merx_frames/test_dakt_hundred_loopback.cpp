// The 100-gigabit loopback engine and the MAC loopback test: frames through
// the device model's MAC loopback, and the engine's restarts, parameters and
// verdicts with a scripted lock-step run in place of the generic one.
#include <algorithm>
#include <cstring>
#include <functional>

#include "dakt_hundred_fixture.h"

namespace dakt_hundred_test {
namespace loopback_cases {

constexpr VEK_STATUS kNotReceived = 0xC86B7014u;
constexpr VEK_STATUS kFailedValidation = 0x486B701Au;
const uint8_t kPortMac[6] = {0x00, 0x1B, 0x21, 0xA0, 0x12, 0x00};
const uint8_t kEveryStation[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// What one lock-step run was given, and what it found on the node.
struct LockStepRun {
    uint8_t destination[6];
    uint64_t packets_to_send;
    uint8_t accept_broadcast;
    uint8_t continue_on_missing;
    uint8_t ignore_link;
    uint64_t sent_at_start;
};

// The scripted run: frames it sends (one fewer comes back) and its status.
struct Step {
    uint64_t sent;
    VEK_STATUS status;
};

class LoopbackTest : public DaktHundredTest {
protected:
    void SetUp() override {
        saved_ = Global_DaktEngines;
        runs_.clear();
        script_.clear();
        during_run_ = nullptr;
        current_ = this;
        stop_ = 0;
    }
    void TearDown() override {
        Global_DaktEngines = saved_;
        current_ = nullptr;
        DaktHundredTest::TearDown();
    }

    // Lock-step runs follow the script; its last step repeats.
    void Script(std::vector<Step> steps) {
        script_ = std::move(steps);
        Global_DaktEngines.GenericTestTransmitAndReceiveLockStep = [](DAKT_ADAPTER_NODE* node,
                                                                      DAKT_TXRX_PARAMETERS* parameters,
                                                                      uint8_t* destination, uint16_t, void*,
                                                                      DAKT_STOP*) -> VEK_STATUS {
            LoopbackTest& test = *current_;
            LockStepRun run = {};
            std::memcpy(run.destination, destination, 6);
            run.packets_to_send = parameters->PacketsToSend;
            run.accept_broadcast = parameters->AcceptBroadcastPackets;
            run.continue_on_missing = parameters->ContinueOnMissingPacket;
            run.ignore_link = parameters->IgnoreLinkStatus;
            run.sent_at_start = node->Statistics.PacketsSent;
            const Step step = test.script_[std::min(test.runs_.size(), test.script_.size() - 1)];
            test.runs_.push_back(run);
            node->Statistics.PacketsSent += step.sent;
            node->Statistics.PacketsReceived = node->Statistics.PacketsSent - (step.sent != 0 ? 1 : 0);
            if (test.during_run_) test.during_run_();
            return step.status;
        };
    }

    // A parameter record as a caller fills it: flags the engine must force
    // set the other way.
    DAKT_TXRX_PARAMETERS Parameters(uint64_t packets) {
        DAKT_TXRX_PARAMETERS parameters;
        std::memset(&parameters, 0, sizeof(parameters));
        parameters.PacketsToSend = packets;
        parameters.PacketSize = 1000;
        parameters.PacketFormat = 0xFF020001u;
        parameters.PacketVerifyPercentage = 100;
        parameters.VerifyReceiveData = 1;
        parameters.ContinueOnMissingPacket = 1;
        return parameters;
    }

    static LoopbackTest* current_;
    DAKT_ENGINE_TABLE saved_;
    std::vector<LockStepRun> runs_;
    std::vector<Step> script_;
    std::function<void()> during_run_;
    DAKT_STOP stop_ = 0;
};

LoopbackTest* LoopbackTest::current_ = nullptr;

// Frames really go round: 5000 to the broadcast address, each compared,
// and the link is back without loopback afterwards.
TEST_F(LoopbackTest, MacLoopbackSendsFiveThousandBroadcastFramesThroughTheModel) {
    ASSERT_NE(Open(), nullptr);
    DAKT_TXRX_PARAMETERS parameters = Parameters(40);
    EXPECT_EQ(node_->DaktFuncTestMacLoopback(node_, &parameters, nullptr, 0, nullptr, &stop_), VEK_SUCCESS) << Log();
    EXPECT_EQ(node_->Statistics.PacketsSent, 5000u);
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 5000u);
    EXPECT_EQ(node_->Statistics.DataCompareFailures, 0u);
    EXPECT_EQ(Model().Statistic(0x381240), 5000u) << "port broadcast packets sent";
    EXPECT_EQ(Model().Statistic(0x3811C0), 0u) << "no unicast frame";
    EXPECT_EQ(Model().Statistic(0x30E000 + 8 * 8), 5000u) << "the VSI counts them too";
    EXPECT_FALSE(Model().link.mac_loopback);
    EXPECT_EQ(std::memcmp(node_->StationAddress, kPortMac, 6), 0);
    // The VSI's transmit counters are the node's sent frames.
    node_->Statistics.PacketsSent = 0;
    ASSERT_EQ(node_->DaktFuncUpdateTxStats(node_, nullptr), VEK_SUCCESS);
    EXPECT_EQ(node_->Statistics.PacketsSent, 5000u);
}

// The engine forces its own run length, broadcast reception and no
// continuing past a lost frame; in switch loopback it sends to the port's
// own address and ignores the link.
TEST_F(LoopbackTest, TheEngineForcesItsParametersAndChoosesTheDestination) {
    ASSERT_NE(Open(), nullptr);
    Script({{5000, VEK_SUCCESS}});
    for (uint32_t mode : {1u, 6u}) {
        SCOPED_TRACE(mode);
        runs_.clear();
        node_->Statistics.PacketsSent = 0;
        VEK_LINK_SETTINGS settings = {};
        settings.Size = sizeof(settings);
        settings.LoopbackMode = mode;
        DAKT_TXRX_PARAMETERS parameters = Parameters(40);
        EXPECT_EQ(_DaktMerxLoopback(node_, &parameters, &settings, 0, nullptr, &stop_), VEK_SUCCESS);
        ASSERT_EQ(runs_.size(), 1u);
        EXPECT_EQ(runs_[0].packets_to_send, 5000u);
        EXPECT_EQ(runs_[0].accept_broadcast, 1u);
        EXPECT_EQ(runs_[0].continue_on_missing, 0u);
        EXPECT_EQ(runs_[0].ignore_link, mode == 6 ? 1u : 0u);
        const uint8_t* expected = mode == 6 ? kPortMac : kEveryStation;
        EXPECT_EQ(std::memcmp(runs_[0].destination, expected, 6), 0);
    }
}

// Every run loses a frame after some got through: one restart per 5000
// frames asked for above 19999, else 3; the run after the last restart
// that fails ends the test.
TEST_F(LoopbackTest, LostFramesCostRestartsWithinTheBudget) {
    struct Budget {
        uint64_t packets;
        size_t runs;
    };
    ASSERT_NE(Open(), nullptr);
    Script({{100, kNotReceived}});
    for (const Budget& b : {Budget{40, 4}, Budget{19999, 4}, Budget{20000, 5}, Budget{50000, 11}}) {
        SCOPED_TRACE(b.packets);
        runs_.clear();
        node_->Statistics.PacketsSent = 0;
        const std::string before = Log();
        DAKT_TXRX_PARAMETERS parameters = Parameters(b.packets);
        EXPECT_EQ(node_->DaktFuncTestMacLoopback(node_, &parameters, nullptr, 0, nullptr, &stop_), kNotReceived);
        EXPECT_EQ(runs_.size(), b.runs);
        const std::string log = Log().substr(before.size());
        EXPECT_EQ(Occurrences(log, "  Resetting and continuing. Packets Sent: "), static_cast<int>(b.runs - 1));
        EXPECT_EQ(Occurrences(log, "  Too many times a packet was expected and not received.\n"), 1);
        // Each restart goes on from the frames that came back.
        for (size_t k = 0; k < runs_.size(); ++k) EXPECT_EQ(runs_[k].sent_at_start, 99u * k) << k;
    }
}

// A run that lost a frame before more than one was sent is not repeated; a
// stop ends the test at once; a restart that then gets through passes.
TEST_F(LoopbackTest, WhenALostFrameIsNotWorthARestart) {
    struct Case {
        const char* name;
        std::vector<Step> script;
        bool stop;
        size_t runs;
        VEK_STATUS result;
    };
    const Case cases[] = {
        {"first frame lost", {{1, kNotReceived}}, false, 1, kNotReceived},
        {"nothing sent", {{0, kNotReceived}}, false, 1, kNotReceived},
        {"stopped", {{100, kNotReceived}}, true, 1, kNotReceived},
        {"restart passes", {{100, kNotReceived}, {4901, VEK_SUCCESS}}, false, 2, VEK_SUCCESS},
        {"another failure", {{100, kFailedValidation}}, false, 1, kFailedValidation},
        {"nothing sent but no failure", {{0, VEK_SUCCESS}}, false, 1, 0xC86B701Cu},
    };
    ASSERT_NE(Open(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script(c.script);
        runs_.clear();
        node_->Statistics.PacketsSent = 0;
        stop_ = 0;
        during_run_ = [this, &c] { stop_ = c.stop ? 1 : 0; };
        DAKT_TXRX_PARAMETERS parameters = Parameters(50000);
        EXPECT_EQ(node_->DaktFuncTestMacLoopback(node_, &parameters, nullptr, 0, nullptr, &stop_), c.result);
        EXPECT_EQ(runs_.size(), c.runs);
    }
    EXPECT_TRUE(testing_support::Logged(**machine_, "  Zero packets sent\n"));
}

// Without a partner the closing link reset reports no link: that says
// nothing about the loopback, whose result comes back as it was; the
// caller's settings leave loopback either way.
TEST_F(LoopbackTest, NoLinkAfterTheLoopbackKeepsItsResult) {
    ASSERT_NE(Open(), nullptr);
    Model().link.partner = false;
    Model().LinkChanged();
    for (const Step& step : {Step{5000, VEK_SUCCESS}, Step{100, kFailedValidation}}) {
        SCOPED_TRACE(step.status);
        Script({step});
        node_->Statistics.PacketsSent = 0;
        // The settings a test run passes: the family's defaults.
        VEK_LINK_SETTINGS settings;
        ASSERT_EQ(node_->DaktFuncGetDefaultLinkSettings(node_, &settings), VEK_SUCCESS);
        settings.LoopbackMode = 0xA5;
        bool looped = false;
        during_run_ = [this, &looped] { looped = Model().link.mac_loopback; };
        DAKT_TXRX_PARAMETERS parameters = Parameters(40);
        EXPECT_EQ(node_->DaktFuncTestMacLoopback(node_, &parameters, &settings, 0, nullptr, &stop_), step.status);
        EXPECT_TRUE(looped);
        EXPECT_FALSE(Model().link.mac_loopback);
        EXPECT_EQ(settings.LoopbackMode, 0u);
        VEK_LINK_STATE state = {};
        state.Size = sizeof(state);
        ASSERT_EQ(VekGetLinkState(node_->AdapterHandle, &state), VEK_SUCCESS);
        EXPECT_FALSE(state.LinkEstablished);
    }
    EXPECT_TRUE(testing_support::Logged(**machine_, "finished with success, but there is no link\n"));
    EXPECT_FALSE(testing_support::Logged(**machine_, "Failed to disable MAC Loopback"));
}

// The link cannot be put into loopback, or not taken out of it: the test
// fails as a set-up failure, without running frames in the first case.
TEST_F(LoopbackTest, ALinkThatWillNotChangeFailsTheTest) {
    ASSERT_NE(Open(), nullptr);
    Script({{5000, VEK_SUCCESS}});
    DAKT_TXRX_PARAMETERS parameters = Parameters(40);
    Model().faults.push_back(module7_test::Answer(0x0620, sim::hundredgigabit::kRcInvalid));
    EXPECT_EQ(node_->DaktFuncTestMacLoopback(node_, &parameters, nullptr, 0, nullptr, &stop_), 0xC86B8003u);
    EXPECT_TRUE(runs_.empty());
    EXPECT_TRUE(testing_support::Logged(**machine_, "Failed to enable MAC Loopback: "));
    EXPECT_FALSE(Model().link.mac_loopback);

    // The loopback passes; then the firmware refuses to end it.
    during_run_ = [this] { Model().faults.push_back(module7_test::Answer(0x0620, sim::hundredgigabit::kRcInvalid)); };
    node_->Statistics.PacketsSent = 0;
    EXPECT_EQ(node_->DaktFuncTestMacLoopback(node_, &parameters, nullptr, 0, nullptr, &stop_), 0xC86B8003u);
    EXPECT_EQ(runs_.size(), 1u);
    EXPECT_TRUE(testing_support::Logged(**machine_, "Failed to disable MAC Loopback: "));
    uint32_t length = 0;
    EXPECT_STREQ(DaktGetStatusText(0xC86B8003u, &length), "MAC Loopback test failed");

    const VEK_ADAPTER_HANDLE handle = node_->AdapterHandle;
    node_->AdapterHandle = nullptr;
    EXPECT_EQ(node_->DaktFuncTestMacLoopback(node_, &parameters, nullptr, 0, nullptr, &stop_), 1u);
    node_->AdapterHandle = handle;
    EXPECT_EQ(runs_.size(), 1u);
}

}  // namespace loopback_cases
}  // namespace dakt_hundred_test
