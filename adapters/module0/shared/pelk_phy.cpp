// The part of the PHY layer that the generic MAC operations stand on: the
// default phy table, the MDI control register, the link wait and the
// downshift check.
#include "pelk_hw.h"
#include "pelk_osdep.h"

namespace {

void WaitInterval(uint32_t usec_interval) {
    if (usec_interval < 1000) {
        pelk_usec_delay(usec_interval);
    } else {
        pelk_msec_delay(usec_interval / 1000);
    }
}

constexpr uint32_t kMdicPolls = 1920;
constexpr uint32_t PELK_DSTL_CTRL = 0x0034;  // MAC-PHY interconnect control and status
constexpr uint32_t PELK_DSTL_OFFSET_SHIFT = 16;
constexpr uint32_t PELK_DSTL_OFFSET_MASK = 0x001F0000;
constexpr uint32_t PELK_DSTL_READ_ENABLE = 0x00200000;
constexpr uint32_t M88_PHY_SPEC_STATUS = 17;
constexpr uint16_t M88_PSSR_DOWNSHIFT = 0x0020;
constexpr uint32_t NUQ_PHY_STATUS_2 = 19;
constexpr uint16_t NUQ_PSSR_DOWNSHIFT = 0x8000;

}  // namespace

extern "C" int32_t pelk_null_set_page(pelk_hw*, uint16_t) {
    PELK_DEBUG_FUNC();
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_null_read_reg(pelk_hw*, uint32_t, uint16_t*) {
    PELK_DEBUG_FUNC();
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_null_write_reg(pelk_hw*, uint32_t, uint16_t) {
    PELK_DEBUG_FUNC();
    return PELK_SUCCESS;
}

extern "C" void pelk_null_phy_generic(pelk_hw*) { PELK_DEBUG_FUNC(); }

extern "C" int32_t pelk_null_lplu_state(pelk_hw*, bool) {
    PELK_DEBUG_FUNC();
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_read_i2c_byte_null(pelk_hw*, uint8_t, uint8_t, uint8_t*) {
    PELK_DEBUG_FUNC();
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_write_i2c_byte_null(pelk_hw*, uint8_t, uint8_t, uint8_t) {
    PELK_DEBUG_FUNC();
    return PELK_SUCCESS;
}

extern "C" void pelk_init_phy_ops_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_operations* phy = &hw->phy.ops;
    phy->init_phy_params = pelk_null_ops_generic;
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
    if (hw->phy.ops.read_reg == nullptr) return PELK_SUCCESS;
    for (uint32_t retry = 0; retry < 2; ++retry) {
        uint16_t phy_id = 0;
        int32_t ret_val = hw->phy.ops.read_reg(hw, PHY_ID1, &phy_id);
        if (ret_val != PELK_SUCCESS) return ret_val;
        hw->phy.id = static_cast<uint32_t>(phy_id) << 16;
        pelk_usec_delay(20);
        ret_val = hw->phy.ops.read_reg(hw, PHY_ID2, &phy_id);
        if (ret_val != PELK_SUCCESS) return ret_val;
        hw->phy.id |= static_cast<uint32_t>(phy_id & 0xFFF0);
        hw->phy.revision = static_cast<uint32_t>(phy_id & 0x000F);
        if (hw->phy.id != 0 && hw->phy.id != 0xFFFFFFF0u) return PELK_SUCCESS;
    }
    return PELK_SUCCESS;
}

namespace {

// One clause-22 transaction at phy.addr; the caller holds the PHY.
int32_t MdicTransaction(pelk_hw* hw, uint32_t offset, uint32_t command, uint32_t* result, const char* name) {
    pelk_write_reg(hw, PELK_MDIC, command | (offset << PELK_MDIC_REG_SHIFT) | (hw->phy.addr << PELK_MDIC_PHY_SHIFT));
    if (hw->phy.type == pelk_phy_q317 && hw->revision_id <= 2) pelk_msec_delay(10);

    const bool read = (command & PELK_MDIC_OP_READ) != 0;
    uint32_t mdic = 0;
    uint32_t i = 0;
    for (; i < kMdicPolls; ++i) {
        pelk_usec_delay(50);
        mdic = pelk_read_reg(hw, PELK_MDIC);
        if ((mdic & PELK_MDIC_READY) != 0) break;
    }
    if ((mdic & PELK_MDIC_READY) == 0) {
        pelk_hw_dbg(read ? "%s: MDI Read did not complete\n" : "%s: MDI Write did not complete\n", name);
        return PELK_ERR_PHY;
    }
    if ((mdic & PELK_MDIC_ERROR) != 0) {
        pelk_hw_dbg("%s: MDI Error\n", name);
        return PELK_ERR_PHY;
    }
    const uint32_t returned = (mdic & PELK_MDIC_REG_MASK) >> PELK_MDIC_REG_SHIFT;
    if (returned != offset) {
        pelk_hw_dbg(read ? "%s: MDI Read offset error - requested %d, returned %d\n"
                         : "%s: MDI Write offset error - requested %d, returned %d\n",
                    name, static_cast<int>(offset), static_cast<int>(returned));
        return PELK_ERR_PHY;
    }
    if (hw->mac.type == pelk_hob2lan) pelk_usec_delay(100);
    *result = mdic;
    return PELK_SUCCESS;
}

}  // namespace

extern "C" int32_t pelk_read_phy_reg_mdic(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    PELK_DEBUG_FUNC();
    uint32_t mdic = 0;
    const int32_t ret_val = MdicTransaction(hw, offset, PELK_MDIC_OP_READ, &mdic, __func__);
    if (ret_val == PELK_SUCCESS) *data = static_cast<uint16_t>(mdic);
    return ret_val;
}

extern "C" int32_t pelk_write_phy_reg_mdic(pelk_hw* hw, uint32_t offset, uint16_t data) {
    PELK_DEBUG_FUNC();
    uint32_t mdic = 0;
    return MdicTransaction(hw, offset, PELK_MDIC_OP_WRITE | data, &mdic, __func__);
}

// Link is reported by the latched-low status bit, so each pass reads the
// status register twice; the second value tells the current state.
extern "C" int32_t pelk_phy_has_link_generic(pelk_hw* hw, uint32_t iterations, uint32_t usec_interval,
                                             bool* success) {
    PELK_DEBUG_FUNC();
    if (hw->phy.ops.read_reg == nullptr) return PELK_SUCCESS;

    int32_t ret_val = PELK_SUCCESS;
    uint16_t phy_status = 0;
    uint16_t i = 0;
    for (; i < iterations; ++i) {
        if (hw->phy.ops.read_reg(hw, PHY_STATUS, &phy_status) != PELK_SUCCESS) WaitInterval(usec_interval);
        ret_val = hw->phy.ops.read_reg(hw, PHY_STATUS, &phy_status);
        if (ret_val != PELK_SUCCESS) break;
        if ((phy_status & MII_SR_LINK_STATUS) != 0) break;
        WaitInterval(usec_interval);
    }
    *success = i < iterations;
    return ret_val;
}

extern "C" int32_t pelk_check_downshift_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t offset = 0;
    uint16_t mask = 0;
    switch (hw->phy.type) {
        case pelk_phy_m88:
        case pelk_phy_ggq332:
        case pelk_phy_zk:
        case pelk_phy_q318:
        case pelk_phy_q401:
            offset = M88_PHY_SPEC_STATUS;
            mask = M88_PSSR_DOWNSHIFT;
            break;
        case pelk_phy_nuq:
        case pelk_phy_nuq_2:
        case pelk_phy_nuq_3:
            offset = NUQ_PHY_STATUS_2;
            mask = NUQ_PSSR_DOWNSHIFT;
            break;
        default:
            hw->phy.speed_downgraded = false;
            return PELK_SUCCESS;
    }
    uint16_t phy_data = 0;
    const int32_t ret_val = pelk_read_phy_reg(hw, offset, &phy_data);
    if (ret_val == PELK_SUCCESS) hw->phy.speed_downgraded = (phy_data & mask) != 0;
    return ret_val;
}

namespace {

// One access to an interconnect register; `locked` says the caller already
// holds the PHY.
int32_t AccessDstlRegister(pelk_hw* hw, uint32_t offset, uint16_t* data, bool read, bool locked) {
    if (!locked) {
        if (hw->phy.ops.acquire == nullptr) return PELK_SUCCESS;
        const int32_t ret_val = hw->phy.ops.acquire(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    if (read) {
        pelk_write_reg(hw, PELK_DSTL_CTRL, ((offset << PELK_DSTL_OFFSET_SHIFT) & PELK_DSTL_OFFSET_MASK) |
                                               PELK_DSTL_READ_ENABLE);
    } else {
        pelk_write_reg(hw, PELK_DSTL_CTRL, ((offset << PELK_DSTL_OFFSET_SHIFT) & PELK_DSTL_OFFSET_MASK) | *data);
    }
    pelk_write_flush(hw);
    pelk_usec_delay(2);
    if (read) *data = static_cast<uint16_t>(pelk_read_reg(hw, PELK_DSTL_CTRL));
    if (!locked && hw->phy.ops.release != nullptr) hw->phy.ops.release(hw);
    return PELK_SUCCESS;
}

}  // namespace

extern "C" int32_t pelk_read_dstl_reg_generic(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    PELK_DEBUG_FUNC();
    return AccessDstlRegister(hw, offset, data, true, false);
}

extern "C" int32_t pelk_write_dstl_reg_generic(pelk_hw* hw, uint32_t offset, uint16_t data) {
    PELK_DEBUG_FUNC();
    return AccessDstlRegister(hw, offset, &data, false, false);
}

extern "C" int32_t pelk_read_dstl_reg_locked(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    PELK_DEBUG_FUNC();
    return AccessDstlRegister(hw, offset, data, true, true);
}

extern "C" int32_t pelk_write_dstl_reg_locked(pelk_hw* hw, uint32_t offset, uint16_t data) {
    PELK_DEBUG_FUNC();
    return AccessDstlRegister(hw, offset, &data, false, true);
}

// ---- The pluggable module's identification memory over I2C ----------------------

namespace {

constexpr uint32_t PELK_I2CCMD = 0x01028;
constexpr uint32_t PELK_I2CCMD_REG_SHIFT = 16;
constexpr uint32_t PELK_I2CCMD_OPCODE_READ = 0x08000000;
constexpr uint32_t PELK_I2CCMD_READY = 0x20000000;
constexpr uint32_t PELK_I2CCMD_ERROR = 0x80000000;
constexpr uint32_t PELK_I2CCMD_SFP_DATA_ADDR_MAX = 511;
constexpr uint32_t kI2cPolls = 200;
constexpr uint32_t kI2cPollIntervalUs = 50;

}  // namespace

extern "C" int32_t pelk_read_sfp_data_byte(pelk_hw* hw, uint16_t offset, uint8_t* data) {
    PELK_DEBUG_FUNC();
    if (offset > PELK_I2CCMD_SFP_DATA_ADDR_MAX) {
        pelk_hw_dbg("%s: I2CCMD command address exceeds upper limit\n", __func__);
        return PELK_ERR_PHY;
    }
    pelk_write_reg(hw, PELK_I2CCMD, (uint32_t(offset) << PELK_I2CCMD_REG_SHIFT) | PELK_I2CCMD_OPCODE_READ);
    for (uint32_t i = 0; i < kI2cPolls; ++i) {
        pelk_usec_delay(kI2cPollIntervalUs);
        const uint32_t i2ccmd = pelk_read_reg(hw, PELK_I2CCMD);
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
    const uint32_t address = uint32_t(offset) << PELK_I2CCMD_REG_SHIFT;
    pelk_write_reg(hw, PELK_I2CCMD, address | PELK_I2CCMD_OPCODE_READ);
    uint32_t i2ccmd = 0;
    for (uint32_t i = 0; i < kI2cPolls; ++i) {
        pelk_usec_delay(kI2cPollIntervalUs);
        i2ccmd = pelk_read_reg(hw, PELK_I2CCMD);
        if ((i2ccmd & PELK_I2CCMD_READY) == 0) continue;
        if ((i2ccmd & PELK_I2CCMD_OPCODE_READ) == 0) break;  // the write phase is done
        i2ccmd = address | (i2ccmd & 0xFF00) | data;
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
