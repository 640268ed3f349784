// The gigabit receive path: the oldest unconsumed descriptor of a queue is
// checked, its frame copied out with a decoded status word (and, on request,
// the raw descriptor), and the descriptor given back to the device with its
// buffer re-armed from the ring shadow; the tail register always names the
// descriptor re-armed last. Also the count of received descriptors waiting
// on a queue and the RSS, IPsec and Wirelock decoders of the status words.
#include "hapt_descriptor.h"
#include "hapt_i.h"
#include "hapt_txrx.h"
#include "vek_private.h"

namespace {

using hapt::Descriptor;
using hapt::ReadSlot;
using hapt::RxRecord;
using hapt::WriteSlot;

using hapt::kDescriptorTrace;
using hapt::kMethodHeadTail;
// Bit 17 of write-back word 2. Both the IPsec and the Wirelock decoder test it, so on a Q316 the
// bit alone does not tell which of the two handled the frame.
constexpr uint32_t kSecurityProcessed = 1u << 17;

// Status bits 1 to 7 take these error bits (of the legacy error byte; the
// write-back error bits are the same 24 higher).
constexpr unsigned kErrorBits[] = {0, 1, 2, 4, 5, 6, 7};

// Packs the error byte into status bits 1 to 7 by table position: error bits 0 to 2 move up by
// one, bit 3 is dropped, and bits 4 to 7 keep their place. For example 0x14 (bits 2 and 4) gives
// 0x18. Bit 0 of the result stays clear because the receive path sets it itself.
uint32_t ErrorStatus(uint32_t error_byte) {
    uint32_t status = 0;
    for (unsigned i = 0; i < sizeof(kErrorBits) / sizeof(kErrorBits[0]); ++i) {
        if ((error_byte >> kErrorBits[i]) & 1) status |= 1u << (i + 1);
    }
    return status;
}

using hapt::IsWirelockHub;

// Whether the device has written the descriptor back, by the queue's layout.
bool IsDone(const Descriptor& d, uint32_t type) {
    if (type == 0) return (d.word[3] & 1) != 0;
    if (type == 1) return (d.word[2] & 1) != 0;
    // A queue of another descriptor type never reports a finished descriptor, so receiving from it
    // yields VEK_RESOURCE_UNAVAILABLE and the descriptor walk counts zero.
    return false;
}

}  // namespace

extern "C" {

// ORs the four-bit RSS type into status bits 23 to 26, so type 2 adds 0x01000000. A type of zero
// means no hash: status and LastRssHash are then left alone, and LastRssHash may still hold the
// value of an earlier frame. The status pointer must not be null.
VEK_STATUS _VekHaptDecodeRxRssStatus(VEK_ADAPTER_HANDLE handle, uint32_t, const void* descriptor, VEK_HAPT_RX_STATUS* status) {
    const auto* d = static_cast<const Descriptor*>(descriptor);
    if (handle->MacType <= VEK_MAC_HAPT_Q316_VF || (d->word[0] & 0xF) == 0) return VEK_FEATURE_NOT_ENABLED_IN_HW;
    *status |= (d->word[0] & 0xF) << 23;
    handle->LastRssHash = d->word[1];
    return VEK_SUCCESS;
}

// Turns the two-bit code in bits 27 and 28 of word 2 into exactly one of status bits 16 to 19;
// code 2 sets bit 18. A refusal leaves status untouched, which lets the receive path try the
// Wirelock decoder next.
VEK_STATUS _VekHaptDecodeRxIpSecStatus(VEK_ADAPTER_HANDLE handle, uint32_t, const void* descriptor,
                                       VEK_HAPT_RX_STATUS* status) {
    const auto* d = static_cast<const Descriptor*>(descriptor);
    if (handle->MacType != VEK_MAC_HAPT_Q316 || (d->word[2] & kSecurityProcessed) == 0 ||
        (d->word[0] & 0x3000) == 0) {
        return VEK_FEATURE_NOT_ENABLED_IN_HW;
    }
    *status |= 1u << (16 + ((d->word[2] >> 27) & 3));
    return VEK_SUCCESS;
}

// Sets one of status bits 12 to 15 from a two-bit code whose place depends on the part: bits 27
// and 28 of word 2 on the Q316, bits 29 and 30 of word 0 on the hubs, where bit 24 of word 0 marks
// the code as present.
VEK_STATUS _VekHaptDecodeRxWirelockStatus(VEK_ADAPTER_HANDLE handle, uint32_t, const void* descriptor,
                                          VEK_HAPT_RX_STATUS* status) {
    const auto* d = static_cast<const Descriptor*>(descriptor);
    const uint32_t code = handle->MacType;
    if (code == VEK_MAC_HAPT_Q316 && (d->word[2] & kSecurityProcessed) != 0) {
        *status |= 1u << (12 + ((d->word[2] >> 27) & 3));
        return VEK_SUCCESS;
    }
    if (IsWirelockHub(code) && (d->word[0] & (1u << 24)) != 0) {
        *status |= 1u << (12 + ((d->word[0] >> 29) & 3));
        return VEK_SUCCESS;
    }
    return VEK_FEATURE_NOT_ENABLED_IN_HW;
}

VEK_STATUS _VekHaptReturnRxDescriptorToHw(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t index) {
    VEK_HAPT_RX_CONTROL* record = RxRecord(handle, queue);
    // The index test also refuses a ring of zero descriptors, so the modulo below cannot divide by
    // zero.
    if (record == nullptr || record->Ring == nullptr || index >= record->DescriptorCount) return VEK_INVALID_PARAMETER;
    Descriptor d = ReadSlot(record->Ring, index);
    // The shadow takes the descriptor as it was just read, before re-arming overwrites its words.
    if (record->RingShadow != nullptr) {
        std::memcpy(record->RingShadow + index * hapt::kDescriptorBytes, d.word, hapt::kDescriptorBytes);
    }
    const uint64_t address =
        record->BufferPhysical != nullptr && index < record->BufferCount ? record->BufferPhysical[index] : 0;
    // The type 1 write-back reuses words 0 and 1 for receive information, so the buffer address
    // has to be put in again. Here the address also fills words 2 and 3; since the done flag of
    // type 1 is bit 0 of word 2, the slot reads as not done only if the address is even.
    if (handle->MacType >= VEK_MAC_HAPT_Q315 && record->DescriptorType != 0) {
        d.SetAddress(address);
        d.word[2] = d.word[0];
        d.word[3] = d.word[1];
        VekMaskedDebugPrint(kDescriptorTrace, "Setting desc %d buffer address to 0x%08x'%08x\n", index, d.word[1],
                            d.word[0]);
    } else {
        // Clearing these words removes the done flag of either layout. A legacy descriptor keeps
        // its address in words 0 and 1, so only type 1 needs it set again.
        d.word[2] = 0;
        d.word[3] = 0;
        if (record->DescriptorType == 1) d.SetAddress(address);
    }
    WriteSlot(record->Ring, index, d);
    // The slot must be complete before the tail moves, because the tail write is what hands it to
    // the device. In a ring of 256, returning index 255 writes 255 to the tail and wraps
    // NextToCheck to 0. Returning any index other than the current one also moves the read
    // position.
    VekHaptWriteRegister(handle, record->TailRegister, index);
    record->NextToCheck = (index + 1) % record->DescriptorCount;
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptReceiveDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer,
                                                   uint32_t* length, VEK_HAPT_RX_STATUS* status, void* descriptor_out) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_HAPT_RX_CONTROL* record = RxRecord(handle, queue);
    // A queue that is not set up gives the same status as an empty one, so a polling caller cannot
    // tell them apart.
    if (record == nullptr || record->Ring == nullptr || record->DescriptorCount == 0) return VEK_RESOURCE_UNAVAILABLE;
    const uint32_t code = handle->MacType;
    const uint32_t index = record->NextToCheck;
    // Length, status, done flag and the raw copy for the caller all come from this one snapshot of
    // the slot.
    const Descriptor d = ReadSlot(record->Ring, index);
    const uint32_t type = record->DescriptorType;
    const bool done = IsDone(d, type);
    uint32_t frame_length = 0;
    uint32_t legacy_status = 0;
    uint32_t legacy_errors = 0;
    if (type == 0) {
        frame_length = d.word[2] & 0xFFFF;
        legacy_status = d.word[3] & 0xFF;
        legacy_errors = (d.word[3] >> 8) & 0xFF;
        if (status != nullptr) {
            if ((d.word[3] & 2) != 0) {
                *status = 1;
                VekMaskedDebugPrint(kDescriptorTrace, "Legacy Descriptor Rx Error byte = 0x%08x\n", legacy_errors);
                *status |= ErrorStatus(legacy_errors);
            }
            // The VLAN tag fills the upper half of the status word, so tag 0x0064 adds 0x00640000.
            // Those bits carry other meanings for type 1 descriptors, and a reader of the status
            // must know the queue's layout.
            if ((d.word[3] & 8) != 0) {
                *status |= d.word[3] & 0xFFFF0000u;
                VekMaskedDebugPrint(kDescriptorTrace, "Vlan packet is identified.  VLAN Tag = 0x%04X\n",
                                    d.word[3] >> 16);
            }
        }
    } else if (type == 1) {
        frame_length = d.word[3] & 0xFFFF;
        if (status != nullptr) {
            if ((d.word[2] & 2) != 0) {
                *status = 1 | ErrorStatus(d.word[2] >> 24);
            } else if (code < VEK_MAC_HAPT_Q315) {
                *status = 0;
            }
            // IPsec goes first because on the Q316 it also checks bits 12 and 13 of word 0, while
            // the Wirelock decoder would accept any frame with the processed bit set.
            if ((*status & 1) != 0 &&
                _VekHaptDecodeRxIpSecStatus(handle, queue, &d, status) == VEK_FEATURE_NOT_ENABLED_IN_HW) {
                _VekHaptDecodeRxWirelockStatus(handle, queue, &d, status);
            }
            // Bits 4 to 6 of word 0 land in status bits 20 to 22, between the IPsec and RSS
            // fields; 0x50 becomes 0x00500000.
            if (code == VEK_MAC_HAPT_Q316 && (d.word[0] & 0x8000) != 0) *status |= (d.word[0] & 0x70) << 16;
            if (code > VEK_MAC_HAPT_Q316_VF) _VekHaptDecodeRxRssStatus(handle, queue, &d, status);
        }
    }
    // Nothing is consumed here: NextToCheck stays put and the next call looks at the same slot.
    if (!done) {
        VekMaskedDebugPrint(kDescriptorTrace, "VekHaptReceiveDataAndDescriptor: Resource not available\n");
        VekMaskedDebugPrint(kDescriptorTrace, "Descriptor:\n");
        VekMaskedDebugPrint(kDescriptorTrace, "  Buffer Address: %08X'%08X\n", d.word[1], d.word[0]);
        VekMaskedDebugPrint(kDescriptorTrace, "  Length: 0x%X\n", frame_length);
        VekMaskedDebugPrint(kDescriptorTrace, "  Status: 0x%X\n", legacy_status);
        VekMaskedDebugPrint(kDescriptorTrace, "  Errors: 0x%X\n", legacy_errors);
        VekMaskedDebugPrint(kDescriptorTrace, "Descriptor V-Address: %08X\n",
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record->Ring)));
        VekMaskedDebugPrint(kDescriptorTrace, "Descriptor Physical:  %08X\n",
                            static_cast<uint32_t>(record->RingPhysical));
        return VEK_RESOURCE_UNAVAILABLE;
    }
    // Without a usable buffer and length the copy is skipped but the descriptor is still given
    // back, so the frame is discarded and the call succeeds.
    if (length != nullptr && buffer != nullptr && *length != 0 && record->Buffers != nullptr &&
        index < record->BufferCount) {
        // A frame longer than the caller's buffer is cut: 1514 bytes into a 1000-byte buffer sets
        // the length to 1000, and the rest is lost once the descriptor goes back.
        const uint32_t copied = frame_length < *length ? frame_length : *length;
        if (copied != 0) VekKtoUMemcpy(buffer, record->Buffers[index], copied);
        *length = copied;
        const uint64_t recorded = record->BufferPhysical[index];
        VekMaskedDebugPrint(kDescriptorTrace, "%d) Length of packet = %d\n", index, frame_length);
        VekMaskedDebugPrint(kDescriptorTrace, "%d) Buffer Address: %08X'%08X\n", index, d.word[1], d.word[0]);
        VekMaskedDebugPrint(kDescriptorTrace, "%d) RX Ctrls Buffer Address: %08X'%08X\n", index,
                            static_cast<uint32_t>(recorded >> 32), static_cast<uint32_t>(recorded));
    }
    if (descriptor_out != nullptr) std::memcpy(descriptor_out, d.word, hapt::kDescriptorBytes);
    // This has to follow the copy, since the device may write a new frame into the buffer as soon
    // as it owns the descriptor.
    _VekHaptReturnRxDescriptorToHw(handle, queue, index);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* length,
                                      VEK_HAPT_RX_STATUS* status) {
    return _VekHaptReceiveDataAndDescriptorOnQueue(handle, queue, buffer, length, status, nullptr);
}

// Drops the current descriptor without copying its frame or checking that the device has finished
// with it. Every refusal by the return step is reported as VEK_INVALID_PARAMETER.
VEK_STATUS _VekHaptGiveCurrentRxResourceBackToHw(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_HAPT_ADAPTER_INTERFACE* block = hapt::Block(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (queue == hapt::kCurrentQueue) queue = block->CurrentRxQueue;
    const VEK_HAPT_RX_CONTROL* record = RxRecord(handle, queue);
    if (record == nullptr || record->Ring == nullptr) return VEK_INVALID_PARAMETER;
    return _VekHaptReturnRxDescriptorToHw(handle, queue, record->NextToCheck) == VEK_SUCCESS ? VEK_SUCCESS
                                                                                           : VEK_INVALID_PARAMETER;
}

VEK_STATUS _VekHaptGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_HAPT_RX_CONTROL* record = RxRecord(handle, queue);
    if (record == nullptr || record->Ring == nullptr || record->DescriptorCount == 0) return VEK_INVALID_PARAMETER;
    const uint32_t descriptors = record->DescriptorCount;
    uint32_t waiting = 0;
    if (handle->ReceiveResourceCalculation == kMethodHeadTail) {
        const uint32_t head = VekHaptReadRegister(handle, record->HeadRegister);
        const uint32_t tail = VekHaptReadRegister(handle, record->TailRegister);
        waiting = head > tail ? head - tail : head + descriptors - tail;
    } else {
        uint32_t index = record->NextToCheck;
        // The bound ends the walk when every descriptor in the ring is done. NextToCheck itself
        // does not move, so counting consumes nothing.
        while (waiting < descriptors && IsDone(ReadSlot(record->Ring, index), record->DescriptorType)) {
            ++waiting;
            index = (index + 1) % descriptors;
        }
    }
    // The count is recorded before the pointer is tested, so a call with a null count still
    // updates LastCount even though it fails.
    record->LastCount = waiting;
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    *count = waiting;
    return VEK_SUCCESS;
}

}  // extern "C"
