// Control queues of the 100-gigabit shared code: set-up and shutdown of the admin,
// mailbox and sideband queues, their rings and buffers, sending and receiving.
#pragma once

#include <cstdint>

#include "merx_type.h"

extern "C" {

// Gives C-linkage entry points at two levels. Functions that take a type find the queue record
// themselves, while those that take a record expect it to be prepared already, with its register
// offsets filled in as merx_init_ctrlq does. Calls returning int32_t report MERX_SUCCESS or an
// error code. A queue's entry counts and buffer sizes must be set before it is initialised, and it
// must be up before sending or receiving.
void merx_fill_dflt_direct_cmd_desc(merx_aq_desc* desc, uint16_t opcode);
merx_ctl_q_info* merx_ctl_q_record_of(merx_hw* hw, uint32_t type);
int32_t merx_init_ctrlq(merx_hw* hw, uint32_t type);
int32_t merx_shutdown_ctrlq(merx_hw* hw, uint32_t type);
int32_t merx_init_all_ctrlq(merx_hw* hw);
void merx_shutdown_all_ctrlq(merx_hw* hw);
int32_t merx_send_on_sq(merx_hw* hw, merx_ctl_q_info* cq, merx_aq_desc* desc, void* buffer, uint16_t buffer_size,
                        merx_sq_cd* cd);
int32_t merx_receive_event(merx_hw* hw, merx_ctl_q_info* cq, merx_rq_event_info* event, uint16_t* pending);
uint16_t merx_reclaim_sq(merx_hw* hw, merx_ctl_q_info* cq);
bool merx_sq_is_alive(merx_hw* hw, merx_ctl_q_info* cq);
void merx_write_sq_regs(merx_hw* hw, merx_ctl_q_info* cq);
void merx_write_rq_regs(merx_hw* hw, merx_ctl_q_info* cq);
// Covers the admin and sideband queues only; the mailbox needs its own merx_init_ctrlq call. Pair
// it with merx_teardown_all_ctrlq.
int32_t merx_setup_all_ctrlq(merx_hw* hw);
void merx_teardown_all_ctrlq(merx_hw* hw);
int32_t merx_init_sq(merx_hw* hw, merx_ctl_q_info* cq);
int32_t merx_init_rq(merx_hw* hw, merx_ctl_q_info* cq);
int32_t merx_alloc_sq_desc_ring(merx_hw* hw, merx_ctl_q_info* cq);
int32_t merx_alloc_rq_desc_ring(merx_hw* hw, merx_ctl_q_info* cq);
int32_t merx_alloc_sq_buffers(merx_hw* hw, merx_ctl_q_info* cq);
int32_t merx_alloc_rq_buffers(merx_hw* hw, merx_ctl_q_info* cq);
void merx_free_ring_desc(merx_hw* hw, merx_ctl_q_ring* ring);
int32_t merx_write_ring_regs(merx_hw* hw, merx_ctl_q_ring* ring, uint16_t entries);
bool merx_sq_is_done(merx_hw* hw, merx_ctl_q_info* cq);
void merx_ctrlq_locks_init(merx_ctl_q_info* cq);
void merx_ctrlq_locks_destroy(merx_ctl_q_info* cq);
void merx_adminq_init_regs(merx_hw* hw, merx_ctl_q_info* cq);
void merx_mailbox_init_regs(merx_hw* hw, merx_ctl_q_info* cq);
void merx_sb_init_regs(merx_hw* hw, merx_ctl_q_info* cq);
bool merx_ctl_q_init_regs(merx_hw* hw, merx_ctl_q_info* cq, uint32_t type);
// Expects a running admin queue and, on any error, returns with both of its rings shut down.
int32_t merx_init_check_adminq(merx_hw* hw);
bool merx_fw_api_verdict(merx_hw* hw);
void merx_dump_cq_desc(merx_hw* hw, const merx_aq_desc* desc, const void* buffer, uint16_t buffer_size);

}  // extern "C"
