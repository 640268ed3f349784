// The register table walkers: each row is written (when asked), read back and
// judged against its mask and expected value. A mismatch fails the table but
// the walk goes on, so that one run shows every bad row.
#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "vek_device.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Drives register checks from tables owned by the caller and writes each verdict back into its
// row, so the table is both input and report. The MAC walker takes a row that already passed as
// settled, while the PHY walker judges each row it reaches and puts written registers back. Failed
// PHY accesses before the comparison end the walk at once, unlike mismatches. The bit comparison
// at the end serves masked checks elsewhere, such as those of register scripts.
#define DAKT_SOURCE "./src/dakthw_registers"

namespace {

VEK_STATUS RegisterTestFailed() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8001, "Register test failed");
}

bool WalkStopped(const DAKT_STOP* stop) { return stop != nullptr && *stop == 1; }

// A PHY row packs two numbers into Offset, page above and register below: 0x00020010 is register
// 0x10 on page 2.
uint16_t PhyPage(const DAKT_REGISTER_TEST_ENTRY& row) { return static_cast<uint16_t>(row.Offset >> 16); }
uint16_t PhyRegister(const DAKT_REGISTER_TEST_ENTRY& row) { return static_cast<uint16_t>(row.Offset & 0xFFFFu); }

}  // namespace

extern "C" {

// An empty table or an early stop answers success before the pointers are looked at, so null rows
// are fine with a count of 0.
VEK_STATUS _DaktWalkRegisterRows(DAKT_ADAPTER_NODE* node, void* rows, uint32_t count, DAKT_STOP* stop) {
    if (count == 0 || WalkStopped(stop)) return VEK_SUCCESS;
    if (node == nullptr || rows == nullptr) return VEK_INVALID_PARAMETER;
    auto* table = static_cast<DAKT_REGISTER_TEST_ENTRY*>(rows);
    VEK_STATUS result = VEK_SUCCESS;
    for (uint32_t i = 0; i < count; ++i) {
        DAKT_REGISTER_TEST_ENTRY& row = table[i];
        if (row.WriteFlag == 1) {
            // A WriteMask of 0 means that the row has none of its own and Mask is used. WriteValue
            // 0xFFFFFFFF with Mask 0x0000FFFF then writes 0x0000FFFF.
            const uint32_t write_mask = row.WriteMask != 0 ? row.WriteMask : row.Mask;
            VekWriteMacRegister32(node->AdapterHandle, row.Offset, row.WriteValue & write_mask);
            VekDelayMicroseconds(row.DelayMicroseconds);
        }
        // A row marked as passed is written again but neither read nor judged. A caller that wants
        // a fresh verdict has to clear PassFlag first.
        if (row.PassFlag != 1) {
            uint32_t value = 0;
            VekReadMacRegister32(node->AdapterHandle, row.Offset, &value);
            row.ValueRead = value;
            const uint32_t masked = value & row.Mask;
            // ExpectedValue is not masked here, so it may hold no bits outside Mask. With Mask
            // 0xFF00 a reading of 0x5678 becomes 0x5600, which an expected 0x5678 would not match.
            if (masked == row.ExpectedValue) {
                row.PassFlag = 1;
            } else {
                row.PassFlag = 0;
                VekMaskedDebugPrint(kMaskFailure,
                                    "Offset 0x%08x not expected value. Expected/Masked = 0x%08x/0x%08x, "
                                    "Register = 0x%08x\n",
                                    row.Offset, row.ExpectedValue, masked, value);
                result = RegisterTestFailed();
            }
        }
        // Rows after the stop keep the PassFlag and ValueRead they came with.
        if (WalkStopped(stop)) break;
    }
    return result;
}

VEK_STATUS _DaktGenericTestPhyRegisters(DAKT_ADAPTER_NODE* node, DAKT_REGISTER_TEST_ENTRY* rows, uint32_t count,
                                        DAKT_STOP* stop) {
    if (count == 0 || WalkStopped(stop)) return VEK_SUCCESS;
    if (node == nullptr || rows == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_STATUS result = VEK_SUCCESS;
    for (uint32_t i = 0; i < count; ++i) {
        DAKT_REGISTER_TEST_ENTRY& row = rows[i];
        const uint16_t page = PhyPage(row);
        const uint16_t reg = PhyRegister(row);
        uint16_t initial = 0;
        if (row.WriteFlag == 1) {
            // Read before the write because this value is what goes back at the end of the row. If
            // it cannot be read, the register is not written.
            if (VekReadPhyRegister16Ex(handle, page, reg, &initial) != VEK_SUCCESS) {
                VekMaskedDebugPrint(kMaskFailure, "Can't read PHY register %x.%04x initial value.\n", page, reg);
                row.PassFlag = 0;
                return RegisterTestFailed();
            }
            // For a written row ValueRead holds the setting found before the write, not the value
            // judged below.
            row.ValueRead = initial;
            // Mask alone trims the value here, and WriteMask plays no part. Mask 0x00FF with
            // WriteValue 0x1234 writes 0x0034, so bits outside the mask are written as zero.
            const auto written = static_cast<uint16_t>(row.Mask & row.WriteValue);
            if (VekWritePhyRegister16Ex(handle, page, reg, written) != VEK_SUCCESS) {
                VekMaskedDebugPrint(kMaskFailure, "Can't write PHY register %x.%04x.\n", page, reg);
                row.PassFlag = 0;
                return RegisterTestFailed();
            }
            VekDelayMicroseconds(row.DelayMicroseconds);
        }
        uint16_t value = 0;
        if (VekReadPhyRegister16Ex(handle, page, reg, &value) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "Can't read PHY register %x.%04x.\n", page, reg);
            row.PassFlag = 0;
            return RegisterTestFailed();
        }
        // Both sides are cut to the PHY's 16 bits, so upper bits in the table's 32-bit fields do
        // not matter: an ExpectedValue of 0xFFFF1234 counts as 0x1234.
        const uint32_t expected = row.ExpectedValue & 0xFFFFu;
        const uint32_t masked = value & row.Mask & 0xFFFFu;
        if (masked != expected) {
            row.PassFlag = 0;
            VekMaskedDebugPrint(kMaskFailure,
                                "Offset %x.%04x not expected value. Expected/Masked = 0x%04x/0x%04x, "
                                "Register = 0x%04x\n",
                                page, reg, expected, masked, value);
            result = RegisterTestFailed();
        } else {
            row.PassFlag = 1;
        }
        // The table only borrows the PHY: its original setting goes back.
        if (row.WriteFlag == 1 && VekWritePhyRegister16Ex(handle, page, reg, initial) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "Can't write PHY register %x.%04x initial value.\n", page, reg);
            // Overrides a pass given just above: a register that could not be put back fails its
            // row, though the walk goes on.
            row.PassFlag = 0;
            result = RegisterTestFailed();
        }
        // Looked at only after the row's original setting was written back, so a stop does not cut
        // a row in half.
        if (WalkStopped(stop)) break;
    }
    return result;
}

// Answers 1 when value and expected agree in each bit that mask selects below bit_count, and 0 at
// the lowest one that differs. For 0xA5 against 0xA4, mask 0xFE gives 1 and mask 0x01 gives 0. An
// empty mask or a bit_count of 0 gives 1.
uint8_t _DaktCompareMaskedBits(uint32_t value, uint32_t expected, uint32_t mask, uint32_t bit_count) {
    // Shifting a 32-bit one by 32 or more is undefined, hence the cap.
    const uint32_t bits = bit_count > 32 ? 32 : bit_count;
    for (uint32_t bit = 0; bit < bits; ++bit) {
        const uint32_t m = 1u << bit;
        if ((mask & m) != 0 && ((value ^ expected) & m) != 0) {
            VekMaskedDebugPrint(kMaskFailure, "Bit %d mismatch error", static_cast<int>(bit));
            return 0;
        }
    }
    return 1;
}

}  // extern "C"
