// The admin-queue engine of the 40-gigabit shared code: the three register
// sets as constexpr tables, the send and receive rings in DMA memory and
// their programming, the send with polled write-back, reclaim, the receive
// with re-arming, start-up with the firmware version handshake, shutdown,
// restart, the feature flags as a table of (MAC type, API) rules and the
// descriptor dump.
#pragma once

#include <cstdint>

#include "tosk_type.h"

// Register sets: PF, Tools (a second PF set a tool can own) and VF.
struct tosk_aq_register_set {
    uint32_t atq_bal, atq_bah, atq_len, atq_head, atq_tail;
    uint32_t arq_bal, arq_bah, arq_len, arq_head, arq_tail;
};
inline constexpr tosk_aq_register_set kToskPfAqRegisters = {0x80000, 0x80100, 0x80200, 0x80300, 0x80400,
                                                            0x80080, 0x80180, 0x80280, 0x80380, 0x80480};
inline constexpr tosk_aq_register_set kToskToolsAqRegisters = {0x80040, 0x80140, 0x80240, 0x80340, 0x80440,
                                                               0x800C0, 0x801C0, 0x802C0, 0x803C0, 0x804C0};
inline constexpr tosk_aq_register_set kToskVfAqRegisters = {0x7C00, 0x7800, 0x6800, 0x6400, 0x8400,
                                                            0x6C00, 0x6000, 0x8000, 0x7400, 0x7000};

#define TOSK_ASQ_CMD_TIMEOUT 500000u        // microseconds
#define TOSK_ASQ_CMD_TIMEOUT_SLOW 40000000u // FPGA and emulation devices
#define TOSK_ASQ_POLL_STEP 50u

extern "C" {

void tosk_aq_fill_direct_desc(tosk_aq_desc* desc, uint16_t opcode);
int32_t tosk_aq_start(tosk_hw* hw);
int32_t tosk_aq_stop(tosk_hw* hw);
int32_t tosk_asq_send_command(tosk_hw* hw, tosk_aq_desc* desc, void* buffer, uint16_t buffer_size,
                              tosk_asq_send_options* options);
int32_t tosk_aq_receive_event(tosk_hw* hw, tosk_arq_event_info* event, uint16_t* pending);
uint16_t tosk_asq_reclaim(tosk_hw* hw);
int32_t tosk_aq_restart_rings(tosk_hw* hw);
void tosk_aq_disable_queues(tosk_hw* hw);
void tosk_aq_dump_descriptor(tosk_hw* hw, uint32_t mask, const void* desc, const void* buffer, uint16_t buffer_len);
void tosk_aq_select_registers(tosk_hw* hw);
void tosk_aq_set_feature_flags(tosk_hw* hw);
int32_t tosk_asq_start(tosk_hw* hw);
int32_t tosk_arq_start(tosk_hw* hw);
int32_t tosk_asq_stop(tosk_hw* hw);
int32_t tosk_arq_stop(tosk_hw* hw);
// 1 when the admin send queue's length register has its enable bit.
uint8_t tosk_admin_send_queue_enabled(tosk_hw* hw);
// True when the firmware API is at least major.minor.
bool tosk_aq_api_at_least(const tosk_hw* hw, uint16_t major, uint16_t minor);

}  // extern "C"
