// The Q401's NVM in its flash's two shadow-RAM banks, kept between power
// cycles: a power-up runs from the bank whose word 0x12 has bits 15:14 at 01
// (bank 0 looked at first) and reports bank 1 in EECD bit 25; a flash
// update writes the other bank and then takes the mark off the bank it ran
// from; a save of the update that fails leaves the flash as it was kept, the
// update never done and the chip readable.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../nvmroad/nvmroad_fixture.h"
#include "q401flash_fixture.h"

namespace q401flash_test {
namespace {

constexpr uint32_t kEecd = 0x0010;
constexpr uint32_t kEecdBank1 = 1u << 25;
constexpr uint32_t kBankBytes = 4096;
constexpr uint32_t kMarkWord = 0x12, kIoWord = 0x19, kChecksumWord = 0x3F;
constexpr size_t kFlashBytes = 2u << 20;

// A 2048-word image whose words 0x00-0x3F sum to 0xBABA, with its own
// mark word and IO word.
std::vector<uint16_t> Image(uint16_t seed, uint16_t mark, uint16_t io) {
    std::vector<uint16_t> words(2048);
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(seed ^ (i * 0x0107));
    words[kMarkWord] = mark;
    words[kIoWord] = io;
    uint16_t sum = 0;
    for (uint32_t i = 0; i < kChecksumWord; ++i) sum = static_cast<uint16_t>(sum + words[i]);
    words[kChecksumWord] = static_cast<uint16_t>(0xBABA - sum);
    return words;
}

uint16_t At(const std::vector<uint8_t>& bytes, uint32_t byte) {
    return static_cast<uint16_t>(bytes.at(byte) | bytes.at(byte + 1) << 8);
}

class FlashBanks : public q401_test::AdapterTest {
protected:
    void SetUp() override { state_ = testing_support::TemporaryDirectory() + "/state"; }

    // The flash file as a part left it: bank 0 and bank 1 as given, erased above.
    void PutFlash(const std::vector<uint16_t>& bank0, const std::vector<uint16_t>& bank1) {
        std::vector<uint8_t> bytes(kFlashBytes, 0xFF);
        for (size_t i = 0; i < 2048; ++i) {
            bytes[2 * i] = static_cast<uint8_t>(bank0[i]);
            bytes[2 * i + 1] = static_cast<uint8_t>(bank0[i] >> 8);
            bytes[kBankBytes + 2 * i] = static_cast<uint8_t>(bank1[i]);
            bytes[kBankBytes + 2 * i + 1] = static_cast<uint8_t>(bank1[i] >> 8);
        }
        std::filesystem::create_directories(state_);
        std::filesystem::permissions(state_, std::filesystem::perms::owner_all);
        std::ofstream(FlashFile(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::vector<uint8_t> SavedFlash() {
        std::ifstream file(FlashFile(), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
    }
    std::string FlashFile() const { return state_ + "/gigabit-0000-03-00.0.flash"; }

    // A power-up of the part, opened for its NVM and its flash.
    void PowerUp(const std::string& fault = "") {
        if (handle_ != nullptr) {
            EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
        }
        handle_ = nullptr;
        if (machine_ != nullptr) VekExitOs();
        machine_.reset();
        Boot(nvmroad_test::RoadMachineHead(state_) +
             q401_test::Q401Line(kBus, kQ401DeviceId, "mac=001b21000301 flash-chip=1f4601 flash-size=2M") +
             (fault.empty() ? "" : "save-fault " + fault + "\n"));
        Device(kBus).firmware.present = true;
        handle_ = Open(kBus, kFlash);
        ASSERT_NE(handle_, nullptr);
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
        }
        q401_test::AdapterTest::TearDown();
    }
    uint16_t Word(uint32_t word) {
        uint16_t value = 0;
        EXPECT_EQ(VekReadEeprom16(handle_, word, &value), VEK_SUCCESS);
        return value;
    }

    std::string state_;
    VEK_ADAPTER_HANDLE handle_ = nullptr;
};

// Bank 0's mark 10 (not valid) and bank 1's 01: the part runs from bank 1.
// With both marked, bank 0 wins.
TEST_F(FlashBanks, PowerUpRunsFromTheMarkedBank) {
    const std::vector<uint16_t> stale = Image(0xA5C3, 0x8D15, 0x4C37);
    const std::vector<uint16_t> marked = Image(0x3C5A, 0x5B26, 0x2E91);
    PutFlash(stale, marked);
    PowerUp();
    EXPECT_EQ(Device(kBus).Read(kEecd, 4) & kEecdBank1, kEecdBank1);
    EXPECT_EQ(Word(kIoWord), 0x2E91);
    EXPECT_EQ(Word(kMarkWord), 0x5B26);
    EXPECT_EQ(Word(0x7A1), marked[0x7A1]);

    const std::vector<uint16_t> also_marked = Image(0x96E7, 0x7F48, 0x13D9);
    PutFlash(also_marked, marked);
    PowerUp();
    EXPECT_EQ(Device(kBus).Read(kEecd, 4) & kEecdBank1, 0u);
    EXPECT_EQ(Word(kIoWord), 0x13D9);
}

// Running from bank 1, an update puts the shadow RAM into bank 0 and then
// programs bank 1's mark bits to 00 (its other bits and words stay); the
// next power-up runs from bank 0 with the new word.
TEST_F(FlashBanks, AnUpdateWritesTheOtherBankThenUnmarksTheOld) {
    const std::vector<uint16_t> stale = Image(0xA5C3, 0x8D15, 0x4C37);
    const std::vector<uint16_t> running = Image(0x3C5A, 0x5B26, 0x2E91);
    PutFlash(stale, running);
    PowerUp();
    ASSERT_EQ(VekWriteEeprom16(handle_, kIoWord, 0x6E84), VEK_SUCCESS);
    ASSERT_EQ(VekUpdateEepromChecksum(handle_), VEK_SUCCESS);
    const std::vector<uint8_t> flash = SavedFlash();
    ASSERT_EQ(flash.size(), kFlashBytes);
    EXPECT_EQ(At(flash, 2 * kIoWord), 0x6E84);
    EXPECT_EQ(At(flash, 2 * kMarkWord), 0x5B26);
    uint16_t sum = 0;
    for (uint32_t i = 0; i <= kChecksumWord; ++i) sum = static_cast<uint16_t>(sum + At(flash, 2 * i));
    EXPECT_EQ(sum, 0xBABA);
    EXPECT_EQ(At(flash, kBankBytes + 2 * kMarkWord), 0x1B26) << "bits 15:14 programmed to 00";
    EXPECT_EQ(At(flash, kBankBytes + 2 * kIoWord), 0x2E91);
    EXPECT_EQ(At(flash, kBankBytes + 2 * 0x7A1), running[0x7A1]);

    PowerUp();
    EXPECT_EQ(Device(kBus).Read(kEecd, 4) & kEecdBank1, 0u);
    EXPECT_EQ(Word(kIoWord), 0x6E84);
}

// The update's first save (its bank) fails: the flash and its file stay
// as they were, the update never reports done, and the chip still reads.
// Its second save (the old bank's mark) fails: the new bank is in place
// with the old one still marked, so a power-up (bank 0 first) loads it.
TEST_F(FlashBanks, AFailedSaveLeavesTheFlashAsKept) {
    const std::vector<uint16_t> stale = Image(0xA5C3, 0x8D15, 0x4C37);
    const std::vector<uint16_t> running = Image(0x3C5A, 0x5B26, 0x2E91);
    PutFlash(stale, running);
    const std::vector<uint8_t> before = SavedFlash();
    PowerUp("fail@1");
    ASSERT_EQ(VekWriteEeprom16(handle_, kIoWord, 0x6E84), VEK_SUCCESS);
    EXPECT_NE(VekUpdateEepromChecksum(handle_), VEK_SUCCESS);
    EXPECT_EQ(Device(kBus).Read(kEecd, 4) & (1u << 26), 0u) << "the update is not done";
    EXPECT_TRUE(SavedFlash() == before);
    EXPECT_TRUE(Device(kBus).spi_flash()->contents() == before);
    uint16_t word = 0;
    EXPECT_EQ(VekReadFlash16(handle_, kBankBytes + 2 * kIoWord, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x2E91);

    PutFlash(stale, running);
    PowerUp("fail@2");
    ASSERT_EQ(VekWriteEeprom16(handle_, kIoWord, 0x6E84), VEK_SUCCESS);
    EXPECT_NE(VekUpdateEepromChecksum(handle_), VEK_SUCCESS);
    const std::vector<uint8_t> flash = SavedFlash();
    EXPECT_EQ(At(flash, 2 * kIoWord), 0x6E84);
    EXPECT_EQ(At(flash, kBankBytes + 2 * kMarkWord), 0x5B26) << "the old bank keeps its mark";
    PowerUp();
    EXPECT_EQ(Word(kIoWord), 0x6E84);
}

}  // namespace
}  // namespace q401flash_test
