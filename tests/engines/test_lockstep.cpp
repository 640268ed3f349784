// The lock-step engines over a real family's loopback: frames out and back
// one at a time until the goals or the operator's stop, lost, damaged and
// foreign frames, several copies per transmit, the offload variant's limit
// on lost frames, the manageability variant's tolerance of other stations'
// frames, and the incrementing-payload test.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_frame.h"
#include "loopback_fixture.h"
#include "test_support.h"
#include "vek_device.h"

namespace test_lockstep_cases {

using engines_fixture::LoopbackEngineTest;

constexpr VEK_STATUS kNotReceived = DAKT_EXPECTED_PACKET_NOT_RECEIVED;
// Shows up in the expected log lines as 486b701a.
constexpr VEK_STATUS kFailedValidation = DAKT_PACKET_FAILED_VALIDATION;
// The engines' answer when the wait for link ends with 0, whether by time-out or by a stop.
constexpr VEK_STATUS kNoUsableLink = 0xC86A2008u;

// What the adapter's transmit path was given: the option word and length of
// every frame, recorded on the way to the family's own transmit.
struct TransmitRecord {
    // Holds 0xFFFFFFFF when the engine passed no option pointer at all.
    uint32_t option;
    uint32_t length;
};
inline std::vector<TransmitRecord> transmitted;
// Doubles as the mark that the recorders are installed: null means the adapter still has its own
// functions, and TearDown relies on this.
inline decltype(VEK_ADAPTER_FUNCTIONS::TransmitDataOnQueue) family_transmit = nullptr;
inline decltype(VEK_ADAPTER_FUNCTIONS::TransmitDataOnQueueAndConfirm) family_transmit_confirmed = nullptr;

// The option word is read before the family's function runs, so the record shows what the engine
// asked for even if the callee changes it. A frame is recorded whether or not its transmit
// succeeds.
inline VEK_STATUS RecordTransmit(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* frame, uint32_t length,
                                 uint32_t* option) {
    transmitted.push_back({option != nullptr ? *option : 0xFFFFFFFFu, length});
    return family_transmit(handle, queue, frame, length, option);
}
// Writes to the same list as the unconfirmed path, so the order of frames is kept even if an
// engine mixes the two.
inline VEK_STATUS RecordConfirmedTransmit(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* frame, uint32_t length,
                                          uint32_t timeout_ms, uint32_t* option) {
    transmitted.push_back({option != nullptr ? *option : 0xFFFFFFFFu, length});
    return family_transmit_confirmed(handle, queue, frame, length, timeout_ms, option);
}

// The progress callback stops the run at its `stop_at`-th call.
struct Progress {
    DAKT_STOP* stop;
    uint32_t calls;
    uint32_t stop_at;
};
inline void CountAndStop(void* context) {
    auto* progress = static_cast<Progress*>(context);
    // Testing for equality sets the flag once, at the chosen call. A stop_at of 0 would not stop a
    // run in practice, as the count is raised before it is compared.
    if (++progress->calls == progress->stop_at) *progress->stop = 1;
}

class LockStep : public LoopbackEngineTest {
protected:
    // The base must have built the node before anything else is touched, and a fatal failure there
    // ends this SetUp as well. The record list is a global and would otherwise carry over frames
    // from the previous test.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LoopbackEngineTest::SetUp());
        transmitted.clear();
        VekSetDebugPrintMask(0x900000);
    }
    // The family's functions go back in while node_ is still there to reach, before the base is
    // torn down. Clearing both pointers keeps the next test from restoring functions that belong
    // to this adapter.
    void TearDown() override {
        if (family_transmit != nullptr) {
            node_->AdapterHandle->Functions.TransmitDataOnQueue = family_transmit;
            node_->AdapterHandle->Functions.TransmitDataOnQueueAndConfirm = family_transmit_confirmed;
            family_transmit = nullptr;
            family_transmit_confirmed = nullptr;
        }
        LoopbackEngineTest::TearDown();
    }

    // Call it at most once per test: a second call would save the recorders as the family's
    // functions, and a transmit would then call itself without end.
    void RecordTransmits() {
        VEK_ADAPTER_FUNCTIONS& functions = node_->AdapterHandle->Functions;
        family_transmit = functions.TransmitDataOnQueue;
        family_transmit_confirmed = functions.TransmitDataOnQueueAndConfirm;
        functions.TransmitDataOnQueue = RecordTransmit;
        functions.TransmitDataOnQueueAndConfirm = RecordConfirmedTransmit;
    }
    // Stops the run at the progress callback's third call, 1 ms apart in
    // virtual time (the first comes as the run starts).
    void StopAtThirdProgressCall() {
        // The node is given the address of this member, which is why it lives in the fixture and
        // not in a local that would be gone when the run starts.
        progress_ = {&stop_, 0, 3};
        ASSERT_EQ(DaktRegisterTxRxCallback(node_, CountAndStop, 1, &progress_), VEK_SUCCESS);
    }

    // The engine table's lock-step row, which picks the variant.
    VEK_STATUS LockStepRun() {
        // With BytesPerTransmit set to 3000, as the tests with several copies do, this entry ends
        // up in the Ex variant. Frames are sent to the node's own address.
        return _DaktGenericTestTransmitAndReceiveLockStep(node_, parameters_, node_->StationAddress, 0, nullptr,
                                                          &stop_);
    }
    const DAKT_TXRX_STATISTICS& Stats() const { return node_->Statistics; }

    Progress progress_ = {};
};

// The same 100 is checked in the engine's statistics and on the simulated port, so a frame counted
// but not sent, or sent twice, would show up as a difference. A receive goal of 0 sets no goal.
TEST_P(LockStep, HundredFramesGoOutAndComeBackIntact) {
    VekSetDebugPrintMask(0x100000);
    parameters_->PacketsToSend = 100;
    parameters_->PacketsToReceive = 0;
    EXPECT_EQ(LockStepRun(), VEK_SUCCESS);
    EXPECT_EQ(Stats().PacketsSent, 100u);
    EXPECT_EQ(Stats().PacketsReceived, 100u);
    EXPECT_EQ(Stats().DataCompareSuccesses, 100u);
    EXPECT_EQ(Stats().DataCompareFailures, 0u);
    EXPECT_EQ(Port().counters.sent, 100u);  // exactly 100 exchanges
    EXPECT_EQ(Port().counters.delivered, 100u);
    EXPECT_EQ(node_->TestState, 7u);
    EXPECT_TRUE(Logged("Then we byte compare the sent to the received packet.\n"));
    EXPECT_TRUE(Logged("_DaktGenericTransmitAndReceiveLockStep Finish stats:\n"));
    EXPECT_TRUE(Logged("   PacketsSent: 100\n"));
    EXPECT_TRUE(Logged("   Verification Errors: 0\n"));
}

// Both goal values that mean "no goal" (0 and 0x00000000FFFFFFFF) leave the
// run to the stop flag, and the stopped run passes.
TEST_P(LockStep, WithoutASendGoalTheRunEndsWhenTheProgressCallbackStopsIt) {
    for (uint64_t goal : {uint64_t{0}, uint64_t{0xFFFFFFFFu}}) {
        DaktClearStatistics(node_);
        DaktUnregisterTxRxCallback(node_);
        // The first round leaves the flag at 1. Without this reset, and the fresh callback count
        // below, the second run would be stopped from its start.
        stop_ = 0;
        parameters_->PacketsToSend = goal;
        parameters_->PacketsToReceive = 0;
        ASSERT_NO_FATAL_FAILURE(StopAtThirdProgressCall());
        EXPECT_EQ(LockStepRun(), VEK_SUCCESS) << goal;
        // Exactly three calls: the engine does not call back again once the third one has set the
        // flag.
        EXPECT_EQ(progress_.calls, 3u) << goal;
        EXPECT_EQ(stop_, 1) << goal;
        EXPECT_GT(Stats().PacketsSent, 2u) << goal;
        EXPECT_EQ(Stats().PacketsReceived, Stats().PacketsSent) << goal;
        EXPECT_EQ(Stats().DataCompareFailures, 0u) << goal;
    }
}

// A run the operator stopped before its frame goal answers what its last
// exchange answered: 0 when that succeeded, with the frames it did send.
// Who stopped it knows it was stopped.
TEST_P(LockStep, AStoppedRunShortOfItsFramesAnswersItsLastExchange) {
    VekSetDebugPrintMask(0x100000);
    // Far more frames than go out before the third progress call, so the stop and not the goal
    // ends the run. The check for fewer than 5000 sent confirms it.
    parameters_->PacketsToSend = 5000;
    parameters_->PacketsToReceive = 0;
    ASSERT_NO_FATAL_FAILURE(StopAtThirdProgressCall());
    EXPECT_EQ(LockStepRun(), VEK_SUCCESS);
    EXPECT_EQ(stop_, 1);
    EXPECT_GT(Stats().PacketsSent, 2u);
    EXPECT_LT(Stats().PacketsSent, 5000u);
    EXPECT_TRUE(Logged("   PacketsSent: " + std::to_string(Stats().PacketsSent) + "\n"));
    EXPECT_TRUE(Logged("   Returning code 0x00000000 - Success\n"));
}

// The wait for link that a stop ends is a wait without link: 0xC86A2008,
// before anything is sent.
TEST_P(LockStep, AStopWhileWaitingForLinkAnswersNoUsableLink) {
    VekSetDebugPrintMask(0x900000);
    // Answers 0 at once, as a wait without a usable link does, so the outcome does not depend on
    // the loopback's real state.
    node_->DaktFuncPollForValidLink = [](DAKT_ADAPTER_NODE*, DAKT_VALUE, DAKT_VALUE, DAKT_VALUE) -> VEK_STATUS {
        return 0;
    };
    stop_ = 1;
    EXPECT_EQ(LockStepRun(), 0xC86A2008u);
    EXPECT_TRUE(Logged("Quitting because no valid link or loopback state.\n"));
    EXPECT_EQ(Port().counters.sent, 0u);
}

// A lost frame is not a compare failure. By default the first loss ends the run after 1 sent and 0
// received. With ContinueOnMissingPacket the same loss leaves 5 sent and 4 received, and the
// result is success because it is taken from the last exchange.
TEST_P(LockStep, ALostFrameEndsTheRunUnlessItGoesOnOverLostFrames) {
    parameters_->PacketsToSend = 5;
    Port().drop_next = 1;
    EXPECT_EQ(LockStepRun(), kNotReceived);
    EXPECT_EQ(Stats().PacketsSent, 1u);
    EXPECT_EQ(Stats().PacketsReceived, 0u);
    EXPECT_EQ(Stats().DataCompareFailures, 0u);
    EXPECT_TRUE(Logged("Expected packet not received, total rx packets so far: 0\n"));

    // Clears the one frame sent by the first run, so that the totals below belong to the second
    // run alone.
    DaktClearStatistics(node_);
    parameters_->ContinueOnMissingPacket = 1;
    Port().drop_next = 1;
    EXPECT_EQ(LockStepRun(), VEK_SUCCESS);  // the last exchange succeeded
    EXPECT_EQ(Stats().PacketsSent, 5u);
    EXPECT_EQ(Stats().PacketsReceived, 4u);
    EXPECT_EQ(Stats().DataCompareFailures, 0u);
}

// The first frame comes back changed, and the run ends there with 1 of 5 sent. The counts show
// that the failure is neither repeated nor offset by a success.
TEST_P(LockStep, ADamagedFrameCountsOneFailureAndIsKept) {
    parameters_->PacketsToSend = 5;
    Port().corrupt_next = 1;
    EXPECT_EQ(LockStepRun(), kFailedValidation);
    EXPECT_EQ(Stats().PacketsSent, 1u);
    EXPECT_EQ(Stats().DataCompareFailures, 1u);
    EXPECT_EQ(Stats().DataCompareSuccesses, 0u);
    const DAKT_FAILED_COMPARE* kept = DaktGetFailedPacketCapture(node_);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->FirstDifference, 500u);  // the byte the wire flipped
    // The capture must hold the two frames on their own sides: equal bytes here would mean that
    // one frame had been stored twice.
    EXPECT_NE(kept->ReceivedFrame[500], kept->ExpectedFrame[500]);
    EXPECT_TRUE(Logged("Corrupted packet #1 or it wasnt ours we sent, MyPacket = 1\n"));
    EXPECT_TRUE(Logged("Incrementing packet validation error count\n"));
    EXPECT_TRUE(Logged("Breaking due to corrupted packet\n"));
}

// The engine gets a frame that is not its own and then nothing. The result is a failed validation
// and not a missing frame, because something did arrive. The foreign frame adds one compare
// failure but does not count as received.
TEST_P(LockStep, AForeignFrameFollowedBySilenceIsExactlyOneFailure) {
    parameters_->PacketsToSend = 5;
    Port().foreign_ahead.push_back(ForeignFrame(600));
    Port().drop_next = 1;
    EXPECT_EQ(LockStepRun(), kFailedValidation);
    EXPECT_EQ(Stats().PacketsSent, 1u);
    EXPECT_EQ(Stats().PacketsReceived, 0u);
    EXPECT_EQ(Stats().DataCompareFailures, 1u);
    EXPECT_TRUE(Logged("Status = 486b701a.\n"));
}

// Here the own frame follows the foreign one, so the engine reads on and finds it. No failure
// remains in the counters, although the foreign frame did not match.
TEST_P(LockStep, AForeignFrameAheadOfTheOwnIsSkipped) {
    parameters_->PacketsToSend = 3;
    Port().foreign_ahead.push_back(ForeignFrame(600));
    EXPECT_EQ(LockStepRun(), VEK_SUCCESS);
    EXPECT_EQ(Stats().PacketsSent, 3u);
    EXPECT_EQ(Stats().PacketsReceived, 3u);
    EXPECT_EQ(Stats().DataCompareFailures, 0u);
    EXPECT_EQ(Port().counters.delivered, 4u);  // the foreign frame was taken too
}

TEST_P(LockStep, WithoutAUsableLinkNoVariantSends) {
    node_->DaktFuncPollForValidLink = [](DAKT_ADAPTER_NODE*, DAKT_VALUE, DAKT_VALUE, DAKT_VALUE) -> VEK_STATUS {
        return 0;
    };
    using Engine = VEK_STATUS (*)(DAKT_ENGINE_ARGUMENTS);
    // The shared argument list lets the four variants be called through one pointer type, so they
    // are held to the same two early exits.
    const Engine engines[] = {_DaktGenericTestTransmitAndReceiveLockStep,
                              _DaktGenericTestTransmitAndReceiveLockStepEx,
                              _DaktGenericTestTransmitAndReceiveLockStepWithTxOffload,
                              _DaktGenericTestTransmitAndReceiveLockStepWithMngTolerance};
    for (Engine engine : engines) {
        EXPECT_EQ(engine(node_, parameters_, node_->StationAddress, 0, nullptr, &stop_), kNoUsableLink);
        // A null node gives 1, a different answer from the missing link, and has to be noticed
        // before the node's hook or statistics are used.
        EXPECT_EQ(engine(nullptr, parameters_, node_->StationAddress, 0, nullptr, &stop_), 1u);
    }
    // The port total spans all eight calls above, so not one of them may have sent a frame.
    EXPECT_EQ(Port().counters.sent, 0u);
    EXPECT_TRUE(Logged("Quitting because no valid link or loopback state.\n"));
    EXPECT_TRUE(Logged("Invalid adapter node so test cannot be run\n"));
}

TEST_P(LockStep, ExSendsThreeCopiesPerTransmitAndTakesThreeBack) {
    VekSetDebugPrintMask(0x100000);
    RecordTransmits();
    // Three times the frame length of 1000, so one transmit is made of 3 copies. The goal of 6
    // copies is therefore reached after two transmits.
    parameters_->BytesPerTransmit = 3000;
    parameters_->PacketsToSend = 6;  // counted in copies
    EXPECT_EQ(LockStepRun(), VEK_SUCCESS);
    ASSERT_EQ(transmitted.size(), 6u);
    for (size_t i = 0; i < transmitted.size(); ++i) {
        // Copies 0, 1, 3 and 4 carry option 3, while 2 and 5, the last of their groups, carry 1.
        EXPECT_EQ(transmitted[i].option, i % 3 == 2 ? 1u : 3u) << i;  // more copies follow the first two
        EXPECT_EQ(transmitted[i].length, 1000u) << i;
    }
    EXPECT_EQ(Port().counters.sent, 6u);
    EXPECT_EQ(Stats().PacketsSent, 6u);
    EXPECT_EQ(Stats().PacketsReceived, 6u);
    EXPECT_EQ(Stats().DataCompareSuccesses, 6u);
    EXPECT_TRUE(Logged("_DaktGenericTransmitAndReceiveLockStepEx Finish stats:\n"));
    EXPECT_TRUE(Logged("   PacketsSent = 6\n"));
}

// Two of the three copies in the first transmit come back damaged, yet only one failure is
// counted. The intact copy still counts as received, and the run ends before the second transmit,
// so 3 and not 6 were sent.
TEST_P(LockStep, ExCountsADamagedCopyOnce) {
    parameters_->BytesPerTransmit = 3000;
    parameters_->PacketsToSend = 6;
    Port().corrupt_next = 2;  // the first two copies
    EXPECT_EQ(LockStepRun(), kFailedValidation);
    EXPECT_EQ(Stats().PacketsSent, 3u);
    EXPECT_EQ(Stats().PacketsReceived, 1u);  // the one intact copy
    EXPECT_EQ(Stats().DataCompareFailures, 1u);
}

TEST_P(LockStep, WithTxOffloadComparesWithTheExpectedFrame) {
    parameters_->PacketsToSend = 3;
    EXPECT_EQ(_DaktGenericTestTransmitAndReceiveLockStepWithTxOffload(node_, parameters_, node_->StationAddress, 0,
                                                                       nullptr, &stop_),
              VEK_SUCCESS);
    EXPECT_EQ(Stats().PacketsReceived, 3u);
    EXPECT_EQ(Stats().DataCompareSuccesses, 3u);

    // The statistics are deliberately not cleared. The second run starts with PacketsSent already
    // at its goal of 3 and still sends one frame, which makes 4.
    Port().corrupt_next = 1;
    EXPECT_EQ(_DaktGenericTestTransmitAndReceiveLockStepWithTxOffload(node_, parameters_, node_->StationAddress, 0,
                                                                       nullptr, &stop_),
              kFailedValidation);
    EXPECT_EQ(Stats().PacketsSent, 4u);  // its goal counts PacketsSent itself
    EXPECT_EQ(Stats().DataCompareFailures, 1u);
    EXPECT_TRUE(Logged("   Returning code 0x486b701a - Packet failed validation\n"));
}

// The offload variant goes on over lost frames when asked, but not past ten.
TEST_P(LockStep, WithTxOffloadStopsAtTheEleventhLostFrame) {
    // One more than the number of frames dropped. Without the limit the twelfth frame would come
    // back and the run would end in success, so 11 sent and an error show that the limit ended it.
    parameters_->PacketsToSend = 12;
    parameters_->ContinueOnMissingPacket = 1;
    Port().drop_next = 11;
    EXPECT_EQ(_DaktGenericTestTransmitAndReceiveLockStepWithTxOffload(node_, parameters_, node_->StationAddress, 0,
                                                                       nullptr, &stop_),
              kNotReceived);
    EXPECT_EQ(Stats().PacketsSent, 11u);
    EXPECT_EQ(Stats().PacketsReceived, 0u);
}

// The same traffic as in the test of a foreign frame followed by silence, with the opposite
// outcome: the exchange passes. The foreign frame is not counted as received, so 3 sent stand
// against 2 received without a failure.
TEST_P(LockStep, WithMngToleranceTakesAnotherStationsFrameForTheOwn) {
    VekSetDebugPrintMask(0x100000);
    parameters_->PacketsToSend = 3;
    Port().foreign_ahead.push_back(ForeignFrame(600));
    Port().drop_next = 1;
    EXPECT_EQ(_DaktGenericTestTransmitAndReceiveLockStepWithMngTolerance(node_, parameters_, node_->StationAddress, 0,
                                                                          nullptr, &stop_),
              VEK_SUCCESS);
    EXPECT_EQ(Stats().PacketsSent, 3u);
    EXPECT_EQ(Stats().PacketsReceived, 2u);
    EXPECT_EQ(Stats().DataCompareFailures, 0u);
    EXPECT_TRUE(Logged("Unexpected packet detected, possibly MNG packet. Ignoring\n"));
    EXPECT_TRUE(Logged("_DaktGenericTestTransmitAndReceiveLockStepWithMngTolerance Finish stats:\n"));

    // A damaged frame of its own still fails, counted by its compare.
    Port().corrupt_next = 1;
    EXPECT_EQ(_DaktGenericTestTransmitAndReceiveLockStepWithMngTolerance(node_, parameters_, node_->StationAddress, 0,
                                                                          nullptr, &stop_),
              kFailedValidation);
    EXPECT_EQ(Stats().PacketsSent, 4u);
    EXPECT_EQ(Stats().DataCompareFailures, 1u);
    EXPECT_TRUE(Logged("Corrupted packet #3 detected\n"));
}

// The test engine picks the sizes itself and has no frame goal here, so the progress callback is
// what ends it. Besides the traffic, the checks cover what it changes for its caller: the
// destination array and the packet format.
TEST_P(LockStep, IncPayloadSendsRandomSizesAgainstItsReferenceUntilStopped) {
    RecordTransmits();
    parameters_->MinRandomPacketSize = 200;
    parameters_->MaxRandomPacketSize = 1500;
    uint8_t destination[6] = {0x02, 0x13, 0x24, 0x35, 0x46, 0x57};
    ASSERT_NO_FATAL_FAILURE(StopAtThirdProgressCall());
    EXPECT_EQ(_DaktGenericTestTransmitAndReceiveIncPayload(node_, parameters_, destination, &stop_), VEK_SUCCESS);
    EXPECT_EQ(progress_.calls, 3u);
    for (uint8_t byte : destination) EXPECT_EQ(byte, 0xFF);  // frames went to everyone
    // The engine overwrites the caller's format. Under this one the data CRC check passes without
    // reading the frame, so damage has to be found by the compare with the reference.
    EXPECT_EQ(parameters_->PacketFormat, 0xFF010000u);
    // A set drops repeated sizes, so its count shows that the sizes really vary. It is also
    // sorted, which makes the first and last entries the smallest and largest frame sent.
    std::set<uint32_t> sizes;
    for (const TransmitRecord& record : transmitted) sizes.insert(record.length);
    EXPECT_GT(sizes.size(), 3u);
    EXPECT_GE(*sizes.begin(), 200u);
    EXPECT_LE(*sizes.rbegin(), 1500u);
    // The recorder sees the frames at the adapter's own transmit functions, so this holds the
    // engine's count against what was actually handed over.
    EXPECT_EQ(Stats().PacketsSent, transmitted.size());
    EXPECT_EQ(Stats().PacketsReceived, Stats().PacketsSent);
    EXPECT_EQ(Stats().DataCompareSuccesses, Stats().PacketsReceived);
    EXPECT_EQ(Stats().DataCompareFailures, 0u);
}

// Frames ahead of the test's own: an intact one whose length field claims
// more than it holds is compared over what came, a damaged one fails the
// test with 1; so does a frame the wire damaged.
TEST_P(LockStep, IncPayloadComparesWhatCameAndFailsOnADamagedFrame) {
    VekSetDebugPrintMask(0x100000);
    parameters_->MinRandomPacketSize = 200;
    parameters_->MaxRandomPacketSize = 1500;
    uint8_t destination[6] = {};
    struct Case {
        const char* name;
        bool ahead;
        bool damaged;
        VEK_STATUS result;
    } cases[] = {{"intact, long length field", true, false, VEK_SUCCESS},
                 {"damaged, long length field", true, true, 1},
                 {"damaged on the wire", false, true, 1}};
    for (const Case& c : cases) {
        DaktClearStatistics(node_);
        DaktUnregisterTxRxCallback(node_);
        // Each row ends with the flag set or with a failure, so the flag, callback and counters
        // are put back before the next run.
        stop_ = 0;
        if (c.ahead) {
            std::vector<uint8_t> frame = ForeignFrame(300);
            // Bytes 12 and 13 form the length field, and 0xFFFF claims 65535 bytes in a frame of
            // 300.
            frame[12] = 0xFF;
            frame[13] = 0xFF;
            // Builds the incrementing payload that the engine expects after the 14-byte header. It
            // wraps with the byte, so offset 14 holds 0 and offset 270 holds 0 again.
            for (uint32_t i = 14; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i - 14);
            // Offset 150 holds 136, or 0x88, and becomes 0xD2. The first difference must then be
            // reported at 150, counted from the start of the frame and not of the payload.
            if (c.damaged) frame[150] ^= 0x5A;
            Port().foreign_ahead.push_back(frame);
        } else {
            Port().corrupt_next = 1;
        }
        // Ends the intact row, which has no failure to stop it. The damaged rows are expected to
        // return 1 instead of the success that a stopped run gives.
        ASSERT_NO_FATAL_FAILURE(StopAtThirdProgressCall());
        EXPECT_EQ(_DaktGenericTestTransmitAndReceiveIncPayload(node_, parameters_, destination, &stop_), c.result)
            << c.name;
        EXPECT_EQ(Stats().DataCompareFailures, c.damaged ? 1u : 0u) << c.name;
        const DAKT_FAILED_COMPARE* kept = DaktGetFailedPacketCapture(node_);
        EXPECT_EQ(kept != nullptr, c.damaged) << c.name;
        // Offset and length are known only for the frame built here. A frame damaged on the wire
        // has a random size, so for that row it is enough that a capture exists.
        if (kept != nullptr && c.ahead) {
            EXPECT_EQ(kept->FirstDifference, 150u);
            EXPECT_EQ(kept->ComparedLength, 300u);  // what came, not the 65535 its field claims
        }
    }
    EXPECT_TRUE(Logged("\n-- END OF RX PACKET DATA---\n"));
}

// Runs the whole suite once for each family in the list. Without it the parameterised tests above
// would have no parameter and none would run.
INSTANTIATE_TEST_SUITE_P(Families, LockStep, testing::ValuesIn(engines_fixture::kLoopFamilies),
                         engines_fixture::LoopFamilyName);

}  // namespace test_lockstep_cases
