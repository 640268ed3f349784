// A Q351 of revision 0 keeps every descriptor software places in a ring with
// all 128 bits complemented, while the device writes its completions back in
// normal form.
#include <cstring>

#include "shared/varn_mac.h"
#include "varn_txrx.h"
#include "vek_private.h"

namespace {


// Bits 8 and 9 together make 0x300. The mask is only used to clear them.
constexpr uint32_t kPromiscuous = (1u << 8) | (1u << 9);
constexpr uint32_t kPoolControl = 0x02F00;
constexpr uint32_t kPoolEnable = 1u << 5;

}  // namespace

extern "C" {

// Descriptor i: the complemented address of buffer i, and all ones (legacy)
// or the complemented address again (advanced) in its upper half.
VEK_STATUS _VekVarnQ351Rev0SetupRxRing(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    // The tests run left to right, so the queue count is not read without a block and the table is
    // not indexed with a queue outside it.
    if (block == nullptr || block->RxQueues == nullptr || queue >= block->RxQueueCount) return VEK_INVALID_PARAMETER;
    VEK_VARN_RX_CONTROL& rx = block->RxQueues[queue];
    // The queue exists but has no ring or buffer addresses yet, so resources must be allocated
    // before this setup runs.
    if (rx.Ring == nullptr || rx.BufferPhysical == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    const uint32_t registers = VARN_RX_BLOCK(queue);
    // The absolute register offsets are kept in the queue record and used again below for the
    // first head and tail values.
    rx.HeadRegister = registers + VARN_HEAD;
    rx.TailRegister = registers + VARN_TAIL;
    rx.ReadyDescriptors = 0;
    for (uint32_t i = 0; i < rx.DescriptorCount; ++i) {
        // All 64 bits are inverted, including the unused high ones: 0x12345000 becomes
        // 0xFFFFFFFFEDCBAFFF.
        const uint64_t address = ~rx.BufferPhysical[i];
        // All ones is the complement of zero, so a legacy descriptor carries a zero upper half
        // once the inversion is undone.
        const uint64_t words[2] = {address, rx.DescriptorType == VARN_DESCRIPTOR_ADVANCED ? address : ~uint64_t{0}};
        VarnWriteDescriptor(static_cast<uint8_t*>(rx.Ring) + i * VARN_DESCRIPTOR_BYTES, words);
        // The shadow uses the same 16-byte stride as the ring, so slot i matches descriptor i.
        // Clearing it removes whatever an earlier use of the ring left there.
        std::memset(static_cast<uint8_t*>(rx.Shadow) + i * VARN_DESCRIPTOR_BYTES, 0, VARN_DESCRIPTOR_BYTES);
    }
    VarnWrite(handle, registers + VARN_QUEUE_CONTROL,
              VarnRead(handle, registers + VARN_QUEUE_CONTROL) | VARN_XDCTL_ENABLE);
    (void)_VekVarnSetupRxQueueSrrctl(handle, queue);
    // The cast keeps the low 32 bits and the shift supplies the rest: 0x123456000 is written as
    // 0x23456000 here and 0x1 in the high register.
    VarnWrite(handle, registers + VARN_RING_LOW, static_cast<uint32_t>(rx.RingPhysical));
    VarnWrite(handle, registers + VARN_RING_HIGH, static_cast<uint32_t>(rx.RingPhysical >> 32));
    VarnWrite(handle, registers + VARN_RING_LENGTH, rx.DescriptorCount * VARN_DESCRIPTOR_BYTES);
    VarnWrite(handle, rx.HeadRegister, 0);
    // With 128 descriptors the tail becomes 127, the index of the last one filled above.
    VarnWrite(handle, rx.TailRegister, rx.DescriptorCount - 1);
    // Software starts examining at slot 0, the same place the head was just set to.
    rx.NextToExamine = 0;
    return VEK_SUCCESS;
}

// The descriptor is complemented, context descriptors too, after the buffer
// is filled in.
VEK_STATUS _VekVarnQ351Rev0TransmitDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                            uint32_t length, uint32_t*, void* descriptor) {
    return _VekVarnPlaceTransmitDescriptor(handle, queue, data, length, descriptor, VARN_COMPLEMENTED_FORM);
}

// Answers 0 whether or not the device completed the descriptor.
VEK_STATUS _VekVarnQ351Rev0ConfirmTransmit(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t timeout) {
    (void)_VekVarnConfirmTransmitInForm(handle, queue, timeout, VARN_COMPLEMENTED_FORM);
    return VEK_SUCCESS;
}

// VEK_SUCCESS from here means the packet was accepted for sending, not that the device finished
// with it, since the confirm step hides a timeout.
VEK_STATUS _VekVarnQ351Rev0TransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                         uint32_t length, uint32_t timeout, uint32_t* flags) {
    // The send uses the general entry point rather than this file's own transmit function. If it
    // fails, the wait is skipped and its status is returned.
    const VEK_STATUS status = VekTransmitDataOnQueue(handle, queue, data, length, flags);
    if (status != VEK_SUCCESS) return status;
    return _VekVarnQ351Rev0ConfirmTransmit(handle, queue, timeout);
}

VEK_STATUS _VekVarnQ351Rev0LoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                       uint32_t packet_size, uint32_t* count) {
    return _VekVarnLoadPacketsInForm(handle, queue, data, total, packet_size, count, VARN_COMPLEMENTED_FORM);
}

VEK_STATUS _VekVarnQ351Rev0TransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                           uint32_t packet_size, uint32_t* count) {
    return _VekVarnTransmitPacketsInForm(handle, queue, data, total, packet_size, count, VARN_COMPLEMENTED_FORM);
}

VEK_STATUS _VekVarnQ351Rev0ReceiveDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer,
                                                           uint32_t* length, uint32_t* status, void* descriptor) {
    return _VekVarnReceiveInForm(handle, queue, buffer, length, status, descriptor, VARN_COMPLEMENTED_FORM);
}

VEK_STATUS _VekVarnQ351Rev0ReturnRxDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    return _VekVarnReturnRxDescriptorInForm(handle, queue, VARN_COMPLEMENTED_FORM);
}

VEK_STATUS _VekVarnQ351Rev0GetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    return _VekVarnCountReceiveDescriptors(handle, queue, VARN_COMPLEMENTED_FORM, count);
}

VEK_STATUS _VekVarnQ351Rev0GetTransmitDescriptorCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue,
                                                             uint32_t* count) {
    // Printed before any argument is checked, so the trace also shows calls that are then refused.
    VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR, "In _VekVarnQ351Rev0TransmitDescriptorCountOnQueue function\n");
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    // Tested before the queue, so a null count gives this status even when the queue is missing
    // too. On both refusals nothing is written through count.
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    if (block == nullptr || block->TxQueues == nullptr || queue >= block->TxQueueCount ||
        block->TxQueues[queue].Ring == nullptr) {
        return VEK_RESOURCE_UNAVAILABLE;
    }
    // The checks above make it valid to bind this table entry to the reference parameter.
    return _VekVarnCountTransmitDescriptors(handle, queue, block->TxQueues[queue], VARN_COMPLEMENTED_FORM, count);
}

// Classification without pool assignment; switching it on ends both
// promiscuous modes.
VEK_STATUS _VekVarnQ351Rev0SetHwMacAddressPacketClassification(VEK_ADAPTER_HANDLE handle, BOOLEAN on) {
    if (on) {
        VarnWrite(handle, VARN_FCTRL, VarnRead(handle, VARN_FCTRL) & ~kPromiscuous);
        // The two lowest bits are replaced as a pair: whatever they held, they end as 01, and the
        // higher bits are kept.
        VarnWrite(handle, VARN_VT_CTL, (VarnRead(handle, VARN_VT_CTL) & ~3u) | 1u);
        VarnWrite(handle, kPoolControl, VarnRead(handle, kPoolControl) | kPoolEnable);
    } else {
        // Only bit 0 is cleared here, and the promiscuous bits removed when switching on are not
        // restored. A caller that wants them back must set them itself.
        VarnWrite(handle, VARN_VT_CTL, VarnRead(handle, VARN_VT_CTL) & ~1u);
        VarnWrite(handle, kPoolControl, VarnRead(handle, kPoolControl) & ~kPoolEnable);
    }
    return VEK_SUCCESS;
}

}  // extern "C"
