// The transmit/receive parameter record and the test entries that take it,
// over one simulated adapter claimed by a fake family, with recorders in the
// node's slots and in the engine table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_list.h"
#include "fake_family.h"
#include "sim_kwmodule.h"
#include "sim_machine.h"
#include "test_support.h"
#include "vek_device.h"

namespace test_txrx_entries_cases {

using testing_support::FakeFamily;
using testing_support::ScopedMachine;

// The function sits on bus 04, the number the tests pass as testing_support::Location(4) when they
// let a fake family claim it. Change the bus here and the claims, the peer test's location and its
// check of Location.Bus must change with it.
const char* const kTxRxMachine =
    "pci 0000:04:00.0 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000 bar0=mem:0xf0400000:128K\n";

// What the adapter and the engines were asked, and what they answer.
struct Record {
    // Names are appended in call order and many tests compare the whole list, so the sequence of
    // adapter and engine calls is checked as well as their presence. The recorders that push
    // nothing, such as GetLinkCapabilities, GetLinkState, PollForValidLink and BuildPacket, never
    // show up in those lists.
    std::vector<std::string> calls;
    VEK_STATUS reset_answer = VEK_SUCCESS;
    // The default makes SetTransmitUnit fail, which the first half of the IOV test uses to reach
    // its transmit unit error. A test that needs the units to come up must set this to VEK_SUCCESS
    // itself, again after each new Record.
    VEK_STATUS unit_answer = VEK_NOT_IMPLEMENTED;  // the unit and descriptor-type set-ups
    uint32_t capabilities = 0;
    // Zero means no speed was forced: GetLinkState then reports
    // current.AutoNegAdvertisedSpeedDuplex instead.
    uint32_t link_speed = 0;
    VEK_LINK_SETTINGS current = {};
    // Copies of each requested structure, taken at the call, so that a test can read them after
    // the caller's own structure is gone.
    std::vector<VEK_LINK_SETTINGS> link_resets;
    uint32_t msix_mask = 0;
    uint32_t offload_capabilities = 0;
    VEK_FLASH_INFO flash = {};
    VEK_STATUS flash_answer = VEK_SUCCESS;
    // Engines.
    uint16_t built_length = 0;
    uint8_t built_destination[6] = {};
    uint8_t link_up = 1;
    std::vector<VEK_STATUS> engine_answers;  // answered in turn, the last one repeated
    std::vector<uint32_t> packets_asked;
    std::vector<uint32_t> test_states;
    std::vector<uint64_t> attempt_times_ms;
    DAKT_ADAPTER_NODE* node = nullptr;
    // The queues set last, and what each start of the adapter was given.
    uint32_t tx_queue = 0xEEEEEEEEu;
    // The starting value 0xEEEEEEEE matches no queue number used here, so a queue that was never
    // set cannot pass for one set to 0.
    uint32_t rx_queue = 0xEEEEEEEEu;
    // The parameters are kept only as present or NULL, and the link settings as the bare pointer.
    // Tests compare that pointer and do not read through it, since what it points to may have
    // ended with the call.
    struct Start {
        bool parameters;
        VEK_LINK_SETTINGS* link_settings;
        uint8_t units;
    };
    std::vector<Start> starts;
};
// The recorders are lambdas without captures, so this global is how they and the tests share
// state. Assigning a new Record in the middle of a test empties the call list, and it also puts
// the answers, capabilities and link settings back to their defaults; whatever the next step needs
// must be set after it.
Record g;

// Adds one for each entry equal to the whole name, so "ResetLink" is not counted for
// "ResetAdapter". The count runs from the last time g.calls was emptied, which is why later checks
// in a test often expect a running total.
int Count(const std::string& call) {
    int n = 0;
    for (const auto& c : g.calls) n += c == call;
    return n;
}

// With {0xC86B7014, 0x11} the first call returns 0xC86B7014 and removes it, and every later call
// returns 0x11 because the last entry stays. An empty list answers success. The responder finder
// and the lock-step engines draw on the same list, so the order of the answers must follow the
// order in which the engines are called.
VEK_STATUS NextAnswer() {
    if (g.engine_answers.empty()) return VEK_SUCCESS;
    VEK_STATUS answer = g.engine_answers.front();
    if (g.engine_answers.size() > 1) g.engine_answers.erase(g.engine_answers.begin());
    return answer;
}

// Whole milliseconds, rounded down by the integer division. Tests look only at differences between
// two readings, so the starting point of the clock does not matter.
uint64_t NowMs() { return VekGetTimeStamp() / VekGetTimeStampsPerMillisecond(); }

// Installed as the fake family's fill function. OffloadCapabilities is copied from g at the moment
// this runs, so a later change to g.offload_capabilities does not reach an adapter already filled.
// The functions read g each time they are called, so changes to the other answers take effect at
// once.
void FillAdapter(VEK_ADAPTER_STRUCTURE* adapter) {
    adapter->OffloadCapabilities = g.offload_capabilities;
    auto& f = adapter->Functions;
    f.ResetAdapter = [](VEK_ADAPTER_HANDLE) -> VEK_STATUS {
        g.calls.push_back("ResetAdapter");
        return g.reset_answer;
    };
    f.StopAdapter = [](VEK_ADAPTER_HANDLE) -> VEK_STATUS {
        g.calls.push_back("StopAdapter");
        return VEK_SUCCESS;
    };
    f.SetTransmitUnit = [](VEK_ADAPTER_HANDLE, BOOLEAN) -> VEK_STATUS {
        g.calls.push_back("SetTransmitUnit");
        return g.unit_answer;
    };
    f.SetReceiveUnit = [](VEK_ADAPTER_HANDLE, BOOLEAN) -> VEK_STATUS {
        g.calls.push_back("SetReceiveUnit");
        return g.unit_answer;
    };
    f.SetTxDescriptorType = [](VEK_ADAPTER_HANDLE, uint32_t) -> VEK_STATUS {
        g.calls.push_back("SetTxDescriptorType");
        return g.unit_answer;
    };
    f.SetRxDescriptorType = [](VEK_ADAPTER_HANDLE, uint32_t) -> VEK_STATUS {
        g.calls.push_back("SetRxDescriptorType");
        return g.unit_answer;
    };
    f.SetCurrentTxQueue = [](VEK_ADAPTER_HANDLE, uint32_t queue) -> VEK_STATUS {
        g.calls.push_back("SetCurrentTxQueue");
        g.tx_queue = queue;
        return VEK_SUCCESS;
    };
    f.SetCurrentRxQueue = [](VEK_ADAPTER_HANDLE, uint32_t queue) -> VEK_STATUS {
        g.calls.push_back("SetCurrentRxQueue");
        g.rx_queue = queue;
        return VEK_SUCCESS;
    };
    f.GetLinkSettings = [](VEK_ADAPTER_HANDLE, void* settings) -> VEK_STATUS {
        g.calls.push_back("GetLinkSettings");
        // The slot takes an untyped pointer and the whole structure is copied, so the caller's
        // buffer must hold a full VEK_LINK_SETTINGS.
        std::memcpy(settings, &g.current, sizeof(g.current));
        return VEK_SUCCESS;
    };
    f.ResetLink = [](VEK_ADAPTER_HANDLE, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS*) -> VEK_STATUS {
        g.calls.push_back("ResetLink");
        // Only the requested settings are kept; the second settings pointer is left unnamed and
        // nothing is written through it.
        g.link_resets.push_back(*requested);
        return VEK_SUCCESS;
    };
    // Four tuple filters and none of another type. RandomTupleFiltersStayInsideTheTable sizes its
    // table by this 4 and uses 5 as the first count to be refused.
    f.GetFilterCount = [](VEK_ADAPTER_HANDLE, uint32_t type) -> uint32_t { return type == VEK_FILTER_TYPE_TUPLE ? 4 : 0; };
    // The limit behind RandomSecurityAssociationsStayInsideTheTable: its table has 8 entries and a
    // count of 9 is refused.
    f.GetIpSecMaxSaCount = [](VEK_ADAPTER_HANDLE) -> uint32_t { return 8; };
    f.GetLinkCapabilities = [](VEK_ADAPTER_HANDLE, uint32_t* capabilities) -> VEK_STATUS {
        *capabilities = g.capabilities;
        return VEK_SUCCESS;
    };
    f.GetLinkState = [](VEK_ADAPTER_HANDLE, void* state) -> VEK_STATUS {
        // Only the speed is written; the other fields of the state stay as the caller left them. A
        // nonzero link_speed wins, which lets a test report a link at another speed than the one
        // asked for.
        static_cast<VEK_LINK_STATE*>(state)->LinkSpeedDuplex = g.link_speed != 0 ? g.link_speed : g.current.AutoNegAdvertisedSpeedDuplex;
        return VEK_SUCCESS;
    };
    // Reports MSI-X as present and hands out the mask. The other three outputs are not written.
    f.GetMsiXCapabilities = [](VEK_ADAPTER_HANDLE, uint32_t* mask, uint64_t*, uint32_t*, uint32_t*,
                               BOOLEAN* present) -> VEK_STATUS {
        *mask = g.msix_mask;
        *present = 1;
        return VEK_SUCCESS;
    };
    f.GetFlashInfoStructure = [](VEK_ADAPTER_HANDLE, VEK_FLASH_INFO* info) -> VEK_STATUS {
        *info = g.flash;
        return g.flash_answer;
    };
}

// Engines that record and answer from the list.
void InstallRecordingEngines() {
    Global_DaktEngines = Global_DaktEngineStandIns;
    Global_DaktEngines.BuildPacket = [](DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, uint8_t* destination, uint16_t length,
                                        void*, uint8_t*) -> uint32_t {
        // The length is recorded as the entry passes it on, so a cut made by the entry shows here.
        // The return value is a fixed 64 whatever the length, which lets a test see that the
        // engine's answer is handed back unchanged.
        g.built_length = length;
        std::memcpy(g.built_destination, destination, 6);
        return 64;
    };
    // Records the destination only, so a test can check the address this path chose but not the
    // lengths it passed.
    Global_DaktEngines.BuildPacketFromFormat = [](DAKT_ADAPTER_NODE*, uint8_t* destination, uint32_t, uint32_t,
                                                  uint32_t, void*, uint16_t, uint8_t*) -> uint32_t {
        std::memcpy(g.built_destination, destination, 6);
        return 64;
    };
    Global_DaktEngines.StartAdapterForTest = [](DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS* parameters,
                                                VEK_LINK_SETTINGS* link_settings, uint8_t units) -> uint8_t {
        g.calls.push_back("StartAdapterForTest");
        // The 1 returned below tells the entry that the adapter started, so it goes on to its slot
        // or engine.
        g.starts.push_back({parameters != nullptr, link_settings, units});
        return 1;
    };
    Global_DaktEngines.PollForValidLink = [](DAKT_ADAPTER_NODE*, DAKT_STOP*, uint32_t, uint8_t) -> uint8_t {
        // Setting g.link_up to 0 makes the link check fail, which DaktTestLockStepWithLinkCheck
        // reports as 0xC86A2008.
        return g.link_up;
    };
    Global_DaktEngines.FindResponder = [](DAKT_ADAPTER_NODE* node, uint8_t* address, VEK_LINK_SETTINGS*,
                                          DAKT_STOP*) -> VEK_STATUS {
        g.calls.push_back("FindResponder");
        // The state is read while the engine runs, because an entry may change node->TestState
        // again before it returns.
        g.test_states.push_back(node->TestState);
        const uint8_t responder[6] = {0x02, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};
        // The address is written before the answer is drawn, so it is filled in even when the
        // answer is a failure. ResponderIsLookedForOnAStartedAdapter relies on this: it gets
        // 0x486B7001 and still compares the address.
        std::memcpy(address, responder, 6);
        return NextAnswer();
    };
    Global_DaktEngines.TestLockStepWithResponder = [](DAKT_ADAPTER_NODE* node, uint32_t packets, VEK_LINK_SETTINGS*,
                                                      uint32_t, void*, uint32_t, uint8_t*, DAKT_STOP*) -> VEK_STATUS {
        g.calls.push_back("LockStepWithResponder");
        // Packet count, test state and time are pushed together, so index k in the three lists
        // describes the same attempt, except that test_states also holds the entries made by
        // FindResponder before them.
        g.packets_asked.push_back(packets);
        g.test_states.push_back(node->TestState);
        g.attempt_times_ms.push_back(NowMs());
        return NextAnswer();
    };
    Global_DaktEngines.GenericTestTransmitAndReceiveLockStep =
        [](DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, uint8_t*, uint16_t, void*, DAKT_STOP*) -> VEK_STATUS {
        g.calls.push_back("GenericLockStep");
        return NextAnswer();
    };
}

// One simulated adapter, opened through a fake family, with recording engines in place. The
// machine is built by the constructor and so exists before SetUp uses it, and it outlives
// TearDown, which still calls the library. Tests fill the empty slots of node_ themselves and read
// the result from g.
class TxRxEntries : public testing::Test {
protected:
    TxRxEntries() : machine_(kTxRxMachine) {}
    void SetUp() override {
        // Must come first: FillAdapter and the recorders read g while the adapter is being listed
        // and initialised, and leftovers of the previous test would otherwise leak into it.
        g = Record();
        ASSERT_EQ(VekInitializeOsEx(0), 0u);
        family_ = &testing_support::InstallFakeFamily(0);
        // The claim and the fill function are set before the list is built and the adapter
        // initialised, so that both find a family that owns bus 4 and has its functions.
        family_->claimed.push_back(testing_support::Location(4));
        family_->fill = FillAdapter;
        InstallRecordingEngines();
        ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_ALL_DEVICES, &list_), 0u);
        node_ = DaktGetAdapterNode(list_, 0);
        ASSERT_EQ(DaktInitializeAdapter(0x80000000u, node_), 0u);
        g.node = node_;
        // Drops the calls made while the adapter was initialised, so that a test can compare the
        // complete list with the calls of its own entry.
        g.calls.clear();
    }
    // The engine table is global and outlives the fixture, so it is put back for tests that do not
    // install recorders. The adapter list is freed before VekExitOs, while the library is still
    // initialised.
    void TearDown() override {
        Global_DaktEngines = Global_DaktEngineStandIns;
        DaktFreeAdapterList(&list_);
        VekExitOs();
    }
    bool Logged(const std::string& text) { return testing_support::Logged(*machine_, text); }

    ScopedMachine machine_;
    FakeFamily* family_ = nullptr;
    DAKT_ADAPTER_NODE* list_ = nullptr;
    DAKT_ADAPTER_NODE* node_ = nullptr;
};

// Starts from all zero bytes and sets only the packet format, so a test has to name each further
// field it depends on. Verification, resets and repeats on missing packets are therefore at their
// zero setting unless a test changes them.
DAKT_TXRX_PARAMETERS Parameters() {
    DAKT_TXRX_PARAMETERS parameters;
    std::memset(&parameters, 0, sizeof(parameters));
    parameters.PacketFormat = 0xFF020001u;
    return parameters;
}

}  // namespace test_txrx_entries_cases

using namespace test_txrx_entries_cases;

TEST(TxRxParameters, AllocationZeroesAndDefaultsSetTwoFields) {
    DAKT_TXRX_PARAMETERS* plain = DaktAllocateTxrxParameters(0);
    DAKT_TXRX_PARAMETERS* defaults = DaktAllocateTxrxParameters(1);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(defaults, nullptr);
    DAKT_TXRX_PARAMETERS zero;
    // The comparison below covers every byte of the structure, padding included, so the reference
    // is cleared with memset rather than by initialising its members.
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(std::memcmp(plain, &zero, sizeof(zero)), 0);
    EXPECT_EQ(defaults->ClearStatsCounts, 1);
    EXPECT_EQ(defaults->PacketFormat, 0xFF020000u);
    // Once the two defaults are put back to zero the record must equal the zeroed one byte for
    // byte. This proves that no third field was given a default, without naming the fields.
    defaults->ClearStatsCounts = 0;
    defaults->PacketFormat = 0;
    EXPECT_EQ(std::memcmp(defaults, &zero, sizeof(zero)), 0);
    _VekFreeMemory(plain, "test", __LINE__);
    _VekFreeMemory(defaults, "test", __LINE__);
}

// The offsets fix the layout: the first image takes bytes 24 to 39, the context image bytes 40 to
// 55, and the flag follows at 56. A field inserted before any of these moves them and fails the
// test, even if the total stays 248.
TEST(TxRxParameters, TheTransmitDescriptorHoldsTwoImagesAndTheirFlag) {
    EXPECT_EQ(sizeof(DAKT_TXRX_PARAMETERS), 248u);
    EXPECT_EQ(offsetof(DAKT_TXRX_PARAMETERS, TransmitDescriptor), 24u);
    EXPECT_EQ(offsetof(DAKT_TXRX_PARAMETERS, TransmitDescriptor.CustomContextDescriptor), 40u);
    EXPECT_EQ(offsetof(DAKT_TXRX_PARAMETERS, TransmitDescriptor.UseCustomDescriptors), 56u);
    EXPECT_EQ(offsetof(DAKT_TXRX_PARAMETERS, DisableK1), 245u);
}

TEST_F(TxRxEntries, BuildPacketCutsUserDataAndBroadcastsWithoutDestination) {
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    // 20000 bytes is more than the 16384 the entry passes on, so the cut must show in
    // built_length. The source really holds 20000 bytes, so the request itself is a valid one.
    std::vector<uint8_t> data(20000, 0x5A), frame(32768);
    EXPECT_EQ(DaktBuildPacket(node_, &parameters, nullptr, 20000, data.data(), frame.data()), 64u);
    EXPECT_EQ(g.built_length, 16384);
    for (uint8_t byte : g.built_destination) EXPECT_EQ(byte, 0xFF);
    // Clears the recorded address, so that the next check cannot pass on the FF bytes left by the
    // first call.
    std::memset(g.built_destination, 0, 6);
    EXPECT_EQ(DaktBuildPacketFromFormat(node_, nullptr, 2, 1, 128, nullptr, 0, frame.data()), 64u);
    for (uint8_t byte : g.built_destination) EXPECT_EQ(byte, 0xFF);
    // A missing node or frame buffer gives a length of 0, the same answer as an engine that builds
    // nothing. The entry has no separate error code.
    EXPECT_EQ(DaktBuildPacket(nullptr, &parameters, nullptr, 10, data.data(), frame.data()), 0u);
    EXPECT_EQ(DaktBuildPacket(node_, &parameters, nullptr, 10, data.data(), nullptr), 0u);
    // The stand-in builds nothing.
    Global_DaktEngines = Global_DaktEngineStandIns;
    EXPECT_EQ(DaktBuildPacket(node_, &parameters, nullptr, 10, data.data(), frame.data()), 0u);
}

// Both ways of giving no data are tried, a NULL pointer with length 4 and a valid pointer with
// length 0. They must be refused before anything happens: no adapter call is recorded and the stop
// flag keeps its 7. Only an accepted request clears the flag, which the third call shows by
// leaving it 0.
TEST_F(TxRxEntries, TransmitWithUserDataPatternAndNoDataTouchesNothing) {
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    parameters.PacketFormat = 0xFF020003u;
    uint8_t data[4] = {1, 2, 3, 4};
    DAKT_STOP stop = 7;
    EXPECT_EQ(DaktTestTransmit(node_, parameters, nullptr, nullptr, 4, nullptr, &stop), 1u);
    EXPECT_EQ(DaktTestTransmit(node_, parameters, nullptr, nullptr, 0, data, &stop), 1u);
    EXPECT_TRUE(g.calls.empty());
    EXPECT_EQ(stop, 7);
    // With data it prepares the adapter and finds the slot empty.
    EXPECT_EQ(DaktTestTransmit(node_, parameters, nullptr, nullptr, 4, data, &stop), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(stop, 0);
    // The queues are selected before the adapter is started. The list ends there because the
    // transmit slot of the fake adapter is empty, which is also where the "Not Implemented" answer
    // comes from.
    EXPECT_EQ(g.calls, (std::vector<std::string>{"SetCurrentTxQueue", "SetCurrentRxQueue", "StartAdapterForTest"}));
    EXPECT_EQ(DaktTestTransmit(nullptr, parameters, nullptr, nullptr, 4, data, &stop), 1u);
}

TEST_F(TxRxEntries, MacLoopbackFailsOnCompareFailuresWhateverTheSlotSays) {
    // The mask has to be set before the entry runs, since the checks on the log below read lines
    // written during the call.
    VekSetDebugPrintMask(0x100000);
    node_->DaktFuncTestMacLoopback = [](DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, uint16_t,
                                        void*, DAKT_STOP*) -> VEK_STATUS {
        g.test_states.push_back(node->TestState);
        // The slot reports success and leaves 3 failures in the node's statistics. With
        // VerifyReceiveData set, the entry must turn that into 0x486B701A.
        node->Statistics.DataCompareFailures = 3;
        return VEK_SUCCESS;
    };
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    parameters.VerifyReceiveData = 1;
    DAKT_STOP stop = 1;
    EXPECT_EQ(DaktTestMacLoopback(node_, parameters, nullptr, 0, nullptr, &stop), 0x486B701Au);
    EXPECT_EQ(g.test_states, std::vector<uint32_t>{1});
    EXPECT_EQ(node_->TestState, 0u);
    EXPECT_EQ(stop, 0);
    EXPECT_TRUE(Logged("\nMAC Loopback Test Beginning\n"));
    EXPECT_TRUE(Logged("MAC Loopback Test ending returning 486b701a - Packet failed validation\n"));
    EXPECT_EQ(Count("ResetAdapter"), 1);

    // Without the verification flag the slot's answer stands.
    parameters.VerifyReceiveData = 0;
    // The slot still counts 3 failures on the second run, but nobody asked for verification, so
    // its success is returned. The adapter is kept this time, which leaves the running count of
    // ResetAdapter at 1.
    parameters.DontResetAdapter = 1;
    EXPECT_EQ(DaktTestMacLoopback(node_, parameters, nullptr, 0, nullptr, &stop), 0u);
    EXPECT_EQ(Count("ResetAdapter"), 1);
}

TEST_F(TxRxEntries, LoopbackPassesTheLinkSettingsModeElseTheNodesDefault) {
    // Static because the slot's lambda captures nothing and could not reach an ordinary local. The
    // same pattern recurs in the tests below.
    static uint32_t mode = 0;
    node_->DaktFuncTestLoopback = [](DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, uint16_t, void*,
                                     DAKT_STOP*, uint32_t loopback_mode) -> VEK_STATUS {
        mode = loopback_mode;
        return VEK_SUCCESS;
    };
    // The two sources are given different values: 3 from the link settings must win while they are
    // present, and 6 from the node is used when the settings pointer is NULL.
    node_->DefaultLoopbackMode = 6;
    VEK_LINK_SETTINGS settings = {};
    settings.LoopbackMode = 3;
    EXPECT_EQ(DaktTestLoopback(node_, Parameters(), &settings, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(mode, 3u);
    EXPECT_EQ(DaktTestLoopback(node_, Parameters(), nullptr, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(mode, 6u);
}

TEST_F(TxRxEntries, LockStepWithLinkCheckNeedsLinkAndRepeatsOnMissingPackets) {
    g.link_up = 0;
    DAKT_STOP stop = 0;
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    // No slot is installed yet and the answer is the link failure, not "Not Implemented", so the
    // link is checked before the slot is looked at.
    EXPECT_EQ(DaktTestLockStepWithLinkCheck(node_, parameters, nullptr, nullptr, 0, nullptr, &stop), 0xC86A2008u);

    g.link_up = 1;
    static int runs = 0;
    node_->DaktFuncTestTransmitAndReceiveLockStep = [](DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, uint8_t*, uint16_t,
                                                       void*, DAKT_STOP*) -> VEK_STATUS {
        // Runs 1 to 3 answer 0xC86B7014, the missing packet, and run 4 answers 0xC86B7015. With
        // ContinueOnMissingPacket set only the first code is repeated, so the entry returns the
        // second after exactly 4 runs.
        return ++runs < 4 ? 0xC86B7014u : 0xC86B7015u;
    };
    parameters.ContinueOnMissingPacket = 1;
    EXPECT_EQ(DaktTestLockStepWithLinkCheck(node_, parameters, nullptr, nullptr, 0, nullptr, &stop), 0xC86B7015u);
    EXPECT_EQ(runs, 4);
    runs = 0;
    // With the option off, the first 0xC86B7014 is final and the slot runs once.
    parameters.ContinueOnMissingPacket = 0;
    EXPECT_EQ(DaktTestLockStepWithLinkCheck(node_, parameters, nullptr, nullptr, 0, nullptr, &stop), 0xC86B7014u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(DaktTestLockStepWithLinkCheck(node_, parameters, nullptr, nullptr, 0, nullptr, nullptr), 1u);

    // An operator's stop ends the repeat, and the test counts as passed.
    runs = 0;
    parameters.ContinueOnMissingPacket = 1;
    node_->DaktFuncTestTransmitAndReceiveLockStep = [](DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, uint8_t*, uint16_t,
                                                       void*, DAKT_STOP* stop) -> VEK_STATUS {
        // The second run raises the flag and still reports a missing packet. The entry must look
        // at the flag before repeating and return 0 in place of the slot's code, hence 2 runs and
        // success.
        if (++runs == 2) *stop = 1;
        return 0xC86B7014u;
    };
    EXPECT_EQ(DaktTestLockStepWithLinkCheck(node_, parameters, nullptr, nullptr, 0, nullptr, &stop), 0u);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(node_->TestState, 0u);
}

TEST_F(TxRxEntries, IovTestStopsTheAdapterOnEveryPath) {
    VekSetDebugPrintMask(0x800);
    g.reset_answer = 0xC86A2002u;
    // The adapter's own reset code, 0xC86A2002, does not come back; a failure while preparing is
    // reported as 0xC86B600C for both the reset and the transmit unit.
    EXPECT_EQ(DaktTestIovTransmitAndReceive(node_, nullptr), 0xC86B600Cu);
    EXPECT_TRUE(Logged("DaktTestIovTransmitAndReceive: Adapter reset failed\n"));
    EXPECT_EQ(Count("StopAdapter"), 1);
    EXPECT_EQ(Count("GenericLockStep"), 0);

    // The transmit unit fails next.
    g.reset_answer = VEK_SUCCESS;
    VekSetDebugPrintMask(0x18);
    EXPECT_EQ(DaktTestIovTransmitAndReceive(node_, nullptr), 0xC86B600Cu);
    EXPECT_TRUE(Logged("DaktTestIovTransmitAndReceive: Could not enable transmit unit\n"));
    // A running total: one stop from the failed reset above and one from this failure. The adapter
    // is stopped even though no traffic was started.
    EXPECT_EQ(Count("StopAdapter"), 2);
    EXPECT_EQ(Count("GenericLockStep"), 0);

    // Ready: a failed run is repeated once after a reset, towards the station itself.
    g = Record();
    g.unit_answer = VEK_SUCCESS;
    // The first answer forces the repeat and the second is what the entry must return, which shows
    // that the result is that of the last run.
    g.engine_answers = {0xC86B7014u, 0x11u};
    static uint8_t destination[6];
    // Replaces the fixture's recorder, because this test also needs the packet count and the
    // destination of each run.
    Global_DaktEngines.GenericTestTransmitAndReceiveLockStep =
        [](DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS* parameters, uint8_t* to, uint16_t, void*,
           DAKT_STOP*) -> VEK_STATUS {
        g.calls.push_back("GenericLockStep");
        g.packets_asked.push_back(static_cast<uint32_t>(parameters->PacketsToSend));
        std::memcpy(destination, to, 6);
        return NextAnswer();
    };
    const uint8_t station[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(node_->StationAddress, station, 6);
    EXPECT_EQ(DaktTestIovTransmitAndReceive(node_, nullptr), 0x11u);
    // Only the reset is made again before the repeat. The units and descriptor types are set up
    // once, and StopAdapter comes last although the repeated run also failed.
    EXPECT_EQ(g.calls, (std::vector<std::string>{"ResetAdapter", "SetTransmitUnit", "SetReceiveUnit",
                                                  "SetTxDescriptorType", "SetRxDescriptorType", "GenericLockStep",
                                                  "ResetAdapter", "GenericLockStep", "StopAdapter"}));
    EXPECT_EQ(g.packets_asked, (std::vector<uint32_t>{500, 500}));
    EXPECT_EQ(std::memcmp(destination, station, 6), 0);
}

// No loopback slot is filled, so each entry answers "Not Implemented" and still has to log the
// lines that belong to it. The table pairs each entry with its own text, so two entries that share
// or swap their messages are caught.
TEST_F(TxRxEntries, EachLoopbackLogsItsOwnLines) {
    VekSetDebugPrintMask(0x110000);
    using Entry = VEK_STATUS (*)(DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS, VEK_LINK_SETTINGS*, uint16_t, void*,
                                 DAKT_STOP*);
    struct Case {
        Entry entry;
        const char* beginning;
        const char* ending;
    } cases[] = {
        {DaktTestPhyLoopback, "\nPHY Loopback Test Beginning\n", "PHY Loopback Test ending returning c86a0003 - "},
        {DaktTestPcsPhyLoopback, "\nPCS PHY Loopback Test Beginning\n",
         "PCS PHY Loopback Test ending returning c86a0003 - "},
        {DaktTestMacLoopback, "\nMAC Loopback Test Beginning\n", "MAC Loopback Test ending returning c86a0003 - "},
        {DaktTestVsiLoopback, "\nSwitch Loopback Test Beginning\n",
         "Switch Loopback Test ending returning c86a0003 - "},
        {DaktTestLoopback, nullptr, "Loopback Test ending returning c86a0003 - Not Implemented\n"},
        {DaktTestTcvrLoopback, "Calling DaktFuncTestTcvrLoopback\n", nullptr},
    };
    for (const Case& c : cases) {
        // The log is emptied for each entry because the texts contain one another: "PHY Loopback
        // Test ending" is also part of the PCS PHY line. A line left by an earlier entry could
        // satisfy a later check.
        machine_->vfs.WriteFile(testing_support::kDebugLog, "");
        EXPECT_EQ(c.entry(node_, Parameters(), nullptr, 0, nullptr, nullptr), VEK_NOT_IMPLEMENTED);
        const std::string log = testing_support::DebugLog(*machine_);
        if (c.beginning != nullptr) {
            EXPECT_NE(log.find(c.beginning), std::string::npos) << log;
        }
        if (c.ending != nullptr) {
            EXPECT_NE(log.find(c.ending), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("ending"), std::string::npos) << log;
        }
        // DaktTestLoopback logs an ending but no beginning. The Tcvr entry announces itself with
        // "Calling ..." instead, so the word "Beginning" must be absent there too.
        if (c.beginning == nullptr || c.entry == DaktTestTcvrLoopback) {
            EXPECT_EQ(log.find("Beginning"), std::string::npos) << log;
        }
    }
    EXPECT_EQ(DaktTestTcvrLoopback(nullptr, Parameters(), nullptr, 0, nullptr, nullptr), 1u);
    EXPECT_TRUE(Logged("DaktTestTcvrLoopback Adapter node is invalid\n"));
}

TEST_F(TxRxEntries, BitErrorRateSpeedCodeFourOnBothSides) {
    struct Seen {
        VEK_LINK_SETTINGS settings;
        DAKT_TXRX_PARAMETERS parameters;
    };
    static Seen seen;
    node_->DaktFuncPerformBerReceive = [](DAKT_ADAPTER_NODE*, VEK_LINK_SETTINGS* settings,
                                          DAKT_TXRX_PARAMETERS* parameters, uint32_t*) -> VEK_STATUS {
        // Both structures are copied during the call, as the pointers handed to the slot need not
        // be valid once the entry returns.
        seen = {*settings, *parameters};
        return 0x11u;
    };
    // One recorder serves both directions; the tests read seen after each call, before the other
    // direction overwrites it.
    node_->DaktFuncPerformBerTransmit = node_->DaktFuncPerformBerReceive;
    g.current.Size = 36;
    // The advertised and forced speeds start at 0x2F and 0x20, both different from the 4 that is
    // asked for. That shows which fields each direction replaces: receiving sets both to 4,
    // sending sets the advertised speed and leaves the forced one at 0x20.
    g.current.AutoNegAdvertisedSpeedDuplex = 0x2F;
    g.current.ForcedSpeedDuplex = 0x20;
    EXPECT_EQ(DaktPerformBerReceive(node_, 4, 777, nullptr), 0x11u);
    EXPECT_EQ(seen.settings.AutoNegEnabled, 1);
    EXPECT_EQ(seen.settings.AutoNegAdvertisedSpeedDuplex, 4u);
    EXPECT_EQ(seen.settings.ForcedSpeedDuplex, 4u);
    EXPECT_EQ(seen.parameters.PacketsToReceive, 777u);
    EXPECT_EQ(DaktPerformBerTransmit(node_, 4, 999, nullptr), 0x11u);
    EXPECT_EQ(seen.settings.AutoNegAdvertisedSpeedDuplex, 4u);
    EXPECT_EQ(seen.settings.ForcedSpeedDuplex, 0x20u);  // unchanged
    EXPECT_EQ(seen.parameters.PacketPacingMicrosecondValue, 300u);
    EXPECT_EQ(seen.parameters.PacketsToSend, 999u);
    EXPECT_EQ(seen.parameters.PacketFormat, 0xFF010001u);
    // One reset for each direction.
    EXPECT_EQ(Count("ResetAdapter"), 2);
    EXPECT_EQ(node_->TestState, 0u);
}

TEST_F(TxRxEntries, ResponderTestRetriesFiveTimesWaitingBeforeTheLast) {
    // The finder takes the success, and the lock-step then draws 0xC86B7014 for each of its
    // attempts.
    g.engine_answers = {VEK_SUCCESS, 0xC86B7014u};
    DAKT_STOP stop = 0;
    EXPECT_EQ(DaktTestWithResponder(node_, nullptr, 0, 1, &stop), 0xC86B7014u);
    // One first attempt and five retries. The count of 0 passed to the entry becomes 20000
    // packets. The list of test states has seven entries, as the finder adds its 3 before the six
    // 4s.
    ASSERT_EQ(g.packets_asked.size(), 6u);
    EXPECT_EQ(g.packets_asked[0], 20000u);
    EXPECT_EQ(g.test_states, (std::vector<uint32_t>{3, 4, 4, 4, 4, 4, 4}));
    // The state is left at 4 here, unlike the entries that put it back to 0 when they are done.
    EXPECT_EQ(node_->TestState, 4u);
    // Attempts are numbered from 0, so this is the gap before the sixth and last one. It must be
    // at least 3000 ms, while the gap before the fifth stays below that: the wait comes once, not
    // before every retry.
    EXPECT_GE(g.attempt_times_ms[5] - g.attempt_times_ms[4], 3000u);
    EXPECT_LT(g.attempt_times_ms[4] - g.attempt_times_ms[3], 3000u);
    EXPECT_EQ(Count("StopAdapter"), 1);

    g = Record();
    g.engine_answers = {VEK_SUCCESS, 0xC86B7014u};
    // With 0 as the fourth argument there is no retry, and a count other than 0 is used as given:
    // a single attempt with 10 packets.
    EXPECT_EQ(DaktTestWithResponder(node_, nullptr, 10, 0, &stop), 0xC86B7014u);
    EXPECT_EQ(g.packets_asked, std::vector<uint32_t>{10});
}

TEST_F(TxRxEntries, NetworkTestGivesUpAfterThreeMissingResponders) {
    VekSetDebugPrintMask(0x100000);
    // A single entry in the list is repeated for ever, so every search fails the same way and only
    // the entry's own limit of three ends the loop. Its iterations are logged from 0 to 2.
    g.engine_answers = {0x486B7001u};
    DAKT_STOP stop = 0;
    EXPECT_EQ(DaktTestNetwork(node_, nullptr, &stop), 0x486B7001u);
    EXPECT_EQ(Count("FindResponder"), 3);
    EXPECT_TRUE(Logged("Iteration 0 result = 486b7001\n"));
    EXPECT_TRUE(Logged("Iteration 2 result = 486b7001\n"));
    // Any other answer ends it at once.
    g = Record();
    g.engine_answers = {0xC86A2008u};
    EXPECT_EQ(DaktTestNetwork(node_, nullptr, &stop), 0xC86A2008u);
    EXPECT_EQ(Count("FindResponder"), 1);
}

TEST_F(TxRxEntries, MultiSpeedRunsEachCapableSpeedAndRestoresTheLink) {
    VekSetDebugPrintMask(0x900000);
    // The entry asks the node for its default link settings, and the fake adapter has no such
    // function unless the test installs one.
    node_->DaktFuncGetDefaultLinkSettings = [](DAKT_ADAPTER_NODE*, VEK_LINK_SETTINGS* settings) -> VEK_STATUS {
        settings->Size = 36;
        settings->AutoNegEnabled = 1;
        return VEK_SUCCESS;
    };
    DAKT_STOP stop = 0;
    g.current.AutoNegAdvertisedSpeedDuplex = 0x2F;
    g.capabilities = 0xFFFF;
    EXPECT_EQ(DaktTestMultiSpeedNetwork(node_, 0, 0, &stop), 0u);
    // With the capability word 0xFFFF the entry returns success without asking for a single
    // packet.
    EXPECT_TRUE(g.packets_asked.empty());

    // Each run links at its speed: the link state follows the last request.
    g.capabilities = 0x28 | 0x10;
    g.link_resets.clear();
    Global_DaktEngines.StartAdapterForTest = [](DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS* settings,
                                                uint8_t) -> uint8_t {
        // Makes the simulated link follow the request, so the speed check after each run passes. A
        // start without settings leaves the last speed in place.
        if (settings != nullptr) g.link_speed = settings->AutoNegAdvertisedSpeedDuplex;
        return 1;
    };
    EXPECT_EQ(DaktTestMultiSpeedNetwork(node_, 0, 0, &stop), 0u);
    EXPECT_EQ(g.packets_asked, (std::vector<uint32_t>{5000, 15000}));
    EXPECT_TRUE(Logged("Network test linking at 100 mbit full sending 5000 packets\n"));
    EXPECT_TRUE(Logged("Network test linking at 1gb full sending 15000 packets\n"));
    ASSERT_FALSE(g.link_resets.empty());
    // The last link reset must ask for 0x2F again, the speeds advertised before the test, and not
    // for the last speed tested.
    EXPECT_EQ(g.link_resets.back().AutoNegAdvertisedSpeedDuplex, 0x2Fu);

    // A link at another speed fails the run and ends the loop.
    g.packets_asked.clear();
    Global_DaktEngines.StartAdapterForTest = [](DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*,
                                                uint8_t) -> uint8_t {
        // Whatever is asked for, the link now reports 0x2. The first run wants 0x8, so it fails
        // with 0xC86B8007 and the 1 Gb/s run is not started: the list holds a single count, the
        // 100 packets passed in place of the default.
        g.link_speed = 0x2;
        return 1;
    };
    EXPECT_EQ(DaktTestMultiSpeedNetwork(node_, 100, 0, &stop), 0xC86B8007u);
    EXPECT_EQ(g.packets_asked, std::vector<uint32_t>{100});
    EXPECT_TRUE(Logged("Adapter linked at 0x2 but expected 0x8\n"));
    EXPECT_TRUE(Logged("Multispeed Test failed 0xc86b8007 (Link test failed)\n"));
    EXPECT_EQ(g.link_resets.back().AutoNegAdvertisedSpeedDuplex, 0x2Fu);
}

TEST_F(TxRxEntries, TimesyncNeedsItsOffloadMode) {
    DAKT_TIMESYNC_PARAMETERS record;
    std::memset(&record, 0, sizeof(record));
    // Record leaves offload_capabilities at 0, so the adapter was filled without any offload mode.
    // The entry answers 0xC86B8014, the code the flash test gives when it is not run, and does so
    // before it touches the adapter.
    EXPECT_EQ(DaktTestTimesync(node_, record, nullptr), 0xC86B8014u);
    EXPECT_TRUE(g.calls.empty());
}

TEST_F(TxRxEntries, MsiXVectorsGetOneSlotEachInTheirPage) {
    // 0x0B is binary 1011, so bits 0, 1 and 3 are set and three vectors are expected.
    g.msix_mask = 0x0B;
    DaktAllocateMsiTestResources(node_);
    const DAKT_MSI_TEST_RESOURCES& resources = node_->MsiTestResources;
    ASSERT_EQ(resources.MsiXVectorCount, 3u);
    ASSERT_NE(resources.MsiXMessagePage, nullptr);
    const uint32_t bits[3] = {0x1, 0x2, 0x8};
    for (uint32_t k = 0; k < 3; ++k) {
        const DAKT_MSI_VECTOR_ENTRY& entry = resources.MsiXVectorTable[k];
        // Slots are packed by position in the table, 4 bytes each, and not by bit number. The
        // third vector stands for bit 3 (0x8) but lies at offset 8, not 12. The physical address
        // has to advance in the same steps as the virtual one.
        EXPECT_EQ(entry.VirtualAddress, static_cast<uint8_t*>(resources.MsiXMessagePage) + 4 * k);
        EXPECT_EQ(entry.PhysicalAddress, resources.MsiXVectorTable[0].PhysicalAddress + 4 * k);
        EXPECT_EQ(entry.Bit, bits[k]);
        EXPECT_EQ(entry.InvertedBit, ~bits[k]);
    }
    EXPECT_NE(resources.MsiXVectorTable[0].PhysicalAddress, 0u);

    // Without its page the vectors are not counted (and the table of the
    // first call is not kept).
    machine_->module->failing_device_dma = machine_->module->device_dma_requests + 1;
    DaktAllocateMsiTestResources(node_);
    EXPECT_EQ(node_->MsiTestResources.MsiXVectorCount, 0u);
    EXPECT_EQ(node_->MsiTestResources.MsiXVectorTable, nullptr);
}

TEST_F(TxRxEntries, FlashTestFailsAnUnknownChipAndWithoutItsBarIsNotRun) {
    VekSetDebugPrintMask(0x900000);
    // Counts the runs of the family's test over the whole function. The checks on it show when the
    // entry decided without asking the family.
    static int family_runs = 0;
    node_->DaktFuncTestFlash = [](DAKT_ADAPTER_NODE*) -> VEK_STATUS {
        ++family_runs;
        return VEK_NOT_IMPLEMENTED;
    };
    // The chip has an id and a mapped address but a size of 0, and that is what makes it unknown
    // here: setting only FlashChipSize further down is enough for the family test to run.
    g.flash.FlashId = 0x1F47;
    g.flash.FlashPhysicalAddress = 0xF0480000u;
    EXPECT_EQ(DaktTestFlash(node_), 0xC86B8015u);
    EXPECT_EQ(family_runs, 0);
    EXPECT_TRUE(Logged("FLASH test failed because FLASH was unknown\n"));
    EXPECT_TRUE(Logged(" FLASH ID: 0x1f47\n"));
    EXPECT_TRUE(Logged(" FLASH Size: 0x00000000\n"));
    // A known chip runs the family test; its "Not Implemented" counts as a pass.
    g.flash.FlashChipSize = 0x100000;
    EXPECT_EQ(DaktTestFlash(node_), 0u);
    EXPECT_EQ(family_runs, 1);
    // An empty slot passes in the same way as one that answers "Not Implemented"; in both cases
    // the chip was recognised and the family has nothing to add.
    node_->DaktFuncTestFlash = nullptr;
    EXPECT_EQ(DaktTestFlash(node_), 0u);
    EXPECT_EQ(node_->TestState, 0u);

    // Without the flash BAR the run says the test was not run, and it is
    // not: no family test runs after that line to pass or fail it.
    g.flash.FlashPhysicalAddress = 0;
    EXPECT_EQ(DaktTestFlash(node_), 0xC86B8014u);
    EXPECT_TRUE(Logged("FLASH test was not run because the FLASH memory BAR is not present\n"));
    for (VEK_STATUS family : {VEK_NOT_IMPLEMENTED, VEK_SUCCESS, 0xC86B8015u}) {
        static VEK_STATUS answer;
        // Assigned on every pass because a static is initialised only once. The three answers, one
        // of them a failure and one a success, must all leave the result at 0xC86B8014.
        answer = family;
        node_->DaktFuncTestFlash = [](DAKT_ADAPTER_NODE*) -> VEK_STATUS {
            ++family_runs;
            return answer;
        };
        EXPECT_EQ(DaktTestFlash(node_), 0xC86B8014u) << std::hex << family;
    }
    // Still the single run made with the known chip, so none of the three functions above was
    // called.
    EXPECT_EQ(family_runs, 1);
}

TEST_F(TxRxEntries, MissingScriptFileIsASyntaxErrorAndNullsAreBadArguments) {
    VekSetDebugPrintMask(0x900000);
    int32_t line = 0;
    // The same code as for a script that does not parse; only the logged line tells a missing file
    // from a faulty one.
    EXPECT_EQ(DaktLoadRegisterScript(node_, "/root/none.scr", &line), 0xC86B8016u);
    EXPECT_TRUE(Logged("Cannot open script file '/root/none.scr'\n"));
    EXPECT_EQ(DaktLoadRegisterScript(nullptr, "/root/none.scr", &line), 1u);
    EXPECT_EQ(DaktLoadRegisterScript(node_, nullptr, &line), 1u);
}

TEST_F(TxRxEntries, SupportedTestsAppendLoopbackOnlyWhereThereIsRoom) {
    uint32_t count = 0;
    // Without an array the entry works as a size query: it fails with VEK_NOT_ENOUGH_SPACE and
    // puts the capacity to allocate in the count.
    EXPECT_EQ(DaktGetSupportedTests(node_, &count, nullptr), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, kDaktSupportedTestsCapacity);
    node_->DaktFuncGetSupportedTests = [](DAKT_ADAPTER_NODE*, uint32_t* n, DAKT_TEST_ID* ids) -> VEK_STATUS {
        const DAKT_TEST_ID listed[3] = {1, 5, 12};
        std::memcpy(ids, listed, sizeof(listed));
        *n = 3;
        return VEK_SUCCESS;
    };
    std::vector<DAKT_TEST_ID> ids(kDaktSupportedTestsCapacity, 0xEEEEEEEEu);
    count = kDaktSupportedTestsCapacity;
    EXPECT_EQ(DaktGetSupportedTests(node_, &count, ids.data()), 0u);
    // The slot lists three tests and the entry appends id 17 behind them, so the count becomes 4.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(ids[3], 17u);
    // An array of three has no room for it.
    std::vector<DAKT_TEST_ID> small(4, 0xEEEEEEEEu);
    count = 3;
    // The vector has four elements while the count claims three. A write past the claimed room
    // would therefore land in small[3], where it can be seen, and not outside the vector.
    EXPECT_EQ(DaktGetSupportedTests(node_, &count, small.data()), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(small[3], 0xEEEEEEEEu);
}

TEST(StatusTexts, CopyReportsTheNeededSizeAndUnknownCodes) {
    ScopedMachine machine;
    const char* text = VekGetStatusCodeDescription(VEK_NOT_IMPLEMENTED);
    ASSERT_NE(text, nullptr);
    const uint32_t length = static_cast<uint32_t>(std::strlen(text));
    std::vector<char> buffer(length + 1, 'x');
    // One byte short, since the length leaves out the terminator. For a text of 15 characters the
    // buffer is said to hold 15: the copy keeps 14 characters and a terminator, and the size comes
    // back as the 16 that are needed.
    uint32_t size = length;
    EXPECT_EQ(DaktCopyStatusText(VEK_NOT_IMPLEMENTED, buffer.data(), &size), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(size, length + 1);
    EXPECT_EQ(std::string(buffer.data()), std::string(text, length - 1));
    size = length + 1;
    EXPECT_EQ(DaktCopyStatusText(VEK_NOT_IMPLEMENTED, buffer.data(), &size), 0u);
    EXPECT_STREQ(buffer.data(), text);

    size = 40;
    // An unknown code gives an empty string, not leftover text, and a size of 1 for its
    // terminator.
    EXPECT_EQ(DaktCopyStatusText(0xC86BFFFEu, buffer.data(), &size), 0x486B6002u);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(DaktCopyStatusText(0, buffer.data(), nullptr), 1u);
    uint32_t text_length = 0;
    EXPECT_STREQ(DaktGetStatusText(VEK_NOT_IMPLEMENTED, &text_length), text);
    // This length does not count the terminator, unlike the size reported by DaktCopyStatusText.
    EXPECT_EQ(text_length, length);
}

TEST(Dispatcher, NetworkAndFlashHaveTheirEntries) {
    EXPECT_EQ(DaktPerformDiagnosticTest(nullptr, nullptr, 0, dakt_test::kNetwork, nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(DaktPerformDiagnosticTest(nullptr, nullptr, 0, dakt_test::kFlash, nullptr, nullptr, nullptr), 1u);
}

TEST(SupportedTests, DriverlessListsAreFixedByTheFortyGigabitClaim) {
    // Builds its own machine instead of using the fixture, because the kernel module has to be
    // missing before the library is initialised. The extra line is put in front of the same
    // adapter description.
    ScopedMachine machine(std::string("kw-module absent\n") + kTxRxMachine);
    ASSERT_EQ(VekInitializeOsEx(0x1), 0u);
    ASSERT_TRUE(VekIsDriverlessMode());
    DAKT_ADAPTER_NODE* list = nullptr;
    ASSERT_EQ(DaktGenerateAdapterList(DAKT_LIST_ALL_DEVICES, 0, &list), 0u);
    DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list, 0);
    // Each row is one state of the adapter and the ids expected from it; 0xEE marks elements that
    // must stay unwritten. Unclaimed, the list is 1, 3, 2, cut to 1, 3 when there is room for two.
    // Claimed, it is 1, 3 with the initialisation flag 0x10000000 and nothing without it.
    struct Case {
        bool claimed;
        uint32_t init_flags;
        uint32_t count;
        std::vector<DAKT_TEST_ID> ids;
    } cases[] = {
        {false, 0, kDaktSupportedTestsCapacity, {1, 3, 2, 0xEE}},
        {false, 0, 2, {1, 3, 0xEE, 0xEE}},
        {true, 0x10000000u, kDaktSupportedTestsCapacity, {1, 3, 0xEE, 0xEE}},
        {true, 0, kDaktSupportedTestsCapacity, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        FakeFamily& forty = testing_support::InstallFakeFamily(5);
        // The claims are emptied before each row, so that a claim made for one row does not carry
        // over to the next.
        forty.claimed.clear();
        if (c.claimed) forty.claimed.push_back(testing_support::Location(4));
        node->InitFlags = c.init_flags;
        std::vector<DAKT_TEST_ID> ids(4, 0xEE);
        uint32_t count = c.count;
        // The answer is 1 and the count keeps the caller's value in every row, even where ids were
        // written. A caller cannot learn from either of them how many ids are valid.
        EXPECT_EQ(DaktGetSupportedTests(node, &count, ids.data()), 1u);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(ids, c.ids) << c.claimed << " " << c.count;
    }
    DaktFreeAdapterList(&list);
    VekExitOs();
}

TEST_F(TxRxEntries, RandomTupleFiltersStayInsideTheTable) {
    std::vector<VEK_TUPLE_FILTER> table(4);
    // The fill pattern makes writes visible: the fourth entry lies beyond the 3 requested and must
    // still hold 0xA5 afterwards.
    std::memset(table.data(), 0xA5, table.size() * sizeof(table[0]));
    VEK_TUPLE_FILTER_CONFIGURATION configuration = {};
    configuration.Entries = table.data();
    configuration.Settings[0] = 3;
    EXPECT_EQ(DaktLoadRandomTupleFilters(node_, &configuration), 0u);
    for (uint32_t i = 0; i < 3; ++i) {
        // Apart from the random parts, some fields follow the index. Entry 2 has protocol 2, 2 in
        // Further[1] and 3 in Further[2]; the values wrap at 3, 31 and 7.
        EXPECT_EQ(table[i].ProtocolIndex, i % 3) << i;
        EXPECT_EQ(table[i].Further[1], i % 31) << i;
        EXPECT_EQ(table[i].Further[2], i % 7 + 1) << i;
        EXPECT_EQ(table[i].Further[3], 1) << i;
        EXPECT_EQ(table[i].Further[4], 0) << i;
    }
    EXPECT_EQ(table[3].ProtocolIndex, 0xA5);

    // Fewer than stored: the entries above are cleared and none is generated.
    const VEK_TUPLE_FILTER first = table[0];
    // Three filters are stored from the call before. Asking for one keeps entry 0 byte for byte
    // and clears entries 1 and 2, so going down does not generate new values for those that
    // remain.
    configuration.Settings[0] = 1;
    EXPECT_EQ(DaktLoadRandomTupleFilters(node_, &configuration), 0u);
    EXPECT_EQ(std::memcmp(&table[0], &first, sizeof(first)), 0);
    const VEK_TUPLE_FILTER zero = {};
    EXPECT_EQ(std::memcmp(&table[1], &zero, sizeof(zero)), 0);
    EXPECT_EQ(std::memcmp(&table[2], &zero, sizeof(zero)), 0);

    // More than the adapter has: refused, nothing written.
    const std::vector<VEK_TUPLE_FILTER> before = table;
    configuration.Settings[0] = 5;
    EXPECT_EQ(DaktLoadRandomTupleFilters(node_, &configuration), 1u);
    EXPECT_EQ(std::memcmp(table.data(), before.data(), table.size() * sizeof(table[0])), 0);
    EXPECT_EQ(DaktLoadRandomTupleFilters(node_, nullptr), 1u);
}

TEST_F(TxRxEntries, RandomSecurityAssociationsStayInsideTheTable) {
    std::vector<VEK_IPSEC_SA> table(8);
    std::memset(table.data(), 0xA5, table.size() * sizeof(table[0]));
    VEK_IPSEC_CONFIGURATION configuration = {};
    configuration.SaTable = table.data();
    configuration.SaCount = 2;
    EXPECT_EQ(DaktLoadRandomIpSecAssociations(node_, &configuration), 0u);
    for (uint32_t i = 0; i < 2; ++i) {
        // The first 56 bytes of an entry are copied into an array and checked as 32-bit words by
        // position. Words 10 to 12 follow the index: for entry 1 they are 1, 1 and 1.
        uint32_t words[14];
        std::memcpy(words, &table[i], sizeof(words));
        EXPECT_LT(words[8], 128u) << i;
        EXPECT_EQ(words[10], i % 3) << i;
        EXPECT_EQ(words[11], i) << i;
        EXPECT_EQ(words[12], i) << i;
        EXPECT_EQ(table[i].Delete, 0) << i;
        EXPECT_EQ(table[i].Further, 0) << i;
    }
    // The third entry lies beyond the count of 2 and keeps its fill pattern.
    EXPECT_EQ(table[2].Delete, 0xA5);

    configuration.SaCount = 1;
    // Going from 2 to 1 clears the entry that is no longer used, as with the tuple filters.
    EXPECT_EQ(DaktLoadRandomIpSecAssociations(node_, &configuration), 0u);
    const VEK_IPSEC_SA zero = {};
    EXPECT_EQ(std::memcmp(&table[1], &zero, sizeof(zero)), 0);

    const std::vector<VEK_IPSEC_SA> before = table;
    configuration.SaCount = 9;
    EXPECT_EQ(DaktLoadRandomIpSecAssociations(node_, &configuration), 1u);
    EXPECT_EQ(std::memcmp(table.data(), before.data(), table.size() * sizeof(table[0])), 0);
    // The count is still 9 here, so this call carries both an excessive count and a missing table.
    configuration.SaTable = nullptr;
    EXPECT_EQ(DaktLoadRandomIpSecAssociations(node_, &configuration), 1u);
}

namespace test_txrx_entries_cases {

// What a slot or an engine was handed when it ran.
struct Seen {
    int runs = 0;
    // The 0xEE values here and below are markers: a field that still holds one was not written by
    // a slot, which a plain 0 could not show.
    uint32_t test_state = 0xEEEEEEEEu;
    DAKT_TXRX_PARAMETERS parameters = {};
    VEK_LINK_SETTINGS settings = {};
    // An untyped pointer, kept only for comparison. The external loopback test stores the text
    // pointer here, as its slot takes no link settings.
    const void* link_settings = nullptr;
    const void* pointer = nullptr;  // destination, data or record, as the slot takes
    uint16_t length = 0;
    DAKT_STOP* stop = nullptr;
    DAKT_STOP stop_value = 0xEE;
    uint64_t statistics = 0xEEEEEEEEu;
};
Seen seen;

// The slots return this value so that a test can tell an answer passed through unchanged from a
// code the entry made up.
constexpr VEK_STATUS kSlotAnswer = 0x2468ACE1u;

// Adds "Slot" to the same list as the adapter calls, which fixes the place of the slot in the
// order. Parameters and stop value are copied as they are at the call, since the entries work on
// their own copy of the parameters and the flag may change later. NULL arguments leave the markers
// in place.
void Saw(DAKT_ADAPTER_NODE* node, const DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* stop) {
    g.calls.push_back("Slot");
    ++seen.runs;
    seen.test_state = node != nullptr ? node->TestState : 0xEEEEEEEEu;
    if (parameters != nullptr) seen.parameters = *parameters;
    seen.stop = stop;
    if (stop != nullptr) seen.stop_value = *stop;
}

DAKT_TXRX_PARAMETERS QueueParameters() {
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    // The two queue numbers differ, so swapped queues would show. The packet count needs more than
    // 32 bits: cut to 32 it would read 0x02030405.
    parameters.TxQueueNumber = 0x0305;
    parameters.RxQueueNumber = 0x0407;
    parameters.PacketsToSend = 0x0102030405ull;
    return parameters;
}

}  // namespace test_txrx_entries_cases

TEST_F(TxRxEntries, SlotEntriesPrepareTheAdapterTheirOwnWayAndRaiseTheTestState) {
    node_->DaktFuncTestReceive = [](DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data,
                                    DAKT_STOP* stop) -> VEK_STATUS {
        Saw(node, parameters, stop);
        seen.link_settings = link_settings;
        seen.length = length;
        seen.pointer = data;
        return kSlotAnswer;
    };
    node_->DaktFuncTestTransmitAndReceiveLockStep = [](DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                       uint8_t* destination, uint16_t length, void*,
                                                       DAKT_STOP* stop) -> VEK_STATUS {
        Saw(node, parameters, stop);
        seen.length = length;
        seen.pointer = destination;
        return kSlotAnswer;
    };
    node_->DaktFuncTestTransmitAndReceiveIncPayload = [](DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                         void* pointer, DAKT_STOP* stop) -> VEK_STATUS {
        Saw(node, parameters, stop);
        seen.pointer = pointer;
        return kSlotAnswer;
    };
    // Static because the functions in the table below capture nothing and still have to pass these
    // addresses.
    static VEK_LINK_SETTINGS settings = {};
    settings.AutoNegAdvertisedSpeedDuplex = 0x2C;
    static uint8_t destination[6] = {0x02, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    static uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
    using Run = VEK_STATUS (*)(DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS, DAKT_STOP*);
    struct Case {
        const char* name;
        Run run;
        uint8_t dont_reset;
        std::vector<std::string> calls;  // up to and with the slot
        // The stop flag starts at 7 for each case. The receive and incrementing payload entries
        // zero it before the slot runs; the lock-step entry hands it on untouched.
        bool clears_stop;
        const void* pointer;            // what the slot receives as destination, data or pointer
    } cases[] = {
        {"receive, reset with link settings",
         [](DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS p, DAKT_STOP* stop) {
             return DaktTestReceive(node, p, &settings, 0x2B3, data, stop);
         },
         0, {"ResetAdapter", "ResetLink", "SetCurrentRxQueue", "Slot"}, true, data},
        {"receive, reset without link settings",
         [](DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS p, DAKT_STOP* stop) {
             return DaktTestReceive(node, p, nullptr, 0x2B3, data, stop);
         },
         0, {"ResetAdapter", "SetCurrentRxQueue", "Slot"}, true, data},
        {"receive, adapter kept",
         [](DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS p, DAKT_STOP* stop) {
             return DaktTestReceive(node, p, &settings, 0x2B3, data, stop);
         },
         1, {"SetCurrentRxQueue", "Slot"}, true, data},
        {"lock-step",
         [](DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS p, DAKT_STOP* stop) {
             return DaktTestTransmitAndReceiveLockStep(node, p, destination, 0x2B3, data, stop);
         },
         0, {"SetCurrentTxQueue", "SetCurrentRxQueue", "StartAdapterForTest", "Slot"}, false, destination},
        {"incrementing payload",
         [](DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS p, DAKT_STOP* stop) {
             return DaktTestTransmitAndReceiveIncPayload(node, p, data, stop);
         },
         0, {"SetCurrentTxQueue", "SetCurrentRxQueue", "Slot"}, true, data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with an empty call list and fresh markers, as the expected calls are
        // compared from the first one.
        g = Record();
        seen = Seen();
        DAKT_TXRX_PARAMETERS parameters = QueueParameters();
        // The one parameter that varies between the receive cases. When set, both the adapter
        // reset and the link reset are left out, even though link settings are passed.
        parameters.DontResetAdapter = c.dont_reset;
        DAKT_STOP stop = 7;
        EXPECT_EQ(c.run(node_, parameters, &stop), kSlotAnswer);
        EXPECT_EQ(g.calls, c.calls);
        EXPECT_EQ(seen.test_state, 1u);
        EXPECT_EQ(node_->TestState, 0u);
        EXPECT_EQ(seen.parameters.PacketsToSend, 0x0102030405ull);
        EXPECT_EQ(seen.stop, &stop);
        EXPECT_EQ(seen.stop_value, c.clears_stop ? 0 : 7);
        EXPECT_EQ(seen.pointer, c.pointer);
        EXPECT_EQ(g.rx_queue, 0x0407u);
        // The receive entries select only the receive queue, so the transmit queue is checked just
        // for the cases that set it.
        if (Count("SetCurrentTxQueue") != 0) EXPECT_EQ(g.tx_queue, 0x0305u);
        if (Count("ResetLink") != 0) {
            ASSERT_EQ(g.link_resets.size(), 1u);
            EXPECT_EQ(g.link_resets[0].AutoNegAdvertisedSpeedDuplex, 0x2Cu);
        }
        const std::string name = c.name;
        // A match at position 0 tests for the prefix, so the names in the table also decide which
        // checks apply. Renaming a case can silently drop a check.
        if (name.rfind("receive", 0) == 0) {
            EXPECT_EQ(seen.link_settings, name.find("without") == std::string::npos ? &settings : nullptr);
        }
        // The incrementing payload slot takes no length, so there is nothing to compare for it.
        if (name != "incrementing payload") EXPECT_EQ(seen.length, 0x2B3);
        if (Count("StartAdapterForTest") != 0) {
            // Lock-step starts without link settings, its units switched on.
            ASSERT_EQ(g.starts.size(), 1u);
            EXPECT_TRUE(g.starts[0].parameters);
            EXPECT_EQ(g.starts[0].link_settings, nullptr);
            EXPECT_EQ(g.starts[0].units, 1);
        }
        // A NULL node touches nothing; an empty slot is "Not Implemented".
        g.calls.clear();
        EXPECT_EQ(c.run(nullptr, parameters, &stop), 1u);
        EXPECT_TRUE(g.calls.empty());
    }
    node_->DaktFuncTestReceive = nullptr;
    node_->DaktFuncTestTransmitAndReceiveLockStep = nullptr;
    node_->DaktFuncTestTransmitAndReceiveIncPayload = nullptr;
    // The same entries are run again with their slots empty. The entry must notice this itself and
    // not call through a NULL slot.
    for (const Case& c : cases) {
        DAKT_STOP stop = 0;
        EXPECT_EQ(c.run(node_, QueueParameters(), &stop), VEK_NOT_IMPLEMENTED) << c.name;
    }
}

TEST_F(TxRxEntries, ExternalLoopbackClearsTheStatisticsAndLogsItsEnds) {
    VekSetDebugPrintMask(0x100000);
    seen = Seen();
    node_->DaktFuncExternalLoopbackTest = [](DAKT_ADAPTER_NODE* node, void* record, char* text,
                                             DAKT_STOP* stop) -> VEK_STATUS {
        Saw(node, nullptr, stop);
        seen.pointer = record;
        seen.link_settings = text;
        // Read inside the slot, since the point is that the counters are already zero when the
        // test starts.
        seen.statistics = node->Statistics.PacketsSent;
        return 0xC86B7014u;
    };
    uint8_t record[8] = {0x13, 0x24, 0x35, 0x46, 0x57, 0x68, 0x79, 0x8A};
    char text[16] = "sixteen";
    DAKT_STOP stop = 9;
    // A nonzero count left by an earlier run; if the entry did not clear the statistics the slot
    // would see 0x5A5A.
    node_->Statistics.PacketsSent = 0x5A5A;
    EXPECT_EQ(DaktTestExternalLoopback(node_, record, text, &stop), 0xC86B7014u);
    EXPECT_EQ(seen.runs, 1);
    EXPECT_EQ(seen.test_state, 1u);
    EXPECT_EQ(node_->TestState, 0u);
    EXPECT_EQ(seen.statistics, 0u);
    EXPECT_EQ(seen.pointer, record);
    EXPECT_EQ(seen.link_settings, text);
    EXPECT_EQ(seen.stop, &stop);
    EXPECT_EQ(seen.stop_value, 0);
    EXPECT_TRUE(Logged("\nExternal Loopback Test Beginning\n"));
    EXPECT_TRUE(Logged("External Loopback ending returning c86b7014 - "));

    // Without a stop flag the slot gets a zeroed one of the entry's own.
    seen = Seen();
    // The slot can therefore read and poll its stop pointer without checking it for NULL.
    EXPECT_EQ(DaktTestExternalLoopback(node_, record, text, nullptr), 0xC86B7014u);
    ASSERT_NE(seen.stop, nullptr);
    EXPECT_EQ(seen.stop_value, 0);

    // A NULL node is refused after the first line; an empty slot is "Not Implemented".
    stop = 9;
    EXPECT_EQ(DaktTestExternalLoopback(nullptr, record, text, &stop), 1u);
    // The flag is cleared even for a refused call, so here the stop value does not show whether
    // the test ran.
    EXPECT_EQ(stop, 0);
    node_->DaktFuncExternalLoopbackTest = nullptr;
    EXPECT_EQ(DaktTestExternalLoopback(node_, record, text, &stop), VEK_NOT_IMPLEMENTED);
    EXPECT_TRUE(Logged("External Loopback ending returning c86a0003 - Not Implemented\n"));
}

TEST_F(TxRxEntries, PeerEntriesSetTheirFramesAndLinkBeforeTheEngine) {
    Global_DaktEngines.SendPacketsOnRequest = [](DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings,
                                                 DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* stop) -> VEK_STATUS {
        Saw(node, parameters, stop);
        seen.settings = *settings;
        return kSlotAnswer;
    };
    Global_DaktEngines.RequestPacketsFromPeer = [](DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings,
                                                   DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* stop,
                                                   void* result) -> VEK_STATUS {
        Saw(node, parameters, stop);
        seen.settings = *settings;
        seen.pointer = result;
        return kSlotAnswer;
    };
    g.current.Size = 36;
    // Automatic negotiation off and a loopback mode of 3 are the opposite of what a run with a
    // peer needs. The entry has to correct both in the settings it read from the adapter, and
    // leave the forced speed at 0x20.
    g.current.AutoNegEnabled = 0;
    g.current.LoopbackMode = 3;
    g.current.AutoNegAdvertisedSpeedDuplex = 0x2F;
    g.current.ForcedSpeedDuplex = 0x20;
    // The sender's speed code picks the advertised speed and the pacing.
    struct Case {
        // Codes 1 and 2 both advertise 2 with a pacing of 500, and 4 and 8 both advertise 8 with
        // 300. The higher codes tried, 0x20 and 0x400, are advertised as they are with a pacing of
        // 2.
        uint32_t code, advertised, pacing;
    } cases[] = {{1, 2, 500}, {2, 2, 500}, {4, 8, 300}, {8, 8, 300}, {0x20, 0x20, 2}, {0x400, 0x400, 2}};
    for (const Case& c : cases) {
        seen = Seen();
        g.calls.clear();
        DAKT_STOP stop = 5;
        EXPECT_EQ(DaktSendPacketsOnRequest(node_, c.code, &stop), kSlotAnswer) << c.code;
        // The current settings are read before the adapter is reset, and both steps are done by
        // the time the engine runs.
        EXPECT_EQ(g.calls, (std::vector<std::string>{"GetLinkSettings", "ResetAdapter", "Slot"})) << c.code;
        EXPECT_EQ(seen.settings.AutoNegAdvertisedSpeedDuplex, c.advertised) << c.code;
        EXPECT_EQ(seen.parameters.PacketPacingMicrosecondValue, c.pacing) << c.code;
        EXPECT_EQ(seen.settings.AutoNegEnabled, 1) << c.code;
        EXPECT_EQ(seen.settings.LoopbackMode, 0u) << c.code;
        EXPECT_EQ(seen.settings.ForcedSpeedDuplex, 0x20u) << c.code;
        EXPECT_EQ(seen.parameters.PacketSize, 1024u);
        EXPECT_EQ(seen.parameters.PacketFormat, 0xFF010001u);
        EXPECT_EQ(seen.parameters.GenerateRandomPacketData, 1);
        EXPECT_EQ(seen.parameters.AcceptBroadcastPackets, 1);
        EXPECT_EQ(seen.parameters.ConfirmEveryTransmit, 1);
        EXPECT_EQ(seen.parameters.DisableK1, 1);
        EXPECT_EQ(seen.test_state, 1u);
        EXPECT_EQ(seen.stop, &stop);
        EXPECT_EQ(node_->TestState, 0u);
    }
    EXPECT_EQ(DaktSendPacketsOnRequest(nullptr, 2, nullptr), 1u);

    // The requester asks for its count both ways, at the mask it is given.
    seen = Seen();
    g.calls.clear();
    uint8_t result[16] = {};
    DAKT_STOP stop = 5;
    // The count needs 33 bits; cut to 32 it would be 0x0B. The mask 0x28 is advertised as given,
    // without the mapping that the sender applies to its code.
    EXPECT_EQ(DaktRequestPacketsFromPeer(node_, 0x28, 0x10000000Bull, &stop, result), kSlotAnswer);
    EXPECT_EQ(g.calls, (std::vector<std::string>{"GetLinkSettings", "ResetAdapter", "Slot"}));
    EXPECT_EQ(seen.parameters.PacketsToSend, 0x10000000Bull);
    EXPECT_EQ(seen.parameters.PacketsToReceive, 0x10000000Bull);
    EXPECT_EQ(seen.parameters.PacketSize, 1024u);
    EXPECT_EQ(seen.parameters.PacketFormat, 0xFF010001u);
    // The requester leaves this off, while the sender above turns it on.
    EXPECT_EQ(seen.parameters.ConfirmEveryTransmit, 0);
    EXPECT_EQ(seen.parameters.DisableK1, 1);
    EXPECT_EQ(seen.settings.AutoNegAdvertisedSpeedDuplex, 0x28u);
    EXPECT_EQ(seen.settings.AutoNegEnabled, 1);
    EXPECT_EQ(seen.settings.LoopbackMode, 0u);
    EXPECT_EQ(seen.pointer, result);
    EXPECT_EQ(seen.test_state, 1u);
    EXPECT_EQ(node_->TestState, 0u);
    EXPECT_EQ(DaktRequestPacketsFromPeer(node_, 0x28, 1, &stop, nullptr), 1u);
    EXPECT_EQ(DaktRequestPacketsFromPeer(nullptr, 0x28, 1, &stop, result), 1u);
}

TEST_F(TxRxEntries, ResponderIsLookedForOnAStartedAdapter) {
    uint8_t address[6] = {};
    g.engine_answers = {0x486B7001u};
    EXPECT_EQ(DaktFindResponder(node_, address, nullptr, nullptr), 0x486B7001u);
    // The search needs a running adapter, so the entry starts it first, without parameters or link
    // settings and with its units on.
    EXPECT_EQ(g.calls, (std::vector<std::string>{"StartAdapterForTest", "FindResponder"}));
    ASSERT_EQ(g.starts.size(), 1u);
    EXPECT_FALSE(g.starts[0].parameters);
    EXPECT_EQ(g.starts[0].link_settings, nullptr);
    EXPECT_EQ(g.starts[0].units, 1);
    const uint8_t responder[6] = {0x02, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(std::memcmp(address, responder, 6), 0);
    EXPECT_EQ(DaktFindResponder(node_, nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(DaktFindResponder(nullptr, address, nullptr, nullptr), 1u);

    // The internal walk that finds one and runs the lock-step with it: the
    // finder's failure is its answer, else the lock-step runs towards the
    // address found, the test state 3 while looking and 4 after.
    static uint8_t lock_step_destination[6];
    Global_DaktEngines.TestLockStepWithResponder = [](DAKT_ADAPTER_NODE* node, uint32_t packets, VEK_LINK_SETTINGS*,
                                                      uint32_t length, void*, uint32_t format, uint8_t* responder,
                                                      DAKT_STOP*) -> VEK_STATUS {
        g.calls.push_back("LockStepWithResponder");
        g.packets_asked.push_back(packets);
        g.test_states.push_back(node->TestState);
        g.built_length = static_cast<uint16_t>(length);
        // The format arrives as a plain number; it is stored in the parameters of seen only to
        // have a place for the check below.
        seen.parameters.PacketFormat = format;
        std::memcpy(lock_step_destination, responder, 6);
        return kSlotAnswer;
    };
    g = Record();
    g.engine_answers = {0x486B7001u};
    DAKT_STOP stop = 0;
    EXPECT_EQ(_DaktFindResponderAndRunLockStep(node_, 777, nullptr, 0x40, nullptr, 0xFF020003u, &stop), 0x486B7001u);
    EXPECT_EQ(Count("LockStepWithResponder"), 0);
    // The new Record has no answers listed, so the finder now succeeds and the lock-step runs.
    g = Record();
    EXPECT_EQ(_DaktFindResponderAndRunLockStep(node_, 777, nullptr, 0x40, nullptr, 0xFF020003u, &stop), kSlotAnswer);
    EXPECT_EQ(g.test_states, (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(g.packets_asked, std::vector<uint32_t>{777});
    EXPECT_EQ(g.built_length, 0x40);
    EXPECT_EQ(seen.parameters.PacketFormat, 0xFF020003u);
    EXPECT_EQ(std::memcmp(lock_step_destination, responder, 6), 0);
    EXPECT_EQ(_DaktFindResponderAndRunLockStep(nullptr, 777, nullptr, 0, nullptr, 0xFF020003u, &stop), 1u);
}

TEST_F(TxRxEntries, TwoAdapterAndListEntriesHandTheirArgumentsOn) {
    struct Handed {
        DAKT_ADAPTER_NODE* node;
        DAKT_ADAPTER_NODE* second;
        DAKT_TXRX_PARAMETERS parameters;
        void* pointer;
        uint16_t length;
        void* data;
        int32_t* value;
        uint32_t word;
        DAKT_STOP* stop;
        DAKT_STOP stop_value;
    };
    static Handed handed;
    Global_DaktEngines.GenericTestDualAdapterSenderResponder =
        [](DAKT_ADAPTER_NODE* node, DAKT_ADAPTER_NODE* second, DAKT_TXRX_PARAMETERS* parameters, void* pointer,
           uint16_t length, void* data, int32_t* value) -> VEK_STATUS {
        // Values are listed in the order the members are declared, and members this engine does
        // not receive get a zero or NULL. A new member of Handed has to be added to all three of
        // these lists.
        handed = {node, second, *parameters, pointer, length, data, value, 0, nullptr, 0};
        return 0x13572468u;
    };
    Global_DaktEngines.RunMultipleAdapterTxRx = [](DAKT_TXRX_PARAMETERS* parameters, void* pointer, uint16_t length,
                                                   void* data, int32_t* value) -> VEK_STATUS {
        handed = {nullptr, nullptr, *parameters, pointer, length, data, value, 0, nullptr, 0};
        return 0x24681357u;
    };
    Global_DaktEngines.LaunchMultipleAdapterExternalLoopback = [](DAKT_TXRX_PARAMETERS* parameters, uint32_t word,
                                                                  DAKT_STOP* stop) -> VEK_STATUS {
        handed = {nullptr, nullptr, *parameters, nullptr, 0, nullptr, nullptr, word, stop, stop ? *stop : DAKT_STOP(0xEE)};
        return 0x35792468u;
    };
    // An empty node is enough, as the recorder keeps only its address and does not read it.
    DAKT_ADAPTER_NODE second = {};
    DAKT_TXRX_PARAMETERS parameters = QueueParameters();
    uint8_t pointer[4] = {}, data[4] = {};
    int32_t value = 0;
    EXPECT_EQ(DaktTestDualAdapterSenderResponder(node_, &second, &parameters, pointer, 0x1A2, data, &value),
              0x13572468u);
    EXPECT_EQ(handed.node, node_);
    EXPECT_EQ(handed.second, &second);
    EXPECT_EQ(handed.parameters.PacketsToSend, 0x0102030405ull);
    EXPECT_EQ(handed.pointer, pointer);
    EXPECT_EQ(handed.length, 0x1A2);
    EXPECT_EQ(handed.data, data);
    EXPECT_EQ(handed.value, &value);

    // The multi-adapter run needs its list and parameters.
    Global_TxRxAdapterCount = 0;
    EXPECT_EQ(DaktTestMultipleAdapterTxRx(&parameters, pointer, 0x1B3, data, &value), 0xC86B600Eu);
    Global_TxRxAdapterCount = 2;
    EXPECT_EQ(DaktTestMultipleAdapterTxRx(nullptr, pointer, 0x1B3, data, &value), 1u);
    // Empties the record of the dual adapter run, which holds the same pointers and parameters and
    // would otherwise satisfy the checks by itself.
    handed = {};
    EXPECT_EQ(DaktTestMultipleAdapterTxRx(&parameters, pointer, 0x1B3, data, &value), 0x24681357u);
    Global_TxRxAdapterCount = 0;
    EXPECT_EQ(handed.parameters.RxQueueNumber, 0x0407u);
    EXPECT_EQ(handed.length, 0x1B3);
    EXPECT_EQ(handed.pointer, pointer);
    EXPECT_EQ(handed.data, data);
    EXPECT_EQ(handed.value, &value);

    DAKT_STOP stop = 6;
    EXPECT_EQ(DaktTestMultipleAdapterExternalLoopback(parameters, 0x5A6B7C8Du, &stop), 0x35792468u);
    EXPECT_EQ(handed.word, 0x5A6B7C8Du);
    EXPECT_EQ(handed.stop, &stop);
    // The caller's 6 was cleared before the engine received the flag, while the pointer itself is
    // the caller's.
    EXPECT_EQ(handed.stop_value, 0);
    EXPECT_EQ(handed.parameters.TxQueueNumber, 0x0305u);
}

TEST_F(TxRxEntries, PeerSenderResponderRunsOnANodeOfItsOwnForTheLocation) {
    VekSetDebugPrintMask(0x10000);
    struct Handed {
        void* peer;
        VEK_DEVICE_LOCATION location;
        bool opened;
        DAKT_TXRX_PARAMETERS parameters;
        DAKT_STOP* stop;
    };
    static Handed handed;
    static int runs;
    // The static keeps its value when the test is repeated in one process, so it is set at the
    // start of each run.
    runs = 0;
    Global_DaktEngines.GenericTestPeerSenderResponder = [](void* peer, DAKT_ADAPTER_NODE* node,
                                                          DAKT_TXRX_PARAMETERS* parameters,
                                                          DAKT_STOP* stop) -> VEK_STATUS {
        ++runs;
        // Location and handle are read during the call, because the node belongs to the entry and
        // is not available to the test afterwards.
        handed = {peer, node->Location, node->AdapterHandle != nullptr, *parameters, stop};
        return 0x11223344u;
    };
    // The fixture's node holds the adapter; the entry opens it for itself.
    ASSERT_EQ(DaktReleaseAdapter(node_), 0u);
    uint8_t peer[8] = {};
    DAKT_STOP stop = 0;
    EXPECT_EQ(DaktTestPeerSenderResponder(peer, testing_support::Location(4), &stop), 0x11223344u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(handed.peer, peer);
    EXPECT_EQ(handed.stop, &stop);
    EXPECT_EQ(handed.location.Bus, 4);
    EXPECT_TRUE(handed.opened);
    const DAKT_TXRX_PARAMETERS& p = handed.parameters;
    EXPECT_EQ(p.PacketFormat, 0xFF020001u);
    EXPECT_EQ(p.PacketVerifyPercentage, 100u);
    EXPECT_EQ(p.MinRandomPacketSize, 64u);
    EXPECT_EQ(p.MaxRandomPacketSize, 1500u);
    // These eight flags must all be on. Together with the sizes 64 to 1500 and the 100 percent
    // verification they are settings the entry makes itself, as its caller passes no parameters.
    for (uint8_t flag : {p.VerifyReceiveData, p.GenerateRandomPacketData, p.GenerateRandomPacketSize,
                         p.GenerateRandomPayloadData, p.GenerateRandomPayloadSize, p.ConfirmEveryTransmit,
                         p.AcceptBroadcastPackets, p.RestrictToExpectedSource}) {
        EXPECT_EQ(flag, 1);
    }
    EXPECT_TRUE(Logged("Entering DaktTestPeerSenderResponder\n"));
    EXPECT_TRUE(Logged("Test peer sender responder\n"));

    // A location no family opens fails before the engine, with its line.
    EXPECT_NE(DaktTestPeerSenderResponder(peer, testing_support::Location(9), &stop), 0u);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(Logged("Error: adapter initialization failed\n"));
    EXPECT_EQ(DaktTestPeerSenderResponder(peer, testing_support::Location(4), nullptr), 1u);
    EXPECT_EQ(DaktTestPeerSenderResponder(nullptr, testing_support::Location(4), &stop), 1u);
    EXPECT_EQ(runs, 1);
}

TEST_F(TxRxEntries, RegisterScriptRunsOnlyWhatParsedAndChecksTakeAStopOfTheirOwn) {
    VekSetDebugPrintMask(0x100000);
    struct Handed {
        int parses = 0, executes = 0;
        std::string first_line;
        int32_t* p = nullptr;
        int32_t* q = nullptr;
        int32_t* line = nullptr;
    };
    static Handed handed;
    static VEK_STATUS parse_answer;
    handed = Handed();
    Global_DaktEngines.ParseRegisterScript = [](DAKT_ADAPTER_NODE*, FILE* file, int32_t* line) -> VEK_STATUS {
        ++handed.parses;
        char text[64] = {};
        // Reading a line from the handle shows that the entry opened the right file for reading
        // and left it at its start.
        if (std::fgets(text, sizeof(text), file) != nullptr) handed.first_line = text;
        *line = 4;
        return parse_answer;
    };
    Global_DaktEngines.ExecuteRegisterScript = [](DAKT_ADAPTER_NODE*, int32_t* p, int32_t* q,
                                                  int32_t* line) -> VEK_STATUS {
        ++handed.executes;
        handed.p = p;
        handed.q = q;
        handed.line = line;
        return 0x0BADC0DEu;
    };
    machine_->vfs.WriteFile("/root/regs.scr", "write 0x5800 0x1\n");
    int32_t p = 0, q = 0, line = 0;
    parse_answer = VEK_SUCCESS;
    EXPECT_EQ(DaktRunRegisterScript(node_, "/root/regs.scr", &p, &q, &line), 0x0BADC0DEu);
    EXPECT_EQ(handed.first_line, "write 0x5800 0x1\n");
    EXPECT_EQ(handed.executes, 1);
    EXPECT_EQ(handed.p, &p);
    EXPECT_EQ(handed.q, &q);
    EXPECT_EQ(handed.line, &line);

    // A script that does not parse is not run; its line is logged.
    parse_answer = 0xC86B8016u;
    EXPECT_EQ(DaktRunRegisterScript(node_, "/root/regs.scr", &p, &q, &line), 0xC86B8016u);
    EXPECT_EQ(handed.parses, 2);
    EXPECT_EQ(handed.executes, 1);
    EXPECT_TRUE(Logged("Parsing register script file failed line 4\n"));
    // The file cannot be opened, so the parser is not called and the count stays at 2, although
    // the code returned is the one for a script that does not parse.
    EXPECT_EQ(DaktRunRegisterScript(node_, "/root/none.scr", &p, &q, &line), 0xC86B8016u);
    EXPECT_EQ(handed.parses, 2);

    // The register table check: the caller's stop, else a zeroed one of its own.
    static DAKT_STOP* check_stop;
    static DAKT_STOP check_stop_value;
    static uint32_t check_count;
    Global_DaktEngines.CheckRegisterValues = [](DAKT_ADAPTER_NODE*, void*, uint32_t count,
                                                DAKT_STOP* stop) -> VEK_STATUS {
        check_stop = stop;
        // The recorder reads through the pointer without a check, so an entry that passed on a
        // NULL stop would crash here.
        check_stop_value = *stop;
        check_count = count;
        return 0x0C0FFEE1u;
    };
    uint8_t rows[32] = {};
    DAKT_STOP stop = 3;
    EXPECT_EQ(DaktCheckRegisterValues(node_, rows, 0x17, &stop), 0x0C0FFEE1u);
    EXPECT_EQ(check_stop, &stop);
    // The caller's 3 is handed on as it is; this entry does not clear the flag, unlike most of the
    // test entries above.
    EXPECT_EQ(check_stop_value, 3);
    EXPECT_EQ(check_count, 0x17u);
    EXPECT_EQ(DaktCheckRegisterValues(node_, rows, 0x17, nullptr), 0x0C0FFEE1u);
    ASSERT_NE(check_stop, nullptr);
    EXPECT_EQ(check_stop_value, 0);
    EXPECT_EQ(DaktCheckRegisterValues(node_, nullptr, 0x17, &stop), 1u);
    EXPECT_EQ(DaktCheckRegisterValues(nullptr, rows, 0x17, &stop), 1u);
}

TEST_F(TxRxEntries, IeeeEntriesHandOverTheirArgumentsAndRefuseMissingOnes) {
    struct Handed {
        uint8_t* flags;
        uint32_t a, b, c;
        DAKT_STOP* stop;
    };
    static Handed handed;
    Global_DaktEngines.IeeeGetTestControlBits = [](DAKT_ADAPTER_NODE*, uint8_t* flags) -> VEK_STATUS {
        handed.flags = flags;
        // Written through the pointer the entry passes, so that the caller's array shows the
        // result arriving and not just the address.
        flags[0] = 0x5C;
        return 0x1EEE0001u;
    };
    Global_DaktEngines.IeeeRunTestEx = [](DAKT_ADAPTER_NODE*, uint32_t a, uint32_t b, uint32_t c,
                                          DAKT_STOP* stop) -> VEK_STATUS {
        handed.a = a;
        handed.b = b;
        handed.c = c;
        handed.stop = stop;
        return 0x1EEE0002u;
    };
    uint8_t flags[8] = {};
    EXPECT_EQ(DaktIeeeGetTestControlBits(node_, flags), 0x1EEE0001u);
    EXPECT_EQ(flags[0], 0x5C);
    EXPECT_EQ(DaktIeeeGetTestControlBits(nullptr, flags), 1u);
    DAKT_STOP stop = 0;
    // Three distinct words, so that an argument dropped or passed in the wrong place is noticed.
    EXPECT_EQ(DaktIeeeRunTestEx(node_, 0x0A0B0C0Du, 0x1A1B1C1Du, 0x2A2B2C2Du, &stop), 0x1EEE0002u);
    EXPECT_EQ(handed.a, 0x0A0B0C0Du);
    EXPECT_EQ(handed.b, 0x1A1B1C1Du);
    EXPECT_EQ(handed.c, 0x2A2B2C2Du);
    EXPECT_EQ(handed.stop, &stop);
    // The stop flag is required here; this entry does not supply one of its own as the register
    // check does.
    EXPECT_EQ(DaktIeeeRunTestEx(node_, 1, 2, 3, nullptr), 1u);
    EXPECT_EQ(DaktIeeeRunTestEx(nullptr, 1, 2, 3, &stop), 1u);
}
