// The Q503 time-sync test's link settings: the defaults in the loopback the
// part offers.
#include "varn_rx_fixture.h"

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
        EXPECT_EQ(DaktIsTestSupported(node, 6), c.mode == 2 ? 1 : 0);
    }
}

}  // namespace varn_rx_timesync
