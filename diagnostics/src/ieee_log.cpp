// The serial-link quality figure of a 10-gigabit serial link, and the
// logarithms it needs, computed here without a mathematics library: a
// reduction by powers of e and a midpoint integration of 1/t.
#include "ieee_i.h"

namespace ieee_log {

constexpr double kE = 2.718281828459045;
constexpr double kInverseE = 0.36787944117144233;
constexpr double kLogOfNothing = -1e308;
constexpr double kIntegralOfNothing = -1e37;
// Enough for every finite positive double: the largest, about 1.8e308, has a logarithm near 710
// and the smallest, about 4.9e-324, one near -744, and a step moves the logarithm by 1.
constexpr unsigned kReductionSteps = 800;
constexpr unsigned kIntegrationSteps = 100000;

constexpr uint32_t kLinkModeRegister = 0x42A4;
constexpr uint32_t kSerialModeBit = 1u << 12;
constexpr uint32_t kEyeWaitMs = 4000;
constexpr uint32_t kAnalogBlock = 1;
constexpr uint32_t kAmplitudeRegister = 0x86;

struct AnalogWrite {
    uint32_t block, reg;
    uint8_t value;
};
// The eye measurement is started by this sequence and ended by kEyeEnd.
constexpr AnalogWrite kEyeStart[] = {{4, 0x80, 0xF0}, {4, 0x82, 0x18}, {1, 0x42, 0x89}, {1, 0x75, 0x10},
                                     {1, 0x53, 0x11}, {1, 0x74, 0x05}, {1, 0x42, 0xA9}};
constexpr AnalogWrite kEyeEnd[] = {{1, 0x53, 0x10}, {1, 0x42, 0x00}};

}  // namespace ieee_log

extern "C" {

// Sums h / t over 100000 strips, taking t at the middle of a strip. For x below 1 the step h is
// negative, so the sum comes out negative as the logarithm must; x = 1 gives 0.
double _IeeeLnIntegrate(double x) {
    using namespace ieee_log;
    if (!(x > 0)) return kIntegralOfNothing;
    const double h = (x - 1) / kIntegrationSteps;
    double t = 1 + h / 2;
    double sum = 0;
    for (unsigned i = 0; i < kIntegrationSteps; ++i) {
        sum += h / t;
        t += h;
    }
    return sum;
}

double _IeeeLn(double x) {
    using namespace ieee_log;
    if (!(x > 0)) return kLogOfNothing;
    double k = 0;
    unsigned steps = 0;
    // Brings x into the range 1/e to e, where the fixed number of strips is fine enough, and
    // counts the removed powers in k. For 10: 3.679, then 1.353 with k = 2, and ln 1.353 = 0.3026
    // gives 2.3026.
    while (x < kInverseE && steps < kReductionSteps) {
        x *= kE;
        k -= 1;
        ++steps;
    }
    while (x > kE && steps < kReductionSteps) {
        x /= kE;
        k += 1;
        ++steps;
    }
    return _IeeeLnIntegrate(x) + k;
}

double _IeeeLog10(double x) {
    if (!(x > 0)) return ieee_log::kLogOfNothing;
    return _IeeeLn(x) / _IeeeLn(10);
}

VEK_STATUS _IeeeMeasureSerialEye(DAKT_ADAPTER_NODE* node, uint32_t* result) {
    using namespace ieee_log;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_STATUS status = VEK_SUCCESS;
    for (const AnalogWrite& w : kEyeStart) status = VekWriteAnalogReg8Ex(handle, w.block, w.reg, w.value);
    // The result is read after this wait and before the end sequence. It has 14 bits: high 0xC1
    // and low 0x20 give 0x0120.
    VekDelayMilliseconds(kEyeWaitMs);
    uint8_t low = 0;
    uint8_t high = 0;
    (void)VekReadAnalogReg8Ex(handle, kAnalogBlock, 0x5E, &low);
    (void)VekReadAnalogReg8Ex(handle, kAnalogBlock, 0x5F, &high);
    *result = (static_cast<uint32_t>(high & 0x3Fu) << 8) | low;
    for (const AnalogWrite& w : kEyeEnd) status = VekWriteAnalogReg8Ex(handle, w.block, w.reg, w.value);
    return status;
}

VEK_STATUS _IeeeGetSerialLinkQuality(DAKT_ADAPTER_NODE* node, double* quality) {
    using namespace ieee_log;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t link_mode = VekGetLinkMode(handle);
    VEK_LINK_STATE state = {};
    state.Size = sizeof(state);
    (void)VekGetLinkState(handle, &state);
    uint32_t mode_register = 0;
    const VEK_STATUS status = VekReadMacRegister32(handle, kLinkModeRegister, &mode_register);
    const bool serial = link_mode == kIeeeLinkSfi || link_mode == kIeeeLinkXfi || (mode_register & kSerialModeBit) != 0;
    if (!serial || state.LinkEstablished == 0) return kNoUsableLink;
    uint32_t eye = 0;
    (void)_IeeeMeasureSerialEye(node, &eye);
    uint8_t amplitude = 0;
    (void)VekReadAnalogReg8Ex(handle, kAnalogBlock, kAmplitudeRegister, &amplitude);
    const uint32_t b = amplitude & 0x7Fu;
    // A zero eye would divide by zero and a zero b would take the logarithm of zero. *quality
    // stays unwritten here, as it does without a usable link.
    if (eye == 0 || b == 0) return kIeeeInvalidRegister;
    // With b = 20 the swing is 100; an eye of 1600 gives 10000 / 1600 / 6.25 = 1, hence 0, and an
    // eye of 160 gives 10.
    const double swing = 5.0 * b;
    *quality = 10 * _IeeeLog10(swing * swing / static_cast<double>(eye) / 6.25);
    return status;
}

}  // extern "C"
