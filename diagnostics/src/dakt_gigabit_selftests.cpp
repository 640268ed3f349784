// The gigabit family's tests of single hardware features: DMA coalescing,
// the thermal-sensor alarms, PHY power-down and link disconnect, the
// manageability firmware (its host interface, self test and status), and
// the circuit-breaker filters.
#include <cstring>
#include <initializer_list>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_families.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Exercises single hardware features of a gigabit adapter by driving its registers and judging
// what comes back, with one entry point for each feature. The longer tests change hardware state,
// wait, compare and then undo the change, so their order of steps and their delays are part of the
// test. The manageability calls build on one another: the status query runs the full test, which
// runs the self test, which sends a command to the firmware. The filter test programs address
// filters through one of two register maps and judges them by packet counters.
#define DAKT_SOURCE "./src/dakt_gigabit_selftests"

namespace dakt_gigabit_selftests {

// ---------------------------------------------------------------- codes

VEK_STATUS PhyTestFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8011, "PHY register test failed"); }
VEK_STATUS Overheated() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8019,
                       "The adapter is overheated. Restart the computer or replace the network adapter if the "
                       "problem persists.");
}
// Also returned when the node is null or the hardware semaphore cannot be taken, so this code
// alone does not prove that an alarm misbehaved.
VEK_STATUS AlarmsWrong() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8021,
                       "Adapter is reporting incorrect failure, or not reporting expected failures.");
}
// Given when the null command fails, before a self test is started. Code 0x8010 below means the
// self test was started but gave another result than 0x119, or none in time.
VEK_STATUS RmxSelfDiagnosticFailed() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x800E, "RMX self-diagnostic failed");
}
VEK_STATUS RmxNotOnThisAdapter() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x800F, "RMX cannot run on this adapter");
}
VEK_STATUS RmxBistFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8010, "RMX internal BIST failed"); }
// Covers three cases of the filter test: no register map for the MAC code, no memory for the
// frame, and a breaker that is not enabled.
VEK_STATUS BreakerNotSupported() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8014, "This test or feature is not supported");
}
VEK_STATUS CircuitBreakerFailed() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x701D, "Circuit Breaker Test Failed.");
}

// The PHY type the power-down and link-disconnect tests require; they answer VEK_NOT_IMPLEMENTED
// for other types.
constexpr uint32_t kZkPhy = 8;
// Compared with the low 16 bits of register 0x5B6C, where the self test leaves its result.
constexpr uint32_t kSelfTestPassed = 0x119;

// ---------------------------------------------------------------- helpers

uint32_t ReadMac(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0;
    VekReadMacRegister32(handle, offset, &value);
    return value;
}
void WriteMac(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    VekWriteMacRegister32(handle, offset, value);
}
uint16_t ReadPhy(VEK_ADAPTER_HANDLE handle, uint32_t reg) {
    // A read that stores nothing yields 0, the same value the power-down test takes as a PHY that
    // no longer answers.
    uint16_t value = 0;
    VekReadPhyRegister16(handle, reg, &value);
    return value;
}
void WritePhy(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value) { VekWritePhyRegister16(handle, reg, value); }

uint32_t PhyType(DAKT_ADAPTER_NODE* node) {
    VEK_HAPT_DIAGNOSTIC_FACTS facts;
    std::memset(&facts, 0, sizeof(facts));
    // Without facts the type is 0, which is not kZkPhy, so the PHY tests end as not implemented
    // and touch nothing.
    if (_VekHaptGetDiagnosticFacts(node->AdapterHandle, FALSE, &facts) == FALSE) return 0;
    return facts.PhyType;
}

// ---------------------------------------------------------------- thermal

constexpr uint32_t kSensor = 0x8100;
constexpr uint32_t kAlarmState = 0x8110;
constexpr uint32_t kOverride = 0x811C;
// While this bit is set, the low bits of the override register stand in for the sensor, which lets
// the test move the temperature without heating the part.
constexpr uint32_t kOverrideOn = 0x80000000u;
// Paired by index with kThresholdValues and with the array of saved thresholds, so the order must
// stay the same in all three.
constexpr uint32_t kThresholds[3] = {0x8104, 0x8108, 0x810C};
// Each threshold register: the alarm bit it drives in the pattern's top
// byte, 10 degrees of hysteresis and the level (110, 115, 120 degrees).
constexpr uint32_t kThresholdValues[3] = {0x030A006Eu, 0x100A0073u, 0x800A0078u};
// A reading of 90 still passes and 91 does not. The limit also keeps the starting point below the
// first level of 110, so the climb begins with no alarm due.
constexpr int kOverheatLimit = 90;

struct ThermalState {
    int16_t temperature;
    bool bit30;
    bool bit1;
    bool bit0;
    // The temperature takes part in the comparison, so an alarm that changes at the wrong degree
    // fails even when its bits are right.
    bool operator==(const ThermalState& other) const {
        return temperature == other.temperature && bit30 == other.bit30 && bit1 == other.bit1 && bit0 == other.bit0;
    }
};

// The sensor's 9-bit field: bit 8 marks a negative temperature.
int16_t SensorTemperature(uint32_t raw) {
    // The field is sign and magnitude, not two's complement: 0x105 gives -5, where two's
    // complement in nine bits would give -251.
    const int16_t magnitude = static_cast<int16_t>(raw & 0xFF);
    return (raw & 0x100) != 0 ? static_cast<int16_t>(-magnitude) : magnitude;
}

const char* Flag(bool bit) { return bit ? " TRUE " : "FALSE "; }

// The sensor override back off; the thresholds the test changed are put
// back as the adapter had them, so the firmware's alarm levels hold again.
VEK_STATUS ThermalCleanup(VEK_ADAPTER_HANDLE handle, VEK_STATUS result, const uint32_t* saved_thresholds) {
    // Takes the semaphore itself, so callers must have released it. If it cannot be had, no
    // register is written. The result passes through unchanged, so a cleanup problem does not
    // replace the test's own verdict.
    if (_VekHaptHwSemaphore(handle, TRUE) != VEK_SUCCESS) return result;
    WriteMac(handle, kOverride, ReadMac(handle, kOverride) & ~kOverrideOn);
    // Null comes from the exits taken before the thresholds were changed, when there is nothing to
    // put back.
    if (saved_thresholds != nullptr) {
        for (int i = 0; i < 3; ++i) WriteMac(handle, kThresholds[i], saved_thresholds[i]);
    }
    _VekHaptHwSemaphore(handle, FALSE);
    return result;
}

// ---------------------------------------------------------------- manageability

constexpr uint32_t kFeatureRegister = 0x34;
constexpr uint32_t kManageabilityFeature = 1u << 27;
constexpr uint32_t kHostInterfaceControl = 0x8F00;
constexpr uint32_t kSelfTestResult = 0x5B6C;
constexpr uint32_t kFirmwareStatus = 0x5B54;
constexpr uint32_t kFirmwareCounter = 0x8F14;
constexpr uint32_t kManageabilityControl = 0x5820;
constexpr uint8_t kNullCommand = 0;
constexpr uint8_t kSelfTestCommand = 0x42;

// ---------------------------------------------------------------- circuit breaker

constexpr uint32_t kAbsent = 0xFFFFF;
// Both maps use the same index for the same kind of table, which lets one set of filter code serve
// both families. A change of order in one map must be made in the other too.
constexpr uint32_t Global_SOVxCBRegisterMap[20] = {0x1000, 0x1100, 0x1200, 0x1300, 0x2000, 0x2100, 0x2200,
                                  0x2300, 0x2400, 0x2500, 0x2600, kAbsent, 0x3000, 0x3100,
                                  0x3200, 0x3300, 0x3400, 0x3500, 0x3600, kAbsent};
constexpr uint32_t Global_GribbCBRegisterMap[20] = {0xA000, 0xA010, 0xA040, 0xA0C0, 0xA800, 0xA880, 0xA8C0,
                                    0xA940, 0xA9C0, 0xAA40, 0xAAC0, 0xAB40, 0xAC00, 0xAC80,
                                    0xACC0, 0xAD40, 0xADC0, 0xAE40, 0xAEC0, 0xAF40};
// Distance between entries of a table: entry 1 of index 3 is at 0x1300 + 8 = 0x1308 on a SOV part
// and at 0xA0C0 + 4 = 0xA0C4 on the other.
constexpr uint32_t kSovStride = 8;
constexpr uint32_t kGribbStride = 4;
constexpr uint16_t kGribbShortcutDevice = 0xF0E0;
// The filter test uses this number both as the frame's length and as the packet count of its first
// two passes, so changing it alters both.
constexpr uint32_t kFrameBytes = 100;
constexpr uint32_t kBreakerMatched = 0x2810;
constexpr uint32_t kBreakerTransmitted = 0x4080;
constexpr uint32_t kBreakerReceived = 0x4074;

// Both ends of the range belong to it. These codes take the SOV register map and the stride of 8.
bool SovCode(uint32_t code) { return code >= VEK_MAC_HAPT_SOV8 && code <= VEK_MAC_HAPT_HOB_GEN5; }

void WriteBreaker(VEK_ADAPTER_HANDLE handle, const uint32_t* map, uint32_t stride, uint32_t index, uint32_t entry,
                  uint32_t value) {
    _VekHaptWriteMacRegisterIndirect32(handle, map[index] + entry * stride, value);
}

void FillBreakerFrame(uint8_t* frame) {
    std::memset(frame, 0, kFrameBytes);
    static const uint8_t kHead[52] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xAA, 0x00, 0x02, 0x34, 0x12, 0x08, 0x00,  // Ethernet
        0x45, 0x00, 0x00, 0x62, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x11, 0x00, 0x00,              // IPv4 header
        192,  168,  0,    127,  192,  168,  0,    101,                                        // addresses
        0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xEE, 0xFF, 0x00, 0x11, 0x22, 0x33};
    // The Ethernet header fills bytes 0 to 13, so the IPv4 source address is at 26 to 29 and the
    // destination at 30 to 33. The test later changes the last byte of each, frame[29] and
    // frame[33]. Bytes past the 52 copied here stay 0.
    std::memcpy(frame, kHead, sizeof(kHead));
}

// Clears every table the test's filters may reach, so that nothing a
// previous user programmed filters the test's frames.
void ClearBreakerBlock(VEK_ADAPTER_HANDLE handle, const uint32_t* map, uint32_t stride, bool gribb) {
    for (uint32_t index : {0u, 1u, 5u, 13u}) WriteBreaker(handle, map, stride, index, 0, 0);
    if (gribb) {
        // These two are entry 31 of index 12 and index 4: 0xAC00 + 31 * 4 = 0xAC7C and 0xA800 + 31
        // * 4 = 0xA87C. The loop below stops at entry 30, so they need writes of their own.
        _VekHaptWriteMacRegisterIndirect32(handle, 0xAC7C, 0);
        _VekHaptWriteMacRegisterIndirect32(handle, 0xA87C, 0);
        WriteBreaker(handle, map, stride, 5, 1, 0);
        WriteBreaker(handle, map, stride, 13, 1, 0);
    }
    // Index 2 has 32 entries, one more than the tables cleared in the next loop, so it gets a loop
    // to itself.
    for (uint32_t i = 0; i < 32; ++i) WriteBreaker(handle, map, stride, 2, i, 0);
    for (uint32_t j = 0; j <= 30; ++j) {
        for (uint32_t index : {3u, 4u, 6u, 7u, 8u, 9u, 10u, 12u, 14u, 15u, 16u, 17u, 18u}) {
            WriteBreaker(handle, map, stride, index, j, 0);
        }
        // Index 11 and 19 are kAbsent in the SOV map; writing them there would go to an address
        // built from that marker.
        if (gribb) {
            WriteBreaker(handle, map, stride, 11, j, 0);
            WriteBreaker(handle, map, stride, 19, j, 0);
        }
    }
}

}  // namespace dakt_gigabit_selftests

extern "C" {

// ---------------------------------------------------------------- DMA coalescing

VEK_STATUS _DaktQ401TestDmac(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_selftests;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_LINK_SETTINGS link;
    std::memset(&link, 0, sizeof(link));
    link.Size = sizeof(link);
    link.AutoNegAdvertisedSpeedDuplex = 0x20;
    link.ForcedSpeedDuplex = 0x20;
    // The link settings ask for loopback and the parameters ignore link status, so the test is set
    // up to need no link partner.
    link.LoopbackMode = 1;
    const uint32_t coalescing = ReadMac(handle, 0x2508);
    WriteMac(handle, 0x2508, coalescing | 0x80000000u);
    (void)ReadMac(handle, 0x3F1C);
    DAKT_TXRX_PARAMETERS parameters;
    std::memset(&parameters, 0, sizeof(parameters));
    parameters.PacketsToSend = 100;
    // The low 14 bits of the register times 64 give the gap between packets: a field of 32 gives
    // 2048 microseconds, and the largest, 0x3FFF, gives 1048512.
    parameters.PacketPacingMicrosecondValue = (coalescing & 0x3FFF) << 6;
    parameters.PacketFormat = 0xFF010000u;
    parameters.IgnoreLinkStatus = 1;
    // The transmit test is told neither to reset nor to start the adapter, since a reset could
    // undo the coalescing bit set above.
    parameters.DontResetAdapter = 1;
    parameters.DontStartAdapter = 1;
    DAKT_STOP stop = 0;
    const VEK_STATUS status = DaktTestTransmit(node, parameters, &link, nullptr, 0, nullptr, &stop);
    // Coalescing stays on after the test.
    if (status == VEK_SUCCESS) (void)ReadMac(handle, 0x3F1C);
    return status;
}

// ---------------------------------------------------------------- thermal alarms

VEK_STATUS _DaktHaptTestOverheatingAlarms(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_selftests;
    VekMaskedDebugPrint(kMaskTest, "Entering _DaktHaptTestOverheatingAlarms Test\n");
    if (node == nullptr) return AlarmsWrong();
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const VEK_STATUS taken = _VekHaptHwSemaphore(handle, TRUE);
    if (taken == VEK_INVALID_PARAMETER) return AlarmsWrong();  // no shared-code record: no semaphore either
    // A semaphore that is merely busy counts as a failed test, but still goes through the cleanup
    // below, which tries for it once more.
    VEK_STATUS result = taken == VEK_SUCCESS ? VEK_SUCCESS : AlarmsWrong();
    int16_t t = 0;
    uint32_t raw = 0;
    if (result == VEK_SUCCESS) {
        const uint32_t override = ReadMac(handle, kOverride);
        // An override left on would hide the real sensor, so it is switched off and given 10 ms
        // before the temperature is read.
        if ((override & kOverrideOn) != 0) {
            WriteMac(handle, kOverride, override & ~kOverrideOn);
            VekDelayMilliseconds(10);
        }
        raw = ReadMac(handle, kSensor) & 0x1FF;
        t = SensorTemperature(raw);
        if (t > kOverheatLimit) result = Overheated();
    }
    if (result != VEK_SUCCESS) {
        // Released first because ThermalCleanup takes the semaphore again for itself.
        if (taken == VEK_SUCCESS) _VekHaptHwSemaphore(handle, FALSE);
        return ThermalCleanup(handle, result, nullptr);
    }

    // Row 0 is the real temperature with no alarm, and the rest are the changes in the order they
    // must come. Going up, alarms start one degree above 110, 115 and 120; going down they end at
    // 109, 104 and 99, one degree below the level less 10.
    const ThermalState table[7] = {{t, false, false, false},  {111, true, false, false}, {116, true, true, false},
                                   {121, true, true, true},   {109, true, true, false},  {104, true, false, false},
                                   {99, false, false, false}};
    ThermalState current = table[0];
    ThermalState previous = table[0];
    previous.temperature = static_cast<int16_t>(t - 1);
    uint32_t saved[3];
    for (int i = 0; i < 3; ++i) {
        // The adapter's own thresholds are saved before being overwritten; from here on, exits
        // must go through the cleanup with this array.
        saved[i] = ReadMac(handle, kThresholds[i]);
        WriteMac(handle, kThresholds[i], kThresholdValues[i]);
    }
    // The override starts at the real reading, so the new thresholds settle for 500 ms at a
    // temperature below all of them.
    WriteMac(handle, kOverride, raw | kOverrideOn);
    _VekHaptHwSemaphore(handle, FALSE);
    VekDelayMilliseconds(500);

    // k is the table row that has to be met next, and it also sets the direction: up while k is at
    // most 3, down after that.
    int k = 0;
    for (;;) {
        // The semaphore is taken and released within each step instead of being held for the whole
        // walk, which leaves others a chance to get it in between.
        if (_VekHaptHwSemaphore(handle, TRUE) != VEK_SUCCESS) {
            result = AlarmsWrong();
            break;
        }
        WriteMac(handle, kOverride, static_cast<uint32_t>(static_cast<int32_t>(current.temperature)) | kOverrideOn);
        VekDelayMilliseconds(50);
        const uint32_t alarms = ReadMac(handle, kAlarmState);
        current.bit30 = (alarms & (1u << 30)) != 0;
        current.bit1 = (alarms & (1u << 1)) != 0;
        current.bit0 = (alarms & 1u) != 0;
        _VekHaptHwSemaphore(handle, FALSE);
        VekMaskedDebugPrint(kMaskTest, "Thermal state : %d\t%03d\t%s\t%s\t%s\n", k, current.temperature,
                            Flag(current.bit30), Flag(current.bit1), Flag(current.bit0));
        // A change of the alarm bits (the temperature moves every step) is
        // what must meet the next row; the first step always meets row 0.
        const bool alarms_changed = current.bit30 != previous.bit30 || current.bit1 != previous.bit1 ||
                                    current.bit0 != previous.bit0;
        if (k == 0 || alarms_changed) {
            // An alarm that comes early fails here. With row 1 next, bit 30 set at 110 does not
            // equal the row's 111.
            if (!(current == table[k])) {
                result = AlarmsWrong();
                break;
            }
            // Row 6 was the last to meet, so the walk ends with success here; the other ways out
            // of the loop are failures.
            if (++k == 7) {
                result = VEK_SUCCESS;
                break;
            }
        }
        int16_t next = 0;
        if (k <= 3) {
            next = static_cast<int16_t>(current.temperature + 1);
            // An alarm that comes late or not at all fails here. With row 1 still unmet at 111,
            // the next step would be 112, past the row's temperature. The check below does the
            // same on the way down.
            if (next > table[k].temperature) {
                result = AlarmsWrong();
                break;
            }
        } else {
            next = static_cast<int16_t>(current.temperature - 1);
            if (next < table[k].temperature) {
                result = AlarmsWrong();
                break;
            }
        }
        // Saved before the temperature moves, so the next step compares its alarm bits with the
        // ones just read.
        previous = current;
        current.temperature = next;
    }
    return ThermalCleanup(handle, result, saved);
}

// ---------------------------------------------------------------- PHY power-down and link disconnect

VEK_STATUS _DaktHaptTestPhyPowerDown(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_selftests;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (PhyType(node) != kZkPhy) return VEK_NOT_IMPLEMENTED;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    constexpr uint16_t kVendor = 0x0141;
    VekMaskedDebugPrint(kMaskTest, "Starting Vembman PHY Powerdown Test\n");
    VekMaskedDebugPrint(kMaskTest, "Resetting the adapter and validating PHY is working...\n");
    VekResetAdapter(handle);
    VekDelayMilliseconds(500);
    // This first reading shows the PHY does answer, so a 0 later can be put down to the power-down
    // and not to a PHY that was dead from the start.
    uint16_t id = ReadPhy(handle, 2);
    if (id != kVendor) {
        VekMaskedDebugPrint(kMaskFailure, "PHY ID Vendor incorrect. Read 0x%04x but expected 0x%04x\n", id, kVendor);
        return PhyTestFailed();
    }
    VekMaskedDebugPrint(kMaskTest, "Phy is working, powering down now via bit 24 in CTRL register...\n");
    // Bit 24 is added to what the register holds, so the other control bits stay as the reset left
    // them.
    WriteMac(handle, 0, ReadMac(handle, 0) | 0x1000000u);
    VekDelayMilliseconds(500);
    VekMaskedDebugPrint(kMaskTest, "Validating that PHY cannot be accessed by reading vendor ID register 2...\n");
    id = ReadPhy(handle, 2);
    // Any value but 0 means the PHY still answers, even if it is not the vendor ID.
    if (id != 0) {
        VekMaskedDebugPrint(kMaskFailure,
                            "PHY ID Vendor did not return 0 - returned 0x%04x. PHY did not power down\n", id);
        // The power-down request stays until the next adapter reset.
        return PhyTestFailed();
    }
    VekMaskedDebugPrint(kMaskTest, "Vendor ID correctly returned 0. Powering PHY up...\n");
    // The reset is what ends the power-down request, so no separate write clears bit 24.
    VekResetAdapter(handle);
    VekDelayMilliseconds(500);
    id = ReadPhy(handle, 2);
    if (id == kVendor) {
        VekMaskedDebugPrint(kMaskTest, "Vendor ID correctly returned value. Test passed!\n");
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kMaskFailure, "PHY ID Vendor incorrect after power up. Read 0x%04x but expected 0x%04x\n", id,
                        kVendor);
    return PhyTestFailed();
}

// Runs in two calls. Phase 1 needs a working link and prepares the PHY; any other phase value runs
// the check itself, with the link expected to have gone down in between. A second call without the
// first works with whatever register 16 then holds.
VEK_STATUS _DaktHaptTestLinkDisconnect(DAKT_ADAPTER_NODE* node, uint8_t phase) {
    using namespace dakt_gigabit_selftests;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (PhyType(node) != kZkPhy) return VEK_NOT_IMPLEMENTED;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    constexpr uint16_t kPowerDownBits = 0x0300;  // register 16 bits 9:8, energy-detect power-down
    constexpr uint16_t kEnergyDetect = 0x0010;   // register 17 bit 4
    constexpr uint16_t kSoftReset = 0x8000;
    if (phase == 1) {
        VekMaskedDebugPrint(kMaskTest, "Starting link disconnect prep. Resetting then checking for link...\n");
        VekResetAdapter(handle);
        // Without a link at the start, a later loss of link would prove nothing, so the
        // preparation ends here.
        if (DaktPollForValidLink(node, nullptr, 0) == 0) {
            VekMaskedDebugPrint(kMaskFailure, "Couldnt link. Returning error.\n");
            return kNoUsableLink;
        }
        VekMaskedDebugPrint(kMaskTest, "Disabling EDPD bits 9:8 in register 16 then soft resetting...\n");
        // The soft reset comes after the change to register 16, here and in the second phase; keep
        // that order, as the check relies on both having been done.
        WritePhy(handle, 16, static_cast<uint16_t>(ReadPhy(handle, 16) & ~kPowerDownBits));
        WritePhy(handle, 0, static_cast<uint16_t>(ReadPhy(handle, 0) | kSoftReset));
        VekDelayMilliseconds(10000);
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kMaskTest, "Starting link disconnect test. Verifying register 0x11.4...\n");
    VekDelayMilliseconds(2000);
    // With the power-down bits cleared in phase 1, bit 4 has to read 0 now. Were it already set,
    // seeing it set later would show nothing.
    if ((ReadPhy(handle, 17) & kEnergyDetect) != 0) {
        VekMaskedDebugPrint(kMaskFailure, "0x11.4 is still set. No link disconnect verified\n");
        return PhyTestFailed();
    }
    // Both bits are set whatever they were before phase 1, and they stay set when the test
    // returns.
    WritePhy(handle, 16, static_cast<uint16_t>(ReadPhy(handle, 16) | kPowerDownBits));
    WritePhy(handle, 0, static_cast<uint16_t>(ReadPhy(handle, 0) | kSoftReset));
    VekDelayMilliseconds(2000);
    // Polls up to 30 times, 500 ms apart, for about 15 seconds on top of the two seconds above.
    // The first reading with bit 4 set passes the test.
    for (int i = 0; i < 30; ++i) {
        if ((ReadPhy(handle, 17) & kEnergyDetect) != 0) {
            VekMaskedDebugPrint(kMaskTest, "Link disconnect was validated successfully!\n");
            return VEK_SUCCESS;
        }
        VekDelayMilliseconds(500);
    }
    VekMaskedDebugPrint(kMaskFailure, "0x11.4 is not set. No link disconnect verified\n");
    return PhyTestFailed();
}

// ---------------------------------------------------------------- manageability

VEK_STATUS _DaktHaptTestFirmwareInterface(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_selftests;
    if (node == nullptr) return VEK_NOT_IMPLEMENTED;
    // With bit 0 clear there is no enabled host interface to test, so this counts as success and
    // no command is sent.
    if ((ReadMac(node->AdapterHandle, kHostInterfaceControl) & 1) == 0) return VEK_SUCCESS;
    return _VekHaptHostInterfaceCommand(node->AdapterHandle, kNullCommand);
}

// Success means the command was accepted, not that the self test passed or even finished. After 40
// polls of 100 ms without a result, success is still returned and the caller's result is left as
// it was, so callers set it to 0 beforehand.
VEK_STATUS _DaktHaptRunRmxSelfTest(DAKT_ADAPTER_NODE* node, uint32_t* result) {
    using namespace dakt_gigabit_selftests;
    if (node == nullptr || result == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The result field is cleared before the command, or the poll below could pick up the value of
    // an earlier run. The upper 16 bits are written back as read.
    WriteMac(handle, kSelfTestResult, ReadMac(handle, kSelfTestResult) & 0xFFFF0000u);
    const VEK_STATUS status = _VekHaptHostInterfaceCommand(handle, kSelfTestCommand);
    VekMaskedDebugPrint(kMaskTest, "_DaktHaptRunRmxSelfTest: _VekHaptHostInterfaceCommand returned 0x%08x - %s\n",
                        status, Text(status));
    if (status != VEK_SUCCESS) return status;
    for (int i = 0; i < 40; ++i) {
        VekDelayMilliseconds(100);
        const uint32_t value = ReadMac(handle, kSelfTestResult) & 0xFFFF;
        if (value != 0) {
            *result = value;
            VekMaskedDebugPrint(kMaskTest, "_DaktHaptRunRmxSelfTest: Result from self test 0x%04x\n", value);
            break;
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS _DaktHaptGetRmxFirmwareStatus(DAKT_ADAPTER_NODE* node, uint32_t* status) {
    using namespace dakt_gigabit_selftests;
    // The field is six bits wide, from bit 19 to bit 24: a register value of 0x00180000 gives 3.
    // With a null argument nothing is stored and the call still returns success, so callers set a
    // default first.
    if (node != nullptr && status != nullptr) *status = (ReadMac(node->AdapterHandle, kFirmwareStatus) >> 19) & 0x3F;
    return VEK_SUCCESS;
}

// Runs from cheap to costly checks: test support, the feature bit, a null command to see that the
// firmware answers, and then the self test of up to about four seconds.
VEK_STATUS _DaktHaptTestRmx(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_selftests;
    if (node == nullptr) return 1;
    if (!DaktIsTestSupported(node, dakt_test::kRmx)) return VEK_NOT_IMPLEMENTED;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if ((ReadMac(handle, kFeatureRegister) & kManageabilityFeature) == 0) {
        VekMaskedDebugPrint(kMaskTest, "RMX configured on a non-RMX skew!\n");
        return RmxNotOnThisAdapter();
    }
    const VEK_STATUS null_status = _VekHaptHostInterfaceCommand(handle, kNullCommand);
    if (null_status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskTest, "Host Interface NULL command failed code %x - %s\n", null_status,
                            Text(null_status));
        return RmxSelfDiagnosticFailed();
    }
    // Stays 0 if the self test gives no result in time. As 0 is not 0x119, a timeout ends as a
    // failed BIST.
    uint32_t result = 0;
    const VEK_STATUS status = _DaktHaptRunRmxSelfTest(node, &result);
    if (status != VEK_SUCCESS) return status;
    if (result == kSelfTestPassed) return VEK_SUCCESS;
    VekMaskedDebugPrint(kMaskTest, "RMX BIST returned 0x%x\n", result);
    return RmxBistFailed();
}

// Turns the outcome into a kind (0 not implemented, 1 passed, 2 failed) and a code that narrows it
// down. The return value says whether the diagnosis was completed, not whether the test passed:
// several failure codes come back with VEK_SUCCESS, so callers must look at kind.
VEK_STATUS _DaktHaptGetRmxStatus(DAKT_ADAPTER_NODE* node, int32_t* kind, int32_t* code, int32_t* firmware) {
    using namespace dakt_gigabit_selftests;
    if (node == nullptr || kind == nullptr || code == nullptr || firmware == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    auto status_word = [&]() {
        // Preset to 0 because the status getter reports success even when it stores nothing.
        uint32_t value = 0;
        _DaktHaptGetRmxFirmwareStatus(node, &value);
        return static_cast<int32_t>(value);
    };
    *firmware = 0;
    // The full test always runs first and its status picks the branch. It can take seconds, and
    // two of the branches may run the self test once more.
    const VEK_STATUS a = _DaktHaptTestRmx(node);
    if (a == VEK_NOT_IMPLEMENTED) {
        *kind = 0;
        *code = 1;
        if (node->DeviceInformation.DeviceId == 0x108C) {
            *code = 2;
            VekMaskedDebugPrint(kMaskTest,
                                "_DaktHaptGetRmxStatus: Rmx Not Implemented - Setting Code = DAKT_RMX_WRONG_NVM_TYPE\n");
            if (_VekHaptIsFlashBasedEeprom(handle)) {
                *code = 3;
                VekMaskedDebugPrint(kMaskTest, "_DaktHaptGetRmxStatus: Rmx Not Implemented - NVM is not flash.\n");
            }
        }
        return a;
    }
    if (a == VEK_SUCCESS) {
        *kind = 1;
        *code = 0;
        *firmware = status_word();
        uint32_t result = 0;
        // The test above does not hand out its result value, so the self test is run again to get
        // it for code.
        const VEK_STATUS s = _DaktHaptRunRmxSelfTest(node, &result);
        if (s == VEK_SUCCESS) {
            *code = static_cast<int32_t>(result);
            VekMaskedDebugPrint(kMaskTest, "_DaktHaptGetRmxStatus: RMX Pass - Setting BIST result\n");
            return VEK_SUCCESS;
        }
        const uint32_t manc = ReadMac(handle, kManageabilityControl);
        // Both bits, 17 and 15, must be set: 0x20000 alone gives code 8. The filter bits 2 to 7
        // are looked at only if these two are in order.
        if ((manc & 0x28000) != 0x28000) {
            *code = 8;
            VekMaskedDebugPrint(kMaskTest, "_DaktHaptGetRmxStatus: RMX Pass - Setting DAKT_RMX_LAN_CONNECTIVITY_ERROR\n");
        } else if ((manc & 0xFC) != 0xFC) {
            *code = 9;
            VekMaskedDebugPrint(kMaskTest,
                                "_DaktHaptGetRmxStatus: RMX Pass - Setting DAKT_RMX_PACKET_TYPE_FILTERS_ERROR\n");
        }
        return s;
    }
    *kind = 2;
    *code = 0;
    *firmware = status_word();
    // From here the causes are tried in a fixed order and the first that fits is reported, so a
    // part with several problems shows just one of them.
    if ((ReadMac(handle, kFeatureRegister) & kManageabilityFeature) == 0) {
        *code = 1;
        VekMaskedDebugPrint(kMaskTest, "_DaktHaptGetRmxStatus: RMX Fail - Setting DAKT_RMX_ADAPTER_NOT_RMX\n");
        return VEK_SUCCESS;
    }
    // Bits 1 to 3 are read as one field that must hold 3, since 6 >> 1 is 3. Any other mode is
    // reported as disabled.
    if ((ReadMac(handle, kFirmwareStatus) & 0xE) != 6) {
        *code = 3;
        VekMaskedDebugPrint(kMaskTest, "_DaktHaptGetRmxStatus: RMX Fail - Setting DAKT_RMX_DISABLED\n");
        return VEK_SUCCESS;
    }
    // Bits 16 to 18 are sampled now and five more times, 400 ms apart. Any change within those two
    // seconds is taken as firmware that keeps resetting.
    const uint32_t reference = ReadMac(handle, kFirmwareStatus) & 0x70000;
    for (int i = 0; i < 5; ++i) {
        VekDelayMilliseconds(400);
        if ((ReadMac(handle, kFirmwareStatus) & 0x70000) != reference) {
            *code = 6;
            VekMaskedDebugPrint(kMaskTest, "_DaktHaptGetRmxStatus: RMX Fail - Setting DAKT_RMX_FW_RESET_LOOP\n");
            return VEK_SUCCESS;
        }
    }
    const uint32_t before = ReadMac(handle, kFirmwareCounter);
    VekDelayMilliseconds(1000);
    // The counter has to move within a second; the same value twice is reported as a clock error.
    if (ReadMac(handle, kFirmwareCounter) == before) {
        *code = 5;
        VekMaskedDebugPrint(kMaskTest, "_DaktHaptGetRmxStatus: RMX Fail - Setting DAKT_RMX_FW_CLOCK_ERROR\n");
        return VEK_SUCCESS;
    }
    uint32_t result = 0;
    const VEK_STATUS s = _DaktHaptRunRmxSelfTest(node, &result);
    // On this path kind is 2 and code is still 0, so the returned status carries the only detail.
    if (s != VEK_SUCCESS) return s;
    *code = static_cast<int32_t>(result);
    VekMaskedDebugPrint(kMaskTest, "_DaktHaptGetRmxStatus: RMX Fail - Setting BIST result\n");
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- circuit breaker

uint8_t _DaktHaptIsCircuitBreakerEnabled(VEK_ADAPTER_HANDLE handle) {
    using namespace dakt_gigabit_selftests;
    const uint32_t code = VekGetMacType(handle);
    if (SovCode(code)) {
        uint32_t value = 0;
        // On these parts the breaker is found by trial: write 3, see whether both bits stick, then
        // write 0. The probe leaves index 0 cleared, so it must not be called while filters are
        // meant to be active.
        _VekHaptWriteMacRegisterIndirect32(handle, Global_SOVxCBRegisterMap[0], 3);
        _VekHaptReadMacRegisterIndirect32(handle, Global_SOVxCBRegisterMap[0], &value);
        _VekHaptWriteMacRegisterIndirect32(handle, Global_SOVxCBRegisterMap[0], 0);
        return (value & 3) == 3 ? 1 : 0;
    }
    if (code == VEK_MAC_HAPT_Q315) {
        // This device counts as enabled without a look at the capability bit in 0x5B84.
        if (handle->DeviceId == kGribbShortcutDevice) return 1;
        return (ReadMac(handle, 0x5B84) & 0x8) != 0 ? 1 : 0;
    }
    return 0;
}

// Sets up a destination filter (index 4, 6 and 7) for the address ending in .101 and a source
// filter (index 12, 14 and 15) for the one ending in .100. A flag of 1 makes both drop their
// matches and any other value lets matches through; the two action words differ in bit 2 alone,
// 0x205 against 0x201 in their low bits.
void _DaktHaptSetCircuitBreakerFilters(VEK_ADAPTER_HANDLE handle, const uint32_t* map, uint32_t stride, uint8_t flag) {
    using namespace dakt_gigabit_selftests;
    const bool drop = flag == 1;
    WriteBreaker(handle, map, stride, 0, 0, 3);
    WriteBreaker(handle, map, stride, 2, 0, 1);
    WriteBreaker(handle, map, stride, 2, 1, 3);
    WriteBreaker(handle, map, stride, 3, 0, 0x80000000u);
    WriteBreaker(handle, map, stride, 3, 1, 0x80000000u);
    WriteBreaker(handle, map, stride, 4, 0, drop ? 0x00020205u : 0x00020201u);
    WriteBreaker(handle, map, stride, 12, 0, drop ? 0x00010205u : 0x00010201u);
    WriteBreaker(handle, map, stride, 7, 0, 32);
    WriteBreaker(handle, map, stride, 6, 0, 0xC0A80065u);
    WriteBreaker(handle, map, stride, 15, 0, 32);
    WriteBreaker(handle, map, stride, 14, 0, 0xC0A80064u);
}

// Clears the same eleven entries that the setter writes, starting with index 0. An entry added to
// the setter needs its counterpart here.
void _DaktHaptClearCircuitBreakerFilters(VEK_ADAPTER_HANDLE handle, const uint32_t* map, uint32_t stride) {
    using namespace dakt_gigabit_selftests;
    WriteBreaker(handle, map, stride, 0, 0, 0);
    WriteBreaker(handle, map, stride, 2, 0, 0);
    WriteBreaker(handle, map, stride, 2, 1, 0);
    WriteBreaker(handle, map, stride, 3, 0, 0);
    WriteBreaker(handle, map, stride, 3, 1, 0);
    for (uint32_t index : {4u, 7u, 6u, 12u, 15u, 14u}) WriteBreaker(handle, map, stride, index, 0, 0);
}

// Sends frames in loopback three times, changing addresses and filters between passes, and judges
// each by the transmit, receive and match counters. The register map is settled first, then the
// frame is allocated and the breaker probed, so a part without a map returns with nothing to free.
VEK_STATUS _DaktQ315TestCircuitBreakerFilter(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_selftests;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t code = VekGetMacType(handle);
    const uint32_t* map = nullptr;
    uint32_t stride = 0;
    if (SovCode(code)) {
        map = Global_SOVxCBRegisterMap;
        stride = kSovStride;
    } else if (code == VEK_MAC_HAPT_Q315) {
        map = Global_GribbCBRegisterMap;
        stride = kGribbStride;
    }
    if (map == nullptr) return BreakerNotSupported();
    auto* frame = static_cast<uint8_t*>(_VekAllocateMemory(kFrameBytes, DAKT_SOURCE, __LINE__));
    if (frame == nullptr) return BreakerNotSupported();
    if (!_DaktHaptIsCircuitBreakerEnabled(handle)) {
        _VekFreeMemory(frame, DAKT_SOURCE, __LINE__);
        return BreakerNotSupported();
    }
    const bool gribb = code == VEK_MAC_HAPT_Q315;
    const bool slow_part = handle->DeviceId == kGribbShortcutDevice;
    FillBreakerFrame(frame);
    // The reset comes before the tables are cleared and the filters set; a reset later on could
    // wipe them, which is why the transfer is told not to reset the adapter.
    VekResetAdapter(handle);
    ClearBreakerBlock(handle, map, stride, gribb);

    DAKT_TXRX_PARAMETERS parameters;
    std::memset(&parameters, 0, sizeof(parameters));
    parameters.PacketCountLimit = kFrameBytes;
    parameters.PacketsToSend = kFrameBytes;
    parameters.PacketsToReceive = kFrameBytes;
    parameters.PacketSize = kFrameBytes;
    parameters.PacketPacingMicrosecondValue = 1000;
    parameters.PacketFormat = 0xFF000003u;
    parameters.ConfirmEveryTransmit = 1;
    parameters.DontResetAdapter = 1;
    parameters.AcceptBroadcastPackets = 1;
    parameters.CalculatePacketDataCrc = 1;

    VEK_LINK_SETTINGS saved;
    std::memset(&saved, 0, sizeof(saved));
    saved.Size = sizeof(saved);
    // The settings are saved before loopback replaces them, so they can be put back at the end.
    VekGetLinkSettings(handle, &saved);
    VEK_LINK_SETTINGS loop;
    std::memset(&loop, 0, sizeof(loop));
    loop.Size = sizeof(loop);
    loop.AutoNegEnabled = 1;
    _VekHaptGetLinkCapabilities(handle, &loop.AutoNegAdvertisedSpeedDuplex);
    loop.LoopbackMode = 2;
    VekResetLink(handle, &loop, nullptr);
    VekSetTransmitUnit(handle, TRUE);
    VekSetReceiveUnit(handle, TRUE);
    _DaktHaptSetCircuitBreakerFilters(handle, map, stride, 1);
    // This device gets an extra second here and after each transfer, before its counters are read.
    if (slow_part) VekDelayMilliseconds(1000);

    VEK_STATUS result = VEK_SUCCESS;
    for (int pass = 0; pass < 3; ++pass) {
        // Counters are cleared for each pass, since the checks below look at totals and would
        // otherwise include earlier frames.
        DaktClearStatistics(node);
        DAKT_STOP stop = 0;
        const VEK_STATUS s = DaktTransmitAndReceiveSamePacket(node, &parameters, frame, kFrameBytes, frame, &stop);
        if (slow_part) VekDelayMilliseconds(1000);
        const uint32_t matched = ReadMac(handle, kBreakerMatched);
        const uint32_t transmitted = ReadMac(handle, kBreakerTransmitted);
        const uint32_t received = ReadMac(handle, kBreakerReceived);
        if (pass == 0) {
            // .127 to .101 meets the dropping destination filter.
            frame[29] = 100;
            frame[33] = 127;
            // The transfer's own status is ignored in this pass: with the filter dropping every
            // frame, a transfer that reports failure is to be expected. The counters decide.
            if (transmitted != 0 || received != 0) result = CircuitBreakerFailed();
        } else if (pass == 1) {
            // .100 to .127 meets no destination filter: through, uncounted.
            _DaktHaptSetCircuitBreakerFilters(handle, map, stride, 0);
            frame[29] = 100;
            frame[33] = 101;
            // The last pass sends 400 frames instead of 100, and its check wants at least that
            // many counted in both directions.
            parameters.PacketsToSend = 400;
            parameters.PacketsToReceive = 400;
            // The counters are judged before the transfer status, so a wrong count is reported as
            // a breaker failure even if the transfer failed as well.
            if (transmitted == 0 || received == 0 || matched != 0) {
                result = CircuitBreakerFailed();
            } else if (s != VEK_SUCCESS) {
                result = s;
            }
        } else {
            // .100 to .101 with the filters passing: through and counted.
            if (transmitted < 400 || received < 400 || matched == 0) {
                result = CircuitBreakerFailed();
            } else if (s != VEK_SUCCESS) {
                result = s;
            }
        }
        // Leaves the loop and does not return, so that link, filters and frame are cleaned up
        // below after a failure too.
        if (result != VEK_SUCCESS) break;
    }
    VekResetLink(handle, &saved, nullptr);
    VekStopAdapter(handle);
    // Filters left in place would go on acting on later traffic, so they are cleared whatever the
    // result was.
    _DaktHaptClearCircuitBreakerFilters(handle, map, stride);
    _VekFreeMemory(frame, DAKT_SOURCE, __LINE__);
    return result;
}

}  // extern "C"
