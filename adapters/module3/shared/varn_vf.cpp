// The MAC operations of a 10-gigabit virtual function. A VF owns no receive
// addresses, VLAN filters or link: it asks its physical function over the
// mailbox, and reaches its own few registers through the translation to the
// PF's copy of them (always as VF 0: the family module's register access
// decides which VF that copy belongs to).
#include <cstring>

#include "varn_mac.h"
#include "varn_mbx.h"
#include "varn_osdep.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

// Message types and the reply flags.
constexpr uint32_t kMsgReset = 0x0001;
// The low 16 bits of a message's first word hold the type. Some requests below also put an
// argument there from bit 16 up: a count, an index or an on/off flag.
constexpr uint32_t kMsgSetMacAddr = 0x0002;
constexpr uint32_t kMsgSetMulticast = 0x0003;
constexpr uint32_t kMsgSetVlan = 0x0004;
constexpr uint32_t kMsgSetMaxFrame = 0x0005;
constexpr uint32_t kMsgSetUnicast = 0x0006;
// The reply flags take the top three bits of the first word, so an argument shifted in at bit 16
// has only bits 16 to 28 before it runs into them.
constexpr uint32_t kAck = 0x80000000u;
constexpr uint32_t kNack = 0x40000000u;
constexpr uint32_t kCts = 0x20000000u;
// The multicast message is 16 words long: one header word and 15 words of two 16-bit entries each,
// hence 30. Raising this limit means enlarging the message array as well.
constexpr uint32_t kMaxMulticast = 30;

// VF-space registers.
constexpr uint32_t kVfCtrl = 0x00000;
constexpr uint32_t kVfCtrlReset = 0x04000000u;
constexpr uint32_t kVfLinks = 0x00010;
constexpr uint32_t kVfLinksUp = 1u << 30;
constexpr uint32_t kVfLinksSpeed = 0x30000000u;
constexpr uint32_t kVfLinksNonStandard = 1u << 27;
constexpr uint32_t kVfEicr = 0x00100;
constexpr uint32_t kVfEimc = 0x0010C;
constexpr uint32_t kVfPsrtype = 0x00300;
constexpr uint32_t kVfRxDca = 0x0100C;
constexpr uint32_t kVfRxHead = 0x01010;
constexpr uint32_t kVfRxSplit = 0x01014;
constexpr uint32_t kVfRxTail = 0x01018;
constexpr uint32_t kVfRxControl = 0x01028;
constexpr uint32_t kVfRxEnable = 1u << 25;
constexpr uint32_t kVfTxDca = 0x0200C;
constexpr uint32_t kVfTxHead = 0x02010;
constexpr uint32_t kVfTxTail = 0x02018;
constexpr uint32_t kVfTxControl = 0x02028;
constexpr uint32_t kVfTxFlush = 0x04000000u;
constexpr uint32_t kVfTxHeadWbLow = 0x02038;
constexpr uint32_t kVfTxHeadWbHigh = 0x0203C;
constexpr uint32_t kQueueStride = 64;
constexpr uint32_t kRestoredQueues = 7;
constexpr uint32_t kVfResetPolls = 200;
constexpr uint32_t kResetMailboxTimeout = 2000;

// For example, kVfEimc (0x0010C) becomes 0x00E00 and kVfTxControl (0x02028) becomes 0x06028, while
// an offset the map doesn't know comes back unchanged.
uint32_t Reg(uint32_t vf_offset) { return varn_map_vf_reg_to_pf(vf_offset, 0); }

// The queue registers a VF has, by their offset within a queue's 64 bytes.
bool IsRxQueueRegister(uint32_t within) {
    // Offsets 0x1C, 0x20, 0x24 and 0x34 are left out because varn_map_vf_reg_to_pf gives queue 0's
    // copies of them their own addresses in its switch.
    switch (within) {
        case 0x00: case 0x04: case 0x08: case 0x0C: case 0x10: case 0x14: case 0x18: case 0x28:
            return true;
        default:
            return false;
    }
}

bool IsTxQueueRegister(uint32_t within) {
    // This set differs from the receive one: 0x14 is absent, and 0x38 and 0x3C, the two halves of
    // the head write-back address, are present.
    switch (within) {
        case 0x00: case 0x04: case 0x08: case 0x0C: case 0x10: case 0x18: case 0x28: case 0x38: case 0x3C:
            return true;
        default:
            return false;
    }
}

// Six address bytes into two message words and back, in the byte order the
// mailbox buffer holds them.
void PackAddress(const uint8_t* addr, uint32_t* words) {
    // Both words are cleared first because the bytes are OR-ed in, and a null address is therefore
    // sent as zeros. The address 02:11:22:33:44:55 packs to 0x33221102 and 0x00005544.
    words[0] = 0;
    words[1] = 0;
    if (addr == nullptr) return;
    for (unsigned i = 0; i < 6; ++i) words[i / 4] |= static_cast<uint32_t>(addr[i]) << (8 * (i % 4));
}

// Only the low half of the second word is used, so whatever a reply carries in its upper 16 bits
// is ignored.
void UnpackAddress(const uint32_t* words, uint8_t* addr) {
    for (unsigned i = 0; i < 6; ++i) addr[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
}

}  // namespace

extern "C" {

uint32_t varn_map_vf_reg_to_pf(uint32_t vf_offset, uint32_t vf_number) {
    const uint32_t n = vf_number;
    // Registers that exist once per VF are matched exactly here, with strides of 4, 8 or 64 bytes
    // per VF. The per-queue registers repeat every 64 bytes and are worked out after the switch.
    switch (vf_offset) {
        case 0x00000: return 0x00300 + 4 * n;
        case 0x00008: case 0x00048: case 0x03190: return vf_offset;
        case 0x00010: return 0x042A4;
        case 0x00100: return 0x00B00 + 4 * n;
        case 0x00104: return 0x00C00 + 4 * n;
        case 0x00108: return 0x00D00 + 4 * n;
        case 0x0010C: return 0x00E00 + 4 * n;
        case 0x00110: return 0x00F00 + 4 * n;
        case 0x00114: return 0x04D00 + 4 * n;
        case 0x00140: return 0x04E00 + 4 * n;
        case 0x00200: case 0x00204: case 0x00208: case 0x0020C: return 0x13000 + (vf_offset - 0x00200) + 64 * n;
        case 0x002FC: return 0x04C00 + 4 * n;
        case 0x00300: return 0x0EA00 + 4 * n;
        case 0x0101C: case 0x01020: return vf_offset + 64 * n;
        case 0x01024: return 0x0D020 + 64 * n;
        case 0x01034: return 0x0D01C + 64 * n;
        case 0x0201C: return 0x08300 + 4 * n;
        case 0x02020: return 0x08400 + 8 * n;
        case 0x02024: return 0x08404 + 8 * n;
        default: break;
    }
    // Each VF owns four consecutive PF queues, so queue i of VF n is PF queue 4 * n + i. Queues
    // from 64 on live in a second block: offset 0x01028 of VF 16 is queue 64 and maps to 0x0C000 +
    // 0x28 + 0x1000 = 0x0D028.
    if (vf_offset >= 0x01000 && vf_offset < 0x01000 + 4 * kQueueStride) {
        const uint32_t i = (vf_offset - 0x01000) / kQueueStride;
        const uint32_t within = (vf_offset - 0x01000) % kQueueStride;
        if (IsRxQueueRegister(within)) {
            const uint32_t q = 4 * n + i;
            return (q < 64 ? 0x01000u : 0x0C000u) + within + kQueueStride * q;
        }
    }
    // Transmit queues sit in one block without a split. Offset 0x02068 of VF 1 has i = 1 and
    // within = 0x28, which gives PF queue 5 and address 0x06168.
    if (vf_offset >= 0x02000 && vf_offset < 0x02000 + 4 * kQueueStride) {
        const uint32_t i = (vf_offset - 0x02000) / kQueueStride;
        const uint32_t within = (vf_offset - 0x02000) % kQueueStride;
        if (IsTxQueueRegister(within)) return 0x06000 + within + kQueueStride * (4 * n + i);
    }
    // An offset with no translation is returned as it came, so a caller can't tell an unknown
    // register from one that has the same address in both spaces.
    return vf_offset;
}

// Fills the operation table for a VF. The null entries are operations this file gives a VF no
// function for, such as bus information and clearing the VLAN table.
int32_t varn_init_ops_vf(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_mac_operations& mac = hw->mac.ops;
    mac.init_hw = varn_init_hw_vf;
    mac.reset_hw = varn_reset_hw_vf;
    mac.start_hw = varn_start_hw_vf;
    mac.clear_hw_cntrs = nullptr;
    mac.get_media_type = nullptr;
    mac.get_mac_addr = varn_get_mac_addr_vf;
    mac.stop_adapter = varn_stop_adapter_vf;
    mac.get_bus_info = nullptr;
    mac.setup_link = varn_setup_mac_link_vf;
    mac.check_link = varn_check_mac_link_vf;
    mac.get_link_capabilities = nullptr;
    mac.set_rar = varn_set_rar_vf;
    mac.set_uc_addr = varnvf_set_uc_addr_vf;
    mac.init_rx_addrs = nullptr;
    mac.update_mc_addr_list = varn_update_mc_addr_list_vf;
    mac.enable_mc = nullptr;
    mac.disable_mc = nullptr;
    mac.clear_vfta = nullptr;
    mac.set_vfta = varn_set_vfta_vf;
    // These counts bound the queue loops in varn_stop_adapter_vf, so a larger value makes it touch
    // more queue registers.
    hw->mac.max_tx_queues = 1;
    hw->mac.max_rx_queues = 1;
    // The family module's reset handshake resets the function; the shared
    // code's reset only restores the queue registers and asks the PF.
    hw->mac.fpga_platform = true;
    // This stores the hook without running it. The functions below test the mailbox's posted read
    // and write pointers for null before they use them.
    hw->mbx.ops.init_params = varn_init_mbx_params_vf;
    return VARN_SUCCESS;
}

int32_t varn_start_hw_vf(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    hw->adapter_stopped = false;
    return VARN_SUCCESS;
}

// The result is that of the start alone; a failure to fetch the address into hw->mac.addr is
// ignored.
int32_t varn_init_hw_vf(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const int32_t status = varn_start_hw(hw);
    (void)varn_get_mac_addr(hw, hw->mac.addr);
    return status;
}

// Copies the permanent address held in memory and sends nothing to the PF. In this file only an
// acknowledged varn_reset_hw_vf fills that address, so a reset has to come first for it to be
// current.
int32_t varn_get_mac_addr_vf(varn_hw* hw, uint8_t* addr) {
    VARN_DEBUG_FUNC();
    std::memcpy(addr, hw->mac.perm_addr, sizeof(hw->mac.perm_addr));
    return VARN_SUCCESS;
}

int32_t varn_stop_adapter_vf(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    hw->adapter_stopped = true;
    // Interrupts are masked before the cause register is read, and the value read is dropped. The
    // queues are shut down only after that.
    varn_write_reg(hw, Reg(kVfEimc), 7);
    (void)varn_read_reg(hw, Reg(kVfEicr));
    for (uint32_t i = 0; i < hw->mac.max_tx_queues; ++i) {
        // This overwrites the whole transmit control register, so the flush bit is the only bit
        // left set. The receive loop below instead clears just the enable bit and keeps the rest.
        varn_write_reg(hw, Reg(kVfTxControl + kQueueStride * i), kVfTxFlush);
    }
    for (uint32_t i = 0; i < hw->mac.max_rx_queues; ++i) {
        const uint32_t reg = Reg(kVfRxControl + kQueueStride * i);
        varn_write_reg(hw, reg, varn_read_reg(hw, reg) & ~kVfRxEnable);
    }
    varn_write_reg(hw, kVfPsrtype, 0);
    // The flush pushes the register writes out before the 2 ms wait begins, so that the delay
    // gives the queues time to stop.
    varn_write_flush(hw);
    varn_msec_delay(2);
    return VARN_SUCCESS;
}

int32_t varn_reset_hw_vf(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    (void)varn_stop_adapter(hw);
    varn_hw_dbg("%s: Issuing a function level reset to MAC\n", __func__);
    // varn_init_ops_vf sets fpga_platform, so after it the register reset is skipped and only the
    // wait, the queue setup and the mailbox exchange run.
    if (!hw->mac.fpga_platform) {
        varn_write_reg(hw, Reg(kVfCtrl), kVfCtrlReset);
        varn_write_flush(hw);
    }
    varn_msec_delay(50);
    // A success from varn_check_for_rst means a reset is still being signalled, so the loop ends
    // on the first other result. It gives up after 200 polls of 5 microseconds, about 1 ms.
    uint32_t polls = kVfResetPolls;
    while (polls > 0 && varn_check_for_rst(hw, 0) == VARN_SUCCESS) {
        --polls;
        varn_usec_delay(5);
    }
    if (polls == 0) return VARN_ERR_RESET_FAILED;

    varn_write_reg(hw, kVfPsrtype, 0);
    for (uint32_t q = 0; q < kRestoredQueues; ++q) {
        const uint32_t at = kQueueStride * q;
        varn_write_reg(hw, kVfRxHead + at, 0);
        varn_write_reg(hw, kVfRxTail + at, 0);
        varn_write_reg(hw, kVfRxControl + at, 0);
        varn_write_reg(hw, kVfRxSplit + at, 0x402);
        varn_write_reg(hw, kVfTxHead + at, 0);
        varn_write_reg(hw, kVfTxTail + at, 0);
        varn_write_reg(hw, kVfTxControl + at, 0);
        varn_write_reg(hw, kVfTxHeadWbLow + at, 0);
        varn_write_reg(hw, kVfTxHeadWbHigh + at, 0);
        varn_write_reg(hw, kVfRxDca + at, 0xA200);
        varn_write_reg(hw, kVfTxDca + at, 0x2A00);
    }
    varn_write_flush(hw);

    // varn_check_mac_link_vf takes a zero timeout to mean the mailbox can't be used, so this must
    // be nonzero before the reset message goes out.
    hw->mbx.timeout = kResetMailboxTimeout;
    uint32_t message[4] = {kMsgReset, 0, 0, 0};
    // The outcome of the write is dropped; success or failure is decided by the reply read below.
    if (hw->mbx.ops.write_posted != nullptr) (void)hw->mbx.ops.write_posted(hw, message, 1, 0);
    varn_msec_delay(10);
    if (hw->mbx.ops.read_posted == nullptr) return VARN_ERR_MBX;
    // One word goes out but four come back into the same buffer: the type with its flags, two
    // address words and the multicast filter type.
    const int32_t status = hw->mbx.ops.read_posted(hw, message, 4, 0);
    if (status != VARN_SUCCESS) return status;
    // The match is exact, so only 0x80000001 and 0x40000001 are accepted. A refusal still counts
    // as a finished reset: it keeps the old permanent address but takes the filter type.
    if (message[0] != (kMsgReset | kAck) && message[0] != (kMsgReset | kNack)) return VARN_ERR_INVALID_MAC_ADDR;
    if (message[0] == (kMsgReset | kAck)) UnpackAddress(&message[1], hw->mac.perm_addr);
    hw->mac.mc_filter_type = static_cast<int32_t>(message[3]);
    return VARN_SUCCESS;
}

// The link belongs to the PF, so a VF's request for a speed is accepted and has no effect.
int32_t varn_setup_mac_link_vf(varn_hw*, uint32_t, bool) {
    VARN_DEBUG_FUNC();
    return VARN_SUCCESS;
}

// get_link_status is true while the link still has to be confirmed. It turns false here only once
// the links register shows the link up and the PF's mailbox word carries kCts; until then the link
// is reported down. The speed is written only when the register says the link is up.
int32_t varn_check_mac_link_vf(varn_hw* hw, uint32_t* speed, bool* link_up, bool) {
    VARN_DEBUG_FUNC();
    varn_mac_info& mac = hw->mac;
    // A reset by the PF or a dead mailbox makes an earlier "link up" worthless, so the full check
    // is forced. Without either, a confirmed link is reported up without reading the links
    // register.
    if (varn_check_for_rst(hw, 0) == VARN_SUCCESS || hw->mbx.timeout == 0) mac.get_link_status = true;
    if (!mac.get_link_status) {
        *link_up = true;
        return VARN_SUCCESS;
    }
    const uint32_t links_reg = Reg(kVfLinks);
    uint32_t links = varn_read_reg(hw, links_reg);
    if ((links & kVfLinksUp) == 0) {
        *link_up = !mac.get_link_status;
        return VARN_SUCCESS;
    }
    // This VF's links bit can flicker while the PF's link settles.
    if (mac.type == varn_mac_q352_vf) {
        // The bit must stay set through five more reads 100 microseconds apart, half a millisecond
        // in all, and a single drop reports the link down.
        for (unsigned i = 0; i < 5; ++i) {
            varn_usec_delay(100);
            links = varn_read_reg(hw, links_reg);
            if ((links & kVfLinksUp) == 0) {
                *link_up = !mac.get_link_status;
                return VARN_SUCCESS;
            }
        }
    }
    // The comparisons with varn_mac_q502_vf rely on the order of the MAC type enumeration: types
    // after it can report 2.5 Gb/s and 10 Mb/s.
    switch (links & kVfLinksSpeed) {
        case 0x30000000u:
            *speed = (links & kVfLinksNonStandard) != 0 && mac.type > varn_mac_q502_vf ? VARN_LINK_SPEED_2_5GB_FULL
                                                                                        : VARN_LINK_SPEED_10GB_FULL;
            break;
        case 0x20000000u:
            *speed = VARN_LINK_SPEED_1GB_FULL;
            break;
        case 0x10000000u:
            *speed = VARN_LINK_SPEED_100_FULL;
            break;
        default:
            *speed = mac.type > varn_mac_q502_vf ? VARN_LINK_SPEED_10_FULL : VARN_LINK_SPEED_UNKNOWN;
            break;
    }

    int32_t status = VARN_SUCCESS;
    uint32_t word = 0;
    // If no word can be read, get_link_status stays true, so the link is reported down with a
    // success status and the next call tries again.
    if (hw->mbx.ops.read != nullptr && hw->mbx.ops.read(hw, &word, 1, 0) == VARN_SUCCESS) {
        // Without kCts the PF isn't ready for this VF, and only an outright refusal is an error.
        // With kCts, a zero timeout still fails the check.
        if ((word & kCts) == 0) {
            if ((word & kNack) != 0) status = -1;
        } else if (hw->mbx.timeout == 0) {
            status = -1;
        } else {
            mac.get_link_status = false;
        }
    }
    *link_up = !mac.get_link_status;
    return status;
}

// The write finishes before the read starts, so request and reply may be the same buffer, as the
// callers here use it. Only the transfer is checked; each caller has to examine the reply's flags
// itself.
int32_t varn_vf_request_reply(varn_hw* hw, uint32_t* request, uint32_t* reply, uint16_t size) {
    VARN_DEBUG_FUNC();
    if (hw->mbx.ops.write_posted == nullptr || hw->mbx.ops.read_posted == nullptr) return VARN_ERR_MBX;
    const int32_t status = hw->mbx.ops.write_posted(hw, request, size, 0);
    if (status != VARN_SUCCESS) return status;
    return hw->mbx.ops.read_posted(hw, reply, size, 0);
}

int32_t varn_set_rar_vf(varn_hw* hw, uint32_t, uint8_t* addr, uint32_t, uint32_t) {
    VARN_DEBUG_FUNC();
    uint32_t message[3] = {kMsgSetMacAddr, 0, 0};
    PackAddress(addr, &message[1]);
    const int32_t status = varn_vf_request_reply(hw, message, message, 3);
    if (status != VARN_SUCCESS) return status;
    // The PF may add kCts to its reply, so that bit is stripped before the comparison with
    // 0x40000002. On refusal the current address falls back to the permanent one.
    if ((message[0] & ~kCts) == (kMsgSetMacAddr | kNack)) {
        std::memcpy(hw->mac.addr, hw->mac.perm_addr, sizeof(hw->mac.addr));
        return VARN_ERR_MBX;
    }
    return VARN_SUCCESS;
}

int32_t varnvf_set_uc_addr_vf(varn_hw* hw, uint32_t index, uint8_t* addr) {
    VARN_DEBUG_FUNC();
    // Index 2 gives 0x00020006. The index must stay below 0x2000, or its bits would reach the
    // reply flags. The PF echoes the index, so the refusal is matched against the whole request
    // word.
    const uint32_t request = index << 16 | kMsgSetUnicast;
    uint32_t message[3] = {request, 0, 0};
    PackAddress(addr, &message[1]);
    const int32_t status = varn_vf_request_reply(hw, message, message, 3);
    if (status != VARN_SUCCESS) return status;
    if ((message[0] & ~kCts) == (request | kNack)) return VARN_ERR_OUT_OF_MEM;
    return VARN_SUCCESS;
}

int32_t varn_update_mc_addr_list_vf(varn_hw* hw, uint8_t* mc_addr_list, uint32_t mc_addr_count,
                                    varn_mc_addr_itr next, bool) {
    VARN_DEBUG_FUNC();
    varn_hw_dbg("%s: MC Addr Count = %d\n", __func__, mc_addr_count);
    // Addresses beyond the thirtieth are dropped without an error, and the debug line above still
    // shows the full count.
    const uint32_t count = mc_addr_count < kMaxMulticast ? mc_addr_count : kMaxMulticast;
    // The array must start out zeroed because the entries are OR-ed in. All 16 words are sent
    // whatever the count, and no reply is read.
    uint32_t message[16] = {};
    message[0] = kMsgSetMulticast | count << 16;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t pool = 0;
        // The iterator moves mc_addr_list on to the next address, so it must be called exactly
        // once per entry. The pool it reports isn't used.
        const uint32_t vector = varn_mta_vector(hw, next(hw, &mc_addr_list, &pool));
        varn_hw_dbg("%s: Hash value = 0x%03X\n", __func__, vector);
        // 16-bit entries from word 1 on, the first of each pair in the low half.
        message[1 + i / 2] |= vector << (16 * (i % 2));
    }
    if (hw->mbx.ops.write_posted == nullptr) return VARN_ERR_MBX;
    return hw->mbx.ops.write_posted(hw, message, 16, 0);
}

int32_t varn_set_vfta_vf(varn_hw* hw, uint32_t vlan, uint32_t, bool vlan_on, bool) {
    VARN_DEBUG_FUNC();
    // Bit 16 tells the PF whether to add or remove the VLAN, so switching one on sends 0x00010004
    // followed by the VLAN number.
    uint32_t message[2] = {kMsgSetVlan | (static_cast<uint32_t>(vlan_on) & 0xFF) << 16, vlan};
    const int32_t status = varn_vf_request_reply(hw, message, message, 2);
    if (status == VARN_SUCCESS && (message[0] & kAck) != 0) return VARN_SUCCESS;
    // A refusal after a clean exchange returns 0x40000000, a positive number, so callers must test
    // for nonzero rather than for a negative status.
    return status | static_cast<int32_t>(message[0] & kNack);
}

int32_t varn_vf_set_max_frame(varn_hw* hw, uint32_t max_size) {
    VARN_DEBUG_FUNC();
    // Only the low 16 bits of the size are sent, so 0x12345 would ask for 0x2345.
    uint32_t message[2] = {kMsgSetMaxFrame, max_size & 0xFFFFu};
    const int32_t status = varn_vf_request_reply(hw, message, message, 2);
    if (status != VARN_SUCCESS) return status;
    if ((message[0] & kMsgSetMaxFrame) != 0 && (message[0] & kNack) != 0) return VARN_ERR_MBX;
    return VARN_SUCCESS;
}

}  // extern "C"
