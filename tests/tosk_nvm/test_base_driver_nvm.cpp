// Shadow-RAM operations in base-driver mode, over the model's driver.
#include "nvm_fixture.h"
#include "tosk_blank_flash.h"
#include "tosk_flash.h"
#include "tosk_flash_io.h"
#include "tosk_i.h"
#include "tosk_nvm_update.h"
#include "tosk_registers.h"
#include "tosk_sdm_flash.h"
#include "tosk_slots.h"
#include "vek_families.h"

namespace tosk_nvm_test {
namespace {

constexpr const char* kDriverless =
    "kw-module absent\n"
    "pci-driver tosk version=2.3.4-k\n"
    "pci 0000:04:00.0 id=8086:1085 class=020000 bar0=mem:0xc0000000:4K driver=tosk if=eth4\n";

class BaseDriverNvm : public NvmTest {
protected:
    BaseDriverNvm() : NvmTest(kDriverless, true) {}
    void SetUp() override {
        NvmTest::SetUp();
        VekSetDebugPrintMask(0x40000u | VEK_DEBUG_FLASH_ACCESS);
        Config config;
        config.shadow_ram.assign(0x2000, 0);
        config.shadow_ram[0x2F] = 0x1000;
        config.shadow_ram[0x3E] = 0x1000;
        config.read_only_words = {0x900};
        Install(config);
        device_->ServeBaseDriver(*function_);
        ASSERT_GE(handle_->BaseDriverConnection, 0);
        ASSERT_EQ(tosk_init_nvm(hw()), TOSK_SUCCESS);
        _VekToskFillNvmFlashSlots(handle_);
    }
    size_t Writes(uint32_t length) {
        size_t count = 0;
        for (const auto& request : device_->base_driver_requests) {
            count += request.command == 12 && request.length == length ? 1 : 0;
        }
        return count;
    }
};

TEST_F(BaseDriverNvm, AReadOnlyPageGoesWordByWordAndPagesResumeAtTheNextBoundary) {
    std::vector<uint16_t> words(0x1800, 0x4242);
    ASSERT_EQ(VekWriteEepromBuffer16(handle_, 0, 0x1800, words.data()), VEK_SUCCESS);
    EXPECT_EQ(Writes(4096), 3u);  // page 0, page 1 refused, page 2
    EXPECT_EQ(Writes(2), 2048u);  // page 1 word by word
    EXPECT_TRUE(Logged("Read Only word detected on page at address 4096, switch to writing word by word."));
    for (uint32_t i = 0; i < 0x1800; ++i) {
        ASSERT_EQ(Words()[i], i == 0x900 ? 0 : 0x4242) << i;
    }
    // The last page went as the closing transaction.
    EXPECT_EQ(device_->base_driver_requests.back().transaction, 0x200u);
}

// A write whose word-by-word part reaches its end: one page written as a
// single transaction, and a longer write whose last piece holds the
// read-only word 0x900. The driver sees the words as one transaction of its
// own (first, middle..., last, no preservation; the second write's first
// word is the read-only one), and the transaction is
// closed: the process's next single write through the driver is taken.
TEST_F(BaseDriverNvm, AReadOnlyWordInTheLastPieceIsSkippedAndTheWordsCloseTheirTransaction) {
    const struct {
        uint32_t first;
        uint32_t count;
        uint32_t refused_at;   // byte offset of the refused piece
        uint32_t page_writes;  // whole pieces asked, the refused one included
        uint32_t opening;      // the word that opens the words' transaction
    } cases[] = {{0x8F0, 0x20, 0x11E0, 1, 0}, {0x100, 0x820, 0x1200, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        device_->base_driver_requests.clear();
        std::vector<uint16_t> words(c.count);
        for (uint32_t i = 0; i < c.count; ++i) words[i] = static_cast<uint16_t>(0x1191 + 0x0101 * (i % 0x40));
        ASSERT_EQ(VekWriteEepromBuffer16(handle_, c.first, c.count, words.data()), VEK_SUCCESS) << Log();
        EXPECT_TRUE(Logged("Read Only word detected on page at address " + std::to_string(c.refused_at) +
                           ", switch to writing word by word."));
        std::vector<const sim::fortygigabit::FortygigabitDevice::NvmTransaction*> word_writes;
        size_t pieces = 0;
        for (const auto& request : device_->base_driver_requests) {
            if (request.command != 12) continue;
            if (request.length == 2) word_writes.push_back(&request);
            else ++pieces;
        }
        EXPECT_EQ(pieces, c.page_writes);
        const uint32_t word_count = c.first + c.count - c.refused_at / 2;
        ASSERT_EQ(word_writes.size(), word_count);
        for (uint32_t i = 0; i < word_count; ++i) {
            // A refused first word opens nothing: the next one is first again.
            const uint32_t expected = i <= c.opening ? 0x100u : i + 1 == word_count ? 0x200u : 0u;
            ASSERT_EQ(word_writes[i]->transaction, expected) << i;
            ASSERT_EQ(word_writes[i]->preservation, 0u) << i;
            ASSERT_EQ(word_writes[i]->offset, c.refused_at + 2 * i) << i;
        }
        for (uint32_t i = 0; i < c.count; ++i) {
            ASSERT_EQ(Words()[c.first + i], c.first + i == 0x900 ? 0 : words[i]) << i;
        }
        ASSERT_EQ(VekWriteEeprom16(handle_, 0x12, 0x5A3C), VEK_SUCCESS) << Log();
        EXPECT_EQ(Words()[0x12], 0x5A3C);
        EXPECT_EQ(device_->base_driver_requests.back().transaction, 0x300u);
        Words()[0x12] = 0;
    }
}

TEST_F(BaseDriverNvm, BusyAnswersAreRetriedEveryTenthOfASecondForThreeMinutes) {
    Words()[0x10] = 0x1234;
    device_->base_driver_busy = 5;
    uint64_t start = Now();
    uint16_t value = 0;
    ASSERT_EQ(VekReadEeprom16(handle_, 0x10, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x1234);
    EXPECT_GE(Now() - start, 500'000'000u);
    device_->base_driver_busy = 100000;
    start = Now();
    EXPECT_EQ(VekReadEeprom16(handle_, 0x10, &value), VEK_FLASH_BUSY);
    const uint64_t waited_s = (Now() - start) / 1'000'000'000u;
    EXPECT_GE(waited_s, 179u);
    EXPECT_LE(waited_s, 181u);
    device_->base_driver_busy = 0;
    EXPECT_EQ(VekReadEeprom16(handle_, 0x2000, &value), 1u);
}

TEST_F(BaseDriverNvm, TheChecksumIsAskedOfTheDriverAndThenVerified) {
    Words()[0x20] = 0x0101;
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_MANAGEABILITY_CRC_FAILURE);
    ASSERT_EQ(VekUpdateEepromChecksum(handle_), VEK_SUCCESS);
    EXPECT_EQ(Words()[0x3F], static_cast<uint16_t>(0xBABA - 0x0101 - 0x2000));
    EXPECT_TRUE(Logged("EEPROM checksum updated."));
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
}

// A word write is one single-word transaction to the driver; a word past
// the shadow RAM is refused before any.
TEST_F(BaseDriverNvm, AWordIsWrittenByTheDriverInsideTheShadowRamOnly) {
    const size_t requests = device_->base_driver_requests.size();
    ASSERT_EQ(VekWriteEeprom16(handle_, 0x123, 0x1A2B), VEK_SUCCESS);
    EXPECT_EQ(Words()[0x123], 0x1A2B);
    EXPECT_EQ(Words()[0x122], 0u);
    EXPECT_EQ(Words()[0x124], 0u);
    EXPECT_EQ(Writes(2), 1u);
    const size_t after = device_->base_driver_requests.size();
    EXPECT_GT(after, requests);
    EXPECT_EQ(VekWriteEeprom16(handle_, 0x2000, 0x3C4D), 1u);
    EXPECT_TRUE(Logged("Error: Offset is beyond Eeprom limit."));
    EXPECT_EQ(device_->base_driver_requests.size(), after);
}

// The base driver's operations replace the firmware's and a blank flash's
// checksum update and image writes; a function the driver owns loses its
// registers.
TEST_F(BaseDriverNvm, TheDriversOperationsReplaceTheFirmwaresAndBlankFlashProgramming) {
    struct Case {
        const char* name;
        bool blank, second, owned;
        void* checksum;
        void* flash_size;
        void* shared_image;
    };
    auto P = [](auto function) { return reinterpret_cast<void*>(function); };
    const Case cases[] = {
        {"first", false, false, false, P(_VekToskBaseDriverUpdateEepromChecksum),
         P(_VekToskBaseDriverGetFlashSize), P(_VekToskWriteSharedFlashImageEx)},
        {"second, owned", false, true, true, P(_VekToskBaseDriverUpdateEepromChecksum),
         P(_VekSdmBaseDriverGetFlashSize), P(_VekToskWriteSharedFlashImageEx)},
        {"first, blank, owned", true, false, true, P(_VekToskBaseDriverUpdateEepromChecksum),
         P(_VekToskBaseDriverGetFlashSize), P(_VekToskWriteSharedFlashImageEx)},
        {"second, blank", true, true, false, P(_VekToskBaseDriverUpdateEepromChecksum),
         P(_VekSdmBaseDriverGetFlashSize), P(_VekToskWriteSharedFlashImageEx)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(&handle_->Functions, 0, sizeof(handle_->Functions));
        handle_->Functions.ReadMacRegister32 = ReadWindow;
        handle_->InitFlags = TOSK_INIT_NVM | TOSK_INIT_FLASH;
        hw()->nvm.blank_nvm_mode = c.blank ? 1 : 0;
        handle_->MacType = c.second ? VEK_MAC_TOSK_SDM_PF : VEK_MAC_TOSK_PF;
        handle_->BaseDriverOwned = c.owned ? TRUE : FALSE;
        _VekToskFillNvmFlashSlots(handle_);
        const VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
        EXPECT_EQ(P(slots.UpdateEepromChecksum), c.checksum);
        EXPECT_EQ(P(slots.GetFlashSize), c.flash_size);
        EXPECT_EQ(P(slots.WriteSharedFlashImageEx), c.shared_image);
        EXPECT_EQ(P(slots.ReadFlash8), P(_VekToskBaseDriverReadFlash8));
        EXPECT_EQ(P(slots.ReadMacRegister32), c.owned ? P(_VekToskReadMacRegister32Null) : P(ReadWindow));
    }
    // An owned function's registers read as 0 and take no write.
    handle_->BaseDriverOwned = TRUE;
    _VekToskFillNvmFlashSlots(handle_);
    device_->Write(0x1C0480, 0x5A5A0003u);
    const size_t writes = device_->writes.size();
    uint32_t value = 0xA5A5A5A5u;
    EXPECT_EQ(VekReadMacRegister32(handle_, 0x1C0480, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(VekWriteMacRegister32(handle_, 0x1C0480, 0x12345678u), VEK_SUCCESS);
    EXPECT_EQ(device_->writes.size(), writes);
    EXPECT_EQ(device_->Read(0x1C0480), 0x5A5A0003u);
    EXPECT_EQ(_VekToskReadMacRegister32Null(handle_, 0x1C0480, nullptr), 1u);
}

}  // namespace
}  // namespace tosk_nvm_test
