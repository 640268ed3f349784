// The LAN queues of a 40-gigabit port: one control record per queue, the
// descriptor rings and receive buffers in DMA memory, ring set-up through the
// queue contexts of the host memory cache, the enable and disable
// handshakes, the current queues and the free-descriptor counts.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

// A queue did not enable, or did not disable, within 100 ms.
#define VEK_TOSK_QUEUE_NOT_ENABLED 0xC86A1005u
#define VEK_TOSK_QUEUE_NOT_DISABLED 0xC86A1004u

#define TOSK_NO_BUFFER 0xFFFFFFFFu

// Descriptor types of a receive queue.
#define TOSK_RX_DESCRIPTOR_16 0u
#define TOSK_RX_DESCRIPTOR_32 1u

// Resource calculation methods.
#define TOSK_METHOD_DEFAULT 0u
#define TOSK_METHOD_WRITEBACK 1u
#define TOSK_METHOD_HEAD_WRITEBACK 4u

// Queue registers (queue q of the PF).
#define TOSK_QTX_TAIL(q) (0x108000u + 4u * (q))
#define TOSK_QTX_HEAD(q) (0xE4000u + 4u * (q))
#define TOSK_QTX_CTL(q) (0x104000u + 4u * (q))
#define TOSK_QTX_ENA(q) (0x100000u + 4u * (q))
#define TOSK_QRX_ENA(q) (0x120000u + 4u * (q))
#define TOSK_QRX_TAIL(q) (0x128000u + 4u * (q))

struct VEK_TOSK_TX_CONTROL {
    uint64_t RingPhysical;
    void* Ring;          // NULL: no ring
    void* Prepared;      // 16 bytes a descriptor, filled by the packet loader
    uint32_t DescriptorCount;  // a multiple of 32
    uint32_t NextToUse;
    uint32_t FreeCount;  // free descriptors found by the last count
    uint32_t Unused;
    uint32_t* BufferIndex;  // the pool buffer of each descriptor, or TOSK_NO_BUFFER
    uint64_t HeadWritebackPhysical;
    volatile uint32_t* HeadWriteback;
};

struct VEK_TOSK_RX_CONTROL {
    uint64_t RingPhysical;
    void* Ring;  // always DescriptorCount x 16 bytes
    void* Shadow;
    uint32_t DescriptorCount;
    uint32_t NextIndex;
    uint32_t ReadyCount;  // ready descriptors found by the last count
    uint64_t* BufferPhysical;
    void** Buffer;
    uint32_t BufferCount;
    uint32_t Unused;
    uint32_t LastTail;
    uint32_t DescriptorType;  // TOSK_RX_DESCRIPTOR_16 or _32
};

// Gives the pool buffer of transmit descriptor i back, if it carries one.
void ToskReleaseTxBuffer(VEK_ADAPTER_HANDLE handle, VEK_TOSK_TX_CONTROL& tx, uint32_t i, uint32_t queue);

extern "C" {

VEK_STATUS _VekToskAllocateTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t queue);
VEK_STATUS _VekToskAllocateReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t queue);
VEK_STATUS _VekToskFreeTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekToskAllocateTransmitResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size);
VEK_STATUS _VekToskAllocateReceiveResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size);
VEK_STATUS _VekToskFreeTransmitResources(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskFreeReceiveResources(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskFreeReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekToskMoveAndSetupRxResourcesToQueue(VEK_ADAPTER_HANDLE handle, uint32_t target, uint32_t source);
VEK_STATUS _VekToskDisableRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekToskSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN start);
VEK_STATUS _VekToskSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN start);
VEK_STATUS _VekToskGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
VEK_STATUS _VekToskSetRxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type);
uint32_t _VekToskGetRxDescriptorType(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskSetResourceCalculationMethod(VEK_ADAPTER_HANDLE handle, uint32_t method, BOOLEAN transmit);
uint32_t _VekToskGetSupportedResourceMethods(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit);
VEK_STATUS _VekToskGetRxControlStructure(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekToskGetRxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record);
VEK_STATUS _VekToskGetTxControlStructure(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekToskGetTxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record);
VEK_STATUS _VekToskSetCurrentTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekToskSetCurrentRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
uint32_t _VekToskGetCurrentTxQueue(VEK_ADAPTER_HANDLE handle);
uint32_t _VekToskGetCurrentRxQueue(VEK_ADAPTER_HANDLE handle);
uint32_t _VekToskGetTxQueueCount(VEK_ADAPTER_HANDLE handle);
uint32_t _VekToskGetRxQueueCount(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekToskIsQueueEnabled(VEK_ADAPTER_HANDLE handle, uint32_t queue, BOOLEAN transmit);
VEK_STATUS _VekToskGetTxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount);
VEK_STATUS _VekToskGetRxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount);
VEK_STATUS _VekToskGetTransmitDescriptorCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
VEK_STATUS _VekToskEnableQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t transmit);
VEK_STATUS _VekToskDisableQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t transmit);
VEK_STATUS _VekToskSetupTxRing(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekToskSetupRxRing(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekToskSetupRings(VEK_ADAPTER_HANDLE handle);

}  // extern "C"
