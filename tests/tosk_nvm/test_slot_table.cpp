// The whole 40-gigabit slot table, public and private, for every
// combination of what the filler reads: the expected table is built here
// from the family's rules, group by group in their order, each group
// overwriting what an earlier one stored; a fill on a fresh table and the
// opening's sequence of fills (programming mode and direct access known from
// the second fill on, the flash window from the third) must match it.
#include <string>
#include <vector>

#include "nvm_fixture.h"
#include "slot_table.h"
#include "tosk_adapter_ops.h"
#include "tosk_altram.h"
#include "tosk_aq.h"
#include "tosk_blank_flash.h"
#include "tosk_ext_phy_ops.h"
#include "tosk_flash.h"
#include "tosk_flash_io.h"
#include "tosk_flash_modules.h"
#include "tosk_i.h"
#include "tosk_link.h"
#include "tosk_nvm_config.h"
#include "tosk_nvm_contents.h"
#include "tosk_nvm_update.h"
#include "tosk_packets.h"
#include "tosk_phy.h"
#include "tosk_qsm.h"
#include "tosk_queries.h"
#include "tosk_registers.h"
#include "tosk_sdm_flash.h"
#include "tosk_slots.h"
#include "tosk_stats.h"
#include "tosk_txrx.h"
#include "tosk_vf.h"
#include "vek_flash.h"
#include "vek_os.h"
#include "vek_phynvm.h"

namespace tosk_slot_table_test {
namespace {

using namespace fortygigabit_test;

// What the filler reads.
struct In {
    // Group 1 tests bit 0x2 of this value. It is handed to _VekToskInitAdapterFunctions as a
    // parameter, so Set leaves it alone and the caller must pass the same arg to the fill that the
    // expected table was built with.
    uint32_t arg;     // the init-flags argument
    // Goes into handle_->InitFlags. Groups 8 and 9 look at single bits, group 2 at two others,
    // while groups 3, 5 and 10 ask just whether the value is nonzero, so a value such as
    // 0x80000000 switches those on without opening the shadow RAM or the flash.
    uint32_t stored;  // the adapter's init flags
    // The order matters: the test fills this struct by position, with facts bits 1, 2, 4, 8, 16
    // and 32 going to driverless, connected, owned, blank, mapped and direct. With facts 25 (1 + 8
    // + 16) the adapter is driverless, blank and mapped. Swapping two names here would silently
    // swap their meaning in the rules and in Set.
    bool driverless, connected, owned, blank, mapped, direct;
    // Compared with 0x50003 by Sdm, which picks between the two sets of direct flash functions and
    // also decides whether the sideband register slots are filled.
    VEK_MAC_TYPE mac;
    uint16_t device;
};

using testing_support::SlotTable;
using Group = testing_support::SlotGroup<In>;
// Names a public slot and its function separately, for the cases where the two names differ. T
// pastes the slot name onto a prefix and so fits just the slots whose function carries the same
// name.
#define PUB(slot, function) SLOT_PUT(slot, function)
// The private counterpart of PUB. Both kinds of entry sit in one group list, so a single condition
// can govern slots of either table.
#define PRIV(slot, function) PRIVATE_SLOT_PUT(slot, function)
// Slot X served by _VekTosk + X.
#define T(slot) PUB(slot, _VekTosk##slot)

// Condition of the first group. Since that group comes before the conditional ones, its functions
// act as defaults: BlinkAdapterLeds starts as _VekToskBlinkAdapterLeds and is replaced on devices
// 0x1586 and 0x1589.
bool Always(const In&) { return true; }
// Needs both facts. Driverless without a connection satisfies neither this nor group 3, which
// wants driverless to be false, so slots such as ReadNvmImmediateFields then stay empty. A
// connection without driverless changes nothing, and the test covers that combination too.
bool Bd(const In& in) { return in.driverless && in.connected; }
// Gate of the group 8 rules, independent of the flash gate: 0x20000000 alone fills the shadow-RAM
// slots and leaves ReadFlash8 empty, while 0x60000000 opens both.
bool Nvm(const In& in) { return (in.stored & 0x20000000u) != 0; }
// Gate of the group 9 rules. VerifyNvm can be stored by groups behind this gate or by the base
// driver group behind Nvm, so either bit can be enough to fill it.
bool Flash(const In& in) { return (in.stored & 0x40000000u) != 0; }
// Splits direct flash access in two: when true, the image functions come from the _VekSdm set and
// the region slots and WriteFlash8, 16 and 32 get nothing; when false, the _VekTosk set fills them
// as well.
bool Sdm(const In& in) { return in.mac == 0x50003u; }
// True when the device id is in the list, false for an empty one. A device may match several
// groups: 0x1589 takes the LED, PHY flash and Tinmarsh groups of step 6, 0x37D2 the last two, and
// 0x1572 none of the device groups.
bool Dev(const In& in, std::initializer_list<uint16_t> ids) {
    for (uint16_t id : ids) {
        if (in.device == id) return true;
    }
    return false;
}

// Builds the list on the first call and hands out the same object afterwards, so Apply and the
// group names given to check_ come from one source. Position in the vector is part of the rule:
// moving a group changes which function wins in a slot that several groups store. A new group
// belongs where the filler does the matching step, not at the end by habit.
const std::vector<Group>& Rules() {
    // Conditions that share a step are often complementary, such as blank and not blank in group
    // 8, so just one of the pair stores the slot; others overlap on purpose and depend on order.
    // For device 0x37D3 AcquirePhyFlashOwnership first gets the fake function and then, even with
    // no stored flags, the real one from the kind-1 group. Two groups end with a VEK_PHY_NVM
    // value, the kind the adapter should report next to its slots.
    static const std::vector<Group> rules = {
        {"unconditional", Always,
         {T(InitializeAdapter), T(ReleaseAdapter), T(StartAdapter), T(StopAdapter), T(ResetAdapter),
          T(ResetAdapterEx), T(ToggleAdapterLed), T(GetRegisterSetAddress), T(ReadMacRegister32),
          T(WriteMacRegister32), T(GetMsixMemorySize), T(GetPhyAddress), T(GetPhyId), T(ReadPhyRegister16),
          T(ReadPhyRegister16Ex), T(WritePhyRegister16), T(WritePhyRegister16Ex), T(ReadI2CEeprom8),
          T(WriteI2CEeprom8), T(ReadI2CByte), T(ReadI2CCombined), T(ReadI2CByteByMdioPort), T(WriteI2CByte),
          T(WriteI2CCombined), T(AllocateTransmitResources), T(AllocateReceiveResources),
          T(FreeTransmitResources), T(FreeReceiveResources), T(FreeReceiveResourcesPerQueue),
          T(MoveAndSetupRxResourcesToQueue), T(DisableRxQueue), T(SetTransmitUnit), T(SetReceiveUnit),
          T(TransmitDataOnQueue), T(TransmitDataOnQueueAndConfirm), T(TransmitDataAndDescOnQueueAndConfirm),
          T(TransmitDescriptorOnQueue), T(ReceiveDataOnQueue), T(ReceiveDataAndDescriptorOnQueue),
          T(GetReceiveResourceCountOnQueue), T(TransmitDataAndDescriptorOnQueue), T(SetRxDescriptorType),
          T(GetRxDescriptorType), T(SetResourceCalculationMethod), T(GetSupportedResourceMethods), T(ResetLink),
          T(GetLinkState), T(GetLinkSettings), T(GetLinkCapabilities), T(HasLinkChanged),
          T(ReadAdapterMacAddress), T(GetFlashProgrammingMode), T(ValidateImageForUpdate),
          T(GetAdapterStatistics), T(ClearAdapterStatistics), T(UpdateTxRxStatistics), T(GetHwStatFailures),
          T(GetLanPort), T(GetMediaType), T(GetSfpType), T(GetRxControlStructure),
          T(GetRxControlStructureForQueue), T(GetTxControlStructure), T(GetTxControlStructureForQueue),
          T(SetCurrentTxQueue), T(SetCurrentRxQueue), T(GetCurrentTxQueue), T(GetCurrentRxQueue),
          T(GetTxQueueCount), T(GetRxQueueCount), T(GetFilterCount), T(IsQueueEnabled),
          T(GetTxResourceAllocationAmount), T(GetRxResourceAllocationAmount), T(BlinkAdapterLeds),
          T(LoadPackets), T(TransmitPackets), T(InitAdapterFunctions), T(SetPhyAddress),
          T(CalculateMaxPacketSize), T(SetOffloadMode), T(IsVlanIdEnabled), T(SetupVlanFiltering),
          T(GetAdapterMsiXInterruptMask), T(IsRscCapable), T(GetAdapterFamily), T(SetStoreBadPacket),
          T(SetLineLoopback), T(EnableEth2FilterRx), T(UpdatePacketContextInfo),
          T(GetTransmitDescriptorCountOnQueue), T(SetPromiscuousMode), T(SetMacAddress), T(GetRssHwSpecs),
          T(SetupRss), T(GetQueueFromRDTable), T(GetLinkMode), T(SetLinkMode), T(GetSupportedLinkMode),
          T(EnableRxFcoeFiltering), T(TimesyncGetSystemTime), T(TimesyncGetTxPacketTimestamp),
          T(TimesyncGetRxPacketTimestamp), T(TimesyncClearTxPacketTimestamp), T(TimesyncClearRxPacketTimestamp),
          T(TimesyncAdjustForClockRateError), T(TimesyncSetupSystemTimer), T(TimesyncWriteTimeAdjustment),
          T(SetWakeUpFilters), T(ClearWakeUpStatus), T(GetWakeUpStatus), T(CheckOverheating),
          T(GetFirmwareVersion), T(GetFirmwareStatus), T(GetFirmwareRecoveryMode), T(IsPhyIdNvmSupported),
          T(WritePhyIdNvm8), T(ReadPhyIdNvm8), T(WritePhyIdNvmImage), T(ReadPhyIdNvmImage),
          // Unconditional with other implementations.
          PUB(ReadMsixMemory32, _VekGenericReadMsixMemory32), PUB(WriteMsixMemory32, _VekGenericWriteMsixMemory32),
          PUB(GetPhyFirmwareVersion, _VekAquantiaGetExternalPhyFirmwareVersion),
          PUB(GetTransmitResourceCountOnQueue, _VekGetTransmitResourceCountOnQueue),
          PUB(FlashWriteStatusRegister, _VekSerialFlashWriteStatusRegister),
          PUB(GetSupportedPhysicalLayerType, _VekToskGetSupportedPhyLayerType),
          PUB(BlinkAdapterLed, _VekToskBlinkAdapterLeds),
          PUB(GetMsiXCapabilities, _VekGenericGetMsiXCapabilities),
          PUB(GetMsiCapabilities, _VekGenericGetMsiCapabilities),
          PUB(InitializeOffloadCapabilities, _VekToskInitOffloadCapabilities),
          PUB(SetHwDcbArbiterConfiguration, _VekToskSetHwDcbArbiterConfiguration),
          PUB(AcquirePhyInterfaceOwnership, _VekToskAcquirePhyInterface),
          PUB(ReleasePhyInterfaceOwnership, _VekToskReleasePhyInterface),
          PUB(AcquirePhyFlashOwnership, _VekToskFakeAcquirePhyFlashOwnership),
          PUB(ReleasePhyFlashOwnership, _VekToskFakeReleasePhyFlashOwnership),
          // The private table: every entry but 6, 14 and 28.
          PRIV(EnableQueue, _VekToskEnableQueue), PRIV(DisableQueue, _VekToskDisableQueue),
          PRIV(VfInitializeAdapter, _VekToskVfInitializeAdapter), PRIV(VfReleaseAdapter, _VekToskVfReleaseAdapter),
          PRIV(VfInitializeAdminQ, _VekToskVfInitializeAdminQ), PRIV(VfShutdownAdminQ, _VekToskVfShutdownAdminQ),
          PRIV(VfClearSendAdminQ, _VekToskVfClearSendAdminQ), PRIV(VfSendMessageToPf, _VekToskVfSendMessageToPf),
          PRIV(VfReceiveMessageFromVf, _VekToskVfReceiveMessageFromVf),
          PRIV(VfSendMessageToVf, _VekToskVfSendMessageToVf),
          PRIV(VfReceiveMessageFromPf, _VekToskVfReceiveMessageFromPf),
          PRIV(VfGetCurrentTxQueue, _VekToskVfGetCurrentTxQueue),
          PRIV(VfGetCurrentRxQueue, _VekToskVfGetCurrentRxQueue), PRIV(VfReset, _VekToskVfReset),
          PRIV(VfEnableQueue, _VekToskVfEnableQueue), PRIV(VfDisableQueue, _VekToskVfDisableQueue),
          PRIV(VfAllocateTransmitResources, _VekToskVfAllocateTransmitResources),
          PRIV(VfAllocateTransmitResourcesPerQueue, _VekToskVfAllocateTransmitResourcesPerQueue),
          PRIV(VfAllocateReceiveResources, _VekToskVfAllocateReceiveResources),
          PRIV(VfAllocateReceiveResourcesPerQueue, _VekToskVfAllocateReceiveResourcesPerQueue),
          PRIV(VfFreeTransmitResources, _VekToskVfFreeTransmitResources),
          PRIV(VfFreeTransmitResourcesPerQueue, _VekToskVfFreeTransmitResourcesPerQueue),
          PRIV(VfFreeReceiveResources, _VekToskVfFreeReceiveResources),
          PRIV(VfFreeReceiveResourcesPerQueue, _VekToskVfFreeReceiveResourcesPerQueue),
          PRIV(GetOriginalETrackIdOffset, _VekToskGetOriginalETrackIdOffset),
          PRIV(PreserveFeatureConfig, _VekToskPreserveFeatureConfig)}},
        {"1: registers through configuration space", [](const In& in) { return (in.arg & 0x2u) != 0; },
         {PUB(ReadMacRegister32, _VekGenericReadMacRegister32Pci),
          PUB(WriteMacRegister32, _VekGenericWriteMacRegister32Pci), T(IsPciCsrSupported)}},
        {"2: no registers",
         [](const In& in) { return (in.stored & 0x2000u) != 0 || ((in.stored & 0x4000u) != 0 && in.owned); },
         {PUB(ReadMacRegister32, _VekToskReadMacRegister32Null),
          PUB(WriteMacRegister32, _VekToskWriteMacRegister32Null)}},
        {"3: admin queue", [](const In& in) { return in.stored != 0 && !in.driverless; },
         {T(InitializeAdminQ), T(ShutdownAdminQ), T(SendAdminQCmd), T(ClearSendAdminQ), T(ReceiveAdminQCmd),
          T(InitializeControlQ), T(ShutdownControlQ), T(SendControlQCmd), T(ClearSendControlQ),
          T(ReceiveControlQCmd), T(IsControlQSupported), T(AddUdpTunnel), T(DelUdpTunnel), T(RunOemPostUpdate),
          T(ReadNvmImmediateFields), T(WriteNvmImmediateFields), T(ReadNvmFeatureConfig),
          T(WriteNvmFeatureConfig)}},
        {"4: base driver's NVM fields", Bd,
         {PUB(ReadNvmImmediateFields, _VekToskBaseDriverReadNvmImmediateFields),
          PUB(WriteNvmImmediateFields, _VekToskBaseDriverWriteNvmImmediateFields),
          PUB(ReadNvmFeatureConfig, _VekToskBaseDriverReadNvmFeatureConfig),
          PUB(WriteNvmFeatureConfig, _VekToskBaseDriverWriteNvmFeatureConfig),
          PUB(RunOemPostUpdate, _VekToskRunOemPostUpdate)}},
        {"5: PHY flash shared with the NVM",
         [](const In& in) { return in.stored != 0 && Dev(in, {0x37D1, 0x37D3}); },
         {PUB(AcquirePhyFlashOwnership, _VekToskAcquirePhyFlashOwnership),
          PUB(ReleasePhyFlashOwnership, _VekToskReleasePhyFlashOwnership)}},
        {"6: LEDs on the PHY", [](const In& in) { return Dev(in, {0x1586, 0x1589}); },
         {PUB(BlinkAdapterLed, _VekToskBlinkAdapterExternalPhyLed),
          PUB(BlinkAdapterLeds, _VekToskBlinkAdapterExternalPhyLed)}},
        {"6: PHY flash", [](const In& in) { return Dev(in, {0x1586, 0x1589, 0x37D2}); },
         {PUB(WritePhyFlash8, _VekToskWritePhyFlash8), PUB(WritePhyFlash16, _VekWritePhyFlash16),
          PUB(WritePhyFlash32, _VekWritePhyFlash32), PUB(WritePhyFlashImage, _VekToskWritePhyFlashImage),
          PUB(ReadPhyFlash8, _VekToskReadPhyFlash8), PUB(ReadPhyFlash16, _VekReadPhyFlash16),
          PUB(ReadPhyFlash32, _VekReadPhyFlash32), PUB(ReadPhyFlashImage, _VekToskReadPhyFlashImage),
          PUB(ErasePhyFlash, _VekToskErasePhyFlash), PUB(DetectPhyFlash, _VekToskDetectPhyFlash),
          PUB(AcquirePhyFlashOwnership, _VekToskAqantiaAcquirePhyFlashOwnership),
          PUB(ReleasePhyFlashOwnership, _VekToskAqantiaReleasePhyFlashOwnership),
          PUB(ResetPhy, _VekToskAquantiaResetPhy)},
         VEK_PHY_NVM_FLASH},
        {"6: Tinmarsh firmware", [](const In& in) { return Dev(in, {0x1589, 0x37D2}); },
         {PUB(GetPhyFirmwareVersionEx, _VekToskTinmarshGetPhyFirmwareVersionEx),
          PUB(GetPhyFirmwareVersionExString, _VekToskTinmarshGetPhyFirmwareVersionExString)}},
        {"6: kind-1 PHY", [](const In& in) { return in.device == 0x37D3; },
         {PUB(WritePhyEeprom8, _VekCortinaWritePhyEeprom8),
          PUB(WritePhyEepromImage, _VekToskCortinaWritePhyEepromImage),
          PUB(ReadPhyEeprom8, _VekCortinaReadPhyEeprom8),
          PUB(ReadPhyEepromImage, _VekToskCortinaReadPhyEepromImage),
          PUB(ErasePhyEeprom, _VekCortinaErasePhyEeprom), PUB(DetectPhyEeprom, _VekToskCortinaDetectI2CPhyEeprom),
          PUB(GetPhyAddress, _VekCortinaGetI2CPhyAddress),
          PUB(GetPhyFirmwareVersion, _VekCortinaGetPhyFirmwareVersion),
          PUB(GetPhyFirmwareVersionEx, _VekCortinaGetPhyFirmwareVersionEx),
          PUB(GetPhyFirmwareVersionExString, _VekCortinaGetPhyFirmwareVersionExString),
          PUB(ReadPhyRegister16, _VekToskCortinaReadPhyRegister16),
          PUB(WritePhyRegister16, _VekToskCortinaWritePhyRegister16),
          PUB(ReadPhyRegister16Ex, _VekToskCortinaReadPhyRegister16Ex),
          PUB(WritePhyRegister16Ex, _VekToskCortinaWritePhyRegister16Ex),
          PUB(AcquirePhyFlashOwnership, _VekToskAcquirePhyFlashOwnership),
          PUB(ReleasePhyFlashOwnership, _VekToskReleasePhyFlashOwnership)},
         VEK_PHY_NVM_EEPROM},
        {"7: sideband registers", Sdm, {T(ReadSBNexaRegister32), T(WriteSBNexaRegister32)}},
        {"8: shadow RAM", Nvm,
         {PUB(GetEepromSize, _VekToskGetShadowRamSize), T(GetEepromVersion), T(GetEepromVersionEx),
          PUB(IsEepromWordPointer, _VekToskIsShadowRamWordAPointer), T(ReadMacAddressFromEeprom),
          T(WriteMacAddressToEeprom), PUB(WriteEepromImage, _VekToskWriteShadowRamImage),
          PUB(WriteEepromImageToBuffer, _VekToskWriteShadowRamImageToBuffer),
          PUB(WriteEepromImageKeepConfig, _VekToskWriteShadowRamImageKeepConfig),
          PUB(WriteSharedEepromImage, _VekToskWriteSharedShadowRamImage), T(ReadETrackId), T(WriteETrackId),
          T(ReadPartNumberString), PUB(WriteEeprom16, _VekToskWriteShadowRam16),
          PUB(ReadEeprom16, _VekToskReadShadowRam16), PUB(ReadEepromBuffer16, _VekToskReadShadowRamBuffer16),
          PUB(ValidateEepromChecksum, _VekToskVerifyShadowRamSwChecksum),
          PUB(CalculateEepromChecksum, _VekToskCalculateShadowRamSwChecksum), T(ReadMacAddressByIndex)}},
        {"8: buffer writes by registers", [](const In& in) { return Nvm(in) && in.blank; },
         {PUB(WriteEepromBuffer16, _VekToskSrRegWriteShadowRamBuffer16)}},
        {"8: buffer writes by firmware", [](const In& in) { return Nvm(in) && !in.blank; },
         {PUB(WriteEepromBuffer16, _VekToskWriteShadowRamBuffer16)}},
        {"8: blank flash", [](const In& in) { return Nvm(in) && in.blank; },
         {PUB(WriteMacAddressByIndex, _VekToskBlankFlashWriteMacAddressByIndex),
          PUB(UpdateEepromChecksum, _VekToskBlankFlashUpdateChecksum)}},
        {"8: firmware flash", [](const In& in) { return Nvm(in) && !in.blank; },
         {PUB(WriteMacAddressByIndex, _VekToskWriteMacAddressByIndex),
          PUB(UpdateEepromChecksum, _VekToskUpdateShadowRamSwChecksum)}},
        {"8: base driver", [](const In& in) { return Nvm(in) && Bd(in); },
         {PUB(WriteEeprom16, _VekToskBaseDriverWriteEeprom16), PUB(ReadEeprom16, _VekToskBaseDriverReadEeprom16),
          PUB(ReadEepromBuffer16, _VekToskBaseDriverReadEepromBuffer16),
          PUB(UpdateEepromChecksum, _VekToskBaseDriverUpdateEepromChecksum),
          PUB(WriteSharedEepromImage, _VekToskBaseDriverWriteSharedEepromImage), T(VerifyNvm),
          PUB(VerifyNvmModule, _VekGenericVerifyNvmModule),
          PUB(ValidateEepromChecksum, _VekToskBaseDriverVerifyShadowRamSwChecksum),
          PUB(CalculateEepromChecksum, _VekToskCalculateShadowRamSwChecksum),
          PUB(WriteEepromBuffer16, _VekToskBaseDriverWriteShadowRamBuffer16)}},
        {"8: base driver owns the function", [](const In& in) { return Nvm(in) && Bd(in) && in.owned; },
         {PUB(ReadMacRegister32, _VekToskReadMacRegister32Null),
          PUB(WriteMacRegister32, _VekToskWriteMacRegister32Null)}},
        {"9: reads through the window", [](const In& in) { return Flash(in) && in.mapped; },
         {PUB(ReadFlash32, _VekToskMemReadFlash32), PUB(ReadFlash16, _VekToskMemReadFlash16),
          PUB(ReadFlash8, _VekToskMemReadFlash8)}},
        {"9: serial reads", [](const In& in) { return Flash(in) && !in.mapped && in.blank; },
         {PUB(ReadFlash32, _VekToskSerialReadFlash32), PUB(ReadFlash16, _VekToskSerialReadFlash16),
          PUB(ReadFlash8, _VekToskSerialReadFlash8)}},
        {"9: firmware reads", [](const In& in) { return Flash(in) && !in.mapped && !in.blank; },
         {PUB(ReadFlash32, _VekToskAqReadFlash32), PUB(ReadFlash16, _VekToskAqReadFlash16),
          PUB(ReadFlash8, _VekToskAqReadFlash8)}},
        {"9: flash", Flash,
         {T(ReadFlashImage), T(GetFlashSize), T(GetFlashChipId), T(GetFlashInfoStructure),
          T(AcquireFlashOwnership), T(ReleaseFlashOwnership), T(IsAnvmSupported),
          PUB(EnableFlashWrites, _VekFlswFlashWriteEnable), PUB(DisableFlashWrites, _VekFlswFlashWriteDisable),
          PUB(VerifyFlash, _VekVerifyFlash)}},
        {"9: direct, second generation", [](const In& in) { return Flash(in) && (in.blank || in.direct) && Sdm(in); },
         {PUB(GetFlashSize, _VekSdmGetFlashSize), PUB(EraseFlashImage, _VekSdmEraseFlashImage),
          PUB(WriteFlashImage, _VekSdmWriteFlashImage), PUB(WriteFlashImageEx, _VekSdmWriteFlashImageEx),
          PUB(WriteSharedFlashImageEx, _VekSdmWriteFlashImageEx)}},
        {"9: direct", [](const In& in) { return Flash(in) && (in.blank || in.direct) && !Sdm(in); },
         {T(EraseFlashImage), T(WriteFlashImage), T(WriteFlashImageEx),
          PUB(WriteSharedFlashImageEx, _VekToskWriteFlashImageEx), T(EraseFlashRegion), T(WriteFlashRegion),
          T(WriteFlashRegionEx)}},
        {"9: direct writes through the window",
         [](const In& in) { return Flash(in) && (in.blank || in.direct) && !Sdm(in) && in.mapped && in.blank; },
         {PUB(WriteFlash32, _VekToskMemWriteFlash32), PUB(WriteFlash16, _VekToskMemWriteFlash16),
          PUB(WriteFlash8, _VekToskMemWriteFlash8)}},
        {"9: direct writes by EMP",
         [](const In& in) { return Flash(in) && (in.blank || in.direct) && !Sdm(in) && !(in.mapped && in.blank); },
         {PUB(WriteFlash32, _VekToskEmpWriteFlash32), PUB(WriteFlash16, _VekToskEmpWriteFlash16),
          PUB(WriteFlash8, _VekToskEmpWriteFlash8)}},
        {"9: modules", [](const In& in) { return Flash(in) && !in.blank; },
         {T(IsFlashModuleSupported), T(IsFlashModuleSigned), T(GetFlashModuleSize), T(GetFlashModuleSizeFromBuffer),
          T(GetModuleFromComboImage), T(GetFlashModulePointerOffset), T(GetFlashModuleOffset), T(ReadFlashModule),
          T(UpdateFlashModule), T(WriteSharedFlashImageEx), T(VerifyNvm),
          PUB(VerifyNvmModule, _VekGenericVerifyNvmModule)}},
        {"9: base driver", [](const In& in) { return Flash(in) && Bd(in); },
         {PUB(ReadFlash32, _VekToskBaseDriverReadFlash32), PUB(ReadFlash16, _VekToskBaseDriverReadFlash16),
          PUB(ReadFlash8, _VekToskBaseDriverReadFlash8), PUB(ReadFlashImage, _VekToskBaseDriverReadFlashImage),
          PUB(ReadFlashModule, _VekToskBaseDriverReadFlashModule),
          PUB(UpdateFlashModule, _VekToskBaseDriverUpdateFlashModule), T(VerifyNvm),
          PUB(VerifyNvmModule, _VekGenericVerifyNvmModule), T(WriteSharedFlashImageEx),
          PUB(AcquireFlashOwnership, _VekToskBaseDriverAcquireFlashOwnership),
          PUB(ReleaseFlashOwnership, _VekToskBaseDriverReleaseFlashOwnership),
          PUB(BaseDriverGetDriverFeatures, _VekToskBaseDriverGetDriverFeatures)}},
        {"9: base driver's flash size", [](const In& in) { return Flash(in) && Bd(in) && Sdm(in); },
         {PUB(GetFlashSize, _VekSdmBaseDriverGetFlashSize)}},
        {"9: base driver's flash size", [](const In& in) { return Flash(in) && Bd(in) && !Sdm(in); },
         {PUB(GetFlashSize, _VekToskBaseDriverGetFlashSize)}},
        {"10: alternate RAM", [](const In& in) { return in.stored != 0 && !in.driverless; },
         {T(ReadAltRam32), T(WriteAltRam32), T(ReadAltRam), T(WriteAltRam), T(GetAltRamSize)}},
        {"11: Qsm PHY set", [](const In& in) { return Dev(in, {0x158A, 0x158B}); },
         {PUB(ResetPhy, _VekToskQsmResetPhy), PUB(UploadFirmwareModule, _VekToskQsmUploadFirmwareModule),
          PUB(ReadThermalData, _VekToskQsmReadThermalData), PUB(SetLineLoopback, _VekToskQsmSetLineLoopback),
          PUB(QsmGetFecMode, _VekToskQsmGetFecMode), PUB(QsmSetFecMode, _VekToskQsmSetFecMode),
          PUB(DetectPhyEeprom, _VekToskQsmDetectPhyEeprom), PUB(ReadPhyEeprom8, _VekToskQsmReadPhyEeprom8),
          PUB(WritePhyEeprom8, _VekToskQsmWritePhyEeprom8),
          PUB(ReadPhyEepromImage, _VekToskQsmReadPhyEepromImage),
          PUB(WritePhyEepromImage, _VekToskQsmWritePhyEepromImage),
          PUB(AcquirePhyFlashOwnership, _VekToskQsmPrepareEepromAccess),
          PUB(ReleasePhyFlashOwnership, _VekToskQsmReleaseEepromAccess),
          PUB(ErasePhyEeprom, _VekToskQsmErasePhyEeprom),
          PUB(GetPhyFirmwareVersionEx, _VekToskQsmGetFirmwareVersionEx),
          PUB(GetPhyFirmwareVersionExString, _VekToskQsmGetFirmwareVersionExString), T(GetFecMode),
          T(GetFecCapabilities), T(SetFecMode)}},
        {"11: downloaded PHY firmware", [](const In& in) { return in.device == 0x15FF; },
         {PUB(ResetPhy, _VekToskBcmResetPhy), PUB(UploadFirmwareModule, _VekToskBcmUploadFirmwareModule)}},
    };
    // Two traces through the finished list. ReadFlash8 with flash open, window mapped and base
    // driver connected: the window group stores _VekToskMemReadFlash8, then the base driver group
    // replaces it with _VekToskBaseDriverReadFlash8. WriteSharedFlashImageEx with direct access on
    // flash that is not blank: the direct group stores an image writer, then the modules group
    // replaces it with _VekToskWriteSharedFlashImageEx, so without a base driver the direct
    // group's choice survives on blank flash alone.
    return rules;
}

// Works on top of whatever the table already holds. A caller that wants the result of one fill
// passes a new SlotTable; the three-fill check passes the same one again, so that slots stored by
// an earlier fill and not touched by a later one remain.
void Apply(const In& in, SlotTable& table) { testing_support::ApplySlotGroups(Rules(), in, table); }

// Gives a failure message the inputs needed to repeat one combination by hand, in the order of the
// In fields.
std::string Describe(const In& in) {
    char text[200];
    // The bound is generous: the longest text the test's values produce is about 110 characters,
    // and snprintf would cut a longer one instead of overrunning. The bools are promoted to int
    // when passed, which is why %d fits them. A zero prints as plain 0, since the # flag adds no
    // 0x to it.
    std::snprintf(text, sizeof(text),
                  "arg %#x stored %#x driverless %d connected %d owned %d blank %d mapped %d direct %d mac %#x "
                  "device %#x",
                  in.arg, in.stored, in.driverless, in.connected, in.owned, in.blank, in.mapped, in.direct, in.mac,
                  in.device);
    return text;
}

// Holds the adapter state that the filler reads and turns an In into it. One fixture object serves
// the whole sweep, so Set and Clear have to undo what the previous combination left behind.
class ToskSlotTable : public FortygigabitTest {
protected:
    void SetUp() override {
        FortygigabitTest::SetUp();
        Install();
        // KernelDriverMode is a process-wide variable, not part of the adapter, and Set overwrites
        // it for each combination. The value is saved here, after Install, so that TearDown can
        // put back what this test started with.
        kernel_mode_ = Global_OsVariables.KernelDriverMode;
    }
    void TearDown() override {
        // Runs even when an ASSERT ends the test early, so a failure in the middle of the sweep
        // does not leak a driverless setting into later tests.
        Global_OsVariables.KernelDriverMode = kernel_mode_;
        FortygigabitTest::TearDown();
    }

    // Writes both the true and the false form of every fact, so no value survives from the
    // previous combination. It leaves the slots alone, which lets the opening's sequence change
    // the facts between fills without losing stored functions.
    void Set(const In& in) {
        handle_->InitFlags = in.stored;
        // The sense is inverted: driverless means that the kernel driver mode is off.
        Global_OsVariables.KernelDriverMode = in.driverless ? FALSE : TRUE;
        // The connection is a number and not a flag: the test uses 3 for connected and -1 for not
        // connected. A 0 would not be a neutral choice here, so the unconnected case is spelled
        // out.
        handle_->BaseDriverConnection = in.connected ? 3 : -1;
        handle_->BaseDriverOwned = in.owned ? TRUE : FALSE;
        hw()->nvm.blank_nvm_mode = in.blank ? 1 : 0;
        // Only whether the address is null separates mapped from unmapped in the rules, so any
        // valid address will do for the mapped case.
        handle_->FlashInfo.MappedFlashAddress = in.mapped ? &window_ : nullptr;
        block().direct_access = in.direct ? 1 : 0;
        handle_->MacType = in.mac;
        handle_->DeviceId = in.device;
    }
    // Must come before a fill that is to count as fresh. The filler leaves a slot alone when no
    // condition applies, so a function from the previous combination would otherwise look like a
    // result of this one.
    void Clear() {
        testing_support::ClearSlotTable(handle_);
        // The kind lies outside the slot tables and needs its own reset. The sweep goes from
        // device 0x37D3, which has the EEPROM kind, straight to 0x158A, whose groups name no kind;
        // without this line the second would still show the first one's value.
        handle_->PhyNvmType = 0;
    }
    // Takes the adapter's slots together with its PHY NVM kind, so that one comparison covers the
    // functions and the kind at once.
    SlotTable Filled() const { return testing_support::SlotTableOf(handle_, handle_->PhyNvmType); }

    // Lives as long as the fixture and so gathers the mismatches of the whole sweep. The group
    // names let it speak of the rules by name, and the second argument labels the extra value that
    // Filled supplies.
    testing_support::SlotTableCheck check_{testing_support::SlotGroupNames(Rules()), "PHY NVM kind"};
    // One byte is enough: the test compares the stored function pointers and never calls them, so
    // nothing here reads flash through this address.
    uint8_t window_ = 0;
    BOOLEAN kernel_mode_ = TRUE;
};

// Covers 2 args, 32 flag sets, 64 fact sets, 2 MAC types and 9 devices, 73728 combinations in
// total, with four fills each: one on a fresh table and three for the opening. A table mismatch is
// counted and the sweep goes on, while a fill that does not return VEK_SUCCESS ends the test at
// once.
TEST_F(ToskSlotTable, EveryCombinationFillsTheFamilysTableOnAFreshAdapterAndThroughTheOpening) {
    // No rule tests 0x80000000 by itself. Alone it makes the stored flags nonzero, so the admin
    // queue and alternate RAM groups can apply while the register, shadow-RAM and flash groups
    // stay out.
    const uint32_t kStoredBits[] = {0x2000u, 0x4000u, 0x20000000u, 0x40000000u, 0x80000000u};
    // Holds every id named in a rule, plus 0x1572, which appears in none and so shows the table
    // without device-specific functions. An id added to a rule needs an entry here or its group is
    // never exercised.
    const uint16_t kDevices[] = {0x1572, 0x1586, 0x1589, 0x37D2, 0x37D1, 0x37D3, 0x158A, 0x158B, 0x15FF};
    // One value on each side of the Sdm condition.
    const VEK_MAC_TYPE kMacs[] = {0x50001u, 0x50003u};
    for (uint32_t arg : {0u, 0x2u}) {
        // 32 is two to the fifth, one pick for each subset of the five bits above. A sixth bit in
        // the array would need a limit of 64, or half of the subsets would be left out.
        for (uint32_t pick = 0; pick < 32; ++pick) {
            const uint32_t stored = testing_support::CombinedFlags(pick, kStoredBits);
            // Six independent facts give 64 sets. Pairs that look odd, such as owned without a
            // connection, are kept because the rules must have an answer for them too.
            for (uint32_t facts = 0; facts < 64; ++facts) {
                for (VEK_MAC_TYPE mac : kMacs) {
                    for (uint16_t device : kDevices) {
                        const In in = {arg,
                                       stored,
                                       (facts & 1) != 0,
                                       (facts & 2) != 0,
                                       (facts & 4) != 0,
                                       (facts & 8) != 0,
                                       (facts & 16) != 0,
                                       (facts & 32) != 0,
                                       mac,
                                       device};
                        // A fresh table, one fill.
                        SlotTable expected;
                        // Starts from an empty table, so a slot that no rule stores is expected to
                        // be empty. This catches a filler that stores too much as well as one that
                        // stores too little.
                        Apply(in, expected);
                        Clear();
                        Set(in);
                        ASSERT_EQ(_VekToskInitAdapterFunctions(handle_, arg), VEK_SUCCESS);
                        // The description is passed as a callable, so its text need not be
                        // formatted for the tens of thousands of comparisons unless Compare asks
                        // for it.
                        check_.Compare(expected, Filled(), [&] { return "one fill, " + Describe(in); });
                        // The opening: before the shared code knows the
                        // programming mode and direct access, then before
                        // the flash window is mapped, then with everything.
                        In first = in, second = in;
                        // Blank flash therefore looks like ordinary flash during the first fill,
                        // which stores the functions for that case. A later fill replaces just
                        // those slots that its own groups store.
                        first.blank = first.direct = first.mapped = false;
                        // Blank and direct keep their final values here, so reads on blank flash
                        // go through three choices: firmware reads, serial reads and, if the
                        // window is mapped in the end, window reads. If all three facts are false,
                        // the fills are identical and the check shows that repeating one changes
                        // nothing.
                        second.mapped = false;
                        // Kept apart from expected because the two can differ. With stored flags
                        // 0x40000000 and blank flash, a single fill leaves UpdateFlashModule
                        // empty; in the opening the first fill, not yet knowing of the blank
                        // flash, stores _VekToskUpdateFlashModule, and nothing later removes it.
                        SlotTable sequence;
                        // Clears once, before the loop. Inside the loop it would erase what the
                        // earlier fills stored, and the check would shrink to a repeat of the
                        // single fill.
                        Clear();
                        // The rules and the adapter advance together: each round lays one more
                        // pass over sequence and then makes the real filler do the same with the
                        // same facts. The order first, second, in is what is being tested and
                        // cannot be changed.
                        for (const In& call : {first, second, in}) {
                            Apply(call, sequence);
                            Set(call);
                            ASSERT_EQ(_VekToskInitAdapterFunctions(handle_, arg), VEK_SUCCESS);
                        }
                        // Compares just once, after the third fill; a wrong slot that a later fill
                        // overwrites is not reported.
                        check_.Compare(sequence, Filled(), [&] { return "the opening's three fills, " + Describe(in); });
                    }
                }
            }
        }
    }
    // Turns the gathered count into the test's verdict, after the last combination has run.
    EXPECT_EQ(check_.mismatches(), 0);
}

}  // namespace
}  // namespace tosk_slot_table_test
