// The register scripts that put each kind of PHY or SerDes into loopback at
// a forced speed, the external-loopback scripts of the nuq PHYs, the debug
// register steps of the older M88 set-ups, and the nuq3 PHY's start-up
// script. The scripts program registers and report whether they accepted
// the speed; they do not check single accesses.
#include <initializer_list>

#include "hapt_i.h"
#include "hapt_link.h"
#include "shared/pelk_mac.h"
#include "shared/pelk_osdep.h"
#include "shared/pelk_phy.h"
#include "shared/pelk_type.h"

namespace {

using hapt::kLinkTrace;
using hapt::kDiagnosticLinkTrace;

using hapt::CTRL;
using hapt::STATUS;
using hapt::CTRL_EXT;
using hapt::SCTL;
using hapt::DTX_CTRL;
using hapt::RCTL;
constexpr uint32_t TXCW = 0x0178;
constexpr uint32_t MDICNFG = 0x0E04;
constexpr uint32_t PCS_CFG = 0x4200;
using hapt::PCS_LCTL;
constexpr uint32_t PCS_LSTAT = 0x420C;

using hapt::kCtrlSpeedBits;
using hapt::kCtrlSetLinkUp;
using hapt::kCtrlIlos;
using hapt::kRctlLoopbackBits;
constexpr uint32_t kStatusFullDuplex = 1u << 0;
using hapt::kStatusLinkUp;
constexpr uint32_t kStatusSpeed100 = 1u << 6;
constexpr uint32_t kStatusSpeed1000 = 1u << 7;
constexpr uint32_t kSerdesLoopback = 0x410;
constexpr uint32_t kCassportPollLimit = 5000;  // in steps of 10: 500 polls 10 ms apart

using hapt::Read;
using hapt::Write;

struct PhyWrite {
    uint16_t reg;
    uint16_t value;
};
// Writes go out in array order, and several scripts write a register more than once, so entries
// must not be sorted or merged. The length is deduced, which also lets callers pass a braced list
// in place.
template <size_t N>
void WriteScript(VEK_ADAPTER_HANDLE handle, const PhyWrite (&script)[N]) {
    for (const PhyWrite& write : script) VekHaptWritePhy(handle, write.reg, write.value);
}

// Gives scripts one way to refuse a speed: log it, wait 500 microseconds and answer FALSE, so that
// a caller can return the result directly.
BOOLEAN InvalidSpeed(uint16_t speed) {
    VekMaskedDebugPrint(kLinkTrace, "Invalid speed value loopback mode \"%d\"\n", static_cast<int>(speed));
    VekDelayMicroseconds(500);
    return FALSE;
}

// One row per speed. The control value goes to register 0 first; the two debug values go to
// register 0 later, after register 31 has been changed. In each row the second debug value is the
// first plus 0x10.
struct Q406Speed {
    uint16_t speed;
    const char* message;
    uint16_t control;
    uint16_t first_debug;
    uint16_t second_debug;
};
// The control values differ only in bits 0x2000 and 0x0040: neither is set for 10, the first for
// 100, the second for 1000 and both for 2500.
constexpr Q406Speed kQ406Speeds[] = {
    {10, "Setting Q406 PHY into loopback at 10 Mbps\n", 0x4100, 0x002C, 0x003C},
    {100, "Setting Q406 PHY into loopback at 100 Mbps\n", 0x6100, 0x006C, 0x007C},
    {1000, "Setting Q406 PHY into loopback at 1000 Mbps\n", 0x4140, 0x00AC, 0x00BC},
    {2500, "Setting Q406 PHY into loopback at 2500 Mbps\n", 0x6140, 0x01AC, 0x01BC},
};

// The speed has to be told in three places: ctrl_speed goes to the MAC's CTRL, speed_code to the
// low three bits of page 2 register 21, and control to PHY register 0.
struct Q401Speed {
    uint16_t speed;
    const char* message;
    uint32_t ctrl_speed;
    uint16_t speed_code;
    uint16_t control;
};
constexpr Q401Speed kQ401Speeds[] = {
    {10, "Setting Q401 PHY into loopback at 10 Mbps\n", 0x000, 4, 0x4100},
    {100, "Setting Q401 PHY into loopback at 100 Mbps\n", 0x100, 5, 0x6100},
    {1000, "Setting Q401 PHY into loopback at 1000 Mbps\n", 0x200, 6, 0x4140},
};

// Needs an exact match and returns null for a speed without a row, such as 2500 in kQ401Speeds.
// The result points into the constant table, so it stays valid and nobody owns it.
template <typename Row, size_t N>
const Row* FindSpeed(const Row (&rows)[N], uint16_t speed) {
    for (const Row& row : rows) {
        if (row.speed == speed) return &row;
    }
    return nullptr;
}

// The order is part of the script: register 0 is written three times, as the first, the thirteenth
// and the last entry, and each time with a different value.
constexpr PhyWrite kNuq3InitScript[] = {
    {0x0000, 0x8000}, {0x2F5B, 0x9018}, {0x2F52, 0x0000}, {0x2FB1, 0x8B24}, {0x2FB2, 0xF8F0}, {0x2010, 0x10B0},
    {0x2011, 0x0000}, {0x20DD, 0x249A}, {0x20DE, 0x00D3}, {0x28B4, 0x04CE}, {0x2F70, 0x29E4}, {0x001F, 0x0000},
    {0x0000, 0x0140}, {0x1F30, 0x1606}, {0x1F31, 0xB814}, {0x1F35, 0x012A}, {0x1F3E, 0x0067}, {0x1F54, 0x0065},
    {0x1F55, 0x002A}, {0x1F56, 0x002A}, {0x1F72, 0x3FB0}, {0x1F76, 0xC0FF}, {0x1F78, 0xF9EF}, {0x1F79, 0x0210},
    {0x1895, 0x0003}, {0x1796, 0x0008}, {0x1F98, 0xD008}, {0x187A, 0x0800}, {0x001F, 0x0000}, {0x0000, 0x1340},
};
// A row lost or doubled while editing breaks the build. Change the number here together with any
// intended change to the script.
static_assert(sizeof(kNuq3InitScript) / sizeof(kNuq3InitScript[0]) == 30, "the start-up script writes 30 registers");

// Register 18 is written twice, and the second value adds bit 0x1000 to the first; both nuq
// external scripts begin with this pair.
constexpr PhyWrite kNuq2ExternalScript[] = {
    {18, 0x0C10}, {18, 0x1C10}, {0x1F35, 0x0065}, {0x1837, 0x3F7C}, {0x1437, 0x3FDC}, {0x1237, 0x3F7C}, {0x1137, 0x3FDC},
};
constexpr PhyWrite kNuqExternalScript[] = {
    {18, 0x0C10}, {18, 0x1C10}, {0x1F37, 0x0076}, {0x1F33, 0x0001}, {0x1F33, 0x0000},
};
// The entries work in pairs, a write to register 29 followed by one to register 30, so a pair must
// be moved or removed as a whole.
constexpr PhyWrite kAthDebugPairs[] = {{29, 0x29}, {30, 0}, {29, 0x11}, {30, 0}, {29, 0x0B}, {30, 0}, {29, 0x03}, {30, 0x03FF}};
constexpr PhyWrite kDebugRegisters[] = {{29, 0x001F}, {30, 0x8FFC}, {29, 0x001A}, {30, 0x8FF0}};

// The common start of both nuq external loopbacks: forced 1000 Mb/s full
// duplex as master.
void NuqExternalStart(VEK_ADAPTER_HANDLE handle) {
    // The 10 ms pause separates the two writes so that register 0 has taken effect before register
    // 9 changes.
    VekHaptWritePhy(handle, 0, 0x0140);
    VekDelayMilliseconds(10);
    VekHaptWritePhy(handle, 9, 0x1A00);
}

// The PCS link check of the Gribb and Fennick scripts: a link that is down
// is forced up with the loss of signal inverted.
void SerdesLinkCheck(VEK_ADAPTER_HANDLE handle, bool fennick) {
    // Bit 0x10 of this one reading decides the branch; there is no polling. Both callers have
    // cleared kCtrlIlos beforehand, so it ends up set only when the link was found down here.
    const uint32_t status = Read(handle, PCS_LSTAT);
    VekMaskedDebugPrint(kLinkTrace, "_VekHaptSetSerdesLoopback: PELK_PCS_LSTAT reads 0x%08x\n", status);
    if ((status & 0x10) != 0) {
        VekMaskedDebugPrint(kLinkTrace, "_VekHaptSetSerdesLoopback: Link is up\n");
    } else {
        VekMaskedDebugPrint(kLinkTrace, "_VekHaptSetSerdesLoopback: Link is down\n");
        // The value to set comes before the bits to clear in this helper. Both callers set 0x3D;
        // the Fennick script also clears bit 16.
        VekHaptChangeRegister(handle, PCS_LCTL, 0x3D, fennick ? 0x10000u : 0);
        VekMaskedDebugPrint(kLinkTrace, "_VekHaptSetSerdesLoopback: setting ILOS\n");
        VekHaptChangeRegister(handle, CTRL, kCtrlIlos, 0);
    }
    VekMaskedDebugPrint(kLinkTrace, "_VekHaptSetSerdesLoopback: setting SerDes loopback mode\n");
}

}  // namespace

extern "C" {

// Looks the speed up before touching anything, so an unsupported one returns FALSE with the
// hardware unchanged. Otherwise it switches off the MAC's own loopback, sets the 2500 Mb/s choice,
// writes the control value and finishes with the debug steps.
BOOLEAN _VekQ406SetPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed) {
    const Q406Speed* row = FindSpeed(kQ406Speeds, speed);
    if (row == nullptr) return FALSE;
    pelk_hw* hw = VekHaptHw(adapter);
    VekMaskedDebugPrint(kLinkTrace, "%s", row->message);
    VekHaptChangeRegister(adapter, CTRL, 0, 1u << 11);
    // The loop is to be closed in the PHY, so the loopback bits of the MAC's receive control have
    // to be off.
    VekHaptChangeRegister(adapter, RCTL, 0, kRctlLoopbackBits);
    uint16_t value = 0;
    (void)pelk_read_phy_reg_vly(hw, 0x10004, &value);
    VekDelayMicroseconds(500);
    // Bit 0x2000 is set for 2500 and cleared for the other speeds, so a run at a lower speed also
    // undoes what an earlier 2500 run left behind. The remaining bits are kept from the read.
    value = speed == 2500 ? static_cast<uint16_t>(value | 0x2000) : static_cast<uint16_t>(value & ~0x2000);
    (void)pelk_write_phy_reg_vly(hw, 0x10004, value);
    VekDelayMicroseconds(500);
    (void)pelk_write_phy_reg_mdic(hw, 0, row->control);
    VekDelayMicroseconds(500);
    // This setting surrounds the three debug writes below and is replaced by 0 right after them;
    // keep those writes between the two.
    Write(adapter, MDICNFG, 0x03E00000);
    VekDelayMicroseconds(500);
    // Register 31 has to be written first, since it comes ahead of the two writes to register 0.
    // At 100 Mb/s those are 0x006C and then 0x007C, each followed by its own pause.
    for (const PhyWrite step : {PhyWrite{31, 0xB001}, PhyWrite{0, row->first_debug}, PhyWrite{0, row->second_debug}}) {
        VekHaptWritePhy(adapter, step.reg, step.value);
        VekDelayMicroseconds(500);
    }
    Write(adapter, MDICNFG, 0);
    VekDelayMicroseconds(500);
    return TRUE;
}

// Programs the MAC's speed first, then the PHY's speed code, and last register 0 with and without
// bit 15. A speed without a row answers FALSE after a short wait, with no register changed.
BOOLEAN _VekQ401SetPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed) {
    const Q401Speed* row = FindSpeed(kQ401Speeds, speed);
    if (row == nullptr) {
        VekDelayMicroseconds(500);
        return FALSE;
    }
    VekMaskedDebugPrint(kLinkTrace, "%s", row->message);
    VekHaptChangeRegister(adapter, CTRL_EXT, 0, 0x00C00000);
    // The speed field is cleared through the mask and then filled: 0x1801 for 10, 0x1901 for 100
    // and 0x1A01 for 1000, the same values the nuq script uses.
    VekHaptChangeRegister(adapter, CTRL, 0x1801 | row->ctrl_speed, kCtrlSpeedBits);
    VekHaptChangePagedPhy(adapter, 2, 21, static_cast<uint16_t>(0x4000 | row->speed_code), 0x0007);
    // Bit 15 of register 0 is the standard PHY reset. At 100 Mb/s this writes 0xE100, waits 250 ms
    // and then writes 0x6100, so the loopback setting is in place once the reset is over.
    VekHaptWritePhy(adapter, 0, static_cast<uint16_t>(0x8000 | row->control));
    VekDelayMilliseconds(250);
    VekHaptWritePhy(adapter, 0, row->control);
    VekDelayMilliseconds(250);
    VekDelayMicroseconds(500);
    return TRUE;
}

// Writes the PHY's control register for the speed, then forces the same speed in the MAC. The
// Cassport and Vembman scripts end in this one, so a change here reaches them too.
BOOLEAN _VekHaptSetNuqPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed) {
    if (speed != 10 && speed != 100 && speed != 1000) return InvalidSpeed(speed);
    // Automatic negotiation is marked off in the shared MAC state, because speed and duplex are
    // forced; this script does not turn it back on.
    VekHaptHw(adapter)->mac.autoneg = false;
    const uint32_t media = VekGetMediaType(adapter);
    uint32_t ctrl_bits = 0x1801;
    if (speed == 10) {
        VekMaskedDebugPrint(kLinkTrace, "Setting NUQ01PELK PHY into loopback at 10 Mbps\n");
        VekHaptWritePhy(adapter, 0, 0x4100);
        // Only the 10 Mb/s case needs this extra bit in register 16, and only the 1000 Mb/s case
        // waits 250 ms before the MAC is programmed.
        VekHaptChangePhy(adapter, 16, 0x4000, 0);
    } else if (speed == 100) {
        VekMaskedDebugPrint(kLinkTrace, "Setting NUQ01PELK PHY into loopback at 100 Mbps\n");
        VekHaptWritePhy(adapter, 0, 0x6100);
        ctrl_bits = 0x1901;
    } else {
        VekMaskedDebugPrint(kLinkTrace, "Setting NUQ01PELK PHY into loopback at 1000 Mbps\n");
        VekHaptWritePhy(adapter, 0, 0x4140);
        VekDelayMilliseconds(250);
        ctrl_bits = 0x1A01;
    }
    uint32_t ctrl = (Read(adapter, CTRL) & ~kCtrlSpeedBits) | ctrl_bits;
    if (VekHaptIsHubLan(adapter->MacType)) ctrl |= kCtrlSetLinkUp;
    // CTRL is written before STATUS is read, so that the duplex bit tested next reflects the
    // forced setting. If that test does not hold, the second write just repeats this value.
    Write(adapter, CTRL, ctrl);
    if (media != 0 && (Read(adapter, STATUS) & kStatusFullDuplex) == 0) ctrl |= kCtrlSetLinkUp | kCtrlIlos;
    Write(adapter, CTRL, ctrl);
    VekDelayMicroseconds(500);
    return TRUE;
}

// Unlike the nuq script's constants, both CTRL values here already carry bit 0x40: 0x1841 and
// 0x1941.
BOOLEAN _VekHaptSetJorPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed) {
    if (speed != 10 && speed != 100 && speed != 1000) return InvalidSpeed(speed);
    VekHaptHw(adapter)->mac.autoneg = false;
    uint32_t ctrl_bits = 0x1841;
    if (speed == 10) {
        VekMaskedDebugPrint(kLinkTrace, "Setting JOR PHY into loopback at 10 Mbps\n");
        VekHaptWritePhy(adapter, 0, 0x4100);
    } else {
        VekMaskedDebugPrint(kLinkTrace, "Setting JOR PHY into loopback at 100 Mbps\n");
        VekHaptWritePhy(adapter, 0, 0x6100);
        ctrl_bits = 0x1941;
    }
    VekHaptChangeRegister(adapter, CTRL, ctrl_bits, kCtrlSpeedBits);
    VekDelayMicroseconds(500);
    return TRUE;
}

// After the nuq script, the MAC is given up to five seconds to see the
// looped link at the speed asked for.
BOOLEAN _VekHaptSetCassportPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed) {
    // Register 0 gets the value here that the nuq script writes again below. At other speeds this
    // step is left out.
    if (speed == 1000) {
        VekMaskedDebugPrint(kLinkTrace, "Setting Cassport PHY into loopback at 1000 Mbps\n");
        VekHaptWritePhy(adapter, 0, 0x4140);
    } else if (speed == 100) {
        VekMaskedDebugPrint(kLinkTrace, "Setting Cassport PHY into loopback at 100 Mbps\n");
        VekHaptWritePhy(adapter, 0, 0x6100);
    }
    // The answer is settled here. The polling below only waits and logs, so a link that never
    // shows up does not turn TRUE into FALSE.
    const BOOLEAN answer = _VekHaptSetNuqPhyLoopback(adapter, speed);
    // The counter grows by 10 per poll and so follows the milliseconds waited: a link seen at the
    // third poll is logged with 20.
    for (uint32_t count = 0; count < kCassportPollLimit; count += 10) {
        VekDelayMilliseconds(10);
        const uint32_t status = Read(adapter, STATUS);
        // Either bit alone is enough to go on to the speed tests.
        if ((status & (kStatusFullDuplex | kStatusLinkUp)) == 0) continue;
        VekMaskedDebugPrint(kDiagnosticLinkTrace, "Cassport link up indication after %d iterations\n",
                            static_cast<int>(count));
        // A link at another speed than the one asked for does not end the wait; the loop polls on
        // until the matching speed bit appears or the limit is reached.
        if (speed == 1000 && (status & kStatusSpeed1000) != 0) {
            VekMaskedDebugPrint(kDiagnosticLinkTrace, "Cassport 1gb loopback link detected after %d iterations\n",
                                static_cast<int>(count));
            break;
        }
        if (speed == 100 && (status & kStatusSpeed100) != 0) {
            VekMaskedDebugPrint(kDiagnosticLinkTrace, "Cassport 100mbit loopback link detected after %d iterations\n",
                                static_cast<int>(count));
            break;
        }
        // There is no speed bit to compare in this case, so the first link or duplex indication
        // ends the loop.
        if (speed != 1000 && speed != 100) {
            VekMaskedDebugPrint(kDiagnosticLinkTrace, "Cassport 10mbit loopback link detected after %d iterations\n",
                                static_cast<int>(count));
            break;
        }
    }
    return answer;
}

// Sets the speed code, resets the PHY and then hands over to the nuq script. A speed other than
// 10, 100 or 1000 is programmed here as 10 and refused only by that last call, after these
// registers have changed.
BOOLEAN _VekHaptSetVembmanPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed) {
    const bool q314 = adapter->MacType == VEK_MAC_HAPT_Q314;
    if (q314) VekHaptChangeRegister(adapter, CTRL, kCtrlIlos, 0);
    uint16_t code = 4;
    const char* message = "Setting Vembman PHY into loopback at 10 Mbps\n";
    if (speed == 1000) {
        code = 6;
        message = "Setting Vembman PHY into loopback at 1000 Mbps\n";
    } else if (speed == 100) {
        code = 5;
        message = "Setting Vembman PHY into loopback at 100 Mbps\n";
    }
    VekMaskedDebugPrint(kLinkTrace, "%s", message);
    VekHaptChangePagedPhy(adapter, 2, 21, code, 0x0007);
    // The speed code is written before the reset bit, and the paged registers are changed only
    // after the 1 ms pause that follows it.
    VekHaptChangePhy(adapter, 0, 0x8000, 0);
    VekDelayMilliseconds(1);
    if (!q314) {
        // Register 16 of page 769 is changed twice with page 776 in between; the steps are kept
        // separate to preserve that order. The Q314 skips all four.
        VekHaptChangePagedPhy(adapter, 769, 16, 0x000C, 0);
        VekHaptChangePagedPhy(adapter, 776, 16, 0x0040, 0);
        VekHaptChangePagedPhy(adapter, 769, 16, 0x0040, 0);
        VekHaptChangePagedPhy(adapter, 769, 20, 0x0400, 0);
    }
    return _VekHaptSetNuqPhyLoopback(adapter, speed);
}

// Any speed other than 10 or 100 is handled as 1000, and the answer is TRUE in each case, so
// callers must check the speed themselves.
BOOLEAN _VekHaptSetAthPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed) {
    VekMaskedDebugPrint(kLinkTrace, "Enabling Ath PHY Loopback\n");
    if (speed == 10) {
        VekHaptWritePhy(adapter, 0, 0x4100);
    } else if (speed == 100) {
        VekHaptWritePhy(adapter, 0, 0x6100);
    } else {
        VekHaptWritePhy(adapter, 20, 0x002C);
        VekHaptWritePhy(adapter, 0, 0x4140);
    }
    WriteScript(adapter, kAthDebugPairs);
    VekDelayMilliseconds(250);
    // The paged writes come after the 250 ms pause because register 0 and the debug pairs need to
    // have settled first; the 500 ms afterwards cover the paged writes themselves.
    VekWritePhyRegister16Ex(adapter, 769, 16, 0x21C0);
    VekWritePhyRegister16Ex(adapter, 776, 16, 0x0440);
    VekWritePhyRegister16Ex(adapter, 776, 18, 0x0101);
    VekDelayMilliseconds(500);
    return TRUE;
}

BOOLEAN _VekHaptSetHubPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed) {
    if (VekHaptHw(adapter)->phy.type == pelk_phy_q319) {
        VekMaskedDebugPrint(kLinkTrace, "Entering Wrenmoor special PHY setup\n");
        // These three steps must precede the write to register 0 that switches the loopback on,
        // and they apply to this PHY type only.
        VekHaptChangePhy(adapter, 21, 0, 0x0008);
        VekHaptChangePagedPhy(adapter, 776, 18, 0x0001, 0);
        VekWritePhyRegister16Ex(adapter, 0, 19, 0x8001);
    }
    // Here too a speed other than 10 or 100 gets the 1000 Mb/s value, and the function answers
    // TRUE for it.
    VekHaptWritePhy(adapter, 0, speed == 10 ? 0x4100 : speed == 100 ? 0x6100 : 0x4140);
    VekDelayMilliseconds(500);
    return TRUE;
}

// Negotiation is turned off and register 0x1830 written before the speed is examined, so both stay
// changed even when the answer is FALSE.
BOOLEAN _VekHaptSetPemmitPhyLoopback(VEK_ADAPTER_STRUCTURE* adapter, uint16_t speed) {
    VekHaptHw(adapter)->mac.autoneg = false;
    VekHaptWritePhy(adapter, 0x1830, 0x01CC);
    BOOLEAN answer = TRUE;
    if (speed == 100) {
        VekMaskedDebugPrint(kLinkTrace, "Setting Pemmit PHY into loopback at 100 Mbps\n");
        // Register 0x55 ends in 4, 5 or 6 for 10, 100 or 1000, the codes the Q401 table uses too.
        // At 10 and 100 register 0 is written first with the reset bit and then with the loopback
        // bit.
        WriteScript(adapter, {{0x55, 0x1045}, {0, 0xA100}, {0, 0x6100}});
    } else if (speed == 1000) {
        VekMaskedDebugPrint(kLinkTrace, "Setting Pemmit PHY into loopback at 1000 Mbps\n");
        WriteScript(adapter, {{0x55, 0x1046}, {0, 0x4140}});
    } else if (speed == 10) {
        VekMaskedDebugPrint(kLinkTrace, "Setting Pemmit PHY into loopback at 10 Mbps\n");
        WriteScript(adapter, {{0x55, 0x1044}, {0, 0x8100}, {0, 0x4100}});
    } else {
        VekMaskedDebugPrint(kLinkTrace, "Invalid speed value loopback mode \"%d\"\n", static_cast<int>(speed));
        answer = FALSE;
    }
    (void)VekHaptReadPhy(adapter, 0);
    return answer;
}

// Records the loopback mode and then runs the script for the MAC. Q311, Q315 and everything from
// Q320 up share the closing SCTL write and 10 ms wait; the Q316 writes SCTL within its own script
// and returns early, and the remaining MACs only get the loopback bits in RCTL.
BOOLEAN _VekHaptSetSerdesLoopback(VEK_ADAPTER_STRUCTURE* adapter) {
    VekHaptInterface(adapter)->LoopbackMode = 3;
    const uint32_t code = adapter->MacType;
    if (code == VEK_MAC_HAPT_Q311) {
        VekMaskedDebugPrint(kLinkTrace, "Fiber/SerDes Mundt script running.\n");
        VekHaptChangeRegister(adapter, CTRL, kCtrlSetLinkUp, 0);
        VekHaptChangeRegister(adapter, TXCW, 0, 0x80000000u);
        // The loss-of-signal bit is set only when the link is still down after link-up was forced
        // and bit 31 of TXCW was cleared.
        if ((Read(adapter, STATUS) & kStatusLinkUp) == 0) VekHaptChangeRegister(adapter, CTRL, kCtrlIlos, 0);
    } else if (code == VEK_MAC_HAPT_Q316) {
        VekMaskedDebugPrint(kLinkTrace, "Fiber/SerDes Jusk script running.\n");
        VekHaptChangeRegister(adapter, RCTL, kRctlLoopbackBits, 0);
        Write(adapter, SCTL, kSerdesLoopback);
        VekHaptChangeRegister(adapter, CTRL, 0x41, (1u << 3) | (1u << 27) | (1u << 28));
        VekHaptChangeRegister(adapter, DTX_CTRL, 0, 0x4);
        VekHaptChangeRegister(adapter, PCS_LCTL, 0x3D, 0x10000);
        return TRUE;
    } else if (code == VEK_MAC_HAPT_Q315) {
        VekMaskedDebugPrint(kLinkTrace, "Fiber/SerDes Gribb script running.\n");
        VekHaptChangeRegister(adapter, CTRL, 0, kCtrlIlos);
        SerdesLinkCheck(adapter, false);
    } else if (code >= VEK_MAC_HAPT_Q320) {
        VekMaskedDebugPrint(kLinkTrace, "Fiber/SerDes Fennick script running.\n");
        VekHaptChangeRegister(adapter, CTRL, 0x41, kCtrlIlos | (1u << 27) | (1u << 28));
        VekHaptChangeRegister(adapter, RCTL, kRctlLoopbackBits, 0);
        VekHaptChangeRegister(adapter, DTX_CTRL, 0, 0x4);
        // Only the codes from Q320 up to just below Q401 get this write.
        if (code < VEK_MAC_HAPT_Q401) VekHaptChangeRegister(adapter, PCS_CFG, 0x1, 0);
        SerdesLinkCheck(adapter, true);
    } else {
        VekHaptChangeRegister(adapter, RCTL, kRctlLoopbackBits, 0);
        return TRUE;
    }
    Write(adapter, SCTL, kSerdesLoopback);
    VekDelayMilliseconds(10);
    return TRUE;
}

void _VekHaptSetNuq2ExternalLoopback(VEK_ADAPTER_STRUCTURE* adapter) {
    NuqExternalStart(adapter);
    WriteScript(adapter, kNuq2ExternalScript);
    VekDelayMilliseconds(50);
}

void _VekHaptSetNuqExternalLoopback(VEK_ADAPTER_STRUCTURE* adapter) {
    // These three writes replace whole registers, whereas the other scripts mostly change single
    // bits. Whatever was configured in CTRL, RCTL and CTRL_EXT is gone afterwards and must be set
    // up again by whoever needs it.
    Write(adapter, CTRL, 0x00000040);
    Write(adapter, RCTL, 0x0000803E);
    Write(adapter, CTRL_EXT, 0x00000DD0);
    NuqExternalStart(adapter);
    WriteScript(adapter, kNuqExternalScript);
    VekDelayMilliseconds(50);
}

void _VekHaptSetPhyLoopbackBits(VEK_ADAPTER_STRUCTURE* adapter) {
    // Passing 0 as the bits to clear keeps the rest of both registers as it was.
    VekHaptChangePhy(adapter, 20, 0x0070, 0);
    VekHaptChangePhy(adapter, 16, 0x0800, 0);
}

void _VekHaptSetPhyDebugRegisters(VEK_ADAPTER_STRUCTURE* adapter) { WriteScript(adapter, kDebugRegisters); }

void _VekHaptNuq3PhyInitScript(VEK_ADAPTER_STRUCTURE* adapter) {
    // Both the MAC and the PHY type must match. On any other combination the call does nothing, so
    // it can stand in a common start-up path.
    if (adapter->MacType != VEK_MAC_HAPT_Q340LAN || VekHaptHw(adapter)->phy.type != pelk_phy_nuq_3) return;
    WriteScript(adapter, kNuq3InitScript);
}

}  // extern "C"
