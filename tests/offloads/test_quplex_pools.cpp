// The Quplex test over the two ways the gigabit parts name a receive
// address's pool: the Q315 writes the pool's number into RAH bits 18-19,
// the Q316 one bit per pool; frames to each address must land on its
// pool's queue either way.
#include "offloads_fixture.h"

namespace offloads_quplex_cases {

using offloads_test::OffloadsTest;

TEST_F(OffloadsTest, QuplexFramesLandOnTheirPoolsQueueWhetherPoolsAreNumbersOrBits) {
    constexpr uint16_t kQuplexQ315 = 0x10A7;  // code 60: pool numbers
    for (uint16_t device : {kQuplexQ315, offloads_test::kQ316}) {
        SCOPED_TRACE(device);
        ASSERT_NE(OpenGigabit(device), nullptr);
        DAKT_TXRX_PARAMETERS* parameters = Parameters(4, 0);
        EXPECT_EQ(_DaktGenericTestQuplexSupportInHw(node_, parameters, nullptr, &stop_), 0u) << Log();
        EXPECT_FALSE(Logged("Packet was not received or bad packet on expected queue in Quplex test.\n"));
    }
}

}  // namespace offloads_quplex_cases
