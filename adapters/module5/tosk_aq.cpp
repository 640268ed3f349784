// The admin-queue entry points of the 40-gigabit adapter, the command routing
// of the send entry, the Tools queue, the base-driver path, event waits, the
// embedded-firmware reset wait and the recovery-mode query.
#include "tosk_aq.h"

#include <cstring>

#include "shared/tosk_adminq.h"
#include "shared/tosk_prototype.h"
#include "tosk_osdep.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_pci.h"
#include "vek_settings.h"

namespace {

constexpr VEK_STATUS kAqInitFailed = 0xC86A0A00u;
constexpr VEK_STATUS kAqAlreadyRunning = 0xC86A0A01u;
constexpr VEK_STATUS kAqSendFailed = 0xC86A0A03u;
constexpr VEK_STATUS kAqTimeout = 0xC86A0A04u;
constexpr VEK_STATUS kNoReceivePending = 0xC86A2023u;

// At least one of the top four bits must be set in the adapter's InitFlags before the admin queue
// may be started.
constexpr uint32_t kInitFlagsQueue = 0xF0000000u;
// Size of the message buffer handed to the receive call, whatever the size of the caller's own
// buffer.
constexpr uint32_t kEventBufferSize = 4096;
// Recoveries after the first sending, so a command goes out at most five times.
constexpr unsigned kRecoveryAttempts = 4;
constexpr uint32_t kRecoveryWaitMs = 500;
// With 5 ms after each busy answer, 4000 tries give the base driver about 20 seconds.
constexpr unsigned kBaseDriverTries = 4000;
constexpr uint32_t kBaseDriverBusyMs = 5;
constexpr uint32_t kLinkEventOpcode = tosk_aqc_opc_get_link_status;

constexpr uint32_t kEmpResetDelay = 0xB8180;  // bits 0-5: the firmware's estimate, in 100 ms
constexpr uint32_t kFirmwareState = 0x83048;  // bits 16-23: the firmware's state

#define INIT_MSG(...) VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, __VA_ARGS__)

// For these two commands the base-driver path is told to wait: it passes the opcode along, waits
// for the operation to finish and then fetches the result under that opcode.
bool IsNvmWrite(uint16_t opcode) { return opcode == tosk_aqc_opc_nvm_erase || opcode == tosk_aqc_opc_nvm_update; }

// True only in driverless mode with an open base-driver connection. Acquire and release of the
// Tools queue then leave its registers alone.
bool BaseDriverOwnsQueue(VEK_ADAPTER_HANDLE handle) {
    return VekIsDriverlessMode() && handle->BaseDriverConnection >= 0;
}

// Milliseconds from the time-stamp counter, good only for differences. A tick rate of 0 gives 0
// instead of a division by zero.
uint64_t NowMs() {
    const uint64_t per_ms = VekGetTimeStampsPerMillisecond();
    return per_ms != 0 ? VekGetTimeStamp() / per_ms : 0;
}

// Compares the ring base in the Tools registers with the physical address of our own send ring.
// High word 0x1 and low word 0x20000000 make 0x120000000. Another value means that the registers
// do not describe our ring, so its users must keep off them.
bool ToolsRingIsOurs(tosk_hw* hw) {
    const uint64_t base = uint64_t(tosk_rd32(hw, TOSK_TOOLS_ATQBAH)) << 32 | tosk_rd32(hw, TOSK_TOOLS_ATQBAL);
    return base == hw->aq.asq.desc_buf.pa;
}

// Brings the Tools queue back after a critical error: waits out the firmware
// reset, takes the queue again (or re-arms the rings) and probes it. A queue
// that cannot be taken again, or that another owner holds, sets `lost`: no
// further attempt can win it back.
int32_t RecoverToolsQueue(VEK_ADAPTER_HANDLE handle, tosk_hw* hw, uint16_t failed_opcode, bool* lost) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    *lost = false;
    // Gives a reset time to show in the status register before it is polled. The result of the
    // wait that follows is ignored, since the probe at the end decides whether the queue works.
    tosk_msec_delay(kRecoveryWaitMs);
    (void)_VekToskWaitForEmpReset(handle);
    if (block->aq_initialized) {
        // Release and acquire both change the count. It is put back afterwards, even when the
        // acquisition fails, so that holders further up the call chain still match their own
        // releases: a count of 2 before the recovery is 2 after it.
        const int32_t references = block->tools_aq_references;
        (void)_VekToskReleaseToolsAq(handle);
        // An acquisition normally sends set-PF-context itself. When that was the command that
        // failed, it is left out here, because the send entry sends it again after the recovery.
        const VEK_STATUS acquired =
            _VekToskAcquireToolsAq(handle, failed_opcode == tosk_aqc_opc_set_pf_context ? FALSE : TRUE);
        block->tools_aq_references = references;
        if (acquired != VEK_SUCCESS) {
            *lost = true;
            return TOSK_ERR_ADMIN_QUEUE_CRITICAL_ERROR;
        }
    } else {
        // aq_initialized is set only after tosk_aq_start has returned, so a command that fails
        // while the queue is starting comes this way. There is no acquisition to renew; the rings
        // are re-armed unless the registers show another owner's ring in use.
        if ((tosk_rd32(hw, TOSK_TOOLS_ATQLEN) & TOSK_AQ_LEN_IN_USE) != 0 && !ToolsRingIsOurs(hw)) {
            *lost = true;
            return TOSK_ERR_ADMIN_QUEUE_CRITICAL_ERROR;
        }
        tosk_aq_restart_rings(hw);
    }
    // The probe goes straight to tosk_asq_send_command and not through the send entry, so a
    // failing probe cannot start a second recovery inside this one.
    tosk_aq_desc probe;
    tosk_aq_fill_direct_desc(&probe, tosk_aqc_opc_get_version);
    return tosk_asq_send_command(hw, &probe, nullptr, 0, nullptr);
}

// Flash ownership rests on the NVM resource the firmware forgot in its reset.
void RenewFlashOwnership(VEK_ADAPTER_HANDLE handle, uint16_t failed_opcode) {
    // The failed command was the resource request itself. Its second sending asks for the resource
    // again, so the stale ownership is only dropped here.
    if (failed_opcode == tosk_aqc_opc_request_resource) {
        (void)VekReleaseFlashOwnership(handle);
        return;
    }
    // This is a reference into the adapter, not a copy, so the kind of ownership has to be saved
    // before the release, which may clear these flags.
    const VEK_FLASH_INFO& flash = handle->FlashInfo;
    if (!flash.FlashOwnedForReading && !flash.FlashOwnedForWriting) return;
    const BOOLEAN write = flash.FlashOwnedForWriting;
    (void)VekReleaseFlashOwnership(handle);
    (void)VekAcquireFlashOwnership(handle, write);
}

VEK_STATUS ReadBaseDriverDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t code, void* buffer, uint32_t length,
                                    const char* failure) {
    // Starts as busy so that the loop is entered. Only a busy answer is tried again; any other
    // status ends the loop at once, and busy is returned if it lasts through all the tries.
    VEK_STATUS status = VEK_FLASH_BUSY;
    for (unsigned tries = 0; tries < kBaseDriverTries && status == VEK_FLASH_BUSY; ++tries) {
        status = _VekBaseDriverGetDescriptor(handle, code, buffer, length);
        if (status == VEK_FLASH_BUSY) VekDelayMilliseconds(kBaseDriverBusyMs);
    }
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, "%s", failure);
    return status;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- send entry

int32_t tosk_osdep_asq_send_command(tosk_hw* hw, tosk_aq_desc* desc, void* buffer, uint16_t buffer_size,
                                    tosk_asq_send_options* options) {
    VEK_ADAPTER_HANDLE handle = hw->back;
    // Without a driver of our own the command travels through the base driver. The options are not
    // used on this path, and each kind of failure comes back as the one admin-queue error.
    if (VekIsDriverlessMode()) {
        // A copy, because the call writes the returned data length into it. The caller of this
        // function does not get to see that length.
        uint16_t length = buffer_size;
        const VEK_STATUS status =
            _VekToskBaseDriverExecuteAqCommand(handle, desc, buffer, &length, IsNvmWrite(desc->opcode));
        return status == VEK_SUCCESS ? TOSK_SUCCESS : TOSK_ERR_ADMIN_QUEUE_ERROR;
    }
    // The command as the caller gave it, for a second sending.
    const tosk_aq_desc original = *desc;
    int32_t status = tosk_asq_send_command(hw, desc, buffer, buffer_size, options);
    // Recovery exists only for the Tools queue. On the PF's own queue a critical error goes
    // straight back to the caller.
    if (!hw->aq.use_tools_aq) return status;
    // Each round recovers the queue, renews the flash ownership and sends the command again. If
    // the probe of round one ends in another critical error and round two succeeds, the command is
    // sent in round two and its status ends the loop.
    for (unsigned attempt = 0; attempt < kRecoveryAttempts && status == TOSK_ERR_ADMIN_QUEUE_CRITICAL_ERROR;
         ++attempt) {
        bool lost = false;
        status = RecoverToolsQueue(handle, hw, original.opcode, &lost);
        if (lost) return status;
        // Goes back to the loop condition: another critical error starts the next round, while any
        // other failure of the probe ends the loop and is returned.
        if (status != TOSK_SUCCESS) continue;
        RenewFlashOwnership(handle, original.opcode);
        *desc = original;
        status = tosk_asq_send_command(hw, desc, buffer, buffer_size, options);
    }
    return status;
}

// ---------------------------------------------------------------- admin-queue entry points

VEK_STATUS _VekToskInitializeAdminQ(VEK_ADAPTER_HANDLE handle, uint32_t entries) {
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE | VEK_DEBUG_INITIALIZATION, "Entering %s\n", __func__);
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    tosk_hw* hw = &block->hw;
    // A second start would set up rings that are already in use, so the caller has to shut the
    // queue down first.
    if (block->aq_initialized) {
        INIT_MSG("ERROR: Failed to initialize AQ - AQ is already running\n");
        return kAqAlreadyRunning;
    }
    if ((handle->InitFlags & kInitFlagsQueue) == 0 || VekIsDriverlessMode()) {
        INIT_MSG("ERROR: Failed to initialize AQ - adapter is in ZERO init or Driver Less mode\n");
        return kAqInitFailed;
    }
    if (hw->aq.use_tools_aq) {
        // The Tools queue can be held by another program. When the in-use bit is set nothing is
        // written, since starting would overwrite that owner's ring.
        if ((tosk_rd32(hw, TOSK_TOOLS_ATQLEN) & TOSK_AQ_LEN_IN_USE) != 0) {
            INIT_MSG("ERROR: Failed to initialize Tools AQ - AQ is in use\n");
            return VEK_TOSK_TOOLS_AQ_IN_USE;
        }
        const uint32_t value = tosk_rd32(hw, TOSK_TOOLS_PF_REGISTER);
        // Only bits 0-3 are replaced, by the PF number. With 0x1230 in the register and PF 5 the
        // new value is 0x1235.
        tosk_wr32(hw, TOSK_TOOLS_PF_REGISTER, (value & ~0xFu) | (hw->pf_id & 0xFu));
    }
    // Both rings get the same depth. The send depth is also what _VekToskAcquireToolsAq passes on
    // when it has to start the queue itself.
    hw->aq.num_asq_entries = static_cast<uint16_t>(entries);
    hw->aq.num_arq_entries = static_cast<uint16_t>(entries);
    const int32_t status = tosk_aq_start(hw);
    if (status != TOSK_SUCCESS) {
        // Clearing the length also clears the in-use bit, so a failed start of the Tools queue
        // does not make the next attempt report the queue as taken.
        tosk_wr32(hw, TOSK_TOOLS_ATQLEN, 0);
        tosk_wr32(hw, TOSK_TOOLS_ARQLEN, 0);
        INIT_MSG("ERROR: Failed to initialize Admin Queue (HW status: 0x%x)\n", static_cast<unsigned>(status));
        // An unsupported API version has its own code, so that callers can tell it from a queue
        // that did not start.
        return status == TOSK_ERR_FIRMWARE_API_VERSION ? VEK_TOSK_AQ_API_NOT_SUPPORTED : kAqInitFailed;
    }
    INIT_MSG("Admin Queue initialized successfully\n");
    // Must be set before the release below, which refuses to touch the registers of a queue that
    // is not marked as initialized.
    block->aq_initialized = 1;
    block->aq_started_once = 1;
    // No reference is held yet: the Tools registers are cleared until the
    // next acquisition arms them again.
    if (hw->aq.use_tools_aq) (void)_VekToskReleaseToolsAq(handle);
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskShutdownAdminQ(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Shutdown overrides all holders: whatever the count, it is cut to 1 so that a single release
    // reaches 0 and clears the registers. A count of 3 goes to 1 and then to 0.
    if (block->tools_aq_references > 0) {
        block->tools_aq_references = 1;
        (void)_VekToskReleaseToolsAq(handle);
    }
    // Shutting down a queue that is not running succeeds, so this may be called twice.
    if (!block->aq_initialized) return VEK_SUCCESS;
    // After a failed stop aq_initialized stays set, so a later shutdown tries again and a new
    // start is still refused.
    if (tosk_aq_stop(&block->hw) != TOSK_SUCCESS) {
        INIT_MSG("Failed to stop Admin Queue\n");
        return VEK_TOSK_AQ_COMMAND_FAILED;
    }
    block->aq_initialized = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskSendAdminQCmd(VEK_ADAPTER_HANDLE handle, void* descriptor, uint32_t descriptor_size, uint8_t* buffer,
                                 uint32_t buffer_size, BOOLEAN asynchronous) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    tosk_hw* hw = &block->hw;
    // On the PF's own queue this is the answer when the queue was not started or its enable bit is
    // clear.
    VEK_STATUS result = VEK_FEATURE_NOT_ENABLED_IN_HW;
    uint32_t length = 0;
    bool referenced = false;
    if (hw->aq.use_tools_aq) {
        // A failed acquisition leaves length at 0, so the enable test below cannot pass and the
        // acquisition's error is what the caller gets, unless the parameters are wrong as well.
        result = _VekToskAcquireToolsAq(handle, TRUE);
        if (result == VEK_SUCCESS) {
            length = tosk_rd32(hw, TOSK_TOOLS_ATQLEN);
            referenced = true;
        }
    } else {
        length = tosk_rd32(hw, TOSK_PF_ATQLEN);
    }
    auto* desc = static_cast<tosk_aq_desc*>(descriptor);
    // Checked only after the acquisition, so a refusal must run on to the common exit, where the
    // reference is given back. Buffer and size have to be both present or both absent, and the
    // size must fit the 16 bits it is cast to below.
    if (descriptor == nullptr || descriptor_size != sizeof(tosk_aq_desc) || (buffer_size != 0) != (buffer != nullptr) ||
        buffer_size > 0xFFFFu) {
        result = VEK_INVALID_PARAMETER;
    } else if (block->aq_initialized && (length & TOSK_AQ_LEN_ENABLE) != 0) {
        // The options are passed on only when asynchronous is exactly 1; with any other value the
        // command is sent without options.
        tosk_asq_send_options options = {};
        options.async = 1;
        options.postpone = 1;
        const int32_t status = tosk_osdep_asq_send_command(hw, desc, buffer, static_cast<uint16_t>(buffer_size),
                                                           asynchronous == 1 ? &options : nullptr);
        switch (status) {
        case TOSK_SUCCESS: result = VEK_SUCCESS; break;
        case TOSK_ERR_ADMIN_QUEUE_TIMEOUT:
            INIT_MSG("ERROR: Send Admin Queue timeout\n");
            result = kAqTimeout;
            break;
        // The firmware answered and refused the command. Its reason is in the descriptor's retval,
        // which the caller can read there too.
        case TOSK_ERR_ADMIN_QUEUE_ERROR:
            INIT_MSG("ERROR: Admin Queue command failed (AQ retval: 0x%X)\n", desc->retval);
            result = VEK_TOSK_AQ_COMMAND_FAILED;
            break;
        case TOSK_ERR_ADMIN_QUEUE_CRITICAL_ERROR:
            INIT_MSG("ERROR: Admin Queue critical error (AQ retval: 0x%X)\n", desc->retval);
            result = VEK_TOSK_AQ_CRITICAL_ERROR;
            break;
        default:
            INIT_MSG("ERROR: Send Admin Queue command failed (HW error 0x%X)\n", static_cast<unsigned>(status));
            result = kAqSendFailed;
            break;
        }
    }
    // Given back only if it was taken above, which keeps the reference count balanced on each
    // path.
    if (referenced) (void)_VekToskReleaseToolsAq(handle);
    return result;
}

VEK_STATUS _VekToskReceiveAdminQCmd(VEK_ADAPTER_HANDLE handle, void* descriptor, uint32_t descriptor_size,
                                    uint8_t* buffer, uint32_t buffer_size, uint32_t* pending) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (descriptor == nullptr || descriptor_size != sizeof(tosk_aq_desc)) return VEK_INVALID_PARAMETER;
    // Allocated before the queue is acquired, so running out of memory needs no release.
    auto* message = static_cast<uint8_t*>(VEK_ALLOCATE(kEventBufferSize));
    if (message == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    const VEK_STATUS acquired = _VekToskAcquireToolsAq(handle, TRUE);
    if (acquired != VEK_SUCCESS) {
        VEK_FREE(message);
        return acquired;
    }
    tosk_arq_event_info event = {};
    event.buf_len = kEventBufferSize;
    event.msg_buf = message;
    uint16_t waiting = 0;
    const int32_t status = tosk_aq_receive_event(&block->hw, &event, &waiting);
    // Copied whatever the receive status was, so the caller also gets the descriptor of an event
    // that reports an error.
    std::memcpy(descriptor, &event.desc, sizeof(event.desc));
    if (buffer != nullptr && buffer_size != 0) {
        std::memcpy(buffer, message, buffer_size < kEventBufferSize ? buffer_size : kEventBufferSize);
    }
    if (pending != nullptr) *pending = waiting;
    (void)_VekToskReleaseToolsAq(handle);
    VEK_FREE(message);
    // An empty queue is a normal outcome when polling, so it has a code apart from a failed
    // receive.
    if (status == TOSK_ERR_ADMIN_QUEUE_NO_WORK) return kNoReceivePending;
    return status == TOSK_SUCCESS ? VEK_SUCCESS : VEK_TOSK_AQ_COMMAND_FAILED;
}

VEK_STATUS _VekToskClearSendAdminQ(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Reclaiming works on the send ring, so the queue has to be held meanwhile. The result is that
    // of the acquisition; the reclaim's own is dropped.
    const VEK_STATUS acquired = _VekToskAcquireToolsAq(handle, TRUE);
    if (acquired == VEK_SUCCESS) {
        (void)tosk_asq_reclaim(&block->hw);
        (void)_VekToskReleaseToolsAq(handle);
    }
    return acquired;
}

// Queue 1 is the admin queue; the family has no other control queue.
VEK_STATUS _VekToskInitializeControlQ(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t entries) {
    return queue == 1 ? _VekToskInitializeAdminQ(handle, entries) : VEK_INVALID_PARAMETER;
}

VEK_STATUS _VekToskShutdownControlQ(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    return queue == 1 ? _VekToskShutdownAdminQ(handle) : VEK_INVALID_PARAMETER;
}

VEK_STATUS _VekToskSendControlQCmd(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor,
                                   uint32_t descriptor_size, uint8_t* buffer, uint32_t buffer_size,
                                   BOOLEAN asynchronous) {
    if (queue != 1) return VEK_INVALID_PARAMETER;
    return _VekToskSendAdminQCmd(handle, descriptor, descriptor_size, buffer, buffer_size, asynchronous);
}

VEK_STATUS _VekToskClearSendControlQ(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    return queue == 1 ? _VekToskClearSendAdminQ(handle) : VEK_INVALID_PARAMETER;
}

VEK_STATUS _VekToskReceiveControlQCmd(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor,
                                      uint32_t descriptor_size, uint8_t* buffer, uint32_t buffer_size,
                                      uint32_t* pending) {
    if (queue != 1) return VEK_INVALID_PARAMETER;
    return _VekToskReceiveAdminQCmd(handle, descriptor, descriptor_size, buffer, buffer_size, pending);
}

// ---------------------------------------------------------------- the Tools queue

VEK_STATUS _VekToskAcquireToolsAq(VEK_ADAPTER_HANDLE handle, BOOLEAN set_pf_context) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    tosk_hw* hw = &block->hw;
    if (!BaseDriverOwnsQueue(handle)) {
        // An adapter on its PF queue has nothing to share: success, with no reference counted.
        if (!hw->aq.use_tools_aq) return VEK_SUCCESS;
        if (!block->aq_initialized) {
            // Starts the queue on first use. _VekToskInitializeAdminQ ends by clearing the Tools
            // registers, so the length read below then shows no ring and the rings are armed here.
            const VEK_STATUS status = VekInitializeAdminQ(handle, hw->aq.num_asq_entries);
            // Turned into the same answer as for a foreign ring below, so callers see one code for
            // a queue held by someone else.
            if (status == VEK_TOSK_TOOLS_AQ_IN_USE) return VEK_RESOURCE_UNAVAILABLE;
            if (status != VEK_SUCCESS) return status;
        }
        const uint32_t length = tosk_rd32(hw, hw->aq.asq.len);
        bool running = false;
        // True when at least one of bits 28-31 is set: 0x80000020 passes, a bare length of 0x20
        // does not. Below this bound the registers are taken as free.
        if (length >= 0x10000000u) {
            // Another program's ring base: the queue is not ours to use.
            if (!ToolsRingIsOurs(hw)) return VEK_RESOURCE_UNAVAILABLE;
            // Our ring may still be in the registers with its enable bit clear; it is then armed
            // again like a free queue.
            running = (length & TOSK_AQ_LEN_ENABLE) != 0;
        }
        if (!running) {
            tosk_aq_restart_rings(hw);
            // A failed PF context is only logged, and the acquisition still succeeds. The recovery
            // passes FALSE when this command is the one that failed.
            if (set_pf_context && tosk_aq_set_pf_context(hw, hw->pf_id, nullptr) != TOSK_SUCCESS) {
                INIT_MSG("ERROR: Failed to set PF context for TOOLS AQ\n");
            }
        }
    }
    // Each success on a Tools-queue adapter counts, nested ones too, so each needs its own
    // release.
    if (hw->aq.use_tools_aq) ++block->tools_aq_references;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskReleaseToolsAq(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (BaseDriverOwnsQueue(handle)) return VEK_SUCCESS;
    tosk_hw* hw = &block->hw;
    if (!block->aq_initialized || !hw->aq.use_tools_aq) return VEK_RESOURCE_UNAVAILABLE;
    // Registers that hold another ring or no flags are not ours to clear. The count is left as it
    // is, too.
    if (!ToolsRingIsOurs(hw) || tosk_rd32(hw, hw->aq.asq.len) < 0x10000000u) return VEK_RESOURCE_UNAVAILABLE;
    // Only the last holder clears the registers. Right after initialization the count is 0, so it
    // drops to -1, passes this test and is set back to 0 while the registers are cleared.
    if (--block->tools_aq_references > 0) return VEK_SUCCESS;
    block->tools_aq_references = 0;
    const tosk_adminq_ring& arq = hw->aq.arq;
    const tosk_adminq_ring& asq = hw->aq.asq;
    // For each ring the length goes first, because it holds the enable bit: the queue is off
    // before its tail and head are changed.
    tosk_wr32(hw, arq.len, 0);
    tosk_wr32(hw, arq.tail, 0);
    tosk_wr32(hw, arq.head, 0);
    tosk_wr32(hw, asq.len, 0);
    tosk_wr32(hw, asq.tail, 0);
    tosk_wr32(hw, asq.head, 0);
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- the base-driver path

VEK_STATUS _VekToskBaseDriverExecuteAqCommand(VEK_ADAPTER_HANDLE handle, tosk_aq_desc* descriptor, void* buffer,
                                              uint16_t* length, BOOLEAN wait) {
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering %s\n", __func__);
    if (descriptor == nullptr || length == nullptr) return VEK_INVALID_PARAMETER;
    // Kept because *length is overwritten with the returned size further down, while the copy back
    // still needs the size of the caller's buffer.
    const uint32_t data_length = *length;
    if (data_length != 0 && buffer == nullptr) return VEK_INVALID_PARAMETER;
    descriptor->datalen = static_cast<uint16_t>(data_length);
    // One block carries both parts: the descriptor first and the data right behind it. The answer
    // comes back in the same layout.
    const uint32_t size = TOSK_EXCHANGE_DESCRIPTOR_SIZE + data_length;
    auto* exchange = static_cast<uint8_t*>(VEK_ALLOCATE(size));
    if (exchange == nullptr) {
        VekMaskedDebugPrint(
            VEK_DEBUG_FLASH_ACCESS,
            "Error - Can't allocate memory for AQ descriptor buffer for communication with Base Driver.\n");
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    std::memcpy(exchange, descriptor, TOSK_EXCHANGE_DESCRIPTOR_SIZE);
    if (data_length != 0) std::memcpy(exchange + TOSK_EXCHANGE_DESCRIPTOR_SIZE, buffer, data_length);

    // The base driver may still be busy with an earlier operation, so nothing is sent until that
    // has ended.
    VEK_STATUS status = _VekToskBaseDriverWaitForStatus(handle, 4000, 20000);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, "Error - previous operation was not completed.\n");
        VEK_FREE(exchange);
        return status;
    }
    // Selects how the answer is fetched: 1 asks under code 0, while 2 asks under the command's
    // opcode, which is used once a waited-for operation has finished.
    uint32_t mode = 1;
    status = VEK_FLASH_BUSY;
    // Sends again only while the base driver says busy, for about 20 seconds. Any other status
    // leaves the loop.
    for (unsigned tries = 0; tries < kBaseDriverTries && status == VEK_FLASH_BUSY; ++tries) {
        VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, "Send AQ command 0x%04X via Base Driver, data length: 0x%d.\n",
                            descriptor->opcode, static_cast<int>(data_length));
        VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, "        params  [0,1]    0x%08X  0x%08X\n", descriptor->param0,
                            descriptor->param1);
        VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, "        address [l,h]    0x%08X  0x%08X\n",
                            descriptor->addr_low, descriptor->addr_high);
        status = _VekBaseDriverExecuteAqCommand(handle, wait ? descriptor->opcode : 0u, exchange, size);
        if (status == VEK_FLASH_BUSY) VekDelayMilliseconds(kBaseDriverBusyMs);
    }
    // A waited-for command is not done when it has been accepted. Its end is awaited first, and
    // only then is the result fetched by opcode.
    if (status == VEK_SUCCESS && wait) {
        const VEK_STATUS finished = _VekToskBaseDriverWaitForStatus(handle, 180000, 100000);
        if (finished != VEK_SUCCESS) {
            VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, "Error - previous operation was not completed.\n");
            VEK_FREE(exchange);
            return finished;
        }
        mode = 2;
    } else if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, "Error - Can't execute AQ command via Base Driver.\n");
    }
    uint32_t returned = size;
    // The answer is fetched even after a failed sending, but the status of the sending wins at the
    // end.
    const VEK_STATUS read = _VekToskBaseDriverGetDescriptor(handle, descriptor->opcode, mode, exchange, &returned);
    // When the answer does not fit, returned holds the size needed. With 16 bytes sent and 64
    // waiting, the caller gets a length of 64, VEK_NOT_ENOUGH_SPACE after a successful sending,
    // and an untouched buffer.
    const uint32_t returned_data = returned > TOSK_EXCHANGE_DESCRIPTOR_SIZE ? returned - TOSK_EXCHANGE_DESCRIPTOR_SIZE : 0;
    *length = static_cast<uint16_t>(returned_data);
    std::memcpy(descriptor, exchange, TOSK_EXCHANGE_DESCRIPTOR_SIZE);
    if (read == VEK_SUCCESS && returned_data != 0 && buffer != nullptr) {
        std::memcpy(buffer, exchange + TOSK_EXCHANGE_DESCRIPTOR_SIZE,
                    returned_data < data_length ? returned_data : data_length);
    }
    VEK_FREE(exchange);
    return status != VEK_SUCCESS ? status : read;
}

VEK_STATUS _VekToskBaseDriverGetDescriptor(VEK_ADAPTER_HANDLE handle, uint16_t opcode, uint32_t mode, void* buffer,
                                           uint32_t* size) {
    if (buffer == nullptr || size == nullptr || *size < TOSK_EXCHANGE_DESCRIPTOR_SIZE) return VEK_INVALID_PARAMETER;
    const uint32_t code = mode == 2 ? opcode : 0u;
    // Read in two passes: the descriptor alone first, to learn how much data belongs to it, then
    // both together once the buffer is known to be large enough.
    VEK_STATUS status = ReadBaseDriverDescriptor(handle, code, buffer, TOSK_EXCHANGE_DESCRIPTOR_SIZE,
                                                 "Error - Can't read write-back AQ descriptor via Base Driver.\n");
    if (status != VEK_SUCCESS) return status;
    tosk_aq_desc desc;
    std::memcpy(&desc, buffer, sizeof(desc));
    // Keeps the answer to another command from being taken for this one's.
    if (desc.opcode != opcode) {
        VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS,
                            "Error - received opcode with descriptor doesn't mach sent AQ command opcode.\n");
        return VEK_TOSK_AQ_COMMAND_FAILED;
    }
    const uint32_t needed = TOSK_EXCHANGE_DESCRIPTOR_SIZE + desc.datalen;
    if (desc.datalen == 0) {
        *size = TOSK_EXCHANGE_DESCRIPTOR_SIZE;
        // A command the firmware refused fails also when no data came back.
        return desc.retval != 0 ? VEK_TOSK_AQ_COMMAND_FAILED : VEK_SUCCESS;
    }
    // The needed size is reported through *size, so that the caller can tell how large the buffer
    // has to be.
    if (*size < needed) {
        *size = needed;
        return VEK_NOT_ENOUGH_SPACE;
    }
    VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS,
                        "Get AQ command 0x%04X writeback or event descriptor via Base Driver, data length: 0x%d.\n",
                        opcode, static_cast<int>(desc.datalen));
    // This pass starts again from the descriptor, so it overwrites what the first pass put into
    // the buffer.
    status = ReadBaseDriverDescriptor(handle, code, buffer, needed,
                                      "Error - Can't read write-back AQ descriptor with data via Base Driver.\n");
    if (status != VEK_SUCCESS) return status;
    *size = needed;
    // The second read replaced the descriptor, so retval is judged from the new copy and not from
    // the first one.
    std::memcpy(&desc, buffer, sizeof(desc));
    return desc.retval != 0 ? VEK_TOSK_AQ_COMMAND_FAILED : VEK_SUCCESS;
}

// ---------------------------------------------------------------- events

VEK_STATUS _VekToskWaitForAqEvent(VEK_ADAPTER_HANDLE handle, uint16_t opcode, uint64_t timeout_ms,
                                  void* descriptor, uint32_t descriptor_size) {
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering function %s\n", __func__);
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint64_t start = NowMs();
    // A timeout of 0 means a poll. The 10 ms only bound the time spent on unrelated events that
    // are already waiting.
    const uint64_t limit = timeout_ms != 0 ? timeout_ms : 10;
    VEK_STATUS status = kAqTimeout;
    for (;;) {
        // No message buffer is attached; only the descriptor is used here.
        tosk_arq_event_info event = {};
        uint16_t pending = 0;
        const int32_t received = tosk_aq_receive_event(hw, &event, &pending);
        bool found = false;
        // The queue is empty. A poll ends with this status, while a timed wait pauses 100 ms
        // before it looks again.
        if (received == TOSK_ERR_ADMIN_QUEUE_NO_WORK) {
            status = kNoReceivePending;
            if (timeout_ms != 0) VekDelayMilliseconds(100);
        } else if (received != TOSK_SUCCESS) {
            VekMaskedDebugPrint(0xC0000u,
                                "%s - SC error %d on AQ (0x%X) \n", __func__, received,
                                static_cast<unsigned>(hw->aq.arq_last_status));
            // An error belongs to the caller only if it carries the awaited opcode. Errors of
            // other events are logged and the wait goes on.
            if (event.desc.opcode == opcode) {
                status = VEK_TOSK_AQ_COMMAND_FAILED;
                found = true;
            }
        } else if (event.desc.opcode == opcode) {
            // Takes no more than the caller's size, so a smaller buffer gets the leading part of
            // the descriptor.
            if (descriptor != nullptr) {
                std::memcpy(descriptor, &event.desc,
                            descriptor_size < sizeof(event.desc) ? descriptor_size : sizeof(event.desc));
            }
            // The awaited event ends the wait even if the firmware reports a failure in it; retval
            // decides between the two results.
            status = event.desc.retval != 0 ? VEK_TOSK_AQ_COMMAND_FAILED : VEK_SUCCESS;
            found = true;
        }
        if (!found) {
            if (NowMs() - start >= limit) {
                // Only a timed wait reports a timeout. A poll keeps the status it has, such as no
                // receive pending.
                if (timeout_ms != 0) status = kAqTimeout;
                break;
            }
            // More events behind this one, an errored one too: look at once.
            if (pending != 0) continue;
            // A poll that has gone through the waiting events leaves without the delay below.
            if (timeout_ms == 0) break;
        } else if (timeout_ms == 0) {
            break;
        }
        VekDelayMilliseconds(2);
        if (found || NowMs() - start >= timeout_ms) break;
    }
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Function %s returned status 0x%X\n", __func__, status);
    return status;
}

BOOLEAN _VekToskHasLinkChanged(VEK_ADAPTER_HANDLE handle) {
    tosk_hw* hw = ToskHw(handle);
    // An FPGA device reports no change, and its queue is not read.
    if (hw == nullptr || hw->is_fpga) return FALSE;
    BOOLEAN changed = FALSE;
    // At most one ring's worth of events is read, so a steady flow of new ones cannot hold the
    // caller. Events of other kinds are taken off the queue here and dropped, so a wait for one of
    // them must not rely on finding it afterwards.
    for (uint16_t i = 0; i < hw->aq.num_arq_entries; ++i) {
        tosk_arq_event_info event = {};
        if (tosk_aq_receive_event(hw, &event, nullptr) == TOSK_ERR_ADMIN_QUEUE_NO_WORK) break;
        // The loop goes on after a hit, so several queued link events are reported as one change
        // and not again at the next call.
        if (event.desc.opcode == kLinkEventOpcode) changed = TRUE;
    }
    return changed;
}

VEK_STATUS _VekToskWaitForEmpReset(VEK_ADAPTER_HANDLE handle) {
    constexpr unsigned kResetWaits = 600;
    constexpr unsigned kReadyTries = 200;
    constexpr uint32_t kMask = VEK_DEBUG_FLASH_ACCESS | 0x800u;
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // A field value of 12 stands for 1200 ms.
    const uint32_t delay = tosk_rd32(hw, kEmpResetDelay) & 0x3Fu;
    unsigned waits = 0;
    // The low two bits are nonzero while a reset is under way. If none is running, the loop is
    // skipped and only the readiness check below remains.
    while ((tosk_rd32(hw, GLGEN_RSTAT) & 0x3u) != 0) {
        if (waits == kResetWaits) {
            VekMaskedDebugPrint(kMask, "ERROR: EMP Image Update: EMP reset timeout after %d + %d [ms].\n",
                                static_cast<int>(delay * 100), static_cast<int>(waits * 100));
            return VEK_TIMEOUT;
        }
        // The first wait is the firmware's whole estimate, and those after it are 100 ms each. The
        // limit is thus the estimate plus 599 x 100 ms, or 59.9 seconds more.
        VekDelayMilliseconds(waits == 0 ? delay * 100 : 100);
        ++waits;
    }
    if (waits != 0) {
        VekMaskedDebugPrint(kMask, "EMP Image Update: EMP reset done after %d + %d [ms]\n",
                            static_cast<int>(delay * 100), static_cast<int>(waits * 100));
    }
    // The end of the reset does not mean that the firmware can work again. Bits 3 and 4 must both
    // be set, and 200 tries of 10 ms give them about 2 seconds.
    for (unsigned tries = 0; tries < kReadyTries; ++tries) {
        if ((tosk_rd32(hw, GLNVM_ULD) & 0x18u) == 0x18u) {
            if (tries != 0) {
                VekMaskedDebugPrint(kMask, "EMP Image Update: FW ready after EMPR (+%d[ms])\n",
                                    static_cast<int>(tries * 10));
            }
            VekMaskedDebugPrint(kMask, "EMP reset - waiting for reset done finished successfuly.\n");
            return VEK_SUCCESS;
        }
        VekDelayMilliseconds(10);
    }
    VekMaskedDebugPrint(kMask, "ERROR: EMP Image Update: FW or other modules affected are not ready after EMPR\n");
    return VEK_TIMEOUT;
}

VEK_STATUS _VekToskGetFirmwareRecoveryMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (mode == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t value = 0;
    // While the base driver owns the device the register is read by an admin-queue command;
    // otherwise it is read directly.
    if (handle->BaseDriverOwned) {
        uint64_t wide = 0;
        if (tosk_aq_debug_read_register(hw, kFirmwareState, &wide, nullptr) != TOSK_SUCCESS)
            return VEK_TOSK_AQ_COMMAND_FAILED;
        value = static_cast<uint32_t>(wide);
    } else {
        const VEK_STATUS status = VekReadMacRegister32(handle, kFirmwareState, &value);
        if (status != VEK_SUCCESS) return status;
    }
    // One row of the table that turns a firmware state into the mode reported to callers.
    struct State {
        uint8_t state;
        uint32_t mode;
    };
    static constexpr State kStates[] = {{11, 1}, {48, 1}, {12, 2}, {49, 2}, {50, 3}, {51, 4}};
    *mode = 0;
    // The state is in bits 16-23: a register value of 0x00300000 gives 48, which the table turns
    // into mode 1. A state without a row leaves the mode at 0.
    const uint8_t state = static_cast<uint8_t>(value >> 16);
    for (const State& row : kStates) {
        if (row.state == state) *mode = row.mode;
    }
    return VEK_SUCCESS;
}

BOOLEAN _VekToskIsFirmwareInRecoveryMode(VEK_ADAPTER_HANDLE handle) {
    uint32_t mode = 0;
    // A failed query also gives FALSE, so FALSE does not prove that the firmware is running
    // normally. Callers who need the difference use _VekToskGetFirmwareRecoveryMode.
    return _VekToskGetFirmwareRecoveryMode(handle, &mode) == VEK_SUCCESS && mode != 0 ? TRUE : FALSE;
}

}  // extern "C"

#undef INIT_MSG
