// Module 3: the 10-gigabit family. Its MAC codes, the private adapter block
// with the shared code's varn_hw at its head, the queue records, and the
// operations the module files share.
#pragma once

#include <cstdint>

#include "shared/varn_type.h"
#include "vek_adapter.h"
#include "vek_families.h"
#include "vek_branding.h"
#include "vek_device.h"

// The count is part of the type of Global_Module3AdapterLookupTable, declared below, so it has to
// change together with the rows. An initializer with more than 210 rows does not compile, while
// one with fewer compiles and leaves zero-filled rows at the end, which a walk over the whole
// table still visits.
#define VEK_MODULE3_LOOKUP_ROWS 210u

// Statuses of the family.
#define VEK_VARN_ADAPTER_INITIALIZATION_FAILED 0xC86A2002u
#define VEK_VARN_ADAPTER_RESET_FAILED 0xC86A2005u
#define VEK_VARN_INVALID_MAC_REGISTER 0xC86A2006u
#define VEK_VARN_EEPROM_INDEX_OUT_OF_RANGE 0xC86A200Au
#define VEK_VARN_EEPROM_IMAGE_BAD 0xC86A200Bu
#define VEK_VARN_EEPROM_WRITE_FAILED 0xC86A200Cu
#define VEK_VARN_FLASH_DOES_NOT_EXIST 0xC86A200Du
#define VEK_VARN_EEPROM_SIZE_INCORRECT 0xC86A201Bu
#define VEK_VARN_WRONG_MODULE 0xC86A201Fu
#define VEK_VARN_EEPROM_READ_FAILED 0xC86A2029u
#define VEK_VARN_REGISTERS_UNREACHABLE 0xC86A2054u
#define VEK_VARN_REGISTER_TEST_FAILED 0xC86A202Fu
#define VEK_VARN_NO_TIMESTAMP_FOUND 0xC86A2030u
#define VEK_VARN_SIDEBAND_FAILED 0xC86A4012u
// This code and 0xC86A4012 lie outside the 0xC86A20xx run that the rest of the family uses, so a
// range test on that run would miss both. Compare with the names instead.
#define VEK_VARN_RESOURCE_BUSY 0xC86A0009u
#define VEK_VARN_INVALID_PHY_REGISTER 0xC86A2007u

// InitFlags bits the module reads.
#define VARN_FLAG_CSR_WINDOW 0x2u
#define VARN_FLAG_IO_PORTS 0x4u
#define VARN_FLAG_BASE_DRIVER 0x2000u
// A bit of its own, apart from 0x2000: a test of VARN_FLAG_BASE_DRIVER does not see a caller who
// set just this one, so code that treats the two alike has to test 0x6000.
#define VARN_FLAG_BASE_DRIVER_WHEN_AVAILABLE 0x4000u
#define VARN_FLAG_ENABLE_PCI 0x8000000u
#define VARN_FLAG_EEPROM 0x20000000u
#define VARN_FLAG_FLASH 0x40000000u
// Bit 31 of a 32-bit flag word. The u suffix and the uint32_t init_flags keep it an ordinary bit;
// in a signed int the word would be negative, so test it with & against zero and not with a
// greater-than comparison.
#define VARN_FLAG_HARDWARE 0x80000000u

// Register windows.
#define VARN_REGISTER_SET_SIZE 0x20000u
// 256 KiB against the 128 KiB of the size above. The larger parts need their own size because a
// mapping of 0x20000 bytes ends before register offset 0x20000, and an access above that would
// leave the mapping.
#define VARN_REGISTER_SET_SIZE_Q503 0x40000u
// 16 KiB. An MSI-X table entry takes 16 bytes, so this much memory has room for 1024 entries at
// most.
#define VARN_MSIX_TABLE_SIZE 0x4000u

// Flash-size registers.
constexpr uint32_t VARN_FLASH_SIZE_Q35X = 0x110F4;
// The same kind of register sits at another offset on these parts, so the MAC code must be known
// before the flash size is read. Both offsets are below 0x20000 and so fall inside the smaller
// register window too.
constexpr uint32_t VARN_FLASH_SIZE_Q503 = 0x11048;

// The length of the version texts the module writes, with the terminator.
constexpr uint32_t VARN_VERSION_TEXT_BYTES = 64;

// Debug categories of the module's messages that several files print; the
// shared code's VARN_DEBUG_TRACE and VARN_DEBUG_SHARED serve the module too.
constexpr VEK_DEBUG_PRINT_MASK VARN_DEBUG_TXRX = 0x18;
constexpr VEK_DEBUG_PRINT_MASK VARN_DEBUG_DESCRIPTOR = 0x20;
constexpr VEK_DEBUG_PRINT_MASK VARN_DEBUG_INIT = 0x200;
constexpr VEK_DEBUG_PRINT_MASK VARN_DEBUG_START = 0x800;
constexpr VEK_DEBUG_PRINT_MASK VARN_DEBUG_FLASH = 0x80000;
// Two bits in one mask, 0x80000 | 0x200 = 0x80200, so it shares a bit with the flash category and
// one with the init category.
constexpr VEK_DEBUG_PRINT_MASK VARN_DEBUG_FLASH_INIT = VARN_DEBUG_FLASH | VARN_DEBUG_INIT;
constexpr VEK_DEBUG_PRINT_MASK VARN_DEBUG_OFFLOAD = 0x100000;
constexpr VEK_DEBUG_PRINT_MASK VARN_DEBUG_ALLOCATION = 0x200000;
// Contains the flash bit: 0x880000 is 0x800000 | 0x80000. Changing VARN_DEBUG_FLASH does not
// change this constant, because the value is written out and not built from the other name.
constexpr VEK_DEBUG_PRINT_MASK VARN_DEBUG_VERSION_FLASH = 0x880000;

// One transmit queue: its ring, the registers and the buffer of each
// descriptor.
struct VEK_VARN_TX_CONTROL {
    uint64_t RingPhysical;
    // Untyped, so it cannot be indexed without a cast to the descriptor layout in use.
    // DescriptorType is kept in the same record for that choice, and a cast that disagrees with it
    // would misread the ring.
    void* Ring;
    uint32_t DescriptorCount;
    uint32_t SetUpMark;
    // An index into a ring of DescriptorCount entries has to stay below that count, so it returns
    // to 0 after the last one: with 128 descriptors, 127 is followed by 0.
    uint32_t NextToUse;
    // Unsigned, so taking one more descriptor than are free does not give a negative number: 0 - 1
    // becomes 4294967295 and looks like a huge free ring. Compare before subtracting.
    uint32_t FreeDescriptors;
    // A register offset of the kind _VekVarnReadMacRegister32 takes, not the register's value.
    // Keeping it per queue lets the packet path reach its own head and tail without working the
    // offset out again.
    uint32_t HeadRegister;
    uint32_t TailRegister;
    uint64_t HeadWriteBackPhysical;
    void* HeadWriteBack;
    uint32_t DescriptorType;
    // Holds buffer numbers, where the receive queue holds addresses. The record has just the
    // pointer, so a copied record shares the array with the first one, and the array must be freed
    // through one of them alone.
    uint32_t* BufferIndex;
};

// One receive queue: its ring, a copy of each descriptor as last received,
// and the buffer of each descriptor.
struct VEK_VARN_RX_CONTROL {
    uint64_t RingPhysical;
    void* Ring;
    // Needs as much room as the ring itself, DescriptorCount times the descriptor size. It has to
    // be read with the same layout as Ring, so both casts follow DescriptorType.
    void* Shadow;
    uint32_t DescriptorCount;
    uint32_t NextToExamine;
    uint32_t ReadyDescriptors;
    // Runs in parallel with Buffer: entry i of the two arrays stands for the same buffer, once as
    // a 64-bit physical address and once as a pointer. Code that swaps or replaces an entry must
    // do so in both, or the device would fill one buffer while the driver reads another.
    uint64_t* BufferPhysical;
    void** Buffer;
    // Kept apart from DescriptorCount, so do not take the two as equal. Bound a loop by the count
    // that belongs to the array it walks.
    uint32_t BufferCount;
    uint32_t HeadRegister;
    uint32_t TailRegister;
    uint32_t DescriptorType;
};

// The statistics block: 64-bit totals of the clear-on-read counters, handed
// out whole; three of them the data path keeps up to date itself.
#define VARN_STATISTICS_COUNT 200u
// The family statistics block: 1600 bytes of 64-bit counters.
typedef uint64_t VEK_VARN_STATISTICS[VARN_STATISTICS_COUNT];
#define VARN_CRC_ERRORS 0u
// An index into the block, not a byte offset. A reader who gets the block as raw bytes finds this
// counter at 80 * 8 = 640 and the next one at 648.
#define VARN_GOOD_RECEIVED 80u
#define VARN_GOOD_TRANSMITTED 81u

// One adapter's private state for the family. Putting a member ahead of hw would break the
// conversion between the block pointer and the varn_hw pointer. The queue records live outside the
// block, behind TxQueues and RxQueues, so clearing or freeing the block without first releasing
// them would lose their memory. The totals in Statistics lie inside the block and go with it.
struct VEK_VARN_ADAPTER_INTERFACE {
    varn_hw hw;  // first: the block pointer is the varn_hw pointer
    uint32_t TxQueueCount;
    uint32_t RxQueueCount;
    // Indexes TxQueues and therefore has to stay below TxQueueCount. With no queues set up there
    // is no valid value, not even 0, so look at the count first. CurrentRxQueue stands in the same
    // relation to RxQueueCount.
    uint32_t CurrentTxQueue;
    uint32_t CurrentRxQueue;
    uint32_t TxPacketBufferMode;
    uint32_t RxPacketBufferMode;
    uint32_t TxPacketBufferSize;
    uint32_t RxPacketBufferSize;
    uint32_t TxDescriptorCacheBytes;
    uint32_t RxDescriptorCacheBytes;
    VEK_VARN_TX_CONTROL* TxQueues;
    VEK_VARN_RX_CONTROL* RxQueues;
    // Kept because undoing a loopback needs to know which one is on: _VekVarnRevertLoopbackMode
    // takes the mode as an argument, as _VekVarnApplyLoopbackMode does.
    uint32_t LoopbackMode;
    uint8_t FlashSizeKnown;
    // IP-address entries the IPsec receive table holds, kept across set-ups
    // so that a later set-up adds new addresses after them.
    uint32_t IpSecAddressCount;
    // The VFs this PF's last enabling set up (0 after a disabling): kept
    // per PF so that each PF's scan reports its own.
    uint32_t VfCount;
    // An array and not a pointer, so sizeof on this member gives 1600. Passed to a function it
    // decays to a uint64_t pointer, where sizeof gives the pointer's size; that is why the
    // statistics calls take a length as well.
    VEK_VARN_STATISTICS Statistics;
};

extern "C" {

// The extern here matters to the defining file too. In C++ a const object at namespace scope has
// internal linkage unless an earlier declaration says otherwise, so a definition written without
// this header or its own extern would not be found by the linker.
extern const VEK_ADAPTER_LOOKUP_ENTRY Global_Module3AdapterLookupTable[VEK_MODULE3_LOOKUP_ROWS];

VEK_VARN_ADAPTER_INTERFACE* VarnInterface(VEK_ADAPTER_HANDLE handle);
// Points to the same address as the interface block, since hw is its first member. These functions
// have C linkage, so their linked names carry no parameter types: a definition whose parameters
// differ from the declaration still links if its file does not include this header. Change both
// together.
varn_hw* VarnHw(VEK_ADAPTER_HANDLE handle);

// Claims and MAC codes.
VEK_MAC_TYPE _VekVarnGetMacTypeFromSharedCode(varn_hw* hw);
// Needs nothing but the PCI header, so a device can be claimed or refused before an adapter or a
// register mapping exists. The variant above takes a varn_hw and can be used only once there is
// one.
VEK_MAC_TYPE _VekVarnGetMacTypeFromPci(const PCI_DEVICE* header);
BOOLEAN _VekVarnIsMacTypeKnown(const PCI_DEVICE* header);
BOOLEAN _VekVarnSetAdapterMacType(VEK_ADAPTER_STRUCTURE* adapter);
BOOLEAN _VekVarnIsVfDeviceId(uint16_t device_id);
BOOLEAN _VekVarnIsVirtualLocation(const VEK_DEVICE_LOCATION* location);

// SR-IOV on the PF (varn_virt.cpp).
VEK_STATUS _VekVarnEnableVirtualDevices(VEK_ADAPTER_HANDLE handle, uint32_t vf_count, BOOLEAN enable);
// The count pointer is the sole thing in the signature that speaks of the size of the locations
// array. Settle with the callee what it holds on entry before changing either side.
VEK_STATUS _VekVarnScanForEnabledVirtualDevices(VEK_ADAPTER_HANDLE handle, VEK_DEVICE_LOCATION* locations,
                                                uint32_t* count);
VEK_STATUS _VekVarnVirtGetDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* device);

// Virtual-function adapters (varn_virt_adapter.cpp): a VF location opens
// through its parent PF.
VEK_STATUS _VekVarnVirtInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                         uint32_t init_flags);
VEK_STATUS _VekVarnVirtInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t init_flags);
VEK_STATUS _VekVarnVirtReleaseAdapter(VEK_ADAPTER_HANDLE handle);
// A VF's packet paths count what they hand over and take back in the VF's
// statistics block: one packet and its bytes.
void _VekVarnVirtCountPacket(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, uint32_t bytes);
// Many of the VF operations here have the same parameters as their PF counterparts further down:
// stop, reset, register access, link state, statistics. That lets one caller, or one function
// slot, serve both kinds of adapter. If you change a parameter in one of such a pair, change it in
// the other as well.
VEK_STATUS _VekVarnVirtStartAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnVirtStopAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnVirtResetAdapter(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekVarnVirtInitHardware(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnVirtResetHandshake(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnVirtCheckForReset(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnVirtReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekVarnVirtWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
// Takes an index where the plain register calls take an offset. Both are uint32_t, so the compiler
// does not notice one given in place of the other.
VEK_STATUS _VekVarnVirtIndirectWrite(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value);
VEK_STATUS _VekVarnVirtIndirectRead(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value);
uint32_t _VekVarnVirtGetAdapterFamily(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnVirtSetInterrupts(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekVarnVirtInitializeOffloadCapabilities(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnVirtReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* address);
VEK_STATUS _VekVarnVirtGetLinkState(VEK_ADAPTER_HANDLE handle, void* record);
BOOLEAN _VekVarnVirtHasLinkChanged(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnVirtResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS* record);
VEK_STATUS _VekVarnVirtGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities);
uint32_t _VekVarnVirtGetMediaType(VEK_ADAPTER_HANDLE handle);
// Two flags, so one call can cover both directions. The queue test below has a single transmit
// flag instead, where FALSE means the receive side.
VEK_STATUS _VekVarnVirtUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);
VEK_STATUS _VekVarnVirtGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* buffer, uint32_t size);
BOOLEAN _VekVarnVirtIsQueueEnabled(VEK_ADAPTER_HANDLE handle, uint32_t queue, BOOLEAN transmit);
VEK_STATUS _VekVarnVirtSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekVarnVirtSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekVarnVirtSetCurrentTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekVarnVirtSetCurrentRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekVarnVirtSetTxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type);
VEK_STATUS _VekVarnVirtSetRxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type);
// The message is untyped and comes without a length. Sender and receiver must agree on its layout,
// and the caller's buffer must be large enough for the whole message in either direction.
VEK_STATUS _VekVarnSendVirtualFunctionMail(VEK_ADAPTER_HANDLE handle, void* message);
VEK_STATUS _VekVarnRcvVirtualFunctionMail(VEK_ADAPTER_HANDLE handle, void* message);

// Set-up.
void _VekVarnMapMsixTable(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device);
VEK_STATUS _VekVarnStoreFlashAddress(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device);
void _VekVarnSetDefaultLinkSettings(VEK_ADAPTER_STRUCTURE* adapter, VEK_LINK_SETTINGS* settings);
VEK_STATUS _VekVarnInitializeOffloadCapabilities(VEK_ADAPTER_HANDLE handle);
// The register pointer is volatile so that the compiler neither drops nor merges accesses to the
// device, and it points to bytes so that a register offset can be added as it stands: base +
// 0x11048 is the register at 0x11048. On a uint32_t pointer the same sum would land four times as
// far.
void _VekVarnMapRegisterSet(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device, volatile uint8_t** registers,
                            uint64_t* physical);
VEK_STATUS _VekVarnTestRegisterAccess(VEK_ADAPTER_HANDLE handle);

// Lifecycle.
VEK_STATUS _VekVarnInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                     uint32_t init_flags);
VEK_STATUS _VekVarnInitAdapterFunctions(VEK_ADAPTER_STRUCTURE* adapter, uint32_t init_flags);
VEK_STATUS _VekVarnReleaseAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnSetDriverLoaded(VEK_ADAPTER_HANDLE handle, uint8_t on);

// Registers.
VEK_STATUS _VekVarnReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
// The status comes back apart from the register value in these calls. A read thus needs no
// reserved value to report failure, but its caller has to look at the status before using what the
// pointer received.
VEK_STATUS _VekVarnWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
// Has the parameters of the memory-mapped read, as the write below has those of the mapped write,
// so I/O-port access can take the place of mapped access without a change in the callers.
VEK_STATUS _VekVarnReadMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekVarnWriteMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekVarnSetupPciCsrWindow(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekVarnIsPciCsrSupported(VEK_ADAPTER_HANDLE handle);
// Mode and flag are both uint32_t and stand side by side, so swapping them compiles without a
// warning.
VEK_STATUS _VekVarnSetIoMode(VEK_ADAPTER_HANDLE handle, uint32_t mode, uint32_t flag);
void* _VekVarnGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical);
uint32_t _VekVarnGetRegisterSetIoAddress(VEK_ADAPTER_HANDLE handle);

// Adapter queries.
VEK_STATUS _VekVarnReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* address);
uint32_t _VekVarnGetAdapterFamily(VEK_ADAPTER_HANDLE handle);
uint32_t _VekVarnGetAdapterMsiXInterruptMask(VEK_ADAPTER_HANDLE handle);
uint32_t _VekVarnGetMsixMemorySize(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnGetFlashOffset(VEK_ADAPTER_HANDLE handle, uint32_t* offset);
VEK_STATUS _VekVarnVfResetAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnCheckOverheating(VEK_ADAPTER_HANDLE handle, uint8_t* overheated);

// Flash (varn_flash.cpp).
VEK_STATUS _VekVarnSetupSerialFlashInterface(VEK_ADAPTER_STRUCTURE* adapter);
void _VekVarnSerialFlashEnableBitInterface(VEK_ADAPTER_STRUCTURE* adapter);
// Pairs with the enabling call above. Neither returns a status, so a caller cannot learn from them
// whether the switch took effect.
void _VekVarnSerialFlashDisableBitInterface(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekVarnMapAndIdFlash(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekVarnIdentifyFlashByHostIf(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekVarnUpdateFlopRegister(VEK_ADAPTER_STRUCTURE* adapter);
void _VekQ503InitFlashFunctions(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekVarnGetFlashAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical, void** mapped);
VEK_STATUS _VekVarnGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekVarnGetFlashChipId(VEK_ADAPTER_HANDLE handle, uint16_t* id);
VEK_STATUS _VekVarnGetFlashInfoStructure(VEK_ADAPTER_HANDLE handle, VEK_FLASH_INFO* info);
uint32_t _VekIVarnGetEepromFlashSize(VEK_ADAPTER_HANDLE handle);
uint32_t _VekQ503GetFlashProgrammingMode(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ352AcquireFlashOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN write_access);
// Ownership taken with one of these acquire calls has to be given back on the error paths too, or
// the next party that waits for the flash keeps waiting. Use the release of the same MAC family:
// the Q502 has a pair of its own.
VEK_STATUS _VekQ352ReleaseFlashOwnership(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ502AcquireFlashOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN write_access);
VEK_STATUS _VekQ502ReleaseFlashOwnership(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnEnableFlashWrites(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnDisableFlashWrites(VEK_ADAPTER_HANDLE handle);
// Takes a sector number, whereas the region erase below takes a start and a length. Passing an
// offset here would name a sector far beyond the one meant.
VEK_STATUS _VekVarnRegisterSetEraseSector(VEK_ADAPTER_HANDLE handle, uint32_t sector, BOOLEAN all);
VEK_STATUS _VekVarnRegisterSetEraseFlashImage(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnRegisterSetEraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t start, uint32_t length);
VEK_STATUS _VekVarnHostIfReadFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length, uint8_t* buffer,
                                       VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekVarnHostIfWriteFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length,
                                        const uint8_t* data, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekVarnHostIfReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekVarnHostIfReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekVarnHostIfReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekVarnHostIfWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekVarnHostIfWriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS _VekVarnHostIfWriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS _VekVarnHostIfReadFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* length,
                                        VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekVarnHostIfEraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length);
// Argument order differs from _VekVarnHostIfWriteFlashData: data, length, offset here against
// offset, length, data there. Length and offset are both uint32_t, so writing 0x100 bytes at
// 0x2000 with the two mixed up would still compile and would write 0x2000 bytes at 0x100.
VEK_STATUS _VekVarnHostIfWriteFlashRegion(VEK_ADAPTER_HANDLE handle, uint8_t* data, uint32_t length, uint32_t offset,
                                          VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekVarnForceAccessToFlashByRegisters(VEK_ADAPTER_HANDLE handle, uint32_t init_flags);

// Flash modules and firmware update (varn_flash_modules.cpp). A module's
// pointer offset is written as a 16-bit NVM word index.
VEK_STATUS _VekQ502GetFlashModulePointer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, void* word);
// The word pointer is untyped but receives 16 bits. Give it a uint16_t: in a uint32_t the other
// two bytes would keep what they held before. A word index becomes a byte offset by doubling, so
// 0x100 stands for byte 0x200, and the highest index, 0xFFFF, for byte 0x1FFFE.
VEK_STATUS _VekQ503GetFlashModulePointer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, void* word);
BOOLEAN _VekQ502IsFlashModuleSupported(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
BOOLEAN _VekQ503IsFlashModuleSupported(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
BOOLEAN _VekQ504IsFlashModuleSupported(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
VEK_STATUS _VekQ502GetFlashModuleOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* offset);
VEK_STATUS _VekQ503GetFlashModuleOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* offset);
VEK_STATUS _VekQ502GetFlashModuleSize(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* size);
VEK_STATUS _VekQ503GetFlashModuleSize(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* size);
// Works on an image in memory, so image_size is the one bound on where a pointer read from that
// image may lead. Offsets found in the image have to be checked against it before they are
// followed.
VEK_STATUS _VekQ502GetFlashModuleSizeFromBuffer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image,
                                                uint32_t image_size, uint32_t* size);
VEK_STATUS _VekQ503GetFlashModuleSizeFromBuffer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image,
                                                uint32_t image_size, uint32_t* size);
BOOLEAN _VekVarnIsFlashModuleSigned(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
VEK_STATUS _VekQ502GetFlashVerifyStartOffset(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                             uint32_t* start_offset);
// The module here is a plain uint32_t and not a VEK_FLASH_MODULE as in the neighbouring calls, so
// the compiler does not check that a value of the right kind is passed.
VEK_STATUS _VekQ502GetModuleFromComboImage(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t* image,
                                           uint32_t image_size, uint8_t** start, uint32_t* size);
VEK_STATUS _VekQ503GetModuleFromComboImage(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t* image,
                                           uint32_t image_size, uint8_t** start, uint32_t* size);
VEK_STATUS _VekQ502ReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                   uint8_t* buffer, uint32_t length);
VEK_STATUS _VekQ503ReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                   uint8_t* buffer, uint32_t length);
VEK_STATUS _VekQ502WriteFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* data,
                                    uint32_t length);
VEK_STATUS _VekQ503WriteFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* data,
                                    uint32_t length);
VEK_STATUS _VekQ502UpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                     uint8_t* data, uint32_t length);
VEK_STATUS _VekQ503UpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                     uint8_t* data, uint32_t length);
// Turns the driver's module number into the byte the host interface uses. Go through it instead of
// casting the enumeration, whose values need not match those codes.
uint8_t _VekVarnGetHostIfModuleCode(VEK_FLASH_MODULE module);
VEK_STATUS _VekVarnAuthenticateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
uint8_t _VekVarnReadUpdateBehavior(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ502WriteProtectedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                              uint32_t flags, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ503WriteProtectedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                              uint32_t flags, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ503WriteProtectedFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                            VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ502WriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                           VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ503WriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                           VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ503PrepareDebugImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length);
VEK_STATUS _VekQ503DebugWriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                        VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ503DebugVerifyFlash(VEK_ADAPTER_HANDLE handle, uint32_t skip, uint8_t* image, uint32_t image_size,
                                    uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ503ValidateImageForUpdate(VEK_ADAPTER_HANDLE handle, uint32_t flags, uint8_t* image, uint32_t size);
VEK_STATUS _VekVarnGetFirmwareRecoveryMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode);
// No buffer length is passed. The module's version texts take up to VARN_VERSION_TEXT_BYTES, which
// is 63 characters and the terminator, so give it a buffer of at least 64 bytes.
VEK_STATUS _VekQ503GetFirmwareVersion(VEK_ADAPTER_HANDLE handle, char* text);
VEK_STATUS _VekQ502ReloadPhyImage(VEK_ADAPTER_HANDLE handle);

// Queues.
uint32_t _VekVarnGetTxQueueCount(VEK_ADAPTER_HANDLE handle);
uint32_t _VekVarnGetRxQueueCount(VEK_ADAPTER_HANDLE handle);
uint32_t _VekVarnGetCurrentTxQueue(VEK_ADAPTER_HANDLE handle);
uint32_t _VekVarnGetCurrentRxQueue(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnFreeTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, VEK_VARN_TX_CONTROL* queue);
VEK_STATUS _VekVarnFreeTransmitResources(VEK_ADAPTER_HANDLE handle);
// Names the queue by number, while the transmit counterpart above takes a pointer to the queue's
// record. A loop copied from one side to the other has to be adapted.
VEK_STATUS _VekVarnFreeReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekVarnFreeReceiveResources(VEK_ADAPTER_HANDLE handle);

// NVM words.
VEK_STATUS _VekVarnGetEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekVarnReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value);
VEK_STATUS _VekVarnWriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t value);
// First and count are in 16-bit words, not bytes. Their sum can wrap in 32 bits: 0xFFFFFFFF + 2 is
// 1 and would pass a plain test against the size. Compare count with the size minus first, after
// checking first itself.
VEK_STATUS _VekVarnReadEepromBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t first, uint32_t count, uint16_t* values);
VEK_STATUS _VekVarnWriteEepromBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t first, uint32_t count, uint16_t* values);
// Has to run after the last change to words the checksum covers. Run earlier, it would store a sum
// over the old contents, and a later validation would fail.
VEK_STATUS _VekVarnUpdateEepromChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnValidateEepromChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnCalculateEepromChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum);
BOOLEAN _VekVarnIsEepromValid(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnManuallyDetectEeprom(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnCalculateEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* size_word);
VEK_STATUS _VekVarnUpdateEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t use_image,
                                        BOOLEAN* changed);
VEK_STATUS _VekVarnVerifyEepromSizeWord(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekVarnIsLanFunctionSwapped(VEK_ADAPTER_HANDLE handle);
uint32_t _VekVarnGetLanPort(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnGetEepromVersion(VEK_ADAPTER_HANDLE handle, void* text);
// The id is 32 bits wide and NVM words have 16, so it spans two words. A write interrupted between
// them would leave half of the old id beside half of the new one.
VEK_STATUS _VekVarnReadETrackId(VEK_ADAPTER_HANDLE handle, uint32_t* etrack_id);
VEK_STATUS _VekVarnWriteETrackId(VEK_ADAPTER_HANDLE handle, uint32_t etrack_id);
// Takes no adapter handle, so the answer cannot depend on which adapter or MAC code is in use.
VEK_STATUS _VekVarnGetOriginalETrackIdOffset(uint32_t* offset);
uint32_t _VekVarnGetAsfEepromSupport(VEK_ADAPTER_HANDLE handle, uint32_t first, uint32_t second);
BOOLEAN _VekVarnIsEepromWordPointer(VEK_ADAPTER_HANDLE handle, uint32_t word);

// NVM images, MAC addresses in NVM sections and manageability CRCs.
VEK_STATUS _VekVarnGetMacAddressWordOffset(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                           uint32_t* offset);
// The image sizes in this group count 16-bit words, while the flash calls above take a uint8_t
// image and its length. For the same data the word count is half the byte count: 0x20000 bytes are
// 0x10000 words. Passing the byte count here would allow reads to twice the image's length.
VEK_STATUS _VekVarnReadMacAddressFromSection(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                             uint8_t* address);
VEK_STATUS _VekVarnWriteMacAddressToSection(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                            uint8_t* address);
VEK_STATUS _VekVarnReadMacAddressFromEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* address);
VEK_STATUS _VekIVarnReadMacAddressByIndex(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* address, uint32_t port);
VEK_STATUS _VekVarnWriteMacAddressToEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* address);
VEK_STATUS _VekVarnPreserveImageWords(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words);
VEK_STATUS _VekVarnPreserveSharedEepromWords(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words);
VEK_STATUS _VekVarnWriteEepromImageToBuffer(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                            BOOLEAN keep, uint16_t* buffer, uint32_t buffer_words);
// Keep and skip_shared_words are neighbouring BOOLEANs, so swapped arguments go unnoticed.
// _VekVarnWriteEepromImage has the same list without the second one.
VEK_STATUS _VekVarnWriteSharedEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                          BOOLEAN keep, BOOLEAN skip_shared_words, uint16_t* previous);
VEK_STATUS _VekVarnWriteEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, BOOLEAN keep,
                                    uint16_t* previous);
// The count goes in by pointer because merging can change how many blocks there are. Use the value
// it holds after the call, not an earlier copy, when handing the blocks on.
VEK_STATUS _VekVarnMergeProtectedBlocks(VEK_ADAPTER_HANDLE handle, varn_protected_block* blocks, uint32_t* count,
                                        uint16_t* image, uint32_t image_words);
// Takes the blocks as void*, though the merge above works on varn_protected_block records. The
// compiler therefore accepts any pointer, and block_count must be a number of records, not of
// bytes.
VEK_STATUS _VekVarnWriteEepromImageKeepConfig(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                              BOOLEAN write_afterwards, uint16_t* current, uint32_t selector,
                                              void* blocks, uint32_t block_count);
VEK_STATUS _VekVarnGetSectionCrc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                 uint32_t pointer_word, uint8_t* crc, uint16_t* section);
// The update flag decides whether the call just compares the CRC or also stores a new one. With it
// set, treat the image as changed and compute whatever depends on its contents afterwards.
VEK_STATUS _VekVarnEvaluateFirmwareSectionCrc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                              uint32_t pointer_word, BOOLEAN update);
VEK_STATUS _VekVarnEvaluateEepromManageabilityCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                                   BOOLEAN update);

// Link modes, link state and PHY queries.
VEK_STATUS _VekVarnIdentifyPhy(VEK_ADAPTER_HANDLE handle);
uint32_t _VekVarnGetLinkMode(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnSetLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t code);
VEK_STATUS _VekVarnGetSupportedLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t* modes, uint32_t* count);
VEK_STATUS _VekVarnGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* settings);
VEK_STATUS _VekVarnGetLinkState(VEK_ADAPTER_HANDLE handle, void* record);
BOOLEAN _VekVarnHasLinkChanged(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities);
VEK_STATUS _VekVarnGetPhyId(VEK_ADAPTER_HANDLE handle, uint32_t* identifier);
uint32_t _VekVarnGetPhyAddress(VEK_ADAPTER_HANDLE handle);
// An MDIO port address has 5 bits, so just 0 to 31 can address a PHY even though the parameter is
// 32 bits wide.
VEK_STATUS _VekVarnSetPhyAddress(VEK_ADAPTER_HANDLE handle, uint32_t address);
uint32_t _VekVarnGetMediaType(VEK_ADAPTER_HANDLE handle);
uint32_t _VekVarnGetSfpType(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnGetSupportedPhysicalLayerType(VEK_ADAPTER_HANDLE handle, uint64_t* layers);
VEK_STATUS _VekVarnGetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t* value);
// The value has 32 bits, but a pause frame carries its time in 16, so anything above 0xFFFF cannot
// reach the wire whole.
VEK_STATUS _VekVarnSetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t value);

// Loopback places and the analog registers.
VEK_STATUS _VekVarnGetLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode);
VEK_STATUS _VekVarnSetLoopbackMode(VEK_ADAPTER_HANDLE handle, const VEK_LINK_SETTINGS* settings);
VEK_STATUS _VekVarnApplyLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
// Give it the mode that was applied. Each loopback place is set up in its own way, so reverting a
// different one could leave the first in force.
VEK_STATUS _VekVarnRevertLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
VEK_STATUS _VekVarnReadI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t* value);
VEK_STATUS _VekVarnWriteI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t value);
VEK_STATUS _VekVarnReadI2CByte(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t device_address, uint8_t* value);
// Offset, device address and value are all uint8_t, so two of them swapped compile and write the
// wrong byte to the wrong place.
VEK_STATUS _VekVarnWriteI2CByte(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t device_address, uint8_t value);
VEK_STATUS _VekVarnReadI2CCombined(VEK_ADAPTER_HANDLE handle, uint16_t reg, uint16_t* value, uint8_t device_address);
// Here the device address comes last, after the value, unlike in the byte calls above. Arguments
// in the byte order still compile: register, 0xA0, 0x1234 would send the value 0x00A0 to device
// 0x34, because 0x1234 is cut to 8 bits.
VEK_STATUS _VekVarnWriteI2CCombined(VEK_ADAPTER_HANDLE handle, uint16_t reg, uint16_t value, uint8_t device_address);
VEK_STATUS _VekVarnReadAnalogReg8Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, uint8_t* value);
VEK_STATUS _VekVarnWriteAnalogReg8Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, uint8_t value);

// Link reset, stop, PHY registers and the LED.
VEK_STATUS _VekVarnResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS* result);
VEK_STATUS _VekVarnStopAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnSetLineLoopback(VEK_ADAPTER_HANDLE handle, BOOLEAN on);
VEK_STATUS _VekVarnResetPhy(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnResetAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnReadPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value);
VEK_STATUS _VekVarnWritePhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value);
// The Ex calls name a device within the PHY as well as a register, as MDIO clause 45 addressing
// needs. Register numbers repeat from device to device, so the register alone does not identify
// what is read.
VEK_STATUS _VekVarnReadPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t* value);
VEK_STATUS _VekVarnWritePhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t value);
VEK_STATUS _VekVarnGetPhyFwVersion(VEK_ADAPTER_HANDLE handle, uint16_t* version);
VEK_STATUS _VekVarnToggleAdapterLed(VEK_ADAPTER_HANDLE handle, BOOLEAN on);
// The two times have different units: 10 seconds at 500 ms make 10 * 1000 / 500 = 20 intervals.
// The conversion overflows 32 bits above 4294967 seconds, and an interval of 0 cannot be divided
// by.
VEK_STATUS _VekVarnBlinkAdapterLed(VEK_ADAPTER_HANDLE handle, uint32_t seconds, uint32_t interval_ms);

// Bypass controller.
BOOLEAN _VekVarnHasBypass(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnGetBypassMode(VEK_ADAPTER_HANDLE handle, uint32_t type, uint32_t* mode);
VEK_STATUS _VekVarnSetBypassMode(VEK_ADAPTER_HANDLE handle, uint32_t type, uint32_t mode);
VEK_STATUS _VekVarnSetBypassWatchdogTimer(VEK_ADAPTER_HANDLE handle, uint32_t timeout);
// The timeout and the switch are separate calls. Set the timeout first, so that the watchdog does
// not start with whatever value was left from before.
VEK_STATUS _VekVarnEnableBypassWatchdogTimer(VEK_ADAPTER_HANDLE handle, BOOLEAN on);
VEK_STATUS _VekVarnGetBypassWatchdogSettings(VEK_ADAPTER_HANDLE handle, uint8_t* enabled, uint32_t* timeout);
VEK_STATUS _VekVarnClearBypassLog(VEK_ADAPTER_HANDLE handle);

// Sideband registers of the Q503EM parts (handle, address, target, value).
VEK_STATUS _VekVarnReadSBNexaRegister32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t target, uint32_t* value);
VEK_STATUS _VekVarnWriteSBNexaRegister32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t target, uint32_t value);

// Statistics.
VEK_STATUS _VekVarnGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* buffer, uint32_t length);
// Same parameters as the general call above, so the Q351 version can take its place. The whole
// block needs a length of 200 * 8 = 1600 bytes.
VEK_STATUS _VekVarnQ351GetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* buffer, uint32_t length);
// Zeroing the totals alone would not be enough for a clean start: counts still waiting in the
// clear-on-read registers would be added at the next update.
VEK_STATUS _VekVarnClearAdapterStatistics(VEK_ADAPTER_HANDLE handle);

// Time synchronisation (MAC codes above Q351). Adjustments and errors are
// signed 64-bit values handed over as their low and high words.
// Time stamping on or off (the settings first set to their defaults when
// asked): 0xC86A2026 on the Q351.
VEK_STATUS _VekVarnSetDefaultTimesyncSettings(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnConfigureTimesync(VEK_ADAPTER_HANDLE handle, BOOLEAN defaults, BOOLEAN on);
VEK_STATUS _VekVarnTimesyncGetSystemTime(VEK_ADAPTER_HANDLE handle, uint64_t* time);
VEK_STATUS _VekVarnTimesyncGetTxPacketTimestamp(VEK_ADAPTER_HANDLE handle, uint64_t* timestamp);
VEK_STATUS _VekVarnTimesyncGetRxPacketTimestamp(VEK_ADAPTER_HANDLE handle, uint64_t* timestamp);
VEK_STATUS _VekVarnTimesyncClearTxPacketTimestamp(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnTimesyncClearRxPacketTimestamp(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnTimesyncGetRxTimestampSequenceId(VEK_ADAPTER_HANDLE handle, uint16_t* sequence_id);
VEK_STATUS _VekVarnCheckValidTimeStamp(VEK_ADAPTER_HANDLE handle);
// The low word comes first. An adjustment of -1000 is passed as low 0xFFFFFC18 and high
// 0xFFFFFFFF. To join them, widen high to 64 bits before shifting it by 32, since shifting a
// 32-bit value that far is undefined; then read the result as signed.
VEK_STATUS _VekVarnTimesyncWriteTimeAdjustment(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high);
VEK_STATUS _VekVarnTimesyncAdjustForClockRateError(VEK_ADAPTER_HANDLE handle, uint32_t interval_low,
                                                   uint32_t interval_high, uint32_t error_low, uint32_t error_high);
VEK_STATUS _VekVarnTimesyncSetupSystemTimer(VEK_ADAPTER_HANDLE handle, VEK_SCALED_VALUE period);
// Takes the time as one 64-bit value, so the low and high split of the adjustment calls must not
// be applied here.
VEK_STATUS _VekVarnWriteSystemTime(VEK_ADAPTER_HANDLE handle, uint64_t time);

// Feature configuration and immediate fields of the Q503EM_a NVM (records of
// four bytes: id high, id low, value high, value low), the external flash
// PHY's flash over its NVR interface, PHY ownership, firmware status and
// version, and the thermal and PHY-reset queries.
VEK_STATUS _VekVarnReadNvmConfig(VEK_ADAPTER_HANDLE handle, uint8_t* records, uint32_t* count);
// In a record the high byte comes first: id 0x0102 with value 0x0304 is stored as 01 02 03 04.
// Build the numbers from the single bytes; a uint16_t read on a little-endian machine would give
// 0x0201. A buffer for n records needs 4 * n bytes.
VEK_STATUS _VekVarnReadNvmConfigFromBuffer(VEK_ADAPTER_HANDLE handle, const uint16_t* image, uint32_t image_words,
                                           uint8_t* records, uint32_t* count);
VEK_STATUS _VekVarnWriteNvmConfigToBuffer(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                          const uint8_t* records, uint32_t count);
VEK_STATUS _VekVarnPreserveFeatureConfig(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words);
VEK_STATUS _VekVarnReadNvmFeatureConfig(VEK_ADAPTER_HANDLE handle, uint32_t selector, uint8_t* buffer,
                                        uint16_t buffer_size, uint16_t* size);
VEK_STATUS _VekVarnWriteNvmConfiguration(VEK_ADAPTER_HANDLE handle, const uint8_t* buffer, uint32_t length,
                                         uint8_t kind);
// The length has 16 bits here but 32 in _VekVarnWriteNvmConfiguration. A larger length is cut
// without notice on the way in: 65540 arrives as 4. Check it before the call.
VEK_STATUS _VekVarnWriteNvmFeatureConfig(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint16_t length, uint16_t unused);
VEK_STATUS _VekVarnWriteNvmImmediateFields(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint16_t length,
                                           uint16_t unused);
VEK_STATUS _VekVarnWriteImmediateField(VEK_ADAPTER_HANDLE handle, uint16_t id, uint16_t value, uint16_t* image,
                                       uint32_t image_words);
VEK_STATUS _VekVarnReadAquantiaPhyFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t length,
                                             VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekVarnWriteAquantiaPhyFlashPage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                             uint32_t position);
VEK_STATUS _VekVarnAcquirePhyInterfaceOwnership(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnReleasePhyInterfaceOwnership(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnAcquirePhyFlashOwnership(VEK_ADAPTER_HANDLE handle);
// Ownership of the PHY's flash and of the PHY interface are two separate things, each with its own
// acquire and release. Give back the one that was taken, on failure as well.
VEK_STATUS _VekVarnReleasePhyFlashOwnership(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ503GetFirmwareStatus(VEK_ADAPTER_HANDLE handle, uint32_t* firmware_status);
VEK_STATUS _VekVarnGetFirmwareVersion(VEK_ADAPTER_HANDLE handle, char* text);
// Has the parameters of _VekVarnCheckOverheating, so either can serve the same caller, chosen by
// the part.
VEK_STATUS _VekQ503EmTCheckOverheating(VEK_ADAPTER_HANDLE handle, uint8_t* overheated);
// Ask this before _VekVarnResetPhy: while a reset is blocked, the PHY must be left alone.
BOOLEAN _VekVarnCheckIfPhyResetIsBlocked(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekVarnReadThermalData(VEK_ADAPTER_HANDLE handle, void* thermal);

}  // extern "C"

// The halves of a 64-bit address.
inline uint32_t VarnHigh(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
// The cast keeps the lower 32 bits, as unsigned conversion does, so no mask is needed. For
// 0x123456000 this gives 0x23456000 and VarnHigh gives 0x1; both halves are needed to write a
// 64-bit address into two 32-bit registers.
inline uint32_t VarnLow(uint64_t value) { return static_cast<uint32_t>(value); }

// ---- What the slot rows are chosen by ----------------------------------------------------
// After the C declarations: the rows and their facts are C++.
#include "vek_slot_rows.h"

namespace varn {

// The facts of one fill, taken once when the filler starts: the MAC code,
// the open flags and the few states of the adapter and the platform the
// rows look at.
struct SlotFacts {
    uint32_t code;
    uint32_t flags;
    // Needed beside the code because adapters with the same MAC code can differ in what is
    // attached to it.
    uint16_t device;           // the device ID: external PHYs and thermal sensors
    bool revision0;            // the part is of revision 0
    bool vf_device;            // the device ID is a virtual function's
    bool bypass;               // the first function of a bypass adapter
    bool base_driver;          // registers and flash through the base driver
    bool driverless_unmapped;  // driverless, with no mapping to user space
    bool base_connection;      // a base driver connection is open
};
using SlotRow = vek_slot_rows::Row<SlotFacts>;

// What the Q503 family's rows for a flash its firmware serves are chosen
// by: the code and the flash programming mode.
struct FirmwareFlashFacts {
    // SlotRow is bound to SlotFacts, so rows chosen by these facts need a Row type of their own,
    // and tests written for SlotFacts do not accept them.
    uint32_t code;
    bool debug_path;  // the flash is reached around the firmware (not direct, not a Q503EM_a)
    bool corrupt;     // the firmware is corrupt: 8-bit access through the mapped window
};

using vek_slot_rows::If;
using vek_slot_rows::Is;
using vek_slot_rows::Unless;

// Code tests several layers' rows share.
inline bool IsQ351(const SlotFacts& f) { return f.code == VEK_MAC_VARN_Q351; }
inline bool IsQ352(const SlotFacts& f) { return f.code == VEK_MAC_VARN_Q352; }
inline bool IsQ502(const SlotFacts& f) { return f.code == VEK_MAC_VARN_Q502; }
// Relies on the numeric order of the MAC codes. A new code with a higher number passes this test
// without being named anywhere, so check the Above tests whenever a code is added.
inline bool AboveQ351(const SlotFacts& f) { return f.code > VEK_MAC_VARN_Q351; }
inline bool AboveQ352(const SlotFacts& f) { return f.code > VEK_MAC_VARN_Q352; }
// The comparison is strict. With the code equal to VEK_MAC_VARN_Q502 this is false and IsQ502 is
// true, so a row meant for the Q502 and later parts needs both tests.
inline bool AboveQ502(const SlotFacts& f) { return f.code > VEK_MAC_VARN_Q502; }
// Wraps a plain field so that it has the same form as the code tests, a function from the facts to
// bool, and can be used where they are.
inline bool BaseDriver(const SlotFacts& f) { return f.base_driver; }
inline bool AroundTheFirmware(const FirmwareFlashFacts& f) { return f.debug_path; }

}  // namespace varn

// Each layer's rows, in the file of the functions they install; the slot
// filler runs them after its own.
void _VekVarnFillFlashSlots(VEK_ADAPTER_HANDLE handle, const varn::SlotFacts& facts);
// Declared outside the extern "C" block, so these fillers have C++ linkage and their definitions
// must match the facts type exactly. Since they run after the filler's own rows, a slot that both
// of them set ends up with the layer's function; changing the order would change which one wins.
void _VekVarnFillModuleSlots(VEK_ADAPTER_HANDLE handle, const varn::SlotFacts& facts);
// The module rows of a Q503-family flash its firmware serves.
void _VekQ503FillModuleSlots(VEK_ADAPTER_HANDLE handle, const varn::FirmwareFlashFacts& facts);
