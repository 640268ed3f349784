// The gigabit family's register tests: the pattern matrices of the parts
// before the Q315, the reset-default table of the Q315 and later parts, the
// PHY register test both end with, and the circuit-breaker register test.
// The parts that run no matrix still fail when register 0 never answers (0
// or all ones, three reads): a part whose registers do not answer has not
// passed a register test.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_families.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Tests a gigabit adapter's registers, either by writing patterns and reading them back or by
// comparing registers with the values a reset should leave. Constant tables hold offsets, masks
// and expected values; the entry points pick or adjust a table by the adapter's MAC code and hand
// its rows to shared checkers or walk them directly. The MAC registers come first and the PHY
// last, because the PHY check needs a part that has been reset and stopped. The tests overwrite
// live registers and reset the part, so the adapter must not be carrying other traffic meanwhile.
#define DAKT_SOURCE "./src/dakt_gigabit_registers"

namespace dakt_gigabit_registers {

// The matrix test, the register 0 check and the circuit-breaker test share this code, so the log
// or the failing offset is what tells them apart.
VEK_STATUS RegisterFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8001, "Register test failed"); }
VEK_STATUS PhyRegisterFailed() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8011, "PHY register test failed");
}
// Kept apart from 0x8011: here the PHY came out of its reset with the right bits, but the pattern
// written to register 4 did not read back.
VEK_STATUS PhyWriteFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8013, "PHY write failed"); }

// The four fields go to _DaktBlockMemoryPatternTest in this order. The count is 1 except for the
// block that starts at 0x5200.
struct MatrixRow {
    uint32_t offset;
    uint32_t compare_mask;
    uint32_t write_mask;
    uint32_t count;
};

// Used for MAC codes below VEK_MAC_HAPT_Q304. The row count is repeated as a plain 25 where the
// matrix is picked; if just the array grows, its new last row goes untested.
constexpr MatrixRow Global_Q303RegTestMatrix[25] = {
    {0x0038, 0xFFFF, 0xFFFFFFFF, 1},         {0x2800, 0xFFFFF000, 0xFFFFFFFF, 1},
    {0x2900, 0xFFFFF000, 0xFFFFFFFF, 1},     {0x2804, 0xFFFFFFFF, 0xFFFFFFFF, 1},
    {0x2904, 0xFFFFFFFF, 0xFFFFF000, 1},     {0x2808, 0xFFF80, 0xFFFFF, 1},
    {0x2908, 0xFFF80, 0xFFFFF, 1},           {0x2810, 0xFFFF, 0xFFFF, 1},
    {0x2910, 0xFFFF, 0xFFFF, 1},             {0x2818, 0xFFFF, 0xFFFF, 1},
    {0x2918, 0xFFFF, 0xFFFF, 1},             {0x05200, 0xFFFFFFFF, 0xFFFFFFFF, 128},
    {0x2168, 0xFFF8, 0xFFF, 1},              {0x2160, 0x8000FFF8, 0x8000FFF8, 1},
    {0x0170, 0xFFFF, 0xFFFF, 1},             {0x0178, 0xC000FFFF, 0xC000FFFF, 1},
    {0x0408, 0xFFFFFFC0, 0xFFFFFFF, 1},      {0x040C, 0xFFFFFFFF, 0xFFFFFFF, 1},
    {0x0410, 0x3FFFFFFF, 0x3FFFFFFF, 1},     {0x3800, 0xFFFFF000, 0xFFFFFFF, 1},
    {0x3804, 0xFFFFFFFF, 0xFFFFFFF, 1},      {0x3808, 0xFFF80, 0xFFFFF, 1},
    {0x3810, 0xFFFF, 0xFFFF, 1},             {0x3818, 0xFFFF, 0xFFFF, 1},
    {0x3820, 0xFFFF, 0xFFFF, 1},
};

// The fallback matrix, for codes that are neither in the range from SOV8 to HOB_GEN5 nor below
// Q304. Its 19 is likewise repeated where the matrix is picked.
constexpr MatrixRow Global_Q304RegTestMatrix[19] = {
    {0x0038, 0xFFFF, 0xFFFFFFFF, 1},     {0x2820, 0xFFFF, 0xFFFFFFFF, 1},
    {0x2800, 0xFFFFFFF0, 0xFFFFFFFF, 1}, {0x2804, 0xFFFFFFFF, 0xFFFFFFFF, 1},
    {0x2808, 0xFFF80, 0xFFFFF, 1},       {0x2810, 0xFFFF, 0xFFFF, 1},
    {0x2818, 0xFFFF, 0xFFFF, 1},         {0x05200, 0xFFFFFFFF, 0xFFFFFFFF, 128},
    {0x2168, 0xFFF8, 0xFFF8, 1},         {0x2160, 0x8000FFF8, 0x8000FFF8, 1},
    {0x0170, 0xFFFF, 0xFFFF, 1},         {0x0178, 0xC000FFFF, 0xC000FFFF, 1},
    {0x0410, 0x3FFFFFFF, 0x3FFFFFFF, 1}, {0x3800, 0xFFFFFFF0, 0xFFFFFFFF, 1},
    {0x3804, 0xFFFFFFFF, 0xFFFFFFFF, 1}, {0x3808, 0xFFF80, 0xFFFFF, 1},
    {0x3810, 0xFFFF, 0xFFFF, 1},         {0x3818, 0xFFFF, 0xFFFF, 1},
    {0x3820, 0xFFFF, 0xFFFF, 1},
};

// The Q304 matrix without its first row and the row of 0x0178, and with 32
// multicast-table registers.
constexpr MatrixRow Global_LudoRegTestMatrix[17] = {
    {0x2820, 0xFFFF, 0xFFFFFFFF, 1},     {0x2800, 0xFFFFFFF0, 0xFFFFFFFF, 1},
    {0x2804, 0xFFFFFFFF, 0xFFFFFFFF, 1}, {0x2808, 0xFFF80, 0xFFFFF, 1},
    {0x2810, 0xFFFF, 0xFFFF, 1},         {0x2818, 0xFFFF, 0xFFFF, 1},
    {0x05200, 0xFFFFFFFF, 0xFFFFFFFF, 32}, {0x2168, 0xFFF8, 0xFFF8, 1},
    {0x2160, 0x8000FFF8, 0x8000FFF8, 1}, {0x0170, 0xFFFF, 0xFFFF, 1},
    {0x0410, 0x3FFFFFFF, 0x3FFFFFFF, 1}, {0x3800, 0xFFFFFFF0, 0xFFFFFFFF, 1},
    {0x3804, 0xFFFFFFFF, 0xFFFFFFFF, 1}, {0x3808, 0xFFF80, 0xFFFFF, 1},
    {0x3810, 0xFFFF, 0xFFFF, 1},         {0x3818, 0xFFFF, 0xFFFF, 1},
    {0x3820, 0xFFFF, 0xFFFF, 1},
};

// offset, compare mask, expected; rows 12 to 18 are skipped unless a code
// takes them in.
struct ResetRow {
    uint32_t offset;
    // Each expected value lies inside its row's mask, as 0x200 lies inside 0xE403F706 for offset
    // 0x0000. Keep this so when changing a row.
    uint32_t mask;
    uint32_t expected;
    // Copied to PassFlag as 1, the marker that takes a row out of the check.
    bool skipped;
};
constexpr ResetRow kQ315ResetDefaults[19] = {
    {0x0000, 0xE403F706, 0x200, false},       {0x0018, 0xE923B03F, 0, false},
    {0x0010, 0xFFFF80F0, 0x10, false},        {0x0014, 1, 0, false},
    {0x001C, 0xFFFFFFB0, 0, false},           {0x0028, 0xFFFFFFFF, 0x00C28001, false},
    {0x002C, 0xFFFFFFFF, 0x100, false},       {0x0030, 0xFFFFFFFF, 0x8808, false},
    {0x0038, 0xFFFFFFFF, 0x81008100, false},  {0x0170, 0xFFFFFFFF, 0, false},
    {0x0178, 0x7FFF0000, 0, false},           {0x103C, 0xFFFF0000, 0, false},
    {0x5800, 0xFFFFFFFF, 0, true},            {0x5B00, 0xFFFFFFFF, 0x41804, true},
    {0x4200, 0xFFFFFFFF, 8, true},            {0x0100, 0xFFFFFFFF, 0x400000, true},
    {0x0400, 0xFFFFFFFF, 0xA40400F8, true},   {0x5CB0, 0xFFFFFFFF, 0, true},
    {0x5820, 0xFFFFFFFF, 0x62004003, true},
};
// Must equal the size of kQ315ResetDefaults: the builder indexes both tables with it, and it sizes
// the entry array on the test's stack.
constexpr uint32_t kQ315Rows = 19;

uint32_t Read32(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    // Starting from 0 makes a read that stores nothing look like a register holding 0, which the
    // register 0 check counts as no answer.
    uint32_t value = 0;
    VekReadMacRegister32(handle, offset, &value);
    return value;
}

bool Copper(VEK_ADAPTER_HANDLE handle) { return VekGetMediaType(handle) == kMediaCopper; }

// The reset clears test patterns out of the registers, and the stop after it leaves the adapter
// idle for the next step.
void ResetAndStop(VEK_ADAPTER_HANDLE handle) {
    VekResetAdapter(handle);
    VekStopAdapter(handle);
}

// The reset-default table as a code's part leaves reset.
void BuildQ315Table(DAKT_ADAPTER_NODE* node, DAKT_REGISTER_TEST_ENTRY* rows) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t code = VekGetMacType(handle);
    for (uint32_t i = 0; i < kQ315Rows; ++i) {
        std::memset(&rows[i], 0, sizeof(rows[i]));
        rows[i].Offset = kQ315ResetDefaults[i].offset;
        rows[i].Mask = kQ315ResetDefaults[i].mask;
        rows[i].ExpectedValue = kQ315ResetDefaults[i].expected;
        rows[i].PassFlag = kQ315ResetDefaults[i].skipped ? 1 : 0;
    }
    // The changes from here on overlap, so their order counts. Row 2 gets a new expected value
    // here, yet the step for codes from Q401 up takes the row out altogether if the code meets
    // that condition too.
    if (code == VEK_MAC_HAPT_Q410 || code == VEK_MAC_HAPT_Q411) rows[2].ExpectedValue = 0x80010;
    if (code == VEK_MAC_HAPT_Q411) rows[4].PassFlag = rows[11].PassFlag = 1;
    // 3894652991 is 0xE823B03F, the table's 0xE923B03F without bit 24, so that bit may read either
    // way on these codes.
    if (code >= VEK_MAC_HAPT_Q410) rows[1].Mask = 3894652991u;
    VEK_FLASH_INFO flash;
    // The flash data is fetched for codes from Q401 up, which covers the Q401 test further down.
    // Zeroing it first means a structure left unfilled shows FlashId 0 and not 0xFFFF.
    std::memset(&flash, 0, sizeof(flash));
    if (code >= VEK_MAC_HAPT_Q401) {
        rows[2].PassFlag = rows[11].PassFlag = 1;
        // Row 3 is offset 0x0014: both low bits must now read 1, where the table wants bit 0 to be
        // 0. Row 4, offset 0x001C, gets an empty mask, so none of its bits count.
        rows[3].Mask = 3;
        rows[3].ExpectedValue = 3;
        rows[4].Mask = 0;
        rows[4].ExpectedValue = 0;
        VekGetFlashInfoStructure(handle, &flash);
    }
    if (code == VEK_MAC_HAPT_Q406) {
        // Bit 7 of register 0 is left out and the other 31 bits must match. Rows 15 to 17, offsets
        // 0x0100, 0x0400 and 0x5CB0, join the check for this code.
        rows[0].Mask = 0xFFFFFF7F;
        rows[0].ExpectedValue = 0x081C0641;
        rows[15].PassFlag = rows[16].PassFlag = rows[17].PassFlag = 0;
    }
    if (code == VEK_MAC_HAPT_Q402 || (code == VEK_MAC_HAPT_Q401 && flash.FlashId == 0xFFFF)) {
        rows[3].PassFlag = 1;
        const uint32_t straps = Read32(handle, 0x5B78);
        const uint16_t device = node->DeviceInformation.DeviceId;
        // Rows 12 to 14 are offsets 0x5800, 0x5B00 and 0x4200. Device 0x15F6 gets them whatever
        // the straps say; a Q401 with device 0x1531 needs bit 7 as well, so straps of 0x40 leave
        // the rows out.
        if (device == 0x15F6 || (code == VEK_MAC_HAPT_Q401 && (straps & 0x80) != 0 && device == 0x1531)) {
            rows[12].PassFlag = rows[13].PassFlag = rows[14].PassFlag = 0;
        }
    }
}

}  // namespace dakt_gigabit_registers

extern "C" {

// Makes up to three attempts of the same three steps: reset the PHY, check what the reset left in
// register 4, then write that register and read it back. The first good attempt ends the test.
// Otherwise the last attempt's status is returned, and earlier failures show in the log alone.
VEK_STATUS _DaktHaptTestPhyRegisters(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_registers;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Testing PHY registers\n");
    if (VekGetMacType(handle) == VEK_MAC_HAPT_SOV8) {
        ResetAndStop(handle);
        VekDelayMilliseconds(500);
    }
    // This pattern fails the reset check by itself, as 0x0C61 & 0x1E0 is 0x60. If a failed attempt
    // leaves it in register 4, the next attempt gets past that check only when its reset really
    // took effect.
    constexpr uint16_t kPattern = 0x0C61;
    VEK_STATUS result = PhyRegisterFailed();
    for (int attempt = 0; attempt < 3; ++attempt) {
        VEK_HAPT_DIAGNOSTIC_FACTS facts;
        // Zeroed so that facts left unfilled give PHY type 0, which takes the full adapter reset
        // below.
        std::memset(&facts, 0, sizeof(facts));
        _VekHaptGetDiagnosticFacts(handle, FALSE, &facts);
        const uint32_t phy = facts.PhyType;
        uint16_t default_value = 0x01E0;
        if (phy == 3 || phy == 4 || phy == 6 || phy == 8) {
            VekMaskedDebugPrint(kMaskTest, "Soft reset the PHY\n");
            uint16_t control = 0;
            VekReadPhyRegister16(handle, 0, &control);
            // Bit 15 of register 0 is the standard PHY reset bit; the other control bits go back
            // as they were read.
            VekWritePhyRegister16(handle, 0, static_cast<uint16_t>(control | 0x8000));
            default_value = 0x0DE1;
        } else {
            VekMaskedDebugPrint(kMaskTest, "Perform full adapter RESET to reset PHY\n");
            ResetAndStop(handle);
        }
        // The PHY needs time to come out of its reset; reading register 4 too soon could fail a
        // good part.
        VekDelayMilliseconds(1000);
        _VekHaptGetDiagnosticFacts(handle, TRUE, &facts);  // the PHY parameters again
        uint16_t value = 0;
        VekReadPhyRegister16(handle, 4, &value);
        // Bits 5 to 8 advertise 10 and 100 Mb/s in half and full duplex, and all four must be set
        // after a reset: 0x01E1 passes, 0x0061 does not.
        if ((value & 0x1E0) != 0x1E0) {
            result = PhyRegisterFailed();
            VekMaskedDebugPrint(kMaskFailure, "PHY Reset Test FAILED - PHY reg %d read 0x%04x after reset\n", 4, value);
            continue;
        }
        VekWritePhyRegister16(handle, 4, kPattern);
        value = 0;
        VekReadPhyRegister16(handle, 4, &value);
        if (value == kPattern) {
            // The value put back is a constant that goes with the kind of reset, 0x0DE1 after a
            // soft reset and 0x01E0 after an adapter reset, not the value read above.
            VekWritePhyRegister16(handle, 4, default_value);
            return VEK_SUCCESS;
        }
        result = PhyWriteFailed();
        VekMaskedDebugPrint(kMaskFailure, "PHY Read/Write Test FAILED - PHY reg %d wrote 0x%04x but read 0x%04x\n", 4,
                            kPattern, value);
    }
    return result;
}

// Past the null check failing_offset is written on every path: the offset of the first failing
// row, 0 when register 0 gives no answer, or 0xFFFFFFFF once the MAC registers have passed. A PHY
// failure after that therefore returns an error together with 0xFFFFFFFF.
VEK_STATUS _DaktHaptTestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* failing_offset, DAKT_STOP* stop) {
    using namespace dakt_gigabit_registers;
    if (node == nullptr || failing_offset == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t code = VekGetMacType(handle);
    VekMaskedDebugPrint(kMaskTest, "Entering Gigabit hapt register test\n");
    VekMaskedDebugPrint(kMaskTest, "Stopping the adapter\n");
    // The patterns go into registers that running traffic would use, so the adapter has to be
    // stopped before the first write.
    VekStopAdapter(handle);
    if (code == VEK_MAC_HAPT_HOB || code == VEK_MAC_HAPT_HOB2) {
        // These parts run no matrix; a register 0 that never answers is
        // still a failed register test.
        bool answered = false;
        // One good answer is enough: reads of 0, 0xFFFFFFFF and then 0x241 pass on the third try.
        // All ones is what a PCI read commonly returns when no device responds.
        for (int i = 0; i < 3 && !answered; ++i) {
            const uint32_t value = Read32(handle, 0);
            answered = value != 0 && value != 0xFFFFFFFFu;
            if (!answered) VekMaskedDebugPrint(kMaskFailure, "CTRL Reg read: 0x%08x\n", value);
        }
        if (!answered) {
            *failing_offset = 0;
            VekMaskedDebugPrint(kMaskFailure, "Last register tested CSR offset %08x\n", 0);
            VekMaskedDebugPrint(kMaskTest, "Resetting the adapter to clear bad values in registers\n");
            ResetAndStop(handle);
            return RegisterFailed();
        }
    } else {
        // The pointer and its row count must change together, since the loop has no other bound.
        const MatrixRow* matrix = Global_Q304RegTestMatrix;
        uint32_t rows = 19;
        // This range is tested before the check against Q304, so a code inside it gets the shorter
        // matrix whatever its order relative to Q304.
        if (code >= VEK_MAC_HAPT_SOV8 && code <= VEK_MAC_HAPT_HOB_GEN5) {
            matrix = Global_LudoRegTestMatrix;
            rows = 17;
        } else if (code < VEK_MAC_HAPT_Q304) {
            matrix = Global_Q303RegTestMatrix;
            rows = 25;
        }
        // For codes in this range the failure details are printed under the general test mask, so
        // failure output alone does not show them.
        const uint32_t detail_mask =
            code >= VEK_MAC_HAPT_SOV8 && code <= VEK_MAC_HAPT_HOB_GEN5 ? kMaskTest : kMaskFailure;
        for (uint32_t i = 0; i < rows; ++i) {
            const MatrixRow& row = matrix[i];
            VekMaskedDebugPrint(kMaskTest, "Testing register %08x\n", row.offset);
            const uint32_t errors =
                _DaktBlockMemoryPatternTest(node, row.offset, row.compare_mask, row.write_mask, row.count, stop);
            // The run ends at the first row with errors, so later rows are not tested and
            // failing_offset names the earliest bad one.
            if (errors == 0) continue;
            *failing_offset = row.offset;
            VekMaskedDebugPrint(detail_mask, "MAC register test failed with %d errors\n", static_cast<int>(errors));
            VekMaskedDebugPrint(detail_mask, "Last register tested CSR offset %08x\n", row.offset);
            VekMaskedDebugPrint(kMaskTest, "Resetting the adapter to clear bad values in registers\n");
            ResetAndStop(handle);
            return RegisterFailed();
        }
    }
    *failing_offset = 0xFFFFFFFFu;
    VekMaskedDebugPrint(kMaskTest, "Resetting the adapter to clear bad values in registers\n");
    ResetAndStop(handle);
    // From here the PHY test's status becomes the result. Media other than copper, and codes below
    // Q305, end with the MAC result.
    if (Copper(handle) && code >= VEK_MAC_HAPT_Q305) return _DaktHaptTestPhyRegisters(node);
    return VEK_SUCCESS;
}

// Resets the part and compares its registers with their defaults instead of writing patterns. The
// PHY test follows when the table matched and the medium is copper.
VEK_STATUS _DaktQ315TestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* failing_offset, DAKT_STOP* stop) {
    using namespace dakt_gigabit_registers;
    (void)failing_offset;  // the table's rows log their own mismatches
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    DAKT_REGISTER_TEST_ENTRY rows[kQ315Rows];
    BuildQ315Table(node, rows);
    VekMaskedDebugPrint(kMaskTest, "Entering Gigabit Q315 register test rows = %d\n", static_cast<int>(kQ315Rows));
    // With test output on, the register reads and writes are shown too.
    uint32_t level = 0xFFFFFFFFu;
    // The marker value stays in level unless the push stores an earlier level there, and the end
    // of the function uses it to tell whether there is anything to pop. There is a single return
    // after this point, so the mask is put back on success and failure alike.
    VekPushDebugPrintMask(kMaskTest, 6, &level, TRUE);
    VekMaskedDebugPrint(kMaskTest, "Issuing a ctrl.reset to reset the register set\n");
    // Bit 26 of register 0 starts the reset; the other bits are written as read. Nothing may
    // program the part between this and the comparison, or the defaults would be gone.
    VekWriteMacRegister32(handle, 0, Read32(handle, 0) | 0x4000000u);
    VekMaskedDebugPrint(kMaskTest, "Checking register set after reset for expected values\n");
    VekDelayMilliseconds(100);
    VEK_STATUS result = _DaktCheckRegisterValues(node, rows, kQ315Rows, stop);
    if (result == VEK_SUCCESS) {
        ResetAndStop(handle);
        if (Copper(handle)) result = _DaktHaptTestPhyRegisters(node);
    }
    if (level != 0xFFFFFFFFu) VekPopDebugPrintMask(kMaskTest, level);
    return result;
}

// Exposed for the tests: the Q315 table as the node's code changes it.
void _DaktQ315GetResetDefaultTable(DAKT_ADAPTER_NODE* node, DAKT_REGISTER_TEST_ENTRY* rows) {
    // Neither this nor the builder checks its pointers: node must be valid and rows must have room
    // for 19 entries.
    dakt_gigabit_registers::BuildQ315Table(node, rows);
}

}  // extern "C"

namespace dakt_gigabit_registers {

// The circuit-breaker register rows: offset, value written, value read
// back, count of consecutive registers (4 bytes apart; 0 skips the row).
// Rows 0 to 17 write 0x55555555 and rows 18 to 35 0xAAAAAAAA to the same
// 18 register blocks.
struct BreakerRow {
    uint32_t offset;
    uint32_t value;
    // Differs from value where a register does not hold all bits. At 0xA940, 0x55555555 reads back
    // as 0x15 and 0xAAAAAAAA as 0x8000002A, so bits 0 to 5 and bit 31 keep what is written.
    uint32_t expected;
    uint32_t count;
};
// The counts stop just short of the neighbouring block: 31 registers from 0xA800 end at 0xA878,
// and 0xA87C has its own row because it reads back differently.
constexpr BreakerRow Global_GribbCBRegTestMatrix[36] = {
    {0xA87C, 0x55555555, 5, 1},
    {0xAC7C, 0x55555555, 5, 1},
    {0xA040, 0x55555555, 0x1001, 32},
    {0xA0C0, 0x55555555, 0x55555555, 31},
    {0xA800, 0x55555555, 0x1010155, 31},
    {0xA8C0, 0x55555555, 0x55555555, 31},
    {0xA940, 0x55555555, 0x15, 31},
    {0xA9C0, 0x55555555, 0x55555555, 31},
    {0xAA40, 0x55555555, 0x55, 31},
    {0xAAC0, 0x55555555, 0x15, 31},
    {0xAB40, 0x55555555, 0x555, 31},
    {0xAC00, 0x55555555, 0x1010155, 31},
    {0xACC0, 0x55555555, 0x55555555, 31},
    {0xAD40, 0x55555555, 0x15, 31},
    {0xADC0, 0x55555555, 0x55555555, 31},
    {0xAE40, 0x55555555, 0x55, 31},
    {0xAEC0, 0x55555555, 0x15, 31},
    {0xAF40, 0x55555555, 0x555, 31},
    {0xA87C, 0xAAAAAAAA, 0xB, 1},
    {0xAC7C, 0xAAAAAAAA, 0xB, 1},
    {0xA040, 0xAAAAAAAA, 2, 32},
    {0xA0C0, 0xAAAAAAAA, 0xAAAAAAAA, 31},
    {0xA800, 0xAAAAAAAA, 0x202022A, 31},
    {0xA8C0, 0xAAAAAAAA, 0xAAAAAAAA, 31},
    {0xA940, 0xAAAAAAAA, 0x8000002A, 31},
    {0xA9C0, 0xAAAAAAAA, 0xAAAAAAAA, 31},
    {0xAA40, 0xAAAAAAAA, 0xAA, 31},
    {0xAAC0, 0xAAAAAAAA, 0x2A, 31},
    {0xAB40, 0xAAAAAAAA, 0xAAA, 31},
    {0xAC00, 0xAAAAAAAA, 0x202022A, 31},
    {0xACC0, 0xAAAAAAAA, 0xAAAAAAAA, 31},
    {0xAD40, 0xAAAAAAAA, 0x8000002A, 31},
    {0xADC0, 0xAAAAAAAA, 0xAAAAAAAA, 31},
    {0xAE40, 0xAAAAAAAA, 0xAA, 31},
    {0xAEC0, 0xAAAAAAAA, 0x2A, 31},
    {0xAF40, 0xAAAAAAAA, 0xAAA, 31},
};

}  // namespace dakt_gigabit_registers

extern "C" {

VEK_STATUS _DaktQ315TestCircuitBreakerRegisters(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_registers;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Failure is the starting value, so a part whose breaker is not enabled or not reported fails
    // without a single pattern being written.
    VEK_STATUS result = RegisterFailed();
    VekMaskedDebugPrint(kMaskTest, "Entering Gigabit Q315 Circuit Breaker Register Test\n");
    uint32_t capability = Read32(handle, 0x5B84);
    const bool shortcut = node->DeviceInformation.DeviceId == 0xF0E0;
    if (shortcut) {
        // For this device the test sets the two enable bits itself and supplies the capability bit
        // in its local copy. Other devices must show both already.
        VekWriteMacRegister32(handle, 0xA000, Read32(handle, 0xA000) | 3);
        capability |= 0x8;
    }
    // 0xA000 is read again, so the enable bits count only if the register really kept them.
    if ((Read32(handle, 0xA000) & 3) == 3 && (capability & 0x8) != 0) {
        result = VEK_SUCCESS;
        for (const BreakerRow& row : Global_GribbCBRegTestMatrix) {
            // The break in the inner loop leaves one row; this check is what then ends the whole
            // table.
            if (result != VEK_SUCCESS) break;
            for (uint32_t i = 0; i < row.count; ++i) {
                VekWriteMacRegister32(handle, row.offset + 4 * i, row.value);
                const uint32_t read = Read32(handle, row.offset + 4 * i);
                if (read == row.expected) continue;
                VekMaskedDebugPrint(kMaskFailure,
                                    "Offset 0x%08x not expected value. Expected = 0x%08x, Register = 0x%08x\n",
                                    row.offset, row.expected, read);
                result = RegisterFailed();
                break;
            }
        }
    }
    // Reached after pass and failure alike, because the loops break instead of returning. It
    // clears both enable bits and does not put an earlier value back.
    if (shortcut) VekWriteMacRegister32(handle, 0xA000, Read32(handle, 0xA000) & ~3u);
    return result;
}

}  // extern "C"
