// The checksum and CRC offload tests on a revision-0 Q401, to which every
// frame goes cut to whole 128-byte blocks, or padded to one block: the sums
// the tests expect are the part's over the frame as it goes out, so a
// healthy part passes and one that leaves its sums unfilled still fails.
#include <string>

#include "offloads_fixture.h"

namespace offloads_whole_block_cases {

constexpr uint16_t kWholeBlockQ401 = 0x1533;
constexpr VEK_STATUS kWholeBlockFailed = 0x486B701Au;
// Frames cut from 300 to 256 bytes, and padded from 90 to 128.
constexpr uint32_t kWholeBlockSizes[] = {300, 90};

class OffloadsWholeBlockTest : public offloads_test::OffloadsTest {
protected:
    DAKT_ADAPTER_NODE* OpenQ401(bool broken) {
        if (OpenGigabit(kWholeBlockQ401, "family=q401 checksum") == nullptr) return nullptr;
        Gigabit().faults.transmit_checksums_not_inserted = broken;
        return node_;
    }
    DAKT_TXRX_PARAMETERS* SizedParameters(uint32_t size, uint64_t frames, uint32_t offloads) {
        DAKT_TXRX_PARAMETERS* parameters = Parameters(frames, offloads);
        parameters->PacketSize = size;
        parameters->AcceptBroadcastPackets = 1;  // the SCTP frames go to everyone
        return parameters;
    }
};

TEST_F(OffloadsWholeBlockTest, TransmitChecksumsMatchTheFrameAsSent) {
    for (uint32_t size : kWholeBlockSizes) {
        for (bool broken : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (broken ? ", no insertion" : ""));
            ASSERT_NE(OpenQ401(broken), nullptr);
            EXPECT_EQ(_DaktGenericTestTxChecksumOffload(node_, SizedParameters(size, 2, 0x1), nullptr, &stop_),
                      broken ? kWholeBlockFailed : 0u);
            EXPECT_EQ(Logged("TX Checksum offload failure.\n"), broken);
            // Passing, every pass ran to the UDP one.
            EXPECT_EQ(Logged("Testing IPv4/UDP TX checksum offload.\n"), !broken);
        }
    }
}

TEST_F(OffloadsWholeBlockTest, SctpCrcsMatchTheFrameAsSent) {
    for (uint32_t size : kWholeBlockSizes) {
        for (bool broken : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (broken ? ", no insertion" : ""));
            ASSERT_NE(OpenQ401(broken), nullptr);
            EXPECT_EQ(_DaktGenericTestSctpTxCrcOffload(node_, SizedParameters(size, 1, 0x200000), nullptr, &stop_),
                      broken ? kWholeBlockFailed : 0u);
        }
        // The receive test: an intact CRC passes, the broken one is flagged.
        SCOPED_TRACE(size);
        ASSERT_NE(OpenQ401(false), nullptr);
        EXPECT_EQ(_DaktGenericTestSctpRxCrcOffload(node_, SizedParameters(size, 1, 0x400000), nullptr, &stop_), 0u);
        EXPECT_TRUE(Logged("Testing SCTP RX CRC offload: Test Pass - 1.\n"));
    }
}

}  // namespace offloads_whole_block_cases
