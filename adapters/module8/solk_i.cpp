// Opening (with solk_init_hw), resets (kinds 4-7, with the admin queue down
// around them) and release of reduced 100-gigabit adapters, the admin queue
// slots, the register accessors of the 8 MB window and the slot filler.
#include <cstring>

#include "merx_entries.h"
#include "merx_type.h"
#include "solk_i.h"
#include "solk_shared.h"
#include "vek_slot_rows.h"
#include "vek_os.h"
#include "vek_settings.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kInitTrace = 0x200;
constexpr VEK_DEBUG_PRINT_MASK kReleaseTrace = 0x400;
constexpr VEK_DEBUG_PRINT_MASK kRegisterFailure = 0xA00202;
constexpr uint32_t kPfNumberRegister = 0x9E880;
constexpr uint32_t kSendLengthRegister = 0x15E000;
constexpr uint32_t kReceiveLengthRegister = 0x9E000;
// The count used at opening. A later start of the queue may choose another, and a reset brings
// back the one last set.
constexpr uint16_t kQueueEntries = 32;
// Both the size of the queue's own buffers and that of the temporary buffer in the receive path,
// which keeps the two in step.
constexpr uint16_t kQueueBufferBytes = 4096;
constexpr uint32_t kBlankFlashMode = 4;
constexpr VEK_STATUS kInitFailed = 0xC86A2002u;
constexpr VEK_STATUS kInvalidRegister = 0xC86A2006u;

// The way out for failures after the interface block exists: it traces the reason and leaves the
// undoing to _VekFailOpening. Earlier failures return directly, having nothing to undo.
VEK_STATUS FailOpen(VEK_ADAPTER_HANDLE handle, const char* message) {
    VekMaskedDebugPrint(kInitTrace, "%s", message);
    return _VekFailOpening(handle, SOLK_REGISTER_WINDOW, kInitFailed);
}

// Must run before solk_init_hw or solk_set_mac_type, which work from this structure. It relies on
// the block having been zeroed and sets only what must differ from zero or be stated plainly.
void PresetSharedCode(VEK_ADAPTER_HANDLE handle, VEK_SOLK_ADAPTER_INTERFACE* block) {
    solk_hw& hw = block->hw;
    // The way back from the shared code's structure to the adapter handle.
    hw.back = handle;
    hw.vendor_id = handle->VendorId;
    hw.device_id = handle->DeviceId;
    hw.subsystem_vendor_id = handle->SubsystemVendorId;
    hw.subsystem_device_id = handle->SubsystemId;
    hw.revision_id = handle->RevisionId;
    // The queue sizes are set at the zero level too, although no queue is started there.
    hw.adminq.num_sq_entries = kQueueEntries;
    hw.adminq.num_rq_entries = kQueueEntries;
    hw.adminq.sq_buf_size = kQueueBufferBytes;
    hw.adminq.rq_buf_size = kQueueBufferBytes;
    block->aq_running = 0;
    block->simulated_device = 0;
}

}  // namespace

extern "C" {

VEK_SOLK_ADAPTER_INTERFACE* SolkInterface(VEK_ADAPTER_HANDLE handle) {
    // Null for a null handle, and also before opening and after release, when FamilyPrivate is
    // null. Most callers here use the result unchecked and so need an opened adapter.
    return handle != nullptr ? static_cast<VEK_SOLK_ADAPTER_INTERFACE*>(handle->FamilyPrivate) : nullptr;
}

// ---- Registers ------------------------------------------------------------------------------

// A 32-bit access must lie wholly inside the window.
VEK_STATUS _VekSolkReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    // The subtraction is made on the constant because offset + 4 could wrap for offsets near 4 GB.
    // With the 8 MB window 0x7FFFFC is the last offset accepted and 0x7FFFFD is refused. Alignment
    // is not tested.
    if (offset > SOLK_REGISTER_WINDOW - sizeof(uint32_t)) {
        VekMaskedDebugPrintFileLine(kRegisterFailure, __func__, __LINE__,
                                    "Cannot access register 0x%08X - Offset is out of the range\n", offset);
        return kInvalidRegister;
    }
    if (handle->RegisterSet == nullptr) return VEK_MEMORY_NOT_MAPPED;
    *value = VekReadRegister32(handle->RegisterSet + offset);
    // This pattern is taken as the mark of a failed read. The caller's variable already holds it,
    // so the status has to be checked before the value is used.
    if (*value == 0xDEADBEEFu) {
        VekMaskedDebugPrintFileLine(kRegisterFailure, __func__, __LINE__,
                                    "Cannot access register 0x%08X - (Register returned 0xDEADBEEF value)\n", offset);
        return kInvalidRegister;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekSolkWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    // The same bound as for reads, but refused without a trace.
    if (offset > SOLK_REGISTER_WINDOW - sizeof(uint32_t)) return kInvalidRegister;
    if (handle->RegisterSet == nullptr) return VEK_MEMORY_NOT_MAPPED;
    // Nothing is read back: success means that the write was issued, not that the device took the
    // value.
    VekWriteRegister32(handle->RegisterSet + offset, value);
    return VEK_SUCCESS;
}

void* _VekSolkGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical) {
    if (physical != nullptr) *physical = handle->RegisterSetPhysical;
    // The cast removes volatile, so whoever uses the address must restore it before touching
    // registers, or the compiler may merge or drop accesses.
    return const_cast<uint8_t*>(handle->RegisterSet);
}

uint32_t _VekSolkGetAdapterFamily(VEK_ADAPTER_HANDLE) { return VEK_SOLK_FAMILY; }

VEK_STATUS _VekSolkStartAdapter(VEK_ADAPTER_HANDLE) { return VEK_NOT_IMPLEMENTED; }

// Must report success: the reset begins with a stop and gives up on any other status.
VEK_STATUS _VekSolkStopAdapter(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }

uint32_t _VekSolkGetFlashProgrammingMode(VEK_ADAPTER_HANDLE handle) {
    const VEK_SOLK_ADAPTER_INTERFACE* block = SolkInterface(handle);
    // An adapter without an interface block gives 0, the same answer as one with neither mode set.
    if (block == nullptr) return 0;
    // Blank mode is tested first and wins when programming_mode_1 is set as well.
    if (block->hw.nvm.blank_nvm_mode) return kBlankFlashMode;
    return block->programming_mode_1 ? 1 : 0;
}

// ---- Opening ------------------------------------------------------------------------------------

void _VekSolkGetMemoryAddress(VEK_ADAPTER_HANDLE, VEK_DEVICE* device, volatile uint8_t** virtual_address,
                              uint64_t* physical_address) {
    VekMaskedDebugPrint(kEntryTrace, "Entering %s.\n", "_VekSolkGetMemoryAddress");
    // A missing device gives address 0, which is stored for the caller and prevents the mapping
    // below.
    const uint64_t physical = device != nullptr ? VekGetDeviceResourceAddress(device, 0, VEK_RESOURCE_TYPE_MEMORY) : 0;
    *physical_address = physical;
    // An address that is already mapped is kept. If the mapping fails the pointer stays null, and
    // that null is what the opening code checks, since this function returns no status.
    if (physical != 0 && *virtual_address == nullptr) {
        void* mapped = nullptr;
        uint32_t size = SOLK_REGISTER_WINDOW;
        if (VekMmapAddress(&mapped, physical, &size) == VEK_SUCCESS) {
            *virtual_address = static_cast<volatile uint8_t*>(mapped);
        }
    }
    VekMaskedDebugPrint(kInitTrace, "PhysicalAddress=%p (0x%lx), VirtualAddress=0x%lx\n",
                        reinterpret_cast<void*>(static_cast<uintptr_t>(physical)), static_cast<unsigned long>(physical),
                        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(*virtual_address)));
}

VEK_STATUS _VekSolkInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle_out,
                                     uint32_t init_flags) {
    // The function number is taken from the upper three bits of the low byte: 0x43 >> 5 gives 2.
    VekMaskedDebugPrint(kEntryTrace, "Entering %s: PF%d\n", "_VekSolkInitializeAdapter",
                        static_cast<int>((location.DeviceFunction >> 5) & 7));
    // Refused before anything is allocated or enabled, so there is nothing to undo.
    if ((init_flags & SOLK_FLAG_REFUSED) != 0) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(kInitTrace, "EMULON support defined!\n");
    // The adapter structure must exist already; opening only fills in its family part.
    VEK_ADAPTER_HANDLE handle = handle_out != nullptr ? VekGetAdapterStructure(*handle_out) : nullptr;
    if (handle == nullptr) {
        VekMaskedDebugPrint(kInitTrace, "Invalid adapter handle\n");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    handle->FamilyPrivate = VEK_ALLOCATE(sizeof(VEK_SOLK_ADAPTER_INTERFACE));
    if (handle->FamilyPrivate == nullptr) {
        VekMaskedDebugPrint(kInitTrace, "Failed to allocate adapter interface\n");
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    // The zeroes matter beyond the fields preset later: the flash ownership count, for one, has to
    // start at 0 or the first acquire would skip the firmware's resource.
    std::memset(handle->FamilyPrivate, 0, sizeof(VEK_SOLK_ADAPTER_INTERFACE));
    VEK_SOLK_ADAPTER_INTERFACE* block = SolkInterface(handle);
    solk_hw& hw = block->hw;
    // Done before the registers are mapped and read further down.
    if ((init_flags & SOLK_FLAG_ENABLE_PCI) != 0) VekEnablePciDeviceAccess(&location, TRUE);
    const PCI_DEVICE header = MerxEntryHeaderOfAdapter(handle);
    // Decided from the configuration header alone, so an unsupported device is turned away before
    // its registers are mapped.
    handle->MacType = _VekSolkMacTypeFromConfig(&header);
    if (handle->MacType == 0) return FailOpen(handle, "Mac not supported\n");
    _VekSolkGetMemoryAddress(handle, device, &handle->RegisterSet, &handle->RegisterSetPhysical);
    if (handle->RegisterSet == nullptr) return FailOpen(handle, "ERROR: No PCIe resources assigned\n");
    handle->InitFlags = init_flags;
    // The slots have to be filled before the first call through the common entries, such as the
    // register read at the end of the zero level.
    _VekSolkInitAdapterFunctions(handle, init_flags);
    PresetSharedCode(handle, block);
    // Nonzero flags bring up the hardware through the shared code, admin queue included. With zero
    // flags only the MAC type and the function number are found.
    if (init_flags != 0) {
        if (solk_init_hw(&hw) != MERX_SUCCESS) {
            // The queue may have come up before the NVM failed: it goes too.
            (void)solk_shutdown_adminq(&hw, SOLK_CTL_Q_ADMIN);
            return FailOpen(handle, "Device not supported by SharedCode.\n");
        }
        if (hw.device_id == 0x1694) block->simulated_device = 1;
        // The shared code has started the queue itself, so the state is recorded here as
        // _VekSolkInitializeAdminQ would do it. Without it, release would leave the queue running
        // and a second start would not be refused.
        block->aq_running = 1;
        block->aq_initialized = 1;
        return VEK_SUCCESS;
    }
    if (solk_set_mac_type(&hw) != MERX_SUCCESS) return FailOpen(handle, "ERROR: Set MAC Type failed.\n");
    uint32_t value = 0;
    (void)VekReadMacRegister32(handle, kPfNumberRegister, &value);
    // The low three bits hold the function number, 0 to 7: a register value of 0x0B gives 3. The
    // shared code's full start is not run on this path, so the number is set by hand.
    hw.pf_number = static_cast<uint8_t>(value & 7);
    return VEK_SUCCESS;
}

VEK_STATUS _VekSolkReleaseAdapter(VEK_ADAPTER_HANDLE handle) {
    VEK_SOLK_ADAPTER_INTERFACE* block = SolkInterface(handle);
    // Makes a second release harmless, because the first one leaves the pointer null.
    if (block == nullptr) return VEK_SUCCESS;
    // The order below is fixed: stopping the queue needs both the mapped registers and the block,
    // so unmapping comes next and freeing last.
    if (block->aq_running) {
        VekMaskedDebugPrint(kReleaseTrace, "Shutting down AQ\n");
        (void)VekShutdownAdminQ(handle);
    }
    _VekUnmapRegisterSet(handle, SOLK_REGISTER_WINDOW);
    VEK_FREE(handle->FamilyPrivate);
    handle->FamilyPrivate = nullptr;
    return VEK_SUCCESS;
}

// ---- Resets ---------------------------------------------------------------------------------------

VEK_STATUS _VekSolkResetAdapter(VEK_ADAPTER_HANDLE handle) { return _VekSolkResetAdapterEx(handle, 7); }

// Kinds 4-7: EMP, global, core and PF reset, with the admin queue down
// around it.
VEK_STATUS _VekSolkResetAdapterEx(VEK_ADAPTER_HANDLE handle, uint32_t kind) {
    // The device is quieted first: traffic is stopped, then the queue is shut down, and a failure
    // of either ends the call before the reset is triggered.
    VEK_STATUS status = VekStopAdapter(handle);
    if (status != VEK_SUCCESS) return status;
    status = VekShutdownAdminQ(handle);
    if (status != VEK_SUCCESS) return status;
    uint32_t request = 0;
    // The two numberings run in opposite directions: kind 4 stays 4, while kind 7 becomes request
    // 1.
    switch (kind) {
    case 4: request = 4; break;
    case 5: request = 3; break;
    case 6: request = 2; break;
    case 7: request = 1; break;
    default: return VEK_NOT_IMPLEMENTED;
    }
    VEK_SOLK_ADAPTER_INTERFACE* block = SolkInterface(handle);
    const int32_t shared = solk_trigger_reset(&block->hw, request);
    if (shared != MERX_SUCCESS) {
        VekMaskedDebugPrint(kInitTrace, "ERROR: Failed to reset adapter (HW status: %x)\n", static_cast<unsigned>(shared));
        return 0xC86A2005u;
    }
    // Restarts with the entry count that was in use before the reset. This works because the
    // shutdown above cleared aq_running; a queue still marked as running would be refused.
    status = VekInitializeAdminQ(handle, block->hw.adminq.num_sq_entries);
    if (status != VEK_SUCCESS) return status;
    if ((handle->InitFlags & SOLK_FLAG_TXRX) != 0) return VekStartAdapter(handle);
    return VEK_SUCCESS;
}

// ---- The admin queue -----------------------------------------------------------------------------

VEK_STATUS _VekSolkInitializeAdminQ(VEK_ADAPTER_HANDLE handle, uint32_t entries) {
    VEK_SOLK_ADAPTER_INTERFACE* block = SolkInterface(handle);
    // Tested before the counts are changed, so a refused call leaves the running queue's settings
    // alone.
    if (block->aq_running) {
        VekMaskedDebugPrint(kInitTrace, "ERROR: Failed to initialize AQ - AQ is already running\n");
        return 0xC86A0A01u;
    }
    if ((handle->InitFlags & SOLK_FLAGS_ANY_LEVEL) == 0) {
        VekMaskedDebugPrint(kInitTrace,
                            "ERROR: Failed to initialize AQ - adapter is in ZERO init or Driver Less mode\n");
        return 0xC86A0A00u;
    }
    solk_hw& hw = block->hw;
    // Send and receive queues get the same number of entries, kept in 16 bits. The buffer sizes
    // stay as preset at opening.
    hw.adminq.num_sq_entries = static_cast<uint16_t>(entries);
    hw.adminq.num_rq_entries = static_cast<uint16_t>(entries);
    const int32_t shared = solk_init_adminq(&hw, SOLK_CTL_Q_ADMIN);
    // Clearing both length registers also clears bit 31, which the send path requires, so a
    // half-started queue is not used.
    if (shared != MERX_SUCCESS) {
        (void)VekWriteMacRegister32(handle, kSendLengthRegister, 0);
        (void)VekWriteMacRegister32(handle, kReceiveLengthRegister, 0);
        VekMaskedDebugPrint(kInitTrace, "ERROR: Failed to initialize Admin Queue (HW status: 0x%x)\n",
                            static_cast<unsigned>(shared));
        // A firmware interface version mismatch gets its own code; other causes share the general
        // one.
        return shared == MERX_ERR_FW_API_VER ? 0xC86A0A05u : 0xC86A0A00u;
    }
    VekMaskedDebugPrint(kInitTrace, "Admin Queue initialized successfully\n");
    block->aq_running = 1;
    block->aq_initialized = 1;
    return VEK_SUCCESS;
}

VEK_STATUS _VekSolkShutdownAdminQ(VEK_ADAPTER_HANDLE handle) {
    VEK_SOLK_ADAPTER_INTERFACE* block = SolkInterface(handle);
    // The flag makes repeated shutdowns harmless. It is cleared whatever the shared code returns,
    // and aq_initialized stays set.
    if (block->aq_running) {
        (void)solk_shutdown_adminq(&block->hw, SOLK_CTL_Q_ADMIN);
        block->aq_running = 0;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekSolkSendAdminQCmd(VEK_ADAPTER_HANDLE handle, void* descriptor, uint32_t descriptor_size,
                                 uint8_t* buffer, uint32_t buffer_size, BOOLEAN) {
    if (descriptor_size != sizeof(solk_aq_desc)) return VEK_INVALID_PARAMETER;
    VEK_SOLK_ADAPTER_INTERFACE* block = SolkInterface(handle);
    // The software flag alone is not enough: the hardware must show the queue as enabled in bit 31
    // of its length register. That bit can be lost without this code taking part, for example when
    // the device is reset.
    const uint32_t length = VekReadMacRegister32Value(handle, kSendLengthRegister);
    if (!block->aq_running || (length & 0x80000000u) == 0) return 0xC86A0005u;
    auto* desc = static_cast<solk_aq_desc*>(descriptor);
    // The length is passed in 16 bits, so a buffer must stay below 64 KB. The descriptor is used
    // in place, which is why its retval can be traced below.
    const int32_t shared = solk_send_adminq_cmd(&block->hw, desc, buffer, static_cast<uint16_t>(buffer_size), nullptr);
    if (shared == MERX_SUCCESS) return VEK_SUCCESS;
    if (shared == MERX_ERR_AQ_TIMEOUT) {
        VekMaskedDebugPrint(kInitTrace, "ERROR: Send Admin Queue timeout\n");
        return 0xC86A0A04u;
    }
    if (shared == MERX_ERR_AQ_ERROR) {
        VekMaskedDebugPrint(kInitTrace, "ERROR: Admin Queue command failed (AQ retval: 0x%X)\n", desc->retval);
        return 0xC86A0A02u;
    }
    VekMaskedDebugPrint(kInitTrace, "ERROR: Send Admin Queue command failed (HW error 0x%X)\n",
                        static_cast<unsigned>(shared));
    return 0xC86A0A03u;
}

VEK_STATUS _VekSolkReceiveAdminQCmd(VEK_ADAPTER_HANDLE handle, void* descriptor, uint32_t descriptor_size,
                                    uint8_t* buffer, uint32_t buffer_size, uint32_t* pending) {
    if (descriptor_size != sizeof(solk_aq_desc)) return VEK_INVALID_PARAMETER;
    // The event is received into a buffer as large as the queue's own, so the caller's may be
    // smaller.
    auto* events = static_cast<uint8_t*>(VEK_ALLOCATE(kQueueBufferBytes));
    if (events == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    solk_rq_event_info event = {};
    event.buf_len = kQueueBufferBytes;
    event.msg_buf = events;
    uint16_t waiting = 0;
    const int32_t shared = solk_receive_event(&SolkInterface(handle)->hw, &SolkInterface(handle)->hw.adminq, &event,
                                              &waiting);
    // Copied whatever the result, so on failure the status, not the descriptor, tells whether an
    // event came.
    std::memcpy(descriptor, &event.desc, sizeof(event.desc));
    // Bounded by both sizes: a caller with 256 bytes gets the first 256, and one with 8192 gets
    // 4096.
    if (buffer != nullptr) std::memcpy(buffer, events, buffer_size < kQueueBufferBytes ? buffer_size : kQueueBufferBytes);
    if (pending != nullptr) *pending = waiting;
    VEK_FREE(events);
    if (shared == MERX_SUCCESS) return VEK_SUCCESS;
    // An empty queue has a status of its own, so that a polling caller can tell it from a real
    // failure.
    return shared == MERX_ERR_AQ_NO_WORK ? 0xC86A2023u : 0xC86A0A02u;
}

}  // extern "C"

// ---- Slots -----------------------------------------------------------------------------------------

namespace {

// Conditions on the opening flags. Rows that carry none are filled at each level, including zero.
constexpr auto AnyLevel = &vek_slot_rows::FlagSet<SOLK_FLAGS_ANY_LEVEL>;
constexpr auto ShadowRam = &vek_slot_rows::FlagSet<SOLK_FLAG_SHADOW_RAM>;

using vek_slot_rows::If;

// Binds the operations of this family to the adapter's function table. A new operation that needs
// the admin queue or the shadow RAM has to carry the matching condition, or it would be reachable
// at levels where that part is not up.
constexpr vek_slot_rows::Row<vek_slot_rows::InitFlags> kSlotRows[] = {
    {VEK_SLOT(InitAdapterFunctions, _VekSolkInitAdapterFunctions)},
    {VEK_SLOT(InitializeAdapter, _VekSolkInitializeAdapter)},
    {VEK_SLOT(ReleaseAdapter, _VekSolkReleaseAdapter)},
    {VEK_SLOT(StartAdapter, _VekSolkStartAdapter)},
    {VEK_SLOT(StopAdapter, _VekSolkStopAdapter)},
    {VEK_SLOT(GetAdapterFamily, _VekSolkGetAdapterFamily)},
    {VEK_SLOT(GetRegisterSetAddress, _VekSolkGetRegisterSetAddress)},
    {VEK_SLOT(ReadMacRegister32, _VekSolkReadMacRegister32)},
    {VEK_SLOT(WriteMacRegister32, _VekSolkWriteMacRegister32)},
    {VEK_SLOT(ResetAdapter, _VekSolkResetAdapter)},
    {VEK_SLOT(ResetAdapterEx, _VekSolkResetAdapterEx)},
    {VEK_SLOT(GetFlashProgrammingMode, _VekSolkGetFlashProgrammingMode)},
    // The admin queue at any level.
    {VEK_SLOT(InitializeAdminQ, _VekSolkInitializeAdminQ), If(AnyLevel)},
    {VEK_SLOT(ShutdownAdminQ, _VekSolkShutdownAdminQ), If(AnyLevel)},
    {VEK_SLOT(SendAdminQCmd, _VekSolkSendAdminQCmd), If(AnyLevel)},
    {VEK_SLOT(ReceiveAdminQCmd, _VekSolkReceiveAdminQCmd), If(AnyLevel)},
    // The shadow RAM. Its operations take flash ownership first: here it is
    // the firmware's NVM resource.
    {VEK_SLOT(GetEepromSize, _VekSolkGetShadowRamSize), If(ShadowRam)},
    {VEK_SLOT(GetEepromVersion, _VekSolkGetEepromVersion), If(ShadowRam)},
    {VEK_SLOT(IsEepromWordPointer, _VekSolkIsShadowRamWordAPointer), If(ShadowRam)},
    {VEK_SLOT(ReadETrackId, _VekSolkReadETrackId), If(ShadowRam)},
    {VEK_SLOT(WriteETrackId, _VekSolkWriteETrackId), If(ShadowRam)},
    {VEK_SLOT(ReadPartNumberString, _VekSolkReadPartNumberString), If(ShadowRam)},
    {VEK_SLOT(WriteEeprom16, _VekSolkWriteShadowRam16), If(ShadowRam)},
    {VEK_SLOT(ReadEeprom16, _VekSolkReadShadowRam16), If(ShadowRam)},
    {VEK_SLOT(ReadEepromBuffer16, _VekSolkReadShadowRamBuffer16), If(ShadowRam)},
    {VEK_SLOT(UpdateEepromChecksum, _VekSolkUpdateShadowRamSwChecksum), If(ShadowRam)},
    {VEK_SLOT(ValidateEepromChecksum, _VekSolkVerifyShadowRamSwChecksum), If(ShadowRam)},
    {VEK_SLOT(CalculateEepromChecksum, _VekSolkCalculateShadowRamSwChecksum), If(ShadowRam)},
    {VEK_SLOT(WriteEepromImage, _VekSolkWriteShadowRamImage), If(ShadowRam)},
    {VEK_SLOT(WriteSharedEepromImage, _VekSolkWriteSharedShadowRamImage), If(ShadowRam)},
    {VEK_SLOT(AcquireFlashOwnership, _VekSolkAcquireFlashOwnership), If(ShadowRam)},
    {VEK_SLOT(ReleaseFlashOwnership, _VekSolkReleaseFlashOwnership), If(ShadowRam)},
};
// Checked while compiling, so a table that breaks the row rules stops the build instead of filling
// wrong slots.
static_assert(vek_slot_rows::Sound(kSlotRows));

}  // namespace

// A level's slots come with its flag; a refill without the flag leaves them
// as they were.
VEK_STATUS _VekSolkInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t init_flags) {
    // Selects by the flags passed in, not by those stored in the handle. Opening calls this
    // function directly because the table, which also holds this function's own slot, is not
    // filled yet.
    vek_slot_rows::Fill(kSlotRows, vek_slot_rows::InitFlags{init_flags}, handle->Functions);
    return VEK_SUCCESS;
}
