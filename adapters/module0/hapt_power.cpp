// Power saving and platform workarounds of the later gigabit parts: Energy
// Efficient Ethernet (the fields of its MAC registers, the advertisement
// through the shared code, the link partner's status), the K1 power state of
// the hub interconnect, packet-buffer ECC, the hub parts' jumbo-frame
// workaround, and whether the manageability firmware blocks PHY resets.
#include "hapt_i.h"
#include "hapt_link.h"
#include "hapt_slot_facts.h"
#include "hapt_txrx.h"
#include "shared/pelk_parts_q315.h"
#include "shared/pelk_parts_sov8lan.h"
#include "shared/pelk_phy.h"
#include "shared/pelk_type.h"
#include "vek_phynvm.h"
#include "vek_private.h"

namespace {

using hapt::kFeatureTrace;

using hapt::CTRL_EXT;
constexpr uint32_t EEER = 0x0E30;
constexpr uint32_t EEE_SU = 0x0E34;
constexpr uint32_t EEE_Q406 = 0x0E3C;
constexpr uint32_t PBECC = 0x100C;
constexpr uint32_t MANC = 0x5820;
constexpr uint32_t CTRL_EXT_JUMBO_WORKAROUND = 1u << 12;
constexpr uint32_t PBECC_ENABLE = 1u << 16;
constexpr uint32_t MANC_BLOCK_PHY_RESET = 1u << 18;
using hapt::RAH_VALID;
constexpr uint32_t kInitFlagPhyResetCheck = 0x10;
constexpr uint16_t kXmdioEeeAdvertisement = 60;
constexpr uint8_t kXmdioAutonegDevice = 7;
constexpr uint16_t kEeeAdvertised = 0x0006;  // 100 Mb/s and 1 Gb/s

// The EEE parameters: which register holds the field, where and how wide,
// and whether a set may change it.
enum EeeRegister : uint32_t { kEeer, kSetup, kQ406Only };
struct EeeParameter {
    uint32_t number;
    EeeRegister reg;
    uint32_t shift;
    uint32_t width;
    bool settable;
};
constexpr EeeParameter kEeeParameters[] = {
    {1, kEeer, 16, 1, true},   {2, kEeer, 17, 1, true},   {3, kEeer, 18, 1, true},   {4, kEeer, 19, 1, true},
    {5, kEeer, 28, 1, true},   {6, kEeer, 29, 1, false},  {7, kEeer, 31, 1, false},  {8, kEeer, 30, 1, false},
    {9, kSetup, 8, 8, true},   {10, kSetup, 0, 8, true},  {11, kSetup, 16, 6, true}, {12, kSetup, 22, 1, true},
    {13, kSetup, 23, 1, true}, {14, kSetup, 24, 2, true}, {15, kSetup, 26, 6, true}, {17, kQ406Only, 0, 8, true},
};
static_assert(sizeof(kEeeParameters) / sizeof(kEeeParameters[0]) == 16, "parameters 1-15 and 17");
constexpr uint32_t kEeeRegisters[] = {EEER, EEE_SU, EEE_Q406};

// What the defaults set, in order (on the Q406 parameter 17 first).
struct EeeDefault {
    uint32_t number;
    uint32_t value;
};
constexpr EeeDefault kQ406EeeDefault = {17, 59};
constexpr EeeDefault kEeeDefaults[] = {{10, 33}, {10, 60}, {11, 0}, {12, 1}, {13, 1}, {14, 3}, {15, 2}};

bool IsQ406(VEK_ADAPTER_HANDLE handle) { return handle->MacType == VEK_MAC_HAPT_Q406; }

// The parameter's row; parameter 17 exists on the Q406 only.
const EeeParameter* FindEeeParameter(VEK_ADAPTER_HANDLE handle, uint32_t number) {
    for (const EeeParameter& parameter : kEeeParameters) {
        if (parameter.number != number) continue;
        return parameter.reg != kQ406Only || IsQ406(handle) ? &parameter : nullptr;
    }
    return nullptr;
}

uint32_t FieldMask(const EeeParameter& parameter) { return ((1u << parameter.width) - 1) << parameter.shift; }

// The EEE registers the part has, as read now.
void ReadEeeRegisters(VEK_ADAPTER_HANDLE handle, uint32_t (&values)[3]) {
    const uint32_t count = IsQ406(handle) ? 3 : 2;
    for (uint32_t i = 0; i < count; ++i) values[i] = VekHaptReadRegister(handle, kEeeRegisters[i]);
}

// Receive-address entry `index`: 0-15 in the first bank, the rest beyond it.
uint32_t ReceiveAddressLow(uint32_t index) { return index < 16 ? 0x5400 + 8 * index : 0x5460 + 8 * index; }

}  // namespace

extern "C" {

VEK_STATUS _VekHaptGetEeeParameter(VEK_ADAPTER_HANDLE handle, uint32_t number, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    const EeeParameter* parameter = FindEeeParameter(handle, number);
    if (parameter == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t values[3] = {};
    ReadEeeRegisters(handle, values);
    *value = (values[parameter->reg] & FieldMask(*parameter)) >> parameter->shift;
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptSetEeeParameter(VEK_ADAPTER_HANDLE handle, uint32_t number, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const EeeParameter* parameter = FindEeeParameter(handle, number);
    if (parameter == nullptr || !parameter->settable) return VEK_INVALID_PARAMETER;
    uint32_t values[3] = {};
    ReadEeeRegisters(handle, values);
    const uint32_t mask = FieldMask(*parameter);
    values[parameter->reg] = (values[parameter->reg] & ~mask) | ((value << parameter->shift) & mask);
    VekHaptWriteRegister(handle, EEE_SU, values[kSetup]);
    VekHaptWriteRegister(handle, EEER, values[kEeer]);
    if (IsQ406(handle)) VekHaptWriteRegister(handle, EEE_Q406, values[kQ406Only]);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptSetEeeParametersDefaults(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (IsQ406(handle)) _VekHaptSetEeeParameter(handle, kQ406EeeDefault.number, kQ406EeeDefault.value);
    for (const EeeDefault& entry : kEeeDefaults) _VekHaptSetEeeParameter(handle, entry.number, entry.value);
    return VEK_SUCCESS;
}

// The shared code reprograms the advertisement and consults `eee_off`.
VEK_STATUS _VekHaptSetEeeSupport(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    pelk_hw* hw = VekHaptHw(handle);
    hw->family.q315.eee_off = enable == FALSE;
    if (handle->MacType == VEK_MAC_HAPT_Q411) {
        (void)pelk_set_eee_q411(hw, true, true);
    } else if (IsQ406(handle)) {
        (void)pelk_set_eee_q406(hw, true, true, true);
    } else {
        (void)pelk_set_eee_q410(hw, true, true);
    }
    return VEK_SUCCESS;
}

// The link partner's EEE as the PHY reports it in its EEE advertisement
// register of the autonegotiation device.
VEK_STATUS _VekHaptGetEeeStatus(VEK_ADAPTER_HANDLE handle, uint8_t* status) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (status == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t data = 0;
    if (pelk_read_xmdio_reg(VekHaptHw(handle), kXmdioEeeAdvertisement, kXmdioAutonegDevice, &data) != 0) {
        return VEK_INVALID_PARAMETER;
    }
    *status = (data & kEeeAdvertised) != 0 ? TRUE : FALSE;
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptConfigureK1(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(kFeatureTrace, "K1 %s\n", enable != FALSE ? "enabled" : "disabled");
    if (pelk_configure_k1_sov8lan(VekHaptHw(handle), enable != FALSE) != 0) return VEK_INVALID_ADAPTER_HANDLE;
    return VEK_SUCCESS;
}

VEK_STATUS _VekHobConfigureEcc(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    uint32_t value = 0;
    const VEK_STATUS status = VekReadMacRegister32(handle, PBECC, &value);
    if (status != VEK_SUCCESS) return status;
    value = enable == TRUE ? value | PBECC_ENABLE : value & ~PBECC_ENABLE;
    return VekWriteMacRegister32(handle, PBECC, value);
}

// Mode 1 opens the receive-address table to every frame the hub passes up
// (an entry beyond the counted ones takes all ones, every entry up to it is
// marked valid) and switches the shared code's workaround on; any other mode
// switches it off.
VEK_STATUS _VekHob2ConfigureJumboFrames(VEK_ADAPTER_HANDLE handle, BOOLEAN mode) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(kFeatureTrace, "Jumbo Frames workaround %s\n", mode != 0 ? "enabled" : "disabled");
    pelk_hw* hw = VekHaptHw(handle);
    if (mode != 1) {
        if (pelk_yx_jumbo_workaround_sov8lan(hw, false) != 0) return VEK_CONFIGURATION_FAILED;
        VekHaptWriteRegister(handle, CTRL_EXT, VekHaptReadRegister(handle, CTRL_EXT) & ~CTRL_EXT_JUMBO_WORKAROUND);
        return VEK_SUCCESS;
    }
    const uint32_t entries = VekGetNumberOfRarEntries(handle);
    VekHaptWriteRegister(handle, ReceiveAddressLow(entries), 0xFFFFFFFFu);
    VekHaptWriteRegister(handle, ReceiveAddressLow(entries) + 4, 0xFFFF);
    for (uint32_t i = 0; i <= entries; ++i) {
        const uint32_t high = ReceiveAddressLow(i) + 4;
        VekHaptWriteRegister(handle, high, VekHaptReadRegister(handle, high) | RAH_VALID);
    }
    if (pelk_yx_jumbo_workaround_sov8lan(hw, true) != 0) return VEK_CONFIGURATION_FAILED;
    VekHaptWriteRegister(handle, CTRL_EXT, VekHaptReadRegister(handle, CTRL_EXT) | CTRL_EXT_JUMBO_WORKAROUND);
    return VEK_SUCCESS;
}

BOOLEAN _VekHaptCheckIfPhyResetIsBlocked(VEK_ADAPTER_HANDLE handle) {
    if ((handle->InitFlags & kInitFlagPhyResetCheck) == 0) return FALSE;
    return (VekHaptReadRegister(handle, MANC) & MANC_BLOCK_PHY_RESET) != 0 ? TRUE : FALSE;
}

}  // extern "C"

namespace {

using namespace hapt;

// The packet-buffer layout by generation.
enum FifoLayout : uint32_t { kHaptFifo, kCorribFifo, kQ320Fifo, kQ401Fifo };
uint32_t FifoLayoutOf(const SlotFacts& f) {
    if (f.code == VEK_MAC_HAPT_Q316) return kCorribFifo;
    if (f.code <= VEK_MAC_HAPT_Q316_VF) return kHaptFifo;
    return f.code <= VEK_MAC_HAPT_Q411 ? kQ320Fifo : kQ401Fifo;
}
bool Hob2ToGen5(const SlotFacts& f) { return f.code >= VEK_MAC_HAPT_HOB2 && f.code <= VEK_MAC_HAPT_HOB_GEN5; }
bool AboveHob(const SlotFacts& f) { return f.code > VEK_MAC_HAPT_HOB; }
bool AboveHob2(const SlotFacts& f) { return f.code > VEK_MAC_HAPT_HOB2; }
// EEE from the Q410 on; its parameters in registers except on the Q411.
bool EeeRegisters(const SlotFacts& f) { return AboveQ320(f) && !IsQ411(f); }

constexpr SlotRow kBufferAndPowerSlotRows[] = {
    {VEK_SLOT(GetFifoSize, _VekHaptGetFifoSize), Is(FifoLayoutOf, kHaptFifo)},
    {VEK_SLOT(GetFifoRange, _VekHaptGetFifoRange), Is(FifoLayoutOf, kHaptFifo)},
    {VEK_SLOT(ReadFifo32, _VekHaptReadFifo32), Is(FifoLayoutOf, kHaptFifo)},
    {VEK_SLOT(WriteFifo32, _VekHaptWriteFifo32), Is(FifoLayoutOf, kHaptFifo)},
    {VEK_SLOT(ReadSelectedFifo32, nullptr), Is(FifoLayoutOf, kHaptFifo)},
    {VEK_SLOT(GetFifoSize, _VekCorribGetFifoSize), Is(FifoLayoutOf, kCorribFifo)},
    {VEK_SLOT(GetFifoRange, _VekCorribGetFifoRange), Is(FifoLayoutOf, kCorribFifo)},
    {VEK_SLOT(ReadFifo32, _VekCorribReadFifo32), Is(FifoLayoutOf, kCorribFifo)},
    {VEK_SLOT(WriteFifo32, _VekCorribWriteFifo32), Is(FifoLayoutOf, kCorribFifo)},
    {VEK_SLOT(ReadSelectedFifo32, nullptr), Is(FifoLayoutOf, kCorribFifo)},
    {VEK_SLOT(GetFifoSize, _VekQ320GetFifoSize), Is(FifoLayoutOf, kQ320Fifo)},
    {VEK_SLOT(GetFifoRange, _VekQ320GetFifoRange), Is(FifoLayoutOf, kQ320Fifo)},
    {VEK_SLOT(ReadFifo32, _VekQ320ReadFifo32), Is(FifoLayoutOf, kQ320Fifo)},
    {VEK_SLOT(WriteFifo32, _VekQ320WriteFifo32), Is(FifoLayoutOf, kQ320Fifo)},
    {VEK_SLOT(ReadSelectedFifo32, _VekQ320ReadSelectedFifo32), Is(FifoLayoutOf, kQ320Fifo)},
    {VEK_SLOT(GetFifoSize, _VekQ401GetFifoSize), Is(FifoLayoutOf, kQ401Fifo)},
    {VEK_SLOT(GetFifoRange, _VekQ401GetFifoRange), Is(FifoLayoutOf, kQ401Fifo)},
    {VEK_SLOT(ReadFifo32, _VekQ401ReadFifo32), Is(FifoLayoutOf, kQ401Fifo)},
    {VEK_SLOT(WriteFifo32, _VekQ401WriteFifo32), Is(FifoLayoutOf, kQ401Fifo)},
    {VEK_SLOT(ReadSelectedFifo32, _VekQ401ReadSelectedFifo32), Is(FifoLayoutOf, kQ401Fifo)},
    // The descriptor cache.
    {VEK_SLOT(GetDescriptorCacheSize, _VekHaptGetDescriptorCacheSize), If(AboveHobGen6)},
    {VEK_SLOT(GetDescriptorCacheSize, nullptr), Unless(AboveHobGen6)},
    {VEK_SLOT(GetDescriptorCacheRange, _VekHaptGetDescriptorCacheRange), If(AboveHobGen6)},
    {VEK_SLOT(GetDescriptorCacheRange, nullptr), Unless(AboveHobGen6)},
    {VEK_SLOT(ReadDescriptorCache32, _VekHaptReadDescriptorCache32), If(AboveHobGen6)},
    {VEK_SLOT(ReadDescriptorCache32, nullptr), Unless(AboveHobGen6)},
    // The power and workaround switches.
    {VEK_SLOT(ConfigureJumboFrames, _VekHob2ConfigureJumboFrames), If(Hob2ToGen5)},
    {VEK_SLOT(ConfigureJumboFrames, nullptr), Unless(Hob2ToGen5)},
    {VEK_SLOT(ConfigureK1, _VekHaptConfigureK1), If(AboveHob)},
    {VEK_SLOT(ConfigureK1, nullptr), Unless(AboveHob)},
    {VEK_SLOT(ConfigureEcc, _VekHobConfigureEcc), If(AboveHob2)},
    {VEK_SLOT(ConfigureEcc, nullptr), Unless(AboveHob2)},
    {VEK_SLOT(SetEeeSupport, _VekHaptSetEeeSupport), If(AboveQ320)},
    {VEK_SLOT(SetEeeSupport, nullptr), Unless(AboveQ320)},
    {VEK_SLOT(SetEeeParameter, _VekHaptSetEeeParameter), If(EeeRegisters)},
    {VEK_SLOT(SetEeeParameter, nullptr), Unless(EeeRegisters)},
    {VEK_SLOT(GetEeeParameter, _VekHaptGetEeeParameter), If(EeeRegisters)},
    {VEK_SLOT(GetEeeParameter, nullptr), Unless(EeeRegisters)},
    {VEK_SLOT(SetEeeParametersDefaults, _VekHaptSetEeeParametersDefaults), If(EeeRegisters)},
    {VEK_SLOT(SetEeeParametersDefaults, nullptr), Unless(EeeRegisters)},
    {VEK_SLOT(GetEeeStatus, _VekHaptGetEeeStatus), If(IsQ411)},
    {VEK_SLOT(GetEeeStatus, nullptr), Unless(IsQ411)},
    {VEK_SLOT(CheckIfPhyResetIsBlocked, _VekHaptCheckIfPhyResetIsBlocked), If(Q314OrAboveHobGen6)},
    {VEK_SLOT(CheckIfPhyResetIsBlocked, nullptr), Unless(Q314OrAboveHobGen6)},
};
static_assert(vek_slot_rows::Sound(kBufferAndPowerSlotRows));

}  // namespace

// The FIFO layout by generation, the descriptor cache of the parts that have
// one, and the power and workaround switches of the parts that have them.
void _VekHaptFillBufferAndPowerSlots(VEK_ADAPTER_HANDLE handle, const hapt::SlotFacts& facts) {
    vek_slot_rows::Fill(kBufferAndPowerSlotRows, facts, handle->Functions);
}
