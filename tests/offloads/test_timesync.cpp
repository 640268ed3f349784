// The time-sync tests: the loopback latch check on the Q316, and the two
// ends of a PTP exchange between a Q320 (whose later timer counts whole
// nanoseconds, so every time in an exchange is exact) and the peer station
// at the far end of its wire.
#include <cstring>
#include <functional>
#include <type_traits>

#include "devices/ring/peer_station.h"
#include "offloads_fixture.h"
#include "vek_private.h"

namespace offloads_ptp_cases {

using offloads_test::OffloadsTest;
using sim::ring::PeerStation;

constexpr uint32_t kTimesyncMode = 0x10000;
constexpr uint32_t kTimeSyncLogs = 0x1000000;
constexpr uint32_t kIncrement = 0xB608;
constexpr int64_t kThreshold = 64000;  // 64 us in the later timer's nanoseconds
constexpr uint64_t kMs = 1000000;
// The tests' link wait lets the link settle for a second after it is up:
// the exchanges are timed from its end.
constexpr uint64_t kSettled = 1500 * kMs;
constexpr uint8_t kSync = 0;
constexpr uint8_t kDelayResponse = 9;
constexpr uint8_t kStranger[6] = {0x02, 0x71, 0x82, 0x93, 0xA4, 0xB5};

void RunMachineEvents(void* machine) { static_cast<sim::Machine*>(machine)->RunDueEvents(); }

class OffloadsPtpTest : public OffloadsTest {
protected:
    // A Q320 wired to the peer, started for time sync, with a record whose
    // frames carry their time stamp as user data.
    DAKT_ADAPTER_NODE* OpenWired(const std::string& keys = "") {
        Boot(hapt_diag::Gigabit(offloads_test::kBus, offloads_test::kQ320, "mac=001b21a0c320 timer=later " + keys) +
             "wire 0000:04:00.0 peer\n");
        VekSetDebugPrintMask(offloads_test::kOffloadsMask | kTimeSyncLogs);
        node_ = Node(offloads_test::kBus, hapt_diag::kFullFlags);
        if (node_ == nullptr) return nullptr;
        stop_ = 0;
        if (record_.Samples != nullptr) _VekFreeMemory(record_.Samples, "test", __LINE__);
        std::memset(&record_, 0, sizeof(record_));
        record_.TxrxParameters = *Parameters(0, kTimesyncMode);
        record_.TxrxParameters.PacketFormat = 0xFF370003u;  // the payload is the caller's data
        record_.TxrxParameters.GenerateRandomPacketSize = 0;
        record_.TxrxParameters.PacketSize = 128;
        record_.SystemTimerPeriod = {1, 2};  // 1 ns
        record_.SyncInterval = {10, 4};      // 10 ms
        record_.SamplesPerAdjustment = 64;
        VEK_ADAPTER_HANDLE handle = node_->AdapterHandle;
        VekSetTxDescriptorType(handle, 1);
        VekSetRxDescriptorType(handle, 1);
        _DaktStartAdapterForTest(node_, &record_.TxrxParameters, nullptr, 1);
        VekReadAdapterMacAddress(handle, node_->StationAddress);
        // The link first: the exchanges are timed from here.
        EXPECT_EQ(_DaktPollForValidLink(node_, &stop_, 0, 0), 1);
        // The exchange loops spin on registers and the clock: the node's
        // callback runs the machine's timed events (the peer's Syncs, the
        // test's stop) every millisecond of virtual time.
        DaktRegisterTxRxCallback(node_, RunMachineEvents, 1, &**machine_);
        return node_;
    }
    PeerStation& Peer() { return *(*machine_)->PeerOf("0000:04:00.0"); }
    void At(uint64_t ns, std::function<void()> event) { (*machine_)->Schedule(kSettled + ns, std::move(event)); }
    // The peer's clock `ahead` ns ahead of the adapter's, and a 1 us wire.
    void PeerAhead(int64_t ahead) {
        PeerStation& peer = Peer();
        const uint64_t now = (*machine_)->clock.Now();
        peer.ptp.offset = static_cast<int64_t>(Gigabit().SystemTime() - now) + ahead;
        peer.ptp.path_delay = 1000;
        peer.ptp.sync_interval_ns = 10 * kMs;
    }
    int64_t PeerLead() { return static_cast<int64_t>(Peer().PtpTime() - Gigabit().SystemTime()); }
    VEK_STATUS RunSlave(uint64_t for_ns) {
        At(for_ns, [this] { stop_ = 1; });
        return _DaktGenericTestTimesyncSlaveMode(node_, &record_, &stop_);
    }
    void StartMasterAt(uint64_t ns) {
        At(ns, [this] { Peer().StartPtpMaster(node_->StationAddress); });
    }
    const PeerStation::PtpExchange* PeerExchange(uint16_t sequence) {
        for (const PeerStation::PtpExchange& e : Peer().ptp_exchanges) {
            if (e.sequence == sequence) return &e;
        }
        return nullptr;
    }
    void TearDown() override {
        if (record_.Samples != nullptr) _VekFreeMemory(record_.Samples, "test", __LINE__);
        record_.Samples = nullptr;
        OffloadsTest::TearDown();
    }
    // The run ends once the peer has taken `count` messages of `type`.
    void StopAfter(uint8_t type, uint32_t count) {
        Peer().ptp_seen = [this, type, count, seen = 0u](uint8_t taken) mutable {
            if (taken == type && ++seen == count) stop_ = 1;
        };
    }
    uint32_t Increment() {
        uint32_t value = 0;
        VekReadMacRegister32(node_->AdapterHandle, kIncrement, &value);
        return value;
    }

    DAKT_TIMESYNC_PARAMETERS record_ = {};
};

TEST_F(OffloadsPtpTest, TheSupportTestSends256PtpFramesWithLatchedTimes) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316, "words=0x19:0x4000 sriov=2"), nullptr);
    DAKT_TXRX_PARAMETERS* parameters = Parameters(0, kTimesyncMode);
    EXPECT_EQ(_DaktGenericTestTimeSyncSupportinHw(node_, parameters, nullptr, &stop_), 0u) << Log();
    EXPECT_TRUE(Logged("Running TimeSync support test\n"));
    EXPECT_EQ(Gigabit().port().counters.sent, 256u);
    EXPECT_EQ(Gigabit().port().counters.delivered, 256u);
    // And as the utility runs it, through the feature entry.
    EXPECT_EQ(DaktTestTimeSyncSupportinHw(node_, nullptr, &stop_), 0u) << Log();
    EXPECT_EQ(Gigabit().port().counters.delivered, 512u);
}

TEST_F(OffloadsPtpTest, AMissingTransmitLatchFailsTheSupportTestAtTheFirstFrame) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    Gigabit().faults.transmit_stamps_lost = true;
    DAKT_TXRX_PARAMETERS* parameters = Parameters(0, kTimesyncMode);
    EXPECT_EQ(_DaktGenericTestTimeSyncSupportinHw(node_, parameters, nullptr, &stop_), 0xC86B8017u) << Log();
    EXPECT_EQ(Gigabit().port().counters.sent, 1u);
}

// Against the peer master, 5 us ahead over a 1 us wire: the first exchange
// measures both and steps the clock onto the master's; the later ones find
// nothing left to step. Measuring only keeps the 5 us in every sample.
TEST_F(OffloadsPtpTest, TheSlaveMeasuresDelayAndOffsetAndStepsOntoThePeerMaster) {
    for (bool measure_only : {false, true}) {
        SCOPED_TRACE(measure_only ? "measuring only" : "adjusting");
        ASSERT_NE(OpenWired(), nullptr);
        record_.NoClockAdjustment = measure_only ? 1 : 0;
        PeerAhead(5000);
        StartMasterAt(1 * kMs);
        RunSlave(45 * kMs);
        ASSERT_GE(record_.SampleCount, 3u) << Log();
        EXPECT_EQ(record_.SyncsReceived, record_.SampleCount);
        EXPECT_EQ(record_.DelayRequestsSent, record_.SampleCount);
        EXPECT_EQ(record_.MeanPathDelay, 1000);
        const PeerStation::PtpExchange* last = PeerExchange(record_.SequenceId);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(record_.T1, last->t1);
        EXPECT_EQ(record_.T4, last->t4);
        EXPECT_EQ(record_.Samples[0].Step, 5000);
        EXPECT_EQ(record_.Samples[0].T1, PeerExchange(1)->t1);
        for (uint32_t i = 1; i < record_.SampleCount; ++i) EXPECT_EQ(record_.Samples[i].Step, measure_only ? 5000 : 0);
        EXPECT_EQ(PeerLead(), measure_only ? 5000 : 0);
        EXPECT_TRUE(Logged("Timesync, T1 Hi, T1 Lo, T2 Hi, T2 Lo, T3 Hi, T3 Lo, T4 Hi, T4 Lo, Delay\n"));
        EXPECT_TRUE(Logged("," + std::to_string(record_.T4 & 0xFFFFFFFFu) + ",1000\n")) << Log();
    }
}

// Through the utility's entry the record is a copy the caller never sees:
// the samples the slave allocated end with the run.
TEST_F(OffloadsPtpTest, TheEntrysSlaveRunLeavesNoSamplesBehind) {
    ASSERT_NE(OpenWired(), nullptr);
    PeerAhead(5000);
    StartMasterAt(1 * kMs);
    At(25 * kMs, [this] { stop_ = 1; });
    const uint32_t before = _VekLiveAllocations("dakt_offload_ptp");
    DAKT_TIMESYNC_PARAMETERS record = record_;
    record.Mode = 1;
    DaktTestTimesync(node_, record, &stop_);
    EXPECT_GE(Peer().ptp_exchanges.size(), 2u) << Log();
    EXPECT_EQ(_VekLiveAllocations("dakt_offload_ptp"), before);
}

// The master's Follow_Up lost: a Delay_Resp still arrives, but without T1
// there is no exchange to complete.
TEST_F(OffloadsPtpTest, ADelayResponseBeforeAnyFollowUpRecordsNoSample) {
    ASSERT_NE(OpenWired(), nullptr);
    PeerAhead(5000);
    Peer().ptp.lose_follow_ups = true;
    StartMasterAt(1 * kMs);
    At(3 * kMs, [this] {
        Peer().Send(PeerStation::PtpFrame(node_->StationAddress, Peer().address(), 9, 1, 0x0807060504030201ull), 1);
    });
    RunSlave(8 * kMs);
    EXPECT_EQ(record_.SyncsReceived, 1u);
    EXPECT_EQ(record_.FollowUpsReceived, 0u);
    EXPECT_EQ(record_.DelayResponsesReceived, 1u);
    EXPECT_EQ(record_.T4, 0x0807060504030201ull);
    EXPECT_EQ(record_.SampleCount, 0u);
    EXPECT_EQ(PeerLead(), 5000);
}

// The slave follows the station of the first Sync (or the one it is told
// to): another station's Sync and Follow_Up of the same sequence are not
// part of its exchange.
TEST_F(OffloadsPtpTest, TheSlaveListensOnlyToItsMaster) {
    for (bool told_stranger : {false, true}) {
        SCOPED_TRACE(told_stranger ? "told to follow the stranger" : "following the first Sync");
        ASSERT_NE(OpenWired(), nullptr);
        if (told_stranger) std::memcpy(record_.TxrxParameters.ExpectedSourceAddress, kStranger, 6);
        PeerAhead(5000);
        Peer().ptp.lose_follow_ups = true;
        StartMasterAt(1 * kMs);
        At(2 * kMs, [this] {
            const uint8_t* me = node_->StationAddress;
            Peer().Send(PeerStation::PtpFrame(me, kStranger, 0, 1, 0), 1);
            Peer().Send(PeerStation::PtpFrame(me, kStranger, 8, 1, 0x1111), 1);
        });
        At(4 * kMs, [this] {
            Peer().Send(PeerStation::PtpFrame(node_->StationAddress, Peer().address(), 8, 1, PeerExchange(1)->t1), 1);
        });
        RunSlave(8 * kMs);
        if (told_stranger) {
            EXPECT_EQ(record_.SyncsReceived, 1u);
            EXPECT_EQ(record_.FollowUpsReceived, 1u);
            EXPECT_EQ(record_.T1, 0x1111u);
        } else {
            EXPECT_EQ(record_.SyncsReceived, 1u);
            EXPECT_EQ(record_.FollowUpsReceived, 1u);
            EXPECT_EQ(record_.T1, PeerExchange(1)->t1);
            ASSERT_EQ(record_.SampleCount, 1u) << Log();
            EXPECT_EQ(record_.Samples[0].Step, 5000);
        }
    }
}

// Every exchange steps the clock by exactly the threshold (the master's
// clock jumps by it before each Sync): a mean equal to the threshold is no
// drift to correct, one below it is.
TEST_F(OffloadsPtpTest, AMeanStepEqualToTheThresholdCorrectsNoRate) {
    for (int64_t step : {kThreshold, kThreshold - 1}) {
        SCOPED_TRACE(step);
        ASSERT_NE(OpenWired(), nullptr);
        record_.SamplesPerAdjustment = 2;
        PeerAhead(step);
        Peer().ptp.jump_each_sync = step;
        StartMasterAt(1 * kMs);
        RunSlave(15 * kMs);
        ASSERT_EQ(record_.SyncsReceived, 2u) << Log();
        EXPECT_EQ(record_.SampleCount, 0u);  // the two samples were used
        EXPECT_TRUE(Logged("Adjustment Buffer, 0,")) << Log();
        EXPECT_EQ(Increment() != 0, step < kThreshold);
    }
}

TEST_F(OffloadsPtpTest, NoSamplesPerAdjustmentIsRefusedBeforeTheRun) {
    ASSERT_NE(OpenWired(), nullptr);
    record_.SamplesPerAdjustment = 0;
    EXPECT_EQ(_DaktGenericTestTimesyncSlaveMode(node_, &record_, &stop_), VEK_INVALID_PARAMETER);
    EXPECT_EQ(record_.Samples, nullptr);
    EXPECT_EQ(_DaktGenericTestTimesyncSlaveMode(nullptr, &record_, &stop_), 1u);
    EXPECT_EQ(_DaktGenericTestTimesyncMasterMode(nullptr, &record_, &stop_), 1u);
}

// The adapter as master against the peer slave, 5 us behind it: the peer
// measures the wire and steps onto the adapter's clock.
TEST_F(OffloadsPtpTest, TheMasterAnswersDelayRequestsAndThePeerSlaveLocksOn) {
    ASSERT_NE(OpenWired(), nullptr);
    record_.SyncInterval = {20, 3};  // 20 us: the run waits for messages, not for time
    PeerAhead(-5000);
    Peer().ptp.role = PeerStation::Ptp::Role::kSlave;
    StopAfter(kDelayResponse, 4);
    EXPECT_EQ(_DaktGenericTestTimesyncMasterMode(node_, &record_, &stop_), 0u) << Log();
    EXPECT_EQ(record_.SyncsSent, 4u);
    EXPECT_EQ(record_.FollowUpsSent, record_.SyncsSent);
    EXPECT_EQ(record_.DelayRequestsReceived, record_.SyncsSent);
    EXPECT_EQ(record_.DelayResponsesSent, record_.SyncsSent);
    const std::vector<PeerStation::PtpExchange>& seen = Peer().ptp_exchanges;
    ASSERT_EQ(seen.size(), record_.SyncsSent);
    EXPECT_EQ(seen[0].delay, 1000);
    EXPECT_EQ(seen[0].offset, -5000);
    EXPECT_EQ(seen.back().delay, 1000);
    EXPECT_EQ(seen.back().offset, 0);
    EXPECT_EQ(PeerLead(), 0);
}

// The master answers a Delay_Req under the sequence id of its current
// exchange (the one its Sync and Follow_Up carried), whatever id the request
// came with.
TEST_F(OffloadsPtpTest, TheMastersDelayResponseCarriesItsCurrentSequenceId) {
    ASSERT_NE(OpenWired(), nullptr);
    record_.SyncInterval = {500, 4};  // 500 ms: one exchange in the run
    // Once the first Sync is out, a Delay_Req of another sequence arrives;
    // the run ends when it has been answered.
    DaktUnregisterTxRxCallback(node_);
    static bool injected;
    injected = false;
    using Self = std::remove_pointer_t<decltype(this)>;
    auto step = [](void* context) {
        auto* test = static_cast<Self*>(context);
        (*test->machine_)->RunDueEvents();
        if (!injected && test->record_.SyncsSent == 1) {
            injected = true;
            test->Peer().Send(PeerStation::PtpFrame(test->node_->StationAddress, test->Peer().address(), 1, 0x0677, 0), 1);
        }
        if (test->record_.DelayResponsesSent != 0) test->stop_ = 1;
    };
    DaktRegisterTxRxCallback(node_, step, 1, this);
    _DaktGenericTestTimesyncMasterMode(node_, &record_, &stop_);
    ASSERT_EQ(record_.SequenceId, 1u) << Log();
    EXPECT_EQ(record_.DelayRequestsReceived, 1u);
    ASSERT_EQ(record_.DelayResponsesSent, 1u);
    (*machine_)->RunDueEvents();
    uint32_t responses = 0;
    for (const sim::ring::Frame& frame : Peer().received) {
        if (frame.size() < 46 || frame[12] != 0x88 || frame[13] != 0xF7 || (frame[14] & 0x0F) != kDelayResponse) continue;
        ++responses;
        EXPECT_EQ(frame[44], 0x01);  // the sequence id, low byte first
        EXPECT_EQ(frame[45], 0x00);
    }
    EXPECT_EQ(responses, 1u);
}

// Without transmit stamps no Sync is followed up: eleven tries, each with
// the next sequence id.
TEST_F(OffloadsPtpTest, ASyncWithoutATimeStampInElevenTriesGetsNoFollowUp) {
    ASSERT_NE(OpenWired(), nullptr);
    record_.SyncInterval = {20, 3};
    Gigabit().faults.transmit_stamps_lost = true;
    Peer().ptp.role = PeerStation::Ptp::Role::kSlave;
    StopAfter(kSync, 11);
    _DaktGenericTestTimesyncMasterMode(node_, &record_, &stop_);
    EXPECT_EQ(record_.SequenceId, 11u);
    EXPECT_EQ(record_.SyncsSent, 0u);
    EXPECT_EQ(record_.FollowUpsSent, 0u);
    uint32_t syncs = 0;
    for (const sim::ring::Frame& frame : Peer().received) {
        ASSERT_GE(frame.size(), 46u);
        EXPECT_EQ(frame[14], 0u);  // a Sync
        EXPECT_EQ(frame[44], ++syncs);
    }
    EXPECT_EQ(syncs, 11u);
}

}  // namespace offloads_ptp_cases
