// The control-queue ring engine the 100-gigabit shared codes share: ring
// memory, register programming, the synchronous send with its write-back
// wait, event reception and ring shut-down. Module 7's queues and module 8's
// one admin queue run on it; the rules say where their sends and events
// differ. Registers and DMA memory are reached through the adapter handle.
#pragma once

#include <cstdint>

#include "merx_type.h"

namespace merx_ring {

// A register offset of the adapter's window.
uint32_t Rd32(VEK_ADAPTER_HANDLE back, uint32_t offset);
void Wr32(VEK_ADAPTER_HANDLE back, uint32_t offset, uint32_t value);
// DMA memory with 4096-byte alignment; none for size 0 or no adapter.
void* AllocDma(VEK_ADAPTER_HANDLE back, merx_dma_mem* mem, uint64_t size);
void FreeDma(VEK_ADAPTER_HANDLE back, merx_dma_mem* mem);

int32_t AllocSqDescRing(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq);
int32_t AllocRqDescRing(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq);
int32_t AllocSqBuffers(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq);
int32_t AllocRqBuffers(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq);
void FreeBuffers(VEK_ADAPTER_HANDLE back, merx_ctl_q_ring* ring, uint32_t count);
void FreeRingDesc(VEK_ADAPTER_HANDLE back, merx_ctl_q_ring* ring);
int32_t WriteRingRegs(VEK_ADAPTER_HANDLE back, merx_ctl_q_ring* ring, uint16_t entries);
int32_t InitSq(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq);
int32_t InitRq(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq);
// Clears the ring's registers unless told to leave them, frees its memory.
int32_t ShutdownRing(VEK_ADAPTER_HANDLE back, merx_ctl_q_ring* ring, merx_lock* lock, bool leave_registers);
uint16_t ReclaimSq(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq);
bool SqIsDone(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq);
// The send ring's length register has the enable bit and the ring's count.
bool SqIsAlive(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq);

// Prints a descriptor (and the buffer beside it, when the dumper shows buffers).
using DescriptorDump = void (*)(void* hw, const merx_aq_desc* desc, const void* buffer, uint16_t buffer_size);

struct SendRules {
    void* hw;                     // handed to the dumper
    DescriptorDump dump;
    const uint8_t* reset_ongoing;  // none: no reset check
    bool fpga_wait;               // 10 ms after writing the descriptor
    // The buffer goes with the command when it has a size (the BUF flag is
    // set for it), not when the caller set the flag.
    bool buffer_by_size;
    // The caller's size in bytes comes back, not the written-back length.
    bool copy_caller_size;
    int32_t head_overrun_status;  // the answer when the head lies beyond the ring
};
int32_t SendOnSq(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq, merx_aq_desc* desc, void* buffer,
                 uint16_t buffer_size, merx_sq_cd* cd, const SendRules& rules);

struct ReceiveRules {
    void* hw;
    DescriptorDump dump;
    // An event with the error flag makes the result -100 and alone sets the
    // last receive status.
    bool error_fails;
};
int32_t ReceiveEvent(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq, merx_rq_event_info* event, uint16_t* pending,
                     const ReceiveRules& rules);

}  // namespace merx_ring
