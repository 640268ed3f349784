// The switch host-interface VF: reset, queue discovery, stop, the requests
// it sends its PF and the handlers of the PF's messages.
#include <cstring>

#include "drell_ops_i.h"

namespace {

// Runs a VF that touches registers for its own queues and asks its PF for the rest. Init counts
// the queues and records the limit that stop and the statistics functions loop over, and reset
// stops the queues before it pulls the reset bit. The update functions check their arguments,
// build a message in a local array and hand it to the mailbox. What the PF sends back arrives
// separately, through handlers that store the address, VLAN and port state in hw->mac for later
// calls to use.
constexpr uint32_t kVfResetBit = 0x8;
constexpr uint32_t kVfMaxQueues = 16;
constexpr uint32_t kVfAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kVfLportReady = 0xFFFF0000u;

// Queues lie 64 registers apart: base 0x8000 with queue 3 gives 0x80C0.
uint32_t VfQReg(uint32_t base, uint32_t q) { return base + 64u * q; }

// Callers pass arrays on their own stack, so the mailbox must be done with the words by the time
// it returns.
int32_t VfSend(drell_hw* hw, const uint32_t* msg) {
    if (hw->mbx.ops.enqueue_tx == nullptr) return DRELL_ERR_MBX_NONE;
    return hw->mbx.ops.enqueue_tx(hw, &hw->mbx, msg);
}

}  // namespace

extern "C" {

// Sets only the entries named here; others in the table keep what they held.
void drell_fill_ops_vf(drell_hw* hw) {
    drell_mac_ops& ops = hw->mac.ops;
    ops.reset_hw = drell_reset_hw_vf;
    ops.init_hw = drell_init_hw_vf;
    ops.stop_hw = drell_stop_hw_vf;
    ops.is_slot_appropriate = drell_is_slot_appropriate_vf;
    ops.update_vlan = drell_update_vlan_vf;
    ops.update_uc_addr = drell_update_uc_addr_vf;
    ops.update_mc_addr = drell_update_mc_addr_vf;
    ops.update_xcast_mode = drell_update_xcast_mode_vf;
    ops.update_int_moderator = drell_update_int_moderator_vf;
    ops.update_lport_state = drell_update_lport_state_vf;
    ops.update_hw_stats = drell_update_hw_stats_vf;
    ops.rebind_hw_stats = drell_rebind_hw_stats_vf;
    ops.configure_dglort_map = drell_configure_dglort_map_vf;
}

int32_t drell_reset_hw_vf(drell_hw* hw) {
    DRELL_OPS_ENTER();
    const int32_t err = drell_stop_hw_vf(hw);
    // Requests still pending do not hold up the reset, but they are counted; other stop errors end
    // it before the control register is touched.
    if (err == DRELL_ERR_REQUESTS_PENDING) {
        ++hw->mac.busy_reset_count;
    } else if (err != DRELL_SUCCESS) {
        return err;
    }
    // The read that follows pushes the write out to the device before the delay starts.
    drell_wr32(hw, DRELL_CTRL, kVfResetBit);
    (void)drell_rd32(hw, DRELL_CTRL);
    VekDelayMicroseconds(1000);
    drell_wr32(hw, DRELL_CTRL, 0);
    // The bit must read back clear. A device that answers with all ones also counts as a failed
    // reset.
    return (drell_rd32(hw, DRELL_CTRL) & kVfResetBit) != 0 ? DRELL_ERR_RESET_FAILED : DRELL_SUCCESS;
}

// The queues of the VF carry distinct 0x800C words; the first repeat of
// queue 0's word ends the count.
int32_t drell_init_hw_vf(drell_hw* hw) {
    DRELL_OPS_ENTER();
    // All ones in queue 0's control registers means there is no queue to work with.
    if (drell_rd32(hw, DRELL_TXQCTL(0)) == kVfAllOnes || drell_rd32(hw, DRELL_RXQCTL(0)) == kVfAllOnes) {
        return DRELL_ERR_NO_RESOURCES;
    }
    const uint32_t first = drell_rd32(hw, 0x800C);
    uint32_t count = 1;
    // Queue 0 is already counted. Words A, B, C, A give a count of 3; an all-ones word or control
    // register also ends the search.
    while (count < kVfMaxQueues && first != kVfAllOnes) {
        const uint32_t word = drell_rd32(hw, VfQReg(0x800C, count));
        if (word == first || word == kVfAllOnes || drell_rd32(hw, DRELL_TXQCTL(count)) == kVfAllOnes ||
            drell_rd32(hw, DRELL_RXQCTL(count)) == kVfAllOnes) {
            break;
        }
        ++count;
    }
    const int32_t err = drell_disable_queues_generic(hw, static_cast<uint16_t>(count));
    if (err != DRELL_SUCCESS) {
        // With a limit of 0, the later loops in stop and statistics touch no queue.
        hw->mac.queue_limit = 0;
        return err;
    }
    hw->mac.queue_limit = static_cast<uint16_t>(count);
    // The VLAN sits in bits 16 to 27: 0x00640000 gives 100.
    hw->mac.port_vlan = static_cast<uint16_t>(drell_rd32(hw, DRELL_TXQCTL(0)) >> 16 & 0xFFFu);
    // Kept from bits 9 to 11 so that stop can write the same field back to the queues.
    hw->mac.interrupt_scale = static_cast<uint8_t>(drell_rd32(hw, 0x8002) >> 9 & 0x7u);
    return DRELL_SUCCESS;
}

// Stopped queues get the permanent address back into their base registers,
// where the VF finds it again.
int32_t drell_stop_hw_vf(drell_hw* hw) {
    DRELL_OPS_ENTER();
    // Pending requests still let the registers below be written; the code is returned at the end
    // so that reset can count it.
    const int32_t err = drell_stop_hw_generic(hw);
    if (err != DRELL_SUCCESS && err != DRELL_ERR_REQUESTS_PENDING) return err;
    const uint8_t* mac = hw->mac.permanent_addr;
    uint32_t low = 0;
    uint32_t high = 0;
    // Address 12:34:56:78:9A:BC becomes low 0x789ABC00 and high 0xFF123456. Without a valid
    // unicast address both words stay 0 and are written as such.
    if (drell_is_valid_unicast(mac)) {
        low = uint32_t(mac[3]) << 24 | uint32_t(mac[4]) << 16 | uint32_t(mac[5]) << 8;
        high = 0xFF000000u | uint32_t(mac[0]) << 16 | uint32_t(mac[1]) << 8 | mac[2];
    }
    for (uint32_t q = 0; q < hw->mac.queue_limit; ++q) {
        drell_wr32(hw, VfQReg(0x8000, q), low);
        drell_wr32(hw, VfQReg(0x8001, q), high);
        drell_wr32(hw, VfQReg(0x4000, q), low);
        drell_wr32(hw, VfQReg(0x4001, q), high);
        drell_wr32(hw, VfQReg(0x8002, q), uint32_t(hw->mac.interrupt_scale) << 9);
    }
    return err;
}

bool drell_is_slot_appropriate_vf(drell_hw*) { return true; }

int32_t drell_update_vlan_vf(drell_hw* hw, uint32_t vid, uint8_t vsi, bool set) {
    DRELL_OPS_ENTER();
    // Both 16-bit halves of `vid` must fit in 12 bits. That leaves bit 15 free to mark a removal:
    // removing VLAN 100 sends 0x8064.
    if (vsi != 0 || (vid & 0xF000F000u) != 0) return DRELL_ERR_PARAM;
    // Exactly the header, the attribute header and one payload dword.
    uint32_t msg[3] = {};
    (void)drell_tlv_msg_init(msg, DRELL_VF_MSG_ID_MAC_VLAN);
    (void)drell_tlv_attr_put_value(msg, 0, set ? vid : vid | 0x8000u, 0, 4);
    return VfSend(hw, msg);
}

int32_t drell_update_uc_addr_vf(drell_hw* hw, uint16_t, const uint8_t* mac, uint16_t vid, bool add, uint8_t) {
    DRELL_OPS_ENTER();
    if (mac == nullptr || vid >= 4096 || !drell_is_valid_unicast(mac)) return DRELL_ERR_PARAM;
    // Once a valid permanent address is known, by way of the PF's message for instance, no other
    // unicast address is requested.
    if (drell_is_valid_unicast(hw->mac.permanent_addr) && std::memcmp(mac, hw->mac.permanent_addr, 6) != 0) {
        return DRELL_ERR_PARAM;
    }
    // An address takes two payload dwords, the VLAN sharing the second, so with both headers the
    // message fills 4.
    uint32_t msg[4] = {};
    (void)drell_tlv_msg_init(msg, DRELL_VF_MSG_ID_MAC_VLAN);
    (void)drell_tlv_attr_put_mac_vlan(msg, 2, mac, add ? vid : static_cast<uint16_t>(vid | 0x8000u));
    return VfSend(hw, msg);
}

int32_t drell_update_mc_addr_vf(drell_hw* hw, uint16_t, const uint8_t* mac, uint16_t vid, bool add) {
    DRELL_OPS_ENTER();
    // The low bit of the first byte marks a group address; unicast ones go through the function
    // above.
    if (mac == nullptr || vid > 4095 || (mac[0] & 1u) == 0) return DRELL_ERR_PARAM;
    uint32_t msg[4] = {};
    (void)drell_tlv_msg_init(msg, DRELL_VF_MSG_ID_MAC_VLAN);
    (void)drell_tlv_attr_put_mac_vlan(msg, 4, mac, add ? vid : static_cast<uint16_t>(vid | 0x8000u));
    return VfSend(hw, msg);
}

int32_t drell_update_xcast_mode_vf(drell_hw* hw, uint16_t, uint8_t mode) {
    DRELL_OPS_ENTER();
    if (mode > 3) return DRELL_ERR_PARAM;
    uint32_t msg[3] = {};
    (void)drell_tlv_msg_init(msg, DRELL_VF_MSG_ID_LPORT_STATE);
    (void)drell_tlv_attr_put_value(msg, 1, mode, 0, 1);
    return VfSend(hw, msg);
}

void drell_update_int_moderator_vf(drell_hw* hw) {
    DRELL_OPS_ENTER();
    // The request is a bare header, and its sending result is dropped because the function returns
    // nothing.
    uint32_t msg[1] = {};
    (void)drell_tlv_msg_init(msg, DRELL_VF_MSG_ID_MSIX);
    (void)VfSend(hw, msg);
}

int32_t drell_update_lport_state_vf(drell_hw* hw, uint16_t, uint16_t, bool enable) {
    DRELL_OPS_ENTER();
    // Cleared before the request goes out, so the port counts as not ready until the PF's message
    // sets the map again.
    hw->mac.lport_map = DRELL_LPORT_MAP_NONE;
    uint32_t msg[2] = {};
    (void)drell_tlv_msg_init(msg, DRELL_VF_MSG_ID_LPORT_STATE);
    // Enabling is the message without attributes; disabling adds attribute 0.
    if (!enable) (void)drell_tlv_attr_put_bool(msg, 0);
    return VfSend(hw, msg);
}

void drell_update_hw_stats_vf(drell_hw* hw, drell_hw_stats* stats) {
    DRELL_OPS_ENTER();
    drell_update_hw_stats_q(hw, stats->q, 0, hw->mac.queue_limit);
}

void drell_rebind_hw_stats_vf(drell_hw* hw, drell_hw_stats* stats) {
    DRELL_OPS_ENTER();
    // Unbinds the same queue range that the update then reads.
    drell_unbind_hw_stats_q(stats->q, 0, hw->mac.queue_limit);
    drell_update_hw_stats_vf(hw, stats);
}

// The VF programs nothing here; it only refuses a null configuration.
int32_t drell_configure_dglort_map_vf(drell_hw*, drell_dglort_cfg* cfg) {
    return cfg == nullptr ? DRELL_ERR_PARAM : DRELL_SUCCESS;
}

int32_t drell_msg_mac_vlan_vf(drell_hw* hw, uint32_t** results, drell_mbx_info*) {
    uint8_t mac[6] = {};
    uint16_t vlan = 0;
    // A message without attribute 3 leaves a null slot, which the reader refuses, so the stored
    // address and VLAN stay as they were.
    const int32_t err = drell_tlv_attr_get_mac_vlan(results[3], mac, &vlan);
    if (err != DRELL_SUCCESS) return err;
    std::memcpy(hw->mac.permanent_addr, mac, sizeof(mac));
    hw->mac.port_vlan = static_cast<uint16_t>(vlan & 0xFFFu);
    // Bit 15 rides above the VLAN number: 0x8064 stores VLAN 100 and marks it as forced.
    hw->mac.port_vlan_forced = (vlan & 0x8000u) != 0 ? 1 : 0;
    return DRELL_SUCCESS;
}

int32_t drell_msg_lport_state_vf(drell_hw* hw, uint32_t** results, drell_mbx_info*) {
    // A message without attribute 2 takes readiness away again, whatever the map held before.
    hw->mac.lport_map = results[2] != nullptr ? kVfLportReady : DRELL_LPORT_MAP_NONE;
    return DRELL_SUCCESS;
}

}  // extern "C"
