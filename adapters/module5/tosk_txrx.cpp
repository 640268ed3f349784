// The LAN queues of a 40-gigabit port. Each queue has a control record in the
// private block, its descriptor ring in DMA memory (receive queues also their
// buffers; transmit data buffers are the adapter's pool, of which a transmit
// record only remembers the entry each descriptor carries). A ring is set up
// by writing the queue's context into the host memory cache and enabling the
// queue through its request/status handshake; it is freed only once the queue
// is disabled.
#include "tosk_txrx.h"

#include <cstring>

#include "shared/tosk_hmc.h"
#include "tosk_i.h"
#include "tosk_private.h"
#include "tosk_queries.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_phynvm.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kToskTxTrace = 0x8;
constexpr VEK_DEBUG_PRINT_MASK kToskQueueTrace = 0x18;
constexpr VEK_DEBUG_PRINT_MASK kToskStartTrace = 0x800;
constexpr VEK_DEBUG_PRINT_MASK kToskAllocationTrace = 0x200000;

// Ring addresses go into the queue contexts divided by 128, so the alignment has to remain a
// multiple of 128.
constexpr uint32_t kToskRingAlignment = 4096;
constexpr uint32_t kToskWritebackAlignment = 16;
// Equals 76 units of 128 bytes, the unit in which the receive context takes the buffer size.
constexpr uint32_t kToskLargestBuffer = 9728;
constexpr uint32_t kToskDefaultDescriptors = 64;
constexpr uint32_t kToskSmallestPool = 64;
// The unit in which rings are sized. A 32-byte receive descriptor takes up two of these units.
constexpr uint32_t kToskDescriptorBytes = 16;

constexpr uint32_t kToskEnableRequest = 0x1;
constexpr uint32_t kToskEnableStatus = 0x4;
constexpr uint32_t kToskPreDisable = 0xE6500;  // + 4 x (global queue / 128)
constexpr uint32_t kToskPreDisableSet = 1u << 30;
constexpr uint32_t kToskPreDisableClear = 1u << 31;
constexpr uint32_t kToskInterruptDynamic = 0x347FC;  // + 4 x vector
constexpr uint32_t kToskTimesyncOffload = 0x10000;
constexpr uint32_t kToskQueueSetHandle = 96;  // byte of the VSI information block

constexpr uint32_t kToskTxDescriptorDone = 0xF;
// A transmit descriptor of this type carries no data buffer; the count of free descriptors steps
// over it.
constexpr uint32_t kToskTxDescriptorContext = 0x1;
constexpr uint32_t kToskRxDescriptorDone = 0x1;

// Both 0 and all ones ask for the default amount, so a caller cannot request an empty ring with 0.
bool ToskIsDefaultCount(uint32_t count) { return count == 0 || count == 0xFFFFFFFFu; }
uint32_t ToskHigh(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
uint32_t ToskLow(uint64_t value) { return static_cast<uint32_t>(value); }

// One size for transmit and receive buffers. The receive set-up computes it again for the queue
// context, so it has to give the same answer as at the time the buffers were allocated.
uint32_t ToskBufferBytes() {
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    return contiguous < kToskLargestBuffer ? contiguous : kToskLargestBuffer;
}

uint32_t ToskRead(VEK_ADAPTER_HANDLE handle, uint32_t offset) { return VekReadMacRegister32Value(handle, offset); }
void ToskWrite(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    (void)VekWriteMacRegister32(handle, offset, value);
}

// Returns null for a missing private block, a missing control array or a queue number out of
// range. Callers rely on this one test before they use the record.
VEK_TOSK_TX_CONTROL* ToskTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr || block->tx_control == nullptr || queue >= block->tx_queue_count) return nullptr;
    return &static_cast<VEK_TOSK_TX_CONTROL*>(block->tx_control)[queue];
}

VEK_TOSK_RX_CONTROL* ToskRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr || block->rx_control == nullptr || queue >= block->rx_queue_count) return nullptr;
    return &static_cast<VEK_TOSK_RX_CONTROL*>(block->rx_control)[queue];
}

const char* ToskDirection(BOOLEAN transmit) { return transmit ? "transmit" : "receive"; }

// Asks the hardware, not the control record, so it also shows a queue that did not follow an
// enable or disable request.
bool ToskEnableStatus(VEK_ADAPTER_HANDLE handle, uint32_t queue, bool transmit) {
    return (ToskRead(handle, transmit ? TOSK_QTX_ENA(queue) : TOSK_QRX_ENA(queue)) & kToskEnableStatus) != 0;
}

// Marks the global queue in its pre-disable register: set before a disable,
// cleared before an enable.
void ToskPreDisable(VEK_ADAPTER_HANDLE handle, uint32_t global, uint32_t bit) {
    // One register serves 128 global queues and takes the queue's number within them in its low
    // eleven bits. Global queue 130 uses 0xE6504 with number 2.
    const uint32_t offset = kToskPreDisable + 4 * (global / 128);
    ToskWrite(handle, offset, (ToskRead(handle, offset) & ~0x7FFu) | bit | (global % 128));
}

// Gives back whatever the record holds, including a half-finished allocation, and resets pointers
// and counts so that a later allocation starts afresh. It does not look at the queue's state: the
// caller makes sure that the hardware no longer uses the ring. DescriptorType is kept.
void ToskFreeRxQueueMemory(VEK_ADAPTER_HANDLE handle, VEK_TOSK_RX_CONTROL& rx) {
    if (rx.Ring != nullptr) {
        VekMaskedDebugPrint(kToskAllocationTrace, "Freeing RX descriptors.\n");
        VEK_FREE_DEVICE_DMA(handle, rx.Ring);
        rx.Ring = nullptr;
    }
    rx.RingPhysical = 0;
    if (rx.Buffer != nullptr) {
        VekMaskedDebugPrint(kToskAllocationTrace, "Freeing RX buffers.\n");
        // Needs BufferCount, which is therefore reset only at the end. Null entries come from an
        // allocation that stopped part of the way.
        for (uint32_t i = 0; i < rx.BufferCount; ++i) {
            if (rx.Buffer[i] != nullptr) VEK_FREE_DEVICE_DMA(handle, rx.Buffer[i]);
        }
    }
    VEK_FREE(rx.Buffer);
    VEK_FREE(rx.BufferPhysical);
    VEK_FREE(rx.Shadow);
    rx.Buffer = nullptr;
    rx.BufferPhysical = nullptr;
    rx.Shadow = nullptr;
    rx.BufferCount = 0;
    rx.DescriptorCount = 0;
}

// The transmit side of the same task. Only the table of pool indices is freed here; the pool
// belongs to the adapter and goes in _VekToskFreeTransmitResources.
void ToskFreeTxQueueMemory(VEK_ADAPTER_HANDLE handle, VEK_TOSK_TX_CONTROL& tx) {
    if (tx.Ring != nullptr) {
        VekMaskedDebugPrint(kToskAllocationTrace, "Freeing TX descriptors.\n");
        VEK_FREE_DEVICE_DMA(handle, tx.Ring);
        tx.Ring = nullptr;
    }
    tx.RingPhysical = 0;
    VEK_FREE(tx.Prepared);
    tx.Prepared = nullptr;
    if (tx.HeadWriteback != nullptr) {
        VekMaskedDebugPrint(kToskAllocationTrace, "Freeing TX Head write-back memory.\n");
        VEK_FREE_DEVICE_DMA(handle, const_cast<uint32_t*>(tx.HeadWriteback));
        tx.HeadWriteback = nullptr;
    }
    tx.HeadWritebackPhysical = 0;
    VEK_FREE(tx.BufferIndex);
    tx.BufferIndex = nullptr;
    tx.DescriptorCount = 0;
}

}  // namespace

// Returns the pool entry that descriptor i carries, if there is one. The slot is marked empty
// afterwards, so a second call for the same descriptor does nothing and the entry is not returned
// twice. The index i must lie below DescriptorCount.
void ToskReleaseTxBuffer(VEK_ADAPTER_HANDLE handle, VEK_TOSK_TX_CONTROL& tx, uint32_t i, uint32_t queue) {
    if (tx.BufferIndex == nullptr || tx.BufferIndex[i] == TOSK_NO_BUFFER) return;
    int32_t index = static_cast<int32_t>(tx.BufferIndex[i]);
    (void)_VekReleaseTransmitBuffer(handle, &index, queue);
    tx.BufferIndex[i] = TOSK_NO_BUFFER;
}

extern "C" {

// ---- Enabling and disabling -------------------------------------------------------

VEK_STATUS _VekToskEnableQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t transmit) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The enable registers take the function's own queue number; the global number is needed for
    // the pre-disable register and the message.
    const uint32_t global = tosk_get_absolute_queue(handle, queue);
    const uint32_t offset = transmit ? TOSK_QTX_ENA(queue) : TOSK_QRX_ENA(queue);
    uint32_t value = ToskRead(handle, offset);
    // A queue that already runs is left alone, except on an FPGA, where the request is written
    // again.
    if ((value & kToskEnableStatus) != 0 && !hw->is_fpga) return VEK_SUCCESS;
    if (transmit) ToskPreDisable(handle, global, kToskPreDisableClear);
    ToskWrite(handle, offset, value | kToskEnableRequest);
    VekDelayMilliseconds(5);
    value = ToskRead(handle, offset);
    // One read after the first 5 ms and up to 20 more, 5 ms apart, so a queue that never comes up
    // costs about 105 ms.
    for (uint32_t reads = 0; (value & kToskEnableStatus) == 0 && reads < 20; ++reads) {
        VekDelayMilliseconds(5);
        value = ToskRead(handle, offset);
    }
    if ((value & kToskEnableStatus) == 0) {
        VekMaskedDebugPrint(kToskQueueTrace,
                            "Error in the _VekToskEnableQueue: Could not enable the %s queue no %d, (global queue index %d), although tried for 100 milliseconds\n",
                            transmit ? "Tx" : "Rx", static_cast<int>(queue), static_cast<int>(global));
        return VEK_TOSK_QUEUE_NOT_ENABLED;
    }
    return VEK_SUCCESS;
}

// The reverse handshake: drop the request bit and wait for the status bit to fall. The free
// functions depend on it, since they refuse a queue whose status bit is still set.
VEK_STATUS _VekToskDisableQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t transmit) {
    if (ToskHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t global = tosk_get_absolute_queue(handle, queue);
    const uint32_t offset = transmit ? TOSK_QTX_ENA(queue) : TOSK_QRX_ENA(queue);
    uint32_t value = ToskRead(handle, offset);
    if ((value & kToskEnableStatus) == 0) return VEK_SUCCESS;
    // A transmit queue is announced in the pre-disable register first and given 20 ms before the
    // request bit falls; a receive queue has no such step.
    if (transmit) {
        ToskPreDisable(handle, global, kToskPreDisableSet);
        VekDelayMilliseconds(20);
    }
    ToskWrite(handle, offset, value & ~kToskEnableRequest);
    VekDelayMilliseconds(5);
    value = ToskRead(handle, offset);
    for (uint32_t reads = 0; (value & kToskEnableStatus) != 0 && reads < 20; ++reads) {
        VekDelayMilliseconds(5);
        value = ToskRead(handle, offset);
    }
    if ((value & kToskEnableStatus) != 0) {
        VekMaskedDebugPrint(kToskQueueTrace,
                            "Error in the _VekToskDisableQueue: Could not disable the %s queue no %d, (global queue index %d), although tried for 100 milliseconds\n",
                            transmit ? "Tx" : "Rx", static_cast<int>(queue), static_cast<int>(global));
        // The 50 ms pause follows on failure and on success. A transmit queue that never stops
        // thus takes about 20 + 5 + 100 + 50 = 175 ms.
        VekDelayMilliseconds(50);
        return VEK_TOSK_QUEUE_NOT_DISABLED;
    }
    VekDelayMilliseconds(50);
    return VEK_SUCCESS;
}

BOOLEAN _VekToskIsQueueEnabled(VEK_ADAPTER_HANDLE handle, uint32_t queue, BOOLEAN transmit) {
    if (ToskHw(handle) == nullptr) return FALSE;
    return ToskEnableStatus(handle, queue, transmit != FALSE) ? TRUE : FALSE;
}

VEK_STATUS _VekToskDisableRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    return _VekToskDisableQueue(handle, queue, 0);
}

// ---- Resources ------------------------------------------------------------------

VEK_STATUS _VekToskAllocateTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t queue) {
    VEK_TOSK_TX_CONTROL* tx = ToskTxQueue(handle, queue);
    if (tx == nullptr) return VEK_INVALID_PARAMETER;
    if (ToskIsDefaultCount(count)) count = kToskDefaultDescriptors;
    VekMaskedDebugPrint(kToskAllocationTrace, "_VekToskAllocateTransmitResourcesPerQueue: AllocationAmount is %d\n",
                        static_cast<int>(count));
    // A queue that has its ring keeps it: a second allocation would lose
    // it, and with its buffer-index table the pool buffers it holds.
    if (tx->Ring == nullptr) {
        // Rounds up to a multiple of 32: 33 becomes 64, and 64 stays 64.
        const uint32_t descriptors = (count + 31u) & ~31u;
        // A request of zero was replaced above, so this is reached when the rounding overflows:
        // 0xFFFFFFF0 + 31 wraps, and the mask leaves 0.
        if (descriptors == 0) {
            VekMaskedDebugPrint(kToskAllocationTrace, "TX descriptor count is zero - skipping allocation.\n");
            (void)_VekToskFreeTransmitResourcesPerQueue(handle, queue);
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        const uint32_t bytes = descriptors * kToskDescriptorBytes;
        tx->Ring = VEK_ALLOCATE_DEVICE_DMA(handle, bytes, kToskRingAlignment, &tx->RingPhysical);
        tx->Prepared = tx->Ring != nullptr ? VEK_ALLOCATE(bytes) : nullptr;
        // Each allocation is tried only if the one before it succeeded, so testing this last
        // pointer covers all three.
        tx->BufferIndex = tx->Prepared != nullptr ? static_cast<uint32_t*>(VEK_ALLOCATE(sizeof(uint32_t) * descriptors))
                                                  : nullptr;
        if (tx->BufferIndex == nullptr) {
            (void)_VekToskFreeTransmitResourcesPerQueue(handle, queue);
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        VekMaskedDebugPrint(kToskAllocationTrace, "TX descriptor ring at physical addr: 0x%08X'%08X\n",
                            ToskHigh(tx->RingPhysical), ToskLow(tx->RingPhysical));
        std::memset(tx->Prepared, 0, bytes);
        for (uint32_t i = 0; i < descriptors; ++i) tx->BufferIndex[i] = TOSK_NO_BUFFER;
        // Set only now that the ring and both tables exist, so the count matches memory that is
        // really there.
        tx->DescriptorCount = descriptors;
    }
    // Allocated whichever calculation method is chosen, so a later change to head write-back finds
    // the word ready. If it cannot be had, the ring goes too and the queue ends up empty.
    if (tx->HeadWriteback == nullptr) {
        uint64_t physical = 0;
        void* word = VEK_ALLOCATE_DEVICE_DMA(handle, sizeof(uint32_t), kToskWritebackAlignment, &physical);
        if (word == nullptr) {
            (void)_VekToskFreeTransmitResourcesPerQueue(handle, queue);
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        VekKMemset(word, 0, sizeof(uint32_t));
        tx->HeadWriteback = static_cast<volatile uint32_t*>(word);
        tx->HeadWritebackPhysical = physical;
        VekMaskedDebugPrint(kToskAllocationTrace, "TX head writeback at physical addr: 0x%08X'%08X\n",
                            ToskHigh(physical), ToskLow(physical));
    }
    return VEK_SUCCESS;
}

// Creates the adapter's buffer pool once and then the ring of queue 0. Other queues get their
// rings when _VekToskSetCurrentTxQueue first selects them. The last argument is ignored.
VEK_STATUS _VekToskAllocateTransmitResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->TransmitBufferPool.Entries == nullptr) {
        uint32_t buffers = count;
        if (ToskIsDefaultCount(count)) {
            // By default there is at least one buffer per queue and never fewer than 64: 16 queues
            // give 64 buffers, 128 queues give 128.
            buffers = block->tx_queue_count > kToskSmallestPool ? block->tx_queue_count : kToskSmallestPool;
        }
        const VEK_STATUS status = _VekAllocateTransmitBuffers(handle, buffers, ToskBufferBytes(), kToskRingAlignment);
        // A pool that came out smaller than asked for is still usable, so a partial allocation
        // goes on.
        if (status != VEK_SUCCESS && status != VEK_PARTIAL_ALLOCATION) return status;
    }
    // Without control records there is no ring to fill, and the pool alone counts as success.
    if (block->tx_control == nullptr) return VEK_SUCCESS;
    return _VekToskAllocateTransmitResourcesPerQueue(handle, count, 0);
}

// Refuses while the hardware still reports the queue enabled, because the device could go on
// reading the ring. The queue context is cleared before the memory is freed, so that it does not
// point at memory given back.
VEK_STATUS _VekToskFreeTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_TOSK_TX_CONTROL* tx = ToskTxQueue(handle, queue);
    if (tx == nullptr) return VEK_INVALID_PARAMETER;
    if (ToskEnableStatus(handle, queue, true)) {
        VekMaskedDebugPrint(kToskQueueTrace,
                            "Error in _VekToskFreeTransmitResourcesPerQueue: Tx queue no %d is still enabled. Disable queue prior to freeing its resources. \n",
                            static_cast<int>(queue));
        return VEK_TOSK_QUEUE_NOT_DISABLED;
    }
    (void)tosk_clear_tx_queue_context(&ToskHw(handle)->hmc, static_cast<uint16_t>(queue));
    ToskFreeTxQueueMemory(handle, *tx);
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskFreeTransmitResources(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    for (uint32_t q = 0; block->tx_control != nullptr && q < block->tx_queue_count; ++q) {
        // A failed disable is only logged. The queue is still handed to the per-queue free, whose
        // own status test decides whether its memory may go.
        if (_VekToskDisableQueue(handle, q, 1) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kToskQueueTrace, "Error in _VekToskFreeTransmitResources: Could not disable Tx queue no %d\n",
                                static_cast<int>(q));
        }
        (void)_VekToskFreeTransmitResourcesPerQueue(handle, q);
    }
    // The pool goes last, after the queues that refer to its entries, and its status is the result
    // of the whole call.
    return _VekFreeTransmitBuffers(handle);
}

// Works in two parts that are checked separately: the ring with its shadow copy, then one DMA
// buffer per ring entry. A queue that has its ring but lost its buffers gets just the buffers. A
// failure in either part sends the queue through the per-queue free.
VEK_STATUS _VekToskAllocateReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t queue) {
    VEK_TOSK_RX_CONTROL* rx = ToskRxQueue(handle, queue);
    if (rx == nullptr) return VEK_INVALID_PARAMETER;
    if (ToskIsDefaultCount(count)) count = kToskDefaultDescriptors;
    if (rx->Ring == nullptr) {
        // Up to 32 the count is taken as it is; above that it is rounded up to a multiple of 32.
        // So 20 stays 20 and 40 becomes 64.
        const uint32_t descriptors = count >= 33 ? (count + 31u) & ~31u : count;
        const uint32_t bytes = descriptors * kToskDescriptorBytes;
        rx->Ring = descriptors != 0 ? VEK_ALLOCATE_DEVICE_DMA(handle, bytes, kToskRingAlignment, &rx->RingPhysical)
                                    : nullptr;
        rx->Shadow = rx->Ring != nullptr ? VEK_ALLOCATE(bytes) : nullptr;
        if (rx->Shadow == nullptr) {
            VekMaskedDebugPrint(kToskAllocationTrace, descriptors == 0
                                                          ? "RX buffers count is zero - skipping allocation.\n"
                                                          : "_VekToskAllocateReceiveResourcesPerQueue: Rx Buffer Alloc Failed\n");
            (void)_VekToskFreeReceiveResourcesPerQueue(handle, queue);
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        VekMaskedDebugPrint(kToskAllocationTrace, "RX descriptor ring at physical addr: 0x%08X'%08X\n",
                            ToskHigh(rx->RingPhysical), ToskLow(rx->RingPhysical));
        std::memset(rx->Shadow, 0, bytes);
        rx->DescriptorCount = descriptors;
    }
    if (rx->Buffer != nullptr) return VEK_SUCCESS;
    // If the ring was there already, count may differ from its size. The tables take the larger of
    // the two, while the number of buffers follows the ring.
    const uint32_t entries = count > rx->DescriptorCount ? count : rx->DescriptorCount;
    rx->BufferPhysical = static_cast<uint64_t*>(VEK_ALLOCATE(sizeof(uint64_t) * entries));
    rx->Buffer = static_cast<void**>(VEK_ALLOCATE(sizeof(void*) * entries));
    bool complete = rx->BufferPhysical != nullptr && rx->Buffer != nullptr && rx->DescriptorCount != 0;
    if (complete) {
        // The tables must be zero before the loop: if it stops early, the cleanup goes through
        // BufferCount entries and tells allocated ones from the rest by their null pointers.
        std::memset(rx->BufferPhysical, 0, sizeof(uint64_t) * entries);
        std::memset(rx->Buffer, 0, sizeof(void*) * entries);
        // Set before the first buffer is allocated, so that the cleanup after a failure reaches
        // those already obtained.
        rx->BufferCount = rx->DescriptorCount;
        const uint32_t bytes = ToskBufferBytes();
        for (uint32_t i = 0; i < rx->BufferCount; ++i) {
            rx->Buffer[i] = VEK_ALLOCATE_DEVICE_DMA(handle, bytes, kToskRingAlignment, &rx->BufferPhysical[i]);
            if (rx->Buffer[i] == nullptr) {
                complete = false;
                break;
            }
            VekKMemset(rx->Buffer[i], 0, bytes);
        }
    }
    // Covers missing tables, an empty ring and a buffer that could not be allocated; the message
    // tells the empty ring from the others.
    if (!complete) {
        VekMaskedDebugPrint(kToskAllocationTrace, rx->DescriptorCount == 0
                                                      ? "RX buffers count is zero - skipping allocation.\n"
                                                      : "_VekToskAllocateReceiveResourcesPerQueue: Rx Buffer Alloc Failed\n");
        (void)_VekToskFreeReceiveResourcesPerQueue(handle, queue);
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    return VEK_SUCCESS;
}

// Prepares queue 0 alone. Other queues get their memory when they are selected or when another
// queue's resources are moved to them.
VEK_STATUS _VekToskAllocateReceiveResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr || block->rx_control == nullptr) return 1;
    return _VekToskAllocateReceiveResourcesPerQueue(handle, count, 0);
}

// Same order as on the transmit side: status test, context cleared, memory freed. A refused queue
// keeps its memory and its context.
VEK_STATUS _VekToskFreeReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_TOSK_RX_CONTROL* rx = ToskRxQueue(handle, queue);
    if (rx == nullptr) return VEK_INVALID_PARAMETER;
    if (ToskEnableStatus(handle, queue, false)) {
        VekMaskedDebugPrint(kToskQueueTrace,
                            "Error in _VekToskFreeReceiveResourcesPerQueue: Rx queue no %d is still enabled. Disable queue prior to freeing its resources. \n",
                            static_cast<int>(queue));
        return VEK_TOSK_QUEUE_NOT_DISABLED;
    }
    (void)tosk_clear_rx_queue_context(&ToskHw(handle)->hmc, static_cast<uint16_t>(queue));
    ToskFreeRxQueueMemory(handle, *rx);
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskFreeReceiveResources(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_STATUS result = VEK_SUCCESS;
    for (uint32_t q = 0; block->rx_control != nullptr && q < block->rx_queue_count; ++q) {
        if (_VekToskDisableQueue(handle, q, 0) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kToskQueueTrace, "Error in _VekToskFreeReceiveResources: Could not disable Rx queue no %d\n",
                                static_cast<int>(q));
            result = VEK_TOSK_QUEUE_NOT_DISABLED;
            // A queue that would not stop keeps its memory, since the device may still write into
            // its buffers. The remaining queues are freed, and the failure is reported at the end.
            continue;
        }
        (void)_VekToskFreeReceiveResourcesPerQueue(handle, q);
    }
    return result;
}

// ---- Ring set-up ----------------------------------------------------------------

VEK_STATUS _VekToskSetupTxRing(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    VEK_TOSK_TX_CONTROL* tx = ToskTxQueue(handle, queue);
    if (tx == nullptr || tx->Ring == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    tosk_hw* hw = &block->hw;
    VekKMemset(tx->Ring, 0, tx->DescriptorCount * kToskDescriptorBytes);
    // Ties the queue to this physical function, whose number starts at bit 2: function 3 gives 3
    // << 2 | 2 = 0xE.
    ToskWrite(handle, TOSK_QTX_CTL(queue), static_cast<uint32_t>(_VekToskGetPfId(handle)) << 2 | 0x2u);
    tx->NextToUse = 0;
    tx->FreeCount = tx->DescriptorCount;
    for (uint32_t i = 0; i < tx->DescriptorCount; ++i) tx->BufferIndex[i] = TOSK_NO_BUFFER;
    ToskWrite(handle, TOSK_QTX_TAIL(queue), 0);
    ToskWrite(handle, TOSK_QTX_HEAD(queue), 0);
    // The choice is fixed in the context here. A method stored later reaches the hardware only
    // when the ring is set up again.
    const bool head_writeback = handle->TransmitResourceCalculation == TOSK_METHOD_HEAD_WRITEBACK;
    if (head_writeback) VekMaskedDebugPrint(kToskTxTrace, "Turning on head write-back feature.\n");

    tosk_tx_queue_context context = {};
    context.head = 0;
    context.new_context = 1;
    // The context counts in units of 128 bytes: a ring at 0x10000 is entered as 0x200. The
    // 4096-byte alignment ensures that nothing is lost in the division.
    context.base = tx->RingPhysical / 128;
    context.timesync_ena = (handle->CurrentOffloadMode & kToskTimesyncOffload) != 0 ? 1 : 0;
    context.head_wb_ena = head_writeback ? 1 : 0;
    context.qlen = static_cast<uint16_t>(tx->DescriptorCount);
    context.head_wb_addr = head_writeback ? tx->HeadWritebackPhysical : 0;
    // Taken from the main VSI's information block, so that block has to be filled before a ring is
    // set up. The bytes are copied because the block is a plain byte array.
    std::memcpy(&context.rdylist, &block->main_vsi.info[kToskQueueSetHandle], sizeof(context.rdylist));
    context.state_bit_28 = 1;
    context.state_bit_29 = 1;
    const int32_t cleared = tosk_clear_tx_queue_context(&hw->hmc, static_cast<uint16_t>(queue));
    const int32_t written = tosk_set_tx_queue_context(&hw->hmc, static_cast<uint16_t>(queue), &context);
    (void)_VekToskEnableQueue(handle, queue, 1);
    // The enable is tried even if a context step failed, and its own status is dropped. Success
    // here means that the context was written; whether the queue runs has to be asked separately.
    return cleared != TOSK_SUCCESS || written != TOSK_SUCCESS ? VEK_CONFIGURATION_FAILED : VEK_SUCCESS;
}

// Writes the buffer addresses into the descriptors, then the context and the tail, and enables the
// queue. A queue without a ring is no error here, unlike on the transmit side. The results of the
// context and enable steps are dropped, so the call answers success either way.
VEK_STATUS _VekToskSetupRxRing(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    VEK_TOSK_RX_CONTROL* rx = ToskRxQueue(handle, queue);
    if (rx == nullptr || rx->Ring == nullptr) return VEK_SUCCESS;
    tosk_hw* hw = &block->hw;
    rx->ReadyCount = 0;
    const bool wide = rx->DescriptorType == TOSK_RX_DESCRIPTOR_32;
    // The ring memory is counted in 16-byte units, so 32-byte descriptors fit half as often: 64
    // units hold 32 of them.
    const uint32_t descriptors = wide ? rx->DescriptorCount / 2 : rx->DescriptorCount;
    const uint32_t size = wide ? 32 : 16;
    uint8_t* ring = static_cast<uint8_t*>(rx->Ring);
    uint8_t* shadow = static_cast<uint8_t*>(rx->Shadow);
    for (uint32_t i = 0; i < descriptors; ++i) {
        uint32_t words[8] = {};
        // A wide descriptor covers two units and uses the buffer of the first: descriptor 3 takes
        // buffer 6. Code that looks up the buffer of a received frame has to apply the same step.
        const uint32_t buffer = wide ? 2 * i : i;
        const uint64_t physical = buffer < rx->BufferCount && rx->BufferPhysical != nullptr ? rx->BufferPhysical[buffer] : 0;
        words[0] = ToskLow(physical);
        words[1] = ToskHigh(physical);
        // A ring mapped into the process is written in place.
        if (VekWriteDescriptor(ring + i * size, words, wide ? 5 : 0, 1) != VEK_SUCCESS) std::memcpy(ring + i * size, words, size);
        std::memset(shadow + i * size, 0, size);
    }
    const uint32_t buffer_bytes = ToskBufferBytes();
    tosk_rx_queue_context context = {};
    context.head = 0;
    context.base = rx->RingPhysical / 128;
    context.qlen = static_cast<uint16_t>(descriptors);
    // Buffer size in units of 128 bytes: 9728 >> 7 = 76.
    context.dbuff = static_cast<uint16_t>(buffer_bytes >> 7);
    context.hbuff = 0;
    context.dtype = 0;
    context.dsize = wide ? 1 : 0;
    context.crcstrip = 1;
    context.fc_ena = 0;
    context.hsplit_0 = 0;
    // The longest frame accepted is five buffers' worth, so with 9728-byte buffers 48640 bytes.
    context.rxmax = 5 * buffer_bytes;
    context.lrxqthresh = 0;
    (void)tosk_clear_rx_queue_context(&hw->hmc, static_cast<uint16_t>(queue));
    (void)tosk_set_rx_queue_context(&hw->hmc, static_cast<uint16_t>(queue), &context);
    // The tail goes to the last descriptor, 63 in a ring of 64, which hands the filled descriptors
    // before it to the hardware. LastTail keeps the same value for later tail updates.
    rx->LastTail = descriptors - 1;
    ToskWrite(handle, TOSK_QRX_TAIL(queue), 0);
    ToskWrite(handle, TOSK_QRX_TAIL(queue), descriptors - 1);
    (void)_VekToskEnableQueue(handle, queue, 0);
    rx->NextIndex = 0;
    return VEK_SUCCESS;
}

// Sets up each transmit queue but just receive queue 0. Transmit queues without a ring answer with
// an error that is dropped here, as they get their ring when first selected; the result is that of
// the receive ring.
VEK_STATUS _VekToskSetupRings(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    for (uint32_t q = 0; q < block->tx_queue_count && block->tx_control != nullptr; ++q) {
        (void)_VekToskSetupTxRing(handle, q);
    }
    return _VekToskSetupRxRing(handle, 0);
}

// ---- Current queues ------------------------------------------------------------

VEK_STATUS _VekToskSetCurrentTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    VEK_TOSK_TX_CONTROL* tx = ToskTxQueue(handle, queue);
    if (tx == nullptr) return 1;
    block->current_tx_queue = queue;
    VEK_STATUS status = VEK_SUCCESS;
    if (tx->Ring == nullptr) {
        status = _VekToskAllocateTransmitResourcesPerQueue(handle, 0, queue);
        if (status == VEK_SUCCESS) (void)_VekToskSetupTxRing(handle, queue);
    }
    // A queue that kept its ring but was stopped is only enabled again; its ring contents and
    // indices are not reset.
    if (!VekIsQueueEnabled(handle, queue, TRUE)) return _VekToskEnableQueue(handle, queue, 1);
    return status;
}

// The receive counterpart, with the same lazy allocation. Queues selected earlier are not stopped
// and keep their rings.
VEK_STATUS _VekToskSetCurrentRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    VEK_TOSK_RX_CONTROL* rx = ToskRxQueue(handle, queue);
    if (rx == nullptr) return 1;
    block->current_rx_queue = queue;
    VEK_STATUS status = VEK_SUCCESS;
    if (rx->Ring == nullptr) {
        status = _VekToskAllocateReceiveResourcesPerQueue(handle, 0, queue);
        if (status == VEK_SUCCESS) (void)_VekToskSetupRxRing(handle, queue);
    }
    if (!VekIsQueueEnabled(handle, queue, FALSE)) return _VekToskEnableQueue(handle, queue, 0);
    return status;
}

// Without a private block this answers 0, which is also the number of a real queue, so 0 does not
// prove that the handle is good.
uint32_t _VekToskGetCurrentTxQueue(VEK_ADAPTER_HANDLE handle) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    return block != nullptr ? block->current_tx_queue : 0;
}

uint32_t _VekToskGetCurrentRxQueue(VEK_ADAPTER_HANDLE handle) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    return block != nullptr ? block->current_rx_queue : 0;
}

uint32_t _VekToskGetTxQueueCount(VEK_ADAPTER_HANDLE handle) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    return block != nullptr ? block->tx_queue_count : 0;
}

uint32_t _VekToskGetRxQueueCount(VEK_ADAPTER_HANDLE handle) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    return block != nullptr ? block->rx_queue_count : 0;
}

// Hands ring, shadow and buffers of one receive queue to another instead of allocating a second
// set. The source is neither disabled here nor is its context cleared, so it has to be stopped
// before the call while its context still names the moving ring.
VEK_STATUS _VekToskMoveAndSetupRxResourcesToQueue(VEK_ADAPTER_HANDLE handle, uint32_t target, uint32_t source) {
    VEK_TOSK_RX_CONTROL* to = ToskRxQueue(handle, target);
    VEK_TOSK_RX_CONTROL* from = ToskRxQueue(handle, source);
    // A source past the array is not read.
    if (to == nullptr || from == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // A target with its own ring is left as it is, and so are the source and the current queue
    // number; the answer is still success.
    if (to->Ring != nullptr) return VEK_SUCCESS;
    *to = *from;
    bool complete = to->Buffer != nullptr && to->BufferPhysical != nullptr && to->BufferCount != 0;
    for (uint32_t i = 0; complete && i < to->BufferCount; ++i) {
        if (to->Buffer[i] == nullptr) {
            complete = false;
            break;
        }
        // Clears what the source queue received, so that old frames do not show up in the target's
        // buffers.
        VekKMemset(to->Buffer[i], 0, ToskBufferBytes());
    }
    // Ownership moves with the record. If the source kept its pointers, both queues would free the
    // same memory.
    std::memset(from, 0, sizeof(*from));
    if (!complete) {
        VekMaskedDebugPrint(kToskAllocationTrace, to->BufferCount == 0
                                                      ? "RX buffers count is zero - skipping allocation.\n"
                                                      : "VekToskAllocateReceiveResources: Rx Buffer Alloc Failed\n");
        // After a failed move both records are empty: the source was zeroed above, and what the
        // target took over is freed here. The source's resources are then gone as well.
        ToskFreeRxQueueMemory(handle, *to);
        std::memset(to, 0, sizeof(*to));
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    (void)_VekToskSetupRxRing(handle, target);
    // The target becomes the current queue, so the functions without a queue argument follow the
    // moved ring.
    ToskPrivate(handle)->current_rx_queue = target;
    return VEK_SUCCESS;
}

// ---- Control structures, amounts and methods ---------------------------------------

VEK_STATUS _VekToskGetTxControlStructure(VEK_ADAPTER_HANDLE handle, void* record) {
    const VEK_TOSK_TX_CONTROL* tx = ToskTxQueue(handle, _VekToskGetCurrentTxQueue(handle));
    if (tx == nullptr || record == nullptr) return 1;
    std::memcpy(record, tx, sizeof(*tx));
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskGetRxControlStructure(VEK_ADAPTER_HANDLE handle, void* record) {
    const VEK_TOSK_RX_CONTROL* rx = ToskRxQueue(handle, _VekToskGetCurrentRxQueue(handle));
    if (rx == nullptr || record == nullptr) return 1;
    std::memcpy(record, rx, sizeof(*rx));
    return VEK_SUCCESS;
}

// Same copy as above for a queue chosen by the caller; the current queue is not changed. A queue
// out of range or a null record answers 1.
VEK_STATUS _VekToskGetTxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record) {
    const VEK_TOSK_TX_CONTROL* tx = ToskTxQueue(handle, queue);
    if (tx == nullptr || record == nullptr) return 1;
    std::memcpy(record, tx, sizeof(*tx));
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskGetRxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record) {
    const VEK_TOSK_RX_CONTROL* rx = ToskRxQueue(handle, queue);
    if (rx == nullptr || record == nullptr) return 1;
    std::memcpy(record, rx, sizeof(*rx));
    return VEK_SUCCESS;
}

// Reports the size of the current queue's ring, which can be larger than the amount asked for
// because of the rounding at allocation.
VEK_STATUS _VekToskGetTxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount) {
    const VEK_TOSK_TX_CONTROL* tx = ToskTxQueue(handle, _VekToskGetCurrentTxQueue(handle));
    if (tx == nullptr || amount == nullptr || ToskLow(tx->RingPhysical) == 0) return VEK_RESOURCE_UNAVAILABLE;
    *amount = tx->DescriptorCount;
    return VEK_SUCCESS;
}

// The amount is in 16-byte units: a ring of 64 answers 64 even when it is used as 32 wide
// descriptors.
VEK_STATUS _VekToskGetRxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount) {
    const VEK_TOSK_RX_CONTROL* rx = ToskRxQueue(handle, _VekToskGetCurrentRxQueue(handle));
    if (rx == nullptr || amount == nullptr || ToskLow(rx->RingPhysical) == 0) return VEK_RESOURCE_UNAVAILABLE;
    *amount = rx->DescriptorCount;
    return VEK_SUCCESS;
}

// Without a usable current queue the type reads as 0.
uint32_t _VekToskGetRxDescriptorType(VEK_ADAPTER_HANDLE handle) {
    const uint32_t queue = _VekToskGetCurrentRxQueue(handle);
    const VEK_TOSK_RX_CONTROL* rx = ToskRxQueue(handle, queue);
    const uint32_t type = rx != nullptr ? rx->DescriptorType : 0;
    VekMaskedDebugPrint(kToskStartTrace, "Getting RX descriptor type %d for queue %d\n", static_cast<int>(type),
                        static_cast<int>(queue));
    return type;
}

// Applies one type to all receive queues, not just the current one. Queues without a ring merely
// remember it, and their later set-up uses it.
VEK_STATUS _VekToskSetRxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (type > TOSK_RX_DESCRIPTOR_32 || block == nullptr || block->rx_control == nullptr || block->rx_queue_count == 0) {
        return 1;
    }
    for (uint32_t q = 0; q < block->rx_queue_count; ++q) {
        VEK_TOSK_RX_CONTROL* rx = ToskRxQueue(handle, q);
        // Skipping a queue that already has the type matters: setting up its ring again would
        // reset its indices and drop frames waiting there.
        if (rx->DescriptorType == type) continue;
        VekMaskedDebugPrint(kToskStartTrace, "Setting descriptor type %d in queue %d\n", static_cast<int>(type),
                            static_cast<int>(q));
        rx->DescriptorType = type;
        // Size and number of the descriptors change with the type, so the ring and its context
        // have to be rebuilt. Only memory already allocated is used.
        if (rx->Ring != nullptr) (void)_VekToskSetupRxRing(handle, q);
    }
    return VEK_SUCCESS;
}

// Stores the method in the adapter and changes no queue. _VekToskGetTransmitDescriptorCountOnQueue
// follows the new value at once, but a queue's context does so only at its next
// _VekToskSetupTxRing, so the method should be chosen before the rings are set up.
VEK_STATUS _VekToskSetResourceCalculationMethod(VEK_ADAPTER_HANDLE handle, uint32_t method, BOOLEAN transmit) {
    if (ToskHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t& stored = transmit ? handle->TransmitResourceCalculation : handle->ReceiveResourceCalculation;
    const char* which = ToskDirection(transmit);
    switch (method) {
    case TOSK_METHOD_WRITEBACK:
        VekMaskedDebugPrint(kToskQueueTrace, "Setting %s resource calculation method to descriptor writeback\n", which);
        break;
    case TOSK_METHOD_DEFAULT:
        VekMaskedDebugPrint(kToskQueueTrace, "Setting %s resource calculation method to default\n", which);
        break;
    case TOSK_METHOD_HEAD_WRITEBACK:
        // Head write-back exists for transmit queues only. This and an unknown method return
        // before the stored value is touched.
        if (!transmit) return 1;
        VekMaskedDebugPrint(kToskQueueTrace, "Setting %s resource calculation method to head writeback\n", which);
        break;
    default: return 1;
    }
    stored = method;
    return VEK_SUCCESS;
}

uint32_t _VekToskGetSupportedResourceMethods(VEK_ADAPTER_HANDLE, BOOLEAN transmit) {
    return transmit ? TOSK_METHOD_WRITEBACK | TOSK_METHOD_HEAD_WRITEBACK : TOSK_METHOD_WRITEBACK;
}

// Queues are enabled one by one through their own registers, so this call and the next do nothing
// and answer success.
VEK_STATUS _VekToskSetTransmitUnit(VEK_ADAPTER_HANDLE, BOOLEAN) { return VEK_SUCCESS; }
VEK_STATUS _VekToskSetReceiveUnit(VEK_ADAPTER_HANDLE, BOOLEAN) { return VEK_SUCCESS; }

// ---- Free and ready descriptors ----------------------------------------------------

VEK_STATUS _VekToskGetTransmitDescriptorCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    if (count == nullptr) return 1;
    VEK_TOSK_TX_CONTROL* tx = ToskTxQueue(handle, queue);
    if (tx == nullptr || tx->Ring == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    const uint32_t descriptors = tx->DescriptorCount;
    uint32_t free = 0;
    if (handle->TransmitResourceCalculation == TOSK_METHOD_HEAD_WRITEBACK) {
        VekMaskedDebugPrint(kToskTxTrace, "Using Head-Writeback to calculate TX resource count\n");
        // A missing write-back word is replaced by an index just past the ring, which the next
        // test rejects; the answer is then 0 free descriptors.
        const uint32_t head = tx->HeadWriteback != nullptr ? *tx->HeadWriteback : descriptors;
        if (head >= descriptors) {
            VekMaskedDebugPrint(kToskTxTrace, "Invalid value read from head writeback: Head = 0x%X, Descriptor count = 0x%X\n",
                                head, descriptors);
        } else {
            const uint32_t tail = ToskRead(handle, TOSK_QTX_TAIL(queue));
            // In a ring of 64, head 10 and tail 4 leave 6 free, while head 10 and tail 60 leave 64
            // + 10 - 60 = 14. Equal positions mean an empty ring with 64 free.
            if (tail < head) {
                free = head - tail;
                VekMaskedDebugPrint(kToskTxTrace, "Head > Tail. Head = %d, Tail = %d, free = %d\n", static_cast<int>(head),
                                    static_cast<int>(tail), static_cast<int>(free));
            } else {
                free = descriptors + head - tail;
                VekMaskedDebugPrint(kToskTxTrace, "Tail >= Head. Head = %d, Tail = %d, free = %d\n",
                                    static_cast<int>(head), static_cast<int>(tail), static_cast<int>(free));
            }
            uint32_t i = head;
            for (uint32_t released = 0; released < free; ++released) {
                // Walks back from the head over the descriptors finished most recently, wrapping
                // from 0 to the last one.
                i = i == 0 ? descriptors - 1 : i - 1;
                // A slot without a buffer ends the walk: what lies behind it is taken as released
                // by earlier calls.
                if (tx->BufferIndex[i] == TOSK_NO_BUFFER) break;
                ToskReleaseTxBuffer(handle, *tx, i, queue);
            }
            // Two descriptors are held back, so 14 becomes 12, and 2 or fewer becomes 0. The tail
            // therefore cannot catch up with the head, a state the calculation above would read as
            // an empty ring.
            free = free < 3 ? 0 : free - 2;
        }
    } else {
        VekMaskedDebugPrint(kToskTxTrace, "Using Writeback for TX resource count\n");
        uint8_t* ring = static_cast<uint8_t*>(tx->Ring);
        uint32_t passed = 0;
        // Starts at the next descriptor to be filled, which in a full ring is the oldest, and goes
        // forward until one is still pending.
        uint32_t i = tx->NextToUse % descriptors;
        for (; passed < descriptors; ++passed, i = (i + 1) % descriptors) {
            uint32_t local[4] = {};
            const uint32_t* words =
                static_cast<const uint32_t*>(VekReadDescriptor(ring + i * kToskDescriptorBytes, local, 0, 1));
            // An all-zero descriptor has not been used since the ring was set up, so it counts as
            // free.
            const bool empty = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
            const uint32_t type = words[2] & 0xFu;
            // Context descriptors are counted as passed without looking for a done mark, and no
            // buffer is released for them.
            if (empty || type == kToskTxDescriptorContext) continue;
            // The low four bits of the third word read 0xF once the descriptor is finished. Any
            // other type is still the hardware's, and those after it are not looked at.
            if (type != kToskTxDescriptorDone) {
                VekMaskedDebugPrint(kToskTxTrace, "Desc index %d not clean, TX resources available: %d, 0x%08x'0x%08x 0x%08x'0x%08x\n",
                                    static_cast<int>(i), static_cast<int>(passed), words[1], words[0], words[3], words[2]);
                break;
            }
            ToskReleaseTxBuffer(handle, *tx, i, queue);
        }
        free = passed < 3 ? 0 : passed - 2;
    }
    VekMaskedDebugPrint(kToskTxTrace, "%d TX resources available (lowered by 2 from total available)\n",
                        static_cast<int>(free));
    tx->FreeCount = free;
    *count = free;
    return VEK_SUCCESS;
}

// Counts finished receive descriptors from NextIndex on, without consuming them: NextIndex does
// not move, so a second call finds the same frames again.
VEK_STATUS _VekToskGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Written before the ring is read, and only when the block has a nonzero vector; vector 1 uses
    // register 0x34800.
    if (block->interrupt_base != 0) ToskWrite(handle, kToskInterruptDynamic + 4 * block->interrupt_base, 0x19);
    VEK_TOSK_RX_CONTROL* rx = ToskRxQueue(handle, queue);
    if (rx != nullptr && rx->Ring != nullptr) {
        const bool wide = rx->DescriptorType == TOSK_RX_DESCRIPTOR_32;
        const uint32_t descriptors = wide ? rx->DescriptorCount / 2 : rx->DescriptorCount;
        const uint32_t size = wide ? 32 : 16;
        uint8_t* ring = static_cast<uint8_t*>(rx->Ring);
        uint32_t ready = 0;
        // The ready count bounds the loop, so a completely filled ring ends after one round
        // instead of running on.
        for (uint32_t i = rx->NextIndex % descriptors; ready < descriptors; i = (i + 1) % descriptors) {
            uint32_t local[8] = {};
            const uint32_t* words = static_cast<const uint32_t*>(VekReadDescriptor(ring + i * size, local, wide ? 5 : 0, 1));
            // Bit 0 of the third word marks a finished descriptor in both sizes. The first
            // unfinished one ends the count, since frames are taken in ring order.
            if ((words[2] & kToskRxDescriptorDone) == 0) break;
            ++ready;
        }
        rx->ReadyCount = ready;
    }
    // The count is stored in the queue's record before this test, so a call with a null pointer
    // still updates ReadyCount although it answers 1.
    if (count == nullptr) return 1;
    *count = rx != nullptr ? rx->ReadyCount : 0;
    return VEK_SUCCESS;
}

}  // extern "C"
