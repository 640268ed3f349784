// Device calls that add checks, traces and fallbacks around a slot: EEPROM and
// register traces, flash ownership, OTP rules, PHY-NVM ranges, the flash
// description and EEPROM fallbacks, and the link-mode list protocol.
#include <cstring>
#include <vector>

#include "core_fixture.h"

namespace core_test {
namespace device_calls_cases {

// A small family behind the slots the tests fill: EEPROM words, OTP words and
// lock bits, and counters of what was asked.
struct FamilyState {
    // Words 0 to 2 hold a MAC address with the low byte of each word first, and words 8 and 9 hold
    // the part number with the high half first. The fallback tests spell out both results from
    // these values, so changing a word here changes what they expect.
    uint16_t eeprom[16] = {0x1B00, 0x3C21, 0x5A4D, 0, 0, 0, 0, 0, 0x4D20, 0x0FFF};
    int eeprom_words = 16;
    // The word whose access times out; -1 matches no word the tests use.
    int failing_word = -1;
    // Word numbers in the order they were written, failed writes included.
    std::vector<uint32_t> eeprom_writes;
    // Word 0 starts as binary 101, which leaves one clear bit between two set ones: writing 4
    // would clear bit 0, while writing 7 only adds bit 1.
    uint32_t otp[8] = {0x00000005u};
    // Lock bit 0 is still open and lock bit 1 is already set, so one of each kind is at hand.
    uint8_t lock_bits[8] = {0, 1};
    BOOLEAN otp_available = TRUE;
    // The status handed back by the slots whose outcome a test switches halfway: flash acquire,
    // MAC registers, adapter start and receive unit.
    VEK_STATUS answer = VEK_SUCCESS;
    // Counts the slot calls that reached the family. A call that succeeds while this stays put was
    // answered by the library alone.
    int calls = 0;
    int acquires = 0;
    int releases = 0;
    std::vector<BOOLEAN> acquire_modes;
    uint32_t modes[4] = {2, 4, 0x40};
    uint32_t mode_count = 3;
    // The capacity the link-mode slot was told, kept because it differs from the count the caller
    // passed.
    uint32_t capacity_seen = 0;
    uint32_t set_mode = 0;
    uint32_t phy_size = 0x100;
    uint32_t alt_ram_size = 0x100;
    VEK_STATUS alt_ram_status = VEK_SUCCESS;
    uint32_t recovery_mode = 0;
    int start_hooks = 0;
};
// The slot lambdas capture nothing, so whatever they share with a test passes through this one
// object.
FamilyState g;

void FillEeprom(VEK_ADAPTER_STRUCTURE* adapter) {
    adapter->Functions.GetEepromSize = [](VEK_ADAPTER_HANDLE, uint32_t* size) -> VEK_STATUS {
        *size = static_cast<uint32_t>(g.eeprom_words);
        return VEK_SUCCESS;
    };
    // The failing word is compared before the array is indexed. A test reads word 17 of a 16-entry
    // array and relies on the timeout coming back first.
    adapter->Functions.ReadEeprom16 = [](VEK_ADAPTER_HANDLE, uint32_t word, uint16_t* value) -> VEK_STATUS {
        if (static_cast<int>(word) == g.failing_word) return VEK_TIMEOUT;
        *value = g.eeprom[word];
        return VEK_SUCCESS;
    };
    // The write is recorded and stored even when it then reports a timeout, so a test can see that
    // a failing word was attempted and where the sequence went next.
    adapter->Functions.WriteEeprom16 = [](VEK_ADAPTER_HANDLE, uint32_t word, uint16_t value) -> VEK_STATUS {
        g.eeprom_writes.push_back(word);
        g.eeprom[word] = value;
        return static_cast<int>(word) == g.failing_word ? VEK_TIMEOUT : VEK_SUCCESS;
    };
}

void FillOtp(VEK_ADAPTER_STRUCTURE* adapter) {
    // This geometry gives 8 x 4 = 32 bytes and 8 / 2 = 4 lock bits, the limits the transfer tests
    // probe. It has to agree with the size reported by GetOtpSize below.
    adapter->OtpInfo = {4, 8, 2, 100};  // 8 words of 4 bytes, one lock bit per two words
    VEK_ADAPTER_FUNCTIONS& f = adapter->Functions;
    f.IsOtpAvailable = [](VEK_ADAPTER_HANDLE, BOOLEAN* available) -> VEK_STATUS {
        *available = g.otp_available;
        return VEK_SUCCESS;
    };
    f.GetOtpSize = [](VEK_ADAPTER_HANDLE, uint32_t* size) -> VEK_STATUS {
        *size = sizeof(g.otp);
        return VEK_SUCCESS;
    };
    // Offsets are in bytes while the array is in words, so offset 4 is entry 1. There is no bounds
    // check here; the library has to refuse a bad offset before it calls the slot.
    f.ReadOtp32 = [](VEK_ADAPTER_HANDLE, uint32_t offset, uint32_t* value) -> VEK_STATUS {
        *value = g.otp[offset / 4];
        return VEK_SUCCESS;
    };
    // Only the slots that write, and the two block transfers, add to the call counter. Single
    // reads leave it alone, so the library may look at the old value first without disturbing the
    // tests' counts.
    f.WriteOtp32 = [](VEK_ADAPTER_HANDLE, uint32_t offset, uint32_t value) -> VEK_STATUS {
        ++g.calls;
        g.otp[offset / 4] = value;
        return VEK_SUCCESS;
    };
    f.GetOtpLockBit = [](VEK_ADAPTER_HANDLE, uint32_t index, uint8_t* value) -> VEK_STATUS {
        *value = g.lock_bits[index];
        return VEK_SUCCESS;
    };
    f.SetOtpLockBit = [](VEK_ADAPTER_HANDLE, uint32_t index, uint32_t value) -> VEK_STATUS {
        ++g.calls;
        g.lock_bits[index] = static_cast<uint8_t>(value);
        return VEK_SUCCESS;
    };
    // Neither block transfer moves data or looks at its arguments. What the tests see from them is
    // the library's own checking of lengths and pointers.
    f.WriteOtp = [](VEK_ADAPTER_HANDLE, uint8_t*, uint32_t*, uint8_t*, uint32_t*) -> VEK_STATUS {
        ++g.calls;
        return VEK_SUCCESS;
    };
    f.ReadOtp = [](VEK_ADAPTER_HANDLE, uint8_t*, uint32_t*, uint8_t*, uint32_t*) -> VEK_STATUS {
        ++g.calls;
        return VEK_SUCCESS;
    };
}

// Shared flash and PHY flash use the same two counters, so a test should exercise one kind at a
// time. The scripted answer applies to the shared-flash acquire only, and a failed acquire is
// counted too.
void FillFlashOwnership(VEK_ADAPTER_STRUCTURE* adapter) {
    adapter->Functions.AcquireFlashOwnership = [](VEK_ADAPTER_HANDLE, BOOLEAN write) -> VEK_STATUS {
        ++g.acquires;
        g.acquire_modes.push_back(write);
        return g.answer;
    };
    adapter->Functions.ReleaseFlashOwnership = [](VEK_ADAPTER_HANDLE) -> VEK_STATUS {
        ++g.releases;
        return VEK_SUCCESS;
    };
    adapter->Functions.AcquirePhyFlashOwnership = [](VEK_ADAPTER_HANDLE) -> VEK_STATUS {
        ++g.acquires;
        return VEK_SUCCESS;
    };
    adapter->Functions.ReleasePhyFlashOwnership = [](VEK_ADAPTER_HANDLE) -> VEK_STATUS {
        ++g.releases;
        return VEK_SUCCESS;
    };
}

class DeviceCalls : public CoreTest {
protected:
    // The family's record starts as a new process has it.
    void SetUp() override {
        // The state object outlives each test, so without this reset the counters, written words
        // and scripted failures of one test would leak into the next.
        g = FamilyState();
        CoreTest::SetUp();
    }
    // Installs the family at module index 0 and opens a device on bus 3. The fill function is set
    // before the open so that the slots are in place when the handle comes back; a null one leaves
    // the family without the slots tested here. A failed open is reported but does not stop the
    // test.
    VEK_ADAPTER_HANDLE Open(void (*fill)(VEK_ADAPTER_STRUCTURE*)) {
        FakeFamily& family = InstallFakeFamily(0);
        family.fill = fill;
        return OpenClaimed(family, 3);
    }
};

// ---- Traces -----------------------------------------------------------------------

TEST_F(DeviceCalls, EepromReadsAndWritesAreTracedWithValueOrReason) {
    EnableTrace(0x40000);
    VEK_ADAPTER_HANDLE handle = Open(FillEeprom);
    uint16_t value = 0;
    EXPECT_EQ(VekReadEeprom16(handle, 8, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x4D20);
    // Word 17 lies past the 16 words the family reports, yet the slot's timeout is the answer: the
    // single-word read passes the number on without holding it against the size.
    g.failing_word = 17;
    EXPECT_EQ(VekReadEeprom16(handle, 17, &value), VEK_TIMEOUT);
    EXPECT_EQ(VekWriteEeprom16(handle, 10, 0xBEEF), VEK_SUCCESS);
    EXPECT_EQ(VekReadEeprom16(handle, 8, nullptr), VEK_INVALID_PARAMETER);
    // Emptying the slot on an open adapter takes effect at once, because the slot is looked at on
    // each call.
    handle->Functions.ReadEeprom16 = nullptr;
    EXPECT_EQ(VekReadEeprom16(handle, 12, &value), VEK_NOT_IMPLEMENTED);

    const std::string log = Log();
    // A successful read prints its word number in hexadecimal; the failure and write lines print
    // it in decimal. Tools or tests that search the log need both forms.
    EXPECT_NE(log.find("Read 0x4d20 from word 0x0008\n"), std::string::npos);
    EXPECT_NE(log.find("Read from word 17 failed code c86a0004 "), std::string::npos);
    EXPECT_NE(log.find("Wrote 0xbeef to word 10\n"), std::string::npos);
    EXPECT_NE(log.find("Read from word 12 failed code c86a0003 Not Implemented\n"), std::string::npos);
    EXPECT_EQ(log.find("word 8 failed"), std::string::npos);
    size_t lines = 0;
    // Counts each occurrence of "word" in the whole log: the read of 8, the failure at 17, the
    // write to 10 and the failure at 12. Another message containing that text under this mask
    // would upset the count.
    for (size_t at = log.find("word"); at != std::string::npos; at = log.find("word", at + 1)) ++lines;
    EXPECT_EQ(lines, 4u) << "the NULL pointer prints nothing";
}

TEST_F(DeviceCalls, RegisterReadsAnswerOneForANullValueAndTraceOnlySuccess) {
    EnableTrace(0x6);
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        // The slot fills in the value even when it answers a failure, so the missing trace for
        // offset 0x5408 is down to the status and not to a value that never arrived.
        adapter->Functions.ReadMacRegister32 = [](VEK_ADAPTER_HANDLE, uint32_t, uint32_t* value) -> VEK_STATUS {
            *value = 0x12345678u;
            return g.answer;
        };
        adapter->Functions.WriteMacRegister32 = [](VEK_ADAPTER_HANDLE, uint32_t, uint32_t) -> VEK_STATUS {
            return g.answer;
        };
    });
    uint32_t value = 0;
    EXPECT_EQ(VekReadMacRegister32(handle, 0x5400, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekReadMacRegister32(handle, 0x5400, &value), VEK_SUCCESS);
    EXPECT_EQ(VekWriteMacRegister32(handle, 0x5404, 0xCAFE), VEK_SUCCESS);
    g.answer = VEK_TIMEOUT;
    EXPECT_EQ(VekReadMacRegister32(handle, 0x5408, &value), VEK_TIMEOUT);
    const std::string log = Log();
    EXPECT_NE(log.find("Read  MAC Register offset 0x00005400 = 0x12345678"), std::string::npos);
    EXPECT_NE(log.find("Write MAC Register offset 0x00005404 = 0x0000cafe"), std::string::npos);
    EXPECT_EQ(log.find("0x00005408"), std::string::npos);
}

TEST_F(DeviceCalls, EntryTracesNameTheOperationEvenForABadHandle) {
    EnableTrace(VEK_DEBUG_SDK_TRACE);
    uint8_t index = 0;
    // The statuses of these calls are dropped on purpose of the check that follows: with a null
    // handle, only the entry trace matters, and it has to be printed before the handle is refused.
    VekAddUdpTunnel(nullptr, 4789, 1, &index);
    VekDelUdpTunnel(nullptr, 0);
    VekGetEepromFlashSize(nullptr);
    VekReadThermalData(nullptr, &index);
    VekSetMphyGbeMode(nullptr);
    VekSetMphySapisMode(nullptr);
    VekSetMphyLoopbackInSapisMode(nullptr);
    VekVerifyFlash(nullptr, 0, &index, 1, nullptr, nullptr);
    VekDetectOtp(nullptr);
    VekGetOtpSize(nullptr, nullptr);
    const std::string log = Log();
    for (const char* name : {"VekAddUdpTunnel", "VekDelUdpTunnel", "VekGetEepromFlashSize", "VekReadThermalData",
                             "VekSetMphyGbeMode", "VekSetMphySapisMode", "VekSetMphyLoopbackInSapisMode",
                             "VekVerifyFlash", "VekDetectOtp", "VekGetOtpSize"}) {
        // The entry trace has no line end: the next print's prefix follows it.
        const std::string line = std::string("Enter ") + name + " function";
        const size_t at = log.find(line);
        // This one must stop the test, since the position is used as an index on the next line and
        // a failed search would give a meaningless one.
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_NE(log[at + line.size()], '\n') << name;
    }
}

TEST_F(DeviceCalls, InvalidHandleForControlQueueSupportIsLogged) {
    EnableTrace(VEK_DEBUG_DIAGNOSTIC_FAILURES);
    // The answer is a BOOLEAN and cannot carry a status, so a bad handle looks like an unsupported
    // queue except for the line in the log.
    EXPECT_FALSE(VekIsControlQSupported(nullptr, 1));
    EXPECT_NE(Log().find("Adapter handle is invalid: "), std::string::npos);
}

// ---- Ownership --------------------------------------------------------------------

TEST_F(DeviceCalls, FlashOwnershipIsReacquiredOnlyForTheOtherMode) {
    EnableTrace(0x80000);
    VEK_ADAPTER_HANDLE handle = Open(FillFlashOwnership);
    // Releasing what is not held counts as success and never reaches the family; the warning is
    // the one sign of it.
    EXPECT_EQ(VekReleaseFlashOwnership(handle), VEK_SUCCESS);
    EXPECT_EQ(g.releases, 0);
    EXPECT_NE(Log().find("Warning! Trying to release FLASH ownership that was not acquired!"), std::string::npos);

    EXPECT_EQ(VekAcquireFlashOwnership(handle, TRUE), VEK_SUCCESS);
    // Asking again for the mode already held succeeds without a second call to the slot, so
    // acquires do not nest and a single release gives the flash up.
    EXPECT_EQ(VekAcquireFlashOwnership(handle, TRUE), VEK_SUCCESS);
    EXPECT_EQ(g.acquires, 1);
    EXPECT_NE(Log().find("Warning! Trying to reacquire FLASH ownership!"), std::string::npos);

    // Changing from writing to reading gives up the held ownership first and then acquires afresh,
    // which is why one release appears although the test has not asked for it. Between the two
    // steps the flash is not held.
    EXPECT_EQ(VekAcquireFlashOwnership(handle, FALSE), VEK_SUCCESS);
    EXPECT_EQ(g.releases, 1);
    EXPECT_EQ(g.acquire_modes, (std::vector<BOOLEAN>{TRUE, FALSE}));
    EXPECT_FALSE(handle->FlashInfo.FlashOwnedForWriting);
    EXPECT_TRUE(handle->FlashInfo.FlashOwnedForReading);

    EXPECT_EQ(VekReleaseFlashOwnership(handle), VEK_SUCCESS);
    EXPECT_EQ(g.releases, 2);
    // The previous release left both flags clear, so the flag checked below would be set only if
    // the library marked ownership before looking at the status.
    g.answer = VEK_FLASH_BUSY;
    EXPECT_EQ(VekAcquireFlashOwnership(handle, TRUE), VEK_FLASH_BUSY);
    EXPECT_FALSE(handle->FlashInfo.FlashOwnedForWriting) << "a failed acquire leaves the flags as they were";
}

// The first release and the second acquire both succeed without reaching the family, so four calls
// leave one acquire and one release on the counters. Unlike shared flash, there is no read or
// write mode to switch between.
TEST_F(DeviceCalls, PhyFlashOwnershipHasTwoStates) {
    VEK_ADAPTER_HANDLE handle = Open(FillFlashOwnership);
    EXPECT_EQ(VekReleasePhyFlashOwnership(handle), VEK_SUCCESS);
    EXPECT_EQ(VekAcquirePhyFlashOwnership(handle), VEK_SUCCESS);
    EXPECT_EQ(VekAcquirePhyFlashOwnership(handle), VEK_SUCCESS);
    EXPECT_EQ(VekReleasePhyFlashOwnership(handle), VEK_SUCCESS);
    EXPECT_EQ(g.acquires, 1);
    EXPECT_EQ(g.releases, 1);
}

// ---- OTP: bits are only ever set ------------------------------------------------------

TEST_F(DeviceCalls, OtpWordThatWouldClearASetBitIsRefused) {
    VEK_ADAPTER_HANDLE handle = Open(FillOtp);
    // The old word is 101 in binary and the new one 100, so bit 0 would have to go back to zero.
    EXPECT_EQ(VekWriteOtp32(handle, 0, 0x00000004u), VEK_OTP_CANNOT_BE_UPDATED);
    // Writing the value already there succeeds without touching the slot, as the zero call count
    // shows.
    EXPECT_EQ(VekWriteOtp32(handle, 0, 0x00000005u), VEK_SUCCESS);
    EXPECT_EQ(g.calls, 0);
    EXPECT_EQ(VekWriteOtp32(handle, 0, 0x00000007u), VEK_SUCCESS);
    EXPECT_EQ(g.otp[0], 0x7u);
    // Offset 2 is not on a 4-byte boundary. Offset 32 on the next line is aligned, but is the
    // first one past the 32 bytes.
    EXPECT_EQ(VekWriteOtp32(handle, 2, 0x1u), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekWriteOtp32(handle, 32, 0x1u), VEK_INVALID_PARAMETER) << "beyond the OTP";
    EXPECT_EQ(g.calls, 1);

    // Availability is asked again on later calls, not remembered from the open. Word 1 is still
    // zero, so the write below would otherwise be acceptable and is refused for this reason alone.
    g.otp_available = FALSE;
    uint32_t value = 0;
    EXPECT_EQ(VekReadOtp32(handle, 0, &value), VEK_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_EQ(VekWriteOtp32(handle, 4, 0x1u), VEK_FEATURE_NOT_ENABLED_IN_HW);
}

TEST_F(DeviceCalls, OtpLockBitsAreOnlyEverSet) {
    VEK_ADAPTER_HANDLE handle = Open(FillOtp);
    // Bit 1 is already set and cannot be cleared. Setting it again is a success that needs no
    // write.
    EXPECT_EQ(VekSetOtpLockBit(handle, 1, 0), VEK_OTP_CANNOT_BE_UPDATED);
    EXPECT_EQ(VekSetOtpLockBit(handle, 1, 1), VEK_SUCCESS);
    // Passing 2 for an open bit succeeds but is not forwarded, so the bit stays 0. A caller cannot
    // take success here as proof that the bit is now locked.
    EXPECT_EQ(VekSetOtpLockBit(handle, 0, 2), VEK_SUCCESS);
    EXPECT_EQ(g.calls, 0);
    EXPECT_EQ(VekSetOtpLockBit(handle, 0, 1), VEK_SUCCESS);
    EXPECT_EQ(g.lock_bits[0], 1);
    EXPECT_EQ(g.calls, 1);
    uint8_t bit = 0;
    // The slot indexes an 8-entry array without a check, so index 32 has to be refused before it
    // gets there.
    EXPECT_EQ(VekGetOtpLockBit(handle, 32, &bit), VEK_INVALID_PARAMETER);
}

TEST_F(DeviceCalls, OtpTransfersCheckBufferAndLockBitRoom) {
    VEK_ADAPTER_HANDLE handle = Open(FillOtp);
    uint8_t buffer[64] = {};
    uint8_t locks[8] = {};
    // Exactly enough for a full read: 8 words of 4 bytes make 32, and one lock bit for two words
    // makes 4. One less of either is refused below.
    uint32_t length = 32, lock_count = 4;
    EXPECT_EQ(VekReadOtp(handle, buffer, &length, locks, &lock_count), VEK_SUCCESS);
    lock_count = 3;
    EXPECT_EQ(VekReadOtp(handle, buffer, &length, locks, &lock_count), VEK_NOT_ENOUGH_SPACE);
    length = 31;
    EXPECT_EQ(VekReadOtp(handle, buffer, &length, nullptr, nullptr), VEK_NOT_ENOUGH_SPACE);
    // The length is still 31 here, so the answer also shows the order of the checks: a lock array
    // without its count is refused before the buffer size is considered.
    EXPECT_EQ(VekReadOtp(handle, buffer, &length, locks, nullptr), VEK_INVALID_PARAMETER);

    // The limit for writing is lower than for reading. Lock bit 1 is set and covers two words, or
    // 8 bytes, and 32 - 8 leaves 24; one byte more does not fit.
    length = 24;
    EXPECT_EQ(VekWriteOtp(handle, buffer, &length, nullptr, nullptr), VEK_SUCCESS);
    length = 25;
    EXPECT_EQ(VekWriteOtp(handle, buffer, &length, nullptr, nullptr), VEK_NOT_ENOUGH_SPACE);
    // One read and one write reached the family; the refused transfers stopped before the slot.
    EXPECT_EQ(g.calls, 2);

    // Without the geometry of a detected OTP the lock bits cannot be counted.
    handle->OtpInfo = {};
    // Both counts are ample, which leaves the emptied geometry as the reason for the refusal. The
    // same read without lock bits needs no geometry and goes through.
    lock_count = 100;
    length = 32;
    EXPECT_EQ(VekReadOtp(handle, buffer, &length, locks, &lock_count), VEK_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_EQ(VekReadOtp(handle, buffer, &length, nullptr, nullptr), VEK_SUCCESS);
}

TEST_F(DeviceCalls, OtpWritesGoToTheShadowRamWhenTheFamilyKeepsOne) {
    // Static because the slot lambda cannot capture a local.
    static uint32_t shadow_count = 0;
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        FillOtp(adapter);
        // FillOtp has also filled the ordinary write slot, which answers success. The timeout
        // therefore shows that the shadow RAM slot was chosen over it.
        adapter->Functions.WriteOtpToShadowRam = [](VEK_ADAPTER_HANDLE, void*, uint32_t count) -> VEK_STATUS {
            shadow_count = count;
            return VEK_TIMEOUT;
        };
    });
    uint8_t buffer[32] = {};
    uint32_t length = 12;
    EXPECT_EQ(VekWriteOtp(handle, buffer, &length, nullptr, nullptr), VEK_TIMEOUT);
    EXPECT_EQ(shadow_count, 12u);

    VEK_OTP_INFO info = {};
    EXPECT_EQ(VekGetOtpInfoStructure(handle, &info), VEK_SUCCESS);
    // The size is in access units, so it is 8 words and not 32 bytes.
    EXPECT_EQ(info.SizeInAccessUnits, 8);
    EXPECT_EQ(info.OneBitWriteTimeoutUs, 100u);
}

// ---- Flash description and flash regions ------------------------------------------------

TEST_F(DeviceCalls, FlashDescriptionComesFromTheStructureWhenTheFamilyHasNone) {
    VEK_ADAPTER_HANDLE handle = Open(nullptr);
    // Identifiers that count as no flash at all. The caller still receives the identifier along
    // with the failure, so the output is meaningful even when the status is not success.
    const uint16_t no_flash[] = {0x0000, 0x9090, 0x9292, 0xE700, 0xFFFF};
    for (uint16_t id : no_flash) {
        SCOPED_TRACE(id);
        handle->FlashInfo.FlashId = id;
        // None of the identifiers is 1, so a call that left the output alone would be noticed.
        uint16_t read_id = 1;
        EXPECT_EQ(VekGetFlashChipId(handle, &read_id), VEK_FLASH_DOES_NOT_EXIST);
        EXPECT_EQ(read_id, id);
    }
    handle->FlashInfo.FlashId = 0xEF13;
    // The two sizes differ so that each query shows which field it reads.
    handle->FlashInfo.FlashSize = 0x80000;
    handle->FlashInfo.FlashChipSize = 0x100000;
    uint32_t size = 0;
    EXPECT_EQ(VekGetFlashSize(handle, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x80000u);
    EXPECT_EQ(VekGetFlashChipSize(handle, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x100000u);
    VEK_FLASH_INFO info = {};
    EXPECT_EQ(VekGetFlashInfoStructure(handle, &info), VEK_SUCCESS);
    EXPECT_EQ(info.FlashId, 0xEF13);
    EXPECT_EQ(VekGetFlashChipSize(nullptr, &size), 0u);
}

TEST_F(DeviceCalls, SharedFlashChipOnlyErasesTheFirst128KilobytesAndTakesNoModuleUpdates) {
    static uint32_t erased_length = 0;
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->FlashInfo.FlashId = 0x0120;
        adapter->Functions.EraseFlashRegion = [](VEK_ADAPTER_HANDLE, uint32_t, uint32_t length) -> VEK_STATUS {
            erased_length = length;
            return VEK_SUCCESS;
        };
        adapter->Functions.UpdateFlashModule = [](VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE, uint32_t offset, uint8_t*,
                                                  uint32_t) -> VEK_STATUS {
            return offset == 0 ? VEK_SUCCESS : VEK_TIMEOUT;
        };
    });
    // 0x1F000 + 0x1000 is 0x20000, exactly 128 KB, so this range ends on the limit. One byte more
    // goes over it.
    EXPECT_EQ(VekEraseFlashRegion(handle, 0x1F000, 0x1000), VEK_SUCCESS);
    EXPECT_EQ(erased_length, 0x1000u);
    EXPECT_EQ(VekEraseFlashRegion(handle, 0x1F000, 0x1001), VEK_FLASH_INDEX_OUT_OF_RANGE);
    // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would pass a plain comparison of the end with
    // the limit.
    EXPECT_EQ(VekEraseFlashRegion(handle, 0xFFFFFFFFu, 2), VEK_FLASH_INDEX_OUT_OF_RANGE) << "no wrap-around";
    uint8_t image[16] = {};
    EXPECT_EQ(VekUpdateFlashModule(handle, 0, image, sizeof(image)), VEK_FLASH_CHIP_NOT_SUPPORTED);
    EXPECT_EQ(VekWriteSharedFlashImage(handle, image, sizeof(image), nullptr), VEK_FLASH_CHIP_NOT_SUPPORTED);

    // With another chip identifier the range refused above is accepted, so the 128 KB limit
    // belongs to the shared chip and not to the call.
    handle->FlashInfo.FlashId = 0xEF13;
    EXPECT_EQ(VekEraseFlashRegion(handle, 0x1F000, 0x1001), VEK_SUCCESS);
    // The slot times out for an offset other than 0, so success here also shows that the short
    // form of the call updates from the start of the module.
    for (VEK_FLASH_MODULE module : {0u, 34u, 36u}) {
        EXPECT_EQ(VekUpdateFlashModule(handle, module, image, sizeof(image)), VEK_SUCCESS) << module;
    }
    for (VEK_FLASH_MODULE module : {35u, 37u}) {
        EXPECT_EQ(VekUpdateFlashModule(handle, module, image, sizeof(image)), VEK_INVALID_PARAMETER) << module;
    }
    EXPECT_EQ(VekUpdateFlashModule(handle, 0, image, 0), VEK_INVALID_PARAMETER);
}

TEST_F(DeviceCalls, SharedFlashImageWriteReportsCompletion) {
    static std::vector<int> progress;
    // The list is static so that the callback can reach it without a capture, and it has to be
    // emptied because it would survive a repeated run of the test.
    progress.clear();
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->FlashInfo.FlashId = 0xEF13;
        // The slot never calls the progress callback, so the 100 reported to the caller comes from
        // the library. It also fails for a start word other than 0, which shows that the short
        // call starts at word 0.
        adapter->Functions.WriteSharedFlashImageEx = [](VEK_ADAPTER_HANDLE, uint8_t*, uint32_t, uint32_t word,
                                                        VEK_PROGRESS_CALLBACK) -> VEK_STATUS {
            return word == 0 ? VEK_SUCCESS : VEK_TIMEOUT;
        };
    });
    uint8_t image[16] = {};
    auto report = [](uint8_t percent) { progress.push_back(percent); };
    EXPECT_EQ(VekWriteSharedFlashImage(handle, image, sizeof(image), report), VEK_SUCCESS);
    EXPECT_EQ(VekWriteSharedFlashImageEx(handle, image, sizeof(image), 1, report), VEK_TIMEOUT);
    EXPECT_EQ(VekWriteSharedFlashImageEx(handle, nullptr, 0, 1, report), VEK_SUCCESS) << "no image, nothing written";
    // One 100 comes from the successful write and one from the empty image, which never reaches
    // the slot. The timed-out write reports nothing, so a caller must not wait for 100 as the sign
    // of an end.
    EXPECT_EQ(progress, (std::vector<int>{100, 100}));
}

TEST_F(DeviceCalls, FlashModuleReadNeedsAModuleTheFamilySupports) {
    EnableTrace(0x80000);
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.IsFlashModuleSupported = [](VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE module) -> BOOLEAN {
            return module == 7 ? TRUE : FALSE;
        };
        adapter->Functions.ReadFlashModule = [](VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE, uint32_t, uint8_t*,
                                                uint32_t) -> VEK_STATUS { return VEK_SUCCESS; };
    });
    uint8_t buffer[8] = {};
    EXPECT_EQ(VekReadFlashModule(handle, 7, 0, buffer, sizeof(buffer)), VEK_SUCCESS);
    // The module is supported here, so the zero length alone is refused.
    EXPECT_EQ(VekReadFlashModule(handle, 7, 0, buffer, 0), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekReadFlashModule(handle, 20, 0, buffer, sizeof(buffer)), VEK_WRONG_MODULE_FOR_DEVICE);
    EXPECT_NE(Log().find("Error: FLASH Module 20 is not supported by this device."), std::string::npos);
}

TEST_F(DeviceCalls, NvmVerificationFallsBackToTheWholeFlash) {
    static VEK_STATUS verify_answer = VEK_SUCCESS;
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        // The reported mismatch includes the skip argument, so reading back exactly 0x1234 shows
        // that the fallback skips nothing.
        adapter->Functions.VerifyFlash = [](VEK_ADAPTER_HANDLE, uint32_t skip, uint8_t*, uint32_t, uint32_t* mismatch,
                                            VEK_PROGRESS_CALLBACK) -> VEK_STATUS {
            *mismatch = 0x1234 + skip;
            return verify_answer;
        };
    });
    uint8_t image[16] = {};
    uint32_t module = 0, mismatch = 0;
    verify_answer = 0xC86A2010u;
    EXPECT_EQ(VekVerifyNvm(handle, image, sizeof(image), &module, &mismatch, nullptr), 0xC86A2010u);
    EXPECT_EQ(module, VEK_FLASH_MODULE_WHOLE_FLASH);
    EXPECT_EQ(mismatch, 0x1234u);

    // Cleared again so that the success below can be seen to leave the failing module untouched;
    // it is filled in on a mismatch.
    module = 0;
    verify_answer = VEK_SUCCESS;
    EXPECT_EQ(VekVerifyNvm(handle, image, sizeof(image), &module, &mismatch, nullptr), VEK_SUCCESS);
    EXPECT_EQ(module, 0u);
    EXPECT_EQ(VekVerifyNvm(handle, nullptr, 16, &module, &mismatch, nullptr), VEK_INVALID_PARAMETER);

    // Once the family has a verification of its own, it is used instead of the fallback, and the
    // module it names is passed through.
    handle->Functions.VerifyNvm = [](VEK_ADAPTER_HANDLE, uint8_t*, uint32_t, uint32_t* failing, uint32_t*,
                                     VEK_PROGRESS_CALLBACK) -> VEK_STATUS {
        *failing = 20;
        return 0xC86A2010u;
    };
    EXPECT_EQ(VekVerifyNvm(handle, image, sizeof(image), &module, &mismatch, nullptr), 0xC86A2010u);
    EXPECT_EQ(module, 20u);
}

// ---- EEPROM fallbacks -----------------------------------------------------------------

TEST_F(DeviceCalls, GenericEepromLayoutServesFamiliesWithoutTheirOwn) {
    VEK_ADAPTER_HANDLE handle = Open(FillEeprom);
    uint8_t mac[6] = {};
    EXPECT_EQ(VekReadMacAddressFromEeprom(handle, 0, mac), VEK_SUCCESS);
    // Each word gives its low byte first: 0x1B00 becomes 00 1B, 0x3C21 becomes 21 3C and 0x5A4D
    // becomes 4D 5A.
    EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), (std::vector<uint8_t>{0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5A}));
    EXPECT_EQ(VekReadMacAddressFromEeprom(handle, 1, mac), VEK_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(VekReadMacAddressFromEeprom(handle, 2, mac), VEK_NOT_IMPLEMENTED);

    // The write packs bytes the same way the read unpacks them, so A0 36 is stored as 0x36A0. Only
    // address index 0 has a place in this layout.
    const uint8_t written[6] = {0xA0, 0x36, 0x9F, 0x01, 0x02, 0x03};
    EXPECT_EQ(VekWriteMacAddressToEeprom(handle, 0, const_cast<uint8_t*>(written)), VEK_SUCCESS);
    EXPECT_EQ(g.eeprom[0], 0x36A0);
    EXPECT_EQ(g.eeprom[1], 0x019F);
    EXPECT_EQ(g.eeprom[2], 0x0302);
    EXPECT_EQ(VekWriteMacAddressToEeprom(handle, 1, const_cast<uint8_t*>(written)), VEK_NOT_IMPLEMENTED);

    uint32_t part_number = 0;
    EXPECT_EQ(VekReadPartNumber(handle, &part_number), VEK_SUCCESS);
    // Word 8 is the upper half and word 9 the lower: 0x4D20 and 0x0FFF join to 0x4D200FFF.
    EXPECT_EQ(part_number, 0x4D200FFFu);
    // Word 9 now times out, yet the call still answers success, so the status does not vouch for
    // the lower half of the number.
    g.failing_word = 9;
    EXPECT_EQ(VekReadPartNumber(handle, &part_number), VEK_SUCCESS) << "the answer is the first word's";
}

TEST_F(DeviceCalls, GenericEepromEraseWritesEveryWordAndAnswersTheLastWrite) {
    EnableTrace(0x40000);
    VEK_ADAPTER_HANDLE handle = Open(FillEeprom);
    // The erase takes its length from the size slot, so lowering it to 4 limits the writes to
    // words 0 to 3. The failing word is the last one, whose status becomes the answer.
    g.eeprom_words = 4;
    g.failing_word = 3;
    EXPECT_EQ(VekEraseEepromImage(handle), VEK_TIMEOUT);
    EXPECT_EQ(g.eeprom_writes, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(g.eeprom[0], 0xFFFF);
    EXPECT_NE(Log().find("Erasing EEPROM generically"), std::string::npos);

    g.failing_word = 1;  // an earlier failure does not stop the erase
    g.eeprom_writes.clear();
    EXPECT_EQ(VekEraseEepromImage(handle), VEK_SUCCESS);
    EXPECT_EQ(g.eeprom_writes.size(), 4u);
    // With no words there is no last write to answer for, and the call reports that it has no way
    // to erase.
    g.eeprom_words = 0;
    EXPECT_EQ(VekEraseEepromImage(handle), VEK_NOT_IMPLEMENTED);
}

// ---- Link-mode list -------------------------------------------------------------------

void FillLinkModes(VEK_ADAPTER_STRUCTURE* adapter) {
    // The count goes in as a capacity and comes out as the number of modes. The copy is made only
    // when they fit, which also keeps a count of 129 from reading past the four-entry array.
    adapter->Functions.GetSupportedLinkMode = [](VEK_ADAPTER_HANDLE, uint32_t* list, uint32_t* count) -> VEK_STATUS {
        g.capacity_seen = *count;
        *count = g.mode_count;
        if (g.mode_count <= g.capacity_seen) std::memcpy(list, g.modes, sizeof(uint32_t) * g.mode_count);
        return VEK_SUCCESS;
    };
    adapter->Functions.SetLinkMode = [](VEK_ADAPTER_HANDLE, uint32_t mode) -> VEK_STATUS {
        ++g.calls;
        g.set_mode = mode;
        return VEK_SUCCESS;
    };
    adapter->Functions.GetLinkMode = [](VEK_ADAPTER_HANDLE) -> uint32_t { return 2; };
}

TEST_F(DeviceCalls, SupportedLinkModesAreAskedForTwiceAndTheFamilySeesTheListsCapacity) {
    VEK_ADAPTER_HANDLE handle = Open(FillLinkModes);
    uint32_t count = 0;
    // The first call passes no list and learns the count; its expected answer is a lack of space,
    // not success. The family is told a capacity of 128 whatever the caller passed.
    EXPECT_EQ(VekGetSupportedLinkMode(handle, nullptr, &count), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(g.capacity_seen, 128u);
    std::vector<uint32_t> modes(count);
    EXPECT_EQ(VekGetSupportedLinkMode(handle, modes.data(), &count), VEK_SUCCESS);
    EXPECT_EQ(modes, (std::vector<uint32_t>{2, 4, 0x40}));

    std::vector<uint32_t> larger(8, 0xEE);
    count = 8;
    // A list with room to spare is refused as well: the count has to match the number of modes
    // exactly. The list is left as it was and the count is corrected to 3.
    EXPECT_EQ(VekGetSupportedLinkMode(handle, larger.data(), &count), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(larger[0], 0xEEu);
    EXPECT_EQ(VekGetSupportedLinkMode(handle, modes.data(), nullptr), VEK_NOT_ENOUGH_SPACE);

    // 129 exceeds the capacity of 128 given to the family, so nothing is copied and the caller is
    // told 0 modes, even though its own count was 129.
    g.mode_count = 129;  // more than the list holds
    count = 129;
    EXPECT_EQ(VekGetSupportedLinkMode(handle, nullptr, &count), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 0u);
}

TEST_F(DeviceCalls, LinkModeIsSetOnlyWhenTheAdapterListsIt) {
    VEK_ADAPTER_HANDLE handle = Open(FillLinkModes);
    EXPECT_EQ(VekSetLinkMode(handle, 2), VEK_SUCCESS) << "the current mode";
    // A mode that is not listed is skipped with success, so the status alone does not tell a
    // caller that the mode was set. The current mode, 2, is skipped in the same way although it is
    // listed.
    EXPECT_EQ(VekSetLinkMode(handle, 8), VEK_SUCCESS);
    EXPECT_EQ(g.calls, 0);
    EXPECT_EQ(VekSetLinkMode(handle, 0x40), VEK_SUCCESS);
    EXPECT_EQ(g.calls, 1);
    EXPECT_EQ(g.set_mode, 0x40u);

    // Mode 4 was in the list until now; with an empty list it is no longer passed on.
    g.mode_count = 0;
    EXPECT_EQ(VekSetLinkMode(handle, 4), VEK_SUCCESS);
    EXPECT_EQ(g.calls, 1);
}

// ---- External PHY NVM, alternate RAM, PHY-ID NVM -------------------------------------------

void FillPhyNvm(VEK_ADAPTER_STRUCTURE* adapter) {
    VEK_ADAPTER_FUNCTIONS& f = adapter->Functions;
    // Detection puts its result into the adapter's own record and ignores the pointer it is given.
    // The size stored there is what offsets and images are checked against.
    f.DetectPhyEeprom = [](VEK_ADAPTER_HANDLE h, VEK_PHY_EEPROM_INFO*) -> VEK_STATUS {
        h->PhyEepromInfo = {0, g.phy_size, TRUE};
        return VEK_SUCCESS;
    };
    f.ReadPhyEeprom8 = [](VEK_ADAPTER_HANDLE, uint32_t, uint8_t*) -> VEK_STATUS {
        ++g.calls;
        return VEK_SUCCESS;
    };
    f.WritePhyEeprom8 = [](VEK_ADAPTER_HANDLE, uint32_t, uint8_t) -> VEK_STATUS {
        ++g.calls;
        return VEK_SUCCESS;
    };
    f.WritePhyEepromImage = [](VEK_ADAPTER_HANDLE, uint8_t*, uint32_t, uint32_t, VEK_PROGRESS_CALLBACK) -> VEK_STATUS {
        ++g.calls;
        return VEK_SUCCESS;
    };
    f.ReadPhyEepromImage = [](VEK_ADAPTER_HANDLE, uint8_t*, uint32_t, VEK_PROGRESS_CALLBACK) -> VEK_STATUS {
        ++g.calls;
        return VEK_SUCCESS;
    };
}

TEST_F(DeviceCalls, PhyEepromOffsetsAndImagesAreHeldAgainstItsSize) {
    EnableTrace(0x80);
    VEK_ADAPTER_HANDLE handle = Open(FillPhyNvm);
    uint8_t value = 0;
    // One byte larger than the PHY EEPROM, so the oversized write below still has real memory
    // behind it.
    std::vector<uint8_t> image(0x101);
    EXPECT_EQ(VekReadPhyEeprom8(handle, 0xFF, &value), VEK_SUCCESS);
    EXPECT_EQ(VekWritePhyEeprom8(handle, 0xFF, 1), VEK_SUCCESS);
    EXPECT_EQ(VekWritePhyEepromImage(handle, image.data(), 0x100, 0, nullptr), VEK_SUCCESS);
    EXPECT_EQ(VekReadPhyEepromImage(handle, image.data(), 0x100, nullptr), VEK_SUCCESS);
    EXPECT_EQ(g.calls, 4);

    // 0xFF is the last offset of 0x100 bytes and 0x100 the first one outside.
    EXPECT_EQ(VekReadPhyEeprom8(handle, 0x100, &value), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekWritePhyEeprom8(handle, 0x100, 1), VEK_INVALID_PARAMETER);
    // The two image checks run in opposite directions: an image to write may not be larger than
    // the EEPROM, while a buffer to read into may not be smaller.
    EXPECT_EQ(VekWritePhyEepromImage(handle, image.data(), 0x101, 0, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekReadPhyEepromImage(handle, image.data(), 0xFF, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(g.calls, 4);
    const std::string log = Log();
    EXPECT_NE(log.find("Specified offset is not in range of EEPROM."), std::string::npos);
    EXPECT_NE(log.find("Flash size is too small to fit image."), std::string::npos);
    EXPECT_NE(log.find("Buffer is too small to fit image."), std::string::npos);

    // Without PHY flash, the size query's failure is the answer.
    EXPECT_EQ(VekReadPhyFlash8(handle, 0, &value), VEK_NOT_IMPLEMENTED);
}

TEST_F(DeviceCalls, AlternateRamRefusesEveryAddressWhenItsSizeIsUnknown) {
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.GetAltRamSize = [](VEK_ADAPTER_HANDLE, uint32_t* size) -> VEK_STATUS {
            *size = g.alt_ram_size;
            return g.alt_ram_status;
        };
        adapter->Functions.ReadAltRam32 = [](VEK_ADAPTER_HANDLE, uint32_t, uint32_t*) -> VEK_STATUS {
            ++g.calls;
            return VEK_SUCCESS;
        };
    });
    uint32_t value = 0;
    EXPECT_EQ(VekReadAltRam32(handle, 0xFF, &value), VEK_SUCCESS);
    EXPECT_EQ(VekReadAltRam32(handle, 0x100, &value), VEK_INVALID_PARAMETER);
    // The slot still fills in 0x100, so offset 0 would pass if the library looked only at the
    // size. The failed status is what makes it unknown.
    g.alt_ram_status = VEK_TIMEOUT;
    EXPECT_EQ(VekReadAltRam32(handle, 0, &value), VEK_INVALID_PARAMETER);
    EXPECT_EQ(g.calls, 1);
    uint8_t data[4] = {};
    // This family has no slot for the write, but the answer is the range refusal: the address is
    // checked before the slot is missed.
    EXPECT_EQ(VekWriteAltRam(handle, 0, sizeof(data), data), VEK_INVALID_PARAMETER);
}

TEST_F(DeviceCalls, PhyIdNvmIsOutOfReachInFirmwareRecovery) {
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.GetFirmwareRecoveryMode = [](VEK_ADAPTER_HANDLE, uint32_t* mode) -> VEK_STATUS {
            *mode = g.recovery_mode;
            return VEK_SUCCESS;
        };
        adapter->Functions.IsPhyIdNvmSupported = [](VEK_ADAPTER_HANDLE) -> BOOLEAN { return TRUE; };
        adapter->Functions.ReadPhyIdNvm8 = [](VEK_ADAPTER_HANDLE, uint32_t, uint8_t* value) -> VEK_STATUS {
            *value = 0x5A;
            return VEK_SUCCESS;
        };
    });
    uint8_t value = 0;
    EXPECT_EQ(VekReadPhyIdNvm8(handle, 0, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x5A);
    // The family's own slot keeps saying that the NVM is supported; the recovery mode overrides
    // it, and it is read again on later calls.
    g.recovery_mode = 1;
    EXPECT_FALSE(VekIsPhyIdNvmSupported(handle));
    EXPECT_EQ(VekReadPhyIdNvm8(handle, 0, &value), VEK_FEATURE_NOT_SUPPORTED_IN_MODE);
}

// ---- Event callbacks around start and unit switches ---------------------------------------

TEST_F(DeviceCalls, StartAndUnitCallbacksRunOnlyAfterSuccess) {
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.StartAdapter = [](VEK_ADAPTER_HANDLE) -> VEK_STATUS { return g.answer; };
        adapter->Functions.SetReceiveUnit = [](VEK_ADAPTER_HANDLE, BOOLEAN) -> VEK_STATUS { return g.answer; };
    });
    // The contexts 1 and 10 make the sum tell which callbacks ran: 11 means each of them once. The
    // transmit call has no slot and no callback, and adds nothing.
    auto hook = [](uint32_t context) { g.start_hooks += static_cast<int>(context); };
    ASSERT_EQ(VekRegisterAdapterEventCallback(handle, hook, VEK_EVENT_START, 1), VEK_SUCCESS);
    ASSERT_EQ(VekRegisterAdapterEventCallback(handle, hook, VEK_EVENT_RECEIVE_UNIT, 10), VEK_SUCCESS);
    EXPECT_EQ(VekStartAdapter(handle), VEK_SUCCESS);
    EXPECT_EQ(VekSetReceiveUnit(handle, TRUE), VEK_SUCCESS);
    EXPECT_EQ(VekSetTransmitUnit(handle, TRUE), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(g.start_hooks, 11);
    g.answer = VEK_TIMEOUT;
    EXPECT_EQ(VekStartAdapter(handle), VEK_TIMEOUT);
    // The timed-out start would have raised the sum to 12.
    EXPECT_EQ(g.start_hooks, 11);
}

TEST_F(DeviceCalls, UltDataIsClearedBeforeTheFamilyFillsIt) {
    VEK_ADAPTER_HANDLE handle = Open(nullptr);
    // Larger than the record the library clears, so the bytes behind it act as a guard: the first
    // 32 become zero even though no family slot exists, and byte 32 must keep its filling.
    uint8_t record[40];
    std::memset(record, 0xEE, sizeof(record));
    EXPECT_EQ(VekGetUltData(handle, record), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(record[31], 0);
    EXPECT_EQ(record[32], 0xEE);
}

}  // namespace
}  // namespace core_test
