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
    const bool light = Light();
    if (light && board.partner_autoneg) value |= RXCW_C;
    if (light && board.partner_sync) value |= RXCW_SYNCH;
    if (board.invalid_symbols) value |= RXCW_IV;
    value |= rxcw_latched_;
    rxcw_latched_ = board.invalid_symbols ? RXCW_IV : 0;
    return value;
}

// ---- The bit-banged I2C bus with the thermal-sensor controller ---------------------------------

namespace {

// The thermal-sensor controller: a write transfer sets its register pointer
// with the first byte and stores the rest in turn; a read transfer answers
// the register at the pointer. It refuses as many addressings as the board
// says.
class ThermalController : public i2c::Device {
public:
    explicit ThermalController(GigabitDevice& device) : device_(device) {}
    uint8_t address() const override { return kThermalControllerAddress; }

    bool Select(bool read) override {
        if (device_.board.thermal_nacks > 0) {
            --device_.board.thermal_nacks;
            return false;
        }
        if (!read) pointer_set_ = false;
        ++device_.thermal_transfers;
        return true;
    }

    bool Receive(uint8_t byte) override {
        if (!pointer_set_) {
            pointer_ = byte;
            pointer_set_ = true;
            return true;
        }
        device_.thermal_registers[pointer_++] = byte;
        return true;
    }

    uint8_t Send() override { return device_.thermal_registers[pointer_]; }

private:
    GigabitDevice& device_;
    uint8_t pointer_ = 0;
    bool pointer_set_ = false;
};

}  // namespace

// What the host's side leaves on the data wire: released (output disabled
// or driven high) unless a stuck device holds it low.
bool GigabitDevice::I2cHostData() const {
    if (board.i2c_data_stuck_low) return false;
    return (i2c_pins_ & I2C_DATA_OE_N) != 0 || (i2c_pins_ & I2C_DATA_OUT) != 0;
}

// The controller starts afresh with the lines as the pins' reset value drives them.
void GigabitDevice::ResetI2cBus() {
    i2c_bus_ = i2c::Bus{};
    i2c_bus_.Add(std::make_unique<ThermalController>(*this));
    i2c_bus_.Drive((i2c_pins_ & I2C_CLK_OUT) != 0, I2cHostData(), Now());
}

uint32_t GigabitDevice::ReadI2cPins(uint32_t) {
    uint32_t value = i2c_pins_ & ~(I2C_DATA_IN | I2C_CLK_IN);
    if (!board.i2c_data_stuck_low && i2c_bus_.Data()) value |= I2C_DATA_IN;
    if (i2c_bus_.Clock(Now())) value |= I2C_CLK_IN;
    return value;
}

void GigabitDevice::WriteI2cPins(uint32_t, uint32_t value) {
    i2c_pins_ = value & ~(I2C_DATA_IN | I2C_CLK_IN);
    i2c_bus_.Drive((i2c_pins_ & I2C_CLK_OUT) != 0, I2cHostData(), Now());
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
