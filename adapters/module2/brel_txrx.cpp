// The single transmit and receive queue of first 10-gigabit adapters: legacy
// 16-byte descriptors in DMA rings (counts rounded up to 8) with one DMA
// buffer of up to 16 KB per descriptor, their allocation and programming,
// and loading, sending, confirming and receiving frames. The queue argument
// is ignored.
#include <cstring>

#include "brel_i.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kTxRxTrace = 0x100;
// The two command words differ only in bit 24. Both leave the low 16 bits clear for the frame
// length and have a non-zero value in bits 20 to 23, which the transmit path tests before it
// copies any data.
constexpr uint32_t kCommandWithReport = 0x9100000;
constexpr uint32_t kCommandPlain = 0x8100000;
// Tested in the status byte for both directions: on transmit it marks a slot as reusable, on
// receive it marks a slot as holding data.
constexpr uint8_t kStatusDone = 0x01;
constexpr uint8_t kStatusEndOfPacket = 0x02;

// A local copy of one 16-byte ring entry: bytes 0 to 7 hold the buffer address and bytes 8 to 11
// the command word. On receive, bytes 8 and 9 are read as the length and byte 12 as the status.
// The fields go through memcpy because the byte array has no alignment guarantee for wider types.
struct Descriptor {
    uint8_t bytes[BREL_DESCRIPTOR_BYTES];
    uint64_t Address() const {
        uint64_t value = 0;
        std::memcpy(&value, bytes, 8);
        return value;
    }
    void SetAddress(uint64_t value) { std::memcpy(bytes, &value, 8); }
    uint32_t Command() const {
        uint32_t value = 0;
        std::memcpy(&value, bytes + 8, 4);
        return value;
    }
    void SetCommand(uint32_t value) { std::memcpy(bytes + 8, &value, 4); }
    // Covers the low half of the command word, low byte first: bytes 0xDC and 0x05 give 0x05DC,
    // which is 1500.
    uint16_t Length() const { return static_cast<uint16_t>(bytes[8] | bytes[9] << 8); }
    uint8_t Status() const { return bytes[12]; }
};

uint8_t* Slot(uint8_t* ring, uint32_t index) { return ring + index * BREL_DESCRIPTOR_BYTES; }

// Takes a snapshot, so later changes by the device don't show in the returned copy; polling code
// has to call this again each time.
Descriptor ReadSlot(uint8_t* ring, uint32_t index) {
    Descriptor descriptor = {};
    VekKtoUMemcpy(descriptor.bytes, Slot(ring, index), BREL_DESCRIPTOR_BYTES);
    return descriptor;
}

void WriteSlot(uint8_t* ring, uint32_t index, const Descriptor& descriptor) {
    VekCopyToDma(Slot(ring, index), descriptor.bytes, BREL_DESCRIPTOR_BYTES);
}

// Both 0 and 0xFFFFFFFF ask for the default count, which is then rounded like any other. For
// example, 100 becomes 107 and, with the low three bits cleared, 104.
uint32_t RoundUpToEight(uint32_t count) {
    if (count == 0 || count == 0xFFFFFFFFu) count = BREL_DEFAULT_DESCRIPTORS;
    return (count + 7) & ~7u;
}

// One ring with its buffers; the transmit and receive control structures
// keep the same fields under their own names.
struct RingParts {
    // The members point into the adapter's control structure, so AllocateRing and FreeRing change
    // the live fields directly and one implementation serves both directions.
    uint64_t* ring_physical;
    uint8_t** ring;
    uint32_t* descriptor_count;
    uint64_t** buffer_physical;
    uint8_t*** buffers;
    // Kept apart from descriptor_count because it is set only once the pointer arrays exist and
    // are zeroed; FreeRing uses it as its loop bound.
    uint32_t* buffer_count;
    const char* adjusted;  // the debug lines of this direction
    const char* allocating_buffers;
};

RingParts TxParts(BREL_TX_CONTROL& c) {
    return {&c.RingPhysical, &c.Ring, &c.DescriptorCount, &c.BufferPhysical, &c.Buffers, &c.BufferCount, "Adjusted TxDescCount %d\n",
            "Allocating TX Buffers\n"};
}

RingParts RxParts(BREL_RX_CONTROL& c) {
    return {&c.RingPhysical, &c.Ring, &c.DescriptorCount, &c.BufferPhysical, &c.Buffers, &c.BufferCount, "Adjusted RxDescCount %d\n",
            "Allocating RX Buffers\n"};
}

// Copes with a partly built ring: null buffer entries are skipped, and each pointer and count is
// reset afterwards, so a second call finds no ring or buffers to release and a later allocation
// starts afresh.
void FreeRing(VEK_ADAPTER_HANDLE handle, const RingParts& parts) {
    if (*parts.ring != nullptr) VEK_FREE_DEVICE_DMA(handle, *parts.ring);
    *parts.ring = nullptr;
    *parts.ring_physical = 0;
    // The individual buffers have to go before the pointer array, which holds the only list of
    // them used here.
    if (*parts.buffers != nullptr) {
        for (uint32_t i = 0; i < *parts.buffer_count; ++i) {
            if ((*parts.buffers)[i] != nullptr) VEK_FREE_DEVICE_DMA(handle, (*parts.buffers)[i]);
            (*parts.buffers)[i] = nullptr;
            if (*parts.buffer_physical != nullptr) (*parts.buffer_physical)[i] = 0;
        }
    }
    VEK_FREE(*parts.buffers);
    VEK_FREE(*parts.buffer_physical);
    *parts.buffers = nullptr;
    *parts.buffer_physical = nullptr;
    *parts.buffer_count = 0;
    *parts.descriptor_count = 0;
}

// Builds the descriptor ring first and then one DMA buffer per descriptor. Parts that already
// exist are kept, so a repeated call with a different count succeeds without resizing; the
// resources must be freed first to change the size.
VEK_STATUS AllocateRing(VEK_ADAPTER_HANDLE handle, const RingParts& parts, uint32_t requested, uint32_t buffer_size) {
    if (*parts.ring == nullptr) {
        *parts.descriptor_count = RoundUpToEight(requested);
        VekMaskedDebugPrint(kTxRxTrace, parts.adjusted, static_cast<int>(*parts.descriptor_count));
        *parts.ring = static_cast<uint8_t*>(VEK_ALLOCATE_DEVICE_DMA(
            handle, *parts.descriptor_count * BREL_DESCRIPTOR_BYTES, BREL_RING_ALIGNMENT, parts.ring_physical));
        if (*parts.ring == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    // Existing buffers are taken as complete, since a failure during their allocation releases
    // them all again.
    if (*parts.buffers != nullptr) return VEK_SUCCESS;
    // Taken from the ring and not from the request, so that buffer i belongs to descriptor i even
    // when the ring was left from an earlier call.
    const uint32_t count = *parts.descriptor_count;
    *parts.buffers = static_cast<uint8_t**>(VEK_ALLOCATE(count * sizeof(uint8_t*)));
    *parts.buffer_physical = static_cast<uint64_t*>(VEK_ALLOCATE(count * sizeof(uint64_t)));
    VekMaskedDebugPrint(kTxRxTrace, "%s", parts.allocating_buffers);
    if (*parts.buffers == nullptr || *parts.buffer_physical == nullptr) {
        FreeRing(handle, parts);
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    // The entries must be null before the count is stored, because FreeRing releases each non-null
    // entry if a later buffer allocation fails.
    std::memset(*parts.buffers, 0, count * sizeof(uint8_t*));
    std::memset(*parts.buffer_physical, 0, count * sizeof(uint64_t));
    *parts.buffer_count = count;
    for (uint32_t i = 0; i < count; ++i) {
        (*parts.buffers)[i] =
            static_cast<uint8_t*>(VEK_ALLOCATE_DEVICE_DMA(handle, buffer_size, 0, &(*parts.buffer_physical)[i]));
        // A failure part way gives back the ring and the buffers obtained so far. If the sixth of
        // eight fails, FreeRing releases five and skips the three null entries.
        if ((*parts.buffers)[i] == nullptr) {
            FreeRing(handle, parts);
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        VekKMemset((*parts.buffers)[i], 0, buffer_size);
    }
    return VEK_SUCCESS;
}

uint32_t ReadRegister(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0;
    VekReadMacRegister32(handle, offset, &value);
    return value;
}

// Reads the register and writes it back with just the enable bits changed, so the other control
// settings survive.
void SetEnable(VEK_ADAPTER_HANDLE handle, uint32_t offset, BOOLEAN enable) {
    const uint32_t value = ReadRegister(handle, offset);
    VekWriteMacRegister32(handle, offset, enable ? value | BREL_ENABLE : value & ~BREL_ENABLE);
}

// Free transmit descriptors from the device's head and tail; an empty ring
// (head = tail) counts them all. With the ring mapped into this process the
// descriptors themselves say which are free.
uint32_t FreeDescriptors(VEK_ADAPTER_HANDLE handle, BREL_TX_CONTROL& tx) {
    // An unallocated ring has nothing free, and leaving here also keeps the scan below away from a
    // null ring.
    if (tx.DescriptorCount == 0) return 0;
    if (VekIsMappingToUserSpaceEnabled()) {
        uint32_t count = 0;
        for (uint32_t i = 0; i < tx.DescriptorCount; ++i) {
            // The scan begins at the next slot to fill and wraps: with 8 descriptors and NextToUse
            // at 6 it visits 6, 7, 0, 1 and so on.
            const uint32_t index = (tx.NextToUse + i) % tx.DescriptorCount;
            const Descriptor d = ReadSlot(tx.Ring, index);
            // A slot is free if its address and command are still zero, as after ring setup, or if
            // its done bit is set. The first slot that is neither ends the count, because frames
            // are queued in ring order and only an unbroken run can be used.
            if ((d.Address() == 0 && d.Command() == 0) || (d.Status() & kStatusDone) != 0) {
                ++count;
                continue;
            }
            VekMaskedDebugPrint(kTxRxTrace, "Desc index %d not clean, TX resources available: %d\n",
                                static_cast<int>(index), static_cast<int>(count));
            break;
        }
        return count;
    }
    const uint32_t head = ReadRegister(handle, BREL_TDH);
    const uint32_t tail = ReadRegister(handle, BREL_TDT);
    // The unsigned subtraction may wrap, and adding the ring size brings it back. With 8
    // descriptors, head 2 and tail 5 give -3 + 8 = 5 free, while head 5 and tail 2 give 3
    // directly.
    uint32_t free = head - tail;
    if (tail >= head) free += tx.DescriptorCount;
    return free;
}

}  // namespace

extern "C" {

// ---- Allocation ------------------------------------------------------------------

VEK_STATUS _VekBrelAllocateTransmitResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t) {
    // The interface block supplies both the control structure and the buffer size, and the same
    // BufferSize is used for transmit and receive.
    VEK_BREL_ADAPTER_INTERFACE* block = BrelInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(kTxRxTrace, "Allocating %d TX resources\n", static_cast<int>(count));
    return AllocateRing(handle, TxParts(block->Tx), count, block->BufferSize);
}

VEK_STATUS _VekBrelAllocateReceiveResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t) {
    VEK_BREL_ADAPTER_INTERFACE* block = BrelInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(kTxRxTrace, "Allocating %d receive resources\n", static_cast<int>(count));
    VekMaskedDebugPrint(kTxRxTrace, "Allocating rx descriptor ring\n");
    return AllocateRing(handle, RxParts(block->Rx), count, block->BufferSize);
}

VEK_STATUS _VekBrelFreeTransmitResources(VEK_ADAPTER_HANDLE handle) {
    VEK_BREL_ADAPTER_INTERFACE* block = BrelInterface(handle);
    // Without an interface block there is no ring to release, so this counts as success, unlike in
    // the allocation calls.
    if (block == nullptr) return VEK_SUCCESS;
    VekMaskedDebugPrint(kTxRxTrace, "Freeing TX Resources\n");
    FreeRing(handle, TxParts(block->Tx));
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelFreeReceiveResources(VEK_ADAPTER_HANDLE handle) {
    VEK_BREL_ADAPTER_INTERFACE* block = BrelInterface(handle);
    if (block == nullptr) return VEK_SUCCESS;
    VekMaskedDebugPrint(kTxRxTrace, "Freeing RX Resources\n");
    FreeRing(handle, RxParts(block->Rx));
    return VEK_SUCCESS;
}

// ---- Programming -----------------------------------------------------------------

void _VekBrelSetupReceiveRing(VEK_ADAPTER_HANDLE handle) {
    // The interface block is used without a test, so it must exist before this is called. Enabling
    // the receiver is a separate step in _VekBrelSetReceiveUnit.
    BREL_RX_CONTROL& rx = BrelInterface(handle)->Rx;
    if (rx.Ring == nullptr || rx.DescriptorCount == 0) return;
    rx.NextToCheck = 0;
    rx.ReadyCount = 0;
    // Each descriptor gets the physical address of its own buffer and zeros elsewhere. The cleared
    // status byte matters, as a leftover done bit would make the receive calls report a frame that
    // never came.
    for (uint32_t i = 0; i < rx.DescriptorCount; ++i) {
        Descriptor d = {};
        d.SetAddress(rx.BufferPhysical != nullptr ? rx.BufferPhysical[i] : 0);
        WriteSlot(rx.Ring, i, d);
    }
    VekWriteMacRegister32(handle, BREL_RDBAL, Low(rx.RingPhysical));
    VekWriteMacRegister32(handle, BREL_RDBAH, High(rx.RingPhysical));
    VekWriteMacRegister32(handle, BREL_RDLEN, rx.DescriptorCount * BREL_DESCRIPTOR_BYTES);
    VekWriteMacRegister32(handle, BREL_RDH, 0);
    // The tail stops one short of a full ring because head equal to tail means that the device has
    // no descriptors. With 8 descriptors it gets 0 to 7 as head and tail, and slot 7 stays in
    // reserve.
    VekWriteMacRegister32(handle, BREL_RDT, rx.DescriptorCount - 1);
}

void _VekBrelSetupTransmitRing(VEK_ADAPTER_HANDLE handle) {
    BREL_TX_CONTROL& tx = BrelInterface(handle)->Tx;
    if (tx.Ring == nullptr || tx.DescriptorCount == 0) return;
    // Zeroed descriptors count as free in the mapped scan of FreeDescriptors. Buffer addresses are
    // not entered here; the transmit and load calls set them for each frame.
    VekKMemset(tx.Ring, 0, tx.DescriptorCount * BREL_DESCRIPTOR_BYTES);
    tx.NextToUse = 0;
    tx.Spare = 0;
    tx.FreeCount = tx.DescriptorCount;
    VekWriteMacRegister32(handle, BREL_TDBAL, Low(tx.RingPhysical));
    VekWriteMacRegister32(handle, BREL_TDBAH, High(tx.RingPhysical));
    VekWriteMacRegister32(handle, BREL_TDLEN, tx.DescriptorCount * BREL_DESCRIPTOR_BYTES);
    VekWriteMacRegister32(handle, BREL_TDH, 0);
    // Equal head and tail leave the ring empty, which matches the FreeCount stored above.
    VekWriteMacRegister32(handle, BREL_TDT, 0);
}

VEK_STATUS _VekBrelSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    SetEnable(handle, BREL_TCTL, enable);
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    SetEnable(handle, BREL_RCTL, enable);
    return VEK_SUCCESS;
}

// ---- Control structures ----------------------------------------------------------

VEK_STATUS _VekBrelGetTxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount) {
    VEK_BREL_ADAPTER_INTERFACE* block = BrelInterface(handle);
    if (block == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    if (amount == nullptr) return VEK_INVALID_PARAMETER;
    *amount = block->Tx.DescriptorCount;
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelGetRxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount) {
    VEK_BREL_ADAPTER_INTERFACE* block = BrelInterface(handle);
    if (block == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    if (amount == nullptr) return VEK_INVALID_PARAMETER;
    *amount = block->Rx.DescriptorCount;
    return VEK_SUCCESS;
}

// Copies the whole structure, so the record needs room for sizeof(BREL_TX_CONTROL). The pointers
// in the copy still refer to the live ring and buffers and become stale once those are freed;
// FreeCount is the last stored value and isn't refreshed here.
VEK_STATUS _VekBrelGetTxControlStructure(VEK_ADAPTER_HANDLE handle, void* record) {
    if (!VEK_HANDLE_VALID(handle) || BrelInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    std::memcpy(record, &BrelInterface(handle)->Tx, sizeof(BREL_TX_CONTROL));
    return VEK_SUCCESS;
}

// As with the transmit copy, the ring and buffer pointers are shared with the adapter, and
// ReadyCount dates from the last count or ring setup.
VEK_STATUS _VekBrelGetRxControlStructure(VEK_ADAPTER_HANDLE handle, void* record) {
    if (!VEK_HANDLE_VALID(handle) || BrelInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    std::memcpy(record, &BrelInterface(handle)->Rx, sizeof(BREL_RX_CONTROL));
    return VEK_SUCCESS;
}

// ---- Counts ----------------------------------------------------------------------

VEK_STATUS _VekBrelGetTransmitResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t, uint32_t* count) {
    if (!VEK_HANDLE_VALID(handle) || BrelInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    BREL_TX_CONTROL& tx = BrelInterface(handle)->Tx;
    // Stored as well as returned, so a later copy of the control structure shows the same number.
    tx.FreeCount = FreeDescriptors(handle, tx);
    *count = tx.FreeCount;
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t, uint32_t* count) {
    if (!VEK_HANDLE_VALID(handle) || BrelInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    BREL_RX_CONTROL& rx = BrelInterface(handle)->Rx;
    uint32_t ready = 0;
    // Counts the unbroken run of done descriptors from the next one to read. With done bits in
    // slots 0, 1 and 3 and NextToCheck at 0 the result is 2. An unallocated ring skips the loop,
    // which also avoids the division by zero. Nothing is consumed.
    for (uint32_t i = 0; i < rx.DescriptorCount; ++i) {
        if ((ReadSlot(rx.Ring, (rx.NextToCheck + i) % rx.DescriptorCount).Status() & kStatusDone) == 0) break;
        ++ready;
    }
    rx.ReadyCount = ready;
    *count = ready;
    return VEK_SUCCESS;
}

// ---- Transmit --------------------------------------------------------------------

// Queues one descriptor; with data, the frame goes into the buffer of the
// descriptor and its length into the command word. A frame longer than the
// buffer is refused before anything is copied.
VEK_STATUS _VekBrelTransmitDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t, uint8_t* packet,
                                                    uint32_t packet_size, uint32_t*, void* descriptor) {
    if (!VEK_HANDLE_VALID(handle) || BrelInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (descriptor == nullptr) return VEK_INVALID_PARAMETER;
    VEK_BREL_ADAPTER_INTERFACE* block = BrelInterface(handle);
    BREL_TX_CONTROL& tx = block->Tx;
    tx.FreeCount = FreeDescriptors(handle, tx);
    // A frame is accepted with three free descriptors but not with two, so the tail can't catch up
    // with the head, which would make a full ring look empty.
    if (tx.FreeCount <= 2 || tx.Buffers == nullptr || tx.Buffers[tx.NextToUse] == nullptr) {
        return VEK_RESOURCE_UNAVAILABLE;
    }
    // The address and length are filled into a local copy, so the caller's descriptor stays
    // unchanged and can be used again.
    Descriptor d = {};
    std::memcpy(d.bytes, descriptor, sizeof(d.bytes));
    // With bits 20 to 23 zero, or without a packet, the descriptor is queued exactly as the caller
    // built it and the slot's buffer is left alone.
    if (((d.Command() >> 20) & 0xF) != 0 && packet != nullptr) {
        if (packet_size > block->BufferSize) return VEK_BREL_PACKET_TOO_LARGE;
        VekCopyToDma(tx.Buffers[tx.NextToUse], packet, packet_size);
        d.SetAddress(tx.BufferPhysical[tx.NextToUse]);
        // The length is added to the low bits, so the caller must leave them zero. A 64-byte frame
        // turns 0x9100000 into 0x9100040.
        d.SetCommand(d.Command() + packet_size);
    }
    // The descriptor must be in the ring before the tail register moves, because that write hands
    // the slot to the device.
    WriteSlot(tx.Ring, tx.NextToUse, d);
    tx.NextToUse = (tx.NextToUse + 1) % tx.DescriptorCount;
    VekWriteMacRegister32(handle, BREL_TDT, tx.NextToUse);
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelTransmitDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor) {
    // The null packet makes the shared routine skip the data copy.
    return _VekBrelTransmitDataAndDescriptorOnQueue(handle, queue, nullptr, 0, nullptr, descriptor);
}

VEK_STATUS _VekBrelTransmitDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet,
                                       uint32_t packet_size, uint32_t* flags) {
    Descriptor d = {};
    // Null flags, or flags with bit 0 set, select the command with report. The flags are read only
    // here; the routine called next ignores them.
    d.SetCommand(flags == nullptr || (*flags & 1) != 0 ? kCommandWithReport : kCommandPlain);
    return _VekBrelTransmitDataAndDescriptorOnQueue(handle, queue, packet, packet_size, flags, d.bytes);
}

VEK_STATUS _VekBrelTransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet,
                                                 uint32_t packet_size, uint32_t poll_count, uint32_t* flags) {
    // Queuing errors come back unchanged. Success also proves that the ring has descriptors, which
    // the modulo below relies on.
    const VEK_STATUS status = _VekBrelTransmitDataOnQueue(handle, queue, packet, packet_size, flags);
    if (status != VEK_SUCCESS) return status;
    BREL_TX_CONTROL& tx = BrelInterface(handle)->Tx;
    // NextToUse has already moved on, so this steps back one slot. Adding the count first avoids
    // going below zero: with 8 descriptors and NextToUse at 0 the result is 7.
    const uint32_t written = (tx.NextToUse + tx.DescriptorCount - 1) % tx.DescriptorCount;
    // Waits about one microsecond per poll, so poll_count roughly sets the time limit. With 0 the
    // status is never read and the call reports a timeout; in either case the frame stays queued.
    for (uint32_t poll = 0; poll < poll_count; ++poll) {
        if ((ReadSlot(tx.Ring, written).Status() & kStatusDone) != 0) return VEK_SUCCESS;
        VekDelayMicroseconds(1);
    }
    return VEK_BREL_TRANSMIT_TIMED_OUT;
}

// Fills descriptors from the tail on without moving it; the data repeats
// when it runs out. A packet size beyond the buffer is refused first.
VEK_STATUS _VekBrelLoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t, uint8_t* data, uint32_t data_length,
                               uint32_t packet_size, uint32_t* count) {
    VEK_BREL_ADAPTER_INTERFACE* block = BrelInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (data == nullptr || count == nullptr || data_length == 0) return VEK_INVALID_PARAMETER;
    // A packet larger than the data is refused too, so a copy that restarts at offset 0 always
    // stays within the data.
    if (packet_size > block->BufferSize || packet_size > data_length) return VEK_BREL_PACKET_TOO_LARGE;
    BREL_TX_CONTROL& tx = block->Tx;
    tx.FreeCount = FreeDescriptors(handle, tx);
    *count = *count < tx.FreeCount ? *count : tx.FreeCount;
    // Starts at the tail register because _VekBrelTransmitPackets later advances from that same
    // position.
    uint32_t index = ReadRegister(handle, BREL_TDT);
    uint32_t offset = 0;
    for (uint32_t packet = 0; packet < *count && packet < tx.DescriptorCount; ++packet) {
        // Only whole packets are taken. With 1000 bytes of data and a packet size of 400 the
        // offsets run 0, 400, 0, 400, and the last 200 bytes are not used.
        if (offset + packet_size > data_length) offset = 0;
        VekCopyToDma(tx.Buffers[index], data + offset, packet_size);
        Descriptor d = {};
        d.SetAddress(tx.BufferPhysical[index]);
        d.SetCommand(packet_size | kCommandWithReport);
        WriteSlot(tx.Ring, index, d);
        index = (index + 1) % tx.DescriptorCount;
        offset += packet_size;
    }
    return VEK_SUCCESS;
}

// Loads packets when data is given and then moves the tail past them. With null data it sends
// descriptors that were filled beforehand, for example by _VekBrelLoadPackets.
VEK_STATUS _VekBrelTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t data_length,
                                   uint32_t packet_size, uint32_t* count) {
    VEK_BREL_ADAPTER_INTERFACE* block = BrelInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    BREL_TX_CONTROL& tx = block->Tx;
    // Must come before the modulo below, which would otherwise divide by zero.
    if (tx.DescriptorCount == 0) return VEK_RESOURCE_UNAVAILABLE;
    if (data != nullptr) {
        const VEK_STATUS status = VekLoadPackets(handle, queue, data, data_length, packet_size, count);
        VekMaskedDebugPrint(kTxRxTrace, "Packet Count from VekLoadPackets = %d\n", static_cast<int>(*count));
        if (status != VEK_SUCCESS) return status;
    } else {
        tx.FreeCount = FreeDescriptors(handle, tx);
        *count = *count < tx.FreeCount ? *count : tx.FreeCount;
    }
    // Advancing by the full ring would put the tail back where it was and send nothing: with 8
    // descriptors and tail 3, (3 + 8) % 8 is 3 again. One fewer gives 2, and the caller sees the
    // reduced count.
    if (*count == tx.DescriptorCount) *count -= 1;
    const uint32_t tail = (ReadRegister(handle, BREL_TDT) + *count) % tx.DescriptorCount;
    // Kept equal to the tail register so that the single-frame calls go on with the slot after
    // this batch.
    tx.NextToUse = tail;
    VekWriteMacRegister32(handle, BREL_TDT, tail);
    return VEK_SUCCESS;
}

// ---- Receive ---------------------------------------------------------------------

VEK_STATUS _VekBrelReceiveDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t, uint8_t* buffer,
                                                   uint32_t* length, uint32_t* end_of_packet, void* descriptor) {
    if (!VEK_HANDLE_VALID(handle) || BrelInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    BREL_RX_CONTROL& rx = BrelInterface(handle)->Rx;
    if (rx.Ring == nullptr || rx.DescriptorCount == 0) return VEK_RESOURCE_UNAVAILABLE;
    Descriptor d = ReadSlot(rx.Ring, rx.NextToCheck);
    if (end_of_packet != nullptr) *end_of_packet = (d.Status() & kStatusEndOfPacket) != 0 ? 1 : 0;
    VEK_STATUS status = VEK_RESOURCE_UNAVAILABLE;
    if ((d.Status() & kStatusDone) != 0) {
        // Without a buffer, or with a length of 0, the data is dropped, yet the descriptor is
        // still consumed and the call succeeds.
        if (buffer != nullptr && length != nullptr && *length != 0) {
            VekMaskedDebugPrint(kTxRxTrace, "Packet length: %d\n", d.Length());
            // The copy is limited to the caller's space. A 1500-byte frame read with a length of
            // 1000 gives 1000 bytes, and the rest can't be fetched later because the slot is
            // recycled below.
            const uint32_t copied = d.Length() < *length ? d.Length() : *length;
            VekKtoUMemcpy(buffer, rx.Buffers[rx.NextToCheck], copied);
            *length = copied;
        }
        Descriptor cleared = d;
        // Clears length and status but keeps the buffer address, so the slot can take another
        // frame. The original stays in d for the caller.
        std::memset(cleared.bytes + 8, 0, 8);
        WriteSlot(rx.Ring, rx.NextToCheck, cleared);
        // Returns the slot just emptied to the device, so it must follow the data copy and the
        // cleared descriptor. The tail stays one behind NextToCheck: after setup with 8
        // descriptors they are 7 and 0, and after one frame 0 and 1.
        VekWriteMacRegister32(handle, BREL_RDT, rx.NextToCheck);
        rx.NextToCheck = (rx.NextToCheck + 1) % rx.DescriptorCount;
        status = VEK_SUCCESS;
    }
    // Filled in even when nothing was ready, so the caller must check the returned status before
    // using the contents.
    if (descriptor != nullptr) std::memcpy(descriptor, d.bytes, sizeof(d.bytes));
    return status;
}

VEK_STATUS _VekBrelReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* length,
                                      uint32_t* end_of_packet) {
    return _VekBrelReceiveDataAndDescriptorOnQueue(handle, queue, buffer, length, end_of_packet, nullptr);
}

}  // extern "C"
