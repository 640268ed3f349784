// The 10-gigabit memory and NVM tests: the packet FIFO (pattern test, one
// bit at a time for shorts, and its error correction), the EEPROM (checksum,
// signature bits, the hardware's own verdict, a write and its restore), the
// shadow RAM's commits and the firmware's NVM autoload.
#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "dakt_varn_selftests.h"
#include "vek_device.h"
#include "vek_families.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Checks the packet FIFO, the EEPROM, the shadow RAM commits and the firmware's autoload, each
// behind its own entry point that talks directly to the adapter. Small helpers fetch a register, a
// FIFO dword or an EEPROM word as a plain value, and a set of builders makes the failure codes the
// entry points return. The FIFO test chains a pattern test, a shorts test and an ECC test and
// returns the first failure. The EEPROM test reaches its write step only after the read-only
// checks have passed. FIFO contents and ECC switches stay as the tests last wrote them.
#define DAKT_SOURCE "./src/dakt_varn_nvm"

namespace dakt_varn_nvm {

// The two ECC switches, receive and transmit packet buffers: 0 off, 1 on.
constexpr uint32_t kEccSwitches[2] = {0x03F70, 0x0CF70};
// A FIFO of 1024 bytes has 256 dwords, so the ECC test would check 32 of them: 0, 8, 16 and so on
// up to 248.
constexpr uint32_t kEccStride = 8;  // dwords between the words the ECC test checks

// Register-offset table entries, and the bits the NVM tests read.
constexpr uint32_t kEecEntry = 0;
// This is an index into the family's offset table, not a register address, so it goes through
// ReadTableRegister and never straight to ReadRegister.
constexpr uint32_t kFwsmEntry = 7;
constexpr uint32_t kEepromPresent = 1u << 8;
constexpr uint32_t kShadowRamBank = 1u << 25;
// The mask contains the done bit as well, so one comparison with kAutoloadDone demands bit 15 set
// and bits 6, 19 to 24, 26 and 27 clear.
constexpr uint32_t kAutoloadBits = 0x0DF88040u;
constexpr uint32_t kAutoloadDone = 0x8000u;
constexpr uint32_t kFirmwareResets = 0x15F40;

constexpr uint32_t kSignatureWord = 0;
// Bits 7:6 must read 01. A word of 0x1A40 gives 0x40 and passes, while an erased word of 0xFFFF
// gives 0xC0 and fails.
constexpr uint16_t kSignatureMask = 0xC0;
constexpr uint16_t kSignature = 0x40;
constexpr uint32_t kFlashNvm = 2;  // the EEPROM type the write test runs on
constexpr uint32_t kMaskWriteTest = 0x110000u;

VEK_STATUS FifoFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8009, "FIFO test failed"); }
VEK_STATUS EepromFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8006, "EEPROM test failed"); }
VEK_STATUS Unconfigured() { return VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x7019, "EEPROM is unconfigured"); }
VEK_STATUS FlashFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8015, "The flash test failed"); }
VEK_STATUS NotSupported() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8014, "This test or feature is not supported");
}
VEK_STATUS RegisterFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8001, "Register test failed"); }

// The status of the read is dropped. The value starts at 0, so a read that stores nothing looks
// the same as a register holding 0.
uint32_t ReadRegister(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0;
    VekReadMacRegister32(handle, offset, &value);
    return value;
}

// The offset is looked up for this adapter on each call, which lets the tests name a register by
// table entry whatever the MAC.
uint32_t ReadTableRegister(VEK_ADAPTER_HANDLE handle, uint32_t entry) {
    return ReadRegister(handle, _VekVarnDiagnosticRegisterOffset(handle, entry));
}

// The position counts dwords, not bytes, so callers stop at the FIFO size divided by 4.
uint32_t ReadFifoWord(VEK_ADAPTER_HANDLE handle, uint32_t dword) {
    uint32_t value = 0;
    VekReadFifo32(handle, dword, &value);
    return value;
}

// A word that could not be read stays 0, and 0 does not carry the signature, so CheckConfiguration
// then reports the EEPROM as unconfigured.
uint16_t ReadWord(VEK_ADAPTER_HANDLE handle, uint32_t word) {
    uint16_t value = 0;
    VekReadEeprom16(handle, word, &value);
    return value;
}

// Both buffers are switched together here, since a FIFO dword index does not tell the ECC test
// which of the two it falls in.
void SetEcc(VEK_ADAPTER_HANDLE handle, uint32_t receive, uint32_t transmit) {
    VekWriteMacRegister32(handle, kEccSwitches[0], receive);
    VekWriteMacRegister32(handle, kEccSwitches[1], transmit);
}


// The configuration checks after the checksum: 0, or the unconfigured code.
VEK_STATUS CheckConfiguration(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kMaskTest, "EEPROM Checksum check passed\n");
    VekMaskedDebugPrint(kMaskTest, "Validating EEPROM size word and signature where applicable\n");
    // An adapter without a size-word check answers VEK_NOT_IMPLEMENTED. That counts as a pass, and
    // the signature below then decides alone.
    const VEK_STATUS size_word = VekVerifyEepromSizeWord(handle);
    if (size_word != VEK_SUCCESS && size_word != VEK_NOT_IMPLEMENTED) {
        VekMaskedDebugPrint(kMaskFailure, "EEPROM configuration check failed (size word failed)\n");
        return Unconfigured();
    }
    if ((ReadWord(handle, kSignatureWord) & kSignatureMask) != kSignature) {
        VekMaskedDebugPrint(kMaskFailure, "EEPROM configuration check failed (word 0x00 had invalid signature bits 7:6)\n");
        return Unconfigured();
    }
    return VEK_SUCCESS;
}

// EEC bit 8, read again a little later: the other port may still be loading
// the EEPROM.
bool HardwareSeesEeprom(VEK_ADAPTER_HANDLE handle) {
    if ((ReadTableRegister(handle, kEecEntry) & kEepromPresent) != 0) return true;
    VekMaskedDebugPrint(kMaskFailure, "Hardware does not believe EEPROM is present/valid in EEC bit 8.\n");
    VekMaskedDebugPrint(kMaskFailure,
                        "Delaying and rereading the EEC register again in case other port is in EEPROM autoload.\n");
    VekDelayMicroseconds(100);
    // The register is read afresh after the pause, and there is only this one retry, so an
    // autoload that outlasts it fails the test.
    if ((ReadTableRegister(handle, kEecEntry) & kEepromPresent) != 0) return true;
    VekMaskedDebugPrint(kMaskFailure, "Hardware does not believe EEPROM is present/valid in EEC bit 8. Failing test\n");
    return false;
}

// Returns the masked bit itself, 0 or 0x2000000, which is meant for comparing two readings and not
// for use as a bank number.
uint32_t Bank(VEK_ADAPTER_HANDLE handle) { return ReadTableRegister(handle, kEecEntry) & kShadowRamBank; }

}  // namespace dakt_varn_nvm

extern "C" {

// ---------------------------------------------------------------- packet memory

VEK_STATUS _DaktVarnTestFifo(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    // Each step runs only after the one before it passed. The ECC step belongs at the end, because
    // it resets the adapter and leaves the correction switches changed for whatever runs after it.
    VEK_STATUS result = _DaktGenericTestFifo(node, stop);
    if (result == VEK_SUCCESS) result = _DaktVarnTestMemoryShorts(node, stop);
    if (result == VEK_SUCCESS) result = _DaktVarnTestEcc(node, stop);
    return result;
}

// The stop flag is ignored: the walk ends at the last dword or at the first mismatch. It
// overwrites the FIFO, so it must not run while traffic is passing.
VEK_STATUS _DaktVarnTestMemoryShorts(DAKT_ADAPTER_NODE* node, DAKT_STOP*) {
    using namespace dakt_varn_nvm;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest,
                        "Starting memory shorts test. Writing 0x1, 0x10, 0x100 etc to each memory DWORD and reading it "
                        "back.\n");
    // A FIFO size of 0 gives no dwords, and the test then passes without touching memory.
    const uint32_t dwords = VekGetFifoSize(handle) / 4;
    VEK_STATUS result = VEK_SUCCESS;
    // One bit at a time, a nibble apart: a bit shorted to another reads back
    // with its neighbour set.
    for (uint32_t d = 0; d < dwords && result == VEK_SUCCESS; ++d) {
        // Eight values per dword, from 0x1 to 0x10000000. If bit 4 were shorted to bit 5, writing
        // 0x10 would read back as 0x30 and fail.
        for (uint32_t shift = 0; shift < 32; shift += 4) {
            const uint32_t value = 1u << shift;
            VekWriteFifo32(handle, d, value);
            const uint32_t read = ReadFifoWord(handle, d);
            if (read == value) continue;
            VekMaskedDebugPrint(kMaskFailure, " Error: Expected 0x%08x but read 0x%08X from DWORD offset %d in FIFO\n",
                                value, read, static_cast<int>(d));
            // The break leaves only the inner loop. The outer loop ends because its condition
            // looks at the result, so a single mismatch is logged.
            result = FifoFailed();
            break;
        }
    }
    VekMaskedDebugPrint(kMaskTest, "Completed memory shorts test\n");
    return result;
}

VEK_STATUS _DaktVarnTestEcc(DAKT_ADAPTER_NODE* node, DAKT_STOP*) {
    using namespace dakt_varn_nvm;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t dwords = VekGetFifoSize(handle) / 4;
    // The switches stay as the last step set them: off after a pass, on
    // when a word showed through correction; the next reset sets them.
    VekResetAdapter(handle);
    // The older MACs pass without an ECC check, but they have been reset by this point too. The
    // comparison relies on the MAC type values being in order.
    if (VekGetMacType(handle) <= VEK_MAC_VARN_Q351) return VEK_SUCCESS;
    VekMaskedDebugPrint(kMaskTest, "Starting ECC test.\n");
    VEK_STATUS result = VEK_SUCCESS;
    // A word written without its check bits reads 0 once correction is on,
    // and as written again once it is off.
    for (uint32_t d = 0; d < dwords; d += kEccStride) {
        // After the first round the switches are already off, but the first round starts with
        // whatever the reset left, and the write must happen with correction off.
        SetEcc(handle, 0, 0);
        VekWriteFifo32(handle, d, 1);
        SetEcc(handle, 1, 1);
        VekDelayMicroseconds(2);
        uint32_t value = ReadFifoWord(handle, d);
        if (value != 0) {
            VekMaskedDebugPrint(kMaskFailure,
                                " Error (ECC on): Expected 0 but read 0x%08X from DWORD offset %d in FIFO\n", value,
                                static_cast<int>(d));
            result = FifoFailed();
            break;
        }
        // The second read shows that the 0 came from correction and not from a lost write: a dead
        // word that reads 0 in both states passes the first check and fails this one.
        SetEcc(handle, 0, 0);
        VekDelayMicroseconds(2);
        value = ReadFifoWord(handle, d);
        if (value != 1) {
            VekMaskedDebugPrint(kMaskFailure,
                                " Error (ECC on): Expected 1 but read 0x%08X from DWORD offset %d in FIFO\n", value,
                                static_cast<int>(d));
            result = FifoFailed();
            break;
        }
    }
    return result;
}

// ---------------------------------------------------------------- NVM

VEK_STATUS _DaktVarnTestEepromWrite(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_varn_nvm;
    // The EEPROM type is not checked here. _DaktVarnTestEeprom calls this for type 2 only, and a
    // direct caller bypasses that condition.
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(kMaskWriteTest, "Entering _DaktVarnTestEepromWrite to test EEPROM writes for Rlx\n");
    return _DaktWritePxeWordAndRestore(node->AdapterHandle);
}

VEK_STATUS _DaktVarnTestEeprom(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_varn_nvm;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint32_t size = 0;
    (void)VekGetEepromSize(handle, &size);
    VekMaskedDebugPrint(kMaskTest, "Verifying EEPROM Checksum\n");
    // The verdict is stored before the manageability CRC call, whose own result is dropped, so
    // only the checksum decides whether the test goes on.
    const bool valid = _VekVarnIsEepromValid(handle) == TRUE;
    (void)VekValidateManageabilityCrcs(handle, nullptr, 0);
    if (!valid) {
        VekMaskedDebugPrint(kMaskFailure, "EEPROM Checksum check failed\n");
        return EepromFailed();
    }
    // An unconfigured result is held rather than returned at once: the EEPROM info is still
    // fetched, and a missing info structure turns the result into an EEPROM failure.
    const VEK_STATUS result = CheckConfiguration(handle);
    if (result == VEK_SUCCESS && !HardwareSeesEeprom(handle)) return EepromFailed();
    const VEK_EEPROM_INFO* info = VekGetEepromInfoStructure(handle);
    if (info == nullptr) {
        VekMaskedDebugPrint(kMaskFailure, "Failed to read EEPROM info\n");
        return EepromFailed();
    }
    // The write needs both a clean result and type 2. Other types return the result of the
    // read-only checks.
    if (result == VEK_SUCCESS && info->Type == kFlashNvm) return _DaktVarnTestEepromWrite(node);
    return result;
}

VEK_STATUS _DaktQ502TestShadowRam(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_varn_nvm;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Two ways to learn that the flash is ready: up to Q502 an earlier commit must have finished,
    // and later MACs must report a firmware status of 0.
    if (VekGetMacType(handle) <= VEK_MAC_VARN_Q502) {
        if (_VekVarnDiagnosticPollCommitDone(handle) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "Shadow RAM test failed: Previous ShadowRAM commit failed!\n");
            return FlashFailed();
        }
    } else {
        VekMaskedDebugPrint(kMaskTest, "Shadow RAM test: Verifying firmware status.");
        uint32_t firmware = 0;
        if (VekGetFirmwareStatus(handle, &firmware) != VEK_SUCCESS || firmware != 0) {
            VekMaskedDebugPrint(kMaskFailure, "Shadow RAM test failed: Flash not present or not valid!\n");
            return FlashFailed();
        }
    }
    // Taken before either commit, as the reference for both comparisons. Starting from 0, the bank
    // should read 0x2000000 after the first commit and 0 again after the second.
    const uint32_t bank = Bank(handle);
    VekMaskedDebugPrint(kMaskTest, "Shadow RAM test: Commiting Shadow RAM for the first time.\n");
    if (_VekVarnDiagnosticCommitShadowRam(handle) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, "Shadow RAM test failed: First Shadow RAM commit failed!\n");
        return FlashFailed();
    }
    // A bank that did not move is only logged. The test fails on the status of a commit, not on
    // the bank.
    if (Bank(handle) == bank) {
        VekMaskedDebugPrint(kMaskTest, "Shadow RAM test warning: Shadow RAM bank haven't changed for first commit!\n");
    }
    VekMaskedDebugPrint(kMaskTest, "Shadow RAM test: Commiting Shadow RAM for the second time.\n");
    if (_VekVarnDiagnosticCommitShadowRam(handle) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, "Shadow RAM test failed: Second Shadow RAM commit failed!\n");
        return FlashFailed();
    }
    // Two commits bring the first bank back: a bank still apart from it
    // missed one of them.
    if (Bank(handle) != bank) {
        VekMaskedDebugPrint(kMaskTest, "Shadow RAM test warning: Shadow RAM bank haven't changed for second commit!\n");
    }
    return VEK_SUCCESS;
}

VEK_STATUS _DaktQ503emVerifyNvmAutoload(DAKT_ADAPTER_NODE* node, DAKT_STOP*) {
    using namespace dakt_varn_nvm;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (VekGetMacType(handle) != VEK_MAC_VARN_Q503EM_X) return NotSupported();
    VEK_STATUS result = VEK_SUCCESS;
    const uint32_t fwsm = ReadTableRegister(handle, kFwsmEntry);
    // 0x00008000 passes. 0x00088000 fails although the done bit is set, because bit 19 is set too.
    if ((fwsm & kAutoloadBits) != kAutoloadDone) {
        VekMaskedDebugPrint(kMaskFailure, "FWSM register autoload failed! Read: 0x%08x!\n", fwsm);
        result = RegisterFailed();
    }
    // Read even when the check above failed, so that one run logs both registers. They share a
    // failure code, and only the log tells them apart.
    const uint32_t resets = ReadRegister(handle, kFirmwareResets);
    // Exactly one reset is expected: a count of 0 fails just as a count of 2 does.
    if (resets != 1) {
        VekMaskedDebugPrint(kMaskFailure, "FWRESETCNT register autoload failed! Expected 1, Read: 0x%08x!\n", resets);
        result = RegisterFailed();
    }
    return result;
}

}  // extern "C"
