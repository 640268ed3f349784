// The IO-mode utility on one Q502: the listing, /E and /D with what they
// leave in the flash, an overheated part, and a part whose firmware left
// its NVM bit set.
#include <cstdio>

#include "../nvmroad/nvmroad_fixture.h"
#include "module3_fixture.h"

namespace module3_test {
namespace transcripts_cases {

using nvmroad_test::ReadNvm;
using nvmroad_test::ResultLines;
using nvmroad_test::TableRows;
using testing_support::RunOstrel;

constexpr uint16_t kIoWord = 0x60 + 7;  // NVM word 6 points at 0x60

class Q502Transcripts : public testing::Test {
protected:
    void SetUp() override { state_ = testing_support::TemporaryDirectory() + "/state"; }

    std::string Machine(const std::string& extra = "") const {
        return nvmroad_test::RoadMachineHead(state_) + TenGigabitLine(3, kQ502, extra);
    }
    std::string Flash() const { return state_ + "/tengigabit-0000-03-00.0.nvm"; }

    std::string state_;
};

// The Q502 rule, computed here from the image as the tool would check it.
uint16_t Q502Sum(const std::vector<uint16_t>& words) {
    uint16_t sum = 0;
    for (size_t i = 0; i <= 0x3F; ++i) sum = static_cast<uint16_t>(sum + words[i]);
    for (size_t p = 0x03; p < 0x0F; ++p) {
        if (p == 0x04 || p == 0x05 || words[p] == 0 || words[p] >= words.size()) continue;
        const size_t length = words[words[p]];
        if (length == 0 || words[p] + length >= words.size()) continue;
        for (size_t i = words[p] + 1; i <= words[p] + length; ++i) sum = static_cast<uint16_t>(sum + words[i]);
    }
    return sum;
}

TEST_F(Q502Transcripts, EnableThenDisable) {
    const auto listed = RunOstrel(Machine(), {});
    EXPECT_EQ(listed.exit_status, 0);
    EXPECT_EQ(TableRows(listed.output),
              std::vector<std::string>{" 1) 03/00/00 8086-1560 001B21000E00 DIS Q502 10 Gigabit Copper Network Connecti"})
        << listed.output;
    EXPECT_TRUE(ReadNvm(Flash()).empty()) << "listing writes nothing";

    const auto enabled = RunOstrel(Machine(), {"/NIC=1", "/E"});
    EXPECT_EQ(enabled.exit_status, 0);
    EXPECT_EQ(ResultLines(enabled.output),
              std::vector<std::string>{"    Adapter  1: IO is enabled. Reboot is required."})
        << enabled.output;
    const std::vector<uint16_t> flash = ReadNvm(Flash());
    ASSERT_EQ(flash.size(), 1024u);
    EXPECT_EQ(flash[kIoWord], 0x1000);
    EXPECT_EQ(Q502Sum(flash), 0xBABA);
    EXPECT_EQ(flash[0x81], 0x1B00) << "the station address stays";

    const auto relisted = RunOstrel(Machine(), {});
    ASSERT_EQ(TableRows(relisted.output).size(), 1u);
    EXPECT_NE(TableRows(relisted.output)[0].find(" ENA "), std::string::npos) << relisted.output;

    const auto disabled = RunOstrel(Machine(), {"/NIC=1", "/D"});
    EXPECT_EQ(ResultLines(disabled.output),
              (std::vector<std::string>{"    Adapter  1: IO is disabled. Reboot is required.",
                                        "Warning: when IO is disabled NDIS2, PXE and iSCSI will not operate."}))
        << disabled.output;
    const std::vector<uint16_t> after = ReadNvm(Flash());
    ASSERT_EQ(after.size(), 1024u);
    EXPECT_EQ(after[kIoWord], 0);
    EXPECT_EQ(Q502Sum(after), 0xBABA);
    for (size_t i = 0; i < after.size(); ++i) {
        if (i == kIoWord || i == 0x3F) continue;
        EXPECT_EQ(after[i], flash[i]) << "word " << i;
    }
}

TEST_F(Q502Transcripts, AnOverheatedPartSaysSo) {
    const auto run = RunOstrel(Machine("overheated"), {"/NIC=1", "/E"});
    EXPECT_NE(run.output.find("    Adapter  1: IO is enabled. Reboot is required."), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Warning: The network adapter was stopped because it overheated."), std::string::npos)
        << run.output;
}

// A firmware bit on the NVM that the firmware never clears is taken over
// after the last attempt: the listing reads the word, and /E changes it and
// leaves a valid image.
TEST_F(Q502Transcripts, AFirmwareBitLeftOnTheNvmIsTakenOver) {
    const auto listed = RunOstrel(Machine("fw-holds=0x1"), {});
    EXPECT_EQ(TableRows(listed.output),
              std::vector<std::string>{" 1) 03/00/00 8086-1560 001B21000E00 DIS Q502 10 Gigabit Copper Network Connecti"})
        << listed.output;
    EXPECT_TRUE(ReadNvm(Flash()).empty()) << "listing writes nothing";
    const auto run = RunOstrel(Machine("fw-holds=0x1"), {"/NIC=1", "/E"});
    EXPECT_EQ(ResultLines(run.output), std::vector<std::string>{"    Adapter  1: IO is enabled. Reboot is required."})
        << run.output;
    const std::vector<uint16_t> flash = ReadNvm(Flash());
    ASSERT_EQ(flash.size(), 1024u);
    EXPECT_EQ(flash[kIoWord], 0x1000);
    EXPECT_EQ(Q502Sum(flash), 0xBABA);
}

}  // namespace
}  // namespace module3_test
