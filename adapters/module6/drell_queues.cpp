// The switch host-interface queues: allocation and freeing of the rings,
// their programming, enable and disable, the transmit mode per queue, and
// one frame sent or received at a time.
#include <cstring>

#include "drell_i.h"
#include "vek_os.h"
#include "vek_private.h"
#include "vek_settings.h"
#include "vek_slot_rows.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kDrellQueueTrace = 0x200000;
// 0x10200 is kDrellDisableTrace (0x10000) and kDrellSetupTrace (0x200) together, so receive entry
// messages carry the bits of both groups.
constexpr VEK_DEBUG_PRINT_MASK kDrellRxEntryTrace = 0x10200;
constexpr VEK_DEBUG_PRINT_MASK kDrellSetupTrace = 0x200;
constexpr VEK_DEBUG_PRINT_MASK kDrellModeTrace = 0x18;
constexpr VEK_DEBUG_PRINT_MASK kDrellDescriptorTrace = 0x20;
constexpr VEK_DEBUG_PRINT_MASK kDrellDisableTrace = 0x10000;
// Also used for the receive buffers, not just the rings. The low 12 bits of a buffer address are
// then zero, which the test for a completed receive descriptor relies on.
constexpr uint32_t kDrellRingAlignment = 4096;
// Stands in when a caller passes a count of 0 or 0xFFFFFFFF. For transmit it is also the smallest
// default size of the buffer pool.
constexpr uint32_t kDrellDefaultTxDescriptors = 32;
constexpr uint32_t kDrellDefaultRxDescriptors = 128;
// Together with the 5 ms pause this bounds the wait for one queue to stop at about 105 ms.
constexpr uint32_t kDrellDisablePolls = 21;
constexpr uint32_t kDrellDisablePollMs = 5;
// Returned when the enable bit still reads as set after the last poll.
constexpr VEK_STATUS kDrellQueueDisableFailed = 0xC86A1004u;

// The smaller of the largest contiguous allocation and the packet limit. Receive allocation sizes
// its buffers with it and the receive set-up tells the device the size from a fresh call, so both
// calls must give the same answer or the device would be told a size the buffers do not have.
uint32_t DrellBufferBytes() {
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    return contiguous < DRELL_MAX_PACKET_SIZE ? contiguous : DRELL_MAX_PACKET_SIZE;
}

// Ring sizes are kept to multiples of eight: 1 becomes 8, 8 stays 8, 33 becomes 40. Counts above
// 0xFFFFFFF8 cannot be rounded up within 32 bits and give 0, which the allocators treat as a
// failure.
uint32_t DrellRoundToEight(uint32_t count) { return count > 0xFFFFFFF8u ? 0 : (count + 7u) & ~7u; }

// Physical addresses are 64 bits wide and the registers 32, so each address is programmed as two
// halves.
uint32_t DrellHigh(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
uint32_t DrellLow(uint64_t value) { return static_cast<uint32_t>(value); }

// Bounds-checked lookup that gives null for a missing interface block, a missing queue array or a
// queue number out of range. A non-null result says nothing about memory: a queue may exist
// without a ring, so callers that touch descriptors test Ring as well.
VEK_DRELL_TX_QUEUE* DrellTxQueue(VEK_DRELL_ADAPTER_INTERFACE* block, uint32_t queue) {
    if (block == nullptr || block->TxQueues == nullptr || queue >= block->TxQueueCount) return nullptr;
    return static_cast<VEK_DRELL_TX_QUEUE*>(block->TxQueues) + queue;
}

// The receive counterpart, checked against RxQueueCount; the two directions may have different
// numbers of queues.
VEK_DRELL_RX_QUEUE* DrellRxQueue(VEK_DRELL_ADAPTER_INTERFACE* block, uint32_t queue) {
    if (block == nullptr || block->RxQueues == nullptr || queue >= block->RxQueueCount) return nullptr;
    return static_cast<VEK_DRELL_RX_QUEUE*>(block->RxQueues) + queue;
}

// Drops the read status and starts from 0, so a read that stores nothing yields 0. Code that has
// to tell a failed read from a zero register calls _VekDrellReadMacRegister32 itself, as
// _VekDrellGetQueueTxMode does.
uint32_t DrellRead(VEK_ADAPTER_HANDLE handle, uint32_t index) {
    uint32_t value = 0;
    (void)_VekDrellReadMacRegister32(handle, index, &value);
    return value;
}

// Drops the write status. The mode change and the push of a descriptor use
// _VekDrellWriteMacRegister32 directly because they report a failure to their callers.
void DrellWrite(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value) {
    (void)_VekDrellWriteMacRegister32(handle, index, value);
}

// Serves both the normal release and the clean-up of a half-finished allocation, so it has to cope
// with a queue on which just some of the blocks were obtained.
void DrellFreeTxQueue(VEK_ADAPTER_HANDLE handle, VEK_DRELL_TX_QUEUE* tx) {
    if (tx->Ring != nullptr) {
        VekMaskedDebugPrint(kDrellQueueTrace, "Freeing TX descriptors.\n");
        VEK_FREE_DEVICE_DMA(handle, tx->Ring);
    }
    VEK_FREE(tx->RingCopy);
    if (tx->Writeback != nullptr) {
        VekMaskedDebugPrint(kDrellQueueTrace, "Freeing TX Head write-back memory.\n");
        VEK_FREE_DEVICE_DMA(handle, tx->Writeback);
    }
    VEK_FREE(tx->BufferIndex);
    // Clearing the record puts the queue back in its unallocated state. The allocator decides by
    // null pointers what it must build, so a stale Ring here would make it skip the work and keep
    // a freed address.
    std::memset(tx, 0, sizeof(*tx));
}

// Like the transmit version it also undoes partial allocations. The buffers go before the arrays
// that list them, since Buffers is needed to find them.
void DrellFreeRxQueue(VEK_ADAPTER_HANDLE handle, VEK_DRELL_RX_QUEUE* rx) {
    if (rx->Ring != nullptr) {
        VekMaskedDebugPrint(kDrellQueueTrace, "Freeing RX descriptors.\n");
        VEK_FREE_DEVICE_DMA(handle, rx->Ring);
    }
    VEK_FREE(rx->RingCopy);
    if (rx->Buffers != nullptr) {
        VekMaskedDebugPrint(kDrellQueueTrace, "Freeing RX buffers.\n");
        // BufferCount is set after the pointer array has been cleared, so entries the allocator
        // did not reach are null and are skipped here.
        for (uint32_t i = 0; i < rx->BufferCount; ++i) {
            if (rx->Buffers[i] != nullptr) VEK_FREE_DEVICE_DMA(handle, rx->Buffers[i]);
        }
    }
    VEK_FREE(rx->Buffers);
    VEK_FREE(rx->BufferPhysical);
    // This also resets DescriptorType to 0, which is what _VekDrellGetRxDescriptorType reports
    // until the queue is set up again.
    std::memset(rx, 0, sizeof(*rx));
}

// Used for trace text alone; zero prints as Pull and anything else as Push.
const char* DrellModeName(uint32_t mode) { return mode != 0 ? "Push" : "Pull"; }

}  // namespace

extern "C" {

// Gives one transmit queue its ring, host copy, buffer index table and head write-back word. It
// can be called again: whatever exists is kept, so a later call with another count does not resize
// the ring. On any failure past the lookup the whole queue is released, including parts from an
// earlier call.
VEK_STATUS _VekDrellAllocateTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t queue) {
    VEK_DRELL_TX_QUEUE* tx = DrellTxQueue(DrellInterface(handle), queue);
    if (tx == nullptr) return VEK_INVALID_PARAMETER;
    if (tx->Ring == nullptr) {
        if (count == 0 || count == 0xFFFFFFFFu) count = kDrellDefaultTxDescriptors;
        VekMaskedDebugPrint(kDrellQueueTrace, "_VekDrellAllocateTransmitResourcesPerQueue: AllocationAmount is %d\n",
                            static_cast<int>(count));
        // A request for 33 gives 40 descriptors. Since 0 has already been replaced by the default,
        // a zero result here comes from a count too large to round, such as 0xFFFFFFF9.
        tx->DescriptorCount = DrellRoundToEight(count);
        if (tx->DescriptorCount == 0) {
            VekMaskedDebugPrint(kDrellQueueTrace, "TX descriptor count is zero - skipping allocation.\n");
            DrellFreeTxQueue(handle, tx);
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        const uint32_t bytes = tx->DescriptorCount * DRELL_TX_DESCRIPTOR_BYTES;
        // The device reaches the ring through RingPhysical, so it comes from DMA memory, while the
        // copy and the index table are ordinary host memory. The index table gets its starting
        // value of -1 in _VekDrellSetupTransmitStructuresPerQueue, which therefore has to run
        // before the first frame is sent.
        tx->Ring = VEK_ALLOCATE_DEVICE_DMA(handle, bytes, kDrellRingAlignment, &tx->RingPhysical);
        tx->RingCopy = VEK_ALLOCATE(bytes);
        tx->BufferIndex = static_cast<int32_t*>(VEK_ALLOCATE(sizeof(int32_t) * tx->DescriptorCount));
        // The three results are tested together because DrellFreeTxQueue releases whichever of
        // them succeeded.
        if (tx->Ring == nullptr || tx->RingCopy == nullptr || tx->BufferIndex == nullptr) {
            DrellFreeTxQueue(handle, tx);
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        VekMaskedDebugPrint(kDrellQueueTrace, "TX descriptor ring at physical addr: 0x%08X'%08X\n",
                            DrellHigh(tx->RingPhysical), DrellLow(tx->RingPhysical));
    }
    // Tested apart from the ring, so a queue that has a ring but no write-back word still gets
    // one.
    if (tx->Writeback == nullptr) {
        tx->Writeback = static_cast<uint32_t*>(
            VEK_ALLOCATE_DEVICE_DMA(handle, sizeof(uint32_t), 0, &tx->WritebackPhysical));
        if (tx->Writeback == nullptr) {
            DrellFreeTxQueue(handle, tx);
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        VekMaskedDebugPrint(kDrellQueueTrace, "TX head writeback at physical addr: 0x%08X'%08X\n",
                            DrellHigh(tx->WritebackPhysical), DrellLow(tx->WritebackPhysical));
    }
    return VEK_SUCCESS;
}

// Creates the shared transmit buffer pool if it is empty, then a ring for each transmit queue. The
// pool comes first because frames are copied into its buffers and the descriptors point there.
VEK_STATUS _VekDrellAllocateTransmitResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (!VEK_HANDLE_VALID(handle) || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const bool fallback = count == 0 || count == 0xFFFFFFFFu;
    if (handle->TransmitBufferPool.Count == 0) {
        uint32_t buffers = count;
        // The default pool holds at least one buffer per queue and no fewer than 32: 4 queues give
        // 32 buffers, 48 queues give 48.
        if (fallback) buffers = block->TxQueueCount > kDrellDefaultTxDescriptors ? block->TxQueueCount
                                                                                 : kDrellDefaultTxDescriptors;
        const VEK_STATUS pool = _VekAllocateTransmitBuffers(handle, buffers, DrellBufferBytes(), 0);
        // Besides success, the status 0xC86A202E also lets the ring allocation go ahead; any other
        // result ends the call before a queue is touched.
        if (pool != VEK_SUCCESS && pool != 0xC86A202Eu) return pool;
    }
    VEK_STATUS status = VEK_SUCCESS;
    // Stops at the first queue that fails and returns its status. Queues before it keep their
    // rings, and the later set-up passes over queues without one.
    for (uint32_t q = 0; q < block->TxQueueCount; ++q) {
        status = _VekDrellAllocateTransmitResourcesPerQueue(handle, fallback ? kDrellDefaultTxDescriptors : count, q);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kDrellQueueTrace, "%s: ERROR: Cannot allocate resources for all queues (%d), stopped at Q %d\n",
                                __func__, static_cast<int>(block->TxQueueCount), static_cast<int>(q));
            break;
        }
    }
    return status;
}

// Gives one receive queue its ring, a host copy of the ring and one DMA buffer per descriptor. As
// with transmit, existing parts are kept and any allocation failure releases the whole queue.
VEK_STATUS _VekDrellAllocateReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t queue) {
    VekMaskedDebugPrint(kDrellRxEntryTrace, "Entering %s (Queue=%4d)\n", __func__, static_cast<int>(queue));
    VEK_DRELL_RX_QUEUE* rx = DrellRxQueue(DrellInterface(handle), queue);
    if (rx == nullptr) return VEK_INVALID_PARAMETER;
    if (count == 0 || count == 0xFFFFFFFFu) count = kDrellDefaultRxDescriptors;
    if (rx->Ring == nullptr) {
        // The default of 128 is already a multiple of eight; a request for 100 becomes 104.
        rx->DescriptorCount = DrellRoundToEight(count);
        if (rx->DescriptorCount == 0) {
            VekMaskedDebugPrint(kDrellQueueTrace, "RX descriptor count is zero - skipping allocation.\n");
            DrellFreeRxQueue(handle, rx);
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        VekMaskedDebugPrint(kDrellQueueTrace, "Allocating RX descriptors ring\n");
        const uint32_t bytes = rx->DescriptorCount * DRELL_RX_DESCRIPTOR_BYTES;
        rx->Ring = VEK_ALLOCATE_DEVICE_DMA(handle, bytes, kDrellRingAlignment, &rx->RingPhysical);
        // Holds the last completed descriptor of each slot, because _VekDrellRearmRxDescriptor
        // overwrites the one in the ring.
        rx->RingCopy = VEK_ALLOCATE(bytes);
        if (rx->Ring == nullptr || rx->RingCopy == nullptr) {
            DrellFreeRxQueue(handle, rx);
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        VekMaskedDebugPrint(kDrellQueueTrace, "RX descriptor ring at physical addr: 0x%08X'%08X (virtual: 0x%08X)\n",
                            DrellHigh(rx->RingPhysical), DrellLow(rx->RingPhysical),
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rx->Ring)));
    }
    if (rx->Buffers == nullptr) {
        VekMaskedDebugPrint(kDrellQueueTrace, "Allocating RX Buffers\n");
        // Physical and virtual addresses are kept in parallel arrays: the device is given the
        // first, the copy to the caller reads through the second, and both use the descriptor
        // index.
        rx->BufferPhysical = static_cast<uint64_t*>(VEK_ALLOCATE(sizeof(uint64_t) * rx->DescriptorCount));
        rx->Buffers = static_cast<void**>(VEK_ALLOCATE(sizeof(void*) * rx->DescriptorCount));
        if (rx->BufferPhysical == nullptr || rx->Buffers == nullptr) {
            DrellFreeRxQueue(handle, rx);
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        // The array must be cleared before BufferCount is set. If buffer 5 then fails,
        // DrellFreeRxQueue frees entries 0 to 4 and finds null in the rest instead of stray
        // pointers.
        std::memset(rx->Buffers, 0, sizeof(void*) * rx->DescriptorCount);
        rx->BufferCount = rx->DescriptorCount;
        // The same size is later programmed into the device, which may write that much into each
        // buffer.
        const uint32_t bytes = DrellBufferBytes();
        for (uint32_t i = 0; i < rx->BufferCount; ++i) {
            VekMaskedDebugPrint(kDrellQueueTrace, "$$$ RX Buffer [%02d]:\n", static_cast<int>(i));
            rx->Buffers[i] = VEK_ALLOCATE_DEVICE_DMA(handle, bytes, kDrellRingAlignment, &rx->BufferPhysical[i]);
            if (rx->Buffers[i] == nullptr) {
                VekMaskedDebugPrint(kDrellQueueTrace, "VekDrellAllocateReceiveResources: Rx Buffer Alloc Failed\n");
                DrellFreeRxQueue(handle, rx);
                return VEK_RESOURCE_ALLOCATION_FAILED;
            }
            VekKMemset(rx->Buffers[i], 0, bytes);
        }
    }
    return VEK_SUCCESS;
}

// Allocates for receive queue 0 alone, unlike the transmit side, which covers its queues in a
// loop. An adapter without a receive queue array counts as success here, although freeing in that
// state reports VEK_RESOURCE_UNAVAILABLE.
VEK_STATUS _VekDrellAllocateReceiveResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (!VEK_HANDLE_VALID(handle) || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (block->RxQueues == nullptr) return VEK_SUCCESS;
    return _VekDrellAllocateReceiveResourcesPerQueue(handle, count, 0);
}

// Clears the enable bit of one queue and waits for the device to show it as clear. A queue that is
// already off returns success at once, without a write or a delay. A queue number out of range for
// the chosen direction returns 1.
VEK_STATUS _VekDrellDisableQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, BOOLEAN transmit) {
    VekMaskedDebugPrint(kDrellDisableTrace, "Entering %s. Disabling %5d %s queue.\n", __func__, static_cast<int>(queue),
                        transmit ? "Transmit" : "Receive ");
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr || queue >= (transmit ? block->TxQueueCount : block->RxQueueCount)) return 1;
    const uint32_t control = transmit ? DRELL_TXDCTL(queue) : DRELL_RXQCTL(queue);
    const uint32_t enable = transmit ? DRELL_TXDCTL_ENABLE : DRELL_RXQCTL_ENABLE;
    const uint32_t value = DrellRead(handle, control);
    if ((value & enable) == 0) return VEK_SUCCESS;
    if (transmit) {
        // These are the head and tail registers that the set-up stores in the queue record, worked
        // out here from the queue number: queue 2 uses 0x8084 and 0x8085. A difference means
        // descriptors are still waiting; this is traced and does not hold up the disable.
        const uint32_t head = DrellRead(handle, 0x8004u + 64u * queue);
        const uint32_t tail = DrellRead(handle, 0x8005u + 64u * queue);
        if (head != tail) {
            VekMaskedDebugPrint(kDrellModeTrace, "_VekDrellDisableQueue: Warning: TDH = %d, TDT = %d.\n",
                                static_cast<int>(head), static_cast<int>(tail));
        }
    }
    // Just the enable bit is dropped, so the other control bits, the transmit mode among them,
    // keep their values.
    DrellWrite(handle, control, value & ~enable);
    for (uint32_t poll = 0; poll < kDrellDisablePolls; ++poll) {
        // The pause comes before the read, so even a queue that stops quickly costs 5 ms.
        VekDelayMilliseconds(kDrellDisablePollMs);
        if ((DrellRead(handle, control) & enable) == 0) return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kDrellModeTrace, "%s: Error could not disable the %s queue no %d\n", __func__,
                        transmit ? "Tx" : "Rx", static_cast<int>(queue));
    return kDrellQueueDisableFailed;
}

// Releases the buffer pool and then the memory of each transmit queue. If the pool release reports
// anything but success, the call returns before it touches a queue.
VEK_STATUS _VekDrellFreeTransmitResources(VEK_ADAPTER_HANDLE handle) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (!VEK_HANDLE_VALID(handle) || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_STATUS pool = _VekFreeTransmitBuffers(handle);
    if (pool != VEK_SUCCESS || block->TxQueues == nullptr) {
        VekMaskedDebugPrint(kDrellQueueTrace, "%s: ERROR No resourcess allocated\n", __func__);
        return VEK_RESOURCE_UNAVAILABLE;
    }
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t q = 0; q < block->TxQueueCount; ++q) {
        // The disable comes before the release because the device works on the ring and the
        // write-back word by physical address.
        status = _VekDrellDisableQueue(handle, q, TRUE);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kDrellQueueTrace, "%s: ERROR disable queue %d failed\n", __func__, static_cast<int>(q));
        }
        // The lookup cannot give null here: TxQueues was checked above and the loop stays below
        // TxQueueCount.
        DrellFreeTxQueue(handle, DrellTxQueue(block, q));
    }
    return status;
}

// Walks all receive queues, not just queue 0, so rings made through the per-queue allocator are
// released too.
VEK_STATUS _VekDrellFreeReceiveResources(VEK_ADAPTER_HANDLE handle) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (!VEK_HANDLE_VALID(handle) || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (block->RxQueues == nullptr) {
        VekMaskedDebugPrint(kDrellQueueTrace, "%s: ERROR No resourcess allocated\n", __func__);
        return VEK_RESOURCE_UNAVAILABLE;
    }
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t q = 0; q < block->RxQueueCount; ++q) {
        // An enabled queue may write into its buffers at any time, so it is stopped before they
        // are released.
        status = _VekDrellDisableQueue(handle, q, FALSE);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kDrellQueueTrace, "%s: ERROR disable queue %d failed\n", __func__, static_cast<int>(q));
        }
        DrellFreeRxQueue(handle, DrellRxQueue(block, q));
    }
    return status;
}

// Reads the mode from the control register, not from DefaultTxMode: 1 for push, 0 for pull, and 2
// when the register could not be read.
uint32_t _VekDrellGetQueueTxMode(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    uint32_t value = 0;
    if (_VekDrellReadMacRegister32(handle, DRELL_TXDCTL(queue), &value) != VEK_SUCCESS) return 2;
    return (value & DRELL_TX_PUSH_MODE) != 0 ? 1 : 0;
}

// The whole control register is written, so setting a mode leaves the
// queue disabled; the set-up enables it afterwards.
VEK_STATUS _VekDrellSetQueueTxMode(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t mode) {
    uint32_t value = 0;
    if (_VekDrellReadMacRegister32(handle, DRELL_TXDCTL(queue), &value) != VEK_SUCCESS) return VEK_SUCCESS;
    const uint32_t current = (value & DRELL_TX_PUSH_MODE) != 0 ? 1 : 0;
    // Only the value 1 asks for push mode; any other value selects pull.
    const uint32_t wanted = mode == 1 ? 1 : 0;
    // If the mode already matches, nothing is written and the queue keeps its enable bit. The
    // queue is switched off only by an actual change.
    if (current == wanted) return VEK_SUCCESS;
    const VEK_STATUS status = _VekDrellWriteMacRegister32(handle, DRELL_TXDCTL(queue), wanted != 0 ? DRELL_TX_PUSH_MODE : 0);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kDrellModeTrace, "Error: Setting TX mode = %s on queue %d failed.\n", DrellModeName(mode),
                            static_cast<int>(queue));
    }
    return status;
}

// Changes the registers of the transmit queues and stops at the first failure. It does not touch
// DefaultTxMode, which is what the send path looks at. A queue whose mode really changes is left
// disabled.
VEK_STATUS _VekDrellSetTxModeInAllQueues(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    VekMaskedDebugPrint(kDrellModeTrace, "Entering %s\n", __func__);
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(kDrellModeTrace, "_VekDrellSetTxModeInAllQueues: Set TX mode on all queues to %s\n",
                        DrellModeName(mode));
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t q = 0; q < block->TxQueueCount && status == VEK_SUCCESS; ++q) {
        status = _VekDrellSetQueueTxMode(handle, q, mode);
    }
    // Queue 0 is read back as a sample. A mismatch is traced and does not alter the returned
    // status.
    const uint32_t first = _VekDrellGetQueueTxMode(handle, 0);
    VekMaskedDebugPrint(kDrellModeTrace, "Queue 0 is in %s mode.\n", DrellModeName(first));
    if (first != mode) {
        VekMaskedDebugPrint(kDrellModeTrace, "Error: queue 0 TX mode=%s is different than TxMode to set = %s\n",
                            DrellModeName(first), DrellModeName(mode));
    }
    return status;
}

// Returns the stored default, with no register read. Without an interface block the answer is 0,
// the same as pull mode.
uint32_t _VekDrellGetTxMode(VEK_ADAPTER_HANDLE handle) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    return block != nullptr ? block->DefaultTxMode : 0;
}

// Stores the default without touching a register. The queues take it over when
// _VekDrellSetupTransmitStructuresPerQueue next runs, whereas the send path reads the field for
// each frame.
VEK_STATUS _VekDrellSetTxMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    block->DefaultTxMode = mode;
    VekMaskedDebugPrint(kDrellModeTrace, "Set the default TX mode to %s\n", DrellModeName(mode));
    return VEK_SUCCESS;
}

// Programs one transmit queue from a clean state and enables it as the last step, so the device
// does not start on a half-described ring. The ring must have been allocated before.
VEK_STATUS _VekDrellSetupTransmitStructuresPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    VEK_DRELL_TX_QUEUE* tx = DrellTxQueue(block, queue);
    if (tx == nullptr || tx->Ring == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    // An all-zero descriptor counts as free in _VekDrellGetTransmitResourceCountOnQueue, so
    // clearing the ring makes each slot available.
    VekKMemset(tx->Ring, 0, tx->DescriptorCount * DRELL_TX_DESCRIPTOR_BYTES);
    tx->NextIndex = 0;
    tx->FreeCount = tx->DescriptorCount;
    // -1 marks a descriptor that holds no pool buffer. The send path releases a buffer when the
    // entry is 0 or more, and 0 is a valid entry.
    for (uint32_t i = 0; i < tx->DescriptorCount; ++i) tx->BufferIndex[i] = -1;
    tx->SpareIndex = 0;
    // Each queue has its own block of 64 registers: queue 3 starts at 0x80C0.
    const uint32_t base = 0x8000u + 64u * queue;
    DrellWrite(handle, base + 0, DrellLow(tx->RingPhysical));
    DrellWrite(handle, base + 1, DrellHigh(tx->RingPhysical));
    // The ring length is given in bytes, not in descriptors.
    DrellWrite(handle, base + 2, DRELL_TX_DESCRIPTOR_BYTES * tx->DescriptorCount);
    // Kept in the record so that sending and counting can reach the two registers without working
    // out the block again.
    tx->HeadRegister = base + 4;
    tx->TailRegister = base + 5;
    // Equal head and tail mean an empty ring, which agrees with NextIndex starting at 0.
    DrellWrite(handle, tx->HeadRegister, 0);
    DrellWrite(handle, tx->TailRegister, 0);
    DrellWrite(handle, base + 3, 0);
    DrellWrite(handle, base + 0xE, 1);
    DrellWrite(handle, base + 7, 0);
    // Multiplication binds tighter than the OR, so queue 3 gives 0x50018.
    DrellWrite(handle, base + 0xC, 8u * queue | 0x50000u);
    // The device writes its head to the write-back word after each run; it
    // learns the word's address here.
    if (tx->Writeback != nullptr) {
        // Cleared before the device learns the address, so the word starts at 0 like the head
        // register.
        VekKMemset(tx->Writeback, 0, sizeof(*tx->Writeback));
        DrellWrite(handle, DRELL_TX_HEAD_WRITEBACK_LOW(queue), DrellLow(tx->WritebackPhysical));
        DrellWrite(handle, DRELL_TX_HEAD_WRITEBACK_HIGH(queue), DrellHigh(tx->WritebackPhysical));
    }
    (void)_VekDrellSetQueueTxMode(handle, queue, block->DefaultTxMode);
    // This has to follow the mode change, which may have written the whole register without the
    // enable bit. Reading the register again keeps the mode just chosen and adds the enable bit to
    // it.
    DrellWrite(handle, DRELL_TXDCTL(queue), DrellRead(handle, DRELL_TXDCTL(queue)) | DRELL_TXDCTL_ENABLE);
    return VEK_SUCCESS;
}

// Arms the descriptors of one receive queue, programs its registers and enables it. It also resets
// the software position to slot 0, so running it on a live queue loses the place in the ring.
VEK_STATUS _VekDrellSetupReceiveStructuresPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VekMaskedDebugPrint(kDrellRxEntryTrace, "Entering %s (Queue=%4d)\n", __func__, static_cast<int>(queue));
    VEK_DRELL_RX_QUEUE* rx = DrellRxQueue(DrellInterface(handle), queue);
    if (rx == nullptr || rx->Ring == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    rx->ReadyCount = 0;
    rx->DescriptorType = 1;
    // This register is not indexed by queue, so the bits are added to its current value instead of
    // replacing settings shared with other queues.
    DrellWrite(handle, DRELL_DATA_PATH_CONTROL, DrellRead(handle, DRELL_DATA_PATH_CONTROL) | 0x110u);
    uint8_t* ring = static_cast<uint8_t*>(rx->Ring);
    uint8_t* copy = static_cast<uint8_t*>(rx->RingCopy);
    for (uint32_t i = 0; i < rx->DescriptorCount; ++i) {
        // The buffer address fills the first two quadwords. When the device completes the
        // descriptor it puts its status where the low half of the second one was. Buffers are
        // aligned to 4096 bytes, so bit 0 is clear in a fresh descriptor and it reads as not yet
        // complete.
        uint64_t descriptor[4] = {rx->BufferPhysical[i], rx->BufferPhysical[i], 0, 0};
        uint8_t* slot = ring + i * DRELL_RX_DESCRIPTOR_BYTES;
        // A ring mapped into the process is written in place.
        if (VekWriteDescriptor(slot, descriptor, VEK_FIRST_LONG_DESCRIPTOR_TYPE, 1) != VEK_SUCCESS) {
            std::memcpy(slot, descriptor, DRELL_RX_DESCRIPTOR_BYTES);
        }
        std::memset(copy + i * DRELL_RX_DESCRIPTOR_BYTES, 0, DRELL_RX_DESCRIPTOR_BYTES);
    }
    // Receive queues use the same spacing of 64 registers from a different start: queue 2 begins
    // at 0x4080.
    const uint32_t base = 0x4000u + 64u * queue;
    DrellWrite(handle, base + 0, DrellLow(rx->RingPhysical));
    DrellWrite(handle, base + 1, DrellHigh(rx->RingPhysical));
    DrellWrite(handle, base + 2, DRELL_RX_DESCRIPTOR_BYTES * rx->DescriptorCount);
    // The buffer size is given in units of 256 bytes, and the division is done before the OR: 2048
    // bytes give 8 and so 0x8108. A size that is no multiple of 256 is rounded down, so the device
    // is not told of more room than there is.
    const uint32_t srrctl = DrellBufferBytes() / 256u | 0x8100u;
    VekMaskedDebugPrint(kDrellDescriptorTrace, "Setting PCIE_SRRCTL to 0x%08x (sizeof(VEK_DESCRIPTOR)=%d)\n", srrctl,
                        static_cast<int>(DRELL_RX_DESCRIPTOR_BYTES));
    DrellWrite(handle, base + 9, srrctl);
    DrellWrite(handle, base + 7, 0x301u);
    rx->HeadRegister = base + 4;
    rx->TailRegister = base + 5;
    DrellWrite(handle, rx->HeadRegister, 0);
    // The tail stops one slot short of a full turn, since a tail equal to the head would read as
    // an empty ring. With 128 descriptors it is 127.
    DrellWrite(handle, rx->TailRegister, rx->DescriptorCount - 1);
    rx->NextIndex = 0;
    DrellWrite(handle, base + 3, 0);
    // The bits of 0xFD are added to the current value, so bit 1 and everything above bit 7 stay as
    // they were.
    DrellWrite(handle, DRELL_RXQCTL(queue), DrellRead(handle, DRELL_RXQCTL(queue)) | 0xFDu);
    // The tail is written once more now that the control register has been set, so the queue sees
    // it while running.
    DrellWrite(handle, rx->TailRegister, rx->DescriptorCount - 1);
    return VEK_SUCCESS;
}

// Queues without a ring are skipped: only receive queue 0 gets one at start.
VEK_STATUS _VekDrellSetupReceiveStructures(VEK_ADAPTER_HANDLE handle) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(kDrellSetupTrace, "%s: initializing receive structures for all RX queues\n", __func__);
    for (uint32_t q = 0; q < block->RxQueueCount; ++q) {
        if (DrellRxQueue(block, q)->Ring != nullptr) (void)_VekDrellSetupReceiveStructuresPerQueue(handle, q);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekDrellSetupTransmitStructures(VEK_ADAPTER_HANDLE handle) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(kDrellSetupTrace, "%s: initializing transmit structures for all TX queues\n", __func__);
    // If allocation stopped early, the remaining queues have no ring and stay unprogrammed.
    for (uint32_t q = 0; q < block->TxQueueCount; ++q) {
        if (DrellTxQueue(block, q)->Ring != nullptr) (void)_VekDrellSetupTransmitStructuresPerQueue(handle, q);
    }
    return VEK_SUCCESS;
}

// Brings up both directions once the rings exist: receive queues first, then the map registers,
// then the transmit queues. It allocates nothing itself, so queues that were not given memory
// beforehand stay off.
VEK_STATUS _VekDrellSetupTxRxResources(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kDrellSetupTrace, "Entering %s\n", __func__);
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    (void)_VekDrellSetupReceiveStructures(handle);
    VekMaskedDebugPrint(kDrellSetupTrace, "Setting DGLORTMAP registers\n");
    // Eight registers, 0x30 to 0x37 inclusive, all get the same value.
    for (uint32_t index = 0x30; index <= 0x37; ++index) DrellWrite(handle, index, 0xFFFF0000u);
    // This line merely traces the mode. It is applied queue by queue in
    // _VekDrellSetupTransmitStructuresPerQueue, from DefaultTxMode.
    VekMaskedDebugPrint(kDrellModeTrace, "_VekDrellSetupTxRxResources: Set TX mode on all queues to %s\n",
                        DrellModeName(VekGetTxMode(handle)));
    (void)_VekDrellSetupTransmitStructures(handle);
    return VEK_SUCCESS;
}

// Asks the device on each call, so it also reflects a queue that was left disabled by a mode
// change.
BOOLEAN _VekDrellIsQueueEnabled(VEK_ADAPTER_HANDLE handle, uint32_t queue, BOOLEAN transmit) {
    if (transmit) return (DrellRead(handle, DRELL_TXDCTL(queue)) & DRELL_TXDCTL_ENABLE) != 0 ? TRUE : FALSE;
    return (DrellRead(handle, DRELL_RXQCTL(queue)) & DRELL_RXQCTL_ENABLE) != 0 ? TRUE : FALSE;
}

// Fixes the direction so that the general disable fits the DisableRxQueue slot of the function
// table.
VEK_STATUS _VekDrellDisableRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    return _VekDrellDisableQueue(handle, queue, FALSE);
}

// Copies the whole record, so the caller's memory must have room for a VEK_DRELL_TX_QUEUE. The
// copy is shallow: its pointers still refer to memory owned by the queue and go stale once the
// queue is freed.
VEK_STATUS _VekDrellGetTxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record) {
    VEK_DRELL_TX_QUEUE* tx = DrellTxQueue(DrellInterface(handle), queue);
    if (tx == nullptr || record == nullptr) return 1;
    std::memcpy(record, tx, sizeof(*tx));
    return VEK_SUCCESS;
}

// Same rules as for transmit: room for a whole VEK_DRELL_RX_QUEUE, and pointers that stay owned by
// the queue.
VEK_STATUS _VekDrellGetRxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record) {
    VEK_DRELL_RX_QUEUE* rx = DrellRxQueue(DrellInterface(handle), queue);
    if (rx == nullptr || record == nullptr) return 1;
    std::memcpy(record, rx, sizeof(*rx));
    return VEK_SUCCESS;
}

// Reports the size of the current transmit queue after rounding, so a request for 33 shows as 40.
// A queue that exists but has been freed gives 0 with success.
VEK_STATUS _VekDrellGetTxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    VEK_DRELL_TX_QUEUE* tx = DrellTxQueue(block, block != nullptr ? block->CurrentTxQueue : 0);
    if (tx == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    *amount = tx->DescriptorCount;
    return VEK_SUCCESS;
}

// Follows CurrentRxQueue. The general receive allocation fills queue 0 alone, so another current
// queue shows 0 unless it was allocated by itself.
VEK_STATUS _VekDrellGetRxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    VEK_DRELL_RX_QUEUE* rx = DrellRxQueue(block, block != nullptr ? block->CurrentRxQueue : 0);
    if (rx == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    *amount = rx->DescriptorCount;
    return VEK_SUCCESS;
}

// A bit mask of the method numbers that _VekDrellSetResourceCalculationMethod takes: 1, 2 and 4
// for transmit make 7, while receive has no method 4 and gives 3.
uint32_t _VekDrellGetSupportedResourceMethods(VEK_ADAPTER_HANDLE, BOOLEAN transmit) { return transmit ? 7u : 3u; }

// Push mode: the descriptor goes straight into the device's window.
VEK_STATUS _VekDrellPushTxDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t index, const uint32_t* words) {
    // A queue's window has 1024 registers, four per descriptor, which makes 256 slots. Index 256
    // would fall into the window of the next queue.
    if (index >= 256) {
        VekMaskedDebugPrint(kDrellDescriptorTrace, "Error: Descriptor index too large in push mode (%d).\n",
                            static_cast<int>(index));
        return 1;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        // Queue 1, index 2 starts at register 0x40000 + 0x400 + 8 = 0x40408. The first write that
        // fails ends the loop and its status goes to the caller.
        const VEK_STATUS status = _VekDrellWriteMacRegister32(handle, 0x40000u + 1024u * queue + 4u * index + i, words[i]);
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

// Works out how many descriptors can be filled from NextIndex on, stores the result in FreeCount
// and returns it. Method 1 inspects the descriptors themselves; any other method, the default 0
// included, uses the head and tail registers.
VEK_STATUS _VekDrellGetTransmitResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    VEK_DRELL_TX_QUEUE* tx = DrellTxQueue(DrellInterface(handle), queue);
    if (tx == nullptr || tx->Ring == nullptr) {
        VekMaskedDebugPrint(kDrellDescriptorTrace, "%s: ERROR: no descriptors allocated for Queue %d\n", __func__,
                            static_cast<int>(queue));
        return VEK_RESOURCE_UNAVAILABLE;
    }
    uint32_t free_count = 0;
    if (handle->TransmitResourceCalculation == 1) {
        // The result if no busy descriptor turns up. One slot is held back, so this branch reports
        // at most 31 for a ring of 32.
        free_count = tx->DescriptorCount - 1;
        for (uint32_t walked = 0; walked < tx->DescriptorCount - 1; ++walked) {
            // Starts at the next slot to be filled, which is the oldest one, and wraps at the end
            // of the ring.
            const uint32_t index = (tx->NextIndex + walked) % tx->DescriptorCount;
            uint32_t words[4] = {};
            VekReadDescriptor(static_cast<uint8_t*>(tx->Ring) + index * DRELL_TX_DESCRIPTOR_BYTES, words, 0, 0);
            // A slot is free if it is still all zero from the set-up or if bit 31 of the last word
            // is set. The send path clears that bit when it fills a slot with data.
            const bool clean = (words[0] | words[1] | words[2] | words[3]) == 0 || (words[3] & 0x80000000u) != 0;
            if (!clean) {
                VekMaskedDebugPrint(kDrellDescriptorTrace, "Desc index %d not clean, TX resources available: %d\n",
                                    static_cast<int>(index), static_cast<int>(walked));
                // The search stops at the first busy slot, as descriptors are filled in order. If
                // offsets 0 to 4 are free and 5 is not, the answer is 5.
                free_count = walked;
                break;
            }
        }
    } else {
        const uint32_t tail = DrellRead(handle, tx->TailRegister);
        const uint32_t head = DrellRead(handle, tx->HeadRegister);
        // The distance from tail round to head. With 32 descriptors, head 10 and tail 4 give 6,
        // and head 2 and tail 30 give 4. Equal registers mean an empty ring and give 32; the send
        // path keeps a full ring from looking the same by refusing a frame when fewer than three
        // slots are left.
        free_count = head > tail ? head - tail : head + tx->DescriptorCount - tail;
    }
    if (count == nullptr) return 1;
    tx->FreeCount = free_count;
    *count = free_count;
    return VEK_SUCCESS;
}

// Puts one descriptor into the ring and hands it to the device. If data is given, it is first
// copied into a pool buffer and the descriptor's address and length are filled in. With null data
// the caller's descriptor is used as it stands, addresses included.
VEK_STATUS _VekDrellTransmitDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                     uint32_t length, uint32_t*, void* descriptor) {
    VekMaskedDebugPrint(kDrellDescriptorTrace, "Entering %s\n", __func__);
    if (descriptor == nullptr) return 1;
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    VEK_DRELL_TX_QUEUE* tx = DrellTxQueue(block, queue);
    if (tx == nullptr || tx->Ring == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    uint32_t words[4];
    // The changes below are made to this local copy, so the caller's descriptor is left as it was.
    std::memcpy(words, descriptor, sizeof(words));
    uint32_t free_count = 0;
    if (VekGetTransmitResourceCountOnQueue(handle, queue, &free_count) != VEK_SUCCESS) return VEK_RESOURCE_UNAVAILABLE;
    tx->FreeCount = free_count;
    // Bit 30 of the last word lowers the reserve from four free slots to three. One slot is used
    // per call, so at least two remain and the tail does not catch up with the head.
    const uint32_t needed = (words[3] & 0x40000000u) != 0 ? 3u : 4u;
    if (free_count < needed) return VEK_RESOURCE_UNAVAILABLE;
    if (data != nullptr) {
        // A frame longer than a pool buffer would overrun it.
        if (length > handle->TransmitBufferPool.BufferSize) return 0xC86A2022u;
        // The descriptor is free again: the buffer it carried last goes back.
        if (tx->BufferIndex[tx->NextIndex] >= 0) {
            (void)_VekReleaseTransmitBuffer(handle, &tx->BufferIndex[tx->NextIndex], queue);
        }
        // The reservation comes after the release above, so a buffer that has just gone back can
        // be handed out again when the pool is otherwise empty. A negative entry means that no
        // buffer was available.
        const int32_t entry = _VekReserveTransmitBuffer(handle, queue);
        VEK_TRANSMIT_BUFFER* buffer = entry < 0 ? nullptr : VekGetTransmitBuffer(handle, static_cast<uint32_t>(entry));
        if (buffer == nullptr) return VEK_RESOURCE_UNAVAILABLE;
        // Records which buffer this slot holds, so it can be released when the ring comes round to
        // the slot again.
        tx->BufferIndex[tx->NextIndex] = entry;
        if (length != 0) (void)VekCopyToDma(buffer->VirtualAddress, data, length);
        words[0] = DrellLow(buffer->PhysicalAddress);
        words[1] = DrellHigh(buffer->PhysicalAddress);
        // Only the low 16 bits carry the length; the upper half keeps what the caller put there. A
        // 60-byte frame over 0x00640000 gives 0x0064003C.
        words[2] = (words[2] & 0xFFFF0000u) | (length & 0xFFFFu);
        if (handle->FabricTagEnabled) {
            VekMaskedDebugPrint(kDrellDescriptorTrace, "Setting FTAG bit in TX descriptor\n");
            words[3] |= 0x10000000u;
        }
        // With this bit clear the slot counts as busy until the bit is set again on completion.
        words[3] &= ~0x80000000u;
    }
    uint8_t* slot = static_cast<uint8_t*>(tx->Ring) + tx->NextIndex * DRELL_TX_DESCRIPTOR_BYTES;
    if (VekWriteDescriptor(slot, words, 0, 1) != VEK_SUCCESS) std::memcpy(slot, words, sizeof(words));
    // Push mode needs the slot just filled, while the tail register takes the one after it, so the
    // old index is saved before the advance.
    const uint32_t index = tx->NextIndex;
    tx->NextIndex = (tx->NextIndex + 1) % tx->DescriptorCount;
    if (block->DefaultTxMode != 0) return _VekDrellPushTxDescriptor(handle, queue, index, words);
    // This write hands the slot over, so it must come after the descriptor is in place. The tail
    // points one past the last filled slot: after slot 31 of a ring of 32 it is 0.
    DrellWrite(handle, tx->TailRegister, tx->NextIndex);
    return VEK_SUCCESS;
}

// Builds a descriptor from the caller's flags and passes it on with the frame. Missing flags count
// as 0. The address and length words are left for the descriptor function to fill in.
VEK_STATUS _VekDrellTransmitDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t length,
                                        uint32_t* flags) {
    VekMaskedDebugPrint(kDrellDescriptorTrace, "Entering %s\n", __func__);
    const uint32_t f = flags != nullptr ? *flags : 0;
    uint32_t words[4] = {0, 0, 0, 0x64000000u};
    // Flag 0x4 says that the upper half of the flags holds a value for the upper half of word 2:
    // 0x00640004 gives 0x00640000. The later length update leaves that half alone.
    if ((f & 0x4u) != 0) words[2] |= f & 0xFFFF0000u;
    // Flag 0x10 takes bit 26 out of the starting value, turning 0x64000000 into 0x60000000.
    if ((f & 0x10u) != 0) words[3] &= ~0x04000000u;
    if ((f & 0x1u) != 0) words[3] |= 0x40000000u;
    // The offload step runs when one of the selected mode bits is on and the packet context has
    // header flags. If it fails, nothing is sent.
    if ((handle->CurrentOffloadMode & 0x2200Du) != 0 && (handle->PacketContext.HeaderFlags & 0xFFu) != 0) {
        const VEK_STATUS status = _VekDrellSetTxOffloadFlags(handle, queue, words);
        if (status != VEK_SUCCESS) return status;
    }
    return VekTransmitDataAndDescriptorOnQueue(handle, queue, data, length, flags, words);
}

// Takes the next completed descriptor, translates its status into flags, copies the frame out and
// gives the slot back to the device. On entry length holds the room in the buffer and on return
// the bytes copied, so callers must set it again before each call.
VEK_STATUS _VekDrellReceiveDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer,
                                                    uint32_t* length, uint32_t* flags, void* descriptor) {
    VEK_DRELL_RX_QUEUE* rx = DrellRxQueue(DrellInterface(handle), queue);
    if (rx == nullptr || rx->Ring == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    const uint32_t index = rx->NextIndex;
    uint8_t* slot = static_cast<uint8_t*>(rx->Ring) + index * DRELL_RX_DESCRIPTOR_BYTES;
    uint8_t local[DRELL_RX_DESCRIPTOR_BYTES];
    // The descriptor is read through the returned pointer, not through local directly.
    const uint8_t* bytes =
        static_cast<const uint8_t*>(VekReadDescriptor(slot, local, VEK_FIRST_LONG_DESCRIPTOR_TYPE, 1));
    uint32_t words[8];
    std::memcpy(words, bytes, sizeof(words));
    // The completed layout packs several fields per word. A last word of 0x0064003C means tag
    // 0x0064 and 60 bytes; a first word of 0x87C00000 means a small packet with a header length of
    // 62.
    const uint32_t status = words[2] & 0xFFFFu;
    const uint32_t packet_length = words[3] & 0xFFFFu;
    const uint32_t vlan = words[3] >> 16;
    const uint32_t header_length = words[0] >> 21 & 0x3FFu;
    const bool small = (words[0] & 0x80000000u) != 0;
    // Bit 0 is still clear, so the device has not finished this slot. NextIndex does not move, and
    // the next call looks at the same slot.
    if ((status & 0x1u) == 0) {
        VekMaskedDebugPrint(kDrellDescriptorTrace, "%s: Resource not available (Queue = %d). Descriptor Physical:  %08X'%08X\n",
                            __func__, static_cast<int>(queue),
                            DrellHigh(rx->RingPhysical + index * DRELL_RX_DESCRIPTOR_BYTES),
                            DrellLow(rx->RingPhysical + index * DRELL_RX_DESCRIPTOR_BYTES));
        return VEK_RESOURCE_UNAVAILABLE;
    }
    VekMaskedDebugPrint(kDrellDescriptorTrace,
                        "Descriptor index: %02d: at [0x%08x]: %08x'%08x|%08x'%08x|%08x'%08x|%08x'%08x\n",
                        static_cast<int>(index), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slot)), words[1],
                        words[0], words[3], words[2], words[5], words[4], words[7], words[6]);
    VekMaskedDebugPrint(kDrellDescriptorTrace,
                        "RX descriptor: status = 0x%04x, packet length = %d, hdr length = %d, small = %d\n", status,
                        static_cast<int>(packet_length), static_cast<int>(header_length), small ? 1 : 0);
    if (flags != nullptr) {
        uint32_t f = 0;
        // The other status bits and the hash are translated only if bit 1 is set. A status of
        // 0x2403 gives 0x500001: 1 from this bit, 0x100000 from 0x2000 and 0x400000 from 0x400.
        if ((status & 0x2u) != 0) {
            f = 1;
            if ((status & 0x2000u) != 0) f |= 0x100000u;
            if ((status & 0x400u) != 0) f |= 0x400000u;
            if ((status & 0x9000u) != 0) f |= 0x40u;
            if ((status & 0x4800u) != 0) f |= 0x20u;
            const uint32_t hash_type = words[0] & 0xFu;
            if (hash_type != 0) {
                f |= hash_type << 23;
                // Kept on the handle and not per queue, so the next hashed frame from any queue
                // replaces it. It is updated only when the caller asks for flags.
                handle->LastRssHash = words[1];
            }
        }
        // A tag of 0 is treated as no tag. Otherwise it goes into the upper half of the flags, as
        // on the send side.
        if (vlan != 0) {
            f |= vlan << 16;
            VekMaskedDebugPrint(kDrellDescriptorTrace, "Vlan packet is identified.  VLAN Tag = 0x%04X\n", vlan);
        }
        *flags = f;
    }
    // Without a buffer, a length or any room the frame is not copied, but its descriptor is still
    // given back below and the call succeeds.
    if (buffer != nullptr && length != nullptr && *length != 0) {
        // A small packet delivers its header alone, and never more than the
        // caller's buffer or the receive buffer holds.
        uint32_t copy = small ? header_length : packet_length;
        if (copy > *length) copy = *length;
        if (copy > handle->MaximumPacketSize) copy = handle->MaximumPacketSize;
        VekKtoUMemcpy(buffer, rx->Buffers[index], copy);
        *length = copy;
        if (small) {
            VekMaskedDebugPrint(kDrellDescriptorTrace, "%d) Length of the small packet = %d\n", static_cast<int>(index),
                                static_cast<int>(copy));
        } else {
            VekMaskedDebugPrint(kDrellDescriptorTrace, "%d) Length of the packet = %d\n", static_cast<int>(index),
                                static_cast<int>(copy));
            // The size checks just trace; the frame has been copied by now. 14 bytes is the length
            // of an Ethernet header, so anything up to that has no payload.
            if (packet_length > DRELL_MAX_PACKET_SIZE) {
                VekMaskedDebugPrint(kDrellDescriptorTrace, "Error: too large packet received (length = %d)\n",
                                    static_cast<int>(packet_length));
            } else if (packet_length <= 14) {
                VekMaskedDebugPrint(kDrellDescriptorTrace, "Error: too small packet received (length = %d)\n",
                                    static_cast<int>(packet_length));
            }
        }
        VekMaskedDebugPrint(kDrellDescriptorTrace, "%d) Buffer Address: %08X\n", static_cast<int>(index),
                            DrellLow(rx->BufferPhysical[index]));
    }
    if (descriptor != nullptr) std::memcpy(descriptor, bytes, DRELL_RX_DESCRIPTOR_BYTES);
    // Must stay last: from here on the device may write the next frame into the same buffer.
    _VekDrellRearmRxDescriptor(handle, rx, index, bytes);
    return VEK_SUCCESS;
}

// Saves the completed descriptor, gives the slot its buffer again and hands
// it back to the device.
void _VekDrellRearmRxDescriptor(VEK_ADAPTER_HANDLE handle, VEK_DRELL_RX_QUEUE* rx, uint32_t index,
                                const uint8_t* completed) {
    // The copy is made before the slot is rewritten, because completed may point into the ring
    // itself.
    std::memcpy(static_cast<uint8_t*>(rx->RingCopy) + index * DRELL_RX_DESCRIPTOR_BYTES, completed,
                DRELL_RX_DESCRIPTOR_BYTES);
    uint8_t* slot = static_cast<uint8_t*>(rx->Ring) + index * DRELL_RX_DESCRIPTOR_BYTES;
    // The same form as in the set-up. It overwrites the old status, so the slot reads as not
    // complete until the device uses it again.
    uint64_t armed[4] = {rx->BufferPhysical[index], rx->BufferPhysical[index], 0, 0};
    if (VekWriteDescriptor(slot, armed, VEK_FIRST_LONG_DESCRIPTOR_TYPE, 1) != VEK_SUCCESS) {
        std::memcpy(slot, armed, DRELL_RX_DESCRIPTOR_BYTES);
    }
    // The tail moves to the slot just armed, so it must be written after the descriptor. After the
    // first frame of a 128-slot ring the tail goes from 127 to 0 and NextIndex becomes 1.
    DrellWrite(handle, rx->TailRegister, index);
    rx->NextIndex = (index + 1) % rx->DescriptorCount;
}

// The plain receive path; the null tells the descriptor function that the caller does not want the
// raw descriptor.
VEK_STATUS _VekDrellReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* length,
                                       uint32_t* flags) {
    VekMaskedDebugPrint(kDrellDescriptorTrace, "Entering %s\n", __func__);
    return VekReceiveDataAndDescriptorOnQueue(handle, queue, buffer, length, flags, nullptr);
}

// Checks the method before storing it, so a rejected number leaves the old choice in force. The
// setting belongs to the adapter and applies to all queues of that direction.
VEK_STATUS _VekDrellSetResourceCalculationMethod(VEK_ADAPTER_HANDLE handle, uint32_t method, BOOLEAN transmit) {
    const char* direction = transmit ? "transmit" : "receive";
    switch (method) {
        case 0: VekMaskedDebugPrint(kDrellModeTrace, "Setting %s resource calculation method to default\n", direction); break;
        case 1:
            VekMaskedDebugPrint(kDrellModeTrace, "Setting %s resource calculation method to descriptor writeback\n",
                                direction);
            break;
        case 2:
            VekMaskedDebugPrint(kDrellModeTrace, "Setting %s resource calculation method to head/tail math\n", direction);
            break;
        case 4:
            // Method 4 exists for transmit only, matching the masks of
            // _VekDrellGetSupportedResourceMethods.
            if (!transmit) return 1;
            VekMaskedDebugPrint(kDrellModeTrace, "Setting %s resource calculation method to head writeback\n", direction);
            break;
        default: return 1;
    }
    if (transmit) {
        handle->TransmitResourceCalculation = method;
    } else {
        handle->ReceiveResourceCalculation = method;
    }
    return VEK_SUCCESS;
}

// Only the one descriptor format the queues are built for is accepted.
VEK_STATUS _VekDrellSetRxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (type != 1 || block == nullptr || block->RxQueues == nullptr) return 1;
    for (uint32_t q = 0; q < block->RxQueueCount; ++q) {
        VEK_DRELL_RX_QUEUE* rx = DrellRxQueue(block, q);
        // Queues that already have type 1 are left running. The others are marked, and those with
        // a ring are set up again, which restarts them at slot 0.
        if (rx->DescriptorType == 1) continue;
        VekMaskedDebugPrint(0x800, "Setting descriptor type %d in queue %d\n", static_cast<int>(type), static_cast<int>(q));
        rx->DescriptorType = 1;
        if (rx->Ring != nullptr) (void)_VekDrellSetupReceiveStructuresPerQueue(handle, q);
    }
    return VEK_SUCCESS;
}

// Gives the type of the current receive queue, or 0 if there is no such queue or it has not been
// set up since its record was cleared.
uint32_t _VekDrellGetRxDescriptorType(VEK_ADAPTER_HANDLE handle) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    VEK_DRELL_RX_QUEUE* rx = DrellRxQueue(block, block != nullptr ? block->CurrentRxQueue : 0);
    const uint32_t type = rx != nullptr ? rx->DescriptorType : 0;
    VekMaskedDebugPrint(0x800, "Getting RX descriptor type %d for queue %d\n", static_cast<int>(type),
                        static_cast<int>(block != nullptr ? block->CurrentRxQueue : 0));
    return type;
}

// Without an interface block the count is 0, so a caller's loop over the queues does nothing.
uint32_t _VekDrellGetTxQueueCount(VEK_ADAPTER_HANDLE handle) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    return block != nullptr ? block->TxQueueCount : 0;
}

uint32_t _VekDrellGetRxQueueCount(VEK_ADAPTER_HANDLE handle) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    return block != nullptr ? block->RxQueueCount : 0;
}

// The fallback of 0 is also a valid queue number, so it does not show that the block is missing.
uint32_t _VekDrellGetCurrentTxQueue(VEK_ADAPTER_HANDLE handle) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    return block != nullptr ? block->CurrentTxQueue : 0;
}

uint32_t _VekDrellGetCurrentRxQueue(VEK_ADAPTER_HANDLE handle) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    return block != nullptr ? block->CurrentRxQueue : 0;
}

namespace {

// Pairs each slot of the adapter's function table with its function here. The per-queue
// allocation, the set-up steps and the register-level mode functions have no row and are reached
// by direct calls. A new entry point of the table needs a row to be installed.
constexpr vek_slot_rows::Row<vek_slot_rows::NoFacts> kQueueSlotRows[] = {
    {VEK_SLOT(AllocateTransmitResources, _VekDrellAllocateTransmitResources)},
    {VEK_SLOT(AllocateReceiveResources, _VekDrellAllocateReceiveResources)},
    {VEK_SLOT(FreeTransmitResources, _VekDrellFreeTransmitResources)},
    {VEK_SLOT(FreeReceiveResources, _VekDrellFreeReceiveResources)},
    {VEK_SLOT(DisableRxQueue, _VekDrellDisableRxQueue)},
    {VEK_SLOT(IsQueueEnabled, _VekDrellIsQueueEnabled)},
    {VEK_SLOT(GetTxControlStructureForQueue, _VekDrellGetTxControlStructureForQueue)},
    {VEK_SLOT(GetRxControlStructureForQueue, _VekDrellGetRxControlStructureForQueue)},
    {VEK_SLOT(GetTxResourceAllocationAmount, _VekDrellGetTxResourceAllocationAmount)},
    {VEK_SLOT(GetRxResourceAllocationAmount, _VekDrellGetRxResourceAllocationAmount)},
    {VEK_SLOT(GetTxMode, _VekDrellGetTxMode)},
    {VEK_SLOT(SetTxMode, _VekDrellSetTxMode)},
    {VEK_SLOT(GetSupportedResourceMethods, _VekDrellGetSupportedResourceMethods)},
    {VEK_SLOT(GetTransmitResourceCountOnQueue, _VekDrellGetTransmitResourceCountOnQueue)},
    {VEK_SLOT(TransmitDataAndDescriptorOnQueue, _VekDrellTransmitDataAndDescriptorOnQueue)},
    {VEK_SLOT(TransmitDataOnQueue, _VekDrellTransmitDataOnQueue)},
    {VEK_SLOT(ReceiveDataAndDescriptorOnQueue, _VekDrellReceiveDataAndDescriptorOnQueue)},
    {VEK_SLOT(ReceiveDataOnQueue, _VekDrellReceiveDataOnQueue)},
    {VEK_SLOT(SetResourceCalculationMethod, _VekDrellSetResourceCalculationMethod)},
    {VEK_SLOT(SetRxDescriptorType, _VekDrellSetRxDescriptorType)},
    {VEK_SLOT(GetRxDescriptorType, _VekDrellGetRxDescriptorType)},
    {VEK_SLOT(GetTxQueueCount, _VekDrellGetTxQueueCount)},
    {VEK_SLOT(GetRxQueueCount, _VekDrellGetRxQueueCount)},
    {VEK_SLOT(GetCurrentTxQueue, _VekDrellGetCurrentTxQueue)},
    {VEK_SLOT(GetCurrentRxQueue, _VekDrellGetCurrentRxQueue)},
};
// Checks the table at compile time, so a row set that breaks the rules of Sound stops the build.
static_assert(vek_slot_rows::Sound(kQueueSlotRows));

}  // namespace

// Writes the rows into the handle's function table and then lets the frame functions install
// theirs. The queue slots are in place only after this call.
void _VekDrellInitQueueFunctions(VEK_ADAPTER_HANDLE handle) {
    vek_slot_rows::Fill(kQueueSlotRows, vek_slot_rows::NoFacts{}, handle->Functions);
    _VekDrellInitFrameFunctions(handle);
}

}  // extern "C"
