// Frames sent on transmit queue 0 to an echoing partner and taken off receive
// queue 0, and the receive settings that decide which frames come back.
#include "txrx_fixture.h"

namespace tengigabit_txrx_test {
namespace roundtrip_cases {

TEST_F(TxRxTest, AFrameComesBackFromTheEchoingPartner) {
    Start();
    const std::vector<uint8_t> frame = Frame(60, 3);
    ASSERT_EQ(Send(frame), VEK_SUCCESS);
    const Received got = Receive();
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.length, 60u);
    EXPECT_EQ(got.word, 1u);  // end of packet, no error
    EXPECT_EQ(got.data, frame);
    EXPECT_EQ(Rx(0).NextToExamine, 1u);
    EXPECT_EQ(Reg(kRxTail0), 0u);  // descriptor 0 given back
    EXPECT_EQ(Reg(0x40D4), 1u);    // frames sent
    EXPECT_EQ(Reg(0x40D0), 1u);    // frames received
    EXPECT_EQ(Receive().status, VEK_RESOURCE_UNAVAILABLE);
}

}  // namespace roundtrip_cases
}  // namespace tengigabit_txrx_test
