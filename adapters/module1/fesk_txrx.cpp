// Fast-ethernet transmit and receive: the command-block ring (which carries
// frames and the other commands alike), the ring of receive frame
// descriptors that hold their frame data, the command and receive unit
// switches, reclaiming finished blocks, giving descriptors back and
// restarting the receive unit after it ran out of them, and the statistics
// dump.
#include <cstring>

#include "fesk_i.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kAllocationTrace = 0x200000;
constexpr VEK_DEBUG_PRINT_MASK kReceiveTrace = 0x10;

// Both 0 and 0xFFFFFFFF mean the caller has no preference, so 0 gives the fallback while 64 stays
// 64. Ring sizes pass through here before any memory is sized from them, which keeps a zero count
// away from the modulo in the ring loops.
uint32_t CountOrDefault(uint32_t count, uint32_t fallback) {
    return count == 0 || count == 0xFFFFFFFFu ? fallback : count;
}

// A DMA block copied in and out through the kernel-side copies.
struct Scratch {
    // The constructor cannot report a failed allocation, so data may be null afterwards. Test it
    // before the first use, as the functions below do. The destructor releases the buffer on each
    // return path.
    explicit Scratch(uint32_t size) : data(static_cast<uint8_t*>(VEK_ALLOCATE(size))) {}
    ~Scratch() { VEK_FREE(data); }
    uint8_t* data;
};

// The masked value is a state to be compared whole with the FESK_RU_ constants, not a set of bits
// to test one by one.
uint16_t RuStatus(VEK_ADAPTER_HANDLE handle) {
    uint16_t status = 0;
    VekReadMacRegister16(handle, FESK_CSR_STATUS, &status);
    return status & FESK_RU_STATUS_MASK;
}

// An empty command block keeping its link.
void ClearBlock(uint8_t* image, uint32_t link) {
    // Clearing the whole image also drops the old status word, including the completion bit that
    // reclaiming and confirming look for. The link has to come in as a parameter because this
    // wipes any link the image held.
    std::memset(image, 0, FESK_CB_SIZE);
    FeskPut32(image, 4, link);
    FeskPut32(image, 8, FESK_NO_BUFFER_DESCRIPTOR);
}

// A free descriptor: end of list until the next one is given back.
void ClearRfd(uint8_t* image, uint32_t link, bool end_of_list) {
    std::memset(image, 0, FESK_RFD_SIZE);
    // Offset 2 is the command word. The end-of-list bit there is what makes the receive unit stop
    // at this descriptor instead of following its link.
    FeskPut16(image, 2, end_of_list ? FESK_COMMAND_END_OF_LIST : 0);
    FeskPut32(image, 4, link);
    FeskPut32(image, 8, FESK_NO_BUFFER_DESCRIPTOR);
    // Offset 14 tells the device how much room the descriptor has for data. The actual count at
    // offset 12 stays zero from the memset until a frame arrives.
    FeskPut16(image, 14, FESK_RFD_DATA_SIZE);
}

}  // namespace

extern "C" {

// ---- Rings -----------------------------------------------------------------------

VEK_STATUS _VekFeskFreeTransmitResources(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) {
        VekMaskedDebugPrint(kReleaseTrace, "_VekFeskFreeTransmitResources: Handle is not valid\n");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || block->TransmitRing == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    for (uint32_t i = 0; i < block->TransmitCount; ++i) {
        FESK_CB_RECORD& record = block->TransmitRing[i];
        // A ring whose allocation failed halfway has records with no block yet, so the pointer is
        // tested before the DMA memory is released.
        if (record.Block != nullptr) VEK_FREE_DEVICE_DMA(handle, record.Block);
        VEK_FREE(record.HostBuffer);
    }
    VekMaskedDebugPrint(kAllocationTrace, "_VekFeskFreeTransmitResources: freeing virtual memory.\n");
    VEK_FREE(block->TransmitRing);
    block->TransmitRing = nullptr;
    block->TransmitCount = 0;
    // Null ring pointers are how the counting, loading and sending functions recognise that there
    // is no ring, so they must be cleared together with it.
    block->CbToSend = nullptr;
    block->CbToCleanUp = nullptr;
    return VEK_RESOURCE_ALLOCATION_FAILED;
}

VEK_STATUS _VekFeskFreeReceiveResources(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) {
        VekMaskedDebugPrint(kReleaseTrace, "_VekFeskFreeReceiveResources: Handle is not valid\n");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || block->ReceiveRing == nullptr) return VEK_SUCCESS;
    for (uint32_t i = 0; i < block->ReceiveCount; ++i) {
        if (block->ReceiveRing[i].Rfd != nullptr) VEK_FREE_DEVICE_DMA(handle, block->ReceiveRing[i].Rfd);
    }
    VekMaskedDebugPrint(kAllocationTrace, "_VekFeskFreeReceiveResources: freeing virtual memory.\n");
    VEK_FREE(block->ReceiveRing);
    block->ReceiveRing = nullptr;
    block->ReceiveCount = 0;
    // The receive functions test ReceiveNext rather than ReceiveRing, so leaving it set would let
    // them follow a pointer into freed records.
    block->ReceiveNext = nullptr;
    return VEK_SUCCESS;
}

// Builds the host side of the ring: records joined in a circle, a DMA block for each and a host
// buffer for packets loaded ahead of sending. The link fields inside the DMA blocks are still zero
// afterwards; _VekFeskSetupTransmitStructures has to write them before the device can follow the
// ring.
VEK_STATUS _VekFeskAllocateTransmitResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // An existing ring is released first, so calling this again replaces the ring, and record
    // pointers taken from the old one become invalid.
    if (block->TransmitRing != nullptr) (void)_VekFeskFreeTransmitResources(handle);
    count = CountOrDefault(count, FESK_DEFAULT_CB_COUNT);
    block->CbToSend = nullptr;
    block->CbToCleanUp = nullptr;
    block->TransmitRing = static_cast<FESK_CB_RECORD*>(VEK_ALLOCATE(count * sizeof(FESK_CB_RECORD)));
    if (block->TransmitRing == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // Zeroed records and the count set just below let _VekFeskFreeTransmitResources clean up a
    // partly built ring: it walks the full count and finds null in the records not reached yet.
    std::memset(block->TransmitRing, 0, count * sizeof(FESK_CB_RECORD));
    block->TransmitCount = count;
    VekMaskedDebugPrint(kAllocationTrace, "Allocating %d command block descriptors\n", static_cast<int>(count));
    for (uint32_t i = 0; i < count; ++i) {
        FESK_CB_RECORD& record = block->TransmitRing[i];
        // The modulo closes the circle. With 4 records, record 3 gets (3 + 1) % 4 = 0 as its next
        // and record 0 gets (0 + 4 - 1) % 4 = 3 as its previous; adding count before subtracting
        // keeps the unsigned value from wrapping.
        record.Next = &block->TransmitRing[(i + 1) % count];
        record.Previous = &block->TransmitRing[(i + count - 1) % count];
        record.Block = static_cast<uint8_t*>(VEK_ALLOCATE_DEVICE_DMA(handle, FESK_CB_SIZE, FESK_DMA_ALIGNMENT,
                                                                     &record.Physical));
        record.HostBuffer = static_cast<uint8_t*>(VEK_ALLOCATE(FESK_CB_SIZE));
        if (record.Block == nullptr || record.HostBuffer == nullptr) {
            (void)_VekFeskFreeTransmitResources(handle);
            VekMaskedDebugPrint(kAllocationTrace, "CB resource allocation failed.\n");
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        VekKMemset(record.Block, 0, FESK_CB_SIZE);
    }
    // Equal pointers mean that no block is waiting to be cleaned up. The free count relies on this
    // reading of equality.
    block->CbToSend = block->TransmitRing;
    block->CbToCleanUp = block->TransmitRing;
    VekMaskedDebugPrint(kAllocationTrace, "CB descriptor ring at physical addr: 0x%08X'%08X\n",
                        High(block->TransmitRing->Physical), Low(block->TransmitRing->Physical));
    return VEK_SUCCESS;
}

// Works like the transmit allocation, but frame data lives inside the descriptor, so there is no
// separate host buffer. Links and the end-of-list mark are written later by
// _VekFeskSetupReceiveStructures.
VEK_STATUS _VekFeskAllocateReceiveResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (block->ReceiveRing != nullptr) (void)_VekFeskFreeReceiveResources(handle);
    count = CountOrDefault(count, FESK_DEFAULT_RFD_COUNT);
    VekMaskedDebugPrint(kAllocationTrace, "Allocating %d receive resources\n", static_cast<int>(count));
    block->ReceiveRing = static_cast<FESK_RFD_RECORD*>(VEK_ALLOCATE(count * sizeof(FESK_RFD_RECORD)));
    if (block->ReceiveRing == nullptr) {
        VekMaskedDebugPrint(kAllocationTrace, "RX resource allocation failed.\n");
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    // As on the transmit side, zeroing and setting the count come before the loop so that a
    // failure partway can be undone by the ordinary free function.
    std::memset(block->ReceiveRing, 0, count * sizeof(FESK_RFD_RECORD));
    block->ReceiveCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        FESK_RFD_RECORD& record = block->ReceiveRing[i];
        record.Next = &block->ReceiveRing[(i + 1) % count];
        record.Previous = &block->ReceiveRing[(i + count - 1) % count];
        record.Rfd = static_cast<uint8_t*>(VEK_ALLOCATE_DEVICE_DMA(handle, FESK_RFD_SIZE, FESK_DMA_ALIGNMENT,
                                                                   &record.Physical));
        if (record.Rfd == nullptr) {
            (void)_VekFeskFreeReceiveResources(handle);
            VekMaskedDebugPrint(kAllocationTrace, "RX resource allocation failed.\n");
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        VekKMemset(record.Rfd, 0, FESK_RFD_SIZE);
    }
    block->ReceiveNext = block->ReceiveRing;
    VekMaskedDebugPrint(kAllocationTrace, "RX descriptor ring at physical addr: 0x%08X'%08X\n",
                        High(block->ReceiveRing->Physical), Low(block->ReceiveRing->Physical));
    return VEK_SUCCESS;
}

void _VekFeskDumpTransmitRing(VEK_ADAPTER_HANDLE handle) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    // The mask is tested up front so that with tracing off the ring is not read back from DMA
    // memory record by record.
    if (block == nullptr || (VekGetDebugPrintMask() & kLoopTrace) == 0) return;
    VekMaskedDebugPrint(kLoopTrace, "Tx pointers: CbToSend=%8p, CbToCleanUp=%8p\n",
                        static_cast<void*>(block->CbToSend), static_cast<void*>(block->CbToCleanUp));
    Scratch image(FESK_CB_SIZE);
    if (image.data == nullptr) return;
    for (uint32_t i = 0; i < block->TransmitCount; ++i) {
        FESK_CB_RECORD& record = block->TransmitRing[i];
        if (record.HostBuffer == nullptr) VekMaskedDebugPrint(kLoopTrace, "No memory for CB\n");
        // The first 8 bytes are enough for the trace: status at 0, command at 2 and link at 4.
        VekKtoUMemcpy(image.data, record.Block, 8);
        VekMaskedDebugPrint(kLoopTrace, "Tx-%02i) Stat=%04x Cmd=%04x Link=%08x Cur=%8p Next=%8p, Phys=%08x\n",
                            static_cast<int>(i), FeskGet16(image.data, 0), FeskGet16(image.data, 2),
                            FeskGet32(image.data, 4), static_cast<void*>(&record), static_cast<void*>(record.Next),
                            Low(record.Physical));
    }
}

void _VekFeskDumpReceiveRing(VEK_ADAPTER_HANDLE handle) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || (VekGetDebugPrintMask() & kLoopTrace) == 0) return;
    if (block->ReceiveNext == nullptr) {
        VekMaskedDebugPrint(kLoopTrace, "Rx pointer is NULL\n");
        return;
    }
    VekMaskedDebugPrint(kLoopTrace, "Rx pointers: RxToProcess=%8p\n", static_cast<void*>(block->ReceiveNext));
    uint8_t header[8];
    for (uint32_t i = 0; i < block->ReceiveCount; ++i) {
        FESK_RFD_RECORD& record = block->ReceiveRing[i];
        if (record.Rfd == nullptr) {
            VekMaskedDebugPrint(kLoopTrace, "Current = NULL\n");
            continue;
        }
        VekKtoUMemcpy(header, record.Rfd, sizeof(header));
        VekMaskedDebugPrint(kLoopTrace, "Rx-%02i) Stat=%04x Cmd=%04x Link=%08x Cur=%8p Next=%8p, Phys=%08x\n",
                            static_cast<int>(i), FeskGet16(header, 0), FeskGet16(header, 2), FeskGet32(header, 4),
                            static_cast<void*>(&record), static_cast<void*>(record.Next), Low(record.Physical));
    }
}

// Puts the ring into its empty starting state. Both pointers go back to the first record, so
// blocks still in flight would be forgotten. Host buffers and loaded lengths are left alone.
void _VekFeskSetupTransmitStructures(VEK_ADAPTER_HANDLE handle) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || block->TransmitRing == nullptr) return;
    Scratch image(FESK_CB_SIZE);
    if (image.data == nullptr) return;
    for (uint32_t i = 0; i < block->TransmitCount; ++i) {
        FESK_CB_RECORD& record = block->TransmitRing[i];
        // The device follows physical addresses, so the link is the next record's physical address
        // cut to the 32 bits the field holds. The last record links to the first, which makes the
        // device's ring a circle like the host's.
        ClearBlock(image.data, static_cast<uint32_t>(record.Next->Physical));
        FeskPut16(image.data, 12, 0x8000);
        VekCopyToDma(record.Block, image.data, FESK_CB_SIZE);
        record.FrameLength = 0;
    }
    block->CbToSend = block->TransmitRing;
    block->CbToCleanUp = block->TransmitRing;
    _VekFeskDumpTransmitRing(handle);
}

void _VekFeskSetupReceiveStructures(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kReceiveTrace, "Entering _VekFeskSetupReceiveStructures\n");
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || block->ReceiveRing == nullptr) return;
    Scratch image(FESK_RFD_SIZE);
    if (image.data == nullptr) return;
    for (uint32_t i = 0; i < block->ReceiveCount; ++i) {
        FESK_RFD_RECORD& record = block->ReceiveRing[i];
        // The last descriptor alone gets the end-of-list bit. Its link still points to the first
        // one, so the circle is already in place when the mark moves on as descriptors are given
        // back.
        ClearRfd(image.data, static_cast<uint32_t>(record.Next->Physical), i + 1 == block->ReceiveCount);
        VekCopyToDma(record.Rfd, image.data, FESK_RFD_SIZE);
    }
    // _VekFeskSetReceiveUnit starts the device at the first descriptor, so software has to start
    // reading there as well or the two would be out of step.
    block->ReceiveNext = block->ReceiveRing;
    _VekFeskDumpReceiveRing(handle);
}

// ---- The units -------------------------------------------------------------------

VEK_STATUS _VekFeskSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_SUCCESS;
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr) return VEK_SUCCESS;
    if (enable == TRUE && block->CommandUnitStarted == 0) {
        if (block->AdapterStarted == 0) VekMaskedDebugPrint(kInitTrace, "_VekFeskSetTransmitUnit: WARNING!!! AdapterStarted is FALSE!\n");
        VekMaskedDebugPrint(kInitTrace, "Enabling the command unit!\n");
        return _VekFeskIssueFirstCb(handle);
    }
    if (enable == FALSE && block->CommandUnitStarted != 0) {
        VekMaskedDebugPrint(kInitTrace, "Disabling the command unit!\n");
        const VEK_STATUS status = _VekFeskExecuteCb(handle, nullptr, 0, _VekFeskDisableCommandUnit);
        // The flag is cleared whatever the disable command returned. From then on
        // _VekFeskTransmitDataOnQueue refuses frames until the unit is enabled again.
        block->CommandUnitStarted = 0;
        return status;
    }
    return VEK_SUCCESS;
}

// Switches the receive unit by direct register commands and reads the state back after a pause, so
// the flag changes when the hardware shows the new state and not merely because a command was
// issued.
VEK_STATUS _VekFeskSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || block->ReceiveRing == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (enable == TRUE && block->ReceiveUnitStarted == 0) {
        VekMaskedDebugPrint(kInitTrace, "Enabling the receive unit\n");
        const VEK_STATUS status =
            _VekFeskIssueCsrCommand(handle, FESK_RU_START, static_cast<uint32_t>(block->ReceiveRing->Physical));
        // The unit needs time to act on the command; reading the status at once could still show
        // the old state.
        VekDelayMilliseconds(10);
        const uint16_t ru = RuStatus(handle);
        // Returning before the flag is set leaves the unit recorded as stopped, so a later enable
        // request tries again.
        if (ru != FESK_RU_READY) {
            VekMaskedDebugPrint(kInitTrace, "RU did not start RuStatus = %02X\n", ru);
            return VEK_ADAPTER_START_REQUIRED;
        }
        block->ReceiveUnitStarted = 1;
        return status;
    }
    if (enable == FALSE && block->ReceiveUnitStarted != 0) {
        VekMaskedDebugPrint(kInitTrace, "Stopping the receive unit\n");
        const VEK_STATUS status = _VekFeskIssueCsrCommand(handle, FESK_RU_ABORT, 0);
        VekDelayMilliseconds(10);
        // A unit that still reports ready keeps its started flag, so the stop can be requested
        // again.
        if (RuStatus(handle) == FESK_RU_READY) {
            VekMaskedDebugPrint(kInitTrace, "RU did not stop\n");
            return VEK_ADAPTER_START_REQUIRED;
        }
        block->ReceiveUnitStarted = 0;
        return status;
    }
    return VEK_INVALID_ADAPTER_HANDLE;
}

// ---- Transmit --------------------------------------------------------------------

VEK_STATUS _VekFeskTransmitFrame(VEK_ADAPTER_HANDLE, FESK_CB_RECORD* record, uint8_t* image, const void* parameter,
                                 uint32_t length) {
    // An oversized frame is cut to FESK_MAX_FRAME so that the copy stays within bounds, and the
    // caller learns of the cut from VEK_FESK_PACKET_TOO_LARGE at the end.
    const uint32_t copied = length > FESK_MAX_FRAME ? FESK_MAX_FRAME : length;
    std::memcpy(image + 16, parameter, copied);
    FeskPut16(image, 2, FESK_CB_TRANSMIT);
    FeskPut32(image, 8, FESK_NO_BUFFER_DESCRIPTOR);
    // The length shares its word with the flag in bit 15: a 60-byte frame gives 0x003C | 0x8000 =
    // 0x803C. The byte at 14 then gets 60 / 8 = 7.
    FeskPut16(image, 12, static_cast<uint16_t>(copied | 0x8000));
    image[14] = static_cast<uint8_t>(copied / 8);
    image[15] = 1;
    // Kept on the host side because reclaiming adds it to the transmitted byte total once the
    // device has completed the block.
    record->FrameLength = copied;
    return length > FESK_MAX_FRAME ? VEK_FESK_PACKET_TOO_LARGE : VEK_SUCCESS;
}

VEK_STATUS _VekFeskTransmitDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t, uint8_t* packet, uint32_t packet_size,
                                       uint32_t*) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    // The command unit has to be running first, which _VekFeskSetTransmitUnit arranges; without it
    // nothing would process the block.
    if (block == nullptr || block->CommandUnitStarted == 0) {
        VekMaskedDebugPrint(kLoopTrace, "_VekFeskTransmitData: VEK_ADAPTER_START_REQUIRED!!!\n");
        return VEK_ADAPTER_START_REQUIRED;
    }
    if (packet == nullptr) return VEK_INVALID_PARAMETER;
    return _VekFeskExecuteCb(handle, packet, packet_size, _VekFeskTransmitFrame);
}

VEK_STATUS _VekFeskTransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet,
                                                 uint32_t packet_size, uint32_t poll_count,
                                                 uint32_t* descriptor_status) {
    const VEK_STATUS status = _VekFeskTransmitDataOnQueue(handle, queue, packet, packet_size, descriptor_status);
    if (status != VEK_SUCCESS) return status;
    // A successful send has moved CbToSend on by one, so the block just filled is the one before
    // it. This holds while no other send on the same adapter comes in between.
    FESK_CB_RECORD* sent = FeskInterface(handle)->CbToSend->Previous;
    uint8_t header[2];
    // Polls the status word up to poll_count times, about a microsecond apart. A poll_count of 0
    // reports a timeout without looking, although the frame has been queued. A timeout does not
    // take the frame back.
    for (uint32_t i = 0; i < poll_count; ++i) {
        VekKtoUMemcpy(header, sent->Block, sizeof(header));
        if ((FeskGet16(header, 0) & FESK_STATUS_COMPLETE) != 0) return status;
        VekDelayMicroseconds(1);
    }
    return VEK_FESK_TRANSMIT_TIMED_OUT;
}

// Finished blocks up to the newest one the device completed are reclaimed;
// the free count is what remains between the block to send and the block to
// clean up.
VEK_STATUS _VekFeskGetTransmitResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t, uint32_t* count) {
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || block->CbToSend == nullptr) {
        *count = 0;
        return VEK_SUCCESS;
    }
    Scratch image(FESK_CB_SIZE);
    if (image.data == nullptr) {
        VekMaskedDebugPrint(kAllocationFailure, "_VekFeskGetTransmitResourceCountOnQueue: Memory allocation failed\n");
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    FESK_CB_RECORD* newest = nullptr;
    // Walks backwards from the newest queued block, so the first completed one found is the
    // latest. If nothing is queued the pointers are equal and the loop does not run.
    for (FESK_CB_RECORD* record = block->CbToSend; record != block->CbToCleanUp;) {
        record = record->Previous;
        uint8_t header[2];
        VekKtoUMemcpy(header, record->Block, sizeof(header));
        if ((FeskGet16(header, 0) & FESK_STATUS_COMPLETE) != 0) {
            newest = record;
            break;
        }
    }
    if (newest != nullptr) {
        // Reclaiming stops in front of the newest completed block, which stays in the ring until a
        // later one completes. With 8 blocks, clean-up at 0, sending at 3, and 0 and 1 complete,
        // newest is 1, so block 0 is cleared and clean-up moves to 1.
        while (block->CbToCleanUp != newest) {
            FESK_CB_RECORD* record = block->CbToCleanUp;
            VekKtoUMemcpy(image.data, record->Block, FESK_CB_SIZE);
            // Completion is checked again per block, so a block passed over without the bit is
            // cleared but adds nothing to the byte total.
            if ((FeskGet16(image.data, 0) & FESK_STATUS_COMPLETE) != 0) {
                block->Totals[FESK_TOTAL_TX_BYTES] += record->FrameLength;
            }
            // Resetting the length keeps a later command that carries no frame from counting the
            // old frame's bytes again.
            record->FrameLength = 0;
            // The link is read out of the image before ClearBlock wipes it, and then written back.
            // Losing it would cut the device's ring at this block.
            ClearBlock(image.data, FeskGet32(image.data, 4));
            VekCopyToDma(record->Block, image.data, FESK_CB_SIZE);
            block->CbToCleanUp = record->Next;
        }
    }
    uint32_t free_blocks = 0;
    // One block is left uncounted, since filling it would make the pointers equal and a full ring
    // look empty. In the example above, sending at 3 and clean-up at 1 gives 5 free: 8 less the 2
    // still held and the 1 kept back. An empty ring of 8 gives 7.
    for (FESK_CB_RECORD* record = block->CbToSend; record->Next != block->CbToCleanUp; record = record->Next) {
        ++free_blocks;
        // Ends the walk if clean-up is not reached within one trip round the ring, so that
        // inconsistent pointers cannot loop here for good.
        if (free_blocks > block->TransmitCount) break;
    }
    *count = free_blocks;
    return VEK_SUCCESS;
}

// Copies packets into the host buffers of the records that will be sent next, without queuing
// anything or moving CbToSend. _VekFeskTransmitPackets sends them afterwards from the same
// starting record.
VEK_STATUS _VekFeskLoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t, uint8_t* data, uint32_t data_length,
                               uint32_t packet_size, uint32_t* count) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || count == nullptr || data == nullptr || data_length == 0) return VEK_INVALID_PARAMETER;
    if (packet_size > handle->MaximumPacketSize || block->CbToSend == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t available = 0;
    (void)VekGetTransmitResourceCount(handle, &available);
    // The caller's count is lowered to what fits, so it has to be read back after the call.
    if (*count > available) *count = available;
    uint32_t offset = 0;
    FESK_CB_RECORD* record = block->CbToSend;
    for (uint32_t i = 0; i < *count; ++i, record = record->Next) {
        for (uint32_t copied = 0; copied < packet_size; ++copied) {
            // The source is treated as endless, and the offset carries over between packets. With
            // 100 bytes of data and packets of 60, the second packet gets bytes 60 to 99 and then
            // 0 to 19.
            if (offset >= data_length) offset = 0;
            record->HostBuffer[copied] = data[offset++];
        }
        record->LoadedLength = packet_size;
    }
    return VEK_SUCCESS;
}

// With data, loads the packets and then sends them. Without data, it sends what the next records'
// host buffers already hold, using the lengths stored when they were loaded, so the same contents
// can go out again without another copy.
VEK_STATUS _VekFeskTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t data_length,
                                   uint32_t packet_size, uint32_t* count) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || count == nullptr || block->CbToSend == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = VEK_SUCCESS;
    if (data != nullptr) {
        status = VekLoadPackets(handle, queue, data, data_length, packet_size, count);
        VekMaskedDebugPrint(kLoopTrace, "Packet Count from VekLoadPackets = %d\n", static_cast<int>(*count));
        if (status != VEK_SUCCESS) return status;
    } else {
        uint32_t available = 0;
        (void)VekGetTransmitResourceCount(handle, &available);
        // Asking for more than the ring can take lowers the caller's count instead of failing.
        // With no free blocks it becomes 0 and the send loop does nothing.
        if (*count > available) *count = available;
        VekMaskedDebugPrint(kLoopTrace, "Packet Count = %d\n", static_cast<int>(*count));
    }
    // The records are taken in order from where sending starts; each send
    // moves the block to send on by one.
    FESK_CB_RECORD* record = block->CbToSend;
    for (uint32_t i = 0; i < *count; ++i) {
        FESK_CB_RECORD* next = record->Next;
        status = VekTransmitData(handle, record->HostBuffer, record->LoadedLength, nullptr);
        record = next;
    }
    return status;
}

// ---- Receive ---------------------------------------------------------------------

void _VekFeskCheckNoResources(VEK_ADAPTER_HANDLE handle) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || block->ReceiveNext == nullptr) return;
    // Other states are left alone: a restart is wanted just when the unit has run out of
    // descriptors, not while it is running or after it was stopped on purpose.
    if (RuStatus(handle) != FESK_RU_NO_RESOURCES) return;
    VekMaskedDebugPrint(kLoopTrace, "RNR at Rx pointers: RxToProcess=%8p\n", static_cast<void*>(block->ReceiveNext));
    (void)_VekFeskIssueCsrCommand(handle, FESK_RU_START, static_cast<uint32_t>(block->ReceiveNext->Physical));
}

VEK_STATUS _VekFeskGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t, uint32_t* count) {
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    *count = 0;
    if (block == nullptr || block->ReceiveNext == nullptr) return VEK_SUCCESS;
    FESK_RFD_RECORD* record = block->ReceiveNext;
    // The test comes last because the walk starts on the very record that ends it. A completely
    // filled ring is thus counted once round, giving ReceiveCount rather than 0. Nothing is
    // consumed; the descriptors stay in place for _VekFeskReceiveDataOnQueue.
    do {
        uint8_t header[2];
        VekKtoUMemcpy(header, record->Rfd, sizeof(header));
        if ((FeskGet16(header, 0) & FESK_STATUS_COMPLETE) == 0) break;
        ++*count;
        record = record->Next;
    } while (record != block->ReceiveNext);
    // With nothing pending, ReceiveNext is a free descriptor, so it is a valid place to restart a
    // unit that has run dry.
    if (*count == 0) _VekFeskCheckNoResources(handle);
    return VEK_SUCCESS;
}

// The descriptor goes back as the new end of the list; its predecessor no
// longer ends it.
void _VekFeskReturnRfdToRfa(VEK_ADAPTER_HANDLE handle, FESK_RFD_RECORD* record) {
    (void)handle;
    Scratch image(FESK_RFD_SIZE);
    if (image.data == nullptr) {
        VekMaskedDebugPrint(kAllocationFailure, "_VekFeskReturnRfdToRfa: Memory allocation failed\n");
        return;
    }
    // This must reach the device before the predecessor's mark is removed. In the other order the
    // device could run past the predecessor into a descriptor that still holds its old status.
    // With 4 descriptors, giving back 0 first marks 0 as the end and then unmarks 3.
    ClearRfd(image.data, static_cast<uint32_t>(record->Next->Physical), true);
    VekCopyToDma(record->Rfd, image.data, FESK_RFD_SIZE);
    // Just the status and command words of the predecessor are rewritten; its link and frame data
    // are not touched.
    VekKtoUMemcpy(image.data, record->Previous->Rfd, 4);
    FeskPut16(image.data, 2, 0);
    VekCopyToDma(record->Previous->Rfd, image.data, 4);
}

// At most the descriptor's 2048 data bytes are copied, whatever its count
// field claims.
VEK_STATUS _VekFeskReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t, uint8_t* buffer, uint32_t* length,
                                      uint32_t* end_of_frame) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || block->ReceiveNext == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    Scratch image(FESK_RFD_SIZE);
    if (image.data == nullptr) {
        VekMaskedDebugPrint(kAllocationFailure, "_VekFeskReceiveDataOnQueue: Memory allocation failed\n");
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    FESK_RFD_RECORD* record = block->ReceiveNext;
    VekKtoUMemcpy(image.data, record->Rfd, FESK_RFD_SIZE);
    // The completion bit shows that the device has finished with this descriptor. Until then the
    // count and data in the copy mean nothing, so the function leaves without moving ReceiveNext.
    if ((FeskGet16(image.data, 0) & FESK_STATUS_COMPLETE) == 0) {
        _VekFeskCheckNoResources(handle);
        return VEK_FESK_NO_RECEIVE_PENDING;
    }
    const uint16_t actual = FeskGet16(image.data, 12);
    // The top two bits of the count word must both be set for success, and the low 14 hold the
    // length. 0xC040 is a good frame of 64 bytes; 0x4040 has bit 15 clear, so it gives a hardware
    // failure and an end_of_frame of 0. A failed frame still passes through the steps below, so it
    // cannot block the ring.
    const VEK_STATUS status = (actual & 0xC000) == 0xC000 ? VEK_SUCCESS : VEK_FESK_HARDWARE_FAILURE;
    if (end_of_frame != nullptr) *end_of_frame = (actual & 0x8000) != 0 ? 1 : 0;
    uint32_t count = actual & 0x3FFF;
    if (count > FESK_RFD_DATA_SIZE) count = FESK_RFD_DATA_SIZE;
    if (buffer != nullptr && length != nullptr && *length != 0) {
        // On entry *length is the room in the buffer, and afterwards it is the number of bytes
        // copied. What does not fit is lost, because the descriptor is given back below. Without a
        // buffer or room, the frame is dropped and *length stays as it was.
        const uint32_t copied = count < *length ? count : *length;
        std::memcpy(buffer, image.data + 16, copied);
        *length = copied;
    }
    // The total takes the received length, not the copied one, so a small or absent buffer does
    // not lower it.
    block->Totals[FESK_TOTAL_RX_BYTES] += count;
    // The order of these steps matters. If the unit ran dry with the ring full, the descriptor
    // just given back is the one free place, and ReceiveNext still points to it when the restart
    // takes its address. Advancing first would restart the unit on a descriptor that still holds
    // an unread frame.
    _VekFeskReturnRfdToRfa(handle, record);
    _VekFeskCheckNoResources(handle);
    block->ReceiveNext = record->Next;
    return status;
}

// ---- Ring records ----------------------------------------------------------------

VEK_STATUS _VekFeskGetTxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || block->TransmitRing == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    *amount = block->TransmitCount;
    return VEK_SUCCESS;
}

VEK_STATUS _VekFeskGetRxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || block->ReceiveRing == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    *amount = block->ReceiveCount;
    return VEK_SUCCESS;
}

VEK_STATUS _VekFeskGetTxControlStructure(VEK_ADAPTER_HANDLE handle, void* record) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || block->TransmitRing == nullptr) return VEK_ADAPTER_START_REQUIRED;
    // The copy is of the first record in the ring, not the one to be sent next. The caller needs
    // room for a whole FESK_CB_RECORD, and the pointers inside still refer to the live ring, so
    // they go stale when it is freed.
    std::memcpy(record, block->TransmitRing, sizeof(FESK_CB_RECORD));
    return VEK_SUCCESS;
}

VEK_STATUS _VekFeskGetRxControlStructure(VEK_ADAPTER_HANDLE handle, void* record) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || block->ReceiveRing == nullptr) return VEK_ADAPTER_START_REQUIRED;
    // Likewise a snapshot of the first receive record, whatever ReceiveNext points to at the time.
    std::memcpy(record, block->ReceiveRing, sizeof(FESK_RFD_RECORD));
    return VEK_SUCCESS;
}

// ---- Statistics ------------------------------------------------------------------

VEK_STATUS _VekFeskAllocateStatisticsMemory(VEK_ADAPTER_HANDLE handle) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // An area from an earlier call is kept, but its address is still sent to the device again at
    // the end, so the function can be called repeatedly.
    if (block->DumpArea == nullptr) {
        block->DumpArea =
            static_cast<uint8_t*>(VEK_ALLOCATE_DEVICE_DMA(handle, FESK_DUMP_AREA_SIZE, 4, &block->DumpPhysical));
        if (block->DumpArea != nullptr) {
            VekKMemset(block->DumpArea, 0, FESK_DUMP_AREA_SIZE);
            VekMaskedDebugPrint(kAllocationTrace, "Allocated stats memory at 0x%08x'%08x\n", High(block->DumpPhysical),
                                Low(block->DumpPhysical));
        }
    }
    // The command that passes the address carries 32 bits, so an area above 4 GB cannot be used.
    // It is freed again and reported like a failed allocation.
    if (block->DumpArea == nullptr || High(block->DumpPhysical) != 0 || Low(block->DumpPhysical) == 0xFFFFFFFFu) {
        VekMaskedDebugPrint(kAllocationTrace, "Stats memory either out of range for adapter or failed to allocate\n");
        _VekFeskFreeStatisticsMemory(handle);
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    VekMaskedDebugPrint(kInitTrace, "Issuing CSR command giving HW stats memory address\n");
    return _VekFeskIssueCsrCommand(handle, FESK_LOAD_DUMP_ADDRESS, Low(block->DumpPhysical));
}

void _VekFeskFreeStatisticsMemory(VEK_ADAPTER_HANDLE handle) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || block->DumpArea == nullptr) return;
    VekMaskedDebugPrint(kAllocationTrace, "Freeing statistics memory\n");
    VEK_FREE_DEVICE_DMA(handle, block->DumpArea);
    block->DumpArea = nullptr;
    // The null pointer set above makes _VekFeskGetAdapterStatistics skip the dump, and a later
    // allocation starts afresh.
    block->DumpPhysical = 0;
}

// Has the device write its counters to the dump area, adds them to the 64-bit Totals and copies
// those out. If the adapter is not started or has no dump area, the caller still gets the totals
// gathered so far, along with VEK_ADAPTER_START_REQUIRED.
VEK_STATUS _VekFeskGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* statistics, uint32_t size) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_SUCCESS;
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr) return VEK_SUCCESS;
    VEK_STATUS status = VEK_ADAPTER_START_REQUIRED;
    if (block->AdapterStarted != 0 && block->DumpArea != nullptr) {
        Scratch dump(FESK_DUMP_READ_SIZE);
        if (dump.data == nullptr) {
            VekMaskedDebugPrint(kAllocationFailure, "_VekFeskGetAdapterStatistics: Memory allocation failed\n");
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        (void)_VekFeskIssueCsrCommand(handle, FESK_DUMP_AND_RESET, 0);
        // The device writes the dump on its own time, so the marker is looked at after a fixed
        // wait. If it is still missing, the totals stay as they were and the call goes on with
        // them.
        VekDelayMilliseconds(20);
        uint8_t complete[4];
        VekKtoUMemcpy(complete, block->DumpArea + FESK_DUMP_COMPLETE_OFFSET, sizeof(complete));
        if (FeskGet16(complete, 0) == FESK_DUMP_COMPLETE) {
            VekKtoUMemcpy(dump.data, block->DumpArea, FESK_DUMP_READ_SIZE);
            const uint8_t cleared[4] = {};
            // The marker is cleared once the dump has been read; otherwise the next call could
            // take this one for a fresh dump and add the same counters twice.
            VekCopyToDma(block->DumpArea + FESK_DUMP_COMPLETE_OFFSET, cleared, sizeof(cleared));
            // Counter i lies at byte 4 * i of the dump. Adding is right because the command also
            // resets the device's counters, so a dump holds what happened since the previous one:
            // 5 and then 3 make a total of 8.
            for (uint32_t i = 0; i < FESK_DUMP_COUNTERS; ++i) block->Totals[i] += FeskGet32(dump.data, 4 * i);
        }
        status = VEK_SUCCESS;
    }
    // The output arguments are checked after the dump, so even a call that fails here has already
    // added the device's counters to Totals.
    if (statistics == nullptr) return VEK_INVALID_PARAMETER;
    if (size < FESK_DUMP_AREA_SIZE) return VEK_NOT_ENOUGH_SPACE;
    std::memcpy(statistics, block->Totals, sizeof(block->Totals));
    return status;
}

VEK_STATUS _VekFeskUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN, BOOLEAN) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr) return VEK_SUCCESS;
    // The copy is thrown away; the call is made for its side effect of bringing Totals up to date.
    uint64_t totals[FESK_TOTALS];
    (void)_VekFeskGetAdapterStatistics(handle, totals, sizeof(totals));
    return VEK_SUCCESS;
}

uint32_t _VekFeskGetHwStatFailures(VEK_ADAPTER_HANDLE handle) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr) return 0;
    (void)_VekFeskUpdateTxRxStatistics(handle, TRUE, TRUE);
    // Totals are refreshed first, so the sum covers everything since they were last cleared. Just
    // the low 32 bits of each are added, and the result wraps past 0xFFFFFFFF.
    return Low(block->Totals[10]) + Low(block->Totals[11]);
}

VEK_STATUS _VekFeskClearAdapterStatistics(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr) return VEK_SUCCESS;
    (void)VekUpdateTxRxStatistics(handle, TRUE, TRUE);
    // The update comes before this so that whatever it adds is wiped along with the rest. Done the
    // other way round, those counts would survive the clearing.
    std::memset(block->Totals, 0, sizeof(block->Totals));
    if (block->DumpArea != nullptr) VekKMemset(block->DumpArea, 0, FESK_DUMP_READ_SIZE);
    return VEK_SUCCESS;
}

}  // extern "C"
