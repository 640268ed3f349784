// The SPI controller of the second 40-gigabit MAC generation. A command is
// an opcode word, a byte offset and a count, then the start word; data moves
// one dword per register access. Counts are 4 to 64 bytes in whole dwords,
// so no dword moves past the caller's buffer.
#include "tosk_sdm_flash.h"

#include <cstring>

#include "tosk_flash.h"
#include "tosk_flash_io.h"
#include "tosk_nvm_ops.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_os.h"
#include "vek_pci.h"
#include "vek_settings.h"

namespace {

// Both data registers are fixed addresses: a transfer accesses the same register once per dword
// while only the caller's buffer position advances.
constexpr uint32_t kSpiCommand = 0xB7020u;
constexpr uint32_t kSpiResult = 0xB7024u;
constexpr uint32_t kSpiOpcode = 0xB70F4u;
constexpr uint32_t kSpiOffset = 0xB70F8u;
constexpr uint32_t kSpiCount = 0xB70FCu;
constexpr uint32_t kSpiWriteData = 0xB7100u;
constexpr uint32_t kSpiReadData = 0xB7300u;
constexpr VEK_STATUS kEraseFailed = 0xC86A2025u;

#define FLASH_MSG(...) VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, __VA_ARGS__)

// For example 4 and 64 pass, while 0, 6 and 68 are refused. The read and write loops rely on this,
// since they move count / 4 dwords and would drop a remainder.
bool CountIsValid(uint32_t count) { return count >= 4 && count <= 64 && count % 4 == 0; }

// True means the controller did not become idle within the wait, so callers treat it as failure.
// Reads and writes poll with a step of 1, erases with 10.
bool Busy(VEK_ADAPTER_HANDLE handle, uint32_t step_ms) { return _VekToskWaitForFlashIdle(handle, 500, step_ms); }

// Only loads the parameters. Nothing runs until the caller writes kSpiCommand, which lets a write
// queue its data in between. Callers check Busy first, so the registers of a running command are
// not overwritten.
void Start(tosk_hw* hw, uint32_t opcode, uint32_t offset, uint32_t count) {
    tosk_wr32(hw, kSpiOpcode, opcode);
    tosk_wr32(hw, kSpiOffset, offset);
    tosk_wr32(hw, kSpiCount, count);
}

// The second generation's window: the discovered size, mapped again once.
VEK_STATUS Remap(VEK_ADAPTER_HANDLE handle, VEK_STATUS (*discover)(VEK_ADAPTER_HANDLE, uint32_t*),
                 const char* name, uint32_t* size) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr || size == nullptr) return 1;
    VEK_STATUS status = VEK_SUCCESS;
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    // Discovery runs only for direct access and only until it has succeeded once. Otherwise the
    // call just reports the current FlashSize. A failed discovery leaves flash_remapped at 0, so
    // the next call tries again.
    if (block->direct_access != 0 && block->flash_remapped == 0) {
        uint32_t found = 0;
        status = discover(handle, &found);
        flash.FlashChipSize = found;
        if (status == VEK_SUCCESS) {
            FLASH_MSG("Flash size updated to: 0x%X (debug mode ON).\n", found);
            // Set before the mapping is attempted, so a mapping that fails is not retried.
            // MappedFlashAddress then stays null and the call still returns success with the new
            // size.
            block->flash_remapped = 1;
            // The old window must be released with the size it was mapped with, so this comes
            // before FlashSize is replaced.
            if (flash.MappedFlashAddress != nullptr) {
                (void)VekUnmapAddress(flash.MappedFlashAddress, flash.FlashPhysicalAddress, flash.FlashSize);
                flash.MappedFlashAddress = nullptr;
            }
            flash.FlashSize = found;
            // The mapping call gets a copy, so whatever it stores there cannot change the
            // discovered FlashSize.
            uint32_t length = found;
            if (flash.FlashPhysicalAddress != 0 &&
                VekMmapAddress(&flash.MappedFlashAddress, flash.FlashPhysicalAddress, &length) != VEK_SUCCESS) {
                flash.MappedFlashAddress = nullptr;
            }
            FLASH_MSG("%s: Flash was re-mapped.\n", name);
        }
    }
    *size = flash.FlashSize;
    return status;
}

}  // namespace

extern "C" {

VEK_STATUS _VekSdmSpiReadFlash(VEK_ADAPTER_HANDLE handle, uint32_t offset, void* buffer, uint32_t count) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (buffer == nullptr || !CountIsValid(count)) return 1;
    // A controller busy before the start gives VEK_TOSK_RESOURCE_UNAVAILABLE, meaning no command
    // was issued. Failures after the start give VEK_FLASH_READ_FAILED.
    if (Busy(handle, 1)) {
        FLASH_MSG("ERROR: Flash is busy. Read did not succeed.\n");
        return VEK_TOSK_RESOURCE_UNAVAILABLE;
    }
    Start(hw, 0x11000u, offset, count);
    // The dword count goes into the start word from bit 8 up: 4 bytes give 0x80000103, 64 bytes
    // give 0x80001003.
    tosk_wr32(hw, kSpiCommand, 0x80000003u | (count / 4) << 8);
    if (Busy(handle, 1)) {
        FLASH_MSG("ERROR: Flash is busy. Read flash dword failed (Offset: 0x%X).\n", offset);
        return VEK_FLASH_READ_FAILED;
    }
    // The result is meaningful only once the controller is idle again. Both error bits are checked
    // before any data is taken, so a failed read leaves the caller's buffer untouched.
    const uint32_t result = tosk_rd32(hw, kSpiResult);
    if ((result & 0x40000000u) != 0) {
        FLASH_MSG("ERROR: Read flash dword failed, expected data size mismatch (Offset: 0x%X).\n", offset);
        return VEK_FLASH_READ_FAILED;
    }
    if ((result & 0x80000000u) != 0) {
        FLASH_MSG("ERROR: Read flash dword failed (Offset: 0x%X).\n", offset);
        return VEK_FLASH_READ_FAILED;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < count / 4; ++i) {
        const uint32_t dword = tosk_rd32(hw, kSpiReadData);
        // Copying bytewise lets the caller's buffer have any alignment.
        std::memcpy(bytes + 4 * i, &dword, 4);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekSdmSpiWriteFlash(VEK_ADAPTER_HANDLE handle, uint32_t offset, const void* data, uint32_t count) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (data == nullptr || !CountIsValid(count)) return 1;
    FLASH_MSG("Write flash: offset 0x%X, size %dB.\n", offset, static_cast<int>(count));
    if (Busy(handle, 1)) {
        FLASH_MSG("ERROR: Write flash not started - flash is busy.\n");
        return VEK_TOSK_RESOURCE_UNAVAILABLE;
    }
    Start(hw, 0x21000u, offset, count);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The data is queued before the start word below, because that word sets the controller going
    // on what it has been given.
    for (uint32_t i = 0; i < count / 4; ++i) {
        uint32_t dword = 0;
        std::memcpy(&dword, bytes + 4 * i, 4);
        tosk_wr32(hw, kSpiWriteData, dword);
    }
    tosk_wr32(hw, kSpiCommand, 0xC0000003u);
    if (Busy(handle, 1)) {
        FLASH_MSG("ERROR: Write flash failed - flash is busy.\n");
        return VEK_FLASH_READ_FAILED;
    }
    const uint32_t result = tosk_rd32(hw, kSpiResult);
    if ((result & 0x40000000u) != 0) {
        FLASH_MSG("ERROR: Write flash failed - expected data size mismatch.\n");
        return VEK_FLASH_READ_FAILED;
    }
    if ((result & 0x80000000u) != 0) {
        FLASH_MSG("ERROR: Write flash failed - error on SPI.\n");
        return VEK_FLASH_READ_FAILED;
    }
    return VEK_SUCCESS;
}

// The controller moves at least a dword, so four bytes are read at the offset and the low one is
// kept. A null value still performs the read and returns its status.
VEK_STATUS _VekSdmSpiReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    uint32_t dword = 0;
    const VEK_STATUS status = _VekSdmSpiReadFlash(handle, offset, &dword, 4);
    if (status == VEK_SUCCESS && value != nullptr) *value = static_cast<uint8_t>(dword);
    return status;
}

VEK_STATUS _VekSdmSpiReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    uint32_t dword = 0;
    const VEK_STATUS status = _VekSdmSpiReadFlash(handle, offset, &dword, 4);
    if (status == VEK_SUCCESS && value != nullptr) *value = static_cast<uint16_t>(dword);
    return status;
}

VEK_STATUS _VekSdmSpiWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    return _VekSdmSpiWriteFlash(handle, offset, &value, 4);
}

// Erases one sector and waits for the end. It does not retry by itself; a caller that wants
// another attempt must call again.
VEK_STATUS _VekSdmEraseFlashSector(VEK_ADAPTER_HANDLE handle, uint32_t sector) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t size = 0;
    const VEK_STATUS sized = VekGetFlashSize(handle, &size);
    if (sized != VEK_SUCCESS) {
        FLASH_MSG("ERROR: Get flash size failed.\n");
        return sized;
    }
    const uint32_t offset = (sector & 0xFFFFFFu) * TOSK_SECTOR_BYTES;
    // The first sector past the end has an offset equal to the size, so equality is refused too.
    if (offset >= size) {
        FLASH_MSG("ERROR: Offset out of flash size.\n");
        return 1;
    }
    if (Busy(handle, 10)) {
        FLASH_MSG("ERROR: Flash is busy. Erase did not succeed.\n");
        return kEraseFailed;
    }
    Start(hw, 0x41000u, offset, 16);
    tosk_wr32(hw, kSpiCommand, 0xC0000003u);
    if (Busy(handle, 10)) {
        FLASH_MSG("ERROR: Flash is busy. Erase failed in the middle of operation (Offset: 0x%X).\n", offset);
        return kEraseFailed;
    }
    if ((tosk_rd32(hw, kSpiResult) & 0x80000000u) != 0) {
        FLASH_MSG("ERROR: Erase flash sector failed, try one more time (Offset: 0x%X).\n", offset);
        return kEraseFailed;
    }
    return VEK_SUCCESS;
}

// The sector is erased first because flash programming can only clear bits. Exactly
// TOSK_SECTOR_BYTES are written and further data is ignored. A failure midway leaves the sector
// erased and partly written.
VEK_STATUS _VekSdmWriteFlashSector(VEK_ADAPTER_HANDLE handle, uint32_t sector, const uint8_t* data, uint32_t size) {
    if (data == nullptr || size < TOSK_SECTOR_BYTES) {
        FLASH_MSG("ERROR: InvalidParameter\n");
        return 1;
    }
    VEK_STATUS status = _VekSdmEraseFlashSector(handle, sector);
    if (status != VEK_SUCCESS) {
        FLASH_MSG("ERROR: failed to erase sector: 0x%X\n", sector * TOSK_SECTOR_BYTES);
        return status;
    }
    for (uint32_t k = 0; k < TOSK_SECTOR_BYTES / 64; ++k) {
        // Each step sends the largest block the controller accepts; k = 1 writes data bytes 64 to
        // 127 at 64 bytes into the sector.
        status = _VekSdmSpiWriteFlash(handle, sector * TOSK_SECTOR_BYTES + 64 * k, data + 64 * k, 64);
        if (status != VEK_SUCCESS) {
            FLASH_MSG("ERROR: failed to write sector: 0x%X, byte: 0x%X\n", sector * TOSK_SECTOR_BYTES, 64 * k);
            return status;
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekSdmEraseFlashImage(VEK_ADAPTER_HANDLE handle) {
    uint32_t size = 0;
    VEK_STATUS status = VekGetFlashSize(handle, &size);
    if (status != VEK_SUCCESS) {
        FLASH_MSG("ERROR: Get flash size failed.\n");
        return status;
    }
    FLASH_MSG("Flash erase started.\n");
    // Stops at the first sector that fails and returns its status, leaving earlier sectors erased.
    // The closing message is printed in either case.
    for (uint32_t sector = 0; sector < size / TOSK_SECTOR_BYTES && status == VEK_SUCCESS; ++sector) {
        status = _VekSdmEraseFlashSector(handle, sector);
    }
    FLASH_MSG("Flash erase done.\n");
    return status;
}

// Probes with dword reads and drops the search's own status, so with a valid pointer it returns
// success and Remap goes on to map the window again.
VEK_STATUS _VekSdmDiscoverFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (size == nullptr) return 1;
    (void)ToskBinarySearchFlashSize(
        [handle](uint32_t at) {
            uint32_t dword = 0;
            return _VekSdmSpiReadFlash(handle, at, &dword, 4);
        },
        [](VEK_STATUS) { return true; }, size);
    return VEK_SUCCESS;
}

VEK_STATUS _VekSdmBaseDriverDiscoverFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (size == nullptr) return 1;
    // One budget is shared by all probes of the search, so the total time spent in retry delays is
    // bounded, not the time per probe.
    uint32_t budget = TOSK_FLASH_BUSY_LIMIT_MS;
    return ToskBinarySearchFlashSize(
        [handle, &budget](uint32_t at) {
            uint8_t byte = 0;
            for (;;) {
                const VEK_STATUS status = _VekBaseDriverReadNvmBuffer(handle, 0, at, &byte, 1);
                // Only a busy flash is retried. Checking the budget before subtracting keeps the
                // unsigned value from wrapping; once it is too small, the busy status goes back to
                // the search.
                if (status != VEK_FLASH_BUSY || budget < TOSK_FLASH_BUSY_RETRY_MS) return status;
                VekDelayMilliseconds(TOSK_FLASH_BUSY_RETRY_MS);
                budget -= TOSK_FLASH_BUSY_RETRY_MS;
            }
        },
        [](VEK_STATUS) { return true; }, size);
}

// Discovers the size through the SPI controller, whose reads never ask for the flash size, so
// discovery does not call back into this getter.
VEK_STATUS _VekSdmGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    return Remap(handle, _VekSdmDiscoverFlashSize, __func__, size);
}

// Same re-mapping, but the size is probed through the base driver instead of the SPI registers.
VEK_STATUS _VekSdmBaseDriverGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    return Remap(handle, _VekSdmBaseDriverDiscoverFlashSize, __func__, size);
}

}  // extern "C"

#undef FLASH_MSG
