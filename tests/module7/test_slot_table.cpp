// The whole 100-gigabit slot table for every combination of what the filler
// reads: the expected table is built here from the family's groups, in their
// order, each overwriting what an earlier one stored; a fill on a fresh table
// and the opening's two fills (the first before the flash programming mode
// and the flash window are known) must match it.
#include <string>
#include <vector>

#include "merx_access.h"
#include "merx_frames.h"
#include "merx_i_pkg.h"
#include "merx_link.h"
#include "merx_spi.h"
#include "merx_stats.h"
#include "merx_txrx.h"
#include "module7_fixture.h"
#include "slot_table.h"
#include "vek_flash.h"
#include "vek_os.h"

namespace module7_test {
namespace slot_table_cases {

// What the filler reads.
struct In {
    uint32_t flags;  // the init flags it is called with
    uint32_t mode;   // the flash programming mode: 0, 1 or 4
    bool mapped;     // the flash window is mapped
    bool driverless, csr_window, base_driver;
};

using Group = testing_support::SlotGroup<In>;
using testing_support::SlotTable;
// For slots whose function does not follow the _VekMerx naming that M relies on. M pastes the slot
// name onto that prefix, so M(GetLinkState) stands for the slot GetLinkState and the function
// _VekMerxGetLinkState.
#define PUB(slot, function) SLOT_PUT(slot, function)
// Slot X served by _VekMerx + X.
#define M(slot) PUB(slot, _VekMerx##slot)

// Holds for a flags value of 0 too, so groups A and L are expected after every fill.
bool Always(const In&) { return true; }
// True when one or more of the top four bits is set. The lower bits do not count: 0x6001 &
// 0xF0000000 is 0, so those flags alone bring in no Q slots.
bool Any(const In& in) { return (in.flags & 0xF0000000u) != 0; }
// The level bit that brings in the shadow-RAM slots. They follow the Q groups in the list and so
// replace the two Aq address functions.
bool Sr(const In& in) { return (in.flags & 0x20000000u) != 0; }
// The level bit of the flash groups. Which of them apply beyond the plain F group depends on the
// programming mode and on the mapped window.
bool Fl(const In& in) { return (in.flags & 0x40000000u) != 0; }

// The order of the groups is part of the expectation, because a later group replaces what an
// earlier one put in the same slot. With flags 0x30000000 and mode 0, SetMacAddress first gets the
// Aq function from "Q, not blank" and ends with _VekMerxSetAdapterMacAddress from "S". In the same
// way B must stay behind A to replace the two register functions. The list is built on the first
// call and shared by later ones.
const std::vector<Group>& SlotRules() {
    static const std::vector<Group> rules = {
        {"A", Always,
         {M(InitAdapterFunctions), M(InitializeAdapter), M(ReleaseAdapter), M(StartAdapter), M(StopAdapter),
          M(ResetAdapter), M(ResetAdapterEx), M(GetAdapterFamily), M(GetFirmwareStatus), M(GetFirmwareRecoveryMode),
          M(GetFirmwareVersion), M(GetRegisterSetAddress), M(ReadMacRegister32), M(WriteMacRegister32),
          M(SetInterrupts), PUB(BlinkAdapterLed, _VekMerxBlinkAdapterLed),
          PUB(BlinkAdapterLeds, _VekMerxBlinkAdapterLed), PUB(ReadMsixMemory32, _VekGenericReadMsixMemory32),
          PUB(WriteMsixMemory32, _VekGenericWriteMsixMemory32), M(FindPfaSubmoduleOffsetInBuffer), M(GetTlvOffset),
          M(GetTlvSize), M(GetTlvsFromPfa), M(WriteActivate), M(GetFwLog), M(GetFlashProgrammingMode),
          M(IsPendingUpdate), M(GetFlashImageType), M(ValidateImageForUpdate), M(UpdateMinimalSecurityRevision),
          M(ActivateNewFirmware), M(WriteRPXPackage), M(ReadRPXPackageSelected), M(GetRPXPackageInfo),
          M(GetRPXPackageInfoFromBuffer), M(TestRPXPackage)}},
        {"Q, not blank", [](const In& in) { return Any(in) && in.mode != 4; },
         {PUB(SetMacAddress, _VekMerxSetAdapterMacAddressAq),
          PUB(ReadAdapterMacAddress, _VekMerxReadAdapterMacAddressAq)}},
        {"Q", Any,
         {M(InitializeAdminQ), M(ShutdownAdminQ), M(SendAdminQCmd), M(ClearSendAdminQ), M(ReceiveAdminQCmd),
          M(InitializeControlQ), M(ShutdownControlQ), M(SendControlQCmd), M(ClearSendControlQ),
          M(ReceiveControlQCmd), M(IsControlQSupported), M(WriteNvmFeatureConfig), M(ReadNvmFeatureConfig),
          M(WriteNvmImmediateFields), M(ReadNvmImmediateFields), M(SaveFactorySettings)}},
        {"S", Sr,
         {PUB(SetMacAddress, _VekMerxSetAdapterMacAddress), PUB(ReadAdapterMacAddress, _VekMerxReadAdapterMacAddress),
          PUB(GetEepromSize, _VekMerxGetShadowRamSize), M(GetEepromVersion), M(GetEepromVersionEx),
          PUB(IsEepromWordPointer, _VekMerxIsShadowRamWordAPointer), M(ReadETrackId), M(WriteETrackId),
          M(ReadPartNumberString), PUB(WriteEeprom16, _VekMerxWriteShadowRam16),
          PUB(ReadEeprom16, _VekMerxReadShadowRam16), PUB(ReadEepromBuffer16, _VekMerxReadShadowRamBuffer16),
          PUB(ValidateEepromChecksum, _VekMerxVerifyShadowRamSwChecksum),
          PUB(CalculateEepromChecksum, _VekMerxCalculateShadowRamSwChecksum),
          PUB(WriteEepromImage, _VekMerxWriteShadowRamImage),
          PUB(WriteSharedEepromImage, _VekMerxWriteSharedShadowRamImage), M(ReadMacAddressFromEeprom),
          M(ReadMacAddressByIndex), M(WriteMacAddressToEeprom),
          // Flash ownership with the shadow RAM (docs/family-100g.md, "group S").
          M(AcquireFlashOwnership), M(ReleaseFlashOwnership)}},
        {"S, blank", [](const In& in) { return Sr(in) && in.mode == 4; },
         {PUB(WriteMacAddressByIndex, _VekMerxSpiWriteMacAddressByIndex),
          PUB(UpdateEepromChecksum, _VekMerxSpiUpdateChecksum),
          PUB(WriteSharedFlashImageEx, _VekMerxSpiWriteFlashImageEx)}},
        {"S, not blank", [](const In& in) { return Sr(in) && in.mode != 4; },
         {M(WriteMacAddressByIndex), PUB(UpdateEepromChecksum, _VekMerxUpdateShadowRamSwChecksum)}},
        {"F", Fl,
         {M(AcquireFlashOwnership), M(ReleaseFlashOwnership), M(ReadFlashImage), M(GetFlashVerifyStartOffset),
          M(GetModuleFromComboImage), M(IsFlashModuleSupported), M(GetFlashModuleSizeFromBuffer),
          M(IsFlashModuleSigned), PUB(VerifyFlash, _VekVerifyFlash)}},
        {"F, window reads", [](const In& in) { return Fl(in) && in.mapped; },
         {PUB(ReadFlash32, VekMemReadFlash32), PUB(ReadFlash16, VekMemReadFlash16),
          PUB(ReadFlash8, VekMemReadFlash8)}},
        {"F, SPI reads", [](const In& in) { return Fl(in) && !in.mapped && (in.mode == 1 || in.mode == 4); },
         {PUB(ReadFlash32, _VekMerxSpiReadFlash32), PUB(ReadFlash16, _VekMerxSpiReadFlash16),
          PUB(ReadFlash8, _VekMerxSpiReadFlash8)}},
        {"F, firmware reads", [](const In& in) { return Fl(in) && !in.mapped && in.mode != 1 && in.mode != 4; },
         {M(ReadFlash32), M(ReadFlash16), M(ReadFlash8)}},
        {"F, SPI programming", [](const In& in) { return Fl(in) && (in.mode == 1 || in.mode == 4); },
         {PUB(GetFlashSize, _VekMerxSpiGetFlashSize), PUB(EraseFlashImage, _VekMerxSpiEraseFlashImage),
          PUB(WriteFlashImage, _VekMerxSpiWriteFlashImage), PUB(WriteFlashImageEx, _VekMerxSpiWriteFlashImageEx)}},
        {"F, modules", [](const In& in) { return Fl(in) && (in.mode == 0 || in.mode == 1); },
         {M(GetFlashModuleSize), M(GetFlashModuleOffset), M(ReadFlashModule), M(VerifyNvm),
          M(GetFlashModulePointerOffset), M(UpdateFlashModule), M(WriteSharedFlashImageEx), M(SaveFactorySettings),
          PUB(VerifyNvmModule, _VekGenericVerifyNvmModule)}},
        {"R", [](const In& in) { return in.flags != 0 && (!in.driverless || in.csr_window); },
         {M(ReadAltRam32), M(WriteAltRam32), M(GetAltRamSize)}},
        {"B",
         [](const In& in) {
             // 0x2000 is enough by itself, while 0x4000 counts only when the base driver owns the
             // adapter and the process runs driverless. Flags 0x4000 with base_driver set but
             // driverless clear therefore keep the register functions of group A.
             return (in.flags & 0x2000u) != 0 || ((in.flags & 0x4000u) != 0 && in.base_driver && in.driverless);
         },
         {PUB(ReadMacRegister32, _VekBaseDriverReadRegister32), PUB(WriteMacRegister32, _VekBaseDriverWriteRegister32)},
         1},
        {"T", [](const In& in) { return (in.flags & 0x80000000u) != 0; },
         {M(AllocateTransmitResources), M(AllocateReceiveResources), M(FreeTransmitResources),
          M(FreeReceiveResources), M(FreeReceiveResourcesPerQueue), M(GetTxResourceAllocationAmount),
          M(GetRxResourceAllocationAmount), M(GetTxControlStructure), M(GetRxControlStructure),
          M(GetTxControlStructureForQueue), M(GetRxControlStructureForQueue), M(SetRxDescriptorType),
          M(GetRxDescriptorType), M(GetTxQueueCount), M(GetRxQueueCount), M(GetCurrentTxQueue),
          M(GetCurrentRxQueue), M(SetCurrentTxQueue), M(SetCurrentRxQueue), M(DisableRxQueue), M(IsQueueEnabled),
          M(SetTransmitUnit), M(SetReceiveUnit), M(GetSupportedResourceMethods), M(SetResourceCalculationMethod),
          PUB(GetTransmitDescriptorCountOnQueue, _VekMerxGetTransmitDescriptorCountOnQueueWb),
          M(GetReceiveResourceCountOnQueue), M(TransmitPackets), M(LoadPackets), M(TransmitDataOnQueue),
          M(TransmitDescriptorOnQueue), M(TransmitDataOnQueueAndConfirm), M(TransmitDataAndDescriptorOnQueue),
          M(TransmitDataAndDescOnQueueAndConfirm), M(ReceiveDataOnQueue), M(ReceiveDataAndDescriptorOnQueue),
          M(CalculateMaxPacketSize), M(GetAdapterStatistics), M(UpdateTxRxStatistics), M(ClearAdapterStatistics),
          M(SetPromiscuousMode), PUB(GetTransmitResourceCountOnQueue, _VekGetTransmitResourceCountOnQueue),
          M(GetLinkMode), M(GetMediaType), M(GetSfpType), M(GetLinkCapabilities), M(HasLinkChanged)}},
        {"L", Always,
         {M(ResetLink), M(GetLinkState), M(GetLinkSettings), M(ReadPhyRegister16), M(WritePhyRegister16),
          M(ReadPhyRegister16Ex), M(WritePhyRegister16Ex), M(GetFecMode), M(GetFecCapabilities), M(SetFecMode),
          M(ReadI2CByte), M(WriteI2CByte), M(ReadI2CEeprom8), M(WriteI2CEeprom8), M(ReadSBNexaRegister32),
          M(WriteSBNexaRegister32)}},
    };
    return rules;
}

// Names one combination in full, so that a mismatch can be traced to a single pass of the nested
// loops.
std::string Describe(const In& in) {
    char text[160];
    std::snprintf(text, sizeof(text), "flags %#x mode %u mapped %d driverless %d CSR window %d base driver %d",
                  in.flags, in.mode, in.mapped, in.driverless, in.csr_window, in.base_driver);
    return text;
}

// One adapter is opened and then refilled for every combination. The tests change its real
// interface block, its flash address and a global, so what the opening left is kept in opened_ and
// kernel_mode_ and put back in TearDown.
class MerxSlotTable : public Module7Test {
protected:
    // The adapter goes back to what its opening left before it is released.
    void TearDown() override {
        // An opening that failed may have left no handle or no interface block, and then there is
        // nothing to restore.
        if (handle_ != nullptr && MerxInterface(handle_) != nullptr) {
            // The inputs come first because the refill below reads them. Clearing before the
            // refill drops slots of the last combination that the listing flags would not
            // overwrite.
            Set(opened_);
            Clear();
            (void)_VekMerxInitAdapterFunctions(handle_, kListingFlags);
        }
        // Set has just written this global from opened_, where driverless is false. The value
        // saved before the opening goes back last, since the global outlives this test.
        Global_OsVariables.KernelDriverMode = kernel_mode_;
        Module7Test::TearDown();
    }
    // Reads the filler's inputs back from the open adapter, the reverse of Set. The driverless
    // fact is not read but fixed to false.
    In Current() {
        VEK_MERX_ADAPTER_INTERFACE& block = Block();
        // The blank flag wins over the mode-1 flag: with both set the mode is 4, not 1.
        const uint32_t mode = block.blank_flash ? 4u : block.programming_mode_1 ? 1u : 0u;
        return {kListingFlags, mode, handle_->FlashInfo.MappedFlashAddress != nullptr, false, block.csr_window != 0,
                handle_->BaseDriverOwned != FALSE};
    }
    // Empties the slots together with the flag that is compared beside them. Otherwise a flag
    // raised by an earlier combination would show up in the next result. The filler's inputs stay
    // as they are.
    void Clear() {
        testing_support::ClearSlotTable(handle_);
        Block().base_driver_registers = 0;
    }
    // Puts a combination where the filler reads it. Mode 0 is the state with both mode flags
    // clear, so both are written on every call and nothing stays from the previous mode.
    void Set(const In& in) {
        VEK_MERX_ADAPTER_INTERFACE& block = Block();
        block.blank_flash = in.mode == 4 ? TRUE : FALSE;
        block.programming_mode_1 = in.mode == 1 ? 1 : 0;
        block.csr_window = in.csr_window ? 1 : 0;
        // The rules ask only whether the address is null, so a one-byte member is enough to stand
        // for a mapped window.
        handle_->FlashInfo.MappedFlashAddress = in.mapped ? &window_ : nullptr;
        handle_->BaseDriverOwned = in.base_driver ? TRUE : FALSE;
        // The global has the opposite sense: driverless means that the kernel driver mode is off.
        Global_OsVariables.KernelDriverMode = in.driverless ? FALSE : TRUE;
    }
    // Takes the result of a fill as the same kind of table the rules build, with the
    // base-driver-register flag included.
    SlotTable Filled() { return testing_support::SlotTableOf(handle_, Block().base_driver_registers); }

    uint8_t window_ = 0;
    // Initialised when the fixture is constructed, before the test body opens the adapter.
    BOOLEAN kernel_mode_ = Global_OsVariables.KernelDriverMode;
    In opened_ = {};
};

// Runs 128 flag sets, 3 modes and 16 sets of facts, which makes 6144 combinations with three fills
// each.
TEST_F(MerxSlotTable, EveryCombinationFillsTheFamilysTableOnAFreshAdapterAndThroughTheOpening) {
    OpenOne();
    // A fatal failure inside OpenOne returns only from OpenOne, so the test has to stop itself
    // before it uses the adapter.
    if (HasFatalFailure()) return;
    opened_ = Current();
    // Set can restore only a null address or that of window_, so a window really mapped by the
    // opening would be lost in TearDown.
    ASSERT_FALSE(opened_.mapped);
    testing_support::SlotTableCheck check(testing_support::SlotGroupNames(SlotRules()), "base-driver-register flag");
    // The four levels, the two base-driver register flags and a flag of none
    // of them (a level-less opening is still non-zero).
    const uint32_t kBits[] = {0x10000000u, 0x20000000u, 0x40000000u, 0x80000000u, 0x2000u, 0x4000u, 0x1u};
    // Seven bits give 2 to the 7th, or 128, subsets, the empty one included.
    for (uint32_t pick = 0; pick < 128; ++pick) {
        const uint32_t flags = testing_support::CombinedFlags(pick, kBits);
        for (uint32_t mode : {0u, 1u, 4u}) {
            for (uint32_t facts = 0; facts < 16; ++facts) {
                // Each bit of facts is one yes-or-no input. For example, facts 5 is binary 0101:
                // the window is mapped and the CSR window is there, but it is neither driverless
                // nor owned by the base driver.
                const In in = {flags, mode, (facts & 1) != 0, (facts & 2) != 0, (facts & 4) != 0, (facts & 8) != 0};
                SlotTable expected;
                testing_support::ApplySlotGroups(SlotRules(), in, expected);
                // Without an empty table, slots from the previous combination would hide ones this
                // fill fails to store.
                Clear();
                Set(in);
                ASSERT_EQ(_VekMerxInitAdapterFunctions(handle_, flags), VEK_SUCCESS);
                check.Compare(expected, Filled(), [&] { return "one fill, " + Describe(in); });
                // The opening's first fill knows neither the programming mode
                // nor the flash window.
                In first = in;
                // The guess of mode 0 can leave slots that the second fill does not touch. With
                // flags 0x10000000 and mode 4, the first fill stores the Aq address functions
                // through "Q, not blank", and the second skips that group, so they stay. A single
                // fill in mode 4 leaves them empty.
                first.mode = 0;
                first.mapped = false;
                SlotTable sequence;
                // Cleared once, ahead of the loop and not between the calls, because what the
                // first fill leaves behind is part of what is checked.
                Clear();
                for (const In& call : {first, in}) {
                    // Both calls add to the same expected table, just as both fills write to the
                    // same adapter.
                    testing_support::ApplySlotGroups(SlotRules(), call, sequence);
                    Set(call);
                    ASSERT_EQ(_VekMerxInitAdapterFunctions(handle_, flags), VEK_SUCCESS);
                }
                check.Compare(sequence, Filled(), [&] { return "the opening's two fills, " + Describe(in); });
            }
        }
    }
    // Compare does not end the loops, so the total is judged here after the last combination.
    EXPECT_EQ(check.mismatches(), 0);
}

}  // namespace slot_table_cases
}  // namespace module7_test
