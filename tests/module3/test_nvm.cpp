// NVM words of a Q502 through module 3: the size limit, the buffer bounds,
// the version text, the Q502 checksum rule and the semaphore's last resort
// against bits the firmware or another driver left set.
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

// The synchronisation register of the Q502: software bits 0x1 (NVM), 0x2
// and 0x4 (PHYs), 0x8 (MAC), 0x400 (flash), 0x800 and 0x1000 (I2C); the
// firmware's NVM bits are 0x10 and 0x20. One attempt waits 5 ms, 200 of
// them on a Q502.
constexpr uint64_t kAttemptNs = 5'000'000;
constexpr uint64_t kAttempts = 200;

// A firmware bit still set after the last attempt is one the firmware left
// behind: the NVM is taken anyway (after the whole wait, once: the open's
// first acquire pays it), and a whole change goes through.
TEST_F(Nvm, AFirmwareBitLeftBehindIsTakenOver) {
    Boot(TenGigabitLine(3, kQ502, "fw-holds=0x1"));
    const uint64_t start = machine().clock.Now();
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    TengigabitDevice& device = Device();
    uint32_t size = 0;
    ASSERT_EQ(VekGetEepromSize(handle_, &size), VEK_SUCCESS);
    ASSERT_EQ(size, kWords);
    uint16_t word = 0;
    ASSERT_EQ(VekReadEeprom16(handle_, 0x81, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x1B00);
    EXPECT_GE(machine().clock.Now() - start, (kAttempts + 1) * kAttemptNs);
    EXPECT_LT(machine().clock.Now() - start, 2 * kAttempts * kAttemptNs);
    EXPECT_GT(device.counters.swfw_overruled, 0u);

    ASSERT_EQ(VekWriteEeprom16(handle_, 0x67, 0x1000), VEK_SUCCESS);
    ASSERT_EQ(VekUpdateEepromChecksum(handle_), VEK_SUCCESS);
    EXPECT_EQ(device.nvm().Word(0x67), 0x1000);
    uint16_t sum = 0;
    for (uint32_t i = 0; i <= 0x3F; ++i) sum = static_cast<uint16_t>(sum + device.nvm().Word(i));
    for (uint32_t p = 0x03; p < 0x0F; ++p) {
        const uint16_t pointer = device.nvm().Word(p);
        if (p == 0x04 || p == 0x05 || pointer == 0 || pointer >= kWords) continue;
        const uint16_t length = device.nvm().Word(pointer);
        if (length == 0 || pointer + length >= kWords) continue;
        for (uint32_t i = pointer + 1u; i <= pointer + length; ++i) sum = static_cast<uint16_t>(sum + device.nvm().Word(i));
    }
    EXPECT_EQ(sum, 0xBABA) << "the flash holds a valid image";
    EXPECT_EQ(device.sw_fw_sync() & 0x1C0F, 0u) << "the software bits are given back";
    EXPECT_EQ(device.sw_fw_sync() & 0x30, 0x30u) << "the firmware's own bits are not the host's to clear";
}

// The bit taken over once is not waited for again by the same open: every
// later word costs no attempt's wait. Once it reads clear (a firmware that
// lives after all), a firmware that takes it again is waited for again.
TEST_F(Nvm, ATakenOverBitIsWaitedForAgainOnlyAfterItClears) {
    Boot(TenGigabitLine(3, kQ502, "fw-holds=0x1"));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    TengigabitDevice& device = Device();
    uint16_t word = 0;
    ASSERT_EQ(VekReadEeprom16(handle_, 0x81, &word), VEK_SUCCESS);
    auto read_time = [&](uint32_t index) {
        const uint64_t start = machine().clock.Now();
        EXPECT_EQ(VekReadEeprom16(handle_, index, &word), VEK_SUCCESS);
        return machine().clock.Now() - start;
    };
    for (uint32_t index : {0x81u, 0x06u, 0x3Fu}) EXPECT_LT(read_time(index), kAttemptNs) << index;
    EXPECT_EQ(device.sw_fw_sync() & 0x1C3F, 0x30u) << "the firmware's bits stay, the host's are given back";

    device.faults.firmware_holds = 0;
    EXPECT_LT(read_time(0x81), kAttemptNs);
    device.faults.firmware_holds = 1;
    const uint32_t overruled = device.counters.swfw_overruled;
    EXPECT_GE(read_time(0x81), (kAttempts + 1) * kAttemptNs);
    EXPECT_EQ(word, 0x1B00);
    EXPECT_EQ(device.counters.swfw_overruled - overruled, 1u);
    EXPECT_LT(read_time(0x81), kAttemptNs);
}

// Software bits still set after the last attempt are another driver's that
// it never gave back: the software bits of every resource but the I2C ports
// are cleared (all of them when the request holds an I2C port), and this
// request fails (-16); the next one finds the resource free.
TEST_F(Nvm, SoftwareBitsLeftBehindAreReleased) {
    Boot(TenGigabitLine(3, kQ502, "sw-holds=0x1c03"));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    TengigabitDevice& device = Device();
    ASSERT_EQ(device.sw_fw_sync() & 0x1C0F, 0x1C03u);
    uint64_t start = machine().clock.Now();
    EXPECT_EQ(varn_acquire_swfw_semaphore(VarnHw(handle_), 0x1), -16);
    EXPECT_GE(machine().clock.Now() - start, kAttempts * kAttemptNs);
    EXPECT_EQ(device.sw_fw_sync() & 0x1C0F, 0x1800u) << "NVM, PHY 0 and flash freed; the I2C ports kept";

    start = machine().clock.Now();
    uint16_t word = 0;
    ASSERT_EQ(VekReadEeprom16(handle_, 0x81, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x1B00);
    EXPECT_LT(machine().clock.Now() - start, kAttemptNs) << "taken at the first attempt";

    EXPECT_EQ(varn_acquire_swfw_semaphore(VarnHw(handle_), 0x800), -16);
    EXPECT_EQ(device.sw_fw_sync() & 0x1C0F, 0u) << "an I2C request frees the I2C ports too";
    EXPECT_EQ(varn_acquire_swfw_semaphore(VarnHw(handle_), 0x800), 0);
    EXPECT_EQ(device.sw_fw_sync() & 0x1C0F, 0x800u);
    EXPECT_EQ(device.counters.swfw_overruled, 0u);
}

// A firmware that gives its bit back before the attempts run out is waited
// for, never overruled.
TEST_F(Nvm, AFirmwareThatFinishesIsWaitedFor) {
    Boot(TenGigabitLine(3, kQ502, "fw-holds=0x1"));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    TengigabitDevice& device = Device();
    const uint64_t start = machine().clock.Now();
    device.faults.firmware_releases_at_ns = start + (kAttempts - 10) * kAttemptNs;
    uint16_t word = 0;
    ASSERT_EQ(VekReadEeprom16(handle_, 0x81, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x1B00);
    EXPECT_GE(machine().clock.Now(), device.faults.firmware_releases_at_ns);
    EXPECT_LT(machine().clock.Now() - start, kAttempts * kAttemptNs);
    EXPECT_EQ(device.counters.swfw_overruled, 0u);
    EXPECT_EQ(device.sw_fw_sync() & 0x3F, 0u);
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
