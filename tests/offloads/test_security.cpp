// The security offload tests over the Q316 model's IPsec and Wirelock
// engines: every frame must come back marked as processed, equal to what
// was sent except where the adapter writes (an ESP ICV).
#include <cstring>

#include "offloads_fixture.h"

namespace offloads_security_cases {

using offloads_test::OffloadsTest;

constexpr VEK_STATUS kFailedValidation = 0x486B701Au;

size_t Count(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

// 1500 frames walk the 256 SAs (AH, ESP authenticated, ESP encrypted in
// turn). The ESP frames come back with the ICV the adapter wrote over their
// last 16 bytes, which is the only difference the test lets pass (and does
// not count as a changed frame); the SAs
// are gone from the adapter and the library's record afterwards.
TEST_F(OffloadsTest, IpsecFramesOverEverySaComeBackProcessedAndTheSasAreCleared) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    DAKT_TXRX_PARAMETERS* parameters = Parameters(0, 0x10);
    EXPECT_EQ(_DaktGenericTestIpSecOffload(node_, parameters, nullptr, &stop_), 0u) << Log().substr(0, 4000);
    EXPECT_EQ(Gigabit().port().counters.delivered, 1500u);
    const std::string log = Log();
    EXPECT_EQ(Count(log, "IpSec Packet recognized.\n"), 1500u);
    // Frames 1, 2, 4, 5, ... of every three are ESP: 1000 frames.
    // (a frame too short to reach past its transport header compares nothing).
    const size_t icv = Count(log, "expected location of ICV field which is updated by HW");
    EXPECT_GE(icv, 950u);
    EXPECT_LE(icv, 1000u);
    // A frame that differs only in the ICV is no changed frame: a later
    // failure's cause must not read it as one.
    EXPECT_EQ(node_->Statistics.DataCompareFailures, 0u);
    EXPECT_EQ(parameters->EnableOffloads, 0x10u);
    EXPECT_EQ(VekGetOffloadMode(node_->AdapterHandle), 0u);
    EXPECT_TRUE(Gigabit().receive_sas().empty());
    VEK_IPSEC_SA sa = {};
    VekGetCurrentIpSecSa(node_->AdapterHandle, &sa);
    const uint8_t zero[16] = {};
    EXPECT_EQ(std::memcmp(sa.Key, zero, sizeof(zero)), 0);
}

// Only the ICV's 16 bytes may differ: a changed byte before them fails the
// first ESP frame (frame 1).
TEST_F(OffloadsTest, AnEspFrameDifferingBeforeItsIcvFails) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    Gigabit().faults.esp_icv_spills = true;
    DAKT_TXRX_PARAMETERS* parameters = Parameters(0, 0);
    EXPECT_EQ(_DaktGenericTestIpSecOffload(node_, parameters, nullptr, &stop_), kFailedValidation);
    EXPECT_EQ(Gigabit().port().counters.delivered, 2u);
    EXPECT_TRUE(Logged("IpSec offload failure.\n"));
    EXPECT_FALSE(Logged("expected location of ICV field"));
    EXPECT_EQ(node_->Statistics.DataCompareFailures, 1u);
    EXPECT_TRUE(Gigabit().receive_sas().empty());
}

TEST_F(OffloadsTest, AnIpsecFrameWithoutTheProcessedBitFailsAtOnce) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    Gigabit().faults.ipsec_not_processed = true;
    DAKT_TXRX_PARAMETERS* parameters = Parameters(0, 0);
    EXPECT_EQ(_DaktGenericTestIpSecOffload(node_, parameters, nullptr, &stop_), kFailedValidation);
    EXPECT_EQ(Gigabit().port().counters.delivered, 1u);
    EXPECT_TRUE(Logged("IpSec offload failure.\n"));
    EXPECT_TRUE(Logged("Receive Flags 00000001\n"));
    EXPECT_TRUE(Gigabit().receive_sas().empty());
}

// Each large frame is cut by the adapter into the segments the software
// cut predicts (three at this size), and every one must come back processed
// and equal to its prediction. A bad copy of a segment is passed over when
// a good one follows; without the good copy the frame is never complete.
TEST_F(OffloadsTest, IpsecWithSegmentationNeedsEverySegmentAndSkipsABadCopy) {
    using Segment = sim::gigabit::Faults::SecuredSegment;
    struct Case {
        const char* name;
        Segment fault;
        VEK_STATUS expected;
        uint64_t delivered;
    };
    for (const Case& c : {Case{"as built", Segment::kAsBuilt, 0, 4500}, Case{"bad copy first", Segment::kBadCopyFirst, 0, 6000},
                          Case{"bad copy only", Segment::kBadCopyOnly, kFailedValidation, 3}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
        Gigabit().faults.secured_segment = c.fault;
        DAKT_TXRX_PARAMETERS* parameters = Parameters(0, 0);
        parameters->PacketSize = 1500;
        EXPECT_EQ(_DaktGenericTestIpSecWithTsoOffload(node_, parameters, nullptr, &stop_), c.expected);
        EXPECT_EQ(Gigabit().port().counters.delivered, c.delivered);
        EXPECT_TRUE(Gigabit().receive_sas().empty());
    }
}

// The MACsec frames leave with a SecTAG and ICV and come back without them:
// byte for byte the frame sent. Without the processed bit the first frame
// fails although its bytes match.
TEST_F(OffloadsTest, MacsecFramesNeedTheProcessedBitEvenWithMatchingBytes) {
    for (bool unprocessed : {false, true}) {
        SCOPED_TRACE(unprocessed);
        ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
        Gigabit().faults.wirelock_not_processed = unprocessed;
        DAKT_TXRX_PARAMETERS* parameters = Parameters(0, 0);
        parameters->PacketFormat = 0xFF060001u;
        EXPECT_EQ(_DaktGenericTestMacSecOffload(node_, parameters, nullptr, &stop_),
                  unprocessed ? kFailedValidation : 0u);
        EXPECT_EQ(Gigabit().port().counters.delivered, unprocessed ? 1u : 100u);
        EXPECT_EQ(Logged("Wirelock offload failure.\n"), unprocessed);
        EXPECT_EQ(Logged("Receive Flags 1\n"), unprocessed);
        EXPECT_FALSE(Logged("Packet Match failed"));
        // The mode the reset left, without MACsec.
        EXPECT_EQ(VekGetOffloadMode(node_->AdapterHandle) & 0x4000u, 0u);
    }
}

}  // namespace offloads_security_cases
