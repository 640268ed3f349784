// Frame building: the diagnostic frame, template frames with their
// lengths, checksums and packet context, the payload patterns, the hex
// payload reader, the responder command frame, the fabric tag, ring
// loading and the bounds of the frame buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "frames_fixture.h"

namespace test_build_cases {

using frames_fixture::BitwiseCrc;
using frames_fixture::Get16;
using frames_fixture::OnesSum;
using frames_fixture::TransportSum;

constexpr uint8_t kPeer[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
constexpr uint32_t kSlack = 64;  // bytes after the frame buffer that must stay as filled

// Fixture for the build tests. Build() writes through the public entry into buffer_, whose tail
// past DAKT_FRAME_BUFFER_SIZE is a guard zone that ExpectSlackUntouched() checks afterwards. A
// test that needs other arguments calls a builder itself with buffer_.data().
class FrameBuild : public frames_fixture::FrameParametersTest {
protected:
    void SetUp() override {
        FrameParametersTest::SetUp();
        // The base SetUp has to come first, since it opens the node and allocates parameters_.
        // Filling the whole buffer with 0xC3 also makes bytes that a build skipped stand out from
        // zeros.
        buffer_.assign(DAKT_FRAME_BUFFER_SIZE + kSlack, 0xC3);
    }

    // Builds through the public entry; answers the frame as built.
    std::vector<uint8_t> Build(uint32_t type, uint32_t pattern, uint32_t size, const uint8_t* destination = kPeer) {
        // The type sits from bit 16 upwards and the pattern in the low bits, so type 6 with
        // pattern 5 gives 0xFF060005. A type above 0xFF would run into the top byte, and a pattern
        // above 0xFFFF into the type.
        parameters_->PacketFormat = 0xFF000000u | type << 16 | pattern;
        parameters_->PacketSize = size;
        // The entry takes a non-const destination, hence the cast. A null destination is passed on
        // as it is. Flags set on parameters_ before the call, such as AddFabricTag, stay in force
        // for later builds until the test clears them.
        length_ = DaktBuildPacket(node_, parameters_, const_cast<uint8_t*>(destination), 0, nullptr, buffer_.data());
        // A refused build returns 0 and so gives an empty vector, which is why the tests compare
        // size() before they index. The copy lets a test keep one frame while the next build
        // overwrites buffer_.
        return std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + length_);
    }

    // The ASSERT leaves this helper at the first changed byte, not the calling test, so the caller
    // goes on. A stray write of 0xC3 itself would go unnoticed.
    void ExpectSlackUntouched() {
        for (uint32_t i = DAKT_FRAME_BUFFER_SIZE; i < buffer_.size(); ++i) ASSERT_EQ(buffer_[i], 0xC3) << i;
    }

    std::vector<uint8_t> buffer_;
    uint32_t length_ = 0;
};

TEST_F(FrameBuild, DiagnosticFrameCarriesLengthSequenceAndCrc) {
    parameters_->CalculatePacketDataCrc = 1;
    // Read before the first build, because building advances the number: the first frame must
    // carry this value and the second one more.
    uint32_t sequence = Template().FrameSequenceNumber;
    std::vector<uint8_t> first = Build(DAKT_PACKET_DIAGNOSTIC, 0, 60);
    std::vector<uint8_t> second = Build(DAKT_PACKET_DIAGNOSTIC, 0, 60);
    ASSERT_EQ(first.size(), 60u);
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 6), std::vector<uint8_t>(kPeer, kPeer + 6));
    EXPECT_EQ(0, std::memcmp(&first[6], frames_fixture::kStation, 6));
    EXPECT_EQ(Get16(first, 12), 0x8887);
    EXPECT_EQ(std::string(first.begin() + 18, first.begin() + 36), "ADAPTER DIAGNOSTIC");
    // The length field counts what follows the 14 byte Ethernet header: 60 - 14 = 46.
    EXPECT_EQ(frames_fixture::Get32(first, 36), 46u);
    EXPECT_EQ(frames_fixture::Get32(first, 40), sequence);
    EXPECT_EQ(frames_fixture::Get32(second, 40), sequence + 1);
    EXPECT_EQ(first[48], 0x00);
    EXPECT_EQ(first[49], 0x01);  // the incrementing pattern from byte 48
    for (auto* frame : {&first, &second}) {
        // The CRC covers the whole frame with its own field, bytes 44 to 47, taken as zero. The
        // check clears those bytes in a copy, computes the CRC over all 60 and compares it with
        // the field read most significant byte first.
        std::vector<uint8_t> zeroed = *frame;
        std::memset(&zeroed[44], 0, 4);
        EXPECT_EQ(frames_fixture::Get32(*frame, 44), BitwiseCrc(0xEDB88320u, zeroed.data(), zeroed.size()));
    }
    parameters_->CalculatePacketDataCrc = 0;
    EXPECT_EQ(frames_fixture::Get32(Build(DAKT_PACKET_DIAGNOSTIC, 0, 60), 44), 0u);
}

TEST_F(FrameBuild, SimpleFramesRaiseTheSizeToTheirHeader) {
    std::vector<uint8_t> frame = Build(DAKT_PACKET_8023, 5, 10);
    ASSERT_EQ(frame.size(), 14u);
    // The raised size is written back into the parameters, so a caller that reuses them sees 14
    // and no longer the 10 it asked for.
    EXPECT_EQ(parameters_->PacketSize, 14u);
    frame = Build(DAKT_PACKET_8023, 5, 64, nullptr);
    ASSERT_EQ(frame.size(), 64u);
    // With no destination given, the frame goes to the broadcast address.
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 6), std::vector<uint8_t>(6, 0xFF));
    // In an 802.3 frame this word is a length and not a type: 64 - 14 = 50.
    EXPECT_EQ(Get16(frame, 12), 50);
    EXPECT_EQ(frame[14], 0xFF);
    // Pattern only: the addresses are pattern too.
    frame = Build(DAKT_PACKET_PATTERN_ONLY, 7, 40);
    ASSERT_EQ(frame.size(), 40u);
    EXPECT_EQ(frame, std::vector<uint8_t>(40, 0x5A));
}

TEST_F(FrameBuild, TcpFrameHasItsLengthsAndValidChecksums) {
    std::vector<uint8_t> frame = Build(DAKT_PACKET_TCP_IPV4, 0, 60);
    ASSERT_EQ(frame.size(), 60u);
    EXPECT_EQ(0, std::memcmp(&frame[0], kPeer, 6));
    EXPECT_EQ(Get16(frame, 12), 0x0800);
    EXPECT_EQ(frame[14], 0x45);
    // The IPv4 total length leaves out the Ethernet header: 20 + 20 + 6 payload bytes = 46, from a
    // frame of 14 + 46 = 60.
    EXPECT_EQ(Get16(frame, 16), 46);
    EXPECT_EQ(frame[23], 6);
    EXPECT_EQ(frame[46] >> 4, 5);  // TCP data offset
    // Summing a header together with its correct checksum gives all ones, so 0xFFFF proves the
    // stored value without computing it separately.
    EXPECT_EQ(OnesSum(&frame[14], 20), 0xFFFF);
    EXPECT_EQ(TransportSum(frame, 14, 34, 6), 0xFFFF);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(frame[54 + i], i);

    // Breaking a payload byte breaks the TCP sum: the sum covers the payload.
    frame[59] ^= 0x40;
    // Byte 59 is at an odd distance from the TCP header, so it is the low half of its word, and
    // the flip from 0x05 to 0x45 adds 0x40. The sum 0xFFFF + 0x40 folds to 0x0040.
    EXPECT_NE(TransportSum(frame, 14, 34, 6), 0xFFFF);

    // A size below the three headers is raised to them: 14 + 20 + 20 = 54, with no payload.
    EXPECT_EQ(Build(DAKT_PACKET_TCP_IPV4, 0, 20).size(), 54u);
}

TEST_F(FrameBuild, TcpFrameTellsTheAdapterItsLayout) {
    Build(DAKT_PACKET_TCP_IPV4, 0, 60);
    ASSERT_EQ(length_, 60u);
    // The fixture's KeepPacketContext copies what the build hands to the adapter into this member,
    // so it shows the context of the latest build.
    const VEK_PACKET_CONTEXT_INFO& context = node_->AdapterHandle->PacketContext;
    EXPECT_EQ(context.HeaderFlags, 0x0052);
    EXPECT_EQ(context.MacHeaderLength, 14);
    EXPECT_EQ(context.IpHeaderLength, 20);
    EXPECT_EQ(context.L4HeaderLength, 20);
    EXPECT_EQ(context.IsIpv4, 1);
    EXPECT_EQ(context.L4Type, 1);
    EXPECT_EQ(context.TcpHeaderOffset, 34);
    // Both offsets count from the start of the frame: TCP begins at 14 + 20 = 34, and its checksum
    // lies 16 bytes further, at 50.
    EXPECT_EQ(context.TcpChecksumOffset, 50);
    EXPECT_EQ(context.PayloadLength, 6);
    EXPECT_EQ(context.ContextKind, 10);
}

TEST_F(FrameBuild, CustomValuesGoIntoTheRecords) {
    DAKT_CUSTOM_PROTOCOL_INFO custom = {};
    custom.CustomSourcePort = 0x1A2B;
    custom.CustomDestinationPort = 0x3C4D;
    // This value fills the whole 16 bit word at frame offset 46, not just the flag bits: the upper
    // 5 is the data offset of five 32 bit words, and 0x018 sets PSH and ACK. A value without the 5
    // would spoil the header length.
    custom.CustomTcpFlags = 0x5018;
    custom.CustomIpv4Source = 0x0A010203;
    custom.CustomIpv4Destination = 0x0A040506;
    custom.CustomIpv4Fragment = 0x4000;
    custom.CustomIpv4TimeToLive = 0x21;
    std::memcpy(parameters_->CustomProtocolInfo, &custom, sizeof(custom));
    std::vector<uint8_t> frame = Build(DAKT_PACKET_TCP_IPV4, 0, 80);
    ASSERT_EQ(frame.size(), 80u);
    EXPECT_EQ(Get16(frame, 20), 0x4000);
    EXPECT_EQ(frame[22], 0x21);
    EXPECT_EQ(frames_fixture::Get32(frame, 26), 0x0A010203u);
    EXPECT_EQ(frames_fixture::Get32(frame, 30), 0x0A040506u);
    EXPECT_EQ(Get16(frame, 34), 0x1A2B);
    EXPECT_EQ(Get16(frame, 36), 0x3C4D);
    EXPECT_EQ(Get16(frame, 46), 0x5018);
    // The sum still holds with the custom addresses and ports in place, so the checksum has to be
    // computed after they are written.
    EXPECT_EQ(TransportSum(frame, 14, 34, 6), 0xFFFF);

    // The custom values stay in the structure, yet this switch makes the build pass over them, so
    // the source port must differ from 0x1A2B.
    custom.UseDefaultHeaderValues = 1;
    std::memcpy(parameters_->CustomProtocolInfo, &custom, sizeof(custom));
    frame = Build(DAKT_PACKET_TCP_IPV4, 0, 80);
    ASSERT_EQ(frame.size(), 80u);
    EXPECT_NE(Get16(frame, 34), 0x1A2B);
}

TEST_F(FrameBuild, FabricTagGoesAheadWithoutGrowingThePacketSize) {
    Template().FabricTag[0] = 0x11223344;
    Template().FabricTag[1] = 0x55667788;
    std::vector<uint8_t> plain = Build(DAKT_PACKET_TCP_IPV4, 0, 60);
    parameters_->AddFabricTag = 1;
    std::vector<uint8_t> tagged = Build(DAKT_PACKET_TCP_IPV4, 0, 60);
    ASSERT_EQ(tagged.size(), plain.size() + 8);
    const uint8_t words[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(0, std::memcmp(tagged.data(), words, 8));
    // The first 24 bytes are the Ethernet header and the first ten bytes of the IPv4 header,
    // ending just before the IPv4 checksum.
    EXPECT_EQ(0, std::memcmp(tagged.data() + 8, plain.data(), 24));  // the sequence-bearing TCP words differ
    EXPECT_TRUE(node_->AdapterHandle->FabricTagEnabled);
    // PacketSize keeps counting the frame without its tag, while the returned length includes the
    // 8 tag bytes: 60 against 68.
    EXPECT_EQ(parameters_->PacketSize, 60u);
    EXPECT_EQ(Build(DAKT_PACKET_TCP_IPV4, 0, 60).size(), 68u);
    parameters_->AddFabricTag = 0;
    Build(DAKT_PACKET_DIAGNOSTIC, 0, 60);
    // The adapter's setting follows the latest build, so a build without the tag has to switch it
    // off again.
    EXPECT_FALSE(node_->AdapterHandle->FabricTagEnabled);
}

TEST_F(FrameBuild, OversizedRequestsBuildNothingAndStayInTheBuffer) {
    for (uint32_t type : {0u, 1u, 2u, 6u, 8u, 11u}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(Build(type, 5, 20000).size(), 0u);
        ExpectSlackUntouched();
    }
    // The largest frame fits exactly; with the tag it no longer does.
    EXPECT_EQ(Build(DAKT_PACKET_TCP_IPV4, 5, DAKT_FRAME_BUFFER_SIZE).size(), DAKT_FRAME_BUFFER_SIZE);
    ExpectSlackUntouched();
    parameters_->AddFabricTag = 1;
    EXPECT_EQ(Build(DAKT_PACKET_TCP_IPV4, 5, DAKT_FRAME_BUFFER_SIZE).size(), 0u);
    EXPECT_EQ(Build(DAKT_PACKET_DIAGNOSTIC, 5, DAKT_FRAME_BUFFER_SIZE).size(), 0u);
    ExpectSlackUntouched();
    // The limit applies to the frame and its tag together: a size 8 below the buffer size plus 8
    // tag bytes fills the buffer exactly.
    EXPECT_EQ(Build(DAKT_PACKET_DIAGNOSTIC, 5, DAKT_FRAME_BUFFER_SIZE - 8).size(), DAKT_FRAME_BUFFER_SIZE);
    ExpectSlackUntouched();
}

TEST_F(FrameBuild, BuildFromFormatUsesDefaultsAndTheGivenType) {
    uint8_t* frame = buffer_.data();
    ASSERT_EQ(DaktBuildPacketFromFormat(node_, const_cast<uint8_t*>(kPeer), DAKT_PACKET_DIAGNOSTIC, 11, 70, nullptr, 0,
                                        frame),
              70u);
    EXPECT_EQ(frame[12], 0x88);
    EXPECT_EQ(frame[13], 0x87);
    // The last byte comes from pattern 11, which shows that the pattern argument reaches the
    // payload as well as the type reaching the header.
    EXPECT_EQ(frame[69], 0x55);
    EXPECT_EQ(DaktBuildPacketFromFormat(node_, nullptr, 6, 0, 100, nullptr, 0, frame), 100u);
    EXPECT_EQ(_DaktBuildPacketFromFormat(node_, nullptr, 6, 0, 100, nullptr, 0, nullptr), 0u);
}

// A template whose headers are longer than the size asked for and than its
// packet type's own header (IPv4 with four option bytes: 58 against 54):
// the frame grows to the headers, with no payload, rather than take the
// size minus the headers as its payload length.
TEST_F(FrameBuild, ATemplateLongerThanTheSizeBuildsItsHeadersOnly) {
    _DaktClearPacketTemplate(node_);
    Stack({DAKT_HEADER_TCP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    // Stack() appends innermost first, so record 0 is TCP, 1 is IPv4 and 2 is Ethernet.
    DAKT_HEADER_RECORD& ip = Record(1);
    const uint8_t options[] = {0x94, 0x04, 0x00};  // router alert and the terminator
    // The option bytes are stored in the order they have on the wire, unlike the header words
    // before them: byte 20 of the image comes out at frame offset 14 + 20 = 34.
    std::memcpy(ip.Header + 20, options, sizeof(options));
    ip.Header[0] = 0x00;  // host order: the version and length byte is the word's high byte
    // The 6 stands for six 32 bit words, so the IPv4 header is 24 bytes long and the frame 14 + 24
    // + 20 = 58.
    ip.Header[1] = 0x46;
    parameters_->PacketFormat = 0xFF000000u | DAKT_PACKET_TCP_IPV4 << 16;
    parameters_->PacketSize = 54;
    length_ = _DaktBuildPacketFromTemplate(node_, parameters_, nullptr, 0, buffer_.data());
    EXPECT_EQ(length_, 58u);
    EXPECT_EQ(buffer_[14], 0x46);
    EXPECT_EQ(buffer_[34], 0x94);
    ExpectSlackUntouched();
}

TEST_F(FrameBuild, TemplateWithoutRecordsBuildsNothing) {
    _DaktClearPacketTemplate(node_);
    uint32_t sequence = Template().FrameSequenceNumber;
    parameters_->PacketSize = 60;
    EXPECT_EQ(_DaktBuildPacketFromTemplate(node_, parameters_, nullptr, 0, buffer_.data()), 0u);
    // A build that gives nothing must not use up a sequence number, or the next frame sent would
    // show a gap.
    EXPECT_EQ(Template().FrameSequenceNumber, sequence);
    // A packet type without a stack adds nothing either.
    EXPECT_EQ(Build(44, 0, 60).size(), 0u);
}

TEST_F(FrameBuild, SctpFrameCarriesOneDataChunk) {
    std::vector<uint8_t> frame = Build(DAKT_PACKET_SCTP_IPV4, 0, 67);  // 5 data bytes
    // The headers take 14 + 20 + 12 and the DATA chunk header 16, which leaves 67 - 62 = 5 data
    // bytes. The chunk is padded from 21 to 24 bytes, so the frame grows to 70.
    ASSERT_EQ(frame.size(), 34u + 12 + 24);
    EXPECT_EQ(frame[23], 132);
    EXPECT_EQ(frame[46], 0);       // DATA
    EXPECT_EQ(Get16(frame, 48), 24);  // 16 + 5 data bytes + 3 padding
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(frame[62 + i], i);
    EXPECT_EQ(Get16(frame, 16), 20 + 12 + 24);
}

TEST_F(FrameBuild, ShortFcoeFrameIsPaddedAndCarriesItsFcCrc) {
    std::vector<uint8_t> frame = Build(DAKT_HEADER_FCOE_SHORT, 5, 70);
    // Up to byte 56 lie the tagged Ethernet header (18), the FCoE header (14) and the Fibre
    // Channel header (24). Six payload bytes end at 62, two zeros bring them to a multiple of
    // four, and the CRC and trailer of 4 bytes each end at 72.
    ASSERT_EQ(frame.size(), 72u);
    for (uint32_t i = 56; i < 62; ++i) EXPECT_EQ(frame[i], 0xFF) << i;
    EXPECT_EQ(frame[62], 0);
    EXPECT_EQ(frame[63], 0);
    // The CRC covers the Fibre Channel header, the payload and the padding, bytes 32 to 63, but
    // not the FCoE header before them.
    EXPECT_EQ(frames_fixture::Get32(frame, 64), BitwiseCrc(0xEDB88320u, &frame[32], 32));
    EXPECT_EQ(Get16(frame, 16), 0x8906);
    EXPECT_EQ(node_->AdapterHandle->PacketContext.FcoeLength, 72);
}

struct PatternCase {
    uint32_t pattern;
    uint32_t length;
    // Just these leading bytes are compared, so a case may list fewer than length.
    std::vector<uint8_t> start;
};

TEST_F(FrameBuild, PayloadPatterns) {
    const std::vector<uint8_t> station(frames_fixture::kStation, frames_fixture::kStation + 6);
    // Pattern 14 is six 0xFF bytes and then the station address over and over, cut off at the
    // length: 6 + 6 + 6 + 2 = 20 here.
    std::vector<uint8_t> wake(6, 0xFF);
    wake.insert(wake.end(), station.begin(), station.end());
    wake.insert(wake.end(), station.begin(), station.end());
    wake.insert(wake.end(), station.begin(), station.begin() + 2);
    const PatternCase cases[] = {
        {0, 300, {0x00, 0x01, 0x02, 0x03}},
        {8, 7, {0x0A, 0x0C, 0x0E, 0x05, 0x03, 0x0A, 0x0C}},
        {9, 300, {0x2C, 0x01, 0x2C, 0x01, 0x2C, 0x01}},
        {10, 4, {0x00, 0x08, 0x80, 0x00}},
        {14, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
        {14, 20, wake},
        {12, 3, {0x00, 0x00, 0x00}},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern " << c.pattern << " length " << c.length);
        // The four extra bytes catch a pattern that writes whole rounds and runs past the
        // requested length.
        std::vector<uint8_t> out(c.length + 4, 0xC3);
        EXPECT_EQ(_DaktGeneratePayload(node_, c.pattern, out.data(), c.length, nullptr, 0), c.length);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.start.size()), c.start);
        EXPECT_EQ(out[c.length], 0xC3);
        if (c.pattern == 0) {
            EXPECT_EQ(out[299], 299 % 256);
        }
    }
    std::vector<uint8_t> out(8, 0xC3);
    // User data without any data has nothing to repeat, so the result is 0 and the output stays as
    // it was.
    EXPECT_EQ(_DaktGeneratePayload(node_, DAKT_PATTERN_USER_DATA, out.data(), 8, nullptr, 0), 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0xC3));
    const uint8_t data[3] = {0x71, 0x72, 0x73};
    EXPECT_EQ(_DaktGeneratePayload(node_, DAKT_PATTERN_USER_DATA, out.data(), 7, data, 3), 7u);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x71, 0x72, 0x73, 0x71, 0x72, 0x73, 0x71, 0xC3}));
    // Random patterns stay in the first 251 bytes of the pool.
    for (int i = 0; i < 256; ++i) node_->RandomPool[i] = i < 251 ? 0x10 : 0xEE;
    std::vector<uint8_t> random(2000, 0);
    EXPECT_EQ(_DaktGeneratePayload(node_, 1, random.data(), 2000, nullptr, 0), 2000u);
    for (uint8_t byte : random) ASSERT_EQ(byte, 0x10);
    EXPECT_EQ(_DaktGeneratePayload(node_, 0, nullptr, 10, nullptr, 0), 0u);
}

// The cycling patterns fill every byte of a long payload, not only the
// first rounds: byte i is cycle[i % cycle length].
TEST_F(FrameBuild, CyclingPatternsRepeatToTheLastByte) {
    std::vector<uint8_t> counting(256);
    for (uint32_t i = 0; i < 256; ++i) counting[i] = static_cast<uint8_t>(i);
    const std::vector<uint8_t> station(frames_fixture::kStation, frames_fixture::kStation + 6);
    const uint8_t data[7] = {0x91, 0x82, 0x73, 0x64, 0x55, 0x46, 0x37};
    // The lengths stop in the middle of a cycle, so a fill that copies whole cycles has to get its
    // remainder right: 1003 bytes of a 5 byte cycle end after 3 bytes.
    struct Case {
        uint32_t pattern;
        uint32_t length;
        std::vector<uint8_t> cycle;
        uint32_t skip;  // leading bytes outside the cycle
    } cases[] = {
        {0, 1500, counting, 0},
        {8, 1003, {0x0A, 0x0C, 0x0E, 0x05, 0x03}, 0},
        {9, 0x1A5, {0xA5, 0x01}, 0},
        {10, 998, {0x00, 0x08, 0x80}, 0},
        {14, 1001, station, 6},
        {DAKT_PATTERN_USER_DATA, 1000, std::vector<uint8_t>(data, data + 7), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern " << c.pattern << " length " << c.length);
        std::vector<uint8_t> out(c.length + 4, 0xC3);
        ASSERT_EQ(_DaktGeneratePayload(node_, c.pattern, out.data(), c.length, data, sizeof(data)), c.length);
        for (uint32_t i = c.skip; i < c.length; ++i) {
            // For pattern 14 the cycle starts at byte 6, so byte 1000 is station byte (1000 - 6) %
            // 6 = 4.
            ASSERT_EQ(out[i], c.cycle[(i - c.skip) % c.cycle.size()]) << "byte " << i;
        }
        EXPECT_EQ(out[c.length], 0xC3);
    }
}

// Patterns 1 and 2 as they are defined: one pool position after another,
// a step apart modulo 251, from a position drawn first (std::rand's low
// byte, modulo 251); a step (the low byte, 0 counting as 1) is drawn when
// the 250th, 500th, ... byte has been written and takes effect one byte
// later. Each seed gives other steps; among 64 frames of 9000 bytes there
// are steps of 251 and above, which wrap to a step of 0 to 4.
std::vector<uint8_t> WalkOfThePool(const uint8_t* pool, uint32_t seed, uint32_t length, int* next_random) {
    std::srand(seed);
    auto draw_step = [] {
        uint32_t step = static_cast<uint8_t>(std::rand());
        return step == 0 ? 1u : step;
    };
    // The position must be drawn before the step, since both come from the same generator
    // sequence.
    uint32_t position = static_cast<uint8_t>(std::rand()) % 251;
    uint32_t step = draw_step();
    uint32_t drawn = 0;
    std::vector<uint8_t> walk(length);
    for (uint32_t i = 0; i < length; ++i) {
        walk[i] = pool[position];
        position = (position + step) % 251;
        if ((i + 1) % 250 == 0) drawn = draw_step();
        // The new step is taken after the position has already moved on. It is drawn at i = 249
        // and adopted at i = 250, so byte 252 is the first one reached by it.
        if (i != 0 && i % 250 == 0) step = drawn;
    }
    *next_random = std::rand();
    return walk;
}

TEST_F(FrameBuild, RandomPatternsWalkThePoolAsDefined) {
    uint8_t pools[2][256];
    for (uint32_t i = 0; i < 256; ++i) {
        // An odd multiplier gives 256 different values modulo 256, so each output byte identifies
        // the pool position it was read from.
        pools[0][i] = static_cast<uint8_t>(i * 113 + 53);  // 251 different bytes, none 0
        pools[1][i] = static_cast<uint8_t>(i * 59 + 39);
    }
    DAKT_PACKET_TEMPLATE* packet_template = node_->PacketTemplate;
    // With the node's template and without one; with another pool after the
    // first, so that nothing of the first pool's walk stays behind.
    for (bool with_template : {true, false}) {
        for (const uint8_t* pool : {pools[0], pools[1]}) {
            std::memcpy(node_->RandomPool, pool, 256);
            node_->PacketTemplate = with_template ? packet_template : nullptr;
            for (uint32_t seed = 1; seed <= 64; ++seed) {
                for (uint32_t length : {1u, 249u, 250u, 251u, 252u, 501u, 9000u}) {
                    // The short lengths lie around the points where a step is drawn and adopted,
                    // and two seeds are enough for them. The long one runs with all 64 seeds to
                    // meet the steps that wrap.
                    if (length != 9000 && seed > 2) continue;
                    SCOPED_TRACE(testing::Message() << "template " << with_template << " pool " << (pool == pools[1])
                                                    << " seed " << seed << " length " << length);
                    int expected_next = 0;
                    const std::vector<uint8_t> expected = WalkOfThePool(pool, seed, length, &expected_next);
                    std::vector<uint8_t> out(length + 1, 0xC3);
                    // The expected walk has used up the generator, so it is seeded again to give
                    // the builder the same sequence. Odd seeds select pattern 2 and even ones
                    // pattern 1.
                    std::srand(seed);
                    ASSERT_EQ(_DaktGeneratePayload(node_, 1 + seed % 2, out.data(), length, nullptr, 0), length);
                    // As many draws as the definition takes.
                    EXPECT_EQ(std::rand(), expected_next);
                    ASSERT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + length), expected);
                    EXPECT_EQ(out[length], 0xC3);
                }
            }
        }
    }
    // Puts the template back so that TearDown gets the node as SetUp left it.
    node_->PacketTemplate = packet_template;
}

uint32_t ReadHex(const char* text, uint8_t* out, uint32_t length) {
    FILE* file = std::tmpfile();
    // This value matches none of the expected counts, so a missing temporary file fails the test
    // and cannot pass for an empty read of 0.
    if (file == nullptr) return 0xFFFFFFFF;
    std::fputs(text, file);
    // Rewinding goes back to the start and is also the repositioning that C requires between
    // writing and reading the same stream.
    std::rewind(file);
    uint32_t stored = _DaktReadPayloadFromFile(file, out, length);
    std::fclose(file);
    return stored;
}

// Random sizes come from the C generator that the random pool uses, seeded
// once for the process: a size drawn after that seeding goes on with the
// generator's sequence instead of seeding it again.
TEST(RandomPacketSize, ContinuesTheSharedGeneratorWithoutSeedingAgain) {
    testing_support::ScopedMachine machine;  // the seed from its date, not the real clock's
    // Seeding happens here, ahead of the srand calls below, so that the size function finds it
    // already done.
    _DaktSeedRandom();
    EXPECT_EQ(Global_DaktRandomSeed, sim::Machine::kDefaultDate);
    DAKT_TXRX_PARAMETERS parameters = {};
    parameters.MinRandomPacketSize = 100;
    parameters.MaxRandomPacketSize = 1099;
    std::srand(12345);
    const int drawn = std::rand();
    // The draw is scaled to 1099 - 100 + 1 = 1000 possible sizes and moved up by the minimum: a
    // draw of 2^30 gives 500 + 100 = 600. The float arithmetic is repeated as such, because a
    // different rounding could give a neighbouring size.
    const uint32_t expected =
        static_cast<uint32_t>(static_cast<float>(drawn) * 1000.0f * (1.0f / 2147483648.0f)) + 100;
    std::srand(12345);
    EXPECT_EQ(_DaktGetRandomPacketSize(&parameters), expected);
}

TEST_F(FrameBuild, HexPayloadFile) {
    std::vector<uint8_t> out(8, 0xC3);
    EXPECT_EQ(ReadHex("0a0B", out.data(), 2), 2u);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0x0B);
    EXPECT_EQ(out[2], 0xC3);
    out.assign(8, 0xC3);
    // Blanks and line ends between the digits are skipped, but the semicolon ends the read, so 44
    // is not stored and the count is 3 although 8 were asked for.
    EXPECT_EQ(ReadHex("1f 2E\r\n3d;44", out.data(), 8), 3u);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x1F, 0x2E, 0x3D, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3}));
    // At the end of the file the reader starts over.
    out.assign(8, 0xC3);
    EXPECT_EQ(ReadHex("ab\n", out.data(), 3), 3u);
    EXPECT_EQ(out[2], 0xAB);
    // Files without digits end the read.
    EXPECT_EQ(ReadHex("", out.data(), 4), 0u);
    // Starting over at the end of the file must not turn into an endless loop when a whole pass
    // finds no digit.
    EXPECT_EQ(ReadHex("xyz xyz", out.data(), 4), 0u);
    EXPECT_EQ(ReadHex("0a", out.data(), 0), 0u);
}

TEST_F(FrameBuild, ResponderCommandFrame) {
    const uint8_t count[8] = {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8};
    std::vector<uint8_t> frame(DAKT_COMMAND_FRAME_SIZE + 4, 0xC3);
    ASSERT_EQ(_DaktBuildResponderCommandFrame(node_, kPeer, 5, count, 8, frame.data()), 100u);
    EXPECT_EQ(0, std::memcmp(frame.data(), kPeer, 6));
    EXPECT_EQ(0, std::memcmp(frame.data() + 6, frames_fixture::kStation, 6));
    // The frame length 100 is stored low byte first, 0x64 0x00, unlike the big-endian type word of
    // the other frames.
    EXPECT_EQ(frame[12], 0x64);
    EXPECT_EQ(frame[13], 0x00);
    EXPECT_EQ(std::string(frame.begin() + 14, frame.begin() + 26), "DAKT COMMAND");
    EXPECT_EQ(frame[26], 5);
    EXPECT_EQ(0, std::memcmp(frame.data() + 30, count, 8));
    EXPECT_EQ(frame[38], 0);
    EXPECT_EQ(frame[99], 0);
    EXPECT_EQ(frame[100], 0xC3);
    EXPECT_EQ(_DaktGetResponderCommand(frame.data(), 100), 5u);
    EXPECT_EQ(_DaktBuildResponderCommandFrame(node_, kPeer, 0x0A0B0C0D, nullptr, 0, frame.data()), 100u);
    EXPECT_EQ(_DaktGetResponderCommand(frame.data(), 100), 0x0A0B0C0Du);
    // The command occupies bytes 26 to 29, so at least 30 bytes are needed to read it. The 0
    // returned here also stands for a frame whose text does not match.
    EXPECT_EQ(_DaktGetResponderCommand(frame.data(), 29), 0u);
    frame[20] = 'X';
    EXPECT_EQ(_DaktGetResponderCommand(frame.data(), 100), 0u);
    // After the 30 bytes up to the end of the command, 70 remain for data in a 100 byte frame, so
    // 71 are refused.
    EXPECT_EQ(_DaktBuildResponderCommandFrame(node_, kPeer, 5, count, 71, frame.data()), 0u);
}

// The ring: the resource count the adapter gives and every load it takes.
struct RingLoads {
    uint32_t resources = 3;
    std::vector<uint32_t> counts;
    std::vector<uint32_t> sizes;
};
// The adapter's functions are plain function pointers without a context argument, so the two below
// reach the running test's record through this pointer. It must be set before the ring is loaded.
RingLoads* ring = nullptr;

VEK_STATUS RingResources(VEK_ADAPTER_HANDLE, uint32_t* amount) {
    *amount = ring->resources;
    return VEK_SUCCESS;
}
VEK_STATUS RingLoad(VEK_ADAPTER_HANDLE, uint32_t, uint8_t*, uint32_t, uint32_t packet_size, uint32_t* count) {
    // Records the count as it is passed in and leaves it unchanged, so the recorded series is the
    // loader's own.
    ring->counts.push_back(*count);
    ring->sizes.push_back(packet_size);
    return VEK_SUCCESS;
}

TEST_F(FrameBuild, RingLoadingBuildsOneFrameMoreThanTheRing) {
    RingLoads loads;
    ring = &loads;
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(node_->AdapterHandle);
    adapter->Functions.GetTxResourceAllocationAmount = RingResources;
    adapter->Functions.LoadPackets = RingLoad;
    adapter->MaximumPacketSize = 1522;
    parameters_->PacketFormat = 0xFF000000u | DAKT_PACKET_DIAGNOSTIC << 16;
    parameters_->PacketSize = 64;
    uint32_t sequence = Template().FrameSequenceNumber;
    EXPECT_EQ(_DaktLoadPacketRing(node_, parameters_, const_cast<uint8_t*>(kPeer)), 0u);
    // Three resources lead to four loads: one with the count 0xFFFFFFFF and then one for each of
    // 3, 2 and 1. Each load has a frame of its own, which is why the sequence number rises by 4.
    EXPECT_EQ(loads.counts, (std::vector<uint32_t>{0xFFFFFFFFu, 3, 2, 1}));
    EXPECT_EQ(loads.sizes, (std::vector<uint32_t>{64, 64, 64, 64}));
    EXPECT_EQ(Template().FrameSequenceNumber, sequence + 4);
    EXPECT_EQ(_DaktLoadPacketRing(node_, parameters_, nullptr), 1u);
    // loads is a local, so the global must not go on pointing at it after the test.
    ring = nullptr;
}

}  // namespace test_build_cases
