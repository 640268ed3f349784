// Bringing an open gigabit adapter into service and back: start (with the
// one-time hardware initialisation), stop, reset, the hardware reset that
// start, reset and release share, the split of the on-chip packet buffer
// between receive and transmit and the maximum packet size that follows from
// it, the part number and the one-byte manageability host-interface command.
#include <cstring>
#include <initializer_list>

#include "hapt_device.h"
#include "hapt_i.h"
#include "hapt_link.h"
#include "hapt_nvm.h"
#include "hapt_txrx.h"
#include "shared/pelk_common.h"
#include "shared/pelk_mac.h"
#include "shared/pelk_manage.h"
#include "shared/pelk_nvm.h"
#include "shared/pelk_osdep.h"
#include "shared/pelk_parts_sov8lan.h"
#include "shared/pelk_phy.h"
#include "shared/pelk_type.h"
#include "vek_flash.h"
#include "vek_private.h"

namespace {

using hapt::kEntryTrace;
using hapt::kInitTrace;
using hapt::kStartTrace;
using hapt::kSharedTrace;

using hapt::CTRL_EXT;
using hapt::SCTL;
using hapt::PBA;
// A non-zero value in the low 13 bits counts as early receive being on when the maximum packet
// size is worked out.
constexpr uint32_t ERT = 0x2008;
using hapt::PCS_LCTL;
constexpr uint32_t CTRL_EXT_EEPROM_RELOAD = 1u << 13;

constexpr uint32_t kAllQueues = 0;
// Equals 16 KB less the 17 bytes that the packet size calculation also takes off a buffer half:
// 16384 - 17 = 16367.
constexpr uint32_t kPacketLimit = 16367;
constexpr uint32_t kJumboLimit = 9216;
constexpr uint32_t kFastPhyLimit = 1500;
// Each try is followed by a 1 ms pause, so a PHY that is never detected holds up the reset for at
// least a second.
constexpr uint32_t kPhyDetectionTries = 1000;
constexpr uint32_t kPhyId88e1512 = 0x01410DC0;
using hapt::kNoFlashProgrammingMode;
constexpr uint32_t kPartNumberLength = 11;
constexpr uint32_t kHostCommandBytes = 256;

// The default packet-buffer split by MAC code: receive buffer in KB (0: no
// write), early receive threshold to set first (0: none), and the message.
struct PbaRow {
    // Both ends are inclusive and compared as plain numbers, so a row also covers whatever MAC
    // codes lie between its two names.
    uint32_t first;
    uint32_t last;
    // Written to PBA as it stands, which puts it in the low 16 bits, the half that is read back as
    // the receive size in KB.
    uint32_t receive_kb;
    uint32_t early_receive;
    const char* message;
};
constexpr PbaRow kPbaRows[] = {
    {VEK_MAC_HAPT_Q304, VEK_MAC_HAPT_Q304, 40, 0, "Setting PBA to 40k Rx, 24k TX.\n"},
    {VEK_MAC_HAPT_Q305, VEK_MAC_HAPT_Q301, 40, 0, "Setting PBA to 40k Rx, 24k TX.\n"},
    {VEK_MAC_HAPT_Q302, VEK_MAC_HAPT_Q302, 40, 0, "Setting PBA to 40k Rx, 24k TX.\n"},
    {VEK_MAC_HAPT_Q308, VEK_MAC_HAPT_Q308, 24, 0, "Setting PBA to 24k Rx, 16k TX.\n"},
    {VEK_MAC_HAPT_Q311, VEK_MAC_HAPT_Q311, 32, 0, "Setting PBA to 32k Rx, 16k TX.\n"},
    {VEK_MAC_HAPT_Q340LAN, VEK_MAC_HAPT_Q340LAN, 32, 0, "Setting PBA to 32k Rx, 16k TX.\n"},
    {VEK_MAC_HAPT_Q315, VEK_MAC_HAPT_Q315, 32, 0, "Setting PBA to 32k Rx, 16k TX.\n"},
    {VEK_MAC_HAPT_Q313, VEK_MAC_HAPT_Q313, 16, 0, "Setting PBA to 16k Rx, 16k TX.\n"},
    {VEK_MAC_HAPT_Q314, VEK_MAC_HAPT_Q314, 20, 0, "Setting PBA to 20k Rx, 20k TX.\n"},
    {VEK_MAC_HAPT_SOV8, VEK_MAC_HAPT_SOV8, 10, 0, "Setting PBA to 10k Rx, 10k TX - enabling ERT @ 2k segments\n"},
    {VEK_MAC_HAPT_SOV9, VEK_MAC_HAPT_SOV10, 6, 0x100, "Setting PBA to 6k Rx, 18k TX - enabling ERT @ 2k segments\n"},
    {VEK_MAC_HAPT_HOB2, VEK_MAC_HAPT_HOB_HBX, 18, 0, "Setting PBA to 18k Rx, 14k TX.\n"},
    {VEK_MAC_HAPT_HOB_HBY, VEK_MAC_HAPT_HOB_GEN5, 19, 0, "Setting PBA to 19k Rx, 13k TX.\n"},
};
// Adding or removing a row breaks the build until this count is changed with it.
static_assert(sizeof(kPbaRows) / sizeof(kPbaRows[0]) == 13, "thirteen rows of defaults");

using hapt::Read;
using hapt::Write;

// The shared code's own messages for the length of one step.
using SharedTrace = VekHaptTraceScope;

// The hardware reset uses this to decide which parts wait for PHY detection. The reset of the
// adapter tests narrower groups of the same codes by hand, so a new code has to be considered
// there too.
bool IsHobClass(uint32_t code) {
    return code == VEK_MAC_HAPT_HOB || code == VEK_MAC_HAPT_HOB2 || code == VEK_MAC_HAPT_HOB_HBX ||
           code == VEK_MAC_HAPT_HOB_HBY || code == VEK_MAC_HAPT_HOB_GEN5;
}

// The top byte of the InitFlags decides whether a start initialises the
// hardware: not for 0x00, 0x80 (rings only) and 0xD0.
bool StartInitialisesHardware(uint32_t flags) {
    // The whole byte is compared, not single bits: flags of 0x80000000 give 0x80 and skip the
    // initialisation, while 0x81000000 gives 0x81 and runs it.
    const uint32_t top = flags >> 24;
    return top != 0x00 && top != 0x80 && top != 0xD0;
}

}  // namespace

extern "C" {

// Leaves HardwareInitialized alone, so a stop followed by a start brings the adapter back without
// another hardware reset. The results of the three switches are dropped; a valid handle always
// gets success.
VEK_STATUS _VekHaptStopAdapter(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(kStartTrace, "Stopping the transmit unit, receive unit, and masking off interrupts\n");
    _VekHaptSetTransmitUnit(handle, FALSE);
    _VekHaptSetReceiveUnit(handle, FALSE);
    _VekHaptSetInterrupts(handle, FALSE);
    handle->Stopped = TRUE;
    // Start calls this function too, so every start that does any work also pays this half second.
    VekDelayMilliseconds(500);
    return VEK_SUCCESS;
}

// Does nothing on a running adapter. Otherwise it stops the units, initialises the hardware if the
// flags ask for it, and then builds the rings. Each early return leaves Stopped TRUE, so the next
// start goes through the whole sequence again instead of reporting success.
VEK_STATUS _VekHaptStartAdapter(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (!handle->Stopped) {
        VekMaskedDebugPrint(kStartTrace, "Adapter is already started, exiting _VekHaptStartAdapter\n");
        return VEK_SUCCESS;
    }
    // Runs although Stopped is already set, so that both units are off and interrupts masked
    // before the hardware is reset and the rings are built.
    _VekHaptStopAdapter(handle);
    const uint32_t flags = handle->InitFlags;
    bool initialised = false;
    // Also becomes true when the hardware had been initialised earlier, because
    // _VekHaptInitHardware returns TRUE for a skipped run. The transmit and receive defaults below
    // are therefore written again on a plain restart.
    if (StartInitialisesHardware(flags)) initialised = _VekHaptInitHardware(handle) != FALSE;
    const bool rings = (flags & VEK_HAPT_FLAG_TXRX) != 0;
    if (rings) {
        VEK_STATUS status = _VekHaptAllocateTransmitResources(handle, kAllQueues, 0);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kStartTrace, "_VekHaptStartAdapter failed to allocate TX resources\n");
            return status;
        }
        status = _VekHaptAllocateReceiveResources(handle, kAllQueues, 0);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kStartTrace, "_VekHaptStartAdapter failed to allocate RX resources\n");
            return status;
        }
        _VekHaptSetStartBits(handle);
        status = _VekHaptSetupTxRxStructures(handle);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kStartTrace, "_VekHaptStartAdapter setup TX and RX resources\n");
            return status;
        }
    }
    // Needs both conditions: a start that only builds rings leaves these control registers as they
    // are, and without rings there is nothing for them to serve.
    if (initialised && rings) {
        VekMaskedDebugPrint(kStartTrace, "Setting up tx/rx defaults by writing to several tx and rx registers\n");
        _VekHaptSetupTransmitControl(handle);
        _VekHaptSetupDefaultRxBufferControl(handle);
    }
    // Cleared last, once nothing can fail any more.
    handle->Stopped = FALSE;
    return VEK_SUCCESS;
}

// Works once until _VekHaptResetAdapter clears HardwareInitialized. The results of the shared code
// are dropped, so the return value is TRUE on every path.
BOOLEAN _VekHaptInitHardware(VEK_ADAPTER_STRUCTURE* adapter) {
    VekMaskedDebugPrint(kEntryTrace | kStartTrace, "Entering _VekHaptInitHardware\n");
    if (adapter->HardwareInitialized) {
        VekMaskedDebugPrint(kStartTrace, "Initialization skipped because NIC is already initialized.\n");
        return TRUE;
    }
    pelk_hw* hw = VekHaptHw(adapter);
    VekMaskedDebugPrint(kStartTrace, "Reading MAC Address from shared code\n");
    // The address goes straight into the shared code's own hardware structure, before the reset
    // and before pelk_init_hw runs on that structure.
    _VekHaptReadAdapterMacAddress(adapter, hw->mac.perm_addr);
    if ((adapter->InitFlags & VEK_HAPT_FLAG_ENABLE_PCI_DEVICE) != 0) {
        VekMaskedDebugPrint(kStartTrace, "Enabling PCI command register (PCI writes)\n");
        VekEnablePciDeviceAccess(&adapter->Location, adapter->MacType >= VEK_MAC_HAPT_Q305 ? TRUE : FALSE);
    }
    _VekHaptGetBusInfo(adapter);
    // Although reload is FALSE, HardwareInitialized is still FALSE at this point, so the reset
    // does the EEPROM reload anyway, except on a Q315.
    _VekHaptPerformHardwareReset(adapter, FALSE);
    VekDelayMilliseconds(5);
    {
        SharedTrace trace(kStartTrace, kSharedTrace);
        (void)pelk_init_hw(hw);
        if (hw->phy.id == kPhyId88e1512) (void)pelk_power_up_phy(hw);
        // Stop had already switched the receive unit off, but the reset and the shared
        // initialisation have run since then, so it is switched off again.
        _VekHaptSetReceiveUnit(adapter, FALSE);
        _VekHaptNuq3PhyInitScript(adapter);
        // Nothing here depends on the fiber PHY parameters' result.
        if (_VekHaptGetMediaType(adapter) == 1 && adapter->MacType > VEK_MAC_HAPT_Q301) {
            _VekHaptInitPhyParamsIfNeeded(adapter);
        }
    }
    // Must come after the reset above, which reads this flag to decide on the EEPROM reload.
    adapter->HardwareInitialized = TRUE;
    return TRUE;
}

// Finds the PHY type first where it may still be unknown, resets the MAC, then restores what a
// reset has to put back: transmit indices, packet buffer split and the driver-loaded mark. The
// result of pelk_reset_hw is dropped and the function returns success on every path.
VEK_STATUS _VekHaptPerformHardwareReset(VEK_ADAPTER_STRUCTURE* adapter, BOOLEAN reload) {
    VekMaskedDebugPrint(kEntryTrace | kStartTrace, "Entering _VekHaptPerformHardwareReset\n");
    pelk_hw* hw = VekHaptHw(adapter);
    const uint32_t code = adapter->MacType;
    if (code == VEK_MAC_HAPT_Q340LAN && hw->phy.type == pelk_phy_undefined) {
        VekMaskedDebugPrint(kStartTrace, "Entering zuv2-cassport PHY detection.\n");
        {
            SharedTrace trace(kStartTrace, kSharedTrace);
            _VekHaptInitPhyParamsIfNeeded(adapter);
        }
        VekMaskedDebugPrint(kStartTrace, "Ending zuv2-cassport PHY detection, phy type = %d.\n",
                            static_cast<int>(hw->phy.type));
    }
    if (IsHobClass(code)) {
        // Ends as soon as a type is known and does not run at all if it was known before. When all
        // tries are used up, the reset carries on with the type still undefined.
        for (uint32_t attempt = 0; attempt < kPhyDetectionTries && hw->phy.type == pelk_phy_undefined; ++attempt) {
            VekMaskedDebugPrint(kStartTrace, "HOB Phy not detected, detect try #%d\n", attempt);
            _VekHaptInitPhyParamsIfNeeded(adapter);
            VekDelayMilliseconds(1);
        }
    }
    {
        SharedTrace trace(kStartTrace, kSharedTrace);
        (void)pelk_reset_hw(hw);
        _VekHaptResetTransmitBufferIndices(adapter);
        // Mode 0 picks the default split for the MAC. When the allocation is to be kept, the call
        // is skipped, and with it the new calculation of MaximumPacketSize.
        if (!adapter->KeepPacketBufferAllocation) _VekHaptSetPacketBufferAllocation(adapter, 0);
        if ((adapter->InitFlags & VEK_HAPT_FLAG_TXRX) != 0) _VekHaptSetDriverLoaded(adapter, 1);
    }
    // The first initialisation reloads whatever the caller passed; later resets reload only on
    // request. A Q315 is left out in both cases.
    if ((reload || !adapter->HardwareInitialized) && code != VEK_MAC_HAPT_Q315) {
        VekMaskedDebugPrint(kStartTrace, "Performing EEPROM reload using extended ctrl register\n");
        // Only bit 13 is added and the other control bits are written back as read. The 10 ms
        // pause keeps the EECD update below from following directly on the reload.
        Write(adapter, CTRL_EXT, Read(adapter, CTRL_EXT) | CTRL_EXT_EEPROM_RELOAD);
        VekDelayMilliseconds(10);
    }
    VekMaskedDebugPrint(kStartTrace, "Updating the EECD register for EEPROM type after the reset\n");
    _VekHaptUpdateEecdForEepromType(adapter);
    return VEK_SUCCESS;
}

// Puts the PHY, the queue selection, the link settings and the loopback mode back to their
// defaults, then starts the adapter with a full hardware initialisation and applies the settings
// that single parts need afterwards.
VEK_STATUS _VekHaptResetAdapter(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Besides quieting the adapter this sets Stopped, without which _VekHaptStartAdapter would
    // return at once and nothing would be initialised.
    _VekHaptStopAdapter(handle);
    pelk_hw* hw = VekHaptHw(handle);
    const uint32_t code = handle->MacType;
    // A PHY id of 0 means there is no identified PHY to reset. In that case only a Q311 with a
    // media type other than 0 gets a register write instead.
    if (hw->phy.id != 0) {
        VekMaskedDebugPrint(kStartTrace, "Calling into shared code to reset the PHY\n");
        SharedTrace trace(kStartTrace, kSharedTrace);
        (void)pelk_phy_hw_reset(hw);
    } else if (code == VEK_MAC_HAPT_Q311 && _VekHaptGetMediaType(handle) != 0) {
        Write(handle, SCTL, 0x400);
    }
    handle->CurrentOffloadMode = 0x50;
    VekSetCurrentTxQueue(handle, 0);
    VekSetCurrentRxQueue(handle, 0);
    // The defaults replace the settings in the handle and are then copied to the shared code, so
    // link settings chosen earlier do not survive a reset.
    _VekHaptGetDefaultLinkSettings(handle, &handle->LinkSettings);
    _VekHaptLinkSettingsToHw(&handle->LinkSettings, hw);
    hw->mac.get_link_status = false;
    // Makes the start below run the hardware initialisation in full, and makes the hardware reset
    // inside it reload the EEPROM.
    handle->HardwareInitialized = FALSE;
    VekHaptInterface(handle)->LoopbackMode = 0;
    // The status is kept and returned at the end; the steps for single parts below run even if the
    // start failed.
    const VEK_STATUS status = VekStartAdapter(handle);

    if (code == VEK_MAC_HAPT_Q340LAN) {
        VekMaskedDebugPrint(kStartTrace, "Zeroing ZUV-2 FIFO by writing zeroes through all of it\n");
        // Covers 0x8000 bytes, that is 32 KB in 8192 writes of one 32-bit word each.
        for (uint32_t offset = 0x10000; offset < 0x18000; offset += 4) Write(handle, offset, 0);
    }
    if (code == VEK_MAC_HAPT_Q320 && (Read(handle, CTRL_EXT) & (1u << 23)) != 0) {
        // Sets bit 16 and clears bit 18 in a single write, so the register never holds one change
        // without the other.
        Write(handle, PCS_LCTL, (Read(handle, PCS_LCTL) | (1u << 16)) & ~(1u << 18));
    }
    if (code == VEK_MAC_HAPT_HOB || code == VEK_MAC_HAPT_HOB2) {
        VekMaskedDebugPrint(kStartTrace, "ResetAdapter: Disabling K1\n");
        (void)pelk_configure_k1_sov8lan(hw, false);
    }
    // Not the same group as above: HOB2 gets both steps, a plain HOB only the K1 step, and the
    // three later codes only this one.
    if (code == VEK_MAC_HAPT_HOB2 || code == VEK_MAC_HAPT_HOB_HBX || code == VEK_MAC_HAPT_HOB_HBY ||
        code == VEK_MAC_HAPT_HOB_GEN5) {
        VekMaskedDebugPrint(kStartTrace, "ResetAdapter: HOB2 disabling Wirelock\n");
        (void)_VekHob2ConfigureJumboFrames(handle, FALSE);
    }
    if ((code == VEK_MAC_HAPT_Q401 || code == VEK_MAC_HAPT_Q402) && handle->RevisionId == 0) {
        Write(handle, 0x1514, Read(handle, 0x1514) | (1u << 4));
        // These three reads only report a value that is not 0; nothing is corrected and the status
        // does not change.
        if (Read(handle, 0x1700) != 0) VekMaskedDebugPrint(kStartTrace, "[MRWD WO]  IVAR0 not set to 0\n");
        if (Read(handle, 0x1704) != 0) VekMaskedDebugPrint(kStartTrace, "[MRWD WO]  IVAR1 not set to 0\n");
        if (Read(handle, 0x1740) != 0) VekMaskedDebugPrint(kStartTrace, "[MRWD WO]  MISC IVAR_MISC not set to 0\n");
        // Replaces bits 16 to 20 with the value 2 and keeps the rest: 0x001F0005 is masked to
        // 0x00000005 and written as 0x00020005.
        for (uint32_t offset : {0xE028u, 0xC028u}) Write(handle, offset, (Read(handle, offset) & 0xFFE0FFFFu) | 0x20000u);
    }
    return status;
}

// Reports success without touching anything, and does not check the handle either.
VEK_STATUS _VekHaptVfResetAdapter(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }

// Mode 1 gives receive the minimum, mode 2 the maximum, and any other value the default for the
// MAC. Whether or not the register was written, MaximumPacketSize is calculated again at the end.
VEK_STATUS _VekHaptSetPacketBufferAllocation(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    pelk_hw* hw = VekHaptHw(handle);
    const uint32_t code = VekGetMacType(handle);
    if (!hw->mac.fpga_device && code <= 61) {
        if (mode == 1) {
            VekMaskedDebugPrint(kInitTrace, "Setting PBA to 0x%08x RX Min\n", 8u);
            Write(handle, PBA, 8);
        } else if (mode == 2) {
            const uint32_t fifo = VekGetFifoSize(handle);
            VekMaskedDebugPrint(kInitTrace, "Part has a 0x%08x sized FIFO\n", fifo);
            if (fifo == 0) {
                VekMaskedDebugPrint(kInitTrace, "ERROR: FIFO Size not set in _VekHaptGetFifoSize, not changing PBA\n");
            } else {
                // Receive gets all but 8 KB: a FIFO of 65536 bytes gives 65536 / 1024 - 8 = 56.
                // The size of 0 is caught above because the subtraction would wrap.
                VekMaskedDebugPrint(kInitTrace, "Setting PBA to 0x%08x RX Max\n", fifo / 1024 - 8);
                Write(handle, PBA, fifo / 1024 - 8);
            }
        } else if (code == VEK_MAC_HAPT_Q306) {
            if (handle->IoPortBase != 0) {
                VekMaskedDebugPrint(kInitTrace, "Setting PBA to 40k Rx, 24k TX.\n");
                Write(handle, PBA, 40);
            }
        } else {
            const PbaRow* found = nullptr;
            for (const PbaRow& row : kPbaRows) {
                // The scan does not stop at a match, so if ranges ever overlapped the later row
                // would win.
                if (code >= row.first && code <= row.last) found = &row;
            }
            if (found == nullptr) {
                VekMaskedDebugPrint(kInitTrace, "PBA no match for mactype, leaving at default.\n");
            } else {
                VekMaskedDebugPrint(kInitTrace, "%s", found->message);
                // Both registers have to be written before the calculation below, which reads them
                // back.
                if (found->early_receive != 0) Write(handle, ERT, found->early_receive);
                Write(handle, PBA, found->receive_kb);
            }
        }
    }
    uint32_t limit = 0;
    // Called for the MaximumPacketSize it stores; the limit it hands back is not used here.
    _VekHaptCalculateMaxPacketSize(handle, &limit);
    return VEK_SUCCESS;
}

// Stores the largest packet the packet buffer and the platform allow; the
// caller gets the platform's limit.
VEK_STATUS _VekHaptCalculateMaxPacketSize(VEK_ADAPTER_HANDLE handle, uint32_t* limit_out) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t code = handle->MacType;
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    const uint32_t limit = contiguous < kPacketLimit ? contiguous : kPacketLimit;
    // The register is read only on hub LAN parts. With early receive on, the receive half no
    // longer bounds the packet size, only the transmit half does.
    const bool early_receive = VekHaptIsHubLan(code) && (Read(handle, ERT) & 0x1FFF) != 0;
    uint32_t max = limit;
    if (VekGetMacType(handle) <= 61) {
        const uint32_t pba = Read(handle, PBA);
        // Turns KB into bytes and keeps 16 bits: 40 gives 40960, while 64 would give 65536 and
        // wrap to 0.
        const uint32_t rx = ((pba & 0xFFFF) << 10) & 0xFFFF;
        const uint32_t tx = ((pba >> 16) << 10) & 0xFFFF;
        VekMaskedDebugPrint(kInitTrace, "RxPba is 0x%x, TxPba is 0x%x\n", rx, tx);
        // With 6 KB for receive and 18 KB for transmit, the bound is 6144 without early receive
        // and 18432 with it.
        const uint32_t bound = early_receive ? tx : (rx < tx ? rx : tx);
        // A half that reads 0 (or wraps to 0 in 16 bits) bounds nothing: the
        // subtraction would wrap to a size no buffer holds.
        if (bound > 17 && bound < max) max = bound - 17;
    }
    // A comparison by number, so it takes in every MAC code from SOV8 upwards. The 10223 from a 10
    // KB half becomes 9216 here.
    if (code >= VEK_MAC_HAPT_SOV8 && max > kJumboLimit) max = kJumboLimit;
    if (VekHaptIsHubLan(code) && VekHaptHw(handle)->phy.type == pelk_phy_jor && max > kFastPhyLimit) {
        max = kFastPhyLimit;
    }
    handle->MaximumPacketSize = max;
    if (limit_out != nullptr) *limit_out = limit;
    return VEK_SUCCESS;
}

// On entry length holds the size of the caller's buffer. It is changed only when that buffer is
// too small, and then holds the size to try again with.
VEK_STATUS _VekHaptReadPartNumberString(VEK_ADAPTER_HANDLE handle, char* text, uint32_t* length) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t code = handle->MacType;
    const uint32_t programming_mode = VekGetFlashProgrammingMode(handle);
    if (length == nullptr) return VEK_INVALID_PARAMETER;
    if (code == VEK_MAC_HAPT_Q402 || (code == VEK_MAC_HAPT_Q401 && programming_mode == kNoFlashProgrammingMode)) {
        VekStringCopySafe(text, *length, "N/A", 3);
        return VEK_SUCCESS;
    }
    // The shared code reports a buffer too small for the text as -17.
    const int32_t result = pelk_read_pba_string(VekHaptHw(handle), reinterpret_cast<uint8_t*>(text), *length);
    if (result == PELK_SUCCESS) return VEK_SUCCESS;
    if (result == PELK_NOT_IMPLEMENTED) return VEK_NOT_IMPLEMENTED;
    // Takes the error with either sign. A caller that passed 4, for example, gets 11 back in
    // length together with VEK_NOT_ENOUGH_SPACE.
    if (result == PELK_ERR_BUFFER_SIZE || result == -PELK_ERR_BUFFER_SIZE) {
        *length = kPartNumberLength;
        return VEK_NOT_ENOUGH_SPACE;
    }
    // Every other error of the shared code ends up as this one status.
    return VEK_EEPROM_READ_FAILURE;
}

VEK_STATUS _VekHaptHostInterfaceCommand(VEK_ADAPTER_STRUCTURE* adapter, uint8_t command) {
    pelk_hw* hw = VekHaptHw(adapter);
    if (hw == nullptr || !hw->mac.arc_subsystem_valid) return VEK_HOST_INTERFACE_COMMAND_FAILURE;
    // Zeroed, so that the checksum below only has to balance the command byte. Declared as words
    // because the shared code takes a word pointer, although the length it is given is in bytes.
    uint32_t block[kHostCommandBytes / 4] = {};
    auto* bytes = reinterpret_cast<uint8_t*>(block);
    bytes[0] = command;
    // Makes the bytes of the block add up to 0 modulo 256: command 47 gets 209, and 47 + 209 =
    // 256. Command 0 gives 0x100, which the cast cuts to 0.
    bytes[3] = static_cast<uint8_t>(0x100 - command);
    return pelk_host_interface_command(hw, block, kHostCommandBytes) == PELK_SUCCESS
               ? VEK_SUCCESS
               : VEK_HOST_INTERFACE_COMMAND_FAILURE;
}

// Command 47 is sent only if command 0 succeeded; otherwise the failure of the first is returned.
VEK_STATUS _VekHaptHostInterfaceCommandPair(VEK_ADAPTER_STRUCTURE* adapter) {
    const VEK_STATUS status = _VekHaptHostInterfaceCommand(adapter, 0);
    return status == VEK_SUCCESS ? _VekHaptHostInterfaceCommand(adapter, 47) : status;
}

}  // extern "C"
