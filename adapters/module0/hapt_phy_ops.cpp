// The PHY as the module presents it: its address and identifier, paged
// ("Ex") register access with the page scheme of each PHY kind, the wake-up
// registers of pages 800 and 801, the media type some PHYs decide, and the
// slots of the link, loopback, statistics, LED, thermal, PHY and mPHY
// operations.
#include "hapt_i.h"
#include "hapt_link.h"
#include "hapt_slot_facts.h"
#include "shared/pelk_common.h"
#include "shared/pelk_osdep.h"
#include "shared/pelk_phy.h"
#include "shared/pelk_type.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kPagedTrace = 0x80;
// The mask shares bit 0x80 with kPagedTrace and adds 0x40 and 0x100.
constexpr VEK_DEBUG_PRINT_MASK kWakeupErrorTrace = 0x1C0;
using hapt::kLinkStateTrace;

// Usable addresses run from 0 to 31, so all ones cannot be mistaken for one.
constexpr uint32_t kNoPhyAddress = 0xFFFFFFFFu;
constexpr uint32_t kPhyAddresses = 32;

// The M88 PHYs that page registers 0-28 through register 22 and 29-31
// through register 29.
constexpr uint32_t kTwoSelectorIds[] = {0x01410C90, 0x01410CC0, 0x01410DC0, 0x01410DD0, 0x01410DF0, 0x01410EA0};
constexpr uint32_t kQ401PhyId = 0x01410C00;
constexpr uint32_t kQ406PhyId = 0x67C9DC00;

constexpr uint32_t kWakeupPage800 = 800;
constexpr uint32_t kWakeupPage801 = 801;
// Each select value is the page number shifted left by five: 769 * 32 = 0x6020, 800 * 32 = 0x6400
// and 801 * 32 = 0x6420. _VekHaptExtractPhyPage undoes the same shift.
constexpr uint16_t kSelectPage769 = 0x6020;
constexpr uint16_t kSelectPage800 = 0x6400;
constexpr uint16_t kSelectPage801 = 0x6420;
constexpr uint32_t kPageSelect = 31;
constexpr uint32_t kWakeupControl = 17;  // page 769: bit 2 opens pages 800/801; pages 800/801: the address
constexpr uint32_t kWakeupData = 18;

// The type and the whole identifier must both match. An M88 PHY with an identifier outside the
// list falls through to the generic paged access.
bool HasTwoSelectors(const pelk_hw* hw) {
    if (hw->phy.type != pelk_phy_m88) return false;
    for (uint32_t id : kTwoSelectorIds) {
        if (id == hw->phy.id) return true;
    }
    return false;
}

// These PHYs take the page in the upper 16 bits of the register offset, so no selector has to be
// saved or restored. Type and identifier are tested together, and another identifier of the same
// type uses the generic access.
bool TakesPageInOffset(const pelk_hw* hw) {
    return (hw->phy.type == pelk_phy_q401 && hw->phy.id == kQ401PhyId) ||
           (hw->phy.type == pelk_phy_q406 && hw->phy.id == kQ406PhyId);
}

// A register behind one of the two page selectors of the M88 PHYs: the
// selector is saved, set, and put back even when the access fails.
template <typename Access>
VEK_STATUS ThroughSelector(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, Access access) {
    // The range check comes before the first access, so a bad register number leaves the selectors
    // untouched.
    if (reg > 31) return VEK_INVALID_PARAMETER;
    const uint32_t selector = reg <= 28 ? 22 : 29;
    // Register 22 holds an 8-bit page and register 29 a 6-bit one; higher bits of the page are
    // dropped, so page 0x141 selects 0x41 for registers 0-28 and 0x01 for 29-31.
    // _VekHaptExtractPhyPage uses the same two masks.
    const uint16_t page_bits = static_cast<uint16_t>(reg <= 28 ? page & 0xFF : page & 0x3F);
    uint16_t saved = 0;
    // Without the old selector value there would be nothing to put back, so a failed read ends the
    // call before the page changes.
    VEK_STATUS status = VekReadPhyRegister16(handle, selector, &saved);
    if (status != VEK_SUCCESS) return status;
    status = VekWritePhyRegister16(handle, selector, page_bits);
    if (status != VEK_SUCCESS) return status;
    // The status of the access is kept aside because the restore that follows must not replace it;
    // the caller learns how its own read or write went.
    const VEK_STATUS result = access(reg);
    (void)VekWritePhyRegister16(handle, selector, saved);
    return result;
}

// The wake-up pages go through the engine's own MDI access, at address 1,
// under the PHY lock.
VEK_STATUS WakeupFailure(pelk_hw* hw, const char* message, int32_t error) {
    // Call this only with the PHY lock held: it releases the lock and returns the error, so the
    // caller can leave with a single return statement.
    VekMaskedDebugPrint(kWakeupErrorTrace, "%s", message);
    pelk_release_phy(hw);
    return static_cast<VEK_STATUS>(error);
}

// The failure texts take no value, since after a failed read there is none worth printing. The
// direction picks the wording, and one helper serves both paged calls.
void LogPagedAccess(bool read, VEK_STATUS status, uint32_t page, uint32_t reg, uint16_t value) {
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kPagedTrace, read ? "FAILED to read PHY Register Page %d, offset 0x%08x\n"
                                              : "FAILED to write PHY Register Page %d, offset 0x%08x\n",
                            static_cast<int>(page), reg);
    } else {
        VekMaskedDebugPrint(kPagedTrace, read ? "Read PHY Register Page %d, offset 0x%08x = 0x%04x\n"
                                              : "Write PHY Register Page %d, offset 0x%08x = 0x%04x\n",
                            static_cast<int>(page), reg, value);
    }
}

}  // namespace

extern "C" {

// An identifier of 0 after the set-up means no PHY was identified, and the answer is then
// kNoPhyAddress, just as for an invalid handle. The parameters have to be initialized first, or a
// PHY not yet probed would look absent.
uint32_t _VekHaptGetPhyAddress(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr) return kNoPhyAddress;
    _VekHaptInitPhyParamsIfNeeded(handle);
    const pelk_hw* hw = VekHaptHw(handle);
    return hw->phy.id == 0 ? kNoPhyAddress : hw->phy.addr;
}

VEK_STATUS _VekHaptGetPhyId(VEK_ADAPTER_HANDLE handle, uint32_t* id) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr || id == nullptr) return VEK_INVALID_PARAMETER;
    // The identifier is filled in on demand. If it is still 0 afterwards, the 0 is handed out with
    // VEK_SUCCESS, so callers must test the value as well as the status.
    _VekHaptInitPhyParamsIfNeeded(handle);
    *id = VekHaptHw(handle)->phy.id;
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptSetPhyAddress(VEK_ADAPTER_HANDLE handle, uint32_t address) {
    if (VEK_HANDLE_VALID(handle) && VekHaptHw(handle) != nullptr && address < kPhyAddresses) {
        VekHaptHw(handle)->phy.addr = address;
    }
    return VEK_INVALID_PARAMETER;
}

// Tells whether reg is a page selector for this kind of PHY and, if so, reduces *value from the
// raw register content to the page number. For a PHY in the default case, 0x6420 in register 31
// becomes 0x6420 >> 5 = 801. On FALSE *value is unchanged.
BOOLEAN _VekHaptExtractPhyPage(VEK_ADAPTER_HANDLE handle, uint16_t reg, uint16_t* value) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr || value == nullptr) return FALSE;
    switch (VekHaptHw(handle)->phy.type) {
        case pelk_phy_m88:
            if (reg == 22) *value &= 0xFF;
            else if (reg == 29) *value &= 0x3F;
            else return FALSE;
            return TRUE;
        // Register 22 holds the plain page number on this PHY, so the value needs no masking or
        // shifting.
        case pelk_phy_q401:
            return reg == 22 ? TRUE : FALSE;
        default:
            if (reg != 31) return FALSE;
            *value = static_cast<uint16_t>(*value >> 5);
            return TRUE;
    }
}

// Picks one of four ways to reach a paged register: the wake-up sequence, a saved and restored
// selector, the page packed into the offset, or the generic access. _VekHaptWritePhyRegister16Ex
// makes the same choice in the same order, and the two must stay in step or a value would be
// written by one scheme and read back by another.
VEK_STATUS _VekHaptReadPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, uint16_t* value) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    _VekHaptInitPhyParamsIfNeeded(handle);  // the page scheme follows the PHY kind
    const pelk_hw* hw = VekHaptHw(handle);
    // Only pages 800 and 801 need the special sequence; the other pages of this PHY end in the
    // generic access at the bottom.
    if (hw->phy.type == pelk_phy_zk && (page == kWakeupPage800 || page == kWakeupPage801)) {
        const VEK_STATUS status = _VekHaptAccessPhyWakeupRegister(handle, reg, value, TRUE, page == kWakeupPage801);
        LogPagedAccess(true, status, page, reg, *value);
        return status;
    }
    if (HasTwoSelectors(hw)) {
        // The lambda receives the register number alone, because by then the page is already in
        // the selector.
        return ThroughSelector(handle, page, reg, [&](uint32_t target) { return VekReadPhyRegister16(handle, target, value); });
    }
    // Page 2, register 21 becomes offset 0x00020015. The mask keeps stray upper bits of reg out of
    // the page half.
    if (TakesPageInOffset(hw)) return VekReadPhyRegister16(handle, (page << 16) | (reg & 0xFFFF), value);
    return _VekGenericReadPhyRegister16Ex(handle, page, reg, value);
}

VEK_STATUS _VekHaptWritePhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, uint16_t value) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    _VekHaptInitPhyParamsIfNeeded(handle);  // the page scheme follows the PHY kind
    const pelk_hw* hw = VekHaptHw(handle);
    if (hw->phy.type == pelk_phy_zk && (page == kWakeupPage800 || page == kWakeupPage801)) {
        // The address is that of the by-value parameter, and with FALSE for read the wake-up
        // access only takes the value from it, so the caller's data cannot change.
        const VEK_STATUS status = _VekHaptAccessPhyWakeupRegister(handle, reg, &value, FALSE, page == kWakeupPage801);
        LogPagedAccess(false, status, page, reg, value);
        return status;
    }
    if (HasTwoSelectors(hw)) {
        return ThroughSelector(handle, page, reg, [&](uint32_t target) { return VekWritePhyRegister16(handle, target, value); });
    }
    if (TakesPageInOffset(hw)) return VekWritePhyRegister16(handle, (page << 16) | (reg & 0xFFFF), value);
    return _VekGenericWritePhyRegister16Ex(handle, page, reg, value);
}

// Page 769 register 17 bit 2 opens the wake-up pages; the register is put
// back as it was found. Errors are the shared code's (negative) statuses.
VEK_STATUS _VekHaptAccessPhyWakeupRegister(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value, uint8_t read,
                                           uint8_t page_801) {
    // A bad handle and a missing hw both end up as a null hw, so one test covers them. No lock has
    // been taken at this point.
    pelk_hw* hw = VEK_HANDLE_VALID(handle) ? VekHaptHw(handle) : nullptr;
    if (hw == nullptr || value == nullptr) return VEK_INVALID_PARAMETER;
    // After this succeeds, each way out must release the PHY: the failures do so through
    // WakeupFailure and the success at the end. A failed acquire returns directly, as there is
    // nothing to release.
    int32_t error = pelk_acquire_phy(hw);
    if (error != PELK_SUCCESS) {
        VekMaskedDebugPrint(kWakeupErrorTrace, "Couldnt acquire PHY\n");
        return static_cast<VEK_STATUS>(error);
    }
    hw->phy.addr = 1;
    uint16_t saved = 0;
    error = pelk_write_phy_reg_mdic(hw, kPageSelect, kSelectPage769);
    if (error == PELK_SUCCESS) error = pelk_read_phy_reg_mdic(hw, kWakeupControl, &saved);
    if (error != PELK_SUCCESS) return WakeupFailure(hw, "Couldnt read PHY page 769\n", error);
    // The mask 0xFFCF clears bits 4 and 5, and bit 2 is set by a separate write afterwards. A
    // saved value of 0x0031 is written as 0x0001 and then as 0x0005, while saved itself stays
    // intact for the restore.
    const uint16_t cleared = static_cast<uint16_t>(saved & 0xFFCF);
    error = pelk_write_phy_reg_mdic(hw, kWakeupControl, cleared);
    if (error != PELK_SUCCESS) return WakeupFailure(hw, "Couldnt clear PHY page 769 bit 4\n", error);
    error = pelk_write_phy_reg_mdic(hw, kWakeupControl, static_cast<uint16_t>(cleared | 0x0004));
    if (error != PELK_SUCCESS) return WakeupFailure(hw, "Couldnt write PHY page 769 bit 2\n", error);
    // From here register 17 no longer means the control register of page 769 but the address
    // register of the wake-up page, so the page must be switched before reg is written to it.
    error = pelk_write_phy_reg_mdic(hw, kPageSelect, page_801 ? kSelectPage801 : kSelectPage800);
    if (error == PELK_SUCCESS) error = pelk_write_phy_reg_mdic(hw, kWakeupControl, static_cast<uint16_t>(reg));
    if (error != PELK_SUCCESS) return WakeupFailure(hw, "Couldnt write address opcode to page 800\n", error);
    error = read ? pelk_read_phy_reg_mdic(hw, kWakeupData, value) : pelk_write_phy_reg_mdic(hw, kWakeupData, *value);
    if (error != PELK_SUCCESS) return WakeupFailure(hw, "Couldnt read data value from page 800\n", error);
    // The page goes back to 769 before saved is written; on page 800 or 801 the same write to
    // register 17 would only set an address.
    error = pelk_write_phy_reg_mdic(hw, kPageSelect, kSelectPage769);
    if (error == PELK_SUCCESS) error = pelk_write_phy_reg_mdic(hw, kWakeupControl, saved);
    // A failure here is reported although the data access has already happened: a read has filled
    // *value and a write has reached the PHY.
    if (error != PELK_SUCCESS) return WakeupFailure(hw, "Couldnt clear PHY page 769 bit 2\n", error);
    pelk_release_phy(hw);
    return VEK_SUCCESS;
}

// Mode 2 (page 1 register 5 bit 15) and mode 3 (page 1 register 17 bit 10)
// say fiber when the bit is set.
VEK_STATUS _VekHaptSetMediaTypeFromPhy(VEK_ADAPTER_HANDLE handle, uint16_t mode) {
    // The handle is not tested here, so callers must pass a valid one with its hw in place.
    pelk_hw* hw = VekHaptHw(handle);
    uint32_t reg = 0;
    uint16_t bit = 0;
    if (mode == 2) {
        reg = 5;
        bit = 0x8000;
    } else if (mode == 3) {
        reg = 17;
        bit = 0x0400;
    } else {
        VekMaskedDebugPrint(kLinkStateTrace, "Incorrect PHY mode.\n");
        return VEK_INVALID_PARAMETER;
    }
    // Starting from 0 makes copper the result whenever the read leaves the value untouched.
    uint16_t value = 0;
    VekReadPhyRegister16Ex(handle, 1, reg, &value);
    hw->phy.media_type = (value & bit) != 0 ? pelk_media_type_fiber : pelk_media_type_copper;
    return VEK_SUCCESS;
}

}  // extern "C"

namespace {

using namespace hapt;

// Each conditional slot has two rows, one with the function under If and one with nullptr under
// Unless for the same fact. Exactly one of them applies to a device, so a slot its part lacks is
// cleared on purpose and does not keep an earlier pointer. A new conditional slot needs both rows.
constexpr SlotRow kLinkAndPhySlotRows[] = {
    {VEK_SLOT(ResetLink, _VekHaptResetLink)},
    {VEK_SLOT(GetLinkState, _VekHaptGetLinkState)},
    {VEK_SLOT(SetLineLoopback, _VekHaptSetLineLoopback)},
    {VEK_SLOT(ResetPhy, _VekHaptResetPhy)},
    {VEK_SLOT(GetAdapterStatistics, _VekHaptGetAdapterStatistics)},
    {VEK_SLOT(ClearAdapterStatistics, _VekHaptClearAdapterStatistics)},
    {VEK_SLOT(BlinkAdapterLed, _VekHaptBlinkAdapterLed)},
    {VEK_SLOT(ToggleAdapterLed, _VekHaptToggleAdapterLed)},
    {VEK_SLOT(GetPhyAddress, _VekHaptGetPhyAddress)},
    {VEK_SLOT(GetPhyId, _VekHaptGetPhyId)},
    {VEK_SLOT(SetPhyAddress, _VekHaptSetPhyAddress)},
    {VEK_SLOT(ExtractPhyPage, _VekHaptExtractPhyPage)},
    {VEK_SLOT(ReadPhyRegister16Ex, _VekHaptReadPhyRegister16Ex)},
    {VEK_SLOT(WritePhyRegister16Ex, _VekHaptWritePhyRegister16Ex)},
    {VEK_SLOT(GetOverheatingMitigation, _VekQ410GetOverheatingMitigation), If(Q410Class)},
    {VEK_SLOT(GetOverheatingMitigation, nullptr), Unless(Q410Class)},
    {VEK_SLOT(ReadThermalData, _VekQ410ReadThermalData), If(Q410Class)},
    {VEK_SLOT(ReadThermalData, nullptr), Unless(Q410Class)},
    // The mPHY is the Q411's alone.
    {VEK_SLOT(ReadMphyRegister32, _VekHaptReadMphyRegister32), If(IsQ411)},
    {VEK_SLOT(ReadMphyRegister32, nullptr), Unless(IsQ411)},
    {VEK_SLOT(WriteMphyRegister32, _VekHaptWriteMphyRegister32), If(IsQ411)},
    {VEK_SLOT(WriteMphyRegister32, nullptr), Unless(IsQ411)},
    {VEK_SLOT(SetMphyGbeMode, _VekHaptSetMphyGbeMode), If(IsQ411)},
    {VEK_SLOT(SetMphyGbeMode, nullptr), Unless(IsQ411)},
    {VEK_SLOT(SetMphySapisMode, _VekHaptSetMphySapisMode), If(IsQ411)},
    {VEK_SLOT(SetMphySapisMode, nullptr), Unless(IsQ411)},
    {VEK_SLOT(SetMphyLoopbackInSapisMode, _VekHaptSetMphyLoopbackInSapisMode), If(IsQ411)},
    {VEK_SLOT(SetMphyLoopbackInSapisMode, nullptr), Unless(IsQ411)},
};
// The table is checked while compiling, so an edit that Sound rejects stops the build and never
// reaches a device.
static_assert(vek_slot_rows::Sound(kLinkAndPhySlotRows));

}  // namespace

// The link, loopback, statistics, LED, thermal, PHY and mPHY slots.
void _VekHaptFillLinkAndPhySlots(VEK_ADAPTER_HANDLE handle, const hapt::SlotFacts& facts) {
    // The facts decide which rows apply, and the results go straight into the handle's function
    // table; the handle must be valid, as it is not tested.
    vek_slot_rows::Fill(kLinkAndPhySlotRows, facts, handle->Functions);
}
