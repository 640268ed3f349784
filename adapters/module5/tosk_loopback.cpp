// Loopback modes of a 40-gigabit port. Which way a loopback is made depends
// on the firmware (6.0 and later of the first MAC take the loopback command),
// the MAC and the board: the MAC's loopback registers, the switch, the
// copper board's PHY or the Qsm PHY set.
#include "tosk_loopback.h"

#include "shared/tosk_prototype.h"
#include "tosk_flash.h"
#include "tosk_flash_modules.h"
#include "tosk_link.h"
#include "tosk_osdep.h"
#include "tosk_phy.h"
#include "tosk_private.h"
#include "tosk_registers.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_os.h"

namespace {

constexpr uint32_t kDebugLoopback = 0x1000;
// Returned when the VSI can't be read, when the enabling update fails or when an existing VEB
// can't be deleted. EnableMode and DisableMode only compare the result with VEK_SUCCESS.
constexpr VEK_STATUS kSwitchFailed = 0xC86A0006u;

// These numbers cross the interface as plain uint32_t in _VekToskGetLoopbackMode and
// _VekToskSetLoopbackMode, so they must keep their values. Numbers without a kind, such as 3 or 5,
// end in the default branch of EnableMode and give 0.
enum LoopbackKind : uint32_t { kNone = 0, kMac = 1, kPhy = 2, kExternal = 4, kSwitch = 6, kPcs = 7 };

// The loopback command's codes for the MAC and for the backplane boards'
// external loopback on and off.
constexpr uint8_t kCommandNone = 0x00;
constexpr uint8_t kCommandMac = 0x01;
constexpr uint8_t kCommandExternalOn = 0x08;
constexpr uint8_t kCommandExternalOff = 0x10;

// These offsets are those of port 0; per-port users add PortOffset to them.
constexpr uint32_t kLoopbackFirstMac = 0x1E2000;   // bit 15
constexpr uint32_t kLoopbackSecondMac = 0x1E3050;  // bit 0
constexpr uint32_t kMacLoopbackControl = 0x8C260;
constexpr uint32_t kLinkStatus = 0x1E2420;

// Switch section of the VSI information block: valid-section bit 0x01, the
// switch flags in bytes 2-3.
constexpr uint16_t kSwitchSection = 0x0001;
constexpr uint16_t kSwitchVeb = 0x2000;       // frames go through the VEB
constexpr uint16_t kSwitchLoopback = 0x4000;  // the VSI may loop frames back

bool QsmBoard(VEK_ADAPTER_HANDLE handle) { return handle->DeviceId == 0x158A || handle->DeviceId == 0x158B; }
bool BackplaneBoard(VEK_ADAPTER_HANDLE handle) { return handle->DeviceId == 0x37D1 || handle->DeviceId == 0x37D2; }
bool IsCopperBoard(VEK_ADAPTER_HANDLE handle) { return handle->DeviceId == 0x1589; }

// Firmware 6.0 and later of the first MAC loops the MAC back itself.
bool CommandFirmware(VEK_ADAPTER_HANDLE handle, uint32_t version) {
    // The major version sits above the low 16 bits, so 0x5FFFF is the last possible 5.x value and
    // 0x60000, which is 6.0, is the first to pass.
    return handle->MacType == VEK_MAC_TOSK_PF && version > 0x5FFFF;
}

// The port's copy of a per-port register: none in a programming mode or
// with direct register access, where the function sees only its own.
uint32_t PortOffset(VEK_ADAPTER_HANDLE handle) {
    // The private block is used without a null check, so callers need an opened adapter. Registers
    // lie four bytes apart: port 2 gives 8, which turns kLinkStatus 0x1E2420 into 0x1E2428.
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (_VekToskGetFlashProgrammingMode(handle) != 0 || block->direct_access != 0) return 0;
    return 4u * block->hw.port;
}

// The status of the read is dropped, and value starts at zero so that it is never uninitialized. A
// bit test on a read that stored nothing therefore sees the bit as clear.
uint32_t LoopbackRead(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0;
    (void)_VekToskReadRegisterViaFw(handle, offset, &value);
    return value;
}

void WriteRegister(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    (void)_VekToskWriteRegisterViaFw(handle, offset, value);
}

// Clearing comes before setting, so a bit named in both masks ends up set. The read and the write
// are separate accesses, with no lock taken here.
void LoopbackChange(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t set, uint32_t clear) {
    WriteRegister(handle, offset, (LoopbackRead(handle, offset) & ~clear) | set);
}

// The second register form: the flag the opening sets, or the Qsm boards.
bool SecondForm(VEK_ADAPTER_HANDLE handle) {
    // Enabling, disabling and querying the MAC loopback all choose their register through this
    // test. Its answer must not change between enabling and disabling, or the wrong register would
    // be cleared.
    return ToskPrivate(handle)->second_mac_loopback_register != 0 || QsmBoard(handle);
}

bool MacLoopbackOn(VEK_ADAPTER_HANDLE handle) {
    const uint32_t r = PortOffset(handle);
    if (SecondForm(handle)) return (LoopbackRead(handle, kLoopbackSecondMac + r) & 0x1u) != 0;
    return (LoopbackRead(handle, kLoopbackFirstMac + r) & 0x8000u) != 0;
}

// The information block is little-endian and is accessed byte by byte, so neither host byte order
// nor alignment matters. The bytes 0x00 0x40 read as 0x4000.
uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
void PutLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
uint16_t SwitchFlags(const tosk_vsi_context& vsi) { return Get16(vsi.info + 2); }
void SetSwitchFlags(tosk_vsi_context& vsi, uint16_t flags) { PutLe16(vsi.info + 2, flags); }

// ---- The copper board's PHY, as device.register.

bool PhyRead(VEK_ADAPTER_HANDLE handle, const char* function, uint32_t device, uint32_t reg, uint16_t* value) {
    // The caller passes its own name so that the message tells which operation failed. The value
    // may be used only when this returns true.
    const VEK_STATUS status = VekReadPhyRegister16Ex(handle, device, reg, value);
    if (status == VEK_SUCCESS) return true;
    VekMaskedDebugPrint(kDebugLoopback, "%s: VekReadPhyRegister16Ex failed with error: 0x%x - %s\n", function, status,
                        VekGetStatusCodeDescription(status));
    return false;
}

bool WriteCopperPhy(VEK_ADAPTER_HANDLE handle, const char* function, uint32_t device, uint32_t reg, uint16_t value) {
    const VEK_STATUS status = VekWritePhyRegister16Ex(handle, device, reg, value);
    if (status == VEK_SUCCESS) return true;
    VekMaskedDebugPrint(kDebugLoopback, "%s: VekWritePhyRegister16Ex failed with error: 0x%x - %s\n", function, status,
                        VekGetStatusCodeDescription(status));
    return false;
}

// Read, change and write back one PHY register.
bool PhyChange(VEK_ADAPTER_HANDLE handle, const char* function, uint32_t device, uint32_t reg, uint16_t set,
               uint16_t clear) {
    // Nothing is written when the read fails, so the register's other bits are never replaced by
    // guesses. With set 0x8000 and clear 0, a value of 0x0003 is written back as 0x8003.
    uint16_t value = 0;
    if (!PhyRead(handle, function, device, reg, &value)) return false;
    return WriteCopperPhy(handle, function, device, reg, static_cast<uint16_t>((value & ~clear) | set));
}

bool DebugModeOn(VEK_ADAPTER_HANDLE handle, const char* function) {
    const VEK_STATUS status = _VekToskSetPhyDebugMode(handle, TRUE, TRUE);
    if (status == VEK_SUCCESS) return true;
    VekMaskedDebugPrint(kDebugLoopback, "%s: _VekToskSetPhyDebugMode failed with error: 0x%x - %s\n", function, status,
                        VekGetStatusCodeDescription(status));
    return false;
}

// The PHY needs a moment to settle into a loopback: ask `tries` times, a
// second apart.
uint32_t CheckRepeatedly(VEK_ADAPTER_HANDLE handle, uint32_t (*check)(VEK_ADAPTER_HANDLE), unsigned tries) {
    // The wait falls between attempts, not before the first or after the last. Five tries
    // therefore wait at most four seconds and ten tries at most nine, all of it blocking the
    // caller.
    for (unsigned attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) VekDelayMilliseconds(1000);
        if (check(handle) != 0) return 1;
    }
    return 0;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- the copper board

uint32_t _VekToskIsPhyLoopbackTnmsEnabled(VEK_ADAPTER_HANDLE handle) {
    // Three conditions must hold together: the bit the enable function writes, an exact value in
    // 4.0xE812 and a sign in the MAC's link status. A PHY read that fails counts as not enabled,
    // and the debug output tells which condition stopped the check.
    uint16_t value = 0;
    if (!PhyRead(handle, __func__, 4, 0xC444, &value)) return 0;
    if ((value & 0x0800) == 0) {
        VekMaskedDebugPrint(kDebugLoopback, "%s: 1st condition does not met\n", __func__);
        return 0;
    }
    if (!PhyRead(handle, __func__, 4, 0xE812, &value)) return 0;
    if (value != 0x3310) {
        VekMaskedDebugPrint(kDebugLoopback, "%s: 2nd condition does not met\n", __func__);
        return 0;
    }
    // The mask covers bits 30 and 28, and either one is enough.
    if ((LoopbackRead(handle, kLinkStatus + PortOffset(handle)) & 0x50000000u) == 0) {
        VekMaskedDebugPrint(kDebugLoopback, "%s: 3rd condition does not met\n", __func__);
        return 0;
    }
    VekMaskedDebugPrint(kDebugLoopback, "%s: INFO PHY loopback set\n", __func__);
    return 1;
}

// Debug mode comes first, then the PHY, then the MAC control register, and only then the polling.
// A return of 0 can leave the earlier steps in place, which is why EnableMode calls the disable
// function after a failure.
uint32_t _VekToskEnablePhyLoopbackTnms(VEK_ADAPTER_HANDLE handle) {
    if (ToskPrivate(handle) == nullptr) return 0;
    if (!DebugModeOn(handle, __func__)) return 0;
    // The whole register is written, not just one bit. 0x0803 contains the 0x0800 that the check
    // looks for, and disabling writes 0.
    if (!WriteCopperPhy(handle, __func__, 4, 0xC444, 0x0803)) return 0;
    WriteRegister(handle, kMacLoopbackControl + PortOffset(handle), 0x80000404u);
    return CheckRepeatedly(handle, _VekToskIsPhyLoopbackTnmsEnabled, 5);
}

// The result depends on clearing the PHY register; leaving debug mode afterwards is best effort
// and its status is ignored.
uint32_t _VekToskDisablePhyLoopbackTnms(VEK_ADAPTER_HANDLE handle) {
    if (ToskPrivate(handle) == nullptr) return 0;
    if (!WriteCopperPhy(handle, __func__, 4, 0xC444, 0)) return 0;
    (void)_VekToskSetPhyDebugMode(handle, FALSE, FALSE);
    return 1;
}

// This has the same shape as the PHY loopback check and shares its middle condition, but it tests
// the bit in 1.0xE400 and takes the last sign from the PHY instead of the MAC.
uint32_t _VekToskIsExternalLoopbackTnmsEnabled(VEK_ADAPTER_HANDLE handle) {
    uint16_t value = 0;
    if (!PhyRead(handle, __func__, 1, 0xE400, &value)) return 0;
    if ((value & 0x8000) == 0) {
        VekMaskedDebugPrint(kDebugLoopback, "%s: 1st condition does not met\n", __func__);
        return 0;
    }
    if (!PhyRead(handle, __func__, 4, 0xE812, &value)) return 0;
    if (value != 0x3310) {
        VekMaskedDebugPrint(kDebugLoopback, "%s: 2nd condition does not met\n", __func__);
        return 0;
    }
    if (!PhyRead(handle, __func__, 7, 0x0001, &value)) return 0;
    // Both bits, 0x20 and 0x04, must be set. A value of 0x20 alone fails, hence the comparison
    // with the full mask.
    if ((value & 0x24) != 0x24) {
        VekMaskedDebugPrint(kDebugLoopback, "%s: 3rd condition does not met\n", __func__);
        return 0;
    }
    VekMaskedDebugPrint(kDebugLoopback, "%s: INFO external loopback set\n", __func__);
    return 1;
}

uint32_t _VekToskEnableExternalLoopbackTnms(VEK_ADAPTER_HANDLE handle) {
    if (ToskPrivate(handle) == nullptr) return 0;
    if (!DebugModeOn(handle, __func__)) return 0;
    // Only bit 15 changes here, unlike the PHY loopback's register, which is written whole.
    // Disabling clears the same bit.
    if (!PhyChange(handle, __func__, 1, 0xE400, 0x8000, 0)) return 0;
    WriteRegister(handle, kMacLoopbackControl + PortOffset(handle), 0x80000404u);
    return CheckRepeatedly(handle, _VekToskIsExternalLoopbackTnmsEnabled, 10);
}

uint32_t _VekToskDisableExternalLoopbackTnms(VEK_ADAPTER_HANDLE handle) {
    if (ToskPrivate(handle) == nullptr) return 0;
    if (!PhyChange(handle, __func__, 1, 0xE400, 0, 0x8000)) return 0;
    (void)_VekToskSetPhyDebugMode(handle, FALSE, FALSE);
    return 1;
}

// ---------------------------------------------------------------- MAC registers

uint32_t _VekToskSetLoopbackModeMac(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    // Enabling and disabling follow the same path: debug mode on, the loopback register and the
    // control register, then a per-port register, and debug mode off. Register write errors aren't
    // reported, so a return of 1 means that the sequence ran; _VekToskGetLoopbackMode can confirm
    // the state.
    VekMaskedDebugPrint(TOSK_DEBUG_TRACE, "Entering %s\n", __func__);
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return 0;
    (void)_VekToskSetPhyDebugMode(handle, TRUE, FALSE);
    const uint32_t r = PortOffset(handle);
    const uint32_t control = kMacLoopbackControl + r;
    const bool second = SecondForm(handle);
    const uint32_t port = block->hw.port;
    if (enable) {
        const uint32_t saved = LoopbackRead(handle, control);
        // The disable path takes the original bits from this copy. Enabling twice without
        // disabling in between would overwrite it with loopback values and lose the originals.
        block->mac_loopback_saved_control = saved;
        // Bit 29 goes off, bit 30 goes on and the field in bits 8 to 10 is emptied for the value
        // chosen below. A saved 0x20000300 becomes 0x40000000 here, then 0x40000400 in the first
        // form or 0x40000500 in the second.
        uint32_t value = ((saved & ~0x20000000u) | 0x40000000u) & ~0x700u;
        if (!second) {
            LoopbackChange(handle, kLoopbackFirstMac + r, 0x8000u, 0);
            value |= 0x400u;
        } else {
            // On these boards the field in bits 16 to 21 is set to 8 and the lowest two bits to 2.
            // Clearing both fields first keeps old bits from mixing in.
            if (QsmBoard(handle)) value = (value & ~0x003F0003u) | 0x00080002u;
            LoopbackChange(handle, kLoopbackSecondMac + r, 0x1u, 0);
            value |= 0x500u;
        }
        // Bit 23 is cleared whatever the saved value held.
        WriteRegister(handle, control, value & ~0x00800000u);
    } else {
        if (!second) {
            LoopbackChange(handle, kLoopbackFirstMac + r, 0, 0x8000u);
        } else {
            LoopbackChange(handle, kLoopbackSecondMac + r, 0, 0x1u);
        }
        // Bit 29 and the field in bits 8 to 10 come back from the saved copy, while the rest keeps
        // its present value. With 0x40000400 in the register and 0x20000300 saved, bit 30 and the
        // field are removed and 0x20000300 is written.
        constexpr uint32_t kRestored = 0x20000700u;
        const uint32_t value = LoopbackRead(handle, control) & ~0x40000000u & ~kRestored;
        WriteRegister(handle, control, value | (block->mac_loopback_saved_control & kRestored));
    }
    // Ports 0 and 1 each have a register of their own, which can be written whole: 7 adds bits 1
    // and 2 to the 1 that is written when disabling.
    if (port == 0 || port == 1) {
        WriteRegister(handle, port == 0 ? 0x8E040 : 0x8E044, enable ? 7u : 1u);
    } else {
        WriteRegister(handle, 0xA4038, 0xF0009038u);
        // The remaining ports share 0xA403C, port 2 with bits 1 and 2 and the other with bits 4
        // and 5. It must be changed by read and write so that one port doesn't disturb its
        // neighbour's bits.
        const uint32_t bits = port == 2 ? 0x06u : 0x30u;
        LoopbackChange(handle, 0xA403C, enable ? bits : 0, enable ? 0 : bits);
    }
    (void)_VekToskSetPhyDebugMode(handle, FALSE, FALSE);
    return 1;
}

// ---------------------------------------------------------------- the switch

VEK_STATUS _VekToskSetLoopbackOnSwitch(VEK_ADAPTER_HANDLE handle, uint32_t mode, BOOLEAN enable) {
    VekMaskedDebugPrint(kDebugLoopback, "Entering %s\n", __func__);
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    tosk_hw* hw = &block->hw;
    // This is a reference to the adapter's own VSI context, so the flags set below stay there
    // after the call. Reading it afresh first means the update builds on the firmware's current
    // settings.
    tosk_vsi_context& vsi = block->main_vsi;
    if (tosk_aq_get_vsi_params(hw, &vsi, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kDebugLoopback, "ERROR: failed to get VSI parameters\n");
        return kSwitchFailed;
    }
    // The MAC loopback of the first MAC needs only the VSI's permission;
    // the others go through a VEB of their own.
    const bool veb = handle->MacType == VEK_MAC_TOSK_SDM_PF || mode != kMac;
    if (enable) {
        // Enabling marks the switch section as the only valid one, replacing whatever section bits
        // the read returned. Disabling adds the bit to those already there.
        PutLe16(vsi.info, kSwitchSection);
        uint16_t flags = SwitchFlags(vsi);
        if (veb) {
            // Zero means that no VEB exists. Clearing the field before the call keeps an
            // identifier from an earlier run from lingering.
            block->veb_seid = 0;
            VekMaskedDebugPrint(kDebugLoopback, "Create VEB\n");
            if (tosk_aq_add_veb(hw, vsi.uplink_seid, vsi.seid, 1, false, &block->veb_seid, false, nullptr) !=
                TOSK_SUCCESS) {
                // This failure doesn't end the call. The VSI is still given kSwitchLoopback, and
                // only kSwitchVeb stays out of the flags.
                VekMaskedDebugPrint(kDebugLoopback, "ERROR: Cannot create VEB - HwStatus=%x\n", hw->aq.asq_last_status);
            } else {
                flags |= kSwitchVeb;
            }
        }
        // Starting from flags of 0, the result is 0x6000 with a VEB and 0x4000 without one.
        SetSwitchFlags(vsi, flags | kSwitchLoopback);
        if (tosk_aq_update_vsi_params(hw, &vsi, nullptr) != TOSK_SUCCESS) {
            VekMaskedDebugPrint(kDebugLoopback, "ERROR: failed to update VSI parameters\n");
            return kSwitchFailed;
        }
        return VEK_SUCCESS;
    }
    if (veb) {
        VekMaskedDebugPrint(kDebugLoopback, "Disable VEB.\n");
        if (block->veb_seid != 0) {
            // All outputs are null because the query only asks whether the VEB still exists. One
            // that is already gone earns a warning and its identifier is forgotten, whereas a
            // failed deletion returns with the identifier kept, so a later call can try again.
            if (tosk_aq_get_veb_parameters(hw, block->veb_seid, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr) != TOSK_SUCCESS) {
                VekMaskedDebugPrint(kDebugLoopback, "WARNING: Cannot find specified VEB with SEID: 0x%X.\n",
                                    block->veb_seid);
            } else if (tosk_aq_delete_element(hw, block->veb_seid, nullptr) != TOSK_SUCCESS) {
                VekMaskedDebugPrint(kDebugLoopback, "ERROR: Can't disable VEB with SEID: 0x%X.\n", block->veb_seid);
                return kSwitchFailed;
            }
            block->veb_seid = 0;
        }
    }
    PutLe16(vsi.info, Get16(vsi.info) | kSwitchSection);
    SetSwitchFlags(vsi, SwitchFlags(vsi) & ~kSwitchVeb);
    if (tosk_aq_update_vsi_params(hw, &vsi, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kDebugLoopback, "ERROR: failed to update VSI parameters\n");
    }
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- the modes

VEK_STATUS _VekToskGetLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode) {
    // Probes run from the firmware's report through the PHYs to the switch and the MAC registers,
    // and most return at the first hit. A status other than success means that the mode couldn't
    // be determined.
    VekMaskedDebugPrint(TOSK_DEBUG_TRACE, "Entering %s\n", __func__);
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr || mode == nullptr) return VEK_INVALID_PARAMETER;
    tosk_hw* hw = &block->hw;
    *mode = kNone;
    if (hw->is_fpga) {
        uint32_t value = 0;
        (void)VekReadMacRegister32(handle, kLoopbackFirstMac, &value);
        *mode = (value & 0x8000u) != 0 ? kMac : kNone;
        return VEK_SUCCESS;
    }
    // This refreshes link_info.loopback, which is read below. A failure is only logged, and the
    // value already in hw is then used.
    if (tosk_aq_get_link_info(hw, true, nullptr, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kDebugLoopback, "ERROR: failed to get link info - HW status = %x\n",
                            hw->aq.asq_last_status);
    }
    uint32_t version = 0;
    // Without the version the loopback byte can't be interpreted, so this failure is returned to
    // the caller.
    const VEK_STATUS read = _VekToskGetFlashFwVersion(handle, &version);
    if (read != VEK_SUCCESS) {
        VekMaskedDebugPrint(kDebugLoopback, "Can't read FW version from device. \n");
        return read;
    }
    // The meaning of this byte depends on the firmware. Where the last branch of the chain below
    // applies, 1 is a PHY, 2 an external and 4 a MAC loopback, while command firmware uses 1 for
    // the MAC.
    const uint8_t loopback = hw->link_info.loopback;
    if (CommandFirmware(handle, version)) {
        // The low six bits are the code and the top two qualify it. So 0x03 is a PHY loopback and
        // 0x43, with the same code 3, an external one.
        const uint8_t code = loopback & 0x3F;
        // This case doesn't return: kMac stands unless one of the later probes finds another
        // loopback.
        if (code == 1) {
            *mode = kMac;
        } else if (code == 3 || code == 4) {
            *mode = (loopback & 0xC0) != 0 ? kExternal : kPhy;
            return VEK_SUCCESS;
        }
    } else if (handle->DeviceId == 0x37D1 && version > 0x30000) {
        // The PHY's page register selects what register 18 shows.
        uint16_t page = 0;
        uint16_t status = 0;
        // The current page is kept, page 6 selected, register 18 read and the old page written
        // back, since later accesses depend on the selected page. Each step runs only if the one
        // before it succeeded.
        VEK_STATUS result = VekReadPhyRegister16(handle, 22, &page);
        if (result == VEK_SUCCESS) result = VekWritePhyRegister16(handle, 22, 6);
        if (result == VEK_SUCCESS) result = VekReadPhyRegister16(handle, 18, &status);
        if (result == VEK_SUCCESS) result = VekWritePhyRegister16(handle, 22, page);
        if (result != VEK_SUCCESS) return result;
        if ((status & 0x8) != 0) {
            *mode = kExternal;
            return VEK_SUCCESS;
        }
    } else if (handle->DeviceId == 0x37D2 && version > 0x30000) {
        uint16_t value = 0;
        // A failed read isn't an error here, unlike in the branch above; the search goes on with
        // the general probes.
        if (VekReadPhyRegister16Ex(handle, 1, 0xE400, &value) == VEK_SUCCESS && (value & 0x8000) != 0) {
            *mode = kExternal;
            return VEK_SUCCESS;
        }
    } else if (loopback == 1 || loopback == 2 || loopback == 4) {
        *mode = loopback == 2 ? kExternal : loopback == 4 ? kMac : kPhy;
        return VEK_SUCCESS;
    }
    if (IsCopperBoard(handle)) {
        if (_VekToskIsExternalLoopbackTnmsEnabled(handle) != 0) {
            *mode = kExternal;
            return VEK_SUCCESS;
        }
        if (_VekToskIsPhyLoopbackTnmsEnabled(handle) != 0) {
            *mode = kPhy;
            return VEK_SUCCESS;
        }
    }
    if (QsmBoard(handle)) {
        uint16_t value = 0;
        // The PCS bit is tested before the PMA bit, so kPcs is reported when both are set. A read
        // that fails counts as a clear bit.
        if (VekReadPhyRegister16Ex(handle, 3, 0x2000, &value) == VEK_SUCCESS && (value & 0x4000) != 0) {
            *mode = kPcs;
            return VEK_SUCCESS;
        }
        if (VekReadPhyRegister16Ex(handle, 1, 0x0000, &value) == VEK_SUCCESS && (value & 0x0001) != 0) {
            VekMaskedDebugPrint(kDebugLoopback, "PMA loopback is set.\n");
            *mode = kPhy;
            return VEK_SUCCESS;
        }
    }
    if (tosk_aq_get_vsi_params(hw, &block->main_vsi, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kDebugLoopback, "ERROR: failed to get VSI parameters\n");
        // The query still succeeds, with the mode found so far: kNone, or kMac from the command
        // firmware's code.
        return VEK_SUCCESS;
    }
    // The VSI flag alone doesn't prove a switch loopback, because the MAC loopback of
    // VEK_MAC_TOSK_SDM_PF also goes through a VEB. switch_loopback, which EnableMode sets for
    // kSwitch alone, tells the two apart.
    if ((SwitchFlags(block->main_vsi) & kSwitchVeb) != 0 && block->switch_loopback != 0) *mode = kSwitch;
    // The MAC registers are asked last and override a switch loopback.
    if (MacLoopbackOn(handle)) *mode = kMac;
    return VEK_SUCCESS;
}

}  // extern "C"

namespace {

// The loopback command; 1 when the firmware took it. The MAC loopback
// reports how the command went.
uint32_t LoopbackCommand(tosk_hw* hw, uint8_t mode, uint8_t type, const char* done = nullptr,
                         const char* failed = nullptr) {
    const bool taken = tosk_aq_set_lb_modes(hw, mode, type, 0, nullptr) == TOSK_SUCCESS;
    // Callers that pass no texts, as the external loopback does, get no message.
    const char* message = taken ? done : failed;
    if (message != nullptr) VekMaskedDebugPrint(kDebugLoopback, "%s", message);
    return taken ? 1 : 0;
}

// The link PHY types of the Qsm boards whose MAC loopback the firmware
// makes further in.
bool DeepMacLoopback(uint32_t phy_type) {
    return phy_type == 2 || phy_type == 3 || phy_type == 11 || phy_type == 12 || (phy_type >= 19 && phy_type <= 23);
}

// Expects any other loopback to be off already, which _VekToskSetLoopbackMode sees to. Returns 1
// on success and 0 on failure or when the board can't do the mode.
uint32_t EnableMode(VEK_ADAPTER_HANDLE handle, VEK_TOSK_ADAPTER_INTERFACE* block, uint32_t mode, uint32_t version) {
    tosk_hw* hw = &block->hw;
    switch (mode) {
    case kMac:
        if (CommandFirmware(handle, version)) {
            uint8_t type = 0;
            if (QsmBoard(handle)) {
                // The PHY type must be current because it selects the command's type. If the query
                // fails, the type stays 0 and the command is sent all the same.
                if (tosk_aq_get_link_info(hw, true, nullptr, nullptr) != TOSK_SUCCESS) {
                    VekMaskedDebugPrint(kDebugLoopback, "AQ command before enabling MAC loopback failed. \n");
                } else if (DeepMacLoopback(hw->link_info.phy_type)) {
                    type = 2;
                }
            }
            return LoopbackCommand(hw, kCommandMac, type, "AQ command for enabling MAC loopback succeeded. \n",
                                   "AQ command for enabling MAC loopback failed. \n");
        }
        VekMaskedDebugPrint(kDebugLoopback,
                            "AQ command for enabling MAC loopback is not implemented, reverting to old method \n");
        // Without the VSI's permission the looped frames would be dropped.
        if (_VekToskSetLoopbackOnSwitch(handle, kMac, TRUE) != VEK_SUCCESS) return 0;
        return _VekToskSetLoopbackModeMac(handle, TRUE);
    case kPhy:
        if (QsmBoard(handle)) return _VekToskQsmSetPmaLoopback(handle, TRUE);
        if (IsCopperBoard(handle)) {
            // A failed attempt may have left the PHY register and debug mode switched, so it is
            // undone before 0 is returned.
            if (_VekToskEnablePhyLoopbackTnms(handle) != 0) return 1;
            (void)_VekToskDisablePhyLoopbackTnms(handle);
        }
        return 0;
    case kExternal:
        if (IsCopperBoard(handle)) {
            if (_VekToskEnableExternalLoopbackTnms(handle) != 0) return 1;
            (void)_VekToskDisableExternalLoopbackTnms(handle);
            return 0;
        }
        if (BackplaneBoard(handle) && version > 0x30000) {
            return LoopbackCommand(hw, kCommandExternalOn, 0);
        }
        return 0;
    case kSwitch:
        if (_VekToskSetLoopbackOnSwitch(handle, kSwitch, TRUE) != VEK_SUCCESS) return 0;
        // Set only after the switch accepted the change, as _VekToskGetLoopbackMode relies on it
        // to recognise this mode.
        block->switch_loopback = 1;
        return 1;
    case kPcs:
        return QsmBoard(handle) ? _VekToskQsmSetPcsLoopback(handle, TRUE) : 0;
    default:
        return 0;
    }
}

uint32_t DisableMode(VEK_ADAPTER_HANDLE handle, VEK_TOSK_ADAPTER_INTERFACE* block, uint32_t current,
                     uint32_t version) {
    tosk_hw* hw = &block->hw;
    // The branch follows the loopback found to be active, and the firmware and board tests mirror
    // those of EnableMode, so each loopback is undone the way it was made. Change both functions
    // together.
    switch (current) {
    case kMac:
        if (CommandFirmware(handle, version)) {
            return LoopbackCommand(hw, kCommandNone, 0, "AQ command for disabling MAC loopback succeeded. \n",
                                   "AQ command for disabling MAC loopback failed. \n");
        }
        (void)_VekToskSetLoopbackOnSwitch(handle, kMac, FALSE);
        // The result comes from the register step alone; the status of the switch step before it
        // is ignored.
        return _VekToskSetLoopbackModeMac(handle, FALSE);
    case kPhy:
        if (QsmBoard(handle)) return _VekToskQsmSetPmaLoopback(handle, FALSE);
        return IsCopperBoard(handle) ? _VekToskDisablePhyLoopbackTnms(handle) : 0;
    case kExternal:
        if (IsCopperBoard(handle)) return _VekToskDisableExternalLoopbackTnms(handle);
        if (BackplaneBoard(handle) && version > 0x30000) {
            return LoopbackCommand(hw, kCommandExternalOff, 0);
        }
        return 0;
    case kSwitch:
        if (_VekToskSetLoopbackOnSwitch(handle, kSwitch, FALSE) != VEK_SUCCESS) return 0;
        // Cleared only on success, so after a failed VEB deletion the mode can still be recognised
        // and disabled again.
        block->switch_loopback = 0;
        return 1;
    case kPcs:
        return QsmBoard(handle) ? _VekToskQsmSetPcsLoopback(handle, FALSE) : 0;
    default:
        return 0;
    }
}

}  // namespace

extern "C" {

// Returns 1 when the port is in the requested mode as far as the steps can tell, otherwise 0; the
// reason for a failure appears only in the debug output.
uint32_t _VekToskSetLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    VekMaskedDebugPrint(0x11000, "Entering %s\n", __func__);
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return 0;
    if (block->hw.is_fpga) return tosk_set_fpga_loopback(handle, mode);
    uint32_t version = 0;
    if (_VekToskGetFlashFwVersion(handle, &version) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kDebugLoopback, "Can't read FW version from device. \n");
        return 0;
    }
    uint32_t current = kNone;
    if (_VekToskGetLoopbackMode(handle, &current) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kDebugLoopback, "ERROR: Failed to get Loopback mode\n");
        return 0;
    }
    // Asking for the present mode changes nothing, which also keeps the MAC path from saving its
    // control register twice.
    if (mode == current) return 1;
    if (mode == kNone) return DisableMode(handle, block, current, version);
    // One loopback at a time: the current one goes first.
    if (current != kNone) {
        // The recursion is one level deep, since a call with kNone returns before this point.
        // Going from kPhy to kMac, the inner call runs DisableMode for kPhy and the outer one then
        // enables kMac. If that last step fails, the earlier loopback isn't brought back.
        const uint32_t reset = _VekToskSetLoopbackMode(handle, kNone);
        if (reset == 0) {
            VekMaskedDebugPrint(kDebugLoopback, "ERROR: Failed to reset Loopback mode to LPBK_NONE\n");
            return reset;
        }
    }
    return EnableMode(handle, block, mode, version);
}

}  // extern "C"
