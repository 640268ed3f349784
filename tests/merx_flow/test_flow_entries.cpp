// Entries on flow profiles: what an entry needs, the VSI it attaches, its
// lookup by ID, and its removal alone, with its profile and with the tables.
#include "flow_fixture.h"

namespace merx_pipeline_test {
namespace flow_entry_cases {

// Checks how entries on flow profiles are refused, linked, found and released. The fixture puts
// one profile in block 2 and one in block 3, and the tests hang entries on them through
// merx_flow_add_entry. The handle this returns is the entry's address as an integer and goes back
// to merx_flow_rem_entry, while merx_flow_find_entry takes a block and the entry's own ID. Removal
// is tried in steps: a single entry, a profile with an entry left, then the whole tables.
constexpr uint64_t kFdId = 0x1122334455667788ull;
constexpr uint64_t kRssId = 0x0000000400000300ull;
constexpr uint64_t kEntryA = 0x0A1B2C3D4E5F6071ull;
constexpr uint64_t kEntryB = 0x8192A3B4C5D6E7F8ull;
constexpr uint64_t kEntryC = 0x19283746A5B4C3D2ull;
constexpr uint16_t kPtIpv4 = 22;

class FlowEntries : public MerxFlowTest {
protected:
    // A failed ASSERT returns only from the function it stands in, so SetUp looks for a fatal
    // failure after each call that may hold one. Start has to come before the profiles: it sets up
    // the tables they go into and adds VSIs 1 to 3.
    void SetUp() override {
        MerxFlowTest::SetUp();
        if (HasFatalFailure()) return;
        Start({{{46, TableData(1, 0, Pattern(48, 0x50))}}});
        if (HasFatalFailure()) return;
        merx_flow_segment seg = {};
        merx_flow_set_field(&seg, 9, 1, 2, 3, false);  // IPv4 destination
        const uint8_t acts[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                  0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF1, 0xF2};
        // The block 2 profile takes two actions from 16 bytes, and the block 3 profile takes none,
        // so both kinds are present.
        ASSERT_EQ(merx_flow_add_profile(Hw(), 2, 1, kFdId, &seg, 1, acts, 2, &fd_), MERX_SUCCESS);
        ASSERT_EQ(merx_flow_add_profile(Hw(), 3, 2, kRssId, &seg, 1, nullptr, 0, &rss_), MERX_SUCCESS);
    }
    // The list is a ring that ends at its own head, so an empty one gives 0 at once.
    size_t EntryCount(const merx_flow_profile* prof) {
        size_t n = 0;
        for (const merx_list_head* at = prof->entries.next; at != &prof->entries; at = at->next) ++n;
        return n;
    }

    merx_flow_profile* fd_ = nullptr;
    merx_flow_profile* rss_ = nullptr;
    uint8_t data_[8] = {0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98};
};

TEST_F(FlowEntries, AnEntryNeedsItsArgumentsAVsiAndAKnownProfile) {
    const uint8_t acts[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint64_t handle = 0xEEEE;
    struct Case {
        const char* what;
        uint32_t block;
        uint64_t prof_id;
        uint16_t vsi;
        void* data;
        const void* acts;
        uint8_t acts_cnt;
        uint64_t* handle;
        int32_t status;
    };
    // VSI 9 has no context because Start adds handles 1 to 3 only, and kRssId is known in block 3
    // but not in block 2.
    const Case cases[] = {
        {"actions counted, none given", 2, kFdId, 1, data_, nullptr, 1, &handle, MERX_ERR_INVALID_PARAM},
        {"no handle output", 2, kFdId, 1, data_, acts, 1, nullptr, MERX_ERR_BAD_PTR},
        {"no data outside the RSS block", 2, kFdId, 1, nullptr, nullptr, 0, &handle, MERX_ERR_BAD_PTR},
        {"a VSI without context", 2, kFdId, 9, data_, nullptr, 0, &handle, MERX_ERR_INVALID_PARAM},
        {"a profile of another block", 2, kRssId, 1, data_, nullptr, 0, &handle, MERX_ERR_DOES_NOT_EXIST},
        {"a block past the device's five", 5, kFdId, 1, data_, nullptr, 0, &handle, MERX_ERR_NOT_IMPLEMENTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(merx_flow_add_entry(Hw(), c.block, c.prof_id, kEntryA, c.vsi, 0, c.data, c.acts, c.acts_cnt,
                                      c.handle),
                  c.status);
    }
    // The mark 0xEEEE must survive all the calls above: a refused entry writes no handle, joins no
    // list and attaches no VSI.
    EXPECT_EQ(handle, 0xEEEEu);
    EXPECT_EQ(EntryCount(fd_), 0u);
    EXPECT_FALSE(Attached(fd_, 1));
    EXPECT_EQ(merx_flow_find_entry(Hw(), 2, kEntryA), nullptr);
    EXPECT_EQ(merx_flow_free_entry(nullptr), MERX_ERR_BAD_PTR);
    EXPECT_EQ(merx_flow_rem_entry(Hw(), 0), MERX_ERR_INVALID_PARAM);
}

TEST_F(FlowEntries, EntriesAttachTheirVsiAndAreFoundRemovedAndFreedWithTheirProfile) {
    uint64_t a = 0, b = 0, c = 0;
    ASSERT_EQ(merx_flow_add_entry(Hw(), 2, kFdId, kEntryA, 1, 7, data_, nullptr, 0, &a), MERX_SUCCESS);
    ASSERT_EQ(merx_flow_add_entry(Hw(), 3, kRssId, kEntryB, 2, 7, nullptr, nullptr, 0, &b), MERX_SUCCESS);
    ASSERT_EQ(merx_flow_add_entry(Hw(), 2, kFdId, kEntryC, 1, 7, data_, nullptr, 0, &c), MERX_SUCCESS);
    // This pointer is good only until entry A is removed below; after that, A is looked up by ID
    // alone.
    const auto* entry = reinterpret_cast<const merx_flow_entry*>(static_cast<uintptr_t>(a));
    EXPECT_EQ(entry->id, kEntryA);
    EXPECT_EQ(entry->vsi_handle, 1);
    EXPECT_EQ(entry->prof, fd_);
    EXPECT_EQ(entry->entry, nullptr);  // the caller's data is not kept
    EXPECT_EQ(EntryCount(fd_), 2u);
    // The entries' VSIs are attached, on the device too.
    EXPECT_TRUE(Attached(fd_, 1));
    EXPECT_TRUE(Attached(rss_, 2));
    uint8_t fd_hw = 0xFF;
    // The status has to be checked first: DeviceProfile gives 0xFF for no profile, which would
    // equal an fd_hw that was never written.
    ASSERT_EQ(merx_flow_get_hw_profile(Hw(), 2, kFdId, &fd_hw), MERX_SUCCESS);
    EXPECT_EQ(DeviceProfile(2, kPtIpv4, 1), fd_hw);

    EXPECT_EQ(merx_flow_find_entry(Hw(), 2, kEntryA), entry);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(merx_flow_find_entry(Hw(), 3, kEntryB)), static_cast<uintptr_t>(b));
    EXPECT_EQ(merx_flow_find_entry(Hw(), 3, kEntryA), nullptr);  // another block's

    ASSERT_EQ(merx_flow_rem_entry(Hw(), a), MERX_SUCCESS);
    EXPECT_EQ(merx_flow_find_entry(Hw(), 2, kEntryA), nullptr);
    // C shares both profile and VSI with A, so this shows that removing one entry leaves its
    // neighbour linked.
    EXPECT_EQ(merx_flow_find_entry(Hw(), 2, kEntryC), reinterpret_cast<merx_flow_entry*>(static_cast<uintptr_t>(c)));
    EXPECT_EQ(EntryCount(fd_), 1u);

    // The profile takes its remaining entry with it.
    ASSERT_EQ(merx_flow_remove_profile(Hw(), 2, fd_), MERX_SUCCESS);
    EXPECT_EQ(merx_flow_find_entry(Hw(), 2, kEntryC), nullptr);
    EXPECT_EQ(FlowProfiles(2).size(), 0u);
    // The RSS block's profile keeps its entry until the tables go: their
    // release frees both, and the action copy of a profile with actions.
    EXPECT_EQ(FlowProfiles(3).size(), 1u);
    merx_flow_segment seg = {};
    merx_flow_set_field(&seg, 8, 1, 2, 3, false);
    const uint8_t acts[8] = {0x1F, 0x2E, 0x3D, 0x4C, 0x5B, 0x6A, 0x79, 0x88};
    // The ID can be used again once its profile is removed, and fd_ must be set anew because it
    // still points to the removed one.
    ASSERT_EQ(merx_flow_add_profile(Hw(), 2, 1, kFdId, &seg, 1, acts, 1, &fd_), MERX_SUCCESS);
    ASSERT_EQ(merx_flow_add_entry(Hw(), 2, kFdId, kEntryA, 1, 7, data_, nullptr, 0, &a), MERX_SUCCESS);
    merx_pipe_tables_free(Hw());
    // The release leaves a null link and not an empty ring. FlowProfiles would follow that null
    // pointer, so the list head is read directly.
    EXPECT_EQ(Hw()->blk[2].fl_profs.next, nullptr);
    EXPECT_EQ(Hw()->blk[3].fl_profs.next, nullptr);
}

}  // namespace flow_entry_cases
}  // namespace merx_pipeline_test
