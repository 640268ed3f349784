// Wrappers that add behaviour of their own around a slot: queue checks and the
// current-queue forms, queue selection, packet loading, flash reads built from
// bytes, offload-mode bookkeeping, ownership and detection flags, MSI and
// MSI-X checks, and the accessors of adapter settings.
#include <cstring>
#include <vector>

#include "core_fixture.h"

namespace core_test {
namespace wrappers_cases {

// What the fake slots answer with and what they saw. The slots are plain functions without
// captures, so the tests steer and check them through this one record.
struct FamilyState {
    uint32_t tx_queues = 4;
    uint32_t current_tx_queue = 0;
    std::vector<uint32_t> queues;       // queue argument of each transmit or receive call
    std::vector<uint32_t> timeouts;     // timeout argument of each confirmed transmit
    VEK_STATUS answer = VEK_SUCCESS;
    // Raised just by the slots a test wants counted; other slots leave it alone.
    int calls = 0;
    uint8_t flash[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87};
    // No offset used here equals -1 after the cast to int, so by default no byte read fails.
    int failing_flash_byte = -1;
    uint32_t msix_size = 64;
    uint32_t phy_id = 0;
    uint32_t waiting = 0;
    // Starts as neither TRUE nor FALSE, so a slot that was not called can be told from one called
    // with FALSE.
    BOOLEAN crc_update = 2;
};
FamilyState g;

// Serves as both the acquire and the release slot, so g.calls is then the sum of the two.
VEK_STATUS Counted(VEK_ADAPTER_HANDLE) {
    ++g.calls;
    return g.answer;
}

// A family with four transmit and two receive queues. Its slots do no queue check of their own;
// they record the queue they were given, so a refused call shows as a missing entry in g.queues.
void FillQueues(VEK_ADAPTER_STRUCTURE* adapter) {
    VEK_ADAPTER_FUNCTIONS& f = adapter->Functions;
    f.GetTxQueueCount = [](VEK_ADAPTER_HANDLE) -> uint32_t { return g.tx_queues; };
    f.GetRxQueueCount = [](VEK_ADAPTER_HANDLE) -> uint32_t { return 2; };
    f.GetCurrentTxQueue = [](VEK_ADAPTER_HANDLE) -> uint32_t { return g.current_tx_queue; };
    f.TransmitDataOnQueue = [](VEK_ADAPTER_HANDLE, uint32_t queue, uint8_t*, uint32_t, uint32_t*) -> VEK_STATUS {
        g.queues.push_back(queue);
        return VEK_SUCCESS;
    };
    f.TransmitDataOnQueueAndConfirm = [](VEK_ADAPTER_HANDLE, uint32_t queue, uint8_t*, uint32_t, uint32_t timeout,
                                         uint32_t*) -> VEK_STATUS {
        g.queues.push_back(queue);
        g.timeouts.push_back(timeout);
        return VEK_SUCCESS;
    };
    f.TransmitDataAndDescOnQueueAndConfirm = [](VEK_ADAPTER_HANDLE, uint32_t queue, uint8_t*, uint32_t,
                                                uint32_t timeout, uint32_t*, void*) -> VEK_STATUS {
        g.queues.push_back(queue);
        g.timeouts.push_back(timeout);
        return VEK_SUCCESS;
    };
    // Writes to the same list as the transmit slots, so g.queues keeps the order of calls across
    // both directions.
    f.GetReceiveResourceCountOnQueue = [](VEK_ADAPTER_HANDLE, uint32_t queue, uint32_t* count) -> VEK_STATUS {
        g.queues.push_back(queue);
        *count = g.waiting;
        return VEK_SUCCESS;
    };
    // Succeeds even with nothing waiting, so a caller that loops until a receive fails would not
    // come to an end on this family.
    f.ReceiveDataOnQueue = [](VEK_ADAPTER_HANDLE, uint32_t queue, uint8_t*, uint32_t*, uint32_t*) -> VEK_STATUS {
        g.queues.push_back(queue);
        if (g.waiting > 0) --g.waiting;
        ++g.calls;
        return VEK_SUCCESS;
    };
    // The division rounds down and has no guard: 1000 / 300 would report 3 packets, and a packet
    // size of 0 would divide by zero. Both have to be refused before the slot is reached.
    f.LoadPackets = [](VEK_ADAPTER_HANDLE, uint32_t, uint8_t*, uint32_t buffer_size, uint32_t packet_size,
                       uint32_t* count) -> VEK_STATUS {
        *count = buffer_size / packet_size;
        return VEK_SUCCESS;
    };
    // Leaves the output pointer untouched and stores the limit in the adapter, which is where a
    // caller has to pick it up.
    f.CalculateMaxPacketSize = [](VEK_ADAPTER_HANDLE handle, uint32_t*) -> VEK_STATUS {
        handle->MaximumPacketSize = 1514;
        return VEK_SUCCESS;
    };
}

// Opens one adapter per test on a fake family whose slots the test chooses, then compares the
// wrapper's answer with what g recorded.
class Wrappers : public CoreTest {
protected:
    // The family's record starts as a new process has it.
    void SetUp() override {
        g = FamilyState();
        CoreTest::SetUp();
    }
    // The fill function may be null for a test that needs no slots. The 3 becomes the adapter's
    // bus number, which the location and configuration tests rely on.
    VEK_ADAPTER_HANDLE Open(void (*fill)(VEK_ADAPTER_STRUCTURE*)) {
        FakeFamily& family = InstallFakeFamily(0);
        family.fill = fill;
        return OpenClaimed(family, 3);
    }
    uint8_t packet_[64] = {};
    uint32_t status_ = 0;
};

// With four transmit queues 3 passes and 4 does not; with two receive queues 1 passes and 2 does
// not. The refusals differ in status: the single transmit reports an invalid handle, the others an
// invalid parameter.
TEST_F(Wrappers, AQueueEqualToTheCountIsRefusedAndOneBelowItAccepted) {
    VEK_ADAPTER_HANDLE handle = Open(FillQueues);
    EXPECT_EQ(VekTransmitDataOnQueue(handle, 3, packet_, 60, &status_), VEK_SUCCESS);
    EXPECT_EQ(VekTransmitDataOnQueue(handle, 4, packet_, 60, &status_), VEK_INVALID_ADAPTER_HANDLE);
    // The highest value catches a check written as queue + 1 > count, where the sum would wrap to
    // 0 and let the queue through.
    EXPECT_EQ(VekTransmitDataOnQueue(handle, 0xFFFFFFFFu, packet_, 60, &status_), VEK_INVALID_ADAPTER_HANDLE);
    uint32_t count = 0;
    EXPECT_EQ(VekGetReceiveResourceCountOnQueue(handle, 1, &count), VEK_SUCCESS);
    EXPECT_EQ(VekGetReceiveResourceCountOnQueue(handle, 2, &count), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetReceiveResourceCountOnQueue(handle, 1, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekTransmitPackets(handle, 4, nullptr, 0, 0, &count), VEK_INVALID_PARAMETER);
    // Just the two accepted calls reached the family; the refused ones left no entry.
    EXPECT_EQ(g.queues, (std::vector<uint32_t>{3, 1}));
}

TEST_F(Wrappers, CurrentQueueFormsUseTheFamilysCurrentQueueUnchecked) {
    VEK_ADAPTER_HANDLE handle = Open(FillQueues);
    // Beyond the family's four queues, yet it goes through: these forms trust the family's own
    // answer and skip the range check.
    g.current_tx_queue = 9;
    EXPECT_EQ(VekTransmitData(handle, packet_, 60, &status_), VEK_SUCCESS);
    EXPECT_EQ(VekTransmitDataAndConfirm(handle, packet_, 60, 0, &status_), VEK_SUCCESS);
    EXPECT_EQ(g.queues, (std::vector<uint32_t>{9, 9}));
    // One entry for two transmits, since the plain form has no timeout. The 0 passed to the
    // confirmed form arrived as 500.
    EXPECT_EQ(g.timeouts, std::vector<uint32_t>{500});
}

TEST_F(Wrappers, ConfirmedTransmitsWaitFiveHundredMillisecondsForATimeoutOfZero) {
    VEK_ADAPTER_HANDLE handle = Open(FillQueues);
    EXPECT_EQ(VekTransmitDataOnQueueAndConfirm(handle, 1, packet_, 60, 0, &status_), VEK_SUCCESS);
    EXPECT_EQ(VekTransmitDataOnQueueAndConfirm(handle, 1, packet_, 60, 7, &status_), VEK_SUCCESS);
    // The packet doubles as the descriptor argument; the fake slot ignores it, and the timeout is
    // what is checked.
    EXPECT_EQ(VekTransmitDataAndDescOnQueueAndConfirm(handle, 1, packet_, 60, 0, &status_, packet_), VEK_SUCCESS);
    EXPECT_EQ(g.timeouts, (std::vector<uint32_t>{500, 7, 500}));
}

// Queue 0 counts as selected already when a family cannot select queues, whether its slot is
// absent (transmit) or answers not implemented (receive). A higher queue still gets not
// implemented.
TEST_F(Wrappers, QueueZeroIsAlwaysSelectableWhenTheFamilyHasNoQueueSelection) {
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.SetCurrentRxQueue = [](VEK_ADAPTER_HANDLE, uint32_t) -> VEK_STATUS { return g.answer; };
        adapter->Functions.GetTxControlStructure = [](VEK_ADAPTER_HANDLE, void* record) -> VEK_STATUS {
            // Fills exactly the four bytes of the caller's uint32_t record.
            std::memset(record, 0xAB, 4);
            return VEK_SUCCESS;
        };
    });
    EXPECT_EQ(VekSetCurrentTxQueue(handle, 0), VEK_SUCCESS);
    EXPECT_EQ(VekSetCurrentTxQueue(handle, 1), VEK_NOT_IMPLEMENTED);

    g.answer = VEK_NOT_IMPLEMENTED;  // a family that has the slot but no queue selection
    EXPECT_EQ(VekSetCurrentRxQueue(handle, 0), VEK_SUCCESS);
    EXPECT_EQ(VekSetCurrentRxQueue(handle, 1), VEK_NOT_IMPLEMENTED);
    // An error other than not implemented is a real failure and is passed on, even for queue 0.
    g.answer = VEK_TIMEOUT;
    EXPECT_EQ(VekSetCurrentRxQueue(handle, 0), VEK_TIMEOUT);

    uint32_t record = 0;
    // The family has just the slot without a queue argument; it can stand in for queue 0 but not
    // for queue 1.
    EXPECT_EQ(VekGetTxControlStructureForQueue(handle, 0, &record), VEK_SUCCESS);
    EXPECT_EQ(record, 0xABABABABu);
    EXPECT_EQ(VekGetTxControlStructureForQueue(handle, 1, &record), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(VekGetTxControlStructureForQueue(handle, 0, nullptr), VEK_INVALID_PARAMETER);
}

// Each refused row would either upset the slot's division or give it a bad buffer, queue or size,
// so the wrapper has to stop it first.
TEST_F(Wrappers, LoadPacketsTakesOnlyWholeMultiplesOfThePacketSize) {
    VEK_ADAPTER_HANDLE handle = Open(FillQueues);
    uint8_t buffer[2048] = {};
    struct Case {
        uint32_t queue;
        uint8_t* buffer;
        uint32_t buffer_size, packet_size;
        VEK_STATUS expected;
        uint32_t loaded;
    };
    // 900 / 300 loads 3 and 1514 / 1514 loads 1. The refused rows are a remainder of 100, a packet
    // one byte above the 1514 limit, a buffer smaller than one packet, zero sizes, no buffer, and
    // queue 4 of 4.
    const Case cases[] = {
        {0, buffer, 900, 300, VEK_SUCCESS, 3},       {0, buffer, 1000, 300, VEK_INVALID_PARAMETER, 0},
        {0, buffer, 1514, 1514, VEK_SUCCESS, 1},     {0, buffer, 1515, 1515, VEK_INVALID_PARAMETER, 0},
        {0, buffer, 200, 300, VEK_INVALID_PARAMETER, 0}, {0, buffer, 0, 0, VEK_INVALID_PARAMETER, 0},
        {0, nullptr, 900, 300, VEK_INVALID_PARAMETER, 0}, {4, buffer, 900, 300, VEK_INVALID_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buffer_size << "/" << c.packet_size);
        uint32_t loaded = 0;
        EXPECT_EQ(VekLoadPackets(handle, c.queue, c.buffer, c.buffer_size, c.packet_size, &loaded), c.expected);
        EXPECT_EQ(loaded, c.loaded);
    }
    EXPECT_EQ(VekLoadPackets(handle, 0, buffer, 900, 300, nullptr), VEK_INVALID_PARAMETER);

    uint32_t max_size = 0;
    // With the slot gone the wrapper falls back on the limit stored in the adapter. The new value
    // 9018 shows that the field is read and not the 1514 left by the loads above.
    handle->Functions.CalculateMaxPacketSize = nullptr;
    handle->MaximumPacketSize = 9018;
    EXPECT_EQ(VekGetMaxPacketSize(handle, &max_size), VEK_SUCCESS);
    EXPECT_EQ(max_size, 9018u);
}

// The count is taken once at the start and bounds the loop: 3 waiting gives 3 receives, so traffic
// that keeps arriving cannot hold the flush up forever.
TEST_F(Wrappers, FlushReceivesAtMostWhatWasWaitingAtTheStart) {
    VEK_ADAPTER_HANDLE handle = Open(FillQueues);
    g.waiting = 3;
    VekFlushReceiveQueue(handle, 1);
    EXPECT_EQ(g.calls, 3);
    EXPECT_EQ(g.waiting, 0u);
}

// The wide slots return a status and leave the value alone, so a value seen after a successful
// wide read was put together from ReadFlash8.
void FillFlash(VEK_ADAPTER_STRUCTURE* adapter) {
    adapter->Functions.ReadFlash8 = [](VEK_ADAPTER_HANDLE, uint32_t offset, uint8_t* value) -> VEK_STATUS {
        if (static_cast<int>(offset) == g.failing_flash_byte) return VEK_FLASH_BUSY;
        *value = g.flash[offset];
        return VEK_SUCCESS;
    };
    adapter->Functions.ReadFlash16 = [](VEK_ADAPTER_HANDLE, uint32_t, uint16_t*) -> VEK_STATUS { return g.answer; };
    adapter->Functions.ReadFlash32 = [](VEK_ADAPTER_HANDLE, uint32_t, uint32_t*) -> VEK_STATUS { return g.answer; };
}

TEST_F(Wrappers, WideFlashReadsAreBuiltFromBytesWhenTheFamilyCannotReachTheOffset) {
    VEK_ADAPTER_HANDLE handle = Open(FillFlash);
    g.answer = VEK_FLASH_INDEX_OUT_OF_RANGE;
    uint32_t value32 = 0;
    uint16_t value16 = 0;
    EXPECT_EQ(VekReadFlash32(handle, 2, &value32), VEK_SUCCESS);
    // Bytes 2 to 5 are 0x32, 0x43, 0x54 and 0x65; the lowest offset becomes the lowest byte.
    EXPECT_EQ(value32, 0x65544332u);
    EXPECT_EQ(VekReadFlash16(handle, 5, &value16), VEK_SUCCESS);
    // Bytes 5 and 6 are 0x65 and 0x76, an odd offset that needs no alignment.
    EXPECT_EQ(value16, 0x7665u);

    g.failing_flash_byte = 4;  // the third byte of a read from offset 2
    value32 = 0x11111111u;
    EXPECT_EQ(VekReadFlash32(handle, 2, &value32), VEK_FLASH_BUSY);
    // Two bytes had been read before the failure, yet the caller's value is unchanged: a partial
    // result is not handed out.
    EXPECT_EQ(value32, 0x11111111u);

    // The fallback to bytes belongs to the out-of-range answer alone. Byte 0 could be read here,
    // but the timeout is returned and the value stays as it was.
    g.answer = VEK_TIMEOUT;  // any other answer of the family stands
    EXPECT_EQ(VekReadFlash32(handle, 0, &value32), VEK_TIMEOUT);
    EXPECT_EQ(value32, 0x11111111u);
    EXPECT_EQ(VekReadFlash32(handle, 0, nullptr), VEK_INVALID_PARAMETER);
}

// Follows the stored mode through success, repetition, refusal and failure. A mode that fails at
// the family is not kept, and neither is the one before it.
TEST_F(Wrappers, OffloadModeIsKeptOnlyWhenTheFamilyAcceptedIt) {
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        // Bits 0 to 2 and bit 20 are supported, so 0x3 and 0x4 pass the capability check and 0x8
        // does not.
        adapter->OffloadCapabilities = 0x100007;
        adapter->Functions.SetOffloadMode = [](VEK_ADAPTER_HANDLE, uint32_t) -> VEK_STATUS {
            ++g.calls;
            return g.answer;
        };
        adapter->Functions.SetHwDcbArbiterConfiguration = [](VEK_ADAPTER_HANDLE, BOOLEAN, void*) -> VEK_STATUS {
            return VEK_SUCCESS;
        };
    });
    EXPECT_EQ(VekSetOffloadMode(handle, 0x3), VEK_SUCCESS);
    EXPECT_EQ(VekGetOffloadMode(handle), 0x3u);
    EXPECT_TRUE(VekIsOffloadModeEnabled(handle, 0x1));
    EXPECT_EQ(VekSetOffloadMode(handle, 0x3), VEK_SUCCESS);
    EXPECT_EQ(g.calls, 1) << "the mode already current is not asked for again";
    EXPECT_EQ(VekSetOffloadMode(handle, 0x8), VEK_INVALID_PARAMETER);
    EXPECT_FALSE(VekIsOffloadModeSupported(handle, 0x8));

    g.answer = VEK_TIMEOUT;
    EXPECT_EQ(VekSetOffloadMode(handle, 0x4), VEK_TIMEOUT);
    // The mode was 0x3 before the failed call and is now 0, neither the old mode nor the requested
    // 0x4. A caller has to set the mode again after a failure.
    EXPECT_EQ(VekGetOffloadMode(handle), 0u);

    g.answer = VEK_SUCCESS;
    uint8_t configuration[16] = {};
    // Enabling the arbiter adds bit 20 to the stored mode, and disabling it takes the bit out
    // again.
    EXPECT_EQ(VekSetHwDcbArbiterConfiguration(handle, TRUE, configuration), VEK_SUCCESS);
    EXPECT_EQ(VekGetOffloadMode(handle), 0x100000u);
    EXPECT_EQ(VekSetHwDcbArbiterConfiguration(handle, FALSE, configuration), VEK_SUCCESS);
    EXPECT_EQ(VekGetOffloadMode(handle), 0u);

    handle->Functions.SetOffloadMode = nullptr;
    EXPECT_EQ(VekSetOffloadMode(handle, 0x1), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(VekGetOffloadMode(handle), 0u);
}

// The flag in the adapter decides whether the family is asked. Acquiring twice costs one call, and
// one release undoes both, as the flag does not count.
TEST_F(Wrappers, PhyInterfaceOwnershipAsksTheFamilyOnlyWhenTheFlagChanges) {
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.AcquirePhyInterfaceOwnership = Counted;
        adapter->Functions.ReleasePhyInterfaceOwnership = Counted;
    });
    // A newly opened adapter owns nothing, so this release succeeds without a call to the family.
    EXPECT_EQ(VekReleasePhyInterfaceOwnership(handle), VEK_SUCCESS);
    EXPECT_EQ(g.calls, 0);
    EXPECT_EQ(VekAcquirePhyInterfaceOwnership(handle), VEK_SUCCESS);
    EXPECT_EQ(VekAcquirePhyInterfaceOwnership(handle), VEK_SUCCESS);
    EXPECT_EQ(g.calls, 1);
    g.answer = VEK_TIMEOUT;
    EXPECT_EQ(VekReleasePhyInterfaceOwnership(handle), VEK_TIMEOUT);
    // The flag is cleared after the family agreed, so a later release still reaches the family.
    EXPECT_TRUE(handle->PhyInterfaceOwned) << "a failed release keeps the ownership";
}

TEST_F(Wrappers, PhyNvmIsDetectedOnceAndItsSizeComesFromTheDescription) {
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.DetectPhyEeprom = [](VEK_ADAPTER_HANDLE h, VEK_PHY_EEPROM_INFO*) -> VEK_STATUS {
            ++g.calls;
            // Fills the description inside the adapter, not the one passed in, so the wrapper has
            // to copy it out to its caller.
            h->PhyEepromInfo = {0x5A, 0x200, TRUE};
            return VEK_SUCCESS;
        };
    });
    uint32_t size = 0;
    // Asking for the size runs the detection. The explicit detection that follows is served from
    // the stored description, which is why the call count stays at 1.
    EXPECT_EQ(VekGetPhyEepromSize(handle, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x200u);
    VEK_PHY_EEPROM_INFO description = {};
    EXPECT_EQ(VekDetectPhyEeprom(handle, &description), VEK_SUCCESS);
    EXPECT_EQ(description.FamilyWord, 0x5Au);
    EXPECT_EQ(g.calls, 1);

    // There is no slot for detecting a flash. The 0x200 of the earlier call is overwritten with 0,
    // so a caller that ignores the status does not use a stale size.
    EXPECT_EQ(VekGetPhyFlashSize(handle, &size), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(size, 0u);
}

// The family gives its table size in bytes while the wrapper takes a word index: 64 bytes hold
// words 0 to 15, since 15 * 4 + 4 = 64.
TEST_F(Wrappers, MsixTableAccessIsCheckedAgainstTheFamilysTableSize) {
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.GetMsixMemorySize = [](VEK_ADAPTER_HANDLE) -> uint32_t { return g.msix_size; };
        adapter->Functions.WriteMsixMemory32 = [](VEK_ADAPTER_HANDLE, uint32_t, uint32_t) -> VEK_STATUS {
            ++g.calls;
            return VEK_SUCCESS;
        };
    });
    uint32_t value = 0;
    EXPECT_EQ(VekWriteMsixMemory32(handle, 15, 1), VEK_SUCCESS);
    EXPECT_EQ(VekWriteMsixMemory32(handle, 16, 1), VEK_INVALID_PARAMETER);
    // The null pointer is reported ahead of the missing read slot, which the next call shows by
    // its different status.
    EXPECT_EQ(VekReadMsixMemory32(handle, 0, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekReadMsixMemory32(handle, 0, &value), VEK_NOT_IMPLEMENTED);
    // A size of 0 means the family has no table, so even word 0 is answered with not implemented
    // and not with a bad index.
    g.msix_size = 0;
    EXPECT_EQ(VekWriteMsixMemory32(handle, 0, 1), VEK_NOT_IMPLEMENTED);
    // Four times this index is 2 to the power 32, which is 0 in 32-bit arithmetic; it must not
    // pass for word 0.
    EXPECT_EQ(VekWriteMsixMemory32(handle, 0x40000000u, 1), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(g.calls, 1);
}

TEST_F(Wrappers, MsiCapabilitiesAreClearedWhenTheFamilyHasNoAnswer) {
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        // Writes its outputs even when it returns an error, so the wrapper has to clear them after
        // the call and not just before it.
        adapter->Functions.GetMsiCapabilities = [](VEK_ADAPTER_HANDLE, uint32_t* offset, BOOLEAN* present) {
            *offset = 0x50;
            *present = TRUE;
            return g.answer;
        };
    });
    uint32_t offset = 7;
    BOOLEAN present = 7;
    EXPECT_EQ(VekGetMsiCapabilities(handle, &offset, &present), VEK_SUCCESS);
    EXPECT_EQ(offset, 0x50u);
    g.answer = VEK_NOT_IMPLEMENTED;
    EXPECT_EQ(VekGetMsiCapabilities(handle, &offset, &present), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(present, FALSE);
    // The missing output is reported even though the handle is null as well.
    EXPECT_EQ(VekGetMsiCapabilities(nullptr, &offset, nullptr), VEK_INVALID_PARAMETER);

    uint32_t mask = 7, table_offset = 7, capability = 7;
    uint64_t bar = 7;
    EXPECT_EQ(VekGetMsiXCapabilities(handle, &mask, &bar, &table_offset, &capability, &present), VEK_NOT_IMPLEMENTED);
    // The OR is 0 just when the five outputs are all 0; the four set to 7 beforehand show that
    // they were cleared although the family has no slot for this.
    EXPECT_EQ(mask | bar | table_offset | capability | present, 0u);
    EXPECT_EQ(VekGetMsiXCapabilities(handle, &mask, &bar, &table_offset, nullptr, &present), VEK_INVALID_PARAMETER);
}

// No handle is needed. The outputs fall back to one pool with one queue while the return value is
// 0, so a caller can use them without looking at the result; null outputs are skipped.
TEST_F(Wrappers, QuplexPoolOutputsReadOneWhenNobodyAnswers) {
    uint32_t pools = 9, queues = 9;
    uint8_t flag = 9;
    EXPECT_EQ(VekGetNoOfQuplexPoolsSupported(nullptr, &pools, &queues, &flag), 0u);
    EXPECT_EQ(pools, 1u);
    EXPECT_EQ(queues, 1u);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(VekGetNoOfQuplexPoolsSupported(nullptr, nullptr, nullptr, nullptr), 0u);
}

TEST_F(Wrappers, VirtualDeviceScanAsksForTheCountThenFillsTheList) {
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.ScanForEnabledVirtualDevices = [](VEK_ADAPTER_HANDLE, VEK_DEVICE_LOCATION* list,
                                                             uint32_t* count) -> VEK_STATUS {
            // A missing list or one that is too short gets the needed count back and no entries.
            // The caller sizes its list from that count and asks again.
            if (list == nullptr || *count < 2) {
                *count = 2;
                return VEK_NOT_ENOUGH_SPACE;
            }
            list[0].Bus = 0x81;
            list[1].Bus = 0x82;
            return VEK_SUCCESS;
        };
    });
    uint32_t count = 0;
    EXPECT_EQ(VekScanForEnabledVirtualDevices(handle, nullptr, &count), VEK_NOT_ENOUGH_SPACE);
    ASSERT_EQ(count, 2u);
    std::vector<VEK_DEVICE_LOCATION> list(count);
    EXPECT_EQ(VekScanForEnabledVirtualDevices(handle, list.data(), &count), VEK_SUCCESS);
    EXPECT_EQ(list[1].Bus, 0x82);
    // The count is both input and output, so without it the call is refused before the slot could
    // read through the null pointer.
    EXPECT_EQ(VekScanForEnabledVirtualDevices(handle, list.data(), nullptr), VEK_INVALID_PARAMETER);
}

TEST_F(Wrappers, PhyVendorIdIsTheUpperHalfOfTheIdAndAFailedReadIsNoSuccess) {
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.GetPhyId = [](VEK_ADAPTER_HANDLE, uint32_t* id) -> VEK_STATUS {
            *id = g.phy_id;
            return g.answer;
        };
    });
    g.phy_id = 0x01410CC2u;
    uint16_t vendor = 0;
    EXPECT_EQ(VekGetPhyVendorId(handle, &vendor), VEK_SUCCESS);
    // 0x01410CC2 shifted right by 16 leaves 0x0141.
    EXPECT_EQ(vendor, 0x0141);

    // The slot still delivers the id along with this error. The vendor is set to 0 all the same,
    // and the status reaches the caller unchanged.
    g.answer = 0xC86A0A02u;
    vendor = 0x1234;
    EXPECT_EQ(VekGetPhyVendorId(handle, &vendor), 0xC86A0A02u);
    EXPECT_EQ(vendor, 0);
    EXPECT_EQ(VekGetPhyVendorId(handle, nullptr), VEK_INVALID_PARAMETER);
}

// Validating and updating share one slot and differ in its last argument, FALSE or TRUE, which the
// slot records.
TEST_F(Wrappers, ManageabilityCrcsAreValidatedOrUpdatedThroughTheOneSlot) {
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.EvaluateManageabilityCrcs = [](VEK_ADAPTER_HANDLE, uint16_t*, uint32_t,
                                                          BOOLEAN update) -> VEK_STATUS {
            g.crc_update = update;
            return VEK_SUCCESS;
        };
        adapter->Functions.UpdateEepromChecksum = [](VEK_ADAPTER_HANDLE) -> VEK_STATUS { return VEK_TIMEOUT; };
    });
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, nullptr, 0), VEK_SUCCESS);
    EXPECT_EQ(g.crc_update, FALSE);
    EXPECT_EQ(VekUpdateManageabilityCrcs(handle, nullptr, 0), VEK_SUCCESS);
    EXPECT_EQ(g.crc_update, TRUE);
    // Puts the marker back; otherwise the TRUE from the update above would satisfy the last check
    // without a new call.
    g.crc_update = 2;
    // The checksum slot fails, yet the CRC slot is called too: one failure does not stop the other
    // update, and the timeout is still what the caller gets.
    EXPECT_EQ(VekUpdateEepromChecksumAndCrcs(handle), VEK_TIMEOUT);
    EXPECT_EQ(g.crc_update, TRUE);
}

// Tracing is switched on before the loads, and the log is read once after all three, so both
// messages are looked up in the same text.
TEST_F(Wrappers, FirmwareLoadTracesItsOutcome) {
    EnableTrace(VEK_DEBUG_SDK_TRACE);
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.LoadFirmware = [](VEK_ADAPTER_HANDLE, uint32_t*, uint32_t) -> VEK_STATUS {
            return g.answer;
        };
    });
    uint32_t firmware[4] = {};
    EXPECT_EQ(VekLoadFirmware(handle, firmware, 4), VEK_SUCCESS);
    g.answer = VEK_NOT_IMPLEMENTED;
    EXPECT_EQ(VekLoadFirmware(handle, firmware, 4), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(VekLoadFirmware(handle, nullptr, 4), VEK_INVALID_PARAMETER);
    const std::string log = Log();
    EXPECT_NE(log.find("Firmware loaded successfully."), std::string::npos);
    // The status is printed as a signed 32-bit number: 0xC86A0003 reads as -932577277. Its text
    // follows after the colon.
    EXPECT_NE(log.find("Firmware load failed with status code -932577277: Not Implemented"), std::string::npos);
}

// ---- Accessors of adapter settings --------------------------------------------------

void Hook(uint32_t) {}

// Events 0 to 3 index the hook array in the adapter, so 4 would fall outside it and is refused for
// registering and unregistering alike. A null callback is refused too, since null is what an empty
// hook holds.
TEST_F(Wrappers, EventCallbacksTakeOnlyTheFourEvents) {
    VEK_ADAPTER_HANDLE handle = Open(nullptr);
    EXPECT_EQ(VekRegisterAdapterEventCallback(handle, Hook, 3, 1), VEK_SUCCESS);
    EXPECT_EQ(handle->EventHooks[3].Callback, Hook);
    EXPECT_EQ(VekRegisterAdapterEventCallback(handle, Hook, 4, 1), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekRegisterAdapterEventCallback(handle, nullptr, 0, 1), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekRegisterAdapterEventCallback(nullptr, Hook, 0, 1), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(VekUnregisterAdapterEventCallback(handle, 3), VEK_SUCCESS);
    EXPECT_EQ(handle->EventHooks[3].Callback, nullptr);
    EXPECT_EQ(VekUnregisterAdapterEventCallback(handle, 4), VEK_INVALID_PARAMETER);
}

// Most values are planted in the structure by the fill function and read back through the
// accessors, each with a distinct number so that a mixed-up field shows.
TEST_F(Wrappers, SettingsAccessorsReadWhatTheStructureHolds) {
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->TransmitResourceCalculation = 5;
        adapter->ReceiveResourceCalculation = 6;
        adapter->PhyNvmType = VEK_PHY_NVM_FLASH;
        adapter->SidebandAccess = TRUE;
        // Records the size in the adapter as well as in the output. The stored size is what spares
        // the family a second question.
        adapter->Functions.GetEepromSize = [](VEK_ADAPTER_HANDLE h, uint32_t* size) -> VEK_STATUS {
            ++g.calls;
            h->EepromInfo.SizeInWords = 0x800;
            *size = 0x800;
            return VEK_SUCCESS;
        };
    });
    int context = 0;
    VekSetUserContext(handle, &context);
    EXPECT_EQ(VekGetUserContext(handle), &context);
    EXPECT_EQ(VekGetUserContext(nullptr), nullptr);
    EXPECT_EQ(VekSetTimesyncMode(handle, 1), VEK_SUCCESS);
    uint32_t mode = 0;
    EXPECT_EQ(VekGetTimesyncMode(handle, &mode), VEK_SUCCESS);
    EXPECT_EQ(mode, 1u);
    // TRUE picks the transmit setting and FALSE the receive one.
    EXPECT_EQ(VekGetResourceCalculationMethod(handle, TRUE), 5u);
    EXPECT_EQ(VekGetResourceCalculationMethod(handle, FALSE), 6u);
    EXPECT_EQ(VekGetPhyNvmType(handle), VEK_PHY_NVM_FLASH);
    EXPECT_TRUE(VekIsSBNexaSupported(handle));

    VEK_DEVICE_IDS ids = {};
    EXPECT_EQ(VekGetAdapterDeviceIds(handle, &ids), VEK_SUCCESS);
    EXPECT_EQ(ids.DeviceId, kUnclaimedDeviceId);
    EXPECT_EQ(VekGetAdapterDeviceIds(handle, nullptr), VEK_INVALID_PARAMETER);
    VEK_DEVICE_LOCATION location = {};
    EXPECT_EQ(VekGetAdapterDeviceLocation(handle, &location), VEK_SUCCESS);
    EXPECT_EQ(location.Bus, 3);
    // With both arguments null the handle is reported first, unlike the MSI capability call, which
    // reports the output.
    EXPECT_EQ(VekGetAdapterDeviceLocation(nullptr, nullptr), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(VekGetAdapterInitFlags(handle, nullptr), VEK_INVALID_PARAMETER);

    // The EEPROM description is filled by the family the first time it is asked for.
    EXPECT_EQ(VekGetEepromInfoStructure(handle)->SizeInWords, 0x800u);
    // The caller gets a pointer into the adapter and not a copy, so it is valid no longer than the
    // adapter is, and writes through it change the adapter.
    EXPECT_EQ(VekGetEepromInfoStructure(handle), &handle->EepromInfo);
    EXPECT_EQ(g.calls, 1);
}

// The fake register value contains its own offset, so the result shows which registers were read
// and in which half each landed.
TEST_F(Wrappers, RegisterValueHelpersReadThroughTheCheckedRead) {
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.ReadMacRegister32 = [](VEK_ADAPTER_HANDLE, uint32_t offset, uint32_t* value) -> VEK_STATUS {
            if (offset == 0x100) return VEK_TIMEOUT;
            *value = 0xA0000000u | offset;
            return VEK_SUCCESS;
        };
    });
    EXPECT_EQ(VekReadMacRegister32Value(handle, 0x10), 0xA0000010u);
    // Two 32-bit reads: offset 0x20 gives the low half and 0x24 the high half.
    EXPECT_EQ(VekReadMacRegister64Value(handle, 0x20), 0xA0000024A0000020ull);
    EXPECT_EQ(VekReadMacRegister32Value(handle, 0x100), 0u) << "a failed read gives 0";
    // The low half at 0xFC is read, but the high half lies at 0x100, which fails and counts as 0.
    // The caller sees no status, so a half-read value looks like any other.
    EXPECT_EQ(VekReadMacRegister64Value(handle, 0xFC), 0xA00000FCull);
    EXPECT_EQ(VekReadMacRegister32Value(nullptr, 0x10), 0u);
}

// Configuration words beyond the header are single-byte module requests.
TEST_F(Wrappers, AdapterConfigurationWordsGoToTheAdaptersLocation) {
    // Started before the adapter is opened, as these configuration requests are served by the
    // module.
    StartKernelModule();
    VEK_ADAPTER_HANDLE handle = Open(nullptr);
    // The simulated configuration space of bus 3, the bus Open uses. Checking its bytes directly
    // shows that the request went to this adapter's location.
    uint8_t* config = FunctionAt(3, 0, 0).config;
    config[0x2C] = 0x86;
    config[0x2D] = 0x80;
    // The low byte comes first: 0x86 at 0x2C and 0x80 at 0x2D make 0x8086. The write below splits
    // 0xBEEF in the same order.
    EXPECT_EQ(VekReadAdapterPciConfig16(handle, 0x2C), 0x8086);
    EXPECT_EQ(VekWriteAdapterPciConfig16(handle, 0x104, 0xBEEF), VEK_SUCCESS);
    EXPECT_EQ(config[0x104], 0xEF);
    EXPECT_EQ(config[0x105], 0xBE);
    // 4095 is the last byte of a 4096-byte configuration space, so the second byte of the word
    // lies past the end and the whole read gives 0.
    EXPECT_EQ(VekReadAdapterPciConfig16(handle, 4095), 0) << "a read that fails gives 0";
}

}  // namespace
}  // namespace core_test
