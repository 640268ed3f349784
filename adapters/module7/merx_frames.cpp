// Packets on a 100-gigabit queue: the loader that prepares transmit
// descriptors over the adapter's transmit buffers, the transmits of prepared
// descriptors and of single descriptors, and the receive path with the give
// back of receive descriptors.
#include <algorithm>
#include <cstring>

#include "merx_frames.h"
#include "merx_i.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_private.h"

namespace {

// Masks for VekMaskedDebugPrint: the first tags messages about single packets and descriptors, the
// second the closing head and tail message of _VekMerxTransmitPackets.
constexpr VEK_DEBUG_PRINT_MASK kFramesLooping = 0x20;
constexpr VEK_DEBUG_PRINT_MASK kFramesTransmit = 0x8;
constexpr VEK_STATUS kFramesBadRequest = 1;
// The size of a transmit descriptor and of a short receive descriptor. A wide receive descriptor
// takes twice this, 32 bytes.
constexpr uint32_t kFramesDescriptorBytes = 16;
// A count with this value asks _VekMerxLoadPackets for as many descriptors as the ring has,
// whatever number is free.
constexpr uint32_t kFramesAllPackets = 0xFFFFFFFFu;
// Byte 8 of a transmit descriptor holds its type in the low four bits and the end-of-packet and
// report-status bits just above. Type 1 is a context descriptor; the code here treats every other
// type as data.
constexpr uint8_t kFramesTypeMask = 0xF;
constexpr uint8_t kFramesContext = 0x1;
constexpr uint8_t kFramesEndOfPacket = 0x10;
constexpr uint8_t kFramesReportStatus = 0x20;
// A single descriptor is refused while fewer than this many are free: 3 free fails, 4 goes ahead.
constexpr uint32_t kFramesFewestFree = 4;
// Type codes handed to the descriptor read and write calls for 16-byte and 32-byte receive
// descriptors. Transmit descriptors are passed as type 0 as well.
constexpr uint32_t kFramesRxType16 = 0;
constexpr uint32_t kFramesRxType32 = 5;

// Null stands for a missing adapter block, a queue past the count or a queue whose ring, prepared
// descriptors or buffer index table is not set up. Callers turn it into VEK_RESOURCE_UNAVAILABLE,
// so past that check they use these three arrays without testing them again.
VEK_MERX_TX_CONTROL* FramesTx(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block == nullptr || block->tx_queues == nullptr || queue >= block->tx_queue_count) return nullptr;
    VEK_MERX_TX_CONTROL* tx = static_cast<VEK_MERX_TX_CONTROL*>(block->tx_queues) + queue;
    return tx->Ring != nullptr && tx->Prepared != nullptr && tx->BufferIndex != nullptr ? tx : nullptr;
}

// As FramesTx, for receive queues. A ring with a count of zero is refused too, which keeps the
// wrap arithmetic of the receive path on a ring that has slots.
VEK_MERX_RX_CONTROL* FramesRx(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block == nullptr || block->rx_queues == nullptr || queue >= block->rx_queue_count) return nullptr;
    VEK_MERX_RX_CONTROL* rx = static_cast<VEK_MERX_RX_CONTROL*>(block->rx_queues) + queue;
    return rx->Ring != nullptr && rx->Buffer != nullptr && rx->Count != 0 ? rx : nullptr;
}

uint8_t* FramesTxSlot(VEK_MERX_TX_CONTROL& tx, uint32_t index) {
    return static_cast<uint8_t*>(tx.Ring) + size_t(index) * kFramesDescriptorBytes;
}

// A ring mapped into the process is written in place.
void FramesPutDescriptor(uint8_t* slot, const void* words, uint32_t type, uint32_t bytes) {
    // VekWriteDescriptor gets the first try; any status but success falls back to a plain copy
    // into the slot.
    if (VekWriteDescriptor(slot, words, type, 1) != VEK_SUCCESS) std::memcpy(slot, words, bytes);
}

// VekReadDescriptor has three outcomes: it returns words when the descriptor is already there,
// another pointer when it has to be copied from that place, or null, and then the slot itself is
// read.
void FramesGetDescriptor(uint8_t* slot, void* words, uint32_t type, uint32_t bytes) {
    const void* read = VekReadDescriptor(slot, words, type, 1);
    if (read != words) std::memcpy(words, read != nullptr ? read : slot, bytes);
}

// The buffer size of a transmit descriptor: bits 2-15 of the word at bytes
// 12-13, its two low bits kept.
void FramesSetSize(uint8_t* descriptor, uint32_t size) {
    // A size of 64 over clear low bits gives 64 << 2 = 0x100. The field has 14 bits, so size must
    // stay below 16384; the cast to 16 bits drops anything higher.
    uint16_t word = 0;
    std::memcpy(&word, descriptor + 12, 2);
    word = static_cast<uint16_t>((word & 0x3u) | (size << 2));
    std::memcpy(descriptor + 12, &word, 2);
}

void FramesSetAddress(uint8_t* descriptor, uint64_t physical) { std::memcpy(descriptor, &physical, 8); }

// The status of the read is dropped, so a read that stores nothing yields 0.
uint32_t FramesReadRegister(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0;
    (void)_VekMerxReadMacRegister32(handle, offset, &value);
    return value;
}

// Receive flags of a done descriptor's dwords.
uint32_t FramesReceiveFlags(const uint32_t* w, bool wide) {
    uint32_t flags = 0;
    const uint32_t status = w[2];
    // Bits 19 to 24 of the status dword are looked at when bit 1 is set, and not otherwise. Bit 1
    // itself becomes flag 0x1.
    if ((status & 0x2u) != 0) {
        flags = 0x1u;
        if ((status & (1u << 19)) != 0) flags |= 0x100000u;
        if ((status & (1u << 20)) != 0) flags |= 0x200000u;
        if ((status & (1u << 21)) != 0) flags |= 0x400000u;
        if ((status & (1u << 22)) != 0) flags |= 0x40u;
        if ((status & (1u << 23)) != 0) flags |= 0x20u;
        if ((status & (1u << 24)) != 0) flags |= 0x1000000u;
    }
    // The tag keeps its place in the upper 16 bits. With w[0] = 0x00640000 and bits 1 and 2 of the
    // status set, the result is 0x00640001, tag 0x64.
    if ((status & 0x4u) != 0) {
        flags |= w[0] & 0xFFFF0000u;
        VekMaskedDebugPrint(kFramesLooping, "Vlan packet is identified.  VLAN Tag = 0x%04X\n", w[0] >> 16);
    }
    // Dwords 4 and 5 exist in a 32-byte descriptor alone, hence the test of wide first. The second
    // tag replaces the upper half and leaves the low flags: 0x00640001 with w[5] = 0x00C80000
    // becomes 0x00C80001.
    if (wide && (w[4] & 0x1u) != 0) {
        flags = (flags & 0xFFFFu) | (w[5] & 0xFFFF0000u);
        VekMaskedDebugPrint(kFramesLooping, "Vlan packet is identified.  VLAN Tag 2 = 0x%04X\n", w[5] >> 16);
    }
    return flags;
}

}  // namespace

extern "C" {

// ---- Load and transmit of prepared descriptors ---------------------------------------------

VEK_STATUS _VekMerxLoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                               uint32_t packet_size, uint32_t* count) {
    // Fills tx->Prepared from the current tail on and leaves both the ring and tx->Tail alone.
    // _VekMerxTransmitPackets later copies from the same indices, so the tail must not move
    // between the load and that transmit.
    VEK_MERX_TX_CONTROL* tx = FramesTx(handle, queue);
    if (tx == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    // packet_size must not be zero. A remainder is left out: 1000 bytes in packets of 300 give 3
    // distinct packets, and the last 100 bytes are not loaded.
    uint32_t distinct = total / packet_size;
    uint32_t free = 0;
    (void)VekGetTransmitResourceCountOnQueue(handle, queue, &free);
    if (distinct == 0) return kFramesBadRequest;
    if (free == 0) return VEK_RESOURCE_UNAVAILABLE;
    auto* buffers = static_cast<uint32_t*>(VEK_ALLOCATE(sizeof(uint32_t) * distinct));
    if (buffers == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // An ordinary request is cut down to what is free: 10 asked with 6 free loads 6. The
    // all-packets value takes the full ring size instead.
    const uint32_t packets = *count == kFramesAllPackets ? tx->DescriptorCount : std::min(*count, free);
    for (uint32_t j = 0; j < distinct; ++j) {
        const int32_t taken = _VekReserveTransmitBuffer(handle, queue);
        // Running out of transmit buffers is an error just for the first packet. Later on, the
        // load goes ahead with the packets that did get a buffer.
        if (taken < 0) {
            if (j == 0) {
                VekMaskedDebugPrint(kFramesLooping, "Not enough buffers (%d) to transmit any of the requested packets (%d)\n",
                                    0, static_cast<int>(distinct));
                VEK_FREE(buffers);
                return VEK_RESOURCE_UNAVAILABLE;
            }
            VekMaskedDebugPrint(kFramesLooping,
                                "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have assigned buf "
                                "will be transmitted\n",
                                static_cast<int>(j), static_cast<int>(distinct));
            // The number of descriptors to prepare stays as it was; fewer different packets are
            // repeated over them. With 5 distinct packets and 3 buffers, the descriptors cycle
            // through the first 3.
            distinct = j;
            break;
        }
        buffers[j] = static_cast<uint32_t>(taken);
        VekCopyToDma(VekGetTransmitBuffer(handle, buffers[j])->VirtualAddress, data + size_t(j) * packet_size,
                     packet_size);
    }
    // One descriptor serves as the pattern for the whole load: the packets share size and flags,
    // so the loop below changes nothing but the address. Its type bits stay 0, a data descriptor.
    uint8_t descriptor[kFramesDescriptorBytes] = {};
    descriptor[8] = kFramesEndOfPacket | kFramesReportStatus;
    FramesSetSize(descriptor, packet_size);
    uint32_t d = tx->Tail;
    // j walks the distinct buffers and d the ring, each wrapping at its own end. With 2 buffers
    // and 5 descriptors, j runs 0, 1, 0, 1, 0, and the last three descriptors, which reuse a
    // buffer, add a reference each.
    uint32_t j = 0;
    for (uint32_t k = 0; k < packets; ++k) {
        VekMaskedDebugPrint(kFramesLooping, "Copying buf offset %d to descriptor index %d for packetsize %d\n",
                            static_cast<int>(j * packet_size), static_cast<int>(d), static_cast<int>(packet_size));
        // The buffer goes out again: one reference per descriptor carrying it.
        if (k >= distinct) (void)_VekAddTransmitBufferReference(handle, buffers[j], queue);
        // Records which buffer the slot carries, under the same index as the prepared descriptor.
        tx->BufferIndex[d] = buffers[j];
        FramesSetAddress(descriptor, VekGetTransmitBuffer(handle, buffers[j])->PhysicalAddress);
        std::memcpy(static_cast<uint8_t*>(tx->Prepared) + size_t(d) * kFramesDescriptorBytes, descriptor,
                    kFramesDescriptorBytes);
        j = j + 1 == distinct ? 0 : j + 1;
        d = d + 1 == tx->DescriptorCount ? 0 : d + 1;
    }
    *count = packets;
    VEK_FREE(buffers);
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                   uint32_t packet_size, uint32_t* count) {
    // With data, the packets are loaded first and then sent. Without it, descriptors prepared by
    // an earlier load are sent, at most as many as are available.
    VEK_MERX_TX_CONTROL* tx = FramesTx(handle, queue);
    if (tx == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    uint32_t packets = *count;
    VEK_STATUS status = VEK_SUCCESS;
    if (data != nullptr) {
        status = VekLoadPackets(handle, queue, data, total, packet_size, &packets);
        VekMaskedDebugPrint(kFramesLooping, "Packet Count from VekLoadPackets = %d\n", static_cast<int>(packets));
        // Two descriptors stay empty so that the tail never reaches the head.
        if (packets == tx->DescriptorCount) packets -= 2;
    } else {
        uint32_t available = 0;
        status = VekGetTransmitDescriptorCountOnQueue(handle, queue, &available);
        packets = std::min(packets, available);
        VekMaskedDebugPrint(kFramesLooping, "Packet Count = %d\n", static_cast<int>(packets));
    }
    // A failed load or count returns here, before the ring, the tail or the caller's count is
    // changed.
    if (status != VEK_SUCCESS) return status;
    const uint32_t descriptors = tx->DescriptorCount;
    uint32_t t = tx->Tail;
    uint32_t h = 0;
    if (packets != 0) {
        // The descriptors are all in the ring before the tail register is written, once, after the
        // loop; the device is not told of a descriptor that is still being copied. The second
        // limit keeps the loop to one lap of the ring.
        for (uint32_t i = 0; i < packets && i < descriptors; ++i) {
            uint8_t words[kFramesDescriptorBytes];
            FramesGetDescriptor(FramesTxSlot(*tx, t), words, 0, kFramesDescriptorBytes);
            std::memcpy(words, static_cast<uint8_t*>(tx->Prepared) + size_t(t) * kFramesDescriptorBytes,
                        kFramesDescriptorBytes);
            FramesPutDescriptor(FramesTxSlot(*tx, t), words, 0, kFramesDescriptorBytes);
            t = t + 1 == descriptors ? 0 : t + 1;
        }
        const uint32_t head = FramesReadRegister(handle, MERX_QTX_HEAD(queue));
        // h is the slot just before the head. A head of 0 wraps to 0xFFFFFFFF in unsigned
        // arithmetic, which the comparison turns into the last slot: 511 in a ring of 512. A head
        // of 5 gives 4.
        h = head - 1 > descriptors ? descriptors - 1 : head - 1;
        // The tail is not left in the slot right before the head. If it lands there it steps back
        // one more: with the head at 5, a tail of 4 becomes 3, and 0 wraps to the last slot.
        if (t == h) t = t == 0 ? descriptors - 1 : t - 1;
        (void)_VekMerxWriteMacRegister32(handle, MERX_QTX_TAIL(queue), t);
    }
    // Undoes the step back from the head for the message: 511 in a ring of 512 shows as 0. With no
    // packets the head was never read, and 0 is shown.
    const uint32_t shown_head = packets == 0 ? 0 : (h + 1 == descriptors ? 0 : h + 1);
    VekMaskedDebugPrintFileLine(kFramesTransmit, __func__, __LINE__, "Head = %d, Tail = %d\n",
                                static_cast<int>(shown_head), static_cast<int>(t));
    tx->Tail = t;
    *count = packets;
    return status;
}

// ---- Single descriptors --------------------------------------------------------------------

VEK_STATUS _VekMerxTransmitDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                    uint32_t length, uint32_t*, void* template_descriptor) {
    // Puts one descriptor at the tail. A data descriptor that comes with data also gets a transmit
    // buffer, and its size and address are filled in here; in other cases those fields go out as
    // the caller set them.
    VEK_MERX_TX_CONTROL* tx = FramesTx(handle, queue);
    if (tx == nullptr || template_descriptor == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    uint8_t descriptor[kFramesDescriptorBytes];
    // The changes below are made to a copy, so the caller can use the same template again.
    std::memcpy(descriptor, template_descriptor, kFramesDescriptorBytes);
    const bool is_data = (descriptor[8] & kFramesTypeMask) != kFramesContext;
    // A frame longer than a transmit buffer is refused before anything is
    // reserved or copied.
    if (is_data && data != nullptr && length > handle->MaximumPacketSize) return kFramesBadRequest;
    uint32_t free = 0;
    // A frame with data needs a transmit buffer as well as a descriptor, so it asks for the
    // resource count; without data the descriptor count is enough.
    const VEK_STATUS status = data != nullptr ? _VekGetTransmitResourceCountOnQueue(handle, queue, &free)
                                              : VekGetTransmitDescriptorCountOnQueue(handle, queue, &free);
    if (status != VEK_SUCCESS) return status;
    // Stored before the threshold test, so a call refused for too few free descriptors still
    // updates it.
    tx->LastFreeCount = free;
    if (free < kFramesFewestFree) return VEK_RESOURCE_UNAVAILABLE;
    const uint32_t d = tx->Tail;
    if (is_data && data != nullptr) {
        const int32_t taken = _VekReserveTransmitBuffer(handle, queue);
        VEK_TRANSMIT_BUFFER* buffer = taken < 0 ? nullptr : VekGetTransmitBuffer(handle, static_cast<uint32_t>(taken));
        if (buffer == nullptr) return VEK_RESOURCE_UNAVAILABLE;
        // Ties the slot to its buffer under the index the descriptor is about to take.
        tx->BufferIndex[d] = static_cast<uint32_t>(taken);
        VekCopyToDma(buffer->VirtualAddress, data, length);
        FramesSetSize(descriptor, length);
        FramesSetAddress(descriptor, buffer->PhysicalAddress);
    }
    // Bit 6 of byte 8 and bits 3 and 7 of byte 9 are cleared whatever the template holds, in
    // context descriptors too.
    descriptor[8] = static_cast<uint8_t>(descriptor[8] & ~0x40u);
    descriptor[9] = static_cast<uint8_t>(descriptor[9] & ~0x88u);  // bits 11 and 15
    // The descriptor must be in the ring before the tail register moves past it, so this write
    // comes ahead of the register write.
    FramesPutDescriptor(FramesTxSlot(*tx, d), descriptor, 0, kFramesDescriptorBytes);
    // The software tail moves on for a context descriptor too, so the data descriptor that follows
    // takes the next slot, and its register write covers both.
    tx->Tail = d + 1 == tx->DescriptorCount ? 0 : d + 1;
    // A context descriptor waits for the data descriptor after it.
    if (is_data) (void)_VekMerxWriteMacRegister32(handle, MERX_QTX_TAIL(queue), tx->Tail);
    // Under the completion method, the queue's generation is read after the send and kept in the
    // adapter block. The block needs no null test, because FramesTx has already found the queue
    // through it.
    if (VekGetResourceCalculationMethod(handle, TRUE) == MERX_TX_METHOD_COMPLETION) {
        VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
        block->cq_last_generation = _VekMerxReadCompletionQueueGeneration(handle, block->cq_id);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxTransmitDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t length,
                                       uint32_t* flags) {
    uint8_t descriptor[kFramesDescriptorBytes] = {};
    const uint32_t method = VekGetResourceCalculationMethod(handle, TRUE);
    // In these two methods the descriptor asks for a status report whatever the flags say. In the
    // others, report status is set just when bit 0 of the caller's flags is.
    if (method == MERX_METHOD_DEFAULT || method == MERX_METHOD_WRITEBACK) descriptor[8] |= kFramesReportStatus;
    // Null flags mean a complete packet: byte 8 becomes 0x30 in the default method and 0x10 in the
    // completion method. Flags with bit 0 clear leave end of packet out, so the packet continues
    // in the next descriptor.
    if (flags == nullptr) {
        descriptor[8] |= kFramesEndOfPacket;
    } else if ((*flags & 0x1u) != 0) {
        descriptor[8] |= kFramesEndOfPacket | kFramesReportStatus;
    }
    return VekTransmitDataAndDescriptorOnQueue(handle, queue, data, length, flags, descriptor);
}

VEK_STATUS _VekMerxTransmitDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor) {
    // With null data no buffer is reserved and nothing is copied, so a data descriptor has to
    // carry its own address and size.
    return VekTransmitDataAndDescriptorOnQueue(handle, queue, nullptr, 0, nullptr, descriptor);
}

VEK_STATUS _VekMerxTransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                 uint32_t length, uint32_t tries, uint32_t* flags) {
    const VEK_STATUS status = VekTransmitDataOnQueue(handle, queue, data, length, flags);
    if (status != VEK_SUCCESS) return status;
    // The wait starts once the descriptor has been accepted, and its status becomes the result. An
    // error from it therefore comes after the frame was queued, unlike one from the send above.
    return _VekMerxConfirmTransmit(handle, FramesTx(handle, queue), tries, queue);
}

VEK_STATUS _VekMerxTransmitDataAndDescOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                        uint32_t length, uint32_t tries, uint32_t* flags,
                                                        void* descriptor) {
    const VEK_STATUS status = VekTransmitDataAndDescriptorOnQueue(handle, queue, data, length, flags, descriptor);
    if (status != VEK_SUCCESS) return status;
    // As in the variant without a descriptor, a refused send returns before the wait.
    return _VekMerxConfirmTransmit(handle, FramesTx(handle, queue), tries, queue);
}

// ---- Receive -------------------------------------------------------------------------------

VEK_STATUS _VekMerxGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    // Counts the finished descriptors from NextToClean up to the first without the done bit. It
    // consumes none of them: NextToClean stays where it is.
    VEK_MERX_RX_CONTROL* rx = FramesRx(handle, queue);
    if (rx == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    const bool wide = rx->DescriptorType == MERX_RX_DESCRIPTOR_32;
    const uint32_t bytes = wide ? 2 * kFramesDescriptorBytes : kFramesDescriptorBytes;
    // rx->Count is in units of 16 bytes, so a wide ring has half as many descriptors: a count of
    // 512 means 256.
    const uint32_t descriptors = wide ? rx->Count / 2 : rx->Count;
    uint32_t found = 0;
    uint32_t n = rx->NextToClean;
    // The limit ends the scan after one lap when every descriptor is done.
    while (found < descriptors) {
        uint32_t w[8] = {};
        FramesGetDescriptor(static_cast<uint8_t*>(rx->Ring) + size_t(n) * bytes, w,
                            wide ? kFramesRxType32 : kFramesRxType16, bytes);
        if ((w[2] & 0x1u) == 0) break;
        ++found;
        n = n + 1 >= descriptors ? 0 : n + 1;
    }
    // Stored before the check of count, so a call with null count still refreshes ReadyCount,
    // though it returns an error.
    rx->ReadyCount = found;
    if (count == nullptr) return kFramesBadRequest;
    *count = found;
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxReceiveDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer,
                                                   uint32_t* length, uint32_t* flags, void* descriptor) {
    VekMaskedDebugPrint(kFramesLooping, "%s (RX Queue = %d)\n", "_VekMerxReceiveDataAndDescriptorOnQueue",
                        static_cast<int>(queue));
    // Takes the one descriptor at NextToClean, copies out what the caller asked for and gives the
    // slot back. Null outputs are skipped, but the packet is consumed all the same.
    VEK_MERX_RX_CONTROL* rx = FramesRx(handle, queue);
    if (rx == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    const bool wide = rx->DescriptorType == MERX_RX_DESCRIPTOR_32;
    const uint32_t bytes = wide ? 2 * kFramesDescriptorBytes : kFramesDescriptorBytes;
    const uint32_t n = rx->NextToClean;
    // The buffer tables are indexed in units of 16 bytes too, so wide descriptor 3 uses buffer 6.
    const uint32_t slot = wide ? 2 * n : n;
    uint32_t w[8] = {};
    FramesGetDescriptor(static_cast<uint8_t*>(rx->Ring) + size_t(n) * bytes, w, wide ? kFramesRxType32 : kFramesRxType16,
                        bytes);
    // Bit 0 of dword 2 is the done bit. Without it nothing is handed out and NextToClean stays, so
    // the caller can simply try again.
    if ((w[2] & 0x1u) == 0) {
        VekMaskedDebugPrint(kFramesLooping, "_VekMerxReceiveDataAndDescriptorOnQueue: Resource not available.  Queue = %X\n",
                            queue);
        VekMaskedDebugPrint(kFramesLooping, "Descriptor Physical:  %08X'%08X\n",
                            static_cast<uint32_t>(rx->RingPhysical >> 32), static_cast<uint32_t>(rx->RingPhysical));
        return VEK_RESOURCE_UNAVAILABLE;
    }
    if (flags != nullptr) *flags = FramesReceiveFlags(w, wide);
    if (buffer != nullptr && length != nullptr && *length != 0) {
        // The packet length starts at bit 6 of dword 3: 0x1000 there means 64 bytes.
        const uint32_t packet_length = w[3] >> 6;
        // The copy is held to the caller's room, the packet and the largest packet size. With room
        // for 60 bytes and a packet of 64, 60 are copied and the rest is lost, because the slot is
        // given back below.
        const uint32_t copied = std::min({*length, packet_length, handle->MaximumPacketSize});
        VekKtoUMemcpy(buffer, rx->Buffer[slot], copied);
        *length = copied;
        const uint64_t physical = rx->BufferPhysical[slot];
        VekMaskedDebugPrint(kFramesLooping, "%d) Length of packet = %d\n", static_cast<int>(n),
                            static_cast<int>(packet_length));
        VekMaskedDebugPrint(kFramesLooping, "%d) Buffer Address: %08X'%08X\n", static_cast<int>(n),
                            static_cast<uint32_t>(physical >> 32), static_cast<uint32_t>(physical));
        VekMaskedDebugPrint(kFramesLooping, "%d) Raw Fields: %08X'%08X\n", static_cast<int>(n), w[1], w[0]);
        VekMaskedDebugPrint(kFramesLooping, "%d) Raw Fields: %08X'%08X\n", static_cast<int>(n), w[3], w[2]);
    }
    // The copy taken before the give back is handed out, 32 bytes for a wide descriptor and 16
    // otherwise.
    if (descriptor != nullptr) std::memcpy(descriptor, w, bytes);
    // This comes last because the device may write into the buffer again once it owns the slot.
    // Its status is the result of the receive.
    return _VekMerxGiveRxResourceBackToHw(handle, queue, n);
}

VEK_STATUS _VekMerxReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* length,
                                      uint32_t* flags) {
    return VekReceiveDataAndDescriptorOnQueue(handle, queue, buffer, length, flags, nullptr);
}

// The descriptor goes back to the device with its slot's buffer as both its
// packet and its header address; the tail then points at it.
VEK_STATUS _VekMerxGiveRxResourceBackToHw(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t index) {
    VEK_MERX_RX_CONTROL* rx = FramesRx(handle, queue);
    if (rx == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    const bool wide = rx->DescriptorType == MERX_RX_DESCRIPTOR_32;
    const uint32_t bytes = wide ? 2 * kFramesDescriptorBytes : kFramesDescriptorBytes;
    const uint32_t type = wide ? kFramesRxType32 : kFramesRxType16;
    const uint32_t descriptors = wide ? rx->Count / 2 : rx->Count;
    // index counts whole descriptors, wide or not, and must lie inside the ring.
    uint8_t* at = static_cast<uint8_t*>(rx->Ring) + size_t(index) * bytes;
    uint64_t q[4] = {};
    FramesGetDescriptor(at, q, type, bytes);
    // Keeps the descriptor as the device left it, before the slot is overwritten below.
    std::memcpy(static_cast<uint8_t*>(rx->Prepared) + size_t(index) * bytes, q, bytes);
    const uint64_t physical = rx->BufferPhysical[wide ? 2 * index : index];
    q[0] = physical;
    // The low half of this word is where the done bit was read from. An address with bit 0 clear
    // therefore also marks the slot as not done.
    q[1] = physical;
    q[2] = q[3] = 0;
    // The fresh addresses go into the slot before the tail register is written, since that write
    // hands the slot to the device.
    FramesPutDescriptor(at, q, type, bytes);
    (void)_VekMerxWriteMacRegister32(handle, MERX_QRX_TAIL(queue), index);
    // Follows from index alone, not from the old value: giving back slot 7 makes 8 the next one
    // read, and the last slot leads to 0.
    rx->NextToClean = index + 1 >= descriptors ? 0 : index + 1;
    return VEK_SUCCESS;
}

}  // extern "C"
