// The external copper PHY's own cable diagnostic (time-domain
// reflectometry in its vendor device 30): started by one write, polled until
// it is no longer busy, then read out as the distance of each pair's worst
// reflection and the pairs' fault bits.
#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "vek_device.h"

namespace {

constexpr uint32_t kTdrDevice = 30;
constexpr uint32_t kTdrControl = 0xC470;
constexpr uint16_t kTdrStart = 0x0010;
constexpr uint16_t kTdrBusy = 0x0010;
constexpr uint32_t kTdrFaults = 0xC800;
constexpr uint16_t kTdrFaultBits = 0x7777;  // three fault bits for each of the four pairs
constexpr uint32_t kTdrPolls = 200;
constexpr uint32_t kTdrPollMs = 100;
// The registers with each pair's worst reflection in the high byte, pair A
// first, and the distance entry each fills.
struct TdrPair {
    char name;
    uint32_t reg;
    uint32_t entry;
};
constexpr TdrPair kTdrPairs[] = {{'A', 0xC801, 3}, {'B', 0xC803, 2}, {'C', 0xC805, 1}, {'D', 0xC807, 0}};

}  // namespace

extern "C" {

uint8_t _DaktGetCableQualityAq(DAKT_ADAPTER_NODE* node, uint32_t* distances, uint8_t* cable_good) {
    if (node == nullptr || distances == nullptr || cable_good == nullptr) return 0;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    *cable_good = 0;
    VekResetAdapter(handle);
    VekDelayMilliseconds(50);
    for (uint32_t i = 0; i < 4; ++i) distances[i] = 0;
    VekWritePhyRegister16Ex(handle, kTdrDevice, kTdrControl, kTdrStart);
    VekDelayMilliseconds(10);
    uint32_t reads = 0;
    for (;;) {
        uint16_t control = 0;
        VekReadPhyRegister16Ex(handle, kTdrDevice, kTdrControl, &control);
        if ((control & kTdrBusy) == 0) break;
        if (++reads == kTdrPolls) {
            VekMaskedDebugPrint(kMaskFailure, "TDR function did not complete in 20 sec.\n");
            return 0;
        }
        VekDelayMilliseconds(kTdrPollMs);
    }
    for (const TdrPair& pair : kTdrPairs) {
        uint16_t value = 0;
        VekReadPhyRegister16Ex(handle, kTdrDevice, pair.reg, &value);
        distances[pair.entry] = value >> 8;
    }
    for (const TdrPair& pair : kTdrPairs) {
        VekMaskedDebugPrint(kMaskTest, "Distance for Pair %c worst Reflection - %d meters\n", pair.name,
                            static_cast<int>(distances[pair.entry]));
    }
    uint16_t faults = 0;
    VekReadPhyRegister16Ex(handle, kTdrDevice, kTdrFaults, &faults);
    if ((faults & kTdrFaultBits) != 0) {
        VekMaskedDebugPrint(kMaskFailure, "TDR results indicate bad cable\n");
    } else {
        *cable_good = 1;
    }
    return 1;
}

}  // extern "C"
