// Port and VSI statistics, promiscuous mode, PXE mode, the largest packet
// and the default link settings of a 100-gigabit port.
#include "merx_i.h"
#include "merx_stats.h"

#include <cstring>

#include "merx_link.h"
#include "merx_rules.h"
#include "merx_type.h"
#include "vek_device.h"
#include "vek_os.h"

namespace {

// Keeps a running copy of port and VSI counters in the adapter block, and sets promiscuous mode,
// PXE mode, the packet size limit and link defaults. A statistics call works out which port and
// VSI index the registers, walks lists of counter indexes, finds each index in a register table
// and stores the register value less a baseline. The counters and their baseline live side by side
// in the block, and clearing replaces the baseline rather than touching the hardware. Promiscuous
// mode and link defaults send admin commands, so they take the tools queue first and give it back
// before they return.
constexpr VEK_DEBUG_PRINT_MASK kSetupTrace = 0x18;
constexpr VEK_DEBUG_PRINT_MASK kSetupFailure = 0x800018;
constexpr VEK_STATUS kPxeNotSupported = 0xC86A0007u;
constexpr uint32_t kPxeDisableRegister = 0x2941F8;
constexpr uint32_t kLargestFrame = 9728;
constexpr uint32_t kFpgaAdvertised = 0x20;
constexpr uint32_t kDefaultForcedSpeed = 0x80;
constexpr uint8_t kAutoNegotiationAbility = 0x10;  // caps byte of the PHY abilities

// Where a counter comes from: one 32-bit register or a pair counting in 48
// bits, of the port (base + 8 x port) or of the PF's VSI (pairs base + 8 x
// VSI, single registers base + 4 x VSI).
enum class MerxStatForm : uint8_t { kPortSingle, kPortPair, kVsiSingle, kVsiPair };

// One row covers a run of consecutive counter indexes whose registers lie `step` apart; a row with
// a count of 1 never uses its step.
struct MerxStatRow {
    uint8_t first;   // counter index
    uint8_t count;   // counters of the row
    uint32_t base;   // register of the first
    uint32_t step;   // distance to the next counter's register
    MerxStatForm form;
};

// Counter 67 falls in the row starting at 65, so its low register is 0x380900 + 2 x 0x40 =
// 0x380980, plus 8 x port. Indexes 4-7, 12-14, 84-86, 92-94 and 99 have no row, so a refresh
// leaves them as they are. Rows must not overlap, because the lookup stops at the first match.
constexpr MerxStatRow kMerxStatRows[] = {
    {0, 1, 0x380000, 0, MerxStatForm::kPortPair},     {1, 3, 0x381300, 0x40, MerxStatForm::kPortPair},
    {8, 1, 0x380B40, 0, MerxStatForm::kPortPair},     {9, 3, 0x3811C0, 0x40, MerxStatForm::kPortPair},
    {15, 1, 0x380100, 0, MerxStatForm::kPortSingle},  {16, 1, 0x3801C0, 0, MerxStatForm::kPortSingle},
    {17, 1, 0x380180, 0, MerxStatForm::kPortSingle},  {18, 1, 0x380040, 0, MerxStatForm::kPortSingle},
    {19, 1, 0x380080, 0, MerxStatForm::kPortSingle},  {20, 1, 0x380140, 0, MerxStatForm::kPortSingle},
    {21, 1, 0x380280, 0, MerxStatForm::kPortSingle},  {22, 1, 0x3802C0, 0, MerxStatForm::kPortSingle},
    {23, 1, 0x381140, 0, MerxStatForm::kPortSingle},  {24, 1, 0x381180, 0, MerxStatForm::kPortSingle},
    {25, 8, 0x380300, 0x40, MerxStatForm::kPortSingle}, {33, 8, 0x380500, 0x40, MerxStatForm::kPortSingle},
    {41, 8, 0x380D40, 0x40, MerxStatForm::kPortSingle}, {49, 8, 0x380F40, 0x40, MerxStatForm::kPortSingle},
    {57, 8, 0x380700, 0x40, MerxStatForm::kPortSingle}, {65, 7, 0x380900, 0x40, MerxStatForm::kPortPair},
    {72, 1, 0x380200, 0, MerxStatForm::kPortSingle},  {73, 1, 0x380AC0, 0, MerxStatForm::kPortSingle},
    {74, 1, 0x380240, 0, MerxStatForm::kPortSingle},  {75, 1, 0x380B00, 0, MerxStatForm::kPortSingle},
    {76, 7, 0x380B80, 0x40, MerxStatForm::kPortPair}, {83, 1, 0x3800C0, 0, MerxStatForm::kPortSingle},
    {87, 1, 0x3B0000, 0, MerxStatForm::kVsiPair},     {88, 3, 0x3B2000, 0x2000, MerxStatForm::kVsiPair},
    {91, 1, 0x294C04, 0, MerxStatForm::kVsiSingle},   {95, 1, 0x300000, 0, MerxStatForm::kVsiPair},
    {96, 3, 0x30A000, 0x2000, MerxStatForm::kVsiPair}, {100, 1, 0x312000, 0, MerxStatForm::kVsiSingle},
};

// The refresh orders: the transmit group, the receive group, and the
// counters only a full refresh reads (the per-priority ones follow).
constexpr uint8_t kMerxTransmitGroup[] = {76, 77, 78, 79, 80, 81, 82, 8, 9, 10, 11, 95, 96, 97, 98, 100};
constexpr uint8_t kMerxReceiveGroup[] = {65, 66, 67, 68, 69, 70, 71, 0, 1, 2, 3, 87, 88, 89, 90, 91};
// With the two groups above and the per-priority counters, these cover every row of the table. A
// counter added to the table must also join one of the lists, or no refresh reads it.
constexpr uint8_t kMerxFullOnly[] = {23, 24, 15, 16, 17, 83, 18, 19, 20, 72, 73, 74, 75, 21, 22};
// First index of each eight-counter row; adding the priority number gives the counter of that
// priority.
constexpr uint8_t kMerxPriorityFirsts[] = {57, 41, 49, 25, 33};
constexpr unsigned kMerxPriorities = 8;

// The adapter's LAN port and the PF's VSI, which index the registers.
struct MerxStatPlace {
    VEK_ADAPTER_HANDLE handle;
    uint32_t port;
    uint32_t vsi;
};

// The VSI number is the one merx_get_initial_sw_cfg records from the switch configuration, so that
// has to run before VSI counters are read. The place is built once per refresh and shared by all
// its counters.
MerxStatPlace MerxPlaceOf(VEK_ADAPTER_HANDLE handle) {
    return {handle, _VekMerxGetStatsPortIndex(handle), MerxInterface(handle)->hw.fw_vsi_num};
}

// Finds the row that holds the index, derives the register address from it and lets
// _VekMerxUpdateStatistic store the result. An index without a row changes nothing.
void MerxRefreshCounter(const MerxStatPlace& place, unsigned index) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(place.handle);
    for (const MerxStatRow& row : kMerxStatRows) {
        // The upper bound is exclusive: the row {25, 8} takes indexes 25 to 32 and leaves 33 to
        // the next row.
        if (index < row.first || index >= unsigned(row.first) + row.count) continue;
        const uint32_t k = index - row.first;
        uint32_t low = row.base + row.step * k;
        // Port registers are 8 bytes apart per port even when only one 32-bit register is used,
        // while single VSI registers are packed 4 bytes apart.
        switch (row.form) {
        case MerxStatForm::kPortSingle:
        case MerxStatForm::kPortPair: low += 8 * place.port; break;
        case MerxStatForm::kVsiPair: low += 8 * place.vsi; break;
        case MerxStatForm::kVsiSingle: low += 4 * place.vsi; break;
        }
        const bool pair = row.form == MerxStatForm::kPortPair || row.form == MerxStatForm::kVsiPair;
        // The high half of a pair sits 4 bytes after the low half. A high address of 0 tells the
        // callee that the counter is a single 32-bit register.
        _VekMerxUpdateStatistic(place.handle, low, pair ? low + 4 : 0, &block->statistics.counters[index],
                                &block->statistics_baseline.counters[index]);
        return;
    }
}

// Taking the array by reference lets the compiler deduce its length, so a group can grow or shrink
// without a separate count to keep in step.
template <size_t N>
void MerxRefreshCounters(const MerxStatPlace& place, const uint8_t (&indexes)[N]) {
    for (uint8_t index : indexes) MerxRefreshCounter(place, index);
}

// Promiscuous mask bits of the mode flags: unicast, multicast, broadcast,
// each for receive and transmit.
uint8_t MerxPromiscuousMask(uint32_t flags) {
    // Flags 0x5 give unicast and broadcast, each in both directions. Bits above 0x4 are ignored,
    // and flags of 0 give an empty mask, which makes the caller clear whatever is set.
    uint8_t mask = 0;
    if ((flags & 0x1) != 0) mask |= MERX_PROMISC_UCAST_RX | MERX_PROMISC_UCAST_TX;
    if ((flags & 0x2) != 0) mask |= MERX_PROMISC_MCAST_RX | MERX_PROMISC_MCAST_TX;
    if ((flags & 0x4) != 0) mask |= MERX_PROMISC_BCAST_RX | MERX_PROMISC_BCAST_TX;
    return mask;
}

// The hardware status goes only to the debug log; the caller gets the same general code whichever
// of the three commands failed.
VEK_STATUS MerxPromiscuousFailed(const char* format, int32_t status) {
    VekMaskedDebugPrint(kSetupFailure, format, status);
    return VEK_MERX_AQ_COMMAND_FAILED;
}

}  // namespace

// A platform that can allocate 4096 contiguous bytes gets 4096; one that can allocate 65536 gets
// the cap of 9728.
uint32_t MerxMaxPacketSizeFor(uint32_t contiguous) { return contiguous < kLargestFrame ? contiguous : kLargestFrame; }

extern "C" {

// ---- Statistics ------------------------------------------------------------------------

// A counter below its baseline has wrapped since the clear: the frames
// counted are those up to the top of its width and those after the wrap.
void _VekMerxUpdateStatistic(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high, uint64_t* counter,
                             const uint64_t* baseline) {
    uint32_t low_value = 0;
    (void)VekReadMacRegister32(handle, low, &low_value);
    uint64_t value = low_value;
    // The width decides how much a wrap adds back. With a 32-bit baseline of 0xFFFFFFF0 and a
    // register now at 0x10, the result is 0x10 + 0x100000000 - 0xFFFFFFF0 = 0x20. The counter is
    // computed afresh from register and baseline each time, not added to, so one wrap since the
    // clear is the most it can account for.
    unsigned width = 32;
    if (high != 0) {
        uint32_t high_value = 0;
        (void)VekReadMacRegister32(handle, high, &high_value);
        value |= uint64_t(high_value) << 32;
        width = 48;
    }
    *counter = value >= *baseline ? value - *baseline : value + (uint64_t(1) << width) - *baseline;
}

// Updates the block's counters in place and hands nothing back to the caller. It reports success
// whatever the register reads returned.
VEK_STATUS _VekMerxUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive) {
    const MerxStatPlace place = MerxPlaceOf(handle);
    if (transmit) MerxRefreshCounters(place, kMerxTransmitGroup);
    if (receive) MerxRefreshCounters(place, kMerxReceiveGroup);
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* buffer, uint32_t length) {
    // The length is tested before the pointer, so a null buffer with too short a length yields
    // VEK_NOT_ENOUGH_SPACE. A longer buffer is accepted, and only the size of the structure is
    // written.
    if (length < sizeof(VEK_MERX_STATISTICS)) return VEK_NOT_ENOUGH_SPACE;
    if (buffer == nullptr) return VEK_INVALID_PARAMETER;
    (void)_VekMerxUpdateTxRxStatistics(handle, TRUE, TRUE);
    const MerxStatPlace place = MerxPlaceOf(handle);
    MerxRefreshCounters(place, kMerxFullOnly);
    // Priority 2 refreshes counters 59, 43, 51, 27 and 35, one from each per-priority row.
    for (unsigned i = 0; i < kMerxPriorities; ++i) {
        for (uint8_t first : kMerxPriorityFirsts) MerxRefreshCounter(place, first + i);
    }
    // The copy has to come after the last refresh. When clearing, the buffer is the baseline
    // itself, and it must stay zero until all counters have been read against it.
    std::memcpy(buffer, &MerxInterface(handle)->statistics, sizeof(VEK_MERX_STATISTICS));
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxClearAdapterStatistics(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    std::memset(&block->statistics, 0, sizeof(block->statistics));
    // An old baseline left here would be subtracted from the registers, and the new baseline would
    // then hold differences instead of register values.
    std::memset(&block->statistics_baseline, 0, sizeof(block->statistics_baseline));
    // With zero baselines every counter reads its register: the new baseline.
    (void)_VekMerxGetAdapterStatistics(handle, &block->statistics_baseline, sizeof(block->statistics_baseline));
    // The refresh has just left full register values in the counters; they go back to zero so that
    // the block shows a cleared state before the next refresh.
    std::memset(&block->statistics, 0, sizeof(block->statistics));
    return VEK_SUCCESS;
}

// ---- Promiscuous mode --------------------------------------------------------------------

// Only the bits that change are sent: those set but not wanted are cleared,
// those wanted but not set are set.
VEK_STATUS _VekMerxSetPromiscuousMode(VEK_ADAPTER_HANDLE handle, uint32_t flags) {
    merx_hw* hw = &MerxInterface(handle)->hw;
    // From here on there is no early return, so the queue taken here is released on success and on
    // each failure.
    const VEK_STATUS tools = _VekMerxAcquireToolsAq(handle);
    if (tools != VEK_SUCCESS) return tools;
    const uint8_t wanted = MerxPromiscuousMask(flags);
    uint8_t current = 0;
    uint16_t vlan = 0;
    VEK_STATUS result = VEK_SUCCESS;
    int32_t status = merx_get_vsi_promisc(hw, hw->fw_vsi_num, &current, &vlan);
    // The steps form a chain that stops at the first failure. With unicast and multicast set and
    // unicast and broadcast wanted, multicast is cleared, then broadcast is set, and unicast is
    // left alone. If the set fails, the clear before it has already taken effect.
    if (status != MERX_SUCCESS) {
        result = MerxPromiscuousFailed("ERROR: Could not get promiscuous mode - HW Status %d\n", status);
    } else if ((status = merx_clear_vsi_promisc(hw, hw->fw_vsi_num, static_cast<uint8_t>(current & ~wanted), 0)) !=
               MERX_SUCCESS) {
        result = MerxPromiscuousFailed("ERROR: Could not clear promiscuous mode - HW Status %d\n", status);
    } else if ((status = merx_set_vsi_promisc(hw, hw->fw_vsi_num, static_cast<uint8_t>(wanted & ~current), 0)) !=
               MERX_SUCCESS) {
        result = MerxPromiscuousFailed("ERROR: Could not set promiscuous mode - HW Status %d\n", status);
    }
    (void)_VekMerxReleaseToolsAq(handle);
    return result;
}

// ---- Packet size, PXE mode and link defaults ---------------------------------------------

VEK_STATUS _VekMerxCalculateMaxPacketSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    // The limit is stored in the handle as well as returned, so both hold the same value.
    handle->MaximumPacketSize = MerxMaxPacketSizeFor(VekGetMaximumContiguousAllocationSize());
    *size = handle->MaximumPacketSize;
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxSetPxeMode(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    // Enabling is refused before the handle is looked at, so a null handle matters only when
    // disabling.
    if (enable) {
        VekMaskedDebugPrintFileLine(kSetupTrace, __func__, __LINE__, "Cannot enable PXE mode - Feature not supported");
        return kPxeNotSupported;
    }
    if (handle == nullptr) {
        VekMaskedDebugPrintFileLine(kSetupTrace, __func__, __LINE__, "Cannot disable PXE mode - Handle is invalid");
        return VEK_INVALID_PARAMETER;
    }
    const VEK_STATUS status = VekWriteMacRegister32(handle, kPxeDisableRegister, 1);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrintFileLine(kSetupTrace, __func__, __LINE__, "Cannot disable PXE mode - Write error %s",
                                    VekGetStatusCodeDescription(status));
    }
    return status;
}

VEK_STATUS _VekMerxSetDefaultLinkSettings(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings) {
    merx_hw* hw = &MerxInterface(handle)->hw;
    // Flow control and loopback mode are not assigned below, so this is what makes them 0. It must
    // come before the size and the other fields are filled in.
    std::memset(settings, 0, sizeof(*settings));
    settings->Size = sizeof(*settings);
    settings->AutoNegEnabled = TRUE;
    // This value lasts only on an FPGA; on other hardware the port's capabilities replace it.
    settings->ForcedSpeedDuplex = kDefaultForcedSpeed;
    settings->AutoNegWaitToComplete = 1;
    VEK_STATUS result = VEK_SUCCESS;
    if (hw->is_fpga) {
        settings->AutoNegAdvertisedSpeedDuplex = kFpgaAdvertised;
    } else {
        // Starts at 0 because the result of the capability query is not checked.
        uint32_t speeds = 0;
        (void)VekGetLinkCapabilities(handle, &speeds);
        settings->AutoNegAdvertisedSpeedDuplex = speeds;
        settings->ForcedSpeedDuplex = speeds;
        uint8_t abilities[merx_phy_caps::kSize] = {};
        // Stays at success if the queue cannot be taken, which is why the test below looks at both
        // codes and logs the queue's own error first.
        int32_t status = MERX_SUCCESS;
        const VEK_STATUS tools = _VekMerxAcquireToolsAq(handle);
        if (tools == VEK_SUCCESS) {
            status = merx_aq_phy_capabilities(hw->ports, false, MERX_PHY_REPORT_TOPOLOGY, abilities, nullptr);
            (void)_VekMerxReleaseToolsAq(handle);
        }
        if (tools != VEK_SUCCESS || status != MERX_SUCCESS) {
            VekMaskedDebugPrint(kMerxLinkTrace, "ERROR: Cannot get PHY abilities - AQ cmd failed 0x%X\n",
                                tools != VEK_SUCCESS ? tools : static_cast<uint32_t>(status));
            // The settings are still filled in on this path, with auto-negotiation left on, so the
            // caller gets usable fields along with the error.
            result = VEK_MERX_AQ_COMMAND_FAILED;
        } else if ((abilities[merx_phy_caps::kCaps] & kAutoNegotiationAbility) == 0) {
            // Auto-negotiation is turned off only when the PHY answered and its abilities lack the
            // bit.
            settings->AutoNegEnabled = FALSE;
        }
    }
    VekMaskedDebugPrint(kMerxLinkTrace, "_VekMerxSetDefaultLinkSettings - link settings:\n");
    VekMaskedDebugPrint(kMerxLinkTrace, " AutoNegEnabled               = %d\n", settings->AutoNegEnabled);
    VekMaskedDebugPrint(kMerxLinkTrace, " AutoNegAdvertisedFlowControl = 0x%X\n", settings->AutoNegAdvertisedFlowControl);
    VekMaskedDebugPrint(kMerxLinkTrace, " AutoNegAdvertisedSpeedDuplex = 0x%X\n", settings->AutoNegAdvertisedSpeedDuplex);
    VekMaskedDebugPrint(kMerxLinkTrace, " ForcedSpeedDuplex            = 0x%X\n", settings->ForcedSpeedDuplex);
    VekMaskedDebugPrint(kMerxLinkTrace, " LoopbackMode                 = 0x%X\n", settings->LoopbackMode);
    return result;
}

}  // extern "C"
