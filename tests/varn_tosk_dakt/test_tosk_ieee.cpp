// The 40-gigabit set-up and stop of the IEEE test modes against the model's
// own clause-45 PHY on the port's MDIO bus: what the PHY holds after each,
// read from the PHY, not from what the product says it wrote.
#include <map>
#include <utility>

#include "devices/phy/clause22_phy.h"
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

// The serial patterns go into the internal registers behind the
// 0xA4038/0xA403C window (port 0: lane control word C at 0xC100). Every
// register starts with bits the sequences must keep; the set-up's own stop
// clears the generator first, and the stop after it takes the pattern out
// of the generator and of every lane.
TEST_F(ToskIeee, SerialPatternsGoThroughTheInternalWindowAndTheStopTakesThemOut) {
    DAKT_ADAPTER_NODE* node = OpenWithPhy();
    ASSERT_NE(node, nullptr);
    std::map<uint32_t, uint32_t>& serial = Forty().serial_registers;
    const auto preset = [&serial]() {
        serial = {{0x989C, 0xA5A5A5A5}, {0x9838, 0x3C3C3C3D}, {0x98A0, 0x6B6B6B6F}, {0x9808, 0x87654321},
                  {0xC100, 0xF1E2D3C4}, {0x9824, 0x13579BDF}, {0x9830, 0x2468ACE1}};
        for (uint32_t lane = 0; lane < 8; ++lane) {
            serial[0xA04 + 0x1000 * lane] = 0x0F0F0F0F + lane;
            serial[0x814 + 0x1000 * lane] = 0xFEDCBA98;
        }
    };
    struct Case {
        uint32_t type;
        std::map<uint32_t, uint32_t> after;  // what the set-up leaves
    };
    const Case cases[] = {
        {55,
         {{0x980C, 0x07C1F07C}, {0x9810, 0x1F07C1F0}, {0x9814, 0x7C1F07C1}, {0x9818, 0xF07C1F07},
          {0x981C, 0xC1F07C1F}, {0x9820, 0}, {0x9824, 0}, {0x9830, 0},
          {0x989C, 0xA5A555A5},   // word count 5 in bits 15:12
          {0x9838, 0x3C3C3C5C},   // bit 6 set, bits 7:5 and 0 cleared by the stop first
          {0x98A0, 0x6B6B6B69},   // bits 2:1 cleared, bit 0 set
          {0x9808, 0x870000FF},   // bits 23:0 cleared, then the lane byte 7:0
          {0xC100, 0x11E2D3C4}}}, // bits 31:29 cleared
        {60,
         {{0x980C, 0}, {0x9824, 0},
          {0x9838, 0x3C3C3C45},   // bits 7:5 = 2, bits 4:2 = 1, bit 0 set
          {0x98A0, 0x6B6B6B6F},   // bit 0 set again, bits 2:1 kept
          {0x9808, 0x870000FF},
          {0xC100, 0x11E2D3C4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        preset();
        IEEE_TEST_PARAMETERS record = {};
        EXPECT_EQ(IeeeSetupTest(node, c.type, &record), VEK_SUCCESS) << Log();
        for (const auto& [reg, value] : c.after) EXPECT_EQ(serial[reg], value) << std::hex << reg;
        EXPECT_EQ(serial[0xA04], 0x0F0F0F0Eu) << "the set-up's own stop clears lane 0's bit 0";
        EXPECT_EQ(serial[0x7814], 0xFED80000u) << "and bits 18:0 of lane 7's word";
        EXPECT_EQ(IeeeStopTest(node), VEK_SUCCESS) << Log();
        EXPECT_EQ(serial[0x989C] & 0xF000, 0u);
        EXPECT_EQ(serial[0x9838] & 0xE1, 0u);
        EXPECT_EQ(serial[0x9808] & 0x00FFFFFF, 0u);
        EXPECT_EQ(serial[0x98A0] & 1, 0u);
        EXPECT_EQ(serial[0xC100], 0x11E2D3C4u);
    }
}

// A port with a copper PHY of vendor 0x0141 (clause-22 registers): the
// 1000BASE-T test modes go into register 9 bits 15:13 with the firmware's
// PHY debug mode on, register 16 bit 10 set and a reset with 0x9140 in
// register 0; the stop takes the mode out, clears bit 10, resets the PHY
// again and hands the PHY back to the firmware.
TEST_F(ToskIeee, CopperTestModesOfA0141PhyAndTheirStop) {
    Boot(FortyLine(0x1572));
    testing_support::InstallFirmwarePort(Forty());
    sim::phy::Clause22Phy phy(0x01410CC2);
    Forty().AttachMdio(0, 1, &phy);
    Forty().SetPortPhyAddress(0, 0, 1);
    DAKT_ADAPTER_NODE* node = Node(kTrafficBus, kOpenFlags);
    ASSERT_NE(node, nullptr);
    struct Case {
        uint32_t type;
        uint16_t mode;  // register 9 bits 15:13
    };
    for (const Case& c : {Case{15, 0x0000}, Case{16, 0x2000}, Case{19, 0x8000}}) {
        SCOPED_TRACE(c.type);
        phy.Set(9, 0xE755);
        phy.Set(16, 0x5E5A);
        const size_t flags = Forty().phy_debug_flags.size();
        const uint32_t resets = phy.resets;
        IEEE_TEST_PARAMETERS record = {};
        EXPECT_EQ(IeeeSetupTest(node, c.type, &record), VEK_SUCCESS) << Log();
        EXPECT_EQ(phy.Peek(9), 0x0755 | c.mode);
        EXPECT_EQ(phy.Peek(16), 0x5E5A);
        EXPECT_EQ(phy.resets, resets + 2) << "one in the set-up's own stop, one in the set-up";
        EXPECT_EQ(phy.writes.back(), std::make_pair(uint32_t{9}, static_cast<uint16_t>(0x0755 | c.mode)));
        ASSERT_EQ(Forty().phy_debug_flags.size(), flags + 3);
        EXPECT_EQ(Forty().phy_debug_flags.back(), 0x30) << "debug mode on for both ports while the mode runs";

        EXPECT_EQ(IeeeStopTest(node), VEK_SUCCESS) << Log();
        EXPECT_EQ(phy.Peek(9), 0x0755);
        EXPECT_EQ(phy.Peek(16), 0x5A5A);
        EXPECT_EQ(phy.resets, resets + 3);
        EXPECT_EQ(phy.writes.back(), std::make_pair(uint32_t{0}, uint16_t{0x9140}));
        EXPECT_EQ(Forty().phy_debug_flags.back(), 0x00);
    }
    IEEE_TEST_PARAMETERS record = {};
    EXPECT_EQ(IeeeSetupTest(node, 5, &record), 0xC86B7021u);
}

}  // namespace test_tosk_ieee_cases
