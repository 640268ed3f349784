// The remaining operations of a 40-gigabit adapter.
#include "tosk_adapter_ops.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "shared/tosk_common.h"
#include "shared/tosk_prototype.h"
#include "tosk_altram.h"
#include "tosk_aq.h"
#include "tosk_flash.h"
#include "tosk_i.h"
#include "tosk_osdep.h"
#include "tosk_phy.h"
#include "tosk_queries.h"
#include "tosk_registers.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace tosk_adapter_ops {

constexpr uint32_t kResetMessages = VEK_DEBUG_INITIALIZATION;
constexpr uint32_t kAltRamMessages = VEK_DEBUG_DIAGNOSTIC_FAILURES;
constexpr uint32_t kRssMessages = VEK_DEBUG_DIAGNOSTIC_FAILURES;
constexpr uint32_t kVsiMessages = VEK_DEBUG_DIAGNOSTIC_FAILURES | 0x800u;

// Resets.
constexpr uint32_t kEmpTrigger = 0x4;
constexpr uint32_t kGlobalTrigger = 0x2;
constexpr uint32_t kCoreTrigger = 0x1;
// At 100 ms a poll, 600 polls bound the wait for a reset at about 60 seconds. The 2500 ms settling
// time comes on top of that and is spent after success alone.
constexpr unsigned kResetPolls = 600;
constexpr uint32_t kResetPollMs = 100;
constexpr uint32_t kAfterResetMs = 2500;
constexpr uint32_t kFirmwareReady = 0x18;  // GLNVM_ULD: core and global modules done
// This register and its high partner are shared. A PF reset and RSS off zero both, RSS on writes
// both whole, and FCoE filtering ORs bits 4-5 into the high one. A whole write replaces what FCoE
// set there, so the order of these calls matters.
constexpr uint32_t kRxControl = 0x245900;
constexpr uint32_t kRxControlHigh = 0x245980;

// LED pins.
constexpr unsigned kGpioPins = 30;

// Wake-up, per PF.
constexpr uint32_t kWakeUpPfEnable = 0xB8080;
constexpr uint32_t kWakeUpControl = 0x6B200;
constexpr uint32_t kWakeUpFilters = 0x6B400;
// Used without the per-PF step that the three offsets above get, so a change here reaches beyond
// one function.
constexpr uint32_t kWakeUpGlobal = 0x6C800;

// RSS.
constexpr uint32_t kRssTableControl = 0x1C0AC0;  // bit 16: a 512-entry table
constexpr uint32_t kRssSecondMac = 0x50003;
// The key sent to the firmware has 52 bytes, but the sample key fills the first 40; the last 12
// stay zero.
constexpr size_t kRssKeyBytes = 52;
constexpr size_t kRssSampleKeyBytes = 40;
constexpr uint16_t kVsiQueueMapValid = 0x40;
// Byte index into the VSI context's info block. The entry takes two bytes, 62 and 63.
constexpr size_t kVsiTc0Map = 62;

// Offload modes.
constexpr uint32_t kOffloadCrcOn = 0x120200D;
// The two CRC modes are groups of bits, and one bit of a group is enough to select it. The CRC-on
// group contains 0x1000000, the RSS bit, so adding RSS runs the CRC-on step as well.
constexpr uint32_t kOffloadCrcOff = 0x4000D0;
constexpr uint32_t kOffloadTimestamp = 0x10000;
constexpr uint32_t kOffloadRss = 0x1000000;
constexpr uint32_t kMacLoopbackSecond = 0x1E2000;  // bit 10
constexpr uint32_t kMacLoopbackFirst = 0x1E3560;   // bit 3
constexpr uint32_t kTimestampTx = 0x1E4200;        // bit 31: stamping on
constexpr uint32_t kTimestampRx = 0x85020;

// FCoE.
constexpr uint32_t kFcoeQueueControl = 0x269BA4;
constexpr uint32_t kFcoeFilterControl = 0x245700;
constexpr uint32_t kVsiFcoeControl = 0x205800;  // + 4 x VSI SEID, bit 11

// Time sync.
constexpr uint32_t kTimeAdjust = 0x1E4280;
constexpr uint32_t kTimeLow = 0x1E4100;
constexpr uint32_t kTimeHigh = 0x1E4120;
constexpr VEK_SCALED_VALUE kDefaultPeriod = {1600, 1};  // 1600 x 1000^1
// Bit 31 marks a time adjustment as negative. Timestamping uses the same value as the enable bit
// of the two stamping registers, so it can't be changed for one use alone.
constexpr uint32_t kSubtract = 0x80000000u;

constexpr uint32_t kDebugFirmware = 0x78E8C;  // bit 0

// A caller that passes no status cannot tell a failed read from a genuine value, so pass one
// wherever the result decides what gets written back.
uint32_t ReadRegister(VEK_ADAPTER_HANDLE handle, uint32_t offset, VEK_STATUS* status = nullptr) {
    uint32_t value = 0;
    const VEK_STATUS result = VekReadMacRegister32(handle, offset, &value);
    if (status != nullptr) *status = result;
    return value;
}

// Read, modify and write in one step. Clearing comes before setting, so a bit named in both masks
// ends up set. If the read fails nothing is written, and the caller is not told.
void ChangeRegister(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t clear, uint32_t set) {
    uint32_t value = 0;
    if (VekReadMacRegister32(handle, offset, &value) != VEK_SUCCESS) return;
    (void)VekWriteMacRegister32(handle, offset, (value & ~clear) | set);
}

// Per-PF offsets step by the PF, except where one register set serves
// every function (a non-normal flash mode, direct access).
uint32_t PfStride(VEK_ADAPTER_HANDLE handle) {
    // Needs a handle whose private block exists; the callers check that before they ask for the
    // step.
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (_VekToskGetFlashProgrammingMode(handle) != 0 || block->direct_access != 0) return 0;
    // PF 3 gives 12, so the wake-up enable register at 0xB8080 becomes 0xB808C for that function.
    return 4u * block->hw.pf_id;
}

// Like ChangeRegister, but both accesses take the firmware-assisted path and bits can be added,
// not removed. A failed read leaves the register as it was, without a report.
void SetBitsViaFw(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t bits) {
    uint32_t value = 0;
    if (_VekToskReadRegisterViaFw(handle, offset, &value) != VEK_SUCCESS) return;
    (void)_VekToskWriteRegisterViaFw(handle, offset, value | bits);
}

// Polls the reset status until bits 0-1 clear, then lets the device settle.
VEK_STATUS PollReset(tosk_hw* hw, const char* failure) {
    // The first read comes at once, so the trigger must have been written before this is called. A
    // device that is already done costs no poll delay, just the settling time.
    for (unsigned poll = 0; poll < kResetPolls; ++poll) {
        if ((tosk_rd32(hw, GLGEN_RSTAT) & 0x3u) == 0) {
            VekDelayMilliseconds(kAfterResetMs);
            return VEK_SUCCESS;
        }
        VekDelayMilliseconds(kResetPollMs);
    }
    VekMaskedDebugPrint(kResetMessages, "%s", failure);
    return VEK_TOSK_RESET_FAILED;
}

// The result is collected rather than returned early, because both receive control registers are
// zeroed whether the reset worked or not.
VEK_STATUS PfReset(VEK_ADAPTER_HANDLE handle, tosk_hw* hw) {
    VEK_STATUS result = VEK_SUCCESS;
    // Success of the PF reset is not enough. If the load status then lacks either ready bit, the
    // firmware is taken to be in a reset of its own, and that one has to finish too. After a
    // failed PF reset this second wait is skipped.
    if (tosk_pf_reset(hw) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kResetMessages, "PF reset failed\n");
        result = VEK_TOSK_RESET_FAILED;
    } else if ((tosk_rd32(hw, GLNVM_ULD) & kFirmwareReady) != kFirmwareReady &&
               _VekToskWaitForEmpReset(handle) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kResetMessages, "Waiting for EMPR after PFR error failed\n");
        result = VEK_TOSK_RESET_FAILED;
    }
    (void)tosk_write_fw_register(hw, kRxControlHigh, 0);
    (void)tosk_write_fw_register(hw, kRxControl, 0);
    return result;
}

// Writes the reset trigger. The firmware-assisted writer carries a write
// over the firmware's admin queue while the flash is in its normal mode; the
// reset has shut that queue down before the trigger, so the firmware can
// carry nothing then, and the trigger, a register of the PF's own that the
// window reaches, is written straight through it (a debug firmware's direct
// access and the other flash modes write it there anyway). Through the base
// driver the firmware still carries it.
VEK_STATUS WriteResetTrigger(VEK_ADAPTER_HANDLE handle, uint32_t value) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block->aq_initialized == 0 && !VekIsDriverlessMode()) {
        return VekWriteMacRegister32(handle, TOSK_RESET_TRIGGER, value);
    }
    // Also the way when the queue is still up, as it can be when InitFlags was 0 and the caller
    // therefore shut nothing down.
    return _VekToskWriteRegisterViaFw(handle, TOSK_RESET_TRIGGER, value);
}

// The reset itself. When the trigger cannot be written, no reset starts and
// the caller learns why.
VEK_STATUS Reset(VEK_ADAPTER_HANDLE handle, tosk_hw* hw, uint32_t type) {
    switch (type) {
    case TOSK_RESET_EMP: {
        const VEK_STATUS status = WriteResetTrigger(handle, kEmpTrigger);
        if (status != VEK_SUCCESS) return status;
        // An EMP reset has its own wait; PollReset serves the global and core resets.
        return _VekToskWaitForEmpReset(handle);
    }
    case TOSK_RESET_GLOBAL:
    case TOSK_RESET_CORE: {
        // The two types differ in the trigger bit and the failure text; the polling is the same.
        const bool global = type == TOSK_RESET_GLOBAL;
        const VEK_STATUS status = WriteResetTrigger(handle, global ? kGlobalTrigger : kCoreTrigger);
        if (status != VEK_SUCCESS) return status;
        return PollReset(hw, global ? "Global reset polling failed to complete.\n"
                                    : "Core reset polling failed to complete.\n");
    }
    case TOSK_RESET_PF: return PfReset(handle, hw);
    case TOSK_RESET_VF:
        VekMaskedDebugPrint(kResetMessages, "VF reset currently not supported.\n");
        return VEK_NOT_IMPLEMENTED;
    // Neither this case nor the VF one touches the hardware. For an initialised adapter, though,
    // _VekToskResetAdapterEx has stopped it by now, and the error returned here keeps it from
    // being started again.
    default: return VEK_INVALID_PARAMETER;
    }
}

VEK_STATUS MacConfig(tosk_hw* hw, bool crc) {
    // The frame limit travels in the same command, so a switch of the CRC setting also sets the
    // limit to TOSK_LARGEST_FRAME.
    const int32_t status = tosk_aq_set_mac_config(hw, TOSK_LARGEST_FRAME, crc, 0, false, nullptr);
    if (status != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kVsiMessages, "Error - failed to set mac config (SC %d)\n", static_cast<int>(status));
    }
    return status == TOSK_SUCCESS ? VEK_SUCCESS : VEK_TOSK_AQ_COMMAND_FAILED;
}

// Switches bit 31 of the transmit and receive stamping registers together. On the way off, the
// stored stamps are cleared after both bits are down; in the opposite order a packet could still
// be stamped in between.
void Timestamping(VEK_ADAPTER_HANDLE handle, bool on) {
    for (uint32_t offset : {kTimestampTx, kTimestampRx}) {
        ChangeRegister(handle, offset, on ? 0 : kSubtract, on ? kSubtract : 0);
    }
    if (!on) {
        (void)VekTimesyncClearTxPacketTimestamp(handle);
        (void)VekTimesyncClearRxPacketTimestamp(handle);
    }
}

// The RSS key and PF lookup table through the firmware (second MAC
// generation).
VEK_STATUS RssThroughFirmware(tosk_hw* hw, uint16_t vsi, uint32_t table_size) {
    uint8_t key[kRssKeyBytes] = {};
    // The sample key is shorter than the buffer, which is why the buffer starts zeroed: without
    // that, stack contents would become the end of the key.
    std::memcpy(key, VekRssRandomKey, kRssSampleKeyBytes);
    int32_t status = tosk_aq_set_rss_key(hw, vsi, key);
    if (status != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kRssMessages, "ERROR: failed to setup RSS Key (SC %d)\n", static_cast<int>(status));
        return VEK_TOSK_AQ_COMMAND_FAILED;
    }
    // The non-throwing form turns a lack of memory into a status, so no exception can pass through
    // the C interface above.
    std::unique_ptr<uint8_t[]> lut(new (std::nothrow) uint8_t[table_size]);
    // A table size of 0 gets the same status as a failed allocation. The key has already been set
    // by this point and stays set.
    if (table_size == 0 || lut == nullptr) return VEK_NOT_ENOUGH_SPACE;
    // Spreads the entries over queues 0 to 7 in turn: entry 5 goes to queue 5, entry 8 to queue 0
    // and entry 13 to queue 5 again. A 512-entry table gives each queue 64 entries.
    for (uint32_t i = 0; i < table_size; ++i) lut[i] = static_cast<uint8_t>(i & 7u);
    status = tosk_aq_set_rss_lut(hw, vsi, true, lut.get(), static_cast<uint16_t>(table_size));
    if (status != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kRssMessages, "ERROR: failed to setup RSS LUT (SC %d)\n", static_cast<int>(status));
        return VEK_TOSK_AQ_COMMAND_FAILED;
    }
    return VEK_SUCCESS;
}

// After a reset: the admin queue again where it ran before, and with full
// initialisation the adapter started on queue 0.
VEK_STATUS Restart(VEK_ADAPTER_HANDLE handle, bool driverless, uint32_t ring_entries) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    // In driverless mode the queue was not shut down before the reset, so it is not initialised
    // again here either.
    if (!driverless && block->aq_started_once) {
        const VEK_STATUS status = VekInitializeAdminQ(handle, ring_entries);
        if (status != VEK_SUCCESS) return status;
    }
    // An adapter opened without full initialisation had no traffic queues to bring back, so the
    // admin queue is all it gets.
    if ((handle->InitFlags & TOSK_INIT_FULL) == 0) return VEK_SUCCESS;
    // The current queues go back to 0 before the buffers are reset and the adapter starts. They
    // are selected again afterwards, even if the start failed, and the start's status is what the
    // caller gets.
    block->current_tx_queue = 0;
    block->current_rx_queue = 0;
    (void)_VekResetTransmitBuffers(handle);
    const VEK_STATUS status = VekStartAdapter(handle);
    (void)VekSetCurrentTxQueue(handle, 0);
    (void)VekSetCurrentRxQueue(handle, 0);
    return status;
}

}  // namespace tosk_adapter_ops

extern "C" {

// ---------------------------------------------------------------- resets

VEK_STATUS _VekToskResetAdapterEx(VEK_ADAPTER_HANDLE handle, uint32_t reset_type) {
    using namespace tosk_adapter_ops;
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (!VEK_HANDLE_VALID(handle) || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    tosk_hw* hw = &block->hw;
    // With InitFlags 0 there is nothing to stop or bring back, so the call is a bare reset.
    const bool restart = handle->InitFlags != 0;
    const bool driverless = VekIsDriverlessMode() != FALSE;
    // Read before the admin queue goes down, so that Restart can set it up again with the same
    // number of entries.
    const uint32_t ring_entries = hw->aq.num_asq_entries;
    if (restart) {
        (void)VekStopAdapter(handle);
        if (!driverless) {
            // Traffic stops first, then the queue, then the trigger is written. If the shutdown
            // fails, no reset is triggered and the adapter remains stopped.
            const VEK_STATUS status = VekShutdownAdminQ(handle);
            if (status != VEK_SUCCESS) return status;
        }
    }
    const VEK_STATUS status = Reset(handle, hw, reset_type);
    // A failed reset, one whose trigger could not be written included,
    // leaves the adapter stopped for the caller to open again.
    if (!restart || status != VEK_SUCCESS) return status;
    return Restart(handle, driverless, ring_entries);
}

VEK_STATUS _VekToskResetAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering %s\n", __func__);
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (!VEK_HANDLE_VALID(handle) || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // A blank flash whose queue never ran has no firmware for a PF reset.
    const bool global = _VekToskGetFlashProgrammingMode(handle) == 1 && !block->aq_started_once &&
                        handle->InitFlags != 0;
    const VEK_STATUS status = _VekToskResetAdapterEx(handle, global ? TOSK_RESET_GLOBAL : TOSK_RESET_PF);
    // The reset takes the switch's VEBs with it.
    block->veb_seid = 0;
    // These are forgotten even when the reset failed. _VekToskResetAdapterEx leaves them alone, so
    // a direct caller of it has to deal with them itself.
    block->vf_veb_seid = 0;
    block->vf_veb_created = 0;
    return status;
}

// ---------------------------------------------------------------- LED

VEK_STATUS _VekToskBlinkAdapterExternalPhyLed(VEK_ADAPTER_HANDLE handle, uint32_t seconds, uint32_t interval_ms) {
    tosk_hw* hw = ToskHw(handle);
    if (!VEK_HANDLE_VALID(handle) || hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The PHY helper does the blinking and the timing. Whatever error it gives, the caller sees a
    // timeout.
    return tosk_blink_phy_led(hw, seconds, interval_ms) == TOSK_SUCCESS ? VEK_SUCCESS : VEK_TIMEOUT;
}

VEK_STATUS _VekToskBlinkAdapterLeds(VEK_ADAPTER_HANDLE handle, uint32_t seconds, uint32_t interval_ms) {
    using namespace tosk_adapter_ops;
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (!VEK_HANDLE_VALID(handle) || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const tosk_hw* hw = &block->hw;
    // An LED pin of this port in LED mode 1 that software does not own.
    auto ours = [hw](uint32_t value) {
        // On port 1 a value of 0x81 qualifies: the low two bits are 1, bits 7-9 hold mode 1 and
        // bit 3 is clear. 0x89 has bit 3 set and is left alone.
        return (value & 0x3u) == hw->port && ((value >> 7) & 0x7u) == 1 && (value & 0x8u) == 0;
    };
    // Kept for the write-back at the end. A saved value of 0 fails the mode test, so such a pin is
    // neither changed nor written back.
    uint32_t saved[kGpioPins] = {};
    for (unsigned pin = 0; pin < kGpioPins; ++pin) {
        if (!hw->func_caps.led[pin]) continue;
        const uint32_t offset = TOSK_GPIO_CONTROL + 4 * pin;
        saved[pin] = ReadRegister(handle, offset);
        if (ours(saved[pin])) (void)VekWriteMacRegister32(handle, offset, saved[pin] & ~0xC00u);
    }
    // An interval of 0 would never advance the loop below, so it means no blinking, as 0 seconds
    // does.
    if (seconds != 0 && interval_ms != 0) {
        // In 32 bits the product would overflow from 4294968 seconds on.
        const uint64_t total_ms = uint64_t(seconds) * 1000;
        bool on = true;
        // Blocks the calling thread. 2 seconds at 500 ms give four steps: on, off, on, off. The
        // last interval runs in full, so 3 seconds at 2000 ms take 4 seconds.
        for (uint64_t waited = 0; waited < total_ms; waited += interval_ms) {
            (void)VekToggleAdapterLed(handle, on ? TRUE : FALSE);
            on = !on;
            VekDelayMilliseconds(interval_ms);
        }
    }
    (void)VekToggleAdapterLed(handle, TRUE);
    // The LED was switched on just before, whatever state the blinking ended in; the saved pin
    // values go back after that. Testing the saved value, not the present one, picks the same pins
    // as the first loop.
    for (unsigned pin = 0; pin < kGpioPins; ++pin) {
        if (hw->func_caps.led[pin] && ours(saved[pin])) {
            (void)VekWriteMacRegister32(handle, TOSK_GPIO_CONTROL + 4 * pin, saved[pin]);
        }
    }
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- wake-up

VEK_STATUS _VekToskClearWakeUpStatus(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_adapter_ops;
    if (!VEK_HANDLE_VALID(handle) || ToskPrivate(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    (void)_VekToskWriteRegisterViaFw(handle, TOSK_WAKE_UP_STATUS + PfStride(handle), 0xFFFFFFFFu);
    // The write's own status is dropped, so success says no more than that the handle was valid.
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskSetWakeUpFilters(VEK_ADAPTER_HANDLE handle, uint32_t filters) {
    using namespace tosk_adapter_ops;
    if (!VEK_HANDLE_VALID(handle) || ToskPrivate(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t r = PfStride(handle);
    // The three enable bits are ORed in, so other settings in those registers survive. The filter
    // choice is written last and replaces its register whole.
    SetBitsViaFw(handle, kWakeUpPfEnable + r, 0x1);
    SetBitsViaFw(handle, kWakeUpControl + r, 0x20);
    SetBitsViaFw(handle, kWakeUpGlobal, 0x1);
    // Two filter sets are recognised: 2 gives 2 and 0xF00FF gives 11. Other input, 0 included,
    // falls back to 1, so this function cannot be used to switch wake-up off.
    const uint32_t value = filters == 2 ? 2 : filters == 0xF00FFu ? 11 : 1;
    (void)_VekToskWriteRegisterViaFw(handle, kWakeUpFilters + r, value);
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- UDP tunnels

VEK_STATUS _VekToskAddUdpTunnel(VEK_ADAPTER_HANDLE handle, uint16_t port, uint8_t type, uint8_t* index) {
    tosk_hw* hw = ToskHw(handle);
    if (!VEK_HANDLE_VALID(handle) || hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    return tosk_aq_add_udp_tunnel(hw, port, type, index, nullptr) == TOSK_SUCCESS ? VEK_SUCCESS
                                                                                   : VEK_TOSK_CONFIGURATION_FAILED;
}

VEK_STATUS _VekToskDelUdpTunnel(VEK_ADAPTER_HANDLE handle, uint8_t index) {
    tosk_hw* hw = ToskHw(handle);
    if (!VEK_HANDLE_VALID(handle) || hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Removal goes by index and not by port, so the caller has to keep the index from
    // _VekToskAddUdpTunnel.
    return tosk_aq_del_udp_tunnel(hw, index, nullptr) == TOSK_SUCCESS ? VEK_SUCCESS : VEK_TOSK_CONFIGURATION_FAILED;
}

// ---------------------------------------------------------------- alternate RAM

VEK_STATUS _VekToskReadAltRam(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t count, uint8_t* data) {
    tosk_hw* hw = ToskHw(handle);
    if (!VEK_HANDLE_VALID(handle) || hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (tosk_aq_alternate_read_indirect(hw, address, count, data) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(tosk_adapter_ops::kAltRamMessages, "_VekToskReadAltRam: read failed at address: %x",
                            address);
        return VEK_TOSK_ALT_RAM_READ_FAILED;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskWriteAltRam(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t count, uint8_t* data) {
    tosk_hw* hw = ToskHw(handle);
    if (!VEK_HANDLE_VALID(handle) || hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // A null buffer counts as a failed write and is caught before the firmware is asked.
    if (data == nullptr || tosk_aq_alternate_write_indirect(hw, address, count, data) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(tosk_adapter_ops::kAltRamMessages, "_VekToskWriteAltRam: write failed at address: %x",
                            address);
        return VEK_TOSK_ALT_RAM_WRITE_FAILED;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskReadAltRam32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t* value) {
    tosk_hw* hw = ToskHw(handle);
    if (!VEK_HANDLE_VALID(handle) || hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The caller should use the value after success alone; the error path does not set it.
    if (tosk_aq_read_alt_ram32(hw, address, value, 0xFFFFFFFFu, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(tosk_adapter_ops::kAltRamMessages, "_VekToskReadAltRam32: read failed at address: %x",
                            address);
        return VEK_TOSK_ALT_RAM_READ_FAILED;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskWriteAltRam32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t value) {
    tosk_hw* hw = ToskHw(handle);
    if (!VEK_HANDLE_VALID(handle) || hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (tosk_aq_write_alt_ram32(hw, address, value, 0xFFFFFFFFu, 0) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(tosk_adapter_ops::kAltRamMessages, "_VekToskWriteAltRam32: write failed at address: %x",
                            address);
        return VEK_TOSK_ALT_RAM_WRITE_FAILED;
    }
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- firmware version

VEK_STATUS _VekToskGetFirmwareVersion(VEK_ADAPTER_HANDLE handle, char* text) {
    using namespace tosk_adapter_ops;
    tosk_hw* hw = ToskHw(handle);
    if (!VEK_HANDLE_VALID(handle) || hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The parameter checks come before the tools queue is acquired, so their early returns have
    // nothing to release.
    if (text == nullptr) return VEK_INVALID_PARAMETER;
    (void)_VekToskAcquireToolsAq(handle, TRUE);
    const bool debug = (ReadRegister(handle, kDebugFirmware) & 0x1u) != 0;
    uint16_t fw_major = 0, fw_minor = 0, api_major = 0, api_minor = 0;
    // Both outcomes below run on to the release of the tools queue; an early return between the
    // two would skip it.
    VEK_STATUS result = VEK_SUCCESS;
    if (tosk_aq_get_firmware_version(hw, &fw_major, &fw_minor, nullptr, &api_major, &api_minor, nullptr) !=
        TOSK_SUCCESS) {
        // Leaves an empty string, so a caller that prints the text without looking at the status
        // still has something terminated.
        text[0] = '\0';
        VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "Failed to fetch firmware version\n");
        result = VEK_TOSK_AQ_COMMAND_FAILED;
    } else {
        // The caller's buffer must hold at least TOSK_VERSION_TEXT_BYTES. Firmware 6.1 with API
        // 1.7 reads "FW:6.1 API:1.7 DBG" on a debug build; otherwise the text ends in the space
        // after the API version.
        std::snprintf(text, TOSK_VERSION_TEXT_BYTES, "FW:%d.%d API:%d.%d %s", fw_major, fw_minor, api_major, api_minor,
                      debug ? "DBG" : "");
    }
    (void)_VekToskReleaseToolsAq(handle);
    return result;
}

// ---------------------------------------------------------------- RSS

VEK_STATUS _VekToskSetupRss(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    using namespace tosk_adapter_ops;
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE | VEK_DEBUG_INITIALIZATION, "Entering %s.\n", __func__);
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (!VEK_HANDLE_VALID(handle) || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    tosk_hw* hw = &block->hw;
    if (!hw->dev_caps.rss) {
        VekMaskedDebugPrint(VEK_DEBUG_DIAGNOSTIC_TEST, "RSS is not supported by this device.\n");
        return VEK_NOT_IMPLEMENTED;
    }
    // Switching off zeroes the two receive control registers and leaves the key, the lookup table
    // and the VSI queue map in place. It also drops the bits FCoE filtering had set in the high
    // register.
    if (!enable) {
        (void)tosk_write_fw_register(hw, kRxControl, 0);
        (void)tosk_write_fw_register(hw, kRxControlHigh, 0);
        return VEK_SUCCESS;
    }
    const uint32_t table_size = hw->dev_caps.rss_table_size;
    // The size bit has to match the table that is programmed next: 512 entries set it, and another
    // size such as 128 clears it.
    ChangeRegister(handle, kRssTableControl, 0x10000u, table_size == 512 ? 0x10000u : 0);
    const VEK_STATUS programmed = handle->MacType == kRssSecondMac
                                      ? RssThroughFirmware(hw, block->main_vsi.vsi_number, table_size)
                                      : _VekToskSetupRssRegisters(handle);
    // The receive controls below are written after the key and table are in place, so a failure
    // here leaves them as they were.
    if (programmed != VEK_SUCCESS) return programmed;
    (void)tosk_write_fw_register(hw, kRxControl, 0x80000000u);
    (void)tosk_write_fw_register(hw, kRxControlHigh, 0x7A1E);
    // Queue 0 takes its receive resources again when the queues start.
    (void)VekDisableRxQueue(handle, 0);
    (void)VekFreeReceiveResourcesPerQueue(handle, 0);
    // A copy, so block->main_vsi keeps its contents while the firmware's present parameters are
    // fetched and edited.
    tosk_vsi_context context = block->main_vsi;
    const int32_t status = tosk_aq_get_vsi_params(hw, &context, nullptr);
    if (status != TOSK_SUCCESS) {
        // By now the receive controls are written and queue 0 has been disabled and its receive
        // resources freed; this return does not undo that.
        VekMaskedDebugPrint(kVsiMessages, "Error - failed to setup VSI loopback (SC %d)\n", static_cast<int>(status));
        return VEK_TOSK_AQ_COMMAND_FAILED;
    }
    // The queue map is the one section marked valid, with the low byte of the flag first and a
    // zero high byte. This limits the update to that section, although the context holds the other
    // parameters too.
    context.info[0] = static_cast<uint8_t>(kVsiQueueMapValid);
    context.info[1] = 0;
    context.info[kVsiTc0Map] = 0x00;
    // The upper four bits keep what the firmware reported: 0x20 becomes 0x26.
    context.info[kVsiTc0Map + 1] = static_cast<uint8_t>((context.info[kVsiTc0Map + 1] & 0xF0u) | 0x06u);
    (void)tosk_aq_update_vsi_params(hw, &context, nullptr);
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- offload modes

VEK_STATUS _VekToskSetOffloadMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    using namespace tosk_adapter_ops;
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (!VEK_HANDLE_VALID(handle) || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    tosk_hw* hw = &block->hw;
    const uint32_t current = handle->CurrentOffloadMode;
    // Work is done for bits that differ from the current mode. Going from 0x10000 to 0x1010000
    // adds 0x1000000 and removes nothing, which runs the CRC-on step and then RSS.
    // CurrentOffloadMode is read here but not updated.
    const uint32_t added = mode & ~current;
    const uint32_t removed = current & ~mode;
    VEK_STATUS result = VEK_TOSK_NO_OFFLOAD_CHANGE;
    if ((added & kOffloadCrcOn) != 0) {
        (void)MacConfig(hw, true);
        // The MAC loopback bit sits in a different register depending on the adapter, and the flag
        // in the block picks which one.
        if (block->second_mac_loopback_register) {
            ChangeRegister(handle, kMacLoopbackSecond, 0, 0x400u);
        } else {
            ChangeRegister(handle, kMacLoopbackFirst, 0, 0x8u);
        }
        VekDelayMilliseconds(100);
        result = VEK_SUCCESS;
    }
    if ((added & kOffloadCrcOff) != 0) {
        (void)MacConfig(hw, false);
        VekDelayMilliseconds(100);
        result = VEK_SUCCESS;
    }
    if ((added & kOffloadTimestamp) != 0) {
        (void)_VekToskSetTimesyncDefaults(handle);
        // The clock gets its default period before stamping starts, so the first stamps already
        // run on it.
        Timestamping(handle, true);
        result = VEK_SUCCESS;
    }
    // Additions are handled before removals, and a later step that sets result replaces an earlier
    // one's.
    if ((added & kOffloadRss) != 0) result = _VekToskSetupRss(handle, TRUE);
    if ((removed & kOffloadTimestamp) != 0) Timestamping(handle, false);
    if ((removed & kOffloadCrcOff) != 0) result = VEK_SUCCESS;
    if ((removed & kOffloadRss) != 0) result = _VekToskSetupRss(handle, FALSE);
    return result;
}

// ---------------------------------------------------------------- FCoE

VEK_STATUS _VekToskEnableRxFcoeFiltering(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    using namespace tosk_adapter_ops;
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (!VEK_HANDLE_VALID(handle) || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (!enable) {
        ChangeRegister(handle, kRxControlHigh, 0x30u, 0);
        return VEK_NOT_IMPLEMENTED;
    }
    VEK_STATUS status = VEK_SUCCESS;
    // Each register changes only when it could be read.
    auto change = [handle, &status](uint32_t offset, uint32_t keep, uint32_t set) {
        // A failed read skips that register while the later ones are still tried. The status is
        // set anew each time, so the function returns that of the last read.
        const uint32_t value = ReadRegister(handle, offset, &status);
        if (status == VEK_SUCCESS) (void)VekWriteMacRegister32(handle, offset, (value & keep) | set);
    };
    change(kRssTableControl, 0xFFFFFFFFu, 0x40000u);
    change(kRxControlHigh, 0xFFFFFFFFu, 0x30u);
    change(kFcoeQueueControl, ~0x4u, 0);
    // This step and the next take bits away, while the others add them. The mask 0xFFFFFF11 clears
    // bits 1-3 and 5-7 and keeps the rest.
    change(kFcoeFilterControl, 0xFFFFFF11u, 0);
    // For SEID 512 the register is 0x205800 + 2048 = 0x206000.
    change(kVsiFcoeControl + 4 * block->main_vsi_seid, 0xFFFFFFFFu, 0x800u);
    return status;
}

// ---------------------------------------------------------------- time sync

VEK_STATUS _VekToskSetTimesyncDefaults(VEK_ADAPTER_HANDLE handle) {
    // The fields other than the timer period are passed as zero.
    VEK_TIMESYNC_SETTINGS settings = {};
    settings.SystemTimerPeriod = tosk_adapter_ops::kDefaultPeriod;
    return VekSetTimesyncSettings(handle, &settings);
}

VEK_STATUS _VekToskTimesyncSetupSystemTimer(VEK_ADAPTER_HANDLE handle, uint32_t mantissa_low, uint32_t mantissa_high,
                                            uint32_t exponent) {
    using namespace tosk_adapter_ops;
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_SCALED_VALUE requested = {uint64_t(mantissa_high) << 32 | mantissa_low, static_cast<int32_t>(exponent)};
    VEK_SCALED_VALUE nominal = kDefaultPeriod;
    (void)VekAlignScaledValues(&nominal, &requested);
    // The two mantissas can be compared only at the same exponent, so values that could not be
    // brought to one are refused.
    if (nominal.Exponent != requested.Exponent) return VEK_INVALID_PARAMETER;
    // Accepts half to one and a half times the nominal period: with a nominal mantissa of 1600,
    // that is 800 to 2400.
    const uint64_t half = nominal.Mantissa / 2;
    if (requested.Mantissa < nominal.Mantissa - half || requested.Mantissa > nominal.Mantissa + half) {
        return VEK_INVALID_PARAMETER;
    }
    // (2 x mantissa) x 2^32 / 1000 without an intermediate above 64 bits.
    const uint64_t doubled = 2 * uint64_t(static_cast<uint32_t>(requested.Mantissa));
    // The result has 32 whole and 32 fraction bits. A mantissa of 1600 doubles to 3200; 3200 /
    // 1000 gives 3, and the remainder 200 gives 0x33333333, so the increment is 0x333333333, or
    // 3.2. Splitting off the remainder first keeps the shifted value below 2^42.
    const uint64_t increment = (doubled / 1000) << 32 | ((doubled % 1000) << 32) / 1000;
    (void)VekWriteMacRegister32(handle, TOSK_TIME_INCREMENT_LOW, static_cast<uint32_t>(increment));
    (void)VekWriteMacRegister32(handle, TOSK_TIME_INCREMENT_HIGH, static_cast<uint32_t>(increment >> 32));
    // The clock-rate correction caps the increment against this one.
    if (VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle)) block->timesync_nominal_increment = increment;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskTimesyncWriteTimeAdjustment(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high) {
    using namespace tosk_adapter_ops;
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The two halves form one signed 64-bit number in two's complement.
    const uint64_t raw = uint64_t(high) << 32 | low;
    const bool negative = static_cast<int64_t>(raw) < 0;
    // Unsigned subtraction also copes with the lowest negative value, where negating a signed
    // number would overflow.
    const uint64_t magnitude = negative ? 0 - raw : raw;
    // The adjust register holds 31 bits of size and a sign bit. An adjustment of -100 has
    // magnitude 100 and is written as 0x80000064; 0 writes nothing.
    if (magnitude < 0x80000000u) {
        if (negative) {
            (void)VekWriteMacRegister32(handle, kTimeAdjust, static_cast<uint32_t>(magnitude) | kSubtract);
        } else if (magnitude != 0) {
            (void)VekWriteMacRegister32(handle, kTimeAdjust, static_cast<uint32_t>(magnitude));
        }
        return VEK_SUCCESS;
    }
    uint64_t now = 0;
    (void)VekTimesyncGetSystemTime(handle, &now);
    // Larger steps set the clock itself. Adding the raw value wraps modulo 2^64, which subtracts
    // when it is negative. The clock runs on between the read and the writes, so this way is less
    // exact than the adjust register.
    const uint64_t adjusted = now + raw;
    (void)VekWriteMacRegister32(handle, kTimeLow, static_cast<uint32_t>(adjusted));
    (void)VekWriteMacRegister32(handle, kTimeHigh, static_cast<uint32_t>(adjusted >> 32));
    return VEK_SUCCESS;
}

}  // extern "C"
