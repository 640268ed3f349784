// Rate-limit profiles and their encoding, limits shared per layer, EIR
// against shared limits, shared limits moved to the only child, weights,
// aggregators and their replay.
#include <functional>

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
    // 112,164 kb/s: a wake-up fraction of 8105/10000 is rounded up to 8106
    // before it is scaled to 512ths, which moves the low bits from 0x19E to
    // 0x19F.
    const Case cases[] = {
        {1000000, 4, 143, 0x0722}, {500, 15, 147, 0x9BE0}, {112164, 7, 129, 0x3F9F}, {100000000, 0, 897, 0x12}};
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


// A queue leaf under the VSI's first queue group, as the firmware gives out
// queues; its TEID.
uint32_t AddQueueLeaf(merx_port_info* pi, merx_sched_tree_node* group) {
    struct {
        merx_sched_group_hdr header;
        merx_sched_element element;
    } add = {{group->info.node_teid, 1, 0},
             {group->info.node_teid, 0, MERX_SCHED_ELEM_LEAF, 1, 0, 0, 0, 0, 0, 0, 0, 0}};
    uint16_t groups = 0;
    EXPECT_EQ(merx_aq_sched_element_cmd(pi->hw, merx_aqc_opc_add_sched_elems, 1, &add, sizeof(add), &groups, nullptr),
              MERX_SUCCESS);
    EXPECT_EQ(merx_sched_add_node(pi, merx_sched_leaf_layer(pi->hw), &add.element), MERX_SUCCESS);
    return add.element.node_teid;
}

TEST_F(BwTest, QueueLimitsTakeLeavesOnlyAndASharedOneMovesUpToAnOnlyChildsParent) {
    // The leaf layer keeps no shared profiles; the queue-group layer does.
    OpenWithTree([](merx_sched_test::SchedulerEngine& firmware) { firmware.config.layers[4].srl_profiles = 0; });
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    merx_sched_tree_node* group = PlaceVsi(kVsi, 8)->children[0];
    const uint32_t leaf = AddQueueLeaf(pi, group);
    ASSERT_EQ(group->num_children, 1);

    EXPECT_EQ(merx_queue_limit(pi, 0x0BADBEEF, MERX_RL_CIR, 1000000), MERX_ERR_INVALID_PARAM);
    EXPECT_TRUE(Logged("Wrong q_id\n"));
    EXPECT_EQ(merx_queue_limit(pi, group->info.node_teid, MERX_RL_CIR, 1000000), MERX_ERR_INVALID_PARAM);

    // A committed limit: a profile of the leaf's layer (level = layer + 1).
    ASSERT_EQ(merx_queue_limit(pi, leaf, MERX_RL_CIR, 1000000), MERX_SUCCESS) << Log();
    const merx_sched_element on_leaf = FirmwareElement(leaf);
    EXPECT_NE(on_leaf.valid_sections & MERX_SCHED_VALID_CIR, 0);
    ASSERT_NE(FirmwareProfile(on_leaf.cir_profile_id), nullptr);
    EXPECT_EQ(FirmwareProfile(on_leaf.cir_profile_id)->level, 5);
    EXPECT_EQ(FirmwareProfile(on_leaf.cir_profile_id)->type, 0);
    ASSERT_EQ(merx_queue_limit_default(pi, leaf, MERX_RL_CIR), MERX_SUCCESS);
    EXPECT_EQ(FirmwareElement(leaf).cir_profile_id, 0);

    // A shared limit: no shared profiles on the leaf's layer and no layer
    // below it, so the group above it takes it while the leaf is its only
    // child.
    ASSERT_EQ(merx_queue_limit(pi, leaf, MERX_RL_SHARED, 2000000), MERX_SUCCESS) << Log();
    const merx_sched_element on_group = FirmwareElement(group->info.node_teid);
    EXPECT_NE(on_group.valid_sections & MERX_SCHED_VALID_SHARED, 0);
    EXPECT_EQ(FirmwareProfile(on_group.srl_id)->level, 4);
    EXPECT_EQ(FirmwareProfile(on_group.srl_id)->type, 2);
    EXPECT_EQ(FirmwareElement(leaf).valid_sections & MERX_SCHED_VALID_SHARED, 0);
    // Another shared limit replaces it (the node has no EIR limit to take
    // away first) and its old profile goes.
    const uint16_t old_profile = on_group.srl_id;
    ASSERT_EQ(merx_queue_limit(pi, leaf, MERX_RL_SHARED, 2500000), MERX_SUCCESS) << Log();
    const uint16_t new_profile = FirmwareElement(group->info.node_teid).srl_id;
    EXPECT_NE(new_profile, old_profile);
    EXPECT_EQ(FirmwareProfile(old_profile), nullptr);
    // With a second queue in the group the group is no longer the leaf's
    // alone, and the shared limit is refused before anything is sent.
    AddQueueLeaf(pi, group);
    ASSERT_EQ(group->num_children, 2);
    const size_t before = Commands().size();
    EXPECT_EQ(merx_queue_limit(pi, leaf, MERX_RL_SHARED, 3000000), MERX_ERR_CFG);
    EXPECT_EQ(CommandsFrom(before), std::vector<uint16_t>{});
    EXPECT_EQ(FirmwareElement(group->info.node_teid).srl_id, new_profile);
}

// The firmware's copy of a profile, asked by level, type and ID: its rate
// fields come back into the caller's records; an unknown one is refused.
TEST_F(BwTest, AProfileIsQueriedByLevelTypeAndId) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_sched_tree_node* vsi = PlaceVsi(kVsi);
    ASSERT_EQ(merx_vsi_tc_limit(Port(), kVsi, 0, MERX_RL_CIR, 1000000), MERX_SUCCESS) << Log();
    merx_aqc_rl_profile asked[2] = {};
    asked[0].level = static_cast<uint8_t>(vsi->tx_sched_layer + 1);
    asked[0].flags = 0;
    asked[0].profile_id = vsi->info.cir_profile_id;
    ASSERT_EQ(merx_aq_query_rl_profiles(Hw(), 1, asked, sizeof(asked[0]), nullptr), MERX_SUCCESS) << Log();
    EXPECT_EQ(asked[0].rl_encode, 4);
    EXPECT_EQ(asked[0].rl_multiply, 143);
    EXPECT_EQ(asked[0].wake_up_calc, 0x0722);
    EXPECT_EQ(asked[0].max_burst_size, Hw()->rl_burst_size);
    EXPECT_EQ(Commands().back(), 0x0411);
    EXPECT_EQ(Device().events.back().desc.Word(16), 1);  // one profile asked
    asked[1] = asked[0];
    asked[1].flags = 1;  // no excess-rate profile has that ID
    EXPECT_EQ(merx_aq_query_rl_profiles(Hw(), 2, asked, sizeof(asked), nullptr), MERX_ERR_AQ_ERROR);
}

// Each default variant takes its object's limit back to the firmware's
// default profile (profile ID 0) and forgets the saved value.
TEST_F(BwTest, DefaultVariantsTakeEachLimitBackToTheDefaultProfile) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    merx_sched_tree_node* vsi = PlaceVsi(kVsi);
    constexpr uint32_t kAgg = 0x0C;
    ASSERT_EQ(merx_agg_configure(pi, kAgg, MERX_AGG_TYPE_AGG, 0x1), MERX_SUCCESS) << Log();
    merx_sched_tree_node* agg = merx_sched_agg_node(Hw(), TcNode(), kAgg);
    ASSERT_NE(agg, nullptr);
    struct Case {
        const char* name;
        std::function<int32_t()> set, reset;
        std::function<merx_sched_tree_node*()> node;
        std::function<uint16_t(const merx_sched_element&)> profile;
        std::function<uint32_t()> saved_flags;
    };
    const auto cir = [](const merx_sched_element& e) { return e.cir_profile_id; };
    const Case cases[] = {
        {"tc node", [&] { return merx_tc_node_limit(pi, 0, MERX_RL_CIR, 9000000); },
         [&] { return merx_tc_node_limit_default(pi, 0, MERX_RL_CIR); }, [&] { return TcNode(); }, cir,
         [&] { return Hw()->tc_bw_saved[0].flags & MERX_BW_SAVED_CIR; }},
        {"aggregator", [&] { return merx_agg_tc_limit(pi, kAgg, 0, MERX_RL_CIR, 1200000); },
         [&] { return merx_agg_tc_limit_default(pi, kAgg, 0, MERX_RL_CIR); }, [&] { return agg; }, cir,
         [] { return 0u; }},
        {"vsi shared", [&] { return merx_vsi_shared_limit(pi, kVsi, 4000000); },
         [&] { return merx_vsi_shared_limit_default(pi, kVsi); }, [&] { return vsi; },
         [](const merx_sched_element& e) { return e.srl_id; },
         [&] { return Hw()->vsi_contexts[kVsi]->bw_saved[0].flags & MERX_BW_SAVED_SHARED; }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.set(), MERX_SUCCESS) << c.name << Log();
        const uint32_t teid = c.node()->info.node_teid;
        ASSERT_NE(c.profile(FirmwareElement(teid)), 0) << c.name;
        ASSERT_EQ(c.reset(), MERX_SUCCESS) << c.name << Log();
        EXPECT_EQ(c.profile(FirmwareElement(teid)), 0) << c.name;
        EXPECT_EQ(c.saved_flags(), 0u) << c.name;
    }
    // A shared limit's default brings back the default EIR profile.
    const merx_sched_element fw = FirmwareElement(vsi->info.node_teid);
    EXPECT_EQ(fw.valid_sections & (MERX_SCHED_VALID_SHARED | MERX_SCHED_VALID_EIR), MERX_SCHED_VALID_EIR);
    EXPECT_EQ(fw.eir_profile_id, 0);
    EXPECT_EQ(merx_tc_node_limit_default(pi, 8, MERX_RL_CIR), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_vsi_shared_limit_default(pi, 0x77), MERX_ERR_INVALID_PARAM);
}

// The second node slot of a VSI context decides which TCs go back to
// default: committed and excess limits of those only.
TEST_F(BwTest, SlotLimitsGoBackToDefaultOnlyWhereTheSlotIsSet) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    merx_sched_tree_node* vsi = PlaceVsi(kVsi);
    ASSERT_EQ(merx_vsi_tc_limit(pi, kVsi, 0, MERX_RL_CIR, 2500000), MERX_SUCCESS) << Log();
    ASSERT_EQ(merx_vsi_tc_limit(pi, kVsi, 0, MERX_RL_EIR, 6000000), MERX_SUCCESS) << Log();
    merx_vsi_ctx* ctx = Hw()->vsi_contexts[kVsi];
    // No slot set: nothing is sent and the limits stay.
    size_t before = Commands().size();
    ASSERT_EQ(merx_vsi_slot_limits_default(pi, kVsi), MERX_SUCCESS);
    EXPECT_EQ(CommandsFrom(before), std::vector<uint16_t>{});
    EXPECT_NE(FirmwareElement(vsi->info.node_teid).cir_profile_id, 0);

    ctx->sched_ag_node[0] = vsi;
    ASSERT_EQ(merx_vsi_slot_limits_default(pi, kVsi), MERX_SUCCESS) << Log();
    const merx_sched_element fw = FirmwareElement(vsi->info.node_teid);
    EXPECT_EQ(fw.cir_profile_id, 0);
    EXPECT_EQ(fw.eir_profile_id, 0);
    EXPECT_EQ(fw.srl_id, 0);
    EXPECT_EQ(ctx->bw_saved[0].flags & (MERX_BW_SAVED_CIR | MERX_BW_SAVED_EIR | MERX_BW_SAVED_SHARED), 0u);
    ctx->sched_ag_node[0] = nullptr;
    EXPECT_EQ(merx_vsi_slot_limits_default(pi, 0x77), MERX_ERR_INVALID_PARAM);
}

// Queue priorities land in bits 1-3 of the element's generic byte, in
// order, stopping at the first queue that is no leaf; a queue's saved
// settings are replayed onto its node.
TEST_F(BwTest, QueuePrioritiesAndReplayReachTheQueueLeaves) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    merx_sched_tree_node* group = PlaceVsi(kVsi, 8)->children[0];
    const uint32_t first = AddQueueLeaf(pi, group);
    const uint32_t second = AddQueueLeaf(pi, group);
    const uint32_t teids[] = {first, second};
    const uint8_t priorities[] = {5, 3};
    ASSERT_EQ(merx_queue_priority(pi, 2, teids, priorities), MERX_SUCCESS) << Log();
    EXPECT_EQ(FirmwareElement(first).generic & 0x0E, 5 << 1);
    EXPECT_EQ(FirmwareElement(second).generic & 0x0E, 3 << 1);
    const uint32_t bad[] = {second, group->info.node_teid, first};
    const uint8_t other[] = {6, 6, 6};
    EXPECT_EQ(merx_queue_priority(pi, 3, bad, other), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(FirmwareElement(second).generic & 0x0E, 6 << 1);
    EXPECT_EQ(FirmwareElement(first).generic & 0x0E, 5 << 1) << "nothing after the refused queue";

    merx_q_ctx queue = {};
    queue.q_teid = first;
    queue.bw.flags = MERX_BW_SAVED_CIR | MERX_BW_SAVED_EIR_WEIGHT;
    queue.bw.cir_bw = 1000000;
    queue.bw.eir_weight = 0x0321;
    ASSERT_EQ(merx_queue_replay(pi, &queue), MERX_SUCCESS) << Log();
    const merx_sched_element fw = FirmwareElement(first);
    ASSERT_NE(FirmwareProfile(fw.cir_profile_id), nullptr);
    EXPECT_EQ(FirmwareProfile(fw.cir_profile_id)->encode, 4);
    EXPECT_EQ(FirmwareProfile(fw.cir_profile_id)->multiplier, 143);
    EXPECT_EQ(fw.eir_bw_weight, 0x0321);
    queue.q_teid = 0x0BADBEEF;
    EXPECT_EQ(merx_queue_replay(pi, &queue), MERX_ERR_INVALID_PARAM);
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


merx_agg_record* OnlyAggregator(merx_hw* hw) {
    if (merx_list_empty(&hw->aggregators)) return nullptr;
    return reinterpret_cast<merx_agg_record*>(reinterpret_cast<uint8_t*>(hw->aggregators.next) -
                                              offsetof(merx_agg_record, list_entry));
}

TEST_F(BwTest, AnAggregatorsSharedLimitAndWeightsAreSetOnItsNodeAndSaved) {
    OpenWithTree(NineLayers);
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    ASSERT_EQ(merx_agg_configure(pi, kAggId, MERX_AGG_TYPE_AGG, 0x1), MERX_SUCCESS) << Log();
    merx_sched_tree_node* agg = merx_sched_agg_node(Hw(), TcNode(), kAggId);
    ASSERT_NE(agg, nullptr);
    merx_agg_record* record = OnlyAggregator(Hw());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(merx_agg_shared_limit(pi, 0x33, 2000000), MERX_ERR_INVALID_PARAM);

    // The aggregator layer keeps shared profiles: the limit is the node's own.
    ASSERT_EQ(merx_agg_shared_limit(pi, kAggId, 2000000), MERX_SUCCESS) << Log();
    merx_sched_element fw = FirmwareElement(agg->info.node_teid);
    EXPECT_EQ(fw.valid_sections & (MERX_SCHED_VALID_SHARED | MERX_SCHED_VALID_EIR), MERX_SCHED_VALID_SHARED);
    ASSERT_NE(FirmwareProfile(fw.srl_id), nullptr);
    EXPECT_EQ(FirmwareProfile(fw.srl_id)->level, 4);
    EXPECT_EQ(FirmwareProfile(fw.srl_id)->type, 2);
    EXPECT_EQ(record->bw[0].flags, 0x20u);  // shared limit
    EXPECT_EQ(record->bw[0].shared_bw, 2000000u);
    ASSERT_EQ(merx_agg_shared_limit_default(pi, kAggId), MERX_SUCCESS) << Log();
    EXPECT_EQ(FirmwareElement(agg->info.node_teid).valid_sections & MERX_SCHED_VALID_SHARED, 0);
    EXPECT_EQ(record->bw[0].flags, 0u);
    EXPECT_EQ(record->bw[0].shared_bw, 0u);

    // Weights per TC of the bitmap, on the node and in the record.
    const uint16_t weights[8] = {0x0234, 0x0567, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(merx_agg_weight(pi, kAggId, 0x1, MERX_RL_CIR, weights), MERX_SUCCESS) << Log();
    EXPECT_EQ(FirmwareElement(agg->info.node_teid).cir_bw_weight, 0x0234);
    EXPECT_EQ(record->bw[0].flags, 0x4u);  // CIR weight
    EXPECT_EQ(record->bw[0].cir_weight, 0x0234);
    ASSERT_EQ(merx_agg_weight(pi, kAggId, 0x1, MERX_RL_EIR, weights), MERX_SUCCESS) << Log();
    EXPECT_EQ(FirmwareElement(agg->info.node_teid).eir_bw_weight, 0x0234);
    EXPECT_EQ(record->bw[0].flags, 0x4u | 0x10u);
}

TEST_F(BwTest, AnAggregatorsSharedLimitNeedsItsLayersProfilesOrAnOnlyChild) {
    // No shared profiles on the aggregator layer: the layer below has them,
    // but a new aggregator node has no child to take the limit.
    OpenWithTree([](merx_sched_test::SchedulerEngine& firmware) {
        NineLayers(firmware);
        firmware.config.layers[3].srl_profiles = 0;
    });
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    ASSERT_EQ(merx_agg_configure(pi, kAggId, MERX_AGG_TYPE_AGG, 0x1), MERX_SUCCESS) << Log();
    const size_t before = Commands().size();
    EXPECT_EQ(merx_agg_shared_limit(pi, kAggId, 2000000), MERX_ERR_CFG);
    EXPECT_EQ(CommandsFrom(before), std::vector<uint16_t>{});
    EXPECT_EQ(OnlyAggregator(Hw())->bw[0].flags, 0u);
}

}  // namespace agg_cases
}  // namespace merx_dcb_test
