// The public operations on an open adapter: one wrapper per operation slot,
// generated from the slot table where the wrapper only checks and forwards, and
// written out here where the operation adds behaviour of its own (queue checks,
// current-queue forms, flash read fallbacks, offload-mode bookkeeping, PHY
// interface ownership, default answers). Also the accessors of adapter settings
// that need no slot (the wait deadline among them), and the allocation of the
// adapter structure.
#include <cstddef>
#include <cstring>

#include "vek_pci.h"
#include "vek_adapter.h"
#include "vek_device.h"
#include "vek_os.h"

// Every row's member sits at its slot number, so the slot numbers used across
// the system index the table as written.
#define VEK_CHECK_SLOT_ORDER(slot, op, wrapper, result, params, args, kind, rule, check)          \
    static_assert(offsetof(VEK_ADAPTER_FUNCTIONS, op) == ((slot)-VEK_FIRST_SLOT) * sizeof(void*), \
                  #op " sits at slot " #slot);
// The table is expanded once here into one static_assert per row. The row for VEK_FIRST_SLOT must
// sit at offset 0, the next slot at one pointer size, and so on. A member inserted into
// VEK_ADAPTER_FUNCTIONS without moving the slot numbers behind it therefore stops the build
// instead of sending calls to the wrong operation.
VEK_ADAPTER_SLOT_TABLE(VEK_CHECK_SLOT_ORDER)
#undef VEK_CHECK_SLOT_ORDER

namespace {

// The count of rows of the table, checked against the number of slots.
#define VEK_COUNT_ROW(slot, op, wrapper, result, params, args, kind, rule, check) +1
// Each row expands to "+1", so three rows would give 0 +1 +1 +1 = 3. The leading 0 keeps the
// expression valid even for an empty table.
constexpr int kSlotRows = 0 VEK_ADAPTER_SLOT_TABLE(VEK_COUNT_ROW);
#undef VEK_COUNT_ROW
// The offset checks above look only at rows that exist, so a member without a row would pass them.
// Comparing the count catches that case.
static_assert(kSlotRows == VEK_ADAPTER_FUNCTION_COUNT, "the slot table has one row per slot");

// The comparison is strict because queues are numbered from 0: with a count of 4, queues 0 to 3
// pass and 4 fails. A count of 0 lets no queue through.
bool IsQueueBelow(uint32_t queue, uint32_t count) { return queue < count; }

// Reads `width` bytes of flash one by one, the first byte in the lowest bits.
// Nothing is stored unless every read succeeds.
VEK_STATUS AssembleFromFlashBytes(VEK_ADAPTER_HANDLE handle, uint32_t offset, unsigned width, uint32_t* value) {
    // Collecting into a local keeps the caller's value untouched until the last byte has been
    // read. The width must not exceed 4, since a fifth byte would need a shift by 32, which is
    // undefined for a 32-bit value.
    uint32_t assembled = 0;
    for (unsigned index = 0; index < width; ++index) {
        uint8_t byte = 0;
        // The bytes go through the public byte read, so its own handle and slot checks apply, and
        // the first failure ends the loop with that status.
        const VEK_STATUS status = VekReadFlash8(handle, offset + index, &byte);
        if (status != VEK_SUCCESS) return status;
        // The cast comes before the shift so that the top byte is shifted as unsigned. Bytes 0x78,
        // 0x56, 0x34, 0x12 at rising offsets give 0x12345678.
        assembled |= static_cast<uint32_t>(byte) << (8 * index);
    }
    *value = assembled;
    return VEK_SUCCESS;
}

// The MSI-X table's size from the family, checked before any table access.
VEK_STATUS CheckMsixIndex(VEK_ADAPTER_HANDLE handle, uint32_t index) {
    const uint32_t size = VekGetMsixMemorySize(handle);
    // A size of 0 is taken to mean that there is no table to reach, which is answered differently
    // from an index that is too large.
    if (size == 0) return VEK_NOT_IMPLEMENTED;
    // The index counts 32-bit words while the size is in bytes. For a 64-byte table, index 15
    // gives 60 and passes, and index 16 gives 64 and is refused. The product is formed in 64 bits
    // because 0x40000000 * 4 would wrap to 0 in 32 bits and look valid.
    if (static_cast<uint64_t>(index) * 4u >= size) return VEK_INVALID_PARAMETER;
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// ---- Wrappers generated from the slot table -------------------------------------

#define VEK_DEFINE_G(slot, op, wrapper, result, params, args, rule, check)          \
    result wrapper params {                                                         \
        if (!VEK_HANDLE_VALID(handle)) return (result)(VEK_RULE_BAD(rule));         \
        if (!(VEK_CHECK_COND(check))) return (result)(VEK_CHECK_FAIL(check));       \
        if (handle->Functions.op == nullptr) return (result)(VEK_RULE_EMPTY(rule)); \
        return handle->Functions.op args;                                           \
    }
// Rows of kind H and N produce no code here. A row of kind H has to be given its wrapper by hand,
// and a row of kind G must not have one as well, or the function would be defined twice.
#define VEK_DEFINE_H(slot, op, wrapper, result, params, args, rule, check)
#define VEK_DEFINE_N(slot, op, wrapper, result, params, args, rule, check)
// The kind column is pasted onto the macro name, so it must be exactly G, H or N. Another letter
// would name a macro that does not exist, and the build would fail.
#define VEK_DEFINE_WRAPPER(slot, op, wrapper, result, params, args, kind, rule, check) \
    VEK_DEFINE_##kind(slot, op, wrapper, result, params, args, rule, check)
// The generated wrappers test in a fixed order: the handle, then the row's own condition, then the
// slot. The handle has to come first because the slot is read through it, and a bad argument is
// answered before a missing operation. The params column must call the adapter parameter "handle",
// since the macro body uses that name.
VEK_ADAPTER_SLOT_TABLE(VEK_DEFINE_WRAPPER)
#undef VEK_DEFINE_WRAPPER
#undef VEK_DEFINE_G
#undef VEK_DEFINE_H
#undef VEK_DEFINE_N

// ---- Queue-checked transmit and receive -----------------------------------------

// The queue must be one the family has; without a queue-count slot there is
// one queue of each kind, so queue 0 always passes.
#define VEK_TX_QUEUE_OK(handle, queue) IsQueueBelow((queue), VekGetTxQueueCount(handle))
#define VEK_RX_QUEUE_OK(handle, queue) IsQueueBelow((queue), VekGetRxQueueCount(handle))

VEK_STATUS VekTransmitDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet, uint32_t packet_size,
                                  uint32_t* descriptor_status) {
    // The handle test must stay on the left: the queue count is asked of the adapter only once the
    // handle is known to be valid. A queue out of range gets the same status as a bad handle, so
    // callers cannot tell the two apart by the code.
    if (!VEK_HANDLE_VALID(handle) || !VEK_TX_QUEUE_OK(handle, queue)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.TransmitDataOnQueue == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.TransmitDataOnQueue(handle, queue, packet, packet_size, descriptor_status);
}

// The confirming form adds one thing to the plain transmit, a time limit in milliseconds that is
// settled here before the family is called.
VEK_STATUS VekTransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet,
                                            uint32_t packet_size, uint32_t timeout_ms, uint32_t* descriptor_status) {
    if (!VEK_HANDLE_VALID(handle) || !VEK_TX_QUEUE_OK(handle, queue)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.TransmitDataOnQueueAndConfirm == nullptr) return VEK_NOT_IMPLEMENTED;
    // A timeout of 0 stands for the default, not for no waiting. Replacing it here means the
    // family's slot is not handed a 0 by this wrapper unless the default itself is 0.
    if (timeout_ms == 0) timeout_ms = VEK_DEFAULT_CONFIRM_TIMEOUT_MS;
    return handle->Functions.TransmitDataOnQueueAndConfirm(handle, queue, packet, packet_size, timeout_ms,
                                                           descriptor_status);
}

VEK_STATUS VekTransmitDataAndDescOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet,
                                                   uint32_t packet_size, uint32_t timeout_ms,
                                                   uint32_t* descriptor_status, void* descriptor) {
    // The descriptor pointer is passed on as it came. Its layout is a matter between the caller
    // and the family, so this layer only vouches for the handle and the queue.
    if (!VEK_HANDLE_VALID(handle) || !VEK_TX_QUEUE_OK(handle, queue)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.TransmitDataAndDescOnQueueAndConfirm == nullptr) return VEK_NOT_IMPLEMENTED;
    // This uses the same rule as VekTransmitDataOnQueueAndConfirm, so 0 means the same wait in
    // both calls.
    if (timeout_ms == 0) timeout_ms = VEK_DEFAULT_CONFIRM_TIMEOUT_MS;
    return handle->Functions.TransmitDataAndDescOnQueueAndConfirm(handle, queue, packet, packet_size, timeout_ms,
                                                                  descriptor_status, descriptor);
}

VEK_STATUS VekTransmitDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor) {
    // Here the caller supplies only a descriptor, with no packet and no status output, but the
    // queue still has to pass the transmit count.
    if (!VEK_HANDLE_VALID(handle) || !VEK_TX_QUEUE_OK(handle, queue)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.TransmitDescriptorOnQueue == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.TransmitDescriptorOnQueue(handle, queue, descriptor);
}

VEK_STATUS VekReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* size,
                                 uint32_t* descriptor_status) {
    // Receive operations are measured against the receive count. The two counts are asked for
    // separately, so a queue number that is good for transmit may be refused here.
    if (!VEK_HANDLE_VALID(handle) || !VEK_RX_QUEUE_OK(handle, queue)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.ReceiveDataOnQueue == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.ReceiveDataOnQueue(handle, queue, buffer, size, descriptor_status);
}

VEK_STATUS VekReceiveDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer,
                                              uint32_t* size, uint32_t* descriptor_status, void* descriptor) {
    // The checks match VekReceiveDataOnQueue. The only addition is the descriptor pointer, which
    // goes to a slot of its own, so a family can offer one form without the other.
    if (!VEK_HANDLE_VALID(handle) || !VEK_RX_QUEUE_OK(handle, queue)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.ReceiveDataAndDescriptorOnQueue == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.ReceiveDataAndDescriptorOnQueue(handle, queue, buffer, size, descriptor_status,
                                                             descriptor);
}

VEK_STATUS VekGetTransmitResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    if (!VEK_HANDLE_VALID(handle) || !VEK_TX_QUEUE_OK(handle, queue)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.GetTransmitResourceCountOnQueue == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.GetTransmitResourceCountOnQueue(handle, queue, count);
}

VEK_STATUS VekGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    // The handle, the queue and the output pointer share one answer here, VEK_INVALID_PARAMETER,
    // where the transmit counterpart answers a bad handle or queue with
    // VEK_INVALID_ADAPTER_HANDLE. VekFlushReceiveQueue tests only for success, so either code
    // would stop it.
    if (!VEK_HANDLE_VALID(handle) || !VEK_RX_QUEUE_OK(handle, queue) || count == nullptr) {
        return VEK_INVALID_PARAMETER;
    }
    if (handle->Functions.GetReceiveResourceCountOnQueue == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.GetReceiveResourceCountOnQueue(handle, queue, count);
}

VEK_STATUS VekTransmitDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet,
                                               uint32_t packet_size, uint32_t* descriptor_status, void* descriptor) {
    // This operation has a slot separate from the confirming form above, and it takes no timeout,
    // so no default is filled in.
    if (!VEK_HANDLE_VALID(handle) || !VEK_TX_QUEUE_OK(handle, queue)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.TransmitDataAndDescriptorOnQueue == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.TransmitDataAndDescriptorOnQueue(handle, queue, packet, packet_size, descriptor_status,
                                                              descriptor);
}

VEK_STATUS VekTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t buffer_size,
                              uint32_t packet_size, uint32_t* count) {
    // The count pointer is required and is tested before the slot, so a null one is reported even
    // for a family that lacks the operation. The relation between buffer_size and packet_size is
    // not tested here, unlike in VekLoadPackets.
    if (!VEK_HANDLE_VALID(handle) || !VEK_TX_QUEUE_OK(handle, queue) || count == nullptr) {
        return VEK_INVALID_PARAMETER;
    }
    if (handle->Functions.TransmitPackets == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.TransmitPackets(handle, queue, buffer, buffer_size, packet_size, count);
}

// ---- Current-queue forms: the queue the family says is current, unchecked --------

VEK_STATUS VekTransmitData(VEK_ADAPTER_HANDLE handle, uint8_t* packet, uint32_t packet_size,
                           uint32_t* descriptor_status) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The current-queue form has no slot of its own. It borrows the per-queue slot, so a family
    // that fills TransmitDataOnQueue serves both forms at once.
    if (handle->Functions.TransmitDataOnQueue == nullptr) return VEK_NOT_IMPLEMENTED;
    // The current queue is asked for on each call and is not kept here, so a change of queue takes
    // effect with the next packet.
    return handle->Functions.TransmitDataOnQueue(handle, VekGetCurrentTxQueue(handle), packet, packet_size,
                                                 descriptor_status);
}

VEK_STATUS VekTransmitDataAndConfirm(VEK_ADAPTER_HANDLE handle, uint8_t* packet, uint32_t packet_size,
                                     uint32_t timeout_ms, uint32_t* descriptor_status) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.TransmitDataOnQueueAndConfirm == nullptr) return VEK_NOT_IMPLEMENTED;
    // The 0 timeout is replaced in this form too, because the call goes straight to the slot and
    // does not pass through VekTransmitDataOnQueueAndConfirm.
    if (timeout_ms == 0) timeout_ms = VEK_DEFAULT_CONFIRM_TIMEOUT_MS;
    return handle->Functions.TransmitDataOnQueueAndConfirm(handle, VekGetCurrentTxQueue(handle), packet, packet_size,
                                                           timeout_ms, descriptor_status);
}

VEK_STATUS VekTransmitDescriptor(VEK_ADAPTER_HANDLE handle, void* descriptor) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.TransmitDescriptorOnQueue == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.TransmitDescriptorOnQueue(handle, VekGetCurrentTxQueue(handle), descriptor);
}

VEK_STATUS VekTransmitDataAndDescriptor(VEK_ADAPTER_HANDLE handle, uint8_t* packet, uint32_t packet_size,
                                        uint32_t* descriptor_status, void* descriptor) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.TransmitDataAndDescriptorOnQueue == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.TransmitDataAndDescriptorOnQueue(handle, VekGetCurrentTxQueue(handle), packet, packet_size,
                                                              descriptor_status, descriptor);
}

VEK_STATUS VekGetTransmitResourceCount(VEK_ADAPTER_HANDLE handle, uint32_t* count) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.GetTransmitResourceCountOnQueue == nullptr) return VEK_NOT_IMPLEMENTED;
    // The answer describes the queue that is current at this moment. After a switch of queue, an
    // earlier count no longer applies.
    return handle->Functions.GetTransmitResourceCountOnQueue(handle, VekGetCurrentTxQueue(handle), count);
}

VEK_STATUS VekReceiveData(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size, uint32_t* descriptor_status) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.ReceiveDataOnQueue == nullptr) return VEK_NOT_IMPLEMENTED;
    // The receive side keeps its own current queue, asked through VekGetCurrentRxQueue, so
    // switching the transmit queue through VekSetCurrentTxQueue is a separate step.
    return handle->Functions.ReceiveDataOnQueue(handle, VekGetCurrentRxQueue(handle), buffer, size, descriptor_status);
}

VEK_STATUS VekReceiveDataAndDescriptor(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                       uint32_t* descriptor_status, void* descriptor) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.ReceiveDataAndDescriptorOnQueue == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.ReceiveDataAndDescriptorOnQueue(handle, VekGetCurrentRxQueue(handle), buffer, size,
                                                             descriptor_status, descriptor);
}

VEK_STATUS VekGetReceiveResourceCount(VEK_ADAPTER_HANDLE handle, uint32_t* count) {
    // A null count and a bad handle give the same status, as in the per-queue form.
    if (!VEK_HANDLE_VALID(handle) || count == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.GetReceiveResourceCountOnQueue == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.GetReceiveResourceCountOnQueue(handle, VekGetCurrentRxQueue(handle), count);
}

// Receives and drops what waits on the queue, at most as many packets as were
// waiting when it started.
void VekFlushReceiveQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    uint32_t first_count = 0;
    // This first call also serves as the check of the handle and the queue: if either is bad, the
    // count fails and nothing is received.
    if (VekGetReceiveResourceCountOnQueue(handle, queue, &first_count) != VEK_SUCCESS) return;
    // The starting count bounds the loop, so it ends even when new packets arrive as fast as old
    // ones are dropped. With 3 waiting at the start, at most 3 are received, and later arrivals
    // may be left on the queue.
    for (uint32_t round = 0; round < first_count; ++round) {
        uint32_t waiting = 0;
        // The count is read again before each receive, so the loop stops early if the queue has
        // already run empty.
        if (VekGetReceiveResourceCountOnQueue(handle, queue, &waiting) != VEK_SUCCESS || waiting == 0) return;
        // The null pointers ask for no data, size or status back. A receive that fails ends the
        // flush, as repeating it might not make progress.
        if (VekReceiveDataOnQueue(handle, queue, nullptr, nullptr, nullptr) != VEK_SUCCESS) return;
    }
}

// Loads buffer_size / packet_size copies of the packet into the queue.
VEK_STATUS VekLoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t buffer_size,
                          uint32_t packet_size, uint32_t* count) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    if (!VEK_TX_QUEUE_OK(handle, queue)) return VEK_INVALID_PARAMETER;
    if (count == nullptr || buffer == nullptr) return VEK_INVALID_PARAMETER;
    // A packet_size of 0 must be refused before the remainder below is taken, because dividing by
    // zero is undefined.
    if (buffer_size < packet_size || buffer_size == 0 || packet_size == 0) return VEK_INVALID_PARAMETER;
    // Starting from 0 means that if no maximum were stored, the size test below would refuse the
    // packet instead of comparing with an unset value.
    uint32_t max_packet_size = 0;
    VekGetMaxPacketSize(handle, &max_packet_size);
    // The buffer must hold a whole number of packets. A 256-byte buffer with 64-byte packets
    // passes and stands for 4 copies, while 250 bytes leave a remainder of 58 and are refused.
    if (packet_size > max_packet_size || buffer_size % packet_size != 0) return VEK_INVALID_PARAMETER;
    if (handle->Functions.LoadPackets == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.LoadPackets(handle, queue, buffer, buffer_size, packet_size, count);
}

// The family recomputes its maximum first when it can; the stored maximum is
// the answer either way.
VEK_STATUS VekGetMaxPacketSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (!VEK_HANDLE_VALID(handle) || size == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The slot is called for its effect on the adapter. Its computed output and its status are
    // both dropped, so a family that wants a new maximum reported must store it in
    // MaximumPacketSize.
    if (handle->Functions.CalculateMaxPacketSize != nullptr) {
        uint32_t computed = 0;
        handle->Functions.CalculateMaxPacketSize(handle, &computed);
    }
    *size = handle->MaximumPacketSize;
    return VEK_SUCCESS;
}

// ---- Queue selection: a family without queues still has queue 0 --------------------

VEK_STATUS VekSetCurrentTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.SetCurrentTxQueue != nullptr) {
        const VEK_STATUS status = handle->Functions.SetCurrentTxQueue(handle, queue);
        // A slot that answers VEK_NOT_IMPLEMENTED is treated like an empty slot and falls through
        // to the default. Any other status, including an error, is final.
        if (status != VEK_NOT_IMPLEMENTED) return status;
    }
    // With only one queue there is nothing to select, so choosing queue 0 succeeds without
    // touching the adapter. Another queue number cannot be honoured and is reported as such.
    return queue == 0 ? VEK_SUCCESS : VEK_NOT_IMPLEMENTED;
}

VEK_STATUS VekSetCurrentRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.SetCurrentRxQueue != nullptr) {
        const VEK_STATUS status = handle->Functions.SetCurrentRxQueue(handle, queue);
        // This is the same rule as for the transmit queue: only VEK_NOT_IMPLEMENTED leads on to
        // the queue 0 default.
        if (status != VEK_NOT_IMPLEMENTED) return status;
    }
    return queue == 0 ? VEK_SUCCESS : VEK_NOT_IMPLEMENTED;
}

VEK_STATUS VekGetTxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.GetTxControlStructureForQueue != nullptr) {
        const VEK_STATUS status = handle->Functions.GetTxControlStructureForQueue(handle, queue, record);
        if (status != VEK_NOT_IMPLEMENTED) return status;
    }
    // For queue 0 the adapter-wide form can answer instead. For a higher queue it would describe
    // the wrong one, so the call is refused.
    return queue == 0 ? VekGetTxControlStructure(handle, record) : VEK_NOT_IMPLEMENTED;
}

VEK_STATUS VekGetRxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.GetRxControlStructureForQueue != nullptr) {
        const VEK_STATUS status = handle->Functions.GetRxControlStructureForQueue(handle, queue, record);
        if (status != VEK_NOT_IMPLEMENTED) return status;
    }
    // The receive side falls back in the same way, through its own adapter-wide call.
    return queue == 0 ? VekGetRxControlStructure(handle, record) : VEK_NOT_IMPLEMENTED;
}

// ---- Flash reads: a family that cannot read wider units gets them byte by byte -----

VEK_STATUS VekReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    // An empty slot ends the call here. The byte-by-byte path is reserved for a family that has
    // the operation but rejects the offset.
    if (handle->Functions.ReadFlash32 == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.ReadFlash32(handle, offset, value);
    // Only VEK_FLASH_INDEX_OUT_OF_RANGE leads to the byte reads. Success and other failures go
    // back as they are, so a real read error is not hidden by a second attempt.
    if (status != VEK_FLASH_INDEX_OUT_OF_RANGE) return status;
    // Four byte reads cover offset to offset + 3. If one of them fails, its status is returned in
    // place of the out-of-range answer.
    return AssembleFromFlashBytes(handle, offset, 4, value);
}

VEK_STATUS VekReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.ReadFlash16 == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.ReadFlash16(handle, offset, value);
    if (status != VEK_FLASH_INDEX_OUT_OF_RANGE) return status;
    // The helper stores a full 32-bit value, so it needs a local of that size. Handing it the
    // caller's 16-bit variable would overwrite the two bytes behind it.
    uint32_t assembled = 0;
    const VEK_STATUS read = AssembleFromFlashBytes(handle, offset, 2, &assembled);
    // The caller's value is set only after both bytes were read. Only the low 16 bits can be set
    // at this point, so the cast loses nothing.
    if (read == VEK_SUCCESS) *value = static_cast<uint16_t>(assembled);
    return read;
}

// ---- MSI and MSI-X ---------------------------------------------------------------

VEK_STATUS VekReadMsixMemory32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The range is checked before the value pointer and the slot, so an adapter without a table
    // answers VEK_NOT_IMPLEMENTED whatever the other arguments are.
    const VEK_STATUS range = CheckMsixIndex(handle, index);
    if (range != VEK_SUCCESS) return range;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.ReadMsixMemory32 == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.ReadMsixMemory32(handle, index, value);
}

VEK_STATUS VekWriteMsixMemory32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Writes obey the same limit as reads, and the index counts 32-bit words here as well.
    const VEK_STATUS range = CheckMsixIndex(handle, index);
    if (range != VEK_SUCCESS) return range;
    if (handle->Functions.WriteMsixMemory32 == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.WriteMsixMemory32(handle, index, value);
}

VEK_STATUS VekGetMsiCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capability_offset, BOOLEAN* present) {
    // The pointers are tested before the handle, so a null output is reported as a parameter error
    // even when the handle is bad too.
    if (capability_offset == nullptr || present == nullptr) return VEK_INVALID_PARAMETER;
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.GetMsiCapabilities != nullptr) {
        const VEK_STATUS status = handle->Functions.GetMsiCapabilities(handle, capability_offset, present);
        // A family that answers here is responsible for both outputs. When it declines, they are
        // cleared below, so the caller reads "not present" with offset 0 and not leftover values.
        if (status != VEK_NOT_IMPLEMENTED) return status;
    }
    *capability_offset = 0;
    *present = FALSE;
    return VEK_NOT_IMPLEMENTED;
}

VEK_STATUS VekGetMsiXCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* interrupt_mask, uint64_t* table_bar_address,
                                  uint32_t* table_offset, uint32_t* capability_offset, BOOLEAN* present) {
    // All five outputs are required, because the default path below writes each of them without a
    // further test.
    if (interrupt_mask == nullptr || table_bar_address == nullptr || table_offset == nullptr ||
        capability_offset == nullptr || present == nullptr || !VEK_HANDLE_VALID(handle)) {
        return VEK_INVALID_PARAMETER;
    }
    if (handle->Functions.GetMsiXCapabilities != nullptr) {
        const VEK_STATUS status = handle->Functions.GetMsiXCapabilities(handle, interrupt_mask, table_bar_address,
                                                                        table_offset, capability_offset, present);
        // After VEK_NOT_IMPLEMENTED, anything the slot may have stored is overwritten by the zeros
        // below, so the caller does not see a half-filled answer.
        if (status != VEK_NOT_IMPLEMENTED) return status;
    }
    *interrupt_mask = 0;
    *table_bar_address = 0;
    *table_offset = 0;
    *capability_offset = 0;
    *present = FALSE;
    return VEK_NOT_IMPLEMENTED;
}

// Every output given reads 1 unless the family answers.
VEK_STATUS VekGetNoOfQuplexPoolsSupported(VEK_ADAPTER_HANDLE handle, uint32_t* pool_count, uint32_t* queues_per_pool,
                                          uint8_t* flag) {
    // The outputs are optional and are filled before the handle is looked at, so they hold 1 even
    // after a call with a bad handle. A slot that writes only some of them leaves the others at 1.
    if (pool_count != nullptr) *pool_count = 1;
    if (queues_per_pool != nullptr) *queues_per_pool = 1;
    if (flag != nullptr) *flag = 1;
    if (!VEK_HANDLE_VALID(handle) || handle->Functions.GetNoOfQuplexPoolsSupported == nullptr) return 0;
    return handle->Functions.GetNoOfQuplexPoolsSupported(handle, pool_count, queues_per_pool, flag);
}

// ---- Offload mode ---------------------------------------------------------------

// The current mode changes only when the family accepted the new one; a family
// that refuses leaves no mode set.
VEK_STATUS VekSetOffloadMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    // There are two cases with nothing to do: switching off modes on an adapter that has none, and
    // asking for the mode already set. Both succeed without calling the family, so setting the
    // same mode again does not reprogram anything.
    if ((mode == 0 && handle->OffloadCapabilities == 0) || mode == handle->CurrentOffloadMode) return VEK_SUCCESS;
    // Each requested bit must be among the capabilities. With capabilities 0x5, a request for 0x3
    // leaves bit 0x2 over and is refused, and the current mode stays as it was. Mode 0 passes,
    // which is how an active mode is switched off.
    if ((mode & ~handle->OffloadCapabilities) != 0) return VEK_INVALID_PARAMETER;
    if (handle->Functions.SetOffloadMode == nullptr) {
        handle->CurrentOffloadMode = 0;
        return VEK_NOT_IMPLEMENTED;
    }
    const VEK_STATUS status = handle->Functions.SetOffloadMode(handle, mode);
    // A refusal records 0 and not the earlier mode, so asking for that earlier mode again reaches
    // the family instead of being answered by the shortcut above.
    handle->CurrentOffloadMode = status == VEK_SUCCESS ? mode : 0;
    return status;
}

VEK_STATUS VekSetHwDcbArbiterConfiguration(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, void* configuration) {
    constexpr uint32_t kDcbOffloadMode = 0x100000u;
    if (!VEK_HANDLE_VALID(handle) || configuration == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.SetHwDcbArbiterConfiguration == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.SetHwDcbArbiterConfiguration(handle, enable, configuration);
    // The offload mode follows only after the family has taken the configuration. The value 1 asks
    // for the DCB mode and other values ask for mode 0. The capability test in VekSetOffloadMode
    // applies, and its result is not passed on: the caller gets the status of the arbiter call.
    if (status == VEK_SUCCESS) VekSetOffloadMode(handle, enable == 1 ? kDcbOffloadMode : 0);
    return status;
}

uint32_t VekGetOffloadCapabilities(VEK_ADAPTER_HANDLE handle) {
    return VEK_HANDLE_VALID(handle) ? handle->OffloadCapabilities : 0;
}

uint32_t VekGetOffloadMode(VEK_ADAPTER_HANDLE handle) {
    return VEK_HANDLE_VALID(handle) ? handle->CurrentOffloadMode : 0;
}

BOOLEAN VekIsOffloadModeSupported(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    if (!VEK_HANDLE_VALID(handle)) return FALSE;
    // Every requested bit has to be supported. With capabilities 0x5, mode 0x4 is supported and
    // 0x6 is not. Mode 0 asks for nothing and so gives TRUE on a valid handle.
    return (mode & handle->OffloadCapabilities) == mode ? TRUE : FALSE;
}

BOOLEAN VekIsOffloadModeEnabled(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    if (!VEK_HANDLE_VALID(handle)) return FALSE;
    // The test is the same but against the mode now set, so a combined mode counts as enabled only
    // when all of its bits are on.
    return (mode & handle->CurrentOffloadMode) == mode ? TRUE : FALSE;
}

// ---- PHY interface ownership and external-PHY NVM descriptions -----------------------

VEK_STATUS VekAcquirePhyInterfaceOwnership(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Ownership is a flag and not a count. A second acquire succeeds without calling the family,
    // and a single release then gives the interface up, so nested users must arrange among
    // themselves who releases.
    if (handle->PhyInterfaceOwned) return VEK_SUCCESS;
    if (handle->Functions.AcquirePhyInterfaceOwnership == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.AcquirePhyInterfaceOwnership(handle);
    // The flag is set only on success, so after a failed acquire the next attempt goes to the
    // family again.
    if (status == VEK_SUCCESS) handle->PhyInterfaceOwned = TRUE;
    return status;
}

VEK_STATUS VekReleasePhyInterfaceOwnership(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Releasing what is not held counts as success, which lets clean-up code call this without
    // asking first.
    if (!handle->PhyInterfaceOwned) return VEK_SUCCESS;
    if (handle->Functions.ReleasePhyInterfaceOwnership == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.ReleasePhyInterfaceOwnership(handle);
    // If the family fails to release, the flag stays set and a later call tries once more.
    if (status == VEK_SUCCESS) handle->PhyInterfaceOwned = FALSE;
    return status;
}

// Once detected, a description is not asked of the family again.
VEK_STATUS VekDetectPhyEeprom(VEK_ADAPTER_HANDLE handle, VEK_PHY_EEPROM_INFO* description) {
    if (!VEK_HANDLE_VALID(handle) || description == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = VEK_SUCCESS;
    // This wrapper does not set Detected itself. Until the record in the adapter carries that
    // mark, each call goes to the family again.
    if (!handle->PhyEepromInfo.Detected) {
        status = handle->Functions.DetectPhyEeprom != nullptr ? handle->Functions.DetectPhyEeprom(handle, description)
                                                              : VEK_NOT_IMPLEMENTED;
    }
    *description = handle->PhyEepromInfo;
    // The caller's description has just been overwritten with the adapter's stored record,
    // whatever the status. A slot therefore has to fill PhyEepromInfo in the adapter, since what
    // it writes through the pointer alone is lost.
    return status;
}

VEK_STATUS VekDetectPhyFlash(VEK_ADAPTER_HANDLE handle, VEK_PHY_FLASH_INFO* description) {
    if (!VEK_HANDLE_VALID(handle) || description == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = VEK_SUCCESS;
    // The flash follows the same scheme with a record of its own, so detecting the EEPROM does not
    // count as detecting the flash.
    if (!handle->PhyFlashInfo.Detected) {
        status = handle->Functions.DetectPhyFlash != nullptr ? handle->Functions.DetectPhyFlash(handle, description)
                                                             : VEK_NOT_IMPLEMENTED;
    }
    *description = handle->PhyFlashInfo;
    return status;
}

VEK_STATUS VekGetPhyEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (!VEK_HANDLE_VALID(handle) || size == nullptr) return VEK_INVALID_PARAMETER;
    VEK_PHY_EEPROM_INFO description = {};
    // The size comes from the same stored record, so the first call may trigger a detection. The
    // size is written even when detection fails, so the status must be checked before it is used.
    const VEK_STATUS status = VekDetectPhyEeprom(handle, &description);
    *size = description.Size;
    return status;
}

VEK_STATUS VekGetPhyFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (!VEK_HANDLE_VALID(handle) || size == nullptr) return VEK_INVALID_PARAMETER;
    VEK_PHY_FLASH_INFO description = {};
    // This may start a flash detection as well, and the size is again written whatever the status.
    const VEK_STATUS status = VekDetectPhyFlash(handle, &description);
    *size = description.SizeInBytes;
    return status;
}

// A bad handle gives 0, the same answer as an adapter whose stored type is 0.
uint32_t VekGetPhyNvmType(VEK_ADAPTER_HANDLE handle) { return VEK_HANDLE_VALID(handle) ? handle->PhyNvmType : 0; }

// The vendor is the upper half of the PHY identifier. A PHY that cannot be
// read has no vendor: that failure is answered, with 0 written.
VEK_STATUS VekGetPhyVendorId(VEK_ADAPTER_HANDLE handle, uint16_t* vendor) {
    if (!VEK_HANDLE_VALID(handle) || vendor == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t phy_id = 0;
    // The identifier is read through the public operation on each call and is not stored here. An
    // identifier of 0x12345678 gives vendor 0x1234.
    const VEK_STATUS status = VekGetPhyId(handle, &phy_id);
    *vendor = status == VEK_SUCCESS ? static_cast<uint16_t>(phy_id >> 16) : 0;
    return status;
}

BOOLEAN VekIsSBNexaSupported(VEK_ADAPTER_HANDLE handle) {
    // The conditional binds last, so the handle test guards the field access and the result is
    // brought to exactly TRUE or FALSE.
    return VEK_HANDLE_VALID(handle) && handle->SidebandAccess ? TRUE : FALSE;
}

// ---- Other operations with defaults of their own ------------------------------------

VEK_STATUS VekValidateManageabilityCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.EvaluateManageabilityCrcs == nullptr) return VEK_NOT_IMPLEMENTED;
    // Validating and updating share one slot, and the last argument tells them apart: FALSE here,
    // TRUE in VekUpdateManageabilityCrcs. A family fills EvaluateManageabilityCrcs once to serve
    // both.
    return handle->Functions.EvaluateManageabilityCrcs(handle, image, image_words, FALSE);
}

VEK_STATUS VekUpdateManageabilityCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.EvaluateManageabilityCrcs == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.EvaluateManageabilityCrcs(handle, image, image_words, TRUE);
}

VEK_STATUS VekUpdateEepromChecksumAndCrcs(VEK_ADAPTER_HANDLE handle) {
    // The CRCs come first so that the checksum update runs after any change they make. Their
    // status is dropped: a family without CRC support still gets its checksum updated, and the
    // caller sees only the checksum's result.
    VekUpdateManageabilityCrcs(handle, nullptr, 0);
    return VekUpdateEepromChecksum(handle);
}

// The family's slot works on the image alone. The slot is reached only through
// an open adapter; any other handle finds no slot.
VEK_STATUS VekGetFlashImageType(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size, uint32_t* type) {
    if (!VEK_HANDLE_VALID(handle) || handle->Functions.GetFlashImageType == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.GetFlashImageType(image, image_size, type);
}

// Without a family answer the LAN port is the PCI function number.
uint32_t VekGetLanPort(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return 0;
    if (handle->Functions.GetLanPort != nullptr) return handle->Functions.GetLanPort(handle);
    // The function number is taken from the bits above the low five, which hold the device number.
    // A value of 0x23 is device 3, function 1, and gives port 1.
    return handle->Location.DeviceFunction >> 5;
}

VEK_STATUS VekLoadFirmware(VEK_ADAPTER_HANDLE handle, uint32_t* firmware, uint32_t word_count) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (firmware == nullptr) return VEK_INVALID_PARAMETER;
    // An empty slot is turned into a status here instead of an early return, so a missing
    // operation is logged below like a failed load.
    const VEK_STATUS status = handle->Functions.LoadFirmware != nullptr
                                  ? handle->Functions.LoadFirmware(handle, firmware, word_count)
                                  : VEK_NOT_IMPLEMENTED;
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Firmware loaded successfully.");
    } else {
        // A failure is printed under two debug masks, so it can show up among the diagnostic
        // messages as well as in the trace. The success message uses the trace mask alone.
        VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE | VEK_DEBUG_DIAGNOSTIC_FAILURES,
                            "Firmware load failed with status code %d: %s", static_cast<int>(status),
                            VekGetStatusCodeDescription(status));
    }
    return status;
}

// ---- Accessors of adapter settings ------------------------------------------------

VEK_STATUS VekRegisterAdapterEventCallback(VEK_ADAPTER_HANDLE handle, VEK_ADAPTER_EVENT_CALLBACK callback,
                                           uint32_t event, uint32_t context) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The event number is used as an array index, so it has to be below VEK_EVENT_COUNT. To remove
    // a callback, use VekUnregisterAdapterEventCallback, because null is refused here.
    if (callback == nullptr || event >= VEK_EVENT_COUNT) return VEK_INVALID_PARAMETER;
    // There is one hook per event. Registering a second callback for the same event replaces the
    // first and its context.
    handle->EventHooks[event].Callback = callback;
    handle->EventHooks[event].Data = context;
    return VEK_SUCCESS;
}

VEK_STATUS VekUnregisterAdapterEventCallback(VEK_ADAPTER_HANDLE handle, uint32_t event) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (event >= VEK_EVENT_COUNT) return VEK_INVALID_PARAMETER;
    // Both halves of the hook are cleared so that no old context stays behind. Removing a hook
    // that was not set also succeeds.
    handle->EventHooks[event].Callback = nullptr;
    handle->EventHooks[event].Data = 0;
    return VEK_SUCCESS;
}

VEK_STATUS VekSetResetDelay(VEK_ADAPTER_HANDLE handle, uint32_t delay_ms) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    // The delay is only recorded here; this call neither waits nor resets anything.
    handle->ResetDelay = delay_ms;
    return VEK_SUCCESS;
}

void VekSetUserContext(VEK_ADAPTER_HANDLE handle, void* context) {
    // The pointer is stored as given, and what it points to stays the caller's. A bad handle is
    // ignored without notice, as there is no status to return.
    if (VEK_HANDLE_VALID(handle)) handle->UserContext = context;
}

void* VekGetUserContext(VEK_ADAPTER_HANDLE handle) { return VEK_HANDLE_VALID(handle) ? handle->UserContext : nullptr; }

VEK_STATUS VekSetWaitDeadline(VEK_ADAPTER_HANDLE handle, uint64_t time_stamp) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The deadline is an absolute point on the VekGetTimeStamp scale, not a duration. Setting 0
    // removes it, because VekWaitFitsDeadline reads 0 as no deadline.
    handle->WaitDeadline = time_stamp;
    return VEK_SUCCESS;
}

BOOLEAN VekWaitFitsDeadline(VEK_ADAPTER_HANDLE handle, uint32_t milliseconds) {
    // Without a deadline, or without an adapter to hold one, a wait of any length fits.
    if (!VEK_HANDLE_VALID(handle) || handle->WaitDeadline == 0) return TRUE;
    const uint64_t per_ms = VekGetTimeStampsPerMillisecond();
    const uint64_t now = VekGetTimeStamp();
    // This test must come before the subtraction below, which is unsigned and would wrap to a huge
    // remainder once the deadline has passed. It also means that even a wait of 0 ms does not fit
    // after the deadline.
    if (now >= handle->WaitDeadline) return FALSE;
    // A rate of 0 is tested first to avoid dividing by zero, and the wait is then allowed. The
    // division rounds down: with 1000 stamps per millisecond and 2500 left, 2 ms are counted, so a
    // wait of 2 fits and a wait of 3 does not.
    return per_ms == 0 || (handle->WaitDeadline - now) / per_ms >= milliseconds ? TRUE : FALSE;
}

void* VekGetModulePrivateStructure(VEK_ADAPTER_HANDLE handle) {
    // The pointer leads to the adapter's own private data and not to a copy, so changes made
    // through it are seen by the family.
    return VEK_HANDLE_VALID(handle) ? handle->FamilyPrivate : nullptr;
}

VEK_STATUS VekGetAdapterInitFlags(VEK_ADAPTER_HANDLE handle, uint32_t* flags) {
    if (flags == nullptr || !VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    *flags = handle->InitFlags;
    return VEK_SUCCESS;
}

VEK_STATUS VekGetAdapterDeviceLocation(VEK_ADAPTER_HANDLE handle, VEK_DEVICE_LOCATION* location) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (location == nullptr) return VEK_INVALID_PARAMETER;
    *location = handle->Location;
    return VEK_SUCCESS;
}

VEK_STATUS VekGetAdapterDeviceIds(VEK_ADAPTER_HANDLE handle, VEK_DEVICE_IDS* ids) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (ids == nullptr) return VEK_INVALID_PARAMETER;
    // The identifiers come from the fields kept in the adapter, so this call does not access the
    // device.
    ids->VendorId = handle->VendorId;
    ids->DeviceId = handle->DeviceId;
    ids->SubsystemVendorId = handle->SubsystemVendorId;
    ids->SubsystemId = handle->SubsystemId;
    ids->RevisionId = handle->RevisionId;
    return VEK_SUCCESS;
}

VEK_STATUS VekSetTimesyncMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    // Only the stored setting changes; no slot is called from here.
    handle->TimesyncSettings.Mode = mode;
    return VEK_SUCCESS;
}

VEK_STATUS VekGetTimesyncMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode) {
    if (!VEK_HANDLE_VALID(handle) || mode == nullptr) return VEK_INVALID_PARAMETER;
    *mode = handle->TimesyncSettings.Mode;
    return VEK_SUCCESS;
}

uint32_t VekGetResourceCalculationMethod(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit) {
    if (!VEK_HANDLE_VALID(handle)) return 0;
    // The two directions keep separate settings. The value 1 selects transmit and other values
    // select receive.
    return transmit == 1 ? handle->TransmitResourceCalculation : handle->ReceiveResourceCalculation;
}

// The family fills the description the first time its size is asked for.
VEK_EEPROM_INFO* VekGetEepromInfoStructure(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return nullptr;
    // A size of 0 marks a description that has not been filled yet. As long as it stays 0, each
    // call asks the family again.
    if (handle->EepromInfo.SizeInWords == 0) {
        uint32_t size = 0;
        // The size and the status are not used. The call is made for what it leaves in EepromInfo.
        VekGetEepromSize(handle, &size);
    }
    // The caller gets a pointer into the adapter structure. It must not be freed, and it is good
    // only as long as the adapter itself exists.
    return &handle->EepromInfo;
}

// ---- Structure set-up ------------------------------------------------------------

// Takes the first free entry. An allocation that fails leaves the table as it
// was.
VEK_STATUS _VekAllocateAdapterStructure(const VEK_DEVICE_LOCATION* location, VEK_ADAPTER_HANDLE* handle) {
    *handle = nullptr;
    // Both pointer arguments must be valid, as they are used without a test. The caller's handle
    // was set to null first, so it is null after each failing return below.
    VEK_ADAPTER_HANDLE* free_entry = nullptr;
    // The loop takes entries by reference so that free_entry points into the global table itself
    // and can be filled later. The entry stays null until both allocations have succeeded.
    for (VEK_ADAPTER_HANDLE& entry : Global_VekAdapters) {
        if (entry == nullptr) {
            free_entry = &entry;
            break;
        }
    }
    if (free_entry == nullptr) return VEK_NO_SLOT_AVAILABLE;
    auto* adapter = static_cast<VEK_ADAPTER_STRUCTURE*>(VEK_ALLOCATE(sizeof(VEK_ADAPTER_STRUCTURE)));
    if (adapter == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // The private function table is a separate block owned by the adapter, so whoever frees the
    // adapter has to free this block first.
    adapter->PrivateFunctions =
        static_cast<VEK_PRIVATE_ADAPTER_FUNCTIONS*>(VEK_ALLOCATE(sizeof(VEK_PRIVATE_ADAPTER_FUNCTIONS)));
    if (adapter->PrivateFunctions == nullptr) {
        // The adapter is not in the table yet and the caller has no pointer to it, so it has to be
        // freed here or it would be lost.
        VEK_FREE(adapter);
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    // The location is copied into the adapter, so the caller's structure need not outlive this
    // call. The adapter is published in the table only after this.
    adapter->Location = *location;
    *free_entry = adapter;
    *handle = adapter;
    return VEK_SUCCESS;
}

void _VekClearAdapterFunctions(VEK_ADAPTER_STRUCTURE* adapter) {
    // Zeroing makes each slot null, which the wrappers take as "not implemented" or answer with
    // their default. PrivateFunctions is a separate block and is not touched.
    std::memset(&adapter->Functions, 0, sizeof(adapter->Functions));
}

// ---- Register and configuration helpers of the shared code ---------------------------

uint32_t VekReadMacRegister32Value(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    // The 0 remains when the read stores nothing. A caller that must tell a failed read from a
    // register holding 0 should use VekReadMacRegister32 and check its status.
    uint32_t value = 0;
    VekReadMacRegister32(handle, offset, &value);
    return value;
}

uint64_t VekReadMacRegister64Value(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t low = 0;
    uint32_t high = 0;
    VekReadMacRegister32(handle, offset, &low);
    VekReadMacRegister32(handle, offset + 4, &high);
    // The register is read as two 32-bit halves, the low one at the lower offset. The high half is
    // widened before the shift, since shifting a 32-bit value by 32 is undefined. A low half of
    // 0x89ABCDEF and a high half of 0x01234567 give 0x0123456789ABCDEF.
    return (static_cast<uint64_t>(high) << 32) | low;
}

uint16_t VekReadAdapterPciConfig16(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    if (!VEK_HANDLE_VALID(handle)) return 0;
    uint8_t bytes[2] = {};
    // A failed read gives 0, the same as a bad handle, so this form suits callers that can treat 0
    // as nothing found.
    if (VekReadExtendedPciConfigBlock(handle->Location, offset, sizeof(bytes), bytes) != VEK_SUCCESS) return 0;
    // The lower byte comes first, as in PCI configuration space, so bytes 0x34, 0x12 give 0x1234.
    // Building the value by shifts keeps the result independent of the host's byte order.
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

VEK_STATUS VekWriteAdapterPciConfig16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Unlike the read above, the status is returned, so a write that did not go through can be
    // noticed by the caller.
    return VekWriteExtendedPciConfig16(handle->Location, offset, value);
}

}  // extern "C"
