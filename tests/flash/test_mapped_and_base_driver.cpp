// The flash window in a memory BAR (with the serial lines for what lies
// beyond it) and the flash and registers through the bound base driver.
#include <algorithm>

#include "flash_paths_fixture.h"

namespace flash_test {
namespace {

// Checks flash access through the memory window and through the base driver against a modelled
// chip whose bytes the tests set and read directly. Each test first opens one path with OpenMapped
// or OpenBaseDriver, then takes Chip().contents(), calls the driver and compares what it returns
// with those bytes. The global ownership counter and progress list, together with the trace log,
// show how a long read was split up and why it ended. Misaligned, out-of-range and wrongly sized
// requests are checked by their exact status.
constexpr const char* kChip128K = "flash-chip=202011 flash-size=128K";  // a 128 KB part

using MappedFlash = FlashPathTest;

TEST_F(MappedFlash, SingleAccessesKeepTheirBoundsAndAlignment) {
    OpenMapped(kChip128K);
    std::vector<uint8_t>& flash = Chip().contents();
    for (uint32_t i = 0; i < 8; ++i) flash[i] = static_cast<uint8_t>(0x10 + i);
    uint16_t word = 0;
    uint32_t dword = 0;
    uint8_t byte = 0;
    EXPECT_EQ(VekMemReadFlash32(handle_, 2, &dword), VEK_FLASH_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(VekMemReadFlash16(handle_, 3, &word), VEK_FLASH_INDEX_OUT_OF_RANGE);
    // Offset 2 is fine for 16 bits because bytes 2 and 3 lie in one dword, while offset 3 would
    // straddle two. The bytes there are 0x12 and 0x13, low byte first, so the word is 0x1312.
    ASSERT_EQ(VekMemReadFlash16(handle_, 2, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x1312);
    ASSERT_EQ(VekMemReadFlash32(handle_, 4, &dword), VEK_SUCCESS);
    EXPECT_EQ(dword, 0x17161514u);
    // The core puts a misaligned value together from bytes.
    ASSERT_EQ(VekReadFlash32(handle_, 2, &dword), VEK_SUCCESS);
    EXPECT_EQ(dword, 0x15141312u);
    EXPECT_EQ(VekMemReadFlash8(handle_, 0xFFFF, &byte), VEK_SUCCESS);
    EXPECT_EQ(VekMemReadFlash8(handle_, 0x10000, &byte), VEK_INVALID_PARAMETER) << "beyond the window";
    EXPECT_EQ(VekMemReadFlash32(handle_, 0xFFFC, &dword), VEK_SUCCESS);
    // 0xFFFF is misaligned as well as too long for the window, and the answer is
    // VEK_INVALID_PARAMETER, so the range check has to come before the alignment check.
    EXPECT_EQ(VekMemReadFlash16(handle_, 0xFFFF, &word), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekMemReadFlash8(handle_, 0, nullptr), VEK_INVALID_PARAMETER);

    // A store programs only while EECD enables flash writes.
    flash[0x100] = 0xFF;
    // The call succeeds although the byte stays 0xFF: the status says the store was issued, not
    // that the chip took it.
    ASSERT_EQ(VekMemWriteFlash8(handle_, 0x100, 0x5A), VEK_SUCCESS);
    EXPECT_EQ(flash[0x100], 0xFF);
    EnableWrites(handle_);
    ASSERT_EQ(VekMemWriteFlash8WithSemaphore(handle_, 0x100, 0x5A), VEK_SUCCESS);
    EXPECT_EQ(flash[0x100], 0x5A);
    // Only the WithSemaphore form takes ownership. The plain reads and the plain write above must
    // leave the counter alone, or it would be more than 1 here.
    EXPECT_EQ(g_ownership_takes, 1u);
    // With no window address the single-byte read fails; unlike VekMemReadFlashData, it does not
    // fall back to the serial lines.
    handle_->FlashInfo.MappedFlashAddress = nullptr;
    EXPECT_EQ(VekMemReadFlash8(handle_, 0, &byte), VEK_INVALID_PARAMETER);
}

// A 64 KB window on a 128 KB chip: the part inside the window through it,
// the rest over the serial lines.
TEST_F(MappedFlash, ARangeBeyondTheWindowGoesOnOverTheSerialLines) {
    OpenMapped(kChip128K);
    const std::vector<uint8_t> pattern = Pattern(0x20000, 5);
    Chip().contents() = pattern;
    const uint32_t* window_reads = CountWindowReads();
    std::vector<uint8_t> buffer(0x18000);
    // The range 0x8000 to 0x1FFFF splits at 0x10000: 0x8000 bytes come through the window and the
    // other 0x10000 over the lines. The window is read one byte at a time, hence exactly 0x8000
    // counted reads.
    ASSERT_EQ(VekMemReadFlashData(handle_, 0x8000, 0x18000, buffer.data(), Progress), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), pattern.begin() + 0x8000));
    EXPECT_EQ(*window_reads, 0x8000u);
    EXPECT_EQ(std::count(Chip().instructions.begin(), Chip().instructions.end(), 0x03), 1) << "one serial read";
    // One take at the start plus one after each of the 0x8000 / 0x1000 = 8 window blocks makes 9,
    // so the serial part adds none.
    EXPECT_EQ(g_ownership_takes, 9u) << "taken, then again after each 4096 bytes";
    // 0x18000 + 0x8001 is 0x20001, one byte past the chip's end.
    EXPECT_EQ(VekMemReadFlashData(handle_, 0x18000, 0x8001, buffer.data(), nullptr), VEK_INVALID_PARAMETER);

    uint32_t size = 0x20000;
    // The size is both input and output. A null buffer turns the call into a size query, which
    // answers with the 64 KB of the window and not the 128 KB of the chip.
    EXPECT_EQ(VekMemReadFlashImageWithSemaphore(handle_, nullptr, &size, nullptr), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(size, 0x10000u);
    size = 0x20001;
    EXPECT_EQ(VekMemReadFlashImageWithSemaphore(handle_, buffer.data(), &size, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(size, 0x20000u) << "the chip size";
}

TEST_F(MappedFlash, OwnershipIsGivenUpEvery4096BytesAndLostAccessEndsTheRead) {
    OpenMapped(kChip128K);
    EnableTrace(0x880000);
    std::vector<uint8_t> buffer(0x3000);
    const uint64_t before = NowMs();
    ASSERT_EQ(VekMemReadFlashData(handle_, 0, 0x3000, buffer.data(), Progress), VEK_SUCCESS);
    // Three blocks of 0x1000 in 0x3000 bytes give 33, 66 and 100, rounded down. The pause also
    // follows the last block, so the time is at least 3 * 5 ms.
    EXPECT_EQ(g_progress, (std::vector<int>{33, 66, 100}));
    EXPECT_GE(NowMs() - before, 15u) << "5 ms each time";

    // The takes of the first read are dropped so that the refusal is measured against this read
    // alone.
    g_ownership_takes = 0;
    g_ownership_refused_from = 2;
    EXPECT_EQ(VekMemReadFlashData(handle_, 0, 0x3000, buffer.data(), nullptr), kFlashBusy);
    EXPECT_NE(Log().find("Lost flash access!"), std::string::npos);
    // A read that loses access must also clear the ownership flag, or the handle would claim flash
    // it no longer holds.
    EXPECT_FALSE(handle_->FlashInfo.FlashOwnedForReading);
}

// A family without flash ownership has nothing to lose: its long reads go
// on past every 4096-byte pause.
TEST_F(MappedFlash, AFamilyWithoutOwnershipReadsPastThePauses) {
    OpenMapped(kChip128K, false);
    const std::vector<uint8_t> pattern = Pattern(0x20000, 7);
    Chip().contents() = pattern;
    EnableTrace(0x880000);
    std::vector<uint8_t> buffer(0x3000);
    ASSERT_EQ(VekMemReadFlashData(handle_, 0x1000, 0x3000, buffer.data(), nullptr), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), pattern.begin() + 0x1000));
    // Matching data alone would not show this: the log must also be free of the message that a
    // refused retake produces in the test above.
    EXPECT_EQ(Log().find("Lost flash access!"), std::string::npos);
}

TEST_F(MappedFlash, WithoutAWindowTheRangeIsReadOverTheLines) {
    OpenMapped(kChip128K);
    handle_->FlashInfo.MappedFlashAddress = nullptr;
    const std::vector<uint8_t> pattern = Pattern(0x20000, 2);
    Chip().contents() = pattern;
    std::vector<uint8_t> buffer(0x100);
    // The same null address that fails a single-byte window read is accepted here, because a range
    // read can do all its work over the serial lines.
    ASSERT_EQ(VekMemReadFlashData(handle_, 0x1F000, 0x100, buffer.data(), nullptr), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), pattern.begin() + 0x1F000));
}

using BaseDriverFlash = FlashPathTest;

TEST_F(BaseDriverFlash, AccessesAreModuleZeroRequestsAtTheFlashOffset) {
    OpenBaseDriver(kChip128K);
    ASSERT_GT(handle_->BaseDriverConnection, 0);
    std::vector<uint8_t>& flash = Chip().contents();
    for (uint32_t i = 0; i < 16; ++i) flash[i] = static_cast<uint8_t>(0xA0 + i);
    uint16_t word = 0;
    uint32_t dword = 0;
    // An odd offset is allowed as long as both bytes share a dword: 5 and 6 do, 7 and 8 do not.
    // VekReadFlash16 gets here through the base driver because the handle was opened that way.
    ASSERT_EQ(VekReadFlash16(handle_, 5, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0xA6A5);
    EXPECT_EQ(_VekBaseDriverReadFlash16(handle_, 7, &word), VEK_FLASH_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(_VekBaseDriverReadFlash32(handle_, 6, &dword), VEK_FLASH_INDEX_OUT_OF_RANGE);
    ASSERT_EQ(_VekBaseDriverReadFlash32(handle_, 8, &dword), VEK_SUCCESS);
    EXPECT_EQ(dword, 0xABAAA9A8u);
    // 0x1FFFD + 4 passes the end at 0x20000 and is misaligned too; the range error wins, as it
    // does in the window.
    EXPECT_EQ(_VekBaseDriverReadFlash32(handle_, 0x1FFFD, &dword), VEK_INVALID_PARAMETER);
    // Programming can only clear bits, so the byte must be erased to 0xFF before 0x3C can be read
    // back exactly.
    flash[0x40] = 0xFF;
    ASSERT_EQ(VekWriteFlash8(handle_, 0x40, 0x3C), VEK_SUCCESS);
    EXPECT_EQ(flash[0x40], 0x3C);

    // Registers are module 0 at the register offset.
    ASSERT_EQ(_VekBaseDriverReadRegister32(handle_, 0x0E00, &dword), VEK_SUCCESS);
    EXPECT_EQ(dword, Device().Read(0x0E00, 4));
    ASSERT_EQ(_VekBaseDriverWriteRegister32(handle_, 0x0E00, 0x12345678u), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(0x0E00), 0x12345678u);

    std::vector<uint8_t> image(0x20000);
    uint32_t size = 0x100;
    // A size that is too small is replaced by the needed one, 0x20000, and the next call reuses it
    // unchanged to read the whole image.
    EXPECT_EQ(_VekBaseDriverReadFlashImage(handle_, image.data(), &size, nullptr), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(size, 0x20000u);
    ASSERT_EQ(_VekBaseDriverReadFlashImage(handle_, image.data(), &size, nullptr), VEK_SUCCESS);
    EXPECT_EQ(image, flash);
    size = 0x20004;
    EXPECT_EQ(_VekBaseDriverReadFlashImage(handle_, image.data(), &size, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(size, 0x20000u);
}

TEST_F(BaseDriverFlash, VerificationComparesEveryByte) {
    OpenBaseDriver("flash-chip=1f6501 flash-size=64K");  // a 64 KB part
    EnableTrace(0x880000);
    const std::vector<uint8_t> pattern = Pattern(0x10000, 4);
    Chip().contents() = pattern;
    std::vector<uint8_t> image = pattern;
    uint32_t failing = 0;
    // The length must equal the chip size: 0xFFFF is one byte short of 64 KB and is refused with a
    // log message instead of being compared in part.
    EXPECT_EQ(VekVerifyFlash(handle_, 0, image.data(), 0xFFFF, &failing, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_NE(Log().find("There is a mismatch between flash and file sizes"), std::string::npos);
    g_progress.clear();
    ASSERT_EQ(VekVerifyFlash(handle_, 0, image.data(), 0x10000, &failing, Progress), VEK_SUCCESS);
    // 65536 bytes are 65 whole thousands and a remainder, which makes 66 reports.
    EXPECT_EQ(g_progress.size(), 66u) << "every 1000 bytes";
    // One flipped bit is enough to fail the check, and the failing offset names the exact byte,
    // not a block or a dword.
    image[0x9001] ^= 1;
    EXPECT_EQ(VekVerifyFlash(handle_, 0, image.data(), 0x10000, &failing, nullptr), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(failing, 0x9001u);
}

}  // namespace
}  // namespace flash_test
