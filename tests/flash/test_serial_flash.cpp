// Serial flash over the bit-banged lines of a gigabit device model's FLA
// register: identification, reads, writes, the status register and erases.
#include <algorithm>
#include <fstream>
#include <numeric>

#include "flash_fixture.h"

namespace flash_test {
namespace {

// Runs identification, reads, programs and erases over the serial lines of a modelled chip and
// judges them by what the chip recorded: its contents, instructions, programs and erased sectors.
// A test opens a device with keys that describe the chip, and those that write or erase mostly
// identify it first, because that step stores the chip data the handle works with. Many end by
// checking that the lines were released, on failures too. Pattern supplies the image bytes; its
// odd step of 7 runs through all 256 values before repeating, so shifted or swapped neighbours
// show up.
std::vector<uint8_t> Pattern(size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

TEST_F(FlashTest, IdentificationByJedecAndLegacyIds) {
    // One row: the keys that describe the model, then the status, ID and size identification must
    // give. The size is compared only on success.
    struct Case {
        const char* keys;
        VEK_STATUS status;
        uint16_t id;
        uint32_t size;
    };
    // For many parts the third JEDEC byte is the exponent of the size: 202012 gives 1 << 0x12, or
    // 256 KB. 1f6604 does not follow this and gives 4 * 0x20000. A legacy ID can also succeed with
    // size 0, so success alone does not promise a known size.
    const Case cases[] = {
        // Two families share an ID and are told apart by the capacity.
        {"flash-chip=202010", VEK_SUCCESS, 0x20FC, 0x10000},
        {"flash-chip=202011", VEK_SUCCESS, 0x20FD, 0x20000},
        {"flash-chip=202012", VEK_SUCCESS, 0x20FE, 1u << 0x12},
        {"flash-chip=202017", VEK_SUCCESS, 0x20FE, 1u << 0x17},
        {"flash-chip=202018", VEK_SUCCESS, 0x2020, 1u << 24},
        {"flash-chip=208015", VEK_SUCCESS, 0x20FB, 0x200000},
        {"flash-chip=208014", VEK_SUCCESS, 0x2080, 1u << 0x14},
        {"flash-chip=1f4501", VEK_SUCCESS, 0x1F45, 0x100000},
        {"flash-chip=1f6604", VEK_SUCCESS, 0x1F66, 4 * 0x20000},
        // An unknown Atmel type falls back to the older IDs.
        {"flash-chip=1f9904 flash-legacy-ids=90:BF49", VEK_SUCCESS, 0xBF49, 0x20000},
        {"flash-chip=yes flash-legacy-ids=AB:9D7B", VEK_SUCCESS, 0x9D7B, 0x10000},
        {"flash-chip=yes flash-legacy-ids=15:2086", VEK_SUCCESS, 0x2086, 0},
        // A capacity no 32-bit size holds leaves the chip unidentified.
        {"flash-chip=ef4020", VEK_FLASH_DOES_NOT_EXIST, 0xFDFD, 0},
        {"", VEK_FLASH_DOES_NOT_EXIST, 0xFDFD, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.keys);
        Open(test.keys);
        EXPECT_EQ(_VekSerialFlashIdentifyChip(handle_), test.status);
        // The ID is written on failure as well: it becomes 0xFDFD in both places, so callers have
        // to look at ChipInformationValid and not for a zero ID.
        EXPECT_EQ(handle_->FlashInfo.FlashId, test.id);
        EXPECT_EQ(handle_->FlashInfo.ChipInformation.FlashId, test.id);
        EXPECT_EQ(handle_->FlashInfo.ChipInformationValid, test.status == VEK_SUCCESS);
        if (test.status == VEK_SUCCESS) {
            EXPECT_EQ(handle_->FlashInfo.FlashChipSize, test.size);
            EXPECT_EQ(handle_->FlashInfo.ChipInformation.Size, test.size);
        }
        // A device opened without a chip has no serial flash model, and there are no lines to
        // check.
        if (Device().spi_flash() != nullptr) ExpectLinesReleased();
        EXPECT_EQ(g_hook_calls % 2, 0u) << "every request is released";
    }
}

TEST_F(FlashTest, ReadsAreLittleEndianAndARangeStreams) {
    Open("flash-chip=202011 flash-size=128K");
    std::vector<uint8_t>& contents = Chip().contents();
    const std::vector<uint8_t> pattern = Pattern(600, 3);
    std::copy(pattern.begin(), pattern.end(), contents.begin() + 0x1000);
    contents[0x40] = 0x34;
    contents[0x41] = 0x12;
    contents[0x42] = 0x78;
    contents[0x43] = 0x56;

    uint16_t word = 0;
    EXPECT_EQ(VekReadFlash16(handle_, 0x40, &word), VEK_SUCCESS);
    // 0x34 at the lower address is the low byte, so 0x34, 0x12 reads as 0x1234. The dword adds
    // 0x78, 0x56 above it and gives 0x56781234.
    EXPECT_EQ(word, 0x1234);
    uint32_t dword = 0;
    EXPECT_EQ(VekReadFlash32(handle_, 0x40, &dword), VEK_SUCCESS);
    EXPECT_EQ(dword, 0x56781234u);
    uint8_t byte = 0;
    EXPECT_EQ(VekReadFlash8(handle_, 0x41, &byte), VEK_SUCCESS);
    EXPECT_EQ(byte, 0x12);
    // From the start: the chip's first bytes.
    std::vector<uint8_t> start(0x44, 0xEE);
    EXPECT_EQ(VekSerialReadFlashFromStart(handle_, 0x44, start.data()), VEK_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(start.begin() + 0x40, start.end()), (std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56}));
    EXPECT_TRUE(std::equal(start.begin(), start.end(), contents.begin()));
    EXPECT_EQ(VekSerialReadFlash8(handle_, 0, nullptr), VEK_INVALID_PARAMETER);
    // The handle 8 is not null but points at no adapter. It must be refused without being read
    // through, so a null check alone would not do.
    EXPECT_EQ(VekSerialReadFlash8(reinterpret_cast<VEK_ADAPTER_HANDLE>(8), 0, &byte), VEK_INVALID_ADAPTER_HANDLE);

    // The progress lambda captures nothing and can reach the list only because it is static. A
    // static list outlives the test, hence the clear before use.
    static std::vector<int> reports;
    reports.clear();
    std::vector<uint8_t> buffer(600);
    // The single reads above have already sent 0x03 instructions, so only the difference counts
    // for the range.
    const size_t reads_before = std::count(Chip().instructions.begin(), Chip().instructions.end(), 0x03);
    EXPECT_EQ(VekSerialReadFlashData(handle_, 600, buffer.data(), 0x1000, [](uint8_t p) { reports.push_back(p); }, 40),
              VEK_SUCCESS);
    EXPECT_EQ(buffer, pattern);
    EXPECT_EQ(std::count(Chip().instructions.begin(), Chip().instructions.end(), 0x03) - reads_before, 1u)
        << "one read command for the whole range";
    ASSERT_EQ(reports.size(), 11u);
    // The last argument, 40, is where progress starts, and the range fills the remaining 60
    // percent. The first report comes at 50 of 600 bytes: 40 + 60 * 50 / 600 = 45.
    EXPECT_EQ(reports.front(), 40 + 60 * 50 / 600);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_LE(reports.back(), 100);
    ExpectLinesReleased();
}

TEST_F(FlashTest, PageWritesProgramInChunksThatNeverWrapAPage) {
    Open("flash-chip=1f4501 flash-size=64K");
    ASSERT_EQ(_VekSerialFlashIdentifyChip(handle_), VEK_SUCCESS);
    std::vector<uint8_t>& contents = Chip().contents();
    contents[0x1000] = 0xF0;  // not erased: the write gives the AND
    // A copy, not a reference: the loop below needs the bytes as they were before the write.
    const std::vector<uint8_t> before = contents;
    const std::vector<uint8_t> image = Pattern(300, 0x11);
    Chip().programs.clear();
    ASSERT_EQ(_VekAtmelSerialFlashWriteImage(handle_, image.data(), 300, 0x1000, nullptr), VEK_SUCCESS);
    // 300 bytes from the page start 0x1000 are one full 256-byte page and 44 bytes at 0x1100.
    ASSERT_EQ(Chip().programs.size(), 2u);
    EXPECT_EQ(Chip().programs[0].address, 0x1000u);
    EXPECT_EQ(Chip().programs[0].bytes, 256u);
    EXPECT_EQ(Chip().programs[1].address, 0x1100u);
    EXPECT_EQ(Chip().programs[1].bytes, 44u);
    for (size_t i = 0; i < contents.size(); ++i) {
        const bool inside = i >= 0x1000 && i < 0x1000 + 300;
        // Bytes outside the range must keep their old value. Inside it the chip clears bits only:
        // at 0x1000 the old 0xF0 and the image's 0x11 leave 0x10.
        const uint8_t expected = inside ? static_cast<uint8_t>(before[i] & image[i - 0x1000]) : before[i];
        ASSERT_EQ(contents[i], expected) << std::hex << i;
    }

    // An unaligned start: the first chunk ends at the page boundary.
    Chip().programs.clear();
    ASSERT_EQ(_VekAtmelSerialFlashWriteImage(handle_, image.data(), 300, 0x20F0, nullptr), VEK_SUCCESS);
    ASSERT_EQ(Chip().programs.size(), 3u);
    // 0x20F0 is 0x10 bytes short of 0x2100, so the chunks are 16, 256 and 28 bytes. A longer first
    // chunk would wrap round to the start of its page and overwrite it.
    EXPECT_EQ(Chip().programs[0].bytes, 0x10u);
    EXPECT_EQ(Chip().programs[1].address, 0x2100u);
    EXPECT_EQ(Chip().programs[1].bytes, 256u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), contents.begin() + 0x20F0));
    ExpectLinesReleased();
}

TEST_F(FlashTest, WordWritesProgramAStrategyOneChipAndPadAnOddImage) {
    Open("flash-chip=yes flash-legacy-ids=90:BF8E flash-word-program=AD flash-size=64K");
    ASSERT_EQ(_VekSerialFlashIdentifyChip(handle_), VEK_SUCCESS);
    ASSERT_EQ(handle_->FlashInfo.ChipInformation.WriteStrategy, VEK_FLASH_WRITE_WORD_PROGRAM);
    // Identification itself ends with this pair, 0x50 and then 0x01, before any write is asked
    // for. The order matters, since 0x50 is what lets the status write through.
    EXPECT_EQ(Chip().instructions.back(), 0x01);
    EXPECT_EQ(Chip().instructions[Chip().instructions.size() - 2], 0x50) << "strategy 1 opens the status with 0x50";
    std::vector<uint8_t>& contents = Chip().contents();
    contents[0x2000 + 301] = 0x5A;  // beside the odd last byte
    const std::vector<uint8_t> image = Pattern(301, 0x21);
    Chip().programs.clear();
    ASSERT_EQ(_VekSstSerialFlashWriteImage(handle_, image.data(), 301, 0x2000, nullptr), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), contents.begin() + 0x2000));
    EXPECT_EQ(contents[0x2000 + 301], 0x5A) << "the pad byte is 0xFF and changes nothing";
    // Words are two bytes, so 301 bytes and one pad byte take 151 programs. The pad lands on the
    // neighbour at offset 301, where 0x5A & 0xFF is still 0x5A.
    EXPECT_EQ(Chip().programs.size(), 151u);
    EXPECT_EQ(contents[0x2000 + 302], 0xFF);
    ExpectLinesReleased();
}

TEST_F(FlashTest, ByteWritesNeitherEnableNorClaimTheLines) {
    Open("flash-chip=1f4501 flash-size=64K");
    ASSERT_EQ(_VekSerialFlashIdentifyChip(handle_), VEK_SUCCESS);
    // The byte write leaves claiming the lines to its caller. The counter is reset only after this
    // claim, so the zero checked at the end covers the writes and the write enable alone.
    RequestLines(handle_);
    g_hook_calls = 0;
    // Success here means only that the bytes were sent. Without a preceding
    // _VekSerialFlashWriteEnable the chip drops the program, and the status does not tell.
    EXPECT_EQ(VekWriteFlash8(handle_, 0x30, 0xA5), VEK_SUCCESS);
    EXPECT_EQ(Chip().contents()[0x30], 0xFF) << "no write latch, no write";
    _VekSerialFlashWriteEnable(handle_);
    EXPECT_EQ(VekWriteFlash8(handle_, 0x30, 0xA5), VEK_SUCCESS);
    EXPECT_EQ(Chip().contents()[0x30], 0xA5);
    EXPECT_EQ(g_hook_calls, 0u);
    ReleaseLines(handle_);
}

TEST_F(FlashTest, AProtectedChipTakesNoWrites) {
    Open("flash-chip=1f4501 flash-size=64K flash-protect=1C flash-fault=status-ignored");
    ASSERT_EQ(_VekSerialFlashIdentifyChip(handle_), VEK_SUCCESS);
    const std::vector<uint8_t> image = Pattern(64, 1);
    // The write reports success though the chip refuses it. The image starts with 1, so a first
    // byte still at 0xFF shows that nothing was programmed; the erase below behaves alike, with
    // success and no sector recorded.
    ASSERT_EQ(_VekAtmelSerialFlashWriteImage(handle_, image.data(), 64, 0, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Chip().contents()[0], 0xFF);
    EXPECT_EQ(VekEraseFlashRegion(handle_, 0, 1), VEK_SUCCESS);
    EXPECT_TRUE(Chip().erased.empty());
}

TEST_F(FlashTest, SectorEraseCoversEverySectorTheRangeTouches) {
    Open("flash-chip=1f4501 flash-size=64K");
    ASSERT_EQ(_VekSerialFlashIdentifyChip(handle_), VEK_SUCCESS);
    std::vector<uint8_t>& contents = Chip().contents();
    // All zeros, so that an erased byte differs from an untouched one.
    std::fill(contents.begin(), contents.end(), 0x00);
    // The range 0x1800 to 0x27FF touches the 4 KB sectors at 0x1000 and 0x2000. Both are erased
    // whole, so 0x1000 to 0x17FF and 0x2800 to 0x2FFF are lost as well although they lie outside
    // the range.
    ASSERT_EQ(VekEraseFlashRegion(handle_, 0x1800, 0x1000), VEK_SUCCESS);
    for (size_t i = 0; i < contents.size(); ++i) {
        ASSERT_EQ(contents[i], i >= 0x1000 && i < 0x3000 ? 0xFF : 0x00) << std::hex << i;
    }
    ExpectLinesReleased();

    const size_t instructions = Chip().instructions.size();
    const uint32_t fla = Device().Read(kFla, 4);
    Device().log_accesses = true;
    // An empty range answers VEK_TIMEOUT, not success, and must do so before it touches the
    // hardware: no instruction, no register write, and the line register as it was. Logging starts
    // just above, so the accesses of the first erase are not counted.
    EXPECT_EQ(VekEraseFlashRegion(handle_, 0x1000, 0), VEK_TIMEOUT);
    EXPECT_EQ(Chip().instructions.size(), instructions);
    EXPECT_TRUE(std::none_of(Device().accesses.begin(), Device().accesses.end(),
                             [](const auto& access) { return access.write; }));
    EXPECT_EQ(Device().Read(kFla, 4), fla);
}

TEST_F(FlashTest, WholeChipErases) {
    // With a chip-erase command, and without one (sector by sector, the
    // large erase for a whole chip).
    Open("flash-chip=1f4501 flash-size=64K");
    ASSERT_EQ(_VekSerialFlashIdentifyChip(handle_), VEK_SUCCESS);
    // Identifying 1f4501 yields 0x100000, while this model holds only 64 KB, so the handle's size
    // is brought into line with the model by hand.
    handle_->FlashInfo.FlashChipSize = 0x10000;
    std::fill(Chip().contents().begin(), Chip().contents().end(), 0x00);
    EXPECT_EQ(VekEraseFlashImage(handle_), VEK_SUCCESS);
    EXPECT_TRUE(std::all_of(Chip().contents().begin(), Chip().contents().end(), [](uint8_t b) { return b == 0xFF; }));

    Open("flash-chip=yes flash-legacy-ids=AB:9D7B flash-size=64K flash-erase=D7:4K,D8:32K");
    ASSERT_EQ(_VekSerialFlashIdentifyChip(handle_), VEK_SUCCESS);
    std::fill(Chip().contents().begin(), Chip().contents().end(), 0x00);
    EnableTrace(0x80000);
    EXPECT_EQ(VekEraseFlashImage(handle_), VEK_SUCCESS);
    EXPECT_TRUE(std::all_of(Chip().contents().begin(), Chip().contents().end(), [](uint8_t b) { return b == 0xFF; }));
    // The 64 KB take two 32 KB erases, the second at 0x8000. With the small 4 KB erase there would
    // be sixteen.
    ASSERT_EQ(Chip().erased.size(), 2u);
    EXPECT_EQ(Chip().erased[1].address, 0x8000u);
    EXPECT_NE(Log().find("Running large sector erase\n"), std::string::npos);
    ExpectLinesReleased();

    // An unidentified chip has nothing to send.
    handle_->FlashInfo.ChipInformationValid = FALSE;
    EXPECT_EQ(VekEraseFlashImage(handle_), VEK_FLASH_DOES_NOT_EXIST);
}

TEST_F(FlashTest, AChipBusyForeverTimesErasesOut) {
    // A busy chip answers no ID either: the row is stored by hand.
    Open("flash-chip=1f4501 flash-size=64K flash-fault=busy-forever");
    // The row is picked by its index, so reordering the chip table changes which part this test
    // runs with.
    ASSERT_EQ(VekSetFlashChipInformation(handle_, &Global_FlashChipTable[8], 0x10000), VEK_SUCCESS);
    EnableTrace(0x80000);
    uint64_t start = NowMs();
    EXPECT_EQ(VekEraseFlashRegion(handle_, 0, 0x1000), VEK_TIMEOUT);
    // The sector erase gives up after 100 * 100 ms, or 10 seconds. The upper bound one second
    // later catches a wait that runs on.
    EXPECT_GE(NowMs() - start, 100u * 100u);
    EXPECT_LT(NowMs() - start, 100u * 100u + 1000u);
    EXPECT_NE(Log().find("Timeout error on erase\n"), std::string::npos);
    ExpectLinesReleased();

    start = NowMs();
    EXPECT_EQ(VekEraseFlashImage(handle_), VEK_TIMEOUT);
    // A whole chip is given six times as long, 600 * 100 ms, or one minute, since it takes far
    // longer to erase than a sector.
    EXPECT_GE(NowMs() - start, 600u * 100u);
    EXPECT_LT(NowMs() - start, 600u * 100u + 5000u);
    const std::vector<uint8_t> image(16, 0);
    // A write to a chip that never gets ready reports VEK_FLASH_WRITE_FAILED, where the erases
    // report VEK_TIMEOUT.
    EXPECT_EQ(_VekAtmelSerialFlashWriteImage(handle_, image.data(), 16, 0, nullptr), VEK_FLASH_WRITE_FAILED);
    ExpectLinesReleased();
}

TEST_F(FlashTest, ContentsPersistInTheStateDirectory) {
    const std::string state = testing_support::TemporaryDirectory();
    const std::string keys = "flash-chip=1f4501 flash-size=64K";
    Open(keys, true, "state " + state + "\n");
    ASSERT_EQ(_VekSerialFlashIdentifyChip(handle_), VEK_SUCCESS);
    const std::vector<uint8_t> image = Pattern(32, 9);
    ASSERT_EQ(_VekAtmelSerialFlashWriteImage(handle_, image.data(), 32, 0x400, nullptr), VEK_SUCCESS);

    // Opening again with the same keys and directory gives a new device, so the bytes read below
    // can only come from what the first one stored. The test does not identify the chip again: the
    // serial read is given its offset and length directly.
    Open(keys, true, "state " + state + "\n");
    std::vector<uint8_t> buffer(32);
    ASSERT_EQ(VekSerialReadFlashData(handle_, 32, buffer.data(), 0x400, nullptr, 0), VEK_SUCCESS);
    EXPECT_EQ(buffer, image);
}

}  // namespace
}  // namespace flash_test
