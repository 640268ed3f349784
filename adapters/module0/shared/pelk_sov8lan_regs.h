// Registers, PHY registers and bits of the integrated-LAN MACs (types 19-27)
// that their reset, link, workaround and power code shares.
#pragma once

#include <cstdint>

namespace sov8lan_regs {

// PHY registers of the hub PHYs: page × 32 + register.
constexpr uint32_t PhyReg(uint32_t page, uint32_t reg) { return page << 5 | reg; }

// MAC registers.
constexpr uint32_t kStrap = 0x0000C;  // STRAP; also where the reset leaves the PCI command word
constexpr uint32_t kFextnvm6 = 0x00010;
constexpr uint32_t kFextnvm4 = 0x00024;
constexpr uint32_t kFextnvm = 0x00028;
constexpr uint32_t kFextnvm3 = 0x0003C;
constexpr uint32_t kIcr = 0x000C0;
constexpr uint32_t kRctl = 0x00100;
constexpr uint32_t kTipg = 0x00410;
// The low half holds enable bits and the upper 16 bits hold the timer, so each writer must
// preserve the other half.
constexpr uint32_t kObffCtrl = 0x000F0;
// The mark is the low five bits, in the same KB units as the buffer allocation.
constexpr uint32_t kObffHighWater = 0x000F4;
// Two 16-bit latency fields, each with ten value bits, three scale bits and a requirement flag in
// bit 15.
constexpr uint32_t kLtrValue = 0x000F8;
constexpr uint32_t kExtcnfCtrl = 0x00F00;
constexpr uint32_t kExtcnfSize = 0x00F08;
constexpr uint32_t kPhyCtrl = 0x00F10;
constexpr uint32_t kPcieAnaAd = 0x00F18;
// The low 16 bits are the receive allocation in KB.
constexpr uint32_t kPba = 0x01000;
constexpr uint32_t kPbs = 0x01008;
constexpr uint32_t kPbeccsts = 0x0100C;
constexpr uint32_t kKabgtxd = 0x03004;
constexpr uint32_t kTxdctl0 = 0x03828;
constexpr uint32_t kTarc0 = 0x03840;
constexpr uint32_t kTxdctl1 = 0x03928;
constexpr uint32_t kTarc1 = 0x03940;
constexpr uint32_t kRfctl = 0x05008;
// Entry i is at kRal + 8i and kRah + 8i: low holds address bytes 0 to 3, high holds bytes 4 and 5
// and the valid bit.
constexpr uint32_t kRal = 0x05400;
constexpr uint32_t kRah = 0x05404;
constexpr uint32_t kShral = 0x05430;  // type 23: shared entry i (from 1) at kShral + 8i
constexpr uint32_t kShrah = 0x05434;
constexpr uint32_t kFcrtv = 0x05F40;
constexpr uint32_t kFfltDbg = 0x05F04;
constexpr uint32_t kCrcOffset = 0x05F50;
constexpr uint32_t kFwsm = 0x05B54;

// This and the next two are offsets in PCI configuration space, not MAC registers, and need the
// configuration accessors.
constexpr uint32_t kPciRevisionOffset = 0x08;
// Both limits use the encoding that pelk_decode_ltr_latency_hob_hbx undoes.
constexpr uint32_t kPciLtrMaxSnoop = 0xA8;
constexpr uint32_t kPciLtrMaxNoSnoop = 0xAA;

constexpr uint32_t kCtrlForceSpeed = 0x00000800;
constexpr uint32_t kCtrlForceDuplex = 0x00001000;
constexpr uint32_t kCtrlSetLinkUp = 0x00000040;
constexpr uint32_t kCtrlLanphypcOverride = 0x00010000;
// Covers kCtrlLanphypcOverride (bit 16) and bit 17, so one mask clears both.
constexpr uint32_t kCtrlLanphypcBits = 0x00030000;
constexpr uint32_t kCtrlGlobalReset = 0x04000000;
constexpr uint32_t kCtrlPhyReset = 0x80000000;
constexpr uint32_t kStatusFullDuplex = 0x00000001;
constexpr uint32_t kStatusLinkUp = 0x00000002;
constexpr uint32_t kStatusSpeed100 = 0x00000040;
constexpr uint32_t kStatusSpeed1000 = 0x00000080;
constexpr uint32_t kStatusLanInitDone = 0x00000200;
constexpr uint32_t kStatusPhyResetAsserted = 0x00000400;
constexpr uint32_t kEecPresent = 0x00000100;
constexpr uint32_t kCtrlExtLpcd = 0x00000004;
constexpr uint32_t kCtrlExtForceSmbus = 0x00000800;
constexpr uint32_t kCtrlExtSpeedBypass = 0x00008000;
constexpr uint32_t kExtcnfLcdWriteEnable = 0x00000001;
constexpr uint32_t kExtcnfOemWriteEnable = 0x00000008;
constexpr uint32_t kExtcnfSwflag = 0x00000020;
constexpr uint32_t kExtcnfGateConfig = 0x00000080;
constexpr uint32_t kFwsmFwValid = 0x00008000;
constexpr uint32_t kFwsmRspciphy = 0x00000040;
// Bits 7 to 9; shift right by 7 before comparing with an entry index.
constexpr uint32_t kFwsmWlockMac = 0x00000380;
// Low-power link-up at full power; the next bit is the same for the other power states. Together
// they are 0x06.
constexpr uint32_t kPhyCtrlD0Lplu = 0x00000002;
constexpr uint32_t kPhyCtrlNoD0Lplu = 0x00000004;
constexpr uint32_t kPhyCtrlGbeDisable = 0x00000040;
constexpr uint32_t kTctlPsp = 0x00000008;
// Bit 31 of the high half. In the PHY's copy of an entry it sits in bit 15 of the fourth register.
constexpr uint32_t kRahValid = 0x80000000;

// PHY registers.
constexpr uint32_t kPhyJorModeCtrl = 28;
// Page 768 with register 26 gives 0x601A; the names below are built the same way.
constexpr uint32_t kPhyHvSmbAddr = PhyReg(768, 26);
// Three five-bit LED fields from bit 0 upward.
constexpr uint32_t kPhyHvLedConfig = PhyReg(768, 30);
constexpr uint32_t kPhyHvOemBits = PhyReg(768, 25);
// The same number as kPhyHvOemBits, so a change through either name affects the other.
constexpr uint32_t kPhyBm8019 = PhyReg(768, 25);
constexpr uint32_t kPhyMdioSlow = PhyReg(769, 16);
constexpr uint32_t kPhyHvOemBitsDebug = PhyReg(769, 17);
constexpr uint32_t kPhyJumboCtrl = PhyReg(769, 20);
constexpr uint32_t kPhyCvSmbusCtrl = PhyReg(769, 23);
constexpr uint32_t kPhyHvPauseTime = PhyReg(769, 27);
constexpr uint32_t kPhyKmrnFifoCtrlStat = PhyReg(770, 16);
constexpr uint32_t kPhyKmrnModeCtrl = PhyReg(770, 17);
constexpr uint32_t kPhyK1Params = PhyReg(770, 18);
constexpr uint32_t kPhyKmrnK1Config = PhyReg(770, 19);
// Holds the two Energy Efficient Ethernet enable bits, kPowerCtrlEee100 and kPowerCtrlEee1000,
// among other settings, so update it by read-modify-write.
constexpr uint32_t kPhyPowerCtrl = PhyReg(772, 20);
constexpr uint32_t kPhyPllClockGate = PhyReg(772, 28);
constexpr uint32_t kPhyRxTiming = PhyReg(776, 20);
constexpr uint32_t kPhyRxTiming2 = PhyReg(776, 23);
// A bare page number: shift it left by 5 to select the page, or pass it through PhyReg.
constexpr uint32_t kPhyStatsPage = 778;
// WakeupReg builds on this page. Register 6 gives 0x6406; register 134 keeps 6 in the low bits and
// moves 128 up by 16, giving 0x806406.
constexpr uint32_t kPhyWakeupPage = 800;
constexpr uint32_t kEmiAddress = 0x10;
constexpr uint32_t kEmiData = 0x11;
constexpr uint32_t kEmiRxConfigYx = 0x3412;
constexpr uint32_t kEmiRxConfigHbx = 0xB20C;
constexpr uint32_t kEmiPostResetYx = 0x4805;
constexpr uint16_t kEmiPostResetYxValue = 0x1387;
// Clear this and the next bit together before enabling a speed, or one from an earlier link stays
// on.
constexpr uint16_t kPowerCtrlEee100 = 0x2000;
constexpr uint16_t kPowerCtrlEee1000 = 0x4000;

// Wake-up page register `reg` (above 31 spreads over the high bits).
constexpr uint32_t WakeupReg(uint32_t reg) { return (kPhyWakeupPage << 5) + (reg & 0x1F) + ((reg & ~0x1Fu) << 16); }

// NVM words.
constexpr uint16_t kNvmK1Config = 0x1B;

// Interconnect registers.
constexpr uint32_t kDstlTimeouts = 0x04;
constexpr uint32_t kDstlInbandParam = 0x09;

// Device IDs with their own steps.
constexpr uint16_t kDeviceAlt1 = 0xF0FC;
constexpr uint16_t kDeviceAlt2 = 0xF0FD;
constexpr uint16_t kDeviceTuning = 0xF0FE;

// PHY identifiers of the I/O-hub types.
constexpr uint32_t kPhyIdNuq3 = 0x02A80390;
constexpr uint32_t kPhyIdJor1 = 0x02A80310;
constexpr uint32_t kPhyIdJor2 = 0x02A80320;
constexpr uint32_t kPhyIdJor3 = 0x02A80330;
constexpr uint32_t kPhyIdJor4 = 0x001378E0;
constexpr uint32_t kPhyIdZk = 0x01410CB0;

constexpr int32_t kResetBlocked = 12;
// Speeds are plain Mb/s values, so they can be used directly in arithmetic.
constexpr uint16_t kSpeed10 = 10;
constexpr uint16_t kSpeed100 = 100;
constexpr uint16_t kSpeed1000 = 1000;
constexpr uint16_t kHalfDuplex = 1;
constexpr uint16_t kFullDuplex = 2;

}  // namespace sov8lan_regs
