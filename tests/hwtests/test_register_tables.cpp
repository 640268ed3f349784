// The register table walkers over a gigabit adapter: MAC rows written and
// judged, PHY rows borrowed and given back, and the stop flag.
#include <gtest/gtest.h>

#include <cstring>

#include "hwtests_fixture.h"

namespace hwtests {
namespace {

constexpr uint32_t kTableBase = 0x5200;  // the multicast table: plain storage
constexpr uint32_t kRowFill = 0xD5C4B3A2u;

DAKT_REGISTER_TEST_ENTRY MacRow(uint32_t offset, uint32_t value, uint32_t mask = 0xFFFFFFFFu) {
    DAKT_REGISTER_TEST_ENTRY row;
    std::memset(&row, 0, sizeof(row));
    row.Offset = offset;
    row.Mask = mask;
    row.ExpectedValue = value & mask;
    row.ValueRead = kRowFill;
    row.WriteValue = value;
    row.WriteFlag = 1;
    return row;
}

using RegisterTables = HwTest;

TEST_F(RegisterTables, RowsAreWrittenThroughTheirMaskAndJudged) {
    DAKT_REGISTER_TEST_ENTRY rows[3] = {MacRow(kTableBase, 0x1F2E3D4Cu), MacRow(kTableBase + 4, 0x6B7A8998u, 0x00FFFF00u),
                                        MacRow(kTableBase + 8, 0x0A0B0C0Du)};
    // A separate write mask wins over the compare mask.
    rows[2].WriteMask = 0x0000FFFFu;
    rows[2].Mask = 0x0000FFFFu;
    rows[2].ExpectedValue = 0x0C0Du;
    DAKT_STOP stop = 0;
    ASSERT_EQ(_DaktCheckRegisterValues(node_, rows, 3, &stop), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(kTableBase), 0x1F2E3D4Cu);
    EXPECT_EQ(Device().Peek(kTableBase + 4), 0x007A8900u);
    EXPECT_EQ(Device().Peek(kTableBase + 8), 0x00000C0Du);
    for (const auto& row : rows) EXPECT_EQ(row.PassFlag, 1u);
    EXPECT_EQ(rows[1].ValueRead, 0x007A8900u);
}

// A stuck bit fails its row; the walk still judges the rows after it.
TEST_F(RegisterTables, AStuckBitFailsItsRowAndTheWalkGoesOn) {
    Device().faults.stuck_low[kTableBase + 4] = 0x00100000u;
    DAKT_REGISTER_TEST_ENTRY rows[3] = {MacRow(kTableBase, 0x11223344u), MacRow(kTableBase + 4, 0x55F67788u),
                                        MacRow(kTableBase + 8, 0x99AABBCCu)};
    DAKT_STOP stop = 0;
    EXPECT_EQ(_DaktCheckRegisterValues(node_, rows, 3, &stop), DAKT_REGISTER_TEST_FAILED);
    EXPECT_EQ(rows[0].PassFlag, 1u);
    EXPECT_EQ(rows[1].PassFlag, 0u);
    EXPECT_EQ(rows[1].ValueRead, 0x55E67788u);
    EXPECT_EQ(rows[2].PassFlag, 1u);
    EXPECT_TRUE(Logged("Offset 0x00005204 not expected value. Expected/Masked = 0x55f67788/0x55e67788, "
                       "Register = 0x55e67788\n"));
}

TEST_F(RegisterTables, ARowThatAlreadyPassedIsWrittenButNotReadAgain) {
    DAKT_REGISTER_TEST_ENTRY row = MacRow(kTableBase, 0x31425364u);
    row.ExpectedValue = 0x75869708u;  // would fail if it were judged again
    row.PassFlag = 1;
    DAKT_STOP stop = 0;
    EXPECT_EQ(_DaktCheckRegisterValues(node_, &row, 1, &stop), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(kTableBase), 0x31425364u);
    EXPECT_EQ(row.ValueRead, kRowFill);
    EXPECT_EQ(row.PassFlag, 1u);
}

TEST_F(RegisterTables, TheStopFlagEndsTheWalkAfterTheCurrentRow) {
    DAKT_REGISTER_TEST_ENTRY rows[2] = {MacRow(kTableBase, 1u), MacRow(kTableBase + 4, 0x4D5E6F70u)};
    // The flag lives in the first row's read-back: reading 1 there is the
    // operator's stop arriving while the first row runs.
    auto* stop = reinterpret_cast<DAKT_STOP*>(&rows[0].ValueRead);
    EXPECT_EQ(_DaktCheckRegisterValues(node_, rows, 2, stop), VEK_SUCCESS);
    EXPECT_EQ(rows[0].PassFlag, 1u);
    EXPECT_EQ(Device().Peek(kTableBase + 4), 0u);
    EXPECT_EQ(rows[1].ValueRead, kRowFill);

    // Already set, or no rows: nothing is touched.
    DAKT_STOP set = 1;
    EXPECT_EQ(_DaktCheckRegisterValues(node_, &rows[1], 1, &set), VEK_SUCCESS);
    EXPECT_EQ(_DaktGenericTestPhyRegisters(node_, &rows[1], 1, &set), VEK_SUCCESS);
    DAKT_STOP clear = 0;
    EXPECT_EQ(_DaktCheckRegisterValues(node_, &rows[1], 0, &clear), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(kTableBase + 4), 0u);
    EXPECT_EQ(rows[1].ValueRead, kRowFill);
}

TEST_F(RegisterTables, APhyRowGetsItsOriginalValueBack) {
    const uint16_t original = 0x1B2C;
    Device().phy().Poke(4, original);  // the advertisement register
    DAKT_REGISTER_TEST_ENTRY row;
    std::memset(&row, 0, sizeof(row));
    row.Offset = 4;
    row.Mask = 0x0DE0;
    row.WriteValue = 0x05A1;
    row.ExpectedValue = 0x05A0;
    row.ValueRead = kRowFill;
    row.WriteFlag = 1;
    DAKT_STOP stop = 0;
    EXPECT_EQ(_DaktGenericTestPhyRegisters(node_, &row, 1, &stop), VEK_SUCCESS) << Log();
    EXPECT_EQ(row.PassFlag, 1u);
    EXPECT_EQ(row.ValueRead, original);
    EXPECT_EQ(Device().phy().Peek(4), original);

    // A mismatch fails the row, and the register is still given back.
    row.ExpectedValue = 0x0DE0;
    EXPECT_EQ(_DaktGenericTestPhyRegisters(node_, &row, 1, &stop), DAKT_REGISTER_TEST_FAILED);
    EXPECT_EQ(row.PassFlag, 0u);
    EXPECT_EQ(Device().phy().Peek(4), original);
    EXPECT_TRUE(Logged("Offset 0.0004 not expected value. Expected/Masked = 0x0de0/0x05a0, Register = 0x05a0\n"));
}

TEST(CompareMaskedBits, OnlyMaskedBitsBelowTheWidthCount) {
    EXPECT_EQ(_DaktCompareMaskedBits(0x12345678u, 0x12345678u, 0xFFFFFFFFu, 32), 1u);
    EXPECT_EQ(_DaktCompareMaskedBits(0x12345679u, 0x12345678u, 0xFFFFFFF0u, 32), 1u);
    EXPECT_EQ(_DaktCompareMaskedBits(0x12345679u, 0x12345678u, 0x00000001u, 32), 0u);
    // Bits above the width are not the memory's: a 16-bit word ignores them.
    EXPECT_EQ(_DaktCompareMaskedBits(0x00015678u, 0x00005678u, 0xFFFFFFFFu, 16), 1u);
    EXPECT_EQ(_DaktCompareMaskedBits(0x80000000u, 0u, 0x80000000u, 32), 0u);
}

}  // namespace
}  // namespace hwtests
