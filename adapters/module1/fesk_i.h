// Module 1: the fast-ethernet (10/100) family. Its private adapter block, the
// command and status registers (CSR) of the 32-byte register set, the
// command-block and receive-descriptor rings, and the operations the module
// files share.
#pragma once

#include <cstdint>

#include "vek_adapter.h"
#include "vek_families.h"
#include "vek_branding.h"
#include "vek_device.h"
#include "vek_settings.h"

// The extern declaration of the lookup table below carries this bound, so the defining array must
// have the same extent. Rows added without raising it fail to compile, and rows left without an
// initialiser are zero-filled.
#define VEK_MODULE1_LOOKUP_ROWS 254u
// Works as the bound of the device table in the same way: change it together with the rows. A loop
// that runs to this count also visits zero-filled rows if the table is shorter than the bound.
#define VEK_FESK_DEVICE_ROWS 41u

// Statuses of the family.
#define VEK_FESK_ADAPTER_INITIALIZATION_FAILED 0xC86A2002u
#define VEK_FESK_INVALID_MAC_REGISTER 0xC86A2006u
// Also what GetLinkState answers while a loopback mode is active, and what ResetLink answers when
// link is still down at its end, even if the configure command itself went through.
#define VEK_FESK_NO_LINK 0xC86A2008u
#define VEK_FESK_HARDWARE_FAILURE 0xC86A2019u
#define VEK_FESK_PACKET_TOO_LARGE 0xC86A2022u
#define VEK_FESK_NO_RECEIVE_PENDING 0xC86A2023u
#define VEK_FESK_TRANSMIT_TIMED_OUT 0xC86A2024u

// The register set: 32 bytes of CSR.
#define FESK_CSR_SIZE 32u
// This byte carries two unit states: bits 6-7 must read zero before the link code changes the
// general control byte, and the bits under FESK_RU_STATUS_MASK belong to the receive unit.
#define FESK_CSR_STATUS 0x00u
#define FESK_CSR_INTERRUPT_STATUS 0x01u
// Reads back nonzero while the previous command has not been accepted. IssueCsrCommand polls for
// zero before it writes the next one, so a direct write would bypass that handshake.
#define FESK_CSR_COMMAND 0x02u
// Bit 0 is a mask bit, so its sense is inverted: SetInterrupts clears it to enable interrupts and
// sets it to disable them.
#define FESK_CSR_INTERRUPT_MASK 0x03u
// The operand of a command. It has to be written before the command byte, because writing the
// command byte is what starts the operation.
#define FESK_CSR_GENERAL_POINTER 0x04u
#define FESK_CSR_PORT 0x08u
#define FESK_CSR_FLASH_CONTROL 0x0Cu
#define FESK_CSR_EEPROM_CONTROL 0x0Eu
// One 32-bit word holds the whole PHY transaction: data in bits 0-15, the register number from bit
// 16, the PHY address from bit 21, the operation in bits 26-27 and the ready flag in bit 28.
#define FESK_CSR_MDI_CONTROL 0x10u
#define FESK_CSR_LINK_CHANGE 0x18u
#define FESK_CSR_GENERAL_CONTROL 0x1Cu
#define FESK_CSR_GENERAL_STATUS 0x1Du

// CSR commands.
#define FESK_RU_START 0x01u
#define FESK_RU_ABORT 0x04u
#define FESK_RU_LOAD_BASE 0x06u
// Start needs the physical address of a block in the general pointer. IssueFirstCb uses it once to
// set the unit going, and later blocks go out with the resume command.
#define FESK_CU_START 0x10u
// Resume takes no pointer: the unit carries on from the block it suspended on, which is why the
// suspend bits in the ring must be right before this is issued.
#define FESK_CU_RESUME 0x20u
#define FESK_LOAD_DUMP_ADDRESS 0x40u
#define FESK_CU_LOAD_BASE 0x60u
#define FESK_DUMP_AND_RESET 0x70u

// Receive unit status (bits 2-5 of the CSR status word).
#define FESK_RU_STATUS_MASK 0x3Cu
#define FESK_RU_READY 0x10u
#define FESK_RU_NO_RESOURCES 0x08u

// Command blocks and receive frame descriptors.
#define FESK_CB_SIZE 2048u
// Sixteen bytes more than FESK_RFD_DATA_SIZE (2064 - 2048), which leaves the room for the
// descriptor's header. Change the two sizes together.
#define FESK_RFD_SIZE 2064u
#define FESK_RFD_DATA_SIZE 2048u
#define FESK_DMA_ALIGNMENT 4096u
#define FESK_STATUS_COMPLETE 0x8000u
// A bit of the command word at offset 2. The unit stops after a block that carries it, so the
// newest block of the ring holds it and the block before loses it.
#define FESK_COMMAND_SUSPEND 0x4000u
// Has the same value as FESK_STATUS_COMPLETE but is written to the command word at offset 2, so
// the two names are not interchangeable.
#define FESK_COMMAND_END_OF_LIST 0x8000u
// The command code is zero, so a NOP that suspends is simply 0x4000 in the command word.
#define FESK_CB_NOP 0u
#define FESK_CB_ADDRESS_SETUP 1u
#define FESK_CB_CONFIGURE 2u
#define FESK_CB_TRANSMIT 4u
#define FESK_NO_BUFFER_DESCRIPTOR 0xFFFFFFFFu
#define FESK_MAX_FRAME 1518u
#define FESK_DEFAULT_CB_COUNT 64u
#define FESK_DEFAULT_RFD_COUNT 256u

// The statistics dump.
#define FESK_DUMP_AREA_SIZE 184u
#define FESK_DUMP_READ_SIZE 84u
#define FESK_DUMP_COUNTERS 16u
// Follows directly from the counters: 16 values of 4 bytes take up offsets 0 to 63, so the
// completion marker starts at 64. A change to the counter count moves it.
#define FESK_DUMP_COMPLETE_OFFSET 64u
#define FESK_DUMP_COMPLETE 0xA007u
// The byte totals take the last two indices, 21 and 22. The 21 entries before them match the
// 84-byte read size divided into 4-byte values.
#define FESK_TOTALS 23u
#define FESK_TOTAL_TX_BYTES 21u
#define FESK_TOTAL_RX_BYTES 22u

// Wider than the default map needs: the defaults set values up to byte 21 and leave bytes 22 to 31
// zero. The configure command still copies the full 32 bytes.
#define FESK_CONFIG_MAP_SIZE 32u

// Initialisation flags the family reads.
#define FESK_FLAG_IO_PORTS 0x00000004u
#define FESK_FLAG_ENABLE_PCI 0x08000000u
#define FESK_FLAG_EEPROM 0x20000000u
#define FESK_FLAG_FLASH 0x40000000u
#define FESK_FLAG_TXRX 0x80000000u

// Hub-integrated PHYs report link in register 17 and take LED commands in 25.
#define FESK_PHY_HUB_A 0x004DD061u
#define FESK_PHY_HUB_B 0x00154061u

// One command block of the ring.
struct FESK_CB_RECORD {
    // The address the controller uses for this block, while Block is the address the CPU uses. The
    // start command passes the low 32 bits alone, so the block has to lie below 4 GB.
    uint64_t Physical;
    uint8_t* Block;  // FESK_CB_SIZE bytes of DMA memory
    // ExecuteCb zeroes this before it calls the set-up function, so an address or configure
    // command does not inherit the length of a frame that used the block earlier.
    uint32_t FrameLength;
    uint8_t* HostBuffer;  // FESK_CB_SIZE bytes for LoadPackets
    uint32_t LoadedLength;
    FESK_CB_RECORD* Next;
    // Needed on each submission, not just for walking back: ExecuteCb clears the suspend bit in
    // the previous block to let the unit reach the new one.
    FESK_CB_RECORD* Previous;
};

// One receive frame descriptor of the ring.
struct FESK_RFD_RECORD {
    uint64_t Physical;
    uint8_t* Rfd;  // FESK_RFD_SIZE bytes of DMA memory
    FESK_RFD_RECORD* Next;
    FESK_RFD_RECORD* Previous;
};

// The family's private block. It holds pointers, so it takes its natural
// size; the totals lead, as GetAdapterStatistics copies them out whole.
struct VEK_FESK_ADAPTER_INTERFACE {
    uint64_t Totals[FESK_TOTALS];
    uint8_t* DumpArea;
    uint64_t DumpPhysical;
    FESK_RFD_RECORD* ReceiveRing;
    uint32_t ReceiveCount;
    FESK_RFD_RECORD* ReceiveNext;
    FESK_CB_RECORD* TransmitRing;
    uint32_t TransmitCount;
    FESK_CB_RECORD* CbToCleanUp;
    // The next block to fill. IssueFirstCb and ExecuteCb move it on by one after handing a block
    // over, so its Previous is the block that last received the suspend bit. Both refuse to work
    // while it is null.
    FESK_CB_RECORD* CbToSend;
    // The value last built into a configure block, not the one last requested. A new request shows
    // up here after the next configure command has been set up.
    uint16_t PauseTime;
    uint8_t PauseTimeRequest[2];
    // Marks a request as outstanding. The configure set-up clears it once the request is merged,
    // so a later change to byte 16 of the map is not overwritten by an old request.
    BOOLEAN PauseTimeRequested;
    // ResetLink starts the adapter itself when this is 0, because its closing configure command
    // needs a running command unit.
    uint8_t AdapterStarted;
    uint8_t ReceiveUnitStarted;
    // IssueFirstCb sets this to 1, and ExecuteCb accepts work at exactly that value. The order is
    // therefore first block, then commands.
    uint8_t CommandUnitStarted;
    uint16_t EepromSize;
    uint8_t HardwareResetDone;
    // The host's copy of the configuration. Link, flow-control and loopback code edit bytes 10 and
    // 19 here, and the device sees nothing of it until a configure block is executed.
    uint8_t ConfigMap[FESK_CONFIG_MAP_SIZE];
    // The mode last passed to SetLoopbackMode. Both 0 and 0xFFFF count as no loopback when the
    // link state is read.
    uint32_t LoopbackMode;
};
static_assert(sizeof(uint64_t) * FESK_TOTALS == FESK_DUMP_AREA_SIZE, "the totals are 184 bytes");

// A command block's set-up: fills the block image from the parameter.
typedef VEK_STATUS (*FESK_CB_SETUP)(VEK_ADAPTER_HANDLE handle, FESK_CB_RECORD* record, uint8_t* image,
                                    const void* parameter, uint32_t length);

struct FESK_DEVICE_ROW {
    uint16_t VendorId;
    uint16_t DeviceId;
    uint32_t Generation;  // 0 stand-alone, 2-7 integrated in the I/O hub
};

extern "C" {

extern const FESK_DEVICE_ROW Global_DornSovLookupTable[VEK_FESK_DEVICE_ROWS];
extern const VEK_ADAPTER_LOOKUP_ENTRY Global_Module1AdapterLookupTable[VEK_MODULE1_LOOKUP_ROWS];

// Little-endian fields of DMA images.
inline uint16_t FeskGet16(const uint8_t* image, uint32_t offset) {
    return static_cast<uint16_t>(image[offset] | image[offset + 1] << 8);
}
// The low half comes first, so bytes 78 56 34 12 give 0x12345678. The casts widen each half before
// the shift, which keeps the top bit out of a signed int.
inline uint32_t FeskGet32(const uint8_t* image, uint32_t offset) {
    return uint32_t(FeskGet16(image, offset)) | uint32_t(FeskGet16(image, offset + 2)) << 16;
}
// The mirror of FeskGet16: 0x4002 is stored as 02 40. Two bytes are written, so the last valid
// offset is the image size minus two.
inline void FeskPut16(uint8_t* image, uint32_t offset, uint16_t value) {
    image[offset] = static_cast<uint8_t>(value);
    image[offset + 1] = static_cast<uint8_t>(value >> 8);
}
// Writes the low half first to match FeskGet32, and touches four bytes from offset on.
inline void FeskPut32(uint8_t* image, uint32_t offset, uint32_t value) {
    FeskPut16(image, offset, static_cast<uint16_t>(value));
    FeskPut16(image, offset + 2, static_cast<uint16_t>(value >> 16));
}

// The module's registry entries.
uint32_t _VekFeskGetApiVersion();
uint32_t _VekFeskGetModuleSignature();
VEK_STATUS _VekFeskModuleGlobalHook();
VEK_STATUS _VekFeskGetVirtualDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* device);
BOOLEAN _VekFeskIsSpecialDevice(const VEK_DEVICE_LOCATION* location);
VEK_STATUS _VekFeskGetBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length);
VEK_STATUS _VekFeskGetMacTypeByLocation(const VEK_DEVICE_LOCATION* location, VEK_MAC_TYPE* mac_type);
BOOLEAN _VekFeskIsDeviceSupportedByIds(const VEK_DEVICE_IDS* ids);
BOOLEAN _VekFeskIsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION* location);
VEK_STATUS _VekFeskGetBrandingStringByLocation(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length);
VEK_STATUS _VekFeskInitializeAdapterByLocation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device,
                                               VEK_ADAPTER_HANDLE* handle, uint32_t init_flags);
VEK_MAC_TYPE _VekFeskMacTypeOfAdapter(VEK_ADAPTER_HANDLE handle);

// Can yield null, which ExecuteCb, IssueFirstCb and the byte-map calls test for before they use
// the private block.
VEK_FESK_ADAPTER_INTERFACE* FeskInterface(VEK_ADAPTER_HANDLE handle);
const FESK_DEVICE_ROW* _VekFeskLookupDevice(uint16_t device_id);
uint32_t _VekFeskGeneration(VEK_ADAPTER_HANDLE handle);

// Lifecycle and registers (fesk_i.cpp).
VEK_STATUS _VekFeskInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                     uint32_t init_flags);
VEK_STATUS _VekFeskInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t flags);
VEK_STATUS _VekFeskReleaseAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskStartAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskStopAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskResetAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskResetHardware(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskSetIoMode(VEK_ADAPTER_HANDLE handle, uint32_t mode, uint32_t secondary);
uint32_t _VekFeskGetAdapterFamily(VEK_ADAPTER_HANDLE handle);
void* _VekFeskGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical);
uint32_t _VekFeskGetRegisterSetIoAddress(VEK_ADAPTER_HANDLE handle);
uint32_t _VekFeskGetMediaType(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekFeskIsSpecialPart(uint16_t device_id, uint8_t revision, uint16_t subsystem_id);
VEK_STATUS _VekFeskReadMacRegister8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekFeskReadMacRegister16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekFeskReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekFeskWriteMacRegister8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS _VekFeskWriteMacRegister16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS _VekFeskWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekFeskReadMacRegisterIo8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekFeskReadMacRegisterIo16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekFeskReadMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekFeskWriteMacRegisterIo8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS _VekFeskWriteMacRegisterIo16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS _VekFeskWriteMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);

// Command unit, configuration and link (fesk_link.cpp).
VEK_STATUS _VekFeskIssueCsrCommand(VEK_ADAPTER_HANDLE handle, uint8_t command, uint32_t pointer);
VEK_STATUS _VekFeskExecuteCb(VEK_ADAPTER_HANDLE handle, const void* parameter, uint32_t length, FESK_CB_SETUP setup);
VEK_STATUS _VekFeskIssueFirstCb(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskSetupMacAddress(VEK_ADAPTER_HANDLE handle, FESK_CB_RECORD* record, uint8_t* image,
                                   const void* parameter, uint32_t length);
VEK_STATUS _VekFeskSetupConfigureCb(VEK_ADAPTER_HANDLE handle, FESK_CB_RECORD* record, uint8_t* image,
                                    const void* parameter, uint32_t length);
// Has the FESK_CB_SETUP signature, so it is passed to ExecuteCb like the two set-up functions
// above and relies on it to supply the image and submit the block.
VEK_STATUS _VekFeskDisableCommandUnit(VEK_ADAPTER_HANDLE handle, FESK_CB_RECORD* record, uint8_t* image,
                                      const void* parameter, uint32_t length);
uint32_t _VekFeskMdioCtrl(VEK_ADAPTER_HANDLE handle, uint32_t phy_address, uint32_t operation, uint32_t reg,
                          uint32_t data);
VEK_STATUS _VekFeskMdioAccess(VEK_ADAPTER_HANDLE handle, uint32_t operation, uint32_t reg, uint16_t data,
                              uint16_t* value);
void _VekFeskSetDefaultConfigurationByteMap(VEK_ADAPTER_HANDLE handle);
void _VekFeskPrintConfigurationByteMap(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskSetLinkByMedia(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings);
VEK_STATUS _VekFeskSetupFiberLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings);
VEK_STATUS _VekFeskSetupCopperLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings);
VEK_STATUS _VekFeskSetForcedSpeedDuplex(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings);
VEK_STATUS _VekFeskSetAutoNegSpeedDuplex(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings);
VEK_STATUS _VekFeskSetFlowControl(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings);
VEK_STATUS _VekFeskWaitForAutoNegComplete(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskWaitForLink(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskSetLoopbackMode(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings);
BOOLEAN _VekFeskIsInterruptPending(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskSetControlByteBit2(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskClearControlByteBit2(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskWaitForGeneralStatusBit6(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskReadPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value);
VEK_STATUS _VekFeskWritePhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value);
VEK_STATUS _VekFeskGetPhyId(VEK_ADAPTER_HANDLE handle, uint32_t* phy_id);
uint32_t _VekFeskGetPhyAddress(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities);
VEK_STATUS _VekFeskGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* settings);
VEK_STATUS _VekFeskGetLinkState(VEK_ADAPTER_HANDLE handle, void* state);
// A null requested pointer applies the stored settings again. The result buffer is filled as a
// VEK_LINK_STATE, so it must be large enough for one; null is allowed if the state is not wanted.
VEK_STATUS _VekFeskResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS* result);
BOOLEAN _VekFeskHasLinkChanged(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskToggleAdapterLed(VEK_ADAPTER_HANDLE handle, BOOLEAN on);
VEK_STATUS _VekFeskSetInterrupts(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekFeskGetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t* pause_time);
VEK_STATUS _VekFeskSetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t pause_time);
// size is in and out: pass at least 32. A smaller value is replaced by 32 and answered with
// VEK_NOT_ENOUGH_SPACE, so a first call with size 0 can ask for the length.
VEK_STATUS _VekFeskGetConfigurationByteMap(VEK_ADAPTER_HANDLE handle, void* byte_map, uint32_t* size);
VEK_STATUS _VekFeskSetConfigurationByteMap(VEK_ADAPTER_HANDLE handle, void* byte_map, uint32_t* size);

// EEPROM and flash (fesk_eeprom.cpp).
VEK_STATUS _VekFeskGetEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekFeskReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value);
VEK_STATUS _VekFeskWriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t value);
VEK_STATUS _VekFeskCalculateEepromChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum);
VEK_STATUS _VekFeskUpdateEepromChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskWriteEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t word_count,
                                    BOOLEAN write_all, uint16_t* old_image);
VEK_STATUS _VekFeskReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* mac_address);
uint32_t _VekFeskGetAsfEepromSupport(VEK_ADAPTER_HANDLE handle, uint32_t first, uint32_t second);
VEK_STATUS _VekFeskEvaluateManageabilityCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                             BOOLEAN update);
VEK_STATUS _VekFeskGetEepromVersion(VEK_ADAPTER_HANDLE handle, void* version);
VEK_STATUS _VekFeskEnableFlashWrite(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskDisableFlashWrite(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskDetectFlash(VEK_ADAPTER_HANDLE handle, const VEK_DEVICE* device);
VEK_STATUS _VekFeskMapAndIdFlash(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekFeskWord13Query(VEK_ADAPTER_HANDLE handle);

// Transmit, receive and statistics (fesk_txrx.cpp).
VEK_STATUS _VekFeskAllocateTransmitResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size);
VEK_STATUS _VekFeskAllocateReceiveResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size);
VEK_STATUS _VekFeskFreeTransmitResources(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskFreeReceiveResources(VEK_ADAPTER_HANDLE handle);
void _VekFeskSetupTransmitStructures(VEK_ADAPTER_HANDLE handle);
void _VekFeskSetupReceiveStructures(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekFeskSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
// ExecuteCb compares its set-up argument with this function's address to recognise a frame and
// hold it to a stricter free-block limit. A wrapper around it would be counted as an ordinary
// command.
VEK_STATUS _VekFeskTransmitFrame(VEK_ADAPTER_HANDLE handle, FESK_CB_RECORD* record, uint8_t* image,
                                 const void* parameter, uint32_t length);
VEK_STATUS _VekFeskTransmitDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet,
                                       uint32_t packet_size, uint32_t* descriptor_status);
VEK_STATUS _VekFeskTransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet,
                                                 uint32_t packet_size, uint32_t poll_count,
                                                 uint32_t* descriptor_status);
VEK_STATUS _VekFeskGetTransmitResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
VEK_STATUS _VekFeskGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
VEK_STATUS _VekFeskReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* length,
                                      uint32_t* end_of_frame);
VEK_STATUS _VekFeskLoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t data_length,
                               uint32_t packet_size, uint32_t* count);
VEK_STATUS _VekFeskTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t data_length,
                                   uint32_t packet_size, uint32_t* count);
VEK_STATUS _VekFeskGetTxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount);
VEK_STATUS _VekFeskGetRxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount);
VEK_STATUS _VekFeskGetTxControlStructure(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekFeskGetRxControlStructure(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekFeskAllocateStatisticsMemory(VEK_ADAPTER_HANDLE handle);
void _VekFeskFreeStatisticsMemory(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* statistics, uint32_t size);
VEK_STATUS _VekFeskClearAdapterStatistics(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);
uint32_t _VekFeskGetHwStatFailures(VEK_ADAPTER_HANDLE handle);
void _VekFeskCheckNoResources(VEK_ADAPTER_HANDLE handle);
void _VekFeskReturnRfdToRfa(VEK_ADAPTER_HANDLE handle, FESK_RFD_RECORD* record);
void _VekFeskDumpTransmitRing(VEK_ADAPTER_HANDLE handle);
void _VekFeskDumpReceiveRing(VEK_ADAPTER_HANDLE handle);

}  // extern "C"

// Trace masks and helpers the module's files share.
constexpr VEK_DEBUG_PRINT_MASK kLoopTrace = 0x20;
constexpr VEK_DEBUG_PRINT_MASK kInitTrace = 0x200;
constexpr VEK_DEBUG_PRINT_MASK kReleaseTrace = 0x400;
constexpr VEK_DEBUG_PRINT_MASK kResetTrace = 0x800;
// Two mask bits in one constant, 0x800000 and 0x200000.
constexpr VEK_DEBUG_PRINT_MASK kAllocationFailure = 0xA00000;
// Counted in 4-byte units: 12 * 4 = 0x30, the offset of the expansion ROM base address in a
// standard PCI configuration header.
constexpr uint32_t kExpansionRomDword = 12;
// Splits a 64-bit value for 32-bit registers or trace output: for 0x123456780 this gives 1, and
// Low gives 0x23456780.
inline uint32_t High(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
inline uint32_t Low(uint64_t value) { return static_cast<uint32_t>(value); }
