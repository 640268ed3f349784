// The operation slots of a 40-gigabit adapter as condition rows: which
// operation each slot receives, by the level the adapter was opened at,
// driverless mode and the base driver, the MAC code, the board's device ID
// and, for the shadow RAM and flash, the programming mode, direct access and
// the flash window. A slot whose operation the family does not have yet
// stays empty.
#include "tosk_slots.h"

#include "tosk_altram.h"  // alternate RAM and NVM configuration fields
#include "tosk_adapter_ops.h"  // resets and the other adapter operations
#include "tosk_aq.h"
#include "tosk_ext_phy_ops.h"  // external-PHY rows
#include "tosk_i.h"
#include "tosk_link.h"
#include "tosk_phy.h"
#include "vek_phynvm.h"
#include "tosk_registers.h"
#include "vek_device.h"
#include "vek_private.h"

#include "tosk_flash.h"
#include "tosk_flash_modules.h"
#include "tosk_flash_io.h"
#include "tosk_nvm_config.h"  // alternate RAM and NVM configuration fields
#include "tosk_nvm_contents.h"
#include "tosk_nvm_ops.h"
#include "tosk_nvm_update.h"  // NVM updates and configuration-keeping image writes
#include "tosk_blank_flash.h"  // NVM updates: blank-flash programming
#include "tosk_private.h"
#include "tosk_qsm.h"  // the Qsm PHY set's rows
#include "tosk_queries.h"  // adapter queries and time sync
#include "tosk_txrx.h"  // LAN queues and rings
#include "tosk_packets.h"  // packet transmit and receive
#include "tosk_stats.h"  // statistics and receive filters
#include "tosk_vf.h"  // virtual functions
#include "tosk_sdm_flash.h"
#include "vek_flash.h"
#include "vek_settings.h"

#include "vek_slot_rows.h"

namespace {

// What the rows are chosen by, taken once when a fill starts.
struct SlotFacts {
    uint32_t stored;      // the flags the adapter keeps
    uint32_t init_flags;  // the flags this fill was asked for
    bool driverless;
    bool connected;  // a base driver connection is open
    bool owned;      // the base driver owns the function
    uint16_t device;
    VEK_MAC_TYPE mac;
    bool mapped;  // the flash window is mapped
    bool blank;   // flash programming mode 1: no firmware on the flash
    bool direct;  // opened for direct flash access
};

using SlotRow = vek_slot_rows::Row<SlotFacts>;
using vek_slot_rows::If;
using vek_slot_rows::Is;
using vek_slot_rows::Overrides;
using vek_slot_rows::Unless;

// The boards whose device ID chooses slots of their own.
constexpr uint16_t kAquantiaLedBoard = 0x1586;       // Aquantia PHY, port LEDs on the PHY
constexpr uint16_t kAquantiaLedTinmarshBoard = 0x1589;  // the same with Tinmarsh PHY firmware
constexpr uint16_t kAquantiaTinmarshBoard = 0x37D2;
constexpr uint16_t kPhyFlashBoard = 0x37D1;  // PHY flash arbitrated with the NVM
constexpr uint16_t kCortinaBoard = 0x37D3;   // the kind-1 PHY, reached through the firmware
constexpr uint16_t kBcmBoard = 0x15FF;       // the PHY whose firmware is downloaded
constexpr uint16_t kQsmBoardA = 0x158A;      // the Qsm PHY set
constexpr uint16_t kQsmBoardB = 0x158B;

bool AnyLevel(const SlotFacts& f) { return f.stored != 0; }
// The admin queue is started at every level except in driverless mode.
bool AdminQueue(const SlotFacts& f) { return AnyLevel(f) && !f.driverless; }
bool BaseDriver(const SlotFacts& f) { return f.driverless && f.connected; }
bool Nvm(const SlotFacts& f) { return (f.stored & TOSK_INIT_NVM) != 0; }
bool Flash(const SlotFacts& f) { return (f.stored & TOSK_INIT_FLASH) != 0; }
bool SecondGeneration(const SlotFacts& f) { return f.mac == VEK_MAC_TOSK_SDM_PF; }
bool ConfigSpaceWindow(const SlotFacts& f) { return (f.init_flags & TOSK_INIT_CSR_VIA_CONFIG) != 0; }

// ---- Registers: the mapped window, the configuration-space window, or none.
enum : uint32_t { kMappedRegisters, kConfigSpaceRegisters, kNoRegisters };
uint32_t RegisterPathOf(const SlotFacts& f) {
    if ((f.stored & TOSK_INIT_NO_REGISTERS) != 0 || ((f.stored & TOSK_INIT_NO_REGISTERS_IF_OWNED) != 0 && f.owned)) {
        return kNoRegisters;
    }
    return ConfigSpaceWindow(f) ? kConfigSpaceRegisters : kMappedRegisters;
}

// ---- The NVM configuration fields: over the admin queue, or in driverless
// mode through the base driver.
enum : uint32_t { kNoNvmConfig, kAdminNvmConfig, kBaseDriverNvmConfig };
uint32_t NvmConfigOf(const SlotFacts& f) {
    if (AdminQueue(f)) return kAdminNvmConfig;
    return BaseDriver(f) ? kBaseDriverNvmConfig : kNoNvmConfig;
}

// ---- The external PHY a board carries.
enum : uint32_t { kNoExternalPhy, kAquantiaPhy, kTinmarshPhy, kCortinaPhy, kBcmPhy, kQsmPhy };
uint32_t ExternalPhyOf(const SlotFacts& f) {
    switch (f.device) {
    case kAquantiaLedBoard: return kAquantiaPhy;
    case kAquantiaLedTinmarshBoard: case kAquantiaTinmarshBoard: return kTinmarshPhy;
    case kCortinaBoard: return kCortinaPhy;
    case kBcmBoard: return kBcmPhy;
    case kQsmBoardA: case kQsmBoardB: return kQsmPhy;
    default: return kNoExternalPhy;
    }
}
bool AquantiaFlash(const SlotFacts& f) {
    return ExternalPhyOf(f) == kAquantiaPhy || ExternalPhyOf(f) == kTinmarshPhy;
}
bool CortinaPhy(const SlotFacts& f) { return ExternalPhyOf(f) == kCortinaPhy; }
bool QsmPhy(const SlotFacts& f) { return ExternalPhyOf(f) == kQsmPhy; }
bool PhyLeds(const SlotFacts& f) { return f.device == kAquantiaLedBoard || f.device == kAquantiaLedTinmarshBoard; }

// Who arbitrates the PHY flash: the firmware on the boards that share it
// with the NVM (the 0x37D1 board only once opened at some level), the
// Aquantia PHY, the Qsm set's EEPROM access, or nobody (stand-ins).
enum : uint32_t { kPhyFlashStandIn, kFirmwarePhyFlash, kAquantiaPhyFlash, kQsmPhyEeprom };
uint32_t PhyFlashOwnerOf(const SlotFacts& f) {
    if (AquantiaFlash(f)) return kAquantiaPhyFlash;
    if (QsmPhy(f)) return kQsmPhyEeprom;
    if (CortinaPhy(f) || (AnyLevel(f) && f.device == kPhyFlashBoard)) return kFirmwarePhyFlash;
    return kPhyFlashStandIn;
}

constexpr SlotRow kSlotRows[] = {
    {VEK_SLOT(InitializeAdapter, _VekToskInitializeAdapter)},
    {VEK_SLOT(ReleaseAdapter, _VekToskReleaseAdapter)},
    {VEK_SLOT(StartAdapter, _VekToskStartAdapter)},
    {VEK_SLOT(StopAdapter, _VekToskStopAdapter)},
    {VEK_SLOT(InitAdapterFunctions, _VekToskInitAdapterFunctions)},
    {VEK_SLOT(GetRegisterSetAddress, _VekToskGetRegisterSetAddress)},
    {VEK_SLOT(GetMsixMemorySize, _VekToskGetMsixMemorySize)},
    {VEK_SLOT(ReadMsixMemory32, _VekGenericReadMsixMemory32)},
    {VEK_SLOT(WriteMsixMemory32, _VekGenericWriteMsixMemory32)},
    {VEK_SLOT(GetMsiXCapabilities, _VekGenericGetMsiXCapabilities)},
    {VEK_SLOT(GetMsiCapabilities, _VekGenericGetMsiCapabilities)},
    {VEK_SLOT(GetTransmitResourceCountOnQueue, _VekGetTransmitResourceCountOnQueue)},
    {VEK_SLOT(FlashWriteStatusRegister, _VekSerialFlashWriteStatusRegister)},
    {VEK_SLOT(ReadAdapterMacAddress, _VekToskReadAdapterMacAddress)},
    {VEK_SLOT(GetFlashProgrammingMode, _VekToskGetFlashProgrammingMode)},
    {VEK_SLOT(GetLanPort, _VekToskGetLanPort)},
    {VEK_SLOT(GetLinkSettings, _VekToskGetLinkSettings)},
    {VEK_SLOT(HasLinkChanged, _VekToskHasLinkChanged)},
    {VEK_SLOT(GetMediaType, _VekToskGetMediaType)},
    {VEK_SLOT(GetSupportedPhysicalLayerType, _VekToskGetSupportedPhyLayerType)},
    {VEK_SLOT(GetLinkCapabilities, _VekToskGetLinkCapabilities)},
    {VEK_SLOT(GetLinkMode, _VekToskGetLinkMode)},
    {VEK_SLOT(SetLinkMode, _VekToskSetLinkMode)},
    {VEK_SLOT(GetSupportedLinkMode, _VekToskGetSupportedLinkMode)},
    {VEK_SLOT(GetFilterCount, _VekToskGetFilterCount)},
    {VEK_SLOT(CalculateMaxPacketSize, _VekToskCalculateMaxPacketSize)},
    {VEK_SLOT(GetAdapterMsiXInterruptMask, _VekToskGetAdapterMsiXInterruptMask)},
    {VEK_SLOT(IsRscCapable, _VekToskIsRscCapable)},
    {VEK_SLOT(GetAdapterFamily, _VekToskGetAdapterFamily)},
    {VEK_SLOT(EnableEth2FilterRx, _VekToskEnableEth2FilterRx)},
    {VEK_SLOT(CheckOverheating, _VekToskCheckOverheating)},
    {VEK_SLOT(GetFirmwareRecoveryMode, _VekToskGetFirmwareRecoveryMode)},
    {VEK_SLOT(InitializeOffloadCapabilities, _VekToskInitOffloadCapabilities)},
    {VEK_SLOT(SetHwDcbArbiterConfiguration, _VekToskSetHwDcbArbiterConfiguration)},

    // Registers: the configuration-space window when asked for, unless the
    // adapter was opened without registers (or without them once the base
    // driver owns it). The window's own answer comes with the window.
    {VEK_SLOT(ReadMacRegister32, _VekToskReadMacRegister32), Is(RegisterPathOf, kMappedRegisters)},
    {VEK_SLOT(WriteMacRegister32, _VekToskWriteMacRegister32), Is(RegisterPathOf, kMappedRegisters)},
    {VEK_SLOT(ReadMacRegister32, _VekGenericReadMacRegister32Pci), Is(RegisterPathOf, kConfigSpaceRegisters)},
    {VEK_SLOT(WriteMacRegister32, _VekGenericWriteMacRegister32Pci), Is(RegisterPathOf, kConfigSpaceRegisters)},
    {VEK_SLOT(ReadMacRegister32, _VekToskReadMacRegister32Null), Is(RegisterPathOf, kNoRegisters)},
    {VEK_SLOT(WriteMacRegister32, _VekToskWriteMacRegister32Null), Is(RegisterPathOf, kNoRegisters)},
    {VEK_SLOT(IsPciCsrSupported, _VekToskIsPciCsrSupported), If(ConfigSpaceWindow)},

    // Alternate RAM and the NVM configuration fields; the ANVM test beside
    // the flash rows.
    {VEK_SLOT(ReadNvmImmediateFields, _VekToskReadNvmImmediateFields), Is(NvmConfigOf, kAdminNvmConfig)},
    {VEK_SLOT(WriteNvmImmediateFields, _VekToskWriteNvmImmediateFields), Is(NvmConfigOf, kAdminNvmConfig)},
    {VEK_SLOT(ReadNvmFeatureConfig, _VekToskReadNvmFeatureConfig), Is(NvmConfigOf, kAdminNvmConfig)},
    {VEK_SLOT(WriteNvmFeatureConfig, _VekToskWriteNvmFeatureConfig), Is(NvmConfigOf, kAdminNvmConfig)},
    {VEK_SLOT(ReadNvmImmediateFields, _VekToskBaseDriverReadNvmImmediateFields),
     Is(NvmConfigOf, kBaseDriverNvmConfig)},
    {VEK_SLOT(WriteNvmImmediateFields, _VekToskBaseDriverWriteNvmImmediateFields),
     Is(NvmConfigOf, kBaseDriverNvmConfig)},
    {VEK_SLOT(ReadNvmFeatureConfig, _VekToskBaseDriverReadNvmFeatureConfig), Is(NvmConfigOf, kBaseDriverNvmConfig)},
    {VEK_SLOT(WriteNvmFeatureConfig, _VekToskBaseDriverWriteNvmFeatureConfig), Is(NvmConfigOf, kBaseDriverNvmConfig)},
    {VEK_SLOT(GetAltRamSize, _VekToskGetAltRamSize), If(AdminQueue)},
    {VEK_SLOT(IsAnvmSupported, _VekToskIsAnvmSupported), If(Flash)},

    // Link, PHY registers, LED and line loopback; the kind-1 PHY's registers
    // its board reaches through the firmware, the Qsm set's own loopback.
    {VEK_SLOT(GetLinkState, _VekToskGetLinkState)},
    {VEK_SLOT(ResetLink, _VekToskResetLink)},
    {VEK_SLOT(SetPhyAddress, _VekToskSetPhyAddress)},
    {VEK_SLOT(GetPhyId, _VekToskGetPhyId)},
    {VEK_SLOT(ToggleAdapterLed, _VekToskToggleAdapterLed)},
    {VEK_SLOT(GetPhyAddress, _VekToskGetPhyAddress), Unless(CortinaPhy)},
    {VEK_SLOT(ReadPhyRegister16, _VekToskReadPhyRegister16), Unless(CortinaPhy)},
    {VEK_SLOT(ReadPhyRegister16Ex, _VekToskReadPhyRegister16Ex), Unless(CortinaPhy)},
    {VEK_SLOT(WritePhyRegister16, _VekToskWritePhyRegister16), Unless(CortinaPhy)},
    {VEK_SLOT(WritePhyRegister16Ex, _VekToskWritePhyRegister16Ex), Unless(CortinaPhy)},
    {VEK_SLOT(GetPhyAddress, _VekCortinaGetI2CPhyAddress), If(CortinaPhy)},
    {VEK_SLOT(ReadPhyRegister16, _VekToskCortinaReadPhyRegister16), If(CortinaPhy)},
    {VEK_SLOT(ReadPhyRegister16Ex, _VekToskCortinaReadPhyRegister16Ex), If(CortinaPhy)},
    {VEK_SLOT(WritePhyRegister16, _VekToskCortinaWritePhyRegister16), If(CortinaPhy)},
    {VEK_SLOT(WritePhyRegister16Ex, _VekToskCortinaWritePhyRegister16Ex), If(CortinaPhy)},
    {VEK_SLOT(SetLineLoopback, _VekToskSetLineLoopback), Unless(QsmPhy)},
    {VEK_SLOT(SetLineLoopback, _VekToskQsmSetLineLoopback), If(QsmPhy)},

    // Resets and the other adapter operations; boards whose port LEDs hang
    // on the external PHY blink them there. The UDP tunnels and the
    // alternate RAM need the admin queue.
    {VEK_SLOT(ResetAdapter, _VekToskResetAdapter)},
    {VEK_SLOT(ResetAdapterEx, _VekToskResetAdapterEx)},
    {VEK_SLOT(BlinkAdapterLeds, _VekToskBlinkAdapterExternalPhyLed), If(PhyLeds)},
    {VEK_SLOT(BlinkAdapterLed, _VekToskBlinkAdapterExternalPhyLed), If(PhyLeds)},
    {VEK_SLOT(BlinkAdapterLeds, _VekToskBlinkAdapterLeds), Unless(PhyLeds)},
    {VEK_SLOT(BlinkAdapterLed, _VekToskBlinkAdapterLeds), Unless(PhyLeds)},
    {VEK_SLOT(SetOffloadMode, _VekToskSetOffloadMode)},
    {VEK_SLOT(SetupRss, _VekToskSetupRss)},
    {VEK_SLOT(EnableRxFcoeFiltering, _VekToskEnableRxFcoeFiltering)},
    {VEK_SLOT(TimesyncSetupSystemTimer, _VekToskTimesyncSetupSystemTimer)},
    {VEK_SLOT(TimesyncWriteTimeAdjustment, _VekToskTimesyncWriteTimeAdjustment)},
    {VEK_SLOT(SetWakeUpFilters, _VekToskSetWakeUpFilters)},
    {VEK_SLOT(ClearWakeUpStatus, _VekToskClearWakeUpStatus)},
    {VEK_SLOT(GetFirmwareVersion, _VekToskGetFirmwareVersion)},
    // Every board reads its external PHY's version register; the Cortina
    // board's own row replaces it below.
    {VEK_SLOT(GetPhyFirmwareVersion, _VekAquantiaGetExternalPhyFirmwareVersion)},
    {VEK_SLOT(AddUdpTunnel, _VekToskAddUdpTunnel), If(AdminQueue)},
    {VEK_SLOT(DelUdpTunnel, _VekToskDelUdpTunnel), If(AdminQueue)},
    {VEK_SLOT(ReadAltRam32, _VekToskReadAltRam32), If(AdminQueue)},
    {VEK_SLOT(WriteAltRam32, _VekToskWriteAltRam32), If(AdminQueue)},
    {VEK_SLOT(ReadAltRam, _VekToskReadAltRam), If(AdminQueue)},
    {VEK_SLOT(WriteAltRam, _VekToskWriteAltRam), If(AdminQueue)},

    // Adapter queries and time sync; the part number is read from the
    // shadow RAM.
    {VEK_SLOT(UpdatePacketContextInfo, _VekToskUpdatePacketContextInfo)},
    {VEK_SLOT(GetRssHwSpecs, _VekToskGetRssHwSpecs)},
    {VEK_SLOT(GetQueueFromRDTable, _VekToskGetQueueFromRDTable)},
    {VEK_SLOT(TimesyncGetSystemTime, _VekToskTimesyncGetSystemTime)},
    {VEK_SLOT(TimesyncGetTxPacketTimestamp, _VekToskTimesyncGetTxPacketTimestamp)},
    {VEK_SLOT(TimesyncGetRxPacketTimestamp, _VekToskTimesyncGetRxPacketTimestamp)},
    {VEK_SLOT(TimesyncClearTxPacketTimestamp, _VekToskTimesyncClearTxPacketTimestamp)},
    {VEK_SLOT(TimesyncClearRxPacketTimestamp, _VekToskTimesyncClearRxPacketTimestamp)},
    {VEK_SLOT(TimesyncAdjustForClockRateError, _VekToskTimesyncAdjustForClockRateError)},
    {VEK_SLOT(GetWakeUpStatus, _VekToskGetWakeUpStatus)},
    {VEK_SLOT(GetFirmwareStatus, _VekToskGetFirmwareStatus)},
    {VEK_SLOT(ReadPartNumberString, _VekToskReadPartNumberString), If(Nvm)},

    // LAN queues and rings.
    {VEK_SLOT(AllocateTransmitResources, _VekToskAllocateTransmitResources)},
    {VEK_SLOT(AllocateReceiveResources, _VekToskAllocateReceiveResources)},
    {VEK_SLOT(FreeTransmitResources, _VekToskFreeTransmitResources)},
    {VEK_SLOT(FreeReceiveResources, _VekToskFreeReceiveResources)},
    {VEK_SLOT(FreeReceiveResourcesPerQueue, _VekToskFreeReceiveResourcesPerQueue)},
    {VEK_SLOT(MoveAndSetupRxResourcesToQueue, _VekToskMoveAndSetupRxResourcesToQueue)},
    {VEK_SLOT(DisableRxQueue, _VekToskDisableRxQueue)},
    {VEK_SLOT(SetTransmitUnit, _VekToskSetTransmitUnit)},
    {VEK_SLOT(SetReceiveUnit, _VekToskSetReceiveUnit)},
    {VEK_SLOT(GetReceiveResourceCountOnQueue, _VekToskGetReceiveResourceCountOnQueue)},
    {VEK_SLOT(SetRxDescriptorType, _VekToskSetRxDescriptorType)},
    {VEK_SLOT(GetRxDescriptorType, _VekToskGetRxDescriptorType)},
    {VEK_SLOT(SetResourceCalculationMethod, _VekToskSetResourceCalculationMethod)},
    {VEK_SLOT(GetSupportedResourceMethods, _VekToskGetSupportedResourceMethods)},
    {VEK_SLOT(GetRxControlStructure, _VekToskGetRxControlStructure)},
    {VEK_SLOT(GetRxControlStructureForQueue, _VekToskGetRxControlStructureForQueue)},
    {VEK_SLOT(GetTxControlStructure, _VekToskGetTxControlStructure)},
    {VEK_SLOT(GetTxControlStructureForQueue, _VekToskGetTxControlStructureForQueue)},
    {VEK_SLOT(SetCurrentTxQueue, _VekToskSetCurrentTxQueue)},
    {VEK_SLOT(SetCurrentRxQueue, _VekToskSetCurrentRxQueue)},
    {VEK_SLOT(GetCurrentTxQueue, _VekToskGetCurrentTxQueue)},
    {VEK_SLOT(GetCurrentRxQueue, _VekToskGetCurrentRxQueue)},
    {VEK_SLOT(GetTxQueueCount, _VekToskGetTxQueueCount)},
    {VEK_SLOT(GetRxQueueCount, _VekToskGetRxQueueCount)},
    {VEK_SLOT(IsQueueEnabled, _VekToskIsQueueEnabled)},
    {VEK_SLOT(GetTxResourceAllocationAmount, _VekToskGetTxResourceAllocationAmount)},
    {VEK_SLOT(GetRxResourceAllocationAmount, _VekToskGetRxResourceAllocationAmount)},
    {VEK_SLOT(GetTransmitDescriptorCountOnQueue, _VekToskGetTransmitDescriptorCountOnQueue)},

    // Packet transmit and receive.
    {VEK_SLOT(TransmitDataOnQueue, _VekToskTransmitDataOnQueue)},
    {VEK_SLOT(TransmitDataOnQueueAndConfirm, _VekToskTransmitDataOnQueueAndConfirm)},
    {VEK_SLOT(TransmitDataAndDescOnQueueAndConfirm, _VekToskTransmitDataAndDescOnQueueAndConfirm)},
    {VEK_SLOT(TransmitDescriptorOnQueue, _VekToskTransmitDescriptorOnQueue)},
    {VEK_SLOT(TransmitDataAndDescriptorOnQueue, _VekToskTransmitDataAndDescriptorOnQueue)},
    {VEK_SLOT(ReceiveDataOnQueue, _VekToskReceiveDataOnQueue)},
    {VEK_SLOT(ReceiveDataAndDescriptorOnQueue, _VekToskReceiveDataAndDescriptorOnQueue)},
    {VEK_SLOT(LoadPackets, _VekToskLoadPackets)},
    {VEK_SLOT(TransmitPackets, _VekToskTransmitPackets)},

    // Statistics and receive filters.
    {VEK_SLOT(UpdateTxRxStatistics, _VekToskUpdateTxRxStatistics)},
    {VEK_SLOT(GetAdapterStatistics, _VekToskGetAdapterStatistics)},
    {VEK_SLOT(ClearAdapterStatistics, _VekToskClearAdapterStatistics)},
    {VEK_SLOT(GetHwStatFailures, _VekToskGetHwStatFailures)},
    {VEK_SLOT(SetPromiscuousMode, _VekToskSetPromiscuousMode)},
    {VEK_SLOT(SetStoreBadPacket, _VekToskSetStoreBadPacket)},
    {VEK_SLOT(IsVlanIdEnabled, _VekToskIsVlanIdEnabled)},
    {VEK_SLOT(SetupVlanFiltering, _VekToskSetupVlanFiltering)},
    {VEK_SLOT(SetMacAddress, _VekToskSetMacAddress)},

    // The external PHY: the access paths every adapter has, then by device
    // ID the PHY each board carries and who arbitrates its flash.
    {VEK_SLOT(ReadI2CByte, _VekToskReadI2CByte)},
    {VEK_SLOT(WriteI2CByte, _VekToskWriteI2CByte)},
    {VEK_SLOT(ReadI2CEeprom8, _VekToskReadI2CEeprom8)},
    {VEK_SLOT(WriteI2CEeprom8, _VekToskWriteI2CEeprom8)},
    {VEK_SLOT(ReadI2CCombined, _VekToskReadI2CCombined)},
    {VEK_SLOT(WriteI2CCombined, _VekToskWriteI2CCombined)},
    {VEK_SLOT(ReadI2CByteByMdioPort, _VekToskReadI2CByteByMdioPort)},
    {VEK_SLOT(GetSfpType, _VekToskGetSfpType)},
    {VEK_SLOT(AcquirePhyInterfaceOwnership, _VekToskAcquirePhyInterface)},
    {VEK_SLOT(ReleasePhyInterfaceOwnership, _VekToskReleasePhyInterface)},
    {VEK_SLOT(IsPhyIdNvmSupported, _VekToskIsPhyIdNvmSupported)},
    {VEK_SLOT(ReadPhyIdNvm8, _VekToskReadPhyIdNvm8)},
    {VEK_SLOT(WritePhyIdNvm8, _VekToskWritePhyIdNvm8)},
    {VEK_SLOT(ReadPhyIdNvmImage, _VekToskReadPhyIdNvmImage)},
    {VEK_SLOT(WritePhyIdNvmImage, _VekToskWritePhyIdNvmImage)},
    {VEK_SLOT(AcquirePhyFlashOwnership, _VekToskFakeAcquirePhyFlashOwnership), Is(PhyFlashOwnerOf, kPhyFlashStandIn)},
    {VEK_SLOT(ReleasePhyFlashOwnership, _VekToskFakeReleasePhyFlashOwnership), Is(PhyFlashOwnerOf, kPhyFlashStandIn)},
    {VEK_SLOT(AcquirePhyFlashOwnership, _VekToskAcquirePhyFlashOwnership), Is(PhyFlashOwnerOf, kFirmwarePhyFlash)},
    {VEK_SLOT(ReleasePhyFlashOwnership, _VekToskReleasePhyFlashOwnership), Is(PhyFlashOwnerOf, kFirmwarePhyFlash)},
    {VEK_SLOT(AcquirePhyFlashOwnership, _VekToskAqantiaAcquirePhyFlashOwnership),
     Is(PhyFlashOwnerOf, kAquantiaPhyFlash)},
    {VEK_SLOT(ReleasePhyFlashOwnership, _VekToskAqantiaReleasePhyFlashOwnership),
     Is(PhyFlashOwnerOf, kAquantiaPhyFlash)},
    {VEK_SLOT(AcquirePhyFlashOwnership, _VekToskQsmPrepareEepromAccess), Is(PhyFlashOwnerOf, kQsmPhyEeprom)},
    {VEK_SLOT(ReleasePhyFlashOwnership, _VekToskQsmReleaseEepromAccess), Is(PhyFlashOwnerOf, kQsmPhyEeprom)},
    {VEK_SLOT(ReadSBNexaRegister32, _VekToskReadSBNexaRegister32), If(SecondGeneration)},
    {VEK_SLOT(WriteSBNexaRegister32, _VekToskWriteSBNexaRegister32), If(SecondGeneration)},
    // The Aquantia PHY's flash.
    {VEK_SLOT(WritePhyFlash8, _VekToskWritePhyFlash8), If(AquantiaFlash)},
    {VEK_SLOT(WritePhyFlash16, _VekWritePhyFlash16), If(AquantiaFlash)},
    {VEK_SLOT(WritePhyFlash32, _VekWritePhyFlash32), If(AquantiaFlash)},
    {VEK_SLOT(WritePhyFlashImage, _VekToskWritePhyFlashImage), If(AquantiaFlash)},
    {VEK_SLOT(ReadPhyFlash8, _VekToskReadPhyFlash8), If(AquantiaFlash)},
    {VEK_SLOT(ReadPhyFlash16, _VekReadPhyFlash16), If(AquantiaFlash)},
    {VEK_SLOT(ReadPhyFlash32, _VekReadPhyFlash32), If(AquantiaFlash)},
    {VEK_SLOT(ReadPhyFlashImage, _VekToskReadPhyFlashImage), If(AquantiaFlash)},
    {VEK_SLOT(ErasePhyFlash, _VekToskErasePhyFlash), If(AquantiaFlash)},
    {VEK_SLOT(DetectPhyFlash, _VekToskDetectPhyFlash), If(AquantiaFlash)},
    // The PHY's reset, firmware and version by the PHY.
    {VEK_SLOT(ResetPhy, _VekToskAquantiaResetPhy), Is(ExternalPhyOf, kAquantiaPhy)},
    {VEK_SLOT(ResetPhy, _VekToskAquantiaResetPhy), Is(ExternalPhyOf, kTinmarshPhy)},
    {VEK_SLOT(ResetPhy, _VekToskBcmResetPhy), Is(ExternalPhyOf, kBcmPhy)},
    {VEK_SLOT(ResetPhy, _VekToskQsmResetPhy), Is(ExternalPhyOf, kQsmPhy)},
    {VEK_SLOT(UploadFirmwareModule, _VekToskBcmUploadFirmwareModule), Is(ExternalPhyOf, kBcmPhy)},
    {VEK_SLOT(UploadFirmwareModule, _VekToskQsmUploadFirmwareModule), Is(ExternalPhyOf, kQsmPhy)},
    {VEK_SLOT(GetPhyFirmwareVersion, _VekCortinaGetPhyFirmwareVersion), Is(ExternalPhyOf, kCortinaPhy), Overrides},
    {VEK_SLOT(GetPhyFirmwareVersionEx, _VekToskTinmarshGetPhyFirmwareVersionEx), Is(ExternalPhyOf, kTinmarshPhy)},
    {VEK_SLOT(GetPhyFirmwareVersionExString, _VekToskTinmarshGetPhyFirmwareVersionExString),
     Is(ExternalPhyOf, kTinmarshPhy)},
    {VEK_SLOT(GetPhyFirmwareVersionEx, _VekCortinaGetPhyFirmwareVersionEx), Is(ExternalPhyOf, kCortinaPhy)},
    {VEK_SLOT(GetPhyFirmwareVersionExString, _VekCortinaGetPhyFirmwareVersionExString),
     Is(ExternalPhyOf, kCortinaPhy)},
    {VEK_SLOT(GetPhyFirmwareVersionEx, _VekToskQsmGetFirmwareVersionEx), Is(ExternalPhyOf, kQsmPhy)},
    {VEK_SLOT(GetPhyFirmwareVersionExString, _VekToskQsmGetFirmwareVersionExString), Is(ExternalPhyOf, kQsmPhy)},
    // The PHY's EEPROM: the kind-1 PHY's over I2C, the Qsm set's.
    {VEK_SLOT(WritePhyEeprom8, _VekCortinaWritePhyEeprom8), Is(ExternalPhyOf, kCortinaPhy)},
    {VEK_SLOT(WritePhyEepromImage, _VekToskCortinaWritePhyEepromImage), Is(ExternalPhyOf, kCortinaPhy)},
    {VEK_SLOT(ReadPhyEeprom8, _VekCortinaReadPhyEeprom8), Is(ExternalPhyOf, kCortinaPhy)},
    {VEK_SLOT(ReadPhyEepromImage, _VekToskCortinaReadPhyEepromImage), Is(ExternalPhyOf, kCortinaPhy)},
    {VEK_SLOT(ErasePhyEeprom, _VekCortinaErasePhyEeprom), Is(ExternalPhyOf, kCortinaPhy)},
    {VEK_SLOT(DetectPhyEeprom, _VekToskCortinaDetectI2CPhyEeprom), Is(ExternalPhyOf, kCortinaPhy)},
    {VEK_SLOT(WritePhyEeprom8, _VekToskQsmWritePhyEeprom8), Is(ExternalPhyOf, kQsmPhy)},
    {VEK_SLOT(WritePhyEepromImage, _VekToskQsmWritePhyEepromImage), Is(ExternalPhyOf, kQsmPhy)},
    {VEK_SLOT(ReadPhyEeprom8, _VekToskQsmReadPhyEeprom8), Is(ExternalPhyOf, kQsmPhy)},
    {VEK_SLOT(ReadPhyEepromImage, _VekToskQsmReadPhyEepromImage), Is(ExternalPhyOf, kQsmPhy)},
    {VEK_SLOT(ErasePhyEeprom, _VekToskQsmErasePhyEeprom), Is(ExternalPhyOf, kQsmPhy)},
    {VEK_SLOT(DetectPhyEeprom, _VekToskQsmDetectPhyEeprom), Is(ExternalPhyOf, kQsmPhy)},
    // The Qsm set: its thermal data and FEC, which the adapter operations
    // set through the generic FEC slots too.
    {VEK_SLOT(ReadThermalData, _VekToskQsmReadThermalData), If(QsmPhy)},
    {VEK_SLOT(QsmGetFecMode, _VekToskQsmGetFecMode), If(QsmPhy)},
    {VEK_SLOT(QsmSetFecMode, _VekToskQsmSetFecMode), If(QsmPhy)},
    {VEK_SLOT(GetFecMode, _VekToskGetFecMode), If(QsmPhy)},
    {VEK_SLOT(GetFecCapabilities, _VekToskGetFecCapabilities), If(QsmPhy)},
    {VEK_SLOT(SetFecMode, _VekToskSetFecMode), If(QsmPhy)},
};
static_assert(vek_slot_rows::Sound(kSlotRows));

constexpr vek_slot_rows::Row<vek_slot_rows::NoFacts> kAdminQueueRows[] = {
    {VEK_SLOT(InitializeAdminQ, _VekToskInitializeAdminQ)},
    {VEK_SLOT(ShutdownAdminQ, _VekToskShutdownAdminQ)},
    {VEK_SLOT(SendAdminQCmd, _VekToskSendAdminQCmd)},
    {VEK_SLOT(ClearSendAdminQ, _VekToskClearSendAdminQ)},
    {VEK_SLOT(ReceiveAdminQCmd, _VekToskReceiveAdminQCmd)},
    {VEK_SLOT(InitializeControlQ, _VekToskInitializeControlQ)},
    {VEK_SLOT(ShutdownControlQ, _VekToskShutdownControlQ)},
    {VEK_SLOT(SendControlQCmd, _VekToskSendControlQCmd)},
    {VEK_SLOT(ClearSendControlQ, _VekToskClearSendControlQ)},
    {VEK_SLOT(ReceiveControlQCmd, _VekToskReceiveControlQCmd)},
    {VEK_SLOT(IsControlQSupported, _VekToskIsControlQSupported)},
};
static_assert(vek_slot_rows::Sound(kAdminQueueRows));

// ---- The shadow-RAM and flash rows. Their paths: the firmware's by
// default; a blank flash (no firmware to serve it) by registers and the
// serial interface; in driverless mode the base driver, which replaces the
// firmware's operations where it has its own.
bool BaseDriverNvm(const SlotFacts& f) { return Nvm(f) && BaseDriver(f); }
bool BaseDriverOwnsNvm(const SlotFacts& f) { return BaseDriverNvm(f) && f.owned; }
bool BaseDriverFlash(const SlotFacts& f) { return Flash(f) && BaseDriver(f); }
// The module map is the firmware's, so never read on a blank flash.
bool ModuleFlash(const SlotFacts& f) { return Flash(f) && !f.blank; }
// Modules are written whole where the firmware or the base driver moves
// them; a blank flash without a base driver takes its images directly.
bool SharedImageByModules(const SlotFacts& f) { return ModuleFlash(f) || BaseDriverFlash(f); }
// The NVM check runs where the modules move so, and wherever the base driver
// serves the shadow RAM.
bool VerifiesNvm(const SlotFacts& f) { return SharedImageByModules(f) || BaseDriverNvm(f); }
bool OemPostUpdate(const SlotFacts& f) { return AdminQueue(f) || BaseDriver(f); }

enum : uint32_t { kNoNvm, kFirmwareNvm, kBlankFlashNvm };
uint32_t NvmOf(const SlotFacts& f) {
    if (!Nvm(f)) return kNoNvm;
    return f.blank ? kBlankFlashNvm : kFirmwareNvm;
}

enum : uint32_t { kNoFlashReads, kWindowReads, kSerialReads, kFirmwareReads };
uint32_t FlashReadsOf(const SlotFacts& f) {
    if (!Flash(f)) return kNoFlashReads;
    if (f.mapped) return kWindowReads;
    return f.blank ? kSerialReads : kFirmwareReads;
}

// A blank flash is programmed directly, and so is one opened for direct
// access: by the first generation's own erase and writes, or the second's.
enum : uint32_t { kNoDirectFlash, kFirstGenerationDirect, kSecondGenerationDirect };
uint32_t DirectFlashOf(const SlotFacts& f) {
    if (!Flash(f) || !(f.blank || f.direct)) return kNoDirectFlash;
    return SecondGeneration(f) ? kSecondGenerationDirect : kFirstGenerationDirect;
}
// The first generation writes a blank flash through its window where it is
// mapped, otherwise through the EMP interface.
enum : uint32_t { kNoFlashWrites, kWindowWrites, kEmpWrites };
uint32_t FlashWritesOf(const SlotFacts& f) {
    if (DirectFlashOf(f) != kFirstGenerationDirect) return kNoFlashWrites;
    return f.mapped && f.blank ? kWindowWrites : kEmpWrites;
}
bool SecondGenerationDirect(const SlotFacts& f) { return DirectFlashOf(f) == kSecondGenerationDirect; }
bool FirstGenerationBaseDriverFlash(const SlotFacts& f) { return BaseDriverFlash(f) && !SecondGeneration(f); }
bool SecondGenerationBaseDriverFlash(const SlotFacts& f) { return BaseDriverFlash(f) && SecondGeneration(f); }

enum : uint32_t { kNoModules, kFirmwareModules, kBaseDriverModules };
uint32_t ModulesOf(const SlotFacts& f) {
    if (BaseDriverFlash(f)) return kBaseDriverModules;
    return ModuleFlash(f) ? kFirmwareModules : kNoModules;
}

constexpr SlotRow kNvmFlashRows[] = {
    {VEK_SLOT(GetFlashProgrammingMode, _VekToskGetFlashProgrammingMode)},
    {VEK_SLOT(FlashWriteStatusRegister, _VekSerialFlashWriteStatusRegister)},
    // Every adapter checks an image against its flash before an update.
    {VEK_SLOT(ValidateImageForUpdate, _VekToskValidateImageForUpdate)},

    // The shadow RAM, and the identity words and MAC addresses read and
    // written through it.
    {VEK_SLOT(GetEepromSize, _VekToskGetShadowRamSize), If(Nvm)},
    {VEK_SLOT(ReadEeprom16, _VekToskReadShadowRam16), If(Nvm)},
    {VEK_SLOT(ReadEepromBuffer16, _VekToskReadShadowRamBuffer16), If(Nvm)},
    {VEK_SLOT(WriteEeprom16, _VekToskWriteShadowRam16), If(Nvm)},
    {VEK_SLOT(WriteEepromBuffer16, _VekToskWriteShadowRamBuffer16), Is(NvmOf, kFirmwareNvm)},
    {VEK_SLOT(WriteEepromBuffer16, _VekToskSrRegWriteShadowRamBuffer16), Is(NvmOf, kBlankFlashNvm)},
    {VEK_SLOT(UpdateEepromChecksum, _VekToskUpdateShadowRamSwChecksum), Is(NvmOf, kFirmwareNvm)},
    {VEK_SLOT(UpdateEepromChecksum, _VekToskBlankFlashUpdateChecksum), Is(NvmOf, kBlankFlashNvm)},
    {VEK_SLOT(ValidateEepromChecksum, _VekToskVerifyShadowRamSwChecksum), If(Nvm)},
    {VEK_SLOT(CalculateEepromChecksum, _VekToskCalculateShadowRamSwChecksum), If(Nvm)},
    {VEK_SLOT(IsEepromWordPointer, _VekToskIsShadowRamWordAPointer), If(Nvm)},
    {VEK_SLOT(ReadETrackId, _VekToskReadETrackId), If(Nvm)},
    {VEK_SLOT(WriteETrackId, _VekToskWriteETrackId), If(Nvm)},
    {VEK_SLOT(GetEepromVersion, _VekToskGetEepromVersion), If(Nvm)},
    {VEK_SLOT(GetEepromVersionEx, _VekToskGetEepromVersionEx), If(Nvm)},
    {VEK_SLOT(ReadMacAddressFromEeprom, _VekToskReadMacAddressFromEeprom), If(Nvm)},
    {VEK_SLOT(WriteMacAddressToEeprom, _VekToskWriteMacAddressToEeprom), If(Nvm)},
    {VEK_SLOT(ReadMacAddressByIndex, _VekToskReadMacAddressByIndex), If(Nvm)},
    {VEK_SLOT(WriteMacAddressByIndex, _VekToskWriteMacAddressByIndex), Is(NvmOf, kFirmwareNvm)},
    {VEK_SLOT(WriteMacAddressByIndex, _VekToskBlankFlashWriteMacAddressByIndex), Is(NvmOf, kBlankFlashNvm)},
    {VEK_SLOT(ReadEeprom16, _VekToskBaseDriverReadEeprom16), If(BaseDriverNvm), Overrides},
    {VEK_SLOT(ReadEepromBuffer16, _VekToskBaseDriverReadEepromBuffer16), If(BaseDriverNvm), Overrides},
    {VEK_SLOT(WriteEeprom16, _VekToskBaseDriverWriteEeprom16), If(BaseDriverNvm), Overrides},
    {VEK_SLOT(WriteEepromBuffer16, _VekToskBaseDriverWriteShadowRamBuffer16), If(BaseDriverNvm), Overrides},
    {VEK_SLOT(UpdateEepromChecksum, _VekToskBaseDriverUpdateEepromChecksum), If(BaseDriverNvm), Overrides},
    {VEK_SLOT(ValidateEepromChecksum, _VekToskBaseDriverVerifyShadowRamSwChecksum), If(BaseDriverNvm), Overrides},
    // A function the base driver owns is not reached by registers at all;
    // this replaces the register path the filler chose before.
    {VEK_SLOT(ReadMacRegister32, _VekToskReadMacRegister32Null), If(BaseDriverOwnsNvm)},
    {VEK_SLOT(WriteMacRegister32, _VekToskWriteMacRegister32Null), If(BaseDriverOwnsNvm)},

    // The flash: reads through the mapped window, the serial interface of a
    // blank flash, or the firmware.
    {VEK_SLOT(ReadFlash32, _VekToskMemReadFlash32), Is(FlashReadsOf, kWindowReads)},
    {VEK_SLOT(ReadFlash16, _VekToskMemReadFlash16), Is(FlashReadsOf, kWindowReads)},
    {VEK_SLOT(ReadFlash8, _VekToskMemReadFlash8), Is(FlashReadsOf, kWindowReads)},
    {VEK_SLOT(ReadFlash32, _VekToskSerialReadFlash32), Is(FlashReadsOf, kSerialReads)},
    {VEK_SLOT(ReadFlash16, _VekToskSerialReadFlash16), Is(FlashReadsOf, kSerialReads)},
    {VEK_SLOT(ReadFlash8, _VekToskSerialReadFlash8), Is(FlashReadsOf, kSerialReads)},
    {VEK_SLOT(ReadFlash32, _VekToskAqReadFlash32), Is(FlashReadsOf, kFirmwareReads)},
    {VEK_SLOT(ReadFlash16, _VekToskAqReadFlash16), Is(FlashReadsOf, kFirmwareReads)},
    {VEK_SLOT(ReadFlash8, _VekToskAqReadFlash8), Is(FlashReadsOf, kFirmwareReads)},
    {VEK_SLOT(ReadFlashImage, _VekToskReadFlashImage), If(Flash)},
    {VEK_SLOT(GetFlashSize, _VekToskGetFlashSize), If(Flash)},
    {VEK_SLOT(GetFlashChipId, _VekToskGetFlashChipId), If(Flash)},
    {VEK_SLOT(GetFlashInfoStructure, _VekToskGetFlashInfoStructure), If(Flash)},
    {VEK_SLOT(EnableFlashWrites, _VekFlswFlashWriteEnable), If(Flash)},
    {VEK_SLOT(DisableFlashWrites, _VekFlswFlashWriteDisable), If(Flash)},
    {VEK_SLOT(AcquireFlashOwnership, _VekToskAcquireFlashOwnership), If(Flash)},
    {VEK_SLOT(ReleaseFlashOwnership, _VekToskReleaseFlashOwnership), If(Flash)},
    {VEK_SLOT(VerifyFlash, _VekVerifyFlash), If(Flash)},
    // Direct programming: the second generation sizes its flash itself.
    {VEK_SLOT(GetFlashSize, _VekSdmGetFlashSize), If(SecondGenerationDirect), Overrides},
    {VEK_SLOT(EraseFlashImage, _VekSdmEraseFlashImage), Is(DirectFlashOf, kSecondGenerationDirect)},
    {VEK_SLOT(EraseFlashImage, _VekToskEraseFlashImage), Is(DirectFlashOf, kFirstGenerationDirect)},
    {VEK_SLOT(WriteFlash32, _VekToskMemWriteFlash32), Is(FlashWritesOf, kWindowWrites)},
    {VEK_SLOT(WriteFlash16, _VekToskMemWriteFlash16), Is(FlashWritesOf, kWindowWrites)},
    {VEK_SLOT(WriteFlash8, _VekToskMemWriteFlash8), Is(FlashWritesOf, kWindowWrites)},
    {VEK_SLOT(WriteFlash32, _VekToskEmpWriteFlash32), Is(FlashWritesOf, kEmpWrites)},
    {VEK_SLOT(WriteFlash16, _VekToskEmpWriteFlash16), Is(FlashWritesOf, kEmpWrites)},
    {VEK_SLOT(WriteFlash8, _VekToskEmpWriteFlash8), Is(FlashWritesOf, kEmpWrites)},
    {VEK_SLOT(EraseFlashRegion, _VekToskEraseFlashRegion), Is(DirectFlashOf, kFirstGenerationDirect)},
    {VEK_SLOT(WriteFlashRegion, _VekToskWriteFlashRegion), Is(DirectFlashOf, kFirstGenerationDirect)},
    {VEK_SLOT(WriteFlashRegionEx, _VekToskWriteFlashRegionEx), Is(DirectFlashOf, kFirstGenerationDirect)},
    {VEK_SLOT(ReadFlash32, _VekToskBaseDriverReadFlash32), If(BaseDriverFlash), Overrides},
    {VEK_SLOT(ReadFlash16, _VekToskBaseDriverReadFlash16), If(BaseDriverFlash), Overrides},
    {VEK_SLOT(ReadFlash8, _VekToskBaseDriverReadFlash8), If(BaseDriverFlash), Overrides},
    {VEK_SLOT(ReadFlashImage, _VekToskBaseDriverReadFlashImage), If(BaseDriverFlash), Overrides},
    {VEK_SLOT(GetFlashSize, _VekToskBaseDriverGetFlashSize), If(FirstGenerationBaseDriverFlash), Overrides},
    {VEK_SLOT(GetFlashSize, _VekSdmBaseDriverGetFlashSize), If(SecondGenerationBaseDriverFlash), Overrides},
    {VEK_SLOT(AcquireFlashOwnership, _VekToskBaseDriverAcquireFlashOwnership), If(BaseDriverFlash), Overrides},
    {VEK_SLOT(ReleaseFlashOwnership, _VekToskBaseDriverReleaseFlashOwnership), If(BaseDriverFlash), Overrides},

    // The module map and module transfers.
    {VEK_SLOT(IsFlashModuleSupported, _VekToskIsFlashModuleSupported), If(ModuleFlash)},
    {VEK_SLOT(IsFlashModuleSigned, _VekToskIsFlashModuleSigned), If(ModuleFlash)},
    {VEK_SLOT(GetFlashModulePointerOffset, _VekToskGetFlashModulePointerOffset), If(ModuleFlash)},
    {VEK_SLOT(GetFlashModuleSize, _VekToskGetFlashModuleSize), If(ModuleFlash)},
    {VEK_SLOT(GetFlashModuleSizeFromBuffer, _VekToskGetFlashModuleSizeFromBuffer), If(ModuleFlash)},
    {VEK_SLOT(GetFlashModuleOffset, _VekToskGetFlashModuleOffset), If(ModuleFlash)},
    {VEK_SLOT(GetModuleFromComboImage, _VekToskGetModuleFromComboImage), If(ModuleFlash)},
    {VEK_SLOT(ReadFlashModule, _VekToskReadFlashModule), Is(ModulesOf, kFirmwareModules)},
    {VEK_SLOT(UpdateFlashModule, _VekToskUpdateFlashModule), Is(ModulesOf, kFirmwareModules)},
    {VEK_SLOT(ReadFlashModule, _VekToskBaseDriverReadFlashModule), Is(ModulesOf, kBaseDriverModules)},
    {VEK_SLOT(UpdateFlashModule, _VekToskBaseDriverUpdateFlashModule), Is(ModulesOf, kBaseDriverModules)},
    {VEK_SLOT(BaseDriverGetDriverFeatures, _VekToskBaseDriverGetDriverFeatures), Is(ModulesOf, kBaseDriverModules)},

    // NVM updates and the configuration-keeping image writes: the shadow-RAM
    // image writes with the NVM level.
    {VEK_SLOT(WriteEepromImage, _VekToskWriteShadowRamImage), If(Nvm)},
    {VEK_SLOT(WriteEepromImageKeepConfig, _VekToskWriteShadowRamImageKeepConfig), If(Nvm)},
    {VEK_SLOT(WriteSharedEepromImage, _VekToskWriteSharedShadowRamImage), If(Nvm)},
    {VEK_SLOT(WriteSharedEepromImage, _VekToskBaseDriverWriteSharedEepromImage), If(BaseDriverNvm), Overrides},
    {VEK_SLOT(WriteEepromImageToBuffer, _VekToskWriteShadowRamImageToBuffer), If(Nvm)},
    {VEK_SLOT(WriteFlashImage, _VekToskWriteFlashImage), Is(DirectFlashOf, kFirstGenerationDirect)},
    {VEK_SLOT(WriteFlashImageEx, _VekToskWriteFlashImageEx), Is(DirectFlashOf, kFirstGenerationDirect)},
    {VEK_SLOT(WriteSharedFlashImageEx, _VekToskWriteFlashImageEx), Is(DirectFlashOf, kFirstGenerationDirect)},
    {VEK_SLOT(WriteFlashImage, _VekSdmWriteFlashImage), Is(DirectFlashOf, kSecondGenerationDirect)},
    {VEK_SLOT(WriteFlashImageEx, _VekSdmWriteFlashImageEx), Is(DirectFlashOf, kSecondGenerationDirect)},
    {VEK_SLOT(WriteSharedFlashImageEx, _VekSdmWriteFlashImageEx), Is(DirectFlashOf, kSecondGenerationDirect)},
    // Where firmware or base driver moves the modules, the shared image write
    // keeps them.
    {VEK_SLOT(WriteSharedFlashImageEx, _VekToskWriteSharedFlashImageEx), If(SharedImageByModules), Overrides},
    {VEK_SLOT(VerifyNvm, _VekToskVerifyNvm), If(VerifiesNvm)},
    {VEK_SLOT(VerifyNvmModule, _VekGenericVerifyNvmModule), If(VerifiesNvm)},
    {VEK_SLOT(RunOemPostUpdate, _VekToskRunOemPostUpdate), If(OemPostUpdate)},
};
static_assert(vek_slot_rows::Sound(kNvmFlashRows));

SlotFacts SlotFactsOf(VEK_ADAPTER_HANDLE handle, uint32_t init_flags) {
    SlotFacts facts = {};
    facts.stored = handle->InitFlags;
    facts.init_flags = init_flags;
    facts.driverless = VekIsDriverlessMode() != FALSE;
    facts.connected = handle->BaseDriverConnection >= 0;
    facts.owned = handle->BaseDriverOwned != FALSE;
    facts.device = handle->DeviceId;
    facts.mac = handle->MacType;
    facts.mapped = handle->FlashInfo.MappedFlashAddress != nullptr;
    facts.blank = _VekToskGetFlashProgrammingMode(handle) == 1;
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    facts.direct = block != nullptr && block->direct_access != 0;
    return facts;
}

// The shadow-RAM and flash rows need the private block the NVM layer
// lives in; the private NVM entries are there at every level.
void FillNvmFlashSlots(VEK_ADAPTER_HANDLE handle, const SlotFacts& facts) {
    if (handle->PrivateFunctions != nullptr) {
        handle->PrivateFunctions->GetOriginalETrackIdOffset = _VekToskGetOriginalETrackIdOffset;
        handle->PrivateFunctions->PreserveFeatureConfig = _VekToskPreserveFeatureConfig;
    }
    if (ToskPrivate(handle) == nullptr) return;
    vek_slot_rows::Fill(kNvmFlashRows, facts, handle->Functions);
}

// The kind of NVM the board's external PHY carries, by device ID: the
// Aquantia boards' PHY flash, the Cortina board's PHY EEPROM, or none.
uint32_t ExternalPhyNvmKind(const SlotFacts& facts) {
    if (AquantiaFlash(facts)) return VEK_PHY_NVM_FLASH;
    return CortinaPhy(facts) ? VEK_PHY_NVM_EEPROM : VEK_PHY_NVM_NONE;
}

}  // namespace

extern "C" {

void _VekToskFillNvmFlashSlots(VEK_ADAPTER_HANDLE handle) { FillNvmFlashSlots(handle, SlotFactsOf(handle, 0)); }

void _VekToskFillAdminQueueSlots(VEK_ADAPTER_HANDLE handle) {
    vek_slot_rows::Fill(kAdminQueueRows, vek_slot_rows::NoFacts{}, handle->Functions);
}

VEK_STATUS _VekToskInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t init_flags) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const SlotFacts facts = SlotFactsOf(handle, init_flags);
    vek_slot_rows::Fill(kSlotRows, facts, handle->Functions);
    if (AdminQueue(facts)) _VekToskFillAdminQueueSlots(handle);
    handle->PhyNvmType = ExternalPhyNvmKind(facts);
    FillNvmFlashSlots(handle, facts);
    if (handle->PrivateFunctions != nullptr) {
        handle->PrivateFunctions->EnableQueue = _VekToskEnableQueue;
        handle->PrivateFunctions->DisableQueue = _VekToskDisableQueue;
    }
    _VekToskFillVfSlots(handle);  // virtual functions (private slots 2-25)
    return VEK_SUCCESS;
}

}  // extern "C"
