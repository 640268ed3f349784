// The first 10-gigabit slot filler: the whole public and private table for
// every combination of the init flags it is given, on a cleared table and
// over a table an earlier fill left, and as opening and SetIoMode leave it.
#include "first10g_fixture.h"
#include "slot_table.h"
#include "vek_flash.h"

namespace first10g_test {
namespace slot_filler_cases {

using testing_support::AdapterHolds;
using testing_support::CombinedFlags;
using testing_support::FilledCount;
using testing_support::FillEveryCombination;
using testing_support::SlotList;
using testing_support::WalkSetIoModes;

// Checks that the family's filler puts the right function, or null, in the adapter's slots for the
// init flags it is given. CommonSlots lists what does not depend on the flags, and Expected adds
// the two 32-bit register slots, which depend on this flag alone. Holds compares that list with
// the open adapter. The first test calls the filler directly with combinations of the flags, and
// the second looks at the table that opening and SetIoMode leave behind.
constexpr uint32_t kWindow = 0x4;

// What the family puts in its slots whatever the flags: 76 filled, 10 cleared.
SlotList CommonSlots() {
    // A nullptr entry is a real expectation: the filler has to clear that slot, or a pointer from
    // an earlier fill would stay callable. Not every function is the family's own, as several
    // flash, PHY and EEPROM slots take generic ones. Adding or dropping an entry also changes the
    // counts checked in the first test.
    return {
        SLOT_IS(InitializeAdapter, _VekBrelInitializeAdapter),
        SLOT_IS(ReleaseAdapter, _VekBrelReleaseAdapter),
        SLOT_IS(StartAdapter, _VekBrelStartAdapter),
        SLOT_IS(StopAdapter, _VekBrelStopAdapter),
        SLOT_IS(ResetAdapter, _VekBrelResetAdapter),
        SLOT_IS(SetIoMode, _VekBrelSetIoMode),
        SLOT_IS(ToggleAdapterLed, _VekBrelToggleAdapterLed),
        SLOT_IS(GetAdapterFamily, _VekBrelGetAdapterFamily),
        SLOT_IS(GetRegisterSetAddress, _VekBrelGetRegisterSetAddress),
        SLOT_IS(GetRegisterSetIoAddress, _VekBrelGetRegisterSetIoAddress),
        SLOT_IS(SetStoreBadPacket, _VekBrelSetStoreBadPacket),
        SLOT_IS(ReadMacRegister16, nullptr),
        SLOT_IS(ReadMacRegister8, nullptr),
        SLOT_IS(WriteMacRegister16, nullptr),
        SLOT_IS(WriteMacRegister8, nullptr),
        SLOT_IS(GetPhyAddress, _VekBrelGetPhyAddress),
        SLOT_IS(GetPhyId, _VekBrelGetPhyId),
        SLOT_IS(ReadPhyRegister16, _VekBrelReadPhyRegister16),
        SLOT_IS(WritePhyRegister16, _VekBrelWritePhyRegister16),
        SLOT_IS(SetPhyDevice, _VekBrelSetPhyDevice),
        SLOT_IS(ReadPhyRegister16Ex, _VekGenericReadPhyRegister16Ex),
        SLOT_IS(WritePhyRegister16Ex, _VekGenericWritePhyRegister16Ex),
        SLOT_IS(AllocateTransmitResources, _VekBrelAllocateTransmitResources),
        SLOT_IS(AllocateReceiveResources, _VekBrelAllocateReceiveResources),
        SLOT_IS(FreeTransmitResources, _VekBrelFreeTransmitResources),
        SLOT_IS(FreeReceiveResources, _VekBrelFreeReceiveResources),
        SLOT_IS(SetTransmitUnit, _VekBrelSetTransmitUnit),
        SLOT_IS(SetReceiveUnit, _VekBrelSetReceiveUnit),
        SLOT_IS(SetInterrupts, _VekBrelSetInterrupts),
        SLOT_IS(TransmitDataOnQueue, _VekBrelTransmitDataOnQueue),
        SLOT_IS(TransmitDataOnQueueAndConfirm, _VekBrelTransmitDataOnQueueAndConfirm),
        SLOT_IS(TransmitDescriptorOnQueue, _VekBrelTransmitDescriptorOnQueue),
        SLOT_IS(TransmitDataAndDescriptorOnQueue, _VekBrelTransmitDataAndDescriptorOnQueue),
        SLOT_IS(ReceiveDataOnQueue, _VekBrelReceiveDataOnQueue),
        SLOT_IS(ReceiveDataAndDescriptorOnQueue, _VekBrelReceiveDataAndDescriptorOnQueue),
        SLOT_IS(GetTransmitResourceCountOnQueue, _VekBrelGetTransmitResourceCountOnQueue),
        SLOT_IS(GetReceiveResourceCountOnQueue, _VekBrelGetReceiveResourceCountOnQueue),
        SLOT_IS(GetTxResourceAllocationAmount, _VekBrelGetTxResourceAllocationAmount),
        SLOT_IS(GetRxResourceAllocationAmount, _VekBrelGetRxResourceAllocationAmount),
        SLOT_IS(GetRxControlStructure, _VekBrelGetRxControlStructure),
        SLOT_IS(GetTxControlStructure, _VekBrelGetTxControlStructure),
        SLOT_IS(LoadPackets, _VekBrelLoadPackets),
        SLOT_IS(TransmitPackets, _VekBrelTransmitPackets),
        SLOT_IS(ResetLink, _VekBrelResetLink),
        SLOT_IS(GetLinkState, _VekBrelGetLinkState),
        SLOT_IS(GetLinkSettings, _VekBrelGetLinkSettings),
        SLOT_IS(HasLinkChanged, _VekBrelHasLinkChanged),
        SLOT_IS(GetLinkCapabilities, _VekBrelGetLinkCapabilities),
        SLOT_IS(GetFlowControlPauseTime, _VekBrelGetFlowControlPauseTime),
        SLOT_IS(SetFlowControlPauseTime, _VekBrelSetFlowControlPauseTime),
        SLOT_IS(GetMediaType, _VekBrelGetMediaType),
        SLOT_IS(ReadAdapterMacAddress, _VekBrelReadAdapterMacAddress),
        SLOT_IS(GetEepromSize, _VekBrelGetEepromSize),
        SLOT_IS(ReadEeprom16, _VekBrelReadEeprom16),
        SLOT_IS(WriteEeprom16, _VekBrelWriteEeprom16),
        SLOT_IS(UpdateEepromChecksum, _VekBrelUpdateEepromChecksum),
        SLOT_IS(CalculateEepromChecksum, _VekBrelCalculateEepromChecksum),
        SLOT_IS(WriteEepromImage, _VekBrelWriteEepromImage),
        SLOT_IS(WriteEepromImageToBuffer, _VekGenericWriteEepromImageToBuffer),
        SLOT_IS(GetFlashAddress, _VekBrelGetFlashAddress),
        SLOT_IS(EnableFlashWrites, _VekBrelEnableFlashWrites),
        SLOT_IS(DisableFlashWrites, _VekBrelDisableFlashWrites),
        SLOT_IS(GetFlashSize, nullptr),
        SLOT_IS(GetFlashChipId, nullptr),
        SLOT_IS(GetFlashChipIdString, nullptr),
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
        SLOT_IS(Reserved226, nullptr),
        SLOT_IS(GetAdapterStatistics, _VekBrelGetAdapterStatistics),
        SLOT_IS(ClearAdapterStatistics, _VekBrelClearAdapterStatistics),
        SLOT_IS(UpdateTxRxStatistics, _VekBrelUpdateTxRxStatistics),
        SLOT_IS(GetHwStatFailures, _VekBrelGetHwStatFailures),
        SLOT_IS(GetFifoSize, _VekBrelGetFifoSize),
        SLOT_IS(ReadFifo32, _VekBrelReadFifo32),
        SLOT_IS(GetFifoRange, _VekBrelGetFifoRange),
        SLOT_IS(GetRxControlStructureForQueue, nullptr),
        SLOT_IS(GetTxControlStructureForQueue, nullptr),
        SLOT_IS(InitAdapterFunctions, _VekBrelInitAdapterFunctions),
    };
}

// The 32-bit register slots: the I/O window with flag 0x4, else the mapped set.
SlotList Expected(uint32_t flags) {
    // The list is built anew on each call, so the entries pushed below do not pile up from one
    // flag value to the next.
    SlotList slots = CommonSlots();
    // Only this bit is tested, so 0x5 expects the I/O window functions and 0x1 the mapped ones,
    // whatever else is set.
    if ((flags & kWindow) != 0) {
        slots.push_back(SLOT_IS(ReadMacRegister32, _VekBrelReadMacRegisterIo32));
        slots.push_back(SLOT_IS(WriteMacRegister32, _VekBrelWriteMacRegisterIo32));
    } else {
        slots.push_back(SLOT_IS(ReadMacRegister32, _VekBrelReadMacRegister32));
        slots.push_back(SLOT_IS(WriteMacRegister32, _VekBrelWriteMacRegister32));
    }
    return slots;
}

// Every init flag the family reads, and the flag SetIoMode's mode 2 sets.
constexpr uint32_t kFlagBits[] = {0x1, 0x4, 0x8000000, 0x20000000, 0x40000000, 0x80000000};

// Extends the family's fixture with the table check, so that the tests and the callbacks they hand
// to the shared helpers use the same comparison.
class First10gSlots : public First10gTest {
protected:
    // The check reads the fixture's current handle at the time of the call, so an adapter has to
    // be open. Returning an assertion result instead of a plain bool lets a failure carry its own
    // explanation.
    testing::AssertionResult Holds(uint32_t flags) {
        return AdapterHolds(handle_, Expected(flags));
    }
};

TEST_F(First10gSlots, EveryFlagCombinationFillsTheWholeTable) {
    // These counts guard the expected list itself: 76 filled slots plus the 2 register slots make
    // 78, and with the 10 cleared ones 88. An entry lost from the list would otherwise just go
    // unchecked.
    ASSERT_EQ(FilledCount(Expected(0)), 78u);
    ASSERT_EQ(Expected(0).size(), 88u);
    Boot(First10gLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    // The six flag bits give 64 combinations. The first callback flips the window bit, for example
    // 0x1 to 0x5, so a table filled with its result holds the other pair of register functions and
    // the next fill has to replace both. The macro is needed because a fatal failure inside a
    // helper ends only that helper, not the test.
    ASSERT_NO_FATAL_FAILURE(FillEveryCombination(
        handle_, _VekBrelInitAdapterFunctions, kFlagBits, [](uint32_t flags) { return flags ^ kWindow; },
        [&](uint32_t flags) { return Holds(flags); }, handle_->InitFlags));
    // A null handle has to be refused with a status, not written through.
    EXPECT_EQ(_VekBrelInitAdapterFunctions(nullptr, 0), VEK_INVALID_ADAPTER_HANDLE);
}

TEST_F(First10gSlots, OpeningAndSetIoModeLeaveTheTableOfTheirFlags) {
    Boot(First10gLine(3));
    // The open modes are tried both with and without the window flag, since the table has to
    // follow the flags of the open and not a fixed default.
    const uint32_t opens[] = {kOpenEeprom, kOpenEeprom | kWindow, kOpenFlash | kWindow, kOpenFull | kOpenEeprom,
                              kOpenFull | kWindow};
    for (const uint32_t flags : opens) {
        // The flags are printed in hexadecimal to name the failing case. A failed open ends the
        // test, because the checks below need a handle.
        ASSERT_EQ(Open(3, flags), VEK_SUCCESS) << std::hex << flags;
        // The table is checked before any SetIoMode call, so a wrong fill during opening is not
        // hidden by a later one.
        EXPECT_TRUE(Holds(flags)) << "opened with 0x" << std::hex << flags;
        // The walk passes the callback the flags that should hold after a mode change, and the
        // expected table is worked out from those instead of the flags of the open.
        ASSERT_NO_FATAL_FAILURE(WalkSetIoModes(handle_, kWindow, flags, [&](uint32_t as) { return Holds(as); }));
        // The same adapter is opened again in the next round, so it is released first.
        VekReleaseAdapter(handle_);
        // The released handle is cleared so that nothing in the fixture can go on using it.
        handle_ = nullptr;
    }
}

}  // namespace slot_filler_cases
}  // namespace first10g_test
