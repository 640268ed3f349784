// Switch tags built from the adapter's tag information (the test family
// hands out fixed words), their wire images, the CTSL3 trailer and the
// fabric tag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "frames_fixture.h"

namespace test_tags_cases {

using frames_fixture::FrameTest;
using frames_fixture::Get16;
using frames_fixture::HostLong;
using frames_fixture::HostWord;
using frames_fixture::kStation;
using frames_fixture::OnesSum;

// Keys under which Words stores a tag's fixed words in the family's switch_tags.
constexpr uint32_t kSia = 0x40000000u;
constexpr uint32_t kCtsl2 = 0x10000000u;
constexpr uint32_t kCtsl3 = 0x20000000u;

// Fixture for the tag tests. The order matters: Words and NextVlanMode come before Stack, because
// a tag record takes its length and VLAN choice when it is added. WriteAll then runs the length
// pass and the writers over what is stacked.
class TagTest : public FrameTest {
protected:
    // The fill shows which bytes a writer has left alone.
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(DAKT_FRAME_BUFFER_SIZE, 0xA7);

    // shift1 places the length field inside its word. The defaults 16 and 17 are the positions of
    // the two single-bit SIA fields.
    void Words(uint32_t kind, uint32_t word0, uint32_t word1, uint32_t shift1, uint32_t shift2 = 16,
               uint32_t shift3 = 17) {
        family_->switch_tags[kind] = {word0, word1, shift1, shift2, shift3};
    }
    // The next tag draws VLAN mode `mode` from the C random generator.
    static void NextVlanMode(uint32_t mode) {
        unsigned seed = 1;
        // Tries seeds until the first draw modulo 3 gives the wanted mode. The sequence of rand
        // depends on the C library, so no fixed seed would do.
        for (;; ++seed) {
            std::srand(seed);
            if (static_cast<uint32_t>(std::rand()) % 3 == mode) break;
        }
        // The check above used up the draw, so the same seed is set again and the tag gets that
        // number. Nothing may call rand in between.
        std::srand(seed);
    }
    // The headers written after the length pass; fails the test unless all
    // of them were.
    std::vector<uint8_t> WriteAll() {
        uint32_t total = 0, frame_length = 0;
        // Starts as a non-zero value, so the check for 0 proves that the writer stores a status on
        // success.
        VEK_STATUS status = 0x5A5A5A5A;
        // The writers need the lengths this pass computes, and its total is what they must have
        // written in the end.
        EXPECT_EQ(_DaktComputeHeaderLengths(node_, &total), 0u);
        uint32_t written = _DaktWriteHeaders(node_, buffer_.data(), &frame_length, &status);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(written, total);
        return std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + written);
    }
    // The twelve bytes expected at the front of SIA and CTSL2 frames: the station's address, then
    // six bytes of 0xFF.
    static std::vector<uint8_t> Addresses() {
        std::vector<uint8_t> bytes(kStation, kStation + 6);
        bytes.insert(bytes.end(), 6, 0xFF);
        return bytes;
    }
};

// 12 address bytes, the type 0x8847, four 16-bit words counting from 0, and the closing 0x0800 for
// IPv4: 12 + 2 + 8 + 2 = 24.
TEST_F(TagTest, SiaWithSkipFourAndNoVlanIsTwentyFourBytes) {
    Words(kSia, 4u << 18, 0xA5123456u, 18);
    NextVlanMode(0);
    Stack({DAKT_HEADER_TCP, DAKT_HEADER_IPV4, DAKT_HEADER_SIA});
    EXPECT_EQ(Record(2).HeaderLength, 24u);
    EXPECT_EQ(_DaktGetSwitchTagLength(node_, 0x50000000u), 24u);
    std::vector<uint8_t> expected = Addresses();
    for (uint8_t b : {0x88, 0x47, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x08, 0x00}) expected.push_back(b);
    std::vector<uint8_t> frame = WriteAll();
    ASSERT_EQ(frame.size(), 24u + 20 + 20);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 24), expected);
    // The adapter learns the tag: no VLAN, protocol 0x8847, no encapsulation.
    ASSERT_EQ(family_->sia_updates.size(), 1u);
    EXPECT_EQ(family_->sia_updates[0].first, 4u << 18);
    // The top four bits come from word 1, the VLAN would stand from bit 16 on, and the low half is
    // the protocol.
    EXPECT_EQ(family_->sia_updates[0].second, 0xA0008847u);
    ASSERT_EQ(family_->double_vlan.size(), 1u);
    EXPECT_FALSE(family_->double_vlan[0]);
}

// Two VLAN tags, the IPv4 header encapsulated and no closing protocol.
TEST_F(TagTest, SiaWithEncapsulationAndTwoVlanTags) {
    Words(kSia, 2u << 18 | 0x30000u | 0x1234u, 0x5FFFFFFFu, 18);
    NextVlanMode(2);
    Stack({DAKT_HEADER_UDP, DAKT_HEADER_IPV4, DAKT_HEADER_SIA});
    // In 16-bit words: 2 skipped, 4 for two VLAN tags and 7 for addresses and type. The 24 bytes
    // on top are the encapsulating IPv4 header and 4 bytes of GRE.
    ASSERT_EQ(Record(2).HeaderLength, 2u * (2 + 4 + 7) + 24);
    std::vector<uint8_t> frame = WriteAll();
    std::vector<uint8_t> expected = Addresses();
    // Outer VLAN 0x1E = 30, inner VLAN 0x64 = 100, then IPv4 as the type, since an IPv4 header now
    // comes next.
    for (uint8_t b : {0x81, 0x00, 0x00, 0x1E, 0x81, 0x00, 0x00, 0x64, 0x08, 0x00}) expected.push_back(b);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 22), expected);
    // The template's IPv4 header as it goes out, announcing GRE.
    EXPECT_EQ(frame[22], 0x45);
    EXPECT_EQ(frame[22 + 8], 255);
    EXPECT_EQ(frame[22 + 9], 47);
    EXPECT_EQ(Get16(frame, 22 + 12), 0xC0A8);
    // GRE flags 0 and protocol 0x8848, then the two skip words 0 and 1.
    const uint8_t tail[8] = {0x00, 0x00, 0x88, 0x48, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(&frame[42], tail, sizeof(tail)), 0);
    // This record has not been converted and is read in host order, whereas the encapsulating
    // header at 22 was already written in wire order.
    EXPECT_EQ(HostWord(&frame[50], 0), 0x4500);  // the record's own IPv4 header follows at once
    ASSERT_EQ(family_->sia_updates.size(), 1u);
    // The low half of word 0, 0x1234 here, is replaced by the protocol behind GRE.
    EXPECT_EQ(family_->sia_updates[0].first, (2u << 18 | 0x30000u) | 0x8848u);
    // Of the two VLANs the inner one, 100, is reported.
    EXPECT_EQ(family_->sia_updates[0].second, 0x50000000u | 100u << 16 | 0x0800u);
    EXPECT_TRUE(family_->double_vlan.back());
}

// One VLAN tag gives 4 bytes and the three counting words 6; the other 16 are addresses, the tag's
// type 0x9ABC from the low half of word 1, and the closing 0x86DD for IPv6.
TEST_F(TagTest, Ctsl2CarriesItsTypeCountingWordsAndTheInnerProtocol) {
    Words(kCtsl2, 3u << 18, 0xFFFF9ABCu, 18);
    NextVlanMode(1);
    Stack({DAKT_HEADER_IPV6, DAKT_HEADER_CTSL2});
    ASSERT_EQ(Record(1).HeaderLength, 4u + 6 + 16);
    std::vector<uint8_t> frame = WriteAll();
    std::vector<uint8_t> expected = Addresses();
    for (uint8_t b : {0x81, 0x00, 0x00, 0x64, 0x9A, 0xBC, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x86, 0xDD}) {
        expected.push_back(b);
    }
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 26), expected);
    EXPECT_EQ(HostLong(&frame[26], 0), 0x60000000u);
    // SIA tags alone are reported to the adapter this way.
    EXPECT_TRUE(family_->sia_updates.empty());
}

// CTSL3: W, the marker twice, N << 24, then (P << 24) + 1 and 1 to L3 - 1,
// every word big-endian on the wire.
TEST_F(TagTest, Ctsl3WordsGoOutBigEndian) {
    // Length 0 leaves just the four fixed words, 16 bytes; length 3 adds three more.
    for (uint32_t length : {0u, 3u}) {
        _DaktClearPacketTemplate(node_);
        Words(kCtsl3, 0xC1C2C3C4u, length << 19 | 0x0000002Bu, 19);
        Stack({DAKT_HEADER_TCP, DAKT_HEADER_CTSL3, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
        ASSERT_EQ(Record(1).HeaderLength, 16u + 4 * length);
        // In the host-order record the protocol is byte 8; swapping the 16-bit word moves it to
        // its wire offset 9.
        EXPECT_EQ(Record(2).Header[8], 50);  // IPv4 announces the tag as protocol 50
        std::vector<uint8_t> frame = WriteAll();
        ASSERT_EQ(_DaktHeadersToNetworkOrder(node_, 4, frame.data(), static_cast<uint32_t>(frame.size())), 0u);
        // N is 0x2B, the low byte of word 1, and lands in the top byte of the fourth word.
        std::vector<uint8_t> expected = {0xC1, 0xC2, 0xC3, 0xC4, 0x02, 0xDA, 0x54, 0x87,
                                         0x02, 0xDA, 0x54, 0x87, 0x2B, 0x00, 0x00, 0x00};
        if (length == 3) {
            // P is 6 for the TCP header inside: 0x06000001, then 1 and 2, the last being length -
            // 1.
            for (uint8_t b : {0x06, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2}) expected.push_back(b);
        }
        EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 34, frame.begin() + 34 + expected.size()), expected) << length;
        EXPECT_EQ(Get16(frame, 34 + expected.size()), 1021) << length;  // the TCP source port follows
    }
}

// The tags' writers refuse what cannot stand where they are.
TEST_F(TagTest, TagsOutOfPlaceAreInvalidHeaderTypes) {
    // Stacks are listed from the inside out, so the tag is the outermost header in all three.
    struct Case {
        const char* name;
        std::vector<uint32_t> stack;
    } cases[] = {
        {"CTSL3 without an IP header outside", {DAKT_HEADER_TCP, DAKT_HEADER_CTSL3}},
        {"CTSL2 over TCP", {DAKT_HEADER_TCP, DAKT_HEADER_CTSL2}},
        {"SIA encapsulating TCP", {DAKT_HEADER_TCP, DAKT_HEADER_SIA}},
    };
    // Skip length 0 with bit 16 set asks for encapsulation, which needs an IP header inside.
    Words(kSia, 0x10000u, 0, 18);  // A set
    for (const Case& c : cases) {
        _DaktClearPacketTemplate(node_);
        for (uint32_t type : c.stack) ASSERT_NE(_DaktAddHeaderRecord(node_, type), nullptr);
        uint32_t total = 0, frame_length = 0;
        VEK_STATUS status = 0;
        // The length pass accepts these stacks; the refusal comes from the writers, as 0 bytes and
        // an error status.
        ASSERT_EQ(_DaktComputeHeaderLengths(node_, &total), 0u) << c.name;
        EXPECT_EQ(_DaktWriteHeaders(node_, buffer_.data(), &frame_length, &status), 0u) << c.name;
        EXPECT_EQ(status, 0xC86B6013u) << c.name;
    }
}

// Lengths above their limits are logged and built as 0.
TEST_F(TagTest, OverLimitTagLengthsAreLoggedAndBuiltAsZero) {
    // The shifts turn the words into lengths of 30, 32 and 16. With the length taken as 0, SIA is
    // left with 2 * (2 + 7) + 2 = 20 bytes, CTSL2 with 16 + 4 and CTSL3 with its fixed 16.
    struct Case {
        uint32_t kind, type, word0, word1, shift1;
        const char* first;
        const char* second;
        uint32_t length;  // with VLAN mode 1 where it applies
    } cases[] = {
        {kSia, DAKT_HEADER_SIA, 30u << 18, 0, 18,
         "Error: SIA Skip Length exceed the maximum allowed. Set it to zero to prevent a crash\n",
         "SiaSkipLength = 30\n", 2 * (0 + 2 + 7) + 2},
        {kCtsl2, DAKT_HEADER_CTSL2, 0x200000u, 0x1111, 16,
         "Error: CTSL2 CMD Tag Length exceed the maximum allowed. Set it to zero to prevent a crash\n",
         "CmdTagLength = 32\n", 16 + 4},
        {kCtsl3, DAKT_HEADER_CTSL3, 0x01020304u, 0x400000u | 6, 18,
         "Error: CTSL3 CMD Tag Length exceed the maximum allowed. Set it to zero to prevent a crash\n",
         "CmdTagLength = 16,\n", 16},
    };
    // The messages reach the log only with their debug bits switched on.
    VekSetDebugPrintMask(0x900000);
    for (const Case& c : cases) {
        _DaktClearPacketTemplate(node_);
        Words(c.kind, c.word0, c.word1, c.shift1);
        NextVlanMode(1);
        DAKT_HEADER_RECORD* tag = _DaktAddHeaderRecord(node_, c.type);
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(tag->HeaderLength, c.length) << c.second;
        EXPECT_EQ(tag->Control.Tag.TagLength, 0u);
        std::string log = testing_support::DebugLog(*machine_);
        size_t first = log.find(c.first);
        ASSERT_NE(first, std::string::npos) << log;
        // Searching from the first message on demands that the value is logged after the error it
        // belongs to.
        EXPECT_NE(log.find(c.second, first), std::string::npos) << log;
    }
}

TEST_F(TagTest, TagInformationIsDecodedWithTheAdaptersShifts) {
    // 0x7F0000 sets bits 16 to 22: five bits from 18 on give 31, and bits 16 and 17 give 1 each.
    Words(kSia, 0x7F0000u, 0, 18, 16, 17);
    uint32_t skip = 0, a = 0, b = 0;
    EXPECT_EQ(_DaktGetSiaTagInfo(node_->AdapterHandle, &skip, &a, &b), 0u);
    EXPECT_EQ(skip, 31u);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 1u);
    // Outputs the caller does not want may be null.
    EXPECT_EQ(_DaktGetSiaTagInfo(node_->AdapterHandle, nullptr, nullptr, nullptr), 0u);
    Words(kCtsl3, 0x89ABCDEFu, 0xFFFFFFFFu, 19);
    uint32_t length = 0, next = 0, word = 0;
    _DaktGetCtsl3TagInfo(node_->AdapterHandle, &length, &next, &word);
    // With shift 19 four bits are left for the length, so all ones read as 15.
    EXPECT_EQ(length, 15u);
    EXPECT_EQ(next, 0xFFu);
    EXPECT_EQ(word, 0x89ABCDEFu);
    // A shift the word does not have, and an adapter without tag
    // information, give zeros.
    Words(kCtsl2, 0xFFFFFFFFu, 0x12345678u, 40);
    uint32_t type = 0;
    _DaktGetCtsl2TagInfo(node_->AdapterHandle, &length, &type);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(type, 0x5678u);
    // A leftover value, so the 0 below must have been written by the call.
    length = 7;
    _DaktGetCtsl2TagInfo(nullptr, &length, &type);
    EXPECT_EQ(length, 0u);
}

// After the build, a frame with a CTSL3 tag gets the trailer: padding
// bytes 0x0F, the pad length, N and 16 zeros; the IPv4 header and the
// adapter's packet context cover it.
TEST_F(TagTest, Ctsl3TrailerGrowsTheFrameIpv4HeaderAndPacketContext) {
    // Tag length 2 makes the tag 16 + 8 = 24 bytes; N is 0x11.
    Words(kCtsl3, 0xC1C2C3C4u, 2u << 19 | 0x11u, 19);
    Stack({DAKT_HEADER_UDP, DAKT_HEADER_CTSL3, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    std::vector<uint8_t> frame = WriteAll();  // 14 + 20 + 24 + 8
    for (int i = 0; i < 7; ++i) frame.push_back(static_cast<uint8_t>(0x31 + i));
    uint32_t length = static_cast<uint32_t>(frame.size());
    // The length is taken before this resize: the vector now has the full buffer size the trailer
    // may grow into.
    frame.resize(DAKT_FRAME_BUFFER_SIZE, 0xA7);
    // Taken after the resize, which may move the vector's storage and would leave an older pointer
    // dangling.
    uint8_t* ip = &frame[14];
    ip[2] = 0, ip[3] = static_cast<uint8_t>(length - 14);
    ip[0] = 0x45;  // the rest of the header stays host order: only its sum counts here
    VEK_PACKET_CONTEXT_INFO context = {};
    // 44 is the IPv4 header plus the tag, 20 + 24. It is stored in the adapter first because the
    // trailer's bytes are added to it.
    context.IpHeaderLength = 44;
    ASSERT_EQ(VekUpdatePacketContextInfo(node_->AdapterHandle, &context), 0u);

    ASSERT_EQ(_DaktAppendCtsl3Trailer(node_, frame.data(), &length), 0u);
    // 73 bytes, 49 of them after the tag: 3 bytes of padding and 18.
    ASSERT_EQ(length, 73u + 3 + 18);
    const uint8_t trailer[5] = {0x0F, 0x0F, 0x0F, 0x03, 0x11};
    EXPECT_EQ(std::memcmp(&frame[73], trailer, sizeof(trailer)), 0);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 78, frame.begin() + 94), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(frame[94], 0xA7);
    // The total length set by hand as 59 has grown by 21 to 80, and the header checksum was redone
    // for it.
    EXPECT_EQ(Get16(frame, 16), length - 14);
    EXPECT_EQ(OnesSum(ip, 20), 0xFFFF);
    ASSERT_EQ(VekGetPacketContextInfo(node_->AdapterHandle, &context), 0u);
    EXPECT_EQ(context.IpHeaderLength, 44u + 21);
    EXPECT_EQ(context.TrailerLength, 21u);

    // No room left in the buffer, or no tag: nothing changes.
    uint32_t full = DAKT_FRAME_BUFFER_SIZE - 10;
    EXPECT_EQ(_DaktAppendCtsl3Trailer(node_, frame.data(), &full), 0xC86A0002u);
    EXPECT_EQ(full, DAKT_FRAME_BUFFER_SIZE - 10);
    _DaktClearPacketTemplate(node_);
    // With the template cleared there is no tag record, which returns 1 and not the error for a
    // full buffer.
    EXPECT_EQ(_DaktAppendCtsl3Trailer(node_, frame.data(), &length), 1u);
}

TEST_F(TagTest, FabricTagPutsEightBytesAheadOfTheFrame) {
    VekSetDebugPrintMask(0x20);
    Template().FabricTag[0] = 0x11223344u;
    Template().FabricTag[1] = 0x55667788u;
    Stack({DAKT_HEADER_TCP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    // The return value is the offset at which the frame itself must start. A caller has to add it
    // to the write position and to the final length: 8 + 60 = 68.
    uint32_t offset = _DaktWriteFabricTag(node_, 1, buffer_.data());
    ASSERT_EQ(offset, 8u);
    uint32_t total = 0, frame_length = 60;
    ASSERT_EQ(_DaktComputeHeaderLengths(node_, &total), 0u);
    // The status output may be null.
    uint32_t headers = _DaktWriteHeaders(node_, buffer_.data() + offset, &frame_length, nullptr);
    ASSERT_EQ(headers, 54u);
    EXPECT_EQ(offset + frame_length, 68u);
    const uint8_t tag[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(std::memcmp(buffer_.data(), tag, 8), 0);
    // The headers are still in host order, so they match the record byte for byte.
    EXPECT_EQ(std::memcmp(buffer_.data() + 8, Record(2).Header, 14), 0);
    EXPECT_EQ(VekGetAdapterStructure(node_->AdapterHandle)->FabricTagEnabled, 1);
    EXPECT_TRUE(testing_support::Logged(*machine_, "Enabling FTAG generation\n"));

    // Refilled so that an untouched first byte proves that nothing is written with the tag off.
    // The adapter's flag must be cleared as well, or it would stay set from the first call.
    std::fill(buffer_.begin(), buffer_.end(), 0xA7);
    EXPECT_EQ(_DaktWriteFabricTag(node_, 0, buffer_.data()), 0u);
    EXPECT_EQ(buffer_[0], 0xA7);
    EXPECT_EQ(VekGetAdapterStructure(node_->AdapterHandle)->FabricTagEnabled, 0);
    EXPECT_TRUE(testing_support::Logged(*machine_, "DISABLING FTAG generation\n"));
}

}  // namespace test_tags_cases
