// Frames through the queue-pair adapter's NIC queue pair: send and receive
// WQEs, NIC CQEs, the transmit buffer pool and the receive buffers, single
// sends with confirmation, loaded sends and the receive poll.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "quib_i.h"
#include "vek_os.h"
#include "vek_private.h"
#include "vek_slot_rows.h"

namespace {

// Sends and receives frames over one queue pair, with rings of work entries and completion entries
// in DMA memory. A send takes a pool buffer, records it against the producer's slot, writes the
// entry and rings the doorbell; the completion check later gives the buffer back and moves the
// consumer. Receive buffers are tied to ring slots by index and handed back to the device after
// each frame is copied out. The producer, consumer and outstanding counts in the queue pair
// connect these calls, and sending or receiving needs the rings the adapter start creates. The
// slot table at the end puts the functions behind the handle's function table.
constexpr VEK_DEBUG_PRINT_MASK kFramesReceiveTrace = 0x20;
constexpr VEK_DEBUG_PRINT_MASK kFramesSendTrace = 0x8;
constexpr VEK_DEBUG_PRINT_MASK kFramesTestTrace = 0x100000;
constexpr VEK_DEBUG_PRINT_MASK kFramesBufferTrace = 0x200000;
// Pool and table have separate defaults: 32 buffers but 64 slot entries. Fewer buffers than slots
// can work because _VekQuibLoadPackets puts one buffer behind many slots.
constexpr uint32_t kFramesDefaultPool = 32;
constexpr uint32_t kFramesDefaultTable = 64;
constexpr uint32_t kFramesDefaultReceive = 32;
// At 10 microseconds per attempt a send waits up to about 0.1 seconds, a receive (500 attempts)
// about 5 milliseconds.
constexpr uint32_t kFramesSendAttempts = 10000;
constexpr uint32_t kFramesReceiveAttempts = 500;
// The three masks apply to the dword at byte 12 of a completion entry: valid in bit 31, send
// rather than receive in bit 24, error code in bits 16 to 23. For a receive, the low 16 bits hold
// the frame length.
constexpr uint32_t kFramesCqeValid = 0x80000000u;
constexpr uint32_t kFramesCqeSend = 0x1000000u;
constexpr uint32_t kFramesCqeError = 0xFF0000u;
// A flag in the caller's options, not a hardware bit; FramesWriteSendWqe turns it into bit 31 of
// the entry's first dword.
constexpr uint32_t kFramesConfirm = 0x8;
constexpr uint32_t kFramesRingFill = 30;

// One size serves the transmit pool, the receive buffers, the length in the receive entries and
// the clearing after a receive. These must agree, or the device could write beyond a buffer.
uint32_t FramesBufferBytes() { return std::min<uint32_t>(VekGetMaximumContiguousAllocationSize(), 4096); }

VEK_QUIB_QUEUE_PAIR* FramesQp(VEK_ADAPTER_HANDLE handle) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    return block != nullptr ? block->QueuePairs : nullptr;
}

// The queue pair once StartAdapter created it.
VEK_QUIB_QUEUE_PAIR* FramesStartedQp(VEK_ADAPTER_HANDLE handle) {
    VEK_QUIB_QUEUE_PAIR* qp = FramesQp(handle);
    // Every ring that the send and receive paths touch is tested here, so callers need only one
    // null test and treat null as not started.
    return qp != nullptr && qp->SendRing != nullptr && qp->ReceiveRing != nullptr && qp->SendCq != nullptr &&
                   qp->SendCq->Ring != nullptr
               ? qp
               : nullptr;
}

uint32_t FramesCqeWord(const VEK_QUIB_COMPLETION_QUEUE& cq, uint32_t entry) {
    uint32_t word = 0;
    VekKtoUMemcpy(&word, cq.Ring + entry * QUIB_NIC_CQE_BYTES + 12, sizeof(word));
    return word;
}

// 0x80000040 is a good receive of 64 bytes and 0x81000000 a good send; 0x80010000 is valid but
// carries an error, so scans pass over it.
bool FramesGood(uint32_t word) { return (word & kFramesCqeValid) != 0 && (word & kFramesCqeError) == 0; }

void FramesConsumeCqe(VEK_ADAPTER_HANDLE handle, VEK_QUIB_COMPLETION_QUEUE& cq, uint32_t entry) {
    // Clearing the entry takes its valid bit away, so the next scan does not find the same
    // completion again. Only then is the entry returned to the device through the doorbell.
    VekKMemset(cq.Ring + entry * QUIB_NIC_CQE_BYTES, 0, QUIB_NIC_CQE_BYTES);
    (void)_VekQuibRingCqDoorbell(handle, cq.Owner, 1);
}

// Reads the CEQE at the index; `valid` tells whether it was.
uint32_t FramesReadCeqe(VEK_QUIB_EVENT_QUEUE& ceq, uint32_t* high) {
    // The low word names the completion queue the event is for; the high word carries the valid
    // bit. The index is not moved here, which is left to the caller.
    uint32_t words[2] = {};
    VekKtoUMemcpy(words, ceq.Ring + ceq.Index * QUIB_CEQE_BYTES, sizeof(words));
    *high = words[1];
    return words[0];
}

void FramesClearCeqe(VEK_QUIB_EVENT_QUEUE& ceq, uint32_t high) {
    // Only the valid bit goes; the rest of the high word is written back as read. The low word is
    // not touched.
    const uint32_t cleared = high & 0x7FFFFFFFu;
    VekCopyToDma(ceq.Ring + ceq.Index * QUIB_CEQE_BYTES + 4, &cleared, sizeof(cleared));
}

// Builds the whole entry in local memory and copies it over in one go. The length appears twice:
// as it is at byte 4 and shifted into the upper half of the dword at byte 12, so 64 gives 0x40 and
// 0x400000. A length above 0xFFFF would lose bits in the second. The buffer's physical address
// goes at byte 24.
void FramesWriteSendWqe(VEK_QUIB_QUEUE_PAIR& qp, uint32_t slot, uint32_t length, uint64_t physical, bool confirm) {
    uint8_t wqe[QUIB_WQE_BYTES] = {};
    const uint32_t word0 = confirm ? 0x80000000u : 0;
    const uint32_t word3 = length << 16;
    std::memcpy(wqe, &word0, 4);
    std::memcpy(wqe + 4, &length, 4);
    std::memcpy(wqe + 12, &word3, 4);
    std::memcpy(wqe + 24, &physical, 8);
    VekCopyToDma(qp.SendRing + slot * QUIB_WQE_BYTES, wqe, QUIB_WQE_BYTES);
}

// Gives the pool buffer of a send slot back (each slot holds one reference).
void FramesReleaseSlot(VEK_ADAPTER_HANDLE handle, VEK_QUIB_QUEUE_PAIR& qp, uint32_t slot) {
    // A negative number marks a slot without a buffer. Together with the -1 stored at the end,
    // this makes a second release of the same slot do nothing, so a shared buffer never loses a
    // reference that belongs to another slot.
    if (qp.TxBufferNumbers == nullptr || slot >= qp.TxBufferCount || qp.TxBufferNumbers[slot] < 0) return;
    int32_t index = qp.TxBufferNumbers[slot];
    (void)_VekReleaseTransmitBuffer(handle, &index, 0);
    qp.TxBufferNumbers[slot] = -1;
}

// A slot beyond the table is not recorded, and FramesReleaseSlot could then not give its buffer
// back; the table therefore needs an entry for each send slot in use.
void FramesRecordSlot(VEK_QUIB_QUEUE_PAIR& qp, uint32_t slot, int32_t buffer) {
    if (qp.TxBufferNumbers != nullptr && slot < qp.TxBufferCount) qp.TxBufferNumbers[slot] = buffer;
}

}  // namespace

extern "C" {

// ---- Resources -------------------------------------------------------------------

VEK_STATUS _VekQuibAllocateTxBufferTable(VEK_ADAPTER_HANDLE handle, uint32_t amount) {
    VEK_QUIB_QUEUE_PAIR* qp = FramesQp(handle);
    // Without a queue pair there is nothing to do, and that counts as success. A table that exists
    // is kept at its size, whatever amount is asked for.
    if (qp == nullptr || qp->TxBufferNumbers != nullptr) return VEK_SUCCESS;
    const uint32_t count = amount == 0 || amount == 0xFFFFFFFFu ? kFramesDefaultTable : amount;
    qp->TxBufferNumbers = static_cast<int32_t*>(VEK_ALLOCATE(sizeof(int32_t) * count));
    if (qp->TxBufferNumbers == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // Buffer number 0 is a real buffer, so empty slots have to be marked with -1 rather than with
    // cleared memory.
    for (uint32_t i = 0; i < count; ++i) qp->TxBufferNumbers[i] = -1;
    qp->TxBufferCount = count;
    return VEK_SUCCESS;
}

// Drops the table only. Buffers still recorded in it are not released one by one.
VEK_STATUS _VekQuibFreeTxBufferTable(VEK_ADAPTER_HANDLE handle) {
    VEK_QUIB_QUEUE_PAIR* qp = FramesQp(handle);
    if (qp == nullptr) return VEK_SUCCESS;
    if (qp->TxBufferNumbers != nullptr) VEK_FREE(qp->TxBufferNumbers);
    qp->TxBufferNumbers = nullptr;
    qp->TxBufferCount = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibAllocateTransmitResources(VEK_ADAPTER_HANDLE handle, uint32_t amount, uint32_t) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const bool fallback = amount == 0 || amount == 0xFFFFFFFFu;
    VEK_STATUS status = VEK_SUCCESS;
    // An existing pool is kept as it is, so repeated calls, such as those made when a queue is
    // selected, do not allocate again.
    if (handle->TransmitBufferPool.Entries == nullptr) {
        status = _VekAllocateTransmitBuffers(handle, fallback ? kFramesDefaultPool : amount, FramesBufferBytes(), 4096);
        // A partly filled pool is still usable: the function goes on to the table and passes
        // VEK_PARTIAL_ALLOCATION back at the end, unless the table itself fails.
        if (status != VEK_SUCCESS && status != VEK_PARTIAL_ALLOCATION) return status;
    }
    const VEK_STATUS table = _VekQuibAllocateTxBufferTable(handle, amount);
    return table != VEK_SUCCESS ? table : status;
}

VEK_STATUS _VekQuibFreeTransmitResources(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    (void)_VekQuibFreeTxBufferTable(handle);
    // The table goes before the pool, so that no slot is left naming a buffer that is gone.
    return _VekFreeTransmitBuffers(handle);
}

VEK_STATUS _VekQuibAllocateReceiveBuffers(VEK_ADAPTER_HANDLE handle, uint32_t amount, uint32_t, uint32_t) {
    VEK_QUIB_QUEUE_PAIR* qp = FramesQp(handle);
    if (qp == nullptr) return VEK_SUCCESS;
    if (qp->ReceiveBuffers != nullptr) return VEK_SUCCESS;
    // Both 0 and 0xFFFFFFFF stand for the default of 32 buffers.
    const uint32_t count = amount >= 1 && amount <= 0xFFFFFFFEu ? amount : kFramesDefaultReceive;
    qp->ReceiveBufferPhysical = static_cast<uint64_t*>(VEK_ALLOCATE(sizeof(uint64_t) * count));
    qp->ReceiveBuffers = static_cast<uint8_t**>(VEK_ALLOCATE(sizeof(uint8_t*) * count));
    if (qp->ReceiveBufferPhysical == nullptr || qp->ReceiveBuffers == nullptr) {
        VekMaskedDebugPrint(kFramesBufferTrace, "RX buffers count is zero - skipping allocation.\n");
        _VekQuibFreeReceiveBuffers(handle, 0);
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(qp->ReceiveBufferPhysical, 0, sizeof(uint64_t) * count);
    // Cleared before the count is set, because the free function walks the whole count: if buffer
    // 5 cannot be allocated, entries 0 to 4 are freed and the null ones behind them are skipped.
    std::memset(qp->ReceiveBuffers, 0, sizeof(uint8_t*) * count);
    qp->ReceiveBufferCount = count;
    const uint32_t bytes = FramesBufferBytes();
    for (uint32_t i = 0; i < count; ++i) {
        qp->ReceiveBuffers[i] =
            static_cast<uint8_t*>(VEK_ALLOCATE_DEVICE_DMA(handle, bytes, 4096, &qp->ReceiveBufferPhysical[i]));
        if (qp->ReceiveBuffers[i] == nullptr) {
            VekMaskedDebugPrint(kFramesBufferTrace, "VekQuibAllocateReceiveResources: Rx Buffer Alloc Failed\n");
            _VekQuibFreeReceiveBuffers(handle, 0);
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        VekKMemset(qp->ReceiveBuffers[i], 0, bytes);
    }
    return VEK_SUCCESS;
}

// Works on a half-finished allocation as well as on a full one, and can be called twice: pointers
// and count are reset at the end, so a second call finds nothing to free.
VEK_STATUS _VekQuibFreeReceiveBuffers(VEK_ADAPTER_HANDLE handle, uint32_t) {
    VEK_QUIB_QUEUE_PAIR* qp = FramesQp(handle);
    if (qp == nullptr) return VEK_SUCCESS;
    if (qp->ReceiveBuffers != nullptr) {
        VekMaskedDebugPrint(kFramesBufferTrace, "Freeing RX buffers.\n");
        for (uint32_t i = 0; i < qp->ReceiveBufferCount; ++i) {
            if (qp->ReceiveBuffers[i] != nullptr) VEK_FREE_DEVICE_DMA(handle, qp->ReceiveBuffers[i]);
        }
        VEK_FREE(qp->ReceiveBuffers);
    }
    if (qp->ReceiveBufferPhysical != nullptr) VEK_FREE(qp->ReceiveBufferPhysical);
    qp->ReceiveBuffers = nullptr;
    qp->ReceiveBufferPhysical = nullptr;
    qp->ReceiveBufferCount = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibAllocateReceiveResources(VEK_ADAPTER_HANDLE handle, uint32_t amount, uint32_t spare) {
    if (FramesQp(handle) == nullptr) return VEK_SUCCESS;
    return _VekQuibAllocateReceiveBuffers(handle, amount, spare, 0);
}

VEK_STATUS _VekQuibFreeReceiveResources(VEK_ADAPTER_HANDLE handle) { return _VekQuibFreeReceiveBuffers(handle, 0); }

VEK_STATUS _VekQuibPostReceiveBuffers(VEK_ADAPTER_HANDLE handle, uint32_t) {
    VEK_QUIB_QUEUE_PAIR* qp = FramesStartedQp(handle);
    if (qp == nullptr || qp->ReceiveBuffers == nullptr) return VEK_SUCCESS;
    const uint32_t bytes = FramesBufferBytes();
    // Entry i always points at buffer i. _VekQuibReceiveDataOnQueue relies on that when it uses
    // the ring index to find the frame. The shorter of ring and buffer list sets the limit.
    for (uint32_t i = 0; i < qp->ReceiveRingSize && i < qp->ReceiveBufferCount; ++i) {
        uint8_t wqe[QUIB_WQE_BYTES] = {};
        // The receive entry holds the buffer size at byte 0 and the physical address at byte 8;
        // the rest is zero.
        std::memcpy(wqe, &bytes, 4);
        std::memcpy(wqe + 8, &qp->ReceiveBufferPhysical[i], 8);
        VekCopyToDma(qp->ReceiveRing + i * QUIB_WQE_BYTES, wqe, QUIB_WQE_BYTES);
    }
    // The device starts filling at the first entry, so the software index has to start there too.
    qp->ReceiveIndex = 0;
    // Announces a fixed 30 entries, not the number the loop wrote, so the ring and the buffer list
    // both need at least that many.
    return _VekQuibRingRqDoorbell(handle, qp->Id, kFramesRingFill);
}

// Does nothing before the adapter start, because posting needs the rings. The outcome of the
// posting is not passed on.
VEK_STATUS _VekQuibSetupTxRxResources(VEK_ADAPTER_HANDLE handle) {
    (void)_VekQuibPostReceiveBuffers(handle, 0);
    return VEK_SUCCESS;
}

// ---- Queues ----------------------------------------------------------------------

VEK_STATUS _VekQuibSetCurrentTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr || block->QueuePairs == nullptr || queue >= block->TxQueueCount) return 1;
    block->CurrentTxQueue = queue;
    // Selecting a queue also makes sure there is something to send with: missing pool or table are
    // allocated at their default sizes.
    const VEK_STATUS status = _VekQuibAllocateTransmitResources(handle, 0, 0);
    return block->QueuePairs->Context != nullptr ? VEK_SUCCESS : status;
}

VEK_STATUS _VekQuibSetCurrentRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr || block->QueuePairs == nullptr || queue >= block->RxQueueCount) {
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    block->CurrentRxQueue = queue;
    // The receive buffers belong to the queue pair and not to a queue number, so a second
    // selection finds them in place and allocates nothing.
    return _VekQuibAllocateReceiveBuffers(handle, 0, 0, queue);
}

uint32_t _VekQuibGetTxQueueCount(VEK_ADAPTER_HANDLE handle) {
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    return block != nullptr ? block->TxQueueCount : 0;
}

uint32_t _VekQuibGetRxQueueCount(VEK_ADAPTER_HANDLE handle) {
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    return block != nullptr ? block->RxQueueCount : 0;
}

// The answer 0 stands both for queue 0 and for a handle without an adapter block, so it cannot be
// used to test for the adapter.
uint32_t _VekQuibGetCurrentTxQueue(VEK_ADAPTER_HANDLE handle) {
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    return block != nullptr ? block->CurrentTxQueue : 0;
}

uint32_t _VekQuibGetCurrentRxQueue(VEK_ADAPTER_HANDLE handle) {
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    return block != nullptr ? block->CurrentRxQueue : 0;
}

// Reports the number of send ring slots, not the number of pool buffers. The amount is cleared
// first and so reads 0 on failure; the pointer must not be null.
VEK_STATUS _VekQuibGetTxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount) {
    *amount = 0;
    VEK_QUIB_QUEUE_PAIR* qp = FramesQp(handle);
    if (qp == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    *amount = qp->SendRingSize;
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibGetRxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount) {
    *amount = 0;
    VEK_QUIB_QUEUE_PAIR* qp = FramesQp(handle);
    if (qp == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    *amount = qp->ReceiveRingSize;
    return VEK_SUCCESS;
}

// The receive filter enables: all four cleared, then 0x6030 set for flag 4,
// 0x6020 and 0x6028 for flag 2, 0x6018 for flag 1.
VEK_STATUS _VekQuibSetRxFilterEnables(VEK_ADAPTER_HANDLE handle, uint32_t flags) {
    // Everything is cleared first, so flags that are not given end up off instead of keeping their
    // earlier state. Flags 6 leaves 0x6030, 0x6020 and 0x6028 at 1 and 0x6018 at 0.
    for (uint32_t reg : {0x6020u, 0x6028u, 0x6018u, 0x6030u}) VekWriteIndexedMacRegister32(handle, reg, 0);
    if ((flags & 4) != 0) VekWriteIndexedMacRegister32(handle, 0x6030, 1);
    if ((flags & 2) != 0) {
        VekWriteIndexedMacRegister32(handle, 0x6020, 1);
        VekWriteIndexedMacRegister32(handle, 0x6028, 1);
    }
    if ((flags & 1) != 0) VekWriteIndexedMacRegister32(handle, 0x6018, 1);
    return VEK_SUCCESS;
}

// A pulse on indexed register 0x5800 when asked: 1, then 0.
VEK_STATUS _VekQuibPulseRegister5800(VEK_ADAPTER_HANDLE handle, uint32_t pulse) {
    if (pulse != 0) VekWriteIndexedMacRegister32(handle, 0x5800, 1);
    // Written in either case, so a call with pulse 0 still forces the register to 0.
    VekWriteIndexedMacRegister32(handle, 0x5800, 0);
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibEnableAllRxFilters(VEK_ADAPTER_HANDLE handle) {
    for (uint32_t reg : {0x6020u, 0x6028u, 0x6018u, 0x6030u}) VekWriteIndexedMacRegister32(handle, reg, 1);
    VekWriteIndexedMacRegister32(handle, 0x5800, 0x10002);
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibGetTransmitDescriptorCountOnQueue(VEK_ADAPTER_HANDLE, uint32_t, uint32_t* count) {
    // Gives the fixed ring size for any queue. It does not say how many descriptors are free.
    if (count != nullptr) *count = QUIB_RING_WQES;
    return VEK_SUCCESS;
}

// Counts the pending receive CQEs onto the caller's count, consuming none.
VEK_STATUS _VekQuibGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    // Receive queue 0 is served by completion queue 1. Asking for queue 1 succeeds and leaves the
    // count alone.
    if (block == nullptr || block->CompletionQueues == nullptr || queue + 1 >= 2) return VEK_SUCCESS;
    const VEK_QUIB_COMPLETION_QUEUE& cq = block->CompletionQueues[queue + 1];
    if (cq.Ring == nullptr) return VEK_SUCCESS;
    for (uint32_t entry = 0; entry < cq.EntryCount; ++entry) {
        const uint32_t word = FramesCqeWord(cq, entry);
        // Entries that are empty or carry an error are passed over, and the scan covers the whole
        // ring instead of stopping at the first gap.
        if (!FramesGood(word)) continue;
        if ((word & kFramesCqeSend) != 0) {
            VekMaskedDebugPrint(kFramesTestTrace, "Transmit CQE found\n");
        } else {
            VekMaskedDebugPrint(kFramesReceiveTrace, "Receive CQE found\n");
            // Adds to what the caller passed in, so the caller has to set the count to 0 for a
            // fresh total.
            ++*count;
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The enable register is repeated per port; the port's block offset picks this adapter's copy
    // and leaves the other port's alone.
    VekWriteIndexedMacRegister32(handle, QUIB_PORT_BLOCK(block->Port) + QUIB_TX_ENABLE, enable ? 1 : 0);
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VekWriteIndexedMacRegister32(handle, QUIB_PORT_BLOCK(block->Port) + QUIB_RX_ENABLE, enable ? 1 : 0);
    return VEK_SUCCESS;
}

// ---- Sending ---------------------------------------------------------------------

VEK_STATUS _VekQuibTransmitOnePacket(VEK_ADAPTER_HANDLE handle, uint32_t queue, const uint8_t* frame, uint32_t length,
                                     uint32_t flags) {
    VEK_QUIB_QUEUE_PAIR* qp = FramesStartedQp(handle);
    if (qp == nullptr) return VEK_ADAPTER_START_REQUIRED;
    // Tested before a buffer is reserved, so a refused frame leaves the pool unchanged.
    if (length > handle->TransmitBufferPool.BufferSize) return VEK_QUIB_FRAME_TOO_LONG;
    const int32_t buffer = _VekReserveTransmitBuffer(handle, queue);
    if (buffer < 0) return VEK_RESOURCE_UNAVAILABLE;
    const VEK_TRANSMIT_BUFFER* entry = VekGetTransmitBuffer(handle, static_cast<uint32_t>(buffer));
    if (length != 0) VekCopyToDma(entry->VirtualAddress, frame, length);
    const uint32_t slot = qp->SendProducer;
    // The new buffer is recorded only after the old one is released; the other way round, the
    // slot's old number would be lost and the new buffer given back at once.
    FramesReleaseSlot(handle, *qp, slot);  // a slot reused before its wait
    FramesRecordSlot(*qp, slot, buffer);
    // The entry has to be complete in the ring before the doorbell below, since the device may
    // fetch it as soon as that rings.
    FramesWriteSendWqe(*qp, slot, length, entry->PhysicalAddress, (flags & kFramesConfirm) != 0);
    (void)_VekQuibRingSqDoorbell(handle, qp->Id, 1);
    qp->SendProducer = (slot + 1) % qp->SendRingSize;
    // _VekQuibCheckNicCompletion takes this count down again and moves the consumer only while it
    // is above 0.
    ++qp->OutstandingSends;
    return VEK_SUCCESS;
}

// Waits for one good send completion on the completion queue of the given id, then gives back the
// buffer of the oldest outstanding slot. With use_ceq, an event naming that queue must arrive
// before the completion ring is looked at; without it, the ring is scanned on every attempt.
VEK_STATUS _VekQuibCheckNicCompletion(VEK_ADAPTER_HANDLE handle, uint32_t id, BOOLEAN use_ceq) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    VEK_QUIB_QUEUE_PAIR* qp = FramesStartedQp(handle);
    VEK_QUIB_COMPLETION_QUEUE* cq = _VekQuibCqOf(handle, id);
    if (qp == nullptr || cq == nullptr || cq->Ring == nullptr) return VEK_INITIALIZATION_FAILED;
    VEK_QUIB_EVENT_QUEUE& ceq = *block->EventQueue;
    uint32_t attempt = 0;
    int32_t found = -1;
    for (; attempt < kFramesSendAttempts && found < 0; ++attempt) {
        VekDelayMicroseconds(10);
        if (use_ceq) {
            uint32_t high = 0;
            const uint32_t named = FramesReadCeqe(ceq, &high);
            // No event yet: this uses up one attempt and the ring is not scanned.
            if ((high & kFramesCqeValid) == 0) continue;
            // An event for another queue, or one with other bits set in its high word, ends the
            // wait at once. It is neither cleared nor stepped over.
            if (named != cq->Handle || (high & 0x7FFFFFFFu) != 0) break;
            FramesClearCeqe(ceq, high);
            ceq.Index = (ceq.Index + 1) % ceq.Size;
        }
        for (uint32_t entry = 0; entry < cq->EntryCount; ++entry) {
            const uint32_t word = FramesCqeWord(*cq, entry);
            // Receive completions can sit in the same ring. They are left in place for
            // _VekQuibPollReceiveCompletion.
            if (FramesGood(word) && (word & kFramesCqeSend) != 0) {
                found = static_cast<int32_t>(entry);
                break;
            }
        }
    }
    if (found < 0) {
        // The frame may still be read by the device: its buffer stays
        // reserved and the consumer stays on it until its completion comes.
        VekMaskedDebugPrint(kFramesTestTrace, "Failed to recieve CQE after Attempt %d in check for NIC completion WQE \n",
                            static_cast<int>(attempt));
        return VEK_INITIALIZATION_FAILED;
    }
    // The slot comes from the consumer index and not from the completion entry, so completions are
    // taken to arrive in the order in which the sends were posted.
    FramesReleaseSlot(handle, *qp, qp->SendConsumer);
    // Without an outstanding send the consumer stays put, so it cannot run past the producer.
    if (qp->OutstandingSends != 0) {
        --qp->OutstandingSends;
        qp->SendConsumer = (qp->SendConsumer + 1) % qp->SendRingSize;
    }
    FramesConsumeCqe(handle, *cq, static_cast<uint32_t>(found));
    cq->Head = static_cast<uint32_t>(found);
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibTransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* frame,
                                                 uint32_t length, uint32_t, uint32_t* flags) {
    // The confirm flag is always added, because the check below waits for a completion that the
    // entry has to ask for. Null flags count as no further options.
    const uint32_t options = kFramesConfirm | (flags != nullptr ? *flags : 0);
    const VEK_STATUS status = _VekQuibTransmitOnePacket(handle, queue, frame, length, options);
    if (status != VEK_SUCCESS) return status;
    return _VekQuibCheckNicCompletion(handle, _VekQuibNicQueuePair(handle), TRUE);
}

VEK_STATUS _VekQuibTransmitDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* frame, uint32_t length,
                                       uint32_t* flags) {
    // A plain send also goes by way of the confirming call. The version above leaves its fifth
    // parameter unnamed, so the 500 does not change its waiting time.
    return VekTransmitDataOnQueueAndConfirm(handle, queue, frame, length, 500, flags);
}

// Loads copies of the one frame into WQEs over one pool buffer; no doorbell.
VEK_STATUS _VekQuibLoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t data_length,
                               uint32_t frame_size, uint32_t* count) {
    VEK_QUIB_QUEUE_PAIR* qp = FramesStartedQp(handle);
    if (qp == nullptr || count == nullptr) return VEK_ADAPTER_START_REQUIRED;
    uint32_t free = 0;
    (void)VekGetTransmitResourceCountOnQueue(handle, queue, &free);
    // No free descriptor is not an error: nothing is reserved or written, and the caller's count
    // stays as it was.
    if (free == 0) return VEK_SUCCESS;
    if (frame_size > handle->TransmitBufferPool.BufferSize) return VEK_QUIB_FRAME_TOO_LONG;
    const int32_t buffer = _VekReserveTransmitBuffer(handle, queue);
    if (buffer < 0) return VEK_RESOURCE_UNAVAILABLE;
    const VEK_TRANSMIT_BUFFER* entry = VekGetTransmitBuffer(handle, static_cast<uint32_t>(buffer));
    // 0xFFFFFFFF asks for the whole ring without regard to the free count; any other count is cut
    // to what is free. With 10 asked for and 6 free, 6 are loaded.
    const uint32_t frames = *count == 0xFFFFFFFFu ? qp->SendRingSize : std::min(*count, free);
    uint32_t offset = 0;
    for (uint32_t i = 0; i < frames && i < qp->SendRingSize; ++i) {
        const uint32_t slot = qp->SendProducer;
        VekMaskedDebugPrint(kFramesReceiveTrace, "Copying buffer offset %d to descriptor index %d for packetsize %d\n",
                            static_cast<int>(offset), static_cast<int>(slot), static_cast<int>(frame_size));
        // Every frame goes into the one buffer, which keeps the frame copied
        // last; a frame running past the end of the data stops there.
        if (data != nullptr && frame_size != 0 && offset < data_length) {
            VekCopyToDma(entry->VirtualAddress, data + offset, std::min(frame_size, data_length - offset));
        }
        // The reservation itself accounts for the first slot, and each further slot adds one
        // reference. Five frames thus hold five references, and the buffer becomes free when the
        // last of the five slots is released.
        if (i != 0) (void)_VekAddTransmitBufferReference(handle, static_cast<uint32_t>(buffer), queue);
        FramesReleaseSlot(handle, *qp, slot);
        FramesRecordSlot(*qp, slot, buffer);
        // Each loaded entry asks for a completion, so the frames can later be confirmed one by
        // one.
        FramesWriteSendWqe(*qp, slot, frame_size, entry->PhysicalAddress, true);
        // The producer moves on although the device has not been told of the entry; the doorbells
        // follow in _VekQuibTransmitPackets, which does not move it again.
        qp->SendProducer = (slot + 1) % qp->SendRingSize;
        offset += frame_size;
        // Starts over at the first frame when the data runs out. With 100 bytes of data and
        // 64-byte frames, the offsets run 0, 64, 0, and the second copy takes only the 36 bytes
        // left.
        if (offset >= data_length) offset = 0;
    }
    // The caller learns how many descriptors hold the frame.
    *count = std::min(frames, qp->SendRingSize);
    return VEK_SUCCESS;
}

// Loads the frames when data is given and then rings one doorbell for each. With null data it
// rings for entries loaded by an earlier call. It does not wait for completions: they add to the
// outstanding count, and the caller has to collect them.
VEK_STATUS _VekQuibTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t data_length,
                                   uint32_t frame_size, uint32_t* count) {
    VEK_QUIB_QUEUE_PAIR* qp = FramesStartedQp(handle);
    if (qp == nullptr || count == nullptr) return VEK_ADAPTER_START_REQUIRED;
    uint32_t frames = *count;
    if (data != nullptr) {
        const VEK_STATUS status = VekLoadPackets(handle, queue, data, data_length, frame_size, &frames);
        VekMaskedDebugPrint(kFramesReceiveTrace, "Packet Count from VekLoadPackets = %d\n", static_cast<int>(frames));
        if (status != VEK_SUCCESS) return status;
    } else {
        uint32_t free = 0;
        (void)VekGetTransmitResourceCountOnQueue(handle, queue, &free);
        // Nothing is loaded on this path, so the request is only limited to the number of free
        // descriptors.
        frames = std::min(frames, free);
        VekMaskedDebugPrint(kFramesReceiveTrace, "Packet Count = %d\n", static_cast<int>(frames));
    }
    // A request for the full ring is cut by one: a ring of 64 gets 63 doorbells.
    if (frames == qp->SendRingSize) frames = qp->SendRingSize - 1;
    for (uint32_t i = 0; i < frames && i < qp->SendRingSize; ++i) {
        (void)_VekQuibRingSqDoorbell(handle, qp->Id, 1);
        ++qp->OutstandingSends;
    }
    // The caller counts the frames that went, not the frames it asked for.
    *count = std::min(frames, qp->SendRingSize);
    return VEK_SUCCESS;
}

// ---- Receiving -------------------------------------------------------------------

VEK_STATUS _VekQuibPollReceiveCompletion(VEK_ADAPTER_HANDLE handle, uint32_t id, uint32_t* length) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    VEK_QUIB_COMPLETION_QUEUE* cq = _VekQuibCqOf(handle, id);
    if (block == nullptr || cq == nullptr || cq->Ring == nullptr) return VEK_INITIALIZATION_FAILED;
    VEK_QUIB_EVENT_QUEUE& ceq = *block->EventQueue;
    bool ceq_valid = true;
    for (uint32_t attempt = 0; attempt < kFramesReceiveAttempts; ++attempt) {
        VekDelayMicroseconds(10);
        uint32_t high = 0;
        (void)FramesReadCeqe(ceq, &high);
        FramesClearCeqe(ceq, high);
        // The flag stays false once an invalid event has been seen, so the event index stops there
        // for the rest of the call: valid, valid, invalid moves it on by two.
        ceq_valid = ceq_valid && (high & kFramesCqeValid) != 0;
        if (ceq_valid) ceq.Index = (ceq.Index + 1) % ceq.Size;
        for (uint32_t entry = 0; entry < cq->EntryCount; ++entry) {
            const uint32_t word = FramesCqeWord(*cq, entry);
            if (!FramesGood(word)) continue;
            // Send completions are left in the ring, since consuming one here would keep its
            // buffer from being released by the send check.
            if ((word & kFramesCqeSend) != 0) {
                VekMaskedDebugPrint(kFramesSendTrace, "Transmit CQE found\n");
                continue;
            }
            VekMaskedDebugPrint(kFramesReceiveTrace, "receive CQE found\n");
            *length = word & 0xFFFF;
            // Only the completion entry is given back here; the receive buffer still holds the
            // frame and is returned by the caller.
            FramesConsumeCqe(handle, *cq, entry);
            return VEK_SUCCESS;
        }
    }
    return VEK_INITIALIZATION_FAILED;
}

// Takes the next frame from the ring, copies it out, clears the buffer and gives the slot back to
// the device. Which buffer holds the frame follows from ReceiveIndex, so frames must be taken in
// the order in which the buffers were posted.
VEK_STATUS _VekQuibReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t, uint8_t* buffer, uint32_t* length,
                                      uint32_t*) {
    VEK_QUIB_QUEUE_PAIR* qp = FramesStartedQp(handle);
    if (qp == nullptr || qp->ReceiveBuffers == nullptr) return VEK_ADAPTER_START_REQUIRED;
    VekMaskedDebugPrint(kFramesReceiveTrace, "In VekReceiveDataAndDescriptorOnQueue function\n");
    uint32_t received = 0;
    const VEK_STATUS status = _VekQuibPollReceiveCompletion(handle, qp->Id, &received);
    if (status != VEK_SUCCESS) return status;
    const uint32_t slot = qp->ReceiveIndex;
    // Moves on before the copy, so index and device stay in step even when the caller gives no
    // buffer.
    qp->ReceiveIndex = (slot + 1) % qp->ReceiveRingSize;
    // With no buffer or a length of 0 the frame is dropped, yet its slot is still returned below.
    if (buffer != nullptr && length != nullptr && *length != 0 && slot < qp->ReceiveBufferCount) {
        // The smallest limit wins: a frame of 1514 bytes read with a length of 256 gives 256
        // bytes, and the rest is lost when the buffer is cleared.
        const uint32_t copied = std::min({received, *length, handle->MaximumPacketSize, FramesBufferBytes()});
        *length = copied;
        VekKtoUMemcpy(buffer, qp->ReceiveBuffers[slot], copied);
        VekKMemset(qp->ReceiveBuffers[slot], 0, FramesBufferBytes());
        VekMaskedDebugPrint(kFramesReceiveTrace, "%d) Length of packet = %d\n", static_cast<int>(slot),
                            static_cast<int>(received));
    }
    // The entry need not be written again: it still holds the same buffer address and size, so
    // ringing for one more entry is enough.
    return _VekQuibRingRqDoorbell(handle, qp->Id, 1);
}

namespace {

// Pairs each member of the handle's function table with its function here. NoFacts means the rows
// depend on no adapter property, so they are the same for each adapter of this kind.
constexpr vek_slot_rows::Row<vek_slot_rows::NoFacts> kFrameSlotRows[] = {
    {VEK_SLOT(AllocateTransmitResources, _VekQuibAllocateTransmitResources)},
    {VEK_SLOT(FreeTransmitResources, _VekQuibFreeTransmitResources)},
    {VEK_SLOT(AllocateReceiveResources, _VekQuibAllocateReceiveResources)},
    {VEK_SLOT(FreeReceiveResources, _VekQuibFreeReceiveResources)},
    {VEK_SLOT(SetCurrentTxQueue, _VekQuibSetCurrentTxQueue)},
    {VEK_SLOT(SetCurrentRxQueue, _VekQuibSetCurrentRxQueue)},
    {VEK_SLOT(GetTxQueueCount, _VekQuibGetTxQueueCount)},
    {VEK_SLOT(GetRxQueueCount, _VekQuibGetRxQueueCount)},
    {VEK_SLOT(GetTxResourceAllocationAmount, _VekQuibGetTxResourceAllocationAmount)},
    {VEK_SLOT(GetTransmitDescriptorCountOnQueue, _VekQuibGetTransmitDescriptorCountOnQueue)},
    {VEK_SLOT(GetReceiveResourceCountOnQueue, _VekQuibGetReceiveResourceCountOnQueue)},
    {VEK_SLOT(SetTransmitUnit, _VekQuibSetTransmitUnit)},
    {VEK_SLOT(SetReceiveUnit, _VekQuibSetReceiveUnit)},
    {VEK_SLOT(TransmitDataOnQueue, _VekQuibTransmitDataOnQueue)},
    {VEK_SLOT(TransmitDataOnQueueAndConfirm, _VekQuibTransmitDataOnQueueAndConfirm)},
    {VEK_SLOT(ReceiveDataOnQueue, _VekQuibReceiveDataOnQueue)},
    {VEK_SLOT(LoadPackets, _VekQuibLoadPackets)},
    {VEK_SLOT(TransmitPackets, _VekQuibTransmitPackets)},
};
// The table is tested at compile time, so a row set that Sound rejects stops the build.
static_assert(vek_slot_rows::Sound(kFrameSlotRows));

}  // namespace

// Writes the rows into the handle's function table, so the handle must not be null. It has to run
// before calls that go through that table can reach the functions above.
void _VekQuibInstallFrameSlots(VEK_ADAPTER_HANDLE handle) {
    vek_slot_rows::Fill(kFrameSlotRows, vek_slot_rows::NoFacts{}, handle->Functions);
}

}  // extern "C"
