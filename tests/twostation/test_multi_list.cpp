// The multi-adapter list: 16 entries, then "full" with the list unchanged.
#include <gtest/gtest.h>

#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "twostation_fixture.h"

namespace test_multi_list_cases {

// The list outlives this test and stores pointers to the local nodes, so it is cleared before the
// first add and again at the end.
TEST(MultiAdapterList, HoldsSixteenAndRefusesTheSeventeenth) {
    DaktClearTxRxAdapterList();
    DAKT_ADAPTER_NODE nodes[17] = {};
    for (uint32_t i = 0; i < 16; ++i) {
        const uint8_t address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, static_cast<uint8_t>(0x50 + i)};
        // Roles cycle through 1, 2 and 3; entry 15 gets 1 + 15 % 3 = 1 and a last address byte of
        // 0x50 + 15 = 0x5F.
        ASSERT_EQ(DaktAddTxRxAdapter(&nodes[i], address, 1 + i % 3), VEK_SUCCESS) << i;
    }
    const uint8_t last[6] = {0x02, 0x99, 0x88, 0x77, 0x66, 0x55};
    EXPECT_EQ(DaktAddTxRxAdapter(&nodes[16], last, 1), 0xC86B600Du);
    EXPECT_EQ(DaktGetTxRxAdapterCount(), 16u);
    const DAKT_TXRX_LIST_ENTRY* list = DaktGetTxRxAdapterList();
    EXPECT_EQ(list[15].Node, &nodes[15]);
    EXPECT_EQ(list[15].Address[5], 0x5F);
    EXPECT_EQ(list[15].Role, 1u);
    // The list is still full here, so status 1 shows that the null node is rejected ahead of the
    // capacity check.
    EXPECT_EQ(DaktAddTxRxAdapter(nullptr, last, 1), 1u);

    EXPECT_EQ(DaktClearTxRxAdapterList(), VEK_SUCCESS);
    EXPECT_EQ(DaktGetTxRxAdapterCount(), 0u);
    // Reads through the pointer fetched before the clear, so the entries must stay in place and be
    // reset there.
    EXPECT_EQ(list[0].Node, nullptr);
    EXPECT_EQ(DaktAddTxRxAdapter(&nodes[16], last, 2), VEK_SUCCESS);
    EXPECT_EQ(std::memcmp(list[0].Address, last, 6), 0);
    DaktClearTxRxAdapterList();
}

}  // namespace test_multi_list_cases
