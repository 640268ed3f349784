// RSS configurations of VSIs: the profiles of the RSS block they make and
// share, what the device then gives each packet type of a VSI, their
// replacement, removal and replay, the flow-type flags, and the failures
// that must leave nothing behind.
#include "flow_fixture.h"

namespace merx_pipeline_test {
namespace rss_cases {

using Word = HundredgigabitDevice::FieldVectorWord;

constexpr uint32_t kRss = 3;
constexpr uint32_t kIpv4 = MERX_FLOW_HDR_IPV4;
constexpr uint32_t kIpv6 = MERX_FLOW_HDR_IPV6;
constexpr uint32_t kTcp = MERX_FLOW_HDR_TCP;
constexpr uint32_t kUdp = MERX_FLOW_HDR_UDP;
// Packet types: IPv4 only, IPv4 with UDP, IPv4 with TCP, IPv6 only, IPv6 with TCP.
constexpr uint16_t kPtIpv4 = 22;
constexpr uint16_t kPtIpv4Udp = 24;
constexpr uint16_t kPtIpv4Tcp = 26;
constexpr uint16_t kPtIpv6 = 88;
constexpr uint16_t kPtIpv6Tcp = 92;

constexpr uint64_t FlowId(uint64_t hashed, uint32_t hdrs) { return hashed | uint64_t(hdrs) << 32; }

// The RSS block's 24-word field vector: the words given, stored last first.
std::vector<Word> RssVector(const std::vector<Word>& words) {
    std::vector<Word> fv(24, Word{0xFF, 0xFF});
    for (size_t i = 0; i < words.size(); ++i) fv[23 - i] = words[i];
    return fv;
}
const std::vector<Word> kIpv4TcpWords = {{32, 12}, {32, 14}, {32, 16}, {32, 18}, {49, 0}, {49, 2}};

class Rss : public MerxFlowTest {
protected:
    void SetUp() override {
        MerxFlowTest::SetUp();
        if (HasFatalFailure()) return;
        Start({{{46, TableData(1, 0, Pattern(48, 0x50))}}});
    }
};

TEST_F(Rss, HashedFieldsNeedOneIpHeaderAndARefusalMakesNoProfile) {
    struct Case {
        uint64_t hashed;
        uint32_t hdrs;
        uint16_t handle;
        int32_t status;
        std::vector<Word> words;  // of the profile made
    };
    const Case cases[] = {
        {0x3000, 0, 1, MERX_ERR_CFG, {}},  // TCP ports without an IP header
        {0x3000, kIpv4, 1, MERX_SUCCESS, {{49, 0}, {49, 2}}},
        {0x3300, 0, 2, MERX_SUCCESS, kIpv4TcpWords},  // the address fields bring IPv4
        {0x300, kIpv6, 1, MERX_ERR_CFG, {}},          // IPv4 and IPv6
        {0x300, MERX_FLOW_HDR_ETH, 1, MERX_ERR_INVALID_PARAM, {}},
        {0, kIpv4, 1, MERX_ERR_INVALID_PARAM, {}},
        {0x300, 0, 9, MERX_ERR_INVALID_PARAM, {}},  // no VSI context
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.hashed << " " << c.hdrs);
        EXPECT_EQ(merx_flow_add_rss_config(Hw(), c.handle, c.hashed, c.hdrs), c.status);
        const std::vector<merx_flow_profile*> made = FlowProfiles(kRss);
        EXPECT_EQ(made.size(), c.status == MERX_SUCCESS ? 1u : 0u);
        if (c.status != MERX_SUCCESS) {
            // Removing what was refused finds no profile, whatever refused it.
            EXPECT_EQ(merx_flow_remove_rss_config(Hw(), c.handle, c.hashed, c.hdrs),
                      c.hashed == 0 || c.handle == 9 ? MERX_ERR_INVALID_PARAM : MERX_ERR_DOES_NOT_EXIST);
        }
        if (c.status != MERX_SUCCESS || made.size() != 1) continue;
        EXPECT_EQ(RssList(c.handle), (std::vector<std::pair<uint64_t, uint32_t>>{{c.hashed, kIpv4 | kTcp}}));
        EXPECT_EQ(made[0]->id, FlowId(c.hashed, kIpv4 | kTcp));
        const uint8_t hw = HwProfile(kRss, made[0]->id);
        EXPECT_EQ(DeviceProfile(kRss, kPtIpv4Tcp, c.handle), hw);
        EXPECT_EQ(DeviceProfile(kRss, kPtIpv4, c.handle), 0xFF);
        EXPECT_EQ(Device().pipeline_blocks[kRss].field_vectors[hw], RssVector(c.words));
        ASSERT_EQ(merx_flow_remove_rss_config(Hw(), c.handle, c.hashed, c.hdrs), MERX_SUCCESS);
        EXPECT_TRUE(FlowProfiles(kRss).empty());
        EXPECT_TRUE(RssList(c.handle).empty());
        EXPECT_EQ(Device().LiveTcamEntries(kRss), 0u);
        EXPECT_EQ(DeviceProfile(kRss, kPtIpv4Tcp, c.handle), 0xFF);
    }
}

TEST_F(Rss, VsisShareAProfileAndAChangeOfFieldsMovesAVsiToAnother) {
    ASSERT_EQ(merx_flow_add_rss_config(Hw(), 1, 0x3300, 0), MERX_SUCCESS);
    const size_t updates = Updates().size();
    ASSERT_EQ(merx_flow_add_rss_config(Hw(), 1, 0x3300, kIpv4), MERX_SUCCESS);  // the same again
    EXPECT_EQ(Updates().size(), updates);
    EXPECT_EQ(RssList(1).size(), 1u);
    EXPECT_EQ(merx_flow_get_rss_hash_fields(Hw(), 1, kIpv4 | kTcp), 0x3300u);
    EXPECT_EQ(merx_flow_get_rss_hash_fields(Hw(), 1, kIpv4 | kUdp), 0u);
    EXPECT_EQ(merx_flow_get_rss_hash_fields(Hw(), 2, kIpv4 | kTcp), 0u);

    ASSERT_EQ(merx_flow_add_rss_config(Hw(), 2, 0x3300, 0), MERX_SUCCESS);
    ASSERT_EQ(FlowProfiles(kRss).size(), 1u);
    merx_flow_profile* both = FlowProfiles(kRss)[0];
    EXPECT_TRUE(Attached(both, 1));
    EXPECT_TRUE(Attached(both, 2));
    const uint8_t old_hw = HwProfile(kRss, both->id);
    EXPECT_EQ(DeviceProfile(kRss, kPtIpv4Tcp, 2), old_hw);

    // VSI 1 hashes IPv4 with TCP on the source port only: a new profile; the
    // old one stays for VSI 2.
    ASSERT_EQ(merx_flow_add_rss_config(Hw(), 1, 0x1300, 0), MERX_SUCCESS);
    ASSERT_EQ(FlowProfiles(kRss).size(), 2u);
    EXPECT_FALSE(Attached(both, 1));
    EXPECT_EQ(RssList(1), (std::vector<std::pair<uint64_t, uint32_t>>{{0x1300, kIpv4 | kTcp}}));
    const uint8_t new_hw = HwProfile(kRss, FlowId(0x1300, kIpv4 | kTcp));
    EXPECT_NE(new_hw, old_hw);
    EXPECT_EQ(DeviceProfile(kRss, kPtIpv4Tcp, 1), new_hw);
    EXPECT_EQ(DeviceProfile(kRss, kPtIpv4Tcp, 2), old_hw);
    EXPECT_EQ(Device().pipeline_blocks[kRss].field_vectors[new_hw],
              RssVector({{32, 12}, {32, 14}, {32, 16}, {32, 18}, {49, 0}}));

    // VSI 2 follows: the old profile has no VSI left and goes.
    ASSERT_EQ(merx_flow_add_rss_config(Hw(), 2, 0x1300, 0), MERX_SUCCESS);
    ASSERT_EQ(FlowProfiles(kRss).size(), 1u);
    EXPECT_EQ(FlowProfiles(kRss)[0]->id, FlowId(0x1300, kIpv4 | kTcp));
    EXPECT_EQ(HwProfile(kRss, FlowId(0x3300, kIpv4 | kTcp)), 0xFF);
    EXPECT_EQ(DeviceProfile(kRss, kPtIpv4Tcp, 2), new_hw);

    // Removing one VSI's configuration keeps the profile for the other; the
    // last one takes the profile and the list entry with it.
    EXPECT_EQ(merx_flow_remove_rss_config(Hw(), 1, 0x3300, 0), MERX_ERR_DOES_NOT_EXIST);
    ASSERT_EQ(merx_flow_remove_rss_config(Hw(), 1, 0x1300, 0), MERX_SUCCESS);
    EXPECT_EQ(FlowProfiles(kRss).size(), 1u);
    EXPECT_EQ(DeviceProfile(kRss, kPtIpv4Tcp, 1), 0xFF);
    ASSERT_EQ(merx_flow_remove_rss_config(Hw(), 2, 0x1300, 0), MERX_SUCCESS);
    EXPECT_TRUE(FlowProfiles(kRss).empty());
    EXPECT_TRUE(RssList(1).empty());
    EXPECT_TRUE(RssList(2).empty());
    EXPECT_EQ(Device().LiveTcamEntries(kRss), 0u);
    EXPECT_EQ(DeviceProfile(kRss, kPtIpv4Tcp, 2), 0xFF);
}

// Each flag group adds its configuration, IPv4 first; the transport ones
// come before the address-only one of their IP version, so the device gives
// a packet type both profiles hold to the transport profile.
TEST_F(Rss, FlowTypeFlagsAddTheirConfigurationsInOrder) {
    struct Case {
        uint64_t flags;
        int32_t status;
        std::vector<std::pair<uint64_t, uint32_t>> list;
    };
    const Case cases[] = {
        {1ull << 45, MERX_SUCCESS, {{0xC00, kIpv6}}},
        {(1ull << 29) | (1ull << 42), MERX_SUCCESS,
         {{0xC300, kIpv4 | kUdp}, {0x300, kIpv4}, {0x3C00, kIpv6 | kTcp}, {0xC00, kIpv6}}},
        {(1ull << 37) | (1ull << 45), MERX_ERR_CFG, {}},
        {1ull << 28, MERX_ERR_CFG, {}},
        {0, MERX_ERR_INVALID_PARAM, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        EXPECT_EQ(merx_flow_add_rss_config_by_flags(Hw(), 1, c.flags), c.status);
        EXPECT_EQ(RssList(1), c.list);
        EXPECT_EQ(FlowProfiles(kRss).size(), c.list.size());
        for (const auto& [hashed, hdrs] : c.list) (void)merx_flow_remove_rss_config(Hw(), 1, hashed, 0);
        EXPECT_TRUE(FlowProfiles(kRss).empty());
    }
    ASSERT_EQ(merx_flow_add_rss_config_by_flags(Hw(), 1, (1ull << 29) | (1ull << 42)), MERX_SUCCESS);
    EXPECT_EQ(DeviceProfile(kRss, kPtIpv4Udp, 1), HwProfile(kRss, FlowId(0xC300, kIpv4 | kUdp)));
    EXPECT_EQ(DeviceProfile(kRss, kPtIpv4, 1), HwProfile(kRss, FlowId(0x300, kIpv4)));
    EXPECT_EQ(DeviceProfile(kRss, kPtIpv6Tcp, 1), HwProfile(kRss, FlowId(0x3C00, kIpv6 | kTcp)));
    EXPECT_EQ(DeviceProfile(kRss, kPtIpv6, 1), HwProfile(kRss, FlowId(0xC00, kIpv6)));
    EXPECT_NE(DeviceProfile(kRss, kPtIpv4Udp, 1), DeviceProfile(kRss, kPtIpv4, 1));
}

// The configurations leave the profiles but stay in the VSI's list, which
// puts them back as they were; a replay of what is in place changes nothing.
TEST_F(Rss, AVsiLeavesItsProfilesAndItsListReplaysThem) {
    ASSERT_EQ(merx_flow_add_rss_config_by_flags(Hw(), 1, 1ull << 29), MERX_SUCCESS);  // 0xC300, 0x300
    ASSERT_EQ(merx_flow_add_rss_config(Hw(), 2, 0x300, 0), MERX_SUCCESS);
    const auto list = RssList(1);
    ASSERT_EQ(list.size(), 2u);
    const uint8_t udp_hw = DeviceProfile(kRss, kPtIpv4Udp, 1);
    ASSERT_NE(udp_hw, 0xFF);

    ASSERT_EQ(merx_flow_remove_vsi_rss_config(Hw(), 1), MERX_SUCCESS);
    ASSERT_EQ(FlowProfiles(kRss).size(), 1u);  // VSI 2 keeps the IPv4 one
    EXPECT_FALSE(Attached(FlowProfiles(kRss)[0], 1));
    EXPECT_EQ(DeviceProfile(kRss, kPtIpv4Udp, 1), 0xFF);
    EXPECT_EQ(DeviceProfile(kRss, kPtIpv4, 2), HwProfile(kRss, FlowId(0x300, kIpv4)));
    EXPECT_EQ(RssList(1), list);
    EXPECT_EQ(merx_flow_remove_vsi_rss_config(Hw(), 9), MERX_ERR_INVALID_PARAM);

    ASSERT_EQ(merx_flow_replay_rss_config(Hw(), 1), MERX_SUCCESS);
    EXPECT_EQ(FlowProfiles(kRss).size(), 2u);
    EXPECT_EQ(RssList(1), list);
    EXPECT_EQ(DeviceProfile(kRss, kPtIpv4Udp, 1), HwProfile(kRss, FlowId(0xC300, kIpv4 | kUdp)));
    EXPECT_EQ(DeviceProfile(kRss, kPtIpv4, 1), HwProfile(kRss, FlowId(0x300, kIpv4)));
    const size_t updates = Updates().size();
    ASSERT_EQ(merx_flow_replay_rss_config(Hw(), 1), MERX_SUCCESS);
    EXPECT_EQ(Updates().size(), updates);
    EXPECT_EQ(merx_flow_replay_rss_config(Hw(), 9), MERX_ERR_INVALID_PARAM);

    // Releasing the VSI's context empties its list.
    merx_rem_vsi_flow_cfg_list(Hw(), 1);
    EXPECT_TRUE(RssList(1).empty());
}

// A refused update ends the operation with the failure; what it made is
// taken away again, in software and on the device.
TEST_F(Rss, ARefusedUpdateLeavesNoProfileBehind) {
    struct Case {
        const char* what;
        unsigned updates_before;
        bool by_flags;
    };
    for (const Case& c : {Case{"attach of a new profile", 0, false}, Case{"second flag group", 1, true}}) {
        SCOPED_TRACE(c.what);
        Device().update_refusal_after = c.updates_before;
        const int32_t status = c.by_flags ? merx_flow_add_rss_config_by_flags(Hw(), 1, 1ull << 32)  // 0x3300, 0x300
                                          : merx_flow_add_rss_config(Hw(), 1, 0x3300, 0);
        EXPECT_EQ(status, MERX_ERR_AQ_ERROR);
        EXPECT_FALSE(Device().update_refusal_after.has_value());
        EXPECT_TRUE(FlowProfiles(kRss).empty());
        EXPECT_TRUE(RssList(1).empty());
        EXPECT_EQ(Device().LiveTcamEntries(kRss), 0u);
        EXPECT_EQ(DeviceProfile(kRss, kPtIpv4Tcp, 1), 0xFF);
    }
}

// The package need not hold the field vectors RSS uses: a profile without
// one in the package takes a profile ID of the function's own and writes its
// vector; one the package holds is shared, and never given back as the
// function's own.
class RssPackage : public MerxFlowTest {
protected:
    void AddAndRemove(bool shared) {
        EXPECT_EQ(Device().pipeline_blocks[kRss].field_vectors.count(1), shared ? 1u : 0u);
        ASSERT_EQ(merx_flow_add_rss_config(Hw(), 1, 0x3300, 0), MERX_SUCCESS);
        const uint8_t hw = HwProfile(kRss, FlowId(0x3300, kIpv4 | kTcp));
        if (shared) {
            EXPECT_EQ(hw, 1);
        }
        else EXPECT_GE(hw, 4);  // the first four IDs are never handed out
        EXPECT_EQ(Hw()->blk[kRss].es.written[hw], shared ? 0 : 1);
        EXPECT_EQ(DeviceProfile(kRss, kPtIpv4Tcp, 1), hw);
        EXPECT_EQ(Device().pipeline_blocks[kRss].field_vectors[hw], RssVector(kIpv4TcpWords));
        ASSERT_EQ(merx_flow_remove_rss_config(Hw(), 1, 0x3300, 0), MERX_SUCCESS);
        EXPECT_EQ(Hw()->blk[kRss].es.written[hw], 0);
        EXPECT_EQ(Device().LiveTcamEntries(kRss), 0u);
        EXPECT_EQ(DeviceProfile(kRss, kPtIpv4Tcp, 1), 0xFF);
    }
};

TEST_F(RssPackage, WithoutTheRssFieldVectorsTheProfileWritesItsOwn) {
    Start({{{36, TableData(1, 0, Pattern(48, 0x60))}}});
    if (HasFatalFailure()) return;
    AddAndRemove(false);
}

TEST_F(RssPackage, AVectorThePackageHoldsIsShared) {
    std::vector<uint8_t> vectors = Pattern(48, 0x50);
    for (const Word& w : RssVector(kIpv4TcpWords)) {
        vectors.push_back(w.prot_id);
        vectors.push_back(w.off);
    }
    Start({{{46, TableData(2, 0, vectors)}}});
    if (HasFatalFailure()) return;
    AddAndRemove(true);
}

}  // namespace rss_cases
}  // namespace merx_pipeline_test
