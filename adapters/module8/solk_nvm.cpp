// The reduced shared code's NVM: the NVM admin commands in the reduced
// parameter layout (byte 16 flags, 17 module, 18-19 length, 20-23 offset),
// shadow-RAM reads and one-word writes, the checksum, the NVM resource and
// the NVM part of set-up.
#include <cstring>

#include "merx_nvm_twin.h"
#include "merx_setup.h"
#include "merx_type.h"
#include "solk_shared.h"
#include "vek_os.h"

namespace {

// Builds NVM admin commands, sends them on the admin queue, and offers the shadow RAM as 16-bit
// words on top of them. Single reads and writes go from a word offset through a bounds check to a
// byte-addressed command, which SendAccess fills in and sends. Longer reads and the checksum are
// left to the merx_nvm_twin algorithms, which reach this shared code through the NvmTwin
// functions. solk_init_nvm sets the blank-NVM flag that solk_acquire_nvm and solk_release_nvm
// consult, so it has to run before them.
constexpr uint32_t kNvmStatus = 0xB6100;
constexpr uint32_t kFlashAccess = 0xB6108;
// Bit 6 of the kFlashAccess register; solk_init_nvm treats the NVM as blank when it is clear.
constexpr uint32_t kNvmLoaded = 0x40;
constexpr uint8_t kLastCommand = 0x01;
// These are word offsets, not byte offsets: solk_read_sr_aq doubles them, so word 0x18 is read at
// byte 0x30.
constexpr uint16_t kDevStarterWord = 0x18;
constexpr uint16_t kETrackLowWord = 0x2D;
constexpr uint16_t kETrackHighWord = 0x2E;
// The content of this word, not its offset, is the base for the OEM version's words.
constexpr uint16_t kBootConfigPointer = 0x17;

// The byte of a command descriptor at `offset` from its start.
uint8_t* At(solk_aq_desc* desc, unsigned offset) { return reinterpret_cast<uint8_t*>(desc) + offset; }

// Expects a descriptor already prepared by solk_fill_dflt_direct_cmd_desc and writes only the
// access parameters over it.
void FillAccess(solk_aq_desc* desc, uint8_t module, uint32_t offset, uint16_t length, uint8_t flags) {
    namespace access = merx_aqc::nvm_access_flat_offset;
    *At(desc, access::kFlags) = flags;
    *At(desc, access::kModule) = module;
    std::memcpy(At(desc, access::kLength), &length, 2);
    // The field is stored as four bytes but carries a 24-bit offset, so the top byte goes out as
    // zero: 0x012345 is stored as 45 23 01 00 on a little-endian host.
    const uint32_t offset24 = offset & 0xFFFFFF;
    std::memcpy(At(desc, access::kOffset), &offset24, 4);
}

// The common path of read, update and erase. The length goes into the descriptor in any case, but
// the data size given to the queue is zero when there is no buffer.
int32_t SendAccess(solk_hw* hw, uint16_t opcode, uint16_t flags, uint8_t module, uint32_t offset, uint16_t length,
                   void* buffer, bool last, solk_sq_cd* cd) {
    // Refused before anything is sent, because FillAccess would cut the offset: 0x01000000 would
    // become 0 and address the start of the module.
    if ((offset & 0xFF000000u) != 0) return MERX_ERR_INVALID_PARAM;
    solk_aq_desc desc;
    solk_fill_dflt_direct_cmd_desc(&desc, opcode);
    // Added with an OR so that the flags set by the default fill survive.
    desc.flags |= flags;
    FillAccess(&desc, module, offset, length, last ? kLastCommand : 0);
    return solk_send_adminq_cmd(hw, &desc, buffer, buffer != nullptr ? length : 0, cd);
}

// One step of solk_init_nvm: the word to read and the message printed if that fails. For the last
// two entries the word is relative to the boot-configuration pointer.
struct NamedRead {
    uint16_t word;
    const char* failure;
};

}  // namespace

// What the shared shadow-RAM algorithms need of this shared code.
int32_t NvmTwinReadSr(solk_hw* hw, uint32_t offset, uint16_t words, uint16_t* data, bool last) {
    // Takes word offsets and counts; the bounds check and the conversion to bytes happen in
    // solk_read_sr_aq, which leaves the NVM resource to the caller.
    return solk_read_sr_aq(hw, offset, words, data, last);
}
// Going through solk_acquire_nvm gives the shared algorithms the same exemption for a blank or
// already owned NVM.
int32_t NvmTwinAcquire(solk_hw* hw) { return solk_acquire_nvm(hw); }
void NvmTwinRelease(solk_hw* hw) { solk_release_nvm(hw); }

extern "C" {

int32_t solk_aq_read_nvm(solk_hw* hw, uint8_t module, uint32_t offset, uint16_t length, void* buffer, bool last,
                         solk_sq_cd* cd) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_aq_read_nvm");
    return SendAccess(hw, merx_aqc_opc_nvm_read, 0, module, offset, length, buffer, last, cd);
}

int32_t solk_aq_update_nvm(solk_hw* hw, uint8_t module, uint32_t offset, uint16_t length, void* buffer, bool last,
                           solk_sq_cd* cd) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_aq_update_nvm");
    // MERX_AQ_FLAG_RD goes with the commands that carry data to the device, here and in
    // solk_aq_write_nvm_cfg; the reads are sent without it.
    return SendAccess(hw, merx_aqc_opc_nvm_write, MERX_AQ_FLAG_RD, module, offset, length, buffer, last, cd);
}

int32_t solk_aq_erase_nvm(solk_hw* hw, uint8_t module, solk_sq_cd* cd) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_aq_erase_nvm");
    // With a null buffer the 0xFFFF stands only in the descriptor's length field and no data goes
    // with the command.
    return SendAccess(hw, merx_aqc_opc_nvm_erase, 0, module, 0, 0xFFFF, nullptr, false, cd);
}

// Whatever the mode, a good shadow RAM answers 0xBABA.
int32_t solk_aq_nvm_checksum(solk_hw* hw, bool recalculate, solk_sq_cd* cd) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_aq_nvm_checksum");
    solk_aq_desc desc;
    solk_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_nvm_checksum);
    *At(&desc, merx_aqc::nvm_checksum::kFlags) = recalculate ? 2 : 1;
    // Success here says only that the command went through; the verdict on the shadow RAM lies in
    // the checksum word the device puts into the same descriptor.
    const int32_t status = solk_send_adminq_cmd(hw, &desc, nullptr, 0, cd);
    if (status != MERX_SUCCESS) return status;
    uint16_t checksum = 0;
    std::memcpy(&checksum, At(&desc, merx_aqc::nvm_checksum::kChecksum), 2);
    return checksum != merx_nvm_twin::kChecksumTarget ? MERX_ERR_NVM_CHECKSUM : MERX_SUCCESS;
}

int32_t solk_aq_read_nvm_cfg(solk_hw* hw, uint8_t flags, uint16_t field_id, void* buffer, uint16_t size,
                             uint16_t* element_count, solk_sq_cd* cd) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_aq_read_nvm_cfg");
    solk_aq_desc desc;
    solk_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_nvm_cfg_read);
    *At(&desc, merx_aqc::nvm_config::kFlags) = flags;
    std::memcpy(At(&desc, merx_aqc::nvm_config::kFieldId), &field_id, 2);
    const int32_t status = solk_send_adminq_cmd(hw, &desc, buffer, size, cd);
    // The count is copied only after success, so on failure the caller's variable keeps its old
    // value.
    if (status == MERX_SUCCESS && element_count != nullptr) {
        std::memcpy(element_count, At(&desc, merx_aqc::nvm_config::kElementCount), 2);
    }
    return status;
}

int32_t solk_aq_write_nvm_cfg(solk_hw* hw, uint8_t flags, void* buffer, uint16_t size, uint16_t element_count,
                              solk_sq_cd* cd) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_aq_write_nvm_cfg");
    solk_aq_desc desc;
    solk_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_nvm_cfg_write);
    desc.flags |= MERX_AQ_FLAG_RD;
    *At(&desc, merx_aqc::nvm_config::kFlags) = flags;
    std::memcpy(At(&desc, merx_aqc::nvm_config::kElementCount), &element_count, 2);
    return solk_send_adminq_cmd(hw, &desc, buffer, size, cd);
}

int32_t solk_check_sr_bounds(solk_hw* hw, uint32_t offset, uint16_t words) {
    return merx_nvm_twin::CheckSrBounds(hw, offset, words);
}

int32_t solk_read_sr_aq(solk_hw* hw, uint32_t offset, uint16_t words, uint16_t* data, bool last) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_read_sr_aq");
    const int32_t status = solk_check_sr_bounds(hw, offset, words);
    if (status != MERX_SUCCESS) return status;
    // Words become bytes: word 0x2D with a count of 1 is byte offset 0x5A, length 2. The length is
    // cut to 16 bits, so the count must stay at or below 0x7FFF.
    return solk_aq_read_nvm(hw, 0, 2 * offset, static_cast<uint16_t>(2 * words), data, last, nullptr);
}

int32_t solk_read_sr_buf_aq(solk_hw* hw, uint16_t offset, uint16_t* words, uint16_t* data) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_read_sr_buf_aq");
    return merx_nvm_twin::ReadSrBufAq(hw, offset, words, data);
}

int32_t solk_read_sr_word_aq(solk_hw* hw, uint16_t offset, uint16_t* data) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_read_sr_word_aq");
    return solk_read_sr_aq(hw, offset, 1, data, true);
}

// One word, little-endian in the command's buffer.
int32_t solk_write_sr_aq(solk_hw* hw, uint32_t offset, uint16_t word, bool last) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_write_sr_aq");
    const int32_t status = solk_check_sr_bounds(hw, offset, 1);
    if (status != MERX_SUCCESS) return status;
    // Splitting by shifts fixes the byte order whatever the host's: 0x1234 goes out as 34 12.
    uint8_t bytes[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    return solk_aq_update_nvm(hw, 0, 2 * offset, 2, bytes, last, nullptr);
}

int32_t __solk_write_sr_word(solk_hw* hw, uint32_t offset, const uint16_t* data) {
    solk_debug_print(hw, MERX_DBG_TRACE, "__solk_write_sr_word");
    return solk_write_sr_aq(hw, offset, *data, false);
}

// A word without taking the NVM resource (the caller holds it).
int32_t solk_read_sr_word(solk_hw* hw, uint16_t offset, uint16_t* data) { return solk_read_sr_word_aq(hw, offset, data); }

int32_t solk_read_sr_word_locked(solk_hw* hw, uint16_t offset, uint16_t* data) {
    return merx_nvm_twin::ReadSrWordLocked(hw, offset, data);
}

int32_t solk_read_sr_buf(solk_hw* hw, uint16_t offset, uint16_t* words, uint16_t* data) {
    return merx_nvm_twin::ReadSrBufLocked(hw, offset, words, data);
}

int32_t solk_acquire_nvm(solk_hw* hw) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_acquire_nvm");
    // Success without a request: a blank NVM is not arbitrated, and an owned one is already held.
    if (hw->nvm.blank_nvm_mode || hw->nvm_owned) return MERX_SUCCESS;
    return solk_acquire_res(hw, MERX_RES_NVM, MERX_RES_READ);
}

void solk_release_nvm(solk_hw* hw) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_release_nvm");
    // Must test the same conditions as solk_acquire_nvm. If either flag changed between the two
    // calls, a resource would be kept that was taken, or released that was not.
    if (hw->nvm.blank_nvm_mode || hw->nvm_owned) return;
    solk_release_res(hw, MERX_RES_NVM);
}

int32_t solk_calc_sr_checksum(solk_hw* hw, uint16_t* checksum) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_calc_sr_checksum");
    return merx_nvm_twin::CalcSrChecksum(hw, checksum);
}

int32_t solk_validate_sr_checksum(solk_hw* hw, uint16_t* checksum) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_validate_sr_checksum");
    return merx_nvm_twin::ValidateSrChecksum(hw, checksum);
}

int32_t solk_update_sr_checksum(solk_hw* hw) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_update_sr_checksum");
    uint16_t checksum = 0;
    const int32_t status = solk_calc_sr_checksum(hw, &checksum);
    if (status != MERX_SUCCESS) return status;
    // Reached only with a good sum, so a failed calculation leaves the stored word alone. The
    // write carries the last-command flag, which ends a run begun with __solk_write_sr_word.
    return solk_write_sr_aq(hw, merx_nvm_twin::kChecksumWord, checksum, true);
}

int32_t solk_nvm_validate_checksum(solk_hw* hw) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_nvm_validate_checksum");
    int32_t status = solk_acquire_nvm(hw);
    if (status != MERX_SUCCESS) return status;
    status = solk_aq_nvm_checksum(hw, false, nullptr);
    // Released before the status is looked at, so a failed checksum does not leave the resource
    // held.
    solk_release_nvm(hw);
    return status;
}

int32_t solk_init_nvm(solk_hw* hw) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_init_nvm");
    // Bits 5 to 7 are a size code: code 6 gives 512 << 6 = 32,768 words, and code 7 gives 65,536,
    // which would not fit in 16 bits.
    hw->nvm.sr_words = 512u << ((solk_rd32(hw, kNvmStatus) >> 5) & 7);
    if ((solk_rd32(hw, kFlashAccess) & kNvmLoaded) == 0) {
        // The flag stays set after the error return, so later calls of solk_acquire_nvm succeed
        // without a request.
        hw->nvm.blank_nvm_mode = 1;
        solk_debug_print(hw, MERX_DBG_NVM, "NVM init error: unsupported blank mode.\n");
        return MERX_ERR_NVM_BLANK_MODE;
    }
    // Cleared before the reads below, since a stale flag would make solk_acquire_nvm skip the
    // resource.
    hw->nvm.blank_nvm_mode = 0;
    uint16_t words[6] = {};
    // The order matters: results land in words[] by index, and the pointer at index 3 must be read
    // before entries 4 and 5 use it.
    const NamedRead reads[] = {{kDevStarterWord, "Failed to read DEV starter version.\n"},
                               {kETrackLowWord, "Failed to read EETRACK lo.\n"},
                               {kETrackHighWord, "Failed to read EETRACK hi.\n"},
                               {kBootConfigPointer, "Failed to read BOOT_CONFIG_PTR.\n"},
                               {0x83, "Failed to read OEM_VER hi.\n"},
                               {0x84, "Failed to read OEM_VER lo.\n"}};
    for (unsigned i = 0; i < 6; ++i) {
        // The OEM version's words lie behind the boot-configuration pointer.
        const uint16_t word = static_cast<uint16_t>(i >= 4 ? words[3] + reads[i].word : reads[i].word);
        // With a boot-configuration pointer of 0x0100, the last two reads go to words 0x183 and
        // 0x184.
        const int32_t status = solk_read_sr_word_locked(hw, word, &words[i]);
        // The first failure ends set-up. The version fields are assigned after the loop, so they
        // are not left half updated, though sr_words and the blank flag are already set.
        if (status != MERX_SUCCESS) {
            solk_debug_print(hw, MERX_DBG_INIT, "%s", reads[i].failure);
            return status;
        }
    }
    hw->dev_starter_version = words[0];
    // The low half was read first, so words[2] is the high one: 0x5678 and 0x8000 give 0x80005678.
    // The cast keeps the shift unsigned.
    hw->etrack_id = uint32_t(words[2]) << 16 | words[1];
    // The opposite order from the eTrack id: the word at 0x83 is the high half.
    hw->nvm.oem_ver = uint32_t(words[4]) << 16 | words[5];
    return MERX_SUCCESS;
}

}  // extern "C"
