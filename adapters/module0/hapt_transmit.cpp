// The gigabit transmit path: one descriptor (the caller's, or one built here
// with the offload fields of the adapter's mode) put on a queue's ring with a
// pool buffer holding the data, the wait for its done bit, the free count by
// the adapter's resource calculation method, and the bulk pair that loads a
// ring with packets and then hands them all to the device at once.
#include "hapt_descriptor.h"
#include "hapt_i.h"
#include "hapt_offload.h"
#include "hapt_txrx.h"
#include "vek_private.h"

namespace {

using hapt::Descriptor;
using hapt::kNoPoolBuffer;
using hapt::ReadSlot;
using hapt::TxRecord;
using hapt::WriteSlot;

using hapt::kTxRxTrace;
using hapt::kDescriptorTrace;
// The wait returns this when its polls run out. The buffer then stays attached to its slot until a
// later count or wait finds the descriptor finished.
constexpr VEK_STATUS kTransmitTimedOut = 0xC86A2024u;

constexpr uint32_t kMethodScan = 1;
using hapt::kMethodHeadWriteback;
constexpr uint32_t kEndOfPacket = 1u << 24;
constexpr uint32_t kDone = 1u << 0;
constexpr uint32_t kLegacyCommand = 0x0A000000;   // report status, insert FCS
constexpr uint32_t kTypedCommand = 0x2A000000;    // extended, report status, insert FCS
constexpr uint32_t kInsertVlan = 1u << 30;
constexpr uint32_t kExtendedType = 0x00100000;
constexpr uint32_t kAdvancedType = 0x00300000;
constexpr uint32_t kFlagEndOfPacket = 0x1;
constexpr uint32_t kFlagVlan = 0x4;
constexpr uint32_t kSegmentationMode = 0x2000;
constexpr uint32_t kContextTcp = 0x10;

// The transmit path's registers go through the access method the module
// chose for this adapter when it filled its slots (memory, I/O ports, the
// CSR window or the base driver), called directly: the module does not go
// back out through the core's public register wrapper to reach its own
// registers.
uint32_t TransmitRead(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    // The value starts at zero, so an adapter without a read slot reads every register as 0. The
    // status of the read is dropped, so callers cannot tell that case from a register that holds
    // 0.
    uint32_t value = 0;
    if (handle->Functions.ReadMacRegister32 != nullptr) handle->Functions.ReadMacRegister32(handle, offset, &value);
    return value;
}
void TransmitWrite(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    // Without a write slot the write is dropped silently.
    if (handle->Functions.WriteMacRegister32 != nullptr) handle->Functions.WriteMacRegister32(handle, offset, value);
}

// Steps back one slot around the ring: with 32 descriptors, slot 0 gives 31 and slot 5 gives 4.
// The count must not be zero, since 0 - 1 would wrap to 0xFFFFFFFF.
uint32_t Previous(uint32_t index, uint32_t count) { return index == 0 ? count - 1 : index - 1; }

// Gives a descriptor's pool buffer back to the pool.
void ReleaseBufferAt(VEK_ADAPTER_HANDLE handle, VEK_HAPT_TX_CONTROL* record, uint32_t index, uint32_t queue) {
    if (record->PoolIndices == nullptr || record->PoolIndices[index] == kNoPoolBuffer) return;
    int32_t pool_index = static_cast<int32_t>(record->PoolIndices[index]);
    _VekReleaseTransmitBuffer(handle, &pool_index, queue);
    // Marking the slot empty makes a second release of the same slot do nothing. The scan depends
    // on this, because a descriptor keeps its done bit and is met again on later scans.
    record->PoolIndices[index] = kNoPoolBuffer;
}

bool IsContextForCode(const Descriptor& d, uint32_t code) {
    // Context descriptors never take a pool buffer, so the scan tells them by their kind and not
    // by a done bit. Which kind counts depends on the MAC code.
    if (code > VEK_MAC_HAPT_Q311 && code < VEK_MAC_HAPT_Q315) return d.Kind() == hapt::kExtendedContext;
    if (code >= VEK_MAC_HAPT_Q315) return d.Kind() == hapt::kAdvancedContext;
    return false;
}

// The descriptor-done scan from next to use: every clean, context or done
// descriptor counts (done ones give their buffers back); one less than the
// run is free, since the tail may not reach the head.
uint32_t ScanFree(VEK_ADAPTER_HANDLE handle, VEK_HAPT_TX_CONTROL* record, uint32_t queue) {
    const uint32_t code = handle->MacType;
    uint32_t run = 0;
    uint32_t index = record->NextToUse;
    do {
        const Descriptor d = ReadSlot(record->Ring, index);
        const bool clean = d.word[0] == 0 && d.word[1] == 0 && d.word[2] == 0 && d.word[3] == 0;
        const bool done = (d.word[3] & kDone) != 0;
        if (!clean && !IsContextForCode(d, code) && !done) {
            VekMaskedDebugPrint(kTxRxTrace, "Desc index %d not clean, TX resources available: %d\n", index, run);
            break;
        }
        // The buffer goes back here, during counting, so asking for the free count is also what
        // refills the pool after sends that nobody waited for.
        if (done) ReleaseBufferAt(handle, record, index, queue);
        ++run;
        // The loop tests after stepping, because it starts at the slot it ends on. On a clean ring
        // of 8 it goes once round, the run reaches 8 and the result is 7.
        index = (index + 1) % record->DescriptorCount;
    } while (index != record->NextToUse);
    return run == 0 ? 0 : run - 1;
}

}  // namespace

extern "C" {

// Every single send ends here. It checks for room, attaches a pool buffer if the descriptor
// carries data, writes the slot and moves the tail. The unnamed pointer parameter is not used;
// whatever the flags asked for must already be in the descriptor.
VEK_STATUS _VekHaptTransmitDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                    uint32_t length, uint32_t*, void* descriptor) {
    VekMaskedDebugPrint(kDescriptorTrace, "In VekTransmitDataAndDescriptorOnQueue function\n");
    if (!VEK_HANDLE_VALID(handle) || descriptor == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_HAPT_TX_CONTROL* record = TxRecord(handle, queue);
    if (record == nullptr || record->Ring == nullptr || record->DescriptorCount == 0) return VEK_RESOURCE_UNAVAILABLE;
    const uint32_t code = handle->MacType;
    Descriptor d = {};
    // Work goes on in a local copy, so the address, length and status changes below do not reach
    // the caller's descriptor.
    std::memcpy(d.word, descriptor, hapt::kDescriptorBytes);
    // A context descriptor, or a call without data, takes no pool buffer. Such a descriptor goes
    // on the ring with the caller's own words unchanged.
    const bool takes_buffer = !d.IsContext() && data != nullptr;

    uint32_t free = 0;
    if (takes_buffer) {
        _VekGetTransmitResourceCountOnQueue(handle, queue, &free);
    } else {
        _VekHaptGetTransmitDescriptorCountOnQueue(handle, queue, &free);
    }
    record->FreeCount = free;
    // Two slots are never enough, and exactly three are enough only for a descriptor that ends a
    // packet. With 4 free, a context or middle piece passes and leaves 3, which still admits the
    // final piece.
    if (free < 3 || (free == 3 && (d.word[2] & kEndOfPacket) == 0)) return VEK_RESOURCE_UNAVAILABLE;

    if (takes_buffer) {
        // A frame larger than a pool buffer would run past it.
        if (length > VekGetTransmitBufferPool(handle)->BufferSize) return VEK_INVALID_PARAMETER;
        // The reservation comes after the room and size checks, so none of those early returns
        // leaves a buffer reserved. A negative index means the pool had nothing to give.
        const int32_t pool_index = _VekReserveTransmitBuffer(handle, queue);
        if (pool_index < 0) return VEK_RESOURCE_UNAVAILABLE;
        VEK_TRANSMIT_BUFFER* buffer = VekGetTransmitBuffer(handle, static_cast<uint32_t>(pool_index));
        // The index is filed under the slot about to be written, before NextToUse moves on.
        // ReleaseBufferAt finds the buffer by that slot number later.
        if (record->PoolIndices != nullptr) record->PoolIndices[record->NextToUse] = static_cast<uint32_t>(pool_index);
        VekMaskedDebugPrint(kDescriptorTrace, "Copying buffer - transmit flags = NULL\n");
        if (length != 0) VekCopyToDma(buffer->VirtualAddress, data, length);
        d.SetAddress(buffer->PhysicalAddress);
        // The length is merged in with OR, so the low 16 bits of word 2 have to arrive as zero; a
        // length already there would mix with this one.
        d.word[2] |= length & 0xFFFF;
        const bool segmenting = (VekGetOffloadMode(handle) & kSegmentationMode) != 0 &&
                                (handle->PacketContext.HeaderFlags & kContextTcp) != 0;
        if (d.IsTypedData() && code >= VEK_MAC_HAPT_Q315 && !segmenting) {
            // The payload length sits above bit 14 of word 3 and the low 14 bits are kept. A
            // length of 60 adds 60 << 14, which is 0xF0000. When segmenting, the field keeps the
            // value the descriptor came with.
            d.word[3] = (d.word[3] & 0x3FFF) | (length << 14);
        }
        // The status bits are cleared so that the slot does not look done before the device has
        // handled it. Q314 and codes above SOV9 lose the low four bits, the others the low eight;
        // the done bit is in both groups.
        d.word[3] &= code == VEK_MAC_HAPT_Q314 || code > VEK_MAC_HAPT_SOV9 ? ~0xFu : ~0xFFu;
    }
    VekMaskedDebugPrint(kDescriptorTrace, "Transmitting with: Tx Desc: Lower: 0x%08x'%08x  Upper: 0x%08x'%08x\n",
                        d.word[1], d.word[0], d.word[3], d.word[2]);
    // The slot has to be complete before the tail register is written below, because moving the
    // tail is what hands the descriptor to the device.
    WriteSlot(record->Ring, record->NextToUse, d);
    record->NextToUse = (record->NextToUse + 1) % record->DescriptorCount;
    VekMaskedDebugPrint(kDescriptorTrace, "Tailoffset = 0x%08X and NextAvailDesc = %08X\n", record->TailRegister,
                        record->NextToUse);
    TransmitWrite(handle, record->TailRegister, record->NextToUse);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptTransmitDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor) {
    // Null data means no pool buffer is reserved, and the room check then looks at ring slots
    // alone.
    return _VekHaptTransmitDataAndDescriptorOnQueue(handle, queue, nullptr, 0, nullptr, descriptor);
}

VEK_STATUS _VekHaptTransmitDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t length,
                                       uint32_t* flags) {
    const VEK_HAPT_TX_CONTROL* record = TxRecord(handle, queue);
    if (record == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // A missing flags pointer means the data is a whole packet.
    const bool end_of_packet = flags == nullptr || (*flags & kFlagEndOfPacket) != 0;
    Descriptor d = {};
    if (record->DescriptorType == 0) {
        d.word[2] = kLegacyCommand | (end_of_packet ? kEndOfPacket : 0);
        if (flags != nullptr && (*flags & kFlagVlan) != 0) {
            d.word[2] |= kInsertVlan;
            // The VLAN tag travels in the upper half of the flags and lands in the upper half of
            // word 3. Flags of 0x00640005 mean end of packet, insert a tag, and tag 0x0064, so
            // word 3 becomes 0x00640000.
            d.word[3] = *flags & 0xFFFF0000u;
        }
        return _VekHaptTransmitDataAndDescriptorOnQueue(handle, queue, data, length, flags, d.word);
    }
    d.word[2] = kTypedCommand | (end_of_packet ? kEndOfPacket : 0) |
                (handle->MacType <= VEK_MAC_HAPT_HOB_GEN6 ? kExtendedType : kAdvancedType);
    Descriptor context = {};
    BOOLEAN use_context = FALSE;
    // The offload step may change the data descriptor and fill a context descriptor. It runs
    // before anything is queued, so a failure here leaves the ring as it was.
    VEK_STATUS status = _VekHaptPrepareOffloadDescriptors(handle, queue, d.word, context.word, &use_context);
    if (status != VEK_SUCCESS) return status;
    if (use_context) {
        // The context takes its slot ahead of the data descriptor it applies to, so the two calls
        // must stay in this order.
        status = _VekHaptTransmitDescriptorOnQueue(handle, queue, context.word);
        if (status != VEK_SUCCESS) return status;
    }
    return _VekHaptTransmitDataAndDescriptorOnQueue(handle, queue, data, length, flags, d.word);
}

VEK_STATUS _VekHaptWaitForTransmitDone(VEK_ADAPTER_HANDLE handle, VEK_HAPT_TX_CONTROL* record, uint32_t polls,
                                       uint32_t queue) {
    if (!VEK_HANDLE_VALID(handle) || record == nullptr || record->Ring == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t method = handle->TransmitResourceCalculation;
    // NextToUse already points past the last descriptor written, so the slot to watch is the one
    // before it. The wait therefore covers the most recent send on the queue.
    const uint32_t index = Previous(record->NextToUse, record->DescriptorCount);
    const uint32_t tail = TransmitRead(handle, record->TailRegister);
    for (uint32_t poll = 0; poll < polls; ++poll) {
        bool done = false;
        if (method == kMethodHeadWriteback && record->HeadWriteback != nullptr) {
            uint32_t head = 0;
            VekKtoUMemcpy(&head, record->HeadWriteback, sizeof(head));
            // With head write-back, the send is finished when the head the device stored in memory
            // has caught up with the tail read before the loop.
            done = head == tail;
        } else {
            done = (ReadSlot(record->Ring, index).word[3] & kDone) != 0;
        }
        if (done) {
            ReleaseBufferAt(handle, record, index, queue);
            return VEK_SUCCESS;
        }
        // One microsecond passes between polls, so 1000 polls wait at least about a millisecond.
        // With zero polls the descriptor is not looked at and the call times out at once.
        VekDelayMicroseconds(1);
    }
    return kTransmitTimedOut;
}

VEK_STATUS _VekHaptTransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                 uint32_t length, uint32_t polls, uint32_t* flags) {
    const VEK_STATUS status = _VekHaptTransmitDataOnQueue(handle, queue, data, length, flags);
    // A send that failed put no data descriptor on the ring, so there is nothing to wait for.
    if (status != VEK_SUCCESS) return status;
    return _VekHaptWaitForTransmitDone(handle, TxRecord(handle, queue), polls, queue);
}

VEK_STATUS _VekHaptTransmitDataAndDescOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                        uint32_t length, uint32_t polls, uint32_t* flags,
                                                        void* descriptor) {
    const VEK_STATUS status = _VekHaptTransmitDataAndDescriptorOnQueue(handle, queue, data, length, flags, descriptor);
    if (status != VEK_SUCCESS) return status;
    return _VekHaptWaitForTransmitDone(handle, TxRecord(handle, queue), polls, queue);
}

VEK_STATUS _VekHaptGetTransmitDescriptorCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* free) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_HAPT_TX_CONTROL* record = TxRecord(handle, queue);
    if (record == nullptr || record->Ring == nullptr || record->DescriptorCount == 0) return VEK_INVALID_PARAMETER;
    const uint32_t code = handle->MacType;
    if ((code == VEK_MAC_HAPT_Q313 || code == VEK_MAC_HAPT_Q314) && handle->TransmitResourceCalculation == 0) {
        // The default method on these two parts is replaced by the scan, and the choice is stored
        // in the handle, so later calls and other queues use it too.
        handle->TransmitResourceCalculation = kMethodScan;
    }
    const uint32_t method = handle->TransmitResourceCalculation;
    const uint32_t count = record->DescriptorCount;
    uint32_t result = 0;
    if (method == kMethodScan) {
        result = ScanFree(handle, record, queue);
    } else {
        uint32_t head = 0;
        bool valid = true;
        if (method == kMethodHeadWriteback && record->HeadWriteback != nullptr) {
            VekMaskedDebugPrint(kTxRxTrace, "Using Head-Writeback to calculate TX resource count\n");
            if (VekIsMappingToUserSpaceEnabled()) {
                // The write-back area can be read directly only while DMA memory is mapped into
                // the process; otherwise the value has to be copied out.
                head = *record->HeadWriteback;
            } else {
                VekKtoUMemcpy(&head, record->HeadWriteback, sizeof(head));
            }
            if (head >= count) {
                VekMaskedDebugPrint(kTxRxTrace, "Invalid value read from head writeback: Head = 0x%x, Descriptors 0x%x\n",
                                    head, count);
                // A bad head still ends in success, but with zero free, so senders hold back
                // instead of writing over live slots.
                valid = false;
            }
        } else {
            VekMaskedDebugPrint(kTxRxTrace, "Using Head/Tail position for TX resource count\n");
            head = TransmitRead(handle, record->HeadRegister);
        }
        const uint32_t tail = valid ? TransmitRead(handle, record->TailRegister) : 0;
        // A head or tail beyond the ring is a device fault: nothing is free.
        if (valid && head < count && tail < count) {
            if (head > tail) {
                // With the head at 10 and the tail at 4, 10 - 1 - 4 gives 5 free slots. The slot
                // left out keeps the tail from meeting the head, which would look like an empty
                // ring.
                result = head - 1 - tail;
                VekMaskedDebugPrint(kTxRxTrace, "Head > Tail. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                                    tail, head, count, result);
            } else {
                // With 32 descriptors, head 4 and tail 10, the result is 32 + 4 - 1 - 10 = 25: six
                // slots are in flight and one is held back. An idle ring with head equal to tail
                // gives 31.
                result = count + head - 1 - tail;
                VekMaskedDebugPrint(kTxRxTrace,
                                    "Tail >= Head. Tail = %d, Head = %d, Count = %d, returning %d resources\n", tail,
                                    head, count, result);
            }
            uint32_t index = head;
            for (uint32_t released = 0; released < result; ++released) {
                // Slots behind the head are finished, so their buffers go back, newest first. The
                // walk stops at the first slot that holds no buffer.
                index = Previous(index, count);
                if (record->PoolIndices == nullptr || record->PoolIndices[index] == kNoPoolBuffer) break;
                ReleaseBufferAt(handle, record, index, queue);
            }
        }
    }
    // A null result pointer is refused only here, after the count has run and its buffers have
    // been released.
    if (free == nullptr) return VEK_INVALID_PARAMETER;
    *free = result;
    return VEK_SUCCESS;
}

// Cuts the data into packets, copies each into a pool buffer and writes descriptors for them
// without moving the tail. Nothing is sent until _VekHaptTransmitPackets does that.
VEK_STATUS _VekHaptLoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                               uint32_t size, uint32_t* count) {
    VEK_HAPT_TX_CONTROL* record = TxRecord(handle, queue);
    if (record == nullptr || record->Ring == nullptr || data == nullptr || count == nullptr) {
        return VEK_INVALID_PARAMETER;
    }
    if (size == 0 || size > VekGetTransmitBufferPool(handle)->BufferSize) return VEK_INVALID_PARAMETER;
    // The division drops a remainder: 1000 bytes in packets of 300 make 3 packets, and the last
    // 100 bytes are not sent.
    uint32_t packets = total / size;
    uint32_t free = 0;
    _VekGetTransmitResourceCountOnQueue(handle, queue, &free);
    if (packets == 0) return VEK_INVALID_PARAMETER;
    if (free == 0) return VEK_RESOURCE_UNAVAILABLE;
    auto* indices = static_cast<int32_t*>(VEK_ALLOCATE(sizeof(int32_t) * packets));
    if (indices == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    *count = *count == 0xFFFFFFFFu ? record->DescriptorCount : (*count < free ? *count : free);
    for (uint32_t i = 0; i < packets; ++i) {
        indices[i] = _VekReserveTransmitBuffer(handle, queue);
        // Running out of buffers is an error only for the first packet. Later on, the packet
        // number shrinks to those already copied, and the descriptors repeat them.
        if (indices[i] < 0) {
            if (i == 0) {
                VekMaskedDebugPrint(kTxRxTrace, "Not enough buffers (%d) to transmit any of the requested packets (%d)\n",
                                    0, packets);
                VEK_FREE(indices);
                return VEK_RESOURCE_UNAVAILABLE;
            }
            // clang-format off
            VekMaskedDebugPrint(kTxRxTrace, "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have assigned buffer will be transmitted\n", i, packets);
            // clang-format on
            packets = i;
            break;
        }
        VekCopyToDma(VekGetTransmitBuffer(handle, static_cast<uint32_t>(indices[i]))->VirtualAddress, data + i * size,
                     size);
    }
    Descriptor d = {};
    // These constants are the command bits used for single sends, with end of packet added, since
    // each loaded descriptor is a complete packet.
    d.word[2] = (size & 0xFFFF) | (record->DescriptorType == 1 ? 0x2B300000u : 0x0B000000u);
    d.word[3] = kDone;  // loaded descriptors count as free until they are released
    // Loading starts at the tail register, the same place _VekHaptTransmitPackets starts from, so
    // both walk the same slots.
    uint32_t index = TransmitRead(handle, record->TailRegister) % record->DescriptorCount;
    for (uint32_t k = 0; k < *count; ++k) {
        const uint32_t packet = k % packets;
        VekMaskedDebugPrint(kTxRxTrace, "Copying buffer offset %d to descriptor index %d for packetsize %d\n",
                            packet * size, index, size);
        // With 3 packets and 8 descriptors the packets run 0 1 2 0 1 2 0 1. The reservation covers
        // the first use of a buffer; each reuse adds a reference, because each slot releases its
        // buffer separately.
        if (k >= packets) _VekAddTransmitBufferReference(handle, static_cast<uint32_t>(indices[packet]), queue);
        if (record->PoolIndices != nullptr) record->PoolIndices[index] = static_cast<uint32_t>(indices[packet]);
        d.SetAddress(VekGetTransmitBuffer(handle, static_cast<uint32_t>(indices[packet]))->PhysicalAddress);
        WriteSlot(record->Ring, index, d);
        index = (index + 1) % record->DescriptorCount;
    }
    VEK_FREE(indices);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                   uint32_t size, uint32_t* count) {
    VEK_HAPT_TX_CONTROL* record = TxRecord(handle, queue);
    if (record == nullptr || record->Ring == nullptr || count == nullptr) return VEK_INVALID_PARAMETER;
    if (data != nullptr) {
        const VEK_STATUS status = VekLoadPackets(handle, queue, data, total, size, count);
        VekMaskedDebugPrint(kTxRxTrace, "Packet Count from VekLoadPackets = %d\n", *count);
        if (status != VEK_SUCCESS) return status;
    } else {
        uint32_t free = 0;
        VekGetTransmitResourceCountOnQueue(handle, queue, &free);
        // Without data, the call sends what was loaded earlier, limited to the number of free
        // descriptors.
        if (free < *count) *count = free;
        VekMaskedDebugPrint(kTxRxTrace, "Packet Count = %d\n", *count);
    }
    const uint32_t descriptors = record->DescriptorCount;
    // Handing over the whole ring would bring the tail back to where it started, which reads as an
    // empty ring. A ring of 32 therefore sends at most 31.
    if (*count == descriptors) *count = descriptors - 1;
    uint32_t index = TransmitRead(handle, record->TailRegister);
    if (index >= descriptors) {
        VekMaskedDebugPrint(kTxRxTrace, "Tail value is incorrect (out of the Tx descriptor count range), Index = %d\n",
                            index);
        return VEK_HARDWARE_FAILURE;
    }
    for (uint32_t k = 0; k < *count && k < descriptors; ++k) {
        Descriptor d = ReadSlot(record->Ring, index);
        // Clearing the done bit set while loading makes the slot count as in use until the device
        // finishes it.
        d.word[3] &= ~kDone;
        WriteSlot(record->Ring, index, d);
        index = (index + 1) % descriptors;
    }
    // A single tail write starts the whole batch, so every slot must have been rewritten first.
    // NextToUse then follows the register, because this path did not use it.
    TransmitWrite(handle, record->TailRegister, index);
    record->NextToUse = index;
    return VEK_SUCCESS;
}

}  // extern "C"
