// The reduced 100-gigabit shared code's functions: its OS layer, the one
// admin queue, device set-up and resources, the NVM commands and the shadow
// RAM. Results are the family's shared-code statuses (merx_type.h).
#pragma once

#include <cstdint>

#include "solk_type.h"

extern "C" {

// ---- OS layer -----------------------------------------------------------------------------
uint32_t solk_rd32(solk_hw* hw, uint32_t offset);
// Goes through hw->back, so that handle must be in place before the first register access.
void solk_wr32(solk_hw* hw, uint32_t offset, uint32_t value);
// The mask has no effect on what is printed. Text is formatted into a 500-byte buffer, so anything
// past 499 characters is cut off.
void solk_debug_print(solk_hw* hw, uint32_t mask, const char* format, ...) __attribute__((format(printf, 3, 4)));
void solk_info_print(solk_hw* hw, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The extra argument is ignored. A null hw is accepted here and passed on as a null adapter
// handle.
void* solk_alloc_dma_mem(solk_hw* hw, solk_dma_mem* mem, uint64_t size, uint32_t extra);
void solk_free_dma_mem(solk_hw* hw, solk_dma_mem* mem);
void solk_memset(void* buffer, uint32_t value, uint32_t length, uint32_t type);
void solk_memcpy(void* destination, const void* source, uint32_t length, uint32_t type);
// Returns null when the allocation fails. Otherwise the copy is a separate heap block that the
// caller has to free.
void* solk_memdup(solk_hw* hw, const void* source, uint32_t length, uint32_t type);
void solk_init_list_head(solk_list_head* head);
bool solk_list_empty(const solk_list_head* head);
void solk_list_add_tail(solk_list_head* node, solk_list_head* head);
solk_list_head* solk_list_del(solk_list_head* node);
void solk_hlist_add_head(solk_hlist_node* node, solk_hlist_head* head);
void solk_hlist_del(solk_hlist_node* node);
uint32_t* solk_clear_word(uint32_t* word);
bool solk_word_is_zero(const uint32_t* word);
// These locks do not keep threads apart; a caller that uses one solk_hw from several threads needs
// its own exclusion.
void solk_init_lock(solk_lock* lock);
void solk_acquire_lock(solk_lock* lock);
void solk_release_lock(solk_lock* lock);
void solk_destroy_lock(solk_lock* lock);
// Returns success without looking at hw, which is why module 9's zaff_reset can call it with a
// null pointer.
int32_t solk_no_pf_reset(solk_hw* hw);

// ---- The admin queue ------------------------------------------------------------------------
void solk_adminq_init_regs(solk_hw* hw);
// Call this first, then add flags and parameters; the NVM commands OR their flags onto what it
// leaves.
void solk_fill_dflt_direct_cmd_desc(solk_aq_desc* desc, uint16_t opcode);
int32_t solk_init_adminq(solk_hw* hw, uint32_t type);
int32_t solk_shutdown_adminq(solk_hw* hw, uint32_t type);
int32_t solk_init_sq(solk_hw* hw, solk_ctl_q_info* cq);
int32_t solk_init_rq(solk_hw* hw, solk_ctl_q_info* cq);
int32_t solk_shutdown_sq(solk_hw* hw, solk_ctl_q_info* cq);
int32_t solk_shutdown_rq(solk_hw* hw, solk_ctl_q_info* cq);
int32_t solk_alloc_sq_desc_ring(solk_hw* hw, solk_ctl_q_info* cq);
int32_t solk_alloc_rq_desc_ring(solk_hw* hw, solk_ctl_q_info* cq);
int32_t solk_alloc_sq_bufs(solk_hw* hw, solk_ctl_q_info* cq);
int32_t solk_alloc_rq_bufs(solk_hw* hw, solk_ctl_q_info* cq);
void solk_free_sq_bufs(solk_hw* hw, solk_ctl_q_info* cq);
void solk_free_rq_bufs(solk_hw* hw, solk_ctl_q_info* cq);
void solk_free_sq_ring(solk_hw* hw, solk_ctl_q_info* cq);
void solk_free_rq_ring(solk_hw* hw, solk_ctl_q_info* cq);
int32_t solk_write_sq_regs(solk_hw* hw, solk_ctl_q_info* cq);
int32_t solk_write_rq_regs(solk_hw* hw, solk_ctl_q_info* cq);
uint16_t solk_reclaim_sq(solk_hw* hw, solk_ctl_q_info* cq);
bool solk_sq_is_done(solk_hw* hw, solk_ctl_q_info* cq);
bool solk_sq_is_alive(solk_hw* hw, solk_ctl_q_info* cq);
void solk_dump_cq_desc(solk_hw* hw, const solk_aq_desc* desc);
int32_t solk_send_on_sq(solk_hw* hw, solk_ctl_q_info* cq, solk_aq_desc* desc, void* buffer, uint16_t buffer_size,
                        solk_sq_cd* cd);
int32_t solk_receive_event(solk_hw* hw, solk_ctl_q_info* cq, solk_rq_event_info* event, uint16_t* pending);
// The descriptor carries both request and answer: the NVM commands read the checksum and the
// element count back from it after the call. The 16-bit size limits a buffer to 65,535 bytes.
int32_t solk_send_adminq_cmd(solk_hw* hw, solk_aq_desc* desc, void* buffer, uint16_t buffer_size, solk_sq_cd* cd);

// ---- Device set-up, resets, resources, firmware ------------------------------------------------
int32_t solk_set_mac_type(solk_hw* hw);
int32_t solk_init_hw(solk_hw* hw);
int32_t solk_trigger_reset(solk_hw* hw, uint32_t kind);
int32_t solk_wait_reset_done(solk_hw* hw);
int32_t solk_pf_sw_reset(solk_hw* hw);
int32_t solk_aq_req_res(solk_hw* hw, uint16_t resource, uint16_t access, uint8_t sdp, uint32_t* timeout,
                        solk_sq_cd* cd);
int32_t solk_aq_release_res(solk_hw* hw, uint16_t resource, uint8_t sdp, solk_sq_cd* cd);
// A successful call is to be paired with solk_release_res for the same resource. For the NVM, use
// solk_acquire_nvm instead, which respects the blank and owned states.
int32_t solk_acquire_res(solk_hw* hw, uint16_t resource, uint16_t access);
// Has no result, so a caller cannot learn from it whether the release went through.
void solk_release_res(solk_hw* hw, uint16_t resource);
int32_t solk_aq_queue_shutdown(solk_hw* hw, bool unloading);
int32_t solk_aq_driver_version(solk_hw* hw, const uint8_t* record);
int32_t solk_aq_firmware_version(solk_hw* hw);
int32_t solk_read_pba_text(solk_hw* hw, uint8_t* buffer, uint32_t size);

// ---- NVM ------------------------------------------------------------------------------------
int32_t solk_check_sr_bounds(solk_hw* hw, uint32_t offset, uint16_t words);
// Offset and length are in bytes, and the buffer must hold length bytes. An offset above 0xFFFFFF
// returns MERX_ERR_INVALID_PARAM without a command being sent.
int32_t solk_aq_read_nvm(solk_hw* hw, uint8_t module, uint32_t offset, uint16_t length, void* buffer, bool last,
                         solk_sq_cd* cd);
// Does not take the NVM resource itself. Set last on the final command of a run of updates.
int32_t solk_aq_update_nvm(solk_hw* hw, uint8_t module, uint32_t offset, uint16_t length, void* buffer, bool last,
                           solk_sq_cd* cd);
int32_t solk_aq_erase_nvm(solk_hw* hw, uint8_t module, solk_sq_cd* cd);
// Returns MERX_ERR_NVM_CHECKSUM when the command succeeded but the returned sum is wrong; other
// errors come from the queue.
int32_t solk_aq_nvm_checksum(solk_hw* hw, bool recalculate, solk_sq_cd* cd);
// element_count may be null when the caller has no use for the count.
int32_t solk_aq_read_nvm_cfg(solk_hw* hw, uint8_t flags, uint16_t field_id, void* buffer, uint16_t size,
                             uint16_t* element_count, solk_sq_cd* cd);
// Here element_count is an input placed in the descriptor, unlike the output pointer of the read.
int32_t solk_aq_write_nvm_cfg(solk_hw* hw, uint8_t flags, void* buffer, uint16_t size, uint16_t element_count,
                              solk_sq_cd* cd);
// Offset and count are in 16-bit words, while solk_aq_read_nvm beneath it counts bytes.
int32_t solk_read_sr_aq(solk_hw* hw, uint32_t offset, uint16_t words, uint16_t* data, bool last);
int32_t solk_read_sr_buf_aq(solk_hw* hw, uint16_t offset, uint16_t* words, uint16_t* data);
int32_t solk_read_sr_word_aq(solk_hw* hw, uint16_t offset, uint16_t* data);
int32_t solk_write_sr_aq(solk_hw* hw, uint32_t offset, uint16_t word, bool last);
// Sends the word without the last-command flag, so further writes are expected;
// solk_update_sr_checksum ends with a flagged one.
int32_t __solk_write_sr_word(solk_hw* hw, uint32_t offset, const uint16_t* data);
int32_t solk_read_sr_word(solk_hw* hw, uint16_t offset, uint16_t* data);
// For callers that do not hold the NVM resource, such as solk_init_nvm; with the resource in hand,
// use solk_read_sr_word.
int32_t solk_read_sr_word_locked(solk_hw* hw, uint16_t offset, uint16_t* data);
int32_t solk_read_sr_buf(solk_hw* hw, uint16_t offset, uint16_t* words, uint16_t* data);
// Requests read access. Call solk_release_nvm only after this has returned success.
int32_t solk_acquire_nvm(solk_hw* hw);
void solk_release_nvm(solk_hw* hw);
int32_t solk_calc_sr_checksum(solk_hw* hw, uint16_t* checksum);
// Checks the sum through the shared algorithm, whereas solk_nvm_validate_checksum has the device
// do it by command.
int32_t solk_validate_sr_checksum(solk_hw* hw, uint16_t* checksum);
// Takes no NVM resource around the calculation and the write, so the caller must see to that.
int32_t solk_update_sr_checksum(solk_hw* hw);
int32_t solk_nvm_validate_checksum(solk_hw* hw);
// A blank NVM is an error return, MERX_ERR_NVM_BLANK_MODE, and leaves the version fields unfilled.
int32_t solk_init_nvm(solk_hw* hw);

}  // extern "C"
