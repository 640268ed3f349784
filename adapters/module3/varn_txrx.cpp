// The transmit and receive queues of a 10-gigabit adapter: one control record
// per queue with its descriptor ring in DMA memory, the receive buffers and
// the transmit head write-back word, the ring registers, the current queues
// (a queue gets its ring the first time it is made current), the two units,
// the descriptor type per queue, the three ways of counting free transmit
// descriptors and the on-chip packet-buffer sizes.
//
// Transmit data buffers are the adapter's pool (the core's); a transmit
// record only remembers which pool entry each descriptor carries.
#include <cstring>

#include "shared/varn_mac.h"
#include "shared/varn_slot_api.h"
#include "varn_i.h"
#include "varn_txrx.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kTransmitTrace = 0x8;

// Used for the descriptor rings, for each receive buffer and for the transmit pool's buffers.
constexpr uint32_t kRingAlignment = 4096;
// This alignment leaves the low address bits zero, and bit 0 is then free to carry the enable flag
// in the write-back address register.
constexpr uint32_t kWritebackAlignment = 16;

// Sizes used when the caller gives no count: queue 0 gets 32 descriptors and the others 8, which
// keeps adapters with many queues from taking much DMA memory.
constexpr uint32_t kTxQueue0Descriptors = 32;
constexpr uint32_t kTxOtherDescriptors = 8;
// Applies only when _VekVarnAllocateTransmitResourcesPerQueue is called directly without a count;
// the all-queue allocation passes its own sizes.
constexpr uint32_t kTxPerQueueDefault = 64;
constexpr uint32_t kRxQueue0Descriptors = 64;
constexpr uint32_t kRxOtherDescriptors = 8;
constexpr uint32_t kSmallestPool = 64;

constexpr uint32_t RXCTRL = 0x03000;
constexpr uint32_t DMATXCTL = 0x04A80;
constexpr uint32_t RXCTRL_ENABLE = 1u << 0;
constexpr uint32_t DMATXCTL_ENABLE = 1u << 0;
constexpr uint32_t kRxPacketBufferSize = 0x03C00;
constexpr uint32_t kTxPacketBufferSize = 0x0CC00;
// Bits 10 to 19 hold the size in bytes, so a size takes effect in whole units of 1 KB.
constexpr uint32_t kPacketBufferField = 0xFFC00;
constexpr uint32_t kPacketBuffers = 8;

// Ring sizes are multiples of 8: 9 becomes 16 and 64 stays 64. A count within 7 of the 32-bit
// limit wraps to 0, which the allocators' tests for zero descriptors catch.
uint32_t RoundUp8(uint32_t count) { return (count + 7u) & ~7u; }
// Both 0 and all ones mean that no count was given; the functions that make a queue current pass
// all ones.
bool IsDefault(uint32_t count) { return count == 0 || count == 0xFFFFFFFFu; }


const char* Direction(BOOLEAN transmit) { return transmit ? "transmit" : "receive"; }

// Returns null for a missing interface block, a missing queue array or an index out of range, so
// one null test in a caller covers all three. A record that is returned may still have no ring.
VEK_VARN_TX_CONTROL* TxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr || block->TxQueues == nullptr || queue >= block->TxQueueCount) return nullptr;
    return &block->TxQueues[queue];
}

// The receive counterpart of TxQueue, with the same rule: non-null proves the block, the array and
// the index, but not that a ring exists.
VEK_VARN_RX_CONTROL* RxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr || block->RxQueues == nullptr || queue >= block->RxQueueCount) return nullptr;
    return &block->RxQueues[queue];
}

// The receive buffers of a queue, one per descriptor: each zero-filled and of
// the largest size a contiguous allocation allows, at most 16 KB.
VEK_STATUS AllocateReceiveBuffers(VEK_ADAPTER_HANDLE handle, VEK_VARN_RX_CONTROL& rx) {
    // DescriptorCount must be set before this call. On failure nothing is freed here; whatever was
    // allocated stays in the record for the caller to release.
    const uint32_t count = rx.DescriptorCount;
    // A zero count leaves both arrays null and so takes the same exit as a failed allocation.
    rx.BufferPhysical = count != 0 ? static_cast<uint64_t*>(VEK_ALLOCATE(sizeof(uint64_t) * count)) : nullptr;
    rx.Buffer = count != 0 ? static_cast<void**>(VEK_ALLOCATE(sizeof(void*) * count)) : nullptr;
    if (rx.BufferPhysical == nullptr || rx.Buffer == nullptr) {
        VekMaskedDebugPrint(VARN_DEBUG_ALLOCATION, "RX buffers count is zero - skipping allocation.\n");
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    // Both arrays are cleared before the first buffer is allocated, so after a failure partway the
    // entries not reached are null rather than garbage.
    std::memset(rx.BufferPhysical, 0, sizeof(uint64_t) * count);
    std::memset(rx.Buffer, 0, sizeof(void*) * count);
    rx.BufferCount = count;
    const uint32_t bytes = VarnBufferBytes();
    for (uint32_t i = 0; i < count; ++i) {
        rx.Buffer[i] = VEK_ALLOCATE_DEVICE_DMA(handle, bytes, kRingAlignment, &rx.BufferPhysical[i]);
        if (rx.Buffer[i] == nullptr) {
            VekMaskedDebugPrint(VARN_DEBUG_ALLOCATION, "VekVarnAllocateReceiveResources: Rx Buffer Alloc Failed\n");
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        VekKMemset(rx.Buffer[i], 0, bytes);
    }
    return VEK_SUCCESS;
}

// Sets one of the eight packet-buffer size registers to `bytes` where its
// size field differs.
void SetPacketBuffer(VEK_ADAPTER_HANDLE handle, uint32_t first, uint32_t index, uint32_t bytes) {
    const uint32_t offset = first + 4 * index;
    // The current value is read so that a register already holding the wanted size is not written
    // again.
    const uint32_t value = VarnRead(handle, offset);
    if (bytes == 0) {
        // Clearing keeps the bits outside the size field, while setting a size below writes the
        // field alone and leaves the rest zero.
        if ((value & kPacketBufferField) != 0) VarnWrite(handle, offset, value & ~kPacketBufferField);
        return;
    }
    if ((value & kPacketBufferField) != (bytes & kPacketBufferField)) VarnWrite(handle, offset, bytes & kPacketBufferField);
}

// Modes: 0 one buffer of the whole size, 1 eight, 2 four; the other size
// registers are cleared.
bool SizePacketBuffers(VEK_ADAPTER_HANDLE handle, uint32_t first, uint32_t size, uint32_t mode, const char* unit) {
    // Splits `size` by mode. With 512 KB (0x80000), mode 0 gives one buffer of 512 KB, mode 1
    // eight of 64 KB and mode 2 four of 128 KB. The traced figures shift by 10 more bits to show
    // kilobytes.
    uint32_t used = 0;
    uint32_t each = 0;
    switch (mode) {
        case 0:
            VekMaskedDebugPrint(VARN_DEBUG_TXRX, "Setting %s FIFO size to %dK\n", unit, static_cast<int>(size >> 10));
            used = 1;
            each = size;
            break;
        case 1:
            VekMaskedDebugPrint(VARN_DEBUG_TXRX, "Setting %s FIFO size to 8 buffers of %dK\n", unit,
                                static_cast<int>(size >> 13));
            used = 8;
            each = size >> 3;
            break;
        case 2:
            VekMaskedDebugPrint(VARN_DEBUG_TXRX, "Setting %s FIFO size to 4 buffers of %dK\n", unit,
                                static_cast<int>(size >> 12));
            used = 4;
            each = size >> 2;
            break;
        default:
            // An unknown mode leaves before any register is read or written.
            return false;
    }
    (void)VarnRead(handle, first);
    // Visits the whole set of eight registers, so sizes left from a mode with more buffers are
    // cleared: going from mode 1 to mode 2 zeroes the last four.
    for (uint32_t i = 0; i < kPacketBuffers; ++i) SetPacketBuffer(handle, first, i, i < used ? each : 0);
    return true;
}

}  // namespace

extern "C" {

// ---- Resources of one queue ---------------------------------------------------------

VEK_STATUS _VekVarnAllocateReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t count) {
    // Works in two stages, ring and shadow first and buffers second, and skips a stage that is
    // already done. A queue that has its ring keeps its size, whatever count is asked for.
    VEK_VARN_RX_CONTROL* rx = RxQueue(handle, queue);
    if (rx == nullptr) return VEK_INVALID_PARAMETER;
    if (IsDefault(count)) count = queue == 0 ? kRxQueue0Descriptors : kRxOtherDescriptors;
    if (rx->Ring == nullptr) {
        const uint32_t descriptors = RoundUp8(count);
        if (descriptors == 0) {
            VekMaskedDebugPrint(VARN_DEBUG_ALLOCATION, "RX descriptor count is zero - skipping allocation.\n");
            (void)_VekVarnFreeReceiveResourcesPerQueue(handle, queue);
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        const uint32_t bytes = descriptors * VARN_DESCRIPTOR_BYTES;
        rx->Ring = VEK_ALLOCATE_DEVICE_DMA(handle, bytes, kRingAlignment, &rx->RingPhysical);
        // The shadow is ordinary memory of the same size as the ring, and is only tried once the
        // ring itself exists.
        rx->Shadow = rx->Ring != nullptr ? VEK_ALLOCATE(bytes) : nullptr;
        if (rx->Ring == nullptr || rx->Shadow == nullptr) {
            VekMaskedDebugPrint(VARN_DEBUG_ALLOCATION, "VekVarnAllocateReceiveResources: Rx Buffer Alloc Failed\n");
            (void)_VekVarnFreeReceiveResourcesPerQueue(handle, queue);
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        std::memset(rx->Shadow, 0, bytes);
        // Stored only after both allocations succeeded. AllocateReceiveBuffers takes its buffer
        // count from here, so the rounded number is what counts: a request for 9 yields 16
        // descriptors and 16 buffers.
        rx->DescriptorCount = descriptors;
        VekMaskedDebugPrint(VARN_DEBUG_ALLOCATION, "RX descriptor ring at physical addr: 0x%08X'%08X\n",
                            VarnHigh(rx->RingPhysical), VarnLow(rx->RingPhysical));
    }
    if (rx->Buffer != nullptr) return VEK_SUCCESS;
    // A queue without its full set of buffers is not kept: the ring and shadow are given up along
    // with the partial set.
    if (AllocateReceiveBuffers(handle, *rx) != VEK_SUCCESS) {
        (void)_VekVarnFreeReceiveResourcesPerQueue(handle, queue);
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnAllocateTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, VEK_VARN_TX_CONTROL* queue,
                                                     uint32_t count) {
    // Takes the record itself rather than an index, so no queue range is checked here. An existing
    // ring and write-back word are kept, and a second call does nothing and succeeds.
    if (queue == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = VEK_SUCCESS;
    if (queue->Ring == nullptr) {
        if (IsDefault(count)) count = kTxPerQueueDefault;
        VekMaskedDebugPrint(VARN_DEBUG_ALLOCATION, "VekVarnAllocateTransmitResources: AllocationAmount is %d",
                            static_cast<int>(count));
        const uint32_t descriptors = RoundUp8(count);
        if (descriptors == 0) {
            VekMaskedDebugPrint(VARN_DEBUG_ALLOCATION, "TX descriptor count is zero - skipping allocation.\n");
            status = VEK_RESOURCE_ALLOCATION_FAILED;
        } else {
            queue->Ring = VEK_ALLOCATE_DEVICE_DMA(handle, descriptors * VARN_DESCRIPTOR_BYTES, kRingAlignment,
                                                  &queue->RingPhysical);
            // One entry per descriptor, naming the pool buffer it carries. The counting functions
            // use it to find which buffers can go back to the pool.
            queue->BufferIndex = static_cast<uint32_t*>(VEK_ALLOCATE(sizeof(uint32_t) * descriptors));
            if (queue->Ring == nullptr || queue->BufferIndex == nullptr) {
                status = VEK_RESOURCE_ALLOCATION_FAILED;
            } else {
                queue->DescriptorCount = descriptors;
                // A fresh ring carries no buffers. The marker is needed because 0 is not reserved
                // as "none" in this array.
                for (uint32_t i = 0; i < descriptors; ++i) queue->BufferIndex[i] = VARN_NO_BUFFER;
                VekMaskedDebugPrint(VARN_DEBUG_ALLOCATION, "TX descriptor ring at physical addr: 0x%08X'%08X\n",
                                    VarnHigh(queue->RingPhysical), VarnLow(queue->RingPhysical));
            }
        }
    }
    // Allocated whatever counting method is selected, so a later ring set-up can turn head
    // write-back on without allocating anything.
    if (status == VEK_SUCCESS && queue->HeadWriteBack == nullptr) {
        queue->HeadWriteBack = VEK_ALLOCATE_DEVICE_DMA(handle, 4, kWritebackAlignment, &queue->HeadWriteBackPhysical);
        if (queue->HeadWriteBack == nullptr) {
            status = VEK_RESOURCE_ALLOCATION_FAILED;
        } else {
            // Starts at 0 to agree with the head register, which ring set-up also puts at 0; a
            // count taken before the first write-back then sees an empty ring.
            VekKMemset(queue->HeadWriteBack, 0, 4);
            VekMaskedDebugPrint(VARN_DEBUG_ALLOCATION, "TX head writeback at physical addr: 0x%08X'%08X\n",
                                VarnHigh(queue->HeadWriteBackPhysical), VarnLow(queue->HeadWriteBackPhysical));
        }
    }
    // The single exit for failures: the free routine is handed the whole record, not just the
    // piece that failed.
    if (status != VEK_SUCCESS) (void)_VekVarnFreeTransmitResourcesPerQueue(handle, queue);
    return status;
}

// ---- The allocation slots ------------------------------------------------------------

VEK_STATUS _VekVarnAllocateTransmitResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr || block->TxQueues == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Remembered before the loop, because a default request means different sizes for the pool,
    // for queue 0 and for the other queues.
    const bool by_default = IsDefault(count);
    // The pool is shared by the queues and made once; later calls keep the one there is, even if
    // they ask for another count.
    if (handle->TransmitBufferPool.Entries == nullptr) {
        uint32_t buffers = count;
        // By default there is at least one buffer per queue and no fewer than 64: 16 queues give
        // 64 buffers, 128 queues give 128.
        if (by_default) buffers = block->TxQueueCount > kSmallestPool ? block->TxQueueCount : kSmallestPool;
        const VEK_STATUS status = _VekAllocateTransmitBuffers(handle, buffers, VarnBufferBytes(), kRingAlignment);
        // A partly filled pool is accepted, as the queues can work with fewer buffers; other
        // failures end the call before any ring is allocated.
        if (status != VEK_SUCCESS && status != VEK_PARTIAL_ALLOCATION) return status;
    }
    for (uint32_t q = 0; q < block->TxQueueCount; ++q) {
        const uint32_t wanted = by_default ? (q == 0 ? kTxQueue0Descriptors : kTxOtherDescriptors) : count;
        const VEK_STATUS status = _VekVarnAllocateTransmitResourcesPerQueue(handle, &block->TxQueues[q], wanted);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(
                VARN_DEBUG_ALLOCATION, "%s: ERROR: Cannot allocate resources for all queues (%d), stopped at Q %d\n",
                "_VekVarnAllocateTransmitResources", static_cast<int>(block->TxQueueCount), static_cast<int>(q));
            // Queues before this one keep their rings. A repeated call passes over them and tries
            // again from the queue that failed.
            return status;
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnAllocateReceiveResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    // An adapter without receive queues counts as success here, whereas the transmit side reports
    // an invalid handle.
    if (block == nullptr || block->RxQueues == nullptr) return VEK_SUCCESS;
    // Only queue 0 gets its ring now. The others wait until _VekVarnSetCurrentRxQueue selects
    // them, which saves a full set of buffers per idle queue.
    return _VekVarnAllocateReceiveResourcesPerQueue(handle, 0, count);
}

// ---- Ring set-up ------------------------------------------------------------------------

VEK_STATUS _VekVarnSetupTxRing(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    // Brings software state and hardware to the same starting point. The ring has to be allocated
    // already; this function does not do so itself.
    VEK_VARN_TX_CONTROL* tx = TxQueue(handle, queue);
    if (tx == nullptr || tx->Ring == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    // The zero fill has a meaning for the counting walk, which takes an all-zero descriptor as one
    // not yet used and therefore free.
    VekKMemset(tx->Ring, 0, tx->DescriptorCount * VARN_DESCRIPTOR_BYTES);
    tx->NextToUse = 0;
    tx->FreeDescriptors = tx->DescriptorCount;
    tx->SetUpMark = 0;
    for (uint32_t i = 0; i < tx->DescriptorCount; ++i) tx->BufferIndex[i] = VARN_NO_BUFFER;
    // A virtual function has its own routine for the ring registers, so it must not reach the
    // physical register blocks written below.
    if (handle->VirtualFunction) return _VekVarnVirtWriteTxRingRegisters(handle, tx, queue);
    return _VekVarnWriteTxRingRegisters(handle, queue);
}

// The ring's place, length and empty head and tail, and the head write-back
// word while that method counts the free descriptors.
VEK_STATUS _VekVarnWriteTxRingRegisters(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_VARN_TX_CONTROL* tx = TxQueue(handle, queue);
    if (tx == nullptr || tx->Ring == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    const uint32_t block = VARN_TX_BLOCK(queue);
    VarnWrite(handle, block + VARN_RING_LOW, VarnLow(tx->RingPhysical));
    VarnWrite(handle, block + VARN_RING_HIGH, VarnHigh(tx->RingPhysical));
    // The length register takes bytes, not descriptors.
    VarnWrite(handle, block + VARN_RING_LENGTH, tx->DescriptorCount * VARN_DESCRIPTOR_BYTES);
    // The head and tail offsets are kept in the record, so code holding only the record can reach
    // the right registers without working out the queue's block again.
    tx->HeadRegister = block + VARN_HEAD;
    tx->TailRegister = block + VARN_TAIL;
    // Equal head and tail mean an empty ring, which is why the counting code keeps one descriptor
    // back.
    VarnWrite(handle, tx->HeadRegister, 0);
    VarnWrite(handle, tx->TailRegister, 0);
    if (handle->TransmitResourceCalculation == VARN_METHOD_HEAD_WRITEBACK && tx->HeadWriteBack != nullptr) {
        VekMaskedDebugPrint(kTransmitTrace, "Turning on head write-back feature.\n");
        // Bit 0 of the low address word is the enable flag; the 16-byte alignment of the word
        // keeps that bit clear in the address itself.
        VarnWrite(handle, block + VARN_WRITEBACK_LOW, VarnLow(tx->HeadWriteBackPhysical) | 1u);
        VarnWrite(handle, block + VARN_WRITEBACK_HIGH, VarnHigh(tx->HeadWriteBackPhysical));
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetupAllTxRings(VEK_ADAPTER_HANDLE handle) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr || block->TxQueues == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    for (uint32_t q = 0; q < block->TxQueueCount; ++q) {
        // Stops at the first queue that cannot be set up. A queue without a ring is such a
        // failure, so the rings of every transmit queue must be allocated first.
        const VEK_STATUS status = _VekVarnSetupTxRing(handle, q);
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

// Descriptor i carries receive buffer i for the life of the ring: its packet
// address and, in the advanced form, the same address as its header buffer.
VEK_STATUS _VekVarnSetupRxRing(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    // Needs both the ring and the table of buffer addresses. It can be run again on a queue in
    // use, for example after a change of descriptor type, and then starts the ring from index 0.
    VEK_VARN_RX_CONTROL* rx = RxQueue(handle, queue);
    if (rx == nullptr || rx->Ring == nullptr || rx->BufferPhysical == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    const uint32_t block = VARN_RX_BLOCK(queue);
    rx->HeadRegister = block + VARN_HEAD;
    rx->TailRegister = block + VARN_TAIL;
    rx->ReadyDescriptors = 0;
    auto* ring = static_cast<uint8_t*>(rx->Ring);
    auto* shadow = static_cast<uint8_t*>(rx->Shadow);
    for (uint32_t i = 0; i < rx->DescriptorCount; ++i) {
        const uint64_t address = rx->BufferPhysical[i];
        // The second word depends on the descriptor type, so changing the type of an existing ring
        // means writing its descriptors again.
        const uint64_t words[2] = {address, rx->DescriptorType == VARN_DESCRIPTOR_ADVANCED ? address : 0};
        VarnWriteDescriptor(ring + i * VARN_DESCRIPTOR_BYTES, words);
        // The shadow copy is cleared together with the ring, so it holds nothing from before the
        // set-up.
        std::memset(shadow + i * VARN_DESCRIPTOR_BYTES, 0, VARN_DESCRIPTOR_BYTES);
    }
    VarnSetBits(handle, block + VARN_QUEUE_CONTROL, VARN_XDCTL_ENABLE);
    (void)_VekVarnSetupRxQueueSrrctl(handle, queue);
    VarnWrite(handle, block + VARN_RING_LOW, VarnLow(rx->RingPhysical));
    VarnWrite(handle, block + VARN_RING_HIGH, VarnHigh(rx->RingPhysical));
    VarnWrite(handle, block + VARN_RING_LENGTH, rx->DescriptorCount * VARN_DESCRIPTOR_BYTES);
    VarnWrite(handle, rx->HeadRegister, 0);
    // Tail stops one short of a full lap, since head equal to tail would read as an empty ring.
    // With 64 descriptors head is 0 and tail 63.
    VarnWrite(handle, rx->TailRegister, rx->DescriptorCount - 1);
    // Matches the head register, so the walk that counts done descriptors begins where the
    // hardware writes first.
    rx->NextToExamine = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetupRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    // The virtual function test comes first and so decides regardless of MAC type. Next come Q351
    // parts of revision 0, which need a ring routine of their own.
    if (handle->VirtualFunction) return _VekVarnVirtSetupRxQueue(handle, queue);
    if (handle->MacType == VEK_MAC_VARN_Q351 && handle->RevisionId == 0) {
        return _VekVarnQ351Rev0SetupRxRing(handle, queue);
    }
    return _VekVarnSetupRxRing(handle, queue);
}

VEK_STATUS _VekVarnSetupRings(VEK_ADAPTER_HANDLE handle) {
    // Only receive queue 0 is set up, matching the receive allocation, while on the transmit side
    // each queue gets its ring.
    const VEK_STATUS status = _VekVarnSetupRxQueue(handle, 0);
    if (status != VEK_SUCCESS) return status;
    return _VekVarnSetupAllTxRings(handle);
}

// ---- Current queues, types and methods ---------------------------------------------------

VEK_STATUS _VekVarnSetCurrentTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    VEK_STATUS status = VEK_INVALID_PARAMETER;
    // A non-null result also proves that `block` is valid, which is what allows the plain
    // dereferences below.
    if (TxQueue(handle, queue) != nullptr) {
        // The queue becomes current before its ring is allocated and stays current if that
        // allocation fails, so the status has to be checked.
        block->CurrentTxQueue = queue;
        status = VEK_SUCCESS;
        if (block->TxQueues[queue].Ring == nullptr) {
            // Asks for default resources for the whole adapter, not just this queue: queues that
            // already have rings are skipped, and only this queue's ring is then set up.
            status = VekAllocateTransmitResources(handle, 0xFFFFFFFFu, 0);
            if (status == VEK_SUCCESS) (void)_VekVarnSetupTxRing(handle, queue);
        }
        // The enable bit is set only when it is clear. From the Q352 on, the code waits 100
        // microseconds after setting it.
        if (!VekIsQueueEnabled(handle, queue, TRUE)) {
            VarnSetBits(handle, VARN_TX_BLOCK(queue) + VARN_QUEUE_CONTROL, VARN_XDCTL_ENABLE);
            if (handle->MacType >= VEK_MAC_VARN_Q352) VekDelayMicroseconds(100);
        }
    }
    // Runs even when the queue was refused, and its own result does not change the status
    // returned.
    if (handle->CurrentOffloadMode == VARN_OFFLOAD_DCB_ARBITERS) (void)VekEnableRoundRobinTxQueue(handle);
    return status;
}

VEK_STATUS _VekVarnSetCurrentRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_VARN_RX_CONTROL* rx = RxQueue(handle, queue);
    if (rx == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // As on the transmit side, the choice is recorded first and remains if the allocation below
    // fails.
    VarnInterface(handle)->CurrentRxQueue = queue;
    // A queue that has a ring is only selected; its registers and indexes are left as they are.
    if (rx->Ring != nullptr) return VEK_SUCCESS;
    // Unlike transmit, this allocates for the one queue: 64 descriptors for queue 0 and 8 for any
    // other, each with its own buffer.
    VEK_STATUS status = _VekVarnAllocateReceiveResourcesPerQueue(handle, queue, 0xFFFFFFFFu);
    if (status == VEK_SUCCESS) status = _VekVarnSetupRxQueue(handle, queue);
    return status;
}

VEK_STATUS _VekVarnGetTxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount) {
    *amount = 0;
    // The amount has been zeroed by now, so a caller that overlooks the status sees no descriptors
    // rather than an old number.
    VEK_VARN_TX_CONTROL* tx = TxQueue(handle, _VekVarnGetCurrentTxQueue(handle));
    if (tx == nullptr || VarnLow(tx->RingPhysical) == 0) return VEK_RESOURCE_UNAVAILABLE;
    *amount = tx->DescriptorCount;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnGetRxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount) {
    *amount = 0;
    VEK_VARN_RX_CONTROL* rx = RxQueue(handle, _VekVarnGetCurrentRxQueue(handle));
    if (rx == nullptr || VarnLow(rx->RingPhysical) == 0) return VEK_RESOURCE_UNAVAILABLE;
    *amount = rx->DescriptorCount;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnGetTxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record) {
    const VEK_VARN_TX_CONTROL* tx = TxQueue(handle, queue);
    if (tx == nullptr) return VEK_INVALID_PARAMETER;
    // `record` must have room for a whole VEK_VARN_TX_CONTROL. The copy is shallow: its pointers
    // still refer to the queue's own ring and arrays, and its indexes go stale as soon as the
    // queue moves on.
    std::memcpy(record, tx, sizeof(*tx));
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnGetRxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record) {
    const VEK_VARN_RX_CONTROL* rx = RxQueue(handle, queue);
    if (rx == nullptr) return VEK_INVALID_PARAMETER;
    // Shallow as for transmit: the caller gets the queue's own ring and buffer pointers and must
    // not free them through the copy.
    std::memcpy(record, rx, sizeof(*rx));
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnGetTxControlStructure(VEK_ADAPTER_HANDLE handle, void* record) {
    return _VekVarnGetTxControlStructureForQueue(handle, _VekVarnGetCurrentTxQueue(handle), record);
}

VEK_STATUS _VekVarnGetRxControlStructure(VEK_ADAPTER_HANDLE handle, void* record) {
    return _VekVarnGetRxControlStructureForQueue(handle, _VekVarnGetCurrentRxQueue(handle), record);
}

// Gives out the live record, so changes made through it act on the queue itself. If the current
// queue has no record the call still succeeds and stores null, which callers must test for.
VEK_STATUS _VekVarnGetCurrentTxControlStructureAddress(VEK_ADAPTER_HANDLE handle, VEK_VARN_TX_CONTROL** address) {
    if (address == nullptr) return VEK_INVALID_PARAMETER;
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    *address = TxQueue(handle, _VekVarnGetCurrentTxQueue(handle));
    return VEK_SUCCESS;
}

uint32_t _VekVarnGetTxDescriptorType(VEK_ADAPTER_HANDLE handle) {
    const uint32_t queue = _VekVarnGetCurrentTxQueue(handle);
    const VEK_VARN_TX_CONTROL* tx = TxQueue(handle, queue);
    // A missing queue also reports 0, so this value alone does not prove that the queue exists.
    const uint32_t type = tx != nullptr ? tx->DescriptorType : 0;
    VekMaskedDebugPrint(VARN_DEBUG_START, "Getting TX descriptor type %d for queue %d\n", static_cast<int>(type),
                        static_cast<int>(queue));
    return type;
}

uint32_t _VekVarnGetRxDescriptorType(VEK_ADAPTER_HANDLE handle) {
    const uint32_t queue = _VekVarnGetCurrentRxQueue(handle);
    const VEK_VARN_RX_CONTROL* rx = RxQueue(handle, queue);
    const uint32_t type = rx != nullptr ? rx->DescriptorType : 0;
    VekMaskedDebugPrint(VARN_DEBUG_START, "Getting RX descriptor type %d for queue %d\n", static_cast<int>(type),
                        static_cast<int>(queue));
    return type;
}

// The type is set on each transmit queue, not only the current one. Rings are not rebuilt here,
// since transmit descriptors are blank until they are used.
VEK_STATUS _VekVarnSetTxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (type > VARN_DESCRIPTOR_ADVANCED || block == nullptr || block->TxQueues == nullptr) return VEK_INVALID_PARAMETER;
    for (uint32_t q = 0; q < block->TxQueueCount; ++q) {
        if (block->TxQueues[q].DescriptorType == type) continue;
        block->TxQueues[q].DescriptorType = type;
        VekMaskedDebugPrint(VARN_DEBUG_START, "Setting TX descriptor type %d for queue %d\n", static_cast<int>(type),
                            static_cast<int>(q));
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetRxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    // The arguments are checked in full before the loop, so a refused type leaves the queues as
    // they were.
    if (type > VARN_DESCRIPTOR_ADVANCED || block == nullptr || block->RxQueues == nullptr || block->RxQueueCount == 0) {
        return VEK_INVALID_PARAMETER;
    }
    for (uint32_t q = 0; q < block->RxQueueCount; ++q) {
        VEK_VARN_RX_CONTROL& rx = block->RxQueues[q];
        if (rx.DescriptorType == type) continue;
        rx.DescriptorType = type;
        VekMaskedDebugPrint(VARN_DEBUG_START, "Setting descriptor type %d in queue %d\n", static_cast<int>(type),
                            static_cast<int>(q));
        // Receive descriptors are written in advance and their second word depends on the type, so
        // a queue that has a ring is set up again at once. That also resets its indexes, and
        // frames not yet collected from it are lost.
        if (rx.Ring != nullptr) (void)_VekVarnSetupRxQueue(handle, q);
    }
    return VEK_SUCCESS;
}

// Only stores the method. The head write-back registers are programmed in
// _VekVarnWriteTxRingRegisters, so that method has to be chosen before the transmit rings are set
// up.
VEK_STATUS _VekVarnSetResourceCalculationMethod(VEK_ADAPTER_HANDLE handle, uint32_t method, BOOLEAN transmit) {
    const char* name = nullptr;
    switch (method) {
        case VARN_METHOD_DEFAULT:
            name = "default";
            break;
        case VARN_METHOD_WRITEBACK:
            name = "descriptor writeback";
            break;
        case VARN_METHOD_HEAD_TAIL:
            name = "head/tail math";
            break;
        case VARN_METHOD_HEAD_WRITEBACK:
            // For receive the name stays null, so head write-back falls into the same refusal as
            // an unknown method and nothing is stored.
            if (transmit) name = "head writeback";
            break;
        default:
            break;
    }
    if (name == nullptr) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(VARN_DEBUG_TXRX, "Setting %s resource calculation method to %s\n", Direction(transmit), name);
    if (transmit) {
        handle->TransmitResourceCalculation = method;
    } else {
        handle->ReceiveResourceCalculation = method;
    }
    return VEK_SUCCESS;
}

// Transmit reports one bit more than receive; head write-back is likewise the one method accepted
// for transmit alone.
uint32_t _VekVarnGetSupportedResourceMethods(VEK_ADAPTER_HANDLE, BOOLEAN transmit) { return transmit ? 7u : 3u; }

// Asks the hardware rather than any record, so the answer also reflects changes made elsewhere.
// The queue index is not checked against the queue count.
BOOLEAN _VekVarnIsQueueEnabled(VEK_ADAPTER_HANDLE handle, uint32_t queue, BOOLEAN transmit) {
    const uint32_t block = transmit ? VARN_TX_BLOCK(queue) : VARN_RX_BLOCK(queue);
    return (VarnRead(handle, block + VARN_QUEUE_CONTROL) & VARN_XDCTL_ENABLE) != 0 ? TRUE : FALSE;
}

VEK_STATUS _VekVarnDisableRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    if (RxQueue(handle, queue) == nullptr) return VEK_INVALID_PARAMETER;
    // Clears the enable bit and nothing more: ring, buffers and indexes stay in place, and the
    // call does not wait for the queue to come to rest.
    VarnClearBits(handle, VARN_RX_BLOCK(queue) + VARN_QUEUE_CONTROL, VARN_XDCTL_ENABLE);
    return VEK_SUCCESS;
}

// The receive ring of `source` becomes the ring of `target` (which has none):
// its buffers are handed over zeroed and set up again on the new queue.
VEK_STATUS _VekVarnMoveAndSetupRxResourcesToQueue(VEK_ADAPTER_HANDLE handle, uint32_t target, uint32_t source) {
    VEK_VARN_RX_CONTROL* to = RxQueue(handle, target);
    VEK_VARN_RX_CONTROL* from = RxQueue(handle, source);
    // The target must not have a ring, because the move overwrites its whole record and the memory
    // it pointed to could no longer be freed.
    if (to == nullptr || to->Ring != nullptr || from == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    return _VekVarnMoveRxResources(handle, target, source);
}

// The source's ring and buffers become the target's, the buffers emptied on
// the way; the target is set up and made current.
VEK_STATUS _VekVarnMoveRxResources(VEK_ADAPTER_HANDLE handle, uint32_t target, uint32_t source) {
    // Source and target must be different queues, since the source record is zeroed after the
    // copy. Whether the target already owns a ring is checked by the caller above, not here.
    VEK_VARN_RX_CONTROL* to = RxQueue(handle, target);
    VEK_VARN_RX_CONTROL* from = RxQueue(handle, source);
    if (to == nullptr || from == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    *to = *from;
    // The source record is still intact at this point, so its tables can be used to check that
    // there is a buffer for each entry before ownership passes.
    bool complete = from->Buffer != nullptr && from->BufferPhysical != nullptr && to->BufferCount != 0;
    for (uint32_t i = 0; complete && i < to->BufferCount; ++i) {
        if (from->Buffer[i] == nullptr) {
            complete = false;
            break;
        }
        VekKMemset(from->Buffer[i], 0, VarnBufferBytes());
    }
    // Ownership now lies with the target alone. Left as it was, the source would point to the same
    // ring and buffers, and freeing both queues would release them twice.
    std::memset(from, 0, sizeof(*from));
    if (!complete) {
        VekMaskedDebugPrint(VARN_DEBUG_ALLOCATION, to->BufferCount == 0 || to->Buffer == nullptr
                                                  ? "RX buffers count is zero - skipping allocation.\n"
                                                  : "VekVarnAllocateReceiveResources: Rx Buffer Alloc Failed\n");
        (void)_VekVarnFreeReceiveResourcesPerQueue(handle, target);
        // A failed move leaves both queues empty: the target's share has been handed to the free
        // routine and its record is wiped, so the next selection allocates afresh.
        std::memset(to, 0, sizeof(*to));
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    // The copied record still carries the source's head and tail register offsets; the set-up
    // replaces them with the target's.
    const VEK_STATUS status = _VekVarnSetupRxQueue(handle, target);
    VarnInterface(handle)->CurrentRxQueue = target;
    return status;
}

// Starting concerns only the current queue, which is selected again so that it gains a ring and
// its enable bit if it lacks them. Stopping goes through the queues one by one.
VEK_STATUS _VekVarnSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN start) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const bool has_dma_control = handle->MacType >= VEK_MAC_VARN_Q352;
    if (start) {
        (void)VekSetCurrentTxQueue(handle, block->CurrentTxQueue);
        // The DMA enable is set after the current queue has been made ready. The Q351 has no such
        // step, so there the queue's own enable bit is all that changes.
        if (has_dma_control) VarnSetBits(handle, DMATXCTL, DMATXCTL_ENABLE);
        return VEK_SUCCESS;
    }
    for (uint32_t q = 0; q < block->TxQueueCount; ++q) {
        // Queues already off are skipped, which avoids needless writes. The DMA enable is cleared
        // only after this loop.
        if (VekIsQueueEnabled(handle, q, TRUE))
            VarnClearBits(handle, VARN_TX_BLOCK(q) + VARN_QUEUE_CONTROL, VARN_XDCTL_ENABLE);
    }
    if (has_dma_control) VarnClearBits(handle, DMATXCTL, DMATXCTL_ENABLE);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN start) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Read first so that only the enable bit changes and the other receive control bits are passed
    // on unaltered.
    uint32_t value = VarnRead(handle, RXCTRL);
    if (start) {
        const uint32_t queue = block->CurrentRxQueue;
        VarnSetBits(handle, VARN_RX_BLOCK(queue) + VARN_QUEUE_CONTROL, VARN_XDCTL_ENABLE);
        const VEK_VARN_RX_CONTROL* rx = RxQueue(handle, queue);
        // Puts the tail back to the last descriptor, as ring set-up does. The count test matters:
        // with 0 descriptors the subtraction would wrap to 0xFFFFFFFF.
        if (rx != nullptr && rx->DescriptorCount != 0) VarnWrite(handle, VARN_RX_BLOCK(queue) + VARN_TAIL, rx->DescriptorCount - 1);
        value |= RXCTRL_ENABLE;
    } else {
        // Stopping leaves the queue's enable bit and ring alone, so a later start needs no new
        // set-up.
        value &= ~RXCTRL_ENABLE;
    }
    (void)varn_enable_rx_dma(&block->hw, value);
    return VEK_SUCCESS;
}

// ---- Counting free descriptors -------------------------------------------------------------

VEK_STATUS _VekVarnGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    // Asks for the normal form, so no descriptor is inverted before its status is examined.
    return _VekVarnCountReceiveDescriptors(handle, queue, VARN_NORMAL_FORM, count);
}

// Head and tail registers, or a walk from the next index over the done
// descriptors (a revision-0 ring's still complemented ones in normal form).
VEK_STATUS _VekVarnCountReceiveDescriptors(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t form, uint32_t* count) {
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    VEK_VARN_RX_CONTROL* rx = RxQueue(handle, queue);
    if (rx == nullptr || rx->Ring == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    uint32_t ready = 0;
    if (handle->ReceiveResourceCalculation == VARN_METHOD_HEAD_TAIL) {
        const uint32_t head = VarnRead(handle, VARN_RX_BLOCK(queue) + VARN_HEAD);
        const uint32_t tail = VarnRead(handle, VARN_RX_BLOCK(queue) + VARN_TAIL);
        ready = tail < head ? head - tail : head + rx->DescriptorCount - tail;
    } else {
        auto* ring = static_cast<uint8_t*>(rx->Ring);
        // A local copy: counting does not consume anything, and NextToExamine stays put for the
        // code that collects the frames.
        uint32_t index = rx->NextToExamine;
        // Limited to one lap, because in a ring where each descriptor is done the status test
        // would not end the loop.
        for (uint32_t step = 0; step < rx->DescriptorCount; ++step) {
            uint32_t words[4] = {};
            VekReadDescriptor(ring + index * VARN_DESCRIPTOR_BYTES, words, 0, 0);
            // The second word is the upper half of the packet address. When its top byte is 0xFF
            // the descriptor is taken as still complemented and turned back; 0xFF000000, for
            // instance, becomes 0x00FFFFFF. Others are left as read.
            if (form == VARN_COMPLEMENTED_FORM && words[1] > 0xFEFFFFFFu) {
                for (uint32_t& word : words) word = ~word;
            }
            // The done bit sits in the third word of an advanced descriptor and in the fourth of
            // the older form.
            const uint32_t status = rx->DescriptorType == VARN_DESCRIPTOR_ADVANCED ? words[2] : words[3];
            // Descriptors are finished in ring order, so the first one not done ends the count.
            if ((status & VARN_RX_DONE) == 0) break;
            ++ready;
            index = (index + 1) % rx->DescriptorCount;
        }
    }
    // The result is also kept in the record, where ring set-up resets it to 0.
    rx->ReadyDescriptors = ready;
    *count = ready;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnGetTransmitDescriptorCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR,
                        "In _VekVarnGetTransmitDescriptorCountOnQueue function (TX Queue = %X)\n", queue);
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    VEK_VARN_TX_CONTROL* tx = TxQueue(handle, queue);
    // The ring must exist, because the count below uses its descriptor memory or its buffer table.
    // The record is then passed on by reference, as counting also updates that table.
    if (tx == nullptr || tx->Ring == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    return _VekVarnCountTransmitDescriptors(handle, queue, *tx, VARN_NORMAL_FORM, count);
}

// The head comes from the write-back word or the head register; every
// descriptor between the tail and the head is free, and the buffers of those
// just before the head are given back to the pool. Without either method
// the ring is walked from next-to-use and each done descriptor counts.
VEK_STATUS _VekVarnCountTransmitDescriptors(VEK_ADAPTER_HANDLE handle, uint32_t queue, VEK_VARN_TX_CONTROL& tx,
                                            uint32_t form, uint32_t* count) {
    // More than a query: each method also returns the buffers of finished descriptors to the pool,
    // so a sender that runs out of buffers gets them back by counting.
    const uint32_t method = handle->TransmitResourceCalculation;
    const uint32_t total = tx.DescriptorCount;
    uint32_t free_count = 0;
    if (method == VARN_METHOD_HEAD_WRITEBACK || method == VARN_METHOD_HEAD_TAIL) {
        uint32_t head = 0;
        if (method == VARN_METHOD_HEAD_WRITEBACK) {
            VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR, "Using Head-Writeback to calculate TX resource count\n");
            // With user-space mapping the word can be read directly, and volatile forces a fresh
            // read since the hardware changes it. Otherwise it has to be copied across from kernel
            // memory.
            if (VekIsMappingToUserSpaceEnabled()) {
                head = *static_cast<volatile uint32_t*>(tx.HeadWriteBack);
            } else {
                VekKtoUMemcpy(&head, tx.HeadWriteBack, sizeof(head));
            }
        } else {
            VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR, "Using Head/Tail position for TX resource count\n");
            head = VarnRead(handle, VARN_TX_BLOCK(queue) + VARN_HEAD);
        }
        // A head outside the ring cannot be used as an index. The count then stays 0 and the call
        // still succeeds, so the caller just sees a full ring.
        if (head >= total) {
            VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR,
                                "Invalid value read from head writeback: Head = 0x%X, Descriptor count = 0x%X\n", head,
                                total);
        } else {
            const uint32_t tail = VarnRead(handle, VARN_TX_BLOCK(queue) + VARN_TAIL);
            if (tail < head) {
                // One descriptor is held back so that a full ring does not look like an empty one.
                // With tail 5 and head 10, 4 are free.
                free_count = head - tail - 1;
                VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR,
                                    "Head > Tail. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                                    static_cast<int>(tail), static_cast<int>(head), static_cast<int>(total),
                                    static_cast<int>(free_count));
            } else {
                // The wrapped case, which includes the empty ring. With 32 descriptors, tail 10
                // and head 5 give 26, and head and tail both 0 give 31.
                free_count = total + head - tail - 1;
                VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR,
                                    "Tail >= Head. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                                    static_cast<int>(tail), static_cast<int>(head), static_cast<int>(total),
                                    static_cast<int>(free_count));
            }
            uint32_t index = head;
            // Goes backwards from the head, from the most recently finished descriptor, wrapping
            // from 0 to the last index. The first entry without a buffer ends it, as older ones
            // were dealt with by an earlier count.
            for (uint32_t step = 0; step < free_count; ++step) {
                index = index == 0 ? total - 1 : index - 1;
                if (tx.BufferIndex[index] == VARN_NO_BUFFER) break;
                int32_t buffer = static_cast<int32_t>(tx.BufferIndex[index]);
                (void)_VekReleaseTransmitBuffer(handle, &buffer, queue);
                // Marked at once so that a later count does not hand the same buffer back a second
                // time, when it may already belong to another frame.
                tx.BufferIndex[index] = VARN_NO_BUFFER;
            }
        }
    } else {
        VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR, "Using Writeback for TX resource count\n");
        auto* ring = static_cast<uint8_t*>(tx.Ring);
        // Next-to-use is where the next frame would go, so the walk tells how many descriptors
        // from there on can be overwritten.
        uint32_t index = tx.NextToUse;
        for (uint32_t step = 0; step < total; ++step) {
            uint32_t words[4] = {};
            VekReadDescriptor(ring + index * VARN_DESCRIPTOR_BYTES, words, 0, 0);
            if (form == VARN_COMPLEMENTED_FORM && words[1] > 0xFEFFFFFFu) {
                for (uint32_t& word : words) word = ~word;
            }
            const bool empty = (words[0] | words[1] | words[2] | words[3]) == 0;
            // Bits 20 to 23 of the third word equal to 2 mark a context descriptor. Like an empty
            // one it counts as free without its done bit being looked at, and it has no buffer to
            // release.
            const bool context = ((words[2] >> 20) & 0xF) == 2;
            if (!empty && !context) {
                // The first data descriptor still pending ends the walk; those behind it could not
                // be reached by new frames anyway.
                if ((words[3] & VARN_TX_DONE) == 0) {
                    VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR,
                                        form == VARN_COMPLEMENTED_FORM
                                            ? "Desc index %d not clean,\n TX resources available: %d, "
                                              "0x%08x'0x%08x 0x%08x'0x%08x\n"
                                            : "Desc index %d not clean,                                             "
                                              "TX resources available: %d, 0x%08x'0x%08x 0x%08x'0x%08x\n",
                                        static_cast<int>(index), static_cast<int>(free_count), words[1], words[0],
                                        words[3], words[2]);
                    break;
                }
                if (tx.BufferIndex[index] != VARN_NO_BUFFER) {
                    int32_t buffer = static_cast<int32_t>(tx.BufferIndex[index]);
                    (void)_VekReleaseTransmitBuffer(handle, &buffer, queue);
                    tx.BufferIndex[index] = VARN_NO_BUFFER;
                }
            }
            ++free_count;
            index = (index + 1) % total;
        }
        // Holds one descriptor back as the head and tail arithmetic does, so an empty ring of 32
        // gives 31 by either route. The test keeps a count of 0 from wrapping.
        if (free_count != 0) --free_count;
    }
    VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR, "%d TX resources available\n", static_cast<int>(free_count));
    *count = free_count;
    return VEK_SUCCESS;
}

// ---- Packet buffers --------------------------------------------------------------------

VEK_STATUS _VekVarnSetRxPacketBufferSize(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    (void)SizePacketBuffers(handle, kRxPacketBufferSize, block->RxPacketBufferSize, mode, "RX");
    block->RxPacketBufferMode = mode;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetTxPacketBufferSize(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // A refused mode changes neither the registers nor the stored mode, so the two stay in step.
    if (!SizePacketBuffers(handle, kTxPacketBufferSize, block->TxPacketBufferSize, mode, "TX")) {
        return VEK_INVALID_PARAMETER;
    }
    block->TxPacketBufferMode = mode;
    return VEK_SUCCESS;
}

// Reports the mode stored by the last successful set call; the size registers are not read back.
VEK_STATUS _VekVarnGetTxPacketBufferMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr || mode == nullptr) return VEK_INVALID_PARAMETER;
    *mode = block->TxPacketBufferMode;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnGetRxPacketBufferMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode) {
    // As for transmit, the answer comes from the interface block, so a size register changed
    // directly would not show up here.
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr || mode == nullptr) return VEK_INVALID_PARAMETER;
    *mode = block->RxPacketBufferMode;
    return VEK_SUCCESS;
}

}  // extern "C"
