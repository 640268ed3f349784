// Frames of the feature tests: TCP segmentation, flow-control frames, SCTP
// chunks, IPv6 extension headers and dotted addresses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "frames_fixture.h"

namespace test_special_cases {

using frames_fixture::Get16;
using frames_fixture::OnesSum;
using frames_fixture::TransportSum;

// Shared ground of the feature tests: a test fills parameters_ or stacks header records on node_,
// runs a builder into a pre-filled buffer and compares offsets of the result. Stack lists headers
// from the inside out, so Record(0) is the innermost one, TCP in a TCP/IPv4/Ethernet frame.
// TcpFrame leaves the node's template describing the frame it returns, and the segmentation tests
// depend on that.
class SpecialFrames : public frames_fixture::FrameParametersTest {
protected:

    // A TCP/IPv4/Ethernet frame with SYN and PSH among its flags.
    std::vector<uint8_t> TcpFrame(uint32_t size) {
        // Zeroing leaves UseDefaultHeaderValues at 0; the offload test sets it to 1 and gets the
        // default ports 1025 and 23 instead.
        DAKT_CUSTOM_PROTOCOL_INFO custom = {};
        custom.CustomSourcePort = 0x1A2B;
        custom.CustomDestinationPort = 0x3C4D;
        // The word holds the data offset too: 5 in the top nibble for a 20-byte header, then ACK
        // (0x10), PSH (0x08) and SYN (0x02).
        custom.CustomTcpFlags = 0x501A;
        custom.CustomIpv4Source = 0x0A010203;
        custom.CustomIpv4Destination = 0x0A040506;
        custom.CustomIpv4TimeToLive = 0x40;
        std::memcpy(parameters_->CustomProtocolInfo, &custom, sizeof(custom));
        // The packet type goes into bits 16 to 23; the shift binds tighter than the OR, so no
        // parentheses are needed.
        parameters_->PacketFormat = 0xFF000000u | DAKT_PACKET_TCP_IPV4 << 16 | 0;
        parameters_->PacketSize = size;
        std::vector<uint8_t> frame(DAKT_FRAME_BUFFER_SIZE, 0xC3);
        uint32_t length = DaktBuildPacket(node_, parameters_, nullptr, 0, nullptr, frame.data());
        // A build that fails returns 0 and leaves an empty vector here, so callers assert the size
        // before they read an offset.
        frame.resize(length);
        return frame;
    }
};

// Cuts one large frame and checks the headers of the resulting segments. Headers take 14 + 20 + 20
// = 54 bytes, so 3000 bytes carry 2946 of payload, cut as 1000, 1000 and 946; with 2999 the last
// piece is 945.
TEST_F(SpecialFrames, SegmentationCutsAFrameAsATsoEngineWould) {
    // An odd length leaves the last segment an odd byte for its TCP sum.
    for (uint32_t size : {3000u, 2999u}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> frame = TcpFrame(size);
        ASSERT_EQ(frame.size(), size);
        // The segment size is read from the TCP record that the build left in the template, so it
        // is set after TcpFrame and before the call.
        Record(0).Control.Tcp.MaximumSegmentSize = 1000;
        // Offset 38 is the TCP sequence number (34 + 4), offset 18 the IPv4 identification (14 +
        // 4). Both come from the uncut frame and serve as the base for the segments.
        const uint32_t sequence = frames_fixture::Get32(frame, 38);
        const uint16_t identification = Get16(frame, 18);
        // The 16 spare bytes keep the fill pattern behind the area handed to the segmenter.
        std::vector<uint8_t> area(DAKT_SEGMENT_AREA_SIZE + 16, 0xC3);
        uint32_t lengths[DAKT_SEGMENT_MAXIMUM] = {};
        uint32_t count = 0;
        ASSERT_EQ(_DaktSegmentTcpPacket(node_, frame.data(), size, area.data(), lengths, &count), 0u);
        ASSERT_EQ(count, 3u);
        const uint32_t payloads[3] = {1000, 1000, size - 54 - 2000};
        const uint16_t flags[3] = {0x5010, 0x501A, 0x501A};
        for (uint32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(lengths[i], 54 + payloads[i]);
            // Segments lie back to back without gaps: a full one is 54 + 1000 bytes, so segment i
            // starts at i * 1054 and segment 2 at 2108.
            std::vector<uint8_t> segment(area.begin() + i * 1054, area.begin() + i * 1054 + lengths[i]);
            EXPECT_EQ(0, std::memcmp(segment.data(), frame.data(), 14));
            EXPECT_EQ(0, std::memcmp(&segment[54], &frame[54 + i * 1000], payloads[i]));
            EXPECT_EQ(frames_fixture::Get32(segment, 38), sequence + i * 1000);
            // The identification is a 16-bit field, so the cast lets the expected value wrap from
            // 0xFFFF to 0 as the field does.
            EXPECT_EQ(Get16(segment, 18), static_cast<uint16_t>(identification + i));
            // The IPv4 total length leaves out the 14 Ethernet bytes: 20 + 20 + payload, 986 for a
            // last piece of 946.
            EXPECT_EQ(Get16(segment, 16), 40 + payloads[i]);
            EXPECT_EQ(Get16(segment, 46), flags[i]);
            // Summing a header with its checksum field included gives 0xFFFF when the checksum is
            // right, so no expected checksum has to be worked out here.
            EXPECT_EQ(OnesSum(&segment[14], 20), 0xFFFF);
            EXPECT_EQ(TransportSum(segment, 14, 34, 6), 0xFFFF);
        }
        // The byte right behind the last segment must keep its fill. For 2999 that is 2108 + 54 +
        // 945 = 3107, so the pad byte which an odd length needs in the TCP sum may not be stored
        // in the area.
        EXPECT_EQ(area[2 * 1054 + 54 + payloads[2]], 0xC3);
    }
}

// Refusals return 1 and are decided before anything is written: the area still has its fill after
// them. The template stays that of the 3000-byte frame until the last case replaces it.
TEST_F(SpecialFrames, SegmentationRefusesWhatItCannotCut) {
    std::vector<uint8_t> frame = TcpFrame(3000);
    ASSERT_EQ(frame.size(), 3000u);
    std::vector<uint8_t> area(DAKT_SEGMENT_AREA_SIZE, 0xC3);
    uint32_t lengths[DAKT_SEGMENT_MAXIMUM] = {};
    // Starting at 7 shows that a refusal itself resets the count to 0.
    uint32_t count = 7;
    Record(0).Control.Tcp.MaximumSegmentSize = 0;
    EXPECT_EQ(_DaktSegmentTcpPacket(node_, frame.data(), 3000, area.data(), lengths, &count), 1u);
    EXPECT_EQ(count, 0u);
    // 2946 / 90 gives 32 full segments and one of 66 bytes.
    Record(0).Control.Tcp.MaximumSegmentSize = 90;  // 33 segments
    EXPECT_EQ(_DaktSegmentTcpPacket(node_, frame.data(), 3000, area.data(), lengths, &count), 1u);
    EXPECT_EQ(area, std::vector<uint8_t>(DAKT_SEGMENT_AREA_SIZE, 0xC3));

    // Twenty segments of 1,000 bytes need 20 x 1,054 bytes: past the area.
    std::vector<uint8_t> large = frame;
    // 20054 less 54 header bytes is 20000, exactly twenty full segments. The resize only appends
    // payload; the headers in front are still those of the 3000-byte frame.
    large.resize(20054, 0x6D);
    Record(0).Control.Tcp.MaximumSegmentSize = 1000;
    EXPECT_EQ(_DaktSegmentTcpPacket(node_, large.data(), 20054, area.data(), lengths, &count), 1u);
    EXPECT_EQ(area, std::vector<uint8_t>(DAKT_SEGMENT_AREA_SIZE, 0xC3));

    // The bytes passed below still hold a TCP frame. What changes is the template, whose innermost
    // record is now UDP, and that is enough for a refusal.
    _DaktClearPacketTemplate(node_);
    Stack({DAKT_HEADER_UDP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    EXPECT_EQ(_DaktSegmentTcpPacket(node_, frame.data(), 3000, area.data(), lengths, &count), 1u);
}

// The third argument picks the frame: 0 a PAUSE frame, 1 a priority flow control frame, 2 a tagged
// frame that takes no values. The same buffer serves all three, so the second and third build run
// over the bytes of the one before.
TEST_F(SpecialFrames, FlowControlFrames) {
    std::vector<uint8_t> frame(64, 0xC3);
    const uint16_t pause = 0xFFFF;
    ASSERT_EQ(_DaktBuildBcnTestFrame(node_, nullptr, 0, &pause, frame.data()), 60u);
    // MAC control EtherType 0x8808, opcode 0x0001, then the pause time, big-endian.
    const uint8_t expected[6] = {0x88, 0x08, 0x00, 0x01, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(&frame[12], expected, 6));
    EXPECT_EQ(frame[0], 0xFF);
    EXPECT_EQ(0, std::memcmp(&frame[6], frames_fixture::kStation, 6));
    // The returned length is 60, yet byte 63 has lost its 0xC3 fill: the builder clears past the
    // length it reports, so a buffer needs at least 64 bytes.
    EXPECT_EQ(frame[63], 0);

    // The first word enables the classes, the other eight are their pause times. Word i lands at
    // 16 + 2 * i behind the opcode 0x0101, so the ninth is at offset 32.
    const uint16_t priority[9] = {0x00FF, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888};
    ASSERT_EQ(_DaktBuildBcnTestFrame(node_, nullptr, 1, priority, frame.data()), 60u);
    EXPECT_EQ(Get16(frame, 14), 0x0101);
    EXPECT_EQ(Get16(frame, 16), 0x00FF);
    EXPECT_EQ(Get16(frame, 32), 0x8888);

    ASSERT_EQ(_DaktBuildBcnTestFrame(node_, nullptr, 2, nullptr, frame.data()), 60u);
    // An 802.1Q tag takes offsets 12 to 15, which moves the EtherType to 16.
    EXPECT_EQ(Get16(frame, 12), 0x8100);
    EXPECT_EQ(Get16(frame, 16), 0x8886);
    EXPECT_EQ(frames_fixture::Get32(frame, 32), 0x88860000u);
}

// Adds chunks to the SCTP record one after another and watches its running totals, which later
// header writing relies on.
TEST_F(SpecialFrames, SctpChunksPadAndAddUp) {
    Stack({DAKT_HEADER_SCTP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    const uint8_t data[5] = {0x61, 0x62, 0x63, 0x64, 0x65};
    // A DATA chunk (type 0) has a 16-byte header: 16 + 5 = 21 bytes, rounded up to the next
    // multiple of 4 gives 24.
    _DaktAddSctpChunk(node_, parameters_, 3, 0, data, 5);
    // A reference, so the checks further down see what the later calls do to the same record.
    auto& sctp = Record(0).Control.Sctp;
    EXPECT_EQ(sctp.TotalChunkLength, 24);
    EXPECT_EQ(sctp.ChunkCount, 1);
    // The record's header length grows with the chunks: 12 bytes of common header plus 24.
    EXPECT_EQ(Record(0).HeaderLength, 12u + 24);
    EXPECT_EQ(frames_fixture::HostWord(sctp.Chunks, 2), 24);
    EXPECT_EQ(0, std::memcmp(sctp.Chunks + 16, data, 5));
    _DaktAddSctpChunk(node_, parameters_, 1, 14, nullptr, 0);  // SHUTDOWN COMPLETE
    EXPECT_EQ(sctp.TotalChunkLength, 28);
    // The second chunk begins at 24, behind the padded first one, with its type as first byte. It
    // has no body, so it adds 4 bytes.
    EXPECT_EQ(sctp.Chunks[24], 14);
    // A chunk that would pass the chunk area is not added.
    std::vector<uint8_t> large(DAKT_SCTP_CHUNK_AREA, 0x7E);
    // With its 16-byte header this chunk equals the whole area. It could fit an empty one, but 28
    // bytes are taken, and the refusal leaves total and count alone.
    _DaktAddSctpChunk(node_, parameters_, 0, 0, large.data(), DAKT_SCTP_CHUNK_AREA - 16);
    EXPECT_EQ(sctp.TotalChunkLength, 28);
    EXPECT_EQ(sctp.ChunkCount, 2);
}

// The ready-made chunks as they go out, behind the 12-byte SCTP header.
TEST_F(SpecialFrames, ReadyMadeSctpChunksOnTheWire) {
    // An unknown image and a DATA image without data are dropped silently, so five calls leave
    // three chunks: 20 + 4 + 24 = 48 bytes.
    Stack({DAKT_HEADER_SCTP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    _DaktAddSctpChunkImage(node_, DAKT_SCTP_IMAGE_INIT, 0);
    _DaktAddSctpChunkImage(node_, DAKT_SCTP_IMAGE_SHUTDOWN_COMPLETE, 0);
    _DaktAddSctpChunkImage(node_, DAKT_SCTP_IMAGE_DATA, 5);
    _DaktAddSctpChunkImage(node_, 2, 5);                      // no such image
    _DaktAddSctpChunkImage(node_, DAKT_SCTP_IMAGE_DATA, 0);  // DATA carries data
    auto& sctp = Record(0).Control.Sctp;
    EXPECT_EQ(sctp.ChunkCount, 3);
    EXPECT_EQ(sctp.TotalChunkLength, 20 + 4 + 24);
    EXPECT_EQ(Record(0).HeaderLength, 12u + 48);

    std::vector<uint8_t> frame = Written(0);
    ASSERT_EQ(frame.size(), 34u + 12 + 48);
    // The record keeps its words in host order; the byte checks below hold only after this
    // conversion, which is told that three headers are stacked.
    ASSERT_EQ(_DaktHeadersToNetworkOrder(node_, 3, frame.data(), static_cast<uint32_t>(frame.size())), 0u);
    // INIT: type 1, no flags, length 0x14 = 20, then the initiate tag, a receive window of 0x200 =
    // 512, one stream each way and an initial TSN of 0. It starts at 34 + 12 = 46.
    const std::vector<uint8_t> init = {0x01, 0x00, 0x00, 0x14, 0x09, 0x08, 0x07, 0x05, 0x00, 0x00,
                                       0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 46, frame.begin() + 66), init);
    const std::vector<uint8_t> shutdown_complete = {0x0E, 0x01, 0x00, 0x04};
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 66, frame.begin() + 70), shutdown_complete);
    // Flags 7 mark an unordered chunk that is both first and last fragment. Its length 0x15 = 21
    // is 16 + 5 and leaves out the padding, though the total above counts it.
    const std::vector<uint8_t> data_header = {0x00, 0x07, 0x00, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 70, frame.begin() + 86), data_header);
    // The five data bytes at 86 to 90 are not compared; the three behind them are padding and must
    // be zero.
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 91, frame.end()), std::vector<uint8_t>(3, 0));
}

// Extension headers go behind those added before, and the next-header values are relinked so the
// chain runs Hop-by-Hop, Destination Options, TCP. Each one is padded to a multiple of 8 bytes.
TEST_F(SpecialFrames, Ipv6ExtensionHeadersChainAndPad) {
    Stack({DAKT_HEADER_TCP, DAKT_HEADER_IPV6});
    DAKT_HEADER_RECORD& ipv6 = Record(1);
    // Before any extension the IPv6 header announces TCP (6) directly; this value has to move to
    // the end of the chain.
    ASSERT_EQ(ipv6.Header[6], 6);
    const uint8_t data[5] = {0x91, 0x92, 0x93, 0x94, 0x95};
    ASSERT_EQ(_DaktAddIpv6ExtensionHeader(&ipv6, 0, data, 5), 0u);  // 7 bytes: one Pad1
    ASSERT_EQ(_DaktAddIpv6ExtensionHeader(&ipv6, 1, data, 2), 0u);  // 4 bytes: PadN of 4
    const uint8_t* area = ipv6.Control.Ipv6.ExtensionHeaders;
    EXPECT_EQ(ipv6.Header[6], 0);  // Hop-by-Hop first
    EXPECT_EQ(area[0], 60);        // then Destination Options
    EXPECT_EQ(area[1], 5);
    EXPECT_EQ(area[7], 0);
    EXPECT_EQ(area[8], 6);  // which announces TCP
    EXPECT_EQ(area[9], 2);
    // Two header bytes and two data bytes end at 12. PadN fills the other four: type 1, length 2
    // and two pad bytes, since its length leaves out its own two bytes.
    EXPECT_EQ(area[12], 1);
    EXPECT_EQ(area[13], 2);
    EXPECT_EQ(ipv6.Control.Ipv6.ExtensionLength, 16);
    EXPECT_EQ(ipv6.Control.Ipv6.ExtensionCount, 2);
    // The fixed 40 bytes plus two extensions of 8.
    EXPECT_EQ(ipv6.HeaderLength, 56u);
    // Record(0) is the TCP header, which cannot carry an extension, so the call must report an
    // error.
    EXPECT_NE(_DaktAddIpv6ExtensionHeader(&Record(0), 0, data, 5), 0u);
}

// Builds frames under different offload modes and checks which checksums the builder finishes
// itself and which it leaves for the adapter.
TEST_F(SpecialFrames, OffloadFramesFollowTheOffloadMode) {
    DAKT_CUSTOM_PROTOCOL_INFO custom = {};
    custom.UseDefaultHeaderValues = 1;
    std::memcpy(parameters_->CustomProtocolInfo, &custom, sizeof(custom));
    std::vector<uint8_t> buffer(DAKT_FRAME_BUFFER_SIZE, 0xC3);
    // Type and size are set anew for each build. The result is a copy, so an earlier frame
    // survives when the shared buffer is written again; a length of 0 would give an empty vector.
    auto build = [&](uint32_t type, uint32_t size) {
        parameters_->PacketFormat = 0xFF000000u | type << 16;
        parameters_->PacketSize = size;
        uint32_t length = _DaktBuildOffloadTestPacket(node_, parameters_, nullptr, 0, nullptr, buffer.data());
        return std::vector<uint8_t>(buffer.begin(), buffer.begin() + length);
    };

    VekGetAdapterStructure(node_->AdapterHandle)->OffloadCapabilities = 0x7002000Fu;
    SetOffloadMode(0x4);  // TCP prepared for checksum offload
    std::vector<uint8_t> frame = build(DAKT_PACKET_TCP_IPV4, 100);
    ASSERT_EQ(frame.size(), 100u);
    EXPECT_EQ(parameters_->PacketFormat, 0xFF060000u);
    EXPECT_EQ(0, std::memcmp(frame.data(), frames_fixture::kStation, 6));
    EXPECT_EQ(Get16(frame, 34), 1025);
    EXPECT_EQ(Get16(frame, 36), 23);
    EXPECT_EQ(frames_fixture::Get32(frame, 38), 1u);
    EXPECT_EQ(frames_fixture::Get32(frame, 42), 1u);
    EXPECT_EQ(frame[47] & 0x10, 0x10);
    EXPECT_EQ(Get16(frame, 48), 0x8000);
    // Mode 1: the field holds the pseudo-header sum with the length.
    uint16_t pseudo = OnesSum(&frame[26], 8, 6 + 66);
    // 66 is the TCP length, 100 - 14 - 20, and 6 the protocol. The sum is stored without the final
    // complement, ready for the TCP bytes to be added.
    EXPECT_EQ(Get16(frame, 50), pseudo);
    // This mode hands over TCP alone; the IPv4 checksum is still complete.
    EXPECT_EQ(OnesSum(&frame[14], 20), 0xFFFF);

    SetOffloadMode(0x1);  // IPv4 checksum and addresses to the adapter
    frame = build(DAKT_PACKET_TCP_IPV4, 100);
    ASSERT_EQ(frame.size(), 100u);
    // Don't Fragment is set and the fragment offset is 0.
    EXPECT_EQ(Get16(frame, 20), 0x4000);
    EXPECT_EQ(frames_fixture::Get32(frame, 26), 0xC0440001u);
    EXPECT_EQ(frames_fixture::Get32(frame, 30), 0xC0440002u);
    // Now the roles are reversed: the IPv4 checksum stays 0 for the adapter, while the TCP
    // checksum below is complete.
    EXPECT_EQ(Get16(frame, 24), 0);
    EXPECT_EQ(TransportSum(frame, 14, 34, 6), 0xFFFF);

    // A VXLAN tunnel: outer 802.1Q, IPv4, UDP, VXLAN, then the inner frame.
    SetOffloadMode(0);
    frame = build(DAKT_PACKET_TCP_VXLAN, 200);
    ASSERT_EQ(frame.size(), 200u);
    EXPECT_EQ(Get16(frame, 12), 0x8100);
    // With the outer tag the IPv4 header starts at 18, and UDP (17) is its protocol. UDP follows
    // at 38, VXLAN at 46 and the inner frame at 54.
    EXPECT_EQ(frame[18 + 9], 17);
    EXPECT_EQ(OnesSum(&frame[18], 20), 0xFFFF);
    EXPECT_EQ(Get16(frame, 54 + 12), 0x8100);  // inner 802.1Q after UDP and the 8-byte VXLAN header
    // Cutting off the 54 outer bytes lets the inner frame be addressed from its own start: IPv4 at
    // 18 behind its tag, TCP at 38.
    std::vector<uint8_t> inner(frame.begin() + 54, frame.end());
    EXPECT_EQ(TransportSum(inner, 18, 38, 6), 0xFFFF);
    EXPECT_EQ(node_->AdapterHandle->PacketContext.HeaderFlags & 0x1000, 0x1000);

    // Type 20 leaves room for the CTSL3 trailer and ends with it.
    frame = build(DAKT_PACKET_TCP_CTSL3, 100);
    // 100 - 21 = 79 bytes are built first. The trailer is 18 bytes plus padding, and more than 97
    // in total means at least one padding byte; the context must record the exact difference.
    ASSERT_GT(frame.size(), 79u + 18);
    ASSERT_LE(frame.size(), 100u);
    EXPECT_EQ(node_->AdapterHandle->PacketContext.TrailerLength, frame.size() - 79);

    // Other types build as the generic builder does.
    EXPECT_EQ(build(DAKT_PACKET_DIAGNOSTIC, 64).size(), 64u);
}

// The adapter's association table as a family keeps it.
VEK_IPSEC_SA sa_table[4];
// Stands in for the adapter's callback and must match the size of sa_table, because it tells the
// builder how many entries there are.
uint32_t FourAssociations(VEK_ADAPTER_HANDLE) { return 4; }

// Builds ESP frames from association 1 and checks both directions: what the association puts into
// the frame and what the build writes back into it.
TEST_F(SpecialFrames, IpsecFrameFollowsTheAssociationAndCarriesTheEspTrailer) {
    // The table is global and outlives a test, so it is cleared first.
    std::memset(sa_table, 0, sizeof(sa_table));
    sa_table[1].Ipv4Address = 0x0A0B0C0D;
    sa_table[1].FrameSpi = 0x11223344;
    sa_table[1].Protocol = 2;  // ESP with encryption
    // A recognisable value that the build has to replace with the TCP sequence number it used.
    sa_table[1].FrameOffset = 0x51525354;
    sa_table[1].SequenceNumber = 7;
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(node_->AdapterHandle);
    adapter->Functions.GetIpSecMaxSaCount = FourAssociations;
    adapter->IpsecConfiguration.SaTable = sa_table;
    adapter->IpsecConfiguration.CurrentSaIndex = 1;

    std::vector<uint8_t> buffer(DAKT_FRAME_BUFFER_SIZE, 0xC3);
    parameters_->PacketFormat = 0xFF000000u | DAKT_HEADER_ESP << 16;
    parameters_->PacketSize = 100;
    uint32_t length = DaktBuildPacket(node_, parameters_, nullptr, 0, nullptr, buffer.data());
    // 21 bytes kept for the trailer: 79 built (70 header bytes), then
    // 1 padding byte, pad length, next header and the 16-byte ICV.
    ASSERT_EQ(length, 79u + 19);
    std::vector<uint8_t> frame(buffer.begin(), buffer.begin() + length);
    EXPECT_EQ(frames_fixture::Get32(frame, 30), 0x0A0B0C0Du);
    EXPECT_EQ(frame[23], 50);
    EXPECT_EQ(frames_fixture::Get32(frame, 34), 0x11223344u);
    // The number is raised before use: 7 is stored, 8 goes out, and 8 is stored back.
    EXPECT_EQ(frames_fixture::Get32(frame, 38), 8u);
    EXPECT_EQ(Get16(frame, 50), 1025);
    EXPECT_EQ(Get16(frame, 52), 23);
    EXPECT_EQ(frames_fixture::Get32(frame, 58), 45u);
    EXPECT_EQ(sa_table[1].SequenceNumber, 8u);
    EXPECT_EQ(sa_table[1].FrameOffset, frames_fixture::Get32(frame, 54));
    EXPECT_EQ(frame[79], 0);   // padding
    EXPECT_EQ(frame[80], 1);   // its length
    EXPECT_EQ(frame[81], 6);   // TCP
    EXPECT_EQ(frame[97], 0);
    // The IPv4 length and checksum must cover the trailer, so they are settled after it is
    // appended: 98 - 14 = 84.
    EXPECT_EQ(Get16(frame, 16), length - 14);
    EXPECT_EQ(OnesSum(&frame[14], 20), 0xFFFF);
    EXPECT_EQ(node_->AdapterHandle->PacketContext.TrailerLength, 19);
    EXPECT_EQ(sa_table[0].SequenceNumber, 0u);

    // The builder's own entry, with a destination: the Ethernet header takes
    // it, the association gives the next sequence number.
    std::fill(buffer.begin(), buffer.end(), 0xC3);
    // The index is set again so that this build uses association 1 whatever the first one left
    // there.
    adapter->IpsecConfiguration.CurrentSaIndex = 1;
    uint8_t destination[6] = {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    length = _DaktBuildIpsecPacket(node_, parameters_, destination, 0, nullptr, DAKT_HEADER_TCP, buffer.data());
    ASSERT_EQ(length, 79u + 19);
    frame.assign(buffer.begin(), buffer.begin() + length);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 6), std::vector<uint8_t>(destination, destination + 6));
    EXPECT_EQ(frames_fixture::Get32(frame, 34), 0x11223344u);
    EXPECT_EQ(frames_fixture::Get32(frame, 38), 9u);
    EXPECT_EQ(sa_table[1].SequenceNumber, 9u);
    EXPECT_EQ(frame[81], 6);

    // Without a table no association can be found, and the build returns 0.
    adapter->IpsecConfiguration.SaTable = nullptr;
    EXPECT_EQ(DaktBuildPacket(node_, parameters_, nullptr, 0, nullptr, buffer.data()), 0u);
}

// Kinds 1 and 3 are TCP over IPv4 and IPv6, kinds 2 and 5 the same networks without TCP. The last
// row returns to IPv4 after two IPv6 rows, so nothing of those may linger in the template or the
// buffer.
TEST_F(SpecialFrames, RssFramesCarryTheAddressesAndPortsOfTheirRow) {
    const DAKT_RSS_TEST_ROW table[5] = {
        {{0, 0, 0, 0xA1A2A3A4}, {0, 0, 0, 0xB1B2B3B4}, 0x1A1B, 0x2A2B, 0, 1},
        {{0, 0, 0, 0xC1C2C3C4}, {0, 0, 0, 0xD1D2D3D4}, 0x3A3B, 0x4A4B, 0, 2},
        {{0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10}, {0x11121314, 0x15161718, 0x191A1B1C, 0x1D1E1F20},
         0x5A5B, 0x6A6B, 0, 3},
        {{0x21222324, 0x25262728, 0x292A2B2C, 0x2D2E2F30}, {0x31323334, 0x35363738, 0x393A3B3C, 0x3D3E3F40},
         0x7A7B, 0x8A8B, 0, 5},
        {{0, 0, 0, 0xE1E2E3E4}, {0, 0, 0, 0xF1F2F3F4}, 0x9A9B, 0xAAAB, 0, 1},
    };
    VekGetAdapterStructure(node_->AdapterHandle)->OffloadCapabilities = 0x7102000Fu;
    SetOffloadMode(0x1000000);
    parameters_->PacketSize = 128;
    parameters_->PacketFormat = 0xFF020000u;
    std::vector<uint8_t> buffer(DAKT_FRAME_BUFFER_SIZE, 0xC3);
    for (uint32_t row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        uint32_t length = _DaktBuildRssTestPacket(node_, parameters_, table, row, nullptr, buffer.data());
        ASSERT_EQ(length, 128u);
        EXPECT_EQ(parameters_->PacketFormat, 0xFF020000u);
        std::vector<uint8_t> frame(buffer.begin(), buffer.begin() + length);
        EXPECT_EQ(0, std::memcmp(frame.data(), frames_fixture::kStation, 6));
        const DAKT_RSS_TEST_ROW& entry = table[row];
        bool ipv6 = entry.Kind >= 3;
        bool tcp = entry.Kind == 1 || entry.Kind == 3;
        uint32_t transport = ipv6 ? 54 : 34;
        if (ipv6) {
            EXPECT_EQ(Get16(frame, 12), 0x86DD);
            for (uint32_t w = 0; w < 4; ++w) {
                // An IPv6 address word goes out with its low half first: 0x01020304 puts 0x0304 at
                // offset 22 and 0x0102 at 24. Sources start at 22, destinations at 38.
                EXPECT_EQ(Get16(frame, 22 + 4 * w), entry.SourceAddress[w] & 0xFFFF);
                EXPECT_EQ(Get16(frame, 24 + 4 * w), entry.SourceAddress[w] >> 16);
                EXPECT_EQ(Get16(frame, 38 + 4 * w), entry.DestinationAddress[w] & 0xFFFF);
                EXPECT_EQ(Get16(frame, 40 + 4 * w), entry.DestinationAddress[w] >> 16);
            }
        } else {
            EXPECT_EQ(Get16(frame, 20), 0x4000);
            // An IPv4 address sits in the last of the four words.
            EXPECT_EQ(frames_fixture::Get32(frame, 26), entry.SourceAddress[3]);
            EXPECT_EQ(frames_fixture::Get32(frame, 30), entry.DestinationAddress[3]);
            EXPECT_EQ(OnesSum(&frame[14], 20), 0xFFFF);
        }
        // Next header at 14 + 6 for IPv6, protocol at 14 + 9 for IPv4. Without TCP they hold 59
        // (no next header) and 253 (experimental use).
        EXPECT_EQ(frame[ipv6 ? 20 : 23], tcp ? 6 : ipv6 ? 59 : 253);
        if (tcp) {
            EXPECT_EQ(Get16(frame, transport), entry.SourcePort);
            EXPECT_EQ(Get16(frame, transport + 2), entry.DestinationPort);
            EXPECT_EQ(frame[transport + 13] & 0x10, 0x10);
            EXPECT_EQ(TransportSum(frame, 14, transport, 6), 0xFFFF);
        }
    }
}

TEST(DottedAddress, Parses) {
    EXPECT_EQ(_DaktParseIpv4Address("192.68.0.1"), 0xC0440001u);
    EXPECT_EQ(_DaktParseIpv4Address("10.20.30.255"), 0x0A141EFFu);
    // Empty text, an octet above 255, too few and too many parts, a letter, and a number that
    // overflows 32 bits.
    for (const char* bad : {"", "256.1.1.1", "1.2.3", "1.2.3.4.5", "1.a.3.4", "99999999999.1.1.1"}) {
        EXPECT_EQ(_DaktParseIpv4Address(bad), 0u) << bad;
    }
    EXPECT_EQ(_DaktParseIpv4Address(nullptr), 0u);
}

}  // namespace test_special_cases

namespace {

// The last two destination bytes must survive. A null source copies nothing yet also returns 0, so
// the return value does not tell whether an address was copied.
TEST(FrameHelpers, CopyMacAddressTakesSixBytesOnly) {
    const uint8_t source[8] = {0x02, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x7B};
    uint8_t destination[8] = {0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8};
    EXPECT_EQ(_DaktCopyMacAddress(source, destination), 0u);
    const uint8_t expected[8] = {0x02, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0xE7, 0xE8};
    EXPECT_EQ(std::memcmp(destination, expected, 8), 0);
    EXPECT_EQ(_DaktCopyMacAddress(nullptr, destination), 0u);
    EXPECT_EQ(std::memcmp(destination, expected, 8), 0);
}

}  // namespace
