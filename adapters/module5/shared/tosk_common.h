// The first layer of the 40-gigabit shared code that runs when an adapter
// opens: the MAC type from the PCI IDs, port and PF number, the capability
// lists, the PF reset with its global-reset wait, the post-reset register
// set-up, MAC validation, the part number, filter control and the
// packet-type table check.
//
// The capability parse is one switch over the record ids, with the port count
// from the port-disable registers.
#pragma once

#include <cstdint>

#include "tosk_type.h"

#define TOSK_ERR_NVM_AUTOLOAD (-1)
#define TOSK_ERR_RESET_FAILED (-15)

// The capability lists of the firmware.
#define TOSK_CAPS_FUNCTION tosk_aqc_opc_list_func_capabilities
#define TOSK_CAPS_DEVICE tosk_aqc_opc_list_dev_capabilities

extern "C" {

// The MAC type of a vendor and device ID; TOSK_MAC_UNKNOWN for another vendor.
uint32_t tosk_mac_type_of_ids(uint16_t vendor_id, uint16_t device_id);
int32_t tosk_set_mac_type(tosk_hw* hw);
int32_t tosk_init_shared_code(tosk_hw* hw);
void tosk_parse_discover_capabilities(tosk_hw* hw, const void* records, uint32_t count, uint16_t list_type);
int32_t tosk_pf_reset(tosk_hw* hw);
int32_t tosk_poll_globr(tosk_hw* hw, uint32_t tries);
int32_t tosk_configure_hw(tosk_hw* hw);
int32_t tosk_validate_mac_addr(const uint8_t* address);
int32_t tosk_read_pba_string(tosk_hw* hw, uint8_t* buffer, uint32_t size);
int32_t tosk_validate_filter_control(tosk_hw* hw, const tosk_filter_control_settings* settings);
int32_t tosk_set_filter_control(tosk_hw* hw, const tosk_filter_control_settings* settings);
void tosk_internally_validate_ptype_table();

}  // extern "C"
