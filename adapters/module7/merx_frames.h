// Frames on the 100-gigabit family's own LAN queues: the transmit resource
// count (head register or completion queue), the wait for a transmit to
// complete, the packet loader and the transmit and receive paths over the
// rings of merx_txrx. Its decisions: docs/family-100g.md.
#pragma once

#include <cstdint>

#include "merx_txrx.h"
#include "vek_adapter.h"

// A status of its own, so that a wait that ran out can be told from the other failures.
#define VEK_MERX_TRANSMIT_TIMED_OUT 0xC86A2024u

// Resource calculation methods.
#define MERX_METHOD_DEFAULT 0u
// In this method and the default one, _VekMerxTransmitDataOnQueue requests a status report for
// every descriptor it builds.
#define MERX_METHOD_WRITEBACK 1u
#define MERX_METHOD_HEAD_WRITEBACK 4u

// Completion-queue registers (id below 512).
#define MERX_CQ_IDS 512u
// Together with the entry size this makes a queue of 32 * 64 = 2048 bytes.
#define MERX_CQ_ENTRIES 32u
#define MERX_CQ_ENTRY_BYTES 64u
#define MERX_CQ_CACHE_ENTRIES 16u
// The registers come in banks of one dword per id. A bank of 512 ids takes 0x800 bytes, exactly
// the distance to the next one, so id 512 here would already be id 0 of the high bank. Id 5 is at
// 0xF0814.
#define MERX_CQ_BASE_LOW(id) (0xF0800u + 4u * (id))
#define MERX_CQ_BASE_HIGH(id) (0xF1000u + 4u * (id))
#define MERX_CQ_LENGTH(id) (0xF1800u + 4u * (id))
#define MERX_CQ_GENERATION(id) (0xF2000u + 4u * (id))
#define MERX_CQ_ASSOCIATION(id) (0xF2800u + 4u * (id))
// Index i picks a bank and id the dword in it: i = 1 and id = 3 give 0xF3800 + 0x800 + 0xC =
// 0xF400C.
#define MERX_CQ_CACHE(i, id) (0xF3800u + 0x800u * (i) + 4u * (id))
#define MERX_CQ_ASSOCIATION_VALID 0x4000u

// Fills the slots of resource counting, transmit and receive.
void MerxFillFrameSlots(VEK_ADAPTER_FUNCTIONS& slots);

extern "C" {

// Resource counting and the completion queue.
uint32_t _VekMerxGetSupportedResourceMethods(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit);
VEK_STATUS _VekMerxSetResourceCalculationMethod(VEK_ADAPTER_HANDLE handle, uint32_t method, BOOLEAN transmit);
VEK_STATUS _VekMerxGetTransmitDescriptorCountOnQueueWb(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
VEK_STATUS _VekMerxGetTransmitDescriptorCountOnQueueCq(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
VEK_STATUS _VekMerxInitializeCompletionQueue(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxReleaseCompletionQueue(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxFindFreeCompletionQueueId(VEK_ADAPTER_HANDLE handle, uint32_t* id);
VEK_STATUS _VekMerxAssociateCompletionQueueIdWithPort(VEK_ADAPTER_HANDLE handle, uint32_t id, uint32_t port);
VEK_STATUS _VekMerxAllocateResourcesForCompletionQueue(VEK_ADAPTER_HANDLE handle, uint32_t entries, void** virtual_address,
                                                       uint64_t* physical_address);
VEK_STATUS _VekMerxFreeResourcesForCompletionQueue(VEK_ADAPTER_HANDLE handle, void* virtual_address);
VEK_STATUS _VekMerxWritePhysicalAddressOfCompletionQueue(VEK_ADAPTER_HANDLE handle, uint32_t id, uint32_t low,
                                                         uint32_t high, uint32_t length);
VEK_STATUS _VekMerxReadPhysicalAddressOfCompletionQueue(VEK_ADAPTER_HANDLE handle, uint32_t id, uint64_t* address);
// The single-descriptor transmit stores this value as cq_last_generation after a send under the
// completion method.
uint8_t _VekMerxReadCompletionQueueGeneration(VEK_ADAPTER_HANDLE handle, uint32_t id);
VEK_STATUS _VekMerxReadCompletionQueueDescriptorFromCache(VEK_ADAPTER_HANDLE handle, uint32_t id, uint32_t index,
                                                          uint32_t* descriptor);
VEK_STATUS _VekMerxReadCompletionTypeFromCompletionQueue(VEK_ADAPTER_HANDLE handle, uint32_t id, uint32_t queue,
                                                         uint8_t generation, uint32_t* value, uint32_t* type);
// tx must be the control block of the same queue.
VEK_STATUS _VekMerxConfirmTransmit(VEK_ADAPTER_HANDLE handle, VEK_MERX_TX_CONTROL* tx, uint32_t tries, uint32_t queue);

// Packet load, transmit and receive.
VEK_STATUS _VekMerxLoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                               uint32_t packet_size, uint32_t* count);
// count goes in as the number wanted and comes back as the number of packets handled; on an error
// it is unchanged. Null data sends descriptors that are already prepared.
VEK_STATUS _VekMerxTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                   uint32_t packet_size, uint32_t* count);
// flags is read, not written. Null, or bit 0 set, ends the packet with this buffer; bit 0 clear
// leaves it open for the next call.
VEK_STATUS _VekMerxTransmitDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t length,
                                       uint32_t* flags);
// descriptor is required and is 16 bytes long; a null one gives VEK_RESOURCE_UNAVAILABLE. data may
// be null, and flags is not used.
VEK_STATUS _VekMerxTransmitDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                    uint32_t length, uint32_t* flags, void* descriptor);
VEK_STATUS _VekMerxTransmitDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor);
VEK_STATUS _VekMerxTransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                 uint32_t length, uint32_t tries, uint32_t* flags);
VEK_STATUS _VekMerxTransmitDataAndDescOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                        uint32_t length, uint32_t tries, uint32_t* flags,
                                                        void* descriptor);
// A null count gives an error status.
VEK_STATUS _VekMerxGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
// length goes in as the room in buffer and comes back as the bytes copied. If buffer or length is
// null, or the room is 0, the packet is dropped without a copy.
VEK_STATUS _VekMerxReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* length,
                                      uint32_t* flags);
// descriptor may be null; otherwise it needs room for 32 bytes on a queue with wide descriptors
// and 16 on others.
VEK_STATUS _VekMerxReceiveDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer,
                                                   uint32_t* length, uint32_t* flags, void* descriptor);
// The receive calls already do this for the packet they return, so their callers need not. A
// direct call also moves the place where the next receive reads, to the slot after index.
VEK_STATUS _VekMerxGiveRxResourceBackToHw(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t index);

}  // extern "C"
