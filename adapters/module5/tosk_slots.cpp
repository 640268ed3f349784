// The operation slots of a 40-gigabit adapter: the unconditional ones, then
// the groups by register mode, admin queue, external PHY, shadow RAM and
// flash, applied in order so a later row overrides an earlier one. A slot
// whose operation the family does not have yet stays empty.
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

namespace {

constexpr uint32_t kInitFlagsFlash = 0x40000000u;

struct Mode {
    bool nvm;
    bool flash;
    bool mapped;
    bool blank;
    bool direct;
    bool second;
    bool base_driver;
    bool owned;
};

void UnconditionalRows(VEK_ADAPTER_FUNCTIONS& slots) {
    slots.InitializeAdapter = _VekToskInitializeAdapter;
    slots.ReleaseAdapter = _VekToskReleaseAdapter;
    slots.StartAdapter = _VekToskStartAdapter;
    slots.StopAdapter = _VekToskStopAdapter;
    slots.InitAdapterFunctions = _VekToskInitAdapterFunctions;
    slots.GetRegisterSetAddress = _VekToskGetRegisterSetAddress;
    slots.ReadMacRegister32 = _VekToskReadMacRegister32;
    slots.WriteMacRegister32 = _VekToskWriteMacRegister32;
    slots.GetMsixMemorySize = _VekToskGetMsixMemorySize;
    slots.ReadMsixMemory32 = _VekGenericReadMsixMemory32;
    slots.WriteMsixMemory32 = _VekGenericWriteMsixMemory32;
    slots.GetMsiXCapabilities = _VekGenericGetMsiXCapabilities;
    slots.GetMsiCapabilities = _VekGenericGetMsiCapabilities;
    slots.GetTransmitResourceCountOnQueue = _VekGetTransmitResourceCountOnQueue;
    slots.FlashWriteStatusRegister = _VekSerialFlashWriteStatusRegister;
    slots.ReadAdapterMacAddress = _VekToskReadAdapterMacAddress;
    slots.GetFlashProgrammingMode = _VekToskGetFlashProgrammingMode;
    slots.GetLanPort = _VekToskGetLanPort;
    slots.GetLinkSettings = _VekToskGetLinkSettings;
    slots.HasLinkChanged = _VekToskHasLinkChanged;
    slots.GetMediaType = _VekToskGetMediaType;
    slots.GetSupportedPhysicalLayerType = _VekToskGetSupportedPhysicalLayerType;
    slots.GetLinkCapabilities = _VekToskGetLinkCapabilities;
    slots.GetLinkMode = _VekToskGetLinkMode;
    slots.SetLinkMode = _VekToskSetLinkMode;
    slots.GetSupportedLinkMode = _VekToskGetSupportedLinkMode;
    slots.GetFilterCount = _VekToskGetFilterCount;
    slots.CalculateMaxPacketSize = _VekToskCalculateMaxPacketSize;
    slots.GetAdapterMsiXInterruptMask = _VekToskGetAdapterMsiXInterruptMask;
    slots.IsRscCapable = _VekToskIsRscCapable;
    slots.GetAdapterFamily = _VekToskGetAdapterFamily;
    slots.EnableEth2FilterRx = _VekToskEnableEth2FilterRx;
    slots.CheckOverheating = _VekToskCheckOverheating;
    slots.GetFirmwareRecoveryMode = _VekToskGetFirmwareRecoveryMode;
    slots.InitializeOffloadCapabilities = _VekToskInitOffloadCapabilities;
    slots.SetHwDcbArbiterConfiguration = _VekToskSetHwDcbArbiterConfiguration;
    // Replaced by the external-PHY rows of the boards that have a PHY flash.
    slots.AcquirePhyFlashOwnership = _VekToskFakeAcquirePhyFlashOwnership;
    slots.ReleasePhyFlashOwnership = _VekToskFakeReleasePhyFlashOwnership;
}

// The external PHY a board carries, by device ID: 2 Aquantia, 1 Cortina.
uint8_t ExternalPhyKind(uint16_t device_id) {
    switch (device_id) {
    case 0x1586: case 0x1589: case 0x37D2: return 2;
    case 0x37D3: return 1;
    default: return 0;
    }
}

void NullRegisterRows(VEK_ADAPTER_FUNCTIONS& slots) {
    slots.ReadMacRegister32 = _VekToskReadMacRegister32Null;
    slots.WriteMacRegister32 = _VekToskWriteMacRegister32Null;
}

void ShadowRamRows(const Mode& mode, VEK_ADAPTER_FUNCTIONS& slots) {
    slots.GetEepromSize = _VekToskGetShadowRamSize;
    slots.ReadEeprom16 = _VekToskReadShadowRam16;
    slots.ReadEepromBuffer16 = _VekToskReadShadowRamBuffer16;
    slots.WriteEeprom16 = _VekToskWriteShadowRam16;
    slots.WriteEepromBuffer16 = mode.blank ? _VekToskSrRegWriteShadowRamBuffer16 : _VekToskWriteShadowRamBuffer16;
    // A blank flash has no firmware to write the checksum back; its own
    // update belongs to blank-flash programming.
    slots.UpdateEepromChecksum = mode.blank ? nullptr : _VekToskUpdateShadowRamSwChecksum;
    slots.ValidateEepromChecksum = _VekToskVerifyShadowRamSwChecksum;
    slots.CalculateEepromChecksum = _VekToskCalculateShadowRamSwChecksum;
    slots.IsEepromWordPointer = _VekToskIsShadowRamWordAPointer;
    // The identity words and MAC addresses, read and written through the
    // shadow-RAM rows above.
    slots.ReadETrackId = _VekToskReadETrackId;
    slots.WriteETrackId = _VekToskWriteETrackId;
    slots.GetEepromVersion = _VekToskGetEepromVersion;
    slots.GetEepromVersionEx = _VekToskGetEepromVersionEx;
    slots.ReadMacAddressFromEeprom = _VekToskReadMacAddressFromEeprom;
    slots.WriteMacAddressToEeprom = _VekToskWriteMacAddressToEeprom;
    slots.ReadMacAddressByIndex = _VekToskReadMacAddressByIndex;
    slots.WriteMacAddressByIndex =
        mode.blank ? _VekToskBlankFlashWriteMacAddressByIndex : _VekToskWriteMacAddressByIndex;
    if (mode.base_driver) {
        slots.ReadEeprom16 = _VekToskBaseDriverReadEeprom16;
        slots.ReadEepromBuffer16 = _VekToskBaseDriverReadEepromBuffer16;
        slots.WriteEeprom16 = _VekToskBaseDriverWriteEeprom16;
        slots.WriteEepromBuffer16 = _VekToskBaseDriverWriteShadowRamBuffer16;
        slots.UpdateEepromChecksum = _VekToskBaseDriverUpdateEepromChecksum;
        slots.ValidateEepromChecksum = _VekToskBaseDriverVerifyShadowRamSwChecksum;
        slots.CalculateEepromChecksum = _VekToskCalculateShadowRamSwChecksum;
        if (mode.owned) NullRegisterRows(slots);
    }
}

void FlashRows(const Mode& mode, VEK_ADAPTER_FUNCTIONS& slots) {
    if (mode.mapped) {
        slots.ReadFlash32 = _VekToskMemReadFlash32;
        slots.ReadFlash16 = _VekToskMemReadFlash16;
        slots.ReadFlash8 = _VekToskMemReadFlash8;
    } else if (mode.blank) {
        slots.ReadFlash32 = _VekToskSerialReadFlash32;
        slots.ReadFlash16 = _VekToskSerialReadFlash16;
        slots.ReadFlash8 = _VekToskSerialReadFlash8;
    } else {
        slots.ReadFlash32 = _VekToskAqReadFlash32;
        slots.ReadFlash16 = _VekToskAqReadFlash16;
        slots.ReadFlash8 = _VekToskAqReadFlash8;
    }
    slots.ReadFlashImage = _VekToskReadFlashImage;
    slots.GetFlashSize = _VekToskGetFlashSize;
    slots.GetFlashChipId = _VekToskGetFlashChipId;
    slots.GetFlashInfoStructure = _VekToskGetFlashInfoStructure;
    slots.EnableFlashWrites = _VekFlswFlashWriteEnable;
    slots.DisableFlashWrites = _VekFlswFlashWriteDisable;
    slots.AcquireFlashOwnership = _VekToskAcquireFlashOwnership;
    slots.ReleaseFlashOwnership = _VekToskReleaseFlashOwnership;
    slots.VerifyFlash = _VekVerifyFlash;
    if ((mode.blank || mode.direct) && mode.second) {
        slots.GetFlashSize = _VekSdmGetFlashSize;
        slots.EraseFlashImage = _VekSdmEraseFlashImage;
    }
    if ((mode.blank || mode.direct) && !mode.second) {
        slots.EraseFlashImage = _VekToskEraseFlashImage;
        const bool mem = mode.mapped && mode.blank;
        slots.WriteFlash32 = mem ? _VekToskMemWriteFlash32 : _VekToskEmpWriteFlash32;
        slots.WriteFlash16 = mem ? _VekToskMemWriteFlash16 : _VekToskEmpWriteFlash16;
        slots.WriteFlash8 = mem ? _VekToskMemWriteFlash8 : _VekToskEmpWriteFlash8;
        slots.EraseFlashRegion = _VekToskEraseFlashRegion;
        slots.WriteFlashRegion = _VekToskWriteFlashRegion;
        slots.WriteFlashRegionEx = _VekToskWriteFlashRegionEx;
    }
    if (mode.base_driver) {
        slots.ReadFlash32 = _VekToskBaseDriverReadFlash32;
        slots.ReadFlash16 = _VekToskBaseDriverReadFlash16;
        slots.ReadFlash8 = _VekToskBaseDriverReadFlash8;
        slots.ReadFlashImage = _VekToskBaseDriverReadFlashImage;
        slots.GetFlashSize = mode.second ? _VekSdmBaseDriverGetFlashSize : _VekToskBaseDriverGetFlashSize;
        slots.AcquireFlashOwnership = _VekToskBaseDriverAcquireFlashOwnership;
        slots.ReleaseFlashOwnership = _VekToskBaseDriverReleaseFlashOwnership;
    }
}

// The module map and module transfers; a blank flash has no firmware to
// move modules.
void ModuleRows(const Mode& mode, VEK_ADAPTER_FUNCTIONS& slots) {
    if (mode.blank) return;
    slots.IsFlashModuleSupported = _VekToskIsFlashModuleSupported;
    slots.IsFlashModuleSigned = _VekToskIsFlashModuleSigned;
    slots.GetFlashModulePointerOffset = _VekToskGetFlashModulePointerOffset;
    slots.GetFlashModuleSize = _VekToskGetFlashModuleSize;
    slots.GetFlashModuleSizeFromBuffer = _VekToskGetFlashModuleSizeFromBuffer;
    slots.GetFlashModuleOffset = _VekToskGetFlashModuleOffset;
    slots.GetModuleFromComboImage = _VekToskGetModuleFromComboImage;
    if (mode.base_driver) {
        slots.ReadFlashModule = _VekToskBaseDriverReadFlashModule;
        slots.UpdateFlashModule = _VekToskBaseDriverUpdateFlashModule;
        slots.BaseDriverGetDriverFeatures = _VekToskBaseDriverGetDriverFeatures;
        return;
    }
    slots.ReadFlashModule = _VekToskReadFlashModule;
    slots.UpdateFlashModule = _VekToskUpdateFlashModule;
}

// ---- Alternate RAM and NVM configuration fields
// The configuration fields go over the admin queue, or in driverless mode
// through the base driver; the alternate-RAM size only with the admin queue;
// the ANVM test beside the flash rows.
void AltRamNvmConfigRows(VEK_ADAPTER_HANDLE handle, bool driverless) {
    VEK_ADAPTER_FUNCTIONS& slots = handle->Functions;
    const uint32_t stored = handle->InitFlags;
    if (stored != 0 && !driverless) {
        slots.ReadNvmImmediateFields = _VekToskReadNvmImmediateFields;
        slots.WriteNvmImmediateFields = _VekToskWriteNvmImmediateFields;
        slots.ReadNvmFeatureConfig = _VekToskReadNvmFeatureConfig;
        slots.WriteNvmFeatureConfig = _VekToskWriteNvmFeatureConfig;
        slots.GetAltRamSize = _VekToskGetAltRamSize;
    }
    if (driverless && handle->BaseDriverConnection >= 0) {
        slots.ReadNvmImmediateFields = _VekToskBaseDriverReadNvmImmediateFields;
        slots.WriteNvmImmediateFields = _VekToskBaseDriverWriteNvmImmediateFields;
        slots.ReadNvmFeatureConfig = _VekToskBaseDriverReadNvmFeatureConfig;
        slots.WriteNvmFeatureConfig = _VekToskBaseDriverWriteNvmFeatureConfig;
    }
    if ((stored & kInitFlagsFlash) != 0) slots.IsAnvmSupported = _VekToskIsAnvmSupported;
}
// ---- end of the alternate-RAM and NVM configuration rows
// ---- The link, PHY, LED and line-loopback rows: unconditional, then the
// kind-1 PHY's registers, which its board reaches through the firmware.
void LinkPhyRows(VEK_ADAPTER_HANDLE handle, VEK_ADAPTER_FUNCTIONS& slots) {
    slots.GetLinkState = _VekToskGetLinkState;
    slots.ResetLink = _VekToskResetLink;
    slots.GetPhyAddress = _VekToskGetPhyAddress;
    slots.SetPhyAddress = _VekToskSetPhyAddress;
    slots.GetPhyId = _VekToskGetPhyId;
    slots.ReadPhyRegister16 = _VekToskReadPhyRegister16;
    slots.ReadPhyRegister16Ex = _VekToskReadPhyRegister16Ex;
    slots.WritePhyRegister16 = _VekToskWritePhyRegister16;
    slots.WritePhyRegister16Ex = _VekToskWritePhyRegister16Ex;
    slots.ToggleAdapterLed = _VekToskToggleAdapterLed;
    slots.SetLineLoopback = _VekToskSetLineLoopback;
    if (handle->DeviceId == 0x37D3) {
        slots.GetPhyAddress = _VekCortinaGetI2CPhyAddress;
        slots.ReadPhyRegister16 = _VekToskCortinaReadPhyRegister16;
        slots.WritePhyRegister16 = _VekToskCortinaWritePhyRegister16;
        slots.ReadPhyRegister16Ex = _VekToskCortinaReadPhyRegister16Ex;
        slots.WritePhyRegister16Ex = _VekToskCortinaWritePhyRegister16Ex;
    }
}
// ---- end of the link and PHY rows.

// ---- Resets and the other adapter operations
// Every adapter resets, blinks, wakes and switches offloads; the UDP
// tunnels and the alternate RAM need the admin queue.
void AdapterOperationRows(VEK_ADAPTER_HANDLE handle, bool driverless) {
    VEK_ADAPTER_FUNCTIONS& slots = handle->Functions;
    slots.ResetAdapter = _VekToskResetAdapter;
    slots.ResetAdapterEx = _VekToskResetAdapterEx;
    // Boards whose port LEDs hang on the external PHY blink them there.
    const bool phy_leds = handle->DeviceId == 0x1586 || handle->DeviceId == 0x1589;
    slots.BlinkAdapterLeds = phy_leds ? _VekToskBlinkAdapterExternalPhyLed : _VekToskBlinkAdapterLeds;
    slots.BlinkAdapterLed = slots.BlinkAdapterLeds;
    slots.SetOffloadMode = _VekToskSetOffloadMode;
    slots.SetupRss = _VekToskSetupRss;
    slots.EnableRxFcoeFiltering = _VekToskEnableRxFcoeFiltering;
    slots.TimesyncSetupSystemTimer = _VekToskTimesyncSetupSystemTimer;
    slots.TimesyncWriteTimeAdjustment = _VekToskTimesyncWriteTimeAdjustment;
    slots.SetWakeUpFilters = _VekToskSetWakeUpFilters;
    slots.ClearWakeUpStatus = _VekToskClearWakeUpStatus;
    slots.GetFirmwareVersion = _VekToskGetFirmwareVersion;
    if (handle->InitFlags != 0 && !driverless) {
        slots.AddUdpTunnel = _VekToskAddUdpTunnel;
        slots.DelUdpTunnel = _VekToskDelUdpTunnel;
        slots.ReadAltRam32 = _VekToskReadAltRam32;
        slots.WriteAltRam32 = _VekToskWriteAltRam32;
        slots.ReadAltRam = _VekToskReadAltRam;
        slots.WriteAltRam = _VekToskWriteAltRam;
    }
}
// ---- end of the adapter-operation rows

// ---- Adapter queries and time sync
// Every adapter answers these; the part number is read from the shadow RAM.
void QueryRows(VEK_ADAPTER_HANDLE handle) {
    VEK_ADAPTER_FUNCTIONS& slots = handle->Functions;
    slots.UpdatePacketContextInfo = _VekToskUpdatePacketContextInfo;
    slots.GetRssHwSpecs = _VekToskGetRssHwSpecs;
    slots.GetQueueFromRDTable = _VekToskGetQueueFromRDTable;
    slots.TimesyncGetSystemTime = _VekToskTimesyncGetSystemTime;
    slots.TimesyncGetTxPacketTimestamp = _VekToskTimesyncGetTxPacketTimestamp;
    slots.TimesyncGetRxPacketTimestamp = _VekToskTimesyncGetRxPacketTimestamp;
    slots.TimesyncClearTxPacketTimestamp = _VekToskTimesyncClearTxPacketTimestamp;
    slots.TimesyncClearRxPacketTimestamp = _VekToskTimesyncClearRxPacketTimestamp;
    slots.TimesyncAdjustForClockRateError = _VekToskTimesyncAdjustForClockRateError;
    slots.GetWakeUpStatus = _VekToskGetWakeUpStatus;
    slots.GetFirmwareStatus = _VekToskGetFirmwareStatus;
    if ((handle->InitFlags & TOSK_INIT_NVM) != 0) slots.ReadPartNumberString = _VekToskReadPartNumberString;
}
// ---- end of the adapter query rows

// ---- NVM updates and configuration-keeping image writes
// The shadow-RAM image writes with the NVM level; the update flows, the
// verification and the OEM post-update where firmware (or a base driver)
// moves modules, so never on a blank flash.
void NvmUpdateRows(VEK_ADAPTER_HANDLE handle, const Mode& mode) {
    VEK_ADAPTER_FUNCTIONS& slots = handle->Functions;
    if (mode.nvm) {
        slots.WriteEepromImage = _VekToskWriteShadowRamImage;
        slots.WriteEepromImageKeepConfig = _VekToskWriteShadowRamImageKeepConfig;
        slots.WriteSharedEepromImage =
            mode.base_driver ? _VekToskBaseDriverWriteSharedEepromImage : _VekToskWriteSharedShadowRamImage;
        slots.WriteEepromImageToBuffer = _VekToskWriteShadowRamImageToBuffer;
        if (handle->PrivateFunctions != nullptr) {
            handle->PrivateFunctions->PreserveFeatureConfig = _VekToskPreserveFeatureConfig;
        }
    }
    // A blank flash is programmed directly, and so is one opened for direct access.
    if (mode.nvm && mode.blank) slots.UpdateEepromChecksum = _VekToskBlankFlashUpdateChecksum;
    if (mode.flash && (mode.blank || mode.direct)) {
        slots.WriteFlashImage = mode.second ? _VekSdmWriteFlashImage : _VekToskWriteFlashImage;
        slots.WriteFlashImageEx = mode.second ? _VekSdmWriteFlashImageEx : _VekToskWriteFlashImageEx;
        slots.WriteSharedFlashImageEx = slots.WriteFlashImageEx;
    }
    if (mode.flash && !mode.blank) {
        slots.WriteSharedFlashImageEx = _VekToskWriteSharedFlashImageEx;
        slots.VerifyNvm = _VekToskVerifyNvm;
        slots.VerifyNvmModule = _VekGenericVerifyNvmModule;
    }
    if ((handle->InitFlags != 0 && !VekIsDriverlessMode()) || mode.base_driver) {
        slots.RunOemPostUpdate = _VekToskRunOemPostUpdate;
    }
}
// ---- end of the NVM update rows
// ---- LAN queue and ring rows (tosk_txrx.cpp), for every adapter
void QueueRingRows(VEK_ADAPTER_HANDLE handle) {
    VEK_ADAPTER_FUNCTIONS& slots = handle->Functions;
    slots.AllocateTransmitResources = _VekToskAllocateTransmitResources;
    slots.AllocateReceiveResources = _VekToskAllocateReceiveResources;
    slots.FreeTransmitResources = _VekToskFreeTransmitResources;
    slots.FreeReceiveResources = _VekToskFreeReceiveResources;
    slots.FreeReceiveResourcesPerQueue = _VekToskFreeReceiveResourcesPerQueue;
    slots.MoveAndSetupRxResourcesToQueue = _VekToskMoveAndSetupRxResourcesToQueue;
    slots.DisableRxQueue = _VekToskDisableRxQueue;
    slots.SetTransmitUnit = _VekToskSetTransmitUnit;
    slots.SetReceiveUnit = _VekToskSetReceiveUnit;
    slots.GetReceiveResourceCountOnQueue = _VekToskGetReceiveResourceCountOnQueue;
    slots.SetRxDescriptorType = _VekToskSetRxDescriptorType;
    slots.GetRxDescriptorType = _VekToskGetRxDescriptorType;
    slots.SetResourceCalculationMethod = _VekToskSetResourceCalculationMethod;
    slots.GetSupportedResourceMethods = _VekToskGetSupportedResourceMethods;
    slots.GetRxControlStructure = _VekToskGetRxControlStructure;
    slots.GetRxControlStructureForQueue = _VekToskGetRxControlStructureForQueue;
    slots.GetTxControlStructure = _VekToskGetTxControlStructure;
    slots.GetTxControlStructureForQueue = _VekToskGetTxControlStructureForQueue;
    slots.SetCurrentTxQueue = _VekToskSetCurrentTxQueue;
    slots.SetCurrentRxQueue = _VekToskSetCurrentRxQueue;
    slots.GetCurrentTxQueue = _VekToskGetCurrentTxQueue;
    slots.GetCurrentRxQueue = _VekToskGetCurrentRxQueue;
    slots.GetTxQueueCount = _VekToskGetTxQueueCount;
    slots.GetRxQueueCount = _VekToskGetRxQueueCount;
    slots.IsQueueEnabled = _VekToskIsQueueEnabled;
    slots.GetTxResourceAllocationAmount = _VekToskGetTxResourceAllocationAmount;
    slots.GetRxResourceAllocationAmount = _VekToskGetRxResourceAllocationAmount;
    slots.GetTransmitDescriptorCountOnQueue = _VekToskGetTransmitDescriptorCountOnQueue;
    if (handle->PrivateFunctions != nullptr) {
        handle->PrivateFunctions->EnableQueue = _VekToskEnableQueue;
        handle->PrivateFunctions->DisableQueue = _VekToskDisableQueue;
    }
}
// ---- end of the LAN queue and ring rows
// ---- Packet transmit and receive rows (tosk_packets.cpp, tosk_blast.cpp), for every adapter
void PacketRows(VEK_ADAPTER_HANDLE handle) {
    VEK_ADAPTER_FUNCTIONS& slots = handle->Functions;
    slots.TransmitDataOnQueue = _VekToskTransmitDataOnQueue;
    slots.TransmitDataOnQueueAndConfirm = _VekToskTransmitDataOnQueueAndConfirm;
    slots.TransmitDataAndDescOnQueueAndConfirm = _VekToskTransmitDataAndDescOnQueueAndConfirm;
    slots.TransmitDescriptorOnQueue = _VekToskTransmitDescriptorOnQueue;
    slots.TransmitDataAndDescriptorOnQueue = _VekToskTransmitDataAndDescriptorOnQueue;
    slots.ReceiveDataOnQueue = _VekToskReceiveDataOnQueue;
    slots.ReceiveDataAndDescriptorOnQueue = _VekToskReceiveDataAndDescriptorOnQueue;
    slots.LoadPackets = _VekToskLoadPackets;
    slots.TransmitPackets = _VekToskTransmitPackets;
    slots.AllocateTxBlastResources = _VekToskAllocateTxBlastResources;
    slots.LoadBlastPacket = _VekToskLoadBlastPacket;
    slots.BlastTransmitPackets = _VekToskBlastTransmitPackets;
}
// ---- end of the packet rows
// ---- Statistics and receive-filter rows (tosk_stats.cpp), for every adapter
void StatisticsFilterRows(VEK_ADAPTER_FUNCTIONS& slots) {
    slots.UpdateTxRxStatistics = _VekToskUpdateTxRxStatistics;
    slots.GetAdapterStatistics = _VekToskGetAdapterStatistics;
    slots.ClearAdapterStatistics = _VekToskClearAdapterStatistics;
    slots.GetHwStatFailures = _VekToskGetHwStatFailures;
    slots.SetPromiscuousMode = _VekToskSetPromiscuousMode;
    slots.SetStoreBadPacket = _VekToskSetStoreBadPacket;
    slots.IsVlanIdEnabled = _VekToskIsVlanIdEnabled;
    slots.SetupVlanFiltering = _VekToskSetupVlanFiltering;
    slots.SetMacAddress = _VekToskSetMacAddress;
}
// ---- end of the statistics and receive-filter rows
// ---- External-PHY rows: the access paths every adapter has, PHY-flash
// ownership of the boards that arbitrate it with the NVM, then by device ID
// the PHY each board carries.
void ExternalPhyRows(VEK_ADAPTER_HANDLE handle) {
    VEK_ADAPTER_FUNCTIONS& slots = handle->Functions;
    const uint16_t id = handle->DeviceId;
    slots.ReadI2CByte = _VekToskReadI2CByte;
    slots.WriteI2CByte = _VekToskWriteI2CByte;
    slots.ReadI2CEeprom8 = _VekToskReadI2CEeprom8;
    slots.WriteI2CEeprom8 = _VekToskWriteI2CEeprom8;
    slots.ReadI2CCombined = _VekToskReadI2CCombined;
    slots.WriteI2CCombined = _VekToskWriteI2CCombined;
    slots.ReadI2CByteByMdioPort = _VekToskReadI2CByteByMdioPort;
    slots.GetSfpType = _VekToskGetSfpType;
    slots.AcquirePhyInterfaceOwnership = _VekToskAcquirePhyInterface;
    slots.ReleasePhyInterfaceOwnership = _VekToskReleasePhyInterface;
    slots.IsPhyIdNvmSupported = _VekToskIsPhyIdNvmSupported;
    slots.ReadPhyIdNvm8 = _VekToskReadPhyIdNvm8;
    slots.WritePhyIdNvm8 = _VekToskWritePhyIdNvm8;
    slots.ReadPhyIdNvmImage = _VekToskReadPhyIdNvmImage;
    slots.WritePhyIdNvmImage = _VekToskWritePhyIdNvmImage;
    if (handle->InitFlags != 0 && (id == 0x37D1 || id == 0x37D3)) {
        slots.AcquirePhyFlashOwnership = _VekToskAcquirePhyFlashOwnership;
        slots.ReleasePhyFlashOwnership = _VekToskReleasePhyFlashOwnership;
    }
    if (id == 0x1586 || id == 0x1589 || id == 0x37D2) {
        slots.WritePhyFlash8 = _VekToskWritePhyFlash8;
        slots.WritePhyFlash16 = _VekWritePhyFlash16;
        slots.WritePhyFlash32 = _VekWritePhyFlash32;
        slots.WritePhyFlashImage = _VekToskWritePhyFlashImage;
        slots.ReadPhyFlash8 = _VekToskReadPhyFlash8;
        slots.ReadPhyFlash16 = _VekReadPhyFlash16;
        slots.ReadPhyFlash32 = _VekReadPhyFlash32;
        slots.ReadPhyFlashImage = _VekToskReadPhyFlashImage;
        slots.ErasePhyFlash = _VekToskErasePhyFlash;
        slots.DetectPhyFlash = _VekToskDetectPhyFlash;
        slots.AcquirePhyFlashOwnership = _VekToskAqantiaAcquirePhyFlashOwnership;
        slots.ReleasePhyFlashOwnership = _VekToskAqantiaReleasePhyFlashOwnership;
        slots.ResetPhy = _VekToskAquantiaResetPhy;
    }
    if (id == 0x1589 || id == 0x37D2) {
        slots.GetPhyFirmwareVersionEx = _VekToskTinmarshGetPhyFirmwareVersionEx;
        slots.GetPhyFirmwareVersionExString = _VekToskTinmarshGetPhyFirmwareVersionExString;
    }
    if (id == 0x37D3) {
        slots.WritePhyEeprom8 = _VekCortinaWritePhyEeprom8;
        slots.WritePhyEepromImage = _VekToskCortinaWritePhyEepromImage;
        slots.ReadPhyEeprom8 = _VekCortinaReadPhyEeprom8;
        slots.ReadPhyEepromImage = _VekToskCortinaReadPhyEepromImage;
        slots.ErasePhyEeprom = _VekCortinaErasePhyEeprom;
        slots.DetectPhyEeprom = _VekToskCortinaDetectI2CPhyEeprom;
        slots.GetPhyFirmwareVersion = _VekCortinaGetPhyFirmwareVersion;
        slots.GetPhyFirmwareVersionEx = _VekCortinaGetPhyFirmwareVersionEx;
        slots.GetPhyFirmwareVersionExString = _VekCortinaGetPhyFirmwareVersionExString;
        slots.AcquirePhyFlashOwnership = _VekToskAcquirePhyFlashOwnership;
        slots.ReleasePhyFlashOwnership = _VekToskReleasePhyFlashOwnership;
    }
    if (handle->MacType == VEK_MAC_TOSK_SDM_PF) {
        slots.ReadSBNexaRegister32 = _VekToskReadSBNexaRegister32;
        slots.WriteSBNexaRegister32 = _VekToskWriteSBNexaRegister32;
    }
    if (id == 0x15FF) {
        slots.ResetPhy = _VekToskBcmResetPhy;
        slots.UploadFirmwareModule = _VekToskBcmUploadFirmwareModule;
    }
}
// ---- end of the external-PHY rows.

// ---- The Qsm PHY set's rows (devices 0x158A and 0x158B), last of all: its
// reset and line loopback replace the generic ones, its EEPROM takes the
// PHY-flash ownership slots.
void QsmRows(VEK_ADAPTER_HANDLE handle) {
    if (handle->DeviceId != 0x158A && handle->DeviceId != 0x158B) return;
    VEK_ADAPTER_FUNCTIONS& slots = handle->Functions;
    slots.ResetPhy = _VekToskQsmResetPhy;
    slots.UploadFirmwareModule = _VekToskQsmUploadFirmwareModule;
    slots.ReadThermalData = _VekToskQsmReadThermalData;
    slots.SetLineLoopback = _VekToskQsmSetLineLoopback;
    slots.QsmGetFecMode = _VekToskQsmGetFecMode;
    slots.QsmSetFecMode = _VekToskQsmSetFecMode;
    slots.DetectPhyEeprom = _VekToskQsmDetectPhyEeprom;
    slots.ReadPhyEeprom8 = _VekToskQsmReadPhyEeprom8;
    slots.WritePhyEeprom8 = _VekToskQsmWritePhyEeprom8;
    slots.ReadPhyEepromImage = _VekToskQsmReadPhyEepromImage;
    slots.WritePhyEepromImage = _VekToskQsmWritePhyEepromImage;
    slots.AcquirePhyFlashOwnership = _VekToskQsmPrepareEepromAccess;
    slots.ReleasePhyFlashOwnership = _VekToskQsmReleaseEepromAccess;
    slots.ErasePhyEeprom = _VekToskQsmErasePhyEeprom;
    slots.GetPhyFirmwareVersionEx = _VekToskQsmGetFirmwareVersionEx;
    slots.GetPhyFirmwareVersionExString = _VekToskQsmGetFirmwareVersionExString;
}
// ---- end of the Qsm rows.

}  // namespace

extern "C" {

void _VekToskFillNvmFlashSlots(VEK_ADAPTER_HANDLE handle) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return;
    Mode mode;
    mode.nvm = (handle->InitFlags & TOSK_INIT_NVM) != 0;
    mode.flash = (handle->InitFlags & kInitFlagsFlash) != 0;
    mode.mapped = handle->FlashInfo.MappedFlashAddress != nullptr;
    mode.blank = _VekToskGetFlashProgrammingMode(handle) == 1;
    mode.direct = block->direct_access != 0;
    mode.second = handle->MacType == VEK_MAC_TOSK_SDM_PF;
    mode.base_driver = VekIsDriverlessMode() && handle->BaseDriverConnection >= 0;
    mode.owned = handle->BaseDriverOwned != FALSE;
    VEK_ADAPTER_FUNCTIONS& slots = handle->Functions;
    slots.GetFlashProgrammingMode = _VekToskGetFlashProgrammingMode;
    slots.FlashWriteStatusRegister = _VekSerialFlashWriteStatusRegister;
    // Every adapter checks an image against its flash before an update.
    slots.ValidateImageForUpdate = _VekToskValidateImageForUpdate;
    if (mode.nvm) ShadowRamRows(mode, slots);
    if (mode.nvm && handle->PrivateFunctions != nullptr) {
        handle->PrivateFunctions->GetOriginalETrackIdOffset = _VekToskGetOriginalETrackIdOffset;
    }
    if (mode.flash) FlashRows(mode, slots);
    if (mode.flash) ModuleRows(mode, slots);
    NvmUpdateRows(handle, mode);  // NVM updates and configuration-keeping image writes
}

void _VekToskFillAdminQueueSlots(VEK_ADAPTER_HANDLE handle) {
    VEK_ADAPTER_FUNCTIONS& slots = handle->Functions;
    slots.InitializeAdminQ = _VekToskInitializeAdminQ;
    slots.ShutdownAdminQ = _VekToskShutdownAdminQ;
    slots.SendAdminQCmd = _VekToskSendAdminQCmd;
    slots.ClearSendAdminQ = _VekToskClearSendAdminQ;
    slots.ReceiveAdminQCmd = _VekToskReceiveAdminQCmd;
    slots.InitializeControlQ = _VekToskInitializeControlQ;
    slots.ShutdownControlQ = _VekToskShutdownControlQ;
    slots.SendControlQCmd = _VekToskSendControlQCmd;
    slots.ClearSendControlQ = _VekToskClearSendControlQ;
    slots.ReceiveControlQCmd = _VekToskReceiveControlQCmd;
    slots.IsControlQSupported = _VekToskIsControlQSupported;
}

VEK_STATUS _VekToskInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t init_flags) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_ADAPTER_FUNCTIONS& slots = handle->Functions;
    const uint32_t stored = handle->InitFlags;
    const bool driverless = VekIsDriverlessMode() != FALSE;
    UnconditionalRows(slots);
    if ((init_flags & TOSK_INIT_CSR_VIA_CONFIG) != 0) {
        slots.ReadMacRegister32 = _VekGenericReadMacRegister32Pci;
        slots.WriteMacRegister32 = _VekGenericWriteMacRegister32Pci;
        slots.IsPciCsrSupported = _VekToskIsPciCsrSupported;
    }
    if ((stored & TOSK_INIT_NO_REGISTERS) != 0 ||
        ((stored & TOSK_INIT_NO_REGISTERS_IF_OWNED) != 0 && handle->BaseDriverOwned)) {
        NullRegisterRows(slots);
    }
    if (stored != 0 && !driverless) _VekToskFillAdminQueueSlots(handle);
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block != nullptr) block->ext_phy_kind = ExternalPhyKind(handle->DeviceId);
    _VekToskFillNvmFlashSlots(handle);
    AltRamNvmConfigRows(handle, driverless);  // alternate RAM and NVM configuration fields
    LinkPhyRows(handle, slots);  // the link and PHY rows
    AdapterOperationRows(handle, driverless);  // resets and the other adapter operations
    QueryRows(handle);  // adapter queries and time sync
    QueueRingRows(handle);  // LAN queues and rings
    PacketRows(handle);  // packet transmit and receive
    StatisticsFilterRows(handle->Functions);  // statistics and receive filters
    ExternalPhyRows(handle);  // external-PHY rows
    // The external-PHY set whose FEC the adapter operations set.
    if (handle->DeviceId == 0x158A || handle->DeviceId == 0x158B) {
        slots.GetFecMode = _VekToskGetFecMode;
        slots.GetFecCapabilities = _VekToskGetFecCapabilities;
        slots.SetFecMode = _VekToskSetFecMode;
    }
    QsmRows(handle);  // the Qsm PHY set's rows
    _VekToskFillVfSlots(handle);  // virtual functions (private slots 2-25)
    return VEK_SUCCESS;
}

}  // extern "C"
