// Blasting on a 40-gigabit port: every transmit queue gets a ring and the
// pool gets buffers for packets laid side by side, the packets are loaded
// one after the other from queue 0 on, and each hand-over gives the device
// the whole ring but one descriptor through one tail write.
#include <cstring>

#include "tosk_packets.h"
#include "vek_blast.h"
#include "tosk_private.h"
#include "tosk_txrx.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_private.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kToskBlastAllocation = 0x200000;
constexpr VEK_DEBUG_PRINT_MASK kToskBlastTrace = 0x200020;
constexpr VEK_DEBUG_PRINT_MASK kToskBlastTailTrace = 0x800000;

constexpr uint32_t kToskBlastAlignment = 64;
constexpr uint32_t kToskBlastRingGranule = 32;
// The queue context holds a ring's length in 13 bits, and rings are
// multiples of 32 descriptors.
constexpr uint32_t kToskLargestBlastRing = 8160;
constexpr uint32_t kToskBlastLargestBuffer = 9728;
constexpr uint32_t kToskBlastBufferAlignment = 4096;
constexpr uint32_t kToskBlastDescriptorBytes = 16;
constexpr uint32_t kToskBlastTypeMask = 0xF;
constexpr uint32_t kToskBlastDone = 0xF;
// End of packet, report status and insert CRC, with the length in w3 from
// bit 2: the family's prepared data descriptor.
constexpr uint32_t kToskBlastCommand = 0x70;

VEK_TOSK_TX_CONTROL* BlastQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr || block->tx_control == nullptr || queue >= block->tx_queue_count) return nullptr;
    VEK_TOSK_TX_CONTROL* tx = &static_cast<VEK_TOSK_TX_CONTROL*>(block->tx_control)[queue];
    return tx->Ring == nullptr || tx->Prepared == nullptr || tx->DescriptorCount == 0 ? nullptr : tx;
}

uint32_t BlastBufferBytes() {
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    return contiguous < kToskBlastLargestBuffer ? contiguous : kToskBlastLargestBuffer;
}

// Contexts can only be written while the port's host memory cache is up; a
// stopped port sets its rings up when it starts.
void SetUpBlastRings(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr || block->hw.hmc.hmc_obj == nullptr) return;
    for (uint32_t q = 0; q < block->tx_queue_count; ++q) {
        if (BlastQueue(handle, q) != nullptr) (void)_VekToskSetupTxRing(handle, q);
    }
}

// A failed blast set-up leaves the rings and pool of an ordinary start.
VEK_STATUS FailBlast(VEK_ADAPTER_HANDLE handle, VEK_STATUS status) {
    (void)_VekToskFreeTransmitResources(handle);
    (void)_VekToskAllocateTransmitResources(handle, 0xFFFFFFFFu, 0);
    SetUpBlastRings(handle);
    return status;
}

void PutBlastDescriptor(VEK_TOSK_TX_CONTROL& tx, uint32_t i, const uint32_t* words) {
    uint8_t* slot = static_cast<uint8_t*>(tx.Ring) + i * kToskBlastDescriptorBytes;
    if (VekWriteDescriptor(slot, words, 0, 1) != VEK_SUCCESS) std::memcpy(slot, words, kToskBlastDescriptorBytes);
}

uint32_t BlastDescriptorType(VEK_TOSK_TX_CONTROL& tx, uint32_t i) {
    uint32_t words[4] = {};
    uint8_t* slot = static_cast<uint8_t*>(tx.Ring) + i * kToskBlastDescriptorBytes;
    const void* read = VekReadDescriptor(slot, words, 0, 1);
    if (read != words) std::memcpy(words, read != nullptr ? read : slot, kToskBlastDescriptorBytes);
    return words[2] & kToskBlastTypeMask;
}

// Where the device is: its head write-back word, or else the first
// descriptor of the last hand-over it has not marked done. False when the
// word points outside the ring.
bool BlastHead(VEK_ADAPTER_HANDLE handle, VEK_TOSK_TX_CONTROL& tx, uint32_t tail, uint32_t* head) {
    const uint32_t count = tx.DescriptorCount;
    if (handle->TransmitResourceCalculation == TOSK_METHOD_HEAD_WRITEBACK) {
        if (tx.HeadWriteback == nullptr) return false;
        *head = *tx.HeadWriteback;
        return *head < count;
    }
    uint32_t i = tx.BlastHandedFrom % count;
    for (uint32_t walked = 0; i != tail && walked < count && BlastDescriptorType(tx, i) == kToskBlastDone; ++walked) {
        i = (i + 1) % count;
    }
    *head = i;
    return true;
}

}  // namespace

extern "C" {

VEK_STATUS _VekToskAllocateTxBlastResources(VEK_ADAPTER_HANDLE handle, uint32_t packet_size, uint32_t* count) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr || block->tx_control == nullptr || block->tx_queue_count == 0 || count == nullptr) {
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    (void)_VekToskFreeTransmitResources(handle);
    const uint32_t buffer_bytes = BlastBufferBytes();
    const uint32_t queues = block->tx_queue_count;
    const VEK_BLAST_GEOMETRY geometry = VekBlastGeometry(packet_size, count, queues, kToskBlastRingGranule, kToskBlastAlignment, buffer_bytes);
    const uint32_t per_queue = geometry.PerQueue;
    // A packet larger than a buffer leaves nothing to blast from.
    const bool fits = per_queue <= kToskLargestBlastRing && per_queue != 0 &&
                      VekGetMaximumContiguousAllocationSize() >= uint64_t{per_queue} * kToskBlastDescriptorBytes &&
                      geometry.PerBuffer != 0;
    const VEK_BLAST_RINGS rings = {
        kToskBlastAllocation,
        "In _VekToskAllocateTxBlastResources: Going to allocate (%d) Buffers for (%d) Descriptor Per (%d)for custom Blasting Q\n",
        "Error in _VekToskAllocateTxBlastResources: Cannot allocate so many desriptors (%d) in a Q\n",
        "Error in _VekToskAllocateTxBlastResources: Cannot allocate so many queus stopped at Q %i\n",
        queues, buffer_bytes, kToskBlastBufferAlignment, fits,
        [](VEK_ADAPTER_HANDLE h, uint32_t q, uint32_t descriptors) {
            return _VekToskAllocateTransmitResourcesPerQueue(h, descriptors, q);
        }};
    const VEK_STATUS built = VekBuildBlastRings(handle, geometry, rings);
    if (built != VEK_SUCCESS) return FailBlast(handle, built);
    // The device must fetch from the new rings, not the freed ones.
    SetUpBlastRings(handle);
    block->current_tx_queue = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskLoadBlastPacket(VEK_ADAPTER_HANDLE handle, uint8_t* packet, uint32_t size) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    auto* record = static_cast<VEK_BLAST_RECORD*>(handle != nullptr ? handle->PoolExtra : nullptr);
    VEK_TRANSMIT_BUFFER_POOL* pool = VekGetTransmitBufferPool(handle);
    if (block == nullptr || record == nullptr || pool == nullptr || packet == nullptr || size == 0) {
        return VEK_INVALID_PARAMETER;
    }
    const uint32_t queue = block->current_tx_queue;
    VEK_TOSK_TX_CONTROL* tx = BlastQueue(handle, queue);
    if (tx == nullptr || size > record->Stride) return VEK_INVALID_PARAMETER;
    // Packets go after the ones loaded before, so a ring's loaded packets
    // are always its first descriptors; a preload that starts anew on
    // freshly set-up rings starts at the pool's first buffer.
    const uint32_t d = tx->BlastLoaded;
    if (d >= tx->DescriptorCount) return VEK_TOSK_NO_RESOURCES;
    if (d == 0 && queue == 0) {
        record->Slot = 0;
        pool->NextIndex = 0;
    }
    if (pool->NextIndex >= pool->Count) return VEK_INVALID_PARAMETER;
    const VEK_TRANSMIT_BUFFER* buffer = VekGetTransmitBuffer(handle, pool->NextIndex);
    if (buffer == nullptr || buffer->VirtualAddress == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_BLAST_PLACE place = {kToskBlastTrace, d, queue, pool->NextIndex, record->Slot,
                                   tx->RingPhysical + uint64_t{d} * kToskBlastDescriptorBytes, buffer, record->Stride};
    const uint64_t address = VekCopyBlastPacket(place, packet, size);
    const uint32_t words[4] = {static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32), kToskBlastCommand,
                               (size << 2) & 0xFFFCu};
    VekWriteBlastDescriptor(place, address, [&] {
        std::memcpy(static_cast<uint8_t*>(tx->Prepared) + d * kToskBlastDescriptorBytes, words,
                    kToskBlastDescriptorBytes);
        PutBlastDescriptor(*tx, d, words);
    });
    VekNextBlastSlot(record, pool);
    tx->BlastLoaded = d + 1;
    if (d + 1 == tx->DescriptorCount) {
        block->current_tx_queue = (queue + 1) % block->tx_queue_count;
        if (VEK_TOSK_TX_CONTROL* next = BlastQueue(handle, block->current_tx_queue)) next->NextToUse = 0;
    } else {
        tx->NextToUse = d + 1;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskBlastTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    if (handle == nullptr || count == nullptr) return VEK_INVALID_PARAMETER;
    // Rings never built for blasting hold nothing to blast: the caller ends
    // its blast at once rather than counting hand-overs that send nothing.
    if (handle->PoolExtra == nullptr) return VEK_NOT_IMPLEMENTED;
    VEK_TOSK_TX_CONTROL* tx = BlastQueue(handle, queue);
    if (tx == nullptr) return VEK_INVALID_PARAMETER;
    *count = 0;
    const uint32_t loaded = tx->BlastLoaded;
    if (loaded == 0) return VEK_SUCCESS;  // nothing was loaded on this queue
    const uint32_t total = tx->DescriptorCount;
    uint32_t tail = VekReadMacRegister32Value(handle, TOSK_QTX_TAIL(queue));
    if (tail >= total) {
        VekMaskedDebugPrint(kToskBlastTailTrace, "Index was invalid at %d re-reading Tail Offset\n", static_cast<int>(tail));
        tail = VekReadMacRegister32Value(handle, TOSK_QTX_TAIL(queue));
        if (tail >= total) return VEK_TOSK_TAIL_INVALID;
    }
    uint32_t head = 0;
    if (!BlastHead(handle, *tx, tail, &head)) return VEK_TOSK_NO_RESOURCES;
    // The whole ring but one descriptor from the head on: what lies between
    // the old tail and the new one is handed over now.
    const uint32_t next = (head + total - 1) % total;
    const uint32_t handed = (next + total - tail) % total;
    for (uint32_t j = 0, i = tail; j < handed; ++j, i = (i + 1) % total) {
        uint32_t words[4];
        std::memcpy(words, static_cast<uint8_t*>(tx->Prepared) + (i % loaded) * kToskBlastDescriptorBytes,
                    kToskBlastDescriptorBytes);
        PutBlastDescriptor(*tx, i, words);
    }
    if (handed != 0) (void)VekWriteMacRegister32(handle, TOSK_QTX_TAIL(queue), next);
    tx->BlastHandedFrom = head;
    tx->NextToUse = next;
    *count = handed;
    return VEK_SUCCESS;
}

}  // extern "C"
