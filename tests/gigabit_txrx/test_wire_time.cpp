// Frames take their time on the wire: a transmit tail write returns once its
// frames are out, so a stream of frames lets virtual time pass at the link's
// speed (the periodic checks of endless runs rely on it).
#include "txrx_fixture.h"

namespace gigabit_txrx_test {
namespace {

struct WireCase {
    uint32_t megabits;
    uint64_t frame_ns;  // a 1000-byte frame with CRC, preamble and gap
};

TEST_F(TxRxTest, EachFrameSentTakesItsBytesAtTheLinkSpeed) {
    constexpr uint32_t kFrames = 8;
    constexpr size_t kBytes = 1000;
    for (const WireCase& c : {WireCase{1000, 8192}, WireCase{100, 81920}, WireCase{10, 819200}}) {
        SCOPED_TRACE(c.megabits);
        Start(kQ316, true, 64);
        Model().phy().speed = c.megabits;
        Model().phy().SetLink(true);
        std::vector<uint8_t> packet = Frame(kBytes, 0x21);
        uint32_t count = kFrames;
        const uint64_t before = machine().clock.Now();
        ASSERT_EQ(VekTransmitPackets(handle_, 0, packet.data(), kBytes, kBytes, &count), VEK_SUCCESS);
        const uint64_t took = machine().clock.Now() - before;
        EXPECT_EQ(count, kFrames);
        EXPECT_EQ(Reg(kTxHead0), kFrames);
        // The wire's time, and no more than the driver's few clock reads.
        EXPECT_GE(took, kFrames * c.frame_ns);
        EXPECT_LT(took, kFrames * c.frame_ns + 20'000);
        EXPECT_EQ(Receive().data, packet);
        EndMachine();
    }
}

}  // namespace
}  // namespace gigabit_txrx_test
