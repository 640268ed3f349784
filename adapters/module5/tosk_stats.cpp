// Port and VSI statistics, promiscuous and VLAN filtering of the main VSI,
// store-bad-packet, the station address and the default link settings of a
// 40-gigabit port.
#include "tosk_stats.h"

#include <cstring>

#include "shared/tosk_prototype.h"
#include "tosk_aq.h"
#include "tosk_i.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_os.h"

namespace {

// Shared by several unlike failures below: refused filters, VSI reads and updates, a null MAC
// pointer and a failed PHY query. A caller cannot tell from the code which step failed; where a
// debug message is printed, that tells more.
constexpr VEK_STATUS kFilterFailed = 0xC86A0A02u;
constexpr VEK_STATUS kBufferTooSmall = 0xC86A0002u;
constexpr uint32_t kDebugFilters = 0x18;
constexpr uint32_t kDebugVsi = 0x800800;
constexpr uint32_t kDebugVsiRead = 0x800000;
constexpr uint32_t kDebugLink = 0x2000;
constexpr uint32_t kStoreBadPacket = 0x256BE0;

// When a counter is read: by the receive or the transmit update, or only
// when the whole record is read.
enum Group : uint8_t { kReceive, kTransmit, kRead };

// One slot: its counter's register (the port's or the main VSI's copy) and
// width.
struct Counter {
    // Index into both statistics and statistics_baseline, so it has to stay below
    // TOSK_STATISTICS_SLOTS (102).
    uint8_t slot;
    // Address of copy 0. UpdateGroup adds 8 times the port number or 8 times the main VSI's number
    // to reach the right copy.
    uint32_t reg;
    bool vsi;
    // Either 32 or 48. It decides whether a second register is read for the high part, and it is
    // also the width at which the counter is taken to wrap.
    uint8_t bits;
    Group group;
};

// Slots found neither here nor in the priority groups, such as 5 or 100, have no register behind
// them in this code and stay zero after a clear. A new row needs a slot that no other row and none
// of the five priority ranges uses.
constexpr Counter kCounters[] = {
    {0, 0x300000, false, 48, kReceive},   {1, 0x3005A0, false, 48, kReceive},
    {2, 0x3005C0, false, 48, kReceive},   {3, 0x3005E0, false, 48, kReceive},
    {4, 0x300600, false, 32, kReceive},   {6, 0x300680, false, 48, kTransmit},
    {7, 0x3009C0, false, 48, kTransmit},  {8, 0x3009E0, false, 48, kTransmit},
    {9, 0x300A00, false, 48, kTransmit},  {10, 0x348000, false, 32, kTransmit},
    {13, 0x300080, false, 32, kRead},     {14, 0x3000E0, false, 32, kRead},
    {15, 0x3000C0, false, 32, kRead},     {16, 0x300020, false, 32, kRead},
    {17, 0x300040, false, 32, kRead},     {18, 0x3000A0, false, 32, kRead},
    {19, 0x300140, false, 32, kRead},     {20, 0x300160, false, 32, kRead},
    {37, 0x300980, false, 32, kRead},     {38, 0x3009A0, false, 32, kRead},
    {63, 0x300480, false, 48, kReceive},  {64, 0x3004A0, false, 48, kReceive},
    {65, 0x3004C0, false, 48, kReceive},  {66, 0x3004E0, false, 48, kReceive},
    {67, 0x300500, false, 48, kReceive},  {69, 0x300520, false, 48, kReceive},
    {70, 0x300100, false, 32, kRead},     {71, 0x300560, false, 32, kRead},
    {72, 0x300120, false, 32, kRead},     {73, 0x300580, false, 32, kRead},
    {74, 0x3006A0, false, 48, kTransmit}, {75, 0x3006C0, false, 48, kTransmit},
    {76, 0x3006E0, false, 48, kTransmit}, {77, 0x300700, false, 48, kTransmit},
    {78, 0x300720, false, 48, kTransmit}, {80, 0x300740, false, 48, kTransmit},
    {81, 0x300060, false, 32, kRead},     {90, 0x358000, true, 48, kReceive},
    {91, 0x36C000, true, 48, kReceive},   {92, 0x36CC00, true, 48, kReceive},
    {93, 0x36D800, true, 48, kReceive},   {94, 0x310000, true, 32, kReceive},
    {95, 0x36E400, true, 32, kReceive},   {96, 0x328000, true, 48, kTransmit},
    {97, 0x33C000, true, 48, kTransmit},  {98, 0x33CC00, true, 48, kTransmit},
    {99, 0x33D800, true, 48, kTransmit},  {101, 0x344000, true, 32, kTransmit},
};

// The eight-fold groups (one counter per priority) by their first slot and
// their register's distance from G = 0x300380 + P + 32k.
struct PriorityGroup {
    uint8_t first_slot;
    // Signed, because two of the groups lie below G.
    int32_t distance;
};
// Each row fills eight consecutive slots: 55 to 62, 39 to 46, 47 to 54, 21 to 28 and 29 to 36. For
// port 1 and priority 2, G is 0x300380 + 8 + 0x40 = 0x3003C8, so the row {21, -0x200} reads
// 0x3001C8 into slot 23.
constexpr PriorityGroup kPriorityGroups[] = {{55, 0}, {39, 0x400}, {47, 0x500}, {21, -0x200}, {29, -0x100}};

// Copies of a port counter lie 8 bytes apart, whether the counter is 32 or 48 bits wide; port 2
// gives offset 16.
uint32_t PortCopy(VEK_ADAPTER_HANDLE handle) { return 8u * _VekToskGetLanPort(handle); }

// The counter's value since the last clear. A counter below its baseline
// wrapped once since then: the frames counted are those up to its top plus
// those after the wrap.
void _VekToskUpdateStatistic(VEK_TOSK_ADAPTER_INTERFACE* block, uint32_t reg, unsigned bits, unsigned slot) {
    tosk_hw* hw = &block->hw;
    uint64_t value = tosk_rd32(hw, reg);
    // The upper 16 bits of a 48-bit counter sit in the low half of the next register. The rest of
    // that register is masked off, so that it cannot disturb the comparison with the baseline.
    if (bits == 48) value |= uint64_t(tosk_rd32(hw, reg + 4) & 0xFFFFu) << 32;
    const uint64_t baseline = block->statistics_baseline[slot];
    // The result is measured from the baseline and not added to the earlier value, so reading
    // twice counts nothing twice. With 32 bits, a baseline of 0xFFFFFFF0 and a value of 0x10, the
    // sum is 0x10 + 0x100000000 - 0xFFFFFFF0 = 0x20, that is 32 events.
    block->statistics[slot] = value >= baseline ? value - baseline : value + (uint64_t(1) << bits) - baseline;
}

// Refreshes the slots of one group from the hardware. The private block is used without a test, so
// callers check the handle first.
void UpdateGroup(VEK_ADAPTER_HANDLE handle, Group group) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    const uint32_t port = PortCopy(handle);
    const uint32_t vsi = 8u * block->main_vsi.vsi_number;
    for (const Counter& counter : kCounters) {
        if (counter.group != group) continue;
        _VekToskUpdateStatistic(block, counter.reg + (counter.vsi ? vsi : port), counter.bits, counter.slot);
    }
    // The forty priority counters belong to the full read; the frequent receive and transmit
    // updates are spared those register reads.
    if (group != kRead) return;
    for (unsigned k = 0; k < 8; ++k) {
        const uint32_t g = 0x300380u + port + 32u * k;
        for (const PriorityGroup& priority : kPriorityGroups) {
            // The sum is formed in 64 signed bits so that the negative distances subtract as
            // intended before the result becomes a register address again.
            const uint32_t reg = static_cast<uint32_t>(int64_t(g) + priority.distance);
            _VekToskUpdateStatistic(block, reg, 32, priority.first_slot + k);
        }
    }
}

uint16_t MainVsiSeid(VEK_TOSK_ADAPTER_INTERFACE* block) { return block->main_vsi.seid; }

// Stores the low byte first whatever the host's byte order, and needs no alignment: 5 becomes the
// bytes 05 00.
void Put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// Bytes of the VSI information block this code changes.
constexpr unsigned kVsiFlagsByte = 6;
constexpr unsigned kPortVlanId = 8;
// One byte, written as 0x1F for a single port VLAN and as 3 for the range of tags or when the
// single VLAN is taken off.
constexpr unsigned kPortVlanFlags = 12;
// Bits 1 and 2 of byte 6: cleared for a single VLAN, set for the range.
constexpr uint8_t kVsiFlagBits = 0x06;

}  // namespace

extern "C" {

// Refreshes the block's slots without returning them. Slots of the kRead group keep their value
// from the last full read.
VEK_STATUS _VekToskUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive) {
    if (ToskPrivate(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (transmit) UpdateGroup(handle, kTransmit);
    if (receive) UpdateGroup(handle, kReceive);
    return VEK_SUCCESS;
}

// Refreshes the three groups in turn and then copies the whole record, so the caller gets values
// since the last clear. The size must be at least 816 bytes (102 slots of 8); a larger buffer is
// filled only that far. A null buffer is answered with 1, after the size check.
VEK_STATUS _VekToskGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* statistics, uint32_t size) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (size < TOSK_STATISTICS_SIZE) return kBufferTooSmall;
    if (statistics == nullptr) return 1;
    (void)_VekToskUpdateTxRxStatistics(handle, TRUE, TRUE);
    UpdateGroup(handle, kRead);
    std::memcpy(statistics, block->statistics, TOSK_STATISTICS_SIZE);
    return VEK_SUCCESS;
}

// The hardware counters are not reset. Clearing means remembering their present values, which
// later reads subtract.
VEK_STATUS _VekToskClearAdapterStatistics(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    std::memset(block->statistics, 0, sizeof(block->statistics));
    // This has to come before the read below: with the old baselines still in place, the read
    // would deliver differences, and these would become the new baselines.
    std::memset(block->statistics_baseline, 0, sizeof(block->statistics_baseline));
    // With zero baselines every slot reads its raw counter: the new baseline.
    (void)_VekToskGetAdapterStatistics(handle, block->statistics_baseline, TOSK_STATISTICS_SIZE);
    // The read above left raw counter values in the current slots, so they are zeroed a second
    // time.
    std::memset(block->statistics, 0, sizeof(block->statistics));
    return VEK_SUCCESS;
}

// Reads just one counter, the one of slot 13, without refreshing the rest. An unusable handle
// answers 0, which looks the same as no failures.
uint32_t _VekToskGetHwStatFailures(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return 0;
    block->statistics[13] = tosk_rd32(&block->hw, 0x300080u + PortCopy(handle));
    // The subtraction in 32 bits takes care of a wrap by itself: a raw value of 5 over a baseline
    // of 0xFFFFFFFE gives 7.
    return static_cast<uint32_t>(block->statistics[13]) - static_cast<uint32_t>(block->statistics_baseline[13]);
}

// Sets the three modes to exactly what flags says: a missing bit turns its mode off. With flags 5,
// broadcast and unicast go on and multicast goes off; with 0, the three are switched off.
VEK_STATUS _VekToskSetPromiscuousMode(VEK_ADAPTER_HANDLE handle, uint32_t flags) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    struct Step {
        tosk_promiscuous_form form;
        uint32_t flag;
        const char* message;
    };
    static constexpr Step kSteps[] = {
        {tosk_promisc_broadcast, 0x4, "_VekToskSetPromiscueousMode: Failed to set/remove broadcast filters"},
        {tosk_promisc_unicast, 0x1, "_VekToskSetPromiscueousMode: Failed to set/remove unicast filters"},
        {tosk_promisc_multicast, 0x2, "_VekToskSetPromiscueousMode: Failed to set/remove multicast filters"},
    };
    // The first refused step ends the call. Steps made before it are not undone, so after a
    // failure the modes can be a mix of old and new.
    for (const Step& step : kSteps) {
        if (tosk_aq_set_vsi_promiscuous(&block->hw, step.form, MainVsiSeid(block), (flags & step.flag) != 0, 0,
                                        false, nullptr) != TOSK_SUCCESS) {
            VekMaskedDebugPrint(kDebugFilters, "%s", step.message);
            return kFilterFailed;
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskSetStoreBadPacket(VEK_ADAPTER_HANDLE handle, BOOLEAN store) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t value = tosk_rd32(hw, kStoreBadPacket);
    // Storing sets bit 31 and clears the low nine bits; not storing clears bit 31 and leaves the
    // low nine as they are. The other bits are carried over from the read, so a plain write would
    // lose them.
    tosk_wr32(hw, kStoreBadPacket, store ? (value & ~0x1FFu) | 0x80000000u : value & 0x7FFFFFFFu);
    return VEK_SUCCESS;
}

// The answer comes from the one installed flag, not from a record per tag, so ids below 128 share
// the same answer. Ids from 128 up are FALSE.
BOOLEAN _VekToskIsVlanIdEnabled(VEK_ADAPTER_HANDLE handle, uint32_t vlan_id) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr || vlan_id >= 128) return FALSE;
    return block->vlan_filters_installed != 0 ? TRUE : FALSE;
}

// Uses the range form with base 1, which covers tags 1 to 127.
VEK_STATUS _VekToskSetupVlanFiltering(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    return _VekToskSetupVlanFilteringEx(handle, enable, FALSE, 1);
}

// Filters are pairs of the adapter's MAC address and a VLAN tag. The call builds the list, removes
// installed filters, and when enabling updates the main VSI before adding the new ones. With
// single, one tag equal to base is used and the VSI gets it as port VLAN; otherwise 127 tags from
// base on. The installed flag in the block links one call to the next.
VEK_STATUS _VekToskSetupVlanFilteringEx(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN single, uint16_t base) {
    VekMaskedDebugPrint(TOSK_DEBUG_TRACE, "Entering: %s\n", __func__);
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    tosk_hw* hw = &block->hw;
    // 32-byte receive descriptors report the second VLAN tag.
    (void)VekSetRxDescriptorType(handle, 1);
    // The address becomes part of each filter, so a failed read ends the call before any filter or
    // VSI setting is touched.
    uint8_t mac[6] = {};
    const VEK_STATUS read = VekReadAdapterMacAddress(handle, mac);
    if (read != VEK_SUCCESS) return read;
    const uint16_t count = single ? 1 : 127;
    tosk_aqc_macvlan_element elements[127] = {};
    for (uint16_t k = 0; k < count; ++k) {
        std::memcpy(elements[k].mac_addr, mac, sizeof(mac));
        elements[k].vlan_tag = static_cast<uint16_t>(base + k);
        elements[k].flags = 1;
    }
    tosk_vsi_context& vsi = block->main_vsi;
    VEK_STATUS result = VEK_SUCCESS;
    if (block->vlan_filters_installed != 0) {
        // The list to remove is the one built from this call's single and base, so these have to
        // describe the filters that an earlier call installed.
        const int32_t removed = tosk_aq_remove_macvlan_filters(hw, MainVsiSeid(block), elements, count, nullptr);
        if (single && !enable) {
            // The port VLAN goes back to untagged whatever the removal gave.
            if (tosk_aq_get_vsi_params(hw, &vsi, nullptr) != TOSK_SUCCESS) return kFilterFailed;
            // The first two bytes are 5 in the updates that change just the port VLAN fields, and
            // 7 in the update below that also changes byte 6.
            Put16(vsi.info, 5);
            vsi.info[kPortVlanFlags] = 3;
            if (tosk_aq_update_vsi_params(hw, &vsi, nullptr) != TOSK_SUCCESS) {
                VekMaskedDebugPrint(kDebugVsi, "%s: Error - failed to setup VSI loopback (SC %d)\n", __func__,
                                    hw->aq.asq_last_status);
                return kFilterFailed;
            }
            // Reached only after the VSI took the update. On the failures above the flag stays
            // set, so a repeated call comes back into this branch.
            block->vlan_filters_installed = 0;
            return VEK_SUCCESS;
        }
        block->vlan_filters_installed = 0;
        // When enabling, a failed removal does not stop the set-up. The failure is kept in result,
        // so the call can end with kFilterFailed although the new filters were added.
        if (removed != TOSK_SUCCESS) {
            VekMaskedDebugPrint(kDebugFilters, "Unable to disable VLAN tagging\n");
            result = kFilterFailed;
            if (!enable) return result;
        }
    }
    // Disabling with nothing installed ends here as a success, without an admin command to the
    // filters or the VSI.
    if (!enable) return result;
    vsi.seid = MainVsiSeid(block);
    // The changes go into the block's own copy of the VSI information, without a fresh read before
    // them.
    Put16(vsi.info, 7);
    if (single) {
        vsi.info[kPortVlanFlags] = 0x1F;
        vsi.info[kVsiFlagsByte] = static_cast<uint8_t>(vsi.info[kVsiFlagsByte] & ~kVsiFlagBits);
        Put16(vsi.info + kPortVlanId, base);
    } else {
        vsi.info[kVsiFlagsByte] = static_cast<uint8_t>(vsi.info[kVsiFlagsByte] | kVsiFlagBits);
        vsi.info[kPortVlanFlags] = 3;
    }
    // The VSI is changed before the filters are added. If the update is refused, no filter has
    // been added, and the installed flag is 0 at this point on either path.
    if (tosk_aq_update_vsi_params(hw, &vsi, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kDebugVsi, "%s: Error - failed to setup VSI loopback (SC %d)\n", __func__,
                            hw->aq.asq_last_status);
        return kFilterFailed;
    }
    // A refused add is reported: answering the earlier result (0) would tell
    // the caller VLAN filtering is on while the port drops every tagged frame.
    if (tosk_aq_add_macvlan_filters(hw, MainVsiSeid(block), elements, count, nullptr) == TOSK_SUCCESS) {
        block->vlan_filters_installed = 1;
    } else {
        result = kFilterFailed;
    }
    return result;
}

// Changes the port VLAN id of the main VSI and nothing else; the MAC and VLAN filters and the
// installed flag stay as they are.
VEK_STATUS _VekToskChangeVlanTag(VEK_ADAPTER_HANDLE handle, uint16_t vlan_id) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    tosk_hw* hw = &block->hw;
    tosk_vsi_context& vsi = block->main_vsi;
    // The current settings are fetched first, so that the update changes the id on top of what the
    // port holds now.
    if (tosk_aq_get_vsi_params(hw, &vsi, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kDebugVsiRead, "%s: Error - failed to read VSI configuration (SC %d)\n", __func__,
                            hw->aq.asq_last_status);
        return kFilterFailed;
    }
    Put16(vsi.info, 5);
    Put16(vsi.info + kPortVlanId, vlan_id);
    if (tosk_aq_update_vsi_params(hw, &vsi, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kDebugVsiRead, "%s: Error - failed to setup VSI configuration (SC %d)\n", __func__,
                            hw->aq.asq_last_status);
        return kFilterFailed;
    }
    return VEK_SUCCESS;
}

// Adds a filter for the address to the main VSI. The index argument is ignored, no earlier address
// is removed, and the address is not stored in the block.
VEK_STATUS _VekToskSetMacAddress(VEK_ADAPTER_HANDLE handle, uint32_t, uint8_t* mac_address) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (mac_address == nullptr) return kFilterFailed;
    tosk_aqc_macvlan_element element = {};
    std::memcpy(element.mac_addr, mac_address, sizeof(element.mac_addr));
    element.flags = 5;
    return tosk_aq_add_macvlan_filters(&block->hw, MainVsiSeid(block), &element, 1, nullptr) == TOSK_SUCCESS
               ? VEK_SUCCESS
               : kFilterFailed;
}

// Fills the record even when it answers kFilterFailed: a failed PHY query leaves auto-negotiation
// enabled and the other defaults in place. A null record is answered like an invalid handle.
VEK_STATUS _VekToskSetDefaultLinkSettings(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || settings == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    std::memset(settings, 0, sizeof(*settings));
    settings->Size = sizeof(*settings);
    settings->AutoNegEnabled = TRUE;
    settings->ForcedSpeedDuplex = 0x80;
    // The word after the loopback mode, then the FEC mode at byte 32.
    settings->AutoNegWaitToComplete = 1;
    // The two device ids listed here get FEC mode 10, others get 1.
    const uint32_t fec = handle->DeviceId == 0x158A || handle->DeviceId == 0x158B ? 10u : 1u;
    std::memcpy(settings->Reserved + 7, &fec, sizeof(fec));
    VEK_STATUS result = VEK_SUCCESS;
    // On an FPGA neither the link capabilities nor the PHY is asked. The advertised value is fixed
    // at 32, and the forced value stays at the 0x80 set above.
    if (hw->is_fpga != 0) {
        settings->AutoNegAdvertisedSpeedDuplex = 32;
    } else {
        // Starts at zero because the status of the query is dropped: if the query writes nothing,
        // the settings show no capability instead of a random value.
        uint32_t capabilities = 0;
        (void)VekGetLinkCapabilities(handle, &capabilities);
        settings->AutoNegAdvertisedSpeedDuplex = capabilities;
        settings->ForcedSpeedDuplex = capabilities;
        uint8_t abilities[tosk_aqc::phy_abilities::kSize] = {};
        if (tosk_aq_get_phy_capabilities(hw, false, true, abilities, nullptr) != TOSK_SUCCESS) {
            VekMaskedDebugPrint(kDebugLink, "ERROR: Cannot get PHY abilities - AQ cmd failed 0x%X\n",
                                hw->aq.asq_last_status);
            result = kFilterFailed;
        } else if ((abilities[tosk_aqc::phy_abilities::kAbilities] & 0x10u) == 0) {
            settings->AutoNegEnabled = FALSE;
        }
    }
    VekMaskedDebugPrint(kDebugLink, "_VekToskSetDefaultLinkSettings - link settings:\n");
    VekMaskedDebugPrint(kDebugLink, " AutoNegEnabled               = %d\n", settings->AutoNegEnabled);
    VekMaskedDebugPrint(kDebugLink, " AutoNegAdvertisedFlowControl = 0x%X\n",
                        settings->AutoNegAdvertisedFlowControl);
    VekMaskedDebugPrint(kDebugLink, " AutoNegAdvertisedSpeedDuplex = 0x%X\n",
                        settings->AutoNegAdvertisedSpeedDuplex);
    VekMaskedDebugPrint(kDebugLink, " ForcedSpeedDuplex            = 0x%X\n", settings->ForcedSpeedDuplex);
    VekMaskedDebugPrint(kDebugLink, " LoopbackMode                 = 0x%X\n", settings->LoopbackMode);
    VekMaskedDebugPrint(kDebugLink, " FecMode                      = 0x%X\n", fec);
    return result;
}

}  // extern "C"
