// Blasting on the switch host-interface queues: every transmit queue gets a
// ring of the same size and the pool buffers to fill it, frames are packed
// into the pool several to a buffer and placed one descriptor at a time, and
// each hand-over gives the device a queue's whole ring, which it then sends
// again and again.
#include <cstring>

#include "drell_i.h"
#include "vek_blast.h"
#include "vek_os.h"
#include "vek_private.h"
#include "vek_slot_rows.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kBlastAllocationTrace = 0x200000;
constexpr VEK_DEBUG_PRINT_MASK kBlastTrace = 0x200020;
constexpr VEK_DEBUG_PRINT_MASK kBlastDescriptorTrace = 0x20;
constexpr uint32_t kBlastAlignment = 64;
// Descriptors a queue's push window holds (indices 0 to 255).
constexpr uint32_t kBlastPushWindow = 256;
constexpr uint32_t kBlastDone = 0x80000000u;
constexpr uint32_t kBlastFabricTag = 0x10000000u;
constexpr uint32_t kBlastDefaultCommand = 0x64000000u;

VEK_DRELL_TX_QUEUE* BlastTx(VEK_DRELL_ADAPTER_INTERFACE* block, uint32_t queue) {
    if (block == nullptr || block->TxQueues == nullptr || queue >= block->TxQueueCount) return nullptr;
    VEK_DRELL_TX_QUEUE* tx = static_cast<VEK_DRELL_TX_QUEUE*>(block->TxQueues) + queue;
    return tx->Ring != nullptr ? tx : nullptr;
}

uint32_t BlastBufferBytes() {
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    return contiguous < DRELL_MAX_PACKET_SIZE ? contiguous : DRELL_MAX_PACKET_SIZE;
}

void BlastRead(VEK_DRELL_TX_QUEUE* tx, uint32_t index, uint32_t* words) {
    VekReadDescriptor(static_cast<uint8_t*>(tx->Ring) + index * DRELL_TX_DESCRIPTOR_BYTES, words, 0, 0);
}

void BlastWrite(VEK_DRELL_TX_QUEUE* tx, uint32_t index, const uint32_t* words) {
    uint8_t* slot = static_cast<uint8_t*>(tx->Ring) + index * DRELL_TX_DESCRIPTOR_BYTES;
    if (VekWriteDescriptor(slot, words, 0, 1) != VEK_SUCCESS) std::memcpy(slot, words, DRELL_TX_DESCRIPTOR_BYTES);
}

bool BlastEmpty(const uint32_t* words) { return (words[0] | words[1] | words[2] | words[3]) == 0; }

// A failed blast set-up leaves the rings and pool of an ordinary start.
VEK_STATUS FailBlast(VEK_ADAPTER_HANDLE handle, VEK_STATUS status) {
    (void)_VekDrellFreeTransmitResources(handle);
    (void)_VekDrellAllocateTransmitResources(handle, 0xFFFFFFFFu, 0);
    (void)_VekDrellSetupTransmitStructures(handle);
    return status;
}

// A queue's ring loaded only in part is completed with the loaded
// descriptors over again (as a batch load cycles its packets), so that every
// descriptor handed over carries a frame. Answers the descriptors loaded
// before, 0 for a queue nothing was loaded on.
uint32_t CompleteRing(VEK_DRELL_TX_QUEUE* tx) {
    const uint32_t count = tx->DescriptorCount;
    uint32_t loaded = 0;
    uint32_t words[4] = {};
    for (; loaded < count; ++loaded) {
        BlastRead(tx, loaded, words);
        if (BlastEmpty(words)) break;
    }
    if (loaded == 0 || loaded == count) return loaded;
    for (uint32_t index = loaded; index < count; ++index) {
        BlastRead(tx, index % loaded, words);
        BlastWrite(tx, index, words);
    }
    return loaded;
}

}  // namespace

extern "C" {

VEK_STATUS _VekDrellAllocateTxBlastResources(VEK_ADAPTER_HANDLE handle, uint32_t packet_size, uint32_t* count) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr || block->TxQueues == nullptr || block->TxQueueCount == 0) return VEK_INVALID_ADAPTER_HANDLE;
    (void)_VekDrellFreeTransmitResources(handle);
    const uint32_t buffer_bytes = BlastBufferBytes();
    const uint32_t queues = block->TxQueueCount;
    const VEK_BLAST_GEOMETRY geometry = VekBlastGeometry(packet_size, count, queues, 8u, kBlastAlignment, buffer_bytes);
    const uint32_t per_queue = geometry.PerQueue;
    // A ring is one DMA block; in push mode the device's window holds 256
    // descriptors a queue; a packet larger than a buffer leaves nothing to
    // blast from.
    const bool push = block->DefaultTxMode != 0;
    const bool fits = per_queue != 0 &&
                      VekGetMaximumContiguousAllocationSize() >= uint64_t{per_queue} * DRELL_TX_DESCRIPTOR_BYTES &&
                      !(push && per_queue > kBlastPushWindow) && geometry.PerBuffer != 0 &&
                      geometry.Buffers <= 0xFFFFFFFFu;
    const VEK_BLAST_RINGS rings = {
        kBlastAllocationTrace,
        "In _VekDrellAllocateTxBlastResources: Going to allocate (%d) Buffers for (%d) Descriptor Per (%d)for custom Blasting Q\n",
        "Error in _VekDrellAllocateTxBlastResources: Cannot allocate so many desriptors (%d) in a Q\n",
        "Error in _VekDrellAllocateTxBlastResources: Cannot allocate so many queus stopped at Q %i\n",
        queues, buffer_bytes, 0, fits,
        [](VEK_ADAPTER_HANDLE h, uint32_t q, uint32_t descriptors) {
            return _VekDrellAllocateTransmitResourcesPerQueue(h, descriptors, q);
        }};
    const VEK_STATUS built = VekBuildBlastRings(handle, geometry, rings);
    if (built != VEK_SUCCESS) return FailBlast(handle, built);
    // The device must fetch from the new rings, not the freed ones.
    (void)_VekDrellSetupTransmitStructures(handle);
    block->CurrentTxQueue = 0;
    return VEK_SUCCESS;
}

// The descriptor is the family's data descriptor with its done bit clear,
// as every descriptor handed to the device is.
VEK_STATUS _VekDrellLoadBlastPacket(VEK_ADAPTER_HANDLE handle, uint8_t* packet, uint32_t size) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    auto* record = static_cast<VEK_BLAST_RECORD*>(handle->PoolExtra);
    VEK_TRANSMIT_BUFFER_POOL* pool = VekGetTransmitBufferPool(handle);
    if (block == nullptr || record == nullptr || pool == nullptr || packet == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t queue = block->CurrentTxQueue;
    VEK_DRELL_TX_QUEUE* tx = BlastTx(block, queue);
    if (tx == nullptr || size > record->Stride || size > 0xFFFFu || pool->NextIndex >= pool->Count) {
        return VEK_INVALID_PARAMETER;
    }
    const uint32_t d = tx->NextIndex;
    const VEK_BLAST_PLACE place = {kBlastTrace, d, queue, pool->NextIndex, record->Slot,
                                   tx->RingPhysical + uint64_t{d} * DRELL_TX_DESCRIPTOR_BYTES,
                                   VekGetTransmitBuffer(handle, pool->NextIndex), record->Stride};
    const uint64_t address = VekCopyBlastPacket(place, packet, size);
    uint32_t words[4] = {static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32), size,
                         kBlastDefaultCommand};
    if (handle->FabricTagEnabled) {
        VekMaskedDebugPrint(kBlastDescriptorTrace, "Setting FTAG bit in TX descriptor\n");
        words[3] |= kBlastFabricTag;
    }
    VekWriteBlastDescriptor(place, address, [&] { BlastWrite(tx, d, words); });
    VekNextBlastSlot(record, pool);
    if (d + 1 == tx->DescriptorCount) {
        block->CurrentTxQueue = (queue + 1) % block->TxQueueCount;
        if (VEK_DRELL_TX_QUEUE* next = BlastTx(block, block->CurrentTxQueue)) next->NextIndex = 0;
    } else {
        tx->NextIndex = d + 1;
    }
    return VEK_SUCCESS;
}

// From the head the device wrote back, every descriptor but one (a ring
// whose tail met its head would be empty) goes to the device with one tail
// write, or one push each in push mode. Without blast rings there is nothing
// to hand over: the answer is "Not Implemented", as on a family without
// blasting, so a blast ends at once instead of reporting frames it never
// sent.
VEK_STATUS _VekDrellBlastTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    *count = 0;
    if (block == nullptr || handle->PoolExtra == nullptr) return VEK_NOT_IMPLEMENTED;
    VEK_DRELL_TX_QUEUE* tx = BlastTx(block, queue);
    if (tx == nullptr || tx->Writeback == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t total = tx->DescriptorCount;
    if (CompleteRing(tx) == 0) return VEK_SUCCESS;
    uint32_t head = 0;
    VekKtoUMemcpy(&head, tx->Writeback, sizeof(head));
    if (head >= total) {
        VekMaskedDebugPrint(kBlastDescriptorTrace,
                            "Invalid value read from head writeback: Head = 0x%X, Descriptor count = 0x%X\n", head,
                            total);
        return VEK_RESOURCE_UNAVAILABLE;
    }
    const uint32_t tail = (head + total - 1) % total;
    const bool push = block->DefaultTxMode != 0;
    for (uint32_t index = head; index != tail; index = (index + 1) % total) {
        uint32_t words[4] = {};
        BlastRead(tx, index, words);
        words[3] &= ~kBlastDone;
        BlastWrite(tx, index, words);
        if (push) {
            const VEK_STATUS pushed = _VekDrellPushTxDescriptor(handle, queue, index, words);
            if (pushed != VEK_SUCCESS) return pushed;
            ++*count;
        }
    }
    if (!push) {
        (void)_VekDrellWriteMacRegister32(handle, tx->TailRegister, tail);
        *count = total - 1;
    }
    tx->NextIndex = tail;
    return VEK_SUCCESS;
}

namespace {

constexpr vek_slot_rows::Row<vek_slot_rows::NoFacts> kBlastSlotRows[] = {
    {VEK_SLOT(AllocateTxBlastResources, _VekDrellAllocateTxBlastResources)},
    {VEK_SLOT(LoadBlastPacket, _VekDrellLoadBlastPacket)},
    {VEK_SLOT(BlastTransmitPackets, _VekDrellBlastTransmitPackets)},
};
static_assert(vek_slot_rows::Sound(kBlastSlotRows));

}  // namespace

void _VekDrellInitBlastFunctions(VEK_ADAPTER_HANDLE handle) {
    vek_slot_rows::Fill(kBlastSlotRows, vek_slot_rows::NoFacts{}, handle->Functions);
}

}  // extern "C"
