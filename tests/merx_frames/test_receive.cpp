// The receive side of a 100-gigabit queue: counting done descriptors on
// 16- and 32-byte rings, and the give back of each descriptor taken.
#include "frames_fixture.h"

namespace merx_frames_test {
namespace receive_cases {

// A 32-byte ring of 64 slots holds 32 descriptors: the count stops at 32
// and the next descriptor to take wraps from 31 to 0.
TEST_F(FramesTest, AWideRingCountsAndWrapsAtItsDescriptors) {
    OpenLooped();
    if (HasFatalFailure()) return;
    ASSERT_EQ(VekSetRxDescriptorType(handle_, MERX_RX_DESCRIPTOR_32), VEK_SUCCESS) << Log();
    ASSERT_EQ(Rx().Count, 64u);
    for (uint8_t k = 0; k < 31; ++k) {
        std::vector<uint8_t> frame = Frame(k + 1);
        ASSERT_EQ(VekTransmitDataOnQueue(handle_, 0, frame.data(), kPacketBytes, nullptr), VEK_SUCCESS) << k;
    }
    EXPECT_EQ(Waiting(), 31u) << "the tail leaves one descriptor to the host";
    for (uint8_t k = 0; k < 31; ++k) ASSERT_EQ(Receive().bytes, Frame(k + 1)) << int(k);
    EXPECT_EQ(Rx().NextToClean, 31u);
    std::vector<uint8_t> frame = Frame(40);
    ASSERT_EQ(VekTransmitDataOnQueue(handle_, 0, frame.data(), kPacketBytes, nullptr), VEK_SUCCESS);
    ASSERT_EQ(Receive().bytes, frame);
    EXPECT_EQ(Rx().NextToClean, 0u);
    // Descriptor 31 used the buffer of slot 62.
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(Rx().Buffer[62]), static_cast<uint8_t*>(Rx().Buffer[62]) + 64),
              frame);
    // Every descriptor done: the count is the ring's 32, not its 64 slots.
    auto* words = static_cast<uint32_t*>(Rx().Ring);
    for (uint32_t d = 0; d < 32; ++d) words[8 * d + 2] |= 1;
    EXPECT_EQ(Waiting(), 32u);
    EXPECT_EQ(Rx().ReadyCount, 32u);
}

// A length of 0 copies nothing, yet the descriptor goes back: its copy as
// read in the cache, both addresses its slot's buffer, the tail at it.
TEST_F(FramesTest, AReceiveOfLengthZeroStillGivesTheDescriptorBack) {
    OpenLooped();
    if (HasFatalFailure()) return;
    std::vector<uint8_t> frame = Frame(11);
    ASSERT_EQ(VekTransmitDataOnQueue(handle_, 0, frame.data(), kPacketBytes, nullptr), VEK_SUCCESS);
    uint8_t written_back[16];
    std::memcpy(written_back, Rx().Ring, 16);
    std::vector<uint8_t> buffer(kPacketBytes, 0xA5);
    uint32_t length = 0;
    uint32_t flags = 0;
    ASSERT_EQ(VekReceiveDataOnQueue(handle_, 0, buffer.data(), &length, &flags), VEK_SUCCESS);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(flags, 1u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(kPacketBytes, 0xA5));
    EXPECT_EQ(Rx().NextToClean, 1u);
    EXPECT_EQ(Writes(MERX_QRX_TAIL(0)).back(), 0u);
    uint64_t given[2];
    std::memcpy(given, Rx().Ring, 16);
    EXPECT_EQ(given[0], Rx().BufferPhysical[0]);
    EXPECT_EQ(given[1], Rx().BufferPhysical[0]);
    EXPECT_EQ(std::memcmp(Rx().Prepared, written_back, 16), 0);
    EXPECT_EQ(Waiting(), 0u);
    EXPECT_EQ(Receive().status, kNoResources);
    // Without a count pointer the count is refused after it was taken.
    EXPECT_EQ(_VekMerxGetReceiveResourceCountOnQueue(handle_, 0, nullptr), VEK_INVALID_PARAMETER);
}

}  // namespace receive_cases
}  // namespace merx_frames_test
