// run-dakt on the built-in machine's 10-gigabit adapters: the tests their
// supported-test lists offer pass there. The Q503 parts keep their NVM in a
// flash (EEC bit 8 shows it present only then), the Q351 has a flash behind
// its second memory BAR, the Q503 has its copper PHY, every part has an
// MSI-X table, and the PHY loopback slot is chosen with the PHY identified. (The segmentation the TSO test
// needs is the model's, tested in tengigabit_offload.)
#include <gtest/gtest.h>

#include <string>

#include "sim_machine.h"
#include "test_support.h"
#include "dakt_private.h"

namespace test_builtin_machine_cases {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(TenGigabitOnTheBuiltInMachine, TheOfferedTestsPass) {
    struct Case {
        const char* nic;
        DAKT_TEST_ID test;
    };
    const Case cases[] = {
        {"26", dakt_test::kEeprom}, {"27", dakt_test::kEeprom},  // EEPROM on the Q503 parts
        {"25", dakt_test::kFlash},                                // flash on the Q351
        {"26", dakt_test::kPhyLoopback},                          // PHY loopback on the Q503
        // MSI-X: the Q351's table behind its flash BAR, the Q503EM_a's in BAR 2
        {"25", dakt_test::kMsixInterrupts}, {"27", dakt_test::kMsixInterrupts},
    };
    const std::string machine = sim::Machine::BuiltInDescription();
    for (const Case& c : cases) {
        const testing_support::RunResult run =
            testing_support::RunDakt(machine, {"test", c.nic, std::to_string(c.test)});
        EXPECT_EQ(run.exit_status, 0) << c.nic << " " << c.test << run.output << run.errors;
        EXPECT_TRUE(EndsWith(run.output, "status 0x00000000 Success\n")) << c.nic << " " << c.test << run.output;
    }
}

TEST(TenGigabitOnTheBuiltInMachine, ACopperPhyThatOffersPhyLoopbackHasItsSlot) {
    const testing_support::RunResult run = testing_support::RunDakt(sim::Machine::BuiltInDescription(), {"list"});
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    for (const char* heading : {"NIC 14 0000:0e:00.0 8086:1560", "NIC 26 0000:1b:00.0 8086:1563"}) {
        const std::string node = testing_support::DaktNodeBlock(run.output, heading);
        EXPECT_TRUE(Has(node, "\n  test 6 PHY Loopback\n")) << node;
        EXPECT_TRUE(Has(node, "\n  20: _DaktVarnTestPhyLoopback\n")) << node;
    }
    // The 8086:15C2 is a KR backplane port: no PHY loopback on its list (its
    // transceiver loopback is the internal link's, test_varn_internal_link).
    const std::string backplane = testing_support::DaktNodeBlock(run.output, "NIC 27 0000:1c:00.0 8086:15C2");
    EXPECT_TRUE(Has(backplane, "\n  test 5 MAC Loopback\n")) << backplane;
    EXPECT_FALSE(Has(backplane, "\n  test 6 ")) << backplane;
    // Nor an external loopback: that list step takes fiber ports, and a
    // backplane port has no plug for one. The Q503 (NIC 26) has it by code.
    EXPECT_FALSE(Has(backplane, "\n  test 8 ")) << backplane;
    const std::string q503 = testing_support::DaktNodeBlock(run.output, "NIC 26 0000:1b:00.0 8086:1563");
    EXPECT_TRUE(Has(q503, "\n  test 8 ")) << q503;
}

}  // namespace test_builtin_machine_cases
