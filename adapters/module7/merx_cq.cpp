// Transmit resource counting of a 100-gigabit queue and the wait for a
// transmit to complete: by the queue's head register (methods 0 and 4), by
// the descriptor the device writes back (method 1), or by a completion queue
// (method 8) into which the device writes one completion per finished
// transmit and whose generation bit changes with each.
#include <cstring>

#include "merx_frames.h"
#include "merx_i.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_private.h"
#include "vek_slot_rows.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kCqSetup = 0x18;
constexpr VEK_DEBUG_PRINT_MASK kCqFailure = 0x800018;
constexpr VEK_DEBUG_PRINT_MASK kCqNullHandle = 0x810018;
constexpr VEK_DEBUG_PRINT_MASK kCqLooping = 0x20;
constexpr VEK_DEBUG_PRINT_MASK kCqInvalidHandle = 0x800000;
constexpr VEK_DEBUG_PRINT_MASK kCqTrace = 0x10000;
constexpr VEK_STATUS kCqBadRequest = 1;
// Ten descriptors are kept back from every nonzero count, so a caller that fills all it was told
// about still leaves the tail short of the head. If the tail reached the head, CqHeadRegisterCount
// would read the full ring as an empty one, because equal positions count as all free.
constexpr uint32_t kCqReserve = 10;
// Start value of the completion type in _VekMerxConfirmTransmit. It lies outside the accepted 1 to
// 3, so a cache search that finds no entry for the queue, and leaves the type untouched, is not
// taken for a finished transmit.
constexpr uint32_t kCqNoType = 7;
constexpr uint32_t kCqDescriptorBytes = 16;
// Value of the low four bits of descriptor byte 8 by which _VekMerxConfirmTransmit recognises a
// descriptor that the device has written back.
constexpr uint32_t kCqDoneType = 0xF;

// This has to be a macro, since __func__ and __LINE__ must expand where the message is logged. In
// a function they would name that function each time. It is undefined again at the end of the
// file.
#define CQ_LOG(mask, ...) VekMaskedDebugPrintFileLine((mask), __func__, __LINE__, __VA_ARGS__)

const char* CqDirection(BOOLEAN transmit) { return transmit ? "transmit" : "receive"; }

// The order of the tests matters: null is ruled out before the signature is looked at, and the
// signature before the interface block is fetched. A true result also promises a non-null
// MerxInterface, which is why the initialize and release functions use the block without testing
// it again.
bool CqHandleValid(VEK_ADAPTER_HANDLE handle) {
    return handle != nullptr && VekIsAdapterHandleSignatureValid(handle, __FILE__, __LINE__) &&
           MerxInterface(handle) != nullptr;
}

// Returns a queue only when it can be walked: the index is below tx_queue_count, and the ring, the
// buffer index and a nonzero descriptor count are present. Callers may therefore compute
// DescriptorCount - 1 and index BufferIndex without further tests.
VEK_MERX_TX_CONTROL* CqTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block == nullptr || block->tx_queues == nullptr || queue >= block->tx_queue_count) return nullptr;
    VEK_MERX_TX_CONTROL* tx = static_cast<VEK_MERX_TX_CONTROL*>(block->tx_queues) + queue;
    return tx->Ring != nullptr && tx->BufferIndex != nullptr && tx->DescriptorCount != 0 ? tx : nullptr;
}

// Gives back the adapter buffer of buffer-index entry `entry`; the pool marks
// the entry free (0xFFFFFFFF) as it takes the reference back.
void CqReleaseEntry(VEK_ADAPTER_HANDLE handle, VEK_MERX_TX_CONTROL& tx, uint32_t entry, uint32_t queue) {
    int32_t index = static_cast<int32_t>(tx.BufferIndex[entry]);
    (void)_VekReleaseTransmitBuffer(handle, &index, queue);
    // The pool changes only the local signed copy, so the result must be stored back. Without this
    // the next walk would find the old index here and release the same buffer a second time.
    tx.BufferIndex[entry] = static_cast<uint32_t>(index);
}

// The count by the queue's head register: the descriptors between head and
// tail are free; the buffers of those the device finished go back to the
// pool, and 10 stay in reserve so that the tail never catches the head.
VEK_STATUS CqHeadRegisterCount(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    VEK_MERX_TX_CONTROL* tx = CqTxQueue(handle, queue);
    if (tx == nullptr) return kCqBadRequest;
    uint32_t free = 0;
    const uint32_t method = VekGetResourceCalculationMethod(handle, TRUE);
    // Three methods share this arithmetic, the completion queue among them, because a completion
    // says nothing about free room. Both public count functions end up here and differ only in
    // which selected method they accept.
    if (method == MERX_METHOD_DEFAULT || method == MERX_METHOD_HEAD_WRITEBACK || method == MERX_TX_METHOD_COMPLETION) {
        VekMaskedDebugPrint(kCqLooping, "Using Head-Writeback to calculate TX resource count\n");
        uint32_t head = 0;
        const VEK_STATUS status = _VekMerxReadMacRegister32(handle, MERX_QTX_HEAD(queue), &head);
        if (status != VEK_SUCCESS) return status;
        const uint32_t descriptors = tx->DescriptorCount;
        const uint32_t tail = tx->Tail;
        // A position must be below the ring size, so a head of 512 in a ring of 512 is not usable.
        // The count then stays 0 and the call still succeeds, which tells the caller to try later,
        // and no buffer is released on the strength of a bad index.
        if (head >= descriptors) {
            VekMaskedDebugPrint(kCqLooping, "Invalid value read from head writeback: Head = 0x%X, Descriptor count = 0x%X\n",
                                head, descriptors);
        } else if (head > tail) {
            // The free stretch runs from the tail up to the head without wrapping. With tail 20
            // and head 100 that is 80 descriptors, reported as 70 after the reserve.
            free = head - tail;
            VekMaskedDebugPrint(kCqLooping, "Head > Tail. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                                static_cast<int>(tail), static_cast<int>(head), static_cast<int>(descriptors),
                                static_cast<int>(free));
        } else {
            // Here the free stretch wraps past the end of the ring. With 512 descriptors, tail 100
            // and head 20 it is 20 + 512 - 100 = 432, reported as 422. Equal head and tail mean
            // that nothing is pending: all 512 are free and 502 are reported.
            free = head + descriptors - tail;
            VekMaskedDebugPrint(kCqLooping, "Tail >= Head. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                                static_cast<int>(tail), static_cast<int>(head), static_cast<int>(descriptors),
                                static_cast<int>(free));
        }
        // Counting has a side effect: it is also where buffers of finished transmits return to the
        // pool. The walk uses the full free count, before the reserve is taken off, since the
        // reserved descriptors may hold finished buffers too.
        if (free > 0) {
            uint32_t entry = head;
            for (uint32_t walked = 0; walked < free; ++walked) {
                // The walk goes backwards from the entry just before the head, the one the device
                // finished last, and wraps from entry 0 to the last one. With head 2 in a ring of
                // 512 it visits 1, 0, 511, 510 and so on, and the bound on steps keeps it out of
                // the entries still pending between head and tail.
                entry = entry == 0 ? descriptors - 1 : entry - 1;
                // An entry already marked free ends the walk, so a repeated call with an unmoved
                // head stops at its first step instead of going round the ring again.
                if (tx->BufferIndex[entry] == MERX_NO_TX_BUFFER) break;
                CqReleaseEntry(handle, *tx, entry, queue);
            }
            // The comparison comes before the subtraction because the count is unsigned: 7 free
            // descriptors would otherwise become a huge number instead of 0.
            free = free <= kCqReserve ? 0 : free - kCqReserve;
        }
    }
    VekMaskedDebugPrint(kCqLooping, "%d TX resources available (lowered by 2 from total available)\n",
                        static_cast<int>(free));
    *count = free;
    return VEK_SUCCESS;
}

// Puts the three base-address and length registers of `id` back to 0.
void CqClearRegisters(VEK_ADAPTER_HANDLE handle, uint32_t id) {
    (void)_VekMerxWritePhysicalAddressOfCompletionQueue(handle, id, 0, 0, 0);
}

// Each row ties one slot of the adapter's function table to its implementation. The descriptor
// count slot starts with the writeback variant, and _VekMerxSetResourceCalculationMethod later
// swaps it, so that slot and the stored method must change together: each variant refuses the
// other's method.
constexpr vek_slot_rows::Row<vek_slot_rows::NoFacts> kFrameSlotRows[] = {
    {VEK_SLOT(GetSupportedResourceMethods, _VekMerxGetSupportedResourceMethods)},
    {VEK_SLOT(SetResourceCalculationMethod, _VekMerxSetResourceCalculationMethod)},
    {VEK_SLOT(GetTransmitDescriptorCountOnQueue, _VekMerxGetTransmitDescriptorCountOnQueueWb)},
    {VEK_SLOT(GetTransmitResourceCountOnQueue, _VekGetTransmitResourceCountOnQueue)},
    {VEK_SLOT(GetReceiveResourceCountOnQueue, _VekMerxGetReceiveResourceCountOnQueue)},
    {VEK_SLOT(TransmitPackets, _VekMerxTransmitPackets)},
    {VEK_SLOT(LoadPackets, _VekMerxLoadPackets)},
    {VEK_SLOT(TransmitDataOnQueue, _VekMerxTransmitDataOnQueue)},
    {VEK_SLOT(TransmitDescriptorOnQueue, _VekMerxTransmitDescriptorOnQueue)},
    {VEK_SLOT(TransmitDataOnQueueAndConfirm, _VekMerxTransmitDataOnQueueAndConfirm)},
    {VEK_SLOT(TransmitDataAndDescriptorOnQueue, _VekMerxTransmitDataAndDescriptorOnQueue)},
    {VEK_SLOT(TransmitDataAndDescOnQueueAndConfirm, _VekMerxTransmitDataAndDescOnQueueAndConfirm)},
    {VEK_SLOT(ReceiveDataOnQueue, _VekMerxReceiveDataOnQueue)},
    {VEK_SLOT(ReceiveDataAndDescriptorOnQueue, _VekMerxReceiveDataAndDescriptorOnQueue)},
};
// The table is checked while compiling, so a row that breaks the rules of vek_slot_rows stops the
// build rather than showing up as a bad call at run time.
static_assert(vek_slot_rows::Sound(kFrameSlotRows));

}  // namespace

void MerxFillFrameSlots(VEK_ADAPTER_FUNCTIONS& slots) {
    vek_slot_rows::Fill(kFrameSlotRows, vek_slot_rows::NoFacts{}, slots);
}

extern "C" {

// ---- Method selection and counting ---------------------------------------------------------

uint32_t _VekMerxGetSupportedResourceMethods(VEK_ADAPTER_HANDLE, BOOLEAN transmit) {
    // The result is a bit mask whose bits equal the method numbers: bit 0 is method 1, descriptor
    // writeback, and bit 3 is method 8, the completion queue. Transmit therefore reports 9 and
    // receive reports 1.
    return transmit ? (1u << 0) | (1u << 3) : 1u << 0;
}

// Stores the method for one direction and, for transmit, points the count slot at the matching
// function. Choosing the completion queue for the first time also builds it, and a failure there
// leaves both the stored method and the slot as they were.
VEK_STATUS _VekMerxSetResourceCalculationMethod(VEK_ADAPTER_HANDLE handle, uint32_t method, BOOLEAN transmit) {
    if (handle == nullptr) {
        VekMaskedDebugPrint(kCqNullHandle, "NULL pointer passed as Adapter Handle in %s\n",
                            "_VekMerxSetResourceCalculationMethod");
        return kCqBadRequest;
    }
    // A reference, so that every branch below, including the rollback, writes the field of the
    // chosen direction.
    uint32_t& stored = transmit ? handle->TransmitResourceCalculation : handle->ReceiveResourceCalculation;
    if (method == MERX_METHOD_WRITEBACK || method == MERX_METHOD_DEFAULT) {
        VekMaskedDebugPrint(kCqSetup,
                            method == MERX_METHOD_WRITEBACK
                                ? "Setting %s resource calculation method to descriptor writeback\n"
                                : "Setting %s resource calculation method to default\n",
                            CqDirection(transmit));
        // Leaving the completion queue method does not tear the queue down. cq_initialized stays
        // set, so a later switch back skips the setup and uses the same ring and id.
        stored = method;
        if (transmit) handle->Functions.GetTransmitDescriptorCountOnQueue = _VekMerxGetTransmitDescriptorCountOnQueueWb;
        return VEK_SUCCESS;
    }
    // Receive has no completion queue, so method 8 is refused for it. Any method other than
    // writeback, default and completion queue is refused here too, before anything has been
    // changed.
    if (method != MERX_TX_METHOD_COMPLETION || !transmit) return kCqBadRequest;
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block == nullptr) return kCqBadRequest;
    if (!block->cq_initialized) {
        const uint32_t previous = stored;
        // The method must be stored before the setup call, because
        // _VekMerxInitializeCompletionQueue refuses to run unless the completion queue is already
        // the selected method. The previous value is kept for the rollback.
        stored = MERX_TX_METHOD_COMPLETION;
        const VEK_STATUS status = _VekMerxInitializeCompletionQueue(handle);
        if (status != VEK_SUCCESS) {
            CQ_LOG(kCqFailure, "Completion Queue initialization failure\n");
            stored = previous;
            return status;
        }
    }
    VekMaskedDebugPrint(kCqSetup, "Setting %s resource calculation method to completion queue\n", CqDirection(TRUE));
    handle->Functions.GetTransmitDescriptorCountOnQueue = _VekMerxGetTransmitDescriptorCountOnQueueCq;
    stored = MERX_TX_METHOD_COMPLETION;
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxGetTransmitDescriptorCountOnQueueWb(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    VekMaskedDebugPrint(kCqLooping, "Using descriptor writeback for TX resource count\n");
    // Under the completion queue method the slot holds the other variant, so a call arriving here
    // directly with that method selected is refused instead of being answered.
    if (count == nullptr || VekGetResourceCalculationMethod(handle, TRUE) == MERX_TX_METHOD_COMPLETION) {
        return kCqBadRequest;
    }
    return CqHeadRegisterCount(handle, queue, count);
}

// Under the completion queue the count is still the head register's: the
// completion queue tells when a transmit finished, not how much room is left.
VEK_STATUS _VekMerxGetTransmitDescriptorCountOnQueueCq(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    VekMaskedDebugPrint(kCqLooping, "Using completion queue for TX resource count\n");
    if (!CqHandleValid(handle)) {
        CQ_LOG(kCqInvalidHandle, "Adapter handle is not valid\n");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    if (count == nullptr) {
        CQ_LOG(kCqInvalidHandle, "ResourceCount cannot be NULL\n");
        return kCqBadRequest;
    }
    // The counterpart of the test in the writeback variant. A wrong method gets its own status,
    // apart from the ones for a bad handle and a null count, so the caller can tell the cases
    // apart.
    if (VekGetResourceCalculationMethod(handle, TRUE) != MERX_TX_METHOD_COMPLETION) {
        CQ_LOG(kCqInvalidHandle, "ResourceMethod is not set to Completion Queue!\n");
        return VEK_RESOURCE_UNAVAILABLE;
    }
    return CqHeadRegisterCount(handle, queue, count);
}

// ---- The completion queue ------------------------------------------------------------------

VEK_STATUS _VekMerxInitializeCompletionQueue(VEK_ADAPTER_HANDLE handle) {
    // Setup goes in four steps: find an unused id, bind it to this port, allocate the ring, and
    // give its address to the device. The adapter block is filled in only after all of them
    // succeeded, so cq_initialized never announces a half-built queue.
    if (!CqHandleValid(handle)) {
        CQ_LOG(kCqFailure, "Handle is not valid\n");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (VekGetResourceCalculationMethod(handle, TRUE) != MERX_TX_METHOD_COMPLETION) {
        CQ_LOG(kCqFailure, "Resource method is not set to completion queue\n");
        return VEK_RESOURCE_UNAVAILABLE;
    }
    // A second call is harmless and reports success. Without this test it would take another id
    // and ring and lose track of the first ones.
    if (block->cq_initialized) {
        CQ_LOG(kCqFailure, "Completion queue already initialized, skipping...\n");
        return VEK_SUCCESS;
    }
    uint32_t id = 0;
    VEK_STATUS status = _VekMerxFindFreeCompletionQueueId(handle, &id);
    if (status != VEK_SUCCESS) {
        CQ_LOG(kCqFailure, "Cannot find free completion Queue ID...\n");
        return status;
    }
    status = _VekMerxAssociateCompletionQueueIdWithPort(handle, id, block->hw.pf_number);
    if (status != VEK_SUCCESS) {
        CQ_LOG(kCqFailure, "Cannot reserve completion Queue ID...\n");
        return status;
    }
    void* ring = nullptr;
    uint64_t physical = 0;
    status = _VekMerxAllocateResourcesForCompletionQueue(handle, MERX_CQ_ENTRIES, &ring, &physical);
    // Success alone is not enough. A physical address of 0 is refused as well, because a base of 0
    // is how _VekMerxFindFreeCompletionQueueId recognises an unused id.
    if (status != VEK_SUCCESS || physical == 0 || ring == nullptr) {
        CQ_LOG(kCqFailure, "Cannot allocate resources for completion queue: %s - %p/0x%llx\n",
               VekGetStatusCodeDescription(status), ring, static_cast<unsigned long long>(physical));
        if (ring != nullptr) (void)_VekMerxFreeResourcesForCompletionQueue(handle, ring);
        CqClearRegisters(handle, id);
        // When the allocator reported success but gave an unusable address, the status would still
        // read as success, so a failure code is put in its place.
        return status != VEK_SUCCESS ? status : VEK_RESOURCE_ALLOCATION_FAILED;
    }
    // The device takes the address as two 32-bit halves: 0x123456000 goes out as low 0x23456000
    // and high 0x1.
    status = _VekMerxWritePhysicalAddressOfCompletionQueue(handle, id, static_cast<uint32_t>(physical),
                                                           static_cast<uint32_t>(physical >> 32), MERX_CQ_ENTRIES);
    if (status != VEK_SUCCESS) {
        CQ_LOG(kCqFailure, "Cannot write resource address in registers\n");
        (void)_VekMerxFreeResourcesForCompletionQueue(handle, ring);
        // The write may have failed after the low or the high half was already stored. Zeroing the
        // registers keeps the device from holding part of an address whose memory has just been
        // given back.
        CqClearRegisters(handle, id);
        return status;
    }
    block->cq_initialized = 1;
    block->cq_physical = physical;
    block->cq_ring = ring;
    block->cq_length = MERX_CQ_ENTRIES;
    block->cq_id = id;
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxReleaseCompletionQueue(VEK_ADAPTER_HANDLE handle) {
    if (!CqHandleValid(handle)) {
        CQ_LOG(kCqFailure, "Handle is invalid\n");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    // With no queue set up there is nothing to undo, so the release may be called without knowing
    // which method was in use.
    if (!block->cq_initialized) return VEK_SUCCESS;
    block->cq_initialized = 0;
    // The registers are cleared before the ring is freed. In the opposite order the device would
    // for a moment hold the address of memory that is no longer the ring's. If the clearing fails,
    // the ring is not freed.
    VEK_STATUS status = _VekMerxWritePhysicalAddressOfCompletionQueue(handle, block->cq_id, 0, 0, 0);
    if (status != VEK_SUCCESS) {
        CQ_LOG(kCqFailure, "Cannot clear physical address of CQ\n");
        return status;
    }
    status = _VekMerxFreeResourcesForCompletionQueue(handle, block->cq_ring);
    if (status != VEK_SUCCESS) {
        CQ_LOG(kCqFailure, "Cannot release memory\n");
        return status;
    }
    block->cq_physical = 0;
    block->cq_ring = nullptr;
    block->cq_length = 0;
    block->cq_id = 0;
    return VEK_SUCCESS;
}

// Returns the lowest id whose base address registers read as 0. Finding an id does not reserve it:
// it counts as free until a nonzero base is written. The id output is written only on success.
VEK_STATUS _VekMerxFindFreeCompletionQueueId(VEK_ADAPTER_HANDLE handle, uint32_t* id) {
    if (handle == nullptr || id == nullptr) return kCqBadRequest;
    for (uint32_t candidate = 0; candidate < MERX_CQ_IDS; ++candidate) {
        uint64_t address = 0;
        // An unreadable register ends the search rather than being skipped, since nothing can then
        // be said about whether that id is in use.
        if (_VekMerxReadPhysicalAddressOfCompletionQueue(handle, candidate, &address) != VEK_SUCCESS) {
            CQ_LOG(kCqFailure, "Cannot read physical address of completion queue: %s\n",
                   VekGetStatusCodeDescription(VEK_RESOURCE_UNAVAILABLE));
            return VEK_RESOURCE_UNAVAILABLE;
        }
        if (address == 0) {
            *id = candidate;
            return VEK_SUCCESS;
        }
    }
    return VEK_RESOURCE_UNAVAILABLE;
}

VEK_STATUS _VekMerxAssociateCompletionQueueIdWithPort(VEK_ADAPTER_HANDLE handle, uint32_t id, uint32_t port) {
    // The port must fit the three bits that the register write keeps. Port 9 would otherwise be
    // masked to 1 and bind the queue to another port.
    if (handle == nullptr || id >= MERX_CQ_IDS || port >= 8) {
        CQ_LOG(kCqFailure, "Parameter is incorrect: %p, %d, %d\n", static_cast<void*>(handle), static_cast<int>(id),
               static_cast<int>(port));
        return kCqBadRequest;
    }
    return _VekMerxWriteMacRegister32(handle, MERX_CQ_ASSOCIATION(id), (port & 7) | MERX_CQ_ASSOCIATION_VALID);
}

VEK_STATUS _VekMerxAllocateResourcesForCompletionQueue(VEK_ADAPTER_HANDLE handle, uint32_t entries, void** virtual_address,
                                                       uint64_t* physical_address) {
    if (handle == nullptr || entries == 0 || virtual_address == nullptr || physical_address == nullptr) {
        CQ_LOG(kCqFailure, "Invalid parameter: %p, %d, %p, %p\n", static_cast<void*>(handle), static_cast<int>(entries),
               static_cast<void*>(virtual_address), static_cast<void*>(physical_address));
        return kCqBadRequest;
    }
    *virtual_address = VEK_ALLOCATE_DEVICE_DMA(handle, entries * MERX_CQ_ENTRY_BYTES, 0, physical_address);
    if (*virtual_address == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // The ring is cleared before its address reaches the device, so no leftover memory content can
    // be read as a completion.
    VekKMemset(*virtual_address, 0, entries * MERX_CQ_ENTRY_BYTES);
    VekMaskedDebugPrint(kCqSetup, "Allocated resources: %p (0x%llx)\n", *virtual_address,
                        static_cast<unsigned long long>(*physical_address));
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxFreeResourcesForCompletionQueue(VEK_ADAPTER_HANDLE handle, void* virtual_address) {
    if (handle == nullptr || virtual_address == nullptr) return kCqBadRequest;
    VEK_FREE_DEVICE_DMA(handle, virtual_address);
    return VEK_SUCCESS;
}

// Writes low half, high half and length in that order and stops at the first failure, leaving the
// earlier registers written; callers clear up after it. Three zeros are the clearing form, which
// also makes the id count as free again.
VEK_STATUS _VekMerxWritePhysicalAddressOfCompletionQueue(VEK_ADAPTER_HANDLE handle, uint32_t id, uint32_t low,
                                                         uint32_t high, uint32_t length) {
    if (handle == nullptr || id >= MERX_CQ_IDS) {
        CQ_LOG(kCqFailure, "Parameter invalid: %p, %d, %p\n", static_cast<void*>(handle), static_cast<int>(id),
               static_cast<void*>(nullptr));
        return kCqBadRequest;
    }
    VEK_STATUS status = _VekMerxWriteMacRegister32(handle, MERX_CQ_BASE_LOW(id), low);
    if (status != VEK_SUCCESS) {
        CQ_LOG(kCqFailure, "Cannot write low part of PA for %d queue\n", static_cast<int>(id));
        return status;
    }
    status = _VekMerxWriteMacRegister32(handle, MERX_CQ_BASE_HIGH(id), high);
    if (status != VEK_SUCCESS) {
        CQ_LOG(kCqFailure, "Cannot write high part of PA for %d queue\n", static_cast<int>(id));
        return status;
    }
    status = _VekMerxWriteMacRegister32(handle, MERX_CQ_LENGTH(id), length);
    if (status != VEK_SUCCESS) CQ_LOG(kCqFailure, "Cannot write ring length\n");
    return status;
}

// Joins the two halves into one address: high 0x1 and low 0x23456000 give 0x123456000. The output
// is written only when both reads succeeded, so a caller never sees half an address.
VEK_STATUS _VekMerxReadPhysicalAddressOfCompletionQueue(VEK_ADAPTER_HANDLE handle, uint32_t id, uint64_t* address) {
    if (handle == nullptr || id >= MERX_CQ_IDS || address == nullptr) {
        CQ_LOG(kCqFailure, "Parameter invalid: %p, %d, %p\n", static_cast<void*>(handle), static_cast<int>(id),
               static_cast<void*>(address));
        return kCqBadRequest;
    }
    uint32_t low = 0;
    uint32_t high = 0;
    VEK_STATUS status = _VekMerxReadMacRegister32(handle, MERX_CQ_BASE_LOW(id), &low);
    if (status != VEK_SUCCESS) {
        CQ_LOG(kCqFailure, "Cannot read low part of PA for %d queue\n", static_cast<int>(id));
        return status;
    }
    status = _VekMerxReadMacRegister32(handle, MERX_CQ_BASE_HIGH(id), &high);
    if (status != VEK_SUCCESS) {
        CQ_LOG(kCqFailure, "Cannot read high part of PA for %d queue\n", static_cast<int>(id));
        return status;
    }
    *address = uint64_t(high) << 32 | low;
    return VEK_SUCCESS;
}

// Only bit 0 of the register is the generation. Bad arguments and a failed read also give 0, so
// the result cannot tell an error from generation 0.
uint8_t _VekMerxReadCompletionQueueGeneration(VEK_ADAPTER_HANDLE handle, uint32_t id) {
    if (handle == nullptr || id >= MERX_CQ_IDS) return 0;
    uint32_t value = 0;
    if (_VekMerxReadMacRegister32(handle, MERX_CQ_GENERATION(id), &value) != VEK_SUCCESS) return 0;
    return static_cast<uint8_t>(value & 1);
}

VEK_STATUS _VekMerxReadCompletionQueueDescriptorFromCache(VEK_ADAPTER_HANDLE handle, uint32_t id, uint32_t index,
                                                          uint32_t* descriptor) {
    if (handle == nullptr || id >= MERX_CQ_IDS || descriptor == nullptr) {
        CQ_LOG(kCqFailure, "Parameter invalid: %p, %d, %p\n", static_cast<void*>(handle), static_cast<int>(id),
               static_cast<void*>(descriptor));
        return kCqBadRequest;
    }
    // The index is held within the cache because it goes straight into the register address, where
    // a larger one would select some other register.
    if (index >= MERX_CQ_CACHE_ENTRIES) {
        CQ_LOG(kCqFailure, "Parameter is not correct: %p, %d, %d\n", static_cast<void*>(handle), static_cast<int>(id),
               static_cast<int>(index));
        return kCqBadRequest;
    }
    return _VekMerxReadMacRegister32(handle, MERX_CQ_CACHE(index, id), descriptor);
}

// Searches the cached completions for the first one of this transmit queue and takes it apart:
// bits 0 to 13 hold the queue, bit 15 the generation, bits 16 to 28 the value and bits 29 to 31
// the type. For example 0x20058007 is queue 7, generation 1, value 5, type 1.
VEK_STATUS _VekMerxReadCompletionTypeFromCompletionQueue(VEK_ADAPTER_HANDLE handle, uint32_t id, uint32_t queue,
                                                         uint8_t generation, uint32_t* value, uint32_t* type) {
    if (type == nullptr || handle == nullptr || generation > 1) {
        CQ_LOG(kCqFailure, "Parameter is invalid: %p, %d, %d\n", static_cast<void*>(handle), static_cast<int>(id),
               static_cast<int>(queue));
        return kCqBadRequest;
    }
    for (uint32_t i = 0; i < MERX_CQ_CACHE_ENTRIES; ++i) {
        uint32_t descriptor = 0;
        const VEK_STATUS status = _VekMerxReadCompletionQueueDescriptorFromCache(handle, id, i, &descriptor);
        if (status != VEK_SUCCESS) {
            CQ_LOG(kCqFailure, "Cannot read completion queue descriptor from cache: %s\n",
                   VekGetStatusCodeDescription(status));
            return status;
        }
        if ((descriptor & 0x3FFFu) != queue) continue;
        const uint32_t found = (descriptor >> 15) & 1;
        // The first entry of the queue decides. If its generation differs from the one asked for,
        // the search ends with an error and does not look at later entries.
        if (found != generation) {
            CQ_LOG(kCqTrace, "Found TxQueueID (%d) in the cache, but it has different generation: %d != %d\n",
                   static_cast<int>(queue), static_cast<int>(generation), static_cast<int>(found));
            return VEK_RESOURCE_UNAVAILABLE;
        }
        // The value is optional and may be passed as null; the type is required, because it
        // carries the outcome.
        if (value != nullptr) *value = (descriptor >> 16) & 0x1FFFu;
        *type = descriptor >> 29;
        return VEK_SUCCESS;
    }
    // No entry for the queue is also a success, with value and type left untouched. The caller
    // must set the type beforehand to something it can recognise.
    return VEK_SUCCESS;
}

// ---- Confirm -------------------------------------------------------------------------------

VEK_STATUS _VekMerxConfirmTransmit(VEK_ADAPTER_HANDLE handle, VEK_MERX_TX_CONTROL* tx, uint32_t tries, uint32_t queue) {
    if (handle == nullptr) {
        VekMaskedDebugPrint(kCqNullHandle, "NULL pointer passed as Adapter Handle in %s\n", "_VekMerxConfirmTransmit");
        return kCqBadRequest;
    }
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block == nullptr || tx == nullptr || tx->Ring == nullptr || tx->DescriptorCount == 0) return kCqBadRequest;
    // The tail points at the next descriptor to fill, so the last one queued lies just before it.
    // With tail 0 in a ring of 512 that is entry 511.
    const uint32_t watched = tx->Tail == 0 ? tx->DescriptorCount - 1 : tx->Tail - 1;
    const bool completion_queue = VekGetResourceCalculationMethod(handle, TRUE) == MERX_TX_METHOD_COMPLETION;
    uint32_t type = kCqNoType;
    uint32_t value = 0;
    // The bound is inclusive, so tries = 3 gives four looks, and tries = 0 still gives one. The
    // 64-bit counter lets the loop end even for the largest 32-bit value of tries, which a 32-bit
    // counter could never exceed.
    for (uint64_t attempt = 0; attempt <= tries; ++attempt) {
        if (completion_queue) {
            const uint8_t generation = _VekMerxReadCompletionQueueGeneration(handle, block->cq_id);
            if (generation != block->cq_last_generation) {
                const VEK_STATUS status =
                    _VekMerxReadCompletionTypeFromCompletionQueue(handle, block->cq_id, queue, generation, &value, &type);
                // A failed cache lookup ends the wait at once with that status; the remaining
                // tries are not used.
                if (status != VEK_SUCCESS) {
                    CQ_LOG(kCqFailure, "Cannot read completion type: %s\n", VekGetStatusCodeDescription(status));
                    return status;
                }
                // Types 1 to 3 count as a finished transmit. No buffer is released on this path;
                // that is left to the walk in CqHeadRegisterCount. Any other type is logged and
                // the wait goes on.
                if (type >= 1 && type <= 3) return VEK_SUCCESS;
                CQ_LOG(kCqFailure, "Transmission completion type: %d\n", static_cast<int>(type));
            }
        } else {
            uint8_t local[kCqDescriptorBytes];
            // The index is widened before the multiplication, so the byte offset is computed in
            // size_t. Entry 511 lies at byte 8176.
            auto* slot = static_cast<uint8_t*>(tx->Ring) + size_t(watched) * kCqDescriptorBytes;
            const auto* read = static_cast<const uint8_t*>(VekReadDescriptor(slot, local, 0, 1));
            // When the descriptor reader returns nothing, the status is read from the ring memory
            // itself.
            if (read == nullptr) read = slot;
            if ((read[8] & 0xFu) == kCqDoneType) {
                // The watched descriptor's own buffer goes back.
                if (tx->BufferIndex != nullptr && tx->BufferIndex[watched] != MERX_NO_TX_BUFFER) {
                    // Releasing marks the entry free, so the later walk in CqHeadRegisterCount
                    // will not hand the same buffer back again.
                    CqReleaseEntry(handle, *tx, watched, queue);
                }
                return VEK_SUCCESS;
            }
        }
        VekDelayMicroseconds(1);
    }
    return VEK_MERX_TRANSMIT_TIMED_OUT;
}

}  // extern "C"

#undef CQ_LOG
