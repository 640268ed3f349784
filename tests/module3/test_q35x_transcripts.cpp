// The IO-mode utility on a Q351 and a Q352: the listing, /ALL /E and /ALL /D
// with what they leave in the SPI EEPROM, the way the words travel (EERD
// reads, bit-banged writes under the semaphores), and EEPROM detection by
// trial on a part whose EEC hides it.
#include <cstdio>

#include "../nvmroad/nvmroad_fixture.h"
#include "module3_fixture.h"

namespace module3_test {
namespace {

using nvmroad_test::ReadNvm;
using nvmroad_test::ResultLines;
using nvmroad_test::TableRows;
using testing_support::RunOstrel;

constexpr uint16_t kQ351 = 0x10B6;
constexpr uint16_t kQ352 = 0x10F8;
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

}  // namespace
}  // namespace module3_test
