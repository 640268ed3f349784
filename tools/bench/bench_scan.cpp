// Runs the library's driverless bus scan on the real machine N times (count,
// fill, and the device record of every function, as `lspci -n` reads every
// function's IDs) and prints the time per scan. Read-only: nothing is written,
// bound or enabled. Used by tools/bench-scan; not a test.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vek_pci.h"

namespace {

uint64_t Now() {
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
    long scans = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1;
    if (scans < 1) scans = 1;
    uint32_t devices = 0;
    uint64_t start = Now();
    for (long i = 0; i < scans; ++i) {
        uint32_t count = 0;
        if (VekScanForDevices(nullptr, &count) != VEK_SUCCESS) count = 0;
        std::vector<VEK_DEVICE_LOCATION> locations(count);
        if (count != 0 && VekScanForDevices(locations.data(), &count) != VEK_SUCCESS) return 1;
        for (const VEK_DEVICE_LOCATION& location : locations) {
            VEK_DEVICE device;
            if (VekGetDeviceInformation(location, &device) != VEK_SUCCESS) return 1;
        }
        devices = count;
    }
    uint64_t elapsed = Now() - start;
    std::printf("scans %ld devices %u ns_per_scan %llu\n", scans, devices,
                static_cast<unsigned long long>(elapsed / static_cast<uint64_t>(scans)));
    return 0;
}
