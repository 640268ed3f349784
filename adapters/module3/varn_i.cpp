// Opening and releasing 10-gigabit adapters, the operation slots, the
// register paths (memory BAR, PCI configuration-space window, I/O ports) and
// the small set-up functions and queries the opening needs.
#include <cstring>

#include "shared/varn_mac.h"
#include "shared/varn_mbx.h"
#include "shared/varn_osdep.h"
#include "shared/varn_slot_api.h"
#include "shared/varn_status.h"
#include "shared/varn_type.h"
#include "varn_i.h"
#include "varn_offload.h"
#include "varn_txrx.h"
#include "vek_flash.h"
#include "vek_phynvm.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace {

// Printed by _VekVarnReleaseAdapter as the mask of its progress messages, apart from the
// VARN_DEBUG_INIT and VARN_DEBUG_START masks that the opening and the start use.
constexpr VEK_DEBUG_PRINT_MASK kReleaseTrace = 0x400;
// Keeps the low byte of the caller's flags when the device is a virtual function.
// VARN_FLAG_HARDWARE is bit 31 (0x80000000), so the mask drops it and a virtual function's opening
// leaves out the driver-loaded bit, the PHY power and the initial offload modes.
constexpr uint32_t kVirtualFunctionFlags = 0xFF;
// Both register-path requests together. Used as a mask it tells whether a path was asked for;
// compared for equality it finds the caller that asked for both, which the opening refuses.
constexpr uint32_t kPathFlags = VARN_FLAG_CSR_WINDOW | VARN_FLAG_IO_PORTS;
constexpr uint32_t kSemaphoreBypassTest = 0x5010;
constexpr uint32_t kCtrlExt = 0x00018;
constexpr uint32_t kCtrlExtDriverLoaded = 1u << 28;
constexpr uint32_t kFlashPresentQ35x = 0x2700;
constexpr uint32_t kFlashPresentQ503 = 0x1C4;
constexpr uint32_t kFwsmThermal = 1u << 0;
constexpr uint32_t kStatusOverheated = 1u << 20;
constexpr uint32_t kPhyTypeCheckOvertemp = 28;
constexpr uint32_t kCsrGenConfig = 0x10014;
constexpr uint32_t kCsrTestValue = 0x19;

// The same size must serve the mapping, the unmapping and the bounds checks of the register
// functions, so all of them ask here instead of keeping a copy. The answer depends on MacType,
// which therefore has to be set before the register set is mapped and must not change until it is
// unmapped.
uint32_t RegisterSetSize(VEK_MAC_TYPE code) {
    return code < VEK_MAC_VARN_Q503 ? VARN_REGISTER_SET_SIZE : VARN_REGISTER_SET_SIZE_Q503;
}

// The first flag asks for the base driver outright. The second counts only while BaseDriverOwned
// is set, so the same flags can give another answer once ownership changes. The opening and the
// slot facts both ask here, which keeps the fallback decision and the installed register functions
// in agreement.
bool UsesBaseDriver(const VEK_ADAPTER_STRUCTURE* adapter, uint32_t flags) {
    return (flags & VARN_FLAG_BASE_DRIVER) != 0 ||
           ((flags & VARN_FLAG_BASE_DRIVER_WHEN_AVAILABLE) != 0 && adapter->BaseDriverOwned);
}

// Gives the value alone, without a status, so a caller that must tell a failed read from real data
// has to use a reading function that returns VEK_STATUS.
uint32_t ReadRegister(VEK_ADAPTER_HANDLE handle, uint32_t offset) { return VekReadMacRegister32Value(handle, offset); }

// Gives back the register set, the MSI-X window and the flash mapping. Each pointer is cleared
// after its unmapping, so a second call finds nothing to do. MacType and FlashSize must still hold
// what they held at mapping time, because the sizes are taken from them; no mapped register may be
// touched afterwards.
void UnmapWindows(VEK_ADAPTER_STRUCTURE* adapter) {
    if (adapter->RegisterSet != nullptr) {
        VekUnmapAddress(const_cast<uint8_t*>(adapter->RegisterSet), adapter->RegisterSetPhysical,
                        RegisterSetSize(adapter->MacType));
        adapter->RegisterSet = nullptr;
    }
    if (adapter->SecondWindow != nullptr) {
        VekUnmapAddress(const_cast<uint8_t*>(adapter->SecondWindow), adapter->SecondWindowPhysical,
                        VARN_MSIX_TABLE_SIZE);
        adapter->SecondWindow = nullptr;
    }
    VEK_FLASH_INFO& flash = adapter->FlashInfo;
    if (flash.MappedFlashAddress != nullptr) {
        VekUnmapAddress(flash.MappedFlashAddress, flash.FlashPhysicalAddress, flash.FlashSize);
        flash.MappedFlashAddress = nullptr;
    }
}

// A nonzero AddressRegister is the sign that the mutex exists: _VekVarnSetupPciCsrWindow sets both
// together. Clearing the structure removes that sign, so a second call returns at once and a later
// set-up makes a new mutex instead of using the destroyed one.
void DestroyCsrWindow(VEK_ADAPTER_STRUCTURE* adapter) {
    if (adapter->CsrWindow.AddressRegister == 0) return;
    VekDestroyMutex(&adapter->CsrWindow.Mutex);
    std::memset(&adapter->CsrWindow, 0, sizeof(adapter->CsrWindow));
}

// Frees the two tables, not what their entries point to. Rings and buffers must already have been
// freed by the per-queue functions, as the release does, because their pointers are lost with the
// tables.
void FreeQueueArrays(VEK_VARN_ADAPTER_INTERFACE* block) {
    VEK_FREE(block->TxQueues);
    VEK_FREE(block->RxQueues);
    block->TxQueues = nullptr;
    block->RxQueues = nullptr;
}

// A failed open gives back everything it took and leaves no private block on
// the adapter, so the core's undo frees nothing twice.
VEK_STATUS FailOpen(VEK_ADAPTER_STRUCTURE* adapter, VEK_STATUS status) {
    // The windows go first, while MacType still gives the mapped size. The queue tables hang on
    // the private block, so they must be freed before the block itself. The status passes through
    // unchanged, which lets the opening write its undo and its return as one statement.
    UnmapWindows(adapter);
    DestroyCsrWindow(adapter);
    if (VarnInterface(adapter) != nullptr) FreeQueueArrays(VarnInterface(adapter));
    VEK_FREE(adapter->FamilyPrivate);
    adapter->FamilyPrivate = nullptr;
    _VekClearAdapterFunctions(adapter);
    return status;
}

// No mapped register set, or another path asked for: the configuration-space
// window where the part has one, else the I/O BAR.
VEK_STATUS ChooseFallbackPath(VEK_ADAPTER_STRUCTURE* adapter, uint32_t* flags) {
    // The configuration-space window is tried first, whichever reason led here; the I/O ports
    // follow when it does not answer. The caller's flags are rewritten to the path that was taken,
    // so the opening's later fill of the slots chooses the same one.
    VekMaskedDebugPrint(VARN_DEBUG_INIT,
                        "Device could not get mapped memory address or access CSR via PCI I/O or Port I/O was forced\n");
    *flags = (*flags | VARN_FLAG_CSR_WINDOW) & ~VARN_FLAG_IO_PORTS;
    // The slots must be filled for the window before the question below is asked:
    // _VekVarnIsPciCsrSupported enters its slot only when the window flag stands alone and the
    // part is above the Q352, and its test accesses have to go through the window's register
    // functions.
    _VekVarnInitAdapterFunctions(adapter, *flags);
    if (VekIsPciCsrSupported(adapter)) {
        adapter->InitFlags = *flags;
        return VEK_SUCCESS;
    }
    *flags = (*flags | VARN_FLAG_IO_PORTS) & ~VARN_FLAG_CSR_WINDOW;
    // This second fill replaces the window's register functions by the port functions. It has to
    // come after the flag swap, since RegisterPathOf decides from the flags.
    _VekVarnInitAdapterFunctions(adapter, *flags);
    // The tests run from left to right: port I/O on this platform, a nonzero port base, and then
    // the request for access, which is made only when the first two hold. With any of them failing
    // no register path is left and the opening gives up.
    if (!VekIsPortIoSupported() || adapter->IoPortBase == 0 ||
        VekEnableIoPortAccess(adapter->IoPortBase) != VEK_SUCCESS) {
        return VEK_VARN_ADAPTER_INITIALIZATION_FAILED;
    }
    adapter->InitFlags = *flags;
    return VEK_SUCCESS;
}

// The hardware structure as the shared code expects it before its set-up.
void PrepareHardwareStructure(VEK_ADAPTER_STRUCTURE* adapter, varn_hw* hw) {
    // Wipes the whole structure, so anything stored in it earlier is lost. This has to run before
    // varn_init_shared_code, and settings such as semaphore_delay or set_lben must be made after
    // it.
    std::memset(static_cast<void*>(hw), 0, sizeof(varn_hw));
    // May be null: when the fallback path or the base driver carries the registers there need not
    // be a mapping. The back pointer set next leads from the hardware structure to the adapter.
    hw->register_base = adapter->RegisterSet;
    hw->adapter = adapter;
    hw->device_id = adapter->DeviceId;
    hw->vendor_id = adapter->VendorId;
    hw->subsystem_device_id = adapter->SubsystemId;
    hw->subsystem_vendor_id = adapter->SubsystemVendorId;
    hw->revision_id = adapter->RevisionId;
    // _VekVarnStartAdapter works only while this is true and otherwise returns success at once, so
    // without this line the first start would do nothing.
    hw->adapter_stopped = true;
    hw->fc.disable_fc_autoneg = true;
    hw->phy.smart_speed = 2;
    hw->force_full_reset = true;
}

// The complement written to 0x5010 reads back only where no firmware guards
// the EEPROM semaphore: then the driver need not take it.
void TestSemaphoreBypass(VEK_ADAPTER_STRUCTURE* adapter, varn_hw* hw) {
    // The complement differs from the first value in all 32 bits, so a single writable bit is
    // enough to show: from 0x0000000F the write is 0xFFFFFFF0. If 0x0000000F comes back, the write
    // had no effect and nothing is changed. Any other value sets set_lben, and the first value is
    // written back so that the register ends as it was found.
    const uint32_t first = ReadRegister(adapter, kSemaphoreBypassTest);
    VekWriteMacRegister32(adapter, kSemaphoreBypassTest, ~first);
    const uint32_t second = ReadRegister(adapter, kSemaphoreBypassTest);
    if (second == first) return;
    hw->mac.set_lben = true;
    VekWriteMacRegister32(adapter, kSemaphoreBypassTest, first);
}

// Gives the flash fields a known empty state before the address is worked out. A null
// MappedFlashAddress is what makes UnmapWindows pass over the flash when it was not mapped.
void ClearFlashFields(VEK_ADAPTER_STRUCTURE* adapter) {
    VEK_FLASH_INFO& flash = adapter->FlashInfo;
    flash.FlashId = 0;
    flash.FlashSize = 0;
    flash.FlashChipSize = 0;
    flash.FlashPhysicalAddress = 0;
    flash.MappedFlashAddress = nullptr;
}

}  // namespace

extern "C" {

// Null stands for both a null handle and an adapter that is not open, since the release and a
// failed opening clear FamilyPrivate. The functions below depend on this one test to turn such
// handles away.
VEK_VARN_ADAPTER_INTERFACE* VarnInterface(VEK_ADAPTER_HANDLE handle) {
    return handle != nullptr ? static_cast<VEK_VARN_ADAPTER_INTERFACE*>(handle->FamilyPrivate) : nullptr;
}

// The result points into the private block, so it is valid until that block is freed and must not
// be kept across a release.
varn_hw* VarnHw(VEK_ADAPTER_HANDLE handle) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    return block != nullptr ? &block->hw : nullptr;
}

// ---- Set-up functions ----------------------------------------------------------------

void _VekVarnMapMsixTable(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device) {
    // On a Q351 resource 2 is asked for first and resource 1 is taken when that gives zero; the
    // other parts go straight to resource 1. A part with neither keeps a zero physical address and
    // no window.
    uint64_t physical = 0;
    if (adapter->MacType == VEK_MAC_VARN_Q351) physical = VekGetDeviceResourceAddress(device, 2, VEK_RESOURCE_TYPE_MEMORY);
    if (physical == 0) physical = VekGetDeviceResourceAddress(device, 1, VEK_RESOURCE_TYPE_MEMORY);
    adapter->SecondWindowPhysical = physical;
    if (physical == 0) return;
    void* mapped = nullptr;
    uint32_t size = VARN_MSIX_TABLE_SIZE;
    // A failed mapping is not reported. The physical address stays recorded while SecondWindow
    // stays null, so users of the window have to test the pointer and not the address.
    if (VekMmapAddress(&mapped, physical, &size) == VEK_SUCCESS) adapter->SecondWindow = static_cast<volatile uint8_t*>(mapped);
}

// Finds where the flash appears in memory without mapping it. Up to the Q351 the flash has a
// resource of its own; on later parts it lies inside the register BAR, at 0x20000 up to the Q502
// and at 0x40000 above it. With registers at 0xF0000000 a Q502 gives 0xF0020000. The register path
// must work by now, because the later parts are asked whether a flash is present.
VEK_STATUS _VekVarnStoreFlashAddress(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device) {
    uint64_t address = 0;
    const VEK_MAC_TYPE code = adapter->MacType;
    if (code <= VEK_MAC_VARN_Q351) {
        address = VekGetDeviceResourceAddress(device, 1, VEK_RESOURCE_TYPE_MEMORY);
    } else if (code <= VEK_MAC_VARN_Q502) {
        // Any one of the masked bits is enough to count as a flash. With none set the address
        // stays zero, which becomes VEK_VARN_FLASH_DOES_NOT_EXIST at the end.
        if ((ReadRegister(adapter, VARN_FLASH_SIZE_Q35X) & kFlashPresentQ35x) != 0)
            address = adapter->RegisterSetPhysical + 0x20000;
    } else if ((ReadRegister(adapter, VARN_FLASH_SIZE_Q503) & kFlashPresentQ503) != 0) {
        address = adapter->RegisterSetPhysical + 0x40000;
    }
    // Stored even when zero, so an address left by an earlier call cannot outlive a search that
    // finds no flash.
    adapter->FlashInfo.FlashPhysicalAddress = address;
    VekMaskedDebugPrint(VARN_DEBUG_FLASH_INIT, "Flash Physical Address: %08X'%08X\n", VarnHigh(address),
                        VarnLow(address));
    return address != 0 ? VEK_SUCCESS : VEK_VARN_FLASH_DOES_NOT_EXIST;
}

// Exactly one of the two speed fields receives the speeds the shared code reports; the other gets
// 0xFFFF. With autonegotiation the speeds are advertised, without it they are the forced setting.
// If there is no hardware structure, autonegotiation is off, the forced field is 0 and the
// advertised field is 0xFFFF.
void _VekVarnSetDefaultLinkSettings(VEK_ADAPTER_STRUCTURE* adapter, VEK_LINK_SETTINGS* settings) {
    settings->Size = sizeof(VEK_LINK_SETTINGS);
    settings->AutoNegAdvertisedFlowControl = 0;
    settings->LoopbackMode = VEK_LOOPBACK_MODE_NONE;
    uint32_t speeds = 0;
    bool autoneg = false;
    varn_hw* hw = VarnHw(adapter);
    if (hw != nullptr) (void)varn_get_link_capabilities(hw, &speeds, &autoneg);
    settings->AutoNegEnabled = autoneg ? TRUE : FALSE;
    settings->AutoNegAdvertisedSpeedDuplex = autoneg ? speeds : 0xFFFF;
    settings->ForcedSpeedDuplex = autoneg ? 0xFFFF : speeds;
}

VEK_STATUS _VekVarnInitializeOffloadCapabilities(VEK_ADAPTER_HANDLE handle) {
    // Stored before the range test so that the parts leaving early, those below the Q352 and those
    // from the virtual functions on, already have their word.
    handle->OffloadCapabilities = 0x0010205D;
    const VEK_MAC_TYPE code = handle->MacType;
    if (code < VEK_MAC_VARN_Q352 || code >= VEK_MAC_VARN_VF) return VEK_SUCCESS;
    // The base words 0x0FFF605D (0x7FFF605D on a Q352 of revision 2) with
    // bit 15 set; the Q503's word has it already.
    uint32_t capabilities = 0x0FFFE05D;
    // The two cases exclude each other, as they name different MAC types, so their order does not
    // matter. A Q352 of another revision keeps the general word: 0x0FFF605D with 0x8000 added is
    // 0x0FFFE05D.
    if (code == VEK_MAC_VARN_Q352 && handle->RevisionId == 2) capabilities = 0x7FFFE05D;
    if (code == VEK_MAC_VARN_Q503) capabilities = 0x5FFFE05D;
    handle->OffloadCapabilities = capabilities;
    return VEK_SUCCESS;
}

void _VekVarnMapRegisterSet(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device, volatile uint8_t** registers,
                            uint64_t* physical) {
    *physical = VekGetDeviceResourceAddress(device, 0, VEK_RESOURCE_TYPE_MEMORY);
    // Without a memory resource, or with a register set already mapped, the pointer is left as it
    // is. The physical address has been written by then in both cases.
    if (*physical == 0 || *registers != nullptr) return;
    void* mapped = nullptr;
    // The size variable goes to the mapping call by address. The unmapping below asks
    // RegisterSetSize again and does not depend on what the call left in the variable.
    uint32_t size = RegisterSetSize(adapter->MacType);
    if (VekMmapAddress(&mapped, *physical, &size) == VEK_SUCCESS && mapped != nullptr) {
        *registers = static_cast<volatile uint8_t*>(mapped);
        // The pointer must be stored before this test. The opening passes the address of
        // adapter->RegisterSet, and the test reads STATUS through that very field; were it still
        // null, the test would fail with VEK_MEMORY_NOT_MAPPED. If the test fails, the mapping is
        // undone and both outputs are cleared, which sends the opening to the fallback path.
        if (_VekVarnTestRegisterAccess(adapter) == VEK_SUCCESS) return;
        VekUnmapAddress(mapped, *physical, RegisterSetSize(adapter->MacType));
    }
    *registers = nullptr;
    *physical = 0;
}

// Reads through the mapped-memory function directly and not through the slots, because it runs
// during the opening before they are filled. A PCI read that no device answers gives all ones, so
// STATUS reading 0xFFFFFFFF counts as unreachable although the read itself succeeded.
VEK_STATUS _VekVarnTestRegisterAccess(VEK_ADAPTER_HANDLE handle) {
    uint32_t value = 0;
    const VEK_STATUS status = _VekVarnReadMacRegister32(handle, VARN_STATUS, &value);
    if (status == VEK_SUCCESS && value == 0xFFFFFFFFu) {
        VekMaskedDebugPrint(VARN_DEBUG_INIT,
                            "_VekVarnTestRegisterAccess: Cannot access to registers - the read register value is 0x%X\n",
                            value);
        return VEK_VARN_REGISTERS_UNREACHABLE;
    }
    return status;
}

// ---- Opening ---------------------------------------------------------------------------

VEK_STATUS _VekVarnInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                     uint32_t init_flags) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE | VARN_DEBUG_INIT, "Entering _VekVarnInitializeAdapter\n");
    // These checks come before anything is allocated, so they can return directly. Once the
    // private block exists, a failure has to leave through FailOpen.
    if (handle == nullptr || device == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(*handle);
    if (adapter == nullptr || !VEK_HANDLE_VALID(adapter)) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t flags = init_flags;
    // The mask comes before the path test below, so a virtual function is judged by the flags that
    // remain and not by those the caller passed.
    if (_VekVarnIsVfDeviceId(device->DeviceId)) flags &= kVirtualFunctionFlags;
    // One path flag forces that path and none lets the opening choose; both together have no
    // meaning, and RegisterPathOf matches one flag alone.
    if ((flags & kPathFlags) == kPathFlags) return VEK_INVALID_PARAMETER;

    adapter->FamilyPrivate = VEK_ALLOCATE(sizeof(VEK_VARN_ADAPTER_INTERFACE));
    if (adapter->FamilyPrivate == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // The zeros are relied on later: null queue tables mean that nothing was allocated, the
    // current queue numbers start at 0, and RxPacketBufferSize stays 0 on the parts that are not
    // given one.
    std::memset(adapter->FamilyPrivate, 0, sizeof(VEK_VARN_ADAPTER_INTERFACE));
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(adapter);
    varn_hw* hw = &block->hw;

    // The MAC type must be known before anything else is done with the device: the register set
    // size, the choice of the MSI-X resource, the flash address and the slot rows are all taken
    // from it.
    if (!_VekVarnSetAdapterMacType(adapter)) return FailOpen(adapter, VEK_VARN_ADAPTER_INITIALIZATION_FAILED);
    const VEK_MAC_TYPE code = adapter->MacType;
    // Done before the first mapping, because the mapping is tested at once by reading a register.
    if ((flags & VARN_FLAG_ENABLE_PCI) != 0) VekEnablePciDeviceAccess(&location, TRUE);

    // A failure is not returned here. It shows as a null RegisterSet, and the test further down
    // then looks for another register path.
    _VekVarnMapRegisterSet(adapter, device, &adapter->RegisterSet, &adapter->RegisterSetPhysical);
    VekMaskedDebugPrint(VARN_DEBUG_INIT, "Hardware physical address: 0x%08x'%08x\n",
                        VarnHigh(adapter->RegisterSetPhysical), VarnLow(adapter->RegisterSetPhysical));
    _VekVarnMapMsixTable(adapter, device);
    VekGetDeviceIoBaseAddress(adapter, device, &adapter->IoPortBase);
    VekMaskedDebugPrint(VARN_DEBUG_INIT, "Hardware Port I/O address: 0x%04x\n", adapter->IoPortBase);

    // Three cases reach a decision here. A mapped set with no path flag is used as it is. A
    // missing set or a path flag leads to the fallback. If the base driver takes the registers,
    // neither matters and the fallback is left out.
    if ((adapter->RegisterSet == nullptr || (flags & kPathFlags) != 0) && !UsesBaseDriver(adapter, flags)) {
        const VEK_STATUS status = ChooseFallbackPath(adapter, &flags);
        if (status != VEK_SUCCESS) return FailOpen(adapter, status);
    }
    // For the mapped set and the base driver this is the opening's first fill, and everything
    // below that uses a register depends on it. After a fallback it repeats the fill with the
    // flags that ChooseFallbackPath settled on.
    _VekVarnInitAdapterFunctions(adapter, flags);
    // Above the Q352 asking for the EEPROM or for the flash asks for both. InitFlags is stored
    // again because the fill above recorded the flags as they were before this addition.
    if (code > VEK_MAC_VARN_Q352 && (flags & (VARN_FLAG_EEPROM | VARN_FLAG_FLASH)) != 0) {
        flags |= VARN_FLAG_EEPROM | VARN_FLAG_FLASH;
        adapter->InitFlags = flags;
    }

    // The order is fixed: this call clears the structure, so it would wipe out whatever
    // varn_init_shared_code put there if the two were exchanged.
    PrepareHardwareStructure(adapter, hw);
    (void)varn_init_shared_code(hw);
    // The clearing left this pointer null, so it is set only if the shared code's set-up supplied
    // an operation. Its result is dropped, and the opening goes on without it.
    if (hw->phy.ops.init != nullptr) (void)hw->phy.ops.init(hw);
    varn_init_mbx_params_pf(hw);
    // Set after the shared code's set-up, so that the set-up cannot overwrite this value or the
    // next one.
    hw->eeprom.semaphore_delay = 0;
    hw->allow_unsupported_sfp = true;

    // Only a Q502 opened for flash access is tested. It must come after the hardware structure is
    // prepared, since the clearing there would take set_lben away again.
    if ((flags & VARN_FLAG_FLASH) != 0 && code == VEK_MAC_VARN_Q502) TestSemaphoreBypass(adapter, hw);
    // Asks the shared code for the link capabilities, so it has to wait until the hardware
    // structure has been set up.
    _VekVarnSetDefaultLinkSettings(adapter, &adapter->LinkSettings);
    // Must stay ahead of _VekVarnStoreFlashAddress, whose result it would otherwise erase.
    ClearFlashFields(adapter);
    (void)_VekVarnStoreFlashAddress(adapter, device);
    // The address has been recorded whatever the flags say; mapping and identifying the chip
    // happen only on request. Neither result is looked at, so an adapter whose flash cannot be
    // used still opens.
    if ((flags & VARN_FLAG_FLASH) != 0) {
        VekMaskedDebugPrint(VARN_DEBUG_INIT, "Mapping the flash\n");
        (void)_VekVarnSetupSerialFlashInterface(adapter);
        (void)_VekVarnMapAndIdFlash(adapter);
    }

    // These counts size the tables below and bound every loop over them here, so they must not
    // change while the tables exist.
    block->TxQueueCount = varn_get_max_tx_queues(hw);
    block->RxQueueCount = varn_get_max_rx_queues(hw);
    VekMaskedDebugPrint(VARN_DEBUG_INIT, "Queue Counts: Tx = %d, Rx = %d\n", static_cast<int>(block->TxQueueCount),
                        static_cast<int>(block->RxQueueCount));
    // A failed allocation does not end the opening: the pointer stays null, and the functions that
    // free queue resources test for that before they touch an entry.
    block->TxQueues = static_cast<VEK_VARN_TX_CONTROL*>(VEK_ALLOCATE(sizeof(VEK_VARN_TX_CONTROL) * block->TxQueueCount));
    block->RxQueues = static_cast<VEK_VARN_RX_CONTROL*>(VEK_ALLOCATE(sizeof(VEK_VARN_RX_CONTROL) * block->RxQueueCount));
    // A zeroed entry is a queue without a ring. The per-queue free functions decide by null
    // pointers, so entries left uncleared would make them free addresses that were not allocated.
    if (block->TxQueues != nullptr) std::memset(block->TxQueues, 0, sizeof(VEK_VARN_TX_CONTROL) * block->TxQueueCount);
    if (block->RxQueues != nullptr) std::memset(block->RxQueues, 0, sizeof(VEK_VARN_RX_CONTROL) * block->RxQueueCount);
    block->TxPacketBufferMode = 0;
    block->RxPacketBufferMode = 0;
    // On the Q351 the descriptor caches grow with the queues, 1024 bytes for each: 32 queues
    // shifted left by 10 give 32768 bytes. The other parts get fixed sizes that do not depend on
    // the queue counts.
    if (code == VEK_MAC_VARN_Q351) {
        block->TxPacketBufferSize = 0x50000;
        block->TxDescriptorCacheBytes = block->TxQueueCount << 10;
        block->RxDescriptorCacheBytes = block->RxQueueCount << 10;
    } else {
        block->TxPacketBufferSize = 0x28000;
        block->TxDescriptorCacheBytes = 0x14000;
        block->RxDescriptorCacheBytes = 0x870;
        // The Q351 and the Q352 keep the zero left by the clearing of the block.
        if (code > VEK_MAC_VARN_Q352) block->RxPacketBufferSize = 0x60000;
    }
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    // The smaller of the two limits wins, so a packet of the maximum size still fits into one
    // contiguous allocation.
    adapter->MaximumPacketSize = contiguous < VARN_LARGEST_BUFFER ? contiguous : VARN_LARGEST_BUFFER;

    // Only an adapter opened for the hardware sets the driver-loaded bit and powers the PHY.
    // _VekVarnReleaseAdapter tests the same flag before it clears the bit, so the two conditions
    // have to stay alike.
    if ((flags & VARN_FLAG_HARDWARE) != 0) {
        (void)_VekVarnSetDriverLoaded(adapter, 1);
        (void)varn_set_phy_power(hw, true);
    }
    (void)_VekVarnInitializeOffloadCapabilities(adapter);
    // Follows the capabilities, which are set for every opening; applying modes to the device is
    // kept for one opened for the hardware.
    if ((flags & VARN_FLAG_HARDWARE) != 0) (void)_VekVarnApplyInitialOffloadModes(adapter);
    // The same two MAC types get the sideband register functions in the slot table, through
    // Q503Em, so a change to one list belongs in the other as well.
    if (code == VEK_MAC_VARN_Q503EM_X || code == VEK_MAC_VARN_Q503EM_A) adapter->SidebandAccess = TRUE;
    (void)varn_get_bus_info(hw);
    return VEK_SUCCESS;
}

// ---- The operation slots ---------------------------------------------------------------

}  // extern "C"

namespace varn {
namespace {

// Takes a snapshot for the row conditions, which see nothing but these facts. If the flags, the
// revision or the base driver's ownership change later, the slots keep their functions until the
// next fill.
SlotFacts SlotFactsOf(VEK_ADAPTER_STRUCTURE* adapter, uint32_t flags) {
    SlotFacts facts = {};
    facts.code = adapter->MacType;
    facts.flags = flags;
    facts.device = adapter->DeviceId;
    facts.revision0 = adapter->RevisionId == 0;
    facts.vf_device = _VekVarnIsVfDeviceId(adapter->DeviceId) != FALSE;
    facts.bypass = _VekVarnHasBypass(adapter) != FALSE;
    facts.base_driver = UsesBaseDriver(adapter, flags);
    facts.driverless_unmapped = VekIsDriverlessMode() && !VekIsMappingToUserSpaceEnabled();
    facts.base_connection = adapter->BaseDriverConnection >= 0;
    return facts;
}

// The Q351 of revision 0 keeps the descriptors software writes complemented.
bool Q351Revision0(const SlotFacts& f) { return IsQ351(f) && f.revision0; }
// False for revision 0 as well as for all other parts. Unless(LaterQ351) therefore gives a Q351 of
// revision 0 the general statistics function, although its data path has functions of its own.
bool LaterQ351(const SlotFacts& f) { return IsQ351(f) && !f.revision0; }
bool Q35x(const SlotFacts& f) { return IsQ351(f) || IsQ352(f); }
bool Q503Em(const SlotFacts& f) { return f.code == VEK_MAC_VARN_Q503EM_X || f.code == VEK_MAC_VARN_Q503EM_A; }
bool IsQ503EmA(const SlotFacts& f) { return f.code == VEK_MAC_VARN_Q503EM_A; }
// Matches these two MAC types exactly and leaves out the Q503EM types, unlike FromQ502 below,
// which takes in every code from the Q502 upwards.
bool Q502OrQ503(const SlotFacts& f) { return IsQ502(f) || f.code == VEK_MAC_VARN_Q503; }
bool FromQ502(const SlotFacts& f) { return f.code >= VEK_MAC_VARN_Q502; }
bool VfDevice(const SlotFacts& f) { return f.vf_device; }
bool Bypass(const SlotFacts& f) { return f.bypass; }
// Needs the window flag without the port flag, and a part above the Q352. On a Q352 with the
// window flag set this is false, and RegisterPathOf then answers with the mapped registers.
bool CsrWindowPath(const SlotFacts& f) { return (f.flags & kPathFlags) == VARN_FLAG_CSR_WINDOW && AboveQ352(f); }

// The register path: the base driver's when it holds the device, else the
// I/O ports or, from the Q502 on, the configuration-space window when asked
// for, else the mapped register set.
enum RegisterPath : uint32_t { kMappedRegisters, kCsrWindowRegisters, kIoPortRegisters, kBaseDriverRegisters };
// The order of the tests is the priority. Exactly one value comes back for any facts, so exactly
// one pair of read and write rows applies and the two functions cannot come from different paths.
uint32_t RegisterPathOf(const SlotFacts& f) {
    if (f.base_driver) return kBaseDriverRegisters;
    if ((f.flags & kPathFlags) == VARN_FLAG_IO_PORTS) return kIoPortRegisters;
    return CsrWindowPath(f) ? kCsrWindowRegisters : kMappedRegisters;
}

// The external PHY by device ID: its NVM (the Aquantia's flash, the
// Cortina's EEPROM) and the bus its registers are reached on (the Cortina's
// over I2C on device 0x15AC, over MDIO on 0x15CE; the others through the
// MAC's own PHY access).
enum PhyNvm : uint32_t { kNoPhyNvm, kPhyFlash, kPhyEeprom };
// The answer also steers other choices: the overheat sensor, the source of the PHY firmware
// version and PhyNvmType. A new device ID added here changes those as well.
uint32_t PhyNvmOf(const SlotFacts& f) {
    if (f.device == 0x15AD || f.device == 0x15C8) return kPhyFlash;
    if (f.device == 0x15AC || f.device == 0x15CE) return kPhyEeprom;
    return kNoPhyNvm;
}
enum PhyBus : uint32_t { kMacPhyBus, kCortinaI2cBus, kCortinaMdioBus };
// Both Cortina devices share the EEPROM rows but differ in the bus. The devices with a PHY flash
// are not named here and so use the MAC's PHY access.
uint32_t PhyBusOf(const SlotFacts& f) {
    if (f.device == 0x15AC) return kCortinaI2cBus;
    return f.device == 0x15CE ? kCortinaMdioBus : kMacPhyBus;
}
// Separates 0x15AC alone. Device 0x15CE takes its plain 16-bit access from the MDIO functions, but
// keeps the MAC's extended access and PHY address query.
bool CortinaI2c(const SlotFacts& f) { return PhyBusOf(f) == kCortinaI2cBus; }

// Who tells overheating: the external PHY with a flash, else the MAC's
// sensor on the Q502, the Q503 and devices 0x15E4/0x15E5; else the slot
// stays as it was.
enum OverheatSensor : uint32_t { kNoSensor, kMacSensor, kPhySensor };
// The flash test comes first, so device 0x15AD or 0x15C8 uses the PHY's sensor even where its MAC
// type would also match. For kNoSensor no row applies and CheckOverheating is left alone.
uint32_t OverheatSensorOf(const SlotFacts& f) {
    if (PhyNvmOf(f) == kPhyFlash) return kPhySensor;
    return Q502OrQ503(f) || f.device == 0x15E4 || f.device == 0x15E5 ? kMacSensor : kNoSensor;
}

// Each row names a slot, its function and, where needed, a condition; a row without one applies to
// all parts. Where a slot appears more than once in this table its conditions exclude each other,
// so the order of the rows does not decide. Keep that when adding a row: split a slot with If and
// Unless on one predicate, or with Is on distinct values of one selector.
constexpr SlotRow kSlotRows[] = {
    // Opening, the register set and the adapter's answers.
    {VEK_SLOT(InitializeAdapter, _VekVarnInitializeAdapter)},
    {VEK_SLOT(ReleaseAdapter, _VekVarnReleaseAdapter)},
    {VEK_SLOT(InitAdapterFunctions, _VekVarnInitAdapterFunctions)},
    {VEK_SLOT(SetIoMode, _VekVarnSetIoMode)},
    {VEK_SLOT(GetAdapterFamily, _VekVarnGetAdapterFamily)},
    {VEK_SLOT(GetRegisterSetAddress, _VekVarnGetRegisterSetAddress)},
    {VEK_SLOT(GetRegisterSetIoAddress, _VekVarnGetRegisterSetIoAddress)},
    {VEK_SLOT(ReadMacRegister32, _VekVarnReadMacRegister32), Is(RegisterPathOf, kMappedRegisters)},
    {VEK_SLOT(WriteMacRegister32, _VekVarnWriteMacRegister32), Is(RegisterPathOf, kMappedRegisters)},
    {VEK_SLOT(ReadMacRegister32, _VekGenericReadMacRegister32Pci), Is(RegisterPathOf, kCsrWindowRegisters)},
    {VEK_SLOT(WriteMacRegister32, _VekGenericWriteMacRegister32Pci), Is(RegisterPathOf, kCsrWindowRegisters)},
    {VEK_SLOT(ReadMacRegister32, _VekVarnReadMacRegisterIo32), Is(RegisterPathOf, kIoPortRegisters)},
    {VEK_SLOT(WriteMacRegister32, _VekVarnWriteMacRegisterIo32), Is(RegisterPathOf, kIoPortRegisters)},
    {VEK_SLOT(ReadMacRegister32, _VekBaseDriverReadRegister32), Is(RegisterPathOf, kBaseDriverRegisters)},
    {VEK_SLOT(WriteMacRegister32, _VekBaseDriverWriteRegister32), Is(RegisterPathOf, kBaseDriverRegisters)},
    // The window's own answer comes with the window, even where the base
    // driver then takes the registers.
    {VEK_SLOT(IsPciCsrSupported, _VekVarnIsPciCsrSupported), If(CsrWindowPath)},
    {VEK_SLOT(GetMsixMemorySize, _VekVarnGetMsixMemorySize)},
    {VEK_SLOT(GetAdapterMsiXInterruptMask, _VekVarnGetAdapterMsiXInterruptMask)},
    {VEK_SLOT(ReadMsixMemory32, _VekGenericReadMsixMemory32)},
    {VEK_SLOT(WriteMsixMemory32, _VekGenericWriteMsixMemory32)},
    {VEK_SLOT(GetMsiXCapabilities, _VekGenericGetMsiXCapabilities)},
    {VEK_SLOT(GetMsiCapabilities, _VekGenericGetMsiCapabilities)},
    {VEK_SLOT(ReadAdapterMacAddress, _VekVarnReadAdapterMacAddress)},
    {VEK_SLOT(InitializeOffloadCapabilities, _VekVarnInitializeOffloadCapabilities)},
    {VEK_SLOT(CalculateMaxPacketSize, _VekVarnCalculateMaxPacketSize)},
    {VEK_SLOT(ReadPartNumber, _VekVarnReadPartNumber)},
    {VEK_SLOT(ReadPartNumberString, _VekVarnReadPartNumberString)},
    {VEK_SLOT(IsRscCapable, _VekVarnIsRscCapable)},
    {VEK_SLOT(StartAdapter, _VekVarnStartAdapter)},
    {VEK_SLOT(StopAdapter, _VekVarnStopAdapter)},
    {VEK_SLOT(ResetAdapter, _VekVarnVfResetAdapter), If(VfDevice)},
    {VEK_SLOT(ResetAdapter, _VekVarnResetAdapter), Unless(VfDevice)},
    {VEK_SLOT(ToggleAdapterLed, _VekVarnToggleAdapterLed)},
    {VEK_SLOT(BlinkAdapterLed, _VekVarnBlinkAdapterLed)},
    {VEK_SLOT(GetAdapterStatistics, _VekVarnQ351GetAdapterStatistics), If(LaterQ351)},
    {VEK_SLOT(GetAdapterStatistics, _VekVarnGetAdapterStatistics), Unless(LaterQ351)},
    {VEK_SLOT(ClearAdapterStatistics, _VekVarnClearAdapterStatistics)},
    {VEK_SLOT(UpdateTxRxStatistics, _VekVarnUpdateTxRxStatistics)},
    {VEK_SLOT(GetHwStatFailures, _VekVarnGetHwStatFailures)},

    // Queues, rings and units.
    {VEK_SLOT(FreeTransmitResources, _VekVarnFreeTransmitResources)},
    {VEK_SLOT(FreeReceiveResources, _VekVarnFreeReceiveResources)},
    {VEK_SLOT(FreeReceiveResourcesPerQueue, _VekVarnFreeReceiveResourcesPerQueue)},
    {VEK_SLOT(GetTxQueueCount, _VekVarnGetTxQueueCount)},
    {VEK_SLOT(GetRxQueueCount, _VekVarnGetRxQueueCount)},
    {VEK_SLOT(GetCurrentTxQueue, _VekVarnGetCurrentTxQueue)},
    {VEK_SLOT(GetCurrentRxQueue, _VekVarnGetCurrentRxQueue)},
    {VEK_SLOT(SetCurrentTxQueue, _VekVarnSetCurrentTxQueue)},
    {VEK_SLOT(SetCurrentRxQueue, _VekVarnSetCurrentRxQueue)},
    {VEK_SLOT(IsQueueEnabled, _VekVarnIsQueueEnabled)},
    {VEK_SLOT(AllocateTransmitResources, _VekVarnAllocateTransmitResources)},
    {VEK_SLOT(AllocateReceiveResources, _VekVarnAllocateReceiveResources)},
    {VEK_SLOT(AllocateTxBlastResources, _VekVarnAllocateTxBlastResources)},
    {VEK_SLOT(MoveAndSetupRxResourcesToQueue, _VekVarnMoveAndSetupRxResourcesToQueue)},
    {VEK_SLOT(DisableRxQueue, _VekVarnDisableRxQueue)},
    {VEK_SLOT(SetTransmitUnit, _VekVarnSetTransmitUnit)},
    {VEK_SLOT(SetReceiveUnit, _VekVarnSetReceiveUnit)},
    {VEK_SLOT(SetRxDescriptorType, _VekVarnSetRxDescriptorType)},
    {VEK_SLOT(SetTxDescriptorType, _VekVarnSetTxDescriptorType)},
    {VEK_SLOT(GetRxDescriptorType, _VekVarnGetRxDescriptorType)},
    {VEK_SLOT(GetTxDescriptorType, _VekVarnGetTxDescriptorType)},
    {VEK_SLOT(SetResourceCalculationMethod, _VekVarnSetResourceCalculationMethod)},
    {VEK_SLOT(GetSupportedResourceMethods, _VekVarnGetSupportedResourceMethods)},
    {VEK_SLOT(GetRxControlStructure, _VekVarnGetRxControlStructure)},
    {VEK_SLOT(GetRxControlStructureForQueue, _VekVarnGetRxControlStructureForQueue)},
    {VEK_SLOT(GetTxControlStructure, _VekVarnGetTxControlStructure)},
    {VEK_SLOT(GetTxControlStructureForQueue, _VekVarnGetTxControlStructureForQueue)},
    {VEK_SLOT(GetTxResourceAllocationAmount, _VekVarnGetTxResourceAllocationAmount)},
    {VEK_SLOT(GetRxResourceAllocationAmount, _VekVarnGetRxResourceAllocationAmount)},
    {VEK_SLOT(GetTransmitResourceCountOnQueue, _VekGetTransmitResourceCountOnQueue)},
    {VEK_SLOT(SetInterrupts, _VekVarnSetInterrupts)},
    {VEK_SLOT(StartInterruptThrottleTimer, _VekVarnStartInterruptThrottleTimer)},
    {VEK_SLOT(GetDescriptorCacheSize, _VekVarnGetDescriptorCacheSize)},
    {VEK_SLOT(GetDescriptorCacheRange, _VekVarnGetDescriptorCacheRange)},
    {VEK_SLOT(ReadDescriptorCache32, _VekQ351ReadDescriptorCache32), If(IsQ351)},
    {VEK_SLOT(ReadDescriptorCache32, _VekQ352ReadDescriptorCache32), Unless(IsQ351)},
    {VEK_SLOT(GetFifoSize, _VekVarnGetFifoSize)},
    {VEK_SLOT(GetFifoRange, _VekVarnGetFifoRange)},
    {VEK_SLOT(ReadFifo32, _VekVarnQ351ReadFifo32), If(IsQ351)},
    {VEK_SLOT(ReadFifo32, _VekVarnQ352ReadFifo32), Unless(IsQ351)},
    {VEK_SLOT(WriteFifo32, _VekVarnQ351WriteFifo32), If(IsQ351)},
    {VEK_SLOT(WriteFifo32, _VekVarnQ352WriteFifo32), Unless(IsQ351)},
    {VEK_SLOT(GetUltData, _VekVarnGetUltData), If(IsQ351)},
    {VEK_SLOT(GetUltData, _VekVarnQ352GetUltData), Unless(IsQ351)},

    // The data path; the Q351 of revision 0 has its own, for its
    // complemented descriptors.
    {VEK_SLOT(TransmitDescriptorOnQueue, _VekVarnTransmitDescriptorOnQueue)},
    {VEK_SLOT(TransmitDataOnQueue, _VekVarnTransmitDataOnQueue)},
    {VEK_SLOT(TransmitDataAndDescOnQueueAndConfirm, _VekVarnTransmitDataAndDescOnQueueAndConfirm)},
    {VEK_SLOT(ReceiveDataOnQueue, _VekVarnReceiveDataOnQueue)},
    {VEK_SLOT(TransmitDataAndDescriptorOnQueue, _VekVarnTransmitDataAndDescriptorOnQueue), Unless(Q351Revision0)},
    {VEK_SLOT(TransmitDataAndDescriptorOnQueue, _VekVarnQ351Rev0TransmitDataAndDescriptorOnQueue),
     If(Q351Revision0)},
    {VEK_SLOT(TransmitDataOnQueueAndConfirm, _VekVarnTransmitDataOnQueueAndConfirm), Unless(Q351Revision0)},
    {VEK_SLOT(TransmitDataOnQueueAndConfirm, _VekVarnQ351Rev0TransmitDataOnQueueAndConfirm), If(Q351Revision0)},
    {VEK_SLOT(ReceiveDataAndDescriptorOnQueue, _VekVarnReceiveDataAndDescriptorOnQueue), Unless(Q351Revision0)},
    {VEK_SLOT(ReceiveDataAndDescriptorOnQueue, _VekVarnQ351Rev0ReceiveDataAndDescriptorOnQueue), If(Q351Revision0)},
    {VEK_SLOT(GetReceiveResourceCountOnQueue, _VekVarnGetReceiveResourceCountOnQueue), Unless(Q351Revision0)},
    {VEK_SLOT(GetReceiveResourceCountOnQueue, _VekVarnQ351Rev0GetReceiveResourceCountOnQueue), If(Q351Revision0)},
    {VEK_SLOT(GetTransmitDescriptorCountOnQueue, _VekVarnGetTransmitDescriptorCountOnQueue), Unless(Q351Revision0)},
    {VEK_SLOT(GetTransmitDescriptorCountOnQueue, _VekVarnQ351Rev0GetTransmitDescriptorCountOnQueue),
     If(Q351Revision0)},
    {VEK_SLOT(LoadPackets, _VekVarnLoadPackets), Unless(Q351Revision0)},
    {VEK_SLOT(LoadPackets, _VekVarnQ351Rev0LoadPackets), If(Q351Revision0)},
    {VEK_SLOT(TransmitPackets, _VekVarnTransmitPackets), Unless(Q351Revision0)},
    {VEK_SLOT(TransmitPackets, _VekVarnQ351Rev0TransmitPackets), If(Q351Revision0)},
    {VEK_SLOT(SetHwMacAddressPacketClassification, _VekVarnSetHwMacAddressPacketClassification),
     Unless(Q351Revision0)},
    {VEK_SLOT(SetHwMacAddressPacketClassification, _VekVarnQ351Rev0SetHwMacAddressPacketClassification),
     If(Q351Revision0)},
    {VEK_SLOT(LoadBlastPacket, _VekVarnLoadBlastPacket)},
    {VEK_SLOT(BlastTransmitPackets, _VekVarnBlastTransmitPackets)},

    // Receive filters, pools, offloads and virtual functions.
    {VEK_SLOT(SetPromiscuousMode, _VekVarnSetPromiscuousMode)},
    {VEK_SLOT(SetStoreBadPacket, _VekVarnSetStoreBadPacket)},
    {VEK_SLOT(SetupVlanFiltering, _VekVarnSetupVlanFiltering)},
    {VEK_SLOT(IsVlanIdEnabled, _VekVarnIsVlanIdEnabled)},
    {VEK_SLOT(SetRarEntry, _VekVarnSetRarEntry)},
    {VEK_SLOT(GetRarEntry, _VekVarnGetRarEntry)},
    {VEK_SLOT(GetNoOfQuplexPoolsSupported, _VekVarnGetNoOfQuplexPoolsSupported)},
    {VEK_SLOT(EnableRoundRobinTxQueue, _VekVarnQ351EnableRoundRobinTxQueue), If(IsQ351)},
    {VEK_SLOT(EnableRoundRobinTxQueue, _VekVarnQ352EnableRoundRobinTxQueue), Unless(IsQ351)},
    // Virtual functions and their mailbox from the Q352 on.
    {VEK_SLOT(GetNumOfSupportedVfs, _VekVarnGetNumOfSupportedVfs), If(AboveQ351)},
    {VEK_SLOT(EnableVirtualDevices, _VekVarnEnableVirtualDevices), If(AboveQ351)},
    {VEK_SLOT(ScanForEnabledVirtualDevices, _VekVarnScanForEnabledVirtualDevices), If(AboveQ351)},
    {VEK_SLOT(SendPhysicalFunctionMail, _VekVarnSendPhysicalFunctionMail), If(AboveQ351)},
    {VEK_SLOT(RcvPhysicalFunctionMail, _VekVarnRcvPhysicalFunctionMail), If(AboveQ351)},
    {VEK_SLOT(SetOffloadMode, _VekVarnSetOffloadMode)},
    {VEK_SLOT(UpdatePacketContextInfo, _VekVarnUpdatePacketContextInfo)},
    {VEK_SLOT(GetRssHwSpecs, _VekVarnGetRssHwSpecs)},
    {VEK_SLOT(SetupRss, _VekVarnSetupRss)},
    {VEK_SLOT(GetQueueFromRDTable, _VekVarnGetQueueFromRDTable)},
    {VEK_SLOT(EnableEth2FilterRx, _VekVarnEnableEth2FilterRx)},
    {VEK_SLOT(GetFilterCount, _VekVarnGetFilterCount)},
    {VEK_SLOT(CheckMacAdrForQueue, _VekVarnCheckMacAdrForQueue)},
    {VEK_SLOT(SetMacAddress, _VekVarnSetMacAddress)},
    {VEK_SLOT(GetNumberOfRarEntries, _VekVarnGetNumberOfRarEntries)},
    {VEK_SLOT(SetHwDcbArbiterConfiguration, _VekVarnQ351SetHwDcbArbiterConfiguration), If(IsQ351)},
    {VEK_SLOT(SetHwDcbArbiterConfiguration, _VekVarnQ352SetHwDcbArbiterConfiguration), Unless(IsQ351)},
    {VEK_SLOT(GetUsedSaCount, _VekVarnGetUsedSaCount), If(AboveQ351)},
    {VEK_SLOT(GetIpSecMaxSaCount, _VekVarnGetIpSecMaxSaCount), If(AboveQ351)},
    {VEK_SLOT(EnableRxFcoeFiltering, _VekVarnEnableRxFcoeFiltering), If(AboveQ351)},
    {VEK_SLOT(SetLegacyRxFcoeFiltering, _VekVarnSetLegacyRxFcoeFiltering), If(AboveQ351)},
    {VEK_SLOT(SetWakeUpFilters, _VekVarnSetWakeUpFilters), If(AboveQ351)},
    {VEK_SLOT(ClearWakeUpStatus, _VekVarnClearWakeUpStatus), If(AboveQ351)},
    {VEK_SLOT(GetWakeUpStatus, _VekVarnGetWakeUpStatus), If(AboveQ351)},
    {VEK_SLOT(GetCtsSiaHeaderInfo, _VekVarnGetCtsSiaHeaderInfo), If(AboveQ351)},
    {VEK_SLOT(EnableDoubleVlanTag, _VekVarnEnableDoubleVlanTag), If(AboveQ351)},
    {VEK_SLOT(UpdateSiaHeaderInfo, _VekVarnUpdateSiaHeaderInfo), If(AboveQ351)},
    {VEK_SLOT(ConfigureVxlanUdpPort, _VekQ503ConfigureVxlanUdpPort), If(AboveQ502)},

    // Time stamps, from the Q352 on.
    {VEK_SLOT(CheckValidTimeStamp, _VekVarnCheckValidTimeStamp), If(AboveQ351)},
    {VEK_SLOT(TimesyncGetSystemTime, _VekVarnTimesyncGetSystemTime), If(AboveQ351)},
    {VEK_SLOT(TimesyncGetTxPacketTimestamp, _VekVarnTimesyncGetTxPacketTimestamp), If(AboveQ351)},
    {VEK_SLOT(TimesyncGetRxPacketTimestamp, _VekVarnTimesyncGetRxPacketTimestamp), If(AboveQ351)},
    {VEK_SLOT(TimesyncClearTxPacketTimestamp, _VekVarnTimesyncClearTxPacketTimestamp), If(AboveQ351)},
    {VEK_SLOT(TimesyncClearRxPacketTimestamp, _VekVarnTimesyncClearRxPacketTimestamp), If(AboveQ351)},
    {VEK_SLOT(TimesyncGetRxSequenceId, _VekVarnTimesyncGetRxTimestampSequenceId), If(AboveQ351)},
    {VEK_SLOT(TimesyncWriteTimeAdjustment, _VekVarnTimesyncWriteTimeAdjustment), If(AboveQ351)},
    {VEK_SLOT(TimesyncAdjustForClockRateError, _VekVarnTimesyncAdjustForClockRateError), If(AboveQ351)},

    // Link, PHY, I2C and the analog registers. An external PHY brings its
    // own firmware version and, the Cortina, its own register access.
    {VEK_SLOT(GetLinkState, _VekVarnGetLinkState)},
    {VEK_SLOT(GetLinkSettings, _VekVarnGetLinkSettings)},
    {VEK_SLOT(GetLinkCapabilities, _VekVarnGetLinkCapabilities)},
    {VEK_SLOT(HasLinkChanged, _VekVarnHasLinkChanged)},
    {VEK_SLOT(ResetLink, _VekVarnResetLink)},
    {VEK_SLOT(GetLinkMode, _VekVarnGetLinkMode), If(Q35x)},
    {VEK_SLOT(SetLinkMode, _VekVarnSetLinkMode), If(Q35x)},
    {VEK_SLOT(SetLineLoopback, _VekVarnSetLineLoopback), If(Q35x)},
    {VEK_SLOT(GetMediaType, _VekVarnGetMediaType)},
    {VEK_SLOT(GetSfpType, _VekVarnGetSfpType)},
    {VEK_SLOT(GetSupportedPhysicalLayerType, _VekVarnGetSupportedPhysicalLayerType)},
    {VEK_SLOT(GetFlowControlPauseTime, _VekVarnGetFlowControlPauseTime)},
    {VEK_SLOT(SetFlowControlPauseTime, _VekVarnSetFlowControlPauseTime)},
    {VEK_SLOT(GetSupportedLinkMode, _VekVarnGetSupportedLinkMode)},
    {VEK_SLOT(GetPhyId, _VekVarnGetPhyId)},
    {VEK_SLOT(SetPhyAddress, _VekVarnSetPhyAddress)},
    {VEK_SLOT(ResetPhy, _VekVarnResetPhy)},
    {VEK_SLOT(ReadPhyRegister16, _VekVarnReadPhyRegister16), Is(PhyBusOf, kMacPhyBus)},
    {VEK_SLOT(WritePhyRegister16, _VekVarnWritePhyRegister16), Is(PhyBusOf, kMacPhyBus)},
    {VEK_SLOT(ReadPhyRegister16, _VekCortinaReadI2CPhyRegister16), Is(PhyBusOf, kCortinaI2cBus)},
    {VEK_SLOT(WritePhyRegister16, _VekCortinaWriteI2CPhyRegister16), Is(PhyBusOf, kCortinaI2cBus)},
    {VEK_SLOT(ReadPhyRegister16, _VekCortinaReadMdioPhyRegister16), Is(PhyBusOf, kCortinaMdioBus)},
    {VEK_SLOT(WritePhyRegister16, _VekCortinaWriteMdioPhyRegister16), Is(PhyBusOf, kCortinaMdioBus)},
    {VEK_SLOT(ReadPhyRegister16Ex, _VekVarnReadPhyRegister16Ex), Unless(CortinaI2c)},
    {VEK_SLOT(WritePhyRegister16Ex, _VekVarnWritePhyRegister16Ex), Unless(CortinaI2c)},
    {VEK_SLOT(GetPhyAddress, _VekVarnGetPhyAddress), Unless(CortinaI2c)},
    {VEK_SLOT(ReadPhyRegister16Ex, _VekCortinaReadI2CPhyRegister16Ex), If(CortinaI2c)},
    {VEK_SLOT(WritePhyRegister16Ex, _VekCortinaWriteI2CPhyRegister16Ex), If(CortinaI2c)},
    {VEK_SLOT(GetPhyAddress, _VekCortinaGetI2CPhyAddress), If(CortinaI2c)},
    {VEK_SLOT(GetPhyFirmwareVersion, _VekVarnGetPhyFwVersion), Is(PhyNvmOf, kNoPhyNvm)},
    {VEK_SLOT(ReadI2CEeprom8, _VekVarnReadI2CEeprom8)},
    {VEK_SLOT(WriteI2CEeprom8, _VekVarnWriteI2CEeprom8)},
    {VEK_SLOT(ReadI2CByte, _VekVarnReadI2CByte)},
    {VEK_SLOT(WriteI2CByte, _VekVarnWriteI2CByte)},
    {VEK_SLOT(ReadI2CCombined, _VekVarnReadI2CCombined)},
    {VEK_SLOT(WriteI2CCombined, _VekVarnWriteI2CCombined)},
    {VEK_SLOT(ReadAnalogReg8Ex, _VekVarnReadAnalogReg8Ex)},
    {VEK_SLOT(WriteAnalogReg8Ex, _VekVarnWriteAnalogReg8Ex)},

    // The bypass adapter's first function; the Q503EM's sideband registers.
    {VEK_SLOT(GetBypassMode, _VekVarnGetBypassMode), If(Bypass)},
    {VEK_SLOT(SetBypassMode, _VekVarnSetBypassMode), If(Bypass)},
    {VEK_SLOT(SetBypassWatchdogTimer, _VekVarnSetBypassWatchdogTimer), If(Bypass)},
    {VEK_SLOT(EnableBypassWatchdogTimer, _VekVarnEnableBypassWatchdogTimer), If(Bypass)},
    {VEK_SLOT(GetBypassWatchdogSettings, _VekVarnGetBypassWatchdogSettings), If(Bypass)},
    {VEK_SLOT(ClearBypassLog, _VekVarnClearBypassLog), If(Bypass)},
    {VEK_SLOT(ReadSBNexaRegister32, _VekVarnReadSBNexaRegister32), If(Q503Em)},
    {VEK_SLOT(WriteSBNexaRegister32, _VekVarnWriteSBNexaRegister32), If(Q503Em)},

    // The EEPROM, its size word (Q351 and Q352), NVM images, the MAC
    // addresses kept in the NVM and the manageability CRCs.
    {VEK_SLOT(GetEepromSize, _VekVarnGetEepromSize)},
    {VEK_SLOT(ReadEeprom16, _VekVarnReadEeprom16)},
    {VEK_SLOT(ReadEepromBuffer16, _VekVarnReadEepromBuffer16)},
    {VEK_SLOT(WriteEeprom16, _VekVarnWriteEeprom16)},
    {VEK_SLOT(WriteEepromBuffer16, _VekVarnWriteEepromBuffer16)},
    {VEK_SLOT(UpdateEepromChecksum, _VekVarnUpdateEepromChecksum)},
    {VEK_SLOT(CalculateEepromChecksum, _VekVarnCalculateEepromChecksum)},
    {VEK_SLOT(ValidateEepromChecksum, _VekVarnValidateEepromChecksum)},
    {VEK_SLOT(ManuallyDetectEeprom, _VekVarnManuallyDetectEeprom)},
    {VEK_SLOT(CalculateEepromSizeWord, _VekVarnCalculateEepromSizeWord)},
    {VEK_SLOT(UpdateEepromSizeWord, _VekVarnUpdateEepromSizeWord), If(Q35x)},
    {VEK_SLOT(VerifyEepromSizeWord, _VekVarnVerifyEepromSizeWord), If(Q35x)},
    {VEK_SLOT(ReadETrackId, _VekVarnReadETrackId)},
    {VEK_SLOT(WriteETrackId, _VekVarnWriteETrackId)},
    {VEK_SLOT(GetLanPort, _VekVarnGetLanPort)},
    {VEK_SLOT(GetAsfEepromSupport, _VekVarnGetAsfEepromSupport)},
    {VEK_SLOT(GetEepromVersion, _VekVarnGetEepromVersion)},
    {VEK_SLOT(IsEepromWordPointer, _VekVarnIsEepromWordPointer)},
    {VEK_SLOT(VerifyNvm, VekGenericVerifyNvm)},
    {VEK_SLOT(VerifyNvmModule, _VekGenericVerifyNvmModule)},
    {VEK_SLOT(WriteEepromImage, _VekVarnWriteEepromImage)},
    {VEK_SLOT(WriteSharedEepromImage, _VekVarnWriteSharedEepromImage)},
    {VEK_SLOT(WriteEepromImageKeepConfig, _VekVarnWriteEepromImageKeepConfig)},
    {VEK_SLOT(WriteEepromImageToBuffer, _VekVarnWriteEepromImageToBuffer)},
    {VEK_SLOT(ReadMacAddressFromEeprom, _VekVarnReadMacAddressFromEeprom)},
    {VEK_SLOT(WriteMacAddressToEeprom, _VekVarnWriteMacAddressToEeprom)},
    {VEK_SLOT(ReadMacAddressByIndex, _VekIVarnReadMacAddressByIndex)},
    {VEK_SLOT(EvaluateManageabilityCrcs, _VekVarnEvaluateEepromManageabilityCrcs)},

    // Firmware state beside the MAC: PHY ownership, firmware status and
    // version, thermal data, overheating, the PHY reset veto and the
    // Q503EM_a's feature configuration.
    {VEK_SLOT(AcquirePhyInterfaceOwnership, _VekVarnAcquirePhyInterfaceOwnership)},
    {VEK_SLOT(ReleasePhyInterfaceOwnership, _VekVarnReleasePhyInterfaceOwnership)},
    {VEK_SLOT(GetFirmwareStatus, _VekQ503GetFirmwareStatus), If(FromQ502)},
    {VEK_SLOT(GetFirmwareVersion, _VekVarnGetFirmwareVersion), If(IsQ502)},
    {VEK_SLOT(ReadThermalData, _VekVarnReadThermalData), Unless(IsQ351)},
    {VEK_SLOT(CheckOverheating, _VekVarnCheckOverheating), Is(OverheatSensorOf, kMacSensor)},
    {VEK_SLOT(CheckOverheating, _VekQ503EmTCheckOverheating), Is(OverheatSensorOf, kPhySensor)},
    {VEK_SLOT(CheckIfPhyResetIsBlocked, _VekVarnCheckIfPhyResetIsBlocked), If(AboveQ351)},
    {VEK_SLOT(ReadNvmFeatureConfig, _VekVarnReadNvmFeatureConfig), If(IsQ503EmA)},
    {VEK_SLOT(WriteNvmFeatureConfig, _VekVarnWriteNvmFeatureConfig), If(IsQ503EmA)},
    {VEK_SLOT(WriteNvmImmediateFields, _VekVarnWriteNvmImmediateFields), If(IsQ503EmA)},

    // The external PHY's NVM: the Aquantia's flash, the Cortina's EEPROM.
    {VEK_SLOT(WritePhyFlash8, _VekAquantiaWritePhyFlash8), Is(PhyNvmOf, kPhyFlash)},
    {VEK_SLOT(WritePhyFlash16, _VekWritePhyFlash16), Is(PhyNvmOf, kPhyFlash)},
    {VEK_SLOT(WritePhyFlash32, _VekWritePhyFlash32), Is(PhyNvmOf, kPhyFlash)},
    {VEK_SLOT(WritePhyFlashImage, _VekAquantiaWritePhyFlashImage), Is(PhyNvmOf, kPhyFlash)},
    {VEK_SLOT(ReadPhyFlash8, _VekAquantiaReadPhyFlash8), Is(PhyNvmOf, kPhyFlash)},
    {VEK_SLOT(ReadPhyFlash16, _VekReadPhyFlash16), Is(PhyNvmOf, kPhyFlash)},
    {VEK_SLOT(ReadPhyFlash32, _VekReadPhyFlash32), Is(PhyNvmOf, kPhyFlash)},
    {VEK_SLOT(ReadPhyFlashImage, _VekVarnReadAquantiaPhyFlashImage), Is(PhyNvmOf, kPhyFlash)},
    {VEK_SLOT(ErasePhyFlash, _VekAquantiaErasePhyFlash), Is(PhyNvmOf, kPhyFlash)},
    {VEK_SLOT(DetectPhyFlash, _VekAquantiaDetectPhyFlash), Is(PhyNvmOf, kPhyFlash)},
    {VEK_SLOT(AcquirePhyFlashOwnership, _VekAquantiaPreparePhyFlash), Is(PhyNvmOf, kPhyFlash)},
    {VEK_SLOT(ReleasePhyFlashOwnership, _VekAquantiaReleasePhyFlash), Is(PhyNvmOf, kPhyFlash)},
    {VEK_SLOT(GetPhyFirmwareVersion, _VekAquantiaGetExternalPhyFirmwareVersion), Is(PhyNvmOf, kPhyFlash)},
    {VEK_SLOT(GetPhyFirmwareVersionEx, _VekTinmarshGetPhyFirmwareVersionEx), Is(PhyNvmOf, kPhyFlash)},
    {VEK_SLOT(GetPhyFirmwareVersionExString, _VekTinmarshGetPhyFirmwareVersionExString), Is(PhyNvmOf, kPhyFlash)},
    {VEK_SLOT(WritePhyEeprom8, _VekCortinaWritePhyEeprom8), Is(PhyNvmOf, kPhyEeprom)},
    {VEK_SLOT(WritePhyEepromImage, _VekCortinaWritePhyEepromImage), Is(PhyNvmOf, kPhyEeprom)},
    {VEK_SLOT(ReadPhyEeprom8, _VekCortinaReadPhyEeprom8), Is(PhyNvmOf, kPhyEeprom)},
    {VEK_SLOT(ReadPhyEepromImage, _VekCortinaReadPhyEepromImage), Is(PhyNvmOf, kPhyEeprom)},
    {VEK_SLOT(ErasePhyEeprom, _VekCortinaErasePhyEeprom), Is(PhyNvmOf, kPhyEeprom)},
    {VEK_SLOT(GetPhyFirmwareVersion, _VekCortinaGetPhyFirmwareVersion), Is(PhyNvmOf, kPhyEeprom)},
    {VEK_SLOT(GetPhyFirmwareVersionEx, _VekCortinaGetPhyFirmwareVersionEx), Is(PhyNvmOf, kPhyEeprom)},
    {VEK_SLOT(GetPhyFirmwareVersionExString, _VekCortinaGetPhyFirmwareVersionExString), Is(PhyNvmOf, kPhyEeprom)},
    {VEK_SLOT(AcquirePhyFlashOwnership, _VekVarnAcquirePhyFlashOwnership), Is(PhyNvmOf, kPhyEeprom)},
    {VEK_SLOT(ReleasePhyFlashOwnership, _VekVarnReleasePhyFlashOwnership), Is(PhyNvmOf, kPhyEeprom)},
    {VEK_SLOT(DetectPhyEeprom, _VekCortinaDetectI2CPhyEeprom), Is(PhyBusOf, kCortinaI2cBus)},
    {VEK_SLOT(DetectPhyEeprom, _VekCortinaDetectMdioPhyEeprom), Is(PhyBusOf, kCortinaMdioBus)},
};
// Checked while compiling, which is why the table is constexpr: a table that vek_slot_rows::Sound
// rejects stops the build and does not wait for a device to reach the row.
static_assert(vek_slot_rows::Sound(kSlotRows));

}  // namespace
}  // namespace varn

// Each fill walks the rows from the slots as the last fill left them: a
// row that does not apply leaves its slot as it was. The flash and module
// rows are in the files of their functions.
VEK_STATUS _VekVarnInitAdapterFunctions(VEK_ADAPTER_STRUCTURE* adapter, uint32_t init_flags) {
    using namespace varn;
    // Recorded first, so InitFlags names the flags behind the current slots. The start and the
    // release later read it to see whether the adapter was opened for the hardware.
    adapter->InitFlags = init_flags;
    const SlotFacts facts = SlotFactsOf(adapter, init_flags);
    // This only reports the choice; the rows below make it from the same predicate.
    if (CsrWindowPath(facts)) {
        VekMaskedDebugPrint(VARN_DEBUG_INIT, "Access to the CSR via PCI I/O Configuration Space - enabled\n");
    }
    // The general rows go first. The flash and module fills follow with the same facts, so where
    // one of them sets a slot already filled here, the later function stands.
    vek_slot_rows::Fill(kSlotRows, facts, adapter->Functions);
    _VekVarnFillFlashSlots(adapter, facts);
    _VekVarnFillModuleSlots(adapter, facts);

    VEK_PRIVATE_ADAPTER_FUNCTIONS* private_slots = adapter->PrivateFunctions;
    const uint32_t phy_nvm = PhyNvmOf(facts);
    // The private table is optional, so its entries are set by hand under this test and not
    // through the rows. The two conditional entries keep their former value on parts they do not
    // concern.
    if (private_slots != nullptr) {
        private_slots->GetOriginalETrackIdOffset = _VekVarnGetOriginalETrackIdOffset;
        if (phy_nvm == kPhyFlash) private_slots->WriteAquantiaPhyFlashPage = _VekVarnWriteAquantiaPhyFlashPage;
        if (IsQ503EmA(facts)) private_slots->PreserveFeatureConfig = _VekVarnPreserveFeatureConfig;
    }
    // A device without an external PHY memory matches neither line, and PhyNvmType keeps what it
    // held.
    if (phy_nvm == kPhyFlash) adapter->PhyNvmType = VEK_PHY_NVM_FLASH;
    if (phy_nvm == kPhyEeprom) adapter->PhyNvmType = VEK_PHY_NVM_EEPROM;
    return VEK_SUCCESS;
}

extern "C" {

// ---- Release -----------------------------------------------------------------------------

VEK_STATUS _VekVarnReleaseAdapter(VEK_ADAPTER_HANDLE handle) {
    // Clearing FamilyPrivate near the end makes this test work as the guard for a second release:
    // it finds no block and returns the error without freeing anything again.
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The device has to be quieted first, while the registers can still be reached and the private
    // block still exists. The stop comes before the reset, with 10 milliseconds between them, and
    // the driver-loaded bit is cleared last. An adapter not opened for the hardware leaves the
    // device as it is.
    if ((handle->InitFlags & VARN_FLAG_HARDWARE) != 0) {
        VekMaskedDebugPrint(kReleaseTrace, "Stopping adapter\n");
        (void)VekStopAdapter(handle);
        VekDelayMilliseconds(10);
        VekMaskedDebugPrint(kReleaseTrace, "Resetting adapter\n");
        (void)VekResetAdapter(handle);
        (void)_VekVarnSetDriverLoaded(handle, 0);
    }
    // Rings and buffers are found through the queue tables, so they must be freed before
    // FreeQueueArrays takes the tables away.
    VekMaskedDebugPrint(kReleaseTrace, "Freeing tx/rx resources\n");
    (void)_VekVarnFreeTransmitResources(handle);
    (void)_VekVarnFreeReceiveResources(handle);
    // The filter operations keep their lists in the adapter structure.
    VEK_FREE(handle->TupleFilterConfiguration.Entries);
    // The adapter structure outlives this function, unlike the private block, so its pointers are
    // cleared to keep freed memory from being found through them.
    handle->TupleFilterConfiguration.Entries = nullptr;
    VEK_FREE(handle->TrafsortConfiguration.Entries);
    handle->TrafsortConfiguration.Entries = nullptr;
    FreeQueueArrays(block);
    VekMaskedDebugPrint(kReleaseTrace, "Unmapping register set\n");
    VekMaskedDebugPrint(kReleaseTrace, "Unmapping flash BAR\n");
    // From here on the mapped registers are gone. Anything that needs the device belongs above
    // this call.
    UnmapWindows(handle);
    if (handle->IpsecConfiguration.SaTable != nullptr) {
        VEK_FREE(handle->IpsecConfiguration.SaTable);
        handle->IpsecConfiguration.SaTable = nullptr;
        VekMaskedDebugPrint(kReleaseTrace, "Freed IpSec Sa Info structures.\n");
    }
    VekMaskedDebugPrint(kReleaseTrace, "Freeing Adapter Interface\n");
    // Freed after the last use of block. VarnInterface and VarnHw answer null from the next line
    // on, and functions that check them then report an invalid handle or a count of 0.
    VEK_FREE(handle->FamilyPrivate);
    handle->FamilyPrivate = nullptr;
    // The window's mutex lives in the adapter structure, so it can still be destroyed after the
    // private block is gone. It must come after the last register access, which may have gone
    // through the window.
    DestroyCsrWindow(handle);
    return VEK_SUCCESS;
}

// ---- Start -----------------------------------------------------------------------------

// The shared code's start runs once; an adapter opened for the hardware
// (InitFlags 0x80000000) then gets its rings, the packet-buffer modes, the
// maximum frame and each receive ring's buffer controls.
VEK_STATUS _VekVarnStartAdapter(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // A second start without a stop between ends here with success, so the rings are not allocated
    // twice.
    if (!block->hw.adapter_stopped) return VEK_SUCCESS;
    // The result is kept and looked at further down. Even when it is nonzero an adapter opened for
    // the hardware gets its rings; what is then left out is the packet buffer and frame size
    // set-up.
    const int32_t started = varn_start_hw(&block->hw);
    const bool hardware = (handle->InitFlags & VARN_FLAG_HARDWARE) != 0;
    if (hardware) {
        // A failure in this block returns at once. What was allocated before it stays recorded in
        // the queue tables, where the free functions called by the release find it.
        VEK_STATUS status = _VekVarnAllocateTransmitResources(handle, 0xFFFFFFFFu, 0);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VARN_DEBUG_START, "VekVarnStartAdapter failed to allocate TX resources\n");
            return status;
        }
        status = _VekVarnAllocateReceiveResources(handle, 0xFFFFFFFFu, 0);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VARN_DEBUG_START, "VekVarnStartAdapter failed to allocate RX resources\n");
            return status;
        }
        VekMaskedDebugPrint(VARN_DEBUG_START,
                            "Setting up tx/rx resources and programming HW descriptor ring locations\n");
        // Needs both directions allocated, because it gives the device the locations of the rings
        // made above.
        status = _VekVarnSetupRings(handle);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VARN_DEBUG_START, "VekVarnStartAdapter setup TX and RX resources failed\n");
            return status;
        }
    }
    // Two cases end here with success: the shared code's start reported a problem, or the adapter
    // was not opened for the hardware. The first of them is therefore not visible in the returned
    // status.
    if (started != 0 || !hardware) {
        VekMaskedDebugPrint(VARN_DEBUG_START, "Skipping TX/RX register setup.\n");
        return VEK_SUCCESS;
    }
    (void)_VekVarnSetTxPacketBufferSize(handle, block->TxPacketBufferMode);
    (void)_VekVarnSetRxPacketBufferSize(handle, block->RxPacketBufferMode);
    VekMaskedDebugPrint(VARN_DEBUG_START, "Setup tx and rx defaults\n");
    VEK_STATUS status = _VekVarnSetupMaxFrameSize(handle);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(VARN_DEBUG_START, "VekVarnSetupTxDefaults failed\n");
    status = _VekVarnSetupDefaultSrrctl(handle);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(VARN_DEBUG_START, "VekVarnSetupRxDefaults failed\n");
    return status;
}

// Reads, changes one bit and writes back, so the other bits of the register survive: 0x00000004
// becomes 0x10000004 when set. Only the value 1 sets the bit; any other value, 2 for example,
// clears it.
VEK_STATUS _VekVarnSetDriverLoaded(VEK_ADAPTER_HANDLE handle, uint8_t on) {
    uint32_t value = ReadRegister(handle, kCtrlExt);
    value = on == 1 ? value | kCtrlExtDriverLoaded : value & ~kCtrlExtDriverLoaded;
    return VekWriteMacRegister32(handle, kCtrlExt, value);
}

// ---- Registers -----------------------------------------------------------------------------

VEK_STATUS _VekVarnReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    // The output is left untouched on every failure, so a caller must look at the status before
    // using the value.
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    // The whole 32-bit word has to lie inside the register set, which makes the size minus 4 the
    // last offset accepted. The test does not ask for alignment.
    if (offset + sizeof(uint32_t) > RegisterSetSize(handle->MacType)) return VEK_VARN_INVALID_MAC_REGISTER;
    if (handle->RegisterSet == nullptr) return VEK_MEMORY_NOT_MAPPED;
    *value = VekReadRegister32(handle->RegisterSet + offset);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    // The bounds are tested before the mapping, so a bad offset gives the same error whether or
    // not the registers are mapped.
    if (offset + sizeof(uint32_t) > RegisterSetSize(handle->MacType)) return VEK_VARN_INVALID_MAC_REGISTER;
    if (handle->RegisterSet == nullptr) return VEK_MEMORY_NOT_MAPPED;
    VekWriteRegister32(handle->RegisterSet + offset, value);
    return VEK_SUCCESS;
}

// The I/O BAR: the register offset goes to the address port at the base, the
// data moves through the port at base + 4.
VEK_STATUS _VekVarnReadMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    // Base 0 means that the device has no port range. Without this test the accesses below would
    // go to ports 0 and 4 of the machine.
    if (handle->IoPortBase == 0) return VEK_IO_FAILURE;
    if (offset + sizeof(uint32_t) > RegisterSetSize(handle->MacType)) return VEK_VARN_INVALID_MAC_REGISTER;
    // The address and the data form one access: with a base of 0xE000 the offset goes to 0xE000
    // and the value comes from 0xE004. Nothing may write the address port between the two steps,
    // or the data belongs to another register. No lock is taken here.
    VekWritePort32(handle->IoPortBase, offset);
    *value = VekReadPort32(static_cast<uint16_t>(handle->IoPortBase + 4));
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnWriteMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    // Same checks as the read. They have to come before the first port write, because that write
    // already changes which register the data port reaches.
    if (handle->IoPortBase == 0) return VEK_IO_FAILURE;
    if (offset + sizeof(uint32_t) > RegisterSetSize(handle->MacType)) return VEK_VARN_INVALID_MAC_REGISTER;
    VekWritePort32(handle->IoPortBase, offset);
    VekWritePort32(static_cast<uint16_t>(handle->IoPortBase + 4), value);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetupPciCsrWindow(VEK_ADAPTER_HANDLE handle) {
    // Tells the caller that the part has no window. Nothing has been touched yet, so
    // AddressRegister stays 0 and there is no mutex to destroy.
    if (handle->MacType < VEK_MAC_VARN_Q502) return VEK_RESOURCE_UNAVAILABLE;
    VekMaskedDebugPrint(VARN_DEBUG_INIT, "Configure registers for Access to the CSR via PCI I/O Configuration Space\n");
    // The test must come before the assignment below, since AddressRegister serves as the mark
    // that the mutex exists. A repeated set-up then writes the same values again and leaves the
    // mutex alone.
    if (handle->CsrWindow.AddressRegister == 0) VekInitializeMutex(&handle->CsrWindow.Mutex);
    handle->CsrWindow.AddressRegister = 38;
    handle->CsrWindow.DataRegister = 39;
    handle->CsrWindow.EnableFlag = 0x80000000u;
    return VEK_SUCCESS;
}

// Two test writes through the window: each must read back with bits 1:0 = 2.
BOOLEAN _VekVarnIsPciCsrSupported(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(VARN_DEBUG_INIT, "Checking if the access to CSR via PCI I/O Configuration Space is allowed\n");
    // The window has to be described before the probes, because their register accesses go through
    // it. On a part without a window the answer is no, and the opening turns to the I/O ports.
    if (_VekVarnSetupPciCsrWindow(handle) == VEK_RESOURCE_UNAVAILABLE) {
        VekMaskedDebugPrint(VARN_DEBUG_INIT, "Access to CSR vis I/O PCI is not supported for this device\n");
        return FALSE;
    }
    // Does one write and one read. The two messages are passed in so that both probes can share
    // the steps; the read message prints the status if the read failed, otherwise the value that
    // was refused.
    auto probe = [handle](uint32_t written, const char* write_error, const char* read_error, uint32_t* read) {
        VekMaskedDebugPrint(VARN_DEBUG_INIT, "Set #%08x in #%08x CSR reg\n", written, kCsrGenConfig);
        VEK_STATUS status = VekWriteMacRegister32(handle, kCsrGenConfig, written);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VARN_DEBUG_INIT, write_error, status);
            return false;
        }
        status = VekReadMacRegister32(handle, kCsrGenConfig, read);
        VekMaskedDebugPrint(VARN_DEBUG_INIT, "CSR via PCI I/O: PCIe Gen Config #%08X\n", *read);
        // The test value 0x19 ends in the bits 01, so a register that merely returned what was
        // written would fail, as would a read of all ones, which ends in 11. The device itself has
        // to bring the low bits to 10.
        if (status != VEK_SUCCESS || (*read & 3) != 2) {
            VekMaskedDebugPrint(VARN_DEBUG_INIT, read_error, status != VEK_SUCCESS ? status : *read);
            return false;
        }
        return true;
    };
    uint32_t value = 0;
    if (!probe(kCsrTestValue, "CSR via PCI I/O: PCIe Gen Config WR error #%08x\n",
               "CSR via PCI I/O: PCIe Gen Config RD error #%08x\n", &value)) {
        return FALSE;
    }
    // Builds the second value from the upper half of the first answer. An answer of 0x00100002
    // gives 0x10 * 4 + 9 = 73, or 0x49. A multiple of 4 plus 9 ends in the bits 01 again, so a
    // plain echo fails here too. The largest result is 0x40005, so nothing overflows.
    const uint32_t second = (value >> 16) * 4 + 9;
    return probe(second, "CSR via PCI I/O: PCIe Config Word 2 WR error #%08x\n",
                 "CSR via PCI I/O: PCIe Config Word 2 RD error (#%08x)\n", &value)
               ? TRUE
               : FALSE;
}

// Exchanges the two register functions directly and leaves InitFlags as it was. The next fill of
// the slots therefore returns to the path that the flags describe. Any mode other than 1 means
// mapped memory.
VEK_STATUS _VekVarnSetIoMode(VEK_ADAPTER_HANDLE handle, uint32_t mode, uint32_t flag) {
    if (mode == 1) {
        handle->Functions.ReadMacRegister32 = _VekVarnReadMacRegisterIo32;
        handle->Functions.WriteMacRegister32 = _VekVarnWriteMacRegisterIo32;
    } else {
        handle->Functions.ReadMacRegister32 = _VekVarnReadMacRegister32;
        handle->Functions.WriteMacRegister32 = _VekVarnWriteMacRegister32;
    }
    return flag == 1 ? VEK_NOT_IMPLEMENTED : VEK_SUCCESS;
}

// The physical address is optional and is left out for a null pointer. The returned pointer is
// null when the registers are not mapped, and the cast removes volatile, so callers that access
// registers through it have to add that again.
void* _VekVarnGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical) {
    if (physical != nullptr) *physical = handle->RegisterSetPhysical;
    return const_cast<uint8_t*>(handle->RegisterSet);
}

uint32_t _VekVarnGetRegisterSetIoAddress(VEK_ADAPTER_HANDLE handle) { return handle->IoPortBase; }

// ---- Adapter queries -------------------------------------------------------------------------

// The address the part loaded into receive address 0 at power-up.
VEK_STATUS _VekVarnReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* address) {
    // The handle is tested before the buffer, so a closed adapter is reported as such even when
    // the address pointer is null too. The shared code's own result is handed on as the status,
    // without translation.
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (address == nullptr) return VEK_INVALID_PARAMETER;
    return static_cast<VEK_STATUS>(varn_get_mac_addr(hw, address));
}

uint32_t _VekVarnGetAdapterFamily(VEK_ADAPTER_HANDLE) { return 3; }
uint32_t _VekVarnGetAdapterMsiXInterruptMask(VEK_ADAPTER_HANDLE) { return 0xFFFF; }
// Must stay the size with which _VekVarnMapMsixTable maps the window, so that a caller bounded by
// this answer stays inside the mapping.
uint32_t _VekVarnGetMsixMemorySize(VEK_ADAPTER_HANDLE) { return VARN_MSIX_TABLE_SIZE; }

// The same distance that _VekVarnStoreFlashAddress adds to the register base for the parts after
// the Q351 up to the Q502. A null pointer is accepted and the call still succeeds.
VEK_STATUS _VekVarnGetFlashOffset(VEK_ADAPTER_HANDLE, uint32_t* offset) {
    if (offset != nullptr) *offset = 0x20000;
    return VEK_SUCCESS;
}

// Fills the ResetAdapter slot on virtual functions, so a reset through the slots succeeds there
// without touching the device.
VEK_STATUS _VekVarnVfResetAdapter(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }

// The firmware reports an overheat stop in STATUS bit 20 while it runs.
VEK_STATUS _VekVarnCheckOverheating(VEK_ADAPTER_HANDLE handle, uint8_t* overheated) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering _VekVarnCheckOverheating");
    // The output is cleared right after this test and before the handle is checked, so a call that
    // fails on the handle still leaves 0 behind.
    if (overheated == nullptr) return VEK_INVALID_PARAMETER;
    *overheated = 0;
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // For this PHY type the PHY's own check decides alone and the STATUS register is not
    // consulted. If the operation is missing, the answer is not overheated.
    if (hw->phy.type == kPhyTypeCheckOvertemp) {
        if (hw->phy.ops.check_overtemp != nullptr && hw->phy.ops.check_overtemp(hw) != 0) *overheated = 1;
        return VEK_SUCCESS;
    }
    // Both bits must be set: 0x1 in the firmware register and 0x00100000 in STATUS together report
    // overheating. STATUS is read only when the first bit is set, since it carries this meaning
    // only while the firmware reports it.
    if ((ReadRegister(handle, varn_mval(hw, VARN_FWSM)) & kFwsmThermal) != 0 &&
        (ReadRegister(handle, VARN_STATUS) & kStatusOverheated) != 0) {
        *overheated = 1;
    }
    return VEK_SUCCESS;
}

// ---- Queues ------------------------------------------------------------------------------

uint32_t _VekVarnGetTxQueueCount(VEK_ADAPTER_HANDLE handle) {
    // A closed adapter answers 0, so a loop over the queues simply does nothing. The receive count
    // below behaves the same way.
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    return block != nullptr ? block->TxQueueCount : 0;
}

uint32_t _VekVarnGetRxQueueCount(VEK_ADAPTER_HANDLE handle) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    return block != nullptr ? block->RxQueueCount : 0;
}

uint32_t _VekVarnGetCurrentTxQueue(VEK_ADAPTER_HANDLE handle) {
    // The 0 returned for a closed adapter is also a valid queue number, so this answer cannot be
    // used to tell whether the adapter is open.
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    return block != nullptr ? block->CurrentTxQueue : 0;
}

uint32_t _VekVarnGetCurrentRxQueue(VEK_ADAPTER_HANDLE handle) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    return block != nullptr ? block->CurrentRxQueue : 0;
}

// A queue without a ring has nothing to free but its table.
VEK_STATUS _VekVarnFreeTransmitResourcesPerQueue(VEK_ADAPTER_HANDLE handle, VEK_VARN_TX_CONTROL* queue) {
    if (queue == nullptr) return VEK_INVALID_PARAMETER;
    // The ring and the head write-back memory are tested separately, so a queue whose set-up
    // stopped partway is freed as far as it got.
    if (queue->Ring != nullptr) {
        VekMaskedDebugPrint(0x200000, "Freeing TX descriptors.\n");
        VekFreeDeviceDmaMemory(handle, queue->Ring, __FILE__, __LINE__);
    }
    if (queue->HeadWriteBack != nullptr) {
        VekMaskedDebugPrint(0x200000, "Freeing TX Head write-back memory.\n");
        VekFreeDeviceDmaMemory(handle, queue->HeadWriteBack, __FILE__, __LINE__);
    }
    VEK_FREE(queue->BufferIndex);
    // Clears the whole entry after its memory is gone, so the queue again looks as it did after
    // the opening and a second call finds no ring to free.
    std::memset(queue, 0, sizeof(*queue));
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnFreeTransmitResources(VEK_ADAPTER_HANDLE handle) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Without a table the per-queue work is left out, but the transmit buffers are still freed,
    // since that call takes the adapter and not a queue. Its status is the one returned; those of
    // the single queues are dropped.
    if (block->TxQueues != nullptr) {
        for (uint32_t q = 0; q < block->TxQueueCount; ++q) {
            (void)_VekVarnFreeTransmitResourcesPerQueue(handle, &block->TxQueues[q]);
        }
    }
    return _VekFreeTransmitBuffers(handle);
}

VEK_STATUS _VekVarnFreeReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    // A closed adapter, a missing table and a queue number beyond the count all count as success,
    // because there is nothing to free. The caller below leans on this and does not test the table
    // itself.
    if (block == nullptr || block->RxQueues == nullptr || queue >= block->RxQueueCount) return VEK_SUCCESS;
    VEK_VARN_RX_CONTROL& rx = block->RxQueues[queue];
    if (rx.Ring != nullptr) {
        VekMaskedDebugPrint(0x200000, "Freeing RX descriptors.\n");
        VekFreeDeviceDmaMemory(handle, rx.Ring, __FILE__, __LINE__);
        // Cleared at once, together with the physical address, so that neither can be taken for a
        // live ring after the memory is gone.
        rx.Ring = nullptr;
        rx.RingPhysical = 0;
    }
    if (rx.Buffer != nullptr) {
        VekMaskedDebugPrint(0x200000, "Freeing RX buffers.\n");
        // The buffers must be freed before the array that holds their addresses. Entries can be
        // null, so each is tested and the rest are still freed.
        for (uint32_t i = 0; i < rx.BufferCount; ++i) {
            if (rx.Buffer[i] != nullptr) VekFreeDeviceDmaMemory(handle, rx.Buffer[i], __FILE__, __LINE__);
        }
    }
    VEK_FREE(rx.Buffer);
    VEK_FREE(rx.BufferPhysical);
    VEK_FREE(rx.Shadow);
    // Unlike the transmit side, which clears its whole entry, this clears field by field, so the
    // entry's other fields keep their values for the next allocation.
    rx.Buffer = nullptr;
    rx.BufferPhysical = nullptr;
    rx.Shadow = nullptr;
    // The count bounds the loop above, so it has to drop to 0 together with the array.
    rx.BufferCount = 0;
    rx.DescriptorCount = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnFreeReceiveResources(VEK_ADAPTER_HANDLE handle) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Runs over the count fixed at the opening. Queues that were not set up cost nothing, as the
    // per-queue function finds their pointers null.
    for (uint32_t q = 0; q < block->RxQueueCount; ++q) (void)_VekVarnFreeReceiveResourcesPerQueue(handle, q);
    return VEK_SUCCESS;
}

}  // extern "C"
