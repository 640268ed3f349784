// The IO-mode utility on a Q351 and a Q352: the listing, /ALL /E and /ALL /D
// with what they leave in the SPI EEPROM, the way the words travel (EERD
// reads, bit-banged writes under the semaphores), and EEPROM detection
// from EEC, without a write, on a part whose EEC hides it.
#include <cstdio>

#include "../nvmroad/nvmroad_fixture.h"
#include "module3_fixture.h"

namespace module3_test {
namespace q35x_transcripts_cases {

using nvmroad_test::ReadNvm;
using nvmroad_test::ResultLines;
using nvmroad_test::TableRows;
using testing_support::RunOstrel;

constexpr uint16_t kIoWord = 0x60 + 7;  // NVM word 6 points at 0x60

// The generic rule, computed here from the image: words 0x00-0x3F and the
// sections the pointers 0x03-0x0E name (length first) sum to 0xBABA.
uint16_t GenericSum(const std::vector<uint16_t>& words) {
    uint16_t sum = 0;
    for (size_t i = 0; i <= 0x3F; ++i) sum = static_cast<uint16_t>(sum + words[i]);
    for (size_t p = 0x03; p <= 0x0E; ++p) {
        const size_t pointer = words[p];
        if (pointer == 0 || pointer == 0xFFFF) continue;
        const size_t length = words[pointer];
        if (length == 0 || length == 0xFFFF) continue;
        for (size_t i = pointer + 1; i <= pointer + length; ++i) sum = static_cast<uint16_t>(sum + words[i]);
    }
    return sum;
}

class Q35xTranscripts : public testing::Test {
protected:
    void SetUp() override { state_ = testing_support::TemporaryDirectory() + "/state"; }

    std::string Machine(const std::string& extra = "") const {
        return nvmroad_test::RoadMachineHead(state_) + TenGigabitLine(3, kQ351, extra, "mac=001b21000e51 checksum") +
               TenGigabitLine(4, kQ352, extra, "mac=001b21000e52 checksum");
    }
    std::string Nvm(unsigned bus) const {
        char name[64];
        std::snprintf(name, sizeof(name), "/tengigabit-0000-%02x-00.0.nvm", bus);
        return state_ + name;
    }

    std::string state_;
};

TEST_F(Q35xTranscripts, EnableThenDisableBoth) {
    const auto listed = RunOstrel(Machine(), {});
    EXPECT_EQ(listed.exit_status, 0);
    const std::vector<std::string> rows = TableRows(listed.output);
    ASSERT_EQ(rows.size(), 2u) << listed.output;
    EXPECT_EQ(rows[0].rfind(" 1) 03/00/00 8086-10B6 001B21000E51 DIS ", 0), 0u) << listed.output;
    EXPECT_EQ(rows[1].rfind(" 2) 04/00/00 8086-10F8 001B21000E52 DIS ", 0), 0u) << listed.output;
    EXPECT_TRUE(ReadNvm(Nvm(3)).empty()) << "listing writes nothing";

    const auto enabled = RunOstrel(Machine(), {"/ALL", "/E"});
    EXPECT_EQ(enabled.exit_status, 0);
    EXPECT_EQ(ResultLines(enabled.output),
              (std::vector<std::string>{"    Adapter  1: IO is enabled. Reboot is required.",
                                        "    Adapter  2: IO is enabled. Reboot is required."}))
        << enabled.output;
    std::vector<uint16_t> enabled_images[2];
    for (unsigned bus : {3u, 4u}) {
        const std::vector<uint16_t> nvm = ReadNvm(Nvm(bus));
        ASSERT_EQ(nvm.size(), 512u) << bus;
        EXPECT_EQ(nvm[kIoWord], 0x1000) << bus;
        EXPECT_EQ(GenericSum(nvm), 0xBABA) << bus;
        enabled_images[bus - 3] = nvm;
    }

    const auto disabled = RunOstrel(Machine(), {"/ALL", "/D"});
    EXPECT_EQ(ResultLines(disabled.output),
              (std::vector<std::string>{"    Adapter  1: IO is disabled. Reboot is required.",
                                        "    Adapter  2: IO is disabled. Reboot is required.",
                                        "Warning: when IO is disabled NDIS2, PXE and iSCSI will not operate."}))
        << disabled.output;
    for (unsigned bus : {3u, 4u}) {
        const std::vector<uint16_t> nvm = ReadNvm(Nvm(bus));
        ASSERT_EQ(nvm.size(), 512u);
        EXPECT_EQ(nvm[kIoWord], 0) << bus;
        EXPECT_EQ(GenericSum(nvm), 0xBABA) << bus;
        for (size_t i = 0; i < nvm.size(); ++i) {
            if (i == kIoWord || i == 0x3F) continue;
            EXPECT_EQ(nvm[i], enabled_images[bus - 3][i]) << bus << " word " << i;
        }
    }
}

// The words travel the Q35x way: reads through EERD, writes bit-banged on
// the EEC lines under the NVM bit of SW_FW_SYNC, whose update is guarded by
// SMBI and SWESMBI; there is no flash to commit.
TEST_F(Q35xTranscripts, TheSwitchReadsThroughEerdAndBitBangsItsWrites) {
    testing_support::ScopedMachine machine("kw-module absent\n" + TenGigabitLine(4, kQ352, "", "mac=001b21000e52 checksum"));
    const std::string output = testing_support::RunOstrelHere({"/NIC=1", "/E"});
    EXPECT_NE(output.find("    Adapter  1: IO is enabled. Reboot is required."), std::string::npos) << output;
    TengigabitDevice& device = *sim::tengigabit::DeviceOf(*machine->pci->Find(0, 4, 0, 0));
    EXPECT_EQ(device.nvm().Word(kIoWord), 0x1000);
    EXPECT_GT(device.counters.eerd_reads, 0u);
    EXPECT_EQ(device.counters.eewr_writes, 0u);
    EXPECT_GT(device.counters.grants, 0u);
    EXPECT_GT(device.counters.swfw_taken, 0u);
    EXPECT_GT(device.counters.swesmbi_taken, 0u);
    EXPECT_EQ(device.counters.commits, 0u);
    EXPECT_EQ(device.sw_fw_sync(), 0u) << "every semaphore is given back";
    EXPECT_EQ(device.swsm(), 0u);
}

using Detection = Module3Test;

// EEC hides the part and the image fails the checksum with either address
// width: the part's address width and size come from EEC's other fields,
// with no write to the part (a trial pattern at a width the chip does not
// have would land as data).
TEST_F(Detection, AHiddenPartTakesItsGeometryFromEecWithoutAWrite) {
    const std::string image = "mac=001b21000e51 words=0x3f:0x1234";
    Boot(TenGigabitLine(3, kQ351, "eeprom=none", image) +
         TenGigabitLine(4, kQ352, "eeprom=none nvm-words=256 address-bits=8", image));
    const struct {
        uint8_t bus;
        uint32_t words;
        uint16_t bits;
    } cases[] = {{3, 512, 16}, {4, 256, 8}};
    for (const auto& c : cases) {
        const std::vector<uint16_t> original = Device(c.bus).nvm().All();
        VEK_ADAPTER_HANDLE handle = nullptr;
        ASSERT_EQ(VekInitializeAdapter(Location(c.bus), nullptr, &handle, kOpenEeprom), VEK_SUCCESS);
        uint32_t size = 0;
        ASSERT_EQ(VekGetEepromSize(handle, &size), VEK_SUCCESS);
        EXPECT_EQ(size, c.words) << int(c.bus);
        EXPECT_EQ(VarnHw(handle)->eeprom.address_bits, c.bits);
        uint16_t word = 0;
        ASSERT_EQ(VekReadEeprom16(handle, 0x81, &word), VEK_SUCCESS);
        EXPECT_EQ(word, 0x1B00);
        EXPECT_EQ(Device(c.bus).nvm().All(), original);
        EXPECT_EQ(Device(c.bus).spi()->writes_done, 0u) << "no write reached the part";
        VekReleaseAdapter(handle);
    }
    EXPECT_TRUE(Logged("EEPROM image not valid: using the 16 bit addressing and 512 words EEC reports.\n")) << Log();
    EXPECT_TRUE(Logged("EEPROM image not valid: using the 8 bit addressing and 256 words EEC reports.\n"));
    EXPECT_FALSE(Logged("trial and error"));
}

// The manual detection slot reads only as well, and on a part whose image
// checks out keeps the width that read it.
TEST_F(Detection, ManualDetectionOfAShownPartReadsOnly) {
    Boot(TenGigabitLine(3, kQ352, "nvm-words=128 address-bits=16", "words=0x01:0x5A5A checksum"));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    ASSERT_EQ(VekManuallyDetectEeprom(handle_), VEK_SUCCESS);
    uint32_t size = 0;
    ASSERT_EQ(VekGetEepromSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 128u);
    EXPECT_EQ(VarnHw(handle_)->eeprom.address_bits, 16u);
    EXPECT_EQ(Device(3).spi()->writes_done, 0u);
    EXPECT_TRUE(Logged("Initial settings for EEPROM addressing works, usiing 16 bit addressing.\n")) << Log();
}

TEST_F(Detection, APartAnsweringNeitherWidthHasNoNvm) {
    Boot(TenGigabitLine(3, kQ352, "eeprom=absent", "mac=001b21000e51"));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    uint32_t size = 1;
    ASSERT_EQ(VekGetEepromSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(Logged("Unable to detect EEPROM\n")) << Log();
    uint16_t word = 0;
    EXPECT_EQ(VekReadEeprom16(handle_, 0, &word), VEK_VARN_EEPROM_INDEX_OUT_OF_RANGE);
}

}  // namespace
}  // namespace module3_test
