// A Q502 with a serial flash keeps its NVM twice in the state directory: the
// NVM file and the flash's first bytes. An IO switch whose commit cannot be
// saved must leave both as they were and say the change did not happen; a
// clean one leaves both new and alike.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../nvmroad/nvmroad_fixture.h"
#include "module3_fixture.h"

namespace module3_test {
namespace q502_flash_commit_cases {
namespace {

using nvmroad_test::ResultLines;
using testing_support::ScopedMachine;

constexpr size_t kIoWordByte = 2 * (0x60 + 7);  // NVM word 6 points at 0x60
constexpr size_t kNvmBytes = 2048;              // the 1024-word shadow RAM

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void PutFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class Q502FlashCommit : public testing::Test {
protected:
    void SetUp() override { state_ = testing_support::TemporaryDirectory() + "/state"; }

    std::string Run(const std::string& action, const std::string& fault = "") {
        const std::string description =
            nvmroad_test::RoadMachineHead(state_) +
            "pci 0000:03:00.0 id=8086:1560 subsystem=8086:0000 class=020000 rev=1 bar0=mem:0xf0300000:256K "
            "bar2=mem:0xf0380000:16K bar4=io:0xe060:32 caps=0x01,0x05,0x10 express model=tengigabit "
            "mac=001b21000e00 checksum flash=64K\n" +
            (fault.empty() ? "" : "save-fault " + fault + "\n");
        ScopedMachine machine(description);
        const std::vector<std::string> lines = ResultLines(testing_support::RunOstrelHere({"/NIC=1", action}));
        return lines.empty() ? "" : lines.front();
    }
    std::string NvmFile() const { return state_ + "/tengigabit-0000-03-00.0.nvm"; }
    std::string FlashFile() const { return state_ + "/tengigabit-0000-03-00.0.flash"; }

    // The flash's NVM bank is the NVM file's bytes.
    void ExpectAlike(const std::vector<uint8_t>& nvm, const std::vector<uint8_t>& flash) {
        ASSERT_EQ(nvm.size(), kNvmBytes);
        ASSERT_EQ(flash.size(), 0x10000u);
        EXPECT_TRUE(std::equal(nvm.begin(), nvm.end(), flash.begin()));
    }

    std::string state_;
};

TEST_F(Q502FlashCommit, AFailedSaveOfEitherFileLeavesBothOldAndTheLineSaysSo) {
    ASSERT_EQ(Run("/D"), "    Adapter  1: IO is disabled. Reboot is required.");
    const std::vector<uint8_t> nvm = FileBytes(NvmFile());
    const std::vector<uint8_t> flash = FileBytes(FlashFile());
    ExpectAlike(nvm, flash);
    ASSERT_EQ(nvm[kIoWordByte + 1] & 0x10, 0);

    // Save 1 is the NVM file, save 2 the flash's. The commit never ends;
    // the flash, which the utility reads on its own, kept the old image, so
    // the line says the change was not made.
    for (const char* fault : {"fail@1", "fail@2"}) {
        SCOPED_TRACE(fault);
        PutFile(NvmFile(), nvm);
        PutFile(FlashFile(), flash);
        EXPECT_EQ(Run("/E", fault), "    Adapter  1: IO is not supported. No action.");
        EXPECT_TRUE(FileBytes(NvmFile()) == nvm) << "the NVM file as the flash still holds it";
        EXPECT_TRUE(FileBytes(FlashFile()) == flash);
    }

    PutFile(NvmFile(), nvm);
    PutFile(FlashFile(), flash);
    EXPECT_EQ(Run("/E"), "    Adapter  1: IO is enabled. Reboot is required.");
    const std::vector<uint8_t> changed = FileBytes(NvmFile());
    ExpectAlike(changed, FileBytes(FlashFile()));
    EXPECT_EQ(changed[kIoWordByte + 1] & 0x10, 0x10);
}

}  // namespace
}  // namespace q502_flash_commit_cases
}  // namespace module3_test
