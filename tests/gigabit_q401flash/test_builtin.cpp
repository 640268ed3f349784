// The built-in machine's Q401: listed, switched through its shadow RAM, and
// its flash written only when the shadow RAM is committed.
#include <fstream>
#include <iterator>

#include "../nvmroad/nvmroad_fixture.h"
#include "q401flash_fixture.h"

namespace q401flash_test {
namespace {

using testing_support::RunOstrel;

// A file that cannot be opened yields an empty vector, not an error, so callers check the size
// before using the contents.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Takes a byte offset, not a word number, and joins two bytes low byte first: word 0x19 of bank 0
// is at byte 0x32, and of bank 1 at 4096 + 0x32. A read past the end throws through at().
uint16_t FileWord(const std::vector<uint8_t>& bytes, uint32_t byte) {
    return static_cast<uint16_t>(bytes.at(byte) | bytes.at(byte + 1) << 8);
}

TEST(BuiltInQ401, Switched) {
    // HOME points into a temporary directory, so the flash file read below sits there and not in
    // the user's own state.
    const std::string home = testing_support::TemporaryDirectory();
    const std::vector<std::string> environment = {"VEK_SIM_MACHINE=default", "HOME=" + home};
    const auto disabled = RunOstrel("", {"/NIC=23", "/D"}, environment);
    EXPECT_NE(disabled.output.find("Adapter 23: IO is disabled."), std::string::npos) << disabled.output;
    const std::vector<uint8_t> flash =
        ReadFile(home + "/.local/state/ostrel-sim/default/gigabit-0000-18-00.0.flash");
    ASSERT_EQ(flash.size(), 0x200000u);
    EXPECT_EQ(FileWord(flash, 2 * 0x19), 0x4000) << "the bank it ran from";
    EXPECT_EQ(FileWord(flash, 4096 + 2 * 0x19), 0x0000) << "the committed bank";
}

using Commit = FlashTest;

TEST_F(Commit, TheFlashChangesOnlyWithTheCommit) {
    BootPart("0x19:0x4000");
    ASSERT_NE(OpenPart(), nullptr);
    // A full copy, so that the later comparison catches a change in either bank or elsewhere on
    // the chip.
    const std::vector<uint8_t> before = Chip();
    ASSERT_EQ(FileWord(before, 2 * 0x19), 0x4000);
    ASSERT_EQ(VekWriteEeprom16(handle_, 0x19, 0x0000), VEK_SUCCESS);
    EXPECT_TRUE(Chip() == before) << "a shadow-RAM write alone leaves the flash";
    ASSERT_EQ(VekUpdateEepromChecksum(handle_), VEK_SUCCESS);
    // The part ran from bank 0, so the commit lands in bank 1.
    EXPECT_EQ(FileWord(Chip(), 4096 + 2 * 0x19), 0x0000);
    EXPECT_EQ(Word(0x19), 0x0000);
}

}  // namespace
}  // namespace q401flash_test
