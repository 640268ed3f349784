// The scheduler's resources and each port's tree: the resource query and
// its fixed FPGA answer, the default topology with its pruning, the full
// set-up in merx_init_hw and in an opening, malformed firmware answers, and
// the burst-size encoding.
#include <algorithm>
#include <cstdio>

#include "sched_fixture.h"

namespace merx_sched_test {
namespace tree_cases {

constexpr uint16_t kFirstSchedOpcode = 0x0400;
constexpr uint16_t kLastSchedOpcode = 0x0416;

std::vector<uint16_t> SchedulerOnly(const std::vector<uint16_t>& opcodes) {
    std::vector<uint16_t> kept;
    for (uint16_t opcode : opcodes) {
        if (opcode >= kFirstSchedOpcode && opcode <= kLastSchedOpcode) kept.push_back(opcode);
    }
    return kept;
}

TEST(MerxSchedBurst, BurstSizesAreStoredInTheirEncoding) {
    struct Case {
        uint32_t bytes;
        int32_t status;
        uint16_t stored;
    };
    constexpr uint16_t kUntouched = 0x5AA5;
    const Case cases[] = {
        {15360, MERX_SUCCESS, 0x80F},  {1500, MERX_SUCCESS, 1536},   {1920, MERX_SUCCESS, 2047},
        {2047, MERX_SUCCESS, 2047},    {1151, MERX_SUCCESS, 1024},   {2048, MERX_SUCCESS, 0x802},
        {2559, MERX_SUCCESS, 0x802},   {2560, MERX_SUCCESS, 0x803},  {2096128, MERX_SUCCESS, 0xFFF},
        {2096129, MERX_ERR_INVALID_PARAM, kUntouched},               {0, MERX_ERR_INVALID_PARAM, kUntouched},
    };
    for (const Case& c : cases) {
        merx_hw hw = {};
        hw.rl_burst_size = kUntouched;
        EXPECT_EQ(merx_cfg_rl_burst_size(&hw, c.bytes), c.status) << c.bytes;
        EXPECT_EQ(hw.rl_burst_size, c.stored) << c.bytes;
    }
}

TEST_F(SchedTest, TheFpgaQueryAsksNothingAndGivesEightChildrenOnLayersZeroToSeven) {
    OpenOne(0, kOwnQueueFlags);
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    ASSERT_EQ(hw->sched_layers, nullptr);
    hw->is_fpga = 1;
    const size_t before = Commands().size();
    ASSERT_EQ(merx_sched_query_res_alloc(hw), MERX_SUCCESS);
    EXPECT_EQ(Commands().size(), before);
    for (uint32_t layer = 0; layer < 8; ++layer) EXPECT_EQ(hw->layer_child_limit[layer], 8) << layer;
    EXPECT_EQ(hw->layer_child_limit[8], 0);
    EXPECT_EQ(hw->num_tx_sched_layers, 9);
    EXPECT_EQ(hw->num_tx_sched_phys_layers, 9);
    EXPECT_EQ(hw->flattened_layers, 0);
    EXPECT_EQ(hw->max_cgds, 8);
    const auto* layers = static_cast<const merx_sched_layer_props*>(hw->sched_layers);
    EXPECT_EQ(layers[8].layer_num, 9);
    EXPECT_EQ(layers[8].max_device_nodes, 16384);
    EXPECT_EQ(layers[1].max_pf_nodes, 64);
    EXPECT_EQ(layers[0].max_cir_rl_profiles, 21);
    EXPECT_EQ(layers[4].max_eir_rl_profiles, 64);
    EXPECT_EQ(layers[6].max_srl_profiles, 21);
    // Once the layers are known they are kept.
    void* kept = hw->sched_layers;
    hw->is_fpga = 0;
    EXPECT_EQ(merx_sched_query_res_alloc(hw), MERX_SUCCESS);
    EXPECT_EQ(hw->sched_layers, kept);
    EXPECT_EQ(Commands().size(), before);
}

TEST_F(SchedTest, AFullSetUpBuildsThePortTreeAndPrunesTheDefaultPath) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    // The firmware's answer: five logical layers, sibling groups 8, 12, 10
    // and 8 below the root.
    EXPECT_EQ(hw->num_tx_sched_layers, 5);
    EXPECT_EQ(hw->num_tx_sched_phys_layers, 6);
    EXPECT_EQ(hw->flattened_layers, 0x13);
    EXPECT_EQ(hw->max_cgds, 0x24);
    const uint16_t limits[MERX_MAX_SCHED_LAYERS] = {8, 12, 10, 8, 0, 0, 0, 0, 0};
    for (uint32_t layer = 0; layer < MERX_MAX_SCHED_LAYERS; ++layer) {
        EXPECT_EQ(hw->layer_child_limit[layer], limits[layer]) << layer;
    }
    EXPECT_EQ(static_cast<const merx_sched_layer_props*>(hw->sched_layers)[4].max_device_nodes, 4096);
    EXPECT_EQ(hw->sw_entry_layer, 2);
    EXPECT_EQ(hw->rl_burst_size, 0x80F);

    // The default path (entry point, generic element, leaf) is deleted in
    // the firmware, deepest first: root and TC element stay.
    merx_port_info* pi = Port();
    EXPECT_EQ(pi->sched_state, MERX_SCHED_PORT_STATE_READY);
    const uint32_t root = Firmware().Root(0);
    ASSERT_EQ(FirmwareChildren(root).size(), 1u);
    const uint32_t tc = FirmwareChildren(root)[0];
    EXPECT_TRUE(FirmwareChildren(tc).empty());
    EXPECT_EQ(Firmware().elements().size(), 2u);
    EXPECT_EQ(pi->root->info.node_teid, root);
    EXPECT_EQ(MirrorChildren(pi->root), std::vector<uint32_t>{tc});
    EXPECT_EQ(pi->root->children[0]->num_children, 0);
    EXPECT_EQ(pi->root->children[0]->tx_sched_layer, 1);
    EXPECT_EQ(pi->root->children[0]->info.elem_type, MERX_SCHED_ELEM_TC);
    // The last element of the default path above its leaf: root, TC, entry
    // point, then this one, TEIDs in the firmware's order.
    EXPECT_EQ(pi->default_last_teid, root + 3);
    EXPECT_EQ(SchedulerOnly(Commands()), (std::vector<uint16_t>{0x0412, 0x0400, 0x0404, 0x0404, 0x0404, 0x0404,
                                                                0x040F, 0x040F, 0x040F}));
    EXPECT_TRUE(merx_sched_verify_subtree(hw, pi->root));
    // Nodes are found by TEID from the port's root; an absent one is told.
    EXPECT_EQ(merx_sched_node_by_teid(pi, tc), pi->root->children[0]);
    EXPECT_EQ(merx_sched_node_by_teid(pi, root), pi->root);
    VekSetDebugPrintMask(VEK_DEBUG_SHARED_CODE);
    EXPECT_EQ(merx_sched_node_by_teid(pi, root + 3), nullptr);
    char missing[64];
    std::snprintf(missing, sizeof(missing), "Node not found for teid=0x%x\n", root + 3);
    EXPECT_TRUE(Logged(missing));
}

// A bit-31 opening builds the tree, places the PF's VSI and hangs its
// transmit queue in it; the release takes the tree down and gives every DMA
// block back.
TEST_F(SchedTest, ABitThirtyOneOpeningBuildsTheTreeAndItsReleaseTakesItDown) {
    Boot(AdapterLine(0x12));
    if (HasFatalFailure()) return;
    const unsigned dma_before = DmaInUse();
    ASSERT_EQ(Open(kFullFlags), VEK_SUCCESS) << Log();
    const std::vector<uint16_t> commands = SchedulerOnly(Commands());
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x0412), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x0400), 1);
    EXPECT_NE(std::find(commands.begin(), commands.end(), 0x0401), commands.end()) << "the VSI and its queue group";
    EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
    handle_ = nullptr;
    EXPECT_EQ(Firmware().elements().size(), 2u);
    EXPECT_EQ(DmaInUse(), dma_before);
    EXPECT_FALSE(Device().queue(module7_test::QueueSet::kPf).send.Enabled());
}

TEST_F(SchedTest, ATopologyWithoutAnEntryPointFailsTheSetUpWithMinusTwelve) {
    Boot(AdapterLine(0x12));
    if (HasFatalFailure()) return;
    Firmware().config.entry_point = false;
    const unsigned dma_before = DmaInUse();
    EXPECT_EQ(Open(kFullFlags), VEK_MERX_INITIALIZATION_FAILED);
    EXPECT_TRUE(Logged("invalid sw entry point\n"));
    EXPECT_TRUE(Logged("SharedStatus: -12\n"));
    EXPECT_EQ(Firmware().AddedCount(), 0u);
    EXPECT_EQ(DmaInUse(), dma_before);
    // The shared code's own answer: -12, with no scheduler data or port left.
    ASSERT_EQ(Open(kOwnQueueFlags), VEK_SUCCESS) << Log();
    merx_hw* hw = Hw();
    merx_shutdown_hw(hw);
    hw->full_init = 1;
    EXPECT_EQ(merx_init_hw(hw), MERX_ERR_CFG);
    EXPECT_EQ(hw->sched_layers, nullptr);
    EXPECT_EQ(hw->num_tx_sched_layers, 0);
    EXPECT_EQ(hw->ports, nullptr);
    EXPECT_EQ(Firmware().AddedCount(), 0u);
}

TEST_F(SchedTest, MalformedTopologiesAreRefusedBeforeAnyNodeIsMade) {
    Boot(AdapterLine(0x12));
    if (HasFatalFailure()) return;
    Firmware().config.traffic_classes = 2;
    ASSERT_EQ(Open(kOwnQueueFlags), VEK_SUCCESS) << Log();
    ASSERT_EQ(merx_sched_query_res_alloc(Hw()), MERX_SUCCESS);
    const size_t defaults = Firmware().elements().size();
    struct Case {
        std::optional<uint8_t> branches;
        std::map<unsigned, uint16_t> elements;
        const char* message;
    };
    const Case cases[] = {
        {9, {}, "num_branches unexpected 9\n"},         {0, {}, "num_branches unexpected 0\n"},
        {{}, {{0, 0}}, "num_elems unexpected 0\n"},     {{}, {{0, 10}}, "num_elems unexpected 10\n"},
        {{}, {{1, 0}}, "num_elems unexpected 0\n"},     {{}, {{1, 10}}, "num_elems unexpected 10\n"},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.message) + (c.elements.count(1) != 0 ? " (second branch)" : "");
        Firmware().config.reported_branches = c.branches;
        Firmware().config.reported_elements = c.elements;
        Device().events.clear();
        EXPECT_EQ(merx_sched_init_port(Port()), MERX_ERR_INVALID_PARAM) << name;
        EXPECT_TRUE(Logged(c.message)) << name;
        EXPECT_EQ(Port()->root, nullptr) << name;
        EXPECT_EQ(Port()->sched_state, 0) << name;
        EXPECT_EQ(Commands(), std::vector<uint16_t>{0x0400}) << name;
        EXPECT_EQ(Firmware().elements().size(), defaults) << name;
    }
    // The same firmware with well-formed answers: both TC elements mirrored.
    Firmware().config.reported_branches.reset();
    Firmware().config.reported_elements.clear();
    ASSERT_EQ(merx_sched_init_port(Port()), MERX_SUCCESS) << Log();
    EXPECT_EQ(Port()->root->num_children, 2);
}

TEST_F(SchedTest, ALayerCountBeyondTheAnswersRoomIsRefused) {
    Boot(AdapterLine(0x12));
    if (HasFatalFailure()) return;
    Firmware().config.reported_layers = 10;
    ASSERT_EQ(Open(kOwnQueueFlags), VEK_SUCCESS) << Log();
    merx_hw* hw = Hw();
    EXPECT_EQ(merx_sched_query_res_alloc(hw), MERX_ERR_INVALID_PARAM);
    EXPECT_TRUE(Logged("num_layers unexpected 10\n"));
    EXPECT_EQ(hw->sched_layers, nullptr);
    EXPECT_EQ(hw->num_tx_sched_layers, 0);
    for (uint16_t limit : hw->layer_child_limit) EXPECT_EQ(limit, 0);
    // Nine layers fill the answer exactly.
    Firmware().config.reported_layers = 9;
    EXPECT_EQ(merx_sched_query_res_alloc(hw), MERX_SUCCESS);
    EXPECT_EQ(hw->num_tx_sched_layers, 9);
    EXPECT_EQ(hw->layer_child_limit[3], 8);
}

// The full set-up goes on after a failed resource query, as the firmware
// may still answer the topology; with no room for any child the tree fails.
TEST_F(SchedTest, AFullSetUpAfterARefusedLayerCountMakesNoNode) {
    Boot(AdapterLine(0x12));
    if (HasFatalFailure()) return;
    Firmware().config.reported_layers = 10;
    EXPECT_EQ(Open(kFullFlags), VEK_MERX_INITIALIZATION_FAILED);
    EXPECT_TRUE(Logged("Failed to get scheduler allocated resources\n"));
    EXPECT_EQ(Firmware().AddedCount(), 0u);
    EXPECT_EQ(SchedulerOnly(Commands()), (std::vector<uint16_t>{0x0412, 0x0400}));
}

TEST_F(SchedTest, TheFirmwareRefusesElementsItDoesNotKnow) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    const uint32_t unknown = 0x0BADF00Du;
    merx_sched_tree_node* tc = TcNode();
    const size_t elements = Firmware().elements().size();
    struct Case {
        const char* name;
        std::function<int32_t()> send;
    };
    const Case cases[] = {
        {"suspend", [&] { return merx_sched_suspend_element(hw, unknown, true); }},
        {"resume", [&] { return merx_sched_suspend_element(hw, unknown, false); }},
        {"delete", [&] { return merx_sched_delete_element(hw, tc, unknown); }},
        {"query", [&] {
             merx_sched_element element = {};
             return merx_sched_query_elem(hw, unknown, &element);
         }},
        {"configure", [&] {
             merx_sched_element element = tc->info;
             element.node_teid = unknown;
             return merx_aq_sched_element_cmd(hw, merx_aqc_opc_cfg_sched_elems, 1, &element, sizeof(element), nullptr,
                                              nullptr);
         }},
        {"move", [&] {
             struct {
                 merx_sched_move_hdr header;
                 uint32_t teid;
             } move = {{tc->info.node_teid, tc->info.node_teid, 1, 0}, unknown};
             return merx_aq_sched_element_cmd(hw, merx_aqc_opc_move_sched_elems, 1, &move, sizeof(move), nullptr,
                                              nullptr);
         }},
        {"add under", [&] {
             struct {
                 merx_sched_group_hdr header;
                 merx_sched_element element;
             } add = {{unknown, 1, 0}, {unknown, 0, MERX_SCHED_ELEM_SE_GENERIC, 7, 0, 0, 0, 1, 0, 1, 0, 0}};
             return merx_aq_sched_element_cmd(hw, merx_aqc_opc_add_sched_elems, 1, &add, sizeof(add), nullptr, nullptr);
         }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.send(), MERX_ERR_AQ_ERROR) << c.name;
        EXPECT_EQ(hw->cq[MERX_CQ_ADMIN].sq_last_status, 14u) << c.name;
        EXPECT_EQ(Firmware().elements().size(), elements) << c.name;
    }
    EXPECT_TRUE(Logged("suspend/resume failed\n"));
    EXPECT_TRUE(Logged("remove node failed FW error 14\n"));
    // A firmware that answers a query without the element: not a success.
    Firmware().silent_answers = 1;
    merx_sched_element element;
    std::memset(&element, 0xA5, sizeof(element));
    EXPECT_EQ(merx_sched_query_elem(hw, tc->info.node_teid, &element), MERX_ERR_CFG);
    EXPECT_EQ(element.node_teid, 0xA5A5A5A5u);
    EXPECT_TRUE(Logged("query element failed\n"));
    EXPECT_EQ(merx_sched_query_elem(hw, tc->info.node_teid, &element), MERX_SUCCESS);
    EXPECT_EQ(std::memcmp(&element, &tc->info, sizeof(element)), 0);
}

// A two-port adapter: its two functions, each set up in full, build the
// tree of their own logical port from that port's default topology, and
// what the product keeps are the firmware's elements of that port.
TEST_F(SchedTest, EachPortOfATwoPortAdapterBuildsItsOwnTree) {
    std::string second = AdapterLine(0x12);
    second.replace(second.find("00.0"), 4, "00.1");
    second.replace(second.find("0xe9000000"), 10, "0xe9800000");
    Boot(AdapterLine(0x12) + second);
    if (HasFatalFailure()) return;
    std::vector<uint32_t> roots;
    for (uint8_t function : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(function);
        ASSERT_EQ(OpenAt(module7_test::Location(0x12, 0, function), kOwnQueueFlags), VEK_SUCCESS) << Log();
        merx_shutdown_hw(Hw());
        Hw()->full_init = 1;
        ASSERT_EQ(merx_init_hw(Hw()), MERX_SUCCESS) << Log();
        SchedulerEngine& firmware = ModelAt<module7_test::HundredgigabitDevice>(0x12, function).scheduler;
        merx_port_info* pi = Port();
        EXPECT_EQ(pi->lport, function);
        EXPECT_EQ(pi->sched_state, MERX_SCHED_PORT_STATE_READY);
        ASSERT_NE(pi->root, nullptr);
        const uint32_t root = firmware.Root(function);
        ASSERT_NE(root, 0u);
        EXPECT_EQ(pi->root->info.node_teid, root);
        EXPECT_EQ(firmware.Find(root)->lport, function);
        // The TC element stays, its default path pruned in the firmware.
        ASSERT_EQ(firmware.Find(root)->children.size(), 1u);
        const uint32_t tc = firmware.Find(root)->children[0];
        EXPECT_EQ(MirrorChildren(pi->root), std::vector<uint32_t>{tc});
        EXPECT_TRUE(firmware.Find(tc)->children.empty());
        EXPECT_TRUE(merx_sched_verify_subtree(Hw(), pi->root));
        roots.push_back(root);
    }
    // Each firmware keeps both ports' trees: the second port's root is not
    // the first's.
    EXPECT_NE(roots[0], roots[1]);
}

// The element query by TEID and the element list commands have no meaning
// the firmware gives them: it refuses each with its unknown-command code,
// which the product reports as an admin-queue error.
TEST_F(SchedTest, TheElementListCommandsAreRefusedWithTheFirmwaresCode) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    uint8_t buffer[48] = {};
    const uint32_t root = Port()->root->info.node_teid;
    EXPECT_EQ(merx_aq_sched_teid_query(Hw(), root, buffer, sizeof(buffer), nullptr), MERX_ERR_AQ_ERROR);
    EXPECT_EQ(Hw()->cq[MERX_CQ_ADMIN].sq_last_status, 17u);
    EXPECT_EQ(merx_aq_sched_elem_list(Hw(), 1, buffer, 24, nullptr), MERX_ERR_AQ_ERROR);
    EXPECT_EQ(Hw()->cq[MERX_CQ_ADMIN].sq_last_status, 17u);
    EXPECT_EQ(merx_aq_sched_elem_list_read(Hw(), 1, buffer, 24, nullptr), MERX_ERR_AQ_ERROR);
    EXPECT_EQ(Hw()->cq[MERX_CQ_ADMIN].sq_last_status, 17u);
    EXPECT_EQ(SchedulerOnly(CommandsFrom(Commands().size() - 3)), (std::vector<uint16_t>{0x0413, 0x0414, 0x0416}));
}

}  // namespace tree_cases
}  // namespace merx_sched_test
