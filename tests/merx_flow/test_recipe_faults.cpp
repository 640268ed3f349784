// Recipes that cannot be built: a recipe id refused part way, a template
// that cannot be read, recipes the firmware refuses or a profile it will
// not point at them, a package without the field vectors; and a release
// with rules in the active and replay lists.
#include "recipes_fixture.h"

namespace merx_recipes_test {
namespace recipe_fault_cases {

class RecipeFaults : public MerxRecipesTest {
protected:
    // Two groups and a root: three recipe ids.
    const std::vector<merx_adv_header> headers_ = {Header(0, {0, 1, 2}), Header(6, {0, 1})};

    void Refuse(uint16_t opcode, uint16_t retval) {
        sim::adminq::Fault fault;
        fault.opcode = opcode;
        fault.retval = retval;
        Device().faults.push_back(fault);
    }

    // Nothing of a failed recipe is held: no id, no element, no rule, and
    // the table has nothing created.
    void ExpectNothingHeld() {
        EXPECT_TRUE(RecipeIdsHeld().empty());
        EXPECT_EQ(Device().recipes.size(), HundredgigabitDevice::FirmwareRecipes().size());
        EXPECT_TRUE(Device().switch_rules.empty());
        for (uint32_t i = 0; i < MERX_MAX_NUM_RECIPES; ++i) {
            EXPECT_FALSE(Hw()->switch_data->recp_list[i].recp_created) << i;
        }
    }
};

TEST_F(RecipeFaults, AnIdRefusedPartWayGivesBackTheIdsTaken) {
    Device().first_resource_id[5] = 62;  // two ids left below 64
    EXPECT_EQ(Add(headers_, Info(1)), MERX_ERR_AQ_ERROR);
    EXPECT_EQ(Count(0x0208), 3u);
    EXPECT_EQ(Count(0x0209), 2u);
    EXPECT_EQ(Count(0x0290), 0u);
    ExpectNothingHeld();
    // With the ids back a one-group recipe fits.
    merx_rule_query_data added = {};
    ASSERT_EQ(Add({Header(6, {0, 1})}, Info(1), &added), MERX_SUCCESS);
    EXPECT_EQ(added.rid, 62);
}

TEST_F(RecipeFaults, ATemplateThatCannotBeReadEndsBeforeAnyIdIsTaken) {
    Refuse(0x0292, 12);
    EXPECT_EQ(Add(headers_, Info(1)), MERX_ERR_AQ_ERROR);
    EXPECT_EQ(Count(0x0208), 0u);
    ExpectNothingHeld();
}

TEST_F(RecipeFaults, RecipesRefusedOrAProfileRefusedGiveEverythingBack) {
    // The firmware refuses the elements.
    Refuse(0x0290, 14);
    EXPECT_EQ(Add(headers_, Info(1)), MERX_ERR_AQ_ERROR);
    ExpectNothingHeld();
    // Profile 6 runs a recipe the firmware no longer holds, so its new
    // bitmap is refused after profile 5 took the new recipes: profile 5
    // is pointed away from them again.
    Device().profile_recipes[5] = uint64_t(1) << 3;
    Device().profile_recipes[6] = uint64_t(1) << 40;
    Device().events.clear();
    EXPECT_EQ(Add(headers_, Info(1)), MERX_ERR_AQ_ERROR);
    EXPECT_EQ(Count(0x0291), 3u);
    EXPECT_EQ(Device().profile_recipes[5], uint64_t(1) << 3);
    ExpectNothingHeld();
}

TEST_F(RecipeFaults, ARewriteRefusedLeavesNoRuleOrListBehind) {
    const std::vector<merx_adv_header> headers = {Header(6, {0, 1})};
    // The new rule cannot be pointed at its VSI: it is taken out again.
    Refuse(0x02A1, 12);
    merx_rule_query_data added = {};
    EXPECT_EQ(Add(headers, Info(1), &added), MERX_ERR_AQ_ERROR);
    EXPECT_TRUE(Device().switch_rules.empty());
    EXPECT_TRUE(AdvancedEntries(12).empty());
    // A second VSI's list cannot be put in the rule: the list goes back.
    ASSERT_EQ(Add(headers, Info(1), &added), MERX_SUCCESS);
    Refuse(0x02A1, 12);
    EXPECT_EQ(Add(headers, Info(2)), MERX_ERR_AQ_ERROR);
    EXPECT_TRUE(Device().resources[3].empty());
    EXPECT_EQ(MapCount(), 0u);
    const std::vector<SwitchRule> rules = Rules(added.rid);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(Target(rules[0]), kVsiNumber[1]);
    ASSERT_EQ(AdvancedEntries(added.rid).size(), 1u);
    EXPECT_EQ(AdvancedEntries(added.rid)[0]->vsi_count, 1);
}

TEST_F(RecipeFaults, APackageWithoutTheFieldVectorsBuildsNoRecipe) {
    EXPECT_EQ(Add({Header(5, {0})}, Info(1)), MERX_ERR_CFG);  // protocol 40 is in no vector
    EXPECT_EQ(Count(0x0208), 0u);
    ExpectNothingHeld();
}

// What the release frees is checked by the sanitizers' build: advanced and
// filter rules in the active and the replay lists, with their VSI lists.
TEST_F(RecipeFaults, ReleaseFreesActiveAndReplayRules) {
    ASSERT_EQ(Add(headers_, Info(1)), MERX_SUCCESS);
    ASSERT_EQ(Add(headers_, Info(2)), MERX_SUCCESS);
    merx_filter_list_entry mac = {};
    mac.fltr_info.lkup_type = MERX_SW_LKUP_MAC;
    mac.fltr_info.fltr_act = MERX_FWD_TO_VSI;
    mac.fltr_info.src_id = MERX_SRC_ID_VSI;
    mac.fltr_info.vsi_handle = 3;
    const uint8_t address[6] = {0x03, 0x1C, 0x2D, 0x3E, 0x4F, 0x5A};
    std::memcpy(mac.fltr_info.l_data.mac.mac_addr, address, 6);
    merx_list_head list;
    merx_init_list_head(&list);
    merx_list_add_tail(&mac.list_entry, &list);
    ASSERT_EQ(merx_add_mac_fltrs(Hw(), &list), MERX_SUCCESS);
    Reset();
    merx_rule_query_data added = {};
    ASSERT_EQ(Add({Header(8, {0})}, Info(3), &added), MERX_SUCCESS);
    EXPECT_EQ(AdvancedEntries(14, true).size(), 1u);
    EXPECT_EQ(AdvancedEntries(added.rid).size(), 1u);
    // The test's end releases the adapter with all of them held.
}

}  // namespace recipe_fault_cases
}  // namespace merx_recipes_test
