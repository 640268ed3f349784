// The shared code on an open adapter: the statistics engine with its owner
// ids, queue shut-down, host state, bus information and the MSI-X count.
#include "switchhost_fixture.h"

namespace switchhost_test {
namespace {

// These tests call the shared code directly on the open adapter's hardware record and set up each
// situation by writing the simulated registers and configuration space. The statistics tests rely
// on order: a counter or queue record first needs a base, and only traffic after that base is
// counted. The remaining tests check how queue shut-down, the host state and the MAC type behave
// when the device or the record is not in its normal state.
TEST_F(SwitchHostTest, AFortyEightBitCounterThatWrapsStillGivesTheDistance) {
    BootAndOpen("");
    const struct {
        uint64_t first;
        // Both pairs are 0x20 apart: the first crosses the 32-bit boundary between the two halves,
        // and the second passes 2^48, giving 0x10 up to the wrap and 0x10 after it.
        uint64_t second;
    } cases[] = {{0xFFFFFFF0ull, 0x100000010ull}, {0xFFFFFFFFFFF0ull, 0x10ull}};
    for (const auto& c : cases) {
        drell_hw_stat stat = {};
        Device().SetCounter48(0x800A, c.first);
        // The first reading becomes the base; without it the next one would be measured from zero.
        drell_update_hw_base_48b(&stat, drell_read_hw_stats_48b(&Hw(), 0x800A, &stat));
        Device().SetCounter48(0x800A, c.second);
        EXPECT_EQ(drell_read_hw_stats_48b(&Hw(), 0x800A, &stat), 0x20u);
    }
}

// Works on queue 2 alone, whose registers are 0x80 above those of queue 0. The device's counters
// are running totals, so the fixture keeps the sums itself and writes them whole after each
// addition.
class QueueStatistics : public SwitchHostTest {
protected:
    void SetUp() override {
        BootAndOpen("");
        SetOwners(5, 0x20);
    }

    // The receive owner sits above the two lowest bits of its register, so 0x20 is written as
    // 0x80.
    void SetOwners(uint32_t tx, uint32_t rx) {
        Device().Poke(0x8007 + 64 * 2, tx);
        Device().Poke(0x4006 + 64 * 2, rx << 2);
    }

    // Traffic on queue 2 since the last call.
    void Traffic(uint32_t packets, uint64_t bytes) {
        // Receive gets the same totals as transmit, and drops are half the packets rounded down.
        tx_packets_ += packets;
        tx_bytes_ += bytes;
        Device().Poke(0x8009 + 64 * 2, tx_packets_);
        Device().SetCounter48(0x800A + 64 * 2, tx_bytes_);
        Device().Poke(0x400A + 64 * 2, tx_packets_);
        Device().SetCounter48(0x400C + 64 * 2, tx_bytes_);
        Device().Poke(0x400B + 64 * 2, tx_packets_ / 2);
    }

    // The record passed is the one for the first queue updated, here queue 2, with a count of one.
    void Update() { drell_update_hw_stats_q(&Hw(), &stats_.q[2], 2, 1); }

    drell_hw_stats stats_ = {};
    uint32_t tx_packets_ = 0;
    uint64_t tx_bytes_ = 0;
};

TEST_F(QueueStatistics, AfterUnbindingTheFirstUpdateOnlyRebases) {
    Traffic(10, 1000);
    Update();  // a new record: the owner is not known yet
    EXPECT_EQ(stats_.q[2].tx_packets.count, 0u);
    Traffic(4, 400);
    Update();
    EXPECT_EQ(stats_.q[2].tx_packets.count, 4u);
    EXPECT_EQ(stats_.q[2].tx_bytes.count, 400u);
    EXPECT_EQ(stats_.q[2].rx_packets.count, 4u);
    EXPECT_EQ(stats_.q[2].rx_bytes.count, 400u);
    // The drop register went from 10 / 2 = 5 to 14 / 2 = 7, and only the 2 since the base are
    // counted.
    EXPECT_EQ(stats_.q[2].rx_drops.count, 2u);

    // Unbinding forgets the owner but keeps the counts. The 6 packets that follow only move the
    // base, so the total stays at 4 until the next 2 make it 6.
    drell_unbind_hw_stats_q(&stats_.q[2], 2, 1);
    Traffic(6, 600);
    Update();
    EXPECT_EQ(stats_.q[2].tx_packets.count, 4u);
    Traffic(2, 200);
    Update();
    EXPECT_EQ(stats_.q[2].tx_packets.count, 6u);
    EXPECT_EQ(stats_.q[2].tx_bytes.count, 600u);
}

TEST_F(QueueStatistics, ANewOwnerIsRebasedWithoutCredit) {
    // This first update binds the record to owners 5 and 0x20, so the change below is a change of
    // owner and not a first sighting.
    Update();
    Traffic(3, 300);
    SetOwners(6, 0x21);
    Update();
    // The 3 packets cannot be assigned to either owner, so neither is credited; the next packet is
    // the first to count.
    EXPECT_EQ(stats_.q[2].tx_packets.count, 0u);
    EXPECT_EQ(stats_.q[2].rx_packets.count, 0u);
    Traffic(1, 100);
    Update();
    EXPECT_EQ(stats_.q[2].tx_packets.count, 1u);
    EXPECT_EQ(stats_.q[2].rx_bytes.count, 100u);
}

TEST_F(SwitchHostTest, StatisticsAreCopiedOutWholeAndCleared) {
    BootAndOpen("");
    Block().HwStats.q[0].tx_packets.count = 7;
    drell_hw_stats copy = {};
    // A buffer one byte short is refused, as a part of the record is never handed out.
    EXPECT_EQ(VekGetAdapterStatistics(handle_, &copy, sizeof(copy) - 1), VEK_NOT_ENOUGH_SPACE);
    ASSERT_EQ(VekGetAdapterStatistics(handle_, &copy, sizeof(copy)), VEK_SUCCESS);
    EXPECT_EQ(copy.q[0].tx_packets.count, 7u);
    ASSERT_EQ(VekClearAdapterStatistics(handle_), VEK_SUCCESS);
    EXPECT_EQ(Block().HwStats.q[0].tx_packets.count, 0u);
}

TEST_F(SwitchHostTest, QueueShutDownGivesUpOnAStuckQueueAfterItsBudget) {
    BootAndOpen("stuck-queue=1");
    for (uint32_t q = 0; q < 3; ++q) {
        Device().Poke(0x8006 + 64 * q, 0x4000);
        Device().Poke(0x4006 + 64 * q, 0x1);
    }
    // Set by hand so that the shut-down can be seen clearing it, even when it ends in an error.
    Hw().mac.tx_enabled = 1;
    const uint64_t start = (*machine_)->clock.Now();
    EXPECT_EQ(drell_disable_queues_generic(&Hw(), 3), DRELL_ERR_REQUESTS_PENDING);
    // At least one millisecond of simulated time, in nanoseconds, passes before the stuck queue is
    // given up.
    EXPECT_GE((*machine_)->clock.Now() - start, 1000u * 1000u);
    EXPECT_EQ(Hw().mac.tx_enabled, 0);
    // Queues 0 and 2 are off all the same: one stuck queue does not keep its neighbours from being
    // disabled.
    EXPECT_EQ(Device().Peek(0x8006), 0u);
    EXPECT_EQ(Device().Peek(0x8006 + 64 * 2), 0u);

    // A queue whose registers read all ones has gone: it counts as stopped.
    Device().Poke(0x8006 + 64, 0xFFFFFFFF);
    Device().Poke(0x4006 + 64, 0xFFFFFFFF);
    EXPECT_EQ(drell_disable_queues_generic(&Hw(), 3), DRELL_SUCCESS);
    EXPECT_EQ(drell_disable_queues_generic(&Hw(), 0), DRELL_SUCCESS);
}

TEST_F(SwitchHostTest, ThePfLooksAtItsHostStateOnlyWhenTheSwitchAllowsIt) {
    BootAndOpen("");
    bool ready = true;
    EXPECT_EQ(drell_get_host_state_pf(&Hw(), &ready), DRELL_SUCCESS);
    EXPECT_TRUE(ready);  // untouched
    // Only with this register set does the call look at queue 0, which is still enabled here, so
    // the state stays good.
    Device().Poke(0x20C4, 0x2000);
    Device().Poke(0x8006, 0x4000);
    EXPECT_EQ(drell_get_host_state_pf(&Hw(), &ready), DRELL_SUCCESS);
    EXPECT_TRUE(ready);
    // Queue 0 found off: the state is stale, and with the mailbox closed the
    // host interface must be reset.
    Device().Poke(0x8006, 0);
    EXPECT_EQ(drell_get_host_state_pf(&Hw(), &ready), DRELL_ERR_RESET_REQUESTED);
    // The flag started as true, so false here was written by the call.
    EXPECT_FALSE(ready);
    EXPECT_EQ(Hw().mac.host_state_stale, 1);
}

TEST_F(SwitchHostTest, MsixCountAndBusInformationComeFromConfigurationSpace) {
    BootAndOpen("link=5000x4 link-caps=8000x8");
    EXPECT_EQ(Hw().mac.msix_vector_count, 64u);
    // The current link and the device's capabilities are kept apart: 5000x4 in use against 8000x8
    // possible.
    EXPECT_EQ(Hw().bus.speed, 5000u);
    EXPECT_EQ(Hw().bus.width, 4u);
    EXPECT_EQ(Hw().bus_caps.speed, 8000u);
    EXPECT_EQ(Hw().bus_caps.width, 8u);
    EXPECT_EQ(Hw().bus_caps.payload, 3u);
    EXPECT_EQ(Hw().bus.payload, 2u);
    // The field holds the vector count minus one, so 63 means 64 and 255 means 256. 0x7FF would
    // mean 2048 and is cut to the limit of 256.
    for (const auto& [field, count] : {std::pair{0x7FFu, 256u}, std::pair{63u, 64u}, std::pair{255u, 256u}}) {
        // The 16-bit field is stored low byte first.
        Function().config[0xB2] = static_cast<uint8_t>(field);
        Function().config[0xB3] = static_cast<uint8_t>(field >> 8);
        EXPECT_EQ(drell_get_pcie_msix_count_generic(&Hw()), count) << field;
    }
}

TEST_F(SwitchHostTest, TheMacTypeNeedsTheVendorBeforeTheDevice) {
    drell_hw hw = {};
    // The device id alone does not decide: with a foreign vendor the type stays unknown.
    hw.vendor_id = 0x1234;
    hw.device_id = 0x15A4;
    EXPECT_EQ(drell_set_mac_type(&hw), DRELL_ERR_DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(hw.mac.type, DRELL_MAC_UNKNOWN);
    hw.vendor_id = 0x8086;
    hw.device_id = 0x15D5;
    EXPECT_EQ(drell_set_mac_type(&hw), DRELL_SUCCESS);
    EXPECT_EQ(hw.mac.type, DRELL_MAC_PF);
    // A record whose tables were never filled answers as empty slots.
    EXPECT_EQ(drell_reset_hw(&hw), DRELL_NOT_IMPLEMENTED);
    // An empty slot has no single default: the reset reports not implemented, while this question
    // is answered with yes.
    EXPECT_TRUE(drell_is_slot_appropriate(&hw));
}

}  // namespace
}  // namespace switchhost_test
