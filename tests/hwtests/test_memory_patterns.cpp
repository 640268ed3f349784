// Pattern tests over a gigabit adapter: runs of registers, the packet FIFO
// behind its register window, and the EEPROM checksum.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "hwtests_fixture.h"
#include "dakt_private.h"

namespace hwtests {
namespace {

constexpr uint32_t kMemoryRun = 0x5200;     // the multicast table: plain storage
constexpr uint32_t kFifoWindow = 0x10000;   // the packet buffer's dword window
constexpr uint32_t kFixedPatterns[] = {0x5A5A5A5Au, 0xA5A5A5A5u, 0x00000000u, 0xFFFFFFFFu};

// The patterns the pattern tests announced, in order.
std::vector<uint32_t> AnnouncedPatterns(const std::string& log) {
    std::vector<uint32_t> patterns;
    const std::string key = "Running pattern test with pattern 0x";
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
        patterns.push_back(static_cast<uint32_t>(std::stoul(log.substr(at + key.size(), 8), nullptr, 16)));
    }
    return patterns;
}

bool IsFixedPattern(uint32_t value) {
    for (uint32_t fixed : kFixedPatterns) {
        if (value == fixed) return true;
    }
    return false;
}

using MemoryPatterns = HwTest;

TEST_F(MemoryPatterns, NoCountOrAStopAlreadySetTouchesNothing) {
    Device().log_accesses = true;
    DAKT_STOP stop = 0;
    EXPECT_EQ(_DaktBlockMemoryTest(node_, kMemoryRun, 0x12345678u, 0xFFFFFFFFu, 0, 4, &stop), 0u);
    stop = 1;
    EXPECT_EQ(_DaktBlockMemoryTest(node_, kMemoryRun, 0x12345678u, 0xFFFFFFFFu, 4, 4, &stop), 0u);
    EXPECT_EQ(_DaktBlockMemoryPatternTest(node_, kMemoryRun, 0xFFFFFFFFu, 0xFFFFFFFFu, 4, &stop), 0u);
    EXPECT_EQ(_DaktFifoPatternTest(node_, 4, &stop), VEK_SUCCESS);
    EXPECT_TRUE(Device().accesses.empty());
}

TEST_F(MemoryPatterns, ABlockCountsEveryBadRegisterAtItsStride) {
    Device().faults.stuck_low[kMemoryRun + 8] = 0x00010000u;
    Device().faults.stuck_high[kMemoryRun + 24] = 0x00000002u;
    DAKT_STOP stop = 0;
    EXPECT_EQ(_DaktBlockMemoryTest(node_, kMemoryRun, 0x3C4D5E6Du, 0xFFFFFFFFu, 4, 8, &stop), 2u);
    EXPECT_EQ(Device().Peek(kMemoryRun + 16), 0x3C4D5E6Du);
    EXPECT_EQ(Device().Peek(kMemoryRun + 4), 0u);  // between the strides
    EXPECT_TRUE(Logged("Error occurred at address: 5208\n"));
    EXPECT_TRUE(Logged("Index:  1\n"));
    EXPECT_TRUE(Logged("ReadValue:   3C4C5E6D\n"));
    EXPECT_TRUE(Logged("Error occurred at address: 5218\n"));
    // The pattern mask says which bits the memory keeps.
    EXPECT_EQ(_DaktBlockMemoryTest(node_, kMemoryRun + 8, 0x3C4D5E6Du, 0xFFFEFFFFu, 1, 8, &stop), 0u);
}

TEST_F(MemoryPatterns, FiftyPassesCycleThePatternsWithAFreshRandomWord) {
    DAKT_STOP stop = 0;
    EXPECT_EQ(_DaktBlockMemoryPatternTest(node_, kMemoryRun, 0xFFFFFFFFu, 0xFFFFFFFFu, 2, &stop), 0u);
    const std::vector<uint32_t> patterns = AnnouncedPatterns(Log());
    ASSERT_EQ(patterns.size(), 50u);
    std::set<uint32_t> random_words;
    for (uint32_t pass = 0; pass < 50; ++pass) {
        const uint32_t slot = pass % 5;
        if (slot == 2) {
            random_words.insert(patterns[pass]);
        } else {
            EXPECT_EQ(patterns[pass], kFixedPatterns[slot < 2 ? slot : slot - 1]) << pass;
        }
    }
    // A word made at each of its passes, not once.
    EXPECT_GT(random_words.size(), 5u);
    // With the full mask the last pass left its pattern in the memory.
    EXPECT_EQ(Device().Peek(kMemoryRun + 4), 0xFFFFFFFFu);
}

TEST_F(MemoryPatterns, APatternRunStopsAtTheFirstBadPass) {
    Device().faults.stuck_high[kMemoryRun + 4] = 0x00000100u;
    DAKT_STOP stop = 0;
    // Pass 0 (0x5A5A5A5A) keeps bit 8 clear: the stuck bit shows at once.
    EXPECT_EQ(_DaktBlockMemoryPatternTest(node_, kMemoryRun, 0xFFFFFFFFu, 0xFFFFFFFFu, 3, &stop), 1u);
    EXPECT_EQ(AnnouncedPatterns(Log()).size(), 1u);
    EXPECT_TRUE(Logged("Error count at 1, quitting test\n"));
}

TEST_F(MemoryPatterns, AFifoWordRightOnTheSecondReadPasses) {
    Device().faults.flip_once[kFifoWindow + 12] = 0x00400000u;
    DAKT_STOP stop = 0;
    EXPECT_EQ(_DaktFifoPatternTest(node_, 6, &stop), VEK_SUCCESS);
    EXPECT_TRUE(Logged("_DaktFifoPatternTest: DWORD 3 ReadValue 0x5a1a5a5a but expected 0x5a5a5a5a. Rereading..\n"));
    EXPECT_FALSE(Logged("Failing.."));
    const std::vector<uint32_t> patterns = AnnouncedPatterns(Log());
    ASSERT_EQ(patterns.size(), 5u);
    EXPECT_FALSE(IsFixedPattern(patterns[2]) && patterns[2] != 0);
}

TEST_F(MemoryPatterns, AFifoWordWrongTwiceFailsItsPassAndTheNextPassRuns) {
    Device().faults.stuck_low[kFifoWindow + 8] = 0x80000000u;
    DAKT_STOP stop = 0;
    EXPECT_EQ(_DaktFifoPatternTest(node_, 6, &stop), DAKT_FIFO_TEST_FAILED);
    EXPECT_TRUE(Logged("_DaktFifoPatternTest: DWORD 2 ReadValue 0x25a5a5a5 but expected 0xa5a5a5a5. Failing..\n"));
    // The pass ended at the bad word; later passes still ran.
    EXPECT_EQ(AnnouncedPatterns(Log()).size(), 5u);
    EXPECT_TRUE(Logged("DWORD 2 ReadValue 0x7fffffff but expected 0xffffffff. Failing..\n"));
}

TEST_F(MemoryPatterns, TheGenericFifoTestCoversTheWholeBuffer) {
    const uint32_t words = VekGetFifoSize(node_->AdapterHandle) / 4;
    ASSERT_GT(words, 0u);
    Device().faults.stuck_low[kFifoWindow + 4 * (words - 1)] = 0x00000001u;
    DAKT_STOP stop = 0;
    EXPECT_EQ(_DaktGenericTestFifo(node_, &stop), DAKT_FIFO_TEST_FAILED);
    EXPECT_TRUE(Logged("Entering generic FIFO test.\n"));
    char line[120];
    std::snprintf(line, sizeof(line), "DWORD %u ReadValue 0xfffffffe but expected 0xffffffff. Failing..", words - 1);
    EXPECT_TRUE(Logged(line));
}

// The gigabit family's FIFO test (test 2) is this generic one.
TEST_F(MemoryPatterns, TheGigabitFifoTestRunsThroughTheDispatcher) {
    ASSERT_EQ(DaktInitializeAdapter(0x80000000u, node_), VEK_SUCCESS);
    ASSERT_EQ(DaktGetSlotFunctionName(node_, 27), std::string("_DaktGenericTestFifo"));
    DAKT_STOP stop = 0;
    char text[256] = {};
    EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, dakt_test::kFifo, &stop, nullptr, text), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Entering generic FIFO test.\n"));
}

TEST_F(MemoryPatterns, TheEepromChecksumDecidesAndAMissingSizeCheckPasses) {
    // This part has no size-word check: a good checksum is a pass.
    EXPECT_EQ(_DaktTestEepromChecksum(node_, 0x3F), VEK_SUCCESS);
    uint16_t stored = 0;
    ASSERT_EQ(VekReadEeprom16(node_->AdapterHandle, 0x3F, &stored), VEK_SUCCESS);
    ASSERT_EQ(VekWriteEeprom16(node_->AdapterHandle, 0x3F, static_cast<uint16_t>(stored ^ 0x1021)), VEK_SUCCESS);
    EXPECT_EQ(_DaktTestEepromChecksum(node_, 0x3F), DAKT_EEPROM_TEST_FAILED);
}

}  // namespace
}  // namespace hwtests
