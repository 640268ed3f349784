// Host memory cache object ranges over the engine: SDs and PDs added and
// programmed, shared SDs kept while another range holds them, SD commands
// in batches of 11, PD invalidations, range errors, and what a failed
// allocation part-way through a creation leaves.
#include <algorithm>
#include <cstring>

#include "hmc_fixture.h"

namespace iwarp_hmc_cases {

using iwarp_test::IwarpHmcTest;
using Updates = std::vector<std::pair<uint64_t, uint64_t>>;

constexpr uint32_t kPaged = TOSKIW_SD_TYPE_PAGED;
constexpr uint32_t kDirect = TOSKIW_SD_TYPE_DIRECT;

uint32_t PfInvalidate(uint32_t sd, uint32_t position) { return position << 16 | 0x8000u | sd; }

class IwarpHmcObjects : public IwarpHmcTest {};

std::vector<std::vector<uint8_t>> g_hmc_sent;
int32_t g_hmc_send_result = 0;
int32_t HmcCaptureSend(toskiw_sc_dev*, uint32_t, uint8_t* message, uint16_t length) {
    g_hmc_sent.emplace_back(message, message + length);
    return g_hmc_send_result;
}

// Three 4 KB objects from 0x1FE000: PDs 0x1FE and 0x1FF of SD 0 and PD
// 0x200, the first of SD 1.
TEST_F(IwarpHmcObjects, PagedRangeAddsItsPdsAndProgramsItsSds) {
    Lay(1, 0x1FE000, 3, 0x1000);
    ASSERT_EQ(Create(1, 0, 3, kPaged), TOSKIW_OK);
    ASSERT_TRUE(Sd(0).valid && Sd(1).valid);
    EXPECT_EQ(Sd(0).entry_type, kPaged);
    EXPECT_EQ(hmc_.sd_use_cnt, 2u);
    EXPECT_EQ(Sd(0).u.pd_table.use_cnt, 2u);
    EXPECT_EQ(Sd(1).u.pd_table.use_cnt, 1u);
    EXPECT_EQ(hmc_.sd_indexes[0], 0u);
    EXPECT_EQ(hmc_.sd_indexes[1], 1u);
    // Each PD slot of the page table points at its page, valid bit set.
    const toskiw_hmc_pd_entry& pd = Sd(0).u.pd_table.pd_entry[0x1FF];
    ASSERT_TRUE(pd.valid);
    EXPECT_EQ(pd.pd_index, 0x1FFu);
    EXPECT_EQ(Memory().Read(Sd(0).u.pd_table.pd_page.pa + 8 * 0x1FF, 8), pd.bp.pa | 1);
    EXPECT_EQ(Memory().Read(Sd(1).u.pd_table.pd_page.pa, 8), Sd(1).u.pd_table.pd_entry[0].bp.pa | 1);
    const std::vector<uint32_t> added = {PfInvalidate(0, 0x1FE), PfInvalidate(0, 0x1FF), PfInvalidate(1, 0)};
    EXPECT_EQ(PdInvalidates(), added);
    EXPECT_EQ(SdUpdates(), (Updates{{0x80008000u, Sd(0).u.pd_table.pd_page.pa | 0x801},
                                    {0x80008001u, Sd(1).u.pd_table.pd_page.pa | 0x801}}));

    ASSERT_EQ(Delete(1, 0, 3), TOSKIW_OK);
    std::vector<uint32_t> both = added;
    both.insert(both.end(), added.begin(), added.end());
    EXPECT_EQ(PdInvalidates(), both);
    EXPECT_EQ(SdUpdates().size(), 4u);
    EXPECT_EQ(SdUpdates()[2], std::make_pair(uint64_t(0x80008000u), uint64_t(0x800)));
    EXPECT_EQ(SdUpdates()[3], std::make_pair(uint64_t(0x80008001u), uint64_t(0x800)));
    EXPECT_FALSE(Sd(0).valid || Sd(1).valid);
    EXPECT_EQ(hmc_.sd_use_cnt, 0u);
    EXPECT_EQ(BuffersHeld(), 0u);
}

// Object 1 has a PD in SD 0 and one in SD 1, object 2 a PD in SD 1:
// deleting object 1 clears SD 0 only, SD 1 stays until object 2 goes too.
TEST_F(IwarpHmcObjects, SharedSdStaysWhileHeld) {
    Lay(1, 0x1FF000, 2, 0x1000);
    Lay(2, 0x201000, 1, 0x1000);
    ASSERT_EQ(Create(1, 0, 2, kPaged), TOSKIW_OK);
    ASSERT_EQ(Create(2, 0, 1, kPaged), TOSKIW_OK);
    EXPECT_EQ(SdUpdates().size(), 2u);  // SD 1 was programmed once
    EXPECT_EQ(Sd(1).u.pd_table.use_cnt, 2u);

    ASSERT_EQ(Delete(1, 0, 2), TOSKIW_OK);
    EXPECT_FALSE(Sd(0).valid);
    EXPECT_TRUE(Sd(1).valid);
    EXPECT_TRUE(Sd(1).u.pd_table.pd_entry[1].valid);
    EXPECT_EQ(hmc_.sd_use_cnt, 1u);
    EXPECT_EQ(SdUpdates().size(), 3u);
    EXPECT_EQ(SdUpdates().back(), std::make_pair(uint64_t(0x80008000u), uint64_t(0x800)));

    ASSERT_EQ(Delete(2, 0, 1), TOSKIW_OK);
    EXPECT_FALSE(Sd(1).valid);
    EXPECT_EQ(SdUpdates().back(), std::make_pair(uint64_t(0x80008001u), uint64_t(0x800)));
    EXPECT_EQ(BuffersHeld(), 0u);
}

// Page-list objects take paged SDs without PDs: a range whose last byte is
// the last of an SD needs no SD after it.
TEST_F(IwarpHmcObjects, ALastByteOnAnSdBoundaryTakesNoFurtherSd) {
    struct Case {
        uint32_t count;
        size_t sds;
    };
    for (const Case& c : {Case{0x40000, 1}, Case{0x40001, 2}}) {
        Lay(14, 0, c.count, 8);
        SdUpdates().clear();
        ASSERT_EQ(Create(14, 0, c.count, kPaged), TOSKIW_OK) << c.count;
        EXPECT_EQ(SdUpdates().size(), c.sds) << c.count;
        EXPECT_EQ(hmc_.sd_use_cnt, c.sds) << c.count;
        ASSERT_EQ(Delete(14, 0, c.count), TOSKIW_OK) << c.count;
        EXPECT_EQ(BuffersHeld(), 0u) << c.count;
    }
}

// SD 1 is programmed already when a range over SDs 0-2 brings in SDs 0 and
// 2: both are programmed, SD 1 once more with the same value. (Another
// function's record takes no PDs, so its SDs cost a page table each.)
TEST_F(IwarpHmcObjects, SdsBroughtInAroundAHeldOneAreAllProgrammed) {
    dev_->hmc_info = nullptr;
    Lay(2, 0x200000, 1, 0x1000);
    Lay(3, 0x1FF000, 0x202, 0x1000);
    ASSERT_EQ(Create(2, 0, 1, kPaged), TOSKIW_OK);
    ASSERT_EQ(Create(3, 0, 0x202, kPaged), TOSKIW_OK);
    const uint64_t table1 = Sd(1).u.pd_table.pd_page.pa | 0x801;
    EXPECT_EQ(SdUpdates(), (Updates{{0x80008001u, table1},
                                    {0x80008000u, Sd(0).u.pd_table.pd_page.pa | 0x801},
                                    {0x80008001u, table1},
                                    {0x80008002u, Sd(2).u.pd_table.pd_page.pa | 0x801}}));
    dev_->hmc_info = &hmc_;
}

TEST_F(IwarpHmcObjects, ElevenSdEntriesACommand) {
    Lay(14, 0, 13 * 0x40000, 8);
    ASSERT_EQ(Create(14, 0, 13 * 0x40000, kPaged), TOSKIW_OK);
    std::vector<size_t> batches;
    for (const auto& run : Device().pe.executed) {
        if (run.opcode == TOSKIW_CQP_OP_UPDATE_PE_SDS) batches.push_back(run.qwords[3] & 0xF);
    }
    // The SD buffer holds what does not fit the WQE's three entries.
    EXPECT_EQ(batches, (std::vector<size_t>{8, 0}));
    ASSERT_EQ(SdUpdates().size(), 13u);
    for (uint32_t j = 0; j < 13; ++j) EXPECT_EQ(SdUpdates()[j].first, 0x80008000u | j) << j;
}

TEST_F(IwarpHmcObjects, RangesOutsideTheObjectOrTheSdsAreRefused) {
    Lay(3, 0x1000, 0x20, 0x100);
    Lay(14, 0, 17 * 0x40000, 8);
    struct Case {
        uint32_t type;
        uint32_t start;
        uint32_t count;
        int32_t result;
    };
    for (const Case& c : {Case{3, 0x20, 1, -39}, Case{3, 0x1F, 2, -40}, Case{14, 0, 17 * 0x40000, -35}}) {
        EXPECT_EQ(Create(c.type, c.start, c.count, kPaged), c.result) << c.type << " " << c.start;
        EXPECT_EQ(Delete(c.type, c.start, c.count), c.result) << c.type << " " << c.start;
    }
    EXPECT_TRUE(Logged("toskiw_sc_create_hmc_obj: error type 3, start = 31, req cnt 2, cnt = 32\n"));
    EXPECT_TRUE(Logged("toskiw_sc_del_hmc_obj: error start_idx[0032]  >= [type 0003].cnt[0032]\n"));
    EXPECT_TRUE(Logged("toskiw_sc_del_hmc_obj: error start_idx[0031] + count 0002  >= [type 0003].cnt[0032]\n"));
    EXPECT_TRUE(Logged("toskiw_sc_del_hmc_obj: error invalid sd_idx\n"));
    EXPECT_TRUE(Device().pe.executed.empty());
    EXPECT_EQ(BuffersHeld(), 0u);
}

// SD 1's page table cannot be had: SD 0 gives back its PD 0x1FF and is
// released by its own index (0), never by the PD's (0x1FF, whose entry
// lies beyond the SDs in use and keeps its bytes).
TEST_F(IwarpHmcObjects, UndoOfAPagedSdRemovesItsPdsAndReleasesItByItsIndex) {
    (void)toskiw_free_virt_mem(dev_->hw, &hmc_.sd_table_mem);
    ASSERT_EQ(toskiw_allocate_virt_mem(dev_->hw, &hmc_.sd_table_mem, 0x200 * TOSKIW_SD_ENTRY_BYTES), TOSKIW_OK);
    hmc_.sd_entry = hmc_.sd_table_mem.va;
    std::memset(&Sd(0x1FF), 0x5A, sizeof(toskiw_hmc_sd_entry));
    Lay(1, 0x1FF000, 2, 0x1000);
    FailDma(3);  // SD 0's table, PD 0x1FF's page, then SD 1's table
    EXPECT_EQ(Create(1, 0, 2, kPaged), TOSKIW_ERR_NO_MEMORY);
    EXPECT_FALSE(Sd(0).valid);
    EXPECT_EQ(hmc_.sd_use_cnt, 0u);
    EXPECT_EQ(Sd(0).u.pd_table.use_cnt, 0u);
    EXPECT_EQ(PdInvalidates(), (std::vector<uint32_t>{PfInvalidate(0, 0x1FF), PfInvalidate(0, 0x1FF)}));
    EXPECT_TRUE(SdUpdates().empty());
    EXPECT_EQ(BuffersHeld(), 0u);
    const auto* untouched = reinterpret_cast<const uint8_t*>(&Sd(0x1FF));
    for (size_t i = 0; i < sizeof(toskiw_hmc_sd_entry); ++i) ASSERT_EQ(untouched[i], 0x5A) << i;
}

// A direct SD held by two object ranges is released by the second only:
// the first release answers "in use" and leaves it valid.
TEST(IwarpHmcSdRelease, ADirectSdGoesWithItsLastHolder) {
    toskiw_hmc_sd_entry entries[3] = {};
    toskiw_hmc_info info = {};
    info.sd_entry = entries;
    info.sd_cnt = 3;
    info.sd_use_cnt = 2;
    entries[2].entry_type = TOSKIW_SD_TYPE_DIRECT;
    entries[2].valid = 1;
    entries[2].u.bp.use_cnt = 2;
    EXPECT_EQ(toskiw_hmc_release_sd_direct(&info, 2), TOSKIW_ERR_SD_IN_USE);
    EXPECT_EQ(entries[2].valid, 1);
    EXPECT_EQ(entries[2].u.bp.use_cnt, 1u);
    EXPECT_EQ(info.sd_use_cnt, 2u);
    EXPECT_EQ(toskiw_hmc_release_sd_direct(&info, 2), TOSKIW_OK);
    EXPECT_EQ(entries[2].valid, 0);
    EXPECT_EQ(entries[2].u.bp.use_cnt, 0u);
    EXPECT_EQ(info.sd_use_cnt, 1u);
}

TEST_F(IwarpHmcObjects, DirectSdsNeedA2MbBlock) {
    // The platform hands out at most 128 KB of contiguous DMA memory, so a
    // direct SD's 2 MB block is never had and the creation ends at once.
    Lay(0, 0, 0x180, 0x2000);
    EXPECT_EQ(Create(0, 0, 0x180, kDirect), TOSKIW_ERR_NO_MEMORY);
    EXPECT_FALSE(Sd(0).valid);
    EXPECT_EQ(hmc_.sd_use_cnt, 0u);
    EXPECT_TRUE(SdUpdates().empty());
    EXPECT_EQ(BuffersHeld(), 0u);
}

// PD 0x1FF's page cannot be had: PD 0x1FE is taken back, SD 1's PD is
// added and taken back at once, both SDs are still programmed, and the
// creation reports the failure.
TEST_F(IwarpHmcObjects, AFailedPdIsRolledBackAndReported) {
    Lay(1, 0x1FE000, 3, 0x1000);
    FailDma(3);  // SD 0's table, PD 0x1FE, then PD 0x1FF
    EXPECT_EQ(Create(1, 0, 3, kPaged), TOSKIW_ERR_NO_MEMORY);
    EXPECT_TRUE(Sd(0).valid && Sd(1).valid);
    EXPECT_EQ(Sd(0).u.pd_table.use_cnt, 0u);
    EXPECT_EQ(Sd(1).u.pd_table.use_cnt, 0u);
    EXPECT_EQ(PdInvalidates(), (std::vector<uint32_t>{PfInvalidate(0, 0x1FE), PfInvalidate(0, 0x1FE),
                                                      PfInvalidate(1, 0), PfInvalidate(1, 0)}));
    EXPECT_EQ(SdUpdates().size(), 2u);
    EXPECT_EQ(BuffersHeld(), 2u);  // the two page tables
    ASSERT_EQ(Delete(1, 0, 3), TOSKIW_OK);
    EXPECT_EQ(BuffersHeld(), 0u);
}

// The engine refuses the SD clear: the SDs' memory is freed all the same and
// the deletion reports the refusal.
TEST_F(IwarpHmcObjects, AFailedSdClearIsReported) {
    Lay(14, 0, 0x40000, 8);
    ASSERT_EQ(Create(14, 0, 0x40000, kPaged), TOSKIW_OK);
    Device().pe.failing_opcodes[TOSKIW_CQP_OP_UPDATE_PE_SDS] = {0x8001, 0x0001};
    EXPECT_EQ(Delete(14, 0, 0x40000), TOSKIW_ERR_CQP_COMPL_ERROR);
    EXPECT_TRUE(Logged("toskiw_finish_del_sd_reg: error cqp sd sd_grp\n"));
    EXPECT_FALSE(Sd(0).valid);
    EXPECT_EQ(BuffersHeld(), 0u);
}

// A VF device asks its PF (type, start 0, count); only its page lists have
// pages of its own to give back, and a refusal is reported after that.
TEST_F(IwarpHmcObjects, AVfDeviceAsksItsPfForObjectRanges) {
    Lay(3, 0x1000, 0x20, 0x100);
    Lay(14, 0, 0x40000, 8);
    ASSERT_EQ(Create(14, 0, 0x40000, kPaged), TOSKIW_OK);
    dev_->is_pf = 0;
    dev_->vchnl_if_send = HmcCaptureSend;
    g_hmc_sent.clear();
    g_hmc_send_result = 0;
    EXPECT_EQ(Create(3, 4, 0x1C, kPaged), TOSKIW_OK);
    EXPECT_EQ(Create(3, 0x1F, 2, kPaged), -40);  // checked before asking
    g_hmc_send_result = -7;
    EXPECT_EQ(Delete(14, 0, 0x40000), -7);
    EXPECT_FALSE(Sd(0).valid);
    EXPECT_EQ(BuffersHeld(), 0u);
    ASSERT_EQ(g_hmc_sent.size(), 2u);
    // Bytes 8-11 carry the request's id, which its answer hands back.
    std::vector<uint8_t> add = {2, 0, 0, 0, 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                3, 0, 0, 0, 0, 0, 0, 0, 0x1C, 0, 0, 0};
    ASSERT_EQ(g_hmc_sent[0].size(), add.size());
    std::copy(g_hmc_sent[0].begin() + 8, g_hmc_sent[0].begin() + 12, add.begin() + 8);
    EXPECT_NE(add[8] | add[9] | add[10] | add[11], 0);
    EXPECT_EQ(g_hmc_sent[0], add);
    EXPECT_EQ(g_hmc_sent[1][0], 3);
    EXPECT_EQ(g_hmc_sent[1][16], 14);
    EXPECT_EQ(g_hmc_sent[1][26], 4);  // 0x40000 objects
    dev_->is_pf = 1;
}

}  // namespace iwarp_hmc_cases
