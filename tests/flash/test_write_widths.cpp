// The 16- and 32-bit single writes of each flash path, least significant
// byte first at the offset, and what each path refuses.
#include <algorithm>

#include "flash_paths_fixture.h"

namespace flash_test {
namespace {

using WriteWidths = FlashPathTest;

enum class Path { Flsw, Mapped, BaseDriver };

struct WidthCase {
    const char* path;
    Path open;
    VEK_STATUS (*write16)(VEK_ADAPTER_HANDLE, uint32_t, uint16_t);
    VEK_STATUS (*write32)(VEK_ADAPTER_HANDLE, uint32_t, uint32_t);
    bool checks_alignment;     // a 16-bit write at 3 modulo 4 or a 32-bit one off a multiple of 4 is refused
    uint32_t ownership_takes;  // for the two writes
};

TEST_F(WriteWidths, EachPathWritesItsWordsLowByteFirst) {
    const WidthCase cases[] = {
        {"flash software interface", Path::Flsw, VekFlswWriteFlash16, VekFlswWriteFlash32, false, 2},
        {"mapped window", Path::Mapped, VekMemWriteFlash16, VekMemWriteFlash32, false, 0},
        {"mapped window under ownership", Path::Mapped, VekMemWriteFlash16WithSemaphore,
         VekMemWriteFlash32WithSemaphore, false, 2},
        {"base driver", Path::BaseDriver, _VekBaseDriverWriteFlash16, _VekBaseDriverWriteFlash32, true, 0},
    };
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.path);
        switch (c.open) {
            case Path::Flsw: OpenFlsw("flash-chip=1f4501 flash-size=1M"); break;
            case Path::Mapped:
                OpenMapped("flash-chip=202011 flash-size=128K");
                EnableWrites(handle_);
                break;
            case Path::BaseDriver: OpenBaseDriver("flash-chip=202011 flash-size=128K"); break;
        }
        std::vector<uint8_t>& flash = Chip().contents();
        std::fill(flash.begin() + 0x100, flash.begin() + 0x110, 0xFF);
        g_ownership_takes = 0;
        // Each write waits for the chip before the next, as a caller does.
        ASSERT_EQ(c.write16(handle_, 0x104, 0x1A2B), VEK_SUCCESS);
        VekDelayMilliseconds(5);
        ASSERT_EQ(c.write32(handle_, 0x108, 0x3C4D5E6Fu), VEK_SUCCESS);
        VekDelayMilliseconds(5);
        const std::vector<uint8_t> expected = {0xFF, 0xFF, 0xFF, 0xFF, 0x2B, 0x1A, 0xFF, 0xFF,
                                               0x6F, 0x5E, 0x4D, 0x3C, 0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x100, flash.begin() + 0x110), expected);
        EXPECT_EQ(g_ownership_takes, c.ownership_takes);
        if (c.checks_alignment) {
            EXPECT_EQ(c.write16(handle_, 0x10F, 0x0102), VEK_FLASH_INDEX_OUT_OF_RANGE);
            EXPECT_EQ(c.write32(handle_, 0x10E, 0x01020304u), VEK_FLASH_INDEX_OUT_OF_RANGE);
            EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x100, flash.begin() + 0x110), expected);
        }
        // Past the flash's end nothing is written.
        EXPECT_EQ(c.write32(handle_, handle_->FlashInfo.FlashSize - 2, 0x01020304u), VEK_INVALID_PARAMETER);
    }
}

// Over the serial lines each byte is a program instruction of its own, low
// byte first; the caller holds the lines, enables writes for the first byte
// and waits for the chip after the last. The chip clears its write enable
// with each program, so the word's later bytes land only because the write
// waits for the chip and enables writes again before each of them.
TEST_F(WriteWidths, SerialWordsAreOneByteProgramEachAndEveryByteLands) {
    Open("flash-chip=202011 flash-size=128K");
    handle_->FlashInfo.PreAccessHook(handle_);
    std::vector<uint8_t>& flash = Chip().contents();
    std::fill(flash.begin() + 0x100, flash.begin() + 0x110, 0xFF);
    const auto programs = [&] { return std::count(Chip().instructions.begin(), Chip().instructions.end(), 0x02); };
    _VekSerialFlashWriteEnable(handle_);
    ASSERT_EQ(VekSerialWriteFlash16(handle_, 0x104, 0x1A2B), VEK_SUCCESS);
    EXPECT_EQ(programs(), 2);
    VekDelayMilliseconds(5);
    _VekSerialFlashWriteEnable(handle_);
    ASSERT_EQ(VekSerialWriteFlash32(handle_, 0x108, 0x3C4D5E6Fu), VEK_SUCCESS);
    EXPECT_EQ(programs(), 6);
    VekDelayMilliseconds(5);
    EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x103, flash.begin() + 0x10D),
              (std::vector<uint8_t>{0xFF, 0x2B, 0x1A, 0xFF, 0xFF, 0x6F, 0x5E, 0x4D, 0x3C, 0xFF}));
    handle_->FlashInfo.PostAccessHook(handle_);
    EXPECT_EQ(VekSerialWriteFlash16(nullptr, 0x104, 0x1A2B), VEK_INVALID_ADAPTER_HANDLE);
}

// The byte-count forms of the flash software interface: one to four bytes
// of a dword, the rest of the data register left out.
TEST_F(WriteWidths, FlswByteCountsTakeOnlyTheirBytes) {
    OpenFlsw("flash-chip=1f4501 flash-size=1M");
    std::vector<uint8_t>& flash = Chip().contents();
    std::fill(flash.begin() + 0x200, flash.begin() + 0x208, 0xFF);
    ASSERT_EQ(_VekFlswWriteFlashBytes(handle_, 0x201, 3, 0x99A1B2C3u), VEK_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x200, flash.begin() + 0x206),
              (std::vector<uint8_t>{0xFF, 0xC3, 0xB2, 0xA1, 0xFF, 0xFF}));
    uint32_t value = 0xEEEEEEEEu;
    ASSERT_EQ(_VekFlswReadFlashBytes(handle_, 0x201, 3, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x00A1B2C3u);
    ASSERT_EQ(_VekFlswReadFlashBytes(handle_, 0x202, 1, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0xB2u);
    EXPECT_EQ(_VekFlswWriteFlashBytes(handle_, 0x201, 5, 0), VEK_INVALID_PARAMETER);
    EXPECT_EQ(_VekFlswReadFlashBytes(handle_, 0x100000 - 2, 3, &value), VEK_INVALID_PARAMETER);
    EXPECT_EQ(_VekFlswReadFlashBytes(handle_, 0x201, 3, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(flash[0x205], 0xFF);
}

}  // namespace
}  // namespace flash_test
