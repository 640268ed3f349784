// MAC, receive and transmit side of the gigabit shared code: register offsets and
// bits, the MAC slot dispatchers and the generic MAC operations (bus, link,
// flow control, addresses, multicast, VLAN, LEDs, counters).
#pragma once

#include <cstdint>

#include "pelk_type.h"

// Device registers.
constexpr uint32_t PELK_CTRL = 0x00000;
constexpr uint32_t PELK_STATUS = 0x00008;
constexpr uint32_t PELK_CTRL_EXT = 0x00018;
constexpr uint32_t PELK_FCAL = 0x00028;
constexpr uint32_t PELK_FCAH = 0x0002C;
constexpr uint32_t PELK_FCT = 0x00030;
constexpr uint32_t PELK_IMC = 0x000D8;
constexpr uint32_t PELK_FCTTV = 0x00170;
constexpr uint32_t PELK_TXCW = 0x00178;
constexpr uint32_t PELK_RXCW = 0x00180;
constexpr uint32_t PELK_TCTL = 0x00400;
constexpr uint32_t PELK_AIT = 0x00458;
constexpr uint32_t PELK_LEDCTL = 0x00E00;
constexpr uint32_t PELK_FCRTL = 0x02160;
constexpr uint32_t PELK_FCRTH = 0x02168;
constexpr uint32_t PELK_PCS_LCTL = 0x04208;
constexpr uint32_t PELK_PCS_LSTAT = 0x0420C;
constexpr uint32_t PELK_PCS_ANADV = 0x04218;
constexpr uint32_t PELK_PCS_LPAB = 0x0421C;
// The gap up to PELK_RA is 0x200 bytes, room for 128 registers of 32 bits; an index beyond 127
// would land in the receive addresses.
constexpr uint32_t PELK_MTA = 0x05200;
constexpr uint32_t PELK_RA = 0x05400;
// Not contiguous with the block at PELK_RA. With two 32-bit registers per pair, pair 15 sits at
// 0x5400 + 15 * 8 = 0x5478, but pair 16 is at 0x54E0 rather than 0x5480, so address arithmetic has
// to switch base at PELK_RAR_ENTRIES_LOW.
constexpr uint32_t PELK_RA2 = 0x054E0;  // receive-address pairs 16 and up
constexpr uint32_t PELK_VFTA = 0x05600;
constexpr uint32_t PELK_GCR = 0x05B00;

// Device control.
constexpr uint32_t PELK_CTRL_FD = 0x00000001;
constexpr uint32_t PELK_CTRL_LRST = 0x00000008;
constexpr uint32_t PELK_CTRL_GIO_MASTER_DISABLE = 0x00000004;
constexpr uint32_t PELK_CTRL_SLU = 0x00000040;
constexpr uint32_t PELK_CTRL_SWDPIN0 = 0x00040000;
constexpr uint32_t PELK_CTRL_SWDPIN1 = 0x00080000;  // fiber signal detect
constexpr uint32_t PELK_CTRL_SWDPIO0 = 0x00400000;
constexpr uint32_t PELK_CTRL_RFCE = 0x08000000;
constexpr uint32_t PELK_CTRL_TFCE = 0x10000000;
constexpr uint32_t PELK_CTRL_PHY_RST = 0x80000000;

// Device status.
constexpr uint32_t PELK_STATUS_FD = 0x00000001;
constexpr uint32_t PELK_STATUS_LU = 0x00000002;
constexpr uint32_t PELK_STATUS_FUNC_MASK = 0x0000000C;
// Shift to apply after PELK_STATUS_FUNC_MASK, giving a function number from 0 to 3: a masked value
// of 0x4 becomes 1.
constexpr uint32_t PELK_STATUS_FUNC_SHIFT = 2;
constexpr uint32_t PELK_STATUS_SPEED_100 = 0x00000040;
constexpr uint32_t PELK_STATUS_SPEED_1000 = 0x00000080;
constexpr uint32_t PELK_STATUS_PCI66 = 0x00000800;
constexpr uint32_t PELK_STATUS_BUS64 = 0x00001000;
constexpr uint32_t PELK_STATUS_PCIX_MODE = 0x00002000;
constexpr uint32_t PELK_STATUS_PCIX_SPEED = 0x0000C000;
// Values of the two-bit field PELK_STATUS_PCIX_SPEED, to be compared for equality after masking.
// This one is zero, so testing it with a bitwise AND could not succeed. A status of 0x6000 masks
// to 0x4000, which is the 100 MHz value.
constexpr uint32_t PELK_STATUS_PCIX_SPEED_66 = 0x00000000;
constexpr uint32_t PELK_STATUS_PCIX_SPEED_100 = 0x00004000;
constexpr uint32_t PELK_STATUS_PCIX_SPEED_133 = 0x00008000;
constexpr uint32_t PELK_STATUS_GIO_MASTER_ENABLE = 0x00080000;
// Lies apart from the 100 and 1000 bits, so looking at those two alone cannot reveal 2500.
constexpr uint32_t PELK_STATUS_SPEED_2500 = 0x00400000;

// Flow control.
constexpr uint32_t PELK_FLOW_CONTROL_TYPE = 0x8808;
// With the low word below, this spells the IEEE 802.3 pause address 01:80:C2:00:00:01, least
// significant byte first: 0x00C28001 holds 01 80 C2 00 and 0x0100 holds 00 01.
constexpr uint32_t PELK_FLOW_CONTROL_ADDRESS_HIGH = 0x00000100;
constexpr uint32_t PELK_FLOW_CONTROL_ADDRESS_LOW = 0x00C28001;
constexpr uint32_t PELK_FCRTL_XONE = 0x80000000;

// Transmit and receive configuration words.
constexpr uint32_t PELK_TXCW_FD = 0x00000020;
// The two pause bits are read together, as in 1000BASE-X negotiation: both clear means no pause,
// and PELK_TXCW_ASM_DIR alone offers pause in the transmit direction only. Full duplex with both
// pause bits gives 0x20 + 0x80 + 0x100 = 0x1A0.
constexpr uint32_t PELK_TXCW_PAUSE = 0x00000080;
constexpr uint32_t PELK_TXCW_ASM_DIR = 0x00000100;
constexpr uint32_t PELK_TXCW_ANE = 0x80000000;
constexpr uint32_t PELK_RXCW_IV = 0x08000000;
constexpr uint32_t PELK_RXCW_C = 0x20000000;
constexpr uint32_t PELK_RXCW_SYNCH = 0x40000000;

// PCS (internal SerDes).
constexpr uint32_t PELK_PCS_LCTL_FORCE_FCTRL = 0x00000080;
constexpr uint32_t PELK_PCS_LSTS_AN_COMPLETE = 0x00010000;
// Same bit positions as PELK_TXCW_PAUSE and PELK_TXCW_ASM_DIR, so the pause combinations decode
// the same way in both kinds of word.
constexpr uint32_t PELK_TXCW_PCS_PAUSE = 0x00000080;
constexpr uint32_t PELK_TXCW_PCS_ASM_DIR = 0x00000100;

// LED control.
constexpr uint32_t PELK_LEDCTL_LED0_MODE_MASK = 0x0000000F;
constexpr uint32_t PELK_LEDCTL_LED0_IVRT = 0x00000040;
constexpr uint32_t PELK_LEDCTL_LED0_BLINK = 0x00000080;
// Mode values fill a four-bit field, so the old mode must be cleared with the mask first. ORing
// 0xE over an existing 0xF would leave 0xF, and the LED would stay off.
constexpr uint32_t PELK_LEDCTL_MODE_LED_ON = 0xE;
constexpr uint32_t PELK_LEDCTL_MODE_LED_OFF = 0xF;

// Receive address high.
constexpr uint32_t PELK_RAH_AV = 0x80000000;
// One bit per VLAN id: 128 entries of 32 bits cover the 4096 possible ids. Id 100 falls in entry
// 100 / 32 = 3, bit 4.
constexpr uint32_t PELK_VFTA_ENTRIES = 128;
constexpr uint32_t PELK_RAR_ENTRIES_LOW = 16;  // pairs at PELK_RA; the rest at PELK_RA2
constexpr uint32_t PELK_MASTER_DISABLE_TIMEOUT = 800;
// A number of polls, not a time; the real wait also depends on the delay in the polling loop, so
// the two have to be changed together.
constexpr uint32_t PELK_FIBER_LINK_POLLS = 50;
constexpr uint32_t PELK_AUTO_READ_DONE_TIMEOUT = 10;
constexpr uint32_t PELK_8BIT_REGISTER_POLLS = 640;
constexpr uint32_t PELK_8BIT_REGISTER_READY = 0x80000000;
constexpr uint16_t PELK_COLLISION_DISTANCE = 63;
// Places the distance in the PELK_TCTL_COLD field: 63 << 12 = 0x3F000. The field is ten bits wide
// and must be cleared before the OR, or bits of an earlier distance remain.
constexpr uint32_t PELK_COLD_SHIFT = 12;
constexpr uint32_t PELK_TCTL_COLD = 0x003FF000;
constexpr uint32_t PELK_PCIE_NO_SNOOP_ALL = 0x3F;

// PCI configuration.
constexpr uint32_t PCI_HEADER_TYPE_REGISTER = 0x0E;
// The header type is a single byte at 0x0E. In a 16-bit read it is the low byte, so this mask
// still picks its top bit.
constexpr uint16_t PCI_HEADER_TYPE_MULTIFUNC = 0x80;
constexpr uint32_t PCIX_COMMAND_REGISTER = 0xE6;
// Upper 16 bits of the 32-bit PCI-X status register, which starts at 0xE8; the status masks below
// apply to this half only.
constexpr uint32_t PCIX_STATUS_REGISTER_HI = 0xEA;
constexpr uint16_t PCIX_COMMAND_MMRBC_MASK = 0x000C;
constexpr uint16_t PCIX_COMMAND_MMRBC_SHIFT = 2;
constexpr uint16_t PCIX_STATUS_HI_MMRBC_MASK = 0x0060;
// The read byte count sits at different positions in command and status, so both must be shifted
// down before comparing. Command 0x000C gives 3 and status 0x0040 gives 2. The encoding is 512 <<
// n bytes, hence 4096 against 2048.
constexpr uint16_t PCIX_STATUS_HI_MMRBC_SHIFT = 5;
constexpr uint16_t PCIX_STATUS_HI_MMRBC_4K = 3;
constexpr uint16_t PCIX_STATUS_HI_MMRBC_2K = 2;
// Relative to the start of the PCI Express capability, unlike the PCI-X offsets above, which are
// absolute in configuration space.
constexpr uint32_t PCIE_LINK_STATUS = 0x12;
constexpr uint16_t PCIE_LINK_SPEED_MASK = 0x0F;
constexpr uint16_t PCIE_LINK_SPEED_2500 = 1;
constexpr uint16_t PCIE_LINK_SPEED_5000 = 2;
constexpr uint16_t PCIE_LINK_WIDTH_MASK = 0x03F0;
// A link status of 0x1042 decodes to speed 2, which is PELK_LINK_SPEED_5000 in PCIe terms, and
// width 0x040 >> 4 = 4 lanes.
constexpr uint16_t PCIE_LINK_WIDTH_SHIFT = 4;

extern "C" {

// Slot dispatchers.
int32_t pelk_get_bus_info(pelk_hw* hw);
// C linkage rules out overloading, so a dispatcher and its generic counterpart need distinct names
// even where their parameters match.
void pelk_clear_vfta(pelk_hw* hw);
void pelk_write_vfta(pelk_hw* hw, uint32_t offset, uint32_t value);
// The pointer carries no length, so the count is the only bound on the list. It counts addresses,
// not bytes.
void pelk_update_mc_addr_list(pelk_hw* hw, const uint8_t* mc_addr_list, uint32_t mc_addr_count);
int32_t pelk_check_for_link(pelk_hw* hw);
bool pelk_check_mng_mode(pelk_hw* hw);
int32_t pelk_reset_hw(pelk_hw* hw);
int32_t pelk_init_hw(pelk_hw* hw);
int32_t pelk_setup_link(pelk_hw* hw);
int32_t pelk_get_speed_and_duplex(pelk_hw* hw, uint16_t* speed, uint16_t* duplex);
int32_t pelk_setup_led(pelk_hw* hw);
int32_t pelk_cleanup_led(pelk_hw* hw);
int32_t pelk_blink_led(pelk_hw* hw);
int32_t pelk_id_led_init(pelk_hw* hw);
int32_t pelk_led_on(pelk_hw* hw);
int32_t pelk_led_off(pelk_hw* hw);
void pelk_config_collision_dist(pelk_hw* hw);
int32_t pelk_rar_set(pelk_hw* hw, const uint8_t* addr, uint32_t index);
int32_t pelk_validate_mdi_setting(pelk_hw* hw);
void pelk_get_mac_addr(pelk_hw* hw, uint8_t* addr);
void pelk_clear_hw_cntrs(pelk_hw* hw);
int32_t pelk_set_obff_timer(pelk_hw* hw, uint32_t timer);
void pelk_shutdown_serdes_link(pelk_hw* hw);
void pelk_power_up_serdes_link(pelk_hw* hw);
int32_t pelk_get_thermal_sensor_data(pelk_hw* hw);
int32_t pelk_init_thermal_sensor_thresh(pelk_hw* hw);
int32_t pelk_read_mac_addr(pelk_hw* hw);

// Direct forwards.
int32_t pelk_write_8bit_ctrl_reg(pelk_hw* hw, uint32_t reg, uint32_t offset, uint8_t data);
uint32_t pelk_hash_mc_addr(pelk_hw* hw, const uint8_t* mc_addr);
int32_t pelk_disable_pcie_master(pelk_hw* hw);
void pelk_update_adaptive(pelk_hw* hw);
void pelk_reset_adaptive(pelk_hw* hw);
int32_t pelk_force_mac_fc(pelk_hw* hw);

// Generic MAC operations.
int32_t pelk_get_bus_info_pci_generic(pelk_hw* hw);
int32_t pelk_get_bus_info_pcie_generic(pelk_hw* hw);
void pelk_set_lan_id_single_port(pelk_hw* hw);
void pelk_set_lan_id_multi_port_pci(pelk_hw* hw);
void pelk_set_lan_id_multi_port_pcie(pelk_hw* hw);
// The copper, fiber and SerDes checks share the signature of pelk_check_for_link, so the choice of
// medium needs no change in callers.
int32_t pelk_check_for_copper_link_generic(pelk_hw* hw);
int32_t pelk_check_for_fiber_link_generic(pelk_hw* hw);
int32_t pelk_check_for_serdes_link_generic(pelk_hw* hw);
int32_t pelk_setup_fiber_serdes_link_generic(pelk_hw* hw);
int32_t pelk_poll_fiber_serdes_link_generic(pelk_hw* hw);
// The two extra parameters keep this from matching the pelk_get_speed_and_duplex signature, so it
// needs a wrapper to serve there.
int32_t pelk_read_status_speed_and_duplex(pelk_hw* hw, uint16_t* speed, uint16_t* duplex, const char* caller,
                                          bool can_run_2500);
int32_t pelk_get_speed_and_duplex_copper_generic(pelk_hw* hw, uint16_t* speed, uint16_t* duplex);
int32_t pelk_get_speed_and_duplex_fiber_serdes_generic(pelk_hw* hw, uint16_t* speed, uint16_t* duplex);
int32_t pelk_setup_link_generic(pelk_hw* hw);
int32_t pelk_set_default_fc_generic(pelk_hw* hw);
int32_t pelk_commit_fc_settings_generic(pelk_hw* hw);
int32_t pelk_force_mac_fc_generic(pelk_hw* hw);
int32_t pelk_set_fc_watermarks_generic(pelk_hw* hw);
int32_t pelk_config_fc_after_link_up_generic(pelk_hw* hw);
void pelk_config_collision_dist_generic(pelk_hw* hw);
int32_t pelk_rar_set_generic(pelk_hw* hw, const uint8_t* addr, uint32_t index);
void pelk_init_rx_addrs_generic(pelk_hw* hw, uint16_t rar_count);
int32_t pelk_check_alt_mac_addr_generic(pelk_hw* hw);
void pelk_get_mac_addr_generic(pelk_hw* hw, uint8_t* addr);
uint32_t pelk_hash_mc_addr_generic(pelk_hw* hw, const uint8_t* mc_addr);
void pelk_update_mc_addr_list_generic(pelk_hw* hw, const uint8_t* mc_addr_list, uint32_t mc_addr_count);
void pelk_write_vfta_generic(pelk_hw* hw, uint32_t offset, uint32_t value);
void pelk_clear_vfta_generic(pelk_hw* hw);
int32_t pelk_id_led_init_generic(pelk_hw* hw);
int32_t pelk_setup_led_generic(pelk_hw* hw);
int32_t pelk_cleanup_led_generic(pelk_hw* hw);
int32_t pelk_blink_led_generic(pelk_hw* hw);
int32_t pelk_led_on_generic(pelk_hw* hw);
int32_t pelk_led_off_generic(pelk_hw* hw);
int32_t pelk_valid_led_default_generic(pelk_hw* hw, uint16_t* data);
int32_t pelk_validate_mdi_setting_generic(pelk_hw* hw);
int32_t pelk_validate_mdi_setting_crossover_generic(pelk_hw* hw);
int32_t pelk_get_auto_rd_done_generic(pelk_hw* hw);
int32_t pelk_disable_pcie_master_generic(pelk_hw* hw);
void pelk_enable_pcie_master_generic(pelk_hw* hw);
void pelk_set_pcie_no_snoop_generic(pelk_hw* hw, uint32_t no_snoop);
void pelk_pcix_mmrbc_workaround_generic(pelk_hw* hw);
int32_t pelk_write_8bit_ctrl_reg_generic(pelk_hw* hw, uint32_t reg, uint32_t offset, uint8_t data);
// Acquiring can fail and reports it in the return value, whereas the release returns nothing.
// Release only after a successful acquire, and on each exit path that follows one.
int32_t pelk_get_hw_semaphore_generic(pelk_hw* hw);
void pelk_put_hw_semaphore_generic(pelk_hw* hw);
void pelk_update_adaptive_generic(pelk_hw* hw);
void pelk_reset_adaptive_generic(pelk_hw* hw);
void pelk_clear_hw_cntrs_base_generic(pelk_hw* hw);
// Returns no status, so the flag behind the pointer is the caller's only direct result.
void pelk_stop_adapter(pelk_hw* hw, bool* stopped);

}  // extern "C"

// Names that several of the family files use; each file names the ones it uses.
namespace pelk_shared {

constexpr uint32_t PELK_ICR = 0x000C0;
constexpr uint32_t PELK_RCTL = 0x00100;
constexpr uint32_t PELK_RCTL_SBP = 0x00000004;
constexpr uint32_t PELK_TCTL_EN = 0x00000002;
constexpr uint32_t PELK_TXDCTL0 = 0x03828;
// Forcing speed and forcing duplex are separate bits, and the forced values come from other bits
// of PELK_CTRL. Forced 100 Mb/s full duplex is 0x800 + 0x1000 + 0x100 + PELK_CTRL_FD = 0x1901.
constexpr uint32_t PELK_CTRL_FRCSPD = 0x00000800;
constexpr uint32_t PELK_CTRL_FRCDPX = 0x00001000;
constexpr uint32_t PELK_CTRL_RST = 0x04000000;
constexpr uint32_t PELK_CTRL_SPD_100 = 0x00000100;
constexpr uint32_t PELK_CTRL_I2C_ENA = 0x02000000;
// A two-bit field: mask it and compare for equality. Testing only the KX bit would also match the
// value with both bits set.
constexpr uint32_t PELK_CTRL_EXT_LINK_MODE_MASK = 0x00C00000;
constexpr uint32_t PELK_CTRL_EXT_LINK_MODE_1000BASE_KX = 0x00400000;
constexpr uint32_t PELK_CTRL_EXT_LINK_MODE_SGMII = 0x00800000;
constexpr uint32_t PELK_CTRL_EXT_SDP3_DATA = 0x00000080;  // set: the module cage is powered off
constexpr uint32_t PELK_RFCTL = 0x05008;
constexpr uint32_t PELK_SCTL = 0x00024;
constexpr uint32_t PELK_SCTL_DISABLE_SERDES_LOOPBACK = 0x0400;
constexpr uint32_t PELK_TARC0 = 0x03840;
constexpr uint32_t PELK_TARC1 = 0x03940;
constexpr uint32_t PELK_TCTL_EXT = 0x00404;
// Queue 1 registers lie 0x100 above those of queue 0, here as for PELK_TARC0 and PELK_TARC1.
constexpr uint32_t PELK_TXDCTL1 = 0x03928;
constexpr uint32_t PELK_TXDCTL_BIT24 = 0x01000000;
constexpr uint32_t PELK_TXDCTL_WTHRESH_MASK = 0x003F0000;
// The value 1 in the threshold field, to be ORed in after clearing the mask: 0x01050000 becomes
// 0x01010000, with PELK_TXDCTL_BIT24 untouched. Without the clearing, an old threshold of 2 would
// turn into 3.
constexpr uint32_t PELK_TXDCTL_WTHRESH_ONE = 0x00010000;

}  // namespace pelk_shared
