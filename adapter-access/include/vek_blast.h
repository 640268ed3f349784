// How a family lays out its blast rings and pool: the descriptor count
// spread over the transmit queues and rounded up to the family's ring
// granule (the count is given back as rings times queues), and packets
// packed into pool buffers at an aligned stride, so many buffers for every
// queue's ring. The families differ in their limits, descriptors and
// doorbells, which each module checks and writes itself.
#pragma once

#include <cstdint>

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
