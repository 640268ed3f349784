// The hub parts' MAC side of reset and link:
// - CTRL bit 26 resets the MAC (the software flag in EXTCNF_CTRL drops with
//   it); bit 31 with it, or held on its own, resets the PHY and latches
//   STATUS bit 10 (PHY reset asserted) until the host writes it clear.
// - STATUS bit 9 (LAN_INIT_DONE) sets 1 ms after a reset and stays until the
//   host writes it clear; link, speed and duplex follow the PHY.
// - CTRL bit 16 (LANPHYPC override) power-cycles the PHY: one that took no
//   MDIO traffic answers from then on, and CTRL_EXT bit 2 reports it.
// - FWSM bit 6 is set unless the firmware blocks PHY resets; bits 7-9 say
//   how many shared receive addresses the firmware locks (1: all from entry
//   1; n > 1: those above n). A locked entry does not take a write.
// - Plain storage for the configuration, power and tuning registers the
//   shared code reads back (PBA resets to 26 KB).
#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"
#include "sim_machine.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t RECEIVE_ADDRESSES = 0x5400;
constexpr uint32_t kReceiveAddressEntries = 16;
constexpr uint32_t CTRL_GLOBAL_RESET = 1u << 26;
constexpr uint32_t CTRL_PHY_RESET = 1u << 31;
constexpr uint32_t CTRL_LANPHYPC_OVERRIDE = 1u << 16;
constexpr uint32_t CTRL_EXT_LPCD = 1u << 2;
constexpr uint32_t STATUS_LAN_INIT_DONE = 1u << 9;
constexpr uint32_t STATUS_PHY_RESET_ASSERTED = 1u << 10;
constexpr uint32_t FWSM_RESET_ALLOWED = 1u << 6;
constexpr unsigned FWSM_LOCK_SHIFT = 7;
constexpr uint64_t kLanInitNs = 1'000'000;

constexpr PlainRegister kPlainRegisters[] = {
    {0x0003C, "FEXTNVM3", 0},    {0x000C0, "ICR", 0},          {0x000F0, "OBFF_CTRL", 0},
    {0x000F4, "OBFF_HIGH_WATER", 0}, {0x000F8, "LTR_VALUE", 0}, {0x00100, "RCTL", 0},
    {0x00410, "TIPG", 0x00602008}, {0x00F08, "EXTCNF_SIZE", 0}, {0x00F10, "PHY_CTRL", 0},
    {0x00F18, "PCIEANACFG", 0},  {0x01000, "PBA", 0x1A},       {0x01008, "PBS", 0},
    {0x0100C, "PBECCSTS", 0},    {0x03004, "KABGTXD", 0},      {0x03828, "TXDCTL0", 0},
    {0x03840, "TARC0", 0},       {0x03928, "TXDCTL1", 0},      {0x03940, "TARC1", 0},
    {0x05008, "RFCTL", 0},       {0x05F04, "FFLT_DBG", 0},     {0x05F40, "FCRTV", 0},
};
constexpr uint32_t CRC_OFFSETS = 0x5F50;
constexpr uint32_t kCrcOffsets = 12;

}  // namespace

void GigabitDevice::AddHubMacRegisters(Table& table) {
    table[CTRL] = {"CTRL", 0, &GigabitDevice::ReadCtrl, &GigabitDevice::WriteHubCtrl};
    table[STATUS] = {"STATUS", 0, &GigabitDevice::ReadHubStatus, &GigabitDevice::WriteHubStatus};
    table[FWSM] = {"FWSM", 0, &GigabitDevice::ReadHubFwsm, &GigabitDevice::WriteReadOnly};
    for (uint32_t i = 1; i < kReceiveAddressEntries; ++i) {
        for (uint32_t half = 0; half < 8; half += 4) {
            table[RECEIVE_ADDRESSES + 8 * i + half] = {"RA", 0, nullptr, &GigabitDevice::WriteHubReceiveAddress};
        }
    }
    for (const PlainRegister& reg : kPlainRegisters) {
        if (table.count(reg.offset) == 0) table[reg.offset] = {reg.name, reg.reset, nullptr, nullptr};
    }
    for (uint32_t i = 0; i < kCrcOffsets; ++i) table[CRC_OFFSETS + 4 * i] = {"CRC_OFFSET", 0, nullptr, nullptr};
}

bool GigabitDevice::HubPhyAnswers() const {
    return config_.family != Family::kHub || !board.phy_needs_lanphypc_toggle;
}

void GigabitDevice::WriteHubCtrl(uint32_t offset, uint32_t value) {
    if ((value & CTRL_LANPHYPC_OVERRIDE) != 0) {
        board.phy_needs_lanphypc_toggle = false;
        values_[CTRL_EXT] |= CTRL_EXT_LPCD;
    }
    if ((value & CTRL_GLOBAL_RESET) != 0) {
        WriteCtrl(offset, value);  // resets every register, the software flag among them
        hub_lan_init_done_at_ = Now() + kLanInitNs;
        if ((value & CTRL_PHY_RESET) != 0 && !firmware.blocks_phy_reset) {
            phy_reset_pulses.push_back({Now(), Now()});
            phy_.Reset();
            hub_phy_reset_asserted_ = true;
        }
        return;
    }
    WriteCtrl(offset, value);
    if ((value & CTRL_PHY_RESET) != 0) hub_phy_reset_asserted_ = true;
}

uint32_t GigabitDevice::ReadHubStatus(uint32_t offset) {
    uint32_t value = ReadStatus(offset);
    if (Now() >= hub_lan_init_done_at_) value |= STATUS_LAN_INIT_DONE;
    if (hub_phy_reset_asserted_) value |= STATUS_PHY_RESET_ASSERTED;
    return value;
}

void GigabitDevice::WriteHubStatus(uint32_t, uint32_t value) {
    if ((value & STATUS_LAN_INIT_DONE) == 0 && Now() >= hub_lan_init_done_at_) hub_lan_init_done_at_ = kNever;
    if ((value & STATUS_PHY_RESET_ASSERTED) == 0) hub_phy_reset_asserted_ = false;
}

uint32_t GigabitDevice::ReadHubFwsm(uint32_t offset) {
    uint32_t value = ReadFwsm(offset);
    if (!firmware.blocks_phy_reset) value |= FWSM_RESET_ALLOWED;
    return value | (firmware.locked_receive_addresses & 7) << FWSM_LOCK_SHIFT;
}

void GigabitDevice::WriteHubReceiveAddress(uint32_t offset, uint32_t value) {
    const uint32_t entry = (offset - RECEIVE_ADDRESSES) / 8;
    const uint32_t locks = firmware.locked_receive_addresses & 7;
    if (locks == 1 || (locks > 1 && entry > locks)) return;
    values_[offset] = value;
}

}  // namespace sim::gigabit
