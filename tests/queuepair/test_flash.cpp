// The queue-pair flash through its controller: the part's information, word
// reads, image writes in 100 progress steps, whole-part reads, and the
// contents kept in the state directory.
#include "queuepair_fixture.h"

namespace queuepair_test {
namespace {

// What the progress callback saw, with the chip's program count at each call.
std::vector<unsigned> g_percent;
std::vector<size_t> g_programs;
// Points into the running test's board, so SetUp clears it and a test that wants program counts
// sets it once the adapter is open. While it is null, Note records a count of 0.
sim::flash::SpiFlash* g_chip = nullptr;

// The driver passes its callback the percentage and nothing else, so what Note sees has to go into
// namespace variables rather than into the fixture.
void Note(uint8_t percent) {
    g_percent.push_back(percent);
    g_programs.push_back(g_chip != nullptr ? g_chip->programs.size() : 0);
}

// The factor 13 is odd, so the bytes repeat only after 256 of them, and a dword written to the
// wrong nearby place shows up in a comparison. The first bytes are 7, 20 and 33.
std::vector<uint8_t> Pattern(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 7);
    return bytes;
}

class QueuePairFlashTest : public QueuePairTest {
protected:
    void SetUp() override {
        g_percent.clear();
        g_programs.clear();
        g_chip = nullptr;
    }
    // The dwords each step programmed.
    std::vector<size_t> StepSizes() const {
        // Each entry of g_programs is a running total, so a step's size is the difference from the
        // entry before it. Totals of 2, 4, ... 198, 250 give ninety-nine steps of 2 and one of 52.
        // This needs g_chip set before the write and a chip that has programmed nothing yet.
        std::vector<size_t> sizes;
        size_t before = 0;
        for (size_t programs : g_programs) {
            sizes.push_back(programs - before);
            before = programs;
        }
        return sizes;
    }
};

TEST_F(QueuePairFlashTest, ThePartIsDescribedWhenAsked) {
    OpenOne();
    uint32_t size = 0;
    uint16_t id = 0;
    EXPECT_EQ(VekGetFlashSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x100000u);
    EXPECT_EQ(VekGetFlashChipId(handle_, &id), VEK_SUCCESS);
    EXPECT_EQ(id, 0x2020u);
    char name[8] = {};
    uint32_t length = sizeof(name);
    // Eight bytes are too few for the name: the call fails and replaces the 8 in length with the
    // 15 it needs.
    EXPECT_EQ(_VekQuibGetFlashChipIdString(handle_, name, &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 15u);
    EXPECT_EQ(handle_->FlashInfo.ChipInformation.LargeEraseSize, 0x10000u);
}

TEST_F(QueuePairFlashTest, WordReadsPickTheirHalfAndByte) {
    OpenOne();
    // A reference to the simulated chip's own bytes, so the test places data there without going
    // through the controller.
    std::vector<uint8_t>& contents = TheBoard().flash().contents();
    const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
    std::copy(bytes, bytes + 4, contents.begin() + 0x10);
    // Each byte of the dword: address bits 0-1 of 2 or 3 take the upper
    // half, an odd address its high byte.
    const uint8_t expected[4] = {0x11, 0x22, 0x33, 0x44};
    for (uint32_t at = 0; at < 4; ++at) {
        uint8_t byte = 0;
        ASSERT_EQ(VekReadFlash8(handle_, 0x10 + at, &byte), VEK_SUCCESS) << at;
        EXPECT_EQ(byte, expected[at]) << at;
    }
    uint16_t half = 0;
    // The 16-bit read at 0x11 returns the bytes at 0x12 and 0x13, low byte first, whereas the byte
    // read at 0x11 above gave 0x22 from the lower half.
    ASSERT_EQ(VekReadFlash16(handle_, 0x11, &half), VEK_SUCCESS);
    EXPECT_EQ(half, 0x4433u);
    uint32_t word = 0;
    ASSERT_EQ(VekReadFlash32(handle_, 0x10, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x44332211u);
    // A block starts at the dword holding its address.
    const uint8_t next[4] = {0x55, 0x66, 0x77, 0x88};
    std::copy(next, next + 4, contents.begin() + 0x14);
    // Room for three dwords while only two are asked for: the last keeps its fill value unless the
    // read runs past its count. Address 0x13 rounds down to 0x10, so the block covers 0x10 to
    // 0x17.
    uint32_t block[3] = {0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u};
    ASSERT_EQ(_VekQuibReadFlashBlock(handle_, 0x13, 2, block), VEK_SUCCESS);
    EXPECT_EQ(block[0], 0x44332211u);
    EXPECT_EQ(block[1], 0x88776655u);
    EXPECT_EQ(block[2], 0xA5A5A5A5u);
}

// 1000 bytes are 250 dwords. Divided by 100 that is 2 for each step with 50 left over, and the
// last step takes the remainder as well: 99 * 2 + 52 = 250.
TEST_F(QueuePairFlashTest, AThousandBytesGoInNinetyNineStepsOfTwoAndOneOfFiftyTwo) {
    OpenOne();
    g_chip = &TheBoard().flash();
    std::vector<uint8_t> image = Pattern(1000);
    ASSERT_EQ(VekWriteFlashImage(handle_, image.data(), 1000, Note), VEK_SUCCESS);
    ASSERT_EQ(g_percent.size(), 100u);
    // The percentages run from 0 to 99; 100 is not reported.
    EXPECT_EQ(g_percent.front(), 0u);
    EXPECT_EQ(g_percent.back(), 99u);
    std::vector<size_t> expected(99, 2);
    expected.push_back(52);
    EXPECT_EQ(StepSizes(), expected);
    const std::vector<uint8_t>& contents = TheBoard().flash().contents();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), contents.begin()));
    EXPECT_EQ(TheBoard().flash().erased.size(), 1u);  // one 64 KB sector
}

// Ten bytes fill two dwords and half of a third. The steps reported are the last two, 98 and 99,
// and the two bytes of the third dword beyond the image must read as erased flash, 0xFF.
TEST_F(QueuePairFlashTest, ATenByteImageTakesTwoStepsAndKeepsItsTail) {
    OpenOne();
    g_chip = &TheBoard().flash();
    std::vector<uint8_t> image = Pattern(10);
    ASSERT_EQ(VekWriteFlashImage(handle_, image.data(), 10, Note), VEK_SUCCESS);
    EXPECT_EQ(g_percent, (std::vector<unsigned>{98, 99}));
    const std::vector<uint8_t>& contents = TheBoard().flash().contents();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), contents.begin()));
    EXPECT_EQ(contents[10], 0xFFu);
    EXPECT_EQ(contents[11], 0xFFu);
}

TEST_F(QueuePairFlashTest, AnImageLargerThanThePartIsRefused) {
    OpenOne();
    // One dword more than the 0x100000 bytes of the part.
    std::vector<uint8_t> image(0x100004, 0);
    EXPECT_EQ(VekWriteFlashImage(handle_, image.data(), 0x100004, nullptr), VEK_FLASH_IMAGE_BAD);
}

TEST_F(QueuePairFlashTest, AReadNeedsRoomForTheWholePart) {
    OpenOne();
    std::vector<uint8_t> buffer(0x100000, 0);
    // The buffer itself is large enough; the refusal rests on the stated length, one byte short.
    // The call then stores the required size in length, which the second read passes on unchanged.
    uint32_t length = 0xFFFFF;
    EXPECT_EQ(VekReadFlashImage(handle_, buffer.data(), &length, nullptr), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 0x100000u);
    std::vector<uint8_t>& contents = TheBoard().flash().contents();
    // Marks the very last byte, so a read that stops early leaves the buffer's 0 there and the
    // comparison fails.
    contents[0xFFFFF] = 0x5A;
    ASSERT_EQ(VekReadFlashImage(handle_, buffer.data(), &length, Note), VEK_SUCCESS);
    EXPECT_EQ(buffer, contents);
    EXPECT_EQ(g_percent.size(), 100u);
}

TEST_F(QueuePairFlashTest, EraseSetsThePartBlank) {
    OpenOne();
    ASSERT_EQ(VekEraseFlashImage(handle_), VEK_SUCCESS);
    const std::vector<uint8_t>& contents = TheBoard().flash().contents();
    EXPECT_TRUE(std::all_of(contents.begin(), contents.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(QueuePairFlashTest, AControllerThatStaysBusyTimesOut) {
    OpenOne();
    // Set after the adapter is open, so the fault meets only the two reads below: the single dword
    // and the block have to give up separately.
    TheBoard().faults.flash_busy_forever = true;
    uint32_t word = 0;
    EXPECT_EQ(VekReadFlash32(handle_, 0, &word), VEK_TIMEOUT);
    uint32_t block[2] = {};
    EXPECT_EQ(_VekQuibReadFlashBlock(handle_, 0, 2, block), VEK_TIMEOUT);
}

TEST_F(QueuePairFlashTest, TheImageSurvivesANewRun) {
    const std::string state = testing_support::TemporaryDirectory();
    // Both boots use this same description, so the second machine finds the state directory the
    // first one used.
    const std::string description = "state " + state + "\n" + QueuePairLines(3);
    std::vector<uint8_t> image = Pattern(1000);
    Boot(description);
    ASSERT_EQ(VekInitializeAdapter(Location(3), nullptr, &handle_, kOpenAll), VEK_SUCCESS);
    ASSERT_EQ(VekWriteFlashImage(handle_, image.data(), 1000, nullptr), VEK_SUCCESS);
    ASSERT_EQ(VekWriteEeprom16(handle_, 300, 0x4321), VEK_SUCCESS);
    VekReleaseAdapter(handle_);
    handle_ = nullptr;
    VekExitOs();
    // Destroying the machine drops the simulated chips held in memory, so what the second boot
    // reads back can only come from the state directory.
    machine_.reset();

    Boot(description);
    ASSERT_EQ(VekInitializeAdapter(Location(3), nullptr, &handle_, kOpenAll), VEK_SUCCESS);
    // 1000 is a multiple of 4, so the last dword copied, at 996, ends exactly at the end of the
    // image.
    for (uint32_t at = 0; at < 1000; at += 4) {
        uint32_t word = 0;
        ASSERT_EQ(VekReadFlash32(handle_, at, &word), VEK_SUCCESS);
        uint32_t expected = 0;
        std::memcpy(&expected, image.data() + at, 4);
        ASSERT_EQ(word, expected) << at;
    }
    uint16_t value = 0;
    ASSERT_EQ(VekReadEeprom16(handle_, 300, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x4321u);
}

}  // namespace
}  // namespace queuepair_test
