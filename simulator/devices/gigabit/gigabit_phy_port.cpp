// The MAC's side of the PHY: the MDI control register, the I2C command
// register (the PHY at its I2C address, the pluggable module's memory at
// address 0), the PHY reset line in CTRL and the hub parts' mPHY.
#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"
#include "sim_machine.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t MPHY_CONTROL = 0x0024;
constexpr uint32_t MDIC_REG_MASK = 0x001F0000;
constexpr uint32_t MDIC_READY = 1u << 28;
constexpr uint32_t MDIC_ERROR = 1u << 30;
constexpr uint32_t CTRL_PHY_RST = 1u << 31;
constexpr uint32_t MANC_BLOCK_PHY_RESET = 1u << 18;
constexpr uint32_t I2CCMD_REG_SHIFT = 16;
constexpr uint32_t I2CCMD_PHY_SHIFT = 24;
constexpr uint32_t I2CCMD_OPCODE_READ = 1u << 27;
constexpr uint32_t I2CCMD_READY = 1u << 29;
constexpr uint32_t I2CCMD_ERROR = 1u << 31;
constexpr uint32_t MPHY_BUSY = 1u << 16;
constexpr uint32_t MPHY_LINE_OVERRIDE = 1u << 29;
constexpr uint32_t MPHY_ENABLE_ACCESS = 1u << 30;
constexpr uint32_t MPHY_DISABLE_ACCESS = 1u << 31;
constexpr uint32_t kSfpBytes = 512;
constexpr uint32_t CTRL_EXT_REGISTER = 0x0018;
constexpr uint32_t CTRL_EXT_SFP_POWER_OFF = 1u << 7;
constexpr uint64_t kI2cByteNs = 100'000;

uint16_t SwapBytes(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

}  // namespace

// MDIC: one clause-22 transaction. An address no PHY answers leaves the data
// line high: reads give 0xFFFF.
uint32_t GigabitDevice::ReadMdic(uint32_t) {
    const bool ready = mdic_ready_ && Now() >= mdic_ready_at_;
    return ready ? mdic_ | MDIC_READY : mdic_ & ~MDIC_READY;
}

void GigabitDevice::WriteMdic(uint32_t, uint32_t value) {
    mdic_ready_ = !faults.mdic_never_ready;
    mdic_ready_at_ = Now() + faults.mdic_latency_ns;
    const uint32_t operation = (value >> 26) & 3;
    const uint32_t address = (value >> 21) & 0x1F;
    const unsigned reg = (value >> 16) & 0x1F;
    const uint32_t echoed = faults.mdic_echo_register >= 0 ? static_cast<uint32_t>(faults.mdic_echo_register) & 0x1F : reg;
    const uint32_t reply = (value & ~(MDIC_REG_MASK | MDIC_READY | MDIC_ERROR)) | (echoed << 16);
    const bool present = config_.media == Media::kCopper && phy_.AnswersAt(address, config_.phy_address);
    if (!HubPhyAnswers()) {
        mdic_ = reply | MDIC_ERROR;
        return;
    }
    if (config_.family == Family::kHub && Now() < board.phy_silent_until_ns) {
        mdic_ = reply & 0xFFFF0000u;  // still in its own reset: reads give 0
        return;
    }
    if (phy_powered_down_) {
        mdic_ = reply & 0xFFFF0000u;  // powered down: nothing answers, reads give 0
        return;
    }
    if (operation == 1) {
        if (present) phy_.Write(address, reg, static_cast<uint16_t>(value));
        mdic_ = reply;
    } else if (operation == 2) {
        mdic_ = (reply & 0xFFFF0000u) | (present ? phy_.Read(address, reg) : 0xFFFFu);
    } else {
        mdic_ = reply | MDIC_ERROR;
    }
    const int32_t refusing = operation == 1 ? faults.mdic_write_error_register : faults.mdic_read_error_register;
    const bool refused = static_cast<int32_t>(reg) == refusing;
    if (faults.mdic_error || refused) mdic_ |= MDIC_ERROR;
}

// I2CCMD: one 16-bit transfer per command, ready some time later. The PHY
// answers at its I2C address with its registers high byte first; otherwise
// addresses 0 and 1 reach the pluggable module's memory (bits 24:16 a byte
// address; the word at an offset holds that byte low and the next one high).
uint32_t GigabitDevice::ReadI2ccmd(uint32_t) {
    if (i2c_done_at_ == 0 || Now() < i2c_done_at_) return i2ccmd_ & ~I2CCMD_READY;
    return i2ccmd_ | I2CCMD_READY;
}

void GigabitDevice::WriteI2ccmd(uint32_t, uint32_t value) {
    const uint32_t device = (value >> I2CCMD_PHY_SHIFT) & 0x7;
    const bool read = (value & I2CCMD_OPCODE_READ) != 0;
    i2c_done_at_ = faults.i2c_never_ready ? kNever : Now() + kI2cByteNs;
    const uint32_t command = value & ~(I2CCMD_READY | I2CCMD_ERROR);
    // A powered-off cage (CTRL_EXT bit 7) answers nothing.
    const bool cage_off = (values_[CTRL_EXT_REGISTER] & CTRL_EXT_SFP_POWER_OFF) != 0;
    if (cage_off) {
        i2ccmd_ = command | I2CCMD_ERROR;
    } else if (device != 0 && device == board.i2c_phy_address && config_.media == Media::kCopper) {
        const unsigned reg = (value >> I2CCMD_REG_SHIFT) & 0x1F;
        if (read) {
            i2ccmd_ = (command & 0xFFFF0000u) | SwapBytes(phy_.Read(config_.phy_address, reg));
        } else {
            phy_.Write(config_.phy_address, reg, SwapBytes(static_cast<uint16_t>(value)));
            i2ccmd_ = command;
        }
    } else if ((device & 6) == 0 && !board.sfp.empty()) {
        // The module's 512 bytes use bit 24 as the ninth address bit.
        board.sfp.resize(kSfpBytes, 0xFF);
        const uint32_t offset = (value >> I2CCMD_REG_SHIFT) & 0x1FF;
        const uint32_t next = (offset + 1) % kSfpBytes;
        if (read) {
            i2ccmd_ = (command & 0xFFFF0000u) | board.sfp[offset] | (uint32_t(board.sfp[next]) << 8);
        } else {
            board.sfp[offset] = static_cast<uint8_t>(value);
            board.sfp[next] = static_cast<uint8_t>(value >> 8);
            i2ccmd_ = command;
        }
    } else {
        i2ccmd_ = command | I2CCMD_ERROR;  // nobody acknowledges the address
    }
    if (faults.i2c_error) i2ccmd_ |= I2CCMD_ERROR;
}

// CTRL bit 31 holds the PHY in reset; releasing it restarts the PHY from its
// defaults. The firmware can block PHY resets (MANC bit 18).
void GigabitDevice::DrivePhyReset(uint32_t ctrl) {
    const bool hold = (ctrl & CTRL_PHY_RST) != 0 && (firmware.manc & MANC_BLOCK_PHY_RESET) == 0;
    if (hold && !phy_.held_in_reset) phy_reset_pulses.push_back({Now(), 0});
    if (!hold && phy_.held_in_reset) {
        phy_.Reset();
        if (!phy_reset_pulses.empty()) phy_reset_pulses.back().released = Now();
    }
    phy_.held_in_reset = hold;
}

void GigabitDevice::AddMphyRegisters(Table& table) {
    table[MPHY_CONTROL] = {"MPHY_ADDR_CTRL", 0, &GigabitDevice::ReadMphyControl, &GigabitDevice::WriteMphyControl};
    table[MPHY_DATA] = {"MPHY_DATA", 0, &GigabitDevice::ReadMphyData, &GigabitDevice::WriteMphyData};
}

// The mPHY: bit 31 reads 1 while access is off; writing bit 30 switches it
// on, writing bit 31 (without 30) off. Busy reads as long as the fault says.
uint32_t GigabitDevice::ReadMphyControl(uint32_t) {
    uint32_t value = mphy_control_ | (mphy_enabled_ ? 0 : MPHY_DISABLE_ACCESS);
    if (faults.mphy_busy_reads > 0) {
        --faults.mphy_busy_reads;
        value |= MPHY_BUSY;
    }
    return value;
}

void GigabitDevice::WriteMphyControl(uint32_t, uint32_t value) {
    if ((value & MPHY_ENABLE_ACCESS) != 0) {
        mphy_enabled_ = true;
    } else if ((value & MPHY_DISABLE_ACCESS) != 0) {
        mphy_enabled_ = false;
    }
    mphy_control_ = value & (MPHY_LINE_OVERRIDE | 0xFFFFu);
}

uint32_t GigabitDevice::ReadMphyData(uint32_t) {
    if (!mphy_enabled_) return 0;
    return MphyRegister(mphy_control_ & 0xFFFF);
}

void GigabitDevice::WriteMphyData(uint32_t, uint32_t value) {
    if (!mphy_enabled_) return;
    mphy_[mphy_control_ & 0xFFFF] = value;
    mphy_writes.push_back({mphy_control_ & 0xFFFF, value, (mphy_control_ & MPHY_LINE_OVERRIDE) != 0});
}

uint32_t GigabitDevice::MphyRegister(uint32_t address) const {
    auto it = mphy_.find(address);
    return it == mphy_.end() ? 0 : it->second;
}

}  // namespace sim::gigabit
