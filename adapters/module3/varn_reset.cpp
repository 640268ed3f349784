// The link reset of a 10-gigabit adapter (new settings, their loopback
// place, the link set-up), adapter stop, PHY register access through the
// shared code, and the identification LED.
#include "shared/varn_osdep.h"
#include "shared/varn_parts_early.h"
#include "shared/varn_slot_api.h"
#include "shared/varn_status.h"
#include "shared/varn_type.h"
#include "vek_phynvm.h"
#include "varn_txrx.h"
#include "vek_private.h"

namespace {

constexpr uint32_t CTRL = 0x00000;
constexpr uint32_t MACC_LINE = 0x042B8;
// ORed in to start the line loop and masked out to end it, so the other bits of MACC_LINE keep
// their values.
constexpr uint32_t kLineLoopback = 1u << 11;
constexpr uint32_t kPcsDevice = 4;
constexpr uint16_t kPcsLoopback = 1u << 14;
constexpr uint32_t LEDCTL = 0x00200;
constexpr uint32_t kCtrlLinkReset = 1u << 3;
// _VekVarnResetPhy adds this bit to the caller's print mask for the length of the reset only.
constexpr uint32_t kSharedCodeMessages = 0x40;
constexpr uint32_t kDefaultOffloadMode = 0x50;
// Covers bits 28 to 30. The test against it is for nonzero, so one of the three bits in
// OffloadCapabilities is enough.
constexpr uint32_t kDoubleVlanCapabilities = 0x70000000;
// Holds the kLinkResetLog bit 0x1000 together with 0x10000.
constexpr uint32_t kResetMessages = 0x11000;
constexpr uint32_t kLinkResetLog = 0x1000;
constexpr uint32_t kFpgaResetSettleMs = 1000;
constexpr uint32_t kPlainPhyDevice = 1;
constexpr uint32_t kPhyTenGigabitTnx = 2;
constexpr uint32_t kPhyTnxAq = 3;
constexpr uint32_t kQ351SettleMs = 150;
constexpr uint32_t kLedBlinkControl = 0x4E;
constexpr uint32_t kExternalLedRegister = 0xC430;
constexpr uint32_t kExternalLedDevice = 30;

// Both the MAC type and one of three PHY ids must match. The LED code then uses index 2 instead of
// 0 when toggling, and a register two higher when blinking.
bool HasEmaLedIds(VEK_ADAPTER_HANDLE handle, const varn_hw* hw) {
    return handle->MacType == VEK_MAC_VARN_Q503EM_A &&
           (hw->phy.id == 0x01540240 || hw->phy.id == 0x01540241 || hw->phy.id == 0x01540242);
}

// Folds each shared-code error into one value, so callers of the PHY register functions learn that
// an access failed but not why.
VEK_STATUS HardwareStatus(int32_t status) { return status == VARN_SUCCESS ? VEK_SUCCESS : VEK_HARDWARE_FAILURE; }

}  // namespace

extern "C" {

// Applies link settings in a fixed order: choose them, check the speed against the adapter's
// capabilities, set the loopback place, then set up the link. A null requested reapplies the
// settings held in the handle. A null result skips reading the link state back. The returned
// status tells only whether the speed was accepted, because the results of the hardware calls are
// dropped.
VEK_STATUS _VekVarnResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS* result) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(kResetMessages, "Entering VekVarnResetLink ....\n");
    VEK_LINK_SETTINGS settings = handle->LinkSettings;
    if (requested != nullptr) {
        settings = *requested;
        handle->LinkSettings = settings;
        VekMaskedDebugPrint(kLinkResetLog, "VekVarnResetLink - New specified settings:\n");
        VekMaskedDebugPrint(kLinkResetLog, " AutoNegEnabled               = %d\n", static_cast<int>(settings.AutoNegEnabled));
        VekMaskedDebugPrint(kLinkResetLog, " AutoNegAdvertisedFlowControl = 0x%X\n", settings.AutoNegAdvertisedFlowControl);
        VekMaskedDebugPrint(kLinkResetLog, " AutoNegAdvertisedSpeedDuplex = 0x%X\n", settings.AutoNegAdvertisedSpeedDuplex);
        VekMaskedDebugPrint(kLinkResetLog, " ForcedSpeedDuplex            = 0x%X\n", settings.ForcedSpeedDuplex);
        VekMaskedDebugPrint(kLinkResetLog, " LoopbackMode                 = 0x%X\n", settings.LoopbackMode);
    }
    VEK_STATUS answer = VEK_SUCCESS;
    uint32_t speed = 0;
    bool supported = true;
    // With a loopback mode on, both the capability check and varn_setup_link are skipped, and
    // supported stays true.
    if (settings.LoopbackMode == VEK_LOOPBACK_MODE_NONE) {
        VekMaskedDebugPrint(kLinkResetLog, "VEK_LOOPBACK_MODE_NONE is set\n");
        // Starts at zero, so if the query leaves it unwritten, a request with any speed bit set is
        // refused.
        uint32_t capabilities = 0;
        (void)VekGetLinkCapabilities(handle, &capabilities);
        if (settings.AutoNegEnabled == 1) {
            VekMaskedDebugPrint(kLinkResetLog, "Autoneg link reset\n");
            speed = settings.AutoNegAdvertisedSpeedDuplex;
            // One advertised bit outside the capabilities refuses the whole request. With
            // capabilities 0xA0 and speed 0x30, 0x30 & ~0xA0 leaves 0x10, so nothing is
            // programmed, although 0x20 alone would have passed.
            if ((speed & ~capabilities) != 0) {
                VekMaskedDebugPrint(kLinkResetLog, "Unsupported autoneg speed settings 0x%X, adapter capabilities 0x%X\n",
                                    speed, capabilities);
                supported = false;
            }
        } else if ((settings.ForcedSpeedDuplex & ~capabilities) != 0) {
            VekMaskedDebugPrint(kLinkResetLog, "Forcing an unsupported speed\n");
            supported = false;
        } else {
            VekMaskedDebugPrint(kLinkResetLog, "Forced link reset\n");
            speed = settings.ForcedSpeedDuplex;
        }
    }
    // A refused request leaves the loopback place and link set-up untouched, yet the state read
    // into result below still takes place.
    if (!supported) {
        answer = 1;
    } else {
        handle->LinkSettings = settings;
        (void)_VekVarnSetLoopbackMode(handle, &settings);
        if (settings.LoopbackMode == VEK_LOOPBACK_MODE_NONE) {
            VekMaskedDebugPrint(kLinkResetLog, "Calling varn_setup_link\n");
            (void)varn_setup_link(hw, speed, false);
        }
        if (handle->MacType == VEK_MAC_VARN_Q352 && settings.LoopbackMode == 3) (void)varn_reset_pipeline_q352(hw);
    }
    if (result != nullptr) {
        (void)VekGetLinkState(handle, result);
        if (handle->MacType == VEK_MAC_VARN_Q351) VekDelayMilliseconds(kQ351SettleMs);
    }
    return answer;
}

// Frames from the line turn round at the PHY (a PHY with the loop in its
// PCS control) or in the MAC; not while another loopback place is on.
VEK_STATUS _VekVarnSetLineLoopback(VEK_ADAPTER_HANDLE handle, BOOLEAN on) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_LINK_STATE state{};
    state.Size = sizeof(state);
    (void)VekGetLinkState(handle, &state);
    if (hw->phy.type == kPhyTenGigabitTnx) {
        uint16_t control = 0;
        (void)varn_read_phy_reg(hw, 0, kPcsDevice, &control);
        control = on ? static_cast<uint16_t>(control | kPcsLoopback) : static_cast<uint16_t>(control & ~kPcsLoopback);
        (void)varn_write_phy_reg(hw, 0, kPcsDevice, control);
        return VEK_SUCCESS;
    }
    // Only switching on can be refused here. Switching off goes through whatever loopback mode is
    // reported.
    if (on && state.LoopbackMode != VEK_LOOPBACK_MODE_NONE) return VEK_NOT_IMPLEMENTED;
    // Read, change one bit, write back: a value of 0x0005 becomes 0x0805 when on, and returns to
    // 0x0005 when off.
    const uint32_t value = varn_read_reg(hw, MACC_LINE);
    varn_write_reg(hw, MACC_LINE, on ? value | kLineLoopback : value & ~kLineLoopback);
    return VEK_SUCCESS;
}

// Success means only that the handle was valid, since the status of varn_stop_adapter is dropped.
VEK_STATUS _VekVarnStopAdapter(VEK_ADAPTER_HANDLE handle) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    (void)varn_stop_adapter(hw);
    return VEK_SUCCESS;
}

// The shared code's own prints come along while the PHY resets, and the
// over-temperature check is skipped: a reset is how an overheated PHY is
// brought back.
VEK_STATUS _VekVarnResetPhy(VEK_ADAPTER_HANDLE handle) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(0x800, "Calling into shared code to reset the PHY\n");
    // The mask is saved before the extra bit goes in and put back before the status is examined,
    // so a failed reset also leaves the caller's print mask and the over-temperature flag as they
    // should be between resets.
    const VEK_DEBUG_PRINT_MASK mask = VekGetDebugPrintMask();
    VekSetDebugPrintMask(mask | kSharedCodeMessages);
    hw->phy.reset_if_overtemp = true;
    const int32_t status = varn_reset_phy(hw);
    hw->phy.reset_if_overtemp = false;
    VekSetDebugPrintMask(mask);
    // A PHY without a reset in the shared code is told apart from one whose reset failed. Other
    // errors all become VEK_VARN_ADAPTER_RESET_FAILED.
    if (status == VARN_SUCCESS) return VEK_SUCCESS;
    return status == VARN_NOT_IMPLEMENTED ? VEK_NOT_IMPLEMENTED : VEK_VARN_ADAPTER_RESET_FAILED;
}

// Resets the hardware, returns the handle and interface block to their starting values, starts the
// adapter again and then applies the default link settings. Queue choice, offload mode and packet
// buffer modes set earlier do not survive it. The returned status is that of VekStartAdapter
// alone.
VEK_STATUS _VekVarnResetAdapter(VEK_ADAPTER_HANDLE handle) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    varn_hw* hw = &block->hw;
    const bool q35x = handle->MacType == VEK_MAC_VARN_Q351 || handle->MacType == VEK_MAC_VARN_Q352;
    // These two MAC types get a link reset and a fresh PHY identification before the main reset.
    if (q35x) {
        varn_write_reg(hw, CTRL, varn_read_reg(hw, CTRL) | kCtrlLinkReset);
        VekDelayMilliseconds(1);
        // Polls up to ten times, a microsecond apart, for the hardware to clear the bit. If it
        // stays set, the reset carries on all the same.
        for (uint32_t i = 0; i < 10; ++i) {
            VekDelayMicroseconds(1);
            if ((varn_read_reg(hw, CTRL) & kCtrlLinkReset) == 0) break;
        }
        VekDelayMilliseconds(50);
        (void)_VekVarnIdentifyPhy(handle);
    }
    // Stays set over both the hardware reset and the copper speed set-up, and is cleared only
    // after them.
    hw->phy.reset_if_overtemp = true;
    // A full reset is forced only when nothing blocks a PHY reset.
    hw->force_full_reset = !VekCheckIfPhyResetIsBlocked(handle);
    (void)varn_reset_hw(hw);
    if (hw->phy.type == varn_phy_ext_copper) (void)varn_setup_phy_link_speed(hw, 0xA0, false);
    hw->phy.reset_if_overtemp = false;
    // An FPGA platform comes out of the reset far more slowly than silicon.
    if (hw->mac.fpga_platform) VekDelayMilliseconds(kFpgaResetSettleMs);

    (void)_VekVarnClearTransmitBufferMarks(handle);
    handle->CurrentOffloadMode = kDefaultOffloadMode;
    (void)VekSetCurrentTxQueue(handle, 0);
    (void)VekSetCurrentRxQueue(handle, 0);
    if ((handle->InitFlags & VARN_FLAG_HARDWARE) != 0) (void)_VekVarnSetDriverLoaded(handle, 1);
    block->CurrentTxQueue = 0;
    block->CurrentRxQueue = 0;
    block->TxPacketBufferMode = 0;
    block->RxPacketBufferMode = 0;
    // The transmit size is doubled for Q351 alone, while the receive size below is raised for Q351
    // and Q352 alike. A Q352 thus gets 0x28000 for transmit and 0x80000 for receive.
    block->TxPacketBufferSize = handle->MacType == VEK_MAC_VARN_Q351 ? 0x50000 : 0x28000;
    block->RxPacketBufferSize = q35x ? 0x80000 : 0x60000;
    // Cleared ahead of VekStartAdapter, so that the start begins with the adapter marked as not
    // initialized.
    handle->HardwareInitialized = FALSE;
    const VEK_STATUS answer = VekStartAdapter(handle);

    // Must come before the loopback call, which takes its mode from the same structure. Both run
    // even when the start failed.
    _VekVarnSetDefaultLinkSettings(handle, &handle->LinkSettings);
    (void)_VekVarnSetLoopbackMode(handle, &handle->LinkSettings);
    if ((handle->OffloadCapabilities & kDoubleVlanCapabilities) != 0) (void)VekEnableDoubleVlanTag(handle, FALSE);
    return answer;
}

// The handle is checked first, then the value pointer; a null pointer returns 1 without touching
// the PHY. The shared code takes the register before the device, the reverse of this function's
// own order, so take care when changing the call.
VEK_STATUS _VekVarnReadPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t* value) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return 1;
    return HardwareStatus(varn_read_phy_reg(hw, reg, device, value));
}

VEK_STATUS _VekVarnWritePhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t value) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    return HardwareStatus(varn_write_phy_reg(hw, reg, device, value));
}

// Short form for registers of device 1; the handle and pointer checks are left to the Ex function.
VEK_STATUS _VekVarnReadPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value) {
    return _VekVarnReadPhyRegister16Ex(handle, kPlainPhyDevice, reg, value);
}

VEK_STATUS _VekVarnWritePhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value) {
    return _VekVarnWritePhyRegister16Ex(handle, kPlainPhyDevice, reg, value);
}

// Only the two TNX PHY types get as far as the firmware query. For others the version is left
// unwritten.
VEK_STATUS _VekVarnGetPhyFwVersion(VEK_ADAPTER_HANDLE handle, uint16_t* version) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (hw->phy.type != kPhyTenGigabitTnx && hw->phy.type != kPhyTnxAq) return VEK_FEATURE_NOT_ENABLED_IN_HW;
    return static_cast<VEK_STATUS>(varn_get_phy_firmware_version(hw, version));
}

// If the PHY id can't be read, the LED is left alone and the caller still gets success.
VEK_STATUS _VekVarnToggleAdapterLed(VEK_ADAPTER_HANDLE handle, BOOLEAN on) {
    varn_hw* hw = VarnHw(handle);
    uint32_t identifier = 0;
    if (_VekVarnGetPhyId(handle, &identifier) != VEK_SUCCESS) return VEK_SUCCESS;
    uint32_t index = 2;
    if (handle->MacType == VEK_MAC_VARN_Q503EM_X || handle->MacType == VEK_MAC_VARN_Q503EM_A) {
        index = HasEmaLedIds(handle, hw) ? 2 : 0;
    }
    (void)(on ? varn_led_on(hw, index) : varn_led_off(hw, index));
    return VEK_SUCCESS;
}

// Blocks the caller for the whole blinking time. It saves the LED registers it may change, toggles
// the LED at each interval, turns it off and puts the saved values back. The status returned is
// that of the final switch-off.
VEK_STATUS _VekVarnBlinkAdapterLed(VEK_ADAPTER_HANDLE handle, uint32_t seconds, uint32_t interval_ms) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t saved = varn_read_reg(hw, LEDCTL);
    uint32_t identifier = 0;
    (void)_VekVarnGetPhyId(handle, &identifier);
    const uint32_t phy_register = kExternalLedRegister + (HasEmaLedIds(handle, hw) ? 2 : 0);
    const uint16_t device = hw->device_id;
    const bool external_led = device == 0x15AD || device == 0x15C8;
    bool restore_phy = false;
    uint16_t saved_phy = 0;
    if (handle->MacType == VEK_MAC_VARN_Q502) {
        // Replaces only the lowest byte: 0x12345678 becomes 0x1234564E. The Q352 case below
        // replaces the second byte instead, giving 0x12344E78.
        varn_write_reg(hw, LEDCTL, (saved & ~0xFFu) | kLedBlinkControl);
    } else if (handle->MacType == VEK_MAC_VARN_Q352 && device == 0x154A) {
        varn_write_reg(hw, LEDCTL, (saved & ~0xFF00u) | (kLedBlinkControl << 8));
    }
    // The old value is written back at the end only if this read succeeded, so a failed read can't
    // put a meaningless zero into the PHY. On Q502 the register is saved and restored but not
    // cleared.
    if (external_led && varn_read_phy_reg(hw, phy_register, kExternalLedDevice, &saved_phy) == VARN_SUCCESS) {
        if (handle->MacType != VEK_MAC_VARN_Q502) (void)varn_write_phy_reg(hw, phy_register, kExternalLedDevice, 0);
        restore_phy = true;
    }
    // A zero interval would never advance the loop. With either argument zero there is no
    // blinking, but the LED is still turned off and the registers restored.
    if (seconds != 0 && interval_ms != 0) {
        // Widened to 64 bits before multiplying, as the product would overflow 32 bits from
        // 4,294,968 seconds on.
        const uint64_t total_ms = uint64_t{seconds} * 1000;
        bool on = true;
        // Counts whole intervals, so the time is rounded up. One second at 300 ms runs at 0, 300,
        // 600 and 900: on, off, on, off, taking 1200 ms.
        for (uint64_t passed = 0; passed < total_ms; passed += interval_ms) {
            (void)VekToggleAdapterLed(handle, on ? TRUE : FALSE);
            on = !on;
            VekDelayMilliseconds(interval_ms);
        }
    }
    const VEK_STATUS status = VekToggleAdapterLed(handle, FALSE);
    // Restored after the last toggle, so that nothing written to LEDCTL while blinking outlasts
    // the call.
    varn_write_reg(hw, LEDCTL, saved);
    if (restore_phy) (void)varn_write_phy_reg(hw, phy_register, kExternalLedDevice, saved_phy);
    return status;
}

}  // extern "C"
