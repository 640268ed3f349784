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

constexpr VEK_DEBUG_PRINT_MASK kReleaseTrace = 0x400;
constexpr uint32_t kVirtualFunctionFlags = 0xFF;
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

uint32_t RegisterSetSize(VEK_MAC_TYPE code) {
    return code < VEK_MAC_VARN_Q503 ? VARN_REGISTER_SET_SIZE : VARN_REGISTER_SET_SIZE_Q503;
}

bool UsesBaseDriver(const VEK_ADAPTER_STRUCTURE* adapter, uint32_t flags) {
    return (flags & VARN_FLAG_BASE_DRIVER) != 0 ||
           ((flags & VARN_FLAG_BASE_DRIVER_WHEN_AVAILABLE) != 0 && adapter->BaseDriverOwned);
}

uint32_t ReadRegister(VEK_ADAPTER_HANDLE handle, uint32_t offset) { return VekReadMacRegister32Value(handle, offset); }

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

void DestroyCsrWindow(VEK_ADAPTER_STRUCTURE* adapter) {
    if (adapter->CsrWindow.AddressRegister == 0) return;
    VekDestroyMutex(&adapter->CsrWindow.Mutex);
    std::memset(&adapter->CsrWindow, 0, sizeof(adapter->CsrWindow));
}

void FreeQueueArrays(VEK_VARN_ADAPTER_INTERFACE* block) {
    VEK_FREE(block->TxQueues);
    VEK_FREE(block->RxQueues);
    block->TxQueues = nullptr;
    block->RxQueues = nullptr;
}

// A failed open gives back everything it took and leaves no private block on
// the adapter, so the core's undo frees nothing twice.
VEK_STATUS FailOpen(VEK_ADAPTER_STRUCTURE* adapter, VEK_STATUS status) {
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
    VekMaskedDebugPrint(VARN_DEBUG_INIT,
                        "Device could not get mapped memory address or access CSR via PCI I/O or Port I/O was forced\n");
    *flags = (*flags | VARN_FLAG_CSR_WINDOW) & ~VARN_FLAG_IO_PORTS;
    _VekVarnInitAdapterFunctions(adapter, *flags);
    if (VekIsPciCsrSupported(adapter)) {
        adapter->InitFlags = *flags;
        return VEK_SUCCESS;
    }
    *flags = (*flags | VARN_FLAG_IO_PORTS) & ~VARN_FLAG_CSR_WINDOW;
    _VekVarnInitAdapterFunctions(adapter, *flags);
    if (!VekIsPortIoSupported() || adapter->IoPortBase == 0 ||
        VekEnableIoPortAccess(adapter->IoPortBase) != VEK_SUCCESS) {
        return VEK_VARN_ADAPTER_INITIALIZATION_FAILED;
    }
    adapter->InitFlags = *flags;
    return VEK_SUCCESS;
}

// The hardware structure as the shared code expects it before its set-up.
void PrepareHardwareStructure(VEK_ADAPTER_STRUCTURE* adapter, varn_hw* hw) {
    std::memset(static_cast<void*>(hw), 0, sizeof(varn_hw));
    hw->register_base = adapter->RegisterSet;
    hw->adapter = adapter;
    hw->device_id = adapter->DeviceId;
    hw->vendor_id = adapter->VendorId;
    hw->subsystem_device_id = adapter->SubsystemId;
    hw->subsystem_vendor_id = adapter->SubsystemVendorId;
    hw->revision_id = adapter->RevisionId;
    hw->adapter_stopped = true;
    hw->fc.disable_fc_autoneg = true;
    hw->phy.smart_speed = 2;
    hw->force_full_reset = true;
}

// The complement written to 0x5010 reads back only where no firmware guards
// the EEPROM semaphore: then the driver need not take it.
void TestSemaphoreBypass(VEK_ADAPTER_STRUCTURE* adapter, varn_hw* hw) {
    const uint32_t first = ReadRegister(adapter, kSemaphoreBypassTest);
    VekWriteMacRegister32(adapter, kSemaphoreBypassTest, ~first);
    const uint32_t second = ReadRegister(adapter, kSemaphoreBypassTest);
    if (second == first) return;
    hw->mac.set_lben = true;
    VekWriteMacRegister32(adapter, kSemaphoreBypassTest, first);
}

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

VEK_VARN_ADAPTER_INTERFACE* VarnInterface(VEK_ADAPTER_HANDLE handle) {
    return handle != nullptr ? static_cast<VEK_VARN_ADAPTER_INTERFACE*>(handle->FamilyPrivate) : nullptr;
}

varn_hw* VarnHw(VEK_ADAPTER_HANDLE handle) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    return block != nullptr ? &block->hw : nullptr;
}

// ---- Set-up functions ----------------------------------------------------------------

void _VekVarnMapMsixTable(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device) {
    uint64_t physical = 0;
    if (adapter->MacType == VEK_MAC_VARN_Q351) physical = VekGetDeviceResourceAddress(device, 2, VEK_RESOURCE_TYPE_MEMORY);
    if (physical == 0) physical = VekGetDeviceResourceAddress(device, 1, VEK_RESOURCE_TYPE_MEMORY);
    adapter->SecondWindowPhysical = physical;
    if (physical == 0) return;
    void* mapped = nullptr;
    uint32_t size = VARN_MSIX_TABLE_SIZE;
    if (VekMmapAddress(&mapped, physical, &size) == VEK_SUCCESS) adapter->SecondWindow = static_cast<volatile uint8_t*>(mapped);
}

VEK_STATUS _VekVarnStoreFlashAddress(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device) {
    uint64_t address = 0;
    const VEK_MAC_TYPE code = adapter->MacType;
    if (code <= VEK_MAC_VARN_Q351) {
        address = VekGetDeviceResourceAddress(device, 1, VEK_RESOURCE_TYPE_MEMORY);
    } else if (code <= VEK_MAC_VARN_Q502) {
        if ((ReadRegister(adapter, VARN_FLASH_SIZE_Q35X) & kFlashPresentQ35x) != 0)
            address = adapter->RegisterSetPhysical + 0x20000;
    } else if ((ReadRegister(adapter, VARN_FLASH_SIZE_Q503) & kFlashPresentQ503) != 0) {
        address = adapter->RegisterSetPhysical + 0x40000;
    }
    adapter->FlashInfo.FlashPhysicalAddress = address;
    VekMaskedDebugPrint(VARN_DEBUG_FLASH_INIT, "Flash Physical Address: %08X'%08X\n", VarnHigh(address),
                        VarnLow(address));
    return address != 0 ? VEK_SUCCESS : VEK_VARN_FLASH_DOES_NOT_EXIST;
}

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
    handle->OffloadCapabilities = 0x0010205D;
    const VEK_MAC_TYPE code = handle->MacType;
    if (code < VEK_MAC_VARN_Q352 || code >= VEK_MAC_VARN_VF) return VEK_SUCCESS;
    uint32_t capabilities = 0x0FFF605D;
    if (code == VEK_MAC_VARN_Q352 && handle->RevisionId == 2) capabilities = 0x7FFF605D;
    if (code == VEK_MAC_VARN_Q503) capabilities = 0x5FFFE05D;
    handle->OffloadCapabilities = capabilities | 0x8000;
    return VEK_SUCCESS;
}

void _VekVarnMapRegisterSet(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device, volatile uint8_t** registers,
                            uint64_t* physical) {
    *physical = VekGetDeviceResourceAddress(device, 0, VEK_RESOURCE_TYPE_MEMORY);
    if (*physical == 0 || *registers != nullptr) return;
    void* mapped = nullptr;
    uint32_t size = RegisterSetSize(adapter->MacType);
    if (VekMmapAddress(&mapped, *physical, &size) == VEK_SUCCESS && mapped != nullptr) {
        *registers = static_cast<volatile uint8_t*>(mapped);
        if (_VekVarnTestRegisterAccess(adapter) == VEK_SUCCESS) return;
        VekUnmapAddress(mapped, *physical, RegisterSetSize(adapter->MacType));
    }
    *registers = nullptr;
    *physical = 0;
}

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
    if (handle == nullptr || device == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(*handle);
    if (adapter == nullptr || !VEK_HANDLE_VALID(adapter)) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t flags = init_flags;
    if (_VekVarnIsVfDeviceId(device->DeviceId)) flags &= kVirtualFunctionFlags;
    if ((flags & kPathFlags) == kPathFlags) return VEK_INVALID_PARAMETER;

    adapter->FamilyPrivate = VEK_ALLOCATE(sizeof(VEK_VARN_ADAPTER_INTERFACE));
    if (adapter->FamilyPrivate == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    std::memset(adapter->FamilyPrivate, 0, sizeof(VEK_VARN_ADAPTER_INTERFACE));
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(adapter);
    varn_hw* hw = &block->hw;

    if (!_VekVarnSetAdapterMacType(adapter)) return FailOpen(adapter, VEK_VARN_ADAPTER_INITIALIZATION_FAILED);
    const VEK_MAC_TYPE code = adapter->MacType;
    if ((flags & VARN_FLAG_ENABLE_PCI) != 0) VekEnablePciDeviceAccess(&location, TRUE);

    _VekVarnMapRegisterSet(adapter, device, &adapter->RegisterSet, &adapter->RegisterSetPhysical);
    VekMaskedDebugPrint(VARN_DEBUG_INIT, "Hardware physical address: 0x%08x'%08x\n",
                        VarnHigh(adapter->RegisterSetPhysical), VarnLow(adapter->RegisterSetPhysical));
    _VekVarnMapMsixTable(adapter, device);
    VekGetDeviceIoBaseAddress(adapter, device, &adapter->IoPortBase);
    VekMaskedDebugPrint(VARN_DEBUG_INIT, "Hardware Port I/O address: 0x%04x\n", adapter->IoPortBase);

    if ((adapter->RegisterSet == nullptr || (flags & kPathFlags) != 0) && !UsesBaseDriver(adapter, flags)) {
        const VEK_STATUS status = ChooseFallbackPath(adapter, &flags);
        if (status != VEK_SUCCESS) return FailOpen(adapter, status);
    }
    _VekVarnInitAdapterFunctions(adapter, flags);
    if (code > VEK_MAC_VARN_Q352 && (flags & (VARN_FLAG_EEPROM | VARN_FLAG_FLASH)) != 0) {
        flags |= VARN_FLAG_EEPROM | VARN_FLAG_FLASH;
        adapter->InitFlags = flags;
    }

    PrepareHardwareStructure(adapter, hw);
    (void)varn_init_shared_code(hw);
    if (hw->phy.ops.init != nullptr) (void)hw->phy.ops.init(hw);
    varn_init_mbx_params_pf(hw);
    hw->eeprom.semaphore_delay = 0;
    hw->allow_unsupported_sfp = true;

    _VekVarnSetDefaultLinkSettings(adapter, &adapter->LinkSettings);
    ClearFlashFields(adapter);
    (void)_VekVarnStoreFlashAddress(adapter, device);
    if ((flags & VARN_FLAG_FLASH) != 0) {
        if (code == VEK_MAC_VARN_Q502) TestSemaphoreBypass(adapter, hw);
        VekMaskedDebugPrint(VARN_DEBUG_INIT, "Mapping the flash\n");
        (void)_VekVarnSetupSerialFlashInterface(adapter);
        (void)_VekVarnMapAndIdFlash(adapter);
    }

    block->TxQueueCount = varn_get_max_tx_queues(hw);
    block->RxQueueCount = varn_get_max_rx_queues(hw);
    VekMaskedDebugPrint(VARN_DEBUG_INIT, "Queue Counts: Tx = %d, Rx = %d\n", static_cast<int>(block->TxQueueCount),
                        static_cast<int>(block->RxQueueCount));
    block->TxQueues = static_cast<VEK_VARN_TX_CONTROL*>(VEK_ALLOCATE(sizeof(VEK_VARN_TX_CONTROL) * block->TxQueueCount));
    block->RxQueues = static_cast<VEK_VARN_RX_CONTROL*>(VEK_ALLOCATE(sizeof(VEK_VARN_RX_CONTROL) * block->RxQueueCount));
    if (block->TxQueues != nullptr) std::memset(block->TxQueues, 0, sizeof(VEK_VARN_TX_CONTROL) * block->TxQueueCount);
    if (block->RxQueues != nullptr) std::memset(block->RxQueues, 0, sizeof(VEK_VARN_RX_CONTROL) * block->RxQueueCount);
    block->TxPacketBufferMode = 0;
    block->RxPacketBufferMode = 0;
    if (code == VEK_MAC_VARN_Q351) {
        block->TxPacketBufferSize = 0x50000;
        block->TxDescriptorCacheBytes = block->TxQueueCount << 10;
        block->RxDescriptorCacheBytes = block->RxQueueCount << 10;
    } else {
        block->TxPacketBufferSize = 0x28000;
        block->TxDescriptorCacheBytes = 0x14000;
        block->RxDescriptorCacheBytes = 0x870;
        if (code > VEK_MAC_VARN_Q352) block->RxPacketBufferSize = 0x60000;
    }
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    adapter->MaximumPacketSize = contiguous < VARN_LARGEST_BUFFER ? contiguous : VARN_LARGEST_BUFFER;

    if ((flags & VARN_FLAG_HARDWARE) != 0) {
        (void)_VekVarnSetDriverLoaded(adapter, 1);
        (void)varn_set_phy_power(hw, true);
    }
    (void)_VekVarnInitializeOffloadCapabilities(adapter);
    if ((flags & VARN_FLAG_HARDWARE) != 0) (void)_VekVarnApplyInitialOffloadModes(adapter);
    if (code == VEK_MAC_VARN_Q503EM_X || code == VEK_MAC_VARN_Q503EM_A) adapter->SidebandAccess = TRUE;
    (void)varn_get_bus_info(hw);
    return VEK_SUCCESS;
}

// ---- The operation slots ---------------------------------------------------------------

// Each run starts from the slots as the last run left them; the rules apply
// in order and a later one overwrites an earlier one. Operations the module
// does not have yet leave their slots empty.
void _VekVarnInitAdapterFunctions(VEK_ADAPTER_STRUCTURE* adapter, uint32_t init_flags) {
    VEK_ADAPTER_FUNCTIONS& slots = adapter->Functions;
    const VEK_MAC_TYPE code = adapter->MacType;
    adapter->InitFlags = init_flags;

    slots.InitializeAdapter = _VekVarnInitializeAdapter;
    slots.ReleaseAdapter = _VekVarnReleaseAdapter;
    slots.InitAdapterFunctions = [](VEK_ADAPTER_HANDLE handle, uint32_t flags) -> VEK_STATUS {
        _VekVarnInitAdapterFunctions(handle, flags);
        return VEK_SUCCESS;
    };
    slots.SetIoMode = _VekVarnSetIoMode;
    slots.GetAdapterFamily = _VekVarnGetAdapterFamily;
    slots.GetRegisterSetAddress = _VekVarnGetRegisterSetAddress;
    slots.GetRegisterSetIoAddress = _VekVarnGetRegisterSetIoAddress;
    slots.ReadMacRegister32 = _VekVarnReadMacRegister32;
    slots.WriteMacRegister32 = _VekVarnWriteMacRegister32;
    slots.GetMsixMemorySize = _VekVarnGetMsixMemorySize;
    slots.GetAdapterMsiXInterruptMask = _VekVarnGetAdapterMsiXInterruptMask;
    slots.ReadAdapterMacAddress = _VekVarnReadAdapterMacAddress;
    slots.InitializeOffloadCapabilities = _VekVarnInitializeOffloadCapabilities;
    slots.FreeTransmitResources = _VekVarnFreeTransmitResources;
    slots.FreeReceiveResources = _VekVarnFreeReceiveResources;
    slots.FreeReceiveResourcesPerQueue = _VekVarnFreeReceiveResourcesPerQueue;
    slots.GetTxQueueCount = _VekVarnGetTxQueueCount;
    slots.GetRxQueueCount = _VekVarnGetRxQueueCount;
    slots.GetCurrentTxQueue = _VekVarnGetCurrentTxQueue;
    slots.GetCurrentRxQueue = _VekVarnGetCurrentRxQueue;
    slots.StartAdapter = _VekVarnStartAdapter;
    slots.AllocateTransmitResources = _VekVarnAllocateTransmitResources;
    slots.AllocateReceiveResources = _VekVarnAllocateReceiveResources;
    slots.AllocateTxBlastResources = _VekVarnAllocateTxBlastResources;
    slots.MoveAndSetupRxResourcesToQueue = _VekVarnMoveAndSetupRxResourcesToQueue;
    slots.DisableRxQueue = _VekVarnDisableRxQueue;
    slots.SetTransmitUnit = _VekVarnSetTransmitUnit;
    slots.SetReceiveUnit = _VekVarnSetReceiveUnit;
    slots.SetRxDescriptorType = _VekVarnSetRxDescriptorType;
    slots.SetTxDescriptorType = _VekVarnSetTxDescriptorType;
    slots.GetRxDescriptorType = _VekVarnGetRxDescriptorType;
    slots.GetTxDescriptorType = _VekVarnGetTxDescriptorType;
    slots.SetResourceCalculationMethod = _VekVarnSetResourceCalculationMethod;
    slots.GetSupportedResourceMethods = _VekVarnGetSupportedResourceMethods;
    slots.GetRxControlStructure = _VekVarnGetRxControlStructure;
    slots.GetRxControlStructureForQueue = _VekVarnGetRxControlStructureForQueue;
    slots.GetTxControlStructure = _VekVarnGetTxControlStructure;
    slots.GetTxControlStructureForQueue = _VekVarnGetTxControlStructureForQueue;
    slots.SetCurrentTxQueue = _VekVarnSetCurrentTxQueue;
    slots.SetCurrentRxQueue = _VekVarnSetCurrentRxQueue;
    slots.IsQueueEnabled = _VekVarnIsQueueEnabled;
    slots.GetTxResourceAllocationAmount = _VekVarnGetTxResourceAllocationAmount;
    slots.GetRxResourceAllocationAmount = _VekVarnGetRxResourceAllocationAmount;
    slots.GetReceiveResourceCountOnQueue = _VekVarnGetReceiveResourceCountOnQueue;
    slots.GetTransmitDescriptorCountOnQueue = _VekVarnGetTransmitDescriptorCountOnQueue;
    slots.TransmitDataAndDescriptorOnQueue = _VekVarnTransmitDataAndDescriptorOnQueue;
    slots.TransmitDescriptorOnQueue = _VekVarnTransmitDescriptorOnQueue;
    slots.TransmitDataOnQueue = _VekVarnTransmitDataOnQueue;
    slots.TransmitDataOnQueueAndConfirm = _VekVarnTransmitDataOnQueueAndConfirm;
    slots.TransmitDataAndDescOnQueueAndConfirm = _VekVarnTransmitDataAndDescOnQueueAndConfirm;
    slots.ReceiveDataAndDescriptorOnQueue = _VekVarnReceiveDataAndDescriptorOnQueue;
    slots.ReceiveDataOnQueue = _VekVarnReceiveDataOnQueue;
    slots.LoadPackets = _VekVarnLoadPackets;
    slots.TransmitPackets = _VekVarnTransmitPackets;
    slots.LoadBlastPacket = _VekVarnLoadBlastPacket;
    slots.BlastTransmitPackets = _VekVarnBlastTransmitPackets;
    slots.SetPromiscuousMode = _VekVarnSetPromiscuousMode;
    slots.SetStoreBadPacket = _VekVarnSetStoreBadPacket;
    slots.SetupVlanFiltering = _VekVarnSetupVlanFiltering;
    slots.IsVlanIdEnabled = _VekVarnIsVlanIdEnabled;
    slots.SetRarEntry = _VekVarnSetRarEntry;
    slots.GetRarEntry = _VekVarnGetRarEntry;
    slots.SetHwMacAddressPacketClassification = _VekVarnSetHwMacAddressPacketClassification;
    slots.GetNoOfQuplexPoolsSupported = _VekVarnGetNoOfQuplexPoolsSupported;
    slots.EnableRoundRobinTxQueue = _VekVarnEnableRoundRobinTxQueue;
    slots.UpdateTxRxStatistics = _VekVarnUpdateTxRxStatistics;
    slots.GetHwStatFailures = _VekVarnGetHwStatFailures;
    slots.SetInterrupts = _VekVarnSetInterrupts;
    slots.StartInterruptThrottleTimer = _VekVarnStartInterruptThrottleTimer;
    slots.GetNumOfSupportedVfs = _VekVarnGetNumOfSupportedVfs;
    slots.EnableVirtualDevices = _VekVarnEnableVirtualDevices;
    slots.ScanForEnabledVirtualDevices = _VekVarnScanForEnabledVirtualDevices;
    slots.SendPhysicalFunctionMail = _VekVarnSendPhysicalFunctionMail;
    slots.RcvPhysicalFunctionMail = _VekVarnRcvPhysicalFunctionMail;
    slots.GetDescriptorCacheSize = _VekVarnGetDescriptorCacheSize;
    slots.GetDescriptorCacheRange = _VekVarnGetDescriptorCacheRange;
    slots.ReadDescriptorCache32 = code == VEK_MAC_VARN_Q351 ? _VekQ351ReadDescriptorCache32 : _VekQ352ReadDescriptorCache32;
    slots.GetFifoSize = _VekVarnGetFifoSize;
    slots.GetFifoRange = _VekVarnGetFifoRange;
    slots.ReadFifo32 = code == VEK_MAC_VARN_Q351 ? _VekVarnQ351ReadFifo32 : _VekVarnQ352ReadFifo32;
    slots.WriteFifo32 = code == VEK_MAC_VARN_Q351 ? _VekVarnQ351WriteFifo32 : _VekVarnQ352WriteFifo32;
    slots.GetUltData = code == VEK_MAC_VARN_Q351 ? _VekVarnGetUltData : _VekVarnQ352GetUltData;
    slots.CalculateMaxPacketSize = _VekVarnCalculateMaxPacketSize;
    slots.ReadPartNumber = _VekVarnReadPartNumber;
    slots.ReadPartNumberString = _VekVarnReadPartNumberString;
    slots.IsRscCapable = _VekVarnIsRscCapable;
    slots.GetLinkState = _VekVarnGetLinkState;
    slots.GetLinkSettings = _VekVarnGetLinkSettings;
    slots.GetLinkCapabilities = _VekVarnGetLinkCapabilities;
    slots.HasLinkChanged = _VekVarnHasLinkChanged;
    slots.GetPhyId = _VekVarnGetPhyId;
    slots.GetPhyAddress = _VekVarnGetPhyAddress;
    slots.SetPhyAddress = _VekVarnSetPhyAddress;
    slots.GetMediaType = _VekVarnGetMediaType;
    slots.GetSfpType = _VekVarnGetSfpType;
    slots.GetSupportedPhysicalLayerType = _VekVarnGetSupportedPhysicalLayerType;
    slots.GetFlowControlPauseTime = _VekVarnGetFlowControlPauseTime;
    slots.SetFlowControlPauseTime = _VekVarnSetFlowControlPauseTime;
    slots.GetSupportedLinkMode = _VekVarnGetSupportedLinkMode;
    slots.ReadI2CEeprom8 = _VekVarnReadI2CEeprom8;
    slots.WriteI2CEeprom8 = _VekVarnWriteI2CEeprom8;
    slots.ReadI2CByte = _VekVarnReadI2CByte;
    slots.WriteI2CByte = _VekVarnWriteI2CByte;
    slots.ReadI2CCombined = _VekVarnReadI2CCombined;
    slots.WriteI2CCombined = _VekVarnWriteI2CCombined;
    slots.ReadAnalogReg8Ex = _VekVarnReadAnalogReg8Ex;
    slots.WriteAnalogReg8Ex = _VekVarnWriteAnalogReg8Ex;
    slots.ResetLink = _VekVarnResetLink;
    slots.StopAdapter = _VekVarnStopAdapter;
    slots.ResetPhy = _VekVarnResetPhy;
    slots.ResetAdapter = _VekVarnResetAdapter;
    slots.ReadPhyRegister16 = _VekVarnReadPhyRegister16;
    slots.WritePhyRegister16 = _VekVarnWritePhyRegister16;
    slots.ReadPhyRegister16Ex = _VekVarnReadPhyRegister16Ex;
    slots.WritePhyRegister16Ex = _VekVarnWritePhyRegister16Ex;
    slots.GetPhyFirmwareVersion = _VekVarnGetPhyFwVersion;
    slots.ToggleAdapterLed = _VekVarnToggleAdapterLed;
    slots.BlinkAdapterLed = _VekVarnBlinkAdapterLed;
    slots.GetAdapterStatistics = code == VEK_MAC_VARN_Q351 && adapter->RevisionId != 0
                                     ? _VekVarnQ351GetAdapterStatistics
                                     : _VekVarnGetAdapterStatistics;
    slots.ClearAdapterStatistics = _VekVarnClearAdapterStatistics;
    if (_VekVarnHasBypass(adapter)) {
        slots.GetBypassMode = _VekVarnGetBypassMode;
        slots.SetBypassMode = _VekVarnSetBypassMode;
        slots.SetBypassWatchdogTimer = _VekVarnSetBypassWatchdogTimer;
        slots.EnableBypassWatchdogTimer = _VekVarnEnableBypassWatchdogTimer;
        slots.GetBypassWatchdogSettings = _VekVarnGetBypassWatchdogSettings;
        slots.ClearBypassLog = _VekVarnClearBypassLog;
    }
    if (code == VEK_MAC_VARN_Q503EM_X || code == VEK_MAC_VARN_Q503EM_A) {
        slots.ReadSBNexaRegister32 = _VekVarnReadSBNexaRegister32;
        slots.WriteSBNexaRegister32 = _VekVarnWriteSBNexaRegister32;
    }
    if (code > VEK_MAC_VARN_Q351) {
        slots.CheckValidTimeStamp = _VekVarnCheckValidTimeStamp;
        slots.TimesyncGetSystemTime = _VekVarnTimesyncGetSystemTime;
        slots.TimesyncGetTxPacketTimestamp = _VekVarnTimesyncGetTxPacketTimestamp;
        slots.TimesyncGetRxPacketTimestamp = _VekVarnTimesyncGetRxPacketTimestamp;
        slots.TimesyncClearTxPacketTimestamp = _VekVarnTimesyncClearTxPacketTimestamp;
        slots.TimesyncClearRxPacketTimestamp = _VekVarnTimesyncClearRxPacketTimestamp;
        slots.TimesyncGetRxSequenceId = _VekVarnTimesyncGetRxTimestampSequenceId;
        slots.TimesyncWriteTimeAdjustment = _VekVarnTimesyncWriteTimeAdjustment;
        slots.TimesyncAdjustForClockRateError = _VekVarnTimesyncAdjustForClockRateError;
    }
    slots.SetOffloadMode = _VekVarnSetOffloadMode;
    slots.UpdatePacketContextInfo = _VekVarnUpdatePacketContextInfo;
    slots.GetRssHwSpecs = _VekVarnGetRssHwSpecs;
    slots.SetupRss = _VekVarnSetupRss;
    slots.GetQueueFromRDTable = _VekVarnGetQueueFromRDTable;
    slots.EnableEth2FilterRx = _VekVarnEnableEth2FilterRx;
    slots.GetFilterCount = _VekVarnGetFilterCount;
    slots.CheckMacAdrForQueue = _VekVarnCheckMacAdrForQueue;
    slots.SetMacAddress = _VekVarnSetMacAddress;
    slots.GetNumberOfRarEntries = _VekVarnGetNumberOfRarEntries;
    slots.SetHwDcbArbiterConfiguration =
        code == VEK_MAC_VARN_Q351 ? _VekVarnQ351SetHwDcbArbiterConfiguration : _VekVarnQ352SetHwDcbArbiterConfiguration;
    if (code > VEK_MAC_VARN_Q351) {
        slots.GetUsedSaCount = _VekVarnGetUsedSaCount;
        slots.GetIpSecMaxSaCount = _VekVarnGetIpSecMaxSaCount;
        slots.EnableRxFcoeFiltering = _VekVarnEnableRxFcoeFiltering;
        slots.SetLegacyRxFcoeFiltering = _VekVarnSetLegacyRxFcoeFiltering;
        slots.SetWakeUpFilters = _VekVarnSetWakeUpFilters;
        slots.ClearWakeUpStatus = _VekVarnClearWakeUpStatus;
        slots.GetWakeUpStatus = _VekVarnGetWakeUpStatus;
        slots.GetCtsSiaHeaderInfo = _VekVarnGetCtsSiaHeaderInfo;
        slots.EnableDoubleVlanTag = _VekVarnEnableDoubleVlanTag;
        slots.UpdateSiaHeaderInfo = _VekVarnUpdateSiaHeaderInfo;
    }
    if (code > VEK_MAC_VARN_Q502) slots.ConfigureVxlanUdpPort = _VekQ503ConfigureVxlanUdpPort;
    if (code == VEK_MAC_VARN_Q351 || code == VEK_MAC_VARN_Q352) {
        slots.GetLinkMode = _VekVarnGetLinkMode;
        slots.SetLinkMode = _VekVarnSetLinkMode;
        slots.SetLineLoopback = _VekVarnSetLineLoopback;
    }
    if (code == VEK_MAC_VARN_Q351 && adapter->RevisionId == 0) {
        // The part keeps the descriptors software writes complemented.
        slots.TransmitDataOnQueueAndConfirm = _VekVarnQ351Rev0TransmitDataOnQueueAndConfirm;
        slots.LoadPackets = _VekVarnQ351Rev0LoadPackets;
        slots.TransmitPackets = _VekVarnQ351Rev0TransmitPackets;
        slots.GetReceiveResourceCountOnQueue = _VekVarnQ351Rev0GetReceiveResourceCountOnQueue;
        slots.TransmitDataAndDescriptorOnQueue = _VekVarnQ351Rev0TransmitDataAndDescriptorOnQueue;
        slots.ReceiveDataAndDescriptorOnQueue = _VekVarnQ351Rev0ReceiveDataAndDescriptorOnQueue;
        slots.SetHwMacAddressPacketClassification = _VekVarnQ351Rev0SetHwMacAddressPacketClassification;
        slots.GetTransmitDescriptorCountOnQueue = _VekVarnQ351Rev0GetTransmitDescriptorCountOnQueue;
        slots.GetTransmitResourceCountOnQueue = _VekGetTransmitResourceCountOnQueue;
    }
    slots.GetEepromSize = _VekVarnGetEepromSize;
    slots.ReadEeprom16 = _VekVarnReadEeprom16;
    slots.ReadEepromBuffer16 = _VekVarnReadEepromBuffer16;
    slots.WriteEeprom16 = _VekVarnWriteEeprom16;
    slots.WriteEepromBuffer16 = _VekVarnWriteEepromBuffer16;
    slots.UpdateEepromChecksum = _VekVarnUpdateEepromChecksum;
    slots.CalculateEepromChecksum = _VekVarnCalculateEepromChecksum;
    slots.ValidateEepromChecksum = _VekVarnValidateEepromChecksum;
    slots.ManuallyDetectEeprom = _VekVarnManuallyDetectEeprom;
    slots.CalculateEepromSizeWord = _VekVarnCalculateEepromSizeWord;
    slots.ReadETrackId = _VekVarnReadETrackId;
    slots.WriteETrackId = _VekVarnWriteETrackId;
    slots.GetLanPort = _VekVarnGetLanPort;
    slots.GetAsfEepromSupport = _VekVarnGetAsfEepromSupport;
    slots.GetEepromVersion = _VekVarnGetEepromVersion;
    slots.IsEepromWordPointer = _VekVarnIsEepromWordPointer;
    slots.ReadMsixMemory32 = _VekGenericReadMsixMemory32;
    slots.WriteMsixMemory32 = _VekGenericWriteMsixMemory32;
    slots.GetTransmitResourceCountOnQueue = _VekGetTransmitResourceCountOnQueue;
    slots.VerifyNvm = VekGenericVerifyNvm;
    slots.VerifyNvmModule = _VekGenericVerifyNvmModule;
    slots.FlashWriteStatusRegister = _VekSerialFlashWriteStatusRegister;
    slots.EraseFlashImage = _VekSerialEraseFlashImage;
    slots.EraseFlashRegion = _VekSerialEraseFlashRegion;
    slots.WriteFlashImage = VekGenericWriteFlashImage;
    slots.WriteFlashImageEx = VekGenericWriteFlashImageEx;
    slots.WriteFlashRegion = VekGenericWriteFlashRegion;
    slots.VerifyFlash = _VekVerifyFlash;
    slots.GetMsiXCapabilities = _VekGenericGetMsiXCapabilities;
    slots.GetMsiCapabilities = _VekGenericGetMsiCapabilities;
    slots.GetFlashChipIdString = nullptr;
    _VekVarnFillFlashSlots(adapter);
    if (adapter->PrivateFunctions != nullptr) {
        adapter->PrivateFunctions->GetOriginalETrackIdOffset = _VekVarnGetOriginalETrackIdOffset;
    }
    // NVM images, MAC addresses kept in the NVM and manageability CRCs.
    slots.WriteEepromImage = _VekVarnWriteEepromImage;
    slots.WriteSharedEepromImage = _VekVarnWriteSharedEepromImage;
    slots.WriteEepromImageKeepConfig = _VekVarnWriteEepromImageKeepConfig;
    slots.WriteEepromImageToBuffer = _VekVarnWriteEepromImageToBuffer;
    slots.ReadMacAddressFromEeprom = _VekVarnReadMacAddressFromEeprom;
    slots.WriteMacAddressToEeprom = _VekVarnWriteMacAddressToEeprom;
    slots.ReadMacAddressByIndex = _VekIVarnReadMacAddressByIndex;
    slots.EvaluateManageabilityCrcs = _VekVarnEvaluateEepromManageabilityCrcs;

    const uint32_t path = init_flags & kPathFlags;
    if (path == VARN_FLAG_CSR_WINDOW && code > VEK_MAC_VARN_Q352) {
        VekMaskedDebugPrint(VARN_DEBUG_INIT, "Access to the CSR via PCI I/O Configuration Space - enabled\n");
        slots.ReadMacRegister32 = _VekGenericReadMacRegister32Pci;
        slots.WriteMacRegister32 = _VekGenericWriteMacRegister32Pci;
        slots.IsPciCsrSupported = _VekVarnIsPciCsrSupported;
    }
    if (path == VARN_FLAG_IO_PORTS) {
        slots.ReadMacRegister32 = _VekVarnReadMacRegisterIo32;
        slots.WriteMacRegister32 = _VekVarnWriteMacRegisterIo32;
    }
    if (code == VEK_MAC_VARN_Q351 || code == VEK_MAC_VARN_Q352) {
        slots.UpdateEepromSizeWord = [](VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t use_image,
                                        BOOLEAN* changed) {
            return _VekVarnUpdateEepromSizeWord(handle, image, use_image, changed);
        };
        slots.VerifyEepromSizeWord = _VekVarnVerifyEepromSizeWord;
    }
    if (code > VEK_MAC_VARN_Q352) {
        slots.ReadFlash32 = VekMemReadFlash32WithSemaphore;
        slots.ReadFlash16 = VekMemReadFlash16WithSemaphore;
        slots.ReadFlash8 = VekMemReadFlash8WithSemaphore;
        slots.WriteFlash32 = VekMemWriteFlash32WithSemaphore;
        slots.WriteFlash16 = VekMemWriteFlash16WithSemaphore;
        slots.WriteFlash8 = VekMemWriteFlash8WithSemaphore;
        slots.ReadFlashImage = VekMemReadFlashImageWithSemaphore;
    }
    if (code == VEK_MAC_VARN_Q351 || code == VEK_MAC_VARN_Q352) {
        slots.ReadFlash32 = VekMemReadFlash32;
        slots.ReadFlash16 = VekMemReadFlash16;
        slots.ReadFlash8 = VekMemReadFlash8;
        slots.WriteFlash32 = VekMemWriteFlash32;
        slots.WriteFlash16 = VekMemWriteFlash16;
        slots.WriteFlash8 = VekMemWriteFlash8;
    }
    const bool serial_flash =
        ((init_flags & kPathFlags) != 0 && (code == VEK_MAC_VARN_Q352 || code == VEK_MAC_VARN_Q502)) ||
        (VekIsDriverlessMode() && !VekIsMappingToUserSpaceEnabled() && code <= VEK_MAC_VARN_Q502 &&
         adapter->BaseDriverConnection < 0);
    if (serial_flash) {
        slots.ReadFlash32 = VekSerialReadFlash32;
        slots.ReadFlash16 = VekSerialReadFlash16;
        slots.ReadFlash8 = VekSerialReadFlash8;
        slots.WriteFlash32 = VekSerialWriteFlash32;
        slots.WriteFlash16 = VekSerialWriteFlash16;
        slots.WriteFlash8 = VekSerialWriteFlash8;
    }
    if (code > VEK_MAC_VARN_Q351) slots.ReadFlashImage = VekMemReadFlashImageWithSemaphore;
    if (code == VEK_MAC_VARN_Q502 || code == VEK_MAC_VARN_Q503) slots.CheckOverheating = _VekVarnCheckOverheating;
    if (UsesBaseDriver(adapter, init_flags)) {
        slots.ReadFlash32 = _VekBaseDriverReadFlash32;
        slots.ReadFlash16 = _VekBaseDriverReadFlash16;
        slots.ReadFlash8 = _VekBaseDriverReadFlash8;
        slots.WriteFlash32 = _VekBaseDriverWriteFlash32;
        slots.WriteFlash16 = _VekBaseDriverWriteFlash16;
        slots.WriteFlash8 = _VekBaseDriverWriteFlash8;
        slots.ReadFlashImage = _VekBaseDriverReadFlashImage;
        slots.ReadMacRegister32 = _VekBaseDriverReadRegister32;
        slots.WriteMacRegister32 = _VekBaseDriverWriteRegister32;
        slots.VerifyFlash = _VekBaseDriverVerifyFlash;
        slots.GetFlashOffset = _VekVarnGetFlashOffset;
    }
    if (adapter->DeviceId == 0x15E4 || adapter->DeviceId == 0x15E5) slots.CheckOverheating = _VekVarnCheckOverheating;
    if (_VekVarnIsVfDeviceId(adapter->DeviceId)) slots.ResetAdapter = _VekVarnVfResetAdapter;

    // Firmware state beside the MAC: PHY ownership, firmware status and
    // version, thermal data, the PHY reset veto, the external PHY's NVM and
    // the Q503EM_a's feature configuration. None of these slots is set by
    // the rules above, so their place among the rules does not matter.
    slots.AcquirePhyInterfaceOwnership = _VekVarnAcquirePhyInterfaceOwnership;
    slots.ReleasePhyInterfaceOwnership = _VekVarnReleasePhyInterfaceOwnership;
    if (code == VEK_MAC_VARN_Q502) {
        slots.GetFirmwareStatus = _VekQ503GetFirmwareStatus;
        slots.GetFirmwareVersion = _VekVarnGetFirmwareVersion;
    }
    if (code > VEK_MAC_VARN_Q502) slots.GetFirmwareStatus = _VekQ503GetFirmwareStatus;
    if (code != VEK_MAC_VARN_Q351) slots.ReadThermalData = _VekVarnReadThermalData;
    if (code > VEK_MAC_VARN_Q351) slots.CheckIfPhyResetIsBlocked = _VekVarnCheckIfPhyResetIsBlocked;
    VEK_PRIVATE_ADAPTER_FUNCTIONS* private_slots = adapter->PrivateFunctions;
    const uint16_t device = adapter->DeviceId;
    if (device == 0x15AD || device == 0x15C8) {
        adapter->PhyNvmType = VEK_PHY_NVM_FLASH;
        slots.WritePhyFlash8 = _VekAquantiaWritePhyFlash8;
        slots.WritePhyFlash16 = _VekWritePhyFlash16;
        slots.WritePhyFlash32 = _VekWritePhyFlash32;
        slots.WritePhyFlashImage = _VekAquantiaWritePhyFlashImage;
        if (private_slots != nullptr) private_slots->WriteAquantiaPhyFlashPage = _VekVarnWriteAquantiaPhyFlashPage;
        slots.ReadPhyFlash8 = _VekAquantiaReadPhyFlash8;
        slots.ReadPhyFlash16 = _VekReadPhyFlash16;
        slots.ReadPhyFlash32 = _VekReadPhyFlash32;
        slots.ReadPhyFlashImage = _VekVarnReadAquantiaPhyFlashImage;
        slots.ErasePhyFlash = _VekAquantiaErasePhyFlash;
        slots.DetectPhyFlash = _VekAquantiaDetectPhyFlash;
        slots.AcquirePhyFlashOwnership = _VekAquantiaPreparePhyFlash;
        slots.ReleasePhyFlashOwnership = _VekAquantiaReleasePhyFlash;
        slots.GetPhyFirmwareVersion = _VekAquantiaGetExternalPhyFirmwareVersion;
        slots.GetPhyFirmwareVersionEx = _VekTinmarshGetPhyFirmwareVersionEx;
        slots.GetPhyFirmwareVersionExString = _VekTinmarshGetPhyFirmwareVersionExString;
        slots.CheckOverheating = _VekQ503EmTCheckOverheating;
    } else if (device == 0x15AC || device == 0x15CE) {
        adapter->PhyNvmType = VEK_PHY_NVM_EEPROM;
        slots.WritePhyEeprom8 = _VekCortinaWritePhyEeprom8;
        slots.WritePhyEepromImage = _VekCortinaWritePhyEepromImage;
        slots.ReadPhyEeprom8 = _VekCortinaReadPhyEeprom8;
        slots.ReadPhyEepromImage = _VekCortinaReadPhyEepromImage;
        slots.ErasePhyEeprom = _VekCortinaErasePhyEeprom;
        slots.GetPhyFirmwareVersion = _VekCortinaGetPhyFirmwareVersion;
        slots.GetPhyFirmwareVersionEx = _VekCortinaGetPhyFirmwareVersionEx;
        slots.GetPhyFirmwareVersionExString = _VekCortinaGetPhyFirmwareVersionExString;
        slots.AcquirePhyFlashOwnership = _VekVarnAcquirePhyFlashOwnership;
        slots.ReleasePhyFlashOwnership = _VekVarnReleasePhyFlashOwnership;
        if (device == 0x15AC) {
            slots.ReadPhyRegister16 = _VekCortinaReadI2CPhyRegister16;
            slots.WritePhyRegister16 = _VekCortinaWriteI2CPhyRegister16;
            slots.ReadPhyRegister16Ex = _VekCortinaReadI2CPhyRegister16Ex;
            slots.WritePhyRegister16Ex = _VekCortinaWriteI2CPhyRegister16Ex;
            slots.GetPhyAddress = _VekCortinaGetI2CPhyAddress;
            slots.DetectPhyEeprom = _VekCortinaDetectI2CPhyEeprom;
        } else {
            slots.ReadPhyRegister16 = _VekCortinaReadMdioPhyRegister16;
            slots.WritePhyRegister16 = _VekCortinaWriteMdioPhyRegister16;
            slots.DetectPhyEeprom = _VekCortinaDetectMdioPhyEeprom;
        }
    }
    if (code == VEK_MAC_VARN_Q503EM_A) {
        slots.ReadNvmFeatureConfig = _VekVarnReadNvmFeatureConfig;
        slots.WriteNvmFeatureConfig = _VekVarnWriteNvmFeatureConfig;
        slots.WriteNvmImmediateFields = _VekVarnWriteNvmImmediateFields;
        if (private_slots != nullptr) private_slots->PreserveFeatureConfig = _VekVarnPreserveFeatureConfig;
    }
}

// ---- Release -----------------------------------------------------------------------------

VEK_STATUS _VekVarnReleaseAdapter(VEK_ADAPTER_HANDLE handle) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if ((handle->InitFlags & VARN_FLAG_HARDWARE) != 0) {
        VekMaskedDebugPrint(kReleaseTrace, "Stopping adapter\n");
        (void)VekStopAdapter(handle);
        VekDelayMilliseconds(10);
        VekMaskedDebugPrint(kReleaseTrace, "Resetting adapter\n");
        (void)VekResetAdapter(handle);
        (void)_VekVarnSetDriverLoaded(handle, 0);
    }
    VekMaskedDebugPrint(kReleaseTrace, "Freeing tx/rx resources\n");
    (void)_VekVarnFreeTransmitResources(handle);
    (void)_VekVarnFreeReceiveResources(handle);
    // The filter operations keep their lists in the adapter structure.
    VEK_FREE(handle->TupleFilterConfiguration.Entries);
    handle->TupleFilterConfiguration.Entries = nullptr;
    VEK_FREE(handle->TrafsortConfiguration.Entries);
    handle->TrafsortConfiguration.Entries = nullptr;
    FreeQueueArrays(block);
    VekMaskedDebugPrint(kReleaseTrace, "Unmapping register set\n");
    VekMaskedDebugPrint(kReleaseTrace, "Unmapping flash BAR\n");
    UnmapWindows(handle);
    if (handle->IpsecConfiguration.SaTable != nullptr) {
        VEK_FREE(handle->IpsecConfiguration.SaTable);
        handle->IpsecConfiguration.SaTable = nullptr;
        VekMaskedDebugPrint(kReleaseTrace, "Freed IpSec Sa Info structures.\n");
    }
    VekMaskedDebugPrint(kReleaseTrace, "Freeing Adapter Interface\n");
    VEK_FREE(handle->FamilyPrivate);
    handle->FamilyPrivate = nullptr;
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
    if (!block->hw.adapter_stopped) return VEK_SUCCESS;
    const int32_t started = varn_start_hw(&block->hw);
    const bool hardware = (handle->InitFlags & VARN_FLAG_HARDWARE) != 0;
    if (hardware) {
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
        status = _VekVarnSetupRings(handle);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VARN_DEBUG_START, "VekVarnStartAdapter setup TX and RX resources failed\n");
            return status;
        }
    }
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

VEK_STATUS _VekVarnSetDriverLoaded(VEK_ADAPTER_HANDLE handle, uint8_t on) {
    uint32_t value = ReadRegister(handle, kCtrlExt);
    value = on == 1 ? value | kCtrlExtDriverLoaded : value & ~kCtrlExtDriverLoaded;
    return VekWriteMacRegister32(handle, kCtrlExt, value);
}

// ---- Registers -----------------------------------------------------------------------------

VEK_STATUS _VekVarnReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    if (offset + sizeof(uint32_t) > RegisterSetSize(handle->MacType)) return VEK_VARN_INVALID_MAC_REGISTER;
    if (handle->RegisterSet == nullptr) return VEK_MEMORY_NOT_MAPPED;
    *value = VekReadRegister32(handle->RegisterSet + offset);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (offset + sizeof(uint32_t) > RegisterSetSize(handle->MacType)) return VEK_VARN_INVALID_MAC_REGISTER;
    if (handle->RegisterSet == nullptr) return VEK_MEMORY_NOT_MAPPED;
    VekWriteRegister32(handle->RegisterSet + offset, value);
    return VEK_SUCCESS;
}

// The I/O BAR: the register offset goes to the address port at the base, the
// data moves through the port at base + 4.
VEK_STATUS _VekVarnReadMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->IoPortBase == 0) return VEK_IO_FAILURE;
    if (offset + sizeof(uint32_t) > RegisterSetSize(handle->MacType)) return VEK_VARN_INVALID_MAC_REGISTER;
    VekWritePort32(handle->IoPortBase, offset);
    *value = VekReadPort32(static_cast<uint16_t>(handle->IoPortBase + 4));
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnWriteMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (handle->IoPortBase == 0) return VEK_IO_FAILURE;
    if (offset + sizeof(uint32_t) > RegisterSetSize(handle->MacType)) return VEK_VARN_INVALID_MAC_REGISTER;
    VekWritePort32(handle->IoPortBase, offset);
    VekWritePort32(static_cast<uint16_t>(handle->IoPortBase + 4), value);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetupPciCsrWindow(VEK_ADAPTER_HANDLE handle) {
    if (handle->MacType < VEK_MAC_VARN_Q502) return VEK_RESOURCE_UNAVAILABLE;
    VekMaskedDebugPrint(VARN_DEBUG_INIT, "Configure registers for Access to the CSR via PCI I/O Configuration Space\n");
    if (handle->CsrWindow.AddressRegister == 0) VekInitializeMutex(&handle->CsrWindow.Mutex);
    handle->CsrWindow.AddressRegister = 38;
    handle->CsrWindow.DataRegister = 39;
    handle->CsrWindow.EnableFlag = 0x80000000u;
    return VEK_SUCCESS;
}

// Two test writes through the window: each must read back with bits 1:0 = 2.
BOOLEAN _VekVarnIsPciCsrSupported(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(VARN_DEBUG_INIT, "Checking if the access to CSR via PCI I/O Configuration Space is allowed\n");
    if (_VekVarnSetupPciCsrWindow(handle) == VEK_RESOURCE_UNAVAILABLE) {
        VekMaskedDebugPrint(VARN_DEBUG_INIT, "Access to CSR vis I/O PCI is not supported for this device\n");
        return FALSE;
    }
    auto probe = [handle](uint32_t written, const char* write_error, const char* read_error, uint32_t* read) {
        VekMaskedDebugPrint(VARN_DEBUG_INIT, "Set #%08x in #%08x CSR reg\n", written, kCsrGenConfig);
        VEK_STATUS status = VekWriteMacRegister32(handle, kCsrGenConfig, written);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VARN_DEBUG_INIT, write_error, status);
            return false;
        }
        status = VekReadMacRegister32(handle, kCsrGenConfig, read);
        VekMaskedDebugPrint(VARN_DEBUG_INIT, "CSR via PCI I/O: PCIe Gen Config #%08X\n", *read);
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
    const uint32_t second = (value >> 16) * 4 + 9;
    return probe(second, "CSR via PCI I/O: PCIe Config Word 2 WR error #%08x\n",
                 "CSR via PCI I/O: PCIe Config Word 2 RD error (#%08x)\n", &value)
               ? TRUE
               : FALSE;
}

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

void* _VekVarnGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical) {
    if (physical != nullptr) *physical = handle->RegisterSetPhysical;
    return const_cast<uint8_t*>(handle->RegisterSet);
}

uint32_t _VekVarnGetRegisterSetIoAddress(VEK_ADAPTER_HANDLE handle) { return handle->IoPortBase; }

// ---- Adapter queries -------------------------------------------------------------------------

// The address the part loaded into receive address 0 at power-up.
VEK_STATUS _VekVarnReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* address) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (address == nullptr) return VEK_INVALID_PARAMETER;
    return static_cast<VEK_STATUS>(varn_get_mac_addr(hw, address));
}

uint32_t _VekVarnGetAdapterFamily(VEK_ADAPTER_HANDLE) { return 3; }
uint32_t _VekVarnGetAdapterMsiXInterruptMask(VEK_ADAPTER_HANDLE) { return 0xFFFF; }
uint32_t _VekVarnGetMsixMemorySize(VEK_ADAPTER_HANDLE) { return VARN_MSIX_TABLE_SIZE; }

VEK_STATUS _VekVarnGetFlashOffset(VEK_ADAPTER_HANDLE, uint32_t* offset) {
    if (offset != nullptr) *offset = 0x20000;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnVfResetAdapter(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }

// The firmware reports an overheat stop in STATUS bit 20 while it runs.
VEK_STATUS _VekVarnCheckOverheating(VEK_ADAPTER_HANDLE handle, uint8_t* overheated) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering _VekVarnCheckOverheating");
    if (overheated == nullptr) return VEK_INVALID_PARAMETER;
    *overheated = 0;
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (hw->phy.type == kPhyTypeCheckOvertemp) {
        if (hw->phy.ops.check_overtemp != nullptr && hw->phy.ops.check_overtemp(hw) != 0) *overheated = 1;
        return VEK_SUCCESS;
    }
    if ((ReadRegister(handle, varn_mval(hw, VARN_FWSM)) & kFwsmThermal) != 0 &&
        (ReadRegister(handle, VARN_STATUS) & kStatusOverheated) != 0) {
        *overheated = 1;
    }
    return VEK_SUCCESS;
}

// ---- Queues ------------------------------------------------------------------------------

uint32_t _VekVarnGetTxQueueCount(VEK_ADAPTER_HANDLE handle) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    return block != nullptr ? block->TxQueueCount : 0;
}

uint32_t _VekVarnGetRxQueueCount(VEK_ADAPTER_HANDLE handle) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    return block != nullptr ? block->RxQueueCount : 0;
}

uint32_t _VekVarnGetCurrentTxQueue(VEK_ADAPTER_HANDLE handle) {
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
    if (queue->Ring != nullptr) {
        VekMaskedDebugPrint(0x200000, "Freeing TX descriptors.\n");
        VekFreeDeviceDmaMemory(handle, queue->Ring, __FILE__, __LINE__);
    }
    if (queue->HeadWriteBack != nullptr) {
        VekMaskedDebugPrint(0x200000, "Freeing TX Head write-back memory.\n");
        VekFreeDeviceDmaMemory(handle, queue->HeadWriteBack, __FILE__, __LINE__);
    }
    VEK_FREE(queue->BufferIndex);
    std::memset(queue, 0, sizeof(*queue));
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnFreeTransmitResources(VEK_ADAPTER_HANDLE handle) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (block->TxQueues != nullptr) {
        for (uint32_t q = 0; q < block->TxQueueCount; ++q) {
            (void)_VekVarnFreeTransmitResourcesPerQueue(handle, &block->TxQueues[q]);
        }
    }
    return _VekFreeTransmitBuffers(handle);
}

VEK_STATUS _VekVarnFreeReceiveResourcesPerQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr || block->RxQueues == nullptr || queue >= block->RxQueueCount) return VEK_SUCCESS;
    VEK_VARN_RX_CONTROL& rx = block->RxQueues[queue];
    if (rx.Ring != nullptr) {
        VekMaskedDebugPrint(0x200000, "Freeing RX descriptors.\n");
        VekFreeDeviceDmaMemory(handle, rx.Ring, __FILE__, __LINE__);
        rx.Ring = nullptr;
        rx.RingPhysical = 0;
    }
    if (rx.Buffer != nullptr) {
        VekMaskedDebugPrint(0x200000, "Freeing RX buffers.\n");
        for (uint32_t i = 0; i < rx.BufferCount; ++i) {
            if (rx.Buffer[i] != nullptr) VekFreeDeviceDmaMemory(handle, rx.Buffer[i], __FILE__, __LINE__);
        }
    }
    VEK_FREE(rx.Buffer);
    VEK_FREE(rx.BufferPhysical);
    VEK_FREE(rx.Shadow);
    rx.Buffer = nullptr;
    rx.BufferPhysical = nullptr;
    rx.Shadow = nullptr;
    rx.BufferCount = 0;
    rx.DescriptorCount = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnFreeReceiveResources(VEK_ADAPTER_HANDLE handle) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    for (uint32_t q = 0; q < block->RxQueueCount; ++q) (void)_VekVarnFreeReceiveResourcesPerQueue(handle, q);
    return VEK_SUCCESS;
}

}  // extern "C"
