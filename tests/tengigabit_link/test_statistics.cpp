// The statistics block: totals that move with the frames and stay put
// without them, the 64-bit counters, the Q351's derived counters, the
// buffer size check before the handle, and the clear.
#include <gtest/gtest.h>

#include <vector>

#include "../tengigabit_txrx/txrx_fixture.h"

namespace tengigabit_txrx_test {
namespace test_statistics_cases {

constexpr uint32_t kBlockBytes = 1600;

class Statistics : public TxRxTest {
protected:
    std::vector<uint64_t> Read() {
        std::vector<uint64_t> block(200, 0xA5A5A5A5A5A5A5A5ull);
        EXPECT_EQ(VekGetAdapterStatistics(handle_, block.data(), kBlockBytes), VEK_SUCCESS);
        return block;
    }
};

TEST_F(Statistics, ShortBufferIsRefusedBeforeTheHandle) {
    OpenDevice(kQ352);
    std::vector<uint8_t> buffer(kBlockBytes, 0x5A);
    EXPECT_EQ(VekGetAdapterStatistics(handle_, buffer.data(), kBlockBytes - 1), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(handle_->Functions.GetAdapterStatistics(nullptr, buffer.data(), kBlockBytes - 1),
              VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(handle_->Functions.GetAdapterStatistics(nullptr, buffer.data(), kBlockBytes),
              VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(buffer, std::vector<uint8_t>(kBlockBytes, 0x5A));
}

TEST_F(Statistics, TotalsMoveWithTheFramesAndNotWithoutThem) {
    Start(kQ352);
    for (uint8_t seed : {0x11, 0x22, 0x33}) {
        ASSERT_EQ(Send(Frame(96, seed)), VEK_SUCCESS);
        ASSERT_EQ(Receive().status, VEK_SUCCESS);
    }
    // A 64-bit counter read as one value from its two halves.
    Device().Set(0x04088, 0xA1B2C3D4);
    Device().Set(0x0408C, 0x00000005);
    const std::vector<uint64_t> first = Read();
    EXPECT_EQ(first[80], 3u);  // frames received
    EXPECT_EQ(first[81], 3u);  // frames sent
    EXPECT_EQ(first[61], 3u);  // good frames sent
    EXPECT_EQ(first[58], 3u);  // good frames received
    EXPECT_EQ(first[62], 0x5A1B2C3D4ull);
    EXPECT_EQ(first[4], 0u) << "only the Q351 derives counter 4";
    EXPECT_EQ(Read(), first) << "no traffic, same totals";

    ASSERT_EQ(VekClearAdapterStatistics(handle_), VEK_SUCCESS);
    EXPECT_EQ(Read(), std::vector<uint64_t>(200, 0));
}

TEST_F(Statistics, Q351DerivesItsCounters) {
    OpenDevice(kQ351);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        Device().Set(0x03FA0 + 4 * i, 0x10 + i * 3);
        sum += 0x10 + i * 3;
    }
    Device().Set(0x04074, 0x07);  // below the sum: kept whole
    Device().Set(0x04078, 0x40);
    Device().Set(0x0407C, 0x45);  // at least counter 59's reading: loses it
    Device().Set(0x04088, 0xA1B2C3D4);
    Device().Set(0x0408C, 0x00000006);
    const std::vector<uint64_t> first = Read();
    EXPECT_EQ(first[4], sum);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(first[5 + i], 0x10 + i * 3) << i;
    EXPECT_EQ(first[58], 0x07u);
    EXPECT_EQ(first[59], 0x40u);
    EXPECT_EQ(first[60], 0x05u);
    EXPECT_EQ(first[62], 0x6u) << "the Q351 reports the high register only";

    for (uint32_t i = 0; i < 8; ++i) Device().Set(0x03FA0 + 4 * i, 1);
    Device().Set(0x04074, 0x20);  // 0x07 + 0x20 reaches this call's sum of 8
    const std::vector<uint64_t> second = Read();
    EXPECT_EQ(second[4], sum + 8);
    EXPECT_EQ(second[58], 0x07u + 0x20u - 8u);
}

// A Q351 of revision 0 takes the general form, with its per-queue counters
// at the Q351's offsets.
TEST_F(Statistics, Q351RevisionZeroReadsTheGeneralForm) {
    OpenDevice(kQ351, 0);
    EXPECT_EQ(handle_->Functions.GetAdapterStatistics, &_VekVarnGetAdapterStatistics);
    Device().Set(0x04088, 0xA1B2C3D4);
    Device().Set(0x0408C, 0x00000007);
    Device().Set(0x06034 + 0x40 * 2, 0x5E);
    Device().Set(0x08700 + 8 * 2, 0x6F);
    Device().Set(0x03FA0, 0x19);
    const std::vector<uint64_t> block = Read();
    EXPECT_EQ(block[62], 0x7A1B2C3D4ull) << "both halves of the 64-bit counter";
    EXPECT_EQ(block[141], 0x5Eu) << "queue 2's counter from the Q351's offset";
    EXPECT_EQ(block[5], 0x19u);
    EXPECT_EQ(block[4], 0u) << "no derived counters";
}

}  // namespace test_statistics_cases
}  // namespace tengigabit_txrx_test
