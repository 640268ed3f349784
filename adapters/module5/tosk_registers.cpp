// Device registers of a 40-gigabit adapter in their four forms.
#include "tosk_registers.h"

#include "shared/tosk_prototype.h"
#include "tosk_flash.h"
#include "tosk_i.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_settings.h"

namespace {

constexpr uint32_t kCsrAddressIndex = 38;
constexpr uint32_t kCsrDataIndex = 39;
constexpr uint32_t kCsrEnable = 0x80000000u;
constexpr uint32_t kCsrStatusRegister = 0x1C0AB4;

// The last byte of the register must fit too, hence the four bytes taken off the window size.
// Adding them to offset instead could wrap for offsets near 0xFFFFFFFF. Alignment is not checked.
bool InWindow(uint32_t offset) { return offset <= TOSK_REGISTER_WINDOW - sizeof(uint32_t); }

// The firmware carries register accesses while the flash is in its normal
// mode and the window is not ours.
bool ThroughFirmware(VEK_ADAPTER_HANDLE handle) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    // Without a private block the answer is false, and the access takes the general register
    // routine.
    return block != nullptr && _VekToskGetFlashProgrammingMode(handle) == 0 && block->direct_access == 0;
}

}  // namespace

extern "C" {

// Reads the mapped registers directly. On failure *value is left as it was.
VEK_STATUS _VekToskReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return 1;
    if (!InWindow(offset)) return VEK_TOSK_INVALID_REGISTER;
    if (handle->RegisterSet == nullptr) return VEK_MEMORY_NOT_MAPPED;
    *value = VekReadRegister32(handle->RegisterSet + offset);
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (!InWindow(offset)) return VEK_TOSK_INVALID_REGISTER;
    // The mapping is checked last, so a bad offset is reported as such even when nothing is
    // mapped.
    if (handle->RegisterSet == nullptr) return VEK_MEMORY_NOT_MAPPED;
    VekWriteRegister32(handle->RegisterSet + offset, value);
    return VEK_SUCCESS;
}

// Checks its arguments like the direct read but answers 0 without touching the device, so it needs
// no mapped registers.
VEK_STATUS _VekToskReadMacRegister32Null(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle) || value == nullptr) return 1;
    if (!InWindow(offset)) return VEK_TOSK_INVALID_REGISTER;
    *value = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskWriteMacRegister32Null(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t) {
    if (!VEK_HANDLE_VALID(handle)) return 1;
    return InWindow(offset) ? VEK_SUCCESS : VEK_TOSK_INVALID_REGISTER;
}

// The handle is not checked here: one without a private block goes to VekReadMacRegister32 and
// gets its status.
VEK_STATUS _VekToskReadRegisterViaFw(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (value == nullptr) return 1;
    if (!InWindow(offset)) return VEK_TOSK_INVALID_REGISTER;
    if (!ThroughFirmware(handle)) return VekReadMacRegister32(handle, offset, value);
    // The firmware command returns 64 bits, of which the low 32 are the register's value.
    uint64_t wide = 0;
    if (tosk_aq_debug_read_register(ToskHw(handle), offset, &wide, nullptr) != TOSK_SUCCESS)
        return VEK_TOSK_AQ_COMMAND_FAILED;
    *value = static_cast<uint32_t>(wide);
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskWriteRegisterViaFw(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!InWindow(offset)) return VEK_TOSK_INVALID_REGISTER;
    if (!ThroughFirmware(handle)) return VekWriteMacRegister32(handle, offset, value);
    return tosk_aq_debug_write_register(ToskHw(handle), offset, value, nullptr) == TOSK_SUCCESS
               ? VEK_SUCCESS
               : VEK_TOSK_AQ_COMMAND_FAILED;
}

// Fills in the window before testing it, and the settings stay in place even when the answer is
// FALSE. The mutex is initialised on each call, so this must not run while the window is in use.
BOOLEAN _VekToskIsPciCsrSupported(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return FALSE;
    VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION,
                        "Checking if the access to CSR via PCI I/O Configuration Space is allowed\n");
    VEK_PCI_CSR_WINDOW& window = handle->CsrWindow;
    window.AddressRegister = kCsrAddressIndex;
    window.DataRegister = kCsrDataIndex;
    window.EnableFlag = kCsrEnable;
    VekInitializeMutex(&window.Mutex);
    // Starts at 0 so that the message below prints a defined value if the read fails.
    uint32_t value = 0;
    const VEK_STATUS status = VekReadMacRegister32(handle, kCsrStatusRegister, &value);
    VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "CSR via PCI I/O: STATUS #%08X\n", value);
    // All ones is what a PCI read typically returns when no device answers, so it is refused even
    // though the read itself succeeded. Zero is refused as well.
    if (status == VEK_SUCCESS && value != 0 && value != 0xFFFFFFFFu) return TRUE;
    VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "CSR via PCI I/O: STATUS RD error (#%08x)\n", status);
    return FALSE;
}

}  // extern "C"
