// The slot filler against the family's rules for every combination of what
// it reads: MAC code, device ID (virtual functions, external PHYs, thermal
// sensors, bypass adapters), PCI function, revision, the open flags, the base
// driver (available, connected) and driverless mode with or without
// mappings. The expected table is written here rule by rule, in the rules'
// order, each rule touching its slots only when it holds; it is applied once
// to a fresh table and again step by step in the order an open fills the
// slots.

#include <string>
#include <vector>

#include "module3_fixture.h"
#include "slot_table.h"
#include "varn_i.h"
#include "varn_offload.h"
#include "varn_txrx.h"
#include "vek_flash.h"
#include "vek_phynvm.h"
#include "vek_settings.h"
#include "vek_private.h"

namespace module3_test {
namespace slot_filler_cases {

// The rules compare these codes by size, so their order matters: c > kCodeQ502 takes in Q503, both
// EM codes and also the virtual function, whose code is the highest.
constexpr uint32_t kCodeQ351 = 0x30001, kCodeQ352 = 0x30002, kCodeQ502 = 0x30003, kCodeQ503 = 0x30004,
                   kCodeEmX = 0x30005, kCodeEmA = 0x30006, kCodeVf = 0x30064;
constexpr uint32_t kCodes[] = {kCodeQ351, kCodeQ352, kCodeQ502, kCodeQ503, kCodeEmX, kCodeEmA, kCodeVf};
// The IDs are chosen to reach each device rule: 0x10ED and 0x15B4 are virtual functions, 0x15AD
// and 0x15C8 have one kind of external PHY, 0x15AC and 0x15CE the other, 0x15E4 and 0x15E5 get the
// overheating check, 0x155C and 0x155D the bypass slots. 0x10FB meets none of these and shows the
// MAC rules alone.
constexpr uint16_t kDevices[] = {0x10FB, 0x10ED, 0x15B4, 0x15AD, 0x15C8, 0x15AC,
                                 0x15CE, 0x15E4, 0x15E5, 0x155C, 0x155D};

// One combination as the rules see it. The test writes the same values into the handle and the
// global OS variables for the filler to read, so a field added here needs its counterpart there.
struct Inputs {
    uint32_t code;
    uint16_t device;
    uint8_t function;
    bool revision0;
    bool available;  // the base driver is available
    bool connected;  // a base driver connection is open
    // The opposite of KernelDriverMode in the OS variables.
    bool driverless;
    // The opposite of MappingToUserSpaceDisabled; the rules look at it only together with
    // driverless.
    bool mapping;
};

// The device ID decides this, not the MAC code. The test also pairs kCodeVf with IDs that are not
// in this list, and those must keep the ordinary ResetAdapter.
bool IsVfId(uint16_t id) {
    for (uint16_t vf : {0x10ED, 0x1515, 0x152E, 0x1530, 0x1564, 0x1565, 0x15A8, 0x15A9, 0x15B4}) {
        if (vf == id) return true;
    }
    return false;
}

// Writes the expected slots over whatever the tables already hold and clears nothing beforehand.
// Two things follow: a later rule wins over an earlier one, so the blocks cannot be reordered
// freely, and a second call with other flags leaves in place the slots that only the first call's
// rules filled. The open's order relies on the latter. phy_kind likewise keeps its value when no
// device rule applies.
void ApplyRules(VEK_ADAPTER_FUNCTIONS& e, VEK_PRIVATE_ADAPTER_FUNCTIONS& p, uint32_t& phy_kind, const Inputs& in,
                uint32_t flags) {
    const uint32_t c = in.code;
    const uint16_t d = in.device;
#define V(name) e.name = _VekVarn##name
    V(InitializeAdapter); V(ReleaseAdapter); V(StartAdapter); V(StopAdapter); V(ResetAdapter); V(ResetPhy);
    V(SetIoMode); V(ToggleAdapterLed); V(BlinkAdapterLed); V(GetAdapterFamily); V(GetRegisterSetAddress);
    V(ReadMacRegister32); V(WriteMacRegister32); V(SetStoreBadPacket); V(GetMsixMemorySize);
    V(ForceAccessToFlashByRegisters); V(GetRegisterSetIoAddress); V(GetPhyAddress); V(GetPhyId);
    V(ReadPhyRegister16); V(WritePhyRegister16); V(ReadPhyRegister16Ex); V(WritePhyRegister16Ex);
    V(ReadI2CEeprom8); V(WriteI2CEeprom8); V(ReadI2CByte); V(ReadI2CCombined); V(WriteI2CByte);
    V(WriteI2CCombined); V(ReadAnalogReg8Ex); V(WriteAnalogReg8Ex); V(SetPhyAddress);
    V(AcquirePhyInterfaceOwnership); V(ReleasePhyInterfaceOwnership); V(AllocateTransmitResources);
    V(AllocateTxBlastResources); V(AllocateReceiveResources); V(FreeTransmitResources); V(FreeReceiveResources);
    V(FreeReceiveResourcesPerQueue); V(MoveAndSetupRxResourcesToQueue); V(DisableRxQueue); V(SetTransmitUnit);
    V(SetReceiveUnit); V(SetInterrupts); V(TransmitDataOnQueue); V(TransmitDataOnQueueAndConfirm);
    V(TransmitDataAndDescOnQueueAndConfirm); V(ReceiveDataOnQueue); V(GetCurrentTxQueue); V(GetCurrentRxQueue);
    V(LoadPackets); V(LoadBlastPacket); V(TransmitPackets); V(BlastTransmitPackets); V(SetRxDescriptorType);
    V(GetRxDescriptorType); V(SetTxDescriptorType); V(GetTxDescriptorType); V(CalculateMaxPacketSize);
    V(GetReceiveResourceCountOnQueue); V(GetRxResourceAllocationAmount); V(GetTxResourceAllocationAmount);
    V(GetTransmitDescriptorCountOnQueue); V(GetTxQueueCount); V(GetRxQueueCount); V(SetCurrentTxQueue);
    V(SetCurrentRxQueue); V(IsQueueEnabled); V(SetResourceCalculationMethod); V(GetSupportedResourceMethods);
    V(SetRarEntry); V(GetRarEntry); V(ResetLink); V(GetLinkCapabilities); V(GetLinkState); V(GetLinkSettings);
    V(HasLinkChanged); V(GetFlowControlPauseTime); V(SetFlowControlPauseTime); V(ReadAdapterMacAddress);
    V(GetEepromSize); V(ReadEeprom16); V(ReadEepromBuffer16); V(WriteEeprom16); V(WriteEepromBuffer16);
    V(UpdateEepromChecksum); V(CalculateEepromChecksum); V(ValidateEepromChecksum); V(WriteEepromImage);
    V(WriteSharedEepromImage); V(WriteEepromImageKeepConfig); V(WriteEepromImageToBuffer);
    V(ManuallyDetectEeprom); V(CalculateEepromSizeWord); V(ReadPartNumber); V(ReadPartNumberString);
    V(ReadETrackId); V(WriteETrackId); V(GetFlashAddress); V(GetFlashSize); V(GetFlashChipId);
    V(EnableFlashWrites); V(DisableFlashWrites); V(GetFlashInfoStructure); V(UpdateTxRxStatistics);
    V(ClearAdapterStatistics); V(GetHwStatFailures); V(GetLanPort); V(GetMediaType); V(GetSfpType);
    V(GetSupportedPhysicalLayerType); V(GetRxControlStructure); V(GetRxControlStructureForQueue);
    V(GetTxControlStructure); V(GetTxControlStructureForQueue); V(TransmitDataAndDescriptorOnQueue);
    V(TransmitDescriptorOnQueue); V(ReceiveDataAndDescriptorOnQueue); V(SetPromiscuousMode); V(SetMacAddress);
    V(GetFifoSize); V(StartInterruptThrottleTimer); V(GetRssHwSpecs); V(SetupRss); V(GetQueueFromRDTable);
    V(GetFifoRange); V(SetOffloadMode); V(InitializeOffloadCapabilities); V(IsVlanIdEnabled);
    V(SetupVlanFiltering); V(SetHwMacAddressPacketClassification); V(GetAdapterMsiXInterruptMask);
    V(GetNumberOfRarEntries); V(GetNoOfQuplexPoolsSupported); V(IsRscCapable); V(EnableEth2FilterRx);
    V(GetFilterCount); V(GetAsfEepromSupport); V(UpdatePacketContextInfo); V(GetDescriptorCacheSize);
    V(GetDescriptorCacheRange); V(CheckMacAdrForQueue); V(GetSupportedLinkMode); V(ReadMacAddressFromEeprom);
    V(WriteMacAddressToEeprom); V(GetEepromVersion); V(InitAdapterFunctions);

    // These apply to every input too, but several are only defaults: the PHY firmware version, the
    // flash erase functions and VerifyFlash are replaced by rules below.
    e.GetPhyFirmwareVersion = _VekVarnGetPhyFwVersion;
    e.EvaluateManageabilityCrcs = _VekVarnEvaluateEepromManageabilityCrcs;
    e.IsEepromWordPointer = _VekVarnIsEepromWordPointer;
    e.GetEepromFlashSize = _VekIVarnGetEepromFlashSize;
    e.ReadMacAddressByIndex = _VekIVarnReadMacAddressByIndex;
    e.ReadMsixMemory32 = _VekGenericReadMsixMemory32;
    e.WriteMsixMemory32 = _VekGenericWriteMsixMemory32;
    e.GetTransmitResourceCountOnQueue = _VekGetTransmitResourceCountOnQueue;
    e.VerifyNvm = VekGenericVerifyNvm;
    e.VerifyNvmModule = _VekGenericVerifyNvmModule;
    e.FlashWriteStatusRegister = _VekSerialFlashWriteStatusRegister;
    e.EraseFlashImage = _VekSerialEraseFlashImage;
    e.EraseFlashRegion = _VekSerialEraseFlashRegion;
    e.WriteFlashImage = VekGenericWriteFlashImage;
    e.WriteFlashImageEx = VekGenericWriteFlashImageEx;
    e.WriteFlashRegion = VekGenericWriteFlashRegion;
    e.VerifyFlash = _VekVerifyFlash;
    e.GetMsiXCapabilities = _VekGenericGetMsiXCapabilities;
    e.GetMsiCapabilities = _VekGenericGetMsiCapabilities;
    // An explicit null, unlike a slot that no rule mentions: it would also empty the slot on a
    // table filled before.
    e.GetFlashChipIdString = nullptr;
    p.GetOriginalETrackIdOffset = _VekVarnGetOriginalETrackIdOffset;

// Each of these macros expands to several statements, so a use under a condition needs braces;
// without them the condition would govern the first assignment alone.
#define READS(r32, r16, r8) e.ReadFlash32 = r32; e.ReadFlash16 = r16; e.ReadFlash8 = r8
#define WRITES(w32, w16, w8) e.WriteFlash32 = w32; e.WriteFlash16 = w16; e.WriteFlash8 = w8
#define SERIAL READS(VekSerialReadFlash32, VekSerialReadFlash16, VekSerialReadFlash8); \
    WRITES(VekSerialWriteFlash32, VekSerialWriteFlash16, VekSerialWriteFlash8)
    const bool q35x = c == kCodeQ351 || c == kCodeQ352;
    if (c > kCodeQ502) V(GetFirmwareRecoveryMode);
    // Bits 2 and 4 of the flags choose the register path, and the mask of 6 makes sure that
    // exactly one is set. With 2, the configuration-space accessors go in from Q502 upwards; a
    // Q351 or Q352 keeps the accessors set above.
    if ((flags & 6) == 2 && c > kCodeQ352) {
        e.ReadMacRegister32 = _VekGenericReadMacRegister32Pci;
        e.WriteMacRegister32 = _VekGenericWriteMacRegister32Pci;
        V(IsPciCsrSupported);
    }
    // The I/O port path has no condition on the MAC code. It replaces the two register accessors
    // but leaves IsPciCsrSupported alone, so that slot survives from an earlier fill with bit 2.
    if ((flags & 6) == 4) {
        e.ReadMacRegister32 = _VekVarnReadMacRegisterIo32;
        e.WriteMacRegister32 = _VekVarnWriteMacRegisterIo32;
    }
    if (q35x) {
        V(UpdateEepromSizeWord);
        V(VerifyEepromSizeWord);
    }
    // Among the codes used here this condition and q35x are exact complements, so one of the two
    // blocks supplies the flash accessors: with the semaphore from Q502 on, without it on Q351 and
    // Q352.
    if (c > kCodeQ352) {
        READS(VekMemReadFlash32WithSemaphore, VekMemReadFlash16WithSemaphore, VekMemReadFlash8WithSemaphore);
        WRITES(VekMemWriteFlash32WithSemaphore, VekMemWriteFlash16WithSemaphore, VekMemWriteFlash8WithSemaphore);
        e.ReadFlashImage = VekMemReadFlashImageWithSemaphore;
    }
    if (q35x) {
        READS(VekMemReadFlash32, VekMemReadFlash16, VekMemReadFlash8);
        WRITES(VekMemWriteFlash32, VekMemWriteFlash16, VekMemWriteFlash8);
    }
    // Either register path moves these two parts to serial flash access, so a Q352 opened with bit
    // 2 changes its flash slots although its register accessors stay. ReadFlashImage is not among
    // the slots replaced.
    if ((flags & 6) != 0 && (c == kCodeQ352 || c == kCodeQ502)) {
        SERIAL;
    }
    // Without a driver, a mapping or an open base driver connection, serial access is used up to
    // Q502. This adds Q351, which the rule before leaves out, and needs no register path in the
    // flags.
    if (in.driverless && !in.mapping && c <= kCodeQ502 && !in.connected) {
        SERIAL;
    }
    // Comes after the common slots because it replaces their EraseFlashRegion and EraseFlashImage
    // with the register-set versions.
    if (c == kCodeQ502) {
        e.GetFirmwareStatus = _VekQ503GetFirmwareStatus;
        e.WriteSharedFlashImageEx = _VekQ502WriteSharedFlashImageEx;
        e.GetFirmwareVersion = _VekVarnGetFirmwareVersion;
        e.IsFlashModuleSupported = _VekQ502IsFlashModuleSupported;
        e.IsFlashModuleSigned = _VekVarnIsFlashModuleSigned;
        e.GetFlashModuleSize = _VekQ502GetFlashModuleSize;
        e.GetFlashModuleSizeFromBuffer = _VekQ502GetFlashModuleSizeFromBuffer;
        e.GetModuleFromComboImage = _VekQ502GetModuleFromComboImage;
        e.GetFlashModulePointerOffset = _VekQ502GetFlashModulePointer;
        e.GetFlashModuleOffset = _VekQ502GetFlashModuleOffset;
        e.ReadFlashModule = _VekQ502ReadFlashModule;
        e.UpdateFlashModule = _VekQ502UpdateFlashModule;
        e.GetFlashVerifyStartOffset = _VekQ502GetFlashVerifyStartOffset;
        e.EraseFlashRegion = _VekVarnRegisterSetEraseFlashRegion;
        e.EraseFlashImage = _VekVarnRegisterSetEraseFlashImage;
    }
    // The Q502 ownership functions also serve all higher codes. Q352 gets its own pair further
    // down, and Q351 gets none, so on a fresh table its two slots stay null.
    if (c > kCodeQ352) {
        e.AcquireFlashOwnership = _VekQ502AcquireFlashOwnership;
        e.ReleaseFlashOwnership = _VekQ502ReleaseFlashOwnership;
    }
    // WriteSharedFlashImageEx is the generic writer here, while Q502 has a function of its own.
    // The virtual function's code passes this test as well.
    if (c > kCodeQ502) {
        e.WriteSharedFlashImageEx = VekGenericWriteFlashImageEx;
        e.GetFlashProgrammingMode = _VekQ503GetFlashProgrammingMode;
        e.GetFirmwareVersion = _VekQ503GetFirmwareVersion;
        e.GetFirmwareStatus = _VekQ503GetFirmwareStatus;
        e.GetModuleFromComboImage = _VekQ503GetModuleFromComboImage;
        e.ConfigureVxlanUdpPort = _VekQ503ConfigureVxlanUdpPort;
    }
    // Both arms of these choices assign, so a refill cannot leave the other part's function
    // behind.
    e.GetAdapterStatistics = c == kCodeQ351 ? _VekVarnQ351GetAdapterStatistics : _VekVarnGetAdapterStatistics;
    e.EnableRoundRobinTxQueue = c == kCodeQ351 ? _VekVarnQ351EnableRoundRobinTxQueue : _VekVarnQ352EnableRoundRobinTxQueue;
    e.ReadFifo32 = c == kCodeQ351 ? _VekVarnQ351ReadFifo32 : _VekVarnQ352ReadFifo32;
    e.WriteFifo32 = c == kCodeQ351 ? _VekVarnQ351WriteFifo32 : _VekVarnQ352WriteFifo32;
    if (c == kCodeQ351) {
        V(GetUltData);
    } else {
        e.GetUltData = _VekVarnQ352GetUltData;
        V(ReadThermalData);
    }
    if (c > kCodeQ351) {
        V(EnableVirtualDevices); V(ScanForEnabledVirtualDevices); V(SendPhysicalFunctionMail);
        V(RcvPhysicalFunctionMail); V(GetNumOfSupportedVfs);
    }
    e.SetHwDcbArbiterConfiguration =
        c == kCodeQ351 ? _VekVarnQ351SetHwDcbArbiterConfiguration : _VekVarnQ352SetHwDcbArbiterConfiguration;
    // Must follow the Q351 choices above: revision 0 goes back to the common GetAdapterStatistics,
    // which that earlier line had replaced for Q351.
    if (c == kCodeQ351 && in.revision0) {
        e.TransmitDataOnQueueAndConfirm = _VekVarnQ351Rev0TransmitDataOnQueueAndConfirm;
        e.LoadPackets = _VekVarnQ351Rev0LoadPackets;
        e.TransmitPackets = _VekVarnQ351Rev0TransmitPackets;
        e.GetTransmitResourceCountOnQueue = _VekGetTransmitResourceCountOnQueue;
        e.GetReceiveResourceCountOnQueue = _VekVarnQ351Rev0GetReceiveResourceCountOnQueue;
        e.TransmitDataAndDescriptorOnQueue = _VekVarnQ351Rev0TransmitDataAndDescriptorOnQueue;
        e.ReceiveDataAndDescriptorOnQueue = _VekVarnQ351Rev0ReceiveDataAndDescriptorOnQueue;
        e.SetHwMacAddressPacketClassification = _VekVarnQ351Rev0SetHwMacAddressPacketClassification;
        e.GetAdapterStatistics = _VekVarnGetAdapterStatistics;
        e.GetTransmitDescriptorCountOnQueue = _VekVarnQ351Rev0GetTransmitDescriptorCountOnQueue;
    }
    if (q35x) V(SetLineLoopback);
    e.ReadDescriptorCache32 = c == kCodeQ351 ? _VekQ351ReadDescriptorCache32 : _VekQ352ReadDescriptorCache32;
    if (c > kCodeQ351) {
        V(GetUsedSaCount); V(GetIpSecMaxSaCount); V(CheckValidTimeStamp); V(EnableRxFcoeFiltering);
        V(SetLegacyRxFcoeFiltering); V(TimesyncGetSystemTime); V(TimesyncGetTxPacketTimestamp);
        V(TimesyncGetRxPacketTimestamp); V(TimesyncClearTxPacketTimestamp); V(TimesyncClearRxPacketTimestamp);
        V(TimesyncWriteTimeAdjustment); V(TimesyncAdjustForClockRateError); V(SetWakeUpFilters);
        V(ClearWakeUpStatus); V(GetWakeUpStatus); V(GetCtsSiaHeaderInfo); V(EnableDoubleVlanTag);
        V(UpdateSiaHeaderInfo);
        e.TimesyncGetRxSequenceId = _VekVarnTimesyncGetRxTimestampSequenceId;
    }
    if (q35x) {
        V(GetLinkMode);
        V(SetLinkMode);
    }
    // Q352 receives its ReadFlashImage here; the higher codes already have the same function. It
    // has to precede the base driver rule, which would otherwise lose its own ReadFlashImage.
    if (c > kCodeQ351) {
        e.ReadFlashImage = VekMemReadFlashImageWithSemaphore;
        V(CheckIfPhyResetIsBlocked);
    }
    if (c == kCodeQ352) {
        e.AcquireFlashOwnership = _VekQ352AcquireFlashOwnership;
        e.ReleaseFlashOwnership = _VekQ352ReleaseFlashOwnership;
    }
    if (c == kCodeQ502 || c == kCodeQ503) {
        V(CheckOverheating);
        e.ReloadPhyImage = _VekQ502ReloadPhyImage;
    }
    // Flag 0x2000 is enough by itself, while 0x4000 counts only when the base driver is available:
    // 0x4002 takes this branch with the driver and keeps the configuration-space accessors of a
    // Q502 without it. The rule stands after all the flash and register choices so as to override
    // them.
    if ((flags & 0x2000) != 0 || ((flags & 0x4000) != 0 && in.available)) {
        READS(_VekBaseDriverReadFlash32, _VekBaseDriverReadFlash16, _VekBaseDriverReadFlash8);
        WRITES(_VekBaseDriverWriteFlash32, _VekBaseDriverWriteFlash16, _VekBaseDriverWriteFlash8);
        e.ReadFlashImage = _VekBaseDriverReadFlashImage;
        e.ReadMacRegister32 = _VekBaseDriverReadRegister32;
        e.WriteMacRegister32 = _VekBaseDriverWriteRegister32;
        e.VerifyFlash = _VekBaseDriverVerifyFlash;
        V(GetFlashOffset);
    }
    if (d == 0x15E4 || d == 0x15E5) V(CheckOverheating);
    // Depends on the device ID alone, whatever the MAC code. It replaces the PHY firmware version
    // set at the top and, for Q502 and Q503 codes, the CheckOverheating chosen earlier.
    if (d == 0x15AD || d == 0x15C8) {
        phy_kind = 2;
        e.WritePhyFlash8 = _VekAquantiaWritePhyFlash8;
        e.WritePhyFlash16 = _VekWritePhyFlash16;
        e.WritePhyFlash32 = _VekWritePhyFlash32;
        e.WritePhyFlashImage = _VekAquantiaWritePhyFlashImage;
        p.WriteAquantiaPhyFlashPage = _VekVarnWriteAquantiaPhyFlashPage;
        e.ReadPhyFlash8 = _VekAquantiaReadPhyFlash8;
        e.ReadPhyFlash16 = _VekReadPhyFlash16;
        e.ReadPhyFlash32 = _VekReadPhyFlash32;
        e.ReadPhyFlashImage = _VekVarnReadAquantiaPhyFlashImage;
        e.ErasePhyFlash = _VekAquantiaErasePhyFlash;
        e.DetectPhyFlash = _VekAquantiaDetectPhyFlash;
        e.AcquirePhyFlashOwnership = _VekAquantiaPreparePhyFlash;
        e.ReleasePhyFlashOwnership = _VekAquantiaReleasePhyFlash;
        e.GetPhyFirmwareVersion = _VekAquantiaGetExternalPhyFirmwareVersion;
        e.GetPhyFirmwareVersionEx = _VekTinmarshGetPhyFirmwareVersionEx;
        e.GetPhyFirmwareVersionExString = _VekTinmarshGetPhyFirmwareVersionExString;
        e.CheckOverheating = _VekQ503EmTCheckOverheating;
    } else if (d == 0x15AC || d == 0x15CE) {
        phy_kind = 1;
        e.WritePhyEeprom8 = _VekCortinaWritePhyEeprom8;
        e.WritePhyEepromImage = _VekCortinaWritePhyEepromImage;
        e.ReadPhyEeprom8 = _VekCortinaReadPhyEeprom8;
        e.ReadPhyEepromImage = _VekCortinaReadPhyEepromImage;
        e.ErasePhyEeprom = _VekCortinaErasePhyEeprom;
        e.GetPhyFirmwareVersion = _VekCortinaGetPhyFirmwareVersion;
        e.GetPhyFirmwareVersionEx = _VekCortinaGetPhyFirmwareVersionEx;
        e.GetPhyFirmwareVersionExString = _VekCortinaGetPhyFirmwareVersionExString;
        V(AcquirePhyFlashOwnership);
        V(ReleasePhyFlashOwnership);
    }
    // All four PHY register accessors and the PHY address go over I2C on this ID.
    if (d == 0x15AC) {
        e.ReadPhyRegister16 = _VekCortinaReadI2CPhyRegister16;
        e.WritePhyRegister16 = _VekCortinaWriteI2CPhyRegister16;
        e.ReadPhyRegister16Ex = _VekCortinaReadI2CPhyRegister16Ex;
        e.WritePhyRegister16Ex = _VekCortinaWriteI2CPhyRegister16Ex;
        e.GetPhyAddress = _VekCortinaGetI2CPhyAddress;
        e.DetectPhyEeprom = _VekCortinaDetectI2CPhyEeprom;
    }
    // Over MDIO only the two plain register accessors change; the Ex versions and GetPhyAddress
    // remain the common ones.
    if (d == 0x15CE) {
        e.ReadPhyRegister16 = _VekCortinaReadMdioPhyRegister16;
        e.WritePhyRegister16 = _VekCortinaWriteMdioPhyRegister16;
        e.DetectPhyEeprom = _VekCortinaDetectMdioPhyEeprom;
    }
    // Only PCI function 0 gets the bypass slots; with function 1 they must stay null on a fresh
    // table.
    if ((d == 0x155C || d == 0x155D) && in.function == 0) {
        V(SetBypassMode); V(SetBypassWatchdogTimer); V(EnableBypassWatchdogTimer); V(GetBypassMode);
        V(GetBypassWatchdogSettings); V(ClearBypassLog);
    }
    if (IsVfId(d)) e.ResetAdapter = _VekVarnVfResetAdapter;
    // Named code by code, since a comparison by size would take in the virtual function too.
    if (c == kCodeEmX || c == kCodeEmA) {
        V(ReadSBNexaRegister32);
        V(WriteSBNexaRegister32);
    }
    if (c == kCodeEmA) {
        V(ReadNvmFeatureConfig); V(WriteNvmFeatureConfig); V(WriteNvmImmediateFields);
        p.PreserveFeatureConfig = _VekVarnPreserveFeatureConfig;
    }
#undef SERIAL
#undef READS
#undef WRITES
#undef V
}

// Gives a failure every input and the flags, enough to repeat that one combination.
std::string Describe(const Inputs& in, uint32_t flags) {
    char text[200];
    std::snprintf(text, sizeof(text),
                  "code 0x%X device 0x%04X function %u revision0 %d flags 0x%08X available %d connected %d "
                  "driverless %d mapping %d",
                  in.code, in.device, in.function, in.revision0, flags, in.available, in.connected, in.driverless,
                  in.mapping);
    return text;
}

class TenGigabitSlotFiller : public Module3Test {};

// One open adapter is made to look like each combination in turn, and the real filler and the
// rules run side by side on it. Every combination is compared twice, after a single fill of an
// empty table and after the sequence of fills an open performs.
TEST_F(TenGigabitSlotFiller, FillsWhatTheRulesFillForEveryCombinationOnAFreshTableAndInTheOpensOrder) {
    Boot(TenGigabitLine(3));
    ASSERT_EQ(Open(3, 0), VEK_SUCCESS);
    VEK_ADAPTER_HANDLE handle = handle_;
    ASSERT_NE(handle->PrivateFunctions, nullptr);
    // Taken before the loops overwrite the handle's identity and slots, so that there is a state
    // to return to when they end.
    const testing_support::AdapterSnapshot snapshot(handle);

    VEK_ADAPTER_FUNCTIONS expected = {};
    VEK_PRIVATE_ADAPTER_FUNCTIONS expected_private = {};
    uint32_t expected_kind = 0;
    // Both sides get the same flags and add to what their tables hold, which keeps them comparable
    // over several fills.
    auto fill = [&](const Inputs& in, uint32_t flags) {
        _VekVarnInitAdapterFunctions(handle, flags);
        ApplyRules(expected, expected_private, expected_kind, in, flags);
    };
    // The PHY kind is reset on both sides as well: for IDs without an external PHY the rules leave
    // it untouched, so the value of an earlier combination would linger.
    auto fresh = [&]() {
        testing_support::ClearSlotTable(handle);
        handle->PhyNvmType = 0;
        expected = {};
        expected_private = {};
        expected_kind = 0;
    };
    std::vector<std::string> failures;
    // Differences are collected and reported together at the end, so one wrong slot does not
    // produce a separate test failure for each of the many combinations it touches.
    auto check = [&](const char* when, const Inputs& in, uint32_t flags) {
        std::string differ =
            testing_support::SlotDifferences(handle->Functions, expected, *handle->PrivateFunctions, expected_private);
        if (handle->PhyNvmType != expected_kind) differ += " external-PHY kind";
        if (!differ.empty()) failures.push_back(std::string(when) + ", " + Describe(in, flags) + ":" + differ);
    };

    uint32_t combinations = 0;
    for (uint32_t code : kCodes) {
        for (uint16_t device : kDevices) {
            // Six yes-or-no inputs packed into one counter. For example, bits = 37 (1 + 4 + 32)
            // means function 1, base driver available and mapping allowed, with the other three
            // false.
            for (uint32_t bits = 0; bits < 64; ++bits) {
                const Inputs in = {code,           device,          uint8_t(bits & 1), (bits & 2) != 0,
                                   (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0, (bits & 32) != 0};
                handle->MacType = code;
                handle->DeviceId = device;
                handle->Location = Location(3, 0, in.function);
                handle->RevisionId = in.revision0 ? 0 : 1;
                handle->BaseDriverOwned = in.available ? TRUE : FALSE;
                // Set independently of availability, because the rules read them separately: the
                // serial flash rule asks for the connection, the 0x4000 rule for availability.
                handle->BaseDriverConnection = in.connected ? 7 : -1;
                Global_OsVariables.KernelDriverMode = in.driverless ? FALSE : TRUE;
                Global_OsVariables.MappingToUserSpaceDisabled = in.mapping ? FALSE : TRUE;
                for (uint32_t path : {0u, 2u, 4u}) {
                    // Path 2 with more = 5 gives 0x20002002. No rule reads the two highest bits;
                    // they are varied to show that the filler changes no slot for them.
                    for (uint32_t more = 0; more < 16; ++more) {
                        const uint32_t flags = path | ((more & 1) != 0 ? 0x2000u : 0) |
                                               ((more & 2) != 0 ? 0x4000u : 0) |
                                               ((more & 4) != 0 ? 0x20000000u : 0) |
                                               ((more & 8) != 0 ? 0x40000000u : 0);
                        ++combinations;
                        fresh();
                        fill(in, flags);
                        check("fresh", in, flags);

                        // The open: a register path asked for without the
                        // base driver tries the configuration-space window,
                        // then the I/O ports; then the final flags.
                        fresh();
                        uint32_t final_flags = flags;
                        // The same condition as the base driver rule in ApplyRules; the two must
                        // change together.
                        const bool base_driver = (flags & 0x2000) != 0 || ((flags & 0x4000) != 0 && in.available);
                        if (!base_driver && path != 0) {
                            // Whichever path was asked for, both are tried and the I/O ports come
                            // last: flags 2 and flags 4 alike fill with 2, then with 4. On Q502
                            // and above the first fill leaves IsPciCsrSupported set, which a
                            // single fresh fill with 4 does not.
                            fill(in, (flags | 2) & ~4u);
                            final_flags = (flags | 4) & ~2u;
                            fill(in, final_flags);
                        }
                        // After the two tries this repeats the last flags, so it must change
                        // nothing; in the other cases it is the only fill.
                        fill(in, final_flags);
                        // Reports the flags asked for, not the final ones, so that a failure names
                        // the combination that began it.
                        check("open", in, flags);
                    }
                }
            }
        }
    }
    snapshot.Restore();

    // Guards against loops that silently cover less: 7 codes, 11 devices, 64 input patterns and 3
    // paths times 16 flag patterns make 236544.
    EXPECT_EQ(combinations, 7u * 11u * 64u * 48u);
    EXPECT_TRUE(failures.empty()) << testing_support::FailureSummary(failures);
}

}  // namespace slot_filler_cases
}  // namespace module3_test
