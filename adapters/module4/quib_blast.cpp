// Blasting through the queue-pair adapter's NIC queue pair: the transmit
// pool rebuilt for packets packed into its buffers, packets placed as send
// WQEs of the blast ring (the send ring's first descriptors from where the
// device stands), and the whole send ring handed to the device with one
// doorbell, again and again.
#include <cstring>

#include "quib_i.h"
#include "vek_blast.h"
#include "vek_os.h"
#include "vek_private.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kBlastAllocationTrace = 0x200000;
constexpr VEK_DEBUG_PRINT_MASK kBlastTrace = 0x200020;
constexpr uint32_t kBlastAlignment = 64;
constexpr uint32_t kBlastCompletion = 0x80000000u;
constexpr uint32_t kBlastLongestFrame = 0xFFFF;

// What AllocateTxBlastResources keeps with the pool (freed with it).
struct BlastRecord {
    uint32_t Slot;              // packet slot within the current buffer
    uint32_t PacketsPerBuffer;
    uint32_t Stride;            // bytes per packet slot
    uint32_t Descriptors;       // the blast ring's WQEs per queue
    int32_t Buffer;             // the reserved buffer being filled; -1 none
    uint32_t Start;             // send-ring slot of the blast ring's first WQE
    uint32_t Next;              // next WQE of the blast ring to load
    uint32_t Loaded;            // WQEs of the blast ring that hold a packet
    uint8_t Tiled;              // the loaded WQEs fill the whole send ring
    uint8_t Pending;            // a hand-over whose completion has not come
};

uint32_t BlastBufferBytes() {
    const uint32_t largest = VekGetMaximumContiguousAllocationSize();
    return largest < 4096 ? largest : 4096;
}

BlastRecord* BlastOf(VEK_ADAPTER_HANDLE handle) { return static_cast<BlastRecord*>(handle->PoolExtra); }

// The NIC queue pair once StartAdapter created it.
VEK_QUIB_QUEUE_PAIR* BlastQp(VEK_ADAPTER_HANDLE handle) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    VEK_QUIB_QUEUE_PAIR* qp = block != nullptr ? block->QueuePairs : nullptr;
    return qp != nullptr && qp->SendRing != nullptr && qp->SendRingSize != 0 && qp->SendCq != nullptr ? qp : nullptr;
}

void BlastWriteWqe(VEK_QUIB_QUEUE_PAIR& qp, uint32_t slot, uint32_t word0, uint32_t length, uint64_t physical) {
    uint8_t wqe[QUIB_WQE_BYTES] = {};
    const uint32_t word3 = length << 16;
    std::memcpy(wqe, &word0, 4);
    std::memcpy(wqe + 4, &length, 4);
    std::memcpy(wqe + 12, &word3, 4);
    std::memcpy(wqe + 24, &physical, 8);
    VekCopyToDma(qp.SendRing + slot * QUIB_WQE_BYTES, wqe, QUIB_WQE_BYTES);
}

// Repeats the loaded WQEs over the rest of the send ring and asks for a
// completion on its last WQE.
void BlastTile(VEK_QUIB_QUEUE_PAIR& qp, const BlastRecord& record) {
    const uint32_t size = qp.SendRingSize;
    uint8_t wqe[QUIB_WQE_BYTES];
    for (uint32_t j = record.Loaded; j < size; ++j) {
        VekKtoUMemcpy(wqe, qp.SendRing + ((record.Start + j % record.Loaded) % size) * QUIB_WQE_BYTES, sizeof(wqe));
        VekCopyToDma(qp.SendRing + ((record.Start + j) % size) * QUIB_WQE_BYTES, wqe, sizeof(wqe));
    }
    uint8_t* last = qp.SendRing + ((record.Start + size - 1) % size) * QUIB_WQE_BYTES;
    VekKtoUMemcpy(wqe, last, sizeof(wqe));
    uint32_t word0 = 0;
    std::memcpy(&word0, wqe, 4);
    word0 |= kBlastCompletion;
    std::memcpy(wqe, &word0, 4);
    VekCopyToDma(last, wqe, sizeof(wqe));
}

// A failed blast set-up leaves the pool of an ordinary start.
VEK_STATUS FailBlast(VEK_ADAPTER_HANDLE handle, VEK_STATUS status) {
    (void)_VekQuibFreeTransmitResources(handle);
    (void)_VekQuibAllocateTransmitResources(handle, 0xFFFFFFFFu, 0);
    return status;
}

}  // namespace

extern "C" {

VEK_STATUS _VekQuibAllocateTxBlastResources(VEK_ADAPTER_HANDLE handle, uint32_t packet_size, uint32_t* count) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr || block->QueuePairs == nullptr || block->TxQueueCount == 0 || count == nullptr) {
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    (void)_VekQuibFreeTransmitResources(handle);
    const uint32_t buffer_bytes = BlastBufferBytes();
    const uint32_t queues = block->TxQueueCount;
    const VEK_BLAST_GEOMETRY geometry = VekBlastGeometry(packet_size, count, queues, 8u, kBlastAlignment, buffer_bytes);
    const uint32_t per_queue = geometry.PerQueue;
    const uint32_t stride = geometry.Stride;
    const uint32_t per_buffer = geometry.PerBuffer;
    const uint64_t buffers = geometry.Buffers;
    VekMaskedDebugPrint(kBlastAllocationTrace,
                        "In _VekQuibAllocateTxBlastResources: Going to allocate (%d) Buffers for (%d) Descriptor Per "
                        "(%d)for custom Blasting Q\n",
                        static_cast<int>(buffers), static_cast<int>(per_queue), static_cast<int>(queues));
    // The blast ring lies in the send ring, whose size the device fixes; a
    // packet larger than a buffer leaves nothing to blast from.
    if (per_queue > QUIB_RING_WQES || per_queue == 0 || per_buffer == 0) {
        VekMaskedDebugPrint(kBlastAllocationTrace,
                            "Error in _VekQuibAllocateTxBlastResources: Cannot allocate so many desriptors (%d) in a Q\n",
                            static_cast<int>(per_queue));
        return FailBlast(handle, VEK_NOT_ENOUGH_SPACE);
    }
    const VEK_STATUS pooled = _VekAllocateTransmitBuffers(handle, static_cast<uint32_t>(buffers), buffer_bytes, 4096);
    if (pooled != VEK_SUCCESS) return FailBlast(handle, pooled);
    const VEK_STATUS table = _VekQuibAllocateTxBufferTable(handle, 0);
    if (table != VEK_SUCCESS) return FailBlast(handle, table);
    auto* record = static_cast<BlastRecord*>(VEK_ALLOCATE(sizeof(BlastRecord)));
    if (record == nullptr) return FailBlast(handle, VEK_RESOURCE_ALLOCATION_FAILED);
    std::memset(record, 0, sizeof(*record));
    record->PacketsPerBuffer = per_buffer;
    record->Stride = stride;
    record->Descriptors = per_queue;
    record->Buffer = -1;
    handle->PoolExtra = record;
    block->CurrentTxQueue = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibLoadBlastPacket(VEK_ADAPTER_HANDLE handle, uint8_t* packet, uint32_t size) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    VEK_QUIB_QUEUE_PAIR* qp = BlastQp(handle);
    BlastRecord* record = VEK_HANDLE_VALID(handle) ? BlastOf(handle) : nullptr;
    if (block == nullptr || qp == nullptr || record == nullptr || packet == nullptr || size > record->Stride ||
        size > kBlastLongestFrame) {
        return VEK_INVALID_PARAMETER;
    }
    const uint32_t queue = block->CurrentTxQueue;
    // Every WQE points into a buffer reserved for the blast.
    if (record->Buffer < 0) {
        record->Buffer = _VekReserveTransmitBuffer(handle, queue);
        if (record->Buffer < 0) return VEK_INVALID_PARAMETER;
        record->Slot = 0;
    }
    if (record->Loaded == 0 && record->Next == 0) record->Start = qp->SendProducer;
    const uint32_t d = (record->Start + record->Next) % qp->SendRingSize;
    const uint32_t b = static_cast<uint32_t>(record->Buffer);
    const VEK_BLAST_PLACE place = {kBlastTrace, d, queue, b, record->Slot,
                                   qp->SendRingPhysical + d * QUIB_WQE_BYTES, VekGetTransmitBuffer(handle, b),
                                   record->Stride};
    const uint64_t address = VekCopyBlastPacket(place, packet, size);
    VekWriteBlastDescriptor(place, address, [&] { BlastWriteWqe(*qp, d, 0, size, address); });
    if (record->Slot + 1 == record->PacketsPerBuffer) {
        record->Slot = 0;
        record->Buffer = -1;
    } else {
        ++record->Slot;
    }
    if (record->Loaded < record->Descriptors) ++record->Loaded;
    if (record->Next + 1 == record->Descriptors) {
        block->CurrentTxQueue = (queue + 1) % block->TxQueueCount;
        record->Next = 0;
    } else {
        ++record->Next;
    }
    record->Tiled = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibBlastTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    VEK_QUIB_QUEUE_PAIR* qp = BlastQp(handle);
    BlastRecord* record = VEK_HANDLE_VALID(handle) ? BlastOf(handle) : nullptr;
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    *count = 0;
    // Without blast rings there is nothing to hand over, and the blast
    // test's loop must end rather than count hand-overs that send nothing.
    if (VEK_HANDLE_VALID(handle) && record == nullptr) return VEK_NOT_IMPLEMENTED;
    if (block == nullptr || qp == nullptr || record == nullptr || queue >= block->TxQueueCount) {
        return VEK_INVALID_PARAMETER;
    }
    if (record->Loaded == 0) return VEK_RESOURCE_UNAVAILABLE;
    if (record->Pending != 0) {
        const VEK_STATUS status = _VekQuibCheckNicCompletion(handle, qp->Id, TRUE);
        if (status != VEK_SUCCESS) return status;
        record->Pending = 0;
    }
    if (record->Tiled == 0) {
        BlastTile(*qp, *record);
        record->Tiled = 1;
    }
    (void)_VekQuibRingSqDoorbell(handle, qp->Id, qp->SendRingSize);
    record->Pending = 1;
    const VEK_STATUS status = _VekQuibCheckNicCompletion(handle, qp->Id, TRUE);
    if (status != VEK_SUCCESS) return status;
    record->Pending = 0;
    *count = qp->SendRingSize;
    return VEK_SUCCESS;
}

// A start gives the device a new, empty send ring and takes every pool
// buffer back: the blast ring is loaded again from its first WQE.
void _VekQuibRestartBlastRing(VEK_ADAPTER_HANDLE handle) {
    BlastRecord* record = VEK_HANDLE_VALID(handle) ? BlastOf(handle) : nullptr;
    if (record == nullptr) return;
    const BlastRecord kept = *record;
    std::memset(record, 0, sizeof(*record));
    record->PacketsPerBuffer = kept.PacketsPerBuffer;
    record->Stride = kept.Stride;
    record->Descriptors = kept.Descriptors;
    record->Buffer = -1;
}

}  // extern "C"
