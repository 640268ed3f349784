// Moving whole flash modules through the operating system's 40-gigabit
// driver in driverless mode: module reads by page, the FPA erase, module
// writes as a chain of page transactions with the driver polled between
// them, and the driver's feature record. Every request the driver answers
// busy is asked again 100 ms later, for at most 180 s.
#include <algorithm>
#include <cstring>
#include <functional>

#include "shared/tosk_prototype.h"
#include "tosk_aq.h"
#include "tosk_flash_modules.h"
#include "tosk_nvm_ops.h"
#include "tosk_private.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_os.h"
#include "vek_pci.h"
#include "vek_phynvm.h"
#include "vek_slots.h"

namespace {

// Used in three ways: reads stop at multiples of it, writes advance by it, and the FPA erase
// counts its length in it. Changing it alters all three.
constexpr uint32_t kPage = 4096;
// This and the next constant go to _VekBaseDriverReadNvm in the places of transaction and module;
// only the feature query uses them, so they take no part in module reads or writes.
constexpr uint32_t kTransactionFeatures = 8;
constexpr uint32_t kFeaturesModule = 14;
// Both the smallest buffer the feature query accepts and the size it reports back, in bytes.
constexpr uint32_t kFeatureBytes = 16;

#define FLASH_MSG(...) VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, __VA_ARGS__)

// Logs the failure and passes the status on unchanged; each caller decides whether to keep that
// code or put its own in its place.
VEK_STATUS ModuleSize(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* size) {
    const VEK_STATUS status = VekGetFlashModuleSize(handle, module, size);
    if (status != VEK_SUCCESS) FLASH_MSG("Error: Can not retrieve module size.\n");
    return status;
}

// Waits for the driver to finish a module write; module 20's write also
// restarts the embedded firmware, whose version is read again.
VEK_STATUS FinishWrite(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module) {
    if (module == TOSK_MODULE_EMP_IMAGE) {
        // The restart is awaited before the driver is polled. If the wait fails the write is not
        // given up: a fixed 5 s pause takes its place, and the poll below decides the outcome.
        if (_VekToskWaitForEmpReset(handle) == VEK_SUCCESS) FLASH_MSG("EMP reset is finished.\n");
        else VekDelayMilliseconds(5000);
    }
    FLASH_MSG("Waiting for update module 0x%X completion.\n", module);
    VEK_STATUS status = _VekToskBaseDriverWaitForStatus(handle, 180000, 100000);
    // A time-out keeps its own code, so a caller can tell a driver that is still working from one
    // that reported an error; the other failures become VEK_FLASH_WRITE_FAILED.
    if (status == VEK_TIMEOUT) {
        FLASH_MSG("Error: Waiting for completion timeout.\n");
    } else if (status != VEK_SUCCESS) {
        FLASH_MSG("Error: Can't finish waiting for completion - error 0x%X occus.\n", status);
        status = VEK_FLASH_WRITE_FAILED;
    }
    if (module == TOSK_MODULE_EMP_IMAGE) {
        // For the EMP image this replaces both codes chosen above, the time-out included, so the
        // caller learns only that the adapter did not come back.
        if (status != VEK_SUCCESS) status = VEK_TOSK_ADAPTER_RESET_FAILED;
        tosk_hw* hw = ToskHw(handle);
        tosk_adminq_info& aq = hw->aq;
        // Refreshes the versions cached in hw->aq, which may still describe the firmware from
        // before the restart. A failure here is only logged and does not turn a finished write
        // into a failed one.
        if (tosk_aq_get_firmware_version(hw, &aq.fw_maj_ver, &aq.fw_min_ver, &aq.fw_build, &aq.api_maj_ver,
                                         &aq.api_min_ver, nullptr) != TOSK_SUCCESS) {
            FLASH_MSG("Failed to fetch firmware version in base driver mode\n");
        }
    }
    return status;
}

// After the NVM bank: the write-back of the update names the reset it needs.
VEK_STATUS ReadRequiredReset(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    // Cleared before the query, so a failed read cannot leave the requirement of an earlier update
    // in place.
    block->required_reset = 0;
    uint8_t descriptor[TOSK_EXCHANGE_DESCRIPTOR_SIZE] = {};
    uint32_t size = sizeof(descriptor);
    const VEK_STATUS status = _VekToskBaseDriverGetDescriptor(handle, tosk_aqc_opc_nvm_update, 2, descriptor, &size);
    if (status != VEK_SUCCESS) {
        FLASH_MSG("Can't read required reset level.\n");
        return status;
    }
    const uint8_t level = descriptor[tosk_aqc::nvm::kFlags];  // the reset level
    // The stored value is the level plus one, which keeps 0 free for "nothing known": level 0
    // gives 1, level 1 gives 2, and a level such as 3 leaves the 0 set above.
    if (level == 0) block->required_reset = 1;
    else if (level == 1) block->required_reset = 2;
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// Checks the range against the module's size, then asks the driver for one page-bounded piece at a
// time. A null buffer, or an offset at or past the end, returns 1. A length of 0 at a valid offset
// succeeds without a request.
VEK_STATUS _VekToskBaseDriverReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                             uint8_t* buffer, uint32_t length) {
    uint8_t pointer = 0;
    VEK_STATUS status = ToskModulePointerByte(handle, module, &pointer);
    if (status != VEK_SUCCESS) return status;
    uint32_t size = 0;
    if ((status = ModuleSize(handle, module, &size)) != VEK_SUCCESS) return status;
    if (buffer == nullptr || offset >= size) return 1;
    // Written as a subtraction because offset + length could wrap in 32 bits; size - offset
    // cannot, since offset is already known to be below size.
    if (length > size - offset) {
        FLASH_MSG("Error: Requested Offset+BufferSize overlaps module size.\n");
        return 1;
    }
    // Pages that are never requested because an earlier one failed then hold 0xFF, the value of
    // erased flash, and not whatever the caller's buffer held before.
    std::memset(buffer, 0xFF, length);
    uint32_t done = 0;
    // page counts requests from 0 and serves the log message only; the position comes from done.
    for (uint32_t page = 0; done < length; ++page) {
        const uint32_t at = offset + done;
        // The first piece runs up to the next page boundary and later ones start on it. With
        // offset 5000 and length 6000, 5000 % 4096 is 904, so the pieces are 3192 bytes at 5000
        // and 2808 bytes at 8192.
        const uint32_t piece = std::min(kPage - at % kPage, length - done);
        // at and piece do not change inside the lambda, so a request repeated after a busy answer
        // asks for the same bytes again.
        status = ToskWhileBaseDriverBusy([&] { return _VekBaseDriverReadNvmBuffer(handle, pointer, at, buffer + done, piece); });
        if (status != VEK_SUCCESS) {
            FLASH_MSG("Error: Can not read Flash Module %d, page %d (offset: %d).\n", module, page, at);
            return status;
        }
        done += piece;
    }
    return VEK_SUCCESS;
}

// Ends a chain that broke off: a LAST transaction carrying one zero byte at offset 0 tells the
// driver that no more pages follow. The write below calls it when a page is refused.
VEK_STATUS _VekToskBaseDriverCloseWrite(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module) {
    uint8_t pointer = 0;
    const VEK_STATUS status = ToskModulePointerByte(handle, module, &pointer);
    if (status != VEK_SUCCESS) return status;
    const uint8_t zero = 0;
    return ToskWhileBaseDriverBusy(
        [&] { return _VekBaseDriverWriteNvm(handle, TOSK_NVM_TRANSACTION_LAST, 0, pointer, 0, &zero, 1); });
}

VEK_STATUS _VekToskBaseDriverWriteFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module,
                                              uint8_t preservation, BOOLEAN partial, uint8_t* data, uint32_t size) {
    // These two cases return at once, without a log entry. The later checks collect their result
    // in status instead, so that they all reach ToskLogFailure at the end.
    if (data == nullptr || module == TOSK_MODULE_SHADOW_RAM) return 1;
    VEK_STATUS status = VEK_SUCCESS;
    if (!_VekToskIsFlashModuleSupported(handle, module)) {
        FLASH_MSG("Error: Flash Module %d is not supported by this device.\n", module);
        status = VEK_WRONG_MODULE_FOR_DEVICE;
    } else if (module == TOSK_MODULE_RO_UPDATE && partial) {
        FLASH_MSG("Error: Partial write of RO Update Module to Flash not supported.\n");
        status = VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
    }
    uint32_t module_size = 0;
    if (status == VEK_SUCCESS && ModuleSize(handle, module, &module_size) != VEK_SUCCESS) {
        status = VEK_FLASH_DOES_NOT_EXIST;
    }
    // The size must match exactly; a shorter buffer is refused too, unlike in
    // _VekToskWriteFlashModule, which accepts one.
    if (status == VEK_SUCCESS && size != module_size) {
        // clang-format off
        FLASH_MSG("Error: Data buffer wrong size or buffer doesn't exist, buffer address %X buffer size: %X, module size %X.\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)), size, module_size);
        // clang-format on
        status = VEK_FLASH_IMAGE_BAD;
    }
    uint8_t pointer = 0;
    if (status == VEK_SUCCESS && ToskModulePointerByte(handle, module, &pointer) != VEK_SUCCESS) {
        FLASH_MSG("Error: Can not get module pointer.\n");
        status = VEK_RESOURCE_UNAVAILABLE;
    }
    // Only full and partial preservation reach the driver.
    const uint32_t kept = preservation == 1 || preservation == 2 ? preservation : 0;
    // Stops at the first bad status, so a failed check above means that no page is sent.
    for (uint32_t at = 0; status == VEK_SUCCESS && at < size; at += kPage) {
        const uint32_t piece = std::min(kPage, size - at);
        const bool last = at + piece == size;
        // LAST is tested before FIRST, so a module that fits one page goes out as a single LAST. A
        // module of 10000 bytes goes as FIRST with 4096 bytes at 0, MIDDLE with 4096 at 4096 and
        // LAST with 1808 at 8192.
        const uint32_t kind = last      ? TOSK_NVM_TRANSACTION_LAST
                              : at == 0 ? TOSK_NVM_TRANSACTION_FIRST
                                        : TOSK_NVM_TRANSACTION_MIDDLE;
        FLASH_MSG("Write offset: 0x%X, data size %d.\n", at, piece);
        status = ToskWhileBaseDriverBusy([&] { return _VekBaseDriverWriteNvm(handle, kind, kept, pointer, at, data + at, piece); });
        // The result of the close is dropped because the page's failure is the one to report; the
        // driver's own code is replaced as well.
        if (status != VEK_SUCCESS) {
            (void)_VekToskBaseDriverCloseWrite(handle, module);
            FLASH_MSG("Error: Can not write Flash %d, offset: %d.\n", module, at);
            status = VEK_FLASH_WRITE_FAILED;
        } else if (!last && _VekToskBaseDriverWaitForStatus(handle, 4000, 20000) != VEK_SUCCESS) {
            // The poll between pages leaves out the last one, whose completion takes longer and is
            // awaited in FinishWrite with a larger limit.
            status = VEK_FLASH_WRITE_FAILED;
        }
    }
    if (status == VEK_SUCCESS) status = FinishWrite(handle, module);
    // The reset level is read only after FinishWrite has succeeded, since it comes from the
    // write-back of the finished update. If it cannot be read, the whole call fails although the
    // data has been written.
    if (status == VEK_SUCCESS && module == TOSK_MODULE_NVM_BANK) status = ReadRequiredReset(handle);
    if (status != VEK_SUCCESS) ToskLogFailure(__func__, status);
    return status;
}

// Looks up the FPA that belongs to the module and erases that area, not the module itself.
// Whatever goes wrong, the caller gets VEK_FLASH_NOT_ERASED; the exact cause appears only in the
// debug output.
VEK_STATUS _VekToskBaseDriverEraseFpa(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module) {
    uint32_t size = 0;
    uint32_t fpa = 0xFFFFFFFFu;
    uint16_t fpa_pointer = 0;
    // Preset for the unsupported module, the one branch below that assigns no status of its own.
    VEK_STATUS status = VEK_WRONG_MODULE_FOR_DEVICE;
    if (!_VekToskIsFlashModuleSupported(handle, module)) {
        FLASH_MSG("Error: Flash Module %d is not supported by this device.\n", module);
    } else if ((status = ModuleSize(handle, module, &size)) == VEK_SUCCESS) {
        // A module without an FPA has nothing to erase.
        if ((status = _VekToskGetModuleFpaType(handle, module, &fpa)) != VEK_SUCCESS || fpa == 0xFFFFFFFFu) {
            // Reached by a failed lookup and also by a successful one that answered 0xFFFFFFFF. In
            // the second case status is still VEK_SUCCESS, so it has to be set here or the erase
            // would run with pointer 0.
            FLASH_MSG("Error: Can not retrieve FPA type for specified module.\n");
            status = VEK_FLASH_NOT_ERASED;
        } else if ((status = VekGetFlashModulePointerOffset(handle, fpa, &fpa_pointer)) != VEK_SUCCESS) {
            FLASH_MSG("Error: Can not retrieve module pointer for specified FPA.\n");
        }
    }
    if (status == VEK_SUCCESS) {
        // Rounds up so that a partly used last page is erased too: 10000 bytes give 14095 / 4096,
        // which is 3 pages. The count follows the module's size, not that of the FPA.
        const uint32_t pages = (size + kPage - 1) / kPage;
        // A refused erase leaves the FPA as it was: writing onto it would
        // stage a module mixed with the old one.
        status = ToskWhileBaseDriverBusy(
            [&] { return _VekBaseDriverEraseNvm(handle, static_cast<uint8_t>(fpa_pointer), pages); });
        // An accepted erase is not yet a finished one; without this wait the first page could be
        // written while the driver is still erasing.
        if (status == VEK_SUCCESS && _VekToskBaseDriverWaitForStatus(handle, 180000, 100000) != VEK_SUCCESS) {
            FLASH_MSG("Error: Timeout waiting for erase completion.\n");
            status = VEK_TIMEOUT;
        }
    }
    if (status == VEK_SUCCESS) return VEK_SUCCESS;
    FLASH_MSG("Error: Can not erase FPA.\n");
    return VEK_FLASH_NOT_ERASED;
}

VEK_STATUS _VekToskBaseDriverUpdateFlashModuleEx(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module,
                                                 uint8_t preservation, BOOLEAN partial, uint8_t* data,
                                                 uint32_t size) {
    // Asked before anything is changed, so a driver that does not answer leaves the flash as it
    // was.
    VEK_STATUS status = _VekToskBaseDriverWaitForStatus(handle, 4000, 20000);
    if (status != VEK_SUCCESS) {
        // clang-format off
        FLASH_MSG("Waiting for driver readiness failed, probably driver is not supporting extended communication.\n");
        // clang-format on
        return status;
    }
    // Shadow RAM skips the erase and is then refused by the write, so it ends as
    // VEK_FLASH_WRITE_FAILED with nothing sent.
    if (module != TOSK_MODULE_SHADOW_RAM) {
        FLASH_MSG("Erasing FPA for module 0x%X.\n", module);
        // The helpers' codes are reduced to the step that failed, erase or write; the details were
        // logged where they arose.
        if (_VekToskBaseDriverEraseFpa(handle, module) != VEK_SUCCESS) status = VEK_FLASH_NOT_ERASED;
    }
    if (status == VEK_SUCCESS) {
        FLASH_MSG("Writing module 0x%X.\n", module);
        if (_VekToskBaseDriverWriteFlashModule(handle, module, preservation, partial, data, size) != VEK_SUCCESS) {
            status = VEK_FLASH_WRITE_FAILED;
        }
    }
    if (status != VEK_SUCCESS) ToskLogModuleUpdateFailure(__func__, status, module);
    return status;
}

// Uses preservation 2, one of the two values that _VekToskBaseDriverWriteFlashModule lets through
// to the driver.
VEK_STATUS _VekToskBaseDriverUpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                               uint8_t* data, uint32_t size) {
    return _VekToskBaseDriverUpdateFlashModuleEx(handle, module, 2, offset != 0 ? TRUE : FALSE, data, size);
}

// On entry *size is the room in buffer, in bytes and not in uint32_t elements; on success it
// becomes 16. After a failure it keeps the caller's value.
VEK_STATUS _VekToskBaseDriverGetDriverFeatures(VEK_ADAPTER_HANDLE handle, uint32_t* buffer, uint32_t* size) {
    if (buffer == nullptr || size == nullptr || *size < kFeatureBytes) return 1;
    const VEK_STATUS status = ToskWhileBaseDriverBusy([&] {
        return _VekBaseDriverReadNvm(handle, kTransactionFeatures, kFeaturesModule, 0, buffer, kFeatureBytes);
    });
    // The driver's code goes to the log only; callers see VEK_IO_FAILURE for every failed request.
    if (status != VEK_SUCCESS) {
        FLASH_MSG("Reading driver status failed with error 0x%X.\n", status);
        return VEK_IO_FAILURE;
    }
    *size = kFeatureBytes;
    return VEK_SUCCESS;
}

}  // extern "C"

#undef FLASH_MSG
