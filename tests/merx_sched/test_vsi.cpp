// VSIs in the scheduler tree: their nodes and queue groups per traffic
// class, suspension, removal, and the release that leaves no tree behind.
#include "sched_fixture.h"

namespace merx_sched_test {
namespace vsi_cases {

constexpr uint16_t kVsi = 0x15;
constexpr uint16_t kOtherVsi = 0x2A;

TEST_F(SchedTest, QueueGroupsAreAddedForTheWholeNewMaximum) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_vsi_ctx* ctx = AddVsi(kVsi);
    merx_port_info* pi = Port();
    const uint32_t tc = TcNode()->info.node_teid;
    size_t before = Commands().size();
    ASSERT_EQ(merx_sched_cfg_vsi(pi, kVsi, 0, 16, MERX_SCHED_OWNER_LAN, true), MERX_SUCCESS) << Log();
    // The VSI node on the entry layer under the TC, the queue-group layer
    // directly below it: 16 queues of 8 a group make 2 groups.
    merx_sched_tree_node* vsi = VsiNode(kVsi);
    ASSERT_NE(vsi, nullptr);
    EXPECT_EQ(vsi->vsi_handle, kVsi);
    EXPECT_EQ(vsi->tx_sched_layer, 2);
    EXPECT_EQ(vsi->in_use, 1);
    EXPECT_EQ(FirmwareChildren(tc), std::vector<uint32_t>{vsi->info.node_teid});
    EXPECT_EQ(vsi->num_children, 2);
    EXPECT_EQ(FirmwareChildren(vsi->info.node_teid), MirrorChildren(vsi));
    EXPECT_EQ(ctx->max_lanq[0], 16);
    EXPECT_EQ(ctx->num_lan_q_entries[0], 16);
    EXPECT_EQ(CommandsFrom(before), (std::vector<uint16_t>{0x0401, 0x0404, 0x0401, 0x0404, 0x0404}));
    // The same maximum again sends nothing.
    before = Commands().size();
    EXPECT_EQ(merx_sched_cfg_vsi(pi, kVsi, 0, 16, MERX_SCHED_OWNER_LAN, true), MERX_SUCCESS);
    EXPECT_EQ(Commands().size(), before);
    EXPECT_EQ(vsi->num_children, 2);
    // 24 queues need 3 groups: 3 more are added, and the queue contexts
    // the VSI had are kept in the larger array.
    auto* contexts = static_cast<merx_q_ctx*>(ctx->lan_q_ctx[0]);
    contexts[15].q_handle = 0x3C5A;
    contexts[15].q_teid = 0x1E2D3C4Bu;
    ASSERT_EQ(merx_sched_cfg_vsi(pi, kVsi, 0, 24, MERX_SCHED_OWNER_LAN, true), MERX_SUCCESS);
    EXPECT_EQ(vsi->num_children, 5);
    EXPECT_EQ(FirmwareChildren(vsi->info.node_teid), MirrorChildren(vsi));
    EXPECT_EQ(ctx->max_lanq[0], 24);
    EXPECT_EQ(ctx->num_lan_q_entries[0], 24);
    contexts = static_cast<merx_q_ctx*>(ctx->lan_q_ctx[0]);
    EXPECT_EQ(contexts[15].q_handle, 0x3C5A);
    EXPECT_EQ(contexts[15].q_teid, 0x1E2D3C4Bu);
    // The queue groups form one sibling chain; the first with room is the
    // queues' parent.
    uint32_t chained = 0;
    for (merx_sched_tree_node* node = vsi->children[0]; node != nullptr; node = node->sibling) ++chained;
    EXPECT_EQ(chained, 5u);
    EXPECT_EQ(merx_sched_get_free_qparent(pi, kVsi, 0, MERX_SCHED_OWNER_LAN), vsi->children[0]);
    EXPECT_EQ(merx_sched_get_free_qparent(pi, kVsi, 0, 3), nullptr);
    EXPECT_TRUE(merx_sched_verify_subtree(Hw(), pi->root));
}

TEST_F(SchedTest, ARefusedAddLeavesThePlacementToBeDoneAgain) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_vsi_ctx* ctx = AddVsi(kVsi);
    merx_port_info* pi = Port();
    // The VSI node itself refused: nothing mirrored.
    Device().faults.push_back(module7_test::Answer(0x0401, 12));
    EXPECT_EQ(merx_sched_cfg_vsi(pi, kVsi, 0, 16, MERX_SCHED_OWNER_LAN, true), MERX_ERR_CFG);
    EXPECT_TRUE(Logged("add node failed FW Error 12\n"));
    EXPECT_EQ(TcNode()->num_children, 0);
    EXPECT_EQ(VsiNode(kVsi), nullptr);
    // The queue groups refused: the VSI stands, without queues, and a
    // second request adds them.
    ASSERT_EQ(merx_sched_cfg_vsi(pi, kVsi, 0, 0, MERX_SCHED_OWNER_LAN, true), MERX_SUCCESS);
    merx_sched_tree_node* vsi = VsiNode(kVsi);
    ASSERT_NE(vsi, nullptr);
    Device().faults.push_back(module7_test::Answer(0x0401, 14));
    EXPECT_EQ(merx_sched_cfg_vsi(pi, kVsi, 0, 16, MERX_SCHED_OWNER_LAN, true), MERX_ERR_CFG);
    EXPECT_TRUE(Logged("add node failed FW Error 14\n"));
    EXPECT_EQ(VsiNode(kVsi), vsi);
    EXPECT_EQ(vsi->num_children, 0);
    EXPECT_EQ(ctx->max_lanq[0], 0);
    EXPECT_EQ(merx_sched_cfg_vsi(pi, kVsi, 0, 16, MERX_SCHED_OWNER_LAN, true), MERX_SUCCESS);
    EXPECT_EQ(vsi->num_children, 2);
    EXPECT_EQ(ctx->max_lanq[0], 16);
}

TEST_F(SchedTest, DisablingSuspendsThePlacedVsiAndSendsNothingForOneWithoutANode) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    AddVsi(kVsi);
    AddVsi(kOtherVsi);
    merx_port_info* pi = Port();
    size_t before = Commands().size();
    EXPECT_EQ(merx_sched_cfg_vsi(pi, kOtherVsi, 0, 8, MERX_SCHED_OWNER_LAN, false), MERX_SUCCESS);
    EXPECT_EQ(Commands().size(), before);
    EXPECT_EQ(VsiNode(kOtherVsi), nullptr);

    ASSERT_EQ(merx_sched_cfg_vsi(pi, kVsi, 0, 8, MERX_SCHED_OWNER_LAN, true), MERX_SUCCESS);
    merx_sched_tree_node* vsi = VsiNode(kVsi);
    const uint32_t teid = vsi->info.node_teid;
    before = Commands().size();
    EXPECT_EQ(merx_sched_cfg_vsi(pi, kVsi, 0, 8, MERX_SCHED_OWNER_LAN, false), MERX_SUCCESS);
    EXPECT_EQ(vsi->in_use, 0);
    EXPECT_TRUE(Firmware().Find(teid)->suspended);
    // Suspended already: nothing more to send.
    EXPECT_EQ(merx_sched_cfg_vsi(pi, kVsi, 0, 8, MERX_SCHED_OWNER_LAN, false), MERX_SUCCESS);
    EXPECT_EQ(merx_sched_cfg_vsi(pi, kVsi, 0, 8, MERX_SCHED_OWNER_LAN, true), MERX_SUCCESS);
    EXPECT_EQ(vsi->in_use, 1);
    EXPECT_FALSE(Firmware().Find(teid)->suspended);
    EXPECT_EQ(CommandsFrom(before), (std::vector<uint16_t>{0x0409, 0x040A}));
    // A VSI without a context, or a TC without a node.
    EXPECT_EQ(merx_sched_cfg_vsi(pi, 0x33, 0, 8, MERX_SCHED_OWNER_LAN, true), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_sched_cfg_vsi(pi, kVsi, 3, 8, MERX_SCHED_OWNER_LAN, true), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_sched_cfg_vsi(pi, static_cast<uint16_t>(MERX_MAX_VSI), 0, 8, 0, true), MERX_ERR_INVALID_PARAM);
}

TEST_F(SchedTest, AVsiWithAQueueLeafIsNotRemovedAndOneWithoutGoesWhole) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_vsi_ctx* ctx = AddVsi(kVsi);
    merx_port_info* pi = Port();
    merx_hw* hw = Hw();
    ASSERT_EQ(merx_sched_cfg_vsi(pi, kVsi, 0, 8, MERX_SCHED_OWNER_LAN, true), MERX_SUCCESS);
    merx_sched_tree_node* vsi = VsiNode(kVsi);
    ASSERT_EQ(vsi->num_children, 1);
    merx_sched_tree_node* group = vsi->children[0];
    // A queue under the group, as the firmware gives out queues: a leaf.
    struct {
        merx_sched_group_hdr header;
        merx_sched_element element;
    } add = {{group->info.node_teid, 1, 0},
             {group->info.node_teid, 0, MERX_SCHED_ELEM_LEAF, 1, 0, 0, 0, 0, 0, 0, 0, 0}};
    uint16_t groups = 0;
    ASSERT_EQ(merx_aq_sched_element_cmd(hw, merx_aqc_opc_add_sched_elems, 1, &add, sizeof(add), &groups, nullptr),
              MERX_SUCCESS);
    ASSERT_EQ(merx_sched_add_node(pi, merx_sched_leaf_layer(hw), &add.element), MERX_SUCCESS);
    const size_t elements = Firmware().elements().size();
    const size_t before = Commands().size();
    EXPECT_EQ(merx_rm_vsi_lan_cfg(pi, kVsi), MERX_ERR_IN_USE);
    EXPECT_TRUE(Logged("VSI has leaf nodes in TC 0\n"));
    EXPECT_EQ(Commands().size(), before);
    EXPECT_EQ(Firmware().elements().size(), elements);
    EXPECT_EQ(VsiNode(kVsi), vsi);
    EXPECT_EQ(vsi->num_children, 1);
    EXPECT_EQ(group->num_children, 1);
    EXPECT_EQ(ctx->max_lanq[0], 8);

    // Without the queue the whole VSI goes, with its aggregator entry.
    merx_init_list_head(&hw->aggregators);
    auto* agg = static_cast<merx_agg_record*>(VEK_ALLOCATE(sizeof(merx_agg_record)));
    std::memset(agg, 0, sizeof(*agg));
    merx_init_list_head(&agg->agg_vsi_list);
    merx_list_add_tail(&agg->list_entry, &hw->aggregators);
    for (uint16_t handle : {kOtherVsi, kVsi}) {
        auto* entry = static_cast<merx_agg_vsi_entry*>(VEK_ALLOCATE(sizeof(merx_agg_vsi_entry)));
        std::memset(entry, 0, sizeof(*entry));
        entry->vsi_handle = handle;
        merx_list_add_tail(&entry->list_entry, &agg->agg_vsi_list);
    }
    ASSERT_EQ(merx_sched_delete_element(hw, group, add.element.node_teid), MERX_SUCCESS);
    merx_free_sched_node(pi, group->children[0]);
    EXPECT_EQ(merx_rm_vsi_lan_cfg(pi, kVsi), MERX_SUCCESS);
    EXPECT_EQ(VsiNode(kVsi), nullptr);
    EXPECT_EQ(ctx->max_lanq[0], 0);
    EXPECT_EQ(TcNode()->num_children, 0);
    EXPECT_EQ(Firmware().AddedCount(), 0u);
    ASSERT_FALSE(merx_list_empty(&agg->agg_vsi_list));
    EXPECT_EQ(agg->agg_vsi_list.next->next, &agg->agg_vsi_list);
    EXPECT_EQ(reinterpret_cast<merx_agg_vsi_entry*>(agg->agg_vsi_list.next)->vsi_handle, kOtherVsi);
    // A VSI without a context is refused.
    EXPECT_EQ(merx_rm_vsi_lan_cfg(pi, 0x33), MERX_ERR_INVALID_PARAM);
}

// Seven layers: the VSI layer (3) lies below the entry layer (2), whose
// nodes take 2 VSIs each; queue groups take 4 queues, and 6 groups share
// a parent on layer 4.
TEST_F(SchedTest, VsisShareAnUpperNodeWhileItHasRoomAndGroupsSpillToTheNextParent) {
    OpenWithTree([](SchedulerEngine& firmware) {
        firmware.config.layers = {{1, 1, 1, 1, 1, 1}, {4, 4, 4, 4, 4, 4}, {3, 9, 9, 8, 8, 8},
                                  {2, 18, 18, 8, 8, 8}, {6, 99, 99, 8, 8, 8}, {6, 999, 999, 8, 8, 8},
                                  {4, 3999, 3999, 8, 8, 8}};
    });
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    ASSERT_EQ(merx_sched_vsi_layer(hw), 3);
    merx_port_info* pi = Port();
    merx_sched_tree_node* tc = TcNode();
    for (uint16_t handle : {1, 2, 3}) AddVsi(handle);
    ASSERT_EQ(merx_sched_cfg_vsi(pi, 1, 0, 0, MERX_SCHED_OWNER_LAN, true), MERX_SUCCESS) << Log();
    ASSERT_EQ(tc->num_children, 1);
    merx_sched_tree_node* upper = tc->children[0];
    EXPECT_EQ(VsiNode(1)->parent, upper);
    // The upper node has room: only the VSI node is added.
    size_t before = Commands().size();
    ASSERT_EQ(merx_sched_cfg_vsi(pi, 2, 0, 0, MERX_SCHED_OWNER_LAN, true), MERX_SUCCESS);
    EXPECT_EQ(CommandsFrom(before), (std::vector<uint16_t>{0x0401, 0x0404}));
    EXPECT_EQ(VsiNode(2)->parent, upper);
    // Full: a second upper node comes first.
    ASSERT_EQ(merx_sched_cfg_vsi(pi, 3, 0, 0, MERX_SCHED_OWNER_LAN, true), MERX_SUCCESS);
    ASSERT_EQ(tc->num_children, 2);
    EXPECT_EQ(VsiNode(3)->parent, tc->children[1]);
    EXPECT_EQ(upper->sibling, tc->children[1]);
    EXPECT_EQ(merx_sched_vsi_node(hw, tc, 3), VsiNode(3));

    // 30 queues: 8 groups of 4 under 2 nodes of layer 4, 6 under the first.
    ASSERT_EQ(merx_sched_cfg_vsi(pi, 2, 0, 30, 4, true), MERX_SUCCESS) << Log();
    merx_sched_tree_node* vsi = VsiNode(2);
    ASSERT_EQ(vsi->num_children, 2);
    EXPECT_EQ(vsi->children[0]->num_children, 6);
    EXPECT_EQ(vsi->children[1]->num_children, 2);
    EXPECT_EQ(FirmwareChildren(vsi->children[1]->info.node_teid), MirrorChildren(vsi->children[1]));
    EXPECT_EQ(vsi->children[1]->children[0]->owner, 4);
    EXPECT_EQ(merx_sched_get_free_qparent(pi, 2, 0, 4), vsi->children[0]->children[0]);
}

TEST_F(SchedTest, TheFirmwareMovesWithinALayerAndKeepsConfiguredSections) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    merx_port_info* pi = Port();
    for (uint16_t handle : {kVsi, kOtherVsi}) {
        AddVsi(handle);
        ASSERT_EQ(merx_sched_cfg_vsi(pi, handle, 0, 8, MERX_SCHED_OWNER_LAN, true), MERX_SUCCESS);
    }
    const uint32_t from = VsiNode(kVsi)->info.node_teid;
    const uint32_t to = VsiNode(kOtherVsi)->info.node_teid;
    const uint32_t group = VsiNode(kVsi)->children[0]->info.node_teid;
    struct {
        merx_sched_move_hdr header;
        uint32_t teid;
    } move = {{from, to, 1, 0}, group};
    uint16_t processed = 0;
    ASSERT_EQ(merx_aq_sched_element_cmd(hw, merx_aqc_opc_move_sched_elems, 1, &move, sizeof(move), &processed, nullptr),
              MERX_SUCCESS);
    EXPECT_EQ(processed, 1);
    EXPECT_EQ(Firmware().Find(group)->parent, to);
    EXPECT_EQ(FirmwareChildren(to).size(), 2u);
    EXPECT_TRUE(FirmwareChildren(from).empty());
    // A queue group does not move under the TC element, a layer higher.
    move = {{to, TcNode()->info.node_teid, 1, 0}, group};
    EXPECT_EQ(merx_aq_sched_element_cmd(hw, merx_aqc_opc_move_sched_elems, 1, &move, sizeof(move), nullptr, nullptr),
              MERX_ERR_AQ_ERROR);
    EXPECT_EQ(Firmware().Find(group)->parent, to);

    // New weights replace the firmware's; type and flags stay its own.
    merx_sched_element element = VsiNode(kOtherVsi)->info;
    element.parent_teid = 0;
    element.elem_type = 0;
    element.flags = 0x5C;
    element.cir_bw_weight = 0x3E1;
    ASSERT_EQ(merx_aq_sched_element_cmd(hw, merx_aqc_opc_cfg_sched_elems, 1, &element, sizeof(element), &processed,
                                        nullptr),
              MERX_SUCCESS);
    merx_sched_element now = {};
    ASSERT_EQ(merx_sched_query_elem(hw, to, &now), MERX_SUCCESS);
    EXPECT_EQ(now.cir_bw_weight, 0x3E1);
    EXPECT_EQ(now.elem_type, MERX_SCHED_ELEM_SE_GENERIC);
    EXPECT_EQ(now.flags, 0);
    EXPECT_EQ(now.parent_teid, TcNode()->info.node_teid);
    // The mirror no longer matches what the firmware holds.
    EXPECT_FALSE(merx_sched_verify_subtree(hw, VsiNode(kOtherVsi)));
    char message[48];
    std::snprintf(message, sizeof(message), "Node mismatch for teid=0x%x\n", to);
    EXPECT_TRUE(Logged(message));
}

TEST_F(SchedTest, ReleaseDeletesEveryNodeItAddedAndItsProfiles) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    for (uint16_t handle : {kVsi, kOtherVsi}) {
        AddVsi(handle);
        ASSERT_EQ(merx_sched_cfg_vsi(pi, handle, 0, 20, MERX_SCHED_OWNER_LAN, true), MERX_SUCCESS);
    }
    EXPECT_EQ(Firmware().AddedCount(), 8u);
    // A rate-limit profile the firmware does not take back is freed all the same.
    auto* profile = static_cast<merx_rl_profile*>(VEK_ALLOCATE(sizeof(merx_rl_profile)));
    std::memset(profile, 0, sizeof(*profile));
    profile->prof_id_ref = 2;
    merx_list_add_tail(&profile->list_entry, &pi->rl_profile_lists[3]);
    EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
    handle_ = nullptr;
    EXPECT_EQ(Firmware().AddedCount(), 0u);
    EXPECT_EQ(Firmware().elements().size(), 2u);
    EXPECT_TRUE(Logged("Remove rl profile failed\n"));
    // Everything went before the admin queue was shut down.
    const std::vector<uint16_t> opcodes = Commands();
    EXPECT_EQ(opcodes.back(), 0x0003);
    EXPECT_EQ(opcodes[opcodes.size() - 2], 0x040F);
}

TEST_F(SchedTest, ShutDownFreesTheTreeAndTheAggregators) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    AddVsi(kVsi);
    ASSERT_EQ(merx_sched_cfg_vsi(Port(), kVsi, 0, 8, MERX_SCHED_OWNER_LAN, true), MERX_SUCCESS);
    auto* agg = static_cast<merx_agg_record*>(VEK_ALLOCATE(sizeof(merx_agg_record)));
    std::memset(agg, 0, sizeof(*agg));
    merx_init_list_head(&agg->agg_vsi_list);
    merx_list_add_tail(&agg->list_entry, &hw->aggregators);
    auto* entry = static_cast<merx_agg_vsi_entry*>(VEK_ALLOCATE(sizeof(merx_agg_vsi_entry)));
    std::memset(entry, 0, sizeof(*entry));
    merx_list_add_tail(&entry->list_entry, &agg->agg_vsi_list);
    merx_shutdown_hw(hw);
    EXPECT_EQ(Firmware().AddedCount(), 0u);
    EXPECT_EQ(hw->sched_layers, nullptr);
    EXPECT_EQ(hw->ports, nullptr);
    EXPECT_EQ(hw->num_tx_sched_layers, 0);
    EXPECT_TRUE(merx_list_empty(&hw->aggregators));
}

}  // namespace vsi_cases
}  // namespace merx_sched_test
