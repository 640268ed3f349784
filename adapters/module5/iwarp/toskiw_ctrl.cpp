// The control queue pair and device initialisation: the device record and
// its operation tables, the CQP's ring of 64-byte WQEs with its doorbell,
// the control CQ's entries, the polled waits for a finished operation or a
// moved tail, and the SD-update hook.
//
// toskiw_device_init takes the doorbell size from 0xBE484 bits 4-5. DMA memory
// is written and read one little-endian qword at a time through the family's
// copies (the kernel module's while mapping is off).
#include <cstring>

#include "iwarp/toskiw_prototype.h"
#include "tosk_osdep.h"
#include "vek_device.h"
#include "vek_os.h"

extern "C" {

// ---------------------------------------------------------------- registers

uint32_t toskiw_rd32(toskiw_sc_dev* dev, uint32_t pf_offset, uint32_t vf_offset) {
    // The caller passes both offsets and is_pf picks one, so is_pf and hw must be set on the
    // device before the first access. toskiw_device_init keeps to that order.
    return VekReadMacRegister32Value(dev->hw->back, dev->is_pf != 0 ? pf_offset : vf_offset);
}

// The result of the write is dropped. A caller that needs to know it took effect polls afterwards,
// as toskiw_sc_cqp_create does with the status register.
void toskiw_wr32(toskiw_sc_dev* dev, uint32_t pf_offset, uint32_t vf_offset, uint32_t value) {
    (void)VekWriteMacRegister32(dev->hw->back, dev->is_pf != 0 ? pf_offset : vf_offset, value);
}

}  // extern "C"

namespace {

// One element is eight qwords, the step CtrlWqe uses between ring slots.
constexpr uint32_t kCtrlWqeBytes = 64;
// Room for eight SD entries of 16 bytes. With the three held in the WQE itself this gives the
// limit of 11 in toskiw_cqp_update_sds_wqe, so the two numbers must change together.
constexpr uint32_t kCtrlSdBufferBytes = 128;
// A 256-byte boundary leaves the low eight bits of the buffer's address zero, and the update WQE
// puts the function id into the lowest six of them.
constexpr uint32_t kCtrlSdBufferAlignment = 256;
// Number of tail reads before giving up, not a time: each unsuccessful read is followed by a delay
// of TOSKIW_POLL_WAIT_US.
constexpr uint32_t kCtrlSdsTailWait = 100000;

// Takes `width` bits starting at `lsb`. The width must stay below 64, as a shift by the full width
// is undefined. For 0x0000000500000000 with lsb 32 and width 14 the result is 5.
uint64_t CtrlBits(uint64_t value, unsigned lsb, unsigned width) {
    return (value >> lsb) & ((uint64_t(1) << width) - 1);
}

// sq_base counts in qwords, so slot 3 starts at qword 24, which is byte 192. The index is not
// checked here; callers pass a ring head or an index already compared with the ring size.
uint64_t* CtrlWqe(const toskiw_sc_cqp* cqp, uint32_t index) { return cqp->sq_base + index * (kCtrlWqeBytes / 8); }

// The waits named by their opcode.
int32_t CtrlCcqCreateDone(toskiw_sc_cq* ccq) {
    if (ccq == nullptr || ccq->dev == nullptr || ccq->dev->cqp == nullptr) return TOSKIW_ERR_BAD_PTR;
    // The wait reads the device's own ccq, not the argument, so dev->ccq must already be set or
    // the poll returns TOSKIW_ERR_BAD_PTR. Passing no info means the caller learns only the result
    // code.
    return toskiw_sc_poll_for_cqp_op_done(ccq->dev->cqp, TOSKIW_CQP_OP_CREATE_CQ, nullptr);
}

int32_t CtrlCceqCreateDone(toskiw_sc_ceq* ceq) {
    if (ceq == nullptr || ceq->dev == nullptr || ceq->dev->cqp == nullptr) return TOSKIW_ERR_BAD_PTR;
    return toskiw_sc_poll_for_cqp_op_done(ceq->dev->cqp, TOSKIW_CQP_OP_CREATE_CEQ, nullptr);
}

// Once the completion event queue is going away, SD programming goes
// through the CQP's tail again.
int32_t CtrlCceqDestroyDone(toskiw_sc_ceq* ceq) {
    if (ceq == nullptr || ceq->dev == nullptr || ceq->dev->cqp == nullptr) return TOSKIW_ERR_BAD_PTR;
    // The hook is switched before the wait, so later SD updates use the tail even if this wait
    // fails or times out.
    ceq->dev->cqp->process_cqp_sds = toskiw_update_sds_noccq;
    return toskiw_sc_poll_for_cqp_op_done(ceq->dev->cqp, TOSKIW_CQP_OP_DESTROY_CEQ, nullptr);
}

int32_t CtrlAeqCreateDone(toskiw_sc_aeq* aeq) {
    if (aeq == nullptr || aeq->dev == nullptr || aeq->dev->cqp == nullptr) return TOSKIW_ERR_BAD_PTR;
    return toskiw_sc_poll_for_cqp_op_done(aeq->dev->cqp, TOSKIW_CQP_OP_CREATE_AEQ, nullptr);
}

int32_t CtrlAeqDestroyDone(toskiw_sc_aeq* aeq) {
    if (aeq == nullptr || aeq->dev == nullptr || aeq->dev->cqp == nullptr) return TOSKIW_ERR_BAD_PTR;
    return toskiw_sc_poll_for_cqp_op_done(aeq->dev->cqp, TOSKIW_CQP_OP_DESTROY_AEQ, nullptr);
}

// Takes the CQP directly and needs no check of its own: the poll rejects a null CQP, a CQP without
// a device and a device without a control CQ.
int32_t CtrlCommitFpmValuesDone(toskiw_sc_cqp* cqp) {
    return toskiw_sc_poll_for_cqp_op_done(cqp, TOSKIW_CQP_OP_COMMIT_FPM_VALUES, nullptr);
}

int32_t CtrlQueryFpmValuesDone(toskiw_sc_cqp* cqp) {
    return toskiw_sc_poll_for_cqp_op_done(cqp, TOSKIW_CQP_OP_QUERY_FPM_VALUES, nullptr);
}

int32_t CtrlManageHmcPmFuncTableDone(toskiw_sc_cqp* cqp) {
    return toskiw_sc_poll_for_cqp_op_done(cqp, TOSKIW_CQP_OP_MANAGE_HMC_PM_FUNC_TABLE, nullptr);
}

// A VF's request over the virtual channel. The answer is matched to the
// device's one waiting request, so the message carries no host address.
// `request_bytes`: 17 for a request that carries nothing; the statistics
// request carries room for its answer.
int32_t CtrlVfRequest(toskiw_sc_dev* dev, uint8_t opcode, void* answer, uint32_t answer_bytes, const char* name,
                      uint16_t request_bytes = 17) {
    // The request record and the message buffer both belong to the device, so there can be one
    // request in flight. Starting a second before the first is answered would overwrite its answer
    // pointer and its message.
    toskiw_vchnl_req& request = dev->vchnl_req;
    request.dev = dev;
    request.vchnl_msg = dev->vchnl_msg;
    // The answer is to be written through this pointer, so the caller's buffer must hold
    // answer_bytes and stay alive until the wait ends.
    request.parm = answer;
    request.parm_len = answer_bytes;
    // The status starts at 0 before the send: a transport may carry the
    // answer back before its send returns, and clearing it afterwards would
    // turn the PF's refusal into success.
    request.ret_code = 0;
    uint8_t* message = dev->vchnl_msg;
    std::memset(message, 0, request_bytes);
    message[0] = opcode;  // opcode, version 0
    // The length is stored low byte first: 17 becomes 0x11 in byte 4 and 0 in byte 5.
    message[4] = static_cast<uint8_t>(request_bytes);  // total length
    message[5] = static_cast<uint8_t>(request_bytes >> 8);
    toskiw_vchnl_put_request_id(message);
    const int32_t sent = toskiw_vchnl_vf_send(dev, message, request_bytes, name);
    if (sent != TOSKIW_OK) return sent;
    const int32_t waited = toskiw_vchnl_vf_wait_response(dev);
    // A failed send or wait takes precedence. The status in the answer is used only once the wait
    // has succeeded, because until then it is merely the initial 0.
    return waited != TOSKIW_OK ? waited : int32_t(request.ret_code);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- operation tables

const toskiw_cqp_ops toskiw_iw_cqp_ops = {.cqp_init = toskiw_sc_cqp_init,
                                          .cqp_create = toskiw_sc_cqp_create,
                                          .cqp_post_sq = toskiw_sc_cqp_post_sq,
                                          .cqp_get_next_send_wqe = toskiw_sc_cqp_get_next_send_wqe,
                                          .cqp_destroy = toskiw_sc_cqp_destroy,
                                          .poll_for_cqp_op_done = toskiw_sc_poll_for_cqp_op_done};
const toskiw_ccq_ops toskiw_iw_ccq_ops = {.ccq_init = toskiw_sc_ccq_init,
                                          .ccq_create = toskiw_sc_ccq_create,
                                          .ccq_destroy = toskiw_sc_ccq_destroy,
                                          .ccq_create_done = CtrlCcqCreateDone,
                                          .ccq_get_cqe_info = toskiw_sc_ccq_get_cqe_info,
                                          .ccq_arm = toskiw_sc_ccq_arm};
// Both cceq done slots block while polling the control CQ. The destroy one also changes the CQP's
// SD hook, so it is more than a wait.
const toskiw_ceq_ops toskiw_iw_ceq_ops = {.ceq_init = toskiw_sc_ceq_init,
                                          .ceq_create = toskiw_sc_ceq_create,
                                          .cceq_create_done = CtrlCceqCreateDone,
                                          .cceq_destroy_done = CtrlCceqDestroyDone,
                                          .cceq_create = toskiw_sc_cceq_create,
                                          .ceq_destroy = toskiw_sc_ceq_destroy,
                                          .process_ceq = toskiw_sc_process_ceq};
const toskiw_aeq_ops toskiw_iw_aeq_ops = {.aeq_init = toskiw_sc_aeq_init,
                                          .aeq_create = toskiw_sc_aeq_create,
                                          .aeq_destroy = toskiw_sc_aeq_destroy,
                                          .get_next_aeqe = toskiw_sc_get_next_aeqe,
                                          .repost_aeq_entries = toskiw_sc_repost_aeq_entries,
                                          .aeq_create_done = CtrlAeqCreateDone,
                                          .aeq_destroy_done = CtrlAeqDestroyDone};
const toskiw_pd_ops toskiw_iw_pd_ops = {.iwarp_pd_init = iwarp_pd_init};
const toskiw_priv_qp_ops toskiw_iw_priv_qp_ops = {.qp_init = toskiw_sc_qp_init,
                                                  .qp_create = toskiw_sc_qp_create,
                                                  .qp_modify = toskiw_sc_qp_modify,
                                                  .iwarp_qp_destroy = toskiw_sc_qp_destroy,
                                                  .qp_flush_wqes = toskiw_sc_qp_flush_wqes,
                                                  .qp_upload_context = toskiw_sc_qp_upload_context,
                                                  .qp_host_ctx = toskiw_sc_qp_host_ctx,
                                                  .qp_send_lsmm = toskiw_sc_qp_send_lsmm,
                                                  .qp_send_lsmm_nostag = toskiw_sc_qp_send_lsmm_nostag,
                                                  .qp_send_rtr = toskiw_sc_qp_send_rtr,
                                                  .mr_fast_register = toskiw_sc_mr_fast_register};
const toskiw_priv_cq_ops toskiw_iw_priv_cq_ops = {.iwarp_cq_init = toskiw_sc_cq_init,
                                                  .iwarp_cq_create = toskiw_sc_cq_create,
                                                  .iwarp_cq_destroy = toskiw_sc_cq_destroy,
                                                  .cq_modify = toskiw_sc_cq_modify};
const toskiw_mr_ops toskiw_iw_mr_ops = {.alloc_stag = toskiw_sc_alloc_stag,
                                        .mr_reg_non_shared = toskiw_sc_mr_reg_non_shared,
                                        .mr_reg_shared = toskiw_sc_mr_reg_shared,
                                        .dealloc_stag = toskiw_sc_dealloc_stag,
                                        .query_stag = toskiw_sc_query_stag,
                                        .mw_alloc = toskiw_sc_mw_alloc};
// The three done slots take the CQP itself, while those for the queues take the queue and find the
// CQP through its device.
const toskiw_cqp_misc_ops toskiw_iw_cqp_misc_ops = {.manage_push_page = toskiw_sc_manage_push_page,
                                                    .manage_hmc_pm_func_table = toskiw_sc_manage_hmc_pm_func_table,
                                                    .set_hmc_resource_profile = toskiw_sc_set_hmc_resource_profile,
                                                    .commit_fpm_values = toskiw_sc_commit_fpm_values,
                                                    .query_fpm_values = toskiw_sc_query_fpm_values,
                                                    .static_hmc_pages_allocated = toskiw_sc_static_hmc_pages_allocated,
                                                    .add_arp_cache_entry = toskiw_sc_add_arp_cache_entry,
                                                    .delete_arp_cache_entry = toskiw_sc_del_arp_cache_entry,
                                                    .query_arp_cache_entry = toskiw_sc_query_arp_cache_entry,
                                                    .manage_apbvt_entry = toskiw_sc_manage_apbvt_entry,
                                                    .manage_qhash_table_entry = toskiw_sc_manage_qhash_table_entry,
                                                    .alloc_local_mac_ipaddr_entry = toskiw_sc_alloc_local_mac_ipaddr_entry,
                                                    .add_local_mac_ipaddr_entry = toskiw_sc_add_local_mac_ipaddr_entry,
                                                    .delete_local_ipaddr_entry = toskiw_sc_del_local_mac_ipaddr_entry,
                                                    .cqp_nop = toskiw_sc_cqp_nop,
                                                    .commit_fpm_values_done = CtrlCommitFpmValuesDone,
                                                    .query_fpm_values_done = CtrlQueryFpmValuesDone,
                                                    .manage_hmc_pm_func_table_done = CtrlManageHmcPmFuncTableDone,
                                                    .suspend_qp = toskiw_sc_suspend_qp,
                                                    .resume_qp = toskiw_sc_resume_qp};
const toskiw_hmc_ops toskiw_iw_hmc_ops = {.init_iw_hmc = toskiw_sc_init_iw_hmc,
                                          .parse_fpm_query_buf = toskiw_sc_parse_fpm_query_buf,
                                          .configure_iw_fpm = toskiw_sc_configure_iw_fpm,
                                          .parse_fpm_commit_buf = toskiw_sc_parse_fpm_commit_buf,
                                          .pf_hmc_init_pble = toskiw_sc_pf_hmc_init_pble,
                                          .pf_hmc_allocate_pble = toskiw_sc_pf_hmc_alloc_pble,
                                          .pfvf_hmc_free_pble = toskiw_sc_pfvf_hmc_free_pble,
                                          .pf_hmc_del_pble_objects = toskiw_pf_hmc_delete_pble_objects,
                                          .pf_hmc_pble_get_va = toskiw_sc_pf_hmc_pble_get_va,
                                          .pf_hmc_pble_get_first_fpm_idx = toskiw_sc_pf_hmc_pble_get_first_fpm_idx,
                                          .create_hmc_object = toskiw_sc_create_hmc_obj,
                                          .delete_hmc_object = toskiw_sc_del_hmc_obj,
                                          .reserved_12 = nullptr,
                                          .reserved_13 = nullptr};
// Installed at the end of toskiw_device_init for PF and VF devices alike.
const toskiw_vf_cqp_ops toskiw_iw_vf_cqp_ops = {.manage_vf_pble_bp = toskiw_sc_manage_vf_pble_bp};

// ---------------------------------------------------------------- device

int32_t toskiw_device_init(toskiw_sc_dev* dev, toskiw_device_init_info* info) {
    // The lock and the command list are set up before anything that can fail, so they are
    // initialised even when a later step returns early.
    tosk_init_lock(&dev->cqp_lock);
    toskiw_list_init(&dev->cqp_cmd_head);
    int32_t ret = toskiw_device_init_uk(&dev->dev_uk);
    if (ret != TOSKIW_OK) return ret;
    // Set ahead of the first debug print in this function, which is given the device.
    dev->debug_mask = info->debug_mask;
    ret = toskiw_device_init_pestat(&dev->dev_pestat);
    if (ret != TOSKIW_OK) {
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: toskiw_device_init_pestat failed\n", __func__);
        return ret;
    }
    // Final for a PF. A VF starts with this value and replaces it below with the function number
    // the PF answers.
    dev->hmc_fn_id = info->hmc_fn_id;
    dev->qs_handle = info->qs_handle;
    dev->exception_lan_queue = info->exception_lan_queue;
    dev->is_pf = info->is_pf;
    dev->fpm_query_buf_pa = info->fpm_query_buf_pa;
    dev->fpm_commit_buf_pa = info->fpm_commit_buf_pa;
    dev->fpm_query_buf = info->fpm_query_buf;
    dev->fpm_commit_buf = info->fpm_commit_buf;
    // The device keeps the caller's pointer and writes through it, so the hw record must live as
    // long as the device.
    dev->hw = info->hw;
    dev->hw->hw_addr = info->bar0;
    if (dev->is_pf != 0) {
        // The statistics hook is optional and is called here for a PF only. It needs hmc_fn_id and
        // hw, which is why it follows their assignment.
        if (dev->dev_pestat.ops.init != nullptr) {
            dev->dev_pestat.ops.init(&dev->dev_pestat, dev->hmc_fn_id, dev->hw, 1);
        }
        // The same offset is given twice because this branch runs only for a PF and the register
        // has no separate VF offset here.
        const uint32_t bar_control = toskiw_rd32(dev, TOSKIW_PCIE_BAR_CONTROL, TOSKIW_PCIE_BAR_CONTROL);
        // Only the field values 1 and 2 are accepted. A register value of 0x10 gives 1 and passes;
        // 0x00 gives 0 and 0x30 gives 3, and both end initialisation before the doorbell pointer
        // and the operation tables are set.
        const uint32_t doorbell_size = (bar_control >> 4) & 0x3u;
        if (doorbell_size != 1 && doorbell_size != 2) {
            toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: PE doorbell is not enabled in CSR val 0x%x\n",
                               __func__, bar_control);
            return TOSKIW_ERR_DOORBELL_NOT_ENABLED;
        }
        dev->wqe_alloc_reg = reinterpret_cast<volatile uint32_t*>(info->bar0 + TOSKIW_DOORBELL_PF_OFFSET);
    } else {
        dev->wqe_alloc_reg = reinterpret_cast<volatile uint32_t*>(info->bar0 + TOSKIW_DOORBELL_VF_OFFSET);
    }
    dev->iw_cqp_ops = &toskiw_iw_cqp_ops;
    dev->iw_ccq_ops = &toskiw_iw_ccq_ops;
    dev->iw_ceq_ops = &toskiw_iw_ceq_ops;
    dev->iw_aeq_ops = &toskiw_iw_aeq_ops;
    dev->iw_pd_ops = &toskiw_iw_pd_ops;
    dev->iw_priv_qp_ops = &toskiw_iw_priv_qp_ops;
    dev->iw_priv_cq_ops = &toskiw_iw_priv_cq_ops;
    dev->iw_mr_ops = &toskiw_iw_mr_ops;
    dev->iw_cqp_misc_ops = &toskiw_iw_cqp_misc_ops;
    dev->iw_hmc_ops = &toskiw_iw_hmc_ops;
    // The send hook, like the receive hook after it, is stored before the VF exchange below, which
    // already talks over the channel.
    dev->vchnl_if_send = info->vchnl_send;
    dev->vchnl_if_recv = dev->is_pf != 0 ? toskiw_vchnl_recv_pf : toskiw_vchnl_recv_vf;
    // A VF asks for the version first and for its HMC function only if that succeeded. If either
    // request fails, ret keeps the error up to the final return, while the rest of the setup still
    // runs.
    if (dev->is_pf == 0) {
        uint32_t version = 0;
        ret = toskiw_vchnl_vf_get_ver(dev, &version);
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: Get Channel version rc = 0x%0x, version is %u\n",
                           __func__, static_cast<uint32_t>(ret), version);
        if (ret == TOSKIW_OK) {
            // Starts at 0, so the id stored below is defined even when no answer was written.
            uint16_t function = 0;
            ret = toskiw_vchnl_vf_get_hmc_fcn(dev, &function);
            toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s Get HMC function rc = 0x%0x, hmc fcn is %u\n",
                               __func__, static_cast<uint32_t>(ret), function);
            dev->hmc_fn_id = static_cast<uint8_t>(function);
        }
        // The answers were to land in this frame's locals: an answer that
        // comes after the return finds no request waiting.
        dev->vchnl_req = {};
    }
    // Copied only now so that hw receives the id a VF got from the PF and not the one from info.
    dev->hw->hmc_fn_id = dev->hmc_fn_id;
    dev->iw_vf_cqp_ops = &toskiw_iw_vf_cqp_ops;
    // For a PF this is the success left by the statistics setup; for a VF it is the outcome of the
    // channel exchange. The tables are installed in both cases, so a caller must go by the return
    // value.
    return ret;
}

int32_t toskiw_vchnl_vf_get_ver(toskiw_sc_dev* dev, uint32_t* version) {
    return CtrlVfRequest(dev, TOSKIW_VCHNL_OP_GET_VER, version, 4, __func__);
}

int32_t toskiw_vchnl_vf_get_hmc_fcn(toskiw_sc_dev* dev, uint16_t* hmc_fcn) {
    return CtrlVfRequest(dev, TOSKIW_VCHNL_OP_GET_HMC_FCN, hmc_fcn, 2, __func__);
}

// The answer takes 280 bytes, so `stats` must point to at least that much. The request is sent at
// the full message size instead of the default 17 bytes.
int32_t toskiw_vchnl_vf_get_pe_stats(toskiw_sc_dev* dev, void* stats) {
    return CtrlVfRequest(dev, TOSKIW_VCHNL_OP_GET_STATS, stats, 280, __func__, TOSKIW_VCHNL_MESSAGE_BYTES);
}

// ---------------------------------------------------------------- the CQP

int32_t toskiw_sc_cqp_init(toskiw_sc_cqp* cqp, toskiw_cqp_init_info* info) {
    const uint32_t size = info->sq_size;
    // The size must be a power of two from 4 to 2048: 1024 & 1023 is 0 and passes, 1000 & 999 is
    // 0x3E0 and fails. The upper limit keeps each index within the 11 bits that the tail register
    // is masked to.
    if (size < 4 || size > 2048 || (size & (size - 1)) != 0) return TOSKIW_ERR_INVALID_SIZE;
    // The engine names the CQP in every CCQ entry by this handle.
    if (toskiw_handle_lookup(cqp->handle, TOSKIW_SIG_CQP) != cqp) cqp->handle = 0;
    cqp->signature = TOSKIW_SIG_CQP;
    // A repeated init keeps a handle that still resolves to this CQP, so the same object is not
    // registered twice. Handle 0 means none.
    if (cqp->handle == 0) cqp->handle = toskiw_handle_register(cqp);
    if (cqp->handle == 0) {
        // Undoes the signature, so an object without a handle is not left marked as a CQP.
        cqp->signature = 0;
        return TOSKIW_ERR_NO_MEMORY;
    }
    cqp->size = sizeof(*cqp);
    cqp->hw_sq_size = toskiw_encode_size(size, 1);
    cqp->sq_size = size;
    cqp->sq_pa = info->sq_pa;
    cqp->host_ctx_pa = info->host_ctx_pa;
    cqp->dev = info->dev;
    cqp->sq_base = info->sq;
    cqp->host_ctx = info->host_ctx;
    cqp->scratch_array = info->scratch_array;
    cqp->struct_ver = info->struct_ver;
    cqp->enabled_vf_count_setting = info->setting_first;
    cqp->hmc_profile = info->hmc_profile;
    cqp->enabled_vf_count = info->enabled_vf_count;
    // The first element taken is slot 0, which flips this to 1. The first lap is therefore written
    // with polarity 1, the second with 0, and so on.
    cqp->polarity = 0;
    // Equal head and tail mean an empty ring. Resetting them goes together with resetting the
    // polarity, as the flip depends on starting at slot 0.
    cqp->sq_ring = {0, 0, size};
    // The SD paths below find their CQP through this pointer. Initialising a second CQP on the
    // same device replaces the first here.
    if (info->dev != nullptr) info->dev->cqp = cqp;
    toskiw_debug_print(cqp->dev, TOSKIW_DEBUG_CATEGORY,
                       "%s: sq_size[%04d] hw_sq_size[%04d] sq_base[%p] sq_pa[%llxh] cqp[%p] polarity[x%04X]\n",
                       __func__, cqp->sq_size, cqp->hw_sq_size, static_cast<void*>(cqp->sq_base),
                       static_cast<unsigned long long>(cqp->sq_pa), static_cast<void*>(cqp), cqp->polarity);
    return TOSKIW_OK;
}

int32_t toskiw_sc_cqp_create(toskiw_sc_cqp* cqp, bool disable_pf_pm, uint16_t* maj_err, uint16_t* min_err) {
    toskiw_sc_dev* dev = cqp->dev;
    // Allocated before the engine is started, so that an allocation failure returns with no
    // register touched.
    const int32_t allocated =
        toskiw_allocate_dma_mem(dev->hw, &cqp->sdbuf, kCtrlSdBufferBytes, kCtrlSdBufferAlignment);
    if (allocated != TOSKIW_OK) return allocated;
    // The fields are masked to their width so that one cannot spill into the next. With
    // disable_pf_pm set, hw_sq_size 4 and struct_ver 0, the first qword is 0x2 | 0x400 = 0x402.
    const uint64_t context[8] = {
        uint64_t(disable_pf_pm ? 1 : 0) << 1 | uint64_t(cqp->hw_sq_size & 0xFu) << 8 | uint64_t(cqp->struct_ver) << 24,
        cqp->sq_pa,
        uint64_t(cqp->hmc_profile & 0x7u) | uint64_t(cqp->enabled_vf_count & 0x3Fu) << 32,
        cqp->handle,
        0,
        0,
        0,
        0};
    // The whole context is in memory before the registers below give the engine its address.
    for (uint32_t i = 0; i < 8; ++i) toskiw_write_qword(cqp->host_ctx, 8 * i, context[i]);
    toskiw_wr32(dev, TOSKIW_CCQPHIGH_PF, TOSKIW_CCQPHIGH_VF, static_cast<uint32_t>(cqp->host_ctx_pa >> 32));
    toskiw_wr32(dev, TOSKIW_CCQPLOW_PF, TOSKIW_CCQPLOW_VF, static_cast<uint32_t>(cqp->host_ctx_pa));
    uint32_t status = 0;
    // Each attempt waits first and then reads. Any nonzero status counts as started and ends the
    // loop.
    for (uint32_t attempt = 0; attempt < TOSKIW_POLL_ATTEMPTS && status == 0; ++attempt) {
        tosk_usec_delay(TOSKIW_POLL_WAIT_US);
        status = toskiw_rd32(dev, TOSKIW_CCQPSTATUS_PF, TOSKIW_CCQPSTATUS_VF);
    }
    if (status == 0) {
        (void)toskiw_free_dma_mem(dev->hw, &cqp->sdbuf);
        // One register holds both codes, the major one in the upper half: 0x00050003 gives major 5
        // and minor 3. Either pointer may be null, and neither is written on success or when the
        // allocation fails.
        const uint32_t codes = toskiw_rd32(dev, TOSKIW_CQPERRCODES_PF, TOSKIW_CQPERRCODES_VF);
        if (maj_err != nullptr) *maj_err = static_cast<uint16_t>(codes >> 16);
        if (min_err != nullptr) *min_err = static_cast<uint16_t>(codes);
        return TOSKIW_ERR_TIMEOUT;
    }
    // Until something installs another hook, SD updates wait on the CQP's tail, which works
    // without a control CQ.
    cqp->process_cqp_sds = toskiw_update_sds_noccq;
    return TOSKIW_OK;
}

// Claims the next slot and moves the head at once, but the engine is not told until
// toskiw_sc_cqp_post_sq. The caller fills the element between the two calls and must handle a null
// return, which means the ring is full.
uint64_t* toskiw_sc_cqp_get_next_send_wqe(toskiw_sc_cqp* cqp, uint64_t scratch) {
    if (toskiw_cqp_ring_full(cqp)) {
        toskiw_debug_print(cqp->dev, TOSKIW_DEBUG_CATEGORY, "%s: ring is full head %x tail %x size %x\n", __func__,
                           cqp->sq_ring.head, cqp->sq_ring.tail, cqp->sq_ring.size);
        return nullptr;
    }
    const uint32_t index = cqp->sq_ring.head;
    cqp->sq_ring.head = (index + 1) % cqp->sq_ring.size;
    // The polarity changes each time slot 0 is taken. In a ring of 4 the slots 0 to 3 carry 1 and
    // the next pass over them carries 0, which tells new elements from those of the previous lap.
    // Builders read cqp->polarity after this call, so the flip has to happen here.
    if (index == 0) cqp->polarity = static_cast<uint8_t>(!cqp->polarity);
    // Kept by slot number, because the completion reports the slot and toskiw_sc_ccq_get_cqe_info
    // uses it to give the caller's value back.
    if (cqp->scratch_array != nullptr) cqp->scratch_array[index] = scratch;
    uint64_t* wqe = CtrlWqe(cqp, index);
    // The slot may still hold an older command. Builders write only the qwords they need, so the
    // remainder must be zero.
    for (uint32_t offset = 0; offset < kCtrlWqeBytes; offset += 8) toskiw_write_qword(wqe, offset, 0);
    return wqe;
}

void toskiw_sc_cqp_post_sq(toskiw_sc_cqp* cqp) {
    // The doorbell takes the head, the slot after the last filled one, so one call covers all
    // elements claimed since the previous one. They must be complete by now.
    toskiw_wr32(cqp->dev, TOSKIW_CQPDB_PF, TOSKIW_CQPDB_VF, cqp->sq_ring.head);
    toskiw_debug_print(cqp->dev, TOSKIW_DEBUG_CATEGORY, "%s: HEAD_TAIL[%04d,%04d,%04d]\n", __func__,
                       cqp->sq_ring.head, cqp->sq_ring.tail, cqp->sq_ring.size);
}

int32_t toskiw_sc_cqp_destroy(toskiw_sc_cqp* cqp) {
    toskiw_sc_dev* dev = cqp->dev;
    // Clearing the context address is the request to stop. The loop then waits for the status to
    // return to 0, the reverse of the wait in create.
    toskiw_wr32(dev, TOSKIW_CCQPHIGH_PF, TOSKIW_CCQPHIGH_VF, 0);
    toskiw_wr32(dev, TOSKIW_CCQPLOW_PF, TOSKIW_CCQPLOW_VF, 0);
    bool idle = false;
    for (uint32_t attempt = 0; attempt < TOSKIW_POLL_ATTEMPTS && !idle; ++attempt) {
        tosk_usec_delay(TOSKIW_POLL_WAIT_US);
        idle = toskiw_rd32(dev, TOSKIW_CCQPSTATUS_PF, TOSKIW_CCQPSTATUS_VF) == 0;
    }
    (void)toskiw_free_dma_mem(dev->hw, &cqp->sdbuf);
    // The engine no longer names this CQP: entries still carrying its
    // handle find nothing.
    toskiw_handle_release(cqp->handle);
    // With no handle left, a later toskiw_sc_cqp_init registers the object afresh.
    cqp->handle = 0;
    // The buffer and the handle are gone in either case; the timeout only reports that the status
    // never read 0.
    return idle ? TOSKIW_OK : TOSKIW_ERR_TIMEOUT;
}

// ---------------------------------------------------------------- completions

int32_t toskiw_sc_ccq_get_cqe_info(toskiw_sc_cq* ccq, toskiw_ccq_cqe_info* info) {
    toskiw_cq_uk& uk = ccq->cq_uk;
    if (uk.cq_base == nullptr || uk.cq_ring.size == 0) return TOSKIW_ERR_BAD_PTR;
    // head counts entries while cq_base counts qwords: an entry spans 8 qwords (64 bytes) with
    // avoid_mem_cflct set and 4 (32 bytes) without.
    const uint64_t* cqe = uk.cq_base + uk.cq_ring.head * (uk.avoid_mem_cflct != 0 ? 8u : 4u);
    const uint64_t qword3 = toskiw_read_qword(cqe, 24);
    // Bit 63 is checked before the other qwords are read. An entry whose bit differs from the
    // expected polarity is left from the previous lap, so the queue has nothing new.
    if (CtrlBits(qword3, 63, 1) != uk.polarity) return TOSKIW_ERR_QUEUE_EMPTY;
    // The entry names its CQP by handle; one that names none stays in the queue.
    const uint32_t handle = static_cast<uint32_t>(toskiw_read_qword(cqe, 8));
    auto* cqp = static_cast<toskiw_sc_cqp*>(toskiw_handle_lookup(handle, TOSKIW_SIG_CQP));
    if (cqp == nullptr || cqp->sq_base == nullptr || cqp->dev == nullptr ||
        cqp->dev->dev_uk.signature != TOSKIW_SIG_DEVICE) {
        return TOSKIW_ERR_BAD_PTR;
    }
    const uint32_t wqe_index = static_cast<uint32_t>(CtrlBits(qword3, 32, 14));
    // The index field is 14 bits wide and can reach 16383, while a ring has at most 2048 slots. It
    // must be checked before it indexes scratch_array and the WQE ring.
    if (wqe_index >= cqp->sq_ring.size) return TOSKIW_ERR_BAD_PTR;
    const uint64_t qword0 = toskiw_read_qword(cqe, 0);
    std::memset(info, 0, sizeof(*info));
    info->error = static_cast<uint8_t>(CtrlBits(qword3, 55, 1));
    // The low 16 bits are reported in every case, the next 16 only with the error bit set. A qword
    // of 0x00020005 gives minor 5, and major 2 only for a failed command.
    info->min_err_code = static_cast<uint16_t>(qword0);
    if (info->error != 0) info->maj_err_code = static_cast<uint16_t>(qword0 >> 16);
    info->scratch = cqp->scratch_array != nullptr ? cqp->scratch_array[wqe_index] : 0;
    info->op_ret_val = static_cast<uint32_t>(toskiw_read_qword(cqe, 16));
    // The entry does not carry the opcode, so it is read back from the command's own WQE, bits 32
    // to 37 of the qword at byte 24. This must precede the tail advance at the end, which allows
    // the slot to be reused.
    info->op_code = static_cast<uint8_t>(CtrlBits(toskiw_read_qword(CtrlWqe(cqp, wqe_index), 24), 32, 6));
    info->cqp = cqp;

    int32_t result = TOSKIW_OK;
    toskiw_ring& ring = uk.cq_ring;
    // The distance from tail to head is taken modulo the size; size - 1 counts as full. With size
    // 8, head 3 and tail 4 it is (3 + 8 - 4) % 8 = 7, so the head stays and the caller gets
    // TOSKIW_ERR_RING_FULL.
    if ((ring.head + ring.size - ring.tail) % ring.size == ring.size - 1) {
        result = TOSKIW_ERR_RING_FULL;
    } else {
        ring.head = (ring.head + 1) % ring.size;
    }
    // Past the last entry the engine's valid bit has the opposite value, so the expected polarity
    // flips as the head returns to 0.
    if (ring.head == 0) uk.polarity = static_cast<uint8_t>(!uk.polarity);
    ring.tail = (ring.tail + 1) % ring.size;
    // Publishes the new head in the shadow area, after everything needed from the entry has been
    // copied out.
    toskiw_write_qword(uk.shadow_area, 0, ring.head);
    // Each consumed entry frees one slot of the CQP that issued the command.
    cqp->sq_ring.tail = (cqp->sq_ring.tail + 1) % cqp->sq_ring.size;
    return result;
}

// Consumes entries from the control CQ until one with the wanted opcode arrives. Successful
// entries for other opcodes are taken off the queue and reported only as a debug line, so a caller
// must not expect to collect them later.
int32_t toskiw_sc_poll_for_cqp_op_done(toskiw_sc_cqp* cqp, uint8_t opcode, toskiw_ccq_cqe_info* info) {
    if (cqp == nullptr || cqp->dev == nullptr || cqp->dev->ccq == nullptr) return TOSKIW_ERR_BAD_PTR;
    toskiw_sc_cq* ccq = cqp->dev->ccq;
    for (uint32_t attempt = 0; attempt < TOSKIW_POLL_ATTEMPTS; ++attempt) {
        toskiw_ccq_cqe_info found{};
        // Any failure to fetch an entry, not just an empty queue, counts as not ready and uses up
        // one attempt with its delay.
        if (toskiw_sc_ccq_get_cqe_info(ccq, &found) != TOSKIW_OK) {
            tosk_usec_delay(TOSKIW_POLL_WAIT_US);
            continue;
        }
        // An error ends the wait before the opcode is compared, so a failed command of another
        // kind also returns here. The filled info tells which one it was.
        if (found.error != 0) {
            if (info != nullptr) *info = found;
            return TOSKIW_ERR_CQP_COMPL_ERROR;
        }
        if (found.op_code != opcode) {
            toskiw_debug_print(cqp->dev, TOSKIW_DEBUG_CATEGORY,
                               "%s: opcode mismatch for my op code 0x%x, returned opcode %x\n", __func__, opcode,
                               found.op_code);
            continue;
        }
        if (info != nullptr) *info = found;
        return TOSKIW_OK;
    }
    return TOSKIW_ERR_TIMEOUT;
}

// Waits without the control CQ. `tail` must have been read before the doorbell was rung, since
// completion is recognised by the register differing from it.
int32_t toskiw_cqp_wait_tail(toskiw_sc_cqp* cqp, uint32_t tail, uint32_t count) {
    if (count == 0) return TOSKIW_ERR_TIMEOUT;
    for (uint32_t attempt = 0; attempt < count; ++attempt) {
        const uint32_t value = toskiw_rd32(cqp->dev, TOSKIW_CQPTAIL_PF, TOSKIW_CQPTAIL_VF);
        // Bit 31 is the error flag and is tested first, as a failed command must not pass for a
        // moved tail.
        if ((value & 0x80000000u) != 0) {
            (void)toskiw_rd32(cqp->dev, TOSKIW_CQPERRCODES_PF, TOSKIW_CQPERRCODES_VF);
            return TOSKIW_ERR_CQP_COMPL_ERROR;
        }
        if ((value & 0x7FFu) != tail) {
            // No completion entry is consumed on this path, so the software tail is advanced here,
            // by one slot for the one command waited for.
            cqp->sq_ring.tail = (cqp->sq_ring.tail + 1) % cqp->sq_ring.size;
            return TOSKIW_OK;
        }
        tosk_usec_delay(TOSKIW_POLL_WAIT_US);
    }
    return TOSKIW_ERR_TIMEOUT;
}

// ---------------------------------------------------------------- SD updates

// Up to three entries in the WQE, the rest in the CQP's SD buffer.
int32_t toskiw_cqp_update_sds_wqe(toskiw_sc_cqp* cqp, toskiw_update_sds_info* info, uint64_t scratch) {
    uint64_t* wqe = toskiw_sc_cqp_get_next_send_wqe(cqp, scratch);
    if (wqe == nullptr) return TOSKIW_ERR_RING_FULL;
    // Three entries fit in the WQE and eight in the SD buffer, hence 11; a larger cnt is cut to
    // that. With cnt 5, entries 0 to 2 go into the WQE and entries 3 and 4 to buffer bytes 0 and
    // 16.
    const uint32_t count = info->cnt < 11 ? info->cnt : 11;
    const uint32_t buffered = count > 3 ? count - 3 : 0;
    // There is one buffer per CQP, so an update of more than three entries has to be finished
    // before another such update is built.
    for (uint32_t i = 0; i < buffered; ++i) {
        toskiw_write_qword(cqp->sdbuf.va, 16 * i, info->entry[3 + i].cmd);
        toskiw_write_qword(cqp->sdbuf.va, 16 * i + 8, info->entry[3 + i].data);
    }
    const uint64_t buffer = buffered != 0 ? cqp->sdbuf.pa : 0;
    // The address and the six-bit function id share this qword, which works because of the
    // buffer's 256-byte alignment. Without buffered entries the address part is 0.
    toskiw_write_qword(wqe, 16, buffer | (info->hmc_fn_id & 0x3Fu));
    if (count > 0) {
        toskiw_write_qword(wqe, 0, info->entry[0].cmd);
        toskiw_write_qword(wqe, 8, info->entry[0].data);
    }
    if (count > 1) {
        // The second and third inline entries carry bit 63 in their command qword; the first
        // inline entry and the buffered ones are written without it.
        toskiw_write_qword(wqe, 32, info->entry[1].cmd | uint64_t(1) << 63);
        toskiw_write_qword(wqe, 40, info->entry[1].data);
    }
    if (count > 2) {
        toskiw_write_qword(wqe, 48, info->entry[2].cmd | uint64_t(1) << 63);
        toskiw_write_qword(wqe, 56, info->entry[2].data);
    }
    // Written last because it carries the polarity bit that marks the element as new. The low bits
    // count only the buffered entries: 2 for a cnt of 5, 0 for three or fewer.
    toskiw_write_qword(wqe, 24, uint64_t(buffered & 0xFu) | uint64_t(TOSKIW_CQP_OP_UPDATE_PE_SDS) << 32 |
                                    uint64_t(cqp->polarity & 1u) << 63);
    toskiw_dump_buffer(cqp->dev, TOSKIW_DEBUG_WQE, "UPDATE_PE_SDS WQE", wqe, 64);
    return TOSKIW_OK;
}

// The deferred UPDATE_PE_SDS command: the element is built on the device's
// CQP and posted; its completion is waited for like any other command's.
int32_t toskiw_update_sds_posted(toskiw_sc_dev* dev, toskiw_update_sds_info* info, uint64_t scratch) {
    toskiw_sc_cqp* cqp = dev->cqp;
    if (cqp == nullptr) return TOSKIW_ERR_BAD_PTR;
    const int32_t built = toskiw_cqp_update_sds_wqe(cqp, info, scratch);
    // Rung only when an element was built. The call goes through the device's table, so
    // toskiw_device_init must have installed it.
    if (built == TOSKIW_OK) dev->iw_cqp_ops->cqp_post_sq(cqp);
    return built;
}

int32_t toskiw_update_sds_noccq(toskiw_sc_dev* dev, toskiw_update_sds_info* info) {
    toskiw_sc_cqp* cqp = dev->cqp;
    if (cqp == nullptr) return TOSKIW_ERR_BAD_PTR;
    const int32_t built = toskiw_cqp_update_sds_wqe(cqp, info, 0);
    if (built != TOSKIW_OK) return built;
    // Read before the doorbell: afterwards the tail might already have moved, and the wait would
    // then look for a change that had happened.
    const uint32_t tail = toskiw_rd32(dev, TOSKIW_CQPTAIL_PF, TOSKIW_CQPTAIL_VF);
    if ((tail & 0x80000000u) != 0) return TOSKIW_ERR_CQP_COMPL_ERROR;
    toskiw_sc_cqp_post_sq(cqp);
    // With a tail of 5 before the post, the wait ends as soon as the register shows another index,
    // normally 6.
    return toskiw_cqp_wait_tail(cqp, tail & 0x7FFu, kCtrlSdsTailWait);
}

// Sets or clears a single SD entry through whichever hook the CQP currently has.
int32_t toskiw_hmc_sd_single(toskiw_sc_dev* dev, uint8_t hmc_fn_id, uint32_t pa_low, uint32_t pa_high,
                             uint32_t sd_index, uint32_t type, bool set) {
    toskiw_update_sds_info info{};
    info.cnt = 1;
    info.hmc_fn_id = hmc_fn_id;
    const uint64_t address = uint64_t(pa_high) << 32 | pa_low;
    if (set) {
        // The address must have bits 0, 1 and 11 clear, since flags are merged into them. For
        // pa_high 1 and pa_low 0x200000 the result is 0x100200801 with type 1 and 0x100200803 with
        // any other type.
        info.entry[0].data = address | 0x801u | (type == 1 ? 0u : 0x2u);
    } else {
        // The clearing form keeps the same type bit but has neither the address nor bit 0.
        info.entry[0].data = type == 1 ? 0x800u : 0x802u;
    }
    // The index shares the qword with bits 15 and 31, so it must stay below 0x8000. Index 5 gives
    // 0x80008005.
    info.entry[0].cmd = sd_index | 0x80008000u;
    // The hook is first set by a successful toskiw_sc_cqp_create, so a call made before that can
    // end here.
    if (dev->cqp == nullptr || dev->cqp->process_cqp_sds == nullptr) return TOSKIW_ERR_BAD_PTR;
    return dev->cqp->process_cqp_sds(dev, &info);
}

}  // extern "C"
