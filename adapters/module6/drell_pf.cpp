// The switch host-interface PF: reset and initialisation, the requests it
// sends the switch manager, VLAN tables, interrupt moderation, statistics,
// DGLORT maps, faults, the VF pools it carves, and the handlers of messages
// from the switch manager and from VFs.
#include <cstring>

#include "drell_ops_i.h"

namespace {

constexpr uint32_t kPfQueues = 256;
// Shared by all VFs: QueueStride gives 8 VFs 256 entries each or 64 VFs 32 each, and both products
// are exactly 2048.
constexpr uint32_t kPfQueueMapEntries = 2048;
constexpr uint32_t kPfTxQueueMap = 0x2800;
constexpr uint32_t kPfRxQueueMap = 0x3000;
constexpr uint32_t kPfDataPath = 0x20C3;
constexpr uint32_t kPfDataPathBusy = 0x88;
constexpr uint32_t kPfDataPathReset = 0x20000000u;
constexpr uint32_t kPfResetDone = 0x13000;
constexpr uint32_t kPfResetDoneBit = 0x100;
constexpr uint32_t kPfItrList = 0x12800;
// This is also the link register of vector 256, because 0x12800 + 2 * 256 = 0x12A00. Vector 256 is
// the first vector of VF 0, so writing here joins the VF part of the chain to the PF part.
constexpr uint32_t kPfItrListPf = 0x12A00;
constexpr uint32_t kPfItrControl = 0x12000;
constexpr uint32_t kPfItrEnable = 0x400;
constexpr uint32_t kPfVectorControl = 0x11003;
constexpr uint32_t kPfDglortMap = 0x30;
constexpr uint32_t kPfDglortDec = 0x38;
constexpr uint32_t kPfVlanTable = 0x14000;
constexpr uint32_t kPfRateA = 0x2000;
constexpr uint32_t kPfRateB = 0x2040;
constexpr uint32_t kPfRateC = 0x2080;
constexpr uint32_t kPfVfIndication = 0x18846;
constexpr uint32_t kPfSmPeerHeader = 0x18400;
constexpr uint32_t kPfTxQueueCtl = 0x1000003Fu;
constexpr uint32_t kPfRxOwnerPf = 0xFC;
// Mask 0xFF00 in the high half and base 0x7000 in the low half, so the simulated map covers glorts
// 0x7000 to 0x70FF.
constexpr uint32_t kPfLportMapSim = 0xFF007000u;
constexpr uint32_t kPfDmaMaskHigh = 0x381C;

// Per-queue registers repeat every 64 addresses, and base is the register of queue 0. QReg(0x8007,
// 2) is 0x8087.
uint32_t QReg(uint32_t base, uint32_t q) { return base + 64u * q; }

// The map holds the mask in its high half and the base in its low half. With 0xFF007000, glort
// 0x7012 masks to 0x7000 and matches, while 0x7112 masks to 0x7100 and does not. Until a map has
// been stored no glort matches, so the requests that check here are refused.
bool drell_glort_in_map(const drell_hw* hw, uint16_t glort) {
    if (hw->mac.lport_map == DRELL_LPORT_MAP_NONE) return false;
    const uint16_t base = static_cast<uint16_t>(hw->mac.lport_map);
    const uint16_t mask = static_cast<uint16_t>(hw->mac.lport_map >> 16);
    return (glort & mask) == base;
}

// A mailbox without an enqueue operation gives DRELL_ERR_MBX_NONE, so callers need no null check
// of their own.
int32_t PfSend(drell_hw* hw, const uint32_t* msg) {
    if (hw->mbx.ops.enqueue_tx == nullptr) return DRELL_ERR_MBX_NONE;
    return hw->mbx.ops.enqueue_tx(hw, &hw->mbx, msg);
}

int32_t PfSendVf(drell_hw* hw, drell_vf_info* vf, const uint32_t* msg) {
    if (vf->mbx.ops.enqueue_tx == nullptr) return DRELL_ERR_MBX_NONE;
    return vf->mbx.ops.enqueue_tx(hw, &vf->mbx, msg);
}

// Configuration word 0x190 bit 4: the hierarchy above is ARI capable.
bool drell_is_ari_hierarchy_pf(drell_hw* hw) { return (VekReadAdapterPciConfig16(hw->adapter, 0x190) & 0x10u) != 0; }

// Queue map entries reserved for each VF. It follows vf_count, while the number of queues follows
// pool_count; a pool has at most 16 queues, so its queues fit even the smaller stride.
uint16_t QueueStride(const drell_hw* hw) { return hw->iov.vf_count < 9 ? 256 : 32; }

// Packs a MAC address into the base address registers of a queue. 02:11:22:33:44:55 gives low
// 0x33445500 and high 0xFF021122. An address that is not valid unicast gives zero in both, without
// the 0xFF marker in the top byte.
void MacToQueueBase(const uint8_t* mac, uint32_t* low, uint32_t* high) {
    if (!drell_is_valid_unicast(mac)) {
        *low = 0;
        *high = 0;
        return;
    }
    *low = uint32_t(mac[3]) << 24 | uint32_t(mac[4]) << 16 | uint32_t(mac[5]) << 8;
    *high = 0xFF000000u | uint32_t(mac[0]) << 16 | uint32_t(mac[1]) << 8 | mac[2];
}

// The mask drops bit 15 of the VLAN, which drell_iov_assign_default_mac_vlan_pf sets as a flag for
// the message and which must not reach the register. VF 3 with VLAN 0x8064 gives 0x00640C43.
uint32_t VfTxQueueCtl(uint32_t vf, uint32_t vlan) { return vf | 0x40u | vf << 10 | (vlan << 16 & 0x0FFF0000u); }

// The VLAN a VF may use: 0 takes the PF's or the switch's default; with a
// PF VLAN set only that one is allowed.
int32_t drell_iov_pick_vid(const drell_vf_info* vf, uint16_t* vid) {
    // The VID is replaced in place. With no PF VLAN a nonzero VID passes unchanged, and zero
    // becomes the switch's VLAN, which may itself be zero.
    if (*vid == 0) {
        *vid = vf->pf_vlan != 0 ? vf->pf_vlan : vf->switch_vlan;
    } else if (vf->pf_vlan != 0 && *vid != vf->pf_vlan) {
        return DRELL_ERR_PARAM;
    }
    return DRELL_SUCCESS;
}

// Starts at the requested mode and walks 2, 0, 1, 3 until it meets a mode whose bit is set in
// allowed. With allowed 0xA (modes 1 and 3), a request for 2 skips 0 and ends at 1. The result 4
// means no mode: the request was out of range or nothing from there on is allowed.
uint8_t drell_iov_demote_xcast_mode(uint8_t allowed, uint8_t mode) {
    static const uint8_t kOrder[] = {2, 0, 1, 3};
    if (mode >= 4) return 4;
    unsigned start = 0;
    if (mode == 0) start = 1;
    if (mode == 1) start = 2;
    if (mode == 3) start = 3;
    for (unsigned i = start; i < 4; ++i) {
        if ((allowed & (1u << kOrder[i])) != 0) return kOrder[i];
    }
    return 4;
}

// Readiness is carried by the presence of attribute 2; the not-ready message is the bare header.
int32_t SendVfLportState(drell_hw* hw, drell_vf_info* vf, bool ready) {
    uint32_t msg[2] = {};
    (void)drell_tlv_msg_init(msg, DRELL_VF_MSG_ID_LPORT_STATE);
    if (ready) (void)drell_tlv_attr_put_bool(msg, 2);
    return PfSendVf(hw, vf, msg);
}

}  // namespace

extern "C" {

// ---- Pool arithmetic ----------------------------------------------------------------

uint16_t drell_pool_queue_count(drell_hw* hw) {
    // The count shrinks as pools grow, so that all pools together take at most 128 queues: 64 * 2,
    // 32 * 4, 16 * 8 or 8 * 16. That keeps VF queues in the upper half of the 256.
    const uint16_t pools = hw->iov.pool_count;
    if (pools > 32) return 2;
    if (pools > 16) return 4;
    if (pools >= 9) return 8;
    return 16;
}

// The same scheme for vectors: 64 * 8, 32 * 16 and 16 * 32 all give 512, so VF vectors stay within
// 256 to 767.
uint16_t drell_pool_vector_count(drell_hw* hw) {
    const uint16_t pools = hw->iov.pool_count;
    if (pools > 32) return 8;
    if (pools >= 17) return 16;
    return 32;
}

// VF queues are packed against the top of the queue space, so the first queue depends on both
// counts, which must be stored beforehand. With 8 pools and 4 VFs, VF 0 starts at 256 - 64 = 192
// and VF 3 ends at queue 255.
uint16_t drell_vf_first_queue(drell_hw* hw, uint16_t vf) {
    return static_cast<uint16_t>(256 + drell_pool_queue_count(hw) * (vf - hw->iov.vf_count));
}

// Vectors are laid out upwards from 256, unlike the queues. With 32 vectors to a pool, VF 2 starts
// at 320.
uint16_t drell_vf_first_vector(drell_hw* hw, uint16_t vf) {
    return static_cast<uint16_t>(256 + drell_pool_vector_count(hw) * vf);
}

// ---- Operation table ------------------------------------------------------------------

void drell_fill_ops_pf(drell_hw* hw) {
    // The VF reset and the VF message handlers reach the moderator and rate functions through
    // these tables and check for null first, so a replaced entry takes effect there as well.
    drell_mac_ops& ops = hw->mac.ops;
    ops.reset_hw = drell_reset_hw_pf;
    ops.init_hw = drell_init_hw_pf;
    ops.stop_hw = drell_stop_hw_generic;
    ops.request_lport_map = drell_request_lport_map_pf;
    ops.is_slot_appropriate = drell_is_slot_appropriate_pf;
    ops.update_vlan = drell_update_vlan_pf;
    ops.update_uc_addr = drell_update_uc_addr_pf;
    ops.update_mc_addr = drell_update_mc_addr_pf;
    ops.update_xcast_mode = drell_update_xcast_mode_pf;
    ops.update_int_moderator = drell_update_int_moderator_pf;
    ops.update_lport_state = drell_update_lport_state_pf;
    ops.update_hw_stats = drell_update_hw_stats_pf;
    ops.rebind_hw_stats = drell_rebind_hw_stats_pf;
    ops.configure_dglort_map = drell_configure_dglort_map_pf;
    ops.set_dma_mask = drell_set_dma_mask_pf;
    ops.get_fault = drell_get_fault_pf;
    drell_iov_ops& iov = hw->iov.ops;
    iov.assign_resources = drell_iov_assign_resources_pf;
    iov.configure_tc = drell_iov_configure_tc_pf;
    iov.assign_int_moderator = drell_iov_assign_int_moderator_pf;
    iov.assign_default_mac_vlan = drell_iov_assign_default_mac_vlan_pf;
    iov.reset_resources = drell_iov_reset_resources_pf;
    iov.set_lport = drell_iov_set_lport_pf;
    iov.reset_lport = drell_iov_reset_lport_pf;
    iov.update_stats = drell_iov_update_stats_pf;
}

// ---- Reset and initialisation ---------------------------------------------------------

int32_t drell_reset_hw_pf(drell_hw* hw) {
    DRELL_OPS_ENTER();
    drell_wr32(hw, 0x7, 0x55555555u);
    drell_wr32(hw, kPfItrList, 0);
    drell_wr32(hw, kPfItrControl, 0);
    // Both queue maps are cleared before the queues are disabled, so no entry still names a queue
    // that is being shut down.
    for (uint32_t i = 0; i < kPfQueueMapEntries; ++i) {
        drell_wr32(hw, kPfTxQueueMap + i, 0);
        drell_wr32(hw, kPfRxQueueMap + i, 0);
    }
    const int32_t err = drell_disable_queues_generic(hw, kPfQueues);
    // Pending requests do not stop the reset. They are counted, and the busy check below is
    // skipped; any other failure returns before the data path is touched.
    if (err == DRELL_ERR_REQUESTS_PENDING) {
        ++hw->mac.busy_reset_count;
    } else if (err != DRELL_SUCCESS) {
        return err;
    } else if ((drell_rd32(hw, kPfDataPath) & kPfDataPathBusy) != 0) {
        return DRELL_ERR_DMA_PENDING;
    }
    // The register read that follows pushes this posted write out to the device, so the delay is
    // counted from the reset itself and not from a write still in flight.
    drell_wr32(hw, kPfDataPath, kPfDataPathReset);
    (void)drell_rd32(hw, DRELL_CTRL);
    VekDelayMicroseconds(1000);
    return (drell_rd32(hw, kPfResetDone) & kPfResetDoneBit) != 0 ? DRELL_SUCCESS : DRELL_ERR_RESET_FAILED;
}

int32_t drell_init_hw_pf(drell_hw* hw) {
    DRELL_OPS_ENTER();
    drell_wr32(hw, kPfDglortDec, 0);
    drell_wr32(hw, kPfDglortMap, 0);
    for (uint32_t n = 1; n < 8; ++n) drell_wr32(hw, kPfDglortMap + n, 0xFFFF);
    drell_wr32(hw, kPfItrList, 0);
    drell_wr32(hw, kPfItrListPf, 0);
    // Links each vector to the one below it. Links sit two registers apart, so vector n uses
    // kPfItrList + 2 * n.
    for (uint32_t n = 1; n < 256; ++n) drell_wr32(hw, kPfItrList + 2 * n, n - 1);
    // Enabled last, when every link of the PF chain has been written.
    drell_wr32(hw, kPfItrControl, kPfItrEnable);
    for (uint32_t q = 0; q < kPfQueues; ++q) {
        drell_wr32(hw, QReg(0x800C, q), 8 * q | 0x50000u);
        // The port VLAN is copied into each queue here, so a VLAN learned later does not change
        // queues already set up.
        drell_wr32(hw, QReg(0x8007, q), uint32_t(hw->mac.port_vlan) << 16 | kPfTxQueueCtl);
        drell_wr32(hw, QReg(0x8003, q), 0x2A20);
        drell_wr32(hw, QReg(0x4003, q), 0xA220);
    }
    // Used for a bus speed not listed below; the listed speeds replace it and also choose the
    // interrupt scale, which goes up by one at each slower speed. The VF code later writes that
    // scale at bit 9 of a queue register.
    uint32_t value = 0x8111;
    switch (hw->bus.speed) {
        case 5000:
            hw->mac.interrupt_scale = 1;
            value = 0x4008111;
            break;
        case 8000:
            hw->mac.interrupt_scale = 0;
            value = 0x4808111;
            break;
        case 2500:
            hw->mac.interrupt_scale = 2;
            value = 0x3808111;
            break;
        default: hw->mac.interrupt_scale = 0; break;
    }
    drell_wr32(hw, 0x20C5, 0x300FF6);
    drell_wr32(hw, 0x20C6, 0x39);
    // Replaces the value that carried the reset bit in drell_reset_hw_pf.
    drell_wr32(hw, kPfDataPath, value);
    hw->mac.queue_limit = DRELL_MAX_QUEUES;
    // Without ARI a PCIe device has eight function numbers and the PF takes one, which leaves
    // seven for VFs. drell_iov_assign_resources_pf enforces this limit.
    hw->iov.vf_limit = drell_is_ari_hierarchy_pf(hw) ? 64 : 7;
    return DRELL_SUCCESS;
}

bool drell_is_slot_appropriate_pf(drell_hw* hw) {
    return hw->bus.speed == hw->bus_caps.speed && hw->bus.width == hw->bus_caps.width;
}

// ---- Requests to the switch manager ------------------------------------------------------

int32_t drell_request_lport_map_pf(drell_hw* hw) {
    DRELL_OPS_ENTER();
    if (hw->sim_mode != 0) {
        // Without a switch manager the reply is placed ready in its half.
        const uint32_t peer = drell_rd32(hw, kPfSmPeerHeader);
        // The reply is planted only while the low bits of the peer header are 1. Adding 3 for the
        // three words written makes them 4, so a repeated request does not plant a second copy.
        if ((peer & 0xFFFu) == 1) {
            // The message length 8 covers a four-byte attribute header and a four-byte value. The
            // attribute has ID 1, the slot drell_msg_lport_map_pf reads.
            drell_wr32(hw, kPfSmPeerHeader + 1, DRELL_PF_MSG_ID_LPORT_MAP | DRELL_TLV_MSG_FLAG | 8u << 20);
            drell_wr32(hw, kPfSmPeerHeader + 2, 1u | 4u << 20);
            drell_wr32(hw, kPfSmPeerHeader + 3, kPfLportMapSim);
            // The header moves last, so that it does not announce words that are not yet written.
            drell_wr32(hw, kPfSmPeerHeader, peer + 3);
        }
    }
    uint32_t msg[1] = {};
    (void)drell_tlv_msg_init(msg, DRELL_PF_MSG_ID_LPORT_MAP);
    return PfSend(hw, msg);
}

// The glort goes in the low half and the mode above it: glort 0x7001 with mode 2 is sent as
// 0x00027001. Modes run from 0 to 3.
int32_t drell_update_xcast_mode_pf(drell_hw* hw, uint16_t glort, uint8_t mode) {
    DRELL_OPS_ENTER();
    if (mode >= 4 || !drell_glort_in_map(hw, glort)) return DRELL_ERR_PARAM;
    uint32_t msg[3] = {};
    (void)drell_tlv_msg_init(msg, DRELL_PF_MSG_ID_XCAST_MODES);
    (void)drell_tlv_attr_put_value(msg, 2, glort | uint32_t(mode) << 16, 0, 4);
    return PfSend(hw, msg);
}

int32_t drell_update_lport_state_pf(drell_hw* hw, uint16_t glort, uint16_t count, bool enable) {
    DRELL_OPS_ENTER();
    // Tested before the map, so a request for no ports succeeds even when no map is known.
    if (count == 0) return DRELL_SUCCESS;
    if (!drell_glort_in_map(hw, glort)) return DRELL_ERR_PARAM;
    // Mode 3 is requested before the port is deleted. The result is ignored so that the delete is
    // still sent if this message cannot be queued.
    if (!enable) (void)drell_update_xcast_mode_pf(hw, glort, 3);
    uint32_t msg[3] = {};
    (void)drell_tlv_msg_init(msg, enable ? DRELL_PF_MSG_ID_LPORT_CREATE : DRELL_PF_MSG_ID_LPORT_DELETE);
    (void)drell_tlv_attr_put_value(msg, 12, glort | uint32_t(count) << 16, 0, 4);
    return PfSend(hw, msg);
}

// Builds the forwarding rule for both unicast and multicast. Bit 15 of the VID is accepted and
// stripped, while bits 12 to 14 make it invalid. For 02:11:22:33:44:55 on VLAN 100, the first two
// words are 0x22334455 and 0x00640211.
static int32_t drell_update_xc_addr_pf(drell_hw* hw, uint16_t glort, const uint8_t* mac, uint16_t vid, bool add,
                                       uint8_t flags) {
    if (!drell_glort_in_map(hw, glort) || (vid & 0x7FFFu) > 4095) return DRELL_ERR_PARAM;
    uint32_t rule[3] = {};
    rule[0] = uint32_t(mac[2]) << 24 | uint32_t(mac[3]) << 16 | uint32_t(mac[4]) << 8 | mac[5];
    rule[1] = uint32_t(mac[0]) << 8 | mac[1] | uint32_t(vid & 0x7FFFu) << 16;
    // The top byte is the action, 0 to add and 1 to delete. Deleting for glort 0x7001 with no
    // flags gives 0x01007001.
    rule[2] = glort | uint32_t(flags) << 16 | uint32_t(add ? 0 : 1) << 24;
    uint32_t msg[5] = {};
    (void)drell_tlv_msg_init(msg, DRELL_PF_MSG_ID_MAC_FWD_RULE);
    (void)drell_tlv_attr_put_le_struct(msg, 3, rule, sizeof(rule));
    return PfSend(hw, msg);
}

int32_t drell_update_uc_addr_pf(drell_hw* hw, uint16_t glort, const uint8_t* mac, uint16_t vid, bool add,
                                uint8_t flags) {
    DRELL_OPS_ENTER();
    if (mac == nullptr || !drell_is_valid_unicast(mac)) return DRELL_ERR_PARAM;
    return drell_update_xc_addr_pf(hw, glort, mac, vid, add, flags);
}

int32_t drell_update_mc_addr_pf(drell_hw* hw, uint16_t glort, const uint8_t* mac, uint16_t vid, bool add) {
    DRELL_OPS_ENTER();
    // Only the group bit is tested, so the broadcast address passes as well.
    if (mac == nullptr || (mac[0] & 1u) == 0) return DRELL_ERR_PARAM;
    return drell_update_xc_addr_pf(hw, glort, mac, vid, add, 0);
}

// A run of VLANs must stay inside the VSI's 4096-bit table.
int32_t drell_update_vlan_pf(drell_hw* hw, uint32_t vid, uint8_t vsi, bool set) {
    // The low 12 bits of vid are the first VLAN and bits 16 to 27 the number of VLANs after it.
    // 0x0003001E means VLANs 30 to 33. Bit 15 is ignored.
    DRELL_OPS_ENTER();
    const uint32_t first = vid & 0xFFFu;
    const uint32_t count = (vid >> 16 & 0xFFFu) + 1u;
    // Each VSI owns 128 registers of 32 bits. Without the check on first + count, a long run would
    // spill into the table of the next VSI.
    if (vsi > 64 || (vid & 0x7FFFu) > 4095 || (vid & 0xF0000000u) != 0 || first + count > 4096) {
        return DRELL_ERR_PARAM;
    }
    uint32_t v = first;
    const uint32_t end = first + count;
    // One pass per register, so all bits that share a word cost one read and at most one write.
    // VLANs 30 to 33 take two passes: bits 30 and 31 of word 0, then bits 0 and 1 of word 1.
    while (v < end) {
        const uint32_t reg = kPfVlanTable + 128u * vsi + v / 32;
        const uint32_t old_value = drell_rd32(hw, reg);
        uint32_t value = old_value;
        do {
            const uint32_t bit = 1u << (v % 32);
            value = set ? (value | bit) : (value & ~bit);
            ++v;
        } while (v < end && v % 32 != 0);
        if (value != old_value) drell_wr32(hw, reg, value);
    }
    return DRELL_SUCCESS;
}

// Enters the PF chain at the highest vector whose control word reads zero, or at 0 if there is
// none above it. Moderation is switched off while the entry point changes.
void drell_update_int_moderator_pf(drell_hw* hw) {
    DRELL_OPS_ENTER();
    drell_wr32(hw, kPfItrControl, 0);
    uint32_t n = 255;
    while (n > 0 && drell_rd32(hw, kPfVectorControl + 4 * n) != 0) --n;
    drell_wr32(hw, kPfItrListPf, n);
    // Only without VFs does the PF chain own the list head. With VFs the head belongs to the last
    // VF, and the PF is reached through the link of vector 256.
    if (hw->iov.vf_count == 0) drell_wr32(hw, kPfItrList, n);
    drell_wr32(hw, kPfItrControl, kPfItrEnable);
}

// ---- Statistics, DGLORT, DMA mask, faults ------------------------------------------------

void drell_update_hw_stats_pf(drell_hw* hw, drell_hw_stats* stats) {
    DRELL_OPS_ENTER();
    // The global counters are indexed as an array that begins at timeout, so these fields must
    // stay adjacent and in the order of their registers.
    drell_hw_stat* global = &stats->timeout;
    uint32_t delta[DRELL_GLOBAL_STAT_COUNT] = {};
    uint32_t id = drell_rd32(hw, DRELL_TXQCTL(0)) & DRELL_TXQCTL_OWNER;
    uint32_t previous = 0;
    // The owner is read before and after the counters, and the pass repeats until both reads
    // agree, so that no set of deltas straddles a change of owner.
    do {
        for (uint32_t i = 0; i < DRELL_GLOBAL_STAT_COUNT; ++i) {
            delta[i] = drell_read_hw_stats_32b(hw, DRELL_GLOBAL_STATS + i, &global[i]);
        }
        previous = id;
        id = drell_rd32(hw, DRELL_TXQCTL(0)) & DRELL_TXQCTL_OWNER;
    } while (id != previous);
    id |= DRELL_OWNER_VALID;
    const bool same = global[0].base_high == id;
    for (uint32_t i = 0; i < DRELL_GLOBAL_STAT_COUNT; ++i) {
        // Deltas count only when the owner is the one recorded last time. The base advances in
        // either case, so the first update under a new owner only sets a starting point.
        if (same) global[i].count += delta[i];
        global[i].base_low += delta[i];
    }
    global[0].base_high = id;
    drell_update_hw_stats_q(hw, stats->q, 0, hw->mac.queue_limit);
}

void drell_rebind_hw_stats_pf(drell_hw* hw, drell_hw_stats* stats) {
    DRELL_OPS_ENTER();
    drell_hw_stat* global = &stats->timeout;
    // A zero owner lacks DRELL_OWNER_VALID and so cannot match, which makes the update below take
    // a new baseline without adding to the global counts.
    for (uint32_t i = 0; i < DRELL_GLOBAL_STAT_COUNT; ++i) global[i].base_high = 0;
    drell_unbind_hw_stats_q(stats->q, 0, hw->mac.queue_limit);
    drell_update_hw_stats_pf(hw, stats);
}

int32_t drell_configure_dglort_map_pf(drell_hw* hw, drell_dglort_cfg* cfg) {
    DRELL_OPS_ENTER();
    if (cfg == nullptr || cfg->idx > 7 || cfg->rss_bits > 7 || cfg->pc_bits > 3 || cfg->vsi_bits > 6 ||
        cfg->vsi_base > 64 || cfg->queue_bits > 8 || cfg->queue_base >= 256) {
        return DRELL_ERR_PARAM;
    }
    // Queues are handed to glorts in consecutive groups. With queue_bits 1 and rss_bits 2 and the
    // other widths zero, the first four queues get the glort and the next four get glort + 1. Both
    // loops stop at queue 256, however wide the configuration is.
    const uint32_t glorts = 1u << (cfg->vsi_bits + cfg->queue_bits);
    const uint32_t per_glort = 1u << (cfg->rss_bits + cfg->pc_bits);
    uint32_t q = cfg->queue_base;
    for (uint32_t g = 0; g < glorts && q < kPfQueues; ++g) {
        for (uint32_t k = 0; k < per_glort && q < kPfQueues; ++k, ++q) {
            const uint32_t glort = static_cast<uint16_t>(cfg->glort + g);
            drell_wr32(hw, QReg(0x800D, q), glort);
            drell_wr32(hw, QReg(0x400E, q), glort);
        }
    }
    const uint32_t classes = 1u << cfg->pc_bits;
    const uint32_t span = 1u << (cfg->queue_bits + cfg->rss_bits + cfg->vsi_bits);
    // Priority classes are interleaved: with pc_bits 1, queues alternate between class 0 and class
    // 1. The class goes in bits 7 to 9, and the read keeps the owner and VLAN in the other bits.
    for (uint32_t p = 0; p < classes; ++p) {
        uint32_t queue = cfg->queue_base + p;
        for (uint32_t i = 0; i < span && queue < kPfQueues; ++i, queue += classes) {
            const uint32_t value = drell_rd32(hw, QReg(0x8007, queue));
            drell_wr32(hw, QReg(0x8007, queue), (value & ~0x380u) | p << 7);
        }
    }
    uint32_t dec = cfg->queue_bits | uint32_t(cfg->vsi_bits) << 4 | uint32_t(cfg->vsi_base) << 7 |
                   uint32_t(cfg->pc_bits) << 14 | uint32_t(cfg->queue_base) << 16 | uint32_t(cfg->rss_bits) << 24;
    if (cfg->inner_rss != 0) dec |= 1u << 27;
    uint32_t map = cfg->glort;
    const uint32_t shift = uint32_t(cfg->vsi_bits) + cfg->queue_bits + cfg->shared_bits;
    // Entry 0 keeps an empty mask. For the others the mask ignores the low bits that select a VSI
    // or queue: a shift of 6 gives mask 0xFFC0, so 0x7040 covers 0x7040 to 0x707F. Shifting a
    // 32-bit value by 32 or more is undefined in C++, hence the test.
    if (cfg->idx != 0) map |= shift >= 32 ? 0 : 0xFFFF0000u << shift;
    drell_wr32(hw, kPfDglortDec + cfg->idx, dec);
    drell_wr32(hw, kPfDglortMap + cfg->idx, map);
    return DRELL_SUCCESS;
}

void drell_set_dma_mask_pf(drell_hw* hw, uint64_t mask) {
    DRELL_OPS_ENTER();
    drell_wr32(hw, kPfDmaMaskHigh, static_cast<uint32_t>(mask >> 32));
}

// The kind is also the first register of its fault block: address low, address high, detail, then
// function and type. DRELL_ERR_PARAM also means that no fault is recorded, so callers cannot tell
// that from a bad argument.
int32_t drell_get_fault_pf(drell_hw* hw, int kind, drell_fault* fault) {
    DRELL_OPS_ENTER();
    if ((kind != 0x8 && kind != 0x10 && kind != 0x1C) || fault == nullptr) return DRELL_ERR_PARAM;
    const uint32_t block = static_cast<uint32_t>(kind);
    const uint32_t func = drell_rd32(hw, block + 3);
    if ((func & 0x8000u) == 0) return DRELL_ERR_PARAM;
    fault->address = uint64_t{drell_rd32(hw, block + 1)} << 32 | drell_rd32(hw, block);
    fault->detail = drell_rd32(hw, block + 2);
    // Written back only after the address and detail have been read, so the record is complete
    // before the block is released.
    drell_wr32(hw, block + 3, 0x8000u);
    fault->type = static_cast<uint8_t>(func);
    // Function 0 is the PF and VF n is n + 1. A value of 0x8305 means type 5 from VF 3, reported
    // as function 4.
    fault->func = (func & 0x4000u) != 0 ? 0 : static_cast<uint8_t>((func >> 8 & 0x3Fu) + 1u);
    return DRELL_SUCCESS;
}

// ---- IOV ----------------------------------------------------------------------------------

int32_t drell_iov_assign_resources_pf(drell_hw* hw, uint16_t vf_count, uint16_t pool_count) {
    DRELL_OPS_ENTER();
    if (pool_count > 64 || pool_count < vf_count || vf_count > hw->iov.vf_limit) return DRELL_ERR_PARAM;
    // Stored before anything else because the queue, vector and stride helpers below all read
    // these counts.
    hw->iov.pool_count = pool_count;
    hw->iov.vf_count = vf_count;
    for (uint32_t v = 0; v < vf_count; ++v) {
        drell_wr32(hw, kPfRateB + v, 0);
        drell_wr32(hw, kPfRateC + v, 0);
        drell_wr32(hw, kPfRateA + v, 0x1FFFFF);
    }
    for (uint32_t i = 0; i < 16u * vf_count; ++i) drell_wr32(hw, 0x18000 + i, 0);
    drell_wr32(hw, kPfVfIndication, 0xFFFFFFFFu);
    drell_wr32(hw, kPfVfIndication + 1, 0xFFFFFFFFu);
    // Queues between the PF's own and the first VF queue go back to the PF, which also reclaims
    // those a larger earlier VF count had used. Without VFs this runs to the end of the queue
    // space.
    const uint32_t first_vf_queue = vf_count != 0 ? drell_vf_first_queue(hw, 0) : kPfQueues;
    for (uint32_t q = DRELL_MAX_QUEUES; q < first_vf_queue; ++q) {
        drell_wr32(hw, QReg(0x8006, q), 0);
        drell_wr32(hw, QReg(0x8007, q), uint32_t(hw->mac.port_vlan) << 16 | kPfTxQueueCtl);
        drell_wr32(hw, QReg(0x4006, q), kPfRxOwnerPf);
    }
    const uint16_t vectors = drell_pool_vector_count(hw);
    // The first vector of a pool links to the first vector of the pool below, bypassing that
    // pool's other vectors. With 32 vectors, 288 links to 256 and 289 to 288. The loop starts at
    // 257 because the link of 256 is kPfItrListPf, which drell_update_int_moderator_pf sets.
    for (uint32_t n = 257; n < 768; ++n) {
        drell_wr32(hw, kPfItrList + 2 * n, n % vectors == 0 ? n - vectors : n - 1);
    }
    if (vf_count != 0) drell_wr32(hw, kPfItrList, drell_vf_first_vector(hw, static_cast<uint16_t>(vf_count - 1)));
    const uint16_t queues = drell_pool_queue_count(hw);
    const uint16_t stride = QueueStride(hw);
    uint32_t entry = 0;
    // Each VF fills a whole stride: its own queues first, then its first queue repeated, so none
    // of its entries leads to another function's queue. With 8 pools and 2 VFs, entries 0 to 15
    // map to queues 224 to 239 and entries 16 to 255 to 224.
    for (uint32_t v = 0; v < vf_count; ++v) {
        const uint32_t first = drell_vf_first_queue(hw, static_cast<uint16_t>(v));
        for (uint32_t k = 0; k < queues; ++k) {
            const uint32_t q = first + k;
            drell_wr32(hw, QReg(0x8006, q), 0);
            drell_wr32(hw, QReg(0x8007, q), v | v << 10 | 0x40u | uint32_t(hw->mac.port_vlan) << 16);
            drell_wr32(hw, QReg(0x4007, q), 0x201);
            drell_wr32(hw, QReg(0x4006, q), 0x100u | v << 2);
            drell_wr32(hw, kPfTxQueueMap + entry, q);
            drell_wr32(hw, kPfRxQueueMap + entry, q);
            ++entry;
        }
        for (uint32_t k = queues; k < stride; ++k, ++entry) {
            drell_wr32(hw, kPfTxQueueMap + entry, first);
            drell_wr32(hw, kPfRxQueueMap + entry, first);
        }
    }
    for (; entry < kPfQueueMapEntries; ++entry) {
        drell_wr32(hw, kPfTxQueueMap + entry, 0);
        drell_wr32(hw, kPfRxQueueMap + entry, 0);
    }
    return DRELL_SUCCESS;
}

int32_t drell_iov_configure_tc_pf(drell_hw* hw, uint16_t vf, int rate) {
    DRELL_OPS_ENTER();
    if (vf >= hw->iov.vf_count) return DRELL_ERR_PARAM;
    uint32_t interval = 0x80000;
    if (hw->bus.speed == 2500) interval = 0x20000;
    if (hw->bus.speed == 5000) interval = 0x40000;
    uint32_t value = 0xFFFF;
    // Rate 0 skips the scaling and keeps 0xFFFF.
    if (rate != 0) {
        if (rate < 1 || rate > 100000) return DRELL_ERR_PARAM;
        // Below 4000 the interval doubles; from 4000 up the value is halved instead, so value and
        // interval keep the same ratio. At a bus speed of 8000, rate 1000 gives 1024 with
        // 0x100000, and 10000 gives 5120 with 0x80000. The largest rate gives 51200, which fits
        // below the interval bits.
        value = static_cast<uint32_t>(rate) * 128u / 125u;
        if (rate < 4000) {
            interval <<= 1;
            if (hw->sim_mode != 0) value *= 5;
        } else {
            value >>= 1;
        }
    }
    drell_wr32(hw, kPfRateC + vf, value | interval);
    drell_wr32(hw, kPfRateB + vf, 0x10000);
    drell_wr32(hw, kPfRateA + vf, 0x10000);
    return DRELL_SUCCESS;
}

// Finds the VF's highest vector whose control word reads zero, falling back to its first, and
// points the link before it in the chain there. That link belongs to the first vector of the next
// VF, or is the list head for the last VF.
int32_t drell_iov_assign_int_moderator_pf(drell_hw* hw, uint16_t vf) {
    DRELL_OPS_ENTER();
    if (vf >= hw->iov.vf_count) return DRELL_ERR_PARAM;
    const uint32_t first = drell_vf_first_vector(hw, vf);
    uint32_t n = first + drell_pool_vector_count(hw) - 1u;
    while (n > first && drell_rd32(hw, kPfVectorControl + 4 * n) != 0) --n;
    const uint32_t link = vf + 1u == hw->iov.vf_count
                              ? kPfItrList
                              : kPfItrList + 2u * drell_vf_first_vector(hw, static_cast<uint16_t>(vf + 1));
    drell_wr32(hw, link, n);
    return DRELL_SUCCESS;
}

int32_t drell_iov_assign_default_mac_vlan_pf(drell_hw* hw, drell_vf_info* vf) {
    DRELL_OPS_ENTER();
    if (vf == nullptr || vf->vf_number >= hw->iov.vf_count) return DRELL_ERR_PARAM;
    // Bit 15 tells the VF that the PF set this VLAN, as opposed to the switch's default.
    const uint16_t vlan = vf->pf_vlan != 0 ? static_cast<uint16_t>(vf->pf_vlan | 0x8000u) : vf->switch_vlan;
    uint32_t msg[4] = {};
    (void)drell_tlv_msg_init(msg, DRELL_VF_MSG_ID_MAC_VLAN);
    (void)drell_tlv_attr_put_mac_vlan(msg, 3, vf->mac, vlan);
    const uint32_t first = drell_vf_first_queue(hw, vf->vf_number);
    const uint32_t queues = drell_pool_queue_count(hw);
    for (uint32_t q = first; q < first + queues; ++q) {
        drell_wr32(hw, QReg(0x8007, q), VfTxQueueCtl(vf->vf_number, vlan));
    }
    if (vf->mbx.ops.enqueue_tx != nullptr) {
        const int32_t err = vf->mbx.ops.enqueue_tx(hw, &vf->mbx, msg);
        // A VF with a working mailbox gets its address by message and is finished here. Only
        // DRELL_ERR_MBX_NONE falls through to leaving the address in the registers of its first
        // queue.
        if (err != DRELL_ERR_MBX_NONE) return err;
    }
    const uint32_t map = kPfTxQueueMap + QueueStride(hw) * vf->vf_number;
    // The VF's first map entry points at queue 0 while its queue is stopped and rewritten. Both
    // the timeout and the success path must put it back.
    drell_wr32(hw, map, 0);
    drell_wr32(hw, QReg(0x8006, first), 0);
    bool stopped = false;
    // Polls up to ten times with 100 microseconds between reads, about one millisecond in all.
    for (int i = 0; i < 10 && !stopped; ++i) {
        stopped = (drell_rd32(hw, QReg(0x8006, first)) & DRELL_TXDCTL_ENABLE) == 0;
        if (!stopped) VekDelayMicroseconds(100);
    }
    if (!stopped) {
        drell_wr32(hw, map, first);
        return DRELL_ERR_DMA_PENDING;
    }
    uint32_t low = 0;
    uint32_t high = 0;
    MacToQueueBase(vf->mac, &low, &high);
    drell_wr32(hw, QReg(0x8000, first), low);
    drell_wr32(hw, QReg(0x8001, first), high);
    drell_wr32(hw, QReg(0x8002, first), uint32_t(hw->mac.interrupt_scale) << 9);
    drell_wr32(hw, map, first);
    return DRELL_SUCCESS;
}

int32_t drell_iov_reset_resources_pf(drell_hw* hw, drell_vf_info* vf) {
    DRELL_OPS_ENTER();
    if (vf == nullptr || vf->vf_number >= hw->iov.vf_count) return DRELL_ERR_PARAM;
    const uint32_t v = vf->vf_number;
    drell_wr32(hw, kPfVfIndication + v / 32, 1u << (v % 32));
    vf->mbx.timeout = 0;
    if (vf->mbx.ops.disconnect != nullptr) vf->mbx.ops.disconnect(hw, &vf->mbx);
    const uint32_t stride = QueueStride(hw);
    // The VF loses its queue mapping before the queues are reprogrammed and gets it back only at
    // the end, when the queues hold their new contents.
    for (uint32_t i = 0; i < stride; ++i) {
        drell_wr32(hw, kPfTxQueueMap + stride * v + i, 0);
        drell_wr32(hw, kPfRxQueueMap + stride * v + i, 0);
    }
    const uint16_t vlan = vf->pf_vlan != 0 ? vf->pf_vlan : vf->switch_vlan;
    const uint32_t first = drell_vf_first_queue(hw, static_cast<uint16_t>(v));
    const uint32_t queues = drell_pool_queue_count(hw);
    for (uint32_t q = first; q < first + queues; ++q) {
        drell_wr32(hw, QReg(0x8006, q), 0);
        drell_wr32(hw, QReg(0x8007, q), v | 0x40u | v << 10 | uint32_t(vlan) << 16);
        drell_wr32(hw, QReg(0x4007, q), 0x201);
        drell_wr32(hw, QReg(0x4006, q), 0x100u | v << 2);
    }
    drell_wr32(hw, kPfRateB + v, 0);
    drell_wr32(hw, kPfRateC + v, 0);
    drell_wr32(hw, kPfRateA + v, 0x1FFFFF);
    // Repairs the link out of this VF's first vector, which leads to the function below: the PF
    // for VF 0, otherwise VF v - 1. Asking for the moderator of v - 1 writes exactly that link.
    if (v == 0) {
        if (hw->mac.ops.update_int_moderator != nullptr) hw->mac.ops.update_int_moderator(hw);
    } else if (hw->iov.ops.assign_int_moderator != nullptr) {
        (void)hw->iov.ops.assign_int_moderator(hw, static_cast<uint16_t>(v - 1));
    }
    const uint32_t vector = drell_vf_first_vector(hw, static_cast<uint16_t>(v));
    const uint32_t vectors = drell_pool_vector_count(hw);
    const uint32_t link = v + 1u == hw->iov.vf_count
                              ? kPfItrList
                              : kPfItrList + 2u * drell_vf_first_vector(hw, static_cast<uint16_t>(v + 1));
    // The link into this VF falls back to its first vector, and the rest are chained downwards.
    // The loop starts at vector + 1 because the link of the first vector was set just above.
    drell_wr32(hw, link, vector);
    for (uint32_t n = vector + 1; n < vector + vectors; ++n) drell_wr32(hw, kPfItrList + 2 * n, n - 1);
    for (uint32_t i = 0; i < 16; ++i) drell_wr32(hw, 0x18000 + 16 * v + i, 0);
    // These tables are indexed by the VF's VSI, not its number. The 128 words are its complete
    // VLAN table.
    for (uint32_t i = 0; i < 128; ++i) drell_wr32(hw, kPfVlanTable + 128u * vf->vsi + i, 0);
    for (uint32_t i = 0; i < 32; ++i) drell_wr32(hw, 0x1000 + 32u * vf->vsi + i, 0);
    for (uint32_t i = 0; i < 10; ++i) drell_wr32(hw, 0x800 + 16u * vf->vsi + i, 0);
    drell_wr32(hw, 0x2100 + vf->vsi, 0);
    uint32_t low = 0;
    uint32_t high = 0;
    MacToQueueBase(vf->mac, &low, &high);
    // Counts down to queue 0 with an unsigned index: the test comes before the decrement, so k
    // runs from queues - 1 to 0 and the loop ends without using a wrapped value.
    for (uint32_t k = queues; k-- > 0;) {
        const uint32_t q = first + k;
        drell_wr32(hw, QReg(0x8000, q), low);
        drell_wr32(hw, QReg(0x8001, q), high);
        drell_wr32(hw, QReg(0x8002, q), uint32_t(hw->mac.interrupt_scale) << 9);
        drell_wr32(hw, kPfTxQueueMap + stride * v + k, q);
        drell_wr32(hw, kPfRxQueueMap + stride * v + k, q);
    }
    for (uint32_t k = queues; k < stride; ++k) {
        drell_wr32(hw, kPfTxQueueMap + stride * v + k, first);
        drell_wr32(hw, kPfRxQueueMap + stride * v + k, first);
    }
    return DRELL_SUCCESS;
}

int32_t drell_iov_set_lport_pf(drell_hw* hw, drell_vf_info* vf, uint16_t lport, uint8_t flags) {
    DRELL_OPS_ENTER();
    if (vf == nullptr) return DRELL_ERR_PARAM;
    // The sum is cut to 16 bits, and an lport beyond the mapped range is then caught by the map
    // check.
    const uint16_t glort = static_cast<uint16_t>((hw->mac.lport_map & 0xFFFFu) + lport);
    if (!drell_glort_in_map(hw, glort)) return DRELL_ERR_PARAM;
    // Bit 3 marks the VF as having an lport and also permits mode 3. drell_iov_msg_lport_state_pf
    // refuses a VF without it.
    vf->mode_flags = static_cast<uint8_t>(flags | 0x8u);
    vf->glort = glort;
    return DRELL_SUCCESS;
}

int32_t drell_iov_reset_lport_pf(drell_hw* hw, drell_vf_info* vf) {
    DRELL_OPS_ENTER();
    if (vf == nullptr) return DRELL_ERR_PARAM;
    int32_t result = DRELL_SUCCESS;
    // The high four bits hold the active mode, so 0x10 or more means the port is enabled. The port
    // is deleted before the fields are cleared because the request needs the glort. The fields are
    // cleared even if the VF cannot be told.
    if (vf->mode_flags >= 0x10) {
        (void)drell_update_lport_state_pf(hw, vf->glort, 1, false);
        result = SendVfLportState(hw, vf, false);
    }
    vf->mode_flags = 0;
    vf->glort = 0;
    return result;
}

void drell_iov_update_stats_pf(drell_hw* hw, drell_hw_stats_q* q, uint16_t vf) {
    DRELL_OPS_ENTER();
    drell_update_hw_stats_q(hw, q, drell_vf_first_queue(hw, vf), drell_pool_queue_count(hw));
}

// ---- Handlers of switch-manager messages ------------------------------------------------

int32_t drell_msg_err_pf(drell_hw* hw, uint32_t** results, drell_mbx_info*) {
    // The record is one status word followed by six words of detail; nothing is stored unless it
    // is read successfully.
    uint32_t record[7] = {};
    const int32_t err = drell_tlv_attr_get_le_struct(results[0], record, sizeof(record));
    if (err != DRELL_SUCCESS) return err;
    hw->sm_error.status = record[0];
    for (int i = 0; i < 6; ++i) hw->sm_error.info[i] = record[1 + i];
    return DRELL_SUCCESS;
}

int32_t drell_msg_lport_map_pf(drell_hw* hw, uint32_t** results, drell_mbx_info*) {
    uint32_t map = 0;
    const int32_t err = drell_tlv_attr_get_value(results[1], &map, 4);
    if (err != DRELL_SUCCESS) return err;
    const uint32_t glort = map & 0xFFFFu;
    const uint32_t mask = map >> 16;
    // Accepts only a mask that is one run of ones down from bit 15, with no base bits outside it.
    // For 0xFF00 the lowest bit is 0x100, and 0x10000 - 0x100 gives the mask back; for 0xF0F0 the
    // sum gives 0xFFF0 and it is refused. A refused map leaves the old one in force.
    if (mask == 0 || (glort & ~mask) != 0 || mask != 0x10000u - (mask & (0u - mask))) return DRELL_ERR_PARAM;
    hw->mac.lport_map = map;
    return DRELL_SUCCESS;
}

int32_t drell_msg_update_pvid_pf(drell_hw* hw, uint32_t** results, drell_mbx_info*) {
    uint32_t value = 0;
    const int32_t err = drell_tlv_attr_get_value(results[13], &value, 4);
    if (err != DRELL_SUCCESS) return err;
    // The low half is a glort that must lie in the current map, so a port VLAN arriving before any
    // map is refused.
    if (!drell_glort_in_map(hw, static_cast<uint16_t>(value)) || (value & 0xF0000000u) != 0) return DRELL_ERR_PARAM;
    // Only stored here. Queue registers pick it up the next time drell_init_hw_pf or
    // drell_iov_assign_resources_pf runs.
    hw->mac.port_vlan = static_cast<uint16_t>(value >> 16 & 0xFFFu);
    return DRELL_SUCCESS;
}

// ---- Handlers of VF messages ---------------------------------------------------------------

int32_t drell_iov_msg_msix_pf(drell_hw* hw, uint32_t**, drell_mbx_info* mbx) {
    // The cast works only while the mailbox is the first member of drell_vf_info. All the VF
    // message handlers rely on this.
    drell_vf_info* vf = reinterpret_cast<drell_vf_info*>(mbx);
    if (hw->iov.ops.assign_int_moderator == nullptr) return DRELL_NOT_IMPLEMENTED;
    return hw->iov.ops.assign_int_moderator(hw, vf->vf_number);
}

int32_t drell_iov_msg_mac_vlan_pf(drell_hw* hw, uint32_t** results, drell_mbx_info* mbx) {
    drell_vf_info* vf = reinterpret_cast<drell_vf_info*>(mbx);
    // The port must be enabled first. The three attributes are optional and applied in order, so a
    // failure in a later one leaves the earlier ones in effect.
    if (vf->mode_flags < 0x10) return DRELL_ERR_PARAM;
    int32_t err = DRELL_SUCCESS;
    if (results[0] != nullptr) {
        uint32_t word = 0;
        err = drell_tlv_attr_get_value(results[0], &word, 4);
        if (err != DRELL_SUCCESS) return err;
        // Anything above bit 15 asks for a run of VLANs, which cannot be reduced to a single
        // allowed VLAN and is refused when the PF has set one. Bit 15 means remove and is carried
        // through the VID replacement.
        if (((word & ~0x8000u) >> 16) != 0) {
            if (vf->pf_vlan != 0) return DRELL_ERR_PARAM;
        } else {
            uint16_t vid = static_cast<uint16_t>(word & 0x7FFFu);
            err = drell_iov_pick_vid(vf, &vid);
            if (err != DRELL_SUCCESS) return err;
            word = (word & 0x8000u) | vid;
        }
        err = drell_update_vlan(hw, word, vf->vsi, (word & 0x8000u) == 0);
        if (err != DRELL_SUCCESS) return err;
    }
    if (results[2] != nullptr) {
        uint8_t mac[6] = {};
        uint16_t vlan = 0;
        err = drell_tlv_attr_get_mac_vlan(results[2], mac, &vlan);
        if (err != DRELL_SUCCESS) return err;
        // Once the VF has been given a valid address it may use only that one; otherwise the
        // address is left to the checks of the unicast update.
        if (drell_is_valid_unicast(vf->mac) && std::memcmp(mac, vf->mac, 6) != 0) return DRELL_ERR_PARAM;
        uint16_t vid = static_cast<uint16_t>(vlan & 0x7FFFu);
        err = drell_iov_pick_vid(vf, &vid);
        if (err != DRELL_SUCCESS) return err;
        err = drell_update_uc_addr(hw, vf->glort, mac, vid, (vlan & 0x8000u) == 0, 0);
        if (err != DRELL_SUCCESS) return err;
    }
    if (results[4] != nullptr) {
        uint8_t mac[6] = {};
        uint16_t vlan = 0;
        err = drell_tlv_attr_get_mac_vlan(results[4], mac, &vlan);
        if (err != DRELL_SUCCESS) return err;
        // Modes 0 to 2 occupy bits 4 to 6. A VF whose only active mode is 3 (0x80) may not add or
        // remove multicast addresses.
        if ((vf->mode_flags & 0x70u) == 0) return DRELL_ERR_PARAM;
        uint16_t vid = static_cast<uint16_t>(vlan & 0x7FFFu);
        err = drell_iov_pick_vid(vf, &vid);
        if (err != DRELL_SUCCESS) return err;
        err = drell_update_mc_addr(hw, vf->glort, mac, vid, (vlan & 0x8000u) == 0);
    }
    return err;
}

int32_t drell_iov_msg_lport_state_pf(drell_hw* hw, uint32_t** results, drell_mbx_info* mbx) {
    drell_vf_info* vf = reinterpret_cast<drell_vf_info*>(mbx);
    if ((vf->mode_flags & 0x8u) == 0) return DRELL_ERR_PARAM;
    // The low four bits are the permitted modes and the high four the active one, stored as 0x10
    // << mode. With flags 0x0F a request for mode 1 gives state 0x20, sends the mode, creates the
    // port and ends at 0x2F.
    const uint8_t caps = vf->mode_flags & 0xFu;
    const bool enabled = vf->mode_flags >= 0x10;
    uint8_t state = 0;
    if (results[1] != nullptr) {
        uint8_t mode = 0;
        if (drell_tlv_attr_get_value(results[1], &mode, 1) != DRELL_SUCCESS) return DRELL_ERR_PARAM;
        // Bit 3 is known to be set here, so any valid mode finds a match. Only a mode byte of 4 or
        // more gives 4, which leaves state at zero and disables the port.
        mode = drell_iov_demote_xcast_mode(caps, mode);
        state = static_cast<uint8_t>(mode < 4 ? 0x10u << mode : 0);
        if ((vf->mode_flags & state) == 0 && mode < 4) {
            const int32_t err = drell_update_xcast_mode_pf(hw, vf->glort, mode);
            if (err != DRELL_SUCCESS) return err;
        }
    } else if (results[0] == nullptr) {
        if (enabled) {
            const int32_t err = drell_update_lport_state_pf(hw, vf->glort, 1, false);
            if (err != DRELL_SUCCESS) {
                // The delete could not be sent, so the flags stay as they were, yet the VF still
                // gets its rate and a ready message.
                if (hw->iov.ops.configure_tc != nullptr) (void)hw->iov.ops.configure_tc(hw, vf->vf_number, vf->rate);
                (void)SendVfLportState(hw, vf, true);
                return err;
            }
        }
        // Clearing the active mode makes the port count as disabled, so the comparison below
        // creates it again after the delete above.
        vf->mode_flags = caps;
        if (hw->iov.ops.configure_tc != nullptr) (void)hw->iov.ops.configure_tc(hw, vf->vf_number, vf->rate);
        (void)SendVfLportState(hw, vf, true);
        state = 0x80;
    }
    const bool now_enabled = vf->mode_flags >= 0x10;
    // Sends a create or delete only when the port changes between disabled and enabled; a change
    // from one active mode to another needs just the mode request.
    if (now_enabled != (state != 0)) {
        const int32_t err = drell_update_lport_state_pf(hw, vf->glort, 1, state != 0);
        if (err != DRELL_SUCCESS) return err;
    }
    // Stored only after the requests were accepted, so a failed request leaves the previous mode
    // recorded.
    vf->mode_flags = static_cast<uint8_t>(caps | state);
    return DRELL_SUCCESS;
}

}  // extern "C"
