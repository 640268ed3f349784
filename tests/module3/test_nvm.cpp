// NVM words of a Q502 through module 3: the size limit, the buffer bounds,
// the version text, the Q502 checksum rule and the semaphore the firmware
// can hold.
#include "module3_fixture.h"
#include "shared/varn_slot_api.h"

namespace module3_test {
namespace nvm_cases {

using Nvm = Module3Test;

constexpr uint32_t kWords = 1024;

TEST_F(Nvm, WithoutTheEepromFlagThereIsNoNvm) {
    Boot(TenGigabitLine(3));
    ASSERT_EQ(Open(3, 0), VEK_SUCCESS);
    uint32_t size = 1;
    ASSERT_EQ(VekGetEepromSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0u);
    uint16_t word = 0;
    EXPECT_EQ(VekReadEeprom16(handle_, 0, &word), VEK_VARN_EEPROM_INDEX_OUT_OF_RANGE);
}

TEST_F(Nvm, WordsAndBuffersStopAtTheLastWord) {
    Boot(TenGigabitLine(3, kQ502, "", "words=0x18:0x1234,0x3ff:0xbeef"));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    uint32_t size = 0;
    ASSERT_EQ(VekGetEepromSize(handle_, &size), VEK_SUCCESS);
    ASSERT_EQ(size, kWords);
    uint16_t word = 0;
    EXPECT_EQ(VekReadEeprom16(handle_, kWords - 1, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0xBEEF);
    EXPECT_EQ(VekReadEeprom16(handle_, kWords, &word), VEK_VARN_EEPROM_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(VekWriteEeprom16(handle_, kWords, 0), VEK_VARN_EEPROM_INDEX_OUT_OF_RANGE);
    uint16_t buffer[8] = {};
    EXPECT_EQ(VekReadEepromBuffer16(handle_, kWords - 8, 8, buffer), VEK_SUCCESS);
    EXPECT_EQ(buffer[7], 0xBEEF);
    EXPECT_EQ(VekReadEepromBuffer16(handle_, kWords - 7, 8, buffer), VEK_INVALID_PARAMETER);

    char version[64] = {};
    ASSERT_EQ(VekGetEepromVersion(handle_, version), VEK_SUCCESS);
    EXPECT_STREQ(version, "1.23.4");
}

// Words 0x00-0x3E plus the sections the pointers 0x03-0x0E name, where the
// NVM holds them whole.
TEST_F(Nvm, TheChecksumTakesOnlyWholeSections) {
    struct Case {
        const char* words;
        uint16_t expected;
    };
    // Word 0x10 = 1 everywhere; sections of words 5 at 0x100.
    const Case cases[] = {
        {"0x10:1,0x03:0x100,0x100:2,0x101:5,0x102:5", static_cast<uint16_t>(0xBABA - (1 + 0x100 + 10))},
        {"0x10:1,0x03:0x400", static_cast<uint16_t>(0xBABA - (1 + 0x400))},           // pointer at the size
        {"0x10:1,0x03:0xffff", static_cast<uint16_t>(0xBABA - (1 + 0xFFFF))},         // blank pointer
        {"0x10:1,0x03:0x3fd,0x3fd:3,0x3fe:5,0x3ff:5", static_cast<uint16_t>(0xBABA - (1 + 0x3FD))},  // runs past the end
        {"0x10:1,0x03:0x3fd,0x3fd:2,0x3fe:5,0x3ff:5", static_cast<uint16_t>(0xBABA - (1 + 0x3FD + 10))},  // ends on the last word
        {"0x10:1,0x04:0x100,0x100:2,0x101:5", static_cast<uint16_t>(0xBABA - (1 + 0x100))},  // 0x04 is no section
    };
    std::string description;
    for (unsigned i = 0; i < std::size(cases); ++i) {
        description += TenGigabitLine(3 + i, kQ502, "", std::string("words=") + cases[i].words);
    }
    Boot(description);
    for (unsigned i = 0; i < std::size(cases); ++i) {
        VEK_ADAPTER_HANDLE handle = nullptr;
        ASSERT_EQ(VekInitializeAdapter(Location(static_cast<uint8_t>(3 + i)), nullptr, &handle, kOpenEeprom), VEK_SUCCESS);
        uint16_t checksum = 0;
        EXPECT_EQ(varn_validate_eeprom_checksum(VarnHw(handle), &checksum), -2) << cases[i].words;
        EXPECT_EQ(checksum, cases[i].expected) << cases[i].words;
        EXPECT_EQ(VekValidateEepromChecksum(handle), VEK_VARN_EEPROM_READ_FAILED);
        VekReleaseAdapter(handle);
    }
}

// The update writes word 0x3F into the shadow RAM; only the commit that
// follows reaches the flash.
TEST_F(Nvm, TheUpdateCommitsTheShadowRamOnce) {
    Boot(TenGigabitLine(3));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    TengigabitDevice& device = Device();
    ASSERT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekWriteEeprom16(handle_, 0x67, 0x1000), VEK_SUCCESS);
    EXPECT_EQ(device.ShadowWord(0x67), 0x1000);
    EXPECT_EQ(device.nvm().Word(0x67), 0x0000) << "the flash waits for the commit";
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_VARN_EEPROM_READ_FAILED);
    ASSERT_EQ(VekUpdateEepromChecksum(handle_), VEK_SUCCESS);
    EXPECT_EQ(device.counters.commits, 1u);
    EXPECT_EQ(device.nvm().Word(0x67), 0x1000);
    EXPECT_EQ(device.nvm().Word(0x3F), device.ShadowWord(0x3F));
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
    EXPECT_EQ(device.sw_fw_sync() & 0x1C0F, 0u) << "every resource given back";
}

// A resource the firmware holds is never taken over: after 200 attempts the
// request fails and the firmware keeps its bits.
TEST_F(Nvm, AFirmwareHeldNvmIsNotTaken) {
    Boot(TenGigabitLine(3, kQ502, "fw-holds=0x1"));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    const uint64_t start = machine().clock.Now();
    uint16_t word = 0;
    EXPECT_EQ(VekReadEeprom16(handle_, 6, &word), VEK_VARN_EEPROM_READ_FAILED);
    EXPECT_GE(machine().clock.Now() - start, 200ull * 5'000'000ull);
    EXPECT_EQ(VekWriteEeprom16(handle_, 0x67, 0x1000), VEK_VARN_EEPROM_WRITE_FAILED);
    EXPECT_EQ(Device().ShadowWord(0x67), 0);
    EXPECT_EQ(Device().counters.swfw_taken, 0u);
    EXPECT_EQ(Device().sw_fw_sync() & 0x30, 0x30u) << "the firmware's NVM bits stay";
    EXPECT_EQ(VekWriteETrackId(handle_, 0x12345678u), VEK_VARN_EEPROM_WRITE_FAILED) << "a failed write is answered";
}

TEST_F(Nvm, OverheatingShowsOnlyWhileTheFirmwareWatches) {
    Boot(TenGigabitLine(3, kQ502, "overheated") + TenGigabitLine(4));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    uint8_t overheated = 0;
    ASSERT_EQ(VekCheckOverheating(handle_, &overheated), VEK_SUCCESS);
    EXPECT_EQ(overheated, 1);
    VEK_ADAPTER_HANDLE cool = nullptr;
    ASSERT_EQ(VekInitializeAdapter(Location(4), nullptr, &cool, kOpenEeprom), VEK_SUCCESS);
    ASSERT_EQ(VekCheckOverheating(cool, &overheated), VEK_SUCCESS);
    EXPECT_EQ(overheated, 0);
    VekReleaseAdapter(cool);
}

}  // namespace
}  // namespace module3_test
