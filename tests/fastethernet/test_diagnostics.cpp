// The fast-ethernet diagnostics nodes over the simulated controller: the
// matcher's slots, the node hooks, the supported-test list, the capability
// queries, the self-test, the software interrupt and the loopbacks.
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_fesk.h"
#include "dakt_internal.h"
#include "dakt_list.h"
#include "fastethernet_fixture.h"

namespace fastethernet_test {
namespace {

// Failure answers are compared by exact value, because a plain check for not being VEK_SUCCESS
// would also pass when a test failed for the wrong reason, say with the interrupt status where the
// register status is due.
constexpr VEK_STATUS kFeskRegisterFailed = 0xC86B8001u;
constexpr VEK_STATUS kFeskInterruptFailed = 0xC86B8002u;
constexpr VEK_STATUS kFeskNoModem = 0xC86B800Du;
constexpr VEK_STATUS kFeskLoopbackFailed = 0xC86B7015u;
constexpr VEK_STATUS kFeskNotReady = 0xC86B600Cu;

// Each test describes a machine in text and calls OpenNode, which boots it, lists its adapters and
// opens the first. Further adapters are in the same list but stay unopened until a test passes
// them to DaktInitializeAdapter. A test that needs several machines must free the list and run the
// base TearDown before the next OpenNode, since node_ points into the old list.
class FeskDiagnostics : public FastEthernetTest {
protected:
    void TearDown() override {
        // The list goes first, while the machine its adapters were opened on is still up; the base
        // class then takes the machine down.
        DaktFreeAdapterList(&list_);
        FastEthernetTest::TearDown();
    }

    // The node of the one adapter on bus 3, opened as the utility opens it.
    void OpenNode(const std::string& description, uint32_t init_flags = 0x20000000u) {
        Boot(description);
        ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_SUPPORTED_DEVICES, &list_), VEK_SUCCESS);
        node_ = DaktGetAdapterNode(list_, 0);
        ASSERT_NE(node_, nullptr);
        ASSERT_EQ(DaktInitializeAdapter(init_flags, node_), VEK_SUCCESS);
        // Log() and Occurrences() can find only what the library prints, and this mask selects
        // that. It is set last, so it governs the calls a test makes after the opening.
        VekSetDebugPrintMask(0x900000u);
    }

    // Slots are numbered from 3, so the loop runs from 3 to DAKT_TEST_SLOT_COUNT + 2. The sum is a
    // count because DaktIsSlotFilled answers 1 for a filled slot and 0 for an empty one.
    uint32_t FilledSlots() {
        uint32_t filled = 0;
        for (uint32_t slot = 3; slot < 3 + DAKT_TEST_SLOT_COUNT; ++slot) filled += DaktIsSlotFilled(node_, slot);
        return filled;
    }
    std::string Log() { return testing_support::DebugLog(**machine_); }
    // The external loopback through the dispatcher, as run-dakt runs it,
    // with these counts at 10 and 100 Mb/s.
    VEK_STATUS ExternalLoopback(const uint32_t (&packets)[2], char (&message)[80]) {
        DAKT_EXTERNAL_LOOPBACK_COUNTS counts = {};
        counts.Packets[0] = packets[0];
        counts.Packets[1] = packets[1];
        DAKT_STOP stop = 0;
        return DaktPerformDiagnosticTest(node_, nullptr, 0, 8, &stop, &counts, message);
    }
    size_t Occurrences(const std::string& text) {
        const std::string log = Log();
        size_t count = 0;
        // The search resumes one character after the start of each match, so overlapping matches
        // would count separately. The log is copied once beforehand, which keeps the positions
        // valid for the whole loop.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }

    // Holds the nodes of the current machine and must be released with DaktFreeAdapterList.
    DAKT_ADAPTER_NODE* list_ = nullptr;
    // Borrowed from list_, never freed by itself, and dangling once the list is gone.
    DAKT_ADAPTER_NODE* node_ = nullptr;
};

TEST_F(FeskDiagnostics, TheMatcherFillsTheFamilySlotsAndTheCablePairOnlyWhereThePhyHasIt) {
    struct Case {
        uint16_t device_id;
        unsigned revision;
        uint32_t slots;
    };
    // The two rows differ by exactly the cable slots 45 and 83: 32 filled slots without them, 34
    // with them. Checking the pair by number as well as the total catches a table that fills two
    // other slots instead.
    for (const Case& c : {Case{0x1050, 3, 32}, Case{0x1229, 0x0F, 34}}) {
        OpenNode(FastEthernetLine(3, c.device_id, c.revision));
        EXPECT_EQ(FilledSlots(), c.slots) << std::hex << c.device_id;
        EXPECT_EQ(DaktIsSlotFilled(node_, 45), c.slots == 34 ? 1 : 0);
        EXPECT_EQ(DaktIsSlotFilled(node_, 83), c.slots == 34 ? 1 : 0);
        // The same-packet slots hold the frame-by-frame engines.
        EXPECT_STREQ(DaktGetSlotFunctionName(node_, 4), "_DaktGenericTransmitAndReceive");
        EXPECT_STREQ(DaktGetSlotFunctionName(node_, 5), "_DaktTransmit");
        EXPECT_STREQ(DaktGetSlotFunctionName(node_, 25), "_DaktFeskTestAdapterRegisters");
        EXPECT_STREQ(DaktGetSlotFunctionName(node_, 28), "_DaktGenericTestForLink");
        EXPECT_STREQ(DaktGetSlotFunctionName(node_, 50), "_DaktFeskPreconfiguredLoopbackTest");
        // The next row boots a different machine, so this one is dismantled here in the same order
        // as in the fixture's TearDown. gtest still calls that TearDown after the last row, so
        // both steps have to tolerate being run twice.
        DaktFreeAdapterList(&list_);
        FastEthernetTest::TearDown();
    }
}

TEST_F(FeskDiagnostics, ADeviceOfAnotherFamilyIsNotClaimed) {
    OpenNode(FastEthernetLine(3) +
             "pci 0000:04:00.0 id=8086:105e subsystem=8086:0001 class=020000 bar0=mem:0xf0800000:128K "
             "caps=0x01,0x05,0x10 express model=gigabit family=q311 checksum\n");
    DAKT_ADAPTER_NODE* gigabit = DaktGetAdapterNode(list_, 1);
    ASSERT_NE(gigabit, nullptr);
    // A blank node outside the list, zeroed so that a slot found filled afterwards can only come
    // from the call. The refusal must leave it untouched: the status alone would not show a table
    // filled halfway before the family was rejected.
    DAKT_ADAPTER_NODE empty;
    std::memset(&empty, 0, sizeof(empty));
    EXPECT_EQ(_DaktFeskInitializeFunctionTable(gigabit->Location, &empty), 0xC86A201Fu);
    for (uint32_t slot = 3; slot < 3 + DAKT_TEST_SLOT_COUNT; ++slot) EXPECT_EQ(DaktIsSlotFilled(&empty, slot), 0) << slot;
}

// The value 0x77 stands in for a mode that the function has not written. With the flags 0x20000000
// it must survive; with 0x80000000 it becomes 1 for the two PHY ids given here and 2 for the
// model's default PHY.
TEST_F(FeskDiagnostics, AdapterSpecificInitChoosesTheLoopbackOnlyOnAFullOpen) {
    struct Case {
        const char* keys;
        uint32_t flags;
        uint32_t mode;
    };
    const Case cases[] = {
        {"phy-id=0x00154061", 0x20000000u, 0x77},  // the utility's flags end at once
        {"phy-id=0x00154061", 0x80000000u, 1},
        {"phy-id=0x004DD061", 0x80000000u, 1},
        {"", 0x80000000u, 2},
    };
    OpenNode(FastEthernetLine(3) + FastEthernetLine(4, 0x1229, 8, "phy-id=0x00154061") +
             FastEthernetLine(5, 0x1229, 8, "phy-id=0x004DD061"));
    for (const Case& c : cases) {
        const std::string keys = c.keys;
        // Turns a row's keys into the position of the adapter that was given them: no keys is bus
        // 3 at index 0, a text containing 154061 is bus 4 at index 1, and the remaining id is bus
        // 5 at index 2. A new row with another id needs its own adapter above and its own branch
        // here.
        const uint32_t index = keys.empty() ? 0 : keys.find("154061") != std::string::npos ? 1 : 2;
        DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list_, index);
        ASSERT_NE(node, nullptr);
        // OpenNode has opened index 0 already, and two rows share index 1, so an adapter is opened
        // only when its node has no handle yet.
        if (node->AdapterHandle == nullptr) {
            ASSERT_EQ(DaktInitializeAdapter(0x20000000u, node), VEK_SUCCESS);
        }
        // Set anew for every row, because the second row for the same node would otherwise start
        // from the mode the first one left.
        node->DefaultLoopbackMode = 0x77;
        EXPECT_EQ(_DaktFeskAdapterSpecificInit(node, c.flags), VEK_SUCCESS);
        EXPECT_EQ(node->DefaultLoopbackMode, c.mode) << c.keys << " " << std::hex << c.flags;
    }
}

TEST_F(FeskDiagnostics, SupportedTestsStoreWhatFitsAndReportTheWholeCount) {
    struct Case {
        unsigned revision;
        const char* keys;
        uint32_t count;
    };
    for (const Case& c : {Case{8, "", 10}, Case{0x0F, "", 11}, Case{0x0F, "bar2=mem:0xf8000000:128K flash=128K", 12}}) {
        // 0x60000000 is the fixture's EEPROM and flash flags together. The third row needs the
        // flash: with a flash BAR described, the count for revision 0x0F goes from 11 to 12.
        OpenNode(FastEthernetLine(3, 0x1229, c.revision, c.keys), 0x60000000u);
        DAKT_TEST_ID ids[16];
        std::fill(std::begin(ids), std::end(ids), 0xA5A5A5A5u);
        // The capacity goes in as the room in the array and comes back as the number of supported
        // tests, even when the call fails. With room for 4 and 10 tests supported, four ids are
        // stored, the status reports the shortage and capacity reads 10, which tells a caller how
        // much to provide.
        uint32_t capacity = 4;
        EXPECT_EQ(_DaktFeskGetSupportedTests(node_, &capacity, ids), 0xC86A0002u);
        EXPECT_EQ(capacity, c.count) << c.keys;
        // Five entries are compared although there was room for four: the fifth must still hold
        // the fill pattern, which proves nothing was written past the capacity.
        EXPECT_EQ(std::vector<DAKT_TEST_ID>(ids, ids + 5),
                  (std::vector<DAKT_TEST_ID>{1, 3, 4, 12, 0xA5A5A5A5u}));
        capacity = 16;
        EXPECT_EQ(_DaktFeskGetSupportedTests(node_, &capacity, ids), VEK_SUCCESS);
        EXPECT_EQ(capacity, c.count);
        // The last id shows that the list was stored to its end: 13 on revision 0x0F, with or
        // without flash, and 8 on revision 8.
        EXPECT_EQ(ids[c.count - 1], c.revision == 0x0F ? 13u : 8u);
        DaktFreeAdapterList(&list_);
        FastEthernetTest::TearDown();
    }
}

TEST_F(FeskDiagnostics, DesKindsFollowTheGeneralStatusBits) {
    struct Case {
        const char* csr;
        uint32_t kind1, kind2, kind3;
    };
    // Bit 3 is set in all three values, so bits 5 and 4 make the difference. 0x28 has bit 5
    // without bit 4 and gives kind 1; 0x38 has both and gives kind 3; 0x18 has bit 4 alone and
    // gives nothing. Kind 2 is reported for none of them.
    for (const Case& c : {Case{"csr-1d=0x28", 1, 0, 0}, Case{"csr-1d=0x38", 0, 0, 1}, Case{"csr-1d=0x18", 0, 0, 0}}) {
        OpenNode(FastEthernetLine(3, 0x1229, 8, c.csr));
        EXPECT_EQ(_DaktFeskIsDesSupported(node_, 1), c.kind1) << c.csr;
        EXPECT_EQ(_DaktFeskIsDesSupported(node_, 2), c.kind2) << c.csr;
        EXPECT_EQ(_DaktFeskIsDesSupported(node_, 3), c.kind3) << c.csr;
        DaktFreeAdapterList(&list_);
        FastEthernetTest::TearDown();
    }
}

TEST_F(FeskDiagnostics, ModemAndEepromReadTheirWords) {
    OpenNode(FastEthernetLine(3, 0x1229, 8, "words=0x0A:0x0001") + FastEthernetLine(4, 0x1229, 8, "words=0x0A:0x00FE"));
    EXPECT_EQ(_DaktFeskTestForModem(node_), VEK_SUCCESS);
    EXPECT_EQ(_DaktFeskTestEeprom(node_), VEK_SUCCESS);
    DAKT_ADAPTER_NODE* second = DaktGetAdapterNode(list_, 1);
    ASSERT_EQ(DaktInitializeAdapter(0x20000000u, second), VEK_SUCCESS);
    EXPECT_EQ(_DaktFeskTestForModem(second), kFeskNoModem);
    // A word changed behind the checksum fails the EEPROM test.
    ASSERT_EQ(VekWriteEeprom16(second->AdapterHandle, 0x0B, 0x1357), VEK_SUCCESS);
    EXPECT_NE(_DaktFeskTestEeprom(second), VEK_SUCCESS);
}

// Revision 7 passes without the device running a self-test, so success there says nothing about
// the self-test. The device's counter is never reset, hence the running totals: 1 after the good
// run, 101 after a hundred failed tries, 201 after a hundred more.
TEST_F(FeskDiagnostics, TheSelfTestRunsAboveRevisionSevenAndIsTriedAHundredTimes) {
    OpenNode(FastEthernetLine(3, 0x1229, 7) + FastEthernetLine(4, 0x1229, 8));
    uint32_t last = 0;
    EXPECT_EQ(_DaktFeskTestAdapterRegisters(node_, &last, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Device(3).self_tests_run(), 0u);

    DAKT_ADAPTER_NODE* newer = DaktGetAdapterNode(list_, 1);
    ASSERT_EQ(DaktInitializeAdapter(0x20000000u, newer), VEK_SUCCESS);
    EXPECT_EQ(_DaktFeskTestAdapterRegisters(newer, &last, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Device(4).self_tests_run(), 1u);
    EXPECT_NE(Log().find("The RomSignature is 0x5A3C96E1 and Result is 0x0"), std::string::npos);

    Device(4).faults.self_test_no_signature = true;
    EXPECT_EQ(_DaktFeskTestAdapterRegisters(newer, &last, nullptr), kFeskRegisterFailed);
    EXPECT_EQ(Device(4).self_tests_run(), 101u);
    // The first fault is cleared before the second is set, so the last hundred tries fail for a
    // bad result alone and not for the absent signature.
    Device(4).faults.self_test_no_signature = false;
    Device(4).faults.self_test_fails = true;
    EXPECT_EQ(_DaktFeskTestAdapterRegisters(newer, &last, nullptr), kFeskRegisterFailed);
    EXPECT_EQ(Device(4).self_tests_run(), 201u);
}

TEST_F(FeskDiagnostics, TheSoftwareInterruptIsSeenUnlessItsStatusBitIsStuck) {
    OpenNode(FastEthernetLine(3));
    EXPECT_EQ(_DaktFeskTestAdapterInterrupt(node_), VEK_SUCCESS);
    EXPECT_NE(Log().find("Interrupt has been registered by the adapter"), std::string::npos);
    // Here 1 means yes. It is not a status, in which 1 would stand for an invalid parameter.
    EXPECT_EQ(_DaktFeskTestInterruptPropagation(node_), 1);
    // The mask applies to the 32-bit word at offset 0 and holds bits 8 to 15 at zero, which is
    // byte 1. The other three bytes of the word still read normally, so the failure comes from the
    // interrupt status and not from a dead device.
    Device().faults.stuck_low[0] = 0x0000FF00u;  // the interrupt status byte
    EXPECT_EQ(_DaktFeskTestAdapterInterrupt(node_), kFeskInterruptFailed);
    EXPECT_NE(Log().find("Interrupt has not been registered by the adapter"), std::string::npos);
}

// Parameters for one loopback run of 128-byte frames with verification on. ClearStatsCounts makes
// each run count from zero, which is why a second run of 20 frames is expected to report 20 and
// not 40. Everything not set here is zero, including the random payload and size switches.
DAKT_TXRX_PARAMETERS FeskLoopbackRun(uint32_t packets) {
    DAKT_TXRX_PARAMETERS p;
    std::memset(&p, 0, sizeof(p));
    p.PacketsToSend = packets;
    p.PacketSize = 128;
    p.PacketFormat = 0xFF020000u;
    p.ClearStatsCounts = 1;
    p.VerifyReceiveData = 1;
    return p;
}

TEST_F(FeskDiagnostics, MacAndPhyLoopbackPassAndAModeNotTakenFails) {
    // Sending needs the descriptor rings, so the node is opened with 0xA0000000, the value of the
    // fixture's kOpenRings, instead of OpenNode's default.
    OpenNode(FastEthernetLine(3), 0xA0000000u);
    DAKT_STOP stop = 0;
    DAKT_TXRX_PARAMETERS p = FeskLoopbackRun(20);
    EXPECT_EQ(_DaktFeskTestMacLoopback(node_, &p, nullptr, 0, nullptr, &stop), VEK_SUCCESS);
    EXPECT_EQ(node_->Statistics.PacketsSent, 20u);
    // Filled again rather than reused, so that nothing the first run may have changed in the
    // structure carries over into this one.
    p = FeskLoopbackRun(20);
    EXPECT_EQ(_DaktFeskTestPhyLoopback(node_, &p, nullptr, 0, nullptr, &stop), VEK_SUCCESS);
    EXPECT_EQ(node_->Statistics.PacketsSent, 20u);
    // The link afterwards is out of loopback.
    EXPECT_EQ(Device().phy_register(0) & 0x4000, 0);
    // The PHY register and the MAC's configuration byte are both checked, since either could keep
    // the adapter looping on its own after the two runs.
    EXPECT_EQ(FeskInterface(node_->AdapterHandle)->ConfigMap[10] & 0xC0, 0);
    // Settings that leave the mode as it stands (0xFFFF) never reach it.
    VEK_LINK_SETTINGS settings = {};
    settings.Size = sizeof(settings);
    settings.AutoNegEnabled = 1;
    settings.AutoNegAdvertisedSpeedDuplex = 0x0F;
    settings.LoopbackMode = 0xFFFF;
    p = FeskLoopbackRun(20);
    EXPECT_EQ(_DaktFeskLoopback(node_, &p, &settings, 0, nullptr, &stop), kFeskLoopbackFailed);
}

TEST_F(FeskDiagnostics, ExternalLoopbackRunsTheSpeedsGivenThroughAPlug) {
    OpenNode(FastEthernetLine(3, 0x1229, 8, "plug=loopback"), 0xA0000000u);
    DAKT_STOP stop = 0;
    char message[80];
    // The counts are frames at 10 Mb/s, then at 100 Mb/s, and a zero skips that speed. Two zeros
    // leave nothing to run and are refused as an invalid parameter, whereas no array at all is
    // answered as a failed loopback.
    uint32_t none[2] = {0, 0};
    EXPECT_EQ(_DaktFeskExternalLoopbackTest(node_, none, message, &stop), VEK_INVALID_PARAMETER);
    EXPECT_EQ(_DaktFeskExternalLoopbackTest(node_, nullptr, message, &stop), kFeskLoopbackFailed);

    uint32_t ten_only[2] = {30, 0};
    // The buffer starts with no terminator in it, so the empty string expected below must have
    // been written by the test on success.
    std::memset(message, 0x5A, sizeof(message));
    EXPECT_EQ(_DaktFeskExternalLoopbackTest(node_, ten_only, message, &stop), VEK_SUCCESS);
    EXPECT_EQ(Device().plug_frames(), 30u);
    EXPECT_STREQ(message, "");
    uint32_t both[2] = {30, 40};
    EXPECT_EQ(_DaktFeskExternalLoopbackTest(node_, both, message, &stop), VEK_SUCCESS);
    // The plug's counter keeps adding up over the calls: 30 from the run at 10 Mb/s alone, then 30
    // and 40 from this one, 100 altogether.
    EXPECT_EQ(Device().plug_frames(), 100u);

    // Without a stop flag every attempt finds the adapter not ready.
    EXPECT_EQ(_DaktFeskExternalLoopbackTest(node_, ten_only, message, nullptr), kFeskNotReady);
    // One pass makes three attempts and each logs its failed reset. The speed with a count of zero
    // adds no lines of its own.
    EXPECT_EQ(Occurrences("_DaktFeskPerformExternalLoopback: VekResetAdapter Failed 0"), 3u);
    EXPECT_STREQ(message, "External Loopback Test failed loopback at 10Mbps.\n");
}

// A port with no plug and no cable never links: each speed's pass answers
// "Adapter has no link" (not the parameter status it starts with) and names
// its speed, through the dispatcher as run-dakt runs it.
TEST_F(FeskDiagnostics, ExternalLoopbackWithoutLinkSaysNoLinkAtTheSpeed) {
    OpenNode(FastEthernetLine(3), 0xA0000000u);
    const struct {
        uint32_t counts[2];
        const char* message;
        const char* cause;
    } cases[] = {
        {{7, 9}, "External Loopback Test failed loopback at 10Mbps.\n",
         "The adapter reports no link at 10 Mb/s: nothing in the port links at that speed (no loopback plug is "
         "fitted, or the far end of the cable does not run that speed)\n"},
        {{0, 9}, "External Loopback Test failed loopback at 100Mbps.\n",
         "The adapter reports no link at 100 Mb/s: nothing in the port links at that speed (no loopback plug is "
         "fitted, or the far end of the cable does not run that speed)\n"},
    };
    // In the row {7, 9} both speeds are requested, yet the answer names 10 Mb/s, the first to
    // fail. The row {0, 9} skips that speed, so the same failure has to name 100 Mb/s. Both rows
    // use one opened node, so the second also shows that the cause text is replaced and not kept
    // from the run before.
    for (const auto& c : cases) {
        char message[80] = {};
        EXPECT_EQ(ExternalLoopback(c.counts, message), 0xC86A2008u);
        EXPECT_STREQ(message, c.message);
        EXPECT_STREQ(_DaktFailureCause(), c.cause);
        EXPECT_EQ(Device().plug_frames(), 0u);
    }
}

// Opened for its NVM alone (0x20000000) the adapter cannot be reset for a
// pass (the module answers 0xC86A2014): the pass answers that status and
// says so at its speed, plug or none, rather than the status its attempts
// start with (1, "A parameter was invalid").
TEST_F(FeskDiagnostics, ExternalLoopbackWhoseResetFailsAnswersTheReset) {
    const struct {
        const char* keys;
        uint32_t counts[2];
        const char* cause;
    } cases[] = {
        {"plug=loopback", {7, 9},
         "The adapter could not be reset for the pass at 10 Mb/s (0xC86A2014 Resource is unavailable): the pass sent "
         "no frame\n"},
        {"", {7, 9},
         "The adapter could not be reset for the pass at 10 Mb/s (0xC86A2014 Resource is unavailable): the pass sent "
         "no frame\n"},
        {"plug=loopback", {0, 9},
         "The adapter could not be reset for the pass at 100 Mb/s (0xC86A2014 Resource is unavailable): the pass sent "
         "no frame\n"},
    };
    for (const auto& c : cases) {
        // The keys alone do not identify a row, since two rows have the same plug; the first count
        // tells them apart.
        SCOPED_TRACE(std::string(c.keys) + " " + std::to_string(c.counts[0]));
        OpenNode(FastEthernetLine(3, 0x1229, 8, c.keys), 0x20000000u);
        char message[80] = {};
        EXPECT_EQ(ExternalLoopback(c.counts, message), 0xC86A2014u);
        EXPECT_STREQ(_DaktFailureCause(), c.cause);
        EXPECT_EQ(Device().plug_frames(), 0u);
        DaktFreeAdapterList(&list_);
    }
}

TEST_F(FeskDiagnostics, TheUtilityRunsTheFamilyTestsThroughTheDispatcher) {
    OpenNode(FastEthernetLine(3, 0x1229, 8, "words=0x0A:0x0001"), 0xA0000000u);
    DAKT_STOP stop = 0;
    // The tests get no parameters, counts or message buffer, so each id listed here has to run on
    // defaults of its own. The EEPROM word 0x0A set above is the value with which the modem test
    // passes.
    for (DAKT_TEST_ID id : {1u, 3u, 4u, 5u, 6u, 15u}) {
        EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, id, &stop, nullptr, nullptr), VEK_SUCCESS) << id;
    }
}

TEST_F(FeskDiagnostics, StatisticsHooksReadTheFamilyCounters) {
    OpenNode(FastEthernetLine(3), 0xA0000000u);
    EXPECT_EQ(_DaktFeskAllocateHwStats(nullptr), VEK_INVALID_PARAMETER);
    ASSERT_EQ(_DaktFeskAllocateHwStats(node_), VEK_SUCCESS);
    ASSERT_NE(node_->HwStats, nullptr);
    // Index 183 is the 184th byte, so the block must be at least that long and start out zeroed.
    EXPECT_EQ(static_cast<uint8_t*>(node_->HwStats)[183], 0);
    VEK_LINK_SETTINGS settings;
    // The fill pattern makes each field checked below prove that the hook wrote it, including
    // those expected to be zero.
    std::memset(&settings, 0xA5, sizeof(settings));
    EXPECT_EQ(_DaktFeskGetDefaultLinkSettings(node_, &settings), VEK_SUCCESS);
    EXPECT_EQ(settings.AutoNegEnabled, 1);
    EXPECT_EQ(settings.AutoNegAdvertisedSpeedDuplex, 0x0Fu);
    EXPECT_EQ(settings.AutoNegAdvertisedFlowControl, 1u);
    EXPECT_EQ(settings.ForcedSpeedDuplex, 0u);
    EXPECT_EQ(settings.LoopbackMode, 0u);

    // 12 frames in MAC loopback: 2 fail their CRC, then 3 come while the
    // receive unit is stopped.
    DAKT_STOP stop = 0;
    DAKT_TXRX_PARAMETERS p = FeskLoopbackRun(10);
    ASSERT_EQ(_DaktFeskTestMacLoopback(node_, &p, nullptr, 0, nullptr, &stop), VEK_SUCCESS);
    // Drops the ten frames of the run just made from the adapter's counters, so the figures below
    // come only from the twelve frames sent by hand.
    VekClearAdapterStatistics(node_->AdapterHandle);
    Device().faults.bad_crc_frames = 2;
    VEK_ADAPTER_HANDLE handle = node_->AdapterHandle;
    VEK_LINK_SETTINGS loop = {};
    loop.Size = sizeof(loop);
    loop.AutoNegEnabled = 1;
    loop.AutoNegAdvertisedSpeedDuplex = 0x0F;
    loop.LoopbackMode = 1;
    // The loopback test above leaves the adapter out of loopback, so it is started again, looped
    // and given a running receive unit before frames are sent directly.
    ASSERT_EQ(VekStartAdapter(handle), VEK_SUCCESS);
    VekResetLink(handle, &loop, nullptr);
    ASSERT_EQ(VekSetReceiveUnit(handle, TRUE), VEK_SUCCESS);
    std::vector<uint8_t> frame = TestFrame(100);
    // Of these nine frames the first fault setting spoils two, which leaves the 7 received and 2
    // CRC errors expected below. The three sent after the receive unit stops are counted as
    // overruns, not as received.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(VekTransmitData(handle, frame.data(), 100, nullptr), VEK_SUCCESS);
    ASSERT_EQ(VekSetReceiveUnit(handle, FALSE), VEK_SUCCESS);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(VekTransmitData(handle, frame.data(), 100, nullptr), VEK_SUCCESS);
    DAKT_IEEE_STATS ieee;
    std::memset(&ieee, 0xA5, sizeof(ieee));
    EXPECT_EQ(_DaktFeskGetIeeeStats(node_, &ieee), VEK_SUCCESS);
    EXPECT_EQ(ieee.Counter[0], 7u);  // received
    EXPECT_EQ(ieee.Counter[1], 2u);  // CRC errors
    EXPECT_EQ(ieee.Counter[2], 3u);  // overruns
    // The fourth counter still has the fill pattern: the hook leaves it alone, so a caller must
    // not read it as a count.
    EXPECT_EQ(ieee.Counter[3], 0xA5A5A5A5A5A5A5A5u);
    // Failures are the low halves of the CRC and alignment totals after one
    // more dump: 2 CRC errors and 5 alignment errors; the resource and
    // overrun totals beside them do not count.
    VEK_FESK_ADAPTER_INTERFACE* totals = FeskInterface(handle);
    // Adding changes only the high half and keeps the 2 CRC errors already in the low half. The
    // next total is assigned outright, with 5 in its low half, so the answer is 2 + 5 = 7; the 3
    // and 7 in the high halves must not show up in it.
    totals->Totals[10] += 0x300000000u;
    totals->Totals[11] = 0x700000005u;
    EXPECT_EQ(VekGetHwStatFailures(handle), 7u);
    EXPECT_EQ(_DaktFeskUpdateTxStats(node_, nullptr), VEK_SUCCESS);
    // The 9 frames and the 3 sent while the receive unit was stopped: a frame that nobody received
    // still counts as sent.
    EXPECT_EQ(node_->Statistics.PacketsSent, 12u);
    // The byte totals are the module's counters 21 and 22 as they stand.
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    // No two bytes within a value are alike and the two values differ, so a total cut to 32 bits,
    // swapped halves or a mix-up of the directions would show.
    block->Totals[FESK_TOTAL_TX_BYTES] = 0x1122334455667788u;
    block->Totals[FESK_TOTAL_RX_BYTES] = 0x0102030405060708u;
    uint64_t sent = 0;
    uint64_t received = 0;
    EXPECT_EQ(_DaktFeskGetTotalBytesTransmitted(node_, &sent), VEK_SUCCESS);
    EXPECT_EQ(_DaktFeskGetTotalBytesReceived(node_, &received), VEK_SUCCESS);
    EXPECT_EQ(sent, 0x1122334455667788u);
    EXPECT_EQ(received, 0x0102030405060708u);
}

TEST_F(FeskDiagnostics, ARefusedLoopbackLosesItsFrames) {
    OpenNode(FastEthernetLine(3, 0x1229, 8, "loopback=refused"), 0xA0000000u);
    DAKT_STOP stop = 0;
    DAKT_TXRX_PARAMETERS p = FeskLoopbackRun(5);
    EXPECT_NE(_DaktFeskTestMacLoopback(node_, &p, nullptr, 0, nullptr, &stop), VEK_SUCCESS);
    // The frames may well leave, but with loopback refused none comes back, so the run has to fail
    // instead of passing on its send count.
    EXPECT_EQ(node_->Statistics.PacketsReceived, 0u);
}

TEST_F(FeskDiagnostics, TheCableSlotsMeasureThroughThePhy) {
    struct Case {
        const char* cable;
        VEK_STATUS status;
        const char* message;
    };
    const Case cases[] = {
        {"", VEK_SUCCESS, ""},
        {"cable=1:open@40", 0xC86B6010u, "TDR Test located problem: Open\n"},
        {"cable=0:short@16", 0xC86B6010u, "TDR Test located problem: Short\n"},
    };
    for (const Case& c : cases) {
        // Revision 0x0F is needed here: the two cable hooks are called straight through the node's
        // pointers, and the matcher fills those only for a PHY that has them.
        OpenNode(FastEthernetLine(3, 0x1229, 0x0F, c.cable));
        char message[200];
        std::memset(message, 0x5A, sizeof(message));
        // Ends the buffer in case the hook writes nothing, so that a failing string comparison
        // stops inside it.
        message[199] = '\0';
        DAKT_STOP stop = 0;
        EXPECT_EQ(node_->DaktFuncTdrTest(node_, message, &stop), c.status) << c.cable;
        // On success the text is not compared, so these rows make no promise about what the hook
        // leaves in the buffer when it finds no problem.
        if (c.status != VEK_SUCCESS) {
            EXPECT_STREQ(message, c.message);
        }
        DaktFreeAdapterList(&list_);
        FastEthernetTest::TearDown();
    }
    OpenNode(FastEthernetLine(3, 0x1229, 0x0F, "cable=2:open@40"));
    uint32_t quality = 0xA5;
    DAKT_CABLE_QUALITY record;
    std::memset(&record, 0xA5, sizeof(record));
    EXPECT_EQ(node_->DaktFuncGetCableQuality(node_, &quality, &record), VEK_SUCCESS);
    EXPECT_EQ(quality, 0u);
    EXPECT_EQ(record.FaultType, 2u);
    // The distance is the number after the @ in the machine's description, so open@40 must come
    // back as 40, together with fault type 2 and a quality of 0.
    EXPECT_EQ(record.FaultDistance, 40u);
}

}  // namespace
}  // namespace fastethernet_test
