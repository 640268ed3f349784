// EEPROM detection by trial writes on a Q351 and a Q352, for an adapter
// opened to change its NVM: each address width found on a part of that
// width, the trial word put back, and a trial that fails leaving the part as
// it was. The SPI part answers at its own width whatever the MAC sends.
#include "module3_fixture.h"
#include "shared/varn_slot_api.h"
#include "vek_device.h"

namespace module3_test {
namespace trial_detection_cases {

using TrialDetection = Module3Test;

constexpr uint32_t kOpenToChange = kOpenEeprom | 0x00400000u;

// Images whose checksum fails at both widths, with distinct words where a
// pattern or an address byte at the wrong width would land (words 0x7C and
// 0x7F of an 8-bit part) and in each part's last word.
struct Part {
    uint8_t bus;
    uint16_t device_id;
    const char* keys;
    const char* image;
    uint32_t words;
    uint16_t bits;
    const char* found;
};

TEST_F(TrialDetection, EachWidthIsFoundAndTheTrialWordPutBack) {
    const Part parts[] = {
        {3, kQ351, "eeprom=none", "mac=001b21000e51 words=0x3f:0x1234,0x7c:0x6b3d,0x7f:0x59c2,0x1ff:0x3c96", 512, 16,
         "Manually detected working 16 bit addressing mode.\n"},
        {4, kQ352, "eeprom=none nvm-words=256 address-bits=8",
         "mac=001b21000e52 words=0x3f:0x1234,0x7c:0x6b3d,0x7f:0x59c2,0xff:0x3c96", 256, 8,
         "Manually detected working 8 bit addressing mode.\n"},
        // Shown by EEC, but its checksum fails at both widths.
        {5, kQ352, "nvm-words=128 address-bits=16", "words=0x01:0x4e17,0x3f:0x1234,0x7c:0x6b3d,0x7f:0x3c96", 128, 16,
         "Manually detected working 16 bit addressing mode.\n"},
    };
    std::string description;
    for (const Part& part : parts) description += TenGigabitLine(part.bus, part.device_id, part.keys, part.image);
    Boot(description);
    for (const Part& part : parts) {
        SCOPED_TRACE(static_cast<int>(part.bus));
        const std::vector<uint16_t> original = Device(part.bus).nvm().All();
        VEK_ADAPTER_HANDLE handle = nullptr;
        ASSERT_EQ(VekInitializeAdapter(Location(part.bus), nullptr, &handle, kOpenToChange), VEK_SUCCESS);
        uint32_t size = 0;
        ASSERT_EQ(VekGetEepromSize(handle, &size), VEK_SUCCESS);
        EXPECT_EQ(size, part.words);
        EXPECT_EQ(VarnHw(handle)->eeprom.address_bits, part.bits);
        EXPECT_TRUE(Logged(part.found)) << Log();
        EXPECT_GE(Device(part.bus).spi()->writes_done, 2u) << "the pattern and the put-back";
        EXPECT_EQ(Device(part.bus).nvm().All(), original) << "the part holds what it held";
        uint16_t word = 0;
        ASSERT_EQ(VekReadEeprom16(handle, 0x7C, &word), VEK_SUCCESS);
        EXPECT_EQ(word, 0x6B3D);
        VekReleaseAdapter(handle);
    }
}

// A 16-bit part whose status protects every block: the 8-bit commands are
// none of its instructions, and its writes are dropped. No width works, the
// NVM is not detected, and nothing was programmed.
TEST_F(TrialDetection, ATrialThatFailsLeavesThePartAsFound) {
    Boot(TenGigabitLine(3, kQ352, "eeprom=none", "mac=001b21000e52 words=0x3f:0x1234,0x1ff:0x3c96"));
    TengigabitDevice& device = Device();
    device.spi()->set_status_bits(0x0C);
    const std::vector<uint16_t> original = device.nvm().All();
    ASSERT_EQ(Open(3, kOpenToChange), VEK_SUCCESS);
    VekSetDebugPrintMask(0x40200);
    uint32_t size = 1;
    ASSERT_EQ(VekGetEepromSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(Logged("Current settings do not work. EEPROM detection not yet complete.\n")) << Log();
    EXPECT_TRUE(Logged("EEPROM addressing mode manual detection not succeeded. No working addressing mode.\n"));
    EXPECT_TRUE(Logged("Unable to detect EEPROM\n"));
    EXPECT_TRUE(device.spi()->page_writes.empty());
    EXPECT_EQ(device.nvm().All(), original);
}

}  // namespace trial_detection_cases
}  // namespace module3_test
