// Small services of the shared code: differences of free-running counters,
// the per-VSI counter, the firmware-recovery test, the replay of switch and
// scheduler state after a reset, the port lookup, and the scheduler and
// port dumps.
#include <cstdio>
#include <cstring>

#include "merx_bw.h"
#include "merx_os.h"
#include "merx_recipes.h"
#include "merx_switch.h"
#include "merx_type.h"

namespace {

// Measures hardware counters as differences from a saved base, tests the firmware mode, finds
// ports, brings a VSI's state back after a reset and prints the scheduler. These services keep no
// state of their own and work on the merx_hw or merx_port_info passed in. The replay needs an
// order: handle 0 sets up the lists from which later handles are served, and merx_replay_finish
// frees them at the end. The two scheduler dumps differ in source: one walks the driver's node
// tree and queries each node, the other prints a topology fetched with one command.
constexpr uint64_t kDumpPortCategory = 0x4002;
constexpr uint64_t kDumpCounterWrap32 = uint64_t{1} << 32;
constexpr uint64_t kDumpCounterWrap40 = uint64_t{1} << 40;
constexpr uint32_t kDumpFirmwareModeMask = 0x7;
constexpr uint32_t kDumpTextBytes = 128;
// The statistics record's two VSI counters follow its first six.
constexpr unsigned kDumpVsiCounterSlot = 6;

const char* DumpElementType(uint8_t type) {
    switch (type) {
    case 0: return "undefined";
    case 1: return "root port";
    case 2: return "tc";
    case 3: return "se generic";
    case 4: return "sw entry point se";
    case 5: return "leaf";
    case 6: return "se padded";
    default: return "unknown";
    }
}

void DumpTopologyElement(merx_hw* hw, uint32_t index, const merx_sched_element& e) {
    merx_info_print(hw, "\t\telement %d\n", index);
    merx_info_print(hw, "\t\t\tparent TEID %d\n", e.parent_teid);
    merx_info_print(hw, "\t\t\tnode TEID %d\n", e.node_teid);
    merx_info_print(hw, "\t\t\telement type %s\n", DumpElementType(e.elem_type));
    merx_info_print(hw, "\t\t\tvalid sections\n");
    char text[kDumpTextBytes];
    // Each of the low four bits of valid_sections selects one line, so 0x5 prints the generic and
    // the eir lines. The default case can therefore only be bit 3.
    for (uint32_t bit = 0; bit < 4; ++bit) {
        if ((e.valid_sections & (1u << bit)) == 0) continue;
        switch (bit) {
        case 0: std::snprintf(text, sizeof(text), "generic section"); break;
        case 1: std::snprintf(text, sizeof(text), "cir bw:profile id %d, weight %d", e.cir_profile_id, e.cir_bw_weight); break;
        case 2: std::snprintf(text, sizeof(text), "eir bw:profile id %d, weight %d", e.eir_profile_id, e.eir_bw_weight); break;
        default: std::snprintf(text, sizeof(text), "shared bw: rl profile id %d", e.srl_id); break;
        }
        merx_info_print(hw, "\t\t\t\t%s\n", text);
    }
    merx_info_print(hw, "\t\t\tgeneric\n");
    // The generic field is unpacked by bits and printed whether or not valid_sections has bit 0
    // set. For example, 0x4B gives pss from bit 0, priority 5 from bits 1 to 3 and adjustment 2
    // from bits 5 and 6.
    merx_info_print(hw, "\t\t\t\tscheduling mode %s\n", (e.generic & 1) != 0 ? "pss" : "bps");
    merx_info_print(hw, "\t\t\t\tpriority %d\n", (e.generic >> 1) & 0x7);
    merx_info_print(hw, "\t\t\t\tadjustment value %d\n", (e.generic >> 5) & 0x3);
}

}  // namespace

extern "C" {

// Modes 0 and 1 in the low three bits count as normal running; 2 to 7 report recovery.
bool merx_fw_in_recovery(merx_hw* hw) { return (merx_rd32(hw, MERX_GL_MNG_FWSM) & kDumpFirmwareModeMask) > 1; }

// The base is not advanced after the first call, so the delta is the total since the base was
// taken, not since the last call. One wrap is recovered: base 0xFFFFFFF0 and value 0x10 give 0x20.
void merx_stat_delta32(merx_hw* hw, uint32_t reg, bool base_loaded, uint64_t* base, uint64_t* delta) {
    const uint64_t value = merx_rd32(hw, reg);
    // Taking the current value as the base makes the delta below come out as 0 on the first call.
    if (!base_loaded) *base = value;
    *delta = value >= *base ? value - *base : value + kDumpCounterWrap32 - *base;
}

// Same scheme as the 32-bit variant, with the value joined from two registers and a wrap at 2^40:
// base 0xFFFFFFFFF0 and value 0x10 give 0x20.
void merx_stat_delta40(merx_hw* hw, uint32_t high_reg, uint32_t low_reg, bool base_loaded, uint64_t* base,
                       uint64_t* delta) {
    const uint64_t low = merx_rd32(hw, low_reg);
    const uint64_t value = low | (uint64_t{merx_rd32(hw, high_reg)} & 0xFFFF) << 32;
    if (!base_loaded) {
        *base = value;
        *delta = 0;
        return;
    }
    *delta = value >= *base ? value - *base : value + kDumpCounterWrap40 - *base;
    *delta &= kDumpCounterWrap40 - 1;
}

// Adds to the totals in `stats`, which must have at least eight slots and is not touched when
// `collect` is false or the handle is invalid.
void merx_vsi_counter_collect(merx_hw* hw, uint16_t vsi_handle, bool collect, uint64_t* stats) {
    if (!merx_is_vsi_valid(hw, vsi_handle)) return;
    const uint32_t reg = MERX_GLV_REPC_BASE + 4u * merx_get_hw_vsi_num(hw, vsi_handle);
    // Without collection the register is just zeroed, so that the next sample starts from a known
    // point.
    if (!collect) {
        merx_wr32(hw, reg, 0);
        return;
    }
    // The counter holds until it is cleared, so read and clear form one sample.
    const uint32_t value = merx_rd32(hw, reg);
    merx_wr32(hw, reg, 0);
    // One register packs two 16-bit counts: 0x00050003 adds 3 to slot 6 and 5 to slot 7.
    stats[kDumpVsiCounterSlot] += value & 0xFFFF;
    stats[kDumpVsiCounterSlot + 1] += value >> 16;
}

// The result points into hw->ports, so it belongs to the hw and must not be freed by the caller.
merx_port_info* merx_find_port_info(merx_hw* hw, uint8_t lport) {
    if (hw == nullptr || hw->ports == nullptr) return nullptr;
    for (uint32_t i = 0; i < hw->port_count; ++i) {
        if (hw->ports[i].lport == lport) return &hw->ports[i];
    }
    merx_debug_print(hw, kDumpPortCategory, "Port Info not found for port_num=%d\n", lport);
    return nullptr;
}

// Call this after the last VSI has been replayed: it discards the replay lists that
// merx_replay_vsi_state reads.
void merx_replay_finish(merx_hw* hw) {
    merx_free_all_replay_rules(hw);
    merx_sched_replay_agg(hw);
}

// Handle 0 has to come first after a reset. An error returns at once, and the steps already done
// are not undone.
int32_t merx_replay_vsi_state(merx_hw* hw, uint16_t vsi_handle) {
    if (!merx_is_vsi_valid(hw, vsi_handle)) return MERX_ERR_INVALID_PARAM;
    if (vsi_handle == 0) {
        // The first VSI replayed starts the replay: the active rules become
        // the replay lists, from which each VSI's rules are added again.
        merx_free_all_replay_rules(hw);
        // The null tests sit in the loop condition, so a hw without switch data or recipes skips
        // the move and still goes on to the scheduler steps.
        for (uint32_t i = 0; hw->switch_data != nullptr && hw->switch_data->recp_list != nullptr &&
                             i < MERX_MAX_NUM_RECIPES;
             ++i) {
            merx_sw_recipe* recipe = &hw->switch_data->recp_list[i];
            merx_list_replace_init(&recipe->filt_rules, &recipe->filt_replay_rules);
        }
        merx_sched_clear_agg_tc_bitmaps(hw);
        const int32_t status = merx_sched_replay_tc_node_bw(hw);
        if (status != MERX_SUCCESS) return status;
    }
    // Filters go back before the aggregator membership, and a filter failure leaves the aggregator
    // step undone.
    const int32_t status = merx_replay_vsi_fltrs(hw, vsi_handle);
    if (status != MERX_SUCCESS) return status;
    return merx_sched_replay_vsi_agg(hw, vsi_handle);
}

// The recursion visits children before their parent, so leaves are printed first and the root
// last.
void merx_dump_sched_node(merx_hw* hw, merx_sched_tree_node* node) {
    if (node == nullptr) return;
    for (uint32_t i = 0; i < node->num_children; ++i) merx_dump_sched_node(hw, node->children[i]);
    merx_debug_print(hw, MERX_DBG_SCHED, "Node Layer: 0x%x Node TEID: 0x%x ", node->tx_sched_layer,
                     node->info.node_teid);
    merx_debug_print(hw, MERX_DBG_SCHED, "Parent TEID: 0x%x num_children: %d ", node->info.parent_teid,
                     node->num_children);
    merx_debug_print(hw, MERX_DBG_SCHED, "tc_num :0x%x\n", node->tc_num);
    merx_sched_element e;
    // The lines above come from the driver's own node, the ones below from this query. If it
    // fails, the node still shows its software half.
    if (merx_sched_query_elem(hw, node->info.node_teid, &e) != MERX_SUCCESS) return;
    merx_debug_print(hw, MERX_DBG_SCHED, "elem type 0x%x valid sec 0x%x", e.elem_type, e.valid_sections);
    merx_debug_print(hw, MERX_DBG_SCHED, "generic 0x%x Flags 0x%x", e.generic, e.flags);
    merx_debug_print(hw, MERX_DBG_SCHED, "CIR BW Profile id 0x%x alloc 0x%x", e.cir_profile_id, e.cir_bw_weight);
    merx_debug_print(hw, MERX_DBG_SCHED, "EIR BW Profile id 0x%x alloc 0x%x", e.eir_profile_id, e.eir_bw_weight);
    merx_debug_print(hw, MERX_DBG_SCHED, "SRL id alloc 0x%x\n\n", e.srl_id);
}

void merx_dump_sched_tree(merx_port_info* pi) {
    if (pi == nullptr || pi->hw == nullptr || pi->sched_state != MERX_SCHED_PORT_STATE_READY) return;
    // With the category off the walk would print nothing, yet still take the lock and query each
    // node, so it ends here.
    if ((pi->hw->debug_categories & MERX_DBG_SCHED) == 0) return;
    // The lock is held over the whole walk because the recursion follows child pointers that a
    // concurrent change to the tree could invalidate.
    merx_acquire_lock(&pi->sched_lock);
    merx_dump_sched_node(pi->hw, pi->root);
    merx_release_lock(&pi->sched_lock);
}

int32_t merx_dump_sched_topology(merx_port_info* pi) {
    merx_hw* hw = pi->hw;
    auto* buffer = static_cast<uint8_t*>(VEK_ALLOCATE(MERX_SCHED_TOPO_BYTES));
    if (buffer == nullptr) return MERX_ERR_NO_MEMORY;
    std::memset(buffer, 0, MERX_SCHED_TOPO_BYTES);
    uint8_t branches = 0;
    if (merx_aq_get_dflt_topo(hw, pi->lport, buffer, MERX_SCHED_TOPO_BYTES, &branches, nullptr) != MERX_SUCCESS) {
        VEK_FREE(buffer);
        return MERX_ERR_CFG;
    }
    // An unexpected count is just reported; the loop bounds below are what keep the reads inside
    // the buffer.
    if (branches < 2 || branches > MERX_SCHED_MAX_BRANCHES) {
        merx_info_print(hw, "CHECK: num_branches unexpected %d\n", branches);
    }
    merx_info_print(hw, "scheduler tree topology for port %d\n", pi->lport);
    // Only what the buffer holds is read: a count beyond it ends the dump.
    const uint32_t fits = MERX_SCHED_TOPO_BYTES / MERX_SCHED_BRANCH_BYTES;
    for (uint32_t b = 0; b < branches && b < fits; ++b) {
        merx_sched_topo_branch branch;
        // Copying the record out avoids reading it through a cast pointer into a raw byte buffer.
        std::memcpy(&branch, buffer + b * MERX_SCHED_BRANCH_BYTES, sizeof(branch));
        merx_info_print(hw, "\tbranch %d\n", b);
        if (branch.num_elems < 2 || branch.num_elems > MERX_SCHED_MAX_BRANCH_ELEMS) {
            merx_info_print(hw, "CHECK: num_elems unexpected %d\n", branch.num_elems);
        }
        // A branch holds nine element records: a larger count is dumped as
        // far as the branch goes, and the next branch follows.
        const uint32_t elements =
            branch.num_elems < MERX_SCHED_MAX_BRANCH_ELEMS ? branch.num_elems : MERX_SCHED_MAX_BRANCH_ELEMS;
        // A count of 12, for instance, is reported above and then printed as nine elements.
        for (uint32_t i = 0; i < elements; ++i) DumpTopologyElement(hw, i, branch.elems[i]);
    }
    VEK_FREE(buffer);
    return MERX_SUCCESS;
}

// `pi` and its hw are used without a null test, so the caller must pass a port that is set up.
void merx_dump_port_info(merx_port_info* pi) {
    merx_hw* hw = pi->hw;
    if (hw->is_multi_port) merx_info_print(hw, "\tphys_port = %d\n", pi->phys_port);
    merx_info_print(hw, "\tvirt_port = %d\n", pi->lport);
    merx_info_print(hw, "\tswid = %d\n", pi->sw_id);
    merx_info_print(hw, "\tdflt_vsi = %d\n", pi->dflt_vsi_num);
    merx_info_print(hw, "\t%s_num = %d\n", pi->is_vf ? "vf" : "pf", pi->pf_vf_num);
    merx_info_print(hw, "\tlast_node_teid = %d\n", pi->default_last_teid);
    merx_info_print(hw, "\tmedia_type = %d\n", pi->media_type);
    const uint8_t* m = pi->mac_addr;
    merx_info_print(hw, "\tmac_addr: %02x:%02x:%02x:%02x:%02x:%02x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
}

}  // extern "C"
