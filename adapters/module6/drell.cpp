// The switch host-interface shared code: MAC type, operation tables and
// their wrappers, the initialisation (simulation flag from register
// 0x1886A), bus information (configuration words 0x7C, 0x74, 0x82 and 0x78;
// the MSI-X count from byte 0xB2), queue shut-down with its budget of 1000
// polls, host state, the PF's and VF's MAC address registers and the
// statistics engine (32- and 48-bit deltas, owner ids).
#include <cstring>

#include "drell.h"
#include "vek_device.h"
#include "vek_os.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kSharedTrace = 0x40;
// A register that reads all ones is taken as one whose device no longer answers, so this value is
// tested before single bits are trusted.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
// Keeps differences of 48-bit counters modulo 2^48, so a counter that wraps still gives the right
// distance.
constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;

// This has to be a macro: in a function, __func__ would name the helper and not the function being
// entered.
#define DRELL_ENTER() VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", __func__)

uint32_t rd32(drell_hw* hw, uint32_t reg) { return VekReadMacRegister32Value(hw->adapter, reg); }
// The write's status is dropped, so callers learn of a failed write only by reading the register
// back.
void wr32(drell_hw* hw, uint32_t reg, uint32_t value) { (void)VekWriteMacRegister32(hw->adapter, reg, value); }

// Width and speed of a link capabilities or link status word.
uint32_t LinkWidth(uint16_t word) {
    // Bits 4 to 9 hold the lane count itself. The word 0x0083 masks to 0x80 and gives 8; a width
    // without a case, such as 16 lanes, gives 0 for unknown.
    switch (word & 0x3F0u) {
        case 0x10: return 1;
        case 0x20: return 2;
        case 0x40: return 4;
        case 0x80: return 8;
        default: return 0;
    }
}

// The low four bits are a speed code, returned as megatransfers per second: 0x0083 has code 3 and
// gives 8000. A code outside 1 to 3 gives 0.
uint32_t LinkSpeed(uint16_t word) {
    switch (word & 0xFu) {
        case 1: return 2500;
        case 2: return 5000;
        case 3: return 8000;
        default: return 0;
    }
}

// A payload encoding 0, 1, 2 (128, 256, 512 bytes) as 1, 2, 3.
uint32_t PayloadCode(uint32_t encoding) { return encoding <= 2 ? encoding + 1 : 0; }

// Both directions must be off. The all-ones test is needed because such a value also has the
// enable bit set and would otherwise look like a queue that is still running.
bool QueueStopped(uint32_t tx_control, uint32_t rx_control) {
    const bool tx_off = tx_control == kAllOnes || (tx_control & DRELL_TXDCTL_ENABLE) == 0;
    const bool rx_off = rx_control == kAllOnes || (rx_control & DRELL_RXQCTL_ENABLE) == 0;
    return tx_off && rx_off;
}

// The table is wiped first, so a slot not set here stays null until the PF or VF fill function
// sets it. For that reason this must run before drell_fill_ops_pf or drell_fill_ops_vf; the other
// order would erase their entries.
void FillMacOps(drell_hw* hw, bool pf) {
    drell_mac_ops& ops = hw->mac.ops;
    std::memset(&ops, 0, sizeof(ops));
    ops.start_hw = drell_start_hw_generic;
    ops.get_bus_info = drell_get_bus_info_generic;
    if (pf) {
        ops.stop_hw = drell_stop_hw_generic;
        ops.get_host_state = drell_get_host_state_pf;
        ops.read_mac_addr = drell_read_mac_addr_pf;
    } else {
        ops.get_host_state = drell_get_host_state_generic;
        ops.read_mac_addr = drell_read_mac_addr_vf;
    }
}

}  // namespace

extern "C" {

// ---- MAC type and set-up ------------------------------------------------------

int32_t drell_set_mac_type(drell_hw* hw) {
    DRELL_ENTER();
    // The vendor is checked before the device id because device ids have meaning only within one
    // vendor. On this return mac.type is left as it was.
    if (hw->vendor_id != DRELL_VENDOR_ID) {
        VekMaskedDebugPrint(kSharedTrace, "%s: Unsupported vendor id: %x\n\n", __func__, hw->vendor_id);
        return DRELL_ERR_DEVICE_NOT_SUPPORTED;
    }
    int32_t result = DRELL_SUCCESS;
    switch (hw->device_id) {
        case DRELL_DEV_ID_PF:
        case DRELL_DEV_ID_PF_B:
        case DRELL_DEV_ID_PF_C: hw->mac.type = DRELL_MAC_PF; break;
        case DRELL_DEV_ID_VF: hw->mac.type = DRELL_MAC_VF; break;
        default:
            VekMaskedDebugPrint(kSharedTrace, "%s: Unsupported device id: %x\n\n", __func__, hw->device_id);
            result = DRELL_ERR_DEVICE_NOT_SUPPORTED;
            break;
    }
    VekMaskedDebugPrint(kSharedTrace, "%s: drell_set_mac_type found mac: %d, returns: %d\n", __func__,
                        static_cast<int>(hw->mac.type), result);
    return result;
}

// The adapter handle, vendor id and device id in hw must be filled in before this call, since the
// register read and the type lookup use them at once. The operation wrappers below have empty or
// stale slots until it has run.
int32_t drell_init_shared_code(drell_hw* hw) {
    DRELL_ENTER();
    // The flag is raised here and not lowered, and it has to be known before the MAC address is
    // read, because drell_read_mac_addr_pf acts on it.
    if (rd32(hw, DRELL_SIM_MODE) != 0) hw->sim_mode = 1;
    (void)drell_set_mac_type(hw);
    switch (hw->mac.type) {
        case DRELL_MAC_PF: return drell_init_ops_pf(hw);
        case DRELL_MAC_VF: return drell_init_ops_vf(hw);
        default: return DRELL_ERR_DEVICE_NOT_SUPPORTED;
    }
}

int32_t drell_init_ops_generic(drell_hw* hw) {
    DRELL_ENTER();
    // With no port map known, drell_get_host_state_generic asks for one through request_lport_map
    // before it reports the host ready.
    hw->mac.lport_map = DRELL_LPORT_MAP_NONE;
    hw->mac.ops.get_bus_info = drell_get_bus_info_generic;
    return DRELL_SUCCESS;
}

// The mailbox is set up closed; the PF talks to the switch manager, a VF to
// its PF.
int32_t drell_init_ops_pf(drell_hw* hw) {
    DRELL_ENTER();
    (void)drell_init_ops_generic(hw);
    // This wipes the table, including the bus-info entry the generic step has just made, and
    // enters it again. The PF's own operations come after it so that they survive.
    FillMacOps(hw, true);
    drell_fill_ops_pf(hw);
    hw->mac.msix_vector_count = drell_get_pcie_msix_count_generic(hw);
    return drell_sm_mbx_init(hw, &hw->mbx, drell_sm_msg_handlers_pf);
}

int32_t drell_init_ops_vf(drell_hw* hw) {
    DRELL_ENTER();
    (void)drell_init_ops_generic(hw);
    FillMacOps(hw, false);
    // Cleared before drell_fill_ops_vf, so that anything that call enters here is kept and the
    // remaining slots are null.
    std::memset(&hw->iov.ops, 0, sizeof(hw->iov.ops));
    drell_fill_ops_vf(hw);
    hw->mac.msix_vector_count = drell_get_pcie_msix_count_generic(hw);
    return drell_pfvf_mbx_init(hw, &hw->mbx, drell_pf_msg_handlers_vf, 0);
}

// ---- Wrappers -------------------------------------------------------------------

#define DRELL_CALL(slot, ...) (hw->mac.ops.slot != nullptr ? hw->mac.ops.slot(__VA_ARGS__) : DRELL_NOT_IMPLEMENTED)

// In these wrappers an empty slot returns DRELL_NOT_IMPLEMENTED instead of calling through a null
// pointer, so an operation that one MAC type lacks is an ordinary error for the caller.
int32_t drell_reset_hw(drell_hw* hw) { return DRELL_CALL(reset_hw, hw); }
int32_t drell_init_hw(drell_hw* hw) { return DRELL_CALL(init_hw, hw); }
int32_t drell_start_hw(drell_hw* hw) { return DRELL_CALL(start_hw, hw); }
int32_t drell_stop_hw(drell_hw* hw) { return DRELL_CALL(stop_hw, hw); }
int32_t drell_get_bus_info(drell_hw* hw) { return DRELL_CALL(get_bus_info, hw); }
int32_t drell_read_mac_addr(drell_hw* hw) { return DRELL_CALL(read_mac_addr, hw); }

// Without a check of its own, a MAC type accepts whatever slot it is in.
bool drell_is_slot_appropriate(drell_hw* hw) {
    return hw->mac.ops.is_slot_appropriate != nullptr ? hw->mac.ops.is_slot_appropriate(hw) : true;
}

int32_t drell_update_vlan(drell_hw* hw, uint32_t vid, uint8_t vsi, bool set) {
    return DRELL_CALL(update_vlan, hw, vid, vsi, set);
}

int32_t drell_update_uc_addr(drell_hw* hw, uint16_t glort, const uint8_t* mac, uint16_t vid, bool add, uint8_t flags) {
    return DRELL_CALL(update_uc_addr, hw, glort, mac, vid, add, flags);
}

int32_t drell_update_mc_addr(drell_hw* hw, uint16_t glort, const uint8_t* mac, uint16_t vid, bool add) {
    return DRELL_CALL(update_mc_addr, hw, glort, mac, vid, add);
}

int32_t drell_configure_dglort_map(drell_hw* hw, drell_dglort_cfg* cfg) {
    return DRELL_CALL(configure_dglort_map, hw, cfg);
}

int32_t drell_get_fault(drell_hw* hw, int kind, drell_fault* fault) { return DRELL_CALL(get_fault, hw, kind, fault); }

#undef DRELL_CALL

// With no result to return, an empty slot makes this and the next two wrappers do nothing, and the
// caller's statistics stay as they were.
void drell_update_hw_stats(drell_hw* hw, drell_hw_stats* stats) {
    if (hw->mac.ops.update_hw_stats != nullptr) hw->mac.ops.update_hw_stats(hw, stats);
}

void drell_rebind_hw_stats(drell_hw* hw, drell_hw_stats* stats) {
    if (hw->mac.ops.rebind_hw_stats != nullptr) hw->mac.ops.rebind_hw_stats(hw, stats);
}

void drell_set_dma_mask(drell_hw* hw, uint64_t mask) {
    if (hw->mac.ops.set_dma_mask != nullptr) hw->mac.ops.set_dma_mask(hw, mask);
}

// ---- Operations PF and VF share -------------------------------------------------

int32_t drell_start_hw_generic(drell_hw* hw) {
    DRELL_ENTER();
    // Records that the queues are meant to run. From here on, drell_get_host_state_generic takes a
    // disabled queue 0 as a reason to request a reset.
    hw->mac.tx_enabled = 1;
    return DRELL_SUCCESS;
}

int32_t drell_stop_hw_generic(drell_hw* hw) {
    DRELL_ENTER();
    // The result is passed on, so DRELL_ERR_REQUESTS_PENDING here means that some queue was still
    // running when the poll budget ran out.
    return drell_disable_queues_generic(hw, hw->mac.queue_limit);
}

// Both enables of every queue are cleared, then the queues are polled in
// order with one budget for all of them. A queue whose registers read all
// ones has gone and counts as stopped.
int32_t drell_disable_queues_generic(drell_hw* hw, uint16_t count) {
    DRELL_ENTER();
    // Cleared before a queue is touched, so that the host-state check does not mistake this
    // deliberate stop for a lost queue and ask for a reset.
    hw->mac.tx_enabled = 0;
    // Without mapped registers there is nothing to switch off or wait for, so the stop counts as
    // done.
    if (hw->reg_base == nullptr) return DRELL_SUCCESS;
    if (count == 0) {
        (void)rd32(hw, DRELL_CTRL);
        VekDelayMicroseconds(1);
        return DRELL_SUCCESS;
    }
    // The enables are cleared in a pass of their own so that the queues drain side by side while
    // the later loop waits. Reading before writing keeps the other control bits.
    for (uint32_t q = 0; q < count; ++q) {
        wr32(hw, DRELL_TXDCTL(q), rd32(hw, DRELL_TXDCTL(q)) & ~DRELL_TXDCTL_ENABLE);
        wr32(hw, DRELL_RXQCTL(q), rd32(hw, DRELL_RXQCTL(q)) & ~DRELL_RXQCTL_ENABLE);
    }
    (void)rd32(hw, DRELL_CTRL);
    // The register read just before this pushes the posted writes out to the device, so the wait
    // starts after they have arrived.
    VekDelayMicroseconds(1);
    uint32_t polls = 0;
    // The index moves on only when a queue has stopped. If queue 0 uses 600 of the 1000 polls, 400
    // are left for the rest together. The registers are looked at once more after the last wait,
    // before the budget test gives up.
    for (uint32_t q = 0; q < count;) {
        if (QueueStopped(rd32(hw, DRELL_TXDCTL(q)), rd32(hw, DRELL_RXQCTL(q)))) {
            ++q;
            continue;
        }
        if (polls == DRELL_DISABLE_POLLS) return DRELL_ERR_REQUESTS_PENDING;
        ++polls;
        VekDelayMicroseconds(1);
    }
    return DRELL_SUCCESS;
}

int32_t drell_get_host_state_generic(drell_hw* hw, bool* ready) {
    DRELL_ENTER();
    // Sampled once, before the mailbox runs, so the decisions below rest on the same reading
    // whatever the mailbox work changes.
    const uint32_t tx_control = rd32(hw, DRELL_TXDCTL(0));
    // Pending mail is handled first, because it can change the mailbox state tested below. Its
    // status is dropped; the state and timeout fields decide instead.
    if (hw->mbx.ops.process != nullptr) (void)hw->mbx.ops.process(hw, &hw->mbx);
    const bool queue_off = tx_control == kAllOnes || (tx_control & DRELL_TXDCTL_ENABLE) == 0;
    if (queue_off) {
        // The mark outlasts this call: even when queue 0 is enabled again, the host is not
        // reported ready until the mark has been cleared.
        hw->mac.host_state_stale = 1;
    } else if (hw->mac.host_state_stale == 0) {
        *ready = true;
        return DRELL_SUCCESS;
    }
    *ready = false;
    // A device that does not answer is reported as not ready but without an error, since a reset
    // request could not reach it.
    if (tx_control == kAllOnes) return DRELL_SUCCESS;
    // Queue 0 being off matters only if drell_start_hw_generic had set tx_enabled; after a
    // deliberate stop it is expected. A mailbox timeout of 0 asks for a reset in either case.
    if ((hw->mac.tx_enabled != 0 && (tx_control & DRELL_TXDCTL_ENABLE) == 0) || hw->mbx.timeout == 0) {
        return DRELL_ERR_RESET_REQUESTED;
    }
    // While the mailbox is not open no port map can be requested, so the host is just not ready
    // yet and the caller can ask again later.
    if (hw->mbx.state != DRELL_STATE_OPEN) return DRELL_SUCCESS;
    // A map already held is enough: the stale mark is dropped and the host is ready without a new
    // request.
    if (hw->mac.lport_map != DRELL_LPORT_MAP_NONE) {
        hw->mac.host_state_stale = 0;
        *ready = true;
        return DRELL_SUCCESS;
    }
    if (hw->mac.ops.request_lport_map == nullptr) return DRELL_SUCCESS;
    // Readiness is judged by the stale mark after the request, not by the request's status, which
    // is returned separately.
    const int32_t result = hw->mac.ops.request_lport_map(hw);
    *ready = hw->mac.host_state_stale == 0;
    return result;
}

// The PF looks at its host state only once the switch says it may.
int32_t drell_get_host_state_pf(drell_hw* hw, bool* ready) {
    DRELL_ENTER();
    // This return does not write *ready, so the caller's own starting value stands, and the
    // mailbox is not processed either.
    if ((rd32(hw, DRELL_HOST_STATE) & DRELL_HOST_STATE_READY) == 0) return DRELL_SUCCESS;
    return drell_get_host_state_generic(hw, ready);
}

int32_t drell_get_bus_info_generic(drell_hw* hw) {
    DRELL_ENTER();
    // The capability words tell what the device could do and go to bus_caps; the status and
    // control words tell what is in use and go to bus. Comparing the two shows a link running
    // below its ability.
    const uint16_t link_caps = VekReadAdapterPciConfig16(hw->adapter, DRELL_PCIE_LINK_CAPS);
    hw->bus_caps.width = LinkWidth(link_caps);
    hw->bus_caps.speed = LinkSpeed(link_caps);
    hw->bus_caps.payload = PayloadCode(VekReadAdapterPciConfig16(hw->adapter, DRELL_PCIE_DEVICE_CAPS) & 0x7u);
    const uint16_t link_status = VekReadAdapterPciConfig16(hw->adapter, DRELL_PCIE_LINK_STATUS);
    hw->bus.width = LinkWidth(link_status);
    hw->bus.speed = LinkSpeed(link_status);
    // The payload setting sits in bits 5 to 7 of the control word, while the capability word has
    // it in bits 0 to 2. A control word of 0x0020 gives encoding 1 and so code 2, for 256 bytes.
    hw->bus.payload = PayloadCode((VekReadAdapterPciConfig16(hw->adapter, DRELL_PCIE_DEVICE_CONTROL) >> 5) & 0x7u);
    return DRELL_SUCCESS;
}

uint16_t drell_get_pcie_msix_count_generic(drell_hw* hw) {
    DRELL_ENTER();
    // The 11-bit field holds the table size less one: 0 means 1 vector and 255 means 256. Larger
    // fields are capped at 256.
    const uint32_t field = VekReadAdapterPciConfig16(hw->adapter, DRELL_PCIE_MSIX_CONTROL) & 0x7FFu;
    return static_cast<uint16_t>(field >= 256 ? 256 : field + 1);
}

// ---- MAC address registers ------------------------------------------------------

// Without a switch manager the address registers are empty; in simulation
// mode the PF puts a fixed address there first.
int32_t drell_read_mac_addr_pf(drell_hw* hw) {
    DRELL_ENTER();
    if (hw->sim_mode != 0) {
        // These two values carry the 0xFF marker bytes tested below and decode to
        // 00:DE:AD:BE:EF:FF.
        wr32(hw, DRELL_MAC_ADDR_HIGH, 0x00DEADFFu);
        wr32(hw, DRELL_MAC_ADDR_LOW, 0xFFBEEFFFu);
    }
    const uint32_t high = rd32(hw, DRELL_MAC_ADDR_HIGH);
    // The lowest byte of the high word and the top byte of the low word must both be 0xFF; an
    // empty register fails this, so zeros are not taken for an address.
    if ((high & 0xFFu) != 0xFFu) return DRELL_ERR_INVALID_MAC_ADDR;
    const uint32_t low = rd32(hw, DRELL_MAC_ADDR_LOW);
    if ((low >> 24) != 0xFFu) return DRELL_ERR_INVALID_MAC_ADDR;
    // Stored only after both markers have passed, so a failed read leaves the previous permanent
    // and current addresses in place.
    uint8_t* mac = hw->mac.permanent_addr;
    mac[0] = static_cast<uint8_t>(high >> 24);
    mac[1] = static_cast<uint8_t>(high >> 16);
    mac[2] = static_cast<uint8_t>(high >> 8);
    mac[3] = static_cast<uint8_t>(low >> 16);
    mac[4] = static_cast<uint8_t>(low >> 8);
    mac[5] = static_cast<uint8_t>(low);
    std::memcpy(hw->mac.addr, mac, sizeof(hw->mac.addr));
    return DRELL_SUCCESS;
}

// A VF's address sits in the descriptor base registers of its first queue.
int32_t drell_read_mac_addr_vf(drell_hw* hw) {
    DRELL_ENTER();
    const uint32_t low = rd32(hw, DRELL_VF_MAC_LOW);
    // The layout differs from the PF's: here the low word's lowest byte must be 0 and the high
    // word's top byte 0xFF. High 0xFF001122 with low 0x33445500 gives 00:11:22:33:44:55.
    if ((low & 0xFFu) != 0) return DRELL_ERR_INVALID_MAC_ADDR;
    const uint32_t high = rd32(hw, DRELL_VF_MAC_HIGH);
    if ((high >> 24) != 0xFFu) return DRELL_ERR_INVALID_MAC_ADDR;
    uint8_t* mac = hw->mac.permanent_addr;
    mac[0] = static_cast<uint8_t>(high >> 16);
    mac[1] = static_cast<uint8_t>(high >> 8);
    mac[2] = static_cast<uint8_t>(high);
    mac[3] = static_cast<uint8_t>(low >> 24);
    mac[4] = static_cast<uint8_t>(low >> 16);
    mac[5] = static_cast<uint8_t>(low >> 8);
    std::memcpy(hw->mac.addr, mac, sizeof(hw->mac.addr));
    return DRELL_SUCCESS;
}

// ---- Statistics -------------------------------------------------------------------

// Counters are never cleared: each reading is taken as the distance from the
// last one, which the caller then makes the new base.
uint32_t drell_read_hw_stats_32b(drell_hw* hw, uint32_t reg, drell_hw_stat* stat) {
    // Unsigned subtraction survives one wrap: a base of 0xFFFFFFF0 and a reading of 0x10 give
    // 0x20. The base is not moved here.
    const uint32_t delta = rd32(hw, reg) - stat->base_low;
    // For packet counters base_high holds the queue's owner id, not a high word. Zeroing it when
    // the registers are gone makes the owner test fail, so the difference is not counted.
    if (hw->reg_base == nullptr) stat->base_high = 0;
    return delta;
}

// The high word is read again until it holds still, so a carry out of the
// low word between the two reads is not lost.
uint64_t drell_read_hw_stats_48b(drell_hw* hw, uint32_t reg, drell_hw_stat* stat) {
    uint32_t high = rd32(hw, reg + 1);
    uint32_t previous = 0;
    uint32_t low = 0;
    // If the low word wraps between the reads, high goes from 1 to 2, say, and the pair is read
    // again; otherwise a small low word would be joined to the wrong high word.
    do {
        previous = high;
        low = rd32(hw, reg);
        high = rd32(hw, reg + 1);
    } while (high != previous);
    const uint64_t now = uint64_t{high} << 32 | low;
    const uint64_t base = uint64_t{stat->base_high} << 32 | stat->base_low;
    // The mask handles the wrap and also a base that has grown past 48 bits: base 0x1000000000010
    // and a reading of 0x30 give 0x20.
    return (now - base) & kMask48;
}

void drell_update_hw_base_48b(drell_hw_stat* stat, uint64_t delta) {
    if (delta == 0) return;
    // The halves are joined before adding so that a carry out of the low word reaches the high
    // one. The sum is not cut to 48 bits; the reader's mask deals with that.
    const uint64_t base = (uint64_t{stat->base_high} << 32 | stat->base_low) + delta;
    stat->base_low = static_cast<uint32_t>(base);
    stat->base_high = static_cast<uint32_t>(base >> 32);
}

// A queue's traffic counts only while the queue keeps its owner; a new
// owner's first update only re-bases the counters.
void drell_update_hw_stats_tx_q(drell_hw* hw, drell_hw_stats_q* q, uint32_t index) {
    uint32_t id = rd32(hw, DRELL_TXQCTL(index)) & DRELL_TXQCTL_OWNER;
    uint32_t previous = 0;
    uint32_t packets = 0;
    uint64_t bytes = 0;
    // The owner is read before and after the counters, and the round is repeated if it changed, so
    // the differences are not split between two owners.
    do {
        packets = drell_read_hw_stats_32b(hw, DRELL_TQPC(index), &q->tx_packets);
        // With no new packets the byte counter is not read. Its base then stays put too, so bytes
        // skipped now turn up in a later difference.
        bytes = packets != 0 ? drell_read_hw_stats_48b(hw, DRELL_TBPC(index), &q->tx_bytes) : 0;
        previous = id;
        id = rd32(hw, DRELL_TXQCTL(index)) & DRELL_TXQCTL_OWNER;
    } while (id != previous);
    // The added flag keeps a queue owned by id 0 apart from the zero that drell_unbind_hw_stats_q
    // leaves behind.
    id |= DRELL_OWNER_VALID;
    if (q->tx_packets.base_high == id) {
        q->tx_packets.count += packets;
        q->tx_bytes.count += bytes;
    }
    // The bases move on even when nothing was counted; otherwise a new owner's second update would
    // include the traffic from before it took over.
    drell_update_hw_base_48b(&q->tx_bytes, bytes);
    q->tx_packets.base_low += packets;
    q->tx_packets.base_high = id;
}

void drell_update_hw_stats_rx_q(drell_hw* hw, drell_hw_stats_q* q, uint32_t index) {
    uint32_t id = rd32(hw, DRELL_RXQCTL(index)) & DRELL_RXQCTL_OWNER;
    uint32_t previous = 0;
    uint32_t drops = 0;
    uint32_t packets = 0;
    uint64_t bytes = 0;
    do {
        // Drops are read in each round, even without new packets, because a queue can drop frames
        // while receiving none.
        drops = drell_read_hw_stats_32b(hw, DRELL_RQDC(index), &q->rx_drops);
        packets = drell_read_hw_stats_32b(hw, DRELL_RQPC(index), &q->rx_packets);
        bytes = packets != 0 ? drell_read_hw_stats_48b(hw, DRELL_RBPC(index), &q->rx_bytes) : 0;
        previous = id;
        id = rd32(hw, DRELL_RXQCTL(index)) & DRELL_RXQCTL_OWNER;
    } while (id != previous);
    id |= DRELL_OWNER_VALID;
    // The owner kept with the packet counter decides for drops and bytes as well, so the three
    // totals move together or not at all.
    if (q->rx_packets.base_high == id) {
        q->rx_drops.count += drops;
        q->rx_packets.count += packets;
        q->rx_bytes.count += bytes;
    }
    drell_update_hw_base_48b(&q->rx_bytes, bytes);
    q->rx_drops.base_low += drops;
    q->rx_packets.base_low += packets;
    q->rx_packets.base_high = id;
}

// `q` is the record of queue `index`; the next records follow.
void drell_update_hw_stats_q(drell_hw* hw, drell_hw_stats_q* q, uint32_t index, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        drell_update_hw_stats_tx_q(hw, &q[i], index + i);
        drell_update_hw_stats_rx_q(hw, &q[i], index + i);
    }
}

// A zero owner matches no live one, so the next update of each queue only sets new bases. The
// totals gathered so far are kept.
void drell_unbind_hw_stats_q(drell_hw_stats_q* q, uint32_t /*index*/, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        q[i].tx_packets.base_high = 0;
        q[i].rx_packets.base_high = 0;
    }
}

}  // extern "C"
