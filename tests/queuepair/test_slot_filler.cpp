// The queue-pair slot filler: the same whole public and private table for
// every init flag and either port, on a cleared table and over a table an
// earlier fill left, and as opening leaves it.
#include "queuepair_fixture.h"
#include "slot_table.h"
#include "vek_flash.h"

namespace queuepair_test {
namespace slot_filler_cases {

using testing_support::SlotList;

// The family's 65 slots; the blast slots stay empty.
SlotList Expected() {
    // Each entry pairs a slot with the one function it must hold. A few slots take a routine
    // without the family's prefix, such as _VekVerifyFlash and
    // _VekGetTransmitResourceCountOnQueue, and a few functions differ in name from their slot:
    // UpdateEepromChecksum holds the Sw variant, EraseFlashImage the one that erases the entire
    // image. A slot added to the filler needs a line here and a new count in the size check below.
    return {
        SLOT_IS(InitializeAdapter, _VekQuibInitializeAdapter),
        SLOT_IS(ReleaseAdapter, _VekQuibReleaseAdapter),
        SLOT_IS(StopAdapter, _VekQuibStopAdapter),
        SLOT_IS(ResetAdapter, _VekQuibResetAdapter),
        SLOT_IS(StartAdapter, _VekQuibStartAdapter),
        SLOT_IS(InitAdapterFunctions, _VekQuibInitAdapterFunctions),
        SLOT_IS(GetAdapterFamily, _VekQuibGetAdapterFamily),
        SLOT_IS(GetRegisterSetAddress, _VekQuibGetRegisterSetAddress),
        SLOT_IS(ReadMacRegister32, _VekQuibReadMacRegister32),
        SLOT_IS(WriteMacRegister32, _VekQuibWriteMacRegister32),
        SLOT_IS(ReadIndexedMacRegister32, _VekQuibReadIndexedMacRegister32),
        SLOT_IS(WriteIndexedMacRegister32, _VekQuibWriteIndexedMacRegister32),
        SLOT_IS(GetPhyAddress, _VekQuibGetPhyAddress),
        SLOT_IS(GetPhyId, _VekQuibGetPhyId),
        SLOT_IS(ReadPhyRegister16, _VekQuibReadPhyRegister16),
        SLOT_IS(ReadPhyRegister16Ex, _VekQuibReadPhyRegister16Ex),
        SLOT_IS(WritePhyRegister16, _VekQuibWritePhyRegister16),
        SLOT_IS(WritePhyRegister16Ex, _VekQuibWritePhyRegister16Ex),
        SLOT_IS(ResetLink, _VekQuibResetLink),
        SLOT_IS(GetLinkState, _VekQuibGetLinkState),
        SLOT_IS(GetLinkSettings, _VekQuibGetLinkSettings),
        SLOT_IS(GetLinkCapabilities, _VekQuibGetLinkCapabilities),
        SLOT_IS(HasLinkChanged, _VekQuibHasLinkChanged),
        SLOT_IS(GetAdapterStatistics, _VekQuibGetAdapterStatistics),
        SLOT_IS(ClearAdapterStatistics, _VekQuibClearAdapterStatistics),
        SLOT_IS(UpdateTxRxStatistics, _VekQuibUpdateTxRxStatistics),
        SLOT_IS(ReadAdapterMacAddress, _VekQuibReadAdapterMacAddress),
        SLOT_IS(WriteMacAddressToEeprom, _VekQuibWriteMacAddressToEeprom),
        SLOT_IS(GetEepromSize, _VekQuibGetEepromSize),
        SLOT_IS(ReadEeprom16, _VekQuibReadEeprom16),
        SLOT_IS(WriteEeprom16, _VekQuibWriteEeprom16),
        SLOT_IS(UpdateEepromChecksum, _VekQuibUpdateEepromSwChecksum),
        SLOT_IS(CalculateEepromChecksum, _VekQuibCalculateEepromSwChecksum),
        SLOT_IS(WriteEepromImage, _VekQuibWriteEepromImage),
        SLOT_IS(WriteEepromImageToBuffer, _VekQuibWriteEepromImageToBuffer),
        SLOT_IS(GetFlashSize, _VekQuibGetFlashSize),
        SLOT_IS(GetFlashChipId, _VekQuibGetFlashChipId),
        SLOT_IS(GetFlashChipIdString, _VekQuibGetFlashChipIdString),
        SLOT_IS(ReadFlash32, _VekQuibReadFlash32),
        SLOT_IS(ReadFlash16, _VekQuibReadFlash16),
        SLOT_IS(ReadFlash8, _VekQuibReadFlash8),
        SLOT_IS(ReadFlashImage, _VekQuibReadFlashImage),
        SLOT_IS(EraseFlashImage, _VekQuibEraseEntireFlashImage),
        SLOT_IS(WriteFlashImage, _VekQuibWriteFlashImage),
        SLOT_IS(VerifyFlash, _VekVerifyFlash),
        SLOT_IS(FlashWriteStatusRegister, _VekSerialFlashWriteStatusRegister),
        SLOT_IS(AllocateTransmitResources, _VekQuibAllocateTransmitResources),
        SLOT_IS(AllocateReceiveResources, _VekQuibAllocateReceiveResources),
        SLOT_IS(FreeTransmitResources, _VekQuibFreeTransmitResources),
        SLOT_IS(FreeReceiveResources, _VekQuibFreeReceiveResources),
        SLOT_IS(SetTransmitUnit, _VekQuibSetTransmitUnit),
        SLOT_IS(SetReceiveUnit, _VekQuibSetReceiveUnit),
        SLOT_IS(TransmitDataOnQueue, _VekQuibTransmitDataOnQueue),
        SLOT_IS(TransmitDataOnQueueAndConfirm, _VekQuibTransmitDataOnQueueAndConfirm),
        SLOT_IS(ReceiveDataOnQueue, _VekQuibReceiveDataOnQueue),
        SLOT_IS(GetTransmitResourceCountOnQueue, _VekGetTransmitResourceCountOnQueue),
        SLOT_IS(GetReceiveResourceCountOnQueue, _VekQuibGetReceiveResourceCountOnQueue),
        SLOT_IS(GetTransmitDescriptorCountOnQueue, _VekQuibGetTransmitDescriptorCountOnQueue),
        SLOT_IS(SetCurrentTxQueue, _VekQuibSetCurrentTxQueue),
        SLOT_IS(SetCurrentRxQueue, _VekQuibSetCurrentRxQueue),
        SLOT_IS(GetTxQueueCount, _VekQuibGetTxQueueCount),
        SLOT_IS(GetRxQueueCount, _VekQuibGetRxQueueCount),
        SLOT_IS(GetTxResourceAllocationAmount, _VekQuibGetTxResourceAllocationAmount),
        SLOT_IS(LoadPackets, _VekQuibLoadPackets),
        SLOT_IS(TransmitPackets, _VekQuibTransmitPackets),
    };
}

class QueuePairSlots : public QueuePairTest {
protected:
    // Returns an AssertionResult rather than a bool, so that a mismatch can carry its own message
    // to the EXPECT that uses it. The expected list is built anew on each call and compared with
    // whatever handle_ points to at that moment.
    testing::AssertionResult Holds() {
        return testing_support::AdapterHolds(handle_, Expected());
    }
};

// Every init flag the family reads, on either port.
constexpr uint32_t kFlagBits[] = {0x8000000, 0x20000000, 0x40000000, 0x80000000};

TEST_F(QueuePairSlots, EveryFlagCombinationOnEitherPortFillsTheSameTable) {
    // Guards the expectation itself: an entry dropped from or added to the list by mistake stops
    // the test here, before the table is compared with a list of the wrong length.
    ASSERT_EQ(Expected().size(), 65u);
    Boot(QueuePairLines(3, "", true));
    // Four flag bits make 16 combinations, and each port goes through them on an adapter of its
    // own. Port 1 is opened only after port 0 has been released, as handle_ holds one adapter at a
    // time.
    for (const uint8_t function : {uint8_t{0}, uint8_t{1}}) {
        ASSERT_EQ(OpenAt(Location(3, function), kOpenPhy), VEK_SUCCESS);
        // The filler fills slots only: the opening's flags stay.
        ASSERT_NO_FATAL_FAILURE(testing_support::FillEveryCombination(
            handle_, _VekQuibInitAdapterFunctions, kFlagBits, [](uint32_t flags) { return ~flags; },
            [&](uint32_t) { return Holds(); }, kOpenPhy, ", port " + std::to_string(function)));
        // Reached only when the fills raised no fatal failure, because ASSERT_NO_FATAL_FAILURE
        // leaves the test otherwise. The pointer is cleared along with the release so that it
        // never names a released adapter.
        VekReleaseAdapter(handle_);
        handle_ = nullptr;
    }
    // A null handle must be refused before the filler writes to the table, whatever the flags are.
    EXPECT_EQ(_VekQuibInitAdapterFunctions(nullptr, 0), VEK_INVALID_ADAPTER_HANDLE);
}

// Opening fills the table once, after the private block and before the
// blank-NVM probe, which clears the hardware flag of a blank adapter's
// flags and leaves the slots as they are.
TEST_F(QueuePairSlots, OpeningLeavesTheWholeTable) {
    // Two boards are described at once: the one on bus 3 has usable NVM, the one on bus 5 is
    // blank. That lets a single boot serve the rows that keep their flags and the row that loses
    // one.
    Boot(QueuePairLines(3, "", true) + QueuePairLines(5, "blank"), true);
    const struct {
        uint8_t bus;
        uint8_t function;
        uint32_t flags;
        // The flags expected in InitFlags after the opening. They equal the flags passed in except
        // in the blank row, where QUIB_FLAG_HARDWARE is taken out; the third row shows that a flag
        // the filler reads is kept as well.
        uint32_t kept;
    } opens[] = {
        {3, 0, kOpenPhy, kOpenPhy},
        {3, 1, kOpenAll, kOpenAll},
        {3, 0, kOpenHardware | 0x8000000, kOpenHardware | 0x8000000},
        {5, 0, kOpenHardware, kOpenHardware & ~QUIB_FLAG_HARDWARE},
    };
    // Bus 3, function 0 is opened in the first and again in the third row, so every pass has to
    // release its adapter before the next begins.
    for (const auto& open : opens) {
        ASSERT_EQ(OpenAt(Location(open.bus, open.function), open.flags), VEK_SUCCESS);
        // The casts to int matter: a uint8_t would be streamed as a character, and bus 3 would
        // print as an unreadable control code.
        EXPECT_TRUE(Holds()) << "bus " << int(open.bus) << " function " << int(open.function);
        EXPECT_EQ(handle_->InitFlags, open.kept);
        VekReleaseAdapter(handle_);
        handle_ = nullptr;
    }
}

}  // namespace slot_filler_cases
}  // namespace queuepair_test
