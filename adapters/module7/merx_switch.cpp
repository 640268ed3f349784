// The 100-gigabit switch records that device set-up builds: the recipe
// table, the initial switch configuration with its port records, and the
// VSI contexts' release.
#include <cstring>

#include "merx_controlq.h"
#include "merx_flow.h"
#include "merx_os.h"
#include "merx_switch.h"
#include "merx_type.h"

namespace {

// Builds the switch records that device set-up needs and frees the VSI contexts at the end. The
// switch configuration is fetched from the firmware page by page, and each element becomes either
// a port record in `hw->ports` or the function's VSI number in `hw->fw_vsi_num`. The recipe table
// hangs off `hw->switch_data`, which must exist beforehand, and the VSI contexts sit in
// `hw->vsi_contexts`, where a null slot means none.
constexpr uint16_t kConfigBufferBytes = 2048;
// Three 16-bit words per element, so one 2048-byte page holds at most 341.
constexpr uint32_t kElementBytes = 6;
constexpr uint8_t kTypePhysicalPort = 0;
constexpr uint8_t kTypeVirtualPort = 1;
constexpr uint8_t kTypeVsi = 2;

}  // namespace

extern "C" {

int32_t merx_init_sw_recipes(merx_hw* hw) {
    auto* recipes = static_cast<merx_sw_recipe*>(VEK_ALLOCATE(MERX_MAX_NUM_RECIPES * sizeof(merx_sw_recipe)));
    if (recipes == nullptr) return MERX_ERR_NO_MEMORY;
    std::memset(recipes, 0, MERX_MAX_NUM_RECIPES * sizeof(merx_sw_recipe));
    for (uint32_t i = 0; i < MERX_MAX_NUM_RECIPES; ++i) {
        // Each recipe starts out as its own root.
        recipes[i].root_rid = static_cast<uint8_t>(i);
        merx_init_list_head(&recipes[i].filt_rules);
        merx_init_list_head(&recipes[i].filt_replay_rules);
        merx_init_lock(&recipes[i].filt_rule_lock);
    }
    // The table is attached only once each list head and lock is ready. From here it belongs to
    // the switch data and is not freed in this function.
    hw->switch_data->recp_list = recipes;
    return MERX_SUCCESS;
}

int32_t merx_aq_get_sw_cfg(merx_hw* hw, void* buffer, uint16_t buffer_size, uint16_t* next, uint16_t* count,
                           merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_get_sw_cfg);
    desc.flags |= MERX_AQ_FLAG_BUF;
    // The upper half of this word carries the element to continue from, and the reply returns the
    // next one in the same place. On failure `next` and `count` keep their old values.
    desc.param0 = uint32_t(*next) << 16;
    const int32_t status = merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
    if (status == MERX_SUCCESS) {
        *next = static_cast<uint16_t>(desc.param0 >> 16);
        *count = static_cast<uint16_t>(desc.param1);
    }
    return status;
}

void merx_fill_port_info(merx_port_info* port, uint16_t number, uint8_t type, uint16_t switch_id,
                         uint16_t pf_vf_num, bool is_vf) {
    // The caller sets `port->hw` beforehand, since it decides whether a physical port is recorded
    // as one.
    merx_hw* hw = port->hw;
    switch (type) {
    case kTypePhysicalPort:
        port->lport = static_cast<uint8_t>(number);
        // On a single-port device `phys_port` and `is_phys` keep the values they had.
        if (hw != nullptr && hw->is_multi_port) {
            port->phys_port = port->lport;
            port->is_phys = 1;
        }
        break;
    case kTypeVirtualPort:
        port->lport = static_cast<uint8_t>(number);
        port->phys_port = 0xFF;
        port->is_phys = 0;
        break;
    // An unknown type returns before any field of the record is written.
    default: merx_debug_print(hw, MERX_DBG_SW, "incorrect VSI/port type received\n"); return;
    }
    port->sw_id = switch_id;
    port->pf_vf_num = pf_vf_num;
    port->is_vf = is_vf ? 1 : 0;
    port->dflt_vsi_num = 0xFF;
}

int32_t merx_get_initial_sw_cfg(merx_hw* hw) {
    // Upper limit for the port records that may be filled; finding fewer ports is not an error.
    const uint32_t expected = hw->is_multi_port ? hw->port_count : 1;
    auto* buffer = static_cast<uint8_t*>(VEK_ALLOCATE(kConfigBufferBytes));
    if (buffer == nullptr) return MERX_ERR_NO_MEMORY;
    uint32_t ports_seen = 0;
    uint16_t next = 0;
    int32_t status = MERX_SUCCESS;
    // The firmware may need several replies. `next` starts at 0, is handed back with each request,
    // and comes back as 0 after the last page.
    do {
        uint16_t count = 0;
        status = merx_aq_get_sw_cfg(hw, buffer, kConfigBufferBytes, &next, &count, nullptr);
        if (status != MERX_SUCCESS) break;
        // The firmware's count is outside input: no element beyond the buffer.
        const uint32_t elements = count < kConfigBufferBytes / kElementBytes ? count : kConfigBufferBytes / kElementBytes;
        for (uint32_t i = 0; i < elements; ++i) {
            uint16_t fields[3];
            std::memcpy(fields, buffer + kElementBytes * i, sizeof(fields));
            // The low 10 bits are the number and the top 2 bits the type: 0x8005 is type 2, number
            // 5, so VSI 5.
            const uint16_t number = fields[0] & 0x3FF;
            const uint8_t type = static_cast<uint8_t>(fields[0] >> 14);
            if (type == kTypePhysicalPort || type == kTypeVirtualPort) {
                // Tested before the record is chosen, so an extra port cannot index past the
                // expected records.
                if (ports_seen == expected) {
                    merx_debug_print(hw, MERX_DBG_SW, "more ports than expected\n");
                    VEK_FREE(buffer);
                    return MERX_ERR_CFG;
                }
                merx_port_info* port = hw->is_multi_port ? &hw->ports[ports_seen] : &hw->ports[0];
                merx_fill_port_info(port, number, type, fields[1], fields[2] & 0x7FFF, (fields[2] & 0x8000) != 0);
                ++ports_seen;
            } else if (type == kTypeVsi) {
                // If several VSI elements arrive, the last one wins; the message appears when a
                // number other than 0xFF is replaced.
                if (hw->fw_vsi_num != 0xFF) merx_debug_print(hw, MERX_DBG_SW, "fw_vsi_num %d -> %d\n", hw->fw_vsi_num, number);
                hw->fw_vsi_num = number;
            }
        }
    } while (next != 0);
    VEK_FREE(buffer);
    return status;
}

void merx_release_vsi_ctx(merx_hw* hw, uint16_t handle) {
    if (handle >= MERX_MAX_VSI || hw->vsi_contexts[handle] == nullptr) return;
    merx_vsi_ctx* ctx = hw->vsi_contexts[handle];
    // The flow configuration goes first, while the slot still points to the context.
    merx_rem_vsi_flow_cfg_list(hw, handle);
    for (uint32_t tc = 0; tc < MERX_MAX_TRAFFIC_CLASS; ++tc) {
        VEK_FREE(ctx->lan_q_ctx[tc]);
        ctx->lan_q_ctx[tc] = nullptr;
    }
    merx_destroy_lock(&ctx->rss_locks);
    VEK_FREE(ctx);
    // The empty slot turns a second release of the same handle into a no-op.
    hw->vsi_contexts[handle] = nullptr;
}

void merx_clear_all_vsi_ctx(merx_hw* hw) {
    // Unused handles need no test here, since the release skips empty slots.
    for (uint16_t handle = 0; handle < MERX_MAX_VSI; ++handle) merx_release_vsi_ctx(hw, handle);
}

}  // extern "C"
