// Frames through the NIC queue pair: confirmed sends and their CQE scan,
// receives and their copy lengths, the waits that give up, loaded and
// multi-frame sends over the transmit pool, and a lock-step engine run in
// PHY loopback.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_frame.h"
#include "dakt_list.h"
#include "queuepair_fixture.h"
#include "vek_private.h"

namespace queuepair_test {
namespace {

using sim::queuepair::PortQueues;

constexpr uint32_t kPhyLoopbackRegister = 4u << 16 | 0xC000;

class QueuePairFramesTest : public QueuePairTest {
protected:
    void Start(uint8_t function = 0) {
        OpenOne("", kOpenHardware, function);
        if (HasFatalFailure()) return;
        port_ = function;
        VekSetDebugPrintMask(0x100020);
        ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    }
    PortQueues& Queues() { return TheBoard().queues(port_); }
    void PhyLoopback(bool on) { TheBoard().phy(port_).registers[kPhyLoopbackRegister] = on ? 0x4000 : 0; }
    VEK_STATUS Send(std::vector<uint8_t> frame) {
        return VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), static_cast<uint32_t>(frame.size()), 500,
                                                nullptr);
    }
    uint32_t FreeBuffers() { return _VekGetFreeTransmitBufferCount(handle_); }
    uint32_t SendWqeWord(uint32_t slot, uint32_t offset) {
        uint32_t word = 0;
        VekKtoUMemcpy(&word, Block()->QueuePairs->SendRing + slot * QUIB_WQE_BYTES + offset, 4);
        return word;
    }
    unsigned port_ = 0;
};

// The filter operations no slot reaches write exactly these indexed
// registers, in this order.
TEST_F(QueuePairFramesTest, TheReceiveFilterOperationsWriteTheirRegistersInOrder) {
    Start();
    if (HasFatalFailure()) return;
    using Writes = std::vector<std::pair<uint32_t, uint32_t>>;
    const auto traced = [this](auto operation) {
        TheBoard().indexed_writes.clear();
        EXPECT_EQ(operation(), VEK_SUCCESS);
        return TheBoard().indexed_writes;
    };
    const Writes cleared = {{0x6020, 0}, {0x6028, 0}, {0x6018, 0}, {0x6030, 0}};
    Writes expected = cleared;
    expected.insert(expected.end(), {{0x6030, 1}, {0x6018, 1}});
    EXPECT_EQ(traced([&] { return _VekQuibSetRxFilterEnables(handle_, 4 | 1); }), expected);
    expected = cleared;
    expected.insert(expected.end(), {{0x6020, 1}, {0x6028, 1}});
    EXPECT_EQ(traced([&] { return _VekQuibSetRxFilterEnables(handle_, 2); }), expected);
    EXPECT_EQ(traced([&] { return _VekQuibPulseRegister5800(handle_, 1); }), (Writes{{0x5800, 1}, {0x5800, 0}}));
    EXPECT_EQ(traced([&] { return _VekQuibPulseRegister5800(handle_, 0); }), (Writes{{0x5800, 0}}));
    EXPECT_EQ(traced([&] { return _VekQuibEnableAllRxFilters(handle_); }),
              (Writes{{0x6020, 1}, {0x6028, 1}, {0x6018, 1}, {0x6030, 1}, {0x5800, 0x10002}}));
}

// The family has one queue pair for frames: its rings hold 32 entries each
// once the hardware is set up, and before that there is none to measure.
TEST_F(QueuePairFramesTest, TheRingsAreMeasuredOnlyOnceTheQueuesExist) {
    OpenOne("", kOpenAll);
    uint32_t amount = 0x5A;
    EXPECT_EQ(_VekQuibGetRxResourceAllocationAmount(handle_, &amount), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(amount, 0u);
    testing_support::ReleaseOpenAdapters();
    handle_ = nullptr;
    VekExitOs();
    machine_.reset();
    Start();
    if (HasFatalFailure()) return;
    ASSERT_EQ(_VekQuibGetRxResourceAllocationAmount(handle_, &amount), VEK_SUCCESS);
    EXPECT_EQ(amount, 32u);
    ASSERT_EQ(VekGetTxResourceAllocationAmount(handle_, &amount), VEK_SUCCESS);
    EXPECT_EQ(amount, 32u);
    EXPECT_EQ(_VekQuibGetCurrentTxQueue(handle_), 0u);
    EXPECT_EQ(_VekQuibGetCurrentRxQueue(handle_), 0u);
    EXPECT_NE(VekSetCurrentTxQueue(handle_, 1), VEK_SUCCESS) << "there is no second queue";
    EXPECT_EQ(_VekQuibGetCurrentTxQueue(handle_), 0u);
}

TEST_F(QueuePairFramesTest, AFrameGoesOutAndComesBackCutToTheCallersLength) {
    Start(1);
    if (HasFatalFailure()) return;
    PhyLoopback(true);
    const std::vector<uint8_t> frame = testing_support::TestFrame(1514, 0x31);
    ASSERT_EQ(Send(frame), VEK_SUCCESS);
    EXPECT_EQ(Queues().wire().counters.delivered, 1u);
    EXPECT_EQ(FreeBuffers(), 32u);  // confirmed: the buffer is back
    uint32_t pending = 0;
    ASSERT_EQ(VekGetReceiveResourceCountOnQueue(handle_, 0, &pending), VEK_SUCCESS);
    EXPECT_EQ(pending, 1u);
    auto got = testing_support::ReceiveOnQueue(handle_, 0, 60);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.length, 60u);
    EXPECT_EQ(got.data, std::vector<uint8_t>(frame.begin(), frame.begin() + 60));
    EXPECT_TRUE(Logged("0) Length of packet = 1514\n"));

    // A length beyond the maximum frame size reports the received length.
    ASSERT_EQ(handle_->MaximumPacketSize, 2048u);
    ASSERT_EQ(Send(frame), VEK_SUCCESS);
    got = testing_support::ReceiveOnQueue(handle_, 0, 4000);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.length, 1514u);
    EXPECT_EQ(got.data, frame);
    EXPECT_EQ(Block()->QueuePairs->ReceiveIndex, 2u);
    EXPECT_EQ(Queues().receive_credits(), 30u);  // each slot handed back

    // A frame longer than the maximum frame size is cut to it.
    const std::vector<uint8_t> jumbo = testing_support::TestFrame(3000, 0x37);
    ASSERT_EQ(Send(jumbo), VEK_SUCCESS);
    got = testing_support::ReceiveOnQueue(handle_, 0, 4000);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.length, 2048u);
    EXPECT_EQ(got.data, std::vector<uint8_t>(jumbo.begin(), jumbo.begin() + 2048));
    EXPECT_TRUE(Logged("2) Length of packet = 3000\n"));
}

TEST_F(QueuePairFramesTest, TheSendCqeFoundBecomesTheHeadAndTheNextWaitScansFromZero) {
    Start(0);
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> frame = testing_support::TestFrame(60, 0x11);
    // Each CQE consumed gives its CQ exactly one credit back.
    const uint32_t credits = Queues().CqCredits(Queues().NicId());
    ASSERT_NE(credits, 0u);
    for (int i = 0; i < 41; ++i) {
        ASSERT_EQ(Send(frame), VEK_SUCCESS) << i;
        ASSERT_EQ(Queues().CqCredits(Queues().NicId()), credits) << i;
    }
    VEK_QUIB_COMPLETION_QUEUE& cq = Block()->CompletionQueues[1];
    EXPECT_EQ(cq.Head, 40u);
    // A send CQE planted at entry 0 is found ahead of the device's at 41.
    const uint32_t planted = 0x81000000u | 60;
    VekCopyToDma(cq.Ring + 12, &planted, 4);
    ASSERT_EQ(Send(frame), VEK_SUCCESS);
    EXPECT_EQ(cq.Head, 0u);
    uint32_t word = 0;
    VekKtoUMemcpy(&word, cq.Ring + 41 * QUIB_NIC_CQE_BYTES + 12, 4);
    EXPECT_EQ(word, 0x81000000u | 60);  // still there
}

// Clearing a CQ zeroes each valid CQE (bit 31 of its word at +12) and gives
// the device one credit for each; an entry without that bit stays.
TEST_F(QueuePairFramesTest, ClearingACqZeroesItsValidEntriesAndCreditsThem) {
    Start(0);
    if (HasFatalFailure()) return;
    VEK_QUIB_COMPLETION_QUEUE& cq = Block()->CompletionQueues[1];
    auto plant = [&cq](uint32_t entry, uint32_t last_word) {
        const uint32_t words[4] = {0x1A2B3C4Du + entry, 0x5E6F7A8Bu, 0x9CADBECFu, last_word};
        VekCopyToDma(cq.Ring + entry * QUIB_NIC_CQE_BYTES, words, sizeof(words));
    };
    auto entry_words = [&cq](uint32_t entry) {
        std::vector<uint32_t> words(4);
        VekKtoUMemcpy(words.data(), cq.Ring + entry * QUIB_NIC_CQE_BYTES, 16);
        return words;
    };
    plant(3, 0x81000040u);
    plant(5, 0x71000040u);
    plant(cq.EntryCount - 1, 0x80000001u);
    const uint32_t credits = Queues().CqCredits(Queues().NicId());
    EXPECT_EQ(_VekQuibClearCompletionQueue(handle_, Queues().NicId()), VEK_SUCCESS);
    EXPECT_EQ(entry_words(3), std::vector<uint32_t>(4, 0));
    EXPECT_EQ(entry_words(cq.EntryCount - 1), std::vector<uint32_t>(4, 0));
    EXPECT_EQ(entry_words(5), (std::vector<uint32_t>{0x1A2B3C52u, 0x5E6F7A8Bu, 0x9CADBECFu, 0x71000040u}));
    EXPECT_EQ(Queues().CqCredits(Queues().NicId()), credits + 2);
}

TEST_F(QueuePairFramesTest, AnUnconfirmedSendKeepsItsBufferAndItsSlot) {
    Start(0);
    if (HasFatalFailure()) return;
    Queues().faults.no_send_completion = true;
    EXPECT_EQ(Send(testing_support::TestFrame(60, 0x21)), VEK_INITIALIZATION_FAILED);
    EXPECT_TRUE(Logged("Failed to recieve CQE after Attempt 10000 in check for NIC completion WQE \n"));
    EXPECT_EQ(FreeBuffers(), 31u);
    EXPECT_EQ(Block()->QueuePairs->SendConsumer, 0u);
    EXPECT_EQ(Block()->QueuePairs->OutstandingSends, 1u);
    EXPECT_EQ(Queues().wire().counters.sent, 1u);
    // The next start gives every buffer back.
    ASSERT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);
    EXPECT_EQ(FreeBuffers(), 32u);
}

TEST_F(QueuePairFramesTest, NoReceiveCompletionGivesUpWithoutTakingASlot) {
    Start(0);
    if (HasFatalFailure()) return;
    const auto got = testing_support::ReceiveOnQueue(handle_, 0, 2048);
    EXPECT_EQ(got.status, VEK_INITIALIZATION_FAILED);
    EXPECT_EQ(Block()->QueuePairs->ReceiveIndex, 0u);
    EXPECT_EQ(Queues().receive_credits(), 30u);
}

// A CQE whose error code (bits 16 to 23) is not 0 confirms nothing and
// delivers nothing: the lowest and the highest bit of the field each on
// their own. A send error keeps the frame off the wire and fails the wait
// as a missing completion does; a receive error is neither counted nor
// received, and takes no receive slot.
TEST_F(QueuePairFramesTest, ErrorCompletionsConfirmAndDeliverNothing) {
    Start(0);
    if (HasFatalFailure()) return;
    PhyLoopback(true);
    const std::vector<uint8_t> frame = testing_support::TestFrame(60, 0x53);
    for (const uint8_t code : {0x01, 0x80}) {
        SCOPED_TRACE(static_cast<int>(code));
        Queues().faults.completion_error = code;
        Queues().faults.send_error_next = 1;
        const uint64_t sent = Queues().wire().counters.sent;
        EXPECT_EQ(Send(frame), VEK_INITIALIZATION_FAILED);
        EXPECT_TRUE(Logged("Failed to recieve CQE after Attempt 10000 in check for NIC completion WQE \n"));
        EXPECT_EQ(Queues().wire().counters.sent, sent);
        ASSERT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);

        Queues().faults.receive_error_next = 1;
        ASSERT_EQ(Send(frame), VEK_SUCCESS);
        uint32_t pending = 0;
        ASSERT_EQ(VekGetReceiveResourceCountOnQueue(handle_, 0, &pending), VEK_SUCCESS);
        EXPECT_EQ(pending, 0u);
        EXPECT_EQ(testing_support::ReceiveOnQueue(handle_, 0, 2048).status, VEK_INITIALIZATION_FAILED);
        EXPECT_EQ(Block()->QueuePairs->ReceiveIndex, 0u);
        ASSERT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);
    }
    // Without the faults the same frame is confirmed and received.
    ASSERT_EQ(Send(frame), VEK_SUCCESS);
    const auto got = testing_support::ReceiveOnQueue(handle_, 0, 2048);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.data, frame);
}

// A CEQE naming another CQ ends the send wait at once with the failure,
// where a missing completion waits its 10,000 attempts of 10 us.
TEST_F(QueuePairFramesTest, ACeqeOfAnotherCqEndsTheSendWaitAtOnce) {
    Start(0);
    if (HasFatalFailure()) return;
    Queues().faults.foreign_ceqe_next = 1;
    const uint64_t before = Now();
    EXPECT_EQ(Send(testing_support::TestFrame(60, 0x29)), VEK_INITIALIZATION_FAILED);
    EXPECT_LT(Now() - before, 1'000'000u);  // well under the 100 ms of a full wait
    EXPECT_EQ(Queues().wire().counters.sent, 1u);
}

TEST_F(QueuePairFramesTest, LoadedFramesShareOneBufferAndAFullRingSendsOneLess) {
    Start(0);
    if (HasFatalFailure()) return;
    std::vector<uint8_t> frame = testing_support::TestFrame(60, 0x41);
    uint32_t count = 0xFFFFFFFFu;
    ASSERT_EQ(VekLoadPackets(handle_, 0, frame.data(), 60, 60, &count), VEK_SUCCESS);
    const int32_t buffer = Block()->QueuePairs->TxBufferNumbers[0];
    ASSERT_GE(buffer, 0);
    EXPECT_EQ(VekGetTransmitBuffer(handle_, static_cast<uint32_t>(buffer))->ReferenceCount, 32u);
    for (uint32_t slot = 0; slot < 32; ++slot) {
        EXPECT_EQ(Block()->QueuePairs->TxBufferNumbers[slot], buffer) << slot;
        EXPECT_EQ(SendWqeWord(slot, 24), SendWqeWord(0, 24)) << slot;
        EXPECT_EQ(SendWqeWord(slot, 0), 0x80000000u) << slot;
        EXPECT_EQ(SendWqeWord(slot, 12), 60u << 16) << slot;
    }
    EXPECT_EQ(Queues().wire().counters.sent, 0u);  // loading rings no doorbell

    ASSERT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);
    count = 32;
    ASSERT_EQ(VekTransmitPackets(handle_, 0, frame.data(), 60, 60, &count), VEK_SUCCESS);
    EXPECT_EQ(Queues().wire().counters.sent, 31u);
    EXPECT_EQ(Block()->QueuePairs->OutstandingSends, 31u);
}

// Every frame of the data is copied into the call's one buffer, which the
// WQEs share: the buffer ends up holding the frame copied last.
TEST_F(QueuePairFramesTest, TheSharedBufferHoldsTheLastFrameLoaded) {
    Start(0);
    if (HasFatalFailure()) return;
    std::vector<uint8_t> data = testing_support::TestFrame(120, 0x61);
    uint32_t count = 2;
    ASSERT_EQ(VekLoadPackets(handle_, 0, data.data(), 120, 60, &count), VEK_SUCCESS);
    ASSERT_EQ(count, 2u);
    const int32_t buffer = Block()->QueuePairs->TxBufferNumbers[0];
    ASSERT_GE(buffer, 0);
    EXPECT_EQ(Block()->QueuePairs->TxBufferNumbers[1], buffer);
    std::vector<uint8_t> held(60);
    VekKtoUMemcpy(held.data(), VekGetTransmitBuffer(handle_, static_cast<uint32_t>(buffer))->VirtualAddress, 60);
    EXPECT_EQ(held, std::vector<uint8_t>(data.begin() + 60, data.end()));
}

TEST_F(QueuePairFramesTest, AFrameLongerThanABufferOrAnEmptyPoolPostsNothing) {
    Start(0);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Send(testing_support::TestFrame(4097, 0x51)), VEK_QUIB_FRAME_TOO_LONG);
    while (_VekReserveTransmitBuffer(handle_, 0) >= 0) {
    }
    EXPECT_EQ(Send(testing_support::TestFrame(60, 0x51)), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Block()->QueuePairs->SendProducer, 0u);
    EXPECT_EQ(Queues().wire().counters.sent, 0u);
}

// The diagnostics' lock-step engine over the queue pair in PHY loopback.
class QueuePairLockStepTest : public testing::Test {
protected:
    void SetUp() override {
        machine_ = std::make_unique<testing_support::ScopedMachine>(QueuePairLines(3));
        ASSERT_EQ(VekInitializeOsEx(0), VEK_SUCCESS);
        ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_SUPPORTED_DEVICES, &list_), VEK_SUCCESS);
        node_ = DaktGetAdapterNode(list_, 0);
        ASSERT_NE(node_, nullptr);
        ASSERT_EQ(DaktInitializeAdapter(kOpenHardware, node_), VEK_SUCCESS);
        ASSERT_EQ(VekStartAdapter(node_->AdapterHandle), VEK_SUCCESS);
        VEK_LINK_SETTINGS settings = node_->AdapterHandle->LinkSettings;
        settings.LoopbackMode = 2;  // PHY loopback
        ASSERT_EQ(VekResetLink(node_->AdapterHandle, &settings, nullptr), VEK_SUCCESS);
        ASSERT_EQ(Board().phy(0).registers[kPhyLoopbackRegister], 0x4000u);
        parameters_ = DaktAllocateTxrxParameters(1);
        ASSERT_NE(parameters_, nullptr);
        parameters_->PacketSize = 1000;
        parameters_->VerifyReceiveData = 1;
        parameters_->IgnoreLinkStatus = 1;
    }
    void TearDown() override {
        if (parameters_ != nullptr) _VekFreeMemory(parameters_, "test", __LINE__);
        DaktFreeAdapterList(&list_);
        if (machine_ != nullptr) VekExitOs();
    }
    sim::queuepair::Board& Board() {
        sim::PciFunction* function = (*machine_)->pci->Find(0, 3, 0, 0);
        return dynamic_cast<sim::queuepair::QueuePairFunction*>(function->model.get())->board();
    }
    VEK_STATUS Run() {
        return _DaktGenericTestTransmitAndReceiveLockStep(node_, parameters_, node_->StationAddress, 0, nullptr,
                                                          &stop_);
    }

    std::unique_ptr<testing_support::ScopedMachine> machine_;
    DAKT_ADAPTER_NODE* list_ = nullptr;
    DAKT_ADAPTER_NODE* node_ = nullptr;
    DAKT_TXRX_PARAMETERS* parameters_ = nullptr;
    DAKT_STOP stop_ = 0;
};

TEST_F(QueuePairLockStepTest, AHundredFramesGoRoundAndALostOneEndsTheRun) {
    parameters_->PacketsToSend = 100;
    EXPECT_EQ(Run(), VEK_SUCCESS);
    EXPECT_EQ(node_->Statistics.PacketsSent, 100u);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 100u);
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 100u);
    EXPECT_EQ(node_->Statistics.DataCompareFailures, 0u);
    EXPECT_EQ(Board().queues(0).wire().counters.delivered, 100u);

    DaktClearStatistics(node_);
    parameters_->PacketsToSend = 5;
    Board().queues(0).wire().drop_next = 1;
    EXPECT_EQ(Run(), DAKT_EXPECTED_PACKET_NOT_RECEIVED);
}

}  // namespace
}  // namespace queuepair_test
