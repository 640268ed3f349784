// The PF/VF mailbox: a 16-word buffer per VF and a control register on each
// side. The PF side serves the Q352, the Q502 and the Q503 family; the VF
// side every VF MAC type. The posted operations poll the check slots.
#include "varn_mbx.h"
#include "varn_osdep.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

// Both init functions store this count of 32-bit words in mbx.size, the limit that varn_read_mbx
// trims to and varn_write_mbx enforces.
constexpr uint16_t kMailboxWords = 16;
// Two reset registers of 32 bits each give room for VF 0 to 63.
constexpr uint32_t kMaxVfs = 64;
constexpr uint32_t kVfPollDelayUs = 500;

// PF side.
constexpr uint32_t kPfBuffer = 0x13000;
// In bytes: 16 words of 4 bytes fill one stride exactly, so a 17th word would land in the next
// VF's buffer.
constexpr uint32_t kPfBufferStride = 64;
constexpr uint32_t kPfControl = 0x04B00;
constexpr uint32_t kPfControlStatus = 0x1;   // message sent to the VF
constexpr uint32_t kPfControlAck = 0x2;
constexpr uint32_t kPfControlPfu = 0x8;      // the PF owns the buffer
constexpr uint32_t kPfRequestAck = 0x00710;  // VF request/acknowledge, 16 VFs a register
// Each pair holds one register for VF 0 to 31 and one for VF 32 to 63, and varn_check_for_rst_pf
// picks the half.
constexpr uint32_t kPfResetQ352[2] = {0x00600, 0x001C0};
constexpr uint32_t kPfResetLater[2] = {0x00700, 0x00704};

// VF side.
constexpr uint32_t kVfBuffer = 0x00200;
constexpr uint32_t kVfControl = 0x002FC;
constexpr uint32_t kVfRequest = 0x1;
constexpr uint32_t kVfAck = 0x2;
constexpr uint32_t kVfTake = 0x4;
// The same bit as kVfTake: written to ask for the buffer, read back to learn whether the VF got
// it.
constexpr uint32_t kVfOwns = 0x4;
constexpr uint32_t kVfPfMessage = 0x10;
constexpr uint32_t kVfPfAck = 0x20;
constexpr uint32_t kVfResetInProgress = 0x40;
constexpr uint32_t kVfResetDone = 0x80;
// 0x10, 0x20 and 0x80, together 0xB0. kVfResetInProgress is left out, so it is judged by what the
// register shows at each read and is not remembered.
constexpr uint32_t kVfClearOnRead = kVfPfMessage | kVfPfAck | kVfResetDone;

bool HasPfMailbox(varn_mac_type type) {
    return type == varn_mac_q352 || type == varn_mac_q502 || type == varn_mac_q503 || type == varn_mac_q503em_x ||
           type == varn_mac_q503em_a;
}

// For VF 2 and word 3 this gives 0x13000 + 128 + 12 = 0x1308C.
uint32_t PfBufferWord(uint16_t vf, uint32_t word) { return kPfBuffer + kPfBufferStride * vf + 4 * word; }
uint32_t PfControl(uint16_t vf) { return kPfControl + 4 * vf; }

int32_t varn_obtain_mbx_lock_pf(varn_hw* hw, uint16_t vf) {
    // The lock is a request that may be refused: write the ownership bit, then read it back. There
    // is one attempt and no waiting, so a caller that wants to retry must do so itself.
    varn_write_reg(hw, PfControl(vf), kPfControlPfu);
    if ((varn_read_reg(hw, PfControl(vf)) & kPfControlPfu) != 0) return VARN_SUCCESS;
    varn_hw_dbg("%s: Failed to obtain mailbox lock for VF%d\n", __func__, vf);
    return VARN_ERR_MBX;
}

// A latched indication from the VF: clear it and count it.
int32_t varn_check_for_bit_pf(varn_hw* hw, uint32_t bit, uint16_t vf, uint32_t* counter) {
    // One register carries 16 VFs, requests in the low half and acknowledges in the high half. VF
    // 35 uses register 0x710 + 4 * 2 = 0x718, with bit 3 for a request and bit 19 for an
    // acknowledge.
    const uint32_t reg = kPfRequestAck + 4 * (vf >> 4);
    if ((varn_read_reg(hw, reg) & bit) == 0) return VARN_ERR_MBX;
    // Only the tested bit is written back, so the indications of the other 15 VFs in this register
    // stay pending.
    varn_write_reg(hw, reg, bit);
    ++*counter;
    return VARN_SUCCESS;
}

// The VF's control bits clear when read: every read keeps them in the
// sticky copy until a check consumes them.
uint32_t varn_read_v2p_mailbox(varn_hw* hw) {
    // The result joins the fresh register value with bits saved earlier. If one read returns 0x30
    // while the caller wants only the message bit, the acknowledge bit 0x20 survives in vf_mailbox
    // for a later check, although the register itself then reads 0.
    const uint32_t value = varn_read_reg(hw, kVfControl) | hw->mbx.vf_mailbox;
    hw->mbx.vf_mailbox |= value & kVfClearOnRead;
    return value;
}

int32_t varn_check_for_bit_vf(varn_hw* hw, uint32_t mask) {
    const uint32_t value = varn_read_v2p_mailbox(hw);
    // This runs after the read, which has just saved the bits again; clearing them first would
    // report the same event twice. Bits outside the mask stay saved for the other checks.
    hw->mbx.vf_mailbox &= ~mask;
    return (value & mask) != 0 ? VARN_SUCCESS : VARN_ERR_MBX;
}

int32_t varn_obtain_mbx_lock_vf(varn_hw* hw) {
    varn_write_reg(hw, kVfControl, kVfTake);
    // The ownership read goes through the sticky reader because a plain register read here would
    // lose a message, acknowledge or reset bit that arrived meanwhile.
    return (varn_read_v2p_mailbox(hw) & kVfOwns) != 0 ? VARN_SUCCESS : VARN_ERR_MBX;
}

// Polls a check slot: at most `timeout` checks and one wait fewer.
int32_t Poll(varn_hw* hw, int32_t (*check)(varn_hw*, uint16_t), uint16_t mbx_id, const char* function,
             const char* timeout_message) {
    varn_mbx_info& mbx = hw->mbx;
    // A zero timeout fails before the first check, and both init functions set it to zero. Posted
    // operations therefore fail until other code stores a nonzero timeout.
    if (mbx.timeout == 0) return VARN_ERR_MBX;
    if (check == nullptr) return VARN_SUCCESS;
    // With a timeout of 3 and a delay of 500 the slot is checked three times with two waits
    // between, about 1000 microseconds. A successful check has already consumed the indication, so
    // the caller must not check again for the same event.
    for (uint32_t checks = 1; check(hw, mbx_id) != VARN_SUCCESS; ++checks) {
        if (checks >= mbx.timeout) {
            varn_hw_dbg(timeout_message, function, mbx_id);
            return VARN_ERR_MBX;
        }
        varn_usec_delay(mbx.udelay);
    }
    return VARN_SUCCESS;
}

}  // namespace

extern "C" {

// ---- The API ------------------------------------------------------------------------------

int32_t varn_read_mbx(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t mbx_id) {
    VARN_DEBUG_FUNC();
    // An oversized read is cut down to the mailbox, and the caller is not told: asking for 20
    // words fills 16 entries of msg and leaves the rest as they were.
    if (size > hw->mbx.size) size = hw->mbx.size;
    if (hw->mbx.ops.read == nullptr) return VARN_ERR_MBX;
    return hw->mbx.ops.read(hw, msg, size, mbx_id);
}

int32_t varn_write_mbx(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t mbx_id) {
    VARN_DEBUG_FUNC();
    // An oversized write is refused instead of trimmed, since the receiver would otherwise get a
    // message without its end.
    if (size > hw->mbx.size) {
        varn_hw_dbg("%s: Invalid mailbox message size %d\n", __func__, size);
        return VARN_ERR_MBX;
    }
    // A missing write slot counts as success, whereas a missing read slot is an error.
    if (hw->mbx.ops.write == nullptr) return VARN_SUCCESS;
    return hw->mbx.ops.write(hw, msg, size, mbx_id);
}

int32_t varn_check_for_msg(varn_hw* hw, uint16_t mbx_id) {
    VARN_DEBUG_FUNC();
    return hw->mbx.ops.check_for_msg != nullptr ? hw->mbx.ops.check_for_msg(hw, mbx_id) : VARN_ERR_MBX;
}

int32_t varn_check_for_ack(varn_hw* hw, uint16_t mbx_id) {
    VARN_DEBUG_FUNC();
    return hw->mbx.ops.check_for_ack != nullptr ? hw->mbx.ops.check_for_ack(hw, mbx_id) : VARN_ERR_MBX;
}

int32_t varn_check_for_rst(varn_hw* hw, uint16_t mbx_id) {
    VARN_DEBUG_FUNC();
    return hw->mbx.ops.check_for_rst != nullptr ? hw->mbx.ops.check_for_rst(hw, mbx_id) : VARN_ERR_MBX;
}

int32_t varn_clear_mbx(varn_hw* hw, uint16_t mbx_id) {
    VARN_DEBUG_FUNC();
    // The VF side installs no clear slot, so there the call succeeds and does nothing.
    return hw->mbx.ops.clear != nullptr ? hw->mbx.ops.clear(hw, mbx_id) : VARN_SUCCESS;
}

// ---- Posted operations ------------------------------------------------------------------------

int32_t varn_poll_for_msg(varn_hw* hw, uint16_t mbx_id) {
    VARN_DEBUG_FUNC();
    return Poll(hw, hw->mbx.ops.check_for_msg, mbx_id, __func__, "%s: Polling for VF%d mailbox message timedout\n");
}

int32_t varn_poll_for_ack(varn_hw* hw, uint16_t mbx_id) {
    VARN_DEBUG_FUNC();
    return Poll(hw, hw->mbx.ops.check_for_ack, mbx_id, __func__, "%s: Polling for VF%d mailbox ack timedout\n");
}

int32_t varn_read_posted_mbx(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t mbx_id) {
    VARN_DEBUG_FUNC();
    if (hw->mbx.ops.read == nullptr) return VARN_ERR_MBX;
    // Wait for the message indication first; the buffer holds nothing new before it. The size goes
    // on to the slot untrimmed, so the caller keeps it within mbx.size.
    const int32_t status = varn_poll_for_msg(hw, mbx_id);
    if (status != VARN_SUCCESS) return status;
    return hw->mbx.ops.read(hw, msg, size, mbx_id);
}

int32_t varn_write_posted_mbx(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t mbx_id) {
    VARN_DEBUG_FUNC();
    // The timeout is tested before writing, so no message goes out whose acknowledge could not be
    // waited for.
    if (hw->mbx.ops.write == nullptr || hw->mbx.timeout == 0) return VARN_ERR_MBX;
    const int32_t status = hw->mbx.ops.write(hw, msg, size, mbx_id);
    if (status != VARN_SUCCESS) return status;
    return varn_poll_for_ack(hw, mbx_id);
}

// Sets these two slots alone; timeout, delay and the slots they rely on must come from one of the
// init functions.
void varn_init_mbx_posted_ops(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    hw->mbx.ops.read_posted = varn_read_posted_mbx;
    hw->mbx.ops.write_posted = varn_write_posted_mbx;
}

// ---- PF side ------------------------------------------------------------------------------------

int32_t varn_write_mbx_pf(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t vf_number) {
    VARN_DEBUG_FUNC();
    // Nothing in the buffer is touched without the lock. The two checks after it are made for
    // their side effect: they drop a leftover request and acknowledge, so that a later poll for
    // the acknowledge cannot be satisfied by an older message.
    const int32_t status = varn_obtain_mbx_lock_pf(hw, vf_number);
    if (status != VARN_SUCCESS) return status;
    (void)varn_check_for_msg_pf(hw, vf_number);
    (void)varn_check_for_ack_pf(hw, vf_number);
    for (uint16_t i = 0; i < size; ++i) varn_write_reg(hw, PfBufferWord(vf_number, i), msg[i]);
    // The words must be in the buffer before this write announces them. The value leaves out the
    // ownership bit, and there is no separate unlock step.
    varn_write_reg(hw, PfControl(vf_number), kPfControlStatus);
    ++hw->mbx.stats.msgs_tx;
    return VARN_SUCCESS;
}

int32_t varn_read_mbx_pf(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t vf_number) {
    VARN_DEBUG_FUNC();
    const int32_t status = varn_obtain_mbx_lock_pf(hw, vf_number);
    if (status != VARN_SUCCESS) return status;
    for (uint16_t i = 0; i < size; ++i) msg[i] = varn_read_reg(hw, PfBufferWord(vf_number, i));
    // Acknowledge only after the copy is complete, because the VF may reuse the buffer once it
    // sees this. As in the write, the value omits the ownership bit.
    varn_write_reg(hw, PfControl(vf_number), kPfControlAck);
    ++hw->mbx.stats.msgs_rx;
    return VARN_SUCCESS;
}

int32_t varn_check_for_msg_pf(varn_hw* hw, uint16_t vf_number) {
    VARN_DEBUG_FUNC();
    return varn_check_for_bit_pf(hw, 1u << (vf_number & 15), vf_number, &hw->mbx.stats.reqs);
}

int32_t varn_check_for_ack_pf(varn_hw* hw, uint16_t vf_number) {
    VARN_DEBUG_FUNC();
    return varn_check_for_bit_pf(hw, 1u << (16 + (vf_number & 15)), vf_number, &hw->mbx.stats.acks);
}

int32_t varn_check_for_rst_pf(varn_hw* hw, uint16_t vf_number) {
    VARN_DEBUG_FUNC();
    // VF 40 belongs to the second half and to bit 40 & 31 = 8, so the Q352 reads register 0x1C0
    // and the later types read 0x704.
    const uint32_t half = vf_number < 32 ? 0 : 1;
    uint32_t event = 0;
    switch (hw->mac.type) {
        case varn_mac_q352:
            event = kPfResetQ352[half];
            break;
        case varn_mac_q502:
        case varn_mac_q503:
        case varn_mac_q503em_x:
        case varn_mac_q503em_a:
            event = kPfResetLater[half];
            break;
        default:
            return VARN_ERR_MBX;
    }
    const uint32_t bit = 1u << (vf_number & 31);
    if ((varn_read_reg(hw, event) & bit) == 0) return VARN_ERR_MBX;
    // The bit is written to the 0x700/0x704 pair for each supported type, including the Q352,
    // which reads its event from the other pair.
    varn_write_reg(hw, kPfResetLater[half], bit);
    ++hw->mbx.stats.rsts;
    return VARN_SUCCESS;
}

int32_t varn_clear_mbx_pf(varn_hw* hw, uint16_t vf_number) {
    VARN_DEBUG_FUNC();
    // Beyond VF 63 the computed address would leave the mailbox buffers, so the call stops before
    // any write. The loop below runs to mbx.size and needs varn_init_mbx_params_pf to have set it.
    if (vf_number >= kMaxVfs) return VARN_ERR_PARAM;
    for (uint16_t i = 0; i < hw->mbx.size; ++i) varn_write_reg(hw, PfBufferWord(vf_number, i), 0);
    return VARN_SUCCESS;
}

void varn_init_mbx_params_pf(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // Other MAC types leave the whole mbx structure as it was, slots included, and the caller gets
    // no sign of it.
    if (!HasPfMailbox(hw->mac.type)) return;
    varn_mbx_info& mbx = hw->mbx;
    mbx.timeout = 0;
    mbx.udelay = 0;
    mbx.size = kMailboxWords;
    mbx.stats = {};
    mbx.ops.read = varn_read_mbx_pf;
    mbx.ops.write = varn_write_mbx_pf;
    mbx.ops.read_posted = varn_read_posted_mbx;
    mbx.ops.write_posted = varn_write_posted_mbx;
    mbx.ops.check_for_msg = varn_check_for_msg_pf;
    mbx.ops.check_for_ack = varn_check_for_ack_pf;
    mbx.ops.check_for_rst = varn_check_for_rst_pf;
    mbx.ops.clear = varn_clear_mbx_pf;
}

// ---- VF side ----------------------------------------------------------------------------------

int32_t varn_write_mbx_vf(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t) {
    VARN_DEBUG_FUNC();
    // The order is the same as on the PF side: take the buffer, discard stale message and
    // acknowledge bits, then fill it. The discarded bits still count in the statistics.
    const int32_t status = varn_obtain_mbx_lock_vf(hw);
    if (status != VARN_SUCCESS) return status;
    (void)varn_check_for_msg_vf(hw, 0);
    (void)varn_check_for_ack_vf(hw, 0);
    for (uint16_t i = 0; i < size; ++i) varn_write_reg(hw, kVfBuffer + 4u * i, msg[i]);
    ++hw->mbx.stats.msgs_tx;
    // This must stay last, as it tells the PF that the words are ready. Clearing stale bits after
    // it could swallow the acknowledge for this very message.
    varn_write_reg(hw, kVfControl, kVfRequest);
    return VARN_SUCCESS;
}

int32_t varn_read_mbx_vf(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t) {
    VARN_DEBUG_FUNC();
    const int32_t status = varn_obtain_mbx_lock_vf(hw);
    if (status != VARN_SUCCESS) return status;
    for (uint16_t i = 0; i < size; ++i) msg[i] = varn_read_reg(hw, kVfBuffer + 4u * i);
    varn_write_reg(hw, kVfControl, kVfAck);
    ++hw->mbx.stats.msgs_rx;
    return VARN_SUCCESS;
}

int32_t varn_check_for_msg_vf(varn_hw* hw, uint16_t) {
    VARN_DEBUG_FUNC();
    if (varn_check_for_bit_vf(hw, kVfPfMessage) != VARN_SUCCESS) return VARN_ERR_MBX;
    ++hw->mbx.stats.reqs;
    return VARN_SUCCESS;
}

int32_t varn_check_for_ack_vf(varn_hw* hw, uint16_t) {
    VARN_DEBUG_FUNC();
    if (varn_check_for_bit_vf(hw, kVfPfAck) != VARN_SUCCESS) return VARN_ERR_MBX;
    ++hw->mbx.stats.acks;
    return VARN_SUCCESS;
}

int32_t varn_check_for_rst_vf(varn_hw* hw, uint16_t) {
    VARN_DEBUG_FUNC();
    // Either bit counts as a reset. The done bit is consumed by this check, but the in-progress
    // bit is not kept in the sticky copy, so repeated checks report it for as long as the register
    // shows it.
    if (varn_check_for_bit_vf(hw, kVfResetInProgress | kVfResetDone) != VARN_SUCCESS) return VARN_ERR_MBX;
    ++hw->mbx.stats.rsts;
    return VARN_SUCCESS;
}

void varn_init_mbx_params_vf(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_mbx_info& mbx = hw->mbx;
    mbx.timeout = 0;
    mbx.udelay = kVfPollDelayUs;
    // The VF has a single buffer at a fixed address, which is why its slots take an mbx_id but
    // ignore it.
    mbx.size = kMailboxWords;
    mbx.stats = {};
    mbx.ops.read = varn_read_mbx_vf;
    mbx.ops.write = varn_write_mbx_vf;
    mbx.ops.read_posted = varn_read_posted_mbx;
    mbx.ops.write_posted = varn_write_posted_mbx;
    mbx.ops.check_for_msg = varn_check_for_msg_vf;
    mbx.ops.check_for_ack = varn_check_for_ack_vf;
    mbx.ops.check_for_rst = varn_check_for_rst_vf;
    mbx.ops.clear = nullptr;
}

}  // extern "C"
