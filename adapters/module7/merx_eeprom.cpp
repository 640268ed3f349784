// The 100-gigabit adapter's shadow RAM as the library's EEPROM: word and
// buffer access under the tools-queue and flash ownership (the bracket
// MerxTakeOwnership/MerxGiveOwnership), the checksum and its commit to
// flash, write-activate with its completion waits on the admin receive ring,
// the version, ETrack and part-number words, shadow-RAM image writes, and the
// flash ownership itself with the bank rule.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "merx_controlq.h"
#include "merx_i.h"
#include "merx_nvm.h"
#include "merx_setup.h"
#include "merx_type.h"
#include "vek_os.h"

namespace {

// Reads, writes and commits the adapter's shadow RAM through admin commands, and guards them with
// two nested resources: the tools queue outside, flash ownership inside. Flash ownership is one
// flag in the adapter block, not a count, so helpers note in `taken` whether they acquired it and
// give back just that. Writes are confirmed by polling the admin receive ring for a matching
// event. After words change, the checksum is updated, and that update also commits the shadow RAM
// to flash through write-activate or, if this fails, a one-word rewrite.
constexpr uint16_t kNvmUpdate = merx_aqc_opc_nvm_write;
constexpr uint16_t kWriteActivateOpcode = merx_aqc_opc_nvm_write_activate;
// Budget units, not plain microseconds: an empty poll costs 200 units for 150 microseconds of
// delay, so about 400,000 empty polls, or 60 seconds of delay, use it up.
constexpr uint32_t kWaitBudget = 79'999'999;
// Update flag that makes _VekMerxWriteActivate return success without sending anything.
constexpr uint32_t kSkipActivation = 0x8000;
// TLV whose first word _VekMerxDumpShadowRam rewrites when write-activate fails.
constexpr uint16_t kPortMacTlv = 0x10F;
// Admin-queue return codes as LastSendStatus delivers them. Code 1 means busy when ownership is
// requested but a read-only word when a word is written, so each caller interprets it for its own
// command.
constexpr uint8_t kRcNotPermitted = 1;
constexpr uint8_t kRcBadOpcode = 3;
constexpr uint8_t kRcNotImplemented = 17;

// Shadow-RAM words that hold pointers.
constexpr uint16_t kPointerWords[] = {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                                      0x16, 0x17, 0x27, 0x28, 0x2F, 0x30, 0x31, 0x37, 0x38, 0x3A, 0x3B,
                                      0x3C, 0x3D, 0x3E, 0x40, 0x41, 0x42, 0x44, 0x48, 0x4D, 0x4E};
static_assert(sizeof(kPointerWords) / sizeof(kPointerWords[0]) == 32, "32 pointer words");

// The write-activate flags byte from the generic update flags.
struct ActivationBit {
    uint32_t update_flag;
    uint8_t bit;
};
// Each row moves one generic update flag to its place in the flags byte; the rows are independent
// and may combine.
constexpr ActivationBit kActivationBits[] = {{0x1000, 0x08}, {0x2000, 0x10}, {0x4000, 0x20}, {0x10000, 0x40}};

// Flags 0 is the shadow-RAM dump, which the firmware knows by a flags byte
// of 0: a preservation code there would make it an activation instead.
uint8_t ActivationFlags(uint32_t flags) {
    if (flags == 0) return 0;
    // The low bits hold a code of 0, 2 or 6, and 0x200 is tested first, so it wins over 0x80.
    // Flags 0x1080 give 2 with 0x08 added, 0x0A; flags 0x3000 give 6 with 0x08 and 0x10 added,
    // 0x1E.
    uint8_t byte = (flags & 0x200) != 0 ? 0 : (flags & 0x80) != 0 ? 2 : 6;
    for (const ActivationBit& row : kActivationBits) {
        if ((flags & row.update_flag) != 0) byte |= row.bit;
    }
    return byte;
}

uint8_t LastSendStatus(VEK_ADAPTER_HANDLE handle) {
    // Read this straight after the failed command, since it reflects the latest send on the admin
    // queue and another command would replace it.
    return static_cast<uint8_t>(MerxInterface(handle)->hw.cq[MERX_CQ_ADMIN].sq_last_status);
}

// Flash ownership unless it is held already; `taken` says whether this
// call took it (and must give it back).
VEK_STATUS TakeFlash(VEK_ADAPTER_HANDLE handle, bool write, bool* taken) {
    *taken = false;
    // Ownership that an outer caller holds is used as it is. `taken` stays false, so the matching
    // GiveFlash leaves it with that caller.
    if (MerxInterface(handle)->flash_owned) return VEK_SUCCESS;
    const VEK_STATUS status = VekAcquireFlashOwnership(handle, write ? TRUE : FALSE);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to acquire flash ownership\n");
        return status;
    }
    *taken = true;
    return VEK_SUCCESS;
}

void GiveFlash(VEK_ADAPTER_HANDLE handle, bool taken) {
    // Makes the call harmless on paths where ownership was borrowed or never obtained.
    if (!taken) return;
    (void)VekReleaseFlashOwnership(handle);
    VekMaskedDebugPrint(kMerxFlashTrace, "Releasing FLASH ownership\n");
}

// Polls the admin receive ring until `matches` accepts an event (0), fails
// one (its status), or the budget is spent. The budget counts device time,
// so a stream of unrelated events cannot keep the wait alive.
template <typename Match>
VEK_STATUS WaitForEvent(VEK_ADAPTER_HANDLE handle, uint32_t opcode, Match matches) {
    merx_hw& hw = MerxInterface(handle)->hw;
    merx_ctl_q_info* admin = &hw.cq[MERX_CQ_ADMIN];
    for (uint32_t budget = 0; budget <= kWaitBudget;) {
        // The charge comes before the poll, so each pass costs budget even when it ends in an
        // error or an unrelated event, and the loop must end.
        budget += 100;
        VekDelayMicroseconds(50);
        merx_rq_event_info event = {};
        uint16_t pending = 0;
        const int32_t status = merx_receive_event(&hw, admin, &event, &pending);
        // An empty ring is the normal case while the firmware works; the longer pause keeps the
        // polling rate down.
        if (status == MERX_ERR_AQ_NO_WORK) {
            VekDelayMicroseconds(100);
            budget += 100;
            continue;
        }
        // A receive error is logged but does not end the wait, because the awaited event may still
        // arrive.
        if (status != MERX_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: SC error %d on CQ (CQ retval: 0x%X) \n", status, admin->rq_last_status);
            continue;
        }
        // Success is preset, so a matcher writes the verdict only to report a failure. An event it
        // rejects is dropped here and cannot be seen by a later wait.
        VEK_STATUS verdict = VEK_SUCCESS;
        if (matches(event.desc, &verdict)) return verdict;
    }
    VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to confirm CQ NVM cmd 0x%X - %s\n", opcode,
                        VekGetStatusCodeDescription(VEK_MERX_AQ_COMMAND_FAILED));
    return VEK_MERX_AQ_COMMAND_FAILED;
}

// Gives the matchers a byte view of the descriptor, for fields they locate by offset.
const uint8_t* Bytes(const merx_aq_desc& desc) { return reinterpret_cast<const uint8_t*>(&desc); }

// Little-endian whatever the host order: bytes 0x34, 0x12 give 0x1234.
uint16_t Word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// "%.1x.%02x MAP%.1x.%02x": the version's major nibble and minor byte.
void FormatVersion(char* text, uint16_t version, uint16_t map) {
    // Bits 8 to 11 of both words are dropped. Version 0x8015 with map 0x1002 prints as "8.15
    // MAP1.02". The buffer must hold kMerxVersionTextBytes.
    VekPrintStringFormatted(text, kMerxVersionTextBytes, "%.1x.%02x MAP%.1x.%02x", version >> 12, version & 0xFF, map >> 12,
                            map & 0xFF);
}

}  // namespace

// The bracket of most operations: the tools queue, then flash ownership
// unless held.
VEK_STATUS MerxTakeOwnership(VEK_ADAPTER_HANDLE handle, bool write, bool* taken) {
    // On failure nothing stays held, so the caller must return without calling MerxGiveOwnership.
    // `taken` is not written when the queue itself is refused, which is why callers start it at
    // false.
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    status = TakeFlash(handle, write, taken);
    if (status != VEK_SUCCESS) (void)_VekMerxReleaseToolsAq(handle);
    return status;
}

// Releases in reverse order: giving up the flash needs the tools queue, so the queue goes last.
void MerxGiveOwnership(VEK_ADAPTER_HANDLE handle, bool taken) {
    GiveFlash(handle, taken);
    (void)_VekMerxReleaseToolsAq(handle);
}

extern "C" {

// ---- Flash ownership --------------------------------------------------------------------------

VEK_STATUS _VekMerxAcquireFlashOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN write_access) {
    if (!VekIsAdapterHandleSignatureValid(handle, __FILE__, __LINE__) || MerxInterface(handle) == nullptr) {
        VekMaskedDebugPrintFileLine(kMerxFlashTrace, __func__, __LINE__, "Adapter handle is not correct: %p\n",
                                    static_cast<void*>(handle));
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    // Ownership is not counted. A second acquire succeeds without effect, and the first release
    // ends it for everyone, hence the `taken` flags in the helpers.
    if (block->flash_owned) {
        VekMaskedDebugPrintFileLine(kMerxFlashTrace, __func__, __LINE__, "Flash ownership already taken - skipping\n");
        return VEK_SUCCESS;
    }
    // Success here leaves flash_owned at 0, so a later release finds nothing to give back and also
    // succeeds.
    if (_VekMerxGetFlashProgrammingMode(handle) == kMerxBlankFlashMode) {
        VekMaskedDebugPrintFileLine(kMerxFlashTrace, __func__, __LINE__,
                                    "Blank flash mode detected - flash ownership is not required\n");
        return VEK_SUCCESS;
    }
    // The queue is needed just for the command and is released before returning, while the flash
    // ownership outlives this call. Callers may already hold the queue, so acquire and release
    // must nest in matched pairs.
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrintFileLine(kMerxFlashTrace, __func__, __LINE__, "Acquiring Tools Q failed.");
        return status;
    }
    // Exactly 1 requests write access; any other value requests read access.
    const bool write = write_access == 1;
    const int32_t shared = merx_acquire_nvm(&block->hw, write ? MERX_RES_WRITE : MERX_RES_READ);
    if (shared != MERX_SUCCESS) {
        VekMaskedDebugPrintFileLine(kMerxFlashTrace, __func__, __LINE__,
                                    "merx_acquire_nvm failed - MERX STATUS: '%s', last SQ status: '%s'\n",
                                    _VekMerxGetStatusString(shared), _VekMerxGetLastAqErrorString(handle));
        // A refusal with code 1 is reported as busy so that the caller can tell a held resource
        // from a failed command.
        status = LastSendStatus(handle) == kRcNotPermitted ? VEK_MERX_RESOURCE_BUSY : VEK_MERX_AQ_COMMAND_FAILED;
    } else {
        VekMaskedDebugPrintFileLine(kMerxFlashTrace, __func__, __LINE__, "FLASH ownership succesfully acquired (%s) \n",
                                    write ? "Write" : "Read");
        // The flags are set on success alone, since the other functions here trust them instead of
        // asking the firmware.
        block->flash_owned = 1;
        block->flash_owned_for_write = write ? 1 : 0;
    }
    (void)_VekMerxReleaseToolsAq(handle);
    return status;
}

VEK_STATUS _VekMerxReleaseFlashOwnership(VEK_ADAPTER_HANDLE handle) {
    if (!VekIsAdapterHandleSignatureValid(handle, __FILE__, __LINE__) || MerxInterface(handle) == nullptr) {
        VekMaskedDebugPrintFileLine(kMerxFlashTrace, __func__, __LINE__, "Adapter handle is not correct: %p\n",
                                    static_cast<void*>(handle));
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    // Releasing what is not held counts as success, so cleanup paths may call this without
    // checking first.
    if (!block->flash_owned) {
        VekMaskedDebugPrintFileLine(kMerxFlashTrace, __func__, __LINE__, "Flash ownership not taken - skipping\n");
        return VEK_SUCCESS;
    }
    if (_VekMerxGetFlashProgrammingMode(handle) == kMerxBlankFlashMode) {
        VekMaskedDebugPrintFileLine(kMerxFlashTrace, __func__, __LINE__,
                                    "Blank flash mode detected - flash ownership is not required\n");
        return VEK_SUCCESS;
    }
    const VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    // If the queue cannot be had, the flags stay set: the ownership still exists and the release
    // can be tried again.
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrintFileLine(kMerxFlashTrace, __func__, __LINE__, "Acquiring Tools Q failed.");
        return status;
    }
    // The flags are cleared after the release command, while the queue is still held.
    merx_release_nvm(&block->hw);
    block->flash_owned = 0;
    block->flash_owned_for_write = 0;
    VekMaskedDebugPrintFileLine(kMerxFlashTrace, __func__, __LINE__, "FLASH ownership released\n");
    (void)_VekMerxReleaseToolsAq(handle);
    return VEK_SUCCESS;
}

// Just one byte is stored through `pointer`, so a caller with a wider variable must clear it
// beforehand. An unlisted module returns 1 and stores nothing.
VEK_STATUS _VekMerxGetFlashModulePointerOffset(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE module, void* pointer) {
    uint8_t value = 0;
    switch (module) {
    case 7: value = 0x44; break;
    case 13: value = 0x46; break;
    case 14: value = 0x42; break;
    default: return 1;
    }
    *static_cast<uint8_t*>(pointer) = value;
    return VEK_SUCCESS;
}

// Exactly one of the two banks must carry the valid mark (01 in bits 7:6
// of its first byte).
VEK_STATUS MerxValidBankOffsetWith(VEK_ADAPTER_HANDLE handle, uint32_t* offset,
                                   VEK_STATUS (*read16)(VEK_ADAPTER_HANDLE, uint32_t, uint16_t*)) {
    // The reader is a parameter, so the bank rule is independent of how the flash is accessed.
    // `offset` is written on success only.
    if (offset == nullptr) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Invalid parameter\n");
        return 1;
    }
    uint16_t first = 0;
    uint16_t second = 0;
    VEK_STATUS status = read16(handle, 0, &first);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Flash read failed\n");
        return status;
    }
    status = read16(handle, kMerxSecondBank, &second);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: flash read failed\n");
        return status;
    }
    // A first word of 0x0040 passes, while an erased word, 0xFFFF, gives 0xC0 and fails. Both bits
    // must be compared, because testing for a set bit 6 would accept erased flash.
    const bool first_valid = (first & 0xC0) == 0x40;
    const bool second_valid = (second & 0xC0) == 0x40;
    // Two valid or two invalid banks give no ground for a choice, so the call fails rather than
    // guess.
    if (first_valid == second_valid) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: both banks marked %s\n", first_valid ? "valid" : "not valid");
        return VEK_FLASH_INDEX_OUT_OF_RANGE;
    }
    *offset = first_valid ? 0 : kMerxSecondBank;
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxGetShadowRamValidBankOffset(VEK_ADAPTER_HANDLE handle, uint32_t* offset) {
    return MerxValidBankOffsetWith(handle, offset, VekReadFlash16);
}

// ---- Shadow-RAM words -------------------------------------------------------------------------

VEK_STATUS _VekMerxGetShadowRamSize(VEK_ADAPTER_HANDLE handle, uint32_t* words) {
    if (words == nullptr) return 1;
    // Without the shadow-RAM init flag the size is reported as 0 with a success status, so callers
    // must look at the size as well as the status.
    if ((handle->InitFlags & MERX_FLAG_SHADOW_RAM) == 0) {
        // clang-format off
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Access to the Shadow RAM (aka EEPROM) was not initialized. Use the proper init level.\n");
        // clang-format on
        *words = 0;
        return VEK_SUCCESS;
    }
    *words = MerxInterface(handle)->hw.nvm.sr_words;
    // The size is also kept in the handle's EEPROM record, so this getter has a side effect on the
    // adapter.
    VEK_EEPROM_INFO& info = handle->EepromInfo;
    info.SizeInWords = *words;
    info.Type = 2;
    info.Merx.Present = 1;
    info.Merx.PresentSecond = 1;
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxReadShadowRam16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    merx_hw& hw = MerxInterface(handle)->hw;
    // `offset` counts 16-bit words, not bytes. The check precedes the bracket, so a bad offset
    // costs no queue or flash access.
    if (offset >= hw.nvm.sr_words) {
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Offset is beyond Shadow RAM limit.\n");
        return 1;
    }
    bool taken = false;
    VEK_STATUS status = MerxTakeOwnership(handle, false, &taken);
    if (status != VEK_SUCCESS) return status;
    // `taken` must reach MerxGiveOwnership on failure too, so the error is kept in `status`
    // instead of returned here.
    if (merx_read_sr_word_aq(&hw, static_cast<uint16_t>(offset), value) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Failed to read the Shadow RAM word 0x%x\n", offset);
        status = VEK_EEPROM_READ_FAILURE;
    }
    MerxGiveOwnership(handle, taken);
    return status;
}

VEK_STATUS _VekMerxReadShadowRamBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count,
                                         uint16_t* values) {
    if (!VekIsAdapterHandleSignatureValid(handle, __FILE__, __LINE__)) return 1;
    uint32_t size = 0;
    VEK_STATUS status = VekGetEepromSize(handle, &size);
    if (status != VEK_SUCCESS) return status;
    // The range must end inside the shadow RAM: with size 0x8000, offset 0x7FFF and count 1 pass,
    // but count 2 fails because its last word would be 0x8000. Testing the count against the size
    // first keeps the sum from wrapping.
    if (values == nullptr || count == 0 || offset >= size || size < count || offset + count - 1 >= size) return 1;
    bool taken = false;
    status = MerxTakeOwnership(handle, false, &taken);
    if (status != VEK_SUCCESS) return status;
    // The read takes the count by pointer, so it gets a local copy.
    uint16_t words = static_cast<uint16_t>(count);
    const int32_t shared = merx_read_sr_buf_aq(&MerxInterface(handle)->hw, static_cast<uint16_t>(offset), &words, values);
    // A read the firmware does not offer keeps its own status, so the caller can tell it from a
    // read that went wrong.
    if (shared != MERX_SUCCESS) status = shared == MERX_ERR_NOT_SUPPORTED ? VEK_NOT_IMPLEMENTED : VEK_EEPROM_READ_FAILURE;
    MerxGiveOwnership(handle, taken);
    return status;
}

// Writes one word and waits until the firmware confirms it. The checksum is left alone, so after
// the last word the caller has to update it, as _VekMerxWriteETrackId does.
VEK_STATUS _VekMerxWriteShadowRam16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    merx_hw& hw = MerxInterface(handle)->hw;
    // The queue is already held at this point, so this early exit has to release it.
    if (offset >= hw.nvm.sr_words) {
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Incorect word offset \n");
        (void)_VekMerxReleaseToolsAq(handle);
        return 1;
    }
    VekMaskedDebugPrint(kMerxEepromTrace, "Working in the normal NVM programming mode\n");
    bool taken = false;
    status = TakeFlash(handle, true, &taken);
    if (status == VEK_SUCCESS) {
        if (__merx_write_sr_word(&hw, offset, &value) != MERX_SUCCESS) {
            // A refused read-only word gets its own status because the image writer passes over
            // such words but stops at other failures.
            if (LastSendStatus(handle) == kRcNotPermitted) {
                VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Failed to write the Shadow RAM RO word 0x%x\n", offset);
                status = VEK_MERX_RO_WORD_WRITE_FAILED;
            } else {
                VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Failed to write the Shadow RAM word 0x%x\n", offset);
                status = VEK_MERX_AQ_COMMAND_FAILED;
            }
        } else {
            // The write call takes a word offset, the completion event carries bytes: word 0x2D is
            // awaited as offset 0x5A, length 2. The flash stays owned until the event is in.
            status = _VekMerxWaitForNvmUpdateCompletion(handle, 0, 2 * offset, 2);
        }
        GiveFlash(handle, taken);
    }
    (void)_VekMerxReleaseToolsAq(handle);
    return status;
}

// Picks one of three sources: the caller's image if given, the raw flash in blank-flash mode,
// otherwise the normal EEPROM read. An image needs no device access at all.
VEK_STATUS _VekMerxReadNvmWord(VEK_ADAPTER_HANDLE handle, uint32_t index, uint16_t* value, const uint16_t* image,
                               uint32_t image_words) {
    if (image != nullptr) {
        if (index >= image_words) return VEK_EEPROM_INDEX_OUT_OF_RANGE;
        *value = image[index];
        return VEK_SUCCESS;
    }
    if (_VekMerxGetFlashProgrammingMode(handle) == kMerxBlankFlashMode) {
        uint32_t bank = 0;
        const VEK_STATUS status = _VekMerxGetShadowRamValidBankOffset(handle, &bank);
        if (status != VEK_SUCCESS) return status;
        // Flash is addressed in bytes from the start of the valid bank: index 0x2A is read at bank
        // + 0x54.
        return VekReadFlash16(handle, 2 * index + bank, value);
    }
    return VekReadEeprom16(handle, index, value);
}

// ---- Checksum --------------------------------------------------------------------------------------

VEK_STATUS _VekMerxVerifyShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle) {
    bool taken = false;
    VEK_STATUS status = MerxTakeOwnership(handle, false, &taken);
    if (status != VEK_SUCCESS) return status;
    // `false` asks for a check, `true` in the update below for a rewrite. A mismatch is kept apart
    // from a command that failed.
    const int32_t shared = merx_aq_nvm_checksum(&MerxInterface(handle)->hw, false, nullptr);
    if (shared != MERX_SUCCESS) status = shared == MERX_ERR_NVM_CHECKSUM ? VEK_MERX_CHECKSUM_FAILED : VEK_MERX_AQ_COMMAND_FAILED;
    MerxGiveOwnership(handle, taken);
    return status;
}

VEK_STATUS _VekMerxUpdateShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle) {
    bool taken = false;
    // Write ownership is kept over both the checksum and the commit; _VekMerxDumpShadowRam finds
    // it held and leaves it in place.
    VEK_STATUS status = MerxTakeOwnership(handle, true, &taken);
    if (status != VEK_SUCCESS) return status;
    const int32_t shared = merx_aq_nvm_checksum(&MerxInterface(handle)->hw, true, nullptr);
    if (shared == MERX_ERR_NVM_CHECKSUM) {
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Failed to update checksum\n");
        status = VEK_MERX_CHECKSUM_FAILED;
    } else if (shared != MERX_SUCCESS) {
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: AdminQ command failed\n");
        status = VEK_MERX_AQ_COMMAND_FAILED;
    } else {
        // The new checksum is in the shadow RAM at this point, and without this commit the flash
        // would keep the old contents.
        status = _VekMerxDumpShadowRam(handle);
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Failed to commit SR content fo flash\n");
    }
    MerxGiveOwnership(handle, taken);
    return status;
}

VEK_STATUS _VekMerxCalculateShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum) {
    bool taken = false;
    VEK_STATUS status = MerxTakeOwnership(handle, false, &taken);
    if (status != VEK_SUCCESS) return status;
    // Calculates the sum and hands it back; nothing is written or compared here.
    if (merx_calc_sr_checksum(&MerxInterface(handle)->hw, checksum) != MERX_SUCCESS) {
        status = VEK_MANAGEABILITY_CRC_FAILURE;
    }
    MerxGiveOwnership(handle, taken);
    return status;
}

// Commits the shadow RAM to flash by write-activate with flags 0; firmware
// without it is made to write the flash by rewriting one word unchanged.
VEK_STATUS _VekMerxDumpShadowRam(VEK_ADAPTER_HANDLE handle) {
    bool taken = false;
    VEK_STATUS status = TakeFlash(handle, true, &taken);
    if (status != VEK_SUCCESS) return status;
    // With flags 0 an unsupported command comes back as an error instead of success, which is what
    // leads to the fallback. Other failures lead there as well.
    status = _VekMerxWriteActivate(handle, 0);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxEepromTrace, "AQ 0x707 failed, trying to read and write Shadow RAM word\n");
        uint32_t offset = 0;
        // The TLV offset is in words, so it is doubled below for the byte-addressed flash read and
        // update.
        status = VekGetTlvOffset(handle, kPortMacTlv, nullptr, 0, &offset);
        uint16_t word = 0;
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxEepromTrace, "ERROR 0x%X: Cannot get TLV offset\n", status);
        } else if ((status = VekReadFlash16(handle, 2 * offset, &word)) == VEK_SUCCESS) {
            merx_hw& hw = MerxInterface(handle)->hw;
            // Writes back the value just read, so the contents stay the same and the write itself
            // is the purpose. From here the result is that of the fallback, and the activation
            // error is forgotten.
            const int32_t shared = merx_aq_update_nvm(&hw, 0, 2 * offset, 2, &word, true, false, 0, nullptr);
            if (shared != MERX_SUCCESS) {
                VekMaskedDebugPrint(kMerxEepromTrace, "Admin Queue command failed: %s (%s)\n", _VekMerxGetStatusString(shared),
                                    _VekMerxGetLastAqErrorString(handle));
                status = VEK_MERX_AQ_COMMAND_FAILED;
            }
        }
    }
    GiveFlash(handle, taken);
    return status;
}

// ---- Write-activate, factory settings, firmware log -------------------------------------------------

VEK_STATUS _VekMerxWriteActivate(VEK_ADAPTER_HANDLE handle, uint32_t flags) {
    // Tested before the queue and flash are taken, so a skipped activation touches no hardware.
    if ((flags & kSkipActivation) != 0) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Activation intentionally skipped");
        return VEK_SUCCESS;
    }
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status == VEK_SUCCESS) {
        bool taken = false;
        status = TakeFlash(handle, true, &taken);
        if (status != VEK_SUCCESS) {
            (void)_VekMerxReleaseToolsAq(handle);
        } else {
            // Ownership and queue are held until the wait below is over, so the flash is not
            // handed on while the firmware is still working.
            const int32_t shared = merx_nvm_write_activate(&MerxInterface(handle)->hw, ActivationFlags(flags));
            if (shared != MERX_SUCCESS) {
                VekMaskedDebugPrint(kMerxFlashTrace, "Admin Queue command failed: %s (%s)\n", _VekMerxGetStatusString(shared),
                                    _VekMerxGetLastAqErrorString(handle));
                const uint8_t last = LastSendStatus(handle);
                // Firmware without the command answers with either of two codes, and both become
                // VEK_NOT_IMPLEMENTED for the decision below.
                status = last == kRcBadOpcode || last == kRcNotImplemented ? VEK_NOT_IMPLEMENTED
                                                                           : VEK_MERX_AQ_COMMAND_FAILED;
            } else {
                status = _VekMerxWaitForEventCompletion(handle, kWriteActivateOpcode);
            }
            GiveFlash(handle, taken);
            (void)_VekMerxReleaseToolsAq(handle);
        }
    }
    if (status == VEK_NOT_IMPLEMENTED) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Write and activate function not supported\n");
        // For a real activation, missing support is not an error. For flags 0 the status is passed
        // on, because _VekMerxDumpShadowRam must know that nothing was committed.
        if (flags != 0) return VEK_SUCCESS;
    }
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Activation failed\n");
    return status;
}

VEK_STATUS _VekMerxSaveFactorySettings(VEK_ADAPTER_HANDLE handle) {
    if (!VekIsAdapterHandleSignatureValid(handle, __FILE__, __LINE__)) return 1;
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    // Uses the plain acquire instead of TakeFlash, so the release below is unconditional.
    status = VekAcquireFlashOwnership(handle, TRUE);
    if (status == VEK_SUCCESS) {
        const int32_t shared = merx_nvm_save_factory_settings(&MerxInterface(handle)->hw);
        (void)VekReleaseFlashOwnership(handle);
        // A failed save is reported after the flash is released and the queue is still to be given
        // back below.
        if (shared != MERX_SUCCESS) status = VEK_MERX_AQ_SEND_FAILED;
    }
    (void)_VekMerxReleaseToolsAq(handle);
    return status;
}

VEK_STATUS _VekMerxGetFwLog(VEK_ADAPTER_HANDLE handle, uint32_t buffer_size, void* buffer) {
    const int32_t shared =
        merx_aq_get_fw_log(&MerxInterface(handle)->hw, static_cast<uint16_t>(buffer_size), buffer, nullptr);
    // The shared code's error detail is dropped; callers learn just success or failure.
    return shared == MERX_SUCCESS ? VEK_SUCCESS : VEK_MERX_AQ_COMMAND_FAILED;
}

// ---- Completion waits ---------------------------------------------------------------------------------

VEK_STATUS _VekMerxWaitForEventCompletion(VEK_ADAPTER_HANDLE handle, uint16_t opcode) {
    // When the tools queue runs in the CSR window there is no completion event to wait for, so
    // polling would merely use up the budget.
    if (MerxInterface(handle)->csr_window) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Tools Q is in CSR, there's no need to wait for completion.\n");
        return VEK_SUCCESS;
    }
    return WaitForEvent(handle, opcode, [opcode](const merx_aq_desc& desc, VEK_STATUS*) {
        // The opcode alone decides, so the first such event on the ring ends the wait.
        if (desc.opcode != opcode) return false;
        VekMaskedDebugPrint(kMerxFlashTrace, "Write activate completed.\n");
        return true;
    });
}

// `module`, `offset` and `length` must be the values of the update command, with offset and length
// in bytes, since the event is recognised by them.
VEK_STATUS _VekMerxWaitForNvmUpdateCompletion(VEK_ADAPTER_HANDLE handle, uint16_t module, uint32_t offset,
                                              uint16_t length) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block->csr_window) return VEK_SUCCESS;
    return WaitForEvent(handle, kNvmUpdate, [&](const merx_aq_desc& desc, VEK_STATUS* verdict) {
        namespace access = merx_aqc::nvm_access;
        const uint8_t* bytes = Bytes(desc);
        // The offset is split into a low word and a high byte: 0x005A and 0x01 make 0x1005A.
        const uint32_t event_offset = Word(bytes + access::kOffsetLow) | uint32_t(bytes[access::kOffsetHigh]) << 16;
        // An event for another update is passed over, so a late completion is not taken for this
        // one. The requested offset is cut to 24 bits because the event carries no more.
        if (desc.opcode != kNvmUpdate || Word(bytes + access::kModule) != module ||
            Word(bytes + access::kLength) != length ||
            event_offset != (offset & 0xFFFFFF)) {
            return false;
        }
        // The event belongs to this update but reports failure, so the wait ends at once with an
        // error instead of running out the budget.
        if (desc.retval != 0) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to confirm CQ NVM cmd 0x%X - %s\n", kNvmUpdate,
                                VekGetStatusCodeDescription(VEK_MERX_AQ_COMMAND_FAILED));
            *verdict = VEK_MERX_AQ_COMMAND_FAILED;
            return true;
        }
        // The descriptor lives just for this poll, so what it says about a reset has to be
        // recorded now.
        MerxRecordRequiredReset(&block->hw, desc);
        VekMaskedDebugPrint(kMerxFlashTrace, "Flash update complete.\n");
        return true;
    });
}

// ---- Versions, ETrack, part number, pointers, pending update -------------------------------------------

VEK_STATUS _VekMerxReadETrackId(VEK_ADAPTER_HANDLE handle, uint32_t* id) {
    // The id is split over two words, low half first: 0x1234 at 0x2D and 0x8000 at 0x2E make
    // 0x80001234. `id` is written only if both reads succeed.
    uint16_t low = 0;
    uint16_t high = 0;
    VEK_STATUS status = VekReadEeprom16(handle, 0x2D, &low);
    if (status == VEK_SUCCESS) status = VekReadEeprom16(handle, 0x2E, &high);
    if (status == VEK_SUCCESS) *id = uint32_t(high) << 16 | low;
    return status;
}

VEK_STATUS _VekMerxWriteETrackId(VEK_ADAPTER_HANDLE handle, uint32_t id) {
    // The checksum comes last because it has to cover both halves, and a failed write stops the
    // sequence before it.
    VEK_STATUS status = VekWriteEeprom16(handle, 0x2D, static_cast<uint16_t>(id));
    if (status == VEK_SUCCESS) status = VekWriteEeprom16(handle, 0x2E, static_cast<uint16_t>(id >> 16));
    if (status == VEK_SUCCESS) status = VekUpdateEepromChecksum(handle);
    return status;
}

VEK_STATUS _VekMerxGetEepromVersion(VEK_ADAPTER_HANDLE handle, void* text) {
    // Holding the queue over both reads keeps it from being given up and taken again between them.
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    uint16_t version = 0;
    uint16_t map = 0;
    status = VekReadEeprom16(handle, 0x18, &version);
    if (status == VEK_SUCCESS) status = VekReadEeprom16(handle, 0x29, &map);
    if (status == VEK_SUCCESS) {
        FormatVersion(static_cast<char*>(text), version, map);
    }
    (void)_VekMerxReleaseToolsAq(handle);
    return status;
}

VEK_STATUS _VekMerxGetEepromVersionEx(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, char* text) {
    uint16_t version = 0;
    uint16_t map = 0;
    // Takes the version from word 0x2A, whereas _VekMerxGetEepromVersion uses 0x18, so the two
    // texts can differ for one device. With an image both words come from it and the device is not
    // read.
    VEK_STATUS status = _VekMerxReadNvmWord(handle, 0x2A, &version, image, image_words);
    if (status == VEK_SUCCESS) status = _VekMerxReadNvmWord(handle, 0x29, &map, image, image_words);
    if (status == VEK_SUCCESS) {
        FormatVersion(text, version, map);
    }
    return status;
}

VEK_STATUS _VekMerxReadPartNumberString(VEK_ADAPTER_HANDLE handle, char* text, uint32_t* length) {
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    // `length` is read as the size of the buffer and not updated; a null pointer counts as size 0.
    const uint32_t size = length != nullptr ? *length : 0;
    if (merx_read_pba_text(&MerxInterface(handle)->hw, reinterpret_cast<uint8_t*>(text), size) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Failed to read Part Number string.\n");
        status = VEK_EEPROM_READ_FAILURE;
    }
    (void)_VekMerxReleaseToolsAq(handle);
    return status;
}

BOOLEAN _VekMerxIsShadowRamWordAPointer(VEK_ADAPTER_HANDLE, uint32_t offset) {
    // The offset is a word index, and the answer comes from the fixed table without reading the
    // device.
    return std::find(std::begin(kPointerWords), std::end(kPointerWords), offset) != std::end(kPointerWords) ? TRUE
                                                                                                             : FALSE;
}

VEK_STATUS _VekMerxIsPendingUpdate(VEK_ADAPTER_HANDLE handle, uint32_t* flags) {
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Could not acquire Tools Q \n");
        return status;
    }
    merx_hw& hw = MerxInterface(handle)->hw;
    // The capabilities are read anew because the pending flags in the cached copy may be out of
    // date.
    if (merx_read_all_caps(&hw) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Can't get device capabilities \n");
        status = VEK_MERX_AQ_COMMAND_FAILED;
    } else if (flags != nullptr) {
        // Position in this table matches the index of the capability flag: flags 0 and 2 set give
        // 0x300000. The bits are ORed in, so the caller must initialise `flags`.
        constexpr uint32_t kPendingBits[3] = {0x200000, 0x80000, 0x100000};
        for (unsigned bit = 0; bit < 3; ++bit) {
            if (hw.device_caps.common.cap_0x49_flags[bit]) *flags |= kPendingBits[bit];
        }
    }
    VekMaskedDebugPrint(kMerxFlashTrace, "Releasing Tools Q\n");
    (void)_VekMerxReleaseToolsAq(handle);
    return status;
}

// ---- Shadow-RAM images -----------------------------------------------------------------------------

VEK_STATUS _VekMerxWriteShadowRamImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words, BOOLEAN keep_mac,
                                       uint16_t* previous) {
    // Goes through the library's shared image writer, with FALSE for the argument this variant
    // does not offer.
    return VekWriteSharedEepromImage(handle, image, words, keep_mac, FALSE, previous);
}

// Writes the image in sector-sized chunks, each confirmed by its completion
// event; a chunk the firmware refuses is written word by word instead. The
// checksum is recomputed whatever happened; the first chunk failure is the
// result when the checksum update succeeds.
VEK_STATUS _VekMerxWriteSharedShadowRamImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words,
                                             BOOLEAN keep_mac, BOOLEAN, uint16_t* previous) {
    auto* chunk = static_cast<uint16_t*>(VEK_ALLOCATE(MERX_SR_SECTOR_WORDS * 2));
    if (chunk == nullptr) return VEK_NOT_ENOUGH_SPACE;
    if ((handle->InitFlags & MERX_FLAG_SHADOW_RAM) == 0) {
        // clang-format off
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Access to the Shadow RAM (aka EEPROM) was not initialized. Use the proper init level.\n");
        // clang-format on
        VEK_FREE(chunk);
        return VEK_RESOURCE_UNAVAILABLE;
    }
    VEK_STATUS status = VEK_SUCCESS;
    // This step runs when `keep_mac` is false and gets the caller's own image, not a copy, so the
    // caller must allow for changes to it.
    if (!keep_mac) {
        status = _VekMerxWriteMacAddressToImage(handle, image, words);
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Can not update image to write");
    }
    uint32_t size = 0;
    if (status == VEK_SUCCESS) status = VekGetEepromSize(handle, &size);
    if (status == VEK_SUCCESS) status = _VekMerxAcquireToolsAq(handle);
    // One exit serves the three steps above: the queue is not held if any of them failed, so just
    // the chunk is freed.
    if (status != VEK_SUCCESS) {
        VEK_FREE(chunk);
        return status;
    }
    // An image larger than the shadow RAM is cut to its size; a shorter one leaves the remaining
    // words as they are.
    words = std::min(words, size);
    merx_hw& hw = MerxInterface(handle)->hw;
    bool taken = false;
    VEK_STATUS first_failure = VEK_SUCCESS;
    for (uint32_t at = 0; at < words && first_failure == VEK_SUCCESS; at += MERX_SR_SECTOR_WORDS) {
        // The last chunk may be short: an image of two and a half sectors ends with half a sector.
        const uint32_t count = std::min<uint32_t>(MERX_SR_SECTOR_WORDS, words - at);
        std::memcpy(chunk, image + at, count * 2);
        // The test must stay outside TakeFlash. That helper clears `taken` when the flash is
        // already owned, so calling it for each chunk would forget that this function acquired it,
        // and the release at the end would not happen. Ownership is taken again here after a
        // refused chunk gave it up.
        if (!MerxInterface(handle)->flash_owned) {
            first_failure = TakeFlash(handle, true, &taken);
            if (first_failure != VEK_SUCCESS) break;
        }
        const int32_t shared = merx_aq_update_nvm(&hw, 0, 2 * at, static_cast<uint16_t>(2 * count), chunk, false, false,
                                                  0, nullptr);
        if (shared == MERX_SUCCESS) {
            // The wait repeats the byte offset and length of the command above. A failure ends the
            // loop through its condition.
            first_failure = _VekMerxWaitForNvmUpdateCompletion(handle, 0, 2 * at, static_cast<uint16_t>(2 * count));
            continue;
        }
        // Each word write below manages ownership itself. Clearing `taken` keeps the final
        // GiveFlash from releasing a second time.
        GiveFlash(handle, taken);
        taken = false;
        for (uint32_t i = at; i < at + count; ++i) {
            // `previous`, if given, must hold as many words as are written; words equal to it are
            // skipped, which saves one command and wait each.
            if (previous != nullptr && previous[i] == image[i]) continue;
            const VEK_STATUS word = _VekMerxWriteShadowRam16(handle, i, image[i]);
            // A read-only word is passed over, as it cannot take the image's value and should not
            // stop the rest.
            if (word != VEK_SUCCESS && word != VEK_MERX_RO_WORD_WRITE_FAILED) {
                first_failure = word;
                break;
            }
        }
    }
    // Runs after a failed chunk too, since earlier chunks may have changed the shadow RAM and left
    // the old checksum wrong.
    status = VekUpdateEepromChecksum(handle);
    if (status == VEK_SUCCESS) status = first_failure;
    VEK_FREE(chunk);
    // Flash and queue are released after the checksum update, so it still runs under them.
    GiveFlash(handle, taken);
    (void)_VekMerxReleaseToolsAq(handle);
    return status;
}

}  // extern "C"
