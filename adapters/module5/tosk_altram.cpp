// The alternate RAM of a 40-gigabit adapter.
#include "tosk_altram.h"

#include "shared/tosk_adminq.h"
#include "shared/tosk_prototype.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "tosk_registers.h"
#include "vek_base.h"
#include "vek_device.h"

namespace tosk_altram {

constexpr uint32_t kMfpLog = 0x40;
constexpr const char kStructureRoutine[] = "tosk_configure_alternate_structure";
// Each PF has a block of 64 words, so word 13 of PF 2 lies at address 2 x 64 + 13 = 141.
constexpr uint32_t kWordsPerPf = 64;
// Bit 31 marks a word as valid. The structure write sets it, and the per-PF pair read tests the
// same bit.
constexpr uint32_t kValid = 0x80000000u;
constexpr uint32_t kPfCountRegister = 0x1C0AB4;  // bits 0-4
constexpr uint32_t kMfpModeRegister = 0xBE4C0;   // bit 1: Flex10 mode
constexpr uint32_t kCoreReset = 0x1;
constexpr uint32_t kCoreDone = 0x8;  // GLNVM_ULD
// Pauses of 50 ms between reads of the done bit: 102 x 50 ms is 5.1 seconds, on top of the first
// second's wait.
constexpr uint32_t kCoreWaits = 102;
constexpr VEK_STATUS kCloseFailed = 0xC86A2002u;
// Has to stay equal to TOSK_RESET_GLOBAL of tosk_adapter_ops.h, which is not included here.
constexpr uint32_t kGlobalReset = 5;

// The log lines of a failed command: the firmware's own error, or ours.
void LogWordFailure(tosk_hw* hw, int32_t status) {
    // Only with this status does asq_last_status hold the reason. Any other status arose on our
    // side of the queue and is printed itself.
    if (status == TOSK_ERR_ADMIN_QUEUE_ERROR) {
        tosk_debug_print(hw, kMfpLog, "%s: AQ command set outer vlan tag priority failed Opcode %x AQ Error: %d\n",
                         kStructureRoutine, tosk_aqc_opc_alternate_write, static_cast<int>(hw->aq.asq_last_status));
    } else {
        tosk_debug_print(hw, kMfpLog, "%s: AQ command set outer vlan tag priority failed Opcode %x Status: %d\n",
                         kStructureRoutine, tosk_aqc_opc_alternate_write, static_cast<int>(status));
    }
}

// The same split as for the word writes, for the command that closes the configuration.
void LogWriteDoneFailure(tosk_hw* hw, int32_t status) {
    if (status == TOSK_ERR_ADMIN_QUEUE_ERROR) {
        tosk_debug_print(hw, kMfpLog, "%s: AQ command alternate_write_done failed Opcode %x AQ Error: %d\n",
                         kStructureRoutine, tosk_aqc_opc_alternate_write_done,
                         static_cast<int>(hw->aq.asq_last_status));
    } else {
        tosk_debug_print(hw, kMfpLog, "%s: AQ command alternate_write_done failed Opcode %x Status: %d\n",
                         kStructureRoutine, tosk_aqc_opc_alternate_write_done, static_cast<int>(status));
    }
}

}  // namespace tosk_altram

extern "C" {

// ---------------------------------------------------------------- the commands

int32_t tosk_aq_write_alt_ram32(tosk_hw* hw, uint32_t address1, uint32_t value1, uint32_t address2,
                                uint32_t value2) {
    return tosk_aq_alternate_write(hw, address1, value1, address2, value2);
}

int32_t tosk_aq_write_alt_ram(tosk_hw* hw, uint32_t start, uint32_t count, uint32_t* data) {
    // Only the pointer is checked here; start and count go on as the caller gave them.
    if (data == nullptr) return TOSK_ERR_PARAM;
    return tosk_aq_alternate_write_indirect(hw, start, count, data);
}

int32_t tosk_aq_read_alt_ram32(tosk_hw* hw, uint32_t address1, uint32_t* value1, uint32_t address2,
                               uint32_t* value2) {
    if (value1 == nullptr) return TOSK_ERR_PARAM;
    // The command takes both addresses first and then both result pointers, unlike this wrapper
    // and unlike the write, which keep address and value together. Mind the order when changing
    // either side.
    return tosk_aq_alternate_read(hw, address1, address2, value1, value2);
}

int32_t tosk_aq_read_alt_ram(tosk_hw* hw, uint32_t start, uint32_t count, uint32_t* data) {
    if (data == nullptr) return TOSK_ERR_PARAM;
    return tosk_aq_alternate_read_indirect(hw, start, count, data);
}

int32_t tosk_aq_alt_ram_write_done(tosk_hw* hw, uint16_t mode, bool* reset_needed) {
    if (reset_needed == nullptr) return TOSK_ERR_PARAM;
    return tosk_aq_alternate_write_done(hw, mode, reset_needed);
}

int32_t tosk_aq_alt_ram_clear(tosk_hw* hw, uint16_t value) { return tosk_aq_alternate_command_value(hw, value); }

int32_t tosk_aq_alt_ram_config(tosk_hw* hw) { return tosk_aq_alternate_clear(hw); }

// ---------------------------------------------------------------- per-PF words and the MFP set-up

int32_t tosk_read_pf_alt_ram_pair(tosk_hw* hw, uint32_t* value15, uint32_t* value14, bool* valid14, bool* valid15) {
    using namespace tosk_altram;
    // For PF 3 the block starts at 192, so the pair is read from words 207 and 206.
    const uint32_t base = kWordsPerPf * hw->pf_id;
    // The read goes into locals, so a failed command leaves the caller's outputs untouched and
    // each output pointer may be null.
    uint32_t word15 = 0;
    uint32_t word14 = 0;
    const int32_t status = tosk_aq_read_alt_ram32(hw, base + 15, &word15, base + 14, &word14);
    if (status != TOSK_SUCCESS) return status;
    if (value15 != nullptr) *value15 = word15;
    if (value14 != nullptr) *value14 = word14;
    // The values handed out above still contain bit 31; a caller that wants the bare number has to
    // mask it off.
    if (valid14 != nullptr) *valid14 = (word14 & kValid) != 0;
    if (valid15 != nullptr) *valid15 = (word15 & kValid) != 0;
    return status;
}

// Writes two words per PF, one command for each PF, and closes with a single write-done. A failed
// PF write is logged but not returned, so success means that the write-done went through, not that
// each PF was written. With pfs 0 the write-done is still sent.
int32_t tosk_configure_alternate_structure(tosk_hw* hw, uint32_t pfs) {
    using namespace tosk_altram;
    tosk_debug_print(hw, kMfpLog, "%s: Start alt ram config for %d pfs\n", kStructureRoutine, static_cast<int>(pfs));
    for (uint32_t pf = 0; pf < pfs; ++pf) {
        const uint32_t base = kWordsPerPf * pf;
        // The number stored in word 13 counts from one. For PF 2 the base is 128: word 141 gets
        // 0x80000003 and word 140 gets 0x80000000.
        const int32_t status = tosk_aq_write_alt_ram32(hw, base + 13, kValid | (pf + 1), base + 12, kValid);
        if (status != TOSK_SUCCESS) {
            // One PF's failure leaves the others to be written.
            LogWordFailure(hw, status);
            continue;
        }
        tosk_debug_print(hw, kMfpLog, "%s: AQ command sent Status : Success\n", kStructureRoutine);
        tosk_debug_print(hw, kMfpLog, "%s: PF[%d], after alternate_set_outer _vlan_user_priority , status = 0x%x\n",
                         kStructureRoutine, static_cast<int>(pf), 0u);
    }
    // The wrapper refuses a null pointer, so the flag is needed for the call. Its value is not
    // passed on; tosk_init_mfp_altram requests its core reset whatever it says.
    bool reset_needed = false;
    const int32_t status = tosk_aq_alt_ram_write_done(hw, 0, &reset_needed);
    if (status != TOSK_SUCCESS) {
        LogWriteDoneFailure(hw, status);
    } else {
        tosk_debug_print(hw, kMfpLog, "%s: AQ command sent Status : Success\n", kStructureRoutine);
    }
    tosk_debug_print(hw, kMfpLog, "%s: end atr ram config , status = 0x%x\n", kStructureRoutine,
                     static_cast<unsigned>(status));
    return status;
}

int32_t tosk_init_mfp_altram(tosk_hw* hw, uint32_t enable) {
    using namespace tosk_altram;
    // Tested before enable, so a PF other than 0 gets success even with an enable that PF 0 would
    // have refused.
    if (hw->pf_id != 0) return TOSK_SUCCESS;
    if (enable != 1) return TOSK_ERR_CONFIG;
    const uint32_t pfs = tosk_rd32(hw, kPfCountRegister) & 0x1Fu;
    // Without Flex10 mode there is nothing to write, which counts as success and leaves the queues
    // and the device running as they were.
    if ((tosk_rd32(hw, kMfpModeRegister) & 0x2u) == 0) {
        tosk_debug_print(hw, kMfpLog, "%s: MFP Flex10 mode disabled\n", __func__);
        return TOSK_SUCCESS;
    }
    tosk_debug_print(hw, kMfpLog, "%s: MFP Flex10 mode enabled\n", __func__);
    const int32_t structure = tosk_configure_alternate_structure(hw, pfs);
    // Leaves before the queues are stopped, so after this failure they need no restart.
    if (structure != TOSK_SUCCESS) return structure;

    // From here on each path runs down to the restart of the rings at the end. An early return in
    // between would leave the admin queues stopped.
    tosk_aq_disable_queues(hw);
    int32_t result = TOSK_SUCCESS;
    // Stays 0 when the reset request fails, and the log line below then prints 0.
    uint32_t uld = 0;
    // The reset request may have to travel as a firmware command on the
    // queues just stopped; when it does not arrive, no reset runs and there
    // is nothing to wait for.
    if (_VekToskWriteRegisterViaFw(static_cast<VEK_ADAPTER_HANDLE>(hw->back), TOSK_RESET_TRIGGER, kCoreReset) !=
        VEK_SUCCESS) {
        tosk_debug_print(hw, kMfpLog, "%s: core reset request failed\n", __func__);
        result = TOSK_ERR_CORE_RESET_TIMEOUT;
    } else {
        // The done bit is not cleared here, so a read straight after the request could take the
        // bit of an earlier load for the new one.
        tosk_msec_delay(1000);
        // The bit is tested before the limit, so the last read still counts: up to 103 reads with
        // 102 pauses between them, about 6.1 seconds after the request.
        for (uint32_t waits = 0;; ++waits) {
            uld = tosk_rd32(hw, GLNVM_ULD);
            if ((uld & kCoreDone) != 0) {
                tosk_debug_print(hw, kMfpLog, "%s: wait for CoreR done #%d\n", __func__, static_cast<int>(waits));
                break;
            }
            if (waits == kCoreWaits) {
                tosk_debug_print(hw, kMfpLog, "%s: wait for Reset done timeout\n", __func__);
                result = TOSK_ERR_CORE_RESET_TIMEOUT;
                break;
            }
            tosk_msec_delay(50);
        }
    }
    tosk_debug_print(hw, kMfpLog, "%s: TOSK_GLNVM_ULD = 0x%x\n", __func__, uld);
    // The restart follows a timeout or a failed request too. Its own status is dropped, so the
    // result speaks only of the reset.
    tosk_msec_delay(100);
    (void)tosk_aq_restart_rings(hw);
    tosk_msec_delay(100);
    return result;
}

// ---------------------------------------------------------------- adapter operations

VEK_STATUS _VekToskCloseAltRamConfiguration(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_altram;
    VekMaskedDebugPrint(TOSK_DEBUG_TRACE, "Entering %s.\n", __func__);
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    bool reset_needed = false;
    if (tosk_aq_alt_ram_write_done(hw, 0, &reset_needed) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "Can't finish AltRAM configuration.\n");
        return kCloseFailed;
    }
    // The reset runs only if the firmware asked for it with the write-done. Its status is dropped:
    // success here means that the configuration was closed, not that the reset worked.
    if (reset_needed) (void)VekResetAdapterEx(handle, kGlobalReset);
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskGetAltRamSize(VEK_ADAPTER_HANDLE, uint32_t* size) {
    // The size is a constant, so the handle is not looked at. The 2048 words make 32 blocks of 64.
    if (size == nullptr) return 1;
    *size = TOSK_ALT_RAM_WORDS;
    return VEK_SUCCESS;
}

}  // extern "C"
