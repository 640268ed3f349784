// Offload modes on the registers, receive addresses and classification, and
// the offload fields of transmit descriptors.
#include <algorithm>
#include <cstring>

#include "txrx_fixture.h"

namespace gigabit_txrx_test {
namespace {

// Receive checksum control. The mode change test uses the offset to pick this register's writes
// out of the access log.
constexpr uint32_t kRxcsum = 0x5000;

// The frame builder's description of a TCP/IPv4 frame.
void DescribeTcpFrame(VEK_ADAPTER_HANDLE handle, uint16_t payload) {
    // The description lives in the adapter's handle, not in the frame, so it stays in force for
    // later transmits until a test changes it.
    VEK_PACKET_CONTEXT_INFO& packet = handle->PacketContext;
    packet = {};
    packet.HeaderFlags = 0x12;
    // The lengths and offsets must agree with each other: 14 + 20 = 34 is where the TCP header
    // starts, 34 + 16 = 50 is its checksum field, and 14 + 20 + 20 = 54 is the header length that
    // the tests add to the payload.
    packet.MacHeaderLength = 14;
    packet.IpHeaderLength = 20;
    packet.IsIpv4 = 1;
    packet.L4HeaderLength = 20;
    packet.L4Type = 1;
    packet.TcpChecksumOffset = 50;
    packet.TcpHeaderOffset = 34;
    packet.MaximumSegmentSize = 1460;
    packet.PayloadLength = payload;
    packet.ContextKind = 10;
}

// The Q340 with advanced descriptors and segmentation on, about to send a
// TCP/IPv4 frame with this much payload.
class SegmentingTest : public TxRxTest {
protected:
    // The ASSERT macros need a function that returns void. The payload given here must match the
    // frame the test then sends, since the descriptors take their payload length from this
    // description.
    void StartSegmenting(uint16_t payload) {
        Start(kQ340);
        ASSERT_EQ(VekSetTxDescriptorType(handle_, 1), VEK_SUCCESS);
        ASSERT_EQ(VekSetOffloadMode(handle_, 0x2000), VEK_SUCCESS);
        DescribeTcpFrame(handle_, payload);
    }
};

// 8000 bytes at 1460 a segment make five full segments (7300) and a sixth of 700.
TEST_F(SegmentingTest, SegmentationOnTheQ340CutsTheFrameIntoSix) {
    StartSegmenting(8000);
    std::vector<uint8_t> frame = Frame(54 + 8000);
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 54 + 8000, 0, nullptr), VEK_SUCCESS);
    const VEK_HAPT_TX_CONTROL tx = TxRecord(0);
    const uint32_t* context = Words(tx.Ring, 0);
    // Three offsets packed in one word: 0x0E = 14 is the start of the IP header, 0x18 = 24 its
    // checksum field, and 0x21 = 33 its last byte.
    EXPECT_EQ(context[0], 0x0021180Eu);
    // The low bits hold the payload without headers: 0x1F40 = 8000.
    EXPECT_EQ(context[2], 0x27001F40u);
    // 0x05B4 = 1460 is the segment size and 0x36 = 54 the length of the headers repeated in front
    // of each segment.
    EXPECT_EQ(context[3], 0x05B43600u);
    const uint32_t* data = Words(tx.Ring, 1);
    const uint32_t bits = (1u << 20) | (1u << 24) | (1u << 25) | (1u << 26) | (1u << 27) | (1u << 29);
    EXPECT_EQ(data[2] & 0xFFFF0000u, bits);
    // Unlike the context, the data descriptor counts the whole buffer, headers included: 54 +
    // 8000.
    EXPECT_EQ(data[2] & 0xFFFF, 8054u);
    uint32_t waiting = 0;
    ASSERT_EQ(VekGetReceiveResourceCountOnQueue(handle_, 0, &waiting), VEK_SUCCESS);
    EXPECT_EQ(waiting, 6u);
    const Received first = Receive();
    EXPECT_EQ(first.length, 54u + 1460);
    EXPECT_EQ(first.data, std::vector<uint8_t>(frame.begin(), frame.begin() + 54 + 1460));
}

// One's-complement sum of big-endian words, folded.
uint16_t FoldedSum(const uint8_t* bytes, size_t length, uint32_t sum = 0) {
    // The starting sum lets a caller add the pseudo-header first. Data that includes its own
    // correct checksum folds to 0xFFFF, which is what the segment test checks.
    for (size_t at = 0; at + 1 < length; at += 2) sum += static_cast<uint32_t>(bytes[at] << 8 | bytes[at + 1]);
    // An odd last byte counts as the high byte of a word padded with zero.
    if ((length & 1) != 0) sum += static_cast<uint32_t>(bytes[length - 1] << 8);
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

// A TCP/IPv4 packet cut in three: each segment carries its own IPv4 total
// length, identification and header checksum, the sequence number of its
// first payload byte and a TCP checksum over itself, and its slice of the
// payload unchanged.
TEST_F(SegmentingTest, SegmentationRewritesEachSegmentsHeaders) {
    StartSegmenting(3000);
    std::vector<uint8_t> frame = Frame(54 + 3000);
    // The identification is 0x4A5B and the header checksum is left zero, so a correct checksum in
    // a received segment can only have been filled in on the way.
    const uint8_t ip[20] = {0x45, 0x00, 0x0B, 0xEE, 0x4A, 0x5B, 0x40, 0x00, 0x40, 0x06,
                            0x00, 0x00, 0xC0, 0xA8, 0x01, 0x0A, 0xC0, 0xA8, 0x01, 0x14};
    std::memcpy(frame.data() + 14, ip, sizeof(ip));
    const uint8_t sequence[4] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(frame.data() + 34 + 4, sequence, 4);
    frame[34 + 12] = 0x50;  // data offset: 20 bytes
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 54 + 3000, 0, nullptr), VEK_SUCCESS);
    // 1460 + 1460 + 80 = 3000, the whole payload.
    const uint32_t parts[3] = {1460, 1460, 80};
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const Received segment = Receive(0, 4096);
        ASSERT_EQ(segment.length, 54u + parts[k]);
        const uint8_t* bytes = segment.data.data();
        // The IPv4 total length leaves out the 14-byte MAC header: 20 + 20 + payload gives 1500,
        // 1500 and 120.
        EXPECT_EQ(bytes[16] << 8 | bytes[17], static_cast<int>(40 + parts[k]));
        EXPECT_EQ(bytes[18] << 8 | bytes[19], static_cast<int>(0x4A5B + k));
        EXPECT_EQ(FoldedSum(bytes + 14, 20), 0xFFFF);
        const uint32_t seq = static_cast<uint32_t>(bytes[38]) << 24 | bytes[39] << 16 | bytes[40] << 8 | bytes[41];
        EXPECT_EQ(seq, 0x11223344u + 1460 * k);
        // The starting sum is the TCP pseudo-header: the two IPv4 addresses at bytes 26 to 33,
        // protocol 6, and the TCP length of header plus payload. Without it the sum would not fold
        // to 0xFFFF.
        EXPECT_EQ(FoldedSum(bytes + 34, 20 + parts[k], FoldedSum(bytes + 26, 8) + 6 + 20 + parts[k]), 0xFFFF);
        EXPECT_TRUE(std::equal(bytes + 54, bytes + 54 + parts[k], frame.begin() + 54 + 1460 * k));
    }
}

TEST_F(TxRxTest, SegmentationAndTimeStampOnTheQ316KeepTheContext) {
    Start(kQ316);
    ASSERT_EQ(VekSetTxDescriptorType(handle_, 1), VEK_SUCCESS);
    // The mode joins segmentation (0x2000) with the time stamp (0x10000).
    handle_->CurrentOffloadMode = 0x12000;  // set directly: only the descriptor fields matter here
    DescribeTcpFrame(handle_, 3000);
    std::vector<uint8_t> frame = Frame(54 + 3000);
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 54 + 3000, 0, nullptr), VEK_SUCCESS);
    const VEK_HAPT_TX_CONTROL tx = TxRecord(0);
    const uint32_t* context = Words(tx.Ring, 0);
    EXPECT_EQ(context[2] & 0x20F00000u, 0x20200000u);
    // The Q316 packs lengths rather than offsets: the MAC header's 14 from bit 9 and the IP
    // header's 20 in the low bits. The Q340's context holds byte positions instead.
    EXPECT_EQ(context[0], (14u << 9) | 20);
    EXPECT_EQ(context[3], (1460u << 16) | (20u << 8));
    const uint32_t* data = Words(tx.Ring, 1);
    // Bit 31 asks for segmentation and bit 19 for the time stamp; both must survive in the same
    // descriptor.
    EXPECT_NE(data[2] & (1u << 31), 0u);
    EXPECT_NE(data[2] & (1u << 19), 0u);
    // Here the payload length excludes the 54 header bytes: 3000, not 3054.
    EXPECT_EQ(data[3] >> 14, 3000u);
    EXPECT_EQ(Model().malformed_frames, 0u);
    uint32_t waiting = 0;
    ASSERT_EQ(VekGetReceiveResourceCountOnQueue(handle_, 0, &waiting), VEK_SUCCESS);
    EXPECT_EQ(waiting, 3u);
}

TEST_F(TxRxTest, ModesThePacketDoesNotFitOrTheQueueTypeIgnoresLeaveTheDescriptorPlain) {
    Start(kQ340);
    // This mode applies to the TCP frame described next. Changing the header flags to UDP makes
    // the packet miss the mode, so the transmit goes out without offload.
    handle_->CurrentOffloadMode = 0x4;
    DescribeTcpFrame(handle_, 0);
    handle_->PacketContext.HeaderFlags = 0x22;  // UDP
    std::vector<uint8_t> frame = Frame(60);
    ASSERT_EQ(VekSetTxDescriptorType(handle_, 1), VEK_SUCCESS);
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 60, 0, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Words(TxRecord(0).Ring, 0)[2], 0x2B100000u | 60);  // no context, no checksum bits
    ASSERT_EQ(VekSetTxDescriptorType(handle_, 0), VEK_SUCCESS);
    // Now the packet does fit the mode, but the legacy descriptor type ignores it.
    handle_->PacketContext.HeaderFlags = 0x12;
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 60, 0, nullptr), VEK_SUCCESS);
    // The second frame sits at index 1, which also shows that the first took a single descriptor
    // and no context was written before it.
    EXPECT_EQ(Words(TxRecord(0).Ring, 1)[2], 0x0B000000u | 60);
}

TEST_F(TxRxTest, ATimeStampOnAPartWithoutTheMarkingFailsTheTransmit) {
    Start(kQ340);
    ASSERT_EQ(VekSetTxDescriptorType(handle_, 1), VEK_SUCCESS);
    handle_->CurrentOffloadMode = 0x10000;
    std::vector<uint8_t> frame = Frame(60);
    EXPECT_EQ(VekTransmitDataOnQueue(handle_, 0, frame.data(), 60, nullptr), VEK_NOT_IMPLEMENTED);
    // The refusal comes before a descriptor is claimed, so the ring is left where it was.
    EXPECT_EQ(TxRecord(0).NextToUse, 0u);
}

TEST_F(TxRxTest, OffloadModeChangesSwitchOnlyWhatChanged) {
    Start(kQ316);
    ASSERT_EQ(VekSetOffloadMode(handle_, 0x2000), VEK_SUCCESS);
    EXPECT_NE(Reg(0x0400) & (1u << 3), 0u);
    // Leaving segmentation writes no register at all, which is why the padding bit set on entry
    // remains.
    EXPECT_EQ(WritesDuring([&] { EXPECT_EQ(VekSetOffloadMode(handle_, 0), VEK_SUCCESS); }), 0u);
    EXPECT_NE(Reg(0x0400) & (1u << 3), 0u);  // padding stays on

    handle_->OffloadCapabilities |= 0x20;
    // Mode 0x10 is set before the log starts, so that only the writes of the switch to 0x20 are
    // recorded.
    ASSERT_EQ(VekSetOffloadMode(handle_, 0x10), VEK_SUCCESS);
    Model().accesses.clear();
    Model().log_accesses = true;
    ASSERT_EQ(VekSetOffloadMode(handle_, 0x20), VEK_SUCCESS);
    Model().log_accesses = false;
    std::vector<uint32_t> rxcsum;
    for (const auto& access : Model().accesses) {
        if (access.write && access.offset == kRxcsum) rxcsum.push_back(access.value & 0x500);
    }
    // The order matters: the new mode's bit is added while the old one is still set (0x500), and
    // only then is the old one cleared (0x400).
    EXPECT_EQ(rxcsum, (std::vector<uint32_t>{0x500, 0x400}));
}

TEST_F(TxRxTest, ClassificationOnTheQ316GivesEachEntryItsPoolBit) {
    Start(kQ316);
    ASSERT_EQ(VekSetHwMacAddressPacketClassification(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Reg(0x5818) & 7, 3u);
    // Each entry takes eight bytes, with the flags in its second word. Entry 9 belongs to pool 9 %
    // 8 = 1, so bit 1 of the pool field is set.
    const uint32_t entry9 = Reg(0x5404 + 8 * 9);
    EXPECT_NE(entry9 & (1u << 31), 0u);
    EXPECT_EQ((entry9 >> 18) & 0xFF, 1u << 1);
    uint8_t address[6] = {};
    uint64_t pool = 0;
    uint8_t valid = 0;
    EXPECT_EQ(VekGetRarEntry(handle_, 9, address, &pool, &valid), 1u);
    // The call answers the pool's number, not its bit: 1 rather than 1 << 1 = 2.
    EXPECT_EQ(pool, 1u);
    EXPECT_EQ(valid, TRUE);
    ASSERT_EQ(VekSetHwMacAddressPacketClassification(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Reg(0x5818) & 7, 0u);
}

TEST_F(TxRxTest, ReceiveAddressesFilterAndSteerFrames) {
    Start(kQ316);
    const uint8_t station[6] = {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C};
    ASSERT_EQ(VekSetRarEntry(handle_, const_cast<uint8_t*>(station), 3), VEK_SUCCESS);
    uint8_t address[6] = {};
    uint8_t valid = 0;
    // The pool pointer may be null when the caller does not want the pool.
    EXPECT_EQ(VekGetRarEntry(handle_, 3, address, nullptr, &valid), 1u);
    EXPECT_EQ(std::vector<uint8_t>(address, address + 6), std::vector<uint8_t>(station, station + 6));
    EXPECT_EQ(valid, TRUE);

    // Beyond the entries: 1, and nothing is touched.
    uint8_t untouched[6] = {9, 9, 9, 9, 9, 9};
    // The call returns 1 for entries inside and beyond the range alike, so preset values are
    // needed to show that nothing was written.
    uint64_t pool = 77;
    valid = 5;
    const uint32_t entries = VekGetNumberOfRarEntries(handle_);
    EXPECT_EQ(VekGetRarEntry(handle_, entries, untouched, &pool, &valid), 1u);
    EXPECT_EQ(untouched[0], 9);
    EXPECT_EQ(pool, 77u);
    EXPECT_EQ(valid, 5);
    EXPECT_NE(VekSetRarEntry(handle_, const_cast<uint8_t*>(station), 200), VEK_SUCCESS);

    // Without promiscuous modes only the stored addresses pass.
    ASSERT_EQ(VekSetPromiscuousMode(handle_, 0), VEK_SUCCESS);
    std::vector<uint8_t> other = Frame(60);
    // An even first byte keeps this a unicast address, so the stored receive addresses decide
    // about the frame, not a multicast rule.
    other[0] = 0x02;
    // The transmit still succeeds: the frame is dropped by the filter on the receiving side.
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, other.data(), 60, 0, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Receive().status, VEK_RESOURCE_UNAVAILABLE);
    std::vector<uint8_t> ours = Frame(60);
    // The destination address is the first six bytes of the frame. It now equals entry 3, stored
    // above, so the frame passes.
    std::copy(station, station + 6, ours.begin());
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, ours.data(), 60, 0, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Receive().data, ours);
}

}  // namespace
}  // namespace gigabit_txrx_test
