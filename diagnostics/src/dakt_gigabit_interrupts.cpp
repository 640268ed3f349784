// The gigabit family's legacy interrupt test: every cause the MAC code's
// table names is set through the cause-set register and must show in the
// cause register while all causes are masked; then each once more with its
// MSI message.
#include <cstring>
#include <initializer_list>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_families.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/dakt_gigabit_interrupts"

namespace dakt_gigabit_interrupts {

// The mask has separate set and clear registers: ones written to kMaskClear mask causes, so
// masking everything takes a write of all ones, not zero.
constexpr uint32_t kCauseRead = 0xC0;
constexpr uint32_t kCauseSet = 0xC8;
constexpr uint32_t kMaskClear = 0xD8;
constexpr uint32_t kMaskSet = 0xD0;

VEK_STATUS InterruptFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8002, "Interrupt test failed"); }

// Bits index the table directly with no range check, so each must be below 32. A value of 0 takes
// back an entry set earlier.
void Set(uint8_t* table, std::initializer_list<int> bits, uint8_t value = 1) {
    for (int bit : bits) table[bit] = value;
}

}  // namespace dakt_gigabit_interrupts

extern "C" {

// Fills 32 bytes, one per cause register bit, where nonzero means the bit is to be tested. The
// caller must supply all 32; a null table is ignored.
void _DaktHaptGetInterruptCauseTable(uint32_t code, uint8_t* table) {
    using namespace dakt_gigabit_interrupts;
    if (table == nullptr) return;
    std::memset(table, 0, 32);
    // The common base, which each branch below extends or trims. For Q313 bit 3 is dropped and
    // five are added, leaving 0, 1, 2, 4, 6, 7, 9 and 15 to 18. A code no branch names gets the
    // last set.
    Set(table, {0, 1, 2, 3, 4, 6, 7});
    if (code == VEK_MAC_HAPT_Q303) {
        Set(table, {5, 8});
    } else if (code == VEK_MAC_HAPT_Q304 || code == VEK_MAC_HAPT_Q305) {
        Set(table, {9, 10});
    } else if (code == VEK_MAC_HAPT_Q313 || code == VEK_MAC_HAPT_Q314) {
        Set(table, {3}, 0);
        Set(table, {9, 15, 16, 17, 18});
    } else if (code >= VEK_MAC_HAPT_SOV8 && code <= VEK_MAC_HAPT_SOV10) {
        Set(table, {5, 9, 12, 15, 16, 17, 18, 19, 20, 21});
    } else if (code == VEK_MAC_HAPT_Q315) {
        Set(table, {9, 10, 11, 12, 13, 14, 18, 20, 21, 22, 23, 24, 25, 26, 28});
    } else if (code == VEK_MAC_HAPT_Q316) {
        Set(table, {1}, 0);
        Set(table, {5, 8, 9, 11, 12, 13, 14, 15, 18, 20, 22, 23, 24, 25, 26, 28, 30});
    } else {
        Set(table, {9, 10, 12, 15, 16});
    }
}

// The value read from the cause register is discarded; the read is made for its effect on the
// register, after the mask has had 10 ms to settle.
void _DaktHaptMaskAllInterrupts(VEK_ADAPTER_HANDLE handle) {
    using namespace dakt_gigabit_interrupts;
    VekWriteMacRegister32(handle, kMaskClear, 0xFFFFFFFFu);
    VekDelayMilliseconds(10);
    uint32_t causes = 0;
    VekReadMacRegister32(handle, kCauseRead, &causes);
}

// Answers 1 when every listed cause showed, 0 for a null node or at the first cause that did not.
// Both outcomes of the loop leave all causes masked.
uint8_t _DaktHaptTestInterruptCauses(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_interrupts;
    if (node == nullptr) return 0;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint8_t table[32];
    _DaktHaptGetInterruptCauseTable(VekGetMacType(handle), table);
    for (int i = 0; i < 32; ++i) {
        if (table[i] == 0) continue;
        const uint32_t bit = 1u << i;
        // Repeated on each pass, so that a cause is raised with everything masked and after a
        // fresh read of the cause register.
        _DaktHaptMaskAllInterrupts(handle);
        VekMaskedDebugPrint(kMaskTest, " Pass %d, Setting ICS for bit %x\n", i, bit);
        VekWriteMacRegister32(handle, kCauseSet, bit);
        VekDelayMilliseconds(10);
        uint32_t causes = 0;
        VekReadMacRegister32(handle, kCauseRead, &causes);
        VekMaskedDebugPrint(kMaskTest, " Pass %d, Read ICR: %x\n", i, causes);
        // Just the bit under test counts: for i = 2 the bit is 0x4, and a reading of 0x14 passes
        // although bit 4 is also up.
        if ((causes & bit) == 0) {
            VekMaskedDebugPrint(kMaskFailure, " Failed. The ICR did not respond to the ICS trigger for bit %d\n", bit);
            _DaktHaptMaskAllInterrupts(handle);
            return 0;
        }
        VekDelayMilliseconds(10);
    }
    _DaktHaptMaskAllInterrupts(handle);
    return 1;
}

// Resets the adapter, so it must not be carrying traffic. The cause test runs first, and the MSI
// test follows only if it passed.
VEK_STATUS _DaktHaptTestAdapterInterrupt(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_interrupts;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t code = VekGetMacType(handle);
    _DaktHaptMaskAllInterrupts(handle);
    VekMaskedDebugPrint(kMaskTest, "Resetting Adapter to put into known state.\n");
    VekResetAdapter(handle);
    if (code > VEK_MAC_HAPT_Q411 && node->DeviceInformation.RevisionId == 0) {
        uint32_t control = 0;
        VekReadMacRegister32(handle, 0x1514, &control);
        // Clears bit 4 and keeps the others, so 0x35 becomes 0x25. It comes after the reset and
        // before any cause is raised.
        VekWriteMacRegister32(handle, 0x1514, control & ~0x10u);
    }
    const bool causes_passed = _DaktHaptTestInterruptCauses(node) == 1;
    VEK_STATUS result = causes_passed ? VEK_SUCCESS : InterruptFailed();
    // For these two codes the cause test alone decides the result.
    if (code == VEK_MAC_HAPT_HOB || code == VEK_MAC_HAPT_HOB2) return result;
    // The causes again, now each with its MSI message; MSI-X stays as the
    // system has it.
    DaktAllocateMsiTestResources(node);
    // Zeroed after the allocation and before the MSI test and the release, so that both find no
    // MSI-X capability offset.
    node->MsiTestResources.MsiXCapabilityOffset = 0;
    // Without a message page the MSI part is skipped and the cause test's result stands, success
    // included. When it does run, its status replaces that result.
    if (causes_passed && node->MsiTestResources.MsiMessagePage != nullptr) {
        uint8_t table[32];
        _DaktHaptGetInterruptCauseTable(code, table);
        result = _DaktGenericTestPcieMsiInterrupt(node, kCauseRead, kCauseSet, kMaskClear, kMaskSet, table);
    }
    _DaktHaptFreeMsiTestResources(node);
    VekStopAdapter(handle);
    return result;
}

}  // extern "C"
