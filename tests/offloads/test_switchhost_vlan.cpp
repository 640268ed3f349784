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

}  // namespace offloads_switchhost_vlan_cases
