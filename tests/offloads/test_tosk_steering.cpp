// The RSS and tunnel-filtering tests over the 40-gigabit model: frames land
// on the queue the port's 512-entry lookup table gives for their hash, and
// tunnelled frames on the queue the tunnel test's cloud filter names.
#include <cstring>
#include <string>

#include "../varn_tosk_dakt/tosk_traffic_fixture.h"
#include "dakt_offload.h"

namespace offloads_tosk_steering {

class OffloadsToskSteering : public tosk_traffic::ToskTraffic {
protected:
    static DAKT_TXRX_PARAMETERS Parameters(uint32_t offloads) {
        DAKT_TXRX_PARAMETERS parameters;
        std::memset(&parameters, 0, sizeof(parameters));
        parameters.PacketSize = 300;
        parameters.IgnoreLinkStatus = 1;
        parameters.AcceptBroadcastPackets = 1;   // the tunnel frames' outer destination
        parameters.CustomProtocolInfo[79] = 1;  // the builder's own header values
        parameters.EnableOffloads = offloads;
        return parameters;
    }
    size_t Count(const std::string& line) {
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
        return count;
    }
    DAKT_STOP stop_ = 0;
};

// The port's table has 512 entries: T = 512 frames over rows 0-87, each on
// the queue of its hash's lowest byte (the library fills entry e with
// e mod 8), with the row's hash and kind; the last frame is row 511 mod 88.
// The first generation (0x1572, and 0x158A with its Qsm PHY set) writes key
// and table into the registers, the second (0x37D0) hands them to the
// firmware, which programs the same registers.
TEST_F(OffloadsToskSteering, RssWithA512EntryTableSendsEveryFrameToItsHashsQueue) {
    for (uint16_t device_id : {uint16_t{0x1572}, uint16_t{0x158A}, uint16_t{0x37D0}}) {
        SCOPED_TRACE(device_id);
        DAKT_ADAPTER_NODE* node = Open(device_id);
        ASSERT_NE(node, nullptr);
        uint32_t queues = 0, table_size = 0;
        ASSERT_EQ(VekGetRssHwSpecs(node->AdapterHandle, &queues, &table_size), VEK_SUCCESS);
        EXPECT_EQ(table_size, 512u);
        DAKT_TXRX_PARAMETERS parameters = Parameters(0x1000000);
        EXPECT_EQ(_DaktGenericTestRssOffload(node, &parameters, nullptr, &stop_), VEK_SUCCESS) << Log();
        EXPECT_EQ(VekGetAdapterStructure(node->AdapterHandle)->LastRssHash,
                  Global_VekRssTestTable[511 % DAKT_RSS_TEST_ROWS].ExpectedHash);
        EXPECT_EQ(Forty().Read(0x1C0AC0) & 0x10000u, 0x10000u);  // the wide table was chosen
        EXPECT_EQ(Forty().Read(0x245900), 0u);                   // and hashing is off again
    }
}

// With the lookup ignored the hash is still reported, but row 0 (hash
// 0x19D908AF, queue 0xAF mod 8 = 7) stays on queue 0.
TEST_F(OffloadsToskSteering, RssFramesLeftOnTheDefaultQueueFailTheTest) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    Forty().rss_lookup_ignored = true;
    DAKT_TXRX_PARAMETERS parameters = Parameters(0x1000000);
    EXPECT_EQ(_DaktGenericTestRssOffload(node, &parameters, nullptr, &stop_), 0x486B701Au);
    EXPECT_TRUE(Logged("_DaktPollForAndReceivePacket on Queue 7: RxResources = 0, receive timed out")) << Log();
    EXPECT_TRUE(Logged("_DaktGenericTestRssOffload: Packet erroneously received in queue 0 in RSS test\n"));
    EXPECT_TRUE(Logged("_DaktGenericTestRssOffload: RSS hash by the HW 19d908af and in SW 19d908af\n"));
}

// n = 0..499: a tunnel frame (n a multiple of 3, 5 or 7) on queue 1 where
// the cloud filter puts it, the plain frames on queue 0.
TEST_F(OffloadsToskSteering, TunnelFramesArriveOnTheFiltersQueue) {
    size_t tunnelled = 0;
    for (uint32_t n = 0; n < 500; ++n) tunnelled += n % 3 == 0 || n % 5 == 0 || n % 7 == 0 ? 1 : 0;
    for (bool vxlan : {true, false}) {
        SCOPED_TRACE(vxlan);
        DAKT_ADAPTER_NODE* node = Open();
        ASSERT_NE(node, nullptr);
        DAKT_TXRX_PARAMETERS parameters = Parameters(0);
        const VEK_STATUS status = vxlan ? _DaktGenericTestVxlanFiltering(node, &parameters, nullptr, &stop_)
                                        : _DaktGenericTestNvgreFiltering(node, &parameters, nullptr, &stop_);
        EXPECT_EQ(status, VEK_SUCCESS) << Log();
        EXPECT_EQ(Count("Packet received in queue 1\n"), tunnelled);
        EXPECT_EQ(Count("Packet received in queue 0\n"), 500 - tunnelled);
        EXPECT_TRUE(Forty().cloud_filters.empty());  // the clean-up took the filter away
    }
}

// A port whose cloud filters steer nothing leaves frame 0, the inner-TCP
// tunnel frame, on queue 0.
TEST_F(OffloadsToskSteering, ATunnelFrameOnTheDefaultQueueFailsTheTest) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    Forty().cloud_steering_ignored = true;
    DAKT_TXRX_PARAMETERS parameters = Parameters(0);
    EXPECT_EQ(_DaktGenericTestVxlanFiltering(node, &parameters, nullptr, &stop_), DAKT_EXPECTED_PACKET_NOT_RECEIVED);
    EXPECT_TRUE(Logged("No packet received in VXLAN filtering test.\n")) << Log();
    EXPECT_TRUE(Logged("Received in default queue instead.\n"));
    EXPECT_EQ(Count("Packet received in queue"), 0u);
}

}  // namespace offloads_tosk_steering
