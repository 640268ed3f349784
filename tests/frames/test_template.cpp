// The node's frame template: allocation, per-type defaults by inner record,
// the eight-record limit and the two length passes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "frames_fixture.h"

namespace test_template_cases {

using frames_fixture::FrameTest;
using frames_fixture::HostLong;
using frames_fixture::HostWord;
using frames_fixture::kStation;

// The default destination expected in a new Ethernet record. It is compared with image bytes 0 to
// 5; the station's own address follows at byte 6.
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST_F(FrameTest, AFreshTemplateIsEmptyWithFrameSequenceOne) {
    EXPECT_EQ(_DaktGetHeaderRecordCount(&Template()), 0u);
    EXPECT_EQ(Template().FrameSequenceNumber, 1u);
    EXPECT_EQ(Template().TcpSequenceNumber, 0u);
    EXPECT_EQ(Template().HeadersAsGiven, 0u);
    // Null arguments get an answer instead of a crash: a count of 0, status 0 from the allocation
    // and no record from the append. A zero status from the allocation is therefore no proof that
    // a template exists.
    EXPECT_EQ(_DaktGetHeaderRecordCount(nullptr), 0u);
    EXPECT_EQ(_DaktAllocatePacketTemplate(nullptr), 0u);
    EXPECT_EQ(_DaktAddHeaderRecord(nullptr, DAKT_HEADER_TCP), nullptr);
}

// The template's allocation is recorded under the frame builder's source
// text, so a leak check by file finds it.
TEST(FrameTemplate, ItsAllocationRecordNamesTheFrameBuilder) {
    // A bare node, not the fixture's, so that the first allocation happens inside the test. It is
    // zeroed because the allocation replaces whatever PacketTemplate already points to, which must
    // then be null or a real template.
    DAKT_ADAPTER_NODE node;
    std::memset(&node, 0, sizeof(node));
    // The counts are compared with this starting value, since other allocations under the same
    // source text may still be live.
    const uint32_t before = _VekLiveAllocations("./src/daktpacket.c");
    ASSERT_EQ(_DaktAllocatePacketTemplate(&node), 0u);
    ASSERT_NE(node.PacketTemplate, nullptr);
    EXPECT_EQ(_VekLiveAllocations("./src/daktpacket.c"), before + 1);
    // A second allocation replaces the first rather than losing it.
    ASSERT_EQ(_DaktAllocatePacketTemplate(&node), 0u);
    EXPECT_EQ(_VekLiveAllocations("./src/daktpacket.c"), before + 1);
    // Freed under the name "test", yet the frame builder's count drops. The live count follows the
    // file that allocated the block, not the one that frees it.
    _VekFreeMemory(node.PacketTemplate, "test", __LINE__);
    EXPECT_EQ(_VekLiveAllocations("./src/daktpacket.c"), before);
}

// A cleared template holds nothing of the frames built before it: not a
// record's chunk area or IPv6 extension headers, nor a record typed past an
// untyped one.
TEST_F(FrameTest, ClearingLeavesEveryRecordZero) {
    DAKT_HEADER_RECORD* sctp = _DaktAddHeaderRecord(node_, DAKT_HEADER_SCTP);
    ASSERT_NE(sctp, nullptr);
    std::memset(sctp->Control.Sctp.Chunks, 0xA5, sizeof(sctp->Control.Sctp.Chunks));
    DAKT_HEADER_RECORD* ipv6 = _DaktAddHeaderRecord(node_, DAKT_HEADER_IPV6);
    ASSERT_NE(ipv6, nullptr);
    const std::vector<uint8_t> options(250, 0x6D);
    ASSERT_EQ(_DaktAddIpv6ExtensionHeader(ipv6, 1, options.data(), static_cast<uint32_t>(options.size())), 0u);
    // Record 2 is full of bytes but has type 0, and record 5 has a type although it lies behind
    // that gap. A clear that stopped at the first untyped record, or went by the record count,
    // would leave both behind.
    std::memset(&Template().HeaderRecords[2], 0x3C, sizeof(DAKT_HEADER_RECORD));
    Template().HeaderRecords[2].HeaderType = 0;
    std::memset(&Template().HeaderRecords[5], 0x7E, sizeof(DAKT_HEADER_RECORD));
    _DaktClearPacketTemplate(node_);
    // A byte comparison over the whole record array also covers the control areas and the records
    // past the count, where leftovers would not show in _DaktGetHeaderRecordCount.
    const std::vector<uint8_t> zero(sizeof(Template().HeaderRecords), 0);
    EXPECT_EQ(std::memcmp(Template().HeaderRecords, zero.data(), zero.size()), 0);
    EXPECT_EQ(_DaktGetHeaderRecordCount(&Template()), 0u);
}

// Records are appended from the innermost header outwards, so index 0 is TCP here and Ethernet
// comes last. A new record can take defaults from the one appended just before it, which makes the
// order of the calls part of what is tested.
TEST_F(FrameTest, TcpThenIpv4ThenEthernetTakeTheirDefaultsFromTheInnerRecord) {
    // The segment size and the TCP sequence number have to be set before the append, because the
    // new TCP record copies them when it is made.
    ASSERT_EQ(VekSetTsoMss(node_->AdapterHandle, 1448), 0u);
    Template().TcpSequenceNumber = 0x1A2B3C4D;

    DAKT_HEADER_RECORD* tcp = _DaktAddHeaderRecord(node_, DAKT_HEADER_TCP);
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->HeaderType, DAKT_HEADER_TCP);
    EXPECT_EQ(tcp->HeaderLength, 20u);
    EXPECT_EQ(HostWord(tcp->Header, 0), 1021);
    EXPECT_EQ(HostWord(tcp->Header, 2), 1022);
    EXPECT_EQ(HostLong(tcp->Header, 4), 0x1A2B3C4Du);
    // The images hold words in host order until the frame is converted. The top four bits of
    // 0x5000 are the data offset, 5 words of 4 bytes, which agrees with the HeaderLength of 20.
    EXPECT_EQ(HostWord(tcp->Header, 12), 0x5000);
    EXPECT_EQ(HostWord(tcp->Header, 14), 0xFFFF);
    EXPECT_EQ(tcp->Control.Tcp.MaximumSegmentSize, 1448u);

    DAKT_HEADER_RECORD* ip = _DaktAddHeaderRecord(node_, DAKT_HEADER_IPV4);
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(HostWord(ip->Header, 0), 0x4500);
    EXPECT_EQ(HostWord(ip->Header, 8), 0xFF06);  // TTL 255, protocol 6
    EXPECT_EQ(HostLong(ip->Header, 12), 0xC0A80001u);
    EXPECT_EQ(HostLong(ip->Header, 16), 0xFFFFFFFFu);
    EXPECT_EQ(ip->Control.Ipv4.InsertChecksum, 1u);

    DAKT_HEADER_RECORD* ethernet = _DaktAddHeaderRecord(node_, DAKT_HEADER_ETHERNET);
    ASSERT_NE(ethernet, nullptr);
    // The EtherType comes from the nearest record, IPv4. Ethernet put directly over TCP would get
    // 0x8888 instead, as the table in the next test shows.
    EXPECT_EQ(HostWord(ethernet->Header, 12), 0x0800);
    EXPECT_EQ(std::memcmp(ethernet->Header, kBroadcast, 6), 0);
    EXPECT_EQ(std::memcmp(ethernet->Header + 6, kStation, 6), 0);
    EXPECT_EQ(_DaktGetHeaderRecordCount(&Template()), 3u);

    // With the offload mode's segment bit the segment size is 600.
    _DaktClearPacketTemplate(node_);
    // The mode bit wins over the configured size: nothing here has withdrawn the 1448 set earlier,
    // yet the new record gets 600.
    SetOffloadMode(0x20000);
    EXPECT_EQ(_DaktAddHeaderRecord(node_, DAKT_HEADER_TCP)->Control.Tcp.MaximumSegmentSize, 600u);
}

// The value a new record takes from the record inside it: EtherType of
// Ethernet and 802.1Q (offset 12 and 16), IPv4 protocol (the low byte of the
// word at 8), IPv6 next header (byte 6), transport ports.
TEST_F(FrameTest, NextProtocolFieldsFollowTheInnerRecord) {
    // The inner types are appended first, then the outer one, whose field at byte offset `at` is
    // checked. `word` selects a 16-bit host-order read over a single byte. For IPv4 the word at 8
    // also carries the TTL, so 0xFF2F means TTL 255 and protocol 47, and the fallback 0xFFFD means
    // protocol 253.
    struct Case {
        std::vector<uint32_t> inner;
        uint32_t outer;
        size_t at;
        bool word;
        uint32_t expected;
    } cases[] = {
        {{}, DAKT_HEADER_ETHERNET, 12, true, 0x8888},
        {{DAKT_HEADER_PTP}, DAKT_HEADER_ETHERNET, 12, true, 0x88F7},
        {{DAKT_HEADER_IPV6}, DAKT_HEADER_ETHERNET, 12, true, 0x86DD},
        {{DAKT_HEADER_TCP}, DAKT_HEADER_ETHERNET, 12, true, 0x8888},
        {{DAKT_HEADER_IPV4}, DAKT_HEADER_VLAN, 16, true, 0x0800},
        {{}, DAKT_HEADER_IPV4, 8, true, 0xFFFD},
        {{DAKT_HEADER_NVGRE}, DAKT_HEADER_IPV4, 8, true, 0xFF2F},
        {{DAKT_HEADER_UDP}, DAKT_HEADER_IPV4, 8, true, 0xFF11},
        {{DAKT_HEADER_SCTP}, DAKT_HEADER_IPV4, 8, true, 0xFF84},
        {{DAKT_HEADER_IPV6}, DAKT_HEADER_IPV4, 8, true, 0xFF29},
        {{DAKT_HEADER_PTP}, DAKT_HEADER_IPV4, 8, true, 0xFFFD},
        {{}, DAKT_HEADER_IPV6, 6, false, 59},
        {{DAKT_HEADER_TCP}, DAKT_HEADER_IPV6, 6, false, 6},
        {{DAKT_HEADER_AH}, DAKT_HEADER_IPV6, 6, false, 51},
        {{DAKT_HEADER_RPC_REPLY}, DAKT_HEADER_TCP, 0, true, 2049},
        {{DAKT_HEADER_RPC_CALL}, DAKT_HEADER_TCP, 2, true, 2049},
        {{DAKT_HEADER_VXLAN}, DAKT_HEADER_UDP, 2, true, 1023},
        {{}, DAKT_HEADER_SCTP, 0, true, 1022},
        {{DAKT_HEADER_RPC_CALL}, DAKT_HEADER_SCTP, 2, true, 2049},
        {{DAKT_HEADER_TCP}, DAKT_HEADER_AH, 0, false, 6},
        {{}, DAKT_HEADER_AH, 0, false, 253},
    };
    for (const Case& c : cases) {
        // Without the clear, the new record would sit on the previous case's stack and take its
        // value from the wrong neighbour.
        _DaktClearPacketTemplate(node_);
        for (uint32_t type : c.inner) ASSERT_NE(_DaktAddHeaderRecord(node_, type), nullptr);
        DAKT_HEADER_RECORD* record = _DaktAddHeaderRecord(node_, c.outer);
        ASSERT_NE(record, nullptr);
        uint32_t value = c.word ? HostWord(record->Header, c.at) : record->Header[c.at];
        EXPECT_EQ(value, c.expected) << "type " << c.outer << " over " << (c.inner.empty() ? 0 : c.inner[0]);
    }

    // Over an inner type the table does not name, an extension header
    // already in the record stays (0 is one), anything else becomes 254.
    for (uint8_t before : {43, 0, 17, 59}) {
        _DaktClearPacketTemplate(node_);
        _DaktAddHeaderRecord(node_, DAKT_HEADER_PTP);
        // Slot 1 is still free at this point. The byte is planted there before the append, which
        // reads it back out of the unused image, and after the clear, which would have wiped it.
        Record(1).Header[6] = before;
        // 43 (routing) and 0 (hop-by-hop) name extension headers and stay. 17 is UDP and 59 means
        // no next header, so both give way to 254.
        uint8_t expected = before == 17 || before == 59 ? 254 : before;
        EXPECT_EQ(_DaktAddHeaderRecord(node_, DAKT_HEADER_IPV6)->Header[6], expected) << int(before);
    }
}

// AH is appended before the IP record that decides its size, so its length can't be settled until
// the length pass looks one record outwards.
TEST_F(FrameTest, AhTakesItsLengthFromTheIpRecordOutsideIt) {
    for (uint32_t ip : {DAKT_HEADER_IPV4, DAKT_HEADER_IPV6}) {
        _DaktClearPacketTemplate(node_);
        Stack({DAKT_HEADER_TCP, DAKT_HEADER_AH, ip, DAKT_HEADER_ETHERNET});
        uint32_t total = 0;
        ASSERT_EQ(_DaktComputeHeaderLengths(node_, &total), 0u);
        bool v4 = ip == DAKT_HEADER_IPV4;
        EXPECT_EQ(Record(1).HeaderLength, v4 ? 36u : 40u);
        // The AH length byte counts 4-byte words less two: 36 / 4 - 2 = 7 over IPv4 and 40 / 4 - 2
        // = 8 over IPv6, where the header is padded to a multiple of 8.
        EXPECT_EQ(Record(1).Header[1], v4 ? 7 : 8);
        EXPECT_EQ(total, 20u + (v4 ? 36 : 40) + (v4 ? 20 : 40) + 14);
        EXPECT_EQ(HostLong(Record(1).Header, 8), Template().FrameSequenceNumber);
    }
}

TEST_F(FrameTest, TheNinthAppendIsRefusedAndLeavesTheStackAsItWas) {
    for (int i = 0; i < 8; ++i) ASSERT_NE(_DaktAddHeaderRecord(node_, DAKT_HEADER_VLAN), nullptr) << i;
    EXPECT_EQ(_DaktGetHeaderRecordCount(&Template()), 8u);
    // A full copy of the template lets the comparison show that a refused append changes nothing
    // at all, the sequence numbers behind the records included.
    auto before = std::make_unique<DAKT_PACKET_TEMPLATE>();
    std::memcpy(before.get(), &Template(), sizeof(DAKT_PACKET_TEMPLATE));
    EXPECT_EQ(_DaktAddHeaderRecord(node_, DAKT_HEADER_TCP), nullptr);
    // The PTP append has its own entry point but is held to the same eight-record limit.
    EXPECT_EQ(_DaktAddPtpHeaderRecord(node_, 1, 2), nullptr);
    EXPECT_EQ(std::memcmp(before.get(), &Template(), sizeof(DAKT_PACKET_TEMPLATE)), 0);

    // Clearing empties the records and keeps the tail words.
    Template().FabricTag[0] = 0x5A6B7C8D;
    Template().FrameSequenceNumber = 9;
    Template().TcpSequenceNumber = 77;
    EXPECT_EQ(_DaktClearPacketTemplate(node_), 0u);
    EXPECT_EQ(_DaktGetHeaderRecordCount(&Template()), 0u);
    EXPECT_EQ(Template().FabricTag[0], 0x5A6B7C8Du);
    EXPECT_EQ(Template().FrameSequenceNumber, 9u);
    EXPECT_EQ(Template().TcpSequenceNumber, 77u);
}

TEST_F(FrameTest, HeaderLengthOfAPacketTypeWithAndWithoutRecords) {
    struct Case {
        uint32_t type, length;
    } fixed[] = {{1, 14}, {2, 48}, {5, 74}, {6, 54}, {7, 62}, {8, 42}, {13, 104}, {16, 112},
                 {22, 128}, {23, 64}, {25, 18}, {26, 26}, {19, 40}, {50, 42}, {0, 0}, {44, 0}};
    // With no records the length comes from the packet type alone, and types without a length,
    // such as 0 and 44, give 0 rather than an error.
    for (const Case& c : fixed) EXPECT_EQ(_DaktGetHeaderLength(node_, c.type), c.length) << c.type;

    Stack({DAKT_HEADER_TCP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    // The records add up to 20 + 20 + 14 = 54, the same answer type 6 gave above with an empty
    // template.
    EXPECT_EQ(_DaktGetHeaderLength(node_, 6), 54u);
}

TEST_F(FrameTest, LengthPassCountsOptionsExtensionsChunksAndRpcBlocks) {
    DAKT_HEADER_RECORD* tcp = _DaktAddHeaderRecord(node_, DAKT_HEADER_TCP);
    const uint8_t tcp_options[] = {0x02, 0x04, 0x05, 0xB4, 0x01, 0x00};  // 6 with terminator, 2 padding
    std::memcpy(tcp->Header + 20, tcp_options, sizeof(tcp_options));
    DAKT_HEADER_RECORD* ip = _DaktAddHeaderRecord(node_, DAKT_HEADER_IPV4);
    // No terminator is written here: the zero that ends these two option bytes is already in the
    // cleared image at offset 22.
    ip->Header[20] = 0x94, ip->Header[21] = 0x04;  // 3 with terminator, 1 padding
    DAKT_HEADER_RECORD* ip6 = _DaktAddHeaderRecord(node_, DAKT_HEADER_IPV6);
    // The control fields are set by hand, without adding an extension header, so the pass is seen
    // to work from the stored length: 40 + 24 = 64.
    ip6->Control.Ipv6.HasExtensionHeaders = 1;
    ip6->Control.Ipv6.ExtensionLength = 24;
    uint32_t total = 0;
    ASSERT_EQ(_DaktComputeHeaderLengths(node_, &total), 0u);
    EXPECT_EQ(tcp->HeaderLength, 28u);
    EXPECT_EQ(ip->HeaderLength, 24u);
    EXPECT_EQ(ip6->HeaderLength, 64u);
    EXPECT_EQ(total, 28u + 24 + 64);

    // A switch tag in the offload mode drops the IP options and extensions.
    SetOffloadMode(0x40000000);
    total = 0;
    ASSERT_EQ(_DaktComputeHeaderLengths(node_, &total), 0u);
    // The TCP options still count under the switch tag. The IP headers fall back to their bare 20
    // and 40 bytes, giving 88 instead of 116.
    EXPECT_EQ(total, 28u + 20 + 40);
    // The tag has to go before the next check, since under it extension lengths are left out of
    // the sum.
    SetOffloadMode(0);

    // An extension length past its area is refused.
    ip6->Control.Ipv6.ExtensionLength = 2049;
    EXPECT_EQ(_DaktComputeHeaderLengths(node_, &total), 0x486B701Au);

    // SCTP: 12 plus the chunks, refused when they do not fit a frame buffer.
    _DaktClearPacketTemplate(node_);
    DAKT_HEADER_RECORD* sctp = _DaktAddHeaderRecord(node_, DAKT_HEADER_SCTP);
    sctp->Control.Sctp.TotalChunkLength = 36;
    total = 0;
    ASSERT_EQ(_DaktComputeHeaderLengths(node_, &total), 0u);
    EXPECT_EQ(total, 48u);
    // 12 + 16373 is 16385, one byte more than a frame buffer holds. One chunk byte less makes
    // exactly 16384, which is accepted.
    sctp->Control.Sctp.TotalChunkLength = 16384 - 11;
    EXPECT_EQ(_DaktComputeHeaderLengths(node_, &total), 0x486B701Au);
    sctp->Control.Sctp.TotalChunkLength = 16384 - 12;
    total = 0;
    EXPECT_EQ(_DaktComputeHeaderLengths(node_, &total), 0u);
    EXPECT_EQ(total, 16384u);
}

TEST_F(FrameTest, RpcLengthsFollowTheirFormulasAndRefuseBlocksPastTheImage) {
    // A call adds the remainder of each block's length by 4 once, a reply adds its verifier's
    // remainder twice, and TCP adds a 4-byte record marker. A reply with a 5-byte verifier over
    // TCP is thus 32 + 5 + 2 + 4 = 43. In a call, 398 + 2 = 400 still fits a block's place while
    // 399 + 3 = 402 does not. The length 0xFFFFFFFF guards against a 32-bit sum that wraps to a
    // small number.
    struct Case {
        uint32_t type, credential, verifier;
        bool over_tcp;
        uint32_t length;  // 0: refused
    } cases[] = {
        {DAKT_HEADER_RPC_CALL, 0, 0, false, 52},
        {DAKT_HEADER_RPC_CALL, 8, 5, false, 52 + 8 + 5 + 1},
        {DAKT_HEADER_RPC_CALL, 7, 6, true, 52 + 7 + 6 + 3 + 2 + 4},
        {DAKT_HEADER_RPC_CALL, 398, 398, false, 52 + 398 + 398 + 2 + 2},
        {DAKT_HEADER_RPC_CALL, 399, 0, false, 0},
        {DAKT_HEADER_RPC_CALL, 0, 0xFFFFFFFF, false, 0},
        {DAKT_HEADER_RPC_REPLY, 0, 0, false, 32},
        {DAKT_HEADER_RPC_REPLY, 0, 5, true, 32 + 5 + 2 + 4},
        {DAKT_HEADER_RPC_REPLY, 0, 398, false, 32 + 398 + 4},
        {DAKT_HEADER_RPC_REPLY, 0, 399, false, 0},
    };
    for (const Case& c : cases) {
        _DaktClearPacketTemplate(node_);
        DAKT_HEADER_RECORD* rpc = _DaktAddHeaderRecord(node_, c.type);
        ASSERT_NE(rpc, nullptr);
        if (c.type == DAKT_HEADER_RPC_CALL) {
            // The image keeps credential and verifier at fixed offsets, each starting with its
            // length in host order. The writer packs them together later.
            std::memcpy(rpc->Header + DAKT_RPC_CALL_CREDENTIAL, &c.credential, 4);
            std::memcpy(rpc->Header + DAKT_RPC_CALL_VERIFIER, &c.verifier, 4);
        } else {
            std::memcpy(rpc->Header + DAKT_RPC_REPLY_VERIFIER, &c.verifier, 4);
        }
        // Stack appends to what is already there, so the transport lands directly outside the RPC
        // record, where the length pass looks to decide on the record marker.
        Stack({c.over_tcp ? DAKT_HEADER_TCP : DAKT_HEADER_UDP, DAKT_HEADER_IPV4});
        uint32_t total = 0;
        VEK_STATUS status = _DaktComputeHeaderLengths(node_, &total);
        uint32_t stored = 0;
        VEK_STATUS sum_status = _DaktSumHeaderLengths(node_, &stored);
        if (c.length == 0) {
            EXPECT_EQ(status, 0x486B701Au) << c.credential << "/" << c.verifier;
            EXPECT_EQ(sum_status, 0x486B701Au);
            EXPECT_EQ(_DaktGetRpcHeaderLength(node_, c.type, rpc, 0), 0u);
            // The remaining checks compare stored lengths, which mean nothing for a refused stack.
            continue;
        }
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(rpc->HeaderLength, c.length) << c.credential << "/" << c.verifier;
        EXPECT_EQ(sum_status, 0u);
        EXPECT_EQ(stored, total);
        // With a last argument of 0 the answer stops where the arguments or results begin, 24
        // bytes before the end of a call and 12 before the end of a reply. The 74-byte call over
        // TCP gives 50.
        EXPECT_EQ(_DaktGetRpcHeaderLength(node_, c.type, rpc, 0), c.length - (c.type == DAKT_HEADER_RPC_CALL ? 24 : 12));
    }
}

TEST_F(FrameTest, UnknownTypesStopTheLengthPassAndTheSumPassAnswersOneStatus) {
    Stack({DAKT_HEADER_TCP});
    Record(1).HeaderType = 12;  // a packet type, not a header
    Record(1).HeaderLength = 5;
    Record(2).HeaderType = 99;
    uint32_t total = 0;
    EXPECT_EQ(_DaktComputeHeaderLengths(node_, &total), 0xC86B6013u);
    // The compute pass takes type 12 at its stored length, 20 + 5, and stops at type 99. The
    // partial sum stays in the total even though the call fails.
    EXPECT_EQ(total, 25u);
    EXPECT_STREQ(VekGetStatusCodeDescription(0xC86B6013u), "Header Type Invalid");
    total = 0;
    EXPECT_EQ(_DaktSumHeaderLengths(node_, &total), 0xC86B6013u);
    // The sum pass is stricter and already stops at type 12, so TCP's 20 bytes are all it has
    // counted.
    EXPECT_EQ(total, 20u);

    _DaktClearPacketTemplate(node_);
    // For this type the compute pass has a status of its own, different from the one for an
    // unknown type, and the stored 17 bytes are still added before it returns.
    Record(0).HeaderType = DAKT_HEADER_8023_LLC;
    Record(0).HeaderLength = 17;
    total = 0;
    EXPECT_EQ(_DaktComputeHeaderLengths(node_, &total), 0xC86A0003u);
    EXPECT_EQ(total, 17u);
}

TEST_F(FrameTest, SumAsStoredFollowsItsOwnRules) {
    Stack({DAKT_HEADER_ESP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    uint32_t total = 0;
    EXPECT_EQ(_DaktSumHeaderLengths(node_, &total), 0u);
    // No compute pass has run, so these are the lengths the appends stored. The sum counts 6 bytes
    // for ESP beyond its 16-byte header.
    EXPECT_EQ(total, 16u + 6 + 20 + 14);

    _DaktClearPacketTemplate(node_);
    Stack({DAKT_HEADER_TCP, DAKT_HEADER_FCOE_LONG});
    total = 0;
    EXPECT_EQ(_DaktSumHeaderLengths(node_, &total), 0u);
    // The long FCoE record's 128 bytes stand for the whole stack; the 20 bytes of the TCP record
    // inside it are not added.
    EXPECT_EQ(total, 128u);
}

TEST(OptionLength, CountsTheTerminatorAndPadsToFour) {
    // The length includes the zero terminator, except that a string starting with it has no
    // options and counts 0. The limit of 40 is what a 4-bit header length leaves: 15 words make 60
    // bytes, less the fixed 20.
    struct Case {
        std::vector<uint8_t> options;
        uint32_t length, padding;
    } cases[] = {
        {{0x00}, 0, 0},
        {{0x01, 0x00}, 2, 2},
        {{0x07, 0x08, 0x09, 0x00}, 4, 0},
        {{0x02, 0x04, 0x05, 0xB4, 0x00}, 5, 3},
        {std::vector<uint8_t>(60, 0x01), 40, 0},  // no terminator within 40
    };
    for (const Case& c : cases) {
        // Odd starting values show whether both outputs are written, even when the right answer is
        // 0.
        uint32_t length = 0xAAAA, padding = 0xBBBB;
        EXPECT_EQ(_DaktGetOptionLength(c.options.data(), &length, &padding), c.length + c.padding);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(padding, c.padding);
    }
}

TEST_F(FrameTest, RecordQueriesFindSctpTunnelsAndEsp) {
    Stack({DAKT_HEADER_TCP, DAKT_HEADER_IPV4, DAKT_HEADER_VLAN, DAKT_HEADER_VXLAN, DAKT_HEADER_UDP});
    uint32_t type = 0;
    // The second argument is how many records to search from the inside, not an index. VXLAN sits
    // at index 3, so a search of 3 misses it and a search of 4 finds it. The ESP query counts the
    // same way.
    EXPECT_EQ(_DaktFindTunnelRecord(&Template(), 3, &type), 0);
    EXPECT_EQ(_DaktFindTunnelRecord(&Template(), 4, &type), 1);
    EXPECT_EQ(type, static_cast<uint32_t>(DAKT_HEADER_VXLAN));
    EXPECT_EQ(_DaktHasSctpRecord(&Template()), 0);
    EXPECT_EQ(_DaktHasEspRecord(&Template(), 5), 0);
    _DaktClearPacketTemplate(node_);
    Stack({DAKT_HEADER_SCTP, DAKT_HEADER_ESP});
    EXPECT_EQ(_DaktHasSctpRecord(&Template()), 1);
    EXPECT_EQ(_DaktHasEspRecord(&Template(), 1), 0);
    EXPECT_EQ(_DaktHasEspRecord(&Template(), 2), 1);
}

TEST_F(FrameTest, PtpAndFcoeDefaults) {
    DAKT_HEADER_RECORD* ptp = _DaktAddPtpHeaderRecord(node_, 0x0B, 0x1357);
    ASSERT_NE(ptp, nullptr);
    EXPECT_EQ(ptp->HeaderType, DAKT_HEADER_PTP);
    EXPECT_EQ(ptp->HeaderLength, 34u);
    EXPECT_EQ(ptp->Header[0], 0x0B);
    EXPECT_EQ(ptp->Header[1], 2);
    EXPECT_EQ(HostWord(ptp->Header, 28), 320);
    EXPECT_EQ(HostWord(ptp->Header, 30), 0x1357);
    const uint8_t clock[8] = {0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    EXPECT_EQ(std::memcmp(ptp->Header + 20, clock, 8), 0);

    _DaktClearPacketTemplate(node_);
    // Set before the append, which copies it less one: 0x1234 becomes 0x1233 in the word at 46. A
    // fresh template starts at 1, so its first such record carries 0.
    Template().FrameSequenceNumber = 0x1234;
    DAKT_HEADER_RECORD* fcoe = _DaktAddHeaderRecord(node_, DAKT_HEADER_FCOE_LONG_SOF13);
    EXPECT_EQ(fcoe->HeaderLength, 128u);
    EXPECT_EQ(fcoe->Header[31], 13);
    EXPECT_EQ(fcoe->Header[45], 3);
    EXPECT_EQ(HostWord(fcoe->Header, 46), 0x1233);
    EXPECT_EQ(HostLong(fcoe->Header, 32), 0x06000022u);
    EXPECT_EQ(fcoe->Header[56 + 4], 1);
    EXPECT_EQ(fcoe->Header[56 + 5], 0);
    EXPECT_EQ(fcoe->Header[56 + 59], 1);
    EXPECT_EQ(fcoe->Header[124], 0x42);
    EXPECT_EQ(fcoe->Control.Fcoe.FcoeLongFrame, 1);
    // Appended over the long record in the same template, the short one still gets its own length,
    // start byte and a cleared long-frame flag.
    DAKT_HEADER_RECORD* short_frame = _DaktAddHeaderRecord(node_, DAKT_HEADER_FCOE_SHORT);
    EXPECT_EQ(short_frame->HeaderLength, 64u);
    EXPECT_EQ(short_frame->Header[31], 14);
    EXPECT_EQ(short_frame->Control.Fcoe.FcoeLongFrame, 0);
}

}  // namespace test_template_cases
