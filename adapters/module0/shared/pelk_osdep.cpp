// The gigabit shared code's hooks into the platform.
#include "pelk_osdep.h"

namespace {

struct RegisterTranslation {
    uint32_t offset;
    uint32_t q303_offset;
};

// The oldest MAC type keeps its rings, flow-control thresholds and address
// tables at other offsets; everything else is where the later types have it.
constexpr RegisterTranslation kQ303Translations[] = {
    {0x02160, 0x00168}, {0x02168, 0x00160}, {0x02410, 0x08000}, {0x02418, 0x08008}, {0x02800, 0x00110},
    {0x02804, 0x00114}, {0x02808, 0x00118}, {0x02810, 0x00120}, {0x02818, 0x00128}, {0x02820, 0x00108},
    {0x02900, 0x00138}, {0x02904, 0x0013C}, {0x02908, 0x00140}, {0x02910, 0x00148}, {0x02918, 0x00150},
    {0x03410, 0x08010}, {0x03418, 0x08018}, {0x03800, 0x00420}, {0x03804, 0x00424}, {0x03808, 0x00428},
    {0x03810, 0x00430}, {0x03818, 0x00438}, {0x03820, 0x00440}, {0x05200, 0x00200}, {0x05400, 0x00040},
    {0x05600, 0x00600},
};
static_assert(sizeof(kQ303Translations) / sizeof(kQ303Translations[0]) == 26, "26 translated registers");

uint32_t Translate(const pelk_hw* hw, uint32_t offset) {
    return hw->mac.type < pelk_q304 ? pelk_translate_register_q303(offset) : offset;
}

volatile void* Address(const pelk_hw* hw, uint32_t offset) { return hw->register_base + offset; }

}  // namespace

extern "C" uint32_t pelk_translate_register_q303(uint32_t offset) {
    for (const RegisterTranslation& entry : kQ303Translations) {
        if (entry.offset == offset) return entry.q303_offset;
    }
    return offset;
}

extern "C" uint32_t pelk_read_reg(pelk_hw* hw, uint32_t offset) {
    return VekReadRegister32(Address(hw, Translate(hw, offset)));
}

extern "C" void pelk_write_reg(pelk_hw* hw, uint32_t offset, uint32_t value) {
    VekWriteRegister32(Address(hw, Translate(hw, offset)), value);
}

extern "C" uint32_t pelk_read_reg_array(pelk_hw* hw, uint32_t base, uint32_t index) {
    return VekReadRegister32(Address(hw, Translate(hw, base) + (index << 2)));
}

extern "C" void pelk_write_reg_array(pelk_hw* hw, uint32_t base, uint32_t index, uint32_t value) {
    VekWriteRegister32(Address(hw, Translate(hw, base) + (index << 2)), value);
}

extern "C" uint8_t pelk_read_reg_byte(pelk_hw* hw, uint32_t offset) { return VekReadRegister8(Address(hw, offset)); }

extern "C" void pelk_write_reg_byte(pelk_hw* hw, uint32_t offset, uint8_t value) {
    VekWriteRegister8(Address(hw, offset), value);
}

extern "C" void pelk_write_flush(pelk_hw* hw) { (void)pelk_read_reg(hw, PELK_STATUS); }

extern "C" void pelk_usec_delay(uint32_t microseconds) { VekDelayMicroseconds(microseconds); }

extern "C" void pelk_msec_delay(uint32_t milliseconds) { VekDelayMilliseconds(milliseconds); }

extern "C" void pelk_read_pci_cfg(pelk_hw* hw, uint32_t offset, uint16_t* value) {
    if (offset > 256 || hw->adapter == nullptr || value == nullptr) return;
    const bool upper_half = (offset & 3) != 0;
    uint32_t dword = 0;
    if (VekReadPciConfig32Masked(hw->adapter->Location, offset / 4, upper_half ? 0xC : 0x3, &dword) != VEK_SUCCESS) {
        return;
    }
    // The word asked for, whichever half of the dword it sits in.
    *value = static_cast<uint16_t>(upper_half ? dword >> 16 : dword & 0xFFFF);
}

extern "C" void pelk_write_pci_cfg(pelk_hw* hw, uint32_t offset, uint16_t* value) {
    if (hw->adapter == nullptr || value == nullptr) return;
    (void)VekWritePciConfig16(hw->adapter->Location, offset, *value);
}

extern "C" int32_t pelk_read_pcie_cap_reg(pelk_hw*, uint32_t, uint16_t*) { return 1; }

extern "C" void pelk_mutex_init(pelk_hw*) {
    VekMaskedDebugPrint(PELK_DEBUG_SHARED, "Shared code requesting mutex init, we ignore\n");
}

extern "C" void pelk_mutex_acquire(pelk_hw*) {
    VekMaskedDebugPrint(PELK_DEBUG_SHARED, "Shared code requesting mutex acquire, we ignore\n");
}

extern "C" void pelk_mutex_release(pelk_hw*) {
    VekMaskedDebugPrint(PELK_DEBUG_SHARED, "Shared code requesting mutex release, we ignore\n");
}
