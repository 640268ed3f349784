// The 40-gigabit family's hardware self-tests that move no test traffic
// between ports: the register test (mapped registers, the first vector's
// registers through the firmware's debug commands, the external PHY's
// registers), the MSI and MSI-X interrupt tests and the transmit FIFO's
// back-pressure test.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_forty.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_pci.h"
#include "vek_tosk_dakt.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/tosk_d"
#undef DAKT_ALLOCATE
// The macro text is expanded where it is used, so each allocation and each release hands over the
// source name and line number of its own call, not of this definition.
#define DAKT_ALLOCATE(size) _VekAllocateMemory((size), DAKT_SOURCE, __LINE__)
#undef DAKT_FREE
#define DAKT_FREE(memory) _VekFreeMemory((memory), DAKT_SOURCE, __LINE__)

namespace dakt_forty_selftests {

constexpr uint32_t kMaskEntry = 0x110000u;
constexpr uint32_t kMaskError = 0x800000u;

// These three helpers build the status afresh at each call and differ in code and text: 0x8001 for
// registers, 0x8002 for interrupts, 0x8009 for the FIFO.
VEK_STATUS RegisterFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8001, "Register test failed"); }
VEK_STATUS InterruptFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8002, "Interrupt test failed"); }
VEK_STATUS FifoFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8009, "FIFO test failed"); }

// The first vector's three registers (the list's second row), one set per
// PF in the firmware's address space.
constexpr uint32_t kAqRegisterBase = 0x38000;
// Only the low twelve bits are written and compared, so the four patterns become 0xA5A, 0x5A5,
// 0x000 and 0xFFF, and whatever the upper bits read back is ignored.
constexpr uint32_t kAqRegisterMask = 0xFFF;
constexpr uint32_t kAqRegisterCount = 3;
// With this stride the three registers lie at 0x38000, 0x38080 and 0x38100; the PF number then
// adds four bytes each, so PF 2 has its first one at 0x38008.
constexpr uint32_t kAqRegisterStride = 0x80;
// The first two patterns are complements and the last two are all zeros and all ones, so each
// tested bit has to hold both values.
constexpr uint32_t kAqPatterns[] = {0x5A5A5A5A, 0xA5A5A5A5, 0x00000000, 0xFFFFFFFF};

// Interrupt registers.
constexpr uint32_t kCause0 = 0x38780;         // cleared on read
constexpr uint32_t kDynamicControl0 = 0x38480;  // self-clearing
constexpr uint32_t kCauseEnable = 0x38800;
constexpr uint32_t kVector0Control = 0x38400;
// Vector 1 therefore uses 0x34800 and vector 5 uses 0x34810; vector 0 is not in this array.
constexpr uint32_t kDynamicControlN = 0x34800;  // + 4 x n, vector n + 1
constexpr uint32_t kInterruptEnable = 0x1;
constexpr uint32_t kSoftwareTrigger = 0x4;
constexpr uint32_t kCauseFired = 0x1;
constexpr uint32_t kCauseSoftware = 0x80000000u;
constexpr uint32_t kMsixSaveBytes = 2048;

// Transmit FIFO back-pressure.
constexpr uint32_t kPortStatus = 0x88108;
constexpr uint32_t kBackPressureStatus = 0x8817C;
constexpr uint32_t kBackPressureControl = 0x88180;
// This number is both the count of frames queued and the count of transmit descriptors allocated
// for them, so the two have to change together.
constexpr uint32_t kFifoFrames = 256;
constexpr uint32_t kFifoFrameSize = 1008;
constexpr uint32_t kFifoBufferBytes = 16384;

// The two device lists choose the PHY test: a device in this one gets the eight write-and-compare
// rows, one in the next gets a single row without a write. No id is in both.
bool ExternalPhyDevice(uint16_t id) { return id == 0x1586 || id == 0x1589 || id == 0x37D2; }
bool QsmDevice(uint16_t id) { return id == 0x158A || id == 0x158B; }

// The status of the read is dropped, and the value starts at zero, so a read that stores nothing
// looks like a register holding zero. For a register that clears on read, the call itself changes
// the hardware.
uint32_t ReadRegister(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0;
    VekReadMacRegister32(handle, offset, &value);
    return value;
}

// Vector n fires through its dynamic control: the first vector's own
// register, the others' from 0x34800.
uint32_t VectorControl(uint32_t vector) { return vector == 0 ? kDynamicControl0 : kDynamicControlN + 4 * (vector - 1); }

// The slot is the memory the vector's message is written to. Its first four bytes are fetched
// through the copy routine rather than by dereferencing the address here.
uint32_t SlotValue(const DAKT_MSI_VECTOR_ENTRY& entry) {
    uint32_t value = 0;
    VekKtoUMemcpy(&value, entry.VirtualAddress, sizeof(value));
    return value;
}

// One vector's verdict: a trigger without the enable bit must send nothing,
// one with it the vector's message.
bool VectorDelivers(VEK_ADAPTER_HANDLE handle, const DAKT_MSI_VECTOR_ENTRY& entry, uint32_t vector) {
    // Zero stands for "nothing arrived" in both checks below, so the slot must be cleared before
    // the first trigger, and the vector's expected message must not be zero itself.
    VekKMemset(entry.VirtualAddress, 0, sizeof(uint32_t));
    VekWriteMacRegister32(handle, VectorControl(vector), kSoftwareTrigger);
    VekDelayMilliseconds(1);
    if (SlotValue(entry) != 0) {
        VekMaskedDebugPrint(kMaskFailure, " MSI-X Interrupt Test: Failed. Message received while interrupts disabled\n");
        return false;
    }
    // Both bits go out in one write, value 0x5: the same trigger as before, now with the vector
    // enabled.
    VekWriteMacRegister32(handle, VectorControl(vector), kInterruptEnable | kSoftwareTrigger);
    VekDelayMilliseconds(1);
    const uint32_t message = SlotValue(entry);
    // The message has already been copied out, so the vector can be disabled before the verdict;
    // none of the three outcomes below leaves it enabled.
    VekWriteMacRegister32(handle, VectorControl(vector), 0);
    if (message == 0) {
        VekMaskedDebugPrint(kMaskFailure, " MSI-X Interrupt Test: Failed. Interrupt %d not received.\n",
                            static_cast<int>(vector));
        return false;
    }
    if (message != entry.MessageData) {
        VekMaskedDebugPrint(kMaskFailure, " MSI-X Interrupt Test: Failed. Message Received/Expected %4.4X/%4.4X\n",
                            message, entry.MessageData);
        return false;
    }
    return true;
}

}  // namespace dakt_forty_selftests

extern "C" {

// ---------------------------------------------------------------- registers

VEK_STATUS _DaktToskTestRegistersViaAq(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_forty_selftests;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Entering tosk register test via AQ command\n");
    VekMaskedDebugPrint(kMaskTest, "Stopping the adapter\n");
    // The adapter is stopped before its first vector's registers are overwritten with patterns.
    VekStopAdapter(handle);
    const uint32_t pf = _VekToskDaktPfNumber(handle);
    for (uint32_t e = 0; e < kAqRegisterCount; ++e) {
        const uint32_t reg = kAqRegisterBase + kAqRegisterStride * e;
        // The mapped read takes the plain offset, while the debug commands below need the PF's own
        // address. The value is saved before the first pattern and later written back through the
        // same mapped offset.
        const uint32_t saved = ReadRegister(handle, reg);
        const uint32_t address = reg + 4 * pf;
        bool failed = false;
        for (uint32_t pattern : kAqPatterns) {
            const uint32_t value = pattern & kAqRegisterMask;
            uint32_t read = 0;
            // The order matters: a failed write skips the read, and a failed read skips the
            // comparison. In the first case the message below shows 0 as the value read, because
            // that is what it was set to.
            if (_VekToskDaktDebugWriteRegister(handle, address, value) != 0 ||
                _VekToskDaktDebugReadRegister(handle, address, &read) != 0 || (read & kAqRegisterMask) != value) {
                VekMaskedDebugPrint(kMaskFailure, "Register 0x%X wrote 0x%X, read 0x%X\n", address, value, read);
                failed = true;
                // This leaves the pattern loop only, so the saved value is still written back
                // below before the failure is returned.
                break;
            }
        }
        VekWriteMacRegister32(handle, reg, saved);
        // The first bad register ends the test; the registers after it are neither read nor
        // written.
        if (failed) return RegisterFailed();
    }
    return VEK_SUCCESS;
}

VEK_STATUS _DaktToskSetPhyRegisterTestRow(uint32_t device, uint32_t reg, uint16_t expected, uint16_t mask,
                                          uint16_t write_value, uint8_t write_flag, DAKT_REGISTER_TEST_ENTRY* row) {
    if (row == nullptr) return VEK_INVALID_PARAMETER;
    std::memset(row, 0, sizeof(*row));
    // The device number goes in the upper half and the register in the lower, so device 30 with
    // register 0x0103 becomes 0x001E0103. The mask on the register keeps a larger number from
    // spilling into the device part.
    row->Offset = device << 16 | (reg & 0xFFFF);
    row->Mask = mask;
    row->ExpectedValue = expected;
    row->WriteValue = write_value;
    row->WriteFlag = write_flag;
    return VEK_SUCCESS;
}

// Runs the PHY part of the register test by building a table of rows for the device and handing it
// to the generic PHY test. Past the null check, each way out releases the PHY interface, including
// the one for devices with nothing to test and the one where taking ownership failed.
VEK_STATUS _DaktToskTestPhyRegisters(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    using namespace dakt_forty_selftests;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint16_t id = handle->DeviceId;
    // A device in neither list has no rows to run, which counts as success and not as a failure.
    if (!ExternalPhyDevice(id) && !QsmDevice(id)) {
        VekReleasePhyInterfaceOwnership(handle);
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kMaskEntry, "Entering %s\n", __func__);
    // The external PHY table below fills all eight places, so a ninth row there needs a larger
    // array here.
    DAKT_REGISTER_TEST_ENTRY rows[8];
    uint32_t count = 0;
    if (ExternalPhyDevice(id)) {
        // Each expected value is the written value cut down by the mask: 0xAAAA with 0x2FFF gives
        // 0x2AAA, and 0x5555 with 0x2FFF gives 0x0555. Each register gets both patterns, so each
        // bit under its mask is tried as one and as zero.
        struct {
            uint32_t device, reg;
            uint16_t mask, write, expected;
        } const kRows[] = {
            {1, 0x0009, 0x001F, 0xAAAA, 0x000A}, {1, 0x0009, 0x001F, 0x5555, 0x0015},
            {4, 0xD401, 0x2FFF, 0xAAAA, 0x2AAA}, {4, 0xD401, 0x2FFF, 0x5555, 0x0555},
            {30, 0x0103, 0xFFFF, 0xAAAA, 0xAAAA}, {30, 0x0103, 0xFFFF, 0x5555, 0x5555},
            {30, 0x0105, 0xFFFF, 0xAAAA, 0xAAAA}, {30, 0x0105, 0xFFFF, 0x5555, 0x5555},
        };
        for (const auto& r : kRows) {
            // The table holds mask, write, expected, but the helper takes expected, mask, write.
            // All three are 16-bit numbers, so the compiler would not notice a swapped pair.
            _DaktToskSetPhyRegisterTestRow(r.device, r.reg, r.expected, r.mask, r.write, 1, &rows[count++]);
        }
    } else {
        // This row has its write flag at zero: the register is expected to read 0x002B over all
        // sixteen bits, and no pattern is given for it.
        _DaktToskSetPhyRegisterTestRow(1, 0x0002, 0x002B, 0xFFFF, 0, 0, &rows[count++]);
    }
    // Ownership is taken before the first PHY access and held until the generic test has returned.
    if (VekAcquirePhyInterfaceOwnership(handle) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, "Can't disable link manageability for PHY registers test.\n");
        VekReleasePhyInterfaceOwnership(handle);
        return RegisterFailed();
    }
    const VEK_STATUS result = _DaktGenericTestPhyRegisters(node, rows, count, stop);
    if (result != VEK_SUCCESS) VekMaskedDebugPrint(kMaskFailure, "PHY registers test failed.\n");
    VekReleasePhyInterfaceOwnership(handle);
    return result;
}

// Runs the mapped registers, the firmware's debug commands and the PHY in that order. A
// mapped-register failure is only remembered while the later parts run; a failure in either later
// part is returned at once with that part's own status.
VEK_STATUS _DaktToskTestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* last_register, DAKT_STOP* stop) {
    using namespace dakt_forty_selftests;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Entering tosk register test\n");
    VekMaskedDebugPrint(kMaskTest, "Stopping the adapter\n");
    VekStopAdapter(handle);
    // A register that does not hold its pattern fails the test: the other
    // parts still run, so that their messages show as well.
    VEK_STATUS result = VEK_SUCCESS;
    if (_VekToskDaktTestMappedRegisters(handle) != 0) {
        VekMaskedDebugPrint(kMaskError, "Registers test via mapped BAR failed.\n");
        result = RegisterFailed();
    }
    // Without a ready admin queue this part is skipped, and the skip does not count as a failure.
    if (_VekToskDaktAdminQueueReady(handle)) {
        const VEK_STATUS status = _DaktToskTestRegistersViaAq(node);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskError, "Registers test via AQ failed.\n");
            return status;
        }
    }
    const VEK_STATUS status = _DaktToskTestPhyRegisters(node, stop);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskError, "PHY registers test failed.\n");
        return status;
    }
    // The caller's value is written only when all parts that ran have passed; after a failure it
    // keeps what it held before.
    if (result == VEK_SUCCESS && last_register != nullptr) *last_register = 0xFFFFFFFFu;
    return result;
}

// ---------------------------------------------------------------- interrupts

VEK_STATUS _DaktToskTestAdapterInterrupt(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_forty_selftests;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The verdict starts as a failure and turns to success in one place only, so an adapter
    // without MSI support also ends with the interrupt failure.
    VEK_STATUS result = InterruptFailed();
    VekMaskedDebugPrint(kMaskTrace, "Entering %s\n", __func__);
    // The value is not wanted: reading the cause register clears it, so causes left from before
    // are gone.
    ReadRegister(handle, kCause0);
    VekMaskedDebugPrint(kMaskTest, "Resetting Adapter to put into known state.\n");
    VekResetAdapter(handle);
    DaktAllocateMsiTestResources(node);
    DAKT_MSI_TEST_RESOURCES& resources = node->MsiTestResources;
    if (resources.MsiMessagePage == nullptr || resources.MsiCapabilityOffset == 0) {
        VekMaskedDebugPrint(kMaskTest, "MSI test is unsupported.\n");
    } else {
        const VEK_DEVICE_LOCATION location = node->Location;
        uint32_t saved_msi = 0;
        uint32_t saved_msix = 0;
        // The same two saved words are passed again to the closing call, which has 0 in place of 1
        // as its third argument.
        _DaktSetMsiInterruptMode(node, 1, 1, &saved_msi, &saved_msix);
        // The capability offset is in bytes, while configuration space is addressed here in 32-bit
        // words. An offset of 0x50 gives word 0x14, and the next three words, 0x15 to 0x17, hold
        // the low address, the high address and the message data.
        const uint32_t first = resources.MsiCapabilityOffset / 4;
        uint32_t saved_words[3] = {};
        // All three words are saved before the first is overwritten, so the adapter can get its
        // own message address and data back after the test.
        for (uint32_t i = 0; i < 3; ++i) VekReadPciConfig32(location, first + 1 + i, &saved_words[i]);
        VekWritePciConfig32(location, first + 1, static_cast<uint32_t>(resources.MsiMessageAddress));
        VekWritePciConfig32(location, first + 2, static_cast<uint32_t>(resources.MsiMessageAddress >> 32));
        VekWritePciConfig32(location, first + 3, DAKT_MSI_TEST_MESSAGE);

        // The vector is enabled and the other cause enables are written to zero before the
        // trigger, so that the software trigger is the cause being tested.
        VekWriteMacRegister32(handle, kDynamicControl0, kInterruptEnable);
        VekWriteMacRegister32(handle, kCauseEnable, 0);
        VekWriteMacRegister32(handle, kVector0Control, 0);
        VekDelayMilliseconds(10);
        VekWriteMacRegister32(handle, kDynamicControl0, kInterruptEnable | kSoftwareTrigger);
        VekDelayMilliseconds(10);
        const uint32_t control = ReadRegister(handle, kDynamicControl0);
        // One read has to serve both cause checks below, because it clears the register. A value
        // of 0x80000001 passes both: the low bit says an interrupt fired, the top bit that
        // software caused it.
        const uint32_t cause = ReadRegister(handle, kCause0);
        if (control != 0) {
            VekMaskedDebugPrint(kMaskFailure,
                                "MSI Interrupt Test: Failed. PFINT_DYN_CTL0 register should be cleared by HW.\n");
        } else if ((cause & kCauseFired) == 0) {
            VekMaskedDebugPrint(kMaskFailure, "MSI Interrupt Test: Failed. No interrupt was fired.\n");
        } else if ((cause & kCauseSoftware) == 0) {
            VekMaskedDebugPrint(kMaskFailure, "MSI Interrupt Test: Failed. Unknown interrupt cause.\n");
        } else if (ReadRegister(handle, kCause0) != 0) {
            VekMaskedDebugPrint(kMaskFailure,
                                "MSI Interrupt Test: Failed. PFINT_ICR0 register should be cleared after read.\n");
        } else {
            result = VEK_SUCCESS;
        }
        _DaktSetMsiInterruptMode(node, 1, 0, &saved_msi, &saved_msix);
        // The test's message address must not stay in configuration space, since the page behind
        // it is given up just below.
        for (uint32_t i = 0; i < 3; ++i) VekWritePciConfig32(location, first + 1 + i, saved_words[i]);
    }
    _DaktFreeMsiTestResources(node);
    VekStopAdapter(handle);
    return result;
}

// Points the adapter's MSI-X vectors at test memory, fires them one at a time and checks the
// message each one writes. The vector table, the interrupt mode and the vector count are put back
// before the test's resources are freed.
VEK_STATUS _DaktToskTestAdapterMsiXInterrupts(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_forty_selftests;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTrace, "Entering %s\n", __func__);
    VekMaskedDebugPrint(kMaskTest, "Resetting Adapter to put into known state.\n");
    VekResetAdapter(handle);
    auto* saved_table = static_cast<DAKT_MSIX_TABLE_ENTRY*>(DAKT_ALLOCATE(kMsixSaveBytes));
    if (saved_table == nullptr) {
        VekMaskedDebugPrint(kMaskFailure, "Could not allocate memory to save current MSI-X table\n");
        // Nothing but the adapter reset has happened yet, so there is nothing to undo on this way
        // out.
        return InterruptFailed();
    }
    // A test that saw nothing (no vectors) has proved nothing.
    VEK_STATUS result = InterruptFailed();
    DaktAllocateMsiTestResources(node);
    DAKT_MSI_TEST_RESOURCES& resources = node->MsiTestResources;
    if (resources.MsiXVectorCount == 0 || resources.MsiXCapabilityOffset == 0) {
        VekMaskedDebugPrint(kMaskTest, "No MSIx vectors defined in PCIe config space\n");
    } else {
        uint32_t saved_msi = 0;
        uint32_t saved_msix = 0;
        _DaktSetMsiInterruptMode(node, 0, 1, &saved_msi, &saved_msix);
        uint32_t control = 0;
        VekReadPciConfig32(node->Location, resources.MsiXCapabilityOffset / 4, &control);
        // The upper half of the capability's first word carries the table size as one less than
        // the number of entries: a field of 0x7F means 128 vectors. That is why one is added where
        // vectors are counted.
        const uint32_t table_size = (control >> 16) & 0x7FF;
        uint32_t vectors = resources.MsiXVectorCount;
        if (vectors > table_size + 1) vectors = table_size + 1;
        // The save area holds 128 entries.
        if (vectors > kMsixSaveBytes / sizeof(DAKT_MSIX_TABLE_ENTRY)) vectors = kMsixSaveBytes / sizeof(DAKT_MSIX_TABLE_ENTRY);
        // The count in the node is lowered to the clamped one while the table is programmed and
        // put back, so both calls work with the same number. The original returns before the
        // resources are freed.
        const uint32_t programmed = resources.MsiXVectorCount;
        resources.MsiXVectorCount = vectors;
        VekMaskedDebugPrint(kMaskTest, "%d MSIx vectors enabled by PCI-E 0x72 (EEPROM word 0x16)\n",
                            static_cast<int>(vectors));
        _DaktProgramMsiXTableForTest(node, saved_table, 1);
        VekWriteMacRegister32(handle, kCauseEnable, 0);
        VekWriteMacRegister32(handle, kVector0Control, 0);
        // Here the bound needs no added one: vector 0 has its own register, so a field of 0x7F
        // leaves 127 registers to clear, from 0x34800 to 0x349F8.
        for (uint32_t n = 0; n < table_size; ++n) VekWriteMacRegister32(handle, kDynamicControlN + 4 * n, 0);
        VekDelayMilliseconds(10);
        bool passed = true;
        // The first vector that fails ends the loop. At least one vector is tried, since the count
        // was not zero and the clamps cannot bring it to zero.
        for (uint32_t n = 0; n < vectors && passed; ++n) {
            passed = VectorDelivers(handle, resources.MsiXVectorTable[n], n);
        }
        if (passed) result = VEK_SUCCESS;
        // The table is put back on failure as well as on success, and before the save area is
        // released.
        _DaktProgramMsiXTableForTest(node, saved_table, 0);
        resources.MsiXVectorCount = programmed;
        _DaktSetMsiInterruptMode(node, 0, 0, &saved_msi, &saved_msix);
    }
    DAKT_FREE(saved_table);
    _DaktFreeMsiTestResources(node);
    return result;
}

// ---------------------------------------------------------------- transmit FIFO

VEK_STATUS _DaktToskTestFifo(DAKT_ADAPTER_NODE* node, DAKT_STOP*) {
    using namespace dakt_forty_selftests;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The descriptor count the adapter runs with now is what it gets back.
    uint32_t descriptors = 0;
    if (VekGetTransmitResourceCountOnQueue(handle, VekGetCurrentTxQueue(handle), &descriptors) != VEK_SUCCESS) {
        descriptors = 0;  // the module's default
    }
    VEK_LINK_SETTINGS saved = {};
    // The structure's size is filled in before the call, and the copy made for loopback below
    // inherits it.
    saved.Size = sizeof(saved);
    VekGetLinkSettings(handle, &saved);
    // The test runs on a changed copy, so the settings read above stay intact for the link reset
    // at the end.
    VEK_LINK_SETTINGS looped = saved;
    looped.LoopbackMode = 2;
    looped.AutoNegAdvertisedFlowControl = 0;
    DAKT_TXRX_PARAMETERS parameters = {};
    parameters.PacketsToSend = kFifoFrames;
    parameters.PacketSize = kFifoFrameSize;
    parameters.PacketFormat = 0xFF020000u;
    parameters.ClearStatsCounts = 1;
    parameters.IgnoreLinkStatus = 1;
    parameters.ContinueOnMissingPacket = 1;
    parameters.AcceptBroadcastPackets = 1;

    bool passed = false;
    uint8_t* buffer = nullptr;
    uint32_t port = 0;
    if (_VekToskDaktReadPfPortNumber(handle, &port) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskError, "Can't start adapter for the tests.\n");
    } else {
        const uint32_t status = ReadRegister(handle, kPortStatus);
        // The low bit is chosen only if status bit 3 is clear and the two lowest bits equal the
        // port number. For port 1, a status of 0x1 gives 0x4, while 0x2 (another port) and 0x9
        // (bit 3 set) both give 0x1000.
        const uint32_t bit = (status & 0x8) == 0 && (status & 0x3) == port ? 0x4u : 0x1000u;
        // The current transmit resources must go before a set with 256 descriptors, one for each
        // test frame, can take their place.
        VekFreeTransmitResources(handle);
        if (VekAllocateTransmitResources(handle, kFifoFrames, 0) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskError, "Can't allocate transmit resources.\n");
        } else if (_DaktStartAdapterForTest(node, &parameters, &looped, 1) != 0) {
            VekMaskedDebugPrint(kMaskError, "Can't start adapter for the tests.\n");
        } else {
            // The idle state of the status bit is not assumed to be zero: it is sampled before
            // back pressure is requested and compared with the state after the frames have gone
            // out.
            const uint32_t initial = ReadRegister(handle, kBackPressureStatus) & bit;
            buffer = static_cast<uint8_t*>(DAKT_ALLOCATE(kFifoBufferBytes));
            const uint32_t queue = VekGetCurrentTxQueue(handle);
            if (buffer == nullptr) {
                VekMaskedDebugPrint(kMaskError, "ERROR - Can't load packets.\n");
            } else {
                std::memset(buffer, 0, kFifoBufferBytes);
                const uint32_t length =
                    _DaktBuildPacket(node, &parameters, const_cast<uint8_t*>(kBroadcast), 0, nullptr, buffer);
                // A length of zero means that no packet was built; the loading loop is then
                // skipped and the test fails as it does for a frame that could not be loaded.
                bool loaded_all = length != 0;
                for (uint32_t k = 0; k < kFifoFrames && loaded_all; ++k) {
                    // The count is passed by address, so it is set to one again for each frame.
                    // All 256 loads name the same buffer, which therefore has to stay allocated
                    // until the sending is over.
                    uint32_t one = 1;
                    loaded_all = VekLoadPackets(handle, queue, buffer, length, length, &one) == VEK_SUCCESS;
                }
                if (!loaded_all) {
                    VekMaskedDebugPrint(kMaskError, "ERROR - Can't load packets.\n");
                } else {
                    // Back pressure is requested after the frames are queued and before they are
                    // released, so the whole load meets it.
                    VekWriteMacRegister32(handle, kBackPressureControl, bit);
                    uint32_t sent = kFifoFrames;
                    // The result and the returned count are not looked at; the verdict rests on
                    // the two back-pressure registers read after the wait.
                    _VekToskDaktTransmitPackets(handle, queue, nullptr, 0, length, &sent);
                    VekDelayMilliseconds(200);
                    if ((ReadRegister(handle, kBackPressureControl) & bit) == 0) {
                        VekMaskedDebugPrint(kMaskError, "MAC did't get backpressure signal.\n");
                    } else if ((ReadRegister(handle, kBackPressureStatus) & bit) != initial) {
                        VekMaskedDebugPrint(kMaskError, "Backpressure signal didn't switch to inactive.\n");
                    } else {
                        passed = true;
                    }
                    // The MAC goes back to sending freely.
                    VekWriteMacRegister32(handle, kBackPressureControl, 0);
                }
            }
        }
    }
    // Each path past the null check comes through here, including those that never started the
    // adapter. The link gets its saved settings, then the test's transmit resources make way for a
    // set with the earlier descriptor count.
    VekResetLink(handle, &saved, nullptr);
    DAKT_FREE(buffer);
    VekFreeTransmitResources(handle);
    VekAllocateTransmitResources(handle, descriptors, 0);
    VekStopAdapter(handle);
    if (!passed) {
        VekMaskedDebugPrint(kMaskTest, "FIFO test failed.\n");
        return FifoFailed();
    }
    VekMaskedDebugPrint(kMaskTest, "FIFO test succeeded.\n");
    return VEK_SUCCESS;
}

}  // extern "C"
