// The rules after a reset: each VSI's filter and advanced rules added again
// from the replay lists, all filter rules replayed at once, and the dumps
// of one lookup type.
#include <cstddef>
#include <string>

#include "recipes_fixture.h"

namespace merx_recipes_test {
namespace replay_cases {

// The lowest bit of the first byte marks a group address: it is set in 0x03 and clear in 0x02,
// with which the tests' address for VSI 1 alone begins.
const std::array<uint8_t, 6> kGroupMac = {0x03, 0x1C, 0x2D, 0x3E, 0x4F, 0x5A};  // multicast: VSIs share it

// Adds rules through lists of one entry and cuts log lines down to their message, so that a test
// can compare a dump as plain text.
class Replay : public MerxRecipesTest {
protected:
    // Entry and list head are locals that end with the call, so the list is good for one add.
    // Calling it again with the same address and another handle joins that VSI to the existing
    // rule.
    int32_t AddMac(uint16_t handle, const std::array<uint8_t, 6>& mac) {
        merx_filter_list_entry entry = {};
        entry.fltr_info.lkup_type = MERX_SW_LKUP_MAC;
        entry.fltr_info.fltr_act = MERX_FWD_TO_VSI;
        entry.fltr_info.src_id = MERX_SRC_ID_VSI;
        entry.fltr_info.vsi_handle = handle;
        std::memcpy(entry.fltr_info.l_data.mac.mac_addr, mac.data(), 6);
        merx_list_head list;
        merx_init_list_head(&list);
        merx_list_add_tail(&entry.list_entry, &list);
        return merx_add_mac_fltrs(Hw(), &list);
    }
    int32_t AddVlan(uint16_t handle, uint16_t vlan) {
        merx_filter_list_entry entry = {};
        entry.fltr_info.lkup_type = MERX_SW_LKUP_VLAN;
        entry.fltr_info.fltr_act = MERX_FWD_TO_VSI;
        entry.fltr_info.src_id = MERX_SRC_ID_VSI;
        entry.fltr_info.vsi_handle = handle;
        entry.fltr_info.l_data.vlan.vlan_id = vlan;
        merx_list_head list;
        merx_init_list_head(&list);
        merx_list_add_tail(&entry.list_entry, &list);
        return merx_add_vlan_fltrs(Hw(), &list);
    }
    // The log's lines without their category and process prefix.
    static std::string Texts(const std::string& log) {
        // Cuts each line after its first ": " only, so "x: port[ 0]: y" becomes "port[ 0]: y" and
        // colons inside the message survive. A last line without a newline ends at the end of the
        // log.
        std::string texts;
        size_t at = 0;
        while (at < log.size()) {
            size_t end = log.find('\n', at);
            end = end == std::string::npos ? log.size() : end + 1;
            // The search can run past this line and hit a later one. The comparison with end
            // catches that, and the line is then kept whole.
            const size_t text = log.find(": ", at);
            texts += log.substr(text == std::string::npos || text >= end ? at : text + 2,
                                end - (text == std::string::npos || text >= end ? at : text + 2));
            at = end;
        }
        return texts;
    }
};

TEST_F(Replay, ASharedMacRuleComesBackForwardingToTheFirstVsiThenInANewList) {
    ASSERT_EQ(AddMac(1, kGroupMac), MERX_SUCCESS);
    ASSERT_EQ(AddMac(2, kGroupMac), MERX_SUCCESS);
    Reset();
    ASSERT_EQ(merx_replay_vsi_fltrs(Hw(), 1), MERX_SUCCESS);
    std::vector<SwitchRule> rules = Rules(MERX_SW_LKUP_MAC);
    ASSERT_EQ(rules.size(), 1u);
    // With the list bit clear the action's target is a VSI number; with it set, the target is the
    // ID of a VSI list. The bit must be tested before the target is read either way.
    EXPECT_EQ(rules[0].action & kListBit, 0u);
    EXPECT_EQ(Target(rules[0]), kVsiNumber[1]);
    ASSERT_EQ(merx_replay_vsi_fltrs(Hw(), 2), MERX_SUCCESS);
    rules = Rules(MERX_SW_LKUP_MAC);
    ASSERT_EQ(rules.size(), 1u);
    ASSERT_NE(rules[0].action & kListBit, 0u);
    EXPECT_EQ(List(Target(rules[0])), (std::set<uint16_t>{kVsiNumber[1], kVsiNumber[2]}));
    // The second replay joins the entry made by the first instead of adding one, so one entry
    // counts two VSIs.
    ASSERT_EQ(Entries(MERX_SW_LKUP_MAC).size(), 1u);
    EXPECT_EQ(Entries(MERX_SW_LKUP_MAC)[0]->vsi_count, 2);
}

// Freeing the active rules empties every recipe's active list and leaves
// the replay lists to bring the rules back.
TEST_F(Replay, FreeingTheActiveRulesKeepsTheReplayLists) {
    const std::array<uint8_t, 6> own = {0x02, 0x1C, 0x2D, 0x3E, 0x4F, 0x6B};
    ASSERT_EQ(AddMac(1, kGroupMac), MERX_SUCCESS);
    Reset();
    // Added after the reset, this address goes to the active list while the group address waits in
    // the replay list. The single active entry checked below shows the two are kept apart.
    ASSERT_EQ(AddMac(1, own), MERX_SUCCESS);
    ASSERT_EQ(AddVlan(2, 0x123), MERX_SUCCESS);
    ASSERT_EQ(Entries(MERX_SW_LKUP_MAC).size(), 1u);
    merx_free_all_active_rules(Hw());
    EXPECT_TRUE(Entries(MERX_SW_LKUP_MAC).empty());
    EXPECT_TRUE(Entries(MERX_SW_LKUP_VLAN).empty());
    const merx_list_head& replay = Hw()->switch_data->recp_list[MERX_SW_LKUP_MAC].filt_replay_rules;
    // The list is circular: an empty head points to itself, and a second step that lands on the
    // head again means exactly one entry.
    ASSERT_NE(replay.next, &replay);
    EXPECT_EQ(replay.next->next, &replay);
    // Emptied so that the one rule counted below can only come from the replay.
    Device().switch_rules.clear();
    ASSERT_EQ(merx_replay_vsi_fltrs(Hw(), 1), MERX_SUCCESS) << Log();
    ASSERT_EQ(Rules(MERX_SW_LKUP_MAC).size(), 1u);
    EXPECT_EQ(Target(Rules(MERX_SW_LKUP_MAC)[0]), kVsiNumber[1]);
}

TEST_F(Replay, AVsiReplayedTwiceFindsItsRuleProgrammed) {
    const std::array<uint8_t, 6> own = {0x02, 0x1C, 0x2D, 0x3E, 0x4F, 0x6B};
    ASSERT_EQ(AddMac(1, kGroupMac), MERX_SUCCESS);
    ASSERT_EQ(AddMac(2, kGroupMac), MERX_SUCCESS);
    ASSERT_EQ(AddMac(1, own), MERX_SUCCESS);
    Reset();
    ASSERT_EQ(merx_replay_vsi_fltrs(Hw(), 1), MERX_SUCCESS);
    // VSI 1 has a place in two rules, the shared one and its own. VSI 2's place in the shared rule
    // waits for its own replay.
    EXPECT_EQ(Rules(MERX_SW_LKUP_MAC).size(), 2u);
    // The shared rule's bit is cleared already; the rule of VSI 1 alone exists.
    EXPECT_EQ(merx_replay_vsi_fltrs(Hw(), 1), MERX_ERR_ALREADY_EXISTS);
    // The refused second replay neither doubles a rule nor takes one away.
    EXPECT_EQ(Rules(MERX_SW_LKUP_MAC).size(), 2u);
}

TEST_F(Replay, EveryVlanOfAVsiComesBackThoughTheyShareOnePruneList) {
    ASSERT_EQ(AddVlan(3, 0x123), MERX_SUCCESS);
    ASSERT_EQ(AddVlan(3, 0x456), MERX_SUCCESS);
    // Two VLANs of the same VSI use one list object, so a replay has to cope with the second rule
    // finding that list already made.
    ASSERT_EQ(Entries(MERX_SW_LKUP_VLAN)[0]->vsi_list_info, Entries(MERX_SW_LKUP_VLAN)[1]->vsi_list_info);
    // The second round resets what the first one replayed, so it also shows that replayed rules
    // can go through another reset.
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "all rules" : "one VSI");
        Reset();
        if (all) {
            // The whole replay works on the active lists.
            for (uint32_t i = 0; i < MERX_MAX_NUM_RECIPES; ++i) {
                // Moves the entries from the replay list, the first argument, to the active list,
                // the second. The order matters, and the active list must be empty beforehand, as
                // the reset leaves it.
                merx_sw_recipe& recipe = Hw()->switch_data->recp_list[i];
                merx_list_replace_init(&recipe.filt_replay_rules, &recipe.filt_rules);
            }
            ASSERT_EQ(merx_replay_all_rules(Hw()), MERX_SUCCESS) << Log();
        } else {
            ASSERT_EQ(merx_replay_vsi_fltrs(Hw(), 3), MERX_SUCCESS) << Log();
        }
        const std::vector<SwitchRule> rules = Rules(MERX_SW_LKUP_VLAN);
        ASSERT_EQ(rules.size(), 2u);
        EXPECT_EQ(Target(rules[0]), Target(rules[1]));
        EXPECT_EQ(Device().vsi_lists.at({4, Target(rules[0])}), std::set<uint16_t>{kVsiNumber[3]});
    }
}

TEST_F(Replay, AdvancedRulesComeBackForTheirOwnVsisOnly) {
    const std::vector<merx_adv_header> own = {Header(6, {0, 1})};
    // Same header and offsets as the one above but another value, so both rules fall under one
    // recipe; that is why a.rid counts two rules once VSI 2 is replayed.
    const std::vector<merx_adv_header> other = {Header(6, {0, 1}, 0x51)};
    const std::vector<merx_adv_header> shared = {Header(8, {0})};
    merx_rule_query_data a = {}, s = {};
    ASSERT_EQ(Add(own, Info(1), &a), MERX_SUCCESS);
    ASSERT_EQ(Add(other, Info(2)), MERX_SUCCESS);
    // VSI 2 creates the shared rule and VSI 1 joins it, yet VSI 1 is replayed first: the outcome
    // must not depend on who made the rule.
    ASSERT_EQ(Add(shared, Info(2), &s), MERX_SUCCESS);
    ASSERT_EQ(Add(shared, Info(1)), MERX_SUCCESS);
    Reset();
    ASSERT_EQ(merx_replay_vsi_fltrs(Hw(), 1), MERX_SUCCESS) << Log();
    std::vector<SwitchRule> rules = Rules(a.rid);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(Target(rules[0]), kVsiNumber[1]);
    ASSERT_EQ(AdvancedEntries(a.rid).size(), 1u);
    EXPECT_EQ(AdvancedEntries(a.rid)[0]->rule_info.vsi_handle, 1);
    // VSI 1's place in the shared rule comes back as a rule of its own.
    rules = Rules(s.rid);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(Target(rules[0]), kVsiNumber[1]);
    ASSERT_EQ(merx_replay_vsi_fltrs(Hw(), 2), MERX_SUCCESS);
    EXPECT_EQ(Rules(a.rid).size(), 2u);
    rules = Rules(s.rid);
    ASSERT_EQ(rules.size(), 1u);
    // VSI 2's replay turns VSI 1's single rule into one that forwards to a list, as happens with a
    // shared MAC rule.
    ASSERT_NE(rules[0].action & kListBit, 0u);
    EXPECT_EQ(List(Target(rules[0])), (std::set<uint16_t>{kVsiNumber[1], kVsiNumber[2]}));
}

TEST_F(Replay, AllFilterRulesAreAddedAgainWithTheirLists) {
    ASSERT_EQ(AddMac(1, kGroupMac), MERX_SUCCESS);
    ASSERT_EQ(AddMac(2, kGroupMac), MERX_SUCCESS);
    ASSERT_EQ(AddVlan(3, 0x123), MERX_SUCCESS);
    ASSERT_EQ(Add({Header(8, {0})}, Info(3)), MERX_SUCCESS);
    // No reset here: only the device's side is wiped, while the active lists keep their entries,
    // which is what the whole replay reads. The resources are cleared along with the lists so that
    // list IDs have to be allocated anew.
    Device().switch_rules.clear();
    Device().vsi_lists.clear();
    Device().resources[3].clear();
    Device().resources[4].clear();
    ASSERT_EQ(merx_replay_all_rules(Hw()), MERX_SUCCESS) << Log();
    const std::vector<SwitchRule> mac = Rules(MERX_SW_LKUP_MAC);
    ASSERT_EQ(mac.size(), 1u);
    ASSERT_NE(mac[0].action & kListBit, 0u);
    EXPECT_EQ(List(Target(mac[0])), (std::set<uint16_t>{kVsiNumber[1], kVsiNumber[2]}));
    const std::vector<SwitchRule> vlan = Rules(MERX_SW_LKUP_VLAN);
    ASSERT_EQ(vlan.size(), 1u);
    EXPECT_EQ(Device().vsi_lists.at({4, Target(vlan[0])}), std::set<uint16_t>{kVsiNumber[3]});
    // Advanced rules are not among them.
    EXPECT_TRUE(Rules(kFirstRecipe).empty());
    // The software entry stays although the device no longer has its rule.
    EXPECT_EQ(AdvancedEntries(kFirstRecipe).size(), 1u);
}

TEST_F(Replay, TheDumpsPrintEachLookupTypesRules) {
    ASSERT_EQ(AddMac(1, kGroupMac), MERX_SUCCESS);
    ASSERT_EQ(AddMac(2, kGroupMac), MERX_SUCCESS);
    ASSERT_EQ(AddVlan(3, 0x123), MERX_SUCCESS);
    // The dump prints these in decimal: 0x2B appears as 43 and 0x31 as 49.
    Hw()->ports[0].dflt_vsi_num = 0x2B;
    Hw()->ports[0].dflt_vsi_rule_id = 0x31;
    // Rule and list IDs are given out at run time, so the expected text takes them from the
    // entries. The references hold as long as no rule is removed before the dumps.
    const merx_filter_entry& mac = *Entries(MERX_SW_LKUP_MAC)[0];
    const merx_filter_entry& vlan = *Entries(MERX_SW_LKUP_VLAN)[0];
    struct Case {
        uint32_t type;
        std::vector<std::string> lines;
    };
    // The VLAN 0x123 is printed as 291, and the list ID is the low ten bits of fwd_id. Types 7 and
    // 12 stand for those without a dump, which print a single line saying so.
    const std::vector<Case> cases = {
        {1,
         {"\tDump MAC hash list of lookup type 1\n",
          "\tmac: 03:1c:2d:3e:4f:5a, vsi_count = 2, fw_act_flag = 2, lb_en = 1, lan_en = 1, filt_act = 1, "
          "filt_rule_id = " + std::to_string(mac.fltr_info.fltr_rule_id) + "\n"}},
        {4,
         {"\tDump VLAN hash list of lookup type 4\n",
          "\tvlan_id = 291, vsi_count = 1, vsi_list_id = " + std::to_string(vlan.fltr_info.fwd_id & 0x3FF) +
              ", fw_act_flag = 2, filt_act = 1, lb_en = 0, lan_en = 1, filt_rule_id = " +
              std::to_string(vlan.fltr_info.fltr_rule_id) + "\n"}},
        {10,
         {"\tDefault VSI per logical port filters (lookup type 10, filter act = 0)\n",
          "\tport[ 0]: dflt_vsi_num =  43, filt_rule_id = 49\n"}},
        {7, {"\tDump for this lookup type hasn't been implemented yet\n"}},
        {12, {"\tDump for this lookup type hasn't been implemented yet\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The log keeps growing, so the text from this mark on belongs to this case alone.
        // Comparing it whole makes an extra line fail as surely as a lost one.
        const size_t mark = Log().size();
        merx_print_lookup_rules(Hw(), c.type);
        std::string expected;
        for (const std::string& line : c.lines) expected += line;
        EXPECT_EQ(Texts(Log().substr(mark)), expected);
    }
}

}  // namespace replay_cases
}  // namespace merx_recipes_test
