// The mailbox between a physical function and its virtual functions: the
// dispatchers over the mbx table, the posted (waiting) read and write, and
// the two implementations, the PF's (one 16-word buffer per VF) and the VF's
// (its own buffer).
//
// Each side claims the shared buffer with its ownership bit before it reads
// or writes it; the message-sent and acknowledge bits hand it over.
#include "pelk_common.h"
#include "pelk_mbx.h"
#include "pelk_osdep.h"
#include "pelk_type.h"

namespace {

using pelk_shared::kMailboxWords;
constexpr uint32_t kLockAttempts = 11;
constexpr uint32_t kLockRetryUs = 1000;
constexpr uint32_t kVfPollIntervalUs = 500;

// The PF's registers, per VF number n.
constexpr uint32_t kPfMailboxControl = 0x0C00;  // + 4n
constexpr uint32_t kPfMailboxMemory = 0x0800;   // + 64n + 4i
constexpr uint32_t kPfMailboxStride = 64;
constexpr uint32_t kPfVfInterruptCause = 0x0C80;  // bit n message, bit 16 + n acknowledge; write 1 to clear
constexpr uint32_t kPfVfReset = 0x0C88;           // bit n reset; write 1 to clear
constexpr uint32_t kPfMessageSent = 0x1;
constexpr uint32_t kPfAcknowledge = 0x2;
constexpr uint32_t kPfOwnsBuffer = 0x8;

// The VF's registers.
constexpr uint32_t kVfMailboxControl = 0x0C40;
constexpr uint32_t kVfMailboxMemory = 0x0800;
constexpr uint32_t kVfRequest = 0x01;
constexpr uint32_t kVfAcknowledge = 0x02;
constexpr uint32_t kVfOwnsBuffer = 0x04;
constexpr uint32_t kVfPfMessage = 0x10;
constexpr uint32_t kVfPfAcknowledged = 0x20;
constexpr uint32_t kVfResetBits = 0xC0;        // reset in progress, reset done
constexpr uint32_t kVfReadToClearBits = 0xB0;  // PF message, PF acknowledge, reset done

bool IsPfType(pelk_mac_type type) { return type == pelk_q316 || type == pelk_q410 || type == pelk_q411; }

// Calls `check` until it succeeds, at most mbx.timeout times. A mailbox that
// ran out of time stays unusable for posted operations until it is armed
// again.
int32_t PollFor(pelk_hw* hw, int32_t (*check)(pelk_hw*, uint16_t), uint16_t mailbox_id) {
    pelk_mbx_info* mbx = &hw->mbx;
    if (mbx->timeout == 0) return PELK_ERR_MAILBOX;
    if (check == nullptr) return PELK_SUCCESS;
    for (uint32_t left = mbx->timeout; left > 0; --left) {
        if (check(hw, mailbox_id) == PELK_SUCCESS) return PELK_SUCCESS;
        if (left > 1) pelk_usec_delay(mbx->poll_interval_us);
    }
    mbx->timeout = 0;
    return PELK_ERR_MAILBOX;
}

// A mailbox implementation with the posted operations every one waits with.
void InstallMailbox(pelk_hw* hw, uint32_t poll_interval_us, const pelk_mbx_operations& own) {
    pelk_mbx_info* mbx = &hw->mbx;
    mbx->timeout = 0;
    mbx->poll_interval_us = poll_interval_us;
    mbx->size = kMailboxWords;
    mbx->stats = {};
    mbx->ops.read = own.read;
    mbx->ops.write = own.write;
    mbx->ops.read_posted = pelk_read_posted_mbx;
    mbx->ops.write_posted = pelk_write_posted_mbx;
    mbx->ops.check_for_msg = own.check_for_msg;
    mbx->ops.check_for_ack = own.check_for_ack;
    mbx->ops.check_for_rst = own.check_for_rst;
}

// Bit `bit` of a write-1-to-clear register of the PF: taken (and counted)
// when set.
int32_t TakePfBit(pelk_hw* hw, uint32_t reg, uint32_t bit, uint32_t* counter) {
    if ((pelk_read_reg(hw, reg) & bit) == 0) return PELK_ERR_MAILBOX;
    pelk_write_reg(hw, reg, bit);
    ++*counter;
    return PELK_SUCCESS;
}

// Any of the mask's bits in the VF's control register, counted when seen.
int32_t TakeVfBits(pelk_hw* hw, uint32_t mask, uint32_t* counter) {
    if (pelk_test_mailbox_bits_vf(hw, mask) != PELK_SUCCESS) return PELK_ERR_MAILBOX;
    ++*counter;
    return PELK_SUCCESS;
}

uint32_t PfControl(uint16_t vf_number) { return kPfMailboxControl + 4u * vf_number; }
uint32_t PfMemory(uint16_t vf_number, uint16_t word) {
    return kPfMailboxMemory + kPfMailboxStride * vf_number + 4u * word;
}

}  // namespace

extern "C" {

// ---- Dispatchers ----------------------------------------------------------------------

int32_t pelk_read_mbx(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id) {
    PELK_DEBUG_FUNC();
    if (words > hw->mbx.size) words = hw->mbx.size;
    if (hw->mbx.ops.read == nullptr) return PELK_ERR_MAILBOX;
    return hw->mbx.ops.read(hw, message, words, mailbox_id);
}

int32_t pelk_write_mbx(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id) {
    PELK_DEBUG_FUNC();
    if (words > hw->mbx.size) return PELK_ERR_MAILBOX;
    if (hw->mbx.ops.write == nullptr) return PELK_SUCCESS;
    return hw->mbx.ops.write(hw, message, words, mailbox_id);
}

int32_t pelk_check_for_msg(pelk_hw* hw, uint16_t mailbox_id) {
    PELK_DEBUG_FUNC();
    return hw->mbx.ops.check_for_msg != nullptr ? hw->mbx.ops.check_for_msg(hw, mailbox_id) : PELK_ERR_MAILBOX;
}

int32_t pelk_check_for_ack(pelk_hw* hw, uint16_t mailbox_id) {
    PELK_DEBUG_FUNC();
    return hw->mbx.ops.check_for_ack != nullptr ? hw->mbx.ops.check_for_ack(hw, mailbox_id) : PELK_ERR_MAILBOX;
}

int32_t pelk_check_for_rst(pelk_hw* hw, uint16_t mailbox_id) {
    PELK_DEBUG_FUNC();
    return hw->mbx.ops.check_for_rst != nullptr ? hw->mbx.ops.check_for_rst(hw, mailbox_id) : PELK_ERR_MAILBOX;
}

// ---- Posted operations ---------------------------------------------------------------

int32_t pelk_poll_for_msg(pelk_hw* hw, uint16_t mailbox_id) {
    PELK_DEBUG_FUNC();
    return PollFor(hw, hw->mbx.ops.check_for_msg, mailbox_id);
}

int32_t pelk_poll_for_ack(pelk_hw* hw, uint16_t mailbox_id) {
    PELK_DEBUG_FUNC();
    return PollFor(hw, hw->mbx.ops.check_for_ack, mailbox_id);
}

int32_t pelk_write_posted_mbx(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id) {
    PELK_DEBUG_FUNC();
    if (hw->mbx.ops.write == nullptr || hw->mbx.timeout == 0) return PELK_ERR_MAILBOX;
    const int32_t ret_val = hw->mbx.ops.write(hw, message, words, mailbox_id);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return pelk_poll_for_ack(hw, mailbox_id);
}

int32_t pelk_read_posted_mbx(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id) {
    PELK_DEBUG_FUNC();
    if (hw->mbx.ops.read == nullptr) return PELK_ERR_MAILBOX;
    const int32_t ret_val = pelk_poll_for_msg(hw, mailbox_id);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return hw->mbx.ops.read(hw, message, words, mailbox_id);
}

// ---- Initialisers ----------------------------------------------------------------------

// Only the parts that are physical functions get the PF mailbox; its posted
// operations stay refused (timeout 0) until the family arms them.
int32_t pelk_init_mbx_params_pf(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (!IsPfType(hw->mac.type)) return PELK_SUCCESS;
    pelk_mbx_operations pf = {};
    pf.read = pelk_read_mbx_pf;
    pf.write = pelk_write_mbx_pf;
    pf.check_for_msg = pelk_check_for_msg_pf;
    pf.check_for_ack = pelk_check_for_ack_pf;
    pf.check_for_rst = pelk_check_for_rst_pf;
    InstallMailbox(hw, 0, pf);
    return PELK_SUCCESS;
}

// A VF's posted operations wait for its first successful reset.
int32_t pelk_init_mbx_params_vf(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mbx_operations vf = {};
    vf.read = pelk_read_mbx_vf;
    vf.write = pelk_write_mbx_vf;
    vf.check_for_msg = pelk_check_for_msg_vf;
    vf.check_for_ack = pelk_check_for_ack_vf;
    vf.check_for_rst = pelk_check_for_rst_vf;
    InstallMailbox(hw, kVfPollIntervalUs, vf);
    return PELK_SUCCESS;
}

// ---- The PF's side -----------------------------------------------------------------------

int32_t pelk_obtain_mbx_lock_pf(pelk_hw* hw, uint16_t vf_number) {
    PELK_DEBUG_FUNC();
    for (uint32_t attempt = 0; attempt < kLockAttempts; ++attempt) {
        pelk_write_reg(hw, PfControl(vf_number), kPfOwnsBuffer);
        if ((pelk_read_reg(hw, PfControl(vf_number)) & kPfOwnsBuffer) != 0) return PELK_SUCCESS;
        pelk_usec_delay(kLockRetryUs);
    }
    return PELK_ERR_MAILBOX;
}

int32_t pelk_write_mbx_pf(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t vf_number) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = pelk_obtain_mbx_lock_pf(hw, vf_number);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Indications left from before this message are stale.
    (void)pelk_check_for_msg_pf(hw, vf_number);
    (void)pelk_check_for_ack_pf(hw, vf_number);
    for (uint16_t i = 0; i < words; ++i) pelk_write_reg(hw, PfMemory(vf_number, i), message[i]);
    pelk_write_reg(hw, PfControl(vf_number), kPfMessageSent);
    ++hw->mbx.stats.sent_count;
    return PELK_SUCCESS;
}

int32_t pelk_read_mbx_pf(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t vf_number) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = pelk_obtain_mbx_lock_pf(hw, vf_number);
    if (ret_val != PELK_SUCCESS) return ret_val;
    for (uint16_t i = 0; i < words; ++i) message[i] = pelk_read_reg(hw, PfMemory(vf_number, i));
    pelk_write_reg(hw, PfControl(vf_number), kPfAcknowledge);
    ++hw->mbx.stats.received_count;
    return PELK_SUCCESS;
}

int32_t pelk_check_for_msg_pf(pelk_hw* hw, uint16_t vf_number) {
    PELK_DEBUG_FUNC();
    return TakePfBit(hw, kPfVfInterruptCause, 1u << vf_number, &hw->mbx.stats.request_count);
}

int32_t pelk_check_for_ack_pf(pelk_hw* hw, uint16_t vf_number) {
    PELK_DEBUG_FUNC();
    return TakePfBit(hw, kPfVfInterruptCause, 1u << (16 + vf_number), &hw->mbx.stats.ack_count);
}

int32_t pelk_check_for_rst_pf(pelk_hw* hw, uint16_t vf_number) {
    PELK_DEBUG_FUNC();
    return TakePfBit(hw, kPfVfReset, 1u << vf_number, &hw->mbx.stats.reset_count);
}

// ---- The VF's side -------------------------------------------------------------------------

// The control register with the read-to-clear bits seen before and not yet
// consumed.
uint32_t pelk_read_vf_mailbox_ctrl(pelk_hw* hw) {
    const uint32_t value = pelk_read_reg(hw, kVfMailboxControl);
    const uint32_t previous = hw->family.vf.vf_mailbox_bits;
    hw->family.vf.vf_mailbox_bits |= value & kVfReadToClearBits;
    return value | previous;
}

int32_t pelk_test_mailbox_bits_vf(pelk_hw* hw, uint32_t mask) {
    const uint32_t value = pelk_read_vf_mailbox_ctrl(hw);
    hw->family.vf.vf_mailbox_bits &= ~mask;
    return (value & mask) != 0 ? PELK_SUCCESS : PELK_ERR_MAILBOX;
}

int32_t pelk_check_for_msg_vf(pelk_hw* hw, uint16_t) {
    PELK_DEBUG_FUNC();
    return TakeVfBits(hw, kVfPfMessage, &hw->mbx.stats.request_count);
}

int32_t pelk_check_for_ack_vf(pelk_hw* hw, uint16_t) {
    PELK_DEBUG_FUNC();
    return TakeVfBits(hw, kVfPfAcknowledged, &hw->mbx.stats.ack_count);
}

int32_t pelk_check_for_rst_vf(pelk_hw* hw, uint16_t) {
    PELK_DEBUG_FUNC();
    return TakeVfBits(hw, kVfResetBits, &hw->mbx.stats.reset_count);
}

int32_t pelk_obtain_mbx_lock_vf(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    for (uint32_t attempt = 0; attempt < kLockAttempts; ++attempt) {
        pelk_write_reg(hw, kVfMailboxControl, kVfOwnsBuffer);
        if ((pelk_read_vf_mailbox_ctrl(hw) & kVfOwnsBuffer) != 0) return PELK_SUCCESS;
        pelk_usec_delay(kLockRetryUs);
    }
    return PELK_ERR_MAILBOX;
}

int32_t pelk_write_mbx_vf(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = pelk_obtain_mbx_lock_vf(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    (void)pelk_check_for_msg_vf(hw, 0);
    (void)pelk_check_for_ack_vf(hw, 0);
    for (uint16_t i = 0; i < words; ++i) pelk_write_reg(hw, kVfMailboxMemory + 4u * i, message[i]);
    ++hw->mbx.stats.sent_count;
    pelk_write_reg(hw, kVfMailboxControl, kVfRequest);
    return PELK_SUCCESS;
}

int32_t pelk_read_mbx_vf(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = pelk_obtain_mbx_lock_vf(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    for (uint16_t i = 0; i < words; ++i) message[i] = pelk_read_reg(hw, kVfMailboxMemory + 4u * i);
    pelk_write_reg(hw, kVfMailboxControl, kVfAcknowledge);
    ++hw->mbx.stats.received_count;
    return PELK_SUCCESS;
}

}  // extern "C"
