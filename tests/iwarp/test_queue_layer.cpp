// The queue-pair and completion-queue layer on DMA rings of an opened
// adapter: ring sizes, where WQEs land with their padding and polarity, the
// bytes of every WQE kind, the doorbells the model sees, and completions.
#include <cstring>
#include <string>
#include <vector>

#include "iwarp_fixture.h"

namespace iwarp_queue_cases {

using iwarp_test::IwarpTest;
using iwarp_test::kIwarpBar0;

// Bit 63 of the last qword marks both WQEs and completions as new. It reads as 1 here because the
// send queue and the completion queue both start with polarity 1.
constexpr uint64_t kValid = uint64_t(1) << 63;
// The value a send doorbell store is expected to carry, and the id that the hand-written
// completions name.
constexpr uint32_t kQpId = 0x2A5B;

uint64_t Op(uint64_t opcode) { return opcode << 32; }

// Tests call MakeQp and MakeCq to build their rings and then write completions by hand with Cqe.
// The doorbell pointers are handed over during those calls, so a test that wants one must map it
// first. Tests that leave qp_doorbell_ null ask for no doorbell on the posts they expect to
// succeed.
class IwarpQueues : public IwarpTest {
protected:
    void TearDown() override {
        // The doorbell pages are unmapped before the base class tears down what they were mapped
        // through.
        for (auto& [address, size] : mappings_) (void)VekUnmapAddress(address, kIwarpBar0 + size.first, size.second);
        mappings_.clear();
        IwarpTest::TearDown();
    }

    // A doorbell page of BAR0 mapped as the engine's users map it.
    volatile uint32_t* MapDoorbell(uint64_t offset) {
        void* address = nullptr;
        uint32_t size = 0x1000;
        // Mapping works on whole pages, so the offset is rounded down and the remainder added to
        // the returned address: 0x4C4200 maps page 0x4C4000 and adds 0x200.
        const uint64_t page = offset & ~uint64_t(0xFFF);
        // An ASSERT macro cannot be used here, since it returns without a value and this function
        // returns a pointer.
        EXPECT_EQ(VekMmapAddress(&address, kIwarpBar0 + page, &size), VEK_SUCCESS);
        mappings_.push_back({address, {page, size}});
        return reinterpret_cast<volatile uint32_t*>(static_cast<uint8_t*>(address) + (offset - page));
    }

    int32_t MakeQp(uint32_t sq_size = 32, uint8_t sq_frags = 4, uint32_t rq_size = 8, uint8_t rq_frags = 4) {
        // Rings past 64 KB are never written by these tests.
        sq_ = &Dma(sq_size * 128 < 0x10000 ? sq_size * 128 : 0x10000);
        rq_ = &Dma(rq_size * 128 < 0x10000 ? rq_size * 128 : 0x10000);
        shadow_ = &Dma(64);
        // Send ids are kept per 32-byte slot, and a WQE takes up to four slots, hence four entries
        // for each unit of sq_size. Receive ids are kept per WQE, so one each is enough.
        sq_ids_.assign(sq_size * 4, 0);
        rq_ids_.assign(rq_size, 0);
        toskiw_qp_uk_init_info info{};
        info.sq = static_cast<uint64_t*>(sq_->va);
        info.rq = static_cast<uint64_t*>(rq_->va);
        info.shadow_area = static_cast<uint64_t*>(shadow_->va);
        info.sq_wrtrk_array = sq_ids_.data();
        info.rq_wrid_array = rq_ids_.data();
        info.wqe_alloc_reg = qp_doorbell_;
        info.qp_id = kQpId;
        info.sq_size = sq_size;
        info.rq_size = rq_size;
        info.max_sq_frag_cnt = sq_frags;
        info.max_rq_frag_cnt = rq_frags;
        // The result is returned unasserted because some tests expect a refusal. A handle is kept
        // just for a queue pair that was really set up.
        const int32_t result = toskiw_qp_uk_init(&qp_, &info);
        if (result == TOSKIW_OK) Keep(qp_.handle);
        return result;
    }

    void MakeCq(uint32_t size = 8) {
        cq_ring_ = &Dma(size * 32);
        // Fresh DMA memory holds the 0xA5 pattern, whose top bit is 1, so each unwritten entry
        // would pass for a valid completion. The shadow area keeps the pattern so that tests can
        // tell whether it was written.
        for (uint32_t i = 0; i < size * 32; i += 8) SetQ(*cq_ring_, i, 0);
        cq_shadow_ = &Dma(64);
        toskiw_cq_uk_init_info info{};
        info.cq_base = static_cast<uint64_t*>(cq_ring_->va);
        info.shadow_area = static_cast<uint64_t*>(cq_shadow_->va);
        info.cq_size = size;
        info.cq_id = 0x3C;
        info.cqe_alloc_reg = cq_doorbell_;
        ASSERT_EQ(toskiw_cq_uk_init(&cq_, &info), TOSKIW_OK);
    }

    // The tests put the byte count in the low half of q0, the queue pair's handle or a WQE address
    // in q1, the queue pair's id or a stag in q2, and the index, flags and valid bit in q3.
    void Cqe(uint32_t index, uint64_t q0, uint64_t q1, uint64_t q2, uint64_t q3) {
        SetQ(*cq_ring_, index * 32, q0);
        SetQ(*cq_ring_, index * 32 + 8, q1);
        SetQ(*cq_ring_, index * 32 + 16, q2);
        SetQ(*cq_ring_, index * 32 + 24, q3);
    }

    // Takes a slot and a qword within it, while RqQ below takes a byte offset, because the size of
    // a receive WQE depends on the fragment limit.
    uint64_t SqQ(uint32_t slot, uint32_t qword) { return Q(*sq_, slot * 32 + qword * 8); }
    uint64_t RqQ(uint32_t byte) { return Q(*rq_, byte); }

    // Stores the list's pointer and not its entries, so the list must live until the request has
    // been posted.
    toskiw_post_sq_info Send(uint64_t wr_id, toskiw_sge* list, uint8_t count) {
        toskiw_post_sq_info info{};
        info.wr_id = wr_id;
        info.op_type = TOSKIWQP_OP_RDMA_SEND;
        info.op.send.sg_list = list;
        info.op.send.num_sges = count;
        return info;
    }

    tosk_dma_mem* sq_ = nullptr;
    tosk_dma_mem* rq_ = nullptr;
    tosk_dma_mem* shadow_ = nullptr;
    tosk_dma_mem* cq_ring_ = nullptr;
    tosk_dma_mem* cq_shadow_ = nullptr;
    std::vector<uint64_t> sq_ids_;
    std::vector<uint64_t> rq_ids_;
    toskiw_qp_uk qp_{};
    toskiw_cq_uk cq_{};
    volatile uint32_t* qp_doorbell_ = nullptr;
    volatile uint32_t* cq_doorbell_ = nullptr;
    std::vector<std::pair<void*, std::pair<uint64_t, uint32_t>>> mappings_;
    // Address, length and stag differ in each byte pattern, so a swapped or misplaced part shows.
    // In a WQE the length is the low half of the fragment's second qword and the stag the high
    // half.
    toskiw_sge a_{0x1122334455667788ull, 0x0A0B0C0D, 0x31323334};
    toskiw_sge b_{0x8877665544332219ull, 0x01020304, 0x41424344};
};

TEST_F(IwarpQueues, RingSizesFollowTheFragmentLimits) {
    struct Case {
        uint32_t sq_size;
        uint8_t sq_frags;
        uint32_t rq_size;
        uint8_t rq_frags;
        int32_t result;
        uint32_t sq_slots;
        uint8_t rq_qwords;
    };
    // Four fragments take four slots per WQE, so 32 becomes 128, and two take two, so 8192 becomes
    // 16384. The -16 cases are sizes that are no power of two (3 and 24), a ring that would need
    // 32768 slots, and a receive queue of 2. Eight fragments on either queue give -21.
    const Case cases[] = {
        {32, 4, 8, 4, TOSKIW_OK, 128, 16},  {8192, 2, 4, 1, TOSKIW_OK, 16384, 4},
        {3, 4, 8, 4, -16, 0, 0},            {24, 4, 8, 4, -16, 0, 0},
        {8192, 4, 8, 4, -16, 0, 0},         {32, 4, 2, 2, -16, 0, 0},
        {32, 8, 8, 4, -21, 0, 0},           {32, 4, 8, 8, -21, 0, 0},
    };
    for (const Case& c : cases) {
        // MakeQp does not clear qp_, so without this a refused case would still hold the state of
        // the one before.
        qp_ = {};
        ASSERT_EQ(MakeQp(c.sq_size, c.sq_frags, c.rq_size, c.rq_frags), c.result) << c.sq_size;
        if (c.result != TOSKIW_OK) continue;
        EXPECT_EQ(qp_.sq_ring.size, c.sq_slots);
        // Head and tail both start at 1: slot 0 is left for the connection's own elements, and
        // equal values mean an empty ring.
        EXPECT_EQ(qp_.sq_ring.head, 1u);
        EXPECT_EQ(qp_.sq_ring.tail, 1u);
        EXPECT_EQ(qp_.initial_ring.head, 1u);
        EXPECT_EQ(qp_.rq_wqe_size_multiplier, c.rq_qwords);
        EXPECT_EQ(qp_.swqe_polarity, 1);
        EXPECT_EQ(qp_.rwqe_polarity, 0);
        EXPECT_EQ(toskiw_handle_lookup(qp_.handle, TOSKIW_SIG_QP), &qp_);
    }
    // The receive queue's size is checked with the shared-receive-queue flag too.
    qp_ = {};
    // This must be set before MakeQp, which passes qp_ on as it stands. A size of 2 is refused
    // with the flag set, just as in the table above.
    qp_.use_srq = 1;
    EXPECT_EQ(MakeQp(32, 4, 2, 2), -16);
}

TEST_F(IwarpQueues, FirstWqeAtOneAndPaddingToTheNextLine) {
    // Seven fragments is the largest count this file sees accepted; it leaves room for the 96-byte
    // send below.
    ASSERT_EQ(MakeQp(32, 7), TOSKIW_OK);
    ASSERT_EQ(qp_.ops.post_nop(&qp_, 0x1111, true, false), TOSKIW_OK);
    EXPECT_EQ(SqQ(1, 3), Op(12) | uint64_t(1) << 62 | kValid);
    EXPECT_EQ(SqQ(2, 3), 0u);  // the next slot stops the engine
    EXPECT_EQ(sq_ids_[1], 0x1111u);

    // A 96-byte WQE taken at 2 pads 2 and 3 and lands at 4.
    toskiw_sge list[5] = {a_, b_, a_, b_, a_};
    toskiw_post_sq_info send = Send(0x2222, list, 5);
    // Five fragments need three slots. From slot 2 they would run to slot 4 and cross the 128-byte
    // line that ends after slot 3, so slots 2 and 3 become NOPs and the send fills 4 to 6, leaving
    // the head at 7.
    ASSERT_EQ(qp_.ops.send(&qp_, &send, 0, false), TOSKIW_OK);
    for (uint32_t slot = 2; slot <= 3; ++slot) {
        EXPECT_EQ(SqQ(slot, 0), 0u);
        EXPECT_EQ(SqQ(slot, 2), 0u);
        // Each padding NOP carries the next value of a running signature, 0x55550000 and then
        // 0x55550001. The signature is shared state, and the next test also expects 0x55550000 for
        // its first padding, so the counter must stand there when each test starts.
        EXPECT_EQ(SqQ(slot, 3), (0x55550000u + slot - 2) | Op(12) | kValid) << slot;
    }
    EXPECT_EQ(toskiw_nop_signature, 0x55550002u);
    EXPECT_EQ(sq_ids_[4], 0x2222u);
    // The count at bit 38 is of fragments beyond the first, so five are written as 4.
    EXPECT_EQ(SqQ(4, 3), Op(3) | uint64_t(4) << 38 | kValid);
    EXPECT_EQ(qp_.sq_ring.head, 7u);
    EXPECT_EQ(SqQ(7, 3), 0u);
}

TEST_F(IwarpQueues, EveryWqeKindInItsQwords) {
    ASSERT_EQ(MakeQp(), TOSKIW_OK);
    const toskiw_remote_addr remote{0x0123456789ABCDEFull, 0x100, 0x5A5B5C5D};
    // The seventeenth byte is one more than the 16 that fit ahead of the header, so the inline
    // write has to grow to 64 bytes.
    const char text[] = "ABCDEFGHIJKLMNOPQ";  // 17 bytes
    toskiw_sge two[2] = {a_, b_};
    struct Kind {
        const char* name;
        uint32_t slot;  // where it lands
        std::vector<uint64_t> qwords;  // from the WQE's first byte; ~0 marks a qword not written
    };
    // Qwords and bytes that a builder must leave alone are listed with this value, which the ring
    // held before the posts.
    const uint64_t kUnwritten = 0xA5A5A5A5A5A5A5A5ull;
    const uint64_t frag_a1 = uint64_t(a_.len) | uint64_t(a_.stag) << 32;
    const uint64_t frag_b1 = uint64_t(b_.len) | uint64_t(b_.stag) << 32;

    toskiw_post_sq_info info{};
    info.wr_id = 0x1001;
    info.signaled = 1;
    info.read_fence = 1;
    info.op.rdma_write.lo_sg_list = two;
    info.op.rdma_write.num_lo_sges = 2;
    info.op.rdma_write.rem_addr = remote;
    ASSERT_EQ(qp_.ops.rdma_write(&qp_, &info, false), TOSKIW_OK);
    info = {};
    info.wr_id = 0x1002;
    info.op.rdma_read.lo_addr = a_;
    info.op.rdma_read.rem_addr = remote;
    ASSERT_EQ(qp_.ops.rdma_read(&qp_, &info, false, false), TOSKIW_OK);
    // The same request is posted again with the first flag set. The expected WQE differs in its
    // operation code alone, 11 in place of 1.
    info.wr_id = 0x1003;
    ASSERT_EQ(qp_.ops.rdma_read(&qp_, &info, true, false), TOSKIW_OK);
    // The count of 1 hides the second entry of the list, so the send fits one slot and has no
    // fragment count at bit 38.
    info = Send(0x1004, two, 1);
    info.local_fence = 1;
    ASSERT_EQ(qp_.ops.send(&qp_, &info, 0x61626364, false), TOSKIW_OK);
    info = {};
    info.wr_id = 0x1005;
    info.op_type = TOSKIWQP_OP_RDMA_SEND;
    info.op.inline_send.data = text;
    info.op.inline_send.len = 10;
    ASSERT_EQ(qp_.ops.inline_send(&qp_, &info, 0x71727374, false), TOSKIW_OK);
    info = {};
    info.wr_id = 0x1006;
    info.op.inline_rdma_write.data = text;
    info.op.inline_rdma_write.len = 17;
    info.op.inline_rdma_write.rem_addr = remote;
    ASSERT_EQ(qp_.ops.inline_rdma_write(&qp_, &info, false), TOSKIW_OK);
    info = {};
    info.wr_id = 0x1007;
    info.op.inv_local_stag.target_stag = 0x81828384;
    ASSERT_EQ(qp_.ops.stag_local_invalidate(&qp_, &info, false), TOSKIW_OK);
    info = {};
    info.wr_id = 0x1008;
    // The values change places in the WQE: the third goes to qword 0, the first and last share
    // qword 1, and the second fills qword 2. The three ones appear as bits 50, 51 and 53.
    info.op.bind_window = {0x91929394, 0x1000, 0x95969798, 1, 1, 1, 0xB1B2B3B4};
    ASSERT_EQ(qp_.ops.mw_bind(&qp_, &info, false), TOSKIW_OK);

    uint64_t inline_low = 0, inline_high = 0, inline_rest = 0;
    std::memcpy(&inline_low, text, 8);
    std::memcpy(&inline_high, text + 8, 8);
    // Ten bytes fill the first qword and two bytes of the second. The other six must keep the
    // fill, which shows that the copy stops at the exact length.
    const uint64_t ten_high = inline_high & 0xFFFFu;
    inline_rest = (kUnwritten & ~uint64_t(0xFF)) | uint8_t(text[16]);
    const Kind kinds[] = {
        {"rdma write", 1,
         {a_.tag_off, frag_a1, remote.tag_off,
          0x5A5B5C5Du | Op(0) | uint64_t(1) << 38 | uint64_t(1) << 60 | uint64_t(1) << 62 | kValid, b_.tag_off,
          frag_b1}},
        {"rdma read", 3, {a_.tag_off, frag_a1, remote.tag_off, 0x5A5B5C5Du | Op(1) | kValid}},
        {"rdma read with invalidate", 4, {a_.tag_off, frag_a1, remote.tag_off, 0x5A5B5C5Du | Op(11) | kValid}},
        {"send", 5, {a_.tag_off, frag_a1, 0, 0x61626364u | Op(3) | uint64_t(1) << 61 | kValid}},
        {"inline send", 6,
         {inline_low, (kUnwritten & ~uint64_t(0xFFFF)) | ten_high, kUnwritten,
          0x71727374u | Op(3) | uint64_t(10) << 48 | uint64_t(1) << 57 | kValid}},
        // 64 bytes at 7 would cross the line: 7 is padded.
        {"inline rdma write", 8,
         {inline_low, inline_high, remote.tag_off, 0x5A5B5C5Du | Op(0) | uint64_t(17) << 48 | uint64_t(1) << 57 | kValid,
          inline_rest}},
        {"local invalidate", 10, {0, uint64_t(0x81828384u) << 32, 0, Op(10) | kValid}},
        {"window bind", 11,
         {0x95969798u, 0x91929394u | uint64_t(0xB1B2B3B4u) << 32, 0x1000,
          Op(8) | uint64_t(1) << 50 | uint64_t(1) << 51 | uint64_t(1) << 53 | kValid}},
    };
    for (const Kind& kind : kinds) {
        for (size_t i = 0; i < kind.qwords.size(); ++i) {
            EXPECT_EQ(Q(*sq_, kind.slot * 32 + 8 * uint32_t(i)), kind.qwords[i])
                << kind.name << " qword " << i;
        }
    }
    // The padding NOP at slot 7 takes no entry in kinds, which is why the listed slots jump from 6
    // to 8.
    EXPECT_EQ(SqQ(7, 3), 0x55550000u | Op(12) | kValid);
    // The ids rise in posting order, and each is stored at the slot where its WQE begins, after
    // any padding.
    for (uint32_t n = 0; n < 8; ++n) EXPECT_EQ(sq_ids_[kinds[n].slot], 0x1001u + n) << kinds[n].name;

    toskiw_post_rq_info receive{0x2001, two, 2};
    ASSERT_EQ(qp_.ops.post_receive(&qp_, &receive), TOSKIW_OK);
    EXPECT_EQ(rq_ids_[0], 0x2001u);
    EXPECT_EQ(RqQ(0), a_.tag_off);
    EXPECT_EQ(RqQ(8), frag_a1);
    EXPECT_EQ(RqQ(16), 0u);
    EXPECT_EQ(RqQ(24), uint64_t(1) << 38 | kValid);  // the RQ polarity turned to 1 at index 0
    // The second fragment starts at byte 32, after the header qwords, as it does in a send WQE.
    EXPECT_EQ(RqQ(32), b_.tag_off);
    EXPECT_EQ(RqQ(40), frag_b1);
}

TEST_F(IwarpQueues, RefusalsComeBeforeAnySpaceIsTaken) {
    ASSERT_EQ(MakeQp(), TOSKIW_OK);
    toskiw_sge list[5] = {a_, b_, a_, b_, a_};
    toskiw_post_sq_info info{};
    info.op.rdma_write.lo_sg_list = list;
    info.op.rdma_write.num_lo_sges = 1;
    // The last argument asks for a doorbell although none is mapped, so each refusal has to come
    // before the doorbell as well as before the ring is touched.
    EXPECT_EQ(qp_.ops.rdma_write(&qp_, &info, true), TOSKIW_ERR_NO_REMOTE_STAG);
    info.op.rdma_write.rem_addr.stag = 0x5A5B5C5D;
    info.op.rdma_write.num_lo_sges = 5;
    EXPECT_EQ(qp_.ops.rdma_write(&qp_, &info, true), TOSKIW_ERR_TOO_MANY_FRAGMENTS);
    // It is the sum that is refused: the two lengths add up to 0x7FC00001.
    toskiw_sge big[2] = {{0, 0x7FC00000u, 1}, {0, 1, 1}};
    info.op.rdma_write.lo_sg_list = big;
    info.op.rdma_write.num_lo_sges = 2;
    EXPECT_EQ(qp_.ops.rdma_write(&qp_, &info, true), TOSKIW_ERR_LENGTH_TOO_LARGE);
    // One byte too many: a 128-byte WQE has room for 16 inline bytes before its header and 96
    // after it, 112 in all.
    char data[113] = {};
    info = {};
    info.op.inline_send.data = data;
    info.op.inline_send.len = 113;
    EXPECT_EQ(qp_.ops.inline_send(&qp_, &info, 0, true), TOSKIW_ERR_INLINE_TOO_LONG);
    EXPECT_EQ(qp_.sq_ring.head, 1u);
    // Slot 1 still holds the fill, so no refused request wrote its header.
    EXPECT_EQ(SqQ(1, 3), 0xA5A5A5A5A5A5A5A5ull);

    // A ring of four slots holds three WQEs.
    qp_ = {};
    ASSERT_EQ(MakeQp(4, 1, 4, 1), TOSKIW_OK);
    // One slot stays free, since a head that caught up with the tail would look like an empty
    // ring. Three posts move the head from 1 round to 0, and a fourth would bring it back to the
    // tail at 1.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(qp_.ops.post_nop(&qp_, 7, false, false), TOSKIW_OK) << i;
    EXPECT_EQ(qp_.ops.post_nop(&qp_, 7, false, false), TOSKIW_ERR_QP_NO_ROOM);
}

TEST_F(IwarpQueues, DoorbellRingsOnlyForWqesTheEngineHasNotSeen) {
    // Mapped before MakeQp, which copies the pointer into the queue pair.
    qp_doorbell_ = MapDoorbell(0x4E3000);
    ASSERT_EQ(MakeQp(), TOSKIW_OK);
    // The low 14 bits give the engine's position, here 1. The bits above are all set, so a reader
    // that did not mask them would get a wrong position.
    SetQ(*shadow_, 0, 0xFFFFFFFFFFFFC001ull);  // the engine stands at 1
    ASSERT_EQ(qp_.ops.post_nop(&qp_, 1, true, true), TOSKIW_OK);
    // A reference, not a copy, so the later size check also sees stores made after this point.
    const auto& stores = Device().pe.qp_doorbells;
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0].first, 0x4E3000u);
    EXPECT_EQ(stores[0].second, kQpId);
    // initial_ring.head remembers the head as of the last post. It was 1 when the engine stood at
    // 1, so the engine had caught up and had to be woken. It is now 2, ahead of the engine, and
    // the next post stays silent.
    EXPECT_EQ(qp_.initial_ring.head, 2u);
    // The engine still at 1, before what was posted since: no doorbell.
    ASSERT_EQ(qp_.ops.post_nop(&qp_, 2, true, true), TOSKIW_OK);
    EXPECT_EQ(stores.size(), 1u);
    EXPECT_EQ(qp_.initial_ring.head, 3u);
}

TEST_F(IwarpQueues, EmptyCqAnswersNothingNewAndChangesNothing) {
    ASSERT_EQ(MakeQp(), TOSKIW_OK);
    MakeCq();
    toskiw_cq_poll_info info{};
    EXPECT_EQ(cq_.ops.poll_completion(&cq_, &info, true), TOSKIW_ERR_QUEUE_EMPTY);
    EXPECT_EQ(cq_.cq_ring.head, 0u);
    EXPECT_EQ(cq_.cq_ring.tail, 0u);
    EXPECT_EQ(cq_.polarity, 1);
    // The poll was asked to publish the head, but with nothing consumed the shadow area must stay
    // unwritten.
    EXPECT_EQ(Q(*cq_shadow_, 0), 0xA5A5A5A5A5A5A5A5ull);
    // A copy gets the wrong signature, so cq_ itself stays usable while both calls are checked for
    // refusing the record.
    toskiw_cq_uk broken = cq_;
    broken.signature = TOSKIW_SIG_QP;
    EXPECT_EQ(cq_.ops.poll_completion(&broken, &info, true), TOSKIW_ERR_BAD_PTR);
    EXPECT_EQ(cq_.ops.cq_post_entries(&broken, 1), TOSKIW_ERR_BAD_PTR);
}

TEST_F(IwarpQueues, ReceiveCompletionFindsItsWqeBySize) {
    ASSERT_EQ(MakeQp(), TOSKIW_OK);  // 128-byte RQ WQEs
    MakeCq();
    for (uint64_t i = 0; i < 4; ++i) {
        toskiw_post_rq_info receive{0x3000 + i, &a_, 1};
        ASSERT_EQ(qp_.ops.post_receive(&qp_, &receive), TOSKIW_OK);
    }
    // The index 12 counts 32-byte units. A receive WQE here is 128 bytes, or four units, so 12 / 4
    // names the fourth WQE with id 0x3003. Bit 62 is clear, which marks the receive queue, and bit
    // 54 is the solicited event.
    Cqe(0, 0x0000005C00000040ull, qp_.handle, kQpId, uint64_t(12) << 32 | uint64_t(1) << 54 | kValid);
    toskiw_cq_poll_info info{};
    ASSERT_EQ(cq_.ops.poll_completion(&cq_, &info, true), TOSKIW_OK);
    EXPECT_EQ(info.wr_id, 0x3003u);
    EXPECT_EQ(info.qp_handle, &qp_);
    EXPECT_EQ(info.op_type, TOSKIWQP_OP_RDMA_RECEIVE);
    EXPECT_EQ(info.bytes_xfered, 0x40u);
    EXPECT_EQ(info.tcp_seq_num, 0x5Cu);
    EXPECT_EQ(info.qp_id, kQpId);
    EXPECT_EQ(info.solicited_event, 1);
    EXPECT_EQ(info.comp_status, 0u);
    // The tail moves to one past the completed WQE, 3 + 1, which also retires the three receives
    // before it.
    EXPECT_EQ(qp_.rq_ring.tail, 4u);
    EXPECT_EQ(cq_.cq_ring.head, 1u);
    EXPECT_EQ(Q(*cq_shadow_, 0), 1u);
}

TEST_F(IwarpQueues, SendCompletionMovesTheTailPastItsWqe) {
    ASSERT_EQ(MakeQp(), TOSKIW_OK);
    MakeCq();
    toskiw_sge two[2] = {a_, b_};
    toskiw_post_sq_info info = Send(0x4001, two, 2);
    ASSERT_EQ(qp_.ops.send(&qp_, &info, 0, false), TOSKIW_OK);
    // The completion names slot 1, operation 3 at bit 56, and the send queue through bit 62.
    Cqe(0, 0x80, qp_.handle, kQpId, uint64_t(1) << 32 | uint64_t(3) << 56 | uint64_t(1) << 62 | kValid);
    toskiw_cq_poll_info done{};
    ASSERT_EQ(cq_.ops.poll_completion(&cq_, &done, false), TOSKIW_OK);
    EXPECT_EQ(done.wr_id, 0x4001u);
    EXPECT_EQ(done.op_type, 3);
    // Two fragments make a 64-byte WQE in slots 1 and 2, so the tail moves by two slots, from 1 to
    // 3.
    EXPECT_EQ(qp_.sq_ring.tail, 3u);
    EXPECT_EQ(Q(*cq_shadow_, 0), 0xA5A5A5A5A5A5A5A5ull);  // not posted
}

// A single error completion stands for all the work still outstanding. Each poll reports one WQE
// and rewrites the entry to name the next, and the entry is consumed when the last one has been
// reported.
TEST_F(IwarpQueues, ErrorWithThreeOutstandingIsReportedThreeTimesThenConsumed) {
    ASSERT_EQ(MakeQp(), TOSKIW_OK);
    MakeCq();
    for (uint64_t i = 1; i <= 3; ++i) {
        toskiw_post_sq_info info = Send(0x5000 + i, &a_, 1);
        ASSERT_EQ(qp_.ops.send(&qp_, &info, 0, false), TOSKIW_OK);
    }
    // Bit 55 marks the error, with the major code from bit 16 and the minor code in the low bits.
    // The entry names slot 1, the oldest of the three sends.
    Cqe(0, 0, qp_.handle, kQpId,
        0x12u << 16 | 0x34u | uint64_t(1) << 32 | uint64_t(1) << 55 | uint64_t(1) << 62 | kValid);
    for (uint64_t i = 1; i <= 3; ++i) {
        toskiw_cq_poll_info info{};
        ASSERT_EQ(cq_.ops.poll_completion(&cq_, &info, true), TOSKIW_OK) << i;
        EXPECT_EQ(info.wr_id, 0x5000 + i);
        EXPECT_EQ(info.comp_status, 1u);
        EXPECT_EQ(info.major_err, 0x12);
        EXPECT_EQ(info.minor_err, 0x34);
        EXPECT_EQ(info.op_type, 3);
        // The head stays at 0 for the first two polls so that the same entry is read again, and
        // moves on with the third.
        EXPECT_EQ(cq_.cq_ring.head, i == 3 ? 1u : 0u);
    }
    EXPECT_EQ(Q(*cq_ring_, 24) >> 32 & 0x3FFF, 3u);  // the last rewrite named the third WQE
    toskiw_cq_poll_info info{};
    EXPECT_EQ(cq_.ops.poll_completion(&cq_, &info, true), TOSKIW_ERR_QUEUE_EMPTY);
}

TEST_F(IwarpQueues, ContextOfNoLiveQueuePairIsAnErrorCompletion) {
    ASSERT_EQ(MakeQp(), TOSKIW_OK);
    MakeCq();
    // Saved first so that the completion can still name the handle after it has been released.
    const uint32_t gone = qp_.handle;
    toskiw_handle_release(gone);
    Cqe(0, 0, gone, kQpId, uint64_t(1) << 62 | uint64_t(1) << 32 | kValid);
    // This handle does not come from a registration in this test, and the clear bit 62 takes the
    // receive path, so both queue kinds are covered.
    Cqe(1, 0, 0x00770001u, kQpId, kValid);
    for (uint32_t i = 0; i < 2; ++i) {
        toskiw_cq_poll_info info{};
        EXPECT_EQ(cq_.ops.poll_completion(&cq_, &info, true), TOSKIW_ERR_NO_QUEUE);
        EXPECT_EQ(info.comp_status, 1u);
        EXPECT_EQ(info.qp_handle, nullptr);
        // The entry is consumed although the poll fails. Otherwise one completion for a dead queue
        // pair would block those behind it.
        EXPECT_EQ(cq_.cq_ring.head, i + 1);
    }
}

TEST_F(IwarpQueues, SharedReceiveCompletionIsFoundThroughItsWqe) {
    MakeCq();
    tosk_dma_mem& ring = Dma(4 * 64);
    std::vector<uint64_t> ids = {0x61, 0x62, 0x63, 0x64};
    std::vector<uint64_t> cookies(4, 0x99);
    toskiw_srq_uk srq{};
    srq.signature = TOSKIW_SIG_SRQ;
    srq.srq_base = static_cast<uint64_t*>(ring.va);
    srq.srq_wrid_array = ids.data();
    srq.srq_cookie_array = cookies.data();
    srq.srq_ring = {3, 0, 4};
    srq.wqe_size = 64;
    srq.handle = toskiw_handle_register(&srq);
    Keep(srq.handle);
    // Qword 2 of a shared receive WQE holds the handle of its queue. The completion names just the
    // WQE, so this is how the poll gets back to srq.
    SetQ(ring, 2 * 64 + 16, srq.handle);
    SetQ(ring, 1 * 64 + 16, 0x00120007u);  // names no record
    // The completion is given the low 32 bits of the WQE's address, and the offset from the ring's
    // base gives the index: 2 * 64 / 64 = 2, whose id is 0x63.
    const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ring.va));
    const uint64_t shared = uint64_t(1) << 52;
    // Bit 52 marks a shared receive queue. Bit 53 says that a stag was invalidated, and the third
    // qword then holds that stag.
    Cqe(0, 0x20, base + 2 * 64, 0x81828384u, shared | uint64_t(1) << 53 | kValid);
    Cqe(1, 0, base + 1 * 64, 0, shared | kValid);
    Cqe(2, 0, base + 4 * 64, 0, shared | kValid);  // past the ring
    toskiw_cq_poll_info info{};
    ASSERT_EQ(cq_.ops.poll_completion(&cq_, &info, false), TOSKIW_OK);
    EXPECT_EQ(info.wr_id, 0x63u);
    // The id and the cookie are cleared once reported, so the slot holds nothing from the finished
    // receive.
    EXPECT_EQ(ids[2], 0u);
    EXPECT_EQ(cookies[2], 0u);
    EXPECT_EQ(info.op_type, TOSKIWQP_OP_RDMA_RECEIVE);
    EXPECT_EQ(info.stag_invalid_set, 1);
    EXPECT_EQ(info.inv_stag, 0x81828384u);
    EXPECT_EQ(info.is_srq, 1);
    EXPECT_EQ(srq.srq_ring.tail, 1u);
    // The second entry fails on the handle in its WQE and the third on an address at the end of
    // the ring, offset 256. Both are still consumed, and the shared queue's tail does not move.
    for (uint32_t i = 1; i <= 2; ++i) {
        EXPECT_EQ(cq_.ops.poll_completion(&cq_, &info, false), TOSKIW_ERR_NO_QUEUE) << i;
        EXPECT_EQ(info.comp_status, 1u);
        EXPECT_EQ(cq_.cq_ring.head, i + 1);
    }
    EXPECT_EQ(srq.srq_ring.tail, 1u);
}

TEST_F(IwarpQueues, ArmingAndCleaning) {
    // Mapped before MakeCq, which copies the pointer into the completion queue.
    cq_doorbell_ = MapDoorbell(0x4C4200);
    ASSERT_EQ(MakeQp(), TOSKIW_OK);
    MakeCq();
    SetQ(*cq_shadow_, 32, 0xFFFFFFFFFFFE3A5Cull);  // sequence 2
    ASSERT_EQ(cq_.ops.cq_request_notification(&cq_, 0), TOSKIW_OK);
    // The low 14 bits are kept, the sequence in bits 16 and 17 goes from 2 to 3, and the stray
    // bits above are dropped. Request type 0 sets both bit 14 and bit 15.
    EXPECT_EQ(Q(*cq_shadow_, 32), 0x3A5Cu | 1u << 14 | 1u << 15 | 3u << 16);
    ASSERT_EQ(cq_.ops.cq_request_notification(&cq_, 1), TOSKIW_OK);
    // Type 1 sets bit 15 without bit 14. The sequence has two bits, so 3 + 1 wraps to 0.
    EXPECT_EQ(Q(*cq_shadow_, 32), 0x3A5Cu | 1u << 15);
    const auto& stores = Device().pe.cq_doorbells;
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0].first, 0x4C4200u);
    EXPECT_EQ(stores[0].second, 0x3Cu);

    Cqe(0, 0, qp_.handle, 0, kValid);
    Cqe(1, 0, 0x00990004u, 0, kValid);
    Cqe(2, 0, qp_.handle, 0, 0);  // not valid: the walk ends before it
    ASSERT_EQ(cq_.ops.clean_cq(&qp_, &cq_), TOSKIW_OK);
    // Bytes 8, 40 and 72 are the second qwords of entries 0, 1 and 2. The valid entry naming this
    // queue pair loses its handle, while the other handle and the entry past the end of the walk
    // keep theirs.
    EXPECT_EQ(Q(*cq_ring_, 8), 0u);
    EXPECT_EQ(Q(*cq_ring_, 40), 0x00990004u);
    EXPECT_EQ(Q(*cq_ring_, 72), qp_.handle);
    EXPECT_EQ(cq_.ops.cq_post_entries(&cq_, 3), TOSKIW_OK);
    // Posting three entries moves the tail from 0 to 3.
    EXPECT_EQ(cq_.cq_ring.tail, 3u);
}

}  // namespace iwarp_queue_cases
