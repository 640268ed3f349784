// The queue-pair diagnostics node over the simulated adapter: its slots and
// supported tests, statistics, EEPROM test and lane check, the PHY loopback
// runs, the bulk same-packet test and the external and preconfigured
// loopbacks.
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "dakt_list.h"
#include "queuepair_fixture.h"
#include "vek_private.h"

namespace queuepair_test {
namespace {

// Without bit 31 the adapter is opened for information only, and slot 20 stays empty.
constexpr uint32_t kQpdUtility = 0x20000000u;
constexpr uint32_t kQpdFull = 0xE0000000u;  // with bit 31: the hardware and the PHY loopback slot
// Key into the model's PHY register map: 4 in the upper half, register 0xC000 in the lower. The
// tests look at its bit 0x4000, which is set while the PHY loops frames back.
constexpr uint32_t kQpdPhyLoopbackRegister = 4u << 16 | 0xC000;

// Counts occurrences in the whole log, moving on one character after each hit. Tests compare with
// 1 or 0 to show that a step ran exactly once or not at all, so a repeated message fails them too.
size_t QpdCount(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Holds one simulated machine, its adapter list and one initialised node at a time. A test calls
// `Open` first, then `StartLooped` and `Parameters` as needed, then the function under test.
// `node_` points into `list_`, so it is valid only until the next `Open` or `Stop`.
class QueuePairDaktTest : public testing::Test {
protected:
    void TearDown() override { Stop(); }
    // Undoes `Open` in reverse: the parameters and the adapter list go while the OS layer is up,
    // then that layer, then the machine beneath it. With no machine there is nothing else to undo,
    // so the call is harmless before the first `Open`.
    void Stop() {
        if (parameters_ != nullptr) _VekFreeMemory(parameters_, "test", __LINE__);
        parameters_ = nullptr;
        if (machine_ == nullptr) return;
        DaktFreeAdapterList(&list_);
        VekExitOs();
        machine_.reset();
    }
    // One adapter on bus 3 (two ports when asked, cabled to peer stations
    // when asked) and the node of `function` initialised with the flags.
    DAKT_ADAPTER_NODE* Open(const std::string& keys = "", uint32_t flags = kQpdFull, uint8_t function = 0,
                            bool cabled = false) {
        // Lets one test open several configurations in turn; each gets a fresh machine, board and
        // log.
        Stop();
        machine_ = std::make_unique<testing_support::ScopedMachine>(
            "kw-module installed\n" + QueuePairLines(3, keys, function != 0) +
            (cabled ? QueuePairCables(3, function != 0) : std::string()));
        // EXPECT is used here because the ASSERT macros can return only from a void function, and
        // this one hands back a node.
        EXPECT_EQ(VekInitializeOs(), VEK_SUCCESS);
        EXPECT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_SUPPORTED_DEVICES, &list_), VEK_SUCCESS);
        for (uint32_t i = 0; i < DaktGetAdapterCount(list_); ++i) {
            DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list_, i);
            // The function number is in the top three bits of `DeviceFunction`: function 1 is
            // stored as 0x20, and 0x20 >> 5 = 1.
            if ((node->Location.DeviceFunction >> 5) != function) continue;
            EXPECT_EQ(DaktInitializeAdapter(flags, node), VEK_SUCCESS);
            node_ = node;
            VekSetDebugPrintMask(0x900018);
            return node;
        }
        // Reached when no listed node has the wanted function. The null result is what the
        // callers' ASSERT_NE stops on, before they use `node_`.
        ADD_FAILURE() << "no node";
        return nullptr;
    }
    // Looks the board up through function 0 whichever port was opened, since both ports share one
    // board and are told apart by index. The return type is spelled out in full because this
    // method hides the `Board` type inside the class.
    sim::queuepair::Board& Board() {
        sim::PciFunction* function = (*machine_)->pci->Find(0, 3, 0, 0);
        return dynamic_cast<sim::queuepair::QueuePairFunction*>(function->model.get())->board();
    }
    std::string Log() { return testing_support::DebugLog(**machine_); }
    DAKT_TXRX_PARAMETERS* Parameters(uint64_t packets) {
        // Allocated once per `Open` and then reused. Only the fields below are reset by each call;
        // others, such as `GenerateRandomPacketSize` or `UseDaktHardwareStats`, keep what the test
        // last put there.
        if (parameters_ == nullptr) parameters_ = DaktAllocateTxrxParameters(1);
        parameters_->PacketsToSend = packets;
        parameters_->PacketSize = 300;
        parameters_->PacketFormat = 0xFF020000u;
        parameters_->PacketVerifyPercentage = 100;
        parameters_->VerifyReceiveData = 1;
        parameters_->ClearStatsCounts = 1;
        parameters_->AcceptBroadcastPackets = 1;
        return parameters_;
    }
    // The adapter started with its PHY looping frames back.
    void StartLooped() {
        VEK_ADAPTER_HANDLE handle = node_->AdapterHandle;
        ASSERT_EQ(VekStartAdapter(handle), VEK_SUCCESS);
        VEK_LINK_SETTINGS settings = handle->LinkSettings;
        settings.LoopbackMode = 2;
        ASSERT_EQ(VekResetLink(handle, &settings, nullptr), VEK_SUCCESS);
    }
    // Runs the bulk test with frames addressed to the adapter's own station. `Parameters` must
    // have been called since the last `Open`, because `parameters_` is null until then.
    VEK_STATUS Bulk() {
        return _DaktQuibTransmitAndReceiveSamePacket(node_, parameters_, node_->StationAddress, 0, nullptr, &stop_);
    }

    std::unique_ptr<testing_support::ScopedMachine> machine_;
    DAKT_ADAPTER_NODE* list_ = nullptr;
    DAKT_ADAPTER_NODE* node_ = nullptr;
    DAKT_TXRX_PARAMETERS* parameters_ = nullptr;
    // Shared by every run of a test and not cleared by `Open`. A test that runs again after the
    // flag was set has to zero it first, or the next run would end early.
    DAKT_STOP stop_ = 0;
};

// ---------------------------------------------------------------- node

std::map<uint32_t, std::string> QpdFilled(DAKT_ADAPTER_NODE* node) {
    std::map<uint32_t, std::string> filled;
    for (uint32_t slot = 3; slot < 3 + DAKT_TEST_SLOT_COUNT; ++slot) {
        if (!DaktIsSlotFilled(node, slot)) continue;
        const char* name = DaktGetSlotFunctionName(node, slot);
        filled[slot] = name != nullptr ? name : "(unnamed)";
    }
    return filled;
}

TEST_F(QueuePairDaktTest, TheMatcherFillsTheGoldenSlotsAndThePhyLoopbackOnlyWithBit31) {
    // The maps are compared whole, so a slot that is filled but not listed here fails the test
    // just as a missing one does.
    const std::map<uint32_t, std::string> utility = {
        {3, "_DaktQuibLoopback"},
        {4, "_DaktQuibTransmitAndReceiveSamePacket"},
        {5, "_DaktGenericTransmitSamePacket"},
        {6, "_DaktCustomBlastTransmit"},
        {8, "_DaktQuibUpdateTxStats"},
        {9, "_DaktQuibAllocateHwStats"},
        {14, "_DaktQuibAdapterSpecificInit"},
        {29, "_DaktGenericTestTransmit"},
        {30, "_DaktGenericTestBlastTransmit"},
        {31, "_DaktGenericTestReceive"},
        {32, "_DaktGenericPerformBerTransmit"},
        {33, "_DaktGenericPerformBerReceive"},
        {34, "_DaktGenericTestTransmitAndReceive"},
        {35, "_DaktGenericTestSender"},
        {36, "_DaktGenericTestResponder"},
        {37, "_DaktQuibTestEeprom"},
        {40, "_DaktGenericTestTransmitAndReceiveLockStep"},
        {41, "_DaktGenericTestTransmitAndReceiveIncPayload"},
        {49, "_DaktQuibPreconfiguredLoopbackTest"},
        {78, "_DaktCalculateCurrentWireSpeed"},
        {79, "_DaktQuibGetTotalBytesTransmitted"},
        {80, "_DaktQuibGetTotalBytesReceived"},
        {81, "_DaktQuibGetSupportedTests"},
        {82, "_DaktQuibExternalLoopbackTest"},
    };
    ASSERT_NE(Open("", kQpdUtility), nullptr);
    EXPECT_EQ(QpdFilled(node_), utility);
    ASSERT_NE(node_->HwStats, nullptr);

    // The utility's initialisation leaves the loopback kind; bit 31 sets it
    // from the PHY loopback test's support.
    node_->DefaultLoopbackMode = 7;
    // The 7 planted above is no mode the initialisation would choose, so finding it again proves
    // that the field was not written.
    EXPECT_EQ(_DaktQuibAdapterSpecificInit(node_, kQpdUtility), VEK_SUCCESS);
    EXPECT_EQ(node_->DefaultLoopbackMode, 7u);
    EXPECT_EQ(_DaktQuibAllocateHwStats(nullptr), 1u);

    ASSERT_NE(Open("", kQpdFull), nullptr);
    std::map<uint32_t, std::string> full = utility;
    full[20] = "_DaktQuibTestPhyLoopback";
    EXPECT_EQ(QpdFilled(node_), full);
    // With the default PHY the PHY loopback is supported and mode 2 is chosen; with phy-type=1 it
    // is not, and the default becomes mode 4.
    EXPECT_EQ(node_->DefaultLoopbackMode, 2u);
    ASSERT_NE(Open("phy-type=1", kQpdFull), nullptr);
    EXPECT_EQ(node_->DefaultLoopbackMode, 4u);

    // Another family's device is not claimed, and nothing is filled.
    DAKT_ADAPTER_NODE other = {};
    VEK_DEVICE_LOCATION location = node_->Location;
    // Only the bus changes, and the description puts nothing on bus 0x40. The matcher must refuse
    // and leave the zeroed node as it was.
    location.Bus = 0x40;
    EXPECT_EQ(_DaktQuibInitializeFunctionTable(location, &other), 0xC86A201Fu);
    EXPECT_EQ(other.DaktFuncTestEeprom, nullptr);

    // Every row of the table is built.
    std::vector<DAKT_SLOT_ROW> rows(_DaktQuibGetTableRows(nullptr, 0));
    // The first call, with no array, only returns the number of rows and sizes the vector; this
    // one fills it. The 25 rows are the 24 slots of the utility's map plus slot 20.
    ASSERT_EQ(_DaktQuibGetTableRows(rows.data(), static_cast<uint32_t>(rows.size())), 25u);
    for (const DAKT_SLOT_ROW& row : rows) EXPECT_EQ(row.Built, 1u) << row.Slot;
}

TEST_F(QueuePairDaktTest, SupportedTestsFollowThePhyTypeAndTheFlash) {
    struct Case {
        const char* keys;
        bool flash;  // opened with its flash information, which names a mapped part
        std::vector<DAKT_TEST_ID> ids;
    };
    // Tests 1 and 12 end every list. The PHY type decides what comes before them: 6 and 17 by
    // default, 8 for type 1, nothing for type 2. Test 63 joins only when flash information is
    // present.
    const Case cases[] = {
        {"", false, {6, 17, 1, 12}},
        {"phy-type=2", false, {1, 12}},
        {"phy-type=1", false, {8, 1, 12}},
        {"phy-type=1", true, {8, 63, 1, 12}},
    };
    for (const Case& c : cases) {
        ASSERT_NE(Open(c.keys, c.flash ? kQpdUtility | 0x40000000u : kQpdUtility), nullptr);
        // The model's open does not supply a mapped flash address here, so the test sets one by
        // hand; the list of supported tests is built when it is asked for and picks it up.
        if (c.flash) node_->AdapterHandle->FlashInfo.FlashPhysicalAddress = 0xF8000000u;
        std::vector<DAKT_TEST_ID> ids(6, 0xA5A5A5A5u);
        uint32_t count = 6;
        EXPECT_EQ(node_->DaktFuncGetSupportedTests(node_, &count, ids.data()), VEK_SUCCESS) << c.keys;
        ASSERT_EQ(count, c.ids.size()) << c.keys;
        EXPECT_EQ(std::vector<DAKT_TEST_ID>(ids.begin(), ids.begin() + count), c.ids) << c.keys;
        // The array starts full of markers, and the entry just past the count must still be one,
        // so nothing is written beyond what is reported.
        EXPECT_EQ(ids[count], 0xA5A5A5A5u);
    }
    // Too short an array: the first entries, the count needed, 0xC86A0002.
    std::vector<DAKT_TEST_ID> ids(4, 0xA5A5A5A5u);
    // Still on the last case's node, which supports four tests. Room for two gives the first two
    // ids and raises the count to 4, so a caller can allocate again and repeat the call.
    uint32_t count = 2;
    EXPECT_EQ(node_->DaktFuncGetSupportedTests(node_, &count, ids.data()), 0xC86A0002u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(ids, (std::vector<DAKT_TEST_ID>{8, 63, 0xA5A5A5A5u, 0xA5A5A5A5u}));
}

TEST_F(QueuePairDaktTest, ByteTotalsAndTheTransmitCountComeFromTheModulesCounters) {
    ASSERT_NE(Open(), nullptr);
    StartLooped();
    VEK_ADAPTER_HANDLE handle = node_->AdapterHandle;
    std::vector<uint8_t> frame = testing_support::TestFrame(333, 0x5B);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle, 0, frame.data(), 333, 500, nullptr), VEK_SUCCESS);
    }
    // A leftover value that the update must replace. Adding the three frames to it would give
    // 0x1237 instead of 3.
    node_->Statistics.PacketsSent = 0x1234;
    EXPECT_EQ(node_->DaktFuncUpdateTxStats(node_, nullptr), VEK_SUCCESS);
    EXPECT_EQ(node_->Statistics.PacketsSent, 3u);
    uint64_t bytes[2] = {0xA5A5A5A5u, 0xA5A5A5A5u};
    // The byte totals are taken from the node's statistics block, so it is filled here first.
    // Three frames of 333 bytes make 999 in each direction, because the loop returns every frame
    // sent.
    ASSERT_EQ(VekGetAdapterStatistics(handle, node_->HwStats, 152), VEK_SUCCESS);
    EXPECT_EQ(node_->DaktFuncGetTotalBytesTransmitted(node_, &bytes[0]), VEK_SUCCESS);
    EXPECT_EQ(node_->DaktFuncGetTotalBytesReceived(node_, &bytes[1]), VEK_SUCCESS);
    EXPECT_EQ(bytes[0], 999u);
    EXPECT_EQ(bytes[1], 999u);
}

// ---------------------------------------------------------------- EEPROM and lanes

TEST_F(QueuePairDaktTest, TheEepromTestChecksTheChecksumThenEverySectionSignature) {
    ASSERT_NE(Open("", kQpdUtility), nullptr);
    EXPECT_EQ(DaktTestEeprom(node_), VEK_SUCCESS);
    // Each line has to appear exactly once, which shows that the checksum step and the signature
    // step both ran and neither was repeated.
    for (const char* line : {"EEPROM Checksum check passed\n", "Validating EEPROM signature\n",
                             "EEPROM Signature check passed\n"}) {
        EXPECT_EQ(QpdCount(Log(), line), 1u) << line;
    }

    // Section 3 starts at word 9 + 4*4 + 4*16 = 89; its signature is word 91.
    ASSERT_NE(Open("words=91:0x4E41", kQpdUtility), nullptr);
    EXPECT_EQ(_DaktQuibTestEeprom(node_), 0xC86B8006u);
    EXPECT_EQ(QpdCount(Log(), "EEPROM Signature check failed\n"), 1u);
    EXPECT_EQ(QpdCount(Log(), "EEPROM Signature check passed\n"), 0u);

    // A broken checksum word fails before any signature is read.
    char keys[40];
    // Section 2 starts at word 25 and is 64 words long, so its last word, 25 + 63 = 88, holds the
    // checksum. The status is the same as for a bad signature; only the log shows which check
    // failed.
    std::snprintf(keys, sizeof(keys), "words=%u:0x1357", kSection2 + 63);
    ASSERT_NE(Open(keys, kQpdUtility), nullptr);
    EXPECT_EQ(_DaktQuibTestEeprom(node_), 0xC86B8006u);
    EXPECT_EQ(QpdCount(Log(), "Validating EEPROM signature\n"), 0u);
}

TEST_F(QueuePairDaktTest, TheLanesAreUpOnlyWithEveryStatusBitAndEverySyncBit) {
    struct Case {
        const char* keys;
        uint8_t up;
    };
    // The first number is the lane status, the second the sync bits. Status needs all of 0xF and
    // sync all of 0x0F0F0000; further bits do no harm. 0x7 and 0xE each lack one status bit,
    // 0x0F0E0000 lacks bit 16 and 0x070F0000 lacks bit 27, and one gap is enough for FALSE.
    const Case cases[] = {
        {"lanes=0xF:0x0F0F0000", TRUE},  {"lanes=0x3F:0xFFFFFFFF", TRUE}, {"lanes=0x7:0x0F0F0000", FALSE},
        {"lanes=0xF:0x0F0E0000", FALSE}, {"lanes=0xF:0x070F0000", FALSE}, {"lanes=0xE:0xFFFFFFFF", FALSE},
    };
    for (const Case& c : cases) {
        ASSERT_NE(Open(c.keys, kQpdUtility, 0, true), nullptr);
        EXPECT_EQ(_DaktQuibCheckLaneStatus(node_), c.up) << c.keys;
    }
    // Without a cable no lane is up.
    ASSERT_NE(Open("lanes=0x3F:0xFFFFFFFF", kQpdUtility), nullptr);
    EXPECT_EQ(_DaktQuibCheckLaneStatus(node_), FALSE);
    // Port 1 reads its own block of lane registers.
    ASSERT_NE(Open("", kQpdUtility, 1, true), nullptr);
    // Clearing port 0's sync bits must not affect the answer for port 1. A check that always read
    // the first block would return FALSE here.
    Board().lane_sync[0] = 0;
    EXPECT_EQ(_DaktQuibCheckLaneStatus(node_), TRUE);
    Board().lane_sync[1] = 0x0F0E0000u;
    EXPECT_EQ(_DaktQuibCheckLaneStatus(node_), FALSE);
}

// ---------------------------------------------------------------- loopback

TEST_F(QueuePairDaktTest, ThePhyLoopbackPassesAndLeavesThePortUnlooped) {
    ASSERT_NE(Open(), nullptr);
    DAKT_TXRX_PARAMETERS* parameters = Parameters(20);
    // Goes through the public entry, with no start of the adapter beforehand. Twenty frames
    // received, compared and delivered by the wire show that one run without loss was enough.
    ASSERT_EQ(DaktTestPhyLoopback(node_, *parameters, nullptr, 0, nullptr, &stop_), VEK_SUCCESS);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 20u);
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 20u);
    EXPECT_EQ(Board().queues(0).wire().counters.delivered, 20u);
    // The port is out of loopback afterwards, and so are the link settings.
    EXPECT_EQ(Board().phy(0).registers[kQpdPhyLoopbackRegister] & 0x4000u, 0u);
    EXPECT_EQ(node_->AdapterHandle->LinkSettings.LoopbackMode, 0u);

    // The family's mode run in the PHY loopback (2), and its preconfigured
    // run of kind 1 (PHY), leave it the same way.
    for (int way = 0; way < 2; ++way) {
        // Pass 0 calls the loopback runner with mode 2 and its own goal of 20 frames. Pass 1 calls
        // the preconfigured run, which picks its own frame count, so only relations between the
        // counters are checked for it.
        SCOPED_TRACE(way);
        ASSERT_NE(Open(), nullptr);
        // Called as the family's slot is, on a started adapter.
        ASSERT_EQ(VekStartAdapter(node_->AdapterHandle), VEK_SUCCESS);
        // Taken after the start and before the run, so the later comparison proves that frames
        // really crossed the PHY loop and were not merely counted in software.
        const uint64_t delivered = Board().queues(0).wire().counters.delivered;
        stop_ = 0;
        const VEK_STATUS result = way == 0 ? _DaktQuibRunLoopback(node_, Parameters(20), nullptr, 0, nullptr, &stop_, 2)
                                           : _DaktQuibRunPreconfiguredLoopback(node_, 1, &stop_);
        EXPECT_EQ(result, VEK_SUCCESS);
        EXPECT_GT(node_->Statistics.PacketsReceived, 0u);
        EXPECT_EQ(node_->Statistics.DataCompareSuccesses, node_->Statistics.PacketsReceived);
        EXPECT_GT(Board().queues(0).wire().counters.delivered, delivered) << "over the PHY's loop";
        if (way == 0) EXPECT_EQ(node_->Statistics.PacketsReceived, 20u);
        EXPECT_EQ(Board().phy(0).registers[kQpdPhyLoopbackRegister] & 0x4000u, 0u);
    }
    EXPECT_EQ(_DaktQuibRunPreconfiguredLoopback(nullptr, 1, &stop_), 1u);
}

TEST_F(QueuePairDaktTest, ARunThatLosesItsFirstFrameIsRunAgain) {
    ASSERT_NE(Open(), nullptr);
    ASSERT_EQ(VekStartAdapter(node_->AdapterHandle), VEK_SUCCESS);
    // Only the first frame is lost. That run gives up after its one frame and the second sends all
    // twenty, so 21 frames are sent while the statistics show only the 20 of the run that passed.
    Board().queues(0).wire().drop_next = 1;
    EXPECT_EQ(_DaktQuibTestPhyLoopback(node_, Parameters(20), nullptr, 0, nullptr, &stop_), VEK_SUCCESS);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 20u);
    EXPECT_EQ(Board().queues(0).wire().counters.sent, 21u);
    EXPECT_EQ(Board().queues(0).wire().counters.dropped, 1u);
}

TEST_F(QueuePairDaktTest, ALostFrameRunsTheLoopbackFiveTimes) {
    ASSERT_NE(Open(), nullptr);
    ASSERT_EQ(VekStartAdapter(node_->AdapterHandle), VEK_SUCCESS);
    // Far more losses than the test can use up, so no repeat can succeed. Each run stops at its
    // first lost frame, and after the fifth the failure is returned.
    Board().queues(0).wire().drop_next = 1000;
    VEK_LINK_SETTINGS settings = node_->AdapterHandle->LinkSettings;
    EXPECT_EQ(_DaktQuibTestPhyLoopback(node_, Parameters(10), &settings, 0, nullptr, &stop_), 0xC86B7014u);
    EXPECT_EQ(Board().queues(0).wire().counters.sent, 5u);  // one frame per run
    // The caller's settings and the PHY register must both be out of loopback after a failure as
    // well; otherwise the port would stay cut off from its cable.
    EXPECT_EQ(settings.LoopbackMode, 0u);
    EXPECT_EQ(Board().phy(0).registers[kQpdPhyLoopbackRegister] & 0x4000u, 0u);
}

// ---------------------------------------------------------------- bulk test

// Sets the stop flag at its `calls`th call; at its first it may preset the
// port's frame counter as if that many frames had gone before.
struct QpdStopper {
    DAKT_STOP* stop;
    // Calls still to go before the stop flag is set. Zero means that the flag is never set.
    uint32_t calls;
    sim::queuepair::Board* board = nullptr;
    uint32_t preset = 0;
    // A static function, since the callback is registered as a plain pointer with a context; the
    // context carries the object.
    static void Run(void* context) {
        auto* self = static_cast<QpdStopper*>(context);
        if (self->board != nullptr) self->board->SetIndexedBits(0x210C, self->preset, true);
        // Forgetting the board makes the preset a one-time step. Setting the counter again on
        // later calls would wipe out the frames counted since.
        self->board = nullptr;
        // The test for zero comes before the decrement, so the unsigned count does not wrap once
        // it is used up. With 4, the fourth call sets the flag and later calls do nothing.
        if (self->calls > 0 && --self->calls == 0) *self->stop = 1;
    }
};

TEST_F(QueuePairDaktTest, TheBulkTestRunsAnEndlessGoalUntilTheStopFlag) {
    ASSERT_NE(Open(), nullptr);
    StartLooped();
    // 0xFFFFFFFF is the goal that stands for no end: the run has to be stopped from outside, here
    // by the fourth callback.
    Parameters(0xFFFFFFFFull);
    QpdStopper stopper{&stop_, 4};
    ASSERT_EQ(DaktRegisterTxRxCallback(node_, QpdStopper::Run, 1, &stopper), VEK_SUCCESS);
    EXPECT_EQ(Bulk(), VEK_SUCCESS);
    EXPECT_EQ(stop_, 1);
    const uint64_t wire = Board().queues(0).wire().counters.sent;
    // A round is 31 frames, so more than 31 on the wire shows that the transmitter was fed again
    // after its first load.
    EXPECT_GT(wire, 31u);
    EXPECT_EQ(node_->Statistics.PacketsSent, wire);
    EXPECT_GT(node_->Statistics.PacketsReceived, 0u);
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, node_->Statistics.PacketsReceived);
    // The run changes the packet format in the caller's own parameters. A caller that reuses them
    // has to set the format again, as `Parameters` does on every call.
    EXPECT_EQ(parameters_->PacketFormat, 0xFF060001u);
    EXPECT_EQ(QpdCount(Log(), "keep transmitting as fast as possible (move tail to head - 1).\n"), 1u);
}

TEST_F(QueuePairDaktTest, AGoalAboveThirtyTwoBitsEndsTheBulkTestWhenReached) {
    // The hardware's transmit counter has counted 0xFFFFFFFF frames already:
    // the first round's frames reach a goal of 2^32, never 0xFFFFFFFF.
    for (const uint64_t goal : {0x100000000ull, 0xFFFFFFFFull}) {
        ASSERT_NE(Open(), nullptr);
        StartLooped();
        // Counts with the hardware's transmit counter, the one the stopper presets. Without this
        // the preset would not count towards the goal.
        Parameters(goal)->UseDaktHardwareStats = 1;
        // Presets the counter at the first callback and stops the run at the eighth. The stop is
        // needed for the endless goal only; the finite one must end before it, which the value of
        // `stop_` shows.
        QpdStopper stopper{&stop_, 8, &Board(), 0xFFFFFFFFu};
        ASSERT_EQ(DaktRegisterTxRxCallback(node_, QpdStopper::Run, 1, &stopper), VEK_SUCCESS);
        stop_ = 0;
        EXPECT_EQ(Bulk(), VEK_SUCCESS);
        EXPECT_EQ(stop_, goal == 0xFFFFFFFFull ? 1 : 0) << goal;
        // 0xFFFFFFFF plus one round of 31 is 0x10000001E, just over the goal of 0x100000000. The
        // total has to be kept in 64 bits, since cut to 32 bits it would be 0x1E and the goal
        // would never be reached.
        EXPECT_GE(node_->Statistics.PacketsSent, 0x100000000ull);
        // One round of 31 frames reaches 2^32; the endless goal goes on.
        const uint64_t wire = Board().queues(0).wire().counters.sent;
        if (goal == 0xFFFFFFFFull) {
            EXPECT_GT(wire, 31u);
        } else {
            EXPECT_EQ(wire, 31u);
        }
    }
}

TEST_F(QueuePairDaktTest, WithoutVerificationTheBulkTestStillSendsAndCountsFrames) {
    ASSERT_NE(Open(), nullptr);
    StartLooped();
    Parameters(100)->VerifyReceiveData = 0;
    EXPECT_EQ(Bulk(), VEK_SUCCESS);
    // The total is exact although 100 is not a multiple of a 31-frame round, so the last round
    // must be cut short to fit the goal.
    EXPECT_EQ(node_->Statistics.PacketsSent, 100u);
    EXPECT_EQ(Board().queues(0).wire().counters.sent, 100u);
    EXPECT_GT(node_->Statistics.PacketsReceived, 0u);
    // Only an upper bound: without verification the run may end before it has picked up every
    // frame that the wire delivered.
    EXPECT_LE(node_->Statistics.PacketsReceived, Board().queues(0).wire().counters.delivered);
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 0u);
}

TEST_F(QueuePairDaktTest, UsedUpResourcesEndTheBulkTestAndPassOnlyWithoutVerification) {
    // Every transmit buffer taken: nothing can be loaded or sent.
    ASSERT_NE(Open(), nullptr);
    StartLooped();
    // Reserves buffers until the call returns a negative index and never gives them back, so both
    // runs below find none free.
    while (_VekReserveTransmitBuffer(node_->AdapterHandle, 0) >= 0) {
    }
    Parameters(1000)->VerifyReceiveData = 0;
    EXPECT_EQ(Bulk(), VEK_SUCCESS);
    EXPECT_EQ(node_->Statistics.PacketsSent, 0u);
    EXPECT_EQ(Board().queues(0).wire().counters.sent, 0u);

    // `Parameters` switches verification on again. The same empty run now fails, since a verified
    // test that received nothing has proved nothing.
    Parameters(1000);
    EXPECT_EQ(Bulk(), 0xC86B7014u);
    EXPECT_EQ(QpdCount(Log(), "No packet was received\n"), 1u);
}

TEST_F(QueuePairDaktTest, TheBulkTestFailsABadFrameFallsBackAndNeedsALink) {
    ASSERT_NE(Open(), nullptr);
    StartLooped();
    Parameters(40);
    Board().queues(0).wire().corrupt_next = 1;
    EXPECT_EQ(Bulk(), 0x486B701Au);

    ASSERT_EQ(VekResetAdapter(node_->AdapterHandle), VEK_SUCCESS);
    // The bulk path sends one and the same packet over and over, so random sizes do not fit it and
    // the run is handed to the ordinary transmit and receive loop.
    Parameters(5)->GenerateRandomPacketSize = 1;
    EXPECT_EQ(Bulk(), VEK_SUCCESS);
    EXPECT_EQ(QpdCount(Log(), "Entering _DaktQuibTransmitAndReceive instead of bulk transmit\n"), 1u);
    EXPECT_EQ(node_->Statistics.PacketsSent, 5u);

    // Has to be cleared by hand, because `Parameters` does not touch this field and the run would
    // take the fallback again.
    Parameters(5)->GenerateRandomPacketSize = 0;
    Board().link_up[0] = false;
    // Dropping the link alone is not enough: a PHY in loopback reports a link without a cable, so
    // its loopback register has to go as well.
    Board().phy(0).registers.erase(kQpdPhyLoopbackRegister);
    EXPECT_EQ(Bulk(), 0xC86A2008u);
    EXPECT_EQ(QpdCount(Log(), "_DaktTransmitAndReceive: Quitting because no link.\n"), 1u);
}

// ---------------------------------------------------------------- external and preconfigured loopback

TEST_F(QueuePairDaktTest, TheExternalLoopbackRunsAt10GigThroughAPlug) {
    ASSERT_NE(Open("phy-type=1 plug=loopback"), nullptr);
    // One frame count per speed. This family runs at 10 Gb/s only and uses the third entry, so
    // twelve frames are asked for.
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = {{0, 0, 12, 0, 0, 0, 0}};
    char message[80];
    // Fills the buffer with text, so the empty string expected after a success must have been
    // written by the test function.
    std::memset(message, 'x', sizeof(message));
    message[79] = '\0';
    EXPECT_EQ(_DaktQuibExternalLoopbackTest(node_, &counts, message, &stop_), VEK_SUCCESS);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(Board().queues(0).wire().counters.delivered, 12u);
    EXPECT_EQ(QpdCount(Log(), "External Loopback success - 0 data verify failure, 12 data successes\n"), 1u);
    EXPECT_EQ(node_->AdapterHandle->LinkSettings.LoopbackMode, 0u);

    // A count in another entry does not replace the third one. The call is refused with status 1
    // and the failure cause says which count is needed.
    counts.Packets[2] = 0;
    counts.Packets[0] = 5;
    _DaktClearFailureCause();
    EXPECT_EQ(_DaktQuibExternalLoopbackTest(node_, &counts, message, &stop_), 1u);
    EXPECT_STREQ(_DaktFailureCause(), "No frame count was given in the third count, which this adapter's one speed "
                                      "(10 Gb/s) takes\n");
    EXPECT_EQ(_DaktQuibExternalLoopbackTest(node_, nullptr, message, &stop_), 1u);

    // The same adapter without the plug. Nothing answers at the forced speed, so the run ends at
    // the link check with its own status instead of a data error.
    ASSERT_NE(Open("phy-type=1"), nullptr);
    counts.Packets[2] = 3;
    EXPECT_EQ(_DaktQuibExternalLoopbackTest(node_, &counts, message, &stop_), 0xC86B7017u);
    // The message names the speed number the test hands on (1000); the
    // cause names the 10 Gb/s the link is forced to.
    EXPECT_STREQ(message, "External Loopback Test failed loopback at 1000Mbps.\n");
    EXPECT_EQ(QpdCount(Log(), "Performing Ext. Loopback @ 1000Mbps ...\n"), 1u);
    EXPECT_STREQ(_DaktFailureCause(), "The adapter reports no link at 10000 Mb/s: nothing in the port links at "
                                      "that speed (no loopback plug is fitted, or the far end of the cable does "
                                      "not run that speed)\n");
    EXPECT_EQ(QpdCount(Log(), "External loopback at 10Gig failed. Quitting\n"), 1u);
}

// Any kind other than 1 leads to the MAC loopback. Its slot is empty for this family, so the call
// returns an error status after logging its path, and no frame reaches the wire.
TEST_F(QueuePairDaktTest, ThePreconfiguredLoopbackOtherThanPhyRunsTheMacLoopback) {
    ASSERT_NE(Open(), nullptr);
    // The family has no MAC loopback: its slot stays empty.
    EXPECT_EQ(_DaktQuibPreconfiguredLoopbackTest(node_, 0, &stop_), 0xC86A0003u);
    EXPECT_EQ(QpdCount(Log(), "_DaktQuibPreconfiguredLoopbackTest\n"), 1u);
    EXPECT_EQ(QpdCount(Log(), "Running MAC loopback\n"), 1u);
    EXPECT_EQ(Board().queues(0).wire().counters.sent, 0u);
}

}  // namespace
}  // namespace queuepair_test

namespace queuepair_test {
namespace {

// As a user meets the family on the built-in machine through run-dakt.
TEST(QueuePairRunDakt, ListsBothPortsRunsTheEepromTestAndTheLaneCheck) {
    const std::string machine = sim::Machine::BuiltInDescription();
    testing_support::RunResult list = testing_support::RunDakt(machine, {"list", "--flags", "0x20000000"});
    EXPECT_EQ(list.exit_status, 0) << list.errors;
    for (const char* row : {"NIC 12 0000:0d:00.0 1678:0100 1678:0001 MAC 0x40001 status 0x00000000 Success\n",
                            "NIC 13 0000:0d:00.1 1678:0100 1678:0001 MAC 0x40001 status 0x00000000 Success\n"}) {
        const size_t at = list.output.find(row);
        ASSERT_NE(at, std::string::npos) << list.output;
        // Cuts out the text of one adapter, up to the next "NIC ". The search starts one character
        // on so that it does not find the row itself; for the last adapter `find` returns npos and
        // `substr` takes the rest.
        const std::string node = list.output.substr(at, list.output.find("NIC ", at + 1) - at);
        EXPECT_NE(node.find("  test 1 EEPROM\n  test 12 Network\n"), std::string::npos) << node;
        EXPECT_NE(node.find("  37: _DaktQuibTestEeprom\n"), std::string::npos) << node;
        EXPECT_EQ(node.find("  20: "), std::string::npos) << node;  // no PHY loopback slot for the utility
    }
    testing_support::RunResult eeprom =
        testing_support::RunDakt(machine, {"test", "12", std::to_string(dakt_test::kEeprom)});
    EXPECT_EQ(eeprom.exit_status, 0) << eeprom.output << eeprom.errors;
    // One string spans both lines, so the passing signature check must be followed directly by the
    // end of the test and its status.
    EXPECT_NE(eeprom.output.find("EEPROM Signature check passed\nEEPROM Test ending returning 00000000 - Success\n"
                                 "status 0x00000000 Success\n"),
              std::string::npos)
        << eeprom.output;
    // Unwired, the port's lanes are down; on a cable to a peer they are up.
    testing_support::RunResult lanes = testing_support::RunDakt(machine, {"call", "13", "_DaktQuibCheckLaneStatus"});
    EXPECT_EQ(lanes.output, "lane status FALSE\nstatus 0xC86A2008 Adapter has no link\n");
    // Only the wire line is added to the same description, so the cable alone turns the answer
    // from FALSE with the no-link status into TRUE with success.
    lanes = testing_support::RunDakt(machine + std::string("wire 0000:0d:00.1 peer\n"),
                                     {"call", "13", "_DaktQuibCheckLaneStatus"});
    EXPECT_EQ(lanes.output, "lane status TRUE\nstatus 0x00000000 Success\n");
}

}  // namespace
}  // namespace queuepair_test
