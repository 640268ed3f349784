// A Q351 of revision 0 keeps every descriptor software places in a ring with
// all 128 bits complemented, while the device writes its completions back in
// normal form.
#include <cstring>

#include "varn_txrx.h"
#include "vek_private.h"

namespace {

uint32_t Read(VEK_ADAPTER_HANDLE handle, uint32_t offset) { return VekReadMacRegister32Value(handle, offset); }
void Write(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    (void)VekWriteMacRegister32(handle, offset, value);
}

constexpr uint32_t kQueueEnable = 1u << 25;

}  // namespace

extern "C" {

// Descriptor i: the complemented address of buffer i, and all ones (legacy)
// or the complemented address again (advanced) in its upper half.
VEK_STATUS _VekVarnQ351Rev0SetupRxRing(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr || block->RxQueues == nullptr || queue >= block->RxQueueCount) return VEK_INVALID_PARAMETER;
    VEK_VARN_RX_CONTROL& rx = block->RxQueues[queue];
    if (rx.Ring == nullptr || rx.BufferPhysical == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    const uint32_t registers = VARN_RX_BLOCK(queue);
    rx.HeadRegister = registers + VARN_HEAD;
    rx.TailRegister = registers + VARN_TAIL;
    rx.ReadyDescriptors = 0;
    for (uint32_t i = 0; i < rx.DescriptorCount; ++i) {
        const uint64_t address = ~rx.BufferPhysical[i];
        const uint64_t words[2] = {address, rx.DescriptorType == VARN_DESCRIPTOR_ADVANCED ? address : ~uint64_t{0}};
        VarnWriteDescriptor(static_cast<uint8_t*>(rx.Ring) + i * VARN_DESCRIPTOR_BYTES, words);
        std::memset(static_cast<uint8_t*>(rx.Shadow) + i * VARN_DESCRIPTOR_BYTES, 0, VARN_DESCRIPTOR_BYTES);
    }
    Write(handle, registers + VARN_QUEUE_CONTROL, Read(handle, registers + VARN_QUEUE_CONTROL) | kQueueEnable);
    (void)_VekVarnSetupRxQueueSrrctl(handle, queue);
    Write(handle, registers + VARN_RING_LOW, static_cast<uint32_t>(rx.RingPhysical));
    Write(handle, registers + VARN_RING_HIGH, static_cast<uint32_t>(rx.RingPhysical >> 32));
    Write(handle, registers + VARN_RING_LENGTH, rx.DescriptorCount * VARN_DESCRIPTOR_BYTES);
    Write(handle, rx.HeadRegister, 0);
    Write(handle, rx.TailRegister, rx.DescriptorCount - 1);
    rx.NextToExamine = 0;
    return VEK_SUCCESS;
}

}  // extern "C"
