// The consumers of the engine's event queues (the CEQ's next CQ, the AEQ's
// next entry, AEQ entries handed back, the control CQ re-armed), the
// deferred CQP commands run by code, and the PE register preset. A CEQ entry
// is taken only when it names the handle of a live CQ; anything else stays in
// the queue.
#include <cstdint>

#include "iwarp/toskiw_prototype.h"
#include "tosk_osdep.h"

namespace {

// Takes entries off two rings the engine fills and hands CQP commands to the device's operation
// tables. Both rings are read the same way: the entry at head counts as new only when its top bit
// equals the ring's polarity, and EventMoveRing then steps past it. A command enters through
// toskiw_cqp_submit_cmd, which either runs it at once or appends it to cqp_cmd_head;
// toskiw_cqp_run_deferred_cmds later works through that list. Both hold cqp_lock while they touch
// the list and run commands, and both reach EventRunCqpCommand through toskiw_cqp_run_cmd.
uint64_t EventBits(uint64_t value, unsigned lsb, unsigned width) {
    // The width must stay below 64, because shifting a 64-bit value by 64 is undefined. Width 14
    // gives the mask 0x3FFF.
    return (value >> lsb) & ((uint64_t(1) << width) - 1);
}

// The CQ a CEQ entry names, when it is live and its device and CQP are
// sound; the engine names a CQ by the handle its create WQE carried.
toskiw_sc_cq* EventCeqCq(uint32_t handle) {
    auto* cq = static_cast<toskiw_sc_cq*>(toskiw_handle_lookup(handle, TOSKIW_SIG_CQ));
    if (cq == nullptr || cq->dev == nullptr || cq->dev->dev_uk.signature != TOSKIW_SIG_DEVICE) return nullptr;
    const toskiw_sc_cqp* cqp = cq->dev->cqp;
    if (cqp == nullptr || cqp->signature != TOSKIW_SIG_CQP || cqp->sq_base == nullptr || cqp->dev == nullptr ||
        cqp->dev->dev_uk.signature != TOSKIW_SIG_DEVICE) {
        return nullptr;
    }
    return cq;
}

// Polarity flips each time head wraps, so entries left over from the previous lap no longer match
// it and read as not yet written. With size 4, head 3 goes to 0 and polarity 1 becomes 0.
void EventMoveRing(toskiw_ring& ring, uint8_t* polarity) {
    // An unsized ring would divide by zero in the modulo below.
    if (ring.size == 0) return;
    ring.head = (ring.head + 1) % ring.size;
    if (ring.head == 0) *polarity = static_cast<uint8_t>(!*polarity);
}

// The caller has checked dev, the command and its number. The record's object is cast to four
// types up front, but only the pointer that the chosen case passes on has a meaning; the same
// holds for info, whose type depends on cqp_cmd. The operation's own result is returned unchanged.
int32_t EventRunCqpCommand(toskiw_sc_dev* dev, toskiw_cqp_cmd_info* c) {
    toskiw_sc_cqp* cqp = dev->cqp;
    const bool post = c->post_sq != 0;
    const toskiw_cqp_misc_ops* misc = dev->iw_cqp_misc_ops;
    auto* qp = static_cast<toskiw_sc_qp*>(c->object);
    auto* cq = static_cast<toskiw_sc_cq*>(c->object);
    auto* ceq = static_cast<toskiw_sc_ceq*>(c->object);
    auto* aeq = static_cast<toskiw_sc_aeq*>(c->object);
    switch (c->cqp_cmd) {
    case 1: return misc->delete_local_ipaddr_entry(cqp, c->scratch, static_cast<uint8_t>(c->value), 0, post);
    case 2: return dev->iw_ceq_ops->ceq_destroy(ceq, c->scratch, post);
    case 3: return dev->iw_aeq_ops->aeq_destroy(aeq, c->scratch, post);
    case 4: return misc->delete_arp_cache_entry(cqp, c->scratch, static_cast<uint16_t>(c->value), post);
    case 5: return misc->manage_apbvt_entry(cqp, static_cast<toskiw_apbvt_info*>(c->info), c->scratch, post);
    case 6: return dev->iw_ceq_ops->ceq_create(ceq, c->scratch, post);
    case 7: return dev->iw_aeq_ops->aeq_create(aeq, c->scratch, post);
    case 8: return misc->alloc_local_mac_ipaddr_entry(cqp, c->scratch, post);
    case 9:
        return misc->add_local_mac_ipaddr_entry(cqp, static_cast<toskiw_local_mac_ipaddr_entry_info*>(c->info),
                                                c->scratch, post);
    case 10:
        return misc->manage_qhash_table_entry(cqp, static_cast<toskiw_qhash_table_info*>(c->info), c->scratch, post);
    case 11:
        return dev->iw_priv_qp_ops->qp_modify(qp, static_cast<toskiw_modify_qp_info*>(c->info), c->scratch, post);
    case 12:
        return dev->iw_priv_qp_ops->qp_upload_context(dev, static_cast<toskiw_upload_context_info*>(c->info),
                                                      c->scratch, post);
    case 13: return dev->iw_priv_cq_ops->iwarp_cq_create(cq, c->scratch, true, post);
    case 14: return dev->iw_priv_cq_ops->iwarp_cq_destroy(cq, c->scratch, post);
    case 15:
        return dev->iw_priv_qp_ops->qp_create(qp, static_cast<toskiw_create_qp_info*>(c->info), c->scratch, post);
    case 16: return dev->iw_priv_qp_ops->iwarp_qp_destroy(qp, c->scratch, false, false, post);
    case 17: return dev->iw_mr_ops->alloc_stag(dev, static_cast<toskiw_allocate_stag_info*>(c->info), c->scratch, post);
    case 18:
        return dev->iw_mr_ops->mr_reg_non_shared(dev, static_cast<toskiw_reg_ns_stag_info*>(c->info), c->scratch,
                                                 post);
    case 19:
        return dev->iw_mr_ops->dealloc_stag(dev, static_cast<toskiw_dealloc_stag_info*>(c->info), c->scratch, post);
    case 20:  // the STag index in the value's low 24 bits, the PD id in the info record
        // A command without an info record allocates under PD id 0.
        return dev->iw_mr_ops->mw_alloc(dev, c->scratch, c->value,
                                        c->info != nullptr ? *static_cast<const uint16_t*>(c->info) : 0, post);
    case 21:
        return dev->iw_priv_qp_ops->qp_flush_wqes(qp, static_cast<toskiw_qp_flush_info*>(c->info), c->scratch, post);
    case 22:
        return misc->add_arp_cache_entry(cqp, static_cast<toskiw_add_arp_cache_entry_info*>(c->info), c->scratch,
                                         post);
    case 23:
        return misc->manage_push_page(cqp, static_cast<toskiw_manage_push_page_info*>(c->info), c->scratch, post);
    case 24: return toskiw_update_sds_posted(dev, static_cast<toskiw_update_sds_info*>(c->info), c->scratch);
    case 25:  // the VF in the value's low byte, the flag in bit 8
        // A value of 0x105 names VF 5 with the flag set. The last argument is fixed at true here,
        // so post_sq has no influence on this command.
        return misc->manage_hmc_pm_func_table(cqp, c->scratch, static_cast<uint8_t>(c->value),
                                              (c->value & 0x100u) != 0, true);
    case 26: return misc->suspend_qp(cqp, qp, c->scratch);
    case 27: return misc->resume_qp(cqp, qp, c->scratch);
    case 29:
        return misc->query_fpm_values(cqp, c->scratch, static_cast<uint8_t>(c->value),
                                      static_cast<tosk_dma_mem*>(c->info), true, 0);
    case 30:
        return misc->commit_fpm_values(cqp, c->scratch, static_cast<uint8_t>(c->value),
                                       static_cast<tosk_dma_mem*>(c->info), true, 0);
    case 28:
        return dev->iw_vf_cqp_ops->manage_vf_pble_bp(cqp, static_cast<toskiw_manage_vf_pble_info*>(c->info),
                                                     c->scratch, true);
    default: return TOSKIW_ERR_BAD_CQP_COMMAND;
    }
}

}  // namespace

extern "C" {

// Returns the CQ named by the entry at head, or null when nothing new is there. A caller can
// repeat the call until it gets null, since each returned CQ has moved the ring on by one entry.
toskiw_sc_cq* toskiw_sc_process_ceq(toskiw_sc_dev* /*dev*/, toskiw_sc_ceq* ceq) {
    if (ceq == nullptr || ceq->ceqe_base == nullptr || ceq->ceq_ring.size == 0) return nullptr;
    // Entries are 8 bytes, so head 3 is read at byte 24. The low 32 bits are the CQ handle and bit
    // 63 is the polarity.
    const uint64_t entry = toskiw_read_qword(ceq->ceqe_base, 8 * ceq->ceq_ring.head);
    if (EventBits(entry, 63, 1) != ceq->polarity) return nullptr;
    toskiw_sc_cq* cq = EventCeqCq(static_cast<uint32_t>(entry));
    if (cq == nullptr) return nullptr;
    EventMoveRing(ceq->ceq_ring, &ceq->polarity);
    // The CQ is acknowledged on the device it belongs to, which EventCeqCq has checked for null;
    // the dev argument is not used.
    toskiw_wr32(cq->dev, TOSKIW_CQ_ACK_REG_PF, TOSKIW_CQ_ACK_REG_VF, cq->cq_uk.cq_id);
    return cq;
}

// Decodes one 16-byte entry: the context in its first 8 bytes, the packed fields in the second.
// Bad arguments and an unsized ring are reported as an empty queue, so a caller's polling loop
// ends on them too.
int32_t toskiw_sc_get_next_aeqe(toskiw_sc_aeq* aeq, toskiw_aeqe_info* info) {
    if (aeq == nullptr || info == nullptr || aeq->aeqe_base == nullptr || aeq->aeq_ring.size == 0) {
        return TOSKIW_ERR_QUEUE_EMPTY;
    }
    const uint32_t at = 16 * aeq->aeq_ring.head;
    const uint64_t context = toskiw_read_qword(aeq->aeqe_base, at);
    const uint64_t entry = toskiw_read_qword(aeq->aeqe_base, at + 8);
    // Nothing in info has been written at this point, so on an empty queue the caller's record
    // keeps its old contents.
    if (EventBits(entry, 63, 1) != aeq->polarity) return TOSKIW_ERR_QUEUE_EMPTY;
    info->qp_cq_id = static_cast<uint32_t>(EventBits(entry, 0, 18));
    info->ae_id = static_cast<uint16_t>(EventBits(entry, 34, 16));
    info->tcp_state = static_cast<uint8_t>(EventBits(entry, 57, 4));
    info->iwarp_state = static_cast<uint8_t>(EventBits(entry, 54, 3));
    info->ae_src = static_cast<uint8_t>(EventBits(entry, 61, 2));
    info->q2_data_written = static_cast<uint8_t>(EventBits(entry, 33, 1));
    const auto source = static_cast<uint32_t>(EventBits(entry, 50, 4));
    const auto wqe = static_cast<uint16_t>(EventBits(entry, 18, 14));
    info->qp = info->cq = info->sq = info->in_rdrsp_wr = info->out_rdrsp = 0;
    // The lowest bit of the source marks a QP event. Of the even values, 2, 6, 10 and 14 mark a CQ
    // event, while 0, 4, 8 and 12 belong to neither and get a zero context.
    if ((source & 1u) != 0) {
        // 1, 3 receive and 5, 7 send name a WQE; 9, 11 and 13, 15 are read
        // responses in and out.
        info->qp = 1;
        info->compl_ctx = context;
        info->sq = source == 5 || source == 7 ? 1 : 0;
        info->in_rdrsp_wr = source == 9 || source == 11 ? 1 : 0;
        info->out_rdrsp = source >= 13 ? 1 : 0;
        info->wqe_idx = source < 9 ? wqe : 0;
    } else if ((source & 2u) != 0) {
        info->cq = 1;
        // The entry carries half the context value: 0x1000 in the queue is reported as 0x2000.
        info->compl_ctx = context << 1;  // the WQE index stays as the caller had it
    } else {
        info->wqe_idx = 0;
        info->compl_ctx = 0;
    }
    // The entry is given up only after all its fields have been copied out, and this happens for
    // every source value, known or not.
    EventMoveRing(aeq->aeq_ring, &aeq->polarity);
    return TOSKIW_OK;
}

// The count goes to the register as it is, so anything over 255 is refused before the write.
int32_t toskiw_sc_repost_aeq_entries(toskiw_sc_dev* dev, uint32_t count) {
    if (count > 255) return TOSKIW_ERR_INVALID_SIZE;
    toskiw_wr32(dev, TOSKIW_AEQ_ALLOC_REG_PF, TOSKIW_AEQ_ALLOC_REG_VF, count);
    return TOSKIW_OK;
}

void toskiw_sc_ccq_arm(toskiw_sc_cq* ccq) {
    if (ccq == nullptr || ccq->cq_uk.shadow_area == nullptr || ccq->dev == nullptr) return;
    const uint64_t old = toskiw_read_qword(ccq->cq_uk.shadow_area, 32);
    const uint64_t sequence = (EventBits(old, 16, 2) + 1) % 4;
    // Bits 0 to 13 and bit 15 are kept, bit 14 is set and the two-bit sequence in bits 16 and 17
    // moves on by one, from 3 back to 0. An old value of 0x30005 becomes 0x4005.
    const uint64_t arm = (old & 0xBFFFu) | uint64_t(1) << 14 | sequence << 16;
    toskiw_write_qword(ccq->cq_uk.shadow_area, 32, arm);
    // The shadow word is stored first, so the new sequence is already in place when the arm
    // request goes out.
    toskiw_wr32(ccq->dev, TOSKIW_CQ_ARM_REG_PF, TOSKIW_CQ_ARM_REG_VF, ccq->cq_uk.cq_id);
}

// Takes no lock itself; submit and the deferred loop call it with cqp_lock held.
int32_t toskiw_cqp_run_cmd(toskiw_sc_dev* dev, toskiw_cqp_cmd_info* command) {
    if (dev == nullptr || command == nullptr) return TOSKIW_ERR_BAD_PTR;
    // This bound also protects the statistics array indexed just below. Command 0 passes it and is
    // counted, then refused.
    if (command->cqp_cmd >= TOSKIW_CQP_COMMANDS) return TOSKIW_ERR_BAD_CQP_COMMAND;
    ++dev->cqp_cmd_stats[command->cqp_cmd];
    if (command->cqp_cmd == 0) return TOSKIW_ERR_BAD_CQP_COMMAND;
    return EventRunCqpCommand(dev, command);
}

// TOSKIW_OK can mean that the command was merely queued. The list links lie inside the caller's
// record, so a queued record must stay alive until it has been taken off the list, and its own
// result then comes out of toskiw_cqp_run_deferred_cmds.
int32_t toskiw_cqp_submit_cmd(toskiw_sc_dev* dev, toskiw_cqp_cmd_info* command) {
    if (dev == nullptr || command == nullptr) return TOSKIW_ERR_BAD_PTR;
    tosk_acquire_lock(&dev->cqp_lock);
    int32_t result = TOSKIW_OK;
    // Behind waiting commands a new one waits too, so that order is kept.
    if (dev->cqp == nullptr || toskiw_cqp_ring_full(dev->cqp) || !toskiw_list_empty(&dev->cqp_cmd_head)) {
        toskiw_list_add_tail(&dev->cqp_cmd_head, &command->cqp_cmd_entry);
    } else {
        result = toskiw_cqp_run_cmd(dev, command);
    }
    tosk_release_lock(&dev->cqp_lock);
    return result;
}

int32_t toskiw_cqp_run_deferred_cmds(toskiw_sc_dev* dev) {
    if (dev == nullptr) return TOSKIW_ERR_BAD_PTR;
    tosk_acquire_lock(&dev->cqp_lock);
    int32_t result = TOSKIW_OK;
    // The ring is tested again before each command, since the previous one may have filled it. The
    // first failure ends the loop: that command is already off the list, and those behind it keep
    // waiting in order.
    while (result == TOSKIW_OK && dev->cqp != nullptr && !toskiw_list_empty(&dev->cqp_cmd_head) &&
           !toskiw_cqp_ring_full(dev->cqp)) {
        toskiw_list_head* entry = toskiw_list_remove_head(&dev->cqp_cmd_head);
        // The links are the record's first member.
        result = toskiw_cqp_run_cmd(dev, reinterpret_cast<toskiw_cqp_cmd_info*>(entry));
    }
    tosk_release_lock(&dev->cqp_lock);
    return result;
}

// Each step is a read, modify and write: bits in keep survive, the others are cleared, then set is
// added. For the second step a register holding 0xFFF becomes 0xF, as 0xFFF & ~0xFFA leaves 0x5
// and 0xA is added.
void toskiw_sc_preset_pe_registers(toskiw_sc_dev* dev) {
    struct Step {
        uint32_t offset;
        uint32_t keep;
        uint32_t set;
    };
    static const Step steps[] = {
        {0x1E4640, ~0x8u, 0x8u},          {0x1E2400, ~0xFFAu, 0xAu},        {0x1E4580, ~0xFFFFu, 0xFFFFu},
        {0x1E4600, ~0xFFFFu, 0x7FFFu},    {0xAC580, 0xFFF00000u, 0x800u},   {0xAC480, 0xFFF00000u, 0x800u},
        {0xAC830, 0xFFF00000u, 0x800u},   {0xAC6A0, 0xFFF00000u, 0x200u},   {0xAC5A0, 0xFFF00000u, 0x200u},
        {0xAC834, 0xFFF00000u, 0x200u},   {0x1C0980, ~0xFFu, 0xFFu},
    };
    if (dev == nullptr) return;
    for (const Step& step : steps) {
        // The same offset is passed for the PF and the VF register, so the device's kind makes no
        // difference to the address.
        const uint32_t value = toskiw_rd32(dev, step.offset, step.offset);
        toskiw_wr32(dev, step.offset, step.offset, (value & step.keep) | step.set);
    }
}

}  // extern "C"
