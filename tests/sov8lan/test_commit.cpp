// The integrated-LAN NVM's update: the other bank erased and written, the
// signature moved over, validation that commits, and the faults and power
// losses a commit must survive with one complete bank left.
#include "sov8lan_fixture.h"

#include "sim_pci.h"

namespace sov8lan_test {
namespace {

using CommitTest = HubNvmTest;

constexpr uint16_t kChangedWord = 0x20;
constexpr uint16_t kChangedValue = 0x4242;

// The image after kChangedWord took kChangedValue and the checksum followed.
std::vector<uint16_t> Changed(std::vector<uint16_t> image) {
    image[kChangedWord] = kChangedValue;
    image[0x3F] = 0;
    image[0x3F] = static_cast<uint16_t>(0xBABA - Sum(image));
    return image;
}

uint8_t SignatureByte(const std::vector<uint16_t>& bank) { return static_cast<uint8_t>(bank[kSignatureWord] >> 8); }

class CommitPerType : public HubNvmTest, public testing::WithParamInterface<uint16_t> {
protected:
    int32_t ChangeAndUpdate(uint16_t word = kChangedWord, uint16_t value = kChangedValue) {
        EXPECT_EQ(pelk_write_nvm(&hw_, word, 1, &value), 0);
        return pelk_update_nvm_checksum(&hw_);
    }
};

TEST_P(CommitPerType, CommitMovesToTheOtherBankAndBack) {
    Install(GetParam());
    const std::vector<uint16_t> old = Bank(0);
    ASSERT_EQ(ChangeAndUpdate(), 0);

    ASSERT_EQ(device_->spi_flash()->erased.size(), 1u);
    EXPECT_EQ(device_->spi_flash()->erased[0].address, device_->BankStart(1));
    const std::vector<uint16_t> bank1 = Bank(1);
    EXPECT_EQ(bank1, Changed(old)) << "the whole bank, signature 10b in word 0x13";
    EXPECT_EQ(SignatureByte(bank1) & 0xC0, 0x80);
    EXPECT_EQ(Sum(bank1), 0xBABA);
    const std::vector<uint16_t> bank0 = Bank(0);
    EXPECT_EQ(SignatureByte(bank0), 0x00) << "the old bank loses its signature";
    EXPECT_EQ(bank0[kSignatureWord] & 0xFF, old[kSignatureWord] & 0xFF);
    for (const pelk_shadow_word& entry : hw_.family.sov8lan.shadow_ram) ASSERT_FALSE(entry.modified);
    EXPECT_EQ(ValidBank(), 1u);
    EXPECT_EQ(ReadAll(), bank1);

    // The next commit returns to bank 0.
    ASSERT_EQ(ChangeAndUpdate(0x21, 0x0101), 0);
    ASSERT_EQ(device_->spi_flash()->erased.size(), 2u);
    EXPECT_EQ(device_->spi_flash()->erased[1].address, device_->BankStart(0));
    EXPECT_EQ(ValidBank(), 0u);
    EXPECT_EQ(Bank(0)[0x21], 0x0101);
    EXPECT_EQ(Bank(0)[kChangedWord], kChangedValue);
    EXPECT_EQ(Sum(Bank(0)), 0xBABA);
    EXPECT_EQ(SignatureByte(Bank(1)), 0x00);
}

// Power lost after the n-th flash write of a commit (the erase counts as
// one): the next run finds a valid bank with the whole old or the whole new
// contents, and a commit then goes through.
TEST_P(CommitPerType, PowerLossAtAnyStepLeavesOneCompleteBank) {
    const bool dwords = GetParam() == kHobHby;
    const uint32_t copy_writes = dwords ? 1024 : 4096;
    // The erase, the copy's first writes, the writes of word 0x13, the last
    // copy write, the new signature, the old signature.
    const uint32_t signature_write = dwords ? 1 + 0x12 / 2 + 1 : 1 + 2 * kSignatureWord + 2;
    const uint32_t points[] = {1, 2, 3, signature_write - 1, signature_write, signature_write + 1,
                               1 + copy_writes, 2 + copy_writes, 3 + copy_writes};
    const std::vector<uint16_t> old = Image(0x1000);
    const std::vector<uint16_t> changed = Changed(old);
    for (uint32_t n : points) {
        SCOPED_TRACE(testing::Message() << "power lost at flash write " << n);
        machine_->state_directory = testing_support::TemporaryDirectory();
        Install(GetParam());
        device_->faults.nvm_write_fault = WriteFault::kTorn;
        device_->faults.nvm_write_fault_at = n;
        const int32_t result = ChangeAndUpdate();
        EXPECT_TRUE(device_->power_lost());
        if (n <= 1 + copy_writes) {
            EXPECT_NE(result, 0);
        }

        PowerCycle();
        uint32_t bank = 7;
        ASSERT_EQ(pelk_valid_nvm_bank_detect_sov8lan(&hw_, &bank), 0);
        const std::vector<uint16_t> found = ReadAll();
        EXPECT_TRUE(found == old || found == changed);
        if (n <= 1 + copy_writes) {
            EXPECT_EQ(found, old) << "the new bank is not marked valid before the copy ends";
        }
        if (n == 1 + copy_writes) {
            EXPECT_EQ(Bank(1)[kSignatureWord] >> 14, 3) << "word 0x13 is written with bits 15-14 set";
        }
        // The old signature's byte written whole: the new bank is the valid one.
        if (n == 3 + copy_writes && !dwords) {
            EXPECT_EQ(found, changed);
        }

        ASSERT_EQ(ChangeAndUpdate(0x22, 0x3333), 0);
        PowerCycle();
        const std::vector<uint16_t> after = ReadAll();
        EXPECT_EQ(after[0x22], 0x3333);
        EXPECT_EQ(Sum(after), 0xBABA);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, CommitPerType, testing::Values(kSov8lan, kHobHby));

// An erase still failing after its retries ends the commit before anything
// is programmed: the old bank stays valid and the shadow RAM keeps its words.
TEST_F(CommitTest, EraseThatKeepsFailingStopsTheCommit) {
    struct Case {
        uint32_t erase_errors;
        int32_t result;
    };
    for (const Case& c : {Case{9, 0}, Case{10, -1}, Case{UINT32_MAX, -1}}) {
        machine_->state_directory = testing_support::TemporaryDirectory();
        Install(kSov8lan);
        const std::vector<uint16_t> old = Bank(0);
        device_->faults.flash_erase_errors = c.erase_errors;
        uint16_t value = kChangedValue;
        ASSERT_EQ(pelk_write_nvm(&hw_, kChangedWord, 1, &value), 0);
        EXPECT_EQ(pelk_update_nvm_checksum(&hw_), c.result) << c.erase_errors;
        if (c.result == 0) {
            EXPECT_EQ(ValidBank(), 1u);
            continue;
        }
        EXPECT_TRUE(device_->spi_flash()->programs.empty());
        EXPECT_EQ(Bank(0), old);
        EXPECT_EQ(ValidBank(), 0u);
        EXPECT_EQ(ReadAll(), Changed(old)) << "the shadow RAM keeps the change and the checksum";
        EXPECT_TRUE(Logged("pelk_update_nvm_checksum_sov8lan: NVM update error: -1"));

        // The next update retries the whole commit.
        device_->faults.flash_erase_errors = 0;
        ASSERT_EQ(pelk_update_nvm_checksum(&hw_), 0);
        EXPECT_EQ(Bank(1), Changed(old));
    }
}

// A byte that does not program: the retrying writer gives up, the commit
// fails, and the old bank stays the valid one.
TEST_F(CommitTest, ByteThatDoesNotProgramFailsTheCommit) {
    Install(kSov8lan);
    const std::vector<uint16_t> old = Bank(0);
    device_->faults.flash_stuck_byte = device_->BankStart(1) + 0x41;
    uint16_t value = kChangedValue;
    ASSERT_EQ(pelk_write_nvm(&hw_, kChangedWord, 1, &value), 0);
    EXPECT_EQ(pelk_update_nvm_checksum(&hw_), -1);
    EXPECT_TRUE(Logged("pelk_update_nvm_checksum_sov8lan: Flash commit failed."));
    EXPECT_TRUE(Logged("Retrying Byte"));
    EXPECT_EQ(Bank(0), old);
    EXPECT_EQ(ValidBank(), 0u);
    EXPECT_EQ(SignatureByte(Bank(1)) & 0xC0, 0xC0) << "still marked as being written";
    EXPECT_EQ(ReadAll(), Changed(old));
}

TEST_F(CommitTest, EraseSizeCodeChoosesTheCycles) {
    struct Case {
        uint32_t code, last_sector;
        uint32_t cycles, bytes;
    };
    const Case cases[] = {{0, 1, 16, 256}, {1, 1, 1, 4096}, {2, 3, 1, 8192}, {3, 31, 1, 65536}};
    for (const Case& c : cases) {
        Config config = HubConfig();
        config.hub_flash.erase_code = c.code;
        config.hub_flash.last_sector = c.last_sector;
        machine_->state_directory = testing_support::TemporaryDirectory();
        Install(kSov8lan, config);
        const std::vector<uint16_t> bank0 = Bank(0);
        ASSERT_EQ(pelk_erase_flash_bank_sov8lan(&hw_, 1), 0);
        const auto& erased = device_->spi_flash()->erased;
        ASSERT_EQ(erased.size(), c.cycles) << "code " << c.code;
        for (uint32_t j = 0; j < c.cycles; ++j) {
            EXPECT_EQ(erased[j].address, device_->BankStart(1) + j * c.bytes);
            EXPECT_EQ(erased[j].bytes, c.bytes);
        }
        EXPECT_EQ(Bank(0), bank0);
        for (uint16_t word : Bank(1)) ASSERT_EQ(word, 0xFFFF);
    }
}

// Validation sets a clear "checksum valid" bit and commits before it checks.
TEST_F(CommitTest, ValidationSetsTheChecksumValidBitAndCommits) {
    struct Case {
        uint16_t device_id;
        uint16_t word, mask;
    };
    for (const Case& c : {Case{kSov8lan, 0x19, 0x0040}, Case{kHobHbx, 0x03, 0x0001}, Case{kHobHby, 0x03, 0x0001}}) {
        Config config = HubConfig();
        std::vector<uint16_t>& image = config.hub_flash.banks[0];
        image[c.word] &= static_cast<uint16_t>(~c.mask);
        image[0x3F] = 0;
        image[0x3F] = static_cast<uint16_t>(0xBABA - Sum(image));
        machine_->state_directory = testing_support::TemporaryDirectory();
        Install(c.device_id, config);
        EXPECT_EQ(pelk_validate_nvm_checksum(&hw_), 0);
        EXPECT_EQ(ValidBank(), 1u);
        EXPECT_EQ(Bank(1)[c.word] & c.mask, c.mask);
        EXPECT_EQ(Sum(Bank(1)), 0xBABA);

        // With the bit set nothing is written; a bad sum is reported.
        const size_t erases = device_->spi_flash()->erased.size();
        EXPECT_EQ(pelk_validate_nvm_checksum(&hw_), 0);
        uint16_t bad = 0x0001;
        ASSERT_EQ(pelk_write_nvm(&hw_, 0x30, 1, &bad), 0);
        EXPECT_EQ(pelk_validate_nvm_checksum(&hw_), -1);
        EXPECT_EQ(device_->spi_flash()->erased.size(), erases);
    }
}

// The description keys of the hub's flash, and its faults.
TEST(HubDescription, FlashKeysAndFaults) {
    testing_support::ScopedMachine machine(
        "pci 0000:05:00.0 id=8086:1049 class=020000 bar0=mem:0xfe000000:128K bar1=mem:0xfe100000:4K "
        "model=gigabit family=hub eeprom=none flash-region=2:3 flash-erase-code=0 bank0=0x1111,0x2222 "
        "bank1=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0x8000 eec-bank bank-size-code=3\n"
        "pci 0000:06:00.0 id=8086:156f class=020000 bar0=mem:0xfd000000:128K model=gigabit family=hub "
        "flash-descriptor=invalid flash-busy flash-erase-error=always flash-stuck-byte=0x40\n");
    auto device = [&](uint8_t bus) -> GigabitDevice& {
        return *dynamic_cast<GigabitDevice*>(machine->pci->Find(0, bus, 0, 0)->model.get());
    };
    GigabitDevice& first = device(5);
    EXPECT_EQ(first.ReadHubFlash(0x00, 4), 0x00030002u);
    EXPECT_EQ(first.ReadHubFlash(0x04, 2), 0x4000u) << "descriptor valid, erase-size code 0";
    EXPECT_EQ(first.BankStart(1), 0x3000u);
    EXPECT_EQ(first.FlashWord(0x2002), 0x2222);
    EXPECT_EQ(first.FlashWord(0x2004), 0xFFFF);
    EXPECT_EQ(first.Read(0x0010, 4) & 0x00400300u, 0x00400300u) << "bank 1 valid in EEC";
    EXPECT_EQ(first.Read(0x000C, 4), 3u << 1);

    GigabitDevice& second = device(6);
    EXPECT_EQ(second.Read(0xE004, 2), 0x0028u) << "busy, descriptor invalid, code 1";
    EXPECT_EQ(second.faults.flash_erase_errors, UINT32_MAX);
    EXPECT_EQ(second.faults.flash_stuck_byte, 0x40);

    std::string error;
    sim::Machine bad;
    EXPECT_FALSE(bad.LoadDescription(
        "pci 0000:05:00.0 id=8086:1049 bar0=mem:0xfe000000:128K model=gigabit family=hub flash-region=3:2\n", &error));
}

}  // namespace
}  // namespace sov8lan_test
