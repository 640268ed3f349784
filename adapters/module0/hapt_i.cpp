// Opening and releasing gigabit adapters, the way their registers are
// reached (the mapped register set, the I/O BAR's address and data ports, the
// window in PCI configuration space), and the PHY registers and the pluggable
// module's memory behind them.
//
// The slot filler installs the operations the module has; a slot whose
// operation is not built yet stays empty, and its wrapper answers "Not
// Implemented".
#include <cinttypes>
#include <cstring>

#include "hapt_device.h"
#include "hapt_flash.h"
#include "hapt_i.h"
#include "hapt_link.h"
#include "hapt_nvm.h"
#include "hapt_offload.h"
#include "hapt_slot_facts.h"
#include "hapt_txrx.h"
#include "hapt_virt.h"
#include "shared/pelk_common.h"
#include "shared/pelk_mac.h"
#include "shared/pelk_osdep.h"
#include "shared/pelk_parts_q315.h"
#include "shared/pelk_phy.h"
#include "shared/pelk_setup.h"
#include "shared/pelk_type.h"
#include "vek_flash.h"
#include "vek_settings.h"

namespace {

using hapt::kEntryTrace;
using hapt::kInitTrace;
using hapt::kReleaseTrace;
using hapt::kRegisterWriteTrace;

using hapt::kStatusRegister;
using hapt::kCtrlExtRegister;
constexpr uint32_t kOldPartCtrlExtBits = 0xF10;  // what the oldest parts need set before a PHY access
// Tested with <=, so a MacType of 5 or lower gets the old-part treatment: the hole in the mapped
// register range and the CTRL_EXT preparation before a PHY access.
constexpr uint32_t kLastOldPartCode = 5;       // codes 1 and 3: the two oldest parts
// Both ends are inclusive. On an old part 0x57FC passes this test, while 0x5800 and 0xFFFF are
// refused; 0x10000 is past the hole and is judged by the upper limit alone.
constexpr uint32_t kHoleStart = 0x5800;         // the oldest parts have no registers here
constexpr uint32_t kHoleEnd = 0xFFFF;
// Byte offsets from IoPortBase. A register access writes the register's offset to the address
// port, then reads or writes its value at the data port 4 bytes higher.
constexpr uint32_t kIoAddressPort = 0;
constexpr uint32_t kIoDataPort = 4;
using hapt::kMsixWindowSize;
// 16384 bytes, the ceiling for MaximumPacketSize; a host that can't allocate that much contiguous
// memory gets a lower limit.
constexpr uint32_t kMaximumPacketSize = 0x4000;
// A dword index, not a byte offset: 51 * 4 = 0xCC. The command register below is given as a byte
// offset instead, so the two constants are not interchangeable between the 32-bit and 16-bit
// configuration reads.
constexpr uint32_t kPowerManagementControlDword = 51;
constexpr uint32_t kCommandRegisterOffset = 0x04;

// The configuration-space window: the address register at 0x98, the data
// register at 0x9C, the enable bit with the offset.
constexpr uint32_t kCsrAddressDword = 38;
// Dword indexes as well: 38 * 4 = 0x98 and 39 * 4 = 0x9C.
constexpr uint32_t kCsrDataDword = 39;
constexpr uint32_t kCsrEnableFlag = 0x80000000;

// Neither path bit set means the mapped register set. The open refuses both bits together, and
// ChooseFallbackPath leaves exactly one of them set when it succeeds.
constexpr uint32_t kFlagCsrWindow = 0x2;
constexpr uint32_t kFlagIoPorts = 0x4;
constexpr uint32_t kFlagPathMask = kFlagCsrWindow | kFlagIoPorts;
// This bit sends register access through the base driver unconditionally; the next one does so
// only while the adapter is marked BaseDriverOwned.
constexpr uint32_t kFlagBaseDriver = 0x2000;
constexpr uint32_t kFlagBaseDriverWhenNeeded = 0x4000;
constexpr uint32_t kFlagEnablePciDevice = 0x08000000;
// Its absence has the effect: without it _VekHaptInitSharedCode sets reset_disable on the PHY.
constexpr uint32_t kFlagUnloadDriver = 0x10000000;
// Asks for the NVM parameters during the shared code's set-up, and is the condition for the OTP
// slots of the Q401 class.
constexpr uint32_t kFlagNvm = 0x20000000;
// Asks the open to detect the flash. An open for transmit and receive gets it added even when the
// caller left it out.
constexpr uint32_t kFlagFlash = 0x40000000;
using hapt::kFlagTxRx;
// The flash programming mode of a part that runs without a flash.
constexpr uint32_t kVirtualFunctionFlags = 0xFF;

// A device ID with its own short branch in _VekHaptInitSharedCode. That branch returns before the
// code that sets reset_disable, hence the name.
constexpr uint16_t kDeviceIdWithoutPhyResetRule = 0xF0F3;
constexpr uint32_t kMphyPhyId = 0x01410C90;
constexpr uint32_t kM88PolarityPhyId = 0x01410CD0;
constexpr uint32_t kCtrlExtI2cEnable = 0x02000000;
// Values of the register_mode argument of _VekHaptSetIoMode. They are not flag bits and have to be
// translated into the path flags.
constexpr uint32_t kIoModeMapped = 2;
constexpr uint32_t kIoModePorts = 1;

// Codes that reach their registers through configuration space when asked.
bool HasCsrWindow(uint32_t code) {
    // Decides whether the window's slots are installed. The window's registers are set up after a
    // separate range test in _VekHaptConfigurePciCsrWindow, so a part has to pass both before the
    // open settles on this path.
    return code == VEK_MAC_HAPT_HOB2 || code == VEK_MAC_HAPT_HOB_HBX || code == VEK_MAC_HAPT_HOB_HBY ||
           code == VEK_MAC_HAPT_HOB_GEN5 || code > VEK_MAC_HAPT_Q316_VF;
}

// With flag 0x2000 the answer is true whatever the adapter's state; with 0x4000 alone it follows
// BaseDriverOwned. A true answer also makes the open skip ChooseFallbackPath, because registers
// then need neither a mapping nor ports of this module.
bool UsesBaseDriver(const VEK_ADAPTER_STRUCTURE* adapter, uint32_t flags) {
    return (flags & kFlagBaseDriver) != 0 || ((flags & kFlagBaseDriverWhenNeeded) != 0 && adapter->BaseDriverOwned);
}

using hapt::High;
using hapt::Low;

// The first memory resource is the register set; 0x20000 bytes of it are
// mapped, and kept only when STATUS reads through them.
}  // namespace

// There is no status to return: callers look at RegisterSet, where null means that the mapped path
// can't be used. A mapping that already exists is kept, so a later call doesn't map the same range
// twice. MacType must be known before the call, since the test read chooses its offset rules by
// it.
extern "C" void _VekHaptMapRegisterSet(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device) {
    adapter->RegisterSetPhysical = VekGetDeviceResourceAddress(device, 0, VEK_RESOURCE_TYPE_MEMORY);
    if (adapter->RegisterSetPhysical == 0 || adapter->RegisterSet != nullptr) return;
    void* mapped = nullptr;
    uint32_t size = VEK_HAPT_REGISTER_SET_SIZE;
    if (VekMmapAddress(&mapped, adapter->RegisterSetPhysical, &size) == VEK_SUCCESS && mapped != nullptr) {
        // The pointer has to be stored before the test, because the test reads STATUS through
        // adapter->RegisterSet.
        adapter->RegisterSet = static_cast<volatile uint8_t*>(mapped);
        if (_VekHaptTestRegisterAccess(adapter) == VEK_SUCCESS) return;
        // The mapping worked but STATUS did not answer, so the range is given back before the
        // pointer is cleared below.
        VekUnmapAddress(mapped, adapter->RegisterSetPhysical, VEK_HAPT_REGISTER_SET_SIZE);
    }
    // Reached when the mapping failed and when the test read failed. The null pointer is what
    // later sends the open to ChooseFallbackPath.
    adapter->RegisterSet = nullptr;
    adapter->RegisterSetPhysical = 0;
}

// The MSI-X table sits in the third memory resource, or the second when
// there is no third.
extern "C" void _VekHaptMapMsixBar(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device) {
    // The Q314 and the codes above HOB_GEN6 go on; for the others the second window stays
    // untouched.
    const uint32_t code = adapter->MacType;
    if (code != VEK_MAC_HAPT_Q314 && code <= VEK_MAC_HAPT_HOB_GEN6) return;
    uint64_t physical = VekGetDeviceResourceAddress(device, 2, VEK_RESOURCE_TYPE_MEMORY);
    if (physical == 0) physical = VekGetDeviceResourceAddress(device, 1, VEK_RESOURCE_TYPE_MEMORY);
    // Stored before the mapping is tried, since the unmap needs it later. A nonzero address
    // therefore does not prove that the window is mapped; SecondWindow does.
    adapter->SecondWindowPhysical = physical;
    if (physical == 0) return;
    void* mapped = nullptr;
    uint32_t size = kMsixWindowSize;
    // A failed mapping is not reported and does not stop the open. SecondWindow keeps its earlier
    // value, and UnmapWindows goes by that pointer.
    if (VekMmapAddress(&mapped, physical, &size) == VEK_SUCCESS) adapter->SecondWindow = static_cast<volatile uint8_t*>(mapped);
}

namespace {

// Each pointer is cleared after its unmap, so a repeated call finds nothing to do. The physical
// addresses are kept. The casts drop the volatile qualifier, because the unmap call takes a plain
// pointer.
void UnmapWindows(VEK_ADAPTER_STRUCTURE* adapter) {
    if (adapter->SecondWindow != nullptr) {
        VekUnmapAddress(const_cast<uint8_t*>(adapter->SecondWindow), adapter->SecondWindowPhysical, kMsixWindowSize);
        adapter->SecondWindow = nullptr;
    }
    if (adapter->RegisterSet != nullptr) {
        VekUnmapAddress(const_cast<uint8_t*>(adapter->RegisterSet), adapter->RegisterSetPhysical,
                        VEK_HAPT_REGISTER_SET_SIZE);
        adapter->RegisterSet = nullptr;
    }
}

// ---- Transmit and receive of a fully initialised adapter ----------------------

// One control record per queue. A failed allocation leaves the array absent;
// the queue operations answer their failure then.
void AllocateQueueControlArrays(VEK_HAPT_ADAPTER_INTERFACE* block) {
    // The counts come from _VekHaptSetQueueCounts, which must have run before. If they changed
    // afterwards, the arrays would no longer match the loops that walk them.
    const size_t tx_bytes = sizeof(VEK_HAPT_TX_CONTROL) * block->TxQueueCount;
    const size_t rx_bytes = sizeof(VEK_HAPT_RX_CONTROL) * block->RxQueueCount;
    // With no queues one byte is allocated instead of zero, because an allocation of zero bytes
    // may return null. A null array therefore stands for a failed allocation and not for an
    // adapter without queues.
    block->TxQueueControl = static_cast<VEK_HAPT_TX_CONTROL*>(VEK_ALLOCATE(tx_bytes > 0 ? tx_bytes : 1));
    block->RxQueueControl = static_cast<VEK_HAPT_RX_CONTROL*>(VEK_ALLOCATE(rx_bytes > 0 ? rx_bytes : 1));
    // The records start as zeroes, so a release that comes before any ring was set up does not
    // work from leftover heap content. The clear uses the true size, which is 0 bytes for the
    // one-byte placeholder.
    if (block->TxQueueControl != nullptr) std::memset(block->TxQueueControl, 0, tx_bytes);
    if (block->RxQueueControl != nullptr) std::memset(block->RxQueueControl, 0, rx_bytes);
}

// Rings, buffers and the pool, then the two arrays.
void FreeQueues(VEK_ADAPTER_STRUCTURE* adapter) {
    // The interface block holds the counts and both arrays, so this has to run before
    // FamilyPrivate is freed. The release and FailOpen both keep that order.
    VEK_HAPT_ADAPTER_INTERFACE* block = VekHaptInterface(adapter);
    if (block == nullptr) return;
    (void)_VekHaptFreeTransmitResources(adapter);
    // An open can fail before the arrays exist, so the receive side is released only when there is
    // an array and at least one queue.
    if (block->RxQueueControl != nullptr && block->RxQueueCount != 0) (void)_VekHaptFreeReceiveResources(adapter);
    // The arrays go last: the resource routines above still need the per-queue records to find
    // what they have to free.
    if (block->TxQueueControl != nullptr) VEK_FREE(block->TxQueueControl);
    if (block->RxQueueControl != nullptr) VEK_FREE(block->RxQueueControl);
    // Cleared so that a second call does not free the arrays again while the block is still alive.
    block->TxQueueControl = nullptr;
    block->RxQueueControl = nullptr;
}

// The tables an open adapter's features allocated in the adapter structure.
void FreeAdapterTables(VEK_ADAPTER_STRUCTURE* adapter) {
    // These tables hang on the adapter structure and not on the interface block, so freeing
    // FamilyPrivate would not reach them. Each pointer is cleared, because the structure outlives
    // the open and would otherwise carry a dangling pointer into the next one.
    if (adapter->TupleFilterConfiguration.Entries != nullptr) VEK_FREE(adapter->TupleFilterConfiguration.Entries);
    adapter->TupleFilterConfiguration.Entries = nullptr;
    if (adapter->IpsecConfiguration.SaTable != nullptr) {
        VEK_FREE(adapter->IpsecConfiguration.SaTable);
        VekMaskedDebugPrint(kReleaseTrace, "Freed up IpSec SA Info structures.\n");
    }
    adapter->IpsecConfiguration.SaTable = nullptr;
    // Allocated by PrepareTransmitAndReceive for the Q340LAN; for other parts that function leaves
    // the pointer alone.
    if (adapter->Hapt.SavedCtrlExt != nullptr) VEK_FREE(adapter->Hapt.SavedCtrlExt);
    adapter->Hapt.SavedCtrlExt = nullptr;
}

// The driver-loaded indication, the packet buffer split, CTRL_EXT kept for
// the Q340LAN's loopback, the offloads and their defaults.
VEK_STATUS PrepareTransmitAndReceive(VEK_ADAPTER_STRUCTURE* adapter) {
    // Results of the steps here are discarded, apart from the allocation of the saved CTRL_EXT,
    // which is the one failure the caller gets to see.
    const uint32_t code = adapter->MacType;
    (void)_VekHaptSetDriverLoaded(adapter, 1);
    VekMaskedDebugPrint(kInitTrace, "TXRX init flag specified. Repartitioning FIFO\n");
    // All ones marks that no debug level was saved. If the push leaves the value alone there is
    // nothing to restore, and the pop below is skipped.
    uint32_t level = 0xFFFFFFFFu;
    VekPushDebugPrintMask(kInitTrace, kRegisterWriteTrace, &level, TRUE);
    (void)_VekHaptSetPacketBufferAllocation(adapter, 0);
    if (level != 0xFFFFFFFFu) VekPopDebugPrintMask(kInitTrace, level);
    if (code == VEK_MAC_HAPT_Q340LAN) {
        VekMaskedDebugPrint(kInitTrace, "Storing EXT Status register for Dastel loopback restoration\n");
        // Two words: the first takes CTRL_EXT as it is now, the second starts at zero.
        // FreeAdapterTables releases them, both after a failed open and at a normal release.
        auto* saved = static_cast<uint32_t*>(VEK_ALLOCATE(2 * sizeof(uint32_t)));
        // The queue arrays already exist at this point. The caller passes this status to FailOpen,
        // which frees them, so no clean-up is done here.
        if (saved == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
        saved[0] = VekHaptReadRegister(adapter, kCtrlExtRegister);
        saved[1] = 0;
        adapter->Hapt.SavedCtrlExt = saved;
    }
    (void)_VekHaptInitializeOffloadCapabilities(adapter);
    _VekHaptSetDefaultFeatureSettings(adapter);
    if (code == VEK_MAC_HAPT_Q411) {
        (void)_VekHaptSetMphyGbeMode(adapter);
        // The PHY leaves power-down (control register bit 11).
        pelk_hw* hw = VekHaptHw(adapter);
        // The write depends on a successful read. Otherwise the initial 0 would be written back
        // and would clear the other control bits too. With a value of 0x1940 the mask takes away
        // 0x0800 and 0x1140 is written.
        uint16_t control = 0;
        if (pelk_read_phy_reg(hw, 0, &control) == PELK_SUCCESS) {
            (void)pelk_write_phy_reg(hw, 0, static_cast<uint16_t>(control & ~(1u << 11)));
        }
    }
    return VEK_SUCCESS;
}

// Release of a fully initialised adapter: stopped, PHY and hardware reset
// with an EEPROM reload, the driver-loaded indication dropped.
void StopAndResetForRelease(VEK_ADAPTER_STRUCTURE* adapter) {
    // Needs a live interface block and a working register path, so the release calls it before it
    // unmaps or frees anything.
    pelk_hw* hw = VekHaptHw(adapter);
    VekMaskedDebugPrint(kReleaseTrace, "Stopping the adapter\n");
    (void)_VekHaptStopAdapter(adapter);
    VekDelayMilliseconds(10);
    // An id of 0 means that no PHY was identified, so there is nothing to reset.
    if (hw->phy.id != 0) {
        VekMaskedDebugPrint(kReleaseTrace, "Resetting the PHY\n");
        (void)pelk_phy_hw_reset(hw);
    }
    VekMaskedDebugPrint(kReleaseTrace, "Resetting the hardware\n");
    (void)_VekHaptPerformHardwareReset(adapter, TRUE);
    // Cleared after the reset, since the reset discards the set-up that this flag vouches for.
    adapter->HardwareInitialized = FALSE;
    (void)_VekHaptSetDriverLoaded(adapter, 0);
    if (adapter->MacType == VEK_MAC_HAPT_Q316) pelk_shutdown_serdes_link(hw);
}

// A failed open leaves nothing of the module behind.
VEK_STATUS FailOpen(VEK_ADAPTER_STRUCTURE* adapter, VEK_STATUS status) {
    // Takes the status and hands it back, so the open can leave with a single return statement.
    // The queues go first because their release works from the interface block, which is freed
    // further down. Callers must have a block: when its allocation fails, the open returns
    // directly instead of coming here.
    FreeQueues(adapter);
    FreeAdapterTables(adapter);
    UnmapWindows(adapter);
    // A nonzero AddressRegister is the sign that _VekHaptConfigurePciCsrWindow ran and initialised
    // the mutex. Without this test a mutex that was never set up would be destroyed. Clearing the
    // structure removes the sign again.
    if (adapter->CsrWindow.AddressRegister != 0) {
        VekDestroyMutex(&adapter->CsrWindow.Mutex);
        std::memset(&adapter->CsrWindow, 0, sizeof(adapter->CsrWindow));
    }
    VEK_FREE(adapter->FamilyPrivate);
    adapter->FamilyPrivate = nullptr;
    // Empties the slots the open may already have filled, so that no operation runs on the adapter
    // without its interface block.
    _VekClearAdapterFunctions(adapter);
    return status;
}

// No mapped register set, or another path asked for: the configuration-space
// window where the part has one, else the I/O BAR.
VEK_STATUS ChooseFallbackPath(VEK_ADAPTER_STRUCTURE* adapter, uint32_t* flags) {
    // On success exactly one path bit is left in both *flags and InitFlags, and the slots are
    // filled for that path. On failure neither is changed, and the caller ends the open with
    // FailOpen.
    VekMaskedDebugPrint(kInitTrace,
                        "Device could not get mapped memory address or access CSR via PCI I/O or Port I/O was forced\n");
    // Path bits of 0 or 0x2 try the configuration-space window first; 0x4 asks for the ports and
    // skips it. The value 0x6 does not get here, because the open has refused it already.
    if ((*flags & kFlagPathMask) != kFlagIoPorts) {
        const uint32_t csr_flags = (*flags & ~kFlagIoPorts) | kFlagCsrWindow;
        // The slots must be filled before the question below is asked: the support check is itself
        // one of them, and its trial read of STATUS goes through the register slots installed
        // here.
        _VekHaptInitAdapterFunctions(adapter, csr_flags);
        if (VekIsPciCsrSupported(adapter)) {
            *flags = csr_flags;
            // Both copies are updated: the open goes on with flags, while InitFlags stays with the
            // adapter for later calls such as the release.
            adapter->InitFlags = csr_flags;
            return VEK_SUCCESS;
        }
    }
    // A window that was asked for but did not work still falls through to the ports: 0x2 becomes
    // 0x4 here. The stale window bit has to go, because the path tests compare both bits.
    const uint32_t io_flags = (*flags & ~kFlagCsrWindow) | kFlagIoPorts;
    _VekHaptInitAdapterFunctions(adapter, io_flags);
    // The order matters, as the tests stop at the first failure: the host must support port I/O,
    // the device must have an I/O base, and access to the ports must have been granted before the
    // last test really reads STATUS through them.
    if (!VekIsPortIoSupported() || adapter->IoPortBase == 0 || VekEnableIoPortAccess(adapter->IoPortBase) != VEK_SUCCESS ||
        _VekHaptTestRegisterPortIoAccess(adapter) != VEK_SUCCESS) {
        return VEK_ADAPTER_INITIALIZATION_FAILED;
    }
    *flags = io_flags;
    adapter->InitFlags = io_flags;
    return VEK_SUCCESS;
}

// The shared code's status of a PHY or module-memory access, as the module
// answers it.
VEK_STATUS PhyStatus(int32_t result, VEK_STATUS failure) { return result == PELK_SUCCESS ? VEK_SUCCESS : failure; }

}  // namespace

extern "C" {

// ---- Opening and releasing --------------------------------------------------------

VEK_STATUS _VekHaptPrepareAdapterInterface(VEK_ADAPTER_STRUCTURE* adapter) {
    // The two failures leave different states. After a failed allocation there is no block to
    // free; after an unsupported device the block is still attached to the adapter, and the caller
    // has to release it through FailOpen.
    adapter->FamilyPrivate = VEK_ALLOCATE(sizeof(VEK_HAPT_ADAPTER_INTERFACE));
    if (adapter->FamilyPrivate == nullptr) {
        VekMaskedDebugPrint(kInitTrace, "Failed to allocate memory for adapter interface\n");
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    // Later code relies on these zeroes: a PHY id of 0 means not identified, null arrays mean not
    // allocated, and reset_disable starts out false.
    std::memset(adapter->FamilyPrivate, 0, sizeof(VEK_HAPT_ADAPTER_INTERFACE));
    if (!_VekHaptSetAdapterMacType(adapter)) {
        VekMaskedDebugPrint(kInitTrace, "Device appears to not be a supported 1gb device\n");
        return VEK_ADAPTER_INITIALIZATION_FAILED;
    }
    return VEK_SUCCESS;
}

// Works in a fixed order: the block and MAC type, the device's address ranges, a register path
// that answers, the slots, the shared code, link defaults, flash, queue counts and arrays, and
// last the transmit and receive set-up. Later steps use what earlier ones stored, so moving one
// needs care. Once the block exists, failures leave through FailOpen.
VEK_STATUS _VekHaptInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                     uint32_t init_flags) {
    VekMaskedDebugPrint(kEntryTrace | kInitTrace, "Entering _VekHaptInitializeAdapter\n");
    if (handle == nullptr || device == nullptr) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(kInitTrace, "  DeviceInfo      = 0x%p\n", static_cast<void*>(device));
    VekMaskedDebugPrint(kInitTrace, "  Handle          = 0x%p\n", static_cast<void*>(handle));
    VekMaskedDebugPrint(kInitTrace, "  InitFlags       = 0x%08X\n", init_flags);
    uint32_t flags = init_flags;
    // Keeps the low byte of the flags for a virtual function. The path bits survive, while the
    // NVM, flash and base driver requests are dropped: 0x20000004 becomes 0x4.
    if (_VekHaptIsVfDeviceId(device->DeviceId)) flags &= kVirtualFunctionFlags;

    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(*handle);
    if (adapter == nullptr || !VEK_HANDLE_VALID(adapter)) return VEK_INVALID_ADAPTER_HANDLE;
    // Two paths at once are contradictory. The test comes before anything is allocated, so a plain
    // return is enough.
    if ((flags & kFlagPathMask) == kFlagPathMask) return VEK_INVALID_PARAMETER;

    const VEK_STATUS prepared = _VekHaptPrepareAdapterInterface(adapter);
    // Nothing was attached to the adapter in this case, so FailOpen is not used.
    if (prepared == VEK_RESOURCE_ALLOCATION_FAILED) return prepared;
    if (prepared != VEK_SUCCESS) return FailOpen(adapter, prepared);
    VEK_HAPT_ADAPTER_INTERFACE* block = VekHaptInterface(adapter);
    pelk_hw* hw = &block->hw;
    const uint32_t code = adapter->MacType;
    // The low two bits of this dword hold the PCI power state, and 0 is the fully powered one. Any
    // other value ends the open before the registers are touched: a dword ending in binary 11
    // gives 3 and is refused. If the configuration read itself fails, the open goes on.
    if (code == VEK_MAC_HAPT_HOB_HBX) {
        uint32_t power = 0;
        if (VekReadPciConfig32(location, kPowerManagementControlDword, &power) == VEK_SUCCESS && (power & 3) != 0) {
            VekMaskedDebugPrint(kInitTrace, "Resources not available - D3 state\n");
            return FailOpen(adapter, VEK_PCI_DEVICE_IN_D3);
        }
    }
    // Has to come before the mapping, because _VekHaptMapRegisterSet reads STATUS at once and a
    // device whose memory decoding is off would not answer. The last argument is TRUE only when
    // the host supports port I/O and the code is Q305 or higher.
    if ((flags & kFlagEnablePciDevice) != 0) {
        VekMaskedDebugPrint(kInitTrace, "Setting up command register through PCI\n");
        VekEnablePciDeviceAccess(&location, VekIsPortIoSupported() && code >= VEK_MAC_HAPT_Q305 ? TRUE : FALSE);
    }

    // All the address ranges are collected before a path is chosen, since the choice below looks
    // at both RegisterSet and IoPortBase.
    _VekHaptMapRegisterSet(adapter, device);
    VekGetDeviceIoBaseAddress(adapter, device, &adapter->IoPortBase);
    _VekHaptMapMsixBar(adapter, device);

    // Entered when the mapping failed, and also when it worked but the caller named another path.
    // With the base driver in charge a missing mapping is no obstacle, and the step is skipped.
    if (!UsesBaseDriver(adapter, flags) && (adapter->RegisterSet == nullptr || (flags & kFlagPathMask) != 0)) {
        const VEK_STATUS status = ChooseFallbackPath(adapter, &flags);
        if (status != VEK_SUCCESS) return FailOpen(adapter, status);
    }

    VekMaskedDebugPrint(kInitTrace, "Setting up default function mappings ...\n");
    // Fills the slots for the path now settled. The steps that follow go through the slot
    // wrappers, the flash and OTP detection among them, so this can't move down.
    _VekHaptInitAdapterFunctions(adapter, flags);
    (void)_VekHaptLocateFlash(adapter, device);
    (void)VekDetectOtp(adapter);

    std::memset(block->Statistics, 0, sizeof(block->Statistics));
    // The shared code knows the device only through hw, so these fields must be in place before
    // _VekHaptInitSharedCode. register_base is null when the open runs without a mapping.
    hw->adapter = adapter;
    hw->register_base = adapter->RegisterSet;
    hw->io_base = adapter->IoPortBase;
    std::memset(hw->mac.addr, 0, sizeof(hw->mac.addr));
    hw->mac.get_link_status = false;
    // The memory-write-and-invalidate hooks start from the command register
    // as the device has it now.
    uint16_t command = 0;
    // When the read fails, pci_cmd_word keeps the zero it got when the block was cleared.
    if (VekReadPciConfig16(location, kCommandRegisterOffset, &command) == VEK_SUCCESS) hw->bus.pci_cmd_word = command;

    adapter->Stopped = TRUE;
    // Transmit and receive imply the flash step further down, even if the caller did not ask for
    // it. InitFlags is brought into line because the release tests it to decide whether the
    // adapter must be stopped and reset.
    if ((flags & kFlagTxRx) != 0) {
        flags |= kFlagFlash;
        adapter->InitFlags = flags;
    }

    // The hub parts need their flash mapped before the shared code sets up its NVM parameters, so
    // this can't wait for the general flash step below. A failure here ends the open.
    if (VekHaptIsHubLan(code) && (flags & (kFlagNvm | kFlagTxRx)) != 0) {
        const VEK_STATUS status = _VekHaptMapAndIdFlash(adapter);
        if (status != VEK_SUCCESS) return FailOpen(adapter, status);
    }
    (void)_VekHaptInitSharedCode(adapter, flags);
    (void)_VekHaptGetBusInfo(adapter);
    // Runs after _VekHaptInitSharedCode, since the comparison needs the PHY id found there.
    if ((flags & kFlagTxRx) != 0 && !VekHaptIsHubLan(code) && code == VEK_MAC_HAPT_Q411 &&
        hw->phy.id == kMphyPhyId) {
        // Starts at 0, a value that matches none of the cases below and leaves the media type
        // alone.
        uint16_t mode = 0;
        (void)pelk_read_phy_reg(hw, (2u << 16) | 16u, &mode);
        // The mode is the three-bit field in bits 7 to 9: a register value of 0x0100 gives 2, and
        // 0x0080 gives 1. Mode 1 is refused, 2 and 3 choose the media type, and other values
        // change nothing.
        const uint16_t phy_mode = (mode >> 7) & 7;
        if (phy_mode == 1) return FailOpen(adapter, VEK_PHY_MODE_NOT_SUPPORTED);
        if (phy_mode == 2 || phy_mode == 3) {
            const VEK_STATUS status = _VekHaptSetMediaTypeFromPhy(adapter, phy_mode);
            if (status != VEK_SUCCESS) return FailOpen(adapter, status);
        }
    }
    // The defaults are stored in the adapter first and copied to hw from there, so both sides
    // start with the same link settings.
    _VekHaptGetDefaultLinkSettings(adapter, &adapter->LinkSettings);
    _VekHaptLinkSettingsToHw(&adapter->LinkSettings, hw);
    if ((flags & kFlagTxRx) != 0 && VekHaptIsHubLan(code)) {
        uint32_t words = 0;
        (void)VekGetEepromSize(adapter, &words);
    }

    if ((flags & kFlagFlash) != 0) {
        VekMaskedDebugPrint(kInitTrace, "FLASH init specified. Detecting FLASH registers\n");
        _VekHaptInitSerialFlashInterface(adapter);
        _VekHaptInitFlswRegisters(adapter);
        uint32_t size = 0;
        (void)_VekHaptGetFlashSize(adapter, &size);
        // The slots are filled again because SlotFactsOf looks at the flash mapping, which the
        // detection above may have changed. The two family calls come after it: in the other order
        // this fill could put the general operations back over theirs.
        _VekHaptInitAdapterFunctions(adapter, flags);
        _VekQ401InitFlashFunctions(adapter);
        _VekQ406InitFlashFunctions(adapter);
    } else {
        VekMaskedDebugPrint(kInitTrace, "Skipping flash identification. FLASH BAR = 0x%08X'%08X.\n",
                            High(adapter->FlashInfo.FlashPhysicalAddress), Low(adapter->FlashInfo.FlashPhysicalAddress));
        // Without the flash step the identity and sizes are set to a defined nothing, and the null
        // pointer makes SlotFactsOf report the flash as not mapped. The physical address is kept.
        adapter->FlashInfo.FlashId = 0;
        adapter->FlashInfo.FlashSize = 0;
        adapter->FlashInfo.FlashChipSize = 0;
        adapter->FlashInfo.MappedFlashAddress = nullptr;
    }
    // Must come directly before the allocation, which sizes both arrays by these counts.
    _VekHaptSetQueueCounts(adapter, flags);
    AllocateQueueControlArrays(block);

    VekMaskedDebugPrint(kInitTrace, "  PCI-X mode = %s\n", VekIsPciXDevice(&location) ? "TRUE" : "FALSE");
    VekMaskedDebugPrint(kInitTrace, "  Memory BAR = 0x%08X'%08X\n", High(adapter->RegisterSetPhysical),
                        Low(adapter->RegisterSetPhysical));
    VekMaskedDebugPrint(kInitTrace, "  IO BAR     = 0x%04X\n", adapter->IoPortBase);
    VekMaskedDebugPrint(kInitTrace, "  Flash BAR  = 0x%08X'%08X\n", High(adapter->FlashInfo.FlashPhysicalAddress),
                        Low(adapter->FlashInfo.FlashPhysicalAddress));
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    // The smaller of the two wins: a host limit of 0x1000 gives 4096 bytes, while 0x10000 is cut
    // to 0x4000.
    adapter->MaximumPacketSize = contiguous < kMaximumPacketSize ? contiguous : kMaximumPacketSize;
    // Comes last because it uses the slots, the shared code and the queue arrays set up above.
    if ((flags & kFlagTxRx) != 0) {
        const VEK_STATUS status = PrepareTransmitAndReceive(adapter);
        if (status != VEK_SUCCESS) return FailOpen(adapter, status);
    }
    if (code == VEK_MAC_HAPT_Q411) adapter->SidebandAccess = TRUE;
    return VEK_SUCCESS;
}

// Goes backwards through the open: the hardware is quieted while its registers can still be
// reached, then queues, mappings, flash, the block and the tables are released. Steps that use hw
// or the block have to stay above the point where FamilyPrivate is freed. Unlike FailOpen, it
// leaves the operation slots filled.
VEK_STATUS _VekHaptReleaseAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kReleaseTrace, "_VekHaptReleaseAdapter: Begin ");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(handle);
    // An adapter opened for its NVM and registers is neither stopped nor
    // reset.
    if ((adapter->InitFlags & kFlagTxRx) != 0) StopAndResetForRelease(adapter);
    VekMaskedDebugPrint(kReleaseTrace, "Freeing tx/rx resources\n");
    // The block must still exist here, since it holds the queue counts and the control arrays.
    FreeQueues(adapter);
    VekMaskedDebugPrint(kReleaseTrace, "Unmapping registerset and flash\n");
    UnmapWindows(adapter);
    // Codes 57 and 58 reach their flash controller inside the register set:
    // nothing of its own was mapped.
    const bool controller_in_registers =
        adapter->MacType == VEK_MAC_HAPT_HOB_HBY || adapter->MacType == VEK_MAC_HAPT_HOB_GEN5;
    // The pointer lay inside the register set, which was unmapped just above. It is only
    // forgotten: unmapping it as well would release an address that never had a mapping of its
    // own.
    if (adapter->FlashInfo.MappedFlashAddress != nullptr && controller_in_registers) {
        adapter->FlashInfo.MappedFlashAddress = nullptr;
    }
    if (adapter->FlashInfo.MappedFlashAddress != nullptr) {
        // An unmap has to name the length of the mapping, so this must stay in step with the code
        // that maps the flash: 160 bytes for the hub parts, the whole detected flash for the
        // others.
        const uint32_t length = VekHaptIsHubLan(adapter->MacType) ? 160u : adapter->FlashInfo.FlashSize;
        VekUnmapAddress(adapter->FlashInfo.MappedFlashAddress, adapter->FlashInfo.FlashPhysicalAddress, length);
        adapter->FlashInfo.MappedFlashAddress = nullptr;
    }
    // hw lives inside this block, so no call into the shared code may follow for this adapter.
    VEK_FREE(adapter->FamilyPrivate);
    adapter->FamilyPrivate = nullptr;
    FreeAdapterTables(adapter);
    // The same sign as in FailOpen: the mutex exists only if the window was configured. This also
    // holds for an open that tried the window and then settled on the ports.
    if (adapter->CsrWindow.AddressRegister != 0) {
        VekDestroyMutex(&adapter->CsrWindow.Mutex);
        std::memset(&adapter->CsrWindow, 0, sizeof(adapter->CsrWindow));
    }
    return VEK_SUCCESS;
}

// ---- The shared code ------------------------------------------------------------------

// The type's own function-pointer set-up, as the full initialisation and the
// register paths through configuration space need it.
static void InitFunctionPointersForCode(pelk_hw* hw, uint32_t code) {
    // Codes not named here take the Q315 set-up, so a new part lands there unless it gets a branch
    // of its own.
    if (code == VEK_MAC_HAPT_Q401 || code == VEK_MAC_HAPT_Q402) {
        pelk_init_function_pointers_q401(hw);
    } else if (code == VEK_MAC_HAPT_Q406) {
        pelk_init_function_pointers_q406(hw);
    } else {
        pelk_init_function_pointers_q315(hw);
    }
}

// Prepares hw in one of three ways: the short branch for one device ID, the full set-up for
// transmit and receive, or a light one that leaves most of the PHY work to
// _VekHaptSetQ315PhyOperations or to the first PHY access. Results of the shared code are
// discarded, so success means that the steps ran and not that each one worked.
VEK_STATUS _VekHaptInitSharedCode(VEK_ADAPTER_STRUCTURE* adapter, uint32_t flags) {
    pelk_hw* hw = VekHaptHw(adapter);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t code = adapter->MacType;
    if (adapter->DeviceId == kDeviceIdWithoutPhyResetRule) {
        (void)pelk_setup_init_funcs(hw, false);
        (void)pelk_init_mac_params(hw);
        if ((flags & kFlagNvm) != 0) (void)_VekHaptInitNvmParams(adapter);
        if ((flags & kFlagTxRx) != 0) {
            (void)pelk_init_phy_params(hw);
            // Has to follow pelk_init_phy_params, which may install a lock of its own. With both
            // pointers null, the PHY routines run without taking the semaphore.
            hw->phy.ops.acquire = nullptr;
            hw->phy.ops.release = nullptr;
            // Without the semaphore the M88 routines reach nothing: a read
            // that finds no identifier keeps the one the family read.
            const uint32_t family_id = hw->phy.id;
            (void)pelk_get_phy_id(hw);
            if (hw->phy.id == 0) hw->phy.id = family_id;
            if (hw->phy.id == kM88PolarityPhyId) hw->phy.ops.check_polarity = pelk_check_polarity_m88;
        }
        return VEK_SUCCESS;
    }
    // Set before the branches below, so that it is in place when the shared code starts on the
    // PHY. The zeroed block leaves the field false for callers that pass the flag.
    if ((flags & kFlagUnloadDriver) == 0) {
        VekMaskedDebugPrint(kInitTrace, "Disabling phy reset due to no unload driver init flag\n");
        hw->phy.reset_disable = true;
    }
    if ((flags & kFlagTxRx) != 0) {
        if ((flags & kFlagCsrWindow) != 0 && code > VEK_MAC_HAPT_Q316_VF) {
            (void)pelk_setup_init_funcs(hw, true);
            InitFunctionPointersForCode(hw, code);
            pelk_init_mac_ops_generic(hw);
            pelk_init_phy_ops_generic(hw);
            pelk_init_nvm_ops_generic(hw);
            pelk_init_mbx_ops_generic(hw);
            (void)pelk_init_mac_params(hw);
            (void)pelk_init_nvm_params(hw);
            (void)pelk_init_phy_params(hw);
            (void)pelk_init_mbx_params(hw);
        } else {
            (void)pelk_setup_init_funcs(hw, true);
        }
    } else {
        (void)pelk_setup_init_funcs(hw, false);
        // True when registers are not reached through the module's own mapping or ports. The Q316
        // and the parts above its virtual function then need their operations put in by hand.
        const bool other_path = (flags & kFlagCsrWindow) != 0 || UsesBaseDriver(adapter, flags);
        if (other_path && (code == VEK_MAC_HAPT_Q316 || code > VEK_MAC_HAPT_Q316_VF)) {
            // The generic operations go in first and the type's own set-up last, so that what the
            // type installs is what stands when the MAC parameters are initialised.
            pelk_init_mac_ops_generic(hw);
            pelk_init_phy_ops_generic(hw);
            pelk_init_nvm_ops_generic(hw);
            InitFunctionPointersForCode(hw, code);
        }
        (void)pelk_init_mac_params(hw);
        if ((flags & kFlagNvm) != 0) (void)_VekHaptInitNvmParams(adapter);
        // The hub parts are left out because their lock is set just below and their PHY is not
        // handled like the Q315's.
        if (!VekHaptIsHubLan(code)) _VekHaptSetQ315PhyOperations(adapter);
    }
    if (VekHaptIsHubLan(code)) {
        // Placed after the branches so that it replaces whatever lock they installed. The short
        // branch for the single device ID returns earlier and does not get here.
        hw->phy.ops.acquire = pelk_acquire_swflag_sov8lan_kw;
        hw->phy.ops.release = pelk_release_swflag_sov8lan_kw;
    }
    return VEK_SUCCESS;
}

// The PHY operations of an adapter opened without full initialisation: the
// identity, the I2C byte transfers, the PHY lock, and the register access
// and reset that fit how the port reaches its PHY (an SGMII port over I2C
// needs the I2C enable).
void _VekHaptSetQ315PhyOperations(VEK_ADAPTER_STRUCTURE* adapter) {
    pelk_hw* hw = VekHaptHw(adapter);
    if (hw == nullptr) return;
    (void)pelk_get_phy_id(hw);
    // Only the Q315 family has the PHY lock in SW_FW_SYNC and these routines;
    // the older families keep the PHY operations their set-up installed.
    if (hw->mac.type < pelk_q315 || hw->mac.type > pelk_q406) return;
    // The operations are written straight into hw and replace what the set-up chose. Only types
    // from pelk_q315 to pelk_q406 get this far.
    pelk_phy_operations* ops = &hw->phy.ops;
    ops->read_i2c_byte = pelk_read_i2c_byte_generic;
    ops->write_i2c_byte = pelk_write_i2c_byte_generic;
    ops->acquire = pelk_acquire_phy_q315;
    ops->release = pelk_release_phy_q315;
    ops->commit = pelk_phy_sw_reset_generic;
    // Read once and used for both branches, so the write back changes the I2C enable bit and keeps
    // the others: 0x00000010 becomes 0x02000010 for an SGMII port and stays 0x00000010 otherwise.
    const uint32_t ctrl_ext = pelk_read_reg(hw, kCtrlExtRegister);
    if (pelk_sgmii_active_q315(hw)) {
        pelk_write_reg(hw, kCtrlExtRegister, ctrl_ext | kCtrlExtI2cEnable);
        ops->reset = pelk_phy_hw_reset_sgmii_q315;
    } else {
        pelk_write_reg(hw, kCtrlExtRegister, ctrl_ext & ~kCtrlExtI2cEnable);
        ops->reset = pelk_phy_hw_reset_generic;
    }
    // This test has to come before the type tests. A Q320 whose SGMII port is reached over I2C
    // would otherwise get the Q320 routines, which do not go that way. An SGMII port that uses
    // MDIO falls through to the routines of its type, but keeps the SGMII reset chosen above.
    if (pelk_sgmii_active_q315(hw) && !pelk_sgmii_uses_mdio_q315(hw)) {
        ops->read_reg = pelk_read_phy_reg_sgmii_q315;
        ops->write_reg = pelk_write_phy_reg_sgmii_q315;
    } else if (hw->mac.type >= pelk_q320 && hw->mac.type <= pelk_q411) {
        ops->read_reg = pelk_read_phy_reg_q320;
        ops->write_reg = pelk_write_phy_reg_q320;
    } else if (hw->mac.type == pelk_q401 || hw->mac.type == pelk_q402) {
        ops->read_reg = pelk_read_phy_reg_tzq;
        ops->write_reg = pelk_write_phy_reg_tzq;
    } else {
        ops->read_reg = pelk_read_phy_reg_nuq;
        ops->write_reg = pelk_write_phy_reg_nuq;
    }
}

}  // extern "C"

// ---- The operation slots ------------------------------------------------------------

namespace hapt {

// Takes a snapshot for one fill of the slots. Nothing refreshes it, so when the flash mapping or
// the base driver connection changes, _VekHaptInitAdapterFunctions must run again before the slots
// follow. The handle is used unchecked; the fill checks it before the call.
SlotFacts SlotFactsOf(VEK_ADAPTER_HANDLE handle, uint32_t flags) {
    SlotFacts facts = {};
    facts.code = handle->MacType;
    facts.flags = flags;
    facts.vf_device = _VekHaptIsVfDeviceId(handle->DeviceId) != FALSE;
    facts.base_driver = UsesBaseDriver(handle, flags);
    // Flash access through the I/O BAR: asked for with 0x200, which _VekHaptSetIoMode sets for
    // flash mode 1, or implied by a Q305 on a PCI-X bus.
    facts.io_flash =
        (flags & 0x200) != 0 || (facts.code == VEK_MAC_HAPT_Q305 && VekIsPciXDevice(&handle->Location));
    facts.flash_mapped = handle->FlashInfo.MappedFlashAddress != nullptr;
    facts.driverless_unmapped = VekIsDriverlessMode() && !VekIsMappingToUserSpaceEnabled();
    facts.base_connection = handle->BaseDriverConnection >= 0;
    return facts;
}

}  // namespace hapt

namespace {

using namespace hapt;

// Conditions for the rows below. They look at the facts alone and not at the adapter, so the rows
// of one fill all judge the same state.
bool Q401ClassWithNvm(const SlotFacts& f) { return Q401Class(f) && (f.flags & kFlagNvm) != 0; }
bool FromQ311(const SlotFacts& f) { return f.code >= VEK_MAC_HAPT_Q311; }
bool VfDevice(const SlotFacts& f) { return f.vf_device; }
bool Q316OrAboveVf(const SlotFacts& f) { return IsQ316(f) || AboveVf(f); }
bool PoolClassifier(const SlotFacts& f) { return f.code == VEK_MAC_HAPT_SOV10 || AboveHobGen6(f); }
bool AboveSov9(const SlotFacts& f) { return f.code > VEK_MAC_HAPT_SOV9; }
// The window bit must stand alone and the part must have a window. The same test picks the
// register slots, the support check and the trace message, which keeps the three in agreement.
bool CsrWindowPath(const SlotFacts& f) { return (f.flags & kFlagPathMask) == kFlagCsrWindow && HasCsrWindow(f.code); }

// The register path: the base driver's when it holds the device, else the
// I/O ports or the configuration-space window when asked for, else the
// mapped register set.
enum RegisterPath : uint32_t { kMappedRegisters, kCsrWindowRegisters, kIoPortRegisters, kBaseDriverRegisters };
// Gives exactly one path for any set of facts, so one pair of the register rows applies per fill.
// The base driver wins over the path bits; 0x4 gives the ports; 0x2 gives the window, or the
// mapped registers on a part that has no window.
uint32_t RegisterPathOf(const SlotFacts& f) {
    if (f.base_driver) return kBaseDriverRegisters;
    if ((f.flags & kFlagPathMask) == kFlagIoPorts) return kIoPortRegisters;
    return CsrWindowPath(f) ? kCsrWindowRegisters : kMappedRegisters;
}

// A row without a condition applies at each fill. An If row paired with an Unless row holding
// nullptr empties the slot on parts that lack the operation; an If row standing alone leaves the
// slot as an earlier fill had it. Overrides marks a row meant to replace one above it, so it has
// to stay below that row.
constexpr SlotRow kSlotRows[] = {
    // Opening, the NVM words, the PHY registers and the register set.
    {VEK_SLOT(InitializeAdapter, _VekHaptInitializeAdapter)},
    {VEK_SLOT(ReleaseAdapter, _VekHaptReleaseAdapter)},
    {VEK_SLOT(InitAdapterFunctions, _VekHaptInitAdapterFunctions)},
    {VEK_SLOT(SetIoMode, _VekHaptSetIoMode)},
    {VEK_SLOT(ForceAccessToFlashByRegisters, _VekHaptForceAccessToFlashByRegisters)},
    {VEK_SLOT(ReadAdapterMacAddress, _VekHaptReadAdapterMacAddress)},
    {VEK_SLOT(GetEepromSize, _VekHaptGetEepromSize)},
    {VEK_SLOT(ManuallyDetectEeprom, _VekHaptManuallyDetectEeprom)},
    {VEK_SLOT(ReadEeprom16, _VekHaptReadEeprom16)},
    {VEK_SLOT(ReadEepromBuffer16, _VekHaptReadEepromBuffer16)},
    {VEK_SLOT(WriteEeprom16, _VekHaptWriteEeprom16)},
    {VEK_SLOT(CalculateEepromChecksum, _VekHaptCalculateEepromChecksum)},
    {VEK_SLOT(ValidateEepromChecksum, _VekHaptValidateEepromChecksum)},
    {VEK_SLOT(UpdateEepromChecksum, _VekHaptUpdateEepromChecksum)},
    {VEK_SLOT(GetLanPort, _VekHaptGetLanPort)},
    {VEK_SLOT(GetMediaType, _VekHaptGetMediaType)},
    {VEK_SLOT(GetLinkCapabilities, _VekHaptGetLinkCapabilities)},
    {VEK_SLOT(CheckOverheating, _VekQ410CheckOverheating), If(Q410Class)},
    {VEK_SLOT(CheckOverheating, nullptr), Unless(Q410Class)},
    {VEK_SLOT(ReadPhyRegister16, _VekHaptReadPhyRegister16)},
    {VEK_SLOT(WritePhyRegister16, _VekHaptWritePhyRegister16)},
    {VEK_SLOT(ReadI2CEeprom8, _VekHaptReadI2CEeprom8)},
    {VEK_SLOT(WriteI2CEeprom8, _VekHaptWriteI2CEeprom8)},
    {VEK_SLOT(GetRegisterSetAddress, _VekHaptGetRegisterSetAddress)},
    {VEK_SLOT(GetRegisterSetIoAddress, _VekHaptGetRegisterSetIoAddress)},
    {VEK_SLOT(GetUltData, _VekHaptGetUltData)},

    // The firmware of the Q410 and Q401 classes (the Q401's version reader
    // replaces the Q410's) and the OTP of the Q401 class. The OTP slots come
    // only with NVM access; a refill without it leaves them as they were, as
    // it leaves the LED slot of the older parts. What a part without a flash
    // does with its OTP is in the flash rows, which know whether it has one.
    {VEK_SLOT(GetOtpVersion, _VekHaptGetOtpVersion), If(Q401Class)},
    {VEK_SLOT(GetOtpVersion, nullptr), Unless(Q401Class)},
    {VEK_SLOT(BlinkAdapterLeds, _VekQ410BlinkAdapterLeds), If(AboveQ320)},
    {VEK_SLOT(GetFirmwareVersion, _VekQ410GetFirmwareVersion), If(AboveQ320)},
    {VEK_SLOT(GetFirmwareVersion, _VekQ401GetFirmwareVersion), If(Q401Class), Overrides},
    {VEK_SLOT(LoadFirmware, _VekQ402LoadFirmware), If(Q401Class)},
    {VEK_SLOT(GetFirmwareStatus, _VekQ401GetFirmwareStatus), If(Q401Class)},
    {VEK_SLOT(InitializeOtp, _VekQ401InitializeOtp), If(Q401ClassWithNvm)},
    {VEK_SLOT(IsOtpAvailable, _VekQ401IsOtpAvailable), If(Q401ClassWithNvm)},
    {VEK_SLOT(GetOtpSize, _VekGetOtpSize), If(Q401ClassWithNvm)},
    {VEK_SLOT(ReadOtp32, _VekQ401ReadOtp32), If(Q401ClassWithNvm)},
    {VEK_SLOT(WriteOtp32, _VekQ401WriteOtp32), If(Q401ClassWithNvm)},
    {VEK_SLOT(ReadOtp, _VekReadOtp), If(Q401ClassWithNvm)},
    {VEK_SLOT(WriteOtp, _VekWriteOtp), If(Q401ClassWithNvm)},
    {VEK_SLOT(GetOtpLockBit, _VekQ401GetOtpLockBit), If(Q401ClassWithNvm)},
    {VEK_SLOT(SetOtpLockBit, _VekQ401SetOtpLockBit), If(Q401ClassWithNvm)},
    {VEK_SLOT(GetOtpProtectionStatus, _VekQ401GetOtpProtectionStatus), If(Q401ClassWithNvm)},
    {VEK_SLOT(GetAvailableOtpSize, _VekGetAvailableOtpSize), If(Q401ClassWithNvm)},

    // The core's generic operations the family uses: MSI and MSI-X and the
    // transmit resource count.
    {VEK_SLOT(ReadMsixMemory32, _VekGenericReadMsixMemory32)},
    {VEK_SLOT(WriteMsixMemory32, _VekGenericWriteMsixMemory32)},
    {VEK_SLOT(GetMsixMemorySize, _VekHaptGetMsixMemorySize)},
    {VEK_SLOT(GetAdapterMsiXInterruptMask, _VekHaptGetAdapterMsiXInterruptMask)},
    {VEK_SLOT(GetTransmitResourceCountOnQueue, _VekGetTransmitResourceCountOnQueue)},
    {VEK_SLOT(GetMsiCapabilities, _VekGenericGetMsiCapabilities), If(FromQ311)},
    {VEK_SLOT(GetMsiCapabilities, nullptr), Unless(FromQ311)},
    {VEK_SLOT(GetMsiXCapabilities, _VekGenericGetMsiXCapabilities), If(Q314OrAboveHobGen6)},
    {VEK_SLOT(GetMsiXCapabilities, nullptr), Unless(Q314OrAboveHobGen6)},

    // Start, stop and reset, the queues and units, and the capability and
    // link answers.
    {VEK_SLOT(StartAdapter, _VekHaptStartAdapter)},
    {VEK_SLOT(StopAdapter, _VekHaptStopAdapter)},
    {VEK_SLOT(ResetAdapter, _VekHaptVfResetAdapter), If(VfDevice)},
    {VEK_SLOT(ResetAdapter, _VekHaptResetAdapter), Unless(VfDevice)},
    {VEK_SLOT(CalculateMaxPacketSize, _VekHaptCalculateMaxPacketSize)},
    {VEK_SLOT(ReadPartNumberString, _VekHaptReadPartNumberString)},
    {VEK_SLOT(AllocateTransmitResources, _VekHaptAllocateTransmitResources)},
    {VEK_SLOT(AllocateReceiveResources, _VekHaptAllocateReceiveResources)},
    {VEK_SLOT(FreeTransmitResources, _VekHaptFreeTransmitResources)},
    {VEK_SLOT(FreeReceiveResources, _VekHaptFreeReceiveResources)},
    {VEK_SLOT(FreeReceiveResourcesPerQueue, _VekHaptFreeReceiveResourcesPerQueue)},
    {VEK_SLOT(DisableRxQueue, _VekHaptDisableRxQueue)},
    {VEK_SLOT(SetTransmitUnit, _VekHaptSetTransmitUnit)},
    {VEK_SLOT(SetReceiveUnit, _VekHaptSetReceiveUnit)},
    {VEK_SLOT(SetInterrupts, _VekHaptSetInterrupts)},
    {VEK_SLOT(SetRxDescriptorType, _VekHaptSetRxDescriptorType)},
    {VEK_SLOT(SetTxDescriptorType, _VekHaptSetTxDescriptorType)},
    {VEK_SLOT(GetRxDescriptorType, _VekHaptGetRxDescriptorType)},
    {VEK_SLOT(GetTxDescriptorType, _VekHaptGetTxDescriptorType)},
    {VEK_SLOT(SetResourceCalculationMethod, _VekHaptSetResourceCalculationMethod)},
    {VEK_SLOT(GetSupportedResourceMethods, _VekHaptGetSupportedResourceMethods)},
    {VEK_SLOT(GetLinkSettings, _VekHaptGetLinkSettings)},
    {VEK_SLOT(GetFlowControlPauseTime, _VekHaptGetFlowControlPauseTime)},
    {VEK_SLOT(SetFlowControlPauseTime, _VekHaptSetFlowControlPauseTime)},
    {VEK_SLOT(HasLinkChanged, _VekHaptHasLinkChanged)},
    {VEK_SLOT(GetSfpType, _VekHaptGetSfpType)},
    {VEK_SLOT(GetRxControlStructure, _VekHaptGetRxControlStructure)},
    {VEK_SLOT(GetRxControlStructureForQueue, _VekHaptGetRxControlStructureForQueue)},
    {VEK_SLOT(GetTxControlStructure, _VekHaptGetTxControlStructure)},
    {VEK_SLOT(GetTxControlStructureForQueue, _VekHaptGetTxControlStructureForQueue)},
    {VEK_SLOT(GetCurrentTxHwBuffer, _VekHaptGetCurrentTxHwBuffer)},
    {VEK_SLOT(GetCurrentRxHwBuffer, _VekHaptGetCurrentRxHwBuffer)},
    {VEK_SLOT(SetCurrentTxQueue, _VekHaptSetCurrentTxQueue)},
    {VEK_SLOT(SetCurrentRxQueue, _VekHaptSetCurrentRxQueue)},
    {VEK_SLOT(GetCurrentTxQueue, _VekHaptGetCurrentTxQueue)},
    {VEK_SLOT(GetCurrentRxQueue, _VekHaptGetCurrentRxQueue)},
    {VEK_SLOT(GetTxQueueCount, _VekHaptGetTxQueueCount)},
    {VEK_SLOT(GetRxQueueCount, _VekHaptGetRxQueueCount)},
    {VEK_SLOT(IsQueueEnabled, _VekHaptIsQueueEnabled)},
    {VEK_SLOT(GetTxResourceAllocationAmount, _VekHaptGetTxResourceAllocationAmount)},
    {VEK_SLOT(GetRxResourceAllocationAmount, _VekHaptGetRxResourceAllocationAmount)},
    {VEK_SLOT(InitializeOffloadCapabilities, _VekHaptInitializeOffloadCapabilities)},
    {VEK_SLOT(IsVlanIdEnabled, _VekHaptIsVlanIdEnabled)},
    {VEK_SLOT(SetupVlanFiltering, _VekHaptSetupVlanFiltering)},
    {VEK_SLOT(GetNumberOfRarEntries, _VekHaptGetNumberOfRarEntries)},
    {VEK_SLOT(GetIpSecMaxSaCount, _VekHaptGetIpSecMaxSaCount)},
    {VEK_SLOT(IsWirelockCapable, _VekHaptIsWirelockCapable)},
    {VEK_SLOT(GetAdapterFamily, _VekHaptGetAdapterFamily)},
    {VEK_SLOT(SetStoreBadPacket, _VekHaptSetStoreBadPacket)},
    {VEK_SLOT(SetPromiscuousMode, _VekHaptSetPromiscuousMode)},
    {VEK_SLOT(GetLinkMode, _VekHaptGetLinkMode)},
    {VEK_SLOT(SetLinkMode, _VekHaptSetLinkMode)},
    {VEK_SLOT(GetSupportedLinkMode, _VekHaptGetSupportedLinkMode)},
    {VEK_SLOT(GetHwStatFailures, _VekHaptGetHwStatFailures)},
    {VEK_SLOT(UpdateTxRxStatistics, _VekHaptUpdateTxRxStatistics)},
    {VEK_SLOT(GetFilterCount, _VekHaptGetFilterCount), If(Q316OrAboveVf)},
    {VEK_SLOT(GetFilterCount, nullptr), Unless(Q316OrAboveVf)},
    {VEK_SLOT(SetHwDcbArbiterConfiguration, _VekHaptSetHwDceArbiterConfiguration), If(IsQ316)},
    {VEK_SLOT(SetHwDcbArbiterConfiguration, nullptr), Unless(IsQ316)},
    {VEK_SLOT(GetRssHwSpecs, _VekHaptGetRssHwSpecs), If(AboveVf)},
    {VEK_SLOT(GetRssHwSpecs, nullptr), Unless(AboveVf)},
    {VEK_SLOT(GetNoOfQuplexPoolsSupported, _VekHaptGetNoOfQuplexPoolsSupported), If(AboveSov9)},
    {VEK_SLOT(GetNoOfQuplexPoolsSupported, nullptr), Unless(AboveSov9)},

    // The data path: transmit, receive, receive addresses and offload modes.
    {VEK_SLOT(TransmitDataAndDescriptorOnQueue, _VekHaptTransmitDataAndDescriptorOnQueue)},
    {VEK_SLOT(TransmitDescriptorOnQueue, _VekHaptTransmitDescriptorOnQueue)},
    {VEK_SLOT(TransmitDataOnQueue, _VekHaptTransmitDataOnQueue)},
    {VEK_SLOT(TransmitDataOnQueueAndConfirm, _VekHaptTransmitDataOnQueueAndConfirm)},
    {VEK_SLOT(TransmitDataAndDescOnQueueAndConfirm, _VekHaptTransmitDataAndDescOnQueueAndConfirm)},
    {VEK_SLOT(GetTransmitDescriptorCountOnQueue, _VekHaptGetTransmitDescriptorCountOnQueue)},
    {VEK_SLOT(LoadPackets, _VekHaptLoadPackets)},
    {VEK_SLOT(TransmitPackets, _VekHaptTransmitPackets)},
    {VEK_SLOT(ReceiveDataAndDescriptorOnQueue, _VekHaptReceiveDataAndDescriptorOnQueue)},
    {VEK_SLOT(ReceiveDataOnQueue, _VekHaptReceiveDataOnQueue)},
    {VEK_SLOT(GiveCurrentRxResourceBackToHw, _VekHaptGiveCurrentRxResourceBackToHw)},
    {VEK_SLOT(GetReceiveResourceCountOnQueue, _VekHaptGetReceiveResourceCountOnQueue)},
    {VEK_SLOT(SetRarEntry, _VekHaptSetRarEntry)},
    {VEK_SLOT(GetRarEntry, _VekHaptGetRarEntry)},
    // Receive addresses sorted into pools: the SOV10 and the parts after the
    // HOB generation 6.
    {VEK_SLOT(SetHwMacAddressPacketClassification, _VekHaptSetHwMacAddressPacketClassification), If(PoolClassifier)},
    {VEK_SLOT(SetHwMacAddressPacketClassification, nullptr), Unless(PoolClassifier)},
    {VEK_SLOT(SetOffloadMode, _VekHaptSetOffloadMode)},

    // Registers are reached 32 bits at a time only, along one path.
    {VEK_SLOT(ReadMacRegister16, nullptr)},
    {VEK_SLOT(ReadMacRegister8, nullptr)},
    {VEK_SLOT(WriteMacRegister16, nullptr)},
    {VEK_SLOT(WriteMacRegister8, nullptr)},
    {VEK_SLOT(ReadMacRegister32, _VekHaptReadMacRegister32), Is(RegisterPathOf, kMappedRegisters)},
    {VEK_SLOT(WriteMacRegister32, _VekHaptWriteMacRegister32), Is(RegisterPathOf, kMappedRegisters)},
    {VEK_SLOT(ReadMacRegister32, _VekGenericReadMacRegister32Pci), Is(RegisterPathOf, kCsrWindowRegisters)},
    {VEK_SLOT(WriteMacRegister32, _VekGenericWriteMacRegister32Pci), Is(RegisterPathOf, kCsrWindowRegisters)},
    {VEK_SLOT(ReadMacRegister32, _VekHaptReadMacRegisterIo32), Is(RegisterPathOf, kIoPortRegisters)},
    {VEK_SLOT(WriteMacRegister32, _VekHaptWriteMacRegisterIo32), Is(RegisterPathOf, kIoPortRegisters)},
    {VEK_SLOT(ReadMacRegister32, _VekBaseDriverReadRegister32), Is(RegisterPathOf, kBaseDriverRegisters)},
    {VEK_SLOT(WriteMacRegister32, _VekBaseDriverWriteRegister32), Is(RegisterPathOf, kBaseDriverRegisters)},
    // The window's own answer comes with the window, even where the base
    // driver then takes the registers.
    {VEK_SLOT(IsPciCsrSupported, _VekHaptIsPciCsrSupported), If(CsrWindowPath)},
};
// Checks the table while compiling, so a row that breaks the table's rules stops the build instead
// of showing up as a wrong slot at run time.
static_assert(vek_slot_rows::Sound(kSlotRows));

}  // namespace

// The slots by the facts of this fill, layer by layer; each layer's rows
// are in its own file. The flash rows come after the register path, whose
// reads tell a Q401's flash programming mode.
VEK_STATUS _VekHaptInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t flags) {
    // Can be called again at any time to change the register path or to take up new facts, and the
    // open itself does so. It stores no flags: InitFlags is the caller's business.
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Taken once and passed to all the layers, so they decide on the same facts even though the
    // slots change underneath.
    const SlotFacts facts = SlotFactsOf(handle, flags);
    if (CsrWindowPath(facts)) {
        VekMaskedDebugPrint(kInitTrace, "Access to the CSR via PCI I/O Configuration Space - enabled\n");
    }
    // The module's own table goes first, since it installs the register path that the later layers
    // may read through.
    vek_slot_rows::Fill(kSlotRows, facts, handle->Functions);
    // The private table is optional, and without it this one operation is not offered.
    if (handle->PrivateFunctions != nullptr) {
        handle->PrivateFunctions->GetOriginalETrackIdOffset = _VekHaptGetOriginalETrackIdOffset;
    }
    _VekHaptFillLinkAndPhySlots(handle, facts);
    _VekHaptFillBufferAndPowerSlots(handle, facts);
    _VekHaptFillFeatureSlots(handle, facts);
    _VekHaptFillNvmImageSlots(handle, facts);
    _VekHaptFillFlashSlots(handle, facts);
    _VekHaptFillVirtualizationSlots(handle, facts);
    return VEK_SUCCESS;
}

extern "C" {

// Register mode 2 is the mapped register set, 1 the I/O BAR; flash mode 1
// the I/O BAR. Bits 0x1 and 0x100 select nothing of their own.
VEK_STATUS _VekHaptSetIoMode(VEK_ADAPTER_HANDLE handle, uint32_t register_mode, uint32_t flash_mode) {
    // The flags are built from nothing, so NVM, transmit and base driver requests of the open are
    // not carried over, and InitFlags is not changed. Register mode 1 with flash mode 1 gives
    // 0x204, the ports for both; mode 2 for both gives 0x101, whose path bits are 0 and so select
    // the mapped registers.
    uint32_t flags = 0;
    if (register_mode == kIoModeMapped) flags |= 0x1;
    if (register_mode == kIoModePorts) flags |= kFlagIoPorts;
    if (flash_mode == 2) flags |= 0x100;
    if (flash_mode == 1) flags |= 0x200;
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    _VekHaptInitAdapterFunctions(handle, flags);
    return VEK_SUCCESS;
}

// Brings an adapter to the mapped registers after it was opened, and finds the flash again that
// way. The steps depend on each other: device information gives the address, user-space mapping
// must be on before the register set is mapped, and the flash is identified before the slots are
// filled.
VEK_STATUS _VekHaptForceAccessToFlashByRegisters(VEK_ADAPTER_HANDLE handle, uint32_t flags) {
    VekMaskedDebugPrint(kEntryTrace | kInitTrace, "Entering _VekhaptForceAccessToFlashByRegisters\n");
    VEK_STATUS status = VEK_SUCCESS;
    if (handle == nullptr) {
        VekMaskedDebugPrint(kInitTrace, "Returning early, parameter invalid\n");
        status = VEK_INVALID_PARAMETER;
    } else {
        VEK_DEVICE device = {};
        status = VekGetDeviceInformation(handle->Location, &device);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kInitTrace, "VekGetDeviceInformation error\n");
        } else {
            // Old sizes are dropped first, so that a failed identification does not leave the
            // sizes of the earlier access method behind.
            handle->FlashInfo.FlashSize = 0;
            handle->FlashInfo.FlashChipSize = 0;
            VekEnableMappingToUserSpace();
            _VekHaptMapRegisterSet(handle, &device);
            status = _VekHaptMapAndIdFlash(handle);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kInitTrace, "_VekHaptMapAndIdFlash\n");
            } else {
                // Both path bits are removed so that the fill picks the mapped registers:
                // 0x20000004 becomes 0x20000000. The Q401 flash set-up follows, because the fill
                // would otherwise replace what it installs.
                _VekHaptInitAdapterFunctions(handle, flags & ~kFlagPathMask);
                _VekQ401InitFlashFunctions(handle);
            }
        }
    }
    VekMaskedDebugPrint(kEntryTrace | kInitTrace, "_VekReInitializeAdapter returning %x\n", status);
    return status;
}

// ---- MAC registers -------------------------------------------------------------------

uint32_t _VekHaptTranslateRegisterQ303(uint32_t offset) { return pelk_translate_register_q303(offset); }

// Reads through the mapping and changes *value only on success. The offset counts bytes, as
// RegisterSet is a byte pointer.
VEK_STATUS _VekHaptReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t code = handle->MacType;
    // Translated before the range tests, so that these judge the offset that really goes to the
    // hardware.
    if (code == VEK_MAC_HAPT_Q303) offset = _VekHaptTranslateRegisterQ303(offset);
    // An old part refuses 0x5800 to 0xFFFF; a newer one has just the upper limit. Without this
    // test an offset beyond the mapped range would touch memory outside it.
    if ((code <= kLastOldPartCode && offset >= kHoleStart && offset <= kHoleEnd) || offset > VEK_HAPT_LAST_REGISTER) {
        return VEK_INVALID_MAC_REGISTER;
    }
    // Null when the adapter runs over the window, the ports or the base driver because the mapping
    // failed.
    if (handle->RegisterSet == nullptr) return VEK_MEMORY_NOT_MAPPED;
    *value = VekReadRegister32(handle->RegisterSet + offset);
    return VEK_SUCCESS;
}

// Applies the same translation and limits as the read, in the same order. Change the two together,
// or a register could be readable but not writable.
VEK_STATUS _VekHaptWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t code = handle->MacType;
    if (code == VEK_MAC_HAPT_Q303) offset = _VekHaptTranslateRegisterQ303(offset);
    if ((code <= kLastOldPartCode && offset >= kHoleStart && offset <= kHoleEnd) || offset > VEK_HAPT_LAST_REGISTER) {
        return VEK_INVALID_MAC_REGISTER;
    }
    if (handle->RegisterSet == nullptr) return VEK_MEMORY_NOT_MAPPED;
    VekWriteRegister32(handle->RegisterSet + offset, value);
    return VEK_SUCCESS;
}

// The data port answers for the offset last written to the address port, so the two accesses
// belong together in this order, with no other register access between them.
VEK_STATUS _VekHaptReadMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->IoPortBase == 0) return VEK_IO_FAILURE;
    if (offset > VEK_HAPT_LAST_REGISTER) return VEK_INVALID_MAC_REGISTER;
    VekWritePort32(static_cast<uint16_t>(handle->IoPortBase + kIoAddressPort), offset);
    *value = VekReadPort32(static_cast<uint16_t>(handle->IoPortBase + kIoDataPort));
    return VEK_SUCCESS;
}

// Same two steps as the read: the offset selects the register, then the value goes to the data
// port. Writing the data first would change the register selected by the previous access.
VEK_STATUS _VekHaptWriteMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->IoPortBase == 0) return VEK_IO_FAILURE;
    if (offset > VEK_HAPT_LAST_REGISTER) return VEK_INVALID_MAC_REGISTER;
    VekWritePort32(static_cast<uint16_t>(handle->IoPortBase + kIoAddressPort), offset);
    VekWritePort32(static_cast<uint16_t>(handle->IoPortBase + kIoDataPort), value);
    return VEK_SUCCESS;
}

// STATUS reads as all ones when the path does not reach the device.
VEK_STATUS _VekHaptTestRegisterAccess(VEK_ADAPTER_STRUCTURE* adapter) {
    // Calls the mapped read directly and not through the slot, because _VekHaptMapRegisterSet
    // needs the answer before the open has filled the slots.
    uint32_t value = 0;
    const VEK_STATUS status = _VekHaptReadMacRegister32(adapter, kStatusRegister, &value);
    if (status != VEK_SUCCESS) return status;
    if (value == 0xFFFFFFFFu) {
        VekMaskedDebugPrint(kInitTrace,
                            "_VekHaptTestRegisterAccess: Cannot access to registers - the read register value is 0x%X\n",
                            value);
        return VEK_CANNOT_ACCESS_REGISTERS;
    }
    return VEK_SUCCESS;
}

// The port counterpart of the test above, again with a direct call. ChooseFallbackPath runs it
// after access to the ports was granted and takes any failure as the end of its choices.
VEK_STATUS _VekHaptTestRegisterPortIoAccess(VEK_ADAPTER_STRUCTURE* adapter) {
    uint32_t value = 0;
    const VEK_STATUS status = _VekHaptReadMacRegisterIo32(adapter, kStatusRegister, &value);
    if (status != VEK_SUCCESS) return status;
    if (value == 0xFFFFFFFFu) {
        VekMaskedDebugPrint(kInitTrace, "%s: Cannot access to registers (Port I/O) - the read register value is 0x%X\n",
                            "_VekHaptTestRegisterPortIoAccess", value);
        return VEK_CANNOT_ACCESS_REGISTERS;
    }
    return VEK_SUCCESS;
}

// ---- PHY registers and the pluggable module's memory ----------------------------------

void _VekHaptInitPhyParamsIfNeeded(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return;
    pelk_hw* hw = VekHaptHw(handle);
    // Both the id and the type must be known to skip the work. An adapter opened without transmit
    // and receive may have an id but no type yet, and its first PHY access completes the set-up
    // here. When that fails nothing is reported, and the next access tries again.
    if (hw == nullptr || (hw->phy.id != 0 && hw->phy.type != pelk_phy_undefined)) return;
    (void)pelk_init_phy_params(hw);
}

namespace {

// The oldest parts reach their PHY only with these CTRL_EXT bits set.
void PrepareOldPartPhyAccess(VEK_ADAPTER_HANDLE handle) {
    // Newer parts return here without a register access.
    if (handle->MacType > kLastOldPartCode) return;
    uint32_t ctrl_ext = 0;
    // Goes through the wrappers, so it works on whichever register path is in force. The bits are
    // added to the present value, for example 0x080 becomes 0xF90, and they stay set afterwards.
    VekReadMacRegister32(handle, kCtrlExtRegister, &ctrl_ext);
    VekWriteMacRegister32(handle, kCtrlExtRegister, ctrl_ext | kOldPartCtrlExtBits);
}

}  // namespace

// The CTRL_EXT bits come first because the parameter set-up may itself talk to the PHY. Any
// failure of the shared code comes back as VEK_HARDWARE_FAILURE, so the caller can't tell a busy
// lock from a silent PHY.
VEK_STATUS _VekHaptReadPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    PrepareOldPartPhyAccess(handle);
    _VekHaptInitPhyParamsIfNeeded(handle);
    return PhyStatus(pelk_read_phy_reg(VekHaptHw(handle), reg, value), VEK_HARDWARE_FAILURE);
}

// Needs the same two preparations in the same order as the read, as a write may be the first PHY
// access after the open.
VEK_STATUS _VekHaptWritePhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    PrepareOldPartPhyAccess(handle);
    _VekHaptInitPhyParamsIfNeeded(handle);
    return PhyStatus(pelk_write_phy_reg(VekHaptHw(handle), reg, value), VEK_HARDWARE_FAILURE);
}

// Reads one byte of the module's memory; the 8-bit offset covers 0 to 255. Failures get a code of
// their own, which sets a missing or silent module apart from a PHY fault.
VEK_STATUS _VekHaptReadI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    return PhyStatus(pelk_read_sfp_data_byte(VekHaptHw(handle), offset, value), VEK_SFP_EEPROM_ACCESS_FAILED);
}

// Does not read the byte back: success means that the shared code reported the transfer as done.
VEK_STATUS _VekHaptWriteI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    return PhyStatus(pelk_write_sfp_data_byte(VekHaptHw(handle), offset, value), VEK_SFP_EEPROM_ACCESS_FAILED);
}

// ---- The configuration-space register window ----------------------------------------

VEK_STATUS _VekHaptConfigurePciCsrWindow(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t code = handle->MacType;
    // Two ranges of codes, both inclusive. Other parts leave here before CsrWindow is touched, so
    // the release has no mutex to destroy for them.
    const bool has_window = (code >= VEK_MAC_HAPT_HOB2 && code <= VEK_MAC_HAPT_HOB_GEN5) ||
                            (code >= VEK_MAC_HAPT_Q320 && code <= VEK_MAC_HAPT_Q406);
    if (!has_window) return VEK_RESOURCE_UNAVAILABLE;
    VekMaskedDebugPrint(kInitTrace, "Registers for access to the CSR via PCI I/O Configuration Space - configured\n");
    VEK_PCI_CSR_WINDOW& window = handle->CsrWindow;
    // Being nonzero, this also serves as the mark by which the release and FailOpen know that the
    // mutex was initialised. The two must stay together.
    window.AddressRegister = kCsrAddressDword;
    window.DataRegister = kCsrDataDword;
    window.EnableFlag = kCsrEnableFlag;
    VekInitializeMutex(&window.Mutex);
    return VEK_SUCCESS;
}

// Does more than answer: it configures the window and then proves it with a read of STATUS. The
// slots must already be filled for the window path, or the read would test another path. After a
// failed read the window stays configured, and the release or FailOpen clears it.
BOOLEAN _VekHaptIsPciCsrSupported(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kInitTrace, "Checking if the access to CSR via PCI I/O Configuration Space is allowed\n");
    if (_VekHaptConfigurePciCsrWindow(handle) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kInitTrace, "Access to CSR via I/O PCI is not supported for this device\n");
        return FALSE;
    }
    uint32_t value = 0;
    const VEK_STATUS status = VekReadMacRegister32(handle, kStatusRegister, &value);
    VekMaskedDebugPrint(kInitTrace, "CSR via PCI I/O: STATUS #%08X\n", value);
    // Stricter than the tests of the mapped and port paths: a STATUS of 0 is refused here as well
    // as all ones.
    if (status == VEK_SUCCESS && value != 0 && value != 0xFFFFFFFFu) return TRUE;
    VekMaskedDebugPrint(kInitTrace, "CSR via PCI I/O: STATUS RD error (#%08x)\n", status);
    return FALSE;
}

}  // extern "C"
