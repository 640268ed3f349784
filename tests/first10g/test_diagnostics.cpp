// The family's diagnostics node over the simulated controller: its slots,
// statistics, supported tests, register matrix, interrupt causes, EEPROM
// and MAC loopback.
#include <set>

#include "../hapt_diag/hapt_diag_fixture.h"
#include "first10g_fixture.h"

namespace first10g_dakt_cases {

using first10g_test::First10gDevice;
using first10g_test::First10gLine;

// The device line, the node lookup and the model lookup all use this bus. They must agree, or the
// node and the model would belong to different functions.
constexpr uint8_t kDiagBus = 3;
constexpr uint32_t kUtilityInit = 0x20000000u;

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa". The log texts counted here cannot overlap themselves.
int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A test calls Open to boot a machine and get its node, runs the node's functions, and compares
// the results with the device model and the debug log. The transmit parameters outlive a reopening
// and are freed once, at the end.
class First10gDaktTest : public hapt_diag::HaptDiagTest {
protected:
    void TearDown() override {
        // The block came from the library's allocator, so it goes back before the base class takes
        // its own set-up down. Tests that never called Parameters have nothing to free.
        if (parameters_ != nullptr) _VekFreeMemory(parameters_, "test", __LINE__);
        parameters_ = nullptr;
        HaptDiagTest::TearDown();
    }

    // Each call boots a new machine, with the keys added to the device line. A test may call it
    // again for a faulty device, but node pointers, model references and log text taken earlier
    // belong to the machine before.
    DAKT_ADAPTER_NODE* Open(const std::string& keys = "", uint32_t flags = kUtilityInit) {
        Boot(First10gLine(kDiagBus, 0x1048, keys));
        VekSetDebugPrintMask(0x900000);
        node_ = Node(kDiagBus, flags);
        return node_;
    }

    // The block is allocated on first use only, but the fields are set on each call, so a second
    // run starts from the same request: 12 packets of 600 bytes, all of them verified.
    DAKT_TXRX_PARAMETERS* Parameters() {
        if (parameters_ == nullptr) parameters_ = DaktAllocateTxrxParameters(1);
        parameters_->PacketsToSend = 12;
        parameters_->PacketSize = 600;
        parameters_->PacketFormat = 0xFF020001u;
        parameters_->VerifyReceiveData = 1;
        parameters_->PacketVerifyPercentage = 100;
        parameters_->ClearStatsCounts = 1;
        return parameters_;
    }

    // Needs a booted machine with the family's model on kDiagBus. Fetch the reference again after
    // each Open, since that replaces the machine.
    First10gDevice& Model() {
        sim::PciFunction* function = (*machine_)->pci->Find(0, kDiagBus, 0, 0);
        return *dynamic_cast<First10gDevice*>(function->model.get());
    }
    std::string Log() { return testing_support::DebugLog(**machine_); }

    DAKT_ADAPTER_NODE* node_ = nullptr;
    DAKT_TXRX_PARAMETERS* parameters_ = nullptr;
    // Handed by address to the register and loopback tests, which run with it at 0. The loopback
    // case puts it back to 0 before its second run.
    DAKT_STOP stop_ = 0;
};

TEST(First10gSlotTable, TwentyFourRowsAllBuilt) {
    // The call with no buffer gives the row count, and the second call fills that many rows. The
    // vector starts out zeroed, so a row left unfilled would show Built as 0 and fail.
    std::vector<DAKT_SLOT_ROW> rows(_DaktBrelGetTableRows(nullptr, 0));
    ASSERT_EQ(rows.size(), 24u);
    ASSERT_EQ(_DaktBrelGetTableRows(rows.data(), 24), 24u);
    for (const DAKT_SLOT_ROW& row : rows) EXPECT_EQ(row.Built, 1u) << row.Slot;
}

TEST_F(First10gDaktTest, TheMatcherFillsItsSlotsAndLoopsBackAtTheMac) {
    ASSERT_NE(Open(), nullptr);
    std::set<uint32_t> slots;
    // Slots are collected into a set and compared whole, so an extra slot fails as surely as a
    // missing one. The expected set has 24 members, as many as the table has rows.
    for (uint32_t slot = 3; slot < 3 + DAKT_TEST_SLOT_COUNT; ++slot) {
        if (DaktIsSlotFilled(node_, slot)) slots.insert(slot);
    }
    EXPECT_EQ(slots, (std::set<uint32_t>{3, 4, 5, 8, 9, 10, 11, 14, 22, 25, 26, 28, 29, 31, 34, 35, 36, 37, 40, 41, 78,
                                         79, 80, 81}));
    EXPECT_STREQ(DaktGetSlotFunctionName(node_, 25), "_DaktBrelTestAdapterRegisters");
    EXPECT_EQ(node_->DefaultLoopbackMode, 1u);  // whatever the init flags
    ASSERT_NE(node_->HwStats, nullptr);

    // A gigabit device is not the family's: nothing is filled.
    DAKT_ADAPTER_NODE other = {};
    // Only the bus differs from the real node's location. The other node starts zeroed, so a test
    // slot that is still null shows that the refusal came before any filling.
    VEK_DEVICE_LOCATION location = node_->Location;
    location.Bus = 0x40;
    EXPECT_EQ(_DaktBrelInitializeFunctionTable(location, &other), 0xC86A201Fu);
    EXPECT_EQ(other.DaktFuncTestEeprom, nullptr);

    VEK_LINK_SETTINGS settings;
    // The 0xA5 pattern makes the zero results count: ForcedSpeedDuplex and LoopbackMode can be 0
    // only if the function wrote them.
    std::memset(&settings, 0xA5, sizeof(settings));
    ASSERT_EQ(node_->DaktFuncGetDefaultLinkSettings(node_, &settings), VEK_SUCCESS);
    EXPECT_EQ(settings.AutoNegEnabled, 1u);
    EXPECT_EQ(settings.AutoNegAdvertisedSpeedDuplex, 0x80u);
    EXPECT_EQ(settings.AutoNegAdvertisedFlowControl, 1u);
    EXPECT_EQ(settings.ForcedSpeedDuplex, 0u);
    EXPECT_EQ(settings.LoopbackMode, 0u);
}

TEST_F(First10gDaktTest, SupportedTestsAddTheFlashTestWhenAFlashIsFitted) {
    ASSERT_NE(Open(), nullptr);
    // The count goes in as the capacity and comes back as the number of supported tests. With room
    // for eight and six reported, the seventh entry must still hold the pattern.
    std::vector<DAKT_TEST_ID> ids(8, 0xA5A5A5A5u);
    uint32_t count = 8;
    EXPECT_EQ(node_->DaktFuncGetSupportedTests(node_, &count, ids.data()), VEK_SUCCESS);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(std::vector<DAKT_TEST_ID>(ids.begin(), ids.begin() + 7),
              (std::vector<DAKT_TEST_ID>{1, 3, 4, 12, 5, 11, 0xA5A5A5A5u}));

    ASSERT_NE(Open("bar2=mem:0x80000000:64K flash=64K", kUtilityInit | 0x40000000u), nullptr);
    std::fill(ids.begin(), ids.end(), 0xA5A5A5A5u);
    // One list of seven into room for five: the call fails, still reports 7, writes the first five
    // IDs and leaves the sixth entry alone. A caller can then retry with the reported count, as
    // done below.
    count = 5;
    EXPECT_EQ(node_->DaktFuncGetSupportedTests(node_, &count, ids.data()), 0xC86A0002u);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(std::vector<DAKT_TEST_ID>(ids.begin(), ids.begin() + 6),
              (std::vector<DAKT_TEST_ID>{1, 3, 4, 12, 5, 0xA5A5A5A5u}));
    count = 7;
    EXPECT_EQ(node_->DaktFuncGetSupportedTests(node_, &count, ids.data()), VEK_SUCCESS);
    EXPECT_EQ(std::vector<DAKT_TEST_ID>(ids.begin(), ids.begin() + 7),
              (std::vector<DAKT_TEST_ID>{1, 3, 4, 12, 5, 11, 63}));
}

// Family-record totals by register: 0x2008 is total 2, 0x2068 total 22,
// 0x2080 total 25, 0x2020 total 8.
TEST_F(First10gDaktTest, StatisticsFollowTheModelsCounters) {
    ASSERT_NE(Open(), nullptr);
    // Each register gets its own value, so a total read from the wrong place shows. 0x2080 feeds
    // both Counter[2] and the bytes sent, and the later call must still give 0x3456, not a doubled
    // sum.
    Model().set_counter(0x2008, 0x1234);
    Model().set_counter(0x2068, 0x2345);
    Model().set_counter(0x2080, 0x3456);
    Model().set_counter(0x2020, 0x4567);
    DAKT_IEEE_STATS ieee;
    std::memset(&ieee, 0xA5, sizeof(ieee));
    ASSERT_EQ(node_->DaktFuncGetIeeeStats(node_, &ieee), VEK_SUCCESS);
    EXPECT_EQ(ieee.Counter[0], 0x1234u);
    EXPECT_EQ(ieee.Counter[1], 0x2345u);
    EXPECT_EQ(ieee.Counter[2], 0x3456u);

    uint64_t sent = 0;
    uint64_t received = 0;
    ASSERT_EQ(node_->DaktFuncGetTotalBytesTransmitted(node_, &sent), VEK_SUCCESS);
    ASSERT_EQ(node_->DaktFuncGetTotalBytesReceived(node_, &received), VEK_SUCCESS);
    EXPECT_EQ(sent, 0x3456u);
    EXPECT_EQ(received, 0x4567u);

    // The transmitted packets: 0x2100 low, 0x2104 high.
    Model().set_counter(0x2100, 0x89ABCDEFu);
    Model().set_counter(0x2104, 0x12);
    // The preset shows that the update replaces the field: 0x12 in the high half and 0x89ABCDEF in
    // the low half give 0x1289ABCDEF, where adding to the old value would give 0x1289AC7394.
    node_->Statistics.PacketsSent = 0xA5A5;
    ASSERT_EQ(node_->DaktFuncUpdateTxStats(node_, nullptr), VEK_SUCCESS);
    EXPECT_EQ(node_->Statistics.PacketsSent, 0x1289ABCDEFull);

    // Without the node's block the byte totals read nothing.
    _VekFreeMemory(node_->HwStats, "test", __LINE__);
    // Clearing the pointer sends the call down its path without a block, and keeps the freed
    // memory from being used again. The call must then return 1 and leave the caller's variable as
    // it was.
    node_->HwStats = nullptr;
    sent = 0xA5A5;
    EXPECT_EQ(node_->DaktFuncGetTotalBytesTransmitted(node_, &sent), 1u);
    EXPECT_EQ(sent, 0xA5A5u);
}

TEST_F(First10gDaktTest, TheRegisterMatrixStopsAtTheFirstFailingRow) {
    // A failing value of 0xFFFFFFFF means that no register failed, and a null line means there is
    // no log text to look for. For a row that spans a block, failing is the block's first
    // register: a fault at 0x0410 is reported as 0x0400.
    struct Case {
        const char* keys;
        VEK_STATUS status;
        uint32_t failing;
        const char* line;
    };
    const Case cases[] = {
        {"", VEK_SUCCESS, 0xFFFFFFFFu, nullptr},
        {"stuck-high=0x0200:0x1", 0xC86B8001u, 0x0200, "Loop index: 6, Register: 00000200"},
        // A block register past the first.
        {"stuck-low=0x0410:0x80000000", 0xC86B8001u, 0x0400, "Loop index: 7, Register: 00000400"},
        // A bit the register keeps no matter what: the receive base's low bits.
        {"stuck-high=0x0118:0x4", 0xC86B8001u, 0x0118, "Loop index: 1, Register: 00000118"},
        {"stuck-low=0x0640:0x8000", 0xC86B8001u, 0x0640, "Loop index: 16, Register: 00000640"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_NE(Open(c.keys), nullptr);
        // The preset differs from the 0xFFFFFFFF expected on success, so a passing run must write
        // the value too.
        uint32_t failing = 0xA5A5A5A5u;
        EXPECT_EQ(node_->DaktFuncTestAdapterRegisters(node_, &failing, &stop_), c.status);
        EXPECT_EQ(failing, c.failing);
        if (c.line != nullptr) {
            EXPECT_NE(Log().find(c.line), std::string::npos);
            // No later row ran.
            EXPECT_EQ(Log().find("Register: 00000640", Log().find(c.line) + std::strlen(c.line)), std::string::npos);
        }
    }
}

TEST_F(First10gDaktTest, TheInterruptTestRaisesEveryCauseOfTheList) {
    uint8_t bits[32];
    // Filling with 0xA5 first means the function has to write zeros for the causes that are not in
    // the list; any byte it skipped would turn up as raised.
    std::memset(bits, 0xA5, sizeof(bits));
    _DaktBrelGetInterruptTestBits(0x20002, bits);
    std::vector<uint32_t> raised;
    for (uint32_t b = 0; b < 32; ++b) {
        if (bits[b] != 0) raised.push_back(b);
    }
    EXPECT_EQ(raised, (std::vector<uint32_t>{0, 1, 2, 3, 4, 6, 7}));
    _DaktBrelGetInterruptTestBits(0x20001, bits);
    EXPECT_EQ(bits[9], 1u);

    ASSERT_NE(Open(), nullptr);
    // Set after Open, which sets 0x900000 itself; this narrows the output to one of those two
    // bits.
    VekSetDebugPrintMask(0x100000);
    EXPECT_EQ(node_->DaktFuncTestAdapterInterrupt(node_), VEK_SUCCESS);
    const std::string log = Log();
    // Eight causes, one more than the seven listed for 0x20002, which lacks bit 9. Pass 9 then
    // reads back 1 << 9 = 0x200.
    EXPECT_EQ(Occurrences(log, "Setting ICS for bit"), 8);
    EXPECT_NE(log.find("Pass 9, Read ICR: 200"), std::string::npos);
    EXPECT_EQ(Model().interrupt_mask(), 0u);
    // Every cause was set while masked: none reached the host.
    EXPECT_EQ(Model().interrupts_raised(), 0u);

    // 0x40 is bit 6, so pass 6 reads the cause register as 0 and the test ends there, before pass
    // 7.
    ASSERT_NE(Open("never-latch=0x40"), nullptr);
    VekSetDebugPrintMask(0x100000);
    EXPECT_EQ(node_->DaktFuncTestAdapterInterrupt(node_), 0xC86B8002u);
    EXPECT_NE(Log().find("Pass 6, Read ICR: 0"), std::string::npos);
    EXPECT_EQ(Log().find("Pass 7,"), std::string::npos);
}

TEST_F(First10gDaktTest, AnUnmaskedCauseReachesTheKernelModulesWatch) {
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(_DaktBrelTestInterruptPropagation(node_), TRUE);
    // Exactly one interrupt gets through, and afterwards the mask is closed and no watch is left
    // registered. Keeping bit 0 from latching, as below, is enough to make the check fail.
    EXPECT_EQ(Model().interrupts_raised(), 1u);
    EXPECT_EQ(Model().interrupt_mask(), 0u);
    EXPECT_TRUE((*machine_)->module->interrupt_contexts.empty());

    ASSERT_NE(Open("never-latch=0x1"), nullptr);
    EXPECT_EQ(_DaktBrelTestInterruptPropagation(node_), FALSE);
}

TEST_F(First10gDaktTest, TheEepromTestChecksTheChecksumWord) {
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(node_->DaktFuncTestEeprom(node_), VEK_SUCCESS);
    // The word is changed in the part itself, so nothing renews the checksum. XOR with a nonzero
    // value is sure to change it, whatever it held.
    Model().eeprom().SetWord(0x3F, static_cast<uint16_t>(Model().eeprom().Word(0x3F) ^ 0x0101));
    EXPECT_NE(node_->DaktFuncTestEeprom(node_), VEK_SUCCESS);
}

TEST_F(First10gDaktTest, MacLoopbackSendsAndLeavesLoopback) {
    ASSERT_NE(Open("", hapt_diag::kFullFlags), nullptr);
    EXPECT_EQ(node_->DaktFuncTestMacLoopback(node_, Parameters(), nullptr, 0, nullptr, &stop_), VEK_SUCCESS);
    // Matches PacketsToSend in Parameters: all 12 packets went out and came back. Bit 0x20 of
    // register 0 must then be clear again.
    EXPECT_EQ(node_->Statistics.PacketsSent, 12u);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 12u);
    uint32_t control = 0;
    VekReadMacRegister32(node_->AdapterHandle, 0x00, &control);
    EXPECT_EQ(control & 0x20u, 0u);

    ASSERT_NE(Open("mac-loopback-refused", hapt_diag::kFullFlags), nullptr);
    stop_ = 0;
    EXPECT_EQ(node_->DaktFuncTestMacLoopback(node_, Parameters(), nullptr, 0, nullptr, &stop_), 0xC86B7015u);
    // A refused loopback has to end the test before the first packet is sent, not after a failed
    // exchange.
    EXPECT_EQ(node_->Statistics.PacketsSent, 0u);
}

}  // namespace first10g_dakt_cases
