// The control WQE builders over the 40-gigabit model's protocol engine: the
// encoding of every kind, range checks that take no WQE, the flush that
// sends each queue's flush once, the waits of the tail builders and the
// engine's object table refusing duplicates and unknown objects.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "iwarp_fixture.h"

namespace iwarp_wqe_cases {

using iwarp_test::IwarpTest;

// Calls the control WQE builders one by one and compares the eight qwords each leaves in the CQP
// ring, read back from the device's side, with hand-built values. Up brings up the device and the
// CQP, with a control CQ only for tests that wait on completions, and MakeQp adds a queue pair to
// build from. Encoding tests find a WQE by the ring head noted before the call. Other tests post
// their WQEs and check what the engine recorded. All share one ring of 16, so some tests move its
// tail by hand to make room.
constexpr uint64_t kWqeValid = uint64_t(1) << 63;

// Places an opcode at bit 32 of the header qword. The argument is 64 bits wide, so the shift loses
// nothing; Op(0x2D) is 0x2D00000000.
uint64_t Op(uint64_t opcode) { return opcode << 32; }
// The 64-bit one matters: shifting a plain int by 42 or 62 would be undefined.
uint64_t Bit(unsigned bit) { return uint64_t(1) << bit; }

// Keeps the CQP, the control CQ and a queue pair as members, because the records refer to each
// other and to scratch_, wrtrk_ and wrid_ and must stay in place during a test.
class IwarpWqe : public IwarpTest {
protected:
    // A device with its CQP (ring of 16) up and, when asked, its control CQ.
    void Up(bool with_ccq) {
        Device().pe.doorbell_size = 1;
        toskiw_device_init_info init{};
        init.hw = dev_->hw;
        init.bar0 = handle_->RegisterSet;
        init.is_pf = 1;
        init.hmc_fn_id = 5;
        // Comes back in several places: in the queue pair made by MakeQp and in the WQEs of
        // manage_qhash_table_entry and resume_qp.
        init.qs_handle = 0x3A7;
        ASSERT_EQ(toskiw_device_init(dev_, &init), TOSKIW_OK);
        sq_ = &Dma(16 * 64);
        tosk_dma_mem& context = Dma(64);
        // Sixteen slots to match sq_size below, one for each ring entry.
        scratch_.assign(16, 0);
        toskiw_cqp_init_info info{};
        info.sq_pa = sq_->pa;
        info.host_ctx_pa = context.pa;
        info.dev = dev_;
        info.sq = static_cast<uint64_t*>(sq_->va);
        info.host_ctx = static_cast<uint64_t*>(context.va);
        info.scratch_array = scratch_.data();
        info.sq_size = 16;
        ASSERT_EQ(dev_->iw_cqp_ops->cqp_init(&cqp_, &info), TOSKIW_OK);
        Keep(cqp_.handle);
        // The two error-code outputs may be null when the caller does not want them.
        ASSERT_EQ(dev_->iw_cqp_ops->cqp_create(&cqp_, false, nullptr, nullptr), TOSKIW_OK);
        // Without a control CQ the tests read WQEs straight from the ring or wait on the tail
        // register, and the SD hook stays the tail-waiting one.
        if (!with_ccq) return;
        tosk_dma_mem& ring = Dma(16 * 32);
        // Clears the 0xA5 that Dma wrote, so that no leftover bytes can pass for a completion.
        for (uint32_t i = 0; i < 16 * 32; i += 8) SetQ(ring, i, 0);
        tosk_dma_mem& shadow = Dma(64);
        toskiw_ccq_init_info ccq{};
        ccq.cq_pa = ring.pa;
        ccq.shadow_area_pa = shadow.pa;
        ccq.dev = dev_;
        ccq.cq_base = static_cast<uint64_t*>(ring.va);
        ccq.shadow_area = static_cast<uint64_t*>(shadow.va);
        ccq.num_elem = 16;
        ASSERT_EQ(dev_->iw_ccq_ops->ccq_init(&ccq_, &ccq), TOSKIW_OK);
        // Creates the CQ through its own builder and waits for it, which uses ring entry 0. The SD
        // hook changes to toskiw_cqp_sds_cmd as a result.
        ASSERT_EQ(dev_->iw_ccq_ops->ccq_create(&ccq_, 0x77, true, true), TOSKIW_OK);
        Keep(ccq_.handle);
        EXPECT_TRUE(Device().pe.ccq);
        EXPECT_EQ(cqp_.process_cqp_sds, toskiw_cqp_sds_cmd);
    }

    // The eight qwords of the CQP's WQE at `index`.
    std::vector<uint64_t> WqeAt(uint32_t index) {
        // Reads through simulated physical memory, so it sees what the engine would see. Qword 1
        // of entry 4 is at byte 4 * 64 + 8 = 264. Because Dma filled the ring with 0xA5, comparing
        // all eight qwords also shows a qword that a builder left unwritten.
        std::vector<uint64_t> q(8);
        for (uint32_t i = 0; i < 8; ++i) q[i] = Q(*sq_, index * 64 + 8 * i);
        return q;
    }

    // A queue pair over the queue layer, with its physical addresses set.
    void MakeQp(uint32_t qp_id) {
        // Eight entries of 32 bytes for each queue, matching the eight-entry size that SmallQpInit
        // sets.
        qp_sq_ = &Dma(8 * 32);
        qp_rq_ = &Dma(8 * 32);
        qp_shadow_ = &Dma(64);
        pd_ = {};
        // The protection domain must be ready before qp_init, which receives a pointer to it. It
        // is a member so that the pointer outlives this helper.
        iwarp_pd_init(dev_, &pd_, 0x2B);
        toskiw_qp_init_info info = iwarp_test::SmallQpInit(*qp_sq_, *qp_rq_, *qp_shadow_, wrtrk_, wrid_, &pd_, qp_id);
        // The builders only copy these two addresses into WQEs, so they need not be real memory.
        // Their bytes all differ, which makes a swapped or shifted field visible in qwords 2 and
        // 5.
        info.host_ctx_pa = 0x3142536475869700ull;
        info.shadow_area_pa = 0x51627384950617C0ull;
        // Shows up at bit 48 of the queue-pair headers.
        info.type = 2;
        info.sq_tph_en = 1;
        info.xmit_tph_en = 1;
        ASSERT_EQ(dev_->iw_priv_qp_ops->qp_init(&qp_, &info), TOSKIW_OK);
        Keep(qp_.qp_uk.handle);
        // qp_init writes the doorbell address into the caller's record, so it is read back here
        // before info goes out of scope.
        qp_doorbell_ = info.qp_uk_init_info.wqe_alloc_reg;
    }

    tosk_dma_mem* sq_ = nullptr;
    std::vector<uint64_t> scratch_;
    toskiw_sc_cqp cqp_{};
    toskiw_sc_cq ccq_{};
    toskiw_sc_pd pd_{};
    toskiw_sc_qp qp_{};
    tosk_dma_mem* qp_sq_ = nullptr;
    tosk_dma_mem* qp_rq_ = nullptr;
    tosk_dma_mem* qp_shadow_ = nullptr;
    volatile uint32_t* qp_doorbell_ = nullptr;
    // One element for each of the eight send and receive entries. The queue pair holds pointers to
    // both arrays.
    uint64_t wrtrk_[8] = {};
    uint64_t wrid_[8] = {};
};

// Each builder with fixture values whose bytes all differ, against the
// qwords it must write; the header carries the opcode and the valid bit.
TEST_F(IwarpWqe, EveryBuilderWritesItsFields) {
    Up(false);
    MakeQp(0x2A5C7);
    toskiw_sc_cq cq{};
    toskiw_cq_init_info cq_info{};
    tosk_dma_mem& cq_ring = Dma(8 * 32);
    cq_info.dev = dev_;
    cq_info.cq_base_pa = 0x0102030405060700ull;
    cq_info.shadow_area_pa = 0x1213141516171800ull;
    cq_info.ceq_id = 0x5B;
    cq_info.shadow_read_threshold = 0x2ABCD;
    cq_info.ceqe_mask = 1;
    cq_info.pbl_chunk_size = 3;
    cq_info.ceq_id_valid = 1;
    cq_info.tph_en = 1;
    cq_info.tph_val = 0xE7;
    cq_info.cq_uk_init_info.cq_base = static_cast<uint64_t*>(cq_ring.va);
    cq_info.cq_uk_init_info.cq_size = 8;
    cq_info.cq_uk_init_info.cq_id = 0x1D2E3;
    cq_info.cq_uk_init_info.avoid_mem_cflct = 1;
    ASSERT_EQ(dev_->iw_priv_cq_ops->iwarp_cq_init(&cq, &cq_info), TOSKIW_OK);
    // As with the queue pair, initialisation hands the doorbell address back through the init
    // record.
    EXPECT_EQ(cq_info.cq_uk_init_info.cqe_alloc_reg,
              reinterpret_cast<volatile uint32_t*>(handle_->RegisterSet + 0x4C4200));
    EXPECT_EQ(qp_doorbell_, reinterpret_cast<volatile uint32_t*>(handle_->RegisterSet + 0x4E3000));
    // A new queue pair starts with an all-ones stream handle and takes its qs_handle from the
    // device.
    EXPECT_EQ(qp_.stream_handle, 0xFFFFFFFFu);
    EXPECT_EQ(qp_.qs_handle, 0x3A7u);
    // Filled in by hand, since the builders read just these fields. With virtual_map zero,
    // creation writes the queue's address in qword 4 and leaves out first_pm_pbl_idx.
    toskiw_sc_ceq ceq{};
    ceq.dev = dev_;
    ceq.ceq_id = 0x4F;
    ceq.elem_cnt = 0x1A2B;
    ceq.ceq_elem_pa = 0x6162636465666700ull;
    ceq.pbl_chunk_size = 2;
    ceq.tph_en = 1;
    ceq.tph_val = 0x9C;
    ceq.first_pm_pbl_idx = 0x3D4E;
    toskiw_sc_aeq aeq{};
    aeq.dev = dev_;
    aeq.elem_cnt = 0x2C3D;
    aeq.aeq_elem_pa = 0x7172737475767700ull;
    aeq.pbl_chunk_size = 1;
    // The opposite of the event queue above: with virtual_map set, bit 47 is on, qword 4 stays
    // zero and the index 0x5E6F goes into qword 6 in place of the address.
    aeq.virtual_map = 1;
    aeq.first_pm_pbl_idx = 0x5E6F;

    // The expected value is a function because part of it is known only after the build: the CQ
    // receives its handle during creation, and the destroy case reads that handle out of the
    // earlier WQE.
    struct Case {
        const char* name;
        std::function<int32_t()> build;
        std::function<std::vector<uint64_t>()> expected;
    };
    // Brace values go by field order, so reordering the struct's fields changes this test's
    // meaning. The leading 5 is the next state; the five ones give bits 42, 43, 47, 53 and 59.
    toskiw_create_qp_info create{5, 1, 1, 1, 1, 1};
    toskiw_modify_qp_info modify{};
    modify.value_v = 0x3BCD;
    modify.next_state = 5;
    modify.value_l = 0x9;
    // All twelve flags are on, and each accounts for one of the twelve single bits in the expected
    // modify header.
    for (uint8_t i = 0; i < 12; ++i) modify.flag[i] = 1;
    toskiw_upload_context_info upload{0x8182838485868700ull, 1, 0, 0x2F1E3, 0x7};
    toskiw_allocate_stag_info alloc{0x3FA1B2C3D4E5ull, 2, 0xA1B2C3, 1, 0x6E5F, 0x15, 1, 1, 0x2D, 1};
    toskiw_reg_ns_stag_info reg{};
    reg.reg_addr_pa = 0x9192939495969700ull;
    reg.va = 0xA1A2A3A4A5A6A7A8ull;
    reg.fbo = 0x1357;
    // Longer than its field on purpose. Only the low 46 bits are written, so 0x7FFFF1E2D3C4B5A6
    // becomes 0x31E2D3C4B5A6 and bits 48 and up stay free for the protection domain id.
    reg.total_len = 0x7FFFF1E2D3C4B5A6ull;
    reg.flag_j = 1;
    // With this type qword 0 carries the full va, and the fbo value 0x1357 appears nowhere in the
    // WQE.
    reg.addr_type = 0;
    reg.stag_idx = 0xB1C2D3;
    reg.access_rights = 0x1B;
    reg.pd_id = 0x7ACE;
    reg.stag_key = 0xF3;
    reg.flag_m = 1;
    reg.hmc_fn_id = 0xE9;
    // The second value, 0, selects the short form of the address: only its low 12 bits are
    // written, so 0xB1B2B3B4B5B6B7B8 leaves 0x7B8 in qword 0.
    toskiw_register_shared_stag shared{0xB1B2B3B4B5B6B7B8ull, 0, 0x9A8B7C, 0x6D5E4F, 0x14, 0x4321, 0xD7};
    toskiw_dealloc_stag_info dealloc{0xC4D5E6, 0x5ACE, 1};
    const uint64_t qp_hdr = 0x2A5C7ull | Op(0) | uint64_t(2) << 48;  // QP id and QP type 2
    const Case cases[] = {
        {"qp_create", [&] { return dev_->iw_priv_qp_ops->qp_create(&qp_, &create, 1, false); },
         [&] {
             // The state 5 shifted by 60 sets bits 60 and 62, which leaves bit 63 free for the
             // valid bit that the loop adds.
             return std::vector<uint64_t>{0, 0, 0x3142536475869700ull,
                                          qp_hdr | Bit(42) | Bit(43) | Bit(47) | Bit(53) | Bit(59) | uint64_t(5) << 60,
                                          0, 0x51627384950617C0ull, 0, 0};
         }},
        {"qp_modify", [&] { return dev_->iw_priv_qp_ops->qp_modify(&qp_, &modify, 2, false); },
         [&] {
             // Qword 1 packs two values, 0x3BCD from bit 32 and 9 from bit 48.
             return std::vector<uint64_t>{
                 0, uint64_t(0x3BCD) << 32 | uint64_t(9) << 48, 0x3142536475869700ull,
                 0x2A5C7ull | Op(1) | uint64_t(2) << 48 | Bit(42) | Bit(43) | Bit(44) | Bit(46) | Bit(47) | Bit(52) |
                     Bit(53) | Bit(55) | Bit(56) | Bit(57) | Bit(58) | Bit(59) | uint64_t(5) << 60,
                 0, 0x51627384950617C0ull, 0, 0};
         }},
        {"iwarp_qp_destroy", [&] { return dev_->iw_priv_qp_ops->iwarp_qp_destroy(&qp_, 3, true, false, false); },
         [&] {
             // Of the two booleans that can shape the header only the first is true here, and it
             // gives bit 55.
             return std::vector<uint64_t>{0, 0, 0x3142536475869700ull, 0x2A5C7ull | Op(2) | uint64_t(2) << 48 | Bit(55),
                                          0, 0x51627384950617C0ull, 0, 0};
         }},
        {"qp_upload_context", [&] { return dev_->iw_priv_qp_ops->qp_upload_context(dev_, &upload, 4, false); },
         [&] {
             return std::vector<uint64_t>{0, 0, 0x8182838485868700ull, 0x2F1E3ull | Op(0x13) | uint64_t(7) << 48 | Bit(62),
                                          0, 0, 0, 0};
         }},
        {"iwarp_cq_create", [&] { return dev_->iw_priv_cq_ops->iwarp_cq_create(&cq, 5, true, false); },
         [&] {
             // The second qword is the CQ's handle, assigned while this WQE is built. Naming
             // cq.handle works because the function runs after the build.
             return std::vector<uint64_t>{8, cq.handle, 0x2ABCD, 0x1D2E3ull | Op(3) | uint64_t(0x5B) << 24 |
                                          uint64_t(3) << 44 | Bit(46) | Bit(48) | Bit(49) | Bit(60) | Bit(61),
                                          0x0102030405060700ull, 0x1213141516171800ull, 0, 0xE7};
         }},
        {"iwarp_cq_destroy", [&] { return dev_->iw_priv_cq_ops->iwarp_cq_destroy(&cq, 6, false); },
         [&] {
             // The handle goes with the CQ: the value written was the create's.
             return std::vector<uint64_t>{8, WqeAt(4)[1], 0, 0x1D2E3ull | Op(5) | uint64_t(0x5B) << 24 |
                                          uint64_t(3) << 44 | Bit(48) | Bit(49) | Bit(60) | Bit(61),
                                          0, 0x1213141516171800ull, 0, 0};
         }},
        {"ceq_create", [&] { return dev_->iw_ceq_ops->ceq_create(&ceq, 7, false); },
         [&] {
             return std::vector<uint64_t>{0, 0, 0x1A2B, 0x4Full | Op(0x16) | uint64_t(2) << 44 | Bit(60),
                                          0x6162636465666700ull, 0, 0, 0x9C};
         }},
        {"ceq_destroy", [&] { return dev_->iw_ceq_ops->ceq_destroy(&ceq, 8, false); },
         [&] {
             // Destruction writes first_pm_pbl_idx although virtual_map is zero, and drops the
             // queue address and the tph value that creation wrote.
             return std::vector<uint64_t>{0, 0, 0x1A2B, 0x4Full | Op(0x18) | uint64_t(2) << 44 | Bit(60), 0, 0, 0x3D4E, 0};
         }},
        {"aeq_create", [&] { return dev_->iw_aeq_ops->aeq_create(&aeq, 9, false); },
         [&] {
             return std::vector<uint64_t>{0, 0, 0x2C3D, Op(0x19) | uint64_t(1) << 44 | Bit(47), 0, 0, 0x5E6F, 0};
         }},
        {"aeq_destroy", [&] { return dev_->iw_aeq_ops->aeq_destroy(&aeq, 10, false); },
         [&] {
             // Same qwords as the create WQE; only the opcode differs.
             return std::vector<uint64_t>{0, 0, 0x2C3D, Op(0x1B) | uint64_t(1) << 44 | Bit(47), 0, 0, 0x5E6F, 0};
         }},
        {"alloc_stag", [&] { return dev_->iw_mr_ops->alloc_stag(dev_, &alloc, 11, false); },
         [&] {
             // The length fills bits 0 to 45 of qword 1 and the protection domain id starts at bit
             // 48. The stag index sits above an 8-bit key field, hence the shift by 8.
             return std::vector<uint64_t>{0, 0x3FA1B2C3D4E5ull | uint64_t(0x6E5F) << 48, uint64_t(0xA1B2C3) << 8,
                                          Op(9) | Bit(43) | uint64_t(2) << 44 | Bit(46) | uint64_t(0x15) << 48 |
                                              Bit(53) | Bit(60) | Bit(61),
                                          0, 0x2D, 0, 0};
         }},
        {"mr_reg_non_shared", [&] { return dev_->iw_mr_ops->mr_reg_non_shared(dev_, &reg, 12, false); },
         [&] {
             return std::vector<uint64_t>{0xA1A2A3A4A5A6A7A8ull, 0x31E2D3C4B5A6ull | uint64_t(0x7ACE) << 48,
                                          0xF3 | uint64_t(0xB1C2D3) << 8,
                                          Op(0xA) | Bit(43) | Bit(46) | uint64_t(0x1B) << 48 | Bit(53) | Bit(60),
                                          0x9192939495969700ull, 0xE9, 0, 0};
         }},
        {"mr_reg_shared", [&] { return dev_->iw_mr_ops->mr_reg_shared(dev_, &shared, 13, false); },
         [&] {
             // Qword 2 packs three values: the key in the low byte, the new index from bit 8 and
             // the parent's index from bit 32.
             return std::vector<uint64_t>{0x7B8, uint64_t(0x4321) << 48,
                                          0xD7 | uint64_t(0x9A8B7C) << 8 | uint64_t(0x6D5E4F) << 32,
                                          Op(0xC) | Bit(43) | uint64_t(0x14) << 48 | Bit(53), 0, 0, 0, 0};
         }},
        {"dealloc_stag", [&] { return dev_->iw_mr_ops->dealloc_stag(dev_, &dealloc, 14, false); },
         [&] {
             return std::vector<uint64_t>{0, uint64_t(0x5ACE) << 48, uint64_t(0xC4D5E6) << 8, Op(0xD) | Bit(43), 0, 0, 0, 0};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the build, since the head names the entry the builder is about to take. The
        // fourteen cases fill entries 0 to 13 without a wrap and without the tail moving, so every
        // header can be expected with valid bit 1.
        const uint32_t index = cqp_.sq_ring.head;
        ASSERT_EQ(c.build(), TOSKIW_OK);
        std::vector<uint64_t> want = c.expected();
        want[3] |= kWqeValid;
        EXPECT_EQ(WqeAt(index), want);
    }
    // The CQ was handed a handle, which its destruction released.
    EXPECT_NE(WqeAt(4)[1], 0u);
    EXPECT_EQ(cq.handle, 0u);
    // The WQE in the ring still holds the old number, but looking it up finds no CQ any more.
    EXPECT_EQ(toskiw_handle_lookup(static_cast<uint32_t>(WqeAt(4)[1]), TOSKIW_SIG_CQ), nullptr);
}

TEST_F(IwarpWqe, TableAndFunctionBuildersWriteTheirFields) {
    Up(false);
    MakeQp(0x1F2E3);
    // The address bytes go in with the first one most significant: 00 11 22 33 44 55 is written as
    // 0x1122334455.
    toskiw_add_arp_cache_entry_info arp{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 0xCAFEF00Du, 0xF9E, 1};
    toskiw_apbvt_info apbvt{0xBEEF, 1};
    toskiw_local_mac_ipaddr_entry_info local{{0x9A, 0x8B, 0x7C, 0x6D, 0x5E, 0x4F}, 0x2D};
    // The index keeps only ten bits in the header, so 0xBCD is written as 0x3CD. It still passes
    // the builder's range check, whose limit is higher.
    toskiw_manage_push_page_info push{0xBCD, 0xE1F2, 1};
    toskiw_qhash_table_info qhash{};
    qhash.entry_type = 2;
    qhash.manage = 1;
    qhash.vlan_valid = 1;
    const uint8_t mac[6] = {0x12, 0x23, 0x34, 0x45, 0x56, 0x6B};
    std::memcpy(qhash.mac_addr, mac, 6);
    qhash.vlan_id = 0xACE;
    qhash.qp_num = 0x2F3E4;
    // Each address is four 32-bit words, written in pairs with the earlier word in the upper half.
    // Words 0 and 1 of the first address become qword 7, words 2 and 3 qword 6; the second address
    // fills qwords 5 and 4 the same way.
    const uint32_t first[4] = {0x11121314, 0x21222324, 0x31323334, 0x41424344};
    const uint32_t second[4] = {0x51525354, 0x61626364, 0x71727374, 0x81828384};
    std::memcpy(qhash.first_addr, first, sizeof(first));
    std::memcpy(qhash.second_addr, second, sizeof(second));
    qhash.first_port = 0x9192;
    qhash.second_port = 0xA1A2;
    // Has no virtual address, because the builders put only the physical one into qword 4 of the
    // WQE.
    tosk_dma_mem fpm_buffer = {nullptr, 0xD1D2D3D4D5D6D700ull, 128};
    toskiw_sc_cqp* cqp = &cqp_;
    const toskiw_cqp_misc_ops* misc = dev_->iw_cqp_misc_ops;
    // Here the expected qwords are plain values, since none of them depends on the build.
    struct Case {
        const char* name;
        std::function<int32_t()> build;
        std::vector<uint64_t> expected;
    };
    // Some arguments are wider than their fields to show the masks. Page allocation keeps six
    // bits, so 0xEB becomes 0x2B. The resource profile keeps three bits of 0xFD, giving 5, and six
    // bits of 0xE7, giving 0x27.
    const Case cases[] = {
        {"add_arp_cache_entry", [&] { return misc->add_arp_cache_entry(cqp, &arp, 1, false); },
         {0, 0xCAFEF00D, 0x0000001122334455ull, 0xF9E | Op(0xF) | Bit(42) | Bit(43), 0, 0, 0, 0}},
        {"delete_arp_cache_entry", [&] { return misc->delete_arp_cache_entry(cqp, 2, 0xA5B, false); },
         {0, 0, 0, 0xA5B | Op(0xF), 0, 0, 0, 0}},
        {"query_arp_cache_entry", [&] { return misc->query_arp_cache_entry(cqp, 3, 0x6C7, false); },
         {0, 0, 0, 0x6C7 | Op(0xF) | Bit(44), 0, 0, 0, 0}},
        {"manage_apbvt_entry", [&] { return misc->manage_apbvt_entry(cqp, &apbvt, 4, false); },
         {0, 0, 0xBEEF, Op(0x23) | Bit(62), 0, 0, 0, 0}},
        {"manage_qhash_table_entry", [&] { return misc->manage_qhash_table_entry(cqp, &qhash, 5, false); },
         {0x12233445566Bull, 0x9192 | uint64_t(0xA1A2) << 16 | uint64_t(0x2F3E4) << 32,
          0x3A7 | uint64_t(0xACE) << 32, Op(0x25) | uint64_t(1) << 42 | Bit(59) | uint64_t(2) << 61,
          0x7172737481828384ull, 0x5152535461626364ull, 0x3132333441424344ull, 0x1112131421222324ull}},
        {"alloc_local_mac_ipaddr_entry", [&] { return misc->alloc_local_mac_ipaddr_entry(cqp, 6, false); },
         {0, 0, 0, Op(0x14), 0, 0, 0, 0}},
        {"add_local_mac_ipaddr_entry", [&] { return misc->add_local_mac_ipaddr_entry(cqp, &local, 7, false); },
         {0, 0, 0, 0x2D | Op(0xE), 0x9A8B7C6D5E4Full, 0, 0, 0}},
        {"delete_local_ipaddr_entry", [&] { return misc->delete_local_ipaddr_entry(cqp, 8, 0x3E, 1, false); },
         {0, 0, 0, 0x3E | Op(0xE) | Bit(61) | Bit(62), 0, 0, 0, 0}},
        {"cqp_nop", [&] { return misc->cqp_nop(cqp, 9, false); }, {0, 0, 0, Op(0x24), 0, 0, 0, 0}},
        {"manage_push_page", [&] { return misc->manage_push_page(cqp, &push, 10, false); },
         {0, 0, 0xE1F2, 0x3CD | Op(0x11) | Bit(62), 0, 0, 0, 0}},
        {"manage_hmc_pm_func_table", [&] { return misc->manage_hmc_pm_func_table(cqp, 11, 0x7E, true, false); },
         {0, 0, 0, 0x7E | Op(0x15) | Bit(62), 0, 0, 0, 0}},
        {"query_fpm_values", [&] { return misc->query_fpm_values(cqp, 12, 0xC9, &fpm_buffer, false, 1); },
         {0, 0, 0xC9, Op(0x20), 0xD1D2D3D4D5D6D700ull, 0, 0, 0}},
        {"commit_fpm_values", [&] { return misc->commit_fpm_values(cqp, 13, 0x2E, &fpm_buffer, false, 2); },
         {0, 0, 0x2E, Op(0x21), 0xD1D2D3D4D5D6D700ull, 0, 0, 0}},
        {"static_hmc_pages_allocated", [&] { return misc->static_hmc_pages_allocated(cqp, 14, 0xEB, false, true); },
         {0, 0, 0x2B, Op(0x2B), 0, 0, 0, 0}},
        {"set_hmc_resource_profile", [&] { return misc->set_hmc_resource_profile(cqp, 15, 0xFD, 0xE7, false, true); },
         {0, 0, 0x5 | uint64_t(0x27) << 32, Op(0x2D), 0, 0, 0, 0}},
        {"suspend_qp", [&] { return misc->suspend_qp(cqp, &qp_, 16); }, {0, 0, 0, 0x1F2E3 | Op(0x29), 0, 0, 0, 0}},
        {"resume_qp", [&] { return misc->resume_qp(cqp, &qp_, 17); },
         {0, 0, 0x3A7, 0x1F2E3 | Op(0x2A), 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the WQE is looked at here: the engine may run or refuse it.
        cqp_.sq_ring.tail = cqp_.sq_ring.head;
        // Seventeen cases pass through a ring of 16, so the last one lands on entry 0 again. This
        // is why the tail is moved up before each case.
        const uint32_t index = cqp_.sq_ring.head;
        ASSERT_EQ(c.build(), TOSKIW_OK);
        std::vector<uint64_t> want = c.expected;
        // The polarity is taken after the build, because the builder may have wrapped the ring.
        // The last case is written with valid bit 0.
        want[3] |= uint64_t(cqp_.polarity) << 63;
        EXPECT_EQ(WqeAt(index), want);
    }
}

// A range error returns before a WQE is taken; the limit itself passes.
TEST_F(IwarpWqe, RangeErrorsTakeNoWqe) {
    Up(false);
    // The highest id that fits 18 bits, and the first case expects it to pass.
    MakeQp(0x3FFFF);
    toskiw_create_qp_info create{};
    toskiw_sc_cq cq{};
    // Set up by hand with just enough for iwarp_cq_create to reach its range checks.
    cq.dev = dev_;
    cq.cq_uk.cq_size = 4;
    toskiw_add_arp_cache_entry_info arp{};
    toskiw_manage_push_page_info push{};
    const toskiw_cqp_misc_ops* misc = dev_->iw_cqp_misc_ops;
    struct Case {
        const char* name;
        std::function<int32_t()> build;
        int32_t result;
    };
    // The order counts: the lambdas change qp_, cq, arp and push in place, and a later case starts
    // from what an earlier one left.
    const Case cases[] = {
        {"qp id 0x3FFFF", [&] { return dev_->iw_priv_qp_ops->qp_create(&qp_, &create, 0, false); }, TOSKIW_OK},
        {"qp id 0x40000",
         [&] {
             // One past the 18-bit limit.
             qp_.qp_uk.qp_id = 0x40000;
             return dev_->iw_priv_qp_ops->qp_create(&qp_, &create, 0, false);
         },
         -12},
        {"qp id 0",
         [&] {
             // Zero is refused as well, with the same code as an id that is too large.
             qp_.qp_uk.qp_id = 0;
             return dev_->iw_priv_qp_ops->qp_create(&qp_, &create, 0, false);
         },
         -12},
        {"ceq 256",
         [&] {
             // The highest event queue id that passes; 257 in the next case is refused with -14.
             cq.ceq_id = 256;
             return dev_->iw_priv_cq_ops->iwarp_cq_create(&cq, 0, false, false);
         },
         TOSKIW_OK},
        {"ceq 257",
         [&] {
             cq.ceq_id = 257;
             return dev_->iw_priv_cq_ops->iwarp_cq_create(&cq, 0, false, false);
         },
         -14},
        {"cq id 0x20000",
         [&] {
             // Goes back to a valid event queue id so that the CQ id is the only value out of
             // range. 0x20000 is the first number that needs more than 17 bits.
             cq.ceq_id = 1;
             cq.cq_uk.cq_id = 0x20000;
             return dev_->iw_priv_cq_ops->iwarp_cq_create(&cq, 0, false, false);
         },
         -13},
        {"vf 126", [&] { return misc->manage_hmc_pm_func_table(&cqp_, 0, 126, false, false); }, TOSKIW_OK},
        {"vf 127", [&] { return misc->manage_hmc_pm_func_table(&cqp_, 0, 127, false, false); }, -30},
        {"arp 4095",
         [&] {
             // The last index that fits 12 bits. The value 4096 is refused by add, delete and
             // query alike.
             arp.arp_index = 4095;
             return misc->add_arp_cache_entry(&cqp_, &arp, 0, false);
         },
         TOSKIW_OK},
        {"arp 4096",
         [&] {
             arp.arp_index = 4096;
             return misc->add_arp_cache_entry(&cqp_, &arp, 0, false);
         },
         -17},
        {"arp delete 4096", [&] { return misc->delete_arp_cache_entry(&cqp_, 0, 4096, false); }, -17},
        {"arp query 4096", [&] { return misc->query_arp_cache_entry(&cqp_, 0, 4096, false); }, -17},
        {"push 4096",
         [&] {
             push.push_idx = 4096;
             return misc->manage_push_page(&cqp_, &push, 0, false);
         },
         -25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the ring look empty, so a refusal can come only from the range check and not from
        // a full ring.
        cqp_.sq_ring.tail = cqp_.sq_ring.head;
        const uint32_t head = cqp_.sq_ring.head;
        EXPECT_EQ(c.build(), c.result);
        // An accepted build moves the head by one, modulo the ring size; a refused one must leave
        // it alone.
        EXPECT_EQ(cqp_.sq_ring.head, c.result == TOSKIW_OK ? (head + 1) % 16 : head);
    }
    // A full ring takes nothing either.
    cqp_.sq_ring.tail = (cqp_.sq_ring.head + 1) % 16;
    // The ring counts as full when the head would run into the tail on its next step, so 15 of 16
    // entries can be in use.
    EXPECT_EQ(misc->cqp_nop(&cqp_, 0, false), TOSKIW_ERR_RING_FULL);
}

TEST_F(IwarpWqe, FlushSendsEachQueuesFlushOnce) {
    Up(false);
    MakeQp(0x1C2D3);
    toskiw_qp_flush_info flush{};
    flush.sq_minor_code = 0x1A2B;
    flush.sq_major_code = 0x3C4D;
    flush.rq_minor_code = 0x5E6F;
    flush.rq_major_code = 0x7A8B;
    flush.ae_code = 0x9CAD;
    flush.ae_source = 0xE;
    // Only the send queue is asked for at first; flush.rq is still zero from the initialiser.
    flush.sq = 1;
    flush.use_codes = 1;
    flush.generate_ae = 1;
    const uint32_t head = cqp_.sq_ring.head;
    ASSERT_EQ(dev_->iw_priv_qp_ops->qp_flush_wqes(&qp_, &flush, 1, false), TOSKIW_OK);
    // The event code and its source share qword 1, and the send queue's codes fill the upper half
    // of qword 2. In the header bit 61 asks for the send queue and bit 62, used further down, for
    // the receive queue.
    const std::vector<uint64_t> sq_only = {0,
                                           0x9CAD | uint64_t(0xE) << 16,
                                           uint64_t(0x1A2B) << 32 | uint64_t(0x3C4D) << 48,
                                           0x1C2D3 | Op(0x22) | Bit(59) | Bit(60) | Bit(61) | kWqeValid,
                                           0,
                                           0,
                                           0,
                                           0};
    EXPECT_EQ(WqeAt(head), sq_only);
    // These marks on the queue pair make a flush happen once: a queue already marked is dropped
    // from later requests.
    EXPECT_EQ(qp_.flush_sq, 1u);
    EXPECT_EQ(qp_.flush_rq, 0u);
    // The SQ again: nothing to do.
    ASSERT_EQ(dev_->iw_priv_qp_ops->qp_flush_wqes(&qp_, &flush, 2, false), TOSKIW_OK);
    // A request with nothing left to flush returns OK and takes no WQE.
    EXPECT_EQ(cqp_.sq_ring.head, head + 1);
    // Both asked, only the RQ is flushed now, and only its codes go.
    flush.rq = 1;
    ASSERT_EQ(dev_->iw_priv_qp_ops->qp_flush_wqes(&qp_, &flush, 3, false), TOSKIW_OK);
    // flush.sq is still set, yet the send queue's codes are left out because that queue was
    // flushed before. The receive codes fill the lower half of the qword.
    EXPECT_EQ(WqeAt(head + 1)[2], 0x5E6Full | uint64_t(0x7A8B) << 16);
    EXPECT_EQ(WqeAt(head + 1)[3], 0x1C2D3 | Op(0x22) | Bit(59) | Bit(60) | Bit(62) | kWqeValid);
    // Both queues are marked now, so the head stays at two WQEs after four calls.
    ASSERT_EQ(dev_->iw_priv_qp_ops->qp_flush_wqes(&qp_, &flush, 4, false), TOSKIW_OK);
    EXPECT_EQ(cqp_.sq_ring.head, head + 2);
}

// The tail builders: a posted resource profile without register polling
// waits for its own completion (0x2D); with polling it waits on the tail.
// An error on the tail ends the builder before the doorbell.
TEST_F(IwarpWqe, TailBuildersWaitAsAsked) {
    // The control CQ is needed because a builder that does not poll registers waits for its
    // completion there.
    Up(true);
    // A reference, so the failures set below reach the model and not a copy.
    auto& pe = Device().pe;
    const toskiw_cqp_misc_ops* misc = dev_->iw_cqp_misc_ops;
    ASSERT_EQ(misc->set_hmc_resource_profile(&cqp_, 0x51, 3, 0x21, true, false), TOSKIW_OK);
    EXPECT_EQ(pe.hmc_profile, 3u);
    EXPECT_EQ(pe.hmc_vf_count, 0x21u);
    EXPECT_EQ(pe.executed.back().opcode, 0x2D);
    // Failing completion of 0x2D comes back through the poll.
    pe.failing_opcodes[0x2D] = {0x8123, 0x0456};
    // The WQE is posted and run; the failure comes from its completion, which carries the two
    // codes just set.
    EXPECT_EQ(misc->set_hmc_resource_profile(&cqp_, 0x52, 4, 1, true, false), TOSKIW_ERR_CQP_COMPL_ERROR);
    // The engine's error stays on the tail: the next tail builder stops
    // before its doorbell, its WQE written but not handed over.
    const size_t ran = pe.executed.size();
    // The error is noticed while the builder reads the tail, so the count of executed WQEs does
    // not change.
    EXPECT_EQ(misc->static_hmc_pages_allocated(&cqp_, 0x53, 7, true, true), TOSKIW_ERR_CQP_COMPL_ERROR);
    EXPECT_EQ(pe.executed.size(), ran);
}

TEST_F(IwarpWqe, RegisterPollingWaitsForTheTail) {
    // No control CQ is made, since waiting on the tail register needs none.
    Up(false);
    auto& pe = Device().pe;
    const toskiw_cqp_misc_ops* misc = dev_->iw_cqp_misc_ops;
    ASSERT_EQ(misc->set_hmc_resource_profile(&cqp_, 0x51, 2, 0x3F, true, true), TOSKIW_OK);
    EXPECT_EQ(pe.hmc_profile, 2u);
    EXPECT_EQ(pe.hmc_vf_count, 0x3Fu);
    // The builder retires its own WQE once the tail has moved, so the caller has nothing to
    // collect.
    EXPECT_EQ(cqp_.sq_ring.tail, 1u);
    ASSERT_EQ(misc->static_hmc_pages_allocated(&cqp_, 0x52, 9, true, true), TOSKIW_OK);
    EXPECT_EQ(pe.executed.back().opcode, 0x2B);
    // Wait type 0: posted, not waited for.
    tosk_dma_mem buffer = {nullptr, 0x4000, 128};
    ASSERT_EQ(misc->query_fpm_values(&cqp_, 0x53, 5, &buffer, true, 0), TOSKIW_OK);
    // Three WQEs were taken but only the two waited for are retired; the query stays outstanding
    // in the ring.
    EXPECT_EQ(cqp_.sq_ring.tail, 2u);
}

// The engine keeps its objects: a second create of an id, or a destroy of
// one it does not hold, completes with an error.
TEST_F(IwarpWqe, EngineRefusesDuplicatesAndUnknownObjects) {
    Up(true);
    MakeQp(0x123);
    auto& pe = Device().pe;
    toskiw_create_qp_info create{};
    toskiw_cqp_ops const* ops = dev_->iw_cqp_ops;
    // The builder call is an argument, so it has run and posted its WQE before the poll in the
    // body starts. The opcode must be the one that was built, because polling passes over
    // completions of other opcodes.
    auto run = [&](int32_t built, uint8_t opcode) {
        EXPECT_EQ(built, TOSKIW_OK);
        return ops->poll_for_cqp_op_done(&cqp_, opcode, nullptr);
    };
    EXPECT_EQ(run(dev_->iw_priv_qp_ops->qp_create(&qp_, &create, 1, true), 0x00), TOSKIW_OK);
    EXPECT_EQ(pe.qps.count(0x123), 1u);
    // The same id again: the builder accepts it, and the engine reports the error in the
    // completion.
    EXPECT_EQ(run(dev_->iw_priv_qp_ops->qp_create(&qp_, &create, 2, true), 0x00), TOSKIW_ERR_CQP_COMPL_ERROR);
    // The error stays set in the engine after a failed operation, so it is cleared before the next
    // one.
    pe.error = false;
    EXPECT_EQ(run(dev_->iw_priv_qp_ops->iwarp_qp_destroy(&qp_, 3, false, false, true), 0x02), TOSKIW_OK);
    // The queue pair went with the first destroy, so the second one names an object the engine
    // does not hold.
    EXPECT_EQ(run(dev_->iw_priv_qp_ops->iwarp_qp_destroy(&qp_, 4, false, false, true), 0x02),
              TOSKIW_ERR_CQP_COMPL_ERROR);
    pe.error = false;
    toskiw_add_arp_cache_entry_info arp{{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, 0, 0x321, 0};
    EXPECT_EQ(run(dev_->iw_cqp_misc_ops->add_arp_cache_entry(&cqp_, &arp, 5, true), 0x0F), TOSKIW_OK);
    // The engine's table holds the address as one number with the first byte on top, keyed by the
    // entry's index.
    EXPECT_EQ(pe.arp.at(0x321), 0x0A1B2C3D4E5Full);
    EXPECT_EQ(run(dev_->iw_cqp_misc_ops->delete_arp_cache_entry(&cqp_, 6, 0x321, true), 0x0F), TOSKIW_OK);
    // The entry was deleted one step earlier, so asking for it must fail.
    EXPECT_EQ(run(dev_->iw_cqp_misc_ops->query_arp_cache_entry(&cqp_, 7, 0x321, true), 0x0F),
              TOSKIW_ERR_CQP_COMPL_ERROR);
    pe.error = false;
    // An allocated local-address index comes back as the operation's value.
    pe.next_local_address = 0x2A;
    // Does not go through run, which passes a null record; the allocated index is returned in the
    // record that polling fills.
    ASSERT_EQ(dev_->iw_cqp_misc_ops->alloc_local_mac_ipaddr_entry(&cqp_, 8, true), TOSKIW_OK);
    toskiw_ccq_cqe_info done{};
    ASSERT_EQ(ops->poll_for_cqp_op_done(&cqp_, 0x14, &done), TOSKIW_OK);
    EXPECT_EQ(done.op_ret_val, 0x2Au);
    // The scratch value given to the builder returns with the completion and ties the result to
    // its request.
    EXPECT_EQ(done.scratch, 8u);
}

// The CQ record takes the new values, and the WQE is written from it.
TEST_F(IwarpWqe, CqModifyUpdatesTheCqBeforeItsWqe) {
    Up(false);
    // Built by hand and not initialised, so the signature has to be set here; lookups by handle
    // name the signature they expect. The handle starts at zero, and cq_modify is expected to
    // assign one.
    toskiw_sc_cq cq{};
    cq.dev = dev_;
    cq.cq_uk.signature = TOSKIW_SIG_CQ;
    cq.cq_uk.cq_id = 0x1A2B3;
    cq.cq_uk.cq_size = 0x40;
    cq.ceq_id = 0x11;
    cq.shadow_area_pa = 0x2223242526272800ull;
    cq.pbl_chunk_size = 2;
    cq.first_pm_pbl_idx = 0x77;
    cq.tph_val = 0x3C;
    toskiw_modify_cq_info info{};
    // Nearly every value differs from the one in cq, so the comparison shows whether the WQE used
    // the new values or the old.
    info.cq_pa = 0x3132333435363700ull;
    info.new_ceq_id = 0xD5;
    info.cq_size = 0x5A0;
    info.shadow_read_threshold = 0x3F1E2;
    info.check_overflow = 1;
    info.cq_resize = 1;
    info.ceq_change = 1;
    info.check_overflow_change = 1;
    info.first_pm_pbl_idx = 0x99;
    info.ceq_valid = 1;
    // Range errors first, taking nothing.
    info.new_ceq_id = 257;
    EXPECT_EQ(dev_->iw_priv_cq_ops->cq_modify(&cq, &info, 1, false), TOSKIW_ERR_INVALID_CEQ_ID);
    info.new_ceq_id = 0xD5;
    info.virtual_map = 1;
    // A virtual map with first index 0x99 is refused. With virtual_map back at zero the same index
    // is accepted and recorded as 0.
    EXPECT_EQ(dev_->iw_priv_cq_ops->cq_modify(&cq, &info, 1, false), TOSKIW_ERR_INVALID_PBLE_INDEX);
    // Both refused calls leave the ring and the CQ record as they were. Checks therefore come
    // before any change, and a failed modify does not leave the record half updated.
    EXPECT_EQ(cqp_.sq_ring.head, 0u);
    EXPECT_EQ(cq.cq_uk.cq_size, 0x40u);
    info.virtual_map = 0;
    info.pbl_chunk_size = 3;
    ASSERT_EQ(dev_->iw_priv_cq_ops->cq_modify(&cq, &info, 2, false), TOSKIW_OK);
    // Kept only now, since cq_modify has just assigned the handle and Stop has to release it.
    Keep(cq.handle);
    EXPECT_EQ(cq.cq_uk.cq_size, 0x5A0u);
    EXPECT_EQ(cq.ceq_id, 0xD5u);
    EXPECT_EQ(cq.ceq_id_valid, 1u);
    EXPECT_EQ(cq.first_pm_pbl_idx, 0u);
    // The record takes the new chunk size 3, while the header expected below has nothing at bits
    // 44 and 45.
    EXPECT_EQ(cq.pbl_chunk_size, 3u);
    // The header keeps seven bits of the event queue id, so 0xD5 appears as 0x55, although the
    // record holds the full value. The shadow address in qword 5 and the 0x3C in qword 7 come from
    // the existing record, because info does not change them.
    const std::vector<uint64_t> want = {
        0x5A0, cq.handle, 0x3F1E2,
        0x1A2B3 | Op(4) | uint64_t(0x55) << 24 | Bit(43) | Bit(46) | Bit(49) | kWqeValid,
        0x3132333435363700ull, 0x2223242526272800ull, 0, 0x3C};
    EXPECT_EQ(WqeAt(0), want);
    EXPECT_NE(cq.handle, 0u);
}

// Three SD entries fit the WQE; beyond that they go to the SD buffer.
TEST_F(IwarpWqe, SdUpdatesSpillIntoTheSdBuffer) {
    Up(false);
    toskiw_update_sds_info info{};
    info.hmc_fn_id = 0x2B;
    // Gives every entry its own command and data, such as 0x1111 and 0xD1010101 for entry 1, so a
    // misplaced entry is noticed.
    for (uint32_t i = 0; i < 11; ++i) {
        info.entry[i].cmd = 0x1000 + 0x111 * i;
        info.entry[i].data = 0xD0000000ull + 0x1010101 * i;
    }
    auto fill = [&] {
        // Covers 128 bytes, room for the eight 16-byte entries of the largest update here. The
        // buffer itself was allocated by cqp_create.
        for (uint32_t i = 0; i < 128; i += 8) Memory().Write(cqp_.sdbuf.pa + i, 8, 0xA5A5A5A5A5A5A5A5ull);
    };
    fill();
    info.cnt = 3;
    ASSERT_EQ(toskiw_cqp_update_sds_wqe(&cqp_, &info, 1), TOSKIW_OK);
    // Entry 0 uses qwords 0 and 1, entry 1 uses 4 and 5, entry 2 uses 6 and 7. The second and
    // third commands get bit 63 and the first does not. Qword 2 holds just the function number, as
    // no buffer is used.
    EXPECT_EQ(WqeAt(0), (std::vector<uint64_t>{0x1000, 0xD0000000ull, 0x2B, Op(0x1F) | kWqeValid, 0x1111 | Bit(63),
                                               0xD1010101ull, 0x1222 | Bit(63), 0xD2020202ull}));
    // The fill pattern must still be there, which shows that three entries do not touch the
    // buffer.
    for (uint32_t i = 0; i < 128; i += 8) EXPECT_EQ(Memory().Read(cqp_.sdbuf.pa + i, 8), 0xA5A5A5A5A5A5A5A5ull);
    info.cnt = 11;
    ASSERT_EQ(toskiw_cqp_update_sds_wqe(&cqp_, &info, 2), TOSKIW_OK);
    // Address and function number share this qword, joined with OR.
    EXPECT_EQ(WqeAt(1)[2], cqp_.sdbuf.pa | 0x2B);
    // The low bits of the header count the entries in the buffer: 11 minus the 3 in the WQE is 8.
    EXPECT_EQ(WqeAt(1)[3], 8 | Op(0x1F) | kWqeValid);
    // Entries 3 to 10 go to the buffer in order, command first and data 8 bytes later. Entry 10
    // ends at byte 128. Unlike the second and third commands in the WQE, these are stored without
    // bit 63.
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(Memory().Read(cqp_.sdbuf.pa + 16 * i, 8), info.entry[3 + i].cmd) << i;
        EXPECT_EQ(Memory().Read(cqp_.sdbuf.pa + 16 * i + 8, 8), info.entry[3 + i].data) << i;
    }
}

}  // namespace iwarp_wqe_cases
