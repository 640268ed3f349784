// The built-in Q314 carries the PHY its loopback script is written for:
// registers 0-15 answer on every page, so the script's control-register
// write after its page-2 work reaches the PHY's control and the frames come
// back; a PHY that pages register 0 too never loops them.
#include <string>

#include "hapt_link.h"
#include "hapt_loopback_fixture.h"
#include "sim_machine.h"

namespace hapt_loopback {
namespace {

constexpr uint8_t kBuiltInQ314Bus = 0x04;

TEST_F(HaptLoopbackTest, TheBuiltInQ314SetsItsPhyIntoLoopback) {
    const std::string machine = sim::Machine::BuiltInDescription();
    std::string paged = machine;
    const size_t at = paged.find(" phy-id=0x01410CB1", paged.find("id=8086:10d3"));
    ASSERT_NE(at, std::string::npos);
    paged.replace(at, 18, " phy-id=0x01410CD0");
    for (bool built_in : {true, false}) {
        SCOPED_TRACE(built_in ? "built-in PHY" : "a PHY that pages register 0");
        Boot(built_in ? machine : paged);
        node_ = Node(kBuiltInQ314Bus, kFullFlags);
        ASSERT_NE(node_, nullptr);
        EXPECT_TRUE(_VekHaptSetVembmanPhyLoopback(VekGetAdapterStructure(node_->AdapterHandle), 1000));
        EXPECT_EQ((Device(kBuiltInQ314Bus).phy().Peek(0) & 0x4000) != 0, built_in);
    }
}

}  // namespace
}  // namespace hapt_loopback
