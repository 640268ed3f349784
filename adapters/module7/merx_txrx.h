// The 100-gigabit family's own LAN queues: one control record per queue, the
// descriptor rings and receive buffers in DMA memory, the queue contexts and
// enable handshakes, the PF's VSI prepared for test traffic, and the opening's
// last step for InitFlags bit 31 (`_VekMerxInitializeAdapterTxRx`). Its
// decisions: docs/family-100g.md.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

#define VEK_MERX_QUEUE_NOT_DISABLED 0xC86A1004u
#define VEK_MERX_QUEUE_NOT_ENABLED 0xC86A1005u
#define VEK_MERX_RESOURCES_NOT_ALLOCATED 0xC86A2014u
#define VEK_MERX_NO_COMPLETION_QUEUE 0xC86A8001u

#define MERX_NO_TX_BUFFER 0xFFFFFFFFu
#define MERX_RX_DESCRIPTOR_16 0u
#define MERX_RX_DESCRIPTOR_32 1u
#define MERX_TX_METHOD_COMPLETION 8u
#define MERX_TXRX_BUFFER_BYTES 9728u

// Queue registers (q: the queue index of the PF, no queue base added).
#define MERX_QRX_CTRL(q) (0x120000u + 4u * (q))
#define MERX_QRX_TAIL(q) (0x290000u + 4u * (q))
#define MERX_QRX_SETUP(q) (0x292000u + 4u * (q))
#define MERX_QTX_HEAD(q) (0xE0000u + 4u * (q))
#define MERX_QTX_TAIL(q) (0x2C0000u + 4u * (q))
#define MERX_QTX_ENABLED 0xBC82Cu
#define MERX_PF_TX_QALLOC 0x1D2580u  // bit 31 valid, bits 0-13 first queue, 16-29 last
#define MERX_PF_RX_QALLOC 0x1D2500u  // bit 31 valid, bits 0-10 first queue, 16-26 last

struct VEK_MERX_TX_CONTROL {
    uint64_t RingPhysical;
    void* Ring;        // 16 bytes a descriptor; NULL: no ring
    void* Prepared;    // the descriptor cache the packet loader fills
    uint32_t DescriptorCount;
    uint32_t SetupCleared;
    uint32_t Tail;           // the next descriptor to fill
    uint32_t LastFreeCount;  // the free count the last single-descriptor transmit saw
    uint32_t Unused;
    uint32_t SetupCleared2;
    uint32_t* BufferIndex;   // the pool buffer each descriptor carries, or MERX_NO_TX_BUFFER
    uint64_t HeadWritebackPhysical;
    volatile uint32_t* HeadWriteback;
    uint16_t QueueId;        // as the firmware added the queue
    uint32_t QueueTeid;
};

struct VEK_MERX_RX_CONTROL {
    uint64_t RingPhysical;
    void* Ring;  // Count x 16 bytes
    void* Prepared;
    uint32_t Count;        // 16-byte slots
    uint32_t NextToClean;
    uint32_t ReadyCount;
    uint64_t* BufferPhysical;
    void** Buffer;
    uint32_t BufferCount;
    uint32_t Unused;
    uint32_t TailValue;
    uint32_t DescriptorType;  // MERX_RX_DESCRIPTOR_16 or _32
};

// Fills the transmit/receive group's slots.
void MerxFillTxRxSlots(VEK_ADAPTER_FUNCTIONS& slots);
// Frees whatever queue memory is left (receive queues disabled first) and
// the control records.
void MerxReleaseTxRxQueues(VEK_ADAPTER_HANDLE handle);
// Leaves the port auto-negotiating, without loopback, as the release does.
void MerxResetLinkOnRelease(VEK_ADAPTER_HANDLE handle);
// Undoes a set-up that stopped half-way (the opening failed).
void MerxUndoTxRx(VEK_ADAPTER_HANDLE handle);

extern "C" {

VEK_STATUS _VekMerxAllocateTransmitResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size);
VEK_STATUS _VekMerxAllocateReceiveResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size);
VEK_STATUS _VekMerxFreeTransmitResources(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxFreeReceiveResources(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxFreeReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekMerxGetTxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount);
VEK_STATUS _VekMerxGetRxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount);
VEK_STATUS _VekMerxGetTxControlStructure(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekMerxGetRxControlStructure(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekMerxGetTxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record);
VEK_STATUS _VekMerxGetRxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record);
VEK_STATUS _VekMerxSetRxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type);
uint32_t _VekMerxGetRxDescriptorType(VEK_ADAPTER_HANDLE handle);
uint32_t _VekMerxGetTxQueueCount(VEK_ADAPTER_HANDLE handle);
uint32_t _VekMerxGetRxQueueCount(VEK_ADAPTER_HANDLE handle);
uint32_t _VekMerxGetCurrentTxQueue(VEK_ADAPTER_HANDLE handle);
uint32_t _VekMerxGetCurrentRxQueue(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxSetCurrentTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekMerxSetCurrentRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekMerxDisableRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
BOOLEAN _VekMerxIsQueueEnabled(VEK_ADAPTER_HANDLE handle, uint32_t queue, BOOLEAN transmit);
VEK_STATUS _VekMerxSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN start);
VEK_STATUS _VekMerxSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN start);

VEK_STATUS _VekMerxInitializeAdapterTxRx(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxSetDefaultVsiContext(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxSetupTxRxResources(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxClearDefaultVsiContext(VEK_ADAPTER_HANDLE handle);

VEK_STATUS _VekMerxAllocateTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size,
                                                     uint32_t queue);
VEK_STATUS _VekMerxAllocateReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size,
                                                    uint32_t queue);
VEK_STATUS _VekMerxFreeTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekMerxSetupTransmitStructuresPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekMerxSetupReceiveStructuresPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekMerxSetupTransmitStructures(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxSetupReceiveStructures(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxEnableRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);

}  // extern "C"
