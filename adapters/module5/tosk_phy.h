// The external PHY of a 40-gigabit port: MDIO through the controller's
// command and data registers (clause 45 and 22), the PHY's LED registers,
// the controller's GPIO port LEDs, the link modes of the Qsm PHY set, the
// kind-1 PHY's registers through the firmware, the choice among the kept
// PHY addresses and the line and FPGA loopback switches.
#pragma once

#include <cstdint>

#include "shared/tosk_type.h"
#include "vek_adapter.h"

extern "C" {

// 0, or -37 when the MDIO engine stays busy.
int32_t tosk_write_phy_register_clause45(tosk_hw* hw, uint8_t device, uint16_t reg, uint8_t phy_address,
                                         uint16_t value);
int32_t tosk_read_phy_register_clause45(tosk_hw* hw, uint8_t device, uint16_t reg, uint8_t phy_address,
                                        uint16_t* value);
int32_t tosk_write_phy_register_clause22(tosk_hw* hw, uint16_t reg, uint8_t phy_address, uint16_t value);
int32_t tosk_read_phy_register_clause22(tosk_hw* hw, uint16_t reg, uint8_t phy_address, uint16_t* value);
// The clause the device's PHY speaks; -7 for a device without one.
int32_t tosk_write_phy_register(tosk_hw* hw, uint8_t device, uint16_t reg, uint8_t phy_address, uint16_t value);
int32_t tosk_read_phy_register(tosk_hw* hw, uint8_t device, uint16_t reg, uint8_t phy_address, uint16_t* value);

// The external PHY's LED registers 0xC430-0xC432 of device 30.
int32_t tosk_write_phy_led(tosk_hw* hw, uint16_t reg, uint16_t value);
int32_t tosk_read_phy_led(tosk_hw* hw, uint16_t reg, uint16_t* value);
int32_t tosk_set_phy_led(tosk_hw* hw, bool on, uint16_t reg, uint32_t mode);
int32_t tosk_get_phy_led(tosk_hw* hw, uint16_t* reg, uint16_t* value);
int32_t tosk_blink_phy_led(tosk_hw* hw, uint32_t seconds, uint32_t interval_ms);
// The controller's port LEDs on GPIO pins 22-29.
void tosk_led_set(tosk_hw* hw, uint32_t mode, bool flag);
uint32_t tosk_led_get(tosk_hw* hw);
int32_t tosk_get_phy_power_status(tosk_hw* hw, bool* first, bool* second);

VEK_STATUS _VekToskToggleAdapterLed(VEK_ADAPTER_HANDLE handle, BOOLEAN on);
// 1 for an address that is not among the four kept.
VEK_STATUS _VekToskSetPhyAddress(VEK_ADAPTER_HANDLE handle, uint32_t phy_address);
VEK_STATUS tosk_get_qsm_link_mode(VEK_ADAPTER_HANDLE handle, uint32_t* mode);
VEK_STATUS tosk_set_qsm_link_mode(VEK_ADAPTER_HANDLE handle, uint32_t mode);

VEK_STATUS _VekToskCortinaWritePhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg,
                                               uint16_t value);
VEK_STATUS _VekToskCortinaReadPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg,
                                              uint16_t* value);
VEK_STATUS _VekToskCortinaWritePhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value);
VEK_STATUS _VekToskCortinaReadPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value);

VEK_STATUS _VekToskSetLineLoopback(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
// 1 for the MAC loopback (mode 1) or none (0); 0 for any other mode.
uint32_t tosk_set_fpga_loopback(VEK_ADAPTER_HANDLE handle, uint32_t mode);

}  // extern "C"
