// Raw admin and control-queue commands of a 100-gigabit adapter: a caller's
// 32-byte descriptor sent with the shared code's statuses translated,
// events received, send rings reclaimed, and which queue types callers may
// use (1 and 5).
#include <algorithm>
#include <cstring>

#include "merx_controlq.h"
#include "merx_i.h"
#include "merx_link.h"
#include "merx_os.h"
#include "merx_type.h"
#include "vek_device.h"
#include "vek_os.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kQueueTrace = 0x200;
constexpr uint32_t kDescriptorBytes = sizeof(merx_aq_desc);
constexpr uint32_t kEventBufferBytes = 4096;
constexpr VEK_STATUS kBadRequest = 1;
constexpr VEK_STATUS kQueueNotInitialized = 0xC86A0AB0u;
constexpr VEK_STATUS kNoReceivePending = 0xC86A2023u;

// The read's status is dropped and the value starts at 0, so a failed read that stores nothing
// looks like a register with its enable bit clear, and the callers then refuse the command.
uint32_t QueuesRead(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0;
    (void)VekReadMacRegister32(handle, offset, &value);
    return value;
}

// Clamps instead of cutting off the high bits: 0x10000 becomes 0xFFFF, where a bare cast to 16
// bits would give 0.
uint16_t BufferSize(uint32_t size) { return static_cast<uint16_t>(std::min<uint32_t>(size, 0xFFFF)); }

// The shared code's send status as the adapter interface reports it.
VEK_STATUS TranslateSend(int32_t status, const merx_aq_desc& desc) {
    switch (status) {
    case MERX_SUCCESS: return VEK_SUCCESS;
    case MERX_ERR_AQ_TIMEOUT:
        VekMaskedDebugPrint(kQueueTrace, "ERROR: Send Admin Queue timeout\n");
        return VEK_MERX_AQ_TIMEOUT;
    case MERX_ERR_AQ_ERROR:
        // The descriptor must already hold the written-back reply here, since its retval is what
        // the message prints.
        VekMaskedDebugPrint(kQueueTrace, "ERROR: Admin Queue command failed (AQ retval: 0x%X)\n", desc.retval);
        return VEK_MERX_AQ_COMMAND_FAILED;
    default:
        VekMaskedDebugPrint(kQueueTrace, "ERROR: Send Admin Queue command failed (HW error 0x%X)\n",
                            static_cast<unsigned>(status));
        return VEK_MERX_AQ_SEND_FAILED;
    }
}

// Sends the caller's descriptor on `cq` (or through the command window) and
// hands the written-back descriptor back.
VEK_STATUS SendRaw(merx_hw& hw, merx_ctl_q_info* cq, bool window, void* descriptor, uint8_t* data,
                   uint32_t data_size) {
    // Works on a local copy, because the caller's pointer is untyped. Exactly kDescriptorBytes are
    // read and later written, so the entry points check descriptor_size first.
    merx_aq_desc desc;
    std::memcpy(&desc, descriptor, kDescriptorBytes);
    const uint16_t size = BufferSize(data_size);
    const int32_t status = window ? merx_aq_send_cmd(&hw, &desc, data, size, nullptr)
                                  : merx_send_on_sq(&hw, cq, &desc, data, size, nullptr);
    // Copied back on failure too, so the caller can read the reply fields of a rejected command.
    std::memcpy(descriptor, &desc, kDescriptorBytes);
    return TranslateSend(status, desc);
}

// One event of `cq` into the caller's descriptor and buffer.
VEK_STATUS ReceiveRaw(merx_hw& hw, merx_ctl_q_info* cq, void* descriptor, uint8_t* buffer, uint32_t buffer_size,
                      uint32_t* pending) {
    auto* message = static_cast<uint8_t*>(VEK_ALLOCATE(kEventBufferBytes));
    if (message == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // The caller gets bytes of this buffer by its own size, not by the event's length, so the
    // unused tail has to be zero and not old heap content.
    std::memset(message, 0, kEventBufferBytes);
    merx_rq_event_info event = {};
    event.buf_len = static_cast<uint16_t>(kEventBufferBytes);
    event.msg_buf = message;
    uint16_t left = 0;
    const int32_t status = merx_receive_event(&hw, cq, &event, &left);
    std::memcpy(descriptor, &event.desc, kDescriptorBytes);
    // A 512-byte caller buffer gets the first 512 bytes; an 8192-byte one gets 4096 and its
    // remaining bytes stay as they were.
    if (buffer != nullptr && buffer_size != 0) std::memcpy(buffer, message, std::min(kEventBufferBytes, buffer_size));
    VEK_STATUS result = VEK_SUCCESS;
    // An empty queue gets a status of its own, so a caller that polls can tell it from a failed
    // receive.
    if (status == MERX_ERR_AQ_NO_WORK) result = kNoReceivePending;
    else if (status != MERX_SUCCESS) result = VEK_MERX_AQ_COMMAND_FAILED;
    if (pending != nullptr) *pending = left;
    VEK_FREE(message);
    return result;
}

}  // namespace

extern "C" {

VEK_STATUS _VekMerxSendAdminQCmd(VEK_ADAPTER_HANDLE handle, void* descriptor, uint32_t descriptor_size, uint8_t* data,
                                 uint32_t data_size, BOOLEAN) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    merx_hw& hw = block->hw;
    // Sampled once, so that the release at the end pairs with the acquire whatever happens to the
    // flag in between.
    const bool took = hw.tools_aq_only != 0;
    bool alive = false;
    if (took) {
        const VEK_STATUS taken = _VekMerxAcquireToolsAq(handle);
        // The one return that skips the release, as the acquire failed; each later outcome goes
        // into status and falls through to the end.
        if (taken != VEK_SUCCESS) return taken;
        alive = block->csr_window ? (QueuesRead(handle, kMerxCsrEnable) & 1) != 0
                                  : (QueuesRead(handle, kMerxToolsSendLength) & kMerxLengthEnable) != 0;
    } else {
        alive = (QueuesRead(handle, kMerxPfAdminSendLength) & kMerxLengthEnable) != 0;
    }
    VEK_STATUS status = VEK_SUCCESS;
    if (descriptor_size != kDescriptorBytes) {
        status = kBadRequest;
    } else if (!alive || !block->queue_up[MERX_UP_ADMIN]) {
        status = VEK_FEATURE_NOT_ENABLED_IN_HW;
    } else {
        // In window mode SendRaw ignores the queue pointer and sends with merx_aq_send_cmd.
        status = SendRaw(hw, &hw.cq[MERX_CQ_ADMIN], block->csr_window != 0, descriptor, data, data_size);
    }
    // The release result is dropped so that the caller sees the outcome of its own command.
    if (took) (void)_VekMerxReleaseToolsAq(handle);
    return status;
}

VEK_STATUS _VekMerxSendControlQCmd(VEK_ADAPTER_HANDLE handle, uint32_t type, void* descriptor, uint32_t descriptor_size,
                                   uint8_t* data, uint32_t data_size, BOOLEAN) {
    merx_ctl_q_info* cq = _VekMerxGetControlQueueInfo(handle, type);
    if (cq == nullptr) return VEK_FEATURE_NOT_ENABLED_IN_HW;
    // sq.len is a register offset; while it is 0 nothing is read and length stays 0, which fails
    // the enable test below.
    const uint32_t length = cq->sq.len != 0 ? QueuesRead(handle, cq->sq.len) : 0;
    if (descriptor_size != kDescriptorBytes) return kBadRequest;
    // Software state and hardware enable bit must both say the queue is up before a descriptor is
    // posted.
    if (!_VekMerxIsControlQueueUp(handle, type) || (length & kMerxLengthEnable) == 0) return kQueueNotInitialized;
    return SendRaw(MerxInterface(handle)->hw, cq, false, descriptor, data, data_size);
}

VEK_STATUS _VekMerxReceiveControlQCmd(VEK_ADAPTER_HANDLE handle, uint32_t type, void* descriptor,
                                      uint32_t descriptor_size, uint8_t* buffer, uint32_t buffer_size,
                                      uint32_t* pending) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    merx_ctl_q_info* cq = _VekMerxGetControlQueueInfo(handle, type);
    // Events are received from a queue's ring only; with the command window in use the call is
    // refused as a bad request.
    if (block->csr_window || cq == nullptr || descriptor_size != kDescriptorBytes) return kBadRequest;
    if (!_VekMerxIsControlQueueUp(handle, type)) return kQueueNotInitialized;
    return ReceiveRaw(block->hw, cq, descriptor, buffer, buffer_size, pending);
}

VEK_STATUS _VekMerxReceiveAdminQCmd(VEK_ADAPTER_HANDLE handle, void* descriptor, uint32_t descriptor_size,
                                    uint8_t* buffer, uint32_t buffer_size, uint32_t* pending) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block->csr_window || descriptor_size != kDescriptorBytes) return kBadRequest;
    return ReceiveRaw(block->hw, &block->hw.cq[MERX_CQ_ADMIN], descriptor, buffer, buffer_size, pending);
}

VEK_STATUS _VekMerxClearSendControlQ(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    merx_ctl_q_info* cq = _VekMerxGetControlQueueInfo(handle, type);
    if (cq == nullptr) return kBadRequest;
    (void)merx_reclaim_sq(&MerxInterface(handle)->hw, cq);
    // Reports success for any type that has a queue, as the reclaim's own result is dropped.
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxClearSendAdminQ(VEK_ADAPTER_HANDLE handle) {
    merx_hw& hw = MerxInterface(handle)->hw;
    (void)merx_reclaim_sq(&hw, &hw.cq[MERX_CQ_ADMIN]);
    return VEK_SUCCESS;
}

BOOLEAN _VekMerxIsControlQSupported(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    if (!VekIsAdapterHandleSignatureValid(handle, __FILE__, __LINE__)) return FALSE;
    return type == MERX_VEK_CQ_ADMIN || type == MERX_VEK_CQ_TYPE_5 ? TRUE : FALSE;
}

}  // extern "C"
