// The description keys with a numeric bound that the PCI header and the
// address spaces set, each at its last valid value and its first invalid
// one, one field out of range at a time: a BAR's size (an I/O BAR decodes
// at most 256 bytes, a 32-bit memory BAR at most 2 GB) and its window
// (I/O space ends at 64 KB, 32-bit memory at 4 GB); MSI's vector count (a
// power of two up to 32); MSI-X's BIR (BAR 0 to 5), table offset (a
// multiple of 8 in a 32-bit register) and table size (1 to 2048); an
// interface name (15 characters and its terminator); a stop point's BAR,
// offset, value and count; the N of save-fault (1 to 2^32-1); a base
// driver's bind delay in milliseconds, whose nanoseconds fit 64 bits; a
// gigabit cable's DC level, noise and link-drop read.
#include <gtest/gtest.h>

#include <string>

#include "sim_machine.h"

namespace test_description_key_limits_cases {

struct KeyCase {
    std::string line;
    const char* refused_naming;  // nullptr: accepted; else what the refusal quotes
};

void Check(const KeyCase& c) {
    SCOPED_TRACE(c.line);
    sim::Machine machine;
    std::string error;
    const bool loaded = machine.LoadDescription(c.line + "\n", &error);
    if (c.refused_naming == nullptr) {
        EXPECT_TRUE(loaded) << error;
    } else {
        EXPECT_FALSE(loaded);
        EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.refused_naming), std::string::npos) << error;
    }
}

}  // namespace test_description_key_limits_cases

using test_description_key_limits_cases::Check;
using test_description_key_limits_cases::KeyCase;

TEST(DescriptionKeyLimits, BarSizesAndWindowsFromBothSides) {
    const std::string f = "pci 0000:06:00.0 ";
    const KeyCase cases[] = {
        {f + "bar0=io:0xe000:256", nullptr},
        {f + "bar0=io:0xe000:257", "io:0xe000:257"},
        {f + "bar0=io:0xff00:256", nullptr},
        {f + "bar0=io:0x10000:4", "io:0x10000:4"},
        {f + "bar0=mem:0x80000000:2G", nullptr},
        {f + "bar0=mem:0x80000000:2147483649", "mem:0x80000000:2147483649"},
        {f + "bar0=mem:0xfffffff0:16", nullptr},
        {f + "bar0=mem:0x100000000:16", "mem:0x100000000:16"},
        {f + "bar4=mem64:0xfffffffffffffff0:16", nullptr},
        {f + "bar5=mem64:0xd0000000:16", "bar5"},
    };
    for (const KeyCase& c : cases) Check(c);
}

TEST(DescriptionKeyLimits, InterruptCountsAndTableFieldsFromBothSides) {
    const std::string f =
        "pci 0000:06:00.0 bar0=mem64:0x400000000:8G bar2=mem:0xd0000000:64K bar3=mem:0xd0010000:64K "
        "bar4=mem:0xd0020000:64K bar5=mem:0xd0030000:64K ";
    const KeyCase cases[] = {
        {f + "msi=64:32", nullptr},
        {f + "msi=64:64", "'64:64'"},
        {f + "msi=32:1", nullptr},
        {f + "msi=32:0", "'32:0'"},
        {f + "msi=32:3", "'32:3'"},
        {f + "msi=16", "'16'"},
        {f + "msix=5:0x0:2048", nullptr},
        {f + "msix=0:0x0:2049", "'0:0x0:2049'"},
        {f + "msix=0:0x0:1", nullptr},
        {f + "msix=0:0x0:0", "'0:0x0:0'"},
        {f + "msix=6:0x0:1", "'6:0x0:1'"},
        {f + "msix=0:0x8:1", nullptr},
        {f + "msix=0:0x4:1", "'0:0x4:1'"},
        {f + "msix=0:0xfffffff8:1", nullptr},
        {f + "msix=0:0x100000000:1", "'0:0x100000000:1'"},
    };
    for (const KeyCase& c : cases) Check(c);
}

TEST(DescriptionKeyLimits, NamesStopPointsAndCountsFromBothSides) {
    const std::string f = "pci 0000:06:00.0 bar0=mem:0xd0000000:64K ";
    const KeyCase cases[] = {
        {f + "if=abcdefghijklmno", nullptr},
        {f + "if=abcdefghijklmnop", "'abcdefghijklmnop'"},
        {f + "stop-after-write=5:fffffffc:fedcba98@4294967295", nullptr},
        {f + "stop-after-write=6:10:1", "'6:10:1'"},
        {f + "stop-after-write=0:100000000:1", "'0:100000000:1'"},
        {f + "stop-after-write=0:10:100000000", "'0:10:100000000'"},
        {f + "stop-after-write=0:10:1@1", nullptr},
        {f + "stop-after-write=0:10:1@0", "'0:10:1@0'"},
        {f + "stop-after-write=0:10:1@4294967296", "'0:10:1@4294967296'"},
        {"save-fault fail@4294967295", nullptr},
        {"save-fault fail@4294967296", "save-fault"},
        {"save-fault TERM@1", nullptr},
        {"save-fault TERM@0", "save-fault"},
        {"pci-driver hrv bind-delay-ms=18446744073709", nullptr},
        {"pci-driver hrv bind-delay-ms=18446744073710", "'bind-delay-ms=18446744073710'"},
    };
    for (const KeyCase& c : cases) Check(c);
}

// A gigabit cable's numeric items: the echo's DC level (-128 to 127), its
// noise (0 to 100) and the read at which a pulse set-up sees the link drop
// (0 to 1000); a number with nothing or something after it is no number.
TEST(DescriptionKeyLimits, CableNumbersFromBothSides) {
    const std::string f = "pci 0000:06:00.0 id=8086:10a7 class=020000 bar0=mem:0xd0000000:128K model=gigabit cable=";
    const KeyCase cases[] = {
        {f + "dc:-128", nullptr},
        {f + "dc:-129", "'dc:-129'"},
        {f + "dc:127", nullptr},
        {f + "dc:128", "'dc:128'"},
        {f + "dc:", "'dc:'"},
        {f + "noise:0", nullptr},
        {f + "noise:-1", "'noise:-1'"},
        {f + "noise:100", nullptr},
        {f + "noise:101", "'noise:101'"},
        {f + "noise:5x", "'noise:5x'"},
        {f + "link:drops@1000", nullptr},
        {f + "link:drops@1001", "'link:drops@1001'"},
        {f + "link:drops@-1", "'link:drops@-1'"},
        {f + "link:drops@", "'link:drops@'"},
    };
    for (const KeyCase& c : cases) Check(c);
}
