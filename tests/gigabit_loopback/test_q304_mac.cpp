// The copper Q304: the MAC forced to what its PHY resolved, and the PHY reset
// at start-up that a caller may switch off.
#include <cstdint>

#include "loopback_fixture.h"
#include "shared/pelk_hw.h"
#include "shared/pelk_parts_early.h"

namespace gigabit_loopback_test {
namespace {

constexpr uint32_t kCtrlExt = 0x0018;

class Q304MacTest : public LoopbackTest {
protected:
    void Open() {
        ASSERT_EQ(BootAndOpen(0x1004, gigabit_queues_test::kOpenRings, "family=classic mdio=bitbang phy-id=0x01410C50"),
                  VEK_SUCCESS);
    }
    pelk_hw* Hw() { return VekHaptHw(handle_); }
};

// CTRL gets forced speed and duplex (bits 11, 12), loses ILOS (7) and its
// old speed and duplex (0, 8, 9), and takes both from the PHY's status.
TEST_F(Q304MacTest, TheMacIsForcedToThePhysResolvedSpeedAndDuplex) {
    Open();
    sim::gigabit::CopperPhy& phy = Model().phy();
    phy.SetLink(true);
    struct Case {
        const char* name;
        uint32_t speed;  // what the PHY resolved
        bool full;
        uint32_t ctrl;  // CTRL & 0x1B81
    };
    const Case cases[] = {
        {"1000 full", 1000, true, 0x1A01},
        {"100 full", 100, true, 0x1901},
        {"100 half", 100, false, 0x1900},
        {"10 half", 10, false, 0x1800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phy.speed = c.speed;
        phy.full_duplex = c.full;
        SetBitsOf(kCtrl, 0x0381);
        EXPECT_EQ(pelk_config_mac_to_phy_q304(Hw()), PELK_SUCCESS);
        EXPECT_EQ(Reg(kCtrl) & 0x1B81, c.ctrl);
        EXPECT_EQ(Reg(kCtrl) & 0x0300, c.ctrl & 0x0300) << "old speed bits gone";
    }
}

// Start-up resets the PHY through its reset pin (two CTRL_EXT writes) unless
// the caller switched that off.
TEST_F(Q304MacTest, TheStartUpPhyResetCanBeSwitchedOff) {
    Open();
    for (const bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "switched off" : "on");
        pelk_disable_init_phy_q304(Hw(), disabled);
        const auto accesses = AccessesDuring([&] { EXPECT_EQ(pelk_init_phy_params_q304(Hw()), PELK_SUCCESS); });
        EXPECT_EQ(Count(accesses, kCtrlExt, true), disabled ? 0u : 2u);
    }
}

}  // namespace
}  // namespace gigabit_loopback_test
