// Opening (with the blank-NVM probe), stopping, resetting (the port quiesce
// and the port reset sequence) and releasing queue-pair adapters, the
// operation slots, and the two register spaces: the 4 KB window and the
// indexed space behind its eight address/data windows (the MDIO command
// register 0x2084 always through window 0, everything else through the
// port's).
#include <cstring>

#include "quib_i.h"
#include "vek_slot_rows.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kEntryTrace = 0x10000;
constexpr VEK_DEBUG_PRINT_MASK kInitTrace = 0x200;
constexpr VEK_DEBUG_PRINT_MASK kTestTrace = 0x100000;
// Upper bound for MaximumPacketSize, and the value _VekQuibGetMaximumFrameSize reports.
constexpr uint32_t kMaxFrame = 2048;
// PhyType value that makes the quiesce write a fixed control word instead of masking the current
// one, and that adds two register writes to the port reset.
constexpr uint32_t kPhyTypeFixedControl = 1;

// High and Low split a 64-bit address for the two %08x fields of the trace: 0x1F0000000 gives
// 0x00000001 and 0xF0000000.
uint32_t High(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
uint32_t Low(uint64_t value) { return static_cast<uint32_t>(value); }

// An open that fails gives back what it took.
VEK_STATUS FailOpen(VEK_ADAPTER_HANDLE handle, VEK_STATUS status) {
    return _VekFailOpening(handle, QUIB_WINDOW_SIZE, status);
}

// The register checks: the whole access inside the 4 KB window.
VEK_STATUS CheckWindow(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    // The handle is tested first because the RegisterSet test below dereferences it.
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Offset 4092 is the last that passes, since 4092 + 4 is exactly 4096; 4093 fails the second
    // test. The first test also rejects huge offsets, for which the sum could wrap where size_t is
    // 32 bits.
    if (offset > QUIB_WINDOW_SIZE - 1 || offset + sizeof(uint32_t) > QUIB_WINDOW_SIZE) {
        return VEK_QUIB_INVALID_MAC_REGISTER;
    }
    if (handle->RegisterSet == nullptr) return VEK_MEMORY_NOT_MAPPED;
    return VEK_SUCCESS;
}

// The MDIO command register is shared by the ports and always goes through
// window 0; everything else through the port's own window.
uint32_t WindowOf(VEK_ADAPTER_HANDLE handle, uint32_t reg) {
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    // With no family block the port is unknown and window 0 is used. Port 1 reaches 0x2800 through
    // window 1, but 0x2084 through window 0.
    return reg == QUIB_MDIO_COMMAND || block == nullptr ? 0 : block->Port;
}

// The status is dropped, so a read that stores nothing, as when CheckWindow refuses it, yields the
// initial 0.
uint32_t ReadMac(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0;
    VekReadMacRegister32(handle, offset, &value);
    return value;
}

uint32_t ReadIndexed(VEK_ADAPTER_HANDLE handle, uint32_t reg) {
    uint32_t value = 0;
    VekReadIndexedMacRegister32(handle, reg, &value);
    return value;
}

}  // namespace

extern "C" {

VEK_QUIB_ADAPTER_INTERFACE* QuibInterface(VEK_ADAPTER_HANDLE handle) {
    // Null stands for both a null handle and an adapter whose family block is not allocated or
    // already released; the lifecycle functions use that as their test for an open adapter.
    return handle != nullptr ? static_cast<VEK_QUIB_ADAPTER_INTERFACE*>(handle->FamilyPrivate) : nullptr;
}

// Port 0 carries its frames on queue pair 16, every other port on 18.
uint32_t _VekQuibNicQueuePair(VEK_ADAPTER_HANDLE handle) {
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    // A missing block counts as port 0 and gives 16.
    return block != nullptr && block->Port != 0 ? 18 : 16;
}

// ---- Opening ---------------------------------------------------------------------

VEK_STATUS _VekQuibInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                     uint32_t init_flags) {
    VekMaskedDebugPrint(kEntryTrace | kInitTrace, "Entering _VekQuibInitializeAdapter\n");
    if (handle == nullptr || device == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(*handle);
    if (adapter == nullptr || !VEK_HANDLE_VALID(adapter)) return VEK_INVALID_ADAPTER_HANDLE;

    adapter->FamilyPrivate = VEK_ALLOCATE(sizeof(VEK_QUIB_ADAPTER_INTERFACE));
    if (adapter->FamilyPrivate == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // The zeroed block has QueuesStarted at 0, so until the queues are started a reset includes
    // the PHY and a release skips the hardware teardown.
    std::memset(adapter->FamilyPrivate, 0, sizeof(VEK_QUIB_ADAPTER_INTERFACE));
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(adapter);

    adapter->MacType = _VekQuibClaim(adapter->VendorId, adapter->DeviceId);
    // A MacType of 0 means the vendor and device pair was not claimed, and the open ends before
    // PCI access is enabled or anything is mapped.
    if (adapter->MacType == 0) return FailOpen(adapter, VEK_QUIB_ADAPTER_INITIALIZATION_FAILED);

    // Comes before the mapping and the first register access, which need the device to respond to
    // memory cycles.
    if ((init_flags & QUIB_FLAG_ENABLE_PCI) != 0) VekEnablePciDeviceAccess(&location, TRUE);

    const uint64_t physical = VekGetDeviceResourceAddress(device, 0, VEK_RESOURCE_TYPE_MEMORY);
    // A register set that is already present is kept and not mapped a second time.
    if (physical != 0 && adapter->RegisterSet == nullptr) {
        void* mapped = nullptr;
        uint32_t size = QUIB_WINDOW_SIZE;
        if (VekMmapAddress(&mapped, physical, &size) == VEK_SUCCESS && mapped != nullptr) {
            adapter->RegisterSet = static_cast<volatile uint8_t*>(mapped);
            adapter->RegisterSetPhysical = physical;
        }
    }
    // Catches every way to end up without a window: no physical address, a failed mapping, or a
    // mapping that returned null.
    if (adapter->RegisterSet == nullptr) {
        VekMaskedDebugPrint(kInitTrace, "Register set address is NULL. Cannot continue init\n");
        return FailOpen(adapter, VEK_QUIB_ADAPTER_INITIALIZATION_FAILED);
    }
    VekMaskedDebugPrint(kInitTrace, "Hardware physical address: 0x%08x'%08x\n", High(adapter->RegisterSetPhysical),
                        Low(adapter->RegisterSetPhysical));
    adapter->IoPortBase = 0;

    block->RegisterSet = adapter->RegisterSet;
    block->Adapter = adapter;
    block->DeviceId = adapter->DeviceId;
    block->VendorId = adapter->VendorId;
    block->SubsystemId = adapter->SubsystemId;
    block->SubsystemVendorId = adapter->SubsystemVendorId;
    block->Revision = adapter->RevisionId;
    // The low five bits of DeviceFunction hold the PCI device number and the next three the
    // function, which serves as the port: 0x23 is device 3, function 1, so port 1. The mask keeps
    // the port within 0 to 7, matching the eight windows. It must be set before the first indexed
    // access, because WindowOf reads it.
    block->Port = static_cast<uint8_t>((location.DeviceFunction >> 5) & 7);

    // The slots are filled before the generic Vek calls further down, such as the NVM probe.
    _VekQuibInitAdapterFunctions(adapter, init_flags);
    if ((init_flags & QUIB_FLAG_FLASH) != 0) _VekQuibSetFlashInformation(adapter);

    // A blank NVM is no failure: the adapter opens, but nothing touches the
    // hardware's queues.
    uint16_t flash_word = 0;
    // Both words start at 0 and the read statuses are ignored, so a read that fails without
    // storing a value is not mistaken for a blank part; only a real 0xFFFF counts.
    uint16_t eeprom_word = 0;
    (void)VekReadFlash16(adapter, 5, &flash_word);
    (void)VekReadEeprom16(adapter, 0, &eeprom_word);
    // One blank word is enough. Clearing the flag in InitFlags makes a later reset return right
    // after the stop and makes the release skip stopping, destroying and quiescing.
    if (flash_word == 0xFFFF || eeprom_word == 0xFFFF) adapter->InitFlags &= ~QUIB_FLAG_HARDWARE;

    // The result is ignored, so a PHY that does not initialize does not fail the open.
    if ((init_flags & QUIB_FLAG_PHY) != 0) (void)_VekQuibInitializePhy(adapter);

    block->TxQueueCount = 1;
    block->RxQueueCount = 1;
    VekMaskedDebugPrint(kInitTrace, "Queue Counts: Tx = %d, Rx = %d\n", static_cast<int>(block->TxQueueCount),
                        static_cast<int>(block->RxQueueCount));
    (void)_VekQuibSetDefaultLinkSettings(adapter, &adapter->LinkSettings);
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    // The smaller of the two limits wins: 1024 contiguous bytes give 1024, while 65536 give 2048.
    adapter->MaximumPacketSize = contiguous < kMaxFrame ? contiguous : kMaxFrame;
    return VEK_SUCCESS;
}

// ---- The operation slots ---------------------------------------------------------

namespace {

// Each row ties a slot to its function, and NoFacts means no row depends on a condition. Functions
// without Quib in their name are shared ones, used here unchanged.
constexpr vek_slot_rows::Row<vek_slot_rows::NoFacts> kSlotRows[] = {
    {VEK_SLOT(InitializeAdapter, _VekQuibInitializeAdapter)},
    {VEK_SLOT(ReleaseAdapter, _VekQuibReleaseAdapter)},
    {VEK_SLOT(StopAdapter, _VekQuibStopAdapter)},
    {VEK_SLOT(ResetAdapter, _VekQuibResetAdapter)},
    {VEK_SLOT(InitAdapterFunctions, _VekQuibInitAdapterFunctions)},
    {VEK_SLOT(GetAdapterFamily, _VekQuibGetAdapterFamily)},
    {VEK_SLOT(GetRegisterSetAddress, _VekQuibGetRegisterSetAddress)},
    {VEK_SLOT(ReadMacRegister32, _VekQuibReadMacRegister32)},
    {VEK_SLOT(WriteMacRegister32, _VekQuibWriteMacRegister32)},
    {VEK_SLOT(ReadIndexedMacRegister32, _VekQuibReadIndexedMacRegister32)},
    {VEK_SLOT(WriteIndexedMacRegister32, _VekQuibWriteIndexedMacRegister32)},
    {VEK_SLOT(GetPhyAddress, _VekQuibGetPhyAddress)},
    {VEK_SLOT(GetPhyId, _VekQuibGetPhyId)},
    {VEK_SLOT(ReadPhyRegister16, _VekQuibReadPhyRegister16)},
    {VEK_SLOT(ReadPhyRegister16Ex, _VekQuibReadPhyRegister16Ex)},
    {VEK_SLOT(WritePhyRegister16, _VekQuibWritePhyRegister16)},
    {VEK_SLOT(WritePhyRegister16Ex, _VekQuibWritePhyRegister16Ex)},
    {VEK_SLOT(ReadAdapterMacAddress, _VekQuibReadAdapterMacAddress)},
    {VEK_SLOT(WriteMacAddressToEeprom, _VekQuibWriteMacAddressToEeprom)},
    {VEK_SLOT(GetEepromSize, _VekQuibGetEepromSize)},
    {VEK_SLOT(ReadEeprom16, _VekQuibReadEeprom16)},
    {VEK_SLOT(WriteEeprom16, _VekQuibWriteEeprom16)},
    {VEK_SLOT(UpdateEepromChecksum, _VekQuibUpdateEepromSwChecksum)},
    {VEK_SLOT(CalculateEepromChecksum, _VekQuibCalculateEepromSwChecksum)},
    {VEK_SLOT(WriteEepromImage, _VekQuibWriteEepromImage)},
    {VEK_SLOT(WriteEepromImageToBuffer, _VekQuibWriteEepromImageToBuffer)},
    {VEK_SLOT(GetFlashSize, _VekQuibGetFlashSize)},
    {VEK_SLOT(GetFlashChipId, _VekQuibGetFlashChipId)},
    {VEK_SLOT(GetFlashChipIdString, _VekQuibGetFlashChipIdString)},
    {VEK_SLOT(ReadFlash32, _VekQuibReadFlash32)},
    {VEK_SLOT(ReadFlash16, _VekQuibReadFlash16)},
    {VEK_SLOT(ReadFlash8, _VekQuibReadFlash8)},
    {VEK_SLOT(ReadFlashImage, _VekQuibReadFlashImage)},
    {VEK_SLOT(EraseFlashImage, _VekQuibEraseEntireFlashImage)},
    {VEK_SLOT(WriteFlashImage, _VekQuibWriteFlashImage)},
    {VEK_SLOT(VerifyFlash, _VekVerifyFlash)},
    {VEK_SLOT(FlashWriteStatusRegister, _VekSerialFlashWriteStatusRegister)},
    {VEK_SLOT(GetTransmitResourceCountOnQueue, _VekGetTransmitResourceCountOnQueue)},
    {VEK_SLOT(StartAdapter, _VekQuibStartAdapter)},
};
// Checked at compile time, so a table that Sound rejects stops the build.
static_assert(vek_slot_rows::Sound(kSlotRows));

}  // namespace

// The same slots whatever the flags and the port; the frame and link layers
// add theirs, and every other slot stays empty.
VEK_STATUS _VekQuibInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The common table goes in first and the frame and link layers install on top of it.
    vek_slot_rows::Fill(kSlotRows, vek_slot_rows::NoFacts{}, handle->Functions);
    _VekQuibInstallFrameSlots(handle);
    _VekQuibInstallLinkSlots(handle);
    return VEK_SUCCESS;
}

uint32_t _VekQuibGetAdapterFamily(VEK_ADAPTER_HANDLE) { return 4; }

void* _VekQuibGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical) {
    if (!VEK_HANDLE_VALID(handle)) return nullptr;
    // The physical address is optional; with an invalid handle it is left unwritten.
    if (physical != nullptr) *physical = handle->RegisterSetPhysical;
    // The cast drops volatile, so a caller that reads registers through this pointer has to put it
    // back. The result is null while nothing is mapped.
    return const_cast<uint8_t*>(handle->RegisterSet);
}

// Operations no slot reaches: the frame size and the interrupt cause.
uint32_t _VekQuibGetMaximumFrameSize(VEK_ADAPTER_HANDLE) { return kMaxFrame; }
uint32_t _VekQuibGetInterruptCause(VEK_ADAPTER_HANDLE) { return 0; }

// ---- Registers -------------------------------------------------------------------

VEK_STATUS _VekQuibReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    // Tested before the handle, so a null value pointer gives VEK_INVALID_PARAMETER even when the
    // handle is bad too.
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_STATUS status = CheckWindow(handle, offset);
    // On failure *value is left as the caller set it.
    if (status != VEK_SUCCESS) return status;
    *value = VekReadRegister32(handle->RegisterSet + offset);
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    const VEK_STATUS status = CheckWindow(handle, offset);
    if (status != VEK_SUCCESS) return status;
    VekWriteRegister32(handle->RegisterSet + offset, value);
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibWriteIndexedMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t value) {
    const uint32_t window = WindowOf(handle, reg);
    // The address write selects the register that the data write then reaches, so the order is
    // fixed and no other access to the same window may come between them. For window 0 that
    // includes the MDIO command accesses of the other ports.
    VekWriteMacRegister32(handle, QUIB_WINDOW_ADDRESS(window), reg);
    VekWriteMacRegister32(handle, QUIB_WINDOW_DATA(window), value);
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibReadIndexedMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t window = WindowOf(handle, reg);
    // Reading also writes the window's address register first, so a read disturbs an access in
    // progress on that window just as a write would.
    VekWriteMacRegister32(handle, QUIB_WINDOW_ADDRESS(window), reg);
    VekReadMacRegister32(handle, QUIB_WINDOW_DATA(window), value);
    return VEK_SUCCESS;
}

// ---- Lifecycle -------------------------------------------------------------------

VEK_STATUS _VekQuibStopAdapter(VEK_ADAPTER_HANDLE handle) {
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Only this port's transmit and receive enables are cleared. The queue pairs and QueuesStarted
    // are left alone; reset and release take care of those themselves.
    const uint32_t base = QUIB_PORT_BLOCK(block->Port);
    VekWriteIndexedMacRegister32(handle, base + QUIB_TX_ENABLE, 0);
    VekWriteIndexedMacRegister32(handle, base + QUIB_RX_ENABLE, 0);
    return VEK_SUCCESS;
}

void _VekQuibQuiescePort(VEK_ADAPTER_HANDLE handle) {
    // The block is used without a test, so the adapter must be open; reset and release check that
    // before calling.
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    uint32_t control = ReadMac(handle, QUIB_PORT_CONTROL);
    // The fixed-control PHY type ignores what was read. Otherwise bit 8 picks the mask: when set,
    // bits 16, 17, 20 and 21 are cleared, else only 16 and 20. So 0x00330100 becomes 0x00000100,
    // while 0x00330000 becomes 0x00220000.
    if (block->PhyType == kPhyTypeFixedControl) control = 0xB0EE2840u;
    else control &= (control & 0x100) != 0 ? 0xFFCCFFFFu : 0xFFEEFFFFu;
    VekWriteMacRegister32(handle, QUIB_PORT_CONTROL, control);
    const uint32_t pulse = QUIB_PORT_BLOCK(block->Port) + QUIB_PORT_RESET_PULSE;
    // Bit 0 is raised and then dropped to form the pulse. Each step reads the register afresh, so
    // the other bits are written back as they stand.
    VekWriteIndexedMacRegister32(handle, pulse, ReadIndexed(handle, pulse) | 1u);
    VekWriteIndexedMacRegister32(handle, pulse, ReadIndexed(handle, pulse) & ~1u);
    // Read again after the pulse rather than reusing the value written before it. Both constants
    // share 0x0D; port 0 adds bit 4 and the other ports bit 5.
    control = ReadMac(handle, QUIB_PORT_CONTROL);
    VekWriteMacRegister32(handle, QUIB_PORT_CONTROL, control | (block->Port != 0 ? 0x2Du : 0x1Du));
    // The wait precedes two reads whose values are discarded; they are made for the access itself.
    VekDelayMilliseconds(1);
    (void)ReadIndexed(handle, 0x2800);
    (void)ReadIndexed(handle, 0x2A00);
}

// Reached only from the reset, after the quiesce and when register 0xA0 reads 0x80. Registers
// written as base plus offset belong to this port's block; the plain numbers are the same
// whichever port runs this.
void _VekQuibResetPort(VEK_ADAPTER_HANDLE handle) {
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    const uint32_t base = QUIB_PORT_BLOCK(block->Port);
    VekWriteIndexedMacRegister32(handle, 0x5004, 0x10001);
    VekMaskedDebugPrint(kTestTrace, "Reset register val %x\n", ReadMac(handle, QUIB_PORT_CONTROL));
    if (block->PhyType == kPhyTypeFixedControl) {
        // Both registers are written whatever the port, unlike the pair below, where the port
        // selects one of two addresses that are also 0x200 apart.
        VekWriteIndexedMacRegister32(handle, 0x2834, 0xFF);
        VekWriteIndexedMacRegister32(handle, 0x2A34, 0xFF);
    }
    VekWriteIndexedMacRegister32(handle, block->Port == 0 ? 0x2838 : 0x2A38, 0x11110000);
    VekWriteIndexedMacRegister32(handle, base + 0x2000, 1);
    VekWriteIndexedMacRegister32(handle, base + 0x2004, 0x15);
    VekWriteIndexedMacRegister32(handle, base + 0x2008, 0xFFFF);
    VekWriteIndexedMacRegister32(handle, base + 0x200C, 1);
    VekWriteIndexedMacRegister32(handle, base + 0x2010, 0x3C1);
    VekWriteIndexedMacRegister32(handle, 0x8E8, 0x81800000u);
    // Four registers, 8 apart: 0x5008, 0x5010, 0x5018 and 0x5020.
    for (uint32_t reg = 0x5008; reg <= 0x5020; reg += 8) VekWriteIndexedMacRegister32(handle, reg, 0x1F1F1F1F);
    VekWriteIndexedMacRegister32(handle, 0x10C8, 3);
    VekWriteIndexedMacRegister32(handle, 0x60C0, 0x28E);
    VekWriteIndexedMacRegister32(handle, 0x60B8, 3);
    VekWriteIndexedMacRegister32(handle, 0x60C8, 0x20);
}

// The reset tears the started queues down, quiesces the port, resets the PHY
// (always when the queues were not started, else on request) and creates
// the queues again through the start slot.
VEK_STATUS _VekQuibResetAdapter(VEK_ADAPTER_HANDLE handle) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VekStopAdapter(handle);
    // Without the hardware flag, as after a blank NVM, the reset ends here: the adapter is stopped
    // and not started again.
    if ((handle->InitFlags & QUIB_FLAG_HARDWARE) == 0) return VEK_SUCCESS;
    // Must be worked out before QueuesStarted is cleared below, or the PHY would be reset every
    // time.
    const bool reset_phy = block->QueuesStarted == 0 || block->PhyResetRequest == 1;
    if (block->QueuesStarted != 0) (void)_VekQuibDestroyQueuePairs(handle);
    block->QueuesStarted = 0;
    // Runs after the queue pairs are destroyed, so the port is not pulsed under live queues.
    _VekQuibQuiescePort(handle);
    if (reset_phy) {
        // Only the port sequence depends on this register; the PHY reset that follows runs either
        // way.
        if (ReadIndexed(handle, 0xA0) == 0x80) _VekQuibResetPort(handle);
        (void)_VekQuibResetPhy(handle);
        // The request is used up here, so the next reset with started queues leaves the PHY alone
        // unless asked again.
        block->PhyResetRequest = 0;
    }
    (void)ReadIndexed(handle, 0x2800);
    (void)ReadIndexed(handle, 0x2A00);
    // The start's status is the result of the whole reset; the statuses of the earlier steps are
    // not reported.
    return VekStartAdapter(handle);
}

VEK_STATUS _VekQuibReleaseAdapter(VEK_ADAPTER_HANDLE handle) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The same teardown order as in the reset, done while the registers are still mapped.
    if ((handle->InitFlags & QUIB_FLAG_HARDWARE) != 0 && block->QueuesStarted != 0) {
        (void)_VekQuibStopAdapter(handle);
        (void)_VekQuibDestroyQueuePairs(handle);
        block->QueuesStarted = 0;
        _VekQuibQuiescePort(handle);
    }
    // Records of a start that failed are freed too, with what they hold.
    if (block->QueuePairs != nullptr) (void)_VekQuibResetQueueRecords(handle);
    (void)_VekQuibFreeQueueRecords(handle);
    // Comes after the last register access, since the stop and the quiesce work through this
    // mapping.
    _VekUnmapRegisterSet(handle, QUIB_WINDOW_SIZE);
    VEK_FREE(handle->FamilyPrivate);
    // With the pointer cleared, QuibInterface returns null, so a second release of the same handle
    // is refused instead of freeing the block twice.
    handle->FamilyPrivate = nullptr;
    return VEK_SUCCESS;
}

}  // extern "C"
