// Virtual functions of a 40-gigabit PF, driven from the PF's side.
#include "tosk_vf.h"

#include <cstring>

#include "shared/tosk_adminq.h"
#include "shared/tosk_prototype.h"
#include "tosk_aq.h"
#include "tosk_osdep.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_private.h"
#include "vek_tosk_dakt.h"

namespace tosk_vf_ops {

constexpr VEK_DEBUG_PRINT_MASK kInitTrace = 0x200;
constexpr VEK_STATUS kVfResourceFailed = 0xC86A8001u;  // a VF path's resources could not be had
// Answers a ring set-up that asks for the size already running, or one where the entry count or a
// buffer size is zero.
constexpr VEK_STATUS kAqSetupRefused = 0xC86A0A00u;
// Bytes per buffer, used for both the send and the receive ring of a VF's admin queue.
constexpr uint16_t kAqBufferSize = 4096;
constexpr uint32_t kInitialAqEntries = 100;
constexpr uint16_t kVfConnectionType = 1;
constexpr uint16_t kAddFilterFlags = 0x0005;     // a perfect match, VLAN ignored
constexpr uint16_t kRemoveFilterFlags = 0x0001;  // a perfect match
// The tries and the delay work together: the first try does not wait, so ten tries with nine waits
// of 10 ms keep a receive call in its loop for about 90 ms of delay before it gives up.
constexpr uint32_t kMessageTries = 10;
constexpr uint32_t kMessageRetryMs = 10;
// Both directions use the value 1 in cookie_high. The sender writes it and the receiver compares
// it, so changing one side alone makes the receiver pass the message over.
constexpr uint32_t kMessageFromVf = 1;  // descriptor dword 8 of a message a VF sent
constexpr uint32_t kMessageFromPf = 1;  // and of one the PF sent
constexpr VEK_STATUS kNoMailPending = 0xC86A2023u;  // as the PF's receive answers an empty ring
constexpr uint16_t kMessageToPf = 0x0801;
constexpr uint16_t kMessageToVf = tosk_aqc_opc_send_msg_to_vf;

// The cast holds because a VEK_VF_HANDLE handed out here is the address of the record's head. Head
// has to stay the first member of VEK_TOSK_VF_RECORD.
VEK_TOSK_VF_RECORD* RecordOf(VEK_VF_HANDLE* handle) { return reinterpret_cast<VEK_TOSK_VF_RECORD*>(handle); }

// The VF's structure; nullptr for a handle without one.
VEK_TOSK_VF_INTERFACE* VfOf(VEK_VF_HANDLE* handle) {
    return handle != nullptr ? RecordOf(handle)->vf : nullptr;
}

// The private block of the PF that owns the VF, found through the Parent set at initialization. It
// gives nullptr for a null handle or an invalid parent, which callers turn into an invalid-handle
// status.
VEK_TOSK_ADAPTER_INTERFACE* PfBlockOf(VEK_VF_HANDLE* handle) {
    return handle != nullptr && VEK_HANDLE_VALID(handle->Parent) ? ToskPrivate(handle->Parent) : nullptr;
}

// Points the VF's rings at VF n's register set on the PF.
void PlaceAqRegisters(tosk_hw& hw, uint32_t n) {
    // These are register offsets on the PF's own mapping, picked by VF number. The shared ring
    // code can then drive a VF's rings just as it drives the PF's.
    tosk_adminq_ring& asq = hw.aq.asq;
    tosk_adminq_ring& arq = hw.aq.arq;
    asq.bal = TOSK_VF_ATQ_BAL(n);
    asq.bah = TOSK_VF_ATQ_BAH(n);
    asq.len = TOSK_VF_ATQ_LEN(n);
    asq.head = TOSK_VF_ATQ_HEAD(n);
    asq.tail = TOSK_VF_ATQ_TAIL(n);
    arq.bal = TOSK_VF_ARQ_BAL(n);
    arq.bah = TOSK_VF_ARQ_BAH(n);
    arq.len = TOSK_VF_ARQ_LEN(n);
    arq.head = TOSK_VF_ARQ_HEAD(n);
    arq.tail = TOSK_VF_ARQ_TAIL(n);
}

// Clears the pointer and the slot count together, so that QueueVsiSeid answers nullptr from here
// on instead of reaching into freed memory.
void FreeQueueVsiSeids(VEK_TOSK_VF_INTERFACE& vf) {
    VEK_FREE(vf.queue_vsi_seids);
    vf.queue_vsi_seids = nullptr;
    vf.queue_vsi_slots = 0;
}

// The slot of a window queue's VSI seid; nullptr outside the window.
uint16_t* QueueVsiSeid(VEK_TOSK_VF_INTERFACE& vf, uint32_t queue) {
    // The test against first_queue comes before the subtraction, because the numbers are unsigned
    // and a lower queue would wrap to a huge index. With first_queue 9 and 4 slots, queue 12 maps
    // to slot 3, and queues 8 and 13 give nullptr.
    if (vf.queue_vsi_seids == nullptr || queue < vf.first_queue || queue - vf.first_queue >= vf.queue_vsi_slots) {
        return nullptr;
    }
    return &vf.queue_vsi_seids[queue - vf.first_queue];
}

// Sets the window for `count` queues of VF n and checks it against the PF's
// queue count of that direction.
bool PlaceWindow(VEK_TOSK_VF_INTERFACE& vf, uint32_t count, uint32_t pf_queues) {
    // VFs get equal, adjacent blocks of PF queues, and the 1 added keeps queue 0 out of VF 0's
    // block. With 4 queues each, VF 0 has queues 1 to 4 and VF 2 has 9 to 12. The layout holds
    // without overlap as long as all VFs use the same count.
    vf.queue_count = count;
    vf.first_queue = count * vf.vf_number + 1;
    vf.current_queue = vf.first_queue;
    // For VF 2 with 4 queues the sum is 9 + 4 = 13, so the PF needs at least 14 queues. The fields
    // above are already written when this answers false. The free routines test the same sum and
    // refuse such a window too.
    return vf.first_queue + count < pf_queues;
}

// Shared by the transmit and receive getters, since a VF keeps one current queue for both
// directions. A null output pointer is answered like a bad handle.
VEK_STATUS CurrentQueue(VEK_VF_HANDLE* handle, uint32_t* queue, const char* invalid) {
    VEK_TOSK_VF_INTERFACE* vf = VfOf(handle);
    if (vf == nullptr || queue == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The window is half open: first_queue is inside, first_queue + queue_count is not. A VF whose
    // queues were not yet placed has a count of 0 and so reports no current queue.
    if (vf->queue_count != 0 && vf->current_queue >= vf->first_queue &&
        vf->current_queue < vf->first_queue + vf->queue_count) {
        *queue = vf->current_queue;
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kInitTrace, "%s", invalid);
    return VEK_RESOURCE_UNAVAILABLE;
}

// Gives back what an opening took, in reverse order; the VF's queues and
// VSIs go through the release's own steps.
void DropVf(VEK_TOSK_VF_RECORD* record) {
    // The structure is missing when its own allocation failed during initialization; the record
    // then still has to be freed.
    if (record->vf != nullptr) {
        FreeQueueVsiSeids(*record->vf);
        VEK_FREE(record->vf);
    }
    VEK_FREE(record);
}

}  // namespace tosk_vf_ops

extern "C" {

// Builds a VF in dependent steps: record and structure, a hw block borrowed from the PF,
// optionally the admin queue, the VEB, then one transmit and one receive queue. The VEB has to
// exist before the transmit step, whose VSIs hang under it. On success the caller owns the handle
// and gives it back through _VekToskVfReleaseAdapter.
VEK_STATUS _VekToskVfInitializeAdapter(VEK_ADAPTER_HANDLE pf, uint32_t vf_number, VEK_VF_HANDLE** vf_handle_out,
                                       uint32_t start_queues) {
    namespace ops = tosk_vf_ops;
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(pf);
    if (block == nullptr || vf_handle_out == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    auto* record = static_cast<VEK_TOSK_VF_RECORD*>(VEK_ALLOCATE(sizeof(VEK_TOSK_VF_RECORD)));
    if (record == nullptr) {
        VekMaskedDebugPrint(ops::kInitTrace, "_VekTosk_VfInitializeAdapter: Unable to allocate memory for VF adapter");
        return VEK_NOT_ENOUGH_SPACE;
    }
    // The zeroes matter for unwinding: record->vf reads as null until its allocation succeeds, and
    // the MAC address has a defined value before _VekToskVfSetMacAddress is called.
    std::memset(record, 0, sizeof(*record));
    record->head.FamilyWord = vf_number;
    // The link back to the PF. PfBlockOf finds the PF's private block through it, and the queue
    // enable and disable calls are passed on to it.
    record->head.Parent = pf;
    VEK_VF_HANDLE* handle = &record->head;
    *vf_handle_out = handle;
    record->vf = static_cast<VEK_TOSK_VF_INTERFACE*>(VEK_ALLOCATE(sizeof(VEK_TOSK_VF_INTERFACE)));
    if (record->vf == nullptr) {
        VekMaskedDebugPrint(ops::kInitTrace, "_VekTosk_VfInitializeAdapter: Unable to allocate memory for VF interface");
        *vf_handle_out = nullptr;
        // The record is dropped directly here, because _VekToskVfReleaseAdapter turns away a
        // handle without a VF structure and would leave the record allocated.
        ops::DropVf(record);
        return VEK_NOT_ENOUGH_SPACE;
    }
    // Starts the VF with no admin queue, an empty queue window and no seid list, the state the
    // release path relies on if a later step fails.
    std::memset(record->vf, 0, sizeof(*record->vf));
    VEK_TOSK_VF_INTERFACE& vf = *record->vf;
    tosk_hw& hw = vf.hw;
    const tosk_hw& pf_hw = block->hw;
    // The VF has no mapping of its own; it uses the PF's register space and is told apart by the
    // per-VF offsets that PlaceAqRegisters sets.
    hw.hw_addr = pf_hw.hw_addr;
    // Registers and DMA memory are reached through an adapter handle: the
    // VF's are the PF's.
    hw.back = pf;
    hw.adapter_stopped = 1;
    hw.device_id = TOSK_VF_DEVICE_ID;
    hw.vendor_id = pf_hw.vendor_id;
    hw.get_link_info = 1;
    hw.mac_type = TOSK_MAC_VF;
    hw.pf_id = pf_hw.pf_id;
    hw.debug_mask = pf_hw.debug_mask;
    // The buffer sizes have to be set before _VekToskVfInitializeAdminQ, which refuses a size of
    // zero.
    hw.aq.asq_buf_size = ops::kAqBufferSize;
    hw.aq.arq_buf_size = ops::kAqBufferSize;
    hw.aq.asq_cmd_timeout = TOSK_ASQ_CMD_TIMEOUT;
    vf.vf_number = vf_number;

    // A set-up that fails leaves nothing behind: the caller gets no handle.
    auto fail = [&](VEK_STATUS status) {
        (void)_VekToskVfReleaseAdapter(handle);
        *vf_handle_out = nullptr;
        return status;
    };
    VEK_STATUS result = VEK_SUCCESS;
    // The admin queue is optional. With start_queues zero, or a PF whose own admin queue was not
    // started, the VF still gets its data queues, but sending to the PF and receiving from it
    // answer VEK_RESOURCE_UNAVAILABLE until the admin queue is set up.
    if (start_queues != 0 && block->aq_started_once) {
        result = _VekToskVfInitializeAdminQ(handle, ops::kInitialAqEntries);
        if (result != VEK_SUCCESS) return fail(result);
    }
    // The VFs hang under the VEB between the PF and its main VSI: the one a
    // switch loopback already put there (the switch holds one), else one of
    // their own.
    if (block->veb_seid != 0) {
        // Borrows the existing VEB and leaves vf_veb_created alone, so the flag marks just a VEB
        // that was added for the VFs.
        block->vf_veb_seid = block->veb_seid;
    } else if (!block->vf_veb_created) {
        const int32_t status =
            tosk_aq_add_veb(&block->hw, block->main_vsi.uplink_seid, static_cast<uint16_t>(block->main_vsi_seid), 0,
                            pf_hw.pf_id != 0, &block->vf_veb_seid, false, nullptr);
        if (status != TOSK_SUCCESS) {
            VekMaskedDebugPrint(ops::kInitTrace, "_VekTosk_VfInitializeAdapter: VEB enablement failed\n");
            return fail(ops::kVfResourceFailed);
        }
        // Set after the command succeeded, so a failed attempt is tried again by the next VF.
        // Later VFs of this PF find the flag and share the VEB; releasing a VF does not delete it.
        block->vf_veb_created = 1;
    }
    // One queue per VF: VF n is given PF queue n + 1, so VF 2 uses queue 3 and needs a PF with at
    // least 5 queues.
    VEK_STATUS status = VekVfAllocateTransmitResources(handle, 1, 0);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(ops::kInitTrace, "_VekToskVfInitializeAdapter: Failed to allocate TX resources.\n");
        return fail(status);
    }
    status = VekVfAllocateReceiveResources(handle, 1, 0);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(ops::kInitTrace, "_VekToskVfInitializeAdapter: Failed to allocate RX resources.\n");
        return fail(status);
    }
    return VEK_SUCCESS;
}

// Undoes an opening in the order its parts depend on each other: data queues first, while the PF
// link and seid list still exist, then the admin queue, then the memory. The handle is dead
// afterwards whatever the returned status. The results of the two queue frees are ignored so that
// the teardown runs to its end.
VEK_STATUS _VekToskVfReleaseAdapter(VEK_VF_HANDLE* vf_handle) {
    namespace ops = tosk_vf_ops;
    VEK_TOSK_VF_INTERFACE* vf = ops::VfOf(vf_handle);
    if (vf == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    vf->hw.adapter_stopped = 1;
    (void)VekVfFreeTransmitResources(vf_handle);
    (void)VekVfFreeReceiveResources(vf_handle);
    const VEK_STATUS status = _VekToskVfShutdownAdminQ(vf_handle);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(ops::kInitTrace, "Failed to shutdown admin queue for Virtual Function\n");
    }
    ops::DropVf(ops::RecordOf(vf_handle));
    return status;
}

// Both rings are set up or neither: a failed allocation or a register that
// does not take what was written gives back what the set-up had taken, and
// the queues stay down.
VEK_STATUS _VekToskVfInitializeAdminQ(VEK_VF_HANDLE* vf_handle, uint32_t entries) {
    namespace ops = tosk_vf_ops;
    VEK_TOSK_VF_INTERFACE* vf = ops::VfOf(vf_handle);
    if (vf == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    tosk_hw& hw = vf->hw;
    if (vf->aq_initialized) {
        // Asking again for the running size is refused and leaves the rings working. A different
        // size takes them down first and builds them anew.
        if (entries == hw.aq.num_asq_entries) return ops::kAqSetupRefused;
        (void)_VekToskVfShutdownAdminQ(vf_handle);
    }
    hw.aq.num_asq_entries = static_cast<uint16_t>(entries);
    hw.aq.num_arq_entries = static_cast<uint16_t>(entries);
    // This tests the stored 16-bit counts, not the argument: 65536 entries would be stored as 0
    // and is refused here.
    if (hw.aq.num_asq_entries == 0 || hw.aq.asq_buf_size == 0 || hw.aq.arq_buf_size == 0) {
        return ops::kAqSetupRefused;
    }
    // The offsets have to be in place before either ring starts, because the start routines
    // program the rings through them.
    ops::PlaceAqRegisters(hw, vf->vf_number);
    if (tosk_asq_start(&hw) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(ops::kInitTrace, "_VekToskVfInitializeAdminQ: send queue set-up failed\n");
        return ops::kVfResourceFailed;
    }
    if (tosk_arq_start(&hw) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(ops::kInitTrace, "_VekToskVfInitializeAdminQ: receive queue set-up failed\n");
        (void)tosk_asq_stop(&hw);
        return ops::kVfResourceFailed;
    }
    // Set once both rings are up. The send and receive routines check this flag before they touch
    // the rings.
    vf->aq_initialized = 1;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskVfShutdownAdminQ(VEK_VF_HANDLE* vf_handle) {
    VEK_TOSK_VF_INTERFACE* vf = tosk_vf_ops::VfOf(vf_handle);
    if (vf == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Each stop disables its ring (length 0) and frees buffers and ring; a
    // ring that is not set up answers that and is left.
    (void)tosk_asq_stop(&vf->hw);
    (void)tosk_arq_stop(&vf->hw);
    // Cleared whatever the stops answered, so messages are refused from here on and a later set-up
    // starts afresh. Calling this on a VF whose rings are down is harmless to its state and also
    // answers success.
    vf->aq_initialized = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskVfClearSendAdminQ(VEK_VF_HANDLE*) { return VEK_NOT_IMPLEMENTED; }

// The VF's message goes out on the VF's own admin send queue; the firmware
// hands it to the PF's receive ring with the message opcode the PF's receive
// looks for.
VEK_STATUS _VekToskVfSendMessageToPf(VEK_VF_HANDLE* vf_handle, void* buffer, uint16_t length) {
    namespace ops = tosk_vf_ops;
    VEK_TOSK_VF_INTERFACE* vf = ops::VfOf(vf_handle);
    if (vf == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (buffer == nullptr || length == 0) return VEK_INVALID_PARAMETER;
    if (!vf->aq_initialized) return VEK_RESOURCE_UNAVAILABLE;
    tosk_aq_desc desc;
    tosk_aq_fill_direct_desc(&desc, ops::kMessageToPf);
    // Marks the sender: _VekToskVfReceiveMessageFromVf picks out messages by this cookie.
    desc.cookie_high = ops::kMessageFromVf;
    // BUF says that the descriptor comes with a buffer, and RD that the firmware reads from it
    // rather than writing to it.
    desc.flags |= TOSK_AQ_FLAG_BUF | TOSK_AQ_FLAG_RD;
    // Buffers above the large-buffer limit need this extra flag; a message of exactly the limit
    // goes without it.
    if (length > TOSK_AQ_LARGE_BUF) desc.flags |= TOSK_AQ_FLAG_LB;
    // The message length in bytes. The PF's side hands the received descriptor's datalen to its
    // caller as the length.
    desc.datalen = length;
    // Passing the VF's hw, not the PF's, is what puts the command on the VF's own send ring.
    const int32_t status = tosk_asq_send_command(&vf->hw, &desc, buffer, length, nullptr);
    return status == TOSK_SUCCESS ? VEK_SUCCESS : VEK_TOSK_AQ_COMMAND_FAILED;
}

// The PF's message to VF n goes out on the PF's admin send queue; the
// firmware puts it into that VF's receive ring.
VEK_STATUS _VekToskVfSendMessageToVf(VEK_ADAPTER_HANDLE pf, uint32_t vf_number, void* buffer, uint16_t length) {
    namespace ops = tosk_vf_ops;
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(pf);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (buffer == nullptr || length == 0) return VEK_INVALID_PARAMETER;
    // The PF's admin queue has other users, so it is acquired for this one command. The release
    // below runs whether the command worked or not.
    const VEK_STATUS acquired = _VekToskAcquireToolsAq(pf, TRUE);
    if (acquired != VEK_SUCCESS) return acquired;
    // The message opcode argument travels in cookie_high, where _VekToskVfReceiveMessageFromPf
    // looks for kMessageFromPf; the 0 after it is the message's return value.
    const int32_t status =
        tosk_aq_send_msg_to_vf(&block->hw, vf_number, ops::kMessageFromPf, 0, buffer, length, nullptr);
    (void)_VekToskReleaseToolsAq(pf);
    return status == TOSK_SUCCESS ? VEK_SUCCESS : VEK_TOSK_AQ_COMMAND_FAILED;
}

VEK_STATUS _VekToskVfReset(VEK_VF_HANDLE*) { return VEK_NOT_IMPLEMENTED; }

// The PF's mail arrives as an event on the VF's admin receive ring; other
// events there are passed over. `length` gives the caller's buffer size and
// takes the message's length.
VEK_STATUS _VekToskVfReceiveMessageFromPf(VEK_VF_HANDLE* vf_handle, void* buffer, uint16_t* length) {
    namespace ops = tosk_vf_ops;
    VEK_TOSK_VF_INTERFACE* vf = ops::VfOf(vf_handle);
    if (vf == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (length == nullptr) return VEK_INVALID_PARAMETER;
    if (!vf->aq_initialized) return VEK_RESOURCE_UNAVAILABLE;
    VEK_STATUS status = ops::kNoMailPending;
    // An empty ring and a failed receive are both retried, and the status of the latest of them is
    // what a caller sees when no mail turns up. An unrelated event also uses up a try and is not
    // put back.
    for (uint32_t tries = 0; tries < ops::kMessageTries; ++tries) {
        if (tries != 0) VekDelayMilliseconds(ops::kMessageRetryMs);
        tosk_arq_event_info event = {};
        // Built anew for each try from the caller's size, as *length is not changed before a
        // match. A null buffer counts as size 0, whatever *length says.
        event.buf_len = buffer != nullptr ? *length : 0;
        event.msg_buf = static_cast<uint8_t*>(buffer);
        uint16_t pending = 0;
        const int32_t received = tosk_aq_receive_event(&vf->hw, &event, &pending);
        if (received == TOSK_ERR_ADMIN_QUEUE_NO_WORK) {
            status = ops::kNoMailPending;
            continue;
        }
        if (received != TOSK_SUCCESS) {
            status = VEK_TOSK_AQ_COMMAND_FAILED;
            continue;
        }
        // Opcode and cookie both have to match. The buffer's contents mean something to the caller
        // only once this succeeds.
        if (event.desc.opcode == ops::kMessageToVf && event.desc.cookie_high == ops::kMessageFromPf) {
            *length = event.msg_len;
            return VEK_SUCCESS;
        }
    }
    return status;
}

// `length` gives the caller's buffer size and takes the message's length.
VEK_STATUS _VekToskVfReceiveMessageFromVf(VEK_ADAPTER_HANDLE pf, void* buffer, uint16_t* length) {
    namespace ops = tosk_vf_ops;
    if (length == nullptr) return VEK_INVALID_PARAMETER;
    // A null buffer is treated as size 0, so the caller can take just the length of a message.
    const uint32_t size = buffer != nullptr ? *length : 0;
    VEK_STATUS status = VEK_NOT_IMPLEMENTED;
    for (uint32_t tries = 0; tries < ops::kMessageTries; ++tries) {
        // Waits between tries, not before the first, so a message that is already there is
        // returned without delay.
        if (tries != 0) VekDelayMilliseconds(ops::kMessageRetryMs);
        tosk_aq_desc desc = {};
        uint32_t pending = 0;
        status = VekReceiveAdminQCmd(pf, &desc, sizeof(desc), size != 0 ? static_cast<uint8_t*>(buffer) : nullptr, size,
                                     &pending);
        if (status == VEK_SUCCESS && desc.cookie_high == ops::kMessageFromVf) {
            *length = desc.datalen;
            return VEK_SUCCESS;
        }
    }
    return status;
}

VEK_STATUS _VekToskVfGetCurrentTxQueue(VEK_VF_HANDLE* vf_handle, uint32_t* queue) {
    return tosk_vf_ops::CurrentQueue(vf_handle, queue, "_VekToskVfGetCurrentTxQueue: current queue invalid. ");
}

VEK_STATUS _VekToskVfGetCurrentRxQueue(VEK_VF_HANDLE* vf_handle, uint32_t* queue) {
    return tosk_vf_ops::CurrentQueue(vf_handle, queue, "_VekToskVfGetCurrentRxQueue: current queue invalid. ");
}

// The queue number is the PF's absolute number, not an index into the VF's window, and it is not
// checked against the window here. A nonzero transmit selects the send side.
VEK_STATUS _VekToskVfEnableQueue(VEK_VF_HANDLE* vf_handle, uint32_t queue, uint32_t transmit) {
    if (vf_handle == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    return VekEnableQueue(vf_handle->Parent, queue, transmit);
}

VEK_STATUS _VekToskVfDisableQueue(VEK_VF_HANDLE* vf_handle, uint32_t queue, uint32_t transmit) {
    if (vf_handle == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    return VekDisableQueue(vf_handle->Parent, queue, transmit);
}

// Places the VF's window, makes an empty seid list for it, then sets up each queue in turn. The
// list has to exist before the loop, because the per-queue step records its VSI there. A count of
// 0 leaves an empty window without a list.
VEK_STATUS _VekToskVfAllocateTransmitResources(VEK_VF_HANDLE* vf_handle, uint32_t count, uint32_t descriptors) {
    namespace ops = tosk_vf_ops;
    VEK_TOSK_VF_INTERFACE* vf = ops::VfOf(vf_handle);
    VEK_TOSK_ADAPTER_INTERFACE* block = ops::PfBlockOf(vf_handle);
    if (vf == nullptr || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (!ops::PlaceWindow(*vf, count, block->tx_queue_count)) {
        VekMaskedDebugPrint(ops::kInitTrace,
                            "_VekToskVfAllocateTransmitResources: invalid number of LQPs to allocate\n");
        return ops::kVfResourceFailed;
    }
    // Each window queue gets a VSI of its own; their seids are kept for the free.
    ops::FreeQueueVsiSeids(*vf);
    if (count != 0) {
        vf->queue_vsi_seids = static_cast<uint16_t*>(VEK_ALLOCATE(count * sizeof(uint16_t)));
        if (vf->queue_vsi_seids == nullptr) return VEK_NOT_ENOUGH_SPACE;
        // A seid of 0 stands for a queue without a VSI; _VekToskVfSetMacAddress relies on this
        // when it chooses which VSI to address.
        std::memset(vf->queue_vsi_seids, 0, count * sizeof(uint16_t));
        // Set after the allocation succeeded, so the slot count does not promise room that is not
        // there.
        vf->queue_vsi_slots = count;
    }
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t queue = vf->first_queue; queue < vf->first_queue + count; ++queue) {
        status = VekVfAllocateTransmitResourcesPerQueue(vf_handle, queue, descriptors, 0);
    }
    return status;
}

// Adds a VSI under the VFs' VEB, steers the VF's MAC address to the queue with a filter, and then
// enables the queue. The descriptor count and the last argument are unused: no descriptor ring is
// allocated in this step.
VEK_STATUS _VekToskVfAllocateTransmitResourcesPerQueue(VEK_VF_HANDLE* vf_handle, uint32_t queue, uint32_t,
                                                       uint32_t) {
    namespace ops = tosk_vf_ops;
    VEK_TOSK_VF_INTERFACE* vf = ops::VfOf(vf_handle);
    VEK_TOSK_ADAPTER_INTERFACE* block = ops::PfBlockOf(vf_handle);
    if (vf == nullptr || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    tosk_hw* pf_hw = &block->hw;
    tosk_vsi_context& vsi = vf->vsi;
    // One context serves all queues of the VF and is overwritten for each, so it describes the VSI
    // added last. The individual seids survive in the window's list.
    std::memset(&vsi, 0, sizeof(vsi));
    vsi.pf_num = vf->hw.pf_id;
    vsi.vf_num = static_cast<uint8_t>(vf->vf_number);
    vsi.uplink_seid = block->vf_veb_seid;
    vsi.flags = 0;
    vsi.connection_type = ops::kVfConnectionType;
    // A successful add fills in vsi.seid, which the filter and the later delete need.
    if (tosk_aq_add_vsi(pf_hw, &vsi, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(ops::kInitTrace, "_VekToskVfAllocateTransmitResourcesPerQueue: VSI enablement failed\n");
        return ops::kVfResourceFailed;
    }
    if (uint16_t* slot = ops::QueueVsiSeid(*vf, queue)) *slot = vsi.seid;
    tosk_aqc_macvlan_element filter = {};
    std::memcpy(filter.mac_addr, ops::RecordOf(vf_handle)->mac_address, sizeof(filter.mac_addr));
    filter.vlan_tag = 0;
    filter.flags = ops::kAddFilterFlags;
    filter.queue_number = static_cast<uint16_t>(queue);
    // A refused filter is logged and the queue is still brought up, so success from this routine
    // does not tell that the filter is in place.
    if (tosk_aq_add_macvlan_filters(pf_hw, vsi.seid, &filter, 1, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(ops::kInitTrace,
                            "_VekToskVfAllocateTransmitResourcesPerQueue: failed to add MAC/VLAN pair\n");
    }
    if (VekVfEnableQueue(vf_handle, queue, 1) != VEK_SUCCESS) {
        VekMaskedDebugPrint(ops::kInitTrace, "_VekToskVfAllocateTransmitResourcesPerQueue: failed to enable queue");
        return ops::kVfResourceFailed;
    }
    return VEK_SUCCESS;
}

// Places the window again from its own count, replacing the one the transmit side set. Both
// directions therefore need the same count to describe the same queues, as initialization does
// with 1 and 1.
VEK_STATUS _VekToskVfAllocateReceiveResources(VEK_VF_HANDLE* vf_handle, uint32_t count, uint32_t descriptors) {
    namespace ops = tosk_vf_ops;
    VEK_TOSK_VF_INTERFACE* vf = ops::VfOf(vf_handle);
    VEK_TOSK_ADAPTER_INTERFACE* block = ops::PfBlockOf(vf_handle);
    if (vf == nullptr || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (!ops::PlaceWindow(*vf, count, block->rx_queue_count)) {
        VekMaskedDebugPrint(ops::kInitTrace,
                            "_VekToskVfAllocateReceiveResources: invalid number of LQPs to allocate\n");
        return ops::kVfResourceFailed;
    }
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t queue = vf->first_queue; queue < vf->first_queue + count; ++queue) {
        status = VekVfAllocateReceiveResourcesPerQueue(vf_handle, queue, descriptors, 0);
    }
    return status;
}

// Receive queues need no VSI or filter of their own; the transmit step has added those for the
// same queue number. What remains is the enable.
VEK_STATUS _VekToskVfAllocateReceiveResourcesPerQueue(VEK_VF_HANDLE* vf_handle, uint32_t queue, uint32_t,
                                                      uint32_t) {
    return VekVfEnableQueue(vf_handle, queue, 0);
}

VEK_STATUS _VekToskVfFreeTransmitResources(VEK_VF_HANDLE* vf_handle) {
    namespace ops = tosk_vf_ops;
    VEK_TOSK_VF_INTERFACE* vf = ops::VfOf(vf_handle);
    VEK_TOSK_ADAPTER_INTERFACE* block = ops::PfBlockOf(vf_handle);
    if (vf == nullptr || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The same limit as in PlaceWindow, since current_queue starts out equal to first_queue. One
    // queue at number 3 gives 1 + 3 = 4, which is refused on a PF with 4 queues and accepted with
    // 5.
    if (vf->queue_count + vf->current_queue >= block->tx_queue_count) {
        VekMaskedDebugPrint(ops::kInitTrace, "_VekToskVfFreeTransmitResources: invalid number of LQPs to free\n");
        return ops::kVfResourceFailed;
    }
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t queue = vf->first_queue; queue < vf->first_queue + vf->queue_count; ++queue) {
        status = VekVfFreeTransmitResourcesPerQueue(vf_handle, queue);
    }
    // Freed after the loop, because each per-queue free looks up its VSI in this list.
    ops::FreeQueueVsiSeids(*vf);
    return status;
}

VEK_STATUS _VekToskVfFreeTransmitResourcesPerQueue(VEK_VF_HANDLE* vf_handle, uint32_t queue) {
    namespace ops = tosk_vf_ops;
    VEK_TOSK_VF_INTERFACE* vf = ops::VfOf(vf_handle);
    VEK_TOSK_ADAPTER_INTERFACE* block = ops::PfBlockOf(vf_handle);
    if (vf == nullptr || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The queue has to stop before its VSI goes away. If it does not, the VSI, filter and seid are
    // all kept, so the free can be tried again.
    VEK_STATUS status = VekVfDisableQueue(vf_handle, queue, 1);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(ops::kInitTrace, "_VekToskVfFreeTransmitResourcesPerQueue: Failed to disable queue %u\n",
                            queue);
        return status;
    }
    // The queue's own VSI; outside a window, the last VSI added.
    uint16_t* slot = ops::QueueVsiSeid(*vf, queue);
    const uint16_t seid = slot != nullptr ? *slot : vf->vsi.seid;
    VEK_STATUS result = VEK_SUCCESS;
    tosk_aqc_macvlan_element filter = {};
    // The removal has to name the address the filter was added with, which is why the record keeps
    // the current one.
    std::memcpy(filter.mac_addr, ops::RecordOf(vf_handle)->mac_address, sizeof(filter.mac_addr));
    filter.flags = ops::kRemoveFilterFlags;
    if (tosk_aq_remove_macvlan_filters(&block->hw, seid, &filter, 1, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(ops::kInitTrace,
                            "_VekToskVfFreeTransmitResourcesPerQueue: failed to remove MAC/VLAN filter.\n");
        // The failure is remembered but the VSI is still deleted, so a filter that will not go
        // does not keep the VSI alive.
        result = ops::kVfResourceFailed;
    }
    if (tosk_aq_delete_element(&block->hw, seid, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(ops::kInitTrace, "_VekToskVfFreeTransmitResourcesPerQueue: failed to delete VSI.\n");
        return ops::kVfResourceFailed;
    }
    // Marks the queue as having no VSI, which keeps the deleted seid from being used again.
    if (slot != nullptr) *slot = 0;
    // The shared context may describe this same VSI. Clearing it keeps the fallback for queues
    // outside the window from picking a deleted seid; if it describes another VSI, it stays.
    if (vf->vsi.seid == seid) std::memset(&vf->vsi, 0, sizeof(vf->vsi));
    return result;
}

VEK_STATUS _VekToskVfFreeReceiveResources(VEK_VF_HANDLE* vf_handle) {
    namespace ops = tosk_vf_ops;
    VEK_TOSK_VF_INTERFACE* vf = ops::VfOf(vf_handle);
    VEK_TOSK_ADAPTER_INTERFACE* block = ops::PfBlockOf(vf_handle);
    if (vf == nullptr || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The same bound as on the transmit side, against the PF's receive queue count.
    if (vf->queue_count + vf->current_queue >= block->rx_queue_count) return ops::kVfResourceFailed;
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t queue = vf->first_queue; queue < vf->first_queue + vf->queue_count; ++queue) {
        status = VekVfFreeReceiveResourcesPerQueue(vf_handle, queue);
        // A queue that will not stop is logged and the loop goes on, so the remaining queues still
        // get their disable.
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(ops::kInitTrace, "_VekToskVfFreeReceiveResources: Failed to free RX Queue #%u\n",
                                queue);
        }
    }
    return status;
}

VEK_STATUS _VekToskVfFreeReceiveResourcesPerQueue(VEK_VF_HANDLE* vf_handle, uint32_t queue) {
    return VekVfDisableQueue(vf_handle, queue, 0);
}

void _VekToskFillVfSlots(VEK_ADAPTER_HANDLE pf) {
    VEK_PRIVATE_ADAPTER_FUNCTIONS* table = pf != nullptr ? pf->PrivateFunctions : nullptr;
    // An adapter without a function table is left as it is, with no error to the caller.
    // _VekToskVfSetMacAddress has no slot among those filled below.
    if (table == nullptr) return;
    table->VfInitializeAdapter = _VekToskVfInitializeAdapter;
    table->VfReleaseAdapter = _VekToskVfReleaseAdapter;
    table->VfInitializeAdminQ = _VekToskVfInitializeAdminQ;
    table->VfShutdownAdminQ = _VekToskVfShutdownAdminQ;
    table->VfClearSendAdminQ = _VekToskVfClearSendAdminQ;
    table->VfSendMessageToPf = _VekToskVfSendMessageToPf;
    table->VfReceiveMessageFromVf = _VekToskVfReceiveMessageFromVf;
    table->VfSendMessageToVf = _VekToskVfSendMessageToVf;
    table->VfReceiveMessageFromPf = _VekToskVfReceiveMessageFromPf;
    table->VfGetCurrentTxQueue = _VekToskVfGetCurrentTxQueue;
    table->VfGetCurrentRxQueue = _VekToskVfGetCurrentRxQueue;
    table->VfReset = _VekToskVfReset;
    table->VfEnableQueue = _VekToskVfEnableQueue;
    table->VfDisableQueue = _VekToskVfDisableQueue;
    table->VfAllocateTransmitResources = _VekToskVfAllocateTransmitResources;
    table->VfAllocateTransmitResourcesPerQueue = _VekToskVfAllocateTransmitResourcesPerQueue;
    table->VfAllocateReceiveResources = _VekToskVfAllocateReceiveResources;
    table->VfAllocateReceiveResourcesPerQueue = _VekToskVfAllocateReceiveResourcesPerQueue;
    table->VfFreeTransmitResources = _VekToskVfFreeTransmitResources;
    table->VfFreeTransmitResourcesPerQueue = _VekToskVfFreeTransmitResourcesPerQueue;
    table->VfFreeReceiveResources = _VekToskVfFreeReceiveResources;
    table->VfFreeReceiveResourcesPerQueue = _VekToskVfFreeReceiveResourcesPerQueue;
}

// Swaps the MAC filter on the VSI of each window queue, old address out and new one in. With an
// empty window it just stores the address, and the next transmit set-up builds its filters from
// it.
VEK_STATUS _VekToskVfSetMacAddress(VEK_VF_HANDLE* vf_handle, const uint8_t* mac_address) {
    namespace ops = tosk_vf_ops;
    VEK_TOSK_VF_INTERFACE* vf = ops::VfOf(vf_handle);
    VEK_TOSK_ADAPTER_INTERFACE* block = ops::PfBlockOf(vf_handle);
    if (vf == nullptr || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (mac_address == nullptr) return VEK_INVALID_PARAMETER;
    uint8_t* held = ops::RecordOf(vf_handle)->mac_address;
    for (uint32_t queue = vf->first_queue; queue < vf->first_queue + vf->queue_count; ++queue) {
        const uint16_t* slot = ops::QueueVsiSeid(*vf, queue);
        // A queue without a slot, or with a seid of 0 in it, falls back to the VSI added last.
        const uint16_t seid = slot != nullptr && *slot != 0 ? *slot : vf->vsi.seid;
        tosk_aqc_macvlan_element old_filter = {};
        std::memcpy(old_filter.mac_addr, held, sizeof(old_filter.mac_addr));
        old_filter.flags = ops::kRemoveFilterFlags;
        // The old filter goes first, and any refusal ends the swap at that queue with the stored
        // address unchanged.
        if (tosk_aq_remove_macvlan_filters(&block->hw, seid, &old_filter, 1, nullptr) != TOSK_SUCCESS) {
            return ops::kVfResourceFailed;
        }
        tosk_aqc_macvlan_element filter = {};
        std::memcpy(filter.mac_addr, mac_address, sizeof(filter.mac_addr));
        filter.flags = ops::kAddFilterFlags;
        filter.queue_number = static_cast<uint16_t>(queue);
        if (tosk_aq_add_macvlan_filters(&block->hw, seid, &filter, 1, nullptr) != TOSK_SUCCESS) {
            return ops::kVfResourceFailed;
        }
    }
    // Stored after the loop, because each pass still needs the old address for its removal. The 6
    // is the length of an Ethernet address in bytes.
    std::memcpy(held, mac_address, 6);
    return VEK_SUCCESS;
}

}  // extern "C"
