// The pipeline blocks' software tables: their set-up from the package's
// table sections, groups, pools, TCAM keys, the field-vector search, and
// the update sections that carry recorded changes to the device.
#include "merx_pipeline_fixture.h"

namespace merx_pipeline_test {
namespace table_cases {

// Each value takes two bytes, low byte first, so {0x0002, 0x0000, 0x2005} gives 02 00 00 00 05 20.
std::vector<uint8_t> Le16s(const std::vector<uint16_t>& values) {
    std::vector<uint8_t> bytes(2 * values.size());
    for (size_t i = 0; i < values.size(); ++i) Put16(bytes, 2 * i, values[i]);
    return bytes;
}

// A TCAM section: u16 count, then 13-byte entries.
std::vector<uint8_t> TcamData(uint16_t count, const std::vector<uint8_t>& entries) {
    // The count is written as given and is not derived from the entries, so a caller must pass 2
    // with 26 bytes to describe two whole entries.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
    bytes.insert(bytes.end(), entries.begin(), entries.end());
    return bytes;
}

// A switch field vector: 48 words {protocol, offset}, protocol 0x70 where
// no protocol is given.
std::vector<uint8_t> SwVector(const std::vector<std::pair<unsigned, uint8_t>>& words) {
    std::vector<uint8_t> fv(96);
    for (size_t w = 0; w < 48; ++w) {
        fv[2 * w] = 0x70;
        // Offsets run from 1 to 48, so no two words of a vector are alike even where they share a
        // protocol.
        fv[2 * w + 1] = static_cast<uint8_t>(w + 1);
    }
    // Only the protocol byte is replaced and the offset stays: {3, 9} sets fv[6] to 9 and leaves
    // fv[7] at 4.
    for (const auto& [word, protocol] : words) fv[2 * word] = protocol;
    return fv;
}

// The tests here share one package, loaded and turned into tables by LoadTables; a test that needs
// no package skips that call. The inherited TearDown frees the tables again at the end.
class PipelineTables : public MerxPipelineTest {
protected:
    // Block 0 sections (never copied), block 2 tables, block 1's field
    // vectors in two sections, a redirect section that claims more entries
    // than it holds, and switch field vectors for the search.
    void LoadTables() {
        // The header is a u16 count and a u16 first index, so the two vectors appended below get
        // indices 5 and 6.
        std::vector<uint8_t> sw_a = {2, 0, 5, 0};  // two vectors, from index 5
        for (const auto& fv : {SwVector({{0, 1}, {3, 9}, {47, 20}}), SwVector({{10, 9}, {11, 1}})}) {
            sw_a.insert(sw_a.end(), fv.begin(), fv.end());
        }
        std::vector<uint8_t> sw_b = {3, 0, 40, 0};  // three claimed, one and a part held, from index 40
        const std::vector<uint8_t> fv40 = SwVector({{1, 9}, {2, 20}});
        sw_b.insert(sw_b.end(), fv40.begin(), fv40.end());
        // The 50 bytes are less than a 96-byte vector. They hold protocol 9, which the search test
        // looks for, so reading them as a vector would show up as an extra match after index 40.
        sw_b.insert(sw_b.end(), 50, 9);
        // Section numbers tell the blocks apart: 12 to 14 belong to block 0, 25 and 26 to block 1,
        // 32 to 36 to block 2. Repeated numbers, such as the two 26 sections, check that the fill
        // carries on where the previous section ended.
        LoadBuffers({
            {{12, TableData(8, 0, Pattern(8, 0x10))},
             {13, TableData(2, 0, Le16s({0x0003, 0x0004}))},
             {14, TcamData(2, Pattern(26, 0x20))},
             {32, TableData(6, 0x300, {3, 3, 7, 0, 7, 9})},
             {32, TableData(2, 0x100, {5, 5})},
             {33, TableData(3, 0, Le16s({0x0002, 0x0000, 0x2005}))},
             {34, TcamData(2, Pattern(26, 0x30))},
             {35, TableData(4, 0, Pattern(4, 0x40))},
             {36, TableData(1, 0, Pattern(48, 0x50))}},
            {{25, TableData(200, 0, Pattern(6, 0x60))},
             {26, TableData(10, 0x40, Pattern(640, 0x61))},
             {26, TableData(10, 0x7F, Pattern(640, 0x62))}},
            {{16, sw_a}, {16, sw_b}},
        });
        // A fatal assertion inside LoadBuffers only returns from LoadBuffers, so it has to be
        // checked here before the tables are built; the tests check again after LoadTables for the
        // same reason.
        if (HasFatalFailure()) return;
        ASSERT_EQ(merx_pipe_tables_init(Hw()), MERX_SUCCESS);
    }
};

TEST_F(PipelineTables, BlocksOneToThreeMirrorThePackageAndBlockZeroStaysZero) {
    LoadTables();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    const merx_pipe_block& b0 = hw->blk[0];
    // The section number is recorded for block 0 although its contents, Pattern(8, 0x10), must not
    // be copied.
    EXPECT_EQ(b0.xlt1.sid, 12u);
    EXPECT_EQ(b0.es.fvw, 48);
    EXPECT_EQ(std::vector<uint8_t>(b0.xlt1.t, b0.xlt1.t + 1024), std::vector<uint8_t>(1024, 0));
    EXPECT_EQ(b0.xlt2.t[0], 0);
    EXPECT_EQ(b0.prof.t[0].prof_id, 0);
    const merx_pipe_block& b2 = hw->blk[2];
    // Two packet-type map sections follow each other whatever their offsets say.
    EXPECT_EQ(std::vector<uint8_t>(b2.xlt1.t, b2.xlt1.t + 9), std::vector<uint8_t>({3, 3, 7, 0, 7, 9, 5, 5, 0}));
    EXPECT_EQ(b2.xlt2.t[0], 2);
    const uint8_t* tcam = reinterpret_cast<const uint8_t*>(b2.prof.t);
    EXPECT_EQ(std::vector<uint8_t>(tcam, tcam + 26), Pattern(26, 0x30));
    // Two entries of 13 bytes fill bytes 0 to 25, so byte 26 is the first that must still be zero.
    EXPECT_EQ(tcam[26], 0);
    EXPECT_EQ(std::vector<uint8_t>(b2.prof_redir.t, b2.prof_redir.t + 4), Pattern(4, 0x40));
    const uint8_t* fv2 = reinterpret_cast<const uint8_t*>(b2.es.t);
    EXPECT_EQ(std::vector<uint8_t>(fv2, fv2 + 48), Pattern(48, 0x50));
    EXPECT_EQ(b2.es.reverse, 1);
    // Block 1: two sections of ten vectors fill vectors 0 to 19.
    const merx_pipe_block& b1 = hw->blk[1];
    const uint8_t* fv1 = reinterpret_cast<const uint8_t*>(b1.es.t);
    EXPECT_EQ(std::vector<uint8_t>(fv1, fv1 + 640), Pattern(640, 0x61));
    EXPECT_EQ(std::vector<uint8_t>(fv1 + 640, fv1 + 1280), Pattern(640, 0x62));
    EXPECT_EQ(fv1[1280], 0);
    uint8_t prot = 0;
    uint16_t off = 0;
    // Vector 19, word 31 starts at byte 19 * 64 + 31 * 2 = 1278, which is byte 638 of the second
    // section: the last word that was copied.
    ASSERT_EQ(merx_field_vector_word(hw, 1, 19, 31, &prot, &off), MERX_SUCCESS);
    EXPECT_EQ(prot, Pattern(640, 0x62)[640 - 2]);
    EXPECT_EQ(off, Pattern(640, 0x62)[640 - 1]);
    EXPECT_EQ(merx_field_vector_word(hw, 1, 128, 0, &prot, &off), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_field_vector_word(hw, 1, 0, 32, &prot, &off), MERX_ERR_INVALID_PARAM);
    // A section claiming 200 entries copies the six it holds.
    std::vector<uint8_t> redirect = Pattern(6, 0x60);
    // The table has 128 entries; those past the six copied ones must stay zero.
    redirect.resize(128, 0);
    EXPECT_EQ(std::vector<uint8_t>(b1.prof_redir.t, b1.prof_redir.t + 128), redirect);
    // Memberships are rebuilt from the value tables.
    EXPECT_TRUE(b2.xlt1.ptg_tbl[3].in_use);
    EXPECT_TRUE(b2.xlt1.ptg_tbl[9].in_use);
    // Group 9 appears once in the map and is in use; 4 is never a value there, only a packet type
    // number, so group 4 stays free.
    EXPECT_FALSE(b2.xlt1.ptg_tbl[4].in_use);
    uint8_t ptg = 0;
    ASSERT_EQ(merx_ptype_group_get(hw, 2, 4, &ptg), MERX_SUCCESS);
    EXPECT_EQ(ptg, 7);
    // Packet types 2 and 4 both hold group 7. The later one heads the member list, so the rebuild
    // adds members at the front while walking upwards.
    EXPECT_EQ(b2.xlt1.ptg_tbl[7].first, &b2.xlt1.ptypes[4]);
    EXPECT_EQ(b2.xlt1.ptypes[4].next, &b2.xlt1.ptypes[2]);
    EXPECT_TRUE(b2.xlt2.vsig_tbl[2].in_use);
    // The package value is 0x2005. Its low 13 bits, 5, index the group table; the bits above them
    // are the PF number.
    EXPECT_TRUE(b2.xlt2.vsig_tbl[5].in_use);
    EXPECT_EQ(b2.xlt2.vsig_tbl[2].first, &b2.xlt2.vsis[0]);
    // Memberships that came from the package are not marked changed, so a later write of changed
    // VSIs does not send them.
    EXPECT_EQ(b2.xlt2.vsis[0].changed, 0);
    // Release empties every block record.
    merx_pipe_tables_free(hw);
    EXPECT_EQ(hw->blk[2].xlt1.t, nullptr);
    EXPECT_EQ(hw->blk[2].xlt1.sid, 0u);
    EXPECT_EQ(merx_ptype_group_get(hw, 2, 4, &ptg), MERX_ERR_INVALID_PARAM);
}

TEST_F(PipelineTables, WithoutAPackageTheTablesStayEmpty) {
    OpenPackageAdapter();
    if (HasFatalFailure()) return;
    // A missing package is not an error: set-up only logs it, and the table sizes checked below
    // are still filled in.
    ASSERT_EQ(merx_pipe_tables_init(Hw()), MERX_SUCCESS);
    EXPECT_TRUE(Logged("hw->seg is NULL, tables are not filled\n")) << Log();
    EXPECT_EQ(Hw()->blk[4].prof.count, 64);
    EXPECT_EQ(Hw()->blk[4].es.count, 32);
}

TEST_F(PipelineTables, EachPfDrawsFromItsQuarterOfAPool) {
    LoadTables();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    // Takes indices until the pool refuses and returns those it got. They stay taken, and hw keeps
    // the PF number set here, so later calls in the test run as that PF.
    auto draw = [hw](uint8_t pf, uint16_t type) {
        hw->pf_number = pf;
        std::vector<uint16_t> ids;
        uint16_t id = 0xBEEF;
        while (merx_pool_take_index(hw, type, &id) == MERX_SUCCESS) ids.push_back(id);
        return ids;
    };
    // A quarter is eight profile IDs: PF 3 gets 24 to 31. PF 0's quarter is 0 to 7, but 0 to 3 are
    // not handed out.
    EXPECT_EQ(draw(0, 104), std::vector<uint16_t>({4, 5, 6, 7}));
    EXPECT_EQ(draw(3, 104), std::vector<uint16_t>({24, 25, 26, 27, 28, 29, 30, 31}));
    // TCAM entries come in quarters of 16, so PF 1 starts at 1 * 16 and ends at 31.
    const std::vector<uint16_t> tcam = draw(1, 105);
    ASSERT_EQ(tcam.size(), 16u);
    EXPECT_EQ(tcam.front(), 16);
    EXPECT_EQ(tcam.back(), 31);
    uint16_t id = 0xBEEF;
    hw->pf_number = 4;
    EXPECT_EQ(merx_pool_take_index(hw, 72, &id), MERX_ERR_AQ_ERROR);
    hw->pf_number = 0;
    EXPECT_EQ(merx_pool_take_index(hw, 74, &id), MERX_ERR_AQ_ERROR);
    EXPECT_EQ(merx_pool_take_index(hw, 106, &id), MERX_ERR_AQ_ERROR);
    // None of the three refused draws may write to the output, so it keeps its starting value.
    EXPECT_EQ(id, 0xBEEF);
    uint32_t block = 9;
    bool is_tcam = false;
    ASSERT_EQ(merx_pool_type_to_block(97, &block, &is_tcam), MERX_SUCCESS);
    EXPECT_EQ(block, 3u);
    EXPECT_TRUE(is_tcam);
    // A released profile ID goes back to the firmware and can be drawn again.
    Device().events.clear();
    EXPECT_EQ(merx_pool_release_profile_id(hw, 4, 6), MERX_SUCCESS);
    EXPECT_EQ(Sent(0x0209).size(), 1u);
    // PF 0 still holds 4, 5 and 7 from the first draw, so the released 6 is the only one left to
    // get.
    EXPECT_EQ(draw(0, 104), std::vector<uint16_t>({6}));
    EXPECT_EQ(merx_pool_release_profile_id(hw, 5, 6), MERX_ERR_INVALID_PARAM);
}

// The encoder works on plain byte arrays, so this test needs no adapter. A key has two equal
// halves: the first holds the inverted value, the second the value itself, and both bits of a pair
// together express match, don't care or never match.
TEST(MerxTcamKey, EncodesEachBitAndRefusesBadMasks) {
    // Key 0xFE / inverted 0x01 for value 0x01 with a full update mask.
    uint8_t key[10];
    std::memset(key, 0xC3, sizeof(key));
    const uint8_t one = 0x01;
    // Null masks mean update every bit, with no don't-care and no never-match bits. Offset 2 in a
    // 10-byte key addresses bytes 2 and 2 + 5 = 7; the neighbours must keep 0xC3.
    ASSERT_EQ(merx_tcam_key_encode(key, 10, &one, nullptr, nullptr, nullptr, 2, 1), MERX_SUCCESS);
    EXPECT_EQ(key[2], 0xFE);
    EXPECT_EQ(key[7], 0x01);
    EXPECT_EQ(key[1], 0xC3);
    EXPECT_EQ(key[3], 0xC3);
    // Update mask keeps bits; don't-care gives 1/1, never-match 0/0.
    std::memset(key, 0xC3, sizeof(key));
    const uint8_t value[2] = {0xA5, 0x0F};
    const uint8_t update[2] = {0x0F, 0xFF};
    const uint8_t dont_care[2] = {0x00, 0x30};
    const uint8_t never[2] = {0x00, 0x80};
    // Two bytes from offset 0 touch key bytes 0 and 1 and their partners 5 and 6.
    ASSERT_EQ(merx_tcam_key_encode(key, 10, value, update, dont_care, never, 0, 2), MERX_SUCCESS);
    EXPECT_EQ(key[0], 0xCA);  // high nibble kept, low nibble ~5
    EXPECT_EQ(key[5], 0xC5);
    EXPECT_EQ(key[1], 0x70);  // bits 4-5 don't care, bit 7 never matches, 6 value 0
    // Bits 0 to 3 have value 1 and bits 4 and 5 are don't care, which sets all six here; bit 6 has
    // value 0 and bit 7 never matches, so both are clear: 0x3F.
    EXPECT_EQ(key[6], 0x3F);
    // Refusals.
    std::memset(key, 0xC3, sizeof(key));
    const uint8_t two_bits[2] = {0x01, 0x02};
    const uint8_t overlap_late[2] = {0x00, 0x04};
    // At most one never-match bit is allowed over the whole key, not per byte. The two bits lie in
    // different bytes, and the count is checked before anything is written.
    EXPECT_EQ(merx_tcam_key_encode(key, 10, value, nullptr, nullptr, two_bits, 0, 2), MERX_ERR_CFG);
    EXPECT_EQ(key[0], 0xC3);  // nothing written
    // A single never-match bit passes that count, but it is also a don't-care bit in the second
    // byte. This conflict is found byte by byte, so a caller must not use the key after a failure.
    EXPECT_EQ(merx_tcam_key_encode(key, 10, value, nullptr, overlap_late, overlap_late, 0, 2), MERX_ERR_CFG);
    EXPECT_EQ(key[0], 0x5A);  // the first byte was written before the second failed
    EXPECT_EQ(key[1], 0xC3);
    // A key of 9 bytes cannot be split into two equal halves.
    EXPECT_EQ(merx_tcam_key_encode(key, 9, value, nullptr, nullptr, nullptr, 0, 1), MERX_ERR_CFG);
    // Offset 4 plus two bytes ends at 6, past the five-byte half.
    EXPECT_EQ(merx_tcam_key_encode(key, 10, value, nullptr, nullptr, nullptr, 4, 2), MERX_ERR_CFG);
    // With no bytes to encode, offset 5 still fits the half (5 + 0 = 5), so this succeeds.
    EXPECT_EQ(merx_tcam_key_encode(key, 10, value, nullptr, nullptr, never, 5, 0), MERX_SUCCESS);
}

TEST_F(PipelineTables, PacketTypesMoveBetweenGroups) {
    LoadTables();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    // The package has no packet-type map for block 1, so all its packet types start in group 0 and
    // new groups are numbered from 1.
    const uint8_t a = merx_ptype_group_new(hw, 1);
    const uint8_t b = merx_ptype_group_new(hw, 1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(merx_ptype_group_move(hw, 1, 1023, a), MERX_SUCCESS);
    EXPECT_EQ(merx_ptype_group_move(hw, 1, 1024, a), MERX_ERR_INVALID_PARAM);
    // Group 77 was never created, and a packet type can only move to a group in use.
    EXPECT_EQ(merx_ptype_group_move(hw, 1, 5, 77), MERX_ERR_DOES_NOT_EXIST);
    ASSERT_EQ(merx_ptype_group_move(hw, 1, 7, a), MERX_SUCCESS);
    // Packet type 1023 was already in a, so this move must also unlink it there; otherwise the
    // release of a below would detach it from b.
    ASSERT_EQ(merx_ptype_group_move(hw, 1, 1023, b), MERX_SUCCESS);
    EXPECT_EQ(hw->blk[1].xlt1.t[1023], b);
    // Releasing a detaches only what is left in it.
    merx_ptype_group_release(hw, 1, a);
    uint8_t ptg = 0xEE;
    ASSERT_EQ(merx_ptype_group_get(hw, 1, 7, &ptg), MERX_SUCCESS);
    EXPECT_EQ(ptg, 0);
    ASSERT_EQ(merx_ptype_group_get(hw, 1, 1023, &ptg), MERX_SUCCESS);
    EXPECT_EQ(ptg, b);
    EXPECT_EQ(merx_ptype_group_get(hw, 1, 1024, &ptg), MERX_ERR_INVALID_PARAM);
    // Moving to group 0 leaves the value table as it was.
    ASSERT_EQ(merx_ptype_group_move(hw, 1, 1023, 0), MERX_SUCCESS);
    EXPECT_EQ(hw->blk[1].xlt1.t[1023], b);
    EXPECT_EQ(hw->blk[1].xlt1.ptg_tbl[b].first, nullptr);
    uint8_t is_new = 9;
    // Packet type 9 is still in group 0, which counts as having no group, so a new one is made for
    // it.
    ASSERT_EQ(merx_ptype_group_get_or_new(hw, 1, 9, &ptg, &is_new), MERX_SUCCESS);
    EXPECT_EQ(ptg, 1);  // released, so free again
    EXPECT_EQ(is_new, 1);
    ASSERT_EQ(merx_ptype_group_get_or_new(hw, 1, 9, &ptg, &is_new), MERX_SUCCESS);
    EXPECT_EQ(is_new, 0);
    // Groups 1 and 2 are in use, so 253 of these calls take 3 to 255 and the rest fail. Group 0 is
    // never handed out, which lets 0 stand for no group left.
    for (unsigned i = 0; i < 256; ++i) (void)merx_ptype_group_new(hw, 1);
    EXPECT_EQ(merx_ptype_group_new(hw, 1), 0);
    EXPECT_EQ(merx_ptype_group_get_or_new(hw, 1, 10, &ptg, &is_new), MERX_ERR_HW_TABLE);
}

TEST_F(PipelineTables, VsiGroupsCarryThePfAndTheirMembers) {
    LoadTables();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    // The PF number goes into the bits above the 13-bit index: 2 << 13 is 0x4000, and the first
    // free index 1 makes 0x4001.
    hw->pf_number = 2;
    const uint16_t g = merx_vsi_group_new(hw, 3);
    EXPECT_EQ(g, 0x4001);
    ASSERT_EQ(merx_vsi_group_move(hw, 3, 10, g), MERX_SUCCESS);
    ASSERT_EQ(merx_vsi_group_move(hw, 3, 767, g), MERX_SUCCESS);
    // VSI numbers end at 767.
    EXPECT_EQ(merx_vsi_group_move(hw, 3, 768, g), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_vsi_group_move(hw, 3, 11, 0x4002), MERX_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(hw->blk[3].xlt2.t[767], 0x4001);
    EXPECT_EQ(hw->blk[3].xlt2.vsis[767].changed, 1);
    EXPECT_EQ(merx_vsi_group_drop_vsi(hw, 3, 11, g), MERX_ERR_DOES_NOT_EXIST);
    // Groups with the same profiles in the same order are found.
    merx_group_profile made = {};
    made.profile_cookie = 0x1122334455667788ull;
    // The node is allocated through the library because the group's list keeps it; the test does
    // not free it itself.
    auto* profile = static_cast<merx_group_profile*>(merx_memdup(hw, &made, sizeof(made), MERX_NONDMA_TO_NONDMA));
    ASSERT_NE(profile, nullptr);
    merx_list_add_tail(&profile->list, &hw->blk[3].xlt2.vsig_tbl[1].prop_lst);
    // A list head must point at itself before use, or appending to it and walking it would follow
    // stray pointers.
    merx_list_head copy;
    merx_init_list_head(&copy);
    ASSERT_EQ(merx_vsi_group_copy_profiles(hw, 3, g, &copy), MERX_SUCCESS);
    uint16_t same = 0;
    ASSERT_EQ(merx_vsi_group_find_same(hw, 3, &copy, &same), MERX_SUCCESS);
    EXPECT_EQ(same, 0x4001);
    // The copy has its own nodes, so changing this cookie leaves the group as it was, and the
    // lists no longer match. The cast relies on the list link being the first member.
    reinterpret_cast<merx_group_profile*>(copy.next)->profile_cookie = 1;
    EXPECT_EQ(merx_vsi_group_find_same(hw, 3, &copy, &same), MERX_ERR_DOES_NOT_EXIST);
    merx_sw_fv_list_free(&copy);  // frees any list of the library's nodes
    // Release: members back to group 0, marked changed.
    hw->blk[3].xlt2.vsis[10].changed = 0;
    ASSERT_EQ(merx_vsi_group_release(hw, 3, g), MERX_SUCCESS);
    EXPECT_EQ(hw->blk[3].xlt2.vsis[10].vsig, 0);
    EXPECT_EQ(hw->blk[3].xlt2.vsis[10].changed, 1);
    EXPECT_EQ(merx_vsi_group_release(hw, 3, g), MERX_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(merx_vsi_group_release(hw, 3, 768), MERX_ERR_INVALID_PARAM);
    // An empty group: -12, and it is no longer in use.
    const uint16_t empty = merx_vsi_group_new(hw, 3);
    EXPECT_EQ(merx_vsi_group_release(hw, 3, empty), MERX_ERR_CFG);
    // The group number carries PF 2 in its upper bits, so it must be masked before it can index
    // the table.
    EXPECT_FALSE(hw->blk[3].xlt2.vsig_tbl[empty & 0x1FFF].in_use);
}

TEST_F(PipelineTables, RecordedChangesGoToTheDeviceInOneUpdateBuffer) {
    LoadTables();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    merx_list_head changes;
    merx_init_list_head(&changes);
    merx_table_change made[3] = {};
    made[0].type = MERX_VSI_MOVE;  // listed first, written last
    made[0].vsi = 0x0123;
    made[0].vsig = 0x2045;
    made[1].type = MERX_PTG_ES_ADD;
    // With both add flags set, this one change yields two sections: the field vector of profile 3
    // and the packet type's group.
    made[1].add_prof = 1;
    made[1].add_ptg = 1;
    made[1].prof_id = 3;
    made[1].ptype = 0x0321;
    made[1].ptg = 0x17;
    made[2].type = MERX_TCAM_ADD;
    made[2].add_tcam_idx = 1;
    made[2].tcam_idx = 0x01F3;
    const std::vector<uint8_t> entry = Pattern(13, 0x71);
    // All 13 bytes are patterned, but the first two are replaced by tcam_idx in what is sent, so
    // only bytes 2 to 12 show up below.
    std::memcpy(&made[2].tcam, entry.data(), 13);
    for (merx_table_change& c : made) merx_list_add_tail(&c.list, &changes);
    // Drops whatever the mirror collected during loading, so Updates returns only what this write
    // sent.
    Device().pipeline.clear();
    ASSERT_EQ(merx_pipe_changes_write(hw, 1, &changes), MERX_SUCCESS);
    EXPECT_EQ(LastBits(0x0C42), std::vector<int>({1}));
    const auto updates = Updates();
    // Three changes make four sections, ordered by kind and not by list position: field vector,
    // TCAM entry, packet type, VSI. The VSI move thus comes after the entries it may depend on.
    ASSERT_EQ(updates.size(), 4u);
    EXPECT_EQ(updates[0].type, 26u);
    // Count 1, index 3, then the 64 bytes of vector 3. The change names only the profile; the
    // vector itself is read from block 1's software table.
    std::vector<uint8_t> fv = {1, 0, 3, 0};
    const std::vector<uint8_t> vectors = Pattern(640, 0x61);
    fv.insert(fv.end(), vectors.begin() + 3 * 64, vectors.begin() + 4 * 64);
    EXPECT_EQ(updates[0].data, fv);
    EXPECT_EQ(updates[1].type, 24u);
    std::vector<uint8_t> tcam = {1, 0, 0xF3, 0x01};
    tcam.insert(tcam.end(), entry.begin() + 2, entry.end());
    EXPECT_EQ(updates[1].data, tcam);
    EXPECT_EQ(updates[2].type, 22u);
    // Count 1, packet type 0x0321 low byte first, then its one-byte group.
    EXPECT_EQ(updates[2].data, std::vector<uint8_t>({1, 0, 0x21, 0x03, 0x17}));
    EXPECT_EQ(updates[3].type, 23u);
    EXPECT_EQ(updates[3].data, std::vector<uint8_t>({1, 0, 0x23, 0x01, 0x45, 0x20}));
    // A refusal is reported.
    Device().package_refusal = HundredgigabitDevice::PackageRefusal{0x0C42, 0, 14, 0x2A, 0x3B};
    // The same list can be written again: a write neither empties it nor frees its nodes, which
    // here live on the stack.
    EXPECT_EQ(merx_pipe_changes_write(hw, 1, &changes), MERX_ERR_AQ_ERROR);
    EXPECT_TRUE(Logged("Unable to update HW profile.")) << Log();
    // Nothing to write sends nothing.
    merx_list_head none;
    merx_init_list_head(&none);
    Device().events.clear();
    EXPECT_EQ(merx_pipe_changes_write(hw, 1, &none), MERX_SUCCESS);
    EXPECT_TRUE(Sent(0x0C42).empty());
}

TEST_F(PipelineTables, VsiMovesAndThePacketTypeMapAreWritten) {
    LoadTables();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    const uint16_t g = merx_vsi_group_new(hw, 2);  // group 1 (2 and 5 came from the package)
    Device().pipeline.clear();
    // Group 0 is refused as a target before anything is sent, so the mirror later holds just the
    // one valid move.
    EXPECT_EQ(merx_vsi_move_write(hw, 2, 0x0155, 0), MERX_ERR_INVALID_PARAM);
    ASSERT_EQ(merx_vsi_move_write(hw, 2, 0x0155, g), MERX_SUCCESS);
    auto updates = Updates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].type, 33u);
    EXPECT_EQ(updates[0].data, std::vector<uint8_t>({1, 0, 0x55, 0x01, 0x01, 0x00}));
    // The changed VSIs of the block, one buffer each, then no longer changed.
    ASSERT_EQ(merx_vsi_group_move(hw, 2, 0x0203, g), MERX_SUCCESS);
    Device().pipeline.clear();
    Device().events.clear();
    ASSERT_EQ(merx_write_changed_vsi_map(hw, 2), MERX_SUCCESS);
    // VSI 0x0155 goes out a second time: the direct write also recorded its move in the software
    // table and left it marked changed. The two follow in VSI order.
    EXPECT_EQ(Sent(0x0C42).size(), 2u);
    updates = Updates();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].data, std::vector<uint8_t>({1, 0, 0x55, 0x01, 0x01, 0x00}));
    EXPECT_EQ(updates[1].data, std::vector<uint8_t>({1, 0, 0x03, 0x02, 0x01, 0x00}));
    Device().events.clear();
    // The previous call cleared the marks after sending, so nothing is left to write.
    ASSERT_EQ(merx_write_changed_vsi_map(hw, 2), MERX_SUCCESS);
    EXPECT_TRUE(Sent(0x0C42).empty());
    // The whole packet-type map: the PTG of every packet type.
    Device().pipeline.clear();
    ASSERT_EQ(merx_write_ptype_map(hw, 2), MERX_SUCCESS);
    updates = Updates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].type, 32u);
    // A 4-byte header and one byte for each of the 1024 packet types; the count 0x0400 appears as
    // 00 04.
    ASSERT_EQ(updates[0].data.size(), 1028u);
    EXPECT_EQ(std::vector<uint8_t>(updates[0].data.begin(), updates[0].data.begin() + 13),
              std::vector<uint8_t>({0x00, 0x04, 0, 0, 3, 3, 7, 0, 7, 9, 5, 5, 0}));
}

TEST_F(PipelineTables, TheSwitchFieldVectorSearchFindsVectorsHoldingEveryProtocol) {
    LoadTables();
    if (HasFatalFailure()) return;
    // Runs one search and returns the vector indices in list order. The list is freed whatever the
    // status, which also covers a failed search that added nothing.
    auto search = [this](std::vector<uint8_t> ids, int32_t* status) {
        merx_list_head list;
        merx_init_list_head(&list);
        *status = merx_get_sw_fv_list(Hw(), ids.data(), static_cast<uint16_t>(ids.size()), &list);
        std::vector<uint16_t> found;
        for (merx_list_head* at = list.next; at != &list; at = at->next) {
            found.push_back(reinterpret_cast<merx_sw_fv_node*>(at)->fv_idx);
        }
        merx_sw_fv_list_free(&list);
        return found;
    };
    int32_t status = 0;
    // Vector 5 holds protocols 1, 9 and 20, vector 6 holds 9 and 1, and vector 40 holds 9 and 20.
    // A match needs every ID at any word position, so 40 is left out here and 6 in the next
    // search.
    EXPECT_EQ(search({1, 9}, &status), std::vector<uint16_t>({5, 6}));
    EXPECT_EQ(search({9, 20}, &status), std::vector<uint16_t>({5, 40}));
    // The third vector section claims three vectors but holds one: the
    // bytes after it are never read as a vector.
    EXPECT_EQ(search({9}, &status), std::vector<uint16_t>({5, 6, 40}));
    EXPECT_EQ(status, MERX_SUCCESS);
    EXPECT_TRUE(search({0x33}, &status).empty());
    // Finding no vector is an error and not an empty success, so callers can tell it from the
    // status alone.
    EXPECT_EQ(status, MERX_ERR_CFG);
    EXPECT_TRUE(search({}, &status).empty());
    EXPECT_EQ(status, MERX_ERR_INVALID_PARAM);
}

}  // namespace table_cases
}  // namespace merx_pipeline_test
