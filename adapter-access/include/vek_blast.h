// How a family lays out its blast rings and pool: the descriptor count
// spread over the transmit queues and rounded up to the family's ring
// granule (the count is given back as rings times queues), and packets
// packed into pool buffers at an aligned stride, so many buffers for every
// queue's ring. The families differ in their limits, descriptors and
// doorbells, which each module checks and writes itself; the steps they all
// take alike (the rings built queue by queue, the pool and its record, a
// packet copied into its slot and traced) are here once.
#pragma once

#include <cstdint>

#include "vek_private.h"

struct VEK_BLAST_GEOMETRY {
    uint32_t PerQueue;   // descriptors of each queue's ring
    uint32_t Stride;     // bytes a packet takes in a buffer; 0 when none fits
    uint32_t PerBuffer;  // packets a buffer holds; 0 when none fits
    uint64_t Buffers;    // pool buffers for every queue's ring
};

// `count` in: the descriptors asked for; out: what the rings hold. In 64
// bits, so a count near the top of the range does not wrap to a small ring.
inline VEK_BLAST_GEOMETRY VekBlastGeometry(uint32_t packet_size, uint32_t* count, uint32_t queues, uint32_t granule,
                                           uint32_t alignment, uint32_t buffer_bytes) {
    VEK_BLAST_GEOMETRY geometry = {};
    const uint64_t wanted = ((uint64_t{*count} + queues - 1) / queues + granule - 1) / granule * granule;
    geometry.PerQueue = wanted > 0xFFFFFFFFu / queues ? 0xFFFFFFFFu / queues : static_cast<uint32_t>(wanted);
    *count = geometry.PerQueue * queues;
    const uint64_t stride = (uint64_t{packet_size} + alignment - 1) / alignment * alignment;
    geometry.Stride = stride != 0 && stride <= buffer_bytes ? static_cast<uint32_t>(stride) : 0;
    geometry.PerBuffer = geometry.Stride != 0 ? buffer_bytes / geometry.Stride : 0;
    if (geometry.PerBuffer != 0) {
        geometry.Buffers = uint64_t{queues} * ((geometry.PerQueue + geometry.PerBuffer - 1) / geometry.PerBuffer);
    }
    return geometry;
}

// What a family's blast keeps with the pool (freed with it): where the next
// packet goes in the current pool buffer.
struct VEK_BLAST_RECORD {
    uint32_t Slot;              // the next packet's place in the current buffer
    uint32_t PacketsPerBuffer;
    uint32_t Stride;            // bytes a packet takes in a buffer
};

// How a family builds its blast rings: its debug mask and trace lines (each
// names the family's allocation function: the plan, with the buffers,
// descriptors per queue and queues; descriptors a queue cannot hold; the
// queue whose ring failed), the pool's buffers and alignment, whether the
// geometry is within the family's own limits, and its ring allocation for
// one queue.
struct VEK_BLAST_RINGS {
    VEK_DEBUG_PRINT_MASK Trace;
    const char* Planned;
    const char* TooManyDescriptors;
    const char* RingFailed;
    uint32_t Queues;
    uint32_t BufferBytes;
    uint32_t PoolAlignment;
    bool Fits;
    VEK_STATUS (*AllocateRing)(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t descriptors);
};

// Every queue's ring of `geometry.PerQueue` descriptors, the pool and its
// record (in `handle->PoolExtra`, the first slot next). On a failure the
// family puts back its ordinary rings and pool.
VEK_STATUS VekBuildBlastRings(VEK_ADAPTER_HANDLE handle, const VEK_BLAST_GEOMETRY& geometry,
                              const VEK_BLAST_RINGS& rings);

// Where one blast packet goes: descriptor `Descriptor` of queue `Queue`
// (at bus address `DescriptorPhysical`), the pool buffer `Buffer` and the
// record's current slot in it.
struct VEK_BLAST_PLACE {
    VEK_DEBUG_PRINT_MASK Trace;
    uint32_t Descriptor;
    uint32_t Queue;
    uint32_t Buffer;
    uint32_t Slot;
    uint64_t DescriptorPhysical;
    const VEK_TRANSMIT_BUFFER* Pool;  // the buffer itself
    uint32_t Stride;
};

// Copies the packet into its slot and answers its bus address.
uint64_t VekCopyBlastPacket(const VEK_BLAST_PLACE& place, const uint8_t* packet, uint32_t size);

// Traces the descriptor the family writes around its write.
template <typename Write>
void VekWriteBlastDescriptor(const VEK_BLAST_PLACE& place, uint64_t address, Write&& write) {
    VekMaskedDebugPrint(place.Trace,
                        "Updating desc #%d Phyaddr  0x%016llX to Buffer #%d in offset #%d Phyadd 0x%016llX\n",
                        static_cast<int>(place.Descriptor), static_cast<unsigned long long>(place.DescriptorPhysical),
                        static_cast<int>(place.Buffer), static_cast<int>(place.Slot),
                        static_cast<unsigned long long>(address));
    write();
    VekMaskedDebugPrint(place.Trace, "Assigen descriptor #%d from Q #%d Phy addr: 0x%016llX Virt addr: 0x%016llX\n",
                        static_cast<int>(place.Descriptor), static_cast<int>(place.Queue),
                        static_cast<unsigned long long>(address),
                        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(place.Pool->VirtualAddress) +
                                                        place.Slot * place.Stride));
}

// The record's slot moves on; a full buffer gives way to the pool's next.
inline void VekNextBlastSlot(VEK_BLAST_RECORD* record, VEK_TRANSMIT_BUFFER_POOL* pool) {
    if (record->Slot + 1 == record->PacketsPerBuffer) {
        record->Slot = 0;
        ++pool->NextIndex;
    } else {
        ++record->Slot;
    }
}
