// The shadow-RAM algorithms the 100-gigabit shared codes share: bounds,
// reads in sector pieces, the software checksum and its validation, and the
// reads under the NVM resource. Each shared code instantiates them for its
// hardware structure (which holds `nvm` as merx_nvm_info) and provides, as
// overloads found by argument-dependent lookup:
//   NvmTwinReadSr(hw, word offset, words, data, last command) - one admin read
//   NvmTwinAcquire(hw) / NvmTwinRelease(hw)                   - the NVM resource for reading
#pragma once

#include <algorithm>
#include <cstdint>

#include "merx_nvm.h"
#include "merx_os.h"
#include "merx_type.h"
#include "vek_os.h"

namespace merx_nvm_twin {

constexpr uint16_t kChecksumWord = 0x3F;
constexpr uint16_t kChecksumTarget = 0xBABA;
constexpr uint16_t kVpdPointer = 0x2F;
constexpr uint16_t kAltAutoLoadPointer = 0x3E;
constexpr uint32_t kAreaWords = 512;

template <typename Hw>
int32_t CheckSrBounds(Hw* hw, uint32_t offset, uint16_t words) {
    if (uint64_t(offset) + words > hw->nvm.sr_words) {
        merx_debug_print(nullptr, MERX_DBG_NVM, "NVM error: offset beyond SR lmt.\n");
        return MERX_ERR_INVALID_PARAM;
    }
    if (words > MERX_SR_SECTOR_WORDS) {
        merx_debug_print(nullptr, MERX_DBG_NVM, "NVM error: tried to access %d words, limit is %d.\n", words,
                         MERX_SR_SECTOR_WORDS);
        return MERX_ERR_INVALID_PARAM;
    }
    if ((offset + words - 1) / MERX_SR_SECTOR_WORDS != offset / MERX_SR_SECTOR_WORDS) {
        merx_debug_print(nullptr, MERX_DBG_NVM, "NVM error: cannot spread over two sectors.\n");
        return MERX_ERR_INVALID_PARAM;
    }
    return MERX_SUCCESS;
}

// Reads in pieces that never cross a sector: the first piece ends at the
// sector boundary, the rest are whole sectors; the last carries the
// last-command flag.
template <typename Hw>
int32_t ReadSrBufAq(Hw* hw, uint16_t offset, uint16_t* words, uint16_t* data) {
    const uint32_t total = *words;
    uint32_t read = 0;
    uint32_t at = offset;
    bool last = false;
    while (read < total) {
        const uint32_t into = at % MERX_SR_SECTOR_WORDS;
        const uint32_t piece = into != 0 ? std::min<uint32_t>(total, MERX_SR_SECTOR_WORDS - into)
                                         : std::min<uint32_t>(total - read, MERX_SR_SECTOR_WORDS);
        if (read + piece >= total) last = true;
        const int32_t status = NvmTwinReadSr(hw, at, static_cast<uint16_t>(piece), data + read, last);
        if (status != MERX_SUCCESS) {
            *words = static_cast<uint16_t>(read);
            return status;
        }
        read += piece;
        at += piece;
    }
    *words = static_cast<uint16_t>(read);
    return MERX_SUCCESS;
}

template <typename Hw>
int32_t ReadSrWordLocked(Hw* hw, uint16_t offset, uint16_t* data) {
    const int32_t status = NvmTwinAcquire(hw);
    if (status != MERX_SUCCESS) return status;
    const int32_t read = NvmTwinReadSr(hw, offset, 1, data, true);
    NvmTwinRelease(hw);
    return read;
}

template <typename Hw>
int32_t ReadSrBufLocked(Hw* hw, uint16_t offset, uint16_t* words, uint16_t* data) {
    const int32_t status = NvmTwinAcquire(hw);
    if (status != MERX_SUCCESS) return status;
    const int32_t read = ReadSrBufAq(hw, offset, words, data);
    NvmTwinRelease(hw);
    return read;
}

// The sum of every shadow-RAM word but the checksum word and the VPD and
// PCIe alternate auto-load areas, taken from 0xBABA. A shadow RAM smaller
// than a sector is read in one piece of its own size.
template <typename Hw>
int32_t CalcSrChecksum(Hw* hw, uint16_t* checksum) {
    auto* buffer = static_cast<uint16_t*>(VEK_ALLOCATE(MERX_SR_SECTOR_WORDS * 2));
    if (buffer == nullptr) return MERX_ERR_NO_MEMORY;
    uint16_t vpd = 0;
    uint16_t alternate = 0;
    int32_t status = NvmTwinReadSr(hw, kVpdPointer, 1, &vpd, true);
    if (status == MERX_SUCCESS) status = NvmTwinReadSr(hw, kAltAutoLoadPointer, 1, &alternate, true);
    uint16_t sum = 0;
    for (uint32_t i = 0; status == MERX_SUCCESS && i < hw->nvm.sr_words; ++i) {
        if (i % MERX_SR_SECTOR_WORDS == 0) {
            uint16_t words = static_cast<uint16_t>(std::min<uint32_t>(MERX_SR_SECTOR_WORDS, hw->nvm.sr_words - i));
            status = ReadSrBufAq(hw, static_cast<uint16_t>(i), &words, buffer);
            if (status != MERX_SUCCESS) break;
        }
        if (i == kChecksumWord || (i >= vpd && i < vpd + kAreaWords) || (i >= alternate && i < alternate + kAreaWords)) {
            continue;
        }
        sum = static_cast<uint16_t>(sum + buffer[i % MERX_SR_SECTOR_WORDS]);
    }
    VEK_FREE(buffer);
    if (status != MERX_SUCCESS) return status;
    *checksum = static_cast<uint16_t>(kChecksumTarget - sum);
    return MERX_SUCCESS;
}

// Computed under the resource, compared with the stored word read under
// its own; the computed value goes out.
template <typename Hw>
int32_t ValidateSrChecksum(Hw* hw, uint16_t* checksum) {
    int32_t status = NvmTwinAcquire(hw);
    if (status != MERX_SUCCESS) return status;
    uint16_t computed = 0;
    status = CalcSrChecksum(hw, &computed);
    NvmTwinRelease(hw);
    if (status != MERX_SUCCESS) return status;
    uint16_t stored = 0;
    status = ReadSrWordLocked(hw, kChecksumWord, &stored);
    if (status != MERX_SUCCESS) return status;
    if (checksum != nullptr) *checksum = computed;
    return computed != stored ? MERX_ERR_NVM_CHECKSUM : MERX_SUCCESS;
}

}  // namespace merx_nvm_twin
