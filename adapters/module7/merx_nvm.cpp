// The 100-gigabit NVM as the shared code reaches it: admin command 0x0701,
// the shadow-RAM bounds, the word reads under the NVM resource and the NVM
// part of device set-up.
#include <cstring>

#include "merx_shared.h"

namespace {

constexpr uint32_t kNvmStatus = 0xB6100;
constexpr uint32_t kFlashAccess = 0xB6108;
constexpr uint32_t kNvmLoaded = 0x40;
constexpr uint32_t kNvmTimeoutMs = 360000;
constexpr uint16_t kBootConfigPointer = 0x17;

}  // namespace

extern "C" {

int32_t merx_aq_read_nvm(merx_hw* hw, uint16_t module, uint32_t offset, uint16_t length, void* buffer,
                         bool last_command, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_read_nvm\n");
    if ((offset & 0xFF000000u) != 0) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, 0x0701);
    desc.flags |= MERX_AQ_FLAG_BUF;
    uint8_t* params = reinterpret_cast<uint8_t*>(&desc) + 16;
    params[0] = static_cast<uint8_t>(offset);
    params[1] = static_cast<uint8_t>(offset >> 8);
    params[2] = static_cast<uint8_t>(offset >> 16);
    params[3] = last_command ? 1 : 0;
    std::memcpy(params + 4, &module, 2);
    std::memcpy(params + 6, &length, 2);
    return merx_aq_send_cmd(hw, &desc, buffer, length, cd);
}

int32_t merx_check_sr_bounds(merx_hw* hw, uint32_t offset, uint16_t words) {
    if (offset + words > hw->nvm.sr_words) {
        merx_debug_print(hw, MERX_DBG_NVM, "NVM error: offset beyond SR lmt.\n");
        return MERX_ERR_INVALID_PARAM;
    }
    if (words > MERX_SR_SECTOR_WORDS) {
        merx_debug_print(hw, MERX_DBG_NVM, "NVM error: tried to access %d words, limit is %d.\n", words,
                         MERX_SR_SECTOR_WORDS);
        return MERX_ERR_INVALID_PARAM;
    }
    if ((offset + words - 1) / MERX_SR_SECTOR_WORDS != offset / MERX_SR_SECTOR_WORDS) {
        merx_debug_print(hw, MERX_DBG_NVM, "NVM error: cannot spread over two sectors.\n");
        return MERX_ERR_INVALID_PARAM;
    }
    return MERX_SUCCESS;
}

int32_t merx_read_sr_aq(merx_hw* hw, uint32_t offset, uint16_t words, uint16_t* data, bool last_command) {
    const int32_t status = merx_check_sr_bounds(hw, offset, words);
    if (status != MERX_SUCCESS) return status;
    return merx_aq_read_nvm(hw, 0, 2 * offset, static_cast<uint16_t>(2 * words), data, last_command, nullptr);
}

int32_t merx_read_sr_word_aq(merx_hw* hw, uint16_t offset, uint16_t* data) {
    return merx_read_sr_aq(hw, offset, 1, data, true);
}

int32_t merx_acquire_nvm(merx_hw* hw, uint16_t access) {
    if (hw->nvm.blank_nvm_mode) return MERX_SUCCESS;
    return merx_acquire_res(hw, MERX_RES_NVM, access, kNvmTimeoutMs);
}

void merx_release_nvm(merx_hw* hw) {
    if (hw->nvm.blank_nvm_mode) return;
    merx_release_res(hw, MERX_RES_NVM);
}

int32_t merx_read_sr_word_locked(merx_hw* hw, uint16_t offset, uint16_t* data) {
    const int32_t status = merx_acquire_nvm(hw, MERX_RES_READ);
    if (status != MERX_SUCCESS) return status;
    const int32_t read = merx_read_sr_word_aq(hw, offset, data);
    merx_release_nvm(hw);
    return read;
}

int32_t merx_init_nvm(merx_hw* hw) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_init_nvm\n");
    hw->nvm.sr_words = static_cast<uint16_t>(512u << ((merx_rd32(hw, kNvmStatus) & 0xE0) >> 5));
    if ((merx_rd32(hw, kFlashAccess) & kNvmLoaded) == 0) {
        hw->nvm.blank_nvm_mode = 1;
        merx_debug_print(hw, MERX_DBG_NVM, "NVM init error: unsupported blank mode.\n");
        return MERX_ERR_NVM_BLANK_MODE;
    }
    hw->nvm.blank_nvm_mode = 0;
    if (hw->is_fpga) return MERX_SUCCESS;
    uint16_t pointer = 0;
    int32_t status = merx_read_sr_word_locked(hw, kBootConfigPointer, &pointer);
    if (status != MERX_SUCCESS) {
        merx_debug_print(hw, MERX_DBG_INIT, "Failed to read BOOT_CONFIG_PTR.\n");
        return status;
    }
    uint16_t high = 0;
    status = merx_read_sr_word_locked(hw, static_cast<uint16_t>(pointer + 0x83), &high);
    if (status != MERX_SUCCESS) {
        merx_debug_print(hw, MERX_DBG_INIT, "Failed to read OEM_VER hi.\n");
        return status;
    }
    uint16_t low = 0;
    status = merx_read_sr_word_locked(hw, static_cast<uint16_t>(pointer + 0x84), &low);
    if (status != MERX_SUCCESS) {
        merx_debug_print(hw, MERX_DBG_INIT, "Failed to read OEM_VER lo.\n");
        return status;
    }
    hw->nvm.oem_ver = uint32_t(high) << 16 | low;
    return MERX_SUCCESS;
}

}  // extern "C"
