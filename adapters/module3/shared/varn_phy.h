// PHY access of the 10-gigabit shared code: MDIO registers and device types, PHY
// access, identification and I2C, pluggable modules and the NVM PHY
// initialisation sequences.
#pragma once

#include <cstdint>

#include "varn_type.h"

// MDIO command and data registers.
constexpr uint32_t VARN_MSCA = 0x0425C;
// Bit 30 of VARN_MSCA, 0x40000000; it stays set while a command is still running.
constexpr uint32_t VARN_MSCA_BUSY = 1u << 30;
constexpr uint32_t VARN_MSRWD = 0x04260;
// A register number is meaningful only together with its device type: varn_validate_link_ready
// reads 0x0001 of device 7, which is not the same register as 0x0001 of device 1.
constexpr uint32_t VARN_MDIO_PCS_DEV_TYPE = 3;
constexpr uint32_t VARN_MDIO_AUTO_NEG_DEV_TYPE = 7;
constexpr uint32_t VARN_MDIO_PMA_PMD_DEV_TYPE = 1;
constexpr uint32_t VARN_MDIO_VENDOR_DEV_TYPE = 0x1E;
// Read through the PMA/PMD device. varn_get_supported_physical_layer_q351 tests its bits 2, 5 and
// 7 to build the layer mask of a copper PHY.
constexpr uint32_t VARN_MDIO_PHY_EXT_ABILITY = 0x000B;

// MDIO commands: the busy bit polled this often.
constexpr uint32_t VARN_MDIO_POLLS = 100;
// 100 polls of 10 µs bound the wait for one command to about 1 ms.
constexpr uint32_t VARN_MDIO_POLL_US = 10;

extern "C" {

// PHY access, identification and I2C.
int32_t varn_init_phy_ops_generic(varn_hw* hw);
int32_t varn_identify_phy_generic(varn_hw* hw);
bool varn_probe_phy(varn_hw* hw, uint16_t phy_addr);
bool varn_validate_phy_addr(varn_hw* hw, uint32_t phy_addr);
int32_t varn_get_phy_id(varn_hw* hw);
uint32_t varn_get_phy_type_from_id(uint32_t phy_id);
int32_t varn_read_phy_reg_generic(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t* value);
int32_t varn_write_phy_reg_generic(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t value);
int32_t varn_read_phy_reg_mdi(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t* value);
int32_t varn_write_phy_reg_mdi(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t value);
bool varn_check_reset_blocked(varn_hw* hw);
int32_t varn_reset_phy_generic(varn_hw* hw);
int32_t varn_set_copper_phy_power(varn_hw* hw, bool on);
// Replaces the AUTOC-based capability query on a Q351 whose media type is copper.
int32_t varn_get_copper_link_capabilities_generic(varn_hw* hw, uint32_t* speed, bool* autoneg);
int32_t varn_setup_phy_link_generic(varn_hw* hw);
int32_t varn_setup_phy_link_tnx(varn_hw* hw);
int32_t varn_setup_phy_link_speed_generic(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete);
int32_t varn_check_phy_link_tnx(varn_hw* hw, uint32_t* speed, bool* link_up);
int32_t varn_get_phy_firmware_version_generic(varn_hw* hw, uint16_t* firmware_version);
int32_t varn_get_phy_firmware_version_tnx(varn_hw* hw, uint16_t* firmware_version);
int32_t varn_tn_check_overtemp(varn_hw* hw);
// The byte offset comes before the device address here, while varn_read_i2c_phy_q351 takes them
// the other way round. Both are uint8_t, so the compiler accepts swapped arguments.
int32_t varn_read_i2c_byte_generic(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t* data);
int32_t varn_read_i2c_byte_generic_unlocked(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t* data);
int32_t varn_write_i2c_byte_generic(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t data);
int32_t varn_write_i2c_byte_generic_unlocked(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t data);
int32_t varn_read_i2c_eeprom_generic(varn_hw* hw, uint8_t byte_offset, uint8_t* eeprom_data);
int32_t varn_read_i2c_sff8472_generic(varn_hw* hw, uint8_t byte_offset, uint8_t* sff8472_data);
int32_t varn_write_i2c_eeprom_generic(varn_hw* hw, uint8_t byte_offset, uint8_t eeprom_data);
int32_t varn_write_i2c_combined_generic_int(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t val, bool lock);
int32_t varn_read_i2c_combined_generic_int(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t* val, bool lock);
void varn_i2c_bus_clear(varn_hw* hw);

// Pluggable modules and the NVM's PHY initialisation sequences.
int32_t varn_identify_module_generic(varn_hw* hw);
int32_t varn_identify_sfp_module_generic(varn_hw* hw);
int32_t varn_identify_qsfp_module_generic(varn_hw* hw);
uint64_t varn_get_supported_phy_sfp_layer_generic(varn_hw* hw);
// The Q351 set-up calls this just to learn whether the NVM has a sequence for the module: it drops
// both offsets and turns a failure into VARN_ERR_SFP_NOT_SUPPORTED.
int32_t varn_get_sfp_init_sequence_offsets(varn_hw* hw, uint16_t* list_offset, uint16_t* data_offset);
// Installed as the reset operation of an NL PHY on the Q351, before the module is identified, so
// it stays in place even when identification fails.
int32_t varn_reset_phy_nl(varn_hw* hw);

}  // extern "C"
