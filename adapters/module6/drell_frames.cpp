// The switch host-interface queues beyond one frame at a time: the
// descriptor count that gives pool buffers back, completion waits, batches
// loaded from the pool and started together, the current queues, the units,
// the adapter's packet size and NVM MAC address, and the operations the
// family answers empty (statistics failure, bad packets, MAC address set).
#include <cstring>

#include "drell_i.h"
#include "vek_os.h"
#include "vek_private.h"
#include "vek_slot_rows.h"

namespace {

// Debug print masks for this group: queue operations, unit enable and disable, the empty
// operations, and the NVM read each print under their own mask.
constexpr VEK_DEBUG_PRINT_MASK kFramesTrace = 0x20;
constexpr VEK_DEBUG_PRINT_MASK kFramesEntryTrace = 0x10000;
constexpr VEK_DEBUG_PRINT_MASK kFramesEmptyTrace = 0x10018;
constexpr VEK_DEBUG_PRINT_MASK kFramesNvmTrace = 0x80000;
// Returned when a completion wait runs out, and also when the wait is asked for with zero rounds.
constexpr VEK_STATUS kFramesTxTimeout = 0xC86A2024u;
constexpr VEK_STATUS kFramesTooLong = 0xC86A2022u;
constexpr VEK_STATUS kFramesNvmMacFailed = 0xC86A2052u;
constexpr VEK_STATUS kFramesModuleEmpty = 0xC86A2036u;
// Completion bit in the fourth word of a transmit descriptor. Software clears it when it starts a
// descriptor, and the waits and the count take a set bit as finished.
constexpr uint32_t kFramesDone = 0x80000000u;
// Added to the fourth descriptor word just when FabricTagEnabled is set on the handle.
constexpr uint32_t kFramesFabricTag = 0x10000000u;
constexpr uint32_t kFramesDefaultCommand = 0x64000000u;
constexpr uint32_t kFramesMacModule = 23;

// Bounds-checked lookup. Null covers a missing interface block, a queue array that is not
// allocated and a queue number past the end. A queue that is found may still have no Ring, so
// callers test that separately.
VEK_DRELL_TX_QUEUE* FramesTx(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr || block->TxQueues == nullptr || queue >= block->TxQueueCount) return nullptr;
    return static_cast<VEK_DRELL_TX_QUEUE*>(block->TxQueues) + queue;
}

// Receive counterpart of FramesTx, with the same null cases and the same need to check Ring
// afterwards.
VEK_DRELL_RX_QUEUE* FramesRx(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr || block->RxQueues == nullptr || queue >= block->RxQueueCount) return nullptr;
    return static_cast<VEK_DRELL_RX_QUEUE*>(block->RxQueues) + queue;
}

// Drops the read status. The value starts at 0, so a failed read that stores nothing is seen as 0
// by the caller.
uint32_t FramesRead(VEK_ADAPTER_HANDLE handle, uint32_t index) {
    uint32_t value = 0;
    (void)_VekDrellReadMacRegister32(handle, index, &value);
    return value;
}

// The index must already be wrapped to the ring, because the byte offset is computed with no
// bounds check. The words buffer has to hold a whole descriptor.
void FramesReadDescriptor(VEK_DRELL_TX_QUEUE* tx, uint32_t index, uint32_t* words) {
    VekReadDescriptor(static_cast<uint8_t*>(tx->Ring) + index * DRELL_TX_DESCRIPTOR_BYTES, words, 0, 0);
}

// Falls back to a plain memory copy when the descriptor helper does not report success, so the
// slot is filled either way.
void FramesWriteDescriptor(VEK_DRELL_TX_QUEUE* tx, uint32_t index, const uint32_t* words) {
    uint8_t* slot = static_cast<uint8_t*>(tx->Ring) + index * DRELL_TX_DESCRIPTOR_BYTES;
    if (VekWriteDescriptor(slot, words, 0, 1) != VEK_SUCCESS) std::memcpy(slot, words, DRELL_TX_DESCRIPTOR_BYTES);
}

// A negative BufferIndex marks a slot that holds no pool buffer. Testing it first lets callers
// release any slot without knowing whether it was loaded from the pool.
void FramesRelease(VEK_ADAPTER_HANDLE handle, VEK_DRELL_TX_QUEUE* tx, uint32_t index, uint32_t queue) {
    if (tx->BufferIndex[index] >= 0) (void)_VekReleaseTransmitBuffer(handle, &tx->BufferIndex[index], queue);
}

// Fetches the head position from the queue's writeback memory instead of a device register. The
// value is returned unchecked, so a caller that calculates with it must compare it with the
// descriptor count.
uint32_t FramesHeadWriteback(VEK_DRELL_TX_QUEUE* tx) {
    uint32_t head = 0;
    VekKtoUMemcpy(&head, tx->Writeback, sizeof(head));
    return head;
}

}  // namespace

extern "C" {

// Polls for up to wait_count rounds with a one microsecond delay after each miss. Zero rounds
// gives the timeout status without looking at the ring. A timeout says only that completion was
// not seen: the frame was already handed over, and its buffer is not released here.
VEK_STATUS _VekDrellWaitTxDone(VEK_ADAPTER_HANDLE handle, VEK_DRELL_TX_QUEUE* tx, uint32_t wait_count, uint32_t queue) {
    if (wait_count == 0) return kFramesTxTimeout;
    // NextIndex is the slot software fills next, so the newest frame sits one before it. Adding
    // the count first keeps the unsigned arithmetic from wrapping below zero: with 8 descriptors
    // and NextIndex 0, this gives (0 + 8 - 1) % 8 = 7.
    const uint32_t last = (tx->NextIndex + tx->DescriptorCount - 1) % tx->DescriptorCount;
    // Read once before polling, so the loop compares the moving head with a fixed target.
    const uint32_t tail = FramesRead(handle, tx->TailRegister);
    bool done = false;
    for (uint32_t round = 0; round < wait_count && !done; ++round) {
        // With method 4 completion is judged by position: the written-back head has caught up with
        // the tail, so everything queued is done. The other methods look at the done bit of the
        // newest descriptor alone.
        if (handle->TransmitResourceCalculation == 4) {
            done = FramesHeadWriteback(tx) == tail;
        } else {
            uint32_t words[4] = {};
            FramesReadDescriptor(tx, last, words);
            done = (words[3] & kFramesDone) != 0;
        }
        if (!done) VekDelayMicroseconds(1);
    }
    if (!done) return kFramesTxTimeout;
    // The confirmed descriptor's buffer is the one free now.
    FramesRelease(handle, tx, last, queue);
    return VEK_SUCCESS;
}


// Counts the free descriptors and, on the way, gives back pool buffers whose frames are finished,
// so calling it changes state. Method 4 takes the head from writeback memory, method 2 from the
// head register, and any other value walks the descriptors for done bits. The result is also kept
// in FreeCount.
VEK_STATUS _VekDrellGetTransmitDescriptorCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    VekMaskedDebugPrint(kFramesTrace, "Entering %s: (TX Queue = %X)\n", __func__, queue);
    VEK_DRELL_TX_QUEUE* tx = FramesTx(handle, queue);
    if (tx == nullptr || tx->Ring == nullptr) {
        VekMaskedDebugPrint(kFramesTrace, "%s: ERROR: no descriptors allocated for Queue %d\n", __func__,
                            static_cast<int>(queue));
        return VEK_RESOURCE_UNAVAILABLE;
    }
    const uint32_t method = handle->TransmitResourceCalculation;
    const uint32_t n = tx->DescriptorCount;
    uint32_t free_count = 0;
    if (method == 4 || method == 2) {
        uint32_t head = 0;
        bool valid = true;
        if (method == 4) {
            VekMaskedDebugPrint(kFramesTrace, "Using Head-Writeback to calculate TX resource count\n");
            head = FramesHeadWriteback(tx);
            // An index outside the ring would spoil the subtraction and the release walk below.
            // Such a value leaves the count at 0, and the call still ends normally with no buffer
            // released.
            if (head >= n) {
                VekMaskedDebugPrint(kFramesTrace,
                                    "Invalid value read from head writeback: Head = 0x%X, Descriptor count = 0x%X\n",
                                    head, n);
                valid = false;
            }
        } else {
            VekMaskedDebugPrint(kFramesTrace, "Using Head/Tail position for TX resource count\n");
            head = FramesRead(handle, tx->HeadRegister);
        }
        if (valid) {
            const uint32_t tail = FramesRead(handle, tx->TailRegister);
            // The tail has wrapped behind the head, so the free slots are those between them, less
            // one. With tail 2 and head 5 that is 5 - 2 - 1 = 2. The slot held back keeps a full
            // ring from looking like an empty one, where head equals tail.
            if (tail < head) {
                free_count = head - tail - 1;
                VekMaskedDebugPrint(kFramesTrace, "Head > Tail. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                                    static_cast<int>(tail), static_cast<int>(head), static_cast<int>(n),
                                    static_cast<int>(free_count));
            } else {
                // Here the free part runs from the tail over the end of the ring to the head. With
                // 8 descriptors, head 2 and tail 5, it is 8 + 2 - 5 - 1 = 4. When head equals tail
                // the ring is idle and 7 of the 8 are free.
                free_count = n + head - tail - 1;
                VekMaskedDebugPrint(kFramesTrace, "Tail >= Head. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                                    static_cast<int>(tail), static_cast<int>(head), static_cast<int>(n),
                                    static_cast<int>(free_count));
            }
            // What the device has passed behind its head is done.
            for (uint32_t back = 1; back <= free_count; ++back) {
                // Walks backwards from the slot just before the head. With 8 descriptors, head 2
                // and 4 free, it visits 1, 0, 7 and 6, and so stays clear of slots the device
                // still has to send.
                const uint32_t index = (head + n - back) % n;
                // The first slot without a buffer ends the walk, which keeps repeated calls from
                // going over the whole free range each time.
                if (tx->BufferIndex[index] < 0) break;
                FramesRelease(handle, tx, index, queue);
            }
        }
    } else {
        VekMaskedDebugPrint(kFramesTrace, "Using Writeback for TX resource count\n");
        uint32_t walked = 0;
        for (; walked < n; ++walked) {
            // Starts at the slot software would fill next, which is also the oldest one when the
            // ring is full, and goes forward until it meets a descriptor still in flight.
            const uint32_t index = (tx->NextIndex + walked) % n;
            uint32_t words[4] = {};
            FramesReadDescriptor(tx, index, words);
            // A descriptor of all zeros has never been filled. It counts as free without a done
            // bit and has no buffer to release.
            const bool used = (words[0] | words[1] | words[2] | words[3]) != 0;
            if (used && (words[3] & kFramesDone) == 0) {
                VekMaskedDebugPrint(kFramesTrace,
                                    "Desc index %d not clean, TX resources available: %d, 0x%08x'0x%08x 0x%08x'0x%08x\n",
                                    static_cast<int>(index), static_cast<int>(walked), words[1], words[0], words[3],
                                    words[2]);
                break;
            }
            if (used) FramesRelease(handle, tx, index, queue);
        }
        // One slot is held back as in the head and tail methods, so a completely free ring of 8
        // reports 7. The test for zero stops the subtraction from wrapping when the first
        // descriptor is still busy.
        free_count = walked != 0 ? walked - 1 : 0;
    }
    VekMaskedDebugPrint(kFramesTrace, "%d TX resources available\n", static_cast<int>(free_count));
    tx->FreeCount = free_count;
    // Reached after the buffers are released and FreeCount is stored, so a call without an output
    // pointer still has those effects although it returns 1.
    if (count == nullptr) return 1;
    *count = free_count;
    return VEK_SUCCESS;
}

// Ready frames between the descriptor software takes next and the device's
// head: the tail sits one short of the next descriptor to take.
VEK_STATUS _VekDrellGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    VEK_DRELL_RX_QUEUE* rx = FramesRx(handle, queue);
    if (rx == nullptr || rx->Ring == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    const uint32_t n = rx->DescriptorCount;
    uint32_t ready = 0;
    const uint32_t method = handle->ReceiveResourceCalculation;
    // Methods 0 and 2 work from the head and tail registers. Any other value walks the descriptors
    // and checks their status.
    if (method == 0 || method == 2) {
        const uint32_t head = FramesRead(handle, rx->HeadRegister);
        const uint32_t tail = FramesRead(handle, rx->TailRegister);
        // With 8 descriptors, tail 7 and head 3, this is (3 + 8 - 7 - 1) % 8 = 3, namely slots 0,
        // 1 and 2. With head 0 it is 0, the state just after the receive unit is enabled. Adding
        // the count before subtracting avoids unsigned wrap.
        ready = (head + n - tail - 1) % n;
    } else {
        for (; ready < n; ++ready) {
            // Begins at the next descriptor software will take and wraps at the end of the ring.
            // The loop limit makes the count stop at the ring size.
            const uint8_t* slot = static_cast<const uint8_t*>(rx->Ring) + ((rx->NextIndex + ready) % n) * DRELL_RX_DESCRIPTOR_BYTES;
            uint8_t local[DRELL_RX_DESCRIPTOR_BYTES];
            const uint8_t* bytes = static_cast<const uint8_t*>(
                VekReadDescriptor(const_cast<uint8_t*>(slot), local, VEK_FIRST_LONG_DESCRIPTOR_TYPE, 1));
            // Bit 0 of byte 8 marks a received descriptor. The first one without it ends the run,
            // since frames are counted only as an unbroken sequence from NextIndex. The byte is
            // read through the pointer the helper returned, not directly from the local buffer.
            if ((bytes[8] & 0x1u) == 0) break;
        }
    }
    // Unlike the transmit count, a call without an output pointer leaves the cached ReadyCount
    // unchanged.
    if (count == nullptr) return 1;
    rx->ReadyCount = ready;
    *count = ready;
    return VEK_SUCCESS;
}

// Sends a caller-built descriptor by using the combined data and descriptor call with no data and
// length 0.
VEK_STATUS _VekDrellTransmitDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor) {
    VekMaskedDebugPrint(kFramesTrace, "Entering %s\n", __func__);
    return VekTransmitDataAndDescriptorOnQueue(handle, queue, nullptr, 0, nullptr, descriptor);
}

// A failed send returns its own status with no wait, so the timeout status can only come from a
// frame that was accepted. The wait then follows the newest descriptor on the queue, which is this
// frame provided nothing else is queued in between.
VEK_STATUS _VekDrellTransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                  uint32_t length, uint32_t wait_count, uint32_t* flags) {
    const VEK_STATUS status = VekTransmitDataOnQueue(handle, queue, data, length, flags);
    if (status != VEK_SUCCESS) return status;
    return _VekDrellWaitTxDone(handle, FramesTx(handle, queue), wait_count, queue);
}

// Same sequence as the data-only variant, with a descriptor supplied by the caller.
VEK_STATUS _VekDrellTransmitDataAndDescOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                         uint32_t length, uint32_t wait_count, uint32_t* flags,
                                                         void* descriptor) {
    const VEK_STATUS status = VekTransmitDataAndDescriptorOnQueue(handle, queue, data, length, flags, descriptor);
    if (status != VEK_SUCCESS) return status;
    return _VekDrellWaitTxDone(handle, FramesTx(handle, queue), wait_count, queue);
}

// Splits the data into packets of equal size, copies each into a pool buffer and points
// descriptors at them. Nothing is started: neither the tail nor NextIndex moves until the transmit
// step. On input count is the number of descriptors wanted, and on success it is the number
// filled. Failures leave it unchanged.
VEK_STATUS _VekDrellLoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                uint32_t packet_size, uint32_t* count) {
    VekMaskedDebugPrint(kFramesTrace, "Entering %s\n", __func__);
    // Only whole packets are taken. A total of 1000 with packet size 300 gives 3 packets, and the
    // last 100 bytes are not sent. Size 0 gives no packets instead of a division by zero.
    const uint32_t packets = packet_size != 0 ? total / packet_size : 0;
    if (packets == 0 || count == nullptr || data == nullptr) return 1;
    VEK_DRELL_TX_QUEUE* tx = FramesTx(handle, queue);
    if (tx == nullptr || tx->Ring == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    // A packet longer than a pool buffer would overrun it.
    if (packet_size > handle->TransmitBufferPool.BufferSize) return kFramesTooLong;
    uint32_t free_count = 0;
    if (VekGetTransmitResourceCountOnQueue(handle, queue, &free_count) != VEK_SUCCESS || free_count == 0) {
        return VEK_RESOURCE_UNAVAILABLE;
    }
    // All ones asks for the whole ring. Any other request is cut to the free count, so asking for
    // 10 with 6 free fills 6.
    const uint32_t wanted = *count == 0xFFFFFFFFu ? tx->DescriptorCount : (*count < free_count ? *count : free_count);
    int32_t* entries = static_cast<int32_t*>(VEK_ALLOCATE(sizeof(int32_t) * packets));
    if (entries == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    uint32_t loaded = 0;
    for (; loaded < packets; ++loaded) {
        // Running out of buffers partway is not an error. The packets copied so far go on, and
        // only a first reservation that fails ends the call.
        const int32_t entry = _VekReserveTransmitBuffer(handle, queue);
        VEK_TRANSMIT_BUFFER* buffer = entry < 0 ? nullptr : VekGetTransmitBuffer(handle, static_cast<uint32_t>(entry));
        if (buffer == nullptr) break;
        (void)VekCopyToDma(buffer->VirtualAddress, data + static_cast<size_t>(loaded) * packet_size, packet_size);
        entries[loaded] = entry;
    }
    if (loaded == 0) {
        VekMaskedDebugPrint(kFramesTrace, "Not enough buffers (%d) to transmit any of the requested packets (%d)\n",
                            0, static_cast<int>(packets));
        VEK_FREE(entries);
        return VEK_RESOURCE_UNAVAILABLE;
    }
    if (loaded < packets) {
        VekMaskedDebugPrint(kFramesTrace,
                            "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have assigned buffer will be transmitted\n",
                            static_cast<int>(loaded), static_cast<int>(packets));
    }
    // The done bit is already set in a loaded descriptor. The transmit step clears it as each one
    // is handed over, so that a set bit afterwards signals completion.
    uint32_t command = kFramesDefaultCommand | kFramesDone;
    if (handle->FabricTagEnabled) {
        VekMaskedDebugPrint(kFramesTrace, "Setting FTAG bit in TX descriptor\n");
        command |= kFramesFabricTag;
    }
    // Loading begins at the device's tail, where the next batch will start. The remainder keeps
    // the index inside the ring.
    const uint32_t first = FramesRead(handle, tx->TailRegister) % tx->DescriptorCount;
    for (uint32_t i = 0; i < wanted; ++i) {
        const uint32_t index = (first + i) % tx->DescriptorCount;
        // When more descriptors than packets are wanted, the buffers are used in turn. With 3
        // loaded and 8 wanted, the order is 0, 1, 2, 0, 1, 2, 0, 1.
        const int32_t entry = entries[i % loaded];
        // The reservation covers the first descriptor that uses a buffer. Each further one needs
        // its own reference, because every slot releases its buffer separately, and without it the
        // buffer would return to the pool while other descriptors still point at it.
        if (i >= loaded) (void)_VekAddTransmitBufferReference(handle, static_cast<uint32_t>(entry), queue);
        VekMaskedDebugPrint(kFramesTrace, "Copying buffer offset %d to descriptor index %d for packetsize %d\n",
                            static_cast<int>(i % loaded), static_cast<int>(index), static_cast<int>(packet_size));
        // The slot may still hold the buffer of an earlier frame. It must be released before
        // BufferIndex is overwritten, or the pool would lose track of it.
        FramesRelease(handle, tx, index, queue);
        tx->BufferIndex[index] = entry;
        const uint64_t physical = VekGetTransmitBuffer(handle, static_cast<uint32_t>(entry))->PhysicalAddress;
        const uint32_t words[4] = {static_cast<uint32_t>(physical), static_cast<uint32_t>(physical >> 32), packet_size,
                                   command};
        FramesWriteDescriptor(tx, index, words);
    }
    // Buffers filled for packets no descriptor carries go back to the pool.
    for (uint32_t i = wanted; i < loaded; ++i) {
        int32_t entry = entries[i];
        (void)_VekReleaseTransmitBuffer(handle, &entry, queue);
    }
    VEK_FREE(entries);
    *count = wanted;
    return VEK_SUCCESS;
}

// With a packet pointer it loads the data first and then starts it. With null it starts
// descriptors already in the ring, up to the number available. On success count returns how many
// were started.
VEK_STATUS _VekDrellTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet, uint32_t total,
                                    uint32_t packet_size, uint32_t* count) {
    VekMaskedDebugPrint(kFramesTrace, "Entering %s\n", __func__);
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    VEK_DRELL_TX_QUEUE* tx = FramesTx(handle, queue);
    if (tx == nullptr || tx->Ring == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    if (count == nullptr) return 1;
    if (packet != nullptr) {
        const VEK_STATUS status = VekLoadPackets(handle, queue, packet, total, packet_size, count);
        VekMaskedDebugPrint(kFramesTrace, "Packet Count from VekLoadPackets = %d\n", static_cast<int>(*count));
        if (status != VEK_SUCCESS) return status;
    } else {
        uint32_t available = 0;
        (void)VekGetTransmitDescriptorCountOnQueue(handle, queue, &available);
        if (*count > available) *count = available;
        VekMaskedDebugPrint(kFramesTrace, "TX Packet Count = %d\n", static_cast<int>(*count));
    }
    uint32_t started = *count;
    // One short of the ring is the most that can start. Moving 8 places in a ring of 8 would bring
    // the tail back to where it was, which reads as nothing to send. This matters when a whole
    // ring was loaded.
    if (started >= tx->DescriptorCount) started = tx->DescriptorCount - 1;
    uint32_t index = tx->NextIndex;
    for (uint32_t i = 0; i < started; ++i) {
        uint32_t words[4] = {};
        FramesReadDescriptor(tx, index, words);
        // Clears the old completion mark before the device gets the descriptor. Left set, it would
        // make the waits and the count take an unsent frame as finished.
        words[3] &= ~kFramesDone;
        if (handle->FabricTagEnabled) words[3] |= kFramesFabricTag;
        VekMaskedDebugPrint(kFramesTrace, "Setting TX descriptor to: 0x%08x'%08x (Queue=%4d, Packet=%4d)\n", words[3],
                            words[2], static_cast<int>(queue), static_cast<int>(i));
        FramesWriteDescriptor(tx, index, words);
        // A nonzero DefaultTxMode hands over each descriptor as it is prepared. In mode 0 they
        // stay in the ring until the tail moves.
        if (block->DefaultTxMode != 0) (void)_VekDrellPushTxDescriptor(handle, queue, index, words);
        index = (index + 1) % tx->DescriptorCount;
    }
    tx->NextIndex = index;
    // A single tail write after all descriptors are ready starts the batch together. Writing it
    // earlier would let the device read slots that are not prepared yet.
    if (block->DefaultTxMode == 0) (void)_VekDrellWriteMacRegister32(handle, tx->TailRegister, index);
    *count = started;
    return VEK_SUCCESS;
}

// Selects the queue and makes it usable, allocating its ring on first use and enabling it if it is
// off. The selection is stored before the allocation and stays in place if that fails. The
// returned status is that of the allocation.
VEK_STATUS _VekDrellSetCurrentTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VekMaskedDebugPrint(kFramesTrace, "Entering %s\n", __func__);
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    VEK_DRELL_TX_QUEUE* tx = FramesTx(handle, queue);
    if (tx == nullptr) return 1;
    block->CurrentTxQueue = queue;
    VEK_STATUS status = VEK_SUCCESS;
    if (tx->Ring == nullptr) {
        status = _VekDrellAllocateTransmitResourcesPerQueue(handle, 0xFFFFFFFFu, queue);
        if (status == VEK_SUCCESS) (void)_VekDrellSetupTransmitStructuresPerQueue(handle, queue);
    }
    // The enable bit is added to the value read back, so the other control bits of the queue are
    // kept.
    if (!VekIsQueueEnabled(handle, queue, TRUE)) {
        (void)_VekDrellWriteMacRegister32(handle, DRELL_TXDCTL(queue),
                                          FramesRead(handle, DRELL_TXDCTL(queue)) | DRELL_TXDCTL_ENABLE);
    }
    return status;
}

// Follows the same steps as the transmit version. A queue number out of range is reported here as
// an invalid handle, where the transmit side returns 1.
VEK_STATUS _VekDrellSetCurrentRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VekMaskedDebugPrint(kFramesTrace, "Entering %s\n", __func__);
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    VEK_DRELL_RX_QUEUE* rx = FramesRx(handle, queue);
    if (rx == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    block->CurrentRxQueue = queue;
    VEK_STATUS status = VEK_SUCCESS;
    if (rx->Ring == nullptr) {
        status = _VekDrellAllocateReceiveResourcesPerQueue(handle, 0, queue);
        if (status == VEK_SUCCESS) (void)_VekDrellSetupReceiveStructuresPerQueue(handle, queue);
    }
    if (!VekIsQueueEnabled(handle, queue, FALSE)) {
        (void)_VekDrellWriteMacRegister32(handle, DRELL_RXQCTL(queue),
                                          FramesRead(handle, DRELL_RXQCTL(queue)) | DRELL_RXQCTL_ENABLE);
    }
    return status;
}

// Reads the current queue's record, or asks for queue 0 when there is no interface block.
VEK_STATUS _VekDrellGetTxControlStructure(VEK_ADAPTER_HANDLE handle, void* record) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    return _VekDrellGetTxControlStructureForQueue(handle, block != nullptr ? block->CurrentTxQueue : 0, record);
}

VEK_STATUS _VekDrellGetRxControlStructure(VEK_ADAPTER_HANDLE handle, void* record) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    return _VekDrellGetRxControlStructureForQueue(handle, block != nullptr ? block->CurrentRxQueue : 0, record);
}

// Enabling prepares only the current queue, while disabling stops every transmit queue.
VEK_STATUS _VekDrellSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    VekMaskedDebugPrint(kFramesEntryTrace, "Entering %s (to %s)\n", __func__, enable ? "Enable" : "DISABLE");
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (enable) {
        (void)VekSetCurrentTxQueue(handle, block->CurrentTxQueue);
        (void)_VekDrellWriteMacRegister32(handle, DRELL_DATA_PATH_CONTROL, FramesRead(handle, DRELL_DATA_PATH_CONTROL) | 0x1u);
        return VEK_SUCCESS;
    }
    // The queues are stopped before bit 0 of the data path control is cleared. The read and write
    // back leave the receive bit, 0x10, as it was.
    for (uint32_t q = 0; q < block->TxQueueCount; ++q) (void)_VekDrellDisableQueue(handle, q, TRUE);
    (void)_VekDrellWriteMacRegister32(handle, DRELL_DATA_PATH_CONTROL, FramesRead(handle, DRELL_DATA_PATH_CONTROL) & ~0x1u);
    return VEK_SUCCESS;
}

// Mirrors the transmit unit with bit 0x10, and in addition gives the device its descriptors when
// it enables.
VEK_STATUS _VekDrellSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    VekMaskedDebugPrint(kFramesEntryTrace, "Entering %s (to %s)\n", __func__, enable ? "Enable" : "DISABLE");
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (enable) {
        (void)VekSetCurrentRxQueue(handle, block->CurrentRxQueue);
        (void)_VekDrellWriteMacRegister32(handle, DRELL_DATA_PATH_CONTROL, FramesRead(handle, DRELL_DATA_PATH_CONTROL) | 0x10u);
        VEK_DRELL_RX_QUEUE* rx = FramesRx(handle, block->CurrentRxQueue);
        // The tail goes to the last slot, so with 8 descriptors it is 7. That leaves one slot held
        // back and makes slot 0 the next one software takes. A queue whose ring could not be
        // allocated is skipped.
        if (rx != nullptr && rx->Ring != nullptr) {
            (void)_VekDrellWriteMacRegister32(handle, rx->TailRegister, rx->DescriptorCount - 1);
        }
        return VEK_SUCCESS;
    }
    for (uint32_t q = 0; q < block->RxQueueCount; ++q) (void)_VekDrellDisableQueue(handle, q, FALSE);
    (void)_VekDrellWriteMacRegister32(handle, DRELL_DATA_PATH_CONTROL, FramesRead(handle, DRELL_DATA_PATH_CONTROL) & ~0x10u);
    return VEK_SUCCESS;
}

// Takes the smaller of the largest contiguous allocation and the family limit, since a packet must
// fit both. The result is stored on the handle even when the caller passes no output pointer.
VEK_STATUS _VekDrellCalculateMaxPacketSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    handle->MaximumPacketSize = contiguous < DRELL_MAX_PACKET_SIZE ? contiguous : DRELL_MAX_PACKET_SIZE;
    if (size != nullptr) *size = handle->MaximumPacketSize;
    return VEK_SUCCESS;
}

VEK_STATUS _VekDrellSetMacAddress(VEK_ADAPTER_HANDLE, uint32_t, uint8_t*) { return VEK_NOT_IMPLEMENTED; }

// Returns 0 because nothing is counted here, so the value is no evidence that the statistics work.
uint32_t _VekDrellGetHwStatFailures(VEK_ADAPTER_HANDLE) {
    VekMaskedDebugPrint(kFramesEmptyTrace, "Entering ***EMPTY*** %s\n", __func__);
    return 0;
}

VEK_STATUS _VekDrellSetStoreBadPacket(VEK_ADAPTER_HANDLE, BOOLEAN) {
    VekMaskedDebugPrint(kFramesEmptyTrace, "Entering ***EMPTY*** %s\n", __func__);
    return VEK_NOT_IMPLEMENTED;
}

// The PEP's entry in module 23: eight bytes a PEP after the module's first
// eight. Module 22 keeps module pointers most significant byte first.
VEK_STATUS _VekDrellReadMacAddressFromEeprom(VEK_ADAPTER_HANDLE handle, uint32_t, uint8_t* mac_address) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr || mac_address == nullptr) return VEK_INVALID_PARAMETER;
    // The PEP number is the index into the module, so without it there is no entry to choose.
    if (block->PepNumber == DRELL_PEP_UNKNOWN) {
        VekMaskedDebugPrint(kFramesNvmTrace, "PEP number unknown. MAC address can't be read directly from NVM");
        return kFramesNvmMacFailed;
    }
    uint32_t at = 0;
    VEK_STATUS status = _VekDrellGetFlashModulePointer(handle, static_cast<VEK_FLASH_MODULE>(kFramesMacModule), &at);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFramesNvmTrace, "Failed to get pointer for module %d.\n", static_cast<int>(kFramesMacModule));
        return status;
    }
    uint32_t word = 0;
    if (VekReadFlash32(handle, at, &word) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFramesNvmTrace, "Flash read failed");
        return kFramesNvmMacFailed;
    }
    // Reverses the three low bytes and ignores the top one. A word of 0x00563412 gives the address
    // 0x123456.
    const uint32_t start = (word & 0xFFu) << 16 | (word >> 8 & 0xFFu) << 8 | (word >> 16 & 0xFFu);
    if (start == 0) {
        VekMaskedDebugPrint(kFramesNvmTrace, "Pointer for module %d is empty\n", static_cast<int>(kFramesMacModule));
        return kFramesModuleEmpty;
    }
    // For PEP 2 the offset is 8 * 2 + 8 = 24, so a module at 0x123456 has its entry at 0x12346E.
    // The first word holds the last three address bytes and the second the first three.
    const uint32_t entry = start + 8u * block->PepNumber + 8u;
    uint32_t high = 0, low = 0;
    if (VekReadFlash32(handle, entry, &high) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFramesNvmTrace, "Error while read high part of PEP MAC address");
        return kFramesNvmMacFailed;
    }
    if (VekReadFlash32(handle, entry + 4, &low) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFramesNvmTrace, "Error while read low part of PEP MAC address");
        return kFramesNvmMacFailed;
    }
    // The low byte of the first word and the top byte of the second are unused. With high
    // 0x66554400 and low 0x00332211, the address is 11:22:33:44:55:66.
    mac_address[3] = static_cast<uint8_t>(high >> 8);
    mac_address[4] = static_cast<uint8_t>(high >> 16);
    mac_address[5] = static_cast<uint8_t>(high >> 24);
    mac_address[0] = static_cast<uint8_t>(low);
    mac_address[1] = static_cast<uint8_t>(low >> 8);
    mac_address[2] = static_cast<uint8_t>(low >> 16);
    return VEK_SUCCESS;
}

namespace {

// Pairs each general operation with this family's function. A function added above is reached
// through the handle's function table only if it also has a row here.
constexpr vek_slot_rows::Row<vek_slot_rows::NoFacts> kFrameSlotRows[] = {
    {VEK_SLOT(GetTransmitDescriptorCountOnQueue, _VekDrellGetTransmitDescriptorCountOnQueue)},
    {VEK_SLOT(GetReceiveResourceCountOnQueue, _VekDrellGetReceiveResourceCountOnQueue)},
    {VEK_SLOT(TransmitDescriptorOnQueue, _VekDrellTransmitDescriptorOnQueue)},
    {VEK_SLOT(TransmitDataOnQueueAndConfirm, _VekDrellTransmitDataOnQueueAndConfirm)},
    {VEK_SLOT(TransmitDataAndDescOnQueueAndConfirm, _VekDrellTransmitDataAndDescOnQueueAndConfirm)},
    {VEK_SLOT(LoadPackets, _VekDrellLoadPackets)},
    {VEK_SLOT(TransmitPackets, _VekDrellTransmitPackets)},
    {VEK_SLOT(SetCurrentTxQueue, _VekDrellSetCurrentTxQueue)},
    {VEK_SLOT(SetCurrentRxQueue, _VekDrellSetCurrentRxQueue)},
    {VEK_SLOT(GetTxControlStructure, _VekDrellGetTxControlStructure)},
    {VEK_SLOT(GetRxControlStructure, _VekDrellGetRxControlStructure)},
    {VEK_SLOT(SetTransmitUnit, _VekDrellSetTransmitUnit)},
    {VEK_SLOT(SetReceiveUnit, _VekDrellSetReceiveUnit)},
    {VEK_SLOT(CalculateMaxPacketSize, _VekDrellCalculateMaxPacketSize)},
    {VEK_SLOT(SetMacAddress, _VekDrellSetMacAddress)},
    {VEK_SLOT(GetHwStatFailures, _VekDrellGetHwStatFailures)},
    {VEK_SLOT(SetStoreBadPacket, _VekDrellSetStoreBadPacket)},
    {VEK_SLOT(ReadMacAddressFromEeprom, _VekDrellReadMacAddressFromEeprom)},
};
// Checks the table while compiling, so a table that fails the check stops the build.
static_assert(vek_slot_rows::Sound(kFrameSlotRows));

}  // namespace

// Writes the rows into the handle's function table, so it has to run before these operations are
// called through the handle.
void _VekDrellInitFrameFunctions(VEK_ADAPTER_HANDLE handle) {
    vek_slot_rows::Fill(kFrameSlotRows, vek_slot_rows::NoFacts{}, handle->Functions);
}

}  // extern "C"
