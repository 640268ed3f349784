// Capabilities a description places at their part's own offsets: the list
// is chained in the order given, skips the bytes between them, and a place
// that overlaps the one before, is not a dword, or runs past the standard
// space is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_machine.h"
#include "sim_pci.h"

namespace {

const char* const kPlacedLine = "pci 0000:05:00.0 id=8086:1572 class=020000 caps=";

// The list as a walker follows it from the pointer at 0x34: (offset, id).
std::vector<std::pair<unsigned, unsigned>> Walk(const sim::PciFunction& function) {
    std::vector<std::pair<unsigned, unsigned>> list;
    unsigned at = function.ReadConfig(0x34, 1);
    while (at != 0 && list.size() < 48) {
        list.emplace_back(at, function.ReadConfig(at, 1));
        at = function.ReadConfig(at + 1, 1);
    }
    return list;
}

TEST(CapabilityPlaces, PlacedCapabilitiesChainInTheOrderGivenAndLeaveTheGapsAlone) {
    sim::Machine machine;
    std::string error;
    // The last one follows the one before it, as an unplaced id always does.
    ASSERT_TRUE(machine.LoadDescription(std::string(kPlacedLine) + "0x01@0x40,0x05@0x50,0x11@0x70,0x10@0xa0,0x03\n",
                                        &error))
        << error;
    const sim::PciFunction& function = *machine.pci->Find(0, 5, 0, 0);
    const std::vector<std::pair<unsigned, unsigned>> expected = {
        {0x40, 0x01}, {0x50, 0x05}, {0x70, 0x11}, {0xA0, 0x10}, {0xDC, 0x03}};
    EXPECT_EQ(Walk(function), expected);
    EXPECT_EQ(function.FindCapability(0x11), 0x70);
    // Nothing of the list between MSI-X and the express capability.
    for (unsigned at = 0x7C; at < 0xA0; ++at) EXPECT_EQ(function.ReadConfig(at, 1), 0u) << at;
}

TEST(CapabilityPlaces, APlaceThatDoesNotFitIsRefused) {
    const char* const cases[] = {
        "0x01@0x40,0x05@0x44",  // inside the power-management capability
        "0x05@0x50,0x01@0x48",  // before the one it follows
        "0x11@0x72",            // not on a dword
        "0x01@0x20",            // in the header
        "0x10@0xd0",            // the express capability would end past 0x100
        "0x11@0x100",           // past the standard space
        "0x11@",                // no offset
        "@0x70",                // no id
    };
    for (const char* caps : cases) {
        SCOPED_TRACE(caps);
        sim::Machine machine;
        std::string error;
        EXPECT_FALSE(machine.LoadDescription(std::string(kPlacedLine) + caps + "\n", &error));
        EXPECT_NE(error.find("for caps"), std::string::npos) << error;
    }
}

}  // namespace
