// The feature tests and preconfigured loopbacks: capability checks before the
// adapter is touched, the parameter records they build, the variant runs and
// the offload mode they put back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "slots_fixture.h"

namespace test_feature_entries_cases {

using slots_fixture::Called;
using slots_fixture::Count;
using slots_fixture::g;

// Three single bits. An entry adds a run for a tag only when its bit is offered, and the run's
// EnableOffloads carries the bit too: RSS with CTSL2 is 0x1000000 | 0x10000000 = 0x11000000.
constexpr uint32_t kCtsl2 = 0x10000000u, kCtsl3 = 0x20000000u, kSia = 0x40000000u;
// The answer of an entry whose capability bit is not offered. It must stay apart from
// VEK_NOT_IMPLEMENTED, the answer for an empty slot, because the tests below tell the two refusals
// apart by it.
constexpr VEK_STATUS kNotSupported = 0xC86B8014u;

using RecordSlot = VEK_STATUS (*)(DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*);
// Expands to a lambda without captures, as only such a lambda converts to the plain function
// pointer a slot holds. The slot's status is whatever Called returns: the next value a test put in
// g.answers, or 0 when it put none there.
#define RECORDING_SLOT(name)                                                               \
    [](DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS* parameters, void*, DAKT_STOP*) -> VEK_STATUS { \
        return Called(name, parameters);                                                    \
    }

using LoopbackSlot = VEK_STATUS (*)(DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, uint16_t, void*,
                                    DAKT_STOP*);
// The same for slots that also take link settings and a 16-bit argument. Only the name and the
// parameter record reach Called; the other arguments are dropped, so a test that checks them needs
// its own lambda.
#define RECORDING_LOOPBACK(name)                                                                                   \
    [](DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS* parameters, VEK_LINK_SETTINGS*, uint16_t, void*, DAKT_STOP*)      \
        -> VEK_STATUS { return Called(name, parameters); }

// One element per recorded run, in run order, so a single comparison with an expected list checks
// how many runs there were, their order and the offload bits of each.
std::vector<uint32_t> Offloads() {
    std::vector<uint32_t> offloads;
    for (const auto& p : g.parameters) offloads.push_back(p.EnableOffloads);
    return offloads;
}

// The tests share the global g. Assigning a fresh Adapter to it drops recorded calls, parameters
// and queued answers between the phases of a test, but the node's slots and the offered
// capabilities stay, so a later phase can rely on an earlier Offer.
class FeatureEntries : public slots_fixture::SlotTest {};


TEST_F(FeatureEntries, RssNeedsItsCapabilityAndRunsOnceMoreForEachSwitchTag) {
    node_->DaktFuncTestRssOffload = RECORDING_SLOT("Rss");
    DAKT_STOP stop = 0;
    // The slot is already filled here, so the refusal can only come from the missing capability.
    // The two checks after it show that the entry gave up before logging its banner or calling the
    // slot.
    EXPECT_EQ(DaktTestRssOffload(node_, nullptr, &stop), kNotSupported);
    EXPECT_EQ(Log().find("RSS"), std::string::npos);
    EXPECT_TRUE(g.calls.empty());

    Offer(0x1000000u);
    EXPECT_EQ(DaktTestRssOffload(node_, nullptr, &stop), 0u);
    // ASSERT rather than EXPECT, because the next lines index g.parameters[0], which would be out
    // of range if no run was recorded.
    ASSERT_EQ(Offloads(), std::vector<uint32_t>{0x1000000u});
    EXPECT_EQ(g.parameters[0].MinRandomPacketSize, 74u);
    EXPECT_EQ(g.parameters[0].MaxRandomPacketSize, 0x2345u);
    EXPECT_EQ(g.parameters[0].PacketSize, 1008u);
    EXPECT_EQ(g.parameters[0].PacketVerifyPercentage, 100u);

    g = slots_fixture::Adapter();
    // The order check below uses find, which returns the first match. A plain banner left from the
    // run above would stand before the tagged ones and hide a missing or late one.
    ClearLog();
    // Each Offer replaces the one before, so the base bit has to be given again with the tags.
    // Four runs follow: the plain one, then one per tag.
    Offer(0x1000000u | kCtsl2 | kCtsl3 | kSia);
    EXPECT_EQ(DaktTestRssOffload(node_, nullptr, &stop), 0u);
    EXPECT_EQ(Offloads(), (std::vector<uint32_t>{0x1000000u, 0x11000000u, 0x21000000u, 0x41000000u}));
    const std::string log = Log();
    const size_t plain = log.find("Testing RSS offload.....\n"), ctsl2 = log.find("Testing CTSL2 RSS offload.....\n"),
                 ctsl3 = log.find("Testing CTSL3 RSS offload.....\n"), sia = log.find("Testing SIA RSS offload.....\n");
    // find gives npos, the largest size_t, for a missing banner. In the chain below a missing
    // plain, CTSL2 or CTSL3 line makes its own "less than" fail, but a missing SIA line would pass
    // as the largest, so it needs this check.
    ASSERT_NE(sia, std::string::npos) << log;
    EXPECT_TRUE(plain < ctsl2 && ctsl2 < ctsl3 && ctsl3 < sia) << log;

    // The first failing run ends the test with its answer; an empty slot answers "Not Implemented".
    g = slots_fixture::Adapter();
    // The plain run answers 0 and the CTSL2 run 0x11. With three tags still offered there would be
    // four runs, so a count of 2 shows that CTSL3 and SIA were skipped.
    g.answers = {0u, 0x11u};
    EXPECT_EQ(DaktTestRssOffload(node_, nullptr, &stop), 0x11u);
    EXPECT_EQ(Count("Rss"), 2);
    node_->DaktFuncTestRssOffload = nullptr;
    // The capability is still offered, so the entry gets as far as the empty slot. The null node
    // on the next line has an answer of its own, 1.
    EXPECT_EQ(DaktTestRssOffload(node_, nullptr, &stop), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(DaktTestRssOffload(nullptr, nullptr, &stop), 1u);
}

TEST_F(FeatureEntries, SctpRunsThreeVariantsOnlyWithBothCtsl2AndSia) {
    node_->DaktFuncTestSctpTxCrcOffload = RECORDING_SLOT("SctpTx");
    node_->DaktFuncTestSctpRxCrcOffload = RECORDING_SLOT("SctpRx");
    DAKT_STOP stop = 0;
    // Without the capability, a node or a stop flag these two answer "Not Implemented".
    EXPECT_EQ(DaktTestSctpTxCrcOffload(node_, nullptr, &stop), VEK_NOT_IMPLEMENTED);
    // 0x600000 joins the transmit bit 0x200000 and the receive bit 0x400000, so this one offer
    // serves both entries. CTSL2 without SIA is not enough for the tagged runs: the call below
    // still makes a single run.
    Offer(0x600000u | kCtsl2);
    EXPECT_EQ(DaktTestSctpTxCrcOffload(node_, nullptr, nullptr), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(DaktTestSctpRxCrcOffload(nullptr, nullptr, &stop), VEK_NOT_IMPLEMENTED);
    EXPECT_TRUE(g.calls.empty());

    EXPECT_EQ(DaktTestSctpTxCrcOffload(node_, nullptr, &stop), 0u);
    EXPECT_EQ(Offloads(), std::vector<uint32_t>{0x200000u});
    EXPECT_EQ(g.parameters[0].AcceptBroadcastPackets, 1);
    EXPECT_EQ(g.parameters[0].MaxRandomPacketSize, 1008u);

    g = slots_fixture::Adapter();
    Offer(0x600000u | kCtsl2 | kSia);
    EXPECT_EQ(DaktTestSctpTxCrcOffload(node_, nullptr, &stop), 0u);
    // Base bit first, then base with CTSL2, then base with SIA: 0x200000 | 0x40000000 =
    // 0x40200000. There is no CTSL3 run, unlike RSS.
    EXPECT_EQ(Offloads(), (std::vector<uint32_t>{0x200000u, 0x10200000u, 0x40200000u}));
    EXPECT_TRUE(Logged("Testing SIA SCTP IPV4 Tx checksum offload.....\n"));
    g = slots_fixture::Adapter();
    EXPECT_EQ(DaktTestSctpRxCrcOffload(node_, nullptr, &stop), 0u);
    EXPECT_EQ(Offloads(), (std::vector<uint32_t>{0x400000u, 0x10400000u, 0x40400000u}));
    EXPECT_TRUE(Logged("Testing CTSL2 SCTP IPV4 RX checksum offload.....\n"));
}

// Here a partial set of tags adds nothing: with CTSL2 and SIA but no CTSL3 there is one run of
// 15000 packets. With all three there are four runs of 3500, 14000 packets together, so the total
// stays close to that of the single run.
TEST_F(FeatureEntries, ChecksumTestsRunFourShortVariantsOnlyWithAllThreeTags) {
    node_->DaktFuncTestRxChecksumOffload = RECORDING_SLOT("RxChecksum");
    // The family's transmit test changes the offload mode for its runs.
    node_->DaktFuncTestTxChecksumOffload = [](DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void*,
                                              DAKT_STOP*) -> VEK_STATUS {
        VekSetOffloadMode(node->AdapterHandle, 0);
        return Called("TxChecksum", parameters);
    };
    Offer(kCtsl2 | kSia | 0x2000u);
    DAKT_STOP stop = 0;
    EXPECT_EQ(DaktTestRxChecksumOffload(node_, nullptr, &stop), 0u);
    ASSERT_EQ(g.parameters.size(), 1u);
    EXPECT_EQ(g.parameters[0].PacketsToSend, 15000u);
    EXPECT_EQ(g.parameters[0].PacketFormat, 0xFF1F0001u);
    EXPECT_EQ(g.parameters[0].EnableOffloads, 0x10u);

    g = slots_fixture::Adapter();
    Offer(kCtsl2 | kCtsl3 | kSia | 0x2000u);
    EXPECT_EQ(DaktTestRxChecksumOffload(node_, nullptr, &stop), 0u);
    ASSERT_EQ(g.parameters.size(), 4u);
    const uint32_t formats[] = {0xFF1F0001u, 0xFF2D0001u, 0xFF2E0001u, 0xFF2F0001u};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g.parameters[i].PacketsToSend, 3500u);
        EXPECT_EQ(g.parameters[i].PacketFormat, formats[i]);
    }
    // Only the first run carries the receive checksum bit 0x10. The tagged runs carry their tag
    // bit alone, whereas RSS and SCTP add the tag to the base bit.
    EXPECT_EQ(Offloads(), (std::vector<uint32_t>{0x10u, kCtsl2, kCtsl3, kSia}));

    // The transmit test puts the adapter's mode back after its last run, failed or not.
    g = slots_fixture::Adapter();
    ASSERT_EQ(VekSetOffloadMode(node_->AdapterHandle, 0x2000u), 0u);
    // Drops the entry made by the set-up call above, so that the list holds only the changes made
    // during the test itself.
    g.offload_modes_set.clear();
    g.answers = {0u, 0x22u};
    EXPECT_EQ(DaktTestTxChecksumOffload(node_, nullptr, &stop), 0x22u);
    EXPECT_EQ(Offloads(), (std::vector<uint32_t>{0x1u, kCtsl2}));
    EXPECT_EQ(g.parameters[0].PacketFormat, 0u);
    // The slot asks for mode 0 in both runs, yet one 0 is expected, since setting the mode already
    // in force records nothing. Putting the mode back after each run instead of after the last
    // would give 0, 0x2000, 0, 0x2000.
    EXPECT_EQ(g.offload_modes_set, (std::vector<uint32_t>{0u, 0x2000u}));
}

TEST_F(FeatureEntries, SingleRunFeaturesCheckTheirCapabilityAndBuildTheirRecord) {
    struct Case {
        VEK_STATUS (*entry)(DAKT_ADAPTER_NODE*, void*, DAKT_STOP*);
        // A pointer to member lets one loop fill and empty a different slot for each row. It only
        // takes slots with exactly the signature of RecordSlot; the VLAN, tuple, RSC and BCN
        // receive slots take other arguments and have tests of their own.
        RecordSlot DAKT_ADAPTER_NODE::*slot;
        // 0 marks an entry that asks for no capability; the loop then skips the refusal step and
        // calls the entry with whatever the previous row offered.
        uint32_t capability;
        uint32_t format, low, high, offloads;
        uint8_t broadcast;
        uint8_t builder_headers = 0;  // the record's last custom byte: the builder's own header values
    } cases[] = {
        {DaktTestTrafsortOffload, &DAKT_ADAPTER_NODE::DaktFuncTestTrafsortOffload, 0x2000000u, 0, 74, 0x2345,
         0x2000000u, 1},
        {DaktTestFcoeTxRxFeatures, &DAKT_ADAPTER_NODE::DaktFuncTestFcoeTxRxFeatures, 0x800000u, 0, 64, 1008,
         0x800000u, 1},
        {DaktTestTimeSyncSupportinHw, &DAKT_ADAPTER_NODE::DaktFuncTestTimeSyncSupportinHw, 0x10000u, 0, 64, 1400,
         0x10000u, 0},
        {DaktTestIpSecWithTsoOffload, &DAKT_ADAPTER_NODE::DaktFuncTestIpSecWithTsoOffload, 0xA000u, 0, 91, 1842, 0, 0},
        {DaktTestIpSecOffload, &DAKT_ADAPTER_NODE::DaktFuncTestIpSecOffload, 0x8000u, 0, 91, 1842, 0, 0},
        {DaktTestMacSecOffload, &DAKT_ADAPTER_NODE::DaktFuncTestMacSecOffload, 0x4000u, 0xFF060001u, 64, 1842, 0, 0},
        {DaktTestBcnTx, &DAKT_ADAPTER_NODE::DaktFuncTestBcnTx, 0x80000u, 0, 64, 1842, 0x80000u, 0},
        {DaktTestVxlanFiltering, &DAKT_ADAPTER_NODE::DaktFuncTestVxlanFiltering, 0, 0, 74, 0x2345, 0, 1, 1},
        {DaktTestNvgreFiltering, &DAKT_ADAPTER_NODE::DaktFuncTestNvgreFiltering, 0, 0, 74, 0x2345, 0, 1, 1},
        {DaktTestNfsPacketIdentification, &DAKT_ADAPTER_NODE::DaktFuncTestNfsPacketIdentification, 0, 0, 512, 4096,
         0, 0},
        {DaktTestMultipleRxQueues, &DAKT_ADAPTER_NODE::DaktFuncTestMultipleRxQueues, 0, 0xFF030001u, 64, 4096, 0, 0},
        {DaktTestQuplexSupportInHw, &DAKT_ADAPTER_NODE::DaktFuncTestQuplexSupportInHw, 0, 0xFF190001u, 64, 4096, 0,
         0},
    };
    // Static, so that the lambda below can compare its address without a capture. Only the address
    // matters: the slot is recorded as "Slot" if the entry handed the caller's pointer through
    // unchanged and as "?" if not, which fails the check of g.calls.
    static int record = 0;
    for (const Case& c : cases) {
        g = slots_fixture::Adapter();
        node_->*c.slot = [](DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS* parameters, void* given,
                            DAKT_STOP*) -> VEK_STATUS { return Called(given == &record ? "Slot" : "?", parameters); };
        DAKT_STOP stop = 0;
        if (c.capability != 0) {
            // IPsec with segmentation needs both of its bits.
            Offer(c.capability == 0xA000u ? 0x8000u : 0);
            EXPECT_EQ(c.entry(node_, &record, &stop), kNotSupported) << c.capability;
            EXPECT_TRUE(g.calls.empty());
            // For the 0xA000 row the refusal above was seen with 0x8000 alone; now 0x2000 is added
            // and the same call must go through.
            Offer(c.capability);
        }
        EXPECT_EQ(c.entry(node_, &record, &stop), 0u);
        // Compares the whole list, so it also shows that the entry made no other recorded call,
        // such as an adapter reset, around the slot.
        ASSERT_EQ(g.calls, std::vector<std::string>{"Slot"});
        const DAKT_TXRX_PARAMETERS& p = g.parameters[0];
        EXPECT_EQ(p.PacketFormat, c.format) << c.capability;
        EXPECT_EQ(p.MinRandomPacketSize, c.low) << c.capability;
        EXPECT_EQ(p.MaxRandomPacketSize, c.high) << c.capability;
        EXPECT_EQ(p.EnableOffloads, c.offloads) << c.capability;
        EXPECT_EQ(p.AcceptBroadcastPackets, c.broadcast) << c.capability;
        EXPECT_EQ(p.GenerateRandomPacketSize, 1) << c.capability;
        EXPECT_EQ(p.CustomProtocolInfo[79], c.builder_headers) << c.capability;
        // Emptied while the capability is still offered, so the answer below comes from the slot
        // and not from the capability check.
        node_->*c.slot = nullptr;
        EXPECT_EQ(c.entry(node_, &record, &stop), VEK_NOT_IMPLEMENTED);
        EXPECT_EQ(c.entry(nullptr, &record, &stop), 1u);
    }
}

TEST_F(FeatureEntries, VxlanOffloadPutsTheOffloadModeBack) {
    Offer(0x2000u);
    ASSERT_EQ(VekSetOffloadMode(node_->AdapterHandle, 0x2000u), 0u);
    g.offload_modes_set.clear();
    node_->DaktFuncTestVxlanOffload = [](DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void*,
                                         DAKT_STOP*) -> VEK_STATUS {
        VekSetOffloadMode(node->AdapterHandle, 0);  // the family changes it for its test
        // Called answers 0 here, so the slot returns 0x33. A non-zero status shows both that the
        // entry passes the slot's answer on and that it puts the mode back after a failure.
        return Called("Vxlan", parameters) + 0x33u;
    };
    // Runs with a null stop flag, which the SCTP entries refuse. Callers can't assume one rule for
    // the flag across the feature entries.
    EXPECT_EQ(DaktTestVxlanOffload(node_, nullptr, nullptr), 0x33u);
    EXPECT_EQ(g.offload_modes_set, (std::vector<uint32_t>{0u, 0x2000u}));
    EXPECT_EQ(g.parameters[0].PacketsToSend, 15000u);
    EXPECT_EQ(g.parameters[0].EnableOffloads, 0u);
    EXPECT_EQ(g.parameters[0].CustomProtocolInfo[79], 1);  // the builder's own header values
}

TEST_F(FeatureEntries, VlanAndTupleTestsBuildTheirRecordsAndDefaultLinkSettings) {
    node_->DaktFuncTestVlan = RECORDING_SLOT("Vlan");
    EXPECT_EQ(DaktTestVlan(node_, nullptr, nullptr), 0u);
    EXPECT_TRUE(Logged("Entering: DaktTestVlan\n"));
    // 0x2345 - 4 = 9025, four bytes below the upper size other entries use; an IEEE 802.1Q tag
    // takes four bytes of a frame.
    EXPECT_EQ(g.parameters[0].MaxRandomPacketSize, 0x2345u - 4);
    EXPECT_EQ(g.parameters[0].HwStatErrorThreshold, 1u);
    EXPECT_EQ(g.parameters[0].StopOnDescWbError, 1);

    static uint32_t loopback_mode = 0;
    node_->DaktFuncTestTupleOffload = [](DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS* parameters,
                                         VEK_LINK_SETTINGS* settings, DAKT_STOP*) -> VEK_STATUS {
        // 0xDEAD stands for null settings, so an entry that passed none on would fail the mode
        // checks below instead of crashing in the slot.
        loopback_mode = settings != nullptr ? settings->LoopbackMode : 0xDEAD;
        return Called("Tuple", parameters);
    };
    EXPECT_EQ(DaktTestFiveTupleOffload(node_, nullptr, nullptr), kNotSupported);
    Offer(0x40000u);  // either tuple bit will do
    node_->DefaultLoopbackMode = 3;
    EXPECT_EQ(DaktTestTupleOffload(node_, nullptr, nullptr), 0u);
    // The caller gave no settings, so the entry had to build its own from the node's
    // DefaultLoopbackMode, 3. Further down, settings given by the caller win over that default: 5,
    // not 3.
    EXPECT_EQ(loopback_mode, 3u);
    // The record's bit does not follow the offer: 0x40000 was offered, but the entry writes
    // 0x4000000. back() is used because the VLAN run's record comes first in the list.
    EXPECT_EQ(g.parameters.back().EnableOffloads, 0x4000000u);
    VEK_LINK_SETTINGS given = {};
    given.LoopbackMode = 5;
    EXPECT_EQ(DaktTestFiveTupleOffload(node_, &given, nullptr), 0u);
    EXPECT_EQ(loopback_mode, 5u);

    // The RSC test resets the adapter first and keeps it from being reset again.
    node_->DaktFuncTestRscOffload = [](DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS* parameters, VEK_LINK_SETTINGS*,
                                       DAKT_STOP*) -> VEK_STATUS { return Called("Rsc", parameters); };
    EXPECT_EQ(DaktTestRscOffload(node_, nullptr, nullptr), kNotSupported);
    EXPECT_EQ(Count("ResetAdapter"), 0);
    Offer(0x20000u);
    EXPECT_EQ(DaktTestRscOffload(node_, nullptr, nullptr), 0u);
    // Looks at the last two calls only, since the VLAN and tuple runs are still in the list. The
    // reset has to come before the slot, because the record tells the slot not to reset.
    EXPECT_EQ(std::vector<std::string>(g.calls.end() - 2, g.calls.end()),
              (std::vector<std::string>{"ResetAdapter", "Rsc"}));
    EXPECT_EQ(g.parameters.back().PacketSize, 1800u);
    EXPECT_EQ(g.parameters.back().DontResetAdapter, 1);
    EXPECT_EQ(g.parameters.back().VerifyReceiveData, 0);
}

TEST_F(FeatureEntries, BcnReceiveRunsKindFourOrAllEightAndStopsTheAdapter) {
    static DAKT_ADAPTER_NODE* node = nullptr;
    node = node_;
    static std::vector<uint32_t> states;
    // The vector is static for the lambda's sake and outlives the test body, so a repeated run in
    // the same process would otherwise start with old entries.
    states.clear();
    node_->DaktFuncTestBcnRx = [](DAKT_ADAPTER_NODE* n, DAKT_TXRX_PARAMETERS* parameters, uint32_t kind,
                                  DAKT_STOP*) -> VEK_STATUS {
        // Samples TestState while the slot runs. The checks below expect 1 during the run and 0
        // once the test is over.
        states.push_back(n->TestState);
        return Called("BcnRx", parameters, kind);
    };
    node_->DefaultLoopbackMode = 2;
    g.current.LoopbackMode = 7;
    // Already set before the call, and the test runs all the same: on this path through the
    // dispatcher a flag left at 1 does not stop the test. The preconfigured loopbacks called
    // directly further down return 1 for it.
    DAKT_STOP stop = 1;
    EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, dakt_test::kShortBcnRxFilters, &stop, nullptr, nullptr), 0u);
    EXPECT_EQ(g.values, std::vector<uint32_t>{4});
    EXPECT_EQ(g.parameters[0].PacketSize, 60u);
    EXPECT_EQ(g.parameters[0].PacketFormat, 0xFF020000u);
    EXPECT_EQ(states, std::vector<uint32_t>{1});
    EXPECT_EQ(node->TestState, 0u);
    // The node's loopback mode for the run, the adapter's own afterwards.
    EXPECT_EQ(g.loopback_modes_reset, (std::vector<uint32_t>{2, 7}));
    EXPECT_EQ(g.calls.back(), "StopAdapter");

    g = slots_fixture::Adapter();
    // Unlike RSS, a failing run does not end the series. The first two kinds fail with 0x44 and
    // 0x55, yet the result is 0, because kind 7 answered 0.
    g.answers = {0x44u, 0x55u, 0u};  // every kind runs; the last one's answer counts
    EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, dakt_test::kBcnRxFilter, &stop, nullptr, nullptr), 0u);
    EXPECT_EQ(g.values, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(g.calls.back(), "StopAdapter");

    // No Ethertype filter, no test.
    g = slots_fixture::Adapter();
    g.filter_answer = VEK_NOT_IMPLEMENTED;
    EXPECT_EQ(DaktTestBcnRx(node_, nullptr, 1, &stop), VEK_NOT_IMPLEMENTED);
    // The filter is tried first, and its refusal ends the test at once: the slot is not called and
    // there is no StopAdapter either.
    EXPECT_EQ(g.calls, std::vector<std::string>{"EnableEth2FilterRx"});
}

TEST_F(FeatureEntries, LoopbackSelectorFollowsTheNodesDefaultMode) {
    node_->DaktFuncTestVsiLoopback = RECORDING_LOOPBACK("Vsi");
    node_->DaktFuncTestMacLoopback = RECORDING_LOOPBACK("Mac");
    // The mode picks the loopback: 6 leads to the switch loopback in the Vsi slot, and 1, further
    // down, to the MAC loopback. Both slots are filled, so the count shows which one was chosen.
    node_->DefaultLoopbackMode = 6;
    DAKT_STOP stop = 0;
    EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, dakt_test::kLoopback, &stop, nullptr, nullptr), 0u);
    EXPECT_EQ(Count("Vsi"), 1);
    EXPECT_TRUE(Logged("And here comes the Switch loopback test...\n"));
    EXPECT_TRUE(Logged("Using generic preconfigured Switch loopback\n"));
    const DAKT_TXRX_PARAMETERS& p = g.parameters[0];
    EXPECT_EQ(p.PacketsToSend, 50000u);
    EXPECT_EQ(p.MinRandomPacketSize, 100u);
    EXPECT_EQ(p.MaxRandomPacketSize, 1024u);
    EXPECT_EQ(p.PacketFormat, 0xFF020001u);
    EXPECT_EQ(p.StopOnHwStatError, 1);

    // The MAC loopback only where the family lists it among its tests.
    node_->DefaultLoopbackMode = 1;
    EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, dakt_test::kLoopback, &stop, nullptr, nullptr),
              VEK_NOT_IMPLEMENTED);
    // The Mac slot is filled, so the refusal comes from the list of supported tests. Once
    // DaktFuncGetSupportedTests names the MAC loopback, the same call below runs it.
    EXPECT_EQ(Count("Mac"), 0);
    // Writes two ids without looking at the incoming count, so whoever calls this slot must pass
    // an array with room for at least two.
    node_->DaktFuncGetSupportedTests = [](DAKT_ADAPTER_NODE*, uint32_t* count, DAKT_TEST_ID* ids) -> VEK_STATUS {
        ids[0] = 2;
        ids[1] = 5;
        *count = 2;
        return VEK_SUCCESS;
    };
    EXPECT_EQ(DaktIsTestSupported(node_, dakt_test::kMacLoopback), 1);
    EXPECT_EQ(DaktIsTestSupported(node_, dakt_test::kPhyLoopback), 0);
    EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, dakt_test::kLoopback, &stop, nullptr, nullptr), 0u);
    EXPECT_EQ(Count("Mac"), 1);
    EXPECT_TRUE(Logged("Using generic preconfigured MAC loopback\n"));
}

TEST_F(FeatureEntries, PreconfiguredPhyLoopbackPrefersTheFamilyThenTheMedia) {
    node_->DaktFuncTestPhyLoopback = RECORDING_LOOPBACK("Phy");
    node_->DaktFuncTestTcvrLoopback = RECORDING_LOOPBACK("Tcvr");
    DAKT_STOP stop = 0;
    g.media_type = 1;
    EXPECT_EQ(DaktPreconfiguredPhyLoopbackTest(node_, &stop), 0u);
    g.media_type = 0;
    EXPECT_EQ(DaktPreconfiguredPhyLoopbackTest(node_, &stop), 0u);
    // Media type 1 leads to the Tcvr slot and 0 to Phy, and the adapter is reset before each run.
    EXPECT_EQ(g.calls, (std::vector<std::string>{"ResetAdapter", "Tcvr", "ResetAdapter", "Phy"}));

    // A family's own preconfigured loopback counts unless it is not implemented.
    node_->DaktFuncPreconfiguredLoopbackTest = [](DAKT_ADAPTER_NODE*, uint32_t phy, DAKT_STOP*) -> VEK_STATUS {
        // The queued answer works as a switch. With none queued Called gives 0 and the family
        // answers 0x66, which is final even though it is an error. With 1 queued the family
        // answers "Not Implemented" and the entry goes on to the generic loopback, which takes the
        // second answer, 0.
        return Called("Family", nullptr, phy) == 0 ? 0x66u : VEK_NOT_IMPLEMENTED;
    };
    g = slots_fixture::Adapter();
    EXPECT_EQ(DaktPreconfiguredPhyLoopbackTest(node_, &stop), 0x66u);
    // The value recorded is the slot's phy argument: the PHY entry passes 1.
    EXPECT_EQ(g.values, std::vector<uint32_t>{1});
    g.answers = {1u, 0u};
    EXPECT_EQ(DaktPreconfiguredPhyLoopbackTest(node_, &stop), 0u);
    EXPECT_EQ(Count("Phy"), 1);

    // A stop flag already set: no entry touches the adapter.
    g = slots_fixture::Adapter();
    stop = 1;
    using Entry = VEK_STATUS (*)(DAKT_ADAPTER_NODE*, DAKT_STOP*);
    for (Entry entry : {DaktPreconfiguredMacLoopbackTest, DaktPreconfiguredPhyLoopbackTest,
                        DaktPreconfiguredSwitchLoopbackTest, DaktPreconfiguredPcsPhyLoopbackTest,
                        DaktPerformLoopbackTest, DaktPerformExtendedLoopbackTest,
                        DaktPerformPreconfiguredLoopbackTest, DaktPreconfiguredExtendedMacLoopbackTest,
                        DaktPreconfiguredExtendedPhyLoopbackTest}) {
        EXPECT_EQ(entry(node_, &stop), 1u);
        EXPECT_EQ(entry(node_, nullptr), 1u);
        EXPECT_EQ(entry(nullptr, &stop), 1u);
    }
    // The family's own slot is still filled and would have been recorded, so the early return
    // comes before that slot as well as before the reset.
    EXPECT_TRUE(g.calls.empty());
}

TEST_F(FeatureEntries, SegmentationLoopbackRunsInItsModeAndPutsTheOldOneBack) {
    Offer(0x2000u | 0x10u);
    // The old mode must differ from the 0x2000 the test runs in; otherwise neither the switch nor
    // the return to 0x10 would show up in the recorded modes.
    ASSERT_EQ(VekSetOffloadMode(node_->AdapterHandle, 0x10u), 0u);
    g.offload_modes_set.clear();
    static uint32_t mode_during = 0;
    node_->DaktFuncTestLoopback = [](DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, VEK_LINK_SETTINGS*,
                                     uint16_t, void*, DAKT_STOP*, uint32_t) -> VEK_STATUS {
        // Read inside the slot, since after the call the old mode is back and the one used for the
        // run can't be seen any more.
        mode_during = VekGetOffloadMode(node->AdapterHandle);
        return Called("Loopback", parameters) + 0x77u;
    };
    DAKT_STOP stop = 0;
    EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, dakt_test::kTso, &stop, nullptr, nullptr), 0x77u);
    EXPECT_TRUE(Logged("Calling Preconfigured Tso Test\n"));
    EXPECT_EQ(mode_during, 0x2000u);
    EXPECT_EQ(g.offload_modes_set, (std::vector<uint32_t>{0x2000u, 0x10u}));
    // The order matters: the reset comes first, then the descriptor type, then the run.
    // DontResetAdapter is 1 in the record, so the slot is told not to reset again after that
    // setup.
    EXPECT_EQ(g.calls, (std::vector<std::string>{"ResetAdapter", "SetTxDescriptorType 1", "Loopback"}));
    const DAKT_TXRX_PARAMETERS& p = g.parameters[0];
    EXPECT_EQ(p.PacketFormat, 0xFF060001u);
    EXPECT_EQ(p.PacketsToSend, 50000u);
    EXPECT_EQ(p.EnableOffloads, 0x2000u);
    EXPECT_EQ(p.DontResetAdapter, 1);
    EXPECT_EQ(p.MaxRandomPacketSize, 0x2345u);
}

// A failed run names its frames by the count each cause is about: 9 went
// out, 6 came back, 2 of those changed. Frames that came back changed are
// counted of those received; frames that did not come back, of those sent.
TEST_F(FeatureEntries, CauseLinesCountChangedFramesOfThoseReceivedAndLostOnesOfThoseSent) {
    struct Case {
        VEK_STATUS result;
        const char* line;
    };
    // Static, so that the lambda can return a different status for each row without a capture.
    static VEK_STATUS answer = 0;
    node_->DaktFuncTestVxlanOffload = [](DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS*, void*,
                                         DAKT_STOP*) -> VEK_STATUS {
        // The counts are the same for both rows, so the status alone decides which line is logged:
        // 2 changed of 6 received for the first, 9 - 6 = 3 lost of 9 sent for the second.
        node->Statistics.PacketsSent = 9;
        node->Statistics.PacketsReceived = 6;
        node->Statistics.DataCompareFailures = 2;
        return answer;
    };
    for (const Case& c : {Case{0x486B701Au, "2 of 6 frames came back changed"},
                          Case{0xC86B7014u, "3 of 9 frames sent did not come back"}}) {
        answer = c.result;
        DAKT_STOP stop = 0;
        // The literal 60 has to be the id whose entry calls the VXLAN offload slot filled above;
        // with another id the counts would not be set and neither line would appear.
        EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, 60, &stop, nullptr, nullptr), c.result);
        EXPECT_TRUE(Logged(c.line)) << Log();
    }
}

}  // namespace test_feature_entries_cases
