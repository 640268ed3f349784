// The interrupt tests' generic pieces: switching the adapter between MSI and
// MSI-X in its configuration space and back, pointing the MSI-X table at
// host memory slots where a test can see the messages arrive, and the MSI
// test that fires causes through the cause-set register.
#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_pci.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/dakthw_interrupts"

namespace {

constexpr uint32_t kMsiEnable = 1u << 16;   // message control bit 0
constexpr uint32_t kMsixEnable = 1u << 31;  // message control bit 15
constexpr uint32_t kMessageControlWrites = 5;
constexpr uint32_t kMessageControlRetryMs = 10;
constexpr uint32_t kMsixEntryWords = 4;
constexpr uint32_t kCauseSettleMs = 10;
constexpr uint32_t kMsiSlotBytes = 2;

// The steps that write a message control word, as the retry log names them.
enum MessageControlStep : int {
    kStepMsixOffForMsi = 1,
    kStepMsiOn = 2,
    kStepMsiOffForMsix = 3,
    kStepMsixOn = 4,
    kStepMsixRestore = 5,
    kStepMsiRestore = 6,
};

VEK_STATUS InterruptTestFailed() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8002, "Interrupt test failed");
}

uint32_t CapabilityDword(uint32_t capability_offset) { return capability_offset / 4; }

// Some bridges and parts drop a configuration write now and then: the word
// is written again until it reads back, five writes at most. A word that
// never sticks is left as it reads.
void WriteMessageControl(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t value, int step) {
    for (uint32_t attempt = 0; attempt < kMessageControlWrites; ++attempt) {
        VekWritePciConfig32(location, dword, value);
        uint32_t read_back = 0;
        VekReadPciConfig32(location, dword, &read_back);
        if (read_back == value) return;
        VekMaskedDebugPrint(kMaskTest, " MsgControl word didnt write line %d attempt %d, trying again\n", step,
                            static_cast<int>(attempt));
        if (attempt + 1 < kMessageControlWrites) VekDelayMilliseconds(kMessageControlRetryMs);
    }
}

// Reads a capability's first dword, hands it to the caller's word when
// given, and writes it back with the enable bit changed.
void SwitchCapability(VEK_DEVICE_LOCATION location, uint32_t capability_offset, uint32_t enable_bit, bool on,
                      uint32_t* saved, int step) {
    const uint32_t dword = CapabilityDword(capability_offset);
    uint32_t value = 0;
    VekReadPciConfig32(location, dword, &value);
    if (saved != nullptr) *saved = value;
    value = on ? value | enable_bit : value & ~enable_bit;
    WriteMessageControl(location, dword, value, step);
}

void WriteTableWord(VEK_ADAPTER_HANDLE handle, uint32_t vector, uint32_t word, uint32_t value) {
    VekWriteMsixMemory32(handle, kMsixEntryWords * vector + word, value);
    VekDelayMicroseconds(1);
}

uint32_t ReadTableWord(VEK_ADAPTER_HANDLE handle, uint32_t vector, uint32_t word) {
    uint32_t value = 0;
    VekReadMsixMemory32(handle, kMsixEntryWords * vector + word, &value);
    VekDelayMicroseconds(1);
    return value;
}

}  // namespace

extern "C" {

VEK_STATUS _DaktSetMsiInterruptMode(DAKT_ADAPTER_NODE* node, uint8_t msi, uint8_t set, uint32_t* saved_msi,
                                    uint32_t* saved_msix) {
    if (node == nullptr) return VEK_SUCCESS;
    const DAKT_MSI_TEST_RESOURCES& resources = node->MsiTestResources;
    const VEK_DEVICE_LOCATION location = node->Location;
    const uint32_t msix_at = resources.MsiXCapabilityOffset;
    const uint32_t msi_at = resources.MsiCapabilityOffset;
    if (set == 0) {
        if (msix_at != 0 && saved_msix != nullptr) {
            WriteMessageControl(location, CapabilityDword(msix_at), *saved_msix, kStepMsixRestore);
            VekMaskedDebugPrint(kMaskTest, " Restored original MSIx in PCI Express\n");
        }
        if (msi_at != 0 && saved_msi != nullptr) {
            WriteMessageControl(location, CapabilityDword(msi_at), *saved_msi, kStepMsiRestore);
            VekMaskedDebugPrint(kMaskTest, " Restored original MSI in PCI Express\n");
        }
        return VEK_SUCCESS;
    }
    // The other mode goes off first: a function never has both enabled.
    if (msi != 0) {
        if (msix_at != 0) {
            SwitchCapability(location, msix_at, kMsixEnable, false, saved_msix, kStepMsixOffForMsi);
            VekMaskedDebugPrint(kMaskTest, " Disabled MSIx in PCI Express\n");
        }
        if (msi_at != 0) {
            SwitchCapability(location, msi_at, kMsiEnable, true, saved_msi, kStepMsiOn);
            VekMaskedDebugPrint(kMaskTest, " Enabled MSI in PCI Express\n");
        }
    } else {
        if (msi_at != 0) {
            SwitchCapability(location, msi_at, kMsiEnable, false, saved_msi, kStepMsiOffForMsix);
            VekMaskedDebugPrint(kMaskTest, " Disabled MSI in PCI Express\n");
        }
        if (msix_at != 0) {
            SwitchCapability(location, msix_at, kMsixEnable, true, saved_msix, kStepMsixOn);
            VekMaskedDebugPrint(kMaskTest, " Enabled MSIx in PCI Express\n");
        }
    }
    return VEK_SUCCESS;
}

void _DaktProgramMsiXTableForTest(DAKT_ADAPTER_NODE* node, DAKT_MSIX_TABLE_ENTRY* save_area, uint8_t program) {
    if (node == nullptr) return;
    const DAKT_MSI_TEST_RESOURCES& resources = node->MsiTestResources;
    const uint32_t vectors = resources.MsiXVectorCount;
    if (vectors == 0 || save_area == nullptr || resources.MsiXVectorTable == nullptr) return;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (program == 0) {
        // The control word first: a vector unmasked while its address is
        // half restored could send a message to neither place.
        for (uint32_t v = 0; v < vectors; ++v) {
            const DAKT_MSIX_TABLE_ENTRY& saved = save_area[v];
            WriteTableWord(handle, v, 3, saved.VectorControl);
            WriteTableWord(handle, v, 0, saved.MessageAddressLow);
            WriteTableWord(handle, v, 1, saved.MessageAddressHigh);
            WriteTableWord(handle, v, 2, saved.MessageData);
        }
        return;
    }
    for (uint32_t v = 0; v < vectors; ++v) {
        DAKT_MSIX_TABLE_ENTRY& saved = save_area[v];
        saved.MessageAddressLow = ReadTableWord(handle, v, 0);
        saved.MessageAddressHigh = ReadTableWord(handle, v, 1);
        saved.MessageData = ReadTableWord(handle, v, 2);
        saved.VectorControl = ReadTableWord(handle, v, 3);
    }
    for (uint32_t v = 0; v < vectors; ++v) {
        const DAKT_MSI_VECTOR_ENTRY& slot = resources.MsiXVectorTable[v];
        WriteTableWord(handle, v, 0, static_cast<uint32_t>(slot.PhysicalAddress));
        WriteTableWord(handle, v, 1, static_cast<uint32_t>(slot.PhysicalAddress >> 32));
        WriteTableWord(handle, v, 2, slot.MessageData);
        WriteTableWord(handle, v, 3, 0);  // unmasked
    }
    for (uint32_t v = 0; v < vectors; ++v) VekKMemset(resources.MsiXVectorTable[v].VirtualAddress, 0, 4);
}

VEK_STATUS _DaktGenericTestPcieMsiInterrupt(DAKT_ADAPTER_NODE* node, uint32_t cause, uint32_t cause_set,
                                            uint32_t mask_clear, uint32_t mask_set, const uint8_t* causes) {
    // The message lands in the node's MSI slot, and the capability says where
    // to send it: without either there is nothing to look at, and the
    // message address would land in the configuration header.
    if (node == nullptr || causes == nullptr || node->MsiTestResources.MsiMessagePage == nullptr ||
        node->MsiTestResources.MsiCapabilityOffset == 0) {
        return VEK_INVALID_PARAMETER;
    }
    VEK_STATUS result = InterruptTestFailed();
    VekMaskedDebugPrint(kMaskTest, "Entering Generic PCI-E MSI Interrupt Test\n");
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const DAKT_MSI_TEST_RESOURCES& resources = node->MsiTestResources;
    const VEK_DEVICE_LOCATION location = node->Location;
    uint32_t saved_msi = 0;
    uint32_t saved_msix = 0;
    _DaktSetMsiInterruptMode(node, 1, 1, &saved_msi, &saved_msix);

    // The message goes to the node's slot, whatever the system had there.
    const uint32_t first = CapabilityDword(resources.MsiCapabilityOffset);
    uint32_t saved_message[3] = {};
    for (uint32_t i = 0; i < 3; ++i) VekReadPciConfig32(location, first + 1 + i, &saved_message[i]);
    VekWritePciConfig32(location, first + 1, static_cast<uint32_t>(resources.MsiMessageAddress));
    VekWritePciConfig32(location, first + 2, static_cast<uint32_t>(resources.MsiMessageAddress >> 32));
    VekWritePciConfig32(location, first + 3, DAKT_MSI_TEST_MESSAGE);

    bool passed = true;
    for (uint32_t bit = 0; bit < 32 && passed; ++bit) {
        if (causes[bit] == 0) continue;
        const uint32_t m = 1u << bit;
        VekKMemset(resources.MsiMessagePage, 0, kMsiSlotBytes);
        VekWriteMacRegister32(handle, mask_clear, 0xFFFFFFFFu);
        VekDelayMilliseconds(kCauseSettleMs);
        uint32_t value = 0;
        VekReadMacRegister32(handle, cause, &value);  // clears what was latched

        VekWriteMacRegister32(handle, mask_set, m);
        VekDelayMicroseconds(1);
        VekMaskedDebugPrint(kMaskTest, " MSI Interrupt Test: Pass %d, Setting ICS for bit %x\n",
                            static_cast<int>(bit), m);
        VekWriteMacRegister32(handle, cause_set, m);
        VekDelayMilliseconds(kCauseSettleMs);
        value = 0;
        VekReadMacRegister32(handle, cause, &value);
        VekMaskedDebugPrint(kMaskTest, " MSI Interrupt Test: Pass %d, Read ICR: %x\n", static_cast<int>(bit), value);
        if ((value & m) == 0) {
            VekMaskedDebugPrint(kMaskFailure,
                                " MSI Interrupt Test: Failed. The ICR did not respond to the ICS trigger for bit %d\n",
                                static_cast<int>(m));
            passed = false;
            break;
        }
        uint16_t message = 0;
        VekKtoUMemcpy(&message, resources.MsiMessagePage, kMsiSlotBytes);
        if (message != DAKT_MSI_TEST_MESSAGE) {
            VekWriteMacRegister32(handle, mask_clear, m);
            VekMaskedDebugPrint(kMaskFailure, " MSI Interrupt Test: Failed. Message Received/Expected %4.4X/%4.4X\n",
                                message, DAKT_MSI_TEST_MESSAGE);
            passed = false;
            break;
        }
        VekWriteMacRegister32(handle, mask_clear, m);
        VekDelayMilliseconds(kCauseSettleMs);
    }
    if (passed) result = VEK_SUCCESS;

    _DaktSetMsiInterruptMode(node, 1, 0, &saved_msi, &saved_msix);
    for (uint32_t i = 0; i < 3; ++i) VekWritePciConfig32(location, first + 1 + i, saved_message[i]);
    return result;
}

}  // extern "C"
