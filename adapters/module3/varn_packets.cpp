// Packets through the 10-gigabit rings: transmit descriptors written at
// next-to-use and handed over through the tail, the confirmation wait, the
// receive descriptor read at the next index and given back, loaded packets
// spread over the transmit buffer pool, and blasting (every queue's ring
// filled once and sent over and over).
//
// The operations that reach other slots go through the library's wrappers,
// so that the revision-0 variants of a Q351 take their place.
#include <cstring>

#include "varn_txrx.h"
#include "vek_blast.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kReceiveTrace = 0x20;
constexpr VEK_DEBUG_PRINT_MASK kDumpTrace = 0x100020;
constexpr VEK_DEBUG_PRINT_MASK kBlastTrace = 0x200020;
constexpr VEK_DEBUG_PRINT_MASK kTailTrace = 0x800000;

// Tells the three descriptor kinds apart by word 2. 0x2B300000 masks to 0x20300000, advanced data;
// 0x20200C00 masks to 0x20200000, a context; a legacy command such as 0x0B000000 masks to 0 and
// matches neither.
constexpr uint32_t kKindMask = 0x20F00000;
constexpr uint32_t kAdvancedContext = 0x20200000;
constexpr uint32_t kAdvancedData = 0x20300000;
constexpr uint32_t kEndOfPacket = 1u << 24;
constexpr uint32_t kAdvancedCommand = 0x2A300000;  // FCS, report status, extended, type 3
constexpr uint32_t kLegacyCommand = 0x0A000000;     // FCS, report status
constexpr uint32_t kInsertVlan = 0x40000000;
constexpr uint32_t kFlagEndOfPacket = 1u << 0;
constexpr uint32_t kFlagVlan = 1u << 2;
// This and the next three repeat mode bits of the offload module and must change together with
// them: 0x2000 is VARN_OFFLOAD_TSO, 0x800000 kModeFcoe, 0x2000000 kModeTrafsort and 0x80000
// kModeBcn.
constexpr uint32_t kOffloadTcpPayload = 0x2000;
constexpr uint32_t kOffloadFcoe = 0x800000;
constexpr uint32_t kOffloadDump = 0x2000000;
constexpr uint32_t kOffloadCongestionTag = 0x80000;
constexpr uint16_t kHeaderFlagTcp = 0x10;
constexpr uint32_t kPayloadShift = 14;
constexpr uint32_t kTailChecks = 20;
constexpr uint32_t kBlastAlignment = 64;
// Both ring limits count descriptors, not bytes, and are applied to one queue's share of a blast.
constexpr uint32_t kLargestQ351Ring = 0x10000;
constexpr uint32_t kLargestRing = 8192;



// The common gate of the transmit functions: null if the interface or its queues are absent, the
// index is out of range, or the ring is not allocated. Callers use Ring without a further check,
// so a new entry point should start here too.
VEK_VARN_TX_CONTROL* ReadyTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr || block->TxQueues == nullptr || queue >= block->TxQueueCount) return nullptr;
    VEK_VARN_TX_CONTROL* tx = &block->TxQueues[queue];
    return tx->Ring != nullptr ? tx : nullptr;
}

VEK_VARN_RX_CONTROL* ReadyRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr || block->RxQueues == nullptr || queue >= block->RxQueueCount) return nullptr;
    VEK_VARN_RX_CONTROL* rx = &block->RxQueues[queue];
    return rx->Ring != nullptr ? rx : nullptr;
}

// Does not wrap: the index must already be below the ring's descriptor count.
uint8_t* Slot(void* ring, uint32_t index) { return static_cast<uint8_t*>(ring) + index * VARN_DESCRIPTOR_BYTES; }

// The low half goes first: 0x123456000 becomes 0x23456000 and 0x1. It works on the normal form, so
// it has to run before a descriptor is complemented.
void PutAddress(uint32_t* words, uint64_t address) {
    words[0] = static_cast<uint32_t>(address);
    words[1] = static_cast<uint32_t>(address >> 32);
}

void ReleaseBuffer(VEK_ADAPTER_HANDLE handle, VEK_VARN_TX_CONTROL& tx, uint32_t queue, uint32_t index) {
    // A slot without a pool buffer, such as one already released, carries the marker and is
    // skipped. Setting the marker again below keeps a second confirmation from giving the same
    // buffer back twice.
    if (tx.BufferIndex[index] == VARN_NO_BUFFER) return;
    int32_t buffer = static_cast<int32_t>(tx.BufferIndex[index]);
    (void)_VekReleaseTransmitBuffer(handle, &buffer, queue);
    tx.BufferIndex[index] = VARN_NO_BUFFER;
}

void LogTransmitDescriptor(uint32_t queue, const uint32_t* w) {
    VekMaskedDebugPrint(kReceiveTrace, "Transmit Descriptor (Queue = %X):\n", queue);
    VekMaskedDebugPrint(kReceiveTrace, "  Lower: %08X'%08X\n", w[1], w[0]);
    VekMaskedDebugPrint(kReceiveTrace, "  Upper: %08X'%08X\n", w[3], w[2]);
}

// A descriptor of a revision-0 ring still in its complemented form (its
// buffer address reads from 0xFF000000 up) is brought back to normal form.
bool Uninvert(uint32_t* w) {
    // A buffer address below 2^56 has a high word of at most 0x00FFFFFF, whose complement is
    // 0xFF000000 or more. A high word of 1, for example, reads 0xFFFFFFFE while complemented. A
    // descriptor already in normal form is left alone, so calling this again does no harm.
    if (w[1] <= 0xFEFFFFFFu) return false;
    for (int i = 0; i < 4; ++i) w[i] = ~w[i];
    return true;
}

// A failed blast set-up leaves the rings and pool of an ordinary start.
VEK_STATUS FailBlast(VEK_ADAPTER_HANDLE handle, VEK_STATUS status) {
    (void)_VekVarnFreeTransmitResources(handle);
    (void)_VekVarnAllocateTransmitResources(handle, 0xFFFFFFFFu, 0);
    (void)_VekVarnSetupAllTxRings(handle);
    // The caller gets the error that stopped the blast; the results of restoring the ordinary
    // rings are dropped.
    return status;
}

// Bit `from` of `value` as `to` in the status word.
uint32_t Map(uint32_t value, uint32_t from, uint32_t to) { return ((value >> from) & 1) != 0 ? to : 0u; }

}  // namespace

extern "C" {

// ---- Transmit ------------------------------------------------------------------------------

// A revision-0 Q351 keeps the descriptor complemented and leaves an advanced
// descriptor's payload length as the caller set it.
VEK_STATUS _VekVarnPlaceTransmitDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t length,
                                           void* descriptor, uint32_t form) {
    if (descriptor == nullptr) return VEK_INVALID_PARAMETER;
    VEK_VARN_TX_CONTROL* tx = ReadyTxQueue(handle, queue);
    if (tx == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    uint32_t words[4];
    // The work is done on a copy, so the caller's descriptor is left as it was and may be sent
    // again.
    std::memcpy(words, descriptor, sizeof(words));
    uint32_t free_count = 0;
    // Without data no pool buffer is needed, so the number of free descriptors is asked for
    // instead of the free resources. A failed count is treated as 0 and ends in
    // VEK_RESOURCE_UNAVAILABLE.
    const VEK_STATUS counted = data != nullptr ? VekGetTransmitResourceCountOnQueue(handle, queue, &free_count)
                                               : VekGetTransmitDescriptorCountOnQueue(handle, queue, &free_count);
    if (counted != VEK_SUCCESS) free_count = 0;
    // Stored even if the packet is then refused. With 4 free, a context descriptor, which has no
    // end-of-packet bit, is accepted; the data descriptor after it then finds 3 and is accepted
    // only if it ends the packet.
    tx->FreeDescriptors = free_count;
    // The last free descriptor but two may only end a packet: a packet that
    // does not end there could not be completed.
    if (!(free_count >= 4 || (free_count == 3 && (words[2] & kEndOfPacket) != 0))) return VEK_RESOURCE_UNAVAILABLE;
    const uint32_t kind = words[2] & kKindMask;
    const bool complemented = form == VARN_COMPLEMENTED_FORM;
    // A context descriptor never gets a buffer, and a call without data keeps the address words
    // the caller supplied.
    if (kind != kAdvancedContext && data != nullptr) {
        const VEK_TRANSMIT_BUFFER_POOL* pool = VekGetTransmitBufferPool(handle);
        // The length is checked before a buffer is reserved. After the reservation succeeds no
        // path fails any more, so a reserved buffer always ends up recorded for its slot.
        if (pool == nullptr || length > pool->BufferSize) return VEK_INVALID_PARAMETER;
        const int32_t buffer = _VekReserveTransmitBuffer(handle, queue);
        if (buffer < 0) return VEK_RESOURCE_UNAVAILABLE;
        const VEK_TRANSMIT_BUFFER* entry = VekGetTransmitBuffer(handle, static_cast<uint32_t>(buffer));
        // From here the slot owns the buffer. ReleaseBuffer finds it again by this index when the
        // transmission is confirmed.
        tx->BufferIndex[tx->NextToUse] = static_cast<uint32_t>(buffer);
        VekCopyToDma(entry->VirtualAddress, data, length);
        PutAddress(words, entry->PhysicalAddress);
        if (kind == kAdvancedData) {
            // The advanced form replaces the low 16 bits, whatever length they held. The legacy
            // branch below only ORs the length in, so a legacy descriptor has to arrive with that
            // field zero.
            words[2] = (words[2] & ~0xFFFFu) | (length & 0xFFFF);
            const VEK_PACKET_CONTEXT_INFO& packet = handle->PacketContext;
            const uint32_t mode = handle->CurrentOffloadMode;
            // For segmented TCP the offload set-up has already stored the payload length without
            // headers, and the frame length would destroy it. The complemented form and FCoE with
            // a zero FcoeLength also keep the caller's value.
            const bool keep_payload =
                complemented || ((mode & kOffloadTcpPayload) != 0 && (packet.HeaderFlags & kHeaderFlagTcp) != 0) ||
                ((mode & kOffloadFcoe) != 0 && packet.FcoeLength == 0);
            // The low 14 bits survive because they hold the offload requests: 0x300 with a frame
            // of 1514 bytes becomes 0x17A8300.
            if (!keep_payload) words[3] = (words[3] & ((1u << kPayloadShift) - 1)) | length << kPayloadShift;
            // Clears the status bits, the done bit among them. If it stayed set, the confirmation
            // wait would take the packet for sent at its first look.
            words[3] &= ~0xFu;
        } else {
            words[2] |= length & 0xFFFF;
            words[3] &= ~0xFFu;
        }
        if (complemented) LogTransmitDescriptor(queue, words);
    }
    // Complementing comes last, since the kind test, the end-of-packet test and the address and
    // length fields above all work on the normal form.
    if (complemented) {
        for (uint32_t& word : words) word = ~word;
        LogTransmitDescriptor(queue, words);
    }
    // The descriptor must be in the ring before the tail moves, because the device may fetch the
    // slot as soon as the tail has passed it. The index wraps: after slot 255 of 256 comes slot 0.
    VarnWriteDescriptor(Slot(tx->Ring, tx->NextToUse), words);
    tx->NextToUse = (tx->NextToUse + 1) % tx->DescriptorCount;
    VarnWrite(handle, tx->TailRegister, tx->NextToUse);
    if (handle->VirtualFunction) _VekVarnVirtCountPacket(handle, TRUE, length);
    return VEK_SUCCESS;
}

// The flags are ignored here: the descriptor passed in must already carry its command,
// end-of-packet and VLAN bits.
VEK_STATUS _VekVarnTransmitDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                    uint32_t length, uint32_t*, void* descriptor) {
    return _VekVarnPlaceTransmitDescriptor(handle, queue, data, length, descriptor, VARN_NORMAL_FORM);
}

VEK_STATUS _VekVarnTransmitDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor) {
    // With null data the placement reserves no buffer and uses the descriptor's own words.
    return VekTransmitDataAndDescriptorOnQueue(handle, queue, nullptr, 0, nullptr, descriptor);
}

VEK_STATUS _VekVarnTransmitDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t length,
                                       uint32_t* flags) {
    const VEK_VARN_TX_CONTROL* tx = ReadyTxQueue(handle, queue);
    if (tx == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    uint32_t words[4] = {};
    // Null flags mean that the frame is a whole packet. A caller that spreads a packet over
    // several calls has to pass flags with bit 0 clear for all but the last part.
    const bool ends = flags == nullptr || (*flags & kFlagEndOfPacket) != 0;
    if (tx->DescriptorType == VARN_DESCRIPTOR_ADVANCED) {
        words[2] = kAdvancedCommand | (ends ? kEndOfPacket : 0u);
        // The congestion tag is asked for in the context whatever headers
        // the frame carries: a frame with none but its 802.1Q tag needs the
        // context as much as one with IP or transport headers.
        const uint32_t mode = handle->CurrentOffloadMode;
        if (mode != 0 && (handle->PacketContext.HeaderFlags != 0 || (mode & kOffloadCongestionTag) != 0)) {
            handle->PacketContext.Changed = 0;
            uint32_t context[4] = {};
            BOOLEAN needed = FALSE;
            // The context descriptor goes into the ring ahead of the data descriptor it describes.
            // The build also adds its request bits to words, so it has to run before the data
            // descriptor is sent.
            if (_VekVarnBuildTxOffloadContext(handle, queue, context, words, &needed) == VEK_SUCCESS && needed) {
                (void)VekTransmitDescriptorOnQueue(handle, queue, context);
            }
        }
    } else {
        words[2] = kLegacyCommand | (ends ? kEndOfPacket : 0u);
        // The VLAN tag travels in the upper half of the flags. 0x00640005 means tag 100, VLAN and
        // end of packet: word 2 becomes 0x4B000000 and word 3 gets 0x00640000. An advanced queue
        // does not look at this flag.
        if (flags != nullptr && (*flags & kFlagVlan) != 0) {
            words[2] |= kInsertVlan;
            words[3] |= *flags & 0xFFFF0000u;
        }
    }
    return VekTransmitDataAndDescriptorOnQueue(handle, queue, data, length, flags, words);
}

// The transmission is confirmed when the head written back has reached the
// tail (head write-back method) or the last descriptor handed over is done;
// that descriptor's buffer goes back to the pool. A revision-0 ring's
// descriptor is brought to normal form before its done bit is tested.
VEK_STATUS _VekVarnConfirmTransmitInForm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t timeout, uint32_t form) {
    VEK_VARN_TX_CONTROL* tx = ReadyTxQueue(handle, queue);
    if (tx == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    // The slot written last lies one before next-to-use; for next-to-use 0 that is the last slot
    // of the ring.
    const uint32_t last = tx->NextToUse == 0 ? tx->DescriptorCount - 1 : tx->NextToUse - 1;
    // Read once, before the loop: the head is compared with the tail as it stood when the wait
    // began.
    const uint32_t tail = VarnRead(handle, tx->TailRegister);
    // With a timeout of 0 no descriptor or head is looked at, so even a finished packet counts as
    // not confirmed.
    if (timeout == 0) return VEK_VARN_TRANSMIT_NOT_CONFIRMED;
    // The timeout is a number of polls with a microsecond's delay after each, so 1000 waits for at
    // least a millisecond before giving up.
    for (uint32_t poll = 0; poll < timeout; ++poll) {
        bool confirmed = false;
        if (handle->TransmitResourceCalculation == VARN_METHOD_HEAD_WRITEBACK) {
            uint32_t head = 0;
            VekKtoUMemcpy(&head, tx->HeadWriteBack, sizeof(head));
            confirmed = head == tail;
        } else {
            uint32_t words[4] = {};
            VekReadDescriptor(Slot(tx->Ring, last), words, 0, 0);
            if (form == VARN_COMPLEMENTED_FORM) (void)Uninvert(words);
            confirmed = (words[3] & VARN_TX_DONE) != 0;
        }
        if (confirmed) {
            ReleaseBuffer(handle, *tx, queue, last);
            return VEK_SUCCESS;
        }
        VekDelayMicroseconds(1);
    }
    return VEK_VARN_TRANSMIT_NOT_CONFIRMED;
}

VEK_STATUS _VekVarnConfirmTransmit(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t timeout) {
    return _VekVarnConfirmTransmitInForm(handle, queue, timeout, VARN_NORMAL_FORM);
}

VEK_STATUS _VekVarnTransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                 uint32_t length, uint32_t timeout, uint32_t* flags) {
    // The wait starts only after a successful send. Otherwise it would test the slot of an earlier
    // packet and could report that one as this packet's confirmation.
    const VEK_STATUS status = VekTransmitDataOnQueue(handle, queue, data, length, flags);
    if (status != VEK_SUCCESS) return status;
    return _VekVarnConfirmTransmit(handle, queue, timeout);
}

VEK_STATUS _VekVarnTransmitDataAndDescOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                        uint32_t length, uint32_t timeout, uint32_t* flags,
                                                        void* descriptor) {
    const VEK_STATUS status = _VekVarnTransmitDataAndDescriptorOnQueue(handle, queue, data, length, flags, descriptor);
    if (status != VEK_SUCCESS) return status;
    return _VekVarnConfirmTransmit(handle, queue, timeout);
}

// ---- Receive -------------------------------------------------------------------------------

// The status word of a received descriptor: end of packet and the error bits,
// the VLAN tag (legacy), and on the parts that report them the IPsec and
// MACsec results and the RSS type; the EtherType filter's index whether or not
// the packet ended.
uint32_t _VekVarnReceiveStatusWord(VEK_ADAPTER_HANDLE, const uint32_t* w, uint32_t type, bool full) {
    uint32_t word = 0;
    if (type == VARN_DESCRIPTOR_LEGACY) {
        // A part of a packet that is not its end reports 0, with neither errors nor VLAN tag.
        if ((w[3] & 0x2) == 0) return 0;
        // Moves the legacy error byte down so that its bits line up with bits 24 to 31 of the
        // advanced form; both forms then map to the same result. Word 3 of 0x4103 has errors 0x41,
        // which gives 1 | 2 | 0x20 = 0x23.
        const uint32_t errors = w[3] >> 8;
        word = 1 | Map(errors, 0, 2) | Map(errors, 1, 0x100) | Map(errors, 3, 0x200) | Map(errors, 4, 0x400) |
               Map(errors, 5, 0x800) | Map(errors, 6, 0x20) | Map(errors, 7, 0x40);
        // The tag stays in the upper half, the same place where the transmit flags expect it.
        if ((w[3] & 0x8) != 0) {
            word |= w[3] & 0xFFFF0000u;
            VekMaskedDebugPrint(kReceiveTrace, "Vlan packet is identified.  VLAN Tag = 0x%04X\n", w[3] >> 16);
        }
        return word;
    }
    if ((w[2] & 0x2) != 0) {
        word = 1 | Map(w[2], 24, 2) | Map(w[2], 25, 0x100) | Map(w[2], 27, 0x200) | Map(w[2], 28, 0x400) |
               Map(w[2], 29, 0x800) | Map(w[2], 30, 0x20) | Map(w[2], 31, 0x40);
        if (full) {
            // The two-bit code selects one of four neighbouring result bits, in one of two groups
            // chosen by bits 12 and 13 of word 0. Code 2 gives 0x40000 in the first group and
            // 0x4000 in the second. The same two bits were also mapped as errors 0x200 and 0x400
            // above.
            const uint32_t code = (w[2] >> 27) & 3;
            const bool secured = (w[2] & (1u << 17)) != 0;
            if (secured && (w[0] & 0x3000) != 0) {
                word |= 0x10000u << code;
            } else if (secured) {
                word |= 0x1000u << code;
            }
            // The type lands in bits 23 to 26, so type 1 reads 0x800000. The same nonzero test
            // makes the receive function keep the hash.
            if ((w[0] & 0xF) != 0) word |= (w[0] & 0xF) << 23;
        }
    }
    // Stands outside the end-of-packet test, so an advanced word without end of packet can still
    // be nonzero. Filter index 3 (0x30) becomes 0x300000.
    if (full && (w[0] & 0x8000) != 0) word |= (w[0] & 0x70) << 16;
    return word;
}

// Descriptor i goes back to the device with buffer i's address again; a
// revision-0 ring takes it complemented.
VEK_STATUS _VekVarnReturnRxDescriptorInForm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t form) {
    VEK_VARN_RX_CONTROL* rx = ReadyRxQueue(handle, queue);
    if (rx == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    // A virtual function gives the descriptor back by its own routine; the shadow copy, tail write
    // and index step below are not run for it.
    if (handle->VirtualFunction) return _VekVarnVirtGiveRxDescriptorBack(handle, queue, rx->NextToExamine);
    const uint32_t i = rx->NextToExamine;
    uint8_t* slot = Slot(rx->Ring, i);
    // The completed descriptor is saved in the shadow first, since the write below replaces it in
    // the ring.
    VekReadDescriptor(slot, static_cast<uint8_t*>(rx->Shadow) + i * VARN_DESCRIPTOR_BYTES, 0, 0);
    const bool advanced = rx->DescriptorType == VARN_DESCRIPTOR_ADVANCED;
    // The advanced form takes the address in both halves, the legacy form has a zero second half.
    // This also overwrites the old status, so the next lap does not see the previous packet as
    // done, provided the address has the VARN_RX_DONE bit clear.
    uint64_t words[2] = {rx->BufferPhysical[i], advanced ? rx->BufferPhysical[i] : 0};
    if (form == VARN_COMPLEMENTED_FORM) {
        words[0] = ~words[0];
        words[1] = ~words[1];
    }
    VarnWriteDescriptor(slot, words);
    // The tail is set to the slot just given back, not to the one after it, and only after the
    // slot has been rewritten. The next slot to examine then moves on with wrap-around.
    VarnWrite(handle, rx->TailRegister, i);
    rx->NextToExamine = (i + 1) % rx->DescriptorCount;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnReturnRxDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    return _VekVarnReturnRxDescriptorInForm(handle, queue, VARN_NORMAL_FORM);
}

// A revision-0 ring: descriptors still complemented are brought to normal
// form, the status word has only end of packet, the errors and the VLAN tag,
// and the copy is not limited by the maximum packet size.
VEK_STATUS _VekVarnReceiveInForm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* length,
                                 uint32_t* status, void* descriptor, uint32_t form) {
    VekMaskedDebugPrint(kReceiveTrace, "In VekReceiveDataAndDescriptorOnQueue function (RX Queue = %X)\n", queue);
    VEK_VARN_RX_CONTROL* rx = ReadyRxQueue(handle, queue);
    if (rx == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    const bool complemented = form == VARN_COMPLEMENTED_FORM;
    const uint32_t i = rx->NextToExamine;
    uint32_t w[4] = {};
    // All tests and copies below work on this local copy, which stays valid after the slot has
    // been handed back.
    VekReadDescriptor(Slot(rx->Ring, i), w, 0, 0);
    if (complemented && Uninvert(w)) {
        VekMaskedDebugPrint(VARN_DEBUG_TXRX, "Inverting RX descriptor because buffer address starting in FF detected.");
    }
    const uint32_t type = rx->DescriptorType;
    // The done bit sits in word 3 of a legacy and word 2 of an advanced descriptor. Another
    // descriptor type never counts as done, so such a queue reports no packet.
    const bool done = type == VARN_DESCRIPTOR_LEGACY    ? (w[3] & VARN_RX_DONE) != 0
                      : type == VARN_DESCRIPTOR_ADVANCED ? (w[2] & VARN_RX_DONE) != 0
                                                         : false;
    VEK_STATUS result = VEK_SUCCESS;
    // With nothing received the index and the tail stay where they are, and the caller can simply
    // poll again.
    if (!done) {
        const uint64_t physical = rx->RingPhysical + uint64_t(i) * VARN_DESCRIPTOR_BYTES;
        VekMaskedDebugPrint(kReceiveTrace, "VekVarnReceiveDataAndDescriptor: Resource not available.  Queue = %X\n",
                            queue);
        if (complemented) {
            VekMaskedDebugPrint(kReceiveTrace, "Descriptor V-Address: %08X\n",
                                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Slot(rx->Ring, i))));
            VekMaskedDebugPrint(kReceiveTrace, "Descriptor Physical:  %08X\n", static_cast<uint32_t>(physical));
        } else {
            VekMaskedDebugPrint(kReceiveTrace, "Descriptor Physical:  %08X'%08X\n",
                                static_cast<uint32_t>(physical >> 32), static_cast<uint32_t>(physical));
        }
        result = VEK_RESOURCE_UNAVAILABLE;
    } else {
        const VEK_MAC_TYPE code = handle->MacType;
        // The extended results need a MAC type from Q352 to 0x30063, the range that
        // _VekVarnSetupTxIpSecContext accepts for IPsec.
        const bool full = !complemented && code >= VEK_MAC_VARN_Q352 && code <= 0x30063u;
        // LastRssHash is refreshed inside this branch, so a caller that passes no status pointer
        // also leaves the old hash in place.
        if (status != nullptr) {
            *status = _VekVarnReceiveStatusWord(handle, w, type, full);
            if (full && type == VARN_DESCRIPTOR_ADVANCED && (w[0] & 0xF) != 0) handle->LastRssHash = w[1];
            if (!complemented && type == VARN_DESCRIPTOR_ADVANCED && (handle->CurrentOffloadMode & kOffloadDump) != 0 &&
                (w[2] & 0x4) == 0) {
                VekMaskedDebugPrint(kDumpTrace, "RxDescriptor: \n");
                VekMaskedDebugPrint(kDumpTrace, "LowPart: %08X, %08X\n", w[1], w[0]);
                VekMaskedDebugPrint(kDumpTrace, "HighPart: %08X, %08X\n", w[3], w[2]);
                VekMaskedDebugPrint(kDumpTrace, "StatusError = %08X\n", *status);
            }
        }
        // On entry length is the room in the buffer, on return the bytes copied: room 2048 and a
        // packet of 60 give 60. With room for 100 and a packet of 1500, the other 1400 bytes are
        // lost, as the descriptor is given back below. Without a buffer or with length 0 the
        // packet is consumed uncopied.
        if (buffer != nullptr && length != nullptr && *length != 0) {
            const uint32_t packet = type == VARN_DESCRIPTOR_LEGACY ? w[2] & 0xFFFF : w[3] & 0xFFFF;
            uint32_t take = *length < packet ? *length : packet;
            if (!complemented && take > handle->MaximumPacketSize) take = handle->MaximumPacketSize;
            VekKtoUMemcpy(buffer, rx->Buffer[i], take);
            *length = take;
            const uint64_t address = rx->BufferPhysical[i];
            VekMaskedDebugPrint(kReceiveTrace, "%d) Length of packet = %d\n", static_cast<int>(i), static_cast<int>(take));
            VekMaskedDebugPrint(kReceiveTrace, "%d) Buffer Address: %08X'%08X\n", static_cast<int>(i),
                                static_cast<uint32_t>(address >> 32), static_cast<uint32_t>(address));
            if (!complemented) VekMaskedDebugPrint(kReceiveTrace, "%d) Raw Fields: %08X'%08X\n", static_cast<int>(i), w[3], w[2]);
        }
        // The caller gets the normal form, also from a complemented ring, as w has been brought
        // back already.
        if (descriptor != nullptr) std::memcpy(descriptor, w, sizeof(w));
        // Comes after the copy because the device may refill the buffer once the tail has moved.
        // Its status becomes the result of the whole receive.
        result = _VekVarnReturnRxDescriptorInForm(handle, queue, form);
        if (handle->VirtualFunction && result == VEK_SUCCESS) {
            // Counts the full packet length from the descriptor, not the possibly shorter number
            // of bytes copied.
            _VekVarnVirtCountPacket(handle, FALSE, type == VARN_DESCRIPTOR_LEGACY ? w[2] & 0xFFFF : w[3] & 0xFFFF);
        }
    }
    if (complemented) {
        VekMaskedDebugPrint(kReceiveTrace, "Receive Descriptor (Queue %X):\n", queue);
        VekMaskedDebugPrint(kReceiveTrace, "  Lower (Buffer Address): %08X'%08X\n", w[1], w[0]);
        VekMaskedDebugPrint(kReceiveTrace, "  Upper: %08X'%08X\n", w[3], w[2]);
    }
    return result;
}

VEK_STATUS _VekVarnReceiveDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer,
                                                   uint32_t* length, uint32_t* status, void* descriptor) {
    return _VekVarnReceiveInForm(handle, queue, buffer, length, status, descriptor, VARN_NORMAL_FORM);
}

VEK_STATUS _VekVarnReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* length,
                                      uint32_t* status) {
    return VekReceiveDataAndDescriptorOnQueue(handle, queue, buffer, length, status, nullptr);
}

// ---- Loaded packets --------------------------------------------------------------------------

VEK_STATUS _VekVarnLoadPacketsInForm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                     uint32_t packet_size, uint32_t* count, uint32_t form) {
    VEK_VARN_TX_CONTROL* tx = ReadyTxQueue(handle, queue);
    if (tx == nullptr || count == nullptr || data == nullptr) return VEK_INVALID_PARAMETER;
    // Only whole packets count: 1000 bytes at a size of 300 make 3 packets, and the last 100 bytes
    // are not used. A size of 0 gives no packets and is refused below.
    uint32_t packets = packet_size != 0 ? total / packet_size : 0;
    uint32_t free_count = 0;
    if (VekGetTransmitResourceCountOnQueue(handle, queue, &free_count) != VEK_SUCCESS) free_count = 0;
    if (packets == 0) return VEK_INVALID_PARAMETER;
    if (free_count == 0) return VEK_RESOURCE_UNAVAILABLE;
    const VEK_TRANSMIT_BUFFER_POOL* pool = VekGetTransmitBufferPool(handle);
    if (pool == nullptr || packet_size > pool->BufferSize) return VEK_INVALID_PARAMETER;
    // A count of 0xFFFFFFFF fills the whole ring without regard to the free count; any other value
    // is cut to what is free, so 100 wanted with 60 free loads 60.
    const uint32_t descriptors = *count == 0xFFFFFFFFu ? tx->DescriptorCount : (*count < free_count ? *count : free_count);
    // Holds the pool index of each packet for the duration of the call. Each exit after this
    // allocation has to free it.
    auto* buffers = static_cast<int32_t*>(VEK_ALLOCATE(sizeof(int32_t) * packets));
    if (buffers == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    for (uint32_t k = 0; k < packets; ++k) {
        // Each packet is copied once into a buffer of its own; the descriptors below share these
        // buffers in turn.
        buffers[k] = _VekReserveTransmitBuffer(handle, queue);
        if (buffers[k] >= 0) {
            VekCopyToDma(VekGetTransmitBuffer(handle, static_cast<uint32_t>(buffers[k]))->VirtualAddress,
                          data + uint64_t(k) * packet_size, packet_size);
            continue;
        }
        // No buffer for the first packet is a failure. Running out later is not: the packets
        // copied so far are still loaded.
        if (k == 0) {
            VekMaskedDebugPrint(VARN_DEBUG_ALLOCATION,
                                "Not enough buffers (%d) to transmit any of the requested packets (%d)\n", 0,
                                static_cast<int>(packets));
            VEK_FREE(buffers);
            return VEK_RESOURCE_UNAVAILABLE;
        }
        VekMaskedDebugPrint(VARN_DEBUG_ALLOCATION,
                            form == VARN_COMPLEMENTED_FORM
                                ? "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have assigned "
                                  "buffer will be transmitted\n"
                                : "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have assigned "
                                  "buffer will be transmited\n",
                            static_cast<int>(k), static_cast<int>(packets));
        // Cutting the number to k keeps the modulo below within the entries that hold a reserved
        // buffer.
        packets = k;
        break;
    }
    uint32_t command = tx->DescriptorType == VARN_DESCRIPTOR_ADVANCED ? 0x2B300000u | (packet_size & 0xFFFF)
                                                                       : 0x0B000000u | packet_size;
    // Loading starts at the device's tail, where the transmit function will also start, and the
    // modulo keeps an odd register value inside the ring.
    uint32_t index = VarnRead(handle, tx->TailRegister) % tx->DescriptorCount;
    for (uint32_t j = 0; j < descriptors; ++j) {
        // The packets repeat until the descriptors are filled: 3 packets over 8 descriptors go 0,
        // 1, 2, 0, 1, 2, 0, 1.
        const uint32_t k = j % packets;
        VekMaskedDebugPrint(kReceiveTrace, "Copying buffer offset %d to descriptor index %d for packetsize %d\n",
                            static_cast<int>(k), static_cast<int>(index), static_cast<int>(packet_size));
        // The first round uses the reservation itself. Each further descriptor on the same buffer
        // adds a reference, so that releasing one slot does not take the buffer from the others.
        if (j >= packets) (void)_VekAddTransmitBufferReference(handle, static_cast<uint32_t>(buffers[k]), queue);
        tx->BufferIndex[index] = static_cast<uint32_t>(buffers[k]);
        // Loaded descriptors are marked done, as nothing is under way yet.
        // _VekVarnTransmitPacketsInForm clears the mark just before handing them over.
        uint32_t words[4] = {0, 0, command, VARN_TX_DONE};
        PutAddress(words, VekGetTransmitBuffer(handle, static_cast<uint32_t>(buffers[k]))->PhysicalAddress);
        if (form == VARN_COMPLEMENTED_FORM) {
            for (uint32_t& word : words) word = ~word;
        }
        VarnWriteDescriptor(Slot(tx->Ring, index), words);
        index = (index + 1) % tx->DescriptorCount;
    }
    *count = descriptors;
    // The tail register and NextToUse have not moved: loading sends nothing by itself.
    VEK_FREE(buffers);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnLoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                               uint32_t packet_size, uint32_t* count) {
    return _VekVarnLoadPacketsInForm(handle, queue, data, total, packet_size, count, VARN_NORMAL_FORM);
}

// A revision-0 ring counts by free resources when no data is given, reads the
// tail once, and keeps each descriptor complemented: setting bit 0 of its
// complemented fourth word clears the done bit of the normal form.
VEK_STATUS _VekVarnTransmitPacketsInForm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                         uint32_t packet_size, uint32_t* count, uint32_t form) {
    VEK_VARN_TX_CONTROL* tx = ReadyTxQueue(handle, queue);
    if (tx == nullptr || count == nullptr) return VEK_INVALID_PARAMETER;
    const bool complemented = form == VARN_COMPLEMENTED_FORM;
    // With data the ring is filled first and count becomes the number loaded. Without data the
    // descriptors already in the ring are sent again, at most as many as are free.
    if (data != nullptr) {
        const VEK_STATUS status = VekLoadPackets(handle, queue, data, total, packet_size, count);
        VekMaskedDebugPrint(kReceiveTrace, "Packet Count from VekLoadPackets = %d\n", static_cast<int>(*count));
        if (status != VEK_SUCCESS) return status;
    } else {
        uint32_t free_count = 0;
        const VEK_STATUS counted = complemented ? VekGetTransmitResourceCountOnQueue(handle, queue, &free_count)
                                                : VekGetTransmitDescriptorCountOnQueue(handle, queue, &free_count);
        if (counted != VEK_SUCCESS) free_count = 0;
        if (free_count < *count) *count = free_count;
        VekMaskedDebugPrint(kReceiveTrace, "Packet Count = %d\n", static_cast<int>(*count));
    }
    uint32_t sending = *count;
    // One slot has to stay out: sending all 256 of a 256-slot ring would bring the tail back to
    // where it was, which looks like nothing to send. At most 255 are handed over.
    if (sending >= tx->DescriptorCount) sending = tx->DescriptorCount - 1;
    uint32_t tail = VarnRead(handle, tx->TailRegister);
    // An out-of-range tail is read again up to 19 times, making 20 reads in all; the complemented
    // form goes by its first read.
    for (uint32_t check = 1; !complemented && tail >= tx->DescriptorCount && check < kTailChecks; ++check) {
        VekMaskedDebugPrint(kTailTrace, "Index was invalid at %d re-reading Tail Offset\n", static_cast<int>(tail));
        tail = VarnRead(handle, tx->TailRegister);
    }
    // A tail beyond the ring would have the device fetch outside it.
    if (tail >= tx->DescriptorCount) return VEK_RESOURCE_UNAVAILABLE;
    for (uint32_t j = 0; j < sending; ++j) {
        uint8_t* slot = Slot(tx->Ring, (tail + j) % tx->DescriptorCount);
        uint32_t words[4] = {};
        VekReadDescriptor(slot, words, 0, 0);
        if (complemented) {
            // The counterpart of Uninvert: a high address word below 0x01000000 means normal form,
            // which must be complemented. A word already complemented is left as it is.
            if (words[1] < 0x01000000u) {
                for (uint32_t& word : words) word = ~word;
            }
            words[3] |= VARN_TX_DONE;
        } else {
            // The mark set at loading has to go, or a confirmation wait would find the packet done
            // before the device has sent it.
            words[3] &= ~VARN_TX_DONE;
        }
        VarnWriteDescriptor(slot, words);
        if (handle->VirtualFunction) _VekVarnVirtCountPacket(handle, TRUE, words[2] & 0xFFFF);
    }
    tail = (tail + sending) % tx->DescriptorCount;
    // One tail write after the loop hands over the whole batch, so the device meets no descriptor
    // that has yet to be prepared.
    VarnWrite(handle, tx->TailRegister, tail);
    tx->NextToUse = tail;
    *count = sending;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                   uint32_t packet_size, uint32_t* count) {
    return _VekVarnTransmitPacketsInForm(handle, queue, data, total, packet_size, count, VARN_NORMAL_FORM);
}

// ---- Blasting --------------------------------------------------------------------------------

VEK_STATUS _VekVarnAllocateTxBlastResources(VEK_ADAPTER_HANDLE handle, uint32_t packet_size, uint32_t* count) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr || block->TxQueues == nullptr || block->TxQueueCount == 0) return VEK_INVALID_ADAPTER_HANDLE;
    (void)_VekVarnFreeTransmitResources(handle);
    const uint32_t buffer_bytes = VarnBufferBytes();
    const uint32_t queues = block->TxQueueCount;
    const VEK_BLAST_GEOMETRY geometry = VekBlastGeometry(packet_size, count, queues, 8u, kBlastAlignment, buffer_bytes);
    const uint32_t per_queue = geometry.PerQueue;
    // The ring limit depends on the MAC type: 65536 descriptors per queue on a Q351, 8192 on the
    // others. The test below multiplies in 64 bits so that the byte size cannot overflow.
    const uint32_t largest = handle->MacType == VEK_MAC_VARN_Q351 ? kLargestQ351Ring : kLargestRing;
    // A packet larger than a buffer leaves nothing to blast from.
    const bool fits = per_queue <= largest && per_queue != 0 &&
                      VekGetMaximumContiguousAllocationSize() >= uint64_t{per_queue} * VARN_DESCRIPTOR_BYTES &&
                      geometry.PerBuffer != 0;
    // Describes the rings to the shared builder, with fits already worked out. The callback
    // captures nothing and looks the interface up again from the handle it is given.
    const VEK_BLAST_RINGS rings = {
        VARN_DEBUG_ALLOCATION,
        "In _VekVarnAllocateTxBlastResources: Going to allocate (%d) Buffers for (%d) Descriptor Per (%d)for custom Blasting Q\n",
        "Error in _VekVarnAllocateTxBlastResources: Cannot allocate so many desriptors (%d) in a Q\n",
        "Error in _VekVarnAllocateTxBlastResources: Cannot allocate so many queus stopped at Q %i\n",
        queues, buffer_bytes, 4096, fits,
        [](VEK_ADAPTER_HANDLE h, uint32_t q, uint32_t descriptors) {
            return _VekVarnAllocateTransmitResourcesPerQueue(h, &VarnInterface(h)->TxQueues[q], descriptors);
        }};
    const VEK_STATUS built = VekBuildBlastRings(handle, geometry, rings);
    // The ordinary rings were freed at the start, so a failure has to go through FailBlast, which
    // sets them up again.
    if (built != VEK_SUCCESS) return FailBlast(handle, built);
    // The device must fetch from the new rings, not the freed ones.
    (void)_VekVarnSetupAllTxRings(handle);
    // _VekVarnLoadBlastPacket fills the rings from this queue on.
    block->CurrentTxQueue = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnLoadBlastPacket(VEK_ADAPTER_HANDLE handle, uint8_t* packet, uint32_t size) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    // The record marks a pool built for blasting. Without it the call is refused, so the blast
    // resources have to be allocated before packets are loaded.
    auto* record = static_cast<VEK_BLAST_RECORD*>(handle->PoolExtra);
    VEK_TRANSMIT_BUFFER_POOL* pool = VekGetTransmitBufferPool(handle);
    if (block == nullptr || record == nullptr || pool == nullptr || packet == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t queue = block->CurrentTxQueue;
    VEK_VARN_TX_CONTROL* tx = ReadyTxQueue(handle, queue);
    // A packet must fit the stride, the room each one gets in a shared buffer, and the pool must
    // have a buffer left.
    if (tx == nullptr || size > record->Stride || pool->NextIndex >= pool->Count) return VEK_INVALID_PARAMETER;
    const uint32_t d = tx->NextToUse;
    // The place is noted before VekNextBlastSlot moves the record on; the copy and the descriptor
    // must both refer to the same slot and buffer.
    const VEK_BLAST_PLACE place = {kBlastTrace, d, queue, pool->NextIndex, record->Slot,
                                   tx->RingPhysical + d * VARN_DESCRIPTOR_BYTES,
                                   VekGetTransmitBuffer(handle, pool->NextIndex), record->Stride};
    const uint64_t address = VekCopyBlastPacket(place, packet, size);
    uint32_t words[4] = {0, 0,
                         tx->DescriptorType == VARN_DESCRIPTOR_ADVANCED ? 0x2B300000u | (size & 0xFFFF)
                                                                         : 0x0B000000u | size,
                         VARN_TX_DONE};
    PutAddress(words, address);
    VekWriteBlastDescriptor(place, address, [&] { VarnWriteDescriptor(Slot(tx->Ring, d), words); });
    VekNextBlastSlot(record, pool);
    // A full ring passes on to the next queue, which starts at slot 0. With two queues of 256,
    // slot 255 of queue 0 is followed by slot 0 of queue 1, and the end of queue 1 leads back to
    // queue 0. No tail is written, so nothing is sent yet.
    if (d + 1 == tx->DescriptorCount) {
        block->CurrentTxQueue = (queue + 1) % block->TxQueueCount;
        if (VEK_VARN_TX_CONTROL* next = ReadyTxQueue(handle, block->CurrentTxQueue)) next->NextToUse = 0;
    } else {
        tx->NextToUse = d + 1;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnBlastTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    VEK_VARN_TX_CONTROL* tx = ReadyTxQueue(handle, queue);
    if (tx == nullptr || count == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t head = 0;
    VekKtoUMemcpy(&head, tx->HeadWriteBack, sizeof(head));
    const uint32_t total = tx->DescriptorCount;
    // The tail goes one slot behind the head, the most the ring allows. With 256 slots, head 10
    // gives tail 9 and head 0 gives 255; count is 255 in both cases. Adding total before
    // subtracting keeps the unsigned value from going below zero.
    const uint32_t tail = (head % total + total - 1) % total;
    // Moving the tail is all it takes: the descriptors stay as they were filled, and the device
    // runs over them again. Calling this repeatedly keeps the ring busy.
    VarnWrite(handle, tx->TailRegister, tail);
    tx->NextToUse = tail;
    *count = (total + tail - head % total) % total;
    return VEK_SUCCESS;
}

}  // extern "C"
