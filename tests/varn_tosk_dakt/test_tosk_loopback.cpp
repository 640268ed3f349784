// The 40-gigabit external loopback over the device model: the boards'
// speeds, the counts and an operator's stop.
#include <cstring>
#include <initializer_list>
#include <string>

#include "dakt_internal.h"
#include "tosk_traffic_fixture.h"

namespace test_tosk_loopback_cases {

using namespace tosk_traffic;

class ToskLoopbackEngine : public ToskTraffic {
protected:
    VEK_STATUS Engine(DAKT_ADAPTER_NODE* node, uint64_t packets, uint32_t mode = 1) {
        DAKT_TXRX_PARAMETERS parameters;
        std::memset(&parameters, 0, sizeof(parameters));
        parameters.PacketsToSend = packets;
        parameters.PacketSize = 128;
        parameters.PacketFormat = 0xFF020001u;
        parameters.PacketVerifyPercentage = 100;
        parameters.VerifyReceiveData = 1;
        parameters.ConfirmEveryTransmit = 1;
        parameters.ContinueOnMissingPacket = 1;  // forced off by the engine
        VEK_LINK_SETTINGS settings;
        std::memset(&settings, 0, sizeof(settings));
        settings.Size = sizeof(settings);
        VekGetLinkSettings(node->AdapterHandle, &settings);
        settings.LoopbackMode = mode;
        DAKT_STOP stop = 0;
        return _DaktToskLoopback(node, &parameters, &settings, 0, nullptr, &stop);
    }
    size_t Count(const std::string& text) {
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }
};

// A long run restarts once per 5000 frames it asked for: 50000 allows 10
// restarts and the 11th lost frame ends it; a shorter run allows 3.
TEST_F(ToskLoopbackEngine, LongRunsRestartOncePerFiveThousandFrames) {
    struct Case {
        uint64_t packets;
        size_t restarts;
    };
    for (const Case& c : {Case{50000, 10}, Case{19999, 3}}) {
        SCOPED_TRACE(c.packets);
        DAKT_ADAPTER_NODE* node = Open();
        ASSERT_NE(node, nullptr);
        Forty().dma_port().drop_every = 7;  // every run loses a frame after six came back
        EXPECT_EQ(Engine(node, c.packets), DAKT_EXPECTED_PACKET_NOT_RECEIVED);
        EXPECT_EQ(Count("Resetting and continuing"), c.restarts);
        EXPECT_EQ(Count("Too many times a packet was expected and not received."), 1u);
    }
}

// A run that lost its first frame is not worth a restart.
TEST_F(ToskLoopbackEngine, AFrameLostAtOnceIsNotRetried) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    Forty().dma_port().drop_every = 1;  // nothing comes back
    EXPECT_EQ(Engine(node, 50000), DAKT_EXPECTED_PACKET_NOT_RECEIVED);
    EXPECT_EQ(Count("Resetting and continuing"), 0u);
    EXPECT_EQ(Count("Too many times"), 0u);
}

TEST_F(ToskLoopbackEngine, AFullRunPasses) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Engine(node, 100), VEK_SUCCESS) << Log();
    EXPECT_EQ(node->Statistics.PacketsReceived, 5000u);
    EXPECT_EQ(node->Statistics.PacketsSent, 5000u);  // every run aims at 5000 frames
}


// The extended loopback's engine over segmentation: each 3000-byte TCP
// frame goes out with one segmentation request and comes back as the
// segments the engine cut from its own copy, each compared byte for byte
// (lengths, sequence numbers, identifications and checksums included).
TEST_F(ToskLoopbackEngine, SegmentedFramesComeBackAsTheExpectedSegments) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    DAKT_TXRX_PARAMETERS parameters;
    std::memset(&parameters, 0, sizeof(parameters));
    parameters.PacketsToSend = 6;
    parameters.PacketSize = 3000;
    parameters.PacketFormat = 0xFF060001u;
    parameters.PacketVerifyPercentage = 100;
    parameters.VerifyReceiveData = 1;
    parameters.GenerateRandomPayloadData = 1;
    parameters.ConfirmEveryTransmit = 1;
    parameters.EnableOffloads = 0x2000;
    VEK_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.Size = sizeof(settings);
    VekGetLinkSettings(handle, &settings);
    settings.LoopbackMode = 1;
    _DaktStartAdapterForTest(node, &parameters, &settings, 1);
    VekSetOffloadMode(handle, 0x2000);
    VekSetTxDescriptorType(handle, 1);
    VekReadAdapterMacAddress(handle, node->StationAddress);
    DAKT_STOP stop = 0;
    EXPECT_EQ(_DaktGenericTestTransmitAndReceiveLockStepWithTxOffload(node, &parameters, node->StationAddress, 0,
                                                                      nullptr, &stop),
              VEK_SUCCESS)
        << Log();
    EXPECT_EQ(node->Statistics.PacketsSent, 6u);
    EXPECT_EQ(node->Statistics.PacketsReceived % 6, 0u);
    EXPECT_GE(node->Statistics.PacketsReceived, 6u * 5);  // payloads of about 2900 bytes, 560 a segment
    EXPECT_EQ(Forty().malformed_segmentations, 0u);
}

// The preconfigured loopbacks by test id: MAC loopback (5) and switch
// loopback (56) pass, the link left
// without loopback and the switch without its VEB; this board has no PHY
// loopback (6).
TEST_F(ToskLoopbackEngine, ThePreconfiguredLoopbacksPassAndRestoreTheLink) {
    struct Case {
        DAKT_TEST_ID id;
        VEK_STATUS expected;
        const char* line;
    };
    const Case cases[] = {
        {5, VEK_SUCCESS, "Running MAC loopback\n"},
        {56, VEK_SUCCESS, "Using generic preconfigured Switch loopback\n"},
        {6, 0xC86A2008u, "Running PHY loopback\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        DAKT_ADAPTER_NODE* node = Open();
        ASSERT_NE(node, nullptr);
        DAKT_STOP stop = 0;
        EXPECT_EQ(DaktPerformDiagnosticTest(node, nullptr, 0, c.id, &stop, nullptr, nullptr), c.expected);
        EXPECT_TRUE(Logged(c.line)) << Log();
        if (c.expected == VEK_SUCCESS) {
            EXPECT_GE(node->Statistics.PacketsReceived, 5000u);
        }
        EXPECT_EQ(Forty().link.loopback, 0u);
        EXPECT_FALSE(Forty().veb.has_value());
    }
    // The family's preconfigured slot called as it stands: kind 0 is the MAC loopback.
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->DaktFuncPreconfiguredLoopbackTest, nullptr);
    DAKT_STOP stop = 0;
    const size_t before = Log().size();
    EXPECT_EQ(node->DaktFuncPreconfiguredLoopbackTest(node, 0, &stop), VEK_SUCCESS) << Log();
    EXPECT_NE(Log().substr(before).find("Running MAC loopback\n"), std::string::npos);
    EXPECT_GE(node->Statistics.PacketsReceived, 5000u);
    EXPECT_EQ(Forty().link.loopback, 0u);
    // And through the family's own entry with the kind and the extended flag.
    const size_t again = Log().size();
    EXPECT_EQ(_DaktToskPerformPreconfiguredLoopbackTest(node, 0, 0, &stop), VEK_SUCCESS) << Log();
    EXPECT_NE(Log().substr(again).find("Running MAC loopback\n"), std::string::npos);
    EXPECT_EQ(_DaktToskPerformPreconfiguredLoopbackTest(nullptr, 0, 0, &stop), 1u);
}

// Each entry asks the link for its own mode; the transceiver entry asks for
// the PHY loopback (2).
TEST_F(ToskLoopbackEngine, TheEntriesAskForTheirModes) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    struct Case {
        DAKT_FUNC_TestMacLoopback entry;
        const char* mode;
    };
    const Case cases[] = {
        {node->DaktFuncTestMacLoopback, "0x1"},
        {node->DaktFuncTestPhyLoopback, "0x2"},
        {node->DaktFuncTestTcvrLoopback, "0x2"},
        {node->DaktFuncTestVsiLoopback, "0x6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_NE(c.entry, nullptr);
        VekSetDebugPrintMask(0x1000u);
        const size_t before = Log().size();
        DAKT_TXRX_PARAMETERS parameters;
        std::memset(&parameters, 0, sizeof(parameters));
        DAKT_STOP stop = 1;  // nothing needs to run once the mode is asked for
        c.entry(node, &parameters, nullptr, 0, nullptr, &stop);
        const std::string lines = Log().substr(before);
        EXPECT_NE(lines.find(std::string("LoopbackMode                 = ") + c.mode + "\n"), std::string::npos)
            << lines;
    }
    // The mode slot asks for the mode it is given; the PCS PHY loopback for 0x7.
    struct ModeCase {
        uint32_t mode;
        const char* shown;
    } modes[] = {{3, "0x3"}, {6, "0x6"}};
    for (const ModeCase& c : modes) {
        SCOPED_TRACE(c.shown);
        ASSERT_NE(node->DaktFuncTestLoopback, nullptr);
        const size_t before = Log().size();
        DAKT_TXRX_PARAMETERS parameters;
        std::memset(&parameters, 0, sizeof(parameters));
        DAKT_STOP stop = 1;
        node->DaktFuncTestLoopback(node, &parameters, nullptr, 0, nullptr, &stop, c.mode);
        const std::string lines = Log().substr(before);
        EXPECT_NE(lines.find(std::string("LoopbackMode                 = ") + c.shown + "\n"), std::string::npos)
            << lines;
    }
    const size_t before = Log().size();
    DAKT_TXRX_PARAMETERS parameters;
    std::memset(&parameters, 0, sizeof(parameters));
    DAKT_STOP stop = 1;
    _DaktToskTestPcsPhyLoopback(node, &parameters, nullptr, 0, nullptr, &stop);
    EXPECT_NE(Log().substr(before).find("LoopbackMode                 = 0x7\n"), std::string::npos);
}

// Eight frames in flight per burst: 80 frames in ten bursts, each checked;
// a burst that comes back short is a missing frame.
TEST_F(ToskLoopbackEngine, EightFramesInFlight) {
    for (uint32_t lost : {0u, 1u}) {
        SCOPED_TRACE(lost);
        DAKT_ADAPTER_NODE* node = Open();
        ASSERT_NE(node, nullptr);
        DAKT_TXRX_PARAMETERS parameters;
        std::memset(&parameters, 0, sizeof(parameters));
        parameters.PacketsToSend = 80;
        parameters.PacketsToReceive = 80;
        parameters.PacketSize = 300;
        parameters.PacketFormat = 0xFF020001u;
        parameters.PacketVerifyPercentage = 100;
        parameters.VerifyReceiveData = 1;
        VEK_LINK_SETTINGS settings;
        std::memset(&settings, 0, sizeof(settings));
        settings.Size = sizeof(settings);
        VekGetLinkSettings(node->AdapterHandle, &settings);
        settings.LoopbackMode = 1;
        _DaktStartAdapterForTest(node, &parameters, &settings, 1);
        VekReadAdapterMacAddress(node->AdapterHandle, node->StationAddress);
        Forty().dma_port().drop_next = lost;
        VekSetDebugPrintMask(0x900000u | 0x100000u | 0x18u);
        DAKT_STOP stop = 0;
        const VEK_STATUS status =
            _DaktToskTestTransmitAndReceiveLockStep(node, &parameters, node->StationAddress, 0, nullptr, &stop);
        // The run's parameters are dumped before it starts.
        const std::string log = Log();
        const size_t dumped = log.find("TxrxParameters->PacketSize..................... 300\n");
        ASSERT_NE(dumped, std::string::npos);
        EXPECT_LT(dumped, log.find("Entering _DaktToskTestTransmitAndReceiveLockStep\n"));
        if (lost == 0) {
            EXPECT_EQ(status, VEK_SUCCESS) << Log();
            EXPECT_EQ(node->Statistics.PacketsSent, 80u) << Log();
            EXPECT_EQ(node->Statistics.PacketsReceived, 80u);
        } else {
            EXPECT_NE(status, VEK_SUCCESS);
            EXPECT_LT(node->Statistics.PacketsReceived, 80u);
        }
        EXPECT_EQ(node->TestState, 7u);  // left as the run set it
    }
}

class ToskExternal : public ToskTraffic {
protected:
    VEK_STATUS Run(DAKT_ADAPTER_NODE* node, std::initializer_list<uint32_t> counts, DAKT_STOP stop = 0) {
        DAKT_EXTERNAL_LOOPBACK_COUNTS record = {};
        uint32_t i = 0;
        for (uint32_t count : counts) record.Packets[i++] = count;
        std::memset(message_, 'x', sizeof(message_));
        message_[sizeof(message_) - 1] = '\0';
        stop_ = stop;
        return node->DaktFuncExternalLoopbackTest(node, &record, message_, &stop_);
    }
    char message_[80];
    DAKT_STOP stop_ = 0;
};

TEST_F(ToskExternal, TheBoardsOverridesDecideTheSpeeds) {
    struct Case {
        uint16_t device_id;
        const char* runs;
        const char* skipped;
    };
    const Case cases[] = {
        {0x37D2, "@ 10000Mbps", "@ 1000Mbps"},
        {0x1589, "@ 10000Mbps", "@ 1000Mbps"},
        {0x37D1, "@ 1000Mbps", "@ 10000Mbps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device_id);
        DAKT_ADAPTER_NODE* node = Open(c.device_id);
        ASSERT_NE(node, nullptr);
        VekSetDebugPrintMask(0x900000u);
        // Counts at 1 Gb/s and 10 Gb/s; no loopback comes back, so the first
        // speed run fails and ends the walk.
        EXPECT_NE(Run(node, {0, 0, 3, 0, 0, 4, 0}), VEK_SUCCESS);
        EXPECT_TRUE(Logged(std::string("Performing Ext. Loopback ") + c.runs)) << Log();
        EXPECT_FALSE(Logged(std::string("Performing Ext. Loopback ") + c.skipped));
    }
}

// Through a loopback plug the 0x37D2 passes at 10 Gb/s, the only speed it
// runs, though the 1 Gb/s count is set too.
TEST_F(ToskExternal, ThroughAPlugTheBoardPassesAtItsOneSpeed) {
    DAKT_ADAPTER_NODE* node = Open(0x37D2, "plug=loopback");
    ASSERT_NE(node, nullptr);
    VekSetDebugPrintMask(0x900000u);
    EXPECT_EQ(Run(node, {0, 0, 3, 0, 0, 4, 0}), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("Performing Ext. Loopback @ 10000Mbps ...\n"));
    EXPECT_FALSE(Logged("Performing Ext. Loopback @ 1000Mbps"));
    EXPECT_TRUE(Logged("External Loopback success - 0 data verify failure, 4 data successes\n"));
    EXPECT_TRUE(Logged("ExternalLoopback test - successful.\n"));
    EXPECT_EQ(message_[0], '\0');
}

TEST_F(ToskExternal, CountsForNoSpeedItRunsAnswerOne) {
    DAKT_ADAPTER_NODE* node = Open(0x37D2);
    ASSERT_NE(node, nullptr);
    VekSetDebugPrintMask(0x900000u);
    // Only the 10 Mb/s count: no speed of this family takes it.
    EXPECT_EQ(Run(node, {9, 0, 0, 0, 0, 0, 0}), 1u);
    EXPECT_TRUE(Logged("Incorrect number of packets set for all supported speeds"));
    EXPECT_EQ(message_[0], 'x');  // the message is left alone
    EXPECT_TRUE(Logged("ExternalLoopback test error: "));
    // A count only for a speed the board does not run: the message is
    // emptied, nothing runs, and the cause names the one it runs.
    const size_t logged = Log().size();
    EXPECT_EQ(Run(node, {0, 0, 0, 0, 0, 0, 5}), 1u);
    EXPECT_FALSE(Logged("Performing Ext. Loopback"));
    const std::string walked = Log().substr(logged);
    EXPECT_EQ(walked.find("Incorrect number of packets"), std::string::npos) << walked;
    EXPECT_NE(walked.find("ExternalLoopback test error: "), std::string::npos) << walked;
    EXPECT_EQ(message_[0], '\0');
    EXPECT_STREQ(_DaktFailureCause(),
                 "No frame count was given at a speed this adapter runs its external loopback at (10000 Mb/s)\n");
}

TEST_F(ToskExternal, AStopDuringTenGigabitLeavesTheCancelLine) {
    DAKT_ADAPTER_NODE* node = Open(0x37D2);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Run(node, {0, 0, 3, 0, 0, 4, 0}, 1), 0x486B6004u);
    EXPECT_STREQ(message_, "External Loopback Test cancelled by user during 10000Mbps test.\n");
}

}  // namespace test_tosk_loopback_cases
