// PHY access of the gigabit shared code: PHY and MDI register numbers and bits,
// the PHY slot dispatchers, the register engines per PHY kind, identification,
// link set-up and link information.
#pragma once

#include <cstdint>

#include "pelk_common.h"
#include "pelk_type.h"

// MDI control register.
constexpr uint32_t PELK_MDIC = 0x00020;

// Copper PHY registers used by the MAC operations.
constexpr uint32_t PHY_CONTROL = 0x00;
// In the standard MII layout the link bit here latches low: after a link drop, the first read
// still reports it and only a second read gives the current state. Code that wants the present
// link reads this register twice.
constexpr uint32_t PHY_STATUS = 0x01;
// The identifier is split over two 16-bit registers, which together fill the 32-bit value that
// pelk_phy_type_from_id takes. By the MII standard the low four bits of PHY_ID2 are the revision,
// so they differ between steppings of one model.
constexpr uint32_t PHY_ID1 = 0x02;
constexpr uint32_t PHY_ID2 = 0x03;
constexpr uint32_t PHY_AUTONEG_ADV = 0x04;
// Holds what the link partner advertised. It is meaningful only once MII_SR_AUTONEG_COMPLETE is
// set in PHY_STATUS.
constexpr uint32_t PHY_LP_ABILITY = 0x05;
constexpr uint16_t MII_SR_LINK_STATUS = 0x0004;
constexpr uint16_t MII_SR_AUTONEG_COMPLETE = 0x0020;
// Flow control is resolved from these two bits on both sides. If both ends set PAUSE, pause works
// in both directions. If this side sets only ASM_DIR and the partner sets both, this side may send
// pause frames but does not obey them.
constexpr uint16_t NWAY_AR_PAUSE = 0x0400;
constexpr uint16_t NWAY_AR_ASM_DIR = 0x0800;
constexpr uint16_t NWAY_LPAR_PAUSE = 0x0400;
constexpr uint16_t NWAY_LPAR_ASM_DIR = 0x0800;

// MDI control.
constexpr uint32_t PELK_MDIC_REG_SHIFT = 16;
// Five bits wide, so one MDI transaction reaches registers 0 to 31. Register 5 becomes 0x00050000;
// an unmasked 32 would spill into the PHY address that starts at bit 21.
constexpr uint32_t PELK_MDIC_REG_MASK = 0x001F0000;
constexpr uint32_t PELK_MDIC_PHY_SHIFT = 21;
// A register offset of its own, like PELK_MDIC, and not a field of that register as its neighbours
// are.
constexpr uint32_t PELK_MDICNFG = 0x00E04;
constexpr uint32_t PELK_MDIC_OP_WRITE = 0x04000000;
// A read of register 2 on the PHY at address 1 is 0x08000000 | 0x00200000 | 0x00020000 =
// 0x08220000. The low 16 bits stay free for the data.
constexpr uint32_t PELK_MDIC_OP_READ = 0x08000000;
constexpr uint32_t PELK_MDIC_READY = 0x10000000;
// Separate from the ready bit, so seeing PELK_MDIC_READY alone does not show that the transaction
// succeeded.
constexpr uint32_t PELK_MDIC_ERROR = 0x40000000;

extern "C" {

// C linkage rules out overloading, which is why each PHY kind and locking variant below has a
// distinct name.
int32_t pelk_check_polarity(pelk_hw* hw);
int32_t pelk_check_reset_block(pelk_hw* hw);
int32_t pelk_read_phy_reg(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg(pelk_hw* hw, uint32_t offset, uint16_t data);
void pelk_release_phy(pelk_hw* hw);
// Acquiring can fail and reports a status, while releasing returns nothing. Call pelk_release_phy
// only after this has succeeded.
int32_t pelk_acquire_phy(pelk_hw* hw);
int32_t pelk_cfg_on_link_up(pelk_hw* hw);
int32_t pelk_get_cable_length(pelk_hw* hw);
int32_t pelk_get_phy_info(pelk_hw* hw);
int32_t pelk_phy_hw_reset(pelk_hw* hw);
int32_t pelk_phy_commit(pelk_hw* hw);
int32_t pelk_set_d0_lplu_state(pelk_hw* hw, bool active);
int32_t pelk_set_d3_lplu_state(pelk_hw* hw, bool active);
void pelk_power_down_phy(pelk_hw* hw);
int32_t pelk_power_up_phy(pelk_hw* hw);
int32_t pelk_check_downshift(pelk_hw* hw);
int32_t pelk_read_dstl_reg(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_dstl_reg(pelk_hw* hw, uint32_t offset, uint16_t data);

// One byte of the pluggable module's identification memory (offsets 0-511).
int32_t pelk_read_sfp_data_byte(pelk_hw* hw, uint16_t offset, uint8_t* data);
// The offset is 16 bits wide because 0-511 needs nine bits; in a uint8_t, 256 would wrap to 0.
int32_t pelk_write_sfp_data_byte(pelk_hw* hw, uint16_t offset, uint8_t data);

// PHY register engines: MDI, I2C, the interconnect, the mPHY.
int32_t pelk_read_phy_reg_mdic(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_mdic(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_phy_reg_i2c(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_i2c(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_dstl_reg_generic(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_dstl_reg_generic(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_dstl_reg_locked(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_dstl_reg_locked(pelk_hw* hw, uint32_t offset, uint16_t data);
// The locked flag tells the engine whether the caller already holds the PHY, so that it does not
// try to acquire it a second time.
int32_t __pelk_read_dstl_reg(pelk_hw* hw, uint32_t offset, uint16_t* data, bool locked);
int32_t __pelk_write_dstl_reg(pelk_hw* hw, uint32_t offset, uint16_t data, bool locked);
bool pelk_is_mphy_ready(pelk_hw* hw);
// Address and data are 32 bits wide here, so this pair cannot stand in for the 16-bit register
// accessors used elsewhere.
int32_t pelk_read_phy_reg_mphy(pelk_hw* hw, uint32_t address, uint32_t* data);
int32_t pelk_write_phy_reg_mphy(pelk_hw* hw, uint32_t address, uint32_t data, bool line_override);

// PHY register access per PHY kind, with its page scheme and locking.
int32_t pelk_read_phy_reg_m88(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_m88(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t __pelk_read_phy_reg_nuq(pelk_hw* hw, uint32_t offset, uint16_t* data, bool locked);
int32_t __pelk_write_phy_reg_nuq(pelk_hw* hw, uint32_t offset, uint16_t data, bool locked);
int32_t pelk_read_phy_reg_nuq(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_nuq(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_phy_reg_nuq_locked(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_nuq_locked(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_set_page_nuq(pelk_hw* hw, uint16_t page);
// Takes no hw, so it computes an address from its arguments without touching the device. The wq
// counterpart works from the page alone.
uint32_t pelk_zk_page_phy_addr(uint32_t page, uint32_t offset);
uint32_t pelk_wq_page_phy_addr(uint16_t page);
int32_t pelk_read_phy_reg_zk(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_zk(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_phy_reg_zk2(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_zk2(pelk_hw* hw, uint32_t offset, uint16_t data);
// page_set says that the caller has already selected the page, which lets several accesses share
// one selection.
int32_t __pelk_read_phy_reg_wq(pelk_hw* hw, uint32_t offset, uint16_t* data, bool locked, bool page_set);
int32_t __pelk_write_phy_reg_wq(pelk_hw* hw, uint32_t offset, uint16_t data, bool locked, bool page_set);
int32_t pelk_read_phy_reg_wq(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_wq(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_phy_reg_wq_locked(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_wq_locked(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_phy_reg_page_wq(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_page_wq(pelk_hw* hw, uint32_t offset, uint16_t data);
// One routine serves both directions: data receives the value when read is true and supplies it
// otherwise.
int32_t pelk_access_phy_wakeup_reg_zk(pelk_hw* hw, uint32_t offset, uint16_t* data, bool read, bool page_set);
// The value stored in saved must be kept and handed to the matching disable call once the wakeup
// register accesses are done.
int32_t pelk_enable_phy_wakeup_reg_access_zk(pelk_hw* hw, uint16_t* saved);
int32_t pelk_disable_phy_wakeup_reg_access_zk(pelk_hw* hw, uint16_t* saved);
int32_t pelk_access_phy_debug_regs_wq(pelk_hw* hw, uint32_t offset, uint16_t* data, bool read);
int32_t pelk_read_phy_reg_tzq(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_tzq(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_phy_reg_vly(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_vly(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t __pelk_access_xmdio_reg(pelk_hw* hw, uint16_t address, uint8_t dev_addr, uint16_t* data, bool read);
int32_t pelk_read_xmdio_reg(pelk_hw* hw, uint16_t address, uint8_t dev_addr, uint16_t* data);
int32_t pelk_write_xmdio_reg(pelk_hw* hw, uint16_t address, uint8_t dev_addr, uint16_t data);

// PHY identification.
int32_t pelk_get_phy_id(pelk_hw* hw);
pelk_phy_type pelk_phy_type_from_id(uint32_t phy_id);
int32_t pelk_scan_phy_address(pelk_hw* hw);

// PHY link set-up.
int32_t pelk_phy_setup_autoneg(pelk_hw* hw);
int32_t pelk_copper_link_autoneg(pelk_hw* hw);
int32_t pelk_wait_autoneg(pelk_hw* hw);
// The wait is bounded by iterations times usec_interval: 10 and 100000 give about one second. Link
// state comes back through success, so check it as well as the return status.
int32_t pelk_phy_has_link_generic(pelk_hw* hw, uint32_t iterations, uint32_t usec_interval, bool* success);
int32_t pelk_setup_copper_link_generic(pelk_hw* hw);
int32_t pelk_apply_master_slave(pelk_hw* hw);
int32_t pelk_copper_link_setup_m88(pelk_hw* hw);
int32_t pelk_copper_link_setup_m88_gen2(pelk_hw* hw);
int32_t pelk_copper_link_setup_nuq(pelk_hw* hw);
int32_t pelk_copper_link_setup_q317(pelk_hw* hw);
// Works on the caller's copy of the control value through the pointer and has no way to report a
// failure.
void pelk_phy_force_speed_duplex_setup(pelk_hw* hw, uint16_t* phy_control);
int32_t pelk_phy_force_speed_duplex_m88(pelk_hw* hw);
int32_t pelk_phy_force_speed_duplex_nuq(pelk_hw* hw);
int32_t pelk_phy_force_speed_duplex_jor(pelk_hw* hw);
int32_t pelk_phy_force_speed_duplex_q317(pelk_hw* hw);
int32_t pelk_phy_reset_dsp_generic(pelk_hw* hw);
int32_t pelk_set_d3_lplu_state_generic(pelk_hw* hw, bool active);
int32_t pelk_phy_hw_reset_generic(pelk_hw* hw);
int32_t pelk_phy_sw_reset_generic(pelk_hw* hw);
int32_t pelk_check_reset_block_generic(pelk_hw* hw);
int32_t pelk_get_cfg_done_generic(pelk_hw* hw);
void pelk_power_up_phy_copper(pelk_hw* hw);
void pelk_power_down_phy_copper(pelk_hw* hw);
int32_t pelk_phy_init_script_nuq3(pelk_hw* hw);
int32_t pelk_link_stall_workaround_wq(pelk_hw* hw);
// Returns a bool, not a status to compare with PELK_SUCCESS.
bool pelk_wait_cfg_done(pelk_hw* hw, uint32_t done_bit, const char* name);

// PHY link information.
int32_t pelk_get_cable_length_m88(pelk_hw* hw);
int32_t pelk_get_cable_length_m88_gen2(pelk_hw* hw);
int32_t pelk_get_cable_length_nuq_2(pelk_hw* hw);
int32_t pelk_get_cable_length_q317(pelk_hw* hw);
int32_t pelk_check_polarity_m88(pelk_hw* hw);
int32_t pelk_check_polarity_nuq(pelk_hw* hw);
int32_t pelk_check_polarity_jor(pelk_hw* hw);
int32_t pelk_check_polarity_q317(pelk_hw* hw);
int32_t pelk_get_phy_info_m88(pelk_hw* hw);
int32_t pelk_get_phy_info_nuq(pelk_hw* hw);
int32_t pelk_get_phy_info_jor(pelk_hw* hw);
int32_t pelk_get_phy_info_q317(pelk_hw* hw);
int32_t pelk_check_downshift_generic(pelk_hw* hw);

}  // extern "C"

// Names that several of the family files use; each file names the ones it uses.
namespace pelk_shared {

constexpr uint32_t PELK_DSTL_CTRL = 0x0034;  // MAC-PHY interconnect control and status
constexpr uint32_t PELK_MDICNFG_EXT_MDIO = 0x80000000;
constexpr uint32_t PELK_PHPM = 0x00E14;
constexpr uint32_t PELK_PHPM_GO_LINK_DISCONNECT = 0x00000020;
// A bit of PHY_CONTROL: setting it powers the PHY down, clearing it powers the PHY up.
constexpr uint16_t MII_CR_POWER_DOWN = 0x0800;
constexpr uint32_t PHY_1000T_STATUS = 10;
constexpr uint32_t JOR_PHY_MODE_CTRL = 28;
constexpr uint32_t M88_PAGE_SELECT = 22;
constexpr uint16_t M88_PAGE_ADDRESS = 0x1D;
constexpr uint16_t M88_PAGE_DATA = 0x1E;
constexpr uint32_t M88_PHY_SPECIFIC_CTRL = 16;
constexpr uint16_t M88_PSCR_POLARITY_REVERSAL = 0x0002;
constexpr uint16_t M88_PSSR_1000MBS = 0x8000;
// Mask for the two-bit speed field. Compare the masked value with M88_PSSR_1000MBS, because
// testing 0x8000 alone would also accept 0xC000.
constexpr uint16_t M88_PSSR_SPEED = 0xC000;

// Calls the slot directly, so read_reg must have been filled in first.
inline int32_t Read(pelk_hw* hw, uint32_t offset, uint16_t* data) { return hw->phy.ops.read_reg(hw, offset, data); }

// Changes selected bits and keeps the rest. Clearing comes before setting, so a bit in both masks
// ends up set: 0x1940 with clear 0x0800 and set 0x0200 gives 0x1340. The read and the write are
// two separate slot calls, so another writer in between would have its change overwritten.
inline int32_t UpdatePhy(pelk_hw* hw, uint32_t offset, uint16_t clear, uint16_t set) {
    uint16_t value = 0;
    const int32_t ret_val = hw->phy.ops.read_reg(hw, offset, &value);
    // Stops before the write; otherwise a failed read would replace the whole register with bits
    // built from the initial zero.
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The operands are promoted to int, so ~clear has its upper bits set; the cast brings the
    // result back to register width.
    return hw->phy.ops.write_reg(hw, offset, static_cast<uint16_t>((value & ~clear) | set));
}

}  // namespace pelk_shared
