// The gigabit family's NVM tests: the EEPROM test (checksum, size word,
// signature word, the hardware's own verdict, the SPI configuration of the
// Q313 and Q314, the write test of the SOV parts) and the Q401 class's
// Shadow RAM test.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_families.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/dakt_gigabit_nvm"

namespace dakt_gigabit_nvm {

VEK_STATUS EepromFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8006, "EEPROM test failed"); }
// Kept apart from EepromFailed so that a caller can tell wrong configuration words from a bad
// checksum or a missing EEPROM.
VEK_STATUS Unconfigured() { return VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x7019, "EEPROM is unconfigured"); }
VEK_STATUS ShadowRamFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8023, "Shadow RAM test failed"); }

constexpr uint32_t kMaskWriteTest = 0x110000u;
constexpr uint32_t kFlashControl = 0x12010;
constexpr uint32_t kFlashDetected = 1u << 6;
constexpr uint32_t kUpdateBusy = 1u << 22;
// Tells which of the two flash sectors is in use. The Shadow RAM test compares it before and after
// a commit.
constexpr uint32_t kActiveSector = 1u << 25;

// Both ends are included, and the test relies on the order of the type codes between them.
bool SovCode(uint32_t code) { return code >= VEK_MAC_HAPT_SOV8 && code <= VEK_MAC_HAPT_HOB_GEN5; }

// A read that stores nothing gives 0, which fails the signature checks below, since they look for
// 1 or 2 in the top bits.
uint16_t ReadNvmWord(VEK_ADAPTER_HANDLE handle, uint32_t word) {
    uint16_t value = 0;
    VekReadEeprom16(handle, word, &value);
    return value;
}

uint32_t Register(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0;
    VekReadMacRegister32(handle, offset, &value);
    return value;
}

// Bits 15:14 of the signature word must hold the part's signature.
VEK_STATUS CheckSignature(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t signature) {
    // The shift leaves just bits 15:14: 0x5A00 gives 1 and 0x8000 gives 2. An erased word of
    // 0xFFFF gives 3 and matches neither signature in use.
    if ((ReadNvmWord(handle, word) >> 14) == signature) return VEK_SUCCESS;
    VekMaskedDebugPrint(kMaskFailure,
                        "EEPROM configuration check failed (word 0x%02X had invalid siguature bits 15:14)\n", word);
    return Unconfigured();
}

// Sets bit 26 of register 0 and keeps the others, then waits half a second so that callers can
// read registers straight after it returns.
void DeviceReset(VEK_ADAPTER_HANDLE handle) {
    VekWriteMacRegister32(handle, 0, Register(handle, 0) | 0x4000000u);
    VekDelayMilliseconds(500);
}

}  // namespace dakt_gigabit_nvm

extern "C" {

// Checks word 0x12 and, for flash-based parts, the erase opcode and sector size against what the
// flash chip reports. It stops at the first mismatch, and a part the later checks don't apply to
// passes early.
VEK_STATUS _DaktHaptCheckSpiNvmConfiguration(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_nvm;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint16_t word12 = ReadNvmWord(handle, 0x12);
    // Bits 14 to 9 must all be set; bits 15 and 8 are not looked at. 0x7E84 and 0xFF84 both pass.
    if ((word12 & 0x7E00) != 0x7E00) {
        VekMaskedDebugPrint(kMaskFailure, "EEPROM configuration check failed (word 0x12 had invalid siguature of 7E)\n");
        return Unconfigured();
    }
    const VEK_EEPROM_INFO* info = VekGetEepromInfoStructure(handle);
    // The remaining checks concern type 2 parts, so another type, or no information at all, ends
    // in success here.
    if (info == nullptr || info->Type != 2) return VEK_SUCCESS;
    // The Q313 is excused from the bit 7 rule but still goes through the opcode and sector checks.
    if (VekGetMacType(handle) != VEK_MAC_HAPT_Q313 && (word12 & 0x80) == 0) {
        VekMaskedDebugPrint(kMaskFailure,
                            "EEPROM configuration check failed (word 0x12 must be set to load FLOP from NVM (bit 7) "
                            "for flash based EEPROMs.)\n");
        return Unconfigured();
    }
    VEK_FLASH_INFO flash;
    // Cleared first so that fields the call leaves alone read as zero.
    std::memset(&flash, 0, sizeof(flash));
    VekGetFlashInfoStructure(handle, &flash);
    // The erase opcode is the high byte of word 0x11: 0x20FF gives 0x20.
    const uint8_t opcode = static_cast<uint8_t>(ReadNvmWord(handle, 0x11) >> 8);
    const uint8_t required = flash.ChipInformation.SmallEraseOpcode;
    if (opcode != required) {
        VekMaskedDebugPrint(kMaskFailure,
                            "EEPROM configuration check failed (word 0x11 has incorrect sector erase opcode. Part "
                            "requires 0x%02x, 11h has 0x%02x)\n",
                            required, opcode);
        return Unconfigured();
    }
    const uint32_t sector = flash.ChipInformation.SmallEraseSize;
    uint16_t expected = 0;
    if (sector == 256) {
        expected = 0;
    } else if (sector == 4096) {
        expected = 1;
    } else {
        // No code is known here for other sector sizes, so they are accepted without a comparison.
        return VEK_SUCCESS;
    }
    // Bits 3:2 of word 0x12 hold the size code. For 0x7E84 they are 1, which matches a 4096-byte
    // sector; a 256-byte one needs 0.
    if (((word12 >> 2) & 3) == expected) return VEK_SUCCESS;
    VekMaskedDebugPrint(kMaskFailure,
                        "EEPROM configuration check failed (Sector size not match. Sector size: %d, word 12h: "
                        "0x%04x)\n",
                        static_cast<int>(sector), word12);
    return Unconfigured();
}

VEK_STATUS _DaktHaptTestEepromWrite(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_nvm;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskWriteTest, "Entering _DaktHaptTestEepromWrite to test EEPROM writes for SOV\n");
    return _DaktWritePxeWordAndRestore(handle);
}

// Runs the checks in order, and the first failure settles the result. Parts outside the SOV range
// finish with the hardware's own presence bit, while SOV parts go on to the write test even after
// a failed check.
VEK_STATUS _DaktHaptTestEeprom(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_nvm;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t code = VekGetMacType(handle);
    VEK_STATUS result = VEK_SUCCESS;
    bool decided = false;  // the result stands; only the SOV write test may follow
    if (VekValidateEepromChecksum(handle) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, "EEPROM Checksum check failed\n");
        result = EepromFailed();
        decided = true;
    }
    if (!decided) {
        VekMaskedDebugPrint(kMaskTest, "EEPROM Checksum check passed\n");
        VekMaskedDebugPrint(kMaskTest, "Validating EEPROM size word and signature where applicable\n");
        const VEK_STATUS size_word = VekVerifyEepromSizeWord(handle);
        // A part with no size word check reports VEK_NOT_IMPLEMENTED, and that counts as a pass.
        if (size_word != VEK_SUCCESS && size_word != VEK_NOT_IMPLEMENTED) {
            VekMaskedDebugPrint(kMaskFailure, "EEPROM configuration check failed (size word failed)\n");
            result = Unconfigured();
            decided = true;
        }
    }
    if (!decided) {
        if (code == VEK_MAC_HAPT_Q303) {
            VekMaskedDebugPrint(kMaskTest, "EEPROM configuration check skipped on Q303 adapters\n");
            // Settled as a success, which also skips the presence bit check further down.
            decided = true;
        } else if (code >= VEK_MAC_HAPT_Q304 && code < VEK_MAC_HAPT_Q311) {
            // Covers the codes from Q304 up to, but not including, Q311. The word and the value of
            // the signature differ by family, so the order of these branches matters: the last one
            // takes whatever is left.
            result = CheckSignature(handle, 0x0A, 1);
        } else if (code == VEK_MAC_HAPT_Q313 || code == VEK_MAC_HAPT_Q314) {
            result = _DaktHaptCheckSpiNvmConfiguration(node);
        } else if (SovCode(code)) {
            result = CheckSignature(handle, 0x13, 2);
        } else {
            result = CheckSignature(handle, 0x12, 1);
        }
        if (result != VEK_SUCCESS) decided = true;
    }
    if (!decided && !SovCode(code)) {
        // Parts below Q302 pass without a look at the presence bit.
        if (code < VEK_MAC_HAPT_Q302) return VEK_SUCCESS;
        if ((Register(handle, 0x10) & 0x100) != 0) return VEK_SUCCESS;
        VekMaskedDebugPrint(kMaskFailure,
                            "Hardware does not believe EEPROM is present/valid in EEC bit 8. Failing test\n");
        return EepromFailed();
    }
    // Other parts arrive here only with a settled result: a failure, or the Q303's skipped check.
    if (!SovCode(code)) return result;
    // The SOV parts also write: a passing write test does not mend a check
    // that already failed.
    const VEK_STATUS written = _DaktHaptTestEepromWrite(node);
    // A write that fails may come from a chipset set up for another flash:
    // the check only says so in the log.
    if (written != VEK_SUCCESS) (void)_DaktHaptCheckSovFlashConfiguration(node);
    return result != VEK_SUCCESS ? result : written;
}

// Writes a changed word 0 to Shadow RAM, commits it and follows it into the flash and, after a
// reset, into the address register. Any failing step from the write on falls through to the
// restore at the end.
VEK_STATUS _DaktQ401TestShadowRam(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_nvm;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_STATUS result = ShadowRamFailed();
    VekMaskedDebugPrint(kMaskTest, "Entering _DaktQ401TestShadowRam to test Shadow RAM related operations\n");
    // Taken before anything is written, because the active sector bit is compared with this value
    // after the commit.
    const uint32_t before = Register(handle, kFlashControl);
    if ((before & kFlashDetected) == 0) {
        VekMaskedDebugPrint(kMaskFailure, "Shadow RAM can't be committed because FLASH device is not detected\n");
        return result;
    }
    uint16_t saved = 0;
    if (VekReadEeprom16(handle, 0, &saved) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, "Shadow RAM can't be read\n");
        // Up to here nothing has been changed, so these early returns need no restore.
        return result;
    }
    // The complement differs from the saved word in every bit, so an old value can't pass for the
    // new one: 0x1234 becomes 0xEDCB. The cast drops the upper bits that ~ adds by widening to
    // int.
    const uint16_t probe = static_cast<uint16_t>(~saved);
    uint16_t value = 0;
    if (VekWriteEeprom16(handle, 0, probe) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, "Shadow RAM can't be written\n");
    } else if (VekReadEeprom16(handle, 0, &value) != VEK_SUCCESS || value != probe) {
        VekMaskedDebugPrint(kMaskFailure, "Shadow RAM can't be read again\n");
    } else if (VekUpdateEepromChecksum(handle) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, "Committing Shadow RAM to Flash failed\n");
    } else {
        uint32_t now = Register(handle, kFlashControl);
        // Polls up to 500 times at 500 ms, so a commit that hangs gives up after about 250
        // seconds.
        for (int i = 0; i < 500 && (now & kUpdateBusy) != 0; ++i) {
            VekDelayMilliseconds(500);
            now = Register(handle, kFlashControl);
        }
        // Sector 1 starts at 0x1000 in the flash, which is where the shift by 12 below leads. The
        // number means something only once the busy bit is clear, so the timeout is tested first.
        const uint32_t sector = (now & kActiveSector) != 0 ? 1 : 0;
        uint16_t flash_word = 0;
        if ((now & kUpdateBusy) != 0) {
            VekMaskedDebugPrint(kMaskFailure, "Shadow RAM commit timeout\n");
        } else if ((now & kActiveSector) == (before & kActiveSector)) {
            // A commit goes to the sector that was not in use, so an unchanged bit means the new
            // image did not take over.
            VekMaskedDebugPrint(kMaskFailure, "Active sector didn't change after Shadow RAM commit and is: %d\n",
                                static_cast<int>(sector));
        } else if (VekReadFlash16(handle, sector << 12, &flash_word) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "Flash read failed\n");
        } else if (flash_word != probe) {
            VekMaskedDebugPrint(kMaskFailure,
                                "Value written to Shadow RAM : %04X and the one read from FLASH: %04X doesn't "
                                "match\n",
                                probe, flash_word);
        } else {
            // The address register is loaded from the NVM at reset, so the probe can appear there
            // only after this.
            DeviceReset(handle);
            // Word 0 is the first two bytes of the station address and lands in the low 16 bits of
            // the register.
            if ((Register(handle, 0x05400) & 0xFFFF) != probe) {
                VekMaskedDebugPrint(kMaskFailure, "RAL0 register content doesn't match value set in Shadow RAM\n");
            } else {
                result = VEK_SUCCESS;
            }
        }
    }
    // The station address goes back whatever happened; a restore that fails
    // fails the test.
    if (VekWriteEeprom16(handle, 0, saved) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, "MAC address recovery failed on Shadow RAM write\n");
        VekMaskedDebugPrint(kMaskFailure, "Shadow RAM word 0 was not restored\n");
        return ShadowRamFailed();
    }
    // Writing the word back changes only Shadow RAM; this second commit carries the saved value to
    // the flash.
    if (VekUpdateEepromChecksum(handle) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, "MAC address recovery failed on comitting Shadow RAM to Flash\n");
        VekMaskedDebugPrint(kMaskFailure, "Shadow RAM word 0 was not restored\n");
        return ShadowRamFailed();
    }
    // Reloads the address register from the restored word, so the adapter does not go on using the
    // probe address.
    DeviceReset(handle);
    return result;
}

}  // extern "C"
