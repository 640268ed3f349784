// Moving whole flash modules through the 40-gigabit firmware: reads in
// pieces that never cross a 4096-byte boundary, the FPA erase, writes of
// 4096-byte pieces each confirmed by its completion event, busy answers
// retried 50 ms apart, the NVM ownership refreshed before the firmware's
// grant runs out, and after an EMP image the admin queue set up again.
#include <algorithm>
#include <cstring>

#include "shared/tosk_nvm.h"
#include "shared/tosk_prototype.h"
#include "tosk_aq.h"
#include "tosk_flash.h"
#include "tosk_flash_modules.h"
#include "tosk_nvm_ops.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_os.h"
#include "vek_phynvm.h"
#include "vek_private.h"
#include "vek_slots.h"

namespace {

// The longest piece in one command. It also fits the 16-bit length that the admin commands take,
// which the casts below depend on.
constexpr uint32_t kPiece = 4096;
constexpr uint32_t kBusyStepMs = 50;
// Adds up the delays, not the time spent in the commands: 8000 / 50 allows 160 pauses, so the
// 161st busy answer in a row ends the attempt. The count starts again with each piece.
constexpr uint32_t kModuleBusyLimitMs = 8000;
constexpr uint64_t kEraseTimeoutMs = 80000;
// In microseconds, and signed because it is compared with a remaining time that can be negative.
constexpr int64_t kRefreshMarginUs = 80'000'000;
constexpr uint32_t kEmpResetMask = VEK_DEBUG_FLASH_ACCESS | 0x800u;
constexpr uint32_t kFailureMask = VEK_DEBUG_FLASH_ACCESS | VEK_DEBUG_DIAGNOSTIC_FAILURES;

#define FLASH_MSG(...) VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, __VA_ARGS__)

// The admin receive queue emptied of events left from earlier commands.
void DrainEvents(VEK_ADAPTER_HANDLE handle) { (void)_VekToskWaitForAqEvent(handle, 0, 0, nullptr, 0); }

// Does the work of _VekToskReadFlashModule, which holds a Tools queue reference around it. All
// checks come before the buffer is touched, so a refused request leaves it unchanged.
VEK_STATUS ReadPieces(VEK_ADAPTER_HANDLE handle, tosk_hw* hw, VEK_FLASH_MODULE module, uint32_t offset,
                      uint8_t* buffer, uint32_t length) {
    uint32_t size = 0;
    VEK_STATUS status = VekGetFlashModuleSize(handle, module, &size);
    if (status != VEK_SUCCESS) return status;
    // Nothing lies at or past the module's end: that is a bad request,
    // not an empty read.
    if (buffer == nullptr || offset >= size) return 1;
    // offset is below size here, so the subtraction cannot wrap, as offset + length could.
    if (length > size - offset) {
        FLASH_MSG("Error: Requested Offset+BufferSize overlaps module size.\n");
        return 1;
    }
    uint8_t pointer = 0;
    // Shadow RAM is read with pointer 0 and the offset of its bank added; other modules are named
    // by their pointer byte and keep a module-relative offset. The addition has to follow the
    // range check, which compares with the module's size.
    if (module == TOSK_MODULE_SHADOW_RAM) {
        uint32_t bank = 0;
        status = _VekToskGetFlashModuleOffset(handle, TOSK_MODULE_SHADOW_RAM, &bank);
        if (status != VEK_SUCCESS) return status;
        offset += bank;
    } else {
        status = ToskModulePointerByte(handle, module, &pointer);
        if (status != VEK_SUCCESS) return status;
    }
    std::memset(buffer, 0xFF, length);
    uint32_t done = 0;
    while (done < length) {
        const uint32_t at = offset + done;
        // The boundary is that of the final address, with the bank offset already in it. Offset
        // 4000 and length 5000 give pieces of 96 bytes at 4000, 4096 at 4096 and 808 at 8192.
        const uint32_t piece = std::min(kPiece - at % kPiece, length - done);
        // Marks the command that ends the read; it is true once, on the piece that reaches length.
        const bool last = done + piece == length;
        uint32_t busy_ms = 0;
        for (;;) {
            // Ownership is taken for one command and given back straight after it, so it is not
            // held during the busy pauses or between pieces.
            if (VekAcquireFlashOwnership(handle, FALSE) != VEK_SUCCESS) return VEK_RESOURCE_UNAVAILABLE;
            const int32_t result =
                tosk_aq_read_nvm(hw, pointer, at, static_cast<uint16_t>(piece), buffer + done, last, nullptr);
            (void)VekReleaseFlashOwnership(handle);
            if (result == TOSK_ERR_NOT_READY) {
                // Tested before the delay, so the last attempt is made after the full 8000 ms of
                // pauses.
                if (busy_ms >= kModuleBusyLimitMs) {
                    FLASH_MSG("Device was busy for %d ms.\n", static_cast<int>(busy_ms));
                    return VEK_FLASH_READ_FAILED;
                }
                VekDelayMilliseconds(kBusyStepMs);
                busy_ms += kBusyStepMs;
                continue;
            }
            // Other errors are not retried; pieces already read stay in the buffer.
            if (result != TOSK_SUCCESS) return VEK_FLASH_READ_FAILED;
            break;
        }
        if (busy_ms != 0) FLASH_MSG("Device was busy for %d ms.\n", static_cast<int>(busy_ms));
        done += piece;
    }
    return VEK_SUCCESS;
}

// The firmware holds its NVM grant only so long: once its end is less than
// 80 s away (or already past) ownership is given back and taken again.
VEK_STATUS RefreshOwnership(VEK_ADAPTER_HANDLE handle, tosk_hw* hw) {
    const uint32_t timer = tosk_rd32(hw, TOSK_PRTTSYN_TIMER);
    // The 32-bit subtraction stays right when the timer wraps: an end of 0x100 and a timer of
    // 0xFFFFFF00 leave 0x200, or 512. An end that passed 1000 ticks ago gives -1000 through the
    // signed cast, which is below the margin and leads to a refresh.
    const int32_t left = static_cast<int32_t>(static_cast<uint32_t>(hw->nvm.hw_semaphore_timeout) - timer);
    if (left >= kRefreshMarginUs) return VEK_SUCCESS;
    (void)VekReleaseFlashOwnership(handle);
    // Between release and acquire another owner may step in, so this can fail in the middle of a
    // module; the write then stops.
    if (VekAcquireFlashOwnership(handle, TRUE) != VEK_SUCCESS) {
        FLASH_MSG("Can't reacquire NVM semaphore for NVM update.\n");
        return VEK_FLASH_WRITE_FAILED;
    }
    return VEK_SUCCESS;
}

// The caller must already own the flash for writing; this only renews it. Pieces start at module
// offset 0 and so stay aligned to 4096. Each must be confirmed before the next is sent, because
// the firmware handles them as one sequence that ends with last.
VEK_STATUS WritePieces(VEK_ADAPTER_HANDLE handle, tosk_hw* hw, VEK_FLASH_MODULE module, uint8_t pointer,
                       uint8_t fpa_pointer, uint8_t preservation, const uint8_t* data, uint32_t size) {
    uint32_t done = 0;
    while (done < size) {
        const uint32_t piece = std::min(kPiece, size - done);
        const bool last = done + piece == size;
        uint32_t busy_ms = 0;
        int32_t result = TOSK_SUCCESS;
        for (;;) {
            // Checked before each attempt and not once per module, since busy pauses and
            // completion waits use up the grant while the loop runs.
            const VEK_STATUS refreshed = RefreshOwnership(handle, hw);
            if (refreshed != VEK_SUCCESS) return refreshed;
            // A completion left over from an earlier command could otherwise be taken for this
            // piece's.
            DrainEvents(handle);
            result = tosk_aq_update_nvm(hw, pointer, done, static_cast<uint16_t>(piece),
                                        const_cast<uint8_t*>(data + done), last, preservation, nullptr);
            // At the limit the loop ends with result still TOSK_ERR_NOT_READY, which the general
            // test below turns into VEK_FLASH_WRITE_FAILED.
            if (result != TOSK_ERR_NOT_READY || busy_ms >= kModuleBusyLimitMs) break;
            VekDelayMilliseconds(kBusyStepMs);
            busy_ms += kBusyStepMs;
        }
        if (busy_ms != 0) FLASH_MSG("Device was busy for %d ms while updating module.\n", static_cast<int>(busy_ms));
        // Kept apart from ordinary failures so that a direct caller of _VekToskWriteFlashModule
        // can see that the queue itself has failed.
        if (result == TOSK_ERR_ADMIN_QUEUE_CRITICAL_ERROR) return VEK_TOSK_AQ_CRITICAL_ERROR;
        if (result != TOSK_SUCCESS) return VEK_FLASH_WRITE_FAILED;
        // Success above means only that the command was accepted; the data counts as written when
        // the event for this offset and length arrives. Each failure of the wait is returned as
        // VEK_TIMEOUT.
        if (_VekToskWaitForNvmUpdateCompletion(handle, static_cast<uint8_t>(module), fpa_pointer, done,
                                               static_cast<uint16_t>(piece)) != VEK_SUCCESS) {
            return VEK_TIMEOUT;
        }
        done += piece;
    }
    return VEK_SUCCESS;
}

// After an EMP image the embedded firmware restarts and forgets the admin
// queue: wait for it, set the queue up again with the Tools references it
// had, and start the adapter afresh.
VEK_STATUS ReestablishAfterEmpReset(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    tosk_hw* hw = &block->hw;
    VekMaskedDebugPrint(kEmpResetMask, "EMP Image Update: EMPR reset start\n");
    // A grant given before the restart no longer holds, so the records of it are cleared before
    // anything takes ownership again.
    handle->FlashInfo.FlashOwnedForReading = FALSE;
    handle->FlashInfo.FlashOwnedForWriting = FALSE;
    if (_VekToskWaitForEmpReset(handle) != VEK_SUCCESS) return VEK_TOSK_ADAPTER_RESET_FAILED;
    // References and queue state are noted before the shutdown below, which may change them.
    const int32_t references = block->tools_aq_references;
    const bool driverless = VekIsDriverlessMode() != FALSE;
    const bool had_queue = block->aq_initialized != 0;
    // In driverless mode the adapter's own admin queue is neither shut down nor set up here; only
    // the Tools queue part below applies.
    if (!driverless && VekShutdownAdminQ(handle) != VEK_SUCCESS) return VEK_TOSK_ADAPTER_RESET_FAILED;
    hw->adapter_stopped = 0;
    // Created again only if it existed before, and with the same number of send entries.
    if (had_queue && !driverless && VekInitializeAdminQ(handle, hw->aq.num_asq_entries) != VEK_SUCCESS) {
        return VEK_TOSK_ADAPTER_RESET_FAILED;
    }
    // One acquire brings the queue back, then the old count is put in its place. With 3 holders
    // before the restart the count is 3 again, so each holder's later release still finds its
    // reference.
    if (references > 0) {
        if (_VekToskAcquireToolsAq(handle, TRUE) != VEK_SUCCESS) return VEK_TOSK_ADAPTER_RESET_FAILED;
        block->tools_aq_references = references;
    }
    // Both queue indexes go back to 0 before the buffers are reset and the adapter starts, so that
    // neither begins from a position used before the restart.
    block->current_tx_queue = 0;
    block->current_rx_queue = 0;
    (void)_VekResetTransmitBuffers(handle);
    // The result of the start becomes the result of the write: an image that was stored correctly
    // still reports failure if the adapter does not start.
    return VekStartAdapter(handle);
}

}  // namespace

// Shared with the base driver path. The mask joins flash tracing with failure diagnostics, unlike
// FLASH_MSG, which uses the flash mask alone.
void ToskLogFailure(const char* function, VEK_STATUS status) {
    VekMaskedDebugPrint(kFailureMask, "Function %s returned error 0x%X - %s\n", function, status,
                        VekGetStatusCodeDescription(status));
}

void ToskLogModuleUpdateFailure(const char* function, VEK_STATUS status, VEK_FLASH_MODULE module) {
    VekMaskedDebugPrint(kFailureMask, "%s: Error 0x%X - %s. NVM Module (%d) update failed.\n", function, status,
                        VekGetStatusCodeDescription(status), module);
}

// Shadow RAM and the RO update module have fixed values, 0 and 1, and need no lookup. For others
// the low byte of the 16-bit pointer offset is used, so 0x0048 gives 0x48. On failure *pointer is
// left alone.
VEK_STATUS ToskModulePointerByte(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* pointer) {
    if (module == TOSK_MODULE_SHADOW_RAM || module == TOSK_MODULE_RO_UPDATE) {
        *pointer = module == TOSK_MODULE_RO_UPDATE ? 1 : 0;
        return VEK_SUCCESS;
    }
    uint16_t word = 0;
    const VEK_STATUS status = VekGetFlashModulePointerOffset(handle, module, &word);
    if (status == VEK_SUCCESS) *pointer = static_cast<uint8_t>(word);
    return status;
}

VEK_STATUS ToskFpaPointerByte(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* pointer) {
    uint32_t fpa = 0xFFFFFFFFu;
    VEK_STATUS status = _VekToskGetModuleFpaType(handle, module, &fpa);
    if (status != VEK_SUCCESS) return status;
    // The lookup can succeed and still answer that the module has no FPA; that becomes error 1, so
    // callers need to test only the status.
    if (fpa == 0xFFFFFFFFu) return 1;
    uint16_t word = 0;
    status = VekGetFlashModulePointerOffset(handle, fpa, &word);
    if (status == VEK_SUCCESS) *pointer = static_cast<uint8_t>(word);
    return status;
}

extern "C" {

// Once the Tools queue reference is taken, every path runs through the release at the end.
// References are counted, so _VekToskUpdateFlashModuleEx can call this while it holds its own.
VEK_STATUS _VekToskReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                   uint8_t* buffer, uint32_t length) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (!_VekToskIsFlashModuleSupported(handle, module)) return 1;
    if (module == TOSK_MODULE_RO_UPDATE) {
        FLASH_MSG("Error: Read of RO Update Module from Flash not supported.\n");
        return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
    }
    VEK_STATUS status = _VekToskAcquireToolsAq(handle, TRUE);
    if (status != VEK_SUCCESS) return status;
    status = ReadPieces(handle, hw, module, offset, buffer, length);
    if (status != VEK_SUCCESS) FLASH_MSG("Error: _VekToskReadFlashModule returned %x\n", status);
    (void)_VekToskReleaseToolsAq(handle);
    return status;
}

// Erases the FPA where a new module is staged, so the present module stays in place. It takes no
// Tools queue reference itself; _VekToskUpdateFlashModuleEx holds one around both erase and write.
VEK_STATUS _VekToskEraseFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    uint8_t fpa_pointer = 0;
    // Stays 1 for shadow RAM and unsupported modules, which then pass by every step below and end
    // in the common failure return.
    VEK_STATUS status = 1;
    if (module != TOSK_MODULE_SHADOW_RAM && _VekToskIsFlashModuleSupported(handle, module)) {
        status = ToskFpaPointerByte(handle, module, &fpa_pointer);
    }
    if (status == VEK_SUCCESS) status = VekAcquireFlashOwnership(handle, TRUE);
    if (status == VEK_SUCCESS) {
        // Old events go first, so that the wait below sees the completion of this erase.
        DrainEvents(handle);
        if (tosk_aq_erase_nvm(hw, fpa_pointer, 0, 0xFFFF, true, nullptr) != TOSK_SUCCESS) {
            status = VEK_FLASH_NOT_ERASED;
        } else {
            // Ownership is kept until the completion event or the 80 s limit, because the erase
            // goes on after the command was accepted.
            status = _VekToskWaitForAqEvent(handle, tosk_aqc_opc_nvm_erase, kEraseTimeoutMs, nullptr, 0);
        }
        (void)VekReleaseFlashOwnership(handle);
    }
    if (status == VEK_SUCCESS) return VEK_SUCCESS;
    FLASH_MSG("Error: _VekToskEraseFlashModule returned %x\n", status);
    return VEK_FLASH_NOT_ERASED;
}

// Checks the request, then holds ownership over all pieces. size is only read, though it comes by
// pointer. It may be smaller than the module, in which case just that many bytes are sent from the
// module's start.
VEK_STATUS _VekToskWriteFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t preservation,
                                    uint8_t* data, uint32_t* size) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (data == nullptr || size == nullptr) return 1;
    VEK_STATUS status = VEK_SUCCESS;
    uint32_t module_size = 0;
    uint8_t pointer = 0;
    uint8_t fpa_pointer = 0;
    if (!_VekToskIsFlashModuleSupported(handle, module)) {
        status = VEK_WRONG_MODULE_FOR_DEVICE;
    } else if (VekGetFlashModuleSize(handle, module, &module_size) != VEK_SUCCESS) {
        status = VEK_FLASH_DOES_NOT_EXIST;
    } else if (*size > module_size) {
        status = VEK_FLASH_IMAGE_BAD;
    } else if (module == TOSK_MODULE_SHADOW_RAM || ToskModulePointerByte(handle, module, &pointer) != VEK_SUCCESS ||
               ToskFpaPointerByte(handle, module, &fpa_pointer) != VEK_SUCCESS) {
        // Only modules staged through an FPA are written whole.
        status = VEK_RESOURCE_UNAVAILABLE;
    } else if (VekAcquireFlashOwnership(handle, TRUE) != VEK_SUCCESS) {
        status = VEK_RESOURCE_ALLOCATION_FAILED;
    } else {
        status = WritePieces(handle, hw, module, pointer, fpa_pointer, preservation, data, *size);
        if (module == TOSK_MODULE_EMP_IMAGE) {
            VekMaskedDebugPrint(kEmpResetMask, "EMP Image Update: EMPR reset start\n");
        }
        (void)VekReleaseFlashOwnership(handle);
        // Runs after the release, since it clears the ownership flags and sets up anew the queue
        // that the release may still need.
        if (status == VEK_SUCCESS && module == TOSK_MODULE_EMP_IMAGE) status = ReestablishAfterEmpReset(handle);
    }
    if (status != VEK_SUCCESS) {
        FLASH_MSG("Error: _VekToskWriteFlashModule returned %x\n", status);
        ToskLogFailure(__func__, status);
    }
    return status;
}

// Runs a module update in the order read and merge, erase, write. Requests that are refused before
// the Tools queue is acquired return directly and unlogged; from there on each path passes the
// shared clean-up at the end.
VEK_STATUS _VekToskUpdateFlashModuleEx(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t preservation,
                                       uint32_t offset, uint8_t* data, uint32_t size) {
    if (ToskHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (module == TOSK_MODULE_SHADOW_RAM || data == nullptr) return 1;
    if (!_VekToskIsFlashModuleSupported(handle, module)) return VEK_WRONG_MODULE_FOR_DEVICE;
    if (module == TOSK_MODULE_RO_UPDATE && offset != 0) {
        FLASH_MSG("%s: Error - Partial update of RO Update Module not supported\n", __func__);
        return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
    }
    if (_VekToskAcquireToolsAq(handle, TRUE) != VEK_SUCCESS) return VEK_RESOURCE_UNAVAILABLE;
    VEK_STATUS status = VEK_SUCCESS;
    uint32_t module_size = 0;
    uint8_t* merged = nullptr;
    // Without an offset the caller's buffer is written as it is; the merge below redirects both
    // source and length.
    uint8_t* source = data;
    uint32_t length = size;
    if (VekGetFlashModuleSize(handle, module, &module_size) != VEK_SUCCESS) {
        status = VEK_FLASH_DOES_NOT_EXIST;
    } else if (offset >= module_size || size > module_size - offset) {
        FLASH_MSG("%s: Error - Requested Offset+BufferSize overlaps module size 0x%X\n", __func__, module_size);
        status = VEK_FLASH_IMAGE_BAD;
    } else if (offset != 0) {
        // A partial update writes the whole module with the caller's bytes merged in.
        merged = static_cast<uint8_t*>(VEK_ALLOCATE(module_size));
        // Allocation and read failures only set status, so the erase is skipped and the FPA keeps
        // its content.
        if (merged == nullptr) {
            status = VEK_RESOURCE_ALLOCATION_FAILED;
        } else {
            std::memset(merged, 0xFF, module_size);
            if (_VekToskReadFlashModule(handle, module, 0, merged, module_size) != VEK_SUCCESS) {
                status = VEK_FLASH_READ_FAILED;
            } else {
                // With a module of 0x20000 bytes, offset 0x1000 and size 0x200, bytes 0x1000 to
                // 0x11FF come from the caller and the rest from flash. The range check above keeps
                // this copy inside the buffer.
                std::memcpy(merged + offset, data, size);
                source = merged;
                length = module_size;
            }
        }
    }
    // The erase comes only after the old content has been read and merged, so a failed read costs
    // nothing in flash.
    if (status == VEK_SUCCESS && _VekToskEraseFlashModule(handle, module) != VEK_SUCCESS) {
        status = VEK_FLASH_NOT_ERASED;
    }
    // Reduces every write error to one code, also a critical queue error or a failed restart after
    // an EMP image; the log of the inner function has the precise one.
    if (status == VEK_SUCCESS && _VekToskWriteFlashModule(handle, module, preservation, source, &length) != VEK_SUCCESS) {
        status = VEK_FLASH_WRITE_FAILED;
    }
    // merged is still null when the update began at offset 0 or failed before the allocation.
    // After a failed read or write it is freed here as well.
    if (merged != nullptr) VEK_FREE(merged);
    (void)_VekToskReleaseToolsAq(handle);
    if (status != VEK_SUCCESS) ToskLogModuleUpdateFailure(__func__, status, module);
    return status;
}

// Fixes preservation at 2, as the base driver counterpart does, so both paths treat kept data
// alike by default.
VEK_STATUS _VekToskUpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                     uint8_t* data, uint32_t size) {
    return _VekToskUpdateFlashModuleEx(handle, module, 2, offset, data, size);
}

}  // extern "C"

#undef FLASH_MSG
