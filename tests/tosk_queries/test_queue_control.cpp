// The PF's queue control: pre-disable, the start, the quiesce and the
// filter that drops transmitted flow-control frames.
#include "queries_fixture.h"

namespace tosk_queries_test {
namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t kInterruptCounts = 0xBE494;
constexpr uint32_t kPfQueues = 0x1C0400;
constexpr uint32_t kPfVfs = 0x1C0500;
constexpr uint32_t kStart = 0x12A500;

class QueueControl : public QueriesTest {};

TEST_F(QueueControl, PreDisableKeepsTheUpperBitsOfItsRegister) {
    hw()->func_caps.base_queue = 130;
    struct Case {
        uint16_t queue;
        bool release;
        uint32_t offset, value;
    };
    // Queue 5 is absolute queue 135: register 1, queue 7 in it.
    const Case cases[] = {{5, false, 0xE6504, 0x12345807u | 0x40000000u},
                          {5, true, 0xE6504, 0x12345807u | 0x80000000u},
                          {0x7E, false, 0xE6508, 0x12345800u | 0x40000000u}};
    for (const Case& c : cases) {
        device_->Write(c.offset, 0x12345FFFu);
        tosk_set_queue_predisable(hw(), c.queue, c.release);
        EXPECT_EQ(device_->Read(c.offset), c.value) << c.queue << c.release;
    }
}

TEST_F(QueueControl, PrepareStart) {
    // A running admin queue: the command, then 1 in the start register.
    device_->Write(kStart, 0x80000000u);
    tosk_prepare_start(hw());
    ASSERT_EQ(device_->prepare_starts, 1u);
    EXPECT_EQ(Last(Pf()).desc.opcode, 0x0110);
    EXPECT_EQ(device_->Read(kStart), 1u);
    // A firmware that refuses the command: the start register is written all the same.
    AddFault(Answer(0x0110, 5));
    device_->Write(kStart, 0);
    tosk_prepare_start(hw());
    EXPECT_EQ(device_->Read(kStart), 1u);
    // An FPGA only sets bit 0.
    hw()->is_fpga = 1;
    const size_t sent = Pf().received.size();
    device_->Write(kStart, 0x80000000u);
    tosk_prepare_start(hw());
    EXPECT_EQ(device_->Read(kStart), 0x80000001u);
    // Without a running admin queue nothing happens.
    hw()->is_fpga = 0;
    tosk_asq_stop(hw());
    device_->Write(kStart, 0x80000000u);
    const size_t writes = device_->writes.size();
    tosk_prepare_start(hw());
    EXPECT_EQ(Pf().received.size(), sent);
    EXPECT_EQ(device_->writes.size(), writes);
}

TEST_F(QueueControl, QuiesceWithOnePfVectorAndNoVfVectorsWritesNoPerVectorRegister) {
    device_->Write(kInterruptCounts, 1u << 2 | 0u << 13);
    device_->Write(kPfQueues, 0x80000000u | 131u << 16 | 130u);  // queues 130-131
    device_->Write(kPfVfs, 0);
    device_->Write(0xE6504, 0x00000800u);
    const size_t from = device_->writes.size();
    const uint64_t start = Now();
    tosk_quiesce_pf(hw());
    const Writes expected = {
        {0x38800, 0},           {0x38500, 0x7FF},
        {0xE6504, 0x40000802u}, {0xE6504, 0x40000803u},  // bits 11-31 kept, bit 30 with the last queue
        {0x3C000, 0},           {0x100000, 0},
        {0x3A000, 0},           {0x120000, 0},
        {0x3C004, 0},           {0x100004, 0},
        {0x3A004, 0},           {0x120004, 0},
    };
    EXPECT_EQ(WritesSince(from), expected);
    EXPECT_GE(Now() - start, 450'000u);
}

TEST_F(QueueControl, QuiesceWithVectorsAndVfs) {
    device_->Write(kInterruptCounts, 4u << 2 | 3u << 13);
    device_->Write(kPfQueues, 0);                               // no queues
    device_->Write(kPfVfs, 0x80000000u | 5u << 8 | 4u);          // VFs 4-5
    const size_t from = device_->writes.size();
    const uint64_t start = Now();
    tosk_quiesce_pf(hw());
    const Writes expected = {
        {0x38800, 0},      {0x34800, 0x18},   {0x34804, 0x18},   {0x38500, 0x7FF},  {0x35000, 0x7FF},
        {0x35004, 0x7FF},  {0x2A810, 0x7FF},  {0x2A814, 0x7FF},  {0x25000, 0x7FF},
    };
    EXPECT_EQ(WritesSince(from), expected);
    EXPECT_GE(Now() - start, 450'000u);
    // VFs without the valid bit are left alone.
    device_->Write(kPfVfs, 5u << 8 | 4u);
    const size_t again = device_->writes.size();
    tosk_quiesce_pf(hw());
    EXPECT_FALSE(WroteInto(again, 0x2A800, 0x400));
}

TEST_F(QueueControl, FilterDroppingTransmittedPauseFrames) {
    tosk_add_filter_to_drop_tx_flow_control_frames(hw(), 512);
    ASSERT_EQ(device_->ethertype_filters.size(), 1u);
    const auto& filter = device_->ethertype_filters[0];
    EXPECT_EQ(filter.mac, (std::array<uint8_t, 6>{}));
    EXPECT_EQ(filter.ethertype, 0x8808);
    EXPECT_EQ(filter.flags, 0x000B);
    EXPECT_EQ(filter.seid, 512);
    EXPECT_EQ(filter.queue, 0);
    EXPECT_FALSE(Logged("Ethtype Filter Add failed"));
    // A VSI the switch does not hold: the failure is logged.
    tosk_add_filter_to_drop_tx_flow_control_frames(hw(), 600);
    EXPECT_EQ(device_->ethertype_filters.size(), 1u);
    EXPECT_TRUE(Logged("tosk_add_filter_to_drop_tx_flow_control_frames: Ethtype Filter Add failed: Error pruning Tx "
                       "flow control frames\n"));
}

}  // namespace
}  // namespace tosk_queries_test
