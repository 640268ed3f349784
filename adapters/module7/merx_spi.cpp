// The 100-gigabit flash through the MAC's SPI controller: when the NVM is
// blank or the flash debug mode is on, no firmware serves NVM commands and
// the library moves the flash itself, in reads and writes of at most 64
// bytes inside one 64-byte block and erases of 4 KB sectors. Every change is
// a sector erase followed by block writes; a sector rewrite keeps the rest
// of the sector by reading it first.
#include "merx_i.h"
#include "merx_spi.h"

#include <cstring>

#include "merx_access.h"
#include "merx_slot_facts.h"
#include "merx_type.h"
#include "vek_flash.h"
#include "vek_os.h"

namespace {

// Compared with what _VekMerxGetFlashProgrammingMode returns. Both SpiMode and SpiFlash test for
// this mode or the blank mode, so a change to one must be made to the other, or discovery would
// probe by a different path from the one the slots use.
constexpr uint32_t kDebugFlashMode = 1;
constexpr uint32_t kControl = 0xB7020;
constexpr uint32_t kResult = 0xB7024;
constexpr uint32_t kOpcode = 0xB70F4;
constexpr uint32_t kAddress = 0xB70F8;
constexpr uint32_t kCount = 0xB70FC;
constexpr uint32_t kWriteData = 0xB7100;
constexpr uint32_t kReadData = 0xB7300;
// Bit 31 has a different meaning in each register. In kControl it says an operation is still
// running, and in kResult, as kError, that the finished one failed.
constexpr uint32_t kBusy = 0x80000000u;
constexpr uint32_t kError = 0x80000000u;
constexpr uint32_t kMismatch = 0x40000000u;
// Opcodes that Command puts into kOpcode. They only describe the operation, and nothing runs until
// a start value is written to kControl.
constexpr uint32_t kReadCommand = 0x11000;
constexpr uint32_t kWriteCommand = 0x21000;
constexpr uint32_t kEraseCommand = 0x41000;
// Both start values carry the kBusy bit, the same bit that _VekMerxSpiWaitForNotBusy polls, so a
// wait right after the start lasts until the controller clears it.
constexpr uint32_t kReadStart = 0x80000003u;
constexpr uint32_t kWriteStart = 0xC0000003u;
constexpr uint32_t kBlockBytes = 64;
constexpr uint32_t kSectorBytes = 4096;
constexpr uint32_t kAttempts = 4;
constexpr VEK_STATUS kEraseFailed = 0xC86A2025u;
// The budget of one wait, not of a whole operation. An attempt waits once before the command and
// once after it, and there are up to kAttempts attempts, so a stuck controller can hold the caller
// for several budgets.
constexpr uint32_t kBusyBudgetUs = 500'000;
// Byte offsets from the start of a shadow-RAM bank, while the pointers stored there count 16-bit
// words. Byte 0x7E is word 0x3F.
constexpr uint32_t kChecksumByte = 0x7E;
constexpr uint32_t kVpdPointerByte = 0x5E;
constexpr uint32_t kAltAutoLoadPointerByte = 0x7C;
// Length of each of the two areas left out of the checksum, the one at the VPD pointer and the one
// at the alternate auto-load pointer.
constexpr uint32_t kSkippedAreaBytes = 1024;
constexpr uint32_t kImmediatePointerByte = 0x9C;
// Tested against offsets that grow by 64, so the callback runs where both numbers divide the
// offset: at 0, 40000, 80000 and so on, not at every 10000 bytes.
constexpr uint32_t kProgressStep = 10000;
// A caller that sets this must have erased the flash already, because the write loop skips blocks
// that are all 0xFF and would leave old bytes there.
constexpr uint32_t kWriteFlagSkipErase = 0x01;
// Writes the image with the MAC addresses it came with, and leaves the caller's buffer unchanged.
constexpr uint32_t kWriteFlagNoMacKeep = 0x02;

uint32_t Mode(VEK_ADAPTER_HANDLE handle) { return _VekMerxGetFlashProgrammingMode(handle); }
// Chooses the probe for _VekMerxDiscoverFlashSize: controller reads in these two modes,
// _VekMerxReadFlash32 in the others.
bool SpiMode(VEK_ADAPTER_HANDLE handle) {
    const uint32_t mode = Mode(handle);
    return mode == kMerxBlankFlashMode || mode == kDebugFlashMode;
}

// Sector number to byte address, so sector 5 starts at 0x5000.
uint32_t SectorAddress(uint32_t sector) { return (sector & 0xFFFFFFu) * kSectorBytes; }

// An operation must cover whole dwords and stay inside one 64-byte block. Address 0x30 with count
// 0x10 ends at 0x3F, still in block 0, and passes; count 0x20 would end at 0x4F, in block 1, and
// is refused.
bool BlockArgumentsBad(uint32_t address, uint32_t count) {
    return count > kBlockBytes || count % 4 != 0 || (address + count - 1) / kBlockBytes != address / kBlockBytes;
}

// Writes the command registers of one operation.
void Command(VEK_ADAPTER_HANDLE handle, uint32_t opcode, uint32_t address, uint32_t count) {
    (void)VekWriteMacRegister32(handle, kOpcode, opcode);
    (void)VekWriteMacRegister32(handle, kAddress, address);
    (void)VekWriteMacRegister32(handle, kCount, count);
}

// Meant to be read after the wait that follows a start, when the bits describe the operation just
// finished.
uint32_t ResultBits(VEK_ADAPTER_HANDLE handle) {
    uint32_t value = kError;  // an unreadable result is a failure
    (void)VekReadMacRegister32(handle, kResult, &value);
    return value;
}

// A 4 KB sector buffer from the library's allocator.
struct SectorBuffer {
    // The allocation can fail without any sign from the constructor, so each function that makes a
    // SectorBuffer tests bytes for null before its first Hold.
    uint8_t* bytes = static_cast<uint8_t*>(VEK_ALLOCATE(kSectorBytes));
    uint32_t sector = 0;
    bool loaded = false;
    SectorBuffer() = default;
    // The destructor frees bytes, so a copy would free the same memory twice.
    SectorBuffer(const SectorBuffer&) = delete;
    SectorBuffer& operator=(const SectorBuffer&) = delete;
    ~SectorBuffer() { VEK_FREE(bytes); }
    // Brings the sector holding `address` in unless it is the one held.
    VEK_STATUS Hold(VEK_ADAPTER_HANDLE handle, uint32_t address, bool report = true) {
        const uint32_t wanted = address / kSectorBytes;
        // A second Hold in the same sector keeps the buffer as it is, including changes not yet
        // written. Moving to another sector overwrites them, so a caller with changes must call
        // WriteBack first.
        if (loaded && sector == wanted) return VEK_SUCCESS;
        uint32_t length = kSectorBytes;
        const VEK_STATUS status = _VekMerxSpiReadFlashSector(handle, wanted, bytes, &length);
        if (status != VEK_SUCCESS) {
            if (report) VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to read Flash sector\n");
            // The read may have replaced part of the buffer before it failed, so the old sector is
            // no longer held either. Without this a later Hold could accept the mixed contents.
            loaded = false;
            return status;
        }
        sector = wanted;
        loaded = true;
        return VEK_SUCCESS;
    }
    // Erases and rewrites the sector that Hold last loaded, all 4 KB of it, so it must follow a
    // Hold that succeeded. If it fails, the flash sector may be erased or half written, and this
    // buffer still has the full contents.
    VEK_STATUS WriteBack(VEK_ADAPTER_HANDLE handle) const {
        const VEK_STATUS status = _VekMerxSpiWriteFlashSector(handle, sector, bytes, kSectorBytes);
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to replace Flash sector\n");
        return status;
    }
};

// The flash word at `address`, low byte first, from the sector held.
uint16_t WordIn(const SectorBuffer& buffer, uint32_t address) {
    // Both bytes must lie in the held sector. An even address ensures that: the last word sits at
    // 0xFFE and 0xFFF.
    const uint32_t at = address % kSectorBytes;
    return static_cast<uint16_t>(buffer.bytes[at] | buffer.bytes[at + 1] << 8);
}

// Copies the device's MAC addresses into the image's shadow RAM and makes
// its PFA checksum right again.
VEK_STATUS KeepMacAddresses(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size) {
    // Set by the module lookup to a place inside image, so the writes below change the caller's
    // buffer and there is nothing to free.
    uint8_t* sr = nullptr;
    uint32_t sr_bytes = 0;
    // The shadow-RAM bank found lies wholly inside the image.
    VEK_STATUS status = _VekMerxGetModuleFromComboImage(handle, 0, image, size, &sr, &sr_bytes);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Problem getting SR module pointer\n");
        return status;
    }
    auto* words = reinterpret_cast<uint16_t*>(sr);
    // The length is given in 16-bit words, hence half the byte count.
    status = _VekMerxWriteMacAddressToImage(handle, words, sr_bytes / 2);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Can not update image to write");
        return status;
    }
    // Has to come after the MAC addresses are copied in, since changing those words makes the
    // image's old checksum wrong.
    status = _VekMerxUpdateChecksumInBuffer(handle, image, size);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Can not update checksum in image");
    return status;
}

}  // namespace

extern "C" {

// ---- Controller primitives -----------------------------------------------------------------

uint32_t _VekMerxSpiWaitForNotBusy(VEK_ADAPTER_HANDLE handle, uint32_t total_us, uint32_t step_us) {
    // Zero picks a default for either argument. Both together give 500,000 us in steps of 10,000,
    // which is up to 50 delays and 51 register reads.
    if (total_us == 0) total_us = kBusyBudgetUs;
    if (step_us == 0) step_us = 10'000;
    for (uint32_t waited = 0;; waited += step_us) {
        uint32_t value = kBusy;
        // A register read that fails counts as still busy, so an unreachable controller ends in a
        // timeout and not in a false idle.
        if (VekReadMacRegister32(handle, kControl, &value) == VEK_SUCCESS && (value & kBusy) == 0) return 0;
        // Tested after the read and before the delay, so the state is looked at once more when the
        // budget has run out. The budget adds up the delays and leaves out the time the register
        // reads take.
        if (waited >= total_us) return 1;
        VekDelayMicroseconds(step_us);
    }
}

// Makes up to four attempts, each of them: wait for idle, describe the command, start it, wait
// again, check the result bits. The data registers are read after the loop, once an attempt has
// succeeded. Bad arguments return 1 before the controller is touched.
VEK_STATUS _VekMerxSpiReadBlock(VEK_ADAPTER_HANDLE handle, uint32_t address, void* buffer, uint32_t count) {
    if (buffer == nullptr || BlockArgumentsBad(address, count)) return 1;
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t attempt = 1; attempt <= kAttempts; ++attempt) {
        if (_VekMerxSpiWaitForNotBusy(handle, kBusyBudgetUs, 50) != 0) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Flash is busy. Read did not succeed.\n");
            status = VEK_RESOURCE_UNAVAILABLE;
        } else {
            // The description has to be in place before the start value goes to kControl. A read
            // also puts its dword count in the start value from bit 8 up: 64 bytes are 16 dwords,
            // so 0x80000003 becomes 0x80001003.
            Command(handle, kReadCommand, address, count);
            (void)VekWriteMacRegister32(handle, kControl, kReadStart | (count / 4) << 8);
            if (_VekMerxSpiWaitForNotBusy(handle, kBusyBudgetUs, 100) != 0) {
                VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Flash is busy. Read flash dword failed (Offset: 0x%X).\n",
                                    address);
                status = VEK_FLASH_READ_FAILED;
            } else {
                const uint32_t result = ResultBits(handle);
                // Clears the failure an earlier attempt may have left, so that a retry can
                // succeed. Either result bit below sets it again.
                status = VEK_SUCCESS;
                if ((result & kMismatch) != 0) {
                    VekMaskedDebugPrint(kMerxFlashTrace,
                                        "ERROR: Read flash dword failed, expected data size mismatch (Offset: 0x%X).\n",
                                        address);
                    status = VEK_FLASH_READ_FAILED;
                }
                if ((result & kError) != 0) {
                    VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Read flash dword failed (Offset: 0x%X).\n", address);
                    status = VEK_FLASH_READ_FAILED;
                }
            }
        }
        if (attempt == kAttempts) VekMaskedDebugPrint(kMerxFlashTrace, "Maximum read trials achieved\n");
        if (status == VEK_SUCCESS) break;
    }
    // Returning here leaves the caller's buffer untouched when no attempt succeeded.
    if (status != VEK_SUCCESS) return status;
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < count / 4; ++i) {
        uint32_t word = 0;
        (void)VekReadMacRegister32(handle, kReadData, &word);
        // Copying through memcpy lets the caller's buffer have any alignment.
        std::memcpy(bytes + 4 * i, &word, 4);
    }
    return VEK_SUCCESS;
}

// Programs up to 64 bytes into flash that must already be erased, as this function does no erase
// of its own. A busy controller or an error bit leads to another attempt with the same data, up to
// four in all, and the last failure is returned.
VEK_STATUS _VekMerxSpiWriteBlock(VEK_ADAPTER_HANDLE handle, uint32_t address, const void* data, uint32_t count) {
    if (data == nullptr || BlockArgumentsBad(address, count)) return 1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t attempt = 0; attempt < kAttempts; ++attempt) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Write flash: offset 0x%X, size %dB.\n", address, static_cast<int>(count));
        if (_VekMerxSpiWaitForNotBusy(handle, kBusyBudgetUs, 100) != 0) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Write flash not started - flash is busy.\n");
            status = VEK_RESOURCE_UNAVAILABLE;
            continue;
        }
        // Opcode, address, count and all data words are loaded before the start value is written,
        // and a retry loads them again from the beginning.
        Command(handle, kWriteCommand, address, count);
        for (uint32_t i = 0; i < count / 4; ++i) {
            uint32_t word = 0;
            std::memcpy(&word, bytes + 4 * i, 4);
            (void)VekWriteMacRegister32(handle, kWriteData, word);
        }
        (void)VekWriteMacRegister32(handle, kControl, kWriteStart);
        if (_VekMerxSpiWaitForNotBusy(handle, kBusyBudgetUs, 50) != 0) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Write flash failed - flash is busy. Index = %lu\n",
                                static_cast<unsigned long>(attempt));
            status = VEK_FLASH_WRITE_FAILED;
            continue;
        }
        const uint32_t result = ResultBits(handle);
        if ((result & kMismatch) != 0) {
            // The controller saw other counts than were sent: trying again sends the same.
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Write flash failed - expected data size mismatch. Index = %lu\n",
                                static_cast<unsigned long>(attempt));
            return VEK_FLASH_WRITE_FAILED;
        }
        if ((result & kError) != 0) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Write flash failed - error on SPI. Index = %lu\n",
                                static_cast<unsigned long>(attempt));
            status = VEK_FLASH_WRITE_FAILED;
            continue;
        }
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kMerxFlashTrace, "Maximum write trials achieved\n");
    return status;
}

VEK_STATUS _VekMerxSpiWriteFlashDword(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t data) {
    // Goes through the same block checks, so the dword may not cross a 64-byte boundary: address
    // 0x3E would end at 0x41 and returns 1.
    return _VekMerxSpiWriteBlock(handle, address, &data, 4);
}

VEK_STATUS _VekMerxSpiReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t* value) {
    // With a multiple of four the dword lies inside one 64-byte block, so the block check that
    // follows accepts it.
    if (value == nullptr || address % 4 != 0) return 1;
    return _VekMerxSpiReadBlock(handle, address, value, 4);
}

VEK_STATUS _VekMerxSpiReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t address, uint16_t* value) {
    if (value == nullptr || address % 2 != 0) return 1;
    uint8_t bytes[4] = {};
    // The controller moves whole dwords, so the one holding the word is read and two bytes are
    // picked from it, low byte first. Address 6 reads the dword at 4 and takes bytes 2 and 3. The
    // even address keeps the word inside one dword.
    const VEK_STATUS status = _VekMerxSpiReadBlock(handle, address & ~3u, bytes, 4);
    if (status != VEK_SUCCESS) return status;
    *value = static_cast<uint16_t>(bytes[address & 3] | bytes[(address & 3) + 1] << 8);
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxSpiReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t address, uint8_t* value) {
    if (value == nullptr) return 1;
    uint8_t bytes[4] = {};
    // Reads the dword around the byte: address 0x1003 reads from 0x1000 and takes byte 3.
    const VEK_STATUS status = _VekMerxSpiReadBlock(handle, address & ~3u, bytes, 4);
    if (status != VEK_SUCCESS) return status;
    *value = bytes[address & 3];
    return VEK_SUCCESS;
}

// ---- Sectors -------------------------------------------------------------------------------

VEK_STATUS _VekMerxSpiEraseSector(VEK_ADAPTER_HANDLE handle, uint32_t sector) {
    const uint32_t address = SectorAddress(sector);
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t attempt = 0; attempt < kAttempts; ++attempt) {
        uint32_t size = 0;
        // In programming mode 1 the first call can probe the flash and map it again, so even a
        // single sector erase may set off size discovery. Later calls take the stored size.
        const VEK_STATUS sized = _VekMerxSpiGetFlashSize(handle, &size);
        if (sized != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Get flash size failed.\n");
            return sized;
        }
        // Refused before any command is sent, and not retried, since the address would be the same
        // each time.
        if (address >= size) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Offset out of flash size.\n");
            return 1;
        }
        if (_VekMerxSpiWaitForNotBusy(handle, kBusyBudgetUs, 50) != 0) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Flash is busy. Erase did not succeed.\n");
            status = kEraseFailed;
            continue;
        }
        // Described and started like a write, but with no data words, and the result is judged by
        // kError alone.
        Command(handle, kEraseCommand, address, 16);
        (void)VekWriteMacRegister32(handle, kControl, kWriteStart);
        if (_VekMerxSpiWaitForNotBusy(handle, kBusyBudgetUs, 50) != 0) {
            VekMaskedDebugPrint(kMerxFlashTrace,
                                "ERROR: Flash is busy. Erase failed in the middle of operation (Offset: 0x%X).\n",
                                address);
            status = kEraseFailed;
            continue;
        }
        if ((ResultBits(handle) & kError) != 0) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Erase flash sector failed, try one more time (Offset: 0x%X).\n",
                                address);
            status = kEraseFailed;
            continue;
        }
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kMerxFlashTrace, "Maximum erase trials achieved\n");
    return status;
}

VEK_STATUS _VekMerxSpiReadFlashSector(VEK_ADAPTER_HANDLE handle, uint32_t sector, uint8_t* buffer, uint32_t* length) {
    if (buffer == nullptr || length == nullptr) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Invalid argument\n");
        return 1;
    }
    // On entry *length is the room in the buffer. It is set to 4096 after the whole sector has
    // been read, so on failure it keeps the caller's value.
    if (*length < kSectorBytes) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: buf too small\n");
        return VEK_FLASH_READ_FAILED;
    }
    const uint32_t address = SectorAddress(sector);
    // Reads the sector a byte at a time through VekReadFlash8. An error stops the loop and leaves
    // the bytes before it already in the buffer.
    for (uint32_t i = 0; i < kSectorBytes; ++i) {
        const VEK_STATUS status = VekReadFlash8(handle, address + i, buffer + i);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: flash read failed");
            return status;
        }
    }
    *length = kSectorBytes;
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxSpiWriteFlashSector(VEK_ADAPTER_HANDLE handle, uint32_t sector, const uint8_t* data,
                                       uint32_t length) {
    // A longer buffer is accepted, but the first 4096 bytes are all that is used.
    if (data == nullptr || length < kSectorBytes) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: InvalidParameter\n");
        return 1;
    }
    const uint32_t address = SectorAddress(sector);
    // The old contents are gone from here on. If the erase or a later block fails, the caller's
    // data is the remaining copy, so callers changing a few bytes must have read the full sector
    // first.
    VEK_STATUS status = _VekMerxSpiEraseSector(handle, sector);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: failed to erase sector: 0x%X\n", address);
        return status;
    }
    // 64 blocks of 64 bytes in rising order, each one inside a single block because sectors start
    // on 4 KB boundaries. The first failure stops the loop, with the rest of the sector still
    // erased.
    for (uint32_t k = 0; k < kSectorBytes; k += kBlockBytes) {
        status = _VekMerxSpiWriteBlock(handle, address + k, data + k, kBlockBytes);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: failed to write sector: 0x%X, byte: 0x%X\n", address, address + k);
            return status;
        }
    }
    return VEK_SUCCESS;
}

// ---- The whole flash -------------------------------------------------------------------------

VEK_STATUS _VekMerxSpiEraseFlashImage(VEK_ADAPTER_HANDLE handle) {
    // Filled by MerxTakeFlashForWrite and handed to MerxGiveFlashBack, so that the release matches
    // what was taken. Once taking has succeeded, each way out must pass through the release.
    bool taken = false;
    VEK_STATUS status = MerxTakeFlashForWrite(handle, &taken);
    if (status != VEK_SUCCESS) return status;
    uint32_t size = 0;
    status = VekGetFlashSize(handle, &size);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Get flash size failed.\n");
    } else {
        VekMaskedDebugPrint(kMerxFlashTrace, "Flash erase started.\n");
        // Stops at the first sector that fails, with the sectors before it already erased. Whole
        // sectors are counted: a size of 0x800000 gives 2048.
        for (uint32_t sector = 0; sector < size / kSectorBytes && status == VEK_SUCCESS; ++sector) {
            status = _VekMerxSpiEraseSector(handle, sector);
        }
        VekMaskedDebugPrint(kMerxFlashTrace, "Flash erase done.\n");
    }
    MerxGiveFlashBack(handle, taken);
    return status;
}

// Runs a chain in which each step needs the one before it to have succeeded: take the flash, check
// the size, set the PHY debug mode if the firmware status is 0, keep the MAC addresses, erase,
// write. The image buffer is not const because keeping the MAC addresses edits it. Failures before
// the erase leave the flash contents as they were.
VEK_STATUS _VekMerxSpiWriteFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size, uint32_t flags,
                                        VEK_PROGRESS_CALLBACK progress) {
    if (image == nullptr) return 1;
    bool taken = false;
    VEK_STATUS status = MerxTakeFlashForWrite(handle, &taken);
    if (status != VEK_SUCCESS) return status;
    // An image larger than the flash would be written past its end.
    uint32_t flash_size = 0;
    status = VekGetFlashSize(handle, &flash_size);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Get flash size failed.\n");
        MerxGiveFlashBack(handle, taken);
        return status;
    }
    if (size > flash_size) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Image size 0x%X exceeds flash size 0x%X.\n", size, flash_size);
        MerxGiveFlashBack(handle, taken);
        return VEK_FLASH_IMAGE_BAD;
    }
    uint32_t firmware = 1;
    status = VekGetFirmwareStatus(handle, &firmware);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Cannot read FW status\n");
        MerxGiveFlashBack(handle, taken);
        return status;
    }
    // Remembered because the exit must turn the mode off again exactly when this call turned it
    // on.
    const bool debug_mode = firmware == 0;
    if (debug_mode) {
        status = _VekMerxSetPhyDebugMode(handle, TRUE, TRUE);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Cannot read FW status\n");
            MerxGiveFlashBack(handle, taken);
            return status;
        }
    }
    // ANDs the first ten flash bytes. The result stays 0xFF if all of them are 0xFF, which is
    // taken as no image and so no MAC addresses to keep; a single byte such as 0x7F is enough to
    // change it.
    uint8_t head = 0xFF;
    for (uint32_t i = 0; i < 10 && status == VEK_SUCCESS; ++i) {
        uint8_t byte = 0xFF;
        status = VekReadFlash8(handle, i, &byte);
        head &= byte;
    }
    if (status == VEK_SUCCESS && head != 0xFF && (flags & kWriteFlagNoMacKeep) == 0) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Valid image found in flash - preserve MAC addresses\n");
        status = KeepMacAddresses(handle, image, size);
    }
    // Comes after the MAC step on purpose: if the addresses cannot be carried over, status stops
    // the erase and the old image stays in flash.
    if (status == VEK_SUCCESS && (flags & kWriteFlagSkipErase) == 0) {
        status = VekEraseFlashImage(handle);
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Flash erase failed\n");
    }
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Flash write started.\n");
        for (uint32_t offset = 0; offset < size; offset += kBlockBytes) {
            if (progress != nullptr && offset % kProgressStep == 0) {
                // The product is computed in 64 bits, as offset times 100 passes 32 bits at about
                // 43 million. An image of size 0 never enters the loop, so there is no division by
                // zero.
                progress(static_cast<uint8_t>(uint64_t(offset) * 100 / size));
            }
            // The last block is padded from erased bytes, never read past the image.
            uint8_t block[kBlockBytes];
            std::memset(block, 0xFF, sizeof(block));
            // A 100-byte image gives 64 bytes in the first block and 36 in the second, whose other
            // 28 stay 0xFF. The controller is still sent a full 64-byte block.
            const uint32_t count = size - offset < kBlockBytes ? size - offset : kBlockBytes;
            std::memcpy(block, image + offset, count);
            // A block that is all 0xFF equals erased flash, so its write can be skipped. This
            // holds because the flash was erased before the loop.
            bool erased = true;
            for (uint8_t byte : block) erased = erased && byte == 0xFF;
            if (erased) continue;
            status = _VekMerxSpiWriteBlock(handle, offset, block, kBlockBytes);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Flash write failed on offset 0x%X (Status: 0x%X).\n", offset,
                                    status);
                break;
            }
        }
        if (status == VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "Flash write done.\n");
            if (progress != nullptr) progress(100);
        }
    }
    // The common exit for success and for failures after the checks above. The flash is released
    // first, then the debug mode is turned off, and the result of that is dropped so that the
    // caller gets the status of the write.
    MerxGiveFlashBack(handle, taken);
    if (debug_mode) (void)_VekMerxSetPhyDebugMode(handle, FALSE, FALSE);
    return status;
}

VEK_STATUS _VekMerxSpiWriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size,
                                      VEK_PROGRESS_CALLBACK progress) {
    return _VekMerxSpiWriteFlashImageEx(handle, image, size, 0, progress);
}

// ---- Size and identity ----------------------------------------------------------------------

// Twelve probes, a binary search from 8 MB down to 4 KB steps; a probe is a
// 32-bit read, which answers only below the flash's end.
VEK_STATUS _VekMerxDiscoverFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (size == nullptr) return 1;
    bool taken = false;
    const VEK_STATUS owned = MerxTakeFlashForWrite(handle, &taken);
    if (owned != VEK_SUCCESS) {
        // Without ownership no probe can be trusted: the caller learns why.
        VekMaskedDebugPrint(kMerxFlashTrace, "Estimated flash size: 0x%X\n", *size);
        return owned;
    }
    // Decided once before the loop, so that all probes use the same read path.
    const bool spi = SpiMode(handle);
    uint32_t address = 0;
    uint32_t step = 0x800000;
    bool found = true;
    // Starts at 0x800000 and moves up after a read that answers, down after one that fails, with
    // the step halved down to 0x1000. For an 8 MB flash the first probe fails, 0x400000 answers,
    // and the address climbs to 0x7FF000, which answers too: the size is that plus 4096, or
    // 0x800000. If the last probe fails, its address is the size, except that 0x1000 gives 0. The
    // largest result is 0x1000000.
    for (unsigned probe = 0; probe < 12; ++probe) {
        address = found ? address + step : address - step;
        uint32_t value = 0;
        const VEK_STATUS read =
            spi ? _VekMerxSpiReadFlash32(handle, address, &value) : _VekMerxReadFlash32(handle, address, &value);
        // Any failed read counts as past the end, whatever the cause, which is why the flash is
        // taken before probing starts.
        found = read == VEK_SUCCESS;
        // Not halved after the last probe. Eleven halvings bring 0x800000 to 0x1000, so the last
        // move is one sector.
        if (probe < 11) step /= 2;
    }
    *size = found ? address + kSectorBytes : (address == kSectorBytes ? 0 : address);
    MerxGiveFlashBack(handle, taken);
    VekMaskedDebugPrint(kMerxFlashTrace, "Estimated flash size: 0x%X\n", *size);
    return VEK_SUCCESS;
}

// Returns the size stored in FlashInfo. In programming mode 1 the first call discovers it, stores
// it and maps the flash window again at the new length.
VEK_STATUS _VekMerxSpiGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block == nullptr || size == nullptr) return 1;
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    if (block->programming_mode_1 && (block->flash_flags & MERX_FLASH_SIZE_UPDATED) == 0) {
        // Starts from the stored chip size because discovery prints this variable when it cannot
        // take the flash.
        uint32_t found = flash.FlashChipSize;
        const VEK_STATUS status = _VekMerxDiscoverFlashSize(handle, &found);
        if (status != VEK_SUCCESS) return status;
        flash.FlashChipSize = found;
        VekMaskedDebugPrint(kMerxFlashTrace, "Flash size updated to: 0x%X (debug mode ON).\n", found);
        // Set before the mapping is attempted, so a mapping that fails does not make later calls
        // probe the flash again.
        block->flash_flags |= MERX_FLASH_SIZE_UPDATED;
        // The old window is unmapped with the old FlashSize, so this must happen before FlashSize
        // is replaced below.
        if (flash.MappedFlashAddress != nullptr) {
            (void)VekUnmapAddress(flash.MappedFlashAddress, flash.FlashPhysicalAddress, flash.FlashSize);
            flash.MappedFlashAddress = nullptr;
        }
        flash.FlashSize = found;
        uint32_t length = found;
        // A mapping failure is not returned: the address goes back to null and the caller still
        // gets the size.
        if (flash.FlashPhysicalAddress != 0 &&
            VekMmapAddress(&flash.MappedFlashAddress, flash.FlashPhysicalAddress, &length) != VEK_SUCCESS) {
            flash.MappedFlashAddress = nullptr;
        }
        VekMaskedDebugPrint(kMerxFlashTrace, "%s: Flash was re-mapped.\n", "_VekMerxSpiGetFlashSize");
    }
    *size = flash.FlashSize;
    VekMaskedDebugPrint(kMerxFlashTrace, "Usable flash size: 0x%X\n", *size);
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxMapAndIdFlash(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    // An existing mapping means the work was done before, so calling this again changes nothing.
    if (flash.MappedFlashAddress != nullptr) return VEK_SUCCESS;
    uint32_t size = 0;
    const VEK_STATUS status = _VekMerxDiscoverFlashSize(handle, &size);
    if (status != VEK_SUCCESS) return status;
    // Size and identity are stored before the mapping is tried, so they hold even if it fails or
    // is not wanted. The ID is a fixed constant, not something read from the chip.
    flash.FlashChipSize = size;
    flash.FlashSize = size;
    flash.FlashId = MERX_SPI_FLASH_ID;
    flash.Tosk.ChipFlashId = MERX_SPI_FLASH_ID;
    VekMaskedDebugPrint(kMerxFlashTrace, "Flash ID: 0x%04X Size: 0x%08X; read using SPI controller.\n", flash.FlashId, size);
    // Without a physical address or the mapping flag this still counts as success, with the size
    // known and no window. A mapping that was tried and failed is returned as an error at the end.
    if (flash.FlashPhysicalAddress == 0 || (block->flash_flags & MERX_FLASH_MAPPING) == 0) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Flash was not mapped.\n");
        return VEK_SUCCESS;
    }
    uint32_t length = size;
    const VEK_STATUS mapped = VekMmapAddress(&flash.MappedFlashAddress, flash.FlashPhysicalAddress, &length);
    if (mapped != VEK_SUCCESS) {
        flash.MappedFlashAddress = nullptr;
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Flash mapping failed.\n");
    } else {
        VekMaskedDebugPrint(kMerxFlashTrace, "Flash was mapped.\n");
    }
    return mapped;
}

// ---- Shadow RAM in flash -----------------------------------------------------------------------

VEK_STATUS _VekMerxSpiGetShadowRamValidBankOffset(VEK_ADAPTER_HANDLE handle, uint32_t* offset) {
    // Hands the controller's 16-bit read to the common bank search, so the bank is found without
    // the firmware or a mapped window.
    return MerxValidBankOffsetWith(handle, offset, _VekMerxSpiReadFlash16);
}

// Computes the checksum from flash and stores nothing there. _VekMerxSpiUpdateChecksum is the one
// that writes it.
VEK_STATUS _VekMerxSpiCalculateChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum) {
    if (checksum == nullptr) return 1;
    uint32_t words = 0;
    VEK_STATUS status = VekGetEepromSize(handle, &words);
    if (status != VEK_SUCCESS) return status;
    // On a blank flash the shared code's NVM set-up never ran: the size is
    // the one the NVM status register gave at opening.
    if (words == 0) words = MerxInterface(handle)->shadow_ram_bytes / 2;
    const uint32_t sr_bytes = 2 * words;
    uint32_t bank = 0;
    status = _VekMerxSpiGetShadowRamValidBankOffset(handle, &bank);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Failed to get Shadow RAM pointer\n");
        return status;
    }
    uint16_t vpd = 0;
    status = _VekMerxSpiReadFlash16(handle, bank + kVpdPointerByte, &vpd);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Failed to get VPD pointer\n");
        return status;
    }
    uint16_t alternate = 0;
    status = _VekMerxSpiReadFlash16(handle, bank + kAltAutoLoadPointerByte, &alternate);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Failed to get PCIe ALT Auto-Load pointer\n");
        return status;
    }
    // Both pointers count words from the start of the bank, so they are doubled to compare with
    // byte offsets.
    const uint32_t vpd_bytes = 2u * vpd;
    const uint32_t alternate_bytes = 2u * alternate;
    // Both skipped areas must end before the bank does, or a jump in the loop below would leave
    // it. With a bank of 0x10000 bytes, pointer 0x4000 gives 0x8000 + 0x400 and passes; pointer
    // 0x7F00 gives 0xFE00 + 0x400 = 0x10200 and is refused.
    if (alternate_bytes + kSkippedAreaBytes >= sr_bytes || vpd_bytes + kSkippedAreaBytes >= sr_bytes) {
        return VEK_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    // A 16-bit sum that wraps. The checksum is what brings it to 0xBABA: words adding up to 0x1234
    // give 0xA886.
    uint16_t sum = 0;
    for (uint32_t d = bank; d < bank + sr_bytes;) {
        // The stored checksum cannot be part of its own sum. Testing for equality is enough here
        // and below, because the offset moves in even steps and all the places skipped are at even
        // offsets.
        if (d == bank + kChecksumByte) {
            d = bank + kChecksumByte + 2;
            continue;
        }
        if (d == bank + vpd_bytes || d == bank + alternate_bytes) {
            d += kSkippedAreaBytes;
            continue;
        }
        uint16_t word = 0;
        status = _VekMerxSpiReadFlash16(handle, d, &word);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "Failed to read flash at offset: %x\n", d);
            return status;
        }
        sum = static_cast<uint16_t>(sum + word);
        d += 2;
    }
    *checksum = static_cast<uint16_t>(0xBABA - sum);
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxSpiUpdateChecksum(VEK_ADAPTER_HANDLE handle) {
    uint32_t bank = 0;
    VEK_STATUS status = _VekMerxSpiGetShadowRamValidBankOffset(handle, &bank);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to get ShadowRam pointer\n");
        return status;
    }
    uint16_t checksum = 0;
    status = _VekMerxSpiCalculateChecksum(handle, &checksum);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed calculate checksum\n");
        return status;
    }
    SectorBuffer buffer;
    if (buffer.bytes == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    const uint32_t at = bank + kChecksumByte;
    // Passing false keeps Hold's own message out, as this function prints one itself.
    status = buffer.Hold(handle, at, false);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to read flash sector\n");
        return status;
    }
    // Low byte first, the order in which _VekMerxSpiReadFlash16 puts a word together.
    buffer.bytes[at % kSectorBytes] = static_cast<uint8_t>(checksum);
    buffer.bytes[at % kSectorBytes + 1] = static_cast<uint8_t>(checksum >> 8);
    status = _VekMerxSpiWriteFlashSector(handle, buffer.sector, buffer.bytes, kSectorBytes);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to write new checksum\n");
    return status;
}

// ---- MAC addresses and immediate fields ----------------------------------------------------------

// The six bytes go into the sector buffer one by one; a sector is written
// back to where it was read from before the next one is read.
VEK_STATUS _VekMerxSpiWriteMacAddressByIndex(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* mac, uint32_t index) {
    if (mac == nullptr || kind == 1 || kind == 8) return 1;
    uint32_t location = 0;
    uint32_t second = 0;
    VEK_STATUS status = _VekMerxGetMacAddressOffset(handle, kind, index, &location, &second, nullptr, 0);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to get MAC address offset\n");
        return status;
    }
    // The location is a word of the valid shadow-RAM bank, where it was read.
    uint32_t bank = 0;
    status = _VekMerxSpiGetShadowRamValidBankOffset(handle, &bank);
    if (status != VEK_SUCCESS) return status;
    SectorBuffer buffer;
    if (buffer.bytes == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // The offset is in words and the bank in bytes: location 0x1234 lies 0x2468 bytes into the
    // bank.
    uint32_t address = bank + 2 * location;
    for (unsigned i = 0; i < 6; ++i) {
        status = buffer.Hold(handle, address);
        if (status != VEK_SUCCESS) return status;
        buffer.bytes[address % kSectorBytes] = mac[i];
        // Kind 3 keeps its address in two places: mac[0] to mac[3] go to the first, then the
        // address jumps to the second for mac[4] and mac[5]. Other kinds use six bytes in a row.
        address = kind == 3 && i == 3 ? bank + 2 * second : address + 1;
        // Writes the sector when the next byte falls outside it or when no byte is left. Starting
        // at 0x8FFE, two bytes go into sector 8, which is written, and the other four into sector
        // 9, written after the last byte. When all six share a sector there is a single erase.
        if (i == 5 || address / kSectorBytes != buffer.sector) {
            status = buffer.WriteBack(handle);
            if (status != VEK_SUCCESS) return status;
            // Makes the next Hold read from flash again, even for the same sector.
            buffer.loaded = false;
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxSpiWriteImmediateField(VEK_ADAPTER_HANDLE handle, uint16_t field, uint16_t value) {
    uint16_t module = 0;
    VEK_STATUS status = VekReadFlash16(handle, kImmediatePointerByte, &module);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to get Immediate Fiels module offset\n");
        return status;
    }
    // Either value is taken to mean that the image has no such module, so nothing is searched or
    // written.
    if (module == 0x7FFF || module == 0xFFFF) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Invalid Immediate Field module pointer\n");
        return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
    }
    const uint32_t start = 2u * module;
    uint16_t length = 0;
    status = VekReadFlash16(handle, start, &length);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to get Immediate Fiels module size\n");
        return status;
    }
    SectorBuffer buffer;
    if (buffer.bytes == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // Entries {id, value} follow the length word.
    for (uint32_t at = 1; at < length; at += 2) {
        // Entry positions count words from the length word. With the module at 0x8000, position 3
        // puts the id at 0x8006 and its value at 0x8008. A length of 0 or 1 leaves no entries to
        // look at.
        const uint32_t id_address = start + 2 * at;
        status = buffer.Hold(handle, id_address);
        if (status != VEK_SUCCESS) return status;
        if (WordIn(buffer, id_address) != field) continue;
        const uint32_t value_address = id_address + 2;
        // The value can be in the next sector when its id is the last word of this one, as with
        // 0x8FFE and 0x9000. Nothing in the buffer has been changed yet, so replacing it loses
        // nothing.
        status = buffer.Hold(handle, value_address);
        if (status != VEK_SUCCESS) return status;
        buffer.bytes[value_address % kSectorBytes] = static_cast<uint8_t>(value);
        buffer.bytes[value_address % kSectorBytes + 1] = static_cast<uint8_t>(value >> 8);
        // The search ends at the first entry with a matching id, so a later duplicate keeps its
        // value.
        return buffer.WriteBack(handle);
    }
    return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
}

// ---- PHY debug mode ------------------------------------------------------------------------------

VEK_STATUS _VekMerxSetPhyDebugMode(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN all_ports) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block == nullptr) return 1;
    VekMaskedDebugPrint(kMerxFlashTrace, "%s PHY Debug mode for %s.\n", enable ? "Enabling" : "Disabling",
                        all_ports == 1 ? "all ports" : "this port");
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    // The image writer calls this with TRUE, TRUE to start, which gives 0x30, and with FALSE,
    // FALSE to finish, which gives 0.
    const uint8_t mode = all_ports == 1 ? 0x30 : enable ? 0x10 : 0;
    const auto port = static_cast<uint8_t>(VekGetLanPort(handle));
    // A failed command is kept in status instead of being returned at once, so that the tools
    // queue is still released.
    if (merx_aq_phy_debug_mode(&block->hw, port, mode, 0, nullptr) != MERX_SUCCESS) status = VEK_MERX_AQ_COMMAND_FAILED;
    (void)_VekMerxReleaseToolsAq(handle);
    return status;
}

}  // extern "C"

// ---- Slots ------------------------------------------------------------------------------------

namespace {

using namespace merx;

// A blank flash's shadow RAM is written through the controller.
bool BlankShadowRam(const SlotFacts& f) { return ShadowRam(f) && Blank(f); }
// Goes by the facts taken when the slots are filled, where SpiMode asks the adapter at the time of
// the call.
bool SpiFlash(const SlotFacts& f) { return Flash(f) && (Blank(f) || f.mode == kDebugFlashMode); }
// The controller's reads when the window is not mapped.
bool SpiReads(const SlotFacts& f) { return SpiFlash(f) && !f.flash_mapped; }

// In debug mode with the flash flag and no mapped window, the size, erase, write and read rows
// apply, while the first three need the blank mode. With the window mapped, the read rows do not
// apply.
constexpr SlotRow kSpiSlotRows[] = {
    {VEK_SLOT(UpdateEepromChecksum, _VekMerxSpiUpdateChecksum), If(BlankShadowRam)},
    {VEK_SLOT(WriteSharedFlashImageEx, _VekMerxSpiWriteFlashImageEx), If(BlankShadowRam)},
    {VEK_SLOT(WriteMacAddressByIndex, _VekMerxSpiWriteMacAddressByIndex), If(BlankShadowRam)},
    {VEK_SLOT(GetFlashSize, _VekMerxSpiGetFlashSize), If(SpiFlash)},
    {VEK_SLOT(EraseFlashImage, _VekMerxSpiEraseFlashImage), If(SpiFlash)},
    {VEK_SLOT(WriteFlashImage, _VekMerxSpiWriteFlashImage), If(SpiFlash)},
    {VEK_SLOT(WriteFlashImageEx, _VekMerxSpiWriteFlashImageEx), If(SpiFlash)},
    {VEK_SLOT(ReadFlash32, _VekMerxSpiReadFlash32), If(SpiReads)},
    {VEK_SLOT(ReadFlash16, _VekMerxSpiReadFlash16), If(SpiReads)},
    {VEK_SLOT(ReadFlash8, _VekMerxSpiReadFlash8), If(SpiReads)},
};
// Checked at compile time, which is why the table has to be constexpr.
static_assert(vek_slot_rows::Sound(kSpiSlotRows));

}  // namespace

// The SPI slots of the flash and shadow-RAM groups in programming modes 1
// and 4. They take slots the other layers leave in these modes (the firmware's
// NVM update and reads, the shadow RAM's checksum and MAC writes).
void MerxFillSpiSlots(VEK_ADAPTER_HANDLE handle, const merx::SlotFacts& facts) {
    // The choice rests on a snapshot: flash_mapped is not looked at again here, so a window mapped
    // later does not change the read slots until they are filled once more.
    vek_slot_rows::Fill(kSpiSlotRows, facts, handle->Functions);
}
