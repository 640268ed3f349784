// The copper PHY's power-down of each MAC family: register 0 bit 11 set,
// unless the manageability keeps the PHY in use (the SMBus enable of MANC
// on the older parts, the firmware's PHY-reset block on the later ones).
#include "link_fixture.h"

namespace gigabit_link_test {
namespace {

using PowerDownTest = LinkTest;

TEST_F(PowerDownTest, ThePhyPowersDownUnlessTheManageabilityUsesIt) {
    constexpr uint16_t kPowerDown = 1u << 11;
    struct Case {
        const char* name;
        uint16_t device_id;
        Family family;
        uint32_t phy_id;
        uint32_t manageability;  // MANC bits that keep the PHY powered
        void (*slot)(pelk_hw*);
    };
    const Case cases[] = {
        {"Q301", 0x100E, Family::kClassic, 0x01410C20, 1u << 0, pelk_power_down_phy_copper_q301},
        {"Q302", 0x1076, Family::kClassic, 0x02A80380, 1u << 0, pelk_power_down_phy_copper_q302},
        {"Q311", 0x105E, Family::kQ311, 0x01410CC0, 1u << 18, pelk_power_down_phy_copper_q311},
        {"Q340LAN", 0x1096, Family::kQ311, 0x01410CA0, 1u << 18, pelk_power_down_phy_copper_q340lan},
    };
    for (const Case& c : cases) {
        for (bool managed : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (managed ? " managed" : ""));
            Config config;
            config.family = c.family;
            config.phy_id = c.phy_id;
            if (c.family == Family::kClassic) {
                config.eeprom = gigabit_test::EepromKind::kMicrowire;
                config.nvm_words = 64;
            }
            InstallPart(config, c.device_id);
            ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
            ASSERT_EQ(hw_.phy.ops.power_down, c.slot);
            if (managed) device_->firmware.manc |= c.manageability;
            device_->phy().Poke(0, 0x1140);
            pelk_power_down_phy(&hw_);
            EXPECT_EQ(device_->phy().Peek(0), managed ? 0x1140 : 0x1140 | kPowerDown);
        }
    }
}

}  // namespace
}  // namespace gigabit_link_test
