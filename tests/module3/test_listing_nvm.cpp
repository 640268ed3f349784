// A listing of a Q351 or Q352 writes no NVM word, whatever the EEPROM: every
// size from 64 to 512 words, both SPI address widths, a valid image, one
// whose checksum is wrong and a blank part, shown by EEC or hidden from it.
// The machine keeps an NVM file in its state directory only once a word
// changed, so two listings leave that directory empty; /E then /D give the
// image back (with a wrong checksum made right).
#include <cstdio>
#include <filesystem>

#include "../nvmroad/nvmroad_fixture.h"
#include "module3_fixture.h"

namespace module3_test {
namespace listing_nvm_cases {

using nvmroad_test::ResultLines;
using testing_support::ScopedMachine;

constexpr unsigned kBus = 3;

// Word 6 points at a section of eight words at 0x30, inside the smallest
// part; its seventh word holds the IO bit 0x1000 (clear here).
constexpr uint16_t kIoWord = 0x37;
constexpr uint16_t kIoBit = 0x1000;
constexpr const char* kWords =
    "words=0x01:0x2311,0x02:0x4522,0x06:0x0030,0x30:0x0008,0x31:0x6733,0x32:0x8944,0x35:0x0155,0x37:0x0266,"
    "0x3E:0xAB77";

enum class Image { kValid, kWrongChecksum, kBlank };

struct Part {
    const char* name;
    uint16_t device_id;
    unsigned words;
    unsigned address_bits;
};

// An 8-bit part reaches 256 words at most (eight address bits and the
// opcode's ninth), so the 512-word part comes with 16-bit addresses only.
const Part kParts[] = {
    {"Q351_64w_8bit", kQ351, 64, 8},      {"Q351_64w_16bit", kQ351, 64, 16},
    {"Q351_128w_8bit", kQ351, 128, 8},    {"Q351_128w_16bit", kQ351, 128, 16},
    {"Q351_256w_8bit", kQ351, 256, 8},    {"Q351_256w_16bit", kQ351, 256, 16},
    {"Q351_512w_16bit", kQ351, 512, 16},  {"Q352_64w_8bit", kQ352, 64, 8},
    {"Q352_64w_16bit", kQ352, 64, 16},    {"Q352_128w_8bit", kQ352, 128, 8},
    {"Q352_128w_16bit", kQ352, 128, 16},  {"Q352_256w_8bit", kQ352, 256, 8},
    {"Q352_256w_16bit", kQ352, 256, 16},  {"Q352_512w_16bit", kQ352, 512, 16},
};

void PrintTo(const Part& part, std::ostream* os) { *os << part.name; }

class ListingLeavesNvm : public testing::TestWithParam<Part> {
protected:
    void SetUp() override { state_ = testing_support::TemporaryDirectory() + "/state"; }

    std::string Description(Image image, bool hidden) const {
        const Part& part = GetParam();
        char keys[96];
        std::snprintf(keys, sizeof(keys), "nvm-words=%u address-bits=%u%s", part.words, part.address_bits,
                      hidden ? " eeprom=none" : "");
        std::string contents;
        if (image == Image::kValid) contents = std::string(kWords) + " checksum";
        else if (image == Image::kWrongChecksum) contents = std::string(kWords) + ",0x3F:0x1234";
        return nvmroad_test::RoadMachineHead(state_) + TenGigabitLine(kBus, part.device_id, keys, contents);
    }

    // The image a description gives at power-up, before any run.
    std::vector<uint16_t> Original(Image image, bool hidden) const {
        ScopedMachine machine(Description(image, hidden));
        return sim::tengigabit::DeviceOf(*machine->pci->Find(0, kBus, 0, 0))->nvm().All();
    }

    std::string Run(Image image, bool hidden, std::vector<std::string> arguments) const {
        ScopedMachine machine(Description(image, hidden));
        return testing_support::RunOstrelHere(std::move(arguments));
    }

    bool StateEmpty() const {
        return !std::filesystem::exists(state_) || std::filesystem::is_empty(state_);
    }

    std::vector<uint16_t> Persisted(const std::vector<uint16_t>& original) const {
        char name[64];
        std::snprintf(name, sizeof(name), "/tengigabit-0000-%02x-00.0.nvm", kBus);
        const std::vector<uint16_t> words = nvmroad_test::ReadNvm(state_ + name);
        return words.empty() ? original : words;
    }

    std::string state_;
};

std::string ResultLine(const std::string& output) {
    const std::vector<std::string> lines = ResultLines(output);
    return lines.empty() ? "" : lines.front();
}

TEST_P(ListingLeavesNvm, TwoListingsWriteNothingAndEnableThenDisableGiveTheImageBack) {
    const Part& part = GetParam();
    for (const bool hidden : {false, true}) {
        for (const Image image : {Image::kValid, Image::kWrongChecksum, Image::kBlank}) {
            SCOPED_TRACE(testing::Message() << (hidden ? "hidden" : "shown") << " image " << static_cast<int>(image));
            std::filesystem::remove_all(state_);
            const std::vector<uint16_t> original = Original(image, hidden);
            ASSERT_EQ(original.size(), part.words);
            for (int listing = 0; listing < 2; ++listing) {
                const std::string output = Run(image, hidden, {});
                ASSERT_NE(output.find(" 1) 03/00/00 8086-"), std::string::npos) << output;
                EXPECT_TRUE(StateEmpty()) << "listing " << listing << " wrote the NVM\n" << output;
            }

            const std::string enabled = ResultLine(Run(image, hidden, {"/NIC=1", "/E"}));
            const std::vector<uint16_t> after_enable = Persisted(original);
            const std::string disabled = ResultLine(Run(image, hidden, {"/NIC=1", "/D"}));
            const std::vector<uint16_t> after_disable = Persisted(original);
            if (image == Image::kBlank) {
                // Word 6 points nowhere: there is no IO word to switch.
                EXPECT_EQ(enabled, "    Adapter  1: IO is not supported. No action.");
                EXPECT_EQ(disabled, "    Adapter  1: IO is not supported. No action.");
                EXPECT_TRUE(StateEmpty());
                continue;
            }
            EXPECT_EQ(enabled, "    Adapter  1: IO is enabled. Reboot is required.");
            EXPECT_EQ(disabled, "    Adapter  1: IO is disabled. Reboot is required.");
            EXPECT_EQ(after_enable[kIoWord], original[kIoWord] | kIoBit);
            // Back to the valid image: a wrong checksum has been made right.
            EXPECT_EQ(after_disable, Original(Image::kValid, hidden));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, ListingLeavesNvm, testing::ValuesIn(kParts),
                         [](const testing::TestParamInfo<Part>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace module3_test
