// Tunnel ports: the table read from the package's tunnel labels and parser
// TCAM entries, ports written into a copy of an entry's key, their
// removal, and the replay.
#include <string>

#include "merx_pipeline_fixture.h"

namespace merx_pipeline_test {
namespace tunnel_cases {

using rpx_test::Label;
using rpx_test::LabelData;

constexpr uint32_t kTunnelLabels = 0x80000018u;

std::vector<uint8_t> Entry(uint16_t address) { return ParserEntry(address, static_cast<uint8_t>(address >> 4)); }

// What an update carries for entries as the package holds them.
std::vector<uint8_t> Removal(const std::vector<uint16_t>& addresses) {
    std::vector<uint8_t> data = {static_cast<uint8_t>(addresses.size()), 0, 0, 0};
    for (uint16_t address : addresses) {
        const std::vector<uint8_t> entry = Entry(address);
        data.insert(data.end(), entry.begin(), entry.end());
    }
    return data;
}

class Tunnels : public MerxPipelineTest {
protected:
    void LoadTunnels() {
        // The second parser section claims 47 entries and holds one: the
        // section after it starts like an entry for 0x0909.
        std::vector<uint8_t> short_section = ParserSection({Entry(0x0808)});
        short_section[0] = 47;
        LoadBuffers({
            {{56, ParserSection({Entry(0x0101), Entry(0x0202), Entry(0x0303)})},
             {56, short_section},
             {57, Entry(0x0909)},
             {56, ParserSection({Entry(0x0404), Entry(0x0707)})}},
            {{kTunnelLabels, LabelData({{0x0101, "TNL_VXLAN_PORT"},
                                        {0x0202, "TNL_VXLAN_GPE_PORT"},
                                        {0x0303, "TNL_GTPC_TEID"},
                                        {0x0404, "TNL_GTPC"},
                                        {0x0505, "IPV4_OFFSET"},
                                        {0x0606, "TNL_GENEVE"},
                                        {0x0707, "TNL_VXLAN"},
                                        {0x0909, "TNL_ROCE_V2"}})}},
        });
    }
};

TEST_F(Tunnels, LabelsGiveKindsByTheFirstPrefixThatStartsThemAndFindTheirEntries) {
    LoadTunnels();
    if (HasFatalFailure()) return;
    const merx_tunnel_table& tnl = Hw()->tnl;
    ASSERT_EQ(tnl.count, 7);
    struct Expected {
        uint32_t kind;
        uint16_t address;
        bool valid;
    };
    // "TNL_VXLAN_GPE_PORT" is kind 0 and "TNL_GTPC_TEID" kind 1: the shorter
    // prefixes come first in the table.
    const Expected expected[] = {{0, 0x0101, true}, {0, 0x0202, true},  {1, 0x0303, true}, {1, 0x0404, true},
                                 {6, 0x0606, false}, {0, 0x0707, true}, {8, 0x0909, false}};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(tnl.tbl[i].type, expected[i].kind) << i;
        EXPECT_EQ(tnl.tbl[i].boost_addr, expected[i].address) << i;
        EXPECT_EQ(tnl.tbl[i].valid, expected[i].valid) << i;
        EXPECT_EQ(tnl.tbl[i].in_use, 0) << i;
    }
    // Entries point into the stored copy.
    const uint8_t* copy = Hw()->pkg_copy;
    ASSERT_NE(tnl.tbl[3].boost_entry, nullptr);
    EXPECT_TRUE(tnl.tbl[3].boost_entry > copy && tnl.tbl[3].boost_entry < copy + Hw()->pkg_size);
    EXPECT_EQ(std::vector<uint8_t>(tnl.tbl[3].boost_entry, tnl.tbl[3].boost_entry + 88), Entry(0x0404));
    // A tunnel without an entry takes no port.
    Device().events.clear();
    EXPECT_EQ(merx_tunnel_port_set(Hw(), 6, 6081), MERX_ERR_OUT_OF_RANGE);
    EXPECT_EQ(merx_tunnel_port_set(Hw(), 8, 4791), MERX_ERR_OUT_OF_RANGE);
    for (uint32_t never : {2u, 3u, 5u}) {  // no label gives these kinds
        EXPECT_EQ(merx_tunnel_port_set(Hw(), never, 2123), MERX_ERR_OUT_OF_RANGE) << never;
    }
    EXPECT_TRUE(Sent(0x0C42).empty());
    // The copy goes, and the table with it.
    merx_free_pkg_copy(Hw());
    EXPECT_EQ(Hw()->tnl.count, 0);
    EXPECT_EQ(merx_tunnel_port_set(Hw(), 0, 4789), MERX_ERR_OUT_OF_RANGE);
}

TEST_F(Tunnels, TwentyLabelsGiveSixteenEntries) {
    std::vector<Label> labels;
    for (uint16_t i = 0; i < 20; ++i) labels.push_back({static_cast<uint16_t>(0x0A00 + i), "TNL_NAT_" + std::to_string(i)});
    LoadBuffers({{{56, ParserSection({Entry(0x0A0F), Entry(0x0A10)})}}, {{kTunnelLabels, LabelData(labels)}}});
    if (HasFatalFailure()) return;
    const merx_tunnel_table& tnl = Hw()->tnl;
    ASSERT_EQ(tnl.count, 16);
    EXPECT_EQ(tnl.tbl[15].boost_addr, 0x0A0F);
    EXPECT_EQ(tnl.tbl[15].type, 7u);
    EXPECT_EQ(tnl.tbl[15].valid, 1);
    EXPECT_EQ(tnl.tbl[14].valid, 0);
}

TEST_F(Tunnels, APortIsWrittenIntoBothKeyHalvesOfACopy) {
    LoadTunnels();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    Device().pipeline.clear();
    ASSERT_EQ(merx_tunnel_port_set(hw, 0, 4789), MERX_SUCCESS);
    std::vector<uint8_t> expected = {1, 0, 0, 0};
    std::vector<uint8_t> entry = Entry(0x0101);
    entry[4 + 15] = 0x4A;  // ~0xB5
    entry[4 + 16] = 0xED;  // ~0x12
    entry[4 + 20 + 15] = 0xB5;
    entry[4 + 20 + 16] = 0x12;
    expected.insert(expected.end(), entry.begin(), entry.end());
    auto updates = Updates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].type, 56u);
    EXPECT_EQ(updates[0].data, expected);
    // The package's entry is not changed; the table is.
    EXPECT_EQ(std::vector<uint8_t>(hw->tnl.tbl[0].boost_entry, hw->tnl.tbl[0].boost_entry + 88), Entry(0x0101));
    EXPECT_EQ(hw->tnl.tbl[0].in_use, 1);
    EXPECT_EQ(hw->tnl.tbl[0].port, 4789);
    EXPECT_EQ(merx_tunnel_port_set(hw, 0, 4789), MERX_ERR_ALREADY_EXISTS);
    EXPECT_EQ(merx_tunnel_port_set(hw, 5, 4789), MERX_ERR_ALREADY_EXISTS);
    // The next kind-0 tunnels in table order, then none left.
    ASSERT_EQ(merx_tunnel_port_set(hw, 0, 4790), MERX_SUCCESS);
    uint16_t index = 0;
    ASSERT_TRUE(merx_tunnel_port_in_use(hw, 4790, &index));
    EXPECT_EQ(index, 1);
    ASSERT_EQ(merx_tunnel_port_set(hw, 0, 4791), MERX_SUCCESS);
    ASSERT_TRUE(merx_tunnel_port_in_use(hw, 4791, &index));
    EXPECT_EQ(index, 5);
    EXPECT_EQ(merx_tunnel_port_set(hw, 0, 4792), MERX_ERR_OUT_OF_RANGE);
    EXPECT_FALSE(merx_tunnel_port_in_use(hw, 4792, &index));
    // A refused update leaves the table as it was.
    Device().package_refusal = HundredgigabitDevice::PackageRefusal{0x0C42, 0, 14, 0x2A, 0x3B};
    EXPECT_EQ(merx_tunnel_port_set(hw, 1, 4000), MERX_ERR_AQ_ERROR);
    EXPECT_EQ(hw->tnl.tbl[2].in_use, 0);
    EXPECT_FALSE(merx_tunnel_port_in_use(hw, 4000, &index));
}

TEST_F(Tunnels, PortsAreTakenAwayWithThePackagesEntries) {
    LoadTunnels();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    ASSERT_EQ(merx_tunnel_port_set(hw, 0, 4789), MERX_SUCCESS);
    ASSERT_EQ(merx_tunnel_port_set(hw, 0, 4790), MERX_SUCCESS);
    ASSERT_EQ(merx_tunnel_port_set(hw, 1, 2152), MERX_SUCCESS);
    Device().events.clear();
    Device().pipeline.clear();
    EXPECT_EQ(merx_tunnel_port_clear(hw, 5555, false), MERX_ERR_INVALID_PARAM);
    EXPECT_TRUE(Sent(0x0C42).empty());
    EXPECT_TRUE(Sent(0x0008).empty());  // not even the change lock
    ASSERT_EQ(merx_tunnel_port_clear(hw, 4790, false), MERX_SUCCESS);
    EXPECT_EQ(hw->tnl.tbl[1].in_use, 0);
    EXPECT_EQ(hw->tnl.tbl[1].port, 0);
    EXPECT_EQ(hw->tnl.tbl[0].in_use, 1);
    ASSERT_EQ(merx_tunnel_port_clear(hw, 0, true), MERX_SUCCESS);
    const auto updates = Updates();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].data, Removal({0x0202}));
    EXPECT_EQ(updates[1].data, Removal({0x0101, 0x0303}));
    for (const merx_tunnel_entry& entry : hw->tnl.tbl) {
        EXPECT_EQ(entry.in_use, 0);
        EXPECT_EQ(entry.marked, 0);
    }
    EXPECT_EQ(merx_tunnel_port_clear(hw, 0, true), MERX_ERR_INVALID_PARAM);
    // A refused removal keeps the port.
    ASSERT_EQ(merx_tunnel_port_set(hw, 0, 4789), MERX_SUCCESS);
    Device().package_refusal = HundredgigabitDevice::PackageRefusal{0x0C42, 0, 14, 0x2A, 0x3B};
    EXPECT_EQ(merx_tunnel_port_clear(hw, 4789, false), MERX_ERR_AQ_ERROR);
    EXPECT_EQ(hw->tnl.tbl[0].in_use, 1);
    EXPECT_EQ(hw->tnl.tbl[0].marked, 0);
}

TEST_F(Tunnels, ReplayWritesEveryPortAgain) {
    LoadTunnels();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    EXPECT_EQ(merx_replay_tunnels(hw), MERX_SUCCESS);  // nothing in use
    ASSERT_EQ(merx_tunnel_port_set(hw, 0, 4789), MERX_SUCCESS);
    ASSERT_EQ(merx_tunnel_port_set(hw, 0, 4790), MERX_SUCCESS);
    Device().pipeline.clear();
    ASSERT_EQ(merx_replay_tunnels(hw), MERX_SUCCESS);
    EXPECT_TRUE(Logged("merx_replay_tunnels"));
    auto updates = Updates();
    ASSERT_EQ(updates.size(), 4u);
    EXPECT_EQ(updates[0].data, Removal({0x0101}));
    EXPECT_EQ(updates[1].data[4 + 4 + 15], 0x4A);
    EXPECT_EQ(updates[2].data, Removal({0x0202}));
    EXPECT_EQ(updates[3].data[4 + 4 + 20 + 15], 0xB6);
    EXPECT_EQ(hw->tnl.tbl[0].port, 4789);
    EXPECT_EQ(hw->tnl.tbl[1].port, 4790);
    // A removal the device refuses ends the replay with its status.
    Device().package_refusal = HundredgigabitDevice::PackageRefusal{0x0C42, 0, 14, 0x2A, 0x3B};
    EXPECT_EQ(merx_replay_tunnels(hw), MERX_ERR_AQ_ERROR);
    EXPECT_TRUE(Logged("ERR: 0xffffff9c - destroy tunnel port 0x12b5\n")) << Log();
}

TEST_F(Tunnels, AFailedLoadKeepsTheTableOfTheStoredPackage) {
    LoadTunnels();
    if (HasFatalFailure()) return;
    merx_hw* hw = Hw();
    ASSERT_EQ(merx_tunnel_port_set(hw, 0, 4789), MERX_SUCCESS);
    const uint8_t* copy = hw->pkg_copy;
    // The device has a package: the new copy is dropped, its labels with it.
    rpx_test::Layout other;
    other.buffers = {{{56, ParserSection({Entry(0x0C0C)})}}, {{kTunnelLabels, LabelData({{0x0C0C, "TNL_GENEVE"}})}}};
    rpx_test::Package second = rpx_test::Build(other);
    EXPECT_EQ(Load(second), MERX_ERR_AQ_NO_WORK);
    ASSERT_EQ(hw->pkg_copy, copy);
    ASSERT_EQ(hw->tnl.count, 7);
    EXPECT_EQ(hw->tnl.tbl[0].port, 4789);
    EXPECT_TRUE(hw->tnl.tbl[1].boost_entry > copy && hw->tnl.tbl[1].boost_entry < copy + hw->pkg_size);
    ASSERT_EQ(merx_tunnel_port_set(hw, 0, 4790), MERX_SUCCESS);
    const std::vector<uint8_t> sent = Updates().back().data;
    EXPECT_EQ(sent[4] | sent[5] << 8, 0x0202);  // the stored package's entry went out
    // A package that fails its check changes nothing either.
    second.bytes[0] = 2;
    EXPECT_EQ(Load(second), MERX_ERR_CFG);
    EXPECT_EQ(hw->tnl.count, 7);
}

}  // namespace tunnel_cases
}  // namespace merx_pipeline_test
