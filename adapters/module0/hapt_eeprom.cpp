// Word-level NVM access of the gigabit adapters: finding out what NVM the
// adapter has and how large it is, reading and writing words, and computing,
// checking and rewriting the checksum. The words themselves move through the
// shared code's NVM operations of the adapter's MAC type.
#include <cstring>
#include <initializer_list>

#include "hapt_device.h"
#include "hapt_flash.h"
#include "hapt_i.h"
#include "hapt_nvm.h"
#include "shared/pelk_common.h"
#include "shared/pelk_nvm.h"
#include "shared/pelk_osdep.h"
#include "shared/pelk_setup.h"
#include "shared/pelk_type.h"
#include "vek_branding.h"
#include "vek_device.h"
#include "vek_flash.h"

namespace {

using hapt::kEntryTrace;
using hapt::kInitTrace;
using hapt::kResetTrace;
using hapt::kEepromTrace;
using hapt::kSharedTrace;

using hapt::kStatusRegister;
using hapt::kEecdRegister;
constexpr uint32_t kEerdRegister = 0x0014;
using hapt::kCtrlExtRegister;
constexpr uint32_t kEecdPresentAndValid = 0x00000100;
constexpr uint32_t kEecdAddressWidthMask = 0x00018000;
constexpr uint32_t kEecdAddressWidth8 = 0x00008000;
constexpr uint32_t kEecdAddressWidth16 = 0x00010000;
constexpr uint32_t kEecdErrorClear = 0x00040000;
constexpr uint32_t kCtrlExtDriverLoadedHint = 0x00000008;
constexpr uint32_t kCtrlExtEepromReload = 0x00002000;
constexpr uint32_t kEerdPolls = 10000;
constexpr uint32_t kWordAccessWaitUs = 100;
constexpr uint32_t kNotPushed = 0xFFFFFFFFu;

using hapt::kChecksumWord;
constexpr uint16_t kChecksumSum = 0xBABA;
using hapt::kSizeWord;
constexpr uint16_t kLanSwapWord = 0x21;
constexpr uint16_t kLanSwapBit = 0x1000;
constexpr uint32_t kLargestNvmWords = 0x8000;
constexpr uint16_t kLargest8BitSpiWords = 256;
constexpr uint16_t kTrialPattern = 0xA5A5;
constexpr uint16_t kTrialPatternAlternate = 0xA5A4;

// EEPROM kinds of the adapter's description.
constexpr uint32_t kTypeMicrowire = 0;
using hapt::kTypeSpi;
using hapt::kTypeFlash;
constexpr uint32_t kTypeNone = 3;

uint32_t ReadRegister(VEK_ADAPTER_STRUCTURE* adapter, uint32_t offset) {
    uint32_t value = 0;
    VekReadMacRegister32(adapter, offset, &value);
    return value;
}

void WriteRegister(VEK_ADAPTER_STRUCTURE* adapter, uint32_t offset, uint32_t value) {
    VekWriteMacRegister32(adapter, offset, value);
}

// The Q410 class clears a stale bit-banging error before each word access.
void ClearEecdErrors(VEK_ADAPTER_STRUCTURE* adapter) {
    WriteRegister(adapter, kEecdRegister, ReadRegister(adapter, kEecdRegister) | kEecdErrorClear);
}

bool IsCode(const VEK_ADAPTER_STRUCTURE* adapter, uint32_t low, uint32_t high) {
    return adapter->MacType >= low && adapter->MacType <= high;
}

// A chip is known when the flash record holds a chip row: a Q313/Q314 flash
// shared with the platform whose FLOP names no candidate is entered under
// its shared ID with the chip record left empty (ChipInformationValid
// clear), and its opcodes would read 0.
bool IsFlashChipIdentified(VEK_ADAPTER_HANDLE handle, VEK_FLASH_INFO* info) {
    std::memset(info, 0, sizeof(*info));
    return VekGetFlashInfoStructure(handle, info) == VEK_SUCCESS && info->ChipInformationValid;
}

// The flash opcode words of a Q314 that keeps its NVM in flash must match the
// chip. They are only touched when the chip is known: an unidentified flash,
// or one entered without a chip record, has no opcodes to put there. The
// opcodes are the identified chip's.
void FixQ314FlashOpcodes(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEepromTrace, "Checking and updating Q314 flash OpCodes\n");
    VEK_FLASH_INFO flash = {};
    const bool identified = IsFlashChipIdentified(handle, &flash);
    const VEK_EEPROM_INFO* description = VekGetEepromInfoStructure(handle);
    if (description == nullptr || description->Type != kTypeFlash) return;
    if (!identified) {
        VekMaskedDebugPrint(kEepromTrace, "  Flash chip not identified; opcode words left as they are.\n");
        return;
    }
    const uint16_t sector_erase_opcode = flash.ChipInformation.SmallEraseOpcode;
    const uint32_t small_sector = flash.ChipInformation.SmallEraseSize;

    uint16_t word = 0;
    VekReadEeprom16(handle, 0x11, &word);
    if ((word >> 8) != sector_erase_opcode) {
        word = static_cast<uint16_t>((word & 0x00FF) | (sector_erase_opcode << 8));
        VekWriteEeprom16(handle, 0x11, word);
        VekMaskedDebugPrint(kEepromTrace, "  Fixing word 11h, was incorrect sector erase opcode.\n");
    }
    VekReadEeprom16(handle, kSizeWord, &word);
    const uint16_t sector_bits = word & 0x000C;
    const uint16_t wanted = small_sector == 4096 ? 0x0004 : 0x0000;
    if ((small_sector == 4096 || small_sector == 256) && sector_bits != wanted) {
        word = static_cast<uint16_t>((word & ~0x000C) | wanted);
        VekWriteEeprom16(handle, kSizeWord, word);
        VekMaskedDebugPrint(kEepromTrace, "  Fixing word 12h, was incorrect sector erase size.\n");
    }
    if ((word & 0x0080) == 0) {
        word |= 0x0080;
        VekWriteEeprom16(handle, kSizeWord, word);
        VekMaskedDebugPrint(kEepromTrace, "  Fixing word 12h, setting FLOP loaded from NVM.\n");
    }
    VekReadEeprom16(handle, 0x15, &word);
    if ((word & 0x0080) != 0) {
        word &= static_cast<uint16_t>(~0x0080);
        VekWriteEeprom16(handle, 0x15, word);
        VekMaskedDebugPrint(kEepromTrace, "  Fixing word 15h, disabling HW NVM ID.\n");
    }
}

// The PCI Express parts report their SPI EEPROM's address width (EECD bit
// 10) and size (bits 14:11); the NVM set-up takes both from there.
bool ReportsSpiGeometry(VEK_ADAPTER_STRUCTURE* adapter) {
    const pelk_hw* hw = VekHaptHw(adapter);
    if (hw == nullptr || hw->nvm.type != pelk_nvm_eeprom_spi) return false;
    return IsCode(adapter, VEK_MAC_HAPT_Q311, VEK_MAC_HAPT_Q314) || IsCode(adapter, VEK_MAC_HAPT_Q315, VEK_MAC_HAPT_Q411);
}

// The size probe and the trial of EEPROM kinds and widths write the NVM;
// only an adapter opened to change the NVM may run them.
bool MayTrialWrite(const VEK_ADAPTER_STRUCTURE* adapter) { return (adapter->InitFlags & VEK_INIT_NVM_CHANGE) != 0; }

// Whether a part answers where EECD says an SPI EEPROM sits: its status read
// (a read; nothing is written) says ready. With no part fitted the data-out
// line floats high, the status reads busy for ever, and every write would
// time out. A part whose lines cannot be taken is not judged, nor are the
// Q313/Q314, whose writes go through EEWR and whose lines are not the host's.
bool SpiPartAnswers(VEK_ADAPTER_STRUCTURE* adapter) {
    pelk_hw* hw = VekHaptHw(adapter);
    if (hw->nvm.type != pelk_nvm_eeprom_spi || IsCode(adapter, VEK_MAC_HAPT_Q313, VEK_MAC_HAPT_Q314)) return true;
    if (hw->nvm.ops.acquire != nullptr && hw->nvm.ops.acquire(hw) != PELK_SUCCESS) return true;
    const bool ready = pelk_ready_nvm_eeprom(hw) == PELK_SUCCESS;
    if (hw->nvm.ops.release != nullptr) hw->nvm.ops.release(hw);
    return ready;
}

}  // namespace

extern "C" {

// ---- Set-up and detection -----------------------------------------------------------

VEK_STATUS _VekHaptInitNvmParams(VEK_ADAPTER_STRUCTURE* adapter) {
    pelk_hw* hw = VekHaptHw(adapter);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    (void)pelk_init_nvm_params(hw);
    if (hw->mac.type > pelk_hob_hbx) {
        WriteRegister(adapter, kCtrlExtRegister, ReadRegister(adapter, kCtrlExtRegister) & ~kCtrlExtDriverLoadedHint);
    }
    // Module 0 waits after every word itself.
    hw->nvm.write_delay_ms = 0;
    return VEK_SUCCESS;
}

void _VekHaptSyncEepromInfo(VEK_ADAPTER_STRUCTURE* adapter) {
    pelk_hw* hw = VekHaptHw(adapter);
    VEK_EEPROM_INFO& info = adapter->EepromInfo;
    switch (hw->nvm.type) {
        case pelk_nvm_eeprom_microwire:
            info.Type = kTypeMicrowire;
            break;
        case pelk_nvm_flash_hw:
            info.Type = kTypeFlash;
            break;
        default:
            info.Type = kTypeSpi;
            break;
    }
    info.SizeInWords = hw->nvm.word_size;
    info.Hapt.AddressBits = hw->nvm.address_bits;
    info.Hapt.PageSize = hw->nvm.page_size;
}

BOOLEAN _VekHaptIsEepromChecksumValid(VEK_ADAPTER_STRUCTURE* adapter) {
    uint16_t calculated = 0;
    uint16_t stored = 0;
    if (_VekHaptCalculateEepromChecksum(adapter, &calculated) != VEK_SUCCESS) return FALSE;
    if (VekReadEeprom16(adapter, kChecksumWord, &stored) != VEK_SUCCESS) return FALSE;
    return calculated == stored ? TRUE : FALSE;
}

BOOLEAN _VekHaptAreStoredSettingsWorkable(VEK_ADAPTER_STRUCTURE* adapter) {
    VekMaskedDebugPrint(kEntryTrace | kEepromTrace | kInitTrace, "Entering _VekHaptAreStoredSettingsWorkable\n");
    pelk_hw* hw = VekHaptHw(adapter);
    if (adapter->MacType > VEK_MAC_HAPT_Q311 - 1 && adapter->MacType != VEK_MAC_HAPT_SOV10 &&
        (ReadRegister(adapter, kEecdRegister) & kEecdPresentAndValid) == 0) {
        VekMaskedDebugPrint(kEepromTrace | kInitTrace,
                            "HW does not believe EEPROM is present and valid. Flagging settings as unworkable.\n");
        return FALSE;
    }
    _VekHaptSyncEepromInfo(adapter);
    if (adapter->MacType <= 10) return TRUE;
    VekMaskedDebugPrint(kEepromTrace | kInitTrace, "Verifying EEPROM checksum\n");
    if (_VekHaptIsEepromChecksumValid(adapter)) {
        VekMaskedDebugPrint(kEepromTrace | kInitTrace, "Checksum is %s\n", "Correct");
        return TRUE;
    }
    VekMaskedDebugPrint(kEepromTrace | kInitTrace, "Checksum is %s\n", "Incorrect");
    // The other SPI address width may be the right one.
    VEK_EEPROM_INFO& info = adapter->EepromInfo;
    if (info.Hapt.AddressBits == 8) {
        info.Hapt.AddressBits = 16;
        hw->nvm.address_bits = 16;
        hw->nvm.page_size = 32;
    } else {
        info.Hapt.AddressBits = 8;
        hw->nvm.address_bits = 8;
        hw->nvm.page_size = 8;
    }
    VekMaskedDebugPrint(kEepromTrace | kInitTrace, "Verifying EEPROM checksum\n");
    const BOOLEAN valid = _VekHaptIsEepromChecksumValid(adapter);
    VekMaskedDebugPrint(kEepromTrace | kInitTrace, "Checksum is %s\n", valid ? "Correct" : "Incorrect");
    return valid;
}

void _VekHaptUpdateEecdForEepromType(VEK_ADAPTER_STRUCTURE* adapter) {
    if (!IsCode(adapter, VEK_MAC_HAPT_Q313, VEK_MAC_HAPT_Q340LAN) && adapter->MacType <= VEK_MAC_HAPT_HOB_GEN6) return;
    VekMaskedDebugPrint(kResetTrace, "Updating the EECD register for EEPROM type\n");
    const uint32_t eecd = ReadRegister(adapter, kEecdRegister);
    const uint32_t width = eecd & kEecdAddressWidthMask;
    const uint16_t bits = adapter->EepromInfo.Hapt.AddressBits;
    if (width == kEecdAddressWidth8 && bits != 8) {
        WriteRegister(adapter, kEecdRegister, (eecd & ~kEecdAddressWidth8) | kEecdAddressWidth16);
    } else if (width == kEecdAddressWidth16 && bits != 16) {
        WriteRegister(adapter, kEecdRegister, (eecd & ~kEecdAddressWidth16) | kEecdAddressWidth8);
    }
}

void _VekHaptSetEepromType(VEK_ADAPTER_STRUCTURE* adapter, uint32_t kind, uint32_t address_bits) {
    pelk_hw* hw = VekHaptHw(adapter);
    VEK_EEPROM_INFO& info = adapter->EepromInfo;
    if (kind == kTypeMicrowire) {
        VekMaskedDebugPrint(kEepromTrace, "Setting Microwire %d bit address EEPROM\n", static_cast<int>(address_bits));
        hw->nvm.type = pelk_nvm_eeprom_microwire;
        hw->nvm.opcode_bits = 3;
        hw->nvm.delay_usec = 50;
        hw->nvm.address_bits = static_cast<uint16_t>(address_bits);
        info.Type = kTypeMicrowire;
        info.Hapt.AddressBits = static_cast<uint16_t>(address_bits);
        const uint16_t words = address_bits == 6 ? 64 : 256;
        info.SizeInWords = words;
        hw->nvm.word_size = words;
        return;
    }
    VekMaskedDebugPrint(kEepromTrace, "Setting SPI %d bit address EEPROM\n", static_cast<int>(address_bits));
    hw->nvm.delay_usec = 1;
    hw->nvm.type = pelk_nvm_eeprom_spi;
    hw->nvm.address_bits = static_cast<uint16_t>(address_bits);
    info.Hapt.AddressBits = static_cast<uint16_t>(address_bits);
    info.Type = kTypeSpi;
    _VekHaptUpdateEecdForEepromType(adapter);
    // An SPI instruction is eight bits at either width; a Microwire trial
    // before this one left three.
    hw->nvm.opcode_bits = 8;
    if (address_bits == 16) {
        hw->nvm.page_size = 32;
        hw->nvm.word_size = 0x4000;
    } else {
        hw->nvm.address_bits = 8;
        hw->nvm.page_size = 8;
        hw->nvm.word_size = 256;
    }
}

// The size word, when it holds a usable size; else the size probe at the
// address width EECD gave, for an adapter opened to change the NVM only (the
// probe writes); else the size the NVM set-up took.
void _VekHaptDetectEepromSizeFromSizeWord(VEK_ADAPTER_STRUCTURE* adapter) {
    pelk_hw* hw = VekHaptHw(adapter);
    VEK_EEPROM_INFO& info = adapter->EepromInfo;
    uint16_t word = 0;
    (void)pelk_read_nvm(hw, kSizeWord, 1, &word);
    const uint32_t code = adapter->MacType;
    bool usable = (word & 0xC000) == 0x4000 && (word & 0x000F) != 0;
    const bool needs_bit4 = code == VEK_MAC_HAPT_Q340LAN || code == VEK_MAC_HAPT_Q315 || code == VEK_MAC_HAPT_Q316 ||
                            code > VEK_MAC_HAPT_Q316_VF;
    if (needs_bit4) usable = usable && (word & 0x0010) != 0;
    else if (code != VEK_MAC_HAPT_Q311) usable = false;
    if (usable) {
        info.SizeInWords = 1u << (((word >> 10) & 0xF) + 6);
        VekMaskedDebugPrint(kEepromTrace | kInitTrace,
                            "HEPSize different than 0000, took the EEPROM size from word 0x12\n");
    } else if (MayTrialWrite(adapter)) {
        const uint16_t before = hw->nvm.word_size;
        hw->nvm.word_size = static_cast<uint16_t>(kLargestNvmWords);
        uint32_t probed = before;
        if (_VekGenericDetectEepromSize(adapter, &probed) != VEK_SUCCESS) probed = before;
        hw->nvm.word_size = static_cast<uint16_t>(probed > 0xFFFF ? 0xFFFF : probed);
    } else {
        // Eight address bits and the opcode's ninth reach 256 words, whatever
        // a size word the set-up read suggested.
        if (hw->nvm.address_bits == 8 && hw->nvm.word_size > kLargest8BitSpiWords) {
            hw->nvm.word_size = kLargest8BitSpiWords;
        }
        info.SizeInWords = hw->nvm.word_size;
    }
    if (info.SizeInWords > kLargestNvmWords) info.SizeInWords = kLargestNvmWords;
}

// A pattern in the last word the settings address must read back; the word
// is put back when it does. The pattern differs from the word it replaces.
// A word that cannot be read is not written over, as it could not be put
// back.
BOOLEAN _VekHaptDoesEepromAccessWork(VEK_ADAPTER_STRUCTURE* adapter) {
    VekMaskedDebugPrint(kEntryTrace | kEepromTrace | kInitTrace,
                        "Entering _VekHaptDoesEepromAccessWork to test EEPROM settings by trial and error\n");
    pelk_hw* hw = VekHaptHw(adapter);
    const auto last = static_cast<uint16_t>(hw->nvm.word_size - 1);
    VekMaskedDebugPrint(kEepromTrace, "Reading word 0x%x from EEPROM to save it off.\n", last);
    uint16_t saved = 0;
    (void)pelk_read_nvm(hw, last, 1, &saved);
    uint16_t pattern = saved == kTrialPattern ? kTrialPatternAlternate : kTrialPattern;
    VekMaskedDebugPrint(kEepromTrace, "Writing 0x%x to word 0x%x in EEPROM\n", pattern, last);
    (void)pelk_write_nvm(hw, last, 1, &pattern);
    uint16_t read_back = 0;
    (void)pelk_read_nvm(hw, last, 1, &read_back);
    VekMaskedDebugPrint(kEepromTrace, "Read 0x%x from word 0x%x in EEPROM\n", read_back, last);
    if (read_back != pattern) {
        VekMaskedDebugPrint(kEepromTrace, "Current settings do not work. EEPROM detection not yet complete.\n");
        return FALSE;
    }
    VekMaskedDebugPrint(kEepromTrace, "Current settings work. EEPROM detection succeeded\n");
    (void)pelk_write_nvm(hw, last, 1, &saved);
    return TRUE;
}

// Microwire at 6 address bits before 8: a 6-bit write command ends before
// an 8-bit part has its sixteen data bits, so it writes nothing there. SPI
// at 8 address bits before 16: the 8-bit command for the last word carries
// address bit 8 in its instruction (0x0A, 0x0B), which a 16-bit part
// ignores, while a 16-bit command at an 8-bit part writes its low address
// byte and the pattern into the part's first half, where a failed trial
// leaves them. What no setting makes work ends as the last one tried.
void _VekHaptDetermineEepromType(VEK_ADAPTER_STRUCTURE* adapter) {
    VekMaskedDebugPrint(kEntryTrace | kEepromTrace | kInitTrace,
                        "Entering _VekHaptDetermineEepromType - current EEPROM settings were not workable\n");
    if (adapter->MacType == VEK_MAC_HAPT_Q313 || adapter->MacType == VEK_MAC_HAPT_Q314) {
        _VekHaptSetEepromType(adapter, kTypeSpi, 16);
    }
    if (!_VekHaptAreStoredSettingsWorkable(adapter)) {
        bool works = false;
        if (adapter->MacType < VEK_MAC_HAPT_Q311) {
            for (const uint32_t bits : {6u, 8u}) {
                _VekHaptSetEepromType(adapter, kTypeMicrowire, bits);
                works = _VekHaptDoesEepromAccessWork(adapter) != FALSE;
                if (works) break;
            }
        }
        if (!works) {
            _VekHaptSetEepromType(adapter, kTypeSpi, 8);
            if (!_VekHaptDoesEepromAccessWork(adapter)) {
                _VekHaptSetEepromType(adapter, kTypeSpi, 16);
                (void)_VekHaptDoesEepromAccessWork(adapter);
            }
        }
    }
    adapter->EepromInfo.Hapt.TypeDetermined = 1;
}

void _VekHaptDetectAndIdEeprom(VEK_ADAPTER_STRUCTURE* adapter, BOOLEAN manual) {
    VekMaskedDebugPrint(kEntryTrace | kInitTrace, "Entering _VekHaptDetectAndIdEeprom\n");
    uint32_t level = kNotPushed;
    VekPushDebugPrintMask(kInitTrace, kEepromTrace | kSharedTrace, &level, TRUE);
    pelk_hw* hw = VekHaptHw(adapter);
    VEK_EEPROM_INFO& info = adapter->EepromInfo;
    (void)_VekHaptInitNvmParams(adapter);
    if (hw->nvm.type == pelk_nvm_none) {
        info.Hapt.Present = 0;
        info.Type = kTypeNone;
        info.SizeInWords = 0;
    } else if (hw->nvm.type == pelk_nvm_flash_hw || hw->nvm.type == pelk_nvm_flash_sw) {
        info.Hapt.Detected = 1;
        info.Hapt.Present = 1;
        info.Type = kTypeFlash;
        info.SizeInWords = hw->nvm.word_size;
        (void)pelk_validate_nvm_checksum(hw);
        VekMaskedDebugPrint(kEepromTrace | kInitTrace, "Detected emulated eeprom type.\n");
    } else {
        // Raised first, so that the word accesses of the detection see the
        // size as it stands and do not start the detection again.
        info.Hapt.Detected = 1;
        info.Hapt.Present = 1;
        if (!manual && _VekHaptAreStoredSettingsWorkable(adapter)) {
            hw->nvm.write_delay_ms = 10;
        } else if (!SpiPartAnswers(adapter)) {
            // No EEPROM is fitted: its words (all ones from the floating
            // line) are no image, and no write could take.
            VekMaskedDebugPrint(kEepromTrace | kInitTrace, "No SPI EEPROM answers\n");
            info.Hapt.Present = 0;
            info.Type = kTypeNone;
            info.SizeInWords = 0;
        } else if (MayTrialWrite(adapter)) {
            _VekHaptDetermineEepromType(adapter);
            if (info.Type == kTypeSpi) {
                VekMaskedDebugPrint(kEepromTrace | kInitTrace, "SPI EEPROM Detected\n");
                _VekHaptDetectEepromSizeFromSizeWord(adapter);
            } else {
                VekMaskedDebugPrint(kEepromTrace | kInitTrace, "Non-SPI EEPROM Detected. Skipping size detection.\n");
            }
        } else {
            // Without the caller's consent to writes, type and address
            // width are the NVM set-up's reading of EECD, whatever a wrong
            // stored checksum suggested, never a trial write: a command at
            // a width or type the chip does not have
            // lands as data (the address bytes of a 16-bit command are
            // written into an 8-bit part) and cannot be undone at that width,
            // and a power loss before a trial word is put back leaves a
            // change no checksum covers.
            (void)_VekHaptInitNvmParams(adapter);
            _VekHaptSyncEepromInfo(adapter);
            info.Hapt.TypeDetermined = 1;
            if (ReportsSpiGeometry(adapter)) {
                VekMaskedDebugPrint(kEepromTrace | kInitTrace, "SPI EEPROM address width and size taken from EECD\n");
            } else if (info.Type == kTypeSpi) {
                VekMaskedDebugPrint(kEepromTrace | kInitTrace, "SPI EEPROM Detected\n");
                _VekHaptDetectEepromSizeFromSizeWord(adapter);
            } else {
                VekMaskedDebugPrint(kEepromTrace | kInitTrace, "Non-SPI EEPROM Detected. Skipping size detection.\n");
            }
        }
        VekMaskedDebugPrint(kInitTrace, "EepromSize: %d\n", static_cast<int>(info.SizeInWords));
    }
    info.Hapt.Detected = 1;
    if (level != kNotPushed) VekPopDebugPrintMask(kInitTrace, level);
}

// ---- Size, words and checksum --------------------------------------------------------

VEK_STATUS _VekHaptGetEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* words) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (words == nullptr) return VEK_INVALID_PARAMETER;
    if ((handle->InitFlags & VEK_HAPT_FLAG_NVM) == 0 || VekHaptHw(handle) == nullptr) {
        *words = 0;
        return VEK_SUCCESS;
    }
    if (!handle->EepromInfo.Hapt.Detected) {
        uint32_t level = kNotPushed;
        VekPushDebugPrintMask(kEepromTrace, kInitTrace, &level, TRUE);
        if (VekHaptIsHubLan(handle->MacType) && handle->DeviceId != 0xF0FC && handle->DeviceId != 0xF0FD) {
            (void)_VekHaptMapAndIdFlash(handle);
        }
        _VekHaptDetectAndIdEeprom(handle, FALSE);
        if (level != kNotPushed) VekPopDebugPrintMask(kEepromTrace, level);
    }
    *words = handle->EepromInfo.SizeInWords;
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptManuallyDetectEeprom(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    _VekHaptDetectAndIdEeprom(handle, TRUE);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (IsCode(handle, VEK_MAC_HAPT_Q410, VEK_MAC_HAPT_Q411)) ClearEecdErrors(handle);
    uint32_t size = 0;
    VekGetEepromSize(handle, &size);
    VEK_STATUS status = VEK_SUCCESS;
    if (value == nullptr) {
        status = VEK_INVALID_PARAMETER;
    } else if (offset >= size) {
        status = VEK_EEPROM_INDEX_OUT_OF_RANGE;
    } else {
        // A shared-code failure is answered as it is.
        status = static_cast<VEK_STATUS>(pelk_read_nvm(VekHaptHw(handle), static_cast<uint16_t>(offset), 1, value));
    }
    VekDelayMicroseconds(kWordAccessWaitUs);
    return status;
}

VEK_STATUS _VekHaptReadEepromBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count, uint16_t* buffer) {
    if (buffer == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t size = 0;
    const VEK_STATUS size_status = VekGetEepromSize(handle, &size);
    if (size_status != VEK_SUCCESS) return size_status;
    if (offset >= size) return VEK_INVALID_PARAMETER;
    for (uint32_t i = 0; i < count && offset + i < size; ++i) {
        const VEK_STATUS status = _VekHaptReadEeprom16(handle, offset + i, &buffer[i]);
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptWriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->MacType == VEK_MAC_HAPT_Q410) ClearEecdErrors(handle);
    uint32_t size = 0;
    VekGetEepromSize(handle, &size);
    if (offset >= size) return VEK_EEPROM_INDEX_OUT_OF_RANGE;
    pelk_hw* hw = VekHaptHw(handle);
    const int32_t result = pelk_write_nvm(hw, static_cast<uint16_t>(offset), 1, &value);
    (void)pelk_read_nvm(hw, static_cast<uint16_t>(offset), 1, &value);
    VekDelayMicroseconds(kWordAccessWaitUs);
    return result == PELK_SUCCESS ? VEK_SUCCESS : VEK_EEPROM_WRITE_FAILURE;
}

// A word that cannot be read fails the calculation: a checksum built from a
// stale value would look valid and be wrong.
VEK_STATUS _VekHaptCalculateEepromChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (checksum == nullptr) return VEK_INVALID_PARAMETER;
    *checksum = 0;
    uint16_t sum = 0;
    for (uint32_t word = 0; word < kChecksumWord; ++word) {
        uint16_t value = 0;
        const VEK_STATUS status = VekReadEeprom16(handle, word, &value);
        if (status != VEK_SUCCESS) return status;
        sum = static_cast<uint16_t>(sum + value);
    }
    *checksum = static_cast<uint16_t>(kChecksumSum - sum);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptValidateEepromChecksum(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    return pelk_validate_nvm_checksum(VekHaptHw(handle)) == PELK_SUCCESS ? VEK_SUCCESS : VEK_EEPROM_READ_FAILURE;
}

VEK_STATUS _VekHaptUpdateEepromChecksum(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t code = handle->MacType;
    if (VekHaptIsHubLan(code)) {
        uint16_t word = 0;
        if (code >= VEK_MAC_HAPT_HOB_HBX) {
            VekReadEeprom16(handle, 0x03, &word);
            VekWriteEeprom16(handle, 0x03, static_cast<uint16_t>(word | 0x0001));
        } else {
            VekReadEeprom16(handle, 0x19, &word);
            VekWriteEeprom16(handle, 0x19, static_cast<uint16_t>(word | 0x0040));
        }
    }
    if (code == VEK_MAC_HAPT_Q314) FixQ314FlashOpcodes(handle);
    pelk_hw* hw = VekHaptHw(handle);
    const int32_t result = pelk_update_nvm_checksum(hw);
    uint16_t first = 0;
    (void)pelk_read_nvm(hw, 0, 1, &first);
    // A refusal before any write is told apart: a caller putting an image
    // back need not (and must not) wait for an update that never comes.
    if (result == PELK_ERR_NVM_SIZE) return VEK_EEPROM_SIZE_INCORRECT;
    return result == PELK_SUCCESS ? VEK_SUCCESS : VEK_EEPROM_WRITE_FAILURE;
}

VEK_STATUS _VekHaptReloadEeprom(VEK_ADAPTER_HANDLE handle) {
    WriteRegister(handle, kCtrlExtRegister, ReadRegister(handle, kCtrlExtRegister) | kCtrlExtEepromReload);
    VekDelayMilliseconds(100);
    return VEK_SUCCESS;
}

uint32_t _VekHaptGetLanPort(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return 0;
    const uint32_t code = handle->MacType;
    uint32_t port = 0;
    if (code > VEK_MAC_HAPT_Q316_VF) {
        port = (ReadRegister(handle, kStatusRegister) >> 2) & 3;
    } else if (code >= VEK_MAC_HAPT_HOB && code <= VEK_MAC_HAPT_HOB_GEN6) {
        return 0;
    } else {
        port = static_cast<uint32_t>(handle->Location.DeviceFunction >> 5);
    }
    if (code == VEK_MAC_HAPT_Q311 || code > VEK_MAC_HAPT_HOB_GEN6) {
        uint16_t word = 0;
        VekReadEeprom16(handle, kLanSwapWord, &word);
        if ((word & kLanSwapBit) != 0 && code <= VEK_MAC_HAPT_Q316_VF) return port == 0 ? 1 : 0;
    }
    return port;
}

VEK_STATUS _VekHaptReadEepromWordEerd(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t size = 0;
    VekGetEepromSize(handle, &size);
    if (word >= size) return VEK_EEPROM_INDEX_OUT_OF_RANGE;
    WriteRegister(handle, kEerdRegister, (word << 2) | 1);
    for (uint32_t i = 0; i < kEerdPolls; ++i) {
        const uint32_t eerd = ReadRegister(handle, kEerdRegister);
        if ((eerd & 0x2) != 0) {
            *value = static_cast<uint16_t>(eerd >> 16);
            return VEK_SUCCESS;
        }
        VekDelayMicroseconds(5);
    }
    return VEK_TIMEOUT;
}

}  // extern "C"

// The gigabit NVM keeps no original ETrack id elsewhere: offset 0.
extern "C" VEK_STATUS _VekHaptGetOriginalETrackIdOffset(uint32_t* offset) {
    if (offset != nullptr) *offset = 0;
    return VEK_SUCCESS;
}
