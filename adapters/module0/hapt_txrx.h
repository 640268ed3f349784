// Module 0: transmit and receive: the packet buffer, queue records and rings,
// the transmit and receive units and paths.
#pragma once

#include <cstdint>

#include "hapt_i.h"

extern "C" {

// The packet buffer (FIFO) and the descriptor cache, dword by dword.
uint32_t _VekHaptGetFifoSize(VEK_ADAPTER_HANDLE handle);
// The bounds come back through the two pointers and the return value carries nothing but the
// status, so a caller should check the status before using either bound.
VEK_STATUS _VekHaptGetFifoRange(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint32_t* start, uint32_t* end);
VEK_STATUS _VekHaptReadFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value);
VEK_STATUS _VekHaptWriteFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value);
// This group repeats the signatures of the group above under another prefix. C linkage rules out
// overloading, so the prefix alone tells the variants apart, and one function-pointer type per
// operation fits them all.
uint32_t _VekCorribGetFifoSize(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekCorribGetFifoRange(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint32_t* start, uint32_t* end);
VEK_STATUS _VekCorribReadFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value);
VEK_STATUS _VekCorribWriteFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value);
uint32_t _VekQ320GetFifoSize(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ320GetFifoRange(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint32_t* start, uint32_t* end);
VEK_STATUS _VekQ320ReadFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value);
VEK_STATUS _VekQ320WriteFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value);
// The additional select argument gives this read a different function type from the plain FIFO
// read, so the two cannot share a function pointer.
VEK_STATUS _VekQ320ReadSelectedFifo32(VEK_ADAPTER_HANDLE handle, uint32_t select, uint32_t index, uint32_t* value);
uint32_t _VekQ401GetFifoSize(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ401GetFifoRange(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint32_t* start, uint32_t* end);
VEK_STATUS _VekQ401ReadFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value);
VEK_STATUS _VekQ401WriteFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value);
VEK_STATUS _VekQ401ReadSelectedFifo32(VEK_ADAPTER_HANDLE handle, uint32_t select, uint32_t index, uint32_t* value);
uint32_t _VekHaptGetDescriptorCacheSize(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptGetDescriptorCacheRange(VEK_ADAPTER_HANDLE handle, uint32_t transmit, uint32_t* start,
                                           uint32_t* end);
VEK_STATUS _VekHaptReadDescriptorCache32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value);

// Queue records, rings and resources.
VEK_STATUS _VekHaptAllocateTransmitResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size);
// The transmit side is handed the queue's control record itself, whereas the receive counterpart
// takes a queue number. Code that treats both directions alike has to allow for this difference.
VEK_STATUS _VekHaptAllocateTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t spare,
                                                     VEK_HAPT_TX_CONTROL* record);
// The VF release calls this while the array of transmit records still exists and frees the array
// afterwards. It skips the call when the array was never allocated.
VEK_STATUS _VekHaptFreeTransmitResources(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptFreeTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, VEK_HAPT_TX_CONTROL* record);
// A VF start passes 0 for both count and buffer_size, after doing the same for the transmit side,
// and gives up the start if either call fails.
VEK_STATUS _VekHaptAllocateReceiveResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size);
VEK_STATUS _VekHaptAllocateReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t spare,
                                                    uint32_t queue);
VEK_STATUS _VekHaptFreeReceiveResources(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptFreeReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
// The VF's hardware initialisation calls this after the hardware reset and before the shared
// code's initialisation, and ignores the status.
VEK_STATUS _VekHaptResetTransmitBufferIndices(VEK_ADAPTER_HANDLE handle);
// The transmit flag picks the direction, so the method for transmit and the one for receive are
// set by separate calls. The query below takes the same flag.
VEK_STATUS _VekHaptSetResourceCalculationMethod(VEK_ADAPTER_HANDLE handle, uint32_t method, BOOLEAN transmit);
uint32_t _VekHaptGetSupportedResourceMethods(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit);
uint32_t _VekHaptGetTxQueueCount(VEK_ADAPTER_HANDLE handle);
uint32_t _VekHaptGetRxQueueCount(VEK_ADAPTER_HANDLE handle);
uint32_t _VekHaptGetCurrentTxQueue(VEK_ADAPTER_HANDLE handle);
uint32_t _VekHaptGetCurrentRxQueue(VEK_ADAPTER_HANDLE handle);
uint32_t _VekHaptGetTxDescriptorType(VEK_ADAPTER_HANDLE handle);
uint32_t _VekHaptGetRxDescriptorType(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptGetTxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount);
VEK_STATUS _VekHaptGetRxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount);
void* _VekHaptGetCurrentTxHwBuffer(VEK_ADAPTER_HANDLE handle, uint32_t queue);
void* _VekHaptGetCurrentRxHwBuffer(VEK_ADAPTER_HANDLE handle, uint32_t queue);
// The record is passed untyped and without a size, so nothing in the call can check that the
// caller's storage fits. The same holds for the three declarations after this one.
VEK_STATUS _VekHaptGetTxControlStructure(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekHaptGetRxControlStructure(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekHaptGetTxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record);
VEK_STATUS _VekHaptGetRxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record);

// Transmit and receive units.
VEK_STATUS _VekHaptSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
// A VF does not use this or the transmit version: its slots hold functions that also set the VF's
// enable bits in the parent PF, which its own registers do not contain.
VEK_STATUS _VekHaptSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
void _VekHaptSetupTransmitControl(VEK_ADAPTER_HANDLE handle);
void _VekHaptSetupTransmitStructuresPerQueue(VEK_ADAPTER_HANDLE handle, VEK_HAPT_TX_CONTROL* record, uint32_t queue);
void _VekHaptSetupTransmitStructures(VEK_ADAPTER_HANDLE handle);
void _VekHaptSetupReceiveStructuresPerQueue(VEK_ADAPTER_HANDLE handle, VEK_HAPT_RX_CONTROL* record, uint32_t queue);
void _VekHaptSetupReceiveStructures(VEK_ADAPTER_HANDLE handle);
// A VF reaches this through _VekHaptVirtSetupTxRxStructures, which first writes descriptor type 1
// into its queue records. The types have to be in the records before this runs.
VEK_STATUS _VekHaptSetupTxRxStructures(VEK_ADAPTER_HANDLE handle);
// The VF counterpart is _VekHaptVirtSetupRxQueue, which takes the same arguments and works on the
// VF's own register window.
VEK_STATUS _VekHaptSetupRxBufferControl(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekHaptSetupDefaultRxBufferControl(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetCurrentTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekHaptSetCurrentRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
// The transmit flag chooses which kind of queue the number refers to: transmit queue 1 and receive
// queue 1 are separate queues with separate control registers.
BOOLEAN _VekHaptIsQueueEnabled(VEK_ADAPTER_HANDLE handle, uint32_t queue, BOOLEAN transmit);
VEK_STATUS _VekHaptDisableRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
// The VF wrapper calls this with type 1 whatever its caller asked for, and discards the status.
// The receive version below is used in the same way.
VEK_STATUS _VekHaptSetTxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type);
VEK_STATUS _VekHaptSetRxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type);
VEK_STATUS _VekHaptSetPromiscuousMode(VEK_ADAPTER_HANDLE handle, uint32_t flags);
VEK_STATUS _VekHaptSetStoreBadPacket(VEK_ADAPTER_HANDLE handle, BOOLEAN keep);
// A VF's slot table holds a null pointer for this query and for _VekHaptSetupVlanFiltering, so
// neither is offered on a VF adapter.
BOOLEAN _VekHaptIsVlanIdEnabled(VEK_ADAPTER_HANDLE handle, uint32_t id);
VEK_STATUS _VekHaptSetupVlanFiltering(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHaptSetHwDceArbiterConfiguration(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, void* configuration);
VEK_STATUS _VekHaptGetNoOfQuplexPoolsSupported(VEK_ADAPTER_HANDLE handle, uint32_t* pools, uint32_t* queues_per_pool,
                                               uint8_t* spread);
void _VekHaptSetReceiveChecksumBit(VEK_ADAPTER_HANDLE handle, uint32_t bit, BOOLEAN on);
void _VekHaptPadShortPackets(VEK_ADAPTER_HANDLE handle);
uint32_t _VekHaptGetHwStatFailures(VEK_ADAPTER_HANDLE handle);
// The two flags choose which directions are brought up to date. The VF's own version compares each
// flag with exactly 1, so another non-zero value would select nothing there.
VEK_STATUS _VekHaptUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);

// The transmit path.
VEK_STATUS _VekHaptTransmitDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                    uint32_t length, uint32_t* flags, void* descriptor);
VEK_STATUS _VekHaptTransmitDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor);
VEK_STATUS _VekHaptTransmitDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t length,
                                       uint32_t* flags);
VEK_STATUS _VekHaptTransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                 uint32_t length, uint32_t polls, uint32_t* flags);
VEK_STATUS _VekHaptTransmitDataAndDescOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                        uint32_t length, uint32_t polls, uint32_t* flags,
                                                        void* descriptor);
VEK_STATUS _VekHaptWaitForTransmitDone(VEK_ADAPTER_HANDLE handle, VEK_HAPT_TX_CONTROL* record, uint32_t polls,
                                       uint32_t queue);
VEK_STATUS _VekHaptGetTransmitDescriptorCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* free);
VEK_STATUS _VekHaptLoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                               uint32_t size, uint32_t* count);
VEK_STATUS _VekHaptTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                   uint32_t size, uint32_t* count);

// The receive path. A received frame's decoded status word: bit 0 end of
// packet, bits 1-7 the errors, 12-15 the Wirelock and 16-19 the IPsec result
// (one bit per value), 20-22 the Q316 packet type, 23-26 the RSS type, and on
// legacy descriptors bits 16-31 the VLAN tag.
using VEK_HAPT_RX_STATUS = uint32_t;
// A status of 0x00800001 reads as end of packet, no error and RSS type 1: bit 0 is set, (status &
// 0xFE) is 0 and (status >> 23) & 0xF is 1. The VLAN tag of a legacy descriptor lies over the
// IPsec, packet type and RSS fields, so the descriptor type must be known before bits 16 and up
// are interpreted.
VEK_STATUS _VekHaptReceiveDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer,
                                                   uint32_t* length, VEK_HAPT_RX_STATUS* status,
                                                   void* descriptor_out);
VEK_STATUS _VekHaptReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* length,
                                      VEK_HAPT_RX_STATUS* status);
VEK_STATUS _VekHaptGiveCurrentRxResourceBackToHw(VEK_ADAPTER_HANDLE handle, uint32_t queue);
// The caller names the descriptor by its index here, while the function above has no index
// argument and works on the queue's current one.
VEK_STATUS _VekHaptReturnRxDescriptorToHw(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t index);
VEK_STATUS _VekHaptGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
// The fields of the three decoders do not overlap: RSS uses bits 23-26, IPsec 16-19 and Wirelock
// 12-15. One status word can therefore hold the outcome of all three.
VEK_STATUS _VekHaptDecodeRxRssStatus(VEK_ADAPTER_HANDLE handle, uint32_t queue, const void* descriptor,
                                     VEK_HAPT_RX_STATUS* status);
VEK_STATUS _VekHaptDecodeRxIpSecStatus(VEK_ADAPTER_HANDLE handle, uint32_t queue, const void* descriptor,
                                       VEK_HAPT_RX_STATUS* status);
VEK_STATUS _VekHaptDecodeRxWirelockStatus(VEK_ADAPTER_HANDLE handle, uint32_t queue, const void* descriptor,
                                          VEK_HAPT_RX_STATUS* status);

}  // extern "C"
