// The VLAN test over the switch host-interface model: the loopback's tagged
// frames come back with their own tags, and the ids the switch host refuses
// (32 to 63 and 4064 to 4095) never come back.
#include <string>

#include "offloads_fixture.h"

namespace offloads_switchhost_vlan_cases {

size_t SwitchVlanOccurrences(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

class OffloadsSwitchVlanTest : public offloads_test::OffloadsTest {};

TEST_F(OffloadsSwitchVlanTest, TheVlanTestPassesOnTheSwitchHost) {
    ASSERT_NE(OpenSwitchHost(), nullptr);
    EXPECT_EQ(_DaktGenericTestVlan(node_, Parameters(0, 0), nullptr, &stop_), 0u);
    const std::string log = Log();
    EXPECT_EQ(log.find("Error in expected VLAN tag"), std::string::npos);
    EXPECT_EQ(SwitchVlanOccurrences(log, "Received packet and stripped VLAN tag: "), 4096u);
    // The second pass sends one frame of each of the 64 refused ids.
    EXPECT_EQ(SwitchHost().queue_counts.vlan_refused, 64u);
    EXPECT_EQ(DaktGetSlotFunctionName(node_, 53), std::string("_DaktGenericTestVlan"));
}

// The operator's stop comes while the test walks the VLAN ids in order (at
// id 100, between the two runs of refused ids 32-63 and 4064-4095): the walk
// still sends one frame of every refused id.
DAKT_STOP* g_stop = nullptr;
uint32_t g_next = 0;  // the id an in-order walk from 0 asks next
BOOLEAN (*g_enabled)(VEK_ADAPTER_HANDLE, uint32_t) = nullptr;

TEST_F(OffloadsSwitchVlanTest, TheRefusedIdsAreAllSentAfterAStop) {
    ASSERT_NE(OpenSwitchHost(), nullptr);
    g_stop = &stop_;
    g_next = 0;
    g_enabled = node_->AdapterHandle->Functions.IsVlanIdEnabled;
    ASSERT_NE(g_enabled, nullptr);
    node_->AdapterHandle->Functions.IsVlanIdEnabled = [](VEK_ADAPTER_HANDLE handle, uint32_t id) -> BOOLEAN {
        g_next = id == g_next ? id + 1 : id == 0 ? 1 : 0;
        if (id == 100 && g_next == 101) *g_stop = 1;
        return g_enabled(handle, id);
    };
    EXPECT_EQ(_DaktGenericTestVlan(node_, Parameters(0, 0), nullptr, &stop_), 0u) << Log();
    EXPECT_EQ(stop_, 1);
    EXPECT_EQ(SwitchHost().queue_counts.vlan_refused, 64u);
    node_->AdapterHandle->Functions.IsVlanIdEnabled = g_enabled;
}

}  // namespace offloads_switchhost_vlan_cases
