// The OTP of the Q401 class: a 64-dword iNVM whose bits can only be set,
// locked two dwords at a time, programmed only while the write control holds
// the device's write-enable value; its version text; and the shadow RAM
// loaded from an image for parts that run without a flash.
//
// The core's generic OTP operations (whole-memory reads and writes, the free
// room) stand on the 32-bit access and lock bits here.
#include <cstdio>
#include <cstring>

#include "hapt_i.h"
#include "hapt_nvm.h"
#include "shared/pelk_common.h"
#include "shared/pelk_parts_q315.h"
#include "shared/pelk_type.h"
#include "vek_device.h"

namespace {

using hapt::kEepromTrace;

constexpr uint32_t kShadowRamWrite = 0x12018;
constexpr uint32_t kOtpProtection = 0x12114;
constexpr uint32_t kOtpData = 0x12120;
constexpr uint32_t kOtpLock = 0x12220;
constexpr uint32_t kOtpWriteControl = 0x12324;
// What the device requires in its write control before it programs a bit.
constexpr uint32_t kOtpWriteEnable = 0xA5E0C3F1u;
constexpr uint32_t kOtpReadyMask = 0x5;  // ready (bit 0) and busy (bit 2)
constexpr uint32_t kOtpReady = 0x1;
constexpr uint32_t kOtpPollStepUs = 5;
constexpr uint32_t kOtpWriteAttempts = 10;
constexpr uint32_t kProtectionEnabled = 0x1;
constexpr uint32_t kLockBit = 0x1;

// The geometry of the memory.
constexpr uint8_t kAccessUnitBytes = 4;
constexpr uint16_t kAccessUnits = 64;
constexpr uint8_t kAccessUnitsPerLockBit = 2;
constexpr uint32_t kOneBitWriteTimeoutUs = 10;

constexpr uint32_t kShadowRamWords = 2048;
constexpr uint32_t kLargestImageBytes = 2 * kShadowRamWords + 1;
constexpr uint32_t kShadowWriteStart = 0x1;
constexpr uint32_t kShadowWriteDone = 0x2;
constexpr uint32_t kShadowWritePolls = 100;
constexpr uint32_t kShadowWritePollUs = 5;

using hapt::kVersionTextSize;

const char* StatusText(VEK_STATUS status) {
    const char* text = VekGetStatusCodeDescription(status);
    return text != nullptr ? text : "";
}

// The lock group of a byte offset; 0 bytes per group means the memory was
// never described.
bool LockGroup(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* group) {
    const uint32_t bytes = static_cast<uint32_t>(handle->OtpInfo.AccessUnitsPerLockBit) *
                           handle->OtpInfo.AccessUnitSizeInBytes;
    if (bytes == 0) return false;
    *group = offset / bytes;
    return true;
}

}  // namespace

extern "C" {

VEK_STATUS _VekQ401InitializeOtp(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_OTP_INFO& info = handle->OtpInfo;
    info.AccessUnitSizeInBytes = kAccessUnitBytes;
    info.SizeInAccessUnits = kAccessUnits;
    info.AccessUnitsPerLockBit = kAccessUnitsPerLockBit;
    info.OneBitWriteTimeoutUs = kOneBitWriteTimeoutUs;
    // clang-format off
    VekMaskedDebugPrint(kEepromTrace, "_VekQ401InitializeOtp:\n\tAccessUnitSizeInBytes\t\t= %08X\n\tAccessUnitsPerLockBit\t\t=%08X\n\tSizeInAccessUnits\t\t= %08X\n\tOneBitWriteTimeoutUs\t\t=%08X\n\n",
                        info.AccessUnitSizeInBytes, info.AccessUnitsPerLockBit, info.SizeInAccessUnits,
                        info.OneBitWriteTimeoutUs);
    // clang-format on
    return VEK_SUCCESS;
}

VEK_STATUS _VekQ401IsOtpAvailable(VEK_ADAPTER_HANDLE handle, BOOLEAN* available) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (available == nullptr) return VEK_INVALID_PARAMETER;
    *available = TRUE;
    return VEK_SUCCESS;
}

VEK_STATUS _VekQ401GetOtpProtectionStatus(VEK_ADAPTER_HANDLE handle, uint8_t* enabled) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (enabled == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t value = 0;
    VekReadMacRegister32(handle, kOtpProtection, &value);
    *enabled = (value & kProtectionEnabled) != 0 ? 1 : 0;
    VekMaskedDebugPrint(kEepromTrace, "_VekQ401GetOtpProtectionStatus:\n\tProtectingEnabled\t\t= %08X\n", *enabled);
    return VEK_SUCCESS;
}

VEK_STATUS _VekQ401ReadOtp32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_STATUS status = VekReadMacRegister32(handle, kOtpData + (offset & ~3u), value);
    VekMaskedDebugPrint(kEepromTrace, "_VekQ401ReadOtp32:\n\tByteOffset\t\t= %08X\n\t*Buffer\t\t=%08X\n\n", offset,
                        *value);
    return status;
}

VEK_STATUS _VekQ401GetOtpLockBit(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* bit) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (bit == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t group = 0;
    if (!LockGroup(handle, offset, &group)) return VEK_FEATURE_NOT_ENABLED_IN_HW;
    uint32_t value = 0;
    VekReadMacRegister32(handle, kOtpLock + 4 * group, &value);
    *bit = static_cast<uint8_t>(value & kLockBit);
    VekMaskedDebugPrint(kEepromTrace, "_VekQ401GetOtpLockBit:\n\tLockBitIndex\t\t= %08X\n\t*LockBit\t\t=%08X\n", group,
                        *bit);
    return VEK_SUCCESS;
}

VEK_STATUS _VekQ401WaitOtpReady(VEK_ADAPTER_HANDLE handle, uint32_t mask, uint32_t value, uint32_t timeout_us,
                                uint32_t step_us) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    for (uint32_t waited = 0; waited < timeout_us; waited += step_us) {
        uint32_t control = 0;
        VekReadMacRegister32(handle, kOtpWriteControl, &control);
        if ((control & mask) == value) return VEK_SUCCESS;
        VekDelayMicroseconds(step_us);
        if (step_us == 0) break;
    }
    return VEK_OTP_ACCESS_FAILED;
}

// Programming pulses until the dword reads as asked; the write-enable value
// stays in the write control for the whole operation and no longer.
VEK_STATUS _VekQ401WriteOtp32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t timeout = handle->OtpInfo.OneBitWriteTimeoutUs * 384 / 10;
    VekWriteMacRegister32(handle, kOtpWriteControl, kOtpWriteEnable);
    VEK_STATUS status = VEK_OTP_ACCESS_FAILED;
    uint32_t current = 0;
    for (uint32_t attempt = 0; attempt < kOtpWriteAttempts; ++attempt) {
        const VEK_STATUS read = VekReadOtp32(handle, offset, &current);
        if (read != VEK_SUCCESS) {
            status = read;
            break;
        }
        if (current == value) {
            VekWriteMacRegister32(handle, kOtpWriteControl, 0);
            return VEK_SUCCESS;
        }
        const VEK_STATUS ready = _VekQ401WaitOtpReady(handle, kOtpReadyMask, kOtpReady, timeout, kOtpPollStepUs);
        if (ready != VEK_SUCCESS) {
            status = ready;
            break;
        }
        VekWriteMacRegister32(handle, kOtpData + (offset & ~3u), value);
        (void)_VekQ401WaitOtpReady(handle, kOtpReadyMask, kOtpReady, timeout, kOtpPollStepUs);
    }
    VekWriteMacRegister32(handle, kOtpWriteControl, 0);
    VekMaskedDebugPrint(kEepromTrace,
                        "_VekQ401WriteOtp32:\t%s\n\tByteOffset\t\t= %08X\n\tBuffer\t\t=%08X\n\t\tReg32Value\t\t=%08X\n\n",
                        StatusText(status), offset, value, current);
    return status;
}

VEK_STATUS _VekQ401SetOtpLockBit(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t group = 0;
    if (!LockGroup(handle, offset, &group)) return VEK_FEATURE_NOT_ENABLED_IN_HW;
    // The first wait covers a programming still running from before.
    const uint32_t later_timeout = handle->OtpInfo.OneBitWriteTimeoutUs * 12 / 10;
    const uint32_t first_timeout = later_timeout * 32;
    VekWriteMacRegister32(handle, kOtpWriteControl, kOtpWriteEnable);
    VEK_STATUS status = VEK_OTP_ACCESS_FAILED;
    for (uint32_t attempt = 0; attempt < kOtpWriteAttempts; ++attempt) {
        uint8_t current = 0;
        const VEK_STATUS read = VekGetOtpLockBit(handle, offset, &current);
        if (read != VEK_SUCCESS) {
            status = read;
            break;
        }
        if (current == value) {
            VekWriteMacRegister32(handle, kOtpWriteControl, 0);
            return VEK_SUCCESS;
        }
        const VEK_STATUS ready = _VekQ401WaitOtpReady(handle, kOtpReadyMask, kOtpReady,
                                                      attempt == 0 ? first_timeout : later_timeout, kOtpPollStepUs);
        if (ready != VEK_SUCCESS) {
            status = ready;
            break;
        }
        VekWriteMacRegister32(handle, kOtpLock + 4 * group, value);
        (void)_VekQ401WaitOtpReady(handle, kOtpReadyMask, kOtpReady, later_timeout, kOtpPollStepUs);
    }
    VekWriteMacRegister32(handle, kOtpWriteControl, 0);
    VekMaskedDebugPrint(kEepromTrace,
                        "_VekQ401SetOtpLockBit:\t%s\n\tLockBitIndex\t\t= %08X\n\tLockBit\t\t=%08X\n\t\tReg32Value\t\t=%08X\n\n",
                        StatusText(status), group, value, 0u);
    return status;
}

// The device reports a word write done by itself; one that never reports it
// is answered as the handle failure the operation has always given.
VEK_STATUS _VekQ401WriteShadowRamWord(VEK_ADAPTER_HANDLE handle, uint32_t index, uint16_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VekWriteMacRegister32(handle, kShadowRamWrite,
                          (static_cast<uint32_t>(value) << 16) | (index << 2) | kShadowWriteStart);
    for (uint32_t poll = 0; poll < kShadowWritePolls; ++poll) {
        uint32_t register_value = 0;
        VekReadMacRegister32(handle, kShadowRamWrite, &register_value);
        if ((register_value & kShadowWriteDone) != 0) return VEK_SUCCESS;
        VekDelayMicroseconds(kShadowWritePollUs);
    }
    return VEK_INVALID_ADAPTER_HANDLE;
}

// The shadow RAM becomes the image: cleared whole first, then the image's
// words from word 0 (an odd last byte is left out).
VEK_STATUS _VekQ401WriteOtpToShadowRam(VEK_ADAPTER_HANDLE handle, void* image, uint32_t length) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (length > kLargestImageBytes || (image == nullptr && length > 1)) return VEK_INVALID_PARAMETER;
    for (uint32_t word = 0; word < kShadowRamWords; ++word) {
        const VEK_STATUS status = _VekQ401WriteShadowRamWord(handle, word, 0);
        if (status != VEK_SUCCESS) return status;
    }
    if (length <= 1) return VEK_SUCCESS;
    const auto* bytes = static_cast<const uint8_t*>(image);
    for (uint32_t word = 0; word < length / 2; ++word) {
        const uint16_t value = static_cast<uint16_t>(bytes[2 * word] | (bytes[2 * word + 1] << 8));
        const VEK_STATUS status = _VekQ401WriteShadowRamWord(handle, word, value);
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

// "MmMm.n-t": the two nibbles of the major number, the minor number and the
// image type of what the iNVM holds.
VEK_STATUS _VekHaptGetOtpVersion(VEK_ADAPTER_HANDLE handle, void* text) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (text == nullptr) return VEK_INVALID_PARAMETER;
    pelk_fw_version version;
    std::memset(&version, 0, sizeof(version));
    const int32_t ret_val = pelk_read_invm_version(VekHaptHw(handle), &version);
    if (ret_val != PELK_SUCCESS) return static_cast<VEK_STATUS>(ret_val);
    std::snprintf(static_cast<char*>(text), kVersionTextSize, "%d%d.%d-%d", version.otp_major >> 4,
                  version.otp_major & 0xF, version.otp_minor, version.otp_image_type);
    return VEK_SUCCESS;
}

}  // extern "C"
