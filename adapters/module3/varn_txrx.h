// Module 3: the queue registers, descriptor words and the ring, packet-path,
// receive-filter and revision-0 operations the module files share.
#pragma once

#include <cstdint>
#include <cstring>

#include "varn_i.h"
#include "vek_private.h"

// A queue's register block: receive queue n at 0x1000 + 0x40 n below 64 and
// 0xC000 + 0x40 n from 64 on, transmit queue n at 0x6000 + 0x40 n.
#define VARN_RX_BLOCK(n) ((n) < 64u ? 0x1000u + 0x40u * (n) : 0xC000u + 0x40u * (n))
// Transmit queues form one unbroken range, so queue 127 is at 0x6000 + 0x1FC0 = 0x7FC0. The
// receive macro changes formula at 64 but still multiplies the whole queue number: queue 63 is at
// 0x1FC0 and queue 64 at 0xD000, not 0xC000. It also expands its argument more than once, so pass
// it a value without side effects.
#define VARN_TX_BLOCK(n) (0x6000u + 0x40u * (n))
// This offset and those below are relative to a queue's block and must be added to VARN_RX_BLOCK
// or VARN_TX_BLOCK. The ring's 64-bit physical address is split over the low and high registers.
#define VARN_RING_LOW 0x00u
#define VARN_RING_HIGH 0x04u
// The length is in bytes, not descriptors: a ring of 128 descriptors needs 128 * 16 = 2048 here.
#define VARN_RING_LENGTH 0x08u
// Head and tail hold descriptor indexes, not byte offsets. The revision-0 receive setup writes 0
// to the head and the last index, 127 for 128 descriptors, to the tail.
#define VARN_HEAD 0x10u
#define VARN_TAIL 0x18u
// Setup ORs the enable bit into the value read from this register, which leaves its remaining bits
// as they were.
#define VARN_QUEUE_CONTROL 0x28u
#define VARN_WRITEBACK_LOW 0x38u
#define VARN_WRITEBACK_HIGH 0x3Cu

// Legacy and advanced descriptors both fill one 16-byte slot, so slot i starts at byte 16 * i,
// slot 5 at byte 80. The ring, its shadow and the copy in VarnWriteDescriptor all rely on this
// size.
#define VARN_DESCRIPTOR_BYTES 16u
#define VARN_DESCRIPTOR_LEGACY 0u
// The revision-0 receive setup reads the type from the queue record while it fills the ring, and
// the type decides the upper half of each descriptor. It therefore has to be settled before the
// ring is set up.
#define VARN_DESCRIPTOR_ADVANCED 1u
#define VARN_NO_BUFFER 0xFFFFFFFFu
#define VARN_TX_DONE 0x1u
#define VARN_RX_DONE 0x1u

// Receive and transmit buffers are as large as a contiguous allocation
// allows, at most 16 KB.
constexpr uint32_t VARN_LARGEST_BUFFER = 16384;
// The smaller of the two limits wins: a contiguous maximum of 4096 gives 4096-byte buffers, while
// 65536 is cut to 16384. The platform limit is asked for on each call, so nothing here remembers
// an earlier answer.
inline uint32_t VarnBufferBytes() {
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    return contiguous < VARN_LARGEST_BUFFER ? contiguous : VARN_LARGEST_BUFFER;
}

// Resource calculation methods.
#define VARN_METHOD_DEFAULT 0u
// The methods other than the default are separate bits, so a mask can hold several of them. The
// default is 0 and cannot be found by a bit test; it has to be compared for equality.
#define VARN_METHOD_WRITEBACK 1u
#define VARN_METHOD_HEAD_TAIL 2u
#define VARN_METHOD_HEAD_WRITEBACK 4u

// How the descriptors of a ring are kept: as written, or complemented (a Q351
// of revision 0).
#define VARN_NORMAL_FORM 0u
// Passed as the form argument of the shared ring operations, so one body serves both kinds of
// ring. In this form an address of 0x12345000 is stored as 0xFFFFFFFFEDCBAFFF.
#define VARN_COMPLEMENTED_FORM 1u

// The adapter's offload mode while the DCB arbiters are configured.
#define VARN_OFFLOAD_DCB_ARBITERS 0x100000u

#define VEK_VARN_TRANSMIT_NOT_CONFIRMED 0xC86A2024u

// Register access for the ring and filter operations: failures of the
// register path show as the values read, as they do on the hardware.
inline uint32_t VarnRead(VEK_ADAPTER_HANDLE handle, uint32_t offset) { return VekReadMacRegister32Value(handle, offset); }
// The status is dropped, so a caller cannot learn from this function that a write failed; it would
// have to read the register back.
inline void VarnWrite(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    (void)VekWriteMacRegister32(handle, offset, value);
}
// This is a separate read and write, not an atomic update: two callers changing the same register
// at once can lose one change. Whatever the read yields is written back, so 0x10 with bits 0x3
// becomes 0x13.
inline void VarnSetBits(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t bits) {
    VarnWrite(handle, offset, VarnRead(handle, offset) | bits);
}
// The argument names the bits to drop, not the ones to keep: 0x13 with bits 0x3 becomes 0x10. As
// with VarnSetBits, callers sharing a register must not overlap.
inline void VarnClearBits(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t bits) {
    VarnWrite(handle, offset, VarnRead(handle, offset) & ~bits);
}

// A ring mapped into the process is written in place; otherwise the kernel
// module copies the descriptor.
inline void VarnWriteDescriptor(void* slot, const void* words) {
    // VekWriteDescriptor is tried first, and any status other than success falls back to a plain
    // copy. For the fallback, slot must be writable in this process, and words must supply a full
    // 16 bytes. The caller is not told which path was taken.
    if (VekWriteDescriptor(slot, words, 0, 1) != VEK_SUCCESS) std::memcpy(slot, words, VARN_DESCRIPTOR_BYTES);
}

// The chip's identification words and the fields decoded from them (each
// bit-reversed over its own width).
struct VEK_VARN_ULT_RECORD {
    // With the usual alignment three padding bytes follow this member, so Low starts at byte 4 and
    // the whole record takes 32 bytes. Reordering or resizing members changes the layout that
    // readers of the record see.
    uint8_t Valid;
    uint32_t Low;
    uint32_t High;
    uint8_t F1;
    uint8_t F2;
    uint8_t F3;
    uint32_t F4;
    uint32_t F5;
    uint8_t F6;
    uint8_t F7;
    uint8_t FlagA;
    uint8_t F8;
    uint8_t FlagB;
    uint8_t F9;
};
// The functions that fill the record take a plain uint8_t pointer, so the compiler cannot compare
// sizes at the call. This check stops the build if an added member makes the record outgrow the
// buffer size callers are given.
static_assert(sizeof(VEK_VARN_ULT_RECORD) <= VEK_ULT_DATA_SIZE, "the ULT record fits the caller's buffer");

extern "C" {

// Rings and queue resources.
VEK_STATUS _VekVarnAllocateReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t count);
// Takes the queue's control record itself, where the receive counterpart takes a queue number, so
// here the caller has to find the right record first.
VEK_STATUS _VekVarnAllocateTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, VEK_VARN_TX_CONTROL* queue,
                                                     uint32_t count);
VEK_STATUS _VekVarnAllocateTransmitResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t unused);
VEK_STATUS _VekVarnAllocateReceiveResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t unused);
VEK_STATUS _VekVarnSetupTxRing(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekVarnWriteTxRingRegisters(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekVarnSetupAllTxRings(VEK_ADAPTER_HANDLE handle);
// Has the same parameters as _VekVarnQ351Rev0SetupRxRing, which fills the ring with complemented
// descriptors instead.
VEK_STATUS _VekVarnSetupRxRing(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekVarnSetupRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekVarnSetupRings(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnSetCurrentTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekVarnSetCurrentRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekVarnGetTxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount);
VEK_STATUS _VekVarnGetRxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount);
// The record is untyped here and in the three declarations that follow, so the compiler cannot
// catch a buffer of the wrong type or size.
VEK_STATUS _VekVarnGetTxControlStructure(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekVarnGetRxControlStructure(VEK_ADAPTER_HANDLE handle, void* record);
// Functions with C linkage cannot be overloaded, so the variant that takes a queue number needs a
// name of its own.
VEK_STATUS _VekVarnGetTxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record);
VEK_STATUS _VekVarnGetRxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record);
VEK_STATUS _VekVarnGetCurrentTxControlStructureAddress(VEK_ADAPTER_HANDLE handle, VEK_VARN_TX_CONTROL** address);
uint32_t _VekVarnGetTxDescriptorType(VEK_ADAPTER_HANDLE handle);
uint32_t _VekVarnGetRxDescriptorType(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnSetTxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type);
VEK_STATUS _VekVarnSetRxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type);
VEK_STATUS _VekVarnSetResourceCalculationMethod(VEK_ADAPTER_HANDLE handle, uint32_t method, BOOLEAN transmit);
uint32_t _VekVarnGetSupportedResourceMethods(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit);
BOOLEAN _VekVarnIsQueueEnabled(VEK_ADAPTER_HANDLE handle, uint32_t queue, BOOLEAN transmit);
VEK_STATUS _VekVarnDisableRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
// The target queue comes before the source. Both are plain uint32_t, so swapped arguments compile
// without a warning.
VEK_STATUS _VekVarnMoveAndSetupRxResourcesToQueue(VEK_ADAPTER_HANDLE handle, uint32_t target, uint32_t source);
// Same argument order as above: target first, then source.
VEK_STATUS _VekVarnMoveRxResources(VEK_ADAPTER_HANDLE handle, uint32_t target, uint32_t source);
VEK_STATUS _VekVarnSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN start);
VEK_STATUS _VekVarnSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN start);
VEK_STATUS _VekVarnGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
VEK_STATUS _VekVarnGetTransmitDescriptorCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
// The revision-0 wrapper passes its queue number and count pointer straight through without
// checking them, so any validation on that path has to happen in here.
VEK_STATUS _VekVarnCountReceiveDescriptors(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t form, uint32_t* count);
// The transmit record comes in by reference, so the caller must already have proved that the queue
// exists. The revision-0 wrapper checks the queue table, the range and the ring before calling.
VEK_STATUS _VekVarnCountTransmitDescriptors(VEK_ADAPTER_HANDLE handle, uint32_t queue, VEK_VARN_TX_CONTROL& tx,
                                            uint32_t form, uint32_t* count);
VEK_STATUS _VekVarnSetRxPacketBufferSize(VEK_ADAPTER_HANDLE handle, uint32_t mode);
VEK_STATUS _VekVarnSetTxPacketBufferSize(VEK_ADAPTER_HANDLE handle, uint32_t mode);
VEK_STATUS _VekVarnGetTxPacketBufferMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode);
VEK_STATUS _VekVarnGetRxPacketBufferMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode);

// Packet paths.
VEK_STATUS _VekVarnTransmitDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                    uint32_t length, uint32_t* flags, void* descriptor);
VEK_STATUS _VekVarnTransmitDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor);
VEK_STATUS _VekVarnTransmitDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t length,
                                       uint32_t* flags);
VEK_STATUS _VekVarnTransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                 uint32_t length, uint32_t timeout, uint32_t* flags);
VEK_STATUS _VekVarnTransmitDataAndDescOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                        uint32_t length, uint32_t timeout, uint32_t* flags,
                                                        void* descriptor);
VEK_STATUS _VekVarnConfirmTransmit(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t timeout);
VEK_STATUS _VekVarnReceiveDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer,
                                                   uint32_t* length, uint32_t* status, void* descriptor);
VEK_STATUS _VekVarnReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* length,
                                      uint32_t* status);
VEK_STATUS _VekVarnReturnRxDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t queue);
// The revision-0 transmit is a single call to this with VARN_COMPLEMENTED_FORM. There is no flags
// parameter, so flags given to that transmit have no effect.
VEK_STATUS _VekVarnPlaceTransmitDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t length,
                                           void* descriptor, uint32_t form);
// The status matters only to callers that look at it: the revision-0 wrapper discards it and
// reports success.
VEK_STATUS _VekVarnConfirmTransmitInForm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t timeout, uint32_t form);
// The form must match the one the ring was set up with; otherwise a returned descriptor would be
// stored the opposite way round from its neighbours.
VEK_STATUS _VekVarnReturnRxDescriptorInForm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t form);
VEK_STATUS _VekVarnReceiveInForm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* length,
                                 uint32_t* status, void* descriptor, uint32_t form);
// Takes the arguments of _VekVarnTransmitPackets plus the form, which comes last, after the count
// pointer.
VEK_STATUS _VekVarnTransmitPacketsInForm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                         uint32_t packet_size, uint32_t* count, uint32_t form);
uint32_t _VekVarnReceiveStatusWord(VEK_ADAPTER_HANDLE handle, const uint32_t* words, uint32_t type, bool full);
VEK_STATUS _VekVarnBuildTxOffloadContext(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* context,
                                         uint32_t* data_descriptor, BOOLEAN* needed);
// The form is again the last argument here, while in the two descriptor-counting functions it
// comes before the count pointer.
VEK_STATUS _VekVarnLoadPacketsInForm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                     uint32_t packet_size, uint32_t* count, uint32_t form);
VEK_STATUS _VekVarnLoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                               uint32_t packet_size, uint32_t* count);
VEK_STATUS _VekVarnTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                   uint32_t packet_size, uint32_t* count);
VEK_STATUS _VekVarnAllocateTxBlastResources(VEK_ADAPTER_HANDLE handle, uint32_t packet_size, uint32_t* count);
VEK_STATUS _VekVarnLoadBlastPacket(VEK_ADAPTER_HANDLE handle, uint8_t* packet, uint32_t size);
VEK_STATUS _VekVarnBlastTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);

// Receive filtering, pools and arbitration.
VEK_STATUS _VekVarnSetupRxQueueSrrctl(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekVarnSetupDefaultSrrctl(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnSetupMaxFrameSize(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnSetPromiscuousMode(VEK_ADAPTER_HANDLE handle, uint32_t flags);
VEK_STATUS _VekVarnSetStoreBadPacket(VEK_ADAPTER_HANDLE handle, BOOLEAN store);
VEK_STATUS _VekVarnSetupVlanFiltering(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
BOOLEAN _VekVarnIsVlanIdEnabled(VEK_ADAPTER_HANDLE handle, uint32_t id);
VEK_STATUS _VekVarnSetRarEntry(VEK_ADAPTER_HANDLE handle, uint8_t* address, uint32_t index);
VEK_STATUS _VekVarnGetRarEntry(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* address, uint64_t* pool,
                               uint8_t* valid);
VEK_STATUS _VekVarnSetHwMacAddressPacketClassification(VEK_ADAPTER_HANDLE handle, BOOLEAN on);
VEK_STATUS _VekVarnGetNoOfQuplexPoolsSupported(VEK_ADAPTER_HANDLE handle, uint32_t* pools, uint32_t* queues_per_pool,
                                               uint8_t* flag);
VEK_STATUS _VekVarnQ351EnableRoundRobinTxQueue(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnQ352EnableRoundRobinTxQueue(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);
uint32_t _VekVarnGetHwStatFailures(VEK_ADAPTER_HANDLE handle);

// A Q351 of revision 0.
VEK_STATUS _VekVarnQ351Rev0SetupRxRing(VEK_ADAPTER_HANDLE handle, uint32_t queue);
// The flags pointer is accepted to keep the same parameters as the normal transmit, but it is
// neither read nor written.
VEK_STATUS _VekVarnQ351Rev0TransmitDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                            uint32_t length, uint32_t* flags, void* descriptor);
// Returns VEK_SUCCESS even when the wait fails. A caller that needs the outcome has to use
// _VekVarnConfirmTransmitInForm with the complemented form.
VEK_STATUS _VekVarnQ351Rev0ConfirmTransmit(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t timeout);
// An error from here means the send was refused; a packet that was accepted but not completed in
// time still gives VEK_SUCCESS.
VEK_STATUS _VekVarnQ351Rev0TransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                         uint32_t length, uint32_t timeout, uint32_t* flags);
VEK_STATUS _VekVarnQ351Rev0LoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                       uint32_t packet_size, uint32_t* count);
VEK_STATUS _VekVarnQ351Rev0TransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                           uint32_t packet_size, uint32_t* count);
VEK_STATUS _VekVarnQ351Rev0ReceiveDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer,
                                                           uint32_t* length, uint32_t* status, void* descriptor);
VEK_STATUS _VekVarnQ351Rev0ReturnRxDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekVarnQ351Rev0GetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
// A null count gives VEK_INVALID_PARAMETER, while a missing queue or ring gives
// VEK_RESOURCE_UNAVAILABLE.
VEK_STATUS _VekVarnQ351Rev0GetTransmitDescriptorCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue,
                                                             uint32_t* count);
// Always returns VEK_SUCCESS, because the register writes beneath it drop their own status.
VEK_STATUS _VekVarnQ351Rev0SetHwMacAddressPacketClassification(VEK_ADAPTER_HANDLE handle, BOOLEAN on);

// Virtual-function adapters (varn_virt_adapter.cpp): the operations the ring
// code hands a VF's queues to.
VEK_STATUS _VekVarnVirtWriteTxRingRegisters(VEK_ADAPTER_HANDLE handle, VEK_VARN_TX_CONTROL* tx, uint32_t queue);
VEK_STATUS _VekVarnVirtSetupRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekVarnVirtGiveRxDescriptorBack(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t index);

// Adapter start and the remaining adapter operations.
VEK_STATUS _VekVarnStartAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnSetInterrupts(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekVarnStartInterruptThrottleTimer(VEK_ADAPTER_HANDLE handle, uint32_t vector, uint32_t interval);
uint32_t _VekVarnGetNumOfSupportedVfs(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnSendPhysicalFunctionMail(VEK_ADAPTER_HANDLE handle, void* message);
VEK_STATUS _VekVarnRcvPhysicalFunctionMail(VEK_ADAPTER_HANDLE handle, void* message);
// The value is the return value, so there is no separate status to tell a failed read from real
// data. The descriptor cache and FIFO readers below return a status and deliver the value through
// a pointer.
uint32_t _VekVarnReadInternalMemory32(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t type);
uint32_t _VekVarnGetDescriptorCacheSize(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnGetDescriptorCacheRange(VEK_ADAPTER_HANDLE handle, uint32_t which, uint32_t* first, uint32_t* end);
VEK_STATUS _VekQ351ReadDescriptorCache32(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t* value);
VEK_STATUS _VekQ352ReadDescriptorCache32(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t* value);
uint32_t _VekVarnGetFifoSize(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnGetFifoRange(VEK_ADAPTER_HANDLE handle, uint32_t type, uint32_t* first, uint32_t* end);
VEK_STATUS _VekVarnQ351ReadFifo32(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t* value);
VEK_STATUS _VekVarnQ352ReadFifo32(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t* value);
VEK_STATUS _VekVarnQ351WriteFifo32(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t value);
VEK_STATUS _VekVarnQ352WriteFifo32(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t value);
// The buffer must hold at least a VEK_VARN_ULT_RECORD; the size check next to that type ties it to
// VEK_ULT_DATA_SIZE.
VEK_STATUS _VekVarnGetUltData(VEK_ADAPTER_HANDLE handle, uint8_t* record);
VEK_STATUS _VekVarnQ352GetUltData(VEK_ADAPTER_HANDLE handle, uint8_t* record);
VEK_STATUS _VekVarnCalculateMaxPacketSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekVarnReadPartNumber(VEK_ADAPTER_HANDLE handle, uint32_t* part_number);
VEK_STATUS _VekVarnReadPartNumberString(VEK_ADAPTER_HANDLE handle, char* text, uint32_t* length);
BOOLEAN _VekVarnIsRscCapable(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnClearTransmitBufferMarks(VEK_ADAPTER_HANDLE handle);
// An empty parameter list means no arguments in C++, even with C linkage, so this does not match
// the type of an operation that takes a handle.
VEK_STATUS _VekVarnNotImplemented();

}  // extern "C"
