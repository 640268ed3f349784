// The transmit and receive queues of a gigabit adapter: one control record
// per queue with its descriptor ring in DMA memory, the receive buffers, the
// transmit head write-back area, the ring registers programmed per MAC code,
// the two units, queue selection (a queue gets its ring the first time it is
// selected) and the receive-side switches the diagnostics use.
#include <cstring>

#include "hapt_descriptor.h"
#include "hapt_i.h"
#include "hapt_txrx.h"
#include "hapt_virt.h"
#include "shared/pelk_mac.h"
#include "shared/pelk_osdep.h"
#include "shared/pelk_type.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kTransmitTrace = 0x8;
using hapt::kTxRxTrace;
using hapt::kDescriptorTrace;
using hapt::kInitTrace;
using hapt::kStartTrace;
constexpr VEK_DEBUG_PRINT_MASK kBufferControlTrace = 0x100800;
using hapt::kAllocationTrace;

using hapt::Block;
using hapt::kCurrentQueue;
using hapt::kDescriptorBytes;
using hapt::kNoPoolBuffer;
using hapt::RxRecord;
using hapt::TxRecord;

constexpr uint32_t kRingAlignment = 4096;
constexpr uint32_t kWritebackAlignment = 16;
constexpr uint32_t kReceiveBufferAlignment = 256;
constexpr uint32_t kLargestBuffer = 16384;

// Default ring and pool sizes.
constexpr uint32_t kTxQueue0Descriptors = 32;
// Smaller rings for the other queues keep the default total low: four queues take 32 + 3 * 8 = 56
// descriptors, which fits within the 64 default pool buffers.
constexpr uint32_t kTxOtherDescriptors = 8;
// Used when the per-queue allocation itself is asked for the default. The allocation for the whole
// adapter settles its sizes before it calls that function, so this value does not apply there.
constexpr uint32_t kTxOneQueueDescriptors = 64;
constexpr uint32_t kRxQueue0Descriptors = 64;
constexpr uint32_t kRxOtherDescriptors = 16;
constexpr uint32_t kDefaultPoolBuffers = 64;

// Resource calculation methods.
constexpr uint32_t kMethodDefault = 0;
// This is the value the transmit path treats as its scan for done descriptors.
constexpr uint32_t kMethodWriteback = 1;
using hapt::kMethodHeadTail;
using hapt::kMethodHeadWriteback;

// Registers.
using hapt::CTRL;
using hapt::CTRL_EXT;
using hapt::RCTL;
using hapt::TCTL;
constexpr uint32_t TIPG = 0x0410;
using hapt::RXPBS;
using hapt::TXPBS;
constexpr uint32_t CRCERRS = 0x4000;
constexpr uint32_t ALGNERRC = 0x4004;
constexpr uint32_t TPR = 0x40D0;
constexpr uint32_t WUC = 0x5800;  // wake-up control
constexpr uint32_t TPT = 0x40D4;
using hapt::RXCSUM;
constexpr uint32_t RFCTL = 0x5008;
using hapt::RAH0;
constexpr uint32_t VFTA = 0x5600;
using hapt::MRQC;
using hapt::VMOLR;
constexpr uint32_t Q303_TDH = 0x0430;
constexpr uint32_t Q303_TDT = 0x0438;
constexpr uint32_t kQ303ReceiveExtras[] = {0x2900, 0x2904, 0x2908, 0x2910, 0x2918};

// Offsets inside a queue's register block.
constexpr uint32_t kRingLow = 0x00;
constexpr uint32_t kRingHigh = 0x04;
constexpr uint32_t kRingLength = 0x08;
constexpr uint32_t kSrrctl = 0x0C;
constexpr uint32_t kHead = 0x10;
constexpr uint32_t kTail = 0x18;
constexpr uint32_t kQueueControl = 0x28;
constexpr uint32_t kWritebackLow = 0x38;
constexpr uint32_t kWritebackHigh = 0x3C;
// The legacy parts keep one of these per queue, 0x100 apart. Bit 10 turns the queue on, and
// _VekHaptIsQueueEnabled reads it back on the hub parts.
constexpr uint32_t kArbitrationCount = 0x3840;

using hapt::kQueueEnable;
constexpr uint32_t kArbitrationEnable = 1u << 10;
constexpr uint32_t RCTL_ENABLE = 1u << 1;
constexpr uint32_t RCTL_STORE_BAD = 1u << 2;
constexpr uint32_t RCTL_UNICAST_PROMISCUOUS = 1u << 3;
constexpr uint32_t RCTL_MULTICAST_PROMISCUOUS = 1u << 4;
constexpr uint32_t RCTL_LONG_PACKETS = 1u << 5;
constexpr uint32_t RCTL_DESCRIPTOR_TYPE = 3u << 10;
constexpr uint32_t RCTL_BROADCAST = 1u << 15;
constexpr uint32_t RCTL_SIZE_16 = 1u << 16;
constexpr uint32_t RCTL_SIZE_17 = 1u << 17;
constexpr uint32_t RCTL_VLAN_FILTER = 1u << 18;
constexpr uint32_t RCTL_CANONICAL = 1u << 19;
constexpr uint32_t RCTL_SIZE_EXTENSION = 1u << 25;
constexpr uint32_t RCTL_STRIP_CRC = 1u << 26;
constexpr uint32_t RCTL_PROMISCUOUS = RCTL_UNICAST_PROMISCUOUS | RCTL_MULTICAST_PROMISCUOUS | RCTL_BROADCAST;
constexpr uint32_t RCTL_RECEIVE_BITS = 0x801E;  // enable, bad packets, both promiscuous modes, broadcast
constexpr uint32_t RFCTL_EXTENDED = 1u << 15;
constexpr uint32_t TCTL_ENABLE = 1u << 1;
constexpr uint32_t kTctlDefaults = 0x3F0F8;  // pad, collision threshold 0xF, distance 0x3F
constexpr uint32_t SRRCTL_SIZE = 0x7F;
// Covers bits 8 to 13 and the two descriptor type bits at 25 and 26. They are cleared before the
// type is put in, so an old type cannot combine with the new one.
constexpr uint32_t SRRCTL_CLEARED = (0x3Fu << 8) | (3u << 25);
constexpr uint32_t SRRCTL_DROP = 1u << 31;
using hapt::kVmolrBits;
using hapt::RAH_VALID;
// The number of receive address entries whose valid bit is cleared when the receive unit is
// switched off.
constexpr uint32_t kReceiveAddressEntries = 15;
constexpr uint32_t kVlanTableWords = 128;
constexpr uint32_t CTRL_VLAN_MODE = 1u << 30;

bool IsHub(uint32_t code) { return VekHaptIsHubLan(code); }

// The first four queues have register blocks 0x100 apart and the later ones 0x40 apart from
// another base. Queue 1 transmits at 0x3900, while queue 4 is at 0xE000 + 0x100 = 0xE100.
uint32_t TxBlock(uint32_t queue) { return queue < 4 ? 0x3800 + 0x100 * queue : 0xE000 + 0x40 * queue; }
// The receive blocks follow the same two spacings: queue 1 is at 0x2900 and queue 4 at 0xC100.
uint32_t RxBlock(uint32_t queue) { return queue < 4 ? 0x2800 + 0x100 * queue : 0xC000 + 0x40 * queue; }

using hapt::Low;
using hapt::High;

using hapt::Read;
using hapt::Write;
// Reads the register, changes the named bits and writes it back, so the other bits survive. Each
// call costs a read and a write on the device.
void SetRegisterBits(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t bits) { Write(handle, offset, Read(handle, offset) | bits); }
void ClearRegisterBits(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t bits) {
    Write(handle, offset, Read(handle, offset) & ~bits);
}
void SwitchBits(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t bits, bool on) {
    if (on) {
        SetRegisterBits(handle, offset, bits);
    } else {
        ClearRegisterBits(handle, offset, bits);
    }
}

// Ring sizes are kept to multiples of 8: 20 becomes 24 and 64 stays 64. Zero stays zero, and a
// count within 7 of the 32-bit limit wraps to zero, which the allocations then refuse.
uint32_t RoundUp8(uint32_t count) { return (count + 7u) & ~7u; }
// Zero and all ones both mean that the caller leaves the size to this module.
bool IsDefaultRequest(uint32_t count) { return count == 0 || count == 0xFFFFFFFFu; }

// The allocation of the receive buffers and the size programmed into the device both come from
// here. They have to agree, because the device writes into a buffer up to the size it was told.
uint32_t BufferBytes() {
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    return contiguous < kLargestBuffer ? contiguous : kLargestBuffer;
}

uint32_t ResolveTx(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    // Turns the placeholder for the current queue into the selected queue's number. Any other
    // number passes through unchanged and unchecked, so callers still test the record they get for
    // null.
    return queue == kCurrentQueue && Block(handle) != nullptr ? Block(handle)->CurrentTxQueue : queue;
}
uint32_t ResolveRx(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    return queue == kCurrentQueue && Block(handle) != nullptr ? Block(handle)->CurrentRxQueue : queue;
}

void FreeHeap(void* pointer) {
    if (pointer != nullptr) VEK_FREE(pointer);
}

void ProgramRing(VEK_ADAPTER_HANDLE handle, uint32_t block, uint64_t physical, uint32_t count) {
    Write(handle, block + kRingLow, Low(physical));
    Write(handle, block + kRingHigh, High(physical));
    // The length register takes bytes, not a number of descriptors.
    Write(handle, block + kRingLength, count * kDescriptorBytes);
}

// Extended receive descriptors on the parts with them (codes 20 to 59).
void SetExtendedReceiveDescriptors(VEK_ADAPTER_HANDLE handle) {
    // The register has no per-queue copy, so this choice holds for all receive queues of the
    // adapter.
    SwitchBits(handle, RFCTL, RFCTL_EXTENDED, VekGetRxDescriptorType(handle) == 1);
}

// The RCTL buffer-size bits for a buffer of b bytes; the size bits are
// replaced, not added to, so that an earlier size does not combine with it.
uint32_t RctlSizeBits(uint32_t bytes) {
    switch (bytes) {
        case 512:
            return RCTL_SIZE_17;
        case 1024:
            return RCTL_SIZE_16;
        case 2048:
            return 0;
        case 4096:
            // The extension bit changes what the two size bits mean. The same pair without it is
            // the default case below, so the extension bit must be cleared whenever a smaller size
            // is chosen.
            return RCTL_SIZE_EXTENSION | RCTL_SIZE_17 | RCTL_SIZE_16;
        case 8192:
            return RCTL_SIZE_EXTENSION | RCTL_SIZE_17;
        case 16384:
            return RCTL_SIZE_EXTENSION | RCTL_SIZE_16;
        default:
            return RCTL_SIZE_17 | RCTL_SIZE_16;
    }
}

const char* Direction(BOOLEAN transmit) { return transmit ? "transmit" : "receive"; }

}  // namespace

extern "C" {

// ---- Allocation and release --------------------------------------------------------

VEK_STATUS _VekHaptAllocateTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t,
                                                     VEK_HAPT_TX_CONTROL* record) {
    if (!VEK_HANDLE_VALID(handle) || record == nullptr) return VEK_INVALID_PARAMETER;
    // After this, count is a real request. It matters only when the record has no ring yet; an
    // existing ring keeps its size.
    if (IsDefaultRequest(count)) count = kTxOneQueueDescriptors;
    bool failed = false;
    // A record that already has its ring skips this part, so the function can be called again to
    // add just a missing write-back area.
    if (record->Ring == nullptr) {
        VekMaskedDebugPrint(kAllocationTrace, "VekHaptAllocateTransmitResources: AllocationAmount is %d", count);
        record->DescriptorCount = RoundUp8(count);
        if (record->DescriptorCount == 0) {
            VekMaskedDebugPrint(kAllocationTrace, "TX descriptor count is zero - skipping allocation.\n");
            failed = true;
        } else {
            record->Ring = VEK_ALLOCATE_DEVICE_DMA(handle, record->DescriptorCount * kDescriptorBytes, kRingAlignment,
                                                   &record->RingPhysical);
            if (record->Ring == nullptr) {
                failed = true;
            } else {
                VekMaskedDebugPrint(kAllocationTrace, "TX descriptor ring at physical addr: 0x%08X'%08X\n",
                                    High(record->RingPhysical), Low(record->RingPhysical));
                record->PoolIndices =
                    static_cast<uint32_t*>(VEK_ALLOCATE(sizeof(uint32_t) * record->DescriptorCount));
                failed = record->PoolIndices == nullptr;
                // Filling with 0xFF marks every slot as holding no pool buffer. Zero would not do,
                // since 0 is a valid buffer index.
                if (!failed) std::memset(record->PoolIndices, 0xFF, sizeof(uint32_t) * record->DescriptorCount);
            }
        }
    }
    // Parts from Q315 on get the write-back word whatever the calculation method is, so the method
    // can be changed later without a new allocation.
    if (!failed && record->HeadWriteback == nullptr && handle->MacType >= VEK_MAC_HAPT_Q315) {
        record->HeadWriteback = static_cast<uint32_t*>(
            VEK_ALLOCATE_DEVICE_DMA(handle, sizeof(uint32_t), kWritebackAlignment, &record->HeadWritebackPhysical));
        if (record->HeadWriteback == nullptr) {
            failed = true;
        } else {
            VekMaskedDebugPrint(kAllocationTrace, "TX head writeback at physical addr: 0x%08X'%08X\n",
                                High(record->HeadWritebackPhysical), Low(record->HeadWritebackPhysical));
        }
    }
    if (!failed) return VEK_SUCCESS;
    // A failure takes back everything in the record, including a ring that was there before this
    // call. The caller finds either a complete record or an empty one.
    _VekHaptFreeTransmitResourcesPerQueue(handle, record);
    return VEK_RESOURCE_ALLOCATION_FAILED;
}

VEK_STATUS _VekHaptAllocateTransmitResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t) {
    VEK_HAPT_ADAPTER_INTERFACE* block = Block(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const bool defaults = IsDefaultRequest(count);
    VEK_STATUS status = VEK_SUCCESS;
    // The buffer pool is shared by the transmit queues and is created once. Later calls, such as
    // one for a queue selected for the first time, find it and go on to the rings.
    if (VekGetTransmitBufferPool(handle)->Entries == nullptr) {
        status = _VekAllocateTransmitBuffers(handle, defaults ? kDefaultPoolBuffers : count, BufferBytes(), 0);
        // A pool with fewer buffers than asked for is accepted, since sending still works with
        // fewer packets in flight.
        if (status != VEK_SUCCESS && status != VEK_PARTIAL_ALLOCATION) return status;
    }
    // Without queue records the result is that of the pool alone, so a partial allocation can be
    // returned from here.
    if (block->TxQueueControl == nullptr || block->TxQueueCount == 0) return status;
    // Every queue is tried; a queue left without its ring fails the whole
    // allocation, whichever queue it was.
    VEK_STATUS first_failure = VEK_SUCCESS;
    for (uint32_t queue = 0; queue < block->TxQueueCount; ++queue) {
        // A default request gives 32 descriptors to queue 0 and 8 to each other queue. An explicit
        // count applies to every queue alike.
        const uint32_t amount = !defaults ? count : queue == 0 ? kTxQueue0Descriptors : kTxOtherDescriptors;
        status = _VekHaptAllocateTransmitResourcesPerQueue(handle, amount, 0, &block->TxQueueControl[queue]);
        if (status != VEK_SUCCESS && first_failure == VEK_SUCCESS) first_failure = status;
    }
    return first_failure;
}

VEK_STATUS _VekHaptFreeTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, VEK_HAPT_TX_CONTROL* record) {
    if (record == nullptr) return VEK_SUCCESS;
    if (record->Ring != nullptr) {
        VekMaskedDebugPrint(kAllocationTrace, "Freeing TX descriptors.\n");
        VEK_FREE_DEVICE_DMA(handle, record->Ring);
        // Pointers are cleared as the memory goes, so a second release finds nothing to do and a
        // later allocation sees that the ring is missing. DescriptorCount keeps its old value, so
        // test Ring, not the count, to learn whether a ring exists.
        record->Ring = nullptr;
        record->RingPhysical = 0;
    }
    if (record->HeadWriteback != nullptr) {
        VekMaskedDebugPrint(kAllocationTrace, "Freeing TX Head write-back memory.\n");
        VEK_FREE_DEVICE_DMA(handle, record->HeadWriteback);
        record->HeadWriteback = nullptr;
        record->HeadWritebackPhysical = 0;
    }
    FreeHeap(record->PoolIndices);
    record->PoolIndices = nullptr;
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptFreeTransmitResources(VEK_ADAPTER_HANDLE handle) {
    VEK_HAPT_ADAPTER_INTERFACE* block = Block(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (block->TxQueueControl != nullptr) {
        for (uint32_t queue = 0; queue < block->TxQueueCount; ++queue) {
            _VekHaptFreeTransmitResourcesPerQueue(handle, &block->TxQueueControl[queue]);
        }
    }
    // The pool goes after the rings, because the descriptors in the rings hold the addresses of
    // its buffers.
    _VekFreeTransmitBuffers(handle);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptAllocateReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t,
                                                    uint32_t queue) {
    VEK_HAPT_RX_CONTROL* record = RxRecord(handle, queue);
    if (record == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    // The default is 64 descriptors for queue 0 and 16 for any other queue.
    if (IsDefaultRequest(count)) count = queue == 0 ? kRxQueue0Descriptors : kRxOtherDescriptors;
    bool failed = false;
    if (record->Ring == nullptr) {
        record->DescriptorCount = RoundUp8(count);
        if (record->DescriptorCount == 0) {
            VekMaskedDebugPrint(kAllocationTrace, "RX descriptor count is zero - skipping allocation.");
            failed = true;
        } else {
            const uint32_t bytes = record->DescriptorCount * kDescriptorBytes;
            record->Ring = VEK_ALLOCATE_DEVICE_DMA(handle, bytes, kRingAlignment, &record->RingPhysical);
            if (record->Ring != nullptr) {
                VekMaskedDebugPrint(kAllocationTrace, "RX descriptor ring at physical addr: 0x%08X'%08X\n",
                                    High(record->RingPhysical), Low(record->RingPhysical));
                // The shadow is ordinary memory of the same size as the ring, with one entry for
                // each descriptor. The queue is not usable without it, so a missing shadow counts
                // as a failure just like a missing ring.
                record->RingShadow = static_cast<uint8_t*>(VEK_ALLOCATE(bytes));
                if (record->RingShadow != nullptr) std::memset(record->RingShadow, 0, bytes);
            }
            failed = record->Ring == nullptr || record->RingShadow == nullptr;
        }
    }
    // Ring and buffers may be present independently. If both are there, nothing is allocated
    // again.
    if (!failed && record->Buffers != nullptr) return VEK_SUCCESS;
    if (!failed) {
        const uint32_t entries = record->DescriptorCount;
        record->BufferPhysical = static_cast<uint64_t*>(VEK_ALLOCATE(sizeof(uint64_t) * (entries > 0 ? entries : 1)));
        record->Buffers = static_cast<void**>(VEK_ALLOCATE(sizeof(void*) * (entries > 0 ? entries : 1)));
        // A failed table allocation and an empty ring share this path and its message, so the
        // trace text does not tell which one happened.
        if (record->BufferPhysical == nullptr || record->Buffers == nullptr || entries == 0) {
            VekMaskedDebugPrint(kAllocationTrace, "RX buffers count is zero - skipping allocation.\n");
            failed = true;
        } else {
            std::memset(record->BufferPhysical, 0, sizeof(uint64_t) * entries);
            std::memset(record->Buffers, 0, sizeof(void*) * entries);
            // The count is set only after both tables are zeroed. The release walks this many
            // entries, so after a failure part way through it meets either real buffers or null,
            // and never uncleared memory.
            record->BufferCount = entries;
            const uint32_t bytes = BufferBytes();
            for (uint32_t i = 0; i < entries && !failed; ++i) {
                record->Buffers[i] =
                    VEK_ALLOCATE_DEVICE_DMA(handle, bytes, kReceiveBufferAlignment, &record->BufferPhysical[i]);
                if (record->Buffers[i] == nullptr) {
                    VekMaskedDebugPrint(kAllocationTrace, "_VekHaptAllocateReceiveResources: Rx Buffer Alloc Failed\n");
                    // Buffers before this one are already allocated. The loop ends here, and the
                    // release at the end of the function gives them back with the ring.
                    record->BufferPhysical[i] = 0;
                    failed = true;
                } else {
                    VekKMemset(record->Buffers[i], 0, bytes);
                }
            }
        }
    }
    if (!failed) return VEK_SUCCESS;
    _VekHaptFreeReceiveResourcesPerQueue(handle, queue);
    return VEK_RESOURCE_ALLOCATION_FAILED;
}

VEK_STATUS _VekHaptAllocateReceiveResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t) {
    VEK_HAPT_ADAPTER_INTERFACE* block = Block(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (block->RxQueueControl == nullptr || block->RxQueueCount == 0) return VEK_SUCCESS;
    // Only queue 0 gets its ring here. The other queues get theirs when they are first selected
    // through _VekHaptSetCurrentRxQueue.
    return _VekHaptAllocateReceiveResourcesPerQueue(handle, count, 0, 0);
}

VEK_STATUS _VekHaptFreeReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_HAPT_ADAPTER_INTERFACE* block = Block(handle);
    if (block == nullptr || block->RxQueueControl == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    VEK_HAPT_RX_CONTROL* record = RxRecord(handle, queue);
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    if (record->Ring != nullptr) {
        VekMaskedDebugPrint(kAllocationTrace, "Freeing RX descriptors.\n");
        VEK_FREE_DEVICE_DMA(handle, record->Ring);
        record->Ring = nullptr;
        record->RingPhysical = 0;
    }
    if (record->Buffers != nullptr) {
        VekMaskedDebugPrint(kAllocationTrace, "Freeing RX buffers.\n");
        for (uint32_t i = 0; i < record->BufferCount; ++i) {
            // An allocation that stopped early leaves null entries at the end of the table, so
            // each entry is tested before it is freed.
            if (record->Buffers[i] != nullptr) VEK_FREE_DEVICE_DMA(handle, record->Buffers[i]);
            record->Buffers[i] = nullptr;
            if (record->BufferPhysical != nullptr) record->BufferPhysical[i] = 0;
        }
        VEK_FREE(record->Buffers);
        record->Buffers = nullptr;
    }
    FreeHeap(record->BufferPhysical);
    record->BufferPhysical = nullptr;
    FreeHeap(record->RingShadow);
    record->RingShadow = nullptr;
    // Zeroing the count keeps it in step with the tables, so no later loop over the buffers goes
    // into freed memory.
    record->BufferCount = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptFreeReceiveResources(VEK_ADAPTER_HANDLE handle) {
    VEK_HAPT_ADAPTER_INTERFACE* block = Block(handle);
    // An adapter without receive queues is an error here, whereas the allocation returns success
    // for it.
    if (block == nullptr || block->RxQueueControl == nullptr || block->RxQueueCount == 0) {
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t queue = 0; queue < block->RxQueueCount; ++queue) {
        status = _VekHaptFreeReceiveResourcesPerQueue(handle, queue);
    }
    return status;
}

VEK_STATUS _VekHaptResetTransmitBufferIndices(VEK_ADAPTER_HANDLE handle) {
    VEK_HAPT_ADAPTER_INTERFACE* block = Block(handle);
    if (block == nullptr || block->TxQueueControl == nullptr) return VEK_SUCCESS;
    // The pool reset and the clearing of the slots belong together. A slot that kept its index
    // after the reset would later release a buffer that may already have been given to another
    // packet.
    _VekResetTransmitBuffers(handle);
    for (uint32_t queue = 0; queue < block->TxQueueCount; ++queue) {
        VEK_HAPT_TX_CONTROL& record = block->TxQueueControl[queue];
        if (record.DescriptorCount == 0 || record.PoolIndices == nullptr) continue;
        std::memset(record.PoolIndices, 0xFF, sizeof(uint32_t) * record.DescriptorCount);
    }
    return VEK_SUCCESS;
}

// ---- Resource calculation ---------------------------------------------------------------

VEK_STATUS _VekHaptSetResourceCalculationMethod(VEK_ADAPTER_HANDLE handle, uint32_t method, BOOLEAN transmit) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The text serves as the test for a valid method as well: it stays null for an unknown method
    // or one this part lacks, and the setting is then left as it was.
    const char* name = nullptr;
    switch (method) {
        case kMethodDefault:
            name = "Setting %s resource calculation method to default\n";
            break;
        case kMethodWriteback:
            name = "Setting %s resource calculation method to writeback\n";
            break;
        case kMethodHeadTail:
            name = "Setting %s resource calculation method to head/tail math\n";
            break;
        case kMethodHeadWriteback:
            // Head write-back exists only for transmit and only from Q315 on. Choosing it here
            // does not program the device; the per-queue transmit setup does that, so the method
            // has to be set before the rings are set up.
            if (transmit && handle->MacType >= VEK_MAC_HAPT_Q315) {
                name = "Setting %s resource calculation method to head writeback\n";
            }
            break;
        default:
            break;
    }
    if (name == nullptr) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(kTxRxTrace, name, Direction(transmit));
    (transmit ? handle->TransmitResourceCalculation : handle->ReceiveResourceCalculation) = method;
    return VEK_SUCCESS;
}

uint32_t _VekHaptGetSupportedResourceMethods(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit) {
    if (!VEK_HANDLE_VALID(handle)) return 0;
    // Transmit from Q315 on reports one bit more than the rest, 7 instead of 3. The condition is
    // the one under which the setter accepts head write-back.
    return transmit && handle->MacType >= VEK_MAC_HAPT_Q315 ? 7u : 3u;
}

// ---- Accessors ----------------------------------------------------------------------------

uint32_t _VekHaptGetTxQueueCount(VEK_ADAPTER_HANDLE handle) { return Block(handle) ? Block(handle)->TxQueueCount : 0; }
uint32_t _VekHaptGetRxQueueCount(VEK_ADAPTER_HANDLE handle) { return Block(handle) ? Block(handle)->RxQueueCount : 0; }
uint32_t _VekHaptGetCurrentTxQueue(VEK_ADAPTER_HANDLE handle) {
    // Zero is returned both for queue 0 and for an adapter without its block, so this value alone
    // does not show that a queue exists.
    return Block(handle) ? Block(handle)->CurrentTxQueue : 0;
}
uint32_t _VekHaptGetCurrentRxQueue(VEK_ADAPTER_HANDLE handle) {
    return Block(handle) ? Block(handle)->CurrentRxQueue : 0;
}

uint32_t _VekHaptGetTxDescriptorType(VEK_ADAPTER_HANDLE handle) {
    // Parts below Q311 have just the legacy layout, so the answer is 0 without looking at any
    // record. On the others it is the type of the currently selected queue.
    if (!VEK_HANDLE_VALID(handle) || handle->MacType < VEK_MAC_HAPT_Q311) return 0;
    const VEK_HAPT_TX_CONTROL* record = TxRecord(handle, Block(handle)->CurrentTxQueue);
    return record != nullptr ? record->DescriptorType : 0;
}

uint32_t _VekHaptGetRxDescriptorType(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || handle->MacType < VEK_MAC_HAPT_Q311) return 0;
    const VEK_HAPT_RX_CONTROL* record = RxRecord(handle, Block(handle)->CurrentRxQueue);
    return record != nullptr ? record->DescriptorType : 0;
}

VEK_STATUS _VekHaptGetTxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount) {
    if (amount == nullptr) return VEK_INVALID_PARAMETER;
    *amount = 0;
    const VEK_HAPT_TX_CONTROL* record = Block(handle) ? TxRecord(handle, Block(handle)->CurrentTxQueue) : nullptr;
    if (record == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    *amount = record->DescriptorCount;
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptGetRxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount) {
    if (amount == nullptr) return VEK_INVALID_PARAMETER;
    *amount = 0;
    const VEK_HAPT_RX_CONTROL* record = Block(handle) ? RxRecord(handle, Block(handle)->CurrentRxQueue) : nullptr;
    if (record == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    *amount = record->DescriptorCount;
    return VEK_SUCCESS;
}

void* _VekHaptGetCurrentTxHwBuffer(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    const VEK_HAPT_TX_CONTROL* record = TxRecord(handle, ResolveTx(handle, queue));
    // Before the ring exists both NextToUse and DescriptorCount may be zero, so the range test
    // also covers a queue that was never allocated.
    if (record == nullptr || record->PoolIndices == nullptr || record->NextToUse >= record->DescriptorCount) {
        return nullptr;
    }
    const uint32_t index = record->PoolIndices[record->NextToUse];
    // A slot that holds no pool buffer gives null; this is normal for a slot whose last packet has
    // been released.
    if (index == kNoPoolBuffer) return nullptr;
    VEK_TRANSMIT_BUFFER* buffer = VekGetTransmitBuffer(handle, index);
    return buffer != nullptr ? buffer->VirtualAddress : nullptr;
}

void* _VekHaptGetCurrentRxHwBuffer(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    const VEK_HAPT_RX_CONTROL* record = RxRecord(handle, ResolveRx(handle, queue));
    // The position is checked against the number of buffers, not of descriptors, because the table
    // read below has that many entries.
    if (record == nullptr || record->Buffers == nullptr || record->NextToCheck >= record->BufferCount) return nullptr;
    return record->Buffers[record->NextToCheck];
}

VEK_STATUS _VekHaptGetTxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_HAPT_TX_CONTROL* source = TxRecord(handle, queue);
    if (record == nullptr || source == nullptr) return VEK_INVALID_PARAMETER;
    // The caller must provide room for a whole VEK_HAPT_TX_CONTROL, since the untyped pointer
    // gives no size to check. The copy is a snapshot, but its pointers still lead to the live ring
    // and stop being valid when the ring is freed.
    std::memcpy(record, source, sizeof(*source));
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptGetRxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_HAPT_RX_CONTROL* source = RxRecord(handle, queue);
    if (record == nullptr || source == nullptr) return VEK_INVALID_PARAMETER;
    // The same terms hold as for the transmit copy: room for the whole record, and pointers that
    // are shared with the queue.
    std::memcpy(record, source, sizeof(*source));
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptGetTxControlStructure(VEK_ADAPTER_HANDLE handle, void* record) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    return _VekHaptGetTxControlStructureForQueue(handle, Block(handle)->CurrentTxQueue, record);
}

VEK_STATUS _VekHaptGetRxControlStructure(VEK_ADAPTER_HANDLE handle, void* record) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    return _VekHaptGetRxControlStructureForQueue(handle, Block(handle)->CurrentRxQueue, record);
}

// ---- Ring programming --------------------------------------------------------------------

void _VekHaptSetupTransmitControl(VEK_ADAPTER_HANDLE handle) {
    const uint32_t code = handle->MacType;
    uint32_t tctl = Read(handle, TCTL);
    if (code == VEK_MAC_HAPT_SOV8 || code == VEK_MAC_HAPT_SOV9) tctl |= 1u << 28;
    // The defaults are added to what was read. They do not include the enable bit, so this step
    // neither starts nor stops the transmit unit.
    tctl |= kTctlDefaults;
    if (code == VEK_MAC_HAPT_Q406) tctl &= ~(3u << 18);
    Write(handle, TCTL, tctl);
    uint32_t gap = 0x00A0080A;
    // From Q304 on the gap depends on the media type, with type 0 getting a value one lower than
    // the others. Earlier parts use one fixed value.
    if (code >= VEK_MAC_HAPT_Q304) gap = VekGetMediaType(handle) == 0 ? 0x00602008 : 0x00602009;
    Write(handle, TIPG, gap);
}

void _VekHaptSetupTransmitStructuresPerQueue(VEK_ADAPTER_HANDLE handle, VEK_HAPT_TX_CONTROL* record, uint32_t queue) {
    // A queue that was never allocated is skipped, so the setup for the whole adapter can pass
    // every record through here.
    if (record == nullptr || record->Ring == nullptr) return;
    VekKMemset(record->Ring, 0, record->DescriptorCount * kDescriptorBytes);
    record->NextToUse = 0;
    record->FreeCount = record->DescriptorCount;
    // The slots are emptied without releasing the buffers they name. Buffers still in use have to
    // be given back separately, for example by _VekHaptResetTransmitBufferIndices, which also
    // resets the pool.
    if (record->PoolIndices != nullptr) std::memset(record->PoolIndices, 0xFF, sizeof(uint32_t) * record->DescriptorCount);
    const uint32_t block = TxBlock(queue);
    ProgramRing(handle, block, record->RingPhysical, record->DescriptorCount);
    // Q303 has its transmit head and tail outside the queue's block. The offsets are stored in the
    // record so that the transmit path can use them without knowing the part.
    const bool q303 = handle->MacType == VEK_MAC_HAPT_Q303;
    record->HeadRegister = q303 ? Q303_TDH : block + kHead;
    record->TailRegister = q303 ? Q303_TDT : block + kTail;
    Write(handle, record->HeadRegister, 0);
    // Head and tail both at 0 describe an empty ring, in line with NextToUse at 0 and the zeroed
    // descriptors.
    Write(handle, record->TailRegister, 0);
    if (handle->MacType >= VEK_MAC_HAPT_Q315 && VekGetResourceCalculationMethod(handle, TRUE) == kMethodHeadWriteback &&
        record->HeadWriteback != nullptr) {
        VekMaskedDebugPrint(kTransmitTrace, "Turning on head write-back feature.\n");
        // Bit 0 of the low address word switches the feature on. The area is aligned to 16 bytes,
        // so that bit is never part of the address.
        const uint32_t low = Low(record->HeadWritebackPhysical) | 1u;
        const uint32_t high = High(record->HeadWritebackPhysical);
        Write(handle, block + kWritebackLow, low);
        Write(handle, block + kWritebackHigh, high);
        VekMaskedDebugPrint(kTransmitTrace, "Wrote 0x%X to TDWBAL\n", low);
        VekMaskedDebugPrint(kTransmitTrace, "Wrote 0x%X to TDWBAH\n", high);
        // Zeroing the word makes the first count read a head of 0, the same as the head register.
        // A value left from earlier traffic would give a wrong number of free slots.
        VekKMemset(record->HeadWriteback, 0, sizeof(uint32_t));
    }
}

void _VekHaptSetupTransmitStructures(VEK_ADAPTER_HANDLE handle) {
    VEK_HAPT_ADAPTER_INTERFACE* block = Block(handle);
    if (block == nullptr || block->TxQueueControl == nullptr) return;
    for (uint32_t queue = 0; queue < block->TxQueueCount; ++queue) {
        _VekHaptSetupTransmitStructuresPerQueue(handle, &block->TxQueueControl[queue], queue);
    }
}

void _VekHaptSetupReceiveStructuresPerQueue(VEK_ADAPTER_HANDLE handle, VEK_HAPT_RX_CONTROL* record, uint32_t queue) {
    if (record == nullptr || record->Ring == nullptr) return;
    VekMaskedDebugPrint(kStartTrace, "_VekHaptSetupReceiveStructuresPerQueue: Queue Number is %d\n", queue);
    VekMaskedDebugPrint(kStartTrace, "_VekHaptSetupReceiveStructuresPerQueue: RxControl is %p\n",
                        static_cast<void*>(record));
    VekMaskedDebugPrint(kStartTrace, "_VekHaptSetupReceiveStructuresPerQueue: Desc Type is %d\n",
                        record->DescriptorType);
    const uint32_t code = handle->MacType;
    const uint32_t block = RxBlock(queue);
    // The register offsets are kept in the record, so later code can reach head and tail without
    // working out the block again.
    record->HeadRegister = block + kHead;
    record->TailRegister = block + kTail;
    record->LastCount = 0;
    auto* ring = static_cast<uint8_t*>(record->Ring);
    // From Q315 on, descriptor type 1 has a second address in its upper half. It is filled with
    // the same buffer address; otherwise that half is zero.
    const bool split = code >= VEK_MAC_HAPT_Q315 && record->DescriptorType == 1;
    for (uint32_t i = 0; i < record->DescriptorCount; ++i) {
        // A descriptor without a buffer gets address 0. This happens if the buffer table is
        // missing or shorter than the ring.
        const uint64_t address = record->Buffers != nullptr && i < record->BufferCount ? record->BufferPhysical[i] : 0;
        VekMaskedDebugPrint(kDescriptorTrace, "Setup: setting desc %d buffer address to 0x%08x'%08x\n", i, High(address),
                            Low(address));
        const uint64_t descriptor[2] = {address, split ? address : 0};
        // A ring mapped into the process is written in place; otherwise the
        // kernel module copies the descriptor.
        if (VekWriteDescriptor(ring + i * kDescriptorBytes, descriptor, 0, 1) != VEK_SUCCESS) {
            std::memcpy(ring + i * kDescriptorBytes, descriptor, kDescriptorBytes);
        }
        // The shadow is cleared along with the descriptor, so it does not keep contents from an
        // earlier run of the ring.
        if (record->RingShadow != nullptr) std::memset(record->RingShadow + i * kDescriptorBytes, 0, kDescriptorBytes);
    }
    // The tail goes to the last slot and not around to the head, because equal head and tail would
    // mean that the device has no descriptors. A ring of 64 gives it 63.
    const uint32_t last = record->DescriptorCount - 1;
    if (code < VEK_MAC_HAPT_Q311) {
        ProgramRing(handle, block, record->RingPhysical, record->DescriptorCount);
        Write(handle, record->HeadRegister, 0);
        if (handle->VirtualFunction == FALSE) Write(handle, record->TailRegister, last);
        if (code == VEK_MAC_HAPT_Q303) {
            for (uint32_t offset : kQ303ReceiveExtras) Write(handle, offset, 0);
        }
    } else if (code < VEK_MAC_HAPT_Q315) {
        SetExtendedReceiveDescriptors(handle);
        ClearRegisterBits(handle, RCTL, RCTL_DESCRIPTOR_TYPE);
        // Buffer size and descriptor format are settled before the ring is programmed and the tail
        // hands over the descriptors, so the device does not start with the wrong layout.
        _VekHaptSetupRxBufferControl(handle, queue);
        ProgramRing(handle, block, record->RingPhysical, record->DescriptorCount);
        Write(handle, record->HeadRegister, 0);
        if (handle->VirtualFunction == FALSE) Write(handle, record->TailRegister, last);
    } else if (code <= VEK_MAC_HAPT_Q316_VF) {
        // A virtual function's receive unit and queue enables belong to its
        // own unit step, which also sets the tail.
        const bool vf = handle->VirtualFunction != FALSE;
        // On these parts the receive unit and the queue are switched on before the ring registers
        // are written, and the tail comes last. Bits that are already on are not written again.
        if (!vf && (Read(handle, RCTL) & RCTL_ENABLE) == 0) SetRegisterBits(handle, RCTL, RCTL_ENABLE);
        if (!vf && !VekIsQueueEnabled(handle, queue, FALSE)) SetRegisterBits(handle, block + kQueueControl, kQueueEnable);
        _VekHaptSetupRxBufferControl(handle, queue);
        ProgramRing(handle, block, record->RingPhysical, record->DescriptorCount);
        Write(handle, record->HeadRegister, 0);
        if (!vf) Write(handle, record->TailRegister, last);
    } else {
        // The later parts take the reverse order: the ring registers first, then the queue enable,
        // the buffer control and the receive unit. The tail is still the final write.
        ProgramRing(handle, block, record->RingPhysical, record->DescriptorCount);
        if (!VekIsQueueEnabled(handle, queue, FALSE)) SetRegisterBits(handle, block + kQueueControl, kQueueEnable);
        _VekHaptSetupRxBufferControl(handle, queue);
        if ((Read(handle, RCTL) & RCTL_ENABLE) == 0) SetRegisterBits(handle, RCTL, RCTL_ENABLE);
        Write(handle, record->HeadRegister, 0);
        Write(handle, record->TailRegister, last);
    }
    // Software starts looking at slot 0, where the head was just placed.
    record->NextToCheck = 0;
}

void _VekHaptSetupReceiveStructures(VEK_ADAPTER_HANDLE handle) {
    VEK_HAPT_ADAPTER_INTERFACE* block = Block(handle);
    if (block == nullptr || block->RxQueueControl == nullptr) return;
    for (uint32_t queue = 0; queue < block->RxQueueCount; ++queue) {
        _VekHaptSetupReceiveStructuresPerQueue(handle, &block->RxQueueControl[queue], queue);
    }
}

VEK_STATUS _VekHaptSetupTxRxStructures(VEK_ADAPTER_HANDLE handle) {
    // Receive is set up before transmit. Neither step allocates anything, so the rings must exist
    // already, and queues without one are passed over.
    _VekHaptSetupReceiveStructures(handle);
    _VekHaptSetupTransmitStructures(handle);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptSetupRxBufferControl(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // A virtual function has its own routine for this, and none of the register writes below are
    // made for it.
    if (handle->VirtualFunction) return _VekHaptVirtSetupRxQueue(handle, queue);
    const uint32_t code = handle->MacType;
    const uint32_t bytes = BufferBytes();
    uint32_t rctl = Read(handle, RCTL) | RCTL_LONG_PACKETS | RCTL_STRIP_CRC;
    // Below Q315 this register is the sole place for the buffer size. From Q315 on, sizes of 4096
    // and more are left to the per-queue register written further down.
    if (bytes < 4096 || code < VEK_MAC_HAPT_Q315) {
        rctl &= ~(RCTL_SIZE_EXTENSION | RCTL_SIZE_16 | RCTL_SIZE_17);
        rctl |= RctlSizeBits(bytes);
    }
    Write(handle, RCTL, rctl);
    if (code >= VEK_MAC_HAPT_Q316) {
        const uint32_t vmolr = Read(handle, VMOLR + 4 * queue) | kVmolrBits;
        Write(handle, VMOLR + 4 * queue, vmolr);
        VekMaskedDebugPrint(kStartTrace, "Wrote 0x%08x to the VMOLR\n", vmolr);
    }
    if (code >= VEK_MAC_HAPT_Q311 && code < VEK_MAC_HAPT_Q315) {
        rctl &= ~RCTL_DESCRIPTOR_TYPE;
        Write(handle, RCTL, rctl);
        VekMaskedDebugPrint(kStartTrace, "Wrote 0x%08x to the RCTL\n", rctl);
        // These parts choose the receive format in RFCTL, so the type bits in RCTL are cleared
        // first and the format switch follows.
        SetExtendedReceiveDescriptors(handle);
    }
    if (code >= VEK_MAC_HAPT_Q315) {
        const uint32_t offset = RxBlock(queue) + kSrrctl;
        uint32_t srrctl = Read(handle, offset);
        // The per-queue size is counted in units of 1024 bytes, so a 16384-byte buffer gives 16.
        // For buffers of 2048 bytes or less the field is left as it was read.
        if (bytes > 2048) srrctl = (srrctl & ~SRRCTL_SIZE) | (bytes / 1024);
        srrctl &= ~SRRCTL_CLEARED;
        const VEK_HAPT_RX_CONTROL* record = RxRecord(handle, queue);
        const uint32_t type = record != nullptr ? record->DescriptorType : 0;
        // The type goes in at bit 25, so type 1 adds 0x02000000 and type 0 adds nothing. A queue
        // without a record is treated as type 0.
        srrctl |= (type << 25) | SRRCTL_DROP;
        Write(handle, offset, srrctl);
        VekMaskedDebugPrint(kBufferControlTrace, "Wrote 0x%08x to the SRRCTL%d\n", srrctl, queue);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptSetupDefaultRxBufferControl(VEK_ADAPTER_HANDLE handle) {
    return _VekHaptSetupRxBufferControl(handle, 0);
}

// ---- Units -----------------------------------------------------------------------------

VEK_STATUS _VekHaptSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    SwitchBits(handle, TCTL, TCTL_ENABLE, enable != FALSE);
    // Selecting the current queue again runs the selection step. In this module that step creates
    // a missing ring on an adapter with several queues and sets the queue's own enable bit.
    if (enable) VekSetCurrentTxQueue(handle, _VekHaptGetCurrentTxQueue(handle));
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t code = handle->MacType;
    uint32_t rctl = Read(handle, RCTL);
    if (enable) {
        rctl |= RCTL_RECEIVE_BITS;
        // With both low bits of MRQC set, the promiscuous and broadcast bits are taken out again.
        // Of the 0x801E just added, 0x0006 remains: enable and store bad packets.
        if (code >= VEK_MAC_HAPT_Q316 && (Read(handle, MRQC) & 3) == 3) {
            VekMaskedDebugPrint(
                kInitTrace,
                "Quplex is set. Disabling promiscuious modes unicast, multicast, and broadcast in RCTL register\n");
            rctl &= ~RCTL_PROMISCUOUS;
        }
        Write(handle, RCTL, rctl);
        pelk_hw* hw = VekHaptHw(handle);
        if (code == VEK_MAC_HAPT_Q320 && hw != nullptr && hw->mac.fpga_device) {
            VekDelayMilliseconds(500);
            const VEK_HAPT_RX_CONTROL* record = RxRecord(handle, 0);
            // On this device the tail of queue 0 is set again half a second after the unit was
            // enabled, to one less than the ring size, as in the normal ring setup.
            Write(handle, RxBlock(0) + kTail, record != nullptr ? record->DescriptorCount - 1 : 0);
        }
        SetRegisterBits(handle, RAH0, RAH_VALID);
        // The tail is written back with its own value after the unit is on. The number does not
        // change; the write itself presents the waiting descriptors to the running unit. Only
        // queue 0 is treated this way.
        if (code >= VEK_MAC_HAPT_Q315) Write(handle, RxBlock(0) + kTail, Read(handle, RxBlock(0) + kTail));
    } else {
        Write(handle, RCTL, rctl & ~RCTL_RECEIVE_BITS);
        // The entries are 8 bytes apart, so this covers RAH0 to RAH0 + 112. Enabling the unit
        // makes only entry 0 valid again; other addresses have to be set up anew after a stop.
        for (uint32_t entry = 0; entry < kReceiveAddressEntries; ++entry) ClearRegisterBits(handle, RAH0 + 8 * entry, RAH_VALID);
        Write(handle, WUC, 0);
    }
    if (handle->DeviceId == 0xF0E0) ClearRegisterBits(handle, 0x2814, 1u << 12);
    return VEK_SUCCESS;
}

// ---- Queue selection ------------------------------------------------------------------------

VEK_STATUS _VekHaptSetCurrentTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_HAPT_TX_CONTROL* record = TxRecord(handle, queue);
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    VEK_HAPT_ADAPTER_INTERFACE* block = Block(handle);
    // The selection is stored before the ring is created, so it stays in force even if the
    // allocation below fails.
    block->CurrentTxQueue = queue;
    VEK_STATUS status = VEK_SUCCESS;
    // An adapter with a single queue does not allocate here. Its ring has to come from
    // _VekHaptAllocateTransmitResources.
    if (block->TxQueueCount >= 2 && record->Ring == nullptr) {
        status = _VekHaptAllocateTransmitResources(handle, 0xFFFFFFFFu, 0);
        if (status == VEK_SUCCESS) _VekHaptSetupTransmitStructuresPerQueue(handle, record, queue);
    }
    const uint32_t code = handle->MacType;
    if (code >= VEK_MAC_HAPT_Q311 && code < VEK_MAC_HAPT_Q315) {
        const uint32_t offset = kArbitrationCount + 0x100 * queue;
        // From Q311 up to Q315 the queue is switched on by bit 10 of its arbitration register.
        // SOV9 also gets its two lowest bits set to 1.
        uint32_t value = Read(handle, offset) | kArbitrationEnable;
        if (code == VEK_MAC_HAPT_SOV9) value = (value & ~3u) | 1u;
        Write(handle, offset, value);
    } else if (code >= VEK_MAC_HAPT_Q315) {
        // The queue is enabled after the ring registers were written, so it does not start on an
        // address that is not set.
        SetRegisterBits(handle, TxBlock(queue) + kQueueControl, kQueueEnable);
    }
    return status;
}

VEK_STATUS _VekHaptSetCurrentRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_HAPT_RX_CONTROL* record = RxRecord(handle, queue);
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    VEK_HAPT_ADAPTER_INTERFACE* block = Block(handle);
    block->CurrentRxQueue = queue;
    // A queue that already has its ring is only selected; its positions and registers stay as they
    // are, so switching between queues does not disturb their traffic.
    if (block->RxQueueCount < 2 || record->Ring != nullptr) return VEK_SUCCESS;
    // A count of 0 asks for the default size, 64 descriptors for queue 0 and 16 for another queue.
    const VEK_STATUS status = _VekHaptAllocateReceiveResourcesPerQueue(handle, 0, 0, queue);
    if (status == VEK_SUCCESS) _VekHaptSetupReceiveStructuresPerQueue(handle, record, queue);
    return status;
}

BOOLEAN _VekHaptIsQueueEnabled(VEK_ADAPTER_HANDLE handle, uint32_t queue, BOOLEAN transmit) {
    if (!VEK_HANDLE_VALID(handle)) return FALSE;
    const uint32_t code = handle->MacType;
    if (code >= VEK_MAC_HAPT_Q315) {
        const uint32_t block = transmit ? TxBlock(queue) : RxBlock(queue);
        // From Q315 on each queue has its own enable bit, and the hardware is asked rather than
        // any record.
        return (Read(handle, block + kQueueControl) & kQueueEnable) != 0 ? TRUE : FALSE;
    }
    if (transmit) {
        // Hub parts have an enable bit per transmit queue in the arbitration registers. On the
        // other parts below Q315 queue 0 is taken as always on and no other queue as on.
        if (IsHub(code)) return (Read(handle, kArbitrationCount + 0x100 * queue) & kArbitrationEnable) != 0 ? TRUE : FALSE;
        return queue == 0 ? TRUE : FALSE;
    }
    // On SOV10 a queue other than 0 counts as enabled as soon as either of the two low MRQC bits
    // is set.
    if (code == VEK_MAC_HAPT_SOV10) return queue == 0 || (Read(handle, MRQC) & 3) != 0 ? TRUE : FALSE;
    return queue == 0 ? TRUE : FALSE;
}

VEK_STATUS _VekHaptDisableRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    if (!VEK_HANDLE_VALID(handle) || handle->MacType < VEK_MAC_HAPT_Q315 || queue >= _VekHaptGetRxQueueCount(handle)) {
        return VEK_INVALID_PARAMETER;
    }
    // Only the enable bit is cleared; the ring and its buffers stay allocated. Selecting the queue
    // again does not switch it back on, because a queue with a ring returns early there. The
    // receive setup does.
    ClearRegisterBits(handle, RxBlock(queue) + kQueueControl, kQueueEnable);
    return VEK_SUCCESS;
}

// ---- Descriptor types ------------------------------------------------------------------------

VEK_STATUS _VekHaptSetTxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    VEK_HAPT_ADAPTER_INTERFACE* block = Block(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Parts below Q311 know a single transmit format, so there is nothing to choose.
    if (handle->MacType < VEK_MAC_HAPT_Q311) return VEK_FEATURE_NOT_SUPPORTED;
    if (type > 1) return VEK_INVALID_PARAMETER;
    if (block->TxQueueControl == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    for (uint32_t queue = 0; queue < block->TxQueueCount; ++queue) {
        VEK_HAPT_TX_CONTROL& record = block->TxQueueControl[queue];
        if (record.DescriptorType == type) continue;
        VekMaskedDebugPrint(kStartTrace, "Setting TX descriptor type %d\n", type);
        // The transmit type is kept in the record alone and no register is written. The next send
        // on the queue reads it to choose between the legacy and typed layouts, and so does the
        // offload path.
        record.DescriptorType = type;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptSetRxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    VEK_HAPT_ADAPTER_INTERFACE* block = Block(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t code = handle->MacType;
    if (code < VEK_MAC_HAPT_Q311) return VEK_FEATURE_NOT_SUPPORTED;
    if (type > 1) return VEK_INVALID_PARAMETER;
    if (block->RxQueueControl == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    // The selected queue is noted so that it can be put back after the loop, should one of the
    // steps have moved it.
    const uint32_t entry_queue = block->CurrentRxQueue;
    for (uint32_t queue = 0; queue < block->RxQueueCount; ++queue) {
        VEK_HAPT_RX_CONTROL& record = block->RxQueueControl[queue];
        if (record.DescriptorType == type) continue;
        record.DescriptorType = type;
        if (code < VEK_MAC_HAPT_Q315) SwitchBits(handle, RFCTL, RFCTL_EXTENDED, type == 1);
        // Queues without a ring are left for their own setup, which reads the new type. For a
        // queue with a ring, the descriptors already in it are not rewritten here; the receive
        // setup does that.
        if (record.Ring != nullptr) _VekHaptSetupRxBufferControl(handle, queue);
    }
    if (block->CurrentRxQueue != entry_queue) VekSetCurrentRxQueue(handle, entry_queue);
    return VEK_SUCCESS;
}

// ---- Receive switches -----------------------------------------------------------------------

VEK_STATUS _VekHaptSetPromiscuousMode(VEK_ADAPTER_HANDLE handle, uint32_t flags) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // All three modes are cleared first, so the flags describe the full state and not a change.
    // Flags of 0x5 leave broadcast and unicast on, which adds 0x8008, and flags of 0 switch
    // everything off.
    uint32_t rctl = Read(handle, RCTL) & ~RCTL_PROMISCUOUS;
    if ((flags & 0x4) != 0) rctl |= RCTL_BROADCAST;
    if ((flags & 0x2) != 0) rctl |= RCTL_MULTICAST_PROMISCUOUS;
    if ((flags & 0x1) != 0) rctl |= RCTL_UNICAST_PROMISCUOUS;
    Write(handle, RCTL, rctl);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptSetStoreBadPacket(VEK_ADAPTER_HANDLE handle, BOOLEAN keep) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Enabling the receive unit sets this bit as well, together with the promiscuous ones. A
    // caller that wants bad packets dropped has to say so after the unit is enabled.
    SwitchBits(handle, RCTL, RCTL_STORE_BAD, keep != FALSE);
    return VEK_SUCCESS;
}

BOOLEAN _VekHaptIsVlanIdEnabled(VEK_ADAPTER_HANDLE handle, uint32_t id) {
    if (!VEK_HANDLE_VALID(handle)) return FALSE;
    // The hub parts have no table that is read here, so every ID is reported as enabled.
    if (IsHub(handle->MacType)) return TRUE;
    // The table holds one bit per VLAN ID in words of 32. ID 100 is bit 4 of word 3, at offset
    // 0x5600 + 12 = 0x560C.
    uint32_t offset = VFTA + 4 * ((id >> 5) & 0x7F);
    pelk_hw* hw = VekHaptHw(handle);
    // The oldest MAC types keep the table at another place, so the offset is translated before the
    // read.
    if (hw != nullptr && hw->mac.type <= pelk_q303) offset = pelk_translate_register_q303(offset);
    const uint32_t value = VekReadMacRegister32Value(handle, offset);
    return (value >> (id & 0x1F)) & 1 ? TRUE : FALSE;
}

VEK_STATUS _VekHaptSetupVlanFiltering(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const bool hub = IsHub(handle->MacType);
    uint32_t ctrl = Read(handle, CTRL);
    uint32_t rctl = hub ? 0 : Read(handle, RCTL);
    if (enable) {
        ctrl |= CTRL_VLAN_MODE;
        rctl = (rctl | RCTL_VLAN_FILTER) & ~RCTL_CANONICAL;
    } else {
        ctrl &= ~CTRL_VLAN_MODE;
        rctl &= ~RCTL_VLAN_FILTER;
    }
    Write(handle, CTRL, ctrl);
    // The hub parts take part only through the VLAN mode bit in CTRL; the filter bit and the table
    // are left alone.
    if (hub) return VEK_SUCCESS;
    Write(handle, RCTL, rctl);
    pelk_hw* hw = VekHaptHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (enable) {
        for (uint32_t word = 0; word < kVlanTableWords; ++word) pelk_write_vfta_generic(hw, word, 0xFFFFFFFFu);
        // The table ends up with a pattern that lets a test see both outcomes. Word 1 blocks IDs
        // 32 to 63, and the last word, 127, passes just the odd IDs from 4064 to 4095. Everything
        // else passes.
        pelk_write_vfta_generic(hw, 1, 0);
        pelk_write_vfta_generic(hw, kVlanTableWords - 1, 0xAAAAAAAAu);
    } else {
        pelk_clear_vfta(hw);
    }
    return VEK_SUCCESS;
}

// The Q316's two packet buffers with an arbiter queue each; any other part,
// or a request to switch it off, drops the receive rings and goes back to
// queue 0.
VEK_STATUS _VekHaptSetHwDceArbiterConfiguration(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, void* configuration) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (configuration != nullptr) {
        const uint32_t buffers = 2;
        // The number of packet buffers, 2, is reported before anything is decided, so the caller
        // gets it even when the feature is being switched off or the part lacks it.
        std::memcpy(configuration, &buffers, sizeof(buffers));
    }
    if (!enable || handle->MacType != VEK_MAC_HAPT_Q316) {
        // The rings are freed before queue 0 is selected, because the selection creates a new ring
        // only for a queue that has none.
        VekFreeReceiveResources(handle);
        VekSetCurrentTxQueue(handle, 0);
        VekSetCurrentRxQueue(handle, 0);
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kTxRxTrace, "Setting TX FIFO size to 2 buffers of 20K\n");
    // Each half of the value is the size of one buffer in kilobytes: 0x14 is 20. In the receive
    // register below, 0x20 is 32.
    Write(handle, TXPBS, 0x00140014);
    VekMaskedDebugPrint(kTxRxTrace, "Setting RX FIFO size to 2 buffers of 32K\n");
    Write(handle, RXPBS, 0x00200020);
    SetRegisterBits(handle, CTRL_EXT, 1u << 29);
    SetRegisterBits(handle, MRQC, 1u);
    // The types are set before the queues are selected, because a ring created by the selection is
    // laid out for the type its record holds at that moment.
    VekSetTxDescriptorType(handle, 1);
    VekSetRxDescriptorType(handle, 1);
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t i = 0; i < 2; ++i) {
        // The two buffers are served by queues 0 and 8. The receive queue selected last, 8, is the
        // one that stays current.
        VekSetCurrentTxQueue(handle, 8 * i);
        status = VekSetCurrentRxQueue(handle, 8 * i);
    }
    return status;
}

VEK_STATUS _VekHaptGetNoOfQuplexPoolsSupported(VEK_ADAPTER_HANDLE handle, uint32_t* pools, uint32_t* queues_per_pool,
                                               uint8_t* spread) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    struct Row {
        uint32_t pools;
        uint32_t queues;
        uint8_t spread;
    };
    // Parts not named below report one pool with one queue. The product of the first two numbers
    // is the number of queues in use: Q316 has 8 pools of 2, so 16.
    Row row = {1, 1, TRUE};
    switch (handle->MacType) {
        case VEK_MAC_HAPT_SOV10:
            row = {2, 2, FALSE};
            break;
        case VEK_MAC_HAPT_Q315:
            row = {4, 1, TRUE};
            break;
        case VEK_MAC_HAPT_Q316:
            row = {8, 2, FALSE};
            break;
        case VEK_MAC_HAPT_Q320:
        case VEK_MAC_HAPT_Q410:
        case VEK_MAC_HAPT_Q411:
            row = {8, 1, TRUE};
            break;
        default:
            break;
    }
    // Each output is optional, so a caller can ask for just one of the three.
    if (pools != nullptr) *pools = row.pools;
    if (queues_per_pool != nullptr) *queues_per_pool = row.queues;
    if (spread != nullptr) *spread = row.spread;
    return VEK_SUCCESS;
}

// Receive checksum bits 8 to 11 of RXCSUM, and padding of short packets.
void _VekHaptSetReceiveChecksumBit(VEK_ADAPTER_HANDLE handle, uint32_t bit, BOOLEAN on) {
    // A bit number outside the range is ignored without an error, which protects the other fields
    // of the register.
    if (bit < 8 || bit > 11) return;
    SwitchBits(handle, RXCSUM, 1u << bit, on != FALSE);
}

// The bit is part of the defaults that _VekHaptSetupTransmitControl adds, so after that call it is
// on already. Nothing in these functions switches it off.
void _VekHaptPadShortPackets(VEK_ADAPTER_HANDLE handle) { SetRegisterBits(handle, TCTL, 1u << 3); }

// ---- Counters -------------------------------------------------------------------------------

uint32_t _VekHaptGetHwStatFailures(VEK_ADAPTER_HANDLE handle) {
    VEK_HAPT_ADAPTER_INTERFACE* block = Block(handle);
    if (block == nullptr) return 0;
    // The reading is added to a running total kept in the block, and the total is what comes back.
    // A caller that wants the errors of one period has to subtract an earlier result.
    block->Statistics[0] += Read(handle, CRCERRS);
    uint32_t failures = static_cast<uint32_t>(block->Statistics[0]);
    // The second counter is read and added only for MAC codes above 2; on the others the result is
    // the first total alone.
    if (handle->MacType > 2) {
        block->Statistics[1] += Read(handle, ALGNERRC);
        failures += static_cast<uint32_t>(block->Statistics[1]);
    }
    return failures;
}

VEK_STATUS _VekHaptUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive) {
    VEK_HAPT_ADAPTER_INTERFACE* block = Block(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The packet totals grow in the same way. Each direction is read only when asked for, so a
    // skipped counter is left untouched in the device.
    if (transmit) block->Statistics[43] += Read(handle, TPT);
    if (receive) block->Statistics[42] += Read(handle, TPR);
    return VEK_SUCCESS;
}

}  // extern "C"
