// A Q351 of revision 0: the descriptors software writes sit complemented in
// the rings, the device's completions come back in normal form.
#include <cstring>

#include "txrx_fixture.h"

namespace tengigabit_txrx_test {
namespace revision0_cases {

TEST_F(TxRxTest, ARevisionZeroQ351SendsAndReceivesThroughComplementedRings) {
    Start(kQ351, 0);
    const uint32_t* posted = Words(Rx(0).Ring, 5);
    EXPECT_EQ(posted[0], ~static_cast<uint32_t>(Rx(0).BufferPhysical[5]));
    EXPECT_EQ(posted[3], 0xFFFFFFFFu);
    const std::vector<uint8_t> frame = Frame(60, 0x21);
    ASSERT_EQ(Send(frame), VEK_SUCCESS);
    // The device wrote the completion back whole and in normal form.
    const uint32_t* sent = Words(Tx(0).Ring, 0);
    EXPECT_EQ(sent[2], 0x0B000000u | 60);
    EXPECT_EQ(sent[3] & 1, 1u);
    uint32_t ready = 0;
    ASSERT_EQ(VekGetReceiveResourceCountOnQueue(handle_, 0, &ready), VEK_SUCCESS);
    EXPECT_EQ(ready, 1u) << "the completion counts, the complemented postings do not";
    const Received got = Receive();
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.word, 1u);
    EXPECT_EQ(got.data, frame);
    // Given back complemented.
    EXPECT_EQ(Words(Rx(0).Ring, 0)[1], 0xFFFFFFFFu);
    EXPECT_EQ(Words(Rx(0).Ring, 0)[0], ~static_cast<uint32_t>(Rx(0).BufferPhysical[0]));
}

// Classification by address without pools: on ends both promiscuous modes,
// sets the pooling field to 01 and the pool-control enable; off clears both.
TEST_F(TxRxTest, RevisionZeroClassificationWithoutPools) {
    Start(kQ351, 0);
    ASSERT_EQ(VekWriteMacRegister32(handle_, 0x5080, 0x00000F02u), VEK_SUCCESS);
    ASSERT_EQ(VekWriteMacRegister32(handle_, 0x581C, 0x00000012u), VEK_SUCCESS);
    ASSERT_EQ(VekWriteMacRegister32(handle_, 0x2F00, 0x00010040u), VEK_SUCCESS);
    ASSERT_EQ(VekSetHwMacAddressPacketClassification(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(0x5080), 0x00000C02u);
    EXPECT_EQ(Device().Peek(0x581C), 0x00000011u);
    EXPECT_EQ(Device().Peek(0x2F00), 0x00010060u);
    ASSERT_EQ(VekSetHwMacAddressPacketClassification(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(0x581C), 0x00000010u);
    EXPECT_EQ(Device().Peek(0x2F00), 0x00010040u);
    EXPECT_EQ(Device().Peek(0x5080), 0x00000C02u) << "off leaves the promiscuous modes";
}

// Giving a descriptor back keeps the one the device wrote in the shadow,
// posts the buffer again (complemented on a revision-0 ring), moves the tail
// to it and goes on to the next slot.
TEST_F(TxRxTest, AGivenBackDescriptorPostsItsBufferAgain) {
    struct Case {
        unsigned revision;
        VEK_STATUS (*give_back)(VEK_ADAPTER_HANDLE, uint32_t);
        bool complemented;
    };
    for (const Case& c : {Case{1, _VekVarnReturnRxDescriptor, false}, Case{0, _VekVarnQ351Rev0ReturnRxDescriptor, true}}) {
        SCOPED_TRACE(c.revision);
        Start(kQ351, c.revision);
        VEK_VARN_RX_CONTROL& rx = Rx(0);
        const uint32_t i = rx.NextToExamine;
        // As the device left it: a legacy write-back keeps the buffer address.
        const uint32_t written[4] = {static_cast<uint32_t>(rx.BufferPhysical[i]),
                                     static_cast<uint32_t>(rx.BufferPhysical[i] >> 32), 0x5E6F03C4, 0x1A2B0003};
        std::memcpy(static_cast<uint8_t*>(rx.Ring) + 16 * i, written, sizeof(written));
        ASSERT_EQ(c.give_back(handle_, 0), VEK_SUCCESS);
        EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(rx.Shadow) + 16 * i, written, sizeof(written)), 0);
        const uint64_t address = rx.BufferPhysical[i];
        const uint64_t second = rx.DescriptorType == VARN_DESCRIPTOR_ADVANCED ? address : 0;
        const uint32_t* posted = Words(rx.Ring, i);
        const uint32_t flip = c.complemented ? 0xFFFFFFFFu : 0u;
        EXPECT_EQ(posted[0], static_cast<uint32_t>(address) ^ flip);
        EXPECT_EQ(posted[1], static_cast<uint32_t>(address >> 32) ^ flip);
        EXPECT_EQ(posted[2], static_cast<uint32_t>(second) ^ flip);
        EXPECT_EQ(posted[3], static_cast<uint32_t>(second >> 32) ^ flip);
        EXPECT_EQ(Device().Peek(rx.TailRegister), i);
        EXPECT_EQ(rx.NextToExamine, (i + 1) % rx.DescriptorCount);
        EndMachine();
    }
}

TEST_F(TxRxTest, EveryDescriptorSoftwareHandsOverIsStoredComplemented) {
    Start(kQ351, 0);
    ASSERT_EQ(VekSetTransmitUnit(handle_, FALSE), VEK_SUCCESS);  // the device leaves the ring alone
    uint32_t context[4] = {0x00001C0E, 0x01020304, 0x20200C00, 0x05A81400};
    ASSERT_EQ(VekTransmitDescriptorOnQueue(handle_, 0, context), VEK_SUCCESS);
    const uint32_t* stored = Words(Tx(0).Ring, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(stored[i], ~context[i]) << i;
    // The confirmation answers 0 although the device never completes it.
    std::vector<uint8_t> frame = Frame(60);
    EXPECT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 60, 0, nullptr), VEK_SUCCESS);
    const uint32_t* data = Words(Tx(0).Ring, 1);
    EXPECT_EQ(~data[2], 0x0B000000u | 60);
    EXPECT_EQ(~data[0], static_cast<uint32_t>(VekGetTransmitBuffer(handle_, Tx(0).BufferIndex[1])->PhysicalAddress));
}

// A data descriptor with data is logged as filled and again complemented;
// any other only complemented.
TEST_F(TxRxTest, RevisionZeroLogsTheFilledDescriptorOnlyForDataItCarries) {
    Start(kQ351, 0);
    ASSERT_EQ(VekSetTransmitUnit(handle_, FALSE), VEK_SUCCESS);
    VekSetDebugPrintMask(0x20);
    uint32_t context[4] = {0x00001C0E, 0x01020304, 0x20200C00, 0x05A81400};
    ASSERT_EQ(VekTransmitDataAndDescriptorOnQueue(handle_, 0, nullptr, 0, nullptr, context), VEK_SUCCESS);
    EXPECT_EQ(Occurrences("Transmit Descriptor (Queue = 0):\n"), 1u);
    EXPECT_EQ(Occurrences("  Lower: FEFDFCFB'FFFFE3F1\n"), 1u);
    EXPECT_EQ(Occurrences("  Lower: 01020304'00001C0E\n"), 0u);

    std::vector<uint8_t> frame = Frame(60);
    uint32_t legacy[4] = {0, 0, 0x0B000000u, 0x000000A5u};
    ASSERT_EQ(VekTransmitDataAndDescriptorOnQueue(handle_, 0, frame.data(), 60, nullptr, legacy), VEK_SUCCESS);
    EXPECT_EQ(Occurrences("Transmit Descriptor (Queue = 0):\n"), 3u);
    EXPECT_EQ(Occurrences("  Upper: 00000000'0B00003C\n"), 1u);
    EXPECT_EQ(Occurrences("  Upper: FFFFFFFF'F4FFFFC3\n"), 1u);
}

TEST_F(TxRxTest, AReceivedDescriptorIsUsedAsReadUnlessItIsStillComplemented) {
    Start(kQ351, 0);
    // A descriptor still in complemented form (w1 reads all ones) that says
    // done with 44 bytes, as a part might leave it.
    uint32_t inverted[4] = {~static_cast<uint32_t>(Rx(0).BufferPhysical[0]), 0xFFFFFFFFu, ~44u, ~0x3u};
    std::memcpy(Rx(0).Ring, inverted, sizeof(inverted));
    const Received got = Receive(0, 2048);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.length, 44u);
    EXPECT_TRUE(Logged("Inverting RX descriptor because buffer address starting in FF detected."));
    // One in normal form with w1 = 0 is taken as it reads: here, not done.
    const uint32_t plain[4] = {static_cast<uint32_t>(Rx(0).BufferPhysical[1]), 0, 44, 0};
    std::memcpy(static_cast<uint8_t*>(Rx(0).Ring) + 16, plain, sizeof(plain));
    EXPECT_EQ(Receive().status, VEK_RESOURCE_UNAVAILABLE);
}

TEST_F(TxRxTest, LoadedPacketsOnARevisionZeroRing) {
    Start(kQ351, 0);
    std::vector<uint8_t> packet = Frame(60, 0x31);
    uint32_t count = 4;
    ASSERT_EQ(VekLoadPackets(handle_, 0, packet.data(), 60, 60, &count), VEK_SUCCESS);
    const uint32_t* loaded = Words(Tx(0).Ring, 0);
    EXPECT_EQ(loaded[3], 0xFFFFFFFEu);  // the complement of the done bit alone
    EXPECT_EQ(~loaded[2], 0x0B000000u | 60);
    count = 4;
    ASSERT_EQ(VekTransmitPackets(handle_, 0, nullptr, 0, 60, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(Reg(0x40D4), 4u);
    EXPECT_EQ(Receive().data, packet);
}

}  // namespace revision0_cases
}  // namespace tengigabit_txrx_test
