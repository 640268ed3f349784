// The streaming engines: frame after frame through a real family's loopback
// (counted, checked, a damaged frame ending the run), as a transmit and a
// receive thread that end on the stop flag or the receive goal, one frame
// preloaded into a 512-descriptor ring and then only the send counts given,
// the fallback to frame by frame, destination rotation, and the
// multi-thread lock-step kit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_frame.h"
#include "engines_fixture.h"
#include "loopback_fixture.h"
#include "test_support.h"
#include "vek_device.h"

namespace test_streaming_cases {

using engines_fixture::EngineNodeTest;
using engines_fixture::LoopbackEngineTest;

constexpr VEK_STATUS kFailedValidation = 0x486B701Au;
constexpr VEK_STATUS kNotReceived = 0xC86B7014u;
constexpr VEK_STATUS kSenderTestFailed = 0xC86B8008u;
constexpr VEK_STATUS kTransmitFailure = 0xC86B7004u;

// Stops the run once every frame sent has come back, counting its calls.
struct Stopper {
    DAKT_ADAPTER_NODE* node;
    DAKT_STOP* stop;
    uint64_t expected;
    int calls = 0;
    int calls_after_all_received = 0;
    static void Run(void* context) {
        auto* self = static_cast<Stopper*>(context);
        ++self->calls;
        if (self->node->Statistics.PacketsReceived >= self->expected) {
            ++self->calls_after_all_received;
            *self->stop = 1;
        }
    }
};

class Streaming : public LoopbackEngineTest {
protected:
    VEK_STATUS FrameByFrame() {
        return _DaktGenericTransmitAndReceive(node_, parameters_, node_->StationAddress, 0, nullptr, &stop_);
    }
    VEK_STATUS SamePacket() {
        return _DaktGenericTransmitAndReceiveSamePacket(node_, parameters_, node_->StationAddress, 0, nullptr, &stop_);
    }
    // Changes the frames reaching the receive ring from the model's wire side.
    void Tamper(std::function<void(sim::ring::Frame&)> change) {
        std::function<bool(const sim::ring::Frame&)> deliver = Port().receive;
        Port().receive = [deliver, change](const sim::ring::Frame& frame) {
            sim::ring::Frame copy = frame;
            change(copy);
            return deliver(copy);
        };
    }
};

TEST_P(Streaming, FrameByFrameCountsEveryFrameAndADamagedOneEndsTheRunUnlessTheTestGoesOn) {
    parameters_->PacketsToSend = 20;
    ASSERT_EQ(FrameByFrame(), VEK_SUCCESS);
    EXPECT_EQ(Port().counters.sent, 20u);
    EXPECT_EQ(node_->Statistics.PacketsSent, 20u);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 20u);
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 20u);
    EXPECT_EQ(node_->Statistics.PacketsFailedValidation, 0u);
    EXPECT_EQ(node_->TestState, 7u);

    Port().corrupt_next = 1;
    EXPECT_EQ(FrameByFrame(), kFailedValidation);
    EXPECT_EQ(node_->Statistics.PacketsSent, 1u);  // counts cleared at the start; the first frame ended it
    EXPECT_EQ(node_->Statistics.DataCompareFailures, 1u);
    EXPECT_EQ(node_->FailedCompare.FirstDifference, 500u);  // the byte the wire flipped

    parameters_->ContinueAfterVerifyError = 1;
    Port().corrupt_next = 1;
    EXPECT_EQ(FrameByFrame(), VEK_SUCCESS);
    EXPECT_EQ(node_->Statistics.PacketsSent, 20u);
    EXPECT_EQ(node_->Statistics.DataCompareFailures, 1u);
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 19u);
}

// The data CRC the frames carry is checked on receipt; one bit flipped in
// the payload fails the check, and a failed check ends the run.
TEST_P(Streaming, FramesWithADataCrcPassItsCheckAndOneFlippedPayloadBitFailsIt) {
    parameters_->PacketsToSend = 10;
    parameters_->VerifyReceiveData = 0;  // only the CRC judges the frames
    parameters_->CalculatePacketDataCrc = 1;
    parameters_->VerifyPacketDataCrc = 1;
    ASSERT_EQ(FrameByFrame(), VEK_SUCCESS);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 10u);
    EXPECT_EQ(node_->Statistics.CrcSuccesses, 10u);
    EXPECT_EQ(node_->Statistics.CrcFailures, 0u);

    int frames = 0;
    Tamper([&frames](sim::ring::Frame& frame) {
        if (++frames == 3) frame[700] ^= 0x08;
    });
    EXPECT_EQ(FrameByFrame(), kFailedValidation);
    EXPECT_EQ(node_->Statistics.CrcSuccesses, 2u);
    EXPECT_EQ(node_->Statistics.CrcFailures, 1u);
    EXPECT_EQ(node_->Statistics.PacketsFailedValidation, 1u);
}

// A random payload is not for the preloaded ring: the frame-by-frame
// engine runs it, each frame checked against the one just sent.
TEST_P(Streaming, ARandomPayloadFallsBackToFrameByFrameAndEachFrameChecksOut) {
    VekSetDebugPrintMask(0x18);
    parameters_->PacketFormat = 0xFF020001u;
    parameters_->PacketsToSend = 10;
    ASSERT_EQ(SamePacket(), VEK_SUCCESS);
    EXPECT_EQ(parameters_->GenerateRandomPayloadData, 1);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 10u);
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 10u);
    EXPECT_FALSE(Logged("VekLoadPackets added"));
}

// The gigabit and fast-ethernet models send preloaded frames again and again
// (the gigabit ring holds 32, so 100 frames take several sends).
class SamePacketLoop : public Streaming {};

TEST_P(SamePacketLoop, SendsThePreloadedFrameAndChecksWhatComesBack) {
    VekSetDebugPrintMask(0x18);
    parameters_->PacketsToSend = 100;
    ASSERT_EQ(SamePacket(), VEK_SUCCESS);
    EXPECT_TRUE(Logged("VekLoadPackets added "));
    EXPECT_EQ(Port().counters.sent, 100u);
    EXPECT_EQ(node_->Statistics.PacketsSent, 100u);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 100u);
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 100u);

    // Without verification the frames are counted as received, not as valid.
    DaktClearStatistics(node_);
    parameters_->VerifyReceiveData = 0;
    ASSERT_EQ(SamePacket(), VEK_SUCCESS);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 100u);
    EXPECT_EQ(node_->Statistics.PacketsPassedValidation, 0u);
    parameters_->VerifyReceiveData = 1;

    // Every frame lost: verification finds nothing.
    Port().drop_next = 100;
    EXPECT_EQ(SamePacket(), kNotReceived);

    // As two threads: the receive thread ends once the frames sent are back.
    DaktClearStatistics(node_);  // this engine keeps the caller's counts
    parameters_->Threads = 2;
    parameters_->PacketsToSend = 40;
    ASSERT_EQ(SamePacket(), VEK_SUCCESS);
    EXPECT_EQ(stop_, 1);
    EXPECT_EQ(node_->Statistics.PacketsSent, 40u);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 40u);
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 40u);
}

INSTANTIATE_TEST_SUITE_P(Families, SamePacketLoop,
                         testing::Values(engines_fixture::LoopFamily::Gigabit,
                                         engines_fixture::LoopFamily::FastEthernet),
                         engines_fixture::LoopFamilyName);

// A gigabit node holds the same-packet engines in its slots 4 and 5.
class GigabitSlots : public Streaming {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Open(engines_fixture::LoopFamily::Gigabit)); }
};

TEST_F(GigabitSlots, TheSamePacketSlotsRunTheEngines) {
    parameters_->PacketsToSend = 40;
    ASSERT_EQ(DaktTransmitAndReceiveSamePacket(node_, parameters_, node_->StationAddress, 0, nullptr, &stop_),
              VEK_SUCCESS);
    EXPECT_EQ(Port().counters.sent, 40u);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 40u);
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 40u);

    ASSERT_NE(node_->DaktFuncTransmitSamePacket, nullptr);
    ASSERT_EQ(node_->DaktFuncTransmitSamePacket(node_, parameters_, node_->StationAddress, 0, nullptr, &stop_),
              VEK_SUCCESS);
    EXPECT_EQ(Port().counters.sent, 80u);
    EXPECT_EQ(node_->Statistics.PacketsSent, 80u);
}

// Two threads: the transmit thread sends its goal; the receive thread then
// takes what came back and ends only on the stop flag (set here by the
// progress callback) or on its receive goal. Either way the caller's flag
// is 1 afterwards.
TEST_P(Streaming, TwoThreadsReturnOnlyAfterTheStopFlagOrTheReceiveGoal) {
    parameters_->Threads = 2;
    parameters_->PacketsToSend = 50;
    Stopper stopper{node_, &stop_, 50};
    // Every millisecond of device time: the receive thread polls without a
    // pause, and a poll that finds nothing moves the simulated clock by about
    // a nanosecond, so each millisecond the callback waits for is about a
    // million polls (a second of a sanitizer build's time).
    ASSERT_EQ(DaktRegisterTxRxCallback(node_, Stopper::Run, 1, &stopper), VEK_SUCCESS);
    ASSERT_EQ(FrameByFrame(), VEK_SUCCESS);
    EXPECT_EQ(stop_, 1);
    EXPECT_EQ(stopper.calls_after_all_received, 1);  // the run ended at the first stop
    EXPECT_GT(stopper.calls, 1);
    EXPECT_EQ(node_->Statistics.PacketsSent, 50u);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 50u);
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 50u);
    ASSERT_EQ(DaktUnregisterTxRxCallback(node_), VEK_SUCCESS);

    stop_ = 0;
    parameters_->PacketsToReceive = 50;
    ASSERT_EQ(FrameByFrame(), VEK_SUCCESS);
    EXPECT_EQ(stop_, 1);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 50u);

    // A damaged frame fails the receive thread, whose verdict is the run's.
    stop_ = 0;
    Port().corrupt_next = 1;
    EXPECT_EQ(FrameByFrame(), kFailedValidation);
    EXPECT_EQ(stop_, 1);
    EXPECT_EQ(node_->Statistics.DataCompareFailures, 1u);
}

INSTANTIATE_TEST_SUITE_P(Families, Streaming, testing::ValuesIn(engines_fixture::kLoopFamilies),
                         engines_fixture::LoopFamilyName);

// ---------------------------------------------------------------- the preloaded ring on recorders

namespace ring {
inline uint32_t size = 512;
inline std::vector<uint32_t> loads;  // the count each load asked for
inline std::vector<uint32_t> sends;  // the count each send asked for
inline VEK_STATUS send_answer = VEK_SUCCESS;
inline bool ring_frees = true;  // false: a send moves no frame
inline std::vector<std::vector<uint8_t>> frames;  // frames sent one by one
inline VEK_STATUS Amount(VEK_ADAPTER_HANDLE, uint32_t* amount) {
    *amount = size;
    return VEK_SUCCESS;
}
inline VEK_STATUS Load(VEK_ADAPTER_HANDLE, uint32_t, uint8_t* frame, uint32_t total, uint32_t frame_size,
                       uint32_t* count) {
    if (frame == nullptr || total == 0 || total != frame_size) return VEK_INVALID_PARAMETER;
    loads.push_back(*count);
    if (*count > size) *count = size;
    return VEK_SUCCESS;
}
inline VEK_STATUS Send(VEK_ADAPTER_HANDLE, uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t* count) {
    sends.push_back(*count);
    if (!ring_frees) *count = 0;
    return send_answer;
}
inline VEK_STATUS SendOne(VEK_ADAPTER_HANDLE, uint32_t, uint8_t* frame, uint32_t length, uint32_t*) {
    frames.emplace_back(frame, frame + length);
    return VEK_SUCCESS;
}
}  // namespace ring

class PreloadedRing : public EngineNodeTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EngineNodeTest::SetUp());
        ring::loads.clear();
        ring::sends.clear();
        ring::frames.clear();
        ring::send_answer = VEK_SUCCESS;
        ring::ring_frees = true;
        VEK_ADAPTER_FUNCTIONS& functions = node_->AdapterHandle->Functions;
        functions.GetTxResourceAllocationAmount = ring::Amount;
        functions.LoadPackets = ring::Load;
        functions.TransmitPackets = ring::Send;
        functions.TransmitDataOnQueue = ring::SendOne;
        node_->AdapterHandle->MaximumPacketSize = 1518;
        parameters_->PacketSize = 1000;
        parameters_->IgnoreLinkStatus = 1;
    }
    VEK_STATUS SamePacket() {
        return _DaktGenericTransmitAndReceiveSamePacket(node_, parameters_, destination_, 0, nullptr, &stop_);
    }
    VEK_STATUS TransmitOnly() {
        return _DaktGenericTransmitSamePacket(node_, parameters_, destination_, 0, nullptr, &stop_);
    }
    uint8_t destination_[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    DAKT_STOP stop_ = 0;
};

TEST_F(PreloadedRing, LoadsTheGoalOrTheWholeRingOnceAndSendsUpToTheGoal) {
    struct Case {
        uint64_t to_send;
        std::vector<uint32_t> loads, sends;
    };
    const Case cases[] = {
        {1000, {0xFFFFFFFFu}, {512, 488}},
        {100, {100}, {100}},
        {512, {512}, {512}},
        {1100, {0xFFFFFFFFu}, {512, 512, 76}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to_send);
        parameters_->PacketsToSend = c.to_send;
        for (int engine = 0; engine < 2; ++engine) {
            ring::loads.clear();
            ring::sends.clear();
            node_->Statistics.PacketsSent = 0;
            ASSERT_EQ(engine == 0 ? SamePacket() : TransmitOnly(), VEK_SUCCESS);
            EXPECT_EQ(ring::loads, c.loads);
            EXPECT_EQ(ring::sends, c.sends);
            EXPECT_EQ(node_->Statistics.PacketsSent, c.to_send);
            EXPECT_TRUE(ring::frames.empty());  // nothing went frame by frame
        }
    }
}

TEST_F(PreloadedRing, ARefusedSendOrAStopBeforeTheFirstFailsTheSenderAndSilenceFailsVerification) {
    parameters_->PacketsToSend = 1000;
    ring::send_answer = 0xC86A0001u;
    EXPECT_EQ(SamePacket(), kSenderTestFailed);
    EXPECT_EQ(TransmitOnly(), kTransmitFailure);
    EXPECT_EQ(node_->Statistics.PacketsSent, 0u);

    // A full ring ends the run without failing it, also one that frees
    // nothing (else the run would never end); sending alone, it fails.
    ring::send_answer = 0xC86A2014u;
    EXPECT_EQ(SamePacket(), VEK_SUCCESS);
    ring::send_answer = VEK_SUCCESS;
    ring::ring_frees = false;
    ring::sends.clear();
    EXPECT_EQ(SamePacket(), VEK_SUCCESS);
    EXPECT_EQ(ring::sends, std::vector<uint32_t>{512});
    EXPECT_EQ(TransmitOnly(), kTransmitFailure);
    ring::ring_frees = true;

    ring::send_answer = VEK_SUCCESS;
    parameters_->VerifyReceiveData = 1;  // the fake adapter never receives
    EXPECT_EQ(SamePacket(), kNotReceived);

    stop_ = 1;
    ring::sends.clear();
    EXPECT_EQ(SamePacket(), kSenderTestFailed);
    EXPECT_TRUE(ring::sends.empty());
}

TEST_F(PreloadedRing, ARandomPayloadOrSizeGoesFrameByFrame) {
    struct Case {
        uint32_t format;
        uint8_t random_size;
    };
    const Case cases[] = {{0xFF020001u, 0}, {0xFF020000u, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ring::frames.clear();
        parameters_->PacketFormat = c.format;
        parameters_->GenerateRandomPacketSize = c.random_size;
        parameters_->MinRandomPacketSize = 100;
        parameters_->MaxRandomPacketSize = 1000;
        parameters_->PacketsToSend = 5;
        ASSERT_EQ(SamePacket(), VEK_SUCCESS);
        EXPECT_TRUE(ring::loads.empty());
        EXPECT_TRUE(ring::sends.empty());
        EXPECT_EQ(ring::frames.size(), 5u);
    }
}

TEST_F(PreloadedRing, ThreeDestinationsTakeTurnsByTheirThirdByte) {
    parameters_->PacketFormat = 0xFF020001u;  // frame by frame
    parameters_->PacketsToSend = 4;
    parameters_->NumberOfDestinationAddresses = 3;
    ASSERT_EQ(SamePacket(), VEK_SUCCESS);
    ASSERT_EQ(ring::frames.size(), 4u);
    const uint8_t third[] = {0x22, 0x23, 0x24, 0x22};
    for (size_t i = 0; i < 4; ++i) {
        const std::vector<uint8_t> expected = {0x00, 0x11, third[i], 0x33, 0x44, 0x55};
        EXPECT_EQ(std::vector<uint8_t>(ring::frames[i].begin(), ring::frames[i].begin() + 6), expected) << i;
    }
}

// ---------------------------------------------------------------- multi-thread lock-step kit

TEST_F(PreloadedRing, TheKitGivesEachThreadItsRecordAndFreesThemAll) {
    VEK_MUTEX mutex;
    DAKT_THREAD_CONTEXT* contexts = _DaktAllocateThreadContexts(node_, &mutex, 3);
    ASSERT_NE(contexts, nullptr);
    ASSERT_NE(node_->ThreadTable, nullptr);
    VekAcquireMutex(&mutex);  // initialised for the caller
    VekReleaseMutex(&mutex);
    for (uint32_t i = 0; i < 3; ++i) {
        const DAKT_THREAD_RECORD& record = node_->ThreadTable[i];
        EXPECT_EQ(contexts[i].Node, node_);
        EXPECT_EQ(contexts[i].ThreadIndex, i);
        ASSERT_NE(record.TransmitBuffer, nullptr);
        ASSERT_NE(record.ReceiveBuffer, nullptr);
        ASSERT_NE(record.PacketTemplate, nullptr);
        EXPECT_NE(record.PacketTemplate, node_->PacketTemplate);
        EXPECT_EQ(std::memcmp(record.PacketTemplate, node_->PacketTemplate, sizeof(DAKT_PACKET_TEMPLATE)), 0);
        std::memset(record.TransmitBuffer, 0x5A, DAKT_FRAME_BUFFER_SIZE);  // whole buffers are theirs
        std::memset(record.ReceiveBuffer, 0xA5, DAKT_FRAME_BUFFER_SIZE);
    }

    // The threads run in turn; their counts are summed into the node's.
    static std::vector<uint32_t> order;
    order.clear();
    auto count = [](void* argument) {
        auto* context = static_cast<DAKT_THREAD_CONTEXT*>(argument);
        order.push_back(context->ThreadIndex);
        DAKT_THREAD_RECORD& record = context->Node->ThreadTable[context->ThreadIndex];
        record.SentCount = 10 * (context->ThreadIndex + 1);
        record.ReceivedCount = context->ThreadIndex + 1;
    };
    EXPECT_EQ(_DaktCreateThreads(count, contexts, 3), VEK_SUCCESS);
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(node_->Statistics.PacketsSent, 60u);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 6u);

    _DaktFreeThreadContexts(node_, contexts, 3);
    EXPECT_EQ(node_->ThreadTable, nullptr);
    VekDestroyMutex(&mutex);
}

class LockStepThread : public LoopbackEngineTest {};

// One thread of the kit in loopback: its frames go to the address derived
// for it and come back on its queue, counted in its record.
TEST_P(LockStepThread, ExchangesItsFramesAndCountsThemInItsRecord) {
    struct Case {
        uint32_t drop;
        VEK_STATUS result;
        uint64_t sent, received;
    };
    const Case cases[] = {{0, VEK_SUCCESS, 20, 20}, {1, kNotReceived, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drop);
        DaktClearStatistics(node_);
        Port().drop_next = c.drop;
        parameters_->PacketsToSend = 20;
        DAKT_THREAD_CONTEXT* contexts = _DaktAllocateThreadContexts(node_, nullptr, 1);
        ASSERT_NE(contexts, nullptr);
        contexts[0].Parameters = parameters_;
        contexts[0].BaseDestination = node_->StationAddress;
        contexts[0].Stop = &stop_;
        ASSERT_EQ(_DaktCreateThreads(_DaktGenericTransmitReceiveThread, contexts, 1), VEK_SUCCESS);
        EXPECT_EQ(contexts[0].Result, c.result);
        const DAKT_THREAD_RECORD& record = node_->ThreadTable[0];
        EXPECT_EQ(std::vector<uint8_t>(record.ExpectedAddress, record.ExpectedAddress + 6),
                  std::vector<uint8_t>(node_->StationAddress, node_->StationAddress + 6));
        EXPECT_EQ(record.SentCount, c.sent);
        EXPECT_EQ(record.ReceivedCount, c.received);
        EXPECT_EQ(node_->Statistics.PacketsSent, c.sent);
        EXPECT_EQ(node_->Statistics.PacketsReceived, c.received);
        _DaktFreeThreadContexts(node_, contexts, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, LockStepThread, testing::ValuesIn(engines_fixture::kLoopFamilies),
                         engines_fixture::LoopFamilyName);

}  // namespace test_streaming_cases
