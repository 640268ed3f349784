// Function private memory over the engine's FPM profile: the query parsed
// into the object table, the sizing passes of the device's own function,
// the commit with its granted counts and bases, and the function checks.
#include <string>

#include "iwarp_fixture.h"

namespace iwarp_fpm_cases {

using iwarp_test::IwarpTest;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class IwarpFpm : public IwarpTest {
protected:
    void SetUp() override {
        IwarpTest::SetUp();
        Device().pe.doorbell_size = 1;
        query_ = &Dma(128);
        commit_ = &Dma(128);
        toskiw_device_init_info init{};
        init.hw = dev_->hw;
        init.bar0 = handle_->RegisterSet;
        init.is_pf = 1;
        init.hmc_fn_id = 5;
        init.fpm_query_buf = static_cast<uint64_t*>(query_->va);
        init.fpm_query_buf_pa = query_->pa;
        init.fpm_commit_buf = static_cast<uint64_t*>(commit_->va);
        init.fpm_commit_buf_pa = commit_->pa;
        ASSERT_EQ(toskiw_device_init(dev_, &init), TOSKIW_OK);
        sq_ = &Dma(16 * 64);
        tosk_dma_mem& context = Dma(64);
        toskiw_cqp_init_info info{};
        info.sq_pa = sq_->pa;
        info.host_ctx_pa = context.pa;
        info.dev = dev_;
        info.sq = static_cast<uint64_t*>(sq_->va);
        info.host_ctx = static_cast<uint64_t*>(context.va);
        info.sq_size = 16;
        ASSERT_EQ(dev_->iw_cqp_ops->cqp_init(&cqp_, &info), TOSKIW_OK);
        Keep(cqp_.handle);
        ASSERT_EQ(dev_->iw_cqp_ops->cqp_create(&cqp_, false, nullptr, nullptr), TOSKIW_OK);
        hmc_.hmc_obj = objects_;
        dev_->hmc_info = &hmc_;
    }
    void TearDown() override {
        if (hmc_.sd_table_mem.va != nullptr) (void)toskiw_free_virt_mem(dev_->hw, &hmc_.sd_table_mem);
        if (vf_.hmc_info.sd_table_mem.va != nullptr) (void)toskiw_free_virt_mem(dev_->hw, &vf_.hmc_info.sd_table_mem);
        IwarpTest::TearDown();
    }

    // Every object plentiful, sizes all different; object 0 holds 0x200
    // and object 1 200.
    void LargeProfile() {
        auto& f = Device().pe.fpm;
        f.first_sd_index = 3;
        f.max_sds = 0x1000;
        for (uint32_t i = 0; i < 15; ++i) {
            f.max_cnt[i] = 0x100000;
            f.size_log2[i] = static_cast<uint8_t>(i % 7 + 1);
        }
        f.max_cnt[0] = 0x200;
        f.max_cnt[1] = 200;
        f.max_cnt[4] = 0x1234;
        f.block_a = 2;
        f.block_b = 8;
        f.multiplier = 4;
        f.timer_buckets = 0x20;
        f.max_ceqs = 0x9A;
    }

    // Every object but the page lists takes 0x1E0000 bytes, so that only
    // 0x3000 page-list entries fit in 11 SDs.
    void TightProfile(uint32_t max_sds) {
        auto& f = Device().pe.fpm;
        f = {};
        f.max_sds = max_sds;
        for (uint32_t i = 0; i < 15; ++i) f.max_cnt[i] = 0x100000;
        f.max_cnt[0] = 0x200;
        f.max_cnt[1] = 0;
        f.max_cnt[4] = 0x1D8880;
        f.max_cnt[14] = 0x80000;
        f.block_a = 1;
        f.block_b = 1;
    }

    tosk_dma_mem* query_ = nullptr;
    tosk_dma_mem* commit_ = nullptr;
    tosk_dma_mem* sq_ = nullptr;
    toskiw_sc_cqp cqp_{};
    toskiw_hmc_obj_info objects_[15] = {};
    toskiw_hmc_info hmc_{};
    toskiw_vfdev vf_{};
};

TEST_F(IwarpFpm, OnePassWhenTheSdsSuffice) {
    LargeProfile();
    ASSERT_EQ(toskiw_config_fpm_values(dev_, 128), TOSKIW_OK);
    EXPECT_EQ(Count(Log(), "calculated sd_count"), 1u);
    const uint32_t want[15] = {128, 200, 0, 128 * 4, 0x1234, 1, 512, 256, 128, 4096, 512, 0x20, 0, 0, 0x80000};
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(objects_[i].cnt, want[i]) << i;
    // Parsed from the query: maximum counts, sizes, the fixed ones.
    EXPECT_EQ(objects_[0].max_cnt, 0x200u);
    EXPECT_EQ(objects_[3].size, 16u);
    EXPECT_EQ(objects_[13].size, 128u);
    EXPECT_EQ(objects_[5].size, 8192u);
    EXPECT_EQ(objects_[5].max_cnt, 1u);
    EXPECT_EQ(objects_[8].size, 4u);
    EXPECT_EQ(objects_[10].size, 4u);
    EXPECT_EQ(objects_[14].size, 8u);
    EXPECT_EQ(hmc_.first_sd_index, 3u);
    EXPECT_EQ(dev_->hmc_fpm_misc.max_sds, 0x1000u);
    EXPECT_EQ(dev_->hmc_fpm_misc.max_ceqs, 0x9Au);
    EXPECT_EQ(dev_->hmc_fpm_misc.first_block_size, 2u);
    EXPECT_EQ(dev_->hmc_fpm_misc.signature, TOSKIW_SIG_HMC);
    EXPECT_EQ(hmc_.signature, TOSKIW_SIG_HMC);
    // Bases follow one another in 512-byte units: object 1 after object 0's
    // 128 x 2 bytes, object 2 after object 1's 200 x 4, each rounded up.
    EXPECT_EQ(objects_[0].base, 0u);
    EXPECT_EQ(objects_[1].base, 512u);
    EXPECT_EQ(objects_[2].base, 512u + 1024u);
    // SD count from the committed bytes, and the SD entry array for it.
    uint64_t bytes = 0;
    for (const toskiw_hmc_obj_info& o : objects_) bytes += uint64_t(o.cnt) * o.size;
    EXPECT_EQ(hmc_.sd_cnt, bytes / 0x200000 + 1);
    EXPECT_NE(hmc_.sd_entry, nullptr);
    EXPECT_GE(hmc_.sd_table_mem.size, (hmc_.sd_cnt + 3 + 1) * 48u);
    // The query and the commit both went to the device's own function.
    EXPECT_EQ(Device().pe.fpm_functions, (std::vector<uint8_t>{5, 5}));
}

TEST_F(IwarpFpm, PageListsShrinkUntilTheObjectsFit) {
    TightProfile(11);
    ASSERT_EQ(toskiw_config_fpm_values(dev_, 128), TOSKIW_OK);
    const std::string log = Log();
    EXPECT_EQ(Count(log, "calculated sd_count"), 5u);
    for (const char* pass : {"cnt[x80000]", "cnt[x60C00]", "cnt[x41800]", "cnt[x22400]"}) {
        EXPECT_EQ(Count(log, pass), 1u) << pass;
    }
    EXPECT_EQ(objects_[14].cnt, 0x3000u);
    EXPECT_EQ(objects_[0].cnt, 128u);
    EXPECT_EQ(objects_[6].cnt, 512u);
}

// When only the page lists could shrink and they can shrink no more, the
// sizing ends with -9 and commits nothing.
TEST_F(IwarpFpm, AProfileThatNeverFitsFails) {
    TightProfile(10);
    EXPECT_EQ(toskiw_config_fpm_values(dev_, 128), TOSKIW_ERR_NO_MEMORY);
    EXPECT_EQ(Count(Log(), "calculated sd_count"), 5u);
    for (const auto& run : Device().pe.executed) EXPECT_NE(run.opcode, TOSKIW_CQP_OP_COMMIT_FPM_VALUES);
    EXPECT_EQ(hmc_.sd_entry, nullptr);
}

TEST_F(IwarpFpm, CommitTakesTheCountsGranted) {
    LargeProfile();
    Device().pe.fpm.grant_limit[0] = 100;
    ASSERT_EQ(dev_->iw_hmc_ops->init_iw_hmc(dev_, 5), TOSKIW_OK);
    for (uint32_t i = 0; i < 15; ++i) objects_[i].cnt = 0x10 + i;
    ASSERT_EQ(dev_->iw_hmc_ops->configure_iw_fpm(dev_, 5), TOSKIW_OK);
    // Asked 0x10; the engine may grant fewer, never more.
    EXPECT_EQ(objects_[0].cnt, 0x10u);
    objects_[0].cnt = 0x1F0;
    ASSERT_EQ(dev_->iw_hmc_ops->configure_iw_fpm(dev_, 5), TOSKIW_OK);
    EXPECT_EQ(objects_[0].cnt, 100u);
    EXPECT_EQ(objects_[1].base, (100u * 2 + 511) / 512 * 512);
    // Qword 5 is not asked for: the software writes 0 there.
    EXPECT_EQ(objects_[5].cnt, 1u);
    // An HMC record without its signature is refused.
    hmc_.signature = 0;
    EXPECT_EQ(dev_->iw_hmc_ops->configure_iw_fpm(dev_, 5), TOSKIW_ERR_BAD_PTR);
}

TEST_F(IwarpFpm, FunctionIdsAndVfRecords) {
    LargeProfile();
    struct Case {
        uint8_t function;
        int32_t result;
    };
    for (const Case& c : {Case{47, -31}, Case{3, -31}, Case{15, -31}, Case{16, -10}, Case{46, -10}}) {
        EXPECT_EQ(dev_->iw_hmc_ops->init_iw_hmc(dev_, c.function), c.result) << int(c.function);
        EXPECT_EQ(dev_->iw_hmc_ops->configure_iw_fpm(dev_, c.function), c.result) << int(c.function);
    }
    EXPECT_TRUE(Logged("toskiw_sc_init_iw_hmc: incorrect vf_dev"));
    EXPECT_EQ(toskiw_pf_init_vfhmc(dev_, 15, nullptr), -31);
    EXPECT_EQ(toskiw_pf_init_vfhmc(dev_, 47, nullptr), -31);
    EXPECT_TRUE(Logged("toskiw_pf_init_vfhmc: invalid vf_hmc_fn_id  0xf"));
    // A VF's record: its own table gets the counts given; its query buffer
    // holds what the channel brought (first SD 2, 6 SDs).
    tosk_dma_mem& vf_query = Dma(128);
    for (uint32_t i = 0; i < 128; i += 8) SetQ(vf_query, i, 0);
    SetQ(vf_query, 0, 2 | uint64_t(6) << 32);
    vf_.fpm_query_buf = static_cast<uint64_t*>(vf_query.va);
    vf_.fpm_query_buf_pa = vf_query.pa;
    vf_.vf_hmc_fn_id = 16;
    vf_.index = 2;
    dev_->vf_dev[7] = &vf_;
    uint32_t counts[15];
    for (uint32_t i = 0; i < 15; ++i) counts[i] = 0x31 + 7 * i;
    ASSERT_EQ(toskiw_pf_init_vfhmc(dev_, 16, counts), TOSKIW_OK);
    EXPECT_EQ(vf_.hmc_info.signature, TOSKIW_SIG_HMC);
    EXPECT_EQ(vf_.hmc_info.hmc_fn_id, 16u);
    EXPECT_EQ(vf_.hmc_info.hmc_obj, vf_.hmc_obj);
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(vf_.hmc_obj[i].cnt, counts[i]) << i;
    EXPECT_EQ(vf_.hmc_obj[5].size, 8192u);
    EXPECT_EQ(vf_.hmc_info.sd_cnt, 8u);
    EXPECT_EQ(vf_.hmc_info.sd_entry, vf_.hmc_info.sd_table_mem.va);
    EXPECT_GE(vf_.hmc_info.sd_table_mem.size, 10u * 48);
    dev_->vf_dev[7] = nullptr;

    // A VF record without a query buffer, and none kept for its slot: the PF
    // has none to give, so it stays without one, the channel's answer reads
    // as nothing, and a table of no SDs cannot be allocated.
    auto other = std::make_unique<toskiw_vfdev>();
    other->vf_hmc_fn_id = 17;
    other->index = 35;  // the device's buffer slot 3
    other->hmc_info.hmc_obj = other->hmc_obj;
    dev_->vf_dev[8] = other.get();
    ASSERT_EQ(dev_->vf_fpm_query_buf[3].va, nullptr);
    EXPECT_EQ(dev_->iw_hmc_ops->init_iw_hmc(dev_, 17), TOSKIW_ERR_MEMORY) << Log();
    EXPECT_EQ(other->fpm_query_buf, nullptr);
    EXPECT_EQ(dev_->vf_fpm_query_buf[3].va, nullptr);
    EXPECT_EQ(other->hmc_info.hmc_fn_id, 17u);
    EXPECT_EQ(other->hmc_info.sd_cnt, 0u);
    if (other->hmc_info.sd_table_mem.va != nullptr) (void)toskiw_free_virt_mem(dev_->hw, &other->hmc_info.sd_table_mem);
    dev_->vf_dev[8] = nullptr;
}

}  // namespace iwarp_fpm_cases
