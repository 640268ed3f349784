// The 100-gigabit VSI handles and their firmware VSIs, the switch resources
// (switch ids, VSI lists, counters, large actions, recipes), storm control,
// mirror rules and the switch configuration print.
#include <cstring>

#include "merx_controlq.h"
#include "merx_os.h"
#include "merx_setup.h"
#include "merx_switch.h"
#include "merx_type.h"

namespace {

// Marks the VSI number in word 16 as supplied by the driver. VSI 5 is sent as 0x8005, and the
// number in an answer is masked with 0x3FF before it is stored.
constexpr uint16_t kVsiNumberValid = 0x8000;
constexpr uint16_t kConfigBytes = 2048;
// An element is three 16-bit words, so one 2048-byte buffer holds at most 341 elements (2046
// bytes).
constexpr uint32_t kConfigElementBytes = 6;
constexpr uint16_t kResAllocInfoMinBytes = 1280;
constexpr uint32_t kStormThresholdMask = 0x7FFFF;
// As an input rule id this asks for a new rule. It cannot clash with a real id, since those stay
// below kMirrorRules.
constexpr uint16_t kNewMirrorRule = 0xFFFF;
constexpr uint16_t kMirrorRules = 64;
constexpr uint16_t kMirrorEntryAdd = 0x8000;

// Offsets in these four helpers are bytes from the start of the descriptor, not from its parameter
// area. They are not range-checked, so offset plus width must stay inside merx_aq_desc. memcpy
// avoids alignment and aliasing trouble, and no byte swap is done.
uint16_t Word(const merx_aq_desc& desc, unsigned at) {
    uint16_t value = 0;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&desc) + at, 2);
    return value;
}

void SetWord(merx_aq_desc* desc, unsigned at, uint16_t value) {
    std::memcpy(reinterpret_cast<uint8_t*>(desc) + at, &value, 2);
}

uint32_t Dword(const merx_aq_desc& desc, unsigned at) {
    uint32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&desc) + at, 4);
    return value;
}

void SetDword(merx_aq_desc* desc, unsigned at, uint32_t value) {
    std::memcpy(reinterpret_cast<uint8_t*>(desc) + at, &value, 4);
}

// The counts every VSI command answers in bytes 20 and 22.
void TakeVsiCounts(merx_vsi_ctx* ctx, const merx_aq_desc& desc) {
    // Callers come here only after a successful command, so a failed one leaves the previous
    // counts in ctx.
    ctx->vsis_allocd = Word(desc, 20);
    ctx->vsis_unallocated = Word(desc, 22);
}

// One switch resource of `type` allocated (its id into *id) or freed (*id).
int32_t SwitchResource(merx_hw* hw, uint16_t type, uint16_t* id, uint16_t opcode) {
    // The request is three words: type, a count of one, and the id. Freeing counter 12 sends
    // {type, 1, 12}, while an allocation sends 0 as the id and finds the assigned one in the same
    // word afterwards.
    uint16_t element[3] = {type, 1, opcode == merx_aqc_opc_free_res ? *id : uint16_t(0)};
    const int32_t status = merx_aq_alloc_free_res(hw, 1, element, sizeof(element), opcode, nullptr);
    // *id is written only by a successful allocation. After a failure the caller's variable keeps
    // its old value.
    if (status == MERX_SUCCESS && opcode == merx_aqc_opc_alloc_res) *id = element[2];
    return status;
}

// Maps a lookup type to the kind of VSI list it needs: VLAN lookups take the prune type, the other
// accepted ones the REP type. An unknown lookup type returns an error and leaves *type alone.
int32_t VsiListResourceType(uint32_t lkup_type, uint16_t* type) {
    switch (lkup_type) {
    case MERX_SW_LKUP_ETHERTYPE:
    case MERX_SW_LKUP_MAC:
    case MERX_SW_LKUP_MAC_VLAN:
    case MERX_SW_LKUP_PROMISC:
    case MERX_SW_LKUP_ETHERTYPE_MAC:
    case MERX_SW_LKUP_PROMISC_VLAN:
    case MERX_SW_LKUP_LAST: *type = MERX_AQC_RES_TYPE_VSI_LIST_REP; return MERX_SUCCESS;
    case MERX_SW_LKUP_VLAN: *type = MERX_AQC_RES_TYPE_VSI_LIST_PRUNE; return MERX_SUCCESS;
    default: return MERX_ERR_INVALID_PARAM;
    }
}

}  // namespace

extern "C" {

// ---- VSI handles and contexts ------------------------------------------------------------

bool merx_is_vsi_valid(merx_hw* hw, uint16_t handle) {
    // The range test must come first, because it keeps the array read from going past the table.
    return handle < MERX_MAX_VSI && hw->vsi_contexts[handle] != nullptr;
}

// Does no checking: the handle must already have passed merx_is_vsi_valid, as it has in the update
// and free functions below. An empty slot would be dereferenced as null.
uint16_t merx_get_hw_vsi_num(merx_hw* hw, uint16_t handle) { return hw->vsi_contexts[handle]->vsi_num; }

// Null means either an empty slot or a handle out of range. A caller that must tell them apart,
// like merx_add_vsi_by_handle, checks the range itself.
merx_vsi_ctx* merx_get_vsi_ctx(merx_hw* hw, uint16_t handle) {
    return handle >= MERX_MAX_VSI ? nullptr : hw->vsi_contexts[handle];
}

int32_t merx_aq_add_vsi(merx_hw* hw, merx_vsi_ctx* ctx, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_add_vsi);
    desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    // With alloc_from_pool at zero the caller picks the VSI number, so ctx->vsi_num must be set
    // beforehand. Otherwise no number is sent and the one chosen comes back in the answer.
    if (ctx->alloc_from_pool == 0) SetWord(&desc, 16, static_cast<uint16_t>(ctx->vsi_num | kVsiNumberValid));
    SetWord(&desc, 22, ctx->flags);
    const int32_t status = merx_aq_send_cmd(hw, &desc, ctx->info, sizeof(ctx->info), cd);
    if (status == MERX_SUCCESS) {
        // The answer overwrites the same descriptor. Only the low 10 bits are the number; keeping
        // higher bits would break later uses of vsi_num as a plain number.
        ctx->vsi_num = Word(desc, 16) & 0x3FF;
        TakeVsiCounts(ctx, desc);
    }
    return status;
}

int32_t merx_aq_update_vsi(merx_hw* hw, merx_vsi_ctx* ctx, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_update_vsi);
    desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    SetWord(&desc, 16, static_cast<uint16_t>(ctx->vsi_num | kVsiNumberValid));
    const int32_t status = merx_aq_send_cmd(hw, &desc, ctx->info, sizeof(ctx->info), cd);
    if (status == MERX_SUCCESS) TakeVsiCounts(ctx, desc);
    return status;
}

int32_t merx_aq_get_vsi_params(merx_hw* hw, merx_vsi_ctx* ctx, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_get_vsi_params);
    // Unlike add and update, RD is not set: here ctx->info is to be filled by the answer rather
    // than sent.
    desc.flags |= MERX_AQ_FLAG_BUF;
    SetWord(&desc, 16, static_cast<uint16_t>(ctx->vsi_num | kVsiNumberValid));
    const int32_t status = merx_aq_send_cmd(hw, &desc, ctx->info, sizeof(ctx->info), cd);
    if (status == MERX_SUCCESS) {
        ctx->vsi_num = Word(desc, 16) & 0x3FF;
        TakeVsiCounts(ctx, desc);
    }
    return status;
}

int32_t merx_aq_free_vsi(merx_hw* hw, merx_vsi_ctx* ctx, bool keep_vsi_alloc, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_free_vsi);
    SetWord(&desc, 16, static_cast<uint16_t>(ctx->vsi_num | kVsiNumberValid));
    // Bit 0 of word 18 asks for the VSI to stay allocated although it is being freed.
    if (keep_vsi_alloc) SetWord(&desc, 18, 1);
    const int32_t status = merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
    if (status == MERX_SUCCESS) TakeVsiCounts(ctx, desc);
    return status;
}

int32_t merx_update_vsi(merx_hw* hw, uint16_t handle, merx_vsi_ctx* ctx, merx_sq_cd* cd) {
    if (!merx_is_vsi_valid(hw, handle)) return MERX_ERR_INVALID_PARAM;
    // The number stored for the handle replaces whatever ctx held, so the caller need only fill in
    // the properties. A separate stored context does not receive the new properties or counts.
    ctx->vsi_num = merx_get_hw_vsi_num(hw, handle);
    return merx_aq_update_vsi(hw, ctx, cd);
}

int32_t merx_add_vsi_by_handle(merx_hw* hw, uint16_t handle, merx_vsi_ctx* ctx, merx_sq_cd* cd) {
    if (handle >= MERX_MAX_VSI) return MERX_ERR_INVALID_PARAM;
    // The firmware VSI is created first, because its number is needed for the handle's context.
    // Any later failure therefore has to undo it.
    int32_t status = merx_aq_add_vsi(hw, ctx, cd);
    if (status != MERX_SUCCESS) return status;
    merx_vsi_ctx* stored = merx_get_vsi_ctx(hw, handle);
    if (stored != nullptr) {
        // A context already on this handle keeps its own lock, RSS list and other fields, and only
        // takes over the new VSI number.
        stored->vsi_num = ctx->vsi_num;
        return MERX_SUCCESS;
    }
    stored = static_cast<merx_vsi_ctx*>(VEK_ALLOCATE(sizeof(merx_vsi_ctx)));
    // Without a context the handle could never free this VSI, so the firmware VSI is released at
    // once, using the number the add just put into ctx.
    if (stored == nullptr) {
        (void)merx_aq_free_vsi(hw, ctx, false, cd);
        return MERX_ERR_NO_MEMORY;
    }
    std::memcpy(stored, ctx, sizeof(*stored));
    // The copy above also brought over the lock and list head from ctx. Both must be set up afresh
    // in the stored object, after the copy, or it would overwrite them.
    merx_init_lock(&stored->rss_locks);
    merx_init_list_head(&stored->rss_list_head);
    // Filling the slot is what makes the handle valid, so it comes last, once the context is
    // complete.
    hw->vsi_contexts[handle] = stored;
    return MERX_SUCCESS;
}

int32_t merx_free_vsi_by_handle(merx_hw* hw, uint16_t handle, merx_vsi_ctx* ctx, bool keep_vsi_alloc,
                                merx_sq_cd* cd) {
    if (!merx_is_vsi_valid(hw, handle)) return MERX_ERR_INVALID_PARAM;
    ctx->vsi_num = merx_get_hw_vsi_num(hw, handle);
    const int32_t status = merx_aq_free_vsi(hw, ctx, keep_vsi_alloc, cd);
    // The context is dropped only when the firmware has freed the VSI. After a failure the handle
    // stays valid and the call can be repeated.
    if (status == MERX_SUCCESS) merx_release_vsi_ctx(hw, handle);
    return status;
}

// ---- Switch resources ----------------------------------------------------------------------

int32_t merx_alloc_free_vsi_list_res(merx_hw* hw, uint16_t* list_id, uint32_t lkup_type, uint16_t opcode) {
    // list_id is an output for an allocation and an input for a free, depending on opcode. An
    // unsupported lookup type is refused before any command is sent.
    uint16_t type = 0;
    if (VsiListResourceType(lkup_type, &type) != MERX_SUCCESS) return MERX_ERR_INVALID_PARAM;
    return SwitchResource(hw, type, list_id, opcode);
}

int32_t merx_free_vsi_list(merx_hw* hw, uint16_t list_id, uint32_t lkup_type) {
    // The type is derived again from lkup_type, so pass one that maps to the same type as at
    // allocation. list_id is a local copy, so the caller's value is unaffected.
    return merx_alloc_free_vsi_list_res(hw, &list_id, lkup_type, merx_aqc_opc_free_res);
}

int32_t merx_alloc_lg_act_res(merx_hw* hw, uint16_t* id, uint16_t num_acts) {
    uint16_t type = 0;
    switch (num_acts) {
    case 1: type = MERX_AQC_RES_TYPE_WIDE_TABLE_1; break;
    case 2: type = MERX_AQC_RES_TYPE_WIDE_TABLE_2; break;
    // There is no table for three actions, so 3 is rounded up to the size for 4. Zero or more than
    // 4 is refused.
    case 3:
    case 4: type = MERX_AQC_RES_TYPE_WIDE_TABLE_4; break;
    default: return MERX_ERR_INVALID_PARAM;
    }
    return SwitchResource(hw, type, id, merx_aqc_opc_alloc_res);
}

int32_t merx_alloc_counter_res(merx_hw* hw, uint16_t* id) {
    return SwitchResource(hw, MERX_AQC_RES_TYPE_COUNTER, id, merx_aqc_opc_alloc_res);
}

int32_t merx_free_counter_res(merx_hw* hw, uint16_t id) {
    const int32_t status = SwitchResource(hw, MERX_AQC_RES_TYPE_COUNTER, &id, merx_aqc_opc_free_res);
    if (status != MERX_SUCCESS) merx_debug_print(hw, MERX_DBG_SW, "counter resource could not be freed\n");
    return status;
}

int32_t merx_alloc_recipe_res(merx_hw* hw, uint16_t* rid) {
    // The shared flag travels in the same word as the resource type.
    return SwitchResource(hw, MERX_AQC_RES_TYPE_RECIPE | MERX_AQC_RES_TYPE_FLAG_SHARED, rid, merx_aqc_opc_alloc_res);
}

int32_t merx_alloc_switch_id(merx_hw* hw, bool with_counter, bool shared, uint16_t* switch_id, uint16_t* counter_id) {
    const uint16_t type =
        shared ? uint16_t(MERX_AQC_RES_TYPE_SWID | MERX_AQC_RES_TYPE_FLAG_SHARED) : MERX_AQC_RES_TYPE_SWID;
    int32_t status = SwitchResource(hw, type, switch_id, merx_aqc_opc_alloc_res);
    // The counter is requested only after the switch id was obtained. Without with_counter,
    // counter_id is not touched and may be null.
    if (status == MERX_SUCCESS && with_counter) {
        status = SwitchResource(hw, MERX_AQC_RES_TYPE_VEB_COUNTER, counter_id, merx_aqc_opc_alloc_res);
    }
    return status;
}

int32_t merx_free_switch_id(merx_hw* hw, uint16_t switch_id, uint16_t counter_id) {
    int32_t status = SwitchResource(hw, MERX_AQC_RES_TYPE_SWID, &switch_id, merx_aqc_opc_free_res);
    if (status != MERX_SUCCESS) merx_debug_print(hw, MERX_DBG_SW, "CQ CMD Buffer:\n");
    // The counter is freed even if the switch id could not be, so one failure does not hold back
    // the other. If both fail, the counter's status is the one returned.
    const int32_t counter = SwitchResource(hw, MERX_AQC_RES_TYPE_VEB_COUNTER, &counter_id, merx_aqc_opc_free_res);
    if (counter != MERX_SUCCESS) {
        merx_debug_print(hw, MERX_DBG_SW, "VEB counter resource could not be freed\n");
        status = counter;
    }
    return status;
}

int32_t merx_aq_get_res_alloc_info(merx_hw* hw, uint16_t* count, void* buffer, uint16_t buffer_size,
                                   merx_sq_cd* cd) {
    if (buffer == nullptr) return MERX_ERR_BAD_PTR;
    if (buffer_size < kResAllocInfoMinBytes) return MERX_ERR_INVALID_SIZE;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_get_res_alloc);
    desc.flags |= MERX_AQ_FLAG_BUF;
    const int32_t status = merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
    // count is optional. The other outputs arrive in the buffer.
    if (status == MERX_SUCCESS && count != nullptr) *count = Word(desc, 16);
    return status;
}

int32_t merx_aq_get_res_descs(merx_hw* hw, uint16_t num_entries, void* buffer, uint16_t buffer_size, uint16_t res_type,
                              bool res_shared, uint16_t* desc_id, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_get_res_descs");
    // The buffer must hold exactly one 16-bit word per entry: 8 entries need 16 bytes, and both 14
    // and 18 are refused.
    if (buffer == nullptr || buffer_size != 2u * num_entries) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_get_res_descs);
    desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    // The type takes the low 7 bits and the shared flag bit 7, so type 5 becomes 0x85 when shared.
    SetWord(&desc, 16, static_cast<uint16_t>((res_type & 0x7F) | (res_shared ? 0x80 : 0)));
    // desc_id goes both ways: its value is sent with the request and, on success, replaced by the
    // one in the answer. It must be set before the call.
    SetWord(&desc, 18, *desc_id);
    const int32_t status = merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
    if (status == MERX_SUCCESS) *desc_id = Word(desc, 18);
    return status;
}

// ---- Storm control and mirror rules ----------------------------------------------------

int32_t merx_aq_write_storm_cfg(merx_hw* hw, uint32_t bcast_threshold, uint32_t mcast_threshold,
                                uint32_t control_bits) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_write_storm_cfg);
    // Thresholds are 19 bits wide, at most 524287. Larger values are not refused but lose their
    // upper bits: 0x80001 is sent as 1.
    SetDword(&desc, 16, bcast_threshold & kStormThresholdMask);
    SetDword(&desc, 20, mcast_threshold & kStormThresholdMask);
    SetDword(&desc, 24, control_bits);
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
}

int32_t merx_aq_read_storm_cfg(merx_hw* hw, uint32_t* bcast_threshold, uint32_t* mcast_threshold,
                               uint32_t* control_bits) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_read_storm_cfg);
    const int32_t status = merx_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
    if (status != MERX_SUCCESS) return status;
    // Each output may be null if the caller does not need it. After a failed command none of them
    // is written.
    if (bcast_threshold != nullptr) *bcast_threshold = Dword(desc, 16) & kStormThresholdMask;
    if (mcast_threshold != nullptr) *mcast_threshold = Dword(desc, 20) & kStormThresholdMask;
    if (control_bits != nullptr) *control_bits = Dword(desc, 24);
    return status;
}

int32_t merx_aq_set_mirror_rule(merx_hw* hw, uint16_t rule_type, uint16_t dest_vsi, uint16_t count,
                                const uint16_t* entries, merx_sq_cd* cd, uint16_t* rule_id) {
    // Rule types 1 and 2 work on a list of VSI entries; 6 and 7 take none. Other types are
    // refused.
    const bool with_entries = rule_type == 1 || rule_type == 2;
    if (!with_entries && rule_type != 6 && rule_type != 7) {
        merx_debug_print(hw, MERX_DBG_SW, "Error due to unsupported rule_type %u\n", rule_type);
        return MERX_ERR_OUT_OF_RANGE;
    }
    // The list must match the rule type in both directions: missing or empty is an error for types
    // 1 and 2, and a list or a count is an error for types 6 and 7.
    if (with_entries ? (entries == nullptr || count == 0) : (entries != nullptr || count != 0)) {
        return MERX_ERR_INVALID_PARAM;
    }
    uint16_t* buffer = nullptr;
    const uint16_t buffer_size = static_cast<uint16_t>(2u * count);
    if (with_entries) {
        buffer = static_cast<uint16_t*>(VEK_ALLOCATE(buffer_size));
        if (buffer == nullptr) return MERX_ERR_NO_MEMORY;
        for (uint16_t i = 0; i < count; ++i) {
            // An entry carries the VSI index in its low 11 bits and the add flag in bit 15. Entry
            // 0x8005 is index 5 with the flag set and is sent as 0x8005; bits 11 to 14 are
            // dropped.
            const uint16_t index = entries[i] & 0x7FF;
            if (index >= MERX_MAX_VSI) {
                merx_debug_print(hw, MERX_DBG_SW, "Error VSI index (%u) out-of-range\n", index);
                // One bad entry rejects the whole rule before anything is sent, so the copy has to
                // be released here.
                VEK_FREE(buffer);
                return MERX_ERR_OUT_OF_RANGE;
            }
            buffer[i] = static_cast<uint16_t>(index | (entries[i] & kMirrorEntryAdd));
        }
    }
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_set_mirror_rule);
    desc.flags |= MERX_AQ_FLAG_BUF;
    // An existing rule is named by its 6-bit id with bit 7 set, so rule 5 is sent as 0x85. For a
    // new rule the word is left as the default fill made it.
    if (*rule_id != kNewMirrorRule) SetWord(&desc, 16, static_cast<uint16_t>((*rule_id & 0x3F) | 0x80));
    SetWord(&desc, 18, rule_type & 7);
    SetWord(&desc, 20, count);
    SetWord(&desc, 22, dest_vsi);
    const int32_t status = merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
    // On success the caller gets the id of the rule, new or existing. On failure *rule_id is
    // unchanged, so a request for a new rule can be repeated as it is.
    if (status == MERX_SUCCESS) *rule_id = Word(desc, 16) & 0x3F;
    VEK_FREE(buffer);
    return status;
}

int32_t merx_aq_del_mirror_rule(merx_hw* hw, uint16_t rule_id, bool keep_allocd, merx_sq_cd* cd) {
    // The id shares its word with the 0x80 flag, so a value of 64 or more must not reach the OR
    // below.
    if (rule_id >= kMirrorRules) return MERX_ERR_OUT_OF_RANGE;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_del_mirror_rule);
    SetWord(&desc, 16, static_cast<uint16_t>(rule_id | 0x80));
    if (keep_allocd) SetWord(&desc, 20, 1);
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

// ---- Switch configuration print ------------------------------------------------------------

int32_t merx_print_sw_cfg(merx_hw* hw) {
    auto* buffer = static_cast<uint8_t*>(VEK_ALLOCATE(kConfigBytes));
    if (buffer == nullptr) return MERX_ERR_NO_MEMORY;
    uint16_t next = 0;
    int32_t status = MERX_SUCCESS;
    // The configuration may come in several parts. next starts at 0, is passed to each call and
    // updated by it; a return to 0 ends the loop.
    do {
        uint16_t count = 0;
        status = merx_aq_get_sw_cfg(hw, buffer, kConfigBytes, &next, &count, nullptr);
        if (status != MERX_SUCCESS) break;
        // The firmware's count is outside input: no element beyond the buffer.
        const uint32_t elements =
            count < kConfigBytes / kConfigElementBytes ? count : kConfigBytes / kConfigElementBytes;
        for (uint32_t i = 0; i < elements; ++i) {
            uint16_t fields[3];
            // The words are copied out because the buffer is plain bytes.
            std::memcpy(fields, buffer + kConfigElementBytes * i, sizeof(fields));
            merx_info_print(hw, "element[%d]\n", static_cast<int>(i));
            const int number = fields[0] & 0x3FF;
            // The top two bits give the kind of element and the low ten its number: 0x8005 is kind
            // 2, VSI 5. Kind 3 falls to the default case.
            switch (fields[0] >> 14) {
            case 0: merx_info_print(hw, "\tphy_port = %d\n", number); break;
            case 1: merx_info_print(hw, "\tvir_port = %d\n", number); break;
            case 2: merx_info_print(hw, "\tvsi_num = %d\n", number); break;
            default:
                merx_info_print(hw, "\tincorrect vsi/port type\n");
                // This break leaves only the switch. The rest of this buffer is still printed,
                // then the loop condition stops further requests and the error is returned.
                status = MERX_ERR_CFG;
                break;
            }
            merx_info_print(hw, "\tswid = %d\n", fields[1]);
            // Bit 15 tells whether the low 15 bits are a VF or a PF number: 0x8003 prints vf_id 3,
            // 0x0003 prints pf_id 3.
            if ((fields[2] & 0x8000) != 0) {
                merx_info_print(hw, "\tvf_id = %d\n", fields[2] & 0x7FFF);
            } else {
                merx_info_print(hw, "\tpf_id = %d\n", fields[2] & 0x7FFF);
            }
        }
    } while (next != 0 && status == MERX_SUCCESS);
    // Errors inside the loop leave through here as well, so the buffer is released on each path
    // after its allocation.
    VEK_FREE(buffer);
    return status;
}

}  // extern "C"
