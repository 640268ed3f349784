// The utility over the two 100-gigabit variants: both list without a MAC
// and refuse the IO switch, changing nothing.
#include "module8_fixture.h"

namespace module8_test {
namespace {

using testing_support::RunOstrel;

TEST(Module8Listing, BothVariantsListWithoutMacAndRefuseTheSwitch) {
    // AdapterLine puts the first adapter in the machine, and the appended text adds the
    // programmable one at bus 0x1e. Its subsystem 8086:0001 selects the Network Adapter name
    // expected below.
    const std::string machine =
        "kw-module installed\n" + AdapterLine() +
        "pci 0000:1e:00.0 id=8086:15fe subsystem=8086:0001 class=020000 bar0=mem:0xd1e00000:64K "
        "bar1=mem:0xd1e10000:64K bar2=mem:0xd1e20000:4K model=hundred-gigabit-programmable\n";
    const auto run = RunOstrel(machine, {});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_NE(run.output.find(" 1) 29/00/00 8086-1694  NA  M100 Simulated 100 Gigabit Network Controller\n"),
              std::string::npos)
        << run.output;
    // The listing prints the bus in decimal, so 0x1e in the machine text appears as 30.
    EXPECT_NE(run.output.find(" 2) 30/00/00 8086-15FE  NA  M100 Programmable 100 Gigabit Network Adapter\n"),
              std::string::npos)
        << run.output;
    // Both adapters must get their own refusal line, so /ALL is needed: a stop after adapter 1
    // would lose the second one.
    const auto enable = RunOstrel(machine, {"/ALL", "/E"});
    EXPECT_NE(enable.output.find("Adapter  1: IO is not supported. No action.\n"), std::string::npos) << enable.output;
    EXPECT_NE(enable.output.find("Adapter  2: IO is not supported. No action.\n"), std::string::npos) << enable.output;
}

}  // namespace
}  // namespace module8_test
