// Pattern tests of the adapter's memories: runs of registers backed by
// on-chip memory, the packet FIFO, and the EEPROM's checksum and size word.
#include <cstdlib>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "vek_device.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Writes known words to on-chip memory and reads them back, drawing on one shared source of
// patterns that the register and FIFO tests step through by pass number. The register tests answer
// with a count of mismatches, the FIFO and EEPROM tests with a status. The pattern tests leave
// their last pattern in the memory, while the EEPROM word test puts the old word back. A stop
// request ends a pattern test early, and what was found up to then is the answer.
#define DAKT_SOURCE "./src/dakthw_memory"

namespace {

// Length of the pattern cycle and of the table in _DaktPatternForPass; the two have to change
// together.
constexpr uint32_t kMemoryPatternCount = 5;
// The pass within each cycle of five whose word is drawn at random; the table's entry at this
// index is a placeholder that is not handed out.
constexpr uint32_t kRandomPatternPass = 2;
// Ten full cycles of the five patterns, so ten different draws of the random one.
constexpr uint32_t kBlockPatternPasses = 50;
constexpr uint32_t kEccOffMacCodes[] = {55, 57, 58};

// Only the value 1 stops a test; a null pointer means that the caller offers no way to stop.
bool MemoryTestStopped(const DAKT_STOP* stop) { return stop != nullptr && *stop == 1; }

// One C library value scaled to 16 bits.
uint32_t RandomHalfWord() {
    // Widened to 64 bits because a 31-bit value times 65535 does not fit in 32. A draw of
    // 0x40000000 gives 32767, half the range.
    const auto r = static_cast<uint64_t>(std::rand());
    return static_cast<uint32_t>((r * 65535u) >> 31) & 0xFFFFu;
}

VEK_STATUS FifoTestFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8009, "FIFO test failed"); }

bool FifoNeedsEccOff(VEK_ADAPTER_HANDLE handle) {
    const VEK_MAC_TYPE mac = VekGetMacType(handle);
    for (uint32_t code : kEccOffMacCodes) {
        if (mac == code) return true;
    }
    return false;
}

}  // namespace

extern "C" {

// Pass numbers may run on without limit, since the remainder picks the pattern: pass 5 gives
// 0x5A5A5A5A again, and pass 7 has remainder 2 and gives a random word.
uint32_t _DaktPatternForPass(uint32_t pass) {
    static constexpr uint32_t kFixed[kMemoryPatternCount] = {0x5A5A5A5Au, 0xA5A5A5A5u, 0 /* random */, 0x00000000u, 0xFFFFFFFFu};
    const uint32_t index = pass % kMemoryPatternCount;
    if (index != kRandomPatternPass) return kFixed[index];
    // A fresh word each time its pass comes, so repeated runs cover more bits.
    const uint32_t high = RandomHalfWord();
    // Drawn in a statement of its own, so that the order of the two draws is fixed and a given
    // seed leads to the same word. Halves 0x1234 and 0xABCD make 0x1234ABCD.
    const uint32_t low = RandomHalfWord();
    return (high << 16) | low;
}

// Answers how many of the count registers read back wrong, going on after a mismatch so that each
// is logged. An answer of 0 also covers an empty range, a missing node and a stop before the first
// mismatch.
uint32_t _DaktBlockMemoryTest(DAKT_ADAPTER_NODE* node, uint32_t offset, uint32_t start_value, uint32_t pattern_mask,
                              uint32_t count, uint32_t stride, DAKT_STOP* stop) {
    if (count == 0 || MemoryTestStopped(stop) || node == nullptr) return 0;
    uint32_t mismatches = 0;
    // The value read is compared whole, without masking, so bits outside pattern_mask must read as
    // zero. Start value 0x5A5A5A5A with mask 0xFFFF expects exactly 0x00005A5A.
    const uint32_t expected = start_value & pattern_mask;
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0 && MemoryTestStopped(stop)) break;
        // The stride is in the register offset's own units: offset 0x100 with stride 4 puts index
        // 3 at 0x10C.
        const uint32_t address = offset + i * stride;
        VekWriteMacRegister32(node->AdapterHandle, address, start_value);
        uint32_t value = 0;
        VekReadMacRegister32(node->AdapterHandle, address, &value);
        if (value == expected) continue;
        VekMaskedDebugPrint(kMaskFailure, "_DaktBlockMemoryTest:\n");
        VekMaskedDebugPrint(kMaskFailure, "Error occurred at address: %lX\n", static_cast<unsigned long>(address));
        VekMaskedDebugPrint(kMaskFailure, "Index:  %d\n", static_cast<int>(i));
        VekMaskedDebugPrint(kMaskFailure, "StartValue:  %lX\n", static_cast<unsigned long>(start_value));
        VekMaskedDebugPrint(kMaskFailure, "PatternMask: %lX\n", static_cast<unsigned long>(pattern_mask));
        VekMaskedDebugPrint(kMaskFailure, "ReadValue:   %lX\n", static_cast<unsigned long>(value));
        VekMaskedDebugPrint(kMaskFailure, "(StartValue & PatternMask): %lX\n", static_cast<unsigned long>(expected));
        ++mismatches;
    }
    return mismatches;
}

// Two masks act at different points: value_mask trims what is written, pattern_mask then trims
// what is expected back. Pattern 0xA5A5A5A5 with value_mask 0xFFFF writes 0x0000A5A5, and a
// pattern_mask of 0xFF expects 0xA5. The first pass with mismatches ends the test and its count is
// the answer.
uint32_t _DaktBlockMemoryPatternTest(DAKT_ADAPTER_NODE* node, uint32_t offset, uint32_t pattern_mask,
                                     uint32_t value_mask, uint32_t count, DAKT_STOP* stop) {
    _DaktSeedRandom();
    for (uint32_t pass = 0; pass < kBlockPatternPasses && !MemoryTestStopped(stop); ++pass) {
        const uint32_t pattern = _DaktPatternForPass(pass);
        VekMaskedDebugPrint(kMaskTest, "Running pattern test with pattern 0x%08x\n", pattern);
        const uint32_t errors =
            _DaktBlockMemoryTest(node, offset, value_mask & pattern, pattern_mask, count, 4, stop);
        if (errors != 0) {
            VekMaskedDebugPrint(kMaskFailure, "Error count at %d, quitting test\n", static_cast<int>(errors));
            return errors;
        }
    }
    return 0;
}

// Runs each of the five patterns once over the FIFO's first words. Stop is looked at between
// passes only, so a pass that has begun runs to its end or to its first failure.
VEK_STATUS _DaktFifoPatternTest(DAKT_ADAPTER_NODE* node, uint32_t words, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (FifoNeedsEccOff(handle)) {
        // Error correction would mend the very bits the test writes.
        VEK_STATUS status = VekConfigureEcc(handle, 0);
        // Nothing has been written to the FIFO at this point, so a refusal leaves its contents
        // alone.
        if (status != VEK_SUCCESS) return status;
    }
    _DaktSeedRandom();
    VEK_STATUS result = VEK_SUCCESS;
    for (uint32_t pass = 0; pass < kMemoryPatternCount; ++pass) {
        if (MemoryTestStopped(stop)) return result;
        const uint32_t pattern = _DaktPatternForPass(pass);
        VekMaskedDebugPrint(kMaskTest, "Running pattern test with pattern 0x%08x\n", pattern);
        for (uint32_t i = 0; i < words; ++i) {
            VekWriteFifo32(handle, i, pattern);
            uint32_t value = 0;
            VekReadFifo32(handle, i, &value);
            if (value == pattern) continue;
            VekMaskedDebugPrint(kMaskFailure,
                                "_DaktFifoPatternTest: DWORD %d ReadValue 0x%08x but expected 0x%08x. Rereading..\n",
                                static_cast<int>(i), value, pattern);
            // Cleared so that the first reading cannot be taken for the second. A word fails only
            // when both readings differ from the pattern.
            value = 0;
            VekReadFifo32(handle, i, &value);
            if (value == pattern) continue;
            VekMaskedDebugPrint(kMaskFailure,
                                "_DaktFifoPatternTest: DWORD %d ReadValue 0x%08x but expected 0x%08x. Failing..\n",
                                static_cast<int>(i), value, pattern);
            result = FifoTestFailed();
            // Leaves this pass only: the remaining patterns still run, and the failure stays in
            // result.
            break;
        }
    }
    return result;
}

// Stops the adapter before the pattern test overwrites the packet FIFO. The size is in bytes and
// the test counts 32-bit words, so 0x2000 bytes become 0x800 words.
VEK_STATUS _DaktGenericTestFifo(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    FifoTestFailed();  // registers the text for whoever shows the status
    const uint32_t bytes = VekGetFifoSize(node->AdapterHandle);
    VekMaskedDebugPrint(kMaskTest, "Entering generic FIFO test.\n");
    VekStopAdapter(node->AdapterHandle);
    return _DaktFifoPatternTest(node, bytes / 4, stop);
}

VEK_STATUS _DaktTestEepromChecksum(DAKT_ADAPTER_NODE* node, uint32_t checksum_word) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekStopAdapter(handle);
    uint16_t stored = 0;
    VekReadEeprom16(handle, checksum_word, &stored);
    uint16_t computed = 0;
    VekCalculateEepromChecksum(handle, &computed);
    if (stored != computed) return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8006, "EEPROM test failed");
    const VEK_STATUS size_word = VekVerifyEepromSizeWord(handle);
    // A part for which the library has no size word check passes on its checksum alone.
    if (size_word == VEK_SUCCESS || size_word == VEK_NOT_IMPLEMENTED) return VEK_SUCCESS;
    return VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x7019, "EEPROM is unconfigured");
}

// Word 0x30 goes to a probe value and back, each time with the checksum
// rewritten; a restore that does not read back may have left the word
// damaged, which the log says.
VEK_STATUS _DaktWritePxeWordAndRestore(VEK_ADAPTER_HANDLE handle) {
    constexpr uint32_t kPxeWord = 0x30;
    constexpr uint16_t kProbe = 0xDEAD;
    const auto read = [handle] {
        uint16_t value = 0;
        VekReadEeprom16(handle, kPxeWord, &value);
        return value;
    };
    const auto failed = [] { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8006, "EEPROM test failed"); };
    // Must be read before the probe goes in: this is the only copy of the old word.
    const uint16_t saved = read();
    VekWriteEeprom16(handle, kPxeWord, kProbe);
    const VEK_STATUS committed = VekUpdateEepromChecksum(handle);
    VekDelayMilliseconds(100);
    uint16_t value = read();
    VEK_STATUS result = VEK_SUCCESS;
    if (committed != VEK_SUCCESS) {
        // The word read back may be the library's own copy of the image: an
        // update the NVM refused wrote nothing, whatever the read shows.
        VekMaskedDebugPrint(kMaskFailure, "Eeprom write test failed. The checksum update answered 0x%08x\n", committed);
        result = failed();
    } else if (value != kProbe) {
        VekMaskedDebugPrint(kMaskFailure, "Eeprom write test failed. Wrote 0x%04x and read 0x%04x\n", kProbe, value);
        result = failed();
    }
    // Done even after a failed probe, because the word may have changed all the same.
    VekWriteEeprom16(handle, kPxeWord, saved);
    const VEK_STATUS restored = VekUpdateEepromChecksum(handle);
    VekDelayMilliseconds(100);
    value = read();
    // A refused restore counts only when the probe's update was accepted. If both were refused and
    // the old word reads back, result already holds the probe's failure and is returned below.
    if (value != saved || (restored != VEK_SUCCESS && committed == VEK_SUCCESS)) {
        VekMaskedDebugPrint(kMaskFailure,
                            "Eeprom write test failed. Wrote 0x%04x and read 0x%04x. Eeprom PXE word 0x%04x may be "
                            "corrupted.\n",
                            saved, value, kPxeWord);
        return failed();
    }
    return result;
}

}  // extern "C"
