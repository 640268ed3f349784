// The shared code's services of the 100-gigabit family and the reduced
// family's forms of them: lists, words, bit counts, device memory, copies
// and prints, checked through one table of the two sets.
#include <cstring>
#include <memory>
#include <string>

#include "merx_os.h"
#include "solk_shared.h"

#include "module8_fixture.h"

namespace module8_test {
namespace {

// Lets one test body run against both sets. The members use the merx types for both, so a solk
// function fits only if its signature is exactly the same.
struct Services {
    const char* name;
    void (*init_list_head)(merx_list_head*);
    bool (*list_empty)(const merx_list_head*);
    void (*list_add_tail)(merx_list_head*, merx_list_head*);
    merx_list_head* (*list_del)(merx_list_head*);
    void (*hlist_add_head)(merx_hlist_node*, merx_hlist_head*);
    void (*hlist_del)(merx_hlist_node*);
    uint32_t* (*clear_word)(uint32_t*);
    bool (*word_is_zero)(const uint32_t*);
    void (*acquire_lock)(merx_lock*);
    void (*release_lock)(merx_lock*);
    // The arguments are the destination, the fill value, the byte count and the memory type.
    void (*memset)(void*, uint32_t, uint32_t, uint32_t);
};

// The entries are matched to the members by position. Some neighbours share a signature, such as
// acquire_lock and release_lock, so swapping them would still compile.
const Services kSets[] = {
    {"merx", merx_init_list_head, merx_list_empty, merx_list_add_tail, merx_list_del, merx_hlist_add_head,
     merx_hlist_del, merx_clear_word, merx_word_is_zero, merx_acquire_lock, merx_release_lock, merx_memset},
    {"solk", solk_init_list_head, solk_list_empty, solk_list_add_tail, solk_list_del, solk_hlist_add_head,
     solk_hlist_del, solk_clear_word, solk_word_is_zero, solk_acquire_lock, solk_release_lock, solk_memset},
};

// Both sets go through the same steps, and the trace with the set's name tells which one failed.
TEST(SharedServices, ListsLinkAndUnlinkInOrder) {
    for (const Services& s : kSets) {
        SCOPED_TRACE(s.name);
        merx_list_head head;
        merx_list_head a;
        merx_list_head b;
        merx_list_head c;
        // The head is a plain local with no initial value, so it must be initialised before the
        // first test or insertion.
        s.init_list_head(&head);
        EXPECT_TRUE(s.list_empty(&head));
        s.list_add_tail(&a, &head);
        s.list_add_tail(&b, &head);
        // Called directly for both sets, as Services has no member for it. Two tail insertions
        // gave a, b; this one makes the ring c, a, b and back to the head.
        merx_list_add_head(&c, &head);  // right after the head
        EXPECT_FALSE(s.list_empty(&head));
        EXPECT_EQ(head.next, &c);
        EXPECT_EQ(c.next, &a);
        EXPECT_EQ(a.next, &b);
        EXPECT_EQ(b.next, &head);
        EXPECT_EQ(head.prev, &b);
        EXPECT_EQ(a.prev, &c);
        // Unlinking joins the neighbours c and b, clears both links of the removed entry and
        // returns that entry.
        EXPECT_EQ(s.list_del(&a), &a);
        EXPECT_EQ(a.next, nullptr);
        EXPECT_EQ(a.prev, nullptr);
        EXPECT_EQ(c.next, &b);
        EXPECT_EQ(b.prev, &c);

        merx_hlist_head first = {};
        merx_hlist_node x = {};
        merx_hlist_node y = {};
        // Each insertion goes to the front, so the order becomes y, x. A node's pprev holds the
        // address of the pointer that leads to it: the head's first for y, and y.next for x.
        s.hlist_add_head(&x, &first);
        s.hlist_add_head(&y, &first);
        EXPECT_EQ(first.first, &y);
        EXPECT_EQ(y.next, &x);
        EXPECT_EQ(x.pprev, &y.next);
        EXPECT_EQ(y.pprev, &first.first);
        // Only the node is passed. Removing the front entry still updates the head, because
        // y.pprev points at first.first.
        s.hlist_del(&y);
        EXPECT_EQ(first.first, &x);
        EXPECT_EQ(x.pprev, &first.first);
        EXPECT_EQ(y.next, nullptr);
        EXPECT_EQ(y.pprev, nullptr);

        uint32_t word = 0x5A5A5A5Au;
        EXPECT_FALSE(s.word_is_zero(&word));
        EXPECT_EQ(s.clear_word(&word), &word);
        EXPECT_EQ(word, 0u);
        EXPECT_TRUE(s.word_is_zero(&word));
        merx_lock lock = {};
        s.acquire_lock(&lock);  // the walks run in the caller's thread
        s.release_lock(&lock);

        uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // Five of the eight bytes are filled, so index 4 is the last one changed and index 5 keeps
        // its 6.
        s.memset(bytes, 0xC3, 5, MERX_NONDMA_MEM);
        EXPECT_EQ(bytes[4], 0xC3);
        EXPECT_EQ(bytes[5], 6);
        s.memset(bytes, 0x11, 8, 7);  // an unknown type does nothing
        EXPECT_EQ(bytes[0], 0xC3);
    }
    // Only the low eight bits count: 0x1FF has nine bits set but gives 8. 0xB5 is binary 10110101,
    // which gives 5.
    EXPECT_EQ(merx_hweight8(0x1FF), 8u);
    EXPECT_EQ(merx_hweight8(0xB5), 5u);
}

// Device memory is 4 KB aligned for the adapter and given back cleared;
// copies are heap memory for the reduced family whatever the type.
TEST_F(Module8Test, DeviceMemoryCopiesAndPrints) {
    OpenOne();
    // The 100-gigabit shared code's record, on the same adapter.
    auto merx = std::make_unique<merx_hw>();
    // Sharing the back pointer ties this second record to the adapter that OpenOne opened.
    merx->back = Hw()->back;
    // One descriptor serves both passes. The first pass must leave it cleared, which the checks
    // after the free confirm.
    merx_dma_mem mem = {};
    for (int set = 0; set < 2; ++set) {
        SCOPED_TRACE(set == 0 ? "merx" : "solk");
        // A request for zero bytes yields no memory in either set.
        EXPECT_EQ(set == 0 ? merx_alloc_dma_mem(merx.get(), &mem, 0) : solk_alloc_dma_mem(Hw(), &mem, 0, 0), nullptr);
        // 6000 is not a multiple of 4096, so the size check shows that the descriptor keeps the
        // requested size, not one rounded up to 8192.
        void* va = set == 0 ? merx_alloc_dma_mem(merx.get(), &mem, 6000) : solk_alloc_dma_mem(Hw(), &mem, 6000, 0);
        ASSERT_NE(va, nullptr);
        EXPECT_EQ(mem.va, va);
        EXPECT_EQ(mem.size, 6000u);
        EXPECT_EQ(mem.pa % 4096, 0u);
        EXPECT_NE(mem.pa, 0u);
        if (set == 0) merx_free_dma_mem(merx.get(), &mem);
        else solk_free_dma_mem(Hw(), &mem);
        EXPECT_EQ(mem.va, nullptr);
        EXPECT_EQ(mem.pa, 0u);
        EXPECT_EQ(mem.size, 0u);
    }
    const uint8_t source[5] = {0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    auto* copy = static_cast<uint8_t*>(solk_memdup(Hw(), source, 5, MERX_NONDMA_TO_DMA));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, source, 5), 0);
    // The copy belongs to the caller, who releases it with VEK_FREE and not through the
    // device-memory functions.
    VEK_FREE(copy);

    // With the shared-code bit as the whole mask, both the error print and the info print must
    // still reach the log.
    VekSetDebugPrintMask(VEK_DEBUG_SHARED_CODE);
    merx_error_print(merx.get(), "merx error %d\n", 41);
    solk_info_print(Hw(), "solk info %d\n", 42);
    EXPECT_TRUE(Logged("merx error 41\n"));
    EXPECT_TRUE(Logged("solk info 42\n"));
    // Longer than one print can carry. A run of 499 characters must arrive and a run of 501 must
    // not, so the text is cut at 499 or 500.
    const std::string longer(600, 'z');
    merx_error_print(merx.get(), "%s", longer.c_str());
    EXPECT_TRUE(Logged(std::string(499, 'z')));
    EXPECT_FALSE(Logged(std::string(501, 'z')));
}

}  // namespace
}  // namespace module8_test
