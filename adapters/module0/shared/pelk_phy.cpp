// PHY register access: the default phy table, the engines in the MAC (MDI,
// I2C, the MAC-PHY interconnect, the mPHY), the register routines of each PHY
// kind with their page schemes and locking, the PHY identifier and the scan
// for the PHY's MDIO address.
#include "pelk_common.h"
#include "pelk_osdep.h"
#include "pelk_phy.h"
#include "pelk_setup.h"
#include "pelk_type.h"

namespace {

// With 50 microseconds before each poll, 1920 polls give a transaction about 96 ms before it is
// reported as not completed.
constexpr uint32_t kMdicPolls = 1920;
using pelk_shared::PELK_DSTL_CTRL;
constexpr uint32_t PELK_DSTL_OFFSET_SHIFT = 16;
// Five offset bits survive the mask. Without it, offset 0x20 would land on bit 21, the read-enable
// bit, and turn a write into a read.
constexpr uint32_t PELK_DSTL_OFFSET_MASK = 0x001F0000;
constexpr uint32_t PELK_DSTL_READ_ENABLE = 0x00200000;

}  // namespace

// The stubs from here on report success without touching the hardware, so a caller may use a slot
// that the part has no routine for.
extern "C" int32_t pelk_null_set_page(pelk_hw*, uint16_t) {
    PELK_DEBUG_FUNC();
    return PELK_SUCCESS;
}

// The output is left as the caller had it. pelk_get_phy_id starts its variable at 0 for this
// reason, so with this stub the identifier stays 0 and matches no table row.
extern "C" int32_t pelk_null_read_reg(pelk_hw*, uint32_t, uint16_t*) {
    PELK_DEBUG_FUNC();
    return PELK_SUCCESS;
}

// The value is dropped and success is still reported, so a caller can't tell from the status that
// nothing was written.
extern "C" int32_t pelk_null_write_reg(pelk_hw*, uint32_t, uint16_t) {
    PELK_DEBUG_FUNC();
    return PELK_SUCCESS;
}

// This serves the slots that return nothing: release, power_up and power_down.
extern "C" void pelk_null_phy_generic(pelk_hw*) { PELK_DEBUG_FUNC(); }

extern "C" int32_t pelk_null_lplu_state(pelk_hw*, bool) {
    PELK_DEBUG_FUNC();
    return PELK_SUCCESS;
}

// As with the register read stub, the output byte is not written, so the caller must set it
// beforehand if it uses the value.
extern "C" int32_t pelk_read_i2c_byte_null(pelk_hw*, uint8_t, uint8_t, uint8_t*) {
    PELK_DEBUG_FUNC();
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_write_i2c_byte_null(pelk_hw*, uint8_t, uint8_t, uint8_t) {
    PELK_DEBUG_FUNC();
    return PELK_SUCCESS;
}

// Run this before the part's own set-up, which then replaces just the slots it supports. Run
// afterwards, it would overwrite the installed routines with stubs.
extern "C" void pelk_init_phy_ops_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_operations* phy = &hw->phy.ops;
    phy->init_phy_params = pelk_null_ops_generic;
    // A stubbed acquire is not the same as a null one: with the stub AccessM88 carries out the
    // transfer unlocked, with null it returns success and transfers nothing.
    phy->acquire = pelk_null_ops_generic;
    phy->cfg_on_link_up = pelk_null_ops_generic;
    phy->check_polarity = pelk_null_ops_generic;
    phy->check_reset_block = pelk_null_ops_generic;
    phy->commit = pelk_null_ops_generic;
    phy->force_speed_duplex = pelk_null_ops_generic;
    phy->get_cfg_done = pelk_null_ops_generic;
    phy->get_cable_length = pelk_null_ops_generic;
    phy->get_info = pelk_null_ops_generic;
    phy->set_page = pelk_null_set_page;
    phy->read_reg = pelk_null_read_reg;
    // The locked and page variants use the same stubs as the plain ones, because all three share
    // one signature.
    phy->read_reg_locked = pelk_null_read_reg;
    phy->read_reg_page = pelk_null_read_reg;
    phy->release = pelk_null_phy_generic;
    phy->reset = pelk_null_ops_generic;
    phy->set_d0_lplu_state = pelk_null_lplu_state;
    phy->set_d3_lplu_state = pelk_null_lplu_state;
    phy->write_reg = pelk_null_write_reg;
    phy->write_reg_locked = pelk_null_write_reg;
    phy->write_reg_page = pelk_null_write_reg;
    phy->power_up = pelk_null_phy_generic;
    phy->power_down = pelk_null_phy_generic;
    phy->read_i2c_byte = pelk_read_i2c_byte_null;
    phy->write_i2c_byte = pelk_write_i2c_byte_null;
}

// Two tries: a PHY that is still coming out of reset may answer all ones or
// nothing at first.
extern "C" int32_t pelk_get_phy_id(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // With no read routine the call succeeds and leaves phy.id and phy.revision as they were.
    if (hw->phy.ops.read_reg == nullptr) return PELK_SUCCESS;
    for (uint32_t retry = 0; retry < 2; ++retry) {
        uint16_t phy_id = 0;
        int32_t ret_val = hw->phy.ops.read_reg(hw, PHY_ID1, &phy_id);
        if (ret_val != PELK_SUCCESS) return ret_val;
        // The first register supplies the upper half. Reading 0x02A8 and then 0x0391 gives id
        // 0x02A80390 and revision 1, which the table below maps to pelk_phy_nuq_3.
        hw->phy.id = static_cast<uint32_t>(phy_id) << 16;
        pelk_usec_delay(20);
        ret_val = hw->phy.ops.read_reg(hw, PHY_ID2, &phy_id);
        if (ret_val != PELK_SUCCESS) return ret_val;
        // The low four bits are the revision and are kept out of the id, so one table row covers
        // every revision of a PHY.
        hw->phy.id |= static_cast<uint32_t>(phy_id & 0xFFF0);
        hw->phy.revision = static_cast<uint32_t>(phy_id & 0x000F);
        // A bus that reads all ones gives 0xFFFFFFF0 here, not 0xFFFFFFFF, because the revision
        // bits were already masked off.
        if (hw->phy.id != 0 && hw->phy.id != 0xFFFFFFF0u) return PELK_SUCCESS;
    }
    // Two unusable answers still end in PELK_SUCCESS, so a caller has to judge phy.id itself, as
    // pelk_scan_phy_address does by looking up the type.
    return PELK_SUCCESS;
}

namespace {

// One clause-22 transaction at phy.addr; the caller holds the PHY.
int32_t MdicTransaction(pelk_hw* hw, uint32_t offset, uint32_t command, uint32_t* result, const char* name) {
    // The offset goes in unmasked, so callers must reduce it to a register number first, as
    // AccessM88 does with 0x1F. The target is whatever phy.addr holds now, which is why the paged
    // accessors set that field just before the transfer.
    pelk_write_reg(hw, PELK_MDIC, command | (offset << PELK_MDIC_REG_SHIFT) | (hw->phy.addr << PELK_MDIC_PHY_SHIFT));
    // Early revisions of this PHY get 10 ms before the first poll, in addition to the polling
    // time.
    if (hw->phy.type == pelk_phy_q317 && hw->revision_id <= 2) pelk_msec_delay(10);

    // The direction is recovered from the command word and serves just to choose the wording of
    // the messages.
    const bool read = (command & PELK_MDIC_OP_READ) != 0;
    uint32_t mdic = 0;
    uint32_t i = 0;
    for (; i < kMdicPolls; ++i) {
        pelk_usec_delay(50);
        mdic = pelk_read_reg(hw, PELK_MDIC);
        if ((mdic & PELK_MDIC_READY) != 0) break;
    }
    // The loop ends either by break or by running out of polls; the last value read tells the two
    // apart.
    if ((mdic & PELK_MDIC_READY) == 0) {
        pelk_hw_dbg(read ? "%s: MDI Read did not complete\n" : "%s: MDI Write did not complete\n", name);
        return PELK_ERR_PHY;
    }
    if ((mdic & PELK_MDIC_ERROR) != 0) {
        pelk_hw_dbg("%s: MDI Error\n", name);
        return PELK_ERR_PHY;
    }
    // The register number is read back with the result. A mismatch means the data belongs to
    // another register, so it is treated as a failure rather than handed to the caller.
    const uint32_t returned = (mdic & PELK_MDIC_REG_MASK) >> PELK_MDIC_REG_SHIFT;
    if (returned != offset) {
        pelk_hw_dbg(read ? "%s: MDI Read offset error - requested %d, returned %d\n"
                         : "%s: MDI Write offset error - requested %d, returned %d\n",
                    name, static_cast<int>(offset), static_cast<int>(returned));
        return PELK_ERR_PHY;
    }
    // This part gets a further 100 microseconds after a successful transaction, before the caller
    // can start the next one.
    if (hw->mac.type == pelk_hob2lan) pelk_usec_delay(100);
    *result = mdic;
    return PELK_SUCCESS;
}

}  // namespace

// No lock is taken and no page selected here, so the caller must have done both. The output is
// written only on success, from the low 16 bits of the register.
extern "C" int32_t pelk_read_phy_reg_mdic(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    PELK_DEBUG_FUNC();
    uint32_t mdic = 0;
    const int32_t ret_val = MdicTransaction(hw, offset, PELK_MDIC_OP_READ, &mdic, __func__);
    if (ret_val == PELK_SUCCESS) *data = static_cast<uint16_t>(mdic);
    return ret_val;
}

// The value travels in the low 16 bits of the command word. The final register content is of no
// use after a write and is dropped.
extern "C" int32_t pelk_write_phy_reg_mdic(pelk_hw* hw, uint32_t offset, uint16_t data) {
    PELK_DEBUG_FUNC();
    uint32_t mdic = 0;
    return MdicTransaction(hw, offset, PELK_MDIC_OP_WRITE | data, &mdic, __func__);
}

namespace {

// One access to an interconnect register; `locked` says the caller already
// holds the PHY.
int32_t AccessDstlRegister(pelk_hw* hw, uint32_t offset, uint16_t* data, bool read, bool locked) {
    if (!locked) {
        // A null acquire slot means no access at all: the call reports success and a read leaves
        // the output unchanged.
        if (hw->phy.ops.acquire == nullptr) return PELK_SUCCESS;
        const int32_t ret_val = hw->phy.ops.acquire(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    if (read) {
        // For offset 3 the command is 0x00030000 | 0x00200000 = 0x00230000.
        pelk_write_reg(hw, PELK_DSTL_CTRL, ((offset << PELK_DSTL_OFFSET_SHIFT) & PELK_DSTL_OFFSET_MASK) |
                                               PELK_DSTL_READ_ENABLE);
    } else {
        // Without the read-enable bit the low 16 bits are the value to store: offset 3 with 0x1234
        // is written as 0x00031234.
        pelk_write_reg(hw, PELK_DSTL_CTRL, ((offset << PELK_DSTL_OFFSET_SHIFT) & PELK_DSTL_OFFSET_MASK) | *data);
    }
    // The flush pushes the posted write out to the device; otherwise the two microseconds could
    // pass before the command arrives.
    pelk_write_flush(hw);
    pelk_usec_delay(2);
    // No ready bit is polled, so whatever the register holds after the delay is the result, and
    // this step can't report a time-out.
    if (read) *data = static_cast<uint16_t>(pelk_read_reg(hw, PELK_DSTL_CTRL));
    // Release comes after the result has been fetched, because command and result share one
    // register and another user could overwrite it.
    if (!locked && hw->phy.ops.release != nullptr) hw->phy.ops.release(hw);
    return PELK_SUCCESS;
}

}  // namespace

extern "C" int32_t __pelk_read_dstl_reg(pelk_hw* hw, uint32_t offset, uint16_t* data, bool locked) {
    PELK_DEBUG_FUNC();
    return AccessDstlRegister(hw, offset, data, true, locked);
}

// The by-value argument gives the shared helper something to point at; the write path reads
// through that pointer and does not store to it.
extern "C" int32_t __pelk_write_dstl_reg(pelk_hw* hw, uint32_t offset, uint16_t data, bool locked) {
    PELK_DEBUG_FUNC();
    return AccessDstlRegister(hw, offset, &data, false, locked);
}

// The PHY is taken and dropped within each call. A read-modify-write that must not be interrupted
// should hold the PHY and use the locked pair instead.
extern "C" int32_t pelk_read_dstl_reg_generic(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    return __pelk_read_dstl_reg(hw, offset, data, false);
}

extern "C" int32_t pelk_write_dstl_reg_generic(pelk_hw* hw, uint32_t offset, uint16_t data) {
    return __pelk_write_dstl_reg(hw, offset, data, false);
}

// The caller must already hold the PHY, because acquire is skipped here and release is not called
// afterwards.
extern "C" int32_t pelk_read_dstl_reg_locked(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    return __pelk_read_dstl_reg(hw, offset, data, true);
}

extern "C" int32_t pelk_write_dstl_reg_locked(pelk_hw* hw, uint32_t offset, uint16_t data) {
    return __pelk_write_dstl_reg(hw, offset, data, true);
}

// ---- The pluggable module's identification memory over I2C ----------------------

namespace {

constexpr uint32_t PELK_I2CCMD = 0x01028;
constexpr uint32_t PELK_I2CCMD_REG_SHIFT = 16;
constexpr uint32_t PELK_I2CCMD_OPCODE_READ = 0x08000000;
constexpr uint32_t PELK_I2CCMD_READY = 0x20000000;
constexpr uint32_t PELK_I2CCMD_ERROR = 0x80000000;
// Offsets 0 to 511 are accepted, and 512 is refused before any register is touched.
constexpr uint32_t PELK_I2CCMD_SFP_DATA_ADDR_MAX = 511;
// At 50 microseconds each, 200 polls limit a transfer to about 10 ms.
constexpr uint32_t kI2cPolls = 200;
constexpr uint32_t kI2cPollIntervalUs = 50;

}  // namespace

// No lock is taken here. The output byte is written only when the transfer completes without an
// error.
extern "C" int32_t pelk_read_sfp_data_byte(pelk_hw* hw, uint16_t offset, uint8_t* data) {
    PELK_DEBUG_FUNC();
    if (offset > PELK_I2CCMD_SFP_DATA_ADDR_MAX) {
        pelk_hw_dbg("%s: I2CCMD command address exceeds upper limit\n", __func__);
        return PELK_ERR_PHY;
    }
    // Offset 0x60 gives the command 0x00600000 | 0x08000000 = 0x08600000.
    pelk_write_reg(hw, PELK_I2CCMD, (uint32_t(offset) << PELK_I2CCMD_REG_SHIFT) | PELK_I2CCMD_OPCODE_READ);
    for (uint32_t i = 0; i < kI2cPolls; ++i) {
        pelk_usec_delay(kI2cPollIntervalUs);
        const uint32_t i2ccmd = pelk_read_reg(hw, PELK_I2CCMD);
        // The error bit is looked at only after ready is set; until then the transfer is still
        // running.
        if ((i2ccmd & PELK_I2CCMD_READY) == 0) continue;
        if ((i2ccmd & PELK_I2CCMD_ERROR) != 0) {
            pelk_hw_dbg("%s: I2CCMD Error bit set\n", __func__);
            return PELK_ERR_PHY;
        }
        *data = static_cast<uint8_t>(i2ccmd & 0xFF);
        return PELK_SUCCESS;
    }
    pelk_hw_dbg("%s: I2CCMD Read did not complete\n", __func__);
    return PELK_ERR_PHY;
}

// The interface moves 16 bits: the word holding the byte is read, and written
// back with the byte replaced.
extern "C" int32_t pelk_write_sfp_data_byte(pelk_hw* hw, uint16_t offset, uint8_t data) {
    PELK_DEBUG_FUNC();
    if (offset > PELK_I2CCMD_SFP_DATA_ADDR_MAX) {
        pelk_hw_dbg("%s: I2CCMD command address exceeds upper limit\n", __func__);
        return PELK_ERR_PHY;
    }
    // The shifted address is kept because the read and the write-back must name the same location.
    const uint32_t address = uint32_t(offset) << PELK_I2CCMD_REG_SHIFT;
    pelk_write_reg(hw, PELK_I2CCMD, address | PELK_I2CCMD_OPCODE_READ);
    uint32_t i2ccmd = 0;
    // Both phases share this one loop, so reading the old word and writing the new one must
    // together finish within 200 polls.
    for (uint32_t i = 0; i < kI2cPolls; ++i) {
        pelk_usec_delay(kI2cPollIntervalUs);
        i2ccmd = pelk_read_reg(hw, PELK_I2CCMD);
        if ((i2ccmd & PELK_I2CCMD_READY) == 0) continue;
        // The opcode bit in the register tells which phase finished. It is still set after the
        // read, and clear after the write-back, whose command is built without it.
        if ((i2ccmd & PELK_I2CCMD_OPCODE_READ) == 0) break;  // the write phase is done
        // The upper byte of the word is preserved: offset 0x10 holding 0xAB12, with new byte 0x34,
        // gives 0x0010AB34.
        i2ccmd = address | (i2ccmd & 0xFF00) | data;
        // The variable now holds the command, which has no ready bit. If the polls run out before
        // the write completes, the test below therefore reports a time-out.
        pelk_write_reg(hw, PELK_I2CCMD, i2ccmd);
    }
    if ((i2ccmd & PELK_I2CCMD_READY) == 0) {
        pelk_hw_dbg("%s: I2CCMD Write did not complete\n", __func__);
        return PELK_ERR_PHY;
    }
    if ((i2ccmd & PELK_I2CCMD_ERROR) != 0) {
        pelk_hw_dbg("%s: I2CCMD Error bit set\n", __func__);
        return PELK_ERR_PHY;
    }
    return PELK_SUCCESS;
}

// ---- A PHY behind I2C ----------------------------------------------------------------

namespace {

constexpr uint32_t PELK_I2CCMD_PHY_ADDR_SHIFT = 24;
// The address field has three bits above bit 24. Address 8 would be 0x08000000, which is the read
// opcode, so 7 is the limit.
constexpr uint32_t PELK_I2CCMD_PHY_ADDR_MAX = 7;

// The I2C bus carries the PHY's 16-bit registers high byte first.
using pelk_shared::SwapBytes;

// Polls I2CCMD until the transfer is done; answers the final value.
int32_t WaitI2cCommand(pelk_hw* hw, uint32_t* i2ccmd, const char* name, bool read) {
    for (uint32_t i = 0; i < kI2cPolls; ++i) {
        // Waiting comes before the first look, so even a quick transfer costs one 50 microsecond
        // interval.
        pelk_usec_delay(kI2cPollIntervalUs);
        *i2ccmd = pelk_read_reg(hw, PELK_I2CCMD);
        if ((*i2ccmd & PELK_I2CCMD_READY) == 0) continue;
        // An error ends the wait at once, and the caller's variable still holds the register value
        // that showed it.
        if ((*i2ccmd & PELK_I2CCMD_ERROR) != 0) {
            pelk_hw_dbg("%s: I2CCMD Error bit set\n", name);
            return PELK_ERR_PHY;
        }
        return PELK_SUCCESS;
    }
    pelk_hw_dbg(read ? "%s: I2CCMD Read did not complete\n" : "%s: I2CCMD Write did not complete\n", name);
    return PELK_ERR_PHY;
}

}  // namespace

extern "C" int32_t pelk_read_phy_reg_i2c(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    PELK_DEBUG_FUNC();
    // PHY address 1 and register 2 give 0x01000000 | 0x00020000 | 0x08000000 = 0x09020000.
    pelk_write_reg(hw, PELK_I2CCMD, (hw->phy.addr << PELK_I2CCMD_PHY_ADDR_SHIFT) | (offset << PELK_I2CCMD_REG_SHIFT) |
                                        PELK_I2CCMD_OPCODE_READ);
    uint32_t i2ccmd = 0;
    const int32_t ret_val = WaitI2cCommand(hw, &i2ccmd, __func__, true);
    // The bytes are exchanged on the way in: 0x1234 in the low half of the register is returned as
    // 0x3412. On failure the output is left alone.
    if (ret_val == PELK_SUCCESS) *data = SwapBytes(static_cast<uint16_t>(i2ccmd));
    return ret_val;
}

extern "C" int32_t pelk_write_phy_reg_i2c(pelk_hw* hw, uint32_t offset, uint16_t data) {
    PELK_DEBUG_FUNC();
    // An address of 0 or above 7 is refused with PELK_ERR_SETUP before the bus is touched; from 8
    // up it would run into the opcode bit and beyond.
    if (hw->phy.addr == 0 || hw->phy.addr > PELK_I2CCMD_PHY_ADDR_MAX) {
        pelk_hw_dbg("%s: PHY I2C Address %d is out of range.\n", __func__, static_cast<int>(hw->phy.addr));
        return PELK_ERR_SETUP;
    }
    // The value is swapped here so that the read routine's swap gives back the same number. With
    // no read opcode in the word, the transfer is a write.
    pelk_write_reg(hw, PELK_I2CCMD,
                   (hw->phy.addr << PELK_I2CCMD_PHY_ADDR_SHIFT) | (offset << PELK_I2CCMD_REG_SHIFT) | SwapBytes(data));
    uint32_t i2ccmd = 0;
    return WaitI2cCommand(hw, &i2ccmd, __func__, false);
}

// ---- The on-chip mPHY ----------------------------------------------------------------

namespace {

constexpr uint32_t PELK_MPHY_ADDR_CTRL = 0x0024;
constexpr uint32_t PELK_MPHY_DATA = 0x0E10;
constexpr uint32_t PELK_MPHY_BUSY = 0x00010000;
constexpr uint32_t PELK_MPHY_ADDRESS_FNC_OVERRIDE = 0x20000000;
constexpr uint32_t PELK_MPHY_ENABLE_ACCESS = 0x40000000;
constexpr uint32_t PELK_MPHY_DIS_ACCESS = 0x80000000;
constexpr uint32_t PELK_MPHY_ADDRESS_MASK = 0x0000FFFF;
constexpr uint32_t PELK_MPHY_BUSY_WAIT_US = 20;

// One mPHY register through the address/data pair; access is switched on
// for the transfer when the part has it off, and always switched off after.
int32_t AccessMphy(pelk_hw* hw, uint32_t address, uint32_t* data, bool read, bool line_override) {
    // The busy bit sits in the same register as the address and the access switches, so it is
    // checked before each step that depends on the previous one being finished.
    if (!pelk_is_mphy_ready(hw)) return PELK_ERR_PHY;
    uint32_t mphy_ctrl = pelk_read_reg(hw, PELK_MPHY_ADDR_CTRL);
    // This records whether access had to be switched on here, which decides if a further wait is
    // needed before switching it off.
    bool locked = false;
    if ((mphy_ctrl & PELK_MPHY_DIS_ACCESS) != 0) {
        if (!pelk_is_mphy_ready(hw)) return PELK_ERR_PHY;
        mphy_ctrl |= PELK_MPHY_ENABLE_ACCESS;
        pelk_write_reg(hw, PELK_MPHY_ADDR_CTRL, mphy_ctrl);
        locked = true;
    }
    if (!pelk_is_mphy_ready(hw)) return PELK_ERR_PHY;
    if (read) {
        // The mask clears the old address in the low 16 bits and also bit 29, the function
        // override, so a read runs without the override whatever was set before.
        mphy_ctrl = (mphy_ctrl & 0xDFFF0000u) | (address & PELK_MPHY_ADDRESS_MASK);
    } else {
        // A write sets or clears the override explicitly, so a value left in the register by an
        // earlier access has no influence.
        mphy_ctrl = line_override ? mphy_ctrl | PELK_MPHY_ADDRESS_FNC_OVERRIDE
                                  : mphy_ctrl & ~PELK_MPHY_ADDRESS_FNC_OVERRIDE;
        mphy_ctrl = (mphy_ctrl & 0xFFFF0000u) | (address & PELK_MPHY_ADDRESS_MASK);
    }
    pelk_write_reg(hw, PELK_MPHY_ADDR_CTRL, mphy_ctrl);
    // The address has to be taken in before the data register is used; otherwise the data could
    // belong to the previous address.
    if (!pelk_is_mphy_ready(hw)) return PELK_ERR_PHY;
    if (read) {
        *data = pelk_read_reg(hw, PELK_MPHY_DATA);
    } else {
        pelk_write_reg(hw, PELK_MPHY_DATA, *data);
    }
    if (locked && !pelk_is_mphy_ready(hw)) return PELK_ERR_PHY;
    // The whole register is replaced by the disable bit, which also drops the address, the enable
    // bit and the override.
    pelk_write_reg(hw, PELK_MPHY_ADDR_CTRL, PELK_MPHY_DIS_ACCESS);
    return PELK_SUCCESS;
}

}  // namespace

// The control register is sampled twice, 20 microseconds apart, and a busy result costs 40
// microseconds in all. Callers treat false as a failed access rather than trying again.
extern "C" bool pelk_is_mphy_ready(pelk_hw* hw) {
    if ((pelk_read_reg(hw, PELK_MPHY_ADDR_CTRL) & PELK_MPHY_BUSY) == 0) return true;
    pelk_usec_delay(PELK_MPHY_BUSY_WAIT_US);
    if ((pelk_read_reg(hw, PELK_MPHY_ADDR_CTRL) & PELK_MPHY_BUSY) == 0) return true;
    pelk_usec_delay(PELK_MPHY_BUSY_WAIT_US);
    pelk_hw_dbg("%s: ERROR READING mPHY control register, phy is busy.\n", __func__);
    return false;
}

// mPHY registers are 32 bits wide, unlike the 16-bit PHY registers elsewhere. No PHY lock is taken
// here, and the override argument has no effect on a read.
extern "C" int32_t pelk_read_phy_reg_mphy(pelk_hw* hw, uint32_t address, uint32_t* data) {
    PELK_DEBUG_FUNC();
    return AccessMphy(hw, address, data, true, false);
}

extern "C" int32_t pelk_write_phy_reg_mphy(pelk_hw* hw, uint32_t address, uint32_t data, bool line_override) {
    PELK_DEBUG_FUNC();
    return AccessMphy(hw, address, &data, false, line_override);
}

// ---- Register access per PHY kind -----------------------------------------------------

namespace {

constexpr uint32_t MAX_PHY_REG_ADDRESS = 0x1F;
// Registers 0 to 15 are reached without selecting a page in the nuq, zk and wq schemes; from 16 up
// the page register is written first.
constexpr uint32_t MAX_PHY_MULTI_PAGE_REG = 0x0F;
constexpr uint32_t NUQ_PAGE_SELECT = 31;
constexpr uint32_t ZK_PAGE_SELECT = 22;  // the page register at MDIO address 2
// An offset packs the page above a five-bit register number: page 769, register 17 is (769 << 5) |
// 17 = 0x6031.
constexpr uint32_t PHY_PAGE_SHIFT = 5;
constexpr uint32_t BM_WUC_PAGE = 800;
constexpr uint32_t BM_PORT_CTRL_PAGE = 769;
constexpr uint32_t HV_INTC_FC_PAGE_START = 768;
constexpr uint32_t BM_WUC_ENABLE_REG = 17;
constexpr uint16_t BM_WUC_ENABLE_BIT = 0x0004;
constexpr uint16_t BM_WUC_HOST_WU_BIT = 0x0010;
constexpr uint16_t BM_WUC_ME_WU_BIT = 0x0020;
// The same number as the enable register above, but on a different page: on page 800 register 17
// takes the address of the wanted register, on page 769 it holds the enable bits.
constexpr uint32_t BM_WUC_ADDRESS_OPCODE = 17;
constexpr uint32_t BM_WUC_DATA_OPCODE = 18;
constexpr uint32_t WQ_DEBUG_ADDR_PORT = 16;
constexpr uint32_t WQ_DEBUG_ADDR_PORT_Q318 = 29;
// pelk_access_phy_debug_regs_wq keeps the low six bits of this, so the debug register addressed is
// 3.
constexpr uint32_t Q318_POWER_DOWN_DEBUG_REG = 0x43;
constexpr uint16_t Q318_POWER_DOWN_DEBUG_VALUE = 0x7EFF;
using pelk_shared::MII_CR_POWER_DOWN;
constexpr uint32_t TZQ_PAGE_SELECT = 22;
constexpr uint32_t PELK_PHY_CTRL = 0x00F10;  // port control
constexpr uint32_t PELK_PHY_CTRL_GBE_DISABLE = 0x00000040;
constexpr uint32_t MMD_ACCESS_CONTROL = 13;
constexpr uint32_t MMD_ACCESS_DATA = 14;
constexpr uint16_t MMD_FUNC_DATA = 0x4000;

// The page is bits 5 to 20. The mask drops anything higher, which is where the upper bits of a
// large register number are stored.
uint32_t PageOf(uint32_t offset) { return (offset >> PHY_PAGE_SHIFT) & 0xFFFF; }
// Registers above 31 are split, with the low five bits in place and the rest 16 bits higher. Page
// 800, register 70 is 0x00406406: the low part gives 6, the high part 0x40, together 70.
uint32_t RegisterOf(uint32_t offset) { return (offset & MAX_PHY_REG_ADDRESS) | ((offset >> 16) & ~MAX_PHY_REG_ADDRESS); }

int32_t MdicAccess(pelk_hw* hw, uint32_t reg, uint16_t* data, bool read) {
    return read ? pelk_read_phy_reg_mdic(hw, reg, data) : pelk_write_phy_reg_mdic(hw, reg, *data);
}

// The later kinds run without the semaphore when the family left the slots
// empty (module 0 empties them on some parts): an empty slot is skipped,
// never called.
int32_t AcquireIfInstalled(pelk_hw* hw) { return hw->phy.ops.acquire != nullptr ? hw->phy.ops.acquire(hw) : 0; }
// Call this on every way out after a successful acquire, including a failed transfer, or the PHY
// stays taken.
void ReleaseIfInstalled(pelk_hw* hw) {
    if (hw->phy.ops.release != nullptr) hw->phy.ops.release(hw);
}

// There is no paging here: offset bits above the low five are discarded. The null test makes an
// absent acquire a successful no-op, unlike AcquireIfInstalled.
int32_t AccessM88(pelk_hw* hw, uint32_t offset, uint16_t* data, bool read) {
    if (hw->phy.ops.acquire == nullptr) return PELK_SUCCESS;
    int32_t ret_val = hw->phy.ops.acquire(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = MdicAccess(hw, offset & MAX_PHY_REG_ADDRESS, data, read);
    ReleaseIfInstalled(hw);
    return ret_val;
}

int32_t AccessNuq(pelk_hw* hw, uint32_t offset, uint16_t* data, bool read, bool locked) {
    if (!locked) {
        if (hw->phy.ops.acquire == nullptr) return PELK_SUCCESS;
        const int32_t ret_val = hw->phy.ops.acquire(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    int32_t ret_val = PELK_SUCCESS;
    // The page register receives the whole offset, register bits included. Offset 0x30 writes 0x30
    // to register 31 and then accesses register 0x10. Offsets up to 15 leave the selected page as
    // it is.
    if (offset > MAX_PHY_MULTI_PAGE_REG) ret_val = pelk_write_phy_reg_mdic(hw, NUQ_PAGE_SELECT, static_cast<uint16_t>(offset));
    // The transfer is skipped if the page could not be selected, because it would otherwise reach
    // the same register number on another page.
    if (ret_val == PELK_SUCCESS) ret_val = MdicAccess(hw, offset & MAX_PHY_REG_ADDRESS, data, read);
    if (!locked) ReleaseIfInstalled(hw);
    return ret_val;
}

// zk: pages 768 and up (and two registers of page 0) sit at MDIO address 1,
// selected through register 31; the others at address 2 through register 22.
// The second form has everything at address 1, selected through register 22.
int32_t AccessZk(pelk_hw* hw, uint32_t offset, uint16_t* data, bool read, bool second_form) {
    int32_t ret_val = AcquireIfInstalled(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    const uint32_t page = second_form ? (offset >> PHY_PAGE_SHIFT) & 0xFFFF : offset >> PHY_PAGE_SHIFT;
    // Page 800 is not reached by a plain page select but through an address and data register
    // pair. That routine expects the PHY to be held, so the lock taken above covers it.
    if (page == BM_WUC_PAGE) {
        ret_val = pelk_access_phy_wakeup_reg_zk(hw, offset, data, read, false);
        ReleaseIfInstalled(hw);
        return ret_val;
    }
    // phy.addr is shared by all accesses and is not put back afterwards, so it is set anew each
    // time and only once the PHY is held.
    hw->phy.addr = second_form ? 1 : pelk_zk_page_phy_addr(page, offset);
    if (offset > MAX_PHY_MULTI_PAGE_REG) {
        // The two page registers want different formats. Page 769 at address 1 writes 769 << 5 =
        // 0x6020 to register 31, while page 2 at address 2 writes plain 2 to register 22.
        if (!second_form && hw->phy.addr == 1) {
            ret_val = pelk_write_phy_reg_mdic(hw, NUQ_PAGE_SELECT, static_cast<uint16_t>(page << PHY_PAGE_SHIFT));
        } else {
            ret_val = pelk_write_phy_reg_mdic(hw, ZK_PAGE_SELECT, static_cast<uint16_t>(page));
        }
        if (ret_val != PELK_SUCCESS) {
            ReleaseIfInstalled(hw);
            return ret_val;
        }
    }
    ret_val = MdicAccess(hw, offset & MAX_PHY_REG_ADDRESS, data, read);
    ReleaseIfInstalled(hw);
    return ret_val;
}

int32_t AccessWq(pelk_hw* hw, uint32_t offset, uint16_t* data, bool read, bool locked, bool page_set,
                 const char* name) {
    uint32_t page = PageOf(offset);
    // The address is worked out from the original page and kept, because both phy.addr and page
    // may change further down.
    const uint32_t phy_addr = pelk_wq_page_phy_addr(static_cast<uint16_t>(page));
    hw->phy.addr = phy_addr;
    VekMaskedDebugPrint(PELK_DEBUG_TRACE, "Entering %s\n", name);
    int32_t ret_val = PELK_SUCCESS;
    if (!locked) {
        ret_val = AcquireIfInstalled(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    // Three routes follow: page 800 through the wake-up pair, pages 1 to 767 through the debug
    // ports, and page 0 or 768 and up by direct access.
    if (page == BM_WUC_PAGE) {
        ret_val = pelk_access_phy_wakeup_reg_zk(hw, offset, data, read, page_set);
    } else if (page > 0 && page < HV_INTC_FC_PAGE_START) {
        ret_val = pelk_access_phy_debug_regs_wq(hw, offset, data, read);
    } else {
        const uint32_t reg = RegisterOf(offset);
        // Address 2 on this route means page 0, so the test picks out a write to control register
        // 0 that sets the power-down bit. If the debug write fails, the power-down write is not
        // attempted.
        if (!read && !page_set && hw->phy.type == pelk_phy_q318 && hw->phy.revision >= 1 && hw->phy.addr == 2 &&
            (reg & MAX_PHY_REG_ADDRESS) == 0 && (*data & MII_CR_POWER_DOWN) != 0) {
            // Entering IEEE power-down on this PHY first needs a debug setting.
            uint16_t debug = Q318_POWER_DOWN_DEBUG_VALUE;
            ret_val = pelk_access_phy_debug_regs_wq(hw, Q318_POWER_DOWN_DEBUG_REG, &debug, false);
        }
        if (ret_val == PELK_SUCCESS && !page_set) {
            // Page 768 is selected as page 0 in the page register. The PHY address was derived
            // before this change, so the access still goes to address 1 and not to page 0 of
            // address 2.
            if (page == HV_INTC_FC_PAGE_START) page = 0;
            if (reg > MAX_PHY_MULTI_PAGE_REG) {
                ret_val = pelk_set_page_nuq(hw, static_cast<uint16_t>(page << PHY_PAGE_SHIFT));
                // pelk_set_page_nuq leaves phy.addr at 1. For offset 0x14, page 0, the register
                // itself is at address 2, so the address must be put back before the transfer.
                hw->phy.addr = phy_addr;
            }
        }
        if (ret_val == PELK_SUCCESS) {
            pelk_hw_dbg(read ? "%s: reading PHY page %d (or 0x%x shifted) reg 0x%x\n"
                             : "%s: writing PHY page %d (or 0x%x shifted) reg 0x%x\n",
                        name, static_cast<int>(page), page << PHY_PAGE_SHIFT, reg);
            ret_val = MdicAccess(hw, offset & MAX_PHY_REG_ADDRESS, data, read);
        }
    }
    // A caller that came in holding the PHY keeps it, whatever the result.
    if (!locked) ReleaseIfInstalled(hw);
    return ret_val;
}

int32_t AccessTzq(pelk_hw* hw, uint32_t offset, uint16_t* data, bool read) {
    int32_t ret_val = AcquireIfInstalled(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The page is the upper half of the offset and is written on each access, page 0 included.
    // Offset 0x00050010 writes 5 to register 22 and then accesses register 0x10.
    ret_val = pelk_write_phy_reg_mdic(hw, TZQ_PAGE_SELECT, static_cast<uint16_t>(offset >> 16));
    if (ret_val == PELK_SUCCESS) ret_val = MdicAccess(hw, offset & 0xFFFF, data, read);
    ReleaseIfInstalled(hw);
    return ret_val;
}

int32_t AccessVly(pelk_hw* hw, uint32_t offset, uint16_t* data, bool read) {
    // Bits 16 to 23 name the device and the low half the register: 0x0007003C is register 0x3C of
    // device 7.
    const uint8_t device = static_cast<uint8_t>(offset >> 16);
    const uint16_t reg = static_cast<uint16_t>(offset);
    // No lock is taken before this call, because the slots used there do their own locking. If
    // this accessor is itself installed, the nested calls use offsets 13 and 14 with device 0, so
    // they don't come back to this branch.
    if (device != 0) return __pelk_access_xmdio_reg(hw, reg, device, data, read);
    int32_t ret_val = AcquireIfInstalled(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = MdicAccess(hw, reg, data, read);
    ReleaseIfInstalled(hw);
    return ret_val;
}

}  // namespace

extern "C" int32_t pelk_read_phy_reg_m88(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    PELK_DEBUG_FUNC();
    return AccessM88(hw, offset, data, true);
}

extern "C" int32_t pelk_write_phy_reg_m88(pelk_hw* hw, uint32_t offset, uint16_t data) {
    PELK_DEBUG_FUNC();
    return AccessM88(hw, offset, &data, false);
}

// With locked set, neither acquire nor release is called and the caller's hold covers both the
// page select and the transfer.
extern "C" int32_t __pelk_read_phy_reg_nuq(pelk_hw* hw, uint32_t offset, uint16_t* data, bool locked) {
    PELK_DEBUG_FUNC();
    return AccessNuq(hw, offset, data, true, locked);
}

extern "C" int32_t __pelk_write_phy_reg_nuq(pelk_hw* hw, uint32_t offset, uint16_t data, bool locked) {
    PELK_DEBUG_FUNC();
    return AccessNuq(hw, offset, &data, false, locked);
}

extern "C" int32_t pelk_read_phy_reg_nuq(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    return __pelk_read_phy_reg_nuq(hw, offset, data, false);
}

extern "C" int32_t pelk_write_phy_reg_nuq(pelk_hw* hw, uint32_t offset, uint16_t data) {
    return __pelk_write_phy_reg_nuq(hw, offset, data, false);
}

// Use this between an acquire and a release of one's own, for example to keep a read and the
// following write together.
extern "C" int32_t pelk_read_phy_reg_nuq_locked(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    return __pelk_read_phy_reg_nuq(hw, offset, data, true);
}

extern "C" int32_t pelk_write_phy_reg_nuq_locked(pelk_hw* hw, uint32_t offset, uint16_t data) {
    return __pelk_write_phy_reg_nuq(hw, offset, data, true);
}

// The argument is the value for the page register, already shifted: page 800 is passed as 0x6400.
// phy.addr is left at 1, so a caller working at address 2 must set it again. The PHY must be held.
extern "C" int32_t pelk_set_page_nuq(pelk_hw* hw, uint16_t page) {
    PELK_DEBUG_FUNC();
    pelk_hw_dbg("%s: Setting page 0x%x\n", __func__, page);
    hw->phy.addr = 1;
    return pelk_write_phy_reg_mdic(hw, NUQ_PAGE_SELECT, page);
}

// Page 769 gives address 1 and page 0 with offset 24 gives 2, while offsets 25 and 31 are
// exceptions at address 1. The comparison is with the whole offset, so register 31 of another page
// does not match.
extern "C" uint32_t pelk_zk_page_phy_addr(uint32_t page, uint32_t offset) {
    return (page >= HV_INTC_FC_PAGE_START || (page == 0 && offset == 25) || offset == 31) ? 1 : 2;
}

extern "C" uint32_t pelk_wq_page_phy_addr(uint16_t page) { return page >= HV_INTC_FC_PAGE_START ? 1 : 2; }

extern "C" int32_t pelk_read_phy_reg_zk(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    PELK_DEBUG_FUNC();
    return AccessZk(hw, offset, data, true, false);
}

extern "C" int32_t pelk_write_phy_reg_zk(pelk_hw* hw, uint32_t offset, uint16_t data) {
    PELK_DEBUG_FUNC();
    return AccessZk(hw, offset, &data, false, false);
}

// The second form fixes the PHY address at 1 and selects pages through register 22. Page 800 takes
// the same wake-up route as in the first form.
extern "C" int32_t pelk_read_phy_reg_zk2(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    PELK_DEBUG_FUNC();
    return AccessZk(hw, offset, data, true, true);
}

extern "C" int32_t pelk_write_phy_reg_zk2(pelk_hw* hw, uint32_t offset, uint16_t data) {
    PELK_DEBUG_FUNC();
    return AccessZk(hw, offset, &data, false, true);
}

// locked leaves the semaphore to the caller, and page_set also leaves the page select to it. The
// two are passed separately, but the page variants below set both.
extern "C" int32_t __pelk_read_phy_reg_wq(pelk_hw* hw, uint32_t offset, uint16_t* data, bool locked, bool page_set) {
    return AccessWq(hw, offset, data, true, locked, page_set, __func__);
}

extern "C" int32_t __pelk_write_phy_reg_wq(pelk_hw* hw, uint32_t offset, uint16_t data, bool locked, bool page_set) {
    return AccessWq(hw, offset, &data, false, locked, page_set, __func__);
}

extern "C" int32_t pelk_read_phy_reg_wq(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    return __pelk_read_phy_reg_wq(hw, offset, data, false, false);
}

extern "C" int32_t pelk_write_phy_reg_wq(pelk_hw* hw, uint32_t offset, uint16_t data) {
    return __pelk_write_phy_reg_wq(hw, offset, data, false, false);
}

// The page is still selected on each call; only the locking is left to the caller.
extern "C" int32_t pelk_read_phy_reg_wq_locked(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    return __pelk_read_phy_reg_wq(hw, offset, data, true, false);
}

extern "C" int32_t pelk_write_phy_reg_wq_locked(pelk_hw* hw, uint32_t offset, uint16_t data) {
    return __pelk_write_phy_reg_wq(hw, offset, data, true, false);
}

// For several registers of one page: the caller holds the PHY and has selected the page already.
// For page 800 that means pelk_enable_phy_wakeup_reg_access_zk beforehand and the matching disable
// afterwards.
extern "C" int32_t pelk_read_phy_reg_page_wq(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    return __pelk_read_phy_reg_wq(hw, offset, data, true, true);
}

extern "C" int32_t pelk_write_phy_reg_page_wq(pelk_hw* hw, uint32_t offset, uint16_t data) {
    return __pelk_write_phy_reg_wq(hw, offset, data, true, true);
}

// The caller must hold the PHY, because the page, address and data steps form one sequence on
// shared registers. With page_set false the page is opened and closed around the single access;
// with true it is left open for more.
extern "C" int32_t pelk_access_phy_wakeup_reg_zk(pelk_hw* hw, uint32_t offset, uint16_t* data, bool read,
                                                 bool page_set) {
    const uint32_t reg = RegisterOf(offset);
    const uint32_t page = PageOf(offset);
    PELK_DEBUG_FUNC();
    // This only logs a message; the access goes ahead regardless.
    if (hw->mac.type == pelk_hoblan && (pelk_read_reg(hw, PELK_PHY_CTRL) & PELK_PHY_CTRL_GBE_DISABLE) == 0) {
        pelk_hw_dbg("%s: Attempting to access page %d while gig enabled.\n", __func__, static_cast<int>(page));
    }
    uint16_t saved = 0;
    int32_t ret_val = PELK_SUCCESS;
    if (!page_set) {
        ret_val = pelk_enable_phy_wakeup_reg_access_zk(hw, &saved);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: Could not enable PHY wakeup reg access\n", __func__);
            return ret_val;
        }
    }
    pelk_hw_dbg("%s: Accessing PHY page %d reg 0x%x\n", __func__, static_cast<int>(page), reg);
    // The number of the wanted register goes to register 17 and its content then passes through
    // register 18, so register 70 is reached although a direct access ends at 31.
    ret_val = pelk_write_phy_reg_mdic(hw, BM_WUC_ADDRESS_OPCODE, static_cast<uint16_t>(reg));
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Could not write address opcode to page %d\n", __func__, static_cast<int>(page));
        return ret_val;
    }
    ret_val = MdicAccess(hw, BM_WUC_DATA_OPCODE, data, read);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Could not access PHY reg %d.%d\n", __func__, static_cast<int>(page), static_cast<int>(reg));
        return ret_val;
    }
    // Closing the page can fail after the data has moved, so a read may have stored its value and
    // still return an error.
    if (!page_set) return pelk_disable_phy_wakeup_reg_access_zk(hw, &saved);
    return PELK_SUCCESS;
}

// The enable register is on page 769, so that page is selected first, the old value saved and the
// new one written before page 800 is opened. The caller must keep the saved value for the disable
// call.
extern "C" int32_t pelk_enable_phy_wakeup_reg_access_zk(pelk_hw* hw, uint16_t* saved) {
    PELK_DEBUG_FUNC();
    if (saved == nullptr) return PELK_ERR_RANGE;
    hw->phy.addr = 1;
    int32_t ret_val = pelk_set_page_nuq(hw, static_cast<uint16_t>(BM_PORT_CTRL_PAGE << PHY_PAGE_SHIFT));
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Could not set Port Control page\n", __func__);
        return ret_val;
    }
    // The old value goes to the caller unmodified, and the new one is built separately: a saved
    // 0x0030 gives (0x0030 | 0x0004) & ~0x0030 = 0x0004.
    ret_val = pelk_read_phy_reg_mdic(hw, BM_WUC_ENABLE_REG, saved);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Could not read PHY register %d.%d\n", __func__, static_cast<int>(BM_PORT_CTRL_PAGE),
                    static_cast<int>(BM_WUC_ENABLE_REG));
        return ret_val;
    }
    // Host and manageability wake-up stay off while the page is open.
    const uint16_t enabled = static_cast<uint16_t>((*saved | BM_WUC_ENABLE_BIT) & ~(BM_WUC_HOST_WU_BIT | BM_WUC_ME_WU_BIT));
    ret_val = pelk_write_phy_reg_mdic(hw, BM_WUC_ENABLE_REG, enabled);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Could not write PHY register %d.%d\n", __func__, static_cast<int>(BM_PORT_CTRL_PAGE),
                    static_cast<int>(BM_WUC_ENABLE_REG));
        return ret_val;
    }
    // Page 800 stays selected on success, which is what lets a caller with page_set go straight to
    // registers 17 and 18.
    return pelk_set_page_nuq(hw, static_cast<uint16_t>(BM_WUC_PAGE << PHY_PAGE_SHIFT));
}

// Page 769 has to be selected again because register 17 means something else on page 800. Writing
// the saved value brings back the wake-up bits that the enable call cleared; page 769 stays
// selected.
extern "C" int32_t pelk_disable_phy_wakeup_reg_access_zk(pelk_hw* hw, uint16_t* saved) {
    PELK_DEBUG_FUNC();
    if (saved == nullptr) return PELK_ERR_RANGE;
    int32_t ret_val = pelk_set_page_nuq(hw, static_cast<uint16_t>(BM_PORT_CTRL_PAGE << PHY_PAGE_SHIFT));
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Could not set Port Control page\n", __func__);
        return ret_val;
    }
    ret_val = pelk_write_phy_reg_mdic(hw, BM_WUC_ENABLE_REG, *saved);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Could not restore PHY register %d.%d\n", __func__, static_cast<int>(BM_PORT_CTRL_PAGE),
                    static_cast<int>(BM_WUC_ENABLE_REG));
    }
    return ret_val;
}

// Debug registers are reached through two ports at address 2, one for the register number and the
// next one for its content. The PHY must be held so that nobody changes the number between the two
// steps.
extern "C" int32_t pelk_access_phy_debug_regs_wq(pelk_hw* hw, uint32_t offset, uint16_t* data, bool read) {
    PELK_DEBUG_FUNC();
    const uint32_t addr_port = hw->phy.type == pelk_phy_q318 ? WQ_DEBUG_ADDR_PORT_Q318 : WQ_DEBUG_ADDR_PORT;
    hw->phy.addr = 2;
    // Six bits select the debug register, so offset 0x43 addresses register 3.
    int32_t ret_val = pelk_write_phy_reg_mdic(hw, addr_port, static_cast<uint16_t>(offset & 0x3F));
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Could not write the Address Offset port register\n", __func__);
        return ret_val;
    }
    // The data port follows the address port: 17 after 16, or 30 after 29 on pelk_phy_q318.
    ret_val = MdicAccess(hw, addr_port + 1, data, read);
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: Could not access the Data port register\n", __func__);
    return ret_val;
}

extern "C" int32_t pelk_read_phy_reg_tzq(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    PELK_DEBUG_FUNC();
    return AccessTzq(hw, offset, data, true);
}

extern "C" int32_t pelk_write_phy_reg_tzq(pelk_hw* hw, uint32_t offset, uint16_t data) {
    PELK_DEBUG_FUNC();
    return AccessTzq(hw, offset, &data, false);
}

extern "C" int32_t pelk_read_phy_reg_vly(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    PELK_DEBUG_FUNC();
    return AccessVly(hw, offset, data, true);
}

extern "C" int32_t pelk_write_phy_reg_vly(pelk_hw* hw, uint32_t offset, uint16_t data) {
    PELK_DEBUG_FUNC();
    return AccessVly(hw, offset, &data, false);
}

// Clause-45 registers through the clause-22 MMD pair, register by register
// through the installed access slots.
extern "C" int32_t __pelk_access_xmdio_reg(pelk_hw* hw, uint16_t address, uint8_t dev_addr, uint16_t* data,
                                           bool read) {
    PELK_DEBUG_FUNC();
    // Both access slots must be filled, as they are called without a null test. For register 0x3C
    // of device 7 the steps are 7 to register 13, 0x3C to 14, 0x4007 to 13, and then the data
    // through 14.
    int32_t ret_val = hw->phy.ops.write_reg(hw, MMD_ACCESS_CONTROL, dev_addr);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = hw->phy.ops.write_reg(hw, MMD_ACCESS_DATA, address);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Register 14 has two meanings. Until this write it takes the register address; with the data
    // function set it carries the content.
    ret_val = hw->phy.ops.write_reg(hw, MMD_ACCESS_CONTROL, static_cast<uint16_t>(MMD_FUNC_DATA | dev_addr));
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = read ? hw->phy.ops.read_reg(hw, MMD_ACCESS_DATA, data) : hw->phy.ops.write_reg(hw, MMD_ACCESS_DATA, *data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The control register is returned to 0 after the transfer, and the status of that write is
    // the result, so a read can deliver its value and still report an error.
    return hw->phy.ops.write_reg(hw, MMD_ACCESS_CONTROL, 0);
}

extern "C" int32_t pelk_read_xmdio_reg(pelk_hw* hw, uint16_t address, uint8_t dev_addr, uint16_t* data) {
    return __pelk_access_xmdio_reg(hw, address, dev_addr, data, true);
}

extern "C" int32_t pelk_write_xmdio_reg(pelk_hw* hw, uint16_t address, uint8_t dev_addr, uint16_t data) {
    return __pelk_access_xmdio_reg(hw, address, dev_addr, &data, false);
}

// ---- Identification -------------------------------------------------------------------

namespace {

// Both ends of a range are inclusive, and a single identifier has the same value twice.
struct PhyIdRange {
    uint32_t first;
    uint32_t last;
    pelk_phy_type type;
};

// The rows don't overlap, so their order doesn't matter. pelk_get_phy_id clears the low four bits,
// so upper ends such as 0x01410CB1 count only for identifiers obtained in another way.
constexpr PhyIdRange kPhyIds[] = {
    {0x01410C20, 0x01410C20, pelk_phy_m88},     {0x01410C30, 0x01410C30, pelk_phy_m88},
    {0x01410C50, 0x01410C50, pelk_phy_m88},     {0x01410C90, 0x01410C90, pelk_phy_m88},
    {0x01410CC0, 0x01410CC0, pelk_phy_m88},     {0x01410CD0, 0x01410CD0, pelk_phy_m88},
    {0x01410DC0, 0x01410DC0, pelk_phy_m88},     {0x01410DD0, 0x01410DD0, pelk_phy_m88},
    {0x01410DF0, 0x01410DF0, pelk_phy_m88},     {0x01410EA0, 0x01410EA0, pelk_phy_m88},
    {0x02A80380, 0x02A80380, pelk_phy_nuq_2},   {0x01410CA0, 0x01410CA0, pelk_phy_ggq332},
    {0x02A80390, 0x02A80390, pelk_phy_nuq_3},   {0x02A80310, 0x02A80310, pelk_phy_jor},
    {0x02A80320, 0x02A80320, pelk_phy_jor},     {0x02A80330, 0x02A80330, pelk_phy_jor},
    {0x001378E0, 0x001378E0, pelk_phy_jor},     {0x01410CB0, 0x01410CB1, pelk_phy_zk},
    {0x004DD040, 0x004DD042, pelk_phy_q318},    {0x004DD3A0, 0x004DD3A0, pelk_phy_q318},
    {0x01540050, 0x01540053, pelk_phy_q317},    {0x01540090, 0x01540090, pelk_phy_q319},
    {0x015400A0, 0x015400A0, pelk_phy_hub_late}, {0x015403A0, 0x015403A0, pelk_phy_q320},
    {0x01410C00, 0x01410C00, pelk_phy_q401},    {0x67C9DC00, 0x67C9DC00, pelk_phy_q406},
};
// Adding or removing a row stops the build until this number is changed along with it.
static_assert(sizeof(kPhyIds) / sizeof(kPhyIds[0]) == 26, "one row per identifier range of the PHY table");

constexpr uint32_t kScanAddresses = 8;
// Eight addresses with ten tries of 1 ms each make a fruitless scan last at least 80 ms, plus the
// time of the register reads themselves.
constexpr uint32_t kScanTriesPerAddress = 10;

}  // namespace

// Pass the identifier without its revision bits: 0x02A80391 falls outside the single-value row for
// 0x02A80390 and gives pelk_phy_undefined.
extern "C" pelk_phy_type pelk_phy_type_from_id(uint32_t phy_id) {
    for (const PhyIdRange& row : kPhyIds) {
        if (phy_id >= row.first && phy_id <= row.last) return row.type;
    }
    return pelk_phy_undefined;
}

extern "C" int32_t pelk_scan_phy_address(pelk_hw* hw) {
    // A failed read leaves phy.id untouched, so an identifier from before the scan must be cleared
    // or it would match at the first address.
    hw->phy.id = 0;
    for (uint32_t phy_addr = 0; phy_addr < kScanAddresses; ++phy_addr) {
        // The read routine is expected to use this field as it stands, as AccessM88 does. AccessZk
        // and AccessWq set phy.addr themselves, so with those installed the address chosen here
        // would not be the one probed.
        hw->phy.addr = phy_addr;
        for (uint32_t i = 0; i < kScanTriesPerAddress; ++i) {
            (void)pelk_get_phy_id(hw);
            // The status of the read is ignored and a known type alone ends the scan. phy.addr
            // then stays at the address that answered.
            if (pelk_phy_type_from_id(hw->phy.id) != pelk_phy_undefined) return PELK_SUCCESS;
            pelk_msec_delay(1);
        }
    }
    // After a fruitless scan phy.addr is not restored to its value from before the call.
    return PELK_ERR_PHY_NOT_FOUND;
}
