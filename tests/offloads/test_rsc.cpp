// The receive-coalescing test over the 10-gigabit model: the segments of
// three TCP flows, sent interleaved, come back as one coalesced frame per
// flow; without coalescing every segment comes back alone. Also the VLAN
// test on the same part.
#include <string>

#include "devices/tengigabit/tengigabit_device.h"
#include "offloads_fixture.h"

namespace offloads_rsc_cases {

constexpr uint8_t kRscBus = 0x19;

class OffloadsRscTest : public offloads_test::OffloadsTest {
protected:
    DAKT_ADAPTER_NODE* OpenQ352() {
        Boot("pci 0000:19:00.0 id=8086:10f8 subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xd1900000:128K "
             "bar2=mem:0xd1920000:16K bar4=io:0xe840:32 caps=0x01,0x05,0x10 express model=tengigabit "
             "mac=001b21a01900 checksum\n");
        VekSetDebugPrintMask(offloads_test::kOffloadsMask);
        node_ = Node(kRscBus, hapt_diag::kFullFlags);
        return node_;
    }
    sim::tengigabit::TengigabitDevice& Ten() {
        return *sim::tengigabit::DeviceOf(*(*machine_)->pci->Find(0, kRscBus, 0, 0));
    }
};

size_t Occurrences(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

// The three flows' three segments each come back as three frames with
// the count 3 in their descriptors. The second flow's frame is compared
// with the first flow's source first, differs, and then matches its own.
TEST_F(OffloadsRscTest, EachFlowComesBackAsOneCoalescedFrameMatchingItsSource) {
    ASSERT_NE(OpenQ352(), nullptr);
    EXPECT_EQ(DaktTestRscOffload(node_, nullptr, &stop_), 0u) << Log();
    const std::string log = Log();
    EXPECT_TRUE(Logged("RSC Offload: Sending packet segments. 9 Segments created\n"));
    EXPECT_EQ(Occurrences(log, "Descriptor value: 00000000'00060000\n"), 3u) << log;
    EXPECT_EQ(Occurrences(log, "RSC Offload: Received RSC packet validated against source. PASS!\n"), 3u);
    const size_t second = log.find("Descriptor value: ", log.find("PASS!"));
    ASSERT_NE(second, std::string::npos);
    const size_t mismatch = log.find("Packet fails check\n", second);
    const size_t pass = log.find("PASS!", second);
    EXPECT_LT(mismatch, pass);
    EXPECT_EQ(log.find("Packet fails check\n", mismatch + 1), log.find("Packet fails check\n", pass));
    EXPECT_TRUE(Logged("Exiting RSC Offload test with status 0.\n"));
    EXPECT_EQ(Ten().port().counters.sent, 9u);
}

TEST_F(OffloadsRscTest, WithoutCoalescingEveryPendingSegmentIsReadAndTheTestFails) {
    ASSERT_NE(OpenQ352(), nullptr);
    Ten().faults.rsc_never_coalesces = true;
    EXPECT_EQ(DaktTestRscOffload(node_, nullptr, &stop_), 0xC86B7023u);
    EXPECT_EQ(Occurrences(Log(), "RSC Offload: Packet received was not an RSC packet.\n"), 9u);
    EXPECT_FALSE(Logged("PASS!"));
}

// The VLAN test on the 10-gigabit part: its VLAN filter table keeps the
// frames of the refused ids away, and the loopback's tagged frames come
// back stripped.
TEST_F(OffloadsRscTest, TheVlanTestPassesOnTheQ352) {
    ASSERT_NE(OpenQ352(), nullptr);
    DAKT_TXRX_PARAMETERS* parameters = Parameters(0, 0);
    EXPECT_EQ(_DaktGenericTestVlan(node_, parameters, nullptr, &stop_), 0u);
    EXPECT_EQ(Occurrences(Log(), "Received packet and stripped VLAN tag: "), 4096u);
    EXPECT_EQ(Ten().port().counters.sent, 4096u + 48u);
}

}  // namespace offloads_rsc_cases
