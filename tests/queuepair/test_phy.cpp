// The queue-pair PHYs over the simulated MDIO engine: identification from
// NVM, clause-22 and clause-45 addressing, the firmware heartbeat and the
// 1-gigabit set-up, with their failures.
#include "queuepair_fixture.h"

namespace queuepair_test {
namespace {

constexpr uint32_t kClause45Read = 3;

// The number of MDIO commands of one operation since the trace was cleared.
unsigned MdioCommands(const Board& board, unsigned operation) {
    // The operation code sits in bits 28 and up of the command word, so a write of 0x30000000 to
    // the command register counts as operation 3. Writes to other registers are passed over.
    unsigned count = 0;
    for (const auto& [reg, value] : board.indexed_writes) {
        if (reg == QUIB_MDIO_COMMAND && (value >> 28) == operation) ++count;
    }
    return count;
}

TEST_F(QueuePairTest, ATypeAboveTenIsStoredAsTenWithTheTenGigabitFlag) {
    OpenOne("words=37:0x0C0C", kOpenPhy);  // S2 + 12
    EXPECT_EQ(Block()->PhyType, 10u);
    EXPECT_EQ(Block()->TenGigabitPhy, 1u);
    EXPECT_EQ(Block()->Clause22Phy, 0u);
}

TEST_F(QueuePairTest, TypeFiveUsesClauseTwentyTwoForEveryAccess) {
    OpenOne("phy-type=5", kOpenPhy);
    Board& board = TheBoard();
    // Opening may already have run clause-22 cycles, so only the difference from this reading is
    // tested.
    const unsigned before = board.clause22_cycles;
    uint16_t value = 0;
    ASSERT_EQ(VekReadPhyRegister16Ex(handle_, 3, 2, &value), VEK_SUCCESS);
    EXPECT_EQ(value, board.phy(0).id >> 16);
    // The write names device 7, yet the read below, which names no device, gets the value back: a
    // clause-22 frame carries no device number, so register 4 is the same register either way.
    ASSERT_EQ(VekWritePhyRegister16Ex(handle_, 7, 4, 0x01E1), VEK_SUCCESS);
    ASSERT_EQ(VekReadPhyRegister16(handle_, 4, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x01E1u);  // the register number travels with the write
    EXPECT_EQ(board.clause22_cycles - before, 3u);
    // The trace is not cleared in this test, so the zero covers all that it holds and not just the
    // three accesses above.
    EXPECT_EQ(MdioCommands(board, kClause45Read), 0u);
}

TEST_F(QueuePairTest, APortRelativeAccessOnPortOneReachesTheNextAddress) {
    OpenOne("words=81:0x0000", kOpenAll, 1);  // both PHY address bytes 0
    // An ASSERT that fails inside OpenOne ends only that helper, so the test has to stop itself
    // here.
    if (HasFatalFailure()) return;
    EXPECT_EQ(VekGetPhyAddress(handle_), 0u);
    // Adding 32 to the device number makes the access port-relative: base address 0 plus port 1
    // reaches PHY 1, device 3. The simulated PHY keys its registers by device << 16 | register,
    // here 0x30026.
    ASSERT_EQ(VekWritePhyRegister16Ex(handle_, 32 + 3, 0x0026, 0x0E00), VEK_SUCCESS);
    EXPECT_EQ(TheBoard().phy(1).registers[3u << 16 | 0x0026], 0x0E00u);
    EXPECT_EQ(TheBoard().phy(0).registers.count(3u << 16 | 0x0026), 0u);
}

TEST_F(QueuePairTest, TheIdOfATypeNinePhyIsReadOnceAndATypeTwoPhyHasNone) {
    OpenOne("phy-type=9", kOpenPhy);
    Board& board = TheBoard();
    board.indexed_writes.clear();
    uint32_t id = 0;
    ASSERT_EQ(VekGetPhyId(handle_, &id), VEK_SUCCESS);
    // The low four bits of the identifier are the revision, which the block keeps apart, so the
    // returned id has them cleared. The two reads fetch the 16-bit halves, and the second call
    // must add none.
    EXPECT_EQ(id, board.phy(0).id & 0xFFFFFFF0u);
    EXPECT_EQ(Block()->PhyRevision, board.phy(0).id & 0xFu);
    EXPECT_EQ(MdioCommands(board, kClause45Read), 2u);
    ASSERT_EQ(VekGetPhyId(handle_, &id), VEK_SUCCESS);
    EXPECT_EQ(MdioCommands(board, kClause45Read), 2u);
    VekReleaseAdapter(handle_);
    handle_ = nullptr;
    VekExitOs();
    OpenOne("phy-type=2", kOpenPhy);
    ASSERT_EQ(VekGetPhyId(handle_, &id), VEK_SUCCESS);
    EXPECT_EQ(id, 0u);
}

struct ResetCase {
    const char* settings;
    // Applied once the adapter is open, so that the fault meets the reset and not the opening.
    void (*fault)(sim::queuepair::Faults&);
    VEK_STATUS expected;
};

TEST_F(QueuePairTest, ResetPhyStartsTheFirmwareOrFailsWithoutIt) {
    const ResetCase cases[] = {
        {"phy-type=4", [](sim::queuepair::Faults&) {}, VEK_SUCCESS},
        {"phy-type=9", [](sim::queuepair::Faults&) {}, VEK_SUCCESS},
        {"phy-type=4", [](sim::queuepair::Faults& f) { f.no_heartbeat = true; }, VEK_QUIB_ADAPTER_INITIALIZATION_FAILED},
        {"phy-type=8", [](sim::queuepair::Faults& f) { f.firmware_state_low = true; },
         VEK_QUIB_ADAPTER_INITIALIZATION_FAILED},
        {"phy-type=2", [](sim::queuepair::Faults&) {}, VEK_SUCCESS},
        {"phy-type=2", [](sim::queuepair::Faults& f) { f.reset_never_clears = true; }, VEK_TIMEOUT},
    };
    for (const ResetCase& c : cases) {
        OpenOne(c.settings, kOpenPhy);
        c.fault(TheBoard().faults);
        EXPECT_EQ(_VekQuibResetPhy(handle_), c.expected) << c.settings;
        VekReleaseAdapter(handle_);
        handle_ = nullptr;
        VekExitOs();
        machine_.reset();
    }
}

TEST_F(QueuePairTest, AFirmwarePhyGetsItsFinalSettingsAfterTheStart) {
    OpenOne("phy-type=3", kOpenPhy);
    ASSERT_EQ(_VekQuibResetPhy(handle_), VEK_SUCCESS);
    Phy& phy = TheBoard().phy(0);
    EXPECT_TRUE(phy.firmware_started);
    EXPECT_EQ(phy.registers[1u << 16 | 0xC314], 0x63u);
    EXPECT_EQ(phy.registers[1u << 16 | 0xC302], 0x04u);  // not a wide type
}

TEST_F(QueuePairTest, AClauseFortyFiveCycleThatNeverEndsTimesOut) {
    OpenOne("phy-type=4", kOpenPhy);
    TheBoard().faults.clause45_never_done = true;
    uint16_t value = 0;
    EXPECT_EQ(VekReadPhyRegister16Ex(handle_, 1, 2, &value), VEK_TIMEOUT);
    EXPECT_EQ(VekWritePhyRegister16Ex(handle_, 1, 2, 0), VEK_TIMEOUT);
}

}  // namespace
}  // namespace queuepair_test
