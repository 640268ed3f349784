// Bandwidth of the transmit scheduler's nodes. A rate limit is a firmware
// profile of one layer; nodes with the same limit on that layer share it
// (reference count), and profiles nobody uses are deleted at the start of
// the next limit change. Settings are saved per queue, VSI, aggregator and
// TC so that they can be replayed after a reset, when the firmware has
// forgotten them. Aggregators group VSIs under a node of their own per TC.
#include <cstddef>
#include <cstring>

#include "merx_bw.h"
#include "merx_os.h"
#include "merx_switch.h"
#include "merx_type.h"

namespace {

// Clock rate from which BwEncode derives its prescaled rates and wake-up times. BwEncode also
// contains this number times 10000 as a literal, so the two have to change together.
constexpr uint64_t kBwClock = 446000000;
// Stands for "no profile" when a node is queried, and asks merx_sched_node_profile to take a
// shared limit away.
constexpr uint16_t kBwInvalidProfile = 0xFFFF;
// Returned when no layer can hold the limit. It matches no real layer or neighbouring layer, so
// BwSharedLayerFits turns it into a refusal.
constexpr uint8_t kBwNoLayer = 0xFF;

// The lists link the list_entry members, so the record is found by stepping back by that member's
// offset. The link must belong to a real record: passing the list head itself would yield a bogus
// pointer.
merx_rl_profile* BwProfileOf(merx_list_head* link) {
    return reinterpret_cast<merx_rl_profile*>(reinterpret_cast<uint8_t*>(link) - offsetof(merx_rl_profile, list_entry));
}
merx_agg_record* BwAggOf(merx_list_head* link) {
    return reinterpret_cast<merx_agg_record*>(reinterpret_cast<uint8_t*>(link) - offsetof(merx_agg_record, list_entry));
}
merx_agg_vsi_entry* BwAggVsiOf(merx_list_head* link) {
    return reinterpret_cast<merx_agg_vsi_entry*>(reinterpret_cast<uint8_t*>(link) -
                                                 offsetof(merx_agg_vsi_entry, list_entry));
}

// A layer outside the table gets a limit of 0, which callers see as "no room" rather than reading
// past the array.
uint16_t BwChildLimit(const merx_hw* hw, uint32_t layer) {
    return layer < MERX_MAX_SCHED_LAYERS ? hw->layer_child_limit[layer] : 0;
}

// Null covers both a table that has not been loaded and a layer beyond the ones in use. Callers
// may therefore ask about the layer below or above without checking the range first.
const merx_sched_layer_props* BwLayerProps(const merx_hw* hw, uint8_t layer) {
    if (hw->sched_layers == nullptr || layer >= hw->num_tx_sched_layers || layer >= MERX_MAX_SCHED_LAYERS) return nullptr;
    return &static_cast<const merx_sched_layer_props*>(hw->sched_layers)[layer];
}

// The profile encoding of a bandwidth in kilobits per second: the first
// prescaler whose multiplier is above 128 keeps the most precision.
bool BwEncode(uint32_t bw, uint16_t* encode, uint16_t* multiplier, uint16_t* wake_up) {
    // Widened to 64 bits because b * 1250000 below would overflow 32 bits from a bandwidth of 3436
    // on.
    const uint64_t b = bw;
    bool found = false;
    for (uint32_t i = 0; i < 64; ++i) {
        const uint64_t rate = kBwClock / ((uint64_t{1} << i) * 32);
        // The rate reaches 0 at i = 24. Stopping there avoids dividing by it below, and also keeps
        // i away from 59, where the 64-bit product would wrap to zero.
        if (rate == 0) break;  // the rate only falls from here on
        // Fixed-point division with four decimal digits, rounded to nearest. For 1000000 kbps the
        // multiplier is 9 at i = 0, 18, 36 and 72 at the next steps and 143 at i = 4, so the
        // result is encode 4 with multiplier 143.
        const uint64_t m = (b * 1250000 / rate + 5000) / 10000;
        if (m > 128) {
            *encode = static_cast<uint16_t>(i);
            *multiplier = static_cast<uint16_t>(m);
            found = true;
            break;
        }
    }
    // A bandwidth of 0 or 1 never gets a multiplier above 128 and leaves here, which also protects
    // the divisions by b below.
    if (!found) return false;
    // Clock ticks per byte, as b * 125 is the bandwidth in bytes per second. At 1000000 kbps this
    // is 446000000 / 125000000, giving 3 and a remainder for the fraction.
    const uint64_t w = kBwClock / (b * 125);
    // Short times keep nine fraction bits: at 1000000 kbps, w = 3 and f = 5680, which becomes 5681
    // and then 290, so the value is 3 * 512 + 290 = 1826. Longer times keep whole ticks and set
    // the top bit: 10000 kbps gives 356, stored as 0x8164.
    if (w < 64) {
        // The fraction in ten-thousandths, rounded up past one half.
        uint64_t f = 4460000000000ull / (b * 125) - w * 10000;
        if (f > 5000) ++f;
        *wake_up = static_cast<uint16_t>((w << 9) | ((f * 512 / 10000) & 0x1FF));
    } else {
        *wake_up = static_cast<uint16_t>(w | 0x8000);
    }
    return true;
}

// The node's profile of a type, or 0xFFFF when its section is not set.
uint16_t BwCurrentProfile(const merx_sched_tree_node* node, uint8_t type) {
    const merx_sched_element& e = node->info;
    // The valid bit is checked first because an id field can outlive its section: setting a shared
    // limit clears the EIR bit but leaves the EIR id in place.
    switch (type) {
    case MERX_RL_CIR: return (e.valid_sections & MERX_SCHED_VALID_CIR) ? e.cir_profile_id : kBwInvalidProfile;
    case MERX_RL_EIR: return (e.valid_sections & MERX_SCHED_VALID_EIR) ? e.eir_profile_id : kBwInvalidProfile;
    case MERX_RL_SHARED: return (e.valid_sections & MERX_SCHED_VALID_SHARED) ? e.srl_id : kBwInvalidProfile;
    default: return kBwInvalidProfile;
    }
}

merx_rl_profile* BwFindProfile(merx_port_info* pi, uint8_t layer, uint8_t profile_type, uint32_t bw) {
    merx_list_head* list = &pi->rl_profile_lists[layer];
    // The lists are initialised when their first profile is added, so a null link means that this
    // layer never had one.
    if (list->next == nullptr) return nullptr;
    for (merx_list_head* link = list->next; link != list; link = link->next) {
        merx_rl_profile* p = BwProfileOf(link);
        // The low two bits of the flags hold the profile type. Type and bandwidth must both match,
        // as the same rate used for CIR and for EIR needs two profiles.
        if ((p->profile.flags & 0x3) == profile_type && p->bw == bw) return p;
    }
    return nullptr;
}

// Returns an existing profile of the same layer, type and bandwidth, or creates one in the
// firmware and lists it. The reference count is left alone in both cases; merx_sched_node_limit
// raises it once a node really uses the profile.
merx_rl_profile* BwAddProfile(merx_port_info* pi, uint8_t layer, uint8_t profile_type, uint32_t bw) {
    merx_hw* hw = pi->hw;
    merx_rl_profile* found = BwFindProfile(pi, layer, profile_type, bw);
    if (found != nullptr) return found;
    // The range applies to new profiles, and values outside it are refused before memory or
    // firmware is involved.
    if (bw < MERX_RL_MIN_KBPS || bw > MERX_RL_MAX_KBPS) return nullptr;
    uint16_t encode = 0, multiplier = 0, wake_up = 0;
    if (!BwEncode(bw, &encode, &multiplier, &wake_up)) return nullptr;
    auto* p = static_cast<merx_rl_profile*>(VEK_ALLOCATE(sizeof(merx_rl_profile)));
    if (p == nullptr) return nullptr;
    std::memset(p, 0, sizeof(*p));
    p->bw = bw;
    // The firmware counts levels from one, the driver counts layers from zero: layer 4 is sent as
    // level 5.
    p->profile.level = static_cast<uint8_t>(layer + 1);
    p->profile.flags = profile_type;
    p->profile.max_burst_size = hw->rl_burst_size;
    p->profile.rl_multiply = multiplier;
    p->profile.wake_up_calc = wake_up;
    p->profile.rl_encode = encode;
    uint16_t processed = 0;
    // The command works directly on the record's own profile, so the id that the firmware assigns
    // lands where merx_sched_node_limit later reads it.
    const int32_t status = merx_aq_rl_profile_cmd(hw, merx_aqc_opc_add_rl_profiles, 1, &p->profile,
                                                  sizeof(p->profile), &processed, nullptr);
    // The record is not linked yet at this point, so freeing it is all the cleanup needed.
    if (status != MERX_SUCCESS || processed != 1) {
        VEK_FREE(p);
        return nullptr;
    }
    p->prof_id_ref = 0;
    // A head initialised later than this would lose the entry, and one initialised again would
    // drop the whole list.
    if (pi->rl_profile_lists[layer].next == nullptr) merx_init_list_head(&pi->rl_profile_lists[layer]);
    merx_list_add_tail(&p->list_entry, &pi->rl_profile_lists[layer]);
    return p;
}

// The range check keeps a bad TC number away from the tree lookup; callers get null, just as for a
// TC without a node.
merx_sched_tree_node* BwTcNode(merx_port_info* pi, uint8_t tc) {
    return tc < MERX_MAX_TRAFFIC_CLASS ? merx_sched_get_tc_node(pi, tc) : nullptr;
}

// A VSI's node under a TC: the one its context keeps, which stays right
// when a move takes the node off the first path of its layer.
merx_sched_tree_node* BwVsiNode(merx_hw* hw, merx_sched_tree_node* tc_node, uint16_t vsi_handle) {
    merx_vsi_ctx* ctx = merx_get_vsi_ctx(hw, vsi_handle);
    // The node's own TC number indexes the context, so it is checked against the array size before
    // use.
    if (ctx != nullptr && tc_node->tc_num < MERX_MAX_TRAFFIC_CLASS &&
        ctx->sched_vsi_node[tc_node->tc_num] != nullptr) {
        return static_cast<merx_sched_tree_node*>(ctx->sched_vsi_node[tc_node->tc_num]);
    }
    // Reached when the context is missing or holds no node for this TC; the tree is then searched
    // instead.
    return merx_sched_vsi_node(hw, tc_node, vsi_handle);
}

merx_agg_record* BwFindAgg(merx_hw* hw, uint32_t agg_id) {
    // The list head is initialised by merx_agg_setup, so before the first aggregator exists there
    // is nothing to walk.
    if (hw->aggregators.next == nullptr) return nullptr;
    for (merx_list_head* a = hw->aggregators.next; a != &hw->aggregators; a = a->next) {
        if (BwAggOf(a)->agg_id == agg_id) return BwAggOf(a);
    }
    return nullptr;
}

merx_agg_vsi_entry* BwFindAggVsi(merx_agg_record* agg, uint16_t vsi_handle) {
    for (merx_list_head* v = agg->agg_vsi_list.next; v != &agg->agg_vsi_list; v = v->next) {
        if (BwAggVsiOf(v)->vsi_handle == vsi_handle) return BwAggVsiOf(v);
    }
    return nullptr;
}

// A limit kept for replay: setting EIR drops the shared limit and the other
// way round, the default value clears its flag.
int32_t BwSave(merx_bw_saved* bw, uint8_t type, uint32_t value) {
    // On reset the stored value becomes 0 and the flag is cleared. Replay looks at the flag, so a
    // cleared limit is skipped and not replayed as a limit of 0.
    const bool reset = value == MERX_BW_DEFAULT;
    switch (type) {
    case MERX_RL_CIR:
        bw->cir_bw = reset ? 0 : value;
        bw->flags = reset ? bw->flags & ~MERX_BW_SAVED_CIR : bw->flags | MERX_BW_SAVED_CIR;
        return MERX_SUCCESS;
    case MERX_RL_EIR:
        bw->shared_bw = 0;
        bw->flags &= ~MERX_BW_SAVED_SHARED;
        bw->eir_bw = reset ? 0 : value;
        bw->flags = reset ? bw->flags & ~MERX_BW_SAVED_EIR : bw->flags | MERX_BW_SAVED_EIR;
        return MERX_SUCCESS;
    case MERX_RL_SHARED:
        bw->eir_bw = 0;
        bw->flags &= ~MERX_BW_SAVED_EIR;
        bw->shared_bw = reset ? 0 : value;
        bw->flags = reset ? bw->flags & ~MERX_BW_SAVED_SHARED : bw->flags | MERX_BW_SAVED_SHARED;
        return MERX_SUCCESS;
    default: return MERX_ERR_INVALID_PARAM;
    }
}

int32_t BwSaveWeight(merx_bw_saved* bw, uint8_t type, uint16_t weight) {
    // A weight of 0 clears the flag, so replay leaves the node's weight alone. There is no shared
    // weight, and other types are refused without touching the record.
    if (type == MERX_RL_CIR) {
        bw->cir_weight = weight;
        bw->flags = weight == 0 ? bw->flags & ~MERX_BW_SAVED_CIR_WEIGHT : bw->flags | MERX_BW_SAVED_CIR_WEIGHT;
        return MERX_SUCCESS;
    }
    if (type == MERX_RL_EIR) {
        bw->eir_weight = weight;
        bw->flags = weight == 0 ? bw->flags & ~MERX_BW_SAVED_EIR_WEIGHT : bw->flags | MERX_BW_SAVED_EIR_WEIGHT;
        return MERX_SUCCESS;
    }
    return MERX_ERR_INVALID_PARAM;
}

// A shared limit lives on the node's layer, or on the one below it when
// the node has exactly one child, or the one above when its parent has.
bool BwSharedLayerFits(merx_port_info* pi, merx_sched_tree_node* node) {
    // With no suitable layer the result is 0xFF, which fails the three tests below. The
    // single-child conditions matter because a limit placed on a neighbouring node would otherwise
    // also hold back that node's other children.
    const uint8_t layer = merx_rl_profile_layer(pi, MERX_RL_SHARED, node->tx_sched_layer);
    if (layer == node->tx_sched_layer) return true;
    if (layer == node->tx_sched_layer + 1 && node->num_children == 1) return true;
    return layer + 1 == node->tx_sched_layer && node->parent != nullptr && node->parent->num_children == 1;
}

int32_t BwQueueNode(merx_port_info* pi, uint32_t q_teid, merx_sched_tree_node** node) {
    *node = merx_sched_find_node_by_teid(pi->root, q_teid);
    if (*node == nullptr) {
        merx_debug_print(pi->hw, MERX_DBG_SCHED, "Wrong q_id\n");
        return MERX_ERR_INVALID_PARAM;
    }
    // The lookup searches the whole tree and can hit an inner node, so the element type decides
    // whether the TEID really names a queue.
    return (*node)->info.elem_type == MERX_SCHED_ELEM_LEAF ? MERX_SUCCESS : MERX_ERR_INVALID_PARAM;
}

// The lookup, the layer check and the change run under one hold of the scheduler lock, so the node
// cannot be removed between them by code that takes the same lock. A status set by one step makes
// the later steps fall through to the release.
int32_t BwQueueLimit(merx_port_info* pi, uint32_t q_teid, uint8_t type, uint32_t bw) {
    merx_acquire_lock(&pi->sched_lock);
    merx_sched_tree_node* node = nullptr;
    int32_t status = BwQueueNode(pi, q_teid, &node);
    if (status == MERX_SUCCESS && type == MERX_RL_SHARED && !BwSharedLayerFits(pi, node)) status = MERX_ERR_CFG;
    if (status == MERX_SUCCESS) status = merx_sched_node_limit(pi, node, type, bw);
    merx_release_lock(&pi->sched_lock);
    return status;
}

int32_t BwTcLimit(merx_port_info* pi, uint8_t tc, uint8_t type, uint32_t bw) {
    if (tc >= MERX_MAX_TRAFFIC_CLASS) return MERX_ERR_INVALID_PARAM;
    merx_acquire_lock(&pi->sched_lock);
    merx_sched_tree_node* tc_node = BwTcNode(pi, tc);
    int32_t status = tc_node == nullptr ? MERX_ERR_INVALID_PARAM : merx_sched_node_limit(pi, tc_node, type, bw);
    // Saved after the node accepted the limit, so a refused value is never replayed. The default
    // value comes through here too and clears the saved flag.
    if (status == MERX_SUCCESS) status = BwSave(&pi->hw->tc_bw_saved[tc], type, bw);
    merx_release_lock(&pi->sched_lock);
    return status;
}

// The node a TC limit names: an aggregator's, a VSI's, a queue's parent or
// a queue's.
merx_sched_tree_node* BwKindNode(merx_port_info* pi, uint32_t id, uint8_t kind, uint8_t tc) {
    merx_hw* hw = pi->hw;
    merx_sched_tree_node* tc_node = BwTcNode(pi, tc);
    if (tc_node == nullptr) return nullptr;
    switch (kind) {
    case MERX_SCHED_NODE_AGG: return merx_sched_agg_node(hw, tc_node, id);
    case MERX_SCHED_NODE_VSI: {
        // The id is 32 bits wide because it may also be an aggregator id or a TEID. Without the
        // range test, 0x10005 would be cut down to VSI handle 5 and change the wrong VSI.
        if (id > 0xFFFF || !merx_is_vsi_valid(hw, static_cast<uint16_t>(id))) return nullptr;
        // Can be null when the VSI has no node on this TC. Unlike BwVsiNode, this path does not
        // search the tree as a second try.
        return static_cast<merx_sched_tree_node*>(merx_get_vsi_ctx(hw, static_cast<uint16_t>(id))->sched_vsi_node[tc]);
    }
    case MERX_SCHED_NODE_QUEUE_PARENT: {
        merx_sched_tree_node* queue = merx_sched_find_node_by_teid(pi->root, id);
        return queue != nullptr ? queue->parent : nullptr;
    }
    case MERX_SCHED_NODE_QUEUE: return merx_sched_find_node_by_teid(pi->root, id);
    default: return nullptr;
    }
}

// A shared limit of an aggregator or VSI on every TC: each node must be
// able to carry it before any is changed.
int32_t BwSharedForAll(merx_port_info* pi, uint32_t id, uint8_t kind, uint32_t bw) {
    // Held across both passes, so the nodes checked in the first are still the ones changed in the
    // second.
    merx_acquire_lock(&pi->sched_lock);
    int32_t status = MERX_SUCCESS;
    for (uint8_t tc = 0; tc < MERX_MAX_TRAFFIC_CLASS && status == MERX_SUCCESS; ++tc) {
        merx_sched_tree_node* node = BwKindNode(pi, id, kind, tc);
        if (node != nullptr && !BwSharedLayerFits(pi, node)) status = MERX_ERR_CFG;
    }
    for (uint8_t tc = 0; tc < MERX_MAX_TRAFFIC_CLASS && status == MERX_SUCCESS; ++tc) {
        merx_sched_tree_node* node = BwKindNode(pi, id, kind, tc);
        // TCs on which the object has no node are passed over; when it has none at all, the call
        // succeeds without changing anything.
        if (node == nullptr) continue;
        status = merx_sched_node_limit(pi, node, MERX_RL_SHARED, bw);
        // The first pass rules out layer problems, but the firmware can still refuse here. TCs
        // handled before that keep their new limit and their saved value.
        if (status != MERX_SUCCESS) break;
        // The save functions take no lock themselves and can therefore be called while it is held.
        if (kind == MERX_SCHED_NODE_AGG) {
            status = merx_agg_limit_save(pi, id, tc, MERX_RL_SHARED, bw);
        } else {
            status = merx_vsi_limit_save(pi, static_cast<uint16_t>(id), tc, MERX_RL_SHARED, bw);
        }
    }
    merx_release_lock(&pi->sched_lock);
    return status;
}

// The aggregator's node count on each layer between the entry layer and
// its own: a layer needs one more node when none of its nodes under the TC
// has a free child slot.
bool BwLayerHasRoom(merx_hw* hw, merx_sched_tree_node* tc_node, uint8_t layer) {
    // An out-of-range layer has a limit of 0, so no node counts as having room.
    const uint16_t limit = BwChildLimit(hw, layer);
    for (merx_sched_tree_node* n = merx_sched_layer_first(hw, tc_node, layer); n != nullptr; n = n->sibling) {
        if (n->num_children < limit) return true;
    }
    return false;
}

int32_t BwAggAddTc(merx_port_info* pi, merx_agg_record* agg, uint8_t tc) {
    merx_hw* hw = pi->hw;
    merx_sched_tree_node* tc_node = BwTcNode(pi, tc);
    if (tc_node == nullptr) return MERX_ERR_CFG;
    // When the tree already has the aggregator's node, just the TC bit at the end has to be set.
    if (merx_sched_agg_node(hw, tc_node, agg->agg_id) == nullptr) {
        const uint8_t agg_layer = merx_sched_agg_layer(hw);
        uint16_t counts[MERX_MAX_SCHED_LAYERS] = {};
        if (agg_layer >= MERX_MAX_SCHED_LAYERS) return MERX_ERR_CFG;
        // The aggregator needs a node of its own in any case; the layers above it get one where
        // they are full. With entry layer 3, aggregator layer 5, room on layer 3 and none on layer
        // 4, the counts are 0, 1 and 1.
        counts[agg_layer] = 1;
        for (uint8_t layer = hw->sw_entry_layer; layer < agg_layer; ++layer) {
            if (!BwLayerHasRoom(hw, tc_node, layer)) counts[layer] = 1;
        }
        merx_sched_tree_node* parent = tc_node;
        // Goes top down because a new node needs its parent's TEID. A layer with a count adds a
        // node and continues below it; a layer with count 0 adds nothing and continues at the
        // first child.
        for (uint8_t layer = hw->sw_entry_layer; layer <= agg_layer; ++layer) {
            if (parent == nullptr) return MERX_ERR_CFG;
            uint32_t first = 0;
            uint16_t added = 0;
            const int32_t status = merx_sched_add_layer_nodes(pi, tc_node, parent, layer, counts[layer], &first, &added);
            if (status != MERX_SUCCESS || added != counts[layer]) return MERX_ERR_CFG;
            if (counts[layer] != 0) {
                // The firmware hands out the TEID, so the new node has to be looked up before it
                // can serve as the parent of the next layer.
                parent = merx_sched_find_node_by_teid(tc_node, first);
                if (parent == nullptr) return MERX_ERR_CFG;
                // The id goes on the aggregator layer's node; nodes added on the way down are mere
                // carriers and get none here.
                if (layer == agg_layer) parent->agg_id = agg->agg_id;
            } else {
                parent = parent->num_children != 0 ? parent->children[0] : nullptr;
            }
        }
    }
    // Set last, so a failure above leaves the TC marked as not set up and a later merx_agg_setup
    // tries it again.
    agg->tc_bitmap |= 1u << tc;
    return MERX_SUCCESS;
}

void BwFreeAggVsiEntry(merx_agg_vsi_entry* entry) {
    // The links live inside the entry, so it must leave the list before its memory goes. A loop
    // over the list has to fetch the next link before calling this.
    merx_list_del(&entry->list_entry);
    VEK_FREE(entry);
}

// Moves the VSI node under a new parent, in the firmware and in the mirror.
int32_t BwMoveVsiNode(merx_hw* hw, merx_sched_tree_node* vsi_node, merx_sched_tree_node* new_parent) {
    // Tested before the command is sent, so a full parent leaves firmware and mirror unchanged.
    // With a limit of 8, a parent that has 8 children gives 9 > 8 and the move is refused.
    if (new_parent->num_children + 1 > BwChildLimit(hw, new_parent->tx_sched_layer)) return MERX_ERR_AQ_FULL;
    merx_sched_tree_node* old_parent = vsi_node->parent;
    // The firmware expects the header directly followed by the TEIDs to move: old parent, new
    // parent, a count of one, a zero, then the VSI node's TEID.
    struct {
        merx_sched_move_hdr header;
        uint32_t teid;
    } group = {{vsi_node->info.parent_teid, new_parent->info.node_teid, 1, 0}, vsi_node->info.node_teid};
    uint16_t moved = 0;
    const int32_t status = merx_aq_sched_element_cmd(hw, merx_aqc_opc_move_sched_elems, 1, &group, sizeof(group),
                                                     &moved, nullptr);
    if (status != MERX_SUCCESS && moved != 1) return MERX_ERR_CFG;
    if (old_parent != nullptr) {
        // The children array has no gaps, and num_children marks its end. Removing the first of A,
        // B, C shifts the others to B, C and clears the slot that became free.
        for (uint32_t i = 0; i < old_parent->num_children; ++i) {
            if (old_parent->children[i] != vsi_node) continue;
            for (uint32_t j = i + 1; j < old_parent->num_children; ++j) old_parent->children[j - 1] = old_parent->children[j];
            old_parent->children[--old_parent->num_children] = nullptr;
            break;
        }
    }
    new_parent->children[new_parent->num_children++] = vsi_node;
    // Parent pointer and parent TEID must change together: the next move sends the TEID as its
    // source parent.
    vsi_node->parent = new_parent;
    vsi_node->info.parent_teid = new_parent->info.node_teid;
    return status;
}

}  // namespace

extern "C" {

// ---- Node settings ------------------------------------------------------------------------

int32_t merx_sched_element_update(merx_hw* hw, merx_sched_tree_node* node, const merx_sched_element* info) {
    // Parent, type and flags go out as zero, and the TEID comes from the node, whatever info
    // contains. A caller can therefore pass an edited copy of node->info without cleaning it up.
    merx_sched_element element = *info;
    element.parent_teid = 0;
    element.elem_type = 0;
    element.flags = 0;
    element.node_teid = node->info.node_teid;
    uint16_t processed = 0;
    const int32_t status = merx_aq_sched_element_cmd(hw, merx_aqc_opc_cfg_sched_elems, 1, &element, sizeof(element),
                                                     &processed, nullptr);
    // Returning before the mirror is touched keeps node->info equal to what the firmware last
    // accepted.
    if (status != MERX_SUCCESS || processed != 1) {
        merx_debug_print(hw, MERX_DBG_SCHED, "Config sched elem error\n");
        return MERX_ERR_CFG;
    }
    // Everything after the two TEIDs, the element type and the flags.
    node->info.valid_sections = info->valid_sections;
    node->info.generic = info->generic;
    node->info.cir_profile_id = info->cir_profile_id;
    node->info.cir_bw_weight = info->cir_bw_weight;
    node->info.eir_profile_id = info->eir_profile_id;
    node->info.eir_bw_weight = info->eir_bw_weight;
    node->info.srl_id = info->srl_id;
    return MERX_SUCCESS;
}

// Works on a copy of the node's current settings, so the profile ids and the other weight are sent
// again unchanged. The section is marked valid as well, since the weight lies in it.
int32_t merx_sched_node_weight(merx_hw* hw, merx_sched_tree_node* node, uint8_t type, uint16_t weight) {
    merx_sched_element info = node->info;
    if (type == MERX_RL_CIR) {
        info.valid_sections |= MERX_SCHED_VALID_CIR;
        info.cir_bw_weight = weight;
    } else if (type == MERX_RL_EIR) {
        info.valid_sections |= MERX_SCHED_VALID_EIR;
        info.eir_bw_weight = weight;
    } else {
        return MERX_ERR_INVALID_PARAM;
    }
    return merx_sched_element_update(hw, node, &info);
}

int32_t merx_sched_node_profile(merx_hw* hw, merx_sched_tree_node* node, uint8_t type, uint16_t profile_id) {
    // Edits a copy, so the early returns below leave the node as it was.
    merx_sched_element info = node->info;
    switch (type) {
    case MERX_RL_CIR:
        info.valid_sections |= MERX_SCHED_VALID_CIR;
        info.cir_profile_id = profile_id;
        break;
    case MERX_RL_EIR:
        // EIR and a shared limit exclude each other.
        if (info.valid_sections & MERX_SCHED_VALID_SHARED) return MERX_ERR_CFG;
        info.valid_sections |= MERX_SCHED_VALID_EIR;
        info.eir_profile_id = profile_id;
        break;
    case MERX_RL_SHARED:
        if (profile_id == kBwInvalidProfile) {
            // Back to no shared limit and the default EIR profile.
            info.valid_sections &= static_cast<uint8_t>(~(MERX_SCHED_VALID_SHARED | MERX_SCHED_VALID_EIR));
            info.srl_id = 0;
            info.eir_profile_id = 0;
            info.valid_sections |= MERX_SCHED_VALID_EIR;
        } else {
            // Profile 0 is the default EIR and does not block a shared limit, any other does.
            // merx_sched_node_limit therefore puts EIR back to its default before it sets a shared
            // limit.
            if ((info.valid_sections & MERX_SCHED_VALID_EIR) && info.eir_profile_id != 0) return MERX_ERR_CFG;
            // The EIR and shared sections must not both be valid. The EIR weight stays in its
            // field, unused until the section returns.
            info.valid_sections &= static_cast<uint8_t>(~MERX_SCHED_VALID_EIR);
            info.valid_sections |= MERX_SCHED_VALID_SHARED;
            info.srl_id = profile_id;
        }
        break;
    default: return MERX_ERR_INVALID_PARAM;
    }
    return merx_sched_element_update(hw, node, &info);
}

int32_t merx_sched_node_priority(merx_hw* hw, merx_sched_tree_node* node, uint8_t priority) {
    merx_sched_element info = node->info;
    info.valid_sections |= MERX_SCHED_VALID_GENERIC;
    // The priority takes bits 1 to 3, and the other bits are kept. With generic 0x11 and priority
    // 5, the mask leaves 0x11, 5 becomes 0x0A and the result is 0x1B. Priorities above 7 lose
    // their upper bits.
    info.generic = static_cast<uint8_t>((info.generic & ~0x0Eu) | ((priority & 0x7u) << 1));
    return merx_sched_element_update(hw, node, &info);
}

// Finds the layer whose profiles can serve a limit for a node on the given layer. CIR and EIR must
// be supported on that very layer, while a shared limit may move to a neighbour. Unknown types and
// unsupported layers give 0xFF.
uint8_t merx_rl_profile_layer(merx_port_info* pi, uint8_t type, uint8_t layer) {
    merx_hw* hw = pi->hw;
    const merx_sched_layer_props* props = BwLayerProps(hw, layer);
    if (props == nullptr) return kBwNoLayer;
    switch (type) {
    case MERX_RL_CIR: return props->max_cir_rl_profiles != 0 ? layer : kBwNoLayer;
    case MERX_RL_EIR: return props->max_eir_rl_profiles != 0 ? layer : kBwNoLayer;
    case MERX_RL_SHARED: {
        // The node's own layer wins, then the one below, then the one above. If layer 5 has no
        // shared profiles but layers 4 and 6 do, the answer is 6.
        if (props->max_srl_profiles != 0) return layer;
        const merx_sched_layer_props* below = BwLayerProps(hw, static_cast<uint8_t>(layer + 1));
        if (below != nullptr && below->max_srl_profiles != 0) return static_cast<uint8_t>(layer + 1);
        // Layer 0 has nothing above it; without the test, layer - 1 would wrap to 255.
        const merx_sched_layer_props* above = layer > 0 ? BwLayerProps(hw, static_cast<uint8_t>(layer - 1)) : nullptr;
        if (above != nullptr && above->max_srl_profiles != 0) return static_cast<uint8_t>(layer - 1);
        return kBwNoLayer;
    }
    default: return kBwNoLayer;
    }
}

int32_t merx_rl_profile_delete(merx_hw* hw, merx_rl_profile* profile) {
    // A profile still counted as used stays. Both merx_rl_profile_release and the sweep rely on
    // this refusal and do not check the count beforehand.
    if (profile->prof_id_ref != 0) return MERX_ERR_IN_USE;
    uint16_t processed = 0;
    // The command gets a copy, so whatever it writes into its buffer cannot alter the record,
    // which stays listed if the removal fails.
    merx_aqc_rl_profile sent = profile->profile;
    const int32_t status = merx_aq_rl_profile_cmd(hw, merx_aqc_opc_remove_rl_profiles, 1, &sent, sizeof(sent),
                                                  &processed, nullptr);
    if (status != MERX_SUCCESS || processed != 1) return MERX_ERR_CFG;
    // Unlinked and freed after the firmware agreed. The caller's pointer is dead once this returns
    // success.
    merx_list_del(&profile->list_entry);
    VEK_FREE(profile);
    return MERX_SUCCESS;
}

// Gives back one use of a profile and deletes it when that was the last. An unknown layer, an
// empty list or an id that is not found counts as success, as there is nothing to give back.
int32_t merx_rl_profile_release(merx_port_info* pi, uint8_t layer, uint8_t profile_type, uint16_t profile_id) {
    if (layer >= MERX_MAX_SCHED_LAYERS) return MERX_SUCCESS;
    merx_list_head* list = &pi->rl_profile_lists[layer];
    if (list->next == nullptr) return MERX_SUCCESS;
    for (merx_list_head* link = list->next; link != list; link = link->next) {
        merx_rl_profile* p = BwProfileOf(link);
        // The search goes by firmware id, not by bandwidth, because the id is what a node's
        // settings store.
        if ((p->profile.flags & 0x3) != profile_type || p->profile.profile_id != profile_id) continue;
        // A count of 0 stays at 0 and does not wrap to a huge value that would pin the profile for
        // good.
        if (p->prof_id_ref != 0) --p->prof_id_ref;
        const int32_t status = merx_rl_profile_delete(pi->hw, p);
        // "In use" is the normal outcome while the profile is still shared, so it is reported as
        // success.
        if (status == MERX_SUCCESS || status == MERX_ERR_IN_USE) return MERX_SUCCESS;
        merx_debug_print(pi->hw, MERX_DBG_SCHED, "Remove rl profile failed\n");
        return status;
    }
    return MERX_SUCCESS;
}

// Tries to delete every listed profile and depends on merx_rl_profile_delete to refuse the ones in
// use. A failed deletion is ignored here, and the next sweep tries again.
void merx_rl_profile_sweep(merx_port_info* pi) {
    for (uint32_t layer = 0; layer < MERX_MAX_SCHED_LAYERS; ++layer) {
        merx_list_head* list = &pi->rl_profile_lists[layer];
        if (list->next == nullptr) continue;
        for (merx_list_head* link = list->next; link != list;) {
            // Fetched first because a successful deletion frees the record that holds the link.
            merx_list_head* next = link->next;
            if (merx_rl_profile_delete(pi->hw, BwProfileOf(link)) == MERX_SUCCESS) {
                merx_debug_print(pi->hw, MERX_DBG_SCHED, "Removed rl profile\n");
            }
            link = next;
        }
    }
}

// Takes a limit off a node and gives its profile back. The node must already be the one that
// carries the limit, and profile_layer the layer whose list holds the profile;
// merx_sched_node_limit works out both.
int32_t merx_sched_node_limit_default(merx_port_info* pi, merx_sched_tree_node* node, uint8_t type,
                                      uint8_t profile_layer) {
    merx_hw* hw = pi->hw;
    // Read before the node is changed, since afterwards its settings no longer name the old
    // profile.
    const uint16_t old_id = BwCurrentProfile(node, type);
    int32_t status;
    if (type == MERX_RL_SHARED) {
        status = merx_sched_node_profile(hw, node, type, kBwInvalidProfile);
    } else if (type == MERX_RL_CIR || type == MERX_RL_EIR) {
        status = merx_sched_node_profile(hw, node, type, 0);
    } else {
        return MERX_ERR_INVALID_PARAM;
    }
    // The node has to be off the profile before the release, which may delete the profile in the
    // firmware.
    if (status != MERX_SUCCESS) return status;
    // Id 0 is the default and 0xFFFF means that no section was set, so in both cases nothing is
    // released.
    if (old_id == 0 || old_id == kBwInvalidProfile) return MERX_SUCCESS;
    // Profile types are numbered one below the limit types, hence the subtraction.
    return merx_rl_profile_release(pi, profile_layer, static_cast<uint8_t>(type - 1), old_id);
}

// Sets or clears one limit of one node: sweep unused profiles, find the layer, clear the setting
// that excludes the new one, get a profile, point the node at it, then release the old profile. It
// takes no lock and saves nothing for replay; both are left to the caller.
int32_t merx_sched_node_limit(merx_port_info* pi, merx_sched_tree_node* node, uint8_t type, uint32_t bw) {
    if (pi == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_hw* hw = pi->hw;
    // Runs before any profile is looked up, so a profile that nobody uses is not picked up below
    // and then deleted under the node.
    merx_rl_profile_sweep(pi);
    const uint8_t layer = merx_rl_profile_layer(pi, type, node->tx_sched_layer);
    if (layer == kBwNoLayer || layer >= hw->num_tx_sched_layers) return MERX_ERR_INVALID_PARAM;
    if (type == MERX_RL_SHARED) {
        // From here on node may be another node than the caller named. Callers that save the limit
        // still file it under the object they asked for.
        if (layer != node->tx_sched_layer) {
            // The only child below or the parent above carries the limit.
            node = layer > node->tx_sched_layer ? (node->num_children != 0 ? node->children[0] : nullptr)
                                                : node->parent;
            if (node == nullptr) return MERX_ERR_CFG;
        }
        if (bw == MERX_BW_DEFAULT) return merx_sched_node_limit_default(pi, node, type, layer);
        // A node that has a shared limit already has no EIR limit, and an
        // EIR change is refused while its shared limit is set: going back to
        // the default EIR there would refuse every new shared limit.
        if ((node->info.valid_sections & MERX_SCHED_VALID_SHARED) == 0) {
            // The EIR profile must be back to 0 first, or merx_sched_node_profile refuses the
            // shared limit.
            const int32_t status = merx_sched_node_limit_default(pi, node, MERX_RL_EIR, layer);
            if (status != MERX_SUCCESS) return status;
        }
    } else if (type == MERX_RL_EIR && (node->info.valid_sections & MERX_SCHED_VALID_SHARED)) {
        // An EIR change removes the node's shared limit first, because the two sections exclude
        // each other.
        const int32_t status = merx_sched_node_limit_default(pi, node, MERX_RL_SHARED, layer);
        if (status != MERX_SUCCESS) return status;
    } else if (type != MERX_RL_CIR && type != MERX_RL_EIR) {
        return MERX_ERR_INVALID_PARAM;
    }
    // Shared limits with the default value have already returned above, so this handles CIR and
    // EIR.
    if (bw == MERX_BW_DEFAULT) return merx_sched_node_limit_default(pi, node, type, layer);
    const uint8_t profile_type = static_cast<uint8_t>(type - 1);
    merx_rl_profile* profile = BwAddProfile(pi, layer, profile_type, bw);
    if (profile == nullptr) return MERX_ERR_INVALID_PARAM;
    // Taken before the switch, so the old profile can be released once the node no longer points
    // to it.
    const uint16_t old_id = BwCurrentProfile(node, type);
    const int32_t status = merx_sched_node_profile(hw, node, type, profile->profile.profile_id);
    // A profile created just now stays listed with a count of 0, and the next sweep removes it.
    if (status != MERX_SUCCESS) return status;
    // Counted after the node accepted the profile and before the old one is released, so a profile
    // in use is never at 0 while others are deleted.
    ++profile->prof_id_ref;
    // For CIR and EIR an old id of 0 is the default and has no record to release. An unchanged or
    // invalid id is passed over as well.
    if ((old_id != 0 || type == MERX_RL_SHARED) && old_id != profile->profile.profile_id &&
        old_id != kBwInvalidProfile) {
        return merx_rl_profile_release(pi, layer, profile_type, old_id);
    }
    return MERX_SUCCESS;
}

// ---- Per-object settings --------------------------------------------------------------------

int32_t merx_queue_limit(merx_port_info* pi, uint32_t q_teid, uint8_t type, uint32_t bw) {
    return BwQueueLimit(pi, q_teid, type, bw);
}

int32_t merx_queue_limit_default(merx_port_info* pi, uint32_t q_teid, uint8_t type) {
    return BwQueueLimit(pi, q_teid, type, MERX_BW_DEFAULT);
}

// q_teids and priorities run in parallel, one entry per queue. The first failure ends the loop,
// and the queues before it keep their new priority. A count of 0 succeeds.
int32_t merx_queue_priority(merx_port_info* pi, uint16_t count, const uint32_t* q_teids, const uint8_t* priorities) {
    merx_acquire_lock(&pi->sched_lock);
    int32_t status = MERX_SUCCESS;
    for (uint16_t i = 0; i < count && status == MERX_SUCCESS; ++i) {
        merx_sched_tree_node* node = nullptr;
        status = BwQueueNode(pi, q_teids[i], &node);
        if (status == MERX_SUCCESS) status = merx_sched_node_priority(pi->hw, node, priorities[i]);
    }
    merx_release_lock(&pi->sched_lock);
    return status;
}

int32_t merx_tc_node_limit(merx_port_info* pi, uint8_t tc, uint8_t type, uint32_t bw) {
    return BwTcLimit(pi, tc, type, bw);
}

int32_t merx_tc_node_limit_default(merx_port_info* pi, uint8_t tc, uint8_t type) {
    return BwTcLimit(pi, tc, type, MERX_BW_DEFAULT);
}

// The node is changed first and the weight saved after that, under one lock, so the saved copy
// follows what the firmware accepted.
int32_t merx_tc_node_weight(merx_port_info* pi, uint8_t tc, uint8_t type, uint16_t weight) {
    if (tc >= MERX_MAX_TRAFFIC_CLASS) return MERX_ERR_INVALID_PARAM;
    merx_acquire_lock(&pi->sched_lock);
    merx_sched_tree_node* tc_node = BwTcNode(pi, tc);
    int32_t status = tc_node == nullptr ? MERX_ERR_INVALID_PARAM : merx_sched_node_weight(pi->hw, tc_node, type, weight);
    if (status == MERX_SUCCESS) status = BwSaveWeight(&pi->hw->tc_bw_saved[tc], type, weight);
    merx_release_lock(&pi->sched_lock);
    return status;
}

// The common path for aggregator, VSI and queue limits on one TC; kind says how id is read. It
// takes the scheduler lock itself and does not save the limit, which merx_agg_tc_limit and
// merx_vsi_tc_limit do after it succeeds.
int32_t merx_sched_tc_limit(merx_port_info* pi, uint32_t id, uint8_t kind, uint8_t tc, uint8_t type, uint32_t bw) {
    if (pi == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_acquire_lock(&pi->sched_lock);
    merx_sched_tree_node* node = BwKindNode(pi, id, kind, tc);
    int32_t status = MERX_ERR_INVALID_PARAM;
    // Type 0 is no limit type; as the profile type is type - 1, it would wrap.
    if (node == nullptr || type == 0) {
        merx_debug_print(pi->hw, MERX_DBG_SCHED, "Wrong id, agg type, or tc\n");
    } else {
        status = merx_sched_node_limit(pi, node, type, bw);
    }
    merx_release_lock(&pi->sched_lock);
    return status;
}

// The order matters: a limit that the firmware refused is not saved, so it cannot come back in a
// replay.
int32_t merx_agg_tc_limit(merx_port_info* pi, uint32_t agg_id, uint8_t tc, uint8_t type, uint32_t bw) {
    int32_t status = merx_sched_tc_limit(pi, agg_id, MERX_SCHED_NODE_AGG, tc, type, bw);
    if (status == MERX_SUCCESS) status = merx_agg_limit_save(pi, agg_id, tc, type, bw);
    return status;
}

int32_t merx_agg_tc_limit_default(merx_port_info* pi, uint32_t agg_id, uint8_t tc, uint8_t type) {
    return merx_agg_tc_limit(pi, agg_id, tc, type, MERX_BW_DEFAULT);
}

int32_t merx_agg_shared_limit(merx_port_info* pi, uint32_t agg_id, uint32_t bw) {
    if (BwFindAgg(pi->hw, agg_id) == nullptr) return MERX_ERR_INVALID_PARAM;
    return BwSharedForAll(pi, agg_id, MERX_SCHED_NODE_AGG, bw);
}

int32_t merx_agg_shared_limit_default(merx_port_info* pi, uint32_t agg_id) {
    return merx_agg_shared_limit(pi, agg_id, MERX_BW_DEFAULT);
}

// The weights array is indexed by TC number, not packed: with tc_bitmap 0x05 the entries
// weights[0] and weights[2] are used. A failure ends the loop, and the TCs done before it keep
// their new weight.
int32_t merx_agg_weight(merx_port_info* pi, uint32_t agg_id, uint8_t tc_bitmap, uint8_t type, const uint16_t* weights) {
    merx_acquire_lock(&pi->sched_lock);
    merx_agg_record* agg = BwFindAgg(pi->hw, agg_id);
    int32_t status = agg == nullptr ? MERX_ERR_INVALID_PARAM : MERX_SUCCESS;
    for (uint8_t tc = 0; status == MERX_SUCCESS && tc < MERX_MAX_TRAFFIC_CLASS; ++tc) {
        if ((tc_bitmap & (1u << tc)) == 0) continue;
        merx_sched_tree_node* node = BwKindNode(pi, agg_id, MERX_SCHED_NODE_AGG, tc);
        if (node == nullptr) continue;
        // The tree has a node here, but the aggregator is not recorded on this TC, so the request
        // is refused instead of saving a weight for it.
        if ((agg->tc_bitmap & (1u << tc)) == 0) {
            status = MERX_ERR_INVALID_PARAM;
            break;
        }
        status = merx_sched_node_weight(pi->hw, node, type, weights[tc]);
        if (status == MERX_SUCCESS) status = BwSaveWeight(&agg->bw[tc], type, weights[tc]);
    }
    merx_release_lock(&pi->sched_lock);
    return status;
}

int32_t merx_vsi_tc_limit(merx_port_info* pi, uint16_t vsi_handle, uint8_t tc, uint8_t type, uint32_t bw) {
    int32_t status = merx_sched_tc_limit(pi, vsi_handle, MERX_SCHED_NODE_VSI, tc, type, bw);
    if (status == MERX_SUCCESS) status = merx_vsi_limit_save(pi, vsi_handle, tc, type, bw);
    return status;
}

int32_t merx_vsi_tc_limit_default(merx_port_info* pi, uint16_t vsi_handle, uint8_t tc, uint8_t type) {
    return merx_vsi_tc_limit(pi, vsi_handle, tc, type, MERX_BW_DEFAULT);
}

int32_t merx_vsi_shared_limit(merx_port_info* pi, uint16_t vsi_handle, uint32_t bw) {
    // Validated here because the loop behind it treats a VSI without nodes as nothing to do and
    // would report success for an invalid handle.
    if (!merx_is_vsi_valid(pi->hw, vsi_handle)) return MERX_ERR_INVALID_PARAM;
    return BwSharedForAll(pi, vsi_handle, MERX_SCHED_NODE_VSI, bw);
}

int32_t merx_vsi_shared_limit_default(merx_port_info* pi, uint16_t vsi_handle) {
    return merx_vsi_shared_limit(pi, vsi_handle, MERX_BW_DEFAULT);
}

// Works like merx_agg_weight, with weights indexed by TC, but saves into the VSI context. TCs on
// which the VSI has no node are skipped and do not count as errors.
int32_t merx_vsi_weight(merx_port_info* pi, uint16_t vsi_handle, uint8_t tc_bitmap, uint8_t type,
                        const uint16_t* weights) {
    merx_acquire_lock(&pi->sched_lock);
    merx_vsi_ctx* ctx = merx_get_vsi_ctx(pi->hw, vsi_handle);
    int32_t status = ctx == nullptr ? MERX_ERR_INVALID_PARAM : MERX_SUCCESS;
    for (uint8_t tc = 0; status == MERX_SUCCESS && tc < MERX_MAX_TRAFFIC_CLASS; ++tc) {
        if ((tc_bitmap & (1u << tc)) == 0) continue;
        merx_sched_tree_node* node = BwKindNode(pi, vsi_handle, MERX_SCHED_NODE_VSI, tc);
        if (node == nullptr) continue;
        status = merx_sched_node_weight(pi->hw, node, type, weights[tc]);
        if (status == MERX_SUCCESS) status = BwSaveWeight(&ctx->bw_saved[tc], type, weights[tc]);
    }
    merx_release_lock(&pi->sched_lock);
    return status;
}

// Puts all three limit types back to default on the TCs where the VSI has an aggregator node
// recorded. Each step takes and releases the scheduler lock, so the caller must not hold it. The
// first failure ends the walk, with the earlier defaults in place.
int32_t merx_vsi_slot_limits_default(merx_port_info* pi, uint16_t vsi_handle) {
    merx_vsi_ctx* ctx = merx_get_vsi_ctx(pi->hw, vsi_handle);
    if (ctx == nullptr) return MERX_ERR_INVALID_PARAM;
    for (uint8_t tc = 0; tc < MERX_MAX_TRAFFIC_CLASS; ++tc) {
        if (ctx->sched_ag_node[tc] == nullptr) continue;
        for (uint8_t type = MERX_RL_CIR; type <= MERX_RL_SHARED; ++type) {
            const int32_t status = merx_vsi_tc_limit_default(pi, vsi_handle, tc, type);
            if (status != MERX_SUCCESS) return status;
        }
    }
    return MERX_SUCCESS;
}

int32_t merx_agg_vsi_priority(merx_port_info* pi, uint32_t agg_id, uint16_t count, const uint16_t* vsi_handles,
                              const uint8_t* priorities, uint8_t tc) {
    merx_hw* hw = pi->hw;
    merx_acquire_lock(&pi->sched_lock);
    merx_agg_record* agg = BwFindAgg(hw, agg_id);
    const uint8_t agg_layer = merx_sched_agg_layer(hw);
    // This starting value is what the caller gets when no VSI is processed, for example for a
    // count of 0 or when none of the VSIs lies under the aggregator.
    int32_t status = MERX_ERR_INVALID_PARAM;
    merx_sched_tree_node* tc_node = BwTcNode(pi, tc);
    merx_sched_tree_node* agg_node = tc_node != nullptr ? merx_sched_agg_node(hw, tc_node, agg_id) : nullptr;
    // Setting count to 0 skips the loop and still passes through the single unlock below. More
    // VSIs than the aggregator layer's child limit are refused here as well.
    if (agg == nullptr || BwChildLimit(hw, agg_layer) < count || agg_node == nullptr) count = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t handle = vsi_handles[i];
        // The VSI must be valid and listed with this aggregator; otherwise the whole request
        // stops, and VSIs already handled keep their priority.
        merx_sched_tree_node* vsi_node = merx_is_vsi_valid(hw, handle) && BwFindAggVsi(agg, handle) != nullptr
                                             ? BwVsiNode(hw, tc_node, handle)
                                             : nullptr;
        if (vsi_node == nullptr) {
            status = MERX_ERR_INVALID_PARAM;
            break;
        }
        // A VSI may be listed for the aggregator on other TCs and sit elsewhere on this one. Its
        // priority is then left alone.
        if (!merx_sched_in_subtree(hw, agg_node, vsi_node)) continue;
        status = merx_sched_node_priority(hw, vsi_node, priorities[i]);
        if (status != MERX_SUCCESS) break;
        merx_bw_saved* saved = &merx_get_vsi_ctx(hw, handle)->bw_saved[tc];
        saved->priority = priorities[i];
        // Priority 0 clears the flag, so replay does not send it again.
        saved->flags = priorities[i] != 0 ? saved->flags | MERX_BW_SAVED_PRIORITY : saved->flags & ~MERX_BW_SAVED_PRIORITY;
    }
    merx_release_lock(&pi->sched_lock);
    return status;
}

int32_t merx_agg_limit_save(merx_port_info* pi, uint32_t agg_id, uint8_t tc, uint8_t type, uint32_t bw) {
    merx_agg_record* agg = BwFindAgg(pi->hw, agg_id);
    // A limit can be saved just for TCs that the aggregator is set up on. The range test comes
    // before the shift and the array access that use tc.
    if (agg == nullptr || tc >= MERX_MAX_TRAFFIC_CLASS || (agg->tc_bitmap & (1u << tc)) == 0) {
        return MERX_ERR_INVALID_PARAM;
    }
    return BwSave(&agg->bw[tc], type, bw);
}

int32_t merx_vsi_limit_save(merx_port_info* pi, uint16_t vsi_handle, uint8_t tc, uint8_t type, uint32_t bw) {
    merx_vsi_ctx* ctx = merx_get_vsi_ctx(pi->hw, vsi_handle);
    if (ctx == nullptr || tc >= MERX_MAX_TRAFFIC_CLASS) return MERX_ERR_INVALID_PARAM;
    return BwSave(&ctx->bw_saved[tc], type, bw);
}

// ---- Aggregators -----------------------------------------------------------------------------

int32_t merx_agg_setup(merx_port_info* pi, uint32_t agg_id, uint32_t agg_type, uint32_t tc_bitmap) {
    merx_hw* hw = pi->hw;
    // The list is set up on first use; until then the null link tells the lookup functions that no
    // aggregator exists.
    if (hw->aggregators.next == nullptr) merx_init_list_head(&hw->aggregators);
    merx_agg_record* agg = BwFindAgg(hw, agg_id);
    // An existing record is reused and keeps its type; agg_type matters at creation only.
    if (agg == nullptr) {
        agg = static_cast<merx_agg_record*>(VEK_ALLOCATE(sizeof(merx_agg_record)));
        if (agg == nullptr) return MERX_ERR_NO_MEMORY;
        std::memset(agg, 0, sizeof(*agg));
        agg->agg_id = agg_id;
        agg->agg_type = agg_type;
        merx_init_list_head(&agg->agg_vsi_list);
        merx_list_add_tail(&agg->list_entry, &hw->aggregators);
    }
    // Brings the aggregator to exactly the requested TCs. With TCs 0 and 1 set up and a bitmap of
    // 0x06 requested, TC 0 is removed, TC 1 is left alone and TC 2 is added. A failure leaves the
    // record and the TCs done so far.
    for (uint8_t tc = 0; tc < MERX_MAX_TRAFFIC_CLASS; ++tc) {
        int32_t status = MERX_SUCCESS;
        if ((tc_bitmap & (1u << tc)) == 0) {
            // The VSI entries are kept even if they lose their last TC, since their replay bitmaps
            // are needed to restore them.
            status = merx_agg_remove_tc(pi, agg, tc, false);
        } else if ((agg->tc_bitmap & (1u << tc)) == 0) {
            status = BwAggAddTc(pi, agg, tc);
        }
        if (status != MERX_SUCCESS) return status;
    }
    return MERX_SUCCESS;
}

// The locked entry point around merx_agg_setup, which takes no lock because the replay functions
// call it with the lock held.
int32_t merx_agg_configure(merx_port_info* pi, uint32_t agg_id, uint32_t agg_type, uint8_t tc_bitmap) {
    merx_acquire_lock(&pi->sched_lock);
    int32_t status = merx_agg_setup(pi, agg_id, agg_type, tc_bitmap);
    if (status == MERX_SUCCESS) {
        merx_agg_record* agg = BwFindAgg(pi->hw, agg_id);
        if (agg == nullptr) {
            status = MERX_ERR_INVALID_PARAM;
        } else {
            // Stored after a successful setup, as the TC set that merx_sched_replay_agg will try
            // to restore.
            agg->replay_tc_bitmap = tc_bitmap;
        }
    }
    merx_release_lock(&pi->sched_lock);
    return status;
}

// Takes the aggregator off one TC: its VSIs go to the default aggregator first, then its branch of
// the tree is freed, and the TC bit is cleared last. Any failure leaves the bit set, so the call
// can be repeated. Needs the scheduler lock held.
int32_t merx_agg_remove_tc(merx_port_info* pi, merx_agg_record* agg, uint8_t tc, bool free_vsi_entries) {
    merx_hw* hw = pi->hw;
    if ((agg->tc_bitmap & (1u << tc)) == 0) return MERX_SUCCESS;
    for (merx_list_head* v = agg->agg_vsi_list.next; v != &agg->agg_vsi_list;) {
        merx_agg_vsi_entry* entry = BwAggVsiOf(v);
        // Advanced before the body, which may free the entry.
        v = v->next;
        if ((entry->tc_bitmap & (1u << tc)) == 0) continue;
        const int32_t status = merx_sched_vsi_to_agg(pi, entry->vsi_handle, MERX_DFLT_AGG_ID, tc);
        if (status != MERX_SUCCESS) return status;
        // Cleared VSI by VSI, so a repeated call after a failure does not move the earlier ones
        // again.
        entry->tc_bitmap &= ~(1u << tc);
        if (free_vsi_entries && (entry->tc_bitmap & 0xFF) == 0) BwFreeAggVsiEntry(entry);
    }
    merx_sched_tree_node* tc_node = BwTcNode(pi, tc);
    if (tc_node == nullptr) return MERX_ERR_CFG;
    merx_sched_tree_node* agg_node = merx_sched_agg_node(hw, tc_node, agg->agg_id);
    if (agg_node == nullptr) return MERX_ERR_DOES_NOT_EXIST;
    // Nodes that still carry VSIs are never freed; this catches VSIs that sit below the aggregator
    // without an entry for this TC.
    if (merx_agg_in_use(pi, agg_node)) return MERX_ERR_IN_USE;
    merx_sched_tree_node* node = agg_node;
    // Climbs while the aggregator's branch is the parent's only child, so no empty carrier nodes
    // stay behind. With entry layer 3 and the aggregator on layer 5, a layer 4 parent with one
    // child goes too, while a layer 3 parent with two children stops the climb.
    while (node->tx_sched_layer > hw->sw_entry_layer) {
        if (node->parent == nullptr) return MERX_ERR_CFG;
        if (node->parent->num_children != 1) break;
        node = node->parent;
    }
    merx_free_sched_node(pi, node);
    agg->tc_bitmap &= ~(1u << tc);
    return MERX_SUCCESS;
}

// Removes the aggregator from all TCs and then deletes the record. If one TC fails, the record
// survives with the remaining TC bits, and the call can be made again.
int32_t merx_agg_remove(merx_port_info* pi, uint32_t agg_id) {
    merx_hw* hw = pi->hw;
    merx_acquire_lock(&pi->sched_lock);
    merx_agg_record* agg = BwFindAgg(hw, agg_id);
    int32_t status = agg == nullptr ? MERX_ERR_DOES_NOT_EXIST : MERX_SUCCESS;
    for (uint8_t tc = 0; status == MERX_SUCCESS && tc < MERX_MAX_TRAFFIC_CLASS; ++tc) {
        status = merx_agg_remove_tc(pi, agg, tc, true);
    }
    // The record must not go while a TC bit is left, since the tree would then keep nodes without
    // an owner.
    if (status == MERX_SUCCESS && (agg->tc_bitmap & 0xFF) != 0) status = MERX_ERR_IN_USE;
    if (status == MERX_SUCCESS) {
        while (!merx_list_empty(&agg->agg_vsi_list)) BwFreeAggVsiEntry(BwAggVsiOf(agg->agg_vsi_list.next));
        merx_list_del(&agg->list_entry);
        VEK_FREE(agg);
        // Removes the profiles that no node uses any more at once, without waiting for the next
        // limit change.
        merx_rl_profile_sweep(pi);
    }
    merx_release_lock(&pi->sched_lock);
    return status;
}

// Moves a VSI below an aggregator on the given TCs and keeps the list entry in step. Takes no
// lock, as the replay calls it with the lock held.
int32_t merx_agg_add_vsi(merx_port_info* pi, uint32_t agg_id, uint16_t vsi_handle, uint32_t tc_bitmap) {
    merx_hw* hw = pi->hw;
    merx_agg_record* agg = BwFindAgg(hw, agg_id);
    if (!merx_is_vsi_valid(hw, vsi_handle) || agg == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_agg_vsi_entry* entry = BwFindAggVsi(agg, vsi_handle);
    // The entry is linked before the first move, so a success can be recorded in it immediately.
    // If nothing succeeds, the check at the end removes it.
    if (entry == nullptr) {
        entry = static_cast<merx_agg_vsi_entry*>(VEK_ALLOCATE(sizeof(merx_agg_vsi_entry)));
        if (entry == nullptr) return MERX_ERR_INVALID_PARAM;
        std::memset(entry, 0, sizeof(*entry));
        entry->vsi_handle = vsi_handle;
        merx_list_add_tail(&entry->list_entry, &agg->agg_vsi_list);
    }
    int32_t status = MERX_SUCCESS;
    for (uint8_t tc = 0; tc < MERX_MAX_TRAFFIC_CLASS; ++tc) {
        if ((tc_bitmap & (1u << tc)) == 0) continue;
        status = merx_sched_vsi_to_agg(pi, vsi_handle, agg_id, tc);
        if (status != MERX_SUCCESS) break;
        // Membership in the default aggregator is not recorded: moving a VSI there clears the TC's
        // bit.
        if (agg_id != MERX_DFLT_AGG_ID) {
            entry->tc_bitmap |= 1u << tc;
        } else {
            entry->tc_bitmap &= ~(1u << tc);
        }
    }
    // An entry without TCs is dropped, so callers must look it up again and not keep a pointer to
    // it across this call.
    if ((entry->tc_bitmap & 0xFF) == 0) BwFreeAggVsiEntry(entry);
    return status;
}

int32_t merx_agg_assign_vsi(merx_port_info* pi, uint32_t agg_id, uint16_t vsi_handle, uint8_t tc_bitmap) {
    merx_acquire_lock(&pi->sched_lock);
    int32_t status = merx_agg_add_vsi(pi, agg_id, vsi_handle, tc_bitmap);
    if (status == MERX_SUCCESS) {
        merx_agg_record* agg = BwFindAgg(pi->hw, agg_id);
        // Looked up afresh because merx_agg_add_vsi frees an entry that ended without TCs.
        merx_agg_vsi_entry* entry = agg != nullptr ? BwFindAggVsi(agg, vsi_handle) : nullptr;
        if (entry == nullptr) {
            status = MERX_ERR_INVALID_PARAM;
        } else {
            entry->replay_tc_bitmap = tc_bitmap;
        }
    }
    merx_release_lock(&pi->sched_lock);
    return status;
}

// Searches depth first for a node on the layer just above the VSIs that can take another child. On
// the way it sets counts to 0 for the layers where it saw a free slot, which tells
// merx_sched_vsi_to_agg where no new node is needed.
merx_sched_tree_node* merx_sched_vsi_parent_with_room(merx_hw* hw, merx_sched_tree_node* node, uint16_t* counts) {
    const uint8_t vsi_layer = merx_sched_vsi_layer(hw);
    // The search ends above the VSI layer; the test for 0 also protects vsi_layer - 1 below.
    if (vsi_layer == 0 || node->tx_sched_layer >= vsi_layer) return nullptr;
    const bool room = node->num_children < BwChildLimit(hw, node->tx_sched_layer);
    // Noted for nodes on the upper layers too, even when the search below them finds nothing.
    if (room && node->tx_sched_layer < MERX_MAX_SCHED_LAYERS) counts[node->tx_sched_layer] = 0;
    if (node->tx_sched_layer == vsi_layer - 1) return room ? node : nullptr;
    for (uint32_t i = 0; i < node->num_children; ++i) {
        merx_sched_tree_node* found = merx_sched_vsi_parent_with_room(hw, node->children[i], counts);
        if (found != nullptr) return found;
    }
    return nullptr;
}

// True when a VSI hangs anywhere below the node. Children on the layer directly above the VSIs are
// VSI nodes and count; carrier nodes higher up are searched but do not count by themselves.
bool merx_agg_in_use(merx_port_info* pi, merx_sched_tree_node* agg_node) {
    merx_hw* hw = pi->hw;
    const uint8_t vsi_layer = merx_sched_vsi_layer(hw);
    if (agg_node->tx_sched_layer + 1 == vsi_layer) return agg_node->num_children != 0;
    for (uint32_t i = 0; i < agg_node->num_children; ++i) {
        if (merx_agg_in_use(pi, agg_node->children[i])) return true;
    }
    return false;
}

// Adds the TCs that currently have a node to *present and clears nothing, so the caller has to
// start from 0.
void merx_sched_tc_bitmap_present(merx_port_info* pi, uint32_t tc_bitmap, uint32_t* present) {
    for (uint8_t tc = 0; tc < MERX_MAX_TRAFFIC_CLASS; ++tc) {
        if ((tc_bitmap & (1u << tc)) != 0 && BwTcNode(pi, tc) != nullptr) *present |= 1u << tc;
    }
}

// Finds or builds a parent for the VSI below the aggregator and moves its node there. The caller
// holds the lock and updates the membership records. Also used with the default aggregator to take
// a VSI out of another one.
int32_t merx_sched_vsi_to_agg(merx_port_info* pi, uint16_t vsi_handle, uint32_t agg_id, uint8_t tc) {
    merx_hw* hw = pi->hw;
    merx_sched_tree_node* tc_node = BwTcNode(pi, tc);
    if (tc_node == nullptr) return MERX_ERR_CFG;
    merx_sched_tree_node* agg_node = merx_sched_agg_node(hw, tc_node, agg_id);
    if (agg_node == nullptr) return MERX_ERR_DOES_NOT_EXIST;
    merx_sched_tree_node* vsi_node = BwVsiNode(hw, tc_node, vsi_handle);
    if (vsi_node == nullptr) return MERX_ERR_DOES_NOT_EXIST;
    const uint8_t agg_layer = merx_sched_agg_layer(hw);
    const uint8_t vsi_layer = merx_sched_vsi_layer(hw);
    uint16_t counts[MERX_MAX_SCHED_LAYERS] = {};
    // Assumes that each layer between aggregator and VSI needs a new node; the search below takes
    // that back where it finds room. With the aggregator on layer 4 and VSIs on layer 7, layers 5
    // and 6 start at 1.
    for (uint32_t layer = agg_layer + 1u; layer < vsi_layer && layer < MERX_MAX_SCHED_LAYERS; ++layer) counts[layer] = 1;
    // When the two layers are adjacent, there is nothing to search or build, and the aggregator is
    // the parent itself.
    merx_sched_tree_node* parent = agg_layer + 1u == vsi_layer ? agg_node : nullptr;
    for (uint32_t i = 0; parent == nullptr && i < agg_node->num_children; ++i) {
        parent = merx_sched_vsi_parent_with_room(hw, agg_node->children[i], counts);
    }
    if (parent == nullptr) {
        parent = agg_node;
        // Builds the missing part of the path from the top. If layer 5 had room and layer 6 had
        // none, it steps to the first child on layer 5 and adds one node on layer 6.
        for (uint32_t layer = agg_layer + 1u; layer < vsi_layer; ++layer) {
            if (counts[layer] == 0) {
                parent = parent->num_children != 0 ? parent->children[0] : nullptr;
                if (parent == nullptr) return MERX_ERR_CFG;
                continue;
            }
            uint32_t first = 0;
            uint16_t added = 0;
            const int32_t status =
                merx_sched_add_layer_nodes(pi, tc_node, parent, static_cast<uint8_t>(layer), 1, &first, &added);
            if (status != MERX_SUCCESS || added != 1) return MERX_ERR_CFG;
            parent = merx_sched_find_node_by_teid(tc_node, first);
            if (parent == nullptr) return MERX_ERR_CFG;
        }
    }
    return BwMoveVsiNode(hw, vsi_node, parent);
}

// ---- Replay ------------------------------------------------------------------------------------

int32_t merx_sched_node_replay(merx_hw* hw, merx_sched_tree_node* node, const merx_bw_saved* bw) {
    // Objects without saved settings return here, so the replay loops can call this without
    // checking.
    if ((bw->flags & 0x3F) == 0) return MERX_SUCCESS;
    merx_port_info* pi = &hw->ports[0];
    int32_t status = MERX_SUCCESS;
    // The priority goes back where it was set: bits 1-3 of the generic byte.
    if (bw->flags & MERX_BW_SAVED_PRIORITY) status = merx_sched_node_priority(hw, node, bw->priority);
    // Going through merx_sched_node_limit, not through the old profile id, matters because the
    // profiles are created anew after a reset.
    if (status == MERX_SUCCESS && (bw->flags & MERX_BW_SAVED_CIR)) {
        status = merx_sched_node_limit(pi, node, MERX_RL_CIR, bw->cir_bw);
    }
    if (status == MERX_SUCCESS && (bw->flags & MERX_BW_SAVED_CIR_WEIGHT)) {
        status = merx_sched_node_weight(hw, node, MERX_RL_CIR, bw->cir_weight);
    }
    if (status == MERX_SUCCESS && (bw->flags & MERX_BW_SAVED_EIR)) {
        status = merx_sched_node_limit(pi, node, MERX_RL_EIR, bw->eir_bw);
    }
    if (status == MERX_SUCCESS && (bw->flags & MERX_BW_SAVED_EIR_WEIGHT)) {
        status = merx_sched_node_weight(hw, node, MERX_RL_EIR, bw->eir_weight);
    }
    // EIR and shared limit do not compete here, since BwSave drops one when it stores the other.
    if (status == MERX_SUCCESS && (bw->flags & MERX_BW_SAVED_SHARED)) {
        status = merx_sched_node_limit(pi, node, MERX_RL_SHARED, bw->shared_bw);
    }
    return status;
}

// The queue is found by the TEID in its context, which must be the current one at the time of the
// call. No lock is taken here, unlike in the TC and aggregator replays.
int32_t merx_queue_replay(merx_port_info* pi, const merx_q_ctx* q_ctx) {
    merx_sched_tree_node* node = merx_sched_find_node_by_teid(pi->root, q_ctx->q_teid);
    if (node == nullptr) return MERX_ERR_INVALID_PARAM;
    return merx_sched_node_replay(pi->hw, node, &q_ctx->bw);
}

// Restores the saved settings per TC and needs the aggregator's nodes in place, so merx_agg_setup
// has to run first. A TC with saved settings but no node is an error; one without settings is
// skipped.
int32_t merx_agg_bw_replay(merx_hw* hw, merx_agg_record* agg) {
    merx_port_info* pi = &hw->ports[0];
    for (uint8_t tc = 0; tc < MERX_MAX_TRAFFIC_CLASS; ++tc) {
        if (agg->bw[tc].flags == 0) continue;
        merx_sched_tree_node* tc_node = BwTcNode(pi, tc);
        merx_sched_tree_node* agg_node = tc_node != nullptr ? merx_sched_agg_node(hw, tc_node, agg->agg_id) : nullptr;
        if (agg_node == nullptr) return MERX_ERR_INVALID_PARAM;
        const int32_t status = merx_sched_node_replay(hw, agg_node, &agg->bw[tc]);
        if (status != MERX_SUCCESS) return status;
    }
    return MERX_SUCCESS;
}

void merx_sched_replay_agg(merx_hw* hw) {
    if (hw->ports == nullptr || hw->aggregators.next == nullptr) return;
    merx_port_info* pi = &hw->ports[0];
    merx_acquire_lock(&pi->sched_lock);
    for (merx_list_head* a = hw->aggregators.next; a != &hw->aggregators; a = a->next) {
        merx_agg_record* agg = BwAggOf(a);
        // Equal bitmaps mean that the aggregator already is on all the TCs it was configured for,
        // so nothing has to be rebuilt.
        if (agg->tc_bitmap == agg->replay_tc_bitmap) continue;
        uint32_t present = 0;
        // Asking for a TC that has no node would make the whole setup fail, so the request is cut
        // down to the ones that exist.
        merx_sched_tc_bitmap_present(pi, agg->replay_tc_bitmap, &present);
        // A failed aggregator is logged and passed over, so that one failure does not keep the
        // others from being restored.
        if (merx_agg_setup(pi, agg->agg_id, MERX_AGG_TYPE_AGG, present) != MERX_SUCCESS) {
            merx_info_print(hw, "Replay agg id[%d] failed\n", agg->agg_id);
            continue;
        }
        if (merx_agg_bw_replay(hw, agg) != MERX_SUCCESS) merx_info_print(hw, "Replay agg bw [id=%d] failed\n", agg->agg_id);
    }
    merx_release_lock(&pi->sched_lock);
}

// Restores the limits and weights of the TC nodes themselves. TCs without a node are skipped; the
// first failing replay ends the loop and is returned.
int32_t merx_sched_replay_tc_node_bw(merx_hw* hw) {
    if (hw->ports == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_port_info* pi = &hw->ports[0];
    merx_acquire_lock(&pi->sched_lock);
    int32_t status = MERX_SUCCESS;
    for (uint8_t tc = 0; tc < MERX_MAX_TRAFFIC_CLASS && status == MERX_SUCCESS; ++tc) {
        merx_sched_tree_node* tc_node = BwTcNode(pi, tc);
        if (tc_node != nullptr) status = merx_sched_node_replay(hw, tc_node, &hw->tc_bw_saved[tc]);
    }
    merx_release_lock(&pi->sched_lock);
    return status;
}

// Brings one VSI back in dependent order: the aggregator's nodes, the aggregator's bandwidth, the
// VSI's move below it, then the VSI's own settings. A VSI listed with no aggregator returns
// success untouched.
int32_t merx_sched_replay_vsi_agg(merx_hw* hw, uint16_t vsi_handle) {
    if (!merx_is_vsi_valid(hw, vsi_handle) || hw->ports == nullptr) return MERX_ERR_INVALID_PARAM;
    if (hw->aggregators.next == nullptr) return MERX_SUCCESS;
    merx_port_info* pi = &hw->ports[0];
    merx_acquire_lock(&pi->sched_lock);
    merx_agg_record* agg = nullptr;
    merx_agg_vsi_entry* entry = nullptr;
    // The loop ends as soon as an entry is found, so agg is then the record that owns it.
    for (merx_list_head* a = hw->aggregators.next; a != &hw->aggregators && entry == nullptr; a = a->next) {
        agg = BwAggOf(a);
        entry = BwFindAggVsi(agg, vsi_handle);
    }
    int32_t status = MERX_SUCCESS;
    if (entry != nullptr) {
        uint32_t present = 0;
        merx_sched_tc_bitmap_present(pi, agg->replay_tc_bitmap, &present);
        // TCs already set up are left alone, so this is harmless when merx_sched_replay_agg or
        // another VSI's replay has restored the aggregator before.
        status = merx_agg_setup(pi, agg->agg_id, MERX_AGG_TYPE_AGG, present);
        if (status == MERX_SUCCESS) status = merx_agg_bw_replay(hw, agg);
        if (status == MERX_SUCCESS) {
            // Has to be cleared because the call below adds bits and would otherwise keep the
            // aggregator's TCs.
            present = 0;
            merx_sched_tc_bitmap_present(pi, entry->replay_tc_bitmap, &present);
            status = merx_agg_add_vsi(pi, agg->agg_id, vsi_handle, present);
        }
        // The entry is freed by the association when it ends up without TCs.
        entry = status == MERX_SUCCESS ? BwFindAggVsi(agg, vsi_handle) : nullptr;
        merx_vsi_ctx* ctx = merx_get_vsi_ctx(hw, vsi_handle);
        for (uint8_t tc = 0; entry != nullptr && ctx != nullptr && tc < MERX_MAX_TRAFFIC_CLASS; ++tc) {
            // Settings are replayed on the TCs the VSI was just placed on; on the others its node
            // was not moved here.
            if ((entry->tc_bitmap & (1u << tc)) == 0) continue;
            merx_sched_tree_node* tc_node = BwTcNode(pi, tc);
            merx_sched_tree_node* vsi_node = tc_node != nullptr ? BwVsiNode(hw, tc_node, vsi_handle) : nullptr;
            if (vsi_node == nullptr) continue;
            status = merx_sched_node_replay(hw, vsi_node, &ctx->bw_saved[tc]);
            if (status != MERX_SUCCESS) break;
        }
    }
    merx_release_lock(&pi->sched_lock);
    return status;
}

}  // extern "C"
