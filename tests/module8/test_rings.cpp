// The admin queue assembled from its ring routines one by one (after the
// opening's queue was shut): the firmware finds commands only where the
// registers say, and what the routines give back goes again.
#include <cstring>

#include "module8_fixture.h"
#include "sim_physical.h"

namespace module8_test {
namespace {

class Module8RingTest : public Module8Test {
protected:
    size_t LiveDma() { return machine().physical->Buffers().size(); }

    // The queue down, then sized by hand with counts and buffer sizes that
    // differ from the opening's presets (32, 32, 4096, 4096).
    void ReopenByParts() {
        OpenOne();
        if (HasFatalFailure()) return;
        ASSERT_EQ(solk_shutdown_adminq(Hw(), SOLK_CTL_Q_ADMIN), MERX_SUCCESS);
        cq_ = &Hw()->adminq;
        cq_->num_sq_entries = 6;
        cq_->num_rq_entries = 5;
        cq_->sq_buf_size = 768;
        cq_->rq_buf_size = 640;
        live_ = LiveDma();
        ASSERT_EQ(solk_alloc_sq_desc_ring(Hw(), cq_), MERX_SUCCESS);
        ASSERT_EQ(solk_alloc_sq_bufs(Hw(), cq_), MERX_SUCCESS);
        ASSERT_EQ(solk_alloc_rq_desc_ring(Hw(), cq_), MERX_SUCCESS);
        ASSERT_EQ(solk_alloc_rq_bufs(Hw(), cq_), MERX_SUCCESS);
        Device().events.clear();
        ASSERT_EQ(solk_write_sq_regs(Hw(), cq_), MERX_SUCCESS);
        ASSERT_EQ(solk_write_rq_regs(Hw(), cq_), MERX_SUCCESS);
        // What the bring-up does besides: counts set, both rings at entry 0.
        cq_->sq.next_to_use = cq_->sq.next_to_clean = 0;
        cq_->rq.next_to_use = cq_->rq.next_to_clean = 0;
        cq_->sq.count = cq_->num_sq_entries;
        cq_->rq.count = cq_->num_rq_entries;
    }

    solk_ctl_q_info* cq_ = nullptr;
    size_t live_ = 0;
};

TEST_F(Module8RingTest, RoutinesBuildAQueueTheFirmwareAnswersOn) {
    ReopenByParts();
    // One descriptor ring of 32-byte entries and one buffer per entry, each ring.
    EXPECT_EQ(LiveDma(), live_ + 2 + 6 + 5);
    EXPECT_EQ(cq_->sq.desc_buf.size, 6u * 32u);
    EXPECT_EQ(cq_->rq.desc_buf.size, 5u * 32u);
    EXPECT_EQ(cq_->sq.r_bi[5].size, 768u);
    EXPECT_EQ(cq_->rq.r_bi[4].size, 640u);
    // Send then receive registers: head, tail, length with the enable bit,
    // base low, base high; the receive tail then offers all but one entry.
    EXPECT_EQ(Writes(0x106000), (std::vector<uint32_t>{0}));
    EXPECT_EQ(Writes(0x14E000), (std::vector<uint32_t>{0}));
    EXPECT_EQ(Writes(0x15E000), (std::vector<uint32_t>{0x80000006u}));
    EXPECT_EQ(Writes(0x146000), (std::vector<uint32_t>{static_cast<uint32_t>(cq_->sq.desc_buf.pa)}));
    EXPECT_EQ(Writes(0x156000), (std::vector<uint32_t>{static_cast<uint32_t>(cq_->sq.desc_buf.pa >> 32)}));
    EXPECT_EQ(Writes(0x86000), (std::vector<uint32_t>{0}));
    EXPECT_EQ(Writes(0xC6000), (std::vector<uint32_t>{0, 4}));
    EXPECT_EQ(Writes(0x9E000), (std::vector<uint32_t>{0x80000005u}));
    EXPECT_EQ(Writes(0x8E000), (std::vector<uint32_t>{static_cast<uint32_t>(cq_->rq.desc_buf.pa)}));

    // The driver version: four version bytes in parameter 0, the text up to
    // its first 0 in the buffer; flags 0x0400 from the command, 0x1000 from
    // the send for the attached text.
    const uint8_t record[] = {0x3C, 0x5A, 0x71, 0x9E, 'o', 's', 't', 'r', 'e', 'l', 0, 'x'};
    ASSERT_EQ(solk_aq_driver_version(Hw(), record), MERX_SUCCESS) << Log();
    ASSERT_TRUE(Device().driver_version.has_value());
    EXPECT_EQ(Device().driver_version->version, (std::array<uint8_t, 4>{0x3C, 0x5A, 0x71, 0x9E}));
    EXPECT_EQ(Device().driver_version->name, "ostrel");
    ASSERT_EQ(Commands(0x0002).size(), 1u);
    EXPECT_EQ(Commands(0x0002)[0].flags, 0x3400);
    EXPECT_EQ(Commands(0x0002)[0].datalen, 6);

    // The firmware moved the head to the next free entry: done; any other
    // next-to-use is not.
    EXPECT_EQ(cq_->sq.next_to_use, 1);
    EXPECT_TRUE(solk_sq_is_done(Hw(), cq_));
    cq_->sq.next_to_use = 2;
    EXPECT_FALSE(solk_sq_is_done(Hw(), cq_));
    cq_->sq.next_to_use = 1;

    // Reclaiming walks up to the head, clearing the written-back entry, and
    // counts the free entries: all but the one kept empty.
    const auto* ring = static_cast<const uint8_t*>(cq_->sq.desc_buf.va);
    ASSERT_EQ(cq_->sq.next_to_clean, 0);
    EXPECT_NE(ring[2], 0);  // the command's opcode, still in entry 0
    EXPECT_EQ(solk_reclaim_sq(Hw(), cq_), 5);
    EXPECT_EQ(cq_->sq.next_to_clean, 1);
    const uint8_t zeros[32] = {};
    EXPECT_EQ(std::memcmp(ring, zeros, sizeof(zeros)), 0);

    // A record with no text sends no buffer, and the firmware refuses a
    // version without a name; no record is a bad argument.
    const uint8_t nameless[] = {1, 2, 3, 4, 0};
    EXPECT_EQ(solk_aq_driver_version(Hw(), nameless), MERX_ERR_AQ_ERROR);
    EXPECT_EQ(Commands(0x0002).back().flags, 0x2400);
    EXPECT_EQ(Commands(0x0002).back().datalen, 0);
    EXPECT_EQ(solk_aq_driver_version(Hw(), nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(Commands(0x0002).size(), 2u);

    // Everything the routines took goes back.
    cq_->sq.count = 0;
    cq_->rq.count = 0;
    solk_free_sq_bufs(Hw(), cq_);
    solk_free_rq_bufs(Hw(), cq_);
    solk_free_sq_ring(Hw(), cq_);
    solk_free_rq_ring(Hw(), cq_);
    EXPECT_EQ(LiveDma(), live_);
    EXPECT_EQ(cq_->sq.r_bi, nullptr);
    EXPECT_EQ(cq_->sq.cmd_buf, nullptr);
    EXPECT_EQ(cq_->rq.desc_buf.va, nullptr);
}

}  // namespace
}  // namespace module8_test
