// The Q315 family's PHY side: the PHY parameters with the table of PHYs the
// family drives, the PHY's address and identity, the PHY lock, register
// access over I2C (SGMII) and MDIO, the SGMII PHY's reset, the
// configuration-done wait, two external PHYs' set-up scripts, low-power
// link-up, the bit-banged I2C master with the external thermal sensor behind
// it, and EEE of the Q411's external PHYs (the Q410's is in pelk_q401_hw.cpp).
#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_manage.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_parts_q315.h"
#include "pelk_phy.h"
#include "pelk_setup.h"
#include "pelk_type.h"

namespace {

using pelk_shared::PELK_CTRL_EXT_SDP3_DATA;
using pelk_shared::PELK_CTRL_I2C_ENA;
// Bits 21 to 25, so the PHY address read from MDIC or MDICNFG ranges from 0 to 31.
constexpr uint32_t PELK_MDIC_PHY_MASK = 0x03E00000;
using pelk_shared::PELK_PHPM;
// The two low-power bits cover different device states: the first is used for D0, the second for
// the D3 setting. SmartSpeed has one bit that both settings share.
constexpr uint32_t PELK_PHPM_SPD_EN = 0x00000001;
constexpr uint32_t PELK_PHPM_D0A_LPLU = 0x00000002;
constexpr uint32_t PELK_PHPM_NOND0A_LPLU = 0x00000004;
using pelk_shared::PELK_EECD_PRES;
constexpr uint32_t PELK_I2CPARAMS = 0x0102C;
// Bits of I2CPARAMS. The two OE_N bits are active low: clearing one makes the MAC drive that line
// from its OUT bit, and setting it releases the line. The IN bits show the actual level, which
// another device may be holding low.
constexpr uint32_t PELK_I2C_BB_EN = 0x00000100;
constexpr uint32_t PELK_I2C_CLK_OUT = 0x00000200;
constexpr uint32_t PELK_I2C_DATA_OUT = 0x00000400;
constexpr uint32_t PELK_I2C_DATA_OE_N = 0x00000800;
constexpr uint32_t PELK_I2C_DATA_IN = 0x00001000;
constexpr uint32_t PELK_I2C_CLK_OE_N = 0x00002000;
constexpr uint32_t PELK_I2C_CLK_IN = 0x00004000;
constexpr uint32_t PELK_THSTAT_INTERNAL = 0x08100;
constexpr uint32_t PELK_THMJT = 0x08104;  // maximum operating threshold of the internal sensor
constexpr uint32_t PELK_THLOWTC = 0x0810C;  // caution threshold of the internal sensor
using pelk_shared::SWFW_PHY0_SM;
using pelk_shared::SWFW_PHY1_SM;
// Software half of the lock masks for functions 2 and 3. The firmware half is the same bit 16
// places higher.
constexpr uint16_t SWFW_PHY2_SM = 0x0020;
constexpr uint16_t SWFW_PHY3_SM = 0x0040;
// Address byte in its write form with the low bit clear. I2cReadAttempt sets that bit for the read
// phase, so 0xF8 goes out as 0xF9.
constexpr uint8_t PELK_EMC_ADDRESS = 0xF8;
// NVM word that points to the external sensor block. The block starts with a configuration word
// (count, type, threshold delta), followed by one data word per sensor (limit, register index,
// location).
constexpr uint16_t NVM_ETS_CFG = 0x003E;
constexpr uint16_t NVM_ETS_NUM_SENSORS_MASK = 0x0007;
constexpr uint16_t NVM_ETS_TYPE_MASK = 0x0038;
constexpr uint16_t NVM_ETS_TYPE_SHIFT = 3;
constexpr uint16_t NVM_ETS_LTHRES_MASK = 0x07C0;
constexpr uint16_t NVM_ETS_LTHRES_SHIFT = 6;
constexpr uint16_t NVM_ETS_DATA_LOC_MASK = 0x3C00;
constexpr uint16_t NVM_ETS_DATA_LOC_SHIFT = 10;
constexpr uint16_t NVM_ETS_DATA_INDEX_MASK = 0x0300;
constexpr uint16_t NVM_ETS_DATA_INDEX_SHIFT = 8;
constexpr uint16_t NVM_ETS_DATA_HTHRESH_MASK = 0x00FF;
constexpr uint16_t IGP02_PHY_POWER_MGMT = 0x19;
constexpr uint16_t IGP02_POWER_SAVE_D0_LPLU = 0x0002;
constexpr uint16_t IGP01_PORT_CONFIG = 0x10;
constexpr uint16_t IGP01_SMART_SPEED = 0x0080;
using pelk_shared::M88_PAGE_SELECT;
constexpr uint16_t M88_MAC_SPECIFIC_CONTROL_2 = 16;
// The mode sits in bits 7 to 9, so a register value of 0x0100 gives mode 2 and 0x0180 gives mode
// 3.
constexpr uint16_t kMediaSwapModeShift = 7;
constexpr uint16_t kMediaSwapModeMask = 0x0380;
constexpr uint16_t EMI_ADDRESS = 0x10;
constexpr uint16_t EMI_DATA = 0x11;
constexpr uint16_t SGMII_PHY_RESET_REGISTER = 0x1B;
constexpr uint16_t SGMII_PHY_RESET_VALUE = 0x8084;
constexpr uint16_t kXmdioEeeAdvertisement = 60;
constexpr uint8_t kXmdioAutonegDevice = 7;
constexpr uint16_t kXmdioEeeStatus = 1;
constexpr uint8_t kXmdioPcsDevice = 3;
constexpr uint16_t kEeeAdv100 = 0x0002;
constexpr uint16_t kEeeAdv1000 = 0x0004;
constexpr uint16_t kEeeLpiStatusMask = 0x0C00;
// Counts all tries, the first included, so a byte read is repeated at most eight times.
constexpr uint32_t kI2cByteReadAttempts = 9;
// The upper half of the 0x0141xxxx identifiers in kSupportedPhys. The search over I2C accepts a
// PHY with this value in PHY_ID1 and passes over others.
constexpr uint32_t kSgmiiVendorId = 0x0141;

constexpr uint32_t M88E1512_E_PHY_ID = 0x01410DD0;
constexpr uint32_t M88E1543_E_PHY_ID = 0x01410EA0;
constexpr uint32_t PHY_ID_MEDIA_SWAP = 0x01410C90;

// Both tables are indexed by the same two-bit field of a sensor's NVM data word, so entry n of one
// and entry n of the other must belong to the same sensor channel. The field can't exceed 3, which
// matches the four entries.
constexpr uint8_t pelk_emc_temp_data[4] = {0x00, 0x01, 0x23, 0x2A};
constexpr uint8_t pelk_emc_therm_limit[4] = {0x20, 0x19, 0x1A, 0x30};

// One register write of an external PHY's set-up script.
struct ScriptStep {
    uint16_t reg;
    uint16_t value;
};
// The order of the rows matters: register 22 selects the page, and the rows after it land on that
// page until the next 22. The script ends with page 0 selected, which later register accesses
// count on.
constexpr ScriptStep kM88E1543Script[] = {
    {22, 0x00FF}, {17, 0x214B}, {16, 0x2144}, {17, 0x0C28}, {16, 0x2146}, {17, 0xB233},
    {16, 0x214D}, {17, 0xDC0C}, {16, 0x2159}, {22, 0x00FB}, {7, 0xC00D},  {22, 0x0012},
    {20, 0x8001}, {22, 0x0001}, {0, 0x9140},  {22, 0x0000},
};
constexpr ScriptStep kM88E1512Script[] = {
    {22, 0x00FF}, {17, 0x214B}, {16, 0x2144}, {17, 0x0C28}, {16, 0x2146}, {17, 0xB233}, {16, 0x214D},
    {17, 0xCC0C}, {16, 0x2159}, {22, 0x00FB}, {7, 0x000D},  {22, 0x0012}, {20, 0x8001}, {22, 0x0000},
};
static_assert(sizeof(kM88E1543Script) / sizeof(kM88E1543Script[0]) == 16, "sixteen M88E1543 steps");
static_assert(sizeof(kM88E1512Script) / sizeof(kM88E1512Script[0]) == 14, "fourteen M88E1512 steps");

// The PHYs the family drives: the PHY kind and the operations each brings.
enum class PhySet { kM88, kM88Gen2, kQ317, kNuq, kQ406 };
// Maps an identifier to what InstallPhySet puts in place. The lplu_q320 flag is separate from the
// set because PHYs of different sets use the same MAC register for low-power link-up.
struct SupportedPhy {
    uint32_t id;
    pelk_phy_type type;
    PhySet set;
    bool lplu_q320;  // LPLU through the PHY power management register
};
constexpr SupportedPhy kSupportedPhys[] = {
    {0x01410C00, pelk_phy_q401, PhySet::kM88Gen2, true},
    {0x01410C90, pelk_phy_m88, PhySet::kM88Gen2, false},
    {0x01410CC0, pelk_phy_m88, PhySet::kM88, false},
    {0x01410CD0, pelk_phy_m88, PhySet::kM88, false},
    {0x01410DC0, pelk_phy_m88, PhySet::kM88Gen2, false},
    {0x01410DD0, pelk_phy_m88, PhySet::kM88Gen2, false},
    {0x01410DF0, pelk_phy_m88, PhySet::kM88Gen2, false},
    {0x01410EA0, pelk_phy_m88, PhySet::kM88Gen2, false},
    {0x015403A0, pelk_phy_q320, PhySet::kQ317, true},
    {0x015403B0, pelk_phy_q320, PhySet::kQ317, true},
    {0x02A80390, pelk_phy_nuq_3, PhySet::kNuq, false},
    {0x02A80391, pelk_phy_nuq_3, PhySet::kNuq, false},
    {0x67C9DC00, pelk_phy_q406, PhySet::kQ406, false},
};
static_assert(sizeof(kSupportedPhys) / sizeof(kSupportedPhys[0]) == 13, "thirteen supported PHY identifiers");

// Compares the whole identifier, with no allowance for a revision. That is why 0x02A80390 and
// 0x02A80391 each have a row. The entry returned is static, and nullptr means that the family
// doesn't drive this PHY.
const SupportedPhy* FindSupportedPhy(uint32_t id) {
    for (const SupportedPhy& entry : kSupportedPhys) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

// Fills in the operations that depend on the PHY kind and leaves the rest as they were. The kQ406
// set, for instance, touches only the low-power operations, and the M88 sets leave those alone
// unless the flag below is set.
void InstallPhySet(pelk_phy_info* phy, const SupportedPhy& entry) {
    pelk_phy_operations* ops = &phy->ops;
    phy->type = entry.type;
    switch (entry.set) {
        case PhySet::kM88:
        case PhySet::kM88Gen2:
            ops->check_polarity = pelk_check_polarity_m88;
            ops->get_info = pelk_get_phy_info_m88;
            ops->force_speed_duplex = pelk_phy_force_speed_duplex_m88;
            ops->get_cable_length = entry.set == PhySet::kM88 ? pelk_get_cable_length_m88 : pelk_get_cable_length_m88_gen2;
            break;
        case PhySet::kQ317:
            ops->check_polarity = pelk_check_polarity_q317;
            ops->force_speed_duplex = pelk_phy_force_speed_duplex_q317;
            ops->get_cable_length = pelk_get_cable_length_q317;
            ops->get_info = pelk_get_phy_info_q317;
            break;
        case PhySet::kNuq:
            ops->check_polarity = pelk_check_polarity_nuq;
            ops->get_info = pelk_get_phy_info_nuq;
            ops->force_speed_duplex = pelk_phy_force_speed_duplex_nuq;
            ops->get_cable_length = pelk_get_cable_length_nuq_2;
            ops->set_d0_lplu_state = pelk_set_d0_lplu_state_q315;
            ops->set_d3_lplu_state = pelk_set_d3_lplu_state_generic;
            break;
        case PhySet::kQ406:
            ops->set_d0_lplu_state = pelk_set_d0_lplu_state_q406;
            ops->set_d3_lplu_state = pelk_set_d3_lplu_state_q406;
            break;
    }
    // Placed after the switch so that the register-based routines win over anything a set has
    // installed.
    if (entry.lplu_q320) {
        ops->set_d0_lplu_state = pelk_set_d0_lplu_state_q320;
        ops->set_d3_lplu_state = pelk_set_d3_lplu_state_q320;
    }
}

// Plays a script in order and stops at the first write that fails, without a commit. Each write
// goes through write_reg, whose SGMII and Q320 versions take the PHY lock themselves, so the
// caller must not hold that lock.
int32_t RunScript(pelk_hw* hw, const ScriptStep* steps, size_t count, const char* name) {
    for (size_t i = 0; i < count; ++i) {
        const int32_t ret_val = hw->phy.ops.write_reg(hw, steps[i].reg, steps[i].value);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    // The commit is optional and counts as a success when no routine is installed. It is needed
    // for the new settings to take effect.
    const int32_t ret_val = hw->phy.ops.commit != nullptr ? hw->phy.ops.commit(hw) : PELK_SUCCESS;
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Error committing the PHY changes\n", name);
        return ret_val;
    }
    // The PHY needs the time to take the new settings in.
    pelk_msec_delay(1000);
    return PELK_SUCCESS;
}

// The SmartSpeed bit of the PHY power management register, as asked for.
uint32_t ApplySmartSpeed(const pelk_hw* hw, uint32_t phpm) {
    // A setting of 1 turns the bit on and 2 turns it off. Any other value keeps the bit as the
    // register had it.
    if (hw->phy.smart_speed == 1) return phpm | PELK_PHPM_SPD_EN;
    if (hw->phy.smart_speed == 2) return phpm & ~PELK_PHPM_SPD_EN;
    return phpm;
}

// ---- The bit-banged I2C lines (0x102C) --------------------------------------------------

uint32_t I2cRead(pelk_hw* hw) { return pelk_read_reg(hw, PELK_I2CPARAMS); }
// The flush pushes the posted write out to the device, so the delays that follow are counted from
// the real change of the line.
void I2cWrite(pelk_hw* hw, uint32_t value) {
    pelk_write_reg(hw, PELK_I2CPARAMS, value);
    pelk_write_flush(hw);
}

// Drives the data line and reads it back to see whether the bus followed. A mismatch, such as a
// one that still reads low, means that another device is holding the line and is reported as
// PELK_I2C_ERR.
int32_t I2cSetData(pelk_hw* hw, bool value) {
    uint32_t i2cctl = I2cRead(hw);
    i2cctl = value ? i2cctl | PELK_I2C_DATA_OUT : i2cctl & ~PELK_I2C_DATA_OUT;
    i2cctl &= ~PELK_I2C_DATA_OE_N;
    i2cctl |= PELK_I2C_CLK_OE_N;
    I2cWrite(hw, i2cctl);
    // Lets the line settle, since the read-back would otherwise see the old level.
    pelk_usec_delay(3);
    if (((I2cRead(hw) & PELK_I2C_DATA_IN) != 0) != value) {
        pelk_hw_dbg("%s: Error - I2C data was not set to %X.\n", "pelk_set_i2c_data", value ? 1u : 0u);
        return PELK_I2C_ERR;
    }
    return PELK_SUCCESS;
}

// Sets the clock level high and enables its output. It doesn't check that the line has really
// risen; I2cGetAck does that where it matters.
void I2cRaiseClock(pelk_hw* hw) {
    uint32_t i2cctl = I2cRead(hw);
    i2cctl &= ~PELK_I2C_CLK_OE_N;
    i2cctl |= PELK_I2C_CLK_OUT;
    I2cWrite(hw, i2cctl);
    pelk_usec_delay(1);
}

void I2cLowerClock(pelk_hw* hw) {
    const uint32_t i2cctl = I2cRead(hw) & ~(PELK_I2C_CLK_OUT | PELK_I2C_CLK_OE_N);
    I2cWrite(hw, i2cctl);
    pelk_usec_delay(1);
}

// A start condition is data falling while the clock is high. Data is raised first, so the same
// sequence works on an idle bus and as a repeated start in the middle of a transfer. It ends with
// the clock low, ready for the first bit.
void I2cStart(pelk_hw* hw) {
    (void)I2cSetData(hw, true);
    I2cRaiseClock(hw);
    pelk_usec_delay(5);
    (void)I2cSetData(hw, false);
    pelk_usec_delay(4);
    I2cLowerClock(hw);
    pelk_usec_delay(5);
}

// A stop condition is data rising while the clock is high. The clock isn't lowered afterwards, so
// both lines stay high and the bus is idle.
void I2cStop(pelk_hw* hw) {
    (void)I2cSetData(hw, false);
    I2cRaiseClock(hw);
    pelk_usec_delay(4);
    (void)I2cSetData(hw, true);
    pelk_usec_delay(5);
}

// Data is set before the clock rises and held until it has fallen again, because a change of data
// during a high clock would look like a start or stop. If the data line doesn't follow, no clock
// pulse is sent.
int32_t I2cClockOutBit(pelk_hw* hw, bool bit) {
    if (I2cSetData(hw, bit) != PELK_SUCCESS) {
        pelk_hw_dbg("%s: I2C data was not set to %X\n", "pelk_clock_out_i2c_bit", bit ? 1u : 0u);
        return PELK_I2C_ERR;
    }
    I2cRaiseClock(hw);
    pelk_usec_delay(4);
    I2cLowerClock(hw);
    pelk_usec_delay(5);
    return PELK_SUCCESS;
}

// Samples in the middle of the high phase, when the device must hold its bit steady. The data line
// has to be released already, otherwise this would read back the master's own level.
bool I2cClockInBit(pelk_hw* hw) {
    I2cRaiseClock(hw);
    pelk_usec_delay(4);
    const bool bit = (I2cRead(hw) & PELK_I2C_DATA_IN) != 0;
    I2cLowerClock(hw);
    pelk_usec_delay(5);
    return bit;
}

// Sends the highest bit first: 0xF8 goes out as 1, 1, 1, 1, 1, 0, 0, 0. A failed bit ends the
// byte, but the data line is still released before returning.
int32_t I2cClockOutByte(pelk_hw* hw, uint8_t data) {
    int32_t ret_val = PELK_SUCCESS;
    for (int bit = 7; bit >= 0; --bit) {
        ret_val = I2cClockOutBit(hw, ((data >> bit) & 1) != 0);
        if (ret_val != PELK_SUCCESS) break;
    }
    // Release the data line for the acknowledge.
    I2cWrite(hw, I2cRead(hw) | PELK_I2C_DATA_OE_N);
    return ret_val;
}

// Collects eight bits, highest first. It relies on the data line that I2cClockOutByte released
// after the address byte, which I2cGetAck leaves released, and it has no way to report an error.
uint8_t I2cClockInByte(pelk_hw* hw) {
    uint8_t data = 0;
    for (int bit = 7; bit >= 0; --bit) data = static_cast<uint8_t>(data | (I2cClockInBit(hw) ? 1u << bit : 0u));
    return data;
}

// Clocks the ninth bit, in which the device acknowledges by pulling data low. Must follow
// I2cClockOutByte, which releases the line for it.
int32_t I2cGetAck(pelk_hw* hw) {
    I2cRaiseClock(hw);
    pelk_usec_delay(4);
    bool clock_high = false;
    // A device may stretch the clock by holding it low, so the real level is polled up to ten
    // times, about 1 us apart, before data is looked at.
    for (uint32_t i = 0; i < 10; ++i) {
        pelk_usec_delay(1);
        if ((I2cRead(hw) & PELK_I2C_CLK_IN) != 0) {
            clock_high = true;
            break;
        }
    }
    if (!clock_high) return PELK_I2C_ERR;
    int32_t ret_val = PELK_SUCCESS;
    // A high line means that nobody pulled it down: no device has this address, or it refused the
    // byte. The clock is lowered in both cases to finish the bit.
    if ((I2cRead(hw) & PELK_I2C_DATA_IN) != 0) {
        pelk_hw_dbg("%s: I2C ack was not received.\n", "pelk_get_i2c_ack");
        ret_val = PELK_I2C_ERR;
    }
    I2cLowerClock(hw);
    pelk_usec_delay(5);
    return ret_val;
}

// A device left in the middle of a byte lets go once it has seen nine clocks.
void I2cBusClear(pelk_hw* hw) {
    I2cStart(hw);
    (void)I2cSetData(hw, true);
    for (uint32_t i = 0; i < 9; ++i) {
        I2cRaiseClock(hw);
        pelk_usec_delay(4);
        I2cLowerClock(hw);
        pelk_usec_delay(5);
    }
    // A start directly followed by a stop puts the device's state machine back to idle and leaves
    // both lines high for the next transfer.
    I2cStart(hw);
    I2cStop(hw);
}

// One try at reading a register: the device is addressed for writing to hand over the offset, then
// addressed again for reading. An error returns without a stop condition and leaves the recovery
// to the I2cBusClear of the caller. *data is written only after all three acknowledges.
int32_t I2cReadAttempt(pelk_hw* hw, uint8_t offset, uint8_t device, uint8_t* data) {
    I2cStart(hw);
    int32_t ret_val = I2cClockOutByte(hw, device);
    if (ret_val == PELK_SUCCESS) ret_val = I2cGetAck(hw);
    if (ret_val == PELK_SUCCESS) ret_val = I2cClockOutByte(hw, offset);
    if (ret_val == PELK_SUCCESS) ret_val = I2cGetAck(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // A repeated start, with no stop before it, turns the direction round without giving up the
    // bus.
    I2cStart(hw);
    ret_val = I2cClockOutByte(hw, static_cast<uint8_t>(device | 1));
    if (ret_val == PELK_SUCCESS) ret_val = I2cGetAck(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    *data = I2cClockInByte(hw);
    ret_val = I2cClockOutBit(hw, true);  // no acknowledge: the last byte
    if (ret_val != PELK_SUCCESS) return ret_val;
    I2cStop(hw);
    return PELK_SUCCESS;
}

// Address, offset and data go out in one transfer, each acknowledged. The ret_val chain skips the
// rest after the first error. The stop is sent on success only, and the caller clears the bus
// otherwise.
int32_t I2cWriteTransfer(pelk_hw* hw, uint8_t offset, uint8_t device, uint8_t data) {
    I2cStart(hw);
    int32_t ret_val = I2cClockOutByte(hw, device);
    if (ret_val == PELK_SUCCESS) ret_val = I2cGetAck(hw);
    if (ret_val == PELK_SUCCESS) ret_val = I2cClockOutByte(hw, offset);
    if (ret_val == PELK_SUCCESS) ret_val = I2cGetAck(hw);
    if (ret_val == PELK_SUCCESS) ret_val = I2cClockOutByte(hw, data);
    if (ret_val == PELK_SUCCESS) ret_val = I2cGetAck(hw);
    if (ret_val == PELK_SUCCESS) I2cStop(hw);
    return ret_val;
}

// Thermal data is handled for function 0 of the Q410 and no other port, so both thermal routines
// return PELK_NOT_IMPLEMENTED elsewhere.
bool ThermalSensorPort(const pelk_hw* hw) { return hw->mac.type == pelk_q410 && hw->bus.func == 0; }

// The external sensor block's pointer and configuration word; false with
// *ret_val set when the sensor data ends there.
bool ReadThermalBlock(pelk_hw* hw, uint16_t* pointer, uint16_t* config, int32_t* ret_val) {
    *ret_val = PELK_SUCCESS;
    // A failed read or an unprogrammed pointer leaves *ret_val at success: having no external
    // sensor isn't an error, and the caller keeps the data of the internal one.
    if (pelk_read_nvm(hw, NVM_ETS_CFG, 1, pointer) != PELK_SUCCESS) return false;
    if (*pointer == 0x0000 || *pointer == 0xFFFF) return false;
    if (pelk_read_nvm(hw, *pointer, 1, config) != PELK_SUCCESS) return false;
    // Only type 0 is handled. Any other type is reported as not implemented, unlike a block that
    // is absent.
    if (((*config & NVM_ETS_TYPE_MASK) >> NVM_ETS_TYPE_SHIFT) != 0) {
        *ret_val = PELK_NOT_IMPLEMENTED;
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// ---- Parameters and identity -------------------------------------------------------------

int32_t pelk_init_phy_params_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info* phy = &hw->phy;
    phy->ops.read_i2c_byte = pelk_read_i2c_byte_generic;
    phy->ops.write_i2c_byte = pelk_write_i2c_byte_generic;
    // Other media stop here with no PHY type. The two I2C byte operations are installed before
    // this test, so they are available for those ports too.
    if (phy->media_type != pelk_media_type_copper) {
        phy->type = pelk_phy_none;
        return PELK_SUCCESS;
    }
    phy->autoneg_mask = hw->mac.type == pelk_q406 ? 0xAF : 0x2F;
    phy->reset_delay_us = 100;
    phy->ops.power_up = pelk_power_up_phy_copper;
    phy->ops.power_down = pelk_power_down_phy_copper_q315;
    // The lock operations must be in place before the identity is read below, because the register
    // routines call them without a null check.
    phy->ops.acquire = pelk_acquire_phy_q315;
    phy->ops.release = pelk_release_phy_q315;
    phy->ops.check_reset_block = pelk_check_reset_block_generic;
    phy->ops.commit = pelk_phy_sw_reset_generic;
    phy->ops.get_cfg_done = pelk_get_cfg_done_q315;

    const uint32_t ctrl_ext = pelk_read_reg(hw, PELK_CTRL_EXT);
    // The reset routine and the I2C enable bit both follow from how the port reaches its PHY:
    // SGMII turns the I2C interface on, and otherwise it is turned off. The other bits of CTRL_EXT
    // are kept.
    if (pelk_sgmii_active_q315(hw)) {
        phy->ops.reset = pelk_phy_hw_reset_sgmii_q315;
        pelk_write_reg(hw, PELK_CTRL_EXT, ctrl_ext | PELK_CTRL_I2C_ENA);
    } else {
        phy->ops.reset = pelk_phy_hw_reset_generic;
        pelk_write_reg(hw, PELK_CTRL_EXT, ctrl_ext & ~PELK_CTRL_I2C_ENA);
    }
    (void)pelk_reset_mdicnfg_q320(hw);
    // Has to come before the set-up steps below, which go through read_reg and write_reg.
    pelk_set_phy_register_access_q315(hw);

    int32_t ret_val = PELK_SUCCESS;
    // An FPGA device gets lock operations that do nothing, and its PHY is found by an address scan
    // instead of the family's identity routine.
    if (hw->mac.fpga_device) {
        phy->ops.acquire = pelk_null_ops_generic;
        phy->ops.release = pelk_null_phy_generic;
        (void)pelk_scan_phy_address(hw);
    } else {
        ret_val = pelk_get_phy_id_q315(hw);
    }

    // The lookup runs even when the identity read failed. An identifier that isn't in the table
    // gives PELK_ERR_PHY, and for one that is, the operations are installed before any error of
    // the read is returned.
    const SupportedPhy* entry = FindSupportedPhy(phy->id);
    if (entry == nullptr) return PELK_ERR_PHY;
    InstallPhySet(phy, *entry);

    // The mode is in a register on page 2, so the page is switched for one read and then set back
    // to 0, where the other routines expect it.
    if (phy->id == PHY_ID_MEDIA_SWAP) {
        uint16_t data = 0;
        int32_t access = phy->ops.write_reg(hw, M88_PAGE_SELECT, 2);
        if (access == PELK_SUCCESS) access = phy->ops.read_reg(hw, M88_MAC_SPECIFIC_CONTROL_2, &data);
        if (access == PELK_SUCCESS) access = phy->ops.write_reg(hw, M88_PAGE_SELECT, 0);
        if (access != PELK_SUCCESS) return access;
        const uint16_t mode = static_cast<uint16_t>((data & kMediaSwapModeMask) >> kMediaSwapModeShift);
        // Modes 2 and 3 replace the MAC's link check with the one for swapped media. Other modes
        // keep the routine that is already installed.
        if (mode == 2 || mode == 3) hw->mac.ops.check_for_link = pelk_check_for_link_media_swap;
    } else if (phy->id == M88E1512_E_PHY_ID) {
        const int32_t script = pelk_initialize_M88E1512_phy(hw);
        if (script != PELK_SUCCESS) return script;
    } else if (phy->id == M88E1543_E_PHY_ID) {
        return pelk_initialize_M88E1543_phy(hw);
    }
    return ret_val;
}

// Register access by how the port reaches its PHY: SGMII over I2C, else the
// MDIO routine of the part.
void pelk_set_phy_register_access_q315(pelk_hw* hw) {
    pelk_phy_operations* ops = &hw->phy.ops;
    if (pelk_sgmii_active_q315(hw) && !pelk_sgmii_uses_mdio_q315(hw)) {
        ops->read_reg = pelk_read_phy_reg_sgmii_q315;
        ops->write_reg = pelk_write_phy_reg_sgmii_q315;
        return;
    }
    // Reached for a port without SGMII and also for SGMII whose PHY is wired to MDIO.
    switch (hw->mac.type) {
        case pelk_q320:
        case pelk_q410:
        case pelk_q411:
            ops->read_reg = pelk_read_phy_reg_q320;
            ops->write_reg = pelk_write_phy_reg_q320;
            break;
        case pelk_q401:
        case pelk_q402:
            ops->read_reg = pelk_read_phy_reg_tzq;
            ops->write_reg = pelk_write_phy_reg_tzq;
            break;
        case pelk_q406:
            ops->read_reg = pelk_read_phy_reg_vly;
            ops->write_reg = pelk_write_phy_reg_vly;
            break;
        // Takes the types not named above, pelk_q315 and pelk_q316 among them.
        default:
            ops->read_reg = pelk_read_phy_reg_nuq;
            ops->write_reg = pelk_write_phy_reg_nuq;
            break;
    }
}

// Finds the PHY's address, stores it in phy->addr and then reads the identity there. There are
// three ways: a fixed address without SGMII, a configured address for SGMII over MDIO, and a
// search for SGMII over I2C.
int32_t pelk_get_phy_id_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info* phy = &hw->phy;
    if (hw->mac.type == pelk_q411) (void)pelk_get_phy_id(hw);

    if (!pelk_sgmii_active_q315(hw)) {
        phy->addr = 1;
        return pelk_get_phy_id(hw);
    }
    if (pelk_sgmii_uses_mdio_q315(hw)) {
        // The address was configured beforehand and is only read back. The older parts keep it in
        // MDIC, the later ones in MDICNFG. A type without a known register is refused instead of
        // being probed.
        uint32_t reg = 0;
        switch (hw->mac.type) {
            case pelk_q315:
            case pelk_q316:
                reg = PELK_MDIC;
                break;
            case pelk_q320:
            case pelk_q410:
            case pelk_q411:
            case pelk_q401:
            case pelk_q402:
                reg = PELK_MDICNFG;
                break;
            default:
                return PELK_ERR_PHY;
        }
        phy->addr = (pelk_read_reg(hw, reg) & PELK_MDIC_PHY_MASK) >> PELK_MDIC_PHY_SHIFT;
        return pelk_get_phy_id(hw);
    }

    // Over I2C: power the module cage and look for the PHY at each address.
    const uint32_t ctrl_ext = pelk_read_reg(hw, PELK_CTRL_EXT);
    pelk_write_reg(hw, PELK_CTRL_EXT, ctrl_ext & ~PELK_CTRL_EXT_SDP3_DATA);
    // The flush makes the power-on reach the device before the 300 ms start, which give the module
    // time to come up.
    pelk_write_flush(hw);
    pelk_msec_delay(300);
    bool found = false;
    // phy->addr is itself the loop counter, so leaving the loop keeps the address that answered.
    // Addresses 1 to 7 are tried, and one that can't be read is skipped, not treated as an error.
    for (phy->addr = 1; phy->addr < 8; ++phy->addr) {
        uint16_t phy_id = 0;
        if (pelk_read_phy_reg_sgmii_q315(hw, PHY_ID1, &phy_id) != PELK_SUCCESS) {
            pelk_hw_dbg("%s: PHY address %u was unreadable\n", __func__, phy->addr);
            continue;
        }
        pelk_hw_dbg("%s: Vendor ID 0x%08X read at address %u\n", __func__, static_cast<uint32_t>(phy_id), phy->addr);
        if (phy_id == kSgmiiVendorId) {
            found = true;
            break;
        }
    }
    int32_t ret_val = PELK_ERR_PHY;
    if (!found) {
        // After an unsuccessful search the counter stands at 8, so it is set back to 0 and
        // PELK_ERR_PHY is returned.
        phy->addr = 0;
    } else {
        ret_val = pelk_get_phy_id(hw);
    }
    // Puts the cage power bit back as it was, whether or not a PHY was found. The identity read
    // above therefore has to happen before this line.
    pelk_write_reg(hw, PELK_CTRL_EXT, ctrl_ext);
    return ret_val;
}

// ---- The PHY lock and register access ------------------------------------------------------

namespace {

// Each PCI function has its own PHY resource. A function number above 3 falls back to that of
// function 0.
uint16_t PhyLockMask(const pelk_hw* hw) {
    switch (hw->bus.func) {
        case 1:
            return SWFW_PHY1_SM;
        case 2:
            return SWFW_PHY2_SM;
        case 3:
            return SWFW_PHY3_SM;
        default:
            return SWFW_PHY0_SM;
    }
}

}  // namespace

// A missing lock operation is an error here, since going on would mean using the PHY without
// protection. The release below just skips a missing one, as it has no way to report it.
int32_t pelk_acquire_phy_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->mac.ops.acquire_swfw_sync == nullptr) return PELK_ERR_SETUP;
    return hw->mac.ops.acquire_swfw_sync(hw, PhyLockMask(hw));
}

void pelk_release_phy_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->mac.ops.release_swfw_sync != nullptr) hw->mac.ops.release_swfw_sync(hw, PhyLockMask(hw));
}

// Refuses offsets above 0xFF before taking the lock. The lock is given back whether or not the I2C
// access worked, and the result of the access is what the caller gets.
int32_t pelk_read_phy_reg_sgmii_q315(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    PELK_DEBUG_FUNC();
    if (offset > 0xFF) {
        pelk_hw_dbg("%s: PHY Address %u is out of range\n", __func__, offset);
        return PELK_ERR_RANGE;
    }
    const int32_t ret_val = hw->phy.ops.acquire(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    const int32_t access = pelk_read_phy_reg_i2c(hw, offset, data);
    hw->phy.ops.release(hw);
    return access;
}

// The counterpart of the read, with the same range limit and the same locking around one access.
int32_t pelk_write_phy_reg_sgmii_q315(pelk_hw* hw, uint32_t offset, uint16_t data) {
    PELK_DEBUG_FUNC();
    if (offset > 0xFF) {
        pelk_hw_dbg("%s: PHY Address %d is out of range\n", __func__, static_cast<int>(offset));
        return PELK_ERR_RANGE;
    }
    const int32_t ret_val = hw->phy.ops.acquire(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    const int32_t access = pelk_write_phy_reg_i2c(hw, offset, data);
    hw->phy.ops.release(hw);
    return access;
}

// Wraps a single MDIC access in the PHY lock. Since every call locks for itself, a sequence such
// as page select and read isn't protected as a whole.
int32_t pelk_read_phy_reg_q320(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = hw->phy.ops.acquire(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    const int32_t access = pelk_read_phy_reg_mdic(hw, offset, data);
    hw->phy.ops.release(hw);
    return access;
}

int32_t pelk_write_phy_reg_q320(pelk_hw* hw, uint32_t offset, uint16_t data) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = hw->phy.ops.acquire(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    const int32_t access = pelk_write_phy_reg_mdic(hw, offset, data);
    hw->phy.ops.release(hw);
    return access;
}

// ---- Resets, configuration done, power -------------------------------------------------------

int32_t pelk_phy_hw_reset_sgmii_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_hw_dbg("%s: Soft resetting SGMII attached PHY...\n", __func__);
    // Without a write routine there is nothing to reset, which counts as success.
    if (hw->phy.ops.write_reg == nullptr) return PELK_SUCCESS;
    int32_t ret_val = hw->phy.ops.write_reg(hw, SGMII_PHY_RESET_REGISTER, SGMII_PHY_RESET_VALUE);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = pelk_phy_commit(hw);
    // The reset drops the set-up of this PHY, so its script is run again, after the commit has
    // succeeded. This adds the one-second wait of RunScript to the reset.
    if (ret_val == PELK_SUCCESS && hw->phy.id == M88E1512_E_PHY_ID) return pelk_initialize_M88E1512_phy(hw);
    return ret_val;
}

int32_t pelk_get_cfg_done_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // Every port has its own done bit, shifted up by the function number: function 2 waits for
    // PELK_NVM_CFG_DONE_PORT_0 << 2. The result of the wait is dropped, so a timeout doesn't fail
    // the bring-up.
    const uint32_t func = hw->bus.func <= 3 ? hw->bus.func : 0;
    (void)pelk_wait_cfg_done(hw, PELK_NVM_CFG_DONE_PORT_0 << func, __func__);
    // Without an NVM nobody else programs the nuq PHY's defaults.
    if ((pelk_read_reg(hw, PELK_EECD) & PELK_EECD_PRES) == 0 && hw->phy.type == pelk_phy_nuq_3) {
        (void)pelk_phy_init_script_nuq3(hw);
    }
    return PELK_SUCCESS;
}

// Leaves the PHY powered in three cases: the reset-block check isn't installed, management traffic
// still passes through the PHY, or that check returns anything but zero.
void pelk_power_down_phy_copper_q315(pelk_hw* hw) {
    if (hw->phy.ops.check_reset_block == nullptr) return;
    if (pelk_enable_mng_pass_thru(hw)) return;
    if (hw->phy.ops.check_reset_block(hw) != 0) return;
    pelk_power_down_phy_copper(hw);
}

// Does nothing for another PHY, so that the register values of this script can't end up in a part
// they weren't made for.
int32_t pelk_initialize_M88E1512_phy(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->phy.id != M88E1512_E_PHY_ID) return PELK_SUCCESS;
    return RunScript(hw, kM88E1512Script, sizeof(kM88E1512Script) / sizeof(kM88E1512Script[0]), __func__);
}

int32_t pelk_initialize_M88E1543_phy(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->phy.id != M88E1543_E_PHY_ID) return PELK_SUCCESS;
    return RunScript(hw, kM88E1543Script, sizeof(kM88E1543Script) / sizeof(kM88E1543Script[0]), __func__);
}

// ---- Low-power link-up ------------------------------------------------------------------------

// D0 low-power link-up of the nuq PHYs (register 0x19) with the SmartSpeed
// bit of register 0x10 as the settings ask. The Q311 family ignores a failed
// write that switches it off; the Q315 family reports it.
int32_t pelk_set_d0_lplu_state_nuq(pelk_hw* hw, bool active, bool report_off_write) {
    if (hw->phy.ops.read_reg == nullptr) return PELK_SUCCESS;
    uint16_t data = 0;
    int32_t ret_val = hw->phy.ops.read_reg(hw, IGP02_PHY_POWER_MGMT, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (active) {
        data |= IGP02_POWER_SAVE_D0_LPLU;
        ret_val = hw->phy.ops.write_reg(hw, IGP02_PHY_POWER_MGMT, data);
        if (ret_val != PELK_SUCCESS) return ret_val;
        // SmartSpeed would fight low-power link-up for the speed.
        ret_val = hw->phy.ops.read_reg(hw, IGP01_PORT_CONFIG, &data);
        if (ret_val != PELK_SUCCESS) return ret_val;
        data &= static_cast<uint16_t>(~IGP01_SMART_SPEED);
        return hw->phy.ops.write_reg(hw, IGP01_PORT_CONFIG, data);
    }
    data &= static_cast<uint16_t>(~IGP02_POWER_SAVE_D0_LPLU);
    ret_val = hw->phy.ops.write_reg(hw, IGP02_PHY_POWER_MGMT, data);
    if (!report_off_write) ret_val = PELK_SUCCESS;
    if (hw->phy.smart_speed != 1 && hw->phy.smart_speed != 2) return ret_val;
    ret_val = hw->phy.ops.read_reg(hw, IGP01_PORT_CONFIG, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Only the values 1 and 2 get this far, so the else branch stands for an explicit request to
    // turn SmartSpeed off.
    if (hw->phy.smart_speed == 1) {
        data |= IGP01_SMART_SPEED;
    } else {
        data &= static_cast<uint16_t>(~IGP01_SMART_SPEED);
    }
    return hw->phy.ops.write_reg(hw, IGP01_PORT_CONFIG, data);
}

int32_t pelk_set_d0_lplu_state_q315(pelk_hw* hw, bool active) {
    PELK_DEBUG_FUNC();
    return pelk_set_d0_lplu_state_nuq(hw, active, true);
}

// Here the low-power bit and the SmartSpeed bit share one MAC register, so a single write changes
// both and no PHY access or lock is involved. Turning low power on clears SmartSpeed; turning it
// off restores what the settings ask for.
int32_t pelk_set_d0_lplu_state_q320(pelk_hw* hw, bool active) {
    PELK_DEBUG_FUNC();
    uint32_t phpm = pelk_read_reg(hw, PELK_PHPM);
    if (active) {
        phpm |= PELK_PHPM_D0A_LPLU;
        phpm &= ~PELK_PHPM_SPD_EN;
    } else {
        phpm &= ~PELK_PHPM_D0A_LPLU;
        phpm = ApplySmartSpeed(hw, phpm);
    }
    pelk_write_reg(hw, PELK_PHPM, phpm);
    return PELK_SUCCESS;
}

int32_t pelk_set_d3_lplu_state_q320(pelk_hw* hw, bool active) {
    PELK_DEBUG_FUNC();
    uint32_t phpm = pelk_read_reg(hw, PELK_PHPM);
    if (!active) {
        phpm &= ~PELK_PHPM_NOND0A_LPLU;
        phpm = ApplySmartSpeed(hw, phpm);
    } else {
        const uint16_t advertised = hw->phy.autoneg_advertised;
        // Low power is granted only for these three advertised sets. With another one, for example
        // 0x20, the register is written back unchanged and the call still returns success.
        if (advertised == 0x2F || advertised == 0x0F || advertised == 0x03) {
            phpm |= PELK_PHPM_NOND0A_LPLU;
            phpm &= ~PELK_PHPM_SPD_EN;
        }
    }
    pelk_write_reg(hw, PELK_PHPM, phpm);
    return PELK_SUCCESS;
}

// ---- The bit-banged I2C master ----------------------------------------------------------------

int32_t pelk_set_i2c_bb(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The pins are handed to the I2C interface first, and the flush makes that take effect before
    // bit-banging is switched on.
    pelk_write_reg(hw, PELK_CTRL_EXT, pelk_read_reg(hw, PELK_CTRL_EXT) | PELK_CTRL_I2C_ENA);
    pelk_write_flush(hw);
    // Setting both OE_N bits releases clock and data, so the bus starts out idle instead of driven
    // by old output bits.
    pelk_write_reg(hw, PELK_I2CPARAMS,
                   pelk_read_reg(hw, PELK_I2CPARAMS) | PELK_I2C_BB_EN | PELK_I2C_CLK_OE_N | PELK_I2C_DATA_OE_N);
    pelk_write_flush(hw);
    return PELK_SUCCESS;
}

// Every transfer takes the PHY resource of function 0: the ports of one
// device share the bus.
int32_t pelk_read_i2c_byte_generic(pelk_hw* hw, uint8_t offset, uint8_t device_address, uint8_t* data) {
    PELK_DEBUG_FUNC();
    int32_t ret_val = PELK_SUCCESS;
    // The lock is taken anew for each attempt, so other ports get a chance at the bus between two
    // tries.
    for (uint32_t attempt = 1; attempt <= kI2cByteReadAttempts; ++attempt) {
        // Failing to get the lock ends the read at once; the retries are for errors on the bus.
        if (hw->mac.ops.acquire_swfw_sync == nullptr ||
            hw->mac.ops.acquire_swfw_sync(hw, SWFW_PHY0_SM) != PELK_SUCCESS) {
            return PELK_SWFW_SYNC_NOT_OBTAINED;
        }
        ret_val = I2cReadAttempt(hw, offset, device_address, data);
        if (ret_val == PELK_SUCCESS) {
            hw->mac.ops.release_swfw_sync(hw, SWFW_PHY0_SM);
            return PELK_SUCCESS;
        }
        hw->mac.ops.release_swfw_sync(hw, SWFW_PHY0_SM);
        pelk_msec_delay(100);
        I2cBusClear(hw);
        if (attempt < kI2cByteReadAttempts) {
            pelk_hw_dbg("%s: I2C byte read error - Retrying.\n", __func__);
        } else {
            pelk_hw_dbg("%s: I2C byte read error.\n", __func__);
        }
    }
    return ret_val;
}

// Makes one attempt, without the retries of the read. The caller has to decide whether a failed
// write is worth repeating.
int32_t pelk_write_i2c_byte_generic(pelk_hw* hw, uint8_t offset, uint8_t device_address, uint8_t data) {
    PELK_DEBUG_FUNC();
    if (hw->mac.ops.acquire_swfw_sync == nullptr || hw->mac.ops.acquire_swfw_sync(hw, SWFW_PHY0_SM) != PELK_SUCCESS) {
        return PELK_SWFW_SYNC_NOT_OBTAINED;
    }
    const int32_t ret_val = I2cWriteTransfer(hw, offset, device_address, data);
    if (ret_val != PELK_SUCCESS) {
        // The bus is cleared while the lock is still held, so no other port can start a transfer
        // in the middle of it.
        I2cBusClear(hw);
        pelk_hw_dbg("%s: I2C byte write error.\n", __func__);
    }
    hw->mac.ops.release_swfw_sync(hw, SWFW_PHY0_SM);
    return ret_val;
}

// ---- The thermal sensors -------------------------------------------------------------------

int32_t pelk_init_thermal_sensor_thresh_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (!ThermalSensorPort(hw)) return PELK_NOT_IMPLEMENTED;
    pelk_thermal_sensor_data* sensors = &hw->mac.thermal_sensor_data;
    *sensors = pelk_thermal_sensor_data{};
    // Entry 0 is the sensor inside the MAC, read from registers. Entries from 1 on belong to the
    // external sensors listed in the NVM.
    sensors->sensor[0].location = 1;
    sensors->sensor[0].caution_thresh = static_cast<uint8_t>(pelk_read_reg(hw, PELK_THLOWTC) & 0xFF);
    sensors->sensor[0].max_op_thresh = static_cast<uint8_t>(pelk_read_reg(hw, PELK_THMJT) & 0xFF);

    uint16_t pointer = 0;
    uint16_t config = 0;
    int32_t ret_val = PELK_SUCCESS;
    if (!ReadThermalBlock(hw, &pointer, &config, &ret_val)) return ret_val;
    // A configuration word of 0x0142 splits into two sensors (bits 0 to 2), type 0 (bits 3 to 5)
    // and a delta of 5 (bits 6 to 10).
    const uint16_t low_delta = static_cast<uint16_t>((config & NVM_ETS_LTHRES_MASK) >> NVM_ETS_LTHRES_SHIFT);
    const uint16_t count = config & NVM_ETS_NUM_SENSORS_MASK;
    for (uint16_t i = 1; i <= count; ++i) {
        uint16_t word = 0;
        (void)pelk_read_nvm(hw, static_cast<uint16_t>(pointer + i), 1, &word);
        // A data word of 0x0955 means limit 0x55, index 1 and location 2, so 0x55 is written to
        // register 0x19 of the sensor chip, the entry pelk_emc_therm_limit[1].
        const uint8_t index = static_cast<uint8_t>((word & NVM_ETS_DATA_INDEX_MASK) >> NVM_ETS_DATA_INDEX_SHIFT);
        const uint8_t location = static_cast<uint8_t>((word & NVM_ETS_DATA_LOC_MASK) >> NVM_ETS_DATA_LOC_SHIFT);
        const uint8_t limit = static_cast<uint8_t>(word & NVM_ETS_DATA_HTHRESH_MASK);
        (void)hw->phy.ops.write_i2c_byte(hw, pelk_emc_therm_limit[index], PELK_EMC_ADDRESS, limit);
        // The NVM count can be as high as 7, so this test keeps the index inside the sensor array.
        // Location 0 marks an entry that isn't to be recorded. The limit has been sent to the chip
        // in either case.
        if (i < PELK_MAX_SENSORS && location != 0) {
            sensors->sensor[i].location = location;
            sensors->sensor[i].caution_thresh = limit;
            sensors->sensor[i].max_op_thresh = static_cast<uint8_t>(limit - low_delta);
        }
    }
    return PELK_SUCCESS;
}

int32_t pelk_get_thermal_sensor_data_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (!ThermalSensorPort(hw)) return PELK_NOT_IMPLEMENTED;
    pelk_thermal_sensor_data* sensors = &hw->mac.thermal_sensor_data;
    // Updated before the external block is looked at, so the internal temperature is fresh even
    // when the function returns early.
    sensors->sensor[0].temp = static_cast<uint8_t>(pelk_read_reg(hw, PELK_THSTAT_INTERNAL) & 0xFF);

    uint16_t pointer = 0;
    uint16_t config = 0;
    int32_t ret_val = PELK_SUCCESS;
    if (!ReadThermalBlock(hw, &pointer, &config, &ret_val)) return ret_val;
    uint16_t count = config & NVM_ETS_NUM_SENSORS_MASK;
    // The count comes from the NVM and can exceed the array, so it is cut down before it is used
    // as a loop limit.
    if (count > PELK_MAX_SENSORS) count = PELK_MAX_SENSORS;
    for (uint16_t i = 1; i < count; ++i) {
        uint16_t word = 0;
        (void)pelk_read_nvm(hw, static_cast<uint16_t>(pointer + i), 1, &word);
        const uint8_t index = static_cast<uint8_t>((word & NVM_ETS_DATA_INDEX_MASK) >> NVM_ETS_DATA_INDEX_SHIFT);
        const uint8_t location = static_cast<uint8_t>((word & NVM_ETS_DATA_LOC_MASK) >> NVM_ETS_DATA_LOC_SHIFT);
        // Skips entries without a location, as the threshold set-up does. The result of the I2C
        // read is dropped, so one silent sensor doesn't stop the others from being read.
        if (location != 0) {
            (void)hw->phy.ops.read_i2c_byte(hw, pelk_emc_temp_data[index], PELK_EMC_ADDRESS, &sensors->sensor[i].temp);
        }
    }
    return PELK_SUCCESS;
}

// ---- EEE -------------------------------------------------------------------------------------

int32_t pelk_set_eee_q411(pelk_hw* hw, bool adv1g, bool adv100m) {
    PELK_DEBUG_FUNC();
    // Other media and PHYs have nothing to set here, and the call reports success without touching
    // them.
    if (hw->phy.media_type != pelk_media_type_copper ||
        (hw->phy.id != M88E1512_E_PHY_ID && hw->phy.id != M88E1543_E_PHY_ID)) {
        return PELK_SUCCESS;
    }
    uint16_t data = 0;
    int32_t ret_val = PELK_SUCCESS;
    // This switch overrides both arguments: the two advertisement bits are cleared whatever the
    // caller asked for, and the buffer mode is left alone.
    if (hw->family.q315.eee_off) {
        ret_val = pelk_read_xmdio_reg(hw, kXmdioEeeAdvertisement, kXmdioAutonegDevice, &data);
        if (ret_val != PELK_SUCCESS) return ret_val;
        data &= static_cast<uint16_t>(~(kEeeAdv100 | kEeeAdv1000));
        return pelk_write_xmdio_reg(hw, kXmdioEeeAdvertisement, kXmdioAutonegDevice, data);
    }
    // The PHY's EEE buffer mode on page 18 first.
    ret_val = hw->phy.ops.write_reg(hw, M88_PAGE_SELECT, 0x12);
    if (ret_val == PELK_SUCCESS) ret_val = hw->phy.ops.read_reg(hw, 0, &data);
    if (ret_val == PELK_SUCCESS) ret_val = hw->phy.ops.write_reg(hw, 0, static_cast<uint16_t>(data | 1));
    // Back to page 0 before the extended register access, which would otherwise start out on page
    // 18.
    if (ret_val == PELK_SUCCESS) ret_val = hw->phy.ops.write_reg(hw, M88_PAGE_SELECT, 0);
    if (ret_val == PELK_SUCCESS) ret_val = pelk_read_xmdio_reg(hw, kXmdioEeeAdvertisement, kXmdioAutonegDevice, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Each speed is set or cleared by itself and the other bits are kept. With 0x0006 read,
    // adv100m false and adv1g true, the first line leaves 0x0004 and the second keeps it.
    data = adv100m ? data | kEeeAdv100 : data & static_cast<uint16_t>(~kEeeAdv100);
    data = adv1g ? data | kEeeAdv1000 : data & static_cast<uint16_t>(~kEeeAdv1000);
    return pelk_write_xmdio_reg(hw, kXmdioEeeAdvertisement, kXmdioAutonegDevice, data);
}

int32_t pelk_get_eee_status_q411(pelk_hw* hw, bool* status) {
    PELK_DEBUG_FUNC();
    // For other PHYs *status isn't written although the call succeeds, so the caller has to give
    // it a value beforehand.
    if (hw->phy.media_type != pelk_media_type_copper ||
        (hw->phy.id != M88E1512_E_PHY_ID && hw->phy.id != M88E1543_E_PHY_ID)) {
        return PELK_SUCCESS;
    }
    uint16_t data = 0;
    const int32_t ret_val = pelk_read_xmdio_reg(hw, kXmdioEeeStatus, kXmdioPcsDevice, &data);
    // Either of the two low-power idle bits, 0x0400 or 0x0800, is enough to report true. A failed
    // read leaves *status unchanged.
    if (ret_val == PELK_SUCCESS) *status = (data & kEeeLpiStatusMask) != 0;
    return ret_val;
}

// Indirect access in two steps: the address goes to register 0x10, then the value is read from
// 0x11. If the address can't be written, the read is skipped, since it would return the value of
// an earlier address.
int32_t pelk_read_emi_reg(pelk_hw* hw, uint16_t address, uint16_t* data) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = hw->phy.ops.write_reg(hw, EMI_ADDRESS, address);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return hw->phy.ops.read_reg(hw, EMI_DATA, data);
}

}  // extern "C"
