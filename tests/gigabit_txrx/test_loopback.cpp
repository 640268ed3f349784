// Frames sent on a transmit ring and taken off a receive ring: MAC loopback,
// a wire partner, VLAN tags, the re-arming of receive descriptors and the
// receive count.
#include "devices/ring/frame_port.h"
#include "txrx_fixture.h"

namespace gigabit_txrx_test {
namespace {

// One pass of the loop below: the name labels a failure through SCOPED_TRACE, and the device id
// picks the part that Start boots.
struct LoopbackCase {
    const char* name;
    uint16_t device_id;
};

// Both parts run the same checks. Each pass boots a machine of its own and ends it before the
// next, so the ring indexes and frame counters expected here start from zero.
TEST_F(TxRxTest, ASixtyByteFrameComesBackOnReceiveQueueZero) {
    for (const LoopbackCase& c : {LoopbackCase{"Q316", kQ316}, LoopbackCase{"Q311 legacy", kQ311}}) {
        SCOPED_TRACE(c.name);
        Start(c.device_id);
        std::vector<uint8_t> frame = Frame(60);
        ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 60, 0, nullptr), VEK_SUCCESS);
        // An armed ring leaves one descriptor out: the tail stands on the last index, not one
        // beyond it. With 64 descriptors that is 63.
        const uint32_t last = RxRecord(0).DescriptorCount - 1;
        EXPECT_EQ(Reg(kRxTail0), last);
        const Received got = Receive();
        ASSERT_EQ(got.status, VEK_SUCCESS);
        EXPECT_EQ(got.length, 60u);
        EXPECT_EQ(got.word, 1u);
        EXPECT_EQ(got.data, frame);
        // Taking a frame moves two indexes: the next descriptor to look at becomes 1, and the tail
        // moves on to descriptor 0, which has just been emptied and armed again.
        EXPECT_EQ(RxRecord(0).NextToCheck, 1u);
        EXPECT_EQ(Reg(kRxTail0), 0u);  // one on from the last descriptor
        EXPECT_EQ(Reg(0x40D4), 1u);   // frames sent
        EXPECT_EQ(Reg(0x40D0), 1u);   // frames received
        EndMachine();
    }
}

TEST_F(TxRxTest, ALegacyVlanFrameCarriesItsTagOutAndBack) {
    Start(kQ316);
    SetBitsOf(0x0000, 1u << 30);  // VLAN mode: a received frame's tag is taken off
    std::vector<uint8_t> frame = Frame(60);
    // The upper half is the VLAN tag, 0x0064. It must appear in the upper half of the sent
    // descriptor's last word and again in the upper half of the received word.
    uint32_t flags = 0x00640005;
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 60, 0, &flags), VEK_SUCCESS);
    const uint32_t* sent = Words(TxRecord(0).Ring, 0);
    // An untagged legacy frame has 0x0B in its top byte. The extra 0x40 asks the device to insert
    // the tag, and the low bits still give the 60 bytes without it.
    EXPECT_EQ(sent[2], 0x4B000000u | 60);
    EXPECT_EQ(sent[3] >> 16, 0x0064u);
    const Received got = Receive();
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.length, 60u);  // the tag is taken off again
    EXPECT_EQ(got.word, 0x00640001u);
}

TEST_F(TxRxTest, AWirePartnerEchoesAndInjectsFrames) {
    Start(kQ316, /*loopback=*/false);
    sim::ring::FramePort partner;
    // The echo runs as a callback for each frame the adapter puts on the wire. It captures the
    // partner by reference, so the partner has to stay alive while the callback is set.
    partner.receive = [&partner](const sim::ring::Frame& frame) {
        partner.Transmit(frame, false);
        return true;
    };
    partner.Connect(Model().port());
    std::vector<uint8_t> frame = Frame(64, 7);
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 64, 0, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Receive().data, frame);

    // From here on the partner only injects. The mark is queued before the frame is sent so that
    // this frame picks it up.
    partner.receive = nullptr;
    Model().receive_marks.push_back({0x01, 0, 0, 0});  // a CRC error
    partner.Transmit(Frame(80, 3), false);
    const Received bad = Receive();
    // A damaged frame is still received with success. The error shows only in the word, where
    // error bit 0 lands just above the end-of-packet bit: 1 | 1 << 1 = 3.
    ASSERT_EQ(bad.status, VEK_SUCCESS);
    EXPECT_EQ(bad.word, 0x3u);  // end of packet and error bit 0
    EXPECT_EQ(Reg(0x4000), 1u);
}

TEST_F(TxRxTest, ReceivingWithoutAFrameOrWithoutABufferLength) {
    Start(kQ316);
    // A copy from before the call, to show that an empty receive moves neither the software index
    // nor the tail.
    const VEK_HAPT_RX_CONTROL before = RxRecord(0);
    EXPECT_EQ(Receive().status, VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(RxRecord(0).NextToCheck, before.NextToCheck);
    EXPECT_EQ(Reg(kRxTail0), before.DescriptorCount - 1);

    std::vector<uint8_t> frame = Frame(60);
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 60, 0, nullptr), VEK_SUCCESS);
    std::vector<uint8_t> buffer(16, 0xAB);
    // The length is both input and output: it goes in as the room in the buffer. With zero room
    // nothing is copied, yet the call succeeds and uses up the frame, so the descriptor is armed
    // again and both indexes advance.
    uint32_t length = 0;
    ASSERT_EQ(VekReceiveDataOnQueue(handle_, 0, buffer.data(), &length, nullptr), VEK_SUCCESS);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0xAB));
    EXPECT_EQ(RxRecord(0).NextToCheck, 1u);
    EXPECT_EQ(Reg(kRxTail0), 0u);

    // Giving the current descriptor back: -1 is the current queue, a queue
    // the adapter lacks answers 1.
    EXPECT_EQ(VekGiveCurrentRxResourceBackToHw(handle_, 99), 1u);
    // No frame has arrived for this descriptor, yet both indexes advance by one as after a
    // receive: next to check from 1 to 2, tail from 0 to 1.
    EXPECT_EQ(VekGiveCurrentRxResourceBackToHw(handle_, 0xFFFFFFFFu), VEK_SUCCESS);
    EXPECT_EQ(RxRecord(0).NextToCheck, 2u);
    EXPECT_EQ(Reg(kRxTail0), 1u);
}

TEST_F(TxRxTest, AFrameLongerThanTheCallersBufferIsCut) {
    Start(kQ316);
    std::vector<uint8_t> frame = Frame(100);
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 100, 0, nullptr), VEK_SUCCESS);
    // Only 40 bytes of room for a 100-byte frame. The returned length is what was copied, and the
    // status does not tell that the rest was cut.
    const Received got = Receive(0, 40);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.length, 40u);
    EXPECT_EQ(got.data, std::vector<uint8_t>(frame.begin(), frame.begin() + 40));
}

TEST_F(TxRxTest, ReceiveCountsByMethod) {
    Start(kQ316);
    // Method 2 answers one more than the frames waiting. The values equal head minus tail modulo
    // 64: with the tail at 63, (0 - 63) gives 1, and after two frames (2 - 63) gives 3.
    ASSERT_EQ(VekSetResourceCalculationMethod(handle_, 2, FALSE), VEK_SUCCESS);
    uint32_t count = 0;
    ASSERT_EQ(VekGetReceiveResourceCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 1u);  // an idle, freshly armed ring of 64
    std::vector<uint8_t> frame = Frame(60);
    // Nothing is received in between, so both frames are still waiting when the two methods count
    // them.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 60, 0, nullptr), VEK_SUCCESS);
    }
    ASSERT_EQ(VekGetReceiveResourceCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(VekSetResourceCalculationMethod(handle_, 1, FALSE), VEK_SUCCESS);
    ASSERT_EQ(VekGetReceiveResourceCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 2u);  // the done scan
}

TEST_F(TxRxTest, AnIpSecResultOfThreeOnTheQ316SetsStatusBitNineteen) {
    Start(kQ316);
    ASSERT_EQ(VekSetRxDescriptorType(handle_, 1), VEK_SUCCESS);
    // Marks are used by the next frame to arrive, so this one is queued before the transmit. The 3
    // from bit 27 is the result under test.
    Model().receive_marks.push_back({0, 0x1000, 0, (1u << 17) | (3u << 27)});
    std::vector<uint8_t> frame = Frame(60);
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 60, 0, nullptr), VEK_SUCCESS);
    const Received got = Receive();
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.length, 60u);
    EXPECT_EQ(got.word & 0xF0001u, 0x80001u);  // the result field also shares the error bits 27-28
    // The re-armed descriptor holds the buffer address in both halves again.
    const VEK_HAPT_RX_CONTROL rx = RxRecord(0);
    // The device writes its result over the descriptor, so the address must be stored again before
    // reuse. Descriptor 0 uses buffer 0, hence the same index for both halves.
    const auto* armed = static_cast<const uint64_t*>(rx.Ring);
    EXPECT_EQ(armed[0], rx.BufferPhysical[0]);
    EXPECT_EQ(armed[1], rx.BufferPhysical[0]);
}

TEST_F(TxRxTest, AFullReceiveRingDropsAndCounts) {
    Start(kQ316);
    std::vector<uint8_t> frame = Frame(60);
    const uint32_t armed = RxRecord(0).DescriptorCount - 1;
    // The loop sends one frame more than there are armed descriptors and receives none. With a
    // ring of 64, 63 frames are stored and the 64th finds no descriptor and is counted as missed.
    for (uint32_t i = 0; i <= armed; ++i) {
        ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 60, 0, nullptr), VEK_SUCCESS);
        uint32_t free = 0;
        VekGetTransmitDescriptorCountOnQueue(handle_, 0, &free);  // gives the buffers back
    }
    EXPECT_EQ(Reg(0x4010), 1u);  // missed
    EXPECT_EQ(Reg(0x40D0), armed);
}

}  // namespace
}  // namespace gigabit_txrx_test
