// The 100-gigabit transmit scheduler tree: the firmware's element commands,
// the resource query, each port's mirror built from the default topology,
// node additions, removals and suspension, VSI and queue-group placement per
// traffic class, VSI removal, the burst-size encoding and the clean-up.
#include "merx_sched.h"

#include <cstddef>
#include <cstring>

#include "merx_controlq.h"
#include "merx_os.h"
#include "merx_switch.h"
#include "merx_type.h"

namespace {

// The resource answer of FPGA devices, which have no firmware to ask.
constexpr uint16_t kFpgaLayers = 9;
constexpr uint8_t kFpgaMaxCgds = 8;
constexpr uint16_t kFpgaSiblingGroup = 8;
constexpr uint16_t kFpgaSrlProfiles = 21;
constexpr uint16_t kFpgaNodes[kFpgaLayers] = {21, 64, 128, 256, 512, 1024, 2048, 4096, 16384};
constexpr uint16_t kFpgaRlProfiles[kFpgaLayers] = {21, 32, 32, 32, 64, 128, 256, 512, 1024};

// New generic elements: CIR and EIR of the default profile, weight 1.
constexpr uint8_t kNewNodeSections = MERX_SCHED_VALID_GENERIC | MERX_SCHED_VALID_CIR | MERX_SCHED_VALID_EIR;
constexpr uint16_t kDefaultWeight = 1;

constexpr uint32_t kBurstKilobyteFrom = 2048;
constexpr uint32_t kBurstKilobyteFlag = 0x800;
constexpr uint32_t kBurstSmallUnit = 256;
constexpr uint32_t kBurstSmallCeiling = 2047;

void SchedSetWord(merx_aq_desc* desc, unsigned at, uint16_t value) {
    std::memcpy(reinterpret_cast<uint8_t*>(desc) + at, &value, sizeof(value));
}
void SchedSetByte(merx_aq_desc* desc, unsigned at, uint8_t value) { reinterpret_cast<uint8_t*>(desc)[at] = value; }
uint16_t SchedWord(const merx_aq_desc& desc, unsigned at) {
    uint16_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&desc) + at, sizeof(value));
    return value;
}
uint8_t SchedByte(const merx_aq_desc& desc, unsigned at) { return reinterpret_cast<const uint8_t*>(&desc)[at]; }

uint32_t LastFirmwareAnswer(merx_hw* hw) { return hw->cq[MERX_CQ_ADMIN].sq_last_status; }

// The largest number of children a node of `layer` may have.
uint16_t ChildLimit(const merx_hw* hw, uint32_t layer) {
    return layer < MERX_MAX_SCHED_LAYERS ? hw->layer_child_limit[layer] : 0;
}

merx_sched_tree_node* NewNode(uint8_t layer, uint16_t child_room) {
    auto* node = static_cast<merx_sched_tree_node*>(VEK_ALLOCATE(sizeof(merx_sched_tree_node)));
    if (node == nullptr) return nullptr;
    std::memset(node, 0, sizeof(*node));
    if (child_room != 0) {
        node->children = static_cast<merx_sched_tree_node**>(VEK_ALLOCATE(child_room * sizeof(merx_sched_tree_node*)));
        if (node->children == nullptr) {
            VEK_FREE(node);
            return nullptr;
        }
        std::memset(node->children, 0, child_room * sizeof(merx_sched_tree_node*));
    }
    node->tx_sched_layer = layer;
    node->in_use = 1;
    return node;
}

// No node of the subtree keeps a sibling link to `gone`: a chain whose head
// moved elsewhere must not keep a pointer into freed memory.
void UnlinkSibling(merx_sched_tree_node* start, const merx_sched_tree_node* gone) {
    if (start == nullptr) return;
    if (start->sibling == gone) start->sibling = gone->sibling;
    for (uint32_t i = 0; i < start->num_children; ++i) UnlinkSibling(start->children[i], gone);
}

void AppendToSiblingChain(merx_hw* hw, merx_sched_tree_node* tc_node, merx_sched_tree_node* node, uint8_t layer) {
    merx_sched_tree_node* previous = merx_sched_layer_first(hw, tc_node, layer);
    if (previous == nullptr || previous == node) return;
    while (previous->sibling != nullptr && previous->sibling != node) previous = previous->sibling;
    previous->sibling = node;
}

void FillFpgaAnswer(merx_sched_res_answer* answer) {
    answer->num_phys_layers = kFpgaLayers;
    answer->num_logical_layers = kFpgaLayers;
    answer->flattened_layers = 0;
    answer->max_cgds = kFpgaMaxCgds;
    for (uint32_t k = 0; k < kFpgaLayers; ++k) {
        merx_sched_layer_props& layer = answer->layers[k];
        layer.layer_num = static_cast<uint8_t>(k + 1);
        layer.max_sibl_grp_sz = kFpgaSiblingGroup;
        layer.max_srl_profiles = kFpgaSrlProfiles;
        layer.max_device_nodes = kFpgaNodes[k];
        layer.max_pf_nodes = kFpgaNodes[k];
        layer.max_cir_rl_profiles = kFpgaRlProfiles[k];
        layer.max_eir_rl_profiles = kFpgaRlProfiles[k];
    }
}

// Frees the whole mirror of a port and forgets its root.
void FreeTree(merx_port_info* pi) {
    if (pi->root == nullptr) return;
    merx_free_sched_node(pi, pi->root);
    pi->root = nullptr;
}

// The default topology's leftovers: a leaf at the end of the first path, and
// the first path's nodes from the entry layer down, which software replaces
// with its own.
void PruneDefaults(merx_port_info* pi) {
    merx_hw* hw = pi->hw;
    merx_sched_tree_node* node = pi->root;
    while (node->num_children != 0) node = node->children[0];
    if (node != pi->root && node->info.elem_type == MERX_SCHED_ELEM_LEAF) {
        if (merx_sched_delete_element(hw, node->parent, node->info.node_teid) == MERX_SUCCESS) {
            merx_free_sched_node(pi, node);
        }
    }
    node = pi->root;
    while (node != nullptr) {
        const uint8_t type = node->info.elem_type;
        if (node->tx_sched_layer >= hw->sw_entry_layer && type != MERX_SCHED_ELEM_ROOT_PORT &&
            type != MERX_SCHED_ELEM_TC) {
            merx_free_sched_node(pi, node);
            return;
        }
        node = node->num_children != 0 ? node->children[0] : nullptr;
    }
}

// Makes room for `count` queue contexts of a VSI's traffic class, keeping
// the ones it has.
int32_t EnsureQueueContexts(merx_vsi_ctx* ctx, uint8_t tc, uint16_t count) {
    if (ctx->lan_q_ctx[tc] != nullptr && ctx->num_lan_q_entries[tc] >= count) return MERX_SUCCESS;
    auto* contexts = static_cast<merx_q_ctx*>(VEK_ALLOCATE(count * sizeof(merx_q_ctx)));
    if (contexts == nullptr) return MERX_ERR_NO_MEMORY;
    std::memset(contexts, 0, count * sizeof(merx_q_ctx));
    if (ctx->lan_q_ctx[tc] != nullptr) {
        std::memcpy(contexts, ctx->lan_q_ctx[tc], ctx->num_lan_q_entries[tc] * sizeof(merx_q_ctx));
        VEK_FREE(ctx->lan_q_ctx[tc]);
    }
    ctx->lan_q_ctx[tc] = contexts;
    ctx->num_lan_q_entries[tc] = count;
    return MERX_SUCCESS;
}

// Adds the nodes counted per layer, from `from` to `to`, starting under
// `parent`; each layer's next parent is the first node added on it, or the
// current parent's first child when the layer needed none. The node added
// on `to` is returned through `last`. Nodes get `owner` when `set_owner`.
int32_t AddCountedNodes(merx_port_info* pi, merx_sched_tree_node* tc_node, merx_sched_tree_node* parent, uint32_t from,
                        uint32_t to, const uint16_t* counts, bool set_owner, uint8_t owner,
                        merx_sched_tree_node** last) {
    for (uint32_t layer = from; layer <= to; ++layer) {
        if (parent == nullptr) return MERX_ERR_CFG;
        uint32_t first_teid = 0;
        uint16_t added = 0;
        const int32_t status = merx_sched_add_layer_nodes(pi, tc_node, parent, static_cast<uint8_t>(layer),
                                                          counts[layer], &first_teid, &added);
        if (status != MERX_SUCCESS || added != counts[layer]) return MERX_ERR_CFG;
        if (added != 0) {
            parent = merx_sched_find_node_by_teid(tc_node, first_teid);
            if (set_owner) {
                for (merx_sched_tree_node* node = parent; node != nullptr; node = node->sibling) node->owner = owner;
            }
        } else {
            parent = parent->num_children != 0 ? parent->children[0] : nullptr;
        }
    }
    if (last != nullptr) *last = parent;
    return MERX_SUCCESS;
}

merx_agg_record* AggregatorOf(merx_list_head* link) {
    return reinterpret_cast<merx_agg_record*>(reinterpret_cast<uint8_t*>(link) - offsetof(merx_agg_record, list_entry));
}

merx_agg_vsi_entry* AggregatorVsiOf(merx_list_head* link) {
    return reinterpret_cast<merx_agg_vsi_entry*>(reinterpret_cast<uint8_t*>(link) -
                                                 offsetof(merx_agg_vsi_entry, list_entry));
}

// The first aggregator entry of the VSI goes.
void RemoveAggregatorVsi(merx_hw* hw, uint16_t vsi_handle) {
    if (hw->aggregators.next == nullptr) return;
    for (merx_list_head* a = hw->aggregators.next; a != &hw->aggregators; a = a->next) {
        merx_agg_record* agg = AggregatorOf(a);
        for (merx_list_head* v = agg->agg_vsi_list.next; v != &agg->agg_vsi_list; v = v->next) {
            merx_agg_vsi_entry* entry = AggregatorVsiOf(v);
            if (entry->vsi_handle == vsi_handle) {
                merx_list_del(&entry->list_entry);
                VEK_FREE(entry);
                return;
            }
        }
    }
}

}  // namespace

extern "C" {

// ---- Commands -----------------------------------------------------------------------------

int32_t merx_aq_sched_element_cmd(merx_hw* hw, uint16_t opcode, uint16_t count, void* buffer, uint16_t buffer_size,
                                  uint16_t* processed, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, opcode);
    desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    SchedSetWord(&desc, merx_aqc::sched_elements::kCount, count);
    const int32_t status = merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
    if (status == MERX_SUCCESS && processed != nullptr) *processed = SchedWord(desc, merx_aqc::sched_elements::kProcessed);
    return status;
}

int32_t merx_aq_rl_profile_cmd(merx_hw* hw, uint16_t opcode, uint16_t count, void* buffer, uint16_t buffer_size,
                               uint16_t* processed, merx_sq_cd* cd) {
    return merx_aq_sched_element_cmd(hw, opcode, count, buffer, buffer_size, processed, cd);
}

int32_t merx_aq_query_sched_elems(merx_hw* hw, uint16_t count, void* buffer, uint16_t buffer_size,
                                  uint16_t* processed, merx_sq_cd* cd) {
    return merx_aq_sched_element_cmd(hw, merx_aqc_opc_query_sched_elems, count, buffer, buffer_size, processed, cd);
}

int32_t merx_aq_query_rl_profiles(merx_hw* hw, uint16_t count, void* buffer, uint16_t buffer_size,
                                  merx_sq_cd* cd) {
    return merx_aq_rl_profile_cmd(hw, merx_aqc_opc_query_rl_profiles, count, buffer, buffer_size, nullptr, cd);
}

int32_t merx_aq_get_dflt_topo(merx_hw* hw, uint8_t lport, void* buffer, uint16_t buffer_size, uint8_t* branches,
                              merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_get_dflt_topo);
    desc.flags |= MERX_AQ_FLAG_BUF;
    SchedSetByte(&desc, merx_aqc::default_topology::kLogicalPort, lport);
    const int32_t status = merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
    if (status == MERX_SUCCESS && branches != nullptr) *branches = SchedByte(desc, merx_aqc::default_topology::kBranchCount);
    return status;
}

int32_t merx_aq_query_sched_res(merx_hw* hw, void* buffer, uint16_t buffer_size, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_query_sched_res);
    desc.flags |= MERX_AQ_FLAG_BUF;
    return merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
}

int32_t merx_aq_sched_teid_query(merx_hw* hw, uint32_t teid, void* buffer, uint16_t buffer_size, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_query_node_to_root);
    desc.flags |= MERX_AQ_FLAG_BUF;
    desc.param0 = teid;
    return merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
}

int32_t merx_aq_sched_elem_list(merx_hw* hw, uint16_t count, void* buffer, uint16_t buffer_size, merx_sq_cd* cd) {
    return merx_aq_sched_element_cmd(hw, merx_aqc_opc_cfg_l2_node_cgd, count, buffer, buffer_size, nullptr, cd);
}

int32_t merx_aq_sched_elem_list_read(merx_hw* hw, uint16_t count, void* buffer, uint16_t buffer_size,
                                     merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_read_l2_node_cgd);
    desc.flags |= MERX_AQ_FLAG_RD;
    SchedSetWord(&desc, merx_aqc::sched_elements::kCount, count);
    return merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
}

// A query that the firmware answers without the element is a failure, not
// a success with the caller's record left as it was.
int32_t merx_sched_query_elem(merx_hw* hw, uint32_t teid, merx_sched_element* element) {
    merx_sched_element query;
    std::memset(&query, 0, sizeof(query));
    query.node_teid = teid;
    uint16_t processed = 0;
    int32_t status = merx_aq_query_sched_elems(hw, 1, &query, sizeof(query), &processed, nullptr);
    if (status != MERX_SUCCESS || processed != 1) {
        merx_debug_print(hw, MERX_DBG_SCHED, "query element failed\n");
        return status != MERX_SUCCESS ? status : MERX_ERR_CFG;
    }
    *element = query;
    return MERX_SUCCESS;
}

// ---- Resources and ports ------------------------------------------------------------------

int32_t merx_sched_query_res_alloc(merx_hw* hw) {
    if (hw->sched_layers != nullptr) return MERX_SUCCESS;
    auto* answer = static_cast<merx_sched_res_answer*>(VEK_ALLOCATE(sizeof(merx_sched_res_answer)));
    if (answer == nullptr) return MERX_ERR_NO_MEMORY;
    std::memset(answer, 0, sizeof(*answer));
    if (hw->is_fpga) {
        FillFpgaAnswer(answer);
    } else {
        const int32_t status = merx_aq_query_sched_res(hw, answer, sizeof(*answer), nullptr);
        if (status != MERX_SUCCESS) {
            VEK_FREE(answer);
            return status;
        }
    }
    // The answer has room for 9 layer records, and the child limits one
    // entry per layer.
    const uint16_t layers = answer->num_logical_layers;
    if (layers > MERX_MAX_SCHED_LAYERS) {
        merx_debug_print(hw, MERX_DBG_SCHED, "num_layers unexpected %d\n", layers);
        VEK_FREE(answer);
        return MERX_ERR_INVALID_PARAM;
    }
    hw->num_tx_sched_layers = layers;
    hw->num_tx_sched_phys_layers = answer->num_phys_layers;
    hw->flattened_layers = answer->flattened_layers;
    hw->max_cgds = answer->max_cgds;
    for (uint32_t i = 0; i < MERX_MAX_SCHED_LAYERS; ++i) {
        hw->layer_child_limit[i] = i + 1 < layers ? answer->layers[i + 1].max_sibl_grp_sz : 0;
    }
    const uint32_t bytes = layers * sizeof(merx_sched_layer_props);
    hw->sched_layers = VEK_ALLOCATE(bytes);
    if (hw->sched_layers == nullptr) {
        VEK_FREE(answer);
        return MERX_ERR_NO_MEMORY;
    }
    std::memcpy(hw->sched_layers, answer->layers, bytes);
    VEK_FREE(answer);
    return MERX_SUCCESS;
}

int32_t merx_sched_init_port(merx_port_info* pi) {
    if (pi == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_hw* hw = pi->hw;
    auto* buffer = static_cast<uint8_t*>(VEK_ALLOCATE(MERX_SCHED_TOPO_BYTES));
    if (buffer == nullptr) return MERX_ERR_NO_MEMORY;
    std::memset(buffer, 0, MERX_SCHED_TOPO_BYTES);
    uint8_t branch_count = 0;
    int32_t status = merx_aq_get_dflt_topo(hw, pi->lport, buffer, MERX_SCHED_TOPO_BYTES, &branch_count, nullptr);
    if (status != MERX_SUCCESS) {
        VEK_FREE(buffer);
        return status;
    }
    const auto* branches = reinterpret_cast<const merx_sched_topo_branch*>(buffer);
    if (branch_count < 1 || branch_count > MERX_SCHED_MAX_BRANCHES) {
        merx_debug_print(hw, MERX_DBG_SCHED, "num_branches unexpected %d\n", branch_count);
        VEK_FREE(buffer);
        return MERX_ERR_INVALID_PARAM;
    }
    // Every branch's elements must lie in its 224 bytes.
    for (uint32_t b = 0; b < branch_count; ++b) {
        const uint16_t count = branches[b].num_elems;
        if (count < 1 || count > MERX_SCHED_MAX_BRANCH_ELEMS) {
            merx_debug_print(hw, MERX_DBG_SCHED, "num_elems unexpected %d\n", count);
            VEK_FREE(buffer);
            return MERX_ERR_INVALID_PARAM;
        }
    }
    const merx_sched_topo_branch& first = branches[0];
    const uint16_t first_count = first.num_elems;
    if (first_count > 2 && first.elems[first_count - 1].elem_type == MERX_SCHED_ELEM_LEAF) {
        pi->default_last_teid = first.elems[first_count - 2].node_teid;
    } else {
        pi->default_last_teid = first.elems[first_count - 1].node_teid;
    }
    pi->root = NewNode(0, ChildLimit(hw, 0));
    if (pi->root == nullptr) {
        VEK_FREE(buffer);
        return MERX_ERR_NO_MEMORY;
    }
    pi->root->info = first.elems[0];
    for (uint32_t b = 0; b < branch_count; ++b) {
        for (uint32_t j = 1; j < branches[b].num_elems; ++j) {
            if (first.elems[j].elem_type == MERX_SCHED_ELEM_ENTRY_POINT) hw->sw_entry_layer = static_cast<uint8_t>(j);
            status = merx_sched_add_node(pi, static_cast<uint8_t>(j), &branches[b].elems[j]);
            if (status != MERX_SUCCESS) {
                FreeTree(pi);
                VEK_FREE(buffer);
                return status;
            }
        }
    }
    PruneDefaults(pi);
    pi->sched_state = MERX_SCHED_PORT_STATE_READY;
    merx_init_lock(&pi->sched_lock);
    for (merx_list_head& list : pi->rl_profile_lists) merx_init_list_head(&list);
    VEK_FREE(buffer);
    return MERX_SUCCESS;
}

void merx_sched_port_release(merx_port_info* pi) {
    if (pi == nullptr || pi->sched_state != MERX_SCHED_PORT_STATE_READY) return;
    merx_hw* hw = pi->hw;
    pi->sched_state = 0;
    for (merx_list_head& list : pi->rl_profile_lists) {
        while (!merx_list_empty(&list)) {
            merx_list_head* link = list.next;
            auto* profile = reinterpret_cast<merx_rl_profile*>(reinterpret_cast<uint8_t*>(link) -
                                                               offsetof(merx_rl_profile, list_entry));
            profile->prof_id_ref = 0;
            uint16_t processed = 0;
            const int32_t status = merx_aq_rl_profile_cmd(hw, merx_aqc_opc_remove_rl_profiles, 1, &profile->profile,
                                                          sizeof(profile->profile), &processed, nullptr);
            if (status != MERX_SUCCESS || processed != 1) merx_debug_print(hw, MERX_DBG_SCHED, "Remove rl profile failed\n");
            merx_list_del(link);
            VEK_FREE(profile);
        }
    }
    FreeTree(pi);
    merx_destroy_lock(&pi->sched_lock);
}

void merx_sched_cleanup_all(merx_hw* hw) {
    if (hw == nullptr) return;
    VEK_FREE(hw->sched_layers);
    hw->sched_layers = nullptr;
    if (hw->ports != nullptr) {
        const uint32_t ports = hw->is_multi_port ? hw->port_count : 1;
        for (uint32_t i = 0; i < ports; ++i) merx_sched_port_release(&hw->ports[i]);
    }
    hw->num_tx_sched_layers = 0;
    hw->num_tx_sched_phys_layers = 0;
    hw->flattened_layers = 0;
    hw->max_cgds = 0;
}

void merx_sched_clear_agg(merx_hw* hw) {
    if (hw->aggregators.next == nullptr) return;
    while (!merx_list_empty(&hw->aggregators)) {
        merx_agg_record* agg = AggregatorOf(hw->aggregators.next);
        while (!merx_list_empty(&agg->agg_vsi_list)) {
            merx_agg_vsi_entry* entry = AggregatorVsiOf(agg->agg_vsi_list.next);
            merx_list_del(&entry->list_entry);
            VEK_FREE(entry);
        }
        merx_list_del(&agg->list_entry);
        VEK_FREE(agg);
    }
}

void merx_sched_clear_agg_tc_bitmaps(merx_hw* hw) {
    if (hw->aggregators.next == nullptr || hw->ports == nullptr) return;
    merx_acquire_lock(&hw->ports[0].sched_lock);
    for (merx_list_head* a = hw->aggregators.next; a != &hw->aggregators; a = a->next) {
        merx_agg_record* agg = AggregatorOf(a);
        agg->tc_bitmap = 0;
        for (merx_list_head* v = agg->agg_vsi_list.next; v != &agg->agg_vsi_list; v = v->next) {
            AggregatorVsiOf(v)->tc_bitmap = 0;
        }
    }
    merx_release_lock(&hw->ports[0].sched_lock);
}

int32_t merx_cfg_rl_burst_size(merx_hw* hw, uint32_t bytes) {
    if (bytes < 1 || bytes > MERX_MAX_BURST_SIZE) return MERX_ERR_INVALID_PARAM;
    if (bytes >= kBurstKilobyteFrom) {
        uint32_t kilobytes = bytes / 1024;
        if ((bytes & 0x200) != 0) ++kilobytes;
        hw->rl_burst_size = static_cast<uint16_t>(kBurstKilobyteFlag | kilobytes);
    } else {
        uint32_t rounded = bytes / kBurstSmallUnit * kBurstSmallUnit;
        if ((bytes & 0x80) != 0) rounded += kBurstSmallUnit;
        hw->rl_burst_size = static_cast<uint16_t>(rounded == kBurstKilobyteFrom ? kBurstSmallCeiling : rounded);
    }
    return MERX_SUCCESS;
}

// ---- Lookups ------------------------------------------------------------------------------

merx_sched_tree_node* merx_sched_find_node_by_teid(merx_sched_tree_node* start, uint32_t teid) {
    if (start == nullptr) return nullptr;
    if (start->info.node_teid == teid) return start;
    if (start->num_children == 0 || start->tx_sched_layer > MERX_MAX_SCHED_LAYERS - 1 ||
        start->info.elem_type == MERX_SCHED_ELEM_LEAF) {
        return nullptr;
    }
    for (uint32_t i = 0; i < start->num_children; ++i) {
        if (start->children[i]->info.node_teid == teid) return start->children[i];
    }
    for (uint32_t i = 0; i < start->num_children; ++i) {
        merx_sched_tree_node* found = merx_sched_find_node_by_teid(start->children[i], teid);
        if (found != nullptr) return found;
    }
    return nullptr;
}

merx_sched_tree_node* merx_sched_node_by_teid(merx_port_info* pi, uint32_t teid) {
    merx_acquire_lock(&pi->sched_lock);
    merx_sched_tree_node* node = merx_sched_find_node_by_teid(pi->root, teid);
    merx_release_lock(&pi->sched_lock);
    if (node == nullptr) merx_debug_print(pi->hw, MERX_DBG_SCHED, "Node not found for teid=0x%x\n", teid);
    return node;
}

merx_sched_tree_node* merx_sched_get_tc_node(merx_port_info* pi, uint8_t tc) {
    if (pi == nullptr || pi->root == nullptr) return nullptr;
    for (uint32_t i = 0; i < pi->root->num_children; ++i) {
        if (pi->root->children[i]->tc_num == tc) return pi->root->children[i];
    }
    return nullptr;
}

merx_sched_tree_node* merx_sched_layer_first(merx_hw* hw, merx_sched_tree_node* parent, uint8_t layer) {
    if (parent == nullptr || layer < hw->sw_entry_layer) return nullptr;
    for (uint32_t i = 0; i < parent->num_children; ++i) {
        merx_sched_tree_node* child = parent->children[i];
        if (child == nullptr) continue;
        if (child->tx_sched_layer == layer) return child;
        if (child->num_children != 0) return merx_sched_layer_first(hw, child, layer);
    }
    return nullptr;
}

bool merx_sched_in_subtree(merx_hw* hw, merx_sched_tree_node* base, merx_sched_tree_node* node) {
    for (uint32_t i = 0; i < base->num_children; ++i) {
        merx_sched_tree_node* child = base->children[i];
        if (child == node) return true;
        if (child->tx_sched_layer > node->tx_sched_layer) return false;
        if (merx_sched_in_subtree(hw, child, node)) return true;
    }
    return false;
}

uint8_t merx_sched_vsi_layer(merx_hw* hw) {
    const uint32_t layers = hw->num_tx_sched_layers;
    const uint32_t entry = hw->sw_entry_layer;
    if (layers > 5) return static_cast<uint8_t>(layers - 4 > entry ? layers - 4 : entry);
    return static_cast<uint8_t>(entry);
}

uint8_t merx_sched_agg_layer(merx_hw* hw) {
    const uint32_t layers = hw->num_tx_sched_layers;
    const uint32_t entry = hw->sw_entry_layer;
    if (layers > 7) return static_cast<uint8_t>(layers - 6 > entry ? layers - 6 : entry);
    return static_cast<uint8_t>(entry);
}

uint8_t merx_sched_qgrp_layer(merx_hw* hw) {
    return static_cast<uint8_t>(hw->num_tx_sched_layers >= 2 ? hw->num_tx_sched_layers - 2 : 0);
}

uint8_t merx_sched_leaf_layer(merx_hw* hw) {
    return static_cast<uint8_t>(hw->num_tx_sched_layers >= 1 ? hw->num_tx_sched_layers - 1 : 0);
}

merx_sched_tree_node* merx_sched_vsi_node(merx_hw* hw, merx_sched_tree_node* tc_node, uint16_t vsi_handle) {
    for (merx_sched_tree_node* node = merx_sched_layer_first(hw, tc_node, merx_sched_vsi_layer(hw)); node != nullptr;
         node = node->sibling) {
        if (node->vsi_handle == vsi_handle) return node;
    }
    return nullptr;
}

merx_sched_tree_node* merx_sched_agg_node(merx_hw* hw, merx_sched_tree_node* tc_node, uint32_t agg_id) {
    for (merx_sched_tree_node* node = merx_sched_layer_first(hw, tc_node, merx_sched_agg_layer(hw)); node != nullptr;
         node = node->sibling) {
        if (node->agg_id == agg_id) return node;
    }
    return nullptr;
}

bool merx_sched_has_leaf(merx_sched_tree_node* node) {
    for (uint32_t i = 0; i < node->num_children; ++i) {
        if (merx_sched_has_leaf(node->children[i])) return true;
    }
    return node->info.elem_type == MERX_SCHED_ELEM_LEAF;
}

merx_sched_tree_node* merx_sched_get_free_qparent(merx_port_info* pi, uint16_t vsi_handle, uint8_t tc, uint8_t owner) {
    merx_hw* hw = pi->hw;
    merx_vsi_ctx* ctx = merx_get_vsi_ctx(hw, vsi_handle);
    if (ctx == nullptr || tc >= MERX_MAX_TRAFFIC_CLASS) return nullptr;
    auto* vsi_node = static_cast<merx_sched_tree_node*>(ctx->sched_vsi_node[tc]);
    if (vsi_node == nullptr) return nullptr;
    const uint8_t layer = merx_sched_qgrp_layer(hw);
    const uint16_t limit = ChildLimit(hw, layer);
    for (merx_sched_tree_node* node = merx_sched_layer_first(hw, vsi_node, layer); node != nullptr; node = node->sibling) {
        if (merx_sched_in_subtree(hw, vsi_node, node) && node->num_children < limit && node->owner == owner) {
            return node;
        }
    }
    return nullptr;
}

bool merx_sched_verify_subtree(merx_hw* hw, merx_sched_tree_node* node) {
    for (uint32_t i = 0; i < node->num_children; ++i) {
        if (!merx_sched_verify_subtree(hw, node->children[i])) return false;
    }
    merx_sched_element element;
    if (merx_sched_query_elem(hw, node->info.node_teid, &element) != MERX_SUCCESS) return false;
    if (std::memcmp(&element, &node->info, sizeof(element)) != 0) {
        merx_debug_print(hw, MERX_DBG_SCHED, "Node mismatch for teid=0x%x\n", node->info.node_teid);
        return false;
    }
    return true;
}

// ---- Tree changes -------------------------------------------------------------------------

int32_t merx_sched_add_node(merx_port_info* pi, uint8_t layer, const merx_sched_element* info) {
    merx_hw* hw = pi->hw;
    if (layer >= MERX_MAX_SCHED_LAYERS) return MERX_ERR_INVALID_PARAM;
    merx_sched_tree_node* parent = merx_sched_find_node_by_teid(pi->root, info->parent_teid);
    if (parent == nullptr) {
        merx_debug_print(hw, MERX_DBG_SCHED, "Parent Node not found for parent_teid=0x%x\n", info->parent_teid);
        return MERX_ERR_INVALID_PARAM;
    }
    // The parent's children array has room for its layer's limit only.
    if (parent->num_children >= ChildLimit(hw, parent->tx_sched_layer)) {
        merx_debug_print(hw, MERX_DBG_SCHED, "Parent Node is full for teid=0x%x\n", info->node_teid);
        return MERX_ERR_CFG;
    }
    merx_sched_element element;
    const int32_t status = merx_sched_query_elem(hw, info->node_teid, &element);
    if (status != MERX_SUCCESS) return status;
    merx_sched_tree_node* node = NewNode(layer, ChildLimit(hw, layer));
    if (node == nullptr) return MERX_ERR_NO_MEMORY;
    node->parent = parent;
    node->info = element;
    parent->children[parent->num_children++] = node;
    return MERX_SUCCESS;
}

int32_t merx_sched_add_layer_nodes(merx_port_info* pi, merx_sched_tree_node* tc_node, merx_sched_tree_node* parent,
                                   uint8_t layer, uint16_t count, uint32_t* first_teid, uint16_t* added) {
    merx_hw* hw = pi->hw;
    *added = 0;
    if (count == 0) return MERX_SUCCESS;
    if (parent == nullptr || layer < hw->sw_entry_layer) return MERX_ERR_INVALID_PARAM;
    const uint32_t limit = ChildLimit(hw, parent->tx_sched_layer);
    if (parent->num_children + count <= limit) {
        const uint32_t size = sizeof(merx_sched_group_hdr) + count * sizeof(merx_sched_element);
        auto* buffer = static_cast<uint8_t*>(VEK_ALLOCATE(size));
        if (buffer == nullptr) return MERX_ERR_NO_MEMORY;
        std::memset(buffer, 0, size);
        merx_sched_group_hdr header = {parent->info.node_teid, count, 0};
        std::memcpy(buffer, &header, sizeof(header));
        auto* records = reinterpret_cast<merx_sched_element*>(buffer + sizeof(header));
        for (uint32_t i = 0; i < count; ++i) {
            records[i].parent_teid = parent->info.node_teid;
            records[i].elem_type = MERX_SCHED_ELEM_SE_GENERIC;
            records[i].valid_sections = kNewNodeSections;
            records[i].cir_bw_weight = kDefaultWeight;
            records[i].eir_bw_weight = kDefaultWeight;
        }
        uint16_t groups = 0;
        const int32_t status = merx_aq_sched_element_cmd(hw, merx_aqc_opc_add_sched_elems, 1, buffer,
                                                         static_cast<uint16_t>(size), &groups, nullptr);
        if (status != MERX_SUCCESS || groups != 1) {
            merx_debug_print(hw, MERX_DBG_SCHED, "add node failed FW Error %d\n", LastFirmwareAnswer(hw));
            VEK_FREE(buffer);
            return MERX_ERR_CFG;
        }
        *added = count;
        int32_t result = MERX_SUCCESS;
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t mirrored = merx_sched_add_node(pi, layer, &records[i]);
            if (mirrored != MERX_SUCCESS) {
                merx_debug_print(hw, MERX_DBG_SCHED, "add nodes in SW DB failed status =%d\n", mirrored);
                result = mirrored;
                break;
            }
            merx_sched_tree_node* node = merx_sched_find_node_by_teid(parent, records[i].node_teid);
            if (node == nullptr) {
                merx_debug_print(hw, MERX_DBG_SCHED, "Node is missing for teid =%d\n", records[i].node_teid);
                break;
            }
            node->sibling = nullptr;
            node->tc_num = tc_node->tc_num;
            AppendToSiblingChain(hw, tc_node, node, layer);
            if (i == 0) *first_teid = records[i].node_teid;
        }
        VEK_FREE(buffer);
        return result;
    }
    if (parent == tc_node) return MERX_ERR_CFG;
    // Fill this parent, then go on under its next sibling.
    uint16_t here = 0;
    uint32_t first_here = 0;
    if (parent->num_children < limit) {
        const int32_t status = merx_sched_add_layer_nodes(
            pi, tc_node, parent, layer, static_cast<uint16_t>(limit - parent->num_children), &first_here, &here);
        if (status != MERX_SUCCESS) return status;
        *added = here;
        if (here != 0) *first_teid = first_here;
    }
    uint16_t next = 0;
    uint32_t first_next = 0;
    const int32_t status = merx_sched_add_layer_nodes(pi, tc_node, parent->sibling, layer,
                                                      static_cast<uint16_t>(count - here), &first_next, &next);
    *added = static_cast<uint16_t>(*added + next);
    if (here == 0 && next != 0) *first_teid = first_next;
    return status;
}

int32_t merx_sched_delete_element(merx_hw* hw, merx_sched_tree_node* parent, uint32_t teid) {
    struct {
        merx_sched_group_hdr header;
        uint32_t teid;
    } group = {{parent->info.node_teid, 1, 0}, teid};
    uint16_t processed = 0;
    const int32_t status = merx_aq_sched_element_cmd(hw, merx_aqc_opc_delete_sched_elems, 1, &group, sizeof(group),
                                                     &processed, nullptr);
    if (status != MERX_SUCCESS || processed != 1) {
        merx_debug_print(hw, MERX_DBG_SCHED, "remove node failed FW error %d\n", LastFirmwareAnswer(hw));
    }
    return status;
}

void merx_free_sched_node(merx_port_info* pi, merx_sched_tree_node* node) {
    merx_hw* hw = pi->hw;
    while (node->num_children != 0) merx_free_sched_node(pi, node->children[0]);
    const uint8_t type = node->info.elem_type;
    if (node->tx_sched_layer >= hw->sw_entry_layer && type != MERX_SCHED_ELEM_ROOT_PORT &&
        type != MERX_SCHED_ELEM_TC && type != MERX_SCHED_ELEM_LEAF && node->parent != nullptr) {
        (void)merx_sched_delete_element(hw, node->parent, node->info.node_teid);
    }
    if (merx_sched_tree_node* parent = node->parent; parent != nullptr) {
        for (uint32_t i = 0; i < parent->num_children; ++i) {
            if (parent->children[i] != node) continue;
            for (uint32_t j = i + 1; j < parent->num_children; ++j) parent->children[j - 1] = parent->children[j];
            parent->children[--parent->num_children] = nullptr;
            break;
        }
        if (merx_sched_get_tc_node(pi, node->tc_num) == nullptr) {
            merx_debug_print(hw, MERX_DBG_SCHED, "Invalid TC number %d\n", node->tc_num);
        }
        UnlinkSibling(pi->root, node);
    }
    VEK_FREE(node->children);
    VEK_FREE(node);
}

int32_t merx_sched_suspend_element(merx_hw* hw, uint32_t teid, bool suspend) {
    uint16_t processed = 0;
    const int32_t status = merx_aq_sched_element_cmd(
        hw, suspend ? merx_aqc_opc_suspend_sched_elems : merx_aqc_opc_resume_sched_elems, 1, &teid, sizeof(teid),
        &processed, nullptr);
    if (status != MERX_SUCCESS || processed != 1) merx_debug_print(hw, MERX_DBG_SCHED, "suspend/resume failed\n");
    return status;
}

int32_t merx_sched_cfg_vsi(merx_port_info* pi, uint16_t vsi_handle, uint8_t tc, uint16_t max_queues, uint8_t owner,
                           bool enable) {
    merx_hw* hw = pi->hw;
    merx_debug_print(hw, MERX_DBG_SCHED, "add/config VSI %d\n", vsi_handle);
    merx_sched_tree_node* tc_node = tc < MERX_MAX_TRAFFIC_CLASS ? merx_sched_get_tc_node(pi, tc) : nullptr;
    merx_vsi_ctx* ctx = merx_get_vsi_ctx(hw, vsi_handle);
    if (tc_node == nullptr || ctx == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_sched_tree_node* vsi_node = merx_sched_vsi_node(hw, tc_node, vsi_handle);

    if (!enable) {
        if (vsi_node == nullptr || !vsi_node->in_use) return MERX_SUCCESS;
        const int32_t status = merx_sched_suspend_element(hw, vsi_node->info.node_teid, true);
        if (status == MERX_SUCCESS) vsi_node->in_use = 0;
        return status;
    }

    const uint32_t entry = hw->sw_entry_layer;
    const uint32_t vsi_layer = merx_sched_vsi_layer(hw);
    if (vsi_layer >= MERX_MAX_SCHED_LAYERS) return MERX_ERR_CFG;
    if (vsi_node == nullptr) {
        uint16_t counts[MERX_MAX_SCHED_LAYERS] = {};
        counts[vsi_layer] = 1;
        // Each layer above the VSI layer needs a node unless one of its
        // nodes under this TC has room left.
        for (int32_t layer = static_cast<int32_t>(vsi_layer) - 1; layer >= static_cast<int32_t>(entry); --layer) {
            bool room = false;
            for (merx_sched_tree_node* node = merx_sched_layer_first(hw, tc_node, static_cast<uint8_t>(layer));
                 node != nullptr && !room; node = node->sibling) {
                room = node->num_children < ChildLimit(hw, static_cast<uint32_t>(layer));
            }
            if (room) break;
            counts[layer] = 1;
        }
        merx_sched_tree_node* added = nullptr;
        if (AddCountedNodes(pi, tc_node, tc_node, entry, vsi_layer, counts, false, 0, &added) != MERX_SUCCESS) {
            return MERX_ERR_CFG;
        }
        if (added != nullptr) added->vsi_handle = vsi_handle;
        vsi_node = merx_sched_vsi_node(hw, tc_node, vsi_handle);
        if (vsi_node == nullptr) return MERX_ERR_CFG;
        ctx->sched_vsi_node[tc] = vsi_node;
        vsi_node->in_use = 1;
        ctx->max_lanq[tc] = 0;
    }

    if (ctx->max_lanq[tc] < max_queues) {
        int32_t status = EnsureQueueContexts(ctx, tc, max_queues);
        if (status != MERX_SUCCESS) return status;
        const uint32_t qgrp_layer = merx_sched_qgrp_layer(hw);
        uint16_t counts[MERX_MAX_SCHED_LAYERS] = {};
        uint32_t needed = max_queues;
        for (uint32_t layer = qgrp_layer; layer > vsi_layer && layer < MERX_MAX_SCHED_LAYERS; --layer) {
            const uint32_t limit = ChildLimit(hw, layer);
            if (limit == 0) return MERX_ERR_CFG;
            needed = (needed + limit - 1) / limit;
            if (needed == 0) needed = 1;
            counts[layer] = static_cast<uint16_t>(needed);
        }
        if (qgrp_layer > vsi_layer && qgrp_layer < MERX_MAX_SCHED_LAYERS) {
            status = AddCountedNodes(pi, tc_node, vsi_node, vsi_layer + 1, qgrp_layer, counts, true, owner, nullptr);
            if (status != MERX_SUCCESS) return MERX_ERR_CFG;
        }
        ctx->max_lanq[tc] = max_queues;
    }

    int32_t status = MERX_SUCCESS;
    if (!vsi_node->in_use) {
        status = merx_sched_suspend_element(hw, vsi_node->info.node_teid, false);
        if (status == MERX_SUCCESS) vsi_node->in_use = 1;
    }
    return status;
}

int32_t merx_rm_vsi_lan_cfg(merx_port_info* pi, uint16_t vsi_handle) {
    merx_hw* hw = pi->hw;
    merx_debug_print(hw, MERX_DBG_SCHED, "removing VSI %d\n", vsi_handle);
    merx_vsi_ctx* ctx = merx_get_vsi_ctx(hw, vsi_handle);
    if (ctx == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_acquire_lock(&pi->sched_lock);
    for (uint8_t tc = 0; tc < MERX_MAX_TRAFFIC_CLASS; ++tc) {
        merx_sched_tree_node* tc_node = merx_sched_get_tc_node(pi, tc);
        if (tc_node == nullptr) continue;
        merx_sched_tree_node* vsi_node = merx_sched_vsi_node(hw, tc_node, vsi_handle);
        if (vsi_node == nullptr) continue;
        if (merx_sched_has_leaf(vsi_node)) {
            merx_debug_print(hw, MERX_DBG_SCHED, "VSI has leaf nodes in TC %d\n", tc);
            merx_release_lock(&pi->sched_lock);
            return MERX_ERR_IN_USE;
        }
        for (uint32_t i = 0; i < vsi_node->num_children;) {
            if (vsi_node->children[i]->owner == MERX_SCHED_OWNER_LAN) {
                merx_free_sched_node(pi, vsi_node->children[i]);
            } else {
                ++i;
            }
        }
        if (vsi_node->num_children == 0) {
            merx_free_sched_node(pi, vsi_node);
            ctx->sched_vsi_node[tc] = nullptr;
            RemoveAggregatorVsi(hw, vsi_handle);
        }
        ctx->max_lanq[tc] = 0;
    }
    merx_release_lock(&pi->sched_lock);
    return MERX_SUCCESS;
}

}  // extern "C"
