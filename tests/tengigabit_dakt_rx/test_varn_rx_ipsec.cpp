// The IPsec offload test of the 10-gigabit list as a user starts it, on the
// model's inline IPsec engine: every frame comes back marked as processed
// and equal to what was sent except for the ICV the engine writes into an
// ESP frame; each of the engine's faults fails the test as the hardware's
// would.
#include <algorithm>
#include <cstring>

#include "varn_rx_fixture.h"

namespace varn_rx_ipsec {

class VarnRxIpsec : public varn_rx::VarnRxTest {
protected:
    DAKT_STOP stop_ = 0;

    size_t Count(const std::string& line) {
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
        return count;
    }
};

// The 1500 frames walk the SAs (AH, ESP authenticated, ESP encrypted in
// turn): all recognised, the ESP ones different from what was sent in their
// last 16 bytes only, where the engine wrote the ICV.
TEST_F(VarnRxIpsec, IpsecFramesComeBackProcessedWithTheEspIcvWritten) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ352Id);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->DaktFuncTestIpSecOffload, nullptr);
    EXPECT_EQ(DaktTestIpSecOffload(node, nullptr, &stop_), VEK_SUCCESS) << Log().substr(0, 4000);
    EXPECT_EQ(Count("IpSec Packet recognized.\n"), 1500u);
    // Two frames of every three are ESP (a frame too short to reach past its
    // transport header compares nothing, so a few pass without the note).
    const size_t icv = Count("expected location of ICV field which is updated by HW");
    EXPECT_GE(icv, 950u);
    EXPECT_LE(icv, 1000u);
    EXPECT_FALSE(Logged("IpSec offload failure.\n"));
}

// An engine that does not mark what it recognised fails the first frame;
// one whose ICV spills over the byte before it fails the first ESP frame
// (frame 1), where the difference is no longer in the ICV.
TEST_F(VarnRxIpsec, EngineFaultsFailValidation) {
    struct Case {
        const char* name;
        bool not_processed;
        bool icv_spills;
        size_t recognised;
    };
    const Case cases[] = {{"not processed", true, false, 0}, {"ICV spills", false, true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ352Id);
        ASSERT_NE(node, nullptr);
        Ten().faults.ipsec_not_processed = c.not_processed;
        Ten().faults.esp_icv_spills = c.icv_spills;
        EXPECT_EQ(DaktTestIpSecOffload(node, nullptr, &stop_), DAKT_PACKET_FAILED_VALIDATION) << Log().substr(0, 4000);
        EXPECT_TRUE(Logged("IpSec offload failure.\n"));
        EXPECT_EQ(Count("IpSec Packet recognized.\n"), c.recognised);
        EXPECT_FALSE(Logged("expected location of ICV field"));
    }
}

// The IPsec test with segmentation: each large AH frame comes back as the
// segments the test cuts from it, each numbered and sealed on its own (the
// test clears the ICV it does not compute).
TEST_F(VarnRxIpsec, SegmentedIpsecFramesComeBackAsTheirSegments) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ352Id);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->DaktFuncTestIpSecWithTsoOffload, nullptr);
    EXPECT_EQ(DaktTestIpSecWithTsoOffload(node, nullptr, &stop_), VEK_SUCCESS) << Log().substr(0, 4000);
    const auto& sent = Ten().sent_packets;
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const auto& packet) { return packet.segment; }));
}

// Segments sent with the large frame's AH numbers are not the ones the test
// expects, and an engine that does not mark what it recognised fails the
// first segment: either way the test answers "Packet failed validation".
TEST_F(VarnRxIpsec, SegmentedIpsecFailsWhenTheEngineFails) {
    struct Case {
        const char* name;
        bool segments_unprocessed;
        bool not_processed;
    };
    const Case cases[] = {{"segments unprocessed", true, false}, {"not processed", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ503Id);
        ASSERT_NE(node, nullptr);
        ASSERT_NE(node->DaktFuncTestIpSecWithTsoOffload, nullptr);
        Ten().faults.ipsec_segments_unprocessed = c.segments_unprocessed;
        Ten().faults.ipsec_not_processed = c.not_processed;
        EXPECT_EQ(DaktTestIpSecWithTsoOffload(node, nullptr, &stop_), DAKT_PACKET_FAILED_VALIDATION)
            << Log().substr(0, 4000);
        EXPECT_EQ(Logged("IpSec offload  along with TSo failure.\n"), c.not_processed);
    }
}

}  // namespace varn_rx_ipsec
