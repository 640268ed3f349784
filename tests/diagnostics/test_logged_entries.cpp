// The slot wrappers and logged test entries: their guards, lines, test state
// and resets, and the node helpers for queue counters, counts and bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "slots_fixture.h"

namespace test_logged_entries_cases {

using slots_fixture::Called;
using slots_fixture::Count;
using slots_fixture::g;

// What DaktTestEeprom answers when its reset fails, in place of the reset's own status; its ending
// line then also carries the text "Adapter not ready".
constexpr VEK_STATUS kAdapterNotReady = 0xC86B600Cu;

// The test state each slot call saw.
std::vector<uint32_t> g_states;

// The slots are plain function pointers, so the lambdas put in them capture nothing and have to
// record into globals such as g_states or into function statics. A global outlives one test, which
// is why each test here starts by emptying it.
class LoggedEntries : public slots_fixture::SlotTest {
protected:
    // This override hides the base class's SetUp, so the base has to be called by name before
    // anything of its fixture is used.
    void SetUp() override {
        SlotTest::SetUp();
        g_states.clear();
    }
};


// Both slots are filled, so a count of zero calls means the failed reset stopped the entries and
// not an empty slot. The two entries translate the same reset failure differently: the EEPROM
// entry into kAdapterNotReady, the DMAC entry into 1.
TEST_F(LoggedEntries, AFailedResetEndsTheTestBeforeItsSlotWithBothLines) {
    node_->DaktFuncTestEeprom = [](DAKT_ADAPTER_NODE*) -> VEK_STATUS { return Called("Eeprom"); };
    node_->DaktFuncTestDmac = [](DAKT_ADAPTER_NODE*) -> VEK_STATUS { return Called("Dmac"); };
    // The status the adapter's reset will give. Neither entry hands this value on to its caller.
    g.reset_answer = 0xC86A2002u;
    EXPECT_EQ(DaktTestEeprom(node_), kAdapterNotReady);
    EXPECT_TRUE(Logged("\nEEPROM Test Beginning\n"));
    EXPECT_TRUE(Logged("EEPROM Test ending returning c86b600c - Adapter not ready\n"));
    EXPECT_EQ(DaktTestDmac(node_), 1u);
    EXPECT_TRUE(Logged("DMAC test returning 00000001 - "));
    EXPECT_EQ(Count("Eeprom") + Count("Dmac"), 0);
    // One reset for each of the two entries: a failed reset is not tried again.
    EXPECT_EQ(Count("ResetAdapter"), 2);

    // A NULL node is still logged.
    ClearLog();
    // The log was cleared just before, so both lines below must come from this call. The answer is
    // 1 and not kAdapterNotReady, which keeps a missing node apart from a failed reset.
    EXPECT_EQ(DaktTestEeprom(nullptr), 1u);
    EXPECT_TRUE(Logged("EEPROM Test Beginning"));
    EXPECT_TRUE(Logged("EEPROM Test ending returning 00000001 - "));
}

// One loop drives all the entries through a table. Each row fills its slot, calls the entry,
// compares what the slot saw and what was logged, then empties the slot and calls once more.
TEST_F(LoggedEntries, EachLoggedEntryLogsRaisesTheTestStateAndResetsWhereItShould) {
    using Entry = VEK_STATUS (*)(DAKT_ADAPTER_NODE*);
    using Slot = VEK_STATUS (*)(DAKT_ADAPTER_NODE*);
    struct Case {
        Entry entry;
        // A pointer to member lets the loop fill and empty a different slot of the same node for
        // each row.
        Slot DAKT_ADAPTER_NODE::*slot;
        const char* beginning;
        // The slot answers 0xABC, which the line shows as eight hexadecimal digits, 00000abc. The
        // text that may follow the dash is left out of the match.
        const char* ending;
        // The TestState the slot must see while it runs: 1 where the entry raises it, 0 for the
        // RMX and firmware interface entries.
        uint32_t state;
        int resets;
    } cases[] = {
        {DaktTestEeprom, &DAKT_ADAPTER_NODE::DaktFuncTestEeprom, "\nEEPROM Test Beginning\n",
         "EEPROM Test ending returning 00000abc - ", 1, 1},
        {DaktTestAdapterInterrupt, &DAKT_ADAPTER_NODE::DaktFuncTestAdapterInterrupt, "\nInterrupt Test Beginning\n",
         "Interrupt Test ending returning 00000abc - ", 1, 0},
        {DaktTestAdapterMsiXInterrupts, &DAKT_ADAPTER_NODE::DaktFuncTestAdapterMsiXInterrupts,
         "\nMSIx Interrupt Test Beginning\n", "MSIx Interrupt Test ending returning 00000abc - ", 1, 0},
        {DaktTestRmx, &DAKT_ADAPTER_NODE::DaktFuncTestRmx, "\nRMX Test Beginning\n",
         "RMX Test ending returning 00000abc - ", 0, 0},
        {DaktTestFirmwareInterface, &DAKT_ADAPTER_NODE::DaktFuncTestFirmwareInterface,
         "\nFirmware Interface Test Beginning\n", "Firmware Interface Test ending returning 00000abc - ", 0, 0},
        {DaktTestFlashSecurity, &DAKT_ADAPTER_NODE::DaktFuncTestFlashSecurity, "FLASH Security test beginning\n",
         "FLASH Security test returning 00000abc - ", 1, 0},
        {DaktTestShadowRam, &DAKT_ADAPTER_NODE::DaktFuncTestShadowRam, "\nShadow RAM Test beginning\n",
         "Shadow RAM test ending returning 00000abc - ", 1, 1},
        {DaktTestDmac, &DAKT_ADAPTER_NODE::DaktFuncTestDmac, "\nDMAC Test beginning\n",
         "DMAC test returning 00000abc - ", 1, 1},
    };
    for (const Case& c : cases) {
        // A fresh record drops the calls of the row before, so the reset count below belongs to
        // this row alone.
        g = slots_fixture::Adapter();
        g_states.clear();
        ClearLog();
        node_->*c.slot = [](DAKT_ADAPTER_NODE* node) -> VEK_STATUS {
            // The state has to be read inside the slot, because the entry has put it back to 0 by
            // the time it returns.
            g_states.push_back(node->TestState);
            return 0xABCu;
        };
        EXPECT_EQ(c.entry(node_), 0xABCu) << c.beginning;
        // Comparing the whole vector checks two things: the slot ran exactly once, and it saw the
        // expected state.
        EXPECT_EQ(g_states, std::vector<uint32_t>{c.state}) << c.beginning;
        EXPECT_EQ(node_->TestState, 0u);
        EXPECT_EQ(Count("ResetAdapter"), c.resets) << c.beginning;
        const std::string log = Log();
        EXPECT_NE(log.find(c.beginning), std::string::npos) << log;
        EXPECT_LT(log.find(c.beginning), log.find(c.ending)) << log;
        // The call with the empty slot comes after the reset count was checked, so a reset it
        // makes cannot disturb that count. The slot also stays empty for the rows that follow.
        node_->*c.slot = nullptr;
        EXPECT_EQ(c.entry(node_), VEK_NOT_IMPLEMENTED) << c.beginning;
    }
}

TEST_F(LoggedEntries, RegisterQavAndLinkTestsPassTheirArguments) {
    // Static, because a lambda without captures can reach a static local but not an automatic one.
    static int32_t* out_seen = nullptr;
    node_->DaktFuncTestAdapterRegisters = [](DAKT_ADAPTER_NODE*, uint32_t* out, DAKT_STOP* stop) -> VEK_STATUS {
        // The entry takes an int32_t pointer and the slot a uint32_t one. The cast back allows a
        // comparison of the address itself, which shows that the caller's own variable is handed
        // through.
        out_seen = reinterpret_cast<int32_t*>(out);
        // The flag's value is recorded at the moment of the call: the caller set it to 9, and the
        // slot must find 0.
        return Called("Registers", nullptr, static_cast<uint32_t>(*stop));
    };
    int32_t registers = 0x5A5A;
    DAKT_STOP stop = 9;
    EXPECT_EQ(DaktTestAdapterRegisters(node_, &registers, &stop), 0u);
    EXPECT_EQ(out_seen, &registers);
    EXPECT_EQ(g.values, std::vector<uint32_t>{0});  // the stop flag is cleared first
    const std::string log = Log();
    EXPECT_LT(log.find("\nRegister Test Beginning\n"), log.find("Resetting adapter to put it into a known state\n"));

    // Without a fresh record, the register test's value would stand in front of the four QAV
    // values compared below.
    g = slots_fixture::Adapter();
    node_->DaktFuncQavTestsEngine = [](DAKT_ADAPTER_NODE*, uint32_t mode, uint32_t value, void*) -> VEK_STATUS {
        // Packs both arguments into one number: mode 51 with value 7 gives 51007. The four entries
        // share this one slot and differ in the mode they pass, 51 to 54.
        return Called("Qav", nullptr, mode * 1000 + value);
    };
    EXPECT_EQ(DaktQavOneQueueReservationTest(node_, 7, nullptr), 0u);
    EXPECT_EQ(DaktQavTwoQueueReservationTest(node_, 7, nullptr), 0u);
    EXPECT_EQ(DaktQavMixedQueueModesTest(node_, 7, nullptr), 0u);
    EXPECT_EQ(DaktQavConstantFetchTest(node_, 7, nullptr), 0u);
    EXPECT_EQ(g.values, (std::vector<uint32_t>{51007, 52007, 53007, 54007}));
    EXPECT_TRUE(Logged("QAV transmission with straem reservation for 2 queues returning 00000000 - "));

    // The link test starts the adapter with the family's default settings first.
    static uint32_t seen_speed = 0;
    node_->DaktFuncGetDefaultLinkSettings = [](DAKT_ADAPTER_NODE*, VEK_LINK_SETTINGS* settings) -> VEK_STATUS {
        // This value is followed through the entry: the settings slot writes 0x2F, and the start
        // function below must find it in the settings it is given.
        settings->AutoNegAdvertisedSpeedDuplex = 0x2F;
        return VEK_SUCCESS;
    };
    // This table is global and not part of the node, so it has to be put back after the call, or
    // later tests would start adapters through this lambda.
    Global_DaktEngines.StartAdapterForTest = [](DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS* parameters,
                                                VEK_LINK_SETTINGS* settings, uint8_t units) -> uint8_t {
        seen_speed = settings->AutoNegAdvertisedSpeedDuplex;
        // The name doubles as an argument check: with parameters or a unit count other than
        // expected, "?" is recorded and the comparison of calls fails.
        Called(parameters == nullptr && units == 0 ? "Start" : "?");
        return 1;
    };
    node_->DaktFuncTestForLink = [](DAKT_ADAPTER_NODE* node, DAKT_STOP*) -> VEK_STATUS {
        return Called("Link", nullptr, node->TestState);
    };
    EXPECT_EQ(DaktTestLink(node_, &stop), 0u);
    Global_DaktEngines = Global_DaktEngineStandIns;
    // The record still holds the QAV calls, so just the last two names are compared. Those earlier
    // calls also guarantee that stepping back two from the end is valid.
    EXPECT_EQ(std::vector<std::string>(g.calls.end() - 2, g.calls.end()), (std::vector<std::string>{"Start", "Link"}));
    EXPECT_EQ(seen_speed, 0x2Fu);
    // The last value recorded is the TestState the link slot saw, so this entry raises it to 1
    // too.
    EXPECT_EQ(g.values.back(), 1u);
    EXPECT_TRUE(Logged("Link Test ending returning 00000000 - "));
}

// The not-implemented answer can arise in two ways, from an empty slot or from a slot that gives
// it itself, and the same line is logged for both. Other answers go back unchanged and without the
// line.
TEST_F(LoggedEntries, TdrAnswersNotImplementedWithItsLineUnlessTheSlotAnswers) {
    EXPECT_EQ(DaktTdrTest(node_, nullptr, nullptr), VEK_NOT_IMPLEMENTED);
    EXPECT_TRUE(Logged("TDR not supported by this adapter\n"));
    // The slot reads this at each call, so the test can change the answer without filling the slot
    // again.
    static VEK_STATUS answer = VEK_NOT_IMPLEMENTED;
    node_->DaktFuncTdrTest = [](DAKT_ADAPTER_NODE* node, char*, DAKT_STOP*) -> VEK_STATUS {
        g_states.push_back(node->TestState);
        return answer;
    };
    // Otherwise the line left by the call with the empty slot would satisfy the next check.
    ClearLog();
    EXPECT_EQ(DaktTdrTest(node_, nullptr, nullptr), VEK_NOT_IMPLEMENTED);
    EXPECT_TRUE(Logged("TDR not supported by this adapter\n"));

    // The reset's answer does not matter to this test.
    ClearLog();
    g.reset_answer = 0xC86A2002u;
    answer = 0x21u;
    EXPECT_EQ(DaktTdrTest(node_, nullptr, nullptr), 0x21u);
    EXPECT_FALSE(Logged("TDR not supported"));
    // Two entries for three calls, since the first call had no slot to run. The second 1 shows
    // that the state is raised even after a failed reset.
    EXPECT_EQ(g_states, (std::vector<uint32_t>{1, 1}));
}

// Unlike the EEPROM and DMAC entries, these two go on after a failed reset, and they leave
// TestState at 0.
TEST_F(LoggedEntries, MemoryTestsRunAfterAFailedResetWithAStopFlagOfTheirOwn) {
    g.reset_answer = 0xC86A2002u;
    using Slot = VEK_STATUS (*)(DAKT_ADAPTER_NODE*, DAKT_STOP*);
    const Slot slot = [](DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) -> VEK_STATUS {
        g_states.push_back(node->TestState);
        // The name records whether the slot got a usable stop flag at 0. No answer is queued, so
        // Called gives 0 and the slot's status is 0x61.
        return Called(stop != nullptr && *stop == 0 ? "Memory" : "?") + 0x61u;
    };
    node_->DaktFuncTestMemoryShorts = slot;
    node_->DaktFuncTestEcc = slot;
    // No flag is handed in, yet the slot must get a pointer to one holding 0.
    EXPECT_EQ(DaktTestMemoryShorts(node_, nullptr), 0x61u);
    // Starts at 1, so a value passed through unchanged would show up as "?" in the calls.
    DAKT_STOP stop = 1;
    EXPECT_EQ(DaktTestEcc(node_, &stop), 0x61u);
    // The order matters as well as the count: each entry resets once, before its slot.
    EXPECT_EQ(g.calls, (std::vector<std::string>{"ResetAdapter", "Memory", "ResetAdapter", "Memory"}));
    EXPECT_EQ(g_states, (std::vector<uint32_t>{0, 0}));
}

// The alarm entry asks the fan slot first, then the overheating slot. A slot that is missing or
// answers VEK_NOT_IMPLEMENTED counts as nothing failed, while another nonzero answer becomes the
// result.
TEST_F(LoggedEntries, HwAlarmsAndRmxStatusTurnMissingSlotsIntoTheirAnswers) {
    EXPECT_EQ(DaktTestHwAlarms(node_), 0u);
    node_->DaktFuncTestOverheatingAlarms = [](DAKT_ADAPTER_NODE*) -> VEK_STATUS { return Called("Heat"); };
    node_->DaktFuncTestFanFailure = [](DAKT_ADAPTER_NODE*) -> VEK_STATUS { return Called("Fan"); };
    // Answers are used up in call order. The fan slot takes 0x12, a failure, so the overheating
    // slot is not called at all.
    g.answers = {0x12u};
    EXPECT_EQ(DaktTestHwAlarms(node_), 0x12u);
    EXPECT_EQ(g.calls, std::vector<std::string>{"Fan"});
    g = slots_fixture::Adapter();
    // The fan slot answers not implemented and is passed over; the overheating slot's 0x13 is then
    // the result.
    g.answers = {VEK_NOT_IMPLEMENTED, 0x13u};
    EXPECT_EQ(DaktTestHwAlarms(node_), 0x13u);
    g.answers = {0u, VEK_NOT_IMPLEMENTED};
    EXPECT_EQ(DaktTestHwAlarms(node_), 0u);
    EXPECT_EQ(DaktTestHwAlarms(nullptr), 1u);

    // Nonzero starting values make the written zeros visible: 0x11, 0x22 and 0x33 must become 0, 1
    // and 0, although the call answers VEK_NOT_IMPLEMENTED.
    int32_t a = 0x11, b = 0x22, c = 0x33;
    EXPECT_EQ(DaktGetRmxStatus(node_, &a, &b, &c), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(std::vector<int32_t>({a, b, c}), (std::vector<int32_t>{0, 1, 0}));
    EXPECT_EQ(DaktGetRmxStatus(node_, &a, nullptr, &c), 1u);
}

TEST_F(LoggedEntries, ThinEntriesGuardLogFirstAndPassTheirArguments) {
    static void* record_seen = nullptr;
    // The slot is still empty here, so an answer of 1 shows that the argument is checked before
    // the slot.
    EXPECT_EQ(DaktGetIeeeStats(node_, nullptr), 1u);
    int record = 0;
    EXPECT_EQ(DaktGetIeeeStats(node_, &record), VEK_NOT_IMPLEMENTED);
    node_->DaktFuncGetIeeeStats = [](DAKT_ADAPTER_NODE*, void* given) -> VEK_STATUS {
        record_seen = given;
        return 0x31u;
    };
    EXPECT_EQ(DaktGetIeeeStats(node_, &record), 0x31u);
    EXPECT_EQ(record_seen, &record);

    // One slot serves both extended loopback entries; the MAC one passes 0 as phy and the PHY one
    // passes 1.
    node_->DaktFuncPreconfiguredExtendedLoopbackTest = [](DAKT_ADAPTER_NODE*, uint32_t phy, DAKT_STOP*) -> VEK_STATUS {
        return Called("Extended", nullptr, phy);
    };
    DAKT_STOP stop = 0;
    EXPECT_EQ(DaktPreconfiguredExtendedMacLoopbackTest(node_, &stop), 0u);
    EXPECT_EQ(DaktPreconfiguredExtendedPhyLoopbackTest(node_, &stop), 0u);
    EXPECT_EQ(g.values, (std::vector<uint32_t>{0, 1}));
    // With this mode the extended loopback test, when run through DaktPerformDiagnosticTest, is
    // expected to hand the slot 1, as the PHY entry does.
    node_->DefaultLoopbackMode = 3;
    EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, dakt_test::kExtendedLoopback, &stop, nullptr, nullptr), 0u);
    EXPECT_EQ(g.values.back(), 1u);

    // The call is refused for its null argument, and its line is in the log all the same.
    EXPECT_EQ(DaktTestPushMode(node_, nullptr), 1u);
    EXPECT_TRUE(Logged("DaktTestPushMode\n"));
    EXPECT_EQ(DaktSetupQuplexForTest(node_, nullptr, nullptr, nullptr, nullptr, 0), VEK_NOT_IMPLEMENTED);
    EXPECT_TRUE(Logged("\nSetting Quplex for test\n"));
    EXPECT_EQ(DaktTestIovMailbox(node_, node_, nullptr), 1u);
    EXPECT_EQ(DaktIsDesSupported(node_, 1), 0u);
}

// The flag starts at 5 and the count at 0x7777, so the loop has to clear both before its first
// reset. The third reset sets the flag, which gives a count of 3. Resets that fail are counted
// like others and do not change the answer of 0.
TEST_F(LoggedEntries, ResetLoopCountsResetsUntilTheStopFlag) {
    static DAKT_STOP stop = 5;
    static int resets = 0;
    node_->AdapterHandle->Functions.ResetAdapter = [](VEK_ADAPTER_HANDLE) -> VEK_STATUS {
        if (++resets == 3) stop = 1;
        return 0xC86A2002u;
    };
    uint32_t count = 0x7777;
    EXPECT_EQ(DaktTestAdapterResetLoop(node_, &stop, &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(DaktTestAdapterResetLoop(node_, nullptr, &count), 1u);
}

// The adapter has four receive queues, so 0 to 3 are valid. Two values are not indexes: 0xFFFFFFFF
// enables every queue and 0xFFFFFFFE clears them all.
TEST_F(LoggedEntries, ReceiveQueuesAreEnabledInRangeAndCountedWhereATableExists) {
    // An assertion that ends the test, because the table is dereferenced below.
    ASSERT_NE(node_->RxQueueCounters, nullptr);
    EXPECT_EQ(DaktEnableRxQueueForTest(node_, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(Occurrences(Log(), " for multi queue rx function\n"), 4);
    EXPECT_TRUE(Logged("Enabling RX queue 3 for multi queue rx function\n"));
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(node_->RxQueueCounters[i].InUse, 1);
    // The first index past the end; it is refused with 1 and a line naming the queue.
    EXPECT_EQ(DaktEnableRxQueueForTest(node_, 4), 1u);
    EXPECT_TRUE(Logged("Cannot enable queue 0x00000004. Invalid range\n"));
    EXPECT_EQ(DaktEnableRxQueueForTest(node_, 0xFFFFFFFEu), 0u);
    EXPECT_TRUE(Logged("Cleared RX all queues for multi queue rx function\n"));
    EXPECT_EQ(DaktEnableRxQueueForTest(node_, 2), 0u);
    // All four were enabled, then cleared, then queue 2 alone enabled. The result 0, 0, 1, 0 shows
    // that the clearing reached each queue and that enabling one leaves its neighbours as they
    // were.
    const uint8_t in_use[] = {node_->RxQueueCounters[0].InUse, node_->RxQueueCounters[1].InUse,
                              node_->RxQueueCounters[2].InUse, node_->RxQueueCounters[3].InUse};
    EXPECT_EQ(std::vector<uint8_t>(in_use, in_use + 4), (std::vector<uint8_t>{0, 0, 1, 0}));

    // Wider than 32 bits on purpose: cut to 32, it would read 0x34567890.
    node_->RxQueueCounters[3].PacketsReceived = 0x1234567890ull;
    EXPECT_EQ(DaktGetRxQueuePacketCount(node_, 3), 0x1234567890ull);
    EXPECT_EQ(DaktGetRxQueuePacketCount(node_, 4), 0u);

    // Every queue of an adapter that reports none is no queue at all: no refusal.
    auto* const queue_count = node_->AdapterHandle->Functions.GetRxQueueCount;
    node_->AdapterHandle->Functions.GetRxQueueCount = [](VEK_ADAPTER_HANDLE) -> uint32_t { return 0; };
    EXPECT_EQ(DaktEnableRxQueueForTest(node_, 0xFFFFFFFFu), 0u);
    EXPECT_FALSE(Logged("Cannot enable queue 0xffffffff. Invalid range\n"));
    // With no queues even index 0 is out of range, while the request for all of them above
    // succeeds with nothing to do.
    EXPECT_EQ(DaktEnableRxQueueForTest(node_, 0), 1u);
    node_->AdapterHandle->Functions.GetRxQueueCount = queue_count;

    // Opened without init flags bit 31 the node has no counter table.
    ASSERT_EQ(DaktReleaseAdapter(node_), 0u);
    ASSERT_EQ(DaktInitializeAdapter(0, node_), 0u);
    EXPECT_EQ(node_->RxQueueCounters, nullptr);
    EXPECT_EQ(DaktEnableRxQueueForTest(node_, 0), 1u);
    // A missing table reads as a count of 0, just like an index past the end.
    EXPECT_EQ(DaktGetRxQueuePacketCount(node_, 0), 0u);
}

// The family's slot is asked first. If it answers VEK_NOT_IMPLEMENTED, software counts one packet
// and the entry answers 0; a different answer is returned as it is and the software counts stay
// untouched.
TEST_F(LoggedEntries, TransmitCountsGoToSoftwareUnlessTheFamilyCountsThem) {
    DAKT_THREAD_RECORD records[3] = {};
    const uint64_t sent[3] = {10, 20, 40}, received[3] = {100, 200, 400};
    for (int i = 0; i < 3; ++i) {
        records[i].SentCount = sent[i];
        records[i].ReceivedCount = received[i];
    }
    // The node now points into an array on this test's stack, so the pointer must not outlive the
    // test; it is set to null further down.
    node_->ThreadTable = records;
    DAKT_TXRX_PARAMETERS parameters = {};
    parameters.UseDaktHardwareStats = 1;
    node_->Statistics.PacketsSent = 5;
    static VEK_STATUS answer = VEK_NOT_IMPLEMENTED;
    node_->DaktFuncUpdateTxStats = [](DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*) -> VEK_STATUS { return answer; };
    EXPECT_EQ(DaktUpdateTxStats(node_, &parameters), 0u);
    // One packet is counted in two places: the node's total goes from 5 to 6, and the first
    // thread's count from 10 to 11.
    EXPECT_EQ(node_->Statistics.PacketsSent, 6u);
    EXPECT_EQ(records[0].SentCount, 11u);
    answer = 0x41u;
    EXPECT_EQ(DaktUpdateTxStats(node_, &parameters), 0x41u);
    EXPECT_EQ(node_->Statistics.PacketsSent, 6u);

    // Sums over the first threads; the failures counter starts again.
    node_->Statistics.DataCompareFailures = 9;
    // Sums two of the three records: 11 + 20 = 31 sent and 100 + 200 = 300 received. The sums
    // replace the node's totals, so the 6 from before is not added in.
    DaktSumThreadTxRxCounts(node_, 2);
    EXPECT_EQ(node_->Statistics.PacketsSent, 31u);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 300u);
    EXPECT_EQ(node_->Statistics.DataCompareFailures, 0u);
    // A count without a thread table leaves the sums at 0.
    node_->ThreadTable = nullptr;
    // The totals must fall from 31 and 300 to 0, which shows that they are cleared even when there
    // is no table to read.
    DaktSumThreadTxRxCounts(node_, 3);
    EXPECT_EQ(node_->Statistics.PacketsSent, 0u);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 0u);
}

// The result takes new bits where the mask is 1 and old bits where it is 0, then keeps the lowest
// `bits` bits. In the last row the merge gives 0xA5A55AA5, and keeping 31 bits clears the top one,
// leaving 0x25A55AA5. A count of 0 therefore gives 0, old bits included.
TEST(MergeMaskedBits, TakesMaskedNewBitsBelowTheCount) {
    struct Case {
        uint32_t old_value, new_value, mask, bits, expected;
    } cases[] = {
        {0x00, 0xFF, 0x0F, 8, 0x0F},
        {0x00, 0xFF, 0xFF, 4, 0x0F},
        {0xA5A5A5A5u, 0x5A5A5A5Au, 0xFFFF0000u, 32, 0x5A5AA5A5u},
        {0xA5A5A5A5u, 0x5A5A5A5Au, 0xFFFF0000u, 40, 0x5A5AA5A5u},  // above 32: all 32 bits
        {0xA5A5A5A5u, 0x5A5A5A5Au, 0xFFFF0000u, 0, 0},
        {0xA5A5A5A5u, 0x5A5A5A5Au, 0x0000FF00u, 31, 0x25A55AA5u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DaktMergeMaskedBits(c.old_value, c.new_value, c.mask, c.bits), c.expected) << c.bits;
    }
}

}  // namespace test_logged_entries_cases

namespace test_logged_entries_cases {

// What the thin entries' slots were handed.
struct ThinSeen {
    // Stays empty until a slot has run, so it tells whether one was reached and which.
    std::string slot;
    const void* parameters = nullptr;
    const void* link_settings = nullptr;
    uint16_t length = 0;
    const void* data = nullptr;
    const DAKT_STOP* stop = nullptr;
    uint32_t value = 0;
    uint8_t flag = 0;
};
// A global, because the slots' lambdas capture nothing and need somewhere to leave what they were
// handed.
ThinSeen thin;

// Each entry is called three times: with a null node, which answers 1; with its slot empty, which
// answers VEK_NOT_IMPLEMENTED; and with the slot filled, whose own status must come back.
TEST_F(LoggedEntries, MoreThinEntriesCallTheirSlotWithTheirArguments) {
    DAKT_TXRX_PARAMETERS parameters = {};
    VEK_LINK_SETTINGS settings = {};
    uint8_t data[4] = {};
    DAKT_STOP stop = 0;
    struct Case {
        const char* slot;
        VEK_STATUS (*run)(DAKT_ADAPTER_NODE*);
        // Filling is a step apart from running, so the same entry can be called before its slot is
        // set.
        void (*fill)(DAKT_ADAPTER_NODE*);
    };
    // The table's lambdas capture nothing and reach the test's locals through these statics. They
    // are assigned in separate statements because a static's initializer runs just once, while the
    // locals are new each time the test runs.
    static DAKT_TXRX_PARAMETERS* p;
    static VEK_LINK_SETTINGS* s;
    static uint8_t* d;
    static DAKT_STOP* st;
    p = &parameters;
    s = &settings;
    d = data;
    st = &stop;
    const Case cases[] = {
        {"Loopback", [](DAKT_ADAPTER_NODE* node) { return DaktLoopback(node, p, s, 0x1C3, d, st); },
         [](DAKT_ADAPTER_NODE* node) {
             node->DaktFuncLoopback = [](DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS* a, VEK_LINK_SETTINGS* b,
                                         uint16_t length, void* data, DAKT_STOP* stop) -> VEK_STATUS {
                 // The values follow the order of ThinSeen's members, so a member added or moved
                 // there has to be matched here.
                 thin = {"Loopback", a, b, length, data, stop, 0, 0};
                 return 0x51u;
             };
         }},
        {"ReservedHook", [](DAKT_ADAPTER_NODE* node) { return DaktCallReservedHook(node, 0x0A0B0C0Du, 0xE7); },
         [](DAKT_ADAPTER_NODE* node) {
             node->DaktFuncReservedHook = [](DAKT_ADAPTER_NODE*, uint32_t value, uint8_t flag) -> VEK_STATUS {
                 thin = {"ReservedHook", nullptr, nullptr, 0, nullptr, nullptr, value, flag};
                 return 0x52u;
             };
         }},
        {"TestCircuitBreakerFilter", [](DAKT_ADAPTER_NODE* node) { return DaktTestCircuitBreakerFilter(node); },
         [](DAKT_ADAPTER_NODE* node) {
             node->DaktFuncTestCircuitBreakerFilter = [](DAKT_ADAPTER_NODE*) -> VEK_STATUS {
                 // Members not listed take their defaults, since this slot gets nothing but the
                 // node.
                 thin = {"TestCircuitBreakerFilter"};
                 return 0x53u;
             };
         }},
        {"PreconfiguredIwarpLoopbackTest",
         [](DAKT_ADAPTER_NODE* node) { return DaktPreconfiguredIwarpLoopbackTest(node); },
         [](DAKT_ADAPTER_NODE* node) {
             node->DaktFuncPreconfiguredIwarpLoopbackTest = [](DAKT_ADAPTER_NODE*) -> VEK_STATUS {
                 thin = {"PreconfiguredIwarpLoopbackTest"};
                 return 0x54u;
             };
         }},
    };
    // Goes up by one per row, 0x51 to 0x54, matching the statuses the slots return. Rows must stay
    // in that order, and a new one needs the next status.
    VEK_STATUS answer = 0x51u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(c.run(nullptr), 1u);
        EXPECT_EQ(c.run(node_), VEK_NOT_IMPLEMENTED) << "an empty slot";
        c.fill(node_);
        // Cleared so that a name found afterwards was left by this row's slot and not by the row
        // before.
        thin = {};
        EXPECT_EQ(c.run(node_), answer++);
        EXPECT_EQ(thin.slot, c.slot);
    }
    // The arguments reach the slot as given.
    DaktLoopback(node_, &parameters, &settings, 0x1C3, data, &stop);
    // The loop ended with a slot that takes no arguments, so the loopback entry was called again
    // to have its arguments in the record.
    EXPECT_EQ(thin.parameters, &parameters);
    EXPECT_EQ(thin.link_settings, &settings);
    EXPECT_EQ(thin.length, 0x1C3);
    EXPECT_EQ(thin.data, data);
    EXPECT_EQ(thin.stop, &stop);
    DaktCallReservedHook(node_, 0x0A0B0C0Du, 0xE7);
    // Four different bytes, so a value cut short or with its bytes in another order would not
    // match.
    EXPECT_EQ(thin.value, 0x0A0B0C0Du);
    EXPECT_EQ(thin.flag, 0xE7);
}

}  // namespace test_logged_entries_cases
