// The flash software interface: the controller's command, data and
// byte-count registers over the SPI chip of a Q401-map device model.
#include <algorithm>

#include "flash_paths_fixture.h"

namespace flash_test {
namespace {

constexpr const char* kChip = "flash-chip=1f4501 flash-size=1M";  // 1 MB, 4 KB sectors

using Flsw = FlashPathTest;

TEST_F(Flsw, SingleAccessesAndRangeReads) {
    OpenFlsw(kChip);
    const std::vector<uint8_t> pattern = Pattern(5000, 9);
    std::copy(pattern.begin(), pattern.end(), Chip().contents().begin() + 0x3000);

    uint8_t byte = 0;
    uint16_t word = 0;
    uint32_t dword = 0;
    ASSERT_EQ(VekReadFlash8(handle_, 0x3001, &byte), VEK_SUCCESS);
    EXPECT_EQ(byte, pattern[1]);
    ASSERT_EQ(VekReadFlash16(handle_, 0x3002, &word), VEK_SUCCESS);
    EXPECT_EQ(word, pattern[2] | pattern[3] << 8);
    ASSERT_EQ(VekReadFlash32(handle_, 0x3004, &dword), VEK_SUCCESS);
    EXPECT_EQ(dword, uint32_t(pattern[4] | pattern[5] << 8 | pattern[6] << 16) | uint32_t(pattern[7]) << 24);
    EXPECT_EQ(VekFlswReadFlash32(handle_, 0x100000 - 2, &dword), VEK_INVALID_PARAMETER) << "beyond the flash";

    std::vector<uint8_t> buffer(5000);
    ASSERT_EQ(_VekFlswReadFlashData(handle_, 0x3000, 5000, buffer.data(), Progress), VEK_SUCCESS);
    EXPECT_EQ(buffer, pattern);
    EXPECT_EQ(g_progress, (std::vector<int>{81, 100})) << "a burst of 1023 dwords, then the rest";
    EXPECT_EQ(_VekFlswReadFlashData(handle_, 0x3000, 6, buffer.data(), nullptr), VEK_INVALID_PARAMETER);

    uint32_t size = 16;
    EXPECT_EQ(_VekFlswReadFlashImage(handle_, buffer.data(), &size, nullptr), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(size, 0x100000u);

    EXPECT_EQ(_VekFlswSetByteCount(handle_, 4096), VEK_INVALID_PARAMETER);
    EXPECT_EQ(_VekFlswSetByteCount(handle_, 4095), VEK_SUCCESS);
    EXPECT_EQ(Device().Read(kFlswCount, 4), 4095u);
}

// 256 bytes a write command; the bytes past the last whole dword one by one
// through the WriteFlash8 slot.
TEST_F(Flsw, WritesInBurstsAndTheTailByBytes) {
    OpenFlsw(kChip);
    const std::vector<uint8_t> data = Pattern(1024, 3);
    ASSERT_EQ(_VekFlswWriteFlashData(handle_, 0x2000, 258, data.data(), Progress), VEK_SUCCESS);
    EXPECT_EQ(g_progress, (std::vector<int>{100, 100}));
    ASSERT_EQ(Chip().programs.size(), 3u);
    EXPECT_EQ(Chip().programs[0].bytes, 256u);
    EXPECT_EQ(Chip().programs[1].address, 0x2100u);
    EXPECT_EQ(Chip().programs[2].address, 0x2101u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 258, Chip().contents().begin() + 0x2000));

    g_progress.clear();
    ASSERT_EQ(_VekFlswWriteFlashData(handle_, 0x4000, 1024, data.data(), Progress), VEK_SUCCESS);
    EXPECT_EQ(g_progress, (std::vector<int>{25, 50, 75, 100}));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Chip().contents().begin() + 0x4000));
    EXPECT_GT(g_ownership_takes, 4u) << "write ownership around every burst and every byte";
}

TEST_F(Flsw, ErasesWholeSectorsInChunks) {
    OpenFlsw(kChip);
    struct Case {
        uint32_t offset, size;
        std::vector<uint32_t> sectors;
        uint32_t chunks;
    };
    const Case cases[] = {
        {0x1234, 0x100, {0x1000}, 1},
        {0xF000, 0x2000, {0xF000, 0x10000}, 1},
        // The region's last sector counts even from an unaligned offset.
        {0x1800, 0x1000, {0x1000, 0x2000}, 1},
        {0x20000, 0x5000, {0x20000, 0x21000, 0x22000, 0x23000, 0x24000}, 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.offset);
        Chip().erased.clear();
        g_ownership_takes = 0;
        const uint64_t before = NowMs();
        ASSERT_EQ(VekFlswEraseFlashRegion(handle_, test.offset, test.size), VEK_SUCCESS);
        std::vector<uint32_t> sectors;
        for (const auto& erase : Chip().erased) {
            EXPECT_EQ(erase.bytes, 4096u);
            sectors.push_back(erase.address);
        }
        EXPECT_EQ(sectors, test.sectors);
        EXPECT_EQ(g_ownership_takes, test.chunks);
        if (test.chunks > 1) {
            EXPECT_GE(NowMs() - before, 10u) << "10 ms between chunks";
        }
    }
    EXPECT_EQ(VekFlswEraseFlashRegion(handle_, 0xFF800, 0x1000), VEK_INVALID_PARAMETER);
}

// A region write keeps what its sectors held outside the region.
TEST_F(Flsw, RegionWriteKeepsItsNeighbours) {
    OpenFlsw(kChip);
    const std::vector<uint8_t> old = Pattern(0x2000, 1);
    std::copy(old.begin(), old.end(), Chip().contents().begin() + 0x1000);
    std::vector<uint8_t> data = Pattern(0x102, 77);
    ASSERT_EQ(_VekFlswWriteFlashRegion(handle_, data.data(), 0x102, 0x1801, nullptr), VEK_SUCCESS);
    const std::vector<uint8_t>& flash = Chip().contents();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x1801));
    EXPECT_TRUE(std::equal(old.begin(), old.begin() + 0x801, flash.begin() + 0x1000));
    EXPECT_TRUE(std::equal(old.begin() + 0x903, old.begin() + 0x1000, flash.begin() + 0x1903));
    EXPECT_TRUE(std::equal(old.begin() + 0x1000, old.end(), flash.begin() + 0x2000)) << "the next sector untouched";

    EXPECT_EQ(_VekFlswWriteFlashRegion(handle_, data.data(), 0x102, 0xFFF00, nullptr), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(_VekFlswWriteFlashRegion(handle_, nullptr, 0x102, 0, nullptr), VEK_FLASH_IMAGE_BAD);
}

// What the controller does to a read command, and what a read answers then.
struct ReadFault {
    void (*fault)(sim::gigabit::Faults&);
    VEK_STATUS expected;
};
const ReadFault kReadFaults[] = {
    {[](sim::gigabit::Faults&) {}, VEK_SUCCESS},
    {[](sim::gigabit::Faults& f) { f.flsw_rejected = true; }, VEK_INVALID_PARAMETER},
    {[](sim::gigabit::Faults& f) { f.flsw_error = true; }, VEK_FLASH_READ_FAILED},
    {[](sim::gigabit::Faults& f) { f.flsw_never_done = true; }, VEK_TIMEOUT},
};

// A single read answers a refused command, a completion with the error bit
// or one that never comes as a failure, and leaves the caller's value as it
// was rather than handing on the data register's stale contents.
TEST_F(Flsw, SingleReadAnswersTheControllersFailure) {
    for (const ReadFault& test : kReadFaults) {
        SCOPED_TRACE(testing::PrintToString(test.expected));
        OpenFlsw(kChip);
        const uint8_t stored[] = {0x90, 0xA1, 0xB2, 0xC3};
        std::copy(std::begin(stored), std::end(stored), Chip().contents().begin() + 0x2A00);
        test.fault(Device().faults);
        uint32_t value = 0x5E6F7D8Cu;
        EXPECT_EQ(VekReadFlash32(handle_, 0x2A00, &value), test.expected);
        EXPECT_EQ(value, test.expected == VEK_SUCCESS ? 0xC3B2A190u : 0x5E6F7D8Cu);
    }
}

// A range read answers the same failures and stops at the first: none of
// the data register's stale contents reach the buffer, and no progress is
// reported for a burst that failed.
TEST_F(Flsw, RangeReadAnswersTheControllersFailure) {
    for (const ReadFault& test : kReadFaults) {
        SCOPED_TRACE(testing::PrintToString(test.expected));
        OpenFlsw(kChip);
        const std::vector<uint8_t> stored = Pattern(5000, 9);
        std::copy(stored.begin(), stored.end(), Chip().contents().begin() + 0x3000);
        test.fault(Device().faults);
        const std::vector<uint8_t> before = Pattern(5000, 41);
        std::vector<uint8_t> buffer = before;
        EXPECT_EQ(_VekFlswReadFlashData(handle_, 0x3000, 5000, buffer.data(), Progress), test.expected);
        EXPECT_EQ(buffer, test.expected == VEK_SUCCESS ? stored : before);
        const std::vector<int> reported = test.expected == VEK_SUCCESS ? std::vector<int>{81, 100} : std::vector<int>();
        EXPECT_EQ(g_progress, reported);
    }
}

// A single write answers what became of its bytes: a refused command, a
// completion with the error bit (on the command, or only after the data as
// on a chip that stays protected) or one that never comes is a failure. A
// range write answers the error bit the same way.
TEST_F(Flsw, SingleWriteAnswersTheControllersFailure) {
    struct Case {
        const char* keys;
        void (*fault)(sim::gigabit::Faults&);
        VEK_STATUS expected;
    };
    const Case cases[] = {
        {"", [](sim::gigabit::Faults&) {}, VEK_SUCCESS},
        {"", [](sim::gigabit::Faults& f) { f.flsw_rejected = true; }, VEK_INVALID_PARAMETER},
        {"", [](sim::gigabit::Faults& f) { f.flsw_error = true; }, VEK_FLASH_WRITE_FAILED},
        {" flash-protect=1C flash-fault=status-ignored", [](sim::gigabit::Faults&) {}, VEK_FLASH_WRITE_FAILED},
        {"", [](sim::gigabit::Faults& f) { f.flsw_stuck_byte = 0x2A01; }, VEK_TIMEOUT},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.expected) + test.keys);
        OpenFlsw(std::string(kChip) + test.keys);
        test.fault(Device().faults);
        EXPECT_EQ(VekWriteFlash32(handle_, 0x2A00, 0xC3B2A190u), test.expected);
        const std::vector<uint8_t> data = Pattern(264, 5);
        if (test.expected != VEK_TIMEOUT) {
            EXPECT_EQ(_VekFlswWriteFlashData(handle_, 0x3000, 264, data.data(), nullptr), test.expected) << "range";
        }
        if (test.expected != VEK_SUCCESS) continue;
        const std::vector<uint8_t> written(Chip().contents().begin() + 0x2A00, Chip().contents().begin() + 0x2A04);
        EXPECT_EQ(written, (std::vector<uint8_t>{0x90, 0xA1, 0xB2, 0xC3}));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), Chip().contents().begin() + 0x3000));
    }
}

TEST_F(Flsw, RejectedFailedAndUnfinishedCommands) {
    OpenFlsw(kChip);
    EnableTrace(0x80000);
    Device().faults.flsw_rejected = true;
    EXPECT_EQ(_VekFlswIssueCommand(handle_, 0x02000000, 0x1000), VEK_INVALID_PARAMETER);
    EXPECT_NE(Log().find("Hardware rejected opcode=2000000, addr=1000"), std::string::npos);
    EXPECT_EQ(_VekFlswIssueCommand(handle_, 0x10000000, 0), VEK_INVALID_PARAMETER) << "an opcode beyond bits 27:24";
    EXPECT_EQ(_VekFlswIssueCommand(handle_, 0, 0x1000000), VEK_INVALID_PARAMETER) << "an address beyond 24 bits";
    Device().faults.flsw_rejected = false;

    Device().faults.flsw_error = true;
    ASSERT_EQ(_VekFlswIssueCommand(handle_, 0x02000000, 0x1000), VEK_SUCCESS);
    BOOLEAN error = FALSE;
    EXPECT_EQ(_VekFlswWaitForCompletion(handle_, &error), VEK_SUCCESS);
    EXPECT_TRUE(error);
    Device().faults.flsw_error = false;

    Device().faults.flsw_never_done = true;
    ASSERT_EQ(_VekFlswIssueCommand(handle_, 0, 0), VEK_SUCCESS);
    const uint64_t before = NowMs();
    EXPECT_EQ(_VekFlswWaitForCompletion(handle_, &error), VEK_TIMEOUT);
    EXPECT_GE(NowMs() - before, 10000u) << "ten million polls a microsecond apart";
    EXPECT_FALSE(error);
}

}  // namespace
}  // namespace flash_test
