// Link, PHY, interrupts, LED, pause time and the receive filter of first
// 10-gigabit adapters, their statistics totals (the clear-on-read statistics
// registers summed into register totals and counter totals) and the paged
// packet FIFO reads.
// The link is fixed: 10 Gb/s full duplex over fiber.
#include <cstring>

#include "brel_i.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kLinkTrace = 0x1000;
constexpr VEK_DEBUG_PRINT_MASK kSettingsTrace = 0x2000;

// The statistics registers in address order: first register, step, count.
struct StatisticsRange {
    uint32_t first;
    uint32_t step;
    uint32_t count;
};
// A register's position in this list, counted across the ranges, is its index in RegisterTotals.
// CounterOf and the fixed indices 0, 1, 22, 26 and 27 used below depend on that order, so
// inserting a range means reworking them as well.
constexpr StatisticsRange kStatistics[] = {
    {0x2000, 4, 19}, {0x2050, 8, 7}, {0x2100, 4, 19}, {0x2150, 4, 1}, {0x2170, 8, 14},
};

// Register-total index -> counter-total index; the high halves of the two
// runs of 64-bit pairs add their value shifted up.
struct CounterSlot {
    uint32_t counter;
    // True for the upper 32 bits of a pair, which have to be shifted before they are added.
    bool high;
};

// Indices 0-17 and 26-43 are low and high pairs and share a counter two by two; the others have
// one each. Index 27 gives 17 + (27 - 26) / 2 = 17 with high set, the partner of index 26. Index
// 59, the last, gives 59 - 18 = 41, the last counter slot.
CounterSlot CounterOf(uint32_t index) {
    if (index < 18) return {index / 2, (index & 1) != 0};       // pairs 0x2000..0x2044
    if (index < 26) return {index - 9, false};                  // 0x2048, 0x2050..0x2080
    if (index < 44) return {17 + (index - 26) / 2, ((index - 26) & 1) != 0};  // pairs 0x2100..0x2144
    return {index - 18, false};                                 // 0x2148, 0x2150, 0x2170..0x21D8
}

// Walks the ranges, taking off each count until the index falls inside one. Index 22 leaves 22 -
// 19 = 3 after the first range, and the second gives 0x2050 + 8 * 3 = 0x2068.
uint32_t RegisterOf(uint32_t index) {
    for (const StatisticsRange& range : kStatistics) {
        if (index < range.count) return range.first + range.step * index;
        index -= range.count;
    }
    // Reached only for an index of 60 or more, which no caller here passes.
    return 0;
}

// Reads one statistics register (clearing it) into both totals.
void Accumulate(VEK_ADAPTER_HANDLE handle, VEK_BREL_ADAPTER_INTERFACE* block, uint32_t index) {
    // Starts at zero so that a read which stores nothing adds nothing to the totals.
    uint32_t value = 0;
    VekReadMacRegister32(handle, RegisterOf(index), &value);
    // The read emptied the register, so the value has to be added, not assigned; the total is then
    // the only place where the earlier counts live.
    block->RegisterTotals[index] += value;
    const CounterSlot slot = CounterOf(index);
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. A value of 1
    // read at index 27 adds 0x100000000 to counter 17 but just 1 to its register total.
    block->CounterTotals[slot.counter] += slot.high ? uint64_t(value) << 32 : value;
}

// Reports the loopback bit as the hardware holds it now, not the mode last requested: 1 when it is
// set, otherwise 0.
uint32_t LoopbackOf(VEK_ADAPTER_HANDLE handle) {
    uint32_t control = 0;
    VekReadMacRegister32(handle, BREL_CTRL, &control);
    return (control & BREL_CTRL_MAC_LOOPBACK) != 0 ? 1 : 0;
}

// Runs a shared-code call with the link category's debug output on.
template <typename Call>
BOOLEAN UnderLinkTrace(Call call) {
    uint32_t level = kNotPushed;
    VekPushDebugPrintMask(kLinkTrace, 0x40, &level, TRUE);
    const BOOLEAN result = call();
    // Pops only if the push stored a level, so a push that did not take effect leaves the mask as
    // it was.
    if (level != kNotPushed) VekPopDebugPrintMask(kLinkTrace, level);
    return result;
}

}  // namespace

extern "C" {

// ---- PHY -------------------------------------------------------------------------

VEK_STATUS _VekBrelReadPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value) {
    if (!VEK_HANDLE_VALID(handle) || BrelHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Register numbers are limited to 16 bits. The check comes before any access, so a refused
    // call leaves the PHY and the caller's value alone.
    if (value == nullptr || reg > 0xFFFF) return VEK_INVALID_PARAMETER;
    sorb_hw* hw = BrelHw(handle);
    *value = sorb_read_phy_reg(hw, reg, 0, hw->phy_device);
    // The value has been stored by now even if the access failed, so callers must look at this
    // status before using it.
    return sorb_last_mdio_status(hw);
}

VEK_STATUS _VekBrelWritePhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value) {
    if (!VEK_HANDLE_VALID(handle) || BrelHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (reg > 0xFFFF) return VEK_INVALID_PARAMETER;
    sorb_hw* hw = BrelHw(handle);
    (void)sorb_write_phy_reg(hw, reg, 0, hw->phy_device, value);
    // The result of the write call is dropped; this status alone tells whether the access worked.
    return sorb_last_mdio_status(hw);
}

// Only changes the stored number that later PHY reads and writes pass on; nothing is sent to the
// hardware. A missing sorb_hw is reported as an invalid parameter, the same as a refused device
// number.
VEK_STATUS _VekBrelSetPhyDevice(VEK_ADAPTER_HANDLE handle, uint32_t device) {
    sorb_hw* hw = BrelHw(handle);
    if (hw == nullptr || (device != 1 && device != 3 && device != 4)) return VEK_INVALID_PARAMETER;
    hw->phy_device = device;
    return VEK_SUCCESS;
}

// There is no status to return, so a bad handle gives 0xFFFFFFFF, which cannot be mistaken for one
// of the accepted device numbers.
uint32_t _VekBrelGetPhyAddress(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || BrelHw(handle) == nullptr) return 0xFFFFFFFFu;
    return BrelHw(handle)->phy_device;
}

VEK_STATUS _VekBrelGetPhyId(VEK_ADAPTER_HANDLE handle, uint32_t* phy_id) {
    if (!VEK_HANDLE_VALID(handle) || BrelHw(handle) == nullptr || phy_id == nullptr) return VEK_INVALID_PARAMETER;
    *phy_id = BrelHw(handle)->phy_id;
    return VEK_SUCCESS;
}

// ---- Link ------------------------------------------------------------------------

VEK_STATUS _VekBrelGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (capabilities == nullptr) return VEK_INVALID_PARAMETER;
    *capabilities = BREL_SPEED_DUPLEX_10G;
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* record) {
    if (!VEK_HANDLE_VALID(handle) || BrelHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    VEK_LINK_SETTINGS* settings = static_cast<VEK_LINK_SETTINGS*>(record);
    settings->Size = sizeof(VEK_LINK_SETTINGS);
    settings->AutoNegAdvertisedFlowControl = BrelHw(handle)->fc;
    // Comes from the control register, so it can be only 0 or 1, whatever mode number was asked
    // for in _VekBrelResetLink.
    settings->LoopbackMode = LoopbackOf(handle);
    const VEK_LINK_SETTINGS& stored = handle->LinkSettings;
    if (std::memcmp(settings, &stored, sizeof(VEK_LINK_SETTINGS)) != 0) {
        VekMaskedDebugPrint(kSettingsTrace, "VekBrelGetLinkSettings: Current link settings do no match shared code.\n");
        VekMaskedDebugPrint(kSettingsTrace, "              Cached Settings    Current Settings:\n");
        VekMaskedDebugPrint(kSettingsTrace, "---------------------------------------------------\n");
        VekMaskedDebugPrint(kSettingsTrace, "Size           0x%08X             0x%08X\n", stored.Size, settings->Size);
        VekMaskedDebugPrint(kSettingsTrace, "AutoNeg FC     0x%08X             0x%08X\n",
                            stored.AutoNegAdvertisedFlowControl, settings->AutoNegAdvertisedFlowControl);
        VekMaskedDebugPrint(kSettingsTrace, "LoopbackMode   0x%08X             0x%08X\n", stored.LoopbackMode,
                            settings->LoopbackMode);
    }
    settings->AutoNegAdvertisedSpeedDuplex = BREL_SPEED_DUPLEX_10G;
    settings->AutoNegEnabled = TRUE;
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelGetLinkState(VEK_ADAPTER_HANDLE handle, void* record) {
    if (!VEK_HANDLE_VALID(handle) || BrelHw(handle) == nullptr) {
        VekMaskedDebugPrint(kLinkTrace, "VekBrelGetLinkState: returning(%08X)\n", VEK_INVALID_ADAPTER_HANDLE);
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    VEK_LINK_STATE* state = static_cast<VEK_LINK_STATE*>(record);
    sorb_hw* hw = BrelHw(handle);
    // The stopped mark is lifted for the link check and the register reads and restored at the
    // end. An early return added in between would leave a stopped adapter marked as running.
    const uint8_t stopped = hw->adapter_stopped;
    hw->adapter_stopped = 0;
    // Has to run before BREL_STATUS is read, so that the state reported is the one after the
    // check.
    sorb_check_for_link(hw);
    uint32_t status = 0;
    VekReadMacRegister32(handle, BREL_STATUS, &status);
    const bool up = (status & BREL_STATUS_LINK_UP) != 0;
    state->LinkEstablished = up ? TRUE : FALSE;
    // The speed is fixed, so the link bit alone decides between 10G full duplex and 0xFFFF for no
    // link.
    state->LinkSpeedDuplex = up ? BREL_SPEED_DUPLEX_10G : 0xFFFF;
    state->MediaPresent = up ? TRUE : FALSE;
    // The flow control setting held by the shared code; no register is read for it.
    state->LinkFlowControl = hw->fc;
    state->MediaType = 1;
    state->LoopbackMode = LoopbackOf(handle);
    hw->adapter_stopped = stopped;
    VekMaskedDebugPrint(kLinkTrace, "VekBrelGetLinkState: returning(%08X)\n", VEK_SUCCESS);
    VekMaskedDebugPrint(kLinkTrace, " LinkEstablished = %d\n", state->LinkEstablished);
    VekMaskedDebugPrint(kLinkTrace, " LinkFlowControl = 0x%x\n", state->LinkFlowControl);
    VekMaskedDebugPrint(kLinkTrace, " MediaPresent    = %d\n", state->MediaPresent);
    VekMaskedDebugPrint(kLinkTrace, " LoopbackMode    = 0x%x\n", state->LoopbackMode);
    return VEK_SUCCESS;
}

// Applies the requested settings, if there are any, then queries the link. With requested null
// nothing is changed and the call only reports whether the link is up. A FALSE from the shared
// code comes back as VEK_INVALID_ADAPTER_HANDLE, so that status does not always mean a bad handle.
VEK_STATUS _VekBrelResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS* result) {
    VekMaskedDebugPrint(kEntryTrace | kLinkTrace, "Entering VekBrelResetLink ....\n");
    if (!VEK_HANDLE_VALID(handle) || BrelHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    sorb_hw* hw = BrelHw(handle);
    VEK_STATUS status = VEK_SUCCESS;
    if (requested != nullptr) {
        // Stored before the calls below because sorb_setup_fc is given only the structure. The
        // copy in handle->LinkSettings is kept even if applying the settings fails.
        hw->fc = requested->AutoNegAdvertisedFlowControl;
        std::memcpy(&handle->LinkSettings, requested, sizeof(VEK_LINK_SETTINGS));
        BOOLEAN done = FALSE;
        // Mode 0 leaves loopback first and then sets up flow control; only the second result
        // decides the status.
        if (requested->LoopbackMode == 0) {
            (void)UnderLinkTrace([hw] { return sorb_set_loopback_mode(hw, 0); });
            done = UnderLinkTrace([hw] { return sorb_setup_fc(hw); });
        } else if (requested->LoopbackMode == 255) {
            // Mode 255 keeps the current loopback state and just sets up flow control.
            done = UnderLinkTrace([hw] { return sorb_setup_fc(hw); });
        } else {
            // For the other modes loopback alone is set; the new flow control value is stored, but
            // sorb_setup_fc is not called from here.
            const uint32_t mode = requested->LoopbackMode;
            done = UnderLinkTrace([hw, mode] { return sorb_set_loopback_mode(hw, mode); });
        }
        status = done ? VEK_SUCCESS : VEK_INVALID_ADAPTER_HANDLE;
    }
    VEK_LINK_STATE local = {};
    local.Size = sizeof(local);
    VEK_LINK_STATE* state = result != nullptr ? reinterpret_cast<VEK_LINK_STATE*>(result) : &local;
    (void)_VekBrelGetLinkState(handle, state);
    VekMaskedDebugPrint(kLinkTrace, "               Cached Settings    Current Settings:\n");
    VekMaskedDebugPrint(kLinkTrace, "---------------------------------------------------\n");
    VekMaskedDebugPrint(kLinkTrace, "AutoNeg FC     0x%08X             0x%08X\n",
                        handle->LinkSettings.AutoNegAdvertisedFlowControl, hw->fc);
    VekMaskedDebugPrint(kLinkTrace, "LoopbackMode   0x%08X             0x%08X\n", handle->LinkSettings.LoopbackMode,
                        state->LoopbackMode);
    // A link that is down takes precedence: the settings status is seen only when the link is up.
    return state->LinkEstablished ? status : VEK_BREL_NO_LINK;
}

// Tests one bit of the interrupt cause register and drops the rest, so other causes read at the
// same moment are not passed on. A bad handle counts as no change.
BOOLEAN _VekBrelHasLinkChanged(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return FALSE;
    uint32_t cause = 0;
    VekReadMacRegister32(handle, BREL_ICR, &cause);
    return (cause & BREL_ICR_LINK_CHANGE) != 0 ? TRUE : FALSE;
}

// ---- Interrupts, LED, pause time, bad packets --------------------------------------

VEK_STATUS _VekBrelSetInterrupts(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // All ones addresses every cause at once. An enable value other than 0 or 1 writes neither
    // register and still returns success.
    if (enable == 1) VekWriteMacRegister32(handle, BREL_IMS, 0xFFFFFFFF);
    else if (enable == 0) VekWriteMacRegister32(handle, BREL_IMC, 0xFFFFFFFF);
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelToggleAdapterLed(VEK_ADAPTER_HANDLE handle, BOOLEAN on) {
    if (!VEK_HANDLE_VALID(handle) || BrelHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    sorb_hw* hw = BrelHw(handle);
    const uint8_t stopped = hw->adapter_stopped;
    hw->adapter_stopped = 0;
    uint32_t control = 0;
    VekReadMacRegister32(handle, BREL_CTRL, &control);
    // Read, change and write back, so the other control bits, the loopback bit among them, keep
    // their values.
    control = on ? control & ~BREL_CTRL_LED_OFF : control | BREL_CTRL_LED_OFF;
    VekWriteMacRegister32(handle, BREL_CTRL, control);
    hw->adapter_stopped = stopped;
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelGetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t* pause_time) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (pause_time == nullptr) return VEK_INVALID_PARAMETER;
    // Reads the register, not the stored fc_pause_time, so a value just given to
    // _VekBrelSetFlowControlPauseTime does not show here until something writes it to the
    // hardware.
    return VekReadMacRegister32(handle, BREL_PAUSE_TIME, pause_time);
}

VEK_STATUS _VekBrelSetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t pause_time) {
    if (!VEK_HANDLE_VALID(handle) || BrelHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Updates only the shared code's copy, cut to 16 bits; the pause time register is not written
    // here.
    BrelHw(handle)->fc_pause_time = static_cast<uint16_t>(pause_time);
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelSetStoreBadPacket(VEK_ADAPTER_HANDLE handle, BOOLEAN store) {
    uint32_t control = 0;
    VekReadMacRegister32(handle, BREL_RCTL, &control);
    control = store == 1 ? control | BREL_RCTL_STORE_BAD : control & ~BREL_RCTL_STORE_BAD;
    VekWriteMacRegister32(handle, BREL_RCTL, control);
    return VEK_SUCCESS;
}

// ---- Statistics ------------------------------------------------------------------

VEK_STATUS _VekBrelUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive) {
    VEK_BREL_ADAPTER_INTERFACE* block = BrelInterface(handle);
    // With no private block there is nothing to add to, and that counts as success.
    if (block == nullptr) return VEK_SUCCESS;
    if (transmit == 1) {
        // Indices 26 and 27 are registers 0x2100 and 0x2104, the low and high halves of counter
        // 17.
        Accumulate(handle, block, 26);
        Accumulate(handle, block, 27);
    }
    if (receive == 1) {
        // Indices 0 and 1 are registers 0x2000 and 0x2004, the two halves of counter 0.
        Accumulate(handle, block, 0);
        Accumulate(handle, block, 1);
    }
    return VEK_SUCCESS;
}

// Harvests one register, index 22 at 0x2068, and returns the running total of its counter (22 - 9
// = 13) cut to 32 bits. It is the count since the last clear, not since the last call.
uint32_t _VekBrelGetHwStatFailures(VEK_ADAPTER_HANDLE handle) {
    VEK_BREL_ADAPTER_INTERFACE* block = VEK_HANDLE_VALID(handle) ? BrelInterface(handle) : nullptr;
    if (block == nullptr) return 0;
    Accumulate(handle, block, 22);
    return static_cast<uint32_t>(block->CounterTotals[13]);
}

VEK_STATUS _VekBrelGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* statistics, uint32_t size) {
    if (!VEK_HANDLE_VALID(handle) || BrelInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_BREL_ADAPTER_INTERFACE* block = BrelInterface(handle);
    (void)_VekBrelUpdateTxRxStatistics(handle, TRUE, TRUE);
    (void)_VekBrelGetHwStatFailures(handle);
    for (uint32_t index = 0; index < BREL_STATISTICS_REGISTERS; ++index) {
        // These five were harvested by the two calls above; skipping them keeps it to one read of
        // each register per call.
        if (index == 0 || index == 1 || index == 22 || index == 26 || index == 27) continue;
        Accumulate(handle, block, index);
    }
    // Checked only after the harvest, so a call with a null buffer still moves the hardware counts
    // into the totals, and none are lost.
    if (statistics == nullptr) return VEK_INVALID_PARAMETER;
    // The size has to match exactly: 42 * 8 = 336 bytes gives the merged counters, 60 * 8 = 480
    // the register totals. A larger buffer is refused too.
    if (size == sizeof(block->CounterTotals)) {
        std::memcpy(statistics, block->CounterTotals, size);
    } else if (size == sizeof(block->RegisterTotals)) {
        std::memcpy(statistics, block->RegisterTotals, size);
    } else {
        return VEK_NOT_ENOUGH_SPACE;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelClearAdapterStatistics(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || BrelInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_BREL_ADAPTER_INTERFACE* block = BrelInterface(handle);
    // The hardware has to be cleared along with the totals; otherwise the next harvest would add
    // counts from before this call.
    sorb_clear_hw_cntrs(&block->Hw);
    std::memset(block->RegisterTotals, 0, sizeof(block->RegisterTotals));
    std::memset(block->CounterTotals, 0, sizeof(block->CounterTotals));
    return VEK_SUCCESS;
}

// ---- FIFOs -----------------------------------------------------------------------

uint32_t _VekBrelGetFifoSize(VEK_ADAPTER_HANDLE) { return BREL_FIFO_BYTES; }

// Byte offsets below 0x40000 lie in the receive FIFO, the rest of the
// 0x48000 bytes in the transmit FIFO; each is read through a 4 KB page.
VEK_STATUS _VekBrelReadFifo32(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t* value) {
    // Valid words run from 0 to 0x11FFF. The bound is checked before the multiplication by 4,
    // which therefore cannot overflow.
    if (!VEK_HANDLE_VALID(handle) || value == nullptr || word >= BREL_FIFO_BYTES / 4) return VEK_INVALID_PARAMETER;
    uint32_t offset = word * 4;
    uint32_t page = BREL_RX_FIFO_PAGE;
    uint32_t window = BREL_RX_FIFO_WINDOW;
    // Transmit offsets are rebased to zero, as each FIFO has its own page register and window.
    // Word 0x10401 is byte 0x41004, so 0x1004 in the transmit FIFO: page 0x1000, read at 0x6000 +
    // 0x4 = 0x6004.
    if (offset >= BREL_RECEIVE_FIFO_BYTES) {
        offset -= BREL_RECEIVE_FIFO_BYTES;
        page = BREL_TX_FIFO_PAGE;
        window = BREL_TX_FIFO_WINDOW;
    }
    // The page has to be selected before the window is read, and no other read of the same FIFO
    // may move it in between.
    VekWriteMacRegister32(handle, page, offset & ~0xFFFu);
    VekReadMacRegister32(handle, window + (offset & 0xFFF), value);
    return VEK_SUCCESS;
}

// Limits are in words, as _VekBrelReadFifo32 takes them, and end is one past the last: receive is
// 0 to 0x10000, transmit 0x10000 to 0x12000. Any nonzero transmit value selects the transmit FIFO.
VEK_STATUS _VekBrelGetFifoRange(VEK_ADAPTER_HANDLE handle, uint32_t transmit, uint32_t* start, uint32_t* end) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (start == nullptr || end == nullptr) return VEK_INVALID_PARAMETER;
    *start = transmit != 0 ? BREL_RECEIVE_FIFO_BYTES / 4 : 0;
    *end = transmit != 0 ? BREL_FIFO_BYTES / 4 : BREL_RECEIVE_FIFO_BYTES / 4;
    return VEK_SUCCESS;
}

}  // extern "C"
