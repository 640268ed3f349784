// The IEEE 802.3 conformance test modes: the record the set-ups fill and the
// traffic loop reads, and the routines the files of the test modes share.
#pragma once

#include <cstdint>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_tosk_dakt.h"

struct IEEE_TEST_PARAMETERS {
    uint32_t SpeedDuplex;
    uint32_t FrameSize;
    uint32_t FrameType;
    uint32_t PayloadPattern;  // 1: the frame is rebuilt after every frame sent
    uint32_t UserDataLength;
    void* UserData;
    uint32_t PhyOption1;  // the PHY options: 1 sets, 2 clears, other keeps a bit
    uint32_t PhyOption2;
    uint32_t PhyOption3;
    uint32_t PhyOption4;
    uint32_t AutoNegControl;  // 2 enable and restart, 1 disable, other keep
    uint32_t MdiMode;
    uint32_t TransmitMode;  // 3 frames, 2 transmit unit on, 4 receive unit on, other nothing
    uint32_t LinkMode;
    uint32_t TestType;
    uint32_t PatternWord[6];
    uint8_t PatternWordCount;
    uint8_t InPhiAddress;
};

// Statuses of the test modes.
constexpr VEK_STATUS kIeeeNotImplemented = 0xC86A0003u;
constexpr VEK_STATUS kIeeeNoResources = 0xC86A2013u;
constexpr VEK_STATUS kIeeeInvalidRegister = 0xC86A2006u;

// The test types: 1 to 19 for copper PHYs, up to 73 for serial lanes.
constexpr uint32_t kIeeeLastCopperType = 19;
constexpr uint32_t kIeeeLastTestType = 73;

// A test type the adapter has no test mode for.
inline VEK_STATUS IeeeTestModeNotSupported() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7021, "Test mode not supported by this adapter");
}

// PHY vendors (upper half of the PHY identifier) the sequences select by.
constexpr uint16_t kIeeeVendorMarvell = 0x0141;
constexpr uint16_t kIeeeVendor02A8 = 0x02A8;
constexpr uint16_t kIeeeVendor004D = 0x004D;
constexpr uint16_t kIeeeVendor0154 = 0x0154;
constexpr uint16_t kIeeeVendor67C9 = 0x67C9;
constexpr uint16_t kIeeeVendor03A1 = 0x03A1;
constexpr uint16_t kIeeeVendor00A1 = 0x00A1;

// Link-mode codes the serial set-ups compare.
constexpr uint32_t kIeeeLinkXaui = 6;
constexpr uint32_t kIeeeLinkSfi = 16;
constexpr uint32_t kIeeeLinkKr = 17;
constexpr uint32_t kIeeeLinkXfi = 18;

// Small helpers over the adapter operations.
inline uint16_t IeeePhyVendor(VEK_ADAPTER_HANDLE handle) {
    uint16_t vendor = 0;
    (void)VekGetPhyVendorId(handle, &vendor);
    return vendor;
}
inline uint32_t IeeePhyId(VEK_ADAPTER_HANDLE handle, VEK_STATUS* status = nullptr) {
    uint32_t id = 0;
    const VEK_STATUS got = VekGetPhyId(handle, &id);
    if (status != nullptr) *status = got;
    return id;
}
inline uint16_t IeeeReadPhy(VEK_ADAPTER_HANDLE handle, uint32_t reg) {
    uint16_t value = 0;
    (void)VekReadPhyRegister16(handle, reg, &value);
    return value;
}
inline uint16_t IeeeReadPhyEx(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg) {
    uint16_t value = 0;
    (void)VekReadPhyRegister16Ex(handle, page, reg, &value);
    return value;
}
inline uint32_t IeeeReadMac(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0;
    (void)VekReadMacRegister32(handle, offset, &value);
    return value;
}
// The value of a bit that a PHY option sets (1), clears (2) or keeps.
inline uint16_t IeeeApplyOption(uint16_t value, uint32_t option, uint16_t bit) {
    if (option == 1) return static_cast<uint16_t>(value | bit);
    if (option == 2) return static_cast<uint16_t>(value & ~bit);
    return value;
}
// The 10GBASE-T test-mode value of types 20-52 (1.0x84), 0 for other types.
uint16_t _IeeeTenGigabitTestValue(uint32_t type);

extern "C" {

// Dispatch, traffic and stop.
VEK_STATUS _IeeeRunTestEngine(DAKT_ADAPTER_NODE* node, uint32_t type, DAKT_STOP* stop);
// Sets test mode `type` up and holds it until the stop flag is 1 (with the
// traffic of the set-up's record when `traffic`), then puts the adapter back.
// `started`, when given, runs once the mode is set up. A set-up that fails is
// answered at once, after the adapter is put back.
VEK_STATUS _IeeeHoldTestMode(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record, bool traffic,
                             DAKT_STOP* stop, void (*started)(void* context), void* context);
VEK_STATUS _IeeeRunTestExEngine(DAKT_ADAPTER_NODE* node, uint32_t type, uint32_t word0, uint32_t word1,
                                DAKT_STOP* stop);
VEK_STATUS _IeeeGetTestControlBitsEngine(DAKT_ADAPTER_NODE* node, uint8_t* flags);
VEK_STATUS _IeeeSetTestControlBitsEngine(DAKT_ADAPTER_NODE* node, uint8_t* flags);
VEK_STATUS IeeeSetupTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record);
VEK_STATUS IeeeTransmitReceive(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record, DAKT_STOP* stop);
VEK_STATUS IeeeStopTest(DAKT_ADAPTER_NODE* node);
VEK_STATUS _IeeeFindInPhiDevice(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record);
void _IeeeRegisterLinkModes();

// Serial set-ups and stops of the 10- and 40-gigabit families.
VEK_STATUS _IeeeVarnSetupTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record);
VEK_STATUS _IeeeVarnStopTest(DAKT_ADAPTER_NODE* node);
VEK_STATUS _IeeeToskSetupTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record);
VEK_STATUS _IeeeToskStopTest(DAKT_ADAPTER_NODE* node);
VEK_STATUS _IeeeToskSetPhyDebugMode(DAKT_ADAPTER_NODE* node, uint32_t flag);
VEK_STATUS _IeeeToskReadIndirectField(DAKT_ADAPTER_NODE* node, uint32_t reg, uint32_t hi, uint32_t lo,
                                      uint32_t* field);
VEK_STATUS _IeeeToskWriteIndirectField(DAKT_ADAPTER_NODE* node, uint32_t reg, uint32_t hi, uint32_t lo,
                                       uint32_t value);
VEK_STATUS _IeeeToskSetLinkMode(DAKT_ADAPTER_NODE* node, uint32_t link_mode, uint32_t port);
VEK_STATUS _IeeeCalvaneDovitSetupTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record);
VEK_STATUS _IeeeSandemarDovit73SetupTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record);
VEK_STATUS _IeeeInPhiSetupTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record);
VEK_STATUS _IeeeSidebandSetupTest(DAKT_ADAPTER_NODE* node, uint32_t type);
VEK_STATUS _IeeeSidebandStopTest(DAKT_ADAPTER_NODE* node);

// Copper PHYs.
VEK_STATUS GenericSetupIeeeTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record);
VEK_STATUS _IeeeHaptSetupTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record);
VEK_STATUS _IeeeSetupCopperPhyTestMode(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record, uint8_t* handled);
VEK_STATUS _IeeeFeskSetupTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record);
VEK_STATUS _IeeeHaptStopTest(DAKT_ADAPTER_NODE* node);
VEK_STATUS _IeeeFeskStopTest(DAKT_ADAPTER_NODE* node);
VEK_STATUS _IeeeSetupMarvellPhy(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record, uint8_t* handled);
VEK_STATUS _IeeeSetupPhy02A8(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record, uint8_t* handled);
VEK_STATUS _IeeeSetupPhy0154(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record, uint8_t* handled);
VEK_STATUS _IeeeSetupPhy004D(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record, uint8_t* handled);
VEK_STATUS _IeeeFeskSetupPhy004D(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record, uint8_t* handled);
VEK_STATUS _IeeeSetup1000BaseTTestMode(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record, uint8_t* handled);

// Serial-link quality and logarithms.
VEK_STATUS _IeeeGetSerialLinkQuality(DAKT_ADAPTER_NODE* node, double* quality);
VEK_STATUS _IeeeMeasureSerialEye(DAKT_ADAPTER_NODE* node, uint32_t* result);
double _IeeeLog10(double x);
double _IeeeLn(double x);
double _IeeeLnIntegrate(double x);

}  // extern "C"
