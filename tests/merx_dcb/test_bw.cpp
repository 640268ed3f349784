// Rate-limit profiles and their encoding, limits shared per layer, EIR
// against shared limits, shared limits moved to the only child, weights,
// aggregators and their replay.
#include "bw_fixture.h"

namespace merx_dcb_test {
namespace bw_cases {

constexpr uint16_t kVsi = 0x15;
constexpr uint16_t kOtherVsi = 0x2A;

TEST_F(BwTest, BandwidthsAreEncodedForTheFirmwareAndOutOfRangeOnesRefused) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_sched_tree_node* vsi = PlaceVsi(kVsi);
    ASSERT_NE(vsi, nullptr);
    struct Case {
        uint32_t kbps;
        uint16_t encode;
        uint16_t multiplier;
        uint16_t wake_up;
    };
    const Case cases[] = {{1000000, 4, 143, 0x0722}, {500, 15, 147, 0x9BE0}, {100000000, 0, 897, 0x12}};
    for (const Case& c : cases) {
        ASSERT_EQ(merx_vsi_tc_limit(Port(), kVsi, 0, MERX_RL_CIR, c.kbps), MERX_SUCCESS) << c.kbps << Log();
        const RateProfile* p = FirmwareProfile(vsi->info.cir_profile_id);
        ASSERT_NE(p, nullptr) << c.kbps;
        EXPECT_EQ(p->encode, c.encode) << c.kbps;
        EXPECT_EQ(p->multiplier, c.multiplier) << c.kbps;
        EXPECT_EQ(p->wake_up, c.wake_up) << c.kbps;
        EXPECT_EQ(p->level, vsi->tx_sched_layer + 1);
        EXPECT_EQ(p->type, 0);
        EXPECT_EQ(p->max_burst, Hw()->rl_burst_size);
        EXPECT_EQ(FirmwareElement(vsi->info.node_teid).cir_profile_id, vsi->info.cir_profile_id);
        // The previous limit's profile went when this one took its place.
        EXPECT_EQ(FirmwareProfiles(), 1u) << c.kbps;
    }
    const uint16_t kept = vsi->info.cir_profile_id;
    for (uint32_t kbps : {499u, 100000001u}) {
        const size_t before = Commands().size();
        EXPECT_EQ(merx_vsi_tc_limit(Port(), kVsi, 0, MERX_RL_CIR, kbps), MERX_ERR_INVALID_PARAM) << kbps;
        EXPECT_EQ(CommandsFrom(before), std::vector<uint16_t>{}) << kbps;
        EXPECT_EQ(vsi->info.cir_profile_id, kept);
    }
    EXPECT_EQ(Hw()->vsi_contexts[kVsi]->bw_saved[0].cir_bw, 100000000u);
}

merx_rl_profile* OnlyProfile(merx_port_info* pi, uint8_t layer) {
    merx_list_head* list = &pi->rl_profile_lists[layer];
    if (list->next == nullptr || merx_list_empty(list) || list->next->next != list) return nullptr;
    return reinterpret_cast<merx_rl_profile*>(reinterpret_cast<uint8_t*>(list->next) -
                                              offsetof(merx_rl_profile, list_entry));
}

TEST_F(BwTest, NodesWithTheSameLimitShareOneProfile) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    merx_sched_tree_node* first = PlaceVsi(kVsi);
    merx_sched_tree_node* second = PlaceVsi(kOtherVsi);
    ASSERT_EQ(merx_vsi_tc_limit(pi, kVsi, 0, MERX_RL_CIR, 2500000), MERX_SUCCESS);
    ASSERT_EQ(merx_vsi_tc_limit(pi, kOtherVsi, 0, MERX_RL_CIR, 2500000), MERX_SUCCESS);
    merx_rl_profile* shared = OnlyProfile(pi, first->tx_sched_layer);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->prof_id_ref, 2);
    EXPECT_EQ(first->info.cir_profile_id, second->info.cir_profile_id);
    EXPECT_EQ(FirmwareProfiles(), 1u);
    // Back to default: the other node still uses it.
    ASSERT_EQ(merx_vsi_tc_limit_default(pi, kVsi, 0, MERX_RL_CIR), MERX_SUCCESS);
    EXPECT_EQ(OnlyProfile(pi, first->tx_sched_layer), shared);
    EXPECT_EQ(shared->prof_id_ref, 1);
    EXPECT_EQ(first->info.cir_profile_id, 0);
    EXPECT_EQ(FirmwareProfiles(), 1u);
    EXPECT_EQ(Hw()->vsi_contexts[kVsi]->bw_saved[0].flags & MERX_BW_SAVED_CIR, 0u);
    // A refused profile add changes no node and no count.
    Device().faults.push_back(module7_test::Answer(0x0410, 16));
    EXPECT_EQ(merx_vsi_tc_limit(pi, kOtherVsi, 0, MERX_RL_CIR, 3000000), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(OnlyProfile(pi, first->tx_sched_layer), shared);
    EXPECT_EQ(shared->prof_id_ref, 1);
    EXPECT_EQ(second->info.cir_profile_id, shared->profile.profile_id);
    // The last user gone, the next change deletes it.
    ASSERT_EQ(merx_vsi_tc_limit_default(pi, kOtherVsi, 0, MERX_RL_CIR), MERX_SUCCESS);
    EXPECT_EQ(pi->rl_profile_lists[first->tx_sched_layer].next, &pi->rl_profile_lists[first->tx_sched_layer]);
    EXPECT_EQ(FirmwareProfiles(), 0u);
}

TEST_F(BwTest, EirAndSharedLimitsReplaceEachOther) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    merx_sched_tree_node* vsi = PlaceVsi(kVsi);
    ASSERT_EQ(merx_vsi_shared_limit(pi, kVsi, 4000000), MERX_SUCCESS) << Log();
    merx_sched_element fw = FirmwareElement(vsi->info.node_teid);
    EXPECT_EQ(fw.valid_sections & (MERX_SCHED_VALID_SHARED | MERX_SCHED_VALID_EIR), MERX_SCHED_VALID_SHARED);
    EXPECT_NE(fw.srl_id, 0);
    EXPECT_EQ(FirmwareProfile(fw.srl_id)->type, 2);
    // The EIR limit takes the shared one away first.
    ASSERT_EQ(merx_vsi_tc_limit(pi, kVsi, 0, MERX_RL_EIR, 6000000), MERX_SUCCESS) << Log();
    fw = FirmwareElement(vsi->info.node_teid);
    EXPECT_EQ(fw.valid_sections & (MERX_SCHED_VALID_SHARED | MERX_SCHED_VALID_EIR), MERX_SCHED_VALID_EIR);
    EXPECT_EQ(fw.srl_id, 0);
    EXPECT_EQ(FirmwareProfile(fw.eir_profile_id)->type, 1);
    const merx_bw_saved& saved = Hw()->vsi_contexts[kVsi]->bw_saved[0];
    EXPECT_EQ(saved.flags & (MERX_BW_SAVED_SHARED | MERX_BW_SAVED_EIR), MERX_BW_SAVED_EIR);
    EXPECT_EQ(saved.shared_bw, 0u);
    // A shared limit sets EIR back to the default profile first.
    ASSERT_EQ(merx_vsi_shared_limit(pi, kVsi, 4000000), MERX_SUCCESS) << Log();
    fw = FirmwareElement(vsi->info.node_teid);
    EXPECT_EQ(fw.valid_sections & (MERX_SCHED_VALID_SHARED | MERX_SCHED_VALID_EIR), MERX_SCHED_VALID_SHARED);
    EXPECT_EQ(fw.eir_profile_id, 0);
    EXPECT_EQ(saved.flags & (MERX_BW_SAVED_SHARED | MERX_BW_SAVED_EIR), MERX_BW_SAVED_SHARED);
    EXPECT_EQ(saved.eir_bw, 0u);
    // Only the shared profile is left in the firmware after the next sweep.
    ASSERT_EQ(merx_vsi_tc_limit(pi, kVsi, 0, MERX_RL_CIR, 700), MERX_SUCCESS);
    EXPECT_EQ(FirmwareProfiles(), 2u);
}

TEST_F(BwTest, ASharedLimitGoesToTheOnlyChildAndTwoChildrenRefuseIt) {
    // The VSI layer keeps no shared profiles, the queue-group layer does.
    OpenWithTree([](merx_sched_test::SchedulerEngine& firmware) { firmware.config.layers[2].srl_profiles = 0; });
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    merx_sched_tree_node* one = PlaceVsi(kVsi, 8);
    merx_sched_tree_node* two = PlaceVsi(kOtherVsi, 16);
    ASSERT_EQ(one->num_children, 1);
    ASSERT_EQ(two->num_children, 2);
    ASSERT_EQ(merx_vsi_shared_limit(pi, kVsi, 1500000), MERX_SUCCESS) << Log();
    const merx_sched_tree_node* group = one->children[0];
    EXPECT_NE(group->info.valid_sections & MERX_SCHED_VALID_SHARED, 0);
    EXPECT_EQ(FirmwareProfile(group->info.srl_id)->level, group->tx_sched_layer + 1);
    EXPECT_EQ(one->info.valid_sections & MERX_SCHED_VALID_SHARED, 0);
    const size_t before = Commands().size();
    EXPECT_EQ(merx_vsi_shared_limit(pi, kOtherVsi, 1500000), MERX_ERR_CFG);
    EXPECT_EQ(CommandsFrom(before), std::vector<uint16_t>{});
}

TEST_F(BwTest, WeightsAndTcLimitsAreSetAndSaved) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    merx_sched_tree_node* vsi = PlaceVsi(kVsi);
    const uint16_t weights[8] = {0x0123, 0x0456, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(merx_vsi_weight(pi, kVsi, 0x1, MERX_RL_EIR, weights), MERX_SUCCESS);
    EXPECT_EQ(FirmwareElement(vsi->info.node_teid).eir_bw_weight, 0x0123);
    EXPECT_EQ(Hw()->vsi_contexts[kVsi]->bw_saved[0].flags, MERX_BW_SAVED_EIR_WEIGHT);
    EXPECT_EQ(merx_vsi_weight(pi, kVsi, 0x1, 4, weights), MERX_ERR_INVALID_PARAM);
    ASSERT_EQ(merx_tc_node_weight(pi, 0, MERX_RL_CIR, 0x0789), MERX_SUCCESS);
    EXPECT_EQ(FirmwareElement(TcNode()->info.node_teid).cir_bw_weight, 0x0789);
    ASSERT_EQ(merx_tc_node_limit(pi, 0, MERX_RL_CIR, 9000000), MERX_SUCCESS);
    EXPECT_EQ(Hw()->tc_bw_saved[0].flags, MERX_BW_SAVED_CIR | MERX_BW_SAVED_CIR_WEIGHT);
    EXPECT_EQ(Hw()->tc_bw_saved[0].cir_bw, 9000000u);
    EXPECT_EQ(merx_tc_node_limit(pi, 8, MERX_RL_CIR, 9000000), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_sched_tc_limit(pi, 0x77, MERX_SCHED_NODE_VSI, 0, MERX_RL_CIR, 9000000), MERX_ERR_INVALID_PARAM);
    EXPECT_TRUE(Logged("Wrong id, agg type, or tc\n"));
    // A refused element change leaves the node as it was.
    Device().faults.push_back(module7_test::Answer(0x0403, 14));
    EXPECT_EQ(merx_tc_node_weight(pi, 0, MERX_RL_CIR, 0x0AAA), MERX_ERR_CFG);
    EXPECT_EQ(TcNode()->info.cir_bw_weight, 0x0789);
}

TEST_F(BwTest, AnAggregatorReplayWithAnUnchangedBitmapSendsNothing) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    constexpr uint32_t kAgg = 0x0C;
    ASSERT_EQ(merx_agg_configure(pi, kAgg, MERX_AGG_TYPE_AGG, 0x1), MERX_SUCCESS) << Log();
    merx_sched_tree_node* agg_node = merx_sched_agg_node(Hw(), TcNode(), kAgg);
    ASSERT_NE(agg_node, nullptr);
    ASSERT_EQ(merx_agg_tc_limit(pi, kAgg, 0, MERX_RL_CIR, 1200000), MERX_SUCCESS) << Log();
    size_t before = Commands().size();
    merx_sched_replay_agg(Hw());
    EXPECT_EQ(CommandsFrom(before), std::vector<uint16_t>{});
    // After a reset's clearing the aggregator is set up and its limit replayed.
    merx_sched_clear_agg_tc_bitmaps(Hw());
    const uint16_t old_profile = agg_node->info.cir_profile_id;
    merx_sched_replay_agg(Hw());
    EXPECT_FALSE(Logged("Replay agg"));
    EXPECT_EQ(merx_sched_agg_node(Hw(), TcNode(), kAgg), agg_node);
    EXPECT_EQ(FirmwareElement(agg_node->info.node_teid).cir_profile_id, old_profile);
    EXPECT_EQ(Commands().back(), 0x0403);
    // Removing it frees its node.
    const uint32_t agg_teid = agg_node->info.node_teid;
    ASSERT_EQ(merx_agg_remove(pi, kAgg), MERX_SUCCESS) << Log();
    EXPECT_EQ(merx_sched_agg_node(Hw(), TcNode(), kAgg), nullptr);
    EXPECT_EQ(Firmware().Find(agg_teid), nullptr);
    EXPECT_EQ(merx_agg_remove(pi, kAgg), MERX_ERR_DOES_NOT_EXIST);
}

}  // namespace bw_cases
}  // namespace merx_dcb_test

namespace merx_dcb_test {
namespace agg_cases {

constexpr uint16_t kAggVsi = 0x19;
constexpr uint32_t kAggId = 0x07;

// Nine layers: entry point on 2, aggregators on 3, VSIs on 5, queue groups
// on 7, leaves on 8.
void NineLayers(merx_sched_test::SchedulerEngine& firmware) {
    firmware.config.layers = {{1, 1, 1, 4, 4, 2},       {8, 8, 8, 12, 12, 6},      {4, 32, 16, 16, 16, 8},
                              {6, 96, 48, 16, 16, 8},   {6, 256, 128, 16, 16, 8},  {6, 512, 256, 16, 16, 8},
                              {4, 1024, 512, 16, 16, 8}, {4, 2048, 1024, 32, 32, 16}, {8, 4096, 2048, 64, 64, 32}};
    firmware.config.physical_layers = 9;
}

TEST_F(BwTest, VsisMoveUnderAnAggregatorAndBackWhenItGoes) {
    OpenWithTree(NineLayers);
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    merx_port_info* pi = Port();
    ASSERT_EQ(merx_sched_agg_layer(hw), 3);
    ASSERT_EQ(merx_sched_vsi_layer(hw), 5);
    merx_sched_tree_node* vsi = PlaceVsi(kAggVsi, 4);
    ASSERT_NE(vsi, nullptr);
    merx_sched_tree_node* old_parent = vsi->parent;
    ASSERT_EQ(merx_agg_configure(pi, kAggId, MERX_AGG_TYPE_AGG, 0x1), MERX_SUCCESS) << Log();
    merx_sched_tree_node* agg = merx_sched_agg_node(hw, TcNode(), kAggId);
    ASSERT_NE(agg, nullptr);
    EXPECT_EQ(agg->tx_sched_layer, 3);
    ASSERT_EQ(merx_agg_assign_vsi(pi, kAggId, kAggVsi, 0x1), MERX_SUCCESS) << Log();
    EXPECT_TRUE(merx_sched_in_subtree(hw, agg, vsi));
    EXPECT_EQ(vsi->parent->parent, agg);
    EXPECT_EQ(FirmwareChildren(vsi->parent->info.node_teid), std::vector<uint32_t>{vsi->info.node_teid});
    EXPECT_EQ(Firmware().Find(vsi->info.node_teid)->parent, vsi->parent->info.node_teid);
    EXPECT_TRUE(merx_agg_in_use(pi, agg));
    // A priority for the VSI inside the aggregator, saved for replay.
    const uint16_t handles[1] = {kAggVsi};
    const uint8_t priorities[1] = {6};
    ASSERT_EQ(merx_agg_vsi_priority(pi, kAggId, 1, handles, priorities, 0), MERX_SUCCESS);
    EXPECT_EQ((FirmwareElement(vsi->info.node_teid).generic >> 1) & 7, 6);
    EXPECT_EQ(Hw()->vsi_contexts[kAggVsi]->bw_saved[0].flags, MERX_BW_SAVED_PRIORITY);
    // Removing the aggregator moves the VSI back to the default one first.
    ASSERT_EQ(merx_agg_remove(pi, kAggId), MERX_SUCCESS) << Log();
    EXPECT_EQ(merx_sched_agg_node(hw, TcNode(), kAggId), nullptr);
    EXPECT_EQ(vsi->parent, old_parent);
    EXPECT_EQ(Firmware().Find(vsi->info.node_teid)->parent, old_parent->info.node_teid);
}

TEST_F(BwTest, AnAggregatorHoldingAVsiItDoesNotListIsInUse) {
    OpenWithTree(NineLayers);
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    merx_sched_tree_node* vsi = PlaceVsi(kAggVsi, 4);
    ASSERT_NE(vsi, nullptr);
    ASSERT_EQ(merx_agg_configure(pi, kAggId, MERX_AGG_TYPE_AGG, 0x1), MERX_SUCCESS) << Log();
    ASSERT_EQ(merx_sched_vsi_to_agg(pi, kAggVsi, kAggId, 0), MERX_SUCCESS) << Log();
    EXPECT_EQ(merx_agg_remove(pi, kAggId), MERX_ERR_IN_USE);
    EXPECT_NE(merx_sched_agg_node(Hw(), TcNode(), kAggId), nullptr);
    // A move needs the aggregator and the VSI to have nodes.
    EXPECT_EQ(merx_sched_vsi_to_agg(pi, kAggVsi, 0x33, 0), MERX_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(merx_sched_vsi_to_agg(pi, 0x3F, kAggId, 0), MERX_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(merx_sched_vsi_to_agg(pi, kAggVsi, kAggId, 5), MERX_ERR_CFG);
    EXPECT_EQ(merx_agg_assign_vsi(pi, 0x33, kAggVsi, 0x1), MERX_ERR_INVALID_PARAM);
}

TEST_F(BwTest, AVsiReplayRestoresItsAggregatorAndItsSettings) {
    OpenWithTree(NineLayers);
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    merx_port_info* pi = Port();
    merx_sched_tree_node* vsi = PlaceVsi(kAggVsi, 4);
    ASSERT_NE(vsi, nullptr);
    ASSERT_EQ(merx_agg_configure(pi, kAggId, MERX_AGG_TYPE_AGG, 0x1), MERX_SUCCESS) << Log();
    ASSERT_EQ(merx_agg_assign_vsi(pi, kAggId, kAggVsi, 0x1), MERX_SUCCESS) << Log();
    const uint16_t weights[8] = {0x0321, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(merx_vsi_weight(pi, kAggVsi, 0x1, MERX_RL_CIR, weights), MERX_SUCCESS);
    // The firmware forgot the weight; the reset cleared the aggregators' bitmaps.
    merx_sched_element forgotten = vsi->info;
    forgotten.cir_bw_weight = 1;
    ASSERT_EQ(merx_sched_element_update(hw, vsi, &forgotten), MERX_SUCCESS);
    merx_sched_clear_agg_tc_bitmaps(hw);
    ASSERT_EQ(merx_replay_vsi_state(hw, kAggVsi), MERX_SUCCESS) << Log();
    merx_sched_tree_node* agg = merx_sched_agg_node(hw, TcNode(), kAggId);
    ASSERT_NE(agg, nullptr);
    EXPECT_TRUE(merx_sched_in_subtree(hw, agg, vsi));
    EXPECT_EQ(FirmwareElement(vsi->info.node_teid).cir_bw_weight, 0x0321);
    auto* record = reinterpret_cast<merx_agg_record*>(reinterpret_cast<uint8_t*>(hw->aggregators.next) -
                                                      offsetof(merx_agg_record, list_entry));
    EXPECT_EQ(record->tc_bitmap, 0x1u);
    EXPECT_EQ(merx_replay_vsi_state(hw, 0x3E), MERX_ERR_INVALID_PARAM);
}

}  // namespace agg_cases
}  // namespace merx_dcb_test
