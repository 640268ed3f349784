// The 40-gigabit offload and filter checks over the device model: the SCTP
// receive check.
#include <cstring>

#include "tosk_traffic_fixture.h"

namespace test_tosk_filters_cases {

using namespace tosk_traffic;

TEST_F(ToskTraffic, AnSctpFrameOfAnUnknownTypeFailsBeforeItsChecksum) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    uint8_t frame[64];
    for (size_t i = 0; i < sizeof(frame); ++i) frame[i] = static_cast<uint8_t>(0x11 + i);
    // Done and end of packet, no error bits; packet type 0x23 in bits 30-37.
    const uint32_t low = 0x3u | (0x23u << 30);
    const uint32_t high = 0x23u >> 2;
    EXPECT_EQ(node->DaktFuncValidateSctpTxRxOffload(node, 0x5A5A5A5Au, 0, low, high, 0x3D3E3F40u, frame, 0),
              0x486B701Au);
    EXPECT_TRUE(Logged("SCTP packet is not recognized.\n"));
    EXPECT_FALSE(Logged("PacketChecksum")) << Log();
    EXPECT_FALSE(Logged("TestPass"));
}

}  // namespace test_tosk_filters_cases
