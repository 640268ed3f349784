// The flash behind BAR4: identification, single and page accesses, erases,
// ownership and the SPI master's faults.
#include "switchhost_nvm_fixture.h"

namespace switchhost_nvm_test {
namespace {

// kSingle is 0x4000 plus kDataBit and kHeaderBit, so page chunks share bits with it. Compare under
// the whole mask, (control & kSingle) == kSingle; a nonzero test would match them too.
constexpr uint32_t kSingle = 0x6800;
constexpr uint32_t kDataBit = 0x2000;
constexpr uint32_t kHeaderBit = 0x800;

struct IdentifyCase {
    const char* keys;
    uint16_t flash_id;
    uint32_t chip_size;
    // What VekGetFlashSize must return. It parts from chip_size on the 4 MB chips: 0x400000 in the
    // structure, 0x100000 from the call.
    uint32_t reported;
    uint32_t page;
};

TEST_F(SwitchNvmTest, IdentificationTakesIdSizeAndPageFromTheJedecWord) {
    // The ID is the upper 16 bits of the 24-bit word: 1C3014 gives 0x1C30. The low byte agrees
    // with the size as a power of two, 0x14 for 0x100000 and 0x13 for 0x80000, except in the
    // 1F2700 rows, which have 00 there and still expect 0x400000.
    const IdentifyCase cases[] = {
        {"", 0xEF40, 0x100000, 0x100000, 256},
        {"flash-chip=1C3014 flash-size=0x100000", 0x1C30, 0x100000, 0x100000, 256},
        {"flash-chip=1F2700 flash-dataflash=512 flash-size=0x400000", 0x1F27, 0x400000, 0x100000, 512},
        {"flash-chip=1F2700 flash-dataflash=528 flash-size=0x400000", 0x1F27, 0x400000, 0x100000, 528},
        {"flash-chip=EF4013 flash-size=0x80000", 0xEF40, 0x80000, 0x80000, 256},
    };
    for (const IdentifyCase& c : cases) {
        SCOPED_TRACE(c.keys);
        OpenFlash(c.keys);
        uint16_t id = 0;
        EXPECT_EQ(VekGetFlashChipId(handle_, &id), VEK_SUCCESS);
        EXPECT_EQ(id, c.flash_id);
        uint32_t size = 0;
        EXPECT_EQ(VekGetFlashSize(handle_, &size), VEK_SUCCESS);
        EXPECT_EQ(size, c.reported);
        VEK_FLASH_INFO info = {};
        EXPECT_EQ(VekGetFlashInfoStructure(handle_, &info), VEK_SUCCESS);
        EXPECT_EQ(info.FlashChipSize, c.chip_size);
        EXPECT_EQ(info.ChipInformation.SmallEraseSize, c.page);
        // The page-size command is never sent: it would reconfigure the chip.
        EXPECT_FALSE(Chip().binary_page_size_requested());
        // Closes this case's machine before the next OpenFlash. GoogleTest calls TearDown again
        // after the body, so it has to stand a second call.
        TearDown();
    }
}

TEST_F(SwitchNvmTest, ASecondIdentificationOnlyLogsTheKnownId) {
    OpenFlash("", kOpenFlash, 0x10000);
    // Counted after the open, which has already identified the chip: an unchanged count below
    // means the stored ID was returned without SPI traffic.
    const size_t before = Device().spi_transactions.size();
    uint16_t id = 0;
    EXPECT_EQ(VekGetFlashChipId(handle_, &id), VEK_SUCCESS);
    EXPECT_EQ(id, 0xEF40);
    EXPECT_EQ(Device().spi_transactions.size(), before);
    EXPECT_TRUE(Logged("Flash ID 0xEF40\n"));
}

TEST_F(SwitchNvmTest, JedecWordsWithoutASaneSizeOrWithoutBar4LeaveTheFlashUnknown) {
    OpenFlash("flash-chip=1F0100");  // device code 1: no DataFlash size
    EXPECT_EQ(handle_->FlashInfo.FlashId, 0u);
    uint16_t id = 0;
    EXPECT_EQ(VekGetFlashChipId(handle_, &id), VEK_FLASH_DOES_NOT_EXIST);
    TearDown();

    // This line lacks the bar4-access key that the state directory test passes. The open must
    // still succeed, and the ID query fails with another status than for an unrecognised chip.
    Boot(switchhost_test::SwitchLine(1, "mac=001b21a01410"));
    ASSERT_EQ(Open(1, kOpenFlash), VEK_SUCCESS);
    EXPECT_EQ(handle_->FlashInfo.FlashId, 0u);
    EXPECT_EQ(VekGetFlashChipId(handle_, &id), VEK_RESOURCE_UNAVAILABLE);
}

TEST_F(SwitchNvmTest, ASinglePageChipReadsPagePAtPShiftedByTen) {
    OpenFlash("flash-chip=1F2700 flash-dataflash=528 flash-size=0x400000");
    // Byte 5 of page 3 lies at 3 * 528 + 5 in the array.
    Array()[3 * 528 + 5] = 0xA7;
    Array()[3 * 528 + 6] = 0x3C;
    uint8_t value = 0;
    ASSERT_EQ(VekReadFlash8(handle_, 3 * 528 + 5, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0xA7);
    bool found = false;
    for (const auto& t : Transactions()) {
        // The header's low 24 bits are the address sent. Array offset 3 * 528 + 5 = 1589 (0x635)
        // must go out as 3 << 10 | 5 = 0xC05, because each 528-byte page takes a 1024-byte address
        // step.
        if ((t.control & kSingle) == kSingle) found = found || (t.header & 0xFFFFFFu) == (3u << 10 | 5u);
    }
    EXPECT_TRUE(found);
}

TEST_F(SwitchNvmTest, SingleAccessesSwapBytesAndHoldOwnershipOnlyWhileTheyRun) {
    OpenFlash("flash-blank");
    Device().PokeBar4Dword(0x442 * 4, 0x13572468);
    Device().PokeBar4Dword(0x443 * 4, 0x24681357);
    const size_t first = Device().spi_transactions.size();
    ASSERT_EQ(VekWriteFlash16(handle_, 0x210, 0x1234), VEK_SUCCESS);
    uint32_t data_out = 0;
    for (const auto& t : Transactions(first)) {
        // The mask wants 0x40000 and the kSingle bits set, and 0x20000, 0x10000 and 0x8000 clear.
        // With no match data_out stays 0 and the check below fails.
        if ((t.control & 0x7E800) == (kSingle | 0x40000)) data_out = t.data_out;
    }
    EXPECT_EQ(data_out, 0x3412u);
    // The value lies in the flash low byte first, and the swapped data word 0x3412 is what brings
    // the bytes to the chip in that order.
    EXPECT_EQ(Array()[0x210], 0x34);
    EXPECT_EQ(Array()[0x211], 0x12);

    const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
    std::copy(bytes, bytes + 4, Array().begin() + 0x400);
    uint32_t word = 0;
    ASSERT_EQ(VekReadFlash32(handle_, 0x400, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x78563412u);
    uint16_t half = 0;
    ASSERT_EQ(VekReadFlash16(handle_, 0x401, &half), VEK_SUCCESS);
    EXPECT_EQ(half, 0x5634u);

    // Ownership was given back with the access mask as it was.
    EXPECT_FALSE(Device().semaphore_owned());
    // PeekBar4 gives one byte: 0x68 is the lowest of the 0x13572468 poked above, and 0x24, at +3,
    // the highest of 0x24681357.
    EXPECT_EQ(Device().PeekBar4(0x442 * 4), 0x68);
    EXPECT_EQ(Device().PeekBar4(0x443 * 4 + 3), 0x24);
    EXPECT_FALSE(handle_->FlashInfo.FlashOwnedForReading);
}

TEST_F(SwitchNvmTest, PageWritesOpenAPageCommandAtTheStartAndAtEveryPageBoundary) {
    OpenFlash("flash-blank");
    std::vector<uint8_t> data = Pattern(10);
    size_t first = Device().spi_transactions.size();
    ASSERT_EQ(VekWriteFlashRegionEx(handle_, data.data(), 10, 0x100, 1, nullptr), VEK_SUCCESS);
    std::vector<uint32_t> headers;
    std::vector<uint32_t> counts;
    for (const auto& t : Transactions(first)) {
        if ((t.control & kDataBit) == 0 || (t.control & 0x60000) != 0) continue;  // not a page chunk
        if ((t.control & kHeaderBit) != 0) headers.push_back(t.header);
        // Bits 19 and 20 hold the chunk's byte count, with 0 standing for 4. Ten bytes go out as
        // 4, 4 and 2, recorded as 0, 0, 2.
        counts.push_back((t.control >> 19) & 3);
    }
    // One header serves all three chunks: opcode 0x02 in the top byte, address 0x100 below it.
    EXPECT_EQ(headers, (std::vector<uint32_t>{0x02000100u}));
    EXPECT_EQ(counts, (std::vector<uint32_t>{0, 0, 2}));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Array().begin() + 0x100));
    EXPECT_EQ(Array()[0x10A], 0xFF);

    // From 0x82 the chunks stop at the page end; a second page opens at 0x100.
    data = Pattern(0x180, 0x52);
    // Programming can clear bits but not set them, so the array goes back to 0xFF; the first
    // write's bytes at 0x100 would otherwise spoil the comparison.
    std::fill(Array().begin(), Array().begin() + 0x400, 0xFF);
    first = Device().spi_transactions.size();
    ASSERT_EQ(VekWriteFlashRegionEx(handle_, data.data(), 0x180, 0x82, 1, nullptr), VEK_SUCCESS);
    headers.clear();
    for (const auto& t : Transactions(first)) {
        if ((t.control & (kHeaderBit | kDataBit)) == (kHeaderBit | kDataBit) && (t.control & 0x60000) == 0) {
            headers.push_back(t.header);
        }
    }
    // 0x82 + 0x180 ends at 0x202, which makes three pieces: 126 bytes up to 0xFF, 256 from 0x100
    // and 2 from 0x200.
    EXPECT_EQ(headers, (std::vector<uint32_t>{0x02000082u, 0x02000100u, 0x02000200u}));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Array().begin() + 0x82));
    EXPECT_EQ(Array()[0x81], 0xFF);
    EXPECT_EQ(Array()[0x202], 0xFF);
}

TEST_F(SwitchNvmTest, TheDataFlashPathPadsEveryPageWithOnes) {
    OpenFlash("flash-chip=1F2700 flash-dataflash=512 flash-size=0x400000");
    std::fill(Array().begin(), Array().begin() + 0x1000, 0x00);
    std::vector<uint8_t> data = Pattern(300);
    const size_t first = Device().spi_transactions.size();
    ASSERT_EQ(VekWriteFlashRegion(handle_, data.data(), 300, 0, nullptr), VEK_SUCCESS);
    unsigned padded = 0;
    for (const auto& t : Transactions(first)) {
        if ((t.control & kDataBit) == 0 || (t.control & 0x60000) != 0) continue;
        const unsigned count = ((t.control >> 19) & 3) == 0 ? 4 : (t.control >> 19) & 3;
        for (unsigned i = 0; i < count; ++i) padded += ((t.data_out >> (8 * i)) & 0xFF) == 0xFF ? 1 : 0;
    }
    // A 512-byte page less 300 data bytes leaves 212 of padding. The check is a lower bound
    // because data bytes equal to 0xFF are counted as well.
    EXPECT_GE(padded, 212u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Array().begin()));
    EXPECT_TRUE(std::all_of(Array().begin() + 300, Array().begin() + 0x1000, [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(SwitchNvmTest, RegionErasesCoverWholeSectorsInsideTheFlash) {
    OpenFlash("flash-size=0x100000");
    Chip().erased.clear();
    // The range 0x1800 to 0x27FF touches two 4 KB sectors, and both are erased completely,
    // including the bytes outside the range.
    ASSERT_EQ(VekEraseFlashRegion(handle_, 0x1800, 0x1000), VEK_SUCCESS);
    ASSERT_EQ(Chip().erased.size(), 2u);
    EXPECT_EQ(Chip().erased[0].address, 0x1000u);
    EXPECT_EQ(Chip().erased[1].address, 0x2000u);
    EXPECT_EQ(Array()[0x2FFF], 0xFF);
    EXPECT_NE(Array()[0x3000], 0xFF);
    EXPECT_EQ(VekEraseFlashRegion(handle_, 0xFF000, 0x1000), VEK_SUCCESS);
    EXPECT_EQ(VekEraseFlashRegion(handle_, 0xFF000, 0x1001), VEK_INVALID_PARAMETER);

    // The buffer is one byte short of the 1 MB flash. size goes in as the room available and comes
    // back as the room needed.
    std::vector<uint8_t> buffer(0x100000 - 1);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ(VekReadFlashImage(handle_, buffer.data(), &size, nullptr), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(size, 0x100000u);
}

TEST_F(SwitchNvmTest, OwnershipAndControllerFaultsAreReported) {
    struct Case {
        const char* keys;
        VEK_STATUS read;
        VEK_STATUS write;
    } const cases[] = {
        {"semaphore-held", VEK_TIMEOUT, VEK_TIMEOUT},
        {"spi-never-idle", VEK_TIMEOUT, VEK_TIMEOUT},
        {"flash-fault=busy-forever", VEK_SUCCESS, VEK_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        OpenFlash(std::string("flash-blank ") + c.keys, kOpenWithoutFlash);
        // The description as identification would leave it.
        handle_->FlashInfo.FlashId = 0xEF40;
        handle_->FlashInfo.FlashSize = 0x100000;
        handle_->FlashInfo.ChipInformation.ReadOpcode = 0x03;
        handle_->FlashInfo.ChipInformation.ProgramOpcode = 0x02;
        handle_->FlashInfo.ChipInformation.SmallEraseSize = 256;
        uint8_t value = 0;
        const uint64_t start = Now();
        EXPECT_EQ(VekReadFlash8(handle_, 0, &value), c.read);
        // Ten tries, 800 ms apart, for a semaphore another agent holds.
        if (std::string(c.keys) == "semaphore-held") {
            EXPECT_GE(Now() - start, 8'000'000'000u);
        }
        EXPECT_EQ(VekWriteFlash8(handle_, 0, 0x5A), c.write);
        // Holds for the busy chip too: the write gives up before the byte is programmed.
        EXPECT_EQ(Array()[0], 0xFF);
        TearDown();
    }
}

TEST_F(SwitchNvmTest, TheFlashIsKeptInTheStateDirectory) {
    const std::string directory = testing_support::TemporaryDirectory();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        StartMachine(switchhost_test::SwitchLine(1, "bar4-access mac=001b21a01410"));
        // Set on each new machine before the flash is opened, so the second run starts from the
        // image the first one left.
        machine().state_directory = directory;
        ASSERT_EQ(Open(1, kOpenFlash), VEK_SUCCESS);
        if (run == 0) {
            // Erased first because programming cannot turn 0 bits into 1. The sector lies past the
            // first 0x8000 bytes with the NVM modules, so the checksums checked in the second run
            // are not disturbed.
            ASSERT_EQ(VekEraseFlashRegion(handle_, 0x7F000, 0x1000), VEK_SUCCESS);
            ASSERT_EQ(VekWriteFlash32(handle_, 0x7F010, 0x8C4D2E1Fu), VEK_SUCCESS);
        } else {
            uint32_t value = 0;
            ASSERT_EQ(VekReadFlash32(handle_, 0x7F010, &value), VEK_SUCCESS);
            EXPECT_EQ(value, 0x8C4D2E1Fu);
            // The rest of the image came back too.
            EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
        }
        TearDown();
    }
}

}  // namespace
}  // namespace switchhost_nvm_test
