// Module 0, the gigabit family: what all its files share: the MAC codes,
// status codes and open flags, the private adapter block with pelk_hw at its
// head, the module entry, opening and the operation slots, and the register
// paths. Each area has its header beside this one (hapt_device.h firmware,
// start, resets and capabilities; hapt_nvm.h; hapt_flash.h; hapt_link.h link
// and PHY; hapt_txrx.h; hapt_offload.h; hapt_virt.h), so that a file
// includes what it uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/pelk_type.h"
#include "vek_branding.h"
#include "vek_families.h"
#include "vek_device.h"

constexpr bool VekHaptIsHubLan(uint32_t code) { return code >= VEK_MAC_HAPT_SOV8 && code <= VEK_MAC_HAPT_HOB_GEN5; }
// The parts with IEEE 1588 timestamp units.
constexpr bool VekHaptHasTimesync(uint32_t code) {
    return code == VEK_MAC_HAPT_Q314 || code == VEK_MAC_HAPT_SOV10 || code == VEK_MAC_HAPT_Q316 ||
           code > VEK_MAC_HAPT_Q316_VF;
}

#define VEK_HAPT_VENDOR_ID 0x8086u
#define VEK_HAPT_REGISTER_SET_SIZE 0x20000u
#define VEK_HAPT_LAST_REGISTER 0x1FFFFu
#define VEK_HAPT_STATISTICS_COUNT 84
// The family statistics block: the accumulated counters, 672 bytes, that
// GetAdapterStatistics copies out.
typedef uint64_t VEK_HAPT_STATISTICS[VEK_HAPT_STATISTICS_COUNT];

// Status codes of the module.
#define VEK_INVALID_MAC_REGISTER 0xC86A2006u
#define VEK_HARDWARE_FAILURE 0xC86A2019u
#define VEK_CANNOT_ACCESS_REGISTERS 0xC86A2054u
#define VEK_SFP_EEPROM_ACCESS_FAILED 0xC86A100Au
#define VEK_ADAPTER_INITIALIZATION_FAILED 0xC86A2002u
#define VEK_PCI_DEVICE_IN_D3 0xC86A4011u
#define VEK_OTP_ACCESS_FAILED 0xC86A1009u
#define VEK_HOST_INTERFACE_COMMAND_FAILURE 0xC86A201Cu
#define VEK_PHY_MODE_NOT_SUPPORTED 0xC86A100Du
#define VEK_EEPROM_SIZE_WRITE_FAILED 0xC86A201Du
#define VEK_CANNOT_MERGE_EEPROM_IMAGES 0xC86A2037u
#define VEK_REGISTER_TEST_FAILED 0xC86A202Fu
#define VEK_NO_TIMESTAMP_FOUND 0xC86A2030u

// InitFlags bits as the module reads them.
#define VEK_HAPT_FLAG_CSR_WINDOW 0x00000002u
#define VEK_HAPT_FLAG_IO_PORTS 0x00000004u
#define VEK_HAPT_FLAG_FLASH_IO 0x00000200u
#define VEK_HAPT_FLAG_BASE_DRIVER 0x00002000u
#define VEK_HAPT_FLAG_BASE_DRIVER_WHEN_BOUND 0x00004000u
#define VEK_HAPT_FLAG_ENABLE_PCI_DEVICE 0x08000000u
#define VEK_HAPT_FLAG_UNLOAD_DRIVER 0x10000000u
#define VEK_HAPT_FLAG_NVM 0x20000000u
#define VEK_HAPT_FLAG_FLASH 0x40000000u
#define VEK_HAPT_FLAG_TXRX 0x80000000u

// One record per transmit queue: the descriptor ring in DMA memory, where the
// next transmit goes, the queue's head and tail registers, the head
// write-back area (codes 60 and above) and, per descriptor, the index of the
// pool buffer it points at (-1: none).
struct VEK_HAPT_TX_CONTROL {
    uint64_t RingPhysical;
    void* Ring;
    uint32_t DescriptorCount;
    uint32_t NextToUse;
    uint32_t FreeCount;
    uint32_t HeadRegister;
    uint32_t TailRegister;
    uint64_t HeadWritebackPhysical;
    uint32_t* HeadWriteback;
    uint32_t DescriptorType;
    uint32_t* PoolIndices;
};

// One record per receive queue: the ring, a heap copy of each descriptor's
// last write-back, and one DMA buffer per descriptor.
struct VEK_HAPT_RX_CONTROL {
    uint64_t RingPhysical;
    void* Ring;
    uint8_t* RingShadow;
    uint32_t DescriptorCount;
    uint32_t NextToCheck;
    uint32_t LastCount;
    uint64_t* BufferPhysical;
    void** Buffers;
    uint32_t BufferCount;
    uint32_t HeadRegister;
    uint32_t TailRegister;
    uint32_t DescriptorType;
};

// The module's private block of an open adapter, the shared code's hardware
// structure at its head so that both work on the same structure.
struct VEK_HAPT_ADAPTER_INTERFACE {
    pelk_hw hw;
    uint32_t TxQueueCount;
    uint32_t RxQueueCount;
    uint32_t CurrentTxQueue;
    uint32_t CurrentRxQueue;
    VEK_HAPT_TX_CONTROL* TxQueueControl;
    VEK_HAPT_RX_CONTROL* RxQueueControl;
    uint32_t LoopbackMode;
    BOOLEAN FlashSizeKnown;
    // The Q401 class: this adapter holds the NVM semaphore for a flash write.
    BOOLEAN FlashSemaphoreHeld;
    VEK_HAPT_STATISTICS Statistics;
};

#define VEK_MODULE0_LOOKUP_ROWS 209u

extern "C" {

// The branding texts of the gigabit devices, the default row last.
extern const VEK_ADAPTER_LOOKUP_ENTRY Global_Module0AdapterLookupTable[VEK_MODULE0_LOOKUP_ROWS];

// Module entry and MAC type.
VEK_HAPT_MAC_TYPE _VekHaptGetMacIdFromPci(const PCI_DEVICE* image, pelk_hw* hw);
BOOLEAN _VekHaptIsDeviceSupported(const PCI_DEVICE* image);
BOOLEAN _VekHaptSetAdapterMacType(VEK_ADAPTER_STRUCTURE* adapter);

// Opening, releasing and the operation slots.
VEK_STATUS _VekHaptInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                     uint32_t init_flags);
// The private block of an opening adapter, zeroed, and the adapter's MAC
// code: 0xC86A2013 without the block, 0xC86A2002 (the block kept) when the
// device is no gigabit device.
VEK_STATUS _VekHaptPrepareAdapterInterface(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekHaptReleaseAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t flags);
VEK_STATUS _VekHaptVirtInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                         uint32_t init_flags);

// MAC and PHY registers.
uint32_t _VekHaptTranslateRegisterQ303(uint32_t offset);
VEK_STATUS _VekHaptReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekHaptWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekHaptReadMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekHaptWriteMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekHaptTestRegisterAccess(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekHaptTestRegisterPortIoAccess(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekHaptReadPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value);
VEK_STATUS _VekHaptWritePhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value);
VEK_STATUS _VekHaptReadI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t* value);
VEK_STATUS _VekHaptWriteI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t value);
void _VekHaptInitPhyParamsIfNeeded(VEK_ADAPTER_HANDLE handle);

}  // extern "C"

// The private block of an open adapter, and its shared-code structure.
inline VEK_HAPT_ADAPTER_INTERFACE* VekHaptInterface(VEK_ADAPTER_STRUCTURE* adapter) {
    return static_cast<VEK_HAPT_ADAPTER_INTERFACE*>(adapter->FamilyPrivate);
}
inline pelk_hw* VekHaptHw(VEK_ADAPTER_STRUCTURE* adapter) {
    return adapter->FamilyPrivate != nullptr ? &VekHaptInterface(adapter)->hw : nullptr;
}

// A device register through the adapter's register slots; a failed read
// gives 0.
inline uint32_t VekHaptReadRegister(VEK_ADAPTER_STRUCTURE* adapter, uint32_t offset) {
    uint32_t value = 0;
    VekReadMacRegister32(adapter, offset, &value);
    return value;
}
inline void VekHaptWriteRegister(VEK_ADAPTER_STRUCTURE* adapter, uint32_t offset, uint32_t value) {
    VekWriteMacRegister32(adapter, offset, value);
}

// Bits of a register set and cleared in one read-modify-write.
inline void VekHaptChangeRegister(VEK_ADAPTER_STRUCTURE* adapter, uint32_t offset, uint32_t set, uint32_t clear) {
    VekHaptWriteRegister(adapter, offset, (VekHaptReadRegister(adapter, offset) & ~clear) | set);
}

// Adds debug-print bits (register writes, the shared code's messages) for
// the length of one step, when the `required` bits are set.
class VekHaptTraceScope {
public:
    VekHaptTraceScope(VEK_DEBUG_PRINT_MASK required, VEK_DEBUG_PRINT_MASK added) : required_(required) {
        VekPushDebugPrintMask(required, added, &level_, TRUE);
    }
    ~VekHaptTraceScope() {
        if (level_ != kNotPushed) VekPopDebugPrintMask(required_, level_);
    }
    VekHaptTraceScope(const VekHaptTraceScope&) = delete;
    VekHaptTraceScope& operator=(const VekHaptTraceScope&) = delete;

private:
    static constexpr uint32_t kNotPushed = 0xFFFFFFFFu;
    VEK_DEBUG_PRINT_MASK required_;
    uint32_t level_ = kNotPushed;
};

// Registers, trace masks and helpers that several of the module's files use; each file names the ones it uses.
namespace hapt {

constexpr uint32_t CTRL = 0x0000;
constexpr uint32_t CTRL_EXT = 0x0018;
constexpr uint32_t STATUS = 0x0008;
constexpr uint32_t EECD = 0x0010;
constexpr uint32_t FLA = 0x001C;
constexpr uint32_t FLOP = 0x103C;
constexpr uint32_t DTX_CTRL = 0x0034;
constexpr uint32_t MRQC = 0x5818;
constexpr uint32_t PBA = 0x1000;
constexpr uint32_t PCS_LCTL = 0x4208;
constexpr uint32_t RAH0 = 0x5404;
constexpr uint32_t RAH_VALID = 1u << 31;
constexpr uint32_t RCTL = 0x0100;
constexpr uint32_t RXCSUM = 0x5000;
constexpr uint32_t RXPBS = 0x2404;
constexpr uint32_t SCTL = 0x0024;
constexpr uint32_t TCTL = 0x0400;
constexpr uint32_t TXPBS = 0x3404;
constexpr uint32_t VMOLR = 0x5AD0;
constexpr uint32_t kCtrlExtRegister = 0x0018;
constexpr uint32_t kStatusRegister = 0x0008;
constexpr uint32_t kEecdRegister = 0x0010;
constexpr uint32_t kHostInterfaceControl = 0x8F00;
constexpr uint32_t kCtrlIlos = 0x80;
constexpr uint32_t kCtrlSetLinkUp = 0x40;
constexpr uint32_t kCtrlSpeedBits = 0x300;
constexpr uint32_t kRctlLoopbackBits = 0xC0;
constexpr uint32_t kStatusLinkUp = 1u << 1;
constexpr uint32_t kQueueEnable = 1u << 25;
constexpr uint32_t kVmolrBits = 0x59010000;
constexpr uint32_t kFlagTxRx = 0x80000000;
constexpr uint32_t kEecdFlashWriteBits = 3u << 4;
constexpr uint32_t kFlaErase = 1u << 31;
constexpr uint16_t kChecksumWord = 0x3F;
constexpr uint16_t kSizeWord = 0x12;
constexpr uint32_t kTypeFlash = 2;
constexpr uint32_t kTypeSpi = 1;
constexpr uint32_t kSectorBytes = 4096;
constexpr uint32_t kModeNoFlash = 2;
constexpr uint32_t kModeProtected = 0;
constexpr uint32_t kNoFlashProgrammingMode = 2;
constexpr uint32_t kLeaveLoopbackAlone = 0xFFFF;
constexpr uint32_t kLinkSettingsSize = 36;
constexpr uint32_t kMethodHeadTail = 2;
constexpr uint32_t kMethodHeadWriteback = 4;
constexpr uint32_t kMsixWindowSize = 0x4000;
constexpr uint32_t kReceiveWaitMs = 1;
constexpr uint32_t kStatisticsBytes = VEK_HAPT_STATISTICS_COUNT * sizeof(uint64_t);
constexpr uint32_t kWordFreeAreaPointer = 0x40;
constexpr uint32_t kWordFreeAreaSize = 0x41;
constexpr uint32_t kVersionTextSize = 64;
constexpr VEK_DEBUG_PRINT_MASK kAllocationTrace = 0x200000;
constexpr VEK_DEBUG_PRINT_MASK kDescriptorTrace = 0x20;
constexpr VEK_DEBUG_PRINT_MASK kDiagnosticLinkTrace = 0x101000;
constexpr VEK_DEBUG_PRINT_MASK kEepromTrace = 0x40000;
constexpr VEK_DEBUG_PRINT_MASK kEntryTrace = 0x10000;
constexpr VEK_DEBUG_PRINT_MASK kFeatureTrace = 0x100000;
constexpr VEK_DEBUG_PRINT_MASK kFlashFailureTrace = 0x880000;
constexpr VEK_DEBUG_PRINT_MASK kFlashTrace = 0x80000;
constexpr VEK_DEBUG_PRINT_MASK kInitTrace = 0x200;
constexpr VEK_DEBUG_PRINT_MASK kLinkStateTrace = 0x2000;
constexpr VEK_DEBUG_PRINT_MASK kLinkTrace = 0x1000;
constexpr VEK_DEBUG_PRINT_MASK kRegisterWriteTrace = 0x4;
constexpr VEK_DEBUG_PRINT_MASK kReleaseTrace = 0x400;
constexpr VEK_DEBUG_PRINT_MASK kResetTrace = 0x800;
constexpr VEK_DEBUG_PRINT_MASK kSharedTrace = 0x40;
constexpr VEK_DEBUG_PRINT_MASK kStartTrace = 0x800;
constexpr VEK_DEBUG_PRINT_MASK kTxRxTrace = 0x18;
// The hub parts of the wire-lock generation.
inline bool IsWirelockHub(uint32_t code) {
    return (code >= VEK_MAC_HAPT_SOV10 && code <= VEK_MAC_HAPT_HOB_HBX) || code == VEK_MAC_HAPT_HOB_HBY ||
           code == VEK_MAC_HAPT_HOB_GEN5;
}

inline uint32_t Read(VEK_ADAPTER_HANDLE handle, uint32_t offset) { return VekHaptReadRegister(handle, offset); }
inline void Write(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) { VekHaptWriteRegister(handle, offset, value); }
inline uint32_t High(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
inline uint32_t Low(uint64_t value) { return static_cast<uint32_t>(value); }

}  // namespace hapt
