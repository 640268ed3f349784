// The Wirelock engine the gigabit and 10-gigabit models share, on frames
// written out byte by byte in the 802.1AE layout: the SecTAG a protected
// frame leaves with, and how the receive side judges each kind of frame
// that reaches it. The ICV is the models' own digest (ring::FillIcv), taken
// here over the bytes the frame carries before it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/ring/ipsec_frame.h"
#include "devices/ring/wirelock.h"

namespace test_wirelock_engine_cases {

using sim::ring::Frame;

const uint8_t kDestination[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
const uint8_t kSource[6] = {0x61, 0x72, 0x83, 0x94, 0xA5, 0xB6};
// The channel 11:22:33:44:55:66, port 0x7E5D, as its two registers hold it
// and as the SCI carries it.
constexpr uint32_t kChannel[2] = {0x44332211u, 0x7E5D6655u};
// The registers hold the six address bytes lowest byte first, but the port sits in the upper half
// of kChannel[1] and goes out high byte first: 0x7E5D6655 gives 55 66 7E 5D, not 55 66 5D 7E.
const uint8_t kSci[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x7E, 0x5D};
constexpr uint32_t kKey[4] = {0x1F2E3D4Cu, 0x5B6A7988u, 0x97A6B5C4u, 0xD3E2F101u};
// Differs from kKey in the low byte of the last word alone, so a digest that ignored that word
// could not tell the two keys apart.
constexpr uint32_t kOtherKey[4] = {0x1F2E3D4Cu, 0x5B6A7988u, 0x97A6B5C4u, 0xD3E2F102u};

// An IPv4 frame whose secure data (EtherType on) is `secure` bytes long.
Frame Plain(size_t secure) {
    // `secure` counts the two EtherType bytes, so the fill starts at 2 and the frame is 12 +
    // `secure` bytes long: Plain(22) has 34, its payload running from 0xC3 to 0xD6. Neighbouring
    // payload bytes differ, so lost or shifted data shows in a comparison.
    Frame frame(kDestination, kDestination + 6);
    frame.insert(frame.end(), kSource, kSource + 6);
    frame.push_back(0x08);
    frame.push_back(0x00);
    for (size_t i = 2; i < secure; ++i) frame.push_back(static_cast<uint8_t>(0xC1 + i));
    return frame;
}

sim::ring::WirelockRegisters Transmitting(uint32_t control) {
    sim::ring::WirelockRegisters r;
    r.tx_control = control;
    r.tx_channel[0] = kChannel[0];
    r.tx_channel[1] = kChannel[1];
    // The register has the number's bytes in reverse order, so a step of one shows in its top
    // byte: 0x04 becomes 0x05.
    r.tx_packet_number = 0x04030201u;  // packet number 0x01020304
    for (int i = 0; i < 4; ++i) r.tx_key[i] = kKey[i];
    return r;
}

TEST(WirelockEngine, AnIntegrityProtectedFrameLeavesWithItsSecTagAndIcv) {
    struct Case {
        const char* name;
        uint32_t control;
        size_t secure;
        // The expected bytes from the tag's EtherType up to the secure data. Its size, 16 with the
        // SCI and 8 without, also tells the checks below where that data starts.
        std::vector<uint8_t> tag;
    };
    const Case cases[] = {
        // SC with the SCI; the short length gives the 22 secure bytes.
        {"with SCI", 0x21, 22, {0x88, 0xE5, 0x20, 0x16, 0x01, 0x02, 0x03, 0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                0x7E, 0x5D}},
        // 48 secure bytes or more: short length 0; no SCI without bit 5.
        {"long, no SCI", 0x01, 48, {0x88, 0xE5, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sealing rewrites the frame in place, so an untouched copy is kept to compare with.
        const Frame plain = Plain(c.secure);
        Frame frame = plain;
        uint32_t next = 0;
        ASSERT_TRUE(sim::ring::SealWirelockFrame(Transmitting(c.control), frame, &next));
        ASSERT_EQ(frame.size(), plain.size() + c.tag.size() + 16);
        EXPECT_EQ(Frame(frame.begin(), frame.begin() + 12), Frame(plain.begin(), plain.begin() + 12));
        EXPECT_EQ(Frame(frame.begin() + 12, frame.begin() + 12 + c.tag.size()), c.tag);
        const auto data = frame.begin() + 12 + static_cast<std::ptrdiff_t>(c.tag.size());
        EXPECT_EQ(Frame(data, frame.end() - 16), Frame(plain.begin() + 12, plain.end()));
        uint8_t icv[16];
        // The digest starts at the destination address and stops short of the ICV itself, so
        // addresses, tag and data all count: 50 of the 66 bytes in the first case.
        sim::ring::FillIcv(kKey, frame.data(), frame.size() - 16, icv);
        EXPECT_EQ(Frame(frame.end() - 16, frame.end()), Frame(icv, icv + 16));
        EXPECT_EQ(next, 0x05030201u);  // packet number 0x01020305 for the next frame
    }
}

TEST(WirelockEngine, AConfidentialFrameHidesItsDataUntilTheReceiveSideOpensIt) {
    const Frame plain = Plain(60);
    Frame frame = plain;
    uint32_t next = 0;
    ASSERT_TRUE(sim::ring::SealWirelockFrame(Transmitting(0x22), frame, &next));
    ASSERT_EQ(frame.size(), plain.size() + 16 + 16);
    EXPECT_EQ(frame[14], 0x2C);  // SC, E and C
    size_t same = 0;
    // The 16-byte tag moved the data from offset 12 to offset 28, so the two are compared position
    // by position.
    for (size_t i = 0; i < 60; ++i) same += frame[28 + i] == plain[12 + i] ? 1 : 0;
    // A hidden byte can equal its plain byte by chance, so a few matches out of 60 are allowed.
    EXPECT_LT(same, 6u);
    sim::ring::WirelockRegisters receive;
    receive.rx_control = 2u << 2;
    receive.rx_channel[0] = kChannel[0];
    receive.rx_channel[1] = kChannel[1];
    receive.rx_sa = 4;  // AN 0, valid
    // The same number the frame was sealed with, which is the lowest the receive side accepts.
    receive.rx_packet_number = 0x04030201u;
    for (int i = 0; i < 4; ++i) receive.rx_key[i] = kKey[i];
    const auto verdict = sim::ring::OpenWirelockFrame(receive, frame);
    ASSERT_EQ(verdict.receipt, sim::ring::WirelockReceipt::kOpened);
    EXPECT_EQ(verdict.code, 0u);
    EXPECT_EQ(frame, plain);
}

TEST(WirelockEngine, NothingLeavesProtectedWhileTheTransmitSideIsOff) {
    // The low two bits choose the protection: 1 is integrity and 2 confidentiality in the tests
    // above. With 0 or 3 there the frame stays unsealed, even though the SCI bit is set.
    for (uint32_t control : {0x20u, 0x23u}) {
        Frame frame = Plain(30);
        // A nonzero start value shows that a refused seal leaves the out parameter alone and does
        // not clear it.
        uint32_t next = 0xA5u;
        EXPECT_FALSE(sim::ring::SealWirelockFrame(Transmitting(control), frame, &next)) << control;
        EXPECT_EQ(frame, Plain(30));
        EXPECT_EQ(next, 0xA5u);
    }
}

// A protected frame written out by hand: SecTAG, the 22 secure bytes of
// Plain(22) and an ICV made with `key`.
struct Tag {
    uint8_t tci = 0x21;  // SC, AN 1
    uint8_t short_length = 22;
    uint32_t packet_number = 0x01020304u;
    // Takes effect with the SC bit (0x20) in tci; without it the frame carries no SCI to change.
    bool other_sci = false;
    const uint32_t* key = kKey;
    uint16_t ethertype = 0x88E5;
};

// The ICV is made last, over the tag as changed, so a frame with a bad version or short length
// still carries a matching ICV and is refused for its tag. The data stays in plain form even when
// tci sets E and C.
Frame Protected(const Tag& t) {
    const Frame plain = Plain(22);
    Frame frame(plain.begin(), plain.begin() + 12);
    const uint8_t head[8] = {static_cast<uint8_t>(t.ethertype >> 8),
                             static_cast<uint8_t>(t.ethertype),
                             t.tci,
                             t.short_length,
                             static_cast<uint8_t>(t.packet_number >> 24),
                             static_cast<uint8_t>(t.packet_number >> 16),
                             static_cast<uint8_t>(t.packet_number >> 8),
                             static_cast<uint8_t>(t.packet_number)};
    frame.insert(frame.end(), head, head + 8);
    if ((t.tci & 0x20) != 0) {
        frame.insert(frame.end(), kSci, kSci + 8);
        if (t.other_sci) frame.back() = 0x5C;
    }
    frame.insert(frame.end(), plain.begin() + 12, plain.end());
    uint8_t icv[16];
    sim::ring::FillIcv(t.key, frame.data(), frame.size(), icv);
    frame.insert(frame.end(), icv, icv + 16);
    return frame;
}

TEST(WirelockEngine, TheReceiveSideJudgesEachFrameByItsTagNumberAndIcv) {
    using Receipt = sim::ring::WirelockReceipt;
    // Strict drops a frame whose channel or ICV does not match. Check still opens it and gives the
    // reason in the code: 1 for no matching channel or valid SA, 2 for a number below the lowest
    // accepted, 3 for a wrong ICV.
    constexpr uint32_t kStrict = 2;
    constexpr uint32_t kCheck = 1;
    struct Case {
        const char* name;
        Tag tag;
        uint32_t validation;
        // The low two bits are the AN and bit 2 marks it valid: 5 is a valid AN 1, while 1 is the
        // same AN not valid.
        uint32_t sa;
        Receipt receipt;
        uint32_t code;
        uint32_t next;  // the receive packet number after it (0: unchanged)
    };
    auto tag = [](auto change) {
        Tag t;
        change(t);
        return t;
    };
    // A malformed tag is dropped even in check mode, and so is a confidential frame (0x2D sets E
    // and C) under the wrong key. A gap in the numbers is accepted: 0x01020310 makes 0x01020311
    // the next one.
    const Case cases[] = {
        {"good", Tag{}, kStrict, 5, Receipt::kOpened, 0, 0x05030201u},
        {"later number", tag([](Tag& t) { t.packet_number = 0x01020310u; }), kStrict, 5, Receipt::kOpened, 0,
         0x11030201u},
        {"no SCI: the one channel", tag([](Tag& t) { t.tci = 0x01; }), kStrict, 5, Receipt::kOpened, 0, 0x05030201u},
        {"other SCI, strict", tag([](Tag& t) { t.other_sci = true; }), kStrict, 5, Receipt::kDropped, 0, 0},
        {"other SCI, check", tag([](Tag& t) { t.other_sci = true; }), kCheck, 5, Receipt::kOpened, 1, 0},
        {"other AN", tag([](Tag& t) { t.tci = 0x22; }), kCheck, 5, Receipt::kOpened, 1, 0},
        {"SA not valid", Tag{}, kCheck, 1, Receipt::kOpened, 1, 0},
        {"replayed number", tag([](Tag& t) { t.packet_number = 0x01020303u; }), kCheck, 5, Receipt::kOpened, 2, 0},
        {"other key, check", tag([](Tag& t) { t.key = kOtherKey; }), kCheck, 5, Receipt::kOpened, 3, 0},
        {"other key, strict", tag([](Tag& t) { t.key = kOtherKey; }), kStrict, 5, Receipt::kDropped, 0, 0},
        {"other key, confidential", tag([](Tag& t) { t.key = kOtherKey; t.tci = 0x2D; }), kCheck, 5,
         Receipt::kDropped, 0, 0},
        {"version 1", tag([](Tag& t) { t.tci = 0xA1; }), kCheck, 5, Receipt::kDropped, 0, 0},
        {"ES with SC", tag([](Tag& t) { t.tci = 0x61; }), kCheck, 5, Receipt::kDropped, 0, 0},
        {"short length wrong", tag([](Tag& t) { t.short_length = 21; }), kCheck, 5, Receipt::kDropped, 0, 0},
        {"short length missing", tag([](Tag& t) { t.short_length = 0; }), kCheck, 5, Receipt::kDropped, 0, 0},
        {"validation off", Tag{}, 0, 5, Receipt::kPlain, 0, 0},
        {"not a SecTAG", tag([](Tag& t) { t.ethertype = 0x88E6; }), kStrict, 5, Receipt::kPlain, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ring::WirelockRegisters r;
        // The shift binds tighter than the OR: strict gives 0x88, check 0x84 and off 0x80.
        r.rx_control = 0x80 | c.validation << 2;
        r.rx_channel[0] = kChannel[0];
        r.rx_channel[1] = kChannel[1];
        r.rx_sa = c.sa;
        r.rx_packet_number = 0x04030201u;  // lowest accepted: 0x01020304
        for (int i = 0; i < 4; ++i) r.rx_key[i] = kKey[i];
        const Frame sent = Protected(c.tag);
        Frame frame = sent;
        const auto verdict = sim::ring::OpenWirelockFrame(r, frame);
        EXPECT_EQ(verdict.receipt, c.receipt);
        // For a dropped frame neither the code nor the contents are compared, so the 0 in its
        // table row is a filler.
        if (c.receipt == Receipt::kOpened) {
            EXPECT_EQ(verdict.code, c.code);
            EXPECT_EQ(frame, Plain(22));
        }
        // A frame judged plain keeps its tag and ICV bytes.
        if (c.receipt == Receipt::kPlain) {
            EXPECT_EQ(frame, sent);
        }
        // Frames opened with a nonzero code do not move the number; otherwise one with a wrong key
        // and a high number would make later good frames count as replayed.
        EXPECT_EQ(verdict.advance, c.next != 0);
        if (c.next != 0) {
            EXPECT_EQ(verdict.next_packet_number, c.next);
        }
    }
}

}  // namespace test_wirelock_engine_cases
