// Register access through the CSR window in PCI configuration space: an
// address register takes the register offset with the window's enable bit,
// a data register then reads or writes that register, and the enable bit is
// cleared again. The window's mutex keeps the three steps of one access
// together.
#include "vek_device.h"

namespace {

// Reads and writes trace under separate mask bits, so either direction can be switched on alone.
constexpr VEK_DEBUG_PRINT_MASK kReadTrace = 0x2;
constexpr VEK_DEBUG_PRINT_MASK kWriteTrace = 0x4;

// Both register numbers are dword indexes into configuration space. Index 0 holds the vendor and
// device ids, so a zero here can only mean that the window was not set up.
bool WindowSetUp(const VEK_PCI_CSR_WINDOW& window) {
    return window.AddressRegister != 0 && window.DataRegister != 0 && window.EnableFlag != 0;
}

}  // namespace

extern "C" {

VEK_STATUS _VekGenericReadMacRegister32Pci(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    // The handle is checked before anything is taken from it, and each of these early returns
    // comes before the mutex is taken, so none of them has to release it.
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    VEK_PCI_CSR_WINDOW& window = handle->CsrWindow;
    if (!WindowSetUp(window)) {
        VekMaskedDebugPrint(kReadTrace, "Improper PCI I/O registers configuration\n");
        return VEK_INVALID_PARAMETER;
    }
    VekAcquireMutex(&window.Mutex);
    // With an enable flag of 0x80000000, offset 0x400 goes out as 0x80000400 here and as plain
    // 0x400 in the clearing step.
    VEK_STATUS status = VekWriteExtendedPciConfig32(handle->Location, window.AddressRegister, offset | window.EnableFlag);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kReadTrace, "Setting address for the CSR register #%08X failed (#%08X)\n", offset, status);
    } else {
        status = VekReadExtendedPciConfig32(handle->Location, window.DataRegister, value);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kReadTrace, "Reading the CSR register #%08X value failed (#%08X)\n", offset, status);
        } else {
            status = VekWriteExtendedPciConfig32(handle->Location, window.AddressRegister, offset & ~window.EnableFlag);
            // An error from this last step is returned although the data register has already been
            // read.
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kReadTrace, "Clearing PCI I/O enable flag failed (#%08X)\n", status);
            }
        }
    }
    VekReleaseMutex(&window.Mutex);
    return status;
}

VEK_STATUS _VekGenericWriteMacRegister32Pci(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_PCI_CSR_WINDOW& window = handle->CsrWindow;
    if (!WindowSetUp(window)) {
        VekMaskedDebugPrint(kWriteTrace, "Improper PCI I/O registers configuration\n");
        return VEK_INVALID_PARAMETER;
    }
    // Another thread changing the address register between the steps would send this value to a
    // different register, so the lock covers the whole sequence.
    VekAcquireMutex(&window.Mutex);
    VEK_STATUS status = VekWriteExtendedPciConfig32(handle->Location, window.AddressRegister, offset | window.EnableFlag);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kWriteTrace, "Setting address for the CSR register #%08X failed (#%08X)\n", offset, status);
    } else {
        status = VekWriteExtendedPciConfig32(handle->Location, window.DataRegister, value);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kWriteTrace, "Setting new value for the CSR register #%08X failed (#%08X)\n", offset,
                                status);
        } else {
            // By now the value has gone out through the data register, so an error from this step
            // does not mean that the write was held back.
            status = VekWriteExtendedPciConfig32(handle->Location, window.AddressRegister, offset & ~window.EnableFlag);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kWriteTrace, "Clearing PCI I/O enable flag flaied (#%08X)\n", status);
            }
        }
    }
    VekReleaseMutex(&window.Mutex);
    return status;
}

}  // extern "C"
