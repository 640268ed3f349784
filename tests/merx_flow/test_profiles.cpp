// Profiles of a pipeline block and the VSI groups that carry them: packet
// types and shared profile IDs, group split and merge as VSIs gain and lose
// profiles, TCAM entries and their priorities, and the update sections the
// device takes.
#include <algorithm>

#include "../merx_pipeline/merx_pipeline_fixture.h"
#include "merx_profiles.h"

namespace merx_pipeline_test {
namespace profile_cases {

constexpr uint32_t kBlock = 2;  // 24-word field vectors, 128 profile IDs, 512 TCAM entries
constexpr uint64_t kA = 0x1122334455667788ull;
constexpr uint64_t kB = 0x99AABBCCDDEEFF01ull;
constexpr uint64_t kC = 0x0102030405060708ull;

std::vector<uint8_t> Bitmap(const std::vector<unsigned>& ptypes) {
    std::vector<uint8_t> bits(128, 0);
    for (unsigned p : ptypes) bits[p / 8] = static_cast<uint8_t>(bits[p / 8] | (1u << (p % 8)));
    return bits;
}

std::vector<merx_fv_word> Vector(uint8_t seed) {
    std::vector<merx_fv_word> fv(24);
    for (size_t w = 0; w < fv.size(); ++w) fv[w] = {static_cast<uint8_t>(seed + w), static_cast<uint8_t>(0x80 + w)};
    return fv;
}

class Profiles : public MerxPipelineTest {
protected:
    void SetUp() override {
        MerxPipelineTest::SetUp();
        if (HasFatalFailure()) return;
        LoadBuffers({{{36, TableData(1, 0, Pattern(48, 0x50))}}});
        if (HasFatalFailure()) return;
        ASSERT_EQ(merx_pipe_tables_init(Hw()), MERX_SUCCESS);
        b_ = &Hw()->blk[kBlock];
    }

    int32_t Add(uint64_t id, const std::vector<unsigned>& ptypes, uint8_t seed) {
        const std::vector<uint8_t> bits = Bitmap(ptypes);
        const std::vector<merx_fv_word> fv = Vector(seed);
        return merx_add_prof(Hw(), kBlock, id, bits.data(), fv.data());
    }
    uint16_t Group(uint16_t vsi) {
        uint16_t vsig = 0xFFFF;
        EXPECT_EQ(merx_vsi_group_get(Hw(), kBlock, vsi, &vsig), MERX_SUCCESS);
        return vsig;
    }
    std::vector<uint64_t> ListOf(uint16_t vsig) {
        std::vector<uint64_t> ids;
        merx_list_head* head = &b_->xlt2.vsig_tbl[vsig & MERX_VSIG_IDX_MASK].prop_lst;
        for (merx_list_head* at = head->next; at != head; at = at->next)
            ids.push_back(reinterpret_cast<merx_group_profile*>(at)->profile_cookie);
        return ids;
    }
    merx_group_profile* Entry(uint16_t vsig, uint64_t id) {
        merx_list_head* head = &b_->xlt2.vsig_tbl[vsig & MERX_VSIG_IDX_MASK].prop_lst;
        for (merx_list_head* at = head->next; at != head; at = at->next) {
            auto* entry = reinterpret_cast<merx_group_profile*>(at);
            if (entry->profile_cookie == id) return entry;
        }
        return nullptr;
    }
    size_t TcamHeld() { return static_cast<size_t>(std::count(b_->prof.tcam_used, b_->prof.tcam_used + 512, 1)); }
    size_t IdsHeld() { return static_cast<size_t>(std::count(b_->es.written, b_->es.written + 128, 1)); }
    size_t GroupsInUse() {
        size_t n = 0;
        for (uint32_t i = 1; i < MERX_VSIG_COUNT; ++i) n += b_->xlt2.vsig_tbl[i].in_use ? 1 : 0;
        return n;
    }

    merx_pipe_block* b_ = nullptr;
};

TEST_F(Profiles, PacketTypesAreKeptWholeAndTheFirstEightKept) {
    ASSERT_EQ(Add(kA, {5, 300}, 0x10), MERX_SUCCESS);
    merx_profile_entry* a = merx_find_prof_map(Hw(), kBlock, kA);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ptg_cnt, 2);
    EXPECT_EQ(a->ptg[0], 5);
    EXPECT_EQ(a->ptg[1], 300);
    EXPECT_EQ(a->context, 0u);
    // The field vector is in the block's table under the profile's ID.
    const std::vector<merx_fv_word> fv = Vector(0x10);
    EXPECT_EQ(b_->es.t[uint32_t(a->prof_id) * 24 + 23].prot_id, fv[23].prot_id);
    EXPECT_EQ(b_->es.t[uint32_t(a->prof_id) * 24 + 23].off, fv[23].off);

    ASSERT_EQ(Add(kB, {1, 2, 3, 9, 17, 100, 255, 256, 511, 700, 1000, 1023}, 0x20), MERX_SUCCESS);
    merx_profile_entry* b = merx_find_prof_map(Hw(), kBlock, kB);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(b->ptg, b->ptg + b->ptg_cnt),
              std::vector<uint16_t>({1, 2, 3, 9, 17, 100, 255, 256}));
    EXPECT_NE(a->prof_id, b->prof_id);
    EXPECT_EQ(merx_find_prof_map(Hw(), kBlock, kC), nullptr);
    EXPECT_EQ(merx_profile_entry_lookup(Hw(), kBlock, kB), b);
    EXPECT_EQ(merx_profile_entry_lookup(Hw(), kBlock, kC), nullptr);
    // Context words go to the named profile only; an unknown one keeps the
    // caller's words.
    merx_profile_context_set(Hw(), kBlock, kB, 0x1F2E3D4Cu, 0x5B6A7988u);
    merx_profile_context_set(Hw(), kBlock, kC, 0x11111111u, 0x22222222u);
    EXPECT_EQ(b->context, 0x1F2E3D4Cu);
    EXPECT_EQ(a->context, 0u);
    uint32_t context = 0xA5A5A5A5u, context2 = 0xA5A5A5A5u;
    merx_profile_context_get(Hw(), kBlock, kB, &context, &context2);
    EXPECT_EQ(context, 0x1F2E3D4Cu);
    EXPECT_EQ(context2, 0x5B6A7988u);
    context = context2 = 0xA5A5A5A5u;
    merx_profile_context_get(Hw(), kBlock, kC, &context, &context2);
    EXPECT_EQ(context, 0xA5A5A5A5u);
    EXPECT_EQ(context2, 0xA5A5A5A5u);
    EXPECT_EQ(merx_remove_prof(Hw(), kBlock, kC), MERX_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(merx_add_prof_to_vsi(Hw(), kBlock, 1, kC), MERX_ERR_DOES_NOT_EXIST);
}

// A shared profile ID goes back only with the last profile that uses it.
TEST_F(Profiles, ProfilesWithOneFieldVectorShareTheirIdUntilTheLastGoes) {
    ASSERT_EQ(Add(kA, {5}, 0x10), MERX_SUCCESS);
    ASSERT_EQ(Add(kB, {6}, 0x10), MERX_SUCCESS);
    const uint8_t id = merx_find_prof_map(Hw(), kBlock, kA)->prof_id;
    EXPECT_EQ(merx_find_prof_map(Hw(), kBlock, kB)->prof_id, id);
    EXPECT_EQ(IdsHeld(), 1u);
    ASSERT_EQ(merx_add_prof_to_vsi(Hw(), kBlock, 1, kB), MERX_SUCCESS);
    ASSERT_EQ(merx_remove_prof(Hw(), kBlock, kA), MERX_SUCCESS);
    EXPECT_EQ(b_->es.written[id], 1);
    // A new profile does not take the ID the remaining one still uses.
    ASSERT_EQ(Add(kC, {7}, 0x30), MERX_SUCCESS);
    EXPECT_NE(merx_find_prof_map(Hw(), kBlock, kC)->prof_id, id);
    ASSERT_EQ(merx_remove_prof(Hw(), kBlock, kB), MERX_SUCCESS);
    EXPECT_EQ(b_->es.written[id], 0);
    EXPECT_EQ(Group(1), 0);
    ASSERT_EQ(merx_remove_prof(Hw(), kBlock, kC), MERX_SUCCESS);
    EXPECT_EQ(IdsHeld(), 0u);
    EXPECT_EQ(TcamHeld(), 0u);
    EXPECT_EQ(GroupsInUse(), 0u);
}

TEST_F(Profiles, GroupsSplitAndMergeAsVsisGainAndLoseProfiles) {
    ASSERT_EQ(Add(kA, {5, 6}, 0x10), MERX_SUCCESS);
    ASSERT_EQ(Add(kB, {7}, 0x20), MERX_SUCCESS);
    const uint16_t vsis[] = {1, 2};
    ASSERT_EQ(merx_add_prof_to_vsis(Hw(), kBlock, vsis, 0x102, kA), MERX_SUCCESS);  // count's low byte: 2
    const uint16_t shared = Group(1);
    EXPECT_NE(shared, 0);
    EXPECT_EQ(Group(2), shared);
    EXPECT_EQ(TcamHeld(), 2u);  // one entry per packet-type group of A
    EXPECT_EQ(merx_add_prof_to_vsi(Hw(), kBlock, 1, kA), MERX_ERR_ALREADY_EXISTS);

    ASSERT_EQ(merx_add_prof_to_vsi(Hw(), kBlock, 1, kB), MERX_SUCCESS);
    const uint16_t both = Group(1);
    EXPECT_NE(both, shared);
    EXPECT_EQ(Group(2), shared);
    EXPECT_EQ(ListOf(both), std::vector<uint64_t>({kA, kB}));
    EXPECT_EQ(ListOf(shared), std::vector<uint64_t>({kA}));
    EXPECT_EQ(TcamHeld(), 5u);

    // VSI 2 gains B too: it joins {A, B} and its old group goes.
    ASSERT_EQ(merx_add_prof_to_vsi(Hw(), kBlock, 2, kB), MERX_SUCCESS);
    EXPECT_EQ(Group(2), both);
    EXPECT_FALSE(b_->xlt2.vsig_tbl[shared & MERX_VSIG_IDX_MASK].in_use);
    EXPECT_EQ(TcamHeld(), 3u);

    // Losing A while sharing the group makes a group {B}; losing B then
    // leaves VSI 1 in group 0.
    ASSERT_EQ(merx_remove_prof_from_vsi(Hw(), kBlock, 1, kA), MERX_SUCCESS);
    const uint16_t only_b = Group(1);
    EXPECT_EQ(ListOf(only_b), std::vector<uint64_t>({kB}));
    ASSERT_EQ(merx_remove_prof_from_vsi(Hw(), kBlock, 1, kB), MERX_SUCCESS);
    EXPECT_EQ(Group(1), 0);
    EXPECT_FALSE(b_->xlt2.vsig_tbl[only_b & MERX_VSIG_IDX_MASK].in_use);
    EXPECT_EQ(merx_remove_prof_from_vsi(Hw(), kBlock, 1, kB), MERX_ERR_DOES_NOT_EXIST);

    // VSI 2 alone in {A, B}: it loses B in place, then A removes the group.
    ASSERT_EQ(merx_remove_prof_from_vsi(Hw(), kBlock, 2, kB), MERX_SUCCESS);
    EXPECT_EQ(Group(2), both);
    EXPECT_EQ(ListOf(both), std::vector<uint64_t>({kA}));
    ASSERT_EQ(merx_remove_prof_from_vsis(Hw(), kBlock, &vsis[1], 1, kA), MERX_SUCCESS);
    EXPECT_EQ(Group(2), 0);
    EXPECT_EQ(GroupsInUse(), 0u);
    EXPECT_EQ(TcamHeld(), 0u);

    // Released TCAM entries can be taken again.
    ASSERT_EQ(merx_add_prof_to_vsi(Hw(), kBlock, 3, kA), MERX_SUCCESS);
    EXPECT_EQ(TcamHeld(), 2u);
    ASSERT_EQ(merx_remove_prof(Hw(), kBlock, kA), MERX_SUCCESS);
    ASSERT_EQ(merx_remove_prof(Hw(), kBlock, kB), MERX_SUCCESS);
    EXPECT_EQ(Group(3), 0);
    EXPECT_EQ(GroupsInUse(), 0u);
    EXPECT_EQ(TcamHeld(), 0u);
    EXPECT_EQ(IdsHeld(), 0u);
}

// For a packet-type group that two profiles of one group share, only the
// first profile's entry matches, in a group grown in place and in a new one.
TEST_F(Profiles, OnlyTheFirstProfileOfAGroupMatchesASharedPacketTypeGroup) {
    ASSERT_EQ(Add(kA, {5}, 0x10), MERX_SUCCESS);
    ASSERT_EQ(Add(kB, {5, 6}, 0x20), MERX_SUCCESS);
    ASSERT_EQ(merx_add_prof_to_vsi(Hw(), kBlock, 1, kA), MERX_SUCCESS);
    ASSERT_EQ(merx_add_prof_to_vsi(Hw(), kBlock, 2, kA), MERX_SUCCESS);
    ASSERT_EQ(merx_add_prof_to_vsi(Hw(), kBlock, 1, kB), MERX_SUCCESS);  // a new group {A, B}
    ASSERT_EQ(merx_add_prof_to_vsi(Hw(), kBlock, 3, kB), MERX_SUCCESS);
    ASSERT_EQ(merx_add_prof_to_vsi(Hw(), kBlock, 3, kA), MERX_SUCCESS);  // {B, A}, grown in place
    for (uint16_t vsi : {1, 3}) {
        SCOPED_TRACE(vsi);
        const uint16_t vsig = Group(vsi);
        const merx_group_profile* a = Entry(vsig, kA);
        const merx_group_profile* b = Entry(vsig, kB);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->tcam_count, 2);
        EXPECT_EQ(a->tcam[0].ptg, b->tcam[0].ptg);
        const bool a_first = vsi == 1;
        EXPECT_EQ(a->tcam[0].in_use, a_first ? 1 : 0);
        EXPECT_EQ(b->tcam[0].in_use, a_first ? 0 : 1);
        EXPECT_EQ(b->tcam[1].in_use, 1);
        // A disabled entry can never match: bit 0 of its first key byte is
        // 0 in both the key and the inverted key.
        const merx_prof_tcam_entry& off = b_->prof.t[(a_first ? b : a)->tcam[0].tcam_idx];
        EXPECT_EQ(off.key[0] & 1, 0);
        EXPECT_EQ(off.inv_key[0] & 1, 0);
    }
}

TEST_F(Profiles, TheDeviceTakesTheFieldVectorTheTypeMapTheTcamAndTheVsiMap) {
    ASSERT_EQ(Add(kA, {300}, 0x10), MERX_SUCCESS);
    const size_t before = Updates().size();
    ASSERT_EQ(merx_add_prof_to_vsi(Hw(), kBlock, 7, kA), MERX_SUCCESS);
    const merx_profile_entry* a = merx_find_prof_map(Hw(), kBlock, kA);
    const uint16_t vsig = Group(7);
    const merx_group_profile* entry = Entry(vsig, kA);
    ASSERT_NE(entry, nullptr);
    const uint16_t idx = entry->tcam[0].tcam_idx;
    const uint8_t ptg = entry->tcam[0].ptg;
    EXPECT_EQ(b_->xlt1.t[300], ptg);
    std::vector<HundredgigabitDevice::PipelineSection> updates = Updates();
    updates.erase(updates.begin(), updates.begin() + static_cast<long>(before));
    bool fv = false, ptype = false, tcam = false, vsi = false;
    for (const auto& s : updates) {
        ASSERT_GE(s.data.size(), 5u);
        const uint16_t offset = static_cast<uint16_t>(s.data[2] | (s.data[3] << 8));
        if (s.type == 36) {
            fv = offset == a->prof_id && s.data[4] == 0x10 && s.data[5] == 0x80 && s.data[4 + 46] == 0x10 + 23;
        } else if (s.type == 32) {
            ptype = offset == 300 && s.data[4] == ptg;
        } else if (s.type == 34) {
            // Key {0, 0, PTG, VSIG}: the leading two bytes match anything.
            const std::vector<uint8_t> expect = {
                0xFF, 0xFF, static_cast<uint8_t>(~ptg), static_cast<uint8_t>(~vsig), static_cast<uint8_t>(~(vsig >> 8)),
                0xFF, 0xFF, ptg, static_cast<uint8_t>(vsig), static_cast<uint8_t>(vsig >> 8), a->prof_id};
            tcam = offset == idx && std::vector<uint8_t>(s.data.begin() + 4, s.data.end()) == expect;
        } else if (s.type == 33 && offset == 7) {
            vsi = s.data[4] == static_cast<uint8_t>(vsig) && s.data[5] == static_cast<uint8_t>(vsig >> 8);
        }
    }
    EXPECT_TRUE(fv);
    EXPECT_TRUE(ptype);
    EXPECT_TRUE(tcam);
    EXPECT_TRUE(vsi);
}

TEST_F(Profiles, TheVsiGroupKeyModeShapesTheTcamKey) {
    struct Case {
        uint8_t mode;
        uint16_t keyed;
    };
    const uint16_t vsig = 0x6A5C;
    for (const Case& c : {Case{0, 0x6A5C}, Case{2, (0x6A5C & 0x3FFF) | 0x4000}, Case{4, 0x0A5C | 0x1000},
                          Case{8, 0x005C}, Case{3, 0x6A5C}}) {
        SCOPED_TRACE(c.mode);
        b_->prof.cdid_bits = c.mode;
        const uint8_t ones[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        const uint8_t none[5] = {};
        ASSERT_EQ(merx_tcam_entry_write(Hw(), kBlock, 0x105, 0x4B, 0x3D, vsig, ones, none, none), MERX_SUCCESS);
        const merx_prof_tcam_entry& e = b_->prof.t[0x105];
        EXPECT_EQ(e.addr[0], 0x05);
        EXPECT_EQ(e.addr[1], 0x01);
        EXPECT_EQ(e.prof_id, 0x4B);
        EXPECT_EQ(e.inv_key[2], 0x3D);
        EXPECT_EQ(e.inv_key[3], static_cast<uint8_t>(c.keyed));
        EXPECT_EQ(e.inv_key[4], static_cast<uint8_t>(c.keyed >> 8));
    }
    b_->prof.cdid_bits = 0;
}

}  // namespace profile_cases
}  // namespace merx_pipeline_test
