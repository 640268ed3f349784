// Module 4: the queue-pair 10-gigabit family (vendor 0x1678). Its private
// adapter block, the register map of its 4 KB window and indexed space, and
// the operations the module files share.
#pragma once

#include <cstdint>

#include "vek_adapter.h"
#include "vek_families.h"
#include "vek_branding.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_settings.h"

#define VEK_QUIB_VENDOR 0x1678u
// This count is part of the lookup table's declared type further down, so the array that defines
// the table has to be built with the same constant. Adding a row means raising the number here as
// well.
#define VEK_MODULE4_LOOKUP_ROWS 6u

// Statuses of the family.
#define VEK_QUIB_ADAPTER_INITIALIZATION_FAILED 0xC86A2002u
#define VEK_QUIB_INVALID_MAC_REGISTER 0xC86A2006u
#define VEK_QUIB_FLASH_ID_UNKNOWN 0xC86A200Eu
#define VEK_QUIB_FLASH_BAD_OPCODE 0xFFFFFFE8u   // -24
#define VEK_QUIB_FLASH_FIFO_STUCK 0xFFFFFFE7u  // -25

// Initialisation flags the family reads.
#define QUIB_FLAG_ENABLE_PCI 0x8000000u
// This is bit 27 and has one hex digit fewer than QUIB_FLAG_HARDWARE, which is bit 31. The two are
// easy to confuse when a flag word is read by eye.
#define QUIB_FLAG_PHY 0x20000000u
#define QUIB_FLAG_FLASH 0x40000000u
#define QUIB_FLAG_HARDWARE 0x80000000u

// The register window and its MAC registers.
#define QUIB_WINDOW_SIZE 4096u
#define QUIB_EEPROM_COMMAND 0x20u
#define QUIB_EEPROM_DATA 0x24u
#define QUIB_FLASH_COMMAND 0x28u
#define QUIB_FLASH_DATA 0x2Cu
#define QUIB_PORT_CONTROL 0x30u
// Each window w owns a pair of registers, the address at 0x50 + 8w and the data 4 bytes above it.
// Window 0 uses 0x50 and 0x54, window 1 uses 0x58 and 0x5C.
#define QUIB_WINDOW_ADDRESS(w) (0x50u + 8u * (w))
#define QUIB_WINDOW_DATA(w) (0x54u + 8u * (w))

// Indexed registers.
#define QUIB_MDIO_COMMAND 0x2084u
#define QUIB_MDIO_STATUS 0x21F0u
// This is an offset to add to a port-relative indexed register, not a register itself. The
// statistics code adds it to each counter number, so register 0x2108 stays 0x2108 on port 0 and
// becomes 0x2308 on port 1.
#define QUIB_PORT_BLOCK(port) (0x200u * (port))
#define QUIB_TX_ENABLE 0x2000u
#define QUIB_PHY_INTERFACE 0x2004u
#define QUIB_RX_ENABLE 0x200Cu
#define QUIB_PORT_RESET_PULSE 0x2808u

// The EEPROM.
#define QUIB_EEPROM_WORDS 1024u
#define QUIB_EEPROM_SECTIONS 5u
#define QUIB_S2_MAC 5u
#define QUIB_S2_PHY_TYPE 12u
#define QUIB_S2_PHY_ADDRESS 56u
#define QUIB_S2_CHECKSUM 63u

// The flash part.
#define QUIB_FLASH_ID 0x2020u
// With sectors of 0x10000, a part of this size divides evenly into 0x100000 / 0x10000 = 16
// sectors.
#define QUIB_FLASH_SIZE 0x100000u
#define QUIB_FLASH_SECTOR 0x10000u

// Statuses of the queue path.
#define VEK_QUIB_FRAME_TOO_LONG 0xC86A2022u
#define VEK_QUIB_NO_LINK 0xC86A2008u

// The queues: the doorbells (MAC registers), the indexed control-QP context
// address and queue status registers of a port, and the ring geometry.
#define QUIB_QP_DOORBELL 0x40u
#define QUIB_CQ_DOORBELL 0x44u
// A 64-bit physical address needs two 32-bit registers, with the high half 4 bytes above the low
// half and the ports 8 bytes apart. Port 0 uses 0x00 and 0x04, port 1 uses 0x08 and 0x0C.
#define QUIB_CONTROL_CONTEXT_LOW(port) (0x00u + 8u * (port))
#define QUIB_CONTROL_CONTEXT_HIGH(port) (0x04u + 8u * (port))
#define QUIB_QUEUE_STATUS(port) (0x40u + 8u * (port))
// These are separate bits of one status word, so each has to be tested with a mask; comparing the
// whole word would fail as soon as two of them are set together.
#define QUIB_STATUS_CONTROL_QP 0x100u
#define QUIB_STATUS_CONTROL_CQ 0x200u
#define QUIB_STATUS_CEQ 0x800u
// The ring sizes follow from these counts: 32 WQEs of 64 bytes make 2048 bytes for each of the
// send and receive rings, and the control CQ takes 32 x 32 = 1024 bytes.
#define QUIB_WQE_BYTES 64u
#define QUIB_RING_WQES 32u
#define QUIB_CONTROL_CQES 32u
#define QUIB_CONTROL_CQE_BYTES 32u
// One queue pair has 32 send and 32 receive WQEs, 64 in all, and 66 entries leave two to spare.
// The count is not a power of two, so an index into this ring must wrap by comparison or modulo
// and not by a bit mask. The ring takes 66 x 16 = 1056 bytes.
#define QUIB_NIC_CQES 66u
#define QUIB_NIC_CQE_BYTES 16u
#define QUIB_CEQES 32u
#define QUIB_CEQE_BYTES 8u
// Zero is a real opcode here, so an opcode field of zero in cleared memory looks the same as a
// queue-pair creation. Something other than the opcode has to tell an empty entry from a finished
// one.
#define QUIB_OPCODE_CREATE_QP 0u
#define QUIB_OPCODE_DESTROY_QP 2u
#define QUIB_OPCODE_CREATE_CQ 3u
#define QUIB_OPCODE_DESTROY_CQ 5u
#define QUIB_OPCODE_CREATE_CEQ 22u
#define QUIB_OPCODE_DESTROY_CEQ 24u
// Valid counter numbers run from 0 to 18. The value 19 itself is passed to LinkAdd in
// quib_link.cpp to mean that no sum is kept, so changing the count also moves that marker.
#define QUIB_STATISTICS_COUNTERS 19u

// The completion-event queue: 32 entries of 8 bytes in DMA memory.
struct VEK_QUIB_EVENT_QUEUE {
    // Ring is the address the processor uses, and RingPhysical is the address of the same memory
    // as given to the device. The two belong together and must be replaced together when the ring
    // is reallocated.
    uint8_t* Ring;
    uint64_t RingPhysical;
    uint32_t Size;
    uint32_t Index;
    uint8_t* Context;  // 16-byte block, present while the CEQ exists
    uint64_t ContextPhysical;
};

// A completion queue: 0 the control CQ, 1 the NIC CQ.
struct VEK_QUIB_COMPLETION_QUEUE {
    // The CQ refers to its event queue by pointer, so the event-queue record has to outlive the
    // use of this field.
    VEK_QUIB_EVENT_QUEUE* EventQueue;
    uint8_t* Ring;
    uint64_t RingPhysical;
    // The control CQ and the NIC CQ have different lengths, 32 and 66 by the constants above, so
    // code handling both should wrap on this field and not on a fixed count.
    uint32_t EntryCount;
    // The two meanings differ by one slot. With Head at 4, the control CQ looks at slot 4 next,
    // while the NIC CQ looks at slot 5. On the 66-entry NIC ring, a Head of 65 is followed by slot
    // 0.
    uint32_t Head;   // control CQ: next CQE; NIC CQ: slot of the last CQE consumed
    uint32_t Owner;  // the queue-pair ID the CQ serves
    uint8_t* Context;  // 32-byte block
    uint64_t ContextPhysical;
    // The 32-bit value the device echoes in a CEQE for this CQ: a per-CQ
    // number of the adapter (an address does not fit 32 bits).
    uint32_t Handle;
};

// The NIC queue pair: send and receive rings of 32 WQEs of 64 bytes.
struct VEK_QUIB_QUEUE_PAIR {
    uint32_t OutstandingSends;
    uint32_t SendConsumer;
    uint8_t* SendRing;
    uint64_t SendRingPhysical;
    uint32_t SendRingSize;
    uint32_t SendProducer;
    VEK_QUIB_COMPLETION_QUEUE* SendCq;
    // The entries are signed because buffer number 0 is valid and -1 marks an empty slot. Clearing
    // this table with zeros would therefore claim buffer 0 for every slot; filling its bytes with
    // 0xFF gives -1.
    int32_t* TxBufferNumbers;  // pool buffer of each send slot; -1 none
    uint32_t TxBufferCount;
    uint8_t* ReceiveRing;
    uint64_t ReceiveRingPhysical;
    uint32_t ReceiveRingSize;
    uint32_t ReceiveIndex;
    VEK_QUIB_COMPLETION_QUEUE* ReceiveCq;
    // This array runs parallel to ReceiveBuffers: index i names the same buffer in both, here by
    // its device address and there by its processor address. Any reordering must be applied to
    // both.
    uint64_t* ReceiveBufferPhysical;
    uint8_t** ReceiveBuffers;
    uint32_t ReceiveBufferCount;
    uint32_t Id;
    uint32_t Port;
    uint8_t* Context;  // 24-byte block
    uint64_t ContextPhysical;
};

// This is the private state of one adapter, which the family's functions fetch with QuibInterface
// and test for null before use. It holds the PHY identity that decides how the link is judged, the
// port number that selects a register block, the queue records with their DMA addresses, and the
// running statistics. Since link and loopback state also live here, two adapters served by the
// same code do not influence each other.
struct VEK_QUIB_ADAPTER_INTERFACE {
    // The pointer is volatile because reading or writing a device register has effects of its own,
    // so the compiler must not drop, merge or cache these accesses.
    volatile uint8_t* RegisterSet;
    VEK_ADAPTER_STRUCTURE* Adapter;
    uint32_t PhyType;
    uint32_t PhyAddress;
    uint32_t PhyIdentifier;
    uint32_t PhyRevision;
    // The loopback code sets this to 1 immediately before calling _VekQuibResetAdapter, so that
    // the reset takes in the PHY too. Setting it after the call would leave the request pending
    // for a later reset.
    uint8_t PhyResetRequest;
    uint8_t Clause22Phy;
    // Three fields describe loopback. PhyLoopback is what the type-9 PHY is asked for at its next
    // reset, PhyLoopbackActive records that such a reset has been made, and LoopbackMode holds the
    // accepted mode.
    uint32_t PhyLoopback;
    // Nonzero selects the PHY registers for the link test, loopback and speed; zero selects the
    // port's lane status and a fixed 10-gigabit speed.
    uint8_t TenGigabitPhy;
    uint32_t EepromMapBuilt;
    uint16_t EepromSize;
    uint16_t SectionStart[QUIB_EEPROM_SECTIONS];
    uint16_t DeviceId;
    uint16_t VendorId;
    uint16_t SubsystemId;
    uint16_t SubsystemVendorId;
    // The port number scales the 0x200 register block and picks between the two sets of lane
    // registers, where any nonzero value is treated as the second port.
    uint8_t Port;
    uint8_t Revision;
    uint32_t TxQueueCount;
    uint32_t RxQueueCount;
    uint32_t CurrentTxQueue;
    uint32_t CurrentRxQueue;
    // The loopback code stores 0 for none, 2 for the PHY's loopback (a request for 3 is also
    // stored as 2) and 4 for the mode of PHY type 1.
    uint32_t LoopbackMode;
    VEK_QUIB_QUEUE_PAIR* QueuePairs;
    VEK_QUIB_COMPLETION_QUEUE* CompletionQueues;
    VEK_QUIB_EVENT_QUEUE* EventQueue;
    void* ControlContext;
    void* ControlRing;
    uint32_t ControlIndex;
    // These are running 64-bit totals. The device counters clear when read, so a value that has
    // been read exists nowhere but here. The array is copied whole to callers, which makes the
    // order of its entries part of the interface.
    uint64_t Statistics[QUIB_STATISTICS_COUNTERS];
    uint8_t QueuesStarted;  // the control path's queues exist
    uint64_t ControlContextPhysical;
    uint64_t ControlRingPhysical;
    // This supplies the numbers stored in a CQ's Handle. They must differ between live CQs,
    // because the echoed value is what ties an event entry to its CQ.
    uint32_t NextCqHandle;
    // DMA blocks of queues the device did not confirm destroyed: it may
    // still write them, so they stay until the adapter is released.
    void** Retired;
    // This counts the used entries of Retired, while RetiredCapacity is the room it has. Freeing
    // such a block early could let a late device write land in memory already handed to someone
    // else.
    uint32_t RetiredCount;
    uint32_t RetiredCapacity;
    // Per adapter, so that one adapter's link change or PHY loopback is not
    // taken for another's.
    uint8_t LastLinkUp;
    uint8_t PhyLoopbackActive;
};

extern "C" {

extern const VEK_ADAPTER_LOOKUP_ENTRY Global_Module4AdapterLookupTable[VEK_MODULE4_LOOKUP_ROWS];

// Callers must be ready for a null result: the link functions turn it into an error status or
// FALSE before they touch any register.
VEK_QUIB_ADAPTER_INTERFACE* QuibInterface(VEK_ADAPTER_HANDLE handle);
// This takes bare PCI IDs and no handle, so a device can be matched to the family before an
// adapter structure exists for it.
VEK_MAC_TYPE _VekQuibClaim(uint16_t vendor_id, uint16_t device_id);
uint32_t _VekQuibNicQueuePair(VEK_ADAPTER_HANDLE handle);

// Lifecycle and registers.
VEK_STATUS _VekQuibInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                     uint32_t init_flags);
VEK_STATUS _VekQuibInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t init_flags);
VEK_STATUS _VekQuibReleaseAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibStopAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibResetAdapter(VEK_ADAPTER_HANDLE handle);
void _VekQuibQuiescePort(VEK_ADAPTER_HANDLE handle);
void _VekQuibResetPort(VEK_ADAPTER_HANDLE handle);
uint32_t _VekQuibGetAdapterFamily(VEK_ADAPTER_HANDLE handle);
void* _VekQuibGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical);
// There are two register spaces with separate accessors. This pair takes offsets inside the 4 KB
// window, while the indexed pair below takes numbers such as 0x2108 that belong to the indexed
// space.
VEK_STATUS _VekQuibReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekQuibWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekQuibReadIndexedMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t* value);
VEK_STATUS _VekQuibWriteIndexedMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t value);
uint32_t _VekQuibGetMaximumFrameSize(VEK_ADAPTER_HANDLE handle);
uint32_t _VekQuibGetInterruptCause(VEK_ADAPTER_HANDLE handle);

// EEPROM.
VEK_STATUS _VekQuibBuildEepromMap(VEK_ADAPTER_HANDLE handle);
// Unlike its neighbours, this returns the offset itself and not a status, so the result must not
// be tested as a VEK_STATUS.
uint16_t _VekQuibGetEepromSectionStartOffset(VEK_ADAPTER_HANDLE handle, uint32_t section);
VEK_STATUS _VekQuibGetEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekQuibReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value);
VEK_STATUS _VekQuibWriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t value);
VEK_STATUS _VekQuibVerifyEepromSignature(VEK_ADAPTER_HANDLE handle, uint32_t section);
VEK_STATUS _VekQuibCalculateEepromSwChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* sum);
VEK_STATUS _VekQuibVerifyEepromChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibUpdateEepromSwSignature(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibUpdateEepromSwChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* mac_address);
VEK_STATUS _VekQuibWriteMacAddressToEeprom(VEK_ADAPTER_HANDLE handle, uint32_t selector, uint8_t* mac_address);
VEK_STATUS _VekQuibWriteMacAddressToImage(VEK_ADAPTER_HANDLE handle, uint16_t* image);
VEK_STATUS _VekQuibWriteEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words, BOOLEAN keep_address,
                                    uint16_t* previous);
VEK_STATUS _VekQuibWriteEepromImageToBuffer(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                            BOOLEAN keep_address, uint16_t* buffer, uint32_t buffer_words);

// PHY.
uint32_t _VekQuibGetPhyAddress(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibGetPhyId(VEK_ADAPTER_HANDLE handle, uint32_t* phy_id);
VEK_STATUS _VekQuibReadPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value);
// The device argument can carry the port in steps of 32: LinkPhy passes 35 for device 3 on port 1.
VEK_STATUS _VekQuibReadPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t* value);
VEK_STATUS _VekQuibWritePhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value);
VEK_STATUS _VekQuibWritePhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t value);
VEK_STATUS _VekQuibIdentifyPhy(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibInitializePhy(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibResetPhy(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekQuibCheckPhyFwHeartbeat(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuib10gbPhyFw(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuib1gbPhyFw(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibCheckPhyInterruptStatus(VEK_ADAPTER_HANDLE handle);

// Flash.
void _VekQuibSetFlashInformation(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekQuibGetFlashChipId(VEK_ADAPTER_HANDLE handle, uint16_t* flash_id);
VEK_STATUS _VekQuibGetFlashChipIdString(VEK_ADAPTER_HANDLE handle, char* text, uint32_t* length);
VEK_STATUS _VekQuibReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t* value);
VEK_STATUS _VekQuibReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t address, uint16_t* value);
VEK_STATUS _VekQuibReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t address, uint8_t* value);
VEK_STATUS _VekQuibReadFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* length,
                                  VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQuibWriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                   VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQuibEraseEntireFlashImage(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibIssueFlashCommand(VEK_ADAPTER_HANDLE handle, uint8_t opcode, uint32_t argument);
VEK_STATUS _VekQuibWaitFlashIdle(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibWaitFlashWriteDone(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibEraseFlashSectors(VEK_ADAPTER_HANDLE handle, uint32_t length, uint8_t opcode, uint32_t sector_size);
VEK_STATUS _VekQuibPrepareFlashFifo(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibWriteFlashBlock(VEK_ADAPTER_HANDLE handle, const uint32_t* dwords, uint32_t address,
                                   uint32_t count);
VEK_STATUS _VekQuibReadFlashBlock(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t count, uint32_t* dwords);

// The control path: records, queue creation and tear-down.
VEK_STATUS _VekQuibStartAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibDestroyQueuePairs(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibAllocateQueueRecords(VEK_ADAPTER_HANDLE handle, uint32_t ceq_index);
VEK_STATUS _VekQuibResetQueueRecords(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibFreeQueueRecords(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibCreateControlQp(VEK_ADAPTER_HANDLE handle, uint32_t port);
VEK_STATUS _VekQuibCreateCompletionQueue(VEK_ADAPTER_HANDLE handle, uint32_t owner, uint32_t port);
VEK_STATUS _VekQuibCreateCeq(VEK_ADAPTER_HANDLE handle, uint32_t port);
VEK_STATUS _VekQuibCreateNicQp(VEK_ADAPTER_HANDLE handle, uint32_t id);
VEK_STATUS _VekQuibDestroyNicQp(VEK_ADAPTER_HANDLE handle, uint32_t id);
VEK_STATUS _VekQuibDestroyCompletionQueue(VEK_ADAPTER_HANDLE handle, uint32_t owner, uint32_t port);
VEK_STATUS _VekQuibDestroyCeq(VEK_ADAPTER_HANDLE handle, uint32_t port);
VEK_STATUS _VekQuibCheckControlCompletion(VEK_ADAPTER_HANDLE handle, uint32_t control_id, uint32_t opcode,
                                          BOOLEAN skip_ceq, uint64_t* context);
VEK_STATUS _VekQuibDrainCeq(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibRingCqDoorbell(VEK_ADAPTER_HANDLE handle, uint32_t id, uint32_t credits);
VEK_STATUS _VekQuibRingSqDoorbell(VEK_ADAPTER_HANDLE handle, uint32_t id, uint32_t count);
VEK_STATUS _VekQuibRingRqDoorbell(VEK_ADAPTER_HANDLE handle, uint32_t id, uint32_t count);
VEK_STATUS _VekQuibClearCompletionQueue(VEK_ADAPTER_HANDLE handle, uint32_t id);
VEK_STATUS _VekQuibSetupPortMac(VEK_ADAPTER_HANDLE handle);
VEK_QUIB_COMPLETION_QUEUE* _VekQuibCqOf(VEK_ADAPTER_HANDLE handle, uint32_t id);
// The block passes to the adapter's retired list, so the caller must not free it afterwards.
void _VekQuibRetire(VEK_ADAPTER_HANDLE handle, void* block);

// Transmit and receive.
VEK_STATUS _VekQuibAllocateTransmitResources(VEK_ADAPTER_HANDLE handle, uint32_t amount, uint32_t buffer_size);
VEK_STATUS _VekQuibFreeTransmitResources(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibAllocateReceiveResources(VEK_ADAPTER_HANDLE handle, uint32_t amount, uint32_t spare);
VEK_STATUS _VekQuibFreeReceiveResources(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibAllocateReceiveBuffers(VEK_ADAPTER_HANDLE handle, uint32_t amount, uint32_t spare, uint32_t queue);
VEK_STATUS _VekQuibFreeReceiveBuffers(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekQuibAllocateTxBufferTable(VEK_ADAPTER_HANDLE handle, uint32_t amount);
VEK_STATUS _VekQuibFreeTxBufferTable(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibSetupTxRxResources(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibPostReceiveBuffers(VEK_ADAPTER_HANDLE handle, uint32_t queue);
void _VekQuibInstallFrameSlots(VEK_ADAPTER_HANDLE handle);
// Link, loopback and statistics.
VEK_STATUS _VekQuibGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities);
VEK_STATUS _VekQuibGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* settings);
VEK_STATUS _VekQuibSetDefaultLinkSettings(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings);
VEK_STATUS _VekQuibResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings, VEK_LINK_SETTINGS* state);
// The settings are also an output: a refused mode is overwritten with 0 in the caller's structure.
BOOLEAN _VekQuibSetLoopbackMode(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings);
VEK_STATUS _VekQuibGetLinkState(VEK_ADAPTER_HANDLE handle, void* state);
BOOLEAN _VekQuibHasLinkChanged(VEK_ADAPTER_HANDLE handle);
// The buffer must hold at least 19 x 8 = 152 bytes; a smaller size is refused before any counter
// is read, so no counts are lost by a failed call.
VEK_STATUS _VekQuibGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* buffer, uint32_t size);
VEK_STATUS _VekQuibClearAdapterStatistics(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);
void _VekQuibInstallLinkSlots(VEK_ADAPTER_HANDLE handle);

VEK_STATUS _VekQuibSetCurrentTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekQuibSetCurrentRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
uint32_t _VekQuibGetTxQueueCount(VEK_ADAPTER_HANDLE handle);
uint32_t _VekQuibGetRxQueueCount(VEK_ADAPTER_HANDLE handle);
uint32_t _VekQuibGetCurrentTxQueue(VEK_ADAPTER_HANDLE handle);
uint32_t _VekQuibGetCurrentRxQueue(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibGetTxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount);
VEK_STATUS _VekQuibGetRxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount);
// Receive filter enables and the 0x5800 pulse; no slot reaches them.
VEK_STATUS _VekQuibSetRxFilterEnables(VEK_ADAPTER_HANDLE handle, uint32_t flags);
VEK_STATUS _VekQuibPulseRegister5800(VEK_ADAPTER_HANDLE handle, uint32_t pulse);
VEK_STATUS _VekQuibEnableAllRxFilters(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibGetTransmitDescriptorCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
VEK_STATUS _VekQuibGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
VEK_STATUS _VekQuibSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekQuibSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekQuibTransmitOnePacket(VEK_ADAPTER_HANDLE handle, uint32_t queue, const uint8_t* frame, uint32_t length,
                                     uint32_t flags);
VEK_STATUS _VekQuibCheckNicCompletion(VEK_ADAPTER_HANDLE handle, uint32_t id, BOOLEAN use_ceq);
VEK_STATUS _VekQuibTransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* frame,
                                                 uint32_t length, uint32_t timeout, uint32_t* flags);
VEK_STATUS _VekQuibTransmitDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* frame, uint32_t length,
                                       uint32_t* flags);
VEK_STATUS _VekQuibLoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t data_length,
                               uint32_t frame_size, uint32_t* count);
VEK_STATUS _VekQuibTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t data_length,
                                   uint32_t frame_size, uint32_t* count);
VEK_STATUS _VekQuibPollReceiveCompletion(VEK_ADAPTER_HANDLE handle, uint32_t id, uint32_t* length);
VEK_STATUS _VekQuibReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* length,
                                      uint32_t* flags);

}  // extern "C"
