// CPU per looped frame of each adapter of the built-in simulated machine, in
// MAC loopback, side by side: every row is initialised and started for the
// test, then the lock-step engine sends, receives and checks a short run and
// a long run of frames; the difference of the two runs' process CPU time over
// the difference of their frame counts is the cost of a frame, net of
// whatever a run costs once (the row's initialisation, its start and its
// stop). Used by tools/bench-frames; not a test.
//
//   bench_frames [FRAMES]   (default 2000 frames more in the long run)
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dakt.h"
#include "dakt_private.h"
#include "sim_machine.h"
#include "vek_device.h"
#include "vek_os.h"

namespace {

constexpr uint32_t kInitFlags = 0xF0000000u;
constexpr uint32_t kShortRun = 50;
constexpr uint32_t kMacLoopback = 1;

double CpuSeconds() {
    struct timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One run of `frames` frames of 1008 bytes to the station itself, each
// checked, on a node started for the test in MAC loopback; its CPU seconds,
// or a negative value when it did not pass. `*moved` gets the frames the run
// received.
double TimedRun(DAKT_ADAPTER_NODE* node, uint32_t frames, VEK_STATUS* status, uint64_t* moved) {
    const double start = CpuSeconds();
    DAKT_TXRX_PARAMETERS parameters = {};
    parameters.PacketsToSend = frames;
    parameters.PacketsToReceive = frames;
    parameters.PacketSize = 1008;
    parameters.PacketFormat = 0xFF020001u;
    parameters.PacketVerifyPercentage = 100;
    parameters.VerifyReceiveData = 1;
    parameters.AcceptBroadcastPackets = 1;
    VEK_ADAPTER_HANDLE handle = DaktGetAdapterHandle(node);
    VEK_LINK_SETTINGS settings = {};
    settings.Size = sizeof(settings);
    VekGetLinkSettings(handle, &settings);
    settings.LoopbackMode = kMacLoopback;
    DAKT_STOP stop = 0;
    _DaktStartAdapterForTest(node, &parameters, &settings, 1);
    *status = _DaktGenericTestTransmitAndReceiveLockStep(node, &parameters, DaktGetStationAddress(node), 0, nullptr, &stop);
    *moved = node->Statistics.PacketsReceived;
    settings.LoopbackMode = 0;
    VekResetLink(handle, &settings, nullptr);
    VekStopAdapter(handle);
    const double spent = CpuSeconds() - start;
    return *status == VEK_SUCCESS ? spent : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
    long extra = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
    if (extra < 1) extra = 1;
    static sim::Machine machine;
    std::string error;
    if (!machine.LoadDescriptionFile("default", &error)) {
        std::fprintf(stderr, "bench_frames: simulated machine: %s\n", error.c_str());
        return 2;
    }
    // A state directory of the run's own, so nothing it writes stays.
    machine.state_directory += ".bench";
    if (!machine.OpenState(true, &error)) {
        std::fprintf(stderr, "bench_frames: simulated machine: %s\n", error.c_str());
        return 2;
    }
    machine.Install();
    if (VekInitializeOs() != VEK_SUCCESS) return 1;
    DAKT_ADAPTER_NODE* list = nullptr;
    DaktGenerateAdapterList(DAKT_LIST_SUPPORTED_DEVICES, 0, &list);
    const uint32_t count = DaktGetAdapterCount(list);
    std::printf("%-4s %-9s %-10s %12s  %s\n", "NIC", "device", "MAC", "us/frame", "");
    for (uint32_t row = 1; row <= count; ++row) {
        DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list, row - 1);
        const VEK_DEVICE& device = node->DeviceInformation;
        if (DaktInitializeAdapter(kInitFlags, node) != VEK_SUCCESS) {
            std::printf("%-4u %04X:%04X %-10s %12s  not initialised\n", row, device.VendorId, device.DeviceId, "-", "-");
            continue;
        }
        char mac[16];
        std::snprintf(mac, sizeof(mac), "0x%X", VekGetMacType(DaktGetAdapterHandle(node)));
        // A first run pays for what is allocated once; of three pairs after
        // it, the cheapest frame is taken (the machine's other work only
        // ever adds).
        VEK_STATUS status = VEK_SUCCESS;
        uint64_t short_frames = 0;
        uint64_t long_frames = 0;
        double per_frame = -1.0;
        if (TimedRun(node, kShortRun, &status, &short_frames) >= 0) {
            for (int pair = 0; pair < 3; ++pair) {
                const double short_run = TimedRun(node, kShortRun, &status, &short_frames);
                const double long_run = short_run >= 0 ? TimedRun(node, kShortRun + static_cast<uint32_t>(extra), &status, &long_frames) : -1.0;
                if (long_run < 0 || long_frames <= short_frames) {
                    per_frame = -1.0;
                    break;
                }
                const double cost = (long_run - short_run) * 1e6 / static_cast<double>(long_frames - short_frames);
                if (per_frame < 0 || cost < per_frame) per_frame = cost;
            }
        }
        if (per_frame < 0) {
            std::printf("%-4u %04X:%04X %-10s %12s  loopback status 0x%08X\n", row, device.VendorId, device.DeviceId,
                        mac, "-", status);
        } else {
            std::printf("%-4u %04X:%04X %-10s %12.2f\n", row, device.VendorId, device.DeviceId, mac, per_frame);
        }
        DaktReleaseAdapter(node);
    }
    DaktFreeAdapterList(&list);
    VekExitOs();
    machine.Uninstall();
    return 0;
}
