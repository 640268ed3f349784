// The reduced shared code's device set-up: MAC type, the three-step
// initialisation, the four resets, the firmware resources and the part
// number's PBA block.
#include <cstring>

#include "merx_setup.h"
#include "merx_type.h"
#include "solk_shared.h"
#include "vek_os.h"

namespace {

// Brings a device from its bare IDs to a running admin queue and NVM access, resets it, and takes
// and gives back resources that the firmware arbitrates. Resets work directly on registers and
// need no queue; the wider ones end in solk_wait_reset_done, which the function-level reset also
// uses when another reset is already under way. The resource commands travel over the admin queue,
// so solk_init_adminq must have succeeded first. They also depend on the queue's last firmware
// status, which lives in the shared hw structure and belongs to the latest command only.
constexpr uint32_t kResetControl = 0xB8180;
constexpr uint32_t kResetStatus = 0xB8188;
constexpr uint32_t kResetTrigger = 0xB8190;
constexpr uint32_t kNvmLoadStatus = 0xB6008;
constexpr uint32_t kPfControl = 0x91000;
constexpr uint32_t kFirmwareReady = 0x18;
constexpr uint32_t kResetPollMs = 100;
constexpr uint32_t kDonePolls = 200;
constexpr uint32_t kDonePollMs = 10;
constexpr uint32_t kPfResetPolls = 200;
constexpr uint32_t kLastStatusNoWork = 13;
constexpr uint16_t kPbaFlagsWord = 0x15;
constexpr uint16_t kPbaPointerWord = 0x16;
constexpr uint16_t kPbaFlags = 0xFAFA;

// Copying bytes avoids alignment and aliasing trouble. The caller keeps the offset at least 4
// bytes short of the descriptor's end, as nothing checks it here.
uint32_t DescriptorDword(const solk_aq_desc& desc, unsigned at) {
    uint32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&desc) + at, 4);
    return value;
}

void SetDescriptorBytes(solk_aq_desc* desc, unsigned at, const void* value, size_t size) {
    std::memcpy(reinterpret_cast<uint8_t*>(desc) + at, value, size);
}

// Must be asked straight after the command it is about, since the next command replaces
// sq_last_status.
bool NoWork(solk_hw* hw) { return hw->adminq.sq_last_status == kLastStatusNoWork; }

}  // namespace

extern "C" {

int32_t solk_set_mac_type(solk_hw* hw) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_set_mac_type\n");
    int32_t status = MERX_SUCCESS;
    // A known vendor with another device ID is still a success, with a mac_type of 0, so a caller
    // has to check the type as well as the status. For another vendor mac_type is left as it was.
    if (hw->vendor_id == 0x8086) hw->mac_type = hw->device_id == 0x1694 ? SOLK_MAC_SIMULATED : 0;
    else status = MERX_ERR_DEVICE_NOT_SUPPORTED;
    solk_debug_print(hw, MERX_DBG_INIT, "found mac_type: %d, status: %d\n", static_cast<int>(hw->mac_type),
                     static_cast<int>(status));
    return status;
}

// Each step runs only if the one before it succeeded, and the first failure is returned.
int32_t solk_init_hw(solk_hw* hw) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_init_hw");
    int32_t status = solk_set_mac_type(hw);
    if (status == MERX_SUCCESS) status = solk_init_adminq(hw, SOLK_CTL_Q_ADMIN);
    if (status == MERX_SUCCESS) status = solk_init_nvm(hw);
    return status;
}

// ---- Resets --------------------------------------------------------------------------------------

int32_t solk_trigger_reset(solk_hw* hw, uint32_t kind) {
    uint32_t bit = 0;
    switch (kind) {
    // Kind 1 resets through the function's own control register and never reaches the trigger
    // write below. Kinds 2, 3 and 4 map to bits 0x1, 0x2 and 0x4; any other value returns before a
    // register is touched.
    case 1: return solk_pf_sw_reset(hw);
    case 2: bit = 0x1; solk_debug_print(hw, MERX_DBG_INIT, "CoreR requested\n"); break;
    case 3: bit = 0x2; solk_debug_print(hw, MERX_DBG_INIT, "GlobalR requested\n"); break;
    case 4: bit = 0x4; solk_debug_print(hw, MERX_DBG_INIT, "EMP Reset requested\n"); break;
    default: solk_debug_print(hw, MERX_DBG_INIT, "Unknown RESET type requested\n"); return MERX_ERR_OUT_OF_RANGE;
    }
    // The bit is added to the register's present value so that its other bits are written back
    // unchanged.
    solk_wr32(hw, kResetTrigger, solk_rd32(hw, kResetTrigger) | bit);
    return solk_wait_reset_done(hw);
}

int32_t solk_wait_reset_done(solk_hw* hw) {
    // The low six bits of the control register set how long to wait, and ten more polls are added.
    // A field of 0 allows 10 polls, or 1 second; the largest, 63, allows 73 polls, or 7.3 seconds.
    const uint32_t allowed = (solk_rd32(hw, kResetControl) & 0x3F) + 10;
    uint32_t status = solk_rd32(hw, kResetStatus);
    for (uint32_t polls = 0; (status & 3) != 0 && polls < allowed; ++polls) {
        VekDelayMilliseconds(kResetPollMs);
        status = solk_rd32(hw, kResetStatus);
    }
    if ((status & 3) != 0) {
        solk_debug_print(hw, MERX_DBG_INIT, "Global reset polling failed to complete.\n");
        return MERX_ERR_RESET_FAILED;
    }
    uint32_t loaded = 0;
    for (uint32_t wait = 0; wait < kDonePolls; ++wait) {
        loaded = solk_rd32(hw, kNvmLoadStatus);
        // Both bits of 0x18 must be set; 0x10 or 0x08 alone keeps polling. The 200 polls of 10 ms
        // allow about 2 seconds on top of the wait above.
        if ((loaded & kFirmwareReady) == kFirmwareReady) {
            solk_debug_print(hw, MERX_DBG_INIT, "Global reset processes done. %d\n", static_cast<int>(wait));
            return MERX_SUCCESS;
        }
        VekDelayMilliseconds(kDonePollMs);
    }
    solk_debug_print(hw, MERX_DBG_INIT, "Wait for Reset Done timed out. GLNVM_ULD = 0x%x\n", loaded);
    return MERX_ERR_RESET_FAILED;
}

int32_t solk_pf_sw_reset(solk_hw* hw) {
    // With a reset in progress or the firmware not ready, no function reset is requested. Waiting
    // for the device to come back is then the whole job, and success means that wait ended well.
    if ((solk_rd32(hw, kResetStatus) & 3) != 0 ||
        (solk_rd32(hw, kNvmLoadStatus) & kFirmwareReady) != kFirmwareReady) {
        return solk_wait_reset_done(hw) == MERX_SUCCESS ? MERX_SUCCESS : MERX_ERR_RESET_FAILED;
    }
    // Bit 0 starts the reset and reads as 0 once it is finished, which the loop below awaits for
    // about 2 seconds.
    solk_wr32(hw, kPfControl, solk_rd32(hw, kPfControl) | 1);
    for (uint32_t poll = 0; poll < kPfResetPolls; ++poll) {
        if ((solk_rd32(hw, kPfControl) & 1) == 0) return MERX_SUCCESS;
        VekDelayMilliseconds(kDonePollMs);
    }
    solk_debug_print(hw, MERX_DBG_INIT, "PF reset polling failed to complete.\n");
    return MERX_ERR_RESET_FAILED;
}

// ---- Firmware resources ----------------------------------------------------------------------------

int32_t solk_aq_req_res(solk_hw* hw, uint16_t resource, uint16_t access, uint8_t sdp, uint32_t* timeout,
                        solk_sq_cd* cd) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_aq_req_res");
    solk_aq_desc desc;
    solk_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_req_res);
    SetDescriptorBytes(&desc, 16, &resource, 2);
    SetDescriptorBytes(&desc, 18, &access, 2);
    // Widened to 32 bits so that all four bytes of the field get a defined value.
    const uint32_t sdp_word = sdp;
    SetDescriptorBytes(&desc, 24, &sdp_word, 4);
    *timeout = 0;
    const int32_t status = solk_send_adminq_cmd(hw, &desc, nullptr, 0, cd);
    // The reply comes back in the same descriptor. Its dword at offset 20 is used on success and
    // also when the resource is busy, where solk_acquire_res takes it as the time to keep trying;
    // after other failures *timeout stays 0.
    if (status == MERX_SUCCESS || hw->adminq.sq_last_status == MERX_AQ_RC_EBUSY) *timeout = DescriptorDword(desc, 20);
    return status;
}

int32_t solk_aq_release_res(solk_hw* hw, uint16_t resource, uint8_t sdp, solk_sq_cd* cd) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_aq_release_res");
    solk_aq_desc desc;
    solk_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_release_res);
    SetDescriptorBytes(&desc, 16, &resource, 2);
    const uint32_t sdp_word = sdp;
    // The pin goes at offset 20 here, not at 24 as in the request command.
    SetDescriptorBytes(&desc, 20, &sdp_word, 4);
    return solk_send_adminq_cmd(hw, &desc, nullptr, 0, cd);
}

// Retried 10 ms apart for as long as the firmware says the holder keeps it.
int32_t solk_acquire_res(solk_hw* hw, uint16_t resource, uint16_t access) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_acquire_res");
    uint32_t returned = 0;
    int32_t status = solk_aq_req_res(hw, resource, access, 0, &returned, nullptr);
    bool no_work = NoWork(hw);
    if (status != MERX_SUCCESS && !no_work) {
        solk_debug_print(hw, MERX_DBG_RES, "resource %d acquire type %d failed.\n", resource, access);
    }
    // Only the first reply sets the waiting time; later replies do not extend it. A reply of 25
    // leaves 15, 5 and then 0, so there are three retries.
    uint32_t remaining = returned;
    // A retry that fails for a reason other than busy sets returned to 0, which ends the loop
    // early with that status.
    while (status != MERX_SUCCESS && !no_work && remaining != 0 && returned != 0) {
        VekDelayMilliseconds(10);
        remaining = remaining > 10 ? remaining - 10 : 0;
        status = solk_aq_req_res(hw, resource, access, 0, &returned, nullptr);
        no_work = NoWork(hw);
    }
    // Tested before the status, so the caller gets MERX_ERR_AQ_NO_WORK and does not hold the
    // resource to do work. It is expected for write access and only logged as odd for others.
    if (no_work) {
        if (access == MERX_RES_WRITE) solk_debug_print(hw, MERX_DBG_RES, "resource indicates no work to do.\n");
        else solk_debug_print(hw, MERX_DBG_RES, "Warning: SOLK_ERR_AQ_NO_WORK not expected\n");
        return MERX_ERR_AQ_NO_WORK;
    }
    if (status != MERX_SUCCESS) solk_debug_print(hw, MERX_DBG_RES, "resource acquire timed out.\n");
    return status;
}

void solk_release_res(solk_hw* hw, uint16_t resource) {
    solk_debug_print(hw, MERX_DBG_TRACE, "solk_release_res");
    int32_t status = solk_aq_release_res(hw, resource, 0, nullptr);
    // Only a time-out is retried, at most sq_cmd_timeout times; other failures end the loop. The
    // function returns nothing, so a release that did not succeed is not reported to the caller.
    for (uint32_t retry = 0; status == MERX_ERR_AQ_TIMEOUT && retry < hw->adminq.sq_cmd_timeout; ++retry) {
        VekDelayMilliseconds(1);
        status = solk_aq_release_res(hw, resource, 0, nullptr);
    }
}

// ---- The part number ---------------------------------------------------------------------------------

// Flags word 0x15 must say a PBA block is there; word 0x16 points at it: a
// size word (itself included), then the text two characters a word. A
// block that is not there leaves an empty text.
int32_t solk_read_pba_text(solk_hw* hw, uint8_t* buffer, uint32_t size) {
    // Emptied first so that the early returns below leave an empty text in a usable buffer.
    if (buffer != nullptr && size != 0) buffer[0] = 0;
    uint16_t flags = 0;
    int32_t status = solk_read_sr_word_locked(hw, kPbaFlagsWord, &flags);
    if (status != MERX_SUCCESS || flags != kPbaFlags) {
        solk_debug_print(hw, MERX_DBG_INIT, "Failed to read PBA flags or flag is invalid.\n");
        return status != MERX_SUCCESS ? status : MERX_ERR_NVM;
    }
    uint16_t pointer = 0;
    status = solk_read_sr_word_locked(hw, kPbaPointerWord, &pointer);
    if (status != MERX_SUCCESS) {
        solk_debug_print(hw, MERX_DBG_INIT, "Failed to read PBA Block pointer.\n");
        return status;
    }
    uint16_t block = 0;
    status = solk_read_sr_word_locked(hw, pointer, &block);
    if (status != MERX_SUCCESS) {
        solk_debug_print(hw, MERX_DBG_INIT, "Failed to read PBA Block size.\n");
        return status;
    }
    // A size word of 0 holds no text, not 65535 words of it.
    if (block == 0) return MERX_ERR_INVALID_SIZE;
    const uint32_t words = block - 1u;
    // Each word gives two characters, and one byte is needed for the closing 0. A size word of 6
    // means 5 text words, so 10 characters and a buffer of at least 11 bytes.
    if (buffer == nullptr || size < 2 * words + 1) {
        solk_debug_print(hw, MERX_DBG_INIT, "Buffer to small for PBA data.\n");
        return MERX_ERR_INVALID_PARAM;
    }
    for (uint32_t i = 0; i < words; ++i) {
        uint16_t word = 0;
        status = solk_read_sr_word_locked(hw, static_cast<uint16_t>(pointer + 1 + i), &word);
        if (status != MERX_SUCCESS) {
            solk_debug_print(hw, MERX_DBG_INIT, "Failed to read PBA Block word %d.\n", static_cast<int>(i));
            // Drops the characters already copied, so a failed read does not pass for a shorter
            // part number.
            buffer[0] = 0;
            return status;
        }
        // The high byte comes first: the word 0x4B31 gives "K1".
        buffer[2 * i] = static_cast<uint8_t>(word >> 8);
        buffer[2 * i + 1] = static_cast<uint8_t>(word);
    }
    buffer[2 * words] = 0;
    return MERX_SUCCESS;
}

}  // extern "C"
