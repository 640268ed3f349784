// The link side of the later gigabit parts: the configuration-done bits the
// part sets some time after a reset, the receive configuration word's sticky
// bits, the I2C pins of 0x102C with an external thermal-sensor controller on
// them, and the internal PHY's PLL of a Q401 without a flash, which the
// driver recovers through the NVM autoload register and a D3 cycle.
#include "devices/gigabit/gigabit_device.h"
#include "sim_machine.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t MNG_NVM_CONTROL = 0x1010;
constexpr uint32_t CFG_DONE_PORT_0 = 1u << 18;
constexpr uint32_t RXCW_IV = 1u << 27;
constexpr uint32_t RXCW_C = 1u << 29;
constexpr uint32_t RXCW_SYNCH = 1u << 30;
constexpr uint32_t I2C_CLK_OUT = 1u << 9;
constexpr uint32_t I2C_DATA_OUT = 1u << 10;
constexpr uint32_t I2C_DATA_OE_N = 1u << 11;
constexpr uint32_t I2C_DATA_IN = 1u << 12;
constexpr uint32_t I2C_CLK_IN = 1u << 14;
constexpr uint32_t AUTOLOAD_PLL_BIT = 1u << 20;  // bit 4 of the word in bits 16-31
constexpr uint32_t kPllPage = 0xFC;
constexpr unsigned kPllRegister = 14;
constexpr uint8_t kThermalControllerAddress = 0xF8;

}  // namespace

void GigabitDevice::AddLinkRegisters(Table& table, Family family) {
    table[MNG_NVM_CONTROL] = {"MNG_NVM_CONTROL", 0, &GigabitDevice::ReadConfigDone, &GigabitDevice::WriteReadOnly};
    table[0x0F10] = {"PHY_OEM_BITS", 0, nullptr, nullptr};
    if (family == Family::kQ311) return;
    table[0x0E14] = {"PHPM", 0, nullptr, nullptr};
    table[0x0E30] = {"EEER", 0, nullptr, nullptr};
    table[0x0E34] = {"EEE_SU", 0, nullptr, nullptr};
    table[0x0E38] = {"IPCNFG", 0, nullptr, nullptr};
    table[0x4200] = {"PCS_CFG0", 0, nullptr, nullptr};
    table[0x5800] = {"WUC", 0, nullptr, nullptr};
    table[0x8100] = {"THSTAT_INTERNAL", 0, &GigabitDevice::ReadInternalTemperature, &GigabitDevice::WriteReadOnly};
    table[0x8104] = {"THMJT", 0, nullptr, nullptr};
    table[0x810C] = {"THLOWTC", 0, nullptr, nullptr};
    // On these parts 0x102C is the I2C pins, not an EEPROM write register.
    table[0x102C] = {"I2CPARAMS", 0, &GigabitDevice::ReadI2cPins, &GigabitDevice::WriteI2cPins};
    if (family == Family::kQ401) {
        table[0x12024] = {"EEARBC", 0, nullptr, &GigabitDevice::WriteAutoload};
    }
}

// The configuration cycle after a reset sets the done bit of the port.
uint32_t GigabitDevice::ReadConfigDone(uint32_t) {
    if (board.config_done_never || Now() < config_done_at_) return 0;
    return CFG_DONE_PORT_0 << (board.function & 3);
}

uint32_t GigabitDevice::ReadInternalTemperature(uint32_t) { return board.internal_temperature; }

// The synchronised and invalid-symbol bits latch until read; the /C/ bit and
// the synchronisation show the present state.
uint32_t GigabitDevice::ReadRxcw(uint32_t) {
    uint32_t value = 0;
    const bool light = board.signal;
    if (light && board.partner_autoneg) value |= RXCW_C;
    if (light && board.partner_sync) value |= RXCW_SYNCH;
    if (board.invalid_symbols) value |= RXCW_IV;
    value |= rxcw_latched_;
    rxcw_latched_ = board.invalid_symbols ? RXCW_IV : 0;
    return value;
}

// ---- The bit-banged I2C bus with the thermal-sensor controller ---------------------------------

bool GigabitDevice::I2cDataLine() const {
    if (board.i2c_data_stuck_low) return false;
    const bool host = (i2c_pins_ & I2C_DATA_OE_N) != 0 || (i2c_pins_ & I2C_DATA_OUT) != 0;
    return host && i2c_slave_data_;
}

uint32_t GigabitDevice::ReadI2cPins(uint32_t) {
    uint32_t value = i2c_pins_ & ~(I2C_DATA_IN | I2C_CLK_IN);
    if (I2cDataLine()) value |= I2C_DATA_IN;
    if ((i2c_pins_ & I2C_CLK_OUT) != 0) value |= I2C_CLK_IN;
    return value;
}

void GigabitDevice::WriteI2cPins(uint32_t, uint32_t value) {
    const bool scl_before = (i2c_pins_ & I2C_CLK_OUT) != 0;
    const bool sda_before = I2cDataLine();
    i2c_pins_ = value & ~(I2C_DATA_IN | I2C_CLK_IN);
    const bool scl = (i2c_pins_ & I2C_CLK_OUT) != 0;
    const bool sda = I2cDataLine();
    I2cSlave& slave = i2c_slave_;
    if (scl_before && scl && sda_before != sda) {
        // Data changing while the clock is high: start or stop.
        slave.mode = sda ? I2cSlave::kIdle : I2cSlave::kReceive;
        slave.bits = 0;
        slave.byte_index = 0;
        slave.ack_phase = false;
        i2c_slave_data_ = true;
        return;
    }
    if (!scl_before && scl) {
        if (slave.mode == I2cSlave::kReceive && !slave.ack_phase && slave.bits < 8) {
            slave.shift = static_cast<uint8_t>((slave.shift << 1) | (sda ? 1 : 0));
            ++slave.bits;
        } else if (slave.mode == I2cSlave::kSend && slave.bits == 8) {
            slave.host_acked = !sda;
        }
        return;
    }
    if (!(scl_before && !scl)) return;
    // Clock falling: the slave changes what it drives.
    if (slave.mode == I2cSlave::kReceive) {
        if (!slave.ack_phase && slave.bits == 8) {
            const bool ack = I2cSlaveTakesByte(slave.shift);
            i2c_slave_data_ = !ack;
            slave.ack_phase = true;
            if (!ack) slave.mode = I2cSlave::kIdle;
        } else if (slave.ack_phase) {
            slave.ack_phase = false;
            slave.bits = 0;
            i2c_slave_data_ = true;
            if (slave.reading) {
                slave.mode = I2cSlave::kSend;
                slave.shift = thermal_registers[slave.pointer];
                i2c_slave_data_ = (slave.shift & 0x80) != 0;
            }
        }
    } else if (slave.mode == I2cSlave::kSend) {
        ++slave.bits;
        if (slave.bits < 8) {
            i2c_slave_data_ = ((slave.shift >> (7 - slave.bits)) & 1) != 0;
        } else if (slave.bits == 8) {
            i2c_slave_data_ = true;  // the host acknowledges or not
        } else {
            slave.mode = I2cSlave::kIdle;
            i2c_slave_data_ = true;
        }
    } else {
        i2c_slave_data_ = true;
    }
    // A send that ended and a bit slot taken by the idle line leave the bus free.
    if (slave.mode == I2cSlave::kIdle && slave.ack_phase) slave.ack_phase = false;
}

// One byte the controller received: its address (read or write), the
// register pointer, then data. False: not acknowledged.
bool GigabitDevice::I2cSlaveTakesByte(uint8_t byte) {
    I2cSlave& slave = i2c_slave_;
    const uint32_t index = slave.byte_index++;
    if (index == 0) {
        if ((byte & 0xFE) != kThermalControllerAddress) return false;
        if (board.thermal_nacks > 0) {
            --board.thermal_nacks;
            return false;
        }
        slave.reading = (byte & 1) != 0;
        ++thermal_transfers;
        return true;
    }
    if (index == 1) {
        slave.pointer = byte;
        return true;
    }
    thermal_registers[slave.pointer++] = byte;
    return true;
}

// ---- The Q401's PLL recovery -------------------------------------------------------------------

// Each write of the autoload register with the PLL bit, followed by the
// function's trip through D3, is one recovery; the PLL reports configured
// once the board's number of them has run.
void GigabitDevice::WriteAutoload(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    autoload_writes.push_back(value);
    if ((value & AUTOLOAD_PLL_BIT) != 0) pll_recovery_armed_ = true;
}

void GigabitDevice::PowerStateChanged(uint16_t power_state) {
    power_states.push_back(power_state);
    const uint16_t before = power_state_;
    power_state_ = power_state;
    if (before != 3 || power_state != 0) return;
    if (pll_recovery_armed_) ++pll_recoveries;
    // Back from D3 the function starts afresh: the PHY leaves its reset and
    // the registers and the autoload come back as at power-up.
    values_[0x0000] = 0;
    DrivePhyReset(0);
    Reset();
}

void GigabitDevice::UpdatePll() {
    if (config_.family != Family::kQ401) return;
    const bool unconfigured =
        !board.flash_present && (board.pll_recoveries_needed < 0 || pll_recoveries < board.pll_recoveries_needed);
    const uint16_t value = phy_.PeekPage(kPllPage, kPllRegister);
    phy_.PokePage(kPllPage, kPllRegister, unconfigured ? static_cast<uint16_t>(value | 0xFF) : uint16_t{0x0000});
}

}  // namespace sim::gigabit
