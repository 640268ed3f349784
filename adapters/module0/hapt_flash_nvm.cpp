// The Q313/Q314 parts that keep their NVM in a SPI flash: the device shows
// the NVM words as a shadow RAM and commits them to the flash with the erase
// opcodes FLOP and the NVM give it. A shared flash is protected and answers
// no identification; its chip is then read from the configuration or found
// by committing with each candidate's opcodes.
#include <cstring>
#include <vector>

#include "hapt_flash.h"
#include "hapt_i.h"
#include "shared/pelk_nvm.h"
#include "shared/pelk_type.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_os.h"

namespace {

using hapt::kFlashAccessTrace;
using hapt::kFlashEntryTrace;

using hapt::EECD;
using hapt::FLA;
using hapt::FLOP;
using hapt::kEecdFlashWriteBits;
// Setting this bit makes the device write the shadow RAM to the flash.
constexpr uint32_t kEecdCommit = 1u << 19;
constexpr uint32_t kEecdTrialClear = 1u << 20;
// Set when the flash is not shared. While it is clear the identification uses fixed values and the
// chip erase is refused.
constexpr uint32_t kEecdUnshared = 1u << 25;
using hapt::kFlaErase;

// Put in FlashInfo.FlashId for a shared flash, which cannot be asked for its own ID. The chip
// erase recognizes and refuses it.
constexpr uint16_t kSharedProtectedId = 0x8086;
constexpr uint32_t kSharedSize = 0x80000;
constexpr uint32_t kTrialSize = 0x100000;
using hapt::kSectorBytes;
// Two 4 KB sectors at the start of the flash, which the image write and erase for these parts
// preserve.
constexpr uint32_t kKeptBytes = 8192;
// The same place in two neighbouring 4 KB sectors. It is byte 0 of NVM word 0x23, which the test
// image holds as 0xFFFF, so a marker programmed to 0 reads 0xFF again only if its sector was
// really erased.
constexpr uint32_t kMarker0 = 0x46;
constexpr uint32_t kMarker1 = 0x1046;
// 2048 words are 4096 bytes, exactly the one-sector buffer the trial allocates; the two have to
// stay equal.
constexpr uint32_t kNvmWords = 2048;

// The image committed while the chip is tried: a valid NVM head, the rest
// erased.
constexpr uint16_t kTestImage[80] = {
    0x8888, 0x8888, 0x8887, 0x0B30, 0xFFFF, 0x00AB, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x226B, 0x0000, 0x8086, 0x108B,
    0x8086, 0x9D5E, 0x0001, 0x2000, 0x7E14, 0x0000, 0x0000, 0x0008, 0x0000, 0x0700, 0x6CC9, 0x3150, 0x070E, 0x040B,
    0x0984, 0x0000, 0xC100, 0x0706, 0x1000, 0x0000, 0x0F04, 0xFFFF, 0x4D01, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x0100, 0x4000, 0x0001, 0x4007, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x8000, 0x8000, 0x108D, 0x108F, 0x108E, 0x0000,
    0x0000, 0x0000, 0x00F0, 0x0EC0, 0x6000, 0x0000, 0xE000, 0x0000, 0x0701, 0x000C,
};

struct Candidate {
    // The first four fields become the erase opcodes and flags in FLOP and the NVM; the last is
    // the ID reported if a commit with them works.
    uint8_t chip_erase;
    uint8_t sector_erase;
    uint32_t sector_size;
    uint8_t not_sst;
    uint16_t id;
};
// Tried from the top, and the first one that erases wins, so the order matters.
constexpr Candidate kCandidates[] = {
    {0x60, 0x20, 4096, 0, 0xBF86},
    {0xC7, 0xD7, 4096, 1, 0x9D86},
    {0x00, 0xDB, 256, 1, 0x2086},
};

// The opcodes' NVM words, which the trial overwrites and gives back.
constexpr uint32_t kOpcodeWords[] = {0x11, 0x12, 0x4A};

VEK_STATUS ApplyRow(VEK_ADAPTER_STRUCTURE* adapter, uint16_t id, uint32_t size) {
    uint16_t lookup = id;
    const VEK_FLASH_CHIP_INFORMATION* row = nullptr;
    VekGetFlashChipTableEntry(&lookup, &row);
    return VekSetFlashChipInformation(adapter, row, size);
}

void CommitShadowRam(VEK_ADAPTER_STRUCTURE* adapter) {
    // The other bits of EECD are read and written back unchanged.
    VekHaptWriteRegister(adapter, EECD, VekHaptReadRegister(adapter, EECD) | kEecdCommit);
    // A fixed wait with no completion check; whoever needs the outcome has to read the flash, as
    // the trial does with its markers.
    VekDelayMilliseconds(200);
}

}  // namespace

extern "C" {

BOOLEAN _VekHaptIsFlashBasedEeprom(VEK_ADAPTER_STRUCTURE* adapter) {
    const uint32_t code = adapter->MacType;
    if (code != VEK_MAC_HAPT_Q313 && code != VEK_MAC_HAPT_Q314) return FALSE;
    const pelk_hw* hw = VekHaptHw(adapter);
    // An adapter without the shared code's structure counts as not flash based.
    return hw != nullptr && hw->nvm.type == pelk_nvm_flash_hw ? TRUE : FALSE;
}

VEK_STATUS _VekHaptGetConfiguredSarnFlashIdAndSize(VEK_ADAPTER_STRUCTURE* adapter, uint32_t* size, uint16_t* id) {
    VekMaskedDebugPrint(
        kFlashEntryTrace,
        "Entering _VekHaptGetConfiguredSarnFlashIdAndSize - reading and setting flash ID and size from the NVM\n");
    *size = 128u << ((VekHaptReadRegister(adapter, EECD) >> 11) & 0xF);
    // The low byte is the chip erase opcode, which is enough to tell these chips apart. An unknown
    // opcode gives ID 0, which is still passed to the table lookup, and that step's status is
    // returned.
    switch (VekHaptReadRegister(adapter, FLOP) & 0xFF) {
        case 0x60: *id = 0xBF86; break;
        case 0x62: *id = 0x1F86; break;
        case 0xC7: *id = 0x9D86; break;
        case 0x00: *id = 0x2086; break;
        default: *id = 0; break;
    }
    return ApplyRow(adapter, *id, *size);
}

VEK_STATUS _VekHaptFillAndCommitShadowRam(VEK_ADAPTER_STRUCTURE* adapter, uint8_t chip_erase, uint8_t sector_erase,
                                          uint32_t sector_size, uint8_t not_sst) {
    VekMaskedDebugPrint(kFlashEntryTrace,
                        "Entering _VekHaptFillAndCommitShadowRam - Filling and committing shadow RAM with test image\n");
    // For the first candidate FLOP becomes 0x00012060: chip erase 0x60, sector erase 0x20 and the
    // 4 KB flag in bit 16. The third, with 256-byte sectors, gives 0x0004DB00, where bit 18 is its
    // not_sst flag. The NVM words below repeat the same values.
    const uint32_t four_k = sector_size == kSectorBytes ? 1u : 0u;
    VekHaptWriteRegister(adapter, FLOP, chip_erase | uint32_t(sector_erase) << 8 | four_k << 16 | uint32_t(not_sst) << 18);
    (void)VekWriteEeprom16(adapter, 0x11, static_cast<uint16_t>(sector_erase << 8));
    (void)VekWriteEeprom16(adapter, 0x12, static_cast<uint16_t>(0x7E10 | four_k << 2));
    (void)VekWriteEeprom16(adapter, 0x4A, static_cast<uint16_t>(chip_erase << 8 | not_sst << 5));
    CommitShadowRam(adapter);
    // Starting at 0 makes a failed read count as not erased, so it cannot pass for a working
    // opcode.
    uint8_t first = 0;
    uint8_t second = 0;
    (void)VekReadFlash8(adapter, kMarker0, &first);
    (void)VekReadFlash8(adapter, kMarker1, &second);
    // One erased sector is proof enough that the opcodes work, so either marker will do.
    return first == 0xFF || second == 0xFF ? VEK_SUCCESS : VEK_FLASH_ID_UNKNOWN;
}

// The NVM's words are kept around the trial: the test image never stays in
// the NVM; only the opcode words of the chip found are new.
VEK_STATUS _VekHaptGetSarnFlashIdAndSize(VEK_ADAPTER_STRUCTURE* adapter, uint32_t* size, uint16_t* id) {
    VekMaskedDebugPrint(
        kFlashEntryTrace,
        "Entering _VekHaptGetSarnFlashIdAndSize - using protected flash trial and error mechanism to detect the flash\n");
    *size = kTrialSize;
    uint8_t* buffer = static_cast<uint8_t*>(VEK_ALLOCATE(kSectorBytes));
    if (buffer == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    // The copy starts as 0xFFFF, the erased value, so a word that cannot be read goes back as if
    // it were blank.
    std::vector<uint16_t> saved(kNvmWords, 0xFFFF);
    for (uint32_t word = 0; word < kNvmWords; ++word) (void)VekReadEeprom16(adapter, word, &saved[word]);
    std::memset(buffer, 0xFF, kSectorBytes);
    // Each word is stored low byte first, and the loop that fills the NVM joins the bytes in the
    // same order. Behind the 80 words the buffer stays 0xFF.
    for (uint32_t i = 0; i < 80; ++i) {
        buffer[2 * i] = static_cast<uint8_t>(kTestImage[i]);
        buffer[2 * i + 1] = static_cast<uint8_t>(kTestImage[i] >> 8);
    }
    // The markers must be 0 in the flash itself before the first commit. Programming cannot turn a
    // 0 bit back into 1, so only a successful erase can bring them back to 0xFF.
    VekHaptWriteRegister(adapter, EECD, VekHaptReadRegister(adapter, EECD) & ~kEecdTrialClear);
    (void)VekEnableFlashWrites(adapter);
    (void)VekWriteFlash8(adapter, kMarker0, 0);
    // Gives the first byte time to be programmed before the second is written.
    VekDelayMilliseconds(100);
    (void)VekWriteFlash8(adapter, kMarker1, 0);
    (void)VekDisableFlashWrites(adapter);
    VekDelayMilliseconds(100);
    for (uint32_t word = 0; word < kNvmWords; ++word) {
        (void)VekWriteEeprom16(adapter, word, static_cast<uint16_t>(buffer[2 * word] | buffer[2 * word + 1] << 8));
    }
    VEK_STATUS status = VEK_FLASH_ID_UNKNOWN;
    *id = 0xFFFF;
    // The markers are not set again between candidates: one that fails has left both of them
    // unerased, so they still serve the next.
    for (const Candidate& candidate : kCandidates) {
        status = _VekHaptFillAndCommitShadowRam(adapter, candidate.chip_erase, candidate.sector_erase,
                                                candidate.sector_size, candidate.not_sst);
        if (status == VEK_SUCCESS) {
            *id = candidate.id;
            break;
        }
    }
    VEK_FREE(buffer);
    if (status == VEK_SUCCESS) {
        // The last trial step left the working chip's opcodes in these words, so they are read
        // into the copy before it is written back. For 0x9D86 they are 0xD700, 0x7E14 and 0xC720.
        for (const uint32_t word : kOpcodeWords) (void)VekReadEeprom16(adapter, word, &saved[word]);
    }
    // Runs whether or not a chip was found. After a failure the words are put back without another
    // commit.
    for (uint32_t word = 0; word < kNvmWords; ++word) (void)VekWriteEeprom16(adapter, word, saved[word]);
    if (status != VEK_SUCCESS) {
        *size = 0;
        return status;
    }
    const VEK_STATUS applied = ApplyRow(adapter, *id, kTrialSize);
    (void)VekUpdateEepromChecksum(adapter);
    // Comes after the checksum update, so the flash receives the restored words, the new opcodes
    // and a checksum that covers them in one commit.
    CommitShadowRam(adapter);
    return applied;
}

VEK_STATUS _VekHaptGetSharedFlashIdFromRegisterSet(VEK_ADAPTER_STRUCTURE* adapter) {
    uint16_t id = 0;
    // Here the sector erase opcode in bits 15:8 is used, not the chip erase opcode. It tells only
    // the maker, so the lower half of each ID is 0.
    switch ((VekHaptReadRegister(adapter, FLOP) >> 8) & 0xFF) {
        case 0x20: id = 0xBF00; break;
        case 0xD7: id = 0x9D00; break;
        case 0xDB: id = 0x2000; break;
        default: return VEK_FLASH_ID_UNKNOWN;
    }
    return ApplyRow(adapter, id, kSharedSize);
}

// The Q313/Q314 step of the identification: the bit-banged identification
// has been tried; ID and size may be replaced.
void _VekHaptIdentifySarnFlash(VEK_ADAPTER_STRUCTURE* adapter, BOOLEAN identified) {
    VEK_FLASH_INFO& flash = adapter->FlashInfo;
    // With the chip already known, the only thing left is the erase opcodes, and only when the NVM
    // is not valid.
    if (identified) {
        if (!_VekHaptIsEepromValid(adapter)) (void)_VekHaptSetFlashOpcodesInRegisterSet(adapter);
        return;
    }
    uint32_t size = 0;
    uint16_t id = 0;
    // An unshared flash that did not answer is treated as protected: the protection is lifted
    // first, then the chip is looked up.
    if ((VekHaptReadRegister(adapter, EECD) & kEecdUnshared) != 0) {
        flash.ChipInformation.Unprotect = 1;
        VekDisableFlashWriteProtection(adapter);
        if (_VekHaptIsEepromValid(adapter)) {
            (void)_VekHaptGetConfiguredSarnFlashIdAndSize(adapter, &size, &id);
        } else if ((adapter->InitFlags & VEK_INIT_NVM_CHANGE) != 0) {
            (void)_VekHaptGetSarnFlashIdAndSize(adapter, &size, &id);
        } else {
            // The trial rewrites the NVM and commits it: only an opening
            // that changes the NVM runs it; the chip stays unidentified.
            id = 0xFFFF;
            VekMaskedDebugPrint(0x4000, "Flash not identified: the protected-flash trial needs an NVM change\n");
        }
        // Both are stored whatever the lookup returned, so a trial that finds no chip is recorded
        // as ID 0xFFFF with size 0.
        flash.FlashId = id;
        flash.FlashChipSize = size;
        return;
    }
    // Cleared before the lookup, so an unknown opcode leaves the chip information marked as not
    // valid.
    flash.FlashSize = 0;
    flash.ChipInformationValid = FALSE;
    VekMaskedDebugPrint(kFlashAccessTrace, "Shared and protected flash. Reading configuration data from register set\n");
    (void)_VekHaptGetSharedFlashIdFromRegisterSet(adapter);
    uint32_t words = 0;
    (void)VekGetEepromSize(adapter, &words);
    VekMaskedDebugPrint(kFlashAccessTrace, "Validating and correcting EEPROM checksum\n");
    pelk_hw* hw = VekHaptHw(adapter);
    if (hw != nullptr) (void)pelk_validate_nvm_checksum(hw);
    // Set even when the register set named a chip: this ID is what marks the flash as shared for
    // later callers.
    flash.FlashId = kSharedProtectedId;
    flash.FlashChipSize = kSharedSize;
}

VEK_STATUS _VekHaptSarnEraseFlashImage(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    (void)_VekHaptMapAndIdFlash(handle);
    const uint16_t id = handle->FlashInfo.FlashId;
    // Checked after the identification, since that is what may set the shared ID.
    if (id == kSharedProtectedId || (VekHaptReadRegister(handle, EECD) & kEecdUnshared) == 0) return VEK_FLASH_WRITE_FAILED;
    // These three chips are erased by the device itself; any other ID, such as 0x2086, goes to the
    // serial flash erase.
    if (id == 0xBF86 || id == 0x9D86 || id == 0x1F86) {
        VekHaptWriteRegister(handle, EECD, VekHaptReadRegister(handle, EECD) & ~kEecdFlashWriteBits);
        VekHaptWriteRegister(handle, FLA, VekHaptReadRegister(handle, FLA) | kFlaErase);
        // The erase is not polled: the function waits three seconds and then reports success.
        VekDelayMilliseconds(3000);
        (void)_VekHaptDisableFlashWrites(handle);
        return VEK_SUCCESS;
    }
    return _VekSerialEraseFlashImage(handle);
}

// The first 8 KB of the flash stay; the image goes behind them.
VEK_STATUS _VekHaptPennecWriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                         VEK_PROGRESS_CALLBACK progress) {
    // The sum is taken in 64 bits, so a length close to 4 GB cannot wrap and pass. Once it fits
    // the chip size, the 32-bit sums below cannot overflow either.
    if (image == nullptr || uint64_t(length) + kKeptBytes > handle->FlashInfo.FlashChipSize) return VEK_FLASH_IMAGE_BAD;
    uint8_t* buffer = static_cast<uint8_t*>(VEK_ALLOCATE(length + kKeptBytes));
    if (buffer == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // The generic write starts at offset 0 of the flash, so the kept bytes are read and placed in
    // front of the image: a 64 KB image is written as 72 KB.
    for (uint32_t i = 0; i < kKeptBytes; ++i) (void)VekReadFlash8(handle, i, &buffer[i]);
    std::memcpy(buffer + kKeptBytes, image, length);
    const VEK_STATUS status = VekGenericWriteFlashImage(handle, buffer, length + kKeptBytes, progress);
    VEK_FREE(buffer);
    return status;
}

// The erase starts behind the kept 8 KB. A chip whose erase unit is larger
// than that (the 64 KB sectors of some configured chips) clears the kept
// bytes with the first unit, so they are read beforehand and programmed back.
VEK_STATUS _VekHaptPennecEraseFlashImage(VEK_ADAPTER_HANDLE handle) {
    VEK_FLASH_INFO info;
    // Zeroed so that, if the call below fills nothing in, the chip size is 0 and the function
    // stops at the next check.
    std::memset(&info, 0, sizeof(info));
    (void)VekGetFlashInfoStructure(handle, &info);
    if (info.FlashChipSize <= kKeptBytes) return VEK_FLASH_DOES_NOT_EXIST;
    const VEK_FLASH_CHIP_INFORMATION& chip = info.ChipInformation;
    // The small unit is preferred because it is the one more likely to end exactly at the 8 KB
    // border.
    const uint32_t unit = chip.SmallEraseSize != 0 ? chip.SmallEraseSize : chip.LargeEraseSize;
    // With 4 KB units 8192 is a multiple, the start is 8192 and nothing needs saving. With 64 KB
    // units the remainder is 8192, the start is 0 and all 8 KB are saved.
    const uint32_t shared_start = unit == 0 ? kKeptBytes : kKeptBytes - kKeptBytes % unit;
    std::vector<uint8_t> kept(kKeptBytes - shared_start);
    if (!kept.empty()) {
        // A failed read ends the function before anything is erased, so the kept bytes are not
        // lost.
        const VEK_STATUS status = VekSerialReadFlashData(handle, uint32_t(kept.size()), kept.data(), shared_start, nullptr, 0);
        if (status != VEK_SUCCESS) return status;
    }
    // When the first unit reaches below 8 KB, the saved bytes exist only in memory from here until
    // they are programmed back.
    VEK_STATUS status = _VekSerialFlashEraseSectors(handle, kKeptBytes, info.FlashChipSize - kKeptBytes);
    if (status == VEK_SUCCESS && !kept.empty())
        status = _VekAtmelSerialFlashWriteImage(handle, kept.data(), uint32_t(kept.size()), shared_start, nullptr);
    return status;
}

VEK_STATUS _VekHaptGetFlashVerifyStartOffset(VEK_ADAPTER_HANDLE handle, uint8_t*, uint32_t, uint32_t* start) {
    // Adds to the caller's offset instead of setting it: 0 becomes 0x2000. Other parts and a NULL
    // start are left alone, and the call still succeeds.
    if (VekGetMacType(handle) == VEK_MAC_HAPT_Q314 && start != nullptr) *start += kKeptBytes;
    return VEK_SUCCESS;
}

}  // extern "C"
