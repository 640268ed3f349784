// Cost of the simulated kernel module's answer to the bus probe: one
// configuration read of an absent function, and one whole bus scan in
// kernel-module mode (255 segments x 256 buses x 32 devices), each through
// the product's own request path. Used by tools/bench-kwprobe; not a test.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim_machine.h"
#include "vek_os.h"
#include "vek_pci.h"

namespace {

uint64_t Now() {
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

const char kMachine[] =
    "kw-module installed\n"
    "pci 0000:03:00.0 id=8086:10d3\n"
    "pci 0000:05:00.0 id=8086:1533\n";

}  // namespace

int main(int argc, char** argv) {
    long probes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000000;
    long scans = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 3;
    if (probes < 1) probes = 1;
    if (scans < 1) scans = 1;
    sim::Machine machine;
    std::string error;
    if (!machine.LoadDescription(kMachine, &error)) {
        std::fprintf(stderr, "bench_kwprobe: %s\n", error.c_str());
        return 1;
    }
    machine.Install();
    if (VekInitializeOsEx(0) != VEK_SUCCESS || Global_OsVariables.KernelDriverMode == 0) {
        std::fprintf(stderr, "bench_kwprobe: the library did not start in kernel-module mode\n");
        return 1;
    }

    VEK_DEVICE_LOCATION absent = {};
    absent.Segment = 7;
    absent.Bus = 0x42;
    absent.DeviceFunction = 9;
    uint32_t value = 0;
    uint64_t start = Now();
    for (long i = 0; i < probes; ++i) {
        if (_VekKwReadConfigDword(&absent, 0, &value) != VEK_SUCCESS || value != 0xFFFFFFFFu) return 1;
    }
    uint64_t probe_ns = (Now() - start) / static_cast<uint64_t>(probes);

    uint32_t count = 0;
    start = Now();
    for (long i = 0; i < scans; ++i) {
        count = 0;
        if (VekScanForDevices(nullptr, &count) != VEK_SUCCESS) return 1;
    }
    uint64_t scan_ns = (Now() - start) / static_cast<uint64_t>(scans);
    std::printf("absent-device probe: %llu ns   whole scan (%u functions found): %.1f ms\n",
                static_cast<unsigned long long>(probe_ns), count, static_cast<double>(scan_ns) / 1e6);
    machine.Uninstall();
    return 0;
}
