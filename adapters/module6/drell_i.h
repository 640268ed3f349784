// Module 6: the switch host-interface family. The family context hung on an
// open adapter, the module's statuses and registers, and the operations the
// module files share.
#pragma once

#include <cstdint>

#include "drell.h"
#include "vek_adapter.h"
#include "vek_families.h"
#include "vek_branding.h"
#include "vek_device.h"

// Sizes the lookup table declared further down, so the definition has to have exactly this many
// rows; a different count there would not agree with the declaration.
#define VEK_MODULE6_LOOKUP_ROWS 8u
#define VEK_DRELL_FAMILY 6u

// Statuses of the family.
#define VEK_DRELL_INITIALIZATION_FAILED 0xC86A2002u
#define VEK_DRELL_STOP_FAILED 0xC86A2004u
#define VEK_DRELL_RESET_FAILED 0xC86A2005u
// The register accessors answer this when the four bytes of an access would run past the end of
// the window. The access is not made, and a read leaves the caller's value as it was.
#define VEK_DRELL_INVALID_MAC_REGISTER 0xC86A2006u
#define VEK_DRELL_HARDWARE_FAILURE 0xC86A2019u

// Windows.
#define DRELL_REGISTER_WINDOW_SIZE 0x400000u
// In bytes, like the other window sizes. _VekDrellGetMsixMemorySize reports this constant without
// asking the device.
#define DRELL_MSIX_WINDOW_SIZE 8192u
// In bytes, while BAR4 registers are normally numbered in dwords. The last dword register that
// passes the range check is 0xFFFFFF: 0xFFFFFF * 4 = 0x3FFFFFC, and its four bytes end exactly at
// 0x4000000.
#define DRELL_BAR4_WINDOW_SIZE 0x4000000u
// A selector bit, not an address. ORed into a register offset it sends the access to the BAR4
// window, and it is masked off before the rest is scaled, so 0x80000003 means BAR4 register 3.
// Offsets without it go to the ordinary register window.
#define DRELL_BAR4_OFFSET 0x80000000u

// Registers of the module's own operations.
#define DRELL_BAR4_ACCESS 0x4u      // register 0: this PEP reaches BAR4
// A bit inside the register, not a register number. It has the same value as the BAR4 access bit,
// but that one is tested in register 0.
#define DRELL_SWITCH_LOOPBACK 0x4u  // register 1
// A register number, unlike the bit before it. Both are small integers, so the compiler accepts
// them swapped in a register call.
#define DRELL_LOOPBACK_CONTROL 0x1u
// _VekDrellConfigureRss writes n = 0 to 7, which are registers 0x38 to 0x3F.
#define DRELL_RSS_QUEUE_MAP(n) (0x38u + (n))
// Each register takes four key bytes, the lowest-numbered byte in the low bits. Ten of them, 0x800
// to 0x809, carry the 40-byte key.
#define DRELL_RSS_KEY(n) (0x800u + (n))
// Four one-byte entries to a register, so the 128 entries fill n = 0 to 31. Entry 70 is in n = 17,
// register 0x1011, bits 16 to 23, because 70 = 4 * 17 + 2.
#define DRELL_RSS_TABLE(n) (0x1000u + (n))
// Writing zero here is all that turning RSS off does. The queue map, key and table keep their
// contents and are written again when RSS is next turned on.
#define DRELL_RSS_CONTROL 0x2100u
#define DRELL_DATA_PATH_ENABLE 0x20C7u
// One bit per VLAN ID: register id / 32, bit id % 32. ID 100 is bit 4 of register 0x14003.
#define DRELL_VLAN_TABLE(n) (0x14000u + (n))
// 128 registers of 32 bits cover the 4096 VLAN IDs, 0 to 4095. The same count serves as the upper
// bound when an ID is looked up.
#define DRELL_VLAN_TABLE_REGISTERS 128u
#define DRELL_BAR4_FLASH_CONTROL 3u

// Initialisation flags the family reads.
#define DRELL_FLAG_IO_MASK 0x00000006u
#define DRELL_FLAG_ENABLE_PCI 0x08000000u
#define DRELL_FLAG_FLASH 0x40000000u
#define DRELL_FLAG_TXRX 0x80000000u

// The two groups below ORed together: 0x01000000 | 0x000020DD. A bit added to a group has to be
// added here too, or the adapter will not advertise it.
#define DRELL_OFFLOAD_CAPABILITIES 0x010020DDu
// The one offload that _VekDrellSetOffloadMode turns into register writes.
#define DRELL_OFFLOAD_RSS 0x01000000u
// Offloads that need no register programming. A change in one of these bits makes
// _VekDrellSetOffloadMode answer success, and the effect comes later, when
// _VekDrellSetTxOffloadFlags tests the current mode for bits such as 0x1, 0x4, 0x8 and 0x2000.
#define DRELL_OFFLOAD_PLAIN 0x000020DDu
#define DRELL_MAX_PACKET_SIZE 15360u
// Marks PepNumber as not known. It is a value of the field and not a status: _VekDrellGetPepNumber
// turns it into a failure instead of handing it out.
#define DRELL_PEP_UNKNOWN 0xFFu

// The flash behind BAR4: the switch's flash semaphore, the access mask saved
// while this PEP owns the flash, and the SPI master.
#define DRELL_FLASH_SEMAPHORE 0x800u
#define DRELL_FLASH_MASK_LOW 0x442u
#define DRELL_FLASH_MASK_HIGH 0x443u
#define DRELL_SPI_DATA_OUT 0xC26u
#define DRELL_SPI_DATA_IN 0xC27u
#define DRELL_SPI_HEADER 0xC28u
#define DRELL_SPI_CONTROL 0xC29u
#define DRELL_FLASH_REPORTED_SIZE 0x100000u  // the NVM image; a larger chip reports this much

// The family context. It holds pointers, so its size is the build's.
struct VEK_DRELL_ADAPTER_INTERFACE {
    // The shared code's own state. The link code takes the bus speed and width from it, and the
    // register code its simulation mode, which changes how BAR4 registers are addressed.
    drell_hw Hw;
    uint64_t SavedFlashAccessMask;
    uint32_t TxQueueCount;
    uint32_t RxQueueCount;
    uint32_t CurrentTxQueue;
    uint32_t CurrentRxQueue;
    void* TxQueues;
    void* RxQueues;
    // The host's copy of the counters. _VekDrellGetAdapterStatistics refreshes it and copies it
    // out whole, so its size is the least buffer a caller can pass.
    drell_hw_stats HwStats;
    // The kept answer of the BAR4 test. The register accessors look at this byte and do not ask
    // the device again on each access; while it is zero they refuse offsets that have
    // DRELL_BAR4_OFFSET set.
    uint8_t Bar4Enabled;
    // Kept so that _VekDrellGetPepNumber can answer without walking the VPD. DRELL_PEP_UNKNOWN
    // means there is no number to give.
    uint8_t PepNumber;
    uint32_t DefaultTxMode;  // 1 push, 0 pull: what new and reconciled queues get
};

// One transmit queue: its ring of 16-byte descriptors, a host copy of the
// same size, the pool buffer each descriptor carries (-1 none) and the word
// the device writes its head to.
struct VEK_DRELL_TX_QUEUE {
    uint64_t RingPhysical;
    void* Ring;
    void* RingCopy;
    uint32_t DescriptorCount;
    uint32_t SpareIndex;
    uint32_t NextIndex;
    uint32_t FreeCount;
    uint32_t HeadRegister;
    uint32_t TailRegister;
    int32_t* BufferIndex;
    uint64_t WritebackPhysical;
    // The device changes this word on its own, so code that waits on it must force a fresh load
    // each time round its loop.
    uint32_t* Writeback;
};

// One receive queue: its ring of 32-byte descriptors, the host copy each
// completed descriptor is saved to, and one DMA buffer per descriptor.
struct VEK_DRELL_RX_QUEUE {
    uint64_t RingPhysical;
    void* Ring;
    void* RingCopy;
    uint32_t DescriptorCount;
    uint32_t NextIndex;
    uint32_t ReadyCount;
    uint64_t* BufferPhysical;
    void** Buffers;
    uint32_t BufferCount;
    uint32_t HeadRegister;
    uint32_t TailRegister;
    uint32_t DescriptorType;
};

extern "C" {

extern const VEK_ADAPTER_LOOKUP_ENTRY Global_Module6AdapterLookupTable[VEK_MODULE6_LOOKUP_ROWS];

// Callers pass handles they have not checked yet and take a null result to mean that there is no
// family context, which they report as an invalid handle. It therefore has to cope with a bad
// handle itself.
VEK_DRELL_ADAPTER_INTERFACE* DrellInterface(VEK_ADAPTER_HANDLE handle);

// MAC type (module6.cpp).
VEK_MAC_TYPE _VekDrellGetMacTypeFromPciHeader(const PCI_DEVICE* header);
BOOLEAN _VekDrellIsDeviceSupportedByPciHeader(const PCI_DEVICE* header);
VEK_MAC_TYPE _VekDrellGetMacTypeFromSharedCode(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekDrellDetermineMacType(VEK_ADAPTER_HANDLE handle);

// Lifecycle and slots (drell_i.cpp).
VEK_STATUS _VekDrellInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                      uint32_t init_flags);
VEK_STATUS _VekDrellInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t init_flags);
VEK_STATUS _VekDrellReleaseAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellStartAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellStopAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellResetAdapter(VEK_ADAPTER_HANDLE handle);
uint32_t _VekDrellGetAdapterFamily(VEK_ADAPTER_HANDLE handle);

// Transmit and receive queues (drell_queues.cpp).
#define DRELL_TX_DESCRIPTOR_BYTES 16u
// Sizes both a receive ring and its host copy: 256 descriptors take 8192 bytes, where a transmit
// ring of the same count takes 4096.
#define DRELL_RX_DESCRIPTOR_BYTES 32u
#define DRELL_DATA_PATH_CONTROL 0x20C3u
#define DRELL_TX_PUSH_MODE 0x10000000u
void _VekDrellInitQueueFunctions(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellAllocateTransmitResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t spare);
VEK_STATUS _VekDrellAllocateReceiveResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t spare);
VEK_STATUS _VekDrellAllocateTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t queue);
VEK_STATUS _VekDrellAllocateReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t queue);
VEK_STATUS _VekDrellFreeTransmitResources(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellFreeReceiveResources(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellSetupTxRxResources(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellSetupTransmitStructuresPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekDrellSetupReceiveStructures(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellSetupTransmitStructures(VEK_ADAPTER_HANDLE handle);
void _VekDrellRearmRxDescriptor(VEK_ADAPTER_HANDLE handle, VEK_DRELL_RX_QUEUE* rx, uint32_t index,
                                const uint8_t* completed);
VEK_STATUS _VekDrellWaitTxDone(VEK_ADAPTER_HANDLE handle, VEK_DRELL_TX_QUEUE* tx, uint32_t wait_count, uint32_t queue);
VEK_STATUS _VekDrellSetupReceiveStructuresPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekDrellDisableQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, BOOLEAN transmit);
BOOLEAN _VekDrellIsQueueEnabled(VEK_ADAPTER_HANDLE handle, uint32_t queue, BOOLEAN transmit);
VEK_STATUS _VekDrellDisableRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
uint32_t _VekDrellGetCurrentTxQueue(VEK_ADAPTER_HANDLE handle);
uint32_t _VekDrellGetCurrentRxQueue(VEK_ADAPTER_HANDLE handle);
uint32_t _VekDrellGetTxQueueCount(VEK_ADAPTER_HANDLE handle);
uint32_t _VekDrellGetRxQueueCount(VEK_ADAPTER_HANDLE handle);
uint32_t _VekDrellGetRxDescriptorType(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellSetRxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type);
VEK_STATUS _VekDrellGetTxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount);
VEK_STATUS _VekDrellGetRxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount);
uint32_t _VekDrellGetSupportedResourceMethods(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit);
VEK_STATUS _VekDrellSetResourceCalculationMethod(VEK_ADAPTER_HANDLE handle, uint32_t method, BOOLEAN transmit);
VEK_STATUS _VekDrellGetTransmitResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
VEK_STATUS _VekDrellTransmitDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t length,
                                        uint32_t* flags);
VEK_STATUS _VekDrellTransmitDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                     uint32_t length, uint32_t* flags, void* descriptor);
VEK_STATUS _VekDrellReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* length,
                                       uint32_t* flags);
VEK_STATUS _VekDrellReceiveDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer,
                                                    uint32_t* length, uint32_t* flags, void* descriptor);
uint32_t _VekDrellGetQueueTxMode(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekDrellSetQueueTxMode(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t mode);
VEK_STATUS _VekDrellSetTxModeInAllQueues(VEK_ADAPTER_HANDLE handle, uint32_t mode);
uint32_t _VekDrellGetTxMode(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellSetTxMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
VEK_STATUS _VekDrellPushTxDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t index, const uint32_t* words);
VEK_STATUS _VekDrellGetTxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record);
VEK_STATUS _VekDrellGetRxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record);
// The head write-back word's address: low and high dword of the queue's block.
#define DRELL_TX_HEAD_WRITEBACK_LOW(q) (0x8008u + 64u * (q))
// Queue blocks are 64 registers apart, and the two halves of the address are five registers apart,
// not adjacent. For queue 2 the low half is 0x8088 and the high half 0x808D.
#define DRELL_TX_HEAD_WRITEBACK_HIGH(q) (0x800Du + 64u * (q))

// Batches, completion, current queues, units and the NVM MAC address
// (drell_frames.cpp).
void _VekDrellInitFrameFunctions(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellGetTransmitDescriptorCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
VEK_STATUS _VekDrellGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
VEK_STATUS _VekDrellTransmitDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor);
VEK_STATUS _VekDrellTransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                  uint32_t length, uint32_t wait_count, uint32_t* flags);
VEK_STATUS _VekDrellTransmitDataAndDescOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data,
                                                         uint32_t length, uint32_t wait_count, uint32_t* flags,
                                                         void* descriptor);
VEK_STATUS _VekDrellLoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                uint32_t packet_size, uint32_t* count);
VEK_STATUS _VekDrellTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet, uint32_t total,
                                    uint32_t packet_size, uint32_t* count);
VEK_STATUS _VekDrellSetCurrentTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekDrellSetCurrentRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekDrellGetTxControlStructure(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekDrellGetRxControlStructure(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekDrellSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekDrellSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekDrellCalculateMaxPacketSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekDrellSetMacAddress(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* mac_address);
uint32_t _VekDrellGetHwStatFailures(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellSetStoreBadPacket(VEK_ADAPTER_HANDLE handle, BOOLEAN store);
VEK_STATUS _VekDrellReadMacAddressFromEeprom(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* mac_address);

// Registers, link, loopback, statistics and offloads (drell_link.cpp).
VEK_STATUS _VekDrellReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
// Offsets count dwords, so register 0x20C7 lies at byte 0x831C of the window. Any status but
// success means that nothing was written.
VEK_STATUS _VekDrellWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
// The physical pointer is optional. When given, it is set even for an invalid handle, to 0, while
// the function returns null.
void* _VekDrellGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical);
// Asks the device on each call and does not update Bar4Enabled. A register that cannot be read
// counts as not enabled.
BOOLEAN _VekDrellIsBar4Enabled(VEK_ADAPTER_HANDLE handle);
uint32_t _VekDrellGetMsixMemorySize(VEK_ADAPTER_HANDLE handle);
uint32_t _VekDrellGetAdapterMsiXInterruptMask(VEK_ADAPTER_HANDLE handle);
// Answers FALSE whatever the link does, so a caller that must notice a change has to compare link
// states itself.
BOOLEAN _VekDrellHasLinkChanged(VEK_ADAPTER_HANDLE handle);
uint32_t _VekDrellGetMediaType(VEK_ADAPTER_HANDLE handle);
// The slow way to the number: it reads the whole configuration space and then walks the VPD, with
// a delay of at least a millisecond for each dword fetched. It does not store the result in the
// family context.
VEK_STATUS _VekDrellReadPepNumber(VEK_ADAPTER_HANDLE handle, uint8_t* pep_number);
// The quick way: it returns the number kept in the context and does not touch the device.
VEK_STATUS _VekDrellGetPepNumber(VEK_ADAPTER_HANDLE handle, uint8_t* pep_number);
// Takes a device location and not a handle, so it does not need an open adapter. The capability is
// its byte offset in configuration space; address and length are in bytes and need not be aligned.
VEK_STATUS _VekDrellReadPciVpd(VEK_DEVICE_LOCATION location, uint8_t capability, uint32_t address, uint32_t length,
                               uint8_t* buffer);
// Writes pep_number only on success, so a caller can preset it with a default.
VEK_STATUS _VekDrellFindPepNumberInVpd(VEK_DEVICE_LOCATION location, uint8_t capability, uint8_t* pep_number);
// Yields the single speed bit of the bus as it runs now, not a set of the speeds it could reach.
VEK_STATUS _VekDrellGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities);
// The untyped record must have room for a whole VEK_LINK_STATE, since no size is passed that could
// be checked.
VEK_STATUS _VekDrellGetLinkState(VEK_ADAPTER_HANDLE handle, void* state);
// The same rule holds here for VEK_LINK_SETTINGS. The settings come from the adapter's record, not
// from the device.
VEK_STATUS _VekDrellGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* settings);
// Null settings mean a reset with the current ones. The state pointer may be null; when it is
// given, it is filled also if the settings were refused.
VEK_STATUS _VekDrellResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings, VEK_LINK_SETTINGS* state);
// Set AutoNegEnabled before the call: it is an input that decides which speed field gets the real
// value. The settings pointer is not checked for null.
void _VekDrellSetDefaultLinkSettings(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings);
// Yields 0 for none or 6 for switch loopback. A register that cannot be read is reported as none.
VEK_STATUS _VekDrellGetLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode);
// The answer 1 means the mode was changed and is not an error, so do not treat every status other
// than VEK_SUCCESS as a failure here.
VEK_STATUS _VekDrellSetLoopbackMode(VEK_ADAPTER_HANDLE handle, const VEK_LINK_SETTINGS* settings);
uint32_t _VekDrellGetLinkMode(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellSetLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
// The count is output only and its value on entry is not looked at, so modes needs room for at
// least one entry.
VEK_STATUS _VekDrellGetSupportedLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t* modes, uint32_t* count);
// A buffer larger than the counters is accepted, and the bytes after them are left as they were.
VEK_STATUS _VekDrellGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* statistics, uint32_t size);
VEK_STATUS _VekDrellClearAdapterStatistics(VEK_ADAPTER_HANDLE handle);
// There is no way to turn filtering off here: any value but TRUE is refused and the table stays as
// it is.
VEK_STATUS _VekDrellSetupVlanFiltering(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
// IDs from 4096 up answer FALSE without a register read.
BOOLEAN _VekDrellIsVlanIdEnabled(VEK_ADAPTER_HANDLE handle, uint32_t vlan_id);
VEK_STATUS _VekDrellGetRssHwSpecs(VEK_ADAPTER_HANDLE handle, uint32_t* key_size, uint32_t* table_size);
// The index wraps at the table size, so a raw hash value can be passed: 130 reads entry 2.
uint32_t _VekDrellGetQueueFromRDTable(VEK_ADAPTER_HANDLE handle, uint32_t index);
// Register writes that fail are not reported, so success does not prove that RSS is running.
VEK_STATUS _VekDrellConfigureRss(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekDrellInitOffloadCapabilities(VEK_ADAPTER_HANDLE handle);
// Depends on the capabilities kept in the adapter, so the answer is meaningful once
// _VekDrellInitOffloadCapabilities has run.
BOOLEAN _VekDrellIsRscCapable(VEK_ADAPTER_HANDLE handle);
// Judges the bits that differ from the current mode. Asking for the mode already in force changes
// no bit and therefore answers VEK_FEATURE_NOT_SUPPORTED.
VEK_STATUS _VekDrellSetOffloadMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
// The context is copied whole as a VEK_PACKET_CONTEXT, so the caller's record may go away after
// the call.
VEK_STATUS _VekDrellUpdatePacketContextInfo(VEK_ADAPTER_HANDLE handle, void* context);
// Works on the fourth dword of the descriptor and needs the packet context and offload mode to be
// set first. It does not use the queue number.
VEK_STATUS _VekDrellSetTxOffloadFlags(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor);
VEK_STATUS _VekDrellResetPhy(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellGetPhyId(VEK_ADAPTER_HANDLE handle, uint32_t* phy_id);
VEK_STATUS _VekDrellSetInterrupts(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekDrellSetPromiscuousMode(VEK_ADAPTER_HANDLE handle, uint32_t mode_flags);
VEK_STATUS _VekDrellSetupChecksumOffloadInDesc(VEK_ADAPTER_HANDLE handle);

// ---- The flash behind BAR4 (drell_flash.cpp) and the NVM modules (drell_nvm.cpp) ----
// Fills the flash and NVM slots.
void _VekDrellInitFlashFunctions(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellAcquireFlashOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN write_access);
VEK_STATUS _VekDrellReleaseFlashOwnership(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellSetSpiControlRegister(VEK_ADAPTER_HANDLE handle, uint32_t value);
VEK_STATUS _VekDrellEnableSpiAccess(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellDisableSpiAccess(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellFlashWriteEnable(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellFlashWriteDisable(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekDrellIsFlashBusy(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellWriteStatusRegister(VEK_ADAPTER_HANDLE handle, BOOLEAN unprotect);
VEK_STATUS _VekDrellGetFlashInformation(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellGetFlashChipId(VEK_ADAPTER_HANDLE handle, uint16_t* flash_id);
VEK_STATUS _VekDrellGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekDrellGetFlashInfoStructure(VEK_ADAPTER_HANDLE handle, VEK_FLASH_INFO* flash_info);
VEK_STATUS _VekDrellReadFlash(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t* value, uint32_t width);
VEK_STATUS _VekDrellReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t address, uint8_t* value);
VEK_STATUS _VekDrellReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t address, uint16_t* value);
VEK_STATUS _VekDrellReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t* value);
VEK_STATUS _VekDrellWriteFlash(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t value, uint32_t width);
VEK_STATUS _VekDrellWriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t address, uint8_t value);
VEK_STATUS _VekDrellWriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t address, uint16_t value);
VEK_STATUS _VekDrellWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t value);
VEK_STATUS _VekDrellReadFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* buffer, uint32_t* length,
                                  VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekDrellReadFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                   VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekDrellWriteWholeFlash(VEK_ADAPTER_HANDLE handle, const uint8_t* data, uint32_t length, uint32_t offset,
                                    VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekDrellWriteFlashAtmel(VEK_ADAPTER_HANDLE handle, const uint8_t* data, uint32_t length, uint32_t offset,
                                    VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekDrellWriteFlashRegionEx(VEK_ADAPTER_HANDLE handle, uint8_t* data, uint32_t length, uint32_t offset,
                                       uint32_t flags, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekDrellWriteFlashRegion(VEK_ADAPTER_HANDLE handle, uint8_t* data, uint32_t length, uint32_t offset,
                                     VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekDrellWriteFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                      VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekDrellWriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                    VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekDrellEraseFlash(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellEraseFlashAtmel(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellEraseFlashImage(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellEraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length);
BOOLEAN _VekDrellIsFlashModuleSupported(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
VEK_STATUS _VekDrellGetFlashModulePointer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, void* pointer_offset);
VEK_STATUS _VekDrellGetFlashModuleOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* offset);
VEK_STATUS _VekDrellGetFlashModuleSize(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* size);
VEK_STATUS _VekDrellGetFlashModuleSizeFromBuffer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image,
                                                 uint32_t image_size, uint32_t* size);
BOOLEAN _VekDrellIsBankAActive(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellCalculateModuleChecksum(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, const uint8_t* buffer,
                                            uint32_t length, uint16_t* checksum);
VEK_STATUS _VekDrellGetModuleChecksum(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint16_t* checksum);
VEK_STATUS _VekDrellUpdateModuleChecksum(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
VEK_STATUS _VekDrellUpdateNvmChecksums(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellValidateNvmChecksums(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekDrellReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                    uint8_t* buffer, uint32_t length);
VEK_STATUS _VekDrellWriteFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* data,
                                     uint32_t length);
VEK_STATUS _VekDrellSwitchActiveBank(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE bank);
VEK_STATUS _VekDrellPreserveModulePointers(VEK_ADAPTER_HANDLE handle, uint8_t* base);
VEK_STATUS _VekDrellUpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                      uint8_t* data, uint32_t length);
VEK_STATUS _VekDrellGetModuleFromComboImage(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t* image,
                                            uint32_t image_size, uint8_t** module_start, uint32_t* module_size);
VEK_STATUS _VekDrellPreserveMacAddresses(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length);
VEK_STATUS _VekDrellValidateImageForUpdate(VEK_ADAPTER_HANDLE handle, uint32_t flags, uint8_t* image,
                                           uint32_t image_size);
VEK_STATUS _VekDrellWriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                            uint32_t flags, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekDrellVerifyNvmModule(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                    VEK_FLASH_MODULE module, uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekDrellVerifyNvm(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size, uint32_t* failing_module,
                              uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekDrellReadETrackId(VEK_ADAPTER_HANDLE handle, uint32_t* etrack_id);
VEK_STATUS _VekDrellWriteETrackId(VEK_ADAPTER_HANDLE handle, uint32_t etrack_id);
// Takes no adapter handle, so the offset cannot depend on which adapter is open.
VEK_STATUS _VekDrellGetOriginalETrackIdOffset(uint32_t* offset);
VEK_STATUS _VekDrellGetEepromVersion(VEK_ADAPTER_HANDLE handle, void* version);

// The adapter's MAC address and statistics update (drell_txrx.cpp).
VEK_STATUS _VekDrellReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* mac_address);
// _VekDrellGetAdapterStatistics calls this for both directions just before it copies HwStats out.
VEK_STATUS _VekDrellUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);

}  // extern "C"
