// The 40-gigabit set-up and stop of the IEEE test modes against the model's
// own clause-45 PHY on the port's MDIO bus: what the PHY holds after each,
// read from the PHY, not from what the product says it wrote.
#include "devices/phy/clause45_phy.h"
#include "ieee_i.h"
#include "tosk_traffic_fixture.h"

namespace test_tosk_ieee_cases {

using namespace tosk_traffic;

constexpr uint32_t kPma = 1;
constexpr uint32_t kPmaTestMode = 0x84;   // 1.0x84
constexpr uint32_t kVendorMmd = 29;
constexpr uint32_t kVendorTestMode = 0xC501;  // 29.0xC501

class ToskIeee : public ToskTraffic {
protected:
    // A port with a 10GBASE-T PHY of vendor 0x0154 at MDIO address 1.
    DAKT_ADAPTER_NODE* OpenWithPhy() {
        Boot(FortyLine(0x1572));
        testing_support::InstallFirmwarePort(Forty());
        sim::phy::Clause45PhyConfig config;
        config.address = 1;
        config.identifier = 0x01540250;
        phy_ = &Forty().AddPhy(0, config);
        Forty().SetPortPhyAddress(0, 0, config.address);
        return Node(kTrafficBus, kOpenFlags);
    }
    sim::phy::Clause45Phy* phy_ = nullptr;
};

// Types 20-30 OR their value into 1.0x84 (read first, kept), types 15-19
// put 0-4 into bits 15:13 of 29.0xC501 after the set-up's own stop cleared
// bits 15:13 and 1:0; the stop clears both again. Types 1-9 are refused.
TEST_F(ToskIeee, TheTestModesGoIntoThePhyAndTheStopTakesThemOut) {
    DAKT_ADAPTER_NODE* node = OpenWithPhy();
    ASSERT_NE(node, nullptr);
    struct Case {
        uint32_t type;
        uint16_t pma, vendor;  // what the PHY holds after the set-up
    };
    for (const Case& c : {Case{20, 0x2003, 0x0A58}, Case{25, 0x9003, 0x0A58}, Case{30, 0xE003, 0x0A58},
                          Case{15, 0x0003, 0x0A58}, Case{16, 0x0003, 0x2A58}, Case{19, 0x0003, 0x8A58}}) {
        SCOPED_TRACE(c.type);
        // The set-up's own stop leaves bits 9:0 of 1.0x84 (0x0003 here),
        // and the test mode is ORed over them.
        phy_->Set(kPma, kPmaTestMode, 0x1403);
        phy_->Set(kVendorMmd, kVendorTestMode, 0xEA5B);
        IEEE_TEST_PARAMETERS record = {};
        EXPECT_EQ(IeeeSetupTest(node, c.type, &record), VEK_SUCCESS) << Log();
        EXPECT_EQ(phy_->Peek(kPma, kPmaTestMode), c.pma);
        EXPECT_EQ(phy_->Peek(kVendorMmd, kVendorTestMode), c.vendor);
        EXPECT_EQ(IeeeStopTest(node), VEK_SUCCESS) << Log();
        EXPECT_EQ(phy_->Peek(kPma, kPmaTestMode), c.pma & 0x03FF);
        EXPECT_EQ(phy_->Peek(kVendorMmd, kVendorTestMode), c.vendor & 0x1FFC);
    }
    IEEE_TEST_PARAMETERS record = {};
    EXPECT_EQ(IeeeSetupTest(node, 2, &record), 0xC86B7021u);
}

}  // namespace test_tosk_ieee_cases
