// Link, loopback and statistics of the queue-pair adapters. The link is
// judged through a 10-gigabit PHY's registers (types 4, 8 and above) or, for
// the other PHY types, through the port's lane status. Loopback is the PHY's
// (4.0xC000 bit 14; type 9 also needs a PHY reset with its loopback script)
// or, on PHY type 1 only, mode 4. The MAC keeps clear-on-read counters per
// port, which the block accumulates in 19 64-bit counters.
//
// A loopback mode other than the PHY's or mode 4 is refused and the caller's
// mode set to 0, the stored settings keeping what was asked. The last link
// state of HasLinkChanged and the type-9 loopback flag are kept in the
// adapter's block, so one adapter's change is not taken for another's.
#include <cstring>
#include <iterator>

#include "quib_i.h"
#include "vek_os.h"
#include "vek_slot_rows.h"

namespace {

// This mask includes the 0x1000 bit of kLinkTrace plus one more, so entry messages carry both
// bits.
constexpr VEK_DEBUG_PRINT_MASK kLinkEntryTrace = 0x11000;
constexpr VEK_DEBUG_PRINT_MASK kLinkTrace = 0x1000;
constexpr VEK_DEBUG_PRINT_MASK kLoopbackEntryTrace = 0x18;
constexpr uint32_t kLink10Gb = 0x80;
constexpr uint32_t kLink1Gb = 0x20;
// The constant is 32 bits wide, so its complement is too; results are cast back to 16 bits before
// they go to the PHY. Clearing the bit in 0x4040, for example, leaves 0x0040.
constexpr uint32_t kLinkPhyLoopbackBit = 0x4000;
constexpr uint16_t kLinkPhyLoopbackRegister = 0xC000;
constexpr uint32_t kLinkStatisticsBytes = QUIB_STATISTICS_COUNTERS * sizeof(uint64_t);

// Counter numbers of the block.
enum LinkCounter : uint32_t {
    // The numbers are positions in the block's Statistics array and therefore in the buffer handed
    // to callers. Renumbering an entry changes what a caller finds at that position. kRxSum and
    // kTxSum have no register of their own and are built up by LinkAdd.
    kRx2180 = 0, kRx2184 = 1, kRxFrames = 2, kRx214C = 3, kRx2150 = 4, kRxBytes = 5, kRx2174 = 6,
    kRx217C = 7, kRx2178 = 8, kRx2154 = 9, kRx2188 = 10, kRxSum = 11, kTxSum = 12, kTxBytes = 13,
    kTxFrames = 14, kTx2138 = 15, kTx2114 = 16, kTx2110 = 17, kTx2118 = 18,
};

struct LinkSource {
    uint32_t reg;
    uint32_t counter;
};

// Two registers may feed one counter: if 0x2108 reads 3 and 0x210C reads 2, kTxFrames grows by 5.
// The transmit sum grows by all four registers of this table.
constexpr LinkSource kLinkTransmitSources[] = {
    {0x2108, kTxFrames}, {0x210C, kTxFrames}, {0x2118, kTx2118}, {0x2138, kTx2138}};
constexpr LinkSource kLinkReceiveSources[] = {{0x2144, kRxFrames}, {0x2148, kRxFrames}, {0x2154, kRx2154},
                                              {0x217C, kRx217C},   {0x2180, kRx2180},   {0x2184, kRx2184},
                                              {0x2188, kRx2188}};
// These counters enter neither sum and are collected by _VekQuibGetAdapterStatistics alone, so
// _VekQuibUpdateTxRxStatistics does not bring them up to date.
constexpr LinkSource kLinkOtherSources[] = {{0x2110, kTx2110}, {0x2114, kTx2114}, {0x214C, kRx214C},
                                            {0x2150, kRx2150}, {0x2174, kRx2174}, {0x2178, kRx2178}};
// The 64-bit byte counters appear here as both their halves, 0x213C with 0x2140 and 0x2100 with
// 0x2104, since each half is a separate register.
constexpr uint32_t kLinkClearOrder[] = {0x2110, 0x2114, 0x214C, 0x2150, 0x213C, 0x2140, 0x2100,
                                        0x2104, 0x2108, 0x210C, 0x2118, 0x2138, 0x2144, 0x2148,
                                        0x2154, 0x217C, 0x2180, 0x2184, 0x2188};

uint32_t LinkPortRegister(VEK_ADAPTER_HANDLE handle, uint32_t reg) {
    // Starting at zero means that a read which stores nothing adds nothing to a counter, as the
    // status of the read is not looked at.
    uint32_t value = 0;
    VekReadIndexedMacRegister32(handle, QUIB_PORT_BLOCK(QuibInterface(handle)->Port) + reg, &value);
    return value;
}

uint64_t LinkPair(VEK_ADAPTER_HANDLE handle, uint32_t low) {
    // The low half is read in a statement of its own because C++ does not fix the order in which
    // the operands of | are evaluated. The high half is widened before the shift: a low half of
    // 0x10 and a high half of 1 give 0x100000010.
    const uint64_t first = LinkPortRegister(handle, low);
    return first | uint64_t(LinkPortRegister(handle, low + 4)) << 32;
}

uint16_t LinkPhy(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg) {
    uint16_t value = 0;
    (void)VekReadPhyRegister16Ex(handle, QuibInterface(handle)->Port * 32u + device, reg, &value);
    return value;
}

// The link up test: the PHY's firmware state and link bit, or both lane
// conditions; the reads stop at the first that fails.
bool LinkUp(VEK_ADAPTER_HANDLE handle) {
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block->TenGigabitPhy != 0) {
        // Both conditions are needed: the firmware state must be exactly 0x70, and bit 15 of
        // register 3.0x0021 must be set. The second register is not read when the first test
        // fails.
        return LinkPhy(handle, 3, 0xD7FD) == 0x70 && (LinkPhy(handle, 3, 0x0021) & 0x8000) != 0;
    }
    uint32_t lanes = 0;
    VekReadIndexedMacRegister32(handle, block->Port == 0 ? 0x280C : 0x2A0C, &lanes);
    // All four low bits must be set, so 0xF passes and 0x7 means no link. The second test likewise
    // wants bits 16 to 19 and 24 to 27 all set and ignores the rest of the word.
    if ((lanes & 0xF) != 0xF) return false;
    VekReadIndexedMacRegister32(handle, block->Port == 0 ? 0x2800 : 0x2A00, &lanes);
    return (lanes & 0x0F0F0000u) == 0x0F0F0000u;
}

uint32_t LinkMediaType(uint32_t phy_type) {
    if (phy_type == 1) return 3;
    if (phy_type == 4 || phy_type == 8) return 1;
    return 0xFFFF;
}

// Bit 14 of the PHY's 4.0xC000, at the stored PHY address.
void LinkSetPhyLoopback(VEK_ADAPTER_HANDLE handle, bool on) {
    // The register is read first so that its other bits survive the change. Switching off writes
    // only when the bit is set, while switching on always writes; both end with the same 10 ms
    // wait.
    uint16_t value = 0;
    (void)VekReadPhyRegister16Ex(handle, 4, kLinkPhyLoopbackRegister, &value);
    if (on) {
        (void)VekWritePhyRegister16Ex(handle, 4, kLinkPhyLoopbackRegister, static_cast<uint16_t>(value | kLinkPhyLoopbackBit));
    } else if ((value & kLinkPhyLoopbackBit) != 0) {
        (void)VekWritePhyRegister16Ex(handle, 4, kLinkPhyLoopbackRegister,
                                      static_cast<uint16_t>(value & ~kLinkPhyLoopbackBit));
    }
    VekDelayMilliseconds(10);
}

// Adds each source register to its counter and, when sum is a valid counter number, to that
// counter too. Passing QUIB_STATISTICS_COUNTERS fails the range test and so turns the sum off.
// Each register is read once and the value reused, because a second read would find the register
// already cleared.
void LinkAdd(VEK_ADAPTER_HANDLE handle, const LinkSource* sources, size_t count, uint32_t sum) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t value = LinkPortRegister(handle, sources[i].reg);
        block->Statistics[sources[i].counter] += value;
        if (sum < QUIB_STATISTICS_COUNTERS) block->Statistics[sum] += value;
    }
}

}  // namespace

extern "C" {

VEK_STATUS _VekQuibGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities) {
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr || capabilities == nullptr) return VEK_INVALID_PARAMETER;
    // Types 1 and 4 to 9 report 10 gigabit; any other type reports 0, which makes ResetLink refuse
    // every nonzero speed for it. The 1-gigabit bit is not offered, although GetLinkState can
    // report a link at that speed.
    const uint32_t type = block->PhyType;
    *capabilities = type == 1 || (type >= 4 && type <= 9) ? kLink10Gb : 0;
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* settings) {
    if (!VEK_HANDLE_VALID(handle) || settings == nullptr) return VEK_INVALID_PARAMETER;
    std::memcpy(settings, &handle->LinkSettings, sizeof(VEK_LINK_SETTINGS));
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibSetDefaultLinkSettings(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings) {
    if (settings == nullptr) return VEK_INVALID_PARAMETER;
    std::memset(settings, 0, sizeof(*settings));
    // Size has to be set after the memset, which would otherwise wipe it.
    settings->Size = sizeof(VEK_LINK_SETTINGS);
    uint32_t capabilities = 0;
    (void)VekGetLinkCapabilities(handle, &capabilities);
    settings->AutoNegAdvertisedSpeedDuplex = capabilities;
    // The forced speed is not examined while autonegotiation is on. If a caller switches that off
    // and leaves this value, ResetLink computes 0xFFFF & ~0x80 = 0xFF7F, which is nonzero, and
    // answers with an invalid parameter.
    settings->ForcedSpeedDuplex = 0xFFFF;
    settings->AutoNegEnabled = 1;
    return VEK_SUCCESS;
}

BOOLEAN _VekQuibSetLoopbackMode(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr || settings == nullptr) return FALSE;
    VekMaskedDebugPrint(kLoopbackEntryTrace, "Entering function _VekQuibSetLoopbackMode.\n");
    // The index filled in by the push is what the pop at the end needs. There is no return between
    // the two, and an early exit added here would have to pop the mask first.
    uint32_t index = 0;
    (void)VekPushDebugPrintMask(0x1000, 0x4, &index, TRUE);
    BOOLEAN answer = FALSE;
    const uint32_t mode = settings->LoopbackMode;
    if (mode == 0) {
        VekMaskedDebugPrint(kLinkTrace, "Ensuring loopback mode is not set.\n");
        if (block->TenGigabitPhy != 0) {
            // The type-9 PHY leaves loopback through a reset, so PhyLoopback is cleared and the
            // reset requested before the adapter reset runs. Without an earlier loopback reset
            // this step is skipped, and clearing the register bit is enough.
            if (block->PhyType == 9 && block->PhyLoopbackActive != 0) {
                block->PhyLoopback = 0;
                block->PhyResetRequest = 1;
                (void)_VekQuibResetAdapter(handle);
                block->PhyLoopbackActive = 0;
                VekDelayMilliseconds(10);
            }
            LinkSetPhyLoopback(handle, false);
        }
        block->LoopbackMode = 0;
        answer = TRUE;
    } else if (mode == 2 || mode == 3) {
        VekMaskedDebugPrint(kLinkTrace, "Setting PHY loopback mode.\n");
        if (block->TenGigabitPhy != 0) {
            if (block->PhyType == 9) {
                block->PhyLoopback = 1;
                // The type-9 PHY takes loopback from its reset script: once.
                if (block->PhyLoopbackActive == 0) {
                    block->PhyLoopbackActive = 1;
                    block->PhyResetRequest = 1;
                    (void)_VekQuibResetAdapter(handle);
                    VekDelayMilliseconds(10);
                }
            }
            // The register bit is set after the reset, and again on repeated requests, even when
            // the type-9 reset is skipped because loopback is already active.
            LinkSetPhyLoopback(handle, true);
            block->LoopbackMode = 2;
        }
    } else if (mode == 4 && block->PhyType == 1) {
        // Mode 4 changes nothing in the hardware at this point; it is recorded in the block, where
        // GetLinkState finds it.
        block->LoopbackMode = 4;
        answer = TRUE;
    } else {
        VekMaskedDebugPrint(kLinkTrace, "Invalid Loopback Mode %x specified - not setting loopback.\n", mode);
        block->LoopbackMode = 0;
        settings->LoopbackMode = 0;
    }
    (void)VekPopDebugPrintMask(0x1000, index);
    return answer;
}

VEK_STATUS _VekQuibGetLinkState(VEK_ADAPTER_HANDLE handle, void* state_out) {
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr || state_out == nullptr) return VEK_INVALID_PARAMETER;
    VEK_LINK_STATE* state = static_cast<VEK_LINK_STATE*>(state_out);
    uint16_t phy_loopback = 0;
    // For other PHY types the variable stays 0, so the bit test below fails and the stored mode
    // decides. For a 10-gigabit PHY the answer comes from the register itself, not from what was
    // last requested.
    if (block->TenGigabitPhy != 0) (void)VekReadPhyRegister16Ex(handle, 4, kLinkPhyLoopbackRegister, &phy_loopback);
    if ((phy_loopback & kLinkPhyLoopbackBit) != 0) state->LoopbackMode = 2;
    else if (block->PhyType == 1 && block->LoopbackMode == 4) state->LoopbackMode = 4;
    else state->LoopbackMode = 0;
    // The loopback mode has been filled in by now, but the speed, media and link fields are still
    // as the caller passed them. A caller must check the status before reading them.
    if (!LinkUp(handle)) return VEK_QUIB_NO_LINK;
    if (block->TenGigabitPhy != 0) {
        const uint16_t speed = LinkPhy(handle, 7, 0x0030);
        // An unlisted code gives speed 0, yet the link is still reported as established, because
        // LinkUp has already decided that.
        state->LinkSpeedDuplex = speed == 0x09 || speed == 0x19 ? kLink10Gb : speed == 0x03 ? kLink1Gb : 0;
        if ((LinkPortRegister(handle, 0x2010) & 0x8000) != 0) {
            uint32_t control = 0;
            VekReadMacRegister32(handle, QUIB_PORT_CONTROL, &control);
            // The OR keeps the bits already set. Both values share 0x0D and differ in one bit,
            // 0x10 for port 0 and 0x20 for the other port. This path makes a state query take at
            // least half a second.
            VekWriteMacRegister32(handle, QUIB_PORT_CONTROL, control | (block->Port != 0 ? 0x2Du : 0x1Du));
            VekDelayMilliseconds(500);
        }
    } else {
        state->LinkSpeedDuplex = kLink10Gb;
    }
    state->LinkEstablished = 1;
    state->MediaPresent = 1;
    state->MediaType = LinkMediaType(block->PhyType);
    return VEK_SUCCESS;
}

// Reports a change once: the new state is stored before TRUE is returned, so a second call without
// another change gives FALSE. GetLinkState does not touch LastLinkUp, so querying the state does
// not use up a pending change.
BOOLEAN _VekQuibHasLinkChanged(VEK_ADAPTER_HANDLE handle) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr) return FALSE;
    const uint8_t up = LinkUp(handle) ? 1 : 0;
    if (up == block->LastLinkUp) return FALSE;
    block->LastLinkUp = up;
    return TRUE;
}

// Applies the given settings, or the stored ones when settings is null, and optionally returns the
// link state. An unsupported speed does not stop the sequence: the settings are still stored, the
// loopback mode is still applied, and the error is returned at the end.
VEK_STATUS _VekQuibResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings, VEK_LINK_SETTINGS* state) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The scratch copy is needed only when no settings are passed, so a failed allocation matters
    // only in that case. Settings then stays null and the whole block that applies them is
    // skipped.
    auto* scratch = static_cast<VEK_LINK_SETTINGS*>(VEK_ALLOCATE(sizeof(VEK_LINK_SETTINGS)));
    VekMaskedDebugPrint(kLinkEntryTrace, "Entering VekQuibResetLink ....\n");
    VEK_STATUS result = VEK_SUCCESS;
    if (settings != nullptr) {
        handle->LinkSettings = *settings;
        VekMaskedDebugPrint(kLinkTrace, "VekQuibResetLink - New specified settings:\n");
        VekMaskedDebugPrint(kLinkTrace, " AutoNegEnabled               = %d\n", static_cast<int>(settings->AutoNegEnabled));
        VekMaskedDebugPrint(kLinkTrace, " AutoNegAdvertisedFlowControl = 0x%X\n", settings->AutoNegAdvertisedFlowControl);
        VekMaskedDebugPrint(kLinkTrace, " AutoNegAdvertisedSpeedDuplex = 0x%X\n", settings->AutoNegAdvertisedSpeedDuplex);
        VekMaskedDebugPrint(kLinkTrace, " ForcedSpeedDuplex            = 0x%X\n", settings->ForcedSpeedDuplex);
        VekMaskedDebugPrint(kLinkTrace, " LoopbackMode                 = 0x%X\n", settings->LoopbackMode);
    } else if (scratch == nullptr) {
        result = VEK_NOT_ENOUGH_SPACE;
    } else {
        std::memset(scratch, 0, sizeof(*scratch));
        (void)VekGetLinkSettings(handle, scratch);
        settings = scratch;
    }
    if (settings != nullptr) {
        if (settings->LoopbackMode == 0) {
            VekMaskedDebugPrint(kLinkTrace, "VEK_LOOPBACK_MODE_NONE is set\n");
            uint32_t capabilities = 0;
            (void)VekGetLinkCapabilities(handle, &capabilities);
            if (settings->AutoNegEnabled == 1) {
                VekMaskedDebugPrint(kLinkTrace, "Autoneg link reset\n");
                // Every advertised bit must be among the capabilities. With capabilities of 0x80,
                // advertising 0x80 leaves 0 and passes, while 0xA0 leaves 0x20 and is refused.
                result = (settings->AutoNegAdvertisedSpeedDuplex & ~capabilities) == 0 ? VEK_SUCCESS : VEK_INVALID_PARAMETER;
            } else if ((settings->ForcedSpeedDuplex & ~capabilities) == 0) {
                VekMaskedDebugPrint(kLinkTrace, "Forced link reset\n");
            } else {
                VekMaskedDebugPrint(kLinkTrace, "Forcing an unsupported speed\n");
                result = VEK_INVALID_PARAMETER;
            }
        }
        // The settings are stored before the loopback call because that call may set the mode to 0
        // in this same structure. In the opposite order the stored copy would lose the requested
        // mode.
        handle->LinkSettings = *settings;
        (void)_VekQuibSetLoopbackMode(handle, settings);
    }
    // The status is dropped on purpose of the return value: a link that is still down does not
    // make the reset itself fail.
    if (state != nullptr) (void)VekGetLinkState(handle, state);
    if (scratch != nullptr) VEK_FREE(scratch);
    VekDelayMilliseconds(10);
    return result;
}

// ---- Statistics ------------------------------------------------------------------

VEK_STATUS _VekQuibUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive) {
    if (QuibInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The flags are compared with 1, so another nonzero value does not count as a request. Byte
    // counters are not part of either direction here and stay as they were until
    // GetAdapterStatistics runs.
    if (transmit == 1) LinkAdd(handle, kLinkTransmitSources, std::size(kLinkTransmitSources), kTxSum);
    if (receive == 1) LinkAdd(handle, kLinkReceiveSources, std::size(kLinkReceiveSources), kRxSum);
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* buffer, uint32_t size) {
    if (size < kLinkStatisticsBytes) return VEK_NOT_ENOUGH_SPACE;
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (!VEK_HANDLE_VALID(handle) || block == nullptr || buffer == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    (void)_VekQuibUpdateTxRxStatistics(handle, TRUE, TRUE);
    LinkAdd(handle, kLinkOtherSources, std::size(kLinkOtherSources), QUIB_STATISTICS_COUNTERS);
    // The byte counts are added to the totals like the others, since reading the pair clears it; a
    // plain assignment would keep only the bytes since the last read.
    block->Statistics[kRxBytes] += LinkPair(handle, 0x213C);
    block->Statistics[kTxBytes] += LinkPair(handle, 0x2100);
    std::memcpy(buffer, block->Statistics, kLinkStatisticsBytes);
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibClearAdapterStatistics(VEK_ADAPTER_HANDLE handle) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The values are thrown away, because the read itself is what clears a device counter. The
    // registers go first and the totals after them, so old device counts do not turn up in the
    // next collection.
    for (uint32_t reg : kLinkClearOrder) (void)LinkPortRegister(handle, reg);
    std::memset(block->Statistics, 0, sizeof(block->Statistics));
    return VEK_SUCCESS;
}

namespace {

// Loopback and the default settings have no row in this table; ResetLink calls the loopback
// function directly.
constexpr vek_slot_rows::Row<vek_slot_rows::NoFacts> kLinkSlotRows[] = {
    {VEK_SLOT(GetLinkCapabilities, _VekQuibGetLinkCapabilities)},
    {VEK_SLOT(GetLinkSettings, _VekQuibGetLinkSettings)},
    {VEK_SLOT(ResetLink, _VekQuibResetLink)},
    {VEK_SLOT(GetLinkState, _VekQuibGetLinkState)},
    {VEK_SLOT(HasLinkChanged, _VekQuibHasLinkChanged)},
    {VEK_SLOT(GetAdapterStatistics, _VekQuibGetAdapterStatistics)},
    {VEK_SLOT(ClearAdapterStatistics, _VekQuibClearAdapterStatistics)},
    {VEK_SLOT(UpdateTxRxStatistics, _VekQuibUpdateTxRxStatistics)},
};
// The table is checked while compiling, so rows the helper rejects stop the build and never reach
// an adapter.
static_assert(vek_slot_rows::Sound(kLinkSlotRows));

}  // namespace

void _VekQuibInstallLinkSlots(VEK_ADAPTER_HANDLE handle) {
    // The handle is used without a test, so it must be valid and its function table must exist
    // before this is called.
    vek_slot_rows::Fill(kLinkSlotRows, vek_slot_rows::NoFacts{}, handle->Functions);
}

}  // extern "C"
