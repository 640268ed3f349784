// The bus scan in both modes and the lookups built on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bus_support.h"
#include "sim_kwmodule.h"
#include "test_support.h"

using namespace bus_support;
using testing_support::ScopedMachine;

namespace {

// Function 1 of 04:00 sits behind a function 0 without the multi-function
// bit: the kernel-module probe cannot see it, sysfs lists it.
constexpr const char* kBus =
    "pci 0000:00:00.0 id=8086:0d57 class=060000\n"
    "pci 0000:03:00.0 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000\n"
    "pci 0000:03:00.1 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000\n"
    "pci 0000:04:00.0 id=8086:1521 class=020000 header=0x00\n"
    "pci 0000:04:00.1 id=8086:1521 class=020000\n"
    "pci 0001:05:02.0 id=8086:1572 rev=01 class=020000\n";

std::vector<std::string> Scan(uint32_t expected) {
    uint32_t count = 0;
    EXPECT_EQ(VekScanForDevices(nullptr, &count), 0u);
    EXPECT_EQ(count, expected);
    std::vector<VEK_DEVICE_LOCATION> locations(count);
    EXPECT_EQ(VekScanForDevices(locations.data(), &count), 0u);
    std::vector<std::string> names;
    for (const auto& location : locations) names.push_back(Text(location));
    return names;
}

}  // namespace

TEST(BusScan, DriverlessScanListsTheDeviceDirectoryInItsOrder) {
    ScopedMachine machine(
        "kw-module absent\n"
        "pci 0000:03:00.0 id=8086:10d3\n"
        "pci 0000:00:19.0 id=8086:1502\n"
        "pci 0000:02:00.0 id=8086:1533\n");
    Start(Mode::Driverless);
    // ".", ".." and three devices.
    EXPECT_EQ(VekGetDeviceCount(), 3u);

    uint32_t count = 3;
    VEK_DEVICE_LOCATION locations[3];
    std::memset(locations, 0xAB, sizeof(locations));
    ASSERT_EQ(VekScanForDevices(locations, &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(Text(locations[0]), "0000:00:19.0");
    EXPECT_EQ(Text(locations[1]), "0000:02:00.0");
    EXPECT_EQ(Text(locations[2]), "0000:03:00.0");
    for (const auto& location : locations) {
        EXPECT_EQ(location.Reserved, 0);
        // Bytes 4-15 stay as the caller's array held them.
        for (uint8_t byte : location.Extended) EXPECT_EQ(byte, 0xAB);
    }
    EXPECT_TRUE(machine->module->requests.empty());
}

TEST(BusScan, TheModuleProbeFollowsTheMultiFunctionBit) {
    ScopedMachine machine(std::string("kw-module installed\n") + kBus);
    Start(Mode::KernelModule);
    machine->module->requests.clear();
    machine->module->request_counts.clear();
    std::vector<std::string> probed = Scan(5);
    EXPECT_EQ(probed, (std::vector<std::string>{"0000:00:00.0", "0000:03:00.0", "0000:03:00.1", "0000:04:00.0",
                                                "0001:05:02.0"}));
    // The count query probes every (segment, bus, device) of 255 segments; the
    // fill probes again until its last record, in segment 1.
    EXPECT_GE(machine->module->CountOf(0x802, 4), 255u * 256 * 32 + 256 * 32);

    // The same bus in driverless mode: sysfs also lists 04:00.1.
    VekExitOs();
    Start(Mode::Driverless);
    std::vector<std::string> listed = Scan(6);
    std::vector<std::string> missing;
    std::set_difference(listed.begin(), listed.end(), probed.begin(), probed.end(), std::back_inserter(missing));
    EXPECT_EQ(missing, (std::vector<std::string>{"0000:04:00.1"}));
}

// Through the module, normalising stops the probe at the function asked for,
// and gives the record a whole scan holds; a function the probe cannot see
// (behind a function 0 without the multi-function bit) is not a valid slot.
TEST(BusScan, ModuleLookupStopsAtTheFunctionAskedFor) {
    ScopedMachine machine(std::string("kw-module installed\n") + kBus);
    Start(Mode::KernelModule);
    struct Case {
        VEK_DEVICE_LOCATION given;
        uint32_t status;
        const char* text;
    };
    const Case cases[] = {
        {Location(0, 3, 0, 1), 0u, "0000:03:00.1"},
        {Location(1, 5, 2, 0), 0u, "0001:05:02.0"},
        {Location(0, 4, 0, 1), 0xC86A4006u, nullptr},
        {Location(0, 9, 0, 0), 0xC86A4006u, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Text(c.given));
        VEK_DEVICE_LOCATION given = c.given;
        given.Reserved = 9;
        std::memset(given.Extended, 0x5A, sizeof(given.Extended));
        VEK_DEVICE_LOCATION normalized;
        std::memset(&normalized, 0xEE, sizeof(normalized));
        machine->module->request_counts.clear();
        ASSERT_EQ(VekNormalizeDeviceLocation(&given, &normalized), c.status);
        if (c.text == nullptr) {
            unsigned char untouched[sizeof(normalized)];
            std::memset(untouched, 0xEE, sizeof(untouched));
            EXPECT_EQ(std::memcmp(&normalized, untouched, sizeof(normalized)), 0);
            continue;
        }
        VEK_DEVICE_LOCATION expected = c.given;
        EXPECT_EQ(std::memcmp(&normalized, &expected, sizeof(expected)), 0);
        EXPECT_EQ(Text(normalized), c.text);
        // Segment 0 ends at bus 3 or the scan reaches segment 1: never all 255.
        EXPECT_LT(machine->module->CountOf(0x802, 4), 2u * 256 * 32 + 64);
    }
}

// Two functions answer slot key 05:02 and the same IDs, one per segment;
// 02:00 has functions 0 and 2, and 02:01 follows its function 2 (device
// function byte 0x41 after 0x40); 07:00 lies past 05:02 in segment 0 but
// before segment 1.
constexpr const char* kTwins =
    "kw-module installed\n"
    "pci 0000:02:00.0 id=8086:1533 subsystem=8086:a0b1 rev=03 class=020000\n"
    "pci 0000:02:00.2 id=8086:1533 subsystem=8086:a0b1 rev=03 class=020000\n"
    "pci 0000:02:01.0 id=8086:1539 subsystem=8086:b3c4 rev=07 class=020000\n"
    "pci 0000:05:02.0 id=8086:10d3 subsystem=8086:a01f rev=04 class=020000\n"
    "pci 0000:07:00.0 id=8086:1521 subsystem=8086:c2d5 rev=06 class=020000\n"
    "pci 0001:05:02.0 id=8086:10d3 subsystem=8086:a01f rev=04 class=020000\n";

// Through the module each search takes the first match in scan order, as a
// whole record (bytes 2 and 4-15 zero), and stops there.
TEST(BusScan, ModuleSearchesTakeTheFirstMatchInScanOrder) {
    ScopedMachine machine(kTwins);
    Start(Mode::KernelModule);
    const VEK_DEVICE_LOCATION first = Location(0, 5, 2, 0);
    auto expect_first = [&](uint32_t status, const VEK_DEVICE_LOCATION& found) {
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(std::memcmp(&found, &first, sizeof(first)), 0) << Text(found);
        // The probe never leaves segment 0.
        EXPECT_LT(machine->module->CountOf(0x802, 4), 256u * 32);
    };
    VEK_DEVICE_LOCATION found;
    std::memset(&found, 0xEE, sizeof(found));
    machine->module->request_counts.clear();
    expect_first(VekGetDeviceLocationFromPciExpressSlot(uint16_t(0x05 | 0x02 << 8), &found), found);

    PCI_DEVICE header;
    ASSERT_EQ(VekReadPciConfigSpace(Location(1, 5, 2, 0), &header, 16), 0u);
    std::memset(&found, 0xEE, sizeof(found));
    machine->module->request_counts.clear();
    expect_first(VekGetDeviceLocationFromPciDevice(&header, &found), found);

    // No match: the caller's record stays as it was.
    std::memset(&found, 0xEE, sizeof(found));
    EXPECT_EQ(VekGetDeviceLocationFromPciExpressSlot(uint16_t(0x07 | 0x02 << 8), &found), 0xC86A4006u);
    EXPECT_EQ(+found.Bus, 0xEE);
    EXPECT_EQ(+found.Extended[11], 0xEE);
}

// The highest function of a device comes from all its functions, though the
// module's search ends at the first device past it.
TEST(BusScan, ModuleHighestFunctionSeesTheWholeDevice) {
    ScopedMachine machine(kTwins);
    Start(Mode::KernelModule);
    struct Case {
        VEK_DEVICE_LOCATION location;
        uint32_t status;
        uint32_t highest;
    };
    const Case cases[] = {
        {Location(0, 2, 0, 0), 0u, 2u},
        {Location(0, 2, 0, 2), 0u, 2u},
        {Location(0, 2, 1, 0), 0u, 0u},
        {Location(1, 5, 2, 0), 0u, 0u},  // 0000:07:00.0 on the way is not past it
        {Location(0, 5, 3, 0), 0xC86A4006u, 99u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Text(c.location));
        uint32_t highest = 99;
        EXPECT_EQ(VekGetHighestFunctionNumber(c.location, &highest), c.status);
        EXPECT_EQ(highest, c.highest);
    }
    machine->module->request_counts.clear();
    uint32_t highest = 99;
    EXPECT_EQ(VekGetHighestFunctionNumber(Location(0, 2, 0, 0), &highest), 0u);
    EXPECT_LT(machine->module->CountOf(0x802, 4), 256u * 32);
}

// A device whose record cannot be read ends the search by IDs, though a
// matching device follows it.
TEST(BusScan, ModuleSearchByIdsEndsAtAnUnreadableDevice) {
    ScopedMachine machine(kTwins);
    Start(Mode::KernelModule);
    PCI_DEVICE header;
    ASSERT_EQ(VekReadPciConfigSpace(Location(0, 5, 2, 0), &header, 16), 0u);
    // The module answers the probe's dwords 0 and 3 of 0000:02:00.0, and
    // refuses its dword 1.
    sim::Machine& m = *machine;
    m.module->SetHandler(sim::kw::kPciConfig, sim::kw::kReadConfigDword, [&m](sim::KwRequest& r) {
        namespace at = sim::kw::location;
        constexpr size_t kAt = sim::kw::config::kLocationAt;
        uint8_t device_function = r.Get<uint8_t>(kAt + at::kDeviceFunctionAt);
        sim::PciFunction* function = m.pci->Find(r.Get<uint8_t>(kAt + at::kSegmentAt), r.Get<uint8_t>(kAt + at::kBusAt),
                                                 device_function & 0x1F, device_function >> 5);
        uint32_t index = r.Get<uint32_t>(sim::kw::config::kIndexAt);
        if (function != nullptr && function == m.pci->Find(0, 2, 0, 0) && index == 1) {
            r.Set<uint32_t>(sim::kw::kStatusAt, 0xC86A4002u);
            return 0;
        }
        r.Set<uint32_t>(sim::kw::config::kValueAt, function != nullptr ? function->ReadConfig(index * 4, 4) : ~0u);
        r.Set<uint32_t>(sim::kw::kStatusAt, 0);
        return 0;
    });
    VEK_DEVICE_LOCATION found;
    std::memset(&found, 0xEE, sizeof(found));
    machine->module->request_counts.clear();
    EXPECT_EQ(VekGetDeviceLocationFromPciDevice(&header, &found), 0xC86A4006u);
    EXPECT_EQ(+found.Bus, 0xEE);
    // Ended at the first device: the probe got no further than bus 2.
    EXPECT_LT(machine->module->CountOf(0x802, 4), 3u * 32 + 16);
}

TEST(BusScan, AnEmptyBusIsReportedAfterFiveAttempts) {
    ScopedMachine machine("kw-module absent\n");
    Start(Mode::Driverless);
    CaptureDebug(VEK_DEBUG_BUS_SCAN);
    uint32_t count = 7;
    EXPECT_EQ(VekScanForDevices(nullptr, &count), 0xC86A0002u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DebugLines(*machine),
              std::vector<std::string>(5, "Reattempting scan of PCI bus - no devices were located."));
    EXPECT_EQ(VekGetDeviceCount(), 0u);

    // Without the device directory the count is 0 and the failure is the directory's.
    machine->vfs.RemoveTree("/sys/bus/pci/devices");
    count = 7;
    EXPECT_EQ(VekScanForDevices(nullptr, &count), 0xC86A8001u);
    EXPECT_EQ(count, 0u);
}

TEST(BusScan, FillsNoMoreRecordsThanTheCallerHasAndNoneIntoAnEmptyArray) {
    ScopedMachine machine(std::string("kw-module absent\n") + kBus);
    Start(Mode::Driverless);
    VEK_DEVICE_LOCATION locations[3];
    std::memset(locations, 0xAB, sizeof(locations));

    uint32_t count = 0;
    EXPECT_EQ(VekScanForDevices(locations, &count), 0xC86A0002u);
    EXPECT_EQ(+locations[0].Bus, 0xAB);

    count = 2;
    EXPECT_EQ(VekScanForDevices(locations, &count), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Text(locations[1]), "0000:03:00.0");
    EXPECT_EQ(+locations[2].Bus, 0xAB);
    EXPECT_EQ(VekScanForDevices(nullptr, nullptr), 1u);
}

TEST(BusScan, PciExpressScanCoversSegmentZeroAndWritesTwoBytes) {
    ScopedMachine machine(std::string("kw-module installed\n") + kBus);
    Start(Mode::KernelModule);
    uint32_t count = 0;
    // A count query answers "not enough space" with the count.
    EXPECT_EQ(VekScanForPciExpressDevices(nullptr, &count), 0xC86A0002u);
    EXPECT_EQ(count, 4u);
    std::vector<VEK_DEVICE_LOCATION> locations(count);
    std::memset(locations.data(), 0xAB, locations.size() * sizeof(VEK_DEVICE_LOCATION));
    EXPECT_EQ(VekScanForPciExpressDevices(locations.data(), &count), 0u);
    EXPECT_EQ(+locations[3].Bus, 4);
    EXPECT_EQ(+locations[3].DeviceFunction, 0);
    EXPECT_EQ(+locations[3].Reserved, 0xAB);
    EXPECT_EQ(+locations[3].Segment, 0xAB);
}

TEST(BusScan, LookupsFindScannedDevices) {
    ScopedMachine machine(std::string("kw-module absent\n") + kBus);
    Start(Mode::Driverless);

    // Normalising keeps bus, device/function and segment and clears the rest.
    VEK_DEVICE_LOCATION given = Location(0, 3, 0, 1);
    given.Reserved = 9;
    std::memset(given.Extended, 0x5A, sizeof(given.Extended));
    VEK_DEVICE_LOCATION normalized;
    std::memset(&normalized, 0xEE, sizeof(normalized));
    ASSERT_EQ(VekNormalizeDeviceLocation(&given, &normalized), 0u);
    VEK_DEVICE_LOCATION expected = Location(0, 3, 0, 1);
    EXPECT_EQ(std::memcmp(&normalized, &expected, sizeof(expected)), 0);
    VEK_DEVICE_LOCATION absent = Location(0, 9, 0, 0);
    EXPECT_EQ(VekNormalizeDeviceLocation(&absent, &normalized), 0xC86A4006u);
    EXPECT_EQ(VekNormalizeDeviceLocation(nullptr, &normalized), 1u);

    // The slot key is bus | device/function << 8; the segment is not compared.
    VEK_DEVICE_LOCATION found;
    ASSERT_EQ(VekGetDeviceLocationFromPciExpressSlot(uint16_t(0x05 | (2 << 8)), &found), 0u);
    EXPECT_EQ(Text(found), "0001:05:02.0");
    EXPECT_EQ(VekGetDeviceLocationFromPciExpressSlot(0x0106, &found), 0xC86A4006u);

    PCI_DEVICE header;
    ASSERT_EQ(VekReadPciConfigSpace(Location(1, 5, 2, 0), &header, 16), 0u);
    ASSERT_EQ(VekGetDeviceLocationFromPciDevice(&header, &found), 0u);
    EXPECT_EQ(Text(found), "0001:05:02.0");
    header.Dword[2] ^= 0xFF;  // another revision: no such device
    EXPECT_EQ(VekGetDeviceLocationFromPciDevice(&header, &found), 0xC86A4006u);

    uint32_t highest = 99;
    EXPECT_EQ(VekGetHighestFunctionNumber(Location(0, 3, 0, 0), &highest), 0u);
    EXPECT_EQ(highest, 1u);
    EXPECT_EQ(VekGetHighestFunctionNumber(Location(0, 0, 0, 0), &highest), 0u);
    EXPECT_EQ(highest, 0u);
    EXPECT_EQ(VekGetHighestFunctionNumber(Location(0, 7, 0, 0), &highest), 0xC86A4006u);

    // On an empty bus every lookup answers "not a valid slot".
    machine->vfs.RemoveTree("/sys/bus/pci/devices");
    EXPECT_EQ(VekNormalizeDeviceLocation(&given, &normalized), 0xC86A4006u);
    EXPECT_EQ(VekGetDeviceLocationFromPciExpressSlot(0x0003, &found), 0xC86A4006u);
}
