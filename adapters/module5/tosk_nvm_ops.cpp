// The shadow-RAM operations of a 40-gigabit adapter. Every operation takes
// NVM ownership through the adapter's ownership slots and gives it back
// before it returns; each write drains the admin receive queue first, so the
// completion event that follows belongs to that write.
#include "tosk_nvm_ops.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "shared/tosk_nvm.h"
#include "tosk_aq.h"
#include "tosk_i.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "vek_base.h"
#include "vek_branding.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_os.h"

namespace {

// Reads, writes and checksums the adapter's shadow RAM, word by word or in pieces. A normal write
// sends a firmware command under ownership, then _VekToskWaitForNvmUpdateCompletion matches the
// event to it by pointer byte, length and offset. With a blank flash the single-word writer uses
// the GLNVM registers instead, and the ownership calls succeed without doing anything. Callers
// give offsets and counts in 16-bit words while the completion event counts bytes, hence the
// doubling in the writers.
constexpr uint64_t kCompletionTimeoutMs = 80000;
constexpr uint64_t kLongCompletionTimeoutMs = 200000;
constexpr uint8_t kModuleNvmBank = 14;
constexpr uint32_t kBlankWaitUs = 5000;
constexpr uint32_t kBlankPollUs = 10;
constexpr uint32_t kSrctlDone = 0x80000000u;
// The address field used in GLNVM_SRCTL is 15 bits wide, so 0x7FFF is the last word it can name; a
// larger offset would lose its top bits and reach another word.
constexpr uint32_t kBlankHighestWord = 0x7FFF;

#define EE_MSG(...) VekMaskedDebugPrint(TOSK_DEBUG_EEPROM, __VA_ARGS__)

// Words that hold pointers to other structures; the second 40-gigabit MAC
// has no word 0x03 among them.
constexpr uint16_t kPointerWords[] = {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                                      0x0E, 0x0F, 0x16, 0x17, 0x27, 0x28, 0x2F, 0x30, 0x31, 0x37, 0x38,
                                      0x3A, 0x3B, 0x3C, 0x40, 0x46, 0x44, 0x42, 0x48, 0x49, 0x4D, 0x4E};

bool NvmBlank(const tosk_hw* hw) { return hw->nvm.blank_nvm_mode != 0; }

// The admin receive queue emptied of events left from earlier commands.
void DrainAqEvents(VEK_ADAPTER_HANDLE handle) { (void)_VekToskWaitForAqEvent(handle, 0, 0, nullptr, 0); }

// Blank mode: GLNVM_SRCTL polled every 10 us for at most 5 ms.
bool WaitSrctlDone(tosk_hw* hw) {
    // Both ends count, which makes 5000 / 10 + 1 = 501 reads. The bit is tested before the first
    // delay, so a finished operation costs no wait.
    for (uint32_t waited = 0; waited <= kBlankWaitUs; waited += kBlankPollUs) {
        if ((tosk_rd32(hw, TOSK_GLNVM_SRCTL) & kSrctlDone) != 0) return true;
        tosk_usec_delay(kBlankPollUs);
    }
    return false;
}

// Waits for idle, loads the data register, then writes the control register with the address and
// waits again. The data has to be in place before the control write. A timeout in either wait
// returns the same failure.
VEK_STATUS RegisterWriteWord(tosk_hw* hw, uint32_t offset, uint16_t value) {
    if (offset > kBlankHighestWord) return VEK_EEPROM_WRITE_FAILURE;
    if (WaitSrctlDone(hw)) {
        tosk_wr32(hw, TOSK_GLNVM_SRDATA, value);
        const uint32_t control = tosk_rd32(hw, TOSK_GLNVM_SRCTL);
        // The mask 0xE0003FFF clears the old address in bits 14 to 28 and keeps the rest, and
        // 0x60000000 sets bits 29 and 30. For offset 0x10 the address part is 0x10 << 14 =
        // 0x40000.
        tosk_wr32(hw, TOSK_GLNVM_SRCTL, (control & 0xE0003FFFu) | 0x60000000u | ((offset << 14) & 0x1FFFC000u));
        if (WaitSrctlDone(hw)) return VEK_SUCCESS;
    }
    EE_MSG("%s: Failed to write the Shadow RAM word (timeout) 0x%x", "_VekToskWriteShadowRam16", offset);
    return VEK_EEPROM_WRITE_FAILURE;
}

// One checksum write of word 0x3F, last command, and its completion.
VEK_STATUS WriteChecksumWord(VEK_ADAPTER_HANDLE handle, tosk_hw* hw, uint16_t checksum, const char* write_failure,
                             const char* wait_failure) {
    DrainAqEvents(handle);
    if (tosk_write_nvm_aq(hw, 0, TOSK_SR_CHECKSUM_WORD, 1, &checksum, true) != TOSK_SUCCESS) {
        EE_MSG("%s", write_failure);
        return VEK_EEPROM_WRITE_FAILURE;
    }
    // The command took words but the event reports bytes, so word 0x3F is awaited at byte offset
    // 0x7E with a length of 2.
    const VEK_STATUS status = _VekToskWaitForNvmUpdateCompletion(handle, 0, 0, TOSK_SR_CHECKSUM_WORD * 2, 2);
    if (status != VEK_SUCCESS) EE_MSG("%s", wait_failure);
    return status;
}

}  // namespace

// A count larger than the whole shadow RAM returns plain 1, a range past its end returns
// VEK_EEPROM_INDEX_OUT_OF_RANGE. A zero count passes as long as the offset is valid.
VEK_STATUS ToskCheckShadowRamWrite(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count) {
    uint32_t size = 0;
    if (VekGetEepromSize(handle, &size) != VEK_SUCCESS) {
        EE_MSG("Error: Can not retrieve Eeprom size.");
        return VEK_EEPROM_SIZE_INCORRECT;
    }
    if (count > size) {
        EE_MSG("Error: Buffer to write is bigger than Shadow RAM size.");
        return 1;
    }
    // Testing the offset first keeps size - offset from wrapping, and offset + count is never
    // formed. With size 0x8000, offset 0x7FFF and count 2, the test 2 > 1 refuses the write.
    if (offset >= size || count > size - offset) {
        EE_MSG("Error: Offset is beyond Eeprom limit.");
        return VEK_EEPROM_INDEX_OUT_OF_RANGE;
    }
    return VEK_SUCCESS;
}

// A busy answer repeats the request; another answer, success or failure, ends the loop at once.
// With tries of 0 the request is not made and the result is VEK_FLASH_BUSY.
VEK_STATUS ToskWhileBaseDriverBusy(const std::function<VEK_STATUS()>& request, uint32_t tries) {
    VEK_STATUS status = VEK_FLASH_BUSY;
    for (uint32_t i = 0; i < tries; ++i) {
        status = request();
        if (status != VEK_FLASH_BUSY) return status;
        VekDelayMilliseconds(100);
    }
    return status;
}

extern "C" {

// ---------------------------------------------------------------- ownership and completion

VEK_STATUS _VekToskAcquireFlashOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN write) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // No firmware runs on a blank flash: there is nobody to share it with.
    if (NvmBlank(hw)) return VEK_SUCCESS;
    // The Tools queue is taken first and the NVM resource second. If the second step fails the
    // queue is given back, so a failing call leaves nothing held.
    const VEK_STATUS tools = _VekToskAcquireToolsAq(handle, TRUE);
    if (tools != VEK_SUCCESS) return tools;
    if (tosk_acquire_nvm(hw, write ? TOSK_RESOURCE_WRITE : TOSK_RESOURCE_READ) == TOSK_SUCCESS) return VEK_SUCCESS;
    (void)_VekToskReleaseToolsAq(handle);
    return VEK_TOSK_AQ_COMMAND_FAILED;
}

// Undoes the acquire in reverse order. The results of both releases are dropped and success is
// returned, also for a blank flash.
VEK_STATUS _VekToskReleaseFlashOwnership(VEK_ADAPTER_HANDLE handle) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || NvmBlank(hw)) return VEK_SUCCESS;
    (void)tosk_release_nvm(hw);
    (void)_VekToskReleaseToolsAq(handle);
    return VEK_SUCCESS;
}

// Accepts an event if its fields describe the awaited write: bits 8 to 15 of param0 are the
// pointer byte, bits 16 to 31 the length, and param1 the byte offset. A stale event would fail
// this match, which is why the writers drain the queue before they send a command.
VEK_STATUS _VekToskWaitForNvmUpdateCompletion(VEK_ADAPTER_HANDLE handle, uint8_t module, uint8_t pointer_byte,
                                              uint32_t offset, uint16_t length) {
    tosk_aq_desc event = {};
    tosk_hw* hw = ToskHw(handle);
    const uint64_t timeout_ms = hw != nullptr && hw->long_timeout ? kLongCompletionTimeoutMs : kCompletionTimeoutMs;
    VEK_STATUS status = _VekToskWaitForAqEvent(handle, tosk_aqc_opc_nvm_update, timeout_ms, &event, sizeof(event));
    if (status == VEK_SUCCESS) {
        const uint8_t event_pointer = static_cast<uint8_t>(event.param0 >> 8);
        const uint16_t event_length = static_cast<uint16_t>(event.param0 >> 16);
        if (event_pointer != pointer_byte || event_length != length || event.param1 != offset) {
            status = VEK_TOSK_AQ_COMMAND_FAILED;
        }
    }
    // The NVM bank's event says which reset makes it take effect.
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (status == VEK_SUCCESS && module == kModuleNvmBank && block != nullptr) {
        const uint8_t level = static_cast<uint8_t>(event.param0);
        // Level 0 is stored as 1, level 1 as 2 and other levels as 0. _VekToskWriteFlatFlashImage
        // later turns 1 into a power-cycle status and 2 into a reboot status.
        block->required_reset = level == 0 ? 1 : level == 1 ? 2 : 0;
    }
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, "Function %s returned error 0x%X - %s\n", __func__, status,
                            VekGetStatusCodeDescription(status));
    }
    return status;
}

// ---------------------------------------------------------------- reads

VEK_STATUS _VekToskGetShadowRamSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (size == nullptr) return 1;
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Without NVM initialization the size comes back as 0 with a success status, so a caller has
    // to look at the size as well.
    if ((handle->InitFlags & TOSK_INIT_NVM) == 0) {
        // clang-format off
        EE_MSG("_VekToskGetShadowRamSize: Access to the Shadow RAM (aka EEPROM) was not initialized. Use the proper init level.");
        // clang-format on
        *size = 0;
        return VEK_SUCCESS;
    }
    *size = hw->nvm.sr_size;
    VEK_EEPROM_INFO& info = handle->EepromInfo;
    info.SizeInWords = hw->nvm.sr_size;
    info.Type = 2;
    info.Tosk.Present = 1;
    info.Tosk.PresentSecond = 1;
    return VEK_SUCCESS;
}

// The range check comes before the acquire, so a bad offset costs no flash access. A failed read
// returns the shared code's own number cast to VEK_STATUS.
VEK_STATUS _VekToskReadShadowRam16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (offset >= hw->nvm.sr_size) {
        EE_MSG("%s: Offset is beyond Shadow RAM limit.", __func__);
        return 1;
    }
    VEK_STATUS status = VekAcquireFlashOwnership(handle, FALSE);
    if (status != VEK_SUCCESS) {
        EE_MSG("_VekToskReadShadowRam16: Failed to acquire NVM ownership");
        return status;
    }
    const int32_t read = __tosk_read_nvm_word(hw, offset, value);
    if (read != TOSK_SUCCESS) {
        EE_MSG("_VekToskReadShadowRam16: Failed to read the Shadow RAM word 0x%x", offset);
        status = static_cast<VEK_STATUS>(read);
    }
    (void)VekReleaseFlashOwnership(handle);
    return status;
}

VEK_STATUS _VekToskReadShadowRamBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count,
                                         uint16_t* values) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (values == nullptr || count == 0 || offset >= hw->nvm.sr_size || count > hw->nvm.sr_size - offset) return 1;
    VEK_STATUS status = VekAcquireFlashOwnership(handle, FALSE);
    if (status != VEK_SUCCESS) return status;
    // A count of 65536 words is moved as two halves of the 16-bit count.
    uint32_t done = 0;
    while (done < count && status == VEK_SUCCESS) {
        // Without the 0x8000 cap a count of 65536 would become 0 in the cast. A count of 40000
        // goes out as 32768 and then 7232 words.
        uint16_t words = static_cast<uint16_t>(std::min<uint32_t>(count - done, 0x8000u));
        const int32_t read = __tosk_read_nvm_buffer(hw, offset + done, &words, values + done);
        if (read != TOSK_SUCCESS) status = static_cast<VEK_STATUS>(read);
        done += words;
    }
    (void)VekReleaseFlashOwnership(handle);
    return status;
}

// ---------------------------------------------------------------- writes

VEK_STATUS _VekToskWriteShadowRam16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (offset >= hw->nvm.sr_size) {
        EE_MSG("%s: word offset ", __func__);
        return 1;
    }
    // This branch comes before the acquire and the drain, because without running firmware no
    // completion event would arrive to wait for.
    if (NvmBlank(hw)) {
        EE_MSG("%s: working in the blank NVM programming mode", __func__);
        return RegisterWriteWord(hw, offset, value);
    }
    EE_MSG("%s: working in the normal NVM programming mode", __func__);
    VEK_STATUS status = VekAcquireFlashOwnership(handle, TRUE);
    if (status != VEK_SUCCESS) {
        EE_MSG("%s: Failed to aquire NVM ownership", __func__);
        return status;
    }
    DrainAqEvents(handle);
    if (__tosk_write_nvm_word(hw, offset, &value) == TOSK_SUCCESS) {
        status = _VekToskWaitForNvmUpdateCompletion(handle, 0, 0, offset * 2, 2);
    } else if (hw->aq.asq_last_status == 1) {
        EE_MSG("%s: Failed to write the Shadow RAM RO word 0x%x", __func__, offset);
        // A read-only word gets its own status so that the buffer writers can step over it, while
        // a plain write failure stops them.
        status = VEK_TOSK_RO_WORD_WRITE;
    } else {
        EE_MSG("%s: Failed to write the Shadow RAM word 0x%x", __func__, offset);
        status = VEK_EEPROM_WRITE_FAILURE;
    }
    (void)VekReleaseFlashOwnership(handle);
    return status;
}

// Takes and returns ownership for each piece. Pieces are counted from the caller's offset, not
// from a sector boundary, so an unaligned range can produce pieces across a sector, which then go
// through the word fallback. Earlier pieces stay written when a later one fails, and the checksum
// is left to the caller.
VEK_STATUS _VekToskWriteShadowRamBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count,
                                          uint16_t* values) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_STATUS status = ToskCheckShadowRamWrite(handle, offset, count);
    if (status != VEK_SUCCESS) return status;
    std::vector<uint16_t> piece;
    piece.reserve(TOSK_SR_SECTOR_WORDS);
    for (uint32_t done = 0; done < count;) {
        const uint32_t words = std::min(count - done, TOSK_SR_SECTOR_WORDS);
        const uint32_t at = offset + done;
        piece.assign(values + done, values + done + words);
        status = VekAcquireFlashOwnership(handle, TRUE);
        if (status != VEK_SUCCESS) {
            EE_MSG("%s: Failed to acquire NVM ownership", __func__);
            return status;
        }
        DrainAqEvents(handle);
        if (tosk_write_nvm_aq(hw, 0, at, static_cast<uint16_t>(words), piece.data(), false) == TOSK_SUCCESS) {
            status = _VekToskWaitForNvmUpdateCompletion(handle, 0, 0, at * 2, static_cast<uint16_t>(words * 2));
            (void)VekReleaseFlashOwnership(handle);
            if (status != VEK_SUCCESS) return status;
        } else {
            // The firmware refused the piece (a read-only word, or a piece
            // across a sector): word by word, leaving read-only words as they are.
            (void)VekReleaseFlashOwnership(handle);
            for (uint32_t i = 0; i < words; ++i) {
                // Ownership was given back above because the word writer _VekToskWriteShadowRam16
                // takes it for itself.
                status = VekWriteEeprom16(handle, at + i, piece[i]);
                if (status != VEK_SUCCESS && status != VEK_TOSK_RO_WORD_WRITE) return status;
            }
            // The last word may have ended with the read-only status, which must not become the
            // result of the whole call.
            status = VEK_SUCCESS;
        }
        done += words;
    }
    return status;
}

// Goes through the registers whatever the programming mode, without ownership or a checksum
// update. It stops at the first failing word and leaves the earlier ones written.
VEK_STATUS _VekToskSrRegWriteShadowRamBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count,
                                               uint16_t* values) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_STATUS status = ToskCheckShadowRamWrite(handle, offset, count);
    for (uint32_t i = 0; i < count && status == VEK_SUCCESS; ++i) status = RegisterWriteWord(hw, offset + i, values[i]);
    return status;
}

// ---------------------------------------------------------------- checksum

VEK_STATUS _VekToskUpdateShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // One ownership covers the calculation, the write and the recheck, so the later steps record
    // errors in status and fall through to the single release.
    VEK_STATUS status = VekAcquireFlashOwnership(handle, TRUE);
    if (status != VEK_SUCCESS) return status;
    uint16_t written = 0;
    uint16_t again = 0;
    if (tosk_calc_nvm_checksum(hw, &written) != TOSK_SUCCESS) {
        status = VEK_EEPROM_WRITE_FAILURE;
    } else {
        status = WriteChecksumWord(handle, hw, written, "ERROR: Failed to update checksum",
                                   "ERROR: Failed to update completion checksum");
    }
    // The firmware may have changed words while the checksum went out.
    if (status == VEK_SUCCESS) {
        // The recheck runs once. If the first sum was 0x1234 and the second is 0x1236, word 0x3F
        // ends as 0x1236 without a third calculation.
        if (tosk_calc_nvm_checksum(hw, &again) != TOSK_SUCCESS) {
            status = VEK_EEPROM_WRITE_FAILURE;
        } else if (again != written) {
            status = WriteChecksumWord(handle, hw, again, "ERROR: Failed to update recalculated checksum",
                                       "ERROR: Failed to update completion recalculate checksum");
        }
    }
    (void)VekReleaseFlashOwnership(handle);
    return status;
}

// A result other than TOSK_SUCCESS becomes VEK_MANAGEABILITY_CRC_FAILURE, while a failed acquire
// keeps its own status.
VEK_STATUS _VekToskVerifyShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_STATUS status = VekAcquireFlashOwnership(handle, FALSE);
    if (status != VEK_SUCCESS) return status;
    const int32_t valid = tosk_validate_nvm_checksum(hw, nullptr);
    (void)VekReleaseFlashOwnership(handle);
    return valid == TOSK_SUCCESS ? VEK_SUCCESS : VEK_MANAGEABILITY_CRC_FAILURE;
}

VEK_STATUS _VekToskCalculateShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_STATUS status = VekAcquireFlashOwnership(handle, FALSE);
    if (status != VEK_SUCCESS) return status;
    const int32_t computed = tosk_calc_nvm_checksum(hw, checksum);
    (void)VekReleaseFlashOwnership(handle);
    return computed == TOSK_SUCCESS ? VEK_SUCCESS : VEK_MANAGEABILITY_CRC_FAILURE;
}

BOOLEAN _VekToskIsShadowRamWordAPointer(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    if (handle == nullptr) return FALSE;
    // For VEK_MAC_TOSK_SDM_PF the search starts one entry in, so 0x03 is a plain word there. This
    // depends on 0x03 staying the first entry of the table.
    const uint16_t* first = std::begin(kPointerWords) + (handle->MacType == VEK_MAC_TOSK_SDM_PF ? 1 : 0);
    return std::find(first, std::end(kPointerWords), offset) != std::end(kPointerWords) ? TRUE : FALSE;
}

}  // extern "C"

#undef EE_MSG
