// Module 0, the gigabit family: its MAC codes, its private adapter block and
// the operations its files share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/pelk_hw.h"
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

// The module's private block of an open adapter, the shared code's hardware
// structure at its head so that both work on the same structure.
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
    uint64_t Statistics[VEK_HAPT_STATISTICS_COUNT];
    // The RSS hash of the last frame received with an RSS type (codes above
    // 63).
    uint32_t LastRssHash;
};

// A mailbox message as the mailbox slots take it: the VF number (the PF's
// side; not used on the VF's), the length in dwords, the dwords.
struct VEK_HAPT_MAILBOX_MESSAGE {
    uint16_t Number;
    uint16_t Length;
    uint32_t Words[16];
};

#define VEK_MODULE0_LOOKUP_ROWS 209u

// The hub flash controller inside the register set (codes 57 and 58) and the
// register whose bits 5:1 give those parts' NVM bank size in K words less one.
constexpr uint32_t kVekHubControllerInRegisters = 0xE000;
constexpr uint32_t kVekHubBankSizeRegister = 0x000C;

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

// SR-IOV on the Q316, the VF locations and records, the PF's mailbox and
// the VF counts.
BOOLEAN _VekHaptIsVfDeviceId(uint16_t device_id);
VEK_STATUS _VekHaptEnableVirtualDevices(VEK_ADAPTER_HANDLE handle, uint32_t vf_count, BOOLEAN enable);
VEK_STATUS _VekHaptScanForEnabledVirtualDevices(VEK_ADAPTER_HANDLE handle, VEK_DEVICE_LOCATION* locations,
                                                uint32_t* count);
BOOLEAN _VekHaptIsVirtualDeviceLocation(const VEK_DEVICE_LOCATION* location);
VEK_STATUS _VekHaptBuildVirtualDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* record);
VEK_STATUS _VekHaptSendPhysicalFunctionMail(VEK_ADAPTER_HANDLE handle, void* message);
VEK_STATUS _VekHaptRcvPhysicalFunctionMail(VEK_ADAPTER_HANDLE handle, void* message);
VEK_STATUS _VekHaptGetVfDeviceCount(VEK_ADAPTER_HANDLE handle, uint32_t* count);
uint32_t _VekHaptGetNumOfSupportedVfs(VEK_ADAPTER_HANDLE handle);
void _VekHaptFillVirtualizationSlots(VEK_ADAPTER_HANDLE handle);

// Virtual-function adapters.
uint32_t _VekHaptVirtGetVfIndex(uint32_t location_word);
void _VekHaptVirtMapRegisterSet(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device, volatile uint8_t** mapped,
                                uint64_t* physical);
void _VekHaptVirtMapMsixBar(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device);
uint64_t _VekHaptVirtExtendCounter(uint64_t counter, uint32_t reading, uint32_t* wraps);
BOOLEAN _VekHaptVirtIsRegisterListed(VEK_ADAPTER_STRUCTURE* adapter, uint32_t offset);
VEK_STATUS _VekHaptVirtSetupRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
BOOLEAN _VekHaptIsVfCapableByIds(const VEK_DEVICE_IDS* ids);
VEK_STATUS _VekHaptVirtWriteRegisterIndirect(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekHaptVirtReadRegisterIndirect(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);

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

// Firmware, identity and register windows.
VEK_STATUS _VekHaptConfigurePciCsrWindow(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekHaptIsPciCsrSupported(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ401GetFirmwareStatus(VEK_ADAPTER_HANDLE handle, uint32_t* status);
VEK_STATUS _VekQ401GetFirmwareVersion(VEK_ADAPTER_HANDLE handle, char* text);
VEK_STATUS _VekQ410GetFirmwareVersion(VEK_ADAPTER_HANDLE handle, char* text);
VEK_STATUS _VekQ402LoadFirmware(VEK_ADAPTER_HANDLE handle, uint32_t* image, uint32_t length);
VEK_STATUS _VekHaptGetUltData(VEK_ADAPTER_HANDLE handle, uint8_t* record);
void* _VekHaptGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical);
uint32_t _VekHaptGetRegisterSetIoAddress(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ410BlinkAdapterLeds(VEK_ADAPTER_HANDLE handle, uint32_t seconds, uint32_t period_ms);
VEK_STATUS _VekHaptWriteMacRegisterIndirect32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekHaptReadMacRegisterIndirect32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
uint8_t _VekHaptCalculateByteChecksum(const uint8_t* buffer, uint16_t length);
void _VekHaptPulseManageabilityRegister(VEK_ADAPTER_HANDLE handle);

// The OTP (iNVM) of the Q401 class.
VEK_STATUS _VekQ401InitializeOtp(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ401IsOtpAvailable(VEK_ADAPTER_HANDLE handle, BOOLEAN* available);
VEK_STATUS _VekQ401GetOtpProtectionStatus(VEK_ADAPTER_HANDLE handle, uint8_t* enabled);
VEK_STATUS _VekQ401ReadOtp32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekQ401WriteOtp32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekQ401GetOtpLockBit(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* bit);
VEK_STATUS _VekQ401SetOtpLockBit(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekQ401WriteOtpToShadowRam(VEK_ADAPTER_HANDLE handle, void* image, uint32_t length);
VEK_STATUS _VekHaptGetOtpVersion(VEK_ADAPTER_HANDLE handle, void* text);
VEK_STATUS _VekQ401WaitOtpReady(VEK_ADAPTER_HANDLE handle, uint32_t mask, uint32_t value, uint32_t timeout_us,
                                uint32_t step_us);
VEK_STATUS _VekQ401WriteShadowRamWord(VEK_ADAPTER_HANDLE handle, uint32_t index, uint16_t value);

// Interrupt facts and the private-table operation.
uint32_t _VekHaptGetMsixMemorySize(VEK_ADAPTER_HANDLE handle);
uint32_t _VekHaptGetAdapterMsiXInterruptMask(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptGetOriginalETrackIdOffset(uint32_t* offset);

// Access paths of an open adapter.
void _VekHaptMapRegisterSet(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device);
void _VekHaptMapMsixBar(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device);
VEK_STATUS _VekHaptSetIoMode(VEK_ADAPTER_HANDLE handle, uint32_t register_mode, uint32_t flash_mode);
VEK_STATUS _VekHaptForceAccessToFlashByRegisters(VEK_ADAPTER_HANDLE handle, uint32_t flags);
VEK_STATUS _VekHaptInitSharedCode(VEK_ADAPTER_STRUCTURE* adapter, uint32_t flags);
void _VekHaptSetQ315PhyOperations(VEK_ADAPTER_STRUCTURE* adapter);

// EEPROM access and checksum.
VEK_STATUS _VekHaptGetEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* words);
VEK_STATUS _VekHaptManuallyDetectEeprom(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekHaptReadEepromBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count, uint16_t* buffer);
VEK_STATUS _VekHaptWriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS _VekHaptCalculateEepromChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum);
VEK_STATUS _VekHaptValidateEepromChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptUpdateEepromChecksum(VEK_ADAPTER_HANDLE handle);
uint32_t _VekHaptGetLanPort(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptReadEepromWordEerd(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value);
VEK_STATUS _VekHaptInitNvmParams(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptDetectAndIdEeprom(VEK_ADAPTER_STRUCTURE* adapter, BOOLEAN manual);
BOOLEAN _VekHaptAreStoredSettingsWorkable(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptSetEepromType(VEK_ADAPTER_STRUCTURE* adapter, uint32_t kind, uint32_t address_bits);
void _VekHaptUpdateEecdForEepromType(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptSyncEepromInfo(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptDetectEepromSizeFromSizeWord(VEK_ADAPTER_STRUCTURE* adapter);
BOOLEAN _VekHaptIsEepromChecksumValid(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekHaptReloadEeprom(VEK_ADAPTER_HANDLE handle);

// NVM images, versions and the MAC addresses in the NVM.
void _VekHaptFillNvmImageSlots(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptPreserveMacAddresses(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words);
VEK_STATUS _VekHaptWriteEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                    BOOLEAN write_mac_address, uint16_t* reference);
VEK_STATUS _VekGlonWriteEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                    BOOLEAN write_mac_address, uint16_t* reference);
VEK_STATUS _VekHaptWriteEepromImageToBuffer(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                            BOOLEAN write_mac_address, uint16_t* buffer, uint32_t buffer_words);
VEK_STATUS _VekHaptCheckProtectedBlocks(VEK_ADAPTER_STRUCTURE* adapter, pelk_protected_block* records,
                                        uint16_t* count, uint16_t* image, uint32_t image_words);
VEK_STATUS _VekHaptWriteEepromImageKeepConfig(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                              BOOLEAN write_flag, uint16_t* current, uint32_t type_mask,
                                              void* records, uint32_t count);
VEK_STATUS _VekHaptReadETrackId(VEK_ADAPTER_HANDLE handle, uint32_t* id);
VEK_STATUS _VekHaptWriteETrackId(VEK_ADAPTER_HANDLE handle, uint32_t id);
VEK_STATUS _VekHaptGetEepromVersion(VEK_ADAPTER_HANDLE handle, void* version);
VEK_STATUS _VekHaptReadMacAddressFromEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* address);
VEK_STATUS _VekHaptWriteMacAddressToEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* address);
VEK_STATUS _VekQ320ReadMacAddressFromEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* address);
VEK_STATUS _VekQ320WriteMacAddressToEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* address);
VEK_STATUS _VekHaptBlankAlternateMacAddress(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptBlankAlternateMacAddressInImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words);

// The size word, its lock on the Q311, and the Q311 erase.
VEK_STATUS _VekHaptComputeEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* value, uint16_t* image,
                                         uint32_t image_words);
VEK_STATUS _VekHaptCalculateEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* value);
VEK_STATUS _VekHaptUpdateEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                        BOOLEAN* changed);
VEK_STATUS _VekHaptVerifyEepromSizeWord(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekHaptIsEepromSizeWordReadOnly(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptGenericCalculateEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* value);
VEK_STATUS _VekHaptGenericUpdateEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                               BOOLEAN* changed);
VEK_STATUS _VekHaptGenericVerifyEepromSizeWord(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ311UpdateLockedSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t value, uint32_t eeprom_words);
VEK_STATUS _VekQ311EraseEepromImage(VEK_ADAPTER_HANDLE handle);

// The manageability CRCs of each NVM layout.
VEK_STATUS _VekHaptEvaluateManageabilityCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                             BOOLEAN mode);
uint32_t _VekHaptGetAsfEepromSupport(VEK_ADAPTER_HANDLE handle, uint32_t first, uint32_t second);
VEK_STATUS _VekQ302EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, BOOLEAN mode);
VEK_STATUS _VekQ311EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, BOOLEAN mode);
VEK_STATUS _VekQ313EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, BOOLEAN mode);
VEK_STATUS _VekQ340lanEvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, BOOLEAN mode);
VEK_STATUS _VekQ315EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, BOOLEAN mode);
VEK_STATUS _VekQ320EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, BOOLEAN mode);
VEK_STATUS _VekQ410EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, BOOLEAN mode);

// Link settings, capabilities, media, bus and queues.
void _VekHaptGetDefaultLinkSettings(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings);
void _VekHaptLinkSettingsToHw(const VEK_LINK_SETTINGS* settings, pelk_hw* hw);
VEK_STATUS _VekHaptGetBusInfo(VEK_ADAPTER_HANDLE handle);
void _VekHaptSetQueueCounts(VEK_ADAPTER_HANDLE handle, uint32_t init_flags);
uint32_t _VekHaptGetMediaType(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities);

// Start, stop, resets and the packet buffer.
VEK_STATUS _VekHaptStartAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptStopAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptResetAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptVfResetAdapter(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekHaptInitHardware(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekHaptPerformHardwareReset(VEK_ADAPTER_STRUCTURE* adapter, BOOLEAN reload);
VEK_STATUS _VekHaptSetPacketBufferAllocation(VEK_ADAPTER_HANDLE handle, uint32_t mode);
VEK_STATUS _VekHaptCalculateMaxPacketSize(VEK_ADAPTER_HANDLE handle, uint32_t* limit);
VEK_STATUS _VekHaptReadPartNumberString(VEK_ADAPTER_HANDLE handle, char* text, uint32_t* length);
VEK_STATUS _VekHaptHostInterfaceCommand(VEK_ADAPTER_STRUCTURE* adapter, uint8_t command);
VEK_STATUS _VekHaptHostInterfaceCommandPair(VEK_ADAPTER_STRUCTURE* adapter);

// The packet buffer (FIFO) and the descriptor cache, dword by dword.
uint32_t _VekHaptGetFifoSize(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptGetFifoRange(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint32_t* start, uint32_t* end);
VEK_STATUS _VekHaptReadFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value);
VEK_STATUS _VekHaptWriteFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value);
uint32_t _VekCorribGetFifoSize(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekCorribGetFifoRange(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint32_t* start, uint32_t* end);
VEK_STATUS _VekCorribReadFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value);
VEK_STATUS _VekCorribWriteFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value);
uint32_t _VekQ320GetFifoSize(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ320GetFifoRange(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint32_t* start, uint32_t* end);
VEK_STATUS _VekQ320ReadFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value);
VEK_STATUS _VekQ320WriteFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value);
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

// Power saving and platform workarounds, and the slots of both groups.
VEK_STATUS _VekHaptGetEeeParameter(VEK_ADAPTER_HANDLE handle, uint32_t number, uint32_t* value);
VEK_STATUS _VekHaptSetEeeParameter(VEK_ADAPTER_HANDLE handle, uint32_t number, uint32_t value);
VEK_STATUS _VekHaptSetEeeParametersDefaults(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetEeeSupport(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHaptGetEeeStatus(VEK_ADAPTER_HANDLE handle, uint8_t* status);
VEK_STATUS _VekHaptConfigureK1(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHobConfigureEcc(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHob2ConfigureJumboFrames(VEK_ADAPTER_HANDLE handle, BOOLEAN mode);
BOOLEAN _VekHaptCheckIfPhyResetIsBlocked(VEK_ADAPTER_HANDLE handle);
void _VekHaptFillBufferAndPowerSlots(VEK_ADAPTER_HANDLE handle);

// Capabilities, interrupts and link modes.
uint32_t _VekHaptGetNumberOfRarEntries(VEK_ADAPTER_HANDLE handle);
uint32_t _VekHaptGetAdapterFamily(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptInitializeOffloadCapabilities(VEK_ADAPTER_HANDLE handle);
uint32_t _VekHaptGetIpSecMaxSaCount(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekHaptIsWirelockCapable(VEK_ADAPTER_HANDLE handle);
uint32_t _VekHaptGetFilterCount(VEK_ADAPTER_HANDLE handle, uint32_t kind);
VEK_STATUS _VekHaptGetRssHwSpecs(VEK_ADAPTER_HANDLE handle, uint32_t* queues, uint32_t* table_size);
VEK_STATUS _VekHaptSetInterrupts(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
uint32_t _VekHaptGetSfpType(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptGetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t* pause_time);
VEK_STATUS _VekHaptSetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t pause_time);
BOOLEAN _VekHaptHasLinkChanged(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* settings);
VEK_STATUS _VekHaptGetSupportedLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t* modes, uint32_t* count);
uint32_t _VekHaptGetLinkMode(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
BOOLEAN _VekHaptIsSfpModulePresent(VEK_ADAPTER_HANDLE handle);
void _VekHaptHwToLinkSettings(const pelk_hw* hw, VEK_LINK_SETTINGS* settings);
VEK_STATUS _VekHaptSetDriverLoaded(VEK_ADAPTER_HANDLE handle, uint32_t set);
void _VekHaptSetStartBits(VEK_ADAPTER_HANDLE handle);
void _VekHaptSetDefaultFeatureSettings(VEK_ADAPTER_HANDLE handle);

// Queue records, rings and resources.
VEK_STATUS _VekHaptAllocateTransmitResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size);
VEK_STATUS _VekHaptAllocateTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t spare,
                                                     VEK_HAPT_TX_CONTROL* record);
VEK_STATUS _VekHaptFreeTransmitResources(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptFreeTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, VEK_HAPT_TX_CONTROL* record);
VEK_STATUS _VekHaptAllocateReceiveResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size);
VEK_STATUS _VekHaptAllocateReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t spare,
                                                    uint32_t queue);
VEK_STATUS _VekHaptFreeReceiveResources(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptFreeReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekHaptResetTransmitBufferIndices(VEK_ADAPTER_HANDLE handle);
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
VEK_STATUS _VekHaptGetTxControlStructure(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekHaptGetRxControlStructure(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekHaptGetTxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record);
VEK_STATUS _VekHaptGetRxControlStructureForQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* record);

// Transmit and receive units.
VEK_STATUS _VekHaptSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHaptSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
void _VekHaptSetupTransmitControl(VEK_ADAPTER_HANDLE handle);
void _VekHaptSetupTransmitStructuresPerQueue(VEK_ADAPTER_HANDLE handle, VEK_HAPT_TX_CONTROL* record, uint32_t queue);
void _VekHaptSetupTransmitStructures(VEK_ADAPTER_HANDLE handle);
void _VekHaptSetupReceiveStructuresPerQueue(VEK_ADAPTER_HANDLE handle, VEK_HAPT_RX_CONTROL* record, uint32_t queue);
void _VekHaptSetupReceiveStructures(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetupTxRxStructures(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetupRxBufferControl(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekHaptSetupDefaultRxBufferControl(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetCurrentTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekHaptSetCurrentRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
BOOLEAN _VekHaptIsQueueEnabled(VEK_ADAPTER_HANDLE handle, uint32_t queue, BOOLEAN transmit);
VEK_STATUS _VekHaptDisableRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekHaptSetTxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type);
VEK_STATUS _VekHaptSetRxDescriptorType(VEK_ADAPTER_HANDLE handle, uint32_t type);
VEK_STATUS _VekHaptSetPromiscuousMode(VEK_ADAPTER_HANDLE handle, uint32_t flags);
VEK_STATUS _VekHaptSetStoreBadPacket(VEK_ADAPTER_HANDLE handle, BOOLEAN keep);
BOOLEAN _VekHaptIsVlanIdEnabled(VEK_ADAPTER_HANDLE handle, uint32_t id);
VEK_STATUS _VekHaptSetupVlanFiltering(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHaptSetHwDceArbiterConfiguration(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, void* configuration);
VEK_STATUS _VekHaptGetNoOfQuplexPoolsSupported(VEK_ADAPTER_HANDLE handle, uint32_t* pools, uint32_t* queues_per_pool,
                                               uint8_t* spread);
void _VekHaptSetReceiveChecksumBit(VEK_ADAPTER_HANDLE handle, uint32_t bit, BOOLEAN on);
void _VekHaptPadShortPackets(VEK_ADAPTER_HANDLE handle);
uint32_t _VekHaptGetHwStatFailures(VEK_ADAPTER_HANDLE handle);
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

// Transmit offload descriptors.
VEK_STATUS _VekHaptPrepareOffloadDescriptors(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data, void* context,
                                             BOOLEAN* use_context);
VEK_STATUS _VekHaptBuildChecksumContext(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data, void* context,
                                        BOOLEAN* use_context);
VEK_STATUS _VekHaptBuildExtendedChecksumContext(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data, void* context);
VEK_STATUS _VekHaptBuildAdvancedChecksumContext(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data, void* context,
                                                BOOLEAN* use_context);
VEK_STATUS _VekHaptMarkTimesyncDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data);
VEK_STATUS _VekHaptMarkWirelockDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data);
VEK_STATUS _VekHaptMarkBcnDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data, void* context);
VEK_STATUS _VekHaptBuildIpSecContext(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data, void* context);

// The receive path. A received frame's decoded status word: bit 0 end of
// packet, bits 1-7 the errors, 12-15 the Wirelock and 16-19 the IPsec result
// (one bit per value), 20-22 the Q316 packet type, 23-26 the RSS type, and on
// legacy descriptors bits 16-31 the VLAN tag.
using VEK_HAPT_RX_STATUS = uint32_t;
VEK_STATUS _VekHaptReceiveDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer,
                                                   uint32_t* length, VEK_HAPT_RX_STATUS* status,
                                                   void* descriptor_out);
VEK_STATUS _VekHaptReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* length,
                                      VEK_HAPT_RX_STATUS* status);
VEK_STATUS _VekHaptGiveCurrentRxResourceBackToHw(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekHaptReturnRxDescriptorToHw(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t index);
VEK_STATUS _VekHaptGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
VEK_STATUS _VekHaptDecodeRxRssStatus(VEK_ADAPTER_HANDLE handle, uint32_t queue, const void* descriptor,
                                     VEK_HAPT_RX_STATUS* status);
VEK_STATUS _VekHaptDecodeRxIpSecStatus(VEK_ADAPTER_HANDLE handle, uint32_t queue, const void* descriptor,
                                       VEK_HAPT_RX_STATUS* status);
VEK_STATUS _VekHaptDecodeRxWirelockStatus(VEK_ADAPTER_HANDLE handle, uint32_t queue, const void* descriptor,
                                          VEK_HAPT_RX_STATUS* status);

// Time sync: the default settings, the offload-mode switch, the timer,
// timestamps, adjustments and the SDP clock.
VEK_STATUS _VekHaptSetDefaultTimesyncSettings(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptEnableTimesync(VEK_ADAPTER_HANDLE handle, BOOLEAN defaults, BOOLEAN enable);
VEK_STATUS _VekHaptConfigureTimesyncSdp(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHaptWriteSystemTime(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high);
VEK_STATUS _VekHaptTimesyncGetSystemTime(VEK_ADAPTER_HANDLE handle, uint64_t* time);
VEK_STATUS _VekHaptTimesyncGetTxPacketTimestamp(VEK_ADAPTER_HANDLE handle, uint64_t* timestamp);
VEK_STATUS _VekHaptTimesyncGetRxPacketTimestamp(VEK_ADAPTER_HANDLE handle, uint64_t* timestamp);
VEK_STATUS _VekHaptTimesyncClearTxPacketTimestamp(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptTimesyncClearRxPacketTimestamp(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptTimesyncGetRxSequenceId(VEK_ADAPTER_HANDLE handle, uint16_t* sequence_id);
VEK_STATUS _VekHaptTimesyncWriteTimeAdjustment(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high);
VEK_STATUS _VekQ401TimesyncWriteTimeAdjustment(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high);
VEK_STATUS _VekHaptTimesyncAdjustForClockRateError(VEK_ADAPTER_HANDLE handle, uint32_t interval_low,
                                                   uint32_t interval_high, uint32_t error_low, uint32_t error_high);
VEK_STATUS _VekQ320TimesyncAdjustForClockRateError(VEK_ADAPTER_HANDLE handle, uint32_t interval_low,
                                                   uint32_t interval_high, uint32_t error_low, uint32_t error_high);
VEK_STATUS _VekHaptTimesyncSetupSystemTimer(VEK_ADAPTER_HANDLE handle, uint32_t mantissa_low, uint32_t mantissa_high,
                                            uint32_t exponent);
VEK_STATUS _VekQ320TimesyncSetupSystemTimer(VEK_ADAPTER_HANDLE handle, uint32_t mantissa_low, uint32_t mantissa_high,
                                            uint32_t exponent);
VEK_STATUS _VekHaptUpdateTargetTimeClock(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptCheckValidTimeStamp(VEK_ADAPTER_HANDLE handle);

// Receive filters, RSS, receive addresses by index, the packet context,
// wake-up and the transmit-path bits.
VEK_STATUS _VekHaptClearTupleFilter(VEK_ADAPTER_HANDLE handle, uint32_t n);
VEK_STATUS _VekHaptSetupTupleFilters(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHaptSetDefaultTupleFilters(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptFillRedirectionTable(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetupRss(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHaptSetupBcn(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHaptEnableEth2FilterRx(VEK_ADAPTER_HANDLE handle, uint8_t filter, uint8_t queue, uint16_t ethertype,
                                      BOOLEAN enable);
uint32_t _VekHaptGetQueueFromRDTable(VEK_ADAPTER_HANDLE handle, uint32_t index);
BOOLEAN _VekHaptCheckMacAdrForQueue(VEK_ADAPTER_HANDLE handle, uint8_t* address, uint32_t queue);
VEK_STATUS _VekHaptSetMacAddress(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* address);
VEK_STATUS _VekHaptUpdatePacketContextInfo(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekHaptSetWakeUpFilters(VEK_ADAPTER_HANDLE handle, uint32_t filters);
VEK_STATUS _VekHaptClearWakeUpStatus(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptGetWakeUpStatus(VEK_ADAPTER_HANDLE handle, uint32_t* status);
VEK_STATUS _VekHaptSetTransmitPathBits(VEK_ADAPTER_HANDLE handle);

// IPsec and Wirelock.
uint32_t _VekHaptGetUsedSaCount(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetIpSecControl(VEK_ADAPTER_HANDLE handle, BOOLEAN receive, BOOLEAN transmit);
VEK_STATUS _VekHaptSetupIpSec(VEK_ADAPTER_HANDLE handle, BOOLEAN defaults, BOOLEAN enable);
VEK_STATUS _VekHaptSetWirelockDefaults(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetupWirelock(VEK_ADAPTER_HANDLE handle, BOOLEAN defaults, BOOLEAN enable);

// The slots of time sync, filters and the security offloads, by MAC code.
void _VekHaptFillFeatureSlots(VEK_ADAPTER_HANDLE handle);

// Receive addresses, classification and offload modes.
VEK_STATUS _VekHaptSetRarEntry(VEK_ADAPTER_HANDLE handle, uint8_t* address, uint32_t index);
VEK_STATUS _VekHaptGetRarEntry(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* address, uint64_t* pool,
                               uint8_t* valid);
VEK_STATUS _VekHaptSetHwMacAddressPacketClassification(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHaptSetOffloadMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);

// MAC address and thermal state.
VEK_STATUS _VekHaptReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* address);
VEK_STATUS _VekQ410CheckOverheating(VEK_ADAPTER_HANDLE handle, uint8_t* overheated);

// Flash location and identification.
VEK_STATUS _VekHaptLocateFlash(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device);
VEK_STATUS _VekHaptMapAndIdFlash(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekHaptGetFlashInfoStructure(VEK_ADAPTER_HANDLE handle, VEK_FLASH_INFO* info);
void _VekHaptInitSerialFlashInterface(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptInitFlswRegisters(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptSerialFlashEnableBitInterface(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptSerialFlashDisableBitInterface(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekQ401IdentifyProtectedFlash(VEK_ADAPTER_STRUCTURE* adapter);
uint32_t _VekQ401GetFlashProgrammingMode(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetFlashOpcodesInRegisterSet(VEK_ADAPTER_STRUCTURE* adapter);
uint32_t _VekHaptGetEepromFlashSize(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekHaptIsEepromValid(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekHaptGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekHaptGetFlashChipId(VEK_ADAPTER_HANDLE handle, uint16_t* id);
VEK_STATUS _VekHaptGetFlashAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical, void** mapped);
VEK_STATUS _VekHaptGetFlashOffset(VEK_ADAPTER_HANDLE handle, uint32_t* offset);
VEK_STATUS _VekHaptReadFlashIo8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekHaptReadFlashIo16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekHaptReadFlashIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekHaptWriteFlashIo8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS _VekHaptWriteFlashIo16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS _VekHaptWriteFlashIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekHaptEnableFlashWrites(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptDisableFlashWrites(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptRegisterSetEraseFlashImage(VEK_ADAPTER_HANDLE handle);
void _VekHaptFillFlashSlots(VEK_ADAPTER_HANDLE handle, uint32_t flags, bool base_driver);

// The Q401 and Q406 flash: modules, slots by programming mode, ownership,
// module reads, verification, erase, updates and image writes.
BOOLEAN _VekQ401IsFlashModuleSupported(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
BOOLEAN _VekQ406IsFlashModuleSupported(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
BOOLEAN _VekQ401IsFlashModuleSigned(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
VEK_STATUS _VekQ401GetFlashModulePointer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, void* word);
VEK_STATUS _VekQ406GetFlashModulePointer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, void* word);
VEK_STATUS _VekQ401GetFlashModuleSize(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* size);
VEK_STATUS _VekQ406GetFlashModuleSize(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* size);
VEK_STATUS _VekQ401GetFlashModuleSizeFromBuffer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image,
                                                uint32_t length, uint32_t* size);
VEK_STATUS _VekQ406GetFlashModuleSizeFromBuffer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image,
                                                uint32_t length, uint32_t* size);
VEK_STATUS _VekQ401GetFlashModuleOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* offset);
VEK_STATUS _VekQ406GetFlashModuleOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* offset);
VEK_STATUS _VekQ401GetFlashModuleOffsetFromBuffer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image,
                                                  uint32_t length, uint32_t* offset);
VEK_STATUS _VekQ406GetFlashModuleOffsetFromBuffer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image,
                                                  uint32_t length, uint32_t* offset);
VEK_STATUS _VekQ401GetModuleFromComboImage(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t* image,
                                           uint32_t length, uint8_t** start, uint32_t* size);
VEK_STATUS _VekQ406GetModuleFromComboImage(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t* image,
                                           uint32_t length, uint8_t** start, uint32_t* size);
BOOLEAN _VekQ401IsRegionProtected(VEK_ADAPTER_HANDLE adapter, uint32_t offset, uint32_t length);
BOOLEAN _VekQ406IsRegionProtected(VEK_ADAPTER_HANDLE adapter, uint32_t offset, uint32_t length);
VEK_STATUS _VekQ401WriteFlashRegionWithProtectionCheck(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t length,
                                                       uint32_t offset, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ406WriteFlashRegionWithProtectionCheck(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t length,
                                                       uint32_t offset, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekHaptUpdateChecksumInImage(void* image);
VEK_STATUS _VekQ401AcquireFlashOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN for_writing);
VEK_STATUS _VekQ401ReleaseFlashOwnership(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ401ReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                   uint8_t* buffer, uint32_t length);
VEK_STATUS _VekQ406ReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                   uint8_t* buffer, uint32_t length);
VEK_STATUS _VekVerifyFlashQ401(VEK_ADAPTER_HANDLE handle, uint32_t ignored, uint8_t* image, uint32_t length,
                               uint32_t* failing, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekVerifyFlashQ406(VEK_ADAPTER_HANDLE handle, uint32_t ignored, uint8_t* image, uint32_t length,
                               uint32_t* failing, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekVerifyNvmQ401(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t* ignored,
                             uint32_t* failing, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekVerifyNvmQ406(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t* ignored,
                             uint32_t* failing, VEK_PROGRESS_CALLBACK progress);
void _VekQ401InitFlashFunctions(VEK_ADAPTER_STRUCTURE* adapter);
void _VekQ406InitFlashFunctions(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekQ401EraseFlashImage(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ401WriteFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                     VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ401WriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                   VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ401WriteFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t flash_offset,
                                    uint8_t* data, uint32_t* length);
VEK_STATUS _VekQ401UpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                     uint8_t* data, uint32_t length);
VEK_STATUS _VekQ406UpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                     uint8_t* data, uint32_t length);
VEK_STATUS _VekQ401WriteSharedFlashModules(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                           VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ406WriteSharedFlashModules(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                           VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ401WriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                           VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ406WriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                           VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekHaptSaveMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* destination, BOOLEAN copy);

// The integrated hub's flash through the shared code's controller routines.
VEK_STATUS _VekSov8ReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekSov8ReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekSov8ReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekSov8WriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS _VekSov8WriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS _VekSov8WriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekSov8EraseFlashImage(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekSov8EraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length);

// The hub flash controller's software-sequenced cycles.
uint8_t _VekSovFlashControlReadSsStatus(VEK_ADAPTER_HANDLE handle);
void _VekSovFlashControlWriteSsStatus(VEK_ADAPTER_HANDLE handle, uint8_t status);
uint32_t _VekSovFlashControlReadSsControl(VEK_ADAPTER_HANDLE handle);
void _VekSovFlashControlWriteSsControl(VEK_ADAPTER_HANDLE handle, uint32_t control);
void _VekSovFlashControlWriteOpcodeTypes(VEK_ADAPTER_HANDLE handle, uint16_t types);
void _VekSovFlashControlWriteOpcodeMenu(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high);
VEK_STATUS _VekSovFlashControlWaitIdle(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekSovFlashControlRunCycle(VEK_ADAPTER_HANDLE handle, uint32_t limit);
VEK_STATUS _VekSovFlashControlUnprotect(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekSovFlashControlSSReadData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekSovFlashControlSSWriteData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekSovFlashControlSSEraseFlash(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekSovFlashControlSSEraseRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length);
VEK_STATUS _VekSovFlashControlWriteEnable(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekSovFlashControlWriteDisable(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekSovFlashControlSSReadId(VEK_ADAPTER_HANDLE handle, uint16_t* id);
void _VekSovInitFlashControlFunctions(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekSovFlashControlIdentifyFlash(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekSovDetectDescriptorFlash(VEK_ADAPTER_HANDLE handle);

// The Q313/Q314 NVM kept in flash.
BOOLEAN _VekHaptIsFlashBasedEeprom(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptIdentifySarnFlash(VEK_ADAPTER_STRUCTURE* adapter, BOOLEAN identified);
VEK_STATUS _VekHaptGetConfiguredSarnFlashIdAndSize(VEK_ADAPTER_STRUCTURE* adapter, uint32_t* size, uint16_t* id);
VEK_STATUS _VekHaptGetSarnFlashIdAndSize(VEK_ADAPTER_STRUCTURE* adapter, uint32_t* size, uint16_t* id);
VEK_STATUS _VekHaptFillAndCommitShadowRam(VEK_ADAPTER_STRUCTURE* adapter, uint8_t chip_erase, uint8_t sector_erase,
                                          uint32_t sector_size, uint8_t not_sst);
VEK_STATUS _VekHaptGetSharedFlashIdFromRegisterSet(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekHaptSarnEraseFlashImage(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptPennecWriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                         VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekHaptPennecEraseFlashImage(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptGetFlashVerifyStartOffset(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                             uint32_t* start);

// Link reset and the loopback modes.
VEK_STATUS _VekHaptResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings, VEK_LINK_SETTINGS* state);
BOOLEAN _VekHaptSetLoopbackMode(VEK_ADAPTER_STRUCTURE* adapter, VEK_LINK_SETTINGS* settings);
BOOLEAN _VekHaptSetMacLoopback(VEK_ADAPTER_STRUCTURE* adapter);
BOOLEAN _VekHaptSetPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint32_t speed);
BOOLEAN _VekHaptSetM88PhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint32_t speed);
BOOLEAN _VekHaptSetDastelPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint32_t speed);
BOOLEAN _VekHaptSetQ304PhyLoopback(VEK_ADAPTER_STRUCTURE* adapter);
BOOLEAN _VekHaptSetExternalLoopback(VEK_ADAPTER_STRUCTURE* adapter, VEK_LINK_SETTINGS* settings);
VEK_STATUS _VekHaptSetLineLoopback(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHaptResetPhy(VEK_ADAPTER_HANDLE handle);

// Statistics, LEDs, thermal data and the link state.
VEK_STATUS _VekHaptGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* buffer, uint32_t length);
VEK_STATUS _VekHaptClearAdapterStatistics(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptBlinkAdapterLed(VEK_ADAPTER_HANDLE handle, uint32_t seconds, uint32_t interval_ms);
VEK_STATUS _VekHaptToggleAdapterLed(VEK_ADAPTER_HANDLE handle, BOOLEAN on);
VEK_STATUS _VekQ410ReadThermalData(VEK_ADAPTER_HANDLE handle, void* buffer);
VEK_STATUS _VekQ410GetOverheatingMitigation(VEK_ADAPTER_HANDLE handle, uint32_t* state);
VEK_STATUS _VekHaptGetLinkState(VEK_ADAPTER_HANDLE handle, void* state);
VEK_STATUS _VekHaptGetLoopbackMode(VEK_ADAPTER_STRUCTURE* adapter, uint32_t* mode, uint32_t hint);

// PHY address and identity, paged and wake-up registers, the mPHY and the
// PHY scripts the loopback modes run.
uint32_t _VekHaptGetPhyAddress(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptGetPhyId(VEK_ADAPTER_HANDLE handle, uint32_t* id);
VEK_STATUS _VekHaptSetPhyAddress(VEK_ADAPTER_HANDLE handle, uint32_t address);
BOOLEAN _VekHaptExtractPhyPage(VEK_ADAPTER_HANDLE handle, uint16_t reg, uint16_t* value);
VEK_STATUS _VekHaptReadPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, uint16_t* value);
VEK_STATUS _VekHaptWritePhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, uint16_t value);
VEK_STATUS _VekHaptAccessPhyWakeupRegister(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value, uint8_t read,
                                           uint8_t page_801);
VEK_STATUS _VekHaptSetMediaTypeFromPhy(VEK_ADAPTER_HANDLE handle, uint16_t mode);
VEK_STATUS _VekHaptReadMphyRegister32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t* data);
VEK_STATUS _VekHaptWriteMphyRegister32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t data,
                                       uint8_t line_override);
VEK_STATUS _VekHaptSetMphyGbeMode(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetMphySapisMode(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetMphyLoopbackInSapisMode(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekQ406SetPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekQ401SetPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekHaptSetNuqPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekHaptSetJorPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekHaptSetCassportPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekHaptSetVembmanPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekHaptSetAthPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekHaptSetHubPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekHaptSetPemmitPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed);
BOOLEAN _VekHaptSetSerdesLoopback(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptSetNuqExternalLoopback(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptSetNuq2ExternalLoopback(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptSetPhyLoopbackBits(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptSetPhyDebugRegisters(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptNuq3PhyInitScript(VEK_ADAPTER_STRUCTURE* adapter);
// Installs the link, loopback, statistics, LED, thermal, PHY and mPHY slots.
void _VekHaptFillLinkAndPhySlots(VEK_ADAPTER_HANDLE handle);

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

// A PHY register through the adapter's PHY slots (a failed read gives 0),
// plain or on a page, and bits of one set and cleared.
inline uint16_t VekHaptReadPhy(VEK_ADAPTER_STRUCTURE* adapter, uint32_t reg) {
    uint16_t value = 0;
    VekReadPhyRegister16(adapter, reg, &value);
    return value;
}
inline void VekHaptWritePhy(VEK_ADAPTER_STRUCTURE* adapter, uint32_t reg, uint16_t value) {
    VekWritePhyRegister16(adapter, reg, value);
}
inline void VekHaptChangePhy(VEK_ADAPTER_STRUCTURE* adapter, uint32_t reg, uint16_t set, uint16_t clear) {
    VekHaptWritePhy(adapter, reg, static_cast<uint16_t>((VekHaptReadPhy(adapter, reg) & ~clear) | set));
}
inline void VekHaptChangePagedPhy(VEK_ADAPTER_STRUCTURE* adapter, uint32_t page, uint32_t reg, uint16_t set,
                                  uint16_t clear) {
    uint16_t value = 0;
    VekReadPhyRegister16Ex(adapter, page, reg, &value);
    VekWritePhyRegister16Ex(adapter, page, reg, static_cast<uint16_t>((value & ~clear) | set));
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

// The unit identification data as _VekHaptGetUltData fills it. The fields
// other than the two words are bit fields of the 64-bit value B:A, each in
// reverse bit order.
struct VEK_HAPT_ULT_DATA {
    uint8_t Valid;
    uint8_t Reserved1[3];
    uint32_t WordA;
    uint32_t WordB;
    uint8_t Field0;   // bits 0-1
    uint8_t Field1;   // bits 2-5; 6 to 12 when the data are valid
    uint8_t Field2;   // bits 6-11
    uint8_t Reserved2;
    uint16_t Field3;  // bits 12-21
    uint16_t Reserved3;
    uint32_t Field4;  // bits 22-35, shifted right by 4
    uint8_t Field4Low;   // the same 14 bits, bits 0-3
    uint8_t Field5;      // bits 36-42 less their bit 6
    uint8_t Field5High;  // bit 6 of bits 36-42
    uint8_t Field6;      // bits 43-49 less their bit 6
    uint8_t Field6High;  // bit 6 of bits 43-49
    uint8_t Field7;      // bit 50
    uint8_t Reserved4[2];
};
static_assert(offsetof(VEK_HAPT_ULT_DATA, WordA) == 4 && offsetof(VEK_HAPT_ULT_DATA, Field0) == 12 &&
                  offsetof(VEK_HAPT_ULT_DATA, Field3) == 16 && offsetof(VEK_HAPT_ULT_DATA, Field4) == 20 &&
                  offsetof(VEK_HAPT_ULT_DATA, Field4Low) == 24 && offsetof(VEK_HAPT_ULT_DATA, Field7) == 29,
              "the unit identification record keeps its byte layout");
// The caller's record ends after Field7; the structure is padded beyond it.
#define VEK_HAPT_ULT_RECORD_BYTES 30u
static_assert(offsetof(VEK_HAPT_ULT_DATA, Field7) + 1 == VEK_HAPT_ULT_RECORD_BYTES, "30 bytes of record");
