// The 10-gigabit family's alarm and cable tests: the onboard fan of the
// 0x10C8, the hardware alarm by PHY type, the copper PHY's own TDR (PHY
// type 2), the external PHYs' cable diagnostic (types 3, 7, 8 and 28) and the
// serial link's signal quality.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "dakt_varn.h"
#include "ieee_i.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_os.h"

namespace {

// Turns sensor bits, PHY diagnostic registers and a signal-quality figure into status codes and
// cable records. The alarm checks first ask for the PHY type and answer not-implemented where the
// adapter does not match. The two pair-based cable tests run a diagnostic, then decode a fault
// register with four bits a pair, and VarnCbTakeFault folds the pairs into one nearest fault. That
// folding relies on FaultDistance being primed with kVarnCbNoFaultYet before the loop. The
// serial-link test has no pairs and grades a dB value against a table instead. Results live in the
// caller's record; nothing is kept here between calls.
constexpr uint16_t kVarnCbFanDevice = 0x10C8;
constexpr uint16_t kVarnCbOvertempDevice = 0x151C;
constexpr uint32_t kVarnCbFanRegister = 0x20;
constexpr uint32_t kVarnCbFanFailed = 1u << 1;
constexpr uint32_t kVarnCbFanLatch = 1u << 9;

// The copper PHY's TDR engine in its vendor device: the control register
// (start value, running bit), the pair status nibbles and pair A's length
// (B to D follow).
constexpr uint32_t kVarnCbTdrDevice = 30;
constexpr uint32_t kVarnCbTdrControl = 0;
constexpr uint16_t kVarnCbTdrStart = 0x1000;
// The same bit as the start value: writing 0x1000 to the control register starts a run, and the
// bit reading back as 0 marks its end.
constexpr uint16_t kVarnCbTdrRunning = 1u << 12;
constexpr uint32_t kVarnCbTdrStatus = 17;
constexpr uint32_t kVarnCbTdrFirstLength = 18;
// Bit 1 of each pair's status nibble, so one AND tells whether a pair is faulty. A status of
// 0x0030 gives 0x0020, a fault on the second pair; 0x1111 gives 0 and counts as good.
constexpr uint16_t kVarnCbTdrFaultBits = 0x2222;
// 130 polls of 100 ms bound one run's wait at about 13 seconds; with five runs, a PHY that does
// not finish holds the caller for roughly 65 seconds.
constexpr uint32_t kVarnCbTdrPolls = 130;
constexpr uint32_t kVarnCbTdrPollMs = 100;
constexpr uint32_t kVarnCbTdrRuns = 5;
// The external PHYs' fault codes, three bits a pair from pair 0 up.
constexpr uint32_t kVarnCbAqFaults = 0xC800;
// The MAC's link reset (register 0 bit 3), which the Q502 pulses around the
// external PHY's cable diagnostic.
constexpr uint32_t kVarnCbControl = 0;
constexpr uint32_t kVarnCbLinkReset = 1u << 3;
// A fault distance above any the PHYs report: the first fault found is
// always the nearest so far.
constexpr uint32_t kVarnCbNoFaultYet = 0xFFFFFFFFu;

VEK_STATUS VarnCbFanFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8018, "The onboard fan has failed"); }
VEK_STATUS VarnCbOverheated() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8019,
                       "The adapter is overheated. Restart the computer or replace the network adapter if the "
                       "problem persists.");
}

// The 0 on failure matches none of the PHY types the callers look for (2, 3 and 28), so an adapter
// whose facts cannot be read ends as not-implemented and no sensor is consulted.
uint32_t VarnCbPhyType(DAKT_ADAPTER_NODE* node) {
    VEK_VARN_DIAGNOSTIC_FACTS facts;
    std::memset(&facts, 0, sizeof(facts));
    return _VekVarnGetDiagnosticFacts(node->AdapterHandle, &facts) ? facts.PhyType : 0;
}

// The Q502's link reset pulse: set, wait for it to clear, settle, and an
// adapter reset.
void VarnCbPulseLinkReset(VEK_ADAPTER_HANDLE handle) {
    uint32_t control = 0;
    VekReadMacRegister32(handle, kVarnCbControl, &control);
    VekWriteMacRegister32(handle, kVarnCbControl, control | kVarnCbLinkReset);
    VekDelayMilliseconds(1);
    // A bounded wait of ten reads, 1 us apart. The settle time and the adapter reset follow
    // whether or not the bit was seen to clear.
    for (uint32_t poll = 0; poll < 10; ++poll) {
        VekReadMacRegister32(handle, kVarnCbControl, &control);
        if ((control & kVarnCbLinkReset) == 0) break;
        VekDelayMicroseconds(1);
    }
    VekDelayMilliseconds(50);
    VekResetAdapter(handle);
}

// A pair's fault: nearer than the nearest so far, it becomes the cable's.
void VarnCbTakeFault(DAKT_CABLE_QUALITY* record, uint32_t* quality, uint32_t status, uint32_t distance) {
    // Strictly nearer only, so of two faults at the same distance the lower pair keeps its entry:
    // distances 12, 7 and 7 on pairs 0, 1 and 2 leave pair 1's type and 7. The first fault gets in
    // because the record starts at kVarnCbNoFaultYet; a record that was merely zeroed would turn
    // every fault away.
    if (distance >= record->FaultDistance) return;
    record->FaultType = status;
    record->FaultDistance = distance;
    *quality = 0;
}

}  // namespace

extern "C" {

VEK_STATUS _DaktVarnTestFanFailure(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (VarnCbPhyType(node) != 2 || node->DeviceInformation.DeviceId != kVarnCbFanDevice) return VEK_NOT_IMPLEMENTED;
    uint32_t value = 0;
    VekReadMacRegister32(handle, kVarnCbFanRegister, &value);
    // A latched event is cleared first, so the bit read next is the fan's
    // state now.
    if ((value & kVarnCbFanLatch) != 0) {
        VekWriteMacRegister32(handle, kVarnCbFanRegister, value & ~kVarnCbFanLatch);
        VekReadMacRegister32(handle, kVarnCbFanRegister, &value);
    }
    return (value & kVarnCbFanFailed) != 0 ? VarnCbFanFailed() : VEK_SUCCESS;
}

// PHY type picks the sensor. For type 2 the device id decides between the fan test, whose status
// is passed on unchanged, and the over-temperature query; types 3 and 28 ask VekCheckOverheating.
VEK_STATUS _DaktVarnCheckHwAlarm(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t phy = VarnCbPhyType(node);
    bool overheated = false;
    if (phy == 2) {
        const uint16_t device_id = node->DeviceInformation.DeviceId;
        if (device_id == kVarnCbFanDevice) return DaktTestFanFailure(node);
        if (device_id != kVarnCbOvertempDevice) return VEK_NOT_IMPLEMENTED;
        overheated = _VekVarnDiagnosticOvertemp(node->AdapterHandle) != FALSE;
    } else if (phy == 3 || phy == 28) {
        uint8_t flag = 0;
        // A failed query counts as having no sensor, not as an alarm; overheating needs a
        // successful query and a flag of exactly 1.
        if (VekCheckOverheating(node->AdapterHandle, &flag) != VEK_SUCCESS) return VEK_NOT_IMPLEMENTED;
        overheated = flag == 1;
    } else {
        return VEK_NOT_IMPLEMENTED;
    }
    return overheated ? VarnCbOverheated() : VEK_SUCCESS;
}

// The return value says only whether the run finished within the polls: a finished run on a broken
// cable returns 1 with good at 0. Lengths and good are zeroed before the start, so after a timeout
// the caller does not see an earlier run's values.
uint8_t _DaktVarnRunCopperTdr(DAKT_ADAPTER_NODE* node, uint32_t lengths[4], uint8_t* good) {
    if (node == nullptr || lengths == nullptr || good == nullptr) return 0;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    *good = 0;
    for (uint32_t pair = 0; pair < 4; ++pair) lengths[pair] = 0;
    VekWritePhyRegister16Ex(handle, kVarnCbTdrDevice, kVarnCbTdrControl, kVarnCbTdrStart);
    VekDelayMilliseconds(10);
    for (uint32_t poll = 0; poll < kVarnCbTdrPolls; ++poll) {
        uint16_t control = 0;
        VekReadPhyRegister16Ex(handle, kVarnCbTdrDevice, kVarnCbTdrControl, &control);
        if ((control & kVarnCbTdrRunning) != 0) {
            VekDelayMilliseconds(kVarnCbTdrPollMs);
            continue;
        }
        for (uint32_t pair = 0; pair < 4; ++pair) {
            uint16_t length = 0;
            // The lengths sit in consecutive registers, 18 for pair A up to 21 for pair D. They
            // are handed back raw; _DaktVarnGetCableQuality does the scaling.
            VekReadPhyRegister16Ex(handle, kVarnCbTdrDevice, kVarnCbTdrFirstLength + pair, &length);
            lengths[pair] = length;
            VekMaskedDebugPrint(kMaskTest, "TDR Pair %c cable length - %04X\n", 'A' + static_cast<int>(pair),
                                static_cast<unsigned>(length));
        }
        uint16_t status = 0;
        VekReadPhyRegister16Ex(handle, kVarnCbTdrDevice, kVarnCbTdrStatus, &status);
        *good = (status & kVarnCbTdrFaultBits) == 0 ? 1 : 0;
        return 1;
    }
    return 0;
}

// Resets the adapter, then tries the TDR up to five times, one good run being enough to pass the
// cable. Without one, the last run decides: if it did not complete the test fails, otherwise its
// lengths and a fresh read of the status nibbles fill the record. A faulty cable still returns
// success, with the verdict in quality and the record.
VEK_STATUS _DaktVarnGetCableQuality(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record) {
    if (node == nullptr || quality == nullptr || record == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Entering function _DaktVarnGetCableQuality ...");
    std::memset(record, 0, sizeof(*record));
    record->FaultDistance = kVarnCbNoFaultYet;
    VekResetAdapter(handle);
    VekDelayMilliseconds(500);
    uint32_t lengths[4] = {};
    uint8_t good = 0;
    uint8_t completed = 0;
    for (uint32_t run = 0; run < kVarnCbTdrRuns; ++run) {
        completed = _DaktVarnRunCopperTdr(node, lengths, &good);
        if (completed == 1 && good == 1) break;
    }
    if (completed != 1) return CableFailure();
    if (good == 1) {
        VekMaskedDebugPrint(kMaskTest, "Final Result: Channel Good\n");
        // Also removes the distance primer; otherwise a good cable would be reported with a fault
        // distance of 0xFFFFFFFF.
        std::memset(record, 0, sizeof(*record));
        *quality = DAKT_CABLE_QUALITY_GOOD;
    } else {
        VekMaskedDebugPrint(kMaskFailure, "TDR results indicate bad cable\n");
        uint16_t status = 0;
        VekReadPhyRegister16Ex(handle, kVarnCbTdrDevice, kVarnCbTdrStatus, &status);
        uint32_t faulty = 0;
        for (uint32_t pair = 0; pair < 4; ++pair) {
            // Pair 0 is the lowest nibble. Status 0x0230 reads as 0, 3, 2, 0 for pairs 0 to 3:
            // pair 1 has the fault bit and bit 0, a short; pair 2 has the fault bit alone, an
            // open; the faulty count ends at 2.
            const uint32_t nibble = (status >> (4 * pair)) & 0xFu;
            // Whole-number scaling, so a raw 123 is stored as 12. Healthy pairs get their length
            // too, with status 0.
            const uint32_t distance = lengths[pair] / 10;
            record->Pair[pair].PairDistance = distance;
            record->Pair[pair].PairStatus = 0;
            if ((nibble & 0x2) == 0) continue;
            const uint32_t pair_status = (nibble & 0x1) != 0 ? 1u : 2u;  // short, else open
            record->Pair[pair].PairStatus = pair_status;
            ++faulty;
            VarnCbTakeFault(record, quality, pair_status, distance);
        }
        record->FaultyPairCount = faulty;
    }
    _VekVarnDiagnosticResetPhy(handle);
    return VEK_SUCCESS;
}

// _DaktGetCableQualityAq does the run and measures the lengths; this function decodes the fault
// register. Success covers good and faulty cables alike. A failure status means that the run
// failed or that a test error came before any short or open, and in the second case the record is
// filled in all the same.
VEK_STATUS _DaktVarnGetCableQualityAq(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record) {
    if (node == nullptr || quality == nullptr || record == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Entering function _DaktVarnGetCableQualityAq ...");
    const bool q502 = VekGetMacType(handle) == VEK_MAC_VARN_Q502;
    if (q502) VarnCbPulseLinkReset(handle);
    std::memset(record, 0, sizeof(*record));
    record->FaultDistance = kVarnCbNoFaultYet;
    uint32_t lengths[4] = {};
    uint8_t good = 0;
    if (_DaktGetCableQualityAq(node, lengths, &good) != 1) return CableFailure();
    VEK_STATUS result = VEK_SUCCESS;
    uint32_t faulty = 0;
    if (good == 1) {
        VekMaskedDebugPrint(kMaskTest, "Final Result: Channel Good\n");
        std::memset(record, 0, sizeof(*record));
        *quality = DAKT_CABLE_QUALITY_GOOD;
    } else {
        uint16_t faults = 0;
        VekReadPhyRegister16Ex(handle, kVarnCbTdrDevice, kVarnCbAqFaults, &faults);
        for (uint32_t pair = 0; pair < 4; ++pair) {
            // Three bits of each nibble count, the top one is ignored. Faults of 0x0740 read as 0,
            // 4, 7, 0: pair 1 is short and pair 2 open.
            const uint32_t code = (faults >> (4 * pair)) & 0x7u;
            DAKT_CABLE_PAIR& entry = record->Pair[pair];
            entry.PairDistance = lengths[pair];
            if (code == 4 || code == 7) {
                entry.PairStatus = code == 4 ? 1u : 2u;  // short, open
                ++faulty;
                VarnCbTakeFault(record, quality, entry.PairStatus, lengths[pair]);
            } else if (code >= 1 && code <= 3) {
                entry.PairStatus = 3;
                // A test error before any real fault: the cable cannot be judged.
                if (faulty == 0) {
                    record->FaultType = 3;
                    record->FaultDistance = lengths[pair];
                    *quality = 0;
                    ++faulty;
                    result = CableFailure();
                    // Later pairs stay as the memset left them, and the count of 1 keeps the
                    // branch below from grading the cable good. Once a short or open has been
                    // found, a test error only marks its own pair with 3 and is not counted.
                    break;
                }
            } else {
                entry.PairStatus = 0;
                entry.PairDistance = 0;
            }
        }
        // Reached when the run did not report a good cable yet no pair decoded to a fault, as with
        // codes 0, 5 and 6. The cable is then graded good and the distance primer taken out.
        if (faulty == 0) {
            record->FaultType = 0;
            record->FaultDistance = 0;
            *quality = DAKT_CABLE_QUALITY_GOOD;
        }
    }
    record->FaultyPairCount = faulty;
    _VekVarnDiagnosticResetPhy(handle);
    if (q502) VarnCbPulseLinkReset(handle);
    return result;
}

// The mask picks a threshold table, kShortReach winning when bits of both groups are set.
// Thresholds fall, so the first one exceeded gives the best grade: 16.5 dB exceeds 16.0 at index 2
// of kShortReach, grade 3, but only the last entry of kLongReach, grade 1. A value above none of
// them is grade 0.
uint8_t _DaktVarnSerialLinkQualityCode(double db, uint64_t layers, uint32_t* quality) {
    static const double kShortReach[] = {19.0, 17.5, 16.0, 15.0, 14.0};
    static const double kLongReach[] = {21.0, 19.5, 18.0, 17.0, 16.0};
    const double* thresholds = nullptr;
    if ((layers & (0x800u | 0x2008u)) != 0) {
        thresholds = kShortReach;
    } else if ((layers & (0x10u | 0x60u)) != 0) {
        thresholds = kLongReach;
    } else {
        return 0;
    }
    // Strictly above a threshold: exactly on it is the grade below.
    uint32_t code = 0;
    for (uint32_t i = 0; i < 5; ++i) {
        if (db > thresholds[i]) {
            code = 5 - i;
            break;
        }
    }
    *quality = code;
    return 1;
}

VEK_STATUS _DaktVarnGetCableQualitySerialLink(DAKT_ADAPTER_NODE* node, uint32_t* quality,
                                              DAKT_CABLE_QUALITY* record) {
    if (node == nullptr || quality == nullptr) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(kMaskTest, "Entering function _DaktVarnGetCableQualitySerialLink ...");
    double db = 0;
    const VEK_STATUS status = _IeeeGetSerialLinkQuality(node, &db);
    if (status != VEK_SUCCESS) return status;
    // The record is optional here, unlike in the pair-based tests, and only this field is written;
    // the others keep what the caller had in them.
    if (record != nullptr) record->FaultType = 5;
    uint64_t layers = 0;
    VekGetSupportedPhysicalLayerType(node->AdapterHandle, &layers);
    _DaktVarnSerialLinkQualityCode(db, layers, quality);
    return VEK_SUCCESS;
}

}  // extern "C"
