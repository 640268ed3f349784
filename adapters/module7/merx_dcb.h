// DCB of a 100-gigabit port: the LLDP and DCB admin commands, the
// translation between an LLDP MIB and the port's DCB records, the DCB
// start-up by the firmware agent's status, and the port's ETS answer with
// the update of the scheduler's TC nodes.
#pragma once

#include <cstdint>

#include "merx_type.h"

constexpr uint16_t merx_aqc_opc_get_lldp_mib = 0x0A00;
constexpr uint16_t merx_aqc_opc_lldp_mib_change = 0x0A01;
constexpr uint16_t merx_aqc_opc_lldp_add_tlv = 0x0A02;
constexpr uint16_t merx_aqc_opc_lldp_update_tlv = 0x0A03;
constexpr uint16_t merx_aqc_opc_lldp_remove_tlv = 0x0A04;
constexpr uint16_t merx_aqc_opc_start_lldp = 0x0A06;
constexpr uint16_t merx_aqc_opc_get_cee_dcb_cfg = 0x0A07;
constexpr uint16_t merx_aqc_opc_set_local_mib = 0x0A08;
constexpr uint16_t merx_aqc_opc_lldp_dcbx_agent = 0x0A09;
constexpr uint16_t merx_aqc_opc_pfc_ignore = 0x0301;
constexpr uint16_t merx_aqc_opc_query_pfc_mode = 0x0302;
constexpr uint16_t merx_aqc_opc_set_pfc_mode = 0x0303;
constexpr uint16_t merx_aqc_opc_set_dcb_params = 0x0306;
constexpr uint16_t merx_aqc_opc_query_port_ets = 0x040E;

constexpr uint32_t MERX_LLDPDU_SIZE = 1500;
constexpr uint32_t MERX_CEE_DCB_CFG_BYTES = 32;
constexpr uint32_t MERX_PORT_ETS_BYTES = 64;
constexpr uint32_t MERX_PRTDCB_GENS = 0x83020;  // bits 0-2: the firmware DCBX agent's status
constexpr uint8_t MERX_DCBX_STATUS_DIS = 7;
constexpr uint8_t MERX_DCBX_MODE_CEE = 1;
constexpr uint8_t MERX_DCBX_MODE_IEEE = 2;
constexpr uint8_t MERX_AQ_LLDP_MIB_LOCAL = 0;
constexpr uint8_t MERX_AQ_LLDP_MIB_REMOTE = 1;
constexpr uint8_t MERX_AQ_LLDP_MIB_LOCAL_NOT_WILLING = 2;
// Last admin-queue errors DCB reads: 1 the agent runs in software, 2 no
// remote peer or no CEE configuration.
constexpr uint32_t MERX_AQ_RC_EPERM = 1;
constexpr uint32_t MERX_AQ_RC_ENOENT = 2;

extern "C" {

// ---- Commands ---------------------------------------------------------------------------
int32_t merx_aq_get_lldp_mib(merx_hw* hw, uint8_t bridge_type, uint8_t mib_type, void* buffer, uint16_t buffer_size,
                             uint16_t* local_len, uint16_t* remote_len, merx_sq_cd* cd);
int32_t merx_aq_lldp_mib_change_events(merx_hw* hw, bool enable, merx_sq_cd* cd);
int32_t merx_aq_add_remove_lldp_tlv(merx_hw* hw, bool add, uint8_t bridge_type, void* buffer, uint16_t buffer_size,
                                    uint16_t tlv_len, uint16_t* mib_len, merx_sq_cd* cd);
int32_t merx_aq_update_lldp_tlv(merx_hw* hw, uint8_t bridge_type, void* buffer, uint16_t buffer_size,
                                uint16_t old_len, uint16_t new_len, uint16_t offset, uint16_t* mib_len,
                                merx_sq_cd* cd);
int32_t merx_aq_start_lldp(merx_hw* hw, bool persistent, merx_sq_cd* cd);
int32_t merx_aq_get_cee_dcb_config(merx_hw* hw, void* buffer, uint16_t buffer_size, merx_sq_cd* cd);
int32_t merx_aq_set_local_lldp_mib(merx_hw* hw, uint8_t mib_type, void* buffer, uint16_t buffer_size, merx_sq_cd* cd);
int32_t merx_aq_start_stop_dcbx_agent(merx_hw* hw, bool start, bool* started, merx_sq_cd* cd);
int32_t merx_aq_pfc_ignore(merx_hw* hw, uint8_t tc_bitmap, bool set, uint8_t* ignored, merx_sq_cd* cd);
int32_t merx_aq_query_pfc_mode(merx_hw* hw, uint8_t* mode, merx_sq_cd* cd);
int32_t merx_aq_set_pfc_mode(merx_hw* hw, uint8_t mode, uint8_t* applied, merx_sq_cd* cd);
int32_t merx_aq_set_dcb_parameters(merx_hw* hw, bool enable, merx_sq_cd* cd);
int32_t merx_aq_query_port_ets(merx_port_info* pi, void* buffer, uint16_t buffer_size, merx_sq_cd* cd);

// ---- Records and MIBs -------------------------------------------------------------------
// The MIB as the firmware returned it: a 14-byte Ethernet header, then
// TLVs; nothing at or beyond `mib_len` (at most 1500) is read.
int32_t merx_lldp_to_dcb_config(const uint8_t* mib, uint16_t mib_len, merx_dcbx_cfg* cfg);
void merx_dcb_config_to_lldp(uint8_t* buffer, uint16_t* len, const merx_dcbx_cfg* cfg);
uint8_t merx_get_dcbx_status(merx_hw* hw);
int32_t merx_aq_get_dcb_config(merx_hw* hw, uint8_t mib_type, uint8_t bridge_type, merx_dcbx_cfg* cfg);
int32_t merx_set_dcb_config(merx_port_info* pi);
int32_t merx_get_ieee_or_cee_dcb_config(merx_port_info* pi, uint8_t dcbx_mode);
int32_t merx_get_dcb_config(merx_port_info* pi);
int32_t merx_init_dcb(merx_hw* hw);
int32_t merx_cfg_lldp_mib_change(merx_hw* hw, bool enable);
int32_t merx_query_port_ets(merx_port_info* pi, void* buffer, uint16_t buffer_size, merx_sq_cd* cd);
int32_t merx_update_port_tc_tree(merx_port_info* pi, const void* ets_reply);

}  // extern "C"
