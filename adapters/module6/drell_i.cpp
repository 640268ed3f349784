// Opening, starting, stopping, resetting and releasing switch
// host-interface adapters, and the operation slots the module fills.
//
// An adapter has up to three memory windows: the registers (4 MB), the
// MSI-X table (8 KB) and the switch registers (BAR4, 64 MB), which the
// hardware opens only to a PEP that was given BAR4 access.
#include <cstring>

#include "drell_i.h"
#include "vek_flash.h"
#include "vek_private.h"
#include "vek_slot_rows.h"

namespace {

// Trace categories for this module's messages. They are bit masks, so a call can join two with |,
// as the opening trace does with kEntryTrace | kInitTrace.
constexpr VEK_DEBUG_PRINT_MASK kReleaseTrace = 0x400;
constexpr VEK_DEBUG_PRINT_MASK kStartTrace = 0x800;
constexpr VEK_DEBUG_PRINT_MASK kBar4Trace = 0x2;
constexpr uint32_t kNoEeprom = 3;
// This and the request bit below belong to the flash-access register in BAR4. SetUpForTraffic uses
// them to clear the request before it sets the enable.
constexpr uint32_t kFlashOwnershipEnable = 0x8;
constexpr uint32_t kFlashOwnershipRequest = 0x4;
constexpr uint32_t kPullMode = 0;

// High and Low split a 64-bit address for the two-part trace: 0x0000000380000000 prints as
// 0x00000003'80000000.
uint32_t High(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
uint32_t Low(uint64_t value) { return static_cast<uint32_t>(value); }
// The location packs both numbers into one field, with the device in the low five bits and the
// function above them. A value of 0x41 gives device 1 and function 2.
unsigned DeviceOf(const VEK_DEVICE_LOCATION& location) { return location.DeviceFunction & 0x1Fu; }
unsigned FunctionOf(const VEK_DEVICE_LOCATION& location) { return location.DeviceFunction >> 5; }

// Maps `size` bytes of a window whose physical address is known; false when
// the mapping fails.
bool MapWindow(uint64_t physical, uint32_t size, volatile uint8_t** mapped) {
    // A window that is already mapped is kept and reported as success, so it is never mapped
    // twice. An address of zero means there is nothing to map, and the result is then false unless
    // a mapping exists.
    if (physical == 0 || *mapped != nullptr) return *mapped != nullptr;
    void* address = nullptr;
    uint32_t length = size;
    // A success status with a null address also counts as failure, so *mapped is only ever set to
    // a usable pointer.
    if (VekMmapAddress(&address, physical, &length) != VEK_SUCCESS || address == nullptr) return false;
    *mapped = static_cast<volatile uint8_t*>(address);
    return true;
}

// Does nothing for a window that was never mapped, and clears the pointer after unmapping. That
// lets the failure path and the release path call it without knowing how far the open got.
void UnmapWindow(volatile uint8_t** mapped, uint64_t physical, uint32_t size, const char* message) {
    if (*mapped == nullptr) return;
    VekMaskedDebugPrint(kReleaseTrace, "%s", message);
    VekUnmapAddress(const_cast<uint8_t*>(*mapped), physical, size);
    *mapped = nullptr;
}

void UnmapAll(VEK_ADAPTER_HANDLE handle) {
    UnmapWindow(&handle->RegisterSet, handle->RegisterSetPhysical, DRELL_REGISTER_WINDOW_SIZE,
                "Unmapping register set\n");
    UnmapWindow(&handle->SecondWindow, handle->SecondWindowPhysical, DRELL_MSIX_WINDOW_SIZE, "Unmapping Msi-x BAR\n");
    UnmapWindow(&handle->SwitchWindow, handle->SwitchWindowPhysical, DRELL_BAR4_WINDOW_SIZE,
                "Unmapping global register set (BAR4)\n");
}

// Frees only the arrays of control structures, not the rings, which release hands back through the
// transmit and receive layer first. The pointers are cleared so the block holds no stale
// addresses.
void FreeQueues(VEK_DRELL_ADAPTER_INTERFACE* block) {
    VEK_FREE(block->TxQueues);
    VEK_FREE(block->RxQueues);
    block->TxQueues = nullptr;
    block->RxQueues = nullptr;
}

// Nothing of a failed open stays behind: no queues, no windows, no context.
VEK_STATUS FailOpen(VEK_ADAPTER_HANDLE handle, VEK_STATUS status) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    // The queue pointers live inside the block, so they must be freed before FamilyPrivate is. The
    // caller's status is passed through, which lets every failure exit be a single return
    // statement.
    if (block != nullptr) FreeQueues(block);
    UnmapAll(handle);
    VEK_FREE(handle->FamilyPrivate);
    handle->FamilyPrivate = nullptr;
    return status;
}

// The register window and the MSI-X table; false without a register window.
bool MapWindows(VEK_ADAPTER_HANDLE adapter, VEK_DEVICE* device) {
    adapter->RegisterSetPhysical = VekGetDeviceResourceAddress(device, 0, VEK_RESOURCE_TYPE_MEMORY);
    (void)MapWindow(adapter->RegisterSetPhysical, DRELL_REGISTER_WINDOW_SIZE, &adapter->RegisterSet);
    VekMaskedDebugPrint(kInitTrace, "Hardware physical address: 0x%08x'%08x\n", High(adapter->RegisterSetPhysical),
                        Low(adapter->RegisterSetPhysical));
    // The MSI-X table is optional here: its mapping result is dropped, and only the register
    // window decides whether the open goes on.
    adapter->SecondWindowPhysical = VekGetDeviceResourceAddress(device, 1, VEK_RESOURCE_TYPE_MEMORY);
    (void)MapWindow(adapter->SecondWindowPhysical, _VekDrellGetMsixMemorySize(adapter), &adapter->SecondWindow);
    return adapter->RegisterSet != nullptr;
}

void MapBar4(VEK_ADAPTER_HANDLE adapter, VEK_DEVICE* device, VEK_DRELL_ADAPTER_INTERFACE* block) {
    // BAR4 is asked for only when the hardware grants it. If access is denied or the mapping
    // fails, the open continues without the window.
    if (_VekDrellIsBar4Enabled(adapter)) {
        adapter->SwitchWindowPhysical = VekGetDeviceResourceAddress(device, 2, VEK_RESOURCE_TYPE_MEMORY);
        if (MapWindow(adapter->SwitchWindowPhysical, DRELL_BAR4_WINDOW_SIZE, &adapter->SwitchWindow)) {
            // Set only once the window is really mapped. The flash identification and the
            // ownership step in SetUpForTraffic both test this flag before they touch BAR4.
            block->Bar4Enabled = 1;
        }
    }
    VekMaskedDebugPrint(kBar4Trace, "BAR4: Physical = 0x%016llx, Virtual = 0x%016llx\n",
                        static_cast<unsigned long long>(adapter->SwitchWindowPhysical),
                        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(adapter->SwitchWindow)));
}

// Queues, offloads and transmit mode of a full set-up; the flash-access
// register of BAR4 gets its ownership enable when it lacks it.
VEK_STATUS SetUpForTraffic(VEK_ADAPTER_HANDLE adapter, VEK_DRELL_ADAPTER_INTERFACE* block) {
    // Runs last in the open, when the windows are mapped and the shared code is ready. On an error
    // it returns without cleaning up, because the caller passes the status to FailOpen, which
    // frees the queues, windows and block.
    _VekDrellSetDefaultLinkSettings(adapter, &adapter->LinkSettings);
    block->TxQueueCount = DRELL_MAX_QUEUES;
    block->RxQueueCount = DRELL_MAX_QUEUES;
    VekMaskedDebugPrint(kInitTrace, "Queue Counts: Tx = %d, Rx = %d\n", static_cast<int>(block->TxQueueCount),
                        static_cast<int>(block->RxQueueCount));
    // The counts must be set before this point because they size both arrays. One allocation may
    // succeed and the other fail; both are tested together and FailOpen releases whichever exists.
    block->TxQueues = VEK_ALLOCATE(sizeof(VEK_DRELL_TX_QUEUE) * block->TxQueueCount);
    block->RxQueues = VEK_ALLOCATE(sizeof(VEK_DRELL_RX_QUEUE) * block->RxQueueCount);
    if (block->TxQueues == nullptr || block->RxQueues == nullptr) {
        VekMaskedDebugPrint(kInitTrace, "Error: allocating memory for Tx/Rx control structures\n");
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    // The smaller of the two limits wins, so a packet of the maximum size fits into one contiguous
    // allocation and never exceeds what the adapter allows.
    adapter->MaximumPacketSize = contiguous < DRELL_MAX_PACKET_SIZE ? contiguous : DRELL_MAX_PACKET_SIZE;
    (void)_VekDrellInitOffloadCapabilities(adapter);
    // The default segment size is set only if this offload mode is supported, and the query comes
    // after the offload capabilities have been initialised.
    if (VekIsOffloadModeSupported(adapter, 0x2000)) (void)VekSetDefaultTsoMss(adapter);
    (void)VekSetTxMode(adapter, kPullMode);
    // The queues are built by the first start, which acts only on a stopped
    // adapter.
    adapter->Stopped = TRUE;
    if (block->Bar4Enabled != 0) {
        uint32_t value = 0;
        // Nothing is written if the read fails or the enable bit is already set. Otherwise the
        // register is written twice: a value of 0x5 goes out first as 0x1, with the request bit
        // cleared, then as 0x9, with the enable bit added.
        if (_VekDrellReadMacRegister32(adapter, DRELL_BAR4_OFFSET + DRELL_BAR4_FLASH_CONTROL, &value) == VEK_SUCCESS &&
            (value & kFlashOwnershipEnable) == 0) {
            // The request bit is dropped from the value itself, so it stays clear in the second
            // write as well.
            value &= ~kFlashOwnershipRequest;
            (void)_VekDrellWriteMacRegister32(adapter, DRELL_BAR4_OFFSET + DRELL_BAR4_FLASH_CONTROL, value);
            (void)_VekDrellWriteMacRegister32(adapter, DRELL_BAR4_OFFSET + DRELL_BAR4_FLASH_CONTROL,
                                              value | kFlashOwnershipEnable);
        }
    }
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// Gives null for a null handle and for an adapter whose block is not allocated or already
// released. The lifecycle methods use that null to recognise an adapter that is not open.
VEK_DRELL_ADAPTER_INTERFACE* DrellInterface(VEK_ADAPTER_HANDLE handle) {
    return handle != nullptr ? static_cast<VEK_DRELL_ADAPTER_INTERFACE*>(handle->FamilyPrivate) : nullptr;
}

// ---- Opening -------------------------------------------------------------------

VEK_STATUS _VekDrellInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                      uint32_t init_flags) {
    // This trace reads only arguments passed by value, so it can come before the null checks
    // below.
    VekMaskedDebugPrint(kEntryTrace | kInitTrace, "_VekDrellInitializeAdapter %d:%d.%d flags=0x%08x\n",
                        static_cast<int>(location.Bus), static_cast<int>(DeviceOf(location)),
                        static_cast<int>(FunctionOf(location)), init_flags);
    if (handle == nullptr || device == nullptr) {
        VekMaskedDebugPrint(kInitTrace, "Error: Invalid parameters.\n");
        return VEK_INVALID_PARAMETER;
    }
    VekMaskedDebugPrint(kInitTrace, "  DeviceInfo      = 0x%p\n", static_cast<void*>(device));
    VekMaskedDebugPrint(kInitTrace, "  Handle          = 0x%p\n", static_cast<void*>(handle));
    VekMaskedDebugPrint(kInitTrace, "  InitFlags       = 0x%08X\n", init_flags);
    // The caller's handle must already refer to an adapter structure. This method fills that
    // structure in and does not create it.
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(*handle);
    if (adapter == nullptr || !VEK_HANDLE_VALID(adapter)) {
        VekMaskedDebugPrint(kInitTrace, "Invalid adapter handle\n");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    // Checked before anything is allocated or mapped, which is why a plain return is enough here.
    // From the block's allocation onward, failures after it must leave through FailOpen.
    if ((init_flags & DRELL_FLAG_IO_MASK) != 0) {
        VekMaskedDebugPrint(kInitTrace, "Invalid init options - DRELL does not support IO mode\n");
        return VEK_INVALID_PARAMETER;
    }
    adapter->FamilyPrivate = VEK_ALLOCATE(sizeof(VEK_DRELL_ADAPTER_INTERFACE));
    if (adapter->FamilyPrivate == nullptr) {
        VekMaskedDebugPrint(kInitTrace, "Failed to allocate memory for AdapterInterface\n");
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(adapter);
    // The number stays unknown until it is read near the end of the open, so code running in
    // between cannot mistake a leftover value for a real PEP.
    block->PepNumber = DRELL_PEP_UNKNOWN;
    if (!_VekDrellDetermineMacType(adapter)) {
        VekMaskedDebugPrint(kInitTrace, "Device appears to be a non-supported DRELL device\n");
        return FailOpen(adapter, VEK_DRELL_INITIALIZATION_FAILED);
    }
    // This must come before the windows are mapped and used, since a PCI device answers memory
    // accesses only when its command register allows them.
    if ((init_flags & DRELL_FLAG_ENABLE_PCI) != 0) {
        VekMaskedDebugPrint(kInitTrace, "Setting up command register through PCI\n");
        (void)VekEnablePciDeviceAccess(&location, TRUE);
    }
    if (!MapWindows(adapter, device)) {
        VekMaskedDebugPrint(kInitTrace, "Device could not get mapped memory address\n");
        return FailOpen(adapter, VEK_DRELL_INITIALIZATION_FAILED);
    }
    (void)_VekDrellInitAdapterFunctions(adapter, init_flags);
    MapBar4(adapter, device, block);

    // Both descriptions are reset so that nothing from an earlier open of the same adapter
    // structure is reported.
    adapter->EepromInfo = {};
    adapter->EepromInfo.Type = kNoEeprom;
    adapter->FlashInfo = {};
    // The flash behind BAR4 is described by the flash layer; until it is
    // asked, the flash stays unknown.

    drell_hw* hw = &block->Hw;
    // Clearing must come first, as it would wipe the fields set below. The shared code then finds
    // the register base, the back pointer to the adapter and the PCI identity in place when it is
    // initialised.
    std::memset(hw, 0, sizeof(*hw));
    hw->reg_base = adapter->RegisterSet;
    hw->adapter = adapter;
    hw->device_id = adapter->DeviceId;
    hw->vendor_id = adapter->VendorId;
    hw->subsystem_device_id = adapter->SubsystemId;
    hw->subsystem_vendor_id = adapter->SubsystemVendorId;
    hw->revision_id = adapter->RevisionId;
    const int32_t shared = drell_init_shared_code(hw);
    if (shared != DRELL_SUCCESS) {
        VekMaskedDebugPrint(kInitTrace, "Failed to init Shared Code. Status: 0x%08x\n", static_cast<uint32_t>(shared));
        return FailOpen(adapter, VEK_DRELL_INITIALIZATION_FAILED);
    }
    // Set after the shared code's initialisation, so this limit stands whatever that call left in
    // the field. It matches the queue counts used in SetUpForTraffic.
    hw->mac.queue_limit = DRELL_MAX_QUEUES;
    if (drell_get_bus_info(hw) != DRELL_SUCCESS) {
        VekMaskedDebugPrint(kInitTrace, "Failed to get bus information\n");
        return FailOpen(adapter, VEK_DRELL_INITIALIZATION_FAILED);
    }
    uint8_t pep = DRELL_PEP_UNKNOWN;
    // A failed read does not fail the open. The local value is put back to unknown in case the
    // call changed it, and the block receives the result only afterwards.
    if (VekReadPepNumber(adapter, &pep) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kInitTrace, "Unable to read PEP number\n");
        pep = DRELL_PEP_UNKNOWN;
    }
    block->PepNumber = pep;
    // The flash is identified once the shared code knows how BAR4 is
    // addressed; without BAR4 it stays unknown.
    if ((init_flags & DRELL_FLAG_FLASH) != 0 && block->Bar4Enabled != 0) {
        VekMaskedDebugPrint(0x80200, "Determining FLASH information\n");
        (void)_VekDrellGetFlashInformation(adapter);
    }
    // Without this flag the open ends here, with no queue arrays. Stop, start and release test the
    // same flag in the handle's InitFlags, which this method does not set, so the two must agree.
    if ((init_flags & DRELL_FLAG_TXRX) == 0) return VEK_SUCCESS;
    const VEK_STATUS status = SetUpForTraffic(adapter, block);
    return status == VEK_SUCCESS ? status : FailOpen(adapter, status);
}

// ---- The operation slots ---------------------------------------------------------

namespace {

// Each row ties one operation slot to the function that serves it. The rows carry no conditions,
// so a new operation needs only its own row here.
constexpr vek_slot_rows::Row<vek_slot_rows::NoFacts> kSlotRows[] = {
    {VEK_SLOT(InitializeAdapter, _VekDrellInitializeAdapter)},
    {VEK_SLOT(ReleaseAdapter, _VekDrellReleaseAdapter)},
    {VEK_SLOT(StartAdapter, _VekDrellStartAdapter)},
    {VEK_SLOT(StopAdapter, _VekDrellStopAdapter)},
    {VEK_SLOT(ResetAdapter, _VekDrellResetAdapter)},
    {VEK_SLOT(ResetPhy, _VekDrellResetPhy)},
    {VEK_SLOT(GetRegisterSetAddress, _VekDrellGetRegisterSetAddress)},
    {VEK_SLOT(ReadMacRegister32, _VekDrellReadMacRegister32)},
    {VEK_SLOT(WriteMacRegister32, _VekDrellWriteMacRegister32)},
    {VEK_SLOT(ReadMsixMemory32, _VekGenericReadMsixMemory32)},
    {VEK_SLOT(WriteMsixMemory32, _VekGenericWriteMsixMemory32)},
    {VEK_SLOT(GetMsixMemorySize, _VekDrellGetMsixMemorySize)},
    {VEK_SLOT(GetPhyId, _VekDrellGetPhyId)},
    {VEK_SLOT(SetInterrupts, _VekDrellSetInterrupts)},
    {VEK_SLOT(ResetLink, _VekDrellResetLink)},
    {VEK_SLOT(GetLinkState, _VekDrellGetLinkState)},
    {VEK_SLOT(GetLinkSettings, _VekDrellGetLinkSettings)},
    {VEK_SLOT(GetLinkCapabilities, _VekDrellGetLinkCapabilities)},
    {VEK_SLOT(HasLinkChanged, _VekDrellHasLinkChanged)},
    {VEK_SLOT(ReadAdapterMacAddress, _VekDrellReadAdapterMacAddress)},
    {VEK_SLOT(VerifyFlash, _VekVerifyFlash)},
    {VEK_SLOT(GetAdapterStatistics, _VekDrellGetAdapterStatistics)},
    {VEK_SLOT(ClearAdapterStatistics, _VekDrellClearAdapterStatistics)},
    {VEK_SLOT(UpdateTxRxStatistics, _VekDrellUpdateTxRxStatistics)},
    {VEK_SLOT(GetMediaType, _VekDrellGetMediaType)},
    {VEK_SLOT(InitAdapterFunctions, _VekDrellInitAdapterFunctions)},
    {VEK_SLOT(GetMsiXCapabilities, _VekGenericGetMsiXCapabilities)},
    {VEK_SLOT(GetPepNumber, _VekDrellGetPepNumber)},
    {VEK_SLOT(ReadPepNumber, _VekDrellReadPepNumber)},
    {VEK_SLOT(InitializeOffloadCapabilities, _VekDrellInitOffloadCapabilities)},
    {VEK_SLOT(SetOffloadMode, _VekDrellSetOffloadMode)},
    {VEK_SLOT(IsVlanIdEnabled, _VekDrellIsVlanIdEnabled)},
    {VEK_SLOT(SetupVlanFiltering, _VekDrellSetupVlanFiltering)},
    {VEK_SLOT(GetAdapterMsiXInterruptMask, _VekDrellGetAdapterMsiXInterruptMask)},
    {VEK_SLOT(IsRscCapable, _VekDrellIsRscCapable)},
    {VEK_SLOT(GetAdapterFamily, _VekDrellGetAdapterFamily)},
    {VEK_SLOT(UpdatePacketContextInfo, _VekDrellUpdatePacketContextInfo)},
    {VEK_SLOT(SetPromiscuousMode, _VekDrellSetPromiscuousMode)},
    {VEK_SLOT(GetRssHwSpecs, _VekDrellGetRssHwSpecs)},
    {VEK_SLOT(GetQueueFromRDTable, _VekDrellGetQueueFromRDTable)},
    {VEK_SLOT(GetLinkMode, _VekDrellGetLinkMode)},
    {VEK_SLOT(SetLinkMode, _VekDrellSetLinkMode)},
    {VEK_SLOT(GetSupportedLinkMode, _VekDrellGetSupportedLinkMode)},
};
// Checks the table at compile time, so a table that fails the check stops the build instead of
// showing up when an adapter is opened.
static_assert(vek_slot_rows::Sound(kSlotRows));

}  // namespace

// The same slots for every set of flags and for PF and VF. The slots of the
// flash, NVM and transmit-and-receive layers are left to those layers.
VEK_STATUS _VekDrellInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The table is applied first, so the two layer calls below have the last word on any slot they
    // set.
    vek_slot_rows::Fill(kSlotRows, vek_slot_rows::NoFacts{}, handle->Functions);
    // The flash behind BAR4 and the NVM modules.
    _VekDrellInitFlashFunctions(handle);
    // The transmit and receive queues.
    _VekDrellInitQueueFunctions(handle);
    return VEK_SUCCESS;
}

uint32_t _VekDrellGetAdapterFamily(VEK_ADAPTER_HANDLE) { return VEK_DRELL_FAMILY; }

// ---- Lifecycle -------------------------------------------------------------------

namespace {

// Every queue follows the adapter's transmit mode after a start.
VEK_STATUS ReconcileTxMode(VEK_ADAPTER_HANDLE handle) {
    // The block must exist, which the start method checks before it calls here. With no queues
    // there is nothing to bring into line.
    if (DrellInterface(handle)->TxQueueCount == 0) return VEK_SUCCESS;
    const uint32_t mode = VekGetTxMode(handle);
    // Queue 0 stands for all of them, because the call below sets every queue together. If the
    // adapter's mode is 0 and queue 0 reports 1, all queues are set to 0.
    if (mode == _VekDrellGetQueueTxMode(handle, 0)) return VEK_SUCCESS;
    return _VekDrellSetTxModeInAllQueues(handle, mode);
}

}  // namespace

VEK_STATUS _VekDrellStopAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", __func__);
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    // An adapter without a block or without traffic set-up has no data path to stop, so this
    // succeeds without touching the hardware or the Stopped flag.
    if (block == nullptr || (handle->InitFlags & DRELL_FLAG_TXRX) == 0) return VEK_SUCCESS;
    const int32_t result = drell_stop_hw(&block->Hw);
    if (result != DRELL_SUCCESS) {
        VekMaskedDebugPrint(kStartTrace, "%s: ERROR: Failed to stop HW: %d\n", __func__, static_cast<int>(result));
        return VEK_DRELL_STOP_FAILED;
    }
    // Set only after the hardware has stopped. After a failed stop the flag keeps its value, so a
    // running adapter still counts as running.
    handle->Stopped = TRUE;
    return VEK_SUCCESS;
}

// Starting sets up the data path and the VLAN table; the rings themselves
// belong to the transmit and receive layer.
VEK_STATUS _VekDrellStartAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", __func__);
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr) return VEK_SUCCESS;
    // A running adapter is not programmed again. A repeated start only brings the queues to the
    // adapter's current transmit mode.
    if (!handle->Stopped) return ReconcileTxMode(handle);
    if ((handle->InitFlags & DRELL_FLAG_TXRX) == 0) {
        VekMaskedDebugPrint(kStartTrace, "VekDrellStartAdapter: Skipping TX/RX register setup.\n");
        handle->Stopped = FALSE;
        return ReconcileTxMode(handle);
    }
    const int32_t result = drell_start_hw(&block->Hw);
    if (result != DRELL_SUCCESS) {
        VekMaskedDebugPrint(kInitTrace, "ERROR: Failed to start HW: %d\n", static_cast<int>(result));
        return VEK_DRELL_INITIALIZATION_FAILED;
    }
    // The data path register is read, changed and written back so its other bits survive: 0x01
    // becomes 0x81.
    uint32_t value = 0;
    (void)_VekDrellReadMacRegister32(handle, DRELL_DATA_PATH_ENABLE, &value);
    (void)_VekDrellWriteMacRegister32(handle, DRELL_DATA_PATH_ENABLE, value | 0x80u);
    VekMaskedDebugPrint(kInitTrace, "Setting VLAN_TABLE registers\n");
    // Sets all 32 bits in every register of the table, so no VLAN entry is left cleared after a
    // start.
    for (uint32_t i = 0; i < DRELL_VLAN_TABLE_REGISTERS; ++i) {
        (void)_VekDrellWriteMacRegister32(handle, DRELL_VLAN_TABLE(i), 0xFFFFFFFFu);
    }
    // The queues of a full set-up: rings of every queue, then programmed.
    VEK_STATUS status = _VekDrellAllocateTransmitResources(handle, 0xFFFFFFFFu, 0);
    // Stopped is still TRUE on this and the following error exits, so the next start goes through
    // the full sequence again.
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kStartTrace, "%s: ERROR: failed to allocate TX resources\n", __func__);
        return status;
    }
    status = _VekDrellAllocateReceiveResources(handle, 0xFFFFFFFFu, 0);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kStartTrace, "%s: ERROR: failed to allocate RX resources\n", __func__);
        return status;
    }
    VekMaskedDebugPrint(kStartTrace, "Setting up tx/rx resources and programming HW descriptor ring locations\n");
    // Both sets of rings must exist by now, because this step gives the hardware their locations.
    status = _VekDrellSetupTxRxResources(handle);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kStartTrace, "%s: ERROR: failed to setup TX and RX resources\n", __func__);
        return status;
    }
    // Cleared only once the rings are programmed, since from here on a start call takes the short
    // path above.
    handle->Stopped = FALSE;
    return ReconcileTxMode(handle);
}

VEK_STATUS _VekDrellResetAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEntryTrace | kStartTrace, "Entering %s\n", __func__);
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    // Unlike stop and start, which report success here, a reset without a block is an error: there
    // is no hardware state to reset.
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The stop has to succeed before anything else is reset. It also sets Stopped on an adapter
    // with traffic set-up, which makes the start at the end run in full instead of taking the
    // short path.
    VEK_STATUS status = VekStopAdapter(handle);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kStartTrace, "%s: ERROR: Failed to stop adapter: %d\n", __func__, static_cast<int>(status));
        return status;
    }
    (void)_VekResetTransmitBuffers(handle);
    // The stored link settings are overwritten with the defaults, so settings chosen earlier do
    // not survive a reset.
    _VekDrellSetDefaultLinkSettings(handle, &handle->LinkSettings);
    status = VekResetLink(handle, &handle->LinkSettings, nullptr);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kStartTrace, "%s: ERROR: Failed to reset link: %d\n", __func__, static_cast<int>(status));
        return status;
    }
    const int32_t result = drell_reset_hw(&block->Hw);
    if (result != DRELL_SUCCESS) {
        VekMaskedDebugPrint(kStartTrace, "%s: ERROR: Failed to reset HW: %d\n", __func__, static_cast<int>(result));
        return VEK_DRELL_RESET_FAILED;
    }
    // The hardware has just lost its set-up, so the flag is cleared before the start. The start's
    // status becomes the result of the whole reset.
    handle->HardwareInitialized = FALSE;
    return VekStartAdapter(handle);
}

VEK_STATUS _VekDrellReleaseAdapter(VEK_ADAPTER_HANDLE handle) {
    // The check must precede the trace, which reads the location and flags from the handle itself.
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(kEntryTrace, "_VekDrellReleaseAdapter %d:%d.%d flags=0x%08x\n",
                        static_cast<int>(handle->Location.Bus), static_cast<int>(DeviceOf(handle->Location)),
                        static_cast<int>(FunctionOf(handle->Location)), handle->InitFlags);
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    // Release clears FamilyPrivate at its end, so a second release of a still valid handle arrives
    // here and succeeds without doing anything.
    if (block == nullptr) return VEK_SUCCESS;
    // The hardware is stopped before its rings are freed, so that it no longer works on that
    // memory. The results are ignored because release has to carry on to the end. The control
    // structures go after the rings.
    if ((handle->InitFlags & DRELL_FLAG_TXRX) != 0) {
        (void)_VekDrellStopAdapter(handle);
        VekMaskedDebugPrint(kReleaseTrace, "Freeing tx/rx resources\n");
        (void)_VekDrellFreeTransmitResources(handle);
        (void)_VekDrellFreeReceiveResources(handle);
        FreeQueues(block);
    }
    // The windows are unmapped only after the stop, which still needs the registers.
    UnmapAll(handle);
    VekMaskedDebugPrint(kReleaseTrace, "Freeing Adapter Interface\n");
    // The block goes last, because it holds the queue pointers and the shared code's state used by
    // the steps above. Clearing the pointer makes DrellInterface return null from now on.
    VEK_FREE(handle->FamilyPrivate);
    handle->FamilyPrivate = nullptr;
    return VEK_SUCCESS;
}

}  // extern "C"
