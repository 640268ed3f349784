// The transmit checksum test on a part of the extended descriptors (the
// Q340, code 20): its context places the sums by byte offsets, and the
// adapter fills them; without insertion the IPv4 pass fails.
#include "offloads_fixture.h"

namespace offloads_extended_cases {

using offloads_test::OffloadsTest;

constexpr uint16_t kQ340 = 0x105E;

TEST_F(OffloadsTest, TransmitChecksumsPassFromTheExtendedContextAndFailWithoutInsertion) {
    for (bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "no insertion" : "insertion");
        ASSERT_NE(OpenGigabit(kQ340, "family=q311 words=0x1a:0x0200"), nullptr);
        Gigabit().faults.transmit_checksums_not_inserted = broken;
        DAKT_TXRX_PARAMETERS* parameters = Parameters(4, 0x1);
        EXPECT_EQ(_DaktGenericTestTxChecksumOffload(node_, parameters, nullptr, &stop_), broken ? 0x486B701Au : 0u)
            << Log();
        EXPECT_EQ(Logged("TX Checksum offload failure.\n"), broken);
        // Passing, the UDP pass is the last one run.
        EXPECT_EQ(parameters->PacketFormat, broken ? 0xFF1F0001u : 0xFF080001u);
    }
}

// The Q340's split writes only the receive half of PBA: a transmit half of 0
// bounds nothing, where a wrapped maximum once let the random-size tests
// build frames no buffer held.
TEST_F(OffloadsTest, APacketBufferHalfOfZeroLeavesTheMaximumPacketSizeSound) {
    ASSERT_NE(OpenGigabit(kQ340, "family=q311 words=0x1a:0x0200"), nullptr);
    uint32_t pba = 0;
    VekReadMacRegister32(node_->AdapterHandle, 0x1000, &pba);
    EXPECT_EQ(pba >> 16, 0u);
    uint32_t size = 0;
    EXPECT_EQ(VekGetMaxPacketSize(node_->AdapterHandle, &size), 0u);
    EXPECT_GE(size, 1518u);
    EXPECT_LE(size, 16367u);
}

}  // namespace offloads_extended_cases
