// Admin-command wrappers of the 100-gigabit shared code that belong to no other area:
// firmware version, queue shutdown, PF context, MAC configuration and
// address, alternate RAM and the plain send.
#pragma once

#include <cstdint>

#include "merx_type.h"

extern "C" {

int32_t merx_aq_firmware_version(merx_hw* hw, merx_sq_cd* cd);
int32_t merx_aq_queue_shutdown(merx_hw* hw, merx_ctl_q_info* cq, bool unloading);
int32_t merx_aq_set_pf_context(merx_hw* hw, uint8_t pf_number, merx_sq_cd* cd);
int32_t merx_aq_mac_config(merx_hw* hw, uint16_t max_frame_size, merx_sq_cd* cd);
int32_t merx_aq_mac_address_read(merx_hw* hw, void* buffer, uint16_t buffer_size, merx_sq_cd* cd);
int32_t merx_aq_mac_address_write(merx_hw* hw, const uint8_t* address, uint8_t lport, uint8_t flags, merx_sq_cd* cd);
int32_t merx_aq_alt_ram_read(merx_hw* hw, uint32_t address0, uint32_t* value0, uint32_t address1, uint32_t* value1);
int32_t merx_adminq_send_cmd(merx_hw* hw, merx_aq_desc* desc, void* buffer, uint16_t buffer_size, merx_sq_cd* cd);

}  // extern "C"
