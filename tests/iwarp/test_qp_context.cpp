// The queue pair's host context and the WQEs on the QP's own send queue,
// and the CQ modification that updates the CQ record before its WQE.
#include <functional>
#include <vector>

#include "iwarp_fixture.h"

namespace iwarp_ctx_cases {

using iwarp_test::IwarpTest;

// Neither context buffer is filled in this file, so the checks rely on fresh Dma memory already
// holding this value. A qword that still reads as the pattern was not written.
constexpr uint64_t kCtxPattern = 0xA5A5A5A5A5A5A5A5ull;

class IwarpQpContext : public IwarpTest {
protected:
    // The order matters: device init comes before the queue pair, which is created through the
    // operations table on dev_, and the PD is set up before qp_init takes a pointer to it.
    void SetUp() override {
        IwarpTest::SetUp();
        Device().pe.doorbell_size = 1;
        toskiw_device_init_info init{};
        init.hw = dev_->hw;
        init.bar0 = handle_->RegisterSet;
        init.is_pf = 1;
        // This handle and the exception queue below come back in qword 22 of the host context,
        // 0x2C6 from bit 16 and 0xB3D from bit 32, so they must stay in step with want[22].
        init.qs_handle = 0x2C6;
        init.exception_lan_queue = 0xB3D;
        ASSERT_EQ(toskiw_device_init(dev_, &init), TOSKIW_OK);
        sq_ = &Dma(8 * 32);
        rq_ = &Dma(8 * 32);
        shadow_ = &Dma(64);
        iwarp_pd_init(dev_, &pd_, 0x11);
        toskiw_qp_init_info info = iwarp_test::SmallQpInit(*sq_, *rq_, *shadow_, wrtrk_, wrid_, &pd_, 0x1357);
        // Both flags show in qword 0 of the context as bits 28 and 30. They belong to the queue
        // pair and not to a record, so the bare context is expected to carry them too.
        info.rcv_tph_en = 1;
        info.rq_tph_en = 1;
        ASSERT_EQ(dev_->iw_priv_qp_ops->qp_init(&qp_, &info), TOSKIW_OK);
        Keep(qp_.qp_uk.handle);
    }

    tosk_dma_mem* sq_ = nullptr;
    tosk_dma_mem* rq_ = nullptr;
    tosk_dma_mem* shadow_ = nullptr;
    toskiw_sc_pd pd_{};
    toskiw_sc_qp qp_{};
    // One entry for each 32-byte element of the 8-element send queue. A work request's id is
    // stored at the index of the element it took.
    uint64_t wrtrk_[8] = {};
    uint64_t wrid_[8] = {};
};

// Every field of both records with its own value; each lands in its bits,
// cut to its width, and the qwords no record fills keep what was there.
TEST_F(IwarpQpContext, HostContextPlacesEveryField) {
    // Many values are wider than their field on purpose, so a missing mask would spill into the
    // neighbouring bits. For example t4 = 0x6 is expected as 0x2 in two bits, and t108 = 0xED as
    // 0x2D in six.
    toskiw_qp_tcp_params t{};
    t.t0 = 1, t.t1 = 1, t.t2 = 0, t.t3 = 1, t.t4 = 0x6, t.t5 = 1, t.t6 = 0xD, t.t7 = 0xC7, t.t8 = 0xF1, t.t9 = 1;
    t.t10 = 0xB4, t.t12 = 0x9E8F, t.t14 = 0x7A6B, t.t16 = 0x16161616, t.t20 = 0x20202020, t.t24 = 0x24242424;
    t.t28 = 0x28282828, t.t32 = 0xFFFF3AB2, t.t36 = 0x3636, t.t38 = 0xF738, t.t40 = 0xFF4A5B6, t.t44 = 1;
    t.t45 = 0x1D, t.t46 = 0x2E, t.t47 = 0x3F;
    uint32_t* pair_fields[] = {&t.t48, &t.t52, &t.t56, &t.t60, &t.t64, &t.t68, &t.t72,
                               &t.t76, &t.t80, &t.t84, &t.t88, &t.t92, &t.t96, &t.t100};
    // Gives fourteen distinct values, so two swapped fields cannot pass. The first is 0x51627384
    // and the second 0x52647688.
    for (uint32_t i = 0; i < 14; ++i) *pair_fields[i] = 0x01020304u * (i + 1) + 0x50607080u;
    t.t104 = 0x10410410, t.t108 = 0xED, t.t112 = 0x11211211, t.t116 = 0x11611611, t.t120 = 0x12012012;
    t.t124 = 0x12412412, t.t128 = 1, t.t129 = 1;
    toskiw_qp_iwarp_params w{};
    w.w0 = 0x3A5, w.w2 = 0x25A, w.w4 = 0xC3C4, w.w6 = 0x6, w.w7 = 1, w.w8 = 0xF8, w.w9 = 0x9;
    w.w10 = 1, w.w11 = 0, w.w12 = 1, w.w13 = 1, w.w14 = 0, w.w15 = 1, w.w16 = 1, w.w17 = 1, w.w18 = 0;
    w.w19 = 1, w.w20 = 1, w.w21 = 0xE1;
    // The first value, 0x0123456789ABCDEF, appears nowhere in the expected context: qword 21
    // carries the queue pair's handle instead.
    toskiw_qp_host_ctx_info info{0x0123456789ABCDEFull, &t, &w, 0x3A5B6, 0x2C7D8, 0x7E9, 1, 1, 1};
    tosk_dma_mem& ctx = Dma(256);
    ASSERT_EQ(dev_->iw_priv_qp_ops->qp_host_ctx(&qp_, static_cast<uint64_t*>(ctx.va), &info), TOSKIW_OK);
    // Qwords 8 and 25 to 30 get no assignment below, so they are expected to keep the pattern.
    // Qword 31 is checked separately after the comparison.
    std::vector<uint64_t> want(31, kCtxPattern);
    const uint64_t rq_wqe_size = qp_.qp_uk.rq_wqe_size;
    want[0] = 0x2 | 1u << 3 | 1u << 4 | 1u << 7 | rq_wqe_size << 8 | 0x2u << 12 | 1u << 15 | 0x5u << 16 |
              1u << 28 | 1u << 30 | uint64_t(0x3E9) << 32 | uint64_t(1) << 47 | uint64_t(1) << 62;
    want[1] = 0x1122334455667708ull;
    want[2] = 0x2132435465768790ull;
    want[3] = 0xC7 | uint64_t(qp_.hw_rq_size) << 8 | uint64_t(qp_.hw_sq_size) << 12 | 0x71u << 16 | 1u << 23 |
              0xB4u << 24 | uint64_t(0x9E8F) << 32 | uint64_t(0x7A6B) << 48;
    want[4] = 0x2424242428282828ull;
    want[5] = 0x1616161620202020ull;
    want[6] = uint64_t(0x3AB2) << 16 | uint64_t(0x3636) << 32 | uint64_t(0x738) << 48;
    // The first two terms together are 0x4A5B6, the low 20 bits of t40 = 0xFF4A5B6. The bits above
    // them belong to other fields.
    want[7] = 0xA5B6 | 0x40000 | 1u << 20 | 1u << 22 | 1u << 23 | 0xDu << 28 | uint64_t(0xF) << 32 |
              uint64_t(0xE) << 40 | uint64_t(0x43C4) << 48;
    // The fields go in pairs, the even one in the low half and the odd one in the high half. Qword
    // 9 is thus 0x5264768851627384, and the seven pairs end at qword 15.
    for (uint32_t i = 0; i < 7; ++i) want[9 + i] = uint64_t(*pair_fields[2 * i + 1]) << 32 | *pair_fields[2 * i];
    want[16] = 0x10410410 | uint64_t(0x2D) << 48;
    // Both queue numbers are cut to 17 bits: 0x3A5B6 becomes 0x1A5B6 and 0x2C7D8 becomes 0xC7D8.
    want[17] = 0x1A5B6 | uint64_t(0xC7D8) << 32;
    want[18] = 0x41526374859607A0ull;
    want[19] = 0xE1;
    // The unsigned literals matter for bit 31: a signed 1 << 31 would be sign-extended and set the
    // whole upper half.
    want[20] = 0x78 | 0x1u << 16 | 1u << 20 | 1u << 22 | 1u << 24 | 1u << 25 | 1u << 29 | 1u << 30 | 1u << 31 |
               uint64_t(0x1A5) << 33 | uint64_t(0x5A) << 48;
    want[21] = qp_.qp_uk.handle;
    want[22] = 0x5C | 0x6D << 8 | 0x2C6 << 16 | uint64_t(0xB3D) << 32;
    want[23] = 0x1201201212412412ull;
    want[24] = 0x1121121111611611ull;
    std::vector<uint64_t> got(31);
    for (uint32_t i = 0; i < 31; ++i) got[i] = Q(ctx, 8 * i);
    EXPECT_EQ(got, want);
    // Without this, a handle of 0 on both sides would let the qword 21 comparison pass without
    // proving anything.
    EXPECT_NE(qp_.qp_uk.handle, 0u);
    EXPECT_EQ(Q(ctx, 248), kCtxPattern);

    // Without the records only the always-written qwords change, and the
    // record bits stay 0.
    tosk_dma_mem& bare = Dma(256);
    // The record pointers stay set and just the valid flags are cleared, so it is the flags that
    // must decide whether a record is used.
    info.tcp_info_valid = 0;
    info.iwarp_info_valid = 0;
    ASSERT_EQ(dev_->iw_priv_qp_ops->qp_host_ctx(&qp_, static_cast<uint64_t*>(bare.va), &info), TOSKIW_OK);
    for (uint32_t i = 0; i < 31; ++i) {
        const bool always = i <= 3 || i == 7 || i == 17 || i == 21 || i == 22;
        if (!always) {
            EXPECT_EQ(Q(bare, 8 * i), kCtxPattern) << i;
        }
    }
    EXPECT_EQ(Q(bare, 0), rq_wqe_size << 8 | 1u << 28 | 1u << 30 | uint64_t(0x3E9) << 32 | uint64_t(1) << 47);
    // Qword 7 is written as 0 and does not keep the pattern: the whole qword is rebuilt, and here
    // no record supplies any bits.
    EXPECT_EQ(Q(bare, 56), 0u);
    EXPECT_EQ(Q(bare, 24), uint64_t(qp_.hw_rq_size) << 8 | uint64_t(qp_.hw_sq_size) << 12);
}

TEST_F(IwarpQpContext, SendQueueElementsOfTheConnection) {
    const uint64_t polarity = uint64_t(qp_.qp_uk.swqe_polarity) << 63;
    const toskiw_priv_qp_ops* ops = dev_->iw_priv_qp_ops;
    struct Case {
        const char* name;
        // The builder is stored and not run here, because the loop must refill the element before
        // each call.
        std::function<int32_t()> build;
        std::vector<uint64_t> want;
    };
    // The operation code starts at bit 32 of the last qword: 3 for the two lsmm sends, 1 for the
    // read and 0 for the write. Without a stag, the upper half of qword 1 is 0.
    const Case cases[] = {
        {"lsmm", [&] { return ops->qp_send_lsmm(&qp_, 0x0A1B2C3D4E5F6071ull, 0x1234ABCD, 0x9876FEDC); },
         {0x0A1B2C3D4E5F6071ull, 0x9876FEDC1234ABCDull, 0, uint64_t(3) << 32 | uint64_t(3) << 58 | polarity}},
        {"lsmm nostag", [&] { return ops->qp_send_lsmm_nostag(&qp_, 0x0B1C2D3E4F506172ull, 0x2345BCDE); },
         {0x0B1C2D3E4F506172ull, 0x2345BCDE, 0, uint64_t(3) << 32 | uint64_t(3) << 58 | polarity}},
        {"rtr read", [&] { return ops->qp_send_rtr(&qp_, true); },
         {0, uint64_t(0xABCD) << 32, 0, 0x1234 | uint64_t(1) << 32 | polarity}},
        {"rtr write", [&] { return ops->qp_send_rtr(&qp_, false); }, {0, 0, 0, polarity}},
    };
    // Each writes the send queue's first element, taking none.
    const uint32_t head = qp_.qp_uk.sq_ring.head;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All the cases write the same 32 bytes. The refill keeps an earlier case's values from
        // showing through, and makes an expected 0 mean that a 0 was really written.
        for (uint32_t i = 0; i < 32; i += 8) SetQ(*sq_, i, kCtxPattern);
        EXPECT_EQ(c.build(), TOSKIW_OK);
        std::vector<uint64_t> got(4);
        for (uint32_t i = 0; i < 4; ++i) got[i] = Q(*sq_, 8 * i);
        EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(qp_.qp_uk.sq_ring.head, head);
}

TEST_F(IwarpQpContext, FastRegisterTakesTheNextElement) {
    toskiw_fast_reg_stag_info info{};
    info.wr_id = 0xF0E1D2C3B4A59687ull;
    info.r8 = 0x1827364554637281ull;
    info.r16 = 0x2938475665748392ull;
    info.r24 = 0x3A4B5C6D;
    info.r28 = 0x4B5C6D7E;
    info.r32 = 0x00005C6D;
    info.r36 = 0x6;
    info.r40 = 0x7;
    info.r44 = 0x8E9F;
    info.r46 = 0xDABC;
    info.addr_type = 0;
    info.r52 = 0xAB123456;
    info.r56 = 0x3B;
    info.r60 = 0xC5;
    info.r61 = 1;  // flag bits that differ, so that each shows in its own bit
    info.r62 = 0;
    info.r63 = 1;
    // Element 0 is the connection's own (above): the first taken is 1.
    uint32_t index = 0;
    ASSERT_EQ(dev_->iw_priv_qp_ops->mr_fast_register(&qp_, &info, false), TOSKIW_OK);
    EXPECT_EQ(wrtrk_[1], 0xF0E1D2C3B4A59687ull);
    const uint64_t polarity = uint64_t(qp_.qp_uk.swqe_polarity) << 63;
    EXPECT_EQ(Q(*sq_, 32), 0x2938475665748392ull);
    // The low 12 bits of r8 give way to those of r46: 0x...637281 loses 0x281 and takes 0xABC from
    // 0xDABC.
    EXPECT_EQ(Q(*sq_, 40), 0x1827364554637ABCull);
    EXPECT_EQ(Q(*sq_, 48), 0x8E9F5C6D4B5C6D7Eull);
    // Oversized values are masked here as well: r52 keeps 24 bits, r56 = 0x3B becomes 0x1B, r40 =
    // 7 becomes 3 and r36 = 6 becomes 2. The 6 at bit 60 sets bits 61 and 62, so the cleared flag
    // r62 is bit 60.
    EXPECT_EQ(Q(*sq_, 56), 0xC5 | uint64_t(0x123456) << 8 | uint64_t(9) << 32 | uint64_t(3) << 44 |
                               uint64_t(2) << 46 | uint64_t(0x1B) << 48 | uint64_t(6) << 60 | polarity);
    EXPECT_TRUE(Logged("wr_id[f0e1d2c3b4a59687h] wqe_idx[0001]"));
    // Address type 1 takes the 32-bit value for qword 0.
    info.addr_type = 1;
    ASSERT_EQ(dev_->iw_priv_qp_ops->mr_fast_register(&qp_, &info, false), TOSKIW_OK);
    // The second registration took element 2, at byte 64. Its last qword is at byte 88, where bit
    // 53 shows the address type.
    EXPECT_EQ(Q(*sq_, 64), 0x3A4B5C6Du);
    EXPECT_EQ(Q(*sq_, 88) >> 53 & 1u, 1u);
    // A full send queue: -20.
    while (toskiw_qp_get_next_send_wqe(&qp_.qp_uk, &index, 32) != nullptr) {
    }
    // The two registrations took elements 1 and 2 and the loop above took the rest, so no room is
    // left for this one.
    EXPECT_EQ(dev_->iw_priv_qp_ops->mr_fast_register(&qp_, &info, false), TOSKIW_ERR_QP_NO_ROOM);
}

}  // namespace iwarp_ctx_cases
