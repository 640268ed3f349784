// The reduced adapter's shadow RAM: size, word and buffer reads, word and
// image writes confirmed by the firmware's completion events
// (_VekSolkConfirmNvmCommand), the checksum, ETrack id, version text, part
// number and pointer words. Every access is bracketed by flash ownership,
// which is the firmware's NVM resource.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "merx_i.h"
#include "merx_setup.h"
#include "merx_type.h"
#include "solk_i.h"
#include "solk_shared.h"
#include "vek_os.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kEeprom = 0x40000;
constexpr VEK_DEBUG_PRINT_MASK kEepromTrace = 0x50000;
constexpr VEK_DEBUG_PRINT_MASK kFlashFailure = 0x880000;
constexpr VEK_DEBUG_PRINT_MASK kQueueFailure = 0xC0000;
constexpr VEK_STATUS kReadFailure = 0xC86A2029u;
constexpr VEK_STATUS kChecksumFailure = 0xC86A202Au;
constexpr VEK_STATUS kReadOnlyWord = 0xC86A203Eu;
constexpr VEK_STATUS kCommandFailed = 0xC86A0A02u;
// In words: a full chunk is 4096 bytes, which still fits the 16-bit byte length that the update
// command and its confirmation take.
constexpr uint32_t kChunkWords = 2048;
// Spent by the delays the confirm loop asks for, not by a clock. A pass on an empty queue costs
// 102 ms, so a silent queue is polled 785 times before the wait gives up.
constexpr uint32_t kConfirmBudgetMs = 80000;
constexpr uint16_t kNvmUpdate = merx_aqc_opc_nvm_write;
constexpr uint32_t kVersionText = 64;
// A word index. The firmware's events speak in bytes, so the confirmation looks for offset 2 *
// 0x3F = 126.
constexpr uint32_t kChecksumWord = 0x3F;
// Compared with the send queue's last status after a failed word write, to tell a read-only word
// from other refusals.
constexpr uint32_t kLastStatusReadOnly = 1;

// No null test: the handle must belong to an opened adapter, because SolkInterface gives null
// before the interface block is allocated and again after release.
solk_hw& Hw(VEK_ADAPTER_HANDLE handle) { return SolkInterface(handle)->hw; }

// The operation's entry and exit traces around its body.
template <typename Body>
VEK_STATUS Traced(const char* name, Body body) {
    VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", name);
    // A return inside the body leaves only the lambda, so early failures also reach the exit trace
    // with their status.
    const VEK_STATUS status = body();
    VekMaskedDebugPrint(kEntryTrace, "Exiting %s with status 0x%08X\n", name, status);
    return status;
}

// Shadow-RAM words that hold pointers.
constexpr uint8_t kPointerWords[] = {4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 22, 23, 39, 40, 47, 48, 49,
                                     55, 56, 58, 59, 60, 61, 62, 64, 65, 66, 68, 70, 72, 73, 75, 77, 78, 80};

const char kNotInitialized[] =
    "ERROR: Access to the Shadow RAM (aka EEPROM) was not initialized. Use the proper init level.\n";
// The image write's own wording. Both texts are printed as text, never as
// a format: "%E" would take an argument that is not there.
const char kWriteNotInitialized[] =
    "%ERROR: Access to the Shadow RAM (aka EEPROM) was not initialized. Use the proper init level.\n";

}  // namespace

extern "C" {

// ---- Ownership --------------------------------------------------------------------------------------

VEK_STATUS _VekSolkAcquireFlashOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN write_access) {
    // Ownership is counted in nvm_owned. Only the first acquire asks the firmware for the
    // resource; nested ones just raise the count. The access kind therefore matters at the
    // outermost level only: a nested request for write access does not change a resource already
    // taken for reading.
    solk_hw& hw = Hw(handle);
    // In blank NVM mode the resource is not requested, yet the count below still rises, so acquire
    // and release pair up the same way in both modes.
    if (!hw.nvm.blank_nvm_mode && !hw.nvm_owned &&
        solk_acquire_res(&hw, MERX_RES_NVM, write_access ? MERX_RES_WRITE : MERX_RES_READ) != MERX_SUCCESS) {
        return 0xC86A2014u;
    }
    // Reached only on success. A caller whose acquire failed holds nothing and must not release,
    // or it would take away an outer holder's count.
    ++hw.nvm_owned;
    return VEK_SUCCESS;
}

VEK_STATUS _VekSolkReleaseFlashOwnership(VEK_ADAPTER_HANDLE handle) {
    solk_hw& hw = Hw(handle);
    // A release without a holder is harmless and keeps the count from wrapping below zero.
    if (hw.nvm_owned == 0) return VEK_SUCCESS;
    // The decrement stands first in the condition so that it also happens in blank mode. After two
    // acquires, the first release goes from 2 to 1 and keeps the resource; the second reaches 0
    // and gives it back.
    if (--hw.nvm_owned == 0 && !hw.nvm.blank_nvm_mode) solk_release_res(&hw, MERX_RES_NVM);
    return VEK_SUCCESS;
}

// ---- Size and reads ----------------------------------------------------------------------------------

VEK_STATUS _VekSolkGetShadowRamSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    VekMaskedDebugPrint(kEepromTrace, "Entering %s.\n", "_VekSolkGetShadowRamSize");
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    // This tests the flags stored at opening, since without the shadow RAM level the size is
    // reported as zero.
    if ((handle->InitFlags & SOLK_FLAG_SHADOW_RAM) == 0) {
        VekMaskedDebugPrint(kEeprom, "%s", kNotInitialized);
        *size = 0;
        // Success with a size of 0, not an error: callers that need shadow RAM must look at the
        // size as well as the status.
        return VEK_SUCCESS;
    }
    *size = Hw(handle).nvm.sr_words;
    // The size is also kept in the adapter's EEPROM record, which is refreshed on each successful
    // call at the shadow RAM level.
    VEK_EEPROM_INFO& info = handle->EepromInfo;
    info.SizeInWords = *size;
    info.Type = 2;
    info.Solk.Present = 1;
    return VEK_SUCCESS;
}

VEK_STATUS _VekSolkReadShadowRam16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    return Traced("_VekSolkReadShadowRam16", [&]() -> VEK_STATUS {
        // The bound is tested before ownership is taken, so this return has nothing to release.
        // With sr_words at 0 it refuses any offset.
        if (offset >= Hw(handle).nvm.sr_words) {
            VekMaskedDebugPrint(kEeprom, "ERROR: Offset is beyond Shadow RAM limit.\n");
            return VEK_INVALID_PARAMETER;
        }
        VEK_STATUS status = VekAcquireFlashOwnership(handle, FALSE);
        if (status != VEK_SUCCESS) return status;
        if (solk_read_sr_word(&Hw(handle), static_cast<uint16_t>(offset), value) != MERX_SUCCESS) {
            VekMaskedDebugPrint(kEeprom, "ERROR: Failed to read the Shadow RAM word 0x%x\n", offset);
            // The failure is only noted here, so that control still reaches the release below. The
            // release's own result is dropped in favour of the read's.
            status = kReadFailure;
        }
        (void)VekReleaseFlashOwnership(handle);
        return status;
    });
}

VEK_STATUS _VekSolkReadShadowRamBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count,
                                         uint16_t* values) {
    return Traced("_VekSolkReadShadowRamBuffer16", [&]() -> VEK_STATUS {
        uint32_t size = 0;
        VEK_STATUS status = VekGetEepromSize(handle, &size);
        if (status != VEK_SUCCESS) return status;
        // The last word read must lie inside. With a size of 100, offset 98 and count 2 end at
        // word 99 and pass; count 3 ends at 100 and is refused. The sum is made in 64 bits because
        // offset 0xFFFFFFFF with count 2 would wrap to 0 in 32 bits. A zero count is refused on
        // its own.
        if (values == nullptr || count == 0 || uint64_t(offset) + count - 1 >= size) return VEK_INVALID_PARAMETER;
        status = VekAcquireFlashOwnership(handle, FALSE);
        if (status != VEK_SUCCESS) return status;
        uint16_t words = static_cast<uint16_t>(count);
        // The count test must come first: the cast above turns 0x10001 into 1, and the short
        // circuit keeps the shared code from reading with such a cut count. The call then reports
        // a read failure.
        if (count > 0xFFFF || solk_read_sr_buf(&Hw(handle), static_cast<uint16_t>(offset), &words, values) != MERX_SUCCESS) {
            status = kReadFailure;
        }
        (void)VekReleaseFlashOwnership(handle);
        return status;
    });
}

// ---- Writes ------------------------------------------------------------------------------------------

VEK_STATUS _VekSolkWriteShadowRam16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    return Traced("_VekSolkWriteShadowRam16", [&]() -> VEK_STATUS {
        solk_hw& hw = Hw(handle);
        if (offset >= hw.nvm.sr_words) {
            VekMaskedDebugPrint(kEeprom, "ERROR: Incorect word offset \n");
            return VEK_INVALID_PARAMETER;
        }
        // Ownership is held from the command through its confirmation, so that the flash is not
        // given up while the firmware may still be writing.
        VEK_STATUS status = VekAcquireFlashOwnership(handle, TRUE);
        if (status != VEK_SUCCESS) return status;
        if (__solk_write_sr_word(&hw, offset, &value) == MERX_SUCCESS) {
            // An accepted command is not yet a finished write; the completion event decides the
            // result. Word offsets become byte offsets here: word 0x10 is awaited as offset 32,
            // length 2.
            status = _VekSolkConfirmNvmCommand(handle, 0, 2 * offset, 2);
        } else if (hw.adminq.sq_last_status == kLastStatusReadOnly) {
            VekMaskedDebugPrint(kEeprom, "ERROR: Failed to write the Shadow RAM RO word 0x%x\n", offset);
            // A status of its own, because the image write passes over read-only words and goes
            // on, while it stops at other failures.
            status = kReadOnlyWord;
        } else {
            VekMaskedDebugPrint(kEeprom, "ERROR: Failed to write the Shadow RAM word 0x%x\n", offset);
            status = kCommandFailed;
        }
        (void)VekReleaseFlashOwnership(handle);
        return status;
    });
}

// Goes through the common entry, whose slot at the shadow RAM level is the chunked writer below.
// That writer uses neither of the two booleans, so flag has no effect there.
VEK_STATUS _VekSolkWriteShadowRamImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words, BOOLEAN flag,
                                       uint16_t* reference) {
    return VekWriteSharedEepromImage(handle, image, words, flag, FALSE, reference);
}

// Chunks of 2048 words by the update command, each confirmed by its
// completion event; a chunk the firmware refuses goes word by word (words
// equal to the reference image's are skipped). The checksum update ends
// every write and gives the result.
VEK_STATUS _VekSolkWriteSharedShadowRamImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words, BOOLEAN,
                                             BOOLEAN, uint16_t* reference) {
    // Allocated before the checks that follow, so each early return after this point has to free
    // it.
    auto* chunk = static_cast<uint16_t*>(VEK_ALLOCATE(kChunkWords * sizeof(uint16_t)));
    if (chunk == nullptr) return VEK_NOT_ENOUGH_SPACE;
    if ((handle->InitFlags & SOLK_FLAG_SHADOW_RAM) == 0) {
        VekMaskedDebugPrint(kEeprom, "%s", kWriteNotInitialized);
        VEK_FREE(chunk);
        return 0xC86A2014u;
    }
    uint32_t size = 0;
    VEK_STATUS status = VekGetEepromSize(handle, &size);
    // One exit for two causes: a failed size query keeps its own status, and a null image is
    // reported as an invalid parameter.
    if (status != VEK_SUCCESS || image == nullptr) {
        VEK_FREE(chunk);
        return status != VEK_SUCCESS ? status : VEK_INVALID_PARAMETER;
    }
    // An image longer than the shadow RAM is cut at its end without an error, and a shorter one
    // leaves the remaining words alone.
    const uint32_t total = std::min(words, size);
    solk_hw& hw = Hw(handle);
    // The position counts words and moves on only at the bottom of the loop, after a chunk is
    // done. For 5000 words the chunks start at 0, 2048 and 4096, and the last holds 904 words, or
    // 1808 bytes.
    for (uint32_t at = 0; at < total;) {
        const uint32_t count = std::min(kChunkWords, total - at);
        const uint16_t bytes = static_cast<uint16_t>(2 * count);
        std::memcpy(chunk, image + at, bytes);
        if (VekAcquireFlashOwnership(handle, TRUE) != VEK_SUCCESS) break;
        // Offset and length go to the firmware in bytes, so the chunk at word 2048 is sent to byte
        // 4096. The confirmation must be given the same pair, or its event would never match.
        if (solk_aq_update_nvm(&hw, 0, 2 * at, bytes, chunk, false, nullptr) == MERX_SUCCESS) {
            // The chunk's own length: the last one is shorter than a whole chunk.
            const VEK_STATUS confirmed = _VekSolkConfirmNvmCommand(handle, 0, 2 * at, bytes);
            (void)VekReleaseFlashOwnership(handle);
            if (confirmed != VEK_SUCCESS) break;
        } else {
            (void)VekReleaseFlashOwnership(handle);
            // Ownership has been released by now; each word write below takes and returns it by
            // itself.
            bool stop = false;
            for (uint32_t i = at; i < at + count && !stop; ++i) {
                // The reference is indexed like the image, so when given it must be at least as
                // long as the part being written.
                if (reference != nullptr && reference[i] == image[i]) continue;
                const VEK_STATUS written = _VekSolkWriteShadowRam16(handle, i, image[i]);
                // A read-only word is expected inside an image and does not end the fallback;
                // another failure does.
                stop = written != VEK_SUCCESS && written != kReadOnlyWord;
            }
            if (stop) break;
        }
        at += count;
    }
    VEK_FREE(chunk);
    return VekUpdateEepromChecksum(handle);
}

// Waits for the update's completion event: module, offset and length must
// match. The wait is bounded by 80 s of device time whatever else arrives.
VEK_STATUS _VekSolkConfirmNvmCommand(VEK_ADAPTER_HANDLE handle, uint8_t module, uint32_t offset, uint16_t length) {
    // Callers keep flash ownership while they wait here. An event that belongs to something else
    // is not stored or passed on; the loop simply polls again.
    solk_hw& hw = Hw(handle);
    for (uint32_t elapsed = 0; elapsed < kConfirmBudgetMs;) {
        VekDelayMilliseconds(2);
        // Counted on each pass before anything can skip ahead, so a steady stream of foreign
        // events or errors ends the wait too, after at most 40000 passes.
        elapsed += 2;
        // Cleared anew for each pass and without a message buffer: the match below needs only the
        // descriptor.
        solk_rq_event_info event = {};
        uint16_t pending = 0;
        const int32_t status = solk_receive_event(&hw, &hw.adminq, &event, &pending);
        if (status == MERX_ERR_AQ_NO_WORK) {
            // An empty queue is polled less often than one that is delivering events, which is
            // looked at again after 2 ms.
            VekDelayMilliseconds(100);
            elapsed += 100;
            continue;
        }
        if (status != MERX_SUCCESS) {
            VekMaskedDebugPrint(kQueueFailure, "ERROR: SC error %d on CQ (CQ retval: 0x%X) \n", status,
                                hw.adminq.rq_last_status);
            // A receive error does not settle the fate of the write, so the wait goes on until the
            // event comes or the budget is spent.
            continue;
        }
        uint8_t bytes[32];
        // The fields are picked out of a plain byte copy with memcpy, which avoids misaligned
        // access and type punning on the descriptor.
        std::memcpy(bytes, &event.desc, sizeof(bytes));
        uint32_t event_offset = 0;
        uint16_t event_length = 0;
        namespace access = merx_aqc::nvm_access_flat_offset;
        std::memcpy(&event_offset, bytes + access::kOffset, 4);
        std::memcpy(&event_length, bytes + access::kLength, 2);
        // All four must agree. The opcode alone would accept the completion of a different chunk
        // or word.
        if (event.desc.opcode == kNvmUpdate && bytes[access::kModule] == module && event_offset == offset &&
            event_length == length) {
            return VEK_SUCCESS;
        }
    }
    VekMaskedDebugPrint(kFlashFailure, "ERROR: Failed to confirm CQ NVM cmd 0x%X - %s\n", kCommandFailed,
                        VekGetStatusCodeDescription(kCommandFailed));
    // The same code as for a command the firmware refused; only the trace above shows that the
    // wait ran out.
    return kCommandFailed;
}

// ---- Checksum -----------------------------------------------------------------------------------------

VEK_STATUS _VekSolkVerifyShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle) {
    return Traced("_VekSolkVerifyShadowRamSwChecksum", [&]() -> VEK_STATUS {
        VEK_STATUS status = VekAcquireFlashOwnership(handle, FALSE);
        if (status != VEK_SUCCESS) return status;
        // A null pointer is passed because the computed value is not wanted. A read that fails
        // inside the shared code is reported as a checksum failure as well.
        if (solk_validate_sr_checksum(&Hw(handle), nullptr) != MERX_SUCCESS) status = kChecksumFailure;
        (void)VekReleaseFlashOwnership(handle);
        return status;
    });
}

VEK_STATUS _VekSolkCalculateShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum) {
    VekMaskedDebugPrint(kEepromTrace, "Entering %s.\n", "_VekSolkCalculateShadowRamSwChecksum");
    // Read access is enough: the sum goes to the caller and is not stored in the shadow RAM.
    VEK_STATUS status = VekAcquireFlashOwnership(handle, FALSE);
    if (status != VEK_SUCCESS) return status;
    if (solk_calc_sr_checksum(&Hw(handle), checksum) != MERX_SUCCESS) status = kChecksumFailure;
    (void)VekReleaseFlashOwnership(handle);
    return status;
}

VEK_STATUS _VekSolkUpdateShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEepromTrace, "Entering %s.\n", "_VekSolkUpdateShadowRamSwChecksum");
    // Write access, because the shared code stores the new sum in the checksum word.
    VEK_STATUS status = VekAcquireFlashOwnership(handle, TRUE);
    if (status != VEK_SUCCESS) return status;
    if (solk_update_sr_checksum(&Hw(handle)) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kEeprom, "ERROR: Failed to update checksum\n");
        status = kCommandFailed;
    } else {
        // The checksum is written like any other word, so it is confirmed as 2 bytes at byte
        // offset 126 while ownership is still held.
        status = _VekSolkConfirmNvmCommand(handle, 0, 2 * kChecksumWord, 2);
    }
    (void)VekReleaseFlashOwnership(handle);
    return status;
}

// ---- Versions, ETrack, part number, pointers ------------------------------------------------------------

// The ETrack id lies in the same word pair as in the full family's shadow RAM.
VEK_STATUS _VekSolkReadETrackId(VEK_ADAPTER_HANDLE handle, uint32_t* id) {
    if (id == nullptr) return VEK_INVALID_PARAMETER;
    return _VekMerxReadETrackId(handle, id);
}

VEK_STATUS _VekSolkWriteETrackId(VEK_ADAPTER_HANDLE handle, uint32_t id) { return _VekMerxWriteETrackId(handle, id); }

VEK_STATUS _VekSolkGetEepromVersion(VEK_ADAPTER_HANDLE handle, void* text) {
    // The caller's buffer must have room for 64 characters; its size is not passed in.
    if (text == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t version = 0;
    uint16_t map = 0;
    VEK_STATUS status = VekReadEeprom16(handle, 42, &version);
    if (status == VEK_SUCCESS) status = VekReadEeprom16(handle, 41, &map);
    // Both words are read before the text is touched, so a failure leaves the caller's buffer as
    // it was.
    if (status != VEK_SUCCESS) return status;
    // The top four bits give the major number and the low byte the minor; bits 8 to 11 are not
    // shown. Words 0x1234 and 0x2005 print as "1.34 MAP2.05".
    VekPrintStringFormatted(static_cast<char*>(text), kVersionText, "%.1x.%02x MAP%.1x.%02x", version >> 12,
                            version & 0xFF, map >> 12, map & 0xFF);
    return VEK_SUCCESS;
}

VEK_STATUS _VekSolkReadPartNumberString(VEK_ADAPTER_HANDLE handle, char* text, uint32_t* length) {
    // The length is input only: a missing one counts as a size of 0, and the value behind the
    // pointer is not updated with the text's real length.
    const uint32_t size = length != nullptr ? *length : 0;
    if (solk_read_pba_text(&Hw(handle), reinterpret_cast<uint8_t*>(text), size) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kEeprom, "ERROR: Failed to read Part Number string.\n");
        return kReadFailure;
    }
    return VEK_SUCCESS;
}

BOOLEAN _VekSolkIsShadowRamWordAPointer(VEK_ADAPTER_HANDLE, uint32_t offset) {
    // The table entries are widened for the comparison, so offset 260 does not match entry 4
    // although their low bytes agree. The search is linear and does not depend on the table's
    // order.
    return std::find(std::begin(kPointerWords), std::end(kPointerWords), offset) != std::end(kPointerWords) ? TRUE
                                                                                                          : FALSE;
}

}  // extern "C"
