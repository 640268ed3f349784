// Recipes and advanced rules: the lookup words a rule's headers give, the
// recipes they are grouped into and the profiles that run them, the packet
// template and the values written into it, VSI lists of shared rules and
// the removal of rules and of a VSI's rules.
#include "recipes_fixture.h"

namespace merx_recipes_test {
namespace recipe_cases {

// Drives rules from a list of protocol headers down to what the simulated device holds, and checks
// both sides. A test hands headers and a target to Add, which fills a query record with the recipe
// id, rule id and VSI handle. That record is the key for reading the device's rules back and for
// removing the rule. Device state such as recipes, rules and VSI lists is compared with the
// driver's own entries, since a change must reach both. Opcode counts show which commands were
// sent.
class Recipes : public MerxRecipesTest {};

TEST_F(Recipes, WordsActionsAndRecipeCountsAreRefusedBeforeAnythingIsAllocated) {
    merx_adv_header bad_mask = Header(6, {0});
    // Sets one byte of the two-byte mask word at index 1. A mask word has to be whole, so this is
    // refused as a bad parameter, not as a configuration error.
    bad_mask.mask[1] = 0x00FF;
    struct Case {
        const char* name;
        std::vector<merx_adv_header> headers;
        merx_advanced_rule_info info;
        int32_t expected;
    };
    // Two limits are told apart here by their codes. 21 words fail the word check with
    // MERX_ERR_CFG, while 20 pass it and fail later on the recipe count: 20 / 4 = 5 groups, plus a
    // root, makes 6.
    const std::vector<Case> cases = {
        {"21 words", {Header(4, FirstWords(20)), Header(6, {0})}, Info(1), MERX_ERR_CFG},
        // 20 words pass the word check; at most four to a recipe they need
        // five recipes and a root.
        {"20 words, six recipes", {Header(4, FirstWords(20))}, Info(1), MERX_ERR_MAX_LIMIT},
        {"a tunnel match of five recipes", {Header(4, FirstWords(16))}, Info(1, MERX_FWD_TO_VSI, 2),
         MERX_ERR_MAX_LIMIT},
        {"type 13", {Header(13, {0})}, Info(1), MERX_ERR_CFG},
        {"a header without words", {Header(6, {0}), Header(7, {})}, Info(1), MERX_ERR_CFG},
        {"a word only beyond the protocol's", {Header(6, {2})}, Info(1), MERX_ERR_CFG},
        {"a mask word half set", {bad_mask}, Info(1), MERX_ERR_INVALID_PARAM},
        {"no headers", {}, Info(1), MERX_ERR_INVALID_PARAM},
        {"forward to a list", {Header(6, {0})}, Info(1, MERX_FWD_TO_VSI_LIST), MERX_ERR_CFG},
        {"a handle without a VSI", {Header(6, {0})}, Info(9), MERX_ERR_INVALID_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Add(c.headers, c.info), c.expected);
    }
    // Opcode 0x0208 takes a recipe id and 0x0290 writes recipes. Zero of both shows that the
    // refusals came before the device was changed, so there was nothing to give back.
    EXPECT_EQ(Count(0x0208), 0u);
    EXPECT_EQ(Count(0x0290), 0u);
    EXPECT_TRUE(Device().switch_rules.empty());
    // Sixteen words without a tunnel match fit four recipes and a root.
    merx_rule_query_data added = {};
    ASSERT_EQ(Add({Header(4, FirstWords(16))}, Info(1), &added), MERX_SUCCESS);
    // 16 / 4 = 4 groups take ids 12 to 15 and the root takes the last one, 16. The root's id is
    // the one reported to the caller, because rules are attached to the root.
    EXPECT_EQ(RecipeIdsHeld(), (std::set<uint16_t>{12, 13, 14, 15, 16}));
    EXPECT_EQ(added.rid, 16);
}

TEST_F(Recipes, TwoGroupsAndARootAreWrittenAndEveryProfileWithTheProtocolsRunsThem) {
    // Gives profile 6 a recipe of its own beforehand, so that the check further down can tell
    // adding to a profile's bitmap from overwriting it.
    Device().profile_recipes[6] = uint64_t(1) << 1;
    // Words (1,0), (1,2), (1,4) are a preferred group; (49,0), (49,2) the rest.
    const std::vector<merx_adv_header> headers = {Header(0, {0, 1, 2}), Header(6, {0, 1})};
    merx_rule_query_data added = {};
    ASSERT_EQ(Add(headers, Info(1), &added), MERX_SUCCESS) << Log();
    EXPECT_EQ(added.rid, 14);
    EXPECT_EQ(added.vsi_handle, 1);
    ASSERT_EQ(Count(0x0290), 1u);
    // One command carries all three elements, the two groups and their root.
    EXPECT_EQ(Sent(0x0290)[0].Word(16), 3);
    // Expected group elements start as a copy of firmware recipe 1, so a byte the lambda does not
    // set must come through from that template unchanged.
    const Element tmpl = HundredgigabitDevice::FirmwareRecipes()[1];
    // Builds the element expected for a group that is not the root: its id stands in bytes 0 and
    // 16 without the 0x80 bit that marks a root. The lookups are word indexes for bytes 18 to 21,
    // and chain is the result index through which the root reads this group.
    auto group = [&tmpl](uint8_t id, std::vector<uint8_t> lookups, uint8_t chain) {
        Element e = tmpl;
        e[0] = id;
        e[16] = id;
        e[17] = 0;
        e[22] = 0xFF, e[23] = 0;
        for (unsigned i = 0; i < 4; ++i) {
            // An unused slot holds 0x80 with a zero mask, a used one its word index with a full
            // mask. Recipe 13 has two lookups, so bytes 18 and 19 are indexes, 20 and 21 are 0x80,
            // and mask bytes 28 to 31 are 0.
            const bool used = i < lookups.size();
            e[18 + i] = used ? lookups[i] : 0x80;
            e[24 + 2 * i] = e[25 + 2 * i] = used ? 0xFF : 0;
        }
        e[32] = static_cast<uint8_t>(0x80 | chain);
        return e;
    };
    EXPECT_EQ(Device().recipes[12], group(12, {WordIndex(1, 0), WordIndex(1, 2), WordIndex(1, 4)}, 47));
    EXPECT_EQ(Device().recipes[13], group(13, {WordIndex(49, 0), WordIndex(49, 2)}, 46));
    // Unlike the groups, the root is expected to start from zeros, so nothing of the template may
    // be left in it.
    Element root = {};
    root[0] = 14;
    root[16] = 14 | 0x80;
    // The bitmap of joined recipes starts at byte 4, so byte 5 covers ids 8 to 15 and 0x30 sets
    // bits 12 and 13. The root's own id is not in it.
    root[5] = 0x30;  // recipes 12 and 13
    // The root looks up the groups' results, not packet words: 47 and 46 are the chain indexes
    // given to recipes 12 and 13 above, each compared under a full 16-bit mask.
    root[17] = 47, root[18] = 46;
    for (unsigned i = 22; i < 26; ++i) root[i] = 0xFF;
    EXPECT_EQ(Device().recipes[14], root);
    // Three bits from 12 up, 0x7000: profiles run the groups as well as the root. Profile 6 must
    // end with 0x7002, its earlier recipe 1 kept.
    const uint64_t ours = uint64_t(7) << 12;
    EXPECT_EQ(Device().profile_recipes[5], ours);
    EXPECT_EQ(Device().profile_recipes[6], ours | 2u);
    EXPECT_EQ(merx_find_recipe(Hw(), &Hw()->switch_data->recp_list[14].lkup_exts), 14);

    // The same words with other values: the recipe is found, a second rule made.
    ASSERT_EQ(Add({Header(6, {1, 0}, 0x61), Header(0, {2, 1, 0}, 0x71)}, Info(2), &added), MERX_SUCCESS);
    // Headers and words were given in the opposite order this time, so finding a recipe must not
    // depend on the order. The count of 0x0290 staying at 1 shows that it was reused.
    EXPECT_EQ(added.rid, 14);
    EXPECT_EQ(Count(0x0290), 1u);
    const std::vector<SwitchRule> rules = Rules(14);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(Target(rules[0]), kVsiNumber[1]);
    EXPECT_EQ(Target(rules[1]), kVsiNumber[2]);
    EXPECT_EQ(rules[1].direction, 1);  // transmit: no receive flag
    EXPECT_EQ(rules[1].source, kVsiNumber[2]);
    EXPECT_EQ(AdvancedEntries(14).size(), 2u);
    EXPECT_TRUE(Hw()->switch_data->recp_list[14].adv_rule);
}

TEST_F(Recipes, OneGroupIsItsOwnRootWithTheRulesPriority) {
    merx_rule_query_data added = {};
    ASSERT_EQ(Add({Header(8, {0, 1})}, Info(3), &added), MERX_SUCCESS);
    EXPECT_EQ(added.rid, 12);
    EXPECT_EQ(RecipeIdsHeld(), std::set<uint16_t>{12});
    const Element tmpl = HundredgigabitDevice::FirmwareRecipes()[1];
    const Element& e = Device().recipes[12];
    EXPECT_EQ(e[16], 12 | 0x80);
    // With a single group the bitmap names the recipe itself: 0x10 in the second byte is bit 12.
    EXPECT_EQ(std::vector<uint8_t>(e.begin() + 4, e.begin() + 12), std::vector<uint8_t>({0, 0x10, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(e[18], WordIndex(96, 0));
    EXPECT_EQ(e[19], WordIndex(96, 2));
    EXPECT_EQ(e[37], 0x5A);
    EXPECT_EQ(e[32], tmpl[32]);  // one recipe chains nothing
    EXPECT_EQ(e[40], tmpl[40]);
}

TEST_F(Recipes, TheTemplateFollowsTheTunnelTypeThenAUdpHeader) {
    struct Case {
        const char* name;
        std::vector<merx_adv_header> headers;
        uint32_t tun_type;
        size_t length;
        size_t at;  // two bytes that tell the templates apart
        std::array<uint8_t, 2> bytes;
    };
    // The tunnel type decides first: type 4 gets the 76-byte packet although a UDP header is
    // present. Types 0, 1 and 2 leave the choice to the headers, where UDP wins over TCP even when
    // it is listed second.
    const std::vector<Case> cases = {
        {"UDP beside TCP", {Bare(6, {0}), Bare(7, {1})}, 0, 64, 34, {0x00, 0x35}},
        {"UDP first", {Bare(7, {0})}, 1, 64, 36, {0x00, 0x17}},
        {"tunnel 4", {Bare(7, {0})}, 4, 76, 36, {0x65, 0x58}},
        {"tunnel 6", {Bare(6, {0})}, 6, 76, 22, {0x40, 0x2f}},
        {"TCP", {Bare(6, {0})}, 2, 56, 46, {0x50, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        merx_rule_query_data added = {};
        ASSERT_EQ(Add(c.headers, Info(1, MERX_FWD_TO_VSI, c.tun_type), &added), MERX_SUCCESS);
        const std::vector<SwitchRule> rules = Rules(added.rid);
        ASSERT_EQ(rules.size(), 1u);
        ASSERT_EQ(rules[0].packet.size(), c.length);
        EXPECT_EQ(rules[0].packet[c.at], c.bytes[0]);
        EXPECT_EQ(rules[0].packet[c.at + 1], c.bytes[1]);
        EXPECT_EQ(rules[0].packet[12], 0x08);  // every template starts as IPv4 over Ethernet
        // Clears the record of commands so that the count below covers this case's removal alone.
        Device().events.clear();
        EXPECT_EQ(merx_remove_advanced_rule_by_id(Hw(), &added), MERX_SUCCESS);
        ASSERT_EQ(Count(0x02A2), 1u);
        // The removal's buffer is sized for the packet plus 16 bytes, for example 80 for a 64-byte
        // template and 92 for a 76-byte one.
        EXPECT_EQ(Sent(0x02A2)[0].datalen, c.length + 16);
        EXPECT_TRUE(Rules(added.rid).empty());
        EXPECT_TRUE(AdvancedEntries(added.rid).empty());
    }
}

TEST_F(Recipes, ValuesAreWrittenWhereTheirProtocolLiesAndZerosKeepTheTemplate) {
    // Makes a header of seeded values and clears the bytes from zero_from up to, but not
    // including, zero_to. Equal bounds clear nothing, so values(8, 0, 0) stays whole.
    auto values = [](uint32_t type, unsigned zero_from, unsigned zero_to) {
        merx_adv_header header = Header(type, {0}, 0x21);
        for (unsigned i = zero_from; i < zero_to; ++i) header.h_raw[i] = 0;
        return header;
    };
    const merx_adv_header udp = values(7, 0, 4);  // chooses the UDP template, writes nothing
    const std::vector<uint8_t> tmpl = {0x00, 0x35, 0x00, 0x17, 0x00, 0x10, 0x5a, 0x3a};
    struct Case {
        const char* name;
        merx_adv_header header;
        size_t at;
        std::vector<uint8_t> expected;
    };
    const merx_adv_header full = values(8, 0, 0);
    const merx_adv_header high = values(8, 0, 2);
    const merx_adv_header ipv4 = values(2, 0, 0);
    const merx_adv_header ipv4_high = values(2, 12, 16);
    const merx_adv_header tunnel = values(9, 0, 0);
    const merx_adv_header inner = values(1, 0, 0);
    auto raw = [](const merx_adv_header& h, size_t from, size_t to) {
        return std::vector<uint8_t>(h.h_raw + from, h.h_raw + to);
    };
    // A zero pair of bytes keeps the template's pair while its neighbours are still written: 0x00,
    // 0x35 stay and header bytes 2 to 7 follow.
    std::vector<uint8_t> high_expected = {0x00, 0x35};
    const std::vector<uint8_t> high_values = raw(high, 2, 8);
    high_expected.insert(high_expected.end(), high_values.begin(), high_values.end());
    std::vector<uint8_t> ipv4_high_expected = {0, 0, 0, 0};
    const std::vector<uint8_t> ipv4_high_values = raw(ipv4_high, 16, 20);
    ipv4_high_expected.insert(ipv4_high_expected.end(), ipv4_high_values.begin(), ipv4_high_values.end());
    // Offsets add up from the outer headers: 14 bytes of Ethernet put the IPv4 addresses at 14 +
    // 12 = 26, 20 of IPv4 put the ports at 34, and 8 of UDP put the tunnel header at 42 with its
    // id at 46. The inner Ethernet header is also written at 42 and would overlap the id, so the
    // two are tested in separate cases.
    const std::vector<Case> cases = {
        {"ports, bytes 0-3 zero", udp, 34, tmpl},
        {"ports whole", full, 34, raw(full, 0, 8)},
        {"ports, bytes 0-1 zero", high, 34, high_expected},
        {"addresses", ipv4, 26, raw(ipv4, 12, 20)},
        {"addresses, bytes 12-15 zero", ipv4_high, 26, ipv4_high_expected},
        {"tunnel id", tunnel, 46, raw(tunnel, 4, 8)},
        {"inner Ethernet", inner, 42, raw(inner, 0, 14)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<merx_adv_header> headers = {udp};
        // The first case is the UDP header itself, which is already in the list and must not be
        // added twice.
        if (c.header.type != 7) headers.push_back(c.header);
        merx_rule_query_data added = {};
        ASSERT_EQ(Add(headers, Info(1), &added), MERX_SUCCESS) << Log();
        const std::vector<SwitchRule> rules = Rules(added.rid);
        ASSERT_EQ(rules.size(), 1u);
        ASSERT_EQ(rules[0].packet.size(), 64u);
        EXPECT_EQ(std::vector<uint8_t>(rules[0].packet.begin() + static_cast<long>(c.at),
                                       rules[0].packet.begin() + static_cast<long>(c.at + c.expected.size())),
                  c.expected);
        // Cases with the same words and other values share a recipe, as both type 8 cases do. A
        // rule left behind would break the next case's check for exactly one rule.
        ASSERT_EQ(merx_remove_advanced_rule_by_id(Hw(), &added), MERX_SUCCESS);
    }
}

TEST_F(Recipes, AnotherVsiSharesTheRuleThroughAListThatGoesWhenOneVsiIsLeft) {
    const std::vector<merx_adv_header> headers = {Header(6, {0, 1})};
    merx_rule_query_data added = {};
    ASSERT_EQ(Add(headers, Info(1), &added), MERX_SUCCESS);
    // While the rule points straight at one VSI, adding that VSI again is an error. Once a list
    // exists, the same repeat succeeds, as shown further down.
    EXPECT_EQ(Add(headers, Info(1)), MERX_ERR_ALREADY_EXISTS);
    ASSERT_EQ(Add(headers, Info(2)), MERX_SUCCESS);
    std::vector<SwitchRule> rules = Rules(added.rid);
    ASSERT_EQ(rules.size(), 1u);
    ASSERT_NE(rules[0].action & kListBit, 0u);
    const uint16_t list = Target(rules[0]);
    EXPECT_EQ(List(list), (std::set<uint16_t>{kVsiNumber[1], kVsiNumber[2]}));
    ASSERT_EQ(Add(headers, Info(3)), MERX_SUCCESS);
    // Starts with values no rule here has, so the checks prove that the call fills in all three
    // fields even when it changes nothing.
    merx_rule_query_data again = {0x7A1, 0x7B2, 0x7C3};
    EXPECT_EQ(Add(headers, Info(2), &again), MERX_SUCCESS);  // a member already, reported as such
    EXPECT_EQ(again.rid, added.rid);
    EXPECT_EQ(again.rule_id, added.rule_id);
    EXPECT_EQ(again.vsi_handle, 2);
    EXPECT_EQ(List(list), (std::set<uint16_t>{kVsiNumber[1], kVsiNumber[2], kVsiNumber[3]}));
    ASSERT_EQ(AdvancedEntries(added.rid).size(), 1u);
    EXPECT_EQ(AdvancedEntries(added.rid)[0]->vsi_count, 3);
    // A queue rule cannot join VSIs.
    EXPECT_EQ(Add(headers, Info(1, MERX_FWD_TO_Q)), MERX_ERR_NOT_IMPLEMENTED);

    added.vsi_handle = 1;
    ASSERT_EQ(merx_remove_advanced_rule_by_id(Hw(), &added), MERX_SUCCESS);
    // Two members remain, so the rule keeps its list. Only the next removal, which leaves one,
    // turns it back into a direct forward and frees the list and its map entry.
    EXPECT_EQ(List(list), (std::set<uint16_t>{kVsiNumber[2], kVsiNumber[3]}));
    const merx_advanced_rule_info third = Info(3);
    ASSERT_EQ(merx_remove_advanced_rule(Hw(), headers.data(), 1, &third), MERX_SUCCESS);
    rules = Rules(added.rid);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].action & kListBit, 0u);
    EXPECT_EQ(Target(rules[0]), kVsiNumber[2]);
    EXPECT_TRUE(Device().vsi_lists.empty());
    EXPECT_EQ(MapCount(), 0u);
    // The entry was made for VSI 1, which has left, so its stored handle must have moved to the
    // remaining VSI.
    EXPECT_EQ(AdvancedEntries(added.rid)[0]->rule_info.vsi_handle, 2);
    // The one VSI left takes another again through a new list.
    ASSERT_EQ(Add(headers, Info(1)), MERX_SUCCESS);
    EXPECT_NE(Rules(added.rid)[0].action & kListBit, 0u);
    // The first call takes VSI 1 out of a shared rule, which survives for VSI 2. The second
    // removes the last user, and the rule goes with it.
    ASSERT_EQ(merx_remove_vsi_advanced_rules(Hw(), 1), MERX_SUCCESS);
    ASSERT_EQ(merx_remove_vsi_advanced_rules(Hw(), 2), MERX_SUCCESS);
    EXPECT_TRUE(Rules(added.rid).empty());
    EXPECT_TRUE(AdvancedEntries(added.rid).empty());
    EXPECT_TRUE(Device().vsi_lists.empty());
    EXPECT_EQ(MapCount(), 0u);
}

TEST_F(Recipes, RemovingAVsisRulesLeavesOtherVsisRules) {
    const std::vector<merx_adv_header> shared = {Header(6, {0, 1})};
    const std::vector<merx_adv_header> second = {Header(6, {0, 1}, 0x41)};
    const std::vector<merx_adv_header> third = {Header(8, {0})};
    merx_rule_query_data a = {}, c = {};
    ASSERT_EQ(Add(shared, Info(1), &a), MERX_SUCCESS);
    ASSERT_EQ(Add(shared, Info(2)), MERX_SUCCESS);
    ASSERT_EQ(Add(second, Info(2)), MERX_SUCCESS);
    ASSERT_EQ(Add(third, Info(3), &c), MERX_SUCCESS);
    // VSI 2 shares one rule with VSI 1 and owns another in the same recipe. One rule left under
    // that recipe therefore shows both effects: the shared rule fell back to VSI 1 and the owned
    // one was deleted.
    ASSERT_EQ(merx_remove_vsi_advanced_rules(Hw(), 2), MERX_SUCCESS);
    const std::vector<SwitchRule> rules = Rules(a.rid);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(Target(rules[0]), kVsiNumber[1]);
    EXPECT_EQ(rules[0].action & kListBit, 0u);
    ASSERT_EQ(Rules(c.rid).size(), 1u);
    EXPECT_EQ(Target(Rules(c.rid)[0]), kVsiNumber[3]);
    // A rule id the recipe does not hold, a recipe not made: nothing to remove.
    merx_rule_query_data unknown = a;
    // Recipe and VSI handle stay valid here, so the refusal can come only from the rule id.
    unknown.rule_id = 0x7777;
    EXPECT_EQ(merx_remove_advanced_rule_by_id(Hw(), &unknown), MERX_ERR_INVALID_PARAM);
    unknown = {40, a.rule_id, 1};
    EXPECT_EQ(merx_remove_advanced_rule_by_id(Hw(), &unknown), MERX_ERR_INVALID_PARAM);
}

}  // namespace recipe_cases
}  // namespace merx_recipes_test
