// The IO-mode utility on the Q401 (MAC code 68), with a flash and without:
// its transcripts, the NVM the runs leave behind, and the road of one change
// through the shadow RAM to the flash.
#include "../nvmroad/nvmroad_fixture.h"
#include "q401_fixture.h"

namespace q401_test {
namespace {

using nvmroad_test::NvmFile;
using nvmroad_test::ReadNvm;
using nvmroad_test::ResultLines;
using nvmroad_test::SectionSum;
using nvmroad_test::TableRows;
using testing_support::RunOstrel;

// Station address 00:1B:21:00:04:01 in the iNVM's word records.
constexpr const char* kFlashLessInvm = "0x1B000001,0x00210201,0x01040401";

class Transcripts : public testing::Test {
protected:
    void SetUp() override { state_ = testing_support::TemporaryDirectory() + "/state"; }

    // A Q401 with a flash at bus 3, IO mode as given, and one without at 4.
    std::string Machine(bool io_enabled) const {
        char words[48];
        std::snprintf(words, sizeof(words), "mac=001b21000301 words=0x19:0x%04x checksum", io_enabled ? 0x4000 : 0);
        return nvmroad_test::RoadMachineHead(state_) + Q401Line(3, kQ401DeviceId, words) +
               Q401Line(4, kQ401DeviceId, std::string("flash=no invm=") + kFlashLessInvm);
    }

    std::string state_;
};

TEST_F(Transcripts, ListingWithAndWithoutFlash) {
    const auto run = RunOstrel(Machine(true), {});
    EXPECT_EQ(run.exit_status, 0);
    const std::vector<std::string> expected = {
        " 1) 03/00/00 8086-1533 001B21000301 ENA Q401 Gigabit Desktop Adapter",
        // Word 0x19 is not in the iNVM: it reads 0xFFFF.
        " 2) 04/00/00 8086-1533 001B21000401 ENA Q401 Gigabit Desktop Adapter",
    };
    EXPECT_EQ(TableRows(run.output), expected) << run.output;
}

// /D then /E on the part with a flash: the word and its checksum reach the
// flash, nothing else moves, and the next listing shows the new state. Its
// flash answers no identification (the model keeps the NVM in its file,
// without a chip), so no open reads its banks back: each line says the
// change could not be checked, and the files and the next listing show
// that it took. The flash-less part cannot be changed and says so.
TEST_F(Transcripts, SwitchingWritesTheFlashOnlyWhereThereIsOne) {
    const std::string machine = Machine(true);
    const auto disabled = RunOstrel(machine, {"/ALL", "/D"});
    EXPECT_EQ(disabled.exit_status, 0);
    EXPECT_EQ(ResultLines(disabled.output),
              (std::vector<std::string>{"    Adapter  1: IO was set to disabled; the change could not be checked.",
                                        "    Adapter  2: IO is not supported. No action.",
                                        "Warning: when IO is disabled NDIS2, PXE and iSCSI will not operate."}))
        << disabled.output;
    EXPECT_NE(disabled.output.find("All operations completed."), std::string::npos);

    const std::vector<uint16_t> after = ReadNvm(NvmFile(state_, 3));
    ASSERT_EQ(after.size(), 2048u);
    EXPECT_EQ(after[0x19] & 0x4000, 0);
    EXPECT_EQ(SectionSum(after, 0), 0xBABA);
    EXPECT_EQ(after[0], 0x1B00) << "the station address stays";
    EXPECT_TRUE(ReadNvm(NvmFile(state_, 4)).empty()) << "the flash-less part has no flash to write";

    const auto relisted = RunOstrel(machine, {});
    const std::vector<std::string> rows = TableRows(relisted.output);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].find(" DIS "), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find(" ENA "), std::string::npos) << rows[1];

    const auto enabled = RunOstrel(machine, {"/NIC=1", "/E"});
    EXPECT_EQ(ResultLines(enabled.output),
              std::vector<std::string>{"    Adapter  1: IO was set to enabled; the change could not be checked."});
    const std::vector<uint16_t> again = ReadNvm(NvmFile(state_, 3));
    ASSERT_EQ(again.size(), 2048u);
    EXPECT_EQ(again[0x19] & 0x4000, 0x4000);
    EXPECT_EQ(SectionSum(again, 0), 0xBABA);
    // Only the IO word and the checksum word moved between the two runs.
    for (size_t i = 0; i < again.size(); ++i) {
        if (i != 0x19 && i != 0x3F) {
            EXPECT_EQ(again[i], after[i]) << "word " << i;
        }
    }

    const auto flash_less = RunOstrel(machine, {"/NIC=2", "/E"});
    EXPECT_EQ(ResultLines(flash_less.output),
              std::vector<std::string>{"    Adapter  2: IO is not supported. No action."});
}

class Road : public AdapterTest {};

// One change on the utility's road: the word goes to the shadow RAM through
// the shadow-RAM write register, and the flash takes it only with the
// checksum update's commit.
TEST_F(Road, FlashChangesOnlyWithTheCommit) {
    Boot(Q401Line(3, kQ401DeviceId, "mac=001b21000301 words=0x19:0x4000 checksum"));
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    GigabitDevice& device = Device(3);
    uint32_t words = 0;
    ASSERT_EQ(VekGetEepromSize(handle, &words), VEK_SUCCESS);
    EXPECT_EQ(words, 2048u);
    uint16_t value = 0;
    ASSERT_EQ(VekReadEeprom16(handle, 0x19, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x4000);

    Record(device);
    ASSERT_EQ(VekWriteEeprom16(handle, 0x19, 0x0000), VEK_SUCCESS);
    EXPECT_EQ(Accesses(device, kShadowWrite, true).size(), 1u);
    EXPECT_EQ(device.ShadowWord(0x19), 0x0000);
    EXPECT_EQ(device.nvm().Word(0x19), 0x4000) << "the flash keeps the old word";
    EXPECT_EQ(device.flash_updates, 0u);

    Record(device);
    ASSERT_EQ(VekUpdateEepromChecksum(handle), VEK_SUCCESS);
    size_t starts = 0;
    for (const auto& write : Accesses(device, 0x0010, true)) starts += (write.value & (1u << 23)) != 0 ? 1 : 0;
    EXPECT_EQ(starts, 1u) << "one flash update, started by EECD bit 23";
    const auto checksum_writes = Accesses(device, kShadowWrite, true);
    ASSERT_EQ(checksum_writes.size(), 1u);
    EXPECT_EQ((checksum_writes[0].value >> 2) & 0x3FFF, 0x3Fu);
    EXPECT_EQ(device.nvm().Word(0x19), 0x0000);
    EXPECT_EQ(device.flash_updates, 1u);
    uint16_t sum = 0;
    for (uint32_t i = 0; i <= 0x3F; ++i) sum = static_cast<uint16_t>(sum + device.nvm().Word(i));
    EXPECT_EQ(sum, 0xBABA);
    EXPECT_EQ(VekValidateEepromChecksum(handle), VEK_SUCCESS);
}

TEST_F(Road, FlashLessPartCannotBeWritten) {
    Boot(Q401Line(3, kQ401DeviceId, std::string("flash=no invm=") + kFlashLessInvm));
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    uint16_t value = 0;
    ASSERT_EQ(VekReadEeprom16(handle, 0x01, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x0021);
    ASSERT_EQ(VekReadEeprom16(handle, 0x0D, &value), VEK_SUCCESS);
    EXPECT_EQ(value, kQ401DeviceId);
    Record(Device(3));
    EXPECT_EQ(VekWriteEeprom16(handle, 0x19, 0x0000), 0xC86A200Cu);
    EXPECT_EQ(VekUpdateEepromChecksum(handle), 0xC86A200Cu);
    EXPECT_TRUE(Accesses(Device(3), kShadowWrite, true).empty());
    EXPECT_TRUE(Accesses(Device(3), kInvm, true).empty());
}

}  // namespace
}  // namespace q401_test
