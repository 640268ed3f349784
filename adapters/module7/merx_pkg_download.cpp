// The RPX package's way to the device: the change and global-configuration
// locks, download of the device segment's buffers, the stored copy, upload
// of sections and the update buffers.
#include <cstring>

#include "merx_controlq.h"
#include "merx_flex_pipe.h"
#include "merx_i.h"
#include "merx_os.h"
#include "merx_pipe.h"
#include "merx_setup.h"
#include "merx_type.h"
#include "vek_os.h"

namespace {

// Firmware return values of a package the device refuses for its
// signature or security manifest: they reach the caller as -24 to -28.
constexpr uint16_t kFirstSecurityError = 24;
constexpr uint16_t kLastSecurityError = 28;

int32_t SendPackageBuffer(merx_hw* hw, uint16_t opcode, uint8_t* buf, uint16_t length, bool last,
                          uint32_t* error_offset, uint32_t* error_info, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, opcode);
    desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    if (last) desc.param0 |= MERX_AQC_DOWNLOAD_PKG_LAST_BUF;
    const int32_t status = merx_aq_send_cmd(hw, &desc, buf, length, cd);
    if (error_offset != nullptr) *error_offset = 0;
    if (error_info != nullptr) *error_info = 0;
    if (status == MERX_ERR_AQ_ERROR) {
        // The firmware's answer is in the buffer: the error offset, then
        // its information word.
        if (error_offset != nullptr && length >= 4) *error_offset = merx_pkg_le32(buf);
        if (error_info != nullptr && length >= 8) *error_info = merx_pkg_le32(buf + 4);
        const uint32_t retval = hw->cq[MERX_CQ_ADMIN].sq_last_status;
        if (retval >= kFirstSecurityError && retval <= kLastSecurityError) return -static_cast<int32_t>(retval);
    }
    return status;
}

bool IsMetadataBuffer(const uint8_t* buf) {
    return merx_pkg_le16(buf) != 0 && (merx_pkg_le32(buf + 4) & MERX_METADATA_SECTION) != 0;
}

}  // namespace

extern "C" {

// ---- Firmware locks -----------------------------------------------------------------------------

int32_t merx_acquire_change_lock(merx_hw* hw, uint16_t access) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_acquire_change_lock");
    return merx_acquire_res(hw, MERX_RES_CHANGE_LOCK, access, MERX_CHANGE_LOCK_TIMEOUT_MS);
}

void merx_release_change_lock(merx_hw* hw) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_release_change_lock");
    merx_release_res(hw, MERX_RES_CHANGE_LOCK);
}

int32_t merx_acquire_global_cfg_lock(merx_hw* hw, uint16_t access) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_acquire_global_cfg_lock");
    const int32_t status = merx_acquire_res(hw, MERX_RES_GLOBAL_CONFIG, access, MERX_GLOBAL_CFG_LOCK_TIMEOUT_MS);
    if (status == MERX_ERR_AQ_NO_WORK) merx_debug_print(hw, MERX_DBG_PKG, "Global config lock: No work to do\n");
    return status;
}

void merx_release_global_cfg_lock(merx_hw* hw) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_release_global_cfg_lock\n");
    merx_release_res(hw, MERX_RES_GLOBAL_CONFIG);
}

// ---- Commands ------------------------------------------------------------------------------------

int32_t merx_aq_download_pkg(merx_hw* hw, uint8_t* buf, uint16_t length, bool last, uint32_t* error_offset,
                             uint32_t* error_info, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_download_pkg");
    return SendPackageBuffer(hw, merx_aqc_opc_download_pkg, buf, length, last, error_offset, error_info, cd);
}

int32_t merx_aq_update_pkg(merx_hw* hw, uint8_t* buf, uint16_t length, bool last, uint32_t* error_offset,
                           uint32_t* error_info, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_update_pkg");
    return SendPackageBuffer(hw, merx_aqc_opc_update_pkg, buf, length, last, error_offset, error_info, cd);
}

int32_t merx_aq_upload_section(merx_hw* hw, uint8_t* buf, uint16_t length, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_upload_section");
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_upload_section);
    desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    return merx_aq_send_cmd(hw, &desc, buf, length, cd);
}

// ---- Download ------------------------------------------------------------------------------------

// A buffer is the last one when it ends the table or a metadata buffer
// follows it. Any refused buffer ends the download with its own failure
// (never success, never "no work").
int32_t merx_dwnld_cfg_bufs(merx_hw* hw, uint8_t* bufs, uint32_t count) {
    if (count == 0 || bufs == nullptr) return MERX_ERR_INVALID_PARAM;
    if ((merx_pkg_le32(bufs + 4) & MERX_METADATA_SECTION) != 0) return MERX_SUCCESS;
    int32_t status = merx_acquire_global_cfg_lock(hw, MERX_RES_WRITE);
    if (status != MERX_SUCCESS) return status;
    uint32_t error_offset = 0, error_info = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* buf = bufs + uint64_t(MERX_PKG_BUF_BYTES) * i;
        const bool last = i + 1 == count || IsMetadataBuffer(buf + MERX_PKG_BUF_BYTES);
        status = merx_aq_download_pkg(hw, buf, merx_pkg_le16(buf + 2), last, &error_offset, &error_info, nullptr);
        merx_debug_print(hw, MERX_DBG_PKG, "merx_dwnld_cfg_bufs: buff: %d, section type: %x status %x info %d\n",
                         static_cast<int>(i), merx_pkg_le32(buf + 4), static_cast<unsigned>(status),
                         static_cast<int>(error_info));
        if (status != MERX_SUCCESS) {
            merx_debug_print(hw, MERX_DBG_PKG, "Pkg download failed: err %d off %d inf %d\n", status,
                             static_cast<int>(error_offset), static_cast<int>(error_info));
            break;
        }
        if (last) break;
    }
    merx_release_global_cfg_lock(hw);
    return status;
}

int32_t merx_download_pkg(merx_hw* hw, void* seg) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_download_pkg\n");
    const uint8_t* hdr = static_cast<const uint8_t*>(seg);
    char name[MERX_PKG_NAME_SIZE];
    std::memcpy(name, hdr + 12, MERX_PKG_NAME_BYTES);
    name[MERX_PKG_NAME_BYTES] = '\0';
    merx_debug_print(hw, MERX_DBG_PKG, "Segment version: %d.%d.%d.%d\n", hdr[4], hdr[5], hdr[6], hdr[7]);
    merx_debug_print(hw, MERX_DBG_PKG, "Seg: type 0x%X, size %d, name %s\n", merx_pkg_le32(hdr),
                     static_cast<int>(merx_pkg_le32(hdr + 8)), name);
    uint8_t* table = merx_find_buf_table(seg);
    if (table == nullptr) return MERX_ERR_CFG;
    const uint32_t count = merx_pkg_le32(table);
    merx_debug_print(hw, MERX_DBG_PKG, "Seg buf count: %d\n", static_cast<int>(count));
    return merx_dwnld_cfg_bufs(hw, table + 4, count);
}

int32_t merx_load_pkg(merx_hw* hw, void* image, uint32_t size) {
    if (size == 0 || image == nullptr) return MERX_ERR_INVALID_PARAM;
    int32_t status = merx_verify_pkg(image, size);
    if (status != MERX_SUCCESS) {
        merx_debug_print(hw, MERX_DBG_INIT, "failed to verify pkg (err: %d)\n", status);
        return status;
    }
    status = merx_init_pkg_info(hw, image);
    if (status != MERX_SUCCESS) return status;
    void* seg = merx_find_seg_in_pkg(hw, MERX_SEG_TYPE_DEVICE, image);
    if (seg == nullptr) {
        merx_debug_print(hw, MERX_DBG_INIT, "no merx segment in package.\n");
        return MERX_ERR_CFG;
    }
    merx_tunnel_table_init(hw, seg);
    status = merx_download_pkg(hw, seg);
    if (status == MERX_SUCCESS) {
        hw->seg = seg;
        (void)VekWriteMacRegister32(hw->back, MERX_PKG_DONE_REGISTER_1, 0xFFFFFFFFu);
        (void)VekWriteMacRegister32(hw->back, MERX_PKG_DONE_REGISTER_2, 0x0000FFFFu);
        return MERX_SUCCESS;
    }
    if (status == MERX_ERR_AQ_NO_WORK) merx_debug_print(hw, MERX_DBG_INIT, "package previously loaded - no work.\n");
    merx_debug_print(hw, MERX_DBG_INIT, "package load failed, %d\n", status);
    return status;
}

// The copy is kept only when the package went to the device; a copy that
// cannot be made is an absent image. The tunnel table points into the copy
// it was read from: a failed load gives back the table of the copy that
// stays (with its ports), so that no entry points into freed memory.
int32_t merx_copy_and_init_pkg(merx_hw* hw, const void* image, uint32_t size) {
    if (image == nullptr || size == 0) return MERX_ERR_INVALID_PARAM;
    auto* copy = static_cast<uint8_t*>(merx_memdup(hw, image, size, MERX_NONDMA_TO_NONDMA));
    const merx_tunnel_table kept = hw->tnl;
    const int32_t status = merx_load_pkg(hw, copy, size);
    if (status != MERX_SUCCESS) {
        VEK_FREE(copy);
        hw->tnl = kept;
        return status;
    }
    void* seg = hw->seg;  // inside the new copy
    const merx_tunnel_table read = hw->tnl;
    merx_free_pkg_copy(hw);
    hw->pkg_copy = copy;
    hw->pkg_size = size;
    hw->seg = seg;
    hw->tnl = read;
    return MERX_SUCCESS;
}

// The tunnel table's entries point into the copy: they go with it.
void merx_free_pkg_copy(merx_hw* hw) {
    VEK_FREE(hw->pkg_copy);
    hw->pkg_copy = nullptr;
    hw->pkg_size = 0;
    hw->seg = nullptr;
    std::memset(&hw->tnl, 0, sizeof(hw->tnl));
}

// ---- Update buffers -------------------------------------------------------------------------------

int32_t merx_send_update_bufs(merx_hw* hw, uint8_t* bufs, uint16_t count) {
    int32_t status = merx_acquire_change_lock(hw, MERX_RES_WRITE);
    if (status != MERX_SUCCESS) return status;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* buf = bufs + uint64_t(MERX_PKG_BUF_BYTES) * i;
        uint32_t error_offset = 0, error_info = 0;
        status = merx_aq_update_pkg(hw, buf, merx_pkg_le16(buf + 2), i + 1 == count, &error_offset, &error_info,
                                    nullptr);
        if (status != MERX_SUCCESS) {
            merx_debug_print(hw, MERX_DBG_PKG, "Update pkg failed: err %d off %d inf %d\n", status,
                             static_cast<int>(error_offset), static_cast<int>(error_info));
            break;
        }
    }
    merx_release_change_lock(hw);
    return status;
}

}  // extern "C"
