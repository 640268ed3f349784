// The bit-banged I2C master of the 10-gigabit MACs: the lines and their
// enable bits come from the MAC type's register-offset table (a bit of 0
// means the MAC has none). Byte reads and writes reach module EEPROMs and
// other devices; the combined protocol carries a 16-bit register and value
// with a checksum.
#include <initializer_list>

#include "varn_osdep.h"
#include "varn_phy.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

// Turns register bits into bus signals in layers. Line helpers set, release and sample clock and
// data, bit and byte helpers clock them through, and the transaction functions frame the bytes
// with start and stop conditions. Each transaction creates a Lines object that looks up the masks
// and carries the register value from step to step, so its steps must run in order on the same
// object. With locking requested, the PHY semaphore is held through the transaction and through
// the bus clear after a failure.
constexpr uint32_t kDataSetupUs = 3;
constexpr uint32_t kClockHighUs = 4;
constexpr uint32_t kClockLowUs = 5;
constexpr uint32_t kStartSetupUs = 5;
constexpr uint32_t kStartHoldUs = 4;
constexpr uint32_t kStopSetupUs = 4;
constexpr uint32_t kBusFreeUs = 5;
constexpr uint32_t kClockStretchTries = 500;
constexpr uint32_t kAckSamples = 10;
constexpr uint32_t kReadAttempts = 10;
constexpr uint32_t kReadAttemptsLater = 3;  // MAC types from the Q503 on
constexpr uint32_t kCombinedReadAttempts = 3;
constexpr uint32_t kRetryPauseMs = 100;
// Device addresses are in 8-bit form with bit 0 clear. A read sets that bit after the repeated
// start, so 0xA0 goes out as 0xA1.
constexpr uint8_t kModuleEeprom = 0xA0;
constexpr uint8_t kModuleDiagnostics = 0xA2;

// The MAC's I2C lines and the control register value carried between steps.
struct Lines {
    varn_hw* hw;
    // Must stay declared ahead of value: members are initialised in declaration order, and value
    // is read from the register that reg names.
    uint32_t reg;
    uint32_t clk_in, clk_out, data_in, data_out, data_oe, bb_en, clk_oe;
    uint32_t value;

    explicit Lines(varn_hw* h)
        : hw(h),
          reg(varn_mval(h, VARN_I2CCTL)),
          clk_in(varn_mval(h, VARN_I2C_CLK_IN)),
          clk_out(varn_mval(h, VARN_I2C_CLK_OUT)),
          data_in(varn_mval(h, VARN_I2C_DATA_IN)),
          data_out(varn_mval(h, VARN_I2C_DATA_OUT)),
          data_oe(varn_mval(h, VARN_I2C_DATA_OE_N_EN)),
          bb_en(varn_mval(h, VARN_I2C_BB_EN)),
          clk_oe(varn_mval(h, VARN_I2C_CLK_OE_N_EN)),
          value(varn_read_reg(h, reg)) {}

    void Write() { varn_write_reg(hw, reg, value); }
    void WriteFlush() {
        Write();
        varn_write_flush(hw);
    }
    void Read() { value = varn_read_reg(hw, reg); }
};

// Drives the data line and, for a 1, checks that it really went high. The output-enable bit works
// inverted: clear drives the line, set releases it. If the line still reads low after a 1,
// something else is holding it down and VARN_ERR_I2C is returned; a 0 is not checked.
int32_t varn_set_i2c_data(Lines& lines, bool data) {
    if (data) {
        lines.value = (lines.value | lines.data_out) & ~lines.data_oe;
    } else {
        lines.value &= ~(lines.data_out | lines.data_oe);
    }
    lines.WriteFlush();
    varn_usec_delay(kDataSetupUs);
    if (!data) return VARN_SUCCESS;
    // Released before sampling, so that data_in shows the state of the bus and not the host's own
    // drive.
    if (lines.data_oe != 0) {
        lines.value |= lines.data_oe;
        lines.Write();
    }
    lines.Read();
    if ((lines.value & lines.data_in) == 0) {
        varn_hw_dbg("%s: Error - I2C data was not set to %X.\n\n", __func__, 1);
        return VARN_ERR_I2C;
    }
    return VARN_SUCCESS;
}

// Judges the register value already in lines.value and does not read it again, so the caller must
// call lines.Read() first.
bool varn_get_i2c_data(Lines& lines) {
    if (lines.data_oe != 0) {
        lines.value |= lines.data_oe;
        lines.WriteFlush();
        varn_usec_delay(1);
    }
    return (lines.value & lines.data_in) != 0;
}

// Repeats until the clock reads high, because a slow device may stretch the clock by holding it
// low. After 500 tries it returns without an error, so callers cannot tell from here that the
// clock stayed low.
void varn_raise_i2c_clk(Lines& lines) {
    if (lines.clk_oe != 0) {
        lines.value |= lines.clk_oe;
        lines.Write();
    }
    for (uint32_t i = 0; i < kClockStretchTries; ++i) {
        lines.value |= lines.clk_out;
        lines.WriteFlush();
        varn_usec_delay(1);
        lines.Read();
        if ((lines.value & lines.clk_in) != 0) break;
    }
}

void varn_lower_i2c_clk(Lines& lines) {
    lines.value &= ~(lines.clk_out | lines.clk_oe);
    lines.WriteFlush();
    varn_usec_delay(1);
}

// A start is data falling while the clock is high. Data is raised before the clock so that this
// also works as a repeated start, when the clock is low; data rising under a high clock would be a
// stop.
void varn_i2c_start(Lines& lines) {
    lines.value |= lines.bb_en;
    (void)varn_set_i2c_data(lines, true);
    varn_raise_i2c_clk(lines);
    varn_usec_delay(kStartSetupUs);
    (void)varn_set_i2c_data(lines, false);
    varn_usec_delay(kStartHoldUs);
    varn_lower_i2c_clk(lines);
    varn_usec_delay(kClockLowUs);
}

// Data rises while the clock is high. The last write turns bit-banging off and releases both
// lines, where the MAC has those bits.
void varn_i2c_stop(Lines& lines) {
    (void)varn_set_i2c_data(lines, false);
    varn_raise_i2c_clk(lines);
    varn_usec_delay(kStopSetupUs);
    (void)varn_set_i2c_data(lines, true);
    varn_usec_delay(kBusFreeUs);
    if ((lines.bb_en | lines.data_oe | lines.clk_oe) != 0) {
        lines.value = (lines.value & ~lines.bb_en) | lines.data_oe | lines.clk_oe;
        lines.WriteFlush();
    }
}

// Data is set while the clock is low and held through the high phase, since a change during that
// phase would read as a start or stop.
int32_t varn_clock_out_i2c_bit(Lines& lines, bool bit) {
    if (varn_set_i2c_data(lines, bit) != VARN_SUCCESS) {
        varn_hw_dbg("%s: I2C data was not set to %X\n\n", __func__, bit ? 1 : 0);
        return VARN_ERR_I2C;
    }
    varn_raise_i2c_clk(lines);
    varn_usec_delay(kClockHighUs);
    varn_lower_i2c_clk(lines);
    varn_usec_delay(kClockLowUs);
    return VARN_SUCCESS;
}

// Lets the device drive the data line. A layout without an output-enable
// bit releases it through data-out alone: after the host's own acknowledge
// (data low) the line would otherwise stay pulled low, and every later byte
// of a multi-byte read would come in as zero.
void ReleaseData(Lines& lines) {
    lines.value |= lines.data_oe | lines.data_out;
    lines.Write();
}

bool varn_clock_in_i2c_bit(Lines& lines) {
    ReleaseData(lines);
    varn_raise_i2c_clk(lines);
    varn_usec_delay(kClockHighUs);
    lines.Read();
    const bool bit = varn_get_i2c_data(lines);
    varn_lower_i2c_clk(lines);
    varn_usec_delay(kClockLowUs);
    return bit;
}

// Sends the most significant bit first, then releases the data line, after a failure too, so that
// the device can pull it low to acknowledge.
int32_t varn_clock_out_i2c_byte(Lines& lines, uint8_t byte) {
    int32_t status = VARN_SUCCESS;
    for (int bit = 7; bit >= 0 && status == VARN_SUCCESS; --bit) status = varn_clock_out_i2c_bit(lines, ((byte >> bit) & 1) != 0);
    lines.Read();
    lines.value |= lines.data_out | lines.data_oe;
    lines.WriteFlush();
    return status;
}

uint8_t varn_clock_in_i2c_byte(Lines& lines) {
    uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) byte = static_cast<uint8_t>(byte << 1 | (varn_clock_in_i2c_bit(lines) ? 1 : 0));
    return byte;
}

// A byte in, then the host's acknowledge bit (0 asks for more).
int32_t varn_clock_in_i2c_byte_ack(Lines& lines, uint8_t* byte, bool ack) {
    *byte = varn_clock_in_i2c_byte(lines);
    return varn_clock_out_i2c_bit(lines, ack);
}

// The acknowledge is data held low during the ninth clock. Up to 10 samples about 1 us apart allow
// for a device that answers slightly late.
int32_t varn_get_i2c_ack(Lines& lines) {
    ReleaseData(lines);
    varn_raise_i2c_clk(lines);
    varn_usec_delay(kClockHighUs);
    bool acknowledged = false;
    for (uint32_t i = 0; i < kAckSamples; ++i) {
        lines.Read();
        const bool high = varn_get_i2c_data(lines);
        varn_usec_delay(1);
        if (!high) {
            acknowledged = true;
            break;
        }
    }
    int32_t status = VARN_SUCCESS;
    if (!acknowledged) {
        varn_hw_dbg("%s: I2C ack was not received.\n", __func__);
        status = VARN_ERR_I2C;
    }
    varn_lower_i2c_clk(lines);
    varn_usec_delay(kClockLowUs);
    return status;
}

// A byte out followed by the device's acknowledge.
int32_t varn_clock_out_i2c_byte_ack(Lines& lines, uint8_t byte) {
    const int32_t status = varn_clock_out_i2c_byte(lines, byte);
    return status != VARN_SUCCESS ? status : varn_get_i2c_ack(lines);
}

// Sends bytes in turn, stopping at the first failure.
int32_t SendBytes(Lines& lines, std::initializer_list<uint8_t> bytes) {
    for (uint8_t byte : bytes) {
        const int32_t status = varn_clock_out_i2c_byte_ack(lines, byte);
        if (status != VARN_SUCCESS) return status;
    }
    return VARN_SUCCESS;
}

// One's-complement addition: the carry out of bit 7 is added back in. 0xFF + 0x02 = 0x101 becomes
// 0x01 + 1 = 0x02.
uint8_t varn_i2c_csum_add(uint8_t a, uint8_t b) {
    const uint32_t sum = static_cast<uint32_t>(a) + b;
    return static_cast<uint8_t>((sum & 0xFF) + (sum >> 8));
}

// Without lock this succeeds and leaves the semaphore alone, so the caller of an unlocked variant
// has to hold it already.
int32_t Acquire(varn_hw* hw, bool lock) {
    if (!lock) return VARN_SUCCESS;
    return hw->mac.ops.acquire_swfw_sync(hw, hw->phy.phy_semaphore_mask) == VARN_SUCCESS ? VARN_SUCCESS
                                                                                          : VARN_ERR_SWFW_SYNC;
}

void Release(varn_hw* hw, bool lock) {
    if (lock) hw->mac.ops.release_swfw_sync(hw, hw->phy.phy_semaphore_mask);
}

// Writes the offset, then uses a second start to turn the transfer round into a read. Failures
// return without a stop condition, so the caller must follow them with varn_i2c_bus_clear.
int32_t ReadByteAttempt(varn_hw* hw, uint8_t offset, uint8_t address, uint8_t* data) {
    Lines lines(hw);
    varn_i2c_start(lines);
    int32_t status = SendBytes(lines, {address, offset});
    if (status != VARN_SUCCESS) return status;
    varn_i2c_start(lines);
    status = varn_clock_out_i2c_byte_ack(lines, static_cast<uint8_t>(address | 1));
    if (status != VARN_SUCCESS) return status;
    *data = varn_clock_in_i2c_byte(lines);
    // A 1 in the acknowledge slot tells the device that no more bytes are wanted, so it leaves the
    // data line free for the stop.
    status = varn_clock_out_i2c_bit(lines, true);
    if (status != VARN_SUCCESS) return status;
    varn_i2c_stop(lines);
    return VARN_SUCCESS;
}

// With lock, each attempt takes and drops the semaphore, so that other users get a turn during the
// 100 ms pause. Without it, the next attempt follows at once. attempts counts the first try too.
int32_t varn_read_i2c_byte_generic_int(varn_hw* hw, uint8_t offset, uint8_t address, uint8_t* data, bool lock) {
    *data = 0;
    uint32_t attempts = hw->mac.type >= varn_mac_q503 ? kReadAttemptsLater : kReadAttempts;
    if (address == kModuleEeprom && offset == 0 && hw->phy.sfp_type == varn_sfp_type_not_present) {
        attempts = kReadAttempts;  // a presence probe waits for a module being plugged in
    }
    for (uint32_t attempt = 1;; ++attempt) {
        if (Acquire(hw, lock) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
        const int32_t status = ReadByteAttempt(hw, offset, address, data);
        if (status == VARN_SUCCESS) {
            Release(hw, lock);
            return VARN_SUCCESS;
        }
        // Runs before the release, because it drives the bus.
        varn_i2c_bus_clear(hw);
        if (lock) {
            Release(hw, lock);
            varn_msec_delay(kRetryPauseMs);
        }
        if (attempt >= attempts) {
            varn_hw_dbg("%s: I2C byte read error.\n", __func__);
            return status;
        }
        varn_hw_dbg("%s: I2C byte read error - Retrying.\n", __func__);
    }
}

// Makes a single attempt and leaves any retry to the caller.
int32_t varn_write_i2c_byte_generic_int(varn_hw* hw, uint8_t offset, uint8_t address, uint8_t data, bool lock) {
    if (Acquire(hw, lock) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
    Lines lines(hw);
    varn_i2c_start(lines);
    const int32_t status = SendBytes(lines, {address, offset, data});
    if (status == VARN_SUCCESS) {
        varn_i2c_stop(lines);
    } else {
        varn_i2c_bus_clear(hw);
        varn_hw_dbg("%s: I2C byte write error.\n", __func__);
    }
    Release(hw, lock);
    return status;
}

}  // namespace

extern "C" {

int32_t varn_read_i2c_byte_generic(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t* data) {
    VARN_DEBUG_FUNC();
    return varn_read_i2c_byte_generic_int(hw, byte_offset, dev_addr, data, true);
}

int32_t varn_read_i2c_byte_generic_unlocked(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t* data) {
    VARN_DEBUG_FUNC();
    return varn_read_i2c_byte_generic_int(hw, byte_offset, dev_addr, data, false);
}

int32_t varn_write_i2c_byte_generic(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t data) {
    VARN_DEBUG_FUNC();
    return varn_write_i2c_byte_generic_int(hw, byte_offset, dev_addr, data, true);
}

int32_t varn_write_i2c_byte_generic_unlocked(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t data) {
    VARN_DEBUG_FUNC();
    return varn_write_i2c_byte_generic_int(hw, byte_offset, dev_addr, data, false);
}

int32_t varn_read_i2c_eeprom_generic(varn_hw* hw, uint8_t byte_offset, uint8_t* eeprom_data) {
    VARN_DEBUG_FUNC();
    return hw->phy.ops.read_i2c_byte(hw, byte_offset, kModuleEeprom, eeprom_data);
}

int32_t varn_read_i2c_sff8472_generic(varn_hw* hw, uint8_t byte_offset, uint8_t* sff8472_data) {
    VARN_DEBUG_FUNC();
    return hw->phy.ops.read_i2c_byte(hw, byte_offset, kModuleDiagnostics, sff8472_data);
}

int32_t varn_write_i2c_eeprom_generic(varn_hw* hw, uint8_t byte_offset, uint8_t eeprom_data) {
    VARN_DEBUG_FUNC();
    return hw->phy.ops.write_i2c_byte(hw, byte_offset, kModuleEeprom, eeprom_data);
}

// The first register byte carries register bits 14:8 moved up by one, with bit 0 clear for a
// write. Register 0x1234 with value 0xABCD sends 0x24, 0x34, 0xAB, 0xCD and checksum 0x2E: the
// running sums are 0x58, 0x04 and 0xD1, and the last is inverted. The device address is not part
// of the sum.
int32_t varn_write_i2c_combined_generic_int(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t val, bool lock) {
    VARN_DEBUG_FUNC();
    const uint8_t high = static_cast<uint8_t>((reg >> 7) & 0xFE);
    const uint8_t low = static_cast<uint8_t>(reg);
    const uint8_t value_high = static_cast<uint8_t>(val >> 8);
    const uint8_t value_low = static_cast<uint8_t>(val);
    const uint8_t csum = static_cast<uint8_t>(~varn_i2c_csum_add(varn_i2c_csum_add(varn_i2c_csum_add(high, low), value_high), value_low));
    if (Acquire(hw, lock) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
    Lines lines(hw);
    varn_i2c_start(lines);
    if (SendBytes(lines, {addr, high, low, value_high, value_low, csum}) != VARN_SUCCESS) {
        varn_i2c_bus_clear(hw);
        Release(hw, lock);
        varn_hw_dbg("%s: I2C byte write combined error.\n", __func__);
        return VARN_ERR_I2C;
    }
    varn_i2c_stop(lines);
    Release(hw, lock);
    return VARN_SUCCESS;
}

// Bit 0 of the first register byte is set for a read, so register 0x1234 sends 0x25, 0x34 and
// checksum 0xA6, the inverse of 0x59. val is written only on success.
int32_t varn_read_i2c_combined_generic_int(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t* val, bool lock) {
    VARN_DEBUG_FUNC();
    const uint8_t high = static_cast<uint8_t>(((reg >> 7) & 0xFF) | 1);
    const uint8_t low = static_cast<uint8_t>(reg);
    const uint8_t csum = static_cast<uint8_t>(~varn_i2c_csum_add(high, low));
    if (Acquire(hw, lock) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
    for (uint32_t attempt = 1;; ++attempt) {
        Lines lines(hw);
        varn_i2c_start(lines);
        bool ok = SendBytes(lines, {addr, high, low, csum}) == VARN_SUCCESS;
        if (ok) {
            varn_i2c_start(lines);
            ok = varn_clock_out_i2c_byte_ack(lines, static_cast<uint8_t>(addr | 1)) == VARN_SUCCESS;
        }
        if (ok) {
            uint8_t value_high = 0;
            uint8_t value_low = 0;
            uint8_t device_csum = 0;  // not compared
            ok = varn_clock_in_i2c_byte_ack(lines, &value_high, false) == VARN_SUCCESS &&
                 varn_clock_in_i2c_byte_ack(lines, &value_low, false) == VARN_SUCCESS &&
                 varn_clock_in_i2c_byte_ack(lines, &device_csum, true) == VARN_SUCCESS;
            if (ok) {
                varn_i2c_stop(lines);
                Release(hw, lock);
                *val = static_cast<uint16_t>(value_high << 8 | value_low);
                return VARN_SUCCESS;
            }
        }
        varn_i2c_bus_clear(hw);
        Release(hw, lock);
        if (attempt >= kCombinedReadAttempts) {
            varn_hw_dbg("%s: I2C byte read combined error.\n", __func__);
            return VARN_ERR_I2C;
        }
        varn_hw_dbg("%s: I2C byte read combined error - Retrying.\n", __func__);
        // The failed attempt gave the semaphore back, so it must be taken again before the loop
        // touches the bus.
        if (Acquire(hw, lock) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
    }
}

// Frees a bus on which a device stopped in mid-byte and holds data low: nine clocks let it finish
// eight bits and the acknowledge slot, and the start and stop then reset its state. It works on
// its own Lines, so a caller's copy of the register value is out of date afterwards.
void varn_i2c_bus_clear(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    Lines lines(hw);
    varn_i2c_start(lines);
    (void)varn_set_i2c_data(lines, true);
    for (int i = 0; i < 9; ++i) {
        varn_raise_i2c_clk(lines);
        varn_usec_delay(kClockHighUs);
        varn_lower_i2c_clk(lines);
        varn_usec_delay(kClockLowUs);
    }
    varn_i2c_start(lines);
    varn_i2c_stop(lines);
}

}  // extern "C"
