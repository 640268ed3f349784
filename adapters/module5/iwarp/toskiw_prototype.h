// The routines of the protocol engine's driver: support and object
// initialisation, the queue-pair and completion-queue layer, and the
// control queue pair with device initialisation.
#pragma once

#include <cstdint>

#include "iwarp/toskiw_type.h"

extern "C" {

// ---------------------------------------------------------------- support
void toskiw_list_init(toskiw_list_head* head);
// These names have C linkage, so the symbol holds no parameter types. A source file that defines
// one with other parameters and doesn't include this header would still link, and the mismatch
// would show only at run time. It also rules out overloads: a variant needs a name of its own.
bool toskiw_list_empty(const toskiw_list_head* head);
void toskiw_list_add_tail(toskiw_list_head* head, toskiw_list_head* entry);
// Takes the entry alone, so the caller needn't know which list the entry is on, and no head is
// passed that could be checked against it.
void toskiw_list_del(toskiw_list_head* entry);
toskiw_list_head* toskiw_list_remove_head(toskiw_list_head* head);

// The format attribute counts parameters from 1: the format string is the third and its arguments
// begin at the fourth. If a parameter is added before `format`, both numbers must move with it, or
// the compiler checks the wrong arguments. A 64-bit value needs a matching specifier such as
// PRIx64.
void toskiw_debug_print(toskiw_sc_dev* dev, uint32_t mask, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void toskiw_dump_buffer(toskiw_sc_dev* dev, uint32_t mask, const char* label, const void* buffer, uint32_t length);

// The size is 32 bits wide here but 64 bits in toskiw_allocate_dma_mem. A larger product computed
// in 64 bits is cut to its low 32 bits on the way in: 0x100000010 would arrive as 0x10.
int32_t toskiw_allocate_virt_mem(toskiw_hw* hw, tosk_virt_mem* mem, uint32_t size);
int32_t toskiw_free_virt_mem(toskiw_hw* hw, tosk_virt_mem* mem);
int32_t toskiw_allocate_dma_mem(toskiw_hw* hw, tosk_dma_mem* mem, uint64_t size, uint32_t alignment);
int32_t toskiw_free_dma_mem(toskiw_hw* hw, tosk_dma_mem* mem);

uint8_t toskiw_encode_size(uint32_t entries, uint8_t cqp_flag);
bool toskiw_cqp_ring_full(const toskiw_sc_cqp* cqp);

int32_t iwarp_pd_init(toskiw_sc_dev* dev, toskiw_sc_pd* pd, uint16_t pd_id);
int32_t toskiw_sc_ceq_init(toskiw_sc_ceq* ceq, toskiw_ceq_init_info* info);
int32_t toskiw_sc_aeq_init(toskiw_sc_aeq* aeq, toskiw_aeq_init_info* info);
int32_t toskiw_sc_ccq_init(toskiw_sc_cq* cq, toskiw_ccq_init_info* info);
int32_t toskiw_device_init_pestat(toskiw_pestat* stats);

// Hooks a full driver fills; here they do nothing and report success.
int32_t toskiw_cqp_sds_cmd(toskiw_sc_dev* dev, toskiw_update_sds_info* info);
// With the hooks doing nothing, a zero status doesn't show that the buffer was filled, so a caller
// can't take its contents as an answer on the strength of the status alone.
int32_t toskiw_vf_query_fpm_values(toskiw_sc_dev* dev, tosk_dma_mem* buffer, uint8_t hmc_fn_id);
int32_t toskiw_vf_commit_fpm_values(toskiw_sc_dev* dev, tosk_dma_mem* buffer, uint8_t hmc_fn_id);
int32_t toskiw_vf_alloc_query_fpm_buf(toskiw_sc_dev* dev, tosk_dma_mem* buffer);
int32_t toskiw_vf_manage_pble_bp_cmd(toskiw_sc_dev* dev, void* request);
int32_t toskiw_vchnl_vf_wait_response(toskiw_sc_dev* dev);
// Returns nothing, unlike the hooks around it, so its caller has no status to act on.
void toskiw_vchnl_pf_hmc_obj_range_cmd(toskiw_sc_dev* dev, void* command, uint8_t vf_hmc_fn_id);
int32_t toskiw_vchnl_pf_hmc_fcn_cmd(toskiw_sc_dev* dev, void* command);

// DMA memory, one little-endian qword at a time through the kernel module:
// the qword at base + offset rounded down to 8.
void toskiw_write_qword(void* base, uint32_t offset, uint64_t value);
// With a base aligned to 8, offset 12 rounds down to 8 and yields bytes 8 to 15, the same qword as
// offset 8. A field in the upper half of a qword therefore has to be shifted out by the caller,
// not addressed by its own offset.
uint64_t toskiw_read_qword(const void* base, uint32_t offset);

// The engine is handed handles in place of host addresses: an index and a
// generation into the table of live objects. A handle is found again only
// while its object is registered and its first word carries the signature
// asked for; 0 is never a handle.
uint32_t toskiw_handle_register(void* object);
// The result is untyped, and the signature is what ties it to a type: cast it only to the type
// whose signature was asked for. The generation in the handle keeps an old handle from finding a
// later object that has taken the same slot.
void* toskiw_handle_lookup(uint32_t handle, uint32_t signature);
// Release the handle before the object's memory is freed. A lookup checks the signature in the
// object's first word, so a handle still registered would make it read freed memory.
void toskiw_handle_release(uint32_t handle);
// The live object in slot `index` with that signature (a search over the
// table); nullptr where there is none.
void* toskiw_handle_object_at(uint32_t index, uint32_t signature);
uint32_t toskiw_handle_slots(void);

// ---------------------------------------------------------------- queue layer
int32_t toskiw_device_init_uk(toskiw_dev_uk* dev);
int32_t toskiw_qp_uk_init(toskiw_qp_uk* qp, toskiw_qp_uk_init_info* info);
int32_t toskiw_cq_uk_init(toskiw_cq_uk* cq, toskiw_cq_uk_init_info* info);
uint64_t* toskiw_qp_get_next_send_wqe(toskiw_qp_uk* qp, uint32_t* wqe_index, uint32_t wqe_size);
uint64_t* toskiw_qp_get_next_recv_wqe(toskiw_qp_uk* qp, uint32_t* wqe_index);
int32_t toskiw_sq_wqe_size_for_fragments(uint32_t fragments, uint32_t* wqe_size);
int32_t toskiw_rq_wqe_size_for_fragments(uint32_t fragments, uint32_t* wqe_size);
int32_t toskiw_wqe_size_for_inline_data(uint32_t length, uint32_t* wqe_size);
// The fragment count is 8 bits here and 32 bits in the two size routines above. A count of 256
// would be passed on as 0 with no error, so check the range before narrowing.
uint8_t toskiw_wqe_size_shift(uint32_t size, uint8_t fragments);
// The `extern` is needed even inside the braces of the linkage block. Without it this line would
// define the variable in each source file that includes the header, and the link would fail on
// duplicates.
extern uint32_t toskiw_nop_signature;

// ---------------------------------------------------------------- control path
int32_t toskiw_device_init(toskiw_sc_dev* dev, toskiw_device_init_info* info);
int32_t toskiw_sc_cqp_init(toskiw_sc_cqp* cqp, toskiw_cqp_init_info* info);
int32_t toskiw_sc_cqp_create(toskiw_sc_cqp* cqp, bool disable_pf_pm, uint16_t* maj_err, uint16_t* min_err);
void toskiw_sc_cqp_post_sq(toskiw_sc_cqp* cqp);
uint64_t* toskiw_sc_cqp_get_next_send_wqe(toskiw_sc_cqp* cqp, uint64_t scratch);
int32_t toskiw_sc_cqp_destroy(toskiw_sc_cqp* cqp);
int32_t toskiw_sc_poll_for_cqp_op_done(toskiw_sc_cqp* cqp, uint8_t opcode, toskiw_ccq_cqe_info* info);
int32_t toskiw_sc_ccq_get_cqe_info(toskiw_sc_cq* ccq, toskiw_ccq_cqe_info* info);
// `tail` and `count` have the same type, so calls with the two swapped compile without complaint.
int32_t toskiw_cqp_wait_tail(toskiw_sc_cqp* cqp, uint32_t tail, uint32_t count);
// The SD-update WQE on the CQP (never posted here: its callers post it).
int32_t toskiw_cqp_update_sds_wqe(toskiw_sc_cqp* cqp, toskiw_update_sds_info* info, uint64_t scratch);
int32_t toskiw_update_sds_noccq(toskiw_sc_dev* dev, toskiw_update_sds_info* info);
int32_t toskiw_update_sds_posted(toskiw_sc_dev* dev, toskiw_update_sds_info* info, uint64_t scratch);
// The physical address is passed as two 32-bit halves, low half first: 0x123456000 goes in as
// 0x23456000 and then 0x1. Four arguments in a row share one type, so the compiler can't catch a
// wrong order.
int32_t toskiw_hmc_sd_single(toskiw_sc_dev* dev, uint8_t hmc_fn_id, uint32_t pa_low, uint32_t pa_high,
                             uint32_t sd_index, uint32_t type, bool set);
int32_t toskiw_vchnl_vf_get_ver(toskiw_sc_dev* dev, uint32_t* version);
int32_t toskiw_vchnl_vf_get_hmc_fcn(toskiw_sc_dev* dev, uint16_t* hmc_fcn);
// The VF's engine statistics record (280 bytes) as its PF reads them.
int32_t toskiw_vchnl_vf_get_pe_stats(toskiw_sc_dev* dev, void* stats);

// Register access by the device's PF flag.
uint32_t toskiw_rd32(toskiw_sc_dev* dev, uint32_t pf_offset, uint32_t vf_offset);
// Both offsets are passed on each call and the device's PF flag decides which one counts. The
// value comes last, after two offsets of the same type.
void toskiw_wr32(toskiw_sc_dev* dev, uint32_t pf_offset, uint32_t vf_offset, uint32_t value);

// A const object at namespace scope has internal linkage by default, and `extern` is what makes
// these tables visible to other files. The file that defines a table must see this declaration
// first or repeat `extern`, or its definition stays private and the users of the table fail to
// link.
extern const toskiw_cqp_ops toskiw_iw_cqp_ops;
extern const toskiw_ccq_ops toskiw_iw_ccq_ops;
extern const toskiw_ceq_ops toskiw_iw_ceq_ops;
extern const toskiw_aeq_ops toskiw_iw_aeq_ops;
extern const toskiw_pd_ops toskiw_iw_pd_ops;
extern const toskiw_priv_qp_ops toskiw_iw_priv_qp_ops;
extern const toskiw_priv_cq_ops toskiw_iw_priv_cq_ops;
extern const toskiw_mr_ops toskiw_iw_mr_ops;
extern const toskiw_cqp_misc_ops toskiw_iw_cqp_misc_ops;
extern const toskiw_hmc_ops toskiw_iw_hmc_ops;
extern const toskiw_vf_cqp_ops toskiw_iw_vf_cqp_ops;

// ---------------------------------------------------------------- control WQEs
int32_t toskiw_sc_qp_init(toskiw_sc_qp* qp, toskiw_qp_init_info* info);
int32_t toskiw_sc_qp_create(toskiw_sc_qp* qp, toskiw_create_qp_info* info, uint64_t scratch, bool post);
int32_t toskiw_sc_qp_modify(toskiw_sc_qp* qp, toskiw_modify_qp_info* info, uint64_t scratch, bool post);
// The two flags and `post` are adjacent bools, and integers convert to bool silently, so check the
// order at each call by hand.
int32_t toskiw_sc_qp_destroy(toskiw_sc_qp* qp, uint64_t scratch, bool flag_g, bool flag_h, bool post);
int32_t toskiw_sc_qp_flush_wqes(toskiw_sc_qp* qp, toskiw_qp_flush_info* info, uint64_t scratch, bool post);
int32_t toskiw_sc_qp_upload_context(toskiw_sc_dev* dev, toskiw_upload_context_info* info, uint64_t scratch,
                                    bool post);
int32_t toskiw_sc_suspend_qp(toskiw_sc_cqp* cqp, toskiw_sc_qp* qp, uint64_t scratch);
int32_t toskiw_sc_resume_qp(toskiw_sc_cqp* cqp, toskiw_sc_qp* qp, uint64_t scratch);
int32_t toskiw_sc_qp_host_ctx(toskiw_sc_qp* qp, uint64_t* host_ctx, toskiw_qp_host_ctx_info* info);
int32_t toskiw_sc_qp_send_lsmm(toskiw_sc_qp* qp, uint64_t buffer_pa, uint32_t size, uint32_t stag);
int32_t toskiw_sc_qp_send_lsmm_nostag(toskiw_sc_qp* qp, uint64_t buffer_pa, uint32_t size);
int32_t toskiw_sc_qp_send_rtr(toskiw_sc_qp* qp, bool read);
int32_t toskiw_sc_mr_fast_register(toskiw_sc_qp* qp, toskiw_fast_reg_stag_info* info, bool post);
int32_t toskiw_sc_cq_modify(toskiw_sc_cq* cq, toskiw_modify_cq_info* info, uint64_t scratch, bool post);
int32_t toskiw_sc_cq_init(toskiw_sc_cq* cq, toskiw_cq_init_info* info);
int32_t toskiw_sc_cq_create(toskiw_sc_cq* cq, uint64_t scratch, bool check_overflow, bool post);
int32_t toskiw_sc_cq_destroy(toskiw_sc_cq* cq, uint64_t scratch, bool post);
// Takes the same type as toskiw_sc_cq_create, so the compiler can't tell which of the two kinds of
// queue a caller hands over.
int32_t toskiw_sc_ccq_create(toskiw_sc_cq* ccq, uint64_t scratch, bool check_overflow, bool post);
int32_t toskiw_sc_ccq_destroy(toskiw_sc_cq* ccq, uint64_t scratch, bool post);
int32_t toskiw_sc_ceq_create(toskiw_sc_ceq* ceq, uint64_t scratch, bool post);
int32_t toskiw_sc_cceq_create(toskiw_sc_ceq* ceq, uint64_t scratch);
int32_t toskiw_sc_ceq_destroy(toskiw_sc_ceq* ceq, uint64_t scratch, bool post);
int32_t toskiw_sc_aeq_create(toskiw_sc_aeq* aeq, uint64_t scratch, bool post);
int32_t toskiw_sc_aeq_destroy(toskiw_sc_aeq* aeq, uint64_t scratch, bool post);
int32_t toskiw_sc_alloc_stag(toskiw_sc_dev* dev, toskiw_allocate_stag_info* info, uint64_t scratch, bool post);
int32_t toskiw_sc_mr_reg_non_shared(toskiw_sc_dev* dev, toskiw_reg_ns_stag_info* info, uint64_t scratch,
                                    bool post);
int32_t toskiw_sc_mr_reg_shared(toskiw_sc_dev* dev, toskiw_register_shared_stag* info, uint64_t scratch,
                                bool post);
int32_t toskiw_sc_dealloc_stag(toskiw_sc_dev* dev, toskiw_dealloc_stag_info* info, uint64_t scratch, bool post);
// Here `scratch` comes before the index, while the calls that take an info structure have it
// after. Swapping the two still compiles and cuts the 64-bit scratch value to 32 bits.
int32_t toskiw_sc_query_stag(toskiw_sc_dev* dev, uint64_t scratch, uint32_t stag_index, bool post);
int32_t toskiw_sc_mw_alloc(toskiw_sc_dev* dev, uint64_t scratch, uint32_t stag_index, uint16_t pd_id, bool post);
int32_t toskiw_sc_add_arp_cache_entry(toskiw_sc_cqp* cqp, toskiw_add_arp_cache_entry_info* info, uint64_t scratch,
                                      bool post);
int32_t toskiw_sc_del_arp_cache_entry(toskiw_sc_cqp* cqp, uint64_t scratch, uint16_t arp_index, bool post);
int32_t toskiw_sc_query_arp_cache_entry(toskiw_sc_cqp* cqp, uint64_t scratch, uint16_t arp_index, bool post);
int32_t toskiw_sc_manage_apbvt_entry(toskiw_sc_cqp* cqp, toskiw_apbvt_info* info, uint64_t scratch, bool post);
int32_t toskiw_sc_manage_qhash_table_entry(toskiw_sc_cqp* cqp, toskiw_qhash_table_info* info, uint64_t scratch,
                                           bool post);
int32_t toskiw_sc_alloc_local_mac_ipaddr_entry(toskiw_sc_cqp* cqp, uint64_t scratch, bool post);
int32_t toskiw_sc_add_local_mac_ipaddr_entry(toskiw_sc_cqp* cqp, toskiw_local_mac_ipaddr_entry_info* info,
                                             uint64_t scratch, bool post);
int32_t toskiw_sc_del_local_mac_ipaddr_entry(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t entry_index, uint8_t flag,
                                             bool post);
int32_t toskiw_sc_cqp_nop(toskiw_sc_cqp* cqp, uint64_t scratch, bool post);
int32_t toskiw_sc_manage_push_page(toskiw_sc_cqp* cqp, toskiw_manage_push_page_info* info, uint64_t scratch,
                                   bool post);
int32_t toskiw_sc_manage_hmc_pm_func_table(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t vf_index, bool flag_f,
                                           bool post);
// `post` and `wait_type` convert to each other silently: a wait type of 2 passed in the place of
// `post` becomes true.
int32_t toskiw_sc_query_fpm_values(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t hmc_fn_id, tosk_dma_mem* buffer,
                                   bool post, uint8_t wait_type);
int32_t toskiw_sc_commit_fpm_values(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t hmc_fn_id, tosk_dma_mem* buffer,
                                    bool post, uint8_t wait_type);
int32_t toskiw_sc_static_hmc_pages_allocated(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t hmc_fn_id, bool post,
                                             bool poll_registers);
int32_t toskiw_sc_set_hmc_resource_profile(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t profile, uint8_t vf_count,
                                           bool post, bool poll_registers);

// ---------------------------------------------------------------- function private memory
toskiw_vfdev* toskiw_find_vf_dev(toskiw_sc_dev* dev, uint8_t hmc_fn_id);
toskiw_hmc_info* toskiw_find_vf_hmc_info(toskiw_sc_dev* dev, uint8_t hmc_fn_id);
int32_t toskiw_sc_init_iw_hmc(toskiw_sc_dev* dev, uint8_t hmc_fn_id);
int32_t toskiw_sc_parse_fpm_query_buf(uint64_t* buf, toskiw_hmc_info* info, toskiw_fpm_extra_values* extra);
int32_t toskiw_sc_configure_iw_fpm(toskiw_sc_dev* dev, uint8_t hmc_fn_id);
int32_t toskiw_sc_parse_fpm_commit_buf(uint64_t* buf, toskiw_hmc_obj_info* objects);
int32_t toskiw_config_fpm_values(toskiw_sc_dev* dev, uint32_t qp_count);
int32_t toskiw_pf_init_vfhmc(toskiw_sc_dev* dev, uint8_t vf_hmc_fn_id, uint32_t* counts);

// ---------------------------------------------------------------- statistics
void toskiw_hw_stat_init(toskiw_pestat* stats, uint8_t index, toskiw_hw* hw, uint8_t is_pf);
// Run toskiw_hw_stat_init first: it sets the register offsets and takes the current readings as
// the baseline, but leaves the totals as they are, so start from a zeroed record. A last reading
// of 100 and a new one of 130 add 30 to the total. An index out of range returns without writing
// `*value`. No lock is taken, so callers must keep reads of one record from overlapping.
void toskiw_hw_stat_read_32(toskiw_pestat* stats, uint32_t index, uint64_t* value);
// Counter 0 of PF function 3 is at 0x10200 + 8 * 3 = 0x10218, or 0x18218 for a VF. Its dwords at
// 0x10218 and 0x1021C are joined, the second shifted up by 32. Counter 15 keeps offset 0 instead
// of gaining 8 per function, because a nonzero offset would pass for a register; its stored total
// is returned with no read.
void toskiw_hw_stat_read_64(toskiw_pestat* stats, uint32_t index, uint64_t* value);
// `values` must have room for 35 entries, which is 280 bytes. The 32-bit counters fill slots 0 to
// 8 and the 64-bit ones follow from slot 9, so 64-bit counter 2 lands in slot 11. Each call also
// moves the totals and the last readings forward.
void toskiw_hw_stat_read_all(toskiw_pestat* stats, uint64_t* values);
// Runs a full read into a local array and drops it; what remains is the updated totals. A wrap is
// noticed only when a reading is below the one before, so this has to run often enough that no
// counter wraps and climbs past its earlier value between two reads.
void toskiw_hw_stat_refresh_all(toskiw_pestat* stats);

// ---------------------------------------------------------------- host memory cache
int32_t toskiw_hmc_add_sd_entry(toskiw_hw* hw, toskiw_hmc_info* info, uint32_t sd_index, uint32_t type,
                                uint64_t size);
int32_t toskiw_hmc_add_pd_entry(toskiw_hw* hw, toskiw_hmc_info* info, uint32_t pd_index, tosk_dma_mem* page);
int32_t toskiw_hmc_remove_pd_entry(toskiw_hw* hw, toskiw_hmc_info* info, uint32_t pd_index, bool is_pf);
// Has the same signature as toskiw_hmc_release_sd_paged, so only the caller's knowledge of the
// entry's kind picks the right one.
int32_t toskiw_hmc_release_sd_direct(toskiw_hmc_info* info, uint32_t sd_index);
int32_t toskiw_hmc_release_sd_paged(toskiw_hmc_info* info, uint32_t sd_index);
int32_t toskiw_hmc_sd_grp(toskiw_sc_dev* dev, toskiw_hmc_info* info, uint32_t sd_index, uint32_t count, bool set);
int32_t toskiw_hmc_finish_create_sd_reg(toskiw_sc_dev* dev, toskiw_hmc_create_obj_info* info);
int32_t toskiw_finish_del_sd_reg(toskiw_sc_dev* dev, toskiw_hmc_del_obj_info* info);
int32_t toskiw_sc_create_hmc_obj(toskiw_sc_dev* dev, toskiw_hmc_create_obj_info* info);
int32_t toskiw_sc_del_hmc_obj(toskiw_sc_dev* dev, toskiw_hmc_del_obj_info* info);
// A VF device's requests to its PF for a range of HMC objects.
int32_t toskiw_vchnl_vf_add_hmc_objs(toskiw_sc_dev* dev, uint32_t type, uint32_t start, uint32_t count);
// Type, start and count share one type, so a call with them in the wrong order still compiles.
int32_t toskiw_vchnl_vf_del_hmc_obj(toskiw_sc_dev* dev, uint32_t type, uint32_t start, uint32_t count);

// ---------------------------------------------------------------- page-list pool
int32_t toskiw_sc_pf_hmc_init_pble(toskiw_sc_dev* dev);
int32_t toskiw_sc_pf_hmc_alloc_pble(toskiw_sc_dev* dev, uint32_t chunk_type, uint32_t* chunk_index);
int32_t toskiw_sc_pfvf_hmc_free_pble(toskiw_sc_dev* dev, uint32_t chunk_type, uint32_t chunk_index);
int32_t toskiw_pf_hmc_delete_pble_objects(toskiw_sc_dev* dev, uint8_t hmc_fn_id);
// The address is written as a 64-bit integer, not a pointer, so the caller has to cast it before
// use.
int32_t toskiw_sc_pf_hmc_pble_get_va(toskiw_sc_dev* dev, uint32_t chunk_type, uint32_t chunk_index, uint64_t* va);
int32_t toskiw_sc_pf_hmc_pble_get_first_fpm_idx(toskiw_sc_dev* dev, uint32_t chunk_type, uint32_t chunk_index,
                                                uint32_t* first_fpm_idx);
int32_t toskiw_pf_hmc_add_bp_for_pble(toskiw_sc_dev* dev, uint8_t hmc_fn_id, uint32_t chunk_type);
// Two of the three outputs are `uint32_t*`: the first FPM index comes before the address and the
// chunk index after it. Swapped, they compile and leave each number in the other's variable.
int32_t toskiw_vf_hmc_alloc_pble(toskiw_sc_dev* dev, uint32_t chunk_type, uint32_t* first_fpm_idx, uint64_t* va,
                                 uint32_t* chunk_index);
int32_t toskiw_vf_hmc_add_bp(toskiw_sc_dev* dev, toskiw_vf_pble_bp* bp, uint32_t sd_type, uint32_t chunk_type,
                             uint32_t* pd_sd_index);
// Returns no status, so a caller can't learn from it whether anything was freed.
void toskiw_vf_free_pbl_chunk_bp(toskiw_sc_dev* dev);
int32_t toskiw_pf_configure_vf_bp_for_pbles(toskiw_sc_dev* dev, uint8_t hmc_fn_id, uint32_t sd_type, uint32_t index,
                                            uint64_t pa);
int32_t toskiw_pf_unconfigure_vf_pble_bp(toskiw_sc_dev* dev, uint8_t hmc_fn_id);

// ---------------------------------------------------------------- event queues and deferred commands
toskiw_sc_cq* toskiw_sc_process_ceq(toskiw_sc_dev* dev, toskiw_sc_ceq* ceq);
int32_t toskiw_sc_get_next_aeqe(toskiw_sc_aeq* aeq, toskiw_aeqe_info* info);
int32_t toskiw_sc_repost_aeq_entries(toskiw_sc_dev* dev, uint32_t count);
void toskiw_sc_ccq_arm(toskiw_sc_cq* ccq);
int32_t toskiw_cqp_run_cmd(toskiw_sc_dev* dev, toskiw_cqp_cmd_info* command);
int32_t toskiw_cqp_submit_cmd(toskiw_sc_dev* dev, toskiw_cqp_cmd_info* command);
int32_t toskiw_cqp_run_deferred_cmds(toskiw_sc_dev* dev);
void toskiw_sc_preset_pe_registers(toskiw_sc_dev* dev);

// ---------------------------------------------------------------- VF page lists and virtual channel
int32_t toskiw_sc_manage_vf_pble_bp(toskiw_sc_cqp* cqp, toskiw_manage_vf_pble_info* info, uint64_t scratch,
                                    bool post);
// Gives a VF request (at bytes 8-11) the id its answer will carry back.
void toskiw_vchnl_put_request_id(uint8_t* message);
// Sends a VF request of `length` bytes to the PF; a failed send is logged
// under `name` (after its send step's line, for the requests that have one)
// and its status returned.
int32_t toskiw_vchnl_vf_send(toskiw_sc_dev* dev, uint8_t* message, uint16_t length, const char* name);
// The length is 16 bits, so a message can be described only up to 65535 bytes; a larger length
// would be cut silently. toskiw_vchnl_recv_vf has the same parameters, so the compiler accepts
// either in place of the other.
int32_t toskiw_vchnl_recv_pf(toskiw_sc_dev* dev, uint32_t vf_id, uint8_t* message, uint16_t length);
int32_t toskiw_vchnl_recv_vf(toskiw_sc_dev* dev, uint32_t vf_id, uint8_t* message, uint16_t length);
// With C linkage this name is used as it stands across the whole program, and it lacks the
// `toskiw_` prefix that most names here have. Another library that exports the same name would
// clash with it at link time.
void vchnl_pf_hmc_fcn_done(toskiw_sc_dev* dev, toskiw_vfdev* vf, toskiw_ccq_cqe_info* completion);
void vchnl_pf_add_hmc_obj_done(toskiw_vfdev* vf);
void vchnl_pf_del_hmc_obj_done(toskiw_vfdev* vf);

}  // extern "C"
