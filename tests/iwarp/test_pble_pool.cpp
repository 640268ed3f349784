// The page-list pool over the engine: object 14 cut into chunk types 0 and
// 1, chunks backed SD by SD as they are first taken (paged where the 2 MB
// block cannot be had), freeing and look-ups, deleting the page-list
// objects, and the page-list routines of a VF and of its PF.
#include <vector>

#include "hmc_fixture.h"

namespace iwarp_pble_cases {

using iwarp_test::IwarpHmcTest;
using Updates = std::vector<std::pair<uint64_t, uint64_t>>;

uint32_t PfInvalidate(uint32_t sd, uint32_t position) { return position << 16 | 0x8000u | sd; }

class IwarpPble : public IwarpHmcTest {
protected:
    void SetUp() override {
        IwarpHmcTest::SetUp();
        small_.assign(8192, toskiw_pble_chunk{});
        big_.assign(512, toskiw_pble_chunk{});
        pool_.type_info[0].chunk = small_.data();
        pool_.type_info[1].chunk = big_.data();
        dev_->pble_rsrc = &pool_;
    }
    int32_t Init(uint64_t base, uint32_t count) {
        Lay(14, base, count, 8);
        return dev_->iw_hmc_ops->pf_hmc_init_pble(dev_);
    }
    int32_t Allocate(uint32_t type, uint32_t* index) {
        *index = 0xA5A5A5A5u;
        return dev_->iw_hmc_ops->pf_hmc_allocate_pble(dev_, type, index);
    }
    uint64_t Va(const tosk_dma_mem& mem) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mem.va)); }

    toskiw_pble_pool pool_{};
    std::vector<toskiw_pble_chunk> small_;
    std::vector<toskiw_pble_chunk> big_;
};

TEST_F(IwarpPble, ChunkTypesSplitThePageLists) {
    struct Case {
        uint64_t base;
        uint32_t first_4k;
        uint32_t chunks_4k;
        uint32_t first_256;
    };
    VekSetDebugPrintMask(TOSKIW_DEBUG_CATEGORY | 0x1u);  // the pool's trace lines print as the application's
    // A base 0x800 into its page: the 4 KB chunks start at the next page.
    for (const Case& c : {Case{0x400000, 0, 512, 0x40000}, Case{0x400800, 256, 511, 256 + 512 * 511}}) {
        pool_.signature = 0;
        ASSERT_EQ(Init(c.base, 0x80000), TOSKIW_OK) << c.base;
        const toskiw_pble_type_info& big = pool_.type_info[1];
        const toskiw_pble_type_info& small = pool_.type_info[0];
        EXPECT_EQ(big.first_fpm_idx, c.first_4k) << c.base;
        EXPECT_EQ(big.max_chunk_cnt, c.chunks_4k) << c.base;
        EXPECT_EQ(big.chunk_size, 512u);
        EXPECT_EQ(big.last_added_chunk, -1);
        EXPECT_EQ(small.first_fpm_idx, c.first_256) << c.base;
        EXPECT_EQ(small.max_chunk_cnt, 8192u);
        EXPECT_EQ(small.chunk_size, 32u);
        EXPECT_EQ(pool_.signature, TOSKIW_SIG_PBLE_POOL);
    }
    EXPECT_TRUE(Logged("[toskiw_sc_pf_hmc_init_pble,"));
    EXPECT_TRUE(Logged("] initial_fpm_idx[0256] chunk_cnt_4k[0511] \n"));
}

TEST_F(IwarpPble, InitRefusesBadRecordsAndCounts) {
    EXPECT_EQ(Init(0, 0x80200), TOSKIW_ERR_INVALID_SIZE);
    EXPECT_TRUE(Logged("toskiw_sc_pf_hmc_init_pble: wrong chunk cnt calculation\n"));
    hmc_.signature = 0;
    EXPECT_EQ(Init(0, 0x80000), TOSKIW_ERR_BAD_PTR);
    EXPECT_TRUE(Logged("toskiw_sc_pf_hmc_init_pble: bad hmc_info->signature\n"));
    hmc_.signature = TOSKIW_SIG_HMC;
    dev_->dev_uk.signature = 0;
    EXPECT_EQ(Init(0, 0x80000), TOSKIW_ERR_BAD_PTR);
    EXPECT_TRUE(Logged("toskiw_sc_pf_hmc_init_pble: bad dev ptr\n"));
    EXPECT_EQ(pool_.signature, 0u);
}

// The 2 MB block a chunk at the start of an SD asks for first is beyond
// what the platform hands out, so the SD is paged: each 4 KB chunk gets a
// page of its own, a 256-byte chunk shares its page with 15 others.
TEST_F(IwarpPble, ChunksAreBackedOnPagedSdsWhenNo2MbBlockIsHad) {
    ASSERT_EQ(Init(0x400000, 0x80000), TOSKIW_OK);
    uint32_t index = 0;
    ASSERT_EQ(Allocate(1, &index), TOSKIW_OK);
    EXPECT_EQ(index, 0u);
    toskiw_hmc_sd_entry& sd = Sd(2);
    ASSERT_TRUE(sd.valid);
    EXPECT_EQ(sd.entry_type, TOSKIW_SD_TYPE_PAGED);
    EXPECT_EQ(SdUpdates(), (Updates{{0x80008002u, sd.u.pd_table.pd_page.pa | 0x801}}));
    EXPECT_EQ(big_[0].addr, Va(sd.u.pd_table.pd_entry[0].bp));
    EXPECT_TRUE(big_[0].backed && big_[0].in_use);
    EXPECT_FALSE(big_[1].backed);
    EXPECT_EQ(pool_.type_info[1].last_added_chunk, 0);

    ASSERT_EQ(Allocate(1, &index), TOSKIW_OK);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(big_[1].addr, Va(sd.u.pd_table.pd_entry[1].bp));
    EXPECT_EQ(PdInvalidates(), (std::vector<uint32_t>{PfInvalidate(2, 0), PfInvalidate(2, 1)}));
    EXPECT_EQ(SdUpdates().size(), 1u);
    uint64_t va = 0;
    uint32_t first = 0;
    ASSERT_EQ(dev_->iw_hmc_ops->pf_hmc_pble_get_va(dev_, 1, 1, &va), TOSKIW_OK);
    EXPECT_EQ(va, big_[1].addr);
    ASSERT_EQ(dev_->iw_hmc_ops->pf_hmc_pble_get_first_fpm_idx(dev_, 1, 1, &first), TOSKIW_OK);
    EXPECT_EQ(first, 512u);

    // Type 0 starts at entry 0x40000, the first byte of SD 3.
    ASSERT_EQ(Allocate(0, &index), TOSKIW_OK);
    EXPECT_EQ(index, 0u);
    ASSERT_TRUE(Sd(3).valid);
    const uint64_t page = Va(Sd(3).u.pd_table.pd_entry[0].bp);
    for (uint32_t k = 0; k < 16; ++k) {
        EXPECT_TRUE(small_[k].backed) << k;
        EXPECT_EQ(small_[k].addr, page + 256 * k) << k;
        EXPECT_EQ(small_[k].first_fpm_idx, 0x40000u + 32 * k) << k;
    }
    EXPECT_FALSE(small_[16].backed);
    EXPECT_EQ(pool_.type_info[0].last_added_chunk, 15);
}

// The page-list object's base is the device's word: a chunk whose SD lies
// past the SD table is refused before the table is touched.
TEST_F(IwarpPble, AChunkPastTheSdTableIsRefused) {
    ASSERT_EQ(Init(uint64_t(hmc_.sd_cnt) * 0x200000, 0x80000), TOSKIW_OK);
    uint32_t index = 0;
    EXPECT_EQ(Allocate(1, &index), TOSKIW_ERR_INVALID_SD_INDEX);
    EXPECT_FALSE(big_[0].backed || big_[0].in_use);
    EXPECT_TRUE(SdUpdates().empty());
    EXPECT_TRUE(PdInvalidates().empty());
}

TEST_F(IwarpPble, FreeingAndLookupsCheckTypeAndIndex) {
    ASSERT_EQ(Init(0, 1024), TOSKIW_OK);  // one 4 KB chunk, sixteen of 256 bytes
    uint32_t index = 0;
    ASSERT_EQ(Allocate(1, &index), TOSKIW_OK);
    EXPECT_EQ(Allocate(1, &index), TOSKIW_ERR_NO_FREE_CHUNK);
    ASSERT_EQ(dev_->iw_hmc_ops->pfvf_hmc_free_pble(dev_, 1, 0), TOSKIW_OK);
    ASSERT_EQ(Allocate(1, &index), TOSKIW_OK);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(SdUpdates().size(), 1u);  // backed once
    uint64_t va = 0;
    uint32_t first = 0;
    struct Case {
        uint32_t type;
        uint32_t index;
        int32_t result;
    };
    for (const Case& c : {Case{1, 1, -34}, Case{0, 16, -34}, Case{3, 0, -10}}) {
        EXPECT_EQ(dev_->iw_hmc_ops->pfvf_hmc_free_pble(dev_, c.type, c.index), c.result) << c.type << " " << c.index;
        EXPECT_EQ(dev_->iw_hmc_ops->pf_hmc_pble_get_va(dev_, c.type, c.index, &va), c.result);
        EXPECT_EQ(dev_->iw_hmc_ops->pf_hmc_pble_get_first_fpm_idx(dev_, c.type, c.index, &first), c.result);
    }
    EXPECT_EQ(Allocate(3, &index), TOSKIW_ERR_BAD_PTR);
    EXPECT_TRUE(Logged("toskiw_sc_pfvf_hmc_free_pble: invalid pble index 0x10\n"));
    EXPECT_TRUE(Logged("toskiw_sc_pf_hmc_alloc_pble: bad type_info ptr\n"));
}

TEST_F(IwarpPble, DeletingThePageListObjectsInvalidatesAndFreesEveryPage) {
    ASSERT_EQ(Init(0x400000, 0x80000), TOSKIW_OK);
    uint32_t index = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Allocate(1, &index), TOSKIW_OK);
    ASSERT_EQ(Allocate(0, &index), TOSKIW_OK);
    PdInvalidates().clear();
    ASSERT_EQ(dev_->iw_hmc_ops->pf_hmc_del_pble_objects(dev_, 5), TOSKIW_OK);
    EXPECT_EQ(PdInvalidates(), (std::vector<uint32_t>{PfInvalidate(2, 0), PfInvalidate(2, 1), PfInvalidate(2, 2),
                                                      PfInvalidate(3, 0)}));
    EXPECT_FALSE(Sd(2).valid || Sd(3).valid);
    EXPECT_EQ(hmc_.sd_use_cnt, 0u);
    EXPECT_EQ(BuffersHeld(), 0u);
    EXPECT_EQ(dev_->iw_hmc_ops->pf_hmc_del_pble_objects(dev_, 16), TOSKIW_ERR_BAD_PTR);
}

// What a VF device sends its PF over the channel, and the PF's answer.
std::vector<std::vector<uint8_t>> g_vf_sent;
int32_t g_vf_send_result = 0;
int32_t VfSend(toskiw_sc_dev*, uint32_t, uint8_t* message, uint16_t length) {
    g_vf_sent.emplace_back(message, message + length);
    return g_vf_send_result;
}

// A VF device asks its PF for the page-list objects of a chunk (type 14, the
// chunk's first entry, 512 entries) before it backs the chunk on a paged SD
// of its own, programs no SD itself, and on deleting invalidates no PD
// register; a refused request backs nothing.
TEST_F(IwarpPble, AVfAsksItsPfForAChunksObjectsAndBacksItOnAPagedSd) {
    ASSERT_EQ(Init(0x400000, 0x80000), TOSKIW_OK);
    dev_->is_pf = 0;
    dev_->vchnl_if_send = VfSend;
    g_vf_sent.clear();
    g_vf_send_result = 0;
    uint32_t index = 0;
    ASSERT_EQ(Allocate(1, &index), TOSKIW_OK);
    EXPECT_EQ(index, 0u);
    toskiw_hmc_sd_entry& sd = Sd(2);
    ASSERT_TRUE(sd.valid);
    EXPECT_EQ(sd.entry_type, TOSKIW_SD_TYPE_PAGED);
    EXPECT_TRUE(SdUpdates().empty());
    EXPECT_TRUE(big_[0].backed && big_[0].in_use);
    EXPECT_EQ(big_[0].addr, Va(sd.u.pd_table.pd_entry[0].bp));
    ASSERT_EQ(g_vf_sent.size(), 1u);
    std::vector<uint8_t> add = {2, 0, 0, 0, 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                14, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0};
    ASSERT_EQ(g_vf_sent[0].size(), add.size());
    std::copy(g_vf_sent[0].begin() + 8, g_vf_sent[0].begin() + 12, add.begin() + 8);  // the request id
    EXPECT_EQ(g_vf_sent[0], add);

    g_vf_send_result = -7;
    EXPECT_EQ(Allocate(1, &index), -7);
    EXPECT_FALSE(big_[1].backed);

    PdInvalidates().clear();
    ASSERT_EQ(dev_->iw_hmc_ops->pf_hmc_del_pble_objects(dev_, 5), TOSKIW_OK);
    EXPECT_TRUE(PdInvalidates().empty());
    EXPECT_FALSE(sd.valid);
    EXPECT_EQ(BuffersHeld(), 0u);
    dev_->is_pf = 1;
}

// A VF's own pool takes the pages it is given: a PD page backs one 4 KB
// chunk; chunks are handed out round-robin and only while backed.
TEST_F(IwarpPble, AVfPoolHandsOutTheChunksItsPagesBack) {
    ASSERT_EQ(Init(0x400000, 0x80000), TOSKIW_OK);
    toskiw_vf_pble_bp page{};
    ASSERT_EQ(toskiw_allocate_dma_mem(dev_->hw, &page.mem, 4096, 4096), TOSKIW_OK);
    uint32_t at = 0;
    ASSERT_EQ(toskiw_vf_hmc_add_bp(dev_, &page, TOSKIW_SD_TYPE_PAGED, 1, &at), TOSKIW_OK);
    EXPECT_EQ(at, 0x400u);  // the PD index
    EXPECT_TRUE(big_[0].backed);
    EXPECT_EQ(big_[0].addr, Va(page.mem));
    EXPECT_EQ(toskiw_vf_hmc_add_bp(dev_, &page, TOSKIW_SD_TYPE_DIRECT, 1, &at), TOSKIW_ERR_INVALID_PBLE_INDEX);
    // A direct page given for type 0 (entry 0x40000 on, SD 3) backs all of
    // that type's 8192 chunks at once, 256 bytes apart.
    toskiw_vf_pble_bp block{};
    block.mem = {reinterpret_cast<void*>(uintptr_t(0x7000000)), 0x3000000, 0x200000};
    ASSERT_EQ(toskiw_vf_hmc_add_bp(dev_, &block, TOSKIW_SD_TYPE_DIRECT, 0, &at), TOSKIW_OK);
    EXPECT_EQ(at, 3u);
    EXPECT_EQ(pool_.type_info[0].last_added_chunk, 8191);
    EXPECT_EQ(small_[8191].addr, 0x7000000u + 256u * 8191);
    EXPECT_EQ(small_[8191].first_fpm_idx, 0x40000u + 32u * 8191);
    EXPECT_EQ(Sd(3).u.bp.addr.pa, 0x3000000u);
    Sd(3).valid = 0;  // not the VF's to free here
    EXPECT_EQ(toskiw_vf_hmc_add_bp(dev_, nullptr, TOSKIW_SD_TYPE_PAGED, 1, &at), TOSKIW_ERR_BAD_PTR);

    uint32_t first = 0;
    uint64_t va = 0;
    uint32_t index = 0xA5A5A5A5u;
    ASSERT_EQ(toskiw_vf_hmc_alloc_pble(dev_, 1, &first, &va, &index), TOSKIW_OK);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(va, Va(page.mem));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(toskiw_vf_hmc_alloc_pble(dev_, 1, &first, &va, &index), TOSKIW_ERR_CHUNK_COUNT);
    EXPECT_TRUE(Logged("toskiw_vf_hmc_alloc_pble: backing page no valid\n"));
    toskiw_vf_free_pbl_chunk_bp(dev_);
    EXPECT_FALSE(Sd(2).valid);
    // The VF's page is gone; what is left is SD 2's page table.
    EXPECT_EQ(BuffersHeld(), 1u);
}

// A PF programs a VF's direct backing page as the SD it names and clears it
// again; function ids beyond the VFs, or another PF's, are refused.
TEST_F(IwarpPble, APfProgramsAndClearsAVfsBackingPages) {
    Lay(14, 0x600000, 0x40000, 8);  // SD 3
    const uint64_t pa = 0x0000001234567000ull;
    ASSERT_EQ(toskiw_pf_configure_vf_bp_for_pbles(dev_, 5, TOSKIW_SD_TYPE_DIRECT, 3, pa), TOSKIW_OK);
    EXPECT_TRUE(Sd(3).valid);
    EXPECT_EQ(SdUpdates(), (Updates{{0x80008003u, pa | 0x803}}));
    EXPECT_EQ(toskiw_pf_configure_vf_bp_for_pbles(dev_, 5, TOSKIW_SD_TYPE_DIRECT, 3, pa), TOSKIW_ERR_INVALID_SD_RANGE);
    EXPECT_EQ(toskiw_pf_configure_vf_bp_for_pbles(dev_, 5, TOSKIW_SD_TYPE_PAGED, 4, pa), TOSKIW_ERR_INVALID_SD_TYPE);
    for (uint8_t function : {uint8_t(47), uint8_t(3)}) {
        EXPECT_EQ(toskiw_pf_configure_vf_bp_for_pbles(dev_, function, TOSKIW_SD_TYPE_DIRECT, 4, pa), -31);
        EXPECT_EQ(toskiw_pf_unconfigure_vf_pble_bp(dev_, function), -31);
    }
    EXPECT_EQ(toskiw_pf_unconfigure_vf_pble_bp(dev_, 16), TOSKIW_ERR_BAD_PTR);
    ASSERT_EQ(toskiw_pf_unconfigure_vf_pble_bp(dev_, 5), TOSKIW_OK);
    EXPECT_EQ(SdUpdates().back(), std::make_pair(uint64_t(0x80008003u), uint64_t(0x802)));
}

}  // namespace iwarp_pble_cases
