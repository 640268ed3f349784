// Packets through the LAN rings of a 40-gigabit port. A transmit descriptor
// is four 32-bit words: w0-w1 the buffer address, w2 the type and command
// with the header lengths from bit 16, w3 the buffer length from bit 2 and
// the VLAN tag in bits 16-31. The device marks a descriptor done by writing
// type 0xF, or reports its head in the write-back word. Receive descriptors
// are 16 or 32 bytes; the done bit is w2 bit 0 and the length w3 >> 6.
#include "tosk_packets.h"

#include <cstring>

#include "tosk_private.h"
#include "tosk_txrx.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace {

// Sends and receives frames by building descriptors in a queue's ring and moving its tail
// register. A single send builds a data descriptor from the flags and the adapter's offload state,
// puts a context descriptor ahead of it where needed, and can then poll until the device is done
// with it. Bulk sending has two stages: loading fills the Prepared copy of the ring from the
// current tail on, and transmitting copies those descriptors into the real ring, so loading has to
// come first. Receiving takes one finished descriptor, copies the frame out and gives the
// descriptor back. The stages share the ring control's NextToUse, NextIndex and BufferIndex.
constexpr VEK_DEBUG_PRINT_MASK kToskPacketTrace = 0x8;
constexpr VEK_DEBUG_PRINT_MASK kToskTailTrace = 0x800000;

constexpr uint32_t kToskTxBytes = 16;
constexpr uint32_t kToskTxTypeMask = 0xF;
constexpr uint32_t kToskTxData = 0x0;
constexpr uint32_t kToskTxContext = 0x1;
constexpr uint32_t kToskTxDone = 0xF;
constexpr uint32_t kToskTxEndOfPacket = 0x10;
constexpr uint32_t kToskTxReportStatus = 0x20;
constexpr uint32_t kToskTxInsertCrc = 0x40;
constexpr uint32_t kToskTxInsertVlan = 0x80;

// Packet-context header flags.
constexpr uint32_t kToskHeaderIpv4 = 0x2;
constexpr uint32_t kToskHeaderIpv6 = 0x4;
constexpr uint32_t kToskHeaderTcp = 0x10;
constexpr uint32_t kToskHeaderUdp = 0x20;
constexpr uint32_t kToskHeaderNvgre = 0x800;
constexpr uint32_t kToskHeaderVxlan = 0x1000;

// Offload modes.
constexpr uint32_t kToskOffloadIpChecksum = 0x1;
constexpr uint32_t kToskOffloadTcpChecksum = 0x4;
constexpr uint32_t kToskOffloadUdpChecksum = 0x8;
constexpr uint32_t kToskOffloadSegmentation = 0x2000;
constexpr uint32_t kToskOffloadSctpChecksum = 0x200000;
// The union of the four checksum modes above: 0x1, 0x4, 0x8 and 0x200000. A mode with none of
// these bits and no segmentation leaves the data descriptor as it was.
constexpr uint32_t kToskOffloadChecksums = 0x20000D;

constexpr uint16_t kToskLldpType = 0x88CC;
// Counted after the first read, so one receive call goes through at most five descriptors.
constexpr uint32_t kToskLldpRetries = 4;

// Returns null unless the queue exists and has a ring with at least one descriptor. Callers rely
// on this when they take remainders by DescriptorCount.
VEK_TOSK_TX_CONTROL* ToskPacketTx(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr || block->tx_control == nullptr || queue >= block->tx_queue_count) return nullptr;
    VEK_TOSK_TX_CONTROL* tx = &static_cast<VEK_TOSK_TX_CONTROL*>(block->tx_control)[queue];
    return tx->Ring == nullptr || tx->DescriptorCount == 0 ? nullptr : tx;
}

VEK_TOSK_RX_CONTROL* ToskPacketRx(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr || block->rx_control == nullptr || queue >= block->rx_queue_count) return nullptr;
    VEK_TOSK_RX_CONTROL* rx = &static_cast<VEK_TOSK_RX_CONTROL*>(block->rx_control)[queue];
    return rx->Ring == nullptr || rx->DescriptorCount == 0 ? nullptr : rx;
}

uint32_t ToskPacketRead(VEK_ADAPTER_HANDLE handle, uint32_t offset) { return VekReadMacRegister32Value(handle, offset); }
void ToskPacketWrite(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    (void)VekWriteMacRegister32(handle, offset, value);
}

// The words are copied straight into the slot when the library's descriptor write does not report
// success, so the slot gets filled either way.
void ToskPutTx(VEK_TOSK_TX_CONTROL& tx, uint32_t i, const uint32_t* words) {
    uint8_t* slot = static_cast<uint8_t*>(tx.Ring) + i * kToskTxBytes;
    if (VekWriteDescriptor(slot, words, 0, 1) != VEK_SUCCESS) std::memcpy(slot, words, kToskTxBytes);
}

// VekReadDescriptor may fill words itself, return another pointer or return null. Only the last
// two need a copy, from that pointer or from the ring slot, so the caller finds the result in
// words in each case.
void ToskGetTx(VEK_TOSK_TX_CONTROL& tx, uint32_t i, uint32_t* words) {
    uint8_t* slot = static_cast<uint8_t*>(tx.Ring) + i * kToskTxBytes;
    const void* read = VekReadDescriptor(slot, words, 0, 1);
    if (read != words) std::memcpy(words, read != nullptr ? read : slot, kToskTxBytes);
}

// The second quadword of a descriptor (w2 low, w3 high).
void ToskOrHigh(uint32_t* words, uint64_t bits) {
    words[2] |= static_cast<uint32_t>(bits);
    words[3] |= static_cast<uint32_t>(bits >> 32);
}

// The header offsets and checksum kinds of a data descriptor.
void ToskDataOffsets(const VEK_PACKET_CONTEXT_INFO& packet, uint32_t mode, uint32_t* data) {
    const uint32_t h = packet.HeaderFlags;
    data[2] |= kToskTxInsertCrc | uint32_t(packet.MacHeaderLength / 2) << 16;
    ToskOrHigh(data, uint64_t(packet.IpHeaderLength / 4) << 23 | uint64_t(packet.L4HeaderLength / 4) << 30);
    if ((mode & kToskOffloadIpChecksum) != 0 && (h & (kToskHeaderIpv4 | kToskHeaderIpv6)) != 0) {
        // IsIpv4 has three outcomes here: 1 gives 0x600, 0 gives 0x200 and other values give
        // 0x400.
        data[2] |= packet.IsIpv4 == 1 ? 0x600u : packet.IsIpv4 == 0 ? 0x200u : 0x400u;
    }
    const bool tcp = (h & kToskHeaderTcp) != 0;
    const bool udp = (h & kToskHeaderUdp) != 0;
    if (((mode & kToskOffloadTcpChecksum) != 0 && tcp) || ((mode & kToskOffloadUdpChecksum) != 0 && udp) ||
        ((mode & kToskOffloadSctpChecksum) != 0 && (tcp || udp))) {
        // L4Type uses the same numbering as the segmentation path below: 1 is TCP, 0 is UDP, and
        // the remaining case takes the SCTP code 0x2000.
        data[2] |= packet.L4Type == 1 ? 0x1000u : packet.L4Type == 0 ? 0x3000u : 0x2000u;
    }
}

}  // namespace

extern "C" {

// Puts one descriptor into the ring at NextToUse. The caller's descriptor is copied first and
// stays unchanged. With a packet and a data descriptor, the frame is copied into a pool buffer
// whose address and length are filled in here; with a null packet the descriptor goes out as the
// caller built it.
VEK_STATUS _VekToskTransmitDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet,
                                                    uint32_t packet_size, uint32_t*, void* descriptor) {
    if (descriptor == nullptr) return 1;
    VEK_TOSK_TX_CONTROL* tx = ToskPacketTx(handle, queue);
    if (tx == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    uint32_t words[4];
    std::memcpy(words, descriptor, sizeof(words));
    uint32_t free = 0;
    // A send that needs a pool buffer asks for the combined resource count, while a bare
    // descriptor needs only ring space.
    if (packet != nullptr) {
        (void)VekGetTransmitResourceCountOnQueue(handle, queue, &free);
    } else {
        (void)_VekToskGetTransmitDescriptorCountOnQueue(handle, queue, &free);
    }
    tx->FreeCount = free;
    // Keeps a reserve in the ring: with four or more free any descriptor is accepted, with exactly
    // three only one that has the end-of-packet bit, and with fewer none. A packet's earlier
    // descriptors thus cannot take the last places its final one needs.
    if (free < 3 || (free == 3 && (words[2] & kToskTxEndOfPacket) == 0)) return VEK_TOSK_NO_RESOURCES;
    const bool context = (words[2] & kToskTxTypeMask) == kToskTxContext;
    const uint32_t i = tx->NextToUse % tx->DescriptorCount;
    if (!context && packet != nullptr) {
        // A frame longer than a pool buffer is refused: it would be written
        // past the buffer, or go out cut short as if sent whole.
        const VEK_TRANSMIT_BUFFER_POOL* pool = VekGetTransmitBufferPool(handle);
        if (pool == nullptr || packet_size > pool->BufferSize) return VEK_INVALID_PARAMETER;
        // A negative index means that no buffer was free. Nothing has been written to the ring by
        // then, so the caller can try again later.
        const int32_t taken = _VekReserveTransmitBuffer(handle, queue);
        VEK_TRANSMIT_BUFFER* buffer = taken < 0 ? nullptr : VekGetTransmitBuffer(handle, static_cast<uint32_t>(taken));
        if (buffer == nullptr) return VEK_TOSK_NO_RESOURCES;
        std::memcpy(buffer->VirtualAddress, packet, packet_size);
        // Remembering the buffer under the descriptor's index is what lets ToskReleaseTxBuffer
        // give it back once that descriptor is confirmed or reused.
        tx->BufferIndex[i] = static_cast<uint32_t>(taken);
        words[0] = static_cast<uint32_t>(buffer->PhysicalAddress);
        words[1] = static_cast<uint32_t>(buffer->PhysicalAddress >> 32);
        // The length is ORed in below the VLAN tag, which must survive in bits 16-31; the caller
        // leaves the length bits zero. A 60-byte frame gives 0xF0. The mask leaves 14 bits of
        // length, so 16383 is the largest value that fits.
        words[3] |= (packet_size << 2) & 0xFFFCu;
    }
    ToskPutTx(*tx, i, words);
    tx->NextToUse = (i + 1) % tx->DescriptorCount;
    // A context descriptor waits for the data descriptor after it: the tail
    // moves only once the whole packet is in the ring.
    if (!context) ToskPacketWrite(handle, TOSK_QTX_TAIL(queue), tx->NextToUse);
    return VEK_SUCCESS;
}

// The null packet tells the common send path to reserve no buffer and to leave the address and
// length words alone.
VEK_STATUS _VekToskTransmitDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor) {
    return VekTransmitDataAndDescriptorOnQueue(handle, queue, nullptr, 0, nullptr, descriptor);
}

// Adds the offload bits to data and builds the context descriptor. TRUE means that the context
// must go into the ring ahead of the data descriptor; FALSE means that data is sufficient alone,
// with or without checksum bits added.
BOOLEAN _VekToskBuildTxOffloadContext(VEK_ADAPTER_HANDLE handle, uint32_t* data, uint32_t* context) {
    const VEK_PACKET_CONTEXT_INFO& packet = handle->PacketContext;
    const uint32_t mode = handle->CurrentOffloadMode;
    const uint32_t h = packet.HeaderFlags;
    std::memset(context, 0, kToskTxBytes);
    if ((mode & kToskOffloadSegmentation) != 0 && (h & kToskHeaderTcp) != 0) {
        // Segmentation needs the checksums too, so their modes are switched on in the adapter
        // itself and stay on after this call.
        if (packet.IsIpv4 == 1) handle->CurrentOffloadMode |= kToskOffloadIpChecksum;
        handle->CurrentOffloadMode |= packet.L4Type == 1   ? kToskOffloadTcpChecksum
                                      : packet.L4Type == 0 ? kToskOffloadUdpChecksum
                                      : packet.L4Type == 2 ? kToskOffloadSctpChecksum
                                                           : 0u;
        // The adapter's field is passed and not the local mode, which was read before the checksum
        // bits were added.
        ToskDataOffsets(packet, handle->CurrentOffloadMode, data);
        // The payload length starts at bit 30 and the segment size at bit 50. A payload of 4000
        // with a segment size of 1460 gives w2 = 0x11 and w3 = 0x16D003E8. A payload length of
        // 2^20 or more would run into the segment size.
        ToskOrHigh(context, 0x11u | uint64_t(packet.PayloadLength) << 30 | uint64_t(packet.MaximumSegmentSize) << 50);
        return TRUE;
    }
    if ((mode & kToskOffloadChecksums) == 0) return FALSE;
    bool needed = false;
    if ((h & (kToskHeaderNvgre | kToskHeaderVxlan)) != 0) {
        // Outer IP length counts 4-byte units from bit 2 and tunnel length 2-byte units from bit
        // 12. For VXLAN, a 20-byte outer header and a 22-byte tunnel header give 0xB217. If both
        // tunnel flags are set, the NVGRE code is used.
        context[0] = 3u | uint32_t(packet.OuterIpHeaderLength / 4) << 2 |
                     ((h & kToskHeaderNvgre) != 0 ? 0x400u : 0x200u) | uint32_t(packet.TunnelHeaderLength / 2) << 12;
        context[2] = kToskTxContext;
        needed = true;
    }
    ToskDataOffsets(packet, mode, data);
    return needed ? TRUE : FALSE;
}

// Null flags mean a whole frame without a VLAN tag. Otherwise bit 0 marks the end of the packet,
// bit 2 asks for a tag and bits 16-31 carry it: 0x00640005 sends a complete frame with tag 100.
VEK_STATUS _VekToskTransmitDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet, uint32_t packet_size,
                                       uint32_t* flags) {
    uint32_t data[4] = {};
    data[2] = kToskTxData | kToskTxInsertCrc;
    if (handle->TransmitResourceCalculation < 2) data[2] |= kToskTxReportStatus;
    if (flags == nullptr || (*flags & 0x1u) != 0) data[2] |= kToskTxEndOfPacket;
    if (flags != nullptr && (*flags & 0x4u) != 0) {
        data[2] |= kToskTxInsertVlan;
        data[3] |= *flags & 0xFFFF0000u;
    }
    // Both an offload mode and parsed header flags are needed; without the flags there are no
    // header lengths to put into the descriptor.
    if (handle->CurrentOffloadMode != 0 && handle->PacketContext.HeaderFlags != 0) {
        handle->PacketContext.Changed = 0;
        uint32_t context[4] = {};
        if (_VekToskBuildTxOffloadContext(handle, data, context)) {
            // The device applies a context to the data descriptor that follows, so the context
            // goes first, and if it is refused the frame is not sent without its offloads.
            const VEK_STATUS status = VekTransmitDescriptorOnQueue(handle, queue, context);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kToskPacketTrace, "ERROR: Failed to trensmit context descriptor.\n");
                return status;
            }
        }
    }
    return VekTransmitDataAndDescriptorOnQueue(handle, queue, packet, packet_size, flags, data);
}

// Polls for the end of the latest send on the queue, about once per microsecond, and gives back
// its buffer. On a timeout the buffer stays with the descriptor.
VEK_STATUS _VekToskConfirmTransmit(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t timeout) {
    VEK_TOSK_TX_CONTROL* tx = ToskPacketTx(handle, queue);
    if (tx == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    // NextToUse points one past the last descriptor written, so the step back has to wrap: with
    // 256 descriptors, 0 leads to 255.
    const uint32_t last = tx->NextToUse == 0 ? tx->DescriptorCount - 1 : tx->NextToUse - 1;
    const uint32_t tail = ToskPacketRead(handle, TOSK_QTX_TAIL(queue));
    const bool head_writeback = handle->TransmitResourceCalculation == TOSK_METHOD_HEAD_WRITEBACK;
    // The limits are computed in 64 bits so that a large timeout cannot wrap. A timeout of 1000
    // prints the notice after 1001 failed polls and gives up after 10001; a timeout of 0 allows a
    // single poll.
    const uint64_t basic = uint64_t(timeout) + 1;
    const uint64_t extended = 10 * uint64_t(timeout) + 1;
    for (uint64_t failed = 0;;) {
        bool done = false;
        if (head_writeback) {
            // The head the device reports equals the tail once it has taken everything queued.
            // Without a write-back word this is never true and the wait runs to its limit.
            done = tx->HeadWriteback != nullptr && *tx->HeadWriteback == tail;
        } else {
            uint32_t words[4] = {};
            ToskGetTx(*tx, last, words);
            done = (words[2] & kToskTxTypeMask) == kToskTxDone;
        }
        if (done) break;
        VekDelayMicroseconds(1);
        ++failed;
        if (failed == basic) {
            VekMaskedDebugPrint(kToskPacketTrace, "Basic time for waiting for packet has ended, switch to extended timeout.\n");
        }
        if (failed >= extended) return VEK_TOSK_NOT_CONFIRMED;
    }
    // The confirmed descriptor's own buffer goes back: the head the device
    // reports points past it, at a descriptor that may still be in flight.
    ToskReleaseTxBuffer(handle, *tx, last, queue);
    return VEK_SUCCESS;
}

// Confirmation is tried only after a successful send; otherwise it would look at the descriptor of
// an earlier frame.
VEK_STATUS _VekToskTransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet,
                                                 uint32_t packet_size, uint32_t timeout, uint32_t* flags) {
    const VEK_STATUS status = _VekToskTransmitDataOnQueue(handle, queue, packet, packet_size, flags);
    if (status != VEK_SUCCESS) return status;
    return _VekToskConfirmTransmit(handle, queue, timeout);
}

// The caller supplies the finished descriptor, so the flag and offload handling of the plain data
// send does not run here.
VEK_STATUS _VekToskTransmitDataAndDescOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet,
                                                        uint32_t packet_size, uint32_t timeout, uint32_t* flags,
                                                        void* descriptor) {
    const VEK_STATUS status = VekTransmitDataAndDescriptorOnQueue(handle, queue, packet, packet_size, flags, descriptor);
    if (status != VEK_SUCCESS) return status;
    return _VekToskConfirmTransmit(handle, queue, timeout);
}

// Takes the next finished descriptor without waiting for one. On entry *size is the room in
// buffer, on return the bytes copied; if nothing is copied it is left unchanged. A null buffer or
// size still consumes the descriptor and hands it back to the device, which drains the frame.
VEK_STATUS _VekToskReceiveDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer,
                                                   uint32_t* size, uint32_t* status, void* descriptor) {
    VekMaskedDebugPrint(kToskPacketTrace, "%s (RX Queue = %d)\n", "_VekToskReceiveDataAndDescriptorOnQueue",
                        static_cast<int>(queue));
    VEK_TOSK_RX_CONTROL* rx = ToskPacketRx(handle, queue);
    if (rx == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    const bool wide = rx->DescriptorType == TOSK_RX_DESCRIPTOR_32;
    const uint32_t bytes = wide ? 32 : 16;
    // DescriptorCount is in 16-byte units, so a ring of 512 holds 256 descriptors of 32 bytes.
    const uint32_t descriptors = wide ? rx->DescriptorCount / 2 : rx->DescriptorCount;
    // Kept apart because *size is overwritten with the frame's length and must be restored when an
    // LLDP frame is skipped.
    const uint32_t limit = size != nullptr ? *size : 0;
    for (uint32_t attempt = 0;; ++attempt) {
        const uint32_t i = rx->NextIndex % descriptors;
        uint8_t* slot = static_cast<uint8_t*>(rx->Ring) + i * bytes;
        uint32_t w[8] = {};
        const void* read = VekReadDescriptor(slot, w, wide ? 5 : 0, 1);
        if (read != w) std::memcpy(w, read != nullptr ? read : slot, bytes);
        // NextIndex has not moved yet, so the next call looks at this same descriptor again.
        if ((w[2] & 0x1u) == 0) {
            VekMaskedDebugPrint(kToskPacketTrace, "_VekToskReceiveDataAndDescriptorOnQueue: Resource not available.  Queue = %X\n",
                                queue);
            const uint64_t physical = rx->RingPhysical + uint64_t(i) * bytes;
            VekMaskedDebugPrint(kToskPacketTrace, "Descriptor Physical:  %08X'%08X\n", static_cast<uint32_t>(physical >> 32),
                                static_cast<uint32_t>(physical));
            return VEK_TOSK_NO_RESOURCES;
        }
        uint32_t word = 0;
        // Without w2 bit 1 the descriptor does not end a packet, and the caller's status word
        // stays 0.
        if ((w[2] & 0x2u) != 0) {
            word = (w[2] & (1u << 19)) != 0 ? 0x100001u : 0x1u;
            if ((w[2] & (1u << 20)) != 0) word |= 0x200000u;
            if ((w[2] & (1u << 21)) != 0) word |= 0x400000u;
            if ((w[2] & (1u << 22)) != 0) word |= 0x40u;
            if ((w[2] & (1u << 23)) != 0) word |= 0x20u;
            if ((w[2] & (1u << 24)) != 0) word |= 0x1000000u;
            if ((w[2] & 0x4u) != 0) {
                // The tag moves from the upper half of w0 to the upper half of the status word,
                // the place the transmit flags use as well.
                word |= w[0] & 0xFFFF0000u;
                VekMaskedDebugPrint(kToskPacketTrace, "Vlan packet is identified.  VLAN Tag = 0x%04X\n", w[0] >> 16);
            }
            if (wide && (w[4] & 0x1u) != 0) {
                // The second tag replaces the whole upper half, so the first tag and the bits set
                // there so far are dropped and only the low 16 bits remain.
                word = (word & 0xFFFFu) | (w[5] & 0xFFFF0000u);
                VekMaskedDebugPrint(kToskPacketTrace, "Vlan packet is identified.  VLAN Tag 2 = 0x%04X\n", w[5] >> 16);
            }
            // Both bits set mean that w1 holds an RSS hash.
            if (((w[2] >> 12) & 0x3u) == 3) {
                handle->LastRssHash = w[1];
                // The 8-bit packet type lies across two words: its low two bits are the top of w2
                // and its high six the bottom of w3. With 2 in w2 and 6 in w3 the type is 6 * 4 +
                // 2 = 26, which gives code 1. Types not listed give 15.
                const uint32_t type = (w[2] >> 30) | (w[3] & 0x3Fu) << 2;
                const uint32_t code = type == 23 ? 2 : type == 26 ? 1 : type == 89 ? 5 : type == 92 ? 3 : 15;
                word |= code << 23;
            }
        }
        if (status != nullptr) *status = word;
        // Buffers are numbered by 16-byte units, so a 32-byte descriptor at index 5 owns buffer
        // 10.
        const uint32_t buffer_number = wide ? 2 * i : i;
        bool copied = false;
        if (buffer != nullptr && size != nullptr && limit != 0 && buffer_number < rx->BufferCount) {
            // The smallest of the caller's room, the frame's length and the adapter's maximum is
            // copied. A longer frame is cut to that without an error, and *size tells only the
            // copied part.
            uint32_t length = limit;
            const uint32_t packet_length = w[3] >> 6;
            if (packet_length < length) length = packet_length;
            if (handle->MaximumPacketSize < length) length = handle->MaximumPacketSize;
            std::memcpy(buffer, rx->Buffer[buffer_number], length);
            *size = length;
            copied = true;
            const uint64_t physical = rx->BufferPhysical[buffer_number];
            VekMaskedDebugPrint(kToskPacketTrace, "%d) Length of packet = %d\n", static_cast<int>(i), static_cast<int>(length));
            VekMaskedDebugPrint(kToskPacketTrace, "%d) Buffer Address: %08X'%08X\n", static_cast<int>(i),
                                static_cast<uint32_t>(physical >> 32), static_cast<uint32_t>(physical));
            VekMaskedDebugPrint(kToskPacketTrace, "%d) Raw Fields: %08X'%08X\n", static_cast<int>(i), w[3], w[2]);
        }
        // The caller gets the write-back's first 16 bytes (both quadwords
        // every layout shares): the callers' records are that long, and a
        // 32-byte descriptor copied whole would run past them.
        if (descriptor != nullptr) std::memcpy(descriptor, w, 16);
        // The descriptor goes back to the device with its buffer.
        std::memcpy(static_cast<uint8_t*>(rx->Shadow) + i * bytes, w, bytes);
        // The device's write-back has overwritten the buffer address, so it is put back from
        // BufferPhysical before the slot is reused. The low half also lands in w2, where bit 0 is
        // the done bit: buffer addresses must be even, or the fresh descriptor would read as
        // finished.
        const uint64_t physical = buffer_number < rx->BufferCount ? rx->BufferPhysical[buffer_number] : 0;
        uint32_t fresh[8] = {static_cast<uint32_t>(physical), static_cast<uint32_t>(physical >> 32),
                             static_cast<uint32_t>(physical), static_cast<uint32_t>(physical >> 32)};
        if (VekWriteDescriptor(slot, fresh, wide ? 5 : 0, 1) != VEK_SUCCESS) std::memcpy(slot, fresh, bytes);
        // The tail gets the index just given back, not the one after it, so it stays one behind
        // NextIndex and the device does not run into the descriptor read next.
        ToskPacketWrite(handle, TOSK_QRX_TAIL(queue), i);
        rx->LastTail = i;
        rx->NextIndex = (i + 1) % descriptors;
        // The type is read from bytes 12 and 13 in network order, which is valid only if at least
        // 14 bytes were copied; a call without a buffer therefore never skips a frame.
        const bool lldp = copied && *size >= 14 && (uint16_t(buffer[12]) << 8 | buffer[13]) == kToskLldpType;
        // When the retries are used up, the last frame is returned even if it is LLDP.
        if (!lldp || attempt == kToskLldpRetries) return VEK_SUCCESS;
        // An LLDP frame from the link partner is no test frame: the next
        // descriptor is read in its place, with the caller's length again.
        *size = limit;
    }
}

VEK_STATUS _VekToskReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* size,
                                      uint32_t* status) {
    return VekReceiveDataAndDescriptorOnQueue(handle, queue, buffer, size, status, nullptr);
}

// Prepares descriptors without sending them. On entry *count is the number wanted, with 0xFFFFFFFF
// for the full ring; on return it is the number prepared, limited to the free count unless the
// full ring was asked for.
VEK_STATUS _VekToskLoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                               uint32_t packet_size, uint32_t* count) {
    VEK_TOSK_TX_CONTROL* tx = ToskPacketTx(handle, queue);
    if (count == nullptr || data == nullptr || packet_size == 0) return 1;
    if (tx == nullptr || tx->Prepared == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    // Only whole packets count: 1000 bytes at 64 each make 15 packets, and the last 40 bytes are
    // not used.
    uint32_t packets = total / packet_size;
    uint32_t free = 0;
    (void)VekGetTransmitResourceCountOnQueue(handle, queue, &free);
    if (packets == 0) return 1;
    if (free == 0) return VEK_TOSK_NO_RESOURCES;
    *count = *count == 0xFFFFFFFFu ? tx->DescriptorCount : (*count < free ? *count : free);
    const VEK_TRANSMIT_BUFFER_POOL* pool = VekGetTransmitBufferPool(handle);
    if (pool == nullptr || packet_size > pool->BufferSize) return 1;
    uint32_t* taken = static_cast<uint32_t*>(VEK_ALLOCATE(sizeof(uint32_t) * packets));
    if (taken == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    uint32_t k = 0;
    // Each distinct packet gets one buffer, and the loop stops at the first failed reservation,
    // leaving k as the number that did get one.
    for (; k < packets; ++k) {
        const int32_t index = _VekReserveTransmitBuffer(handle, queue);
        if (index < 0) break;
        taken[k] = static_cast<uint32_t>(index);
        std::memcpy(VekGetTransmitBuffer(handle, taken[k])->VirtualAddress, data + uint64_t(k) * packet_size, packet_size);
    }
    if (k < packets) {
        if (k == 0) {
            VekMaskedDebugPrint(kToskPacketTrace, "Not enough buffers (%d) to transmit any of the requested packets (%d)\n", 0,
                                static_cast<int>(packets));
            VEK_FREE(taken);
            return VEK_TOSK_NO_RESOURCES;
        }
        VekMaskedDebugPrint(kToskPacketTrace,
                            "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have assigned buffer will be transmitted\n",
                            static_cast<int>(k), static_cast<int>(packets));
        // The descriptors then repeat the packets that have a buffer, so *count itself does not
        // shrink.
        packets = k;
    }
    // Starts at the hardware tail because _VekToskTransmitPackets starts there too. A send on this
    // queue between the two steps would move the tail away from the prepared descriptors.
    uint32_t x = ToskPacketRead(handle, TOSK_QTX_TAIL(queue)) % tx->DescriptorCount;
    for (uint32_t j = 0; j < *count; ++j) {
        // Packets repeat in turn: three packets over eight descriptors are used as 0, 1, 2, 0, 1,
        // 2, 0, 1.
        const uint32_t p = j % packets;
        VekMaskedDebugPrint(kToskPacketTrace, "Copying buffer offset %d to descriptor index %d for packetsize %d\n",
                            static_cast<int>(p * packet_size), static_cast<int>(x), static_cast<int>(packet_size));
        // The reservation covers a buffer's first descriptor. Each further one adds a reference,
        // so that releasing one descriptor does not free a buffer that others still point to.
        if (j >= packets) (void)_VekAddTransmitBufferReference(handle, taken[p], queue);
        // A descriptor prepared earlier gives its buffer up first.
        ToskReleaseTxBuffer(handle, *tx, x, queue);
        tx->BufferIndex[x] = taken[p];
        const uint64_t physical = VekGetTransmitBuffer(handle, taken[p])->PhysicalAddress;
        // 0x70 combines end of packet, status report and CRC insertion with the data type 0, so
        // each descriptor is a complete frame.
        const uint32_t words[4] = {static_cast<uint32_t>(physical), static_cast<uint32_t>(physical >> 32), 0x70u,
                                   (packet_size << 2) & 0xFFFCu};
        std::memcpy(static_cast<uint8_t*>(tx->Prepared) + x * kToskTxBytes, words, kToskTxBytes);
        x = (x + 1) % tx->DescriptorCount;
    }
    VEK_FREE(taken);
    return VEK_SUCCESS;
}

// With data, loads the packets and sends them; with null data, sends again what an earlier load
// left in Prepared. *count is only read here, so a reduced number is not reported to the caller.
VEK_STATUS _VekToskTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                   uint32_t packet_size, uint32_t* count) {
    VEK_TOSK_TX_CONTROL* tx = ToskPacketTx(handle, queue);
    if (count == nullptr) return 1;
    if (tx == nullptr || tx->Prepared == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    uint32_t packets = *count;
    if (data != nullptr) {
        const VEK_STATUS status = VekLoadPackets(handle, queue, data, total, packet_size, &packets);
        VekMaskedDebugPrint(kToskPacketTrace, "Packet Count from VekLoadPackets = %d\n", static_cast<int>(packets));
        if (status != VEK_SUCCESS) return status;
        // Two descriptors stay free so that the tail never reaches the head.
        if (packets == tx->DescriptorCount) packets -= 2;
    } else {
        uint32_t free = 0;
        (void)_VekToskGetTransmitDescriptorCountOnQueue(handle, queue, &free);
        // Resending must not overwrite descriptors the device still owns, so the number is limited
        // to the free ones.
        if (free < packets) packets = free;
        VekMaskedDebugPrint(kToskPacketTrace, "Packet Count = %d\n", static_cast<int>(packets));
    }
    uint32_t tail = ToskPacketRead(handle, TOSK_QTX_TAIL(queue));
    // The tail indexes both Prepared and the ring, so a value outside the ring is read once more
    // and then refused.
    if (tail >= tx->DescriptorCount) {
        VekMaskedDebugPrint(kToskTailTrace, "Index was invalid at %d re-reading Tail Offset\n", static_cast<int>(tail));
        tail = ToskPacketRead(handle, TOSK_QTX_TAIL(queue));
        if (tail >= tx->DescriptorCount) return VEK_TOSK_TAIL_INVALID;
    }
    if (packets > tx->DescriptorCount) packets = tx->DescriptorCount;
    for (uint32_t j = 0; j < packets; ++j) {
        uint32_t words[4];
        // Prepared is copied and kept because the device writes its done mark into the ring's
        // descriptors, which could not be sent again as they are.
        std::memcpy(words, static_cast<uint8_t*>(tx->Prepared) + tail * kToskTxBytes, kToskTxBytes);
        ToskPutTx(*tx, tail, words);
        tail = (tail + 1) % tx->DescriptorCount;
    }
    // One tail write after the loop hands over the whole batch, when all its descriptors are in
    // the ring.
    ToskPacketWrite(handle, TOSK_QTX_TAIL(queue), tail);
    // Keeps the software index in step with the register, so that a later single send continues
    // here and _VekToskConfirmTransmit checks the last descriptor of this batch.
    tx->NextToUse = tail;
    return VEK_SUCCESS;
}

}  // extern "C"
