// The gigabit slot functions on simulated adapters: the statistics buffer and
// read-outs, the default loopback mode, the default link settings and the
// supported-test list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_fesk.h"
#include "dakt_private.h"
#include "hapt_diag_fixture.h"
#include "sim_machine.h"
#include "vek_device.h"

namespace test_slot_functions_cases {

using sim::gigabit::GigabitDevice;

// Each byte is 0x5A, the same filler the memset calls use, so a 64-bit field that nobody wrote is
// recognisable, and so is one that was added to instead of being set.
constexpr uint64_t kPattern = 0x5A5A5A5A5A5A5A5Aull;

// A Q314 whose flash is mapped by BAR 1.
constexpr const char* kFlashBarQ314 =
    "pci 0000:02:00.0 id=8086:10d3 class=020000 bar0=mem:0xf0000000:128K bar1=mem:0xfd000000:1M "
    "bar3=mem:0xfe000000:16K flash-bar=1 model=gigabit family=q311 flash-nvm flash-chip=yes flash-size=1M checksum";

// The value expected from a 64-bit counter held in two registers, the upper half four bytes above
// the lower: Wide(0x40C0) takes bits 32 to 63 from 0x40C4. The cast has to come before the shift,
// because shifting a 32-bit value by 32 is undefined.
uint64_t Wide(uint32_t low) {
    return static_cast<uint64_t>(GigabitDevice::DistinctCounter(low + 4)) << 32 | GigabitDevice::DistinctCounter(low);
}

// Asks for the list with room for `capacity` ids and returns those that were stored. The count
// goes in as the room and comes back as the number of tests offered, which can be larger: 17 tests
// with room for 16 give a count of 17 and 16 stored ids.
std::vector<DAKT_TEST_ID> Supported(DAKT_ADAPTER_NODE* node, uint32_t capacity, VEK_STATUS expected) {
    // One element more than the entry is told about; it keeps its filler unless the entry writes
    // too far.
    std::vector<DAKT_TEST_ID> ids(capacity + 1, 0xEEEEu);
    uint32_t count = capacity;
    EXPECT_EQ(_DaktHaptGetSupportedTests(node, &count, ids.data()), expected);
    EXPECT_EQ(ids[capacity], 0xEEEEu) << "written past the capacity";
    // Clipping to the capacity drops the guard element and stops a count larger than the room from
    // growing the vector with zeros.
    ids.resize(count <= capacity ? count : capacity);
    return ids;
}

bool Has(const std::vector<DAKT_TEST_ID>& ids, DAKT_TEST_ID id) {
    for (DAKT_TEST_ID x : ids) {
        if (x == id) return true;
    }
    return false;
}

}  // namespace test_slot_functions_cases

namespace hapt_diag {
namespace {

using namespace test_slot_functions_cases;
using namespace dakt_test;

class HaptSlots : public HaptDiagTest {};

// The counters clear on read and each refresh adds them into the node's buffer, so the expected
// values depend on how many refreshes ran before. Moving or adding a read-out changes the sums
// further down.
TEST_F(HaptSlots, TheStatisticsComeFromTheirOwnCounters) {
    Boot(Gigabit(2, 0x105E, "family=q311 checksum"));
    DAKT_ADAPTER_NODE* node = Node(2, kFullFlags);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->HwStats, nullptr);
    const auto* buffer = static_cast<const uint8_t*>(node->HwStats);
    // The buffer has to start at zero because the refreshes add to it; leftover bytes would show
    // up in each total.
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 672), std::vector<uint8_t>(672, 0));
    // Set after the node is up, so that the read-out below is the first refresh to meet these
    // values.
    Device(2).SetDistinctCounters();

    DAKT_BASIC_HW_STATS basic;
    std::memset(&basic, 0x5A, sizeof(basic));
    ASSERT_EQ(node->DaktFuncGetBasicHwStats(node, &basic), VEK_SUCCESS);
    // Register addresses in the order of the structure's fields, starting at MissedPackets. The
    // comparison reads seven consecutive 64-bit values from there, so reordering the fields or
    // inserting one among them means changing this list.
    const uint64_t expected[7] = {GigabitDevice::DistinctCounter(0x40F0), GigabitDevice::DistinctCounter(0x4000),
                                  GigabitDevice::DistinctCounter(0x4008), GigabitDevice::DistinctCounter(0x4074),
                                  GigabitDevice::DistinctCounter(0x4080), GigabitDevice::DistinctCounter(0x40D0),
                                  GigabitDevice::DistinctCounter(0x40D4)};
    EXPECT_EQ(std::vector<uint64_t>(&basic.MissedPackets, &basic.MissedPackets + 7),
              std::vector<uint64_t>(expected, expected + 7));

    // The pairs were added up by the same refresh; the slots give the totals.
    uint64_t bytes = 0;
    ASSERT_EQ(node->DaktFuncGetTotalBytesReceived(node, &bytes), VEK_SUCCESS);
    EXPECT_EQ(bytes, Wide(0x40C0));
    ASSERT_EQ(node->DaktFuncGetTotalBytesTransmitted(node, &bytes), VEK_SUCCESS);
    EXPECT_EQ(bytes, Wide(0x40C8));

    // The counters cleared on read: a second start value shows the IEEE
    // fields added to what the buffer held; fields 3 to 5 stay.
    Device(2).SetDistinctCounters();
    DAKT_IEEE_STATS ieee;
    // The filler separates the two kinds of field: the ones the slot supplies are overwritten with
    // totals, the others keep the pattern.
    for (uint64_t& field : ieee.Counter) field = kPattern;
    ASSERT_EQ(node->DaktFuncGetIeeeStats(node, &ieee), VEK_SUCCESS);
    // The basic read-out put the start value into the buffer once and this refresh adds it again,
    // hence twice. Without a refresh of its own the slot would give it once. The 2ull keeps the
    // product in 64 bits.
    EXPECT_EQ(ieee.Counter[0], 2ull * GigabitDevice::DistinctCounter(0x4074));
    EXPECT_EQ(ieee.Counter[1], 2ull * GigabitDevice::DistinctCounter(0x4000));
    EXPECT_EQ(ieee.Counter[2], 2ull * GigabitDevice::DistinctCounter(0x4010));
    EXPECT_EQ(ieee.Counter[3], kPattern);
    EXPECT_EQ(ieee.Counter[5], kPattern);

    // Transmitted packets: the module's total after the transmit refresh.
    Device(2).SetCounter(0x40D4, 0x1234);
    // Preset so that the check below can tell a total that replaces the field from one that is
    // added to it.
    node->Statistics.PacketsSent = kPattern;
    ASSERT_EQ(node->DaktFuncUpdateTxStats(node, nullptr), VEK_SUCCESS);
    // Three refreshes make up this sum: the start value from the basic read-out, the same again
    // from the IEEE read-out, and 0x1234 from this one.
    EXPECT_EQ(node->Statistics.PacketsSent, 2ull * GigabitDevice::DistinctCounter(0x40D4) + 0x1234);
}

TEST_F(HaptSlots, WithoutAStatisticsBufferTheReadOutsFail) {
    Boot(Gigabit(2, 0x105E, "family=q311 checksum"));
    DAKT_ADAPTER_NODE* node = Node(2, kUtilityFlags);
    ASSERT_NE(node, nullptr);
    // Freed through the library's own call, as the library allocated it, and cleared right
    // afterwards: a stale pointer would still look like a buffer to the read-outs.
    _VekFreeMemory(node->HwStats, __FILE__, __LINE__);
    node->HwStats = nullptr;
    DAKT_BASIC_HW_STATS basic;
    std::memset(&basic, 0x5A, sizeof(basic));
    // The two read-outs report the missing buffer with different statuses, so a caller cannot test
    // for a single code.
    EXPECT_EQ(node->DaktFuncGetBasicHwStats(node, &basic), 0x486B6004u);
    EXPECT_EQ(basic.TotalPacketsTransmitted, 0u);  // zeroed before the read
    DAKT_IEEE_STATS ieee = {};
    EXPECT_EQ(node->DaktFuncGetIeeeStats(node, &ieee), 0xC86A2013u);
    // Both the destination and the buffer are missing here, and the answer is the parameter error:
    // the argument is checked before the buffer.
    EXPECT_EQ(node->DaktFuncGetBasicHwStats(node, nullptr), VEK_INVALID_PARAMETER);
}

// The fast-ethernet security test, reached by name, on a gigabit adapter:
// refused before the fast-ethernet operations take the gigabit family's
// block as their own.
TEST_F(HaptSlots, TheFastEthernetSecurityTestRefusesAGigabitAdapter) {
    Boot(Gigabit(2, 0x105E, "family=q311 checksum"));
    DAKT_ADAPTER_NODE* node = Node(2, kFullFlags);
    ASSERT_NE(node, nullptr);
    // A copy of the first 64 bytes of the family's block, taken before the call. The status alone
    // would not show whether the block had been written to before the refusal.
    const std::vector<uint8_t> block(reinterpret_cast<uint8_t*>(node->AdapterHandle->FamilyPrivate),
                                     reinterpret_cast<uint8_t*>(node->AdapterHandle->FamilyPrivate) + 64);
    EXPECT_EQ(_DaktFeskTestIpSecurity(node, nullptr), 0xC86B8014u);
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(node->AdapterHandle->FamilyPrivate),
                                   reinterpret_cast<uint8_t*>(node->AdapterHandle->FamilyPrivate) + 64),
              block);
}

// The two parts differ in one bit, 0x80, which the q401 adds to the q311's 0x2F to make 0xAF. The
// remaining settings are the same for both.
TEST_F(HaptSlots, DefaultLinkSettingsAdvertiseTheFamilysSpeedsAndLeaveTheRest) {
    Boot(Gigabit(2, 0x105E, "family=q311 checksum") + Gigabit(3, 0x15F2, "family=q401 nvm-words=2048 checksum"));
    for (const auto& [bus, advertised] : {std::pair<uint8_t, uint32_t>{2, 0x2F}, {3, 0xAF}}) {
        DAKT_ADAPTER_NODE* node = Node(bus, kUtilityFlags);
        ASSERT_NE(node, nullptr);
        VEK_LINK_SETTINGS settings;
        // Filling the structure first shows which fields the slot leaves to its caller: Size still
        // reads 0x5A5A5A5A and AutoNegWaitToComplete 0x5A afterwards, so a caller has to set those
        // itself.
        std::memset(&settings, 0x5A, sizeof(settings));
        ASSERT_EQ(node->DaktFuncGetDefaultLinkSettings(node, &settings), VEK_SUCCESS);
        EXPECT_EQ(settings.AutoNegAdvertisedSpeedDuplex, advertised);
        EXPECT_EQ(settings.AutoNegEnabled, 1);
        EXPECT_EQ(settings.AutoNegAdvertisedFlowControl, 1u);
        EXPECT_EQ(settings.ForcedSpeedDuplex, 0u);
        EXPECT_EQ(settings.LoopbackMode, 0u);
        EXPECT_EQ(settings.Size, 0x5A5A5A5Au);
        EXPECT_EQ(settings.AutoNegWaitToComplete, 0x5A);
    }
}

// The mode is chosen when the node is initialised, so each case needs its own boot and its own
// flags. The supported list is then read from the same node, to compare the mode with what the
// family offers.
TEST_F(HaptSlots, TheDefaultLoopbackModeFollowsTheOpenTheMediaAndTheLinkMode) {
    struct Case {
        const char* what;
        uint16_t device;
        const char* keys;
        uint32_t flags;
        uint32_t mode;
        bool phy_loopback;  // the PHY loopback test in the family's list
    };
    // Fiber alone does not settle the mode: 0x105F gets 3, 0x100F gets 2 and 0x1098 gets 1. Nor
    // does mode 1 mean that the PHY loopback is absent, since the SGMII part has mode 1 and still
    // lists that test.
    const Case cases[] = {
        {"utility", 0x105E, "family=q311", kUtilityFlags, 2, true},
        {"copper", 0x105E, "family=q311", kFullFlags, 2, true},
        {"fiber", 0x105F, "family=q311 media=fiber", kFullFlags, 3, true},
        {"fiber Q306", 0x100F, "family=classic eeprom=microwire nvm-words=64 media=fiber", kFullFlags, 2, true},
        {"SGMII copper", 0x1521, "nvm-words=512 link-mode=sgmii", kFullFlags, 1, true},
        {"no PHY loopback (fiber Q340LAN)", 0x1098, "family=q311 media=fiber", kFullFlags, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boot(Gigabit(2, c.device, std::string(c.keys) + " checksum"));
        DAKT_ADAPTER_NODE* node = Node(2, c.flags);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->DefaultLoopbackMode, c.mode);
        EXPECT_EQ(Has(Supported(node, kDaktSupportedTestsCapacity, VEK_SUCCESS), kPhyLoopback), c.phy_loopback);
    }
}

// The count reports the tests offered, not the ids stored, so a caller can ask with no room,
// allocate that many and ask again.
TEST_F(HaptSlots, TheSupportedListCountsWhatDoesNotFit) {
    Boot(sim::Machine::BuiltInDescription());
    DAKT_ADAPTER_NODE* node = Node(0x02, kFullFlags);
    ASSERT_NE(node, nullptr);
    const std::vector<DAKT_TEST_ID> all = Supported(node, kDaktSupportedTestsCapacity, VEK_SUCCESS);
    const std::vector<DAKT_TEST_ID> expected = {kRegister, kEeprom, kFifo, kInterrupt, kNetwork, kLink, kLoopback,
                                                kExtendedLoopback, kRxFilters, kPhyLoopback, kExternalLoopback, kTdr,
                                                kMacLoopback, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload};
    EXPECT_EQ(all, expected);
    const uint32_t n = static_cast<uint32_t>(all.size());

    // A single element is enough as the target, because a count of zero forbids any write; it
    // keeps its value while the count comes back as 17.
    DAKT_TEST_ID untouched = 0xEEEE;
    uint32_t count = 0;
    EXPECT_EQ(_DaktHaptGetSupportedTests(node, &count, &untouched), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, n);
    EXPECT_EQ(untouched, 0xEEEEu);

    // The boundary on both sides: room for 17 succeeds, and room for 16 fails but still stores the
    // first 16 ids in order, leaving out only kRxChecksumOffload at the end.
    EXPECT_EQ(Supported(node, n, VEK_SUCCESS), all);
    std::vector<DAKT_TEST_ID> first(all.begin(), all.end() - 1);
    EXPECT_EQ(Supported(node, n - 1, VEK_NOT_ENOUGH_SPACE), first);
}

// A released node keeps its slots but no adapter: its list is refused rather
// than read through the missing adapter structure.
TEST_F(HaptSlots, AReleasedNodeListsNoTests) {
    Boot(sim::Machine::BuiltInDescription());
    DAKT_ADAPTER_NODE* node = Node(0x02, kFullFlags);
    ASSERT_NE(node, nullptr);
    // Releasing takes the adapter away but not the node, which belongs to the list and stays valid
    // until Stop() frees it; that is why it can still be passed in below.
    ASSERT_EQ(DaktReleaseAdapter(node), 0u);
    // A vector full of filler at its whole length says two things: no id was written, and the
    // count was not lowered, since Supported() would have shortened the result.
    EXPECT_EQ(Supported(node, kDaktSupportedTestsCapacity, VEK_INVALID_PARAMETER),
              std::vector<DAKT_TEST_ID>(kDaktSupportedTestsCapacity, 0xEEEEu));
}

// A test whose slot is empty on the node is not offered, wherever the list
// names it, and is not counted; a test whose entry falls back to another
// slot stays. The built-in 8086:105E (bus 2) lists, opened in full, the
// tests of the first row of TheListsOfTheBuiltInParts.
TEST_F(HaptSlots, ATestWhoseSlotIsEmptyIsNotOffered) {
    // `empty` clears the slots under test on an initialised node, and `ids` is the complete list
    // expected afterwards, in order, so a test that vanishes along with the intended one is
    // noticed too.
    struct Case {
        const char* slot;
        void (*empty)(DAKT_ADAPTER_NODE*);
        std::vector<DAKT_TEST_ID> ids;
    };
    const Case cases[] = {
        {"FIFO", [](DAKT_ADAPTER_NODE* n) { n->DaktFuncTestFifo = nullptr; },
         {kRegister, kEeprom, kInterrupt, kNetwork, kLink, kLoopback, kExtendedLoopback, kRxFilters, kPhyLoopback,
          kExternalLoopback, kTdr, kMacLoopback, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload}},
        // The external loopback listed with it stays.
        {"TDR", [](DAKT_ADAPTER_NODE* n) { n->DaktFuncTdrTest = nullptr; },
         {kRegister, kEeprom, kFifo, kInterrupt, kNetwork, kLink, kLoopback, kExtendedLoopback, kRxFilters,
          kPhyLoopback, kExternalLoopback, kMacLoopback, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload}},
        // The segmentation test runs the generic loopback slot; the loopback
        // test picks the PHY loopback in this node's mode.
        {"generic loopback", [](DAKT_ADAPTER_NODE* n) { n->DaktFuncTestLoopback = nullptr; },
         {kRegister, kEeprom, kFifo, kInterrupt, kNetwork, kLink, kLoopback, kExtendedLoopback, kRxFilters,
          kPhyLoopback, kExternalLoopback, kTdr, kMacLoopback, kVlan, kTxChecksumOffload, kRxChecksumOffload}},
        {"extended loopback", [](DAKT_ADAPTER_NODE* n) { n->DaktFuncPreconfiguredExtendedLoopbackTest = nullptr; },
         {kRegister, kEeprom, kFifo, kInterrupt, kNetwork, kLink, kLoopback, kRxFilters, kPhyLoopback,
          kExternalLoopback, kTdr, kMacLoopback, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload}},
        {"VLAN and receive checksum",
         [](DAKT_ADAPTER_NODE* n) {
             // Two slots at once: the list drops from 17 ids to 15, and kTxChecksumOffload, which
             // has no part in either slot, stays between the gaps.
             n->DaktFuncTestVlan = nullptr;
             n->DaktFuncTestRxChecksumOffload = nullptr;
         },
         {kRegister, kEeprom, kFifo, kInterrupt, kNetwork, kLink, kLoopback, kExtendedLoopback, kRxFilters,
          kPhyLoopback, kExternalLoopback, kTdr, kMacLoopback, kTso, kTxChecksumOffload}},
        // MAC and PHY loopback fall back to their own place's slot.
        {"preconfigured loopback", [](DAKT_ADAPTER_NODE* n) { n->DaktFuncPreconfiguredLoopbackTest = nullptr; },
         {kRegister, kEeprom, kFifo, kInterrupt, kNetwork, kLink, kLoopback, kExtendedLoopback, kRxFilters,
          kPhyLoopback, kExternalLoopback, kTdr, kMacLoopback, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload}},
    };
    // One machine serves all the cases. Each pass initialises the same node again, and that has to
    // refill the slots: the TDR case expects kFifo back after the FIFO case cleared its slot.
    Boot(sim::Machine::BuiltInDescription());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        DAKT_ADAPTER_NODE* node = Node(0x02, kFullFlags);
        ASSERT_NE(node, nullptr);
        // This has to follow the initialisation, which would otherwise fill the slot again.
        c.empty(node);
        // In the FIFO case this is 16. If the dropped test were still counted, the second call
        // below would find 17 and answer VEK_NOT_ENOUGH_SPACE.
        const uint32_t n = static_cast<uint32_t>(c.ids.size());
        EXPECT_EQ(Supported(node, kDaktSupportedTestsCapacity, VEK_SUCCESS), c.ids);
        // Exactly the room for what is offered is enough.
        EXPECT_EQ(Supported(node, n, VEK_SUCCESS), c.ids);
    }
}

// Each gigabit part of the built-in machine, opened in full: the steps of
// the list by MAC code, media, link mode, PHY and offloads.
TEST_F(HaptSlots, TheListsOfTheBuiltInParts) {
    // Keyed by bus number. Ids are compared in order, so a newly offered test has to be entered at
    // the place where the list puts it, not at the end of the row. Some rows differ by a single
    // absence: only bus 0x09 lacks kExternalLoopback, and only bus 0x04 has kFlash.
    const std::vector<std::pair<uint8_t, std::vector<DAKT_TEST_ID>>> rows = {
        {0x02, {kRegister, kEeprom, kFifo, kInterrupt, kNetwork, kLink, kLoopback, kExtendedLoopback, kRxFilters,
                kPhyLoopback, kExternalLoopback, kTdr, kMacLoopback, kTso, kVlan, kTxChecksumOffload,
                kRxChecksumOffload}},
        {0x04, {kRegister, kEeprom, kFlash, kFifo, kInterrupt, kNetwork, kLink, kLoopback, kExtendedLoopback,
                kRxFilters, kPhyLoopback, kExternalLoopback, kTdr, kMacLoopback, kMsixInterrupts, kTso, kVlan,
                kTxChecksumOffload, kRxChecksumOffload, kPhyPowerDown, kPhyLinkDisconnect, kTimeSync}},
        {0x05, {kRegister, kEeprom, kFifo, kInterrupt, kNetwork, kLink, kLoopback, kExtendedLoopback, kRxFilters,
                kPhyLoopback, kExternalLoopback, kMacLoopback, kMsixInterrupts, kTso, kVlan, kTxChecksumOffload,
                kRxChecksumOffload, kQuplex}},
        {0x06, {kRegister, kEeprom, kFifo, kInterrupt, kNetwork, kLink, kLoopback, kExtendedLoopback, kRxFilters,
                kPhyLoopback, kExternalLoopback, kMacLoopback, kMsixInterrupts, kTso, kVlan, kTxChecksumOffload,
                kRxChecksumOffload, kQuplex, kBcnCmTagOffload, kBcnRxFilter, kWirelock, kIpSec, kIpSecWithTso,
                kTimeSync}},
        {0x07, {kRegister, kEeprom, kInterrupt, kNetwork, kLink, kLoopback, kExtendedLoopback, kRxFilters,
                kPhyLoopback, kExternalLoopback, kMacLoopback, kMsixInterrupts, kTso, kVlan, kTxChecksumOffload,
                kRxChecksumOffload, kQuplex, kTimeSync, kRssOffload, kTupleFilterOffload, kSctpCrcOffload,
                kSctpRxCrcOffload, kWakeUpFilters}},
        {0x08, {kRegister, kEeprom, kInterrupt, kNetwork, kLink, kLoopback, kExtendedLoopback, kRxFilters,
                kPhyLoopback, kExternalLoopback, kMacLoopback, kMsixInterrupts, kTso, kVlan, kTxChecksumOffload,
                kRxChecksumOffload, kQuplex, kTimeSync, kRssOffload, kTupleFilterOffload, kSctpCrcOffload,
                kSctpRxCrcOffload, kWakeUpFilters, kHwAlarms, kEee}},
        {0x09, {kRegister, kEeprom, kInterrupt, kNetwork, kLink, kLoopback, kExtendedLoopback, kRxFilters,
                kPhyLoopback, kMacLoopback, kMsixInterrupts, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload,
                kQuplex, kTimeSync, kRssOffload, kSctpCrcOffload, kSctpRxCrcOffload, kWakeUpFilters}},
        {0x16, {kRegister, kEeprom, kFifo, kInterrupt, kNetwork, kLink, kLoopback, kExtendedLoopback, kRxFilters,
                kPhyLoopback, kExternalLoopback, kTdr}},
        {0x17, {kRegister, kEeprom, kFifo, kInterrupt, kNetwork, kLink, kLoopback, kExtendedLoopback, kRxFilters,
                kPhyLoopback, kExternalLoopback, kTdr, kMacLoopback, kTso, kVlan, kTxChecksumOffload,
                kRxChecksumOffload}},
        {0x18, {kRegister, kEeprom, kFifo, kInterrupt, kNetwork, kLink, kLoopback, kExtendedLoopback, kRxFilters,
                kPhyLoopback, kExternalLoopback, kTdr, kMacLoopback, kMsixInterrupts, kTso, kVlan, kTxChecksumOffload,
                kRxChecksumOffload, kTimeSync, kRssOffload, kSctpCrcOffload, kSctpRxCrcOffload, kWakeUpFilters, kEee,
                kShadowRam, kDmac, kNvmSecurity, kQavOneQueueReservation, kQavTwoQueueReservation, kQavConstantFetch,
                kQavMixedQueueModes}},
    };
    Boot(sim::Machine::BuiltInDescription());
    for (const auto& [bus, ids] : rows) {
        DAKT_ADAPTER_NODE* node = Node(bus, kFullFlags);
        ASSERT_NE(node, nullptr);
        // Supported() also checks the status and the guard element, so each row shows that its
        // list fits into kDaktSupportedTestsCapacity.
        EXPECT_EQ(Supported(node, kDaktSupportedTestsCapacity, VEK_SUCCESS), ids) << "bus " << int(bus);
        // Keeps one adapter open at a time while the loop walks through the parts of a single
        // machine.
        DaktReleaseAdapter(node);
    }
}

// The manageability test: a Q313 with its NVM in flash whose word 0x10 has
// bits 2 and 3 set.
TEST_F(HaptSlots, TheManageabilityTestNeedsBothBitsOfWord16) {
    // 0x000C is binary 1100, bits 2 and 3 together, and the test is listed; 0x0008 has bit 3 alone
    // and it is not. Word 0x10 is word 16 in decimal.
    for (const auto& [word, listed] : {std::pair<const char*, bool>{"0x000C", true}, {"0x0008", false}}) {
        Boot(Gigabit(2, 0x108C, std::string("family=q311 flash-nvm words=0x10:") + word + " checksum"));
        DAKT_ADAPTER_NODE* node = Node(2, kFullFlags | kUtilityFlags);  // the NVM opened too
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(Has(Supported(node, kDaktSupportedTestsCapacity, VEK_SUCCESS), kRmx), listed) << word;
    }
}

// Covers conditions the built-in machine's table does not single out: a blocked PHY reset, which
// cuts the list to two or three ids, and parts that offer no EEPROM test.
TEST_F(HaptSlots, TheListOfEachKindOfPart) {
    struct Case {
        const char* what;
        std::string line;
        std::vector<DAKT_TEST_ID> ids;
    };
    // The flash test survives a blocked PHY reset when a BAR maps the flash. The Q401 without
    // flash has the ids of bus 0x18 in the table above, less kEeprom and the six ids filtered out
    // below; the Q402 list stops after kEee. kFlashBarQ314 has no newline of its own, so its row
    // adds the key and the newline, while Gigabit() supplies both.
    const std::vector<Case> cases = {
        {"PHY reset blocked", Gigabit(2, 0x1521, "nvm-words=512 phy-reset=blocked checksum"), {kRegister, kEeprom}},
        {"PHY reset blocked, flash BAR", std::string(kFlashBarQ314) + " phy-reset=blocked\n", {kRegister, kEeprom,
                                                                                               kFlash}},
        {"Q402: no EEPROM test", Gigabit(2, 0x1539, "family=q401 nvm-words=2048 checksum"),
         {kRegister, kFifo, kInterrupt, kNetwork, kLink, kLoopback, kExtendedLoopback, kRxFilters, kPhyLoopback,
          kExternalLoopback, kTdr, kMacLoopback, kMsixInterrupts, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload,
          kSctpCrcOffload, kSctpRxCrcOffload, kWakeUpFilters, kEee}},
        {"Q401 without flash", Gigabit(2, 0x1533, "family=q401 nvm-words=2048 flash=no checksum"),
         {kRegister, kFifo, kInterrupt, kNetwork, kLink, kLoopback, kExtendedLoopback, kRxFilters, kPhyLoopback,
          kExternalLoopback, kTdr, kMacLoopback, kMsixInterrupts, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload,
          kSctpCrcOffload, kSctpRxCrcOffload, kWakeUpFilters, kEee, kShadowRam, kDmac, kNvmSecurity,
          kQavOneQueueReservation, kQavTwoQueueReservation, kQavConstantFetch, kQavMixedQueueModes}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boot(c.line);
        // Init flags bit 4 lets the module ask the firmware about PHY resets.
        DAKT_ADAPTER_NODE* node = Node(2, kFullFlags | 0x10);
        ASSERT_NE(node, nullptr);
        std::vector<DAKT_TEST_ID> ids = Supported(node, kDaktSupportedTestsCapacity, VEK_SUCCESS);
        // The offload-capability ids depend on the part's offloads, not on this table.
        std::vector<DAKT_TEST_ID> kept;
        // Copies the ids in order and leaves out six, so the comparison still checks the sequence
        // of the rest. A change in one of those six goes unnoticed here; TheListsOfTheBuiltInParts
        // compares them in full.
        for (DAKT_TEST_ID id : ids) {
            if (id != kWirelock && id != kIpSec && id != kIpSecWithTso && id != kTimeSync && id != kRssOffload &&
                id != kTupleFilterOffload) {
                kept.push_back(id);
            }
        }
        EXPECT_EQ(kept, c.ids);
    }
}

}  // namespace
}  // namespace hapt_diag
