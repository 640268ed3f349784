// The first nuq PHY's tuning on the Q302: the DSP and FFE settings the link
// check moves with the cable and the link, the duplex a downshifted link
// reports, and the Q308's DSP-reset toggling while the partner is not seen.
#include <cstdint>

#include "loopback_fixture.h"
#include "shared/pelk_hw.h"
#include "shared/pelk_parts_early.h"

namespace gigabit_loopback_test {
namespace {

constexpr const char* kQ302 = "family=classic eecd=q302 phy-id=0x02A80380";
constexpr uint16_t kAgcParameters[] = {0x1171, 0x1271, 0x1471, 0x1871};
constexpr uint16_t kAgcValues[] = {0x1172, 0x1272, 0x1472, 0x1872};
constexpr uint16_t kFfe = 0x1F35;
constexpr uint16_t kDspReset = 0x1F33;

class NuqDspTest : public LoopbackTest {
protected:
    void Open() { ASSERT_EQ(BootAndOpen(0x1013, gigabit_queues_test::kOpenRings, kQ302), VEK_SUCCESS); }
    pelk_hw* Hw() { return VekHaptHw(handle_); }
    // A register of the PHY's extended space, page and register from the offset.
    uint16_t Ext(uint16_t offset) { return Model().phy().PeekPage(offset >> 5, offset & 0x1F); }
    void SetExt(uint16_t offset, uint16_t value) { Model().phy().PokePage(offset >> 5, offset & 0x1F, value); }
    // The four AGC readings in bits 7-15.
    void Cable(const uint16_t (&agc)[4]) {
        for (int i = 0; i < 4; ++i) SetExt(kAgcValues[i], static_cast<uint16_t>(agc[i] << 7));
    }
    uint32_t Dsp() {
        uint32_t value = 0xA5A5;
        EXPECT_EQ(pelk_get_dsp_config_q302(Hw(), &value), PELK_SUCCESS);
        return value;
    }
    uint32_t Ffe() {
        uint32_t value = 0xA5A5;
        EXPECT_EQ(pelk_get_ffe_config_q302(Hw(), &value), PELK_SUCCESS);
        return value;
    }
};

// Link up at 1000 Mb/s on a cable of 50 m or more: the edge-adapt bits of the
// AGC parameters go and the DSP state becomes 2; link down brings them back
// with the sign extension, the FFE to its default, both states to rest, and
// the PHY's 0x2F5B as it was.
TEST_F(NuqDspTest, TheLinkCheckTunesTheDspToTheCableAndRestoresItOnLinkLoss) {
    Open();
    sim::gigabit::CopperPhy& phy = Model().phy();
    phy.partner_gigabit = 0x0800;  // 1000 full
    phy.SetLink(true);
    Cable({60, 61, 62, 63});  // 246 / 4 = 61: 60 m
    for (uint16_t offset : kAgcParameters) SetExt(offset, 0xC5A3);
    SetExt(0x2F5B, 0x1357);
    ASSERT_EQ(pelk_set_dsp_config_q302(Hw(), 1), PELK_SUCCESS);
    ASSERT_EQ(pelk_set_ffe_config_q302(Hw(), 1), PELK_SUCCESS);
    Hw()->mac.get_link_status = true;
    Hw()->mac.autoneg = true;
    EXPECT_EQ(pelk_check_for_link_q302(Hw()), PELK_SUCCESS);
    for (uint16_t offset : kAgcParameters) EXPECT_EQ(Ext(offset), 0x05A3) << std::hex << offset;
    EXPECT_EQ(Dsp(), 2u);
    EXPECT_EQ(Hw()->phy.min_cable_length, 50);
    EXPECT_FALSE(Hw()->mac.get_link_status);

    phy.SetLink(false);
    SetExt(kFfe, 0x0069);
    Hw()->mac.get_link_status = true;
    EXPECT_EQ(pelk_check_for_link_q302(Hw()), PELK_SUCCESS);
    for (uint16_t offset : kAgcParameters) EXPECT_EQ(Ext(offset), 0x85A3) << std::hex << offset;
    EXPECT_EQ(Ext(kFfe), 0x002A);
    EXPECT_EQ(Ext(0x2F5B), 0x1357);
    EXPECT_EQ(Dsp(), 1u);
    EXPECT_EQ(Ffe(), 0u);
    EXPECT_EQ(phy.Peek(0), 0x3100);  // 0x3300 with the restart bit, which clears itself
}

// A short cable leaves the AGC parameters alone; a forced link answers the
// set-up error; the tuning states belong to the first nuq PHY only.
TEST_F(NuqDspTest, AShortCableOrAForcedLinkLeavesTheDspAlone) {
    Open();
    sim::gigabit::CopperPhy& phy = Model().phy();
    phy.partner_gigabit = 0x0800;
    phy.SetLink(true);
    Cable({10, 11, 12, 13});  // (46 - 10) / 3 = 12: 5 m
    for (uint16_t offset : kAgcParameters) SetExt(offset, 0xC5A3);
    ASSERT_EQ(pelk_set_dsp_config_q302(Hw(), 1), PELK_SUCCESS);
    Hw()->mac.get_link_status = true;
    Hw()->mac.autoneg = true;
    EXPECT_EQ(pelk_check_for_link_q302(Hw()), PELK_SUCCESS);
    for (uint16_t offset : kAgcParameters) EXPECT_EQ(Ext(offset), 0xC5A3) << std::hex << offset;
    EXPECT_EQ(Dsp(), 1u);

    Hw()->mac.get_link_status = true;
    Hw()->mac.autoneg = false;
    EXPECT_EQ(pelk_check_for_link_q302(Hw()), PELK_ERR_SETUP);

    Hw()->phy.type = pelk_phy_nuq_2;
    uint32_t value = 0xA5A5;
    EXPECT_EQ(pelk_set_dsp_config_q302(Hw(), 2), PELK_ERR_PHY);
    EXPECT_EQ(pelk_get_ffe_config_q302(Hw(), &value), PELK_ERR_PHY);
    EXPECT_EQ(value, 0xA5A5u);
}

// After a downshift a partner that did not negotiate (PHY register 6 bit 0
// clear) is taken as half duplex, whatever the MAC resolved.
TEST_F(NuqDspTest, ADownshiftedLinkWithoutANegotiatingPartnerIsHalfDuplex) {
    Open();
    sim::gigabit::CopperPhy& phy = Model().phy();
    phy.partner_gigabit = 0x0800;
    phy.SetLink(true);
    struct Case {
        const char* name;
        uint16_t expansion;
        bool downgraded;
        uint16_t duplex;
    };
    const Case cases[] = {
        {"downshifted, partner did not negotiate", 0x0000, true, 1},
        {"downshifted, partner negotiated", 0x0001, true, 2},
        {"no downshift", 0x0000, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phy.Poke(6, c.expansion);
        Hw()->phy.speed_downgraded = c.downgraded;
        uint16_t speed = 0;
        uint16_t duplex = 0;
        EXPECT_EQ(pelk_get_link_up_info_q302(Hw(), &speed, &duplex), PELK_SUCCESS);
        EXPECT_EQ(speed, 1000);
        EXPECT_EQ(duplex, c.duplex);
    }
}

// With no partner seen after a parallel-detect fault the DSP reset is
// toggled, 2 then 0; a link clears it; without the workaround nothing moves.
TEST_F(NuqDspTest, TheTtlWorkaroundTogglesTheDspResetUntilTheLinkComesBack) {
    Open();
    sim::gigabit::CopperPhy& phy = Model().phy();
    SetExt(kDspReset, 0x5A5A);
    Hw()->mac.type = pelk_q308;
    EXPECT_EQ(pelk_nuq_ttl_workaround_q308(Hw()), PELK_SUCCESS);
    EXPECT_EQ(Ext(kDspReset), 0x5A5A);  // off by default

    pelk_set_ttl_workaround_state_q302(Hw(), true);
    ASSERT_TRUE(pelk_ttl_workaround_enabled_q302(Hw()));
    phy.Poke(6, 0x0010);  // parallel-detect fault
    EXPECT_EQ(pelk_nuq_ttl_workaround_q308(Hw()), PELK_SUCCESS);
    EXPECT_EQ(Ext(kDspReset), 0x0002);
    EXPECT_EQ(pelk_nuq_ttl_workaround_q308(Hw()), PELK_SUCCESS);
    EXPECT_EQ(Ext(kDspReset), 0x0000);
    EXPECT_EQ(pelk_nuq_ttl_workaround_q308(Hw()), PELK_SUCCESS);
    EXPECT_EQ(Ext(kDspReset), 0x0002);
    phy.SetLink(true);
    EXPECT_EQ(pelk_nuq_ttl_workaround_q308(Hw()), PELK_SUCCESS);
    EXPECT_EQ(Ext(kDspReset), 0x0000);
}

}  // namespace
}  // namespace gigabit_loopback_test
