// The 40-gigabit flash at adapter opening: where its window lies in the
// first memory BAR, which chip and size it is, the cap the BAR puts on it,
// and its mapping; the binary size search through the firmware's reads.
#include "tosk_flash.h"

#include <functional>

#include "shared/tosk_nvm.h"
#include "shared/tosk_prototype.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "tosk_sdm_flash.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_os.h"
#include "vek_pci.h"
#include "vek_settings.h"

namespace {

// Finds where the flash appears in the adapter's register BAR, works out its chip and size, and
// maps it for direct access. The results are kept in handle->FlashInfo, which the getters at the
// end read back. _VekToskStoreFlashAddress has to run before _VekToskMapAndIdFlash, because a
// physical address of zero makes the latter skip the mapping. Sizes come from the chip table, the
// serial interface, base-driver probes or a binary search, and the BAR window can then lower the
// usable size.
constexpr uint32_t kDebugFlashInit = 0x80200u;
constexpr uint32_t kFlashIdRegister = 0xB6104u;
constexpr uint32_t kFlashBarConfig = 0xBE484u;
constexpr uint32_t kInitFlagsBaseDriverFlash = 0x2000u;
constexpr uint32_t kInitFlagsBaseDriverIfBound = 0x4000u;
// The three search constants belong together: 0x400000 halved ten times is 0x1000, so the eleventh
// probe moves by exactly one grain. Changing one without the others breaks the final rounding.
constexpr uint32_t kSearchStart = 0x400000;
constexpr unsigned kSearchProbes = 11;
constexpr uint32_t kSearchGrain = 4096;

#define FLASH_MSG(...) VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, __VA_ARGS__)
#define INIT_MSG(...) VekMaskedDebugPrint(kDebugFlashInit, __VA_ARGS__)

bool Blank(VEK_ADAPTER_HANDLE handle) { return _VekToskGetFlashProgrammingMode(handle) == 1; }

// A negative BaseDriverConnection means that no base driver is attached.
bool BaseDriverBound(VEK_ADAPTER_HANDLE handle) { return handle->BaseDriverConnection >= 0; }

// Window offset in the BAR: 8 MB when the size code is 7 or bits 4-5 hold 2.
uint64_t WindowOffset(uint32_t bar_config) {
    // Code 7 describes an 8 MB window (0x10000 << 7). For example 0x1C0 and 0x20 both give
    // 0x800000, while 0x180 gives 0x400000.
    return ((bar_config >> 6) & 7u) == 7u || ((bar_config >> 4) & 3u) == 2u ? 0x800000u : 0x400000u;
}

// The offset depends on the size code, so this must be repeated whenever the BAR configuration
// register is rewritten.
void StoreWindow(VEK_ADAPTER_HANDLE handle, uint32_t bar_config) {
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    flash.FlashPhysicalAddress = handle->RegisterSetPhysical + WindowOffset(bar_config);
    INIT_MSG("Flash Physical Address: %08X'%08X\n", static_cast<uint32_t>(flash.FlashPhysicalAddress >> 32),
             static_cast<uint32_t>(flash.FlashPhysicalAddress));
}

}  // namespace

// Eleven probes halving the step from 4 MB: a readable probe moves up, an
// unreadable one down. `probe` answers 0 for a readable byte; `fails` tells
// which answers count as "not there" (others end the search).
VEK_STATUS ToskBinarySearchFlashSize(const std::function<VEK_STATUS(uint32_t)>& probe,
                                     const std::function<bool(VEK_STATUS)>& fails, uint32_t* size) {
    // On a 2 MB flash the probes at 0x400000 and 0x200000 fail, 0x100000 answers, and the rest
    // climb to 0x1FF000. That last one is readable, so the size is 0x1FF000 + 0x1000 = 0x200000.
    uint32_t at = 0;
    uint32_t step = kSearchStart;
    VEK_STATUS status = VEK_SUCCESS;
    for (unsigned i = 0; i < kSearchProbes; ++i) {
        // The subtraction cannot wrap: after a probe, the position is a non-zero multiple of the
        // step just used, which is twice the step now being taken off.
        at = i == 0 || status == VEK_SUCCESS ? at + step : at - step;
        status = probe(at);
        // An answer that does not mean "past the end" leaves *size unwritten, so the caller's
        // earlier value survives.
        if (status != VEK_SUCCESS && !fails(status)) return status;
        step /= 2;
    }
    // A readable last probe is the start of the last sector, so one sector is added. An unreadable
    // one is already the first byte past the end, except at 0x1000, where no probe has answered
    // and the size becomes 0.
    if (status == VEK_SUCCESS) {
        at += kSearchGrain;
    } else if (at == kSearchGrain) {
        at = 0;
    }
    *size = at;
    // This is the last probe's answer, so a failure status can accompany a usable size.
    return status;
}

namespace {

// Reads sizeof(T) bytes through one firmware command, taking flash ownership around it when
// needed.
template <typename T>
VEK_STATUS AqRead(VEK_ADAPTER_HANDLE handle, uint32_t offset, T* value) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return 1;
    // With ownership already held for reading, this function neither takes nor releases it, so the
    // holder still has it afterwards.
    const bool take = !handle->FlashInfo.FlashOwnedForReading;
    if (take) {
        const VEK_STATUS owned = VekAcquireFlashOwnership(handle, FALSE);
        if (owned != VEK_SUCCESS) return owned;
    }
    const int32_t read = tosk_aq_read_nvm(hw, 0, offset, sizeof(T), value, true, nullptr);
    // Released before the result is examined, so that a failed read does not leave the flash
    // owned.
    if (take) (void)VekReleaseFlashOwnership(handle);
    if (read == TOSK_SUCCESS) return VEK_SUCCESS;
    // The critical error is kept apart because the size search takes VEK_FLASH_READ_FAILED as
    // "past the end"; any other failure has to stop it.
    return read == TOSK_ERR_ADMIN_QUEUE_CRITICAL_ERROR ? VEK_TOSK_AQ_CRITICAL_ERROR : VEK_FLASH_READ_FAILED;
}

// A base-driver read retried while the driver answers busy, within `budget_ms`.
VEK_STATUS BaseDriverReadByte(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* budget_ms) {
    uint8_t byte = 0;
    for (;;) {
        const VEK_STATUS status = _VekBaseDriverReadNvmBuffer(handle, 0, offset, &byte, 1);
        // Once the budget is spent the busy status itself is returned. A budget of 180000 ms
        // allows 1800 waits and thus 1801 reads; only the waits are counted, not the time spent in
        // the driver.
        if (status != VEK_FLASH_BUSY || *budget_ms < TOSK_FLASH_BUSY_RETRY_MS) return status;
        VekDelayMilliseconds(TOSK_FLASH_BUSY_RETRY_MS);
        *budget_ms -= TOSK_FLASH_BUSY_RETRY_MS;
    }
}

}  // namespace

extern "C" {

uint32_t _VekToskGetFlashProgrammingMode(VEK_ADAPTER_HANDLE handle) {
    tosk_hw* hw = ToskHw(handle);
    // A handle without a hardware structure counts as not blank.
    return hw != nullptr && hw->nvm.blank_nvm_mode == 1 ? 1u : 0u;
}

// Nothing is taken on the base-driver path; success lets code that brackets its accesses with
// acquire and release run unchanged.
VEK_STATUS _VekToskBaseDriverAcquireFlashOwnership(VEK_ADAPTER_HANDLE, BOOLEAN) { return VEK_SUCCESS; }

VEK_STATUS _VekToskBaseDriverReleaseFlashOwnership(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }

VEK_STATUS _VekToskStoreFlashAddress(VEK_ADAPTER_HANDLE handle) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t bar_config = tosk_rd32(hw, kFlashBarConfig);
    // With bit 3 clear the window is not exposed. That is still a success: the zero address is the
    // mark that later keeps _VekToskMapAndIdFlash from mapping.
    if ((bar_config & 0x8u) == 0) {
        handle->FlashInfo.FlashPhysicalAddress = 0;
        // clang-format off
        INIT_MSG("Flash Physical Address: 00000000'00000000 - we are in Protected Flash mode and Flash is not exposed via BAR0/1.\n");
        // clang-format on
        return VEK_SUCCESS;
    }
    StoreWindow(handle, bar_config);
    return VEK_SUCCESS;
}

// Runs in four steps: identify the chip, cap the size to the BAR window, shrink an oversized
// window, then map. Failures to identify are not returned, since the BAR size can stand in for an
// unknown chip size.
VEK_STATUS _VekToskMapAndIdFlash(VEK_ADAPTER_HANDLE handle) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    // An existing mapping ends the call early, so repeating it neither identifies the chip again
    // nor maps twice.
    if (flash.MappedFlashAddress != nullptr) return VEK_SUCCESS;
    const bool driverless = VekIsDriverlessMode();
    // The first flag selects the base driver unconditionally; the second flag and driverless mode
    // do so only when a driver is bound.
    const bool base_driver = (handle->InitFlags & kInitFlagsBaseDriverFlash) != 0 ||
                             ((handle->InitFlags & kInitFlagsBaseDriverIfBound) != 0 && BaseDriverBound(handle)) ||
                             (driverless && BaseDriverBound(handle));
    if (handle->MacType == VEK_MAC_TOSK_SDM_PF) {
        // The search's size stands whatever its last probe answered: on a
        // flash of an odd number of 4 KB sectors the last probe is the first
        // byte past the end, and fails.
        if (driverless) {
            (void)_VekSdmBaseDriverDiscoverFlashSize(handle, &flash.FlashChipSize);
        } else if (Blank(handle)) {
            (void)_VekSdmDiscoverFlashSize(handle, &flash.FlashChipSize);
        }
        // No chip ID is read on this path, so both ID fields receive the fixed placeholder.
        flash.FlashId = VEK_TOSK_FLASH_ID_HIDDEN;
        flash.Tosk.ChipFlashId = VEK_TOSK_FLASH_ID_HIDDEN;
        // FlashChipSize is the chip's own size and FlashSize the part that can be used. They start
        // out equal in each branch, and the BAR cap below may lower FlashSize.
        flash.FlashSize = flash.FlashChipSize;
        INIT_MSG("Flash ID: 0x%04X Size: 0x%08X; read using SPI controller.\n", flash.FlashId, flash.FlashSize);
    } else if (base_driver) {
        // Cleared because _VekToskBaseDriverGetFlashSize returns a non-zero stored size without
        // probing. It stores its finding here itself, so the local result is not needed.
        flash.FlashChipSize = 0;
        uint32_t size = 0;
        (void)_VekToskBaseDriverGetFlashSize(handle, &size);
        flash.FlashId = flash.Tosk.ChipFlashId = VEK_TOSK_FLASH_ID_HIDDEN;
        flash.FlashSize = flash.FlashChipSize;
        INIT_MSG("Flash ID: 0x%04X (0x%04X) Size: 0x%08X; read using FLASHID register.\n", flash.FlashId,
                 flash.Tosk.ChipFlashId, flash.FlashSize);
    } else if (Blank(handle)) {
        (void)_VekSerialFlashIdentifyChip(handle);
        flash.FlashSize = flash.FlashChipSize;
        INIT_MSG("Flash ID: 0x%04X Size: 0x%08X; read using the serial interface.\n", flash.FlashId,
                 flash.FlashSize);
    } else {
        const uint32_t raw = tosk_rd32(hw, kFlashIdRegister);
        // Swaps the two low bytes of the register: 0x1234 becomes 0x3412, the order the chip table
        // is searched with.
        uint16_t id = static_cast<uint16_t>((raw & 0xFFu) << 8 | ((raw >> 8) & 0xFFu));
        flash.Tosk.ChipFlashId = id;
        const VEK_FLASH_CHIP_INFORMATION* row = nullptr;
        // A chip missing from the table leaves FlashChipSize as it was; if that is zero, the BAR
        // size is used below.
        if (VekGetFlashChipTableEntry(&id, &row) && row != nullptr) (void)VekSetFlashChipInformation(handle, row, row->Size);
        flash.FlashId = VEK_TOSK_FLASH_ID_HIDDEN;
        flash.FlashSize = flash.FlashChipSize;
        INIT_MSG("Flash ID: 0x%04X (0x%04X) Size: 0x%08X; read using FLASHID register.\n", flash.FlashId,
                 flash.Tosk.ChipFlashId, flash.FlashSize);
    }
    uint32_t bar_config = 0;
    uint32_t bar_size = 0;
    // For the base driver bar_size stays 0, which also rules out the shrinking further down.
    if (!base_driver) {
        bar_config = tosk_rd32(hw, kFlashBarConfig);
        // The window is 64 KB shifted by the three-bit code: 5 gives 2 MB, 6 gives 4 MB and 7
        // gives 8 MB.
        bar_size = 0x10000u << ((bar_config >> 6) & 7u);
        // An 8 MB chip behind a 4 MB window keeps FlashChipSize 0x800000 but gets FlashSize
        // 0x400000, so that the mapping does not run past the window.
        if (flash.FlashChipSize == 0 || bar_size < flash.FlashChipSize) {
            if (flash.FlashChipSize == 0) flash.FlashChipSize = bar_size;
            flash.FlashSize = bar_size;
            // clang-format off
            INIT_MSG("Physical Flash size is larger than NVM setting or we could not read the real Flash size - setting flash size to 0x%08X (Flash BAR size).\n", bar_size);
            // clang-format on
        }
    }
    // Not mapping is a success here. Afterwards the size, ID and info getters still answer in
    // driverless mode, but otherwise report an error.
    if (flash.FlashPhysicalAddress == 0 || driverless) {
        INIT_MSG(driverless
                           ? "Flash was not mapped, due to KW driverless mode. Flash will be accessed via OS driver.\n"
                           : "Flash was not mapped, as it is not exposed on BAR0/1.\n");
        return VEK_SUCCESS;
    }
    if (handle->MacType == VEK_MAC_TOSK_PF && bar_size > flash.FlashChipSize) {
        // A window larger than the chip repeats it; reads past the chip
        // through the window misbehave, so the BAR is shrunk to the chip.
        uint32_t code = 0;
        // The codes are already shifted to bits 6-8: 0x140 is 5 << 6 and selects a 2 MB window.
        switch (flash.FlashChipSize) {
        case 0x200000: code = 0x140; break;
        case 0x400000: code = 0x180; break;
        case 0x800000: code = 0x1C0; break;
        default: break;
        }
        if (code != 0) {
            // clang-format off
            INIT_MSG("Physical Flash size (0x%08X) is smaller than BAR Flash size (0x%08X). Align BAR flash size to physical flash size to avoid MMIO flash access issues.\n", flash.FlashChipSize, bar_size);
            // clang-format on
            bar_config = (bar_config & ~0x1C0u) | code;
            tosk_wr32(hw, kFlashBarConfig, bar_config);
            // Shrinking can move the window: going from code 7 to 5 takes the offset from 8 MB to
            // 4 MB unless bits 4-5 hold 2, so the address stored earlier would be stale.
            StoreWindow(handle, bar_config);
        } else {
            INIT_MSG("Incorrect flash size.\n");
        }
    }
    // The mapping call takes the length by pointer; a copy keeps FlashSize out of its reach.
    uint32_t length = flash.FlashSize;
    const VEK_STATUS mapped = VekMmapAddress(&flash.MappedFlashAddress, flash.FlashPhysicalAddress, &length);
    if (mapped == VEK_SUCCESS) {
        INIT_MSG("Flash was mapped.\n");
    } else {
        // Null makes the getters treat the flash as unmapped and lets a later call try again.
        flash.MappedFlashAddress = nullptr;
        INIT_MSG("ERROR: Flash mapping failed.\n");
    }
    return mapped;
}

// Only a failed read counts as past the end. A refused ownership or a critical firmware error ends
// the search with *size untouched.
VEK_STATUS _VekToskAqDiscoverFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (size == nullptr) return 1;
    return ToskBinarySearchFlashSize(
        [handle](uint32_t at) {
            uint8_t byte = 0;
            return _VekToskAqReadFlash8(handle, at, &byte);
        },
        [](VEK_STATUS status) { return status == VEK_FLASH_READ_FAILED; }, size);
}

VEK_STATUS _VekToskBaseDriverGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (handle == nullptr || size == nullptr) return 1;
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    if (flash.FlashChipSize != 0) {
        FLASH_MSG("Flash size read from structure.\n");
        *size = flash.FlashChipSize;
        return VEK_SUCCESS;
    }
    // Tried from largest to smallest, because the last byte of a smaller size is readable on a
    // larger chip too. The 8 MB probe reads offset 0x7FFFFF.
    for (uint32_t candidate : {0x800000u, 0x400000u, 0x200000u}) {
        // Each candidate gets a fresh 180 seconds, so a driver that stays busy can hold this call
        // for about nine minutes.
        uint32_t budget = TOSK_FLASH_BUSY_LIMIT_MS;
        if (BaseDriverReadByte(handle, candidate - 1, &budget) == VEK_SUCCESS) {
            flash.FlashChipSize = candidate;
            *size = candidate;
            FLASH_MSG("Read flash size is %d.\n", static_cast<int>(candidate));
            return VEK_SUCCESS;
        }
    }
    FLASH_MSG("Error. Flash doesn't exist.\n");
    *size = 0;
    // FlashChipSize stays 0, so a later call probes again.
    return VEK_FLASH_DOES_NOT_EXIST;
}

// ---------------------------------------------------------------- getters

VEK_STATUS _VekToskGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (handle == nullptr || size == nullptr) return 1;
    const VEK_FLASH_INFO& flash = handle->FlashInfo;
    // Driverless mode has no mapping to check, so the stored size is returned as it is.
    if ((flash.FlashPhysicalAddress != 0 && flash.MappedFlashAddress != nullptr) || VekIsDriverlessMode()) {
        *size = flash.FlashSize;
        return VEK_SUCCESS;
    }
    return VEK_FLASH_DOES_NOT_EXIST;
}

VEK_STATUS _VekToskGetFlashChipId(VEK_ADAPTER_HANDLE handle, uint16_t* id) {
    if (handle == nullptr || id == nullptr) return 1;
    const VEK_FLASH_INFO& flash = handle->FlashInfo;
    // The ID returned can be the placeholder; an ID read from the register is kept only in
    // Tosk.ChipFlashId.
    if ((flash.FlashPhysicalAddress != 0 && flash.MappedFlashAddress != nullptr) || VekIsDriverlessMode()) {
        *id = flash.FlashId;
        return VEK_SUCCESS;
    }
    return VEK_TOSK_FLASH_NOT_MAPPED;
}

VEK_STATUS _VekToskGetFlashInfoStructure(VEK_ADAPTER_HANDLE handle, VEK_FLASH_INFO* info) {
    if (handle == nullptr || info == nullptr) return 1;
    const VEK_FLASH_INFO& flash = handle->FlashInfo;
    // The caller receives a snapshot, whose mapped address still points at the handle's own
    // mapping.
    if ((flash.FlashPhysicalAddress != 0 && flash.MappedFlashAddress != nullptr) || VekIsDriverlessMode()) {
        *info = flash;
        return VEK_SUCCESS;
    }
    return VEK_TOSK_FLASH_NOT_MAPPED;
}

VEK_STATUS _VekToskGetFlashAddress(VEK_ADAPTER_HANDLE handle, void** mapped, uint64_t* physical) {
    if (mapped == nullptr) return 1;
    if (handle == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_FLASH_INFO& flash = handle->FlashInfo;
    // There is no driverless exception here, since the caller needs a real pointer. The physical
    // address is optional.
    if (flash.FlashPhysicalAddress == 0 || flash.MappedFlashAddress == nullptr) return VEK_FLASH_DOES_NOT_EXIST;
    *mapped = flash.MappedFlashAddress;
    if (physical != nullptr) *physical = flash.FlashPhysicalAddress;
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- admin-command reads

VEK_STATUS _VekToskAqReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    // Also the probe used by _VekToskAqDiscoverFlashSize.
    return AqRead(handle, offset, value);
}

VEK_STATUS _VekToskAqReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    return AqRead(handle, offset, value);
}

VEK_STATUS _VekToskAqReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    // All four bytes come from one command under one ownership, not from four byte reads.
    return AqRead(handle, offset, value);
}

}  // extern "C"

#undef FLASH_MSG
#undef INIT_MSG
