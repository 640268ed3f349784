// The gigabit shared code's hooks into the platform.
#include "pelk_osdep.h"

#include <iterator>

#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_type.h"
#include "vek_device.h"

// The module's register access through the I/O window.
extern "C" VEK_STATUS _VekHaptReadMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
extern "C" VEK_STATUS _VekHaptWriteMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);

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
static_assert(std::size(kQ303Translations) == 26, "26 translated registers");

// A translated offset is never translated again: the module's own register
// slot translates once more for the oldest part, and must leave it alone.
constexpr bool TranslationIsIdempotent() {
    for (const RegisterTranslation& entry : kQ303Translations) {
        for (const RegisterTranslation& other : kQ303Translations) {
            if (entry.q303_offset == other.offset) return false;
        }
    }
    return true;
}
static_assert(TranslationIsIdempotent(), "no translated offset is itself translated");

constexpr uint32_t kSwflagAcquireReads = 100;
constexpr uint32_t kSwflagStickReads = 200;
constexpr uint32_t kConfigurationSpaceBytes = 256;
// Init flag of the adapter: the module may touch the PCI command register.
constexpr uint32_t kInitFlagEnablePciDevice = 0x08000000;

uint32_t Translate(const pelk_hw* hw, uint32_t offset) {
    return hw->mac.type < pelk_q304 ? pelk_translate_register_q303(offset) : offset;
}

volatile void* Address(const pelk_hw* hw, uint32_t offset) { return hw->register_base + offset; }

// MAC registers go through the adapter's register path, mapped window,
// configuration-space window or I/O BAR, whichever the module chose.
uint32_t ReadTranslated(pelk_hw* hw, uint32_t offset) { return VekReadMacRegister32Value(hw->adapter, offset); }

void WriteTranslated(pelk_hw* hw, uint32_t offset, uint32_t value) {
    (void)VekWriteMacRegister32(hw->adapter, offset, value);
}

// The platform's register writes answer TRUE when the write went out.
VEK_STATUS WriteStatus(BOOLEAN written) { return written ? VEK_SUCCESS : VEK_IO_FAILURE; }

// Configuration space is only touched for an adapter that was opened to
// enable its PCI device.
bool MayTouchCommandRegister(const pelk_hw* hw) {
    return hw->adapter != nullptr && (hw->adapter->InitFlags & kInitFlagEnablePciDevice) != 0;
}

}  // namespace

extern "C" {

uint32_t pelk_translate_register_q303(uint32_t offset) {
    for (const RegisterTranslation& entry : kQ303Translations) {
        if (entry.offset == offset) return entry.q303_offset;
    }
    return offset;
}

uint32_t pelk_read_reg(pelk_hw* hw, uint32_t offset) { return ReadTranslated(hw, Translate(hw, offset)); }

void pelk_write_reg(pelk_hw* hw, uint32_t offset, uint32_t value) { WriteTranslated(hw, Translate(hw, offset), value); }

uint32_t pelk_read_reg_array(pelk_hw* hw, uint32_t base, uint32_t index) {
    return ReadTranslated(hw, Translate(hw, base) + (index << 2));
}

void pelk_write_reg_array(pelk_hw* hw, uint32_t base, uint32_t index, uint32_t value) {
    WriteTranslated(hw, Translate(hw, base) + (index << 2), value);
}

uint8_t pelk_read_reg_byte(pelk_hw* hw, uint32_t offset) { return VekReadRegister8(Address(hw, offset)); }

void pelk_write_reg_byte(pelk_hw* hw, uint32_t offset, uint8_t value) {
    VekWriteRegister8(Address(hw, offset), value);
}

void pelk_write_flush(pelk_hw* hw) { (void)pelk_read_reg(hw, PELK_STATUS); }

// ---- Flash-controller registers -----------------------------------------------

uint8_t pelk_read_flash_reg8(VEK_ADAPTER_HANDLE, volatile uint8_t* base, uint32_t offset) {
    return VekReadRegister8(base + offset);
}

VEK_STATUS pelk_write_flash_reg8(VEK_ADAPTER_HANDLE, volatile uint8_t* base, uint32_t offset, uint8_t value) {
    return WriteStatus(VekWriteRegister8(base + offset, value));
}

uint16_t pelk_read_flash_reg16(VEK_ADAPTER_HANDLE, volatile uint8_t* base, uint32_t offset) {
    return VekReadRegister16(base + offset);
}

VEK_STATUS pelk_write_flash_reg16(VEK_ADAPTER_HANDLE, volatile uint8_t* base, uint32_t offset, uint16_t value) {
    return WriteStatus(VekWriteRegister16(base + offset, value));
}

uint32_t pelk_read_flash_reg32(VEK_ADAPTER_HANDLE, volatile uint8_t* base, uint32_t offset) {
    return VekReadRegister32(base + offset);
}

VEK_STATUS pelk_write_flash_reg32(VEK_ADAPTER_HANDLE, volatile uint8_t* base, uint32_t offset, uint32_t value) {
    return WriteStatus(VekWriteRegister32(base + offset, value));
}

// ---- Delays -------------------------------------------------------------------

void pelk_usec_delay(uint32_t microseconds) { VekDelayMicroseconds(microseconds); }

void pelk_msec_delay(uint32_t milliseconds) { VekDelayMilliseconds(milliseconds); }

// ---- PCI configuration ----------------------------------------------------------

// A word that does not start a dword is the dword's upper half, whatever its
// byte offset; a word that starts one is its lower half.
void pelk_read_pci_cfg16(pelk_hw* hw, uint32_t offset, uint16_t* value) {
    if (offset > kConfigurationSpaceBytes || hw->adapter == nullptr || value == nullptr) return;
    const bool upper_half = (offset & 3) != 0;
    uint32_t dword = 0;
    if (VekReadPciConfig32Masked(hw->adapter->Location, offset / 4, upper_half ? 0xC : 0x3, &dword) != VEK_SUCCESS) {
        return;
    }
    *value = static_cast<uint16_t>(upper_half ? dword >> 16 : dword & 0xFFFF);
}

void pelk_write_pci_cfg16(pelk_hw* hw, uint32_t offset, uint16_t* value) {
    if (hw->adapter == nullptr || value == nullptr) return;
    (void)VekWritePciConfig16(hw->adapter->Location, offset, *value);
}

bool pelk_nvm_change_consented(const pelk_hw* hw) {
    return hw->adapter != nullptr && (hw->adapter->InitFlags & VEK_INIT_NVM_CHANGE) != 0;
}

void pelk_set_pci_mwi(pelk_hw* hw) {
    if (!MayTouchCommandRegister(hw)) return;
    (void)VekWritePciConfig16(hw->adapter->Location, PELK_PCI_COMMAND_REGISTER,
                              static_cast<uint16_t>(hw->bus.pci_cmd_word | PELK_PCI_COMMAND_MWI));
}

void pelk_clear_pci_mwi(pelk_hw* hw) {
    if (!MayTouchCommandRegister(hw)) return;
    (void)VekWritePciConfig16(hw->adapter->Location, PELK_PCI_COMMAND_REGISTER,
                              static_cast<uint16_t>(hw->bus.pci_cmd_word & ~PELK_PCI_COMMAND_MWI));
}

int32_t pelk_read_pcie_cap_word(pelk_hw*, uint32_t, uint16_t*) { return 1; }

// ---- I/O ports --------------------------------------------------------------------

uint32_t pelk_read_io_port32(pelk_hw*, uint32_t port) { return VekReadPort32(static_cast<uint16_t>(port)); }

void pelk_write_io_port32(pelk_hw*, uint32_t port, uint32_t value) {
    (void)VekWritePort32(static_cast<uint16_t>(port), value);
}

VEK_STATUS pelk_write_register_io32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    return _VekHaptWriteMacRegisterIo32(handle, offset, value);
}

// A read the window refuses (no I/O BAR, an offset past the register set)
// gives all ones, as a read of an absent device does.
uint32_t pelk_read_register_io32(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0xFFFFFFFFu;
    if (_VekHaptReadMacRegisterIo32(handle, offset, &value) != VEK_SUCCESS) value = 0xFFFFFFFFu;
    return value;
}

// ---- Mutexes ------------------------------------------------------------------------

void pelk_mutex_init(pelk_hw*) { pelk_hw_dbg("Shared code requesting mutex init, we ignore"); }

void pelk_mutex_acquire(pelk_hw*) { pelk_hw_dbg("Shared code requesting mutex acquire, we ignore"); }

void pelk_mutex_release(pelk_hw*) { pelk_hw_dbg("Shared code requesting mutex release, we ignore"); }

// ---- Software flag of the integrated-LAN parts ----------------------------------------

int32_t pelk_acquire_swflag_sov8lan_kw(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t extcnf_ctrl = 0;
    bool free = false;
    for (uint32_t i = 0; i < kSwflagAcquireReads; ++i) {
        extcnf_ctrl = pelk_read_reg(hw, PELK_EXTCNF_CTRL);
        if ((extcnf_ctrl & PELK_EXTCNF_CTRL_SWFLAG) == 0) {
            free = true;
            break;
        }
        pelk_msec_delay(1);
    }
    if (!free) {
        pelk_hw_dbg("%s: SW/FW/HW has locked the resource for too long, ignoring. Flag is set, leaving it set.\n",
                    __func__);
        return PELK_SUCCESS;
    }
    pelk_write_reg(hw, PELK_EXTCNF_CTRL, extcnf_ctrl | PELK_EXTCNF_CTRL_SWFLAG);
    for (uint32_t i = 0; i < kSwflagStickReads; ++i) {
        if ((pelk_read_reg(hw, PELK_EXTCNF_CTRL) & PELK_EXTCNF_CTRL_SWFLAG) != 0) return PELK_SUCCESS;
        pelk_msec_delay(1);
    }
    pelk_hw_dbg("%s: Failed to acquire the semaphore. Ignoring anyway\n", __func__);
    return PELK_SUCCESS;
}

void pelk_release_swflag_sov8lan_kw(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const uint32_t extcnf_ctrl = pelk_read_reg(hw, PELK_EXTCNF_CTRL);
    pelk_write_reg(hw, PELK_EXTCNF_CTRL, extcnf_ctrl & ~PELK_EXTCNF_CTRL_SWFLAG);
}

}  // extern "C"
