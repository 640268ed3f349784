// Judging a received frame: the sampled data compare and its store of both
// frames, the compare from the start or from an offset, the data CRC the
// frame builder writes, and the verdict counted for one received frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_frame.h"
#include "engines_fixture.h"

namespace test_data_checks_cases {

// Two equal frames of `size` bytes, every byte non-zero and most distinct.
struct FramePair {
    // Received comes first in the compares below and is the side that gets damaged; expected stays
    // as the reference.
    std::vector<uint8_t> received, expected;
    explicit FramePair(uint32_t size) : received(size), expected(size) {
        // The step of 7 is odd, so the pattern runs through all 256 byte values before it repeats,
        // and a copy shifted by a few bytes would not compare equal.
        for (uint32_t i = 0; i < size; ++i) received[i] = expected[i] = static_cast<uint8_t>(0x31 + i * 7);
    }
    // Changes only the received side. XOR with a non-zero value is certain to alter the byte, but
    // damaging the same offset twice restores it. The offset must be below the frame size, as
    // nothing checks it. Returning the pair lets calls be chained.
    FramePair& Damage(uint32_t offset) {
        received[offset] ^= 0x5A;
        return *this;
    }
};

using DataChecks = engines_fixture::EngineNodeTest;

// Sampling starts at offset 44 and steps by 100 / percentage in whole numbers: 30 gives a stride
// of 3, 50 gives 2 and 100 gives 1. Damage on a sampled offset yields 0, damage between two
// samples goes unnoticed and yields 1. A 45-byte frame has exactly one comparable byte, offset 44.
TEST_F(DataChecks, SampledCompareSkipsTheHeaderAndStepsByPercentage) {
    struct Case {
        uint32_t size, damaged, percentage;
        uint8_t verdict;
    } cases[] = {
        {100, 47, 30, 0},   // 44, 47, 50 ... are compared
        {100, 45, 30, 1},   // between samples
        {100, 46, 30, 1},
        {100, 50, 30, 0},
        {100, 46, 50, 0},   // stride 2: 44, 46, ...
        {100, 45, 50, 1},
        {100, 45, 0, 0},    // outside 1 to 100: every byte
        {100, 45, 150, 0},
        {100, 99, 100, 0},  // the last byte
        {100, 43, 100, 1},  // the diagnostic header is never compared
        {100, 0, 100, 1},
        {44, 10, 100, 1},   // 44 bytes or fewer always pass
        {45, 44, 100, 0},
    };
    for (const Case& c : cases) {
        // A fresh pair per row, so the damage of one row cannot leak into the next.
        FramePair frames(c.size);
        frames.Damage(c.damaged);
        EXPECT_EQ(_DaktVerifyPacketData(node_, frames.received.data(), c.size, frames.expected.data(), c.size,
                                        c.percentage),
                  c.verdict)
            << c.size << " " << c.damaged << " " << c.percentage;
    }
}

// With lengths of 60 and 100 only offsets 0 to 59 can matter, so damage at 80 is out of reach
// whichever side is the short one. It is found only when both lengths go past it.
TEST_F(DataChecks, CompareCoversOnlyTheShorterFrame) {
    FramePair frames(100);
    frames.Damage(80);
    EXPECT_EQ(_DaktVerifyPacketData(node_, frames.received.data(), 60, frames.expected.data(), 100, 100), 1);
    EXPECT_EQ(_DaktVerifyPacketData(node_, frames.received.data(), 100, frames.expected.data(), 60, 100), 1);
    EXPECT_EQ(_DaktVerifyPacketData(node_, frames.received.data(), 100, frames.expected.data(), 100, 100), 0);
    // The full compare is the sampled one at 100 percent.
    EXPECT_EQ(_DaktVerifyPacketDataFull(node_, 0xFF020000u, frames.received.data(), 100, frames.expected.data(), 100),
              0);
    // A length of 80 ends at offset 79, one byte before the damage, so this also pins the bound as
    // exclusive.
    EXPECT_EQ(_DaktVerifyPacketDataFull(node_, 0xFF020000u, frames.received.data(), 80, frames.expected.data(), 100),
              1);
}

// Unlike the compare above, these two look at offset 0 and at frames shorter than 44 bytes. From
// the start, 30 percent of 20 bytes samples 0, 3, ... 18, so damage at 18 fails and at 19 passes.
// From an offset, the bytes before it are ignored, and an offset at or past the end (20 or 25 of
// 20) leaves nothing to compare and passes.
TEST_F(DataChecks, FromStartAndFromOffsetHaveNoHeaderFloor) {
    struct Case {
        bool from_offset;
        uint32_t size, damaged, value;  // percentage, or the start offset
        uint8_t verdict;
    } cases[] = {
        {false, 20, 0, 100, 0},  {false, 20, 3, 50, 1},  {false, 20, 4, 50, 0},
        {false, 20, 19, 0, 0},   {false, 20, 19, 30, 1}, {false, 20, 18, 30, 0},
        {true, 20, 9, 10, 1},    {true, 20, 10, 10, 0},  {true, 20, 19, 10, 0},
        {true, 20, 19, 20, 1},   {true, 20, 0, 25, 1},
    };
    for (const Case& c : cases) {
        FramePair frames(c.size);
        frames.Damage(c.damaged);
        // Both functions take the same arguments in the same order, but the last one is a
        // percentage for one and a byte offset for the other. Swapping the calls would still
        // compile.
        uint8_t verdict =
            c.from_offset ? _DaktVerifyPacketDataFromOffset(node_, frames.received.data(), c.size,
                                                            frames.expected.data(), c.size, c.value)
                          : _DaktVerifyPacketDataFromStart(node_, frames.received.data(), c.size,
                                                           frames.expected.data(), c.size, c.value);
        EXPECT_EQ(verdict, c.verdict) << c.from_offset << " " << c.damaged << " " << c.value;
    }
}

TEST_F(DataChecks, FailedCompareStoresBothFramesItsOffsetAndSize) {
    DAKT_FAILED_COMPARE& store = node_->FailedCompare;
    // The store is filled with a pattern first, so the zeros and values expected later must have
    // been written by the compare and cannot be left over.
    std::memset(&store, 0xA5, sizeof(store));
    FramePair frames(300);
    // Two damaged bytes, so that FirstDifference has to be the lower offset, 200, and not the last
    // one seen.
    frames.Damage(200).Damage(250);
    node_->Statistics.DataCompareFailures = 0;
    node_->Statistics.DataCompareSuccesses = 0;
    // The lengths differ on purpose: 300 against 280 makes the compared length 280, and the last
    // 20 received bytes are not kept.
    ASSERT_EQ(_DaktVerifyPacketData(node_, frames.received.data(), 300, frames.expected.data(), 280, 100), 0);
    EXPECT_EQ(store.Captured, 1);
    EXPECT_EQ(store.FirstDifference, 200u);
    EXPECT_EQ(store.ComparedLength, 280u);
    EXPECT_EQ(0, std::memcmp(store.ReceivedFrame, frames.received.data(), 280));
    EXPECT_EQ(0, std::memcmp(store.ExpectedFrame, frames.expected.data(), 280));
    // The rest of both buffers is cleared up to the capture size, so no bytes of an earlier,
    // longer capture can be mistaken for part of this frame.
    for (uint32_t i = 280; i < DAKT_CAPTURE_SIZE; ++i) {
        ASSERT_EQ(store.ReceivedFrame[i], 0) << i;
        ASSERT_EQ(store.ExpectedFrame[i], 0) << i;
    }
    // The getter hands out the node's own store, not a copy, so a later compare changes what the
    // pointer shows.
    EXPECT_EQ(DaktGetFailedPacketCapture(node_), &store);
    EXPECT_EQ(node_->Statistics.DataCompareFailures, 1u);
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 0u);

    // The next passing compare clears the flag; the frames stay.
    ASSERT_EQ(_DaktVerifyPacketData(node_, frames.expected.data(), 300, frames.expected.data(), 300, 100), 1);
    EXPECT_EQ(store.Captured, 0);
    EXPECT_EQ(DaktGetFailedPacketCapture(node_), nullptr);
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 1u);
    EXPECT_EQ(node_->Statistics.DataCompareFailures, 1u);
}

// The copies are capped at DAKT_CAPTURE_SIZE while the offset and length are reported uncapped.
// With the damage 50 bytes past the cap, the differing byte itself is not in the store, so a
// reader must check FirstDifference against the capture size before indexing with it.
TEST_F(DataChecks, FailedCompareOfAnOversizedFrameCopiesOneCaptureEach) {
    const uint32_t size = DAKT_CAPTURE_SIZE + 100;
    FramePair frames(size);
    frames.Damage(DAKT_CAPTURE_SIZE + 50);
    ASSERT_EQ(_DaktVerifyPacketData(node_, frames.received.data(), size, frames.expected.data(), size, 100), 0);
    EXPECT_EQ(node_->FailedCompare.FirstDifference, DAKT_CAPTURE_SIZE + 50u);
    EXPECT_EQ(node_->FailedCompare.ComparedLength, size);
    EXPECT_EQ(0, std::memcmp(node_->FailedCompare.ReceivedFrame, frames.received.data(), DAKT_CAPTURE_SIZE));
}

class DataCrc : public engines_fixture::EngineNodeTest {
protected:
    // A diagnostic frame as the engines build it, with its data CRC.
    std::vector<uint8_t> Built(uint32_t size, uint8_t with_crc) {
        static const uint8_t peer[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
        parameters_->PacketFormat = 0xFF000000u | DAKT_PACKET_DIAGNOSTIC << 16 | 0;
        parameters_->PacketSize = size;
        parameters_->CalculatePacketDataCrc = with_crc;
        // The builder gets a full-size buffer with a non-zero fill, so a byte it leaves unwritten
        // does not look like a cleared one. The frame is then cut to the length it returned.
        std::vector<uint8_t> frame(DAKT_FRAME_BUFFER_SIZE, 0xC3);
        uint32_t length = DaktBuildPacket(node_, parameters_, const_cast<uint8_t*>(peer), 0, nullptr, frame.data());
        frame.resize(length);
        return frame;
    }
};

// The intact frame is checked first and counts the single success. After that each of the six
// offsets is flipped in its own copy and must add one failure, which makes 6 failures and still 1
// success per size.
TEST_F(DataCrc, BuiltFramesPassAndAnyFlippedBitFails) {
    for (uint32_t size : {60u, 1000u, 1514u}) {
        std::vector<uint8_t> frame = Built(size, 1);
        ASSERT_EQ(frame.size(), size);
        node_->Statistics.CrcSuccesses = 0;
        node_->Statistics.CrcFailures = 0;
        EXPECT_EQ(_DaktVerifyPacketCrc(node_, parameters_->PacketFormat, frame.data(), size), 1) << size;
        EXPECT_EQ(node_->Statistics.CrcSuccesses, 1u);
        // Takes in the first byte, the last byte of the 14-byte Ethernet header, the bytes from 44
        // to 48 around the end of the diagnostic header, and the last byte of the frame.
        for (uint32_t offset : {0u, 13u, 44u, 47u, 48u, size - 1}) {
            std::vector<uint8_t> damaged = frame;
            damaged[offset] ^= 0x10;
            EXPECT_EQ(_DaktVerifyPacketCrc(node_, parameters_->PacketFormat, damaged.data(), size), 0)
                << size << " " << offset;
        }
        EXPECT_EQ(node_->Statistics.CrcFailures, 6u);
        EXPECT_EQ(node_->Statistics.CrcSuccesses, 1u);
    }
}

// A frame built without the CRC fails under a format that expects one, since the check goes by the
// format and cannot tell that the word was left out.
TEST_F(DataCrc, FramesWithoutACrcAndEarlyFormats) {
    std::vector<uint8_t> frame = Built(200, 0);
    node_->Statistics.CrcFailures = 0;
    EXPECT_EQ(_DaktVerifyPacketCrc(node_, parameters_->PacketFormat, frame.data(), 200), 0);
    EXPECT_EQ(node_->Statistics.CrcFailures, 1u);
    // Too short to carry the word: a failure, not a read past the frame.
    EXPECT_EQ(_DaktVerifyPacketCrc(node_, 0xFF020000u, frame.data(), 46), 0);
    // Formats up to 0xFF01FFFF carry no data CRC and pass unread.
    node_->Statistics.CrcSuccesses = 0;
    node_->Statistics.CrcFailures = 0;
    EXPECT_EQ(_DaktVerifyPacketCrc(node_, 0xFF01FFFFu, frame.data(), 200), 1);
    // A null frame of length 0 passes, which shows that the format is judged before the data is
    // touched.
    EXPECT_EQ(_DaktVerifyPacketCrc(node_, 0xFF010000u, nullptr, 0), 1);
    EXPECT_EQ(node_->Statistics.CrcSuccesses + node_->Statistics.CrcFailures, 0u);
}

// The order is compare first, then CRC, and the first failure decides. A check that is switched
// off, or a compare with no sent frame to hold against, counts as passed without running, so
// damage at 100 goes through when neither check runs.
TEST_F(DataCrc, ReceivedFrameVerdictCountsDataThenCrc) {
    std::vector<uint8_t> sent = Built(300, 1);
    struct Case {
        uint8_t verify_data, verify_crc;
        int damaged;  // -1: none
        bool give_sent;
        uint8_t verdict;
        uint64_t compares, crcs;  // checks run
    } cases[] = {
        {1, 1, -1, true, 1, 1, 1},  {1, 1, 100, true, 0, 1, 0},  // a failed compare skips the CRC
        {0, 1, 100, true, 0, 0, 1}, {1, 0, 100, true, 0, 1, 0},
        {1, 0, 100, false, 1, 0, 0}, {0, 0, 100, true, 1, 0, 0},
        {1, 1, 20, true, 0, 1, 1},  // the header is not compared, the CRC covers it
    };
    for (const Case& c : cases) {
        // The counters must start at zero for each row, as the expectations below are totals for
        // exactly one frame.
        DaktClearStatistics(node_);
        parameters_->VerifyReceiveData = c.verify_data;
        parameters_->VerifyPacketDataCrc = c.verify_crc;
        std::vector<uint8_t> received = sent;
        if (c.damaged >= 0) received[c.damaged] ^= 0x01;
        uint8_t verdict = _DaktProcessReceivedPacket(node_, parameters_, received.data(), 300,
                                                     c.give_sent ? sent.data() : nullptr, 300);
        const DAKT_TXRX_STATISTICS& s = node_->Statistics;
        EXPECT_EQ(verdict, c.verdict) << int(c.verify_data) << int(c.verify_crc) << c.damaged;
        EXPECT_EQ(s.PacketsReceived, 1u);
        EXPECT_EQ(s.PacketsPassedValidation, c.verdict == 1 ? 1u : 0u);
        EXPECT_EQ(s.PacketsFailedValidation, c.verdict == 1 ? 0u : 1u);
        // Successes and failures are added up because the row states how often the check ran, not
        // how it ended. The verdict covers the outcome.
        EXPECT_EQ(s.DataCompareFailures + s.DataCompareSuccesses, c.compares) << c.damaged;
        EXPECT_EQ(s.CrcFailures + s.CrcSuccesses, c.crcs) << c.damaged;
    }
}

}  // namespace test_data_checks_cases
