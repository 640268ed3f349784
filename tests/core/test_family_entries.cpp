// The module entries the core asks of the family that claims a device: its
// MAC code, whether it is special, and its virtual-device records, on one
// machine with a device of each family that builds no virtual devices.
#include <cstring>
#include <string>

#include "adapter_test.h"
#include "test_support.h"
#include "vek_device.h"

namespace core_test {
namespace family_entries_cases {

// Each record starts with its bus number, in hex, and the case table in the test looks devices up
// by that number, so buses must stay distinct and a new record needs a row there. Adjacent
// literals join into one string: a record split over two literals needs the space before the
// closing quote to keep its fields apart, and the line end closes the record.
constexpr const char* kMachine =
    "pci 0000:03:00.0 id=8086:1229 subsystem=8086:0001 class=020000 rev=8 bar0=mem:0xf0300000:4K "
    "bar1=io:0xe0c0:64 model=fast-ethernet mac=001234567803 checksum\n"
    "pci 0000:0d:00.0 id=8086:1572 subsystem=8086:0001 class=020000 bar0=mem:0xf8000000:16M "
    "model=fortygigabit mac=001b21400d00\n"
    "pci 0000:01:00.0 id=8086:15a4 subsystem=8086:0001 class=020000 bar0=mem:0xc0800000:4M "
    "bar1=mem:0xc0c00000:8K bar4=mem:0x84000000:64M express model=switch-host\n"
    "pci 0000:10:00.0 id=8086:1592 subsystem=8086:0002 class=020000 rev=0 bar0=mem64:0xe8000000:8M "
    "model=hundred-gigabit\n"
    "pci 0000:1d:00.0 id=8086:1694 subsystem=8086:0001 class=020000 bar0=mem64:0xa0000000:8M "
    "model=hundred-gigabit-reduced\n"
    "pci 0000:1e:00.0 id=8086:15fe subsystem=8086:001a class=020000 bar0=mem:0xd1e00000:64K "
    "bar1=mem:0xd1e10000:64K bar2=mem:0xd1e20000:4K model=hundred-gigabit-programmable\n";

class FamilyEntries : public testing_support::AdapterTest {};

TEST_F(FamilyEntries, EachFamilyGivesItsMacCodeNoVirtualDevicesAndItsSpecialAnswer) {
    // The module line must end with its own line end, or the first device record would run into
    // it.
    StartMachine(std::string("kw-module absent\n") + kMachine, 1);
    struct Case {
        uint8_t bus;
        VEK_MAC_TYPE mac_type;  // 0: not checked here
        // Buses 0x03 and 0x10 carry 0 as MAC code, so the loop skips the code comparison for them
        // but still checks the special answer and the record.
        bool special;
    } const cases[] = {
        {0x03, 0, false},       {0x0d, 0x50001u, false}, {0x01, 0x60001u, false},
        {0x10, 0, true},        {0x1d, 0x80001u, false}, {0x1e, 0x90001u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bus);
        const VEK_DEVICE_LOCATION location = testing_support::Location(c.bus);
        EXPECT_EQ(VekIsSpecialDevice(&location), c.special ? TRUE : FALSE);
        if (c.mac_type != 0) {
            EXPECT_EQ(VekGetMacTypeFromPci(&location), c.mac_type);
        }
        VEK_DEVICE device;
        // The pattern makes a write visible: the call must answer success and yet leave the whole
        // structure at 0xA5, which is how a device without virtual devices is recognised here.
        std::memset(&device, 0xA5, sizeof(device));
        EXPECT_EQ(VekGetModuleDeviceInformation(&location, &device), VEK_SUCCESS);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&device);
        // ASSERT ends the test at the first changed byte, so one overwritten record gives one
        // failure naming its offset instead of a long list.
        for (size_t i = 0; i < sizeof(device); ++i) ASSERT_EQ(bytes[i], 0xA5) << "byte " << i;
    }
}

}  // namespace family_entries_cases
}  // namespace core_test
