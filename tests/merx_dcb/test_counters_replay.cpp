// Counter differences, the per-VSI counter, the recovery test, the port
// lookup, the replay of switch and scheduler state, and the dumps.
#include "bw_fixture.h"

namespace merx_dcb_test {
namespace counter_cases {

// Drives the driver against a simulated device: a test opens the device through the fixture,
// plants register values, saved state or faults, makes the driver call, then checks the results
// against the commands, writes and log text recorded. The open helpers may fail fatally, and a
// fatal assertion leaves only the helper it is in, so a test checks HasFatalFailure before it
// touches the hardware structure. Much of the checking is by difference: a count of events or
// commands is taken first and only what follows it is compared. Log checks depend on order too,
// since text must be shown absent before the call that prints it.
constexpr uint32_t kLowRegister = 0x00380420;
constexpr uint32_t kHighRegister = 0x00380424;

// A loaded base stays fixed, so the delta is the distance from that base and not from the last
// reading. With no base loaded, the reading becomes the base and the delta is 0.
TEST_F(BwTest, CounterDifferencesWrapAtTheirWidthAndKeepTheBase) {
    OpenOne(0, module7_test::kOwnQueueFlags);
    if (HasFatalFailure()) return;
    struct Case {
        bool wide;
        uint32_t high;  // only bits 0-15 count
        uint32_t low;
        bool loaded;
        uint64_t base;
        uint64_t base_after;
        uint64_t delta;
    };
    // The subtraction is modulo the counter's width: 0x10 - 0xFFFFFFF0 is 0x20 in 32 bits, and
    // 0x10 - 0xFFFFFFFFF0 is 0x20 in 40 bits. The row with 0xABCD0000 shows that the upper half of
    // the high register adds nothing.
    const Case cases[] = {
        {false, 0, 0x10, true, 0xFFFFFFF0, 0xFFFFFFF0, 0x20},
        {false, 0, 0x9ABCDEF1, true, 0x12345678, 0x12345678, 0x88888879},
        {false, 0, 0x9ABCDEF1, false, 0x5A5A5A5A, 0x9ABCDEF1, 0},
        {true, 0xABCD0000, 0x10, true, 0xFFFFFFFFF0, 0xFFFFFFFFF0, 0x20},
        {true, 0x7E5D0042, 0x13243546, true, 0x1112131415, 0x1112131415, 0x4213243546 - 0x1112131415},
        {true, 0x7E5D0042, 0x13243546, false, 0x77, 0x4213243546, 0},
    };
    for (const Case& c : cases) {
        Device().stuck[kLowRegister] = c.low;
        Device().stuck[kHighRegister] = c.high;
        uint64_t base = c.base;
        // A filler, so that a call which leaves the delta unwritten fails even in the rows that
        // expect 0.
        uint64_t delta = 0xA5A5A5A5A5A5A5A5;
        if (c.wide) {
            merx_stat_delta40(Hw(), kHighRegister, kLowRegister, c.loaded, &base, &delta);
        } else {
            merx_stat_delta32(Hw(), kLowRegister, c.loaded, &base, &delta);
        }
        EXPECT_EQ(base, c.base_after) << std::hex << c.low;
        EXPECT_EQ(delta, c.delta) << std::hex << c.low;
    }
}

TEST_F(BwTest, TheVsiCounterIsReadThenClearedIntoTheTwoCountersAfterTheFirstSix) {
    OpenOne(0, module7_test::kOwnQueueFlags);
    if (HasFatalFailure()) return;
    constexpr uint16_t kHandle = 0x0B;
    constexpr uint16_t kVsiNumber = 0x1C;
    // The register is indexed by the hardware VSI number, not the handle, at four bytes each: 0x1C
    // gives offset 0x70. Handle and number differ here so that mixing them up shows.
    constexpr uint32_t kRegister = MERX_GLV_REPC_BASE + 4 * kVsiNumber;
    AddVsi(kHandle)->vsi_num = kVsiNumber;
    // One register holds two 16-bit counts: the low half, 7, is added to stats[6] and the high
    // half, 3, to stats[7].
    Device().vsi_counters[kVsiNumber] = 0x00030007;
    uint64_t stats[10];
    // Every slot starts with its own non-zero value, slot 6 with 0x7006, so overwriting instead of
    // adding, or touching a neighbour, is noticed.
    for (unsigned i = 0; i < 10; ++i) stats[i] = 0x1000 * (i + 1) + i;
    merx_vsi_counter_collect(Hw(), kHandle, true, stats);
    EXPECT_EQ(stats[6], 0x7006u + 7);
    EXPECT_EQ(stats[7], 0x8007u + 3);
    for (unsigned i : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 9u}) EXPECT_EQ(stats[i], 0x1000 * (i + 1) + i) << i;
    EXPECT_EQ(Device().vsi_counters.count(kVsiNumber), 0u);
    EXPECT_EQ(Writes(kRegister), std::vector<uint32_t>{0});
    // Without collecting the counter is only cleared; an unknown VSI is left alone.
    Device().vsi_counters[kVsiNumber] = 0x00110022;
    merx_vsi_counter_collect(Hw(), kHandle, false, stats);
    EXPECT_EQ(stats[6], 0x7006u + 7);
    EXPECT_EQ(Device().vsi_counters.count(kVsiNumber), 0u);
    const size_t events = Device().events.size();
    // No VSI was added under handle 0x2D, so the call must return before it reaches the device.
    merx_vsi_counter_collect(Hw(), 0x2D, true, stats);
    EXPECT_EQ(Device().events.size(), events);
}

TEST_F(BwTest, RecoveryIsAFirmwareStateAboveOne) {
    OpenOne(0, module7_test::kOwnQueueFlags);
    if (HasFatalFailure()) return;
    const std::pair<uint32_t, bool> cases[] = {{0, false}, {1, false}, {2, true}, {7, true}};
    for (const auto& [state, recovery] : cases) {
        ASSERT_EQ(VekWriteMacRegister32(handle_, MERX_GL_MNG_FWSM, state), VEK_SUCCESS);
        EXPECT_EQ(merx_fw_in_recovery(Hw()), recovery) << state;
    }
    // Only bits 0-2 are the state.
    Device().stuck[MERX_GL_MNG_FWSM] = 0xFFFFFFF9;
    // 0xFFFFFFF9 masked to three bits is 1, which is not recovery, although the whole word is far
    // above 1.
    EXPECT_FALSE(merx_fw_in_recovery(Hw()));
}

TEST_F(BwTest, APortIsFoundByItsLogicalPortAndAMissingOneIsLogged) {
    OpenOne(0, module7_test::kOwnQueueFlags);
    if (HasFatalFailure()) return;
    merx_hw bare = {};
    EXPECT_EQ(merx_find_port_info(&bare, 0), nullptr);
    EXPECT_EQ(merx_find_port_info(nullptr, 0), nullptr);
    // Neither a structure without ports nor a null one logs anything. This has to be checked
    // before the failed lookup below, which logs this very text.
    EXPECT_FALSE(Logged("Port Info not found"));
    const uint8_t lport = Hw()->ports[0].lport;
    EXPECT_EQ(merx_find_port_info(Hw(), lport), &Hw()->ports[0]);
    EXPECT_EQ(merx_find_port_info(Hw(), static_cast<uint8_t>(lport + 5)), nullptr);
    EXPECT_TRUE(Logged("Port Info not found for port_num=" + std::to_string(lport + 5) + "\n"));
}

}  // namespace counter_cases

namespace replay_cases {

constexpr uint16_t kOtherHandle = 0x2F;

// A MAC rule of another VSI: its replay sends nothing.
merx_filter_entry* ReplayCaseRule(merx_hw* hw) {
    // The entry is handed over to the switch rule list and the test does not free it, so it comes
    // from the driver's allocator.
    auto* entry = static_cast<merx_filter_entry*>(VEK_ALLOCATE(sizeof(merx_filter_entry)));
    std::memset(entry, 0, sizeof(*entry));
    entry->fltr_info.vsi_handle = kOtherHandle;
    entry->vsi_count = 1;
    merx_list_add_tail(&entry->list_entry, &hw->switch_data->recp_list[MERX_SW_LKUP_MAC].filt_rules);
    return entry;
}

TEST_F(BwTest, OnlyTheFirstVsiMovesTheRuleListsAndReplaysTheTcNodes) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    ASSERT_NE(hw->switch_data, nullptr);
    AddVsi(0);
    AddVsi(3);
    merx_sw_recipe* recipe = &hw->switch_data->recp_list[MERX_SW_LKUP_MAC];
    merx_filter_entry* entry = ReplayCaseRule(hw);
    const uint32_t tc_teid = TcNode()->info.node_teid;
    // The flags name which saved values are to be replayed; the values alone are not enough.
    hw->tc_bw_saved[0].flags = MERX_BW_SAVED_PRIORITY | MERX_BW_SAVED_CIR_WEIGHT;
    hw->tc_bw_saved[0].priority = 5;
    hw->tc_bw_saved[0].cir_weight = 0x35;

    size_t before = Commands().size();
    // Handle 3 goes first, while the rule is still in its original list. After handle 0 has moved
    // the rules, this check could no longer show that another VSI leaves them alone.
    EXPECT_EQ(merx_replay_vsi_state(hw, 3), MERX_SUCCESS);
    EXPECT_EQ(recipe->filt_rules.next, &entry->list_entry);
    EXPECT_TRUE(merx_list_empty(&recipe->filt_replay_rules));
    EXPECT_EQ(CommandsFrom(before), std::vector<uint16_t>{});

    EXPECT_EQ(merx_replay_vsi_state(hw, 0), MERX_SUCCESS) << Log();
    EXPECT_TRUE(merx_list_empty(&recipe->filt_rules));
    EXPECT_EQ(recipe->filt_replay_rules.next, &entry->list_entry);
    // The priority lands in bits 1-3, as when it was set.
    const merx_sched_element element = FirmwareElement(tc_teid);
    // Priority 5 shifted past bit 0 is 0x0A. The firmware's element and the driver's own node must
    // both hold it, or the two trees have drifted apart.
    EXPECT_EQ(element.generic, 5 << 1);
    EXPECT_EQ(element.cir_bw_weight, 0x35);
    EXPECT_EQ(TcNode()->info.generic, 5 << 1);

    // Finishing the replay empties the list of set-aside rules, so the entry is not used after
    // this.
    merx_replay_finish(hw);
    EXPECT_TRUE(merx_list_empty(&recipe->filt_replay_rules));
    EXPECT_EQ(merx_replay_vsi_state(hw, 0x41), MERX_ERR_INVALID_PARAM);
}

TEST_F(BwTest, AFailedTcReplayStopsTheVsiReplay) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    AddVsi(0);
    Hw()->tc_bw_saved[0].flags = MERX_BW_SAVED_EIR_WEIGHT;
    // A saved weight gives the TC replay something to send, so that it meets the fault queued for
    // command 0x0403.
    Hw()->tc_bw_saved[0].eir_weight = 9;
    Device().faults.push_back(module7_test::Answer(0x0403, 14));
    EXPECT_EQ(merx_replay_vsi_state(Hw(), 0), MERX_ERR_CFG);
    EXPECT_TRUE(Logged("Config sched elem error\n"));
}

}  // namespace replay_cases

namespace dump_cases {

TEST_F(BwTest, ATopologyOfNineBranchesIsCheckedAndDumpedWhole) {
    OpenWithTree([](merx_sched_test::SchedulerEngine& firmware) { firmware.config.traffic_classes = 8; });
    if (HasFatalFailure()) return;
    // Set only after the open, so the tree is built from the true count and just the dump meets
    // the wrong one. Eight branches have indices 0 to 7, which leaves index 8 without data.
    Firmware().config.reported_branches = 9;
    EXPECT_EQ(merx_dump_sched_topology(Port()), MERX_SUCCESS);
    const std::string log = Printed();
    EXPECT_NE(log.find("CHECK: num_branches unexpected 9\n"), std::string::npos);
    EXPECT_NE(log.find("scheduler tree topology for port 0\n"), std::string::npos);
    for (int b = 0; b < 9; ++b) EXPECT_NE(log.find("\tbranch " + std::to_string(b) + "\n"), std::string::npos) << b;
    // The ninth branch is beyond the answer: no elements.
    EXPECT_NE(log.find("\tbranch 8\nCHECK: num_elems unexpected 0\n"), std::string::npos);
    EXPECT_NE(log.find("\t\t\telement type root port\n"), std::string::npos);
    EXPECT_NE(log.find("\t\t\telement type tc\n"), std::string::npos);
    EXPECT_NE(log.find("\t\t\t\tcir bw:profile id 0, weight 1\n"), std::string::npos);
    EXPECT_NE(log.find("\t\t\t\tscheduling mode bps\n"), std::string::npos);
}

TEST_F(BwTest, AnElementCountBeyondTheBranchIsCheckedAndTheDumpGoesOn) {
    OpenWithTree([](merx_sched_test::SchedulerEngine& firmware) { firmware.config.traffic_classes = 3; });
    if (HasFatalFailure()) return;
    Firmware().config.reported_elements[1] = 10;
    EXPECT_EQ(merx_dump_sched_topology(Port()), MERX_SUCCESS);
    const std::string log = Printed();
    const size_t checked = log.find("\tbranch 1\nCHECK: num_elems unexpected 10\n");
    // Must be fatal: substr throws when its start is npos.
    ASSERT_NE(checked, std::string::npos);
    // The branch's nine records are dumped, no tenth, then branch 2.
    const size_t next = log.find("\tbranch 2\n");
    ASSERT_NE(next, std::string::npos);
    // The search is confined to branch 1, because element lines of the same text can occur under
    // other branches.
    const std::string branch = log.substr(checked, next - checked);
    EXPECT_NE(branch.find("\t\telement 8\n"), std::string::npos);
    EXPECT_EQ(branch.find("\t\telement 9\n"), std::string::npos);
    // A refused topology read.
    Device().faults.push_back(module7_test::Answer(0x0400, 14));
    EXPECT_EQ(merx_dump_sched_topology(Port()), MERX_ERR_CFG);
}

TEST_F(BwTest, TheTreeDumpNeedsTheSchedulerCategory) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_sched_tree_node* tc = TcNode();
    // The TEID is formatted in lower-case hex without padding, to match the dump's text exactly.
    const std::string tc_line = "Node Layer: 0x1 Node TEID: 0x" + [&] {
        char text[16];
        std::snprintf(text, sizeof(text), "%x", tc->info.node_teid);
        return std::string(text);
    }();
    // The category is switched off first: once the tree has been printed, its line would stay in
    // the log and the absence check would fail.
    Hw()->debug_categories &= ~MERX_DBG_SCHED;
    merx_dump_sched_tree(Port());
    EXPECT_EQ(Log().find(tc_line), std::string::npos);
    Hw()->debug_categories |= MERX_DBG_SCHED;
    merx_dump_sched_tree(Port());
    const std::string log = Printed();
    EXPECT_NE(log.find(tc_line), std::string::npos);
    EXPECT_NE(log.find("elem type 0x2 valid sec"), std::string::npos);
    // Children come first: the root's line is the last.
    EXPECT_LT(log.find(tc_line), log.find("Node Layer: 0x0 Node TEID:"));
}

TEST_F(BwTest, ThePortDumpNamesPfOrVf) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    const uint8_t mac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    std::memcpy(pi->mac_addr, mac, sizeof(mac));
    // The number is printed in decimal, so 0x13 appears as 19, and is_vf selects the vf_num label.
    // The MAC bytes come out as two lower-case hex digits each, 0x0A as 0a.
    pi->pf_vf_num = 0x13;
    pi->is_vf = 1;
    merx_dump_port_info(pi);
    EXPECT_TRUE(Logged("\tvf_num = 19\n"));
    EXPECT_TRUE(Logged("\tmac_addr: 0a:1b:2c:3d:4e:5f\n"));
    EXPECT_TRUE(Logged("\tvirt_port = 0\n"));
}

}  // namespace dump_cases
}  // namespace merx_dcb_test
