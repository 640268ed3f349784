// The Q503 time-sync test's link settings: the defaults in the loopback the
// part offers.
#include "varn_rx_fixture.h"
#include "dakt_private.h"

namespace varn_rx_timesync {

class VarnRxTimeSync : public varn_rx::VarnRxTest {};

TEST_F(VarnRxTimeSync, DefaultsInTheLoopbackThePartOffers) {
    struct Case {
        uint16_t device_id;
        uint32_t mode;  // the PHY loopback where the list offers it, else the defaults' own
    };
    const Case cases[] = {{varn_rx::kQ503Id, 2}, {varn_rx::kQ503EmAId, 0}};
    for (const Case& c : cases) {
        DAKT_ADAPTER_NODE* node = Open(c.device_id);
        VEK_LINK_SETTINGS settings;
        std::memset(&settings, 0xA5, sizeof(settings));
        EXPECT_EQ(_DaktQ503TimeSyncLinkSettings(node, &settings), VEK_SUCCESS) << c.device_id;
        EXPECT_EQ(settings.Size, sizeof(settings));
        EXPECT_EQ(settings.LoopbackMode, c.mode) << c.device_id;
        EXPECT_EQ(DaktIsTestSupported(node, dakt_test::kPhyLoopback), c.mode == 2 ? 1 : 0);
    }
}

// Through the utility's feature entry: the Q503 runs the generic test in the
// PHY loopback its defaults choose, the Q352 the generic test as it is; each
// of the 256 frames goes round with both time stamps latched.
TEST_F(VarnRxTimeSync, TheSupportTestPassesInTheLoopbackThePartOffers) {
    for (uint16_t device_id : {varn_rx::kQ503Id, varn_rx::kQ352Id}) {
        DAKT_ADAPTER_NODE* node = Open(device_id, device_id == varn_rx::kQ503Id ? "phy=0x01540223" : "");
        ASSERT_NE(node, nullptr);
        DAKT_STOP stop = 0;
        EXPECT_EQ(DaktTestTimeSyncSupportinHw(node, nullptr, &stop), 0u) << device_id << Log();
        EXPECT_TRUE(Logged("Running TimeSync support test\n")) << device_id;
        EXPECT_EQ(Ten().port().counters.delivered, 256u) << device_id;
    }
}

}  // namespace varn_rx_timesync

namespace varn_rx_timesync {

// The Q503EM_a runs no loopback of its own, so its test needs the frames to
// come back over the wire: with a loopback plug every frame returns stamped;
// without, the answer is the missing link, not a lost frame.
TEST_F(VarnRxTimeSync, ThePartWithoutALoopbackNeedsALinkPartner) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ503EmAId, "plug=loopback");
    ASSERT_NE(node, nullptr);
    DAKT_STOP stop = 0;
    EXPECT_EQ(DaktTestTimeSyncSupportinHw(node, nullptr, &stop), 0u) << Log();
    EXPECT_EQ(Ten().port().counters.delivered, 256u);

    node = Open(varn_rx::kQ503EmAId);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(DaktTestTimeSyncSupportinHw(node, nullptr, &stop), 0xC86A2008u);
    EXPECT_TRUE(Logged("Packet was not received TimeSync test.\n"));
    EXPECT_TRUE(Logged("TimeSync test: no loopback on this part and no link partner.\n"));
}

}  // namespace varn_rx_timesync
