// Opening, register access and release of programmable 100-gigabit
// adapters: a 4 KiB register window on the device's third memory resource,
// the eight operation slots and the fixed flash description (opened with
// InitFlags bit 30).
#include <cstring>

#include "vek_flash.h"
#include "vek_os.h"
#include "zaff_i.h"
#include "vek_slot_rows.h"

namespace {

// Opening builds everything the other operations rely on: a zeroed family block, the MAC type, the
// mapped register window, the identity copied into the block, and last the slot table. The handle
// carries this state. Register reads and writes go straight through its RegisterSet, so they need
// an opening that succeeded. Release undoes the mapping and the block, after which neither may be
// used.
constexpr VEK_DEBUG_PRINT_MASK kInitTrace = 0x200;
constexpr VEK_DEBUG_PRINT_MASK kEntryTrace = 0x10200;
constexpr uint32_t kRegisterResource = 2;
constexpr uint16_t kProtectedFlashId = 0xFEFE;
constexpr uint32_t kProtectedFlashBytes = 0x100000;

// Gives null both for a null handle and for one whose family block is not allocated or already
// released.
zaff_hw* Block(VEK_ADAPTER_HANDLE handle) {
    return handle != nullptr ? static_cast<zaff_hw*>(handle->FamilyPrivate) : nullptr;
}

// A failed opening gives back the window and the family block.
VEK_STATUS FailOpen(VEK_ADAPTER_HANDLE handle, VEK_STATUS status) {
    return _VekFailOpening(handle, ZAFF_REGISTER_WINDOW, status);
}

// A 32-bit access must lie wholly inside the window.
bool InWindow(uint32_t offset) { return offset <= ZAFF_REGISTER_WINDOW - sizeof(uint32_t); }

}  // namespace

extern "C" {

void _VekZaffGetMemoryAddress(VEK_ADAPTER_HANDLE handle, VEK_DEVICE* device, volatile uint8_t** window,
                              uint64_t* physical_address) {
    const uint64_t physical =
        device != nullptr ? VekGetDeviceResourceAddress(device, kRegisterResource, VEK_RESOURCE_TYPE_MEMORY) : 0;
    *physical_address = physical;
    // A window that is already mapped is kept. No status is returned, so a missing address or a
    // failed mapping shows only as a window that is still null, which the opening tests.
    if (physical != 0 && *window == nullptr) {
        void* mapped = nullptr;
        uint32_t size = ZAFF_REGISTER_WINDOW;
        if (VekMmapAddress(&mapped, physical, &size) == VEK_SUCCESS) *window = static_cast<volatile uint8_t*>(mapped);
    }
    (void)handle;
}

void _VekZaffSetFlashInformation(VEK_ADAPTER_HANDLE handle) {
    // Needs MacType to be set already, so the opening calls this only after
    // _VekZaffSetAdapterMacType.
    if (handle->MacType != VEK_MAC_ZAFF) return;
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    flash.FlashId = kProtectedFlashId;
    flash.FlashSize = kProtectedFlashBytes;
    flash.FlashChipSize = kProtectedFlashBytes;
    VEK_FLASH_CHIP_INFORMATION row = {};
    row.FlashId = kProtectedFlashId;
    row.Size = kProtectedFlashBytes;
    row.SmallEraseSize = 0;
    // The 1 MiB flash is thus 16 large blocks of 64 KiB.
    row.LargeEraseSize = 0x10000;
    row.Name = "Protected Flash";
    row.WriteStrategy = VEK_FLASH_WRITE_NONE;
    flash.ChipInformation = row;
    // Stays FALSE although the row is filled in, so a filled row does not imply a set flag.
    flash.ChipInformationValid = FALSE;
}

VEK_STATUS _VekZaffInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle_out,
                                     uint32_t init_flags) {
    VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", "_VekZaffInitializeAdapter");
    if (handle_out == nullptr || device == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = VekGetAdapterStructure(*handle_out);
    if (handle == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    handle->FamilyPrivate = VEK_ALLOCATE(sizeof(zaff_hw));
    if (handle->FamilyPrivate == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // Fields the opening does not fill, such as owner and skip_reset, start at zero.
    std::memset(handle->FamilyPrivate, 0, sizeof(zaff_hw));
    zaff_hw* hw = Block(handle);
    // From here on the block exists, so failures leave through FailOpen; the earlier returns have
    // nothing to give back.
    if (!_VekZaffSetAdapterMacType(handle)) return FailOpen(handle, 0xC86A2002u);
    if ((init_flags & ZAFF_FLAG_ENABLE_PCI) != 0) VekEnablePciDeviceAccess(&location, TRUE);
    _VekZaffGetMemoryAddress(handle, device, &handle->RegisterSet, &handle->RegisterSetPhysical);
    if (handle->RegisterSet == nullptr) {
        VekMaskedDebugPrint(kInitTrace, "Register set address is NULL. Cannot continue init\n");
        return FailOpen(handle, 0xC86A2002u);
    }
    // Printed as two halves: 0x123450000 appears as 0x00000001'23450000.
    VekMaskedDebugPrint(kInitTrace, "Hardware physical address: 0x%08x'%08x\n",
                        static_cast<uint32_t>(handle->RegisterSetPhysical >> 32),
                        static_cast<uint32_t>(handle->RegisterSetPhysical));
    // A second pointer to the same mapping, not an owner; release unmaps through the handle.
    hw->hw_addr = handle->RegisterSet;
    hw->back = handle;
    hw->vendor_id = handle->VendorId;
    hw->device_id = handle->DeviceId;
    hw->subsystem_device_id = handle->SubsystemId;
    hw->subsystem_vendor_id = handle->SubsystemVendorId;
    hw->revision_id = handle->RevisionId;
    handle->InitFlags = init_flags;
    _VekZaffInitAdapterFunctions(handle, init_flags);
    if ((init_flags & ZAFF_FLAG_FLASH) != 0) _VekZaffSetFlashInformation(handle);
    return VEK_SUCCESS;
}

namespace {

constexpr vek_slot_rows::Row<vek_slot_rows::NoFacts> kSlotRows[] = {
    {VEK_SLOT(InitAdapterFunctions, _VekZaffInitAdapterFunctions)},
    {VEK_SLOT(InitializeAdapter, _VekZaffInitializeAdapter)},
    {VEK_SLOT(ReleaseAdapter, _VekZaffReleaseAdapter)},
    {VEK_SLOT(ResetAdapter, _VekZaffResetAdapter)},
    {VEK_SLOT(GetRegisterSetAddress, _VekZaffGetRegisterSetAddress)},
    {VEK_SLOT(GetAdapterFamily, _VekZaffGetAdapterFamily)},
    {VEK_SLOT(ReadMacRegister32, _VekZaffReadMacRegister32)},
    {VEK_SLOT(WriteMacRegister32, _VekZaffWriteMacRegister32)},
};
// A table that fails this check stops the build.
static_assert(vek_slot_rows::Sound(kSlotRows));

}  // namespace

// The same eight slots whatever the level: the family offers nothing else.
VEK_STATUS _VekZaffInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t) {
    vek_slot_rows::Fill(kSlotRows, vek_slot_rows::NoFacts{}, handle->Functions);
    return VEK_SUCCESS;
}

// Clearing FamilyPrivate makes Block answer null afterwards; zaff_hw pointers kept elsewhere
// dangle.
VEK_STATUS _VekZaffReleaseAdapter(VEK_ADAPTER_HANDLE handle) {
    _VekUnmapRegisterSet(handle, ZAFF_REGISTER_WINDOW);
    VEK_FREE(handle->FamilyPrivate);
    handle->FamilyPrivate = nullptr;
    return VEK_SUCCESS;
}

// Reports success without touching the device or calling zaff_reset.
VEK_STATUS _VekZaffResetAdapter(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }

uint32_t _VekZaffGetAdapterFamily(VEK_ADAPTER_HANDLE) { return VEK_ZAFF_FAMILY; }

void* _VekZaffGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical) {
    if (physical != nullptr) *physical = handle->RegisterSetPhysical;
    // The cast drops volatile, so callers must add it back before register access, or the compiler
    // may merge or omit accesses.
    return const_cast<uint8_t*>(handle->RegisterSet);
}

VEK_STATUS _VekZaffReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    // Offset 0xFFC is the last accepted; 0xFFD would reach byte 0x1000, outside the window. The
    // bound is subtracted from the window size because adding 4 to an offset like 0xFFFFFFFE would
    // wrap. A refused read leaves the value untouched.
    if (!InWindow(offset)) return 0xC86A2006u;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    *value = VekReadRegister32(handle->RegisterSet + offset);
    return VEK_SUCCESS;
}

VEK_STATUS _VekZaffWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!InWindow(offset)) return 0xC86A2006u;
    VekWriteRegister32(handle->RegisterSet + offset, value);
    return VEK_SUCCESS;
}

}  // extern "C"
