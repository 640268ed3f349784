// The OTP operations a family gets from the core once it has the 32-bit OTP
// access and lock bits of its memory: the size, whole-memory reads and writes
// byte by byte with their lock bits, and the free room left for new records.
#include <cstring>

#include "vek_adapter.h"
#include "vek_device.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kOtpFunctionTrace = 0x00010000u;
constexpr VEK_DEBUG_PRINT_MASK kOtpEepromTrace = 0x00040000u;
constexpr uint32_t kOtpWordBytes = 4;
// The last bytes of the memory are never counted as free.
constexpr int64_t kOtpReservedTail = 16;

void TraceFailure(VEK_STATUS status) {
    if (status == VEK_SUCCESS) return;
    const char* text = VekGetStatusCodeDescription(status);
    VekMaskedDebugPrint(kOtpEepromTrace, "%08x - %s\n", status, text != nullptr ? text : "");
}

// Bytes of one lock bit, as the memory describes it.
uint32_t LockUnit(const VEK_OTP_INFO& info) {
    return static_cast<uint32_t>(info.AccessUnitSizeInBytes) * info.AccessUnitsPerLockBit;
}

}  // namespace

extern "C" {

VEK_STATUS _VekGetOtpSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    VekMaskedDebugPrint(kOtpFunctionTrace, "Enter _VekGetOtpSize funtion\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    BOOLEAN available = FALSE;
    const VEK_STATUS status = VekIsOtpAvailable(handle, &available);
    if (status != VEK_SUCCESS) return status;
    if (!available) return VEK_FEATURE_NOT_ENABLED_IN_HW;
    *size = static_cast<uint32_t>(handle->OtpInfo.AccessUnitSizeInBytes) * handle->OtpInfo.SizeInAccessUnits;
    return VEK_SUCCESS;
}

// Word by word, each byte lowest first; a lock bit at the start of each lock
// unit when the caller asks for them.
VEK_STATUS _VekReadOtp(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* length, uint8_t* lock_bits,
                       uint32_t* lock_count) {
    VekMaskedDebugPrint(kOtpFunctionTrace, "Enter _VekReadOtp funtion\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (buffer == nullptr || length == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t size = 0;
    VEK_STATUS status = VekGetOtpSize(handle, &size);
    const VEK_OTP_INFO& info = handle->OtpInfo;
    const uint8_t granularity = static_cast<uint8_t>(LockUnit(info));
    uint32_t offset = 0;
    uint32_t locks = 0;
    uint32_t word = 0;
    for (; status == VEK_SUCCESS && offset < size; ++offset) {
        if (offset % kOtpWordBytes == 0) {
            if (info.AccessUnitSizeInBytes != kOtpWordBytes) {
                status = VEK_FEATURE_NOT_ENABLED_IN_HW;
                break;
            }
            status = VekReadOtp32(handle, offset, &word);
            if (status != VEK_SUCCESS) break;
        }
        buffer[offset] = static_cast<uint8_t>(word >> (8 * (offset % kOtpWordBytes)));
        if (lock_bits != nullptr && granularity != 0 && offset % granularity == 0) {
            status = VekGetOtpLockBit(handle, offset, &lock_bits[locks]);
            if (status != VEK_SUCCESS) break;
            ++locks;
        }
    }
    *length = offset;
    if (lock_count != nullptr) *lock_count = locks;
    TraceFailure(status);
    return status;
}

// The bytes gather into words that are written when their last byte is in;
// a lock value is written when the last byte of its lock unit is.
VEK_STATUS _VekWriteOtp(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* length, uint8_t* lock_bits,
                        uint32_t* lock_count) {
    VekMaskedDebugPrint(kOtpFunctionTrace, "Enter _VekWriteOtp funtion\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (buffer == nullptr || length == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t size = 0;
    VEK_STATUS status = VekGetOtpSize(handle, &size);
    const VEK_OTP_INFO& info = handle->OtpInfo;
    const uint32_t lock_unit = LockUnit(info);
    const uint32_t count = *length;
    uint32_t offset = 0;
    uint32_t locks = 0;
    uint32_t word = 0;
    for (; status == VEK_SUCCESS && offset < count; ++offset) {
        if (info.AccessUnitSizeInBytes != kOtpWordBytes) {
            status = VEK_FEATURE_NOT_ENABLED_IN_HW;
            break;
        }
        word |= static_cast<uint32_t>(buffer[offset]) << (8 * (offset % kOtpWordBytes));
        if (offset % kOtpWordBytes == kOtpWordBytes - 1) {
            status = VekWriteOtp32(handle, offset & ~(kOtpWordBytes - 1), word);
            word = 0;
            if (status != VEK_SUCCESS) break;
        }
        if (lock_bits != nullptr && lock_unit != 0 && offset % lock_unit == lock_unit - 1) {
            status = VekSetOtpLockBit(handle, offset, lock_bits[locks]);
            if (status != VEK_SUCCESS) break;
            ++locks;
        }
    }
    *length = offset;
    if (lock_count != nullptr) *lock_count = locks;
    TraceFailure(status);
    return status;
}

// The run of empty, unlocked words that starts at the first empty unlocked
// word: what can still be programmed in one piece.
VEK_STATUS _VekGetAvailableOtpSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    VekMaskedDebugPrint(kOtpFunctionTrace, "_Enter VekGetAvailableOtpSize funtion\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    *size = 0;
    uint32_t otp_size = 0;
    const VEK_OTP_INFO& info = handle->OtpInfo;
    const uint32_t unit = static_cast<uint8_t>(LockUnit(info));
    const uint32_t word_bytes = info.AccessUnitSizeInBytes;
    if (VekGetOtpSize(handle, &otp_size) != VEK_SUCCESS || otp_size == 0 || unit == 0 || word_bytes == 0) {
        TraceFailure(VEK_FEATURE_NOT_ENABLED_IN_HW);
        return VEK_FEATURE_NOT_ENABLED_IN_HW;
    }
    auto* bytes = static_cast<uint8_t*>(VEK_ALLOCATE(otp_size));
    auto* locks = static_cast<uint8_t*>(VEK_ALLOCATE(otp_size / unit + 1));
    if (bytes == nullptr || locks == nullptr) {
        VEK_FREE(bytes);
        VEK_FREE(locks);
        TraceFailure(VEK_RESOURCE_ALLOCATION_FAILED);
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(locks, 0, otp_size / unit + 1);
    uint32_t length = otp_size;
    uint32_t lock_count = otp_size / unit;
    const VEK_STATUS status = VekReadOtp(handle, bytes, &length, locks, &lock_count);
    if (status != VEK_SUCCESS) {
        VEK_FREE(bytes);
        VEK_FREE(locks);
        TraceFailure(status);
        return status;
    }

    const int64_t limit = static_cast<int64_t>(otp_size) - kOtpReservedTail;
    int64_t pos = 0;
    int64_t used = 0;
    auto locked = [&](int64_t at) { return locks[at / unit] == 1; };
    // The word at pos, pos moving on to the next word boundary: TRUE when
    // it holds anything.
    auto scan_word = [&]() {
        bool data = false;
        do {
            data = data || bytes[pos] != 0;
            ++pos;
        } while (pos % word_bytes != 0);
        return data;
    };
    bool found_empty = false;
    while (pos < limit && !found_empty) {
        if (locked(pos)) {
            pos += unit;
            used = pos;
        } else if (scan_word()) {
            used += word_bytes;
        } else {
            found_empty = true;
        }
    }
    int64_t free_bytes = -1;
    while (found_empty && pos < limit && !locked(pos)) {
        if (scan_word()) {
            free_bytes = pos - used - kOtpWordBytes;
            break;
        }
    }
    if (free_bytes < 0) free_bytes = pos - used;
    *size = static_cast<uint32_t>(free_bytes < 0 ? 0 : free_bytes);
    VEK_FREE(bytes);
    VEK_FREE(locks);
    return VEK_SUCCESS;
}

}  // extern "C"
