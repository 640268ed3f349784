// The reduced shared code's one admin queue on its fixed registers: bring-up
// with the firmware version read (retried after time-outs), shut-down,
// sends and events on the family's ring engine, and the queue commands.
#include <cstring>

#include "merx_controlq.h"
#include "merx_ring.h"
#include "merx_type.h"
#include "solk_shared.h"
#include "vek_os.h"

namespace {

// Runs the single admin queue, a send ring for commands and a receive ring for firmware events, by
// giving the shared ring engine this device's registers and rules. solk_init_adminq fills in the
// register offsets, makes the locks, builds the send ring and then the receive ring, and proves
// the queue with a version command. Commands pass from solk_send_adminq_cmd through
// solk_send_on_sq into the engine, and replies come back in the caller's descriptor.
// solk_shutdown_adminq undoes the set-up in an order that still lets the firmware be told. All
// state is in hw->adminq.
constexpr uint32_t kSendTimeoutPolls = 20000;
constexpr unsigned kVersionTries = 10;
constexpr uint32_t kEnable = 0x80000000u;

// Register offsets and masks of one ring. The two tables below are filled by position, so the
// order of these fields must not change without them.
struct RingRegisters {
    uint32_t head, tail, len, bah, bal;
    uint32_t len_mask, head_mask;
};
constexpr RingRegisters kReceive = {0x86000, 0xC6000, 0x9E000, 0x96000, 0x8E000, 0xFFFFFFFFu, 0xFFFFFFFFu};
constexpr RingRegisters kSend = {0x106000, 0x14E000, 0x15E000, 0x156000, 0x146000, 0x3FF, 0x3FF};

// Copies offsets only and touches no hardware. It has to run before anything uses the ring,
// because solk_sq_is_alive takes a length offset of 0 as a ring not yet described.
void SetRing(solk_ctl_q_ring* ring, const RingRegisters& registers) {
    ring->head = registers.head;
    ring->tail = registers.tail;
    ring->len = registers.len;
    ring->bah = registers.bah;
    ring->bal = registers.bal;
    ring->len_mask = registers.len_mask;
    ring->len_ena_mask = kEnable;
    ring->head_mask = registers.head_mask;
}

// Casts its untyped pointer back to solk_hw, so the rules that carry this hook must hold hw itself
// and not hw->back.
void Dump(void* hw, const merx_aq_desc* desc, const void*, uint16_t) {
    solk_dump_cq_desc(static_cast<solk_hw*>(hw), desc);
}

int32_t ShutdownRing(solk_hw* hw, solk_ctl_q_ring* ring, solk_lock* lock) {
    // keep_registers goes along to the engine; solk_aq_queue_shutdown tests the same flag and then
    // sends nothing.
    return merx_ring::ShutdownRing(hw->back, ring, lock, hw->keep_registers != 0);
}

void ShutdownBoth(solk_hw* hw) {
    solk_ctl_q_info* cq = &hw->adminq;
    (void)ShutdownRing(hw, &cq->rq, &cq->rq_lock);
    (void)ShutdownRing(hw, &cq->sq, &cq->sq_lock);
    // The locks go last because shutting down each ring is still handed its lock.
    solk_destroy_lock(&cq->sq_lock);
    solk_destroy_lock(&cq->rq_lock);
}

}  // namespace

extern "C" {

void solk_adminq_init_regs(solk_hw* hw) {
    SetRing(&hw->adminq.sq, kSend);
    SetRing(&hw->adminq.rq, kReceive);
}

void solk_fill_dflt_direct_cmd_desc(solk_aq_desc* desc, uint16_t opcode) { merx_fill_dflt_direct_cmd_desc(desc, opcode); }

int32_t solk_alloc_sq_desc_ring(solk_hw* hw, solk_ctl_q_info* cq) { return merx_ring::AllocSqDescRing(hw->back, cq); }
int32_t solk_alloc_rq_desc_ring(solk_hw* hw, solk_ctl_q_info* cq) { return merx_ring::AllocRqDescRing(hw->back, cq); }
int32_t solk_alloc_sq_bufs(solk_hw* hw, solk_ctl_q_info* cq) { return merx_ring::AllocSqBuffers(hw->back, cq); }
int32_t solk_alloc_rq_bufs(solk_hw* hw, solk_ctl_q_info* cq) { return merx_ring::AllocRqBuffers(hw->back, cq); }
void solk_free_sq_bufs(solk_hw* hw, solk_ctl_q_info* cq) { merx_ring::FreeBuffers(hw->back, &cq->sq, cq->num_sq_entries); }
void solk_free_rq_bufs(solk_hw* hw, solk_ctl_q_info* cq) { merx_ring::FreeBuffers(hw->back, &cq->rq, cq->num_rq_entries); }
void solk_free_sq_ring(solk_hw* hw, solk_ctl_q_info* cq) { merx_ring::FreeRingDesc(hw->back, &cq->sq); }
void solk_free_rq_ring(solk_hw* hw, solk_ctl_q_info* cq) { merx_ring::FreeRingDesc(hw->back, &cq->rq); }

int32_t solk_write_sq_regs(solk_hw* hw, solk_ctl_q_info* cq) {
    return merx_ring::WriteRingRegs(hw->back, &cq->sq, cq->num_sq_entries);
}

int32_t solk_write_rq_regs(solk_hw* hw, solk_ctl_q_info* cq) {
    const int32_t status = merx_ring::WriteRingRegs(hw->back, &cq->rq, cq->num_rq_entries);
    // The tail is set one short of the ring size, so 64 entries give 63. Head and tail being equal
    // can then keep meaning an empty ring. The count must not be 0, which solk_init_adminq checks
    // beforehand.
    if (status == MERX_SUCCESS) solk_wr32(hw, cq->rq.tail, cq->num_rq_entries - 1u);
    return status;
}

int32_t solk_init_sq(solk_hw* hw, solk_ctl_q_info* cq) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_init_sq\n");
    return merx_ring::InitSq(hw->back, cq);
}

int32_t solk_init_rq(solk_hw* hw, solk_ctl_q_info* cq) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_init_rq\n");
    return merx_ring::InitRq(hw->back, cq);
}

int32_t solk_shutdown_sq(solk_hw* hw, solk_ctl_q_info* cq) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_shutdown_sq\n");
    return ShutdownRing(hw, &cq->sq, &cq->sq_lock);
}

int32_t solk_shutdown_rq(solk_hw* hw, solk_ctl_q_info* cq) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_shutdown_rq\n");
    return ShutdownRing(hw, &cq->rq, &cq->rq_lock);
}

uint16_t solk_reclaim_sq(solk_hw* hw, solk_ctl_q_info* cq) { return merx_ring::ReclaimSq(hw->back, cq); }

bool solk_sq_is_done(solk_hw* hw, solk_ctl_q_info* cq) { return merx_ring::SqIsDone(hw->back, cq); }

// Alive while the send length register has the enable bit.
bool solk_sq_is_alive(solk_hw* hw, solk_ctl_q_info* cq) {
    // Without a register offset or an enable mask there is nothing to test, so a queue that was
    // never set up counts as not alive and no register is read.
    if (cq->sq.len == 0 || cq->sq.len_ena_mask == 0) return false;
    return (solk_rd32(hw, cq->sq.len) & cq->sq.len_ena_mask) != 0;
}

void solk_dump_cq_desc(solk_hw* hw, const solk_aq_desc* desc) {
    if (desc == nullptr) return;
    solk_debug_print(hw, MERX_DBG_AQ_DESC, "CQ CMD: opcode 0x%04X, flags 0x%04X, datalen 0x%04X, retval 0x%04X\n",
                     desc->opcode, desc->flags, desc->datalen, desc->retval);
    solk_debug_print(hw, MERX_DBG_AQ_DESC, "\tcookie (h,l) 0x%08X 0x%08X\n", desc->cookie_high, desc->cookie_low);
    solk_debug_print(hw, MERX_DBG_AQ_DESC, "\tparam (0,1)  0x%08X 0x%08X\n", desc->param0, desc->param1);
    solk_debug_print(hw, MERX_DBG_AQ_DESC, "\taddr (h,l)   0x%08X 0x%08X\n", desc->addr_high, desc->addr_low);
}

int32_t solk_send_on_sq(solk_hw* hw, solk_ctl_q_info* cq, solk_aq_desc* desc, void* buffer, uint16_t buffer_size,
                        solk_sq_cd* cd) {
    // The rules are filled by position. The engine works on hw->back, while hw travels in the
    // rules for the dump hook.
    const merx_ring::SendRules rules = {hw, Dump, nullptr, false, true, true, MERX_ERR_AQ_EMPTY};
    return merx_ring::SendOnSq(hw->back, cq, desc, buffer, buffer_size, cd, rules);
}

int32_t solk_receive_event(solk_hw* hw, solk_ctl_q_info* cq, solk_rq_event_info* event, uint16_t* pending) {
    const merx_ring::ReceiveRules rules = {hw, Dump, true};
    return merx_ring::ReceiveEvent(hw->back, cq, event, pending, rules);
}

int32_t solk_send_adminq_cmd(solk_hw* hw, solk_aq_desc* desc, void* buffer, uint16_t buffer_size, solk_sq_cd* cd) {
    return solk_send_on_sq(hw, &hw->adminq, desc, buffer, buffer_size, cd);
}

// Both rings, then the firmware's version: up to ten tries, 100 ms after
// each time-out. No API verdict: the reduced firmware has none.
int32_t solk_init_adminq(solk_hw* hw, uint32_t type) {
    if (type != SOLK_CTL_Q_ADMIN) return MERX_ERR_INVALID_PARAM;
    solk_ctl_q_info* cq = &hw->adminq;
    solk_adminq_init_regs(hw);
    cq->qtype = type;
    // The caller sets ring sizes and buffer sizes beforehand. Checking them before the locks are
    // made lets this path return with nothing to undo.
    if (cq->num_rq_entries == 0 || cq->num_sq_entries == 0 || cq->rq_buf_size == 0 || cq->sq_buf_size == 0) {
        return MERX_ERR_CFG;
    }
    solk_init_lock(&cq->sq_lock);
    solk_init_lock(&cq->rq_lock);
    // The same number also limits the retries in solk_release_res.
    cq->sq_cmd_timeout = kSendTimeoutPolls;
    int32_t status = solk_init_sq(hw, cq);
    if (status == MERX_SUCCESS) {
        status = solk_init_rq(hw, cq);
        // Only the send ring is taken down here; the failed receive ring is left to its own set-up
        // code. The locks follow below, once neither ring needs them.
        if (status != MERX_SUCCESS) (void)ShutdownRing(hw, &cq->sq, &cq->sq_lock);
    }
    if (status != MERX_SUCCESS) {
        solk_destroy_lock(&cq->sq_lock);
        solk_destroy_lock(&cq->rq_lock);
        return status;
    }
    for (unsigned attempt = 0; attempt < kVersionTries; ++attempt) {
        status = solk_aq_firmware_version(hw);
        // Success and failures other than a time-out both stop the loop. Ten time-outs add about 1
        // second of pauses to the time the sends take, and the last status is then still a
        // time-out.
        if (status != MERX_ERR_AQ_TIMEOUT) break;
        VekDelayMilliseconds(100);
    }
    // The queue is kept only if the firmware answered. On failure the rings and locks are already
    // gone when this returns.
    if (status != MERX_SUCCESS) ShutdownBoth(hw);
    return status;
}

// Pairs with one successful solk_init_adminq, because a failed one has already destroyed the
// locks. A different queue type is a success that does nothing.
int32_t solk_shutdown_adminq(solk_hw* hw, uint32_t type) {
    if (type != SOLK_CTL_Q_ADMIN) return MERX_SUCCESS;
    solk_ctl_q_info* cq = &hw->adminq;
    // The firmware is told first, while the send ring still works. Its answer is dropped, as the
    // rings are taken down either way.
    if (solk_sq_is_alive(hw, cq)) (void)solk_aq_queue_shutdown(hw, true);
    // An entry count of 0 marks a ring that is not up, so it is skipped.
    if (cq->sq.count != 0) (void)solk_shutdown_sq(hw, cq);
    if (cq->rq.count != 0) (void)solk_shutdown_rq(hw, cq);
    solk_destroy_lock(&cq->sq_lock);
    solk_destroy_lock(&cq->rq_lock);
    return MERX_SUCCESS;
}

int32_t solk_aq_queue_shutdown(solk_hw* hw, bool unloading) {
    if (hw->keep_registers) return MERX_SUCCESS;
    solk_aq_desc desc;
    solk_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_q_shutdown);
    // The dword is set to 1 only when the driver is going away; otherwise it keeps the default
    // fill.
    if (unloading) desc.param0 = 1;
    return solk_send_on_sq(hw, &hw->adminq, &desc, nullptr, 0, nullptr);
}

// The record: four version bytes, then the text (up to the first 0 or byte
// of 0x80 or more, at most 32 bytes).
int32_t solk_aq_driver_version(solk_hw* hw, const uint8_t* record) {
    if (record == nullptr) return MERX_ERR_INVALID_PARAM;
    solk_aq_desc desc;
    solk_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_driver_ver);
    desc.flags |= MERX_AQ_FLAG_RD;
    std::memcpy(&desc.param0, record, 4);
    uint8_t text[32];
    uint16_t length = 0;
    // The length is tested first, so at most 36 bytes of the record are read. A shorter record
    // must end its text with a 0 byte. Four version bytes followed by "6.8" and a 0 give a length
    // of 3.
    while (length < sizeof(text) && record[4 + length] != 0 && record[4 + length] < 0x80) {
        text[length] = record[4 + length];
        ++length;
    }
    // An empty text goes out as no buffer with length 0, leaving just the four version bytes in
    // the descriptor. The text is not 0-terminated, so the length alone marks its end.
    return solk_send_adminq_cmd(hw, &desc, length != 0 ? text : nullptr, length, nullptr);
}

int32_t solk_aq_firmware_version(solk_hw* hw) {
    solk_aq_desc desc;
    solk_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_get_ver);
    const int32_t status = solk_send_adminq_cmd(hw, &desc, nullptr, 0, nullptr);
    // Returning here leaves the version fields in hw untouched.
    if (status != MERX_SUCCESS) return status;
    uint8_t bytes[32];
    // The send has replaced the request in desc with the reply. A byte copy lets the fields be
    // picked out by offset, whatever their alignment.
    std::memcpy(bytes, &desc, sizeof(bytes));
    namespace version = merx_aqc::get_version;
    std::memcpy(hw->api_version, bytes + version::kApiVersion, 4);
    hw->fw_major = bytes[version::kFirmwareVersion + 1];
    hw->fw_minor = bytes[version::kFirmwareVersion + 2];
    std::memcpy(&hw->fw_build, bytes + version::kFirmwareBuild, 4);
    return MERX_SUCCESS;
}

}  // extern "C"
