// The IEEE 802.3 conformance test modes: the entries that set a mode up,
// hold it until the operator's stop flag is set and then bring the adapter
// back, the dispatch to the family's set-up and stop, the traffic a copper
// mode sends, the retimer probe and the test-control bits.
#include <cstring>

#include "ieee_i.h"
#include "vek_families.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Passed with __LINE__ to the allocate and free calls in IeeeTransmitReceive, so each call names
// its place in this source.
#define DAKT_SOURCE "./src/ieee"

namespace ieee_dispatch {

constexpr uint32_t kTenGigabitFamily = 3;
constexpr uint32_t kTestControlRegister = 0x42B8;
constexpr uint32_t kTestControlShift = 25;
// Listed in search order: when both addresses answer with the identity word, 0xBE is the one used.
constexpr uint8_t kInPhiAddresses[2] = {0xBE, 0xB0};
constexpr uint16_t kInPhiIdentity = 0x03E5;
constexpr uint16_t kInPhiStopRegister = 0x0D;
constexpr uint16_t kInPhiStopValue = 0xDEAD;
// Frame buffers of the diagnostics are this size whatever the frame's, as
// the builder may make a frame longer than asked.
constexpr uint32_t kTrafficBufferBytes = 16384;
// With 100 microseconds after each failed attempt, 20 attempts spend about 2 ms in delays before
// the stop flag is looked at again.
constexpr uint32_t kTransmitAttempts = 20;

// Only the exact value 1 counts as stopped; any other value keeps a mode running. The pointer is
// read without a check, so it must be valid for the whole run.
bool IsStopped(const DAKT_STOP* stop) { return *stop == 1; }

// Tests the flag before the first delay, so a flag that is already set costs no wait. There is no
// time limit: if nobody sets the flag, this never returns.
void WaitForStop(const DAKT_STOP* stop, uint32_t step_us) {
    while (!IsStopped(stop)) VekDelayMicroseconds(step_us);
}

uint32_t ModuleIndexOf(DAKT_ADAPTER_NODE* node) {
    return static_cast<uint32_t>(VekGetDeviceModuleIndex(&node->Location));
}

// On these MACs IeeeSetupTest picks the set-up by the retimer or PHY it finds, and not by the
// module index.
bool IsSerialMac(VEK_MAC_TYPE mac) {
    return mac == VEK_MAC_VARN_Q503EM_X || mac == VEK_MAC_VARN_Q503EM_A || mac == VEK_MAC_TOSK_SDM_PF;
}

}  // namespace ieee_dispatch

// Types 20 to 52 form three runs of eleven (20-30, 31-41, 42-52) that share one value table. Type
// 37, for example, gives (37 - 20) % 11 = 6 and so 0x9400, the same as types 26 and 48. Types
// outside the range give 0, which is not in the table.
uint16_t _IeeeTenGigabitTestValue(uint32_t type) {
    static constexpr uint16_t kValues[11] = {0x2000, 0x4000, 0x6000, 0x8400, 0x8800, 0x9000,
                                             0x9400, 0x9800, 0xA000, 0xC000, 0xE000};
    if (type < 20 || type > 52) return 0;
    return kValues[(type - 20) % 11];
}

extern "C" {

void _IeeeRegisterLinkModes() {
    static const struct {
        uint32_t code;
        const char* name;
    } kModes[] = {{0, "Unknown"},
                  {6, "XAUI 10gb No AN"},
                  {7, "CX4 10gb No AN"},
                  {10, "BX 1gb"},
                  {12, "KX4 10gb No AN"},
                  {13, "KX 1gb"},
                  {14, "SFI 1gb"},
                  {16, "SFI 10gb Serial No Backplane AN"},
                  {17, "KR 10gb Serial No Backplane AN"},
                  {18, "XFI 10gb Serial No Backplane AN"},
                  {28, "KR4 40gb Serial No Backplane AN"},
                  {29, "XLAUI"},
                  {30, "XLPPI"},
                  {32, "CR4 40gb"}};
    // The result of each registration is dropped, so one that fails does not keep the later modes
    // from being registered.
    for (const auto& mode : kModes) (void)VekRegisterLinkMode(mode.code, mode.name);
}

// Probes for the retimer by reading register 0 at both candidate addresses and comparing with the
// identity word. The record changes only on a match, when it receives the address that later
// writes need.
VEK_STATUS _IeeeFindInPhiDevice(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record) {
    using namespace ieee_dispatch;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Starting from zero means a read that stores nothing cannot match 0x03E5, which is why the
    // read results can be ignored.
    uint16_t identity[2] = {0, 0};
    for (int i = 0; i < 2; ++i) (void)VekReadI2CCombined(handle, 0, &identity[i], kInPhiAddresses[i]);
    for (int i = 0; i < 2; ++i) {
        if (identity[i] == kInPhiIdentity) {
            record->InPhiAddress = kInPhiAddresses[i];
            return VEK_SUCCESS;
        }
    }
    return kIeeeNotImplemented;
}

// Undoes a set-up in layers: device-specific steps first, then the retimer if one is present, then
// the stop of the module's family. Devices 0x37D0 to 0x37D3 return early and never reach the
// family stop, while 0x15AA goes on to it after its sideband stop.
VEK_STATUS IeeeStopTest(DAKT_ADAPTER_NODE* node) {
    using namespace ieee_dispatch;
    VekMaskedDebugPrint(kMaskTrace, "Entering IeeeStopTest\n");
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint16_t device = node->DeviceInformation.DeviceId;
    if (device == 0x15AA) {
        (void)_IeeeSidebandStopTest(node);
    } else if (device >= 0x37D0 && device <= 0x37D3) {
        IEEE_TEST_PARAMETERS probe = {};
        const VEK_STATUS found = _IeeeFindInPhiDevice(node, &probe);
        // On these devices the retimer is the only thing to stop, so not finding it ends the call
        // with the probe's error.
        if (found != VEK_SUCCESS) return found;
        VekGetAdapterStructure(handle)->PhyInterfaceOwned = 1;
        const VEK_STATUS status = VekWriteI2CCombined(handle, kInPhiStopRegister, kInPhiStopValue, probe.InPhiAddress);
        VekDelayMilliseconds(50);
        (void)_VekToskSetPhyDebugMode(handle, 0, 0);
        // The result is that of the stop write, kept across the delay and the debug mode call,
        // whose own result is ignored.
        return status;
    }
    // A retimer on a 10-gigabit serial port keeps sending the pattern the
    // set-up started until it is told to stop, as on the 40-gigabit parts.
    const VEK_MAC_TYPE mac = VekGetMacType(handle);
    if (mac == VEK_MAC_VARN_Q503EM_X || mac == VEK_MAC_VARN_Q503EM_A) {
        IEEE_TEST_PARAMETERS probe = {};
        // A missing retimer is no error here, unlike above: the port may have a plain PHY, and the
        // family stop below still has to run.
        if (_IeeeFindInPhiDevice(node, &probe) == VEK_SUCCESS) {
            (void)VekWriteI2CCombined(handle, kInPhiStopRegister, kInPhiStopValue, probe.InPhiAddress);
            VekDelayMilliseconds(50);
        }
    }
    switch (ModuleIndexOf(node)) {
    case 0: return _IeeeHaptStopTest(node);
    case 1:
        (void)VekSetTransmitUnit(handle, 1);
        // This family has no stop routine of its own here. Both units are set to 1, and only the
        // receive unit's result reaches the caller.
        return VekSetReceiveUnit(handle, 1);
    case 3: return _IeeeVarnStopTest(node);
    case 5: return _IeeeToskStopTest(node);
    default: return kIeeeNotImplemented;
    }
}

// Chooses the set-up routine and hands it the record, which it may fill for the traffic step that
// follows. Type 0 means stop, and reports success whatever the stop returned.
VEK_STATUS IeeeSetupTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record) {
    using namespace ieee_dispatch;
    VekMaskedDebugPrint(kMaskTrace, "Entering IeeeSetupTest\n");
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t module = ModuleIndexOf(node);
    const VEK_MAC_TYPE mac = VekGetMacType(handle);
    const uint32_t id = IeeePhyId(handle);
    if (type == 0) {
        (void)IeeeStopTest(node);
        return VEK_SUCCESS;
    }
    // No family has a test type past the serial patterns' last.
    if (type > kIeeeLastTestType) return IeeeTestModeNotSupported();
    if (IsSerialMac(mac)) {
        // The retimer is looked for before the PHY id is compared, so a port that has one gets the
        // retimer set-up whatever its PHY id. The probe has also stored the address in the record
        // by then.
        if (_IeeeFindInPhiDevice(node, record) == VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskTrace, "Entering _IeeeInPhiSetupTest\n");
            return _IeeeInPhiSetupTest(node, type, record);
        }
        // These ids lead to the same set-up as module 3, and the next group to that of module 0:
        // on a serial MAC the attached PHY decides the routine.
        if (id == 0x01540240 || id == 0x01540242 || id == 0x01540250 || id == 0x01540252) {
            VekMaskedDebugPrint(kMaskTrace, "Entering _IeeeVarnSetupTest\n");
            return _IeeeVarnSetupTest(node, type, record);
        }
        if (id == 0x01410EA0 || id == 0x01410EA1 || id == 0x01410EA2 || id == 0x14100DD0 || id == 0x14100DD1) {
            VekMaskedDebugPrint(kMaskTrace, "Entering _IeeeHaptSetupTest\n");
            return _IeeeHaptSetupTest(node, type, record);
        }
        if (mac == VEK_MAC_VARN_Q503EM_X) {
            VekMaskedDebugPrint(kMaskTrace, "Entering _IeeeCalvaneDovitSetupTest\n");
            return _IeeeCalvaneDovitSetupTest(node, type, record);
        }
        VekMaskedDebugPrint(kMaskTrace, "Entering _IeeeSandemarDovit73SetupTest\n");
        return _IeeeSandemarDovit73SetupTest(node, type, record);
    }
    switch (module) {
    case 0: return _IeeeHaptSetupTest(node, type, record);
    case 1: return _IeeeFeskSetupTest(node, type, record);
    case 3: return _IeeeVarnSetupTest(node, type, record);
    case 5: return _IeeeToskSetupTest(node, type, record);
    default: return kIeeeNotImplemented;
    }
}

// Acts on the record's TransmitMode: 3 sends frames, 4 and 2 switch on one unit, and other values
// do nothing. In every case it returns only once the stop flag is set, even when the frame buffer
// could not be allocated.
VEK_STATUS IeeeTransmitReceive(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record, DAKT_STOP* stop) {
    using namespace ieee_dispatch;
    VekMaskedDebugPrint(kMaskTrace, "Entering IeeeTransmitReceive\n");
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_STATUS status = VEK_SUCCESS;
    switch (record->TransmitMode) {
    case 3: {
        (void)VekSetTransmitUnit(handle, 1);
        auto* frame = static_cast<uint8_t*>(_VekAllocateMemory(kTrafficBufferBytes, DAKT_SOURCE, __LINE__));
        if (frame == nullptr) {
            status = kIeeeNoResources;
            break;
        }
        std::memset(frame, 0, kTrafficBufferBytes);
        auto build = [&]() {
            // The builder's return value, cut to 16 bits, replaces FrameSize. It is the length
            // sent, and also the length asked for at the next build.
            record->FrameSize = _DaktBuildPacketFromFormat(node, nullptr, record->FrameType, record->PayloadPattern,
                                                           record->FrameSize, record->UserData,
                                                           static_cast<uint16_t>(record->UserDataLength), frame) &
                                0xFFFFu;
        };
        build();
        while (!IsStopped(stop)) {
            VekDelayMicroseconds(100);
            for (uint32_t attempt = 0; attempt < kTransmitAttempts; ++attempt) {
                status = VekTransmitData(handle, frame, record->FrameSize, 0);
                if (status == VEK_SUCCESS) {
                    // Pattern 1 gets a newly built frame after each successful send; other
                    // patterns resend the same buffer. The break leaves only the retry loop.
                    if (record->PayloadPattern == 1) build();
                    break;
                }
                VekDelayMicroseconds(100);
            }
        }
        _VekFreeMemory(frame, DAKT_SOURCE, __LINE__);
        break;
    }
    case 4: status = VekSetReceiveUnit(handle, 1); break;
    case 2: status = VekSetTransmitUnit(handle, 1); break;
    default: break;
    }
    while (!IsStopped(stop)) VekDelayMilliseconds(1);
    return status;
}

// Runs one mode from start to finish: set up, call the optional started hook once, send traffic if
// asked, wait for the flag, stop. On success the result is the stop's; the traffic status is
// dropped.
VEK_STATUS _IeeeHoldTestMode(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record, bool traffic,
                             DAKT_STOP* stop, void (*started)(void* context), void* context) {
    using namespace ieee_dispatch;
    if (traffic) (void)DaktClearStatistics(node);
    const VEK_STATUS setup = IeeeSetupTest(node, type, record);
    if (setup != VEK_SUCCESS) {
        // A mode that never started is not held: the adapter is put back at
        // once and the caller hears why, instead of waiting for an operator
        // to end a mode that is not there.
        (void)IeeeStopTest(node);
        return setup;
    }
    if (started != nullptr) started(context);
    if (traffic) (void)IeeeTransmitReceive(node, record, stop);
    // After traffic the flag is already set and this returns at once. Without traffic, this is the
    // wait that holds the mode.
    WaitForStop(stop, 1);
    return IeeeStopTest(node);
}

VEK_STATUS _IeeeRunTestEngine(DAKT_ADAPTER_NODE* node, uint32_t type, DAKT_STOP* stop) {
    using namespace ieee_dispatch;
    VekMaskedDebugPrint(kMaskTrace, "Entering IeeeRunTest\n");
    IEEE_TEST_PARAMETERS record;
    // The record starts as zeros, so what traffic is sent depends on what the set-up writes into
    // it. A TransmitMode left at 0 sends nothing and just waits for the flag.
    std::memset(&record, 0, sizeof(record));
    return _IeeeHoldTestMode(node, type, &record, true, stop, nullptr, nullptr);
}

// Runs a mode with two pattern words supplied by the caller and no traffic step, so the mode is
// simply held until the flag is set.
VEK_STATUS _IeeeRunTestExEngine(DAKT_ADAPTER_NODE* node, uint32_t type, uint32_t word0, uint32_t word1,
                                DAKT_STOP* stop) {
    IEEE_TEST_PARAMETERS record;
    std::memset(&record, 0, sizeof(record));
    record.PatternWord[0] = word0;
    record.PatternWord[1] = word1;
    return _IeeeHoldTestMode(node, type, &record, false, stop, nullptr, nullptr);
}

// Spreads register bits 25 to 28 over four bytes, each 0 or 1, so flags must have room for four. A
// register value of 0x0A000000 gives 1, 0, 1, 0. On another family flags is left untouched.
VEK_STATUS _IeeeGetTestControlBitsEngine(DAKT_ADAPTER_NODE* node, uint8_t* flags) {
    using namespace ieee_dispatch;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (VekGetAdapterFamily(handle) != kTenGigabitFamily) return kIeeeNotImplemented;
    const uint32_t value = IeeeReadMac(handle, kTestControlRegister);
    for (uint32_t i = 0; i < 4; ++i) flags[i] = static_cast<uint8_t>((value >> (kTestControlShift + i)) & 1u);
    return VEK_SUCCESS;
}

VEK_STATUS _IeeeSetTestControlBitsEngine(DAKT_ADAPTER_NODE* node, uint8_t* flags) {
    using namespace ieee_dispatch;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (VekGetAdapterFamily(handle) != kTenGigabitFamily) return kIeeeNotImplemented;
    // The register is read first so that the bits outside 25 to 28 are written back as they were.
    uint32_t value = IeeeReadMac(handle, kTestControlRegister);
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t bit = 1u << (kTestControlShift + i);
        // Any nonzero byte sets its bit and zero clears it: flags of 1, 0, 0, 1 set bits 25 and 28
        // (0x12000000) and clear 26 and 27.
        value = flags[i] != 0 ? (value | bit) : (value & ~bit);
    }
    (void)VekWriteMacRegister32(handle, kTestControlRegister, value);
    return VEK_SUCCESS;
}

}  // extern "C"

#undef DAKT_SOURCE
