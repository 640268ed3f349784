// VSI handles and the firmware's VSIs, the switch configuration answers,
// switch resources, storm control and mirror rules.
#include "merx_switch_fixture.h"

namespace merx_switch_test {
namespace vsi_cases {

// Handles run from 0 to 767. The first half shows that 768 is turned away by each call before the
// firmware is asked, the second takes the highest legal handle through add, update, read and free.
TEST_F(MerxSwitchTest, Handle768IsRefusedEverywhereAnd767LivesThroughItsCommands) {
    OpenSwitch();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    // The count taken here is compared after the refused calls. An equal count shows that the
    // checks run before anything reaches the command queue, which also covers the release call
    // that returns no status.
    const size_t before = Commands().size();
    merx_vsi_ctx ctx = {};
    EXPECT_FALSE(merx_is_vsi_valid(hw, 768));
    EXPECT_EQ(merx_get_vsi_ctx(hw, 768), nullptr);
    EXPECT_EQ(AddVsi(768, kFirstVsi), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_update_vsi(hw, 768, &ctx, nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_free_vsi_by_handle(hw, 768, &ctx, false, nullptr), MERX_ERR_INVALID_PARAM);
    merx_release_vsi_ctx(hw, 768);
    EXPECT_EQ(Commands().size(), before);

    // A handle in range is still not valid until an add has stored a context for it, so range and
    // presence are two separate conditions.
    EXPECT_FALSE(merx_is_vsi_valid(hw, 767));
    ASSERT_EQ(AddVsi(767, kFirstVsi), MERX_SUCCESS);
    ASSERT_TRUE(merx_is_vsi_valid(hw, 767));
    EXPECT_EQ(merx_get_hw_vsi_num(hw, 767), kFirstVsi);
    merx_vsi_ctx* stored = merx_get_vsi_ctx(hw, 767);
    EXPECT_EQ(stored->vsis_allocd, 2);  // the PF's and this one
    // 768 in total less the 2 allocated leaves 766.
    EXPECT_EQ(stored->vsis_unallocated, 766);
    const auto& vsi = Device().switch_vsis().at(kFirstVsi);
    EXPECT_EQ(vsi.flags, 0x0002);
    EXPECT_EQ(vsi.info[5], 0x11 + 15);
    // The same number again is refused by the firmware and changes nothing.
    EXPECT_EQ(AddVsi(766, kFirstVsi), MERX_ERR_AQ_ERROR);
    // Handle 766 must stay without a context. If the driver stored one before looking at the
    // firmware's answer, a later lookup would name a VSI that belongs to handle 767.
    EXPECT_FALSE(merx_is_vsi_valid(hw, 766));

    // Update and read back: the handle names the firmware number.
    merx_vsi_ctx change = {};
    // The number is wrong on purpose. The update looks up the number stored for handle 767 and
    // writes it over 0x155, so a stale number in the caller's context cannot redirect the command.
    change.vsi_num = 0x155;
    std::memset(change.info, 0xA7, sizeof(change.info));
    ASSERT_EQ(merx_update_vsi(hw, 767, &change, nullptr), MERX_SUCCESS);
    EXPECT_EQ(change.vsi_num, kFirstVsi);
    merx_vsi_ctx read = {};
    // The read goes by firmware number, not by handle. The buffer is filled with 0x5A first, so
    // finding 0xA7 at index 0 and index 127 proves that the answer was copied in at both ends.
    read.vsi_num = kFirstVsi;
    std::memset(read.info, 0x5A, sizeof(read.info));
    ASSERT_EQ(merx_aq_get_vsi_params(hw, &read, nullptr), MERX_SUCCESS);
    EXPECT_EQ(read.info[0], 0xA7);
    EXPECT_EQ(read.info[127], 0xA7);
    EXPECT_EQ(read.vsis_allocd, 2);

    ASSERT_EQ(merx_free_vsi_by_handle(hw, 767, &ctx, false, nullptr), MERX_SUCCESS);
    EXPECT_FALSE(merx_is_vsi_valid(hw, 767));
    EXPECT_EQ(Device().switch_vsis().count(kFirstVsi), 0u);
    // The free writes the remaining count into the caller's context. With this VSI gone, the PF's
    // own is the one left.
    EXPECT_EQ(ctx.vsis_allocd, 1);
    // A VSI from the pool takes the firmware's lowest free number.
    merx_vsi_ctx pooled = {};
    pooled.alloc_from_pool = 1;
    // With the pool flag set the caller's number does not count: the command carries 0 in word 16
    // instead of 0x3FF, and the number stored for handle 5 comes from the answer.
    pooled.vsi_num = 0x3FF;
    ASSERT_EQ(merx_add_vsi_by_handle(hw, 5, &pooled, nullptr), MERX_SUCCESS);
    EXPECT_EQ(merx_get_hw_vsi_num(hw, 5), 0);
    EXPECT_EQ(Sent(0x0210).back().Word(16), 0);
}

// An element's first word holds the number in its low bits and the type from bit 14 up. Type 1 is
// a virtual port, type 2 a VSI, and type 3 is accepted as neither.
TEST_F(MerxSwitchTest, ConfigurationAnswersWithASecondVsiOrTooManyPorts) {
    OpenSwitch();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    EXPECT_EQ(hw->fw_vsi_num, 8);
    // 0x15 | 2 << 14 is 0x8015, a VSI with number 21. It follows the device's own VSI 8, and the
    // later element wins.
    Device().extra_switch_elements = {{static_cast<uint16_t>(0x15 | 2u << 14), 1, 0}};
    ASSERT_EQ(merx_get_initial_sw_cfg(hw), MERX_SUCCESS);
    EXPECT_EQ(hw->fw_vsi_num, 0x15);
    EXPECT_TRUE(Logged("fw_vsi_num 8 -> 21\n"));

    // A second port: the expected one is filled, then -12.
    hw->ports[0].lport = 0x77;
    Device().extra_switch_elements = {{static_cast<uint16_t>(3 | 1u << 14), 2, 0x8005}};
    EXPECT_EQ(merx_get_initial_sw_cfg(hw), MERX_ERR_CFG);
    // The 0x77 set above has been replaced by 0, so the first port was stored before the extra one
    // caused the failure. A caller that gets this error must expect the port data to have changed
    // already.
    EXPECT_EQ(hw->ports[0].lport, 0);
    EXPECT_TRUE(Logged("more ports than expected\n"));

    // The device reports two elements of its own, so these become element[2] and element[3]. In
    // the third word 0x8005 is bit 15, which marks a virtual function, and the number 5, printed
    // as vf_id.
    Device().extra_switch_elements = {{static_cast<uint16_t>(3 | 1u << 14), 2, 0x8005},
                                      {static_cast<uint16_t>(4 | 3u << 14), 2, 0}};
    EXPECT_EQ(merx_print_sw_cfg(hw), MERX_ERR_CFG);
    for (const char* line : {"element[0]\n", "\tphy_port = 0\n", "\tswid = 1\n", "\tpf_id = 0\n", "\tvsi_num = 8\n",
                             "element[2]\n", "\tvir_port = 3\n", "\tswid = 2\n", "\tvf_id = 5\n", "element[3]\n",
                             "\tincorrect vsi/port type\n"}) {
        // Each line is looked up by itself, so this proves its presence but not its order in the
        // log.
        EXPECT_TRUE(Logged(line)) << line << Log();
    }
    Device().extra_switch_elements.clear();
    EXPECT_EQ(merx_print_sw_cfg(hw), MERX_SUCCESS);
}

// The device keeps the ids it handed out in sets keyed by resource type: 7 for switch ids, 0 for
// their counters. The sets tell what was really freed, whatever status the driver returned.
TEST_F(MerxSwitchTest, SwitchIdAndCounterFreesAnswerTheRightFailure) {
    OpenSwitch();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    auto& resources = Device().resources;
    uint16_t switch_id = 0, counter = 0;
    ASSERT_EQ(merx_alloc_switch_id(hw, true, true, &switch_id, &counter), MERX_SUCCESS);
    EXPECT_EQ(resources[7], std::set<uint16_t>{switch_id});
    EXPECT_EQ(resources[0], std::set<uint16_t>{counter});
    EXPECT_EQ(Sent(0x0208).front().param0, 1u);

    // The switch-id free fails, the counter's succeeds: the switch id's failure.
    Device().faults.push_back(Answer(0x0209, 14));
    // The first free is made to fail, yet the counter's free is still sent. Stopping at the first
    // failure would leak the counter, while returning the last status would hide the failure.
    EXPECT_EQ(merx_free_switch_id(hw, switch_id, counter), MERX_ERR_AQ_ERROR);
    EXPECT_TRUE(Logged("CQ CMD Buffer:\n"));
    EXPECT_FALSE(Logged("VEB counter resource could not be freed\n"));
    EXPECT_TRUE(resources[0].empty());
    // Now the counter is gone: its free fails and is the answer.
    EXPECT_EQ(merx_free_switch_id(hw, switch_id, counter), MERX_ERR_AQ_ERROR);
    // The injected failure hit one command, so the switch id is really released on this second
    // call.
    EXPECT_TRUE(resources[7].empty());
    EXPECT_TRUE(Logged("VEB counter resource could not be freed\n"));

    uint16_t id = 0;
    ASSERT_EQ(merx_alloc_counter_res(hw, &id), MERX_SUCCESS);
    EXPECT_EQ(merx_free_counter_res(hw, id), MERX_SUCCESS);
    EXPECT_EQ(merx_free_counter_res(hw, id), MERX_ERR_AQ_ERROR);
    EXPECT_TRUE(Logged("counter resource could not be freed\n"));

    // Argument checks before any command.
    const size_t before = Commands().size();
    // A large action takes 1 to 4 actions, so 0 and 5 are the nearest values outside the range.
    // The default lookup type below is refused as well, because it has no VSI list to allocate.
    EXPECT_EQ(merx_alloc_lg_act_res(hw, &id, 0), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_alloc_lg_act_res(hw, &id, 5), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_alloc_free_vsi_list_res(hw, &id, MERX_SW_LKUP_DFLT, 0x0208), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(Commands().size(), before);
    struct Case {
        uint16_t acts, type;
    };
    // The resource type depends on the number of actions: 1 gives 0x0A, 2 gives 0x0B, and both 3
    // and 4 give 0x0C.
    for (const Case& c : {Case{1, 0x0A}, Case{2, 0x0B}, Case{3, 0x0C}, Case{4, 0x0C}}) {
        ASSERT_EQ(merx_alloc_lg_act_res(hw, &id, c.acts), MERX_SUCCESS);
        // Membership is tested instead of the whole set because nothing is freed in the loop: in
        // the last round type 0x0C holds the ids of both the 3 and the 4 action cases.
        EXPECT_EQ(resources[c.type].count(id), 1u) << c.acts;
    }
    ASSERT_EQ(merx_alloc_free_vsi_list_res(hw, &id, MERX_SW_LKUP_VLAN, 0x0208), MERX_SUCCESS);
    EXPECT_EQ(resources[4], std::set<uint16_t>{id});
    // The free is given the same lookup type as the allocation, since that type selects the
    // resource type the id is returned to.
    ASSERT_EQ(merx_free_vsi_list(hw, id, MERX_SW_LKUP_VLAN), MERX_SUCCESS);
    EXPECT_TRUE(resources[4].empty());
    ASSERT_EQ(merx_alloc_recipe_res(hw, &id), MERX_SUCCESS);
    EXPECT_EQ(resources[5], std::set<uint16_t>{id});
}

// Plain resources: one entry {type, count, ids} of 2 x count + 4 bytes,
// the ids the firmware gave copied back; a refusal copies nothing.
TEST_F(MerxSwitchTest, PlainResourcesAreObtainedAndFreedAsOneEntry) {
    OpenSwitch();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    auto& resources = Device().resources;
    constexpr uint16_t kType = 0x01;
    uint16_t ids[3] = {0xEEEE, 0xEEEE, 0xEEEE};
    ASSERT_EQ(merx_obtain_hw_res(hw, kType, 3, true, ids), MERX_SUCCESS) << Log();
    EXPECT_EQ(resources[kType], (std::set<uint16_t>{ids[0], ids[1], ids[2]}));
    const Descriptor sent = Sent(0x0208).back();
    EXPECT_EQ(sent.param0, 1u);
    // Three ids make 2 x 3 + 4 = 10 bytes.
    EXPECT_EQ(sent.datalen, 10);
    // Comparing with the mask itself demands both bits, 0x1000 and 0x0400. A plain non-zero test
    // would pass with one of them.
    EXPECT_EQ(sent.flags & 0x1400, 0x1400);

    uint16_t more[2] = {0xEEEE, 0xEEEE};
    ASSERT_EQ(merx_obtain_hw_res(hw, kType, 2, false, more), MERX_SUCCESS) << Log();
    // 3 + 2 = 5 entries in a set, so the second request got ids different from the first three.
    EXPECT_EQ(resources[kType].size(), 5u);
    ASSERT_EQ(merx_free_hw_res(hw, kType, 3, ids), MERX_SUCCESS) << Log();
    EXPECT_EQ(resources[kType], (std::set<uint16_t>{more[0], more[1]}));

    // A type the firmware does not hand out is refused.
    uint16_t refused[1] = {0xEEEE};
    EXPECT_EQ(merx_obtain_hw_res(hw, 0x0D, 1, false, refused), MERX_ERR_AQ_ERROR);
    // The marker is still there, so a refused request leaves the caller's array alone.
    EXPECT_EQ(refused[0], 0xEEEE);
}

// The function capabilities as ten lines of one info print.
TEST_F(MerxSwitchTest, CapabilityDumpPrintsTheFunctionsCapabilities) {
    OpenSwitch();
    if (HasFatalFailure()) return;
    merx_caps& caps = Hw()->function_caps.common;
    // The values are all different, so a field printed under another field's name makes the
    // comparison fail.
    caps.sw_mode = 3;
    caps.mgmt_mode = 5;
    caps.os2bmc = 1;
    caps.evb_802_1_qbg = 2;
    caps.evb_802_1_qbh = 4;
    caps.mgmt_cem = 6;
    caps.ieee_1588 = 7;
    caps.dcb = 8;
    caps.maxtc = 9;
    caps.iscsi = 11;
    caps.rss_table_size = 512;
    caps.rss_table_entry_width = 13;
    caps.led[0] = 14;
    caps.sdp[0] = 15;
    caps.led_pin_num = 16;
    caps.sdp_pin_num = 17;
    caps.num_rxq = 256;
    caps.num_txq = 384;
    caps.num_msix_vectors = 65;
    merx_dump_caps(Hw());
    // The expected text is one string, which checks the order of the lines and that nothing is
    // logged between them.
    EXPECT_TRUE(Logged("\tcapabilities:\n\tsw_mode = 3 mgmt_mode = 5 os2bmc = 1\n"
                       "\tevb_802_1_qbg = 2 evb_802_1_qbh = 4 mgmt_cem = 6\n\tieee_1588 = 7\n\tdcb = 8 maxtc = 9\n"
                       "\tiscsi = 11\n\trss_table_size = 512 rss_table_entry_width = 13\n"
                       "\tled[0] = 14 sdp[0] = 15 led_pin_num = 16 sdp_pin_num = 17\n"
                       "\tnum_rxq = 256 num_txq = 384\n\tnum_msix_vectors = 65\n"))
        << Log();
}

TEST_F(MerxSwitchTest, ResourceQueriesCheckTheirBuffers) {
    OpenSwitch();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    std::vector<uint8_t> buffer(1280, 0x5A);
    uint16_t count = 0xA5A5;
    EXPECT_EQ(merx_aq_get_res_alloc_info(hw, &count, nullptr, 1280, nullptr), MERX_ERR_BAD_PTR);
    // 1280 bytes are needed, so 1279 is one too few. The call before has the right size and a null
    // buffer, which keeps the two failures apart.
    EXPECT_EQ(merx_aq_get_res_alloc_info(hw, &count, buffer.data(), 1279, nullptr), MERX_ERR_INVALID_SIZE);
    ASSERT_EQ(merx_aq_get_res_alloc_info(hw, &count, buffer.data(), 1280, nullptr), MERX_SUCCESS);
    EXPECT_EQ(count, 9);

    uint16_t ids[3] = {0, 0, 0};
    for (uint16_t& id : ids) ASSERT_EQ(merx_alloc_counter_res(hw, &id), MERX_SUCCESS);
    uint16_t got[2] = {0xA5A5, 0xA5A5};
    uint16_t desc_id = 0;
    const size_t before = Commands().size();
    // Two ids of 2 bytes need a size of 4, so 5 does not fit the count. The next call has a
    // matching size but no buffer.
    EXPECT_EQ(merx_aq_get_res_descs(hw, 2, got, 5, 1, false, &desc_id, nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_aq_get_res_descs(hw, 2, nullptr, 4, 1, false, &desc_id, nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(Commands().size(), before);
    EXPECT_TRUE(Logged("merx_aq_get_res_descs"));
    ASSERT_EQ(merx_aq_get_res_descs(hw, 2, got, 4, 1, true, &desc_id, nullptr), MERX_SUCCESS);
    // 0x81 is resource type 1 with bit 0x80 set for the true argument.
    EXPECT_EQ(Sent(0x020A).back().Word(16), 0x81);
    EXPECT_EQ(got[0], ids[0]);
    EXPECT_EQ(got[1], ids[1]);
    // desc_id serves as input and output. Three ids exist and two were returned, so 2 is where the
    // next call goes on; that call returns the third and sets 0, which means nothing is left.
    EXPECT_EQ(desc_id, 2);
    ASSERT_EQ(merx_aq_get_res_descs(hw, 2, got, 4, 1, false, &desc_id, nullptr), MERX_SUCCESS);
    EXPECT_EQ(got[0], ids[2]);
    EXPECT_EQ(desc_id, 0);
}

TEST_F(MerxSwitchTest, MirrorRulesAndStormControl) {
    OpenSwitch();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    ASSERT_EQ(AddVsi(1, kFirstVsi), MERX_SUCCESS);
    ASSERT_EQ(AddVsi(2, kSecondVsi), MERX_SUCCESS);
    // Bit 0x8000 marks a VSI to be added to the rule. An entry without it, such as the plain 8
    // further down, takes the VSI out.
    const uint16_t entries[2] = {static_cast<uint16_t>(kSecondVsi | 0x8000), 8 | 0x8000};
    uint16_t rule = 0xFFFF;
    const size_t before = Commands().size();
    struct Refusal {
        uint16_t type, count;
        const uint16_t* entries;
        int32_t status;
    };
    const uint16_t too_far[1] = {768 | 0x8000};
    // Types 1 and 2 need both a count and a list, types 6 and 7 accept neither. Types 0, 3 and 8
    // are unsupported and answer out of range, as does VSI 768, which is checked with its add bit
    // removed.
    for (const Refusal& r : {Refusal{6, 1, nullptr, MERX_ERR_INVALID_PARAM}, Refusal{7, 0, entries, MERX_ERR_INVALID_PARAM},
                             Refusal{1, 0, entries, MERX_ERR_INVALID_PARAM}, Refusal{2, 1, nullptr, MERX_ERR_INVALID_PARAM},
                             Refusal{0, 0, nullptr, MERX_ERR_OUT_OF_RANGE}, Refusal{3, 0, nullptr, MERX_ERR_OUT_OF_RANGE},
                             Refusal{8, 0, nullptr, MERX_ERR_OUT_OF_RANGE}, Refusal{1, 1, too_far, MERX_ERR_OUT_OF_RANGE}}) {
        EXPECT_EQ(merx_aq_set_mirror_rule(hw, r.type, kFirstVsi, r.count, r.entries, nullptr, &rule), r.status)
            << r.type << "/" << r.count;
        EXPECT_EQ(rule, 0xFFFF);
    }
    EXPECT_EQ(Commands().size(), before);
    EXPECT_TRUE(Logged("Error due to unsupported rule_type 8\n"));
    EXPECT_TRUE(Logged("Error VSI index (768) out-of-range\n"));

    // 0xFFFF asks for a new rule; the id then names it.
    ASSERT_EQ(merx_aq_set_mirror_rule(hw, 1, kFirstVsi, 2, entries, nullptr, &rule), MERX_SUCCESS);
    EXPECT_EQ(Sent(0x0260).back().Word(16), 0);
    ASSERT_EQ(Device().mirror_rules.count(rule), 1u);
    EXPECT_EQ(Device().mirror_rules[rule].vsis, (std::set<uint16_t>{8, kSecondVsi}));
    EXPECT_EQ(Device().mirror_rules[rule].destination, kFirstVsi);
    const uint16_t remove[1] = {8};
    uint16_t same = rule;
    ASSERT_EQ(merx_aq_set_mirror_rule(hw, 1, kFirstVsi, 1, remove, nullptr, &same), MERX_SUCCESS);
    EXPECT_EQ(same, rule);
    // For an existing rule the command carries the id with 0x80 set; a new rule was sent as 0.
    // Without that bit rule 0 would look like a request for a new one.
    EXPECT_EQ(Sent(0x0260).back().Word(16), rule | 0x80);
    EXPECT_EQ(Device().mirror_rules[rule].vsis, std::set<uint16_t>{kSecondVsi});
    uint16_t second = 0xFFFF;
    ASSERT_EQ(merx_aq_set_mirror_rule(hw, 6, kSecondVsi, 0, nullptr, nullptr, &second), MERX_SUCCESS);
    EXPECT_NE(second, rule);
    // Rule ids end at 63, so 64 is refused by the driver's own check. Deleting the removed rule
    // again passes that check and is refused by the firmware.
    EXPECT_EQ(merx_aq_del_mirror_rule(hw, 64, false, nullptr), MERX_ERR_OUT_OF_RANGE);
    ASSERT_EQ(merx_aq_del_mirror_rule(hw, rule, false, nullptr), MERX_SUCCESS);
    EXPECT_EQ(Device().mirror_rules.count(rule), 0u);
    EXPECT_EQ(merx_aq_del_mirror_rule(hw, rule, false, nullptr), MERX_ERR_AQ_ERROR);

    // The two thresholds lose their top 12 bits, so 0xFFF12345 arrives as 0x12345. The control
    // word passes unchanged, bit 31 included.
    ASSERT_EQ(merx_aq_write_storm_cfg(hw, 0xFFF12345u, 0x00054321u, 0x8000000Cu), MERX_SUCCESS);
    EXPECT_EQ(Device().storm_config, (std::array<uint32_t, 3>{0x12345, 0x54321, 0x8000000C}));
    uint32_t bcast = 0, mcast = 0, control = 0;
    ASSERT_EQ(merx_aq_read_storm_cfg(hw, &bcast, &mcast, &control), MERX_SUCCESS);
    EXPECT_EQ(bcast, 0x12345u);
    EXPECT_EQ(mcast, 0x54321u);
    EXPECT_EQ(control, 0x8000000Cu);
    // Outputs the caller does not want may be null.
    EXPECT_EQ(merx_aq_read_storm_cfg(hw, nullptr, &mcast, nullptr), MERX_SUCCESS);
}

}  // namespace vsi_cases
}  // namespace merx_switch_test
