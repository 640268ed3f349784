// The slot filler against the family's rules for every combination of what
// it reads: MAC code, a virtual function's device ID, the open flags, the base
// driver (bound, connected), driverless mode with or without mappings, a
// mapped flash window, PCI-X, and the Q401's flash programming mode. The
// expected table is written here rule by rule, in the rules' order, each rule
// touching its slots only when it holds; it is applied once to a fresh table
// and again step by step in the order an open fills the slots.

#include <string>
#include <vector>

#include "hapt_slot_facts.h"
#include "hapt_txrx.h"
#include "vek_os.h"
#include "module0_fixture.h"
#include "slot_table.h"
#include "vek_flash.h"
#include "vek_private.h"

namespace module0_test {
namespace {

// Checks that _VekHaptInitAdapterFunctions puts the right function in the slots of an adapter's
// public and private tables. One adapter is opened, then its fields, two global OS flags and a
// simulated register are overwritten for each combination of inputs. The fill lambda runs the real
// filler on the adapter and then ApplyRules on a pair of expected tables, so both sides go through
// the same sequence of fills. Each combination is compared twice: after one fill of cleared
// tables, and after the several fills an open would make. Mismatches are collected as text and
// reported together at the end, once the adapter has been restored.
constexpr uint32_t kAllCodes[] = {1,  3,  6,  7,  8,  11, 13, 20, 30, 31, 40, 50, 51, 52, 53,
                                  54, 55, 57, 58, 59, 60, 62, 63, 64, 65, 67, 68, 69, 70};

// The test initialises this struct by position from the bits of a counter, so the order of the
// fields is part of the contract. Swapping two bools would still compile and would silently test
// the wrong inputs.
struct Inputs {
    uint32_t code;
    bool vf;
    bool bound;          // the base-driver-bound byte
    bool connected;      // a base driver connection is open
    bool driverless;
    bool mapping;        // mapping to user space enabled
    bool flash_mapped;
    bool pcix;
};

bool In(uint32_t code, std::initializer_list<uint32_t> codes) {
    for (uint32_t c : codes) {
        if (c == code) return true;
    }
    return false;
}

// The rules, applied to `e` for one fill with `flags`; `mode2` says whether
// the flash programming mode answers 2 once its slot is filled.
void ApplyRules(VEK_ADAPTER_FUNCTIONS& e, VEK_PRIVATE_ADAPTER_FUNCTIONS& p, const Inputs& in, uint32_t flags,
                bool mode2) {
    // The statements below are order-dependent: a later rule overwrites what an earlier one
    // stored, and a slot that no rule touches keeps the value from the previous fill. Moving a
    // block can therefore change the expected table even though its condition stays the same.
    const uint32_t c = in.code;
// Pastes the slot name onto the _VekHapt prefix and writes to the public table `e` only. Slots
// whose function has another prefix or a different name, and those in the private table `p`, have
// to be written out.
#define H(name) e.name = _VekHapt##name
    H(InitializeAdapter); H(ReleaseAdapter); H(StartAdapter); H(StopAdapter); H(ResetPhy); H(SetIoMode);
    H(ToggleAdapterLed); H(GetRegisterSetAddress); H(GetRegisterSetIoAddress); H(GetMsixMemorySize);
    H(GetPhyAddress); H(GetPhyId); H(ReadPhyRegister16); H(WritePhyRegister16); H(WritePhyRegister16Ex);
    H(ExtractPhyPage); H(ReadI2CEeprom8); H(WriteI2CEeprom8); H(AllocateTransmitResources);
    H(AllocateReceiveResources); H(FreeTransmitResources); H(FreeReceiveResources);
    H(FreeReceiveResourcesPerQueue); H(DisableRxQueue); H(SetTransmitUnit); H(SetReceiveUnit); H(SetInterrupts);
    H(TransmitDataOnQueue); H(TransmitDataOnQueueAndConfirm); H(TransmitDataAndDescOnQueueAndConfirm);
    H(TransmitDescriptorOnQueue); H(ReceiveDataOnQueue); H(ReceiveDataAndDescriptorOnQueue);
    H(GetReceiveResourceCountOnQueue); H(TransmitDataAndDescriptorOnQueue); H(SetRxDescriptorType);
    H(SetTxDescriptorType); H(GetRxDescriptorType); H(GetTxDescriptorType); H(SetResourceCalculationMethod);
    H(GetSupportedResourceMethods); H(ResetLink); H(GetLinkState); H(GetLinkSettings);
    H(GetFlowControlPauseTime); H(SetFlowControlPauseTime); H(GetLinkCapabilities); H(HasLinkChanged);
    H(ReadAdapterMacAddress); H(GetEepromSize); H(IsEepromSizeWordReadOnly); H(ReadEeprom16);
    H(ReadEepromBuffer16); H(WriteEeprom16); H(UpdateEepromChecksum); H(ValidateEepromChecksum);
    H(CalculateEepromChecksum); H(EvaluateManageabilityCrcs); H(GetAsfEepromSupport);
    H(WriteEepromImageKeepConfig); H(ManuallyDetectEeprom); H(ReadPartNumberString); H(GetFlashAddress);
    H(EnableFlashWrites); H(DisableFlashWrites); H(GetFlashVerifyStartOffset); H(GetAdapterStatistics);
    H(ClearAdapterStatistics); H(UpdateTxRxStatistics); H(GetHwStatFailures); H(GetLanPort); H(GetMediaType);
    H(GetSfpType); H(GetRxControlStructure); H(GetRxControlStructureForQueue); H(GetTxControlStructure);
    H(GetTxControlStructureForQueue); H(GetCurrentTxHwBuffer); H(GetCurrentRxHwBuffer);
    H(GiveCurrentRxResourceBackToHw); H(SetCurrentTxQueue); H(SetCurrentRxQueue); H(GetCurrentTxQueue);
    H(GetCurrentRxQueue); H(GetTxQueueCount); H(GetRxQueueCount); H(IsQueueEnabled);
    H(GetTxResourceAllocationAmount); H(GetRxResourceAllocationAmount); H(BlinkAdapterLed); H(LoadPackets);
    H(TransmitPackets); H(SetRarEntry); H(GetRarEntry); H(InitAdapterFunctions); H(SetPhyAddress);
    H(ForceAccessToFlashByRegisters); H(CalculateMaxPacketSize); H(GetUltData); H(InitializeOffloadCapabilities);
    H(SetOffloadMode); H(IsVlanIdEnabled); H(SetupVlanFiltering); H(GetAdapterMsiXInterruptMask);
    H(GetNumberOfRarEntries); H(GetIpSecMaxSaCount); H(GetUsedSaCount); H(SendPhysicalFunctionMail);
    H(RcvPhysicalFunctionMail); H(GetAdapterFamily); H(SetStoreBadPacket); H(SetLineLoopback);
    H(EnableEth2FilterRx); H(UpdatePacketContextInfo); H(GetTransmitDescriptorCountOnQueue);
    H(SetPromiscuousMode); H(SetMacAddress); H(CheckMacAdrForQueue); H(GetLinkMode); H(SetLinkMode);
    H(GetSupportedLinkMode);

    e.ReadMsixMemory32 = _VekGenericReadMsixMemory32;
    e.WriteMsixMemory32 = _VekGenericWriteMsixMemory32;
    e.ReadPhyRegister16Ex = _VekHaptReadPhyRegister16Ex;
    e.GetTransmitResourceCountOnQueue = _VekGetTransmitResourceCountOnQueue;
    H(IsWirelockCapable);
    e.WriteFlashImage = VekGenericWriteFlashImage;
    e.FlashWriteStatusRegister = _VekSerialFlashWriteStatusRegister;
    H(ReadMacAddressFromEeprom); H(WriteMacAddressToEeprom); H(GetEepromVersion);
    p.GetOriginalETrackIdOffset = _VekHaptGetOriginalETrackIdOffset;
    // Storing null is not the same as leaving a slot alone: it also wipes what an earlier fill put
    // there. GetOtpVersion starts out null here and is set again further down for codes above 67,
    // so this group has to come first.
    e.ReadMacRegister16 = nullptr;
    e.ReadMacRegister8 = nullptr;
    e.WriteMacRegister16 = nullptr;
    e.WriteMacRegister8 = nullptr;
    e.GetOtpVersion = nullptr;
    e.Reserved226 = nullptr;

    // Flag 0x2000 selects the base driver by itself, while 0x4000 does so only when the bound byte
    // is set. With flags 0x4000 and bound false, the result is false and the ordinary accessors
    // stay. The open sequence in the test repeats this expression, so the two must change
    // together.
    const bool base_driver = (flags & 0x2000) != 0 || ((flags & 0x4000) != 0 && in.bound);
    e.ReadMacRegister32 = _VekHaptReadMacRegister32;
    e.WriteMacRegister32 = _VekHaptWriteMacRegister32;
    // Both path bits are compared, so this holds for bit 2 without bit 4. IsPciCsrSupported is set
    // only here and never cleared, so for code 64 it survives a later fill with path 4, although
    // the two register slots are then replaced.
    if ((flags & 6) == 2 && (In(c, {54, 55, 57, 58}) || c > 63)) {
        e.ReadMacRegister32 = _VekGenericReadMacRegister32Pci;
        e.WriteMacRegister32 = _VekGenericWriteMacRegister32Pci;
        H(IsPciCsrSupported);
    }
    if ((flags & 6) == 4) {
        e.ReadMacRegister32 = _VekHaptReadMacRegisterIo32;
        e.WriteMacRegister32 = _VekHaptWriteMacRegisterIo32;
    }
    if (c == 67) {
        H(ReadMphyRegister32); H(WriteMphyRegister32); H(SetMphyGbeMode); H(SetMphySapisMode);
        H(SetMphyLoopbackInSapisMode);
    } else {
        // These five are cleared on purpose for the other codes, whereas many of the rules below
        // simply leave their slots alone when they do not hold.
        e.ReadMphyRegister32 = nullptr;
        e.WriteMphyRegister32 = nullptr;
        e.SetMphyGbeMode = nullptr;
        e.SetMphySapisMode = nullptr;
        e.SetMphyLoopbackInSapisMode = nullptr;
    }
    // Of the codes tested, 13 and 20 land here. EraseEepromImage has no counterpart in the else
    // branch, so for other codes it stays as it was, which is null on a fresh table.
    if (c >= 13 && c <= 20) {
        H(CalculateEepromSizeWord); H(UpdateEepromSizeWord); H(VerifyEepromSizeWord);
        e.EraseEepromImage = _VekQ311EraseEepromImage;
    } else {
        e.CalculateEepromSizeWord = _VekHaptGenericCalculateEepromSizeWord;
        e.UpdateEepromSizeWord = _VekHaptGenericUpdateEepromSizeWord;
        e.VerifyEepromSizeWord = _VekHaptGenericVerifyEepromSizeWord;
    }
    // Replaces only the update function that the else branch above has just stored. For code 60
    // the calculate and verify slots stay generic while the update slot does not.
    if (c > 59) H(UpdateEepromSizeWord);
    if (c <= 63) {
        H(WriteEepromImage);
        e.WriteEepromImageToBuffer = _VekGenericWriteEepromImageToBuffer;
    } else {
        e.WriteEepromImage = _VekGlonWriteEepromImage;
        H(WriteEepromImageToBuffer);
    }
    // Code 69 is left out, so these slots keep their earlier contents. VerifyFlash still ends up
    // null for 69, through the block near the end that removes flash access.
    if (c != 69) {
        e.GetFlashChipIdString = nullptr;
        H(GetFlashInfoStructure); H(GetFlashSize); H(GetFlashChipId); H(GetEepromFlashSize);
        e.VerifyFlash = _VekVerifyFlash;
    }
    // 62 has to be tested before the `c <= 63` branch, which would otherwise take it. What the
    // last branch stores for codes above 67 is replaced again further down, including
    // ReadSelectedFifo32.
    if (c == 62) {
        e.GetFifoSize = _VekCorribGetFifoSize;
        e.ReadFifo32 = _VekCorribReadFifo32;
        e.WriteFifo32 = _VekCorribWriteFifo32;
        e.GetFifoRange = _VekCorribGetFifoRange;
    } else if (c <= 63) {
        H(GetFifoSize); H(ReadFifo32); H(WriteFifo32); H(GetFifoRange);
    } else {
        e.GetFifoSize = _VekQ320GetFifoSize;
        e.ReadFifo32 = _VekQ320ReadFifo32;
        e.WriteFifo32 = _VekQ320WriteFifo32;
        e.GetFifoRange = _VekQ320GetFifoRange;
        e.ReadSelectedFifo32 = _VekQ320ReadSelectedFifo32;
    }
    if (c == 62) {
        H(GetFilterCount);
        // The function's name differs from the slot's, so H cannot build this assignment.
        e.SetHwDcbArbiterConfiguration = _VekHaptSetHwDceArbiterConfiguration;
        H(GetVfDeviceCount); H(GetNumOfSupportedVfs); H(EnableVirtualDevices); H(ScanForEnabledVirtualDevices);
    }
    if (c > 19) e.GetMsiCapabilities = _VekGenericGetMsiCapabilities;
    if (c == 31 || c > 59) e.GetMsiXCapabilities = _VekGenericGetMsiXCapabilities;
    if (c == 52 || c > 59) H(SetHwMacAddressPacketClassification);
    if (c > 51) H(GetNoOfQuplexPoolsSupported);
    // Kept in a variable because the same condition also governs the larger group of Timesync
    // slots below. Among the tested codes it holds for 31, 52, 62, 64, 65, 67, 68, 69 and 70.
    const bool timesync = In(c, {31, 52, 62}) || c > 63;
    if (timesync) H(CheckValidTimeStamp);

    // The flash accessors, erases and writes.
    static const decltype(e.ReadFlash32) kNoRead32 = nullptr;
// Expands to six separate statements, so each use needs its own braces. Under an unbraced `if`,
// only the ReadFlash32 assignment would be conditional.
#define ACCESSORS(r32, r16, r8, w32, w16, w8) \
    e.ReadFlash32 = r32; e.ReadFlash16 = r16; e.ReadFlash8 = r8; e.WriteFlash32 = w32; e.WriteFlash16 = w16; \
    e.WriteFlash8 = w8
#define SERIAL ACCESSORS(VekSerialReadFlash32, VekSerialReadFlash16, VekSerialReadFlash8, VekSerialWriteFlash32, \
                         VekSerialWriteFlash16, VekSerialWriteFlash8)
#define MAPPED ACCESSORS(VekMemReadFlash32, VekMemReadFlash16, VekMemReadFlash8, VekMemWriteFlash32, \
                         VekMemWriteFlash16, VekMemWriteFlash8)
    // Code 6 on a PCI-X function takes the I/O accessors even without flag 0x200. The chain below
    // tests the register path first, so with path 2 or 4 neither cause has an effect.
    const bool io_flash = (flags & 0x200) != 0 || (c == 6 && in.pcix);
    // The first match wins: register path, I/O flash, mapped window, then the code. With flags
    // 0x202 and a mapped window the result is the serial set; with 0x200 it is the I/O set; with 0
    // it is the mapped set. Codes above 67 with none of these get null accessors.
    if ((flags & 6) != 0) {
        SERIAL;
    } else if (io_flash) {
        ACCESSORS(_VekHaptReadFlashIo32, _VekHaptReadFlashIo16, _VekHaptReadFlashIo8, _VekHaptWriteFlashIo32,
                  _VekHaptWriteFlashIo16, _VekHaptWriteFlashIo8);
    } else if (in.flash_mapped) {
        MAPPED;
    } else if (c > 67) {
        ACCESSORS(kNoRead32, nullptr, nullptr, nullptr, nullptr, nullptr);
    } else {
        SERIAL;
    }
    // Chooses the erase functions by code, and for some codes overrides the accessors just picked.
    // Code 59 falls between the first two ranges and reaches the serial branch through `c > 10`.
    if (c > 59) {
        e.EraseFlashImage = _VekHaptRegisterSetEraseFlashImage;
        e.EraseFlashRegion = _VekSerialEraseFlashRegion;
    } else if (c >= 50 && c <= 58) {
        // Replaces the six accessors whatever the chain above chose, so for codes 50 to 58 the
        // path flags and the mapped window do not matter at this point.
        ACCESSORS(_VekSov8ReadFlash32, _VekSov8ReadFlash16, _VekSov8ReadFlash8, _VekSov8WriteFlash32,
                  _VekSov8WriteFlash16, _VekSov8WriteFlash8);
        e.EraseFlashImage = _VekSov8EraseFlashImage;
        e.EraseFlashRegion = _VekSov8EraseFlashRegion;
    } else if (c == 30) {
        e.EraseFlashImage = _VekHaptSarnEraseFlashImage;
        e.EraseFlashRegion = _VekSerialEraseFlashRegion;
    } else if (c > 10 || c == 7) {
        e.EraseFlashImage = _VekSerialEraseFlashImage;
        e.EraseFlashRegion = _VekSerialEraseFlashRegion;
        // Only the write slots are forced to serial; the read slots keep the earlier choice. With
        // a mapped window and no path flags, code 40 reads through the mapped functions and writes
        // through the serial ones.
        if (c == 40) {
            e.WriteFlash32 = VekSerialWriteFlash32;
            e.WriteFlash16 = VekSerialWriteFlash16;
            e.WriteFlash8 = VekSerialWriteFlash8;
        }
    } else {
        // Reached by codes 1, 3, 6 and 8 of those tested.
        e.EraseFlashImage = VekGenericEraseFlashImage;
        e.EraseFlashRegion = _VekGenericEraseFlashRegion;
    }
    // Comes after the choice by code, so it also replaces the accessors of codes 50 to 58. Code
    // 52, driverless without mapping and not connected, ends with serial accessors but keeps its
    // own erase functions.
    if (in.driverless && !in.mapping && c <= 67) {
        if (in.connected) {
            MAPPED;
        } else {
            SERIAL;
        }
    }

    // Must follow the erase choice above, where 31 took the serial branch, and the generic
    // WriteFlashImage stored near the top; both are overwritten here.
    if (c == 31) {
        e.EraseFlashImage = _VekHaptPennecEraseFlashImage;
        e.WriteFlashImage = _VekHaptPennecWriteFlashImage;
    }
    if (c > 59) {
        H(GetDescriptorCacheSize); H(GetDescriptorCacheRange); H(ReadDescriptorCache32); H(ReadETrackId);
        H(WriteETrackId);
    }
    // The two MAC address slots replace the ones stored unconditionally earlier, so this cannot
    // move above them.
    if (c > 63) {
        H(GetFilterCount); H(GetRssHwSpecs); H(GetQueueFromRDTable); H(SetWakeUpFilters); H(ClearWakeUpStatus);
        H(GetWakeUpStatus);
        e.ReadMacAddressFromEeprom = _VekQ320ReadMacAddressFromEeprom;
        e.WriteMacAddressToEeprom = _VekQ320WriteMacAddressToEeprom;
    }
    if (timesync) {
        H(TimesyncGetSystemTime); H(TimesyncGetTxPacketTimestamp); H(TimesyncGetRxPacketTimestamp);
        H(TimesyncClearTxPacketTimestamp); H(TimesyncClearRxPacketTimestamp); H(UpdateTargetTimeClock);
        // Codes above 67 get no assignment here, not even null, so TimesyncGetRxSequenceId stays
        // empty for them on a fresh table.
        if (c <= 67) H(TimesyncGetRxSequenceId);
        if (c > 67) {
            e.TimesyncWriteTimeAdjustment = _VekQ401TimesyncWriteTimeAdjustment;
        } else {
            H(TimesyncWriteTimeAdjustment);
        }
        // Splits at 63, not at 67 like the rule above: 31, 52 and 62 take the first pair, 64 and
        // up the second.
        if (c <= 63) {
            H(TimesyncAdjustForClockRateError); H(TimesyncSetupSystemTimer);
        } else {
            e.TimesyncAdjustForClockRateError = _VekQ320TimesyncAdjustForClockRateError;
            e.TimesyncSetupSystemTimer = _VekQ320TimesyncSetupSystemTimer;
        }
    }
    if (c >= 54 && c <= 58) e.ConfigureJumboFrames = _VekHob2ConfigureJumboFrames;
    if (c > 53) H(ConfigureK1);
    if (c > 54) e.ConfigureEcc = _VekHobConfigureEcc;
    if (c > 64) {
        e.BlinkAdapterLeds = _VekQ410BlinkAdapterLeds;
        e.GetFirmwareVersion = _VekQ410GetFirmwareVersion;
        H(SetEeeSupport);
    }
    // This block and the next are mirror images for codes above 64. Code 67 has the status slot
    // and null parameter slots; the others have the parameter slots and a null status. Codes up to
    // 64 have none of the four touched.
    if (c > 64 && c != 67) {
        H(SetEeeParameter); H(GetEeeParameter); H(SetEeeParametersDefaults);
        e.GetEeeStatus = nullptr;
    }
    if (c == 67) {
        H(GetEeeStatus);
        e.SetEeeParameter = nullptr;
        e.GetEeeParameter = nullptr;
        e.SetEeeParametersDefaults = nullptr;
    }
    if (c >= 65 && c <= 67) {
        e.CheckOverheating = _VekQ410CheckOverheating;
        e.GetOverheatingMitigation = _VekQ410GetOverheatingMitigation;
        e.ReadThermalData = _VekQ410ReadThermalData;
    }
    // Overrides the FIFO functions chosen for codes above 63 and the GetFirmwareVersion stored for
    // codes above 64, so it has to run after both. It also fills the programming mode slot, which
    // the test queries after a fill to learn `mode2`.
    if (c > 67) {
        e.GetFifoSize = _VekQ401GetFifoSize;
        e.GetFifoRange = _VekQ401GetFifoRange;
        e.ReadSelectedFifo32 = _VekQ401ReadSelectedFifo32;
        e.WriteFifo32 = _VekQ401WriteFifo32;
        e.ReadFifo32 = _VekQ401ReadFifo32;
        e.GetFlashProgrammingMode = _VekQ401GetFlashProgrammingMode;
        H(UpdateChecksumInImage);
        e.LoadFirmware = _VekQ402LoadFirmware;
        e.GetFirmwareVersion = _VekQ401GetFirmwareVersion;
        e.GetFirmwareStatus = _VekQ401GetFirmwareStatus;
        H(GetOtpVersion);
    }
    if (c == 68 || c == 69) e.GetModuleFromComboImage = _VekQ401GetModuleFromComboImage;
    if (c == 70) e.GetModuleFromComboImage = _VekQ406GetModuleFromComboImage;
    // The OTP slots need flag 0x20000000 as well as the code. Without the flag they are left alone
    // rather than set to null.
    if (c > 67 && (flags & 0x20000000) != 0) {
        e.InitializeOtp = _VekQ401InitializeOtp;
        e.IsOtpAvailable = _VekQ401IsOtpAvailable;
        e.GetOtpSize = _VekGetOtpSize;
        e.ReadOtp32 = _VekQ401ReadOtp32;
        e.WriteOtp32 = _VekQ401WriteOtp32;
        e.ReadOtp = _VekReadOtp;
        e.WriteOtp = _VekWriteOtp;
        e.GetOtpLockBit = _VekQ401GetOtpLockBit;
        e.SetOtpLockBit = _VekQ401SetOtpLockBit;
        e.GetOtpProtectionStatus = _VekQ401GetOtpProtectionStatus;
        e.GetAvailableOtpSize = _VekGetAvailableOtpSize;
    }
    // Placed after the path, code and driverless rules so that the base driver wins over them.
    // With flags 0x2002, code 64 first gets the configuration-space register functions and then
    // loses them here, while IsPciCsrSupported remains set.
    if (base_driver) {
        ACCESSORS(_VekBaseDriverReadFlash32, _VekBaseDriverReadFlash16, _VekBaseDriverReadFlash8,
                  _VekBaseDriverWriteFlash32, _VekBaseDriverWriteFlash16, _VekBaseDriverWriteFlash8);
        e.ReadFlashImage = _VekBaseDriverReadFlashImage;
        e.ReadMacRegister32 = _VekBaseDriverReadRegister32;
        e.WriteMacRegister32 = _VekBaseDriverWriteRegister32;
        e.GetFlashOffset = _VekHaptGetFlashOffset;
    }
    // Runs after the base driver block, so these parts end without flash accessors even when the
    // base driver is in use. The base driver's register functions and ReadFlashImage are not in
    // the list and stay. Code 70 is not included, and 68 qualifies only when its programming mode
    // reads 2.
    if (c == 67 || c == 69 || (c == 68 && mode2)) {
        ACCESSORS(kNoRead32, nullptr, nullptr, nullptr, nullptr, nullptr);
        e.EraseFlashImage = nullptr;
        e.EraseFlashRegion = nullptr;
        e.WriteFlashRegion = nullptr;
        e.EnableFlashWrites = nullptr;
        e.DisableFlashWrites = nullptr;
        e.IsFlashModuleSupported = nullptr;
        e.IsFlashModuleSigned = nullptr;
        e.GetFlashModuleSize = nullptr;
        e.ReadFlashModule = nullptr;
        e.UpdateFlashModule = nullptr;
        e.WriteFlashImage = nullptr;
        e.WriteSharedFlashImageEx = nullptr;
        e.VerifyFlash = nullptr;
        e.WriteOtpToShadowRam = _VekQ401WriteOtpToShadowRam;
        // Code 67 keeps the GetEepromVersion stored at the start; 69, and 68 in mode 2, lose it.
        if (c != 67) e.GetEepromVersion = nullptr;
    }
    if (c == 31 || c > 59) H(CheckIfPhyResetIsBlocked);
    e.ResetAdapter = in.vf ? _VekHaptVfResetAdapter : _VekHaptResetAdapter;
#undef SERIAL
#undef MAPPED
#undef ACCESSORS
#undef H
}

std::string Describe(const Inputs& in, uint32_t flags) {
    char text[200];
    std::snprintf(text, sizeof(text),
                  "code %u vf %d flags 0x%08X bound %d connected %d driverless %d mapping %d flash mapped %d pcix %d",
                  in.code, in.vf, flags, in.bound, in.connected, in.driverless, in.mapping, in.flash_mapped, in.pcix);
    return text;
}

class GigabitSlotFiller : public Module0Test {};

TEST_F(GigabitSlotFiller, FillsWhatTheRulesFillForEveryCombinationOnAFreshTableAndInTheOpensOrder) {
    // Bus 1 plain, bus 2 a PCI-X function; the adapter is opened on bus 1 and
    // pointed at bus 2 where PCI-X is asked for.
    Boot(GigabitLine(1, 0x10C9) + GigabitLine(2, 0x10C9), Mode::kKernelModule);
    Function(2).AddCapability(0x07, 8);
    VEK_ADAPTER_HANDLE handle = Open(1);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(handle->PrivateFunctions, nullptr);
    // Taken before the loop starts overwriting the handle's fields and restored after it. Nothing
    // inside the loop asserts or returns early, so the restore is reached even when combinations
    // mismatch.
    const testing_support::AdapterSnapshot snapshot(handle);
    // Supplies a non-null address to stand for a mapped window; the test itself does not read or
    // write the bytes.
    static uint8_t flash_window[16];

    // A fill of the adapter's table with `flags`, and the expected table
    // after the same rules: the programming mode is what the part answers
    // once the fill put its slot in place.
    VEK_ADAPTER_FUNCTIONS expected = {};
    VEK_PRIVATE_ADAPTER_FUNCTIONS expected_private = {};
    uint32_t mode2_fills = 0, mode_other_fills = 0;
    // The real filler has to run first, because for code 68 the programming mode is asked through
    // the slot it has just filled. For other codes the `&&` skips the query and `mode2` is false.
    // `expected` is not reset here, so successive fills build on each other just as they do in the
    // adapter's own table.
    auto fill = [&](const Inputs& in, uint32_t flags) {
        _VekHaptInitAdapterFunctions(handle, flags);
        const bool mode2 = in.code == 68 && VekGetFlashProgrammingMode(handle) == 2;
        if (in.code == 68) ++(mode2 ? mode2_fills : mode_other_fills);
        ApplyRules(expected, expected_private, in, flags, mode2);
    };
    // Clears both sides together. Clearing only one would leave slots from the previous
    // combination and report differences that no rule caused.
    auto fresh = [&]() {
        testing_support::ClearSlotTable(handle);
        expected = {};
        expected_private = {};
    };

    uint32_t combinations = 0;
    std::vector<std::string> failures;
    for (uint32_t code : kAllCodes) {
        // Bits 0 to 6 supply the seven bools of Inputs in field order, and bit 7 is the fitted
        // bit. For example, bits = 0x41 sets vf and pcix and nothing else.
        for (uint32_t bits = 0; bits < (1u << 8); ++bits) {
            const Inputs in = {code,          (bits & 1) != 0,  (bits & 2) != 0,  (bits & 4) != 0,
                               (bits & 8) != 0, (bits & 16) != 0, (bits & 32) != 0, (bits & 64) != 0};
            const bool flash_fitted = (bits & 128) != 0;
            // Drops the upper half of the counter for the other codes, leaving 128 settings each,
            // while code 68 runs all 256. The total checked at the end depends on this.
            if (code != 68 && flash_fitted) continue;  // the fitted bit is read for code 68 alone
            handle->MacType = code;
            handle->DeviceId = in.vf ? 0x10CA : 0x10C9;
            handle->BaseDriverOwned = in.bound ? TRUE : FALSE;
            handle->BaseDriverConnection = in.connected ? 7 : -1;
            // The global holds the opposite sense of the input, as does MappingToUserSpaceDisabled
            // on the next line.
            Global_OsVariables.KernelDriverMode = in.driverless ? FALSE : TRUE;
            Global_OsVariables.MappingToUserSpaceDisabled = in.mapping ? FALSE : TRUE;
            handle->FlashInfo.MappedFlashAddress = in.flash_mapped ? flash_window : nullptr;
            // Only the handle's location moves to bus 2. The simulated register bits are still set
            // on the bus 1 device, the one the handle was opened on.
            handle->Location = Location(in.pcix ? 2 : 1);
            // Forces bit 19 of register 0x10 high or low. Both masks are written each time, with
            // one of them zero, so the previous combination's setting cannot linger.
            Device(1).faults.stuck_high[0x10] = flash_fitted ? 1u << 19 : 0;
            Device(1).faults.stuck_low[0x10] = flash_fitted ? 0 : 1u << 19;
            for (uint32_t path : {0u, 2u, 4u}) {
                // Each of the five bits of `more` switches one flag. With path 2 and more = 9 the
                // flags are 0x20000202.
                for (uint32_t more = 0; more < 32; ++more) {
                    const uint32_t flags = path | ((more & 1) != 0 ? 0x200u : 0) | ((more & 2) != 0 ? 0x2000u : 0) |
                                           ((more & 4) != 0 ? 0x4000u : 0) | ((more & 8) != 0 ? 0x20000000u : 0) |
                                           ((more & 16) != 0 ? 0x40000000u : 0);
                    ++combinations;
                    fresh();
                    // A single fill of empty tables shows what the filler stores by itself; stale
                    // slots can only show up in the sequence further down.
                    fill(in, flags);
                    std::string differ = testing_support::SlotDifferences(handle->Functions, expected, *handle->PrivateFunctions,
                                                     expected_private);
                    if (!differ.empty()) failures.push_back("fresh, " + Describe(in, flags) + ":" + differ);

                    // The open: without the base driver, a register path asked
                    // for tries the configuration-space window (unless the
                    // I/O BAR alone is asked for), then the I/O BAR; then the
                    // final flags, and again after the flash is identified.
                    fresh();
                    uint32_t final_flags = flags;
                    // Must match the base driver expression in ApplyRules. When it is true, the
                    // path flags are left as they are and the extra fills are skipped.
                    const bool base_driver = (flags & 0x2000) != 0 || ((flags & 0x4000) != 0 && in.bound);
                    if (!base_driver && path != 0) {
                        // Only path 2 gets this far, so `flags | 2` equals `flags` here.
                        if (path != 4) fill(in, flags | 2);
                        // Swaps path 2 for path 4 and leaves path 4 unchanged: 0x202 becomes
                        // 0x204. For flags 0x40000002 without the base driver the whole sequence
                        // is four fills, one with 0x40000002 and then three with 0x40000004.
                        final_flags = (flags & ~2u) | 4;
                        fill(in, final_flags);
                    }
                    fill(in, final_flags);
                    if ((final_flags & 0x40000000) != 0) fill(in, final_flags);
                    // Compares only after the last fill, so slots left over from the
                    // configuration-space attempt must also be present in the expected table.
                    differ = testing_support::SlotDifferences(handle->Functions, expected, *handle->PrivateFunctions, expected_private);
                    if (!differ.empty()) failures.push_back("open, " + Describe(in, flags) + ":" + differ);
                }
            }
        }
    }
    // Lifts the forced bits before the snapshot is restored, so later use of the device does not
    // see them.
    Device(1).faults.stuck_high.clear();
    Device(1).faults.stuck_low.clear();
    snapshot.Restore();

    // Makes sure code 68 was met both in mode 2 and outside it. If the forced register bit stopped
    // influencing the answer, one of the two rule sets would go untested without any mismatch to
    // show it.
    EXPECT_GT(mode2_fills, 0u);
    EXPECT_GT(mode_other_fills, 0u);
    // Guards against a loop that silently skips work: 29 codes with 128 settings and 96 flag
    // values (3 paths times 32), plus the 128 extra settings of code 68, make 368640. Adding a
    // code to kAllCodes means changing the 29.
    EXPECT_EQ(combinations, 29u * 128u * 96u + 128u * 96u);
    EXPECT_TRUE(failures.empty()) << testing_support::FailureSummary(failures);
}

}  // namespace
}  // namespace module0_test
