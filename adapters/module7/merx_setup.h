// Device set-up of the 100-gigabit shared code: MAC type, initialisation and shutdown,
// resets, resource locks, capabilities, hardware resources, the PFA and the
// board part number, PHY types and link speeds, register defaults.
#pragma once

#include <cstdint>

#include "merx_type.h"

extern "C" {

int32_t merx_set_mac_type(merx_hw* hw);
int32_t merx_init_hw(merx_hw* hw);
void merx_shutdown_hw(merx_hw* hw);
int32_t merx_alloc_switch_info(merx_hw* hw);
void merx_free_switch_filters(merx_hw* hw);
int32_t merx_trigger_reset(merx_hw* hw, uint32_t kind);
int32_t merx_pf_sw_reset(merx_hw* hw);
int32_t merx_wait_reset_done(merx_hw* hw);
// The time goes through a pointer, so the command can hand a value back, whereas merx_acquire_res
// takes its limit by value, in milliseconds.
int32_t merx_aq_req_res(merx_hw* hw, uint16_t resource, uint16_t access, uint8_t sdp, uint32_t* timeout,
                        merx_sq_cd* cd);
int32_t merx_aq_release_res(merx_hw* hw, uint16_t resource, uint8_t sdp, merx_sq_cd* cd);
int32_t merx_acquire_res(merx_hw* hw, uint16_t resource, uint16_t access, uint32_t timeout_ms);
// Returns nothing, so a caller cannot learn here that a release failed; merx_aq_release_res
// returns a status.
void merx_release_res(merx_hw* hw, uint16_t resource);
int32_t merx_aq_list_caps(merx_hw* hw, void* buffer, uint16_t buffer_size, uint32_t* count, uint16_t opcode,
                          merx_sq_cd* cd);
int32_t merx_query_caps(merx_hw* hw, uint16_t opcode);
int32_t merx_read_all_caps(merx_hw* hw);
void merx_dump_caps(merx_hw* hw);
// One command serves both directions, and the opcode selects between allocating and freeing.
int32_t merx_aq_alloc_free_res(merx_hw* hw, uint16_t entries, void* buffer, uint16_t buffer_size, uint16_t opcode,
                               merx_sq_cd* cd);
// No array size is passed besides count, so ids needs room for count 16-bit entries.
int32_t merx_obtain_hw_res(merx_hw* hw, uint16_t type, uint16_t count, bool shared, uint16_t* ids);
int32_t merx_free_hw_res(merx_hw* hw, uint16_t type, uint16_t count, const uint16_t* ids);
int32_t merx_find_pfa_tlv(merx_hw* hw, uint16_t* position, uint16_t* length, uint16_t module_type);
int32_t merx_read_pba_text(merx_hw* hw, uint8_t* buffer, uint32_t buffer_size);
// The PHY types span two 64-bit words, so both halves must be passed, low first.
uint16_t merx_phy_type_to_link_speed(uint64_t low, uint64_t high);
void merx_link_speeds_to_phy_types(uint64_t* low, uint64_t* high, uint16_t speeds);
void merx_apply_register_defaults(merx_hw* hw);
void merx_init_rx_flex_profile(merx_hw* hw, uint32_t profile);
constexpr uint16_t MERX_RES_NVM = 1;
constexpr uint16_t MERX_RES_CHANGE_LOCK = 3;
constexpr uint16_t MERX_RES_GLOBAL_CONFIG = 4;
// Access modes share the type and some values of the resource ids above: MERX_RES_NVM and
// MERX_RES_READ are both 1. Swapped arguments therefore still compile; a write lock on the NVM
// passes 1 then 2, and the reverse order passes 2 then 1.
constexpr uint16_t MERX_RES_READ = 1;
constexpr uint16_t MERX_RES_WRITE = 2;

}  // extern "C"
