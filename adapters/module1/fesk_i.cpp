// Opening, starting, stopping, resetting (and the hardware reset) and
// releasing fast-ethernet adapters, the operation slots, and the accessors of
// the 32-byte register set reached through the mapped memory BAR or the I/O
// BAR.
#include <cstring>

#include "fesk_i.h"
#include "vek_flash.h"
#include "vek_slot_rows.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kEntryTrace = 0x10000;

// Both IDs must match for _VekFeskGetMediaType to answer 1; either one alone is not enough.
constexpr uint16_t kFiberSubsystemVendor = 0x0E11;
constexpr uint16_t kFiberSubsystemId = 0xB0E1;

// The default link settings: every speed advertised, nothing forced.
void DefaultLinkSettings(VEK_LINK_SETTINGS* settings, BOOLEAN auto_negotiate) {
    // The memset comes first, so a field not set below reads as 0. Size has to follow it, since
    // clearing afterwards would wipe the size too.
    std::memset(settings, 0, sizeof(*settings));
    settings->Size = sizeof(VEK_LINK_SETTINGS);
    settings->AutoNegEnabled = auto_negotiate;
    // 15 is binary 1111, so the four low bits of the speed and duplex mask are all set.
    settings->AutoNegAdvertisedSpeedDuplex = 15;
    settings->AutoNegAdvertisedFlowControl = 0;
    // 0xFFFF stands for "nothing forced" here, so neither this field nor LoopbackMode may be left
    // at the 0 from the memset. The LoopbackMode in the private block is a separate field, which
    // _VekFeskResetHardware sets to 0.
    settings->ForcedSpeedDuplex = 0xFFFF;
    settings->LoopbackMode = 0xFFFF;
}

// The register access checks: a valid adapter, and the whole access inside
// the 32-byte block.
VEK_STATUS CheckMapped(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t width) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The first test also protects the second: once offset is below the block size, offset + width
    // cannot wrap around. With the 32-byte block, a 4-byte access at 28 ends at 32 and passes,
    // while one at 30 would end at 34 and is refused. Alignment is not checked.
    if (offset >= FESK_CSR_SIZE || offset + width > FESK_CSR_SIZE) return VEK_FESK_INVALID_MAC_REGISTER;
    // Tested last, so a bad offset is reported as such even when nothing is mapped.
    if (handle->RegisterSet == nullptr) return VEK_MEMORY_NOT_MAPPED;
    return VEK_SUCCESS;
}

// The counterpart of CheckMapped for port access. It applies the same range rule but needs no
// mapped register set, and a null handle gets a different status code.
VEK_STATUS CheckPorts(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t width) {
    if (handle == nullptr) return VEK_INVALID_PARAMETER;
    if (offset >= FESK_CSR_SIZE || offset + width > FESK_CSR_SIZE) return VEK_FESK_INVALID_MAC_REGISTER;
    return VEK_SUCCESS;
}

// The sum is cut to 16 bits, the width of an I/O port number. Callers check the offset with
// CheckPorts first.
uint16_t Port(VEK_ADAPTER_HANDLE handle, uint32_t offset) { return static_cast<uint16_t>(handle->IoPortBase + offset); }

// Undoes both mappings, for a failed open as well as for a release. The register set goes with the
// same FESK_CSR_SIZE it was mapped with.
void UnmapAll(VEK_ADAPTER_HANDLE handle) {
    _VekUnmapRegisterSet(handle, FESK_CSR_SIZE);
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    // The flash is mapped on request, so there may be nothing to undo. Clearing the pointer
    // afterwards keeps a second call from unmapping the same address again.
    if (flash.MappedFlashAddress != nullptr) {
        VekUnmapAddress(flash.MappedFlashAddress, flash.FlashPhysicalAddress, flash.FlashSize);
        flash.MappedFlashAddress = nullptr;
    }
}

// Common exit for an open that fails after the private block was allocated. It gives back whatever
// has been acquired so far and returns the caller's status unchanged, so a failing step can simply
// return its result.
VEK_STATUS FailOpen(VEK_ADAPTER_HANDLE handle, VEK_STATUS status) {
    if (handle->FamilyPrivate != nullptr) {
        (void)_VekFeskFreeTransmitResources(handle);
        (void)_VekFeskFreeReceiveResources(handle);
        _VekFeskFreeStatisticsMemory(handle);
    }
    // Mappings go after the transmit, receive and statistics memory, and the private block goes
    // last. Clearing FamilyPrivate makes FeskInterface return null from then on, which the
    // lifecycle functions take as "not open".
    UnmapAll(handle);
    VEK_FREE(handle->FamilyPrivate);
    handle->FamilyPrivate = nullptr;
    return status;
}

}  // namespace

extern "C" {

// Gives the family's private block, or null when the handle is null or the adapter is not open. It
// does not validate the handle otherwise; callers that need that use VEK_HANDLE_VALID first.
VEK_FESK_ADAPTER_INTERFACE* FeskInterface(VEK_ADAPTER_HANDLE handle) {
    return handle != nullptr ? static_cast<VEK_FESK_ADAPTER_INTERFACE*>(handle->FamilyPrivate) : nullptr;
}

// ---- Opening ---------------------------------------------------------------------

VEK_STATUS _VekFeskInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                     uint32_t init_flags) {
    VekMaskedDebugPrint(kEntryTrace | kInitTrace, "Entering VekFeskInitializeAdapter\n");
    if (handle == nullptr || device == nullptr) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(kInitTrace, "  DeviceInfo      = 0x%p\n", static_cast<void*>(device));
    VekMaskedDebugPrint(kInitTrace, "  Handle          = 0x%p\n", static_cast<void*>(handle));
    VekMaskedDebugPrint(kInitTrace, "  InitFlags       = 0x%08X\n", init_flags);
    // The handle is an input here as well: it must already refer to an adapter structure, which
    // this function fills in rather than creates.
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(*handle);
    if (adapter == nullptr || !VEK_HANDLE_VALID(adapter)) return VEK_INVALID_ADAPTER_HANDLE;

    adapter->FamilyPrivate = VEK_ALLOCATE(sizeof(VEK_FESK_ADAPTER_INTERFACE));
    if (adapter->FamilyPrivate == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // Zeroing matters beyond tidiness: AdapterStarted and HardwareResetDone must begin at 0, or
    // _VekFeskStartAdapter would return early or skip the hardware reset.
    std::memset(adapter->FamilyPrivate, 0, sizeof(VEK_FESK_ADAPTER_INTERFACE));
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(adapter);

    adapter->MacType = _VekFeskMacTypeOfAdapter(adapter);
    // A MAC type of 0 means the part was not recognised, and the open stops before touching PCI
    // configuration or mapping anything.
    if (adapter->MacType == 0) return FailOpen(adapter, VEK_FESK_ADAPTER_INITIALIZATION_FAILED);

    // Access is switched on before the BAR is mapped and the registers are used. The location was
    // passed by value, so the pointer refers to this function's own copy.
    if ((init_flags & FESK_FLAG_ENABLE_PCI) != 0) {
        VekMaskedDebugPrint(kInitTrace, "Setting up PCI command register\n");
        VekEnablePciDeviceAccess(&location, TRUE);
    }

    // A register set that is already mapped is kept as it is. Otherwise resource 0 is mapped, and
    // both the virtual and the physical address are stored only if the mapping worked; a failure
    // shows up as a null RegisterSet in the check below.
    if (adapter->RegisterSet == nullptr) {
        const uint64_t physical = VekGetDeviceResourceAddress(device, 0, VEK_RESOURCE_TYPE_MEMORY);
        void* mapped = nullptr;
        uint32_t size = FESK_CSR_SIZE;
        if (physical != 0 && VekMmapAddress(&mapped, physical, &size) == VEK_SUCCESS && mapped != nullptr) {
            adapter->RegisterSet = static_cast<volatile uint8_t*>(mapped);
            adapter->RegisterSetPhysical = physical;
        }
    }
    VekGetDeviceIoBaseAddress(adapter, device, &adapter->IoPortBase);
    // The mapped set is required even when FESK_FLAG_IO_PORTS asks for port access, so an adapter
    // with nothing but an I/O base fails to open.
    if (adapter->RegisterSet == nullptr) return FailOpen(adapter, VEK_FESK_ADAPTER_INITIALIZATION_FAILED);

    uint32_t flags = init_flags;
    // Asking for the flash brings in the EEPROM step as well. The widened flags, not init_flags,
    // drive the slot table and the steps below.
    if ((flags & FESK_FLAG_FLASH) != 0) flags |= FESK_FLAG_EEPROM;
    if ((flags & FESK_FLAG_IO_PORTS) != 0 && adapter->IoPortBase != 0) (void)VekEnableIoPortAccess(adapter->IoPortBase);
    // Fills the operation slots before the EEPROM, flash and resource steps, and picks port or
    // mapped register accessors from the flags.
    _VekFeskInitAdapterFunctions(adapter, flags);
    std::memset(block->Totals, 0, sizeof(block->Totals));
    // A starting value with auto-negotiation off; an open with FESK_FLAG_TXRX replaces it with one
    // that has it on.
    DefaultLinkSettings(&adapter->LinkSettings, FALSE);

    if ((flags & FESK_FLAG_EEPROM) != 0) {
        VekMaskedDebugPrint(kInitTrace, "Getting EEPROM size (several EEPROM bit-clocks)\n");
        // The result of the size call is ignored, so words starts at 0 to give a defined size if
        // the call stores nothing. An unreadable EEPROM does not fail the open.
        uint32_t words = 0;
        (void)_VekFeskGetEepromSize(adapter, &words);
        block->EepromSize = static_cast<uint16_t>(words);
        VekMaskedDebugPrint(kInitTrace, "Adapter has %d word EEPROM.\n", static_cast<int>(words));
    }
    if ((flags & FESK_FLAG_FLASH) != 0) {
        VekMaskedDebugPrint(kInitTrace, "Detecting and mapping FLASH ROM...\n");
        // Mapping and identifying are tried only after detection succeeds. Neither failure stops
        // the open, so an adapter can be open without a mapped flash.
        if (_VekFeskDetectFlash(adapter, device) == VEK_SUCCESS) (void)_VekFeskMapAndIdFlash(adapter);
    }
    VekMaskedDebugPrint(kInitTrace, "  Memory BAR = 0x%08X'%08X\n", High(adapter->RegisterSetPhysical),
                        Low(adapter->RegisterSetPhysical));
    VekMaskedDebugPrint(kInitTrace, "  IO BAR     = 0x%04X\n", adapter->IoPortBase);
    VekMaskedDebugPrint(kInitTrace, "  FLASH BAR  = 0x%08X'%08X\n", High(adapter->FlashInfo.FlashPhysicalAddress),
                        Low(adapter->FlashInfo.FlashPhysicalAddress));

    // Unlike the EEPROM and flash steps, these allocations are mandatory once requested. The first
    // failure leaves through FailOpen, which also calls the free functions for the parts not
    // allocated yet, so those functions must accept that state.
    if ((flags & FESK_FLAG_TXRX) != 0) {
        VekMaskedDebugPrint(kInitTrace, "Allocating receive resources\n");
        VEK_STATUS status = _VekFeskAllocateReceiveResources(adapter, 0xFFFFFFFFu, 0);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kInitTrace, "VekFeskInitializeAdapter failed to allocate RU resources\n");
            return FailOpen(adapter, status);
        }
        VekMaskedDebugPrint(kInitTrace, "Allocating transmit resources\n");
        status = _VekFeskAllocateTransmitResources(adapter, 0xFFFFFFFFu, 0);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kInitTrace, "VekFeskInitializeAdapter failed to allocate CU resources\n");
            return FailOpen(adapter, status);
        }
        DefaultLinkSettings(&adapter->LinkSettings, TRUE);
        status = _VekFeskAllocateStatisticsMemory(adapter);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kInitTrace, "VekFeskInitializeAdapter failed to allocate stats memory\n");
            return FailOpen(adapter, status);
        }
    }
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    // The smaller of the two limits wins, so a packet never needs more contiguous memory than one
    // allocation can supply. If the limit were 1000 bytes and FESK_MAX_FRAME larger, the result
    // would be 1000.
    adapter->MaximumPacketSize = contiguous < FESK_MAX_FRAME ? contiguous : FESK_MAX_FRAME;
    return VEK_SUCCESS;
}

// ---- The operation slots ---------------------------------------------------------

namespace {

// The registers are reached through the I/O ports rather than the mapped set.
constexpr auto Ports = &vek_slot_rows::FlagSet<FESK_FLAG_IO_PORTS>;

using vek_slot_rows::If;
using vek_slot_rows::Unless;

// Maps each operation slot to its function. Register accessors come in pairs with opposite
// conditions, so for a given set of flags exactly one row of a pair applies: with
// FESK_FLAG_IO_PORTS set, ReadMacRegister32 gets the Io32 variant, otherwise the mapped one. A new
// conditional slot needs both rows. The null entries at the end state outright that this family
// supplies no function for those slots.
constexpr vek_slot_rows::Row<vek_slot_rows::InitFlags> kSlotRows[] = {
    {VEK_SLOT(InitializeAdapter, _VekFeskInitializeAdapter)},
    {VEK_SLOT(ReleaseAdapter, _VekFeskReleaseAdapter)},
    {VEK_SLOT(StartAdapter, _VekFeskStartAdapter)},
    {VEK_SLOT(StopAdapter, _VekFeskStopAdapter)},
    {VEK_SLOT(ResetAdapter, _VekFeskResetAdapter)},
    {VEK_SLOT(SetIoMode, _VekFeskSetIoMode)},
    {VEK_SLOT(ToggleAdapterLed, _VekFeskToggleAdapterLed)},
    {VEK_SLOT(GetRegisterSetAddress, _VekFeskGetRegisterSetAddress)},
    {VEK_SLOT(ReadMacRegister32, _VekFeskReadMacRegisterIo32), If(Ports)},
    {VEK_SLOT(ReadMacRegister32, _VekFeskReadMacRegister32), Unless(Ports)},
    {VEK_SLOT(ReadMacRegister16, _VekFeskReadMacRegisterIo16), If(Ports)},
    {VEK_SLOT(ReadMacRegister16, _VekFeskReadMacRegister16), Unless(Ports)},
    {VEK_SLOT(ReadMacRegister8, _VekFeskReadMacRegisterIo8), If(Ports)},
    {VEK_SLOT(ReadMacRegister8, _VekFeskReadMacRegister8), Unless(Ports)},
    {VEK_SLOT(WriteMacRegister32, _VekFeskWriteMacRegisterIo32), If(Ports)},
    {VEK_SLOT(WriteMacRegister32, _VekFeskWriteMacRegister32), Unless(Ports)},
    {VEK_SLOT(WriteMacRegister16, _VekFeskWriteMacRegisterIo16), If(Ports)},
    {VEK_SLOT(WriteMacRegister16, _VekFeskWriteMacRegister16), Unless(Ports)},
    {VEK_SLOT(WriteMacRegister8, _VekFeskWriteMacRegisterIo8), If(Ports)},
    {VEK_SLOT(WriteMacRegister8, _VekFeskWriteMacRegister8), Unless(Ports)},
    {VEK_SLOT(GetRegisterSetIoAddress, _VekFeskGetRegisterSetIoAddress)},
    {VEK_SLOT(GetPhyAddress, _VekFeskGetPhyAddress)},
    {VEK_SLOT(GetPhyId, _VekFeskGetPhyId)},
    {VEK_SLOT(ReadPhyRegister16, _VekFeskReadPhyRegister16)},
    {VEK_SLOT(WritePhyRegister16, _VekFeskWritePhyRegister16)},
    {VEK_SLOT(ReadPhyRegister16Ex, _VekGenericReadPhyRegister16Ex)},
    {VEK_SLOT(WritePhyRegister16Ex, _VekGenericWritePhyRegister16Ex)},
    {VEK_SLOT(AllocateTransmitResources, _VekFeskAllocateTransmitResources)},
    {VEK_SLOT(AllocateReceiveResources, _VekFeskAllocateReceiveResources)},
    {VEK_SLOT(FreeTransmitResources, _VekFeskFreeTransmitResources)},
    {VEK_SLOT(FreeReceiveResources, _VekFeskFreeReceiveResources)},
    {VEK_SLOT(SetTransmitUnit, _VekFeskSetTransmitUnit)},
    {VEK_SLOT(SetReceiveUnit, _VekFeskSetReceiveUnit)},
    {VEK_SLOT(SetInterrupts, _VekFeskSetInterrupts)},
    {VEK_SLOT(TransmitDataOnQueue, _VekFeskTransmitDataOnQueue)},
    {VEK_SLOT(TransmitDataOnQueueAndConfirm, _VekFeskTransmitDataOnQueueAndConfirm)},
    {VEK_SLOT(ReceiveDataOnQueue, _VekFeskReceiveDataOnQueue)},
    {VEK_SLOT(GetTransmitResourceCountOnQueue, _VekFeskGetTransmitResourceCountOnQueue)},
    {VEK_SLOT(GetReceiveResourceCountOnQueue, _VekFeskGetReceiveResourceCountOnQueue)},
    {VEK_SLOT(ResetLink, _VekFeskResetLink)},
    {VEK_SLOT(GetLinkState, _VekFeskGetLinkState)},
    {VEK_SLOT(GetLinkSettings, _VekFeskGetLinkSettings)},
    {VEK_SLOT(HasLinkChanged, _VekFeskHasLinkChanged)},
    {VEK_SLOT(GetLinkCapabilities, _VekFeskGetLinkCapabilities)},
    {VEK_SLOT(GetFlowControlPauseTime, _VekFeskGetFlowControlPauseTime)},
    {VEK_SLOT(SetFlowControlPauseTime, _VekFeskSetFlowControlPauseTime)},
    {VEK_SLOT(ReadAdapterMacAddress, _VekFeskReadAdapterMacAddress)},
    {VEK_SLOT(GetEepromSize, _VekFeskGetEepromSize)},
    {VEK_SLOT(ReadEeprom16, _VekFeskReadEeprom16)},
    {VEK_SLOT(WriteEeprom16, _VekFeskWriteEeprom16)},
    {VEK_SLOT(UpdateEepromChecksum, _VekFeskUpdateEepromChecksum)},
    {VEK_SLOT(CalculateEepromChecksum, _VekFeskCalculateEepromChecksum)},
    {VEK_SLOT(EvaluateManageabilityCrcs, _VekFeskEvaluateManageabilityCrcs)},
    {VEK_SLOT(GetAsfEepromSupport, _VekFeskGetAsfEepromSupport)},
    {VEK_SLOT(WriteEepromImage, _VekFeskWriteEepromImage)},
    {VEK_SLOT(GetEepromVersion, _VekFeskGetEepromVersion)},
    {VEK_SLOT(WriteEepromImageToBuffer, _VekGenericWriteEepromImageToBuffer)},
    // The flash is a parallel chip behind a memory BAR: the core's mapped
    // accessors and generic image operations serve it.
    {VEK_SLOT(ReadFlash32, VekMemReadFlash32)},
    {VEK_SLOT(ReadFlash16, VekMemReadFlash16)},
    {VEK_SLOT(ReadFlash8, VekMemReadFlash8)},
    {VEK_SLOT(WriteFlash32, VekMemWriteFlash32)},
    {VEK_SLOT(WriteFlash16, VekMemWriteFlash16)},
    {VEK_SLOT(WriteFlash8, VekMemWriteFlash8)},
    {VEK_SLOT(EraseFlashImage, VekGenericEraseFlashImage)},
    {VEK_SLOT(WriteFlashImage, VekGenericWriteFlashImage)},
    {VEK_SLOT(VerifyFlash, _VekVerifyFlash)},
    {VEK_SLOT(FlashWriteStatusRegister, _VekSerialFlashWriteStatusRegister)},
    {VEK_SLOT(EnableFlashWrites, _VekFeskEnableFlashWrite)},
    {VEK_SLOT(DisableFlashWrites, _VekFeskDisableFlashWrite)},
    {VEK_SLOT(GetAdapterStatistics, _VekFeskGetAdapterStatistics)},
    {VEK_SLOT(ClearAdapterStatistics, _VekFeskClearAdapterStatistics)},
    {VEK_SLOT(UpdateTxRxStatistics, _VekFeskUpdateTxRxStatistics)},
    {VEK_SLOT(GetHwStatFailures, _VekFeskGetHwStatFailures)},
    {VEK_SLOT(GetMediaType, _VekFeskGetMediaType)},
    {VEK_SLOT(GetRxControlStructure, _VekFeskGetRxControlStructure)},
    {VEK_SLOT(GetTxControlStructure, _VekFeskGetTxControlStructure)},
    {VEK_SLOT(GetTxResourceAllocationAmount, _VekFeskGetTxResourceAllocationAmount)},
    {VEK_SLOT(GetRxResourceAllocationAmount, _VekFeskGetRxResourceAllocationAmount)},
    {VEK_SLOT(LoadPackets, _VekFeskLoadPackets)},
    {VEK_SLOT(TransmitPackets, _VekFeskTransmitPackets)},
    {VEK_SLOT(InitAdapterFunctions, _VekFeskInitAdapterFunctions)},
    {VEK_SLOT(GetConfigurationByteMap, _VekFeskGetConfigurationByteMap)},
    {VEK_SLOT(SetConfigurationByteMap, _VekFeskSetConfigurationByteMap)},
    {VEK_SLOT(GetAdapterFamily, _VekFeskGetAdapterFamily)},
    {VEK_SLOT(GetRxControlStructureForQueue, nullptr)},
    {VEK_SLOT(GetTxControlStructureForQueue, nullptr)},
    {VEK_SLOT(GetFirmwareVersion, nullptr)},
};
// Checks the table at compile time, so a table that breaks the rules of Sound stops the build
// instead of surfacing on a running adapter.
static_assert(vek_slot_rows::Sound(kSlotRows));

}  // namespace

// Called directly during the open and also reachable through its own slot. The flags decide which
// conditional rows of kSlotRows take effect.
VEK_STATUS _VekFeskInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t flags) {
    return vek_slot_rows::FillForInitFlags(kSlotRows, handle, flags);
}

// Mode 1 takes the I/O ports, mode 2 flag 0x1, any other the mapped set.
VEK_STATUS _VekFeskSetIoMode(VEK_ADAPTER_HANDLE handle, uint32_t mode, uint32_t) {
    // Works from the same table as the open, so a change of mode and a fresh open cannot disagree
    // about which accessors belong to FESK_FLAG_IO_PORTS. The third parameter is ignored.
    return vek_slot_rows::SetIoModeByInitFlag(kSlotRows, handle, mode, FESK_FLAG_IO_PORTS);
}

uint32_t _VekFeskGetAdapterFamily(VEK_ADAPTER_HANDLE) { return 1; }

void* _VekFeskGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical) {
    // Cleared before the handle is checked, so a caller with an invalid handle gets a null pointer
    // together with a physical address of 0. The physical pointer itself is optional.
    if (physical != nullptr) *physical = 0;
    if (!VEK_HANDLE_VALID(handle)) return nullptr;
    if (physical != nullptr) *physical = handle->RegisterSetPhysical;
    // The cast drops volatile, so a caller that reads registers through this pointer must put the
    // qualifier back itself.
    return const_cast<uint8_t*>(handle->RegisterSet);
}

// 0 serves both for a null handle and for an adapter without an I/O base, matching the test the
// open makes before enabling port access.
uint32_t _VekFeskGetRegisterSetIoAddress(VEK_ADAPTER_HANDLE handle) { return handle != nullptr ? handle->IoPortBase : 0; }

uint32_t _VekFeskGetMediaType(VEK_ADAPTER_HANDLE handle) {
    if (handle == nullptr) return 0;
    return handle->SubsystemVendorId == kFiberSubsystemVendor && handle->SubsystemId == kFiberSubsystemId ? 1 : 0;
}

// Parts that need their own treatment; nothing asks yet.
BOOLEAN _VekFeskIsSpecialPart(uint16_t device_id, uint8_t revision, uint16_t subsystem_id) {
    // Device 0x1059 qualifies whatever its revision and subsystem. Device 0x04CD needs a match on
    // both: revision 15 with subsystem 0x70 gives TRUE, revision 15 with 0x72 gives FALSE.
    if (device_id == 0x1059) return TRUE;
    return device_id == 0x04CD && (revision == 15 || revision == 16) && (subsystem_id == 0x70 || subsystem_id == 0x71)
               ? TRUE
               : FALSE;
}

// ---- Registers -------------------------------------------------------------------

}  // extern "C"

namespace {

// Picks the accessor by the size of T at compile time, so a register is read in one access of
// exactly that width and not assembled from smaller ones. Any size other than 1 or 2 takes the
// 32-bit branch, so T must be one of the three register widths.
template <typename T>
T ReadMapped(volatile uint8_t* address) {
    if constexpr (sizeof(T) == 1) return VekReadRegister8(address);
    else if constexpr (sizeof(T) == 2) return VekReadRegister16(address);
    else return VekReadRegister32(address);
}

// The write side follows the same width rule: one access of the size of T, with no neighbouring
// byte touched by a narrower write.
template <typename T>
void WriteMapped(volatile uint8_t* address, T value) {
    if constexpr (sizeof(T) == 1) VekWriteRegister8(address, value);
    else if constexpr (sizeof(T) == 2) VekWriteRegister16(address, value);
    else VekWriteRegister32(address, value);
}

// Port counterpart of ReadMapped; it takes a finished port number from Port instead of an address.
template <typename T>
T ReadPort(uint16_t port) {
    if constexpr (sizeof(T) == 1) return VekReadPort8(port);
    else if constexpr (sizeof(T) == 2) return VekReadPort16(port);
    else return VekReadPort32(port);
}

// Port counterpart of WriteMapped, with the same choice by size.
template <typename T>
void WritePort(uint16_t port, T value) {
    if constexpr (sizeof(T) == 1) VekWritePort8(port, value);
    else if constexpr (sizeof(T) == 2) VekWritePort16(port, value);
    else VekWritePort32(port, value);
}

// One register read or write of the width of T, on the mapped set or the
// I/O ports; a read leaves the output alone when the access is refused.
template <typename T, bool kPorts>
VEK_STATUS ReadCsr(VEK_ADAPTER_HANDLE handle, uint32_t offset, T* value) {
    // kPorts is fixed at compile time, so each instance runs one check and one kind of access. The
    // width passed on is sizeof(T), which is how the same offset can be valid for a byte and
    // refused for a word: 31 passes for uint8_t but not for uint16_t.
    const VEK_STATUS status = kPorts ? CheckPorts(handle, offset, sizeof(T)) : CheckMapped(handle, offset, sizeof(T));
    if (status != VEK_SUCCESS) return status;
    // Checked after handle and offset, so those errors take precedence. It also comes before the
    // access, so a null output never causes a register read.
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    *value = kPorts ? ReadPort<T>(Port(handle, offset)) : ReadMapped<T>(handle->RegisterSet + offset);
    return VEK_SUCCESS;
}

// Shares the checks and the port or mapped choice with ReadCsr. A refused write never reaches the
// hardware.
template <typename T, bool kPorts>
VEK_STATUS WriteCsr(VEK_ADAPTER_HANDLE handle, uint32_t offset, T value) {
    const VEK_STATUS status = kPorts ? CheckPorts(handle, offset, sizeof(T)) : CheckMapped(handle, offset, sizeof(T));
    if (status != VEK_SUCCESS) return status;
    if (kPorts) WritePort<T>(Port(handle, offset), value);
    else WriteMapped<T>(handle->RegisterSet + offset, value);
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// Plain functions around the templates, since the slot table needs one named function per width
// and access path. These use the mapped set and fail with VEK_MEMORY_NOT_MAPPED when there is
// none.
VEK_STATUS _VekFeskReadMacRegister8(VEK_ADAPTER_HANDLE h, uint32_t o, uint8_t* v) { return ReadCsr<uint8_t, false>(h, o, v); }
VEK_STATUS _VekFeskReadMacRegister16(VEK_ADAPTER_HANDLE h, uint32_t o, uint16_t* v) { return ReadCsr<uint16_t, false>(h, o, v); }
VEK_STATUS _VekFeskReadMacRegister32(VEK_ADAPTER_HANDLE h, uint32_t o, uint32_t* v) { return ReadCsr<uint32_t, false>(h, o, v); }
VEK_STATUS _VekFeskWriteMacRegister8(VEK_ADAPTER_HANDLE h, uint32_t o, uint8_t v) { return WriteCsr<uint8_t, false>(h, o, v); }
VEK_STATUS _VekFeskWriteMacRegister16(VEK_ADAPTER_HANDLE h, uint32_t o, uint16_t v) { return WriteCsr<uint16_t, false>(h, o, v); }
VEK_STATUS _VekFeskWriteMacRegister32(VEK_ADAPTER_HANDLE h, uint32_t o, uint32_t v) { return WriteCsr<uint32_t, false>(h, o, v); }
// The port variants, placed in the slots when FESK_FLAG_IO_PORTS is set. They do not look at
// RegisterSet at all.
VEK_STATUS _VekFeskReadMacRegisterIo8(VEK_ADAPTER_HANDLE h, uint32_t o, uint8_t* v) { return ReadCsr<uint8_t, true>(h, o, v); }
VEK_STATUS _VekFeskReadMacRegisterIo16(VEK_ADAPTER_HANDLE h, uint32_t o, uint16_t* v) { return ReadCsr<uint16_t, true>(h, o, v); }
VEK_STATUS _VekFeskReadMacRegisterIo32(VEK_ADAPTER_HANDLE h, uint32_t o, uint32_t* v) { return ReadCsr<uint32_t, true>(h, o, v); }
VEK_STATUS _VekFeskWriteMacRegisterIo8(VEK_ADAPTER_HANDLE h, uint32_t o, uint8_t v) { return WriteCsr<uint8_t, true>(h, o, v); }
VEK_STATUS _VekFeskWriteMacRegisterIo16(VEK_ADAPTER_HANDLE h, uint32_t o, uint16_t v) { return WriteCsr<uint16_t, true>(h, o, v); }
VEK_STATUS _VekFeskWriteMacRegisterIo32(VEK_ADAPTER_HANDLE h, uint32_t o, uint32_t v) { return WriteCsr<uint32_t, true>(h, o, v); }

// ---- Lifecycle -------------------------------------------------------------------

VEK_STATUS _VekFeskResetHardware(VEK_ADAPTER_HANDLE handle) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(kResetTrace, "Resetting the hardware\n");
    uint32_t phy_id = 0;
    (void)_VekFeskGetPhyId(handle, &phy_id);
    // These two PHY types get an extra pulse on bit 3 of the general control register before the
    // common reset: set for 100 ms, then cleared with another 100 ms to settle. The other bits are
    // written back as read, so a value of 0x01 goes out as 0x09 and then 0x01 again.
    if (phy_id == FESK_PHY_HUB_A || phy_id == FESK_PHY_HUB_B) {
        uint8_t control = 0;
        VekReadMacRegister8(handle, FESK_CSR_GENERAL_CONTROL, &control);
        VekWriteMacRegister8(handle, FESK_CSR_GENERAL_CONTROL, static_cast<uint8_t>(control | 0x08));
        VekDelayMilliseconds(100);
        VekWriteMacRegister8(handle, FESK_CSR_GENERAL_CONTROL, static_cast<uint8_t>(control & ~0x08));
        VekDelayMilliseconds(100);
    }
    // 0x9000 sets bits 15 and 12 of PHY register 0, which in the standard MII layout are reset and
    // auto-negotiation enable. The release writes 0x8000 instead, the reset bit alone.
    VekMaskedDebugPrint(kResetTrace, "Resetting the PHY\n");
    (void)_VekFeskWritePhyRegister16(handle, 0, 0x9000);
    VekMaskedDebugPrint(kResetTrace, "Put CU and RU into selective reset\n");
    // The command and receive units are put into selective reset before the full software reset is
    // issued through the same register. Each command is followed by a 20 microsecond wait, so the
    // next access does not come while it is still being carried out.
    VekWriteMacRegister32(handle, FESK_CSR_PORT, 2);
    VekDelayMicroseconds(20);
    VekMaskedDebugPrint(kResetTrace, "Write the software reset port command to CSR register\n");
    VekWriteMacRegister32(handle, FESK_CSR_PORT, 0);
    VekDelayMicroseconds(20);
    VekMaskedDebugPrint(kResetTrace, "Issue CUC load base and RUC load base commands\n");
    // Both bases are loaded with 0 after the software reset. The receive command is issued only if
    // the command unit's succeeded, and the steps further down run either way.
    VEK_STATUS status = _VekFeskIssueCsrCommand(handle, FESK_CU_LOAD_BASE, 0);
    if (status == VEK_SUCCESS) status = _VekFeskIssueCsrCommand(handle, FESK_RU_LOAD_BASE, 0);
    VekMaskedDebugPrint(kResetTrace, "Setup MDI/MDI-X mode\n");
    // From revision 15 on, bit 7 of EEPROM word 3 is copied into bit 7 of PHY register 28, leaving
    // the other bits alone: with word 3 at 0x0080, a register value of 0x0001 becomes 0x0081. If
    // either read fails, the register is not written.
    if (handle->RevisionId > 14) {
        uint16_t word3 = 0;
        uint16_t reg28 = 0;
        if (_VekFeskReadEeprom16(handle, 3, &word3) == VEK_SUCCESS &&
            _VekFeskReadPhyRegister16(handle, 28, &reg28) == VEK_SUCCESS) {
            reg28 = static_cast<uint16_t>((reg28 & ~0x80) | (word3 & 0x80));
            (void)_VekFeskWritePhyRegister16(handle, 28, reg28);
        }
    }
    // Has to follow the software reset, which turns interrupts on again; masking them earlier
    // would be undone.
    VekMaskedDebugPrint(kResetTrace, "Mask off interrupts - they were enabled after reset\n");
    (void)_VekFeskSetInterrupts(handle, FALSE);
    block->LoopbackMode = 0;
    // Set even when a load base command failed. It tells _VekFeskStartAdapter not to reset again,
    // and _VekFeskStopAdapter leaves it set, so stopping and restarting does not repeat the reset.
    block->HardwareResetDone = 1;
    return status;
}

VEK_STATUS _VekFeskStartAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEntryTrace, "Entering VekFeskStartAdapter\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    // Starting an adapter that is already started, or one with no private block, does nothing and
    // counts as success.
    if (block == nullptr || block->AdapterStarted != 0) return VEK_SUCCESS;
    // Fills the configuration map first because the configure command at the end of the start
    // sends it to the hardware.
    _VekFeskSetDefaultConfigurationByteMap(handle);
    // Must precede the set-up of the transmit and receive structures, since a reset after it would
    // throw away the state the controller is about to be given.
    if (block->HardwareResetDone == 0) (void)_VekFeskResetHardware(handle);
    VekMaskedDebugPrint(kInitTrace, "Setup transmit and receive structures\n");
    _VekFeskSetupTransmitStructures(handle);
    _VekFeskSetupReceiveStructures(handle);
    VEK_STATUS status = VEK_SUCCESS;
    uint8_t csr_status = 0;
    VekReadMacRegister8(handle, FESK_CSR_STATUS, &csr_status);
    // Bits 7 and 6 hold the command unit's state, and both clear means idle: 0x3F counts as idle,
    // 0x40 does not. When the unit is not idle, the first command block is not issued again.
    if ((csr_status & 0xC0) == 0) {
        VekMaskedDebugPrint(kInitTrace, "Command unit is idle, issue first CB\n");
        status = _VekFeskIssueFirstCb(handle);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kInitTrace, "_VekFeskIssueFirstCb failed.\n");
            // The adapter is marked as started on failure as well, here and at the end of the
            // function. The error is reported by this call alone: another start returns success at
            // once until _VekFeskStopAdapter has cleared the mark.
            block->AdapterStarted = 1;
            VekMaskedDebugPrint(kInitTrace, "Clearing adapter stats\n");
            (void)VekClearAdapterStatistics(handle);
            return status;
        }
    }
    VekMaskedDebugPrint(kInitTrace, "Reading MAC address\n");
    uint8_t address[6] = {};
    // From here each step depends on the one before: the address is read, then loaded with one
    // command block, then the configuration map is sent with another. The first failure skips the
    // rest and becomes the result.
    status = VekReadAdapterMacAddress(handle, address);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kInitTrace, "Reading the MAC address failed (0x%08X)\n", status);
    } else {
        status = _VekFeskExecuteCb(handle, address, sizeof(address), _VekFeskSetupMacAddress);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kInitTrace, "The address set-up command failed (0x%08X)\n", status);
        } else {
            status = _VekFeskExecuteCb(handle, block->ConfigMap, FESK_CONFIG_MAP_SIZE, _VekFeskSetupConfigureCb);
        }
    }
    block->AdapterStarted = 1;
    VekMaskedDebugPrint(kInitTrace, "Clearing adapter stats\n");
    (void)VekClearAdapterStatistics(handle);
    return status;
}

VEK_STATUS _VekFeskStopAdapter(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr) return VEK_SUCCESS;
    // The counters are collected while the units are still enabled, so traffic up to the stop is
    // included in the totals.
    VekMaskedDebugPrint(kInitTrace, "Updating stats one last time\n");
    (void)_VekFeskUpdateTxRxStatistics(handle, TRUE, TRUE);
    VekMaskedDebugPrint(kInitTrace, "Disabling transmitter, receiver, and interrupts\n");
    (void)_VekFeskSetReceiveUnit(handle, FALSE);
    (void)_VekFeskSetTransmitUnit(handle, FALSE);
    (void)_VekFeskSetInterrupts(handle, FALSE);
    // The flags are cleared whatever the disable calls returned, and the result is success.
    // Clearing AdapterStarted is what lets a later start do its work.
    block->ReceiveUnitStarted = 0;
    block->CommandUnitStarted = 0;
    block->AdapterStarted = 0;
    return VEK_SUCCESS;
}

// Each step runs; the first one that fails gives the answer.
VEK_STATUS _VekFeskResetAdapter(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_STATUS first = VEK_SUCCESS;
    // Keeps the earliest error and drops later ones: if the hardware reset fails and the start
    // then succeeds, the caller still gets the reset's status.
    auto step = [&first](VEK_STATUS status) {
        if (first == VEK_SUCCESS) first = status;
    };
    // The stop must come first, because a start on an adapter still marked as started would return
    // without doing anything.
    step(_VekFeskStopAdapter(handle));
    step(_VekFeskResetHardware(handle));
    // The statistics memory is replaced while the adapter is stopped, and before the start, which
    // clears the statistics again. The hardware reset above has set HardwareResetDone, so that
    // start does not reset a second time.
    _VekFeskFreeStatisticsMemory(handle);
    step(_VekFeskAllocateStatisticsMemory(handle));
    step(_VekFeskStartAdapter(handle));
    // Leaves interrupts masked after a reset; a caller that had them on must enable them again.
    step(_VekFeskSetInterrupts(handle, FALSE));
    return first;
}

VEK_STATUS _VekFeskReleaseAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kReleaseTrace, "_VekFeskReleaseAdapter: Begin ");
    // An invalid handle or an adapter that is not open is skipped, and the result is still
    // success. Because FamilyPrivate is cleared at the end, releasing twice does not free anything
    // twice.
    if (VEK_HANDLE_VALID(handle) && FeskInterface(handle) != nullptr) {
        // Resetting the PHY and stopping need the registers, and the units must be off before
        // their buffers are freed, so this comes ahead of both the freeing and the unmapping.
        if ((handle->InitFlags & FESK_FLAG_TXRX) != 0) {
            VekMaskedDebugPrint(kReleaseTrace, "Reset the PHY\n");
            (void)_VekFeskWritePhyRegister16(handle, 0, 0x8000);
            VekMaskedDebugPrint(kReleaseTrace, "Stopping the adapter\n");
            (void)_VekFeskStopAdapter(handle);
        }
        VekMaskedDebugPrint(kReleaseTrace, "Freeing tx/rx resources\n");
        (void)_VekFeskFreeTransmitResources(handle);
        (void)_VekFeskFreeReceiveResources(handle);
        VekMaskedDebugPrint(kReleaseTrace, "Freeing stats memory\n");
        _VekFeskFreeStatisticsMemory(handle);
        VekMaskedDebugPrint(kReleaseTrace, "Unmapping register set and FLASH\n");
        UnmapAll(handle);
        VEK_FLASH_INFO& flash = handle->FlashInfo;
        // Done after the flash is unmapped, since it turns off the ROM window. Bit 0 of a PCI
        // expansion ROM BAR is its enable bit, so the saved address goes back with decoding
        // disabled: 0xFEB00001 would be written as 0xFEB00000.
        if (flash.Fesk.ExpansionRomEnabled != 0) {
            VekWritePciConfig32(handle->Location, kExpansionRomDword, flash.Fesk.SavedExpansionRomBar & ~1u);
            flash.Fesk.ExpansionRomEnabled = 0;
        }
        VEK_FREE(handle->FamilyPrivate);
        handle->FamilyPrivate = nullptr;
    }
    VekMaskedDebugPrint(kReleaseTrace, "_VekFeskReleaseAdapter: End ");
    return VEK_SUCCESS;
}

}  // extern "C"
