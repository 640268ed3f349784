// VF page-list backing pages (the PF's MANAGE VF_PBLE_BP WQE) and the PF's
// and VF's ends of the virtual channel. A message names its request by an
// id, never by a host address: the PF hands the id back in its answer and
// the VF takes an answer only for the request it is waiting on. The PF
// checks each opcode's exact length and drops what it does not know how
// to read.
//
// `manage_vf_pble_bp` (the VF table's one slot, also deferred command 28)
// writes the MANAGE VF_PBLE_BP WQE (opcode 0x10: PD count, first PD and SD
// index in qword 2, the invalidate flag at qword 3 bit 62, the page list's
// address in qword 4). A VF request carries an id at bytes 8-11 in place of
// the address of its waiting record; the PF hands it back in its answer and
// `toskiw_vchnl_recv_vf` takes only the answer to the request the device is
// waiting on, its data only when the length is the one expected (the status
// either way). `toskiw_vchnl_recv_pf` needs a send hook (-48 without; none is
// installed in this system), drops a known request of any other length than
// its own (17, 17, 28, 28, 296), answers the version at once, keeps one
// message in progress per VF, makes a VF record (32 at most, -9 beyond) on a
// VF's first get-HMC-function, answers statistics, and -46 to an unknown
// opcode; the completion routines answer the HMC function and the object
// ranges.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "iwarp/toskiw_prototype.h"

namespace {

constexpr uint32_t kVchnlHeader = 16;
constexpr uint8_t kVchnlOpAdd = 2;
constexpr uint8_t kVchnlOpDelete = 3;
constexpr uint8_t kVchnlOpStats = TOSKIW_VCHNL_OP_GET_STATS;
constexpr int16_t kVchnlNoRecord = -9;
constexpr int16_t kVchnlCqpError = -29;
constexpr int16_t kVchnlBadOpcode = -46;
constexpr int32_t kVchnlNoSendHook = -48;
constexpr uint32_t kVchnlVfSlots = 32;
constexpr uint32_t kVchnlStatsBytes = 280;

uint32_t VchnlGet(const uint8_t* bytes, uint32_t at, uint32_t width) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i) value |= uint32_t(bytes[at + i]) << (8 * i);
    return value;
}

void VchnlPut(uint8_t* bytes, uint32_t at, uint32_t width, uint32_t value) {
    for (uint32_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The exact length of each request the PF reads; 0 for an opcode it does
// not know.
uint32_t VchnlRequestLength(uint32_t opcode) {
    switch (opcode) {
    case TOSKIW_VCHNL_OP_GET_VER:
    case TOSKIW_VCHNL_OP_GET_HMC_FCN: return 17;
    case kVchnlOpAdd:
    case kVchnlOpDelete: return 28;
    case kVchnlOpStats: return kVchnlHeader + kVchnlStatsBytes;
    default: return 0;
    }
}

// An answer to `request`: its id and the word after it, the answer's length
// and status, then the data.
// A failed send is printed under the answer's name `who` (none: the caller
// prints it).
int32_t VchnlAnswer(toskiw_sc_dev* dev, uint32_t vf_id, const uint8_t* request, int16_t status, const void* data,
                    uint32_t data_bytes, const char* who) {
    uint8_t answer[kVchnlHeader + kVchnlStatsBytes] = {};
    const uint32_t length = kVchnlHeader + (data_bytes == 0 ? 1 : data_bytes);
    std::memcpy(answer, request + 8, 8);
    VchnlPut(answer, 8, 2, length);
    VchnlPut(answer, 10, 2, static_cast<uint16_t>(status));
    if (data_bytes != 0) std::memcpy(answer + kVchnlHeader, data, data_bytes);
    const int32_t sent = dev->vchnl_if_send != nullptr
                             ? dev->vchnl_if_send(dev, vf_id, answer, static_cast<uint16_t>(length))
                             : kVchnlNoSendHook;
    if (sent != TOSKIW_OK && who != nullptr) {
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: virt channel send failed 0x%x\n", who,
                           static_cast<uint32_t>(sent));
    }
    return sent;
}

void VchnlDone(toskiw_vfdev* vf) { vf->msg_count = 0; }

}  // namespace

extern "C" {

void toskiw_vchnl_put_request_id(uint8_t* message) {
    static uint32_t next_id = 0;
    next_id = next_id == 0xFFFFFFFFu ? 1 : next_id + 1;
    VchnlPut(message, 8, 4, next_id);
}

int32_t toskiw_vchnl_vf_send(toskiw_sc_dev* dev, uint8_t* message, uint16_t length, const char* name) {
    const int32_t sent =
        dev->vchnl_if_send != nullptr ? dev->vchnl_if_send(dev, 0, message, length) : TOSKIW_ERR_BAD_PTR;
    if (sent != TOSKIW_OK) {
        // The requests that have a send step of their own name it first.
        const uint32_t code = static_cast<uint32_t>(sent);
        switch (message[0]) {
        case TOSKIW_VCHNL_OP_GET_HMC_FCN:
            toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: vchnl_send_get_hmc_fcn_req: virt channel send failed 0x%x\n",
                               "vchnl_vf_send_get_hmc_fcn_req", code);
            break;
        case kVchnlOpAdd:
            toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY,
                               "%s: vchnl_vf_send_add_hmc_objs_req: virt channel send failed 0x%x\n",
                               "vchnl_vf_send_add_hmc_objs_req", code);
            break;
        case kVchnlOpStats:
            toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY,
                               "%s: vchnl_vf_send_get_pe_stats_req: virt channel send failed 0x%x\n",
                               "vchnl_vf_send_get_pe_stats_req", code);
            break;
        default: break;
        }
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s Send message failed 0x%0x\n", name, code);
    }
    return sent;
}

int32_t toskiw_sc_manage_vf_pble_bp(toskiw_sc_cqp* cqp, toskiw_manage_vf_pble_info* info, uint64_t scratch,
                                    bool post) {
    if (cqp == nullptr || info == nullptr) return TOSKIW_ERR_BAD_PTR;
    uint64_t* wqe = toskiw_sc_cqp_get_next_send_wqe(cqp, scratch);
    if (wqe == nullptr) return TOSKIW_ERR_RING_FULL;
    for (uint32_t offset : {0u, 8u, 40u, 48u, 56u}) toskiw_write_qword(wqe, offset, 0);
    toskiw_write_qword(wqe, 16,
                       uint64_t(info->pd_entry_cnt & 0x3FFu) | uint64_t(info->first_pd_index & 0x1FFu) << 16 |
                           uint64_t(info->sd_idx & 0xFFFu) << 32);
    toskiw_write_qword(wqe, 32, info->pd_pl_pa & ~uint64_t(7));
    toskiw_write_qword(wqe, 24,
                       uint64_t(0x10) << 32 | uint64_t(info->inv_pd_ent != 0 ? 1 : 0) << 62 |
                           uint64_t(cqp->polarity & 1u) << 63);
    toskiw_dump_buffer(cqp->dev, TOSKIW_DEBUG_CATEGORY, "MANAGE VF_PBLE_BP WQE", wqe, 64);
    if (post) toskiw_sc_cqp_post_sq(cqp);
    return TOSKIW_OK;
}

int32_t toskiw_vchnl_recv_vf(toskiw_sc_dev* dev, uint32_t /*vf_id*/, uint8_t* message, uint16_t length) {
    if (dev == nullptr || message == nullptr || length < kVchnlHeader) return TOSKIW_OK;
    toskiw_vchnl_req& request = dev->vchnl_req;
    // Only the answer to the request this device is waiting on counts.
    if (request.vchnl_msg == nullptr || VchnlGet(message, 0, 4) != VchnlGet(request.vchnl_msg, 8, 4)) {
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: answer to no waiting request\n", __func__);
        return TOSKIW_OK;
    }
    request.ret_code = static_cast<int16_t>(VchnlGet(message, 10, 2));
    if (length == request.parm_len + kVchnlHeader) {
        if (request.parm_len != 0 && request.parm != nullptr) {
            std::memcpy(request.parm, message + kVchnlHeader, request.parm_len);
        }
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: Got response, data size %u\n", __func__,
                           request.parm_len);
    } else {
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: error length on response, Got %u, expected %u\n",
                           __func__, length, request.parm_len + kVchnlHeader);
    }
    return TOSKIW_OK;
}

int32_t toskiw_vchnl_recv_pf(toskiw_sc_dev* dev, uint32_t vf_id, uint8_t* message, uint16_t length) {
    if (dev == nullptr || message == nullptr || length == 0) return TOSKIW_ERR_MEMORY;
    if (dev->vchnl_if_send == nullptr) return kVchnlNoSendHook;
    if (length < kVchnlHeader + 1) return TOSKIW_OK;
    const uint32_t opcode = VchnlGet(message, 0, 2);
    const uint32_t expected = VchnlRequestLength(opcode);
    // A known request of another length is dropped unread.
    if (expected != 0 && (length != expected || VchnlGet(message, 4, 2) != expected)) {
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: opcode 0x%x of length %u dropped\n", __func__, opcode,
                           length);
        return TOSKIW_OK;
    }
    if (opcode == TOSKIW_VCHNL_OP_GET_VER) {
        const uint8_t version[4] = {};
        (void)VchnlAnswer(dev, vf_id, message, 0, version, sizeof(version), "vchnl_pf_send_get_ver_resp");
        return TOSKIW_OK;
    }
    toskiw_vfdev* vf = nullptr;
    int32_t free_slot = -1;
    for (uint32_t i = 0; i < kVchnlVfSlots; ++i) {
        auto* record = static_cast<toskiw_vfdev*>(dev->vf_dev[i]);
        if (record == nullptr) {
            if (free_slot < 0) free_slot = static_cast<int32_t>(i);
        } else if (record->vf_id == vf_id) {
            vf = record;
            break;
        }
    }
    if (vf != nullptr) {
        if (vf->msg_count != 0) {
            toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "VF%u already has a channel message in progress.\n", vf_id);
            return TOSKIW_OK;
        }
        vf->msg_count = 1;
    }
    switch (opcode) {
    case TOSKIW_VCHNL_OP_GET_HMC_FCN: {
        if (vf != nullptr) {
            uint8_t id[2];
            VchnlPut(id, 0, 2, vf->vf_hmc_fn_id);
            (void)VchnlAnswer(dev, vf_id, message, 0, id, sizeof(id), "vchnl_pf_send_get_hmc_fcn_resp");
            VchnlDone(vf);
            break;
        }
        tosk_virt_mem memory = {};
        if (free_slot < 0 || toskiw_allocate_virt_mem(dev->hw, &memory, sizeof(toskiw_vfdev)) != TOSKIW_OK) {
            if (free_slot >= 0) {
                toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "VF%u Unable to allocate a VF device structure.\n",
                                   vf_id);
            }
            (void)VchnlAnswer(dev, vf_id, message, kVchnlNoRecord, nullptr, 0, "vchnl_pf_send_error_resp");
            break;
        }
        vf = static_cast<toskiw_vfdev*>(memory.va);
        std::memset(vf, 0, sizeof(*vf));
        vf->pf_dev = dev;
        vf->vf_id = vf_id;
        vf->msg_count = 1;
        vf->index = static_cast<uint16_t>(free_slot);
        vf->hmc_info.hmc_obj = vf->hmc_obj;
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "vf_dev %p, hmc_info %p, hmc_obj %p\n",
                           static_cast<void*>(vf), static_cast<void*>(&vf->hmc_info),
                           static_cast<void*>(vf->hmc_obj));
        dev->vf_dev[free_slot] = vf;
        std::memcpy(vf->vf_msg, message, length);
        if (toskiw_vchnl_pf_hmc_fcn_cmd(dev, vf) != TOSKIW_OK) {
            toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "VF%u error CQP HMC Function operation.\n", vf_id);
        }
        if (toskiw_device_init_pestat(&vf->pestat) != TOSKIW_OK) {
            toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "VF%u - toskiw_device_init_pestat failed\n", vf_id);
        } else if (vf->pestat.ops.init != nullptr) {
            vf->pestat.ops.init(&vf->pestat, static_cast<uint8_t>(vf->vf_hmc_fn_id), dev->hw, 0);
        }
        // The answer goes when the HMC-function command completes.
        break;
    }
    case kVchnlOpAdd:
    case kVchnlOpDelete:
        if (vf != nullptr) {
            std::memcpy(vf->vf_msg, message, length);
            toskiw_vchnl_pf_hmc_obj_range_cmd(dev, vf, static_cast<uint8_t>(vf->vf_hmc_fn_id));
        }
        break;
    case kVchnlOpStats:
        if (vf != nullptr) {
            if (vf->pestat.ops.read_all != nullptr) vf->pestat.ops.read_all(&vf->pestat, vf->stats);
            const int32_t sent = VchnlAnswer(dev, vf_id, message, 0, vf->stats, kVchnlStatsBytes, nullptr);
            if (sent != TOSKIW_OK) {
                toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY,
                                   "%s: vchnl_pf_send_get_pe_stats_resp: virt channel send failed 0x%x\n",
                                   "vchnl_pf_send_get_pe_stats_resp", static_cast<uint32_t>(sent));
            }
            VchnlDone(vf);
        }
        break;
    default:
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: toskiw_vchnl_recv_pf: Invalid OpCode 0x%x\n", __func__,
                           opcode);
        (void)VchnlAnswer(dev, vf_id, message, kVchnlBadOpcode, nullptr, 0, "vchnl_pf_send_error_resp");
        if (vf != nullptr) VchnlDone(vf);
        break;
    }
    return TOSKIW_OK;
}

void vchnl_pf_hmc_fcn_done(toskiw_sc_dev* dev, toskiw_vfdev* vf, toskiw_ccq_cqe_info* completion) {
    if (dev == nullptr || vf == nullptr || completion == nullptr) return;
    if (completion->error != 0) {
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY,
                           "CQP Completion Error on Get HMC Function.  Maj = 0x%04x, Minor = 0x%04x\n",
                           completion->maj_err_code, completion->min_err_code);
        dev->vf_dev[vf->index % kVchnlVfSlots] = nullptr;
        (void)VchnlAnswer(dev, vf->vf_id, vf->vf_msg, kVchnlCqpError, nullptr, 0, "vchnl_pf_send_error_resp");
        tosk_virt_mem memory = {vf, static_cast<uint32_t>(sizeof(toskiw_vfdev))};
        (void)toskiw_free_virt_mem(dev->hw, &memory);
        return;
    }
    toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "CQP Completion Operation Return information = 0x%08x\n",
                       completion->op_ret_val);
    vf->vf_hmc_fn_id = static_cast<uint16_t>(completion->op_ret_val);
    uint8_t id[2];
    VchnlPut(id, 0, 2, vf->vf_hmc_fn_id);
    (void)VchnlAnswer(dev, vf->vf_id, vf->vf_msg, 0, id, sizeof(id), "vchnl_pf_send_get_hmc_fcn_resp");
    VchnlDone(vf);
}

void vchnl_pf_add_hmc_obj_done(toskiw_vfdev* vf) {
    if (vf == nullptr || vf->pf_dev == nullptr) return;
    toskiw_sc_dev* dev = vf->pf_dev;
    const uint32_t type = VchnlGet(vf->vf_msg, 16, 2);
    const uint32_t start = VchnlGet(vf->vf_msg, 20, 4);
    const uint32_t count = VchnlGet(vf->vf_msg, 24, 4);
    int32_t result = TOSKIW_OK;
    if (vf->pf_hmc_initialized == 0) {
        result = toskiw_pf_init_vfhmc(dev, static_cast<uint8_t>(vf->vf_hmc_fn_id), nullptr);
        if (result == TOSKIW_OK) vf->pf_hmc_initialized = 1;
    }
    if (result == TOSKIW_OK) {
        toskiw_hmc_create_obj_info info{};
        info.hmc_info = &vf->hmc_info;
        info.rsrc_type = type;
        info.start_idx = start;
        info.count = count;
        info.entry_type = type == TOSKIW_HMC_IW_PBLE ? TOSKIW_SD_TYPE_PAGED : TOSKIW_SD_TYPE_DIRECT;
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "TOSKIW_VCHNL_OP_ADD_HMC_OBJ_RANGE.  Add %u type %u objects\n",
                           count, type);
        // The creation refuses a type past the object table; the VF's count
        // array has no entry for one either.
        result = dev->iw_hmc_ops->create_hmc_object(dev, &info);
        if (result == TOSKIW_OK && type < TOSKIW_HMC_OBJECT_TYPES) vf->hmc_obj[type].cnt = count;
    }
    (void)VchnlAnswer(dev, vf->vf_id, vf->vf_msg, static_cast<int16_t>(result), nullptr, 0, "vchnl_pf_send_error_resp");
    VchnlDone(vf);
}

void vchnl_pf_del_hmc_obj_done(toskiw_vfdev* vf) {
    if (vf == nullptr || vf->pf_dev == nullptr) return;
    toskiw_sc_dev* dev = vf->pf_dev;
    int32_t result = TOSKIW_OK;
    const uint32_t type = VchnlGet(vf->vf_msg, 16, 2);
    if (vf->pf_hmc_initialized != 0 && type < TOSKIW_HMC_OBJECT_TYPES) {
        toskiw_hmc_del_obj_info info{};
        info.hmc_info = &vf->hmc_info;
        info.rsrc_type = type;
        info.start_idx = VchnlGet(vf->vf_msg, 20, 4);
        info.count = VchnlGet(vf->vf_msg, 24, 4);
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY,
                           "TOSKIW_VCHNL_OP_DEL_HMC_OBJ_RANGE.  Delete %u type %u objects\n", info.count, type);
        result = dev->iw_hmc_ops->delete_hmc_object(dev, &info);
    }
    (void)VchnlAnswer(dev, vf->vf_id, vf->vf_msg, static_cast<int16_t>(result), nullptr, 0, "vchnl_pf_send_error_resp");
    VchnlDone(vf);
}

}  // extern "C"
