// The 10-gigabit interrupt tests: every cause the MAC fires through its
// cause-set register must arrive as an MSI message, and every MSI-X vector
// must deliver its message, also after it was masked while its cause came,
// and leave no cause behind where auto-clear is on. The tests put the
// interrupt mode and the MSI-X table back as they found them.
#include <cstring>
#include <initializer_list>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "dakt_varn_selftests.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_pci.h"
#include "vek_settings.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Checks that causes raised through the cause-set register reach host memory as messages. Each
// MSI-X vector is programmed to write its own pattern into its own slot, so a test raises one
// cause, waits and looks at the slot. _DaktVarnTestMsiXInterrupts handles the adapter reset, the
// test resources and the mode bits, and hands over to the Q351 or Q352 routine by MAC type. Both
// open with OpenMsixTest, program the table, check delivery and auto-clear, then restore the table
// and free the save area. The MSI test prepares registers and a cause table for a generic routine.
#define DAKT_SOURCE "./src/dakt_varn_interrupts"

namespace dakt_varn_interrupts {

// The MAC's interrupt registers.
constexpr uint32_t kCause = 0x00800;       // read to clear
// Writing a bit here raises that cause by software, so the tests need no traffic or real event.
constexpr uint32_t kCauseSet = 0x00808;
constexpr uint32_t kAutoClear = 0x00810;
constexpr uint32_t kMaskSet = 0x00880;
constexpr uint32_t kMaskClear = 0x00888;
constexpr uint32_t kGeneral = 0x00898;
constexpr uint32_t kVectorRegisters = 0x00900;  // the Q351's, one a vector
constexpr uint32_t kPbaClear = 0x11068;

constexpr uint32_t kMsiMode = 1u << 30;
constexpr uint32_t kMsixModes = 0xC0000010u;  // PBA support, auto-mask, multiple vectors
constexpr uint32_t kSaveAreaBytes = 2048;
// 2048 bytes at 16 a table entry make 128 vectors. Saving and restoring both stop at this number
// and have to keep the same limit.
constexpr uint32_t kSaveAreaVectors = kSaveAreaBytes / sizeof(DAKT_MSIX_TABLE_ENTRY);
constexpr uint32_t kEntryWords = 4;
// A filling that SlotHolds rejects: ORed with a single vector bit it still has zeros, as with bit
// 0x2, which gives 0x55555557. A slot passes only after a message has replaced it.
constexpr uint32_t kSlotFilling = 0x55555555u;
constexpr uint32_t kLowCauses = 0xFFFFu;

VEK_STATUS InterruptFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8002, "Interrupt test failed"); }

uint32_t Read(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0;
    VekReadMacRegister32(handle, offset, &value);
    return value;
}

void WriteAndWait(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    VekWriteMacRegister32(handle, offset, value);
    VekDelayMicroseconds(1);
}

// Writes a saved MSI-X table entry back, 1 us after each word; the control
// word first, so that no half-restored entry is live.
void RestoreTableEntry(VEK_ADAPTER_HANDLE handle, const DAKT_MSIX_TABLE_ENTRY& saved, uint32_t vector) {
    // MSI-X memory is indexed in 32-bit words, four to a vector: vector 3 starts at word 12 and
    // its control word is 15.
    const uint32_t first = kEntryWords * vector;
    const uint32_t words[][2] = {{first + 3, saved.VectorControl},
                                 {first, saved.MessageAddressLow},
                                 {first + 1, saved.MessageAddressHigh},
                                 {first + 2, saved.MessageData}};
    for (const auto& word : words) {
        VekWriteMsixMemory32(handle, word[0], word[1]);
        VekDelayMicroseconds(1);
    }
}

uint32_t TableWord(VEK_ADAPTER_HANDLE handle, uint32_t index) {
    uint32_t value = 0;
    VekReadMsixMemory32(handle, index, &value);
    return value;
}

// Copies the first four bytes of the vector's buffer, where its message lands. Nothing here waits
// for that write, so callers delay after raising the cause.
uint32_t Slot(const DAKT_MSI_VECTOR_ENTRY& vector) {
    uint32_t value = 0;
    VekKtoUMemcpy(&value, vector.VirtualAddress, sizeof(value));
    return value;
}

// A slot keeps its last message until it is overwritten; refilling between passes is what stops an
// old message from counting as a new one.
void FillSlots(const DAKT_MSI_TEST_RESOURCES& resources, uint32_t vectors, uint32_t value) {
    for (uint32_t v = 0; v < vectors; ++v) std::memcpy(resources.MsiXVectorTable[v].VirtualAddress, &value, 4);
}

// A vector passed when its message's data, ORed with its bit, is all ones.
bool SlotHolds(const DAKT_MSI_VECTOR_ENTRY& vector) {
    // With bit 0x4 the message 0xFFFFFFFB ORs to all ones and passes. An untouched slot of 0 gives
    // 4, and a message meant for bit 0x8, 0xFFFFFFF7, stays as it is; both fail.
    const uint32_t slot = Slot(vector);
    if ((slot | vector.Bit) == 0xFFFFFFFFu) {
        VekMaskedDebugPrint(kMaskTest, " MSI-X Interrupt Test: OK. Message Received/Expected %8.8X/%8.8X\n", slot,
                            vector.InvertedBit);
        return true;
    }
    VekMaskedDebugPrint(kMaskFailure, " MSI-X Interrupt Test: Failed. Message Received/Expected %8.8X/%8.8X\n", slot,
                        vector.InvertedBit);
    return false;
}

// The union of the vectors' cause bits, written to both the mask-set and the auto-clear register
// so that the two cover the same causes. Bits 1, 2 and 4 give 7; no vectors give 0.
uint32_t VectorMask(const DAKT_MSI_TEST_RESOURCES& resources, uint32_t vectors) {
    uint32_t mask = 0;
    for (uint32_t v = 0; v < vectors; ++v) mask |= resources.MsiXVectorTable[v].Bit;
    return mask;
}

// What both MSI-X tests open with: the save area, MSI-X switched on, and
// the number of vectors both the node and the capability's table have.
struct MsixOpening {
    // Owned by the test that called OpenMsixTest, which frees it once the table has been restored
    // from it.
    DAKT_MSIX_TABLE_ENTRY* save_area = nullptr;
    // The interrupt mode found at the start: filled in by the opening call of
    // _DaktSetMsiInterruptMode and handed to the closing one.
    uint32_t saved_msi = 0;
    uint32_t saved_msix = 0;
    uint32_t vectors = 0;
};

// False means the allocation failed before the interrupt mode was touched, so the caller can
// simply return. After true the caller has to put back the mode and the table and free the save
// area.
bool OpenMsixTest(DAKT_ADAPTER_NODE* node, MsixOpening* opening) {
    VekMaskedDebugPrint(kMaskTest, "Entering 10 Gigabit MSI-X Interrupt Test\n");
    opening->save_area = static_cast<DAKT_MSIX_TABLE_ENTRY*>(_VekAllocateMemory(kSaveAreaBytes, DAKT_SOURCE, __LINE__));
    if (opening->save_area == nullptr) {
        VekMaskedDebugPrint(kMaskFailure, "Could not allocate memory to save current MSI-X table\n");
        return false;
    }
    std::memset(opening->save_area, 0, kSaveAreaBytes);
    _DaktSetMsiInterruptMode(node, 0, 1, &opening->saved_msi, &opening->saved_msix);
    uint32_t capability = 0;
    // The capability offset is in bytes while config space is read here by 32-bit word, hence the
    // division by 4.
    VekReadPciConfig32(node->Location, node->MsiTestResources.MsiXCapabilityOffset / 4, &capability);
    // The upper half of the word is the message control, whose low 11 bits hold the table size
    // less one: 0x803F0011 gives 0x3F + 1 = 64 vectors.
    const uint32_t table_size = ((capability >> 16) & 0x7FFu) + 1;
    const uint32_t enabled = node->MsiTestResources.MsiXVectorCount;
    // The smaller count wins, so the test loops do not raise vectors the hardware table lacks: 18
    // on the node against a table of 64 tests 18.
    opening->vectors = enabled < table_size ? enabled : table_size;
    VekMaskedDebugPrint(kMaskTest, "%d MSIx vectors enabled by PCI-E 0x72 (EEPROM word 0x16)\n",
                        static_cast<int>(opening->vectors));
    return true;
}

// Has to run before the table is restored, so that the dump shows the entry as the test had
// programmed it.
void LogFailedVector(DAKT_ADAPTER_NODE* node, uint32_t vector) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint32_t capability = 0;
    VekReadPciConfig32(node->Location, node->MsiTestResources.MsiXCapabilityOffset / 4, &capability);
    VekMaskedDebugPrint(kMaskFailure, " MSI-X PCI-E message control word 0x%08x\n", capability);
    static const char* const kWords[kEntryWords] = {
        " MSIx Table[%d] DWORD0 = 0x%08x\n", " MSIx Table[%d] DWORD1 = 0x%08x\n",
        " MSIx Table[%d] DWORD2 = 0x%08x\n", " MSIx Table[%d] DWORD3 = 0x%08x\n"};
    for (uint32_t word = 0; word < kEntryWords; ++word) {
        VekMaskedDebugPrint(kMaskFailure, kWords[word], static_cast<int>(vector),
                            TableWord(handle, kEntryWords * vector + word));
    }
    VekMaskedDebugPrint(kMaskFailure, " PBACL = 0x%08x\n", Read(handle, kPbaClear));
}

// Passes only when every vector delivered and the low 16 causes are all 0. Higher causes do not
// count: 0x00100000 passes, 0x00000004 fails. The register clears on reading, so the leftovers can
// be looked at only once; the value is read first and kept for the log.
bool AutoClearLeftNothing(VEK_ADAPTER_HANDLE handle, bool all_passed, uint32_t passed, uint32_t vectors) {
    const uint32_t causes = Read(handle, kCause);
    if (all_passed && (causes & kLowCauses) == 0) return true;
    VekMaskedDebugPrint(kMaskFailure, "MSI-X Interrupt Test:  Failed Auto-Clear test.");
    VekMaskedDebugPrint(kMaskFailure, "Vectors test %d out of %d. InterruptRegister = 0x%08x (should be 0).",
                        static_cast<int>(passed), static_cast<int>(vectors), causes);
    return false;
}

}  // namespace dakt_varn_interrupts

extern "C" {

// The order matters: disable every cause, allow 10 ms for one already under way, then read the
// cause register to empty it. Reading earlier could leave a late cause behind for the next test.
void _DaktVarnMaskAllInterrupts(VEK_ADAPTER_HANDLE handle) {
    using namespace dakt_varn_interrupts;
    VekWriteMacRegister32(handle, kMaskClear, 0xFFFFFFFFu);
    VekDelayMilliseconds(10);
    (void)Read(handle, kCause);
}

// One byte for each of the 32 cause bits, 1 where the cause is to be tested, so the caller's table
// needs room for 32 bytes. Bits 0 to 19 and 30 are marked on every MAC, 20 to 29 on none, and 31
// only up to the Q351, which relies on the order of the MAC type values.
void _DaktVarnBuildInterruptCauseTable(DAKT_ADAPTER_NODE* node, uint8_t* table) {
    using namespace dakt_varn_interrupts;
    if (node == nullptr || table == nullptr) return;
    std::memset(table, 0, 32);
    for (uint32_t bit = 0; bit < 20; ++bit) table[bit] = 1;
    table[30] = 1;
    table[31] = VekGetMacType(node->AdapterHandle) <= VEK_MAC_VARN_Q351 ? 1 : 0;
}

// Brings the adapter to a known state, lets the generic routine fire the marked causes and undoes
// the set-up. The resources are freed and the adapter is stopped whether or not the test could
// run.
VEK_STATUS _DaktVarnTestAdapterInterrupt(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_varn_interrupts;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    _DaktVarnMaskAllInterrupts(handle);
    VekMaskedDebugPrint(kMaskTest, "Resetting Adapter to put into known state.\n");
    VekResetAdapter(handle);
    DaktAllocateMsiTestResources(node);
    node->MsiTestResources.MsiXCapabilityOffset = 0;
    VEK_STATUS result = VEK_NOT_IMPLEMENTED;
    if (node->MsiTestResources.MsiMessagePage == nullptr) {
        // Nothing was tested: the test does not apply rather than passed.
        VekMaskedDebugPrint(kMaskTest, "MSI test is unsupported.\n");
    } else {
        uint8_t causes[32];
        _DaktVarnBuildInterruptCauseTable(node, causes);
        // The mode bit is added here and removed after the test by read-modify-write, so the
        // register's other bits are carried through.
        VekWriteMacRegister32(handle, kGeneral, Read(handle, kGeneral) | kMsiMode);
        // The offsets go in the order cause, cause-set, mask-clear, mask-set. All are plain
        // uint32_t, so a swapped pair would compile without a word.
        result = _DaktGenericTestPcieMsiInterrupt(node, kCause, kCauseSet, kMaskClear, kMaskSet, causes);
        VekWriteMacRegister32(handle, kGeneral, Read(handle, kGeneral) & ~kMsiMode);
    }
    _DaktFreeMsiTestResources(node);
    VekStopAdapter(handle);
    return result;
}

// With program nonzero, saves each entry and points it at its slot; with 0, writes the saved
// entries back. The two calls belong together on one save area, with MsiXVectorCount unchanged
// between them. Restoring without having saved would write the zeroed save area over the table.
void _DaktVarnProgramMsiXTableForTest(DAKT_ADAPTER_NODE* node, DAKT_MSIX_TABLE_ENTRY* save_area, uint8_t program) {
    using namespace dakt_varn_interrupts;
    if (node == nullptr || save_area == nullptr || node->MsiTestResources.MsiXVectorTable == nullptr) return;
    const DAKT_MSI_TEST_RESOURCES& resources = node->MsiTestResources;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The save area holds 128 entries; a larger table is not touched past them.
    const uint32_t vectors = resources.MsiXVectorCount < kSaveAreaVectors ? resources.MsiXVectorCount : kSaveAreaVectors;
    auto write = [handle](uint32_t index, uint32_t value) {
        VekWriteMsixMemory32(handle, index, value);
        VekDelayMicroseconds(1);
    };
    if (program == 0) {
        for (uint32_t v = 0; v < vectors; ++v) RestoreTableEntry(handle, save_area[v], v);
        return;
    }
    for (uint32_t v = 0; v < vectors; ++v) {
        const uint32_t first = kEntryWords * v;
        uint32_t words[kEntryWords];
        for (uint32_t word = 0; word < kEntryWords; ++word) {
            words[word] = TableWord(handle, first + word);
            VekDelayMicroseconds(1);
        }
        // Kept before any word of the entry is overwritten, in table order: address low, address
        // high, data, control.
        save_area[v] = {words[0], words[1], words[2], words[3]};
        const DAKT_MSI_VECTOR_ENTRY& slot = resources.MsiXVectorTable[v];
        // The 64-bit slot address is split over two words: 0x123456000 is written as 0x23456000
        // here and 0x1 in the next word.
        write(first, static_cast<uint32_t>(slot.PhysicalAddress));
        write(first + 1, static_cast<uint32_t>(slot.PhysicalAddress >> 32));
        write(first + 2, slot.InvertedBit);
        // Written last because a 0 here lets the vector send; by then its address and data already
        // lead to the slot.
        write(first + 3, 0);  // unmasked
    }
    // Clears whatever the buffers held, so that old contents cannot pass for a message.
    FillSlots(resources, vectors, 0);
}

// Makes one pass with auto-clear on, masking each vector in the table while its cause is raised,
// and stops at the first vector that fails. Once the opening has succeeded, pass and failure share
// the same clean-up.
VEK_STATUS _DaktQ352TestMsiXInterrupts(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_varn_interrupts;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    MsixOpening opening;
    if (!OpenMsixTest(node, &opening)) return InterruptFailed();
    const DAKT_MSI_TEST_RESOURCES& resources = node->MsiTestResources;
    const uint32_t vectors = opening.vectors;
    WriteAndWait(handle, kMaskSet, 0);
    WriteAndWait(handle, kMaskClear, 0);
    WriteAndWait(handle, kAutoClear, 0);
    (void)Read(handle, kCause);
    VekDelayMicroseconds(1);
    VekWriteMacRegister32(handle, kGeneral, kMsixModes);
    _DaktVarnProgramMsiXTableForTest(node, opening.save_area, 1);

    uint32_t passed = 0;
    bool all_passed = true;
    if (vectors > 0) {
        const uint32_t mask = VectorMask(resources, vectors);
        FillSlots(resources, vectors, 0);
        VekWriteMacRegister32(handle, kMaskSet, mask);
        VekMaskedDebugPrint(kMaskTest, "Starting MSIx auto-clear test\n");
        // Done after the causes were enabled, so a message that arrived in between is wiped and
        // only one written from here on can pass.
        FillSlots(resources, vectors, kSlotFilling);
        // Covers just the causes under test. Each should drop by itself when its message goes out;
        // AutoClearLeftNothing looks for those that did not.
        VekWriteMacRegister32(handle, kAutoClear, mask);
        for (uint32_t v = 0; v < vectors; ++v) {
            const DAKT_MSI_VECTOR_ENTRY& vector = resources.MsiXVectorTable[v];
            const uint32_t control = kEntryWords * v + 3;
            // Masked while its cause comes: the message must wait for the
            // unmask, not be lost.
            VekMaskedDebugPrint(kMaskTest, " Setting bit 0=1 in MSIx Vector control for DWORD %d\n",
                                static_cast<int>(control));
            // Masks this one vector in the table. Its cause stays enabled in the MAC, so the
            // message is held back at the table and not at the cause.
            VekWriteMsixMemory32(handle, control, 1);
            VekMaskedDebugPrint(kMaskTest, " Reading vector control DWORD %d = 0x%08x\n", static_cast<int>(control),
                                TableWord(handle, control));
            VekMaskedDebugPrint(kMaskTest, " Triggering interrupt vector by writing 0x%08x to EICS (0x%08x)\n",
                                vector.Bit, kCauseSet);
            VekWriteMacRegister32(handle, kCauseSet, vector.Bit);
            // Time for the cause to become pending behind the mask, so that the unmask below has a
            // message to release.
            VekDelayMicroseconds(500);
            VekMaskedDebugPrint(kMaskTest, " PBACL = 0x%08x\n", Read(handle, kPbaClear));
            VekMaskedDebugPrint(kMaskTest, " Setting bit 0=0 in MSIx Vector control for DWORD %d\n",
                                static_cast<int>(control));
            VekWriteMsixMemory32(handle, control, 0);
            // The slot is read once and not polled, so the delivery has to fit into these 10 ms.
            VekDelayMilliseconds(10);
            if (!SlotHolds(vector)) {
                LogFailedVector(node, v);
                all_passed = false;
                break;
            }
            ++passed;
        }
    } else {
        VekWriteMacRegister32(handle, kMaskSet, 0);
        VekMaskedDebugPrint(kMaskTest, "Starting MSIx auto-clear test\n");
        VekWriteMacRegister32(handle, kAutoClear, 0);
    }
    // Judged before the clean-up, because _DaktVarnMaskAllInterrupts also reads the cause register
    // and would empty it first.
    const VEK_STATUS result =
        AutoClearLeftNothing(handle, all_passed, passed, vectors) ? VEK_SUCCESS : InterruptFailed();

    // Causes are masked before the mode and the table change, so that none fires through a
    // half-restored set-up.
    _DaktVarnMaskAllInterrupts(handle);
    _DaktSetMsiInterruptMode(node, 0, 0, &opening.saved_msi, &opening.saved_msix);
    WriteAndWait(handle, kMaskSet, 0);
    WriteAndWait(handle, kMaskClear, 0);
    (void)Read(handle, kCause);
    VekDelayMicroseconds(1);
    _DaktVarnProgramMsiXTableForTest(node, opening.save_area, 0);
    _VekFreeMemory(opening.save_area, DAKT_SOURCE, __LINE__);
    return result;
}

// Two passes. The first, with auto-clear off, wants both the cause bit and the message of every
// vector; the second, with auto-clear on, wants the messages again and no cause left over. The
// second runs only if the first was complete.
VEK_STATUS _DaktQ351TestMsiXInterrupts(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_varn_interrupts;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    MsixOpening opening;
    if (!OpenMsixTest(node, &opening)) return InterruptFailed();
    const DAKT_MSI_TEST_RESOURCES& resources = node->MsiTestResources;
    const uint32_t vectors = opening.vectors;
    // Auto-clear in particular has to be off here: the first pass expects a raised cause to be
    // still readable after its message went out.
    for (uint32_t offset : {kCause, kMaskSet, kMaskClear, kAutoClear}) WriteAndWait(handle, offset, 0);
    _DaktVarnProgramMsiXTableForTest(node, opening.save_area, 1);
    const uint32_t mask = VectorMask(resources, vectors);
    VekWriteMacRegister32(handle, kMaskSet, mask);

    // Every vector's cause shows in the cause register and its message
    // arrives; all are tried whatever one of them does.
    bool delivered = true;
    for (uint32_t v = 0; v < vectors; ++v) {
        const DAKT_MSI_VECTOR_ENTRY& vector = resources.MsiXVectorTable[v];
        VekMaskedDebugPrint(kMaskTest, "Entry %d VirtAddr = 0x%08x, PHYS = 0x%08x\n", static_cast<int>(v),
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(vector.VirtualAddress)),
                            static_cast<uint32_t>(vector.PhysicalAddress));
        VekMaskedDebugPrint(kMaskTest, " MSI-X Interrupt Test: Pass %d, Setting EICS for bit %x\n",
                            static_cast<int>(v), vector.Bit);
        VekWriteMacRegister32(handle, kCauseSet, vector.Bit);
        VekDelayMicroseconds(50);
        // The read also clears the register, so the next vector starts without this one's cause.
        const uint32_t causes = Read(handle, kCause);
        VekMaskedDebugPrint(kMaskTest, " MSI-X Interrupt Test: Pass %d, Read EICR: 0x%x = 0x%x\n",
                            static_cast<int>(v), kCause, causes);
        if ((causes & vector.Bit) == 0) {
            VekMaskedDebugPrint(kMaskFailure, " MSI-X Interrupt Test: Failed. EICR is %8.8X but Expected %8.8X\n",
                                causes, vector.Bit);
            delivered = false;
        }
        // Checked even when the cause bit was missing, so the log shows separately whether the
        // cause and the message came.
        if (!SlotHolds(vector)) delivered = false;
    }

    // Stands unless both passes succeed. With no vectors both loops are empty and the cause
    // register alone decides.
    VEK_STATUS result = InterruptFailed();
    if (delivered) {
        VekMaskedDebugPrint(kMaskTest, "Starting auto-clear test\n");
        // The first pass left each slot holding its message; without this the second would succeed
        // on old data.
        FillSlots(resources, vectors, 0);
        VekWriteMacRegister32(handle, kAutoClear, mask);
        uint32_t passed = 0;
        bool all_passed = true;
        for (uint32_t v = 0; v < vectors; ++v) {
            VekWriteMacRegister32(handle, kCauseSet, resources.MsiXVectorTable[v].Bit);
            VekDelayMicroseconds(50);
            if (!SlotHolds(resources.MsiXVectorTable[v])) {
                all_passed = false;
                break;
            }
            ++passed;
        }
        if (AutoClearLeftNothing(handle, all_passed, passed, vectors)) result = VEK_SUCCESS;
    }

    VekSetInterrupts(handle, FALSE);
    VekDelayMicroseconds(1000);
    _DaktSetMsiInterruptMode(node, 0, 0, &opening.saved_msi, &opening.saved_msix);
    // Restores as many entries as the programming call saved. That call goes by MsiXVectorCount,
    // capped at 128, and not by the local vectors, which is smaller when the hardware table is
    // shorter.
    const uint32_t programmed = resources.MsiXVectorCount;
    const uint32_t restored = programmed < kSaveAreaVectors ? programmed : kSaveAreaVectors;
    for (uint32_t v = 0; v < restored; ++v) {
        // One 32-bit register a vector, so vector 3's is at 0x90C.
        VekWriteMacRegister32(handle, kVectorRegisters + 4 * v, 0);
        RestoreTableEntry(handle, opening.save_area[v], v);
    }
    _VekFreeMemory(opening.save_area, DAKT_SOURCE, __LINE__);
    return result;
}

// Sets up what the MAC-specific routines need and takes it down again. Feature-not-supported
// remains the answer when there is no vector table or the MAC type lies below the Q351; later
// types all take the Q352 routine.
VEK_STATUS _DaktVarnTestMsiXInterrupts(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_varn_interrupts;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t code = VekGetMacType(handle);
    VekResetAdapter(handle);
    DaktAllocateMsiTestResources(node);
    VEK_STATUS result = VEK_FEATURE_NOT_SUPPORTED;
    if (node->MsiTestResources.MsiXVectorTable != nullptr) {
        VekWriteMacRegister32(handle, kGeneral, Read(handle, kGeneral) | kMsixModes);
        if (code == VEK_MAC_VARN_Q351) {
            result = _DaktQ351TestMsiXInterrupts(node);
        } else if (code > VEK_MAC_VARN_Q351) {
            result = _DaktQ352TestMsiXInterrupts(node);
        }
        VekWriteMacRegister32(handle, kGeneral, Read(handle, kGeneral) & ~kMsixModes);
    }
    _DaktFreeMsiTestResources(node);
    return result;
}

}  // extern "C"
