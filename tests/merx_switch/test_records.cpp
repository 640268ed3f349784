// Lookup records as the rule builder writes them, and the other lookup
// types' list operations against the firmware's switch.
#include "merx_switch_fixture.h"

namespace merx_switch_test {
namespace record_cases {

// Checks the lookup records at two levels. The first test calls the record builder on a bare
// merx_hw and compares the action word and header bytes for add, update and remove, with no
// firmware involved. The later tests open an adapter with two VSIs and send ethertype, MAC-VLAN,
// MAC and VLAN filters through the list calls, then read back what the simulated switch holds. The
// VSIs have to be added before any filter names their handles, and the VLAN filters before the
// call that makes a VSI promiscuous on its VLANs.
TEST(MerxSwitchRecords, ActionWordsAndHeadersFollowTheLookupType) {
    struct Case {
        const char* name;
        uint32_t lkup, act;
        uint16_t flag, fwd;
        uint8_t qgrp, veb;
        uint32_t word;
        // Header bytes 0, 5, 12, 13, 14, 15.
        uint8_t h0, h5, h12, h13, h14, h15;
    };
    // The forward id sits from bit 4 up, so VSI 0x2B gives 0x2B0. A group of 8 queues is stored as
    // the power 3 at bit 15: 0x1230 | 0x1 | 0x18000 = 0x19231. Loop-back 0x4 appears on the sent
    // rules, except for those on VLANs, and LAN 0x8 is left out for a unicast MAC in VEB mode. A
    // drop carries no forward id.
    const Case cases[] = {
        {"ethertype tx veb", 0, MERX_FWD_TO_VSI, MERX_FLTR_TX, 0x12B, 0, 1, 0x12B0u | 0x20000 | 0xC, 0x02, 0x00, 0x88, 0xF7, 0x00, 0x00},
        {"mac unicast tx veb", 1, MERX_FWD_TO_VSI, MERX_FLTR_TX, 0x2B, 0, 1, 0x2B0u | 0x20000 | 0x4, 0x02, 0x66, 0x81, 0x00, 0x00, 0x00},
        {"mac unicast tx no veb", 1, MERX_FWD_TO_VSI, MERX_FLTR_TX, 0x2B, 0, 0, 0x2B0u | 0x20000 | 0xC, 0x02, 0x66, 0x81, 0x00, 0x00, 0x00},
        {"mac rx", 1, MERX_FWD_TO_VSI_LIST, MERX_FLTR_RX, 0x3C5, 0, 1, 0x3C50u | 0x4000 | 0x20000, 0x02, 0x66, 0x81, 0x00, 0x00, 0x00},
        {"mac vlan queue", 2, MERX_FWD_TO_Q, MERX_FLTR_TX, 0x7A1, 0, 1, 0x7A10u | 0x1 | 0x4, 0x02, 0x66, 0x81, 0x00, 0x0E, 0xD4},
        {"mac vlan group of 8", 2, MERX_FWD_TO_QGRP, MERX_FLTR_RX, 0x123, 8, 1, 0x1230u | 0x1 | 3u << 15, 0x02, 0x66, 0x81, 0x00, 0x0E, 0xD4},
        {"vlan to vsi", 4, MERX_FWD_TO_VSI, MERX_FLTR_TX, 0x2B, 0, 1, 0x2B0u | 0x8 | 0x18002, 0x02, 0x00, 0x81, 0x00, 0x0E, 0xD4},
        {"vlan drop", 4, MERX_DROP_PACKET, MERX_FLTR_TX, 0x2B, 0, 1, 0x60000u, 0x02, 0x00, 0x81, 0x00, 0x0E, 0xD4},
        {"ethertype mac", 8, MERX_FWD_TO_VSI, MERX_FLTR_RX, 0x2B, 0, 1, 0x2B0u | 0x20000, 0x02, 0x66, 0x88, 0xF7, 0x00, 0x00},
        {"default port", 10, MERX_FWD_TO_VSI, MERX_FLTR_RX, 0x2B, 0, 1, 0x2B0u | 0x20000 | 0x8, 0x02, 0x00, 0x81, 0x00, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The builder needs no open adapter: a zeroed structure with the VEB mode set is enough.
        merx_hw hw = {};
        hw.veb_mode = c.veb;
        merx_filter_info f = {};
        f.lkup_type = c.lkup;
        f.fltr_act = c.act;
        f.flag = c.flag;
        f.fwd_id = c.fwd;
        f.qgrp_size = c.qgrp;
        f.src = 0x1D7;
        const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};
        if (c.lkup == 0) f.l_data.ethertype.ethertype = 0x88F7;
        if (c.lkup == 8) {
            f.l_data.ethertype_mac.ethertype = 0x88F7;
            std::memcpy(f.l_data.ethertype_mac.mac_addr, mac, 6);
        }
        // For lookup type 2 the MAC is written through the plain MAC member, which relies on both
        // members keeping it at the same place in l_data.
        if (c.lkup == 1 || c.lkup == 2) std::memcpy(f.l_data.mac.mac_addr, mac, 6);
        // 0xED4 is split into the header bytes 0x0E and 0xD4, high byte first.
        if (c.lkup == 2) f.l_data.mac_vlan.vlan_id = 0xED4;
        if (c.lkup == 4) f.l_data.vlan.vlan_id = 0xED4;
        if (c.lkup == 10) f.l_data.dflt_port.lport = 0x5;
        merx_sw_rule_lkup_rx_tx record;
        // With the pattern underneath, the zeros expected in the header prove that the builder
        // writes those bytes and does not count on a cleared record.
        std::memset(&record, 0xA5, sizeof(record));
        merx_build_sw_rule(&hw, &f, &record, 0x02A0);
        EXPECT_EQ(record.act, c.word);
        EXPECT_EQ(record.type, c.flag == MERX_FLTR_RX ? 0 : 1);
        EXPECT_EQ(record.recipe_id, c.lkup);
        EXPECT_EQ(record.src, 0x1D7);
        EXPECT_EQ(record.hdr_len, 16);
        EXPECT_EQ(record.hdr[0], c.h0);
        EXPECT_EQ(record.hdr[5], c.h5);
        EXPECT_EQ(record.hdr[12], c.h12);
        EXPECT_EQ(record.hdr[13], c.h13);
        EXPECT_EQ(record.hdr[14], c.h14);
        EXPECT_EQ(record.hdr[15], c.h15);
        // An update leaves the header length as it found it; a removal names the rule only.
        std::memset(&record, 0xA5, sizeof(record));
        merx_build_sw_rule(&hw, &f, &record, 0x02A1);
        EXPECT_EQ(record.hdr_len, 0xA5A5);
        f.fltr_rule_id = 0x3E1;
        std::memset(&record, 0xA5, sizeof(record));
        merx_build_sw_rule(&hw, &f, &record, 0x02A2);
        EXPECT_EQ(record.act, 0u);
        EXPECT_EQ(record.hdr_len, 0);
        EXPECT_EQ(record.index, 0x3E1);
        // The type still shows the pattern: a removal leaves this field unwritten, and the rule is
        // found by its index.
        EXPECT_EQ(record.type, 0xA5A5);
    }
    // A VLAN id above 12 bits stays out of the header.
    merx_hw hw = {};
    merx_filter_info f = {};
    f.lkup_type = MERX_SW_LKUP_VLAN;
    f.l_data.vlan.vlan_id = 0x1234;
    merx_sw_rule_lkup_rx_tx record = {};
    merx_build_sw_rule(&hw, &f, &record, 0x02A0);
    EXPECT_EQ(record.hdr[14], 0);
    EXPECT_EQ(record.hdr[15], 0);
    // An opcode other than add, update and remove is refused. This merx_hw has no queue set up, so
    // the refusal has to come before anything is sent.
    EXPECT_EQ(merx_aq_sw_rules(&hw, &record, 32, 1, 0x02A3), MERX_ERR_INVALID_PARAM);
}

class MerxLookupTypesTest : public MerxSwitchTest {
protected:
    // A failed open must stop here, since adding a VSI needs a working adapter.
    void SetUp() override {
        OpenSwitch();
        if (HasFatalFailure()) return;
        ASSERT_EQ(AddVsi(1, kFirstVsi), MERX_SUCCESS);
        ASSERT_EQ(AddVsi(2, kSecondVsi), MERX_SUCCESS);
    }
};

TEST_F(MerxLookupTypesTest, EthertypeAndMacVlanFiltersAddAndGoWithTheirVsi) {
    merx_filter_list_entry ether = Filter(MERX_SW_LKUP_ETHERTYPE, 1);
    ether.fltr_info.l_data.ethertype.ethertype = 0x88CC;
    merx_filter_list_entry ether_mac = Filter(MERX_SW_LKUP_ETHERTYPE_MAC, 1);
    ether_mac.fltr_info.l_data.ethertype_mac.ethertype = 0x8809;
    ether_mac.fltr_info.l_data.ethertype_mac.mac_addr[0] = 0x01;
    merx_list_head list;
    merx_init_list_head(&list);
    merx_list_add_tail(&ether.list_entry, &list);
    merx_list_add_tail(&ether_mac.list_entry, &list);
    // One call takes both ethertype lookups in the same list, and each ends up under its own
    // recipe.
    ASSERT_EQ(merx_add_eth_fltrs(Hw(), &list), MERX_SUCCESS);
    ASSERT_EQ(Rules(MERX_SW_LKUP_ETHERTYPE).size(), 1u);
    EXPECT_EQ(Rules(MERX_SW_LKUP_ETHERTYPE)[0].header[12], 0x88);
    EXPECT_EQ(Rules(MERX_SW_LKUP_ETHERTYPE)[0].header[13], 0xCC);
    ASSERT_EQ(Rules(MERX_SW_LKUP_ETHERTYPE_MAC).size(), 1u);
    EXPECT_EQ(Rules(MERX_SW_LKUP_ETHERTYPE_MAC)[0].header[0], 0x01);

    merx_filter_list_entry mac_vlan = Filter(MERX_SW_LKUP_MAC_VLAN, 2);
    const auto mac = Mac(0x02, 0xB4);
    std::memcpy(mac_vlan.fltr_info.l_data.mac_vlan.mac_addr, mac.data(), 6);
    mac_vlan.fltr_info.l_data.mac_vlan.vlan_id = 0x2C5;
    ASSERT_EQ(One(merx_add_mac_vlan_fltrs, mac_vlan), MERX_SUCCESS);
    ASSERT_EQ(Rules(MERX_SW_LKUP_MAC_VLAN).size(), 1u);
    EXPECT_EQ(Rules(MERX_SW_LKUP_MAC_VLAN)[0].header[14], 0x02);
    EXPECT_EQ(Rules(MERX_SW_LKUP_MAC_VLAN)[0].header[15], 0xC5);
    // An element of another lookup type ends the walk.
    EXPECT_EQ(One(merx_add_mac_vlan_fltrs, ether), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(One(merx_add_eth_fltrs, mac_vlan), MERX_ERR_INVALID_PARAM);

    merx_remove_vsi_fltr(Hw(), 1);
    // VSI 1 had two rules of different lookup types and both are gone, while the MAC-VLAN rule of
    // VSI 2 stays. The two refused calls before added nothing.
    EXPECT_EQ(Device().switch_rules.size(), 1u);
    merx_remove_vsi_fltr(Hw(), 2);
    EXPECT_TRUE(Device().switch_rules.empty());
    EXPECT_TRUE(Entries(MERX_SW_LKUP_ETHERTYPE).empty());
    EXPECT_TRUE(Entries(MERX_SW_LKUP_MAC_VLAN).empty());
}

TEST_F(MerxLookupTypesTest, UnicastTransmitRulesFollowTheVebMode) {
    ASSERT_EQ(One(merx_add_mac_fltrs, MacFilter(1, Mac(0x02, 0xC1))), MERX_SUCCESS);
    ASSERT_EQ(One(merx_add_mac_fltrs, MacFilter(1, Mac(0x01, 0xC2))), MERX_SUCCESS);
    // Finds a rule by its first MAC byte, which differs between the two filters. A missing rule
    // gives 0, which fails the checks on both bits.
    const auto action_of = [this](uint8_t first) {
        for (const auto& held : Device().switch_rules) {
            if (held.second.header[0] == first) return held.second.action;
        }
        return 0u;
    };
    EXPECT_EQ(action_of(0x02) & 0xC, 0x4u);
    // Changing the mode alone does not touch rules already in the switch; they keep their LAN
    // setting until the refresh sends an update for them.
    Hw()->veb_mode = 0;
    const size_t updates = Sent(0x02A1).size();
    ASSERT_EQ(merx_refresh_tx_ucast_rules(Hw()), MERX_SUCCESS);
    EXPECT_EQ(Sent(0x02A1).size(), updates + 1);  // the multicast rule is left alone
    // Outside VEB mode a unicast MAC goes to the LAN too, so the bits go from 0x4 to 0xC. The
    // multicast rule had both from the start.
    EXPECT_EQ(action_of(0x02) & 0xC, 0xCu);
    Device().faults.push_back(Answer(0x02A1, 2));
    EXPECT_EQ(merx_refresh_tx_ucast_rules(Hw()), MERX_ERR_AQ_ERROR);
}

TEST_F(MerxLookupTypesTest, PromiscuousOnEveryVlanOfAVsi) {
    ASSERT_EQ(One(merx_add_vlan_fltrs, VlanFilter(1, 0x0A5)), MERX_SUCCESS);
    ASSERT_EQ(One(merx_add_vlan_fltrs, VlanFilter(1, 0x0B6)), MERX_SUCCESS);
    // The call works from the VLAN filters the VSI already has and makes a promiscuous rule for
    // each VLAN, so two filters and the mask 0x41 give two rules.
    ASSERT_EQ(merx_promisc_on_vsi_vlans(Hw(), 1, 0x41, false), MERX_SUCCESS);
    const auto rules = Rules(MERX_SW_LKUP_PROMISC_VLAN);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].header[15], 0xA5);
    EXPECT_EQ(rules[1].header[15], 0xB6);
    uint8_t mask = 0;
    uint16_t vlan = 0xA5A5;
    // The two rules are read back as one mask, and the VLAN answered is 0, not one of the two ids.
    ASSERT_EQ(merx_get_vsi_promisc_vlan(Hw(), 1, &mask, &vlan), MERX_SUCCESS);
    EXPECT_EQ(mask, 0x41);
    EXPECT_EQ(vlan, 0);
    // With true as the last argument the same walk removes the promiscuous rules. The VLAN filters
    // it goes by must stay in place.
    ASSERT_EQ(merx_promisc_on_vsi_vlans(Hw(), 1, 0x41, true), MERX_SUCCESS);
    EXPECT_TRUE(Rules(MERX_SW_LKUP_PROMISC_VLAN).empty());
    EXPECT_EQ(Rules(MERX_SW_LKUP_VLAN).size(), 2u);
}

}  // namespace record_cases
}  // namespace merx_switch_test
