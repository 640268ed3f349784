// Link reset and the loopback modes of a gigabit adapter: ResetLink, the
// loopback engine behind it (none, MAC, PHY, transceiver, external, mPHY),
// the MAC loopback, the PHY-loopback dispatcher with the M88, Q304 and
// Dastel scripts, external loopback, the PHY's line loopback and the PHY
// reset. The mode that was set up is kept in the module's block, and the
// link state reads it back.
#include <initializer_list>
#include <iterator>

#include "hapt_i.h"
#include "hapt_link.h"
#include "shared/pelk_common.h"
#include "shared/pelk_mac.h"
#include "shared/pelk_osdep.h"
#include "shared/pelk_parts_sov8lan.h"
#include "shared/pelk_phy.h"
#include "shared/pelk_type.h"

namespace {

using hapt::kLinkTrace;
constexpr VEK_DEBUG_PRINT_MASK kEntryLinkTrace = 0x11000;
using hapt::kDiagnosticLinkTrace;
using hapt::kResetTrace;
using hapt::kRegisterWriteTrace;
using hapt::kSharedTrace;

// Given by a link reset whenever the link is down at its end, in place of the status of the steps
// before.
constexpr VEK_STATUS kNoLink = 0xC86A2008u;
// Given by the PHY reset for a shared-code failure other than "not implemented".
constexpr VEK_STATUS kResetFailed = 0xC86A2005u;

using hapt::CTRL;
using hapt::STATUS;
using hapt::CTRL_EXT;
constexpr uint32_t MDIC = 0x0020;
using hapt::DTX_CTRL;
using hapt::RCTL;
using hapt::SCTL;
using hapt::PCS_LCTL;

using hapt::kLinkSettingsSize;
using hapt::kLeaveLoopbackAlone;
// Not a speed bit but a request for the highest speed. It takes the 1000 Mb/s scripts and, unlike
// an explicit 1000, may fall back to 100 Mb/s when the PHY has none.
constexpr uint32_t kMaxExternalSpeed = 0x8000;
using hapt::kRctlLoopbackBits;
constexpr uint32_t kRctlMacLoopback = 0x40;
using hapt::kCtrlSpeedBits;
// CTRL bits of a forced link: full duplex, set link up, the speed select
// (bits 8-9: 0 10, 1 100, 2 1000 Mb/s), force speed and force duplex.
constexpr uint32_t kCtrlFullDuplex = 0x1;
using hapt::kCtrlSetLinkUp;
constexpr uint32_t kCtrlSpeed100 = 0x100;
constexpr uint32_t kCtrlSpeed1000 = 0x200;
constexpr uint32_t kCtrlForceSpeed = 0x800;
constexpr uint32_t kCtrlForceDuplex = 0x1000;
constexpr uint32_t kCtrlForced = kCtrlForceDuplex | kCtrlForceSpeed | kCtrlSetLinkUp | kCtrlFullDuplex;
// Speed select 0 is 10 Mb/s, so there is no bit to add. Clear kCtrlSpeedBits before setting any of
// these three, or an old select bit would survive: 0x100 left under a 1000 request would read as
// select 3.
constexpr uint32_t kCtrlForced10 = kCtrlForced;
constexpr uint32_t kCtrlForced100 = kCtrlForced | kCtrlSpeed100;
constexpr uint32_t kCtrlForced1000 = kCtrlForced | kCtrlSpeed1000;
// PCS_LCTL as the mPHY loopback sets it: bit 16 cleared, the low bits forced.
constexpr uint32_t kPcsMphyLoopbackClear = 0x10000;
constexpr uint32_t kPcsMphyLoopbackSet = 0x39;
using hapt::kCtrlIlos;
// The Q304 script's CTRL: forced 1000 Mb/s full duplex with I_LOS, link up left as it is.
constexpr uint32_t kCtrlQ304Loopback = kCtrlForceDuplex | kCtrlForceSpeed | kCtrlSpeed1000 | kCtrlIlos | kCtrlFullDuplex;
// The SerDes control word that takes a fiber link out of loopback.
constexpr uint32_t kSctlLeaveLoopback = 0x400;
// PHY control (register 0) bits; bit 13 with bit 6 clear selects 100 Mb/s,
// bit 6 with bit 13 clear 1000 Mb/s.
constexpr uint16_t kPhyControlReset = 0x8000;
constexpr uint16_t kPhyControlLoopback = 0x4000;
constexpr uint16_t kPhyControlSpeed100 = 0x2000;
constexpr uint16_t kPhyControlAutoNeg = 0x1000;
constexpr uint16_t kPhyControlRestartAutoNeg = 0x0200;
constexpr uint16_t kPhyControlFullDuplex = 0x0100;
constexpr uint16_t kPhyControlSpeed1000 = 0x0040;
// The three values come out as 0x4100, 0x6100 and 0x4140. The Q304 script compares register 0 with
// the first of them to learn whether it took.
constexpr uint16_t kPhyControlLoopback10 = kPhyControlLoopback | kPhyControlFullDuplex;
constexpr uint16_t kPhyControlLoopback100 = kPhyControlLoopback | kPhyControlSpeed100 | kPhyControlFullDuplex;
constexpr uint16_t kPhyControlLoopback1000 = kPhyControlLoopback | kPhyControlFullDuplex | kPhyControlSpeed1000;
// The M88 long script's resets: with autonegotiation at 1000, then forced
// 1000 and forced 10 Mb/s, all full duplex.
constexpr uint16_t kPhyControlResetAutoNeg1000 =
    kPhyControlReset | kPhyControlAutoNeg | kPhyControlFullDuplex | kPhyControlSpeed1000;
// 0x8140, and 0x8100 for the next one; the reset with autonegotiation above is 0x9140.
constexpr uint16_t kPhyControlReset1000 = kPhyControlReset | kPhyControlFullDuplex | kPhyControlSpeed1000;
constexpr uint16_t kPhyControlReset10 = kPhyControlReset | kPhyControlFullDuplex;
// The forced external-loopback sequences: reset with the speed, then the speed alone.
constexpr uint16_t kPhyControlForced10 = kPhyControlFullDuplex;
// 0x2100 for 100 Mb/s and 0x0140 for 1000 Mb/s.
constexpr uint16_t kPhyControlForced100 = kPhyControlSpeed100 | kPhyControlFullDuplex;
constexpr uint16_t kPhyControlForced1000 = kPhyControlFullDuplex | kPhyControlSpeed1000;
// What the Q314 writes into PHY control, then again with reset, after its MAC loopback.
constexpr uint16_t kQ314MacLoopbackPhyControl = 0x2140;

// Further copper PHY registers the scripts touch.
constexpr uint32_t kPhy1000BaseTControl = 9;
constexpr uint32_t kPhySpecificControl = 16;     // PHY-specific control: SmartSpeed on the Q315 class, script bits elsewhere
constexpr uint32_t kPhyScript18 = 18;            // written by the Sarn and NUQ 1 Gb external scripts
constexpr uint32_t kPhyExtSpecificControl = 20;  // the M88's loopback bits; line loopback on the Q313
constexpr uint32_t kM88PageSelect = 22;
constexpr uint32_t kPhyDebugAddress = 29;  // with kPhyDebugData: an address/data pair
// Reaches whichever debug register was last written into register 29, so the address has to be
// written first, before a read as well as a write.
constexpr uint32_t kPhyDebugData = 30;
constexpr uint16_t kPhySmartSpeed = 0x0080;
// The M88 long script's register 16 value (every speed) and register 20
// values (10 and 100 Mb/s).
constexpr uint16_t kM88ScriptSpecificControl = 0x808;
constexpr uint16_t kM88ScriptExtControl10 = 0xC04;
constexpr uint16_t kM88ScriptExtControl100 = 0xC14;
// What the Q304 script reads back when it took: register 20 with the
// loopback bits, register 29 with the last debug address written.
constexpr uint16_t kQ304LoopbackBits = 0x70;
constexpr uint16_t kQ304LastDebugAddress = 0x1A;
// Register 16 bits the Q304 script clears before it loops.
constexpr uint16_t kQ304ClearedSpecificControl = 0x0060;
// Register 16 bit 14 the Dastel script sets below 1000 Mb/s.
constexpr uint16_t kDastelSpecificControlBelow1000 = 0x4000;

// Page 6 holds the M88 loopback switches: register 16 bit 5 on the 1512
// (and the PEMMIT-class 1 Gb external loopback), register 18 bit 3 on the
// page-18 IDs (and the Q411's external loopback).
constexpr uint32_t kM88LoopbackPage = 6;
constexpr uint32_t kM88LoopbackRegister1512 = 16;
constexpr uint16_t kM88LoopbackBit1512 = 0x0020;
constexpr uint32_t kM88LoopbackRegister = 18;
constexpr uint16_t kM88LoopbackBit = 0x0008;
// Register 19 bit 7 the older M88-class 1 Gb external loopback sets.
constexpr uint32_t kM88ExternalLoopbackRegister = 19;
constexpr uint16_t kM88ExternalLoopbackBit = 0x0080;
// The line loopback bit, page 2 register 21 on the GGQ332 and ZK, page 0
// register 20 on the Q313's M88.
constexpr uint32_t kGgqLineLoopbackPage = 2;
constexpr uint32_t kGgqLineLoopbackRegister = 21;
constexpr uint16_t kLineLoopbackBit = 0x4000;

// Q406: device 1 register 4, whose bit 13 leaving loopback sets.
constexpr uint32_t kQ406SpeedRegister = 0x10004;
constexpr uint16_t kQ406Speed2500 = 0x2000;

// The Q318 1 Gb external loopback: register 11 bit 15 and register 17 bit 0
// set, two debug registers written through MDIC (PHY address 2), then the
// page 769/776 values.
constexpr uint32_t kQ318Script11 = 11;
constexpr uint16_t kQ318Script11Bit = 0x8000;
constexpr uint32_t kQ318Script17 = 17;
constexpr uint16_t kQ318Script17Bit = 0x0001;
constexpr uint32_t kQ318MdicPhyAddress = 2;
// Packs one register write for the MDIC register. The data is not masked, so it must fit in 16
// bits or it would spill into the register number.
constexpr uint32_t MdicWrite(uint32_t reg, uint32_t data) {
    return PELK_MDIC_OP_WRITE | (kQ318MdicPhyAddress << PELK_MDIC_PHY_SHIFT) | (reg << PELK_MDIC_REG_SHIFT) | data;
}
// Two address and data pairs: 0x3C00 goes to debug register 0x000B, then 0x7553 to 0x0011. The
// order can't be changed.
constexpr uint32_t kQ318MdicScript[] = {MdicWrite(kPhyDebugAddress, 0x000B), MdicWrite(kPhyDebugData, 0x3C00),
                                        MdicWrite(kPhyDebugAddress, 0x0011), MdicWrite(kPhyDebugData, 0x7553)};
constexpr uint32_t kQ318Page769 = 769;
constexpr uint32_t kQ318Page776 = 776;
constexpr uint32_t kQ318PageRegister16 = 16;
constexpr uint32_t kQ318PageRegister18 = 18;
constexpr uint16_t kQ318Page769Register16 = 0x21C0;
constexpr uint16_t kQ318Page776Register16 = 0x440;
// Page 776 register 18 after autonegotiation of a 10 or 100 Mb/s external loopback too.
constexpr uint16_t kQ318Page776Register18 = 0x101;

// The NUQ3 1 Gb external loopback's writes.
constexpr uint16_t kExternal1000BaseTControl = 0x1B00;  // also the Sarn script's
constexpr uint16_t kNuq3ExternalScript18 = 0x1610;
constexpr uint32_t kNuq3ExternalScriptRegister = 0x1F37;
constexpr uint16_t kNuq3ExternalScriptValue = 0x3F1C;
// The Sarn 1 Gb external loopback: bits set through the debug pair.
struct DebugBit {
    uint16_t address;
    uint16_t bit;
};
constexpr DebugBit kSarnExternalDebugBits[] = {{7, 0x0008}, {16, 0x0002}, {18, 0x0001}};

// The value the HOB parts write into PHY 0x6051 (page 770, register 17)
// after every external loopback set-up.
constexpr uint32_t kHobExternalLoopbackRegister = 0x6051;
constexpr uint16_t kHobExternalLoopbackValue = 0x9004;

// The interconnect registers of the Dastel scripts: 2 and 3 written (MAC
// loopback) or a bit of each cleared (PHY loopback), 31 with the speed.
constexpr uint32_t kDstlScript2 = 2;
constexpr uint32_t kDstlScript3 = 3;
constexpr uint32_t kDstlSpeed = 31;
constexpr uint16_t kDstlMacLoopback2 = 0x5CC;
// Bit 12 is what the loopback read back recognizes as MAC loopback on the hub parts, and the PHY
// loopback script clears the same bit.
constexpr uint16_t kDstlMacLoopback3 = 0x1000;
constexpr uint16_t kDstlMacLoopbackFpga = 0x2110;
constexpr uint16_t kDstlSpeed10 = 0x2190;  // also the FPGA's MAC loopback after kDstlMacLoopbackFpga
constexpr uint16_t kDstlSpeed100 = 0x2390;
constexpr uint16_t kDstlSpeed1000 = 0x2590;
constexpr uint16_t kDstlPhyLoopbackCleared2 = 0x0002;
constexpr uint16_t kDstlPhyLoopbackCleared3 = 0x1000;

// CTRL_EXT: the link-mode bits 22-23, and bit 15 set with bit 19 cleared
// after a Dastel PHY loopback took.
constexpr uint32_t kCtrlExtLinkMode = 0x00C00000;
constexpr uint32_t kCtrlExtDastelSet = 0x8000;
constexpr uint32_t kCtrlExtDastelCleared = 0x80000;
// What the Q340LAN writes into DTX_CTRL for a SerDes MAC loopback.
constexpr uint32_t kDtxCtrlSerdesMacLoopback = 0x1F0582;
// The low six bits of PCS_LCTL that the M88 script replaces on an SGMII link.
constexpr uint32_t kPcsLctlSgmiiBits = 0x3F;
// Bits 1 and 2 carry the speed (0, 1 and 2 for 10, 100 and 1000 Mb/s), and the other four bits are
// the same in all three: 0x39, 0x3B, 0x3D.
constexpr uint32_t kPcsLctlSgmii10 = 0x39;
constexpr uint32_t kPcsLctlSgmii100 = 0x3B;
constexpr uint32_t kPcsLctlSgmii1000 = 0x3D;

// Speed/duplex bits of the link settings.
constexpr uint32_t kFull10 = 0x2;
constexpr uint32_t kFull100 = 0x8;
constexpr uint32_t kFull1000 = 0x20;
constexpr uint32_t kFull2500 = 0x400;

// Media types.
constexpr uint32_t kMediaCopper = 0;
constexpr uint32_t kMediaSerdes = 3;

constexpr uint32_t kPhyId1512 = 0x01410C90;
// The M88 PHYs whose loopback and external loopback take page 6 register 18.
constexpr uint32_t kM88Page18Ids[] = {0x01410DC0, 0x01410DD0, 0x01410DF0, 0x01410EA0};
// The M88 PHYs the M88 script drives with the short sequence.
constexpr uint32_t kM88ShortScriptIds[] = {0x01410DF0, 0x01410DC0, 0x01410C00, 0x01410EA0, 0x01410DD0};

// The FPGA device that runs a PHY loopback as asked; other FPGA builds get external loopback
// instead.
constexpr uint16_t kFpgaKeepsPhyLoopback = 0xF0FD;
// This FPGA device uses 100 Mb/s for that external loopback, the others 10.
constexpr uint16_t kFpga100MbDevice = 0xF0E2;
// The device whose 1000 Mb/s external loopback is just a link that advertises 1000 Mb/s full
// duplex.
constexpr uint16_t kSetsUp1GbExternally = 0x1510;

// These numbers are what callers pass, what the interface block stores and what the read back
// returns, where 1, 2 and 3 are written as plain numbers. Change them in both places or not at
// all.
enum Mode : uint32_t { kNone = 0, kMac = 1, kPhy = 2, kTransceiver = 3, kExternal = 4, kMphy = 5 };

using hapt::Read;
using hapt::Write;
void SetBits(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t bits) { VekHaptChangeRegister(handle, offset, bits, 0); }
void ClearBits(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t bits) { VekHaptChangeRegister(handle, offset, 0, bits); }

bool Listed(uint32_t id, const uint32_t* first, const uint32_t* last) {
    for (const uint32_t* it = first; it != last; ++it) {
        if (*it == id) return true;
    }
    return false;
}
bool IsM88Page18Id(uint32_t id) { return Listed(id, std::begin(kM88Page18Ids), std::end(kM88Page18Ids)); }

// The stored value is what the link state falls back on when the hardware shows no loopback bits,
// so it has to be reset to kNone when a mode is left or fails to hold.
void StoreMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) { VekHaptInterface(handle)->LoopbackMode = mode; }

bool IsCopper(VEK_ADAPTER_HANDLE handle) { return VekGetMediaType(handle) == kMediaCopper; }

// A settings record that autonegotiates only `advertised`, for the external
// loopbacks that let the PHY find the link through the plug.
void ResetLinkAdvertising(VEK_ADAPTER_HANDLE handle, uint32_t advertised) {
    // The zeroed record has LoopbackMode 0, so this reset first takes the adapter out of loopback
    // and stores mode 0. Callers therefore store their mode afterwards, and set again any loopback
    // switch that the reset clears.
    VEK_LINK_SETTINGS settings = {};
    settings.Size = kLinkSettingsSize;
    settings.AutoNegEnabled = TRUE;
    settings.AutoNegAdvertisedSpeedDuplex = advertised;
    settings.AutoNegWaitToComplete = 1;
    // No state is asked for and the status is dropped; callers wait a fixed time for the link
    // instead.
    VekResetLink(handle, &settings, nullptr);
}

VEK_STATUS SetUpLink(VEK_ADAPTER_HANDLE handle) {
    pelk_hw* hw = VekHaptHw(handle);
    VEK_STATUS status = VEK_SUCCESS;
    {
        // The braces end the changed trace setting right after the shared call, before the
        // part-specific steps.
        VekHaptTraceScope trace(kLinkTrace, kSharedTrace);
        if (pelk_setup_link(hw) != PELK_SUCCESS) {
            VekMaskedDebugPrint(kLinkTrace, "pelk_setup_link failed\n");
            // A failed set-up is remembered but doesn't end the method: the K1 and SmartSpeed
            // steps below still run.
            status = VEK_INVALID_ADAPTER_HANDLE;
        } else {
            VekMaskedDebugPrint(kLinkTrace, "pelk_setup_link success\n");
        }
    }
    const uint32_t code = handle->MacType;
    if (code == VEK_MAC_HAPT_HOB) {
        VekMaskedDebugPrint(kLinkTrace, "Reset Link: HOB disabling K1\n");
        (void)pelk_configure_k1_sov8lan(hw, false);
    }
    if (code == VEK_MAC_HAPT_Q315 || code == VEK_MAC_HAPT_Q316) {
        VekMaskedDebugPrint(kLinkTrace, "Reset Link: Disabling SmartSpeed functionality.\n");
        // Clears bit 7 of register 16 and keeps the rest. It comes after the link set-up, so
        // nothing that set-up writes there can undo it.
        VekHaptChangePhy(handle, kPhySpecificControl, 0, kPhySmartSpeed);
    }
    return status;
}

// ---- The loopback engine's modes -------------------------------------------------------

// Mode 0: loopback off at the MAC, the SerDes or the PHY.
void LeaveLoopback(VEK_ADAPTER_HANDLE handle, bool copper) {
    pelk_hw* hw = VekHaptHw(handle);
    const uint32_t code = handle->MacType;
    VekMaskedDebugPrint(kLinkTrace, "Ensuring loopback mode is not set.\n");
    // Stored before the hardware is touched, so the early returns below leave the right mode
    // behind.
    StoreMode(handle, kNone);
    ClearBits(handle, RCTL, kRctlLoopbackBits);
    if (!copper) {
        if (code > VEK_MAC_HAPT_HOB_GEN6 || code == VEK_MAC_HAPT_Q311) Write(handle, SCTL, kSctlLeaveLoopback);
        // The first saved word is the CTRL_EXT value to go back to. It is written only if one was
        // saved; SerDes MAC loopback clears the link-mode bits in that register.
        const auto* saved = handle->Hapt.SavedCtrlExt;
        if (code == VEK_MAC_HAPT_Q340LAN && saved != nullptr) {
            VekMaskedDebugPrint(kLinkTrace, "Writing 0x%08x to CTRL_EXT\n", saved[0]);
            Write(handle, CTRL_EXT, saved[0]);
        }
        return;
    }
    if (hw->phy.id == kPhyId1512) {
        // The page 6 switches are separate from the loopback bit in register 0. They are cleared
        // before that bit is tested, because the return below would otherwise leave them on.
        VekHaptChangePagedPhy(handle, kM88LoopbackPage, kM88LoopbackRegister1512, 0, kM88LoopbackBit1512);
    }
    if (IsM88Page18Id(hw->phy.id)) VekHaptChangePagedPhy(handle, kM88LoopbackPage, kM88LoopbackRegister, 0, kM88LoopbackBit);
    const uint16_t control = VekHaptReadPhy(handle, PHY_CONTROL);
    // With the bit already clear the PHY isn't looped through register 0, and the hardware reset
    // is spared. A reset here would drop a working link each time mode 0 is asked for.
    if ((control & kPhyControlLoopback) == 0) return;
    // Only the loopback bit goes: 0x4140 becomes 0x0140, keeping speed and duplex until the reset.
    VekHaptWritePhy(handle, PHY_CONTROL, static_cast<uint16_t>(control & ~kPhyControlLoopback));
    // This part's 2.5 Gb/s bit sits outside register 0, in device 1 register 4, and has to be set
    // separately before the reset.
    if (code == VEK_MAC_HAPT_Q406) {
        uint16_t value = 0;
        (void)pelk_read_phy_reg_vly(hw, kQ406SpeedRegister, &value);
        (void)pelk_write_phy_reg_vly(hw, kQ406SpeedRegister, static_cast<uint16_t>(value | kQ406Speed2500));
    }
    VekMaskedDebugPrint(kLinkTrace, "Resetting PHY via shared code\n");
    (void)pelk_phy_hw_reset(hw);
}

// Ties a speed/duplex bit of the settings to the Mb/s figure the scripts expect.
struct PhySpeed {
    uint32_t forced;
    uint32_t speed;
    const char* message;
};
constexpr PhySpeed kPhySpeeds[] = {
    {kFull10, 10, "Setting PHY loopback mode at 10mbit.\n"},
    {kFull100, 100, "Setting PHY loopback mode at 100mbit.\n"},
    {kFull1000, 1000, "Setting PHY loopback mode at 1gb.\n"},
    {kFull2500, 2500, "Setting PHY loopback mode at 2.5gb.\n"},
};
// The default speed is picked by index (2 for 1000, 3 for 2500), so the order of the rows matters
// as well as their number.
static_assert(sizeof(kPhySpeeds) / sizeof(kPhySpeeds[0]) == 4, "four forced speeds");

// Mode 2: an FPGA build turns it into external loopback; otherwise the
// forced speed picks the script's speed, the part's highest by default.
BOOLEAN EnterPhyLoopback(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings) {
    pelk_hw* hw = VekHaptHw(handle);
    // The redirect changes the caller's record. A device with ID 0xF0E2 ends up with forced 100
    // Mb/s full duplex, autonegotiation off and mode 4, and mode 4 is also what gets stored.
    if (hw->mac.fpga_device && handle->DeviceId != kFpgaKeepsPhyLoopback) {
        settings->ForcedSpeedDuplex = handle->DeviceId == kFpga100MbDevice ? kFull100 : kFull10;
        settings->AutoNegEnabled = FALSE;
        settings->LoopbackMode = kExternal;
        return _VekHaptSetExternalLoopback(handle, settings);
    }
    const bool q406 = handle->MacType == VEK_MAC_HAPT_Q406;
    // The default is set first and replaced only by an exact match, so 0, a half-duplex bit or
    // several bits at once all keep the default: 2500 on the Q406, 1000 elsewhere.
    const PhySpeed* chosen = q406 ? &kPhySpeeds[3] : &kPhySpeeds[2];
    for (const PhySpeed& row : kPhySpeeds) {
        if (row.forced == settings->ForcedSpeedDuplex) chosen = &row;
    }
    VekMaskedDebugPrint(kLinkTrace, "%s", chosen->message);
    return _VekHaptSetPhyLoopback(handle, chosen->speed);
}

// Mode 5: the MAC forced to 1000 Mb/s full duplex, the PCS forced, and the
// mPHY looped in SAPIS mode.
BOOLEAN EnterMphyLoopback(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kLinkTrace, "Setting mPHY loopback mode.\n");
    // The old speed select is cleared before the forced bits go in, as they would otherwise be
    // combined.
    Write(handle, CTRL, (Read(handle, CTRL) & ~kCtrlSpeedBits) | kCtrlForced1000);
    Write(handle, PCS_LCTL, (Read(handle, PCS_LCTL) & ~kPcsMphyLoopbackClear) | kPcsMphyLoopbackSet);
    // The MAC and the PCS are set before the mPHY is looped, and this last step decides the
    // result: on failure the stored mode is none, so mode 5 is not reported.
    if (_VekHaptSetMphyLoopbackInSapisMode(handle) != VEK_SUCCESS) {
        StoreMode(handle, kNone);
        return FALSE;
    }
    StoreMode(handle, kMphy);
    return TRUE;
}

// ---- The PHY-loopback dispatcher -----------------------------------------------------

const char* const kNuqMessage = "Enabling NUQ01DORN loopback mode.\n";
const char* const kM88Message = "Enabling M88PELK loopback mode.\n";

BOOLEAN RunHubPhyScript(VEK_ADAPTER_HANDLE handle, uint32_t speed) {
    const pelk_phy_type type = VekHaptHw(handle)->phy.type;
    VekMaskedDebugPrint(kLinkTrace, "Enabling Ludo loopback mode for phy %d.\n", static_cast<int>(type));
    const auto mbps = static_cast<uint16_t>(speed);
    // The two tests for a single type come before the range, so a type that also lies within the
    // range still gets its own script.
    if (type == pelk_phy_zk) return _VekHaptSetVembmanPhyLoopback(handle, mbps);
    if (type == pelk_phy_q318) return _VekHaptSetAthPhyLoopback(handle, mbps);
    if (type >= pelk_phy_q317 && type <= pelk_phy_q320) return _VekHaptSetHubPhyLoopback(handle, mbps);
    // The remaining types end here. The Dastel script knows a few of them and returns FALSE for
    // the others, which leaves the stored mode alone.
    return _VekHaptSetDastelPhyLoopback(handle, speed);
}

BOOLEAN RunPhyScript(VEK_ADAPTER_HANDLE handle, uint32_t speed) {
    const uint32_t code = handle->MacType;
    const pelk_phy_type type = VekHaptHw(handle)->phy.type;
    // The scripts that take 16 bits get the same Mb/s figure; the highest in use, 2500, fits
    // easily.
    const auto mbps = static_cast<uint16_t>(speed);
    switch (code) {
        case VEK_MAC_HAPT_Q304: {
            VekMaskedDebugPrint(kLinkTrace, "Enabling Q304-{GC,PC} PHYloopback workaround\n");
            BOOLEAN done = FALSE;
            // The script reads the PHY back to see whether it took, so it can simply be run again.
            // The loop stops at the first success, and ten failures give FALSE.
            for (int attempt = 0; attempt < 10 && !done; ++attempt) done = _VekHaptSetQ304PhyLoopback(handle);
            return done;
        }
        case VEK_MAC_HAPT_Q305:
        case VEK_MAC_HAPT_Q301:
        case VEK_MAC_HAPT_Q306:
        case VEK_MAC_HAPT_Q313:
            VekMaskedDebugPrint(kLinkTrace, kM88Message);
            return _VekHaptSetM88PhyLoopback(handle, speed);
        case VEK_MAC_HAPT_Q302:
        case VEK_MAC_HAPT_Q308:
        case VEK_MAC_HAPT_Q311:
            VekMaskedDebugPrint(kLinkTrace, kNuqMessage);
            return _VekHaptSetNuqPhyLoopback(handle, mbps);
        case VEK_MAC_HAPT_Q314:
            VekMaskedDebugPrint(kLinkTrace, "Enabling Vembman for Pennec loopback mode.\n");
            return _VekHaptSetVembmanPhyLoopback(handle, mbps);
        case VEK_MAC_HAPT_Q340LAN:
            // The PHY decides here, not the part: the same part comes with a NUQ3 or with an
            // M88-class PHY, and each needs its own script.
            if (type == pelk_phy_nuq_3) {
                VekMaskedDebugPrint(kLinkTrace, kNuqMessage);
                return _VekHaptSetNuqPhyLoopback(handle, mbps);
            }
            VekMaskedDebugPrint(kLinkTrace, kM88Message);
            return _VekHaptSetPemmitPhyLoopback(handle, mbps);
        case VEK_MAC_HAPT_Q315:
        case VEK_MAC_HAPT_Q316:
            VekMaskedDebugPrint(kLinkTrace, "Enabling Gribb/Jusk/Fennick/Cassport loopback mode.\n");
            return _VekHaptSetCassportPhyLoopback(handle, mbps);
        case VEK_MAC_HAPT_Q401:
        case VEK_MAC_HAPT_Q402:
            VekMaskedDebugPrint(kLinkTrace, "Enabling Marrowind/Quellby loopback mode.\n");
            return _VekQ401SetPhyLoopback(handle, mbps);
        case VEK_MAC_HAPT_Q406:
            VekMaskedDebugPrint(kLinkTrace, "Enabling Hulmere loopback mode.\n");
            return _VekQ406SetPhyLoopback(handle, mbps);
        default:
            break;
    }
    // Asked after the switch, so a part listed there keeps its own script. What remains after this
    // is chosen by PHY type, with the NUQ script as the last resort.
    if (VekHaptIsHubLan(code)) return RunHubPhyScript(handle, speed);
    VekMaskedDebugPrint(kLinkTrace, "Falling to DEFAULT PHY LB enable\n");
    if (type == pelk_phy_m88) {
        VekMaskedDebugPrint(kLinkTrace, kM88Message);
        return _VekHaptSetM88PhyLoopback(handle, speed);
    }
    VekMaskedDebugPrint(kLinkTrace, kNuqMessage);
    return _VekHaptSetNuqPhyLoopback(handle, mbps);
}

// ---- The M88 script --------------------------------------------------------------------

struct M88Step {
    uint8_t reg;
    uint16_t value;
};
// One row holds the whole recipe for a speed: the PCS bits, the PHY writes for either kind of PHY
// and the CTRL bits.
struct M88Speed {
    uint32_t speed;
    const char* message;
    uint32_t sgmii_bits;  // the low six bits of PCS_LCTL on an SGMII link
    // A short list of exactly two writes: page 0 is selected, then loopback is set with the speed.
    // Without the page write, register 0 would be looked up on whatever page was left selected.
    M88Step listed[2];    // the listed PHYs
    M88Step other[7];     // every other PHY; a zero register ends the list early
    // The script stops at this count, not at a zero register: PHY control is register 0, so a zero
    // `reg` is a real step. Set the count along with the list.
    uint32_t other_count;
    uint32_t ctrl_bits;
};
// The long lists reset the PHY several times before looping it, and the order is part of the
// recipe. At 100 Mb/s the last two writes are 0xE100 and 0x6100, the same value with and without
// reset. The 1000 Mb/s row leaves out link up and I_LOS, which M88GigabitControl adds where
// needed.
constexpr M88Speed kM88Speeds[] = {
    {10,
     "Setting M88PELK PHY into loopback at 10 Mbps\n",
     kPcsLctlSgmii10,
     {{kM88PageSelect, 0}, {PHY_CONTROL, kPhyControlLoopback10}},
     {{kPhySpecificControl, kM88ScriptSpecificControl},
      {PHY_CONTROL, kPhyControlResetAutoNeg1000},
      {PHY_CONTROL, kPhyControlReset1000},
      {PHY_CONTROL, kPhyControlReset10},
      {kPhyExtSpecificControl, kM88ScriptExtControl10},
      {PHY_CONTROL, kPhyControlReset10},
      {PHY_CONTROL, kPhyControlLoopback10}},
     7,
     kCtrlForced10 | kCtrlIlos},
    {100,
     "Setting M88PELK PHY into loopback at 100 Mbps\n",
     kPcsLctlSgmii100,
     {{kM88PageSelect, 0}, {PHY_CONTROL, kPhyControlLoopback100}},
     {{kPhySpecificControl, kM88ScriptSpecificControl},
      {PHY_CONTROL, kPhyControlResetAutoNeg1000},
      {PHY_CONTROL, kPhyControlReset1000},
      {PHY_CONTROL, kPhyControlReset10},
      {kPhyExtSpecificControl, kM88ScriptExtControl100},
      {PHY_CONTROL, kPhyControlLoopback100 | kPhyControlReset},
      {PHY_CONTROL, kPhyControlLoopback100}},
     7,
     kCtrlForced100 | kCtrlIlos},
    {1000,
     "Setting M88PELK PHY into loopback at 1000 Mbps\n",
     kPcsLctlSgmii1000,
     {{kM88PageSelect, 0}, {PHY_CONTROL, kPhyControlLoopback1000}},
     {{kPhySpecificControl, kM88ScriptSpecificControl},
      {PHY_CONTROL, kPhyControlResetAutoNeg1000},
      {PHY_CONTROL, kPhyControlReset1000},
      {PHY_CONTROL, kPhyControlLoopback1000}},
     4,
     kCtrlForceDuplex | kCtrlForceSpeed | kCtrlSpeed1000 | kCtrlFullDuplex},
};
static_assert(sizeof(kM88Speeds) / sizeof(kM88Speeds[0]) == 3, "three M88 loopback speeds");

// The M88 script's 1000 Mb/s CTRL: a SerDes link is given time to settle,
// and a link that reports half duplex is forced up.
uint32_t M88GigabitControl(VEK_ADAPTER_HANDLE handle, uint32_t ctrl) {
    const uint32_t media = VekGetMediaType(handle);
    // Copper needs no settling time: I_LOS is added for an M88 PHY and the value is returned
    // unwritten, for the caller to write.
    if (media == kMediaCopper) {
        if (VekHaptHw(handle)->phy.type == pelk_phy_m88) ctrl |= kCtrlIlos;
        return ctrl;
    }
    if (media == kMediaSerdes) {
        // Written early so that the link can come up with the forced settings. After 100 ms the
        // register is read again, and later changes build on what it then holds.
        Write(handle, CTRL, ctrl);
        VekDelayMilliseconds(100);
        ctrl = Read(handle, CTRL);
    }
    // STATUS shows what the link really runs at. Forced full duplex that doesn't show there means
    // the link did not come up properly, so link up is forced and I_LOS set.
    if ((Read(handle, STATUS) & PELK_STATUS_FD) == 0) {
        VekMaskedDebugPrint(kLinkTrace, "Link seems unstable in PHY Loopback setup\n");
        ctrl |= kCtrlSetLinkUp | kCtrlIlos;
    }
    return ctrl;
}

}  // namespace

extern "C" {

VEK_STATUS _VekHaptResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings, VEK_LINK_SETTINGS* state) {
    // Both records are allocated before the handle is checked, so the failure path has to release
    // them too. If either allocation fails, the answer is the same as for an invalid handle.
    auto* scratch_state = static_cast<VEK_LINK_STATE*>(VEK_ALLOCATE(sizeof(VEK_LINK_STATE)));
    auto* scratch = static_cast<VEK_LINK_SETTINGS*>(VEK_ALLOCATE(sizeof(VEK_LINK_SETTINGS)));
    VekMaskedDebugPrint(kEntryLinkTrace, "Entering _VekHaptResetLink ....\n");
    if (!VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr || scratch_state == nullptr || scratch == nullptr) {
        VekMaskedDebugPrint(kLinkTrace, "VekHapt failed because parameters were invalid\n");
        VEK_FREE(scratch_state);
        VEK_FREE(scratch);
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    pelk_hw* hw = VekHaptHw(handle);
    VEK_LINK_SETTINGS& scratch_settings = *scratch;
    VEK_LINK_SETTINGS* in_use = settings;
    if (settings != nullptr) {
        // The settings go to the shared code and into the handle before the loopback code runs, so
        // the handle keeps the mode as asked for, not as it is rewritten below.
        _VekHaptLinkSettingsToHw(settings, hw);
        handle->LinkSettings = *settings;
        VekMaskedDebugPrint(kLinkTrace, "_VekHaptResetLink - New specified settings:\n");
        VekMaskedDebugPrint(kLinkTrace, " AutoNegEnabled               = %d\n", settings->AutoNegEnabled);
        VekMaskedDebugPrint(kLinkTrace, " AutoNegAdvertisedFlowControl = 0x%X\n", settings->AutoNegAdvertisedFlowControl);
        VekMaskedDebugPrint(kLinkTrace, " AutoNegAdvertisedSpeedDuplex = 0x%X\n", settings->AutoNegAdvertisedSpeedDuplex);
        VekMaskedDebugPrint(kLinkTrace, " ForcedSpeedDuplex            = 0x%X\n", settings->ForcedSpeedDuplex);
        VekMaskedDebugPrint(kLinkTrace, " LoopbackMode                 = 0x%X\n", settings->LoopbackMode);
    } else {
        // Without new settings the current ones are applied again, from a private copy, so that
        // the mode changes below don't reach a record of the caller.
        VekGetLinkSettings(handle, &scratch_settings);
        in_use = &scratch_settings;
    }

    VEK_STATUS status = VEK_SUCCESS;
    // Mode 0 takes the adapter out of loopback and then sets up the link. kLeaveLoopbackAlone sets
    // up the link without touching the loopback. The other modes skip the link set-up, since the
    // loopback code forces the link itself.
    if (in_use->LoopbackMode == kNone) {
        (void)_VekHaptSetLoopbackMode(handle, in_use);
        // A marker for the time of the link set-up: the loopback has been dealt with. It is turned
        // back to kNone afterwards, so the caller sees 0 again.
        in_use->LoopbackMode = kLeaveLoopbackAlone;
        status = SetUpLink(handle);
    } else if (in_use->LoopbackMode == kLeaveLoopbackAlone) {
        status = SetUpLink(handle);
    } else {
        status = _VekHaptSetLoopbackMode(handle, in_use) ? VEK_SUCCESS : VEK_INVALID_ADAPTER_HANDLE;
    }
    // A caller that passed kLeaveLoopbackAlone also finds 0 in its record after the call.
    if (in_use->LoopbackMode == kLeaveLoopbackAlone) in_use->LoopbackMode = kNone;

    VekMaskedDebugPrint(kLinkTrace, "Calling VekGetLinkState\n");
    // The slot's record type is the settings record; the link state is a
    // record of the same 36 bytes.
    VEK_LINK_STATE* link = state != nullptr ? reinterpret_cast<VEK_LINK_STATE*>(state) : scratch_state;
    // Only the private record gets its size here; a caller's record must come with its own.
    if (state == nullptr) scratch_state->Size = kLinkSettingsSize;
    (void)_VekHaptGetLinkState(handle, link);
    // Overrides whatever was found so far: a link set-up or loopback that succeeded is still
    // reported as no link if the link is down right after it.
    if (!link->LinkEstablished) status = kNoLink;
    if (handle->MacType == VEK_MAC_HAPT_Q411) VekDelayMilliseconds(100);
    VEK_FREE(scratch_state);
    VEK_FREE(scratch);
    return status;
}

BOOLEAN _VekHaptSetLoopbackMode(VEK_ADAPTER_STRUCTURE* adapter, VEK_LINK_SETTINGS* settings) {
    VekHaptTraceScope trace(kLinkTrace, kRegisterWriteTrace);
    const bool copper = IsCopper(adapter);
    // Copied first because the steps below may rewrite the mode in `settings`; the switch and its
    // message work with the mode as it was asked for.
    const uint32_t mode = settings->LoopbackMode;
    const bool q411 = adapter->MacType == VEK_MAC_HAPT_Q411;
    // The mPHY goes to its GbE mode before a loopback is set up, except for mode 5, which needs
    // SAPIS mode, and mode 0, which switches it after the loopback is off.
    if (q411 && mode != kNone && mode != kMphy) (void)_VekHaptSetMphyGbeMode(adapter);
    switch (mode) {
        case kNone:
            LeaveLoopback(adapter, copper);
            if (q411) (void)_VekHaptSetMphyGbeMode(adapter);
            StoreMode(adapter, kNone);
            return TRUE;
        case kMac:
            VekMaskedDebugPrint(kLinkTrace, "Setting MAC loopback mode.\n");
            return _VekHaptSetMacLoopback(adapter);
        case kPhy:
            return EnterPhyLoopback(adapter, settings);
        case kTransceiver: {
            VekMaskedDebugPrint(kLinkTrace, "Setting transceiver loopback mode.\n");
            const uint32_t code = adapter->MacType;
            if (code == VEK_MAC_HAPT_Q305 || code == VEK_MAC_HAPT_Q301 || code == VEK_MAC_HAPT_Q306) {
                // These three parts have no transceiver loopback, so PHY loopback stands in. The
                // call goes one level deep, since the mode is now kPhy, and the caller's record
                // shows the change.
                settings->LoopbackMode = kPhy;
                return _VekHaptSetLoopbackMode(adapter, settings);
            }
            // Copper has no SerDes to loop, so the request fails there without changing the stored
            // mode.
            return copper ? FALSE : _VekHaptSetSerdesLoopback(adapter);
        }
        case kExternal:
            return _VekHaptSetExternalLoopback(adapter, settings);
        case kMphy:
            return EnterMphyLoopback(adapter);
        default:
            VekMaskedDebugPrint(kLinkTrace, "Invalid Loopback Mode %x specified - not setting loopback.\n", mode);
            StoreMode(adapter, kNone);
            // An unknown mode leaves the hardware alone but resets both records of it, the stored
            // one and the caller's.
            settings->LoopbackMode = kNone;
            return FALSE;
    }
}

BOOLEAN _VekHaptSetMacLoopback(VEK_ADAPTER_STRUCTURE* adapter) {
    pelk_hw* hw = VekHaptHw(adapter);
    const uint32_t code = adapter->MacType;
    const bool copper = IsCopper(adapter);
    const bool hub = VekHaptIsHubLan(code);
    VekMaskedDebugPrint(kLinkTrace, "_VekHaptSetMacLoopback\n");
    if (code == VEK_MAC_HAPT_HOB2 || code == VEK_MAC_HAPT_HOB_HBX || code == VEK_MAC_HAPT_HOB_HBY ||
        code == VEK_MAC_HAPT_HOB_GEN5) {
        (void)_VekHob2ConfigureJumboFrames(adapter, FALSE);
    }
    // Hub parts loop in the interconnect between MAC and PHY, so the receive control bits are
    // neither set nor checked for them later.
    if (hub) {
        VekMaskedDebugPrint(kLinkTrace, "Starting Dastel loopback script.\n");
        {
            VekHaptTraceScope trace(kLinkTrace, kRegisterWriteTrace);
            (void)pelk_write_dstl_reg(hw, kDstlScript2, kDstlMacLoopback2);
            (void)pelk_write_dstl_reg(hw, kDstlScript3, kDstlMacLoopback3);
            (void)pelk_write_dstl_reg(hw, kDstlSpeed, hw->mac.fpga_device ? kDstlMacLoopbackFpga : kDstlSpeed1000);
            // An FPGA takes two writes to the speed register, 0x2110 above and then 0x2190; the
            // other hub parts get 0x2590 once.
            if (hw->mac.fpga_device) (void)pelk_write_dstl_reg(hw, kDstlSpeed, kDstlSpeed10);
        }
        VekMaskedDebugPrint(kLinkTrace, "Ending Dastel loopback script.\n");
        // Half a second for the interconnect to settle before the MAC is forced.
        VekDelayMilliseconds(500);
    }
    // Read once here, changed over the next steps and written once, so the MAC goes to its forced
    // state in a single write.
    uint32_t ctrl = Read(adapter, CTRL);
    if (!copper && code == VEK_MAC_HAPT_Q340LAN) {
        VekMaskedDebugPrint(kLinkTrace, "ZUV2 Fiber/SerDes MAC Loopback - clearing bits 22 & 23 of EXT CTRL\n");
        // The link-mode bits are cleared before CTRL is forced. Leaving loopback writes back the
        // saved CTRL_EXT word, if there is one.
        ClearBits(adapter, CTRL_EXT, kCtrlExtLinkMode);
    }
    if (copper) {
        (void)VekHaptReadPhy(adapter, PHY_STATUS);
        // The read before this one is thrown away, as the link bit holds a past drop until it is
        // read; this value shows the link as it is now.
        const uint16_t phy_status = VekHaptReadPhy(adapter, PHY_STATUS);
        if ((phy_status & MII_SR_LINK_STATUS) == 0 && !hub) {
            VekMaskedDebugPrint(kLinkTrace, "Setting I_LOS because link is down.\n");
            ctrl |= kCtrlIlos;
        }
    }
    // Hub parts keep their speed bits and have the forced ones added on top.
    if (!hub) ctrl &= ~kCtrlSpeedBits;
    // The JOR PHY is forced to 100 Mb/s, all others to 1000.
    ctrl |= hw->phy.type == pelk_phy_jor ? kCtrlForced100 : kCtrlForced1000;
    Write(adapter, CTRL, ctrl);
    // After the MAC has been forced, the receive control is told to loop; this is the bit pattern
    // that the check below and the link state look for.
    if (!hub) SetBits(adapter, RCTL, kRctlMacLoopback);
    if (!copper && code == VEK_MAC_HAPT_Q340LAN) {
        VekMaskedDebugPrint(kLinkTrace, "Writing 0x1F0582 to DTX CTRL\n");
        Write(adapter, DTX_CTRL, kDtxCtrlSerdesMacLoopback);
    }
    if (code == VEK_MAC_HAPT_Q314) {
        // The value is written once plain and once with the reset bit: 0x2140, then 0xA140.
        VekHaptWritePhy(adapter, PHY_CONTROL, kQ314MacLoopbackPhyControl);
        VekHaptWritePhy(adapter, PHY_CONTROL, kQ314MacLoopbackPhyControl | kPhyControlReset);
    }
    // Autonegotiation is switched off, so the PHY does not look for a link of its own while the
    // MAC is forced.
    if (code == VEK_MAC_HAPT_Q316) VekHaptChangePhy(adapter, PHY_CONTROL, 0, kPhyControlAutoNeg);
    // A part that does not take the loopback bits is not in loopback, and
    // the link state must not say it is.
    if (!hub && (Read(adapter, RCTL) & kRctlLoopbackBits) != kRctlMacLoopback) {
        VekMaskedDebugPrint(kLinkTrace, "MAC loopback bits did not hold.\n");
        StoreMode(adapter, kNone);
        return FALSE;
    }
    VekMaskedDebugPrint(kLinkTrace, "MAC Loop Back Set\n");
    StoreMode(adapter, kMac);
    return TRUE;
}

BOOLEAN _VekHaptSetPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint32_t speed) {
    const uint32_t code = adapter->MacType;
    // On these two parts only copper has a PHY this code can loop. The stored mode stays as it
    // was.
    if ((code == VEK_MAC_HAPT_Q304 || code == VEK_MAC_HAPT_Q305) && !IsCopper(adapter)) {
        VekMaskedDebugPrint(kLinkTrace, "pelk_set_phy_loopback called on non-supported adapter.  No action.\n");
        return FALSE;
    }
    _VekHaptInitPhyParamsIfNeeded(adapter);  // the script follows the PHY kind
    // The scripts run with Stopped cleared, and the old value goes back before the result is
    // looked at, so it is restored after a failure too.
    const BOOLEAN stopped = adapter->Stopped;
    adapter->Stopped = FALSE;
    const BOOLEAN done = RunPhyScript(adapter, speed);
    adapter->Stopped = stopped;
    // A failed script leaves the stored mode unchanged.
    if (!done) return done;
    StoreMode(adapter, kPhy);
    return TRUE;
}

BOOLEAN _VekHaptSetM88PhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint32_t speed) {
    pelk_hw* hw = VekHaptHw(adapter);
    // Set even if the speed turns out to be invalid: the shared code then counts the link as
    // forced until new settings are applied.
    hw->mac.autoneg = false;
    const M88Speed* row = nullptr;
    for (const M88Speed& candidate : kM88Speeds) {
        // Only 10, 100 and 1000 have a row. 2500 finds none, so neither PHY control nor CTRL is
        // written and the result is FALSE.
        if (candidate.speed == speed) row = &candidate;
    }
    BOOLEAN done = FALSE;
    if (row == nullptr) {
        VekMaskedDebugPrint(kLinkTrace, "Invalid speed value loopback mode \"%d\"\n", static_cast<int>(speed));
    } else {
        VekMaskedDebugPrint(kLinkTrace, "%s", row->message);
        // On an SGMII link the PCS sits between MAC and PHY and must run at the same speed. Its
        // low six bits are replaced as a whole, so nothing is left of an earlier speed.
        if (VekGetLinkMode(adapter) == VekRegisterLinkMode(3, "SGMII")) {
            Write(adapter, PCS_LCTL, (Read(adapter, PCS_LCTL) & ~kPcsLctlSgmiiBits) | row->sgmii_bits);
        }
        if (Listed(hw->phy.id, std::begin(kM88ShortScriptIds), std::end(kM88ShortScriptIds))) {
            for (const M88Step& step : row->listed) VekHaptWritePhy(adapter, step.reg, step.value);
        } else {
            for (uint32_t i = 0; i < row->other_count; ++i) VekHaptWritePhy(adapter, row->other[i].reg, row->other[i].value);
        }
        // The old speed select and the row's bits are combined here, and only the 1000 Mb/s case
        // may change the value further before it is written.
        uint32_t ctrl = (Read(adapter, CTRL) & ~kCtrlSpeedBits) | row->ctrl_bits;
        if (speed == 1000) ctrl = M88GigabitControl(adapter, ctrl);
        Write(adapter, CTRL, ctrl);
        done = TRUE;
    }
    (void)VekHaptReadPhy(adapter, PHY_CONTROL);
    // The closing steps run for an invalid speed as well. The reads around them are made for the
    // access alone; their values are dropped.
    _VekHaptSetPhyDebugRegisters(adapter);
    VekDelayMicroseconds(500);
    (void)VekHaptReadPhy(adapter, kPhySpecificControl);
    (void)VekHaptReadPhy(adapter, kPhyExtSpecificControl);
    return done;
}

// Success shows in the PHY itself: loopback at 10 Mb/s full duplex, the
// loopback bits and the debug address written last.
BOOLEAN _VekHaptSetQ304PhyLoopback(VEK_ADAPTER_STRUCTURE* adapter) {
    SetBits(adapter, CTRL, kCtrlQ304Loopback);
    // Clears bits 5 and 6 of register 16. The commit that follows makes the PHY take the change
    // over.
    VekHaptChangePhy(adapter, kPhySpecificControl, 0, kQ304ClearedSpecificControl);
    (void)pelk_phy_commit(VekHaptHw(adapter));
    // Written three times, after the commit and after each change of register 0, because register
    // 20 has to hold 0x70 at the end for the script to count as done.
    _VekHaptSetPhyLoopbackBits(adapter);
    // 0x8100: reset with 10 Mb/s full duplex. The PHY clears the reset bit itself, leaving 0x0100,
    // and the loopback bit added below makes that 0x4100, the value tested at the end.
    VekHaptWritePhy(adapter, PHY_CONTROL, kPhyControlReset10);
    // Time for the reset to finish before registers are written again.
    VekDelayMicroseconds(500);
    _VekHaptSetPhyLoopbackBits(adapter);
    _VekHaptSetPhyDebugRegisters(adapter);
    VekHaptChangePhy(adapter, PHY_CONTROL, kPhyControlLoopback, 0);
    _VekHaptSetPhyLoopbackBits(adapter);
    // All three reads must agree. A miss in any of them gives FALSE and undoes nothing, since the
    // next attempt starts from the top.
    return VekHaptReadPhy(adapter, PHY_CONTROL) == kPhyControlLoopback10 &&
                   VekHaptReadPhy(adapter, kPhyExtSpecificControl) == kQ304LoopbackBits &&
                   VekHaptReadPhy(adapter, kPhyDebugAddress) == kQ304LastDebugAddress
               ? TRUE
               : FALSE;
}

BOOLEAN _VekHaptSetDastelPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint32_t speed) {
    pelk_hw* hw = VekHaptHw(adapter);
    BOOLEAN done = FALSE;
    if (hw->phy.type == pelk_phy_nuq_3 || hw->phy.type == pelk_phy_zk) {
        VekMaskedDebugPrint(kLinkTrace, "Enabling Ludo Dastel phy loopback mode.\n");
        (void)pelk_write_dstl_reg(hw, kDstlSpeed, speed == 100 ? kDstlSpeed100 : speed == 1000 ? kDstlSpeed1000 : kDstlSpeed10);
        uint16_t value = 0;
        // Written back only if the read worked; otherwise the register would be filled from a
        // value that was never read. The second register is treated the same way.
        if (pelk_read_dstl_reg(hw, kDstlScript2, &value) == PELK_SUCCESS) {
            (void)pelk_write_dstl_reg(hw, kDstlScript2, static_cast<uint16_t>(value & ~kDstlPhyLoopbackCleared2));
        }
        if (pelk_read_dstl_reg(hw, kDstlScript3, &value) == PELK_SUCCESS) {
            (void)pelk_write_dstl_reg(hw, kDstlScript3, static_cast<uint16_t>(value & ~kDstlPhyLoopbackCleared3));
        }
        // Bit 14 of register 16 is wanted at 10 and 100 Mb/s only. It has to be set before the
        // shared Cassport script runs.
        if (speed < 1000) VekHaptChangePhy(adapter, kPhySpecificControl, kDastelSpecificControlBelow1000, 0);
        done = _VekHaptSetCassportPhyLoopback(adapter, static_cast<uint16_t>(speed));
    } else if (hw->phy.type == pelk_phy_jor) {
        // The JOR PHY has its own script and skips the interconnect writes above.
        done = _VekHaptSetJorPhyLoopback(adapter, static_cast<uint16_t>(speed));
    }
    // Done only once the PHY is looped. 0x00080000 becomes 0x00008000; the other bits stay.
    if (done) Write(adapter, CTRL_EXT, (Read(adapter, CTRL_EXT) | kCtrlExtDastelSet) & ~kCtrlExtDastelCleared);
    return done;
}

BOOLEAN _VekHaptSetExternalLoopback(VEK_ADAPTER_STRUCTURE* adapter, VEK_LINK_SETTINGS* settings) {
    pelk_hw* hw = VekHaptHw(adapter);
    const uint32_t code = adapter->MacType;
    const pelk_phy_type type = hw->phy.type;
    // These two PHYs reach 10 and 100 Mb/s external loopback by autonegotiating one speed through
    // the plug, the others by being forced.
    const bool autoneg_kind = type == pelk_phy_q318 || type == pelk_phy_q317;
    BOOLEAN done = TRUE;
    // The forced 10 and 100 Mb/s sequences: reset with the speed, then the
    // speed alone, and the MAC forced to match.
    auto forced = [&](uint16_t reset_value, uint16_t value, uint32_t ctrl_bits) {
        // For 10 Mb/s this writes 0x8100 and then 0x0100, for 100 Mb/s 0xA100 and then 0x2100. The
        // waits let the reset end before the speed is written and the speed settle before the MAC
        // follows.
        VekHaptWritePhy(adapter, PHY_CONTROL, reset_value);
        VekDelayMilliseconds(10);
        VekHaptWritePhy(adapter, PHY_CONTROL, value);
        VekDelayMilliseconds(10);
        Write(adapter, CTRL, (Read(adapter, CTRL) & ~kCtrlSpeedBits) | ctrl_bits);
    };
    // Taken from the record once. Half duplex, 2500 or 0 matches none of the branches and ends in
    // FALSE.
    const uint32_t requested = settings->ForcedSpeedDuplex;
    if (requested == kFull10 || requested == kFull100) {
        const bool ten = requested == kFull10;
        if (autoneg_kind) {
            VekMaskedDebugPrint(kDiagnosticLinkTrace, ten ? "Using AutoNeg with only 10M FULL for external loopback\n"
                                                          : "Using AutoNeg with only 100M FULL for external loopback\n");
            ResetLinkAdvertising(adapter, requested);
            // Follows the link reset and its PHY set-up, which could overwrite it; the half second
            // is for the link to come up.
            VekWritePhyRegister16Ex(adapter, kQ318Page776, kQ318PageRegister18, kQ318Page776Register18);
            VekDelayMilliseconds(500);
        } else if (ten) {
            forced(kPhyControlForced10 | kPhyControlReset, kPhyControlForced10, kCtrlForced10);
        } else {
            forced(kPhyControlForced100 | kPhyControlReset, kPhyControlForced100, kCtrlForced100);
        }
    } else if (requested == kFull1000 || requested == kMaxExternalSpeed) {
        const bool m88_like = type == pelk_phy_m88 || (type >= pelk_phy_q317 && type <= pelk_phy_q320) ||
                              type == pelk_phy_q401;
        if (type == pelk_phy_nuq) {
            _VekHaptSetNuqExternalLoopback(adapter);
        } else if (type == pelk_phy_nuq_2) {
            _VekHaptSetNuq2ExternalLoopback(adapter);
        } else if (adapter->DeviceId == kSetsUp1GbExternally) {
            VekMaskedDebugPrint(kDiagnosticLinkTrace, "Setting up 1gb external loopback\n");
            // The MAC and PHY are left to negotiate 1000 Mb/s with themselves through the plug,
            // for which a full second is allowed.
            ResetLinkAdvertising(adapter, kFull1000);
            VekDelayMilliseconds(1000);
        } else if (m88_like && code > VEK_MAC_HAPT_Q411) {
            // Writes the whole register, so bits other than the loopback switch become 0.
            VekWritePhyRegister16Ex(adapter, kM88LoopbackPage, kM88LoopbackRegister, kM88LoopbackBit);
            ClearBits(adapter, CTRL_EXT, kCtrlExtLinkMode);
            // Loopback inside the PHY must be off, or the signal would never reach the plug.
            // Restart and reset follow as separate writes, each built on a fresh read of the
            // register.
            VekHaptChangePhy(adapter, PHY_CONTROL, kPhyControlAutoNeg | kPhyControlFullDuplex, kPhyControlLoopback);
            VekHaptChangePhy(adapter, PHY_CONTROL, kPhyControlRestartAutoNeg, 0);
            VekHaptChangePhy(adapter, PHY_CONTROL, kPhyControlReset, 0);
            ResetLinkAdvertising(adapter, kFull1000);
            VekDelayMilliseconds(100);
        } else if (m88_like) {
            // The link reset goes first because it runs with mode 0, which clears the page 6
            // switches on these PHYs; set before it, they would be lost.
            ResetLinkAdvertising(adapter, kFull1000);
            if (hw->phy.id == kPhyId1512) {
                VekHaptChangePagedPhy(adapter, kM88LoopbackPage, kM88LoopbackRegister1512, kM88LoopbackBit1512, 0);
            }
            if (IsM88Page18Id(hw->phy.id)) {
                VekHaptChangePagedPhy(adapter, kM88LoopbackPage, kM88LoopbackRegister, kM88LoopbackBit, 0);
            }
            // The register 19 switch is set on this path for any PHY ID, in addition to the page 6
            // switch that the ID calls for.
            VekHaptChangePhy(adapter, kM88ExternalLoopbackRegister, kM88ExternalLoopbackBit, 0);
            VekDelayMilliseconds(100);
        } else if (type == pelk_phy_q318) {
            // The MAC is forced before the PHY script and once more after it.
            Write(adapter, CTRL, (Read(adapter, CTRL) & ~kCtrlSpeedBits) | kCtrlForced1000);
            VekDelayMilliseconds(100);
            VekHaptChangePhy(adapter, kQ318Script11, kQ318Script11Bit, 0);
            VekHaptChangePhy(adapter, kQ318Script17, kQ318Script17Bit, 0);
            for (uint32_t word : kQ318MdicScript) {
                // Written straight to MDIC, since the words carry their own PHY address. Nothing
                // polls for the end of a write; the 100 ms wait keeps one from running into the
                // next.
                Write(adapter, MDIC, word);
                VekDelayMilliseconds(100);
            }
            // The reset comes before the paged writes, so they are the last word on those
            // registers.
            VekHaptWritePhy(adapter, PHY_CONTROL, kPhyControlReset1000);
            VekDelayMilliseconds(100);
            VekWritePhyRegister16Ex(adapter, kQ318Page769, kQ318PageRegister16, kQ318Page769Register16);
            VekWritePhyRegister16Ex(adapter, kQ318Page776, kQ318PageRegister16, kQ318Page776Register16);
            VekWritePhyRegister16Ex(adapter, kQ318Page776, kQ318PageRegister18, kQ318Page776Register18);
            VekDelayMilliseconds(500);
            // Only sets bits, as the speed select was already cleared at the start of this branch.
            SetBits(adapter, CTRL, kCtrlForced1000);
            VekDelayMilliseconds(100);
        } else if (type == pelk_phy_ggq332 || type == pelk_phy_zk || code == VEK_MAC_HAPT_Q314) {
            VekMaskedDebugPrint(kDiagnosticLinkTrace, "Setting up PEMMIT 1gb external loopback\n");
            // Set before the link reset here; leaving loopback clears this bit only on the PHY
            // with the 1512 ID.
            VekHaptChangePagedPhy(adapter, kM88LoopbackPage, kM88LoopbackRegister1512, kM88LoopbackBit1512, 0);
            ResetLinkAdvertising(adapter, kFull1000);
            VekDelayMilliseconds(1000);
        } else if (type == pelk_phy_nuq_3) {
            // 0x0140: 1000 Mb/s full duplex with autonegotiation off. Register 9 and the two
            // script registers follow, in this order.
            VekHaptWritePhy(adapter, PHY_CONTROL, kPhyControlForced1000);
            VekHaptWritePhy(adapter, kPhy1000BaseTControl, kExternal1000BaseTControl);
            VekHaptWritePhy(adapter, kPhyScript18, kNuq3ExternalScript18);
            VekHaptWritePhy(adapter, kNuq3ExternalScriptRegister, kNuq3ExternalScriptValue);
        } else if (code == VEK_MAC_HAPT_Q313) {
            VekMaskedDebugPrint(kDiagnosticLinkTrace, "Setting up Sarn external loopback at 1gb\n");
            VekHaptWritePhy(adapter, kPhyScript18, 0);
            VekHaptWritePhy(adapter, kPhy1000BaseTControl, kExternal1000BaseTControl);
            // The reset bit is added to what register 0 holds and comes before the debug bits,
            // which are set last.
            VekHaptChangePhy(adapter, PHY_CONTROL, kPhyControlReset, 0);
            for (const DebugBit& step : kSarnExternalDebugBits) {
                VekHaptWritePhy(adapter, kPhyDebugAddress, step.address);
                // The read must come after the address write, as both the read and the write go to
                // the debug register chosen there.
                VekHaptWritePhy(adapter, kPhyDebugData, static_cast<uint16_t>(VekHaptReadPhy(adapter, kPhyDebugData) | step.bit));
            }
        } else if (requested == kMaxExternalSpeed) {
            VekMaskedDebugPrint(kDiagnosticLinkTrace,
                                "Warning: No script provided for this PHY so defaulting to 'max' 100mbit extlb.\n");
            // Reached only with 0x8000, where any speed will do. An explicit 1000 Mb/s request
            // fails below instead of running slower than asked.
            forced(kPhyControlForced100 | kPhyControlReset, kPhyControlForced100, kCtrlForced100);
        } else {
            VekMaskedDebugPrint(kDiagnosticLinkTrace,
                                "Error: 1gb or max external loopback specified but no PHY type programmed.\n");
            done = FALSE;
        }
    } else {
        done = FALSE;
    }
    // Runs whatever the branches above decided, so these parts get the value even when FALSE is
    // returned.
    if (code == VEK_MAC_HAPT_HOB || code == VEK_MAC_HAPT_HOB2) {
        VekHaptWritePhy(adapter, kHobExternalLoopbackRegister, kHobExternalLoopbackValue);
    }
    // The switch is written again at the very end on this part, because a link reset in the
    // branches above may have cleared it.
    if (code == VEK_MAC_HAPT_Q411) VekWritePhyRegister16Ex(adapter, kM88LoopbackPage, kM88LoopbackRegister, kM88LoopbackBit);
    // Stored last: the link resets used above run with mode 0 and would store that over it. A
    // failed set-up leaves the mode as the steps above left it.
    if (done) StoreMode(adapter, kExternal);
    return done;
}

// The PHY sends back what it receives on the line; only copper PHYs that
// have the bit, and only while no other loopback runs.
VEK_STATUS _VekHaptSetLineLoopback(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (!IsCopper(handle)) return VEK_NOT_IMPLEMENTED;
    const pelk_phy_type type = VekHaptHw(handle)->phy.type;
    // Page 0 is the default, which the Q313 branch relies on; it sets only the register.
    uint32_t page = 0;
    uint32_t reg = 0;
    if (type == pelk_phy_ggq332 || type == pelk_phy_zk) {
        page = kGgqLineLoopbackPage;
        reg = kGgqLineLoopbackRegister;
    } else if (handle->MacType == VEK_MAC_HAPT_Q313 && type == pelk_phy_m88) {
        reg = kPhyExtSpecificControl;
    } else {
        return VEK_NOT_IMPLEMENTED;
    }
    // The mode is asked from the link state, not from the stored value, so a loopback that only
    // the hardware shows blocks this one too.
    VEK_LINK_STATE state = {};
    state.Size = kLinkSettingsSize;
    (void)_VekHaptGetLinkState(handle, &state);
    // Line loopback itself is not stored as a mode, so switching it on again while it runs is not
    // refused here.
    if (enable && state.LoopbackMode != kNone) return VEK_NOT_IMPLEMENTED;
    uint16_t value = 0;
    VekReadPhyRegister16Ex(handle, page, reg, &value);
    // Only bit 14 changes; the other bits go back as they were read.
    value = enable ? static_cast<uint16_t>(value | kLineLoopbackBit) : static_cast<uint16_t>(value & ~kLineLoopbackBit);
    // The status of the write is the result of the whole call.
    return VekWritePhyRegister16Ex(handle, page, reg, value);
}

VEK_STATUS _VekHaptResetPhy(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    pelk_hw* hw = VekHaptHw(handle);
    // An ID of 0 means that no PHY has been identified, so there is nothing to reset.
    if (hw == nullptr || hw->phy.id == 0) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(kResetTrace, "Calling into shared code to reset the PHY\n");
    int32_t result = PELK_SUCCESS;
    {
        VekHaptTraceScope trace(kResetTrace, kSharedTrace);
        result = pelk_phy_hw_reset(hw);
    }
    if (result == PELK_SUCCESS) return VEK_SUCCESS;
    // "Not implemented" is kept apart from a real failure, so a caller can tell a PHY that can't
    // be reset from one whose reset went wrong.
    return result == PELK_NOT_IMPLEMENTED ? VEK_NOT_IMPLEMENTED : kResetFailed;
}

}  // extern "C"
