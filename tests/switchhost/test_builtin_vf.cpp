// The built-in machine's switch host VF as its line describes it: its MSI-X
// table holds every vector the family's MSI-X test walks, so the test
// passes there as it does on the PEP.
#include <string>

#include "../hapt_diag/hapt_diag_fixture.h"
#include "switchhost_fixture.h"
#include "dakt_private.h"

namespace switchhost_builtin_vf_cases {

constexpr uint8_t kBuiltInVfBus = 0x15;

// The one line of the built-in description that holds `id`.
std::string BuiltInLine(const std::string& id) {
    const std::string machine = sim::Machine::BuiltInDescription();
    const size_t at = machine.find(id);
    if (at == std::string::npos) return "";
    const size_t start = machine.rfind('\n', at) + 1;
    return machine.substr(start, machine.find('\n', at) - start + 1);
}

class BuiltInSwitchVf : public hapt_diag::HaptDiagTest {};

TEST_F(BuiltInSwitchVf, TheMsixTestPassesOverAllItsVectors) {
    const std::string line = BuiltInLine("id=8086:15a5");
    ASSERT_NE(line.find(" vf "), std::string::npos) << line;
    Boot(line);
    DAKT_ADAPTER_NODE* node = Node(kBuiltInVfBus, hapt_diag::kUtilityFlags);
    ASSERT_NE(node, nullptr);
    DAKT_STOP stop = 0;
    EXPECT_EQ(DaktPerformDiagnosticTest(node, nullptr, 0, dakt_test::kMsixInterrupts, &stop, nullptr, nullptr),
              VEK_SUCCESS);
    // The message control word (bits 16-31 of the capability's dword) gives
    // a table size of 256.
    uint32_t capability = 0;
    ASSERT_EQ(VekReadPciConfig32(node->Location, 0xB0 / 4, &capability), VEK_SUCCESS);
    EXPECT_EQ(capability >> 16 & 0x7FFu, 255u);
}

}  // namespace switchhost_builtin_vf_cases
