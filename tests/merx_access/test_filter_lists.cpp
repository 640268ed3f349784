// The filter-list operations of a 100-gigabit adapter: caller descriptions
// turned into the switch layer's filters, sorted by kind, added and removed
// as rules in the firmware's switch.
#include "../merx_switch/merx_switch_fixture.h"
#include "merx_access_fixture.h"

namespace merx_access_test {
namespace {

using merx_switch_test::kFirstVsi;
using merx_switch_test::kSecondVsi;
using merx_switch_test::SwitchRule;

// The opcode by which the tests look for add-rule commands and plant a failing answer.
constexpr uint16_t kAddRules = 0x02A0;

// Each test starts with two VSIs, handles 1 and 2. Filters name a VSI by handle, whereas the rules
// in the model's switch carry its number, kFirstVsi or kSecondVsi.
class FilterListTest : public merx_switch_test::MerxSwitchTest {
protected:
    void SetUp() override {
        OpenSwitch();
        // A fatal assertion inside OpenSwitch returns only from that helper, so the setup has to
        // stop here by itself.
        if (HasFatalFailure()) return;
        ASSERT_EQ(AddVsi(1, kFirstVsi), MERX_SUCCESS);
        ASSERT_EQ(AddVsi(2, kSecondVsi), MERX_SUCCESS);
    }

    static VEK_MERX_FILTER Filter(uint32_t kind, uint32_t vsi) {
        VEK_MERX_FILTER filter;
        std::memset(&filter, 0, sizeof(filter));
        filter.Kind = kind;
        filter.VsiHandle = vsi;
        filter.Action = MERX_FWD_TO_VSI;
        // Status and RuleValue start as patterns, so a test can tell a value copied back from a
        // field that was never written.
        filter.Status = 0xA5A5A5A5u;
        filter.RuleValue = 0x5A5A5A5Au;
        return filter;
    }
    static void SetMac(uint8_t* address, uint8_t first, uint8_t last) {
        // The lowest bit of the first byte marks a multicast address: 0x01 has it set, 0x02 does
        // not.
        const uint8_t mac[6] = {first, 0x1C, 0x2D, 0x3E, 0x4F, last};
        std::memcpy(address, mac, 6);
    }
    // The mixed array: a unicast and a multicast MAC, MAC and VLAN, VLAN,
    // ethertype and MAC.
    std::vector<VEK_MERX_FILTER> Mixed() {
        // Kind 0 stands both first and last. Sorting by kind brings the two together, so results
        // copied back in sorted order would land on the wrong entries.
        std::vector<VEK_MERX_FILTER> filters;
        filters.push_back(Filter(0, 1));
        SetMac(filters.back().Match.Mac.Address, 0x02, 0x61);
        filters.push_back(Filter(1, 2));
        SetMac(filters.back().Match.MacVlan.Address, 0x02, 0x72);
        filters.back().Match.MacVlan.Vlan = 0x123;
        filters.push_back(Filter(2, 1));
        filters.back().Match.Vlan.Vlan = 0x234;
        filters.push_back(Filter(3, 2));
        filters.back().Match.EtherTypeMac.EtherType = 0x88CC;
        SetMac(filters.back().Match.EtherTypeMac.Address, 0x02, 0x83);
        filters.push_back(Filter(0, 2));
        SetMac(filters.back().Match.Mac.Address, 0x01, 0x94);
        return filters;
    }
    const SwitchRule* RuleAt(uint32_t index) {
        // The model keys its rules by 16 bits, so the caller's 32-bit rule value is narrowed for
        // the search; null means no such rule.
        auto found = Device().switch_rules.find(static_cast<uint16_t>(index));
        return found != Device().switch_rules.end() ? &found->second : nullptr;
    }
};

TEST_F(FilterListTest, AMixedArrayLandsAsRulesWithStatusAndRuleCopiedBack) {
    std::vector<VEK_MERX_FILTER> filters = Mixed();
    ASSERT_EQ(_VekMerxAddFilters(handle_, filters.data(), static_cast<uint32_t>(filters.size())), VEK_SUCCESS)
        << Log();
    // Expected recipes and source VSIs stand in the caller's order, not in the order of the sorted
    // lists.
    const uint16_t recipes[] = {MERX_SW_LKUP_MAC, MERX_SW_LKUP_MAC_VLAN, MERX_SW_LKUP_VLAN, MERX_SW_LKUP_ETHERTYPE_MAC,
                                MERX_SW_LKUP_MAC};
    const uint16_t sources[] = {kFirstVsi, kSecondVsi, kFirstVsi, kSecondVsi, kSecondVsi};
    // A set drops duplicates, so its size shows whether two filters were given the same rule.
    std::set<uint32_t> rules;
    for (size_t i = 0; i < filters.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(filters[i].Status, 0u);
        const SwitchRule* rule = RuleAt(filters[i].RuleValue);
        ASSERT_NE(rule, nullptr) << filters[i].RuleValue;
        EXPECT_EQ(rule->recipe, recipes[i]);
        EXPECT_EQ(rule->source, sources[i]);
        rules.insert(filters[i].RuleValue);
    }
    EXPECT_EQ(rules.size(), filters.size()) << "one rule each";
    EXPECT_EQ(Device().switch_rules.size(), filters.size());
    const SwitchRule& ethertype = *RuleAt(filters[3].RuleValue);
    // An Ethernet header begins with the destination address, hence the comparison with its first
    // six bytes.
    EXPECT_EQ(std::memcmp(ethertype.header.data(), filters[3].Match.EtherTypeMac.Address, 6), 0);

    // The removal gets the array just as the add left it, with Status and RuleValue filled in.
    ASSERT_EQ(_VekMerxRemoveFilters(handle_, filters.data(), static_cast<uint32_t>(filters.size())), VEK_SUCCESS)
        << Log();
    EXPECT_TRUE(Device().switch_rules.empty());
    for (const VEK_MERX_FILTER& filter : filters) EXPECT_EQ(filter.Status, 0u);
}

TEST_F(FilterListTest, OneFilterAddsAndRemovesAlone) {
    VEK_MERX_FILTER filter = Filter(2, 2);
    filter.Match.Vlan.Vlan = 0x345;
    ASSERT_EQ(_VekMerxAddFilter(handle_, &filter), VEK_SUCCESS) << Log();
    ASSERT_NE(RuleAt(filter.RuleValue), nullptr);
    EXPECT_EQ(RuleAt(filter.RuleValue)->recipe, MERX_SW_LKUP_VLAN);
    ASSERT_EQ(_VekMerxRemoveFilter(handle_, &filter), VEK_SUCCESS);
    EXPECT_TRUE(Device().switch_rules.empty());
}

TEST_F(FilterListTest, ABadDescriptionAddsNothing) {
    struct Case {
        const char* what;
        uint32_t kind, action, vsi, destination;
    };
    // Every row sets all four fields, so only the one named is out of range. The handle 0x10001
    // would become the valid handle 1 if cut to 16 bits, and 0x400 and 0x800 would become
    // destination 0 if cut to 10 and 11 bits; they must be refused, not shortened.
    const Case cases[] = {
        {"kind above 3", 4, MERX_FWD_TO_VSI, 1, 0},
        {"action above 4", 0, 5, 1, 0},
        {"VSI handle beyond 16 bits", 0, MERX_FWD_TO_VSI, 0x10001, 0},
        {"destination beyond 10 bits", 0, MERX_FWD_TO_VSI_LIST, 1, 0x400},
        {"destination beyond 11 bits", 0, MERX_FWD_TO_Q, 1, 0x800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<VEK_MERX_FILTER> filters = Mixed();
        // The bad entry has two good ones before it. That no command is sent shows the whole array
        // is checked before the first rule goes out.
        VEK_MERX_FILTER& bad = filters[2];
        bad.Kind = c.kind;
        bad.Action = c.action;
        bad.VsiHandle = c.vsi;
        bad.Destination = c.destination;
        EXPECT_EQ(_VekMerxAddFilters(handle_, filters.data(), static_cast<uint32_t>(filters.size())), 1u);
        EXPECT_TRUE(Sent(kAddRules).empty());
        EXPECT_TRUE(Device().switch_rules.empty());
        EXPECT_EQ(filters[0].Status, 0xA5A5A5A5u) << "nothing copied back";
    }
    // A queue action keeps its 11-bit destination.
    merx_filter_info info;
    // 0x7FF is the largest 11-bit value and lies above the 10-bit limit of 0x3FF, so the permitted
    // width depends on the action.
    VEK_MERX_FILTER queue = Filter(0, 1);
    queue.Action = MERX_FWD_TO_Q;
    queue.Destination = 0x7FF;
    ASSERT_EQ(_VekMerxBuildFilterInfo(&queue, &info), VEK_SUCCESS);
    EXPECT_EQ(info.fwd_id, 0x7FFu);
    EXPECT_EQ(info.lkup_type, MERX_SW_LKUP_MAC);
}

TEST_F(FilterListTest, AFailingListFailsTheCallAndTheOthersStillLand) {
    // Different kinds go into separate lists, so one can fail while the other is still sent.
    std::vector<VEK_MERX_FILTER> filters = {Filter(0, 1), Filter(2, 2)};
    SetMac(filters[0].Match.Mac.Address, 0x02, 0x61);
    filters[1].Match.Vlan.Vlan = 0x456;
    // The planted error answers the MAC list's command; the VLAN list's command goes through.
    Device().faults.push_back(Answer(kAddRules, 16));
    // Unlike a bad description, a failure at this stage does not mean that nothing was added: the
    // caller has to expect that some rules are in place.
    EXPECT_EQ(_VekMerxAddFilters(handle_, filters.data(), 2), 0xC86A0A02u);
    ASSERT_NE(RuleAt(filters[1].RuleValue), nullptr);
    EXPECT_EQ(RuleAt(filters[1].RuleValue)->recipe, MERX_SW_LKUP_VLAN);
    EXPECT_EQ(Device().switch_rules.size(), 1u) << "the MAC rule is not there";
}

}  // namespace
}  // namespace merx_access_test
