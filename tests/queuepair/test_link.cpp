// Link, loopback and statistics: the link state through the 10-gigabit
// PHY's registers or the lane status, the link-change test per adapter, the
// loopback modes of ResetLink (the type-9 PHY's reset once), and the port
// counters of the frames moved.
#include <cstring>

#include "queuepair_fixture.h"

namespace queuepair_test {
namespace {

// Keys of the simulated PHY's register map: a device number in the upper 16 bits and the register
// address in the lower, so 7 and 0x0030 make 0x70030.
constexpr uint32_t kPhySpeed = 7u << 16 | 0x0030;
constexpr uint32_t kPhyLoopback = 4u << 16 | 0xC000;

class QueuePairLinkTest : public QueuePairTest {
protected:
    // Fills the structure with 0xA5 first, so a field the call leaves alone reads back as
    // 0xA5A5A5A5 and can be told from one set to 0. Size has to be set after the fill, which would
    // otherwise overwrite it.
    VEK_STATUS State(VEK_LINK_STATE* state) {
        std::memset(state, 0xA5, sizeof(*state));
        state->Size = sizeof(*state);
        return VekGetLinkState(handle_, state);
    }
    // Starts from the adapter's stored settings and changes the loopback mode alone. The settings
    // are the caller's, so a test can see what VekResetLink wrote back into them.
    VEK_STATUS ResetLinkWithLoopback(uint32_t mode, VEK_LINK_SETTINGS* settings) {
        *settings = handle_->LinkSettings;
        settings->LoopbackMode = mode;
        return VekResetLink(handle_, settings, nullptr);
    }
    // Counts the commands with this opcode that the port's queues have recorded so far. The count
    // is a running total: a test compares it before and after a step.
    size_t Opcodes(uint32_t opcode, unsigned port = 0) {
        size_t count = 0;
        for (const auto& command : TheBoard().queues(port).commands) count += command.opcode == opcode ? 1 : 0;
        return count;
    }
};

TEST_F(QueuePairLinkTest, TheTenGigabitPhyGivesTheSpeedAndTheLink) {
    OpenOne("", kOpenAll);
    if (HasFatalFailure()) return;
    TheBoard().phy(0).firmware_started = true;  // as after a PHY reset
    // Two register values give the same speed, 0x80, and 0x05 gives speed 0 while the link still
    // counts as established: the link does not depend on a known speed.
    const struct {
        uint16_t speed;
        uint32_t expected;
    } cases[] = {{0x19, 0x80}, {0x09, 0x80}, {0x03, 0x20}, {0x05, 0}};
    VEK_LINK_STATE state;
    for (const auto& c : cases) {
        TheBoard().phy(0).registers[kPhySpeed] = c.speed;
        ASSERT_EQ(State(&state), VEK_SUCCESS) << c.speed;
        EXPECT_EQ(state.LinkSpeedDuplex, c.expected) << c.speed;
        EXPECT_EQ(state.LinkEstablished, 1) << c.speed;
        EXPECT_EQ(state.MediaPresent, 1) << c.speed;
        EXPECT_EQ(state.MediaType, 1u) << c.speed;
        EXPECT_EQ(state.LoopbackMode, 0u) << c.speed;
        EXPECT_EQ(state.LinkFlowControl, 0xA5A5A5A5u) << c.speed;  // not written
    }
    // With the link down the call fails and leaves the speed unwritten, yet the loopback mode is
    // still filled in.
    TheBoard().link_up[0] = false;
    EXPECT_EQ(State(&state), VEK_QUIB_NO_LINK);
    EXPECT_EQ(state.LinkSpeedDuplex, 0xA5A5A5A5u);
    EXPECT_EQ(state.LoopbackMode, 0u);
}

TEST_F(QueuePairLinkTest, PortOneOfATypeOneBoardReadsItsOwnLaneStatus) {
    OpenOne("phy-type=1", kOpenAll, 1);
    if (HasFatalFailure()) return;
    Board& board = TheBoard();
    // Drops the accesses made while opening, so the list compared below holds those of one State
    // call, in order.
    board.window_accesses.clear();
    VEK_LINK_STATE state;
    ASSERT_EQ(State(&state), VEK_SUCCESS);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x80u);
    EXPECT_EQ(state.MediaType, 3u);
    const std::vector<std::pair<unsigned, uint32_t>> lanes = {{1, 0x2A0C}, {1, 0x2A00}};
    EXPECT_EQ(board.window_accesses, lanes);
    board.link_up[0] = false;  // the other port's lanes do not count
    EXPECT_EQ(State(&state), VEK_SUCCESS);
    board.link_up[1] = false;
    EXPECT_EQ(State(&state), VEK_QUIB_NO_LINK);

    // Mode 4 is type 1's own loopback.
    VEK_LINK_SETTINGS settings;
    // Type 1 accepts the mode, so the caller's settings keep the 4; on a type 2 PHY the same call
    // hands back 0.
    EXPECT_EQ(ResetLinkWithLoopback(4, &settings), VEK_SUCCESS);
    EXPECT_EQ(settings.LoopbackMode, 4u);
    (void)State(&state);
    EXPECT_EQ(state.LoopbackMode, 4u);
}

TEST_F(QueuePairLinkTest, ModeFourOnAnotherPhyIsRefusedButKeptInTheStoredSettings) {
    OpenOne("phy-type=2", kOpenAll);
    if (HasFatalFailure()) return;
    VekSetDebugPrintMask(0x1000);
    // Starts at 1 so that the 0 expected below must have been written by the call.
    uint32_t capabilities = 1;
    ASSERT_EQ(VekGetLinkCapabilities(handle_, &capabilities), VEK_SUCCESS);
    EXPECT_EQ(capabilities, 0u);
    EXPECT_EQ(handle_->LinkSettings.AutoNegEnabled, 1);
    EXPECT_EQ(handle_->LinkSettings.ForcedSpeedDuplex, 0xFFFFu);
    VEK_LINK_SETTINGS settings;
    // The refusal is no error: the call succeeds, sets the caller's mode to 0 and leaves the
    // block's mode at 0, while the handle's stored settings keep the requested 4.
    EXPECT_EQ(ResetLinkWithLoopback(4, &settings), VEK_SUCCESS);
    EXPECT_EQ(settings.LoopbackMode, 0u);
    EXPECT_EQ(handle_->LinkSettings.LoopbackMode, 4u);
    EXPECT_EQ(Block()->LoopbackMode, 0u);
    EXPECT_TRUE(Logged("Invalid Loopback Mode 4 specified - not setting loopback.\n"));
    // Without loopback, a speed the PHY cannot run is a bad parameter.
    settings = handle_->LinkSettings;
    // The stored settings copied above still hold mode 4, so it has to be cleared here for the
    // call to reach the speed check. The capabilities read as 0 earlier, so 0x80 is not among
    // them.
    settings.LoopbackMode = 0;
    settings.AutoNegAdvertisedSpeedDuplex = 0x80;
    EXPECT_EQ(VekResetLink(handle_, &settings, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_TRUE(Logged("Autoneg link reset\n"));
}

TEST_F(QueuePairLinkTest, PhyLoopbackOnTypeNineResetsTheAdapterOnlyTheFirstTime) {
    OpenOne("phy-type=9", kOpenHardware);
    if (HasFatalFailure()) return;
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    Phy& phy = TheBoard().phy(0);
    VEK_LINK_SETTINGS settings;
    // The first switch to PHY loopback runs the adapter's reset, which also leaves the loopback
    // value in register 0x0026. The second call finds the mode already in force and sends no
    // further tear-down, so the count of opcode 2 stays at 1 across both.
    ASSERT_EQ(ResetLinkWithLoopback(2, &settings), VEK_SUCCESS);
    EXPECT_EQ(phy.registers[3u << 16 | 0x0026], 0x0E03u);  // the reset script's loopback line
    EXPECT_EQ(phy.registers[kPhyLoopback] & 0x4000u, 0x4000u);
    ASSERT_EQ(ResetLinkWithLoopback(2, &settings), VEK_SUCCESS);
    EXPECT_EQ(Opcodes(2), 1u);  // one tear-down, one reset
    VEK_LINK_STATE state;
    (void)State(&state);
    EXPECT_EQ(state.LoopbackMode, 2u);

    // Leaving loopback needs a reset of its own: the count goes to 2, register 0x0026 returns to
    // 0x0E00, and the queues must be running again afterwards.
    ASSERT_EQ(ResetLinkWithLoopback(0, &settings), VEK_SUCCESS);
    EXPECT_EQ(Opcodes(2), 2u);
    EXPECT_EQ(phy.registers[3u << 16 | 0x0026], 0x0E00u);
    EXPECT_EQ(phy.registers[kPhyLoopback] & 0x4000u, 0u);
    EXPECT_EQ(Block()->QueuesStarted, 1u);
}

// The last link state seen must be kept for each adapter. If the two shared it, the first
// adapter's calls would use up the change that the second has yet to report, and the drop on board
// 3 would disturb the answer for board 4.
TEST_F(QueuePairLinkTest, EachAdapterTellsItsOwnLinkChange) {
    Boot(QueuePairLines(3) + QueuePairLines(4) + QueuePairCables(3) + QueuePairCables(4));
    VEK_ADAPTER_HANDLE first = nullptr;
    VEK_ADAPTER_HANDLE second = nullptr;
    ASSERT_EQ(VekInitializeAdapter(Location(3), nullptr, &first, kOpenAll), VEK_SUCCESS);
    ASSERT_EQ(VekInitializeAdapter(Location(4), nullptr, &second, kOpenAll), VEK_SUCCESS);
    TheBoard(3).phy(0).firmware_started = true;  // as after a PHY reset
    TheBoard(4).phy(0).firmware_started = true;
    EXPECT_TRUE(VekHasLinkChanged(first));
    // Nothing has changed since the call above, which already took note of the link.
    EXPECT_FALSE(VekHasLinkChanged(first));
    EXPECT_TRUE(VekHasLinkChanged(second));  // its own first sight of the link
    TheBoard(3).link_up[0] = false;
    EXPECT_TRUE(VekHasLinkChanged(first));
    EXPECT_FALSE(VekHasLinkChanged(second));
    VekReleaseAdapter(first);
    VekReleaseAdapter(second);
}

TEST_F(QueuePairLinkTest, StatisticsCountTheFramesMoved) {
    OpenOne("", kOpenHardware);
    if (HasFatalFailure()) return;
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    VEK_LINK_SETTINGS settings;
    // PHY loopback brings each sent frame back to the same port, so one send moves both the
    // receive and the transmit counters.
    ASSERT_EQ(ResetLinkWithLoopback(2, &settings), VEK_SUCCESS);
    std::vector<uint8_t> frame = testing_support::TestFrame(100, 0x61);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 100, 500, nullptr), VEK_SUCCESS);
    }
    EXPECT_EQ(TheBoard().queues(0).wire().counters.delivered, 3u);

    // Twenty counters are 160 bytes, one counter more than the 152 bytes (19 * 8) the call fills.
    // The last one keeps its fill pattern as a guard.
    uint64_t counters[20];
    std::memset(counters, 0x5A, sizeof(counters));
    TheBoard().window_accesses.clear();
    // One byte too few is refused before a register is read. That order matters because reading
    // clears the registers: a late refusal would lose the counts.
    EXPECT_EQ(VekGetAdapterStatistics(handle_, counters, 151), VEK_NOT_ENOUGH_SPACE);
    EXPECT_TRUE(TheBoard().window_accesses.empty());
    ASSERT_EQ(VekGetAdapterStatistics(handle_, counters, 152), VEK_SUCCESS);
    EXPECT_EQ(counters[2], 3u);    // received frames
    EXPECT_EQ(counters[5], 300u);  // received bytes
    EXPECT_EQ(counters[11], 3u);   // every receive register
    EXPECT_EQ(counters[12], 3u);   // every transmit register
    EXPECT_EQ(counters[13], 300u); // transmitted bytes
    EXPECT_EQ(counters[14], 3u);   // transmitted frames
    EXPECT_EQ(counters[0], 0u);
    EXPECT_EQ(counters[19], 0x5A5A5A5A5A5A5A5Aull);  // nothing past the 152 bytes
    // The registers cleared when read; the block keeps the sums.
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 100, 500, nullptr), VEK_SUCCESS);
    // The registers held only the fourth frame by now, so the 400 bytes are the 300 already summed
    // plus 100.
    ASSERT_EQ(VekGetAdapterStatistics(handle_, counters, 152), VEK_SUCCESS);
    EXPECT_EQ(counters[13], 400u);
    EXPECT_EQ(counters[14], 4u);
    // This frame is still in the registers, not yet summed, when the clear comes. Clearing the
    // sums alone would let it reappear as 1 frame and 100 bytes in the next read.
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 100, 500, nullptr), VEK_SUCCESS);
    ASSERT_EQ(VekClearAdapterStatistics(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekGetAdapterStatistics(handle_, counters, 152), VEK_SUCCESS);
    for (int i = 0; i < 19; ++i) EXPECT_EQ(counters[i], 0u) << i;
}

}  // namespace
}  // namespace queuepair_test
