// 10- and 40-gigabit diagnostics nodes on the built-in machine, and the
// slot tables' choices as "slot:function" dumps.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../hapt_diag/hapt_diag_fixture.h"
#include "dakt.h"
#include "dakt_private.h"
#include "sim_machine.h"

namespace varn_tosk_dakt {

using hapt_diag::kFullFlags;
using hapt_diag::kUtilityFlags;
using SlotDump = std::map<uint32_t, std::string>;

// The built-in machine's 10- and 40-gigabit functions by bus.
constexpr uint8_t kQ502Bus = 0x0E;
constexpr uint8_t kX710Bus = 0x10;   // 8086:1572
constexpr uint8_t kSwitchBus = 0x11; // 8086:37D0
constexpr uint8_t kQ352Bus = 0x19;
constexpr uint8_t kQ351Bus = 0x1A;
constexpr uint8_t kQ503Bus = 0x1B;

// Keys are slot numbers from 3 up, as in the choosers' dumps, so both kinds compare directly. A
// filled slot without a known name becomes "?", since a string cannot be built from null.
inline SlotDump Filled(DAKT_ADAPTER_NODE* node) {
    SlotDump dump;
    for (uint32_t slot = 3; slot < 3 + DAKT_TEST_SLOT_COUNT; ++slot) {
        if (DaktIsSlotFilled(node, slot)) {
            const char* name = DaktGetSlotFunctionName(node, slot);
            dump[slot] = name != nullptr ? name : "?";
        }
    }
    return dump;
}

// The count goes in as the capacity, 80, and comes back as the number of tests, to which the
// vector is then cut. A status other than the expected one fails the test but still returns the
// list.
inline std::vector<DAKT_TEST_ID> Supported(DAKT_ADAPTER_NODE* node, VEK_STATUS expected = VEK_SUCCESS) {
    std::vector<DAKT_TEST_ID> ids(80, 0xA5A5A5A5u);
    uint32_t count = static_cast<uint32_t>(ids.size());
    EXPECT_EQ(node->DaktFuncGetSupportedTests(node, &count, ids.data()), expected);
    ids.resize(count);
    return ids;
}

class VarnToskDaktTest : public hapt_diag::HaptDiagTest {
protected:
    // Must run before a test asks for a node by one of the bus numbers above.
    void BootBuiltIn() { Boot(sim::Machine::BuiltInDescription()); }
};

}  // namespace varn_tosk_dakt
