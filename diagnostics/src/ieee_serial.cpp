// IEEE test modes of the 10- and 40-gigabit families: 10GBASE-T test modes
// in the PMA, 1000BASE-T modes on their external copper PHYs, and the serial
// lane patterns of the MACs, the backplane PHYs, the retimer and the
// sideband fabric. The register values are the hardware's and are written as
// they stand.
#include <initializer_list>

#include "ieee_i.h"
#include "vek_families.h"

namespace ieee_serial {

constexpr uint32_t kPmaDevice = 1;
constexpr uint32_t kPmaTestMode = 0x84;
constexpr uint32_t kVendorDevice = 29;
constexpr uint32_t kVendorTestControl = 0xC501;
constexpr uint32_t kPatternControl = 0x42A0;
constexpr uint32_t kModeControl = 0x42B8;
constexpr uint32_t kPatternLow = 0x42C4;
constexpr uint32_t kPatternHigh = 0x42C8;
constexpr uint32_t kModeBits = 0xE0000000u;
constexpr uint32_t kModePattern = 0x80000000u;  // mode bits 100b
// An indirect window: the number of the wanted register goes into the first, and its contents then
// pass through the second.
constexpr uint32_t kFieldAddress = 0xA4038;
constexpr uint32_t kFieldData = 0xA403C;
constexpr uint32_t kFieldTries = 10;

bool IsVendor0154(uint16_t vendor) { return vendor == kIeeeVendor0154 || vendor == kIeeeVendor03A1; }

// Clears before it sets, so a bit named in both masks ends up set. The status is that of the
// write.
VEK_STATUS ModifyPhy(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t clear, uint16_t set) {
    const uint16_t value = IeeeReadPhyEx(handle, device, reg);
    return VekWritePhyRegister16Ex(handle, device, reg, static_cast<uint16_t>((value & ~clear) | set));
}

// 1000BASE-T test mode n (type 15 + n) in bits 15:13.
uint16_t WithGigabitTestMode(uint16_t value, uint32_t type) {
    // Type 15 gives mode 0, type 16 gives 0x2000 and type 19 gives 0x8000; the low 13 bits of the
    // register survive. Callers pass types 15 to 19, since a larger one would overflow the
    // three-bit field.
    return static_cast<uint16_t>((value & 0x1FFFu) | ((type - 15) << 13));
}

// 29.0xC501 bits 1:0 of types 10-14 on the 0x0154/0x03A1 PHYs.
uint16_t CopperSelection(uint32_t type) {
    switch (type) {
    case 10: return 3;
    case 11:
    case 13: return 1;
    case 12: return 2;
    default: return 0;
    }
}

// The 10GBASE-T test mode (1.0x84) after a 250 ms wait.
VEK_STATUS WritePmaTestMode(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    // The mode is ORed in, so this relies on the old one being gone: on the 0x0154 and 0x03A1 PHYs
    // the stop that both set-ups run first has cleared bits 15:10.
    const uint16_t value = IeeeReadPhyEx(handle, kPmaDevice, kPmaTestMode);
    VekDelayMilliseconds(250);
    return VekWritePhyRegister16Ex(handle, kPmaDevice, kPmaTestMode,
                                   static_cast<uint16_t>(value | _IeeeTenGigabitTestValue(type)));
}

// `keep` names the bits that survive, the opposite sense of the clear mask in ModifyPhy: 0xFF
// keeps the whole byte and just adds `set`, while 0xDF drops bit 5.
void AnalogModify(VEK_ADAPTER_HANDLE handle, uint32_t block, uint32_t reg, uint8_t keep, uint8_t set) {
    uint8_t value = 0;
    (void)VekReadAnalogReg8Ex(handle, block, reg, &value);
    VekDelayMilliseconds(1);
    (void)VekWriteAnalogReg8Ex(handle, block, reg, static_cast<uint8_t>((value & keep) | set));
}

// Takes bits 7:5, so a DeviceFunction of 0x20 is port 1 and 0x61 is port 3.
uint32_t PortOf(DAKT_ADAPTER_NODE* node) { return (node->Location.DeviceFunction >> 5) & 7u; }

// The 40-gigabit pattern generator's registers.
constexpr uint32_t kGenWords = 0x980C;
constexpr uint32_t kGenCount = 0x989C;
constexpr uint32_t kGenSelect = 0x9838;
constexpr uint32_t kGenEnable = 0x98A0;
constexpr uint32_t kGenLanes = 0x9808;

// `count` goes into the generator's count field, and words a row leaves out are zero. The set-up
// writes the first six words of a row; words seven and eight reach the hardware as the zeros of
// its clearing loop, so a row may not hold other values there.
struct PatternWords {
    uint32_t type;
    uint32_t count;
    uint32_t words[8];
};
constexpr PatternWords kToskPatterns[] = {
    {55, 5, {0x07C1F07C, 0x1F07C1F0, 0x7C1F07C1, 0xF07C1F07, 0xC1F07C1F}},
    {56, 2, {0xAAAAAAAA, 0xAAAAAAAA}},
    {57, 2, {0xFF00FF00, 0xFF00FF00}},
    {64, 2, {0xFFFFFFFF, 0xFFFFFFFF}},
    {65, 2, {0, 0}},
    {66, 5, {0x3F333815, 1430205240u, 0x15553F33, 0x3815553F, 0x33381555}},
    {67, 5, {0xFAC14FAC, 0x14FAC14F, 0xAC14FAC1, 0x4FAC14FA, 0xC14FAC14}},
    {72, 4, {0xFFFFFFFF, 0xFFFFFFFF, 0, 0}},
    {73, 8, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0}},
};

// XAUI takes the byte at bits 15:8 and other link modes the one at 7:0 of the same register. The
// stop clears bits 23:0, which covers both.
void SetLaneByte(DAKT_ADAPTER_NODE* node, uint32_t link_mode) {
    if (link_mode == kIeeeLinkXaui) {
        (void)_IeeeToskWriteIndirectField(node, kGenLanes, 15, 8, 0xFF);
    } else {
        (void)_IeeeToskWriteIndirectField(node, kGenLanes, 7, 0, 0xFF);
    }
}

// Sideband-fabric register sets of the Dovit backplane PHYs.
struct DovitRegisters {
    uint32_t ctl, ena, r3c, r08, r50, pat, r64, r94;
};
// The two sets are the same registers 0x4000 apart, so 0x820C here answers to 0x420C below. The
// set-ups choose between them by port.
constexpr DovitRegisters kDovitHigh = {0x820C, 0x8224, 0x8E3C, 0x8E08, 0x8E50, 0x8EA8, 0x8264, 0x8294};
constexpr DovitRegisters kDovitLow = {0x420C, 0x4224, 0x4E3C, 0x4E08, 0x4E50, 0x4EA8, 0x4264, 0x4294};

// Binds an adapter to one destination on the fabric: 0 or 1 for the Dovit set-ups, 2 for the
// sideband test modes. Access statuses are dropped, so a set-up built on this does not report a
// failed access.
struct Sideband {
    VEK_ADAPTER_HANDLE handle;
    uint32_t destination;
    uint32_t Read(uint32_t reg) const {
        uint32_t value = 0;
        (void)VekReadSBNexaRegister32(handle, destination, reg, &value);
        return value;
    }
    void Write(uint32_t reg, uint32_t value) const { (void)VekWriteSBNexaRegister32(handle, destination, reg, value); }
    // A read followed by a write, with the clear applied first; a clear mask of 0 just adds bits.
    void Modify(uint32_t reg, uint32_t clear, uint32_t set) const { Write(reg, (Read(reg) & ~clear) | set); }
};

// The part of the two Dovit set-ups they share before the per-type step.
void DovitClearPatterns(const Sideband& sb, const DovitRegisters& r) {
    sb.Modify(r.r3c, 0x7F, 0);
    sb.Modify(r.r08, 0x01000000, 0);
    // The mask works out to 0x114, bits 8, 4 and 2. Bits 8 and 4 are the ones the per-type steps
    // set last, so an earlier pattern or sequence is switched off before the pattern words are
    // zeroed.
    sb.Modify(r.r50, ~0xFFFFFEEBu, 0);
    // Eleven words, 0x4EA8 to 0x4ED0 in the low set. Type 56 writes just the first of them, so the
    // rest must not keep the words of an earlier type 55.
    for (uint32_t i = 0; i < 11; ++i) sb.Write(r.pat + 4 * i, 0);
}

// Types 55 and 56, the same on both Dovit set-ups.
bool DovitPattern(const Sideband& sb, const DovitRegisters& r, uint32_t type) {
    static constexpr uint32_t kWords55[5] = {0x07C1F07C, 0x1F07C1F0, 0x7C1F07C1, 0xF07C1F07, 0xC1F07C1F};
    if (type == 55) {
        sb.Modify(r.r50, 0, 0x2800);
        for (uint32_t i = 0; i < 5; ++i) sb.Write(r.pat + 4 * i, kWords55[i]);
        // Bit 8 goes on last, once the pattern words are in place; type 56 keeps the same order.
        sb.Modify(r.r50, 0, 0x100);
        return true;
    }
    if (type == 56) {
        sb.Modify(r.r50, 0, 0x800);
        sb.Write(r.pat, 0xAAAAAAAA);
        sb.Modify(r.r50, 0, 0x100);
        return true;
    }
    // Tells the caller that nothing was done, so that it goes on to the types it handles in its
    // own way.
    return false;
}

// Callers pass 59, 60 or 62, which give 0, 1 and 3 for bits 2:0 of r50.
uint32_t DovitSequence(uint32_t type) { return type == 59 ? 0 : type == 60 ? 1 : 3; }

}  // namespace ieee_serial

extern "C" {

// ------------------------------------------------------------- 10 gigabit

VEK_STATUS _IeeeVarnStopTest(DAKT_ADAPTER_NODE* node) {
    using namespace ieee_serial;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint16_t vendor = IeeePhyVendor(handle);
    const VEK_MAC_TYPE mac = VekGetMacType(handle);
    VEK_STATUS status = VEK_SUCCESS;
    // These are the MAC bits that set-up turns on for types 53 to 68: bit 0 of the pattern control
    // and bits 31:29 of the mode control.
    if (vendor != kIeeeVendor03A1 && vendor != kIeeeVendor00A1 && mac != VEK_MAC_VARN_Q503) {
        (void)VekWriteMacRegister32(handle, kPatternControl, IeeeReadMac(handle, kPatternControl) & ~1u);
        (void)VekWriteMacRegister32(handle, kModeControl, IeeeReadMac(handle, kModeControl) & ~kModeBits);
    }
    // The clear mask works out to 0xE003: bits 15:13 hold the gigabit test mode and bits 1:0 the
    // copper selection, so one write undoes types 10 to 19. Bits 12:2 stay.
    if (IsVendor0154(vendor)) {
        (void)ModifyPhy(handle, kVendorDevice, kVendorTestControl, static_cast<uint16_t>(~0x1FFCu), 0);
        uint16_t value = 0;
        status = VekReadPhyRegister16Ex(handle, kPmaDevice, kPmaTestMode, &value);
        // After a failed read there is no value to put back, so the register is left alone and the
        // failure is the answer. Otherwise bits 15:10 are cleared and 9:0 kept.
        if (status == VEK_SUCCESS) {
            status = VekWritePhyRegister16Ex(handle, kPmaDevice, kPmaTestMode, static_cast<uint16_t>(value & 0x03FF));
        }
    } else if (vendor == kIeeeVendor00A1) {
        status = ModifyPhy(handle, 30, 0x13B, 0xE000, 0);
    }
    // Bit 15 of register 1.0 is the standard reset bit of the PMA. The 500 ms below and the 300 ms
    // that follow on every path give the PHY 800 ms before a set-up writes to it again.
    if (IsVendor0154(vendor) && mac != VEK_MAC_VARN_Q503) {
        (void)ModifyPhy(handle, kPmaDevice, 0, 0, 0x8000);
        VekDelayMilliseconds(500);
    }
    VekDelayMilliseconds(300);
    return status;
}

VEK_STATUS _IeeeVarnSetupTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record) {
    using namespace ieee_serial;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    _IeeeRegisterLinkModes();
    // Mode 0 asks the traffic loop for nothing, because these patterns come from the hardware and
    // not from frames.
    record->TransmitMode = 0;
    record->TestType = type;
    const VEK_MAC_TYPE mac = VekGetMacType(handle);
    (void)IeeePhyId(handle);
    const uint16_t vendor = IeeePhyVendor(handle);
    (void)_IeeeVarnStopTest(node);
    // Types this family sets nothing up for (the copper types, the serial
    // types past the pattern registers' last, the speed-code-8 types on a PHY
    // without the vendor register) would hold an adapter in no test mode.
    if ((type >= 1 && type <= 9) || type >= 69 || (type >= 10 && type <= 14 && !IsVendor0154(vendor))) {
        return IeeeTestModeNotSupported();
    }
    // The four pattern registers are read into locals, changed by type and written back together
    // after the switch. The analog registers, in contrast, are changed at once inside the cases.
    if (type >= 53 && type <= 68) {
        uint32_t pattern = IeeeReadMac(handle, kPatternControl);
        uint32_t mode = IeeeReadMac(handle, kModeControl);
        uint32_t low = IeeeReadMac(handle, kPatternLow);
        uint32_t high = IeeeReadMac(handle, kPatternHigh);
        const uint32_t link_mode = VekGetLinkMode(handle);
        // Sets the enable bit, mode 100b and both pattern halves in the locals; nothing reaches
        // the MAC until the loop after the switch.
        auto use_pattern = [&](uint32_t l, uint32_t h) {
            pattern |= 1u;
            mode = (mode & ~kModeBits) | kModePattern;
            low = l;
            high = h;
        };
        // Drives the pattern from the analog lane: bit 31 of the mode is set while the pattern
        // enable bit is left as read. Of register 0x03 bit 7 alone survives, and the code fills
        // the rest.
        auto serial_lane = [&](uint8_t code) {
            mode |= 0x80000000u;
            AnalogModify(handle, 3, 0x00, 0xFF, 0x20);
            AnalogModify(handle, 1, 0x03, 0x80, code);
        };
        bool fifty_three = false;
        switch (type) {
        case 53:
            pattern |= 1u;
            mode = (mode & ~kModeBits) | kModePattern;
            fifty_three = true;
            break;
        case 54:
            pattern |= 1u;
            mode = (mode & ~kModeBits) | 0xC0000000u;
            break;
        case 55:
            // On KR the pattern comes from the analog lane, elsewhere from the MAC's pattern
            // registers. Type 56 below sends SFI down the analog path too, which this type does
            // not.
            if (link_mode == kIeeeLinkKr) {
                serial_lane(0x08);
            } else {
                use_pattern(0x307C1F07, 0x307);
            }
            break;
        case 56:
            if (link_mode == kIeeeLinkKr || link_mode == kIeeeLinkSfi) {
                serial_lane(0x01);
            } else {
                use_pattern(0x15555555, 0x155);
            }
            break;
        case 57: serial_lane(0x08); break;
        case 59:
        case 60:
        case 62:
            mode |= 0x80000000u;
            // Type 62 clears bits 4:3 of the register that types 59 and 60 set them in; 59 adds
            // bit 6 as well. Bit 5 of block 3, which serial_lane sets, is cleared for all three.
            if (type == 62) {
                AnalogModify(handle, 2, 0x13, 0xE7, 0);
            } else {
                AnalogModify(handle, 2, 0x13, 0xFF, type == 59 ? 0x58 : 0x18);
            }
            AnalogModify(handle, 3, 0x00, 0xDF, 0);
            AnalogModify(handle, 1, 0x1E, 0xCF, type == 62 ? 0x20 : 0);
            if (type == 62) {
                (void)VekWriteMacRegister32(handle, 0x42F0, IeeeReadMac(handle, 0x42F0) | (1u << 19));
            }
            break;
        case 64: use_pattern(0x00FFFFFF, 0xFFF); break;
        case 65: use_pattern(0, 0); break;
        case 66: use_pattern(0x0FAAAB05, 0x155); break;
        case 67: use_pattern(0x0FAC14FA, 0x305); break;
        case 68:
            // Starts from the words the registers already hold and replaces a half where the
            // record has a nonzero word. A zero word therefore means keep: {0x155, 0} changes the
            // low half and leaves the high one as it was read.
            use_pattern(low, high);
            if (record->PatternWord[0] != 0) low = record->PatternWord[0];
            if (record->PatternWord[1] != 0) high = record->PatternWord[1];
            break;
        default: break;  // 58, 61 and 63 write the registers back unchanged
        }
        const uint32_t offsets[4] = {kPatternControl, kModeControl, kPatternLow, kPatternHigh};
        const uint32_t values[4] = {pattern, mode, low, high};
        // Control and mode go out before the two pattern halves, with a millisecond after each
        // write.
        for (int i = 0; i < 4; ++i) {
            (void)VekWriteMacRegister32(handle, offsets[i], values[i]);
            VekDelayMilliseconds(1);
        }
        // Type 53 is entered in two steps: the loop has written mode bits 100b, and this later
        // write raises them to 111b.
        if (fifty_three) {
            VekDelayMilliseconds(1);
            (void)VekWriteMacRegister32(handle, kModeControl, mode | kModeBits);
        }
        return VEK_SUCCESS;
    }
    if (type >= 69) return VEK_SUCCESS;
    VEK_STATUS status = VEK_SUCCESS;
    if (type >= 15 && type <= 19) {
        uint32_t device = kVendorDevice, reg = kVendorTestControl;
        // PHYs other than 0x0154 and 0x03A1 keep the gigabit test mode in 30.0x13B, also in bits
        // 15:13. The read below follows the write of 0x8000, so the mode replaces its bit 15.
        if (!IsVendor0154(vendor)) {
            device = 30;
            reg = 0x13B;
            (void)VekWritePhyRegister16Ex(handle, device, reg, 0x8000);
        }
        const uint16_t value = IeeeReadPhyEx(handle, device, reg);
        status = VekWritePhyRegister16Ex(handle, device, reg, WithGigabitTestMode(value, type));
    } else if (type >= 20 && type <= 52) {
        // Three groups of eleven types differ in two fields, 7.0xC400 bits 11:10 and 1.0xC412 bits
        // 15:14: 00 and 00 for 20-30, 01 and 10 for 31-41, 10 and 01 for 42-52. The stop does not
        // touch these fields, so each group must write both, zeros included.
        if (type <= 30) {
            (void)ModifyPhy(handle, 7, 0xC400, 0x0C00, 0);
            (void)ModifyPhy(handle, 1, 0xC412, 0xC000, 0);
        } else if (type <= 41) {
            (void)ModifyPhy(handle, 7, 0xC400, 0x0800, 0x0400);
            (void)ModifyPhy(handle, 1, 0xC412, 0xC000, 0x8000);
        } else {
            (void)ModifyPhy(handle, 7, 0xC400, 0x0400, 0x0800);
            (void)ModifyPhy(handle, 1, 0xC412, 0xC000, 0x4000);
        }
        status = WritePmaTestMode(handle, type);
    } else if (type >= 10 && type <= 14 && IsVendor0154(vendor)) {
        status = ModifyPhy(handle, kVendorDevice, kVendorTestControl, 0x0003, CopperSelection(type));
        if (mac != VEK_MAC_VARN_Q503) return IeeeTestModeNotSupported();
    }
    return status;
}

// ------------------------------------------------------------- 40 gigabit

VEK_STATUS _IeeeToskSetPhyDebugMode(DAKT_ADAPTER_NODE* node, uint32_t flag) {
    // The flag reads inverted: 0 passes (1, 1) down, and any other value passes (0, 0).
    return flag == 0 ? _VekToskSetPhyDebugMode(node->AdapterHandle, 1, 1)
                     : _VekToskSetPhyDebugMode(node->AdapterHandle, 0, 0);
}

VEK_STATUS _IeeeToskReadIndirectField(DAKT_ADAPTER_NODE* node, uint32_t reg, uint32_t hi, uint32_t lo,
                                      uint32_t* field) {
    using namespace ieee_serial;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint32_t data = 0;
    VEK_STATUS status = VEK_SUCCESS;
    // The address is read back after the data. If it no longer names `reg`, the data may belong to
    // another register and the whole access is repeated. After ten mismatches the last data read
    // is used, with the status of its read.
    for (uint32_t attempt = 0; attempt < kFieldTries; ++attempt) {
        (void)_VekToskWriteRegisterViaFw(handle, kFieldAddress, reg);
        VekDelayMilliseconds(1);
        status = _VekToskReadRegisterViaFw(handle, kFieldData, &data);
        uint32_t address = 0;
        (void)_VekToskReadRegisterViaFw(handle, kFieldAddress, &address);
        if (address == reg) break;
    }
    const uint32_t width = hi - lo + 1;
    // Shifting a 32-bit value by 32 is undefined in C++, so the full width gets its own mask. For
    // bits 15:12 the width is 4 and the mask 0xF, so data 0x5000 yields 5.
    const uint32_t mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    *field = (data >> lo) & mask;
    return status;
}

VEK_STATUS _IeeeToskWriteIndirectField(DAKT_ADAPTER_NODE* node, uint32_t reg, uint32_t hi, uint32_t lo,
                                       uint32_t value) {
    using namespace ieee_serial;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint32_t whole = value;
    // A field narrower than the register needs the other bits read first; a full-width write skips
    // that. Writing 5 to bits 15:12 of 0x1234 gives 0x5234. Bits of `value` beyond the field are
    // masked off and cannot spill into its neighbours.
    if (hi - lo + 1 < 32) {
        (void)_IeeeToskReadIndirectField(node, reg, 31, 0, &whole);
        const uint32_t mask = ((1u << (hi - lo + 1)) - 1) << lo;
        whole = (whole & ~mask) | ((value << lo) & mask);
    }
    (void)_VekToskWriteRegisterViaFw(handle, kFieldAddress, reg);
    // The address has to be written before this, since the data register acts on whichever
    // register was named last.
    return _VekToskWriteRegisterViaFw(handle, kFieldData, whole);
}

VEK_STATUS _IeeeToskSetLinkMode(DAKT_ADAPTER_NODE* node, uint32_t link_mode, uint32_t port) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Link mode 0 in a record means keep the current one.
    if (link_mode == 0) return VEK_SUCCESS;
    // One row per link-mode code: the clear and set masks for the four bytes of the port's word,
    // b0 being the lowest, then the value given to register 0x814 of the lanes. `lane_flag` marks
    // the modes that also clear a per-lane bit in 0xC004 or 0xC00C.
    struct ModeRow {
        uint32_t code;
        uint32_t b0_clear, b0_set, b1_clear, b1_set, b2_or, b3_or, lane;
        bool lane_flag;
    };
    static constexpr ModeRow kRows[] = {
        {17, 0x0C, 0x00, 0x07, 4, 4, 4, 0x484, true},
        {16, 0x0C, 0x08, 0x07, 4, 0, 0, 0x2484, true},
        {18, 0x0C, 0x04, 0x07, 4, 0, 0, 0x1484, false},
        {6, 0x30, 0x00, 0x07, 3, 0, 0, 0x248, false},
        {12, 0x30, 0x10, 0x07, 3, 2, 2, 0x4248, false},
        {7, 0x30, 0x20, 0x07, 3, 0, 0, 0x8248, false},
        {13, 0x00, 0x40, 0x17, 2, 1, 1, 0x40020, false},
        {14, 0x40, 0x00, 0x17, 0x12, 0, 0, 0x20, false},
        {30, 0x03, 0x01, 0x07, 5, 0, 0, 0x10D90, true},
        {29, 0x03, 0x00, 0x07, 5, 0, 0, 0xD90, true},
        {32, 0x03, 0x03, 0x07, 5, 0x10, 0, 0x20B50, false},
        {28, 0x03, 0x02, 0x07, 5, 8, 0, 0x20910, false},
    };
    const ModeRow* row = nullptr;
    for (const ModeRow& r : kRows) {
        if (r.code == link_mode) row = &r;
    }
    // An unknown code is refused here, before a register is touched.
    if (row == nullptr) return kIeeeNotImplemented;
    (void)_IeeeToskSetPhyDebugMode(node, 0);
    const uint32_t offset = 0x8C260 + 4 * port;
    uint32_t r = 0;
    (void)_VekToskReadRegisterViaFw(handle, offset, &r);
    r &= ~(1u << 13);
    // The top byte keeps bits 28:27 and gains 31:30; the line below leaves bit 22 alone standing
    // in the third byte. A word of 0xFFFFFFFF is 0xD840DFFF after these steps, and the row of code
    // 17 then turns it into 0xDC44DCF3.
    r = (r & ~0xFF000000u) | (r & 0x18000000u) | 0xC0000000u;
    r = (r & ~0x00FF0000u) | (r & 0x00400000u);
    uint32_t b0 = r & 0xFF, b1 = (r >> 8) & 0xFF, b2 = (r >> 16) & 0xFF, b3 = r >> 24;
    b0 = (b0 & ~row->b0_clear) | row->b0_set;
    b1 = (b1 & ~row->b1_clear) | row->b1_set;
    b2 |= row->b2_or;
    b3 |= row->b3_or;
    r = (b3 << 24) | (b2 << 16) | (b1 << 8) | b0;
    const VEK_STATUS status = _VekToskWriteRegisterViaFw(handle, offset, r);
    // The eight lanes are set alike whatever the port; their register blocks lie 0x1000 apart.
    for (uint32_t lane = 0; lane < 8; ++lane) {
        const uint32_t step = 0x1000 * lane;
        (void)_IeeeToskWriteIndirectField(node, 0xA04 + step, 0, 0, 1);
        if (row->lane_flag) {
            // The flag bits are split over two registers, four lanes in each: lane 5 is bit 1 of
            // 0xC00C.
            const uint32_t reg = lane < 4 ? 0xC004 : 0xC00C;
            const uint32_t bit = lane < 4 ? lane : lane - 4;
            (void)_IeeeToskWriteIndirectField(node, reg, bit, bit, 0);
        }
        (void)_IeeeToskWriteIndirectField(node, 0x814 + step, 31, 0, row->lane);
    }
    return status;
}

VEK_STATUS _IeeeToskStopTest(DAKT_ADAPTER_NODE* node) {
    using namespace ieee_serial;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint16_t vendor = IeeePhyVendor(handle);
    VEK_STATUS status = VEK_SUCCESS;
    // Register 9 bits 15:13 select the 1000BASE-T test mode in the standard layout, and bit 15 of
    // the 0x9140 written to register 0 is the reset, so it comes after the changes. This path
    // returns without touching the generator registers below.
    if (vendor == kIeeeVendorMarvell) {
        (void)_IeeeToskSetPhyDebugMode(node, 1);
        (void)ModifyPhy(handle, 0, 9, 0xE000, 0);
        (void)ModifyPhy(handle, 0, 16, 0x0400, 0);
        status = VekWritePhyRegister16Ex(handle, 0, 0, 0x9140);
        (void)_IeeeToskSetPhyDebugMode(node, 1);
        return status;
    }
    if (IsVendor0154(vendor)) {
        (void)_IeeeToskSetPhyDebugMode(node, 0);
        (void)ModifyPhy(handle, kVendorDevice, kVendorTestControl, static_cast<uint16_t>(~0x1FFCu), 0);
        status = ModifyPhy(handle, kPmaDevice, kPmaTestMode, static_cast<uint16_t>(~0x03FFu), 0);
    }
    (void)_IeeeToskWriteIndirectField(node, kGenCount, 15, 12, 0);
    (void)_IeeeToskWriteIndirectField(node, kGenSelect, 7, 5, 0);
    (void)_IeeeToskWriteIndirectField(node, kGenLanes, 23, 0, 0);
    (void)_IeeeToskWriteIndirectField(node, kGenSelect, 0, 0, 0);
    (void)_IeeeToskWriteIndirectField(node, kGenEnable, 0, 0, 0);
    (void)_IeeeToskWriteIndirectField(node, 0xC100 + 0x800 * PortOf(node), 31, 29, 0);
    // Takes back what _IeeeToskSetLinkMode wrote to the lanes. Nineteen bits of 0x814 are enough,
    // as the highest lane value in its table, 0x40020, ends at bit 18.
    for (uint32_t lane = 0; lane < 8; ++lane) {
        (void)_IeeeToskWriteIndirectField(node, 0xA04 + 0x1000 * lane, 0, 0, 0);
        (void)_IeeeToskWriteIndirectField(node, 0x814 + 0x1000 * lane, 18, 0, 0);
    }
    (void)_IeeeToskSetPhyDebugMode(node, 1);
    return status;
}

VEK_STATUS _IeeeToskSetupTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record) {
    using namespace ieee_serial;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    _IeeeRegisterLinkModes();
    record->TransmitMode = 0;
    record->TestType = type;
    (void)IeeePhyId(handle);
    const uint16_t vendor = IeeePhyVendor(handle);
    const uint32_t link_mode = VekGetLinkMode(handle);
    const uint32_t port = PortOf(node);
    (void)_IeeeToskStopTest(node);
    // Must follow the stop, which clears the lane registers this call writes. Its status is
    // dropped: with a code the table lacks, the test goes on in the present link mode.
    if (record->LinkMode != link_mode) (void)_IeeeToskSetLinkMode(node, record->LinkMode, port);
    if (IsVendor0154(vendor)) (void)_IeeeToskSetPhyDebugMode(node, 1);
    VEK_STATUS status = VEK_SUCCESS;
    if (type >= 53 && type <= 73) {
        const uint32_t control = 0xC100 + 0x800 * port;
        // Ten generator words are zeroed first, because the pattern branch writes just six and
        // would otherwise leave words of an earlier test behind them.
        for (uint32_t i = 0; i < 10; ++i) (void)_IeeeToskWriteIndirectField(node, kGenWords + 4 * i, 31, 0, 0);
        (void)_IeeeToskWriteIndirectField(node, control, 31, 29, 0);
        // Bit 31 goes on last, when bits 30:29 already hold the choice. Together they read 111b
        // for type 53 and 110b for type 54, the same codes the 10-gigabit family ends with.
        if (type == 53 || type == 54) {
            (void)_IeeeToskWriteIndirectField(node, control, 24, 24, 0);
            (void)_IeeeToskWriteIndirectField(node, control, 30, 29, type == 53 ? 3 : 2);
            (void)_IeeeToskWriteIndirectField(node, control, 31, 31, 1);
        } else if (type >= 58 && type <= 63) {
            // Indexed by type - 58: type 58 selects 7, and 59 to 63 select 0 to 4.
            static constexpr uint32_t kSelectors[6] = {7, 0, 1, 2, 3, 4};
            (void)_IeeeToskWriteIndirectField(node, kGenSelect, 7, 5, 2);
            (void)_IeeeToskWriteIndirectField(node, kGenSelect, 4, 2, kSelectors[type - 58]);
            (void)_IeeeToskWriteIndirectField(node, kGenSelect, 0, 0, 1);
            (void)_IeeeToskWriteIndirectField(node, kGenEnable, 0, 0, 1);
            SetLaneByte(node, link_mode);
            (void)_IeeeToskWriteIndirectField(node, kGenEnable, 0, 0, 1);
        } else if (type <= 68 || type >= 72) {
            uint32_t count = 0;
            uint32_t words[8] = {};
            for (const PatternWords& p : kToskPatterns) {
                if (p.type == type) {
                    count = p.count;
                    for (int i = 0; i < 8; ++i) words[i] = p.words[i];
                }
            }
            if (type == 68) {
                // The record has room for six words, so a larger count is cut: 9 becomes 6.
                count = record->PatternWordCount > 6 ? 6 : record->PatternWordCount;
                for (int i = 0; i < 6; ++i) words[i] = record->PatternWord[i];
            }
            // A user pattern of no words programs nothing.
            if (count != 0) {
                (void)_IeeeToskWriteIndirectField(node, kGenCount, 15, 12, count);
                // Six words go out whatever the count, the unused ones as zeros for the table's
                // types. The generator is enabled after the count, the words and the lane byte are
                // in.
                for (uint32_t i = 0; i < 6; ++i) (void)_IeeeToskWriteIndirectField(node, kGenWords + 4 * i, 31, 0, words[i]);
                (void)_IeeeToskWriteIndirectField(node, kGenSelect, 6, 6, 1);
                (void)_IeeeToskWriteIndirectField(node, kGenEnable, 2, 1, 0);
                SetLaneByte(node, link_mode);
                (void)_IeeeToskWriteIndirectField(node, kGenEnable, 0, 0, 1);
                (void)_IeeeToskWriteIndirectField(node, kGenSelect, 0, 0, 0);
                (void)_IeeeToskWriteIndirectField(node, kGenEnable, 0, 0, 1);
            }
        }
    } else if (type >= 15 && type <= 19) {
        if (IsVendor0154(vendor)) {
            const uint16_t value = IeeeReadPhyEx(handle, kVendorDevice, kVendorTestControl);
            VekDelayMilliseconds(250);
            status = VekWritePhyRegister16Ex(handle, kVendorDevice, kVendorTestControl, WithGigabitTestMode(value, type));
        } else if (vendor == kIeeeVendorMarvell) {
            // Register 9 is read before the reset below, so that its other bits can be written
            // back together with the test mode once the PHY has had 250 ms to come up again.
            const uint16_t value = IeeeReadPhyEx(handle, 0, 9);
            (void)_IeeeToskSetPhyDebugMode(node, 0);
            (void)ModifyPhy(handle, 0, 16, 0, 0x0400);
            (void)VekWritePhyRegister16Ex(handle, 0, 0, 0x9140);
            VekDelayMilliseconds(250);
            status = VekWritePhyRegister16Ex(handle, 0, 9, WithGigabitTestMode(value, type));
        } else {
            status = IeeeTestModeNotSupported();
        }
    } else if (type >= 20 && type <= 30) {
        status = WritePmaTestMode(handle, type);
    } else if (type >= 10 && type <= 14 && IsVendor0154(vendor)) {
        VekDelayMilliseconds(250);
        status = ModifyPhy(handle, kVendorDevice, kVendorTestControl, 0x0003, CopperSelection(type));
    } else if (!(type >= 53 && type <= 73)) {
        // The copper types, the 10GBASE-T types with a second speed selection
        // (which only the 10-gigabit family makes), and the speed-code-8
        // types on a PHY without the vendor register: no test mode is set.
        status = IeeeTestModeNotSupported();
    }
    // Flag 1 was given to these PHYs before the mode was written; flag 0 closes the sequence, also
    // for a type that was refused.
    if (IsVendor0154(vendor)) (void)_IeeeToskSetPhyDebugMode(node, 0);
    // The pattern types answer success because their field writes drop their statuses; the other
    // types answer with the status of their PHY write or the refusal.
    return type >= 53 && type <= 73 ? VEK_SUCCESS : status;
}

// ------------------------------------------------------------- Dovit, Inphi, sideband

VEK_STATUS _IeeeCalvaneDovitSetupTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record) {
    using namespace ieee_serial;
    const DovitRegisters& r = PortOf(node) == 1 ? kDovitHigh : kDovitLow;
    const Sideband sb{node->AdapterHandle, 0};
    (void)_IeeeToskSetPhyDebugMode(node, 0);
    // For KR the control word is written twice, the second time with bit 31 added, and bit 22 of
    // `ena` is set after each write. Other link modes leave both as they are at this point.
    if (record->LinkMode == kIeeeLinkKr) {
        sb.Write(r.ctl, 0x40000400);
        sb.Modify(r.ena, 0, 0x400000);
        sb.Write(r.ctl, 0xC0000400);
        sb.Modify(r.ena, 0, 0x400000);
    }
    DovitClearPatterns(sb, r);
    if (!DovitPattern(sb, r, type)) {
        // Both registers are zeroed, bit 3 of r3c is set, and bit 24 of r08 goes on last.
        if (type == 57) {
            sb.Write(r.r08, 0);
            sb.Write(r.r3c, 0);
            sb.Modify(r.r3c, 0, 8);
            sb.Modify(r.r08, 0, 0x01000000);
        } else if (type == 59 || type == 60 || type == 62) {
            sb.Modify(r.r64, 0, 0x100);
            sb.Write(r.r94, 0x120100);
            sb.Modify(r.r50, 0x7, DovitSequence(type));
            sb.Modify(r.r50, 0, 0x10);
        }
    }
    // Set after the pattern registers are settled, and for every type, so a type without a step
    // above runs with the cleared pattern words.
    sb.Modify(r.ena, 0, 0x200000);
    return VEK_SUCCESS;
}

VEK_STATUS _IeeeSandemarDovit73SetupTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS*) {
    using namespace ieee_serial;
    const uint32_t port = PortOf(node);
    // Ports 0 to 3 are spread over two destinations with two register sets each: 0 is low on 0, 1
    // is high on 0, 2 is low on 1 and 3 is high on 1. Other port numbers fall back to low on 0.
    const DovitRegisters& r = (port == 1 || port == 3) ? kDovitHigh : kDovitLow;
    const Sideband sb{node->AdapterHandle, (port == 2 || port == 3) ? 1u : 0u};
    (void)_VekToskSetPhyDebugMode(node->AdapterHandle, 1, 0);
    sb.Write(r.ctl, 0x40048400);
    sb.Modify(r.ena, 0, 0x400000);
    DovitClearPatterns(sb, r);
    if (!DovitPattern(sb, r, type)) {
        if (type == 57) {
            // Bit 24 of r08 is taken off while r3c changes and put back afterwards; unlike the
            // set-up above, the other bits of r08 are kept.
            sb.Modify(r.r08, 0x01000000, 0);
            sb.Write(r.r3c, 8);
            sb.Modify(r.r08, 0, 0x01000000);
        } else if (type == 59 || type == 60 || type == 62) {
            sb.Modify(r.r50, 0x7, DovitSequence(type));
            sb.Modify(r.r50, 0, 0x10);
            sb.Modify(r.r08, 0x01000000, 0);
        }
    }
    (void)_VekToskSetPhyDebugMode(node->AdapterHandle, 1, 0);
    return VEK_SUCCESS;
}

VEK_STATUS _IeeeInPhiSetupTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Only the 40-gigabit family has the firmware's PHY debug mode and the
    // unlocked bit-banged write; the 10-gigabit serial MACs reach the same
    // retimer through their own combined write, which would otherwise
    // refuse every word of the sequence.
    const VEK_MAC_TYPE mac = VekGetMacType(handle);
    const bool forty = mac != VEK_MAC_VARN_Q503EM_X && mac != VEK_MAC_VARN_Q503EM_A;
    VEK_STATUS status = forty ? _VekToskSetPhyDebugMode(handle, 1, 0) : VEK_SUCCESS;
    // Sends one word to the retimer and gives it 5 ms. record->InPhiAddress has to be filled in
    // beforehand, and each call replaces `status`, so the answer is that of the last word.
    auto write = [&](uint16_t reg, uint16_t value) {
        status = forty ? _VekToskWriteI2CCombinedUnlocked(handle, reg, value, record->InPhiAddress)
                       : VekWriteI2CCombined(handle, reg, value, record->InPhiAddress);
        VekDelayMilliseconds(5);
    };
    const bool prbs = type == 57 || type == 70;
    const bool sequence = type == 59 || type == 62;
    // For other types the retimer gets no word and the answer is success.
    if (!prbs && !sequence) return VEK_SUCCESS;
    write(0x12B4, 0x0259);
    write(0x1298, 0x0B84);
    write(0x1298, 0x0B04);
    write(0x1892, 0x0022);
    if (prbs) {
        // The control word goes in without bit 1, the pattern words follow, and the closing 0x2002
        // adds that bit.
        write(0x1896, 0x2000);
        write(0x1898, 0xFF00);
        write(0x1899, 0xFF00);
        write(0x189A, 0);
        write(0x189B, 0);
        write(0x189C, 1);
        write(0x1896, 0x2002);
    } else {
        // The same value is written twice, the second time with bit 0 added: 0x2040 then 0x2041
        // for type 59, 0x2000 then 0x2001 for type 62.
        write(0x1896, type == 59 ? 0x2040 : 0x2000);
        write(0x1896, type == 59 ? 0x2041 : 0x2001);
    }
    write(0x188E, 0x18);
    write(0x188E, 0x19);
    write(0x1892, 0x22);
    return status;
}

VEK_STATUS _IeeeSidebandSetupTest(DAKT_ADAPTER_NODE* node, uint32_t type) {
    const ieee_serial::Sideband sb{node->AdapterHandle, 2};
    // Written for every type before the pattern registers; the stop takes it back to 0 first.
    sb.Write(0x6C, 1);
    switch (type) {
    case 53: sb.Write(0x100, 0xBF000000); break;
    case 54: sb.Write(0x100, 0xAF000000); break;
    case 55:
        sb.Write(0x100, 0x8F000000);
        sb.Write(0x110, 0x3E0F83E0);
        sb.Write(0x114, 0x3E0);
        break;
    case 56:
        sb.Write(0x100, 0x8F000000);
        sb.Write(0x110, 0x2AAAAAAA);
        sb.Write(0x114, 0x2AA);
        break;
    case 60:
        sb.Write(0x100, 0x8F000000);
        // The steps add bits and drop none: 0x30000 first, then 0x1000, 0x2000, 0x4000 and 0x8000
        // one at a time, so the order of the list matters.
        for (uint32_t value : {0xF00000AAu, 0xF00300AAu, 0xF00310AAu, 0xF00330AAu, 0xF00370AAu, 0xF003F0AAu}) {
            sb.Write(0x10C, value);
        }
        sb.Write(0x104, 0x8F000800);
        sb.Write(0x10C, 0xF003F0AA);
        // Returns here so that the shared ending below does not overwrite 0x10C with the value
        // meant for types 53 to 56.
        return VEK_SUCCESS;
    default: return VEK_SUCCESS;
    }
    sb.Write(0x104, 0x8F000800);
    sb.Write(0x10C, 0xF00003FF);
    return VEK_SUCCESS;
}

VEK_STATUS _IeeeSidebandStopTest(DAKT_ADAPTER_NODE* node) {
    const ieee_serial::Sideband sb{node->AdapterHandle, 2};
    sb.Write(0x6C, 0);
    sb.Write(0x10C, 0);
    sb.Write(0x104, 0);
    sb.Write(0x100, 0);
    // After the registers are zeroed, 0x104 is raised to 0xF000 for one write and dropped to 0
    // again, so it is left at zero like the others.
    sb.Write(0x104, 0xF000);
    sb.Write(0x104, 0);
    return VEK_SUCCESS;
}

}  // extern "C"
