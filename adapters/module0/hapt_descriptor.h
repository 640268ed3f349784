// The 16-byte gigabit descriptors as the transmit and receive paths handle
// them: four little-endian words, read from and written to a ring slot in
// place while the rings are mapped into the process and through the kernel
// module otherwise.
#pragma once

#include <cstdint>
#include <cstring>

#include "hapt_i.h"
#include "vek_private.h"

namespace hapt {

constexpr uint32_t kDescriptorBytes = 16;
constexpr uint32_t kNoPoolBuffer = 0xFFFFFFFFu;
constexpr uint32_t kCurrentQueue = 0xFFFFFFFFu;

// Word 2 & kKindMask tells a transmit descriptor's layout.
constexpr uint32_t kKindMask = 0x20F00000;
constexpr uint32_t kExtendedContext = 0x20000000;
constexpr uint32_t kExtendedData = 0x20100000;
constexpr uint32_t kAdvancedContext = 0x20200000;
constexpr uint32_t kAdvancedData = 0x20300000;

struct Descriptor {
    uint32_t word[4];

    uint32_t Kind() const { return word[2] & kKindMask; }
    bool IsContext() const { return Kind() == kExtendedContext || Kind() == kAdvancedContext; }
    bool IsTypedData() const { return Kind() == kExtendedData || Kind() == kAdvancedData; }
    void SetAddress(uint64_t address) {
        word[0] = static_cast<uint32_t>(address);
        word[1] = static_cast<uint32_t>(address >> 32);
    }
};

inline VEK_HAPT_ADAPTER_INTERFACE* Block(VEK_ADAPTER_HANDLE handle) {
    return VEK_HANDLE_VALID(handle) ? VekHaptInterface(handle) : nullptr;
}

// A queue's record, or null for a queue the adapter lacks (or when its
// records could not be allocated).
inline VEK_HAPT_TX_CONTROL* TxRecord(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_HAPT_ADAPTER_INTERFACE* block = Block(handle);
    if (block == nullptr || block->TxQueueControl == nullptr || queue >= block->TxQueueCount) return nullptr;
    return &block->TxQueueControl[queue];
}

inline VEK_HAPT_RX_CONTROL* RxRecord(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_HAPT_ADAPTER_INTERFACE* block = Block(handle);
    if (block == nullptr || block->RxQueueControl == nullptr || queue >= block->RxQueueCount) return nullptr;
    return &block->RxQueueControl[queue];
}

inline uint8_t* Slot(void* ring, uint32_t index) { return static_cast<uint8_t*>(ring) + index * kDescriptorBytes; }

inline Descriptor ReadSlot(void* ring, uint32_t index) {
    Descriptor d = {};
    const void* source = VekReadDescriptor(Slot(ring, index), d.word, 0, 1);
    if (source != d.word) std::memcpy(d.word, source, kDescriptorBytes);
    return d;
}

inline void WriteSlot(void* ring, uint32_t index, const Descriptor& d) {
    if (VekWriteDescriptor(Slot(ring, index), d.word, 0, 1) != VEK_SUCCESS) {
        std::memcpy(Slot(ring, index), d.word, kDescriptorBytes);
    }
}

}  // namespace hapt
