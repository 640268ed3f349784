// The command unit, the command-block and receive-descriptor rings, loopback
// and the statistics dump, against the simulated controller's units.
#include "fastethernet_fixture.h"
#include "vek_os.h"

namespace fastethernet_test {
namespace {

// The first start must push three blocks through the command unit, and a second start on a running
// adapter must succeed without sending any more.
TEST_F(FastEthernetTest, StartingUsesThreeBlocksOnce) {
    Boot(FastEthernetLine(3));
    ASSERT_EQ(Open(3, kOpenRings), VEK_SUCCESS);
    // Opening allocates 64 command blocks, as the next test's arithmetic shows, yet one of them is
    // not counted as free.
    EXPECT_EQ(FreeBlocks(), 63u);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    EXPECT_EQ(Device().cu_blocks_run(), 3u);  // no operation, address set-up, configure
    // Three blocks ran but the count fell by one, from 63 to 62, so finished blocks count as free
    // again.
    EXPECT_EQ(FreeBlocks(), 62u);
    const uint8_t expected[6] = {0x00, 0x12, 0x34, 0x56, 0x78, 0x03};
    ASSERT_EQ(Device().station_address().size(), 6u);
    EXPECT_EQ(std::memcmp(Device().station_address().data(), expected, 6), 0);
    EXPECT_EQ(Device().config_map()[0], 0x18);
    EXPECT_EQ(Device().config_map()[10], 0x2B);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    EXPECT_EQ(Device().cu_blocks_run(), 3u);
}

TEST_F(FastEthernetTest, ATransmitNeedsThreeFreeBlocksAConfigureTwo) {
    Boot(FastEthernetLine(3));
    ASSERT_EQ(Open(3, kOpenRings), VEK_SUCCESS);
    // A second allocation gives the opening's ring back first.
    auto dma_in_use = [] {
        // The table is shared by the whole driver, so the total means nothing by itself; the
        // checks below only compare it with a baseline.
        unsigned count = 0;
        for (const VEK_DEVICE_DMA_ENTRY& entry : Global_OsVariables.DeviceDma) count += entry.InUse ? 1 : 0;
        return count;
    };
    // Taken after the opening, so the baseline already holds its 64 command blocks and 256 receive
    // descriptors, with one table entry for each.
    const unsigned dma_before = dma_in_use();
    ASSERT_EQ(VekAllocateTransmitResources(handle_, 4, 0), VEK_SUCCESS);
    EXPECT_EQ(dma_in_use(), dma_before - 64 + 4);
    ASSERT_EQ(VekAllocateReceiveResources(handle_, 8, 0), VEK_SUCCESS);
    // Both replacements together change the total by -64 + 4 - 256 + 8, which is 308 entries fewer
    // than the baseline.
    EXPECT_EQ(dma_in_use(), dma_before - 64 + 4 - 256 + 8);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    // A started ring of four keeps two blocks free, which lies exactly between the two limits: too
    // few for a transmit, enough for a configure.
    ASSERT_EQ(FreeBlocks(), 2u);
    std::vector<uint8_t> frame = TestFrame(60);
    EXPECT_EQ(VekTransmitData(handle_, frame.data(), 60, nullptr), VEK_RESOURCE_UNAVAILABLE);
    uint8_t map[32] = {};
    uint32_t size = sizeof(map);
    ASSERT_EQ(VekGetConfigurationByteMap(handle_, map, &size), VEK_SUCCESS);
    // Writing back the map just read changes no setting, so the outcome depends on the free blocks
    // alone.
    EXPECT_EQ(VekSetConfigurationByteMap(handle_, map, &size), VEK_SUCCESS);
    // Three blocks from the start plus one configure; the refused transmit must not have reached
    // the unit.
    EXPECT_EQ(Device().cu_blocks_run(), 4u);
}

TEST_F(FastEthernetTest, CommandsNeedARunningCommandUnit) {
    Boot(FastEthernetLine(3));
    ASSERT_EQ(Open(3, kOpenRings), VEK_SUCCESS);
    std::vector<uint8_t> frame = TestFrame(60);
    EXPECT_EQ(VekTransmitData(handle_, frame.data(), 60, nullptr), VEK_ADAPTER_START_REQUIRED);
    // Set only after the opening has succeeded, so the start is the call that waits for the unit
    // to take a command and gives up.
    Device().faults.command_never_taken = true;
    EXPECT_EQ(VekStartAdapter(handle_), VEK_TIMEOUT);
}

TEST_F(FastEthernetTest, ConfigurationByteMapNeedsThirtyTwoBytes) {
    Boot(FastEthernetLine(3));
    ASSERT_EQ(Open(3, kOpenRings), VEK_SUCCESS);
    uint8_t map[32] = {};
    uint32_t size = 16;
    EXPECT_EQ(VekGetConfigurationByteMap(handle_, map, &size), VEK_NOT_ENOUGH_SPACE);
    // The size is both input and output: a refused call replaces the 16 with the 32 bytes it
    // needs, so a caller can retry.
    EXPECT_EQ(size, 32u);
}

TEST_F(FastEthernetTest, PhyLoopbackReturnsFramesByteForByte) {
    OpenInLoopback(2);
    uint8_t map[32] = {};
    uint32_t size = sizeof(map);
    ASSERT_EQ(VekGetConfigurationByteMap(handle_, map, &size), VEK_SUCCESS);
    // PHY loopback sets both top bits of map byte 10, while MAC loopback in the next test sets
    // only 0x40.
    EXPECT_EQ(map[10] & 0xC0, 0xC0);
    uint16_t control = 0;
    ASSERT_EQ(VekReadPhyRegister16(handle_, 0, &control), VEK_SUCCESS);
    // An exact comparison, not a mask: the loopback bit must be the only one set in the PHY
    // control register, so autonegotiation is off too.
    EXPECT_EQ(control, 0x4000);
    // 1514 bytes is a 14-byte Ethernet header with a full 1500-byte payload, the longest untagged
    // standard frame before its checksum.
    std::vector<uint8_t> frame = TestFrame(1514);
    ASSERT_EQ(VekTransmitDataAndConfirm(handle_, frame.data(), 1514, 10, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Receive(), frame);
    VEK_STATUS status = VEK_SUCCESS;
    // An empty result alone does not say why nothing came, so the status is checked as well: the
    // frame must be delivered once and not again.
    EXPECT_TRUE(Receive(2048, &status).empty());
    EXPECT_EQ(status, VEK_FESK_NO_RECEIVE_PENDING);
}

TEST_F(FastEthernetTest, MacLoopbackGoesThroughTheConfigureMap) {
    OpenInLoopback(1);
    EXPECT_EQ(Device().config_map()[10] & 0xC0, 0x40);
    // The PHY's own loopback bit must stay clear, otherwise the frame could come back through the
    // PHY and the test would not show the MAC path.
    EXPECT_EQ(Device().phy_register(0) & 0x4000, 0);
    std::vector<uint8_t> frame = TestFrame(64, 9);
    ASSERT_EQ(VekTransmitData(handle_, frame.data(), 64, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Receive(), frame);
}

TEST_F(FastEthernetTest, WithoutLoopbackFramesLeaveThePort) {
    OpenInLoopback(0);
    std::vector<uint8_t> frame = TestFrame(64);
    ASSERT_EQ(VekTransmitData(handle_, frame.data(), 64, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Device().port().counters.sent, 1u);
    // The frame is on the cable: the peer station takes it and, as it is not
    // sent to its address, answers nothing.
    EXPECT_EQ(Device().port().counters.dropped, 0u);
    // Fatal on purpose, because the next line dereferences the peer.
    ASSERT_NE(machine().PeerOf("0000:03:00.0"), nullptr);
    EXPECT_EQ(machine().PeerOf("0000:03:00.0")->received.size(), 1u);
    VEK_STATUS status = VEK_SUCCESS;
    Receive(2048, &status);
    EXPECT_EQ(status, VEK_FESK_NO_RECEIVE_PENDING);
}

TEST_F(FastEthernetTest, ALoopedFrameCorruptedOnTheWayIsSeen) {
    OpenInLoopback(2);
    std::vector<uint8_t> frame = TestFrame(128);
    Device().port().corrupt_next = 1;
    ASSERT_EQ(VekTransmitData(handle_, frame.data(), 128, nullptr), VEK_SUCCESS);
    const std::vector<uint8_t> received = Receive();
    // The length is settled first, so that the inequality below can only mean changed bytes and
    // not a shortened frame.
    ASSERT_EQ(received.size(), frame.size());
    EXPECT_NE(received, frame);
    // The send still reports success for a lost frame; only the empty receive ring reveals the
    // loss.
    Device().port().drop_next = 1;
    ASSERT_EQ(VekTransmitData(handle_, frame.data(), 128, nullptr), VEK_SUCCESS);
    VEK_STATUS status = VEK_SUCCESS;
    Receive(2048, &status);
    EXPECT_EQ(status, VEK_FESK_NO_RECEIVE_PENDING);
}

TEST_F(FastEthernetTest, AnOversizedFrameIsCutTo1518) {
    OpenInLoopback(2);
    std::vector<uint8_t> frame = TestFrame(1600);
    // The error does not mean that nothing was sent: the first 1518 bytes go out and the last 82
    // are left off, so the receive below finds a frame.
    EXPECT_EQ(VekTransmitData(handle_, frame.data(), 1600, nullptr), VEK_FESK_PACKET_TOO_LARGE);
    const std::vector<uint8_t> received = Receive();
    ASSERT_EQ(received.size(), 1518u);
    EXPECT_TRUE(std::equal(received.begin(), received.end(), frame.begin()));
    // The confirming send answers the cut at once: it polls only a frame
    // whose send succeeded, so a poll count of 0 cannot time it out.
    EXPECT_EQ(VekTransmitDataAndConfirm(handle_, frame.data(), 1600, 0, nullptr), VEK_FESK_PACKET_TOO_LARGE);
    // The confirming send also put its cut frame on the loop, and it has to be there to be
    // received.
    ASSERT_EQ(Receive().size(), 1518u);
}

TEST_F(FastEthernetTest, ASmallBufferGetsWhatFitsAndTheDescriptorComesBack) {
    // The last two arguments are the lengths of the transmit and receive rings; two descriptors
    // make one that is not given back show up quickly.
    OpenInLoopback(2, 0, 2);
    std::vector<uint8_t> frame = TestFrame(1514);
    ASSERT_EQ(VekTransmitData(handle_, frame.data(), 1514, nullptr), VEK_SUCCESS);
    // The 1414 bytes that do not fit are not handed out later: the next receive in the loop must
    // return the next frame, not the rest of this one.
    const std::vector<uint8_t> received = Receive(100);
    ASSERT_EQ(received.size(), 100u);
    EXPECT_TRUE(std::equal(received.begin(), received.end(), frame.begin()));
    // Both descriptors are free again: two more frames fit.
    for (uint8_t seed = 20; seed < 22; ++seed) {
        // A new seed gives each frame its own contents, so stale data in a reused descriptor would
        // not compare equal.
        std::vector<uint8_t> next = TestFrame(200, seed);
        ASSERT_EQ(VekTransmitData(handle_, next.data(), 200, nullptr), VEK_SUCCESS);
        EXPECT_EQ(Receive(), next);
    }
}

TEST_F(FastEthernetTest, AFullReceiveRingRestartsTheUnit) {
    OpenInLoopback(2, 0, 4);
    std::vector<std::vector<uint8_t>> frames;
    for (uint8_t seed = 1; seed <= 5; ++seed) {
        frames.push_back(TestFrame(100, seed));
        // Each send succeeds, the fifth included, because the transmit side does not learn that
        // the receiver has run out of descriptors.
        ASSERT_EQ(VekTransmitData(handle_, frames.back().data(), 100, nullptr), VEK_SUCCESS);
    }
    EXPECT_EQ(RuStatus(), FESK_RU_NO_RESOURCES);  // the fifth frame found no descriptor
    uint32_t ready = 0;
    ASSERT_EQ(VekGetReceiveResourceCount(handle_, &ready), VEK_SUCCESS);
    EXPECT_EQ(ready, 4u);
    // Taking one frame frees its descriptor and sets the receive unit going again, which the
    // status on the next line confirms.
    EXPECT_EQ(Receive(), frames[0]);
    EXPECT_EQ(RuStatus(), FESK_RU_READY);
    // This frame goes into the descriptor just freed while three older frames still wait, so the
    // ring wraps with unread entries in it.
    std::vector<uint8_t> late = TestFrame(100, 42);
    ASSERT_EQ(VekTransmitData(handle_, late.data(), 100, nullptr), VEK_SUCCESS);
    // Arrival order must survive the restart: the second to fourth frames come first and then the
    // late one. The fifth, frames[4], was lost and must not appear.
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(Receive(), frames[i]) << i;
    EXPECT_EQ(Receive(), late);
}

TEST_F(FastEthernetTest, DumpsAddOnlyTheCountsBetweenThem) {
    OpenInLoopback(0);
    // 23 counters of 8 bytes make 184 bytes, which is why a size of 183 below is one byte short.
    uint64_t totals[23] = {};
    std::vector<uint8_t> frame = TestFrame(64);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(VekTransmitData(handle_, frame.data(), 64, nullptr), VEK_SUCCESS);
    ASSERT_EQ(VekGetAdapterStatistics(handle_, totals, sizeof(totals)), VEK_SUCCESS);
    EXPECT_EQ(totals[0], 2u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(VekTransmitData(handle_, frame.data(), 64, nullptr), VEK_SUCCESS);
    ASSERT_EQ(VekGetAdapterStatistics(handle_, totals, sizeof(totals)), VEK_SUCCESS);
    // The running total is 2 + 3. If the second dump added the controller's whole count again, the
    // result would be 2 + 5 = 7.
    EXPECT_EQ(totals[0], 5u);
    EXPECT_EQ(VekGetAdapterStatistics(handle_, totals, 183), VEK_NOT_ENOUGH_SPACE);
    ASSERT_EQ(VekStopAdapter(handle_), VEK_SUCCESS);
    // A separate zeroed array, so the 5 found in it must have been written by the refused call: a
    // stopped adapter still hands over its last totals along with the error.
    uint64_t stopped[23] = {};
    EXPECT_EQ(VekGetAdapterStatistics(handle_, stopped, sizeof(stopped)), VEK_ADAPTER_START_REQUIRED);
    EXPECT_EQ(stopped[0], 5u);
}

// The ring getters: the first record of each ring, whose block is the DMA
// memory at its physical address, and the ring's length.
TEST_F(FastEthernetTest, RingGettersCopyTheFirstRecordAndCountTheRing) {
    // The two rings get different lengths, so a getter that answered for the wrong ring would be
    // noticed.
    OpenInLoopback(2, 6, 5);
    std::vector<uint8_t> frame = TestFrame(90);
    // Left unread until the end of the test, because the checks on the first descriptor need the
    // frame still in it.
    ASSERT_EQ(VekTransmitData(handle_, frame.data(), 90, nullptr), VEK_SUCCESS);
    uint32_t amount = 0;
    ASSERT_EQ(VekGetTxResourceAllocationAmount(handle_, &amount), VEK_SUCCESS);
    EXPECT_EQ(amount, 6u);
    ASSERT_EQ(VekGetRxResourceAllocationAmount(handle_, &amount), VEK_SUCCESS);
    EXPECT_EQ(amount, 5u);

    FESK_CB_RECORD block = {};
    FESK_RFD_RECORD descriptor = {};
    ASSERT_EQ(VekGetTxControlStructure(handle_, &block), VEK_SUCCESS);
    ASSERT_EQ(VekGetRxControlStructure(handle_, &descriptor), VEK_SUCCESS);
    ASSERT_NE(block.Block, nullptr);
    ASSERT_NE(descriptor.Rfd, nullptr);
    uint8_t seen[16] = {};
    // Reading through the physical address and comparing with the pointer shows that both name the
    // same memory.
    ASSERT_TRUE(machine().physical->ReadBlock(block.Physical, seen, sizeof(seen)));
    EXPECT_EQ(std::memcmp(seen, block.Block, sizeof(seen)), 0);
    // The first descriptor holds the frame: complete and OK, its count the
    // frame's length.
    ASSERT_TRUE(machine().physical->ReadBlock(descriptor.Physical, seen, sizeof(seen)));
    EXPECT_EQ(std::memcmp(seen, descriptor.Rfd, sizeof(seen)), 0);
    // Byte 1 is the high half of the little-endian status word, so 0x80 is its bit 15 (complete)
    // and 0x20 its bit 13 (OK).
    EXPECT_EQ(seen[1] & 0xA0, 0xA0);
    // The count is 14 bits wide: byte 12 plus the low six bits of byte 13. The mask removes the
    // two flag bits above it, and 90 reads as 0x5A and 0x00.
    EXPECT_EQ(seen[12] | (seen[13] & 0x3F) << 8, 90);
    EXPECT_NE(descriptor.Next, nullptr);
    EXPECT_EQ(VekGetTxControlStructure(handle_, nullptr), VEK_INVALID_PARAMETER);
    // The getters only look: the frame must still be waiting after both records were copied.
    EXPECT_EQ(Receive(), frame);

}

TEST_F(FastEthernetTest, WithoutRingsTheRingGettersHaveNothingToGive) {
    Boot(FastEthernetLine(3));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    FESK_CB_RECORD block = {};
    FESK_RFD_RECORD descriptor = {};
    uint32_t amount = 0;
    // The two kinds of getter refuse differently: the record getters ask for a start, while the
    // length getters below report a missing resource.
    EXPECT_EQ(VekGetTxControlStructure(handle_, &block), VEK_ADAPTER_START_REQUIRED);
    EXPECT_EQ(VekGetRxControlStructure(handle_, &descriptor), VEK_ADAPTER_START_REQUIRED);
    EXPECT_EQ(VekGetTxResourceAllocationAmount(handle_, &amount), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(VekGetRxResourceAllocationAmount(handle_, &amount), VEK_RESOURCE_UNAVAILABLE);
}

TEST_F(FastEthernetTest, ResetAdapterStartsAgainFromAReset) {
    OpenInLoopback(2);
    EXPECT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);
    // Set after a reset that worked, so the timeout comes from the start that the reset includes.
    Device().faults.command_never_taken = true;
    EXPECT_EQ(VekResetAdapter(handle_), VEK_TIMEOUT);  // the first step that failed
}

}  // namespace
}  // namespace fastethernet_test

namespace fastethernet_test {
namespace {

TEST_F(FastEthernetTest, AFailedRingAllocationLeavesNothingBehind) {
    Boot(FastEthernetLine(3));
    // Counted after booting and before the first opening; all three passes compare with this one
    // figure, so a leak in an early pass also fails the later ones.
    const size_t buffers = (*machine_)->physical->Buffers().size();
    // Requests are counted from the current total and follow the order of allocation: 256
    // descriptors, then 64 command blocks, then the dump area. Request 10 is thus a descriptor,
    // 276 the twentieth command block and 321 the first after both rings.
    for (uint32_t failing : {10u, 256u + 20u, 256u + 64u + 1u}) {  // an RFD, a command block, the dump area
        (*machine_)->module->failing_device_dma = (*machine_)->module->device_dma_requests + failing;
        EXPECT_EQ(Open(3, kOpenRings), VEK_RESOURCE_ALLOCATION_FAILED) << failing;
        // Drops whatever the failed opening left here, so the next pass begins with a null handle.
        handle_ = nullptr;
        EXPECT_EQ((*machine_)->physical->Buffers().size(), buffers) << failing;
    }
}

}  // namespace
}  // namespace fastethernet_test
