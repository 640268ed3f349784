// The 100-gigabit adapter's firmware side: status texts, the reference-
// counted ownership of the tools admin queue and of the CSR command window,
// the firmware queries, the admin and control-queue bring-up and shut-down
// slots, the flash programming mode and the flash state read at opening.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "merx_adminq.h"
#include "merx_controlq.h"
#include "merx_i.h"
#include "merx_os.h"
#include "merx_type.h"
#include "vek_os.h"
#include "vek_settings.h"

namespace {

constexpr uint32_t kCsrBusy = 0x2;
// Written to the command register to give the window up: its upper half reads 0xFFFF, one of the
// two values TakeWindow accepts as free.
constexpr uint32_t kCsrFree = 0xFFFFFFFFu;
constexpr uint32_t kToolsSendBaseLow = 0x80040;
constexpr uint32_t kToolsSendBaseHigh = 0x80140;
constexpr uint32_t kPfAdminReceiveLength = 0x80280;
// Any of the top four bits marks the queue as in use; bit 31 of them is also kMerxLengthEnable, so
// a length can count as in use without being enabled.
constexpr uint32_t kLengthInUse = 0xF0000000u;
constexpr uint32_t kRecoveryRegister = 0x83048;
constexpr uint32_t kRecoveryFallback = 0xB6134;
constexpr uint32_t kStatsPortRegister = 0x1D2400;
// TakeToolsQueue turns this status into VEK_RESOURCE_UNAVAILABLE, the status it also gives when
// the ring in the registers belongs to another agent.
constexpr VEK_STATUS kToolsQueueInUse = 0xC86A0AD0u;

// Builds a value and text pair from each row of MERX_STATUS_TABLE and drops the symbolic name.
#define MERX_STATUS_ROW(name, value, text) {value, text},
struct StatusText {
    int32_t value;
    const char* text;
};
constexpr StatusText kStatusTexts[] = {MERX_STATUS_TABLE(MERX_STATUS_ROW)};
#undef MERX_STATUS_ROW

// The position is the return value: 3 gives "Bad opcode", 28 the last text. Inserting or
// reordering a text shifts the meaning of those after it, and the assertion below catches only a
// changed count.
constexpr const char* kAqErrorTexts[] = {
    "Success", "Operation not permitted", "No such element", "Bad opcode", "Operation Interrupted", "I/O error",
    "No such resource", "Arg too long", "Try again", "Out of memory", "Permission Denied", "Bad Address",
    "Device or resource busy", "object already exists", "Invalid argument", "Not a typewriter",
    "No space left or allocation failure", "Function not implemented", "Parameter out of range",
    "Cmd flushed due to prev cmd error", "Descriptor contains a bad pointer", "Op not allowed in current dev mode",
    "File too big", "SB-Nexa completion unsuccessful", "Missing security manifest", "Bad RSA signature",
    "SVN number prohibits this package", "Manifest hash mismatch", "Buffer hash mismatches manifest",
};
static_assert(sizeof(kAqErrorTexts) / sizeof(kAqErrorTexts[0]) == 29, "return values 0 to 28");

// The Vek control-queue types: queue record, family type, up flag.
struct VekQueueType {
    uint32_t vek_type;
    merx_ctl_q_record record;
    uint32_t family_type;
    uint32_t up_flag;
};
// Types 1 and 3 share one queue record and one up flag and differ only in the family type, so
// while one is up the other counts as up too. From type 5 on, the record and family names run one
// ahead of the Vek type: type 5 uses record MERX_CQ_TYPE_6 but flag MERX_UP_TYPE_5.
constexpr VekQueueType kVekQueueTypes[] = {
    {MERX_VEK_CQ_ADMIN, MERX_CQ_ADMIN, MERX_CTL_Q_ADMIN, MERX_UP_ADMIN},
    {MERX_VEK_CQ_MAILBOX, MERX_CQ_MAILBOX, MERX_CTL_Q_MAILBOX, MERX_UP_MAILBOX},
    {MERX_VEK_CQ_PF_ADMIN, MERX_CQ_ADMIN, MERX_CTL_Q_TYPE_4, MERX_UP_ADMIN},
    {MERX_VEK_CQ_SIDEBAND, MERX_CQ_SIDEBAND, MERX_CTL_Q_TYPE_5, MERX_UP_SIDEBAND},
    {MERX_VEK_CQ_TYPE_5, MERX_CQ_TYPE_6, MERX_CTL_Q_TYPE_6, MERX_UP_TYPE_5},
    {MERX_VEK_CQ_TYPE_6, MERX_CQ_TYPE_7, MERX_CTL_Q_TYPE_7, MERX_UP_TYPE_6},
    {MERX_VEK_CQ_TYPE_7, MERX_CQ_TYPE_8, MERX_CTL_Q_TYPE_8, MERX_UP_TYPE_7},
    {MERX_VEK_CQ_TYPE_8, MERX_CQ_TYPE_9, MERX_CTL_Q_TYPE_9, MERX_UP_TYPE_8},
};

// Gives nullptr for a type outside 1 to 8; callers must test for it before using the row.
const VekQueueType* QueueType(uint32_t vek_type) {
    for (const VekQueueType& row : kVekQueueTypes) {
        if (row.vek_type == vek_type) return &row;
    }
    return nullptr;
}

// The read's status is dropped, so a caller cannot tell a failed read from a register value. Code
// that must report a failure, such as _VekMerxReadDebugFlashInfo, calls VekReadMacRegister32
// itself.
uint32_t Read(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0;
    (void)VekReadMacRegister32(handle, offset, &value);
    return value;
}

// Outside driverless mode, or while a base driver owns the admin queue, the
// library shares the device with other agents and must take ownership.
constexpr uint32_t kBaseDriverOwnsAdminQueue = 0x80000000u;
bool OwnershipApplies(VEK_ADAPTER_HANDLE handle) {
    return !VekIsDriverlessMode() || (handle->BaseDriverState & kBaseDriverOwnsAdminQueue) != 0;
}

// Compares the ring base programmed in the tools send registers with the physical address of our
// own send ring. High 0x1 and low 0x23450000 make 0x123450000; any difference means the registers
// point at a ring that is not ours.
bool ToolsRingIsOurs(VEK_ADAPTER_HANDLE handle, const merx_hw& hw) {
    const uint64_t base = uint64_t(Read(handle, kToolsSendBaseHigh)) << 32 | Read(handle, kToolsSendBaseLow);
    return base == hw.cq[MERX_CQ_ADMIN].sq.desc_buf.pa;
}

VEK_STATUS SetPfContext(merx_hw& hw) {
    if (merx_aq_set_pf_context(&hw, hw.pf_number, nullptr) == MERX_SUCCESS) return VEK_SUCCESS;
    merx_debug_print(&hw, 0x40, "ERROR: Failed to set PF context for TOOLS AQ for merx device\n");
    return VEK_MERX_AQ_COMMAND_FAILED;
}

// Called only at a reference count of 0. The window must be enabled, not busy and without an owner
// before the marker is written; on success the count is 1 and the PF context is set.
VEK_STATUS TakeWindow(VEK_ADAPTER_HANDLE handle, VEK_MERX_ADAPTER_INTERFACE* block) {
    if ((Read(handle, kMerxCsrEnable) & 1) == 0) {
        VekMaskedDebugPrint(kMerxFailureTrace, "CSR mechanism is not enabled \n");
        return VEK_RESOURCE_UNAVAILABLE;
    }
    if ((Read(handle, kMerxCsrControl) & kCsrBusy) != 0) return VEK_RESOURCE_UNAVAILABLE;
    // Only the upper half tells the owner: 0x0000 and 0xFFFF mean free. Our own marker has 0x4D58
    // there, so another agent applying the same test sees the window as taken.
    const uint32_t owner = Read(handle, kMerxCsrCommand) >> 16;
    if (owner != 0x0000 && owner != 0xFFFF) {
        VekMaskedDebugPrint(kMerxFailureTrace, "CSR mechanism is busy\n");
        return VEK_RESOURCE_UNAVAILABLE;
    }
    // Another agent may have written its marker in the same moment: the
    // window is ours only when our marker reads back.
    (void)VekWriteMacRegister32(handle, kMerxCsrCommand, MERX_CSR_OWNER_MARKER);
    if (Read(handle, kMerxCsrCommand) != MERX_CSR_OWNER_MARKER) {
        VekMaskedDebugPrint(kMerxFailureTrace, "CSR mechanism is busy\n");
        return VEK_RESOURCE_UNAVAILABLE;
    }
    // The reference is counted before the PF context command goes out. If the command fails, both
    // the count and the marker are undone, so the next acquire starts from a free window.
    ++block->tools_aq_references;
    const VEK_STATUS status = SetPfContext(block->hw);
    if (status != VEK_SUCCESS) {
        --block->tools_aq_references;
        (void)VekWriteMacRegister32(handle, kMerxCsrCommand, kCsrFree);
    }
    return status;
}

// Makes the tools registers point at our ring and enables it, bringing the admin queue up first if
// needed. It does not touch the reference count; _VekMerxAcquireToolsAq counts after a success.
VEK_STATUS TakeToolsQueue(VEK_ADAPTER_HANDLE handle, VEK_MERX_ADAPTER_INTERFACE* block) {
    merx_hw& hw = block->hw;
    if (!block->queue_up[MERX_UP_ADMIN]) {
        // The bring-up reuses the send entry count already in the queue record, and
        // _VekMerxInitializeAdminQ then applies it to the receive ring as well.
        const VEK_STATUS status = VekInitializeAdminQ(handle, hw.cq[MERX_CQ_ADMIN].num_sq_entries);
        if (status == kToolsQueueInUse) return VEK_RESOURCE_UNAVAILABLE;
        if (status != VEK_SUCCESS) return status;
    }
    const uint32_t length = Read(handle, kMerxToolsSendLength);
    if ((length & kLengthInUse) != 0) {
        // A ring in use at another base belongs to another agent and must not be overwritten.
        if (!ToolsRingIsOurs(handle, hw)) return VEK_RESOURCE_UNAVAILABLE;
        // Our ring is already live, as on a nested acquire. Resetting the indices below would put
        // them out of step with the running queue.
        if ((length & kMerxLengthEnable) != 0) return VEK_SUCCESS;
    }
    // GiveToolsQueue zeroes the length, tail and head registers but leaves the queue marked up.
    // The software indices therefore restart at 0 to match, the registers are programmed again
    // from the queue record, and the PF context is set anew.
    merx_ctl_q_info& admin = hw.cq[MERX_CQ_ADMIN];
    admin.sq.next_to_use = admin.sq.next_to_clean = 0;
    admin.rq.next_to_use = admin.rq.next_to_clean = 0;
    merx_write_sq_regs(&hw, &admin);
    merx_write_rq_regs(&hw, &admin);
    return SetPfContext(hw);
}

// Only the last reference touches the hardware: from 2 to 1 just the count changes. If the window
// is disabled or busy at the last one, the reference is kept, so the release can be tried again.
// At a count of 0 nothing is written and success is returned.
VEK_STATUS GiveWindow(VEK_ADAPTER_HANDLE handle, VEK_MERX_ADAPTER_INTERFACE* block) {
    if (block->tools_aq_references == 1) {
        if ((Read(handle, kMerxCsrEnable) & 1) == 0) {
            VekMaskedDebugPrint(kMerxFailureTrace, "CSR mechanism is not enabled \n");
            return VEK_RESOURCE_UNAVAILABLE;
        }
        if ((Read(handle, kMerxCsrControl) & kCsrBusy) != 0) return VEK_RESOURCE_UNAVAILABLE;
        (void)VekWriteMacRegister32(handle, kMerxCsrCommand, kCsrFree);
    }
    if (block->tools_aq_references > 0) --block->tools_aq_references;
    return VEK_SUCCESS;
}

VEK_STATUS GiveToolsQueue(VEK_ADAPTER_HANDLE handle, VEK_MERX_ADAPTER_INTERFACE* block) {
    merx_hw& hw = block->hw;
    if (!block->queue_up[MERX_UP_ADMIN]) return VEK_RESOURCE_UNAVAILABLE;
    merx_ctl_q_info& admin = hw.cq[MERX_CQ_ADMIN];
    // Registers holding another agent's ring, or one no longer in use, must not be cleared; the
    // count then stays as it was.
    if (!ToolsRingIsOurs(handle, hw) || (Read(handle, admin.sq.len) & kLengthInUse) == 0) {
        return VEK_RESOURCE_UNAVAILABLE;
    }
    if (block->tools_aq_references > 1) {
        --block->tools_aq_references;
        return VEK_SUCCESS;
    }
    // Last reference: both rings are taken out of the registers, the length first because it holds
    // the enable bit. The admin up flag stays set, so the next TakeToolsQueue programs the same
    // rings again instead of initializing the queue a second time.
    block->tools_aq_references = 0;
    for (const merx_ctl_q_ring* ring : {&admin.rq, &admin.sq}) {
        (void)VekWriteMacRegister32(handle, ring->len, 0);
        (void)VekWriteMacRegister32(handle, ring->tail, 0);
        (void)VekWriteMacRegister32(handle, ring->head, 0);
    }
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// ---- Texts ----------------------------------------------------------------------------------

const char* _VekMerxGetStatusString(int32_t status) {
    // Expects a family status such as merx_init_ctrlq returns, not a VEK_STATUS. The search is
    // linear and the first row with the value wins.
    for (const StatusText& row : kStatusTexts) {
        if (row.value == status) return row.text;
    }
    return "Unknown Status returned";
}

const char* _VekMerxGetAqErrorString(uint32_t retval) {
    return retval < sizeof(kAqErrorTexts) / sizeof(kAqErrorTexts[0]) ? kAqErrorTexts[retval] : "Unknown MERX AQ error";
}

// Reads the admin queue's last send status, even when the caller's failure was on another queue,
// as in _VekMerxInitializeControlQ.
const char* _VekMerxGetLastAqErrorString(VEK_ADAPTER_HANDLE handle) {
    return _VekMerxGetAqErrorString(MerxInterface(handle)->hw.cq[MERX_CQ_ADMIN].sq_last_status);
}

// ---- Tools admin queue and CSR window ownership ------------------------------------------------

VEK_STATUS _VekMerxAcquireToolsAq(VEK_ADAPTER_HANDLE handle) {
    // Each successful acquire needs one matching _VekMerxReleaseToolsAq. Three cases succeed
    // without taking anything: blank flash, ownership that does not apply, and an adapter with
    // neither the CSR window nor tools_aq_only.
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    VekMaskedDebugPrint(kMerxEntryTrace, "Entering %s %s\n", "_VekMerxAcquireToolsAq",
                        block->queue_up[MERX_UP_ADMIN] ? "(AQ)" : "(NO AQ)");
    VEK_STATUS status = VEK_SUCCESS;
    // Where no ownership is needed the count stays as it is: the give-back
    // does not count down there either.
    bool counted = true;
    if (_VekMerxGetFlashProgrammingMode(handle) == kMerxBlankFlashMode) {
        VekMaskedDebugPrintFileLine(kMerxLibraryTrace, __func__, __LINE__,
                                    "Blank flash mode detected - ToolsAq ownership is not required\n");
    } else if (!OwnershipApplies(handle)) {
    } else if (block->csr_window) {
        // A nested take of the window only adds a reference; the marker is written by the first
        // one alone.
        counted = false;
        if (block->tools_aq_references == 0) {
            status = TakeWindow(handle, block);
            counted = true;  // the take counts its own reference
        }
    } else if (block->hw.tools_aq_only) {
        counted = false;
        // Runs on every acquire, nested ones included, so a ring whose registers were cleared in
        // the meantime is programmed again.
        status = TakeToolsQueue(handle, block);
    }
    // Counts a nested window take or a successful queue take. A failed take leaves the count
    // alone, so a caller that got an error must not release.
    if (status == VEK_SUCCESS && !counted && block->hw.tools_aq_only) ++block->tools_aq_references;
    VekMaskedDebugPrint(kMerxEntryTrace, "Exiting %s with status 0x%X\n", "_VekMerxAcquireToolsAq", status);
    return status;
}

// Tests the same conditions as the acquire, in the same order. The mode and ownership state should
// not change between the two calls, or the count and the hardware would no longer match.
VEK_STATUS _VekMerxReleaseToolsAq(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    VekMaskedDebugPrint(kMerxEntryTrace, "Entering %s %s\n", "_VekMerxReleaseToolsAq",
                        block->queue_up[MERX_UP_ADMIN] ? "(AQ)" : "(NO AQ)");
    VEK_STATUS status = VEK_SUCCESS;
    if (_VekMerxGetFlashProgrammingMode(handle) == kMerxBlankFlashMode) {
        VekMaskedDebugPrintFileLine(kMerxLibraryTrace, __func__, __LINE__,
                                    "Blank flash mode detected - ToolsAq ownership is not required\n");
    } else if (!OwnershipApplies(handle) || !block->hw.tools_aq_only) {
    } else if (block->csr_window) {
        status = GiveWindow(handle, block);
    } else {
        status = GiveToolsQueue(handle, block);
    }
    VekMaskedDebugPrint(kMerxEntryTrace, "Exiting %s with status 0x%X\n", "_VekMerxReleaseToolsAq", status);
    return status;
}

// ---- Firmware queries ----------------------------------------------------------------------------

uint32_t _VekMerxGetAdapterFamily(VEK_ADAPTER_HANDLE) { return VEK_MERX_FAMILY; }

// Answers from the adapter block without touching the device: 0 when the admin queue is up, 1
// otherwise. The call itself always succeeds.
VEK_STATUS _VekMerxGetFirmwareStatus(VEK_ADAPTER_HANDLE handle, uint32_t* status) {
    const VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    *status = block->queues_set_up && block->queue_up[MERX_UP_ADMIN] ? 0 : 1;
    return VEK_SUCCESS;
}

// The code sits in bits 16 to 23: a register value of 0x00310000 gives 0x31 and so mode 2. Only a
// code not listed here consults the fallback register.
VEK_STATUS _VekMerxGetFirmwareRecoveryMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode) {
    switch ((Read(handle, kRecoveryRegister) >> 16) & 0xFF) {
    case 0x0B:
    case 0x30: *mode = 1; break;
    case 0x0C:
    case 0x31: *mode = 2; break;
    case 0x33: *mode = 4; break;
    default: {
        const uint32_t fallback = Read(handle, kRecoveryFallback);
        *mode = (fallback & 4) != 0 ? 5 : (fallback & 2) != 0 ? 6 : 0;
        break;
    }
    }
    return VEK_SUCCESS;
}

// Mode 5 is reported by _VekMerxGetFirmwareRecoveryMode but does not count as recovery here.
BOOLEAN _VekMerxIsInRecoveryMode(VEK_ADAPTER_HANDLE handle) {
    uint32_t mode = 0;
    (void)_VekMerxGetFirmwareRecoveryMode(handle, &mode);
    return mode == 1 || mode == 2 || mode == 4 || mode == 6 ? TRUE : FALSE;
}

// `text` must have room for kMerxVersionTextBytes. If the tools queue cannot be acquired, `text`
// is left untouched; if the version command fails, it becomes an empty string. The queue is given
// back in both the success and the command-failure case.
VEK_STATUS _VekMerxGetFirmwareVersion(VEK_ADAPTER_HANDLE handle, char* text) {
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    merx_hw& hw = MerxInterface(handle)->hw;
    const bool debug = (Read(handle, kMerxProgrammingModeRegister) & 1) != 0;
    if (merx_aq_firmware_version(&hw, nullptr) != MERX_SUCCESS) {
        text[0] = '\0';
        VekMaskedDebugPrint(kMerxInitTrace, "Failed to fetch firmware version\n");
        status = VEK_MERX_AQ_COMMAND_FAILED;
    } else {
        // Versions 1.17 and 1.9 give "FW:1.17 API:1.9 DBG" in flash debug mode; otherwise the text
        // ends in the blank after the API version.
        std::snprintf(text, kMerxVersionTextBytes, "FW:%d.%d API:%d.%d %s", hw.fw_version[1], hw.fw_version[2],
                      hw.api_version[1], hw.api_version[2], debug ? "DBG" : "");
    }
    (void)_VekMerxReleaseToolsAq(handle);
    return status;
}

// Decides old_firmware from the version already stored in merx_hw, so that version must have been
// fetched before.
void _VekMerxSetInternalFlags(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    const merx_hw& hw = block->hw;
    block->old_firmware = 0;
    VekMaskedDebugPrint(kMerxInitTrace, "%s: MacType %X FW %d.%d.%d\n", "_VekMerxSetInternalFlags", handle->MacType,
                        hw.fw_version[1], hw.fw_version[2], static_cast<int>(hw.fw_build_number));
    const uint8_t major = hw.fw_version[1];
    const uint8_t minor = hw.fw_version[2];
    // The limits below apply to major version 1 only; with any other major the flag stays 0.
    if (major != 1) return;
    // On VEK_MAC_MERX_1, 1.16 is old and 1.17 is not. On VEK_MAC_MERX_2, every 1.14 build is old,
    // 1.15 is old up to build 1, and 1.15 build 2 is not.
    if (handle->MacType == VEK_MAC_MERX_1 && minor <= 16) block->old_firmware = 1;
    if (handle->MacType == VEK_MAC_MERX_2 && (minor <= 14 || (minor == 15 && hw.fw_build_number <= 1))) {
        block->old_firmware = 1;
    }
}

uint8_t _VekMerxGetPfNumber(VEK_ADAPTER_HANDLE handle) { return MerxInterface(handle)->hw.pf_number; }

// There is one 32-bit register per PF: PF 3 reads 0x1D240C. The low three bits keep the index
// between 0 and 7.
uint32_t _VekMerxGetStatsPortIndex(VEK_ADAPTER_HANDLE handle) {
    return Read(handle, kStatsPortRegister + 4 * _VekMerxGetPfNumber(handle)) & 7;
}

// ---- Admin and control-queue bring-up and shut-down -------------------------------------------

merx_ctl_q_info* _VekMerxGetControlQueueInfo(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    const VekQueueType* row = QueueType(type);
    return row != nullptr ? &MerxInterface(handle)->hw.cq[row->record] : nullptr;
}

BOOLEAN _VekMerxIsControlQueueUp(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    const VekQueueType* row = QueueType(type);
    return row != nullptr && MerxInterface(handle)->queue_up[row->up_flag] ? TRUE : FALSE;
}

// Brings up the send and receive rings with the same number of entries and marks the queue up only
// after success, so a failed try can be repeated.
VEK_STATUS _VekMerxInitializeAdminQ(VEK_ADAPTER_HANDLE handle, uint32_t entries) {
    VekMaskedDebugPrint(kMerxEntryTrace, "Entering %s\n", "_VekMerxInitializeAdminQ");
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block->queue_up[MERX_UP_ADMIN]) {
        VekMaskedDebugPrint(kMerxInitTrace, "ERROR: Failed to initialize AQ - AQ is already running\n");
        return VEK_MERX_AQ_ALREADY_RUNNING;
    }
    // The four level flags are the top four bits, so a value below 0x10000000 has none of them.
    // MERX_FLAG_ENABLE_PCI alone (0x8000000) is refused, while MERX_FLAG_SHADOW_RAM (0x20000000)
    // passes.
    if (handle->InitFlags < MERX_FLAG_ADMIN_QUEUE) {
        VekMaskedDebugPrint(kMerxInitTrace, "ERROR: Failed to initialize AQ - adapter is in ZERO init or Driver Less mode\n");
        return VEK_MERX_AQ_INIT_FAILED;
    }
    merx_hw& hw = block->hw;
    merx_ctl_q_info& admin = hw.cq[MERX_CQ_ADMIN];
    admin.num_sq_entries = admin.num_rq_entries = static_cast<uint16_t>(entries);
    const int32_t status = merx_init_ctrlq(&hw, MERX_CTL_Q_ADMIN);
    // Both PF admin length registers are cleared, so that neither ring stays enabled after a
    // failed start. An unsupported firmware API gets its own status; every other failure becomes
    // VEK_MERX_AQ_INIT_FAILED.
    if (status != MERX_SUCCESS) {
        (void)VekWriteMacRegister32(handle, kMerxPfAdminSendLength, 0);
        (void)VekWriteMacRegister32(handle, kPfAdminReceiveLength, 0);
        VekMaskedDebugPrint(kMerxInitTrace, "ERROR: Failed to initialize Admin Queue (HW status: 0x%x)\n",
                            static_cast<unsigned>(status));
        return status == MERX_ERR_FW_API_VER ? VEK_MERX_AQ_API_NOT_SUPPORTED : VEK_MERX_AQ_INIT_FAILED;
    }
    VekMaskedDebugPrint(kMerxInitTrace, "Admin Queue initialized successfully\n");
    block->queue_up[MERX_UP_ADMIN] = 1;
    block->queues_set_up = 1;
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxShutdownAdminQ(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    // Repeated calls do nothing and still succeed.
    if (block->queue_up[MERX_UP_ADMIN]) {
        merx_shutdown_all_ctrlq(&block->hw);
        block->queue_up[MERX_UP_ADMIN] = 0;
        // The sideband queue went down with it; an up flag left set would
        // refuse its next bring-up as "already running".
        block->queue_up[MERX_UP_SIDEBAND] = 0;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxInitializeControlQ(VEK_ADAPTER_HANDLE handle, uint32_t type, uint32_t entries) {
    VekMaskedDebugPrint(kMerxEntryTrace, "Entering %s\n", "_VekMerxInitializeControlQ");
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    const VekQueueType* row = QueueType(type);
    // Because types 1 and 3 share a flag, asking for one while the other is up ends here. An
    // unknown type passes this test and is refused below, after the flag check.
    if (row != nullptr && block->queue_up[row->up_flag]) {
        VekMaskedDebugPrint(kMerxInitTrace, "ERROR: Failed to initialize ControlQ - Queue is already running\n");
        return VEK_MERX_AQ_ALREADY_RUNNING;
    }
    if ((handle->InitFlags & MERX_FLAGS_ANY_LEVEL) == 0) {
        VekMaskedDebugPrint(kMerxInitTrace,
                            "ERROR: Failed to initialize ControlQ - adapter is in ZERO init or Driver Less mode\n");
        return VEK_MERX_AQ_INIT_FAILED;
    }
    if (row == nullptr) {
        VekMaskedDebugPrint(kMerxInitTrace, "ERROR: Invalid Control Queue selected! \n");
        return VEK_MERX_AQ_INIT_FAILED;
    }
    merx_hw& hw = block->hw;
    merx_ctl_q_info& cq = hw.cq[row->record];
    cq.num_sq_entries = cq.num_rq_entries = static_cast<uint16_t>(entries);
    const int32_t status = merx_init_ctrlq(&hw, row->family_type);
    if (status != MERX_SUCCESS) {
        // A length offset of 0 is taken as not set; without the test the write would go to
        // register 0.
        if (cq.sq.len != 0) (void)VekWriteMacRegister32(handle, cq.sq.len, 0);
        if (cq.rq.len != 0) (void)VekWriteMacRegister32(handle, cq.rq.len, 0);
        VekMaskedDebugPrint(kMerxInitTrace, "ERROR: Failed to initialize Control Queue (HW status: %s (%s))\n",
                            _VekMerxGetStatusString(status), _VekMerxGetLastAqErrorString(handle));
        return status == MERX_ERR_FW_API_VER ? VEK_MERX_AQ_API_NOT_SUPPORTED : VEK_MERX_AQ_INIT_FAILED;
    }
    VekMaskedDebugPrint(kMerxInitTrace, "Admin Queue %d initialized successfully\n", static_cast<int>(type));
    block->queues_set_up = 1;
    block->queue_up[row->up_flag] = 1;
    return VEK_SUCCESS;
}

// An unknown type or a queue that is not up is an error here, unlike in _VekMerxShutdownAdminQ.
VEK_STATUS _VekMerxShutdownControlQ(VEK_ADAPTER_HANDLE handle, uint32_t type) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    const VekQueueType* row = QueueType(type);
    if (row == nullptr || !block->queue_up[row->up_flag]) return VEK_MERX_AQ_INIT_FAILED;
    (void)merx_shutdown_ctrlq(&block->hw, block->hw.cq[row->record].qtype);
    block->queue_up[row->up_flag] = 0;
    return VEK_SUCCESS;
}

void _VekMerxShutdownCallerControlQueues(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    for (const VekQueueType& row : kVekQueueTypes) {
        // Skipping queues that are not up keeps _VekMerxShutdownControlQ from failing, and a
        // second call finds nothing left to do.
        if (row.up_flag == MERX_UP_ADMIN || row.up_flag == MERX_UP_SIDEBAND || !block->queue_up[row.up_flag]) continue;
        (void)_VekMerxShutdownControlQ(handle, row.vek_type);
    }
}

// ---- Flash state -------------------------------------------------------------------------------------

uint32_t _VekMerxGetFlashProgrammingMode(VEK_ADAPTER_HANDLE handle) {
    // Blank flash wins over mode 1. The acquire and release of the tools queue rely on this
    // answer, so blank_flash must have been read by _VekMerxReadDebugFlashInfo before it can be
    // relied on.
    const VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block == nullptr) return 0;
    if (block->blank_flash) return kMerxBlankFlashMode;
    return block->programming_mode_1 ? 1 : 0;
}

// Fills the flash fields of the adapter block from two registers. If the second read fails, the
// fields from the first are already stored while blank_flash keeps its former value.
VEK_STATUS _VekMerxReadDebugFlashInfo(VEK_ADAPTER_HANDLE handle) {
    if (!VekIsAdapterHandleSignatureValid(handle, __FILE__, __LINE__)) {
        VekMaskedDebugPrint(kMerxInitTrace, "Adapter handle is not valid!\n");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    if (block == nullptr) {
        VekMaskedDebugPrint(kMerxInitTrace, "MERX INTERFACE is NULL!\n");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    auto yes = [](bool value) { return value ? "YES" : "NO"; };
    uint32_t status = 0;
    VEK_STATUS read = VekReadMacRegister32(handle, kMerxNvmStatus, &status);
    if (read != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxInitTrace, "Cannot read flash status register: %s!\n", VekGetStatusCodeDescription(read));
        return read;
    }
    block->nvm_present = (status & 1) != 0;
    // Bits 5 to 7 are a power of two in kilobytes: a field of 6 gives 1024 << 6 = 65536 bytes. The
    // range is 1024 to 131072.
    block->shadow_ram_bytes = 1024u << ((status >> 5) & 7);
    block->bank1_valid = (status & 0x100) != 0;
    block->alt_structure = (status & 0x800000) != 0;
    block->shadow_ram_ready = (status & 0x2000000) != 0;
    VekMaskedDebugPrint(kMerxInitTrace, "NVM Present           : %s\n", yes(block->nvm_present));
    VekMaskedDebugPrint(kMerxInitTrace, "Shadow RAM Size       : %d Bytes\n", static_cast<int>(block->shadow_ram_bytes));
    VekMaskedDebugPrint(kMerxInitTrace, "Bank 1 Valid          : %s\n", yes(block->bank1_valid));
    VekMaskedDebugPrint(kMerxInitTrace, "ALT Structure Enabled : %s\n", yes(block->alt_structure));
    VekMaskedDebugPrint(kMerxInitTrace, "Shadow RAM Ready      : %s\n", yes(block->shadow_ram_ready));
    uint32_t access = 0;
    read = VekReadMacRegister32(handle, kMerxFlashAccess, &access);
    if (read != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxInitTrace, "Cannot read flash access register: %s!\n", VekGetStatusCodeDescription(read));
        return read;
    }
    // The sense is inverted: a clear bit 6 means the flash is blank, which switches
    // _VekMerxGetFlashProgrammingMode to mode 4.
    block->blank_flash = (access & 0x40) == 0;
    VekMaskedDebugPrint(kMerxInitTrace, "Blank Flash Detected  : %s\n", yes(block->blank_flash));
    return VEK_SUCCESS;
}

}  // extern "C"
