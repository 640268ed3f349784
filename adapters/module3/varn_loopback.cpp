// Loopback places of a 10-gigabit adapter: which one the device is in, and
// leaving one before entering another. Inside the MAC (HLREG0 bit 15, with
// the link forced up), and in the transceiver of the Q351 and Q352 through
// their analog registers; the analog register slots share the Q352's paged
// access with the recipes.
#include "shared/varn_osdep.h"
#include "varn_i.h"
#include "vek_private.h"

namespace {

constexpr uint32_t HLREG0 = 0x04240;
constexpr uint32_t MACC = 0x04330;
constexpr uint32_t AUTOC = 0x042A0;
constexpr uint32_t kMacLoopback = 1u << 15;
constexpr uint32_t kForceLink = 1u << 0;
constexpr uint32_t kLmsMask = 7u << 13;
constexpr uint32_t kAutocRestart = 1u << 12;
constexpr uint32_t kAutocForceLinkUp = 1u << 0;
constexpr uint32_t kForced1Gb = 0x20;
constexpr uint32_t kAnalogLock = 0x8;
constexpr uint32_t kAnalogPage = 1;
constexpr uint32_t kPages = 15;
constexpr uint32_t kLoopbackMessages = 0x1000;
constexpr uint32_t kLoopbackResults = 0x101000;

// The Q351's MAC-loopback analog settings: 0x24 bit 4 and the high nibble of
// three lane registers.
constexpr uint32_t kQ351LoopbackControl = 0x24;
constexpr uint32_t kQ351LaneRegisters[] = {0x0B, 0x0C, 0x0D};

enum Mode : uint32_t { kNone = 0, kMac = 1, kPhy = 2, kTransceiver = 3, kExternal = 4 };

bool IsQ35x(VEK_ADAPTER_HANDLE handle) {
    return handle->MacType == VEK_MAC_VARN_Q351 || handle->MacType == VEK_MAC_VARN_Q352;
}

int32_t UpdateAnalog(varn_hw* hw, uint32_t reg, uint8_t clear, uint8_t set) {
    uint8_t value = 0;
    int32_t status = varn_read_analog_reg8(hw, reg, &value);
    if (status != VARN_SUCCESS) return status;
    return varn_write_analog_reg8(hw, reg, static_cast<uint8_t>((value & ~clear) | set));
}

// A Q352 analog access: the semaphore held, the page selected first.
template <typename Access>
int32_t OnPage(varn_hw* hw, uint32_t page, Access access) {
    int32_t status = varn_acquire_swfw_semaphore(hw, kAnalogLock);
    if (status != VARN_SUCCESS) return status;
    status = varn_write_analog_reg8(hw, kAnalogPage, static_cast<uint8_t>(page));
    if (status == VARN_SUCCESS) status = access();
    varn_release_swfw_semaphore(hw, kAnalogLock);
    return status;
}

void SetCurrent(VEK_ADAPTER_HANDLE handle, uint32_t mode) { VarnInterface(handle)->LoopbackMode = mode; }

// The link-mode select back from the original AUTOC, restart set.
void RestoreLinkMode(varn_hw* hw, uint32_t clear_also) {
    const uint32_t autoc = varn_read_reg(hw, AUTOC);
    varn_write_reg(hw, AUTOC,
                   (autoc & ~(kLmsMask | clear_also)) | (hw->mac.orig_autoc & kLmsMask) | kAutocRestart);
}

VEK_STATUS ApplyMac(VEK_ADAPTER_HANDLE handle, varn_hw* hw) {
    VekMaskedDebugPrint(kLoopbackMessages, "Entering MAC loopback\n");
    if (!IsQ35x(handle)) {
        varn_write_reg(hw, MACC, varn_read_reg(hw, MACC) | kForceLink);
        varn_write_reg(hw, HLREG0, varn_read_reg(hw, HLREG0) | kMacLoopback);
    } else {
        const uint32_t lms = handle->LinkSettings.ForcedSpeedDuplex == kForced1Gb ? 0u : 1u << 13;
        const uint32_t autoc = varn_read_reg(hw, AUTOC);
        varn_write_reg(hw, AUTOC, (autoc & ~kLmsMask) | lms | kAutocRestart | kAutocForceLinkUp);
        if (handle->MacType == VEK_MAC_VARN_Q352) (void)varn_reset_pipeline_q352(hw);
        varn_write_reg(hw, HLREG0, varn_read_reg(hw, HLREG0) | kMacLoopback);
        if (handle->MacType == VEK_MAC_VARN_Q351) {
            int32_t status = UpdateAnalog(hw, kQ351LoopbackControl, 0, 0x10);
            for (uint32_t reg : kQ351LaneRegisters) {
                if (status == VARN_SUCCESS) status = UpdateAnalog(hw, reg, 0, 0xF0);
            }
            if (status != VARN_SUCCESS) return static_cast<VEK_STATUS>(status);
        }
    }
    VekMaskedDebugPrint(kLoopbackResults, "Applied MAC loopback mode.\n");
    SetCurrent(handle, kMac);
    return VEK_SUCCESS;
}

VEK_STATUS RevertMac(VEK_ADAPTER_HANDLE handle, varn_hw* hw) {
    varn_write_reg(hw, HLREG0, varn_read_reg(hw, HLREG0) & ~kMacLoopback);
    if (!IsQ35x(handle)) {
        varn_write_reg(hw, MACC, varn_read_reg(hw, MACC) & ~kForceLink);
    } else {
        RestoreLinkMode(hw, kAutocForceLinkUp);
        if (handle->MacType == VEK_MAC_VARN_Q352) (void)varn_reset_pipeline_q352(hw);
    }
    VekMaskedDebugPrint(kLoopbackResults, "Cleared MAC loopback mode.\n");
    return VEK_SUCCESS;
}

VEK_STATUS ApplyTransceiver(VEK_ADAPTER_HANDLE handle, varn_hw* hw) {
    if (handle->MacType == VEK_MAC_VARN_Q351) {
        VekMaskedDebugPrint(kLoopbackMessages, "Setting up Ombrel loopback\n");
        int32_t status = UpdateAnalog(hw, 0x24, 0, 0x01);
        if (status == VARN_SUCCESS) status = UpdateAnalog(hw, 0x07, 0, 0x10);
        if (status != VARN_SUCCESS) return static_cast<VEK_STATUS>(status);
        SetCurrent(handle, kTransceiver);
        return VEK_SUCCESS;
    }
    if (handle->MacType == VEK_MAC_VARN_Q352) {
        VekMaskedDebugPrint(kLoopbackMessages, "Setting up Tarvo loopback\n");
        const uint32_t autoc = varn_read_reg(hw, AUTOC);
        varn_write_reg(hw, AUTOC, (autoc & ~(kLmsMask | kAutocRestart)) | (3u << 13) | kAutocRestart);
        (void)varn_reset_pipeline_q352(hw);
        const int32_t status = OnPage(hw, 4, [hw] {
            int32_t result = UpdateAnalog(hw, 0x86, 0, 0x02);
            if (result == VARN_SUCCESS) result = UpdateAnalog(hw, 0x00, 0, 0x01);
            return result;
        });
        VekMaskedDebugPrint(kLoopbackResults, "Applied transceiver loopback mode.\n");
        SetCurrent(handle, kTransceiver);
        return static_cast<VEK_STATUS>(status);
    }
    return VEK_NOT_IMPLEMENTED;
}

VEK_STATUS RevertTransceiver(VEK_ADAPTER_HANDLE handle, varn_hw* hw) {
    if (handle->MacType == VEK_MAC_VARN_Q351) {
        VekMaskedDebugPrint(kLoopbackMessages, "Clearing Ombrel loopback\n");
        int32_t status = UpdateAnalog(hw, 0x24, 0x01, 0);
        if (status == VARN_SUCCESS) status = UpdateAnalog(hw, 0x07, 0x10, 0);
        return static_cast<VEK_STATUS>(status);
    }
    if (handle->MacType == VEK_MAC_VARN_Q352) {
        VekMaskedDebugPrint(kLoopbackMessages, "Clearing Tarvo loopback\n");
        const int32_t status = OnPage(hw, 4, [hw] {
            int32_t result = UpdateAnalog(hw, 0x86, 0x02, 0);
            if (result == VARN_SUCCESS) result = UpdateAnalog(hw, 0x00, 0x01, 0);
            return result;
        });
        RestoreLinkMode(hw, 0);
        (void)varn_reset_pipeline_q352(hw);
        VekMaskedDebugPrint(kLoopbackResults, "Cleared transceiver loopback mode.\n");
        return static_cast<VEK_STATUS>(status);
    }
    return VEK_NOT_IMPLEMENTED;
}

}  // namespace

extern "C" {

VEK_STATUS _VekVarnGetLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr || mode == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    *mode = kNone;
    if ((varn_read_reg(hw, HLREG0) & kMacLoopback) != 0) {
        *mode = kMac;
        return VEK_SUCCESS;
    }
    if (VekGetMediaType(handle) == 0 || hw->mac.fpga_platform) return VEK_SUCCESS;
    if (handle->MacType == VEK_MAC_VARN_Q351) {
        uint8_t control = 0;
        if (varn_read_analog_reg8(hw, kQ351LoopbackControl, &control) == VARN_SUCCESS && (control & 0x01) != 0) {
            *mode = kTransceiver;
        }
        return VEK_SUCCESS;
    }
    if (handle->MacType == VEK_MAC_VARN_Q352) {
        uint8_t control = 0;
        const int32_t status = OnPage(hw, 4, [hw, &control] { return varn_read_analog_reg8(hw, 0x86, &control); });
        if (status == VARN_SUCCESS && (control & 0x02) != 0) *mode = kTransceiver;
        return static_cast<VEK_STATUS>(status);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnApplyLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    switch (mode) {
        case kNone:
            return VEK_SUCCESS;
        case kMac:
            return ApplyMac(handle, hw);
        case kTransceiver:
            return ApplyTransceiver(handle, hw);
        default:
            return VEK_NOT_IMPLEMENTED;
    }
}

VEK_STATUS _VekVarnRevertLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_STATUS status = VEK_SUCCESS;
    switch (mode) {
        case kNone:
            break;
        case kMac:
            status = RevertMac(handle, hw);
            break;
        case kTransceiver:
            status = RevertTransceiver(handle, hw);
            break;
        default:
            status = VEK_NOT_IMPLEMENTED;
            break;
    }
    SetCurrent(handle, kNone);
    return status;
}

VEK_STATUS _VekVarnSetLoopbackMode(VEK_ADAPTER_HANDLE handle, const VEK_LINK_SETTINGS* settings) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr || settings == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // A MAC loopback left by an earlier run keeps the Q351's analog lanes
    // turned; whatever comes next starts from the plain settings.
    if (handle->MacType == VEK_MAC_VARN_Q351) {
        uint8_t control = 0;
        if (varn_read_analog_reg8(hw, kQ351LoopbackControl, &control) == VARN_SUCCESS && (control & 0x10) != 0) {
            (void)UpdateAnalog(hw, kQ351LoopbackControl, 0x10, 0);
            for (uint32_t reg : kQ351LaneRegisters) (void)UpdateAnalog(hw, reg, 0xF0, 0);
        }
    }
    uint32_t current = kNone;
    VEK_STATUS status = _VekVarnGetLoopbackMode(handle, &current);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kLoopbackResults, "_VekVarnGetLoopbackMode failed!\n");
        return status;
    }
    if (current == settings->LoopbackMode) {
        SetCurrent(handle, current);
        return VEK_SUCCESS;
    }
    status = _VekVarnRevertLoopbackMode(handle, current);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kLoopbackResults, "_VekVarnRevertLoopbackMode failed!\n");
        return status;
    }
    status = _VekVarnApplyLoopbackMode(handle, settings->LoopbackMode);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kLoopbackResults, "_VekVarnApplyLoopbackMode failed!\n");
    return status;
}

VEK_STATUS _VekVarnReadAnalogReg8Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, uint8_t* value) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr || value == nullptr) return 1;
    if (handle->MacType == VEK_MAC_VARN_Q351) return static_cast<VEK_STATUS>(varn_read_analog_reg8(hw, reg, value));
    if (page >= kPages) return 1;
    return static_cast<VEK_STATUS>(OnPage(hw, page, [hw, reg, value] { return varn_read_analog_reg8(hw, reg, value); }));
}

VEK_STATUS _VekVarnWriteAnalogReg8Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, uint8_t value) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return 1;
    if (handle->MacType == VEK_MAC_VARN_Q351) return static_cast<VEK_STATUS>(varn_write_analog_reg8(hw, reg, value));
    if (page >= kPages) return 1;
    return static_cast<VEK_STATUS>(
        OnPage(hw, page, [hw, reg, value] { return varn_write_analog_reg8(hw, reg, value); }));
}

}  // extern "C"
