// The gigabit family's MSI-X tests and the interrupt propagation check.
// Each MSI-X test points the adapter's vectors at the node's message slots,
// fires each vector's cause and looks for the vector's data (its cause bit
// inverted) in its slot; the system's table and interrupt mode are put back
// whatever happened. Three generations route causes to vectors differently:
// the Q314 by its allocation register, the Q315 by a cause bitmap per
// vector, the later parts one vector per extended cause with auto-clear.
#include <cstring>
#include <initializer_list>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_os.h"
#include "vek_pci.h"
#include "vek_settings.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// The allocation macros below expand this name where they are used, so it has to be defined afresh
// before the first allocation in the file.
#define DAKT_SOURCE "./src/dakt_gigabit_msix"
#undef DAKT_ALLOCATE
// The file name and line number go to the allocator with each request, so memory from here must be
// released through DAKT_FREE and not through plain free.
#define DAKT_ALLOCATE(size) _VekAllocateMemory((size), DAKT_SOURCE, __LINE__)
#undef DAKT_FREE
#define DAKT_FREE(memory) _VekFreeMemory((memory), DAKT_SOURCE, __LINE__)

namespace dakt_gigabit_msix {

constexpr uint32_t kLegacyCauses = 0xC0;
constexpr uint32_t kLegacyCauseSet = 0xC8;
constexpr uint32_t kLegacyMaskSet = 0xD0;
constexpr uint32_t kLegacyMaskClear = 0xD8;
constexpr uint32_t kVectorCauseSet = 0x1520;
constexpr uint32_t kVectorMaskSet = 0x1524;
constexpr uint32_t kVectorMaskClear = 0x1528;
constexpr uint32_t kVectorAutoClear = 0x152C;
constexpr uint32_t kVectorCauses = 0x1580;
constexpr uint32_t kVectorControl = 0x1514;
constexpr uint32_t kVectorPending = 0x5B68;
constexpr uint32_t kVectorBitmaps = 0x1600;
constexpr uint32_t kVectorAllocation = 0xE4;
constexpr uint32_t kExtendedControl = 0x18;
// At the 16 bytes PCI gives an MSI-X table entry, this holds 128 entries.
constexpr uint32_t kSaveAreaBytes = 2048;
// On the Q315 this cause is not raised through kVectorCauseSet; TriggerQ315 takes the legacy route
// for it.
constexpr uint32_t kOtherCause = 0x80000000u;
constexpr uint32_t kOtherCauseLegacy = 0x4000000u;  // the legacy cause that raises it
constexpr uint32_t kFirstQueueCause = 20;           // the Q314's first queue cause bit

VEK_STATUS MsixFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8002, "Interrupt test failed"); }

// The microsecond keeps a run of register writes from following each other back to back, which the
// setup and cleanup sequences rely on for spacing.
void WriteAndSettle(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    VekWriteMacRegister32(handle, offset, value);
    VekDelayMicroseconds(1);
}

// The value starts at zero, so a read that stores nothing gives 0. Several callers drop the
// result: they read a cause register for the effect on the device, not for the number.
uint32_t ReadRegister(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0;
    VekReadMacRegister32(handle, offset, &value);
    return value;
}

// The slot is filled by the adapter, not by this code, so each call copies it afresh and two calls
// may give different values.
uint32_t Slot(const DAKT_MSI_VECTOR_ENTRY& vector) {
    uint32_t value = 0;
    VekKtoUMemcpy(&value, vector.VirtualAddress, sizeof(value));
    return value;
}

// The byte is repeated over the four bytes of the slot: 0x55 gives 0x55555555. Neither filler used
// here, 0 or 0x55, becomes all ones when a single cause bit is ORed in, so a slot that got no
// message fails SlotReceived.
void FillSlot(const DAKT_MSI_VECTOR_ENTRY& vector, uint8_t byte) { VekKMemset(vector.VirtualAddress, byte, 4); }

// The slot holds the vector's data when ORing its cause bit makes all ones.
bool SlotReceived(const DAKT_MSI_VECTOR_ENTRY& vector) {
    // The slot is read once, so the value tested is also the value logged. For a vector with Bit
    // 0x4 the expected data is 0xFFFFFFFB, and ORing 0x4 gives 0xFFFFFFFF. A slot of all ones
    // would match too, so the slot must be filled before the cause is raised.
    const uint32_t slot = Slot(vector);
    if ((slot | vector.Bit) == 0xFFFFFFFFu) return true;
    VekMaskedDebugPrint(kMaskFailure, " MSI-X Interrupt Test: Failed. Message Received/Expected %8.8X/%8.8X\n", slot,
                        ~vector.Bit);
    return false;
}

uint32_t MessageControlWord(DAKT_ADAPTER_NODE* node) {
    uint32_t word = 0;
    // Config space is read by dword, hence the division: a capability at 0x70 is dword 0x1C. The
    // capability's ID and next pointer are in the low half and the message control word is in the
    // high half, so callers shift by 16.
    VekReadPciConfig32(node->Location, node->MsiTestResources.MsiXCapabilityOffset / 4, &word);
    return word;
}

// The vectors the function offers, as many as the node has slots for.
uint32_t VectorsEnabled(DAKT_ADAPTER_NODE* node) {
    // PCI stores the table size as the count less one in the low 11 bits of message control. A
    // dword of 0x80090011 gives 0x8009 after the shift, 9 after the mask and so 10 vectors.
    const uint32_t table_size = ((MessageControlWord(node) >> 16) & 0x7FF) + 1;
    const uint32_t count = node->MsiTestResources.MsiXVectorCount;
    // With 10 table entries and 4 slots the result is 4, which keeps the callers' loops inside
    // MsiXVectorTable. A node with no slots gives 0.
    return count < table_size ? count : table_size;
}

// The save area and the mode switch every MSI-X test starts with.
struct MsixRun {
    // Owned by the run from BeginRun to FreeRun. It holds the system's table while the test's own
    // entries are in place.
    DAKT_MSIX_TABLE_ENTRY* saved = nullptr;
    // This field and the next are passed by address to the mode switch at both ends of a test, so
    // the same MsixRun must be used for the two calls.
    uint32_t saved_msi = 0;
    uint32_t saved_msix = 0;
};

// Returns false only when the save area can't be allocated, and the interrupt mode has not been
// touched by then. A caller may therefore return at once; after true it must go through its whole
// cleanup.
bool BeginRun(DAKT_ADAPTER_NODE* node, MsixRun* run) {
    run->saved = static_cast<DAKT_MSIX_TABLE_ENTRY*>(DAKT_ALLOCATE(kSaveAreaBytes));
    if (run->saved == nullptr) {
        VekMaskedDebugPrint(kMaskFailure, "Could not allocate memory to save current MSI-X table\n");
        return false;
    }
    std::memset(run->saved, 0, kSaveAreaBytes);
    // Comes after the allocation, so that running out of memory leaves no mode to put back.
    _DaktSetMsiInterruptMode(node, 0, 1, &run->saved_msi, &run->saved_msix);
    return true;
}

// Call this after the table has been put back, because that step still takes the save area. The
// pointer is cleared so that the run can't hand out freed memory.
void FreeRun(MsixRun* run) {
    DAKT_FREE(run->saved);
    run->saved = nullptr;
}

// Raises one cause in software. An ordinary bit goes straight to the extended cause-set register,
// while bit 31 is raised indirectly by its legacy cause.
void TriggerQ315(VEK_ADAPTER_HANDLE handle, uint32_t bit) {
    if (bit == kOtherCause) {
        // The legacy cause has to be unmasked, and given a moment, before it is raised on the next
        // line.
        WriteAndSettle(handle, kLegacyMaskSet, kOtherCauseLegacy);
        VekWriteMacRegister32(handle, kLegacyCauseSet, kOtherCauseLegacy);
    } else {
        VekWriteMacRegister32(handle, kVectorCauseSet, bit);
    }
}

}  // namespace dakt_gigabit_msix

extern "C" {

void _DaktHaptFreeMsiTestResources(DAKT_ADAPTER_NODE* node) {
    _DaktFreeMsiTestResources(node);
}

// The tests call this in pairs with one save area: program 1 puts the node's slots into the table,
// program 0 puts the saved entries back. The area must stay allocated between the two.
void _DaktHaptProgramMsixTable(DAKT_ADAPTER_NODE* node, DAKT_MSIX_TABLE_ENTRY* save_area, uint8_t program) {
    _DaktProgramMsiXTableForTest(node, save_area, program);
}

// Checks the whole path to the system: it raises a legacy cause in software and asks whether the
// interrupt arrived. Returns 1 if it did, and 0 if it did not, if the node is null or if
// interrupts could not be set up.
uint8_t _DaktHaptTestInterruptPropagation(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_msix;
    if (node == nullptr) return 0;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Initializing Interrupts\n");
    // On failure nothing has been raised or unmasked yet, so the function leaves without the
    // teardown at its end.
    if (VekInitializeInterrupts(handle) != VEK_SUCCESS) return 0;
    VekMaskedDebugPrint(kMaskTest, "Beginning Interrupt Propogation Test\n");
    // Masking everything and then reading the causes keeps interrupts that were already waiting
    // from being taken for the one raised below.
    VekWriteMacRegister32(handle, kLegacyMaskClear, 0xFFFFFFFFu);
    ReadRegister(handle, kLegacyCauses);
    VekMaskedDebugPrint(kMaskTest, "Setting 1 Interrupt\n");
    // Cause bit 0 alone is unmasked, and it is the same bit that is raised next; the two values
    // must stay equal.
    VekWriteMacRegister32(handle, kLegacyMaskSet, 1);
    VekMaskedDebugPrint(kMaskTest, "Causing 1 interrupt\n");
    VekWriteMacRegister32(handle, kLegacyCauseSet, 1);
    VekMaskedDebugPrint(kMaskTest, "Delaying, then checking interrupt.\n");
    // Gives the interrupt time to reach the system before the adapter is masked again.
    VekDelayMilliseconds(10);
    VekMaskedDebugPrint(kMaskTest, "Reading ICR one more time.\n");
    ReadRegister(handle, kLegacyCauses);
    VekMaskedDebugPrint(kMaskTest, "Masking off all interrupts on the adapter\n");
    _DaktHaptMaskAllInterrupts(handle);
    // Asked before interrupts are torn down on the next line. The comparison is with TRUE itself,
    // so another nonzero value would count as not seen.
    const bool seen = VekHasInterruptOccurred(handle) == TRUE;
    VekUninitializeInterrupts(handle);
    VekMaskedDebugPrint(kMaskTest, seen ? "Interrupt HAS been propagated to the system\n"
                                        : "Interrupt has not been propagated to the system\n");
    return seen ? 1 : 0;
}

// Tests delivery through the per-vector mask. Each vector is masked in the table, its cause is
// raised, and unmasking must then release the held message into the slot. At the end the cause
// register must be empty, which shows that auto-clear worked. A failure in the loop still runs the
// full cleanup.
VEK_STATUS _DaktQ316TestMsixInterrupts(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_msix;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const DAKT_MSI_TEST_RESOURCES& resources = node->MsiTestResources;
    VekMaskedDebugPrint(kMaskTest, "Entering Q316 MSI-X Interrupt Test\n");
    MsixRun run;
    if (!BeginRun(node, &run)) return MsixFailed();
    const uint32_t vectors = VectorsEnabled(node);
    VekMaskedDebugPrint(kMaskTest, "%d MSIx vectors enabled by PCI-E 0x72 (EEPROM word 0x16)\n",
                        static_cast<int>(vectors));
    for (uint32_t offset : {kVectorMaskSet, kVectorMaskClear, kVectorAutoClear}) WriteAndSettle(handle, offset, 0);
    ReadRegister(handle, kVectorCauses);
    VekDelayMicroseconds(1);
    VekWriteMacRegister32(handle, kVectorControl, 0xC0000010u);
    // The table is switched to the node's slots before any vector's cause is unmasked, so the
    // test's messages go to the slots and not to the system's addresses.
    _DaktHaptProgramMsixTable(node, run.saved, 1);

    uint32_t passed = 0;
    if (vectors != 0) {
        uint32_t all = 0;
        for (uint32_t v = 0; v < vectors; ++v) {
            // Collects the cause bits of the vectors under test: bits 1, 2 and 4 give 7. The same
            // mask is used for unmasking and for auto-clear.
            all |= resources.MsiXVectorTable[v].Bit;
            FillSlot(resources.MsiXVectorTable[v], 0);
        }
        VekWriteMacRegister32(handle, kVectorMaskSet, all);
        VekMaskedDebugPrint(kMaskTest, "Starting MSIx auto-clear test\n");
        // Filled again after the unmasking above, so a message that the unmasking itself let
        // through is overwritten and can't pass for a triggered one.
        for (uint32_t v = 0; v < vectors; ++v) FillSlot(resources.MsiXVectorTable[v], 0x55);
        VekWriteMacRegister32(handle, kVectorAutoClear, all);
        for (uint32_t v = 0; v < vectors; ++v) {
            const DAKT_MSI_VECTOR_ENTRY& vector = resources.MsiXVectorTable[v];
            // A table entry is four dwords and the last is vector control, so vector 2 has its
            // control word at dword 11.
            const uint32_t control = 4 * v + 3;
            VekMaskedDebugPrint(kMaskTest, " Setting bit 0=1 in MSIx Vector control for DWORD %d\n",
                                static_cast<int>(control));
            // Bit 0 masks the vector. By the PCI rules a masked vector sends nothing and its
            // message is held as pending.
            VekWriteMsixMemory32(handle, control, 1);
            uint32_t value = 0;
            // The value read back is only logged; the test decides nothing from it.
            VekReadMsixMemory32(handle, control, &value);
            VekMaskedDebugPrint(kMaskTest, " Reading vector control DWORD %d = 0x%08x\n", static_cast<int>(control),
                                value);
            VekMaskedDebugPrint(kMaskTest, " Triggering interrupt vector by writing 0x%08x to EICS (0x%08x)\n",
                                vector.Bit, kVectorCauseSet);
            VekWriteMacRegister32(handle, kVectorCauseSet, vector.Bit);
            // Time for the cause to turn into a pending message while the vector is still masked.
            // The pending bits read next are for the log.
            VekDelayMicroseconds(500);
            const uint32_t pending = ReadRegister(handle, kVectorPending);
            VekMaskedDebugPrint(kMaskTest, " Reading PBACL (0x5b68) = 0x%08x\n", pending);
            VekMaskedDebugPrint(kMaskTest, " Setting bit 0=0 in MSIx Vector control for DWORD %d\n",
                                static_cast<int>(control));
            // Unmasking releases the held message. This must come before the slot is checked,
            // since the slot can't change while the vector is masked.
            VekWriteMsixMemory32(handle, control, 0);
            VekDelayMilliseconds(10);
            if (!SlotReceived(vector)) {
                VekMaskedDebugPrint(kMaskFailure, " MSI-X PCI-E message control word 0x%08x\n",
                                    MessageControlWord(node));
                // Dumps the failing vector's whole entry: address low, address high, data and
                // control. For vector 1 these are dwords 4 to 7.
                for (uint32_t word = 0; word < 4; ++word) {
                    value = 0;
                    VekReadMsixMemory32(handle, 4 * v + word, &value);
                    VekMaskedDebugPrint(kMaskFailure, " MSIx Table[%d] DWORD%d = 0x%08x\n", static_cast<int>(v),
                                        static_cast<int>(word), value);
                }
                VekMaskedDebugPrint(kMaskFailure, " PBACL (0x5b68) = 0x%08x\n", ReadRegister(handle, kVectorPending));
                // Leaving here keeps passed below vectors, which is what makes the verdict after
                // the loop a failure.
                break;
            }
            VekMaskedDebugPrint(kMaskTest, " MSI-X Interrupt Test: OK. Message Received/Expected %8.8X/%8.8X\n",
                                Slot(vector), ~vector.Bit);
            ++passed;
        }
    } else {
        // With no vectors the masks are written as zero and passed equals vectors at 0, so the
        // verdict rests on the cause register alone.
        VekWriteMacRegister32(handle, kVectorMaskSet, 0);
        VekMaskedDebugPrint(kMaskTest, "Starting MSIx auto-clear test\n");
        VekWriteMacRegister32(handle, kVectorAutoClear, 0);
    }

    const uint32_t causes = ReadRegister(handle, kVectorCauses);
    VEK_STATUS result = VEK_SUCCESS;
    // Both halves are needed: messages may all arrive while a cause stays set. Only the low 16
    // bits count, so 0x80000000 passes and 0x00000002 fails.
    if (passed != vectors || (causes & 0xFFFFu) != 0) {
        VekMaskedDebugPrint(kMaskFailure, "MSI-X Interrupt Test:  Failed Auto-Clear test.");
        VekMaskedDebugPrint(kMaskFailure, "Vectors test %d out of %d. InterruptRegister = 0x%08x (should be 0).",
                            static_cast<int>(passed), static_cast<int>(vectors), causes);
        result = MsixFailed();
    }

    // Reached on success and failure alike. The adapter is masked before the mode and the table go
    // back, so that no test cause fires into the restored table.
    _DaktHaptMaskAllInterrupts(handle);
    _DaktSetMsiInterruptMode(node, 0, 0, &run.saved_msi, &run.saved_msix);
    VekWriteMacRegister32(handle, kLegacyMaskSet, 0);
    VekWriteMacRegister32(handle, kLegacyMaskClear, 0);
    ReadRegister(handle, kLegacyCauses);
    // Reads from the save area, so it must stay ahead of FreeRun.
    _DaktHaptProgramMsixTable(node, run.saved, 0);
    FreeRun(&run);
    return result;
}

// Runs two passes. The first, without auto-clear, wants each cause to show in the cause register
// and its message in the slot. The second turns auto-clear on and wants the messages again but the
// causes gone. With no vectors both loops are empty and the cause register decides.
VEK_STATUS _DaktQ315TestMsixInterrupts(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_msix;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const DAKT_MSI_TEST_RESOURCES& resources = node->MsiTestResources;
    VekMaskedDebugPrint(kMaskTest, "Entering Q315 MSI-X Interrupt Test\n");
    MsixRun run;
    if (!BeginRun(node, &run)) return MsixFailed();
    // One list serves setup and cleanup, so a register added here is zeroed before the test and
    // again after it.
    const uint32_t cleared[] = {kVectorCauses,  kVectorMaskSet, kVectorMaskClear, kVectorAutoClear,
                                kLegacyCauses, kLegacyMaskSet, kLegacyMaskClear};
    for (uint32_t offset : cleared) WriteAndSettle(handle, offset, 0);
    _DaktHaptProgramMsixTable(node, run.saved, 1);

    const uint32_t vectors = resources.MsiXVectorCount;
    uint32_t all = 0;
    for (uint32_t v = 0; v < vectors; ++v) {
        // Vector v has its bitmap at 0x1600 + 4 * v, so vector 3 uses 0x160C. Writing a single
        // cause bit there ties each cause to one vector.
        VekWriteMacRegister32(handle, kVectorBitmaps + 4 * v, resources.MsiXVectorTable[v].Bit);
        all |= resources.MsiXVectorTable[v].Bit;
    }
    for (uint32_t v = 0; v < vectors; ++v) FillSlot(resources.MsiXVectorTable[v], 0);
    // Unmasked last, when routes and slots are ready, so that an early message can't land in a
    // slot that is then wiped.
    VekWriteMacRegister32(handle, kVectorMaskSet, all);

    bool first_pass = true;
    for (uint32_t v = 0; v < vectors && first_pass; ++v) {
        const DAKT_MSI_VECTOR_ENTRY& vector = resources.MsiXVectorTable[v];
        TriggerQ315(handle, vector.Bit);
        VekMaskedDebugPrint(kMaskTest, " MSI-X Interrupt Test: Pass %d, Setting EICS for bit %x\n",
                            static_cast<int>(v), vector.Bit);
        VekDelayMicroseconds(50);
        const uint32_t causes = ReadRegister(handle, kVectorCauses);
        VekMaskedDebugPrint(kMaskTest, " MSI-X Interrupt Test: Pass %d, Read EICR: %x\n", static_cast<int>(v),
                            causes);
        // The register must equal the vector's bit exactly, so a bit left from an earlier vector
        // fails the pass as surely as a missing one. The slot is looked at, and logged, only when
        // the cause was right.
        first_pass = causes == vector.Bit && SlotReceived(vector);
    }
    // Starts as a failure and becomes a success only at the end of the second pass.
    VEK_STATUS result = MsixFailed();
    if (first_pass) {
        // Without this the data left by the first pass would satisfy SlotReceived and the second
        // pass would prove nothing.
        for (uint32_t v = 0; v < vectors; ++v) FillSlot(resources.MsiXVectorTable[v], 0);
        VekWriteMacRegister32(handle, kVectorAutoClear, all);
        bool second_pass = true;
        // The last vector is left out: with auto-clear on, the causes of
        // the others must be gone from EICR once their messages went.
        for (uint32_t v = 0; vectors > 1 && v + 1 < vectors && second_pass; ++v) {
            TriggerQ315(handle, resources.MsiXVectorTable[v].Bit);
            VekDelayMicroseconds(50);
            second_pass = SlotReceived(resources.MsiXVectorTable[v]);
        }
        // Read once after the whole loop, so a cause that stayed set for any of the triggered
        // vectors shows up here.
        const uint32_t causes = ReadRegister(handle, kVectorCauses);
        // Bit 31 is left out of the comparison: 0x80000000 still passes, 0x00000002 does not.
        if (second_pass && (causes & 0x7FFFFFFFu) == 0) result = VEK_SUCCESS;
    }

    // The cleanup runs after either verdict. The mode goes back first, then the routing registers
    // are zeroed, then the saved table returns.
    _DaktSetMsiInterruptMode(node, 0, 0, &run.saved_msi, &run.saved_msix);
    for (uint32_t offset : cleared) WriteAndSettle(handle, offset, 0);
    for (uint32_t v = 0; v < vectors; ++v) WriteAndSettle(handle, kVectorBitmaps + 4 * v, 0);
    _DaktHaptProgramMsixTable(node, run.saved, 0);
    FreeRun(&run);
    return result;
}

// Tries each vector with each queue cause. The allocation register sends the causes to one vector
// at a time, and each cause is then raised alone. The first failure ends both loops, and the
// cleanup follows whatever the outcome.
VEK_STATUS _DaktQ314TestMsixInterrupts(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_msix;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const DAKT_MSI_TEST_RESOURCES& resources = node->MsiTestResources;
    VekMaskedDebugPrint(kMaskTest, "Entering Q314 MSI-X Interrupt Test\n");
    // The register is read and written back so that its other bits survive; only bit 31 is added.
    VekWriteMacRegister32(handle, kExtendedControl, ReadRegister(handle, kExtendedControl) | 0x80000000u);
    MsixRun run;
    if (!BeginRun(node, &run)) return MsixFailed();
    const uint32_t vectors = VectorsEnabled(node);
    VekMaskedDebugPrint(kMaskTest, "%d MSIx vectors enabled by word 0x1B in EEPROM\n", static_cast<int>(vectors));
    WriteAndSettle(handle, kLegacyMaskSet, 0);
    WriteAndSettle(handle, kLegacyMaskClear, 0);
    ReadRegister(handle, kLegacyCauses);
    VekDelayMicroseconds(1);
    _DaktHaptProgramMsixTable(node, run.saved, 1);

    uint32_t completed = 0;
    bool failed = false;
    for (uint32_t v = 0; v < vectors && !failed; ++v) {
        const DAKT_MSI_VECTOR_ENTRY& vector = resources.MsiXVectorTable[v];
        // Copies v into five 4-bit fields and sets the top bit of each. For v = 2 the copies make
        // 0x22222, and with 0x88888 the result is 0xAAAAA. The vector number must stay below 8, or
        // it would run into the top bit.
        const uint32_t allocation = v | 0x88888u | v << 4 | v << 8 | v << 12 | v << 16;
        VekWriteMacRegister32(handle, kVectorAllocation, allocation);
        VekMaskedDebugPrint(kMaskTest, "Testing MSIx for vector %d. Wrote 0x%08x to IVAR\n", static_cast<int>(v),
                            allocation);
        // With five slots on the node this covers cause bits 20 to 24.
        for (uint32_t c = kFirstQueueCause; c < kFirstQueueCause + resources.MsiXVectorCount; ++c) {
            const uint32_t bit = 1u << c;
            // Masked before the slot is wiped, so the previous cause can't write to it again
            // afterwards.
            _DaktHaptMaskAllInterrupts(handle);
            // The data belongs to the vector and is the same for each cause in this loop, so
            // without the wipe the last cause's message would pass for this one's.
            FillSlot(vector, 0);
            VekMaskedDebugPrint(kMaskTest, " Bit %d, Setting IMS for bit %x\n", static_cast<int>(c), bit);
            VekWriteMacRegister32(handle, kLegacyMaskSet, bit);
            VekMaskedDebugPrint(kMaskTest, " Bit %d, Setting ICS for bit %x\n", static_cast<int>(c), bit);
            VekWriteMacRegister32(handle, kLegacyCauseSet, bit);
            VekDelayMilliseconds(10);
            const uint32_t causes = ReadRegister(handle, kLegacyCauses);
            VekMaskedDebugPrint(kMaskTest, " Bit %d, Read ICR: %x\n", static_cast<int>(c), causes);
            // Only the raised bit is checked here; other bits in the register are ignored. This
            // tells a cause that was never set from a message that never came.
            if ((causes & bit) == 0) {
                VekMaskedDebugPrint(kMaskFailure, " Failed. The ICR did not respond to the ICS trigger for bit %d\n",
                                    static_cast<int>(c));
                failed = true;
                break;
            }
            if (!SlotReceived(vector)) {
                failed = true;
                break;
            }
            VekMaskedDebugPrint(kMaskTest, " Bit %d, Received MSIx message buffer of 0x%08x correctly\n",
                                static_cast<int>(c), Slot(vector));
            VekMaskedDebugPrint(kMaskTest, " Pass %d, Clearing IMC for bit %x\n",
                                static_cast<int>(c - kFirstQueueCause), bit);
            VekWriteMacRegister32(handle, kLegacyMaskClear, bit);
            VekDelayMilliseconds(10);
        }
        // A vector counts only when its whole inner loop went through, so comparing completed with
        // vectors gives the verdict.
        if (!failed) ++completed;
    }
    _DaktHaptMaskAllInterrupts(handle);
    const VEK_STATUS result = completed == vectors ? VEK_SUCCESS : MsixFailed();

    // Same order as at the start in reverse: mode first, then the causes are drained, then the
    // saved table goes back and its memory is freed.
    _DaktSetMsiInterruptMode(node, 0, 0, &run.saved_msi, &run.saved_msix);
    VekWriteMacRegister32(handle, kLegacyMaskSet, 0);
    VekWriteMacRegister32(handle, kLegacyMaskClear, 0);
    ReadRegister(handle, kLegacyCauses);
    VekDelayMicroseconds(1);
    _DaktHaptProgramMsixTable(node, run.saved, 0);
    FreeRun(&run);
    return result;
}

// Picks the test by MAC type. The last comparison relies on the type codes being ordered, with
// Q316 and later parts at the top; a new code placed above Q316 gets the Q316 test by default.
VEK_STATUS _DaktHaptRunMsixTest(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t code = VekGetMacType(node->AdapterHandle);
    if (code == VEK_MAC_HAPT_Q314) return _DaktQ314TestMsixInterrupts(node);
    if (code == VEK_MAC_HAPT_Q315) return _DaktQ315TestMsixInterrupts(node);
    if (code >= VEK_MAC_HAPT_Q316) return _DaktQ316TestMsixInterrupts(node);
    return VEK_FEATURE_NOT_SUPPORTED;
}

// Wraps the chosen test in its resources: reset, allocate slots, test, free slots, stop. The test
// functions themselves expect the slots to be there.
VEK_STATUS _DaktHaptTestAdapterMsiXInterrupts(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_msix;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VekResetAdapter(node->AdapterHandle);
    DaktAllocateMsiTestResources(node);
    // The table pointer tells whether the allocation gave any vectors. If it is null no test runs
    // and the result is VEK_SUCCESS.
    const VEK_STATUS result = node->MsiTestResources.MsiXVectorTable != nullptr ? _DaktHaptRunMsixTest(node)
                                                                               : VEK_SUCCESS;
    // Done on both paths, and only after the test has put the system's table back, so the table no
    // longer points at the slots being freed.
    _DaktFreeMsiTestResources(node);
    VekStopAdapter(node->AdapterHandle);
    return result;
}

}  // extern "C"
