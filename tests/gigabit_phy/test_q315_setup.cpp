// The server parts' external PHY set-up sequences, the soft reset of an
// SGMII PHY, and the D0 low-power link-up of the nuq PHY, as MDIO traffic.
#include "phy_fixture.h"

namespace gigabit_phy_test {
namespace {

using Q315PhyTest = PhyTest;

// The register writes of each external PHY's sequence, as the PHY receives them.
const std::vector<std::string> kM88E1543Writes = {
    "W1.22=00FF", "W1.17=214B", "W1.16=2144", "W1.17=0C28", "W1.16=2146", "W1.17=B233",
    "W1.16=214D", "W1.17=DC0C", "W1.16=2159", "W1.22=00FB", "W1.7=C00D",  "W1.22=0012",
    "W1.20=8001", "W1.22=0001", "W1.0=9140",  "W1.22=0000",
};
const std::vector<std::string> kM88E1512Writes = {
    "W1.22=00FF", "W1.17=214B", "W1.16=2144", "W1.17=0C28", "W1.16=2146", "W1.17=B233", "W1.16=214D",
    "W1.17=CC0C", "W1.16=2159", "W1.22=00FB", "W1.7=000D",  "W1.22=0012", "W1.20=8001", "W1.22=0000",
};

std::vector<std::string> WritesOf(const std::vector<std::string>& traffic) {
    std::vector<std::string> writes;
    for (const std::string& line : traffic) {
        if (line[0] == 'W') writes.push_back(line);
    }
    return writes;
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each sequence runs only on its own PHY, then commits with a software reset
// (register 0 bit 15) and waits a second; a failing commit is logged and
// returned.
TEST_F(Q315PhyTest, ExternalPhySequencesWriteTheirRegistersAndCommit) {
    struct Case {
        const char* name;
        uint32_t phy_id;
        int32_t (*run)(pelk_hw*);
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {"M88E1543", 0x01410EA0, pelk_initialize_M88E1543_phy, kM88E1543Writes},
        {"M88E1512", 0x01410DD0, pelk_initialize_M88E1512_phy, kM88E1512Writes},
        {"M88E1543 on another PHY", 0x01410DD0, pelk_initialize_M88E1543_phy, {}},
        {"M88E1512 on another PHY", 0x01410EA0, pelk_initialize_M88E1512_phy, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallPhy(c.phy_id);
        hw_.phy.ops.commit = pelk_phy_sw_reset_generic;
        Phy().Poke(0, 0x1140);
        Watch();
        const uint64_t start = Now();
        EXPECT_EQ(c.run(&hw_), 0);
        if (c.writes.empty()) {
            EXPECT_TRUE(Phy().transactions.empty());
            continue;
        }
        const std::vector<std::string> traffic = Traffic();
        ASSERT_EQ(WritesOf(traffic).size(), c.writes.size() + 1);
        EXPECT_EQ(WritesOf(traffic), Joined(c.writes, {WritesOf(traffic).back()}));
        EXPECT_NE(std::stoul(WritesOf(traffic).back().substr(5), nullptr, 16) & 0x8000u, 0u) << "the commit";
        EXPECT_GE(Now() - start, 1'000'000'000u);  // the second the PHY takes
    }

    InstallPhy(0x01410EA0);
    hw_.phy.ops.commit = pelk_phy_sw_reset_generic;
    device_->faults.mdic_read_error_register = 0;
    EXPECT_NE(pelk_initialize_M88E1543_phy(&hw_), 0);
    EXPECT_TRUE(Logged("pelk_initialize_M88E1543_phy: Error committing the PHY changes"));

    InstallPhy(0x01410EA0);
    device_->faults.mdic_write_error_register = 7;
    Watch();
    EXPECT_NE(pelk_initialize_M88E1543_phy(&hw_), 0);
    EXPECT_EQ(WritesOf(Traffic()).size(), 11u) << "stops at the failing write of register 7";
}

// The SGMII PHY's soft reset: register 27 := 0x8084 and a commit; the
// M88E1512 then gets its sequence, other PHYs do not. A failing write of
// register 27 is returned before the commit.
TEST_F(Q315PhyTest, SgmiiPhyResetWritesTheModeAndCommits) {
    for (uint32_t phy_id : {0x01410DD0u, 0x01410EA0u}) {
        SCOPED_TRACE(testing::Message() << std::hex << phy_id);
        InstallPhy(phy_id);
        hw_.phy.ops.commit = pelk_phy_sw_reset_generic;
        Phy().Poke(0, 0x1140);
        Watch();
        EXPECT_EQ(pelk_phy_hw_reset_sgmii_q315(&hw_), 0);
        const std::vector<std::string> writes = WritesOf(Traffic());
        ASSERT_GE(writes.size(), 2u);
        EXPECT_EQ(writes[0], "W1.27=8084");
        EXPECT_EQ(writes[1].substr(0, 5), "W1.0=");
        EXPECT_NE(std::stoul(writes[1].substr(5), nullptr, 16) & 0x8000u, 0u) << "the commit";
        const std::vector<std::string> rest(writes.begin() + 2, writes.end());
        if (phy_id == 0x01410DD0u) {
            EXPECT_EQ(rest, Joined(kM88E1512Writes, {writes.back()}));
        } else {
            EXPECT_TRUE(rest.empty());
        }
    }
    EXPECT_TRUE(Logged("pelk_phy_hw_reset_sgmii_q315: Soft resetting SGMII attached PHY..."));

    InstallPhy(0x01410EA0);
    hw_.phy.ops.commit = pelk_phy_sw_reset_generic;
    device_->faults.mdic_write_error_register = 27;
    Watch();
    EXPECT_NE(pelk_phy_hw_reset_sgmii_q315(&hw_), 0);
    EXPECT_EQ(WritesOf(Traffic()), std::vector<std::string>{"W1.27=8084"});

    hw_.phy.ops.write_reg = nullptr;
    Watch();
    EXPECT_EQ(pelk_phy_hw_reset_sgmii_q315(&hw_), 0);
    EXPECT_TRUE(Phy().transactions.empty());
}

// D0 low-power link-up of the nuq PHY: register 0x19 bit 1, with SmartSpeed
// (register 0x10 bit 7) off while it is on and as the settings ask when it
// goes off. A failing write that switches it off is reported.
TEST_F(Q315PhyTest, NuqD0LowPowerLinkUp) {
    struct Case {
        const char* name;
        bool active;
        uint16_t smart_speed;
        uint16_t power_before, power_after;
        uint16_t port_before, port_after;
    };
    const Case cases[] = {
        {"on", true, 0, 0xA55C, 0xA55E, 0x36E9, 0x3669},
        {"off, SmartSpeed on", false, 1, 0xA55E, 0xA55C, 0x3669, 0x36E9},
        {"off, SmartSpeed off", false, 2, 0xA55E, 0xA55C, 0x36E9, 0x3669},
        {"off, SmartSpeed kept", false, 0, 0xA55E, 0xA55C, 0x36E9, 0x36E9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallPhy(0x02A80390);
        hw_.phy.smart_speed = c.smart_speed;
        Phy().Poke(0x19, c.power_before);
        Phy().Poke(0x10, c.port_before);
        EXPECT_EQ(pelk_set_d0_lplu_state_q315(&hw_, c.active), 0);
        EXPECT_EQ(Phy().Peek(0x19), c.power_after);
        EXPECT_EQ(Phy().Peek(0x10), c.port_after);
    }

    InstallPhy(0x02A80390);
    device_->faults.mdic_read_error_register = 0x19;
    Watch();
    EXPECT_NE(pelk_set_d0_lplu_state_q315(&hw_, true), 0);
    EXPECT_EQ(WritesOf(Traffic()).size(), 0u);

    InstallPhy(0x02A80390);
    device_->faults.mdic_write_error_register = 0x19;
    EXPECT_NE(pelk_set_d0_lplu_state_q315(&hw_, false), 0);
}

}  // namespace
}  // namespace gigabit_phy_test
