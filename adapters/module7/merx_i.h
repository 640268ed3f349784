// Module 7: the 100-gigabit family. Its MAC codes, statuses, InitFlags, the
// private adapter block (merx_hw at its head) and the operations the module
// files share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "merx_type.h"
#include "vek_adapter.h"
#include "vek_families.h"
#include "vek_branding.h"
#include "vek_device.h"

#define VEK_MODULE7_LOOKUP_ROWS 41u
#define VEK_MERX_FAMILY 7u

// Statuses of the family.
#define VEK_MERX_AQ_INIT_FAILED 0xC86A0A00u
#define VEK_MERX_AQ_ALREADY_RUNNING 0xC86A0A01u
#define VEK_MERX_AQ_COMMAND_FAILED 0xC86A0A02u
#define VEK_MERX_AQ_SEND_FAILED 0xC86A0A03u
#define VEK_MERX_AQ_TIMEOUT 0xC86A0A04u
#define VEK_MERX_AQ_API_NOT_SUPPORTED 0xC86A0A05u
#define VEK_MERX_CONFIGURATION_FAILED 0xC86A0006u
#define VEK_MERX_INITIALIZATION_FAILED 0xC86A2002u
#define VEK_MERX_RESET_FAILED 0xC86A2005u
#define VEK_MERX_INVALID_MAC_REGISTER 0xC86A2006u
#define VEK_MERX_IN_RECOVERY_MODE 0xC86A2059u
#define VEK_MERX_RESOURCE_BUSY 0xC86A0009u
#define VEK_MERX_MANAGE_MAC_FAILED 0xC86A2019u
#define VEK_MERX_RO_WORD_WRITE_FAILED 0xC86A203Eu
#define VEK_MERX_CHECKSUM_FAILED 0xC86A2043u
#define VEK_MERX_ALT_RAM_READ_FAILED 0xC86A2040u
#define VEK_MERX_ALT_RAM_MAC_INVALID 0x886A205Cu

// Initialisation flags the family reads.
#define MERX_FLAG_REFUSED 0x6u
#define MERX_FLAG_SKIP_API_CHECK 0x20u
#define MERX_FLAG_BASE_DRIVER_REGISTERS 0x2000u
#define MERX_FLAG_BASE_DRIVER_IF_BOUND 0x4000u
#define MERX_FLAG_ENABLE_PCI 0x8000000u
#define MERX_FLAG_ADMIN_QUEUE 0x10000000u
#define MERX_FLAG_SHADOW_RAM 0x20000000u
#define MERX_FLAG_FLASH 0x40000000u
#define MERX_FLAG_TXRX 0x80000000u
#define MERX_FLAGS_ANY_LEVEL 0xF0000000u

#define MERX_REGISTER_WINDOW 0x800000u

// The Vek control-queue types of the queue slots.
enum : uint32_t {
    MERX_VEK_CQ_ADMIN = 1,
    MERX_VEK_CQ_MAILBOX = 2,
    MERX_VEK_CQ_PF_ADMIN = 3,
    MERX_VEK_CQ_SIDEBAND = 4,
    MERX_VEK_CQ_TYPE_5 = 5,
    MERX_VEK_CQ_TYPE_6 = 6,
    MERX_VEK_CQ_TYPE_7 = 7,
    MERX_VEK_CQ_TYPE_8 = 8,
};

// Queue-up flags, by Vek type (the admin flag serves types 1 and 3).
enum : uint32_t {
    MERX_UP_ADMIN = 0,
    MERX_UP_MAILBOX = 1,
    MERX_UP_SIDEBAND = 2,
    MERX_UP_TYPE_5 = 3,
    MERX_UP_TYPE_6 = 4,
    MERX_UP_TYPE_7 = 5,
    MERX_UP_TYPE_8 = 6,
    MERX_UP_FLAGS = 7,
};

// ---- Statistics ----
#define MERX_STATISTICS_COUNTERS 101u
// The port's and the PF's VSI counters, as the caller's copy holds them.
struct VEK_MERX_STATISTICS {
    uint64_t counters[MERX_STATISTICS_COUNTERS];
};
static_assert(sizeof(VEK_MERX_STATISTICS) == 808, "the statistics record is 101 64-bit counters");
// ---- end of statistics ----

struct VEK_MERX_ADAPTER_INTERFACE {
    merx_hw hw;
    // Transmit and receive state (filled by the transmit and receive set-up).
    uint32_t first_tx_queue;
    uint32_t first_rx_queue;
    uint32_t tx_queue_count;
    uint32_t rx_queue_count;
    uint32_t current_tx_queue;
    uint32_t current_rx_queue;
    uint32_t resource_method;
    void* tx_queues;
    void* rx_queues;
    uint32_t tools_aq_references;
    // Flash information.
    BOOLEAN nvm_present;
    uint32_t shadow_ram_bytes;
    BOOLEAN bank1_valid;
    BOOLEAN alt_structure;
    BOOLEAN shadow_ram_ready;
    BOOLEAN blank_flash;
    uint8_t old_firmware;
    uint8_t started;
    uint8_t queue_up[MERX_UP_FLAGS];
    uint8_t queues_set_up;
    uint8_t programming_mode_1;
    uint8_t flash_flags;
    uint8_t registers_mapped;
    uint8_t csr_window;
    uint8_t base_driver_registers;  // registers go through the base driver
    uint8_t default_vsi_context[128];
    uint32_t required_reset_type;  // 1 POR, 2 PERST
    uint8_t flash_owned;           // flash ownership held: nested takes and gives do nothing
    uint8_t flash_owned_for_write;
    // ---- Statistics ----
    VEK_MERX_STATISTICS statistics;           // counted since the last clear
    VEK_MERX_STATISTICS statistics_baseline;  // the registers at the last clear
    // ---- end of statistics ----
    // ---- Link (link, FEC and PHY operations) ----
    uint32_t fec_mode;  // the FEC mode last set
    // ---- end of link ----
    // ---- Completion queue (transmit confirm under resource method 8) ----
    uint8_t cq_initialized;
    uint64_t cq_physical;
    void* cq_ring;
    uint32_t cq_length;          // entries, always 32
    uint32_t cq_id;              // 0 to 511
    uint8_t cq_last_generation;  // the generation bit read after the last descriptor was queued
    // ---- end of completion queue ----
};

// The ownership marker this library writes into the CSR command register
// while it holds the window (the upper half is neither free state).
#define MERX_CSR_OWNER_MARKER 0x4D58C5A1u

// Module-internal helpers.
void MerxRecordRequiredReset(merx_hw* hw, const merx_aq_desc& desc);
// Takes the tools queue and, unless held, flash ownership; `taken` says
// whether ownership was taken here. Given back in reverse order.
VEK_STATUS MerxTakeOwnership(VEK_ADAPTER_HANDLE handle, bool write, bool* taken);
void MerxGiveOwnership(VEK_ADAPTER_HANDLE handle, bool taken);

extern "C" {

VEK_MERX_ADAPTER_INTERFACE* MerxInterface(VEK_ADAPTER_HANDLE handle);

extern const VEK_ADAPTER_LOOKUP_ENTRY Global_Module7AdapterLookupTable[VEK_MODULE7_LOOKUP_ROWS];

// Module entries and opening.
// Debug-print masks and device values the module's files share.
constexpr VEK_DEBUG_PRINT_MASK kMerxEntryTrace = 0x10200;
constexpr VEK_DEBUG_PRINT_MASK kMerxEepromTrace = 0x40000;
constexpr VEK_DEBUG_PRINT_MASK kMerxFlashTrace = 0x80000;
constexpr uint32_t kMerxBlankFlashMode = 4;  // the programming mode of a blank flash
constexpr uint32_t kMerxLastModule = 26;     // the highest flash module id
constexpr uint32_t kMerxCsrEnable = 0x82044;  // bit 0: the CSR window mechanism is enabled
constexpr uint32_t kMerxFlashAccess = 0xB6108;
constexpr uint32_t kMerxSecondBank = 0x10000;  // the second shadow-RAM bank's flash offset
constexpr uint32_t kMerxPfNumberRegister = 0x9E880;
constexpr uint32_t kMerxResetTrigger = 0xB8190;
constexpr uint16_t kMerxPfaPointerWord = 0x40;
constexpr uint32_t kMerxFlashPieceBytes = 4096;
constexpr VEK_DEBUG_PRINT_MASK kMerxFailureTrace = 0x800000;
constexpr uint32_t kMerxCsrCommand = 0x82000;
constexpr uint32_t kMerxCsrControl = 0x82040;
constexpr uint32_t kMerxToolsSendLength = 0x80240;
constexpr uint32_t kMerxPfAdminSendLength = 0x80200;
constexpr uint32_t kMerxLengthEnable = 0x80000000u;
constexpr uint32_t kMerxNvmStatus = 0xB6100;
constexpr VEK_DEBUG_PRINT_MASK kMerxLinkTrace = 0x2000;
constexpr VEK_DEBUG_PRINT_MASK kMerxInitTrace = 0x200;
constexpr VEK_DEBUG_PRINT_MASK kMerxLibraryTrace = 0x10000;
constexpr uint32_t kMerxProgrammingModeRegister = 0x75750;  // bit 0: the flash debug mode
constexpr size_t kMerxVersionTextBytes = 64;

// Flash ownership for a write unless this path (`taken`, false on entry) or
// the adapter holds it already; `taken` then says it must be given back.
VEK_STATUS MerxTakeFlashForWrite(VEK_ADAPTER_HANDLE handle, bool* taken);
void MerxGiveFlashBack(VEK_ADAPTER_HANDLE handle, bool taken);

// The valid shadow-RAM bank (0 or the second bank's offset), its first
// words read through `read16`: the flash slot, or the SPI controller on a
// blank flash.
VEK_STATUS MerxValidBankOffsetWith(VEK_ADAPTER_HANDLE handle, uint32_t* offset,
                                   VEK_STATUS (*read16)(VEK_ADAPTER_HANDLE, uint32_t, uint16_t*));

VEK_MAC_TYPE _VekMerxGetMacTypeFromPciDevice(const PCI_DEVICE* header);
BOOLEAN _VekMerxIsPciDeviceSupported(const PCI_DEVICE* header);
BOOLEAN _VekMerxSetAdapterMacType(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                     uint32_t init_flags);
void _VekMerxGetMemoryAddress(VEK_ADAPTER_HANDLE handle, VEK_DEVICE* device, volatile uint8_t** virtual_address,
                              uint64_t* physical_address);
VEK_STATUS _VekMerxInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t init_flags);
VEK_STATUS _VekMerxReleaseAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxStartAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxStopAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxResetAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxResetAdapterEx(VEK_ADAPTER_HANDLE handle, uint32_t kind);
VEK_STATUS _VekMerxGlobalReset(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekMerxWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
void* _VekMerxGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical);

// Status texts, tools admin queue, firmware queries.
const char* _VekMerxGetStatusString(int32_t status);
const char* _VekMerxGetAqErrorString(uint32_t retval);
const char* _VekMerxGetLastAqErrorString(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxAcquireToolsAq(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxReleaseToolsAq(VEK_ADAPTER_HANDLE handle);
uint32_t _VekMerxGetAdapterFamily(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxGetFirmwareStatus(VEK_ADAPTER_HANDLE handle, uint32_t* status);
VEK_STATUS _VekMerxGetFirmwareRecoveryMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode);
BOOLEAN _VekMerxIsInRecoveryMode(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxGetFirmwareVersion(VEK_ADAPTER_HANDLE handle, char* text);
void _VekMerxSetInternalFlags(VEK_ADAPTER_HANDLE handle);
uint8_t _VekMerxGetPfNumber(VEK_ADAPTER_HANDLE handle);
uint32_t _VekMerxGetStatsPortIndex(VEK_ADAPTER_HANDLE handle);

// Admin and control queues of the adapter.
VEK_STATUS _VekMerxInitializeAdminQ(VEK_ADAPTER_HANDLE handle, uint32_t entries);
VEK_STATUS _VekMerxShutdownAdminQ(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxInitializeControlQ(VEK_ADAPTER_HANDLE handle, uint32_t type, uint32_t entries);
VEK_STATUS _VekMerxShutdownControlQ(VEK_ADAPTER_HANDLE handle, uint32_t type);
// Shuts down the queues a caller brought up beyond the admin and sideband
// queues of the opening (mailbox, types 6-9), so that a release frees them.
void _VekMerxShutdownCallerControlQueues(VEK_ADAPTER_HANDLE handle);
merx_ctl_q_info* _VekMerxGetControlQueueInfo(VEK_ADAPTER_HANDLE handle, uint32_t type);
BOOLEAN _VekMerxIsControlQueueUp(VEK_ADAPTER_HANDLE handle, uint32_t type);

// Shadow RAM, checksum, NVM words, write-activate and completion waits.
VEK_STATUS _VekMerxGetShadowRamSize(VEK_ADAPTER_HANDLE handle, uint32_t* words);
VEK_STATUS _VekMerxReadShadowRam16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekMerxReadShadowRamBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count, uint16_t* values);
VEK_STATUS _VekMerxWriteShadowRam16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS _VekMerxVerifyShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxUpdateShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxCalculateShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum);
VEK_STATUS _VekMerxDumpShadowRam(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxWriteActivate(VEK_ADAPTER_HANDLE handle, uint32_t flags);
VEK_STATUS _VekMerxSaveFactorySettings(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxGetFwLog(VEK_ADAPTER_HANDLE handle, uint32_t buffer_size, void* buffer);
VEK_STATUS _VekMerxReadETrackId(VEK_ADAPTER_HANDLE handle, uint32_t* id);
VEK_STATUS _VekMerxWriteETrackId(VEK_ADAPTER_HANDLE handle, uint32_t id);
VEK_STATUS _VekMerxGetEepromVersion(VEK_ADAPTER_HANDLE handle, void* text);
VEK_STATUS _VekMerxGetEepromVersionEx(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, char* text);
VEK_STATUS _VekMerxReadPartNumberString(VEK_ADAPTER_HANDLE handle, char* text, uint32_t* length);
BOOLEAN _VekMerxIsShadowRamWordAPointer(VEK_ADAPTER_HANDLE handle, uint32_t offset);
VEK_STATUS _VekMerxIsPendingUpdate(VEK_ADAPTER_HANDLE handle, uint32_t* flags);
VEK_STATUS _VekMerxWriteShadowRamImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words, BOOLEAN keep_mac,
                                       uint16_t* previous);
VEK_STATUS _VekMerxWriteSharedShadowRamImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words,
                                             BOOLEAN keep_mac, BOOLEAN reserved, uint16_t* previous);
VEK_STATUS _VekMerxReadNvmWord(VEK_ADAPTER_HANDLE handle, uint32_t index, uint16_t* value, const uint16_t* image,
                               uint32_t image_words);
VEK_STATUS _VekMerxWaitForEventCompletion(VEK_ADAPTER_HANDLE handle, uint16_t opcode);
VEK_STATUS _VekMerxWaitForNvmUpdateCompletion(VEK_ADAPTER_HANDLE handle, uint16_t module, uint32_t offset,
                                              uint16_t length);

// Flash ownership and the module map it needs.
VEK_STATUS _VekMerxAcquireFlashOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN write_access);
VEK_STATUS _VekMerxReleaseFlashOwnership(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxGetFlashModulePointerOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, void* pointer);
VEK_STATUS _VekMerxGetShadowRamValidBankOffset(VEK_ADAPTER_HANDLE handle, uint32_t* offset);
VEK_STATUS _VekMerxReadAltRamMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* mac);

// PFA, TLVs and MAC addresses.
VEK_STATUS _VekMerxFindPfaSubmoduleOffsetInBuffer(VEK_ADAPTER_HANDLE handle, uint16_t type, uint16_t* pfa,
                                                  uint16_t words, uint16_t* offset);
VEK_STATUS _VekMerxFindPfaSubmoduleInBuffer(VEK_ADAPTER_HANDLE handle, uint16_t type, uint16_t* pfa, uint16_t words,
                                            uint16_t** data, uint16_t* length);
VEK_STATUS _VekMerxReadPfa(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint16_t* length,
                           uint16_t* words);
VEK_STATUS _VekMerxGetTlvsFromPfa(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t* count,
                                  void* types);
VEK_STATUS _VekMerxGetTlvOffset(VEK_ADAPTER_HANDLE handle, uint32_t type, uint16_t* image, uint32_t image_words,
                                uint32_t* offset);
VEK_STATUS _VekMerxGetTlvSize(VEK_ADAPTER_HANDLE handle, uint32_t type, uint16_t* image, uint32_t image_words,
                              uint16_t* size);
VEK_STATUS _VekMerxWriteImmediateField(VEK_ADAPTER_HANDLE handle, uint16_t field, uint16_t value, uint16_t* image,
                                       uint32_t image_words);
VEK_STATUS _VekMerxGetMacAddressOffset(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint32_t index, uint32_t* location,
                                       uint32_t* second, const uint16_t* image, uint32_t image_words);
VEK_STATUS _VekMerxReadMacAddressByIndex(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* mac, uint32_t index);
VEK_STATUS _VekMerxWriteMacAddressByIndex(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* mac, uint32_t index);
VEK_STATUS _VekMerxReadMacAddressFromEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* mac);
VEK_STATUS _VekMerxWriteMacAddressToEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* mac);
VEK_STATUS _VekMerxReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* mac);
VEK_STATUS _VekMerxSetAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint32_t reserved, uint8_t* mac);
VEK_STATUS _VekMerxReadAdapterMacAddressAq(VEK_ADAPTER_HANDLE handle, uint8_t* mac);
VEK_STATUS _VekMerxSetAdapterMacAddressAq(VEK_ADAPTER_HANDLE handle, uint32_t reserved, uint8_t* mac);
VEK_STATUS _VekMerxWriteMacAddressToImageByIndex(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint32_t index,
                                                 uint16_t* image, uint32_t image_words);
VEK_STATUS _VekMerxWriteMacAddressToImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words);
VEK_STATUS _VekMerxGetMacAddressPointerWord(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint16_t* word);
VEK_STATUS _VekMerxReadPfPortNumber(VEK_ADAPTER_HANDLE handle, uint32_t pf, uint16_t* port, const uint16_t* image,
                                    uint32_t image_words);

// Flash state read at opening.
uint32_t _VekMerxGetFlashProgrammingMode(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxReadDebugFlashInfo(VEK_ADAPTER_HANDLE handle);

// ---- Flash modules, reads, validation and updates ----
BOOLEAN _VekMerxIsFlashModuleSupported(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
VEK_STATUS _VekMerxGetFlashModuleSize(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* size);
VEK_STATUS _VekMerxGetFlashModuleOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* offset);
VEK_STATUS _VekMerxGetShadowRamValidBankOffsetFromImage(VEK_ADAPTER_HANDLE handle, const uint8_t* image,
                                                        uint32_t size, uint32_t* offset);
VEK_STATUS _VekMerxGetFlashModuleSizeFromBuffer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image,
                                                uint32_t image_size, uint32_t* size);
VEK_STATUS _VekMerxGetFlashModuleOffsetFromImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                                 VEK_FLASH_MODULE module, uint32_t* offset);
VEK_STATUS _VekMerxGetModuleFromComboImage(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t* image,
                                           uint32_t image_size, uint8_t** start, uint32_t* size);
VEK_STATUS _VekMerxReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekMerxReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekMerxReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekMerxReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                   uint8_t* buffer, uint32_t length);
VEK_STATUS _VekMerxReadFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                  VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekMerxStoreFlashAddress(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxGetFlashAddress(VEK_ADAPTER_HANDLE handle, void** mapped, uint64_t* physical);
VEK_STATUS _VekMerxGetFlashImageType(uint8_t* image, uint32_t size, uint32_t* type);
VEK_STATUS _VekMerxGetFlashVerifyStartOffset(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size,
                                             uint32_t* start);
VEK_STATUS _VekMerxGetModuleVersionString(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size, char* text);
VEK_STATUS _VekMerxVerifyNvm(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size, uint32_t* failing_module,
                             uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekMerxReadFunctionCapabilities(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekMerxIsFlashModuleSigned(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
VEK_STATUS _VekMerxValidateImageForUpdate(VEK_ADAPTER_HANDLE handle, uint32_t flags, uint8_t* image,
                                          uint32_t image_size);
VEK_STATUS _VekMerxUpdateMinimalSecurityRevision(VEK_ADAPTER_HANDLE handle, uint32_t flags, uint32_t reserved);
// The size record of a module write.
struct VEK_MERX_MODULE_SIZE {
    uint32_t bytes;
    uint32_t flags;
};
VEK_STATUS _VekMerxCheckPendingUpdate(VEK_ADAPTER_HANDLE handle, uint32_t flags);
VEK_STATUS _VekMerxActivateNewFirmware(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxEraseFlashModuleFpa(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
VEK_STATUS _VekMerxWriteFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, const uint8_t* data,
                                    const VEK_MERX_MODULE_SIZE* size, uint32_t flags);
VEK_STATUS _VekMerxUpdateFlashModuleEx(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                       const uint8_t* data, uint32_t size, uint32_t flags);
VEK_STATUS _VekMerxUpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                     uint8_t* data, uint32_t size);
VEK_STATUS _VekMerxApplyUpdateWorkaround(VEK_ADAPTER_HANDLE handle, uint8_t* data, uint32_t size);
VEK_STATUS _VekMerxUpdateChecksumInBuffer(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size);
VEK_STATUS _VekMerxWriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                           uint32_t flags, VEK_PROGRESS_CALLBACK progress);
// ---- end of flash modules, reads, validation and updates ----

}  // extern "C"
