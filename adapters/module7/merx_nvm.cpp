// The 100-gigabit NVM as the shared code reaches it: the NVM admin commands
// (0x0701-0x0709, 0xFF11), the shadow-RAM bounds, word and buffer reads and
// writes, the software checksum, the NVM resource and the NVM part of device
// set-up.
#include <algorithm>
#include <cstring>

#include "merx_controlq.h"
#include "merx_i.h"
#include "merx_nvm.h"
#include "merx_nvm_twin.h"
#include "merx_os.h"
#include "merx_setup.h"
#include "merx_type.h"
#include "vek_os.h"

namespace {

// This bit is tested in the flash access register by merx_init_nvm; when it is clear, the device
// is treated as being in blank mode.
constexpr uint32_t kNvmLoaded = 0x40;
// 360000 ms is six minutes, handed to merx_acquire_res with each request for the NVM resource.
constexpr uint32_t kNvmTimeoutMs = 360000;
constexpr uint16_t kBootConfigPointer = 0x17;
// Shared with the software checksum code, so merx_update_sr_checksum and the firmware check use
// the same word address and target value.
constexpr uint16_t kChecksumWord = merx_nvm_twin::kChecksumWord;
constexpr uint16_t kChecksumTarget = merx_nvm_twin::kChecksumTarget;
constexpr uint8_t kLastCommand = 0x01;
constexpr uint8_t kFlag40 = 0x40;
constexpr uint16_t MERX_NVM_RESOURCE = MERX_RES_NVM;

// Gives a byte view of the descriptor, so command parameters can be placed by the byte offsets in
// merx_aqc.
uint8_t* Bytes(merx_aq_desc* desc) { return reinterpret_cast<uint8_t*>(desc); }

// The NVM access parameters of 0x0701, 0x0703 and 0x0702.
void FillAccess(merx_aq_desc* desc, uint16_t module, uint32_t offset, uint16_t length, uint8_t flags) {
    namespace access = merx_aqc::nvm_access;
    uint8_t* bytes = Bytes(desc);
    // Three bytes carry the offset, lowest first: 0x012345 is stored as 0x45, 0x23, 0x01. Bits 24
    // to 31 have no place here, which is why the read and update commands refuse such offsets
    // beforehand.
    bytes[access::kOffsetLow] = static_cast<uint8_t>(offset);
    bytes[access::kOffsetLow + 1] = static_cast<uint8_t>(offset >> 8);
    bytes[access::kOffsetHigh] = static_cast<uint8_t>(offset >> 16);
    bytes[access::kFlags] = flags;
    std::memcpy(bytes + access::kModule, &module, 2);
    std::memcpy(bytes + access::kLength, &length, 2);
}

// For commands that carry neither parameters nor a buffer. It fills the descriptor itself, so the
// caller may pass an uninitialised one.
int32_t SendDirect(merx_hw* hw, uint16_t opcode, merx_aq_desc* desc) {
    merx_fill_dflt_direct_cmd_desc(desc, opcode);
    return merx_aq_send_cmd(hw, desc, nullptr, 0, nullptr);
}

}  // namespace

// What the shared shadow-RAM algorithms need of this shared code.
int32_t NvmTwinReadSr(merx_hw* hw, uint32_t offset, uint16_t words, uint16_t* data, bool last) {
    return merx_read_sr_aq(hw, offset, words, data, last);
}
// Takes the resource for reading only; in blank mode this succeeds without asking for it, as
// merx_acquire_nvm does.
int32_t NvmTwinAcquire(merx_hw* hw) { return merx_acquire_nvm(hw, MERX_RES_READ); }
void NvmTwinRelease(merx_hw* hw) { merx_release_nvm(hw); }

extern "C" {

int32_t merx_aq_read_nvm(merx_hw* hw, uint16_t module, uint32_t offset, uint16_t length, void* buffer,
                         bool last_command, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_read_nvm\n");
    // The descriptor holds a 24-bit offset, so 0xFFFFFF is the highest accepted; a larger one
    // would otherwise lose its top byte and address the wrong place.
    if ((offset & 0xFF000000u) != 0) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    // The descriptor starts uninitialised, so the defaults have to go in before a flag is OR-ed
    // into it.
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_nvm_read);
    desc.flags |= MERX_AQ_FLAG_BUF;
    FillAccess(&desc, module, offset, length, last_command ? kLastCommand : 0);
    return merx_aq_send_cmd(hw, &desc, buffer, length, cd);
}

int32_t merx_aq_update_nvm(merx_hw* hw, uint16_t module, uint32_t offset, uint16_t length, void* buffer,
                           bool last_command, bool flag_40, uint8_t command_flags, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_update_nvm\n");
    if ((offset & 0xFF000000u) != 0) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_nvm_write);
    // Commands that hand data to the device set RD along with BUF; those that only fetch data,
    // such as merx_aq_read_nvm, set BUF alone.
    desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    // The caller's bits are the starting value and the two booleans only add to them, so a bit
    // already set in command_flags stays set even when its boolean is false.
    uint8_t flags = command_flags;
    if (last_command) flags |= kLastCommand;
    if (flag_40) flags |= kFlag40;
    FillAccess(&desc, module, offset, length, flags);
    return merx_aq_send_cmd(hw, &desc, buffer, length, cd);
}

int32_t merx_aq_erase_nvm(merx_hw* hw, uint16_t module, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_erase_nvm\n");
    uint16_t length = 0;
    // The erase needs the module's length, which is first read from module 0 at byte 2 * module +
    // 2. For module 0x40 that is byte 0x82, or word 0x41. If this read fails, no erase is sent.
    // The same cd serves both commands.
    const int32_t status = merx_aq_read_nvm(hw, 0, 2u * module + 2, 2, &length, true, cd);
    if (status != MERX_SUCCESS) return status;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_nvm_erase);
    FillAccess(&desc, module, 0, length, 0);
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

int32_t merx_aq_nvm_checksum(merx_hw* hw, bool recalculate, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_nvm_checksum\n");
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_nvm_checksum);
    // Flag value 2 asks for a recalculation and 1 for a verification.
    Bytes(&desc)[merx_aqc::nvm_checksum::kFlags] = recalculate ? 2 : 1;
    const int32_t status = merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
    if (status != MERX_SUCCESS) return status;
    // The send can succeed while the firmware still reports an error in the returned descriptor,
    // so retval is checked separately.
    if (desc.retval != 0) return MERX_ERR_NVM_CHECKSUM;
    uint16_t checksum = 0;
    std::memcpy(&checksum, Bytes(&desc) + merx_aqc::nvm_checksum::kChecksum, 2);
    // Only a verification compares the returned sum with the target; after a recalculation the
    // value is not judged.
    if (!recalculate && checksum != kChecksumTarget) return MERX_ERR_NVM_CHECKSUM;
    return MERX_SUCCESS;
}

int32_t merx_aq_read_nvm_cfg(merx_hw* hw, uint8_t command_flags, uint16_t field_id, void* buffer,
                             uint16_t buffer_size, uint16_t* element_count, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_read_nvm_cfg\n");
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_nvm_cfg_read);
    desc.flags |= MERX_AQ_FLAG_BUF;
    Bytes(&desc)[merx_aqc::nvm_config::kFlags] = command_flags;
    std::memcpy(Bytes(&desc) + merx_aqc::nvm_config::kFieldId, &field_id, 2);
    const int32_t status = merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
    // The count comes from the descriptor after the send, so it is stored only on success; a
    // caller that does not need it may pass null.
    if (status == MERX_SUCCESS && element_count != nullptr) {
        std::memcpy(element_count, Bytes(&desc) + merx_aqc::nvm_config::kElementCount, 2);
    }
    return status;
}

int32_t merx_aq_write_nvm_cfg(merx_hw* hw, uint8_t command_flags, void* buffer, uint16_t buffer_size,
                              uint16_t element_count, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_write_nvm_cfg\n");
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_nvm_cfg_write);
    desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    Bytes(&desc)[merx_aqc::nvm_config::kFlags] = command_flags;
    // Here the element count is an input, placed in the same descriptor field from which
    // merx_aq_read_nvm_cfg takes it back.
    std::memcpy(Bytes(&desc) + merx_aqc::nvm_config::kElementCount, &element_count, 2);
    return merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
}

int32_t merx_nvm_write_activate(merx_hw* hw, uint8_t activation_flags) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_nvm_write_activate\n");
    // Zero flags only add this debug message; the command is sent either way.
    if (activation_flags == 0) merx_debug_print(hw, MERX_DBG_NVM, "dump Shadow RAM \n");
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_nvm_write_activate);
    Bytes(&desc)[merx_aqc::nvm_access::kFlags] = activation_flags;
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
}

int32_t merx_nvm_save_factory_settings(merx_hw* hw) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_nvm_save_factory_settings\n");
    merx_aq_desc desc;
    return SendDirect(hw, merx_aqc_opc_nvm_save_factory_settings, &desc);
}

int32_t merx_aq_nvm_update_empr(merx_hw* hw) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_nvm_update_empr\n");
    merx_aq_desc desc;
    return SendDirect(hw, merx_aqc_opc_nvm_update_empr, &desc);
}

int32_t merx_aq_get_fw_log(merx_hw* hw, uint16_t buffer_size, void* buffer, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_get_fw_log\n");
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_fw_logs_get);
    desc.flags |= MERX_AQ_FLAG_BUF;
    return merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
}

int32_t merx_check_sr_bounds(merx_hw* hw, uint32_t offset, uint16_t words) {
    return merx_nvm_twin::CheckSrBounds(hw, offset, words);
}

int32_t merx_read_sr_aq(merx_hw* hw, uint32_t offset, uint16_t words, uint16_t* data, bool last_command) {
    const int32_t status = merx_check_sr_bounds(hw, offset, words);
    if (status != MERX_SUCCESS) return status;
    // Shadow RAM is addressed in words but the command counts bytes, so both values double: 16
    // words at word 0x20 become 32 bytes at byte 0x40. The byte length must fit 16 bits, which
    // holds up to 32767 words. Module 0 is used for shadow RAM.
    return merx_aq_read_nvm(hw, 0, 2 * offset, static_cast<uint16_t>(2 * words), data, last_command, nullptr);
}

int32_t merx_write_sr_aq(merx_hw* hw, uint32_t offset, uint16_t words, uint16_t* data, bool last_command) {
    const int32_t status = merx_check_sr_bounds(hw, offset, words);
    if (status != MERX_SUCCESS) return status;
    return merx_aq_update_nvm(hw, 0, 2 * offset, static_cast<uint16_t>(2 * words), data, last_command, false, 0,
                              nullptr);
}

int32_t merx_read_sr_word_aq(merx_hw* hw, uint16_t offset, uint16_t* data) {
    return merx_read_sr_aq(hw, offset, 1, data, true);
}

int32_t merx_read_sr_buf_aq(merx_hw* hw, uint16_t offset, uint16_t* words, uint16_t* data) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_read_sr_buf_aq\n");
    return merx_nvm_twin::ReadSrBufAq(hw, offset, words, data);
}

int32_t __merx_write_sr_word(merx_hw* hw, uint32_t offset, const uint16_t* data) {
    merx_debug_print(hw, MERX_DBG_TRACE, "__merx_write_sr_word\n");
    // The write path takes a non-const pointer, so the word is copied to a local, and the caller's
    // data stays untouched.
    uint16_t word = *data;
    return merx_write_sr_aq(hw, offset, 1, &word, false);
}

int32_t __merx_write_sr_buf(merx_hw* hw, uint32_t offset, uint16_t words, const uint16_t* data) {
    merx_debug_print(hw, MERX_DBG_TRACE, "__merx_write_sr_buf\n");
    // The two extra bytes keep the request above zero even for no words; three words ask for 8
    // bytes.
    auto* scratch = static_cast<uint16_t*>(VEK_ALLOCATE(size_t(words) * 2 + 2));
    if (scratch == nullptr) return MERX_ERR_NO_MEMORY;
    // Little-endian in the buffer whatever the host.
    for (uint32_t i = 0; i < words; ++i) {
        auto* bytes = reinterpret_cast<uint8_t*>(scratch + i);
        // 0x1234 is stored as 0x34 followed by 0x12.
        bytes[0] = static_cast<uint8_t>(data[i]);
        bytes[1] = static_cast<uint8_t>(data[i] >> 8);
    }
    const int32_t status = merx_write_sr_aq(hw, offset, words, scratch, false);
    // The buffer is released whether or not the write succeeded, and the write's status is what
    // the caller gets.
    VEK_FREE(scratch);
    return status;
}

int32_t merx_acquire_nvm(merx_hw* hw, uint16_t access) {
    // In blank mode nothing is acquired, and merx_release_nvm skips its part on the same flag. The
    // flag must therefore not change between the two calls, or the resource would be left held or
    // released without being taken.
    if (hw->nvm.blank_nvm_mode) return MERX_SUCCESS;
    return merx_acquire_res(hw, MERX_NVM_RESOURCE, access, kNvmTimeoutMs);
}

void merx_release_nvm(merx_hw* hw) {
    if (hw->nvm.blank_nvm_mode) return;
    merx_release_res(hw, MERX_NVM_RESOURCE);
}

int32_t merx_read_sr_word_locked(merx_hw* hw, uint16_t offset, uint16_t* data) {
    return merx_nvm_twin::ReadSrWordLocked(hw, offset, data);
}

int32_t merx_read_sr_buf_locked(merx_hw* hw, uint16_t offset, uint16_t* words, uint16_t* data) {
    return merx_nvm_twin::ReadSrBufLocked(hw, offset, words, data);
}

int32_t merx_calc_sr_checksum(merx_hw* hw, uint16_t* checksum) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_calc_sr_checksum\n");
    return merx_nvm_twin::CalcSrChecksum(hw, checksum);
}

int32_t merx_update_sr_checksum(merx_hw* hw) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_update_sr_checksum\n");
    uint16_t checksum = 0;
    // A failed calculation returns before the write, so the stored checksum word is left as it
    // was.
    const int32_t status = merx_calc_sr_checksum(hw, &checksum);
    if (status != MERX_SUCCESS) return status;
    return merx_write_sr_aq(hw, kChecksumWord, 1, &checksum, true);
}

int32_t merx_validate_sr_checksum(merx_hw* hw, uint16_t* checksum) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_validate_sr_checksum\n");
    return merx_nvm_twin::ValidateSrChecksum(hw, checksum);
}

// Has the firmware verify the checksum while this function holds the NVM for reading; the resource
// is released before the result is returned, also when verification fails.
int32_t merx_nvm_validate_checksum(merx_hw* hw) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_nvm_validate_checksum\n");
    int32_t status = merx_acquire_nvm(hw, MERX_RES_READ);
    if (status != MERX_SUCCESS) return status;
    status = merx_aq_nvm_checksum(hw, false, nullptr);
    merx_release_nvm(hw);
    return status;
}

int32_t merx_init_nvm(merx_hw* hw) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_init_nvm\n");
    // Bits 5 to 7 give the size as a power of two: a field of 3 means 512 << 3 = 4096 words, and
    // the range runs from 512 to 65536. It is set before the blank check, so it is filled in even
    // when that check fails.
    hw->nvm.sr_words = 512u << ((merx_rd32(hw, kMerxNvmStatus) & 0xE0) >> 5);
    if ((merx_rd32(hw, kMerxFlashAccess) & kNvmLoaded) == 0) {
        hw->nvm.blank_nvm_mode = 1;
        merx_debug_print(hw, MERX_DBG_NVM, "NVM init error: unsupported blank mode.\n");
        return MERX_ERR_NVM_BLANK_MODE;
    }
    // Cleared before the reads below, since merx_acquire_nvm skips the resource while this flag is
    // set.
    hw->nvm.blank_nvm_mode = 0;
    // An FPGA device stops here with success, leaving oem_ver unchanged.
    if (hw->is_fpga) return MERX_SUCCESS;
    uint16_t pointer = 0;
    int32_t status = merx_read_sr_word_locked(hw, kBootConfigPointer, &pointer);
    if (status != MERX_SUCCESS) {
        merx_debug_print(hw, MERX_DBG_INIT, "Failed to read BOOT_CONFIG_PTR.\n");
        return status;
    }
    uint16_t high = 0;
    // The word just read is the base of a block, and the version halves sit 0x83 and 0x84 words
    // into it. With a base of 0x1000 they are at 0x1083 and 0x1084.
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
    // Stored only after both halves were read, so a failure never leaves half a version. High
    // 0x0102 and low 0x0304 give 0x01020304.
    hw->nvm.oem_ver = uint32_t(high) << 16 | low;
    return MERX_SUCCESS;
}

}  // extern "C"
