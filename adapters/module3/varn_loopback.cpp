// Loopback places of a 10-gigabit adapter: which one the device is in, and
// leaving one before entering another. Inside the MAC (HLREG0 bit 15, with
// the link forced up); inside the PHY (its PCS or system-interface loopback,
// or the clause-22 control register of a 1 Gb/s PHY); in the transceiver,
// through the analog registers of the Q351 and Q352 and the internal link
// block's sideband registers on the Q503EM parts; and outside, through the
// PHY's external loopback or the Q352's analog settings for a plug. The
// analog register slots share the Q352's paged access with the recipes.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "shared/varn_mac.h"
#include "shared/varn_osdep.h"
#include "shared/varn_parts_early.h"
#include "shared/varn_slot_api.h"
#include "shared/varn_status.h"
#include "shared/varn_type.h"
#include "varn_i.h"
#include "vek_phynvm.h"
#include "vek_private.h"

namespace {

// MACC bit 0 forces the link up on parts other than the Q351 and Q352. ApplyMac and RevertMac
// change it directly, the PHY loopbacks through SetForceLink. The Q351 and Q352 use bit 0 of AUTOC
// for the same purpose, hence the two equal constants.
constexpr uint32_t MACC = 0x04330;
constexpr uint32_t kMacLoopback = 1u << 15;
constexpr uint32_t kForceLink = 1u << 0;
constexpr uint32_t kAutocForceLinkUp = 1u << 0;
constexpr uint32_t kForced1Gb = 0x20;
// Semaphore mask that OnPage and WritePlugSettings both take, so that a page select and the
// accesses that depend on it stay together.
constexpr uint32_t kAnalogLock = 0x8;
// Register number of the page select, not a page number: OnPage writes the wanted page into analog
// register 1.
constexpr uint32_t kAnalogPage = 1;
// Exclusive limit for the callers' page argument: pages 0 to 14 pass, 15 is refused.
constexpr uint32_t kPages = 15;
// Debug print masks: the progress messages use bit 12 alone, the results use bits 12 and 20.
constexpr uint32_t kLoopbackMessages = 0x1000;
constexpr uint32_t kLoopbackResults = 0x101000;

// The Q351's MAC-loopback analog settings: 0x24 bit 4 and the high nibble of
// three lane registers.
constexpr uint32_t kQ351LoopbackControl = 0x24;
// ApplyMac sets the high nibble (0xF0) of these three, and _VekVarnSetLoopbackMode clears it
// again; both walk this one list so that they cannot drift apart.
constexpr uint32_t kQ351LaneRegisters[] = {0x0B, 0x0C, 0x0D};

// These numbers are part of the interface: callers pass them in LoopbackMode and
// _VekVarnGetLoopbackMode hands them back, so renumbering would break both directions.
enum Mode : uint32_t { kNone = 0, kMac = 1, kPhy = 2, kTransceiver = 3, kExternal = 4 };

// Serial-mode field of AUTOC2, bits 17:16. The value 2 there is the SFI setting, and the external
// plug settings are applied and detected only with it.
constexpr uint32_t kAutoc2SerialMask = 3u << 16;
constexpr uint32_t kAutoc2Sfi = 2u << 16;
constexpr uint32_t kPortStride = 0x4000;  // sideband registers of LAN 1
constexpr uint32_t kLaneMode = 0x5054;
constexpr uint32_t kLaneRestart = 1u << 31;
// The restart bit of the lane mode clears when the lane has taken the new
// mode; a part that never clears it answers a time-out, not a hang.
constexpr uint32_t kLaneRestartPolls = 100;
// With 100 polls of 10 microseconds, the delays of a full wait add up to about 1 ms before the
// time-out.
constexpr uint32_t kLaneRestartPollUs = 10;
// PHY types as plain numbers, compared with hw->phy.type through PhyType; they have to stay equal
// to the values the shared code puts in that field.
constexpr uint32_t kPhyCopperTn = 2;
constexpr uint32_t kPhyFwCopper = 3;
constexpr uint32_t kPhyKrBackplane = 4;
constexpr uint32_t kPhyKx4Backplane = 5;
constexpr uint32_t kPhyExtCopper = 7;
constexpr uint32_t kPhyExt1G = 8;
constexpr uint32_t kPhyFwControlled = 28;
constexpr uint32_t kCopperMedia = 0;
constexpr uint32_t kFiberMedia = 1;
constexpr uint32_t kClause22Control = 0;
// Bit 14 is also the loopback bit of the PCS control register (device 3, register 0), so the
// clause-45 paths in ApplyPhy, RevertPhy and CopperLoopbackMode reuse this constant.
constexpr uint32_t kClause22Loopback = 1u << 14;
constexpr uint32_t kClause22Page = 22;
constexpr uint32_t kClause22MacControl = 18;
constexpr uint32_t kPage6ExternalLoopback = 1u << 3;
constexpr uint32_t kExternalLoopbackBit = 1u << 15;  // PHY 1:0xE400
constexpr uint32_t kPhyStateRegister = 0xC800 + 0x10;  // PHY 7
// The link wait in ApplyExternal: 200 tries with 100 microseconds between them, about 20 ms of
// delay plus the time of the link queries.
constexpr uint32_t kLinkWaitTries = 200;
constexpr uint32_t kLinkWaitUs = 100;

// Matches on the PCI device ID where the MAC type is too coarse to pick a recipe.
bool Is(VEK_ADAPTER_HANDLE handle, std::initializer_list<uint16_t> ids) {
    for (uint16_t id : ids) {
        if (handle->DeviceId == id) return true;
    }
    return false;
}

uint32_t PhyType(varn_hw* hw) { return static_cast<uint32_t>(hw->phy.type); }
// PHYs addressed by a bare register number through VekReadPhyRegister16, where the others need a
// device number as well and go through the Ex calls.
bool IsClause22Phy(varn_hw* hw) { return PhyType(hw) == kPhyExt1G || PhyType(hw) == kPhyFwControlled; }

// Sideband registers: a port-relative address names LAN 1's copy 0x4000
// further on.
uint32_t PortRelative(varn_hw* hw, uint32_t reg) { return hw->bus.lan_id == 1 ? reg + kPortStride : reg; }

// The target picks the block behind the sideband. The recipes use target 0; only the KX4 backplane
// code passes others, 2 for its lane block and 1 for its loopback bit.
VEK_STATUS SidebandRead(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t* value, uint32_t target = 0) {
    return VekReadSBNexaRegister32(handle, reg, target, value);
}

// Read, clear, set, write back.
VEK_STATUS SidebandUpdate(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t clear, uint32_t set, uint32_t target = 0) {
    // Nothing is written when the read fails, so a register is never rebuilt from the zero placed
    // here.
    uint32_t value = 0;
    const VEK_STATUS status = SidebandRead(handle, reg, &value, target);
    if (status != VEK_SUCCESS) return status;
    // Clearing comes before setting, so a multi-bit field can be replaced in one call. With clear
    // 0xF00 and set 0xB00, a value of 0x512 becomes 0xB12.
    return VekWriteSBNexaRegister32(handle, reg, target, (value & ~clear) | set);
}

// One step of a sideband recipe on a port-relative register: the bits it
// clears and sets, a plain write of a value, or the wait for the lane mode's
// restart bit.
enum class Step { kUpdate, kWrite, kWaitRestart };
// What the fields mean depends on the kind: kUpdate uses both masks, kWrite takes its whole value
// from `set` and ignores `clear`, and kWaitRestart uses none of them, since WaitLaneRestart names
// its register itself.
struct SidebandStep {
    Step kind;
    uint32_t reg;
    uint32_t clear;
    uint32_t set;
};

// Builders that keep the recipe tables readable. They are constexpr, so the tables are constant
// data. Set and Clear preserve the other bits of the register, while Write replaces it whole.
constexpr SidebandStep Set(uint32_t reg, uint32_t bits) { return {Step::kUpdate, reg, 0, bits}; }
constexpr SidebandStep Clear(uint32_t reg, uint32_t bits) { return {Step::kUpdate, reg, bits, 0}; }
// For example, kSelectLoopback clears 0x20000700 and sets 0x400, so 0x20000100 in the register
// becomes 0x00000400.
constexpr SidebandStep ReplaceBits(uint32_t reg, uint32_t clear, uint32_t set) {
    return {Step::kUpdate, reg, clear, set};
}
constexpr SidebandStep Write(uint32_t reg, uint32_t value) { return {Step::kWrite, reg, 0, value}; }
constexpr SidebandStep WaitRestart() { return {Step::kWaitRestart, kLaneMode, 0, 0}; }

// The interface select of 0x420C: bits 10:8 = 100 with bit 29 clear for the
// loopback, bits 10:8 clear with bit 29 set for the normal path.
constexpr SidebandStep kSelectLoopback = ReplaceBits(0x420C, 0x700u | 1u << 29, 0x400);
constexpr SidebandStep kSelectNormal = ReplaceBits(0x420C, 0x700, 1u << 29);

// Polls the lane mode until bit 31 drops. The first read comes before any delay, so a lane that is
// already done costs nothing.
VEK_STATUS WaitLaneRestart(VEK_ADAPTER_HANDLE handle, varn_hw* hw) {
    for (uint32_t poll = 0; poll < kLaneRestartPolls; ++poll) {
        uint32_t value = 0;
        if (SidebandRead(handle, PortRelative(hw, kLaneMode), &value) != VEK_SUCCESS) return VEK_SUCCESS;
        if ((value & kLaneRestart) == 0) return VEK_SUCCESS;
        VekDelayMicroseconds(kLaneRestartPollUs);
    }
    return VEK_TIMEOUT;
}

// Runs the steps in order; with `stop_on_failure` the first failure is the
// answer, else every step is tried and the answer is 0.
template <size_t N>
VEK_STATUS RunSideband(VEK_ADAPTER_HANDLE handle, varn_hw* hw, const SidebandStep (&steps)[N], bool stop_on_failure) {
    // The table's order is the hardware's order. A stop in the middle leaves the earlier steps
    // applied; nothing here rolls them back.
    for (const SidebandStep& step : steps) {
        // Recipes hold LAN 0 addresses and are shifted here, once for all kinds of step. On LAN 1
        // a step for 0x5900 goes to 0x9900.
        const uint32_t reg = PortRelative(hw, step.reg);
        VEK_STATUS status = VEK_SUCCESS;
        switch (step.kind) {
            case Step::kUpdate:
                status = SidebandUpdate(handle, reg, step.clear, step.set);
                break;
            case Step::kWrite:
                status = VekWriteSBNexaRegister32(handle, reg, 0, step.set);
                break;
            case Step::kWaitRestart:
                status = WaitLaneRestart(handle, hw);
                break;
        }
        if (status != VEK_SUCCESS && stop_on_failure) return status;
    }
    return VEK_SUCCESS;
}

// Recipe for device 0x15C4. The lane is restarted twice, first with bit 6 of the lane mode set and
// again after the 0x4100 bits. A wait follows each restart because later steps count on the lane
// having taken its new mode.
constexpr SidebandStep kApplyB[] = {
    kSelectLoopback,        Set(kLaneMode, 0x40),   Set(kLaneMode, kLaneRestart), WaitRestart(),
    Set(0x5900, 1u << 31),  Set(0x4100, 0x0600),    Set(kLaneMode, kLaneRestart), WaitRestart(),
    Set(0x5900, 1u << 31),  Set(0x4228, 0x8),       kSelectLoopback,              Set(0x4010, 0x0800),
    Set(0x4B00, 0x4),       Set(0x4294, 0x80),      Set(0x4224, 0x400000),
};
constexpr SidebandStep kRevertB[] = {
    Clear(0x4228, 0x8),   kSelectNormal,       Clear(0x4010, 0x0800),
    Clear(0x4B00, 0x4),   Clear(0x4294, 0x80), Clear(0x4224, 0x400000),
};
// Recipe for devices 0x15C6 and 0x15C7. Bit 0x0400 of 0x4010 is also what _VekVarnGetLoopbackMode
// reads back, so it must stay part of this pair and of the next one.
constexpr SidebandStep kApplyC[] = {Set(0x4010, 0x0400), Set(0x5900, 0x1)};
constexpr SidebandStep kRevertC[] = {Clear(0x4010, 0x0400), Clear(0x5900, 0x1)};
// Recipe for devices 0x15C2 and 0x15C3. Register 0x5900 is written whole in both directions, 1 on
// entry and 0x254 on leaving, so none of its earlier bits survive.
constexpr SidebandStep kApplyD[] = {Set(kLaneMode, 0x40), Set(0x4010, 0x0400), Write(0x5900, 1),
                                    Set(0x4100, 0x0600)};
constexpr SidebandStep kRevertD[] = {Clear(0x4010, 0x0400), Write(0x5900, 0x254), Set(0x4100, 0x0400),
                                     Clear(kLaneMode, 0x60)};
// Recipe for the KR backplane on the Q503EM_X. Bit 17 of 0x4E08 (0x20000) doubles as the marker
// FiberLoopbackMode looks for. Both directions end by setting bit 31 of 0x420C, after the
// interface select in that same register has changed.
constexpr SidebandStep kApplyF[] = {
    kSelectLoopback,     Set(0x4B00, 0x4),    Set(0x4E08, 0x20000), Set(0x4100, 0x0600),
    Set(0x4010, 0x0800), Set(0x4C18, 0x40),   Set(0x420C, 1u << 31),
};
constexpr SidebandStep kRevertF[] = {
    kSelectNormal,         Clear(0x4B00, 0x4),  Clear(0x4E08, 0x20000), Clear(0x4100, 0x0600),
    Clear(0x4010, 0x0800), Clear(0x4C18, 0x40), Set(0x420C, 1u << 31),
};
// The KX4 backplane PHY's lane block (target 2, not port-relative) and its
// loopback bit (target 1).
constexpr uint32_t kKx4Lane = 0x004C;
constexpr uint32_t kKx4Control = 0x4000;
constexpr uint32_t kKx4Loopback = 0x20;

// The two parts that force the link through AUTOC and have analog registers; elsewhere MAC
// loopback uses MACC.
bool IsQ35x(VEK_ADAPTER_HANDLE handle) {
    return handle->MacType == VEK_MAC_VARN_Q351 || handle->MacType == VEK_MAC_VARN_Q352;
}

// Read, clear, set, write back on an analog register. It takes no semaphore and selects no page,
// so on the Q352 it has to run inside OnPage; the Q351 has no pages and calls it directly.
int32_t UpdateAnalog(varn_hw* hw, uint32_t reg, uint8_t clear, uint8_t set) {
    uint8_t value = 0;
    int32_t status = varn_read_analog_reg8(hw, reg, &value);
    if (status != VARN_SUCCESS) return status;
    return varn_write_analog_reg8(hw, reg, static_cast<uint8_t>((value & ~clear) | set));
}

// A Q352 analog access: the semaphore held, the page selected first.
template <typename Access>
int32_t OnPage(varn_hw* hw, uint32_t page, Access access) {
    // Page select and access share one hold of the semaphore. Otherwise another holder could
    // change the page in between, and the access would reach the same register number on a
    // different page.
    int32_t status = varn_acquire_swfw_semaphore(hw, kAnalogLock);
    if (status != VARN_SUCCESS) return status;
    status = varn_write_analog_reg8(hw, kAnalogPage, static_cast<uint8_t>(page));
    // The access runs only if the page was selected. The semaphore is released on either path, and
    // the page stays selected afterwards, so no later access may assume a page.
    if (status == VARN_SUCCESS) status = access();
    varn_release_swfw_semaphore(hw, kAnalogLock);
    return status;
}

// Software record of the mode. Decisions in _VekVarnSetLoopbackMode rest on the hardware's state,
// not on this field.
void SetCurrent(VEK_ADAPTER_HANDLE handle, uint32_t mode) { VarnInterface(handle)->LoopbackMode = mode; }

// The link-mode select back from the original AUTOC, restart set.
void RestoreLinkMode(varn_hw* hw, uint32_t clear_also) {
    // Only the link-mode field comes from orig_autoc; the other bits keep their present values.
    // `clear_also` names extra bits the loopback had set: the force-link bit after MAC loopback,
    // none after transceiver loopback.
    const uint32_t autoc = varn_read_reg(hw, VARN_AUTOC);
    varn_write_reg(hw, VARN_AUTOC,
                   (autoc & ~(VARN_AUTOC_LMS_MASK | clear_also)) | (hw->mac.orig_autoc & VARN_AUTOC_LMS_MASK) |
                       VARN_AUTOC_AN_RESTART);
}

// Forces the link up first and then closes the loop in HLREG0, since with the loop inside the MAC
// no partner is there to bring the link up. The record is changed only after the steps have
// succeeded.
VEK_STATUS ApplyMac(VEK_ADAPTER_HANDLE handle, varn_hw* hw) {
    VekMaskedDebugPrint(kLoopbackMessages, "Entering MAC loopback\n");
    if (!IsQ35x(handle)) {
        varn_write_reg(hw, MACC, varn_read_reg(hw, MACC) | kForceLink);
        varn_write_reg(hw, VARN_HLREG0, varn_read_reg(hw, VARN_HLREG0) | kMacLoopback);
    } else {
        // The link-mode field becomes 0 for a forced 1 Gb/s setting and 1 (0x2000) for any other
        // speed.
        const uint32_t lms = handle->LinkSettings.ForcedSpeedDuplex == kForced1Gb ? 0u : 1u << 13;
        const uint32_t autoc = varn_read_reg(hw, VARN_AUTOC);
        varn_write_reg(hw, VARN_AUTOC,
                       (autoc & ~VARN_AUTOC_LMS_MASK) | lms | VARN_AUTOC_AN_RESTART | kAutocForceLinkUp);
        // The Q352 follows its AUTOC writes with a pipeline reset throughout this code; the result
        // is not part of the answer.
        if (handle->MacType == VEK_MAC_VARN_Q352) (void)varn_reset_pipeline_q352(hw);
        varn_write_reg(hw, VARN_HLREG0, varn_read_reg(hw, VARN_HLREG0) | kMacLoopback);
        if (handle->MacType == VEK_MAC_VARN_Q351) {
            // Bit 4 marks the analog side of MAC loopback. Bit 0 of the same register belongs to
            // the transceiver loopback, so the two can be told apart and cleared separately.
            int32_t status = UpdateAnalog(hw, kQ351LoopbackControl, 0, 0x10);
            for (uint32_t reg : kQ351LaneRegisters) {
                // After the first failure the remaining lanes are passed over, and that failure is
                // the answer.
                if (status == VARN_SUCCESS) status = UpdateAnalog(hw, reg, 0, 0xF0);
            }
            if (status != VARN_SUCCESS) return static_cast<VEK_STATUS>(status);
        }
    }
    VekMaskedDebugPrint(kLoopbackResults, "Applied MAC loopback mode.\n");
    SetCurrent(handle, kMac);
    return VEK_SUCCESS;
}

// Opens the loop in HLREG0 before the forced link is lifted, the reverse of ApplyMac. The Q351's
// analog bits are not touched here; _VekVarnSetLoopbackMode clears them at its start.
VEK_STATUS RevertMac(VEK_ADAPTER_HANDLE handle, varn_hw* hw) {
    varn_write_reg(hw, VARN_HLREG0, varn_read_reg(hw, VARN_HLREG0) & ~kMacLoopback);
    if (!IsQ35x(handle)) {
        varn_write_reg(hw, MACC, varn_read_reg(hw, MACC) & ~kForceLink);
    } else {
        RestoreLinkMode(hw, kAutocForceLinkUp);
        if (handle->MacType == VEK_MAC_VARN_Q352) (void)varn_reset_pipeline_q352(hw);
    }
    VekMaskedDebugPrint(kLoopbackResults, "Cleared MAC loopback mode.\n");
    return VEK_SUCCESS;
}

// Picks a recipe by MAC type, then device ID, then PHY type. RevertTransceiver tests in the same
// order, and the two must stay aligned so that each recipe meets its own undo.
VEK_STATUS ApplyTransceiver(VEK_ADAPTER_HANDLE handle, varn_hw* hw) {
    if (handle->MacType == VEK_MAC_VARN_Q351) {
        VekMaskedDebugPrint(kLoopbackMessages, "Setting up Ombrel loopback\n");
        // Two bits make the Q351's loopback: bit 0 of 0x24, which FiberLoopbackMode later reads
        // back, and bit 4 of 0x07.
        int32_t status = UpdateAnalog(hw, 0x24, 0, 0x01);
        if (status == VARN_SUCCESS) status = UpdateAnalog(hw, 0x07, 0, 0x10);
        if (status != VARN_SUCCESS) return static_cast<VEK_STATUS>(status);
        SetCurrent(handle, kTransceiver);
        return VEK_SUCCESS;
    }
    if (handle->MacType == VEK_MAC_VARN_Q352) {
        VekMaskedDebugPrint(kLoopbackMessages, "Setting up Tarvo loopback\n");
        const uint32_t autoc = varn_read_reg(hw, VARN_AUTOC);
        // Link mode 3 (0x6000) replaces the present one before the analog loopback is closed. The
        // restart bit ends up set whatever it was before.
        varn_write_reg(hw, VARN_AUTOC,
                       (autoc & ~(VARN_AUTOC_LMS_MASK | VARN_AUTOC_AN_RESTART)) | (3u << 13) | VARN_AUTOC_AN_RESTART);
        (void)varn_reset_pipeline_q352(hw);
        // Both registers are on page 4, so they share one page select and one hold of the
        // semaphore. Bit 1 of 0x86 is the one FiberLoopbackMode tests.
        const int32_t status = OnPage(hw, 4, [hw] {
            int32_t result = UpdateAnalog(hw, 0x86, 0, 0x02);
            if (result == VARN_SUCCESS) result = UpdateAnalog(hw, 0x00, 0, 0x01);
            return result;
        });
        VekMaskedDebugPrint(kLoopbackResults, "Applied transceiver loopback mode.\n");
        SetCurrent(handle, kTransceiver);
        return static_cast<VEK_STATUS>(status);
    }
    if (Is(handle, {0x15C4})) return RunSideband(handle, hw, kApplyB, true);
    if (Is(handle, {0x15C6, 0x15C7})) return RunSideband(handle, hw, kApplyC, true);
    if (Is(handle, {0x15C2, 0x15C3})) return RunSideband(handle, hw, kApplyD, true);
    // The MAC type alone does not decide here, because this recipe is for the KR lanes; other PHYs
    // on the same MAC go on to the tests below.
    if (handle->MacType == VEK_MAC_VARN_Q503EM_X && PhyType(hw) == kPhyKrBackplane) {
        (void)RunSideband(handle, hw, kApplyF, false);
        SetCurrent(handle, kTransceiver);
        return VEK_SUCCESS;
    }
    // Bits 11:8 of the lane block become 1011 and bit 29 is cleared. RevertTransceiver turns this
    // round: bits 11:8 become 0 and bit 29 is set.
    if (PhyType(hw) == kPhyKx4Backplane) {
        (void)SidebandUpdate(handle, kKx4Lane, 0xF00u | 1u << 29, 0xB00, 2);
        (void)SidebandUpdate(handle, PortRelative(hw, kKx4Control), 0, kKx4Loopback, 1);
        SetCurrent(handle, kTransceiver);
        return VEK_SUCCESS;
    }
    return VEK_NOT_IMPLEMENTED;
}

// Undoes ApplyTransceiver under the same sequence of tests; a part without a recipe answers
// VEK_NOT_IMPLEMENTED in both.
VEK_STATUS RevertTransceiver(VEK_ADAPTER_HANDLE handle, varn_hw* hw) {
    if (handle->MacType == VEK_MAC_VARN_Q351) {
        VekMaskedDebugPrint(kLoopbackMessages, "Clearing Ombrel loopback\n");
        int32_t status = UpdateAnalog(hw, 0x24, 0x01, 0);
        if (status == VARN_SUCCESS) status = UpdateAnalog(hw, 0x07, 0x10, 0);
        return static_cast<VEK_STATUS>(status);
    }
    if (handle->MacType == VEK_MAC_VARN_Q352) {
        VekMaskedDebugPrint(kLoopbackMessages, "Clearing Tarvo loopback\n");
        // The analog loop is opened first and the original link mode restored after it, the
        // reverse of entering. The link mode goes back even if the analog step failed, and the
        // analog status is still the answer.
        const int32_t status = OnPage(hw, 4, [hw] {
            int32_t result = UpdateAnalog(hw, 0x86, 0x02, 0);
            if (result == VARN_SUCCESS) result = UpdateAnalog(hw, 0x00, 0x01, 0);
            return result;
        });
        RestoreLinkMode(hw, 0);
        (void)varn_reset_pipeline_q352(hw);
        VekMaskedDebugPrint(kLoopbackResults, "Cleared transceiver loopback mode.\n");
        return static_cast<VEK_STATUS>(status);
    }
    if (Is(handle, {0x15C4})) return RunSideband(handle, hw, kRevertB, true);
    if (Is(handle, {0x15C6, 0x15C7})) return RunSideband(handle, hw, kRevertC, true);
    if (Is(handle, {0x15C2, 0x15C3})) return RunSideband(handle, hw, kRevertD, true);
    if (handle->MacType == VEK_MAC_VARN_Q503EM_X && PhyType(hw) == kPhyKrBackplane) {
        (void)RunSideband(handle, hw, kRevertF, false);
        return VEK_SUCCESS;
    }
    if (PhyType(hw) == kPhyKx4Backplane) {
        (void)SidebandUpdate(handle, kKx4Lane, 0xF00, 1u << 29, 2);
        (void)SidebandUpdate(handle, PortRelative(hw, kKx4Control), kKx4Loopback, 0, 1);
        return VEK_SUCCESS;
    }
    return VEK_NOT_IMPLEMENTED;
}

// ---- PHY loopback ----------------------------------------------------------------

VEK_STATUS UpdatePhy(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t clear, uint16_t set) {
    uint16_t value = 0;
    const VEK_STATUS status = VekReadPhyRegister16Ex(handle, device, reg, &value);
    if (status != VEK_SUCCESS) return status;
    return VekWritePhyRegister16Ex(handle, device, reg, static_cast<uint16_t>((value & ~clear) | set));
}

// Same update for the clause-22 PHYs. It works on whichever page is selected, so paged registers
// go through UpdatePage6.
VEK_STATUS UpdateClause22(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t clear, uint16_t set) {
    uint16_t value = 0;
    const VEK_STATUS status = VekReadPhyRegister16(handle, reg, &value);
    if (status != VEK_SUCCESS) return status;
    return VekWritePhyRegister16(handle, reg, static_cast<uint16_t>((value & ~clear) | set));
}

// Register 18 of page 6 of a 1 Gb/s PHY, the page register saved and put
// back around it: the answer is the last write's status.
VEK_STATUS UpdatePage6(VEK_ADAPTER_HANDLE handle, uint16_t clear, uint16_t set) {
    uint16_t page = 0;
    VEK_STATUS status = VekReadPhyRegister16(handle, kClause22Page, &page);
    if (status != VEK_SUCCESS) return status;
    status = VekWritePhyRegister16(handle, kClause22Page, 6);
    if (status == VEK_SUCCESS) status = UpdateClause22(handle, kClause22MacControl, clear, set);
    // The old page is put back even when the update failed, as later plain register accesses would
    // otherwise land on page 6. The first failure wins over the status of this write.
    const VEK_STATUS restored = VekWritePhyRegister16(handle, kClause22Page, page);
    return status != VEK_SUCCESS ? status : restored;
}

// The same PHY types that CopperLoopbackMode can report as kPhy. Keep the two in step, or a mode
// could be detected that RevertPhy refuses to leave.
bool HasPhyLoopback(varn_hw* hw) {
    const uint32_t type = PhyType(hw);
    return type == kPhyCopperTn || type == kPhyFwCopper || type == kPhyExtCopper || IsClause22Phy(hw);
}

// Changes bit 0 of MACC only, leaving the rest of the register as read.
void SetForceLink(varn_hw* hw, bool on) {
    const uint32_t macc = varn_read_reg(hw, MACC);
    varn_write_reg(hw, MACC, on ? macc | kForceLink : macc & ~kForceLink);
}

// Three ways in: the system-interface loopback on the Q503, the clause-22 control register, and
// the PCS loopback on the rest. Where the link is forced, that happens only after the PHY write
// succeeded, so a failed write returns with MACC untouched.
VEK_STATUS ApplyPhy(VEK_ADAPTER_HANDLE handle, varn_hw* hw) {
    if (!HasPhyLoopback(hw)) return VEK_NOT_IMPLEMENTED;
    VEK_STATUS status = VEK_SUCCESS;
    if (handle->MacType == VEK_MAC_VARN_Q503) {
        VekMaskedDebugPrint(kLoopbackMessages, "Setting up PHY System Interface - System Loopback\n");
        // 0x0803 is bits 11, 1 and 0 together. CopperLoopbackMode checks only bit 11 (0x0800) to
        // recognise this mode.
        status = UpdatePhy(handle, 0x1E, 0xC47A, 0, 0x0803);
        if (status != VEK_SUCCESS) return status;
        SetForceLink(hw, true);
    } else if (IsClause22Phy(hw)) {
        VekMaskedDebugPrint(kLoopbackMessages, "Setting M88E1500 PHY into loopback at 1000 Mbps\n");
        status = UpdateClause22(handle, kClause22Control, 0, kClause22Loopback);
        // On the Q503EM_A the MAC's lane has to follow the PHY. Bits 30:28 of the lane mode become
        // 2, and bit 31 in 0xA0000000 restarts the lane. RevertPhy writes 0xC0000000, which is 4
        // in the same field, again with the restart.
        if (handle->MacType == VEK_MAC_VARN_Q503EM_A) {
            (void)SidebandUpdate(handle, PortRelative(hw, kLaneMode), 0x70000000, 0xA0000000);
        }
    } else {
        VekMaskedDebugPrint(kLoopbackMessages, "Setting up PHY 10G PCS DSQ System Loopback\n");
        status = UpdatePhy(handle, 3, 0x0000, 0, kClause22Loopback);
        if (status != VEK_SUCCESS) return status;
        // Relies on the order of the MAC type values: the Q502 and whatever is numbered after it
        // get the forced link, lower ones do not.
        if (handle->MacType >= VEK_MAC_VARN_Q502) SetForceLink(hw, true);
    }
    // This PHY type gets four seconds to settle before the mode is reported as applied, so the
    // caller blocks for that long.
    if (PhyType(hw) == kPhyCopperTn) VekDelayMilliseconds(4000);
    VekMaskedDebugPrint(kLoopbackResults, "Applied PHY loopback mode.\n");
    SetCurrent(handle, kPhy);
    return status;
}

// Mirrors ApplyPhy branch by branch, lifting the forced link before the PHY's loopback bits are
// cleared. The results of the register writes are dropped, so a PHY with a loopback always answers
// success.
VEK_STATUS RevertPhy(VEK_ADAPTER_HANDLE handle, varn_hw* hw) {
    if (!HasPhyLoopback(hw)) return VEK_NOT_IMPLEMENTED;
    if (handle->MacType == VEK_MAC_VARN_Q503) {
        SetForceLink(hw, false);
        (void)UpdatePhy(handle, 0x1E, 0xC47A, 0x0803, 0);
    } else if (IsClause22Phy(hw)) {
        (void)UpdateClause22(handle, kClause22Control, kClause22Loopback, 0);
        if (handle->MacType == VEK_MAC_VARN_Q503EM_A) {
            (void)SidebandUpdate(handle, PortRelative(hw, kLaneMode), 0x70000000, 0xC0000000);
        }
    } else {
        VekMaskedDebugPrint(kLoopbackMessages, "Undo PHY 10G PCS DSQ System Loopback\n");
        if (handle->MacType >= VEK_MAC_VARN_Q502) SetForceLink(hw, false);
        (void)UpdatePhy(handle, 3, 0x0000, kClause22Loopback, 0);
    }
    VekMaskedDebugPrint(kLoopbackResults, "Cleared PHY loopback mode.\n");
    return VEK_SUCCESS;
}

// ---- External loopback -----------------------------------------------------------

// The Q352's analog settings for an external loopback plug and the defaults
// they replace, in the order they are written (register 1 selects the page).
struct AnalogSetting {
    uint8_t reg;
    uint8_t external;
    uint8_t normal;
};
// Order matters, since a row for register 1 selects the page for the rows after it and carries the
// same value in both columns. Register 0x0B appears twice: 0x20 or 0xA0 on page 7, 0x08 or 0x88 on
// page 13. On those two pages the normal value is the external one with bit 7 added, for example
// 0x20 and 0xA0.
constexpr AnalogSetting kPlugSettings[] = {
    {1, 4, 4},          {0x79, 0x00, 0x34}, {0x82, 0xFC, 0x18}, {1, 7, 7},          {0x03, 0x40, 0xC0},
    {0x07, 0x00, 0x80}, {0x0B, 0x20, 0xA0}, {0x0F, 0x20, 0xA0}, {0x13, 0x20, 0xA0}, {0x17, 0x20, 0xA0},
    {0x1B, 0x00, 0x80}, {0x1F, 0x20, 0xA0}, {0x23, 0x20, 0xA0}, {0x27, 0x00, 0x80}, {0x2B, 0x20, 0xA0},
    {0x2F, 0x20, 0xA0}, {0x33, 0x20, 0xA0}, {0x37, 0x20, 0xA0}, {0x3B, 0x20, 0xA0}, {1, 13, 13},
    {0x02, 0x08, 0x88}, {0x05, 0x08, 0x88}, {0x08, 0x08, 0x88}, {0x0B, 0x08, 0x88}, {0x0E, 0x08, 0x88},
    {0x11, 0x08, 0x88}, {0x14, 0x08, 0x88}, {0x17, 0x08, 0x88}, {0x1A, 0x08, 0x88}, {0x1D, 0x08, 0x88},
    {0x20, 0x10, 0x90}, {0x23, 0x18, 0x98}, {0x26, 0x18, 0x98}, {0x29, 0x18, 0x98},
};

// Writes one column of the table under a single hold of the semaphore, so no other holder can move
// the page halfway. Only a failure to get the semaphore is reported; the single writes are not
// checked.
int32_t WritePlugSettings(varn_hw* hw, bool external) {
    int32_t status = varn_acquire_swfw_semaphore(hw, kAnalogLock);
    if (status != VARN_SUCCESS) return status;
    VekMaskedDebugPrint(kLoopbackMessages, external ? "Applying analog settings for external loopback\n"
                                                    : "Applying default analog settings\n");
    for (const AnalogSetting& setting : kPlugSettings) {
        (void)varn_write_analog_reg8(hw, setting.reg, external ? setting.external : setting.normal);
    }
    varn_release_swfw_semaphore(hw, kAnalogLock);
    (void)varn_reset_pipeline_q352(hw);
    return VARN_SUCCESS;
}

// Bits 13:9 of the PHY's state register: 4 in external loopback, 2 in
// autonegotiation.
const char* PhyStateText(VEK_ADAPTER_HANDLE handle, uint16_t wanted) {
    // Starts at zero, so a failed read matches neither 4 nor 2 and gives "NOT". As an example,
    // 0x0800 shifted right by 9 is 4, external loopback. The text only feeds a debug message.
    uint16_t state = 0;
    (void)VekReadPhyRegister16Ex(handle, 7, kPhyStateRegister, &state);
    return ((state >> 9) & 0x1F) == wanted ? "" : "NOT";
}

// Decides whether the plug settings apply: this device ID, the serial interface in SFI mode, and a
// single supported physical layer of the right kind.
bool SfiPlugPhysicalLayer(VEK_ADAPTER_HANDLE handle, varn_hw* hw) {
    if (handle->DeviceId != 0x10FB || (varn_read_reg(hw, VARN_AUTOC2) & kAutoc2SerialMask) != kAutoc2Sfi) return false;
    uint64_t layers = 0;
    if (VekGetSupportedPhysicalLayerType(handle, &layers) != VEK_SUCCESS) return false;
    // An exact comparison, not a bit test: a module that reports both layers (0x50) does not
    // qualify.
    return layers == 0x40 || layers == 0x10;
}

// The first match decides: fiber media, then a clause-22 PHY, then the XAUI device, then copper by
// MAC type. Some places need no register change because the plug itself closes the loop; there
// only the mode is recorded. The steps after the chain are shared by the branches that reach them.
VEK_STATUS ApplyExternal(VEK_ADAPTER_HANDLE handle, varn_hw* hw) {
    const uint32_t code = handle->MacType;
    VEK_STATUS status = VEK_SUCCESS;
    if (VekGetMediaType(handle) == kFiberMedia) {
        VekMaskedDebugPrint(kLoopbackMessages, "Setting external loopback for fiber\n");
        // Fiber without a matching SFI module still counts as external loopback, only without new
        // analog settings.
        if (SfiPlugPhysicalLayer(handle, hw)) status = static_cast<VEK_STATUS>(WritePlugSettings(hw, true));
        VekMaskedDebugPrint(kLoopbackResults, "Applied external loopback mode.\n");
        SetCurrent(handle, kExternal);
    } else if (IsClause22Phy(hw)) {
        status = UpdatePage6(handle, 0, kPage6ExternalLoopback);
        SetCurrent(handle, kExternal);
    } else if (handle->DeviceId == 0x10FC) {
        VekMaskedDebugPrint(kLoopbackMessages, "Setting external loopback for XAUI\n");
        VekMaskedDebugPrint(kLoopbackResults, "Applied external loopback mode.\n");
        SetCurrent(handle, kExternal);
    } else if (code == VEK_MAC_VARN_Q502 || code == VEK_MAC_VARN_Q503) {
        VekMaskedDebugPrint(kLoopbackMessages, "Setting external loopback for copper\n");
        status = UpdatePhy(handle, 1, 0xE400, 0, kExternalLoopbackBit);
        VekMaskedDebugPrint(kLoopbackResults, "Applied external loopback mode.\n");
        VekMaskedDebugPrint(kLoopbackResults, "External loopback mode %s established.\n", PhyStateText(handle, 4));
        SetCurrent(handle, kExternal);
    } else {
        if (code == VEK_MAC_VARN_Q503EM_X) {
            VekMaskedDebugPrint(kLoopbackMessages, "Setting external loopback for Backplane\n");
            VekMaskedDebugPrint(kLoopbackResults, "Applied external loopback mode.\n");
            SetCurrent(handle, kExternal);
        }
        // A kPhyExtCopper PHY carries on to the shared end of the function, where its loopback bit
        // is set; the rest have no external loopback here.
        if (PhyType(hw) != kPhyExtCopper) return VEK_NOT_IMPLEMENTED;
    }
    if (code == VEK_MAC_VARN_Q503) {
        // Gives the link a chance to come up before the next PHY write. Running out of tries is
        // not an error, and the write follows either way.
        for (uint32_t i = 0; i < kLinkWaitTries; ++i) {
            VEK_LINK_STATE state{};
            if (VekGetLinkState(handle, &state) == VEK_SUCCESS && state.LinkEstablished == 1) break;
            VekDelayMicroseconds(kLinkWaitUs);
        }
        const VEK_STATUS written = VekWritePhyRegister16Ex(handle, 3, 0xC485, 0x14);
        // An earlier failure is kept; this write's status counts only if all went well so far.
        if (status == VEK_SUCCESS) status = written;
    }
    // For this PHY type the loopback bit is set whichever branch led here. Setting it a second
    // time after the copper branch changes nothing, because the other bits are read and kept.
    if (PhyType(hw) == kPhyExtCopper) {
        uint16_t value = 0;
        const VEK_STATUS read = VekReadPhyRegister16Ex(handle, 1, 0xE400, &value);
        if (status == VEK_SUCCESS) status = read;
        if (status == VEK_SUCCESS) {
            status = VekWritePhyRegister16Ex(handle, 1, 0xE400, static_cast<uint16_t>(value | kExternalLoopbackBit));
        }
    }
    return status;
}

// Tests the MAC type before the PHY type. The Q502 and Q503 clear their bit and then wait, while
// the other branches return at once with the status of their writes.
VEK_STATUS RevertExternal(VEK_ADAPTER_HANDLE handle, varn_hw* hw) {
    const uint32_t code = handle->MacType;
    if (code == VEK_MAC_VARN_Q502 || code == VEK_MAC_VARN_Q503) {
        // ApplyExternal put 0x14 here on the Q503 only, so only the Q503 writes it back to 0.
        if (code == VEK_MAC_VARN_Q503) (void)VekWritePhyRegister16Ex(handle, 3, 0xC485, 0);
        (void)UpdatePhy(handle, 1, 0xE400, kExternalLoopbackBit, 0);
        VekMaskedDebugPrint(kLoopbackResults, "Cleared external loopback mode.\n");
        // The PHY needs time to leave the loopback before its state is worth reading, so the
        // caller blocks for two seconds.
        VekDelayMilliseconds(2000);
        VekMaskedDebugPrint(kLoopbackResults, "PHY state %s moved to autonegotiation.\n", PhyStateText(handle, 2));
        return VEK_SUCCESS;
    }
    if (IsClause22Phy(hw)) return UpdatePage6(handle, kPage6ExternalLoopback, 0);
    // In a call from _VekVarnSetLoopbackMode, FiberLoopbackMode has already found the plug
    // settings in place on a Q352, so the module is not examined again.
    if (code == VEK_MAC_VARN_Q352) {
        const int32_t status = WritePlugSettings(hw, false);
        VekMaskedDebugPrint(kLoopbackResults, "Cleared external loopback mode.\n");
        return static_cast<VEK_STATUS>(status);
    }
    if (PhyType(hw) == kPhyExtCopper) return UpdatePhy(handle, 1, 0xE400, kExternalLoopbackBit, 0);
    return VEK_NOT_IMPLEMENTED;
}

// ---- The place the device is in -------------------------------------------------

bool SidebandBit(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t bit, uint32_t target = 0) {
    uint32_t value = 0;
    return SidebandRead(handle, reg, &value, target) == VEK_SUCCESS && (value & bit) != 0;
}

// Writes *mode only when a loopback is found; the caller must have set it to kNone before. Each
// test looks for a bit that ApplyTransceiver or WritePlugSettings leaves behind.
VEK_STATUS FiberLoopbackMode(VEK_ADAPTER_HANDLE handle, varn_hw* hw, uint32_t* mode) {
    if (handle->MacType == VEK_MAC_VARN_Q351) {
        uint8_t control = 0;
        if (varn_read_analog_reg8(hw, kQ351LoopbackControl, &control) == VARN_SUCCESS && (control & 0x01) != 0) {
            *mode = kTransceiver;
        }
        return VEK_SUCCESS;
    }
    if (handle->MacType == VEK_MAC_VARN_Q503EM_X && PhyType(hw) == kPhyKrBackplane) {
        // Bit 17 is the 0x20000 that kApplyF sets and kRevertF clears in this register.
        if (SidebandBit(handle, PortRelative(hw, 0x4E08), 1u << 17)) *mode = kTransceiver;
        return VEK_SUCCESS;
    }
    if (PhyType(hw) == kPhyKx4Backplane) {
        if (SidebandBit(handle, PortRelative(hw, kKx4Control), kKx4Loopback, 1)) *mode = kTransceiver;
        return VEK_SUCCESS;
    }
    // From here on only the Q352 is left, the one part here with paged analog registers.
    if (handle->MacType != VEK_MAC_VARN_Q352) return VEK_SUCCESS;
    uint8_t control = 0;
    int32_t status = OnPage(hw, 4, [hw, &control] { return varn_read_analog_reg8(hw, 0x86, &control); });
    if (status == VARN_SUCCESS && (control & 0x02) != 0) *mode = kTransceiver;
    if (handle->DeviceId == 0x10FB && (varn_read_reg(hw, VARN_AUTOC2) & kAutoc2SerialMask) == kAutoc2Sfi) {
        uint8_t select = 0;
        // On page 7 the plug table gives register 0x03 the value 0x40 for external loopback and
        // 0xC0 for normal use, so this one register tells which column was written last. A hit
        // here overrides a transceiver loopback found above.
        status = OnPage(hw, 7, [hw, &select] { return varn_read_analog_reg8(hw, 0x03, &select); });
        if (status == VARN_SUCCESS && select == 0x40) *mode = kExternal;
    }
    return static_cast<VEK_STATUS>(status);
}

// Like the fiber version, it changes *mode only on a hit and relies on the caller's kNone.
// External loopback is tested first and ends the search.
VEK_STATUS CopperLoopbackMode(VEK_ADAPTER_HANDLE handle, varn_hw* hw, uint32_t* mode) {
    const uint32_t type = PhyType(hw);
    uint16_t value = 0;
    if (type == kPhyCopperTn || type == kPhyFwCopper || type == kPhyExtCopper) {
        // Depends on the order of the MAC type values: the external loopback bit is read only on
        // parts numbered above the Q352.
        if (handle->MacType > VEK_MAC_VARN_Q352 && VekReadPhyRegister16Ex(handle, 1, 0xE400, &value) == VEK_SUCCESS &&
            (value & kExternalLoopbackBit) != 0) {
            *mode = kExternal;
            return VEK_SUCCESS;
        }
        if (handle->MacType == VEK_MAC_VARN_Q503 && VekReadPhyRegister16Ex(handle, 0x1E, 0xC47A, &value) == VEK_SUCCESS &&
            (value & 0x0800) != 0) {
            *mode = kPhy;
        }
        // Tested on the Q503 as well: either loopback bit is enough for kPhy, and a clear bit here
        // does not take back the answer above.
        if (VekReadPhyRegister16Ex(handle, 3, 0x0000, &value) == VEK_SUCCESS && (value & kClause22Loopback) != 0) {
            *mode = kPhy;
        }
        return VEK_SUCCESS;
    }
    if (!IsClause22Phy(hw)) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = VekReadPhyRegister16(handle, kClause22Control, &value);
    if (status == VEK_SUCCESS && (value & kClause22Loopback) != 0) {
        *mode = kPhy;
        return status;
    }
    // The external loopback bit is on page 6. The current page is read first and put back
    // afterwards, and if it cannot be read the page is left alone and the check is skipped.
    uint16_t page = 0;
    if (VekReadPhyRegister16(handle, kClause22Page, &page) == VEK_SUCCESS) {
        (void)VekWritePhyRegister16(handle, kClause22Page, 6);
        if (VekReadPhyRegister16(handle, kClause22MacControl, &value) == VEK_SUCCESS &&
            (value & kPage6ExternalLoopback) != 0) {
            *mode = kExternal;
        }
        (void)VekWritePhyRegister16(handle, kClause22Page, page);
    }
    return status;
}

// Folds all failures of the shared I2C code into one status, so callers cannot tell the causes
// apart.
VEK_STATUS I2cAnswer(int32_t status) { return status == VARN_SUCCESS ? VEK_SUCCESS : VEK_HARDWARE_FAILURE; }

}  // namespace

extern "C" {

// Finds the mode from the registers rather than from the recorded one, so a loopback left by an
// earlier run is seen too. The MAC bit is tested first because it is common to all parts.
VEK_STATUS _VekVarnGetLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr || mode == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    *mode = kNone;
    if ((varn_read_reg(hw, VARN_HLREG0) & kMacLoopback) != 0) {
        *mode = kMac;
        return VEK_SUCCESS;
    }
    // These parts show every transceiver loopback in one sideband register.
    if (Is(handle, {0x15C2, 0x15C3, 0x15C4, 0x15C6, 0x15C7})) {
        uint32_t value = 0;
        const VEK_STATUS status = SidebandRead(handle, PortRelative(hw, 0x4010), &value);
        if (status == VEK_SUCCESS && (value & 0x0400) != 0) *mode = kTransceiver;
        return status;
    }
    const bool copper = VekGetMediaType(handle) == kCopperMedia;
    // On an FPGA platform only the tests above are made; no transceiver or PHY is queried and the
    // answer stays kNone.
    if (hw->mac.fpga_platform) return VEK_SUCCESS;
    if (!copper) return FiberLoopbackMode(handle, hw, mode);
    return CopperLoopbackMode(handle, hw, mode);
}

// Enters a mode without leaving the present one; _VekVarnSetLoopbackMode reverts first. Asking for
// kNone does nothing at all here.
VEK_STATUS _VekVarnApplyLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    switch (mode) {
        case kNone:
            return VEK_SUCCESS;
        case kMac:
            return ApplyMac(handle, hw);
        case kPhy:
            return ApplyPhy(handle, hw);
        case kTransceiver:
            return ApplyTransceiver(handle, hw);
        case kExternal:
            return ApplyExternal(handle, hw);
        default:
            return VEK_NOT_IMPLEMENTED;
    }
}

// Leaves the mode the caller names, without checking that the device is in it.
VEK_STATUS _VekVarnRevertLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_STATUS status = VEK_SUCCESS;
    switch (mode) {
        case kNone:
            break;
        case kMac:
            status = RevertMac(handle, hw);
            break;
        case kPhy:
            status = RevertPhy(handle, hw);
            break;
        case kTransceiver:
            status = RevertTransceiver(handle, hw);
            break;
        case kExternal:
            status = RevertExternal(handle, hw);
            break;
        default:
            status = VEK_NOT_IMPLEMENTED;
            break;
    }
    // The record returns to kNone whatever the status was, also for an unknown mode, so it does
    // not prove that the hardware has left the loopback.
    SetCurrent(handle, kNone);
    return status;
}

// Runs in a fixed order: clear Q351 leftovers, read the present mode from the hardware, revert it,
// apply the new one. A failure ends the sequence, so no mode is applied on top of one that could
// not be read or left.
VEK_STATUS _VekVarnSetLoopbackMode(VEK_ADAPTER_HANDLE handle, const VEK_LINK_SETTINGS* settings) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr || settings == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // A MAC loopback left by an earlier run keeps the Q351's analog lanes
    // turned; whatever comes next starts from the plain settings.
    if (handle->MacType == VEK_MAC_VARN_Q351) {
        uint8_t control = 0;
        // Bit 4 is the mark ApplyMac leaves. It is checked separately because
        // _VekVarnGetLoopbackMode looks only at bit 0 of this register.
        if (varn_read_analog_reg8(hw, kQ351LoopbackControl, &control) == VARN_SUCCESS && (control & 0x10) != 0) {
            (void)UpdateAnalog(hw, kQ351LoopbackControl, 0x10, 0);
            for (uint32_t reg : kQ351LaneRegisters) (void)UpdateAnalog(hw, reg, 0xF0, 0);
        }
    }
    uint32_t current = kNone;
    VEK_STATUS status = _VekVarnGetLoopbackMode(handle, &current);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kLoopbackResults, "_VekVarnGetLoopbackMode failed!\n");
        return status;
    }
    // Already in place: the registers stay as they are, and only the record is brought into line,
    // since it may be stale after a restart.
    if (current == settings->LoopbackMode) {
        SetCurrent(handle, current);
        return VEK_SUCCESS;
    }
    // With kNone as the present mode this only resets the record, so a first entry takes the same
    // path as a change between loopbacks.
    status = _VekVarnRevertLoopbackMode(handle, current);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kLoopbackResults, "_VekVarnRevertLoopbackMode failed!\n");
        return status;
    }
    status = _VekVarnApplyLoopbackMode(handle, settings->LoopbackMode);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kLoopbackResults, "_VekVarnApplyLoopbackMode failed!\n");
    return status;
}

// Gives callers the same locked and paged access the loopback code uses. On the Q351, which has no
// pages, the page argument is ignored and not range-checked.
VEK_STATUS _VekVarnReadAnalogReg8Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, uint8_t* value) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr || value == nullptr) return 1;
    if (handle->MacType == VEK_MAC_VARN_Q351) return static_cast<VEK_STATUS>(varn_read_analog_reg8(hw, reg, value));
    // Refused before the semaphore is taken, so an invalid page never reaches the page register.
    if (page >= kPages) return 1;
    return static_cast<VEK_STATUS>(OnPage(hw, page, [hw, reg, value] { return varn_read_analog_reg8(hw, reg, value); }));
}

// Writes the whole register. A caller who wants to change single bits must read first, and the
// semaphore is not held between the two calls.
VEK_STATUS _VekVarnWriteAnalogReg8Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, uint8_t value) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return 1;
    if (handle->MacType == VEK_MAC_VARN_Q351) return static_cast<VEK_STATUS>(varn_write_analog_reg8(hw, reg, value));
    if (page >= kPages) return 1;
    return static_cast<VEK_STATUS>(
        OnPage(hw, page, [hw, reg, value] { return varn_write_analog_reg8(hw, reg, value); }));
}

// The pass-through I2C operations: the module EEPROM, a byte of any device
// on the bus, and a 16-bit register of the link's combined-transfer device.
// A failure of the shared code is a hardware failure.
VEK_STATUS _VekVarnReadI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t* value) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return 1;
    return I2cAnswer(varn_read_i2c_eeprom(hw, offset, value));
}

VEK_STATUS _VekVarnWriteI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t value) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return 1;
    return I2cAnswer(varn_write_i2c_eeprom(hw, offset, value));
}

VEK_STATUS _VekVarnReadI2CByte(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t device_address, uint8_t* value) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return 1;
    // The offset comes before the device address, here and in the shared call; both are uint8_t,
    // so the compiler would not notice a swap.
    return I2cAnswer(varn_read_i2c_byte(hw, offset, device_address, value));
}

VEK_STATUS _VekVarnWriteI2CByte(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t device_address, uint8_t value) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return 1;
    return I2cAnswer(varn_write_i2c_byte(hw, offset, device_address, value));
}

VEK_STATUS _VekVarnReadI2CCombined(VEK_ADAPTER_HANDLE handle, uint16_t reg, uint16_t* value, uint8_t device_address) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return 1;
    // The device address moves from last place in this interface to second place in the shared
    // call, ahead of the register.
    return I2cAnswer(varn_read_link(hw, device_address, reg, value));
}

VEK_STATUS _VekVarnWriteI2CCombined(VEK_ADAPTER_HANDLE handle, uint16_t reg, uint16_t value, uint8_t device_address) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return 1;
    return I2cAnswer(varn_write_link(hw, device_address, reg, value));
}

}  // extern "C"
