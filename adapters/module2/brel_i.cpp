// Opening, starting, stopping, resetting and releasing first 10-gigabit
// adapters, the operation slots, the 128 KB register set reached through
// the mapped memory BAR or the I/O window's offset/data pair, PCI-X
// detection, the configuration dword 0x39 tweak, and the flash behind the
// second memory BAR (identification and mapping).
#include <cstring>

#include "brel_i.h"
#include "vek_flash.h"
#include "vek_slot_rows.h"

namespace {

// Single-bit trace masks that can be ORed, as the opening function does with kEntryTrace. Start
// also uses kResetTrace around the shared initialisation code.
constexpr VEK_DEBUG_PRINT_MASK kInitTrace = 0x200;
constexpr VEK_DEBUG_PRINT_MASK kReleaseTrace = 0x400;
constexpr VEK_DEBUG_PRINT_MASK kResetTrace = 0x800;
constexpr VEK_DEBUG_PRINT_MASK kFlashTrace = 0x4000;

constexpr uint32_t kConfigDword39 = 0x39;
// All four of these bits have to be set for the dword to be left alone. One missing bit is enough
// to trigger the rewrite of bits 16 to 23 during opening.
constexpr uint32_t kConfigDword39Bits = 0x2E0000;
// The identification reaches the unlock address 0x5555 itself.
constexpr uint32_t kIdentificationMapping = 0x5556;
// Indexed by a two-bit EEPROM field, so exactly four entries are needed: 64, 128, 256 and 512 KB.
// The first also serves as the default when the EEPROM can't be trusted to hold a size.
constexpr uint32_t kFlashSizes[] = {0x10000, 0x20000, 0x40000, 0x80000};

// Fixed 10 Gb/s full duplex, nothing forced, no loopback.
void DefaultLinkSettings(VEK_LINK_SETTINGS* settings) {
    // Clearing first gives every field not named below a zero. Opening and resetting both come
    // through here, so a reset discards whatever link settings the caller had made.
    std::memset(settings, 0, sizeof(*settings));
    settings->Size = sizeof(VEK_LINK_SETTINGS);
    settings->AutoNegEnabled = TRUE;
    settings->AutoNegAdvertisedSpeedDuplex = BREL_SPEED_DUPLEX_10G;
    settings->AutoNegAdvertisedFlowControl = 0;
    settings->ForcedSpeedDuplex = 0xFFFF;
    settings->LoopbackMode = 0;
}

// A whole 32-bit access inside the 128 KB window.
bool InsideWindow(uint32_t offset) { return offset <= BREL_REGISTER_SET_SIZE - sizeof(uint32_t); }

// FlashSize must still hold the length of the current mapping, because it is passed to the unmap
// call. The pointer is cleared afterwards, so a second call does nothing. FlashId and FlashSize
// are left for the caller to deal with.
void UnmapFlash(VEK_ADAPTER_HANDLE handle) {
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    if (flash.MappedFlashAddress != nullptr) {
        VekUnmapAddress(flash.MappedFlashAddress, flash.FlashPhysicalAddress, flash.FlashSize);
        flash.MappedFlashAddress = nullptr;
    }
}

// Shared by a failed open and by release. Nothing may touch the registers or the flash through the
// mapping after this.
void UnmapAll(VEK_ADAPTER_HANDLE handle) {
    _VekUnmapRegisterSet(handle, BREL_REGISTER_SET_SIZE);
    UnmapFlash(handle);
}

// Undoes a partly finished open and hands the given status back, so callers can return its result
// directly. It is for use once FamilyPrivate has been allocated; the earlier exits of the open
// have nothing to undo.
VEK_STATUS FailOpen(VEK_ADAPTER_HANDLE handle, VEK_STATUS status) {
    UnmapAll(handle);
    VEK_FREE(handle->FamilyPrivate);
    handle->FamilyPrivate = nullptr;
    return status;
}

}  // namespace

extern "C" {

// Gives null both for a null handle and for an adapter whose family block was not allocated or is
// already released. It does not run VEK_HANDLE_VALID, so callers that need a valid handle check
// that themselves.
VEK_BREL_ADAPTER_INTERFACE* BrelInterface(VEK_ADAPTER_HANDLE handle) {
    return handle != nullptr ? static_cast<VEK_BREL_ADAPTER_INTERFACE*>(handle->FamilyPrivate) : nullptr;
}

// The hardware record lives inside the family block, so the pointer dies with the block in
// _VekBrelReleaseAdapter.
sorb_hw* BrelHw(VEK_ADAPTER_HANDLE handle) {
    VEK_BREL_ADAPTER_INTERFACE* block = BrelInterface(handle);
    return block != nullptr ? &block->Hw : nullptr;
}

// ---- Opening ---------------------------------------------------------------------

VEK_STATUS _VekBrelInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                     uint32_t init_flags) {
    VekMaskedDebugPrint(kEntryTrace | kInitTrace, "Entering _VekBrelInitializeAdapter\n");
    // These checks come before the allocation, so they can return plainly. From the allocation
    // onwards each failure has to go through FailOpen.
    if (handle == nullptr || device == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(*handle);
    if (adapter == nullptr || !VEK_HANDLE_VALID(adapter)) return VEK_INVALID_ADAPTER_HANDLE;

    adapter->FamilyPrivate = VEK_ALLOCATE(sizeof(VEK_BREL_ADAPTER_INTERFACE));
    if (adapter->FamilyPrivate == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // The rest of the open fills in only some fields of the block. Clearing it first gives the
    // others, including the transmit and receive records, a known zero start.
    std::memset(adapter->FamilyPrivate, 0, sizeof(VEK_BREL_ADAPTER_INTERFACE));
    VEK_BREL_ADAPTER_INTERFACE* block = BrelInterface(adapter);
    sorb_hw* hw = &block->Hw;

    // The IDs are checked again here, so an adapter that is not claimed is refused before any PCI
    // access is enabled or any address mapped.
    if (_VekBrelIsClaimedDevice(adapter->VendorId, adapter->DeviceId)) {
        adapter->MacType = VEK_MAC_BREL;
        hw->device_recognised = 1;
    } else {
        adapter->MacType = 0;
        return FailOpen(adapter, VEK_BREL_ADAPTER_INITIALIZATION_FAILED);
    }
    // This comes before the register set is mapped and the status register read, since a device
    // does not answer memory accesses until its PCI command register allows them.
    if ((init_flags & BREL_FLAG_ENABLE_PCI) != 0) VekEnablePciDeviceAccess(&location, TRUE);

    // A register set that is already mapped is kept, together with its recorded physical address.
    // Otherwise the first memory BAR is mapped, and RegisterSet stays null if the BAR has no
    // address or the mapping fails.
    if (adapter->RegisterSet == nullptr) {
        const uint64_t physical = VekGetDeviceResourceAddress(device, 0, VEK_RESOURCE_TYPE_MEMORY);
        void* mapped = nullptr;
        uint32_t size = BREL_REGISTER_SET_SIZE;
        if (physical != 0 && VekMmapAddress(&mapped, physical, &size) == VEK_SUCCESS && mapped != nullptr) {
            adapter->RegisterSet = static_cast<volatile uint8_t*>(mapped);
            adapter->RegisterSetPhysical = physical;
        }
        VekMaskedDebugPrint(kInitTrace, "Hardware physical address: 0x%08x'%08x\n", High(physical), Low(physical));
    }
    // A base of 0 is taken below to mean that the adapter has no I/O window; the port accessors
    // then return VEK_IO_FAILURE.
    VekGetDeviceIoBaseAddress(adapter, device, &adapter->IoPortBase);
    VekMaskedDebugPrint(kInitTrace, "Hardware Port I/O address: 0x%04x\n", adapter->IoPortBase);
    VEK_FLASH_INFO& flash = adapter->FlashInfo;
    // Only the address is recorded here. Mapping waits until the end of the open and happens only
    // with BREL_FLAG_FLASH; an address of 0 makes that step report that there is no flash.
    flash.FlashPhysicalAddress = VekGetDeviceResourceAddress(device, 1, VEK_RESOURCE_TYPE_MEMORY);
    VekMaskedDebugPrint(kInitTrace, "Flash physical address: 0x%08x'%08x\n", High(flash.FlashPhysicalAddress),
                        Low(flash.FlashPhysicalAddress));
    // The mapped set is required even when the I/O window was asked for, because the status read
    // below and the hardware record both use it directly.
    if (adapter->RegisterSet == nullptr) {
        VekMaskedDebugPrint(kInitTrace, "Register set address is NULL. Cannot continue init\n");
        return FailOpen(adapter, VEK_BREL_ADAPTER_INITIALIZATION_FAILED);
    }
    // The hardware record gets the same mapping the adapter holds, plus a link back to the
    // adapter. Both must be set before sorb_ functions are given this record.
    hw->hw_addr = adapter->RegisterSet;
    hw->back = adapter;

    // Read straight from the mapping, because the operation slots are not filled until further
    // down.
    const uint32_t status = VekReadRegister32(adapter->RegisterSet + BREL_STATUS);
    if ((status & BREL_STATUS_PCI_X) != 0) {
        VekMaskedDebugPrint(kInitTrace, "PCI-X mode detected - adapter is in PCI-X mode\n");
        adapter->Brel.PciXMode = 1;
    } else {
        VekMaskedDebugPrint(kInitTrace, "PCI-X mode is not detected - adapter is not in PCI-X mode\n");
    }
    if ((init_flags & BREL_FLAG_ENABLE_PCI) != 0) {
        uint32_t dword = 0;
        if (VekReadPciConfig32(location, kConfigDword39, &dword) == VEK_SUCCESS &&
            (dword & kConfigDword39Bits) != kConfigDword39Bits) {
            // Only bits 16 to 23 are replaced, and the rest is written back as read. For example
            // 0x00220004 lacks some of the wanted bits and becomes 0x002E0004, while 0x003E0004
            // already has them all and is not written.
            dword = (dword & ~0x00FF0000u) | 0x002E0000u;
            VekMaskedDebugPrint(kInitTrace, "Setting pci dword 0x39 = 0x%08x\n", dword);
            VekWritePciConfig32(location, kConfigDword39, dword);
        }
    }
    if ((init_flags & BREL_FLAG_IO_WINDOW) != 0 && adapter->IoPortBase != 0) {
        (void)VekEnableIoPortAccess(adapter->IoPortBase);
    }
    // The slots are filled according to the flags, which decide between the mapped and the I/O
    // window register functions.
    _VekBrelInitAdapterFunctions(adapter, init_flags);
    // The result is dropped on purpose of the cast below, so an EEPROM whose size can't be read
    // does not make the open fail.
    if ((init_flags & (BREL_FLAG_TXRX | BREL_FLAG_EEPROM)) != 0) {
        uint32_t words = 0;
        (void)_VekBrelGetEepromSize(adapter, &words);
    }
    DefaultLinkSettings(&adapter->LinkSettings);
    // The adapter starts out stopped. _VekBrelStartAdapter does its work only while this is
    // nonzero, so without it the first start would return success having done nothing.
    hw->adapter_stopped = 1;
    hw->fc = adapter->LinkSettings.AutoNegAdvertisedFlowControl;
    // Needs the physical address recorded above. Its result is dropped too, so an adapter without
    // usable flash still opens.
    if ((init_flags & BREL_FLAG_FLASH) != 0) {
        VekMaskedDebugPrint(kInitTrace, "Mapping the FLASH\n");
        (void)_VekBrelMapAndIdFlash(adapter);
    }
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    // A buffer may not exceed what can be allocated in one contiguous piece, so the smaller of the
    // two limits wins, and it also becomes the largest packet size.
    block->BufferSize = contiguous < BREL_BUFFER_SIZE ? contiguous : BREL_BUFFER_SIZE;
    adapter->MaximumPacketSize = block->BufferSize;
    return VEK_SUCCESS;
}

// The chip answers the identification sequence through a short mapping;
// the EEPROM then says how much of it the adapter uses.
VEK_STATUS _VekBrelMapAndIdFlash(VEK_ADAPTER_HANDLE handle) {
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    if (flash.FlashPhysicalAddress == 0) return VEK_FLASH_DOES_NOT_EXIST;
    void* mapped = nullptr;
    // The mapping has to include offset 0x5555, hence a length of 0x5556 bytes, one more than the
    // highest offset used.
    uint32_t size = kIdentificationMapping;
    if (VekMmapAddress(&mapped, flash.FlashPhysicalAddress, &size) != VEK_SUCCESS || mapped == nullptr) {
        return VEK_MEMORY_MAPPING_FAILED;
    }
    // The core's flash accessors reach a chip of unknown kind through the
    // generic ID until the identification names it.
    flash.MappedFlashAddress = mapped;
    // UnmapFlash below passes this length on, so it has to match the temporary mapping.
    flash.FlashSize = kIdentificationMapping;
    flash.FlashId = VEK_FLASH_GENERIC_ID;
    // Both stay 0 if the identification does not fill them in. A chip size of 0 then leads to no
    // mapping at all further down.
    uint16_t chip_id = 0;
    uint32_t chip_size = 0;
    (void)_VekGetFlashIdAndSize(handle, &chip_size, &chip_id);
    // The short mapping is given up before the size and ID are cleared, since the unmap still
    // needs the size. The fields then read as no flash until the final mapping succeeds.
    UnmapFlash(handle);
    flash.FlashSize = 0;
    flash.FlashId = 0;

    uint16_t checksum = 0;
    uint16_t word63 = 0;
    uint16_t word15 = 0;
    uint32_t usable = kFlashSizes[0];
    // Word 15 is used only when the computed checksum equals the one stored in the last EEPROM
    // word. The conditions run left to right, so a failed read ends the chain and the 64 KB
    // default stands.
    if (_VekBrelCalculateEepromChecksum(handle, &checksum) == VEK_SUCCESS &&
        _VekBrelReadEeprom16(handle, BREL_EEPROM_WORDS - 1, &word63) == VEK_SUCCESS && checksum == word63 &&
        _VekBrelReadEeprom16(handle, 15, &word15) == VEK_SUCCESS) {
        // Bits 9 and 10 select the size. With word 15 at 0x0400 the index is 0x400 >> 9 = 2, which
        // gives 0x40000 bytes, or 256 KB. The mask keeps the index within 0 to 3.
        usable = kFlashSizes[(word15 & 0x600) >> 9];
    }
    flash.FlashChipSize = chip_size;
    // The smaller size wins, so the mapping never runs past the end of the chip. A 128 KB chip
    // with an EEPROM setting of 256 KB is mapped for 128 KB.
    const uint32_t mapped_size = chip_size < usable ? chip_size : usable;
    mapped = nullptr;
    size = mapped_size;
    if (mapped_size != 0 && VekMmapAddress(&mapped, flash.FlashPhysicalAddress, &size) == VEK_SUCCESS &&
        mapped != nullptr) {
        flash.MappedFlashAddress = mapped;
        flash.FlashSize = mapped_size;
        flash.FlashId = chip_id;
    } else {
        // The function still returns success here. The zero ID is what tells later callers, such
        // as _VekBrelGetFlashAddress, that no flash can be used.
        flash.FlashId = 0;
    }
    VekMaskedDebugPrint(kFlashTrace, "Flash chip 0x%04X of %u bytes, %u mapped\n", chip_id, chip_size, mapped_size);
    return VEK_SUCCESS;
}

// ---- The operation slots ---------------------------------------------------------

namespace {

// The registers are reached through the I/O window rather than the mapped set.
constexpr auto Window = &vek_slot_rows::FlagSet<BREL_FLAG_IO_WINDOW>;

using vek_slot_rows::If;
using vek_slot_rows::Unless;

// Each row ties one operation slot to its function. The 32-bit register slots appear twice with
// opposite conditions, so exactly one row of each pair applies: the port version with
// BREL_FLAG_IO_WINDOW, the mapped version without it. Rows with nullptr name operations for which
// this family supplies no function. A new slot function needs a row here.
constexpr vek_slot_rows::Row<vek_slot_rows::InitFlags> kSlotRows[] = {
    {VEK_SLOT(InitializeAdapter, _VekBrelInitializeAdapter)},
    {VEK_SLOT(ReleaseAdapter, _VekBrelReleaseAdapter)},
    {VEK_SLOT(StartAdapter, _VekBrelStartAdapter)},
    {VEK_SLOT(StopAdapter, _VekBrelStopAdapter)},
    {VEK_SLOT(ResetAdapter, _VekBrelResetAdapter)},
    {VEK_SLOT(SetIoMode, _VekBrelSetIoMode)},
    {VEK_SLOT(ToggleAdapterLed, _VekBrelToggleAdapterLed)},
    {VEK_SLOT(GetAdapterFamily, _VekBrelGetAdapterFamily)},
    {VEK_SLOT(GetRegisterSetAddress, _VekBrelGetRegisterSetAddress)},
    {VEK_SLOT(GetRegisterSetIoAddress, _VekBrelGetRegisterSetIoAddress)},
    {VEK_SLOT(SetStoreBadPacket, _VekBrelSetStoreBadPacket)},
    {VEK_SLOT(ReadMacRegister32, _VekBrelReadMacRegisterIo32), If(Window)},
    {VEK_SLOT(ReadMacRegister32, _VekBrelReadMacRegister32), Unless(Window)},
    {VEK_SLOT(WriteMacRegister32, _VekBrelWriteMacRegisterIo32), If(Window)},
    {VEK_SLOT(WriteMacRegister32, _VekBrelWriteMacRegister32), Unless(Window)},
    {VEK_SLOT(ReadMacRegister16, nullptr)},
    {VEK_SLOT(ReadMacRegister8, nullptr)},
    {VEK_SLOT(WriteMacRegister16, nullptr)},
    {VEK_SLOT(WriteMacRegister8, nullptr)},
    {VEK_SLOT(GetPhyAddress, _VekBrelGetPhyAddress)},
    {VEK_SLOT(GetPhyId, _VekBrelGetPhyId)},
    {VEK_SLOT(ReadPhyRegister16, _VekBrelReadPhyRegister16)},
    {VEK_SLOT(WritePhyRegister16, _VekBrelWritePhyRegister16)},
    {VEK_SLOT(SetPhyDevice, _VekBrelSetPhyDevice)},
    {VEK_SLOT(ReadPhyRegister16Ex, _VekGenericReadPhyRegister16Ex)},
    {VEK_SLOT(WritePhyRegister16Ex, _VekGenericWritePhyRegister16Ex)},
    {VEK_SLOT(AllocateTransmitResources, _VekBrelAllocateTransmitResources)},
    {VEK_SLOT(AllocateReceiveResources, _VekBrelAllocateReceiveResources)},
    {VEK_SLOT(FreeTransmitResources, _VekBrelFreeTransmitResources)},
    {VEK_SLOT(FreeReceiveResources, _VekBrelFreeReceiveResources)},
    {VEK_SLOT(SetTransmitUnit, _VekBrelSetTransmitUnit)},
    {VEK_SLOT(SetReceiveUnit, _VekBrelSetReceiveUnit)},
    {VEK_SLOT(SetInterrupts, _VekBrelSetInterrupts)},
    {VEK_SLOT(TransmitDataOnQueue, _VekBrelTransmitDataOnQueue)},
    {VEK_SLOT(TransmitDataOnQueueAndConfirm, _VekBrelTransmitDataOnQueueAndConfirm)},
    {VEK_SLOT(TransmitDescriptorOnQueue, _VekBrelTransmitDescriptorOnQueue)},
    {VEK_SLOT(TransmitDataAndDescriptorOnQueue, _VekBrelTransmitDataAndDescriptorOnQueue)},
    {VEK_SLOT(ReceiveDataOnQueue, _VekBrelReceiveDataOnQueue)},
    {VEK_SLOT(ReceiveDataAndDescriptorOnQueue, _VekBrelReceiveDataAndDescriptorOnQueue)},
    {VEK_SLOT(GetTransmitResourceCountOnQueue, _VekBrelGetTransmitResourceCountOnQueue)},
    {VEK_SLOT(GetReceiveResourceCountOnQueue, _VekBrelGetReceiveResourceCountOnQueue)},
    {VEK_SLOT(GetTxResourceAllocationAmount, _VekBrelGetTxResourceAllocationAmount)},
    {VEK_SLOT(GetRxResourceAllocationAmount, _VekBrelGetRxResourceAllocationAmount)},
    {VEK_SLOT(GetRxControlStructure, _VekBrelGetRxControlStructure)},
    {VEK_SLOT(GetTxControlStructure, _VekBrelGetTxControlStructure)},
    {VEK_SLOT(LoadPackets, _VekBrelLoadPackets)},
    {VEK_SLOT(TransmitPackets, _VekBrelTransmitPackets)},
    {VEK_SLOT(ResetLink, _VekBrelResetLink)},
    {VEK_SLOT(GetLinkState, _VekBrelGetLinkState)},
    {VEK_SLOT(GetLinkSettings, _VekBrelGetLinkSettings)},
    {VEK_SLOT(HasLinkChanged, _VekBrelHasLinkChanged)},
    {VEK_SLOT(GetLinkCapabilities, _VekBrelGetLinkCapabilities)},
    {VEK_SLOT(GetFlowControlPauseTime, _VekBrelGetFlowControlPauseTime)},
    {VEK_SLOT(SetFlowControlPauseTime, _VekBrelSetFlowControlPauseTime)},
    {VEK_SLOT(GetMediaType, _VekBrelGetMediaType)},
    {VEK_SLOT(ReadAdapterMacAddress, _VekBrelReadAdapterMacAddress)},
    {VEK_SLOT(GetEepromSize, _VekBrelGetEepromSize)},
    {VEK_SLOT(ReadEeprom16, _VekBrelReadEeprom16)},
    {VEK_SLOT(WriteEeprom16, _VekBrelWriteEeprom16)},
    {VEK_SLOT(UpdateEepromChecksum, _VekBrelUpdateEepromChecksum)},
    {VEK_SLOT(CalculateEepromChecksum, _VekBrelCalculateEepromChecksum)},
    {VEK_SLOT(WriteEepromImage, _VekBrelWriteEepromImage)},
    {VEK_SLOT(WriteEepromImageToBuffer, _VekGenericWriteEepromImageToBuffer)},
    {VEK_SLOT(GetFlashAddress, _VekBrelGetFlashAddress)},
    {VEK_SLOT(EnableFlashWrites, _VekBrelEnableFlashWrites)},
    {VEK_SLOT(DisableFlashWrites, _VekBrelDisableFlashWrites)},
    {VEK_SLOT(GetFlashSize, nullptr)},
    {VEK_SLOT(GetFlashChipId, nullptr)},
    {VEK_SLOT(GetFlashChipIdString, nullptr)},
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
    {VEK_SLOT(Reserved226, nullptr)},
    {VEK_SLOT(GetAdapterStatistics, _VekBrelGetAdapterStatistics)},
    {VEK_SLOT(ClearAdapterStatistics, _VekBrelClearAdapterStatistics)},
    {VEK_SLOT(UpdateTxRxStatistics, _VekBrelUpdateTxRxStatistics)},
    {VEK_SLOT(GetHwStatFailures, _VekBrelGetHwStatFailures)},
    {VEK_SLOT(GetFifoSize, _VekBrelGetFifoSize)},
    {VEK_SLOT(ReadFifo32, _VekBrelReadFifo32)},
    {VEK_SLOT(GetFifoRange, _VekBrelGetFifoRange)},
    {VEK_SLOT(GetRxControlStructureForQueue, nullptr)},
    {VEK_SLOT(GetTxControlStructureForQueue, nullptr)},
    {VEK_SLOT(InitAdapterFunctions, _VekBrelInitAdapterFunctions)},
};
// The table is checked while compiling, so a row that breaks the rules of Sound stops the build
// rather than showing up on an adapter.
static_assert(vek_slot_rows::Sound(kSlotRows));

}  // namespace

// Called during the open and also listed in the table itself, so the slots can be filled again
// with other flags. It shares kSlotRows with _VekBrelSetIoMode, which keeps both ways of choosing
// the register functions in step.
VEK_STATUS _VekBrelInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t flags) {
    return vek_slot_rows::FillForInitFlags(kSlotRows, handle, flags);
}

// Mode 1 takes the I/O window, mode 2 flag 0x1, any other the mapped set.
VEK_STATUS _VekBrelSetIoMode(VEK_ADAPTER_HANDLE handle, uint32_t mode, uint32_t) {
    return vek_slot_rows::SetIoModeByInitFlag(kSlotRows, handle, mode, BREL_FLAG_IO_WINDOW);
}

uint32_t _VekBrelGetAdapterFamily(VEK_ADAPTER_HANDLE) { return 2; }

uint32_t _VekBrelGetMediaType(VEK_ADAPTER_HANDLE) { return 1; }

void* _VekBrelGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical) {
    // Cleared before the handle check, so a caller with an invalid handle gets a physical address
    // of 0 along with the null pointer.
    if (physical != nullptr) *physical = 0;
    if (!VEK_HANDLE_VALID(handle)) return nullptr;
    if (physical != nullptr) *physical = handle->RegisterSetPhysical;
    // The cast drops the volatile qualifier, because the slot returns a plain pointer. Callers
    // that access registers through it have to add volatile again.
    return const_cast<uint8_t*>(handle->RegisterSet);
}

uint32_t _VekBrelGetRegisterSetIoAddress(VEK_ADAPTER_HANDLE handle) {
    // A result of 0 can mean an invalid handle or an adapter without an I/O window; the two are
    // not told apart.
    return VEK_HANDLE_VALID(handle) ? handle->IoPortBase : 0;
}

// ---- Registers -------------------------------------------------------------------

VEK_STATUS _VekBrelReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The whole four bytes must fit in the 128 KB set, so the highest offset accepted is 0x1FFFC.
    // On this and the other error returns the caller's value is left untouched.
    if (!InsideWindow(offset)) return VEK_BREL_INVALID_MAC_REGISTER;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->RegisterSet == nullptr) return VEK_MEMORY_NOT_MAPPED;
    *value = VekReadRegister32(handle->RegisterSet + offset);
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (!InsideWindow(offset)) return VEK_BREL_INVALID_MAC_REGISTER;
    if (handle->RegisterSet == nullptr) return VEK_MEMORY_NOT_MAPPED;
    VekWriteRegister32(handle->RegisterSet + offset, value);
    return VEK_SUCCESS;
}

// The I/O window: the offset goes to port base + 0, the data moves at +4.
VEK_STATUS _VekBrelReadMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Without a port base the accesses below would go to ports 0 and 4, which do not belong to the
    // adapter.
    if (handle->IoPortBase == 0) return VEK_IO_FAILURE;
    if (!InsideWindow(offset)) return VEK_BREL_INVALID_MAC_REGISTER;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    // The offset must be written immediately before the data access, because the data port acts on
    // the last offset selected. With a base of 0xE000, reading register 0x8 writes 8 to port
    // 0xE000 and then reads port 0xE004.
    VekWritePort32(handle->IoPortBase, offset);
    *value = VekReadPort32(static_cast<uint16_t>(handle->IoPortBase + 4));
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelWriteMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->IoPortBase == 0) return VEK_IO_FAILURE;
    if (!InsideWindow(offset)) return VEK_BREL_INVALID_MAC_REGISTER;
    // The same pair as in the read: select the register first, then move the data. Another window
    // access between the two would send the value to the wrong register.
    VekWritePort32(handle->IoPortBase, offset);
    VekWritePort32(static_cast<uint16_t>(handle->IoPortBase + 4), value);
    return VEK_SUCCESS;
}

// ---- Flash -----------------------------------------------------------------------

VEK_STATUS _VekBrelGetFlashAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical, void** mapped) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (mapped == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_FLASH_INFO& flash = handle->FlashInfo;
    // All three have to be present. The ID is 0 when the final mapping failed, and the pointer is
    // null when the adapter was opened without BREL_FLAG_FLASH. Neither output is written in these
    // cases.
    if (flash.FlashId == 0 || flash.FlashPhysicalAddress == 0 || flash.MappedFlashAddress == nullptr) {
        return VEK_FLASH_DOES_NOT_EXIST;
    }
    *mapped = flash.MappedFlashAddress;
    if (physical != nullptr) *physical = flash.FlashPhysicalAddress;
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelEnableFlashWrites(VEK_ADAPTER_HANDLE handle) {
    // The register is written as a whole without being read first. It goes through the general
    // register call, not a fixed accessor, so it suits either I/O mode.
    return VekWriteMacRegister32(handle, BREL_EECD, 0x20);
}

VEK_STATUS _VekBrelDisableFlashWrites(VEK_ADAPTER_HANDLE handle) {
    return VekWriteMacRegister32(handle, BREL_EECD, 0x10);
}

// ---- Handle checks and control-structure addresses --------------------------------

VEK_STATUS _VekBrelCheckHandle(VEK_ADAPTER_HANDLE handle) {
    return VEK_HANDLE_VALID(handle) ? VEK_SUCCESS : VEK_INVALID_ADAPTER_HANDLE;
}

// Stricter than _VekBrelCheckHandle: the family block must exist as well, which rules out an
// adapter that has been released.
VEK_STATUS _VekBrelCheckAdapter(VEK_ADAPTER_HANDLE handle) {
    return VEK_HANDLE_VALID(handle) && BrelInterface(handle) != nullptr ? VEK_SUCCESS : VEK_INVALID_ADAPTER_HANDLE;
}

// The address points into the family block itself, not to a copy. Changes made through it act on
// the live record, and it must not be used after the adapter is released.
VEK_STATUS _VekBrelGetTxControlAddress(VEK_ADAPTER_HANDLE handle, void** record) {
    if (!VEK_HANDLE_VALID(handle) || BrelInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    *record = &BrelInterface(handle)->Tx;
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelGetRxControlAddress(VEK_ADAPTER_HANDLE handle, void** record) {
    if (!VEK_HANDLE_VALID(handle) || BrelInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    *record = &BrelInterface(handle)->Rx;
    return VEK_SUCCESS;
}

// ---- Lifecycle -------------------------------------------------------------------

VEK_STATUS _VekBrelStartAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEntryTrace, "Entering _VekBrelStartAdapter\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_BREL_ADAPTER_INTERFACE* block = BrelInterface(handle);
    // An adapter that is already running, or that has no family block, counts as success and
    // nothing is touched. To start a running adapter afresh it has to be stopped first, as
    // _VekBrelResetAdapter does.
    if (block == nullptr || block->Hw.adapter_stopped == 0) return VEK_SUCCESS;
    sorb_hw* hw = &block->Hw;
    // Without BREL_FLAG_TXRX neither the hardware initialisation nor the rings are set up, and the
    // start only reports success.
    const bool full = (handle->InitFlags & BREL_FLAG_TXRX) != 0;
    BOOLEAN initialised = FALSE;
    // The hardware is initialised once and then skipped on later starts. _VekBrelResetAdapter
    // clears HardwareInitialized to make it happen again.
    if (full && !handle->HardwareInitialized) {
        uint32_t level = kNotPushed;
        VekPushDebugPrintMask(kResetTrace, kSharedTrace, &level, TRUE);
        (void)sorb_get_ee_mac_addr(hw, hw->mac_addr);
        initialised = sorb_init_hw(hw);
        // Undone only if the push changed level from kNotPushed, so pushes and pops stay balanced.
        if (level != kNotPushed) VekPopDebugPrintMask(kResetTrace, level);
        handle->HardwareInitialized = TRUE;
    }
    if (full) {
        // Both sets of resources must exist before the rings are set up below, because the setup
        // functions give the hardware the descriptor locations.
        VEK_STATUS status = _VekBrelAllocateTransmitResources(handle, BREL_DEFAULT_DESCRIPTORS, 0);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kInitTrace, "VekBrelStartAdapter failed to allocate TX resources\n");
            return status;
        }
        status = _VekBrelAllocateReceiveResources(handle, BREL_DEFAULT_DESCRIPTORS, 0);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kInitTrace, "VekBrelStartAdapter failed to allocate RX resources\n");
            return status;
        }
        VekMaskedDebugPrint(kInitTrace, "Setting up tx/rx resources and programming HW descriptor ring locations\n");
        _VekBrelSetupReceiveRing(handle);
        _VekBrelSetupTransmitRing(handle);
    }
    // True only when this very call initialised the hardware and that succeeded. A start after a
    // plain stop finds HardwareInitialized already set, leaves initialised at FALSE and takes the
    // other branch.
    if (initialised && full) {
        VekMaskedDebugPrint(kInitTrace, "Setup tctl and rctl registers\n");
        uint32_t value = 0;
        VekWriteMacRegister32(handle, BREL_TCTL, 5);
        VekReadMacRegister32(handle, BREL_RCTL, &value);
        // The receive control and device control registers are read first and have bits added, so
        // settings made by the initialisation survive. The transmit control register above is
        // simply overwritten.
        VekWriteMacRegister32(handle, BREL_RCTL, value | 0x4038018);
        VekReadMacRegister32(handle, BREL_CTRL, &value);
        VekWriteMacRegister32(handle, BREL_CTRL, value | 0x10);
        VekWriteMacRegister32(handle, BREL_INTERRUPT_THROTTLE, 0xFFFF0000);
    } else {
        VekMaskedDebugPrint(kInitTrace, "Skipping TX/RX register setup.\n");
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelStopAdapter(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    sorb_hw* hw = BrelHw(handle);
    if (hw == nullptr) return VEK_SUCCESS;
    // Interrupts go off before the two units are disabled. The register set must still be mapped
    // at this point, which is why release stops the adapter before it unmaps anything.
    VekSetInterrupts(handle, FALSE);
    VekSetTransmitUnit(handle, FALSE);
    VekSetReceiveUnit(handle, FALSE);
    // Lets the next start do its work. HardwareInitialized is left as it is, so a stop alone does
    // not lead to a new hardware initialisation.
    hw->adapter_stopped = 1;
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelResetAdapter(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    (void)_VekBrelStopAdapter(handle);
    // The link settings go back to their defaults, and the flow control value in the hardware
    // record is copied again so that the two agree before the restart.
    DefaultLinkSettings(&handle->LinkSettings);
    sorb_hw* hw = BrelHw(handle);
    if (hw != nullptr) hw->fc = handle->LinkSettings.AutoNegAdvertisedFlowControl;
    // Together with the stop above, this makes the start run in full: the stop gets it past its
    // early return, and the cleared flag brings back the hardware initialisation when
    // BREL_FLAG_TXRX is set.
    handle->HardwareInitialized = FALSE;
    return _VekBrelStartAdapter(handle);
}

VEK_STATUS _VekBrelReleaseAdapter(VEK_ADAPTER_HANDLE handle) {
    // An adapter with no family block has nothing left to release, so a repeated call returns
    // success.
    if (!VEK_HANDLE_VALID(handle) || BrelInterface(handle) == nullptr) return VEK_SUCCESS;
    if ((handle->InitFlags & BREL_FLAG_TXRX) != 0) {
        VekMaskedDebugPrint(kReleaseTrace, "Stopping adapter\n");
        VekStopAdapter(handle);
        // The wait falls between stopping the units and freeing their resources, so it has to stay
        // ahead of the two free calls.
        VekDelayMilliseconds(10);
    }
    VekMaskedDebugPrint(kReleaseTrace, "Freeing tx/rx resources\n");
    (void)_VekBrelFreeTransmitResources(handle);
    (void)_VekBrelFreeReceiveResources(handle);
    VekMaskedDebugPrint(kReleaseTrace, "Unmapping register set and flash\n");
    // Comes after the stop, which still needs register access, and before the family block is
    // freed.
    UnmapAll(handle);
    VEK_FREE(handle->FamilyPrivate);
    // Clearing the pointer turns a second release into a no-op and makes BrelInterface and BrelHw
    // return null instead of freed memory.
    handle->FamilyPrivate = nullptr;
    return VEK_SUCCESS;
}

}  // extern "C"
