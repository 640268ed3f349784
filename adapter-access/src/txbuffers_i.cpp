// The per-adapter pool of DMA transmit buffers, handed out by index so that
// the transmit paths never allocate DMA memory per packet, and the copies of
// descriptors between a ring and a local record; and the steps every family's
// blast takes alike (its rings and pool built, a packet copied into its slot).
//
// The adapter mutex guards the reservation and the reference counts; the
// range and owner checks run before it is taken.
#include <cstring>

#include "vek_blast.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_private.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kAllocationTrace = 0x200000;
constexpr VEK_DEBUG_PRINT_MASK kTxRxLoopTrace = 0x20;
// A pool that got more buffers than this before an allocation failed is kept.
constexpr uint32_t kSmallestPartialPool = 7;
constexpr uint32_t kShortDescriptorBytes = 16;
constexpr uint32_t kLongDescriptorBytes = 32;

// Gives the pool by reference, so the functions here change the adapter's own record. The handle
// is dereferenced without a check, which means callers validate it first.
VEK_TRANSMIT_BUFFER_POOL& PoolOf(VEK_ADAPTER_HANDLE handle) { return handle->TransmitBufferPool; }

// Owner holds the queue number plus one, so that 0 can mean that no queue holds the entry: queue 0
// is stored as 1, queue 3 as 4. The order of the tests matters, because the array may be read only
// after it is known to exist and the index to lie below Count.
bool IsEntryOf(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t queue) {
    const VEK_TRANSMIT_BUFFER_POOL& pool = PoolOf(handle);
    return pool.Entries != nullptr && index < pool.Count && pool.Entries[index].Owner == queue + 1;
}

// Types below VEK_FIRST_LONG_DESCRIPTOR_TYPE take 16 bytes, and that type and those above it take
// 32. The write, read and print functions below share this size, so ring slots and local records
// must have room for it.
uint32_t DescriptorBytes(uint32_t descriptor_type) {
    return descriptor_type < VEK_FIRST_LONG_DESCRIPTOR_TYPE ? kShortDescriptorBytes : kLongDescriptorBytes;
}

}  // namespace

extern "C" {

// A pool that still holds buffers is freed first, so nothing of it leaks and
// no entry beyond its array is touched.
VEK_STATUS _VekAllocateTransmitBuffers(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size,
                                       uint32_t alignment) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_TRANSMIT_BUFFER_POOL& pool = PoolOf(handle);
    if (pool.Entries != nullptr) _VekFreeTransmitBuffers(handle);
    pool.NextIndex = 0;
    pool.BufferSize = buffer_size;
    // Room for at least one entry is requested, so a count of 0 still gives an array and ends in
    // success with Count at 0. Reserving from such a pool returns -1, and resetting it returns
    // VEK_ADAPTER_START_REQUIRED.
    pool.Entries = static_cast<VEK_TRANSMIT_BUFFER*>(VEK_ALLOCATE(sizeof(VEK_TRANSMIT_BUFFER) * (count > 0 ? count : 1)));
    if (pool.Entries == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // Zeroed entries start out free, with no references and no owner, and with a null
    // VirtualAddress until their DMA memory arrives.
    std::memset(pool.Entries, 0, sizeof(VEK_TRANSMIT_BUFFER) * count);
    pool.Count = count;
    for (uint32_t index = 0; index < count; ++index) {
        VEK_TRANSMIT_BUFFER& entry = pool.Entries[index];
        entry.VirtualAddress = VEK_ALLOCATE_DEVICE_DMA(handle, buffer_size, alignment, &entry.PhysicalAddress);
        if (entry.VirtualAddress != nullptr) {
            VekKMemset(entry.VirtualAddress, 0, buffer_size);
            continue;
        }
        entry.PhysicalAddress = 0;
        VekMaskedDebugPrint(kAllocationTrace, "_VekAllocateTransmitBuffers: Buffer allocation Failed\n");
        // Here index equals the number of buffers obtained so far. With the limit at 7, a failure
        // at index 8 keeps the eight buffers and reports a partial allocation, while a failure at
        // index 7 gives all seven back and reports a failed one.
        if (index > kSmallestPartialPool) {
            VekMaskedDebugPrint(kAllocationTrace,
                                "_VekAllocateTransmitBuffers: Buffer allocation partially failed. Only allocated %d buffers\n",
                                static_cast<int>(index));
            // Count shrinks to the filled entries, so reservation, lookup and the later free do
            // not reach the ones without memory. The array itself keeps its full length.
            pool.Count = index;
            return VEK_PARTIAL_ALLOCATION;
        }
        pool.Count = index;
        _VekFreeTransmitBuffers(handle);
        pool.BufferSize = buffer_size;
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    return VEK_SUCCESS;
}

// Gives back the DMA buffers, the entry array and the blast record in PoolExtra, then clears the
// pool. Calling it again, or with no pool, succeeds and does nothing more. It does not take the
// adapter mutex, so no other thread may be using the pool while it runs. Pointers from
// VekGetTransmitBuffer are dead afterwards.
VEK_STATUS _VekFreeTransmitBuffers(VEK_ADAPTER_HANDLE handle) {
    if (handle == nullptr) return VEK_INVALID_PARAMETER;
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(kAllocationTrace, "_VekFreeTransmitBuffers Freeing TX buffers.\n");
    VEK_TRANSMIT_BUFFER_POOL& pool = PoolOf(handle);
    if (pool.Entries != nullptr) {
        // The buffers go before the array, since their addresses are recorded only in its entries.
        for (uint32_t index = 0; index < pool.Count; ++index) {
            if (pool.Entries[index].VirtualAddress != nullptr) VEK_FREE_DEVICE_DMA(handle, pool.Entries[index].VirtualAddress);
        }
        VEK_FREE(pool.Entries);
    }
    // This stands outside the test for the array, so a blast record is released even when no
    // entries are left. VekBuildBlastRings allocates that record.
    if (handle->PoolExtra != nullptr) VEK_FREE(handle->PoolExtra);
    handle->PoolExtra = nullptr;
    pool.Entries = nullptr;
    pool.Count = 0;
    pool.NextIndex = 0;
    return VEK_SUCCESS;
}

// Makes every buffer available again, whoever holds it, while keeping the memory and its contents.
// An index handed out earlier then fails the owner check until its entry is reserved again for the
// same queue.
VEK_STATUS _VekResetTransmitBuffers(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_TRANSMIT_BUFFER_POOL& pool = PoolOf(handle);
    if (pool.Entries == nullptr || pool.Count == 0) return VEK_ADAPTER_START_REQUIRED;
    VekAcquireMutex(&handle->AdapterMutex);
    for (uint32_t index = 0; index < pool.Count; ++index) {
        pool.Entries[index].ReferenceCount = 0;
        pool.Entries[index].Owner = 0;
    }
    pool.NextIndex = 0;
    VekReleaseMutex(&handle->AdapterMutex);
    return VEK_SUCCESS;
}

// Next fit from the next index; the next index moves on by one whichever
// entry was taken.
int32_t _VekReserveTransmitBuffer(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    if (!VEK_HANDLE_VALID(handle)) return -1;
    VEK_TRANSMIT_BUFFER_POOL& pool = PoolOf(handle);
    VekAcquireMutex(&handle->AdapterMutex);
    int32_t taken = -1;
    if (pool.Entries != nullptr && pool.Count != 0) {
        // The search goes once round the pool from the start index. With four entries, NextIndex
        // at 1 and entries 1 and 2 in use, it takes entry 3 and sets NextIndex to 2. When every
        // entry is in use, the result stays -1 and NextIndex does not move.
        const uint32_t start = pool.NextIndex < pool.Count ? pool.NextIndex : 0;
        for (uint32_t step = 0; step < pool.Count; ++step) {
            const uint32_t index = (start + step) % pool.Count;
            VEK_TRANSMIT_BUFFER& entry = pool.Entries[index];
            if (entry.ReferenceCount != 0) continue;
            // Owner and first reference are set together under the mutex, so two threads cannot
            // take the same entry. The caller owes one release for this reference.
            entry.Owner = queue + 1;
            entry.ReferenceCount = 1;
            taken = static_cast<int32_t>(index);
            pool.NextIndex = start + 1 < pool.Count ? start + 1 : 0;
            break;
        }
    }
    VekReleaseMutex(&handle->AdapterMutex);
    return taken;
}

// Adds a holder to a buffer that this queue has already reserved. A free entry has Owner 0 and
// fails the check, so the first reference has to come from _VekReserveTransmitBuffer.
VEK_STATUS _VekAddTransmitBufferReference(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t queue) {
    if (!VEK_HANDLE_VALID(handle) || !IsEntryOf(handle, index, queue)) return VEK_INVALID_PARAMETER;
    VekAcquireMutex(&handle->AdapterMutex);
    ++PoolOf(handle).Entries[index].ReferenceCount;
    VekReleaseMutex(&handle->AdapterMutex);
    return VEK_SUCCESS;
}

// The last release frees the entry and tells the caller so with an index of -1.
VEK_STATUS _VekReleaseTransmitBuffer(VEK_ADAPTER_HANDLE handle, int32_t* index, uint32_t queue) {
    if (index == nullptr || *index < 0 || !VEK_HANDLE_VALID(handle) ||
        !IsEntryOf(handle, static_cast<uint32_t>(*index), queue)) {
        return VEK_INVALID_PARAMETER;
    }
    VekAcquireMutex(&handle->AdapterMutex);
    VEK_TRANSMIT_BUFFER& entry = PoolOf(handle).Entries[*index];
    VEK_STATUS status = VEK_INVALID_PARAMETER;
    // The owner check ran before the mutex was taken, so another thread may have released or reset
    // the entry since. Counting down from zero would leave a free entry looking used, and the
    // reservation would then skip it.
    if (entry.ReferenceCount != 0) {
        if (--entry.ReferenceCount == 0) entry.Owner = 0;
        *index = -1;
        status = VEK_SUCCESS;
    }
    VekReleaseMutex(&handle->AdapterMutex);
    return status;
}

// Counts the entries without references and does not take the mutex. The number is therefore a
// snapshot, and a caller that needs a buffer still has to handle a -1 from the reservation. An
// invalid handle and a missing pool both give 0.
uint32_t _VekGetFreeTransmitBufferCount(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return 0;
    const VEK_TRANSMIT_BUFFER_POOL& pool = PoolOf(handle);
    if (pool.Entries == nullptr) return 0;
    uint32_t free_count = 0;
    for (uint32_t index = 0; index < pool.Count; ++index) free_count += pool.Entries[index].ReferenceCount == 0 ? 1 : 0;
    return free_count;
}

VEK_TRANSMIT_BUFFER_POOL* VekGetTransmitBufferPool(VEK_ADAPTER_HANDLE handle) {
    return VEK_HANDLE_VALID(handle) ? &PoolOf(handle) : nullptr;
}

// Checks the index against the pool but not who owns the entry, so it also returns free entries.
// The pointer leads into the pool's array and holds until the pool is freed or built anew.
VEK_TRANSMIT_BUFFER* VekGetTransmitBuffer(VEK_ADAPTER_HANDLE handle, uint32_t index) {
    if (!VEK_HANDLE_VALID(handle)) return nullptr;
    VEK_TRANSMIT_BUFFER_POOL& pool = PoolOf(handle);
    if (pool.Entries == nullptr || index >= pool.Count) return nullptr;
    return &pool.Entries[index];
}

// ---- Descriptors -------------------------------------------------------------------

// With rings mapped into the process the caller wrote the ring itself.
VEK_STATUS VekWriteDescriptor(void* ring_slot, const void* local_copy, uint32_t descriptor_type,
                              uint8_t skip_when_mapped) {
    if (skip_when_mapped == 1 && VekIsMappingToUserSpaceEnabled()) return VEK_INVALID_PARAMETER;
    return VekUtoKMemcpy(ring_slot, local_copy, DescriptorBytes(descriptor_type)) != nullptr ? VEK_SUCCESS
                                                                                           : VEK_IO_FAILURE;
}

// Callers must go on with the returned pointer and not with local_buffer: when mapped rings are in
// use it is the ring slot itself, and local_buffer is left untouched.
void* VekReadDescriptor(void* ring_slot, void* local_buffer, uint32_t descriptor_type, uint8_t use_mapping) {
    if (use_mapping == 1 && VekIsMappingToUserSpaceEnabled()) return ring_slot;
    VekKtoUMemcpy(local_buffer, ring_slot, DescriptorBytes(descriptor_type));
    return local_buffer;
}

void* VekGetDescriptorPointer(void* descriptor) { return descriptor; }

void VekDebugPrintDescriptor(const void* descriptor, uint32_t descriptor_type) {
    if (descriptor == nullptr) return;
    // Eight words hold the longer descriptor of 32 bytes; a short one fills the first four.
    // Copying into the array also avoids reading the descriptor through a pointer of another type
    // or alignment.
    uint32_t words[8] = {};
    std::memcpy(words, descriptor, DescriptorBytes(descriptor_type));
    if (descriptor_type < VEK_FIRST_LONG_DESCRIPTOR_TYPE) {
        VekMaskedDebugPrint(kTxRxLoopTrace, " LowPart.LowDword:\t%08X LowPart.HighDword:\t%08X\n", words[0], words[1]);
        VekMaskedDebugPrint(kTxRxLoopTrace, " HighPart.LowDword:\t%08X HighPart.HighDword:\t%08X\n", words[2],
                            words[3]);
        return;
    }
    VekMaskedDebugPrint(kTxRxLoopTrace, " PartOne.LowDword:\t%08X LowPart.HighDword:\t%08X\n", words[0], words[1]);
    VekMaskedDebugPrint(kTxRxLoopTrace, " PartTwo.LowDword:\t%08X HighPart.HighDword:\t%08X\n", words[2], words[3]);
    VekMaskedDebugPrint(kTxRxLoopTrace, " PartThree.LowDword:\t%08X PartThree.HighDword:\t%08X\n", words[4],
                        words[5]);
    VekMaskedDebugPrint(kTxRxLoopTrace, " PartFour.LowDword:\t%08X PartFour.HighDword:\t%08X\n", words[6], words[7]);
}

}  // extern "C"

// ---- Blast rings and their packets ----

VEK_STATUS VekBuildBlastRings(VEK_ADAPTER_HANDLE handle, const VEK_BLAST_GEOMETRY& geometry,
                              const VEK_BLAST_RINGS& rings) {
    VekMaskedDebugPrint(rings.Trace, rings.Planned, static_cast<int>(geometry.Buffers),
                        static_cast<int>(geometry.PerQueue), static_cast<int>(rings.Queues));
    if (!rings.Fits) {
        VekMaskedDebugPrint(rings.Trace, rings.TooManyDescriptors, static_cast<int>(geometry.PerQueue));
        return VEK_NOT_ENOUGH_SPACE;
    }
    for (uint32_t q = 0; q < rings.Queues; ++q) {
        const VEK_STATUS status = rings.AllocateRing(handle, q, geometry.PerQueue);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(rings.Trace, rings.RingFailed, static_cast<int>(q));
            return status;
        }
    }
    // The pool comes before the record because building it frees an older pool together with
    // whatever PoolExtra points to. A record attached earlier could be lost in that step.
    const VEK_STATUS pooled = _VekAllocateTransmitBuffers(handle, static_cast<uint32_t>(geometry.Buffers),
                                                          rings.BufferBytes, rings.PoolAlignment);
    // A partial pool also ends the build here: its status goes back to the caller and no record is
    // attached, although the pool keeps the buffers it got.
    if (pooled != VEK_SUCCESS) return pooled;
    auto* record = static_cast<VEK_BLAST_RECORD*>(VEK_ALLOCATE(sizeof(VEK_BLAST_RECORD)));
    if (record == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    *record = {0, geometry.PerBuffer, geometry.Stride};
    handle->PoolExtra = record;
    return VEK_SUCCESS;
}

// Puts one packet into its slot of a shared buffer and returns the physical address for the
// descriptor. Slot 3 with a stride of 2048 gives offset 6144, so a buffer at physical 0x10000
// yields 0x11800. The same offset is added to both addresses, which keeps them on the same bytes.
// Nothing here compares size with the stride or the buffer, so the caller must choose values that
// fit.
uint64_t VekCopyBlastPacket(const VEK_BLAST_PLACE& place, const uint8_t* packet, uint32_t size) {
    const uint32_t offset = place.Slot * place.Stride;
    VekMaskedDebugPrint(place.Trace, "Reading Packet #%d to Buffer #%d offset #%d packets in the Buffer\n",
                        static_cast<int>(place.Descriptor), static_cast<int>(place.Buffer),
                        static_cast<int>(place.Slot));
    VekCopyToDma(static_cast<uint8_t*>(place.Pool->VirtualAddress) + offset, packet, size);
    return place.Pool->PhysicalAddress + offset;
}
