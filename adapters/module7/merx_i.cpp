// Opening, starting, stopping, resetting (kinds 4-7 and the global reset)
// and releasing 100-gigabit adapters, the operation slots by InitFlags
// group, and the register accessors of the 8 MB mapped window.
#include <cstring>

#include "merx_access.h"
#include "merx_adminq.h"
#include "merx_frames.h"
#include "merx_i.h"
#include "merx_i_pkg.h"
#include "merx_flex_pipe.h"
#include "merx_setup.h"
#include "merx_switch.h"
#include "merx_txrx.h"
#include "merx_link.h"
#include "merx_sched.h"
#include "merx_slot_facts.h"
#include "merx_spi.h"
#include "merx_stats.h"
#include "merx_type.h"
#include "vek_flash.h"
#include "vek_os.h"
#include "vek_settings.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kReleaseTrace = 0x400;
constexpr VEK_DEBUG_PRINT_MASK kResetTrace = 0x800;
constexpr VEK_DEBUG_PRINT_MASK kResetFailure = 0x800800;
// GlobalReset polls this register. Only the low eleven bits picked out by kAllModulesUp count, so
// a read of 0x7BF (bit 6 clear) means keep waiting, while 0xFFF passes because bit 11 is masked
// off.
constexpr uint32_t kModulesUp = 0xB6008;
constexpr uint32_t kAllModulesUp = 0x7FF;
// With the 100 ms delay after each unfinished poll, this bounds the waiting in a global reset to
// about ten seconds.
constexpr uint32_t kGlobalResetPolls = 100;
// PresetSharedCode gives these sizes to every control queue in both directions. ResetAdapterEx
// later reads the receive count back out of the shared code's records to rebuild a queue at the
// same depth.
constexpr uint16_t kQueueEntries = 32;
constexpr uint16_t kQueueBufferBytes = 4096;
constexpr uint16_t kMaxFrameSize = 9728;
constexpr VEK_DEBUG_PRINT_MASK kRegisterFailure = 0xA00202;
constexpr uint32_t kFailedRead = 0xDEADBEEFu;

uint32_t High(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
uint32_t Low(uint64_t value) { return static_cast<uint32_t>(value); }

// The first flag is enough by itself. The second counts only when the base driver owns the adapter
// and the process runs in driverless mode. Opening uses this answer to decide whether to map the
// window, and SlotFactsOf uses it to pick the register slots. Both must get the same answer, since
// the direct accessors return VEK_MEMORY_NOT_MAPPED without a mapping.
bool RegistersRouted(VEK_ADAPTER_HANDLE handle, uint32_t init_flags) {
    return (init_flags & MERX_FLAG_BASE_DRIVER_REGISTERS) != 0 ||
           ((init_flags & MERX_FLAG_BASE_DRIVER_IF_BOUND) != 0 && handle->BaseDriverOwned && VekIsDriverlessMode());
}

// Needs the interface block to be alive, because registers_mapped lives there, so callers run it
// before freeing FamilyPrivate. Nothing happens when access is routed through the base driver, as
// the mark is then never set. Clearing RegisterSet makes a second call harmless and turns later
// direct register accesses into VEK_MEMORY_NOT_MAPPED.
void Unmap(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (handle->RegisterSet != nullptr && block != nullptr && block->registers_mapped) {
        VekUnmapAddress(const_cast<uint8_t*>(handle->RegisterSet), handle->RegisterSetPhysical, MERX_REGISTER_WINDOW);
        handle->RegisterSet = nullptr;
    }
}

// An opening that fails gives back everything it took: the control queues
// and their memory, the shared code's records, the mapping and the block.
VEK_STATUS FailOpen(VEK_ADAPTER_HANDLE handle, VEK_STATUS status) {
    // The admin mark decides how much is undone. It is set only after merx_init_hw succeeded, so
    // an earlier failure frees just the switch filters, while a later one shuts the shared code
    // down as a whole.
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block != nullptr) {
        // ---- Transmit and receive queues ----
        MerxUndoTxRx(handle);
        // ---- end of transmit and receive queues ----
        if (block->queue_up[MERX_UP_ADMIN]) merx_shutdown_hw(&block->hw);
        else merx_free_switch_filters(&block->hw);
        VEK_FREE(block->hw.ports);
        block->hw.ports = nullptr;
    }
    // Comes after the shared code's shutdown, so the window stays mapped during it, and before the
    // block is freed, because Unmap reads registers_mapped from the block.
    Unmap(handle);
    VEK_FREE(handle->FamilyPrivate);
    // With the pointer cleared, MerxInterface answers null and a later ReleaseAdapter on this
    // handle returns success without touching anything.
    handle->FamilyPrivate = nullptr;
    // The caller's status passes through unchanged, so each failing step can return the result of
    // this call directly.
    return status;
}

// Must run before merx_init_hw, which works from this record. It fills in the device identity, the
// link back to the handle and the control queue sizes, and puts the queue bookkeeping at zero.
void PresetSharedCode(VEK_ADAPTER_HANDLE handle, VEK_MERX_ADAPTER_INTERFACE* block, const VEK_DEVICE_LOCATION& location,
                      uint8_t pf_number) {
    merx_hw& hw = block->hw;
    hw.back = handle;
    hw.device_id = handle->DeviceId;
    hw.vendor_id = handle->VendorId;
    hw.subsystem_device_id = handle->SubsystemId;
    hw.subsystem_vendor_id = handle->SubsystemVendorId;
    hw.revision_id = handle->RevisionId;
    (void)location;  // the bus device number is not used by the shared code
    // Taken from the bus location for now. An opening that skips merx_init_hw replaces it with the
    // number read from the device.
    hw.pf_number = pf_number;
    hw.debug_categories = ~uint64_t(0);
    for (merx_ctl_q_info& cq : hw.cq) {
        cq.num_rq_entries = kQueueEntries;
        cq.num_sq_entries = kQueueEntries;
        cq.rq_buf_size = kQueueBufferBytes;
        cq.sq_buf_size = kQueueBufferBytes;
    }
    // No queue counts as up yet. FailOpen, ResetAdapterEx and ReleaseAdapter all read these marks
    // to decide which queues need shutting down.
    std::memset(block->queue_up, 0, sizeof(block->queue_up));
    block->first_tx_queue = block->first_rx_queue = 0;
    block->tx_queue_count = block->rx_queue_count = 0;
    block->current_tx_queue = block->current_rx_queue = 0;
}

// Only for failures: callers test for MERX_SUCCESS first, since success passed in here would come
// out as VEK_INVALID_PARAMETER. A failed reset keeps its own status and every other code is folded
// into that one.
VEK_STATUS SharedCodeStatus(int32_t status) {
    return status == MERX_ERR_RESET_FAILED ? VEK_MERX_RESET_FAILED : VEK_INVALID_PARAMETER;
}

}  // namespace

extern "C" {

// Null means either no handle or no open adapter. ReleaseAdapter and the slot fill rely on that
// answer, while the start, stop and reset functions use the result directly and therefore need an
// opened adapter.
VEK_MERX_ADAPTER_INTERFACE* MerxInterface(VEK_ADAPTER_HANDLE handle) {
    return handle != nullptr ? static_cast<VEK_MERX_ADAPTER_INTERFACE*>(handle->FamilyPrivate) : nullptr;
}

// ---- Registers ------------------------------------------------------------------------

// A read that answers 0xDEADBEEF did not reach the register.
VEK_STATUS _VekMerxReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    // The limit is written as a subtraction so that a huge offset cannot wrap around. With the 8
    // MB window the last accepted offset is 0x7FFFFC; 0x7FFFFD is refused because its four bytes
    // would run past the end.
    if (offset > MERX_REGISTER_WINDOW - sizeof(uint32_t)) {
        VekMaskedDebugPrintFileLine(kRegisterFailure, __FILE__, __LINE__,
                                    "Cannot access register 0x%08X - Offset is out of the range\n", offset);
        return VEK_MERX_INVALID_MAC_REGISTER;
    }
    if (handle->RegisterSet == nullptr) return VEK_MEMORY_NOT_MAPPED;
    const uint32_t read = VekReadRegister32(handle->RegisterSet + offset);
    // The output is left untouched on this path as on the other failures. Callers here that ignore
    // the status set their variable to 0 beforehand, so a failed read counts as 0 for them.
    if (read == kFailedRead) {
        VekMaskedDebugPrintFileLine(kRegisterFailure, __FILE__, __LINE__,
                                    "Cannot access register 0x%08X - (Register returned 0xDEADBEEF value)\n", offset);
        return VEK_MERX_INVALID_MAC_REGISTER;
    }
    *value = read;
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    // Same bound as the read, checked before the mapping, so an offset out of range gives the same
    // status whether or not the window is mapped. Nothing is read back, so success means only that
    // the write was issued.
    if (offset > MERX_REGISTER_WINDOW - sizeof(uint32_t)) return VEK_MERX_INVALID_MAC_REGISTER;
    if (handle->RegisterSet == nullptr) return VEK_MEMORY_NOT_MAPPED;
    VekWriteRegister32(handle->RegisterSet + offset, value);
    return VEK_SUCCESS;
}

// The physical address is optional. The result is null while no window is mapped, which is the
// normal state when the base driver holds the registers.
void* _VekMerxGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical) {
    if (physical != nullptr) *physical = handle->RegisterSetPhysical;
    return const_cast<uint8_t*>(handle->RegisterSet);
}

// ---- Opening ------------------------------------------------------------------------------

// The register set is memory resource 0 of the device, mapped 8 MB wide
// unless a mapping is stored already.
void _VekMerxGetMemoryAddress(VEK_ADAPTER_HANDLE handle, VEK_DEVICE* device, volatile uint8_t** virtual_address,
                              uint64_t* physical_address) {
    // Without a device the physical address becomes 0. No mapping is then attempted, and a virtual
    // address already stored stays as it is.
    const uint64_t physical = device != nullptr ? VekGetDeviceResourceAddress(device, 0, VEK_RESOURCE_TYPE_MEMORY) : 0;
    *physical_address = physical;
    if (physical != 0 && *virtual_address == nullptr) {
        void* mapped = nullptr;
        uint32_t size = MERX_REGISTER_WINDOW;
        // The function returns nothing, so a failed mapping shows only in the virtual address
        // staying null. InitializeAdapter tests exactly that.
        if (VekMmapAddress(&mapped, physical, &size) == VEK_SUCCESS) *virtual_address = static_cast<volatile uint8_t*>(mapped);
    }
    VekMaskedDebugPrint(kMerxInitTrace, "PhysicalAddress=%p (0x%lx), VirtualAddress=0x%lx\n",
                        reinterpret_cast<void*>(static_cast<uintptr_t>(physical)), static_cast<unsigned long>(physical),
                        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(*virtual_address)));
    (void)handle;
}

// Order matters throughout: the block comes first, then the MAC type, the register window, a first
// slot fill, the shared code, the flash, a second slot fill and last the transmit and receive
// structures. Once the block is allocated, every failure leaves through FailOpen.
VEK_STATUS _VekMerxInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle_out,
                                     uint32_t init_flags) {
    // Bits 5 to 7 hold the PCI function, below them the device number. A DeviceFunction of 0x43,
    // for example, gives function 2 on device 3.
    const uint8_t pf_number = static_cast<uint8_t>((location.DeviceFunction >> 5) & 7);
    VekMaskedDebugPrint(kMerxEntryTrace, "Entering %s: PF%d\n", "_VekMerxInitializeAdapter", pf_number);
    // Refused before anything is allocated, so a plain return is enough here and in the handle
    // check below.
    if ((init_flags & MERX_FLAG_REFUSED) != 0) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(kMerxInitTrace, "FPGA support defined!\n");
    VEK_ADAPTER_HANDLE handle = handle_out != nullptr ? VekGetAdapterStructure(*handle_out) : nullptr;
    if (handle == nullptr) {
        VekMaskedDebugPrint(kMerxInitTrace, "Invalid adapter handle\n");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    handle->FamilyPrivate = VEK_ALLOCATE(sizeof(VEK_MERX_ADAPTER_INTERFACE));
    if (handle->FamilyPrivate == nullptr) {
        VekMaskedDebugPrint(kMerxInitTrace, "Failed to allocate adapter interface\n");
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    // FailOpen can run before PresetSharedCode, for instance on an unsupported MAC. The zeros make
    // sure it then finds no queue marked up, no mapping to undo and no ports record.
    std::memset(handle->FamilyPrivate, 0, sizeof(VEK_MERX_ADAPTER_INTERFACE));
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    merx_hw& hw = block->hw;

    if ((init_flags & MERX_FLAG_ENABLE_PCI) != 0) VekEnablePciDeviceAccess(&location, TRUE);
    if (!_VekMerxSetAdapterMacType(handle)) {
        VekMaskedDebugPrint(kMerxInitTrace, "Mac not supported\n");
        return FailOpen(handle, VEK_MERX_INITIALIZATION_FAILED);
    }
    if (handle->MacType == VEK_MAC_MERX_1) handle->SidebandAccess = TRUE;
    if (!RegistersRouted(handle, init_flags)) {
        // Marked before the attempt. If the mapping fails, RegisterSet is still null and Unmap
        // skips it, so the early mark does no harm.
        block->registers_mapped = 1;
        _VekMerxGetMemoryAddress(handle, device, &handle->RegisterSet, &handle->RegisterSetPhysical);
        if (handle->RegisterSet == nullptr) {
            VekMaskedDebugPrint(kMerxInitTrace, "ERROR: No PCIe resources assigned\n");
            return FailOpen(handle, VEK_MERX_INITIALIZATION_FAILED);
        }
    }
    // Kept for the life of the adapter: start, stop, reset and release all read these flags to
    // decide whether transmit and receive work applies.
    handle->InitFlags = init_flags;
    // First of two fills. The steps below read registers through the general calls, so this
    // family's slots have to be in place before them. The flash mapping and csr_window are not
    // settled yet, which is why the fill is repeated further down.
    _VekMerxInitAdapterFunctions(handle, init_flags);
    (void)_VekMerxReadDebugFlashInfo(handle);
    VekMaskedDebugPrint(kMerxInitTrace, "Hardware physical address: 0x%08x'%08x\n", High(handle->RegisterSetPhysical),
                        Low(handle->RegisterSetPhysical));

    PresetSharedCode(handle, block, location, pf_number);
    if ((init_flags & MERX_FLAG_SKIP_API_CHECK) != 0) hw.skip_api_check = 1;
    // Full set-up needs both the transmit and receive level and a flash that is not blank. With a
    // blank flash the level may be requested, but the queue structures at the end of the opening
    // are then left out.
    hw.full_init = (init_flags & MERX_FLAG_TXRX) != 0 && !block->blank_flash ? 1 : 0;
    hw.no_txrx = hw.full_init ? 0 : 1;
    // True when shadow RAM or flash access is wanted without the admin queue level. The shadow RAM
    // flag alone selects tools mode; the same flag together with the admin queue flag does not.
    const bool tools_only =
        (init_flags & (MERX_FLAG_SHADOW_RAM | MERX_FLAG_FLASH)) != 0 && (init_flags & MERX_FLAG_ADMIN_QUEUE) == 0;
    if (tools_only) {
        VekMaskedDebugPrint(kMerxInitTrace, "Switch to Tools AQ for EEPROM/NVM access\n");
        hw.tools_aq_only = 1;
        hw.no_txrx = 1;
        // SlotFactsOf reads this mark in the second fill. In driverless mode it is what turns the
        // alt_ram fact on.
        if (handle->RevisionId != 0) block->csr_window = 1;
        // The queues may belong to another driver: a listing never resets the PF.
        hw.skip_reset = 1;
    }
    // Sampled before merx_init_hw so that a failure there can be reported as recovery mode instead
    // of a general initialization failure.
    hw.fw_recovery = _VekMerxIsInRecoveryMode(handle) ? 1 : 0;

    // With a blank flash, or with no level requested, the shared code is not set up and no queue
    // is marked up. The other branch then finds only the MAC type and the function number.
    if (!block->blank_flash && init_flags != 0) {
        const int32_t shared = merx_init_hw(&hw);
        if (shared != MERX_SUCCESS) {
            VekMaskedDebugPrint(kMerxInitTrace, "SharedStatus: %d\n", shared);
            if (hw.fw_recovery) {
                VekMaskedDebugPrint(kMerxInitTrace, "Device is in recovery mode.\n");
                return FailOpen(handle, VEK_MERX_IN_RECOVERY_MODE);
            }
            VekMaskedDebugPrint(kMerxInitTrace, "Device not supported by SharedCode.\n");
            return FailOpen(handle, VEK_MERX_INITIALIZATION_FAILED);
        }
        // From here on FailOpen undoes the set-up with merx_shutdown_hw, and a reset knows that
        // these two queues have to be taken down and brought back.
        block->queue_up[MERX_UP_ADMIN] = 1;
        block->queue_up[MERX_UP_SIDEBAND] = 1;
        block->queues_set_up = 1;
        (void)_VekMerxReleaseToolsAq(handle);
    } else {
        if (merx_set_mac_type(&hw) != MERX_SUCCESS) {
            VekMaskedDebugPrint(kMerxInitTrace, "ERROR: Set MAC Type failed.\n");
            return FailOpen(handle, VEK_MERX_INITIALIZATION_FAILED);
        }
        // Starts at 0 because the read status is ignored, so a failed read gives function 0. Only
        // the low three bits count: 0x0B gives function 3.
        uint32_t value = 0;
        (void)VekReadMacRegister32(handle, kMerxPfNumberRegister, &value);
        hw.pf_number = static_cast<uint8_t>(value & 7);
    }
    uint32_t mode = 0;
    (void)VekReadMacRegister32(handle, kMerxProgrammingModeRegister, &mode);
    block->programming_mode_1 = static_cast<uint8_t>(mode & 1);
    // ---- Flash address ----
    if ((init_flags & MERX_FLAG_FLASH) != 0) (void)_VekMerxStoreFlashAddress(handle);
    // ---- end of flash address ----
    // ---- SPI-controller flash path ----
    // Opened with the flash level: size the flash, identify it and map it
    // where a window is known.
    if ((init_flags & MERX_FLAG_FLASH) != 0) {
        // A flash that cannot be identified is logged and the opening carries on, so the adapter
        // stays usable for everything that does not need the flash.
        block->flash_flags |= MERX_FLASH_MAPPING;
        const VEK_STATUS flash = _VekMerxMapAndIdFlash(handle);
        if (flash != VEK_SUCCESS) VekMaskedDebugPrint(kMerxInitTrace, "ERROR: Flash identification failed 0x%X\n", flash);
    }
    // ---- end of SPI-controller flash path ----
    _VekMerxSetInternalFlags(handle);
    // Second fill, now that the flash may be mapped and csr_window is decided. Slots whose
    // conditions depend on those facts could not be chosen correctly the first time.
    _VekMerxInitAdapterFunctions(handle, init_flags);
    // ---- Transmit and receive queues ----
    // Runs once the full set-up is let through above; the queues need the
    // shared code's set-up.
    if ((init_flags & MERX_FLAG_TXRX) != 0 && hw.full_init) {
        const VEK_STATUS status = _VekMerxInitializeAdapterTxRx(handle);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxInitTrace, "ERROR: Failed to initialized Tx/Rx structures.\n");
            // The shared code is fully up at this point, so FailOpen also shuts down its control
            // queues. The status of the failed step goes to the caller as it is.
            return FailOpen(handle, status);
        }
    }
    // ---- end of transmit and receive queues ----
    return VEK_SUCCESS;
}

// ---- Start, stop, resets --------------------------------------------------------------------

namespace {

// The queues of a started adapter, the MAC configuration and promiscuous
// mode: firmware work, done on the Tools queue in tools mode, which is taken
// for the whole of it.
VEK_STATUS StartQueues(VEK_ADAPTER_HANDLE handle, VEK_MERX_ADAPTER_INTERFACE* block) {
    // Both directions get their resources before the VSI context is set and the descriptor rings
    // are programmed, as those steps build on them. The first failure ends the sequence, and
    // StartAdapter then leaves the adapter marked as not started.
    VEK_STATUS status = VekAllocateTransmitResources(handle, 0xFFFFFFFFu, 0);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxInitTrace, "ERROR: Failed to allocate TX resources 0x%X\n", status);
        return status;
    }
    status = VekAllocateReceiveResources(handle, 0xFFFFFFFFu, 0);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxInitTrace, "ERROR: Failed to allocate RX resources 0x%X\n", status);
        return status;
    }
    // ---- Transmit and receive queues ----
    status = _VekMerxSetDefaultVsiContext(handle);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxInitTrace, "ERROR: Could not set default Vsi context.\n");
        return status;
    }
    VekMaskedDebugPrint(kMerxInitTrace, "Setting up tx/rx resources and programming HW descriptor ring locations\n");
    status = _VekMerxSetupTxRxResources(handle);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxInitTrace, "ERROR: Setup TX and RX resources failed: %s\n",
                            VekGetStatusCodeDescription(status));
        return status;
    }
    // ---- end of transmit and receive queues ----
    const int32_t shared = merx_aq_mac_config(&block->hw, kMaxFrameSize, nullptr);
    if (shared != MERX_SUCCESS) {
        // The adapter cannot carry frames: say so rather than report success.
        VekMaskedDebugPrint(kMerxInitTrace, "ERROR: Failed to set mac config (SC %d)\n", shared);
        return VEK_MERX_AQ_COMMAND_FAILED;
    }
    status = VekSetPromiscuousMode(handle, 7);
    // On an FPGA a failure to set promiscuous mode is tolerated and the start still reports
    // success. On other devices it fails the start.
    if (status != VEK_SUCCESS && !block->hw.is_fpga) {
        VekMaskedDebugPrint(kMerxInitTrace, "ERROR: Setup promiscuous mode failed 0x%X\n", status);
        return status;
    }
    return VEK_SUCCESS;
}

}  // namespace

VEK_STATUS _VekMerxStartAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kMerxEntryTrace, "Entering %s\n", "_VekMerxStartAdapter");
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    // A second start is a no-op, so queues already running are not set up twice.
    if (block->started) return VEK_SUCCESS;
    if ((handle->InitFlags & MERX_FLAG_TXRX) != 0) {
        // The Tools queue is given back before the status of StartQueues is looked at, so a failed
        // start does not keep it.
        VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
        if (status != VEK_SUCCESS) return status;
        status = StartQueues(handle, block);
        (void)_VekMerxReleaseToolsAq(handle);
        if (status != VEK_SUCCESS) return status;
    }
    // Also set when the transmit and receive level is not open. StopAdapter then has no queues to
    // take down and only clears the mark.
    block->started = 1;
    return VEK_SUCCESS;
}

// Goes through every teardown step even when one fails, so as much as possible is given back.
// Failures of promiscuous mode and of the two resource releases are only logged; the returned
// status is that of clearing the VSI context, or success when there was nothing to stop.
VEK_STATUS _VekMerxStopAdapter(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    VEK_STATUS status = VEK_SUCCESS;
    if (block->started && (handle->InitFlags & MERX_FLAG_TXRX) != 0) {
        // Teardown goes ahead even if the Tools queue could not be taken. The result is remembered
        // so that only a queue really acquired is released at the end.
        const bool tools_taken = _VekMerxAcquireToolsAq(handle) == VEK_SUCCESS;
        VEK_STATUS step = VekSetPromiscuousMode(handle, 0);
        if (step != VEK_SUCCESS) VekMaskedDebugPrint(kResetFailure, "ERROR: Disable promiscuous mode failed 0x%X\n", step);
        step = VekFreeTransmitResources(handle);
        if (step != VEK_SUCCESS) {
            VekMaskedDebugPrint(kResetFailure, "Error during release of transmit resources: %s\n",
                                VekGetStatusCodeDescription(step));
        }
        step = VekFreeReceiveResources(handle);
        if (step != VEK_SUCCESS) {
            VekMaskedDebugPrint(kResetFailure, "Error during release of receive resources: %s\n",
                                VekGetStatusCodeDescription(step));
        }
        // ---- Transmit and receive queues ----
        status = _VekMerxClearDefaultVsiContext(handle);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kResetFailure, "Error during cleanup VSI state: %s\n",
                                VekGetStatusCodeDescription(status));
        }
        // ---- end of transmit and receive queues ----
        if (tools_taken) (void)_VekMerxReleaseToolsAq(handle);
    }
    // Cleared even after a failed step, so the next StartAdapter runs the whole set-up instead of
    // returning early.
    block->started = 0;
    return status;
}

// Stops the adapter, takes down the control queues that were up, triggers the reset, then rebuilds
// in the same order. An error in taking a queue down returns before the reset is triggered, with
// the adapter already stopped.
VEK_STATUS _VekMerxResetAdapterEx(VEK_ADAPTER_HANDLE handle, uint32_t kind) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    merx_hw& hw = block->hw;
    if (kind == 7 && hw.is_multi_port) {
        VekMaskedDebugPrint(kResetTrace, "PFR reset requested for Wvm in Switch Mode. No reset performed.\n");
        return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
    }
    // The shared code numbers its resets differently: kinds 4, 5, 6 and 7 become requests 3, 2, 1
    // and 4. Another kind leaves the request at 0, which is passed on to merx_trigger_reset as it
    // is.
    uint32_t request = 0;
    switch (kind) {
    case 4: request = 3; break;
    case 5: request = 2; break;
    case 6: request = 1; break;
    case 7: request = 4; break;
    default: break;
    }
    // An adapter opened with no level has no queues to stop or rebuild, so the bare reset is all
    // there is to do.
    if (handle->InitFlags == 0) {
        const int32_t status = merx_trigger_reset(&hw, request);
        return status == MERX_SUCCESS ? VEK_SUCCESS : SharedCodeStatus(status);
    }
    (void)VekStopAdapter(handle);
    // In driverless mode the control queues are neither shut down before the reset nor initialized
    // after it.
    const bool queues = !VekIsDriverlessMode();
    // Noted before the shutdowns so that afterwards only the queues that were running are brought
    // back.
    const bool admin_was_up = block->queue_up[MERX_UP_ADMIN] != 0;
    const bool sideband_was_up = block->queue_up[MERX_UP_SIDEBAND] != 0;
    if (queues) {
        if (admin_was_up) {
            const VEK_STATUS status = VekShutdownControlQ(handle, MERX_VEK_CQ_ADMIN);
            if (status != VEK_SUCCESS) return status;
        }
        if (sideband_was_up) {
            const VEK_STATUS status = VekShutdownControlQ(handle, MERX_VEK_CQ_SIDEBAND);
            if (status != VEK_SUCCESS) return status;
        }
    }
    const int32_t reset = merx_trigger_reset(&hw, request);
    if (reset != MERX_SUCCESS) return SharedCodeStatus(reset);
    if (queues) {
        if (admin_was_up) {
            // The depth comes from the shared code's record, which PresetSharedCode filled at
            // opening, so the queue returns at its recorded size.
            const VEK_STATUS status = VekInitializeAdminQ(handle, hw.cq[MERX_CQ_ADMIN].num_rq_entries);
            if (status != VEK_SUCCESS) return status;
        }
        if (sideband_was_up) {
            const VEK_STATUS status =
                VekInitializeControlQ(handle, MERX_VEK_CQ_SIDEBAND, hw.cq[MERX_CQ_SIDEBAND].num_rq_entries);
            if (status != VEK_SUCCESS) return status;
        }
    }
    if ((handle->InitFlags & MERX_FLAG_TXRX) != 0) {
        // VekStopAdapter above cleared the started mark, so the start below does its full work.
        // The current queues go back to 0 whether or not that start succeeds, and its status is
        // what the caller gets.
        block->current_tx_queue = block->current_rx_queue = 0;
        (void)_VekResetTransmitBuffers(handle);
        const VEK_STATUS status = VekStartAdapter(handle);
        (void)VekSetCurrentTxQueue(handle, 0);
        (void)VekSetCurrentRxQueue(handle, 0);
        return status;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxResetAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kMerxEntryTrace, "Entering %s\n", "_VekMerxResetAdapter");
    // Kind 7 is the default. A blank flash takes kind 5, and that test comes first, so it wins
    // over multi-port. Multi-port adapters take kind 6, because ResetAdapterEx refuses kind 7 for
    // them.
    uint32_t kind = 7;
    if (_VekMerxGetFlashProgrammingMode(handle) == kMerxBlankFlashMode) kind = 5;
    else if (MerxInterface(handle)->hw.is_multi_port) kind = 6;
    return _VekMerxResetAdapterEx(handle, kind);
}

// Asks for a global reset and waits until every module reports up again,
// at most 100 polls 100 ms apart.
VEK_STATUS _VekMerxGlobalReset(VEK_ADAPTER_HANDLE handle) {
    VEK_STATUS status = VekWriteMacRegister32(handle, kMerxResetTrigger, 2);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kResetFailure, "Cannot perform global reset: %s\n", VekGetStatusCodeDescription(status));
        return status;
    }
    for (uint32_t poll = 0; poll < kGlobalResetPolls; ++poll) {
        uint32_t value = 0;
        // A failed register read ends the wait at once instead of using up the remaining polls.
        status = VekReadMacRegister32(handle, kModulesUp, &value);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kResetFailure, "Cannot perform global reset: %s\n", VekGetStatusCodeDescription(status));
            return status;
        }
        if ((value & kAllModulesUp) == kAllModulesUp) return VEK_SUCCESS;
        // Printed for each poll that finds a module missing, so this message can appear several
        // times in a reset that succeeds in the end.
        VekMaskedDebugPrint(kResetFailure, "Reset adapter failed because at least one of modules did not get up: 0x%X\n",
                            value);
        VekDelayMilliseconds(100);
    }
    return VEK_MERX_RESET_FAILED;
}

// ---- Release ------------------------------------------------------------------------------

VEK_STATUS _VekMerxReleaseAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kMerxEntryTrace, "Entering %s\n", "_VekMerxReleaseAdapter");
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    // No block means the adapter was never opened or is already released, so releasing twice is
    // harmless.
    if (block == nullptr) return VEK_SUCCESS;
    // A failed stop does not end the release. The memory and mappings below have to be given back
    // in any case.
    if (VekStopAdapter(handle) != VEK_SUCCESS) VekMaskedDebugPrint(kReleaseTrace, "Stopping adapter failed\n");
    // ---- Transmit and receive queues ----
    if ((handle->InitFlags & MERX_FLAG_TXRX) != 0 && !VekIsDriverlessMode()) MerxResetLinkOnRelease(handle);
    // Queues a test set up after the start go too, then their records.
    MerxReleaseTxRxQueues(handle);
    // ---- end of transmit and receive queues ----
    merx_hw& hw = block->hw;
    // Queues a caller brought up and left running go first, while the admin
    // queue can still announce their shutdown: their rings are freed here.
    _VekMerxShutdownCallerControlQueues(handle);
    // ---- Completion queue ----
    // Released in Tools mode too: the device must not keep writing
    // completions into memory this release gives back.
    const VEK_STATUS cq_status = _VekMerxReleaseCompletionQueue(handle);
    // Only logged: the remaining steps still have to run, and the release reports success whatever
    // happened here.
    if (cq_status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kReleaseTrace, "Error during release of completion queue: %s\n",
                            VekGetStatusCodeDescription(cq_status));
    }
    // ---- end of completion queue ----
    // ---- Transmit scheduler ----
    // The trees go while the admin queue can still delete their elements.
    merx_sched_cleanup_all(&hw);
    merx_sched_clear_agg(&hw);
    // ---- end of transmit scheduler ----
    if (block->queue_up[MERX_UP_ADMIN]) {
        VekMaskedDebugPrint(kReleaseTrace, "Shutting down AQ\n");
        (void)VekShutdownAdminQ(handle);
    }
    // Everything the shared code's set-up built goes, in tools mode too.
    merx_free_switch_filters(&hw);
    // The ports record belongs to the shared code's set-up, not to the block's own allocation, so
    // it has to go before the pointer to it is lost with the block.
    VEK_FREE(hw.ports);
    hw.ports = nullptr;
    merx_clear_all_vsi_ctx(&hw);
    // ---- RPX package ----
    merx_free_pkg_copy(&hw);
    // ---- end of RPX package ----
    if (block->registers_mapped && handle->RegisterSet != nullptr) {
        VekMaskedDebugPrint(kReleaseTrace, "Unmapping register set\n");
        // Placed after all the queue and scheduler teardown, so the window is still mapped while
        // those steps run, and before the block that holds registers_mapped is freed.
        Unmap(handle);
    }
    // ---- SPI-controller flash path ----
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    // The flash window is recorded in the handle, which outlives the block. Its pointer is cleared
    // because SlotFactsOf takes a non-null value to mean that the flash is mapped, and a leftover
    // would mislead the slot fill of a later opening.
    if (flash.MappedFlashAddress != nullptr) {
        VekMaskedDebugPrint(kReleaseTrace, "Unmapping flash BAR\n");
        (void)VekUnmapAddress(flash.MappedFlashAddress, flash.FlashPhysicalAddress, flash.FlashSize);
        flash.MappedFlashAddress = nullptr;
    }
    // ---- end of SPI-controller flash path ----
    VekMaskedDebugPrint(kReleaseTrace, "Freeing Adapter Interface\n");
    // Last, because hw is a reference into this block and the steps above still use it.
    VEK_FREE(handle->FamilyPrivate);
    handle->FamilyPrivate = nullptr;
    return VEK_SUCCESS;
}

}  // extern "C"

// ---- Slots ---------------------------------------------------------------------------------

namespace {

using namespace merx;

// The MAC address: the shadow RAM's words when that level is open, else the
// firmware's answer over the admin queue (a blank flash has none to give).
enum MacAddressPath : uint32_t { kMacAddressUnchanged, kMacAddressAq, kMacAddressShadowRam };
// Shadow RAM is tested first, so it wins even on a blank flash. The unchanged result matches no
// row in the table, which leaves both MAC address slots as they were.
uint32_t MacAddressPathOf(const SlotFacts& f) {
    if (ShadowRam(f)) return kMacAddressShadowRam;
    return AnyLevel(f) && !Blank(f) ? kMacAddressAq : kMacAddressUnchanged;
}
bool ShadowRamNotBlank(const SlotFacts& f) { return ShadowRam(f) && !Blank(f); }
// The shadow-RAM operations take flash ownership, so the ownership slots
// come with that level as with the flash's (whose layer fills them too).
bool ShadowRamOrFlash(const SlotFacts& f) { return ShadowRam(f) || Flash(f); }
bool Routed(const SlotFacts& f) { return f.routed; }

// One row ties a slot to a function, with an optional condition on the facts of the fill. Where a
// slot has two rows, as with ReadMacRegister32 or SetMacAddress, their conditions exclude each
// other, so at most one applies and their order has no effect. A new row for a slot already listed
// should keep to that.
constexpr SlotRow kSlotRows[] = {
    // Group A: always.
    {VEK_SLOT(InitAdapterFunctions, _VekMerxInitAdapterFunctions)},
    {VEK_SLOT(InitializeAdapter, _VekMerxInitializeAdapter)},
    {VEK_SLOT(ReleaseAdapter, _VekMerxReleaseAdapter)},
    {VEK_SLOT(StartAdapter, _VekMerxStartAdapter)},
    {VEK_SLOT(StopAdapter, _VekMerxStopAdapter)},
    {VEK_SLOT(ResetAdapter, _VekMerxResetAdapter)},
    {VEK_SLOT(ResetAdapterEx, _VekMerxResetAdapterEx)},
    {VEK_SLOT(GetAdapterFamily, _VekMerxGetAdapterFamily)},
    {VEK_SLOT(GetFirmwareStatus, _VekMerxGetFirmwareStatus)},
    {VEK_SLOT(GetFirmwareRecoveryMode, _VekMerxGetFirmwareRecoveryMode)},
    {VEK_SLOT(GetFirmwareVersion, _VekMerxGetFirmwareVersion)},
    {VEK_SLOT(GetRegisterSetAddress, _VekMerxGetRegisterSetAddress)},
    {VEK_SLOT(ReadMsixMemory32, _VekGenericReadMsixMemory32)},
    {VEK_SLOT(WriteMsixMemory32, _VekGenericWriteMsixMemory32)},
    {VEK_SLOT(GetFlashProgrammingMode, _VekMerxGetFlashProgrammingMode)},
    {VEK_SLOT(FindPfaSubmoduleOffsetInBuffer, _VekMerxFindPfaSubmoduleOffsetInBuffer)},
    {VEK_SLOT(GetTlvOffset, _VekMerxGetTlvOffset)},
    {VEK_SLOT(GetTlvSize, _VekMerxGetTlvSize)},
    {VEK_SLOT(GetTlvsFromPfa, _VekMerxGetTlvsFromPfa)},
    {VEK_SLOT(WriteActivate, _VekMerxWriteActivate)},
    {VEK_SLOT(GetFwLog, _VekMerxGetFwLog)},
    {VEK_SLOT(IsPendingUpdate, _VekMerxIsPendingUpdate)},
    // Group B: registers through the base driver when it holds them.
    {VEK_SLOT(ReadMacRegister32, _VekBaseDriverReadRegister32), If(Routed)},
    {VEK_SLOT(ReadMacRegister32, _VekMerxReadMacRegister32), Unless(Routed)},
    {VEK_SLOT(WriteMacRegister32, _VekBaseDriverWriteRegister32), If(Routed)},
    {VEK_SLOT(WriteMacRegister32, _VekMerxWriteMacRegister32), Unless(Routed)},

    // Group Q: any of the four levels.
    {VEK_SLOT(SetMacAddress, _VekMerxSetAdapterMacAddressAq), Is(MacAddressPathOf, kMacAddressAq)},
    {VEK_SLOT(ReadAdapterMacAddress, _VekMerxReadAdapterMacAddressAq), Is(MacAddressPathOf, kMacAddressAq)},
    {VEK_SLOT(SetMacAddress, _VekMerxSetAdapterMacAddress), Is(MacAddressPathOf, kMacAddressShadowRam)},
    {VEK_SLOT(ReadAdapterMacAddress, _VekMerxReadAdapterMacAddress), Is(MacAddressPathOf, kMacAddressShadowRam)},
    {VEK_SLOT(InitializeAdminQ, _VekMerxInitializeAdminQ), If(AnyLevel)},
    {VEK_SLOT(ShutdownAdminQ, _VekMerxShutdownAdminQ), If(AnyLevel)},
    {VEK_SLOT(InitializeControlQ, _VekMerxInitializeControlQ), If(AnyLevel)},
    {VEK_SLOT(ShutdownControlQ, _VekMerxShutdownControlQ), If(AnyLevel)},
    {VEK_SLOT(SaveFactorySettings, _VekMerxSaveFactorySettings), If(AnyLevel)},
    {VEK_SLOT(SendAdminQCmd, _VekMerxSendAdminQCmd), If(AnyLevel)},
    {VEK_SLOT(ClearSendAdminQ, _VekMerxClearSendAdminQ), If(AnyLevel)},
    {VEK_SLOT(ReceiveAdminQCmd, _VekMerxReceiveAdminQCmd), If(AnyLevel)},
    {VEK_SLOT(SendControlQCmd, _VekMerxSendControlQCmd), If(AnyLevel)},
    {VEK_SLOT(ClearSendControlQ, _VekMerxClearSendControlQ), If(AnyLevel)},
    {VEK_SLOT(ReceiveControlQCmd, _VekMerxReceiveControlQCmd), If(AnyLevel)},
    {VEK_SLOT(IsControlQSupported, _VekMerxIsControlQSupported), If(AnyLevel)},

    // Group S: the shadow RAM.
    {VEK_SLOT(GetEepromSize, _VekMerxGetShadowRamSize), If(ShadowRam)},
    {VEK_SLOT(GetEepromVersion, _VekMerxGetEepromVersion), If(ShadowRam)},
    {VEK_SLOT(GetEepromVersionEx, _VekMerxGetEepromVersionEx), If(ShadowRam)},
    {VEK_SLOT(IsEepromWordPointer, _VekMerxIsShadowRamWordAPointer), If(ShadowRam)},
    {VEK_SLOT(ReadETrackId, _VekMerxReadETrackId), If(ShadowRam)},
    {VEK_SLOT(WriteETrackId, _VekMerxWriteETrackId), If(ShadowRam)},
    {VEK_SLOT(ReadPartNumberString, _VekMerxReadPartNumberString), If(ShadowRam)},
    {VEK_SLOT(WriteEeprom16, _VekMerxWriteShadowRam16), If(ShadowRam)},
    {VEK_SLOT(ReadEeprom16, _VekMerxReadShadowRam16), If(ShadowRam)},
    {VEK_SLOT(ReadEepromBuffer16, _VekMerxReadShadowRamBuffer16), If(ShadowRam)},
    {VEK_SLOT(ValidateEepromChecksum, _VekMerxVerifyShadowRamSwChecksum), If(ShadowRam)},
    {VEK_SLOT(CalculateEepromChecksum, _VekMerxCalculateShadowRamSwChecksum), If(ShadowRam)},
    {VEK_SLOT(WriteEepromImage, _VekMerxWriteShadowRamImage), If(ShadowRam)},
    {VEK_SLOT(WriteSharedEepromImage, _VekMerxWriteSharedShadowRamImage), If(ShadowRam)},
    {VEK_SLOT(ReadMacAddressFromEeprom, _VekMerxReadMacAddressFromEeprom), If(ShadowRam)},
    {VEK_SLOT(ReadMacAddressByIndex, _VekMerxReadMacAddressByIndex), If(ShadowRam)},
    {VEK_SLOT(WriteMacAddressToEeprom, _VekMerxWriteMacAddressToEeprom), If(ShadowRam)},
    {VEK_SLOT(AcquireFlashOwnership, _VekMerxAcquireFlashOwnership), If(ShadowRamOrFlash)},
    {VEK_SLOT(ReleaseFlashOwnership, _VekMerxReleaseFlashOwnership), If(ShadowRamOrFlash)},
    // A blank flash's checksum and MAC writes go through the SPI controller
    // (its layer's rows).
    {VEK_SLOT(WriteMacAddressByIndex, _VekMerxWriteMacAddressByIndex), If(ShadowRamNotBlank)},
    {VEK_SLOT(UpdateEepromChecksum, _VekMerxUpdateShadowRamSwChecksum), If(ShadowRamNotBlank)},

    // Group T: the link, statistics, promiscuous mode and packet size.
    {VEK_SLOT(GetLinkMode, _VekMerxGetLinkMode), If(TxRx)},
    {VEK_SLOT(GetMediaType, _VekMerxGetMediaType), If(TxRx)},
    {VEK_SLOT(GetSfpType, _VekMerxGetSfpType), If(TxRx)},
    {VEK_SLOT(GetLinkCapabilities, _VekMerxGetLinkCapabilities), If(TxRx)},
    {VEK_SLOT(HasLinkChanged, _VekMerxHasLinkChanged), If(TxRx)},
    {VEK_SLOT(CalculateMaxPacketSize, _VekMerxCalculateMaxPacketSize), If(TxRx)},
    {VEK_SLOT(GetAdapterStatistics, _VekMerxGetAdapterStatistics), If(TxRx)},
    {VEK_SLOT(UpdateTxRxStatistics, _VekMerxUpdateTxRxStatistics), If(TxRx)},
    {VEK_SLOT(ClearAdapterStatistics, _VekMerxClearAdapterStatistics), If(TxRx)},
    {VEK_SLOT(SetPromiscuousMode, _VekMerxSetPromiscuousMode), If(TxRx)},

    // Group L: always.
    {VEK_SLOT(ResetLink, _VekMerxResetLink)},
    {VEK_SLOT(GetLinkState, _VekMerxGetLinkState)},
    {VEK_SLOT(GetLinkSettings, _VekMerxGetLinkSettings)},
    {VEK_SLOT(ReadPhyRegister16, _VekMerxReadPhyRegister16)},
    {VEK_SLOT(WritePhyRegister16, _VekMerxWritePhyRegister16)},
    {VEK_SLOT(ReadPhyRegister16Ex, _VekMerxReadPhyRegister16Ex)},
    {VEK_SLOT(WritePhyRegister16Ex, _VekMerxWritePhyRegister16Ex)},
    {VEK_SLOT(GetFecMode, _VekMerxGetFecMode)},
    {VEK_SLOT(GetFecCapabilities, _VekMerxGetFecCapabilities)},
    {VEK_SLOT(SetFecMode, _VekMerxSetFecMode)},
};
// Evaluated at compile time, so a table that Sound rejects does not build.
static_assert(vek_slot_rows::Sound(kSlotRows));

// Gathers everything the row conditions look at into one value. The answers depend on the moment
// of the call, since the flash mapping and csr_window can change during an opening.
merx::SlotFacts SlotFactsOf(VEK_ADAPTER_HANDLE handle, uint32_t init_flags) {
    const VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    merx::SlotFacts facts = {};
    facts.flags = init_flags;
    facts.mode = _VekMerxGetFlashProgrammingMode(handle);
    facts.flash_mapped = handle->FlashInfo.MappedFlashAddress != nullptr;
    facts.routed = RegistersRouted(handle, init_flags);
    // False when no level is open. Otherwise true outside driverless mode, and in driverless mode
    // only if the opening set csr_window. The null test covers a fill on a handle that has no
    // block.
    facts.alt_ram = init_flags != 0 && (!VekIsDriverlessMode() || (block != nullptr && block->csr_window));
    return facts;
}

}  // namespace

// The slots by the facts of this fill, layer by layer; each layer's rows are
// in its own file. A layer's rows leave a slot they do not fill as it was.
VEK_STATUS _VekMerxInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t init_flags) {
    // The facts are taken once, so all layers choose by the same picture even though they are
    // filled one after another. The order counts: a later layer that fills the same slot replaces
    // the earlier entry, so moving a call can change which function ends up in use.
    const merx::SlotFacts facts = SlotFactsOf(handle, init_flags);
    VEK_ADAPTER_FUNCTIONS& slots = handle->Functions;
    vek_slot_rows::Fill(kSlotRows, facts, slots);
    // The transmit, receive and frame layers come whole with their level.
    if (TxRx(facts)) MerxFillTxRxSlots(slots);
    _VekMerxInitFlashFunctions(handle, facts);
    if (TxRx(facts)) MerxFillFrameSlots(slots);
    _VekMerxInitAccessFunctions(handle, facts);
    MerxFillPackageSlots(slots);
    MerxFillSpiSlots(handle, facts);
    // Only ever set here, never cleared. The null test lets the slots be filled before the adapter
    // has a block.
    if (facts.routed && MerxInterface(handle) != nullptr) MerxInterface(handle)->base_driver_registers = 1;
    return VEK_SUCCESS;
}
