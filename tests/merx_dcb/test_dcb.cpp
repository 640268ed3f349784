// DCB records from LLDP MIBs (well-formed and malformed remote MIBs), the
// CEE configuration, the local MIB built and sent, the DCB start-up by the
// agent's status, the LLDP and DCB commands' checks, and the port's ETS.
#include "bw_fixture.h"
#include "merx_dcb.h"

namespace merx_dcb_test {
namespace dcb_cases {

using Bytes = std::vector<uint8_t>;

// A TLV with the header's length field as given (which may lie).
Bytes DcbCaseTlv(uint8_t type, uint16_t len, const Bytes& value) {
    Bytes tlv = {static_cast<uint8_t>(type << 1 | len >> 8), static_cast<uint8_t>(len)};
    tlv.insert(tlv.end(), value.begin(), value.end());
    return tlv;
}
Bytes DcbCaseOrg(uint32_t oui, uint8_t subtype, const Bytes& body) {
    Bytes value = {static_cast<uint8_t>(oui >> 16), static_cast<uint8_t>(oui >> 8), static_cast<uint8_t>(oui), subtype};
    value.insert(value.end(), body.begin(), body.end());
    return DcbCaseTlv(127, static_cast<uint16_t>(value.size()), value);
}
Bytes DcbCaseMib(const std::vector<Bytes>& tlvs) {
    Bytes mib = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x88, 0xCC};
    for (const Bytes& tlv : tlvs) mib.insert(mib.end(), tlv.begin(), tlv.end());
    return mib;
}
// An application body of n entries {priority 1 + i % 7, selector 2, protocol 0x1234 + i}.
Bytes DcbCaseApps(unsigned n) {
    Bytes body = {0};
    for (unsigned i = 0; i < n; ++i) {
        body.push_back(static_cast<uint8_t>((1 + i % 7) << 5 | 2));
        body.push_back(static_cast<uint8_t>((0x1234 + i) >> 8));
        body.push_back(static_cast<uint8_t>(0x1234 + i));
    }
    return body;
}
const Bytes kDcbCasePfc = DcbCaseOrg(0x0080C2, 11, {0xC5, 0x3A});
// A CEE TLV: the control sub-TLV, then the feature sub-TLVs given whole.
Bytes DcbCaseCee(const std::vector<Bytes>& features) {
    Bytes body(12, 0x11);  // the control sub-TLV
    for (const Bytes& f : features) body.insert(body.end(), f.begin(), f.end());
    return DcbCaseOrg(0x001B21, 2, body);
}
// A CEE sub-TLV of the type with the data given, `len` in its header.
Bytes DcbCaseSub(uint8_t type, uint16_t len, uint8_t flags, const Bytes& data) {
    Bytes sub = DcbCaseTlv(type, len, {0x00, 0x00, flags, 0x00});
    sub.insert(sub.end(), data.begin(), data.end());
    return sub;
}
// CEE application entries {protocol, selector byte, bitmap}.
Bytes DcbCaseCeeApps(const std::vector<std::array<uint16_t, 3>>& entries) {
    Bytes data;
    for (const auto& e : entries) {
        const Bytes entry = {static_cast<uint8_t>(e[0] >> 8), static_cast<uint8_t>(e[0]), static_cast<uint8_t>(e[1]),
                             0x00, 0x00, static_cast<uint8_t>(e[2])};
        data.insert(data.end(), entry.begin(), entry.end());
    }
    return data;
}

class DcbTest : public BwTest {
protected:
    // The remote MIB read into a record that starts zeroed.
    merx_dcbx_cfg ReadRemote(const Bytes& mib) {
        Device().lldp.local_mib = DcbCaseMib({kDcbCasePfc});
        Device().lldp.remote_mib = mib;
        merx_port_info* pi = Port();
        std::memset(&pi->remote_dcbx_cfg, 0, sizeof(pi->remote_dcbx_cfg));
        EXPECT_EQ(merx_get_ieee_or_cee_dcb_config(pi, MERX_DCBX_MODE_IEEE), MERX_SUCCESS) << Log();
        return pi->remote_dcbx_cfg;
    }
};

TEST_F(DcbTest, ApplicationTlvsYieldTheEntriesTheirLengthHolds) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    struct Case {
        Bytes body;
        uint32_t apps;
    };
    const Case cases[] = {
        {DcbCaseApps(1), 1},
        {Bytes{0, 0x45}, 0},            // length 6: no whole entry
        {DcbCaseApps(40), 32},          // at most 32
        {DcbCaseApps(1), 1},
    };
    for (const Case& c : cases) {
        const merx_dcbx_cfg cfg = ReadRemote(DcbCaseMib({DcbCaseOrg(0x0080C2, 12, c.body), kDcbCasePfc}));
        EXPECT_EQ(cfg.numapps, c.apps) << c.body.size();
        // The TLV after it is still read.
        EXPECT_EQ(cfg.pfc.pfcena, 0x3A);
    }
    const merx_dcbx_cfg cfg = ReadRemote(DcbCaseMib({DcbCaseOrg(0x0080C2, 12, DcbCaseApps(40))}));
    EXPECT_EQ(cfg.app[0].priority, 1);
    EXPECT_EQ(cfg.app[0].selector, 2);
    EXPECT_EQ(cfg.app[0].prot_id, 0x1234);
    EXPECT_EQ(cfg.app[31].prot_id, 0x1234 + 31);
    EXPECT_EQ(cfg.app[31].priority, 1 + 31 % 7);
}

TEST_F(DcbTest, IeeeTlvsFillTheRecord) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    const Bytes ets = {0xC3, 0x12, 0x34, 0x56, 0x70, 10, 20, 30, 40, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0};
    const merx_dcbx_cfg cfg =
        ReadRemote(DcbCaseMib({DcbCaseOrg(0x0080C2, 9, ets), DcbCaseOrg(0x0080C2, 10, ets), kDcbCasePfc}));
    EXPECT_EQ(cfg.etscfg.willing, 1);
    EXPECT_EQ(cfg.etscfg.cbs, 1);
    EXPECT_EQ(cfg.etscfg.maxtcs, 3);
    const uint8_t prio[8] = {1, 2, 3, 4, 5, 6, 7, 0};
    EXPECT_EQ(std::memcmp(cfg.etscfg.prio_table, prio, 8), 0);
    EXPECT_EQ(std::memcmp(cfg.etsrec.prio_table, prio, 8), 0);
    EXPECT_EQ(cfg.etsrec.willing, 0);
    EXPECT_EQ(cfg.etscfg.tcbwtable[3], 40);
    EXPECT_EQ(cfg.etscfg.tsatable[2], 2);
    EXPECT_EQ(cfg.pfc.willing, 1);
    EXPECT_EQ(cfg.pfc.mbc, 1);
    EXPECT_EQ(cfg.pfc.pfccap, 5);
}

TEST_F(DcbTest, MalformedRemoteMibsKeepOnlyWellFormedEntries) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    // A TLV longer than the MIB ends the walk: the PFC before it stands.
    Bytes mib = DcbCaseMib({kDcbCasePfc, DcbCaseTlv(127, 300, {0x00, 0x80, 0xC2, 12, 0, 0x45, 0x12, 0x34})});
    merx_dcbx_cfg cfg = ReadRemote(mib);
    EXPECT_EQ(cfg.pfc.pfcena, 0x3A);
    EXPECT_EQ(cfg.numapps, 0u);
    // A truncated application TLV (its entries cut by the MIB's end).
    Bytes apps = DcbCaseOrg(0x0080C2, 12, DcbCaseApps(4));
    apps.resize(apps.size() - 4);
    cfg = ReadRemote(DcbCaseMib({kDcbCasePfc, apps}));
    EXPECT_EQ(cfg.numapps, 0u);
    EXPECT_EQ(cfg.pfc.pfcena, 0x3A);
    // Application entries are taken while whole inside their TLV: one
    // spare byte after an entry (length 9) keeps it, an entry cut by its
    // TLV's end (length 7) is not taken.
    Bytes spare = DcbCaseApps(1);
    spare.push_back(0x6E);
    cfg = ReadRemote(DcbCaseMib({DcbCaseOrg(0x0080C2, 12, spare)}));
    EXPECT_EQ(cfg.numapps, 1u);
    EXPECT_EQ(cfg.app[0].prot_id, 0x1234);
    Bytes cut_entry = DcbCaseApps(1);
    cut_entry.pop_back();
    cfg = ReadRemote(DcbCaseMib({DcbCaseOrg(0x0080C2, 12, cut_entry), kDcbCasePfc}));
    EXPECT_EQ(cfg.numapps, 0u);
    EXPECT_EQ(cfg.pfc.pfcena, 0x3A);
    // IEEE bodies of the wrong length are skipped, the walk goes on.
    cfg = ReadRemote(DcbCaseMib({DcbCaseOrg(0x0080C2, 11, {0xC5, 0x3A, 0x77}), DcbCaseOrg(0x0080C2, 9, Bytes(20, 0x21)),
                                 DcbCaseOrg(0x0080C2, 12, DcbCaseApps(2))}));
    EXPECT_EQ(cfg.pfc.pfcena, 0);
    EXPECT_EQ(cfg.etscfg.maxtcs, 0);
    EXPECT_EQ(cfg.numapps, 2u);
    // Only the length the firmware returned is walked: an application TLV
    // behind it in the buffer is not taken.
    const Bytes full = DcbCaseMib({kDcbCasePfc, DcbCaseOrg(0x0080C2, 12, DcbCaseApps(3))});
    const uint16_t cut = static_cast<uint16_t>(14 + kDcbCasePfc.size() + 3);
    merx_dcbx_cfg direct = {};
    ASSERT_EQ(merx_lldp_to_dcb_config(full.data(), cut, &direct), MERX_SUCCESS);
    EXPECT_EQ(direct.pfc.pfcena, 0x3A);
    EXPECT_EQ(direct.numapps, 0u);
    EXPECT_EQ(merx_lldp_to_dcb_config(nullptr, cut, &direct), MERX_ERR_INVALID_PARAM);
}

TEST_F(DcbTest, CeeSubTlvsAreReadInsideTheirTlv) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    // 33 entries in 200 bytes: 32 taken; bitmap 0x0C is priority 2, a
    // bitmap naming no priority gives priority 8.
    std::vector<std::array<uint16_t, 3>> entries;
    for (uint16_t i = 0; i < 33; ++i) entries.push_back({static_cast<uint16_t>(0x2000 + i), 1, 0x0C});
    entries[1][2] = 0;
    entries[2][1] = 0;
    const Bytes app = DcbCaseSub(4, 200, 0, DcbCaseCeeApps(entries));
    const Bytes pg = DcbCaseSub(2, 17, 0x40, {0x10, 0x32, 0x54, 0x76, 10, 20, 30, 40, 0, 0, 0, 0, 4});
    const Bytes pfc = DcbCaseSub(3, 6, 0x40, {0x5A, 6});
    merx_dcbx_cfg cfg = ReadRemote(DcbCaseMib({DcbCaseCee({pg, pfc, app})}));
    EXPECT_EQ(cfg.numapps, 32u);
    EXPECT_EQ(cfg.app[0].priority, 2);
    EXPECT_EQ(cfg.app[0].selector, 2);
    EXPECT_EQ(cfg.app[0].prot_id, 0x2000);
    EXPECT_EQ(cfg.app[1].prot_id, 0x2001);
    EXPECT_EQ(cfg.app[1].priority, 8);
    EXPECT_EQ(cfg.app[2].prot_id, 0x2002);
    EXPECT_EQ(cfg.app[2].selector, 1);
    EXPECT_EQ(cfg.app[31].prot_id, 0x201F);
    EXPECT_EQ(cfg.etscfg.willing, 1);
    EXPECT_EQ(cfg.etscfg.maxtcs, 4);
    EXPECT_EQ(cfg.etscfg.prio_table[0], 1);
    EXPECT_EQ(cfg.etscfg.prio_table[1], 0);
    EXPECT_EQ(cfg.etscfg.tcbwtable[2], 30);
    EXPECT_EQ(cfg.pfc.willing, 1);
    EXPECT_EQ(cfg.pfc.pfcena, 0x5A);
    EXPECT_EQ(cfg.pfc.pfccap, 6);
    // A sub-TLV that runs past its TLV ends the CEE TLV before it is read.
    Bytes long_pfc = DcbCaseSub(3, 40, 0x40, {0x5A, 6});
    cfg = ReadRemote(DcbCaseMib({DcbCaseCee({pg, long_pfc}), DcbCaseOrg(0x0080C2, 12, DcbCaseApps(2))}));
    EXPECT_EQ(cfg.etscfg.maxtcs, 4);
    EXPECT_EQ(cfg.pfc.pfcena, 0);
    EXPECT_EQ(cfg.pfc.willing, 0);
    EXPECT_EQ(cfg.numapps, 2u);  // the TLV behind it is still read
}

TEST_F(DcbTest, TheCeeConfigurationFillsTheLocalRecord) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    std::array<uint8_t, 32> reply{};
    reply[0] = 4;
    reply[1] = 0x10;  // priorities 0, 1
    reply[2] = 0xF2;  // priority 2 -> TC 2, priority 3 in no group
    reply[3] = 0x03;
    reply[4] = 0x21;
    for (unsigned i = 0; i < 8; ++i) reply[5 + i] = static_cast<uint8_t>(11 + i);
    reply[13] = 0x6C;
    const uint16_t app_prio = 5 | 4 << 3 | 6 << 8;
    std::memcpy(&reply[14], &app_prio, 2);
    const uint32_t tlv_status = 3u << 8 | 7u << 11 | 3u << 16;  // FCoE and FIP usable, iSCSI in error
    std::memcpy(&reply[16], &tlv_status, 4);
    Device().lldp.cee_config = reply;
    Device().lldp.local_mib = DcbCaseMib({kDcbCasePfc});
    merx_port_info* pi = Port();
    ASSERT_EQ(merx_get_dcb_config(pi), MERX_SUCCESS) << Log();
    const merx_dcbx_cfg& cfg = pi->local_dcbx_cfg;
    EXPECT_EQ(cfg.dcbx_mode, MERX_DCBX_MODE_CEE);
    EXPECT_EQ(cfg.tlv_status, tlv_status);
    EXPECT_EQ(cfg.etscfg.prio_table[2], 2);
    EXPECT_EQ(cfg.etscfg.prio_table[3], 3);
    EXPECT_EQ(cfg.etscfg.tsatable[3], 0);
    EXPECT_EQ(cfg.etscfg.tsatable[2], 2);
    EXPECT_EQ(cfg.etscfg.prio_table[7], 2);
    EXPECT_EQ(cfg.etscfg.tcbwtable[7], 18);
    EXPECT_EQ(cfg.pfc.pfcena, 0x6C);
    ASSERT_EQ(cfg.numapps, 2u);
    EXPECT_EQ(cfg.app[0].prot_id, 0x8906);
    EXPECT_EQ(cfg.app[0].priority, 5);
    EXPECT_EQ(cfg.app[1].prot_id, 0x8914);
    EXPECT_EQ(cfg.app[1].priority, 6);
    // The local MIB went to the third record.
    EXPECT_EQ(pi->desired_dcbx_cfg.pfc.pfcena, 0x3A);
    // Without a CEE configuration the port runs IEEE.
    Device().lldp.cee_config.reset();
    ASSERT_EQ(merx_get_dcb_config(pi), MERX_SUCCESS);
    EXPECT_EQ(pi->local_dcbx_cfg.dcbx_mode, MERX_DCBX_MODE_IEEE);
}

TEST_F(DcbTest, TheLocalRecordIsBuiltAndReadBack) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    merx_dcbx_cfg& cfg = pi->local_dcbx_cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    cfg.etscfg = {1, 0, 5, {1, 2, 3, 4, 5, 0, 1, 2}, {12, 13, 14, 15, 16, 17, 0, 13}, {2, 2, 0, 2, 2, 2, 2, 0}};
    cfg.etsrec = {0, 0, 0, {4, 3, 2, 1, 0, 1, 2, 3}, {21, 22, 23, 24, 0, 0, 0, 10}, {0, 2, 2, 2, 2, 2, 2, 2}};
    cfg.pfc = {1, 1, 6, 0x5B};
    ASSERT_EQ(merx_set_dcb_config(pi), MERX_SUCCESS) << Log();
    EXPECT_EQ(Device().lldp.local_mib.size(), 14u + 27 + 27 + 8);
    EXPECT_EQ(Device().lldp.set_mib_type, 0);
    merx_dcbx_cfg sent = cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    ASSERT_EQ(merx_get_ieee_or_cee_dcb_config(pi, MERX_DCBX_MODE_IEEE), MERX_SUCCESS);  // no remote peer
    EXPECT_EQ(std::memcmp(&cfg.etscfg, &sent.etscfg, sizeof(sent.etscfg)), 0);
    EXPECT_EQ(std::memcmp(cfg.etsrec.prio_table, sent.etsrec.prio_table, 8), 0);
    EXPECT_EQ(std::memcmp(cfg.etsrec.tcbwtable, sent.etsrec.tcbwtable, 8), 0);
    EXPECT_EQ(std::memcmp(&cfg.pfc, &sent.pfc, sizeof(sent.pfc)), 0);
    // Applications add their TLV; application mode 1 sends them not willing.
    cfg = sent;
    cfg.numapps = 2;
    cfg.app[0] = {0x8906, 3, 1};
    cfg.app[1] = {3260, 4, 2};
    cfg.app_mode = 1;
    ASSERT_EQ(merx_set_dcb_config(pi), MERX_SUCCESS);
    EXPECT_EQ(Device().lldp.local_mib.size(), 14u + 27 + 27 + 8 + 13);
    EXPECT_EQ(Device().lldp.set_mib_type, 2);
    std::memset(&cfg, 0, sizeof(cfg));
    ASSERT_EQ(merx_get_ieee_or_cee_dcb_config(pi, MERX_DCBX_MODE_IEEE), MERX_SUCCESS);
    ASSERT_EQ(cfg.numapps, 2u);
    EXPECT_EQ(cfg.app[1].prot_id, 3260);
    EXPECT_EQ(cfg.app[1].priority, 4);
    EXPECT_EQ(cfg.app[1].selector, 2);
    EXPECT_EQ(merx_get_ieee_or_cee_dcb_config(pi, 3), MERX_ERR_INVALID_PARAM);
}

TEST_F(DcbTest, StartUpFollowsTheAgentsStatus) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    merx_port_info* pi = Port();
    Device().lldp.local_mib = DcbCaseMib({kDcbCasePfc});
    hw->function_caps.common.dcb = 0;
    size_t before = Commands().size();
    EXPECT_EQ(merx_init_dcb(hw), MERX_SUCCESS);
    EXPECT_EQ(merx_cfg_lldp_mib_change(hw, true), MERX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(CommandsFrom(before), std::vector<uint16_t>{});
    hw->function_caps.common.dcb = 1;
    // Agent disabled: nothing sent.
    Device().lldp.dcbx_status = 7;
    EXPECT_EQ(merx_init_dcb(hw), MERX_SUCCESS);
    EXPECT_EQ(pi->is_sw_lldp, 1);
    EXPECT_EQ(merx_cfg_lldp_mib_change(hw, true), MERX_ERR_NOT_READY);
    EXPECT_EQ(CommandsFrom(before), std::vector<uint16_t>{});
    // Agent running IEEE: the records are read and the events enabled.
    Device().lldp.dcbx_status = 2;
    EXPECT_EQ(merx_init_dcb(hw), MERX_SUCCESS) << Log();
    EXPECT_EQ(pi->is_sw_lldp, 0);
    EXPECT_TRUE(Device().lldp.mib_events);
    EXPECT_EQ(pi->local_dcbx_cfg.pfc.pfcena, 0x3A);
    EXPECT_EQ(CommandsFrom(before), (std::vector<uint16_t>{0x0A07, 0x0A00, 0x0A00, 0x0A01}));
    EXPECT_EQ(merx_cfg_lldp_mib_change(hw, false), MERX_SUCCESS);
    EXPECT_FALSE(Device().lldp.mib_events);
    EXPECT_EQ(pi->is_sw_lldp, 1);
    // An agent in software: the read fails and the flag stays.
    Device().lldp.software_agent = true;
    EXPECT_EQ(merx_init_dcb(hw), MERX_ERR_AQ_ERROR);
    EXPECT_EQ(pi->is_sw_lldp, 1);
    // Other statuses only enable the events.
    Device().lldp.dcbx_status = 4;
    before = Commands().size();
    EXPECT_EQ(merx_init_dcb(hw), MERX_SUCCESS);
    EXPECT_EQ(CommandsFrom(before), std::vector<uint16_t>{0x0A01});
}

TEST_F(DcbTest, CommandsCheckTheirArgumentsAndCarryTheAnswers) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    uint8_t buffer[64];
    uint16_t len = 0;
    const size_t before = Commands().size();
    EXPECT_EQ(merx_aq_get_lldp_mib(hw, 0, 0, nullptr, 64, nullptr, nullptr, nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_aq_get_lldp_mib(hw, 0, 0, buffer, 0, nullptr, nullptr, nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_aq_set_local_lldp_mib(hw, 0, buffer, 0, nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_aq_add_remove_lldp_tlv(hw, true, 0, buffer, 64, 0, &len, nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_aq_update_lldp_tlv(hw, 0, buffer, 64, 8, 8, 0, &len, nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_aq_set_pfc_mode(hw, 3, nullptr, nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_aq_query_port_ets(nullptr, buffer, 64, nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(CommandsFrom(before), std::vector<uint16_t>{});

    uint8_t ignored = 0;
    ASSERT_EQ(merx_aq_pfc_ignore(hw, 0x24, true, &ignored, nullptr), MERX_SUCCESS);
    ASSERT_EQ(merx_aq_pfc_ignore(hw, 0x81, true, &ignored, nullptr), MERX_SUCCESS);
    EXPECT_EQ(ignored, 0xA5);
    ASSERT_EQ(merx_aq_pfc_ignore(hw, 0x04, false, &ignored, nullptr), MERX_SUCCESS);
    EXPECT_EQ(ignored, 0xA1);
    uint8_t mode = 0x5A;
    ASSERT_EQ(merx_aq_set_pfc_mode(hw, 2, nullptr, nullptr), MERX_SUCCESS);
    ASSERT_EQ(merx_aq_query_pfc_mode(hw, &mode, nullptr), MERX_SUCCESS);
    EXPECT_EQ(mode, 2);
    bool started = true;
    ASSERT_EQ(merx_aq_start_stop_dcbx_agent(hw, false, &started, nullptr), MERX_SUCCESS);
    EXPECT_FALSE(started);
    ASSERT_EQ(merx_aq_set_dcb_parameters(hw, true, nullptr), MERX_SUCCESS);
    EXPECT_TRUE(Device().lldp.dcb_enabled);
    ASSERT_EQ(merx_aq_start_lldp(hw, true, nullptr), MERX_SUCCESS);
    // A TLV added, replaced and removed: the MIB as it stands comes back
    // in the caller's buffer.
    Device().lldp.local_mib = DcbCaseMib({kDcbCasePfc});
    const Bytes tlv = DcbCaseOrg(0x0080C2, 12, DcbCaseApps(1));
    const Bytes bigger = DcbCaseOrg(0x0080C2, 12, DcbCaseApps(2));
    Bytes mib(MERX_LLDPDU_SIZE, 0x5A);
    std::copy(tlv.begin(), tlv.end(), mib.begin());
    ASSERT_EQ(merx_aq_add_remove_lldp_tlv(hw, true, 0, mib.data(), static_cast<uint16_t>(mib.size()),
                                          static_cast<uint16_t>(tlv.size()), &len, nullptr),
              MERX_SUCCESS);
    EXPECT_EQ(len, 14 + kDcbCasePfc.size() + tlv.size());
    // The firmware's MIB: its own Ethernet header, then the TLVs.
    Bytes expected = kDcbCasePfc;
    expected.insert(expected.end(), tlv.begin(), tlv.end());
    EXPECT_EQ(Bytes(mib.begin() + 14, mib.begin() + len), expected);
    std::fill(mib.begin(), mib.end(), 0x5A);
    std::copy(tlv.begin(), tlv.end(), mib.begin());
    std::copy(bigger.begin(), bigger.end(), mib.begin() + 100);
    ASSERT_EQ(merx_aq_update_lldp_tlv(hw, 0, mib.data(), static_cast<uint16_t>(mib.size()),
                                      static_cast<uint16_t>(tlv.size()), static_cast<uint16_t>(bigger.size()), 100,
                                      &len, nullptr),
              MERX_SUCCESS);
    expected = kDcbCasePfc;
    expected.insert(expected.end(), bigger.begin(), bigger.end());
    EXPECT_EQ(Bytes(Device().lldp.local_mib.begin() + 14, Device().lldp.local_mib.end()), expected);
    std::fill(mib.begin(), mib.end(), 0x5A);
    std::copy(bigger.begin(), bigger.end(), mib.begin());
    ASSERT_EQ(merx_aq_add_remove_lldp_tlv(hw, false, 0, mib.data(), static_cast<uint16_t>(mib.size()),
                                          static_cast<uint16_t>(bigger.size()), &len, nullptr),
              MERX_SUCCESS);
    EXPECT_EQ(len, 14 + kDcbCasePfc.size());
}

TEST_F(DcbTest, ThePortEtsAnswerDecidesWhichTcNodesAreInUse) {
    OpenWithTree([](merx_sched_test::SchedulerEngine& firmware) { firmware.config.traffic_classes = 8; });
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    merx_sched_tree_node* root = pi->root;
    ASSERT_EQ(root->num_children, 8);
    // The mirror lost TC 2's node: the answer brings it back.
    const uint32_t lost = root->children[2]->info.node_teid;
    merx_free_sched_node(pi, root->children[2]);
    ASSERT_EQ(root->num_children, 7);
    Device().lldp.ets_tcs = 0x0F;
    uint8_t reply[MERX_PORT_ETS_BYTES];
    std::memset(reply, 0xA5, sizeof(reply));
    ASSERT_EQ(merx_query_port_ets(pi, reply, sizeof(reply), nullptr), MERX_SUCCESS) << Log();
    ASSERT_EQ(root->num_children, 8);
    unsigned in_use = 0;
    for (uint32_t i = 0; i < root->num_children; ++i) in_use += root->children[i]->in_use;
    EXPECT_EQ(in_use, 4u);
    merx_sched_tree_node* back = merx_sched_find_node_by_teid(root, lost);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->tc_num, 2);
    EXPECT_EQ(back->in_use, 1);
    EXPECT_EQ(merx_sched_get_tc_node(pi, 2), back);
}

}  // namespace dcb_cases
}  // namespace merx_dcb_test
