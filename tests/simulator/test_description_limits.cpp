// The description's numeric limits, each at its last valid value and its
// first invalid one: the PCI address's segment (16 bits), bus (8), device
// (5) and function (3), and the configuration-space bytes and fields a pci
// line sets (revision and interrupt line bytes, the 24-bit class code, the
// header type byte, the 16-bit slot number, the Max_Payload_Size codes 0 to
// 5 for 128 to 4096 bytes). One field is out of range at a time.
#include <gtest/gtest.h>

#include <string>

#include "sim_machine.h"
#include "sim_pci.h"

namespace test_description_limits_cases {

struct LimitCase {
    std::string line;
    const char* refusal;  // nullptr: accepted
};

void CheckLimit(const LimitCase& c) {
    SCOPED_TRACE(c.line);
    sim::Machine machine;
    std::string error;
    const bool loaded = machine.LoadDescription(c.line + "\n", &error);
    if (c.refusal == nullptr) {
        EXPECT_TRUE(loaded) << error;
    } else {
        EXPECT_FALSE(loaded);
        EXPECT_EQ(error, c.refusal);
    }
}

}  // namespace test_description_limits_cases

using test_description_limits_cases::CheckLimit;
using test_description_limits_cases::LimitCase;

TEST(DescriptionLimits, PciAddressFieldsFromBothSides) {
    const LimitCase cases[] = {
        {"pci ffff:ff:1f.7", nullptr},
        {"pci 10000:ff:1f.7", "line 1: bad PCI address '10000:ff:1f.7'"},
        {"pci ffff:100:1f.7", "line 1: bad PCI address 'ffff:100:1f.7'"},
        {"pci ffff:ff:20.7", "line 1: bad PCI address 'ffff:ff:20.7'"},
        {"pci ffff:ff:1f.8", "line 1: bad PCI address 'ffff:ff:1f.8'"},
        // Each field missing, and a character after the function.
        {"pci ffff:ff:1f", "line 1: bad PCI address 'ffff:ff:1f'"},
        {"pci ff:1f.7", "line 1: bad PCI address 'ff:1f.7'"},
        {"pci ffff:ff:1f.7x", "line 1: bad PCI address 'ffff:ff:1f.7x'"},
    };
    for (const LimitCase& c : cases) CheckLimit(c);
}

TEST(DescriptionLimits, ConfigurationFieldsFromBothSides) {
    const std::string f = "pci 0000:05:00.0 ";
    const LimitCase cases[] = {
        {f + "rev=ff", nullptr},
        {f + "rev=100", "line 1: bad value '100' for rev"},
        {f + "irq=255", nullptr},
        {f + "irq=256", "line 1: bad value '256' for irq"},
        {f + "class=ffffff", nullptr},
        {f + "class=1000000", "line 1: bad value '1000000' for class"},
        {f + "header=255", nullptr},
        {f + "header=256", "line 1: bad value '256' for header"},
        {f + "slot=65535", nullptr},
        {f + "slot=65536", "line 1: bad value '65536' for slot"},
        {f + "caps=0x10 max-payload=5", nullptr},
        {f + "caps=0x10 max-payload=6", "line 1: bad value '6' for max-payload"},
        {f + "id=ffff:ffff subsystem=ffff:ffff", nullptr},
        {f + "id=10000:ffff", "line 1: bad value '10000:ffff' for id"},
        {f + "id=ffff:10000", "line 1: bad value 'ffff:10000' for id"},
        {f + "subsystem=10000:ffff", "line 1: bad value '10000:ffff' for subsystem"},
        {f + "subsystem=ffff:10000", "line 1: bad value 'ffff:10000' for subsystem"},
    };
    for (const LimitCase& c : cases) CheckLimit(c);
}

// The largest values land in the function's configuration space where the
// PCI header keeps them.
TEST(DescriptionLimits, LargestValuesLandInTheHeader) {
    sim::Machine machine;
    std::string error;
    ASSERT_TRUE(machine.LoadDescription("pci ffff:ff:1f.7 rev=fe irq=253 class=fdfcfb slot=65534\n", &error)) << error;
    sim::PciFunction& function = *machine.pci->functions.at(0);
    EXPECT_EQ(function.ReadConfig(0x08, 4), 0xFDFCFBFEu);
    EXPECT_EQ(function.ReadConfig(0x3C, 1), 253u);
    EXPECT_EQ(function.slot, 65534);
    EXPECT_EQ(function.address.segment, 0xFFFFu);
    EXPECT_EQ(function.address.bus, 0xFFu);
    EXPECT_EQ(function.address.device, 0x1Fu);
    EXPECT_EQ(function.address.function, 7u);
}
