// The programmable family's shared code: device recognition, initialisation,
// reset requests, and resources claimed under the register semaphore
// (register 0 bit 0) with one bit each in register 0x880 and an owner byte
// each in 0x884-0x8A0.
#include <cstdarg>
#include <cstdio>

#include "solk_shared.h"
#include "vek_os.h"
#include "zaff_i.h"

namespace {

constexpr uint32_t kSemaphore = 0x0;
constexpr uint32_t kResources = 0x880;
constexpr uint32_t kOwners = 0x884;
constexpr unsigned kSemaphorePolls = 2000;
constexpr unsigned kClaimAttempts = 200;
constexpr uint32_t kInitWord = 33;
constexpr uint32_t kDebugInit = 2;
constexpr uint32_t kDebugSemaphore = 8;
constexpr unsigned kPrintBytes = 500;

uint32_t Read(zaff_hw* hw, uint32_t offset) { return VekReadRegister32(hw->hw_addr + offset); }
void Write(zaff_hw* hw, uint32_t offset, uint32_t value) { VekWriteRegister32(hw->hw_addr + offset, value); }

void ReleaseSemaphore(zaff_hw* hw) { Write(hw, kSemaphore, 0); }

// Writes `owner` into the byte of every resource of bits 0-30 of the mask.
void SetOwners(zaff_hw* hw, uint32_t mask, uint8_t owner) {
    for (uint32_t bit = 0; bit < 31; ++bit) {
        if ((mask & (1u << bit)) == 0) continue;
        const uint32_t reg = kOwners + (bit & ~3u);
        const uint32_t shift = 8 * (bit & 3);
        Write(hw, reg, (Read(hw, reg) & ~(0xFFu << shift)) | uint32_t(owner) << shift);
    }
}

}  // namespace

extern "C" {

void zaff_debug_print(zaff_hw*, uint32_t, const char* format, ...) {
    if (!_VekDebugPrintSelected(VEK_DEBUG_SHARED_CODE)) return;
    char text[kPrintBytes];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    VekMaskedDebugPrint(VEK_DEBUG_SHARED_CODE, "%s", text);
}

int32_t zaff_set_mac_type(zaff_hw* hw) {
    if (hw->vendor_id != 0x8086) return ZAFF_ERR_DEVICE_NOT_SUPPORTED;
    if (hw->device_id == 0x15FE) {
        hw->mac_type = 1;
        zaff_debug_print(hw, kDebugInit, "%s found mac_type: %d\n", "zaff_set_mac_type", 1);
        return ZAFF_SUCCESS;
    }
    zaff_debug_print(hw, kDebugInit, "%s found mac_type: %d\n", "zaff_set_mac_type", static_cast<int>(hw->mac_type));
    return ZAFF_ERR_DEVICE_NOT_SUPPORTED;
}

int32_t zaff_init_hw(zaff_hw* hw, uint8_t owner) {
    zaff_debug_print(hw, 1, "zaff_init_hw\n");
    hw->owner = owner;
    const int32_t status = zaff_set_mac_type(hw);
    if (status != ZAFF_SUCCESS) return status;
    hw->init_byte = 0;
    hw->init_word = kInitWord;
    if (hw->skip_reset) return ZAFF_SUCCESS;
    return zaff_reset(hw, 0);
}

// The PF reset needs nothing of the device; the others are only announced.
int32_t zaff_reset(zaff_hw* hw, uint32_t kind) {
    static const char* const kRequested[] = {"CoreR requested\n", "GlobalR requested\n", "EMP Reset requested\n"};
    if (kind == 0) return solk_no_pf_reset(nullptr);
    if (kind > 3) {
        zaff_debug_print(hw, kDebugInit, "Unknown RESET type requested\n");
        return ZAFF_ERR_OUT_OF_RANGE;
    }
    zaff_debug_print(hw, kDebugInit, "%s", kRequested[kind - 1]);
    (void)Read(hw, kSemaphore);
    return ZAFF_SUCCESS;
}

// A semaphore still held after the polls is forced free once; one that stays
// held belongs to an agent that does not let go.
int32_t zaff_acquire_register_semaphore(zaff_hw* hw) {
    for (unsigned poll = 0; poll < kSemaphorePolls; ++poll) {
        if ((Read(hw, kSemaphore) & 1) == 0) return ZAFF_SUCCESS;
        VekDelayMicroseconds(5);
    }
    zaff_debug_print(hw, kDebugSemaphore, "Failed to acquire register semaphore\n");
    ReleaseSemaphore(hw);
    VekDelayMicroseconds(50);
    return (Read(hw, kSemaphore) & 1) != 0 ? ZAFF_ERR_SEMAPHORE : ZAFF_SUCCESS;
}

int32_t zaff_acquire_resources(zaff_hw* hw, uint32_t mask) {
    int32_t status = ZAFF_SUCCESS;
    for (unsigned attempt = 0; attempt < kClaimAttempts; ++attempt) {
        if (attempt != 0) VekDelayMilliseconds(5);
        status = zaff_acquire_register_semaphore(hw);
        if (status != ZAFF_SUCCESS) continue;
        const uint32_t held = Read(hw, kResources);
        if ((held & mask) == 0) {
            Write(hw, kResources, held | mask);
            SetOwners(hw, mask, hw->owner);
            ReleaseSemaphore(hw);
            return ZAFF_SUCCESS;
        }
        ReleaseSemaphore(hw);
        status = ZAFF_ERR_IN_USE;
    }
    zaff_debug_print(hw, kDebugSemaphore, "Failed to acquire register semaphore\n");
    return status;
}

int32_t zaff_release_resources(zaff_hw* hw, uint32_t mask) {
    const int32_t status = zaff_acquire_register_semaphore(hw);
    if (status != ZAFF_SUCCESS) return status;
    Write(hw, kResources, Read(hw, kResources) & ~mask);
    SetOwners(hw, mask, 0);
    ReleaseSemaphore(hw);
    return ZAFF_SUCCESS;
}

}  // extern "C"
