// The fast-ethernet slot filler: the whole public and private table for
// every combination of the init flags it is given, on a cleared table and
// over a table an earlier fill left, and as opening and SetIoMode leave it.
#include "fastethernet_fixture.h"
#include "slot_table.h"
#include "vek_flash.h"

namespace fastethernet_test {
namespace slot_filler_cases {

using testing_support::AdapterHolds;
using testing_support::CombinedFlags;
using testing_support::FilledCount;
using testing_support::FillEveryCombination;
using testing_support::SlotList;
using testing_support::WalkSetIoModes;

// Adding or removing this one bit swaps all six register accessors and nothing else in the
// expected table: 0x1 ^ 0x4 = 0x5 expects the I/O ports, and 0x5 ^ 0x4 = 0x1 goes back to the
// mapped set.
constexpr uint32_t kPorts = 0x4;

// What the family puts in its slots whatever the flags: 72 filled, 3 cleared.
SlotList CommonSlots() {
    // A nullptr row is an expectation like the others: the slot must read as cleared, even when an
    // earlier fill left something in it. These rows count in the list's size but not in
    // FilledCount, so a slot that gains a function moves from one total to the other, and the
    // counts asserted in the first test change with it.
    return {
        SLOT_IS(InitializeAdapter, _VekFeskInitializeAdapter),
        SLOT_IS(ReleaseAdapter, _VekFeskReleaseAdapter),
        SLOT_IS(StartAdapter, _VekFeskStartAdapter),
        SLOT_IS(StopAdapter, _VekFeskStopAdapter),
        SLOT_IS(ResetAdapter, _VekFeskResetAdapter),
        SLOT_IS(SetIoMode, _VekFeskSetIoMode),
        SLOT_IS(ToggleAdapterLed, _VekFeskToggleAdapterLed),
        SLOT_IS(GetRegisterSetAddress, _VekFeskGetRegisterSetAddress),
        SLOT_IS(GetRegisterSetIoAddress, _VekFeskGetRegisterSetIoAddress),
        SLOT_IS(GetPhyAddress, _VekFeskGetPhyAddress),
        SLOT_IS(GetPhyId, _VekFeskGetPhyId),
        SLOT_IS(ReadPhyRegister16, _VekFeskReadPhyRegister16),
        SLOT_IS(WritePhyRegister16, _VekFeskWritePhyRegister16),
        SLOT_IS(ReadPhyRegister16Ex, _VekGenericReadPhyRegister16Ex),
        SLOT_IS(WritePhyRegister16Ex, _VekGenericWritePhyRegister16Ex),
        SLOT_IS(AllocateTransmitResources, _VekFeskAllocateTransmitResources),
        SLOT_IS(AllocateReceiveResources, _VekFeskAllocateReceiveResources),
        SLOT_IS(FreeTransmitResources, _VekFeskFreeTransmitResources),
        SLOT_IS(FreeReceiveResources, _VekFeskFreeReceiveResources),
        SLOT_IS(SetTransmitUnit, _VekFeskSetTransmitUnit),
        SLOT_IS(SetReceiveUnit, _VekFeskSetReceiveUnit),
        SLOT_IS(SetInterrupts, _VekFeskSetInterrupts),
        SLOT_IS(TransmitDataOnQueue, _VekFeskTransmitDataOnQueue),
        SLOT_IS(TransmitDataOnQueueAndConfirm, _VekFeskTransmitDataOnQueueAndConfirm),
        SLOT_IS(ReceiveDataOnQueue, _VekFeskReceiveDataOnQueue),
        SLOT_IS(GetTransmitResourceCountOnQueue, _VekFeskGetTransmitResourceCountOnQueue),
        SLOT_IS(GetReceiveResourceCountOnQueue, _VekFeskGetReceiveResourceCountOnQueue),
        SLOT_IS(ResetLink, _VekFeskResetLink),
        SLOT_IS(GetLinkState, _VekFeskGetLinkState),
        SLOT_IS(GetLinkSettings, _VekFeskGetLinkSettings),
        SLOT_IS(HasLinkChanged, _VekFeskHasLinkChanged),
        SLOT_IS(GetLinkCapabilities, _VekFeskGetLinkCapabilities),
        SLOT_IS(GetFlowControlPauseTime, _VekFeskGetFlowControlPauseTime),
        SLOT_IS(SetFlowControlPauseTime, _VekFeskSetFlowControlPauseTime),
        SLOT_IS(ReadAdapterMacAddress, _VekFeskReadAdapterMacAddress),
        SLOT_IS(GetEepromSize, _VekFeskGetEepromSize),
        SLOT_IS(ReadEeprom16, _VekFeskReadEeprom16),
        SLOT_IS(WriteEeprom16, _VekFeskWriteEeprom16),
        SLOT_IS(UpdateEepromChecksum, _VekFeskUpdateEepromChecksum),
        SLOT_IS(CalculateEepromChecksum, _VekFeskCalculateEepromChecksum),
        SLOT_IS(EvaluateManageabilityCrcs, _VekFeskEvaluateManageabilityCrcs),
        SLOT_IS(GetAsfEepromSupport, _VekFeskGetAsfEepromSupport),
        SLOT_IS(WriteEepromImage, _VekFeskWriteEepromImage),
        SLOT_IS(GetEepromVersion, _VekFeskGetEepromVersion),
        SLOT_IS(WriteEepromImageToBuffer, _VekGenericWriteEepromImageToBuffer),
        SLOT_IS(ReadFlash32, VekMemReadFlash32),
        SLOT_IS(ReadFlash16, VekMemReadFlash16),
        SLOT_IS(ReadFlash8, VekMemReadFlash8),
        SLOT_IS(WriteFlash32, VekMemWriteFlash32),
        SLOT_IS(WriteFlash16, VekMemWriteFlash16),
        SLOT_IS(WriteFlash8, VekMemWriteFlash8),
        SLOT_IS(EraseFlashImage, VekGenericEraseFlashImage),
        SLOT_IS(WriteFlashImage, VekGenericWriteFlashImage),
        SLOT_IS(VerifyFlash, _VekVerifyFlash),
        SLOT_IS(FlashWriteStatusRegister, _VekSerialFlashWriteStatusRegister),
        SLOT_IS(EnableFlashWrites, _VekFeskEnableFlashWrite),
        SLOT_IS(DisableFlashWrites, _VekFeskDisableFlashWrite),
        SLOT_IS(GetAdapterStatistics, _VekFeskGetAdapterStatistics),
        SLOT_IS(ClearAdapterStatistics, _VekFeskClearAdapterStatistics),
        SLOT_IS(UpdateTxRxStatistics, _VekFeskUpdateTxRxStatistics),
        SLOT_IS(GetHwStatFailures, _VekFeskGetHwStatFailures),
        SLOT_IS(GetMediaType, _VekFeskGetMediaType),
        SLOT_IS(GetRxControlStructure, _VekFeskGetRxControlStructure),
        SLOT_IS(GetTxControlStructure, _VekFeskGetTxControlStructure),
        SLOT_IS(GetTxResourceAllocationAmount, _VekFeskGetTxResourceAllocationAmount),
        SLOT_IS(GetRxResourceAllocationAmount, _VekFeskGetRxResourceAllocationAmount),
        SLOT_IS(LoadPackets, _VekFeskLoadPackets),
        SLOT_IS(TransmitPackets, _VekFeskTransmitPackets),
        SLOT_IS(InitAdapterFunctions, _VekFeskInitAdapterFunctions),
        SLOT_IS(GetConfigurationByteMap, _VekFeskGetConfigurationByteMap),
        SLOT_IS(SetConfigurationByteMap, _VekFeskSetConfigurationByteMap),
        SLOT_IS(GetAdapterFamily, _VekFeskGetAdapterFamily),
        SLOT_IS(GetRxControlStructureForQueue, nullptr),
        SLOT_IS(GetTxControlStructureForQueue, nullptr),
        SLOT_IS(GetFirmwareVersion, nullptr),
    };
}

// The register accessors: the I/O ports with flag 0x4, else the mapped set.
SlotList Expected(uint32_t flags) {
    // Each call builds a fresh list: the 75 rows that hold for all flags, then the six accessor
    // rows picked by the flags. Only the kPorts bit is looked at here, so a new flag that changes
    // a slot needs its own choice in this function.
    SlotList slots = CommonSlots();
    // Both lists name the same six slots in the same order. That keeps the size of the result at
    // 75 + 6 = 81 for any flags, which is why the counts need checking for one flag value only.
    const SlotList ports = {
        SLOT_IS(ReadMacRegister32, _VekFeskReadMacRegisterIo32),
        SLOT_IS(ReadMacRegister16, _VekFeskReadMacRegisterIo16),
        SLOT_IS(ReadMacRegister8, _VekFeskReadMacRegisterIo8),
        SLOT_IS(WriteMacRegister32, _VekFeskWriteMacRegisterIo32),
        SLOT_IS(WriteMacRegister16, _VekFeskWriteMacRegisterIo16),
        SLOT_IS(WriteMacRegister8, _VekFeskWriteMacRegisterIo8),
    };
    const SlotList mapped = {
        SLOT_IS(ReadMacRegister32, _VekFeskReadMacRegister32),
        SLOT_IS(ReadMacRegister16, _VekFeskReadMacRegister16),
        SLOT_IS(ReadMacRegister8, _VekFeskReadMacRegister8),
        SLOT_IS(WriteMacRegister32, _VekFeskWriteMacRegister32),
        SLOT_IS(WriteMacRegister16, _VekFeskWriteMacRegister16),
        SLOT_IS(WriteMacRegister8, _VekFeskWriteMacRegister8),
    };
    // Both operands are const lists, so the reference binds to one of them without a copy, and the
    // rows are copied into the result before the locals go. For example, 0x20000004 & 0x4 is 4 and
    // picks the ports, while 0x20000001 & 0x4 is 0 and picks the mapped set.
    const SlotList& registers = (flags & kPorts) != 0 ? ports : mapped;
    slots.insert(slots.end(), registers.begin(), registers.end());
    return slots;
}

// Every init flag the family reads, and the flag SetIoMode's mode 2 sets.
constexpr uint32_t kFlagBits[] = {0x1, 0x4, 0x8000000, 0x20000000, 0x40000000, 0x80000000};

// Ties the expected list to the adapter the fixture holds. Both tests go through Holds, so a fill
// by the filler, by opening or by SetIoMode is judged by the same rows.
class FastEthernetSlots : public FastEthernetTest {
protected:
    // Needs an open adapter in handle_. The flags are those the table should have been filled for,
    // which after SetIoMode are not the ones the adapter was opened with.
    testing::AssertionResult Holds(uint32_t flags) {
        return AdapterHolds(handle_, Expected(flags));
    }
};

// The filler is called directly on an open adapter's table. The six bits of kFlagBits make 2^6 =
// 64 combinations, and the first lambda names, for each one, the flags of the earlier fill whose
// leftovers must be overwritten.
TEST_F(FastEthernetSlots, EveryFlagCombinationFillsTheWholeTable) {
    // These two checks guard the list itself: a row dropped from it would otherwise just go
    // uncompared. Filled rows are 72 + 6 = 78, and the three cleared ones bring the size to 81.
    ASSERT_EQ(FilledCount(Expected(0)), 78u);
    ASSERT_EQ(Expected(0).size(), 81u);
    Boot(FastEthernetLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    // Filled again over what the first fill left, with the other path.
    ASSERT_NO_FATAL_FAILURE(FillEveryCombination(
        handle_, _VekFeskInitAdapterFunctions, kFlagBits, [](uint32_t flags) { return flags ^ kPorts; },
        [&](uint32_t flags) { return Holds(flags); }, handle_->InitFlags));
    // The filler is named directly because a null handle has no table to reach it through. It must
    // refuse with a status before it writes any slot.
    EXPECT_EQ(_VekFeskInitAdapterFunctions(nullptr, 0), VEK_INVALID_ADAPTER_HANDLE);
}

// Opening fills the table once, SetIoMode again for its mode: 1 the ports,
// 2 (flag 0x1) and any other mode the mapped set.
TEST_F(FastEthernetSlots, OpeningAndSetIoModeLeaveTheTableOfTheirFlags) {
    // One machine serves all five openings below, so each pass has to give its adapter back before
    // the next one opens the same function.
    Boot(FastEthernetLine(3));
    const uint32_t opens[] = {kOpenEeprom, kOpenEeprom | kPorts, kOpenFlash | kPorts, kOpenRings, kOpenRings | kPorts};
    for (const uint32_t flags : opens) {
        ASSERT_EQ(Open(3, flags), VEK_SUCCESS) << std::hex << flags;
        // This has to come before the walk over the modes: SetIoMode fills the table again, and
        // from then on it no longer shows what opening alone left.
        EXPECT_TRUE(Holds(flags)) << "opened with 0x" << std::hex << flags;
        // The walk hands the lambda the flags that the current mode should amount to, so the
        // comparison follows the mode and not the flags of the opening.
        ASSERT_NO_FATAL_FAILURE(WalkSetIoModes(handle_, kPorts, flags, [&](uint32_t as) { return Holds(as); }));
        // The handle is cleared along with the release, so that neither the next pass nor the
        // fixture is left holding an adapter that is gone.
        VekReleaseAdapter(handle_);
        handle_ = nullptr;
    }
}

}  // namespace slot_filler_cases
}  // namespace fastethernet_test
