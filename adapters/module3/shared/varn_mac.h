// MAC side of the 10-gigabit shared code: registers and bits of the common
// operations, filters, link and flow control, link speeds, flow-control modes
// and media types, and the generic MAC, filter and link operations.
#pragma once

#include <cstdint>

#include "varn_type.h"

// Registers at the same place on every MAC type.
constexpr uint32_t VARN_STATUS = 0x00008;

// MAC registers of the common operations, filters, link and flow control.
constexpr uint32_t VARN_CTRL = 0x00000;
constexpr uint32_t VARN_CTRL_LNK_RST = 1u << 3;
constexpr uint32_t VARN_CTRL_RST = 1u << 26;
constexpr uint32_t VARN_CTRL_GIO_DIS = 1u << 2;
// The LAN id is a two-bit field in STATUS, so mask before shifting: 0x80004 & 0xC is 4, and 4 >> 2
// gives id 1. The 0x80000 left out of that result is the separate GIO bit. LAN_ID_1 is already
// shifted, so compare it with the masked value and not with the id.
constexpr uint32_t VARN_STATUS_LAN_ID_SHIFT = 2;
constexpr uint32_t VARN_STATUS_LAN_ID_MASK = 0x3u << VARN_STATUS_LAN_ID_SHIFT;
constexpr uint32_t VARN_STATUS_LAN_ID_1 = 1u << VARN_STATUS_LAN_ID_SHIFT;
constexpr uint32_t VARN_STATUS_GIO = 1u << 19;
constexpr uint32_t VARN_CTRL_EXT = 0x00018;
constexpr uint32_t VARN_CTRL_EXT_NS_DIS = 1u << 16;
constexpr uint32_t VARN_ESDP = 0x00020;
constexpr uint32_t VARN_LEDCTL = 0x00200;
// Both LED values lie in the low byte, the mode in bits 3:0 and blink in bit 7. A field higher up
// in the register needs them shifted by the same amount, or the write lands on the low field.
constexpr uint32_t VARN_LED_MODE_MASK = 0xF;
constexpr uint32_t VARN_LED_BLINK = 0x80;
constexpr uint32_t VARN_EICR = 0x00800;
constexpr uint32_t VARN_EIMC = 0x00888;
constexpr uint32_t VARN_RXCTRL = 0x03000;
constexpr uint32_t VARN_RXCTRL_RXEN = 1u << 0;
constexpr uint32_t VARN_RTRUP2TC = 0x03020;
constexpr uint32_t VARN_FCCFG = 0x03D00;
// The per-class flow-control blocks sit close together. Eight 32-bit registers take 0x20 bytes,
// which just reaches FCRTL_BASE from here, so an index of 8 would already write a low threshold.
constexpr uint32_t VARN_FCTTV_BASE = 0x03200;
constexpr uint32_t VARN_FCRTL_BASE = 0x03220;
constexpr uint32_t VARN_FCRTH_BASE = 0x03260;
constexpr uint32_t VARN_FCRTV = 0x032A0;
constexpr uint32_t VARN_RXPBSIZE_BASE = 0x03C00;
constexpr uint32_t VARN_PCS1GLCTL = 0x04208;
constexpr uint32_t VARN_PCS1GLSTA = 0x0420C;
constexpr uint32_t VARN_PCS1GANA = 0x04218;
constexpr uint32_t VARN_PCS1GANLP = 0x0421C;
constexpr uint32_t VARN_HLREG0 = 0x04240;
constexpr uint32_t VARN_MFLCN = 0x04294;
constexpr uint32_t VARN_AUTOC = 0x042A0;
constexpr uint32_t VARN_AUTOC_AN_RESTART = 1u << 12;
constexpr uint32_t VARN_AUTOC_LMS_SHIFT = 13;
// The mask is 0xE000 and the LMS values below are already in position, so compare them with AUTOC
// & mask without shifting. Use equality and not a bit test: the 1G no-autonegotiation mode is 0,
// and 0xC000 contains the bits of both 0x4000 and 0x8000. For example, 0xC200 & 0xE000 is 0xC000,
// which is KX4_KX_AN_1G only.
constexpr uint32_t VARN_AUTOC_LMS_MASK = 7u << VARN_AUTOC_LMS_SHIFT;
constexpr uint32_t VARN_AUTOC_LMS_1G_LINK_NO_AN = 0x0000;
constexpr uint32_t VARN_AUTOC_LMS_10G_LINK_NO_AN = 0x2000;
constexpr uint32_t VARN_AUTOC_LMS_1G_AN = 0x4000;
constexpr uint32_t VARN_AUTOC_LMS_KX4_KX = 0x8000;
constexpr uint32_t VARN_AUTOC_LMS_KX4_KX_AN_1G = 0xC000;
// Covers two bits, 8:7, just below the 1G_KX bit. Clear both before putting in a new value, since
// an OR alone keeps whatever was set.
constexpr uint32_t VARN_AUTOC_10G_PMA = 0x180;
constexpr uint32_t VARN_AUTOC_1G_KX = 1u << 9;
constexpr uint32_t VARN_AUTOC_KX = 1u << 30;
constexpr uint32_t VARN_AUTOC_KX4 = 1u << 31;
constexpr uint32_t VARN_LINKS = 0x042A4;
// Link up and autonegotiation complete are independent bits. A LINKS value of 0x40000000 reports a
// link with no completed negotiation, so the first must not be taken as proof of the second.
constexpr uint32_t VARN_LINKS_UP = 1u << 30;
constexpr uint32_t VARN_LINKS_AN_COMPLETE = 1u << 31;
constexpr uint32_t VARN_AUTOC2 = 0x042A8;
constexpr uint32_t VARN_ANLP1 = 0x042B0;
constexpr uint32_t VARN_LINKS2 = 0x04324;
constexpr uint32_t VARN_RTTDQSEL = 0x04904;
constexpr uint32_t VARN_RTTBCNRC = 0x04984;
constexpr uint32_t VARN_TXPBTHRESH_BASE = 0x04950;
constexpr uint32_t VARN_FCTRL = 0x05080;
constexpr uint32_t VARN_FCTRL_UPE = 1u << 9;
constexpr uint32_t VARN_MCSTCTRL = 0x05090;
constexpr uint32_t VARN_MCSTCTRL_MFE = 1u << 2;
constexpr uint32_t VARN_PFVTCTL = 0x051B0;
// From here to the first receive-address bank at 0x05400 there are 0x200 bytes, room for 128 words
// or 4096 filter bits.
constexpr uint32_t VARN_MTA_BASE = 0x05200;
constexpr uint32_t VARN_MRQC = 0x05818;
constexpr uint32_t VARN_VT_CTL = 0x0581C;
constexpr uint32_t VARN_PFVFSPOOF_BASE = 0x08200;
constexpr uint32_t VARN_PFDTXGSWC = 0x08220;
constexpr uint32_t VARN_SECRXCTRL = 0x08D00;
constexpr uint32_t VARN_SECRXSTAT = 0x08D04;
// One bit for each of the 4096 VLAN ids takes 128 words, ending at 0x0A1FC. The upper
// receive-address bank comes soon after, with entry 16 at 0x0A280.
constexpr uint32_t VARN_VFTA_BASE = 0x0A000;
// This offset is also what VARN_RAL(128) evaluates to, so receive-address indexes have to stay at
// 127 or below. Neither macro-like function checks its argument.
constexpr uint32_t VARN_MPSAR_BASE = 0x0A600;
constexpr uint32_t VARN_TXPBSIZE_BASE = 0x0CC00;
constexpr uint32_t VARN_VLVF_BASE = 0x0F100;
// This block is 0x200 bytes long, twice the 0x100 of VLVF_BASE. That leaves two 32-bit words for
// each of 64 VLAN entries, as a mask of 64 pools does not fit in one word.
constexpr uint32_t VARN_VLVFB_BASE = 0x0F200;
constexpr uint32_t VARN_UTA_BASE = 0x0F400;
constexpr uint32_t VARN_GCR_EXT = 0x11050;

// Receive address n: the first 16 entries in one bank, the rest in another.
constexpr uint32_t VARN_RAL(uint32_t n) { return n <= 15 ? 0x05400 + 8 * n : 0x0A200 + 8 * n; }
// Built on VARN_RAL so that both halves of an entry switch banks together. The upper bank keeps
// the full index: entry 15 is at 0x05478 and 0x0547C, entry 16 at 0x0A280 and 0x0A284.
constexpr uint32_t VARN_RAH(uint32_t n) { return VARN_RAL(n) + 4; }
constexpr uint32_t VARN_RAH_AV = 1u << 31;
// Bits 30:16, which leaves the valid bit above and the low 16 bits below untouched. Those low bits
// hold the last two bytes of the six-byte address, the first four being in RAL, so updates to RAH
// must preserve the parts they do not mean to change.
constexpr uint32_t VARN_RAH_POOL_BITS = 0x7FFF0000u;

// Descriptor and DCA control of queue q.
constexpr uint32_t VARN_TXDCTL(uint32_t q) { return 0x06028 + 0x40 * q; }
// Queues from 64 on live in a second bank, and the index is not rebased there: queue 63 is at
// 0x01FE8 and queue 64 at 0x0C028 + 0x1000 = 0x0D028.
constexpr uint32_t VARN_RXDCTL(uint32_t q) { return q < 64 ? 0x01028 + 0x40 * q : 0x0C028 + 0x40 * q; }
constexpr uint32_t VARN_DCA_TXCTRL(uint32_t q) { return 0x0600C + 0x40 * q; }
// Three banks, tested from the lowest queue up, so the order of the conditions matters. Queue 15
// gives 0x0223C with a 4-byte stride, queue 16 gives 0x0140C with a 0x40 stride, and queue 64
// gives 0x0D00C.
constexpr uint32_t VARN_DCA_RXCTRL(uint32_t q) {
    return q < 16 ? 0x02200 + 4 * q : q < 64 ? 0x0100C + 0x40 * q : 0x0C00C + 0x40 * q;
}
constexpr uint32_t VARN_XDCTL_ENABLE = 1u << 25;
constexpr uint32_t VARN_XDCTL_SWFLSH = 1u << 26;

// PCI configuration words.
constexpr uint32_t VARN_PCI_MSIX_CONTROL_Q351 = 0x62;
// By the PCI standard the table size in this word is stored as the count minus one, in bits 10:0.
// A field of 0x3F therefore means 64 vectors.
constexpr uint32_t VARN_PCI_MSIX_CONTROL = 0x72;
// This offset and the next two match a PCI Express capability starting at 0xA0 (plus 0x0A, 0x12
// and 0x28). They are fixed numbers, so they hold only for a device with its capability there.
constexpr uint32_t VARN_PCI_DEVICE_STATUS = 0xAA;
constexpr uint16_t VARN_PCI_DEVICE_STATUS_TRANSACTION_PENDING = 1u << 5;
// The standard layout has the speed in bits 3:0 and the width in bits 9:4, so 0x0082 is speed code
// 2 on 8 lanes.
constexpr uint32_t VARN_PCI_LINK_STATUS = 0xB2;
constexpr uint32_t VARN_PCI_DEVICE_CONTROL2 = 0xC8;

// MAC flags.
constexpr uint8_t VARN_FLAGS_DOUBLE_RESET_REQUIRED = 0x01;

// Flow-control modes and media types.
constexpr uint32_t varn_fc_none = 0;
constexpr uint32_t varn_fc_rx_pause = 1;
constexpr uint32_t varn_fc_tx_pause = 2;
// Full is the OR of receive pause (1) and transmit pause (2), so these modes can be tested bit by
// bit.
constexpr uint32_t varn_fc_full = 3;
// Lies outside that bit scheme: 4 & 3 is 0, so a bit test would mistake it for no flow control.
// Compare it by equality.
constexpr uint32_t varn_fc_default = 4;
constexpr uint32_t varn_media_type_unknown = 0;
constexpr uint32_t varn_media_type_fiber = 1;
constexpr uint32_t varn_media_type_fiber_fixed = 2;
// Media types are plain numbers and not flags. This 3 equals 1 | 2, so a bit test would confuse it
// with the other fiber types.
constexpr uint32_t varn_media_type_fiber_qsfp = 3;
constexpr uint32_t varn_media_type_copper = 4;
constexpr uint32_t varn_media_type_backplane = 5;
constexpr uint16_t VARN_DEVICE_CAPS_NO_CROSSTALK_WR = 1u << 7;
constexpr uint32_t VARN_DCA_TXCTRL_DESC_WRO = 1u << 11;
constexpr uint32_t VARN_DCA_RXCTRL_DATA_WRO = 1u << 13;
constexpr uint32_t VARN_DCA_RXCTRL_HEAD_WRO = 1u << 15;
constexpr uint32_t VARN_HLREG0_LPBK = 1u << 15;
constexpr uint32_t VARN_GCR_EXT_BUFFERS_CLEAR = 1u << 30;
constexpr uint32_t VARN_PFDTXGSWC_VT_LBEN = 1u << 0;
constexpr uint32_t VARN_SECRXCTRL_RX_DIS = 1u << 1;
// The disable request and this ready bit are in different registers and at different positions,
// bit 1 of SECRXCTRL and bit 0 of SECRXSTAT, so the two masks cannot be exchanged.
constexpr uint32_t VARN_SECRXSTAT_SECRX_RDY = 1u << 0;

// Pools and traffic classes of the MACs with virtualisation and DCB.
constexpr uint32_t VARN_POOLS = 64;
constexpr uint32_t VARN_TRAFFIC_CLASSES = 8;
constexpr uint32_t VARN_BUS_TYPE_PCI_EXPRESS = 3;

// Link-speed mask.
constexpr uint32_t VARN_LINK_SPEED_UNKNOWN = 0;
constexpr uint32_t VARN_LINK_SPEED_10_FULL = 0x2;
constexpr uint32_t VARN_LINK_SPEED_100_FULL = 0x8;
constexpr uint32_t VARN_LINK_SPEED_1GB_FULL = 0x20;
constexpr uint32_t VARN_LINK_SPEED_10GB_FULL = 0x80;
// The mask values do not rise with speed: 2.5 and 5 gigabit have higher bits than 10 gigabit. In
// 0x880 the top bit is 5 gigabit although 10 is on offer, so pick the fastest by testing bits in
// speed order, not by numeric size.
constexpr uint32_t VARN_LINK_SPEED_2_5GB_FULL = 0x400;
constexpr uint32_t VARN_LINK_SPEED_5GB_FULL = 0x800;

extern "C" {

// Common MAC operations.
int32_t varn_init_ops_generic(varn_hw* hw);
int32_t varn_init_hw_generic(varn_hw* hw);
int32_t varn_start_hw_generic(varn_hw* hw);
void varn_start_hw_queue_defaults(varn_hw* hw);
void varn_enable_relaxed_ordering_gen2(varn_hw* hw);
int32_t varn_stop_adapter_generic(varn_hw* hw);
int32_t varn_disable_pcie_master(varn_hw* hw);
void varn_clear_tx_pending(varn_hw* hw);
uint32_t varn_pcie_timeout_poll_count(varn_hw* hw);
int32_t varn_clear_hw_cntrs_generic(varn_hw* hw);
int32_t varn_get_bus_info_generic(varn_hw* hw);
void varn_decode_pcie_link_status(varn_hw* hw, uint16_t link_status);
void varn_set_lan_id_multi_port_pcie(varn_hw* hw);
uint16_t varn_get_pcie_msix_count_generic(varn_hw* hw);
void varn_set_mac_table_sizes(varn_hw* hw, uint32_t rx_pb_size);
int32_t varn_get_mac_addr_generic(varn_hw* hw, uint8_t* mac_addr);
int32_t varn_get_san_mac_addr_generic(varn_hw* hw, uint8_t* san_mac_addr);
int32_t varn_set_san_mac_addr_generic(varn_hw* hw, uint8_t* san_mac_addr);
int32_t varn_get_san_mac_addr_offset(varn_hw* hw, uint16_t* san_mac_offset);
int32_t varn_get_wwn_prefix_generic(varn_hw* hw, uint16_t* wwnn_prefix, uint16_t* wwpn_prefix);
int32_t varn_get_fcoe_boot_status_generic(varn_hw* hw, uint16_t* bs);
int32_t varn_get_device_caps_generic(varn_hw* hw, uint16_t* device_caps);
void varn_enable_rx_generic(varn_hw* hw);
void varn_disable_rx_generic(varn_hw* hw);
int32_t varn_enable_rx_dma_generic(varn_hw* hw, uint32_t regval);
int32_t varn_disable_sec_rx_path_generic(varn_hw* hw);
int32_t varn_enable_sec_rx_path_generic(varn_hw* hw);
int32_t varn_toggle_txdctl_generic(varn_hw* hw, uint32_t vf_number);
void varn_set_rxpba_generic(varn_hw* hw, int32_t num_pb, uint32_t headroom, int32_t strategy);
int32_t varn_led_on_generic(varn_hw* hw, uint32_t index);
int32_t varn_led_off_generic(varn_hw* hw, uint32_t index);
int32_t varn_blink_led_start_generic(varn_hw* hw, uint32_t index);
int32_t varn_blink_led_stop_generic(varn_hw* hw, uint32_t index);
int32_t varn_init_led_link_act_generic(varn_hw* hw);
// The map pointer carries no length, so the caller has to supply an array large enough for the
// priorities.
void varn_dcb_get_rtrup2tc_generic(varn_hw* hw, uint8_t* map);
bool varn_manageability_enabled(varn_hw* hw);
bool varn_manageability_present(varn_hw* hw);
int32_t prot_autoc_read_generic(varn_hw* hw, bool* locked, uint32_t* reg_val);
// Takes by value the lock state that prot_autoc_read_generic reports through its pointer. Pass on
// the flag from the matching read, so that the two calls agree on who holds the lock.
int32_t prot_autoc_write_generic(varn_hw* hw, uint32_t reg_val, bool locked);

// Receive-address, multicast, VLAN and pool filters.
int32_t varn_validate_mac_addr(uint8_t* mac_addr);
int32_t varn_set_rar_generic(varn_hw* hw, uint32_t index, uint8_t* addr, uint32_t vmdq, uint32_t enable_addr);
int32_t varn_clear_rar_generic(varn_hw* hw, uint32_t index);
int32_t varn_init_rx_addrs_generic(varn_hw* hw);
int32_t varn_insert_mac_addr_generic(varn_hw* hw, uint8_t* addr, uint32_t vmdq);
void varn_add_uc_addr(varn_hw* hw, uint8_t* addr, uint32_t vmdq);
int32_t varn_update_uc_addr_list_generic(varn_hw* hw, uint8_t* addr_list, uint32_t addr_count,
                                         varn_mc_addr_itr next);
uint32_t varn_mta_vector(varn_hw* hw, uint8_t* mc_addr);
void varn_set_mta(varn_hw* hw, uint8_t* mc_addr);
int32_t varn_update_mc_addr_list_generic(varn_hw* hw, uint8_t* mc_addr_list, uint32_t mc_addr_count,
                                         varn_mc_addr_itr next, bool clear);
int32_t varn_enable_mc_generic(varn_hw* hw);
int32_t varn_disable_mc_generic(varn_hw* hw);
int32_t varn_set_quplex_generic(varn_hw* hw, uint32_t rar, uint32_t vmdq);
int32_t varn_set_quplex_san_mac_generic(varn_hw* hw, uint32_t vmdq);
int32_t varn_clear_quplex_generic(varn_hw* hw, uint32_t rar, uint32_t vmdq);
int32_t varn_clear_vfta_generic(varn_hw* hw);
int32_t varn_find_vlvf_slot(varn_hw* hw, uint32_t vlan, bool vlvf_bypass);
// vfta_delta is a pointer so that the call can alter the caller's pending VFTA change, while vfta
// is only a copy. Read the delta again after the call instead of relying on an earlier value.
int32_t varn_set_vlvf_generic(varn_hw* hw, uint32_t vlan, uint32_t vind, bool vlan_on, uint32_t* vfta_delta,
                              uint32_t vfta, bool vlvf_bypass);
int32_t varn_set_vfta_generic(varn_hw* hw, uint32_t vlan, uint32_t vind, bool vlan_on, bool vlvf_bypass);
int32_t varn_init_uta_tables_generic(varn_hw* hw);
void varn_set_mac_anti_spoofing(varn_hw* hw, bool enable, int32_t vf);
void varn_set_vlan_anti_spoofing(varn_hw* hw, bool enable, int32_t vf);

// Link check and flow control.
int32_t varn_check_mac_link_generic(varn_hw* hw, uint32_t* speed, bool* link_up, bool link_up_wait_to_complete);
int32_t varn_setup_mac_link_multispeed_fiber(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete);
void varn_set_soft_rate_select_speed(varn_hw* hw, uint32_t speed);
int32_t varn_fc_enable_generic(varn_hw* hw);
int32_t varn_setup_fc_generic(varn_hw* hw);
void varn_fc_autoneg(varn_hw* hw);
// Each side has its own pair of masks because the symmetric and asymmetric pause bits need not sit
// at the same place in the two registers. Swapping the local and partner masks would test
// unrelated bits.
int32_t varn_negotiate_fc(varn_hw* hw, uint32_t adv_reg, uint32_t lp_reg, uint32_t adv_sym, uint32_t adv_asm,
                          uint32_t lp_sym, uint32_t lp_asm);
int32_t varn_fc_autoneg_fiber(varn_hw* hw);
int32_t varn_fc_autoneg_backplane(varn_hw* hw);
int32_t varn_fc_autoneg_copper(varn_hw* hw);
bool varn_device_supports_autoneg_fc(varn_hw* hw);

}  // extern "C"
