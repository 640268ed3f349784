// The filter manager against the firmware's switch: MAC rules shared
// through VSI lists, batched adds, VLAN prune lists, promiscuous and
// default-VSI rules, counters on MAC rules, and a VSI's filters removed.
#include "merx_switch_fixture.h"

namespace merx_switch_test {
namespace filter_cases {

// Adds and removes switch filters for two VSIs and compares three views after the steps: the
// status returned, the filter entries the library keeps, and the rules, lists and resources held
// by the simulated firmware. A filter usually goes in through One, which links a private copy into
// a one-element list, while the batch tests build the list themselves. The library then sends
// opcode 0x02A0 to add a rule and 0x02A2 to remove one. Tests depend on the order of their steps,
// since a later add or removal works on the entry and VSI list an earlier one left.
class MerxFilterTest : public MerxSwitchTest {
protected:
    // An ASSERT that fails inside OpenSwitch returns from OpenSwitch alone, so the check keeps
    // VSIs from being added to an adapter that did not open. The handles 1 and 2 differ from the
    // firmware numbers 0x2B and 0x3C, so a rule that carried a handle where a number belongs would
    // fail the tests.
    void SetUp() override {
        OpenSwitch();
        if (HasFatalFailure()) return;
        ASSERT_EQ(AddVsi(1, kFirstVsi), MERX_SUCCESS);
        ASSERT_EQ(AddVsi(2, kSecondVsi), MERX_SUCCESS);
    }
    merx_hw* hw() { return Hw(); }
};

// Follows one MAC rule through its forms: it forwards straight to a VSI while it has one, to a VSI
// list once it has two, and straight to the survivor when one leaves. The rule goes when its last
// VSI does.
TEST_F(MerxFilterTest, ASecondVsiMakesAMacRuleAListRuleAndRemovingOneTurnsItBack) {
    const auto multicast = Mac(0x01, 0x61);
    ASSERT_EQ(One(merx_add_mac_fltrs, MacFilter(1, multicast)), MERX_SUCCESS);
    ASSERT_EQ(Rules(MERX_SW_LKUP_MAC).size(), 1u);
    SwitchRule rule = Rules(MERX_SW_LKUP_MAC)[0];
    EXPECT_EQ(rule.direction, 1);  // transmit: the VSI is the source
    EXPECT_EQ(rule.source, kFirstVsi);
    EXPECT_EQ(std::memcmp(rule.header.data(), multicast.data(), 6), 0);
    // Veb mode: loop-back and, for a multicast MAC, LAN.
    EXPECT_EQ(rule.action, uint32_t(kFirstVsi) << 4 | 0x20000 | 0x4 | 0x8);

    ASSERT_EQ(One(merx_add_mac_fltrs, MacFilter(2, multicast)), MERX_SUCCESS);
    rule = Rules(MERX_SW_LKUP_MAC)[0];
    // Still one rule: the second VSI changes the existing rule and does not add another for the
    // same MAC.
    ASSERT_EQ(Device().switch_rules.size(), 1u);
    // The mask 0x7C00F leaves out bits 4 to 13, where the list id sits and whose value the
    // firmware picks. What remains must be 0x2400C: the list bit 0x4000, 0x20000, loop-back and
    // LAN. Target then takes the id from the bits left out.
    ASSERT_EQ(rule.action & 0x7C00F, kListBit | 0x20000u | 0xCu);
    const uint16_t list = Target(rule);
    // MAC rules use lists of type 3, VLAN rules lists of type 4. For an id the switch does not
    // hold, List answers {0xFFFF}, so a missing list cannot be taken for an empty one.
    EXPECT_EQ(List(3, list), (std::set<uint16_t>{kFirstVsi, kSecondVsi}));
    auto entries = Entries(MERX_SW_LKUP_MAC);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->vsi_count, 2);
    ASSERT_NE(entries[0]->vsi_list_info, nullptr);
    EXPECT_EQ(entries[0]->vsi_list_info->vsi_list_id, list);
    // Adding the second VSI again changes nothing.
    ASSERT_EQ(One(merx_add_mac_fltrs, MacFilter(2, multicast)), MERX_SUCCESS);
    // A VSI that is already on the rule's list is accepted as a success and not counted twice.
    // This differs from a rule that still has a single VSI, where the same repeat answers
    // MERX_ERR_ALREADY_EXISTS.
    EXPECT_EQ(entries[0]->vsi_count, 2);

    ASSERT_EQ(One(merx_remove_mac_fltrs, MacFilter(1, multicast)), MERX_SUCCESS);
    ASSERT_EQ(Rules(MERX_SW_LKUP_MAC).size(), 1u);
    rule = Rules(MERX_SW_LKUP_MAC)[0];
    // For the second VSI the word is 0x3C0 | 0x20000 | 0xC = 0x203CC, without the list bit.
    EXPECT_EQ(rule.action, uint32_t(kSecondVsi) << 4 | 0x20000 | 0x4 | 0x8);
    EXPECT_TRUE(Device().vsi_lists.empty());
    // The list's id has to go back to the firmware as well, or each rule that grew and shrank
    // would use up one more.
    EXPECT_TRUE(Device().resources[3].empty());
    EXPECT_EQ(MapCount(), 0u);
    entries = Entries(MERX_SW_LKUP_MAC);
    ASSERT_EQ(entries.size(), 1u);
    // The entry was made for handle 1 and now has to name handle 2, the VSI that is left, because
    // the removal below asks for it by that handle.
    EXPECT_EQ(entries[0]->fltr_info.vsi_handle, 2);
    EXPECT_EQ(entries[0]->fltr_info.fltr_act, MERX_FWD_TO_VSI);
    EXPECT_EQ(entries[0]->vsi_list_info, nullptr);

    ASSERT_EQ(One(merx_remove_mac_fltrs, MacFilter(2, multicast)), MERX_SUCCESS);
    EXPECT_TRUE(Device().switch_rules.empty());
    EXPECT_TRUE(Entries(MERX_SW_LKUP_MAC).empty());
    EXPECT_EQ(One(merx_remove_mac_fltrs, MacFilter(2, multicast)), MERX_ERR_DOES_NOT_EXIST);
}

TEST_F(MerxFilterTest, TheSameMacForTheSameVsiTwiceAlreadyExists) {
    const auto unicast = Mac(0x02, 0x62);
    const auto multicast = Mac(0x03, 0x63);
    ASSERT_EQ(One(merx_add_mac_fltrs, MacFilter(1, unicast)), MERX_SUCCESS);
    ASSERT_EQ(One(merx_add_mac_fltrs, MacFilter(1, multicast)), MERX_SUCCESS);
    const size_t rules = Device().switch_rules.size();
    EXPECT_EQ(One(merx_add_mac_fltrs, MacFilter(1, unicast)), MERX_ERR_ALREADY_EXISTS);
    EXPECT_EQ(One(merx_add_mac_fltrs, MacFilter(1, multicast)), MERX_ERR_ALREADY_EXISTS);
    // The single-rule call is made without the list walk and has to refuse the duplicate in the
    // same way.
    merx_filter_list_entry again = MacFilter(1, unicast);
    again.fltr_info.flag = MERX_FLTR_TX;
    EXPECT_EQ(merx_add_filter_rule(hw(), MERX_SW_LKUP_MAC, &again), MERX_ERR_ALREADY_EXISTS);
    EXPECT_EQ(Device().switch_rules.size(), rules);
    EXPECT_EQ(Entries(MERX_SW_LKUP_MAC).size(), 2u);

    // Refused elements: nothing reaches the firmware.
    const size_t before = Commands().size();
    // Each of the four elements has one thing wrong: a MAC of all zeros, a source that is not a
    // VSI, a handle under which no VSI was added, and a lookup type that belongs to another list
    // call.
    merx_filter_list_entry zero = MacFilter(1, {0, 0, 0, 0, 0, 0});
    merx_filter_list_entry wrong_source = MacFilter(1, Mac(0x02, 0x71));
    wrong_source.fltr_info.src_id = MERX_SRC_ID_LPORT;
    merx_filter_list_entry no_vsi = MacFilter(9, Mac(0x02, 0x72));
    merx_filter_list_entry wrong_type = MacFilter(1, Mac(0x02, 0x73));
    wrong_type.fltr_info.lkup_type = MERX_SW_LKUP_MAC_VLAN;
    for (const merx_filter_list_entry& bad : {zero, wrong_source, no_vsi, wrong_type}) {
        EXPECT_EQ(One(merx_add_mac_fltrs, bad), MERX_ERR_INVALID_PARAM);
    }
    EXPECT_EQ(Commands().size(), before);
}

// A command buffer holds 4096 bytes and a record takes 32, so 128 records fill one command and the
// remaining 72 take 2304 bytes in a second. Handles alternate between the two VSIs, so both
// commands carry records of both.
TEST_F(MerxFilterTest, TwoHundredUnicastMacsGoAsCommandsOf128And72Records) {
    std::vector<merx_filter_list_entry> elements;
    for (unsigned i = 0; i < 200; ++i) elements.push_back(MacFilter(1 + i % 2, Mac(0x02, static_cast<uint8_t>(i))));
    merx_list_head list;
    merx_init_list_head(&list);
    // Linking waits until the vector is complete: a push_back that reallocates would move the
    // elements and leave the list pointing at freed nodes.
    for (merx_filter_list_entry& element : elements) merx_list_add_tail(&element.list_entry, &list);
    ASSERT_EQ(merx_add_mac_fltrs(hw(), &list), MERX_SUCCESS);
    const auto adds = Sent(0x02A0);
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[0].Word(16), 128);
    EXPECT_EQ(adds[0].datalen, 4096);
    EXPECT_EQ(adds[1].Word(16), 72);
    EXPECT_EQ(adds[1].datalen, 72 * 32);
    ASSERT_EQ(Device().switch_rules.size(), 200u);
    const auto entries = Entries(MERX_SW_LKUP_MAC);
    ASSERT_EQ(entries.size(), 200u);
    // These are the first and last records of both commands, where a slip of one in splitting the
    // batch or in handing back the rule ids would show. The last MAC byte is the element's index,
    // so it ties the caller's element, the library's entry and the firmware's rule together.
    for (unsigned i : {0u, 127u, 128u, 199u}) {
        const merx_filter_info& f = entries[i]->fltr_info;
        EXPECT_EQ(f.fltr_rule_id, elements[i].fltr_info.fltr_rule_id);
        const SwitchRule& rule = Device().switch_rules.at(f.fltr_rule_id);
        EXPECT_EQ(rule.header[5], i) << i;
        EXPECT_EQ(Target(rule), i % 2 == 0 ? kFirstVsi : kSecondVsi) << i;
        // A unicast MAC in VEB mode stays off the LAN.
        EXPECT_EQ(rule.action & 0xC, 0x4u);
    }
}

TEST_F(MerxFilterTest, ABatchFailingPartWayLeavesListsAndSwitchAsBefore) {
    // The last byte 0xEE is 238, outside the batch's 0 to 199, so this filter collides with none
    // of them and has to survive the rollback.
    ASSERT_EQ(One(merx_add_mac_fltrs, MacFilter(1, Mac(0x02, 0xEE))), MERX_SUCCESS);
    const auto rules_before = Device().switch_rules.size();
    // The switch has room for 150 more: the second command fails at its 23rd record.
    Device().rule_capacity = rules_before + 150;
    std::vector<merx_filter_list_entry> elements;
    for (unsigned i = 0; i < 200; ++i) elements.push_back(MacFilter(2, Mac(0x02, static_cast<uint8_t>(i))));
    merx_list_head list;
    merx_init_list_head(&list);
    for (merx_filter_list_entry& element : elements) merx_list_add_tail(&element.list_entry, &list);
    EXPECT_EQ(merx_add_mac_fltrs(hw(), &list), MERX_ERR_AQ_ERROR);
    EXPECT_EQ(Sent(0x02A0).size(), 3u);    // the first filter, then 128 and 72
    // Rules are taken out by one command each. The 128 removals are enough to get back to the
    // starting count, so the command that failed left no rules of its own behind.
    EXPECT_EQ(Sent(0x02A2).size(), 128u);  // the first command's rules taken out again
    EXPECT_EQ(Device().switch_rules.size(), rules_before);
    EXPECT_EQ(Entries(MERX_SW_LKUP_MAC).size(), 1u);
    // The same batch goes through once the switch has room.
    Device().rule_capacity = 1024;
    // The caller's list is used again as it stands, so a failed batch must leave its links and
    // elements fit for another try: 200 new entries and the first filter make 201.
    ASSERT_EQ(merx_add_mac_fltrs(hw(), &list), MERX_SUCCESS);
    EXPECT_EQ(Entries(MERX_SW_LKUP_MAC).size(), 201u);
}

// A VLAN rule forwards to a list even for a single VSI, and rules with the same single VSI share
// that list. The reference count tells how many rules use it, and the list can go only when none
// does.
TEST_F(MerxFilterTest, VlanRulesForwardToPruneListsUntilTheirLastVsiGoes) {
    ASSERT_EQ(One(merx_add_vlan_fltrs, VlanFilter(1, 0x0A5)), MERX_SUCCESS);
    auto rules = Rules(MERX_SW_LKUP_VLAN);
    ASSERT_EQ(rules.size(), 1u);
    // Prune bits, no valid bit, no loop-back; a VLAN rule keeps LAN in VEB mode.
    EXPECT_EQ(rules[0].action & ~0x3FF0u, kListBit | 0x18002u | 0x8u);
    // The VLAN id is stored high byte first, so 0x0A5 becomes 0x00 and 0xA5.
    EXPECT_EQ(rules[0].header[14], 0x00);
    EXPECT_EQ(rules[0].header[15], 0xA5);
    const uint16_t first_list = Target(rules[0]);
    EXPECT_EQ(List(4, first_list), std::set<uint16_t>{kFirstVsi});

    // Another VLAN of the same VSI reuses its one-VSI list.
    ASSERT_EQ(One(merx_add_vlan_fltrs, VlanFilter(1, 0x0B6)), MERX_SUCCESS);
    EXPECT_EQ(Device().resources[4].size(), 1u);
    ASSERT_EQ(Rules(MERX_SW_LKUP_VLAN).size(), 2u);
    EXPECT_EQ(Entries(MERX_SW_LKUP_VLAN)[0]->vsi_list_info->ref_cnt, 2);
    // A second VSI on the shared list's VLAN gets a list of its own.
    ASSERT_EQ(One(merx_add_vlan_fltrs, VlanFilter(2, 0x0B6)), MERX_SUCCESS);
    merx_filter_entry* shared = Entries(MERX_SW_LKUP_VLAN)[1];
    EXPECT_EQ(shared->vsi_count, 2);
    EXPECT_NE(shared->fltr_info.fwd_id, first_list);
    EXPECT_EQ(List(4, shared->fltr_info.fwd_id), (std::set<uint16_t>{kFirstVsi, kSecondVsi}));
    EXPECT_EQ(Target(Device().switch_rules.at(shared->fltr_info.fltr_rule_id)), shared->fltr_info.fwd_id);
    EXPECT_EQ(Entries(MERX_SW_LKUP_VLAN)[0]->vsi_list_info->ref_cnt, 1);
    EXPECT_EQ(One(merx_add_vlan_fltrs, VlanFilter(2, 0x0B6)), MERX_SUCCESS);
    // 0x1000 is the first value that does not fit the 12 bits of a VLAN id.
    EXPECT_EQ(One(merx_add_vlan_fltrs, VlanFilter(2, 0x1000)), MERX_ERR_INVALID_PARAM);

    // One VSI left on a VLAN rule: it still prunes to a list.
    const uint16_t second_list = shared->fltr_info.fwd_id;
    ASSERT_EQ(One(merx_remove_vlan_fltrs, VlanFilter(2, 0x0B6)), MERX_SUCCESS);
    EXPECT_EQ(List(4, second_list), std::set<uint16_t>{kFirstVsi});
    EXPECT_EQ(Rules(MERX_SW_LKUP_VLAN).size(), 2u);
    ASSERT_EQ(One(merx_remove_vlan_fltrs, VlanFilter(1, 0x0B6)), MERX_SUCCESS);
    // The list goes with the last VSI of 0x0B6, while the first list stays because the rule for
    // 0x0A5 still uses it.
    EXPECT_EQ(Device().vsi_lists.count({4, second_list}), 0u);
    EXPECT_EQ(Rules(MERX_SW_LKUP_VLAN).size(), 1u);
    ASSERT_EQ(One(merx_remove_vlan_fltrs, VlanFilter(1, 0x0A5)), MERX_SUCCESS);
    EXPECT_TRUE(Device().switch_rules.empty());
    EXPECT_TRUE(Device().vsi_lists.empty());
    EXPECT_EQ(MapCount(), 0u);
}

// A dropping filter has no list to forward to, so its entry carries no list map. The search for a
// list to reuse has to step over such an entry although it belongs to the same VSI.
TEST_F(MerxFilterTest, AVlanFilterThatDropsGetsNoListMap) {
    merx_filter_list_entry drop = VlanFilter(1, 0x0C7);
    drop.fltr_info.fltr_act = MERX_DROP_PACKET;
    ASSERT_EQ(One(merx_add_vlan_fltrs, drop), MERX_SUCCESS);
    ASSERT_EQ(Entries(MERX_SW_LKUP_VLAN).size(), 1u);
    EXPECT_EQ(Entries(MERX_SW_LKUP_VLAN)[0]->vsi_list_info, nullptr);
    EXPECT_EQ(Rules(MERX_SW_LKUP_VLAN)[0].action, 0x60000u);
    // The next VLAN of that VSI is not offered list 0: it gets a list of its own.
    ASSERT_EQ(One(merx_add_vlan_fltrs, VlanFilter(1, 0x0D8)), MERX_SUCCESS);
    const merx_filter_entry* forward = Entries(MERX_SW_LKUP_VLAN)[1];
    ASSERT_NE(forward->vsi_list_info, nullptr);
    EXPECT_NE(forward->fltr_info.fwd_id, 0);
    EXPECT_EQ(List(4, forward->fltr_info.fwd_id), std::set<uint16_t>{kFirstVsi});
}

TEST_F(MerxFilterTest, PromiscuousMasksMakeExactlyTheirRules) {
    // Direction 0 is a received packet and 1 a sent one; mac0 is the first byte of the rule's
    // header.
    struct Expected {
        uint16_t direction;
        uint8_t mac0;
    };
    struct Case {
        uint8_t mask;
        std::vector<Expected> rules;
    };
    // In these cases 0x40 asks for a rule on received packets, 0x80 for one on sent packets, and
    // 0x01 puts 0x02 in the first MAC byte. So 0xC1 makes two rules, one per direction, both with
    // 0x02.
    const Case cases[] = {
        {0x41, {{0, 0x02}}},
        {0xC0, {{0, 0x00}, {1, 0x00}}},
        {0xC1, {{0, 0x02}, {1, 0x02}}},
        {0x81, {{1, 0x02}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        ASSERT_EQ(merx_set_vsi_promisc(hw(), 1, c.mask, 0x3A7), MERX_SUCCESS);
        const auto rules = Rules(MERX_SW_LKUP_PROMISC_VLAN);
        ASSERT_EQ(rules.size(), c.rules.size());
        ASSERT_EQ(Device().switch_rules.size(), c.rules.size());
        for (size_t i = 0; i < rules.size(); ++i) {
            EXPECT_EQ(rules[i].direction, c.rules[i].direction) << i;
            // A sent packet is matched by the VSI it comes from, a received one by the port it
            // arrives on, so the source field holds a VSI number or a logical port.
            EXPECT_EQ(rules[i].source, c.rules[i].direction == 1 ? kFirstVsi : Hw()->ports[0].lport) << i;
            EXPECT_EQ(rules[i].header[0], c.rules[i].mac0) << i;
            EXPECT_EQ(rules[i].header[1] | rules[i].header[5], 0) << i;
            EXPECT_EQ(rules[i].header[14], 0x03) << i;
            EXPECT_EQ(rules[i].header[15], 0xA7) << i;
            EXPECT_EQ(Target(rules[i]), kFirstVsi) << i;
        }
        // Removing the VSI's filters takes its promiscuous rules too.
        merx_remove_vsi_fltr(hw(), 1);
        EXPECT_TRUE(Device().switch_rules.empty());
        EXPECT_TRUE(Entries(MERX_SW_LKUP_PROMISC_VLAN).empty());
    }
    // An empty mask asks for no rule and succeeds, while a handle that has no VSI is refused
    // before any rule is made.
    EXPECT_EQ(merx_set_vsi_promisc(hw(), 1, 0, 0), MERX_SUCCESS);
    EXPECT_EQ(merx_set_vsi_promisc(hw(), 768, 0x01, 0), MERX_ERR_INVALID_PARAM);
    EXPECT_TRUE(Device().switch_rules.empty());
}

TEST_F(MerxFilterTest, PromiscuousBitsReadBackAndClearWithinTheirMask) {
    ASSERT_EQ(merx_set_vsi_promisc(hw(), 1, 0x3F, 0), MERX_SUCCESS);
    ASSERT_EQ(merx_set_vsi_promisc(hw(), 2, 0x10, 0), MERX_SUCCESS);
    // VSI 1 has six bits set and so six rules. The 0x10 of VSI 2 joins one of them and makes no
    // seventh.
    EXPECT_EQ(Rules(MERX_SW_LKUP_PROMISC).size(), 6u);  // broadcast Rx shared through a list
    uint8_t mask = 0;
    uint16_t vlan = 0xA5A5;
    ASSERT_EQ(merx_get_vsi_promisc(hw(), 1, &mask, &vlan), MERX_SUCCESS);
    EXPECT_EQ(mask, 0x3F);
    EXPECT_EQ(vlan, 0);
    ASSERT_EQ(merx_get_vsi_promisc(hw(), 2, &mask, &vlan), MERX_SUCCESS);
    EXPECT_EQ(mask, 0x10);
    // 0x3F without 0x15 leaves 0x2A. Two of the three cleared bits take their rules along, but the
    // rule for 0x10 stays for VSI 2, so six rules become four and the shared list is given up.
    ASSERT_EQ(merx_clear_vsi_promisc(hw(), 1, 0x15, 0), MERX_SUCCESS);
    ASSERT_EQ(merx_get_vsi_promisc(hw(), 1, &mask, &vlan), MERX_SUCCESS);
    EXPECT_EQ(mask, 0x2A);
    ASSERT_EQ(merx_get_vsi_promisc(hw(), 2, &mask, &vlan), MERX_SUCCESS);
    EXPECT_EQ(mask, 0x10);
    EXPECT_EQ(Rules(MERX_SW_LKUP_PROMISC).size(), 4u);
    EXPECT_TRUE(Device().vsi_lists.empty());
}

TEST_F(MerxFilterTest, DefaultVsiRulesSetAndClear) {
    merx_port_info* port = &Hw()->ports[0];
    ASSERT_EQ(merx_cfg_dflt_vsi(port, 1, true, MERX_FLTR_TX), MERX_SUCCESS);
    auto rules = Rules(MERX_SW_LKUP_DFLT);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].direction, 1);
    EXPECT_EQ(rules[0].source, kFirstVsi);
    EXPECT_EQ(port->dflt_tx_vsi_num, kFirstVsi);
    // The port remembers the rule id the firmware gave, which ties the port's record to a rule the
    // switch really holds.
    EXPECT_EQ(Device().switch_rules.count(port->dflt_tx_vsi_rule_id), 1u);
    ASSERT_EQ(merx_cfg_dflt_vsi(port, 2, true, MERX_FLTR_RX), MERX_SUCCESS);
    EXPECT_EQ(port->dflt_rx_vsi_num, kSecondVsi);
    ASSERT_EQ(merx_cfg_dflt_vsi(port, 1, false, MERX_FLTR_TX), MERX_SUCCESS);
    // After the clear the port's fields no longer name a VSI or a live rule, and the receive
    // default set in between is untouched.
    EXPECT_EQ(port->dflt_tx_vsi_rule_id, 5);
    EXPECT_EQ(port->dflt_tx_vsi_num, 0xFF);
    rules = Rules(MERX_SW_LKUP_DFLT);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].direction, 0);

    // The per-port default: set, then cleared by removing the VSI's filters.
    ASSERT_EQ(merx_cfg_dflt_vsi_per_port(hw(), 2, true, port), MERX_SUCCESS);
    EXPECT_EQ(port->dflt_vsi_num, kSecondVsi);
    ASSERT_EQ(Rules(MERX_SW_LKUP_DFLT_PORT).size(), 1u);
    EXPECT_EQ(Rules(MERX_SW_LKUP_DFLT_PORT)[0].action & 0x8, 0x8u);
    EXPECT_EQ(merx_cfg_dflt_vsi_per_port(hw(), 2, true, nullptr), MERX_ERR_INVALID_PARAM);
    merx_remove_vsi_fltr(hw(), 2);
    EXPECT_EQ(port->dflt_vsi_num, 0xFF);
    EXPECT_TRUE(Rules(MERX_SW_LKUP_DFLT_PORT).empty());
    // The first removal reset the port's default to 0xFF, so the second finds no port for this VSI
    // and logs that.
    merx_remove_vsi_fltr(hw(), 2);
    EXPECT_TRUE(Logged("no port_info for vsi_handle 2\n"));
}

// The counter call adds the MAC filter itself when there is none yet. The rule then points to a
// large action, whose first word forwards to the VSI and whose second names the counter.
TEST_F(MerxFilterTest, ACounterOnAMacRuleAndAnIndexOf0xFFFF) {
    merx_filter_info f = MacFilter(1, Mac(0x02, 0x91)).fltr_info;
    ASSERT_EQ(merx_add_mac_counter(hw(), &f), MERX_SUCCESS);
    auto entries = Entries(MERX_SW_LKUP_MAC);
    ASSERT_EQ(entries.size(), 1u);
    const uint16_t index = entries[0]->lg_act_idx;
    ASSERT_EQ(Device().large_actions.count(index), 1u);
    // Type 1 resources are counters and type 0x0B large actions; one of each is held at this
    // point.
    const uint16_t counter = *Device().resources[1].begin();
    EXPECT_EQ(entries[0]->counter_index, counter);
    EXPECT_EQ(Device().large_actions[index],
              (std::vector<uint32_t>{uint32_t(kFirstVsi) << 3 | 0x10000, (uint32_t(counter) << 3 & 0x3F8) | 7}));
    EXPECT_EQ(Device().switch_rules.at(entries[0]->fltr_info.fltr_rule_id).action, uint32_t(index) << 4 | 0x2);
    // A rule takes one such extra: a second counter is reported as existing, and a marker on a
    // rule that has a counter is refused.
    EXPECT_EQ(merx_add_mac_counter(hw(), &f), MERX_ERR_ALREADY_EXISTS);
    EXPECT_EQ(merx_add_mac_marker(hw(), &f, 0x1234), MERX_ERR_INVALID_PARAM);

    // A large action the firmware numbers 0xFFFF: -17, and the filter this
    // call added goes with the counter and the large action.
    Device().first_resource_id[0x0B] = 0xFFFF;
    merx_filter_info g = MacFilter(2, Mac(0x02, 0x92)).fltr_info;
    EXPECT_EQ(merx_add_mac_counter(hw(), &g), MERX_ERR_MAX_LIMIT);
    // The one entry, rule, counter and large action that remain belong to the first call.
    EXPECT_EQ(Entries(MERX_SW_LKUP_MAC).size(), 1u);
    EXPECT_EQ(Device().switch_rules.size(), 1u);
    EXPECT_EQ(Device().resources[1].size(), 1u);
    EXPECT_EQ(Device().resources[0x0B].size(), 1u);
}

TEST_F(MerxFilterTest, AMarkerFollowsItsRuleOntoAVsiList) {
    merx_filter_info f = MacFilter(1, Mac(0x03, 0x93)).fltr_info;
    ASSERT_EQ(merx_add_mac_marker(hw(), &f, 0x0456), MERX_SUCCESS);
    EXPECT_EQ(merx_add_mac_marker(hw(), &f, 0x0456), MERX_ERR_ALREADY_EXISTS);
    // 0xFFFF is refused as a marker value.
    EXPECT_EQ(merx_add_mac_marker(hw(), &f, 0xFFFF), MERX_ERR_INVALID_PARAM);
    merx_filter_entry* entry = Entries(MERX_SW_LKUP_MAC)[0];
    const uint16_t index = entry->lg_act_idx;
    EXPECT_EQ(Device().large_actions[index],
              (std::vector<uint32_t>{uint32_t(kFirstVsi) << 3 | 0x10000, 0xD, 0x380005u | 0x456u << 3}));
    // With a second VSI the rule still points to the same large action; its first word changes
    // from the VSI to the list, with 0x2000 added. Writing the list into the rule itself would
    // lose the marker.
    ASSERT_EQ(One(merx_add_mac_fltrs, MacFilter(2, Mac(0x03, 0x93))), MERX_SUCCESS);
    const uint16_t list = entry->fltr_info.fwd_id;
    EXPECT_EQ(Device().large_actions[index][0], uint32_t(list) << 3 | 0x10000 | 0x2000);
    EXPECT_EQ(Device().switch_rules.at(entry->fltr_info.fltr_rule_id).action, uint32_t(index) << 4 | 0x2);
}

TEST_F(MerxFilterTest, ReleaseFreesEveryListAndRule) {
    ASSERT_EQ(One(merx_add_mac_fltrs, MacFilter(1, Mac(0x01, 0xA1))), MERX_SUCCESS);
    ASSERT_EQ(One(merx_add_mac_fltrs, MacFilter(2, Mac(0x01, 0xA1))), MERX_SUCCESS);
    ASSERT_EQ(One(merx_add_vlan_fltrs, VlanFilter(1, 0x0E9)), MERX_SUCCESS);
    ASSERT_EQ(merx_set_vsi_promisc(hw(), 2, 0x41, 0x0FA), MERX_SUCCESS);
    // The two maps are the list shared by the MAC rule and the one-VSI list of the VLAN rule. The
    // promiscuous rule has a single VSI and needs none.
    ASSERT_EQ(MapCount(), 2u);
    // Under the leak checker a map or rule entry left behind fails the run.
    EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
    // The adapter is gone after the release, so the fixture's pointer is cleared to keep it from
    // being used again.
    handle_ = nullptr;
}

}  // namespace filter_cases
}  // namespace merx_switch_test
