// The utility's listing and IO-mode run over switch host-interface functions.
#include <cstring>

#include "switchhost_fixture.h"

namespace switchhost_test {
namespace {

// Runs the whole utility twice over one described machine, first without arguments for the listing
// and then with an IO switch. The four functions sit on buses 2 to 5 and must be listed as
// adapters 1 to 4.
TEST(SwitchHostUtility, RowsShowTheAddressNoIoModeAndTheBranding) {
    const std::string description = "kw-module absent\n" + SwitchLine(2, "mac=001b21a01400 bar4-access pep=12") +
                                    SwitchLine(3, "vf mac=001b21a01500", "8086:15a5") + SwitchLine(4, "sim-mode") +
                                    SwitchLine(5, "", "8086:15d5");
    const auto run = testing_support::RunOstrel(description, {});
    EXPECT_EQ(run.exit_status, 0);
    // Each row ends in a newline, which pins where it stops. In the second row the text before the
    // branding takes 40 columns, leaving 39 of the 79, so the name ends at "Virtual Func".
    for (const char* row : {
             " 1) 02/00/00 8086-15A4 001B21A01400 NA  SH40 Switch Host Interface\n",
             " 2) 03/00/00 8086-15A5 001B21A01500 NA  SH40 Switch Host Interface Virtual Func\n"  // cut at 79 columns,
             " 3) 04/00/00 8086-15A4 00DEADBEEFFF NA  SH40 Switch Host Interface\n",
             // No address from the switch manager: the placeholder is not shown.
             " 4) 05/00/00 8086-15D5  NA  SH42 Switch Host Adapter\n",
         }) {
        EXPECT_NE(run.output.find(row), std::string::npos) << row << run.output;
    }
    const auto switched = testing_support::RunOstrel(description, {"/NIC=1", "/E"});
    // A refused IO switch is reported in the output alone; the exit status stays 0.
    EXPECT_EQ(switched.exit_status, 0);
    EXPECT_NE(switched.output.find("Adapter  1: IO is not supported. No action."), std::string::npos)
        << switched.output;
}

// The buffer starts as zeros, so the comparison proves that the failing call still wrote the
// placeholder. Callers must look at the status, not at the bytes.
TEST_F(SwitchHostTest, AMissingAddressGivesThePlaceholderAndAFailure) {
    BootAndOpen("");
    uint8_t mac[6] = {};
    EXPECT_EQ(VekReadAdapterMacAddress(handle_, mac), 0xC86A2019u);
    const uint8_t placeholder[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(mac, placeholder, 6), 0);
}

}  // namespace
}  // namespace switchhost_test

namespace switchhost_test {
namespace {

// Every refusal must name the offending value or key, so the messages are compared as well as the
// result.
TEST(SwitchHostDescription, LinesNoEndpointCouldHaveAreRefused) {
    const struct {
        std::string keys;
        std::string message;
    } cases[] = {
        {"link=3000x8", "bad value '3000x8' for link"},
        {"link=8000x64", "bad value '8000x64' for link"},
        {"pep=100", "bad value '100' for pep"},
        {"vpd=8", "bad value '8' for vpd"},
        {"vpd=zz", "bad value 'zz' for vpd"},
        {"stuck-queue=128", "bad value '128' for stuck-queue"},
        {"speed=1", "unknown switch-host key 'speed'"},
    };
    // A new machine for each case keeps a refused line from affecting the next one.
    for (const auto& c : cases) {
        sim::Machine machine;
        std::string error;
        EXPECT_FALSE(machine.LoadDescription(SwitchLine(1, c.keys), &error)) << c.keys;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    sim::Machine machine;
    std::string error;
    // Written out in full because the fault is in the BAR size itself: bar0 is 1 MB here.
    EXPECT_FALSE(machine.LoadDescription(
        "pci 0000:01:00.0 id=8086:15a4 class=020000 bar0=mem:0xc0000000:1M bar1=mem:0xc0400000:8K model=switch-host\n",
        &error));
    EXPECT_NE(error.find("needs a 4 MB register BAR"), std::string::npos) << error;
}

}  // namespace
}  // namespace switchhost_test
