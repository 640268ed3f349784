// Flow profiles built from packet segments: the packet types and extraction
// words they give the hardware profile, their lookup and removal, and the
// refusals that leave nothing behind.
#include "../merx_pipeline/merx_pipeline_fixture.h"
#include "merx_flow.h"
#include "merx_profiles.h"

namespace merx_pipeline_test {
namespace flow_profile_cases {

// Builds flow profiles from packet segments and compares three views of the result: the flow
// profile, the hardware profile map found under the same ID, and the block's extraction words. The
// map's prof_id leads to the words, since each profile owns 24 consecutive entries of the block's
// table. Further tests check that refused builds leave nothing in the list or the map, and that
// VSIs attach and detach through their context's hardware number. SetUp must load the package
// before it sets up the tables.
class FlowProfiles : public MerxPipelineTest {
protected:
    void SetUp() override {
        MerxPipelineTest::SetUp();
        if (HasFatalFailure()) return;
        LoadBuffers({{{46, TableData(1, 0, Pattern(48, 0x50))}}});
        if (HasFatalFailure()) return;
        ASSERT_EQ(merx_pipe_tables_init(Hw()), MERX_SUCCESS);
    }
    size_t FlowProfileCount(uint32_t block) {
        size_t n = 0;
        merx_list_head* head = &Hw()->blk[block].fl_profs;
        for (merx_list_head* at = head->next; at != head; at = at->next) ++n;
        return n;
    }
};

// The tests share this ID within one block or across several, so a profile left behind by a
// refused build would disturb the next one.
constexpr uint64_t kId = 0x0000000480003300ull;

TEST_F(FlowProfiles, SegmentsGiveThePacketTypesAndTheExtractionWords) {
    merx_flow_segment seg = {};
    for (uint32_t fld : {6u, 7u, 14u, 15u}) merx_flow_set_field(&seg, fld, 0xFFFF, 0xFFFF, 0xFFFF, false);
    seg.hdrs |= MERX_FLOW_HDR_IPV4;
    merx_flow_profile* prof = nullptr;
    ASSERT_EQ(merx_flow_add_profile(Hw(), 3, 2, kId, &seg, 1, nullptr, 0, &prof), MERX_SUCCESS);
    ASSERT_NE(prof, nullptr);
    const merx_profile_entry* map = merx_find_prof_map(Hw(), 3, kId);
    ASSERT_NE(map, nullptr);
    // IPv4 outer and UDP outer meet in packet types 24 and 31.
    EXPECT_EQ(std::vector<uint16_t>(map->ptg, map->ptg + map->ptg_cnt), std::vector<uint16_t>({24, 31}));
    // Block 3 stores words last first; TTL and protocol share one word.
    const merx_fv_word* fv = &Hw()->blk[3].es.t[uint32_t(map->prof_id) * 24];
    // Word n sits at index 23 - n. The four fields need three words: word 0 is at 23, word 1 at 22
    // and word 2 at 21, and 0xFF at 20 marks the first unused one.
    EXPECT_EQ(fv[23].prot_id, 32);
    EXPECT_EQ(fv[23].off, 8);
    EXPECT_EQ(fv[22].prot_id, 53);
    EXPECT_EQ(fv[22].off, 0);
    EXPECT_EQ(fv[21].prot_id, 53);
    EXPECT_EQ(fv[21].off, 2);
    EXPECT_EQ(fv[20].prot_id, 0xFF);
    // The index kept in the profile is the word number before reversal: 2 here, stored at 23 - 2 =
    // 21.
    EXPECT_EQ(prof->segs[0].fields[15].xtrct.idx, 2);
    uint8_t hw_prof = 0xEE;
    EXPECT_EQ(merx_flow_get_hw_profile(Hw(), 3, kId, &hw_prof), MERX_SUCCESS);
    EXPECT_EQ(hw_prof, map->prof_id);

    EXPECT_EQ(merx_flow_find_profile(Hw(), 3, 2, &seg, 1), kId);
    // The direction is part of the match: the profile was added with 2, so asking with 1 gives the
    // all-ones ID that means none.
    EXPECT_EQ(merx_flow_find_profile(Hw(), 3, 1, &seg, 1), ~0ull);
    // With condition 4 the other direction no longer rules the profile out.
    EXPECT_EQ(merx_flow_find_profile_by_conditions(Hw(), 3, 1, &seg, 1, 768, 4), prof);
    merx_flow_segment other = seg;
    // Clearing bit 15 takes field 15 out of the segment. The plain lookup then fails, while the
    // lookup with condition 0 still accepts the profile despite the differing fields.
    other.match &= ~(1ull << 15);
    EXPECT_EQ(merx_flow_find_profile(Hw(), 3, 2, &other, 1), ~0ull);
    EXPECT_EQ(merx_flow_find_profile_by_conditions(Hw(), 3, 2, &other, 1, 768, 0), prof);

    ASSERT_EQ(merx_flow_remove_profile_by_id(Hw(), 3, kId), MERX_SUCCESS);
    EXPECT_EQ(merx_flow_remove_profile_by_id(Hw(), 3, kId), MERX_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(merx_find_prof_map(Hw(), 3, kId), nullptr);
    EXPECT_EQ(FlowProfileCount(3), 0u);
}

TEST_F(FlowProfiles, RawFieldsTakeTheirWordsAfterTheFieldsOfBothSegments) {
    merx_flow_segment segs[2] = {};
    merx_flow_set_field(&segs[0], 8, 0xFFFF, 0xFFFF, 0xFFFF, false);  // outer IPv4 source
    merx_flow_add_raw_field(&segs[0], 40, 2, 1, 2);                  // 6 bytes past Ethernet + IPv4
    merx_flow_set_field(&segs[1], 9, 0xFFFF, 0xFFFF, 0xFFFF, false);  // inner IPv4 destination
    merx_flow_profile* prof = nullptr;
    ASSERT_EQ(merx_flow_add_profile(Hw(), 3, 2, kId, segs, 2, nullptr, 0, &prof), MERX_SUCCESS);
    const merx_profile_entry* map = merx_find_prof_map(Hw(), 3, kId);
    ASSERT_NE(map, nullptr);
    // Fields fill the vector from its end (words 0-3), the raw field takes
    // the fifth word at its place from the start.
    const merx_fv_word* fv = &Hw()->blk[3].es.t[uint32_t(map->prof_id) * 24];
    // Each IPv4 address fills two words. The outer source takes words 0 and 1 (indexes 23 and 22),
    // the inner destination words 2 and 3 (indexes 21 and 20).
    EXPECT_EQ(fv[23].prot_id, 32);
    EXPECT_EQ(fv[23].off, 12);
    EXPECT_EQ(fv[21].prot_id, 33);
    EXPECT_EQ(fv[21].off, 16);
    EXPECT_EQ(fv[20].prot_id, 33);
    EXPECT_EQ(fv[20].off, 18);
    EXPECT_EQ(fv[4].prot_id, 15);
    // The raw offset is stored relative to the end of the headers: 40 - 14 (Ethernet) - 20 (IPv4)
    // = 6.
    EXPECT_EQ(fv[4].off, 6);
    EXPECT_EQ(fv[2].prot_id, 0xFF);
    EXPECT_EQ(prof->segs[0].raws[0].info.xtrct.idx, 4);
    // Numbering runs on across the segments, so the second one's field starts at word 2, not 0.
    EXPECT_EQ(prof->segs[1].fields[9].xtrct.idx, 2);
    ASSERT_EQ(merx_flow_remove_profile(Hw(), 3, prof), MERX_SUCCESS);
}

TEST_F(FlowProfiles, RefusedBuildsLeaveNoProfile) {
    merx_flow_segment wide = {};  // Ethernet addresses and IPv6 addresses: 22 words, then TCP ports and flags
    // The addresses take 2 x 3 + 2 x 8 = 22 words, the two ports 2 and the flags 1: 25 words, one
    // more than the 24 a vector holds.
    for (uint32_t fld : {0u, 1u, 10u, 11u, 12u, 13u, 18u}) merx_flow_set_field(&wide, fld, 1, 2, 3, false);
    merx_flow_segment raws = {};
    merx_flow_set_field(&raws, 8, 1, 2, 3, false);
    // The offsets 40, 44 and 48 all lie past the 34 header bytes and the words would fit, so it is
    // the number of raw fields that is refused.
    for (int i = 0; i < 3; ++i) merx_flow_add_raw_field(&raws, static_cast<uint16_t>(40 + 4 * i), 2, 4, 5);
    merx_flow_segment early = {};
    merx_flow_set_field(&early, 8, 1, 2, 3, false);
    merx_flow_add_raw_field(&early, 33, 2, 4, 5);  // inside Ethernet + IPv4 (34 bytes)
    merx_flow_segment both_ip = {};
    both_ip.hdrs = MERX_FLOW_HDR_IPV4 | MERX_FLOW_HDR_IPV6;
    merx_flow_segment fine = {};
    merx_flow_set_field(&fine, 8, 1, 2, 3, false);
    // Three real segments stand behind the pointer, so a count of 3 names valid memory; the rows
    // below pass 3 and 0 to test the count alone.
    const merx_flow_segment pair[3] = {fine, fine, fine};
    struct Case {
        uint32_t block;
        const merx_flow_segment* segs;
        uint8_t count;
        int32_t status;
    };
    const Case cases[] = {
        {2, &wide, 1, MERX_ERR_MAX_LIMIT}, {3, &raws, 1, MERX_ERR_MAX_LIMIT}, {3, &early, 1, MERX_ERR_INVALID_PARAM},
        {3, &both_ip, 1, MERX_ERR_INVALID_PARAM}, {1, &fine, 1, MERX_ERR_NOT_IMPLEMENTED},
        {3, pair, 3, MERX_ERR_MAX_LIMIT}, {3, pair, 0, MERX_ERR_INVALID_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.block << " status " << c.status);
        merx_flow_profile* prof = nullptr;
        EXPECT_EQ(merx_flow_add_profile(Hw(), c.block, 2, kId, c.segs, c.count, nullptr, 0, &prof), c.status);
        // A refusal must show in three places: no pointer handed out, no member in the block's
        // list and no entry in the profile map.
        EXPECT_EQ(prof, nullptr);
        EXPECT_EQ(FlowProfileCount(c.block), 0u);
        EXPECT_EQ(merx_find_prof_map(Hw(), c.block, kId), nullptr);
    }
    // Blocks past the device's five have no flow support either.
    for (uint32_t block : {5u, 0xFFFFFFFFu}) {
        merx_flow_profile* prof = nullptr;
        // Only the status and the pointer are checked here, because these block numbers have no
        // list in the device to count.
        EXPECT_EQ(merx_flow_add_profile(Hw(), block, 2, kId, &fine, 1, nullptr, 0, &prof), MERX_ERR_NOT_IMPLEMENTED);
        EXPECT_EQ(prof, nullptr);
    }
    // Without the seventh field the wide segment fits block 2's 24 words.
    wide.match &= ~(1ull << 18);
    merx_flow_profile* prof = nullptr;
    // Dropping field 18 leaves 22 + 2 = 24 words, exactly full, which shows that the one word too
    // many caused the refusal above.
    EXPECT_EQ(merx_flow_add_profile(Hw(), 2, 2, kId, &wide, 1, nullptr, 0, &prof), MERX_SUCCESS);
    ASSERT_NE(prof, nullptr);
    EXPECT_EQ(merx_flow_remove_profile(Hw(), 2, prof), MERX_SUCCESS);
}

TEST_F(FlowProfiles, AVsiIsAttachedOnceByItsHardwareNumberAndDetached) {
    merx_flow_segment seg = {};
    merx_flow_set_field(&seg, 9, 1, 2, 3, false);
    merx_flow_profile* prof = nullptr;
    ASSERT_EQ(merx_flow_add_profile(Hw(), 3, 2, kId, &seg, 1, nullptr, 0, &prof), MERX_SUCCESS);
    merx_vsi_ctx ctx = {};
    // The hardware number differs from handle 5, so a group lookup by 0x21 succeeds only if
    // attaching translated the handle.
    ctx.vsi_num = 0x21;
    // The table borrows a context on this test's stack, so the slot must be cleared before the
    // test returns. From here on only EXPECT is used, since a failing ASSERT would leave early and
    // skip that.
    Hw()->vsi_contexts[5] = &ctx;
    uint16_t vsig = 0;
    uint16_t first = 0xEEEE;
    EXPECT_FALSE(merx_flow_first_vsi(prof->vsis, &first));
    EXPECT_EQ(merx_flow_attach_vsi(Hw(), 3, prof, 5), MERX_SUCCESS);
    EXPECT_TRUE(merx_flow_first_vsi(prof->vsis, &first));
    EXPECT_EQ(first, 5);
    EXPECT_EQ(merx_vsi_group_get(Hw(), 3, 0x21, &vsig), MERX_SUCCESS);
    EXPECT_NE(vsig, 0);
    EXPECT_EQ(merx_flow_attach_vsi(Hw(), 3, prof, 5), MERX_SUCCESS);  // already attached: nothing
    EXPECT_EQ(merx_flow_find_profile_by_conditions(Hw(), 3, 2, &seg, 1, 5, 3), prof);
    // Attachment is asked of a handle with a VSI context only.
    merx_vsi_ctx other = {};
    other.vsi_num = 0x2C;
    Hw()->vsi_contexts[7] = &other;
    // Handle 7 has a context but is not attached, so condition 3 rejects the profile.
    EXPECT_EQ(merx_flow_find_profile_by_conditions(Hw(), 3, 2, &seg, 1, 7, 3), nullptr);
    Hw()->vsi_contexts[7] = nullptr;
    // Handle 6 has no context, so the lookup accepts the profile, although attaching the same
    // handle is refused next.
    EXPECT_EQ(merx_flow_find_profile_by_conditions(Hw(), 3, 2, &seg, 1, 6, 3), prof);
    EXPECT_EQ(merx_flow_attach_vsi(Hw(), 3, prof, 6), MERX_ERR_INVALID_PARAM);  // no context
    EXPECT_EQ(merx_flow_detach_vsi(Hw(), prof, 5), MERX_SUCCESS);
    // The lookup still succeeds for a VSI in no group and reports that as group 0.
    EXPECT_EQ(merx_vsi_group_get(Hw(), 3, 0x21, &vsig), MERX_SUCCESS);
    EXPECT_EQ(vsig, 0);
    EXPECT_FALSE(merx_flow_first_vsi(prof->vsis, &first));
    EXPECT_EQ(merx_flow_detach_vsi(Hw(), prof, 5), MERX_SUCCESS);  // not attached: nothing
    // The slot is cleared only after the last call that names handle 5; the profile has no VSI
    // left, so its removal needs no context.
    Hw()->vsi_contexts[5] = nullptr;
    EXPECT_EQ(merx_flow_remove_profile(Hw(), 3, prof), MERX_SUCCESS);
}

}  // namespace flow_profile_cases
}  // namespace merx_pipeline_test
