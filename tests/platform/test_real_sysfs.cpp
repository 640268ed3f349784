// The driverless bus scan on the real machine, read-only, against lspci.
//
// No simulated machine is installed: the Linux calls run. Only the device
// directory and the configuration headers are read; nothing is written, bound,
// unbound or enabled, and no port is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vek_oscalls.h"
#include "vek_pci.h"

namespace {

using Ids = std::pair<unsigned, unsigned>;  // vendor, device

// "SSSS:BB:DD.F" (or "BB:DD.F" when lspci leaves the domain out) -> IDs.
std::map<std::string, Ids> ListWithLspci(bool* available) {
    std::map<std::string, Ids> devices;
    *available = std::system("command -v lspci >/dev/null 2>&1") == 0;
    if (!*available) return devices;
    FILE* pipe = popen("lspci -n", "r");
    if (pipe == nullptr) {
        *available = false;
        return devices;
    }
    char line[256];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        char address[32] = {};
        unsigned vendor = 0, device = 0;
        if (std::sscanf(line, "%31s %*x: %x:%x", address, &vendor, &device) != 3) continue;
        std::string key = address;
        if (std::count(key.begin(), key.end(), ':') == 1) key = "0000:" + key;
        devices[key] = {vendor, device};
    }
    pclose(pipe);
    return devices;
}

}  // namespace

TEST(RealMachine, DriverlessScanListsWhatLspciLists) {
    VekOsCallsRestoreDefaults();
    ASSERT_FALSE(Global_OsVariables.KernelDriverMode);  // the sysfs road, as after a driverless start
    bool available = false;
    std::map<std::string, Ids> expected = ListWithLspci(&available);
    if (!available) GTEST_SKIP() << "lspci is not installed";

    uint32_t count = 0;
    VEK_STATUS status = VekScanForDevices(nullptr, &count);
    if (expected.empty()) {
        EXPECT_EQ(count, 0u);
        return;
    }
    ASSERT_EQ(status, 0u);
    std::vector<VEK_DEVICE_LOCATION> locations(count);
    ASSERT_EQ(VekScanForDevices(locations.data(), &count), 0u);

    std::map<std::string, Ids> scanned;
    for (const VEK_DEVICE_LOCATION& location : locations) {
        char address[32];
        _VekOsFormatPciAddress(location, address, sizeof(address));
        VEK_DEVICE device;
        ASSERT_EQ(VekGetDeviceInformation(location, &device), 0u) << address;
        scanned[address] = {device.VendorId, device.DeviceId};
    }
    EXPECT_EQ(scanned, expected);
}
