// The records of the 40-gigabit protocol engine's driver: the device, the
// control queue pair and its completion queue, the event queues, and the
// queue-pair and completion-queue layer that posts and polls the data path.
// Everything here lives in the library's memory; what the engine reads and
// writes (rings, host contexts, shadow areas) is DMA memory the records point
// to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/tosk_type.h"
#include "vek_base.h"

// Results: 0 or a small negative code.
#define TOSKIW_OK 0
#define TOSKIW_ERR_MEMORY (-5)
#define TOSKIW_ERR_NO_MEMORY (-9)
#define TOSKIW_ERR_BAD_PTR (-10)
#define TOSKIW_ERR_INVALID_CEQ_ID (-14)
#define TOSKIW_ERR_INVALID_SIZE (-16)
#define TOSKIW_ERR_LENGTH_TOO_LARGE (-19)
#define TOSKIW_ERR_QP_NO_ROOM (-20)
#define TOSKIW_ERR_TOO_MANY_FRAGMENTS (-21)
#define TOSKIW_ERR_QUEUE_EMPTY (-22)
#define TOSKIW_ERR_INLINE_TOO_LONG (-26)
#define TOSKIW_ERR_TIMEOUT (-27)
#define TOSKIW_ERR_CQP_COMPL_ERROR (-29)
#define TOSKIW_ERR_INVALID_PBLE_INDEX (-34)
#define TOSKIW_ERR_NO_QUEUE (-44)
#define TOSKIW_ERR_DOORBELL_NOT_ENABLED (-47)
#define TOSKIW_ERR_RING_FULL (-51)
#define TOSKIW_ERR_NO_REMOTE_STAG (-66)

// The shared code's debug category: every message prints under it.
#define TOSKIW_DEBUG_CATEGORY 0x40u
// The mask the WQE builders hand the dump hook.
#define TOSKIW_DEBUG_WQE 0x1000u

// One signature per object kind; an object is valid only while its first
// word carries its kind's value.
#define TOSKIW_SIG_DEVICE 0x44564957u
#define TOSKIW_SIG_CQP 0x50514357u
#define TOSKIW_SIG_QP 0x50514957u
#define TOSKIW_SIG_CQ 0x51434957u
#define TOSKIW_SIG_CEQ 0x51454357u
#define TOSKIW_SIG_AEQ 0x51454157u
#define TOSKIW_SIG_PD 0x44504957u
#define TOSKIW_SIG_HMC 0x434D4857u
#define TOSKIW_SIG_SRQ 0x51525357u

// The control CQ's type.
#define TOSKIW_CQ_TYPE_CCQ 4u
// The object-table index of the page-list entries.
#define TOSKIW_HMC_IW_PBLE 14u
#define TOSKIW_HMC_OBJECT_TYPES 15u

// Polled waits: attempts of 10 microseconds each.
#define TOSKIW_POLL_ATTEMPTS 100001u
#define TOSKIW_POLL_WAIT_US 10u

// The signature every padding NOP carries starts here and counts up.
#define TOSKIW_NOP_SIGNATURE_START 0x55550000u

// Opcodes of the send queue.
#define TOSKIWQP_OP_RDMA_WRITE 0u
#define TOSKIWQP_OP_RDMA_READ 1u
#define TOSKIWQP_OP_RDMA_SEND 3u
#define TOSKIWQP_OP_RDMA_RECEIVE 7u
#define TOSKIWQP_OP_BIND_MW 8u
#define TOSKIWQP_OP_LOCAL_INVALIDATE 10u
#define TOSKIWQP_OP_RDMA_READ_LOC_INV 11u
#define TOSKIWQP_OP_NOP 12u

// Control-queue registers (PF, VF).
#define TOSKIW_CQPDB_PF 0x8000u
#define TOSKIW_CQPDB_VF 0xBC00u
#define TOSKIW_CQPTAIL_PF 0x8080u
#define TOSKIW_CQPTAIL_VF 0xA000u
#define TOSKIW_CCQPSTATUS_PF 0x8100u
#define TOSKIW_CCQPSTATUS_VF 0xB800u
#define TOSKIW_CCQPLOW_PF 0x8180u
#define TOSKIW_CCQPLOW_VF 0xAC00u
#define TOSKIW_CCQPHIGH_PF 0x8200u
#define TOSKIW_CCQPHIGH_VF 0x9800u
#define TOSKIW_CQPERRCODES_PF 0x8880u
#define TOSKIW_CQPERRCODES_VF 0x9C00u
#define TOSKIW_PCIE_BAR_CONTROL 0xBE484u
// Where the engine's doorbell page sits in BAR0.
#define TOSKIW_DOORBELL_PF_OFFSET 0x3F0000u
#define TOSKIW_DOORBELL_VF_OFFSET 0x10000u

// Opcodes the control-path waits name.
#define TOSKIW_CQP_OP_CREATE_CQ 0x03u
#define TOSKIW_CQP_OP_MANAGE_HMC_PM_FUNC_TABLE 0x15u
#define TOSKIW_CQP_OP_CREATE_CEQ 0x16u
#define TOSKIW_CQP_OP_DESTROY_CEQ 0x18u
#define TOSKIW_CQP_OP_CREATE_AEQ 0x19u
#define TOSKIW_CQP_OP_DESTROY_AEQ 0x1Bu
#define TOSKIW_CQP_OP_QUERY_FPM_VALUES 0x20u
#define TOSKIW_CQP_OP_COMMIT_FPM_VALUES 0x21u
#define TOSKIW_CQP_OP_UPDATE_PE_SDS 0x1Fu
#define TOSKIW_CQP_OP_NOP 0x24u

// Virtual-channel opcodes a VF device asks with.
#define TOSKIW_VCHNL_OP_GET_VER 0u
#define TOSKIW_VCHNL_OP_GET_HMC_FCN 1u
#define TOSKIW_VCHNL_OP_GET_STATS 4u
#define TOSKIW_VCHNL_MESSAGE_BYTES 296u

struct toskiw_sc_dev;
struct toskiw_qp_uk;
struct toskiw_fpm_extra_values;
struct toskiw_cq_uk;

// ---------------------------------------------------------------- lists

struct toskiw_list_head {
    toskiw_list_head* next;
    toskiw_list_head* prev;
};

// ---------------------------------------------------------------- hardware record

// The first word is the register base, the second the adapter through which
// every register is reached.
struct toskiw_hw {
    volatile uint8_t* hw_addr;
    VEK_ADAPTER_HANDLE back;
    // The device's own HMC function: a PD it adds for that function needs no
    // VF invalidation.
    uint8_t hmc_fn_id;
};

struct toskiw_ring {
    uint32_t head;
    uint32_t tail;
    uint32_t size;
};

// ---------------------------------------------------------------- queue layer

struct toskiw_sge {
    uint64_t tag_off;
    uint32_t len;
    uint32_t stag;
};

struct toskiw_post_rq_info {
    uint64_t wr_id;
    toskiw_sge* sg_list;
    uint32_t num_sges;
};

struct toskiw_remote_addr {
    uint64_t tag_off;
    uint32_t len;
    uint32_t stag;
};

struct toskiw_post_send {
    toskiw_sge* sg_list;
    uint8_t num_sges;
};

struct toskiw_rdma_write {
    toskiw_sge* lo_sg_list;
    uint8_t num_lo_sges;
    toskiw_remote_addr rem_addr;
};

struct toskiw_rdma_read {
    toskiw_sge lo_addr;
    toskiw_remote_addr rem_addr;
};

struct toskiw_post_inline_send {
    const void* data;
    uint32_t len;
};

struct toskiw_inline_rdma_write {
    const void* data;
    uint32_t len;
    toskiw_remote_addr rem_addr;
};

struct toskiw_inv_local_stag {
    uint32_t target_stag;
};

struct toskiw_bind_window {
    uint32_t mr_stag;
    uint64_t bind_length;
    uint32_t va;
    uint32_t addressing_type;
    uint8_t enable_reads;
    uint8_t enable_writes;
    uint32_t mw_stag;
};

struct toskiw_post_sq_info {
    uint64_t wr_id;
    uint8_t op_type;
    uint8_t signaled;
    uint8_t read_fence;
    uint8_t local_fence;
    union {
        toskiw_post_send send;
        toskiw_rdma_write rdma_write;
        toskiw_rdma_read rdma_read;
        toskiw_post_inline_send inline_send;
        toskiw_inline_rdma_write inline_rdma_write;
        toskiw_inv_local_stag inv_local_stag;
        toskiw_bind_window bind_window;
    } op;
};

struct toskiw_cq_poll_info {
    uint64_t wr_id;
    toskiw_qp_uk* qp_handle;
    uint32_t bytes_xfered;
    uint32_t tcp_seq_num;
    uint32_t qp_id;
    uint32_t inv_stag;
    uint32_t comp_status;  // 0 success, 1 error
    uint16_t major_err;
    uint16_t minor_err;
    uint8_t op_type;
    uint8_t stag_invalid_set;
    uint8_t push_dropped;
    uint8_t error;
    uint8_t is_srq;
    uint8_t solicited_event;
};

struct toskiw_qp_uk_ops {
    int32_t (*qp_post_wr)(toskiw_qp_uk* qp);
    int32_t (*qp_ring_push_db)(toskiw_qp_uk* qp, uint32_t wqe_index);
    int32_t (*rdma_write)(toskiw_qp_uk* qp, toskiw_post_sq_info* info, bool post);
    int32_t (*rdma_read)(toskiw_qp_uk* qp, toskiw_post_sq_info* info, bool inv_stag, bool post);
    int32_t (*send)(toskiw_qp_uk* qp, toskiw_post_sq_info* info, uint32_t stag_to_inv, bool post);
    int32_t (*inline_rdma_write)(toskiw_qp_uk* qp, toskiw_post_sq_info* info, bool post);
    int32_t (*inline_send)(toskiw_qp_uk* qp, toskiw_post_sq_info* info, uint32_t stag_to_inv, bool post);
    int32_t (*stag_local_invalidate)(toskiw_qp_uk* qp, toskiw_post_sq_info* info, bool post);
    int32_t (*mw_bind)(toskiw_qp_uk* qp, toskiw_post_sq_info* info, bool post);
    int32_t (*post_receive)(toskiw_qp_uk* qp, toskiw_post_rq_info* info);
    int32_t (*post_nop)(toskiw_qp_uk* qp, uint64_t wr_id, bool signaled, bool post);
};

// `handle` is what the engine is handed in place of the record's address
// (completion contexts): an index and generation into the table of live
// objects, found again and checked before use.
struct toskiw_qp_uk {
    uint32_t signature;
    uint64_t* sq_base;  // DMA memory, 32-byte slots
    uint64_t* rq_base;
    volatile uint32_t* wqe_alloc_reg;
    uint64_t* sq_wrtrk_array;
    uint64_t* rq_wrid_array;
    uint64_t* shadow_area;  // DMA memory
    volatile uint32_t* push_db;
    uint64_t* push_wqe;
    toskiw_ring sq_ring;
    toskiw_ring rq_ring;
    toskiw_ring initial_ring;
    uint32_t qp_id;
    uint32_t sq_size;
    uint32_t rq_size;
    toskiw_qp_uk_ops ops;
    uint8_t use_srq;
    uint8_t swqe_polarity;
    uint8_t swqe_polarity_deferred;
    uint8_t rwqe_polarity;
    uint8_t rq_wqe_size;
    uint8_t rq_wqe_size_multiplier;
    uint8_t max_sq_frag_cnt;
    uint8_t max_rq_frag_cnt;
    uint32_t handle;
};

struct toskiw_qp_uk_init_info {
    uint64_t* sq;
    uint64_t* rq;
    volatile uint32_t* wqe_alloc_reg;
    uint64_t* shadow_area;
    uint64_t* sq_wrtrk_array;
    uint64_t* rq_wrid_array;
    volatile uint32_t* push_db;
    uint64_t* push_wqe;
    uint32_t qp_id;
    uint32_t sq_size;
    uint32_t rq_size;
    uint8_t max_sq_frag_cnt;
    uint8_t max_rq_frag_cnt;
};

struct toskiw_cq_uk_ops {
    int32_t (*cq_request_notification)(toskiw_cq_uk* cq, uint32_t notify_type);
    int32_t (*poll_completion)(toskiw_cq_uk* cq, toskiw_cq_poll_info* info, bool post_cq);
    int32_t (*cq_post_entries)(toskiw_cq_uk* cq, uint8_t count);
    int32_t (*clean_cq)(toskiw_qp_uk* queue, toskiw_cq_uk* cq);
};

struct toskiw_cq_uk {
    uint32_t signature;
    uint64_t* cq_base;  // DMA memory
    volatile uint32_t* cqe_alloc_reg;
    uint64_t* shadow_area;  // DMA memory
    uint32_t cq_id;
    uint32_t cq_size;
    toskiw_ring cq_ring;
    uint8_t polarity;
    uint8_t avoid_mem_cflct;  // 64-byte entries
    toskiw_cq_uk_ops ops;
};

struct toskiw_cq_uk_init_info {
    volatile uint32_t* cqe_alloc_reg;
    uint64_t* cq_base;
    uint64_t* shadow_area;
    uint32_t cq_size;
    uint32_t cq_id;
    uint8_t avoid_mem_cflct;
};

// A shared receive queue: nothing here creates one, the poll only reads it.
struct toskiw_srq_uk {
    uint32_t signature;
    uint64_t* srq_base;  // DMA memory
    uint64_t* srq_wrid_array;
    uint64_t* srq_cookie_array;  // cleared per completion
    toskiw_ring srq_ring;
    uint32_t wqe_size;  // bytes
    uint32_t handle;
};

struct toskiw_dev_uk_ops {
    int32_t (*cq_uk_init)(toskiw_cq_uk* cq, toskiw_cq_uk_init_info* info);
    int32_t (*qp_uk_init)(toskiw_qp_uk* qp, toskiw_qp_uk_init_info* info);
};

struct toskiw_dev_uk {
    uint32_t signature;
    toskiw_dev_uk_ops ops_uk;
};

// ---------------------------------------------------------------- HMC information

struct toskiw_hmc_obj_info {
    uint64_t base;
    uint32_t max_cnt;
    uint32_t cnt;
    uint64_t size;
};

struct toskiw_hmc_info {
    uint32_t signature;
    uint8_t hmc_fn_id;
    uint16_t first_sd_index;
    toskiw_hmc_obj_info* hmc_obj;
    tosk_virt_mem sd_table_mem;
    uint32_t sd_cnt;
    uint32_t sd_use_cnt;
    void* sd_entry;
    uint16_t sd_indexes[4096];
};

// ---------------------------------------------------------------- statistics block

#define TOSKIW_STAT_COUNTERS_32 9u
#define TOSKIW_STAT_COUNTERS_64 26u
#define TOSKIW_STAT_COUNTERS (TOSKIW_STAT_COUNTERS_32 + TOSKIW_STAT_COUNTERS_64)

struct toskiw_pestat;

struct toskiw_pestat_ops {
    void (*init)(toskiw_pestat* stats, uint8_t index, toskiw_hw* hw, uint8_t is_pf);
    void (*read_32)(toskiw_pestat* stats, uint32_t index, uint64_t* value);
    void (*read_64)(toskiw_pestat* stats, uint32_t index, uint64_t* value);
    void (*read_all)(toskiw_pestat* stats, uint64_t* values);
    void (*refresh_all)(toskiw_pestat* stats);
};

// The engine's counters of one function: what has been accumulated since
// the block was initialised, the raw value each counter had at its last
// read (so the next read adds only what it moved), and where each counter
// sits in the register space.
struct toskiw_pestat {
    uint32_t signature;
    toskiw_hw* hw;
    toskiw_pestat_ops ops;
    uint64_t accum_32[TOSKIW_STAT_COUNTERS_32];
    uint64_t accum_64[TOSKIW_STAT_COUNTERS_64];
    uint64_t last_32[TOSKIW_STAT_COUNTERS_32];
    uint64_t last_64[TOSKIW_STAT_COUNTERS_64];
    uint32_t offset_32[TOSKIW_STAT_COUNTERS_32];
    uint32_t offset_64[TOSKIW_STAT_COUNTERS_64];
    tosk_lock lock;
};

// ---------------------------------------------------------------- function private memory

#define TOSKIW_ERR_INVALID_HMC_FN_ID (-31)
#define TOSKIW_FPM_BUFFER_BYTES 128u
#define TOSKIW_HMC_SD_BYTES 0x200000u

// The PF's record of one VF: its statistics, its HMC information with its
// own object table, and its FPM query buffer.
struct toskiw_vfdev {
    toskiw_sc_dev* pf_dev;
    toskiw_pestat pestat;
    uint64_t stats[TOSKIW_STAT_COUNTERS];
    toskiw_hmc_info hmc_info;
    uint64_t fpm_query_buf_pa;
    uint64_t* fpm_query_buf;
    uint8_t vf_msg[TOSKIW_VCHNL_MESSAGE_BYTES];
    uint32_t vf_id;
    uint32_t msg_count;
    uint8_t pf_hmc_initialized;
    uint16_t vf_hmc_fn_id;
    uint16_t index;
    toskiw_hmc_obj_info hmc_obj[TOSKIW_HMC_OBJECT_TYPES];
};

// ---------------------------------------------------------------- control path

struct toskiw_update_sd_entry {
    uint64_t cmd;
    uint64_t data;
};

struct toskiw_update_sds_info {
    uint32_t cnt;
    uint8_t hmc_fn_id;
    toskiw_update_sd_entry entry[11];
};

typedef int32_t (*toskiw_sds_cmd_hook)(toskiw_sc_dev* dev, toskiw_update_sds_info* info);

struct toskiw_sc_cqp {
    uint32_t signature;
    uint32_t size;
    uint64_t sq_pa;
    uint64_t host_ctx_pa;
    toskiw_sc_dev* dev;
    toskiw_sds_cmd_hook process_cqp_sds;
    tosk_dma_mem sdbuf;
    toskiw_ring sq_ring;
    uint64_t* sq_base;   // DMA memory, 64-byte WQEs
    uint64_t* host_ctx;  // DMA memory, 64 bytes
    uint64_t* scratch_array;
    uint32_t sq_size;
    uint32_t hw_sq_size;
    uint8_t struct_ver;
    uint8_t polarity;
    uint8_t enabled_vf_count_setting;  // stored only
    uint8_t hmc_profile;
    uint8_t enabled_vf_count;
    uint32_t handle;  // what the engine is handed for the CQP (host context, CCQ entries)
};

struct toskiw_cqp_init_info {
    uint64_t cqp_compl_ctx;  // not used
    uint64_t host_ctx_pa;
    uint64_t sq_pa;
    toskiw_sc_dev* dev;
    uint64_t* sq;
    uint64_t* host_ctx;
    uint64_t* scratch_array;
    uint32_t sq_size;
    uint8_t struct_ver;
    uint8_t setting_first;
    uint8_t hmc_profile;
    uint8_t enabled_vf_count;
};

struct toskiw_ccq_cqe_info {
    toskiw_sc_cqp* cqp;
    uint64_t scratch;
    uint32_t op_ret_val;
    uint16_t maj_err_code;
    uint16_t min_err_code;
    uint8_t op_code;
    uint8_t error;
};

struct toskiw_sc_pd {
    uint32_t signature;
    uint32_t size;
    toskiw_sc_dev* dev;
    uint16_t pd_id;
};

struct toskiw_sc_ceq {
    uint32_t signature;
    uint32_t size;
    uint64_t ceq_elem_pa;
    toskiw_sc_dev* dev;
    uint64_t* ceqe_base;
    void* pbl_list;
    uint32_t ceq_id;
    uint32_t elem_cnt;
    toskiw_ring ceq_ring;
    uint8_t virtual_map;
    uint8_t pbl_chunk_size;
    uint8_t tph_en;
    uint8_t tph_val;
    uint32_t first_pm_pbl_idx;
    uint8_t polarity;
};

struct toskiw_sc_aeq {
    uint32_t signature;
    uint32_t size;
    uint64_t aeq_elem_pa;
    toskiw_sc_dev* dev;
    uint64_t* aeqe_base;
    void* pbl_list;
    uint32_t elem_cnt;
    toskiw_ring aeq_ring;
    uint8_t virtual_map;
    uint8_t pbl_chunk_size;
    uint32_t first_pm_pbl_idx;
    uint8_t polarity;
};

struct toskiw_sc_cq {
    toskiw_cq_uk cq_uk;
    uint64_t cq_pa;
    uint64_t shadow_area_pa;
    toskiw_sc_dev* dev;
    void* pbl_list;
    void* back_cq;
    uint32_t ceq_id;
    uint32_t shadow_read_threshold;
    uint8_t ceqe_mask;
    uint8_t virtual_map;
    uint8_t pbl_chunk_size;
    uint8_t cq_type;
    uint8_t ceq_id_valid;
    uint8_t tph_en;
    uint8_t tph_val;
    uint32_t first_pm_pbl_idx;
    uint8_t check_overflow;
    uint32_t handle;  // what the engine is handed for the CQ (CQ create, CEQ entries)
};

struct toskiw_ceq_init_info {
    uint64_t ceqe_pa;
    toskiw_sc_dev* dev;
    uint64_t* ceqe_base;
    void* pbl_list;
    uint32_t elem_cnt;
    uint32_t ceq_id;
    uint8_t virtual_map;
    uint8_t pbl_chunk_size;
    uint8_t tph_en;
    uint8_t tph_val;
    uint32_t first_pm_pbl_idx;
};

struct toskiw_aeq_init_info {
    uint64_t aeq_elem_pa;
    toskiw_sc_dev* dev;
    uint64_t* aeqe_base;
    void* pbl_list;
    uint32_t elem_cnt;
    uint8_t virtual_map;
    uint8_t pbl_chunk_size;
    uint32_t first_pm_pbl_idx;
};

struct toskiw_ccq_init_info {
    uint64_t cq_pa;
    uint64_t shadow_area_pa;
    toskiw_sc_dev* dev;
    uint64_t* cq_base;
    uint64_t* shadow_area;
    void* pbl_list;
    uint32_t num_elem;
    uint32_t ceq_id;
    uint32_t shadow_read_threshold;
    uint8_t ceqe_mask;
    uint8_t ceq_id_valid;
    uint8_t tph_en;
    uint8_t tph_val;
    uint8_t avoid_mem_cflct;
    uint8_t virtual_map;
    uint8_t pbl_chunk_size;
    uint32_t first_pm_pbl_idx;
};

// ---------------------------------------------------------------- control WQE records
// What the control builders read: the queue-pair and completion-queue
// objects with their init records, and one info record per WQE kind. Flags
// whose meaning the engine keeps to itself are named by letter.

#define TOSKIW_ERR_INVALID_QP_ID (-12)
#define TOSKIW_ERR_INVALID_CQ_ID (-13)
#define TOSKIW_ERR_INVALID_ARP_INDEX (-17)
#define TOSKIW_ERR_INVALID_PUSH_PAGE_INDEX (-25)
#define TOSKIW_ERR_INVALID_VF_ID (-30)
#define TOSKIW_QP_DOORBELL_PF 0x4E3000u
#define TOSKIW_QP_DOORBELL_VF 0x30000u
#define TOSKIW_CQ_ARM_PF 0x4C4200u
#define TOSKIW_CQ_ARM_VF 0x2D000u
#define TOSKIW_CQP_OP_STATIC_HMC_PAGES 0x2Bu
#define TOSKIW_CQP_OP_RESOURCE_PROFILE 0x2Du

struct toskiw_qp_init_info {
    toskiw_qp_uk_init_info qp_uk_init_info;
    toskiw_sc_pd* pd;
    uint64_t* host_ctx;
    uint8_t* q2;
    uint64_t sq_pa;
    uint64_t rq_pa;
    uint64_t host_ctx_pa;
    uint64_t q2_pa;
    uint64_t shadow_area_pa;
    uint8_t sq_tph_val;
    uint8_t rq_tph_val;
    uint8_t type;
    uint8_t sq_tph_en;
    uint8_t rq_tph_en;
    uint8_t rcv_tph_en;
    uint8_t xmit_tph_en;
    uint8_t virtual_map;
};

struct toskiw_sc_qp {
    toskiw_qp_uk qp_uk;
    uint64_t sq_pa;
    uint64_t rq_pa;
    uint64_t hw_host_ctx_pa;
    uint64_t shadow_area_pa;
    uint64_t q2_pa;
    toskiw_sc_dev* dev;
    toskiw_sc_pd* pd;
    uint64_t* hw_host_ctx;
    uint32_t stream_handle;  // all ones until a connection gives one
    uint8_t* q2_buf;
    uint16_t qs_handle;
    uint16_t exception_lan_queue;
    uint8_t sq_tph_val;
    uint8_t rq_tph_val;
    uint8_t qp_type;
    uint8_t hw_sq_size;
    uint8_t hw_rq_size;
    uint8_t sq_tph_en;
    uint8_t rq_tph_en;
    uint8_t rcv_tph_en;
    uint8_t xmit_tph_en;
    uint8_t virtual_map;
    uint8_t flush_sq;
    uint8_t flush_rq;
};

struct toskiw_cq_init_info {
    toskiw_sc_dev* dev;
    uint64_t cq_base_pa;
    uint64_t shadow_area_pa;
    uint32_t ceq_id;
    uint32_t shadow_read_threshold;
    uint8_t virtual_map;
    uint8_t ceqe_mask;
    uint8_t pbl_chunk_size;
    uint32_t first_pm_pbl_idx;
    uint8_t ceq_id_valid;
    uint8_t tph_en;
    uint8_t tph_val;
    uint8_t type;
    toskiw_cq_uk_init_info cq_uk_init_info;
};

struct toskiw_create_qp_info {
    uint8_t next_state;
    uint8_t flag_a;
    uint8_t flag_b;
    uint8_t flag_c;
    uint8_t flag_d;
    uint8_t flag_e;
};

struct toskiw_modify_qp_info {
    uint64_t leading[2];  // not read by the WQE
    uint16_t value_v;
    uint8_t next_state;
    uint8_t value_l;  // 4 bits
    uint8_t flag[12];
};

struct toskiw_qp_flush_info {
    uint16_t sq_minor_code;
    uint16_t sq_major_code;
    uint16_t rq_minor_code;
    uint16_t rq_major_code;
    uint16_t ae_code;
    uint8_t ae_source;
    uint8_t sq;
    uint8_t rq;
    uint8_t use_codes;
    uint8_t generate_ae;
};

struct toskiw_upload_context_info {
    uint64_t buf_pa;
    uint8_t flag_p;
    uint8_t flag_q;
    uint32_t qp_id;
    uint8_t qp_type;
};

struct toskiw_allocate_stag_info {
    uint64_t total_len;
    uint32_t chunk_size;
    uint32_t stag_idx;
    uint8_t flag_j;
    uint16_t pd_id;
    uint16_t access_rights;
    uint8_t flag_k;
    uint8_t flag_m;
    uint8_t hmc_fn_id;
    uint8_t flag_n;
};

struct toskiw_reg_ns_stag_info {
    uint64_t reg_addr_pa;
    uint64_t va;
    uint32_t fbo;  // the offset taken for address type 1
    uint64_t total_len;
    uint32_t flag_j;
    uint32_t chunk_size;
    uint32_t first_pm_pbl_index;
    uint32_t addr_type;
    uint32_t stag_idx;
    uint16_t access_rights;
    uint16_t pd_id;
    uint8_t stag_key;
    uint8_t flag_m;
    uint8_t hmc_fn_id;
    uint8_t flag_n;
};

struct toskiw_register_shared_stag {
    uint64_t va;
    uint32_t addr_type;
    uint32_t new_stag_idx;
    uint32_t parent_stag_idx;
    uint32_t access_rights;
    uint16_t pd_id;
    uint8_t new_stag_key;
};

struct toskiw_dealloc_stag_info {
    uint32_t stag_idx;
    uint16_t pd_id;
    uint8_t flag;
};

struct toskiw_add_arp_cache_entry_info {
    uint8_t mac_addr[6];
    uint32_t value;
    uint16_t arp_index;
    uint8_t flag_p;
};

struct toskiw_apbvt_info {
    uint16_t port;
    uint8_t add;
};

struct toskiw_qhash_table_info {
    uint32_t entry_type;
    uint32_t manage;
    uint8_t vlan_valid;
    uint8_t ipv4_valid;
    uint8_t mac_addr[6];
    uint16_t vlan_id;
    uint32_t qp_num;
    uint32_t first_addr[4];
    uint32_t second_addr[4];
    uint16_t first_port;
    uint16_t second_port;
};

struct toskiw_local_mac_ipaddr_entry_info {
    uint8_t mac_addr[6];
    uint8_t entry_idx;
};

struct toskiw_manage_push_page_info {
    uint32_t push_idx;
    uint16_t value;
    uint8_t flag_f;
};

// The queue pair's TCP and iWARP records read into its host context, named
// by their byte positions; the engine gives them their meaning.
struct toskiw_qp_tcp_params {
    uint8_t t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10;
    uint16_t t12, t14;
    uint32_t t16, t20, t24, t28, t32;
    uint16_t t36, t38;
    uint32_t t40;
    uint8_t t44, t45, t46, t47;
    uint32_t t48, t52, t56, t60, t64, t68, t72, t76, t80, t84, t88, t92, t96, t100, t104;
    uint8_t t108;
    uint32_t t112, t116, t120, t124;
    uint8_t t128, t129;
};

struct toskiw_qp_iwarp_params {
    uint16_t w0, w2, w4;
    uint8_t w6, w7, w8, w9, w10, w11, w12, w13, w14, w15, w16, w17, w18, w19, w20, w21;
};

struct toskiw_qp_host_ctx_info {
    uint64_t qp_compl_ctx;  // not handed over: the engine gets the QP's handle
    toskiw_qp_tcp_params* tcp_info;
    toskiw_qp_iwarp_params* iwarp_info;
    uint32_t send_cq_num;
    uint32_t rcv_cq_num;
    uint16_t push_idx;
    uint8_t push_mode_en;
    uint8_t tcp_info_valid;
    uint8_t iwarp_info_valid;
};

// The fast-register request, named by byte positions as above.
struct toskiw_fast_reg_stag_info {
    uint64_t wr_id;
    uint64_t r8;
    uint64_t r16;
    uint32_t r24, r28, r32, r36, r40;
    uint16_t r44, r46;
    uint32_t addr_type;
    uint32_t r52, r56;
    uint8_t r60, r61, r62, r63;
};

struct toskiw_modify_cq_info {
    uint64_t cq_pa;
    uint32_t unused;
    uint32_t buffer;
    uint32_t new_ceq_id;
    uint32_t cq_size;
    uint32_t shadow_read_threshold;
    uint8_t virtual_map;
    uint8_t pbl_chunk_size;
    uint8_t check_overflow;
    uint8_t cq_resize;
    uint8_t ceq_change;
    uint8_t check_overflow_change;
    uint32_t first_pm_pbl_idx;
    uint8_t ceq_valid;
};

// ---------------------------------------------------------------- operation tables

// A slot whose routine the later layers of the driver provide stays empty
// until then; callers test a slot before calling it.
typedef void* toskiw_slot;

// ---- event-queue entries and deferred commands
// An AEQ entry as decoded.
struct toskiw_aeqe_info {
    uint64_t compl_ctx;
    uint32_t qp_cq_id;
    uint16_t ae_id;
    uint16_t wqe_idx;
    uint8_t tcp_state;
    uint8_t iwarp_state;
    uint8_t qp;
    uint8_t cq;
    uint8_t sq;
    uint8_t in_rdrsp_wr;
    uint8_t out_rdrsp;
    uint8_t ae_src;
    uint8_t q2_data_written;
};

// A CQP command run by its code at once, or queued while the CQP ring is
// full or older commands wait. The record belongs to the caller.
struct toskiw_cqp_cmd_info {
    toskiw_list_head cqp_cmd_entry;
    uint8_t cqp_cmd;
    uint8_t post_sq;
    void* object;  // the CQP, QP, CQ, CEQ, AEQ or device the command acts on
    void* info;    // the command's info record, where it has one
    uint64_t scratch;
    uint32_t value;  // an index or id the command takes by value
};

#define TOSKIW_ERR_BAD_CQP_COMMAND (-49)
#define TOSKIW_CQP_COMMANDS 31u
// Registers of the event queues (PF, VF).
#define TOSKIW_CQ_ARM_REG_PF 0x131080u
#define TOSKIW_CQ_ARM_REG_VF 0xB400u
#define TOSKIW_CQ_ACK_REG_PF 0x131100u
#define TOSKIW_CQ_ACK_REG_VF 0xB000u
#define TOSKIW_AEQ_ALLOC_REG_PF 0x131180u
#define TOSKIW_AEQ_ALLOC_REG_VF 0xA400u
// ---- end of event-queue entries and deferred commands

struct toskiw_cqp_ops {
    int32_t (*cqp_init)(toskiw_sc_cqp* cqp, toskiw_cqp_init_info* info);
    int32_t (*cqp_create)(toskiw_sc_cqp* cqp, bool disable_pf_pm, uint16_t* maj_err, uint16_t* min_err);
    void (*cqp_post_sq)(toskiw_sc_cqp* cqp);
    uint64_t* (*cqp_get_next_send_wqe)(toskiw_sc_cqp* cqp, uint64_t scratch);
    int32_t (*cqp_destroy)(toskiw_sc_cqp* cqp);
    int32_t (*poll_for_cqp_op_done)(toskiw_sc_cqp* cqp, uint8_t opcode, toskiw_ccq_cqe_info* info);
};

struct toskiw_ccq_ops {
    int32_t (*ccq_init)(toskiw_sc_cq* cq, toskiw_ccq_init_info* info);
    int32_t (*ccq_create)(toskiw_sc_cq* ccq, uint64_t scratch, bool check_overflow, bool post);
    int32_t (*ccq_destroy)(toskiw_sc_cq* ccq, uint64_t scratch, bool post);
    int32_t (*ccq_create_done)(toskiw_sc_cq* ccq);
    int32_t (*ccq_get_cqe_info)(toskiw_sc_cq* ccq, toskiw_ccq_cqe_info* info);
    void (*ccq_arm)(toskiw_sc_cq* ccq);
};

struct toskiw_ceq_ops {
    int32_t (*ceq_init)(toskiw_sc_ceq* ceq, toskiw_ceq_init_info* info);
    int32_t (*ceq_create)(toskiw_sc_ceq* ceq, uint64_t scratch, bool post);
    int32_t (*cceq_create_done)(toskiw_sc_ceq* ceq);
    int32_t (*cceq_destroy_done)(toskiw_sc_ceq* ceq);
    int32_t (*cceq_create)(toskiw_sc_ceq* ceq, uint64_t scratch);
    int32_t (*ceq_destroy)(toskiw_sc_ceq* ceq, uint64_t scratch, bool post);
    toskiw_sc_cq* (*process_ceq)(toskiw_sc_dev* dev, toskiw_sc_ceq* ceq);
};

struct toskiw_aeq_ops {
    int32_t (*aeq_init)(toskiw_sc_aeq* aeq, toskiw_aeq_init_info* info);
    int32_t (*aeq_create)(toskiw_sc_aeq* aeq, uint64_t scratch, bool post);
    int32_t (*aeq_destroy)(toskiw_sc_aeq* aeq, uint64_t scratch, bool post);
    int32_t (*get_next_aeqe)(toskiw_sc_aeq* aeq, struct toskiw_aeqe_info* info);
    int32_t (*repost_aeq_entries)(toskiw_sc_dev* dev, uint32_t count);
    int32_t (*aeq_create_done)(toskiw_sc_aeq* aeq);
    int32_t (*aeq_destroy_done)(toskiw_sc_aeq* aeq);
};

struct toskiw_pd_ops {
    int32_t (*iwarp_pd_init)(toskiw_sc_dev* dev, toskiw_sc_pd* pd, uint16_t pd_id);
};

struct toskiw_priv_qp_ops {
    int32_t (*qp_init)(toskiw_sc_qp* qp, toskiw_qp_init_info* info);
    int32_t (*qp_create)(toskiw_sc_qp* qp, toskiw_create_qp_info* info, uint64_t scratch, bool post);
    int32_t (*qp_modify)(toskiw_sc_qp* qp, toskiw_modify_qp_info* info, uint64_t scratch, bool post);
    int32_t (*iwarp_qp_destroy)(toskiw_sc_qp* qp, uint64_t scratch, bool flag_g, bool flag_h, bool post);
    int32_t (*qp_flush_wqes)(toskiw_sc_qp* qp, toskiw_qp_flush_info* info, uint64_t scratch, bool post);
    int32_t (*qp_upload_context)(toskiw_sc_dev* dev, toskiw_upload_context_info* info, uint64_t scratch, bool post);
    int32_t (*qp_host_ctx)(toskiw_sc_qp* qp, uint64_t* host_ctx, toskiw_qp_host_ctx_info* info);
    int32_t (*qp_send_lsmm)(toskiw_sc_qp* qp, uint64_t buffer_pa, uint32_t size, uint32_t stag);
    int32_t (*qp_send_lsmm_nostag)(toskiw_sc_qp* qp, uint64_t buffer_pa, uint32_t size);
    int32_t (*qp_send_rtr)(toskiw_sc_qp* qp, bool read);
    int32_t (*mr_fast_register)(toskiw_sc_qp* qp, toskiw_fast_reg_stag_info* info, bool post);
};

struct toskiw_priv_cq_ops {
    int32_t (*iwarp_cq_init)(toskiw_sc_cq* cq, toskiw_cq_init_info* info);
    int32_t (*iwarp_cq_create)(toskiw_sc_cq* cq, uint64_t scratch, bool check_overflow, bool post);
    int32_t (*iwarp_cq_destroy)(toskiw_sc_cq* cq, uint64_t scratch, bool post);
    int32_t (*cq_modify)(toskiw_sc_cq* cq, toskiw_modify_cq_info* info, uint64_t scratch, bool post);
};

struct toskiw_mr_ops {
    int32_t (*alloc_stag)(toskiw_sc_dev* dev, toskiw_allocate_stag_info* info, uint64_t scratch, bool post);
    int32_t (*mr_reg_non_shared)(toskiw_sc_dev* dev, toskiw_reg_ns_stag_info* info, uint64_t scratch, bool post);
    int32_t (*mr_reg_shared)(toskiw_sc_dev* dev, toskiw_register_shared_stag* info, uint64_t scratch, bool post);
    int32_t (*dealloc_stag)(toskiw_sc_dev* dev, toskiw_dealloc_stag_info* info, uint64_t scratch, bool post);
    int32_t (*query_stag)(toskiw_sc_dev* dev, uint64_t scratch, uint32_t stag_index, bool post);
    int32_t (*mw_alloc)(toskiw_sc_dev* dev, uint64_t scratch, uint32_t stag_index, uint16_t pd_id, bool post);
};

struct toskiw_cqp_misc_ops {
    int32_t (*manage_push_page)(toskiw_sc_cqp* cqp, toskiw_manage_push_page_info* info, uint64_t scratch, bool post);
    int32_t (*manage_hmc_pm_func_table)(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t vf_index, bool flag_f, bool post);
    int32_t (*set_hmc_resource_profile)(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t profile, uint8_t vf_count, bool post, bool poll_registers);
    int32_t (*commit_fpm_values)(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t hmc_fn_id, tosk_dma_mem* buffer, bool post, uint8_t wait_type);
    int32_t (*query_fpm_values)(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t hmc_fn_id, tosk_dma_mem* buffer, bool post, uint8_t wait_type);
    int32_t (*static_hmc_pages_allocated)(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t hmc_fn_id, bool post, bool poll_registers);
    int32_t (*add_arp_cache_entry)(toskiw_sc_cqp* cqp, toskiw_add_arp_cache_entry_info* info, uint64_t scratch, bool post);
    int32_t (*delete_arp_cache_entry)(toskiw_sc_cqp* cqp, uint64_t scratch, uint16_t arp_index, bool post);
    int32_t (*query_arp_cache_entry)(toskiw_sc_cqp* cqp, uint64_t scratch, uint16_t arp_index, bool post);
    int32_t (*manage_apbvt_entry)(toskiw_sc_cqp* cqp, toskiw_apbvt_info* info, uint64_t scratch, bool post);
    int32_t (*manage_qhash_table_entry)(toskiw_sc_cqp* cqp, toskiw_qhash_table_info* info, uint64_t scratch, bool post);
    int32_t (*alloc_local_mac_ipaddr_entry)(toskiw_sc_cqp* cqp, uint64_t scratch, bool post);
    int32_t (*add_local_mac_ipaddr_entry)(toskiw_sc_cqp* cqp, toskiw_local_mac_ipaddr_entry_info* info, uint64_t scratch, bool post);
    int32_t (*delete_local_ipaddr_entry)(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t entry_index, uint8_t flag, bool post);
    int32_t (*cqp_nop)(toskiw_sc_cqp* cqp, uint64_t scratch, bool post);
    int32_t (*commit_fpm_values_done)(toskiw_sc_cqp* cqp);
    int32_t (*query_fpm_values_done)(toskiw_sc_cqp* cqp);
    int32_t (*manage_hmc_pm_func_table_done)(toskiw_sc_cqp* cqp);
    int32_t (*suspend_qp)(toskiw_sc_cqp* cqp, toskiw_sc_qp* qp, uint64_t scratch);
    int32_t (*resume_qp)(toskiw_sc_cqp* cqp, toskiw_sc_qp* qp, uint64_t scratch);
};

struct toskiw_hmc_create_obj_info;
struct toskiw_hmc_del_obj_info;

struct toskiw_hmc_ops {
    int32_t (*init_iw_hmc)(toskiw_sc_dev* dev, uint8_t hmc_fn_id);
    int32_t (*parse_fpm_query_buf)(uint64_t* buf, toskiw_hmc_info* info, toskiw_fpm_extra_values* extra);
    int32_t (*configure_iw_fpm)(toskiw_sc_dev* dev, uint8_t hmc_fn_id);
    int32_t (*parse_fpm_commit_buf)(uint64_t* buf, toskiw_hmc_obj_info* objects);
    int32_t (*pf_hmc_init_pble)(toskiw_sc_dev* dev);
    int32_t (*pf_hmc_allocate_pble)(toskiw_sc_dev* dev, uint32_t chunk_type, uint32_t* chunk_index);
    int32_t (*pfvf_hmc_free_pble)(toskiw_sc_dev* dev, uint32_t chunk_type, uint32_t chunk_index);
    int32_t (*pf_hmc_del_pble_objects)(toskiw_sc_dev* dev, uint8_t hmc_fn_id);
    int32_t (*pf_hmc_pble_get_va)(toskiw_sc_dev* dev, uint32_t chunk_type, uint32_t chunk_index, uint64_t* va);
    int32_t (*pf_hmc_pble_get_first_fpm_idx)(toskiw_sc_dev* dev, uint32_t chunk_type, uint32_t chunk_index,
                                             uint32_t* first_fpm_idx);
    int32_t (*create_hmc_object)(toskiw_sc_dev* dev, toskiw_hmc_create_obj_info* info);
    int32_t (*delete_hmc_object)(toskiw_sc_dev* dev, toskiw_hmc_del_obj_info* info);
    // The table's last two slots have no operation and stay empty.
    toskiw_slot reserved_12;
    toskiw_slot reserved_13;
};

struct toskiw_manage_vf_pble_info;
struct toskiw_vf_cqp_ops {
    int32_t (*manage_vf_pble_bp)(toskiw_sc_cqp* cqp, toskiw_manage_vf_pble_info* info, uint64_t scratch, bool post);
};

typedef int32_t (*toskiw_vchnl_recv_hook)(toskiw_sc_dev* dev, uint32_t vf_id, uint8_t* msg, uint16_t len);
typedef int32_t (*toskiw_vchnl_send_hook)(toskiw_sc_dev* dev, uint32_t vf_id, uint8_t* msg, uint16_t len);

struct toskiw_fpm_extra_values {
    uint32_t signature;
    uint32_t max_ceqs;
    uint32_t max_sds;
    uint32_t first_block_size;
    uint32_t second_block_size;
    uint32_t hash_multiplier;
    uint32_t timer_buckets;
};

// The waiting side of a VF's request: the answer's status and data land here.
struct toskiw_vchnl_req {
    toskiw_sc_dev* dev;
    uint8_t* vchnl_msg;
    void* parm;
    uint32_t parm_len;
    int16_t ret_code;
};

struct toskiw_sc_dev {
    toskiw_list_head cqp_cmd_head;
    tosk_lock cqp_lock;
    toskiw_dev_uk dev_uk;
    toskiw_pestat dev_pestat;
    tosk_dma_mem vf_fpm_query_buf[32];
    uint64_t fpm_query_buf_pa;
    uint64_t fpm_commit_buf_pa;
    uint64_t* fpm_query_buf;
    uint64_t* fpm_commit_buf;
    toskiw_hw* hw;
    volatile uint32_t* wqe_alloc_reg;
    toskiw_hmc_info* hmc_info;
    void* pble_rsrc;
    void* vf_dev[32];
    toskiw_sc_cqp* cqp;
    toskiw_sc_aeq* aeq;
    toskiw_sc_ceq* ceq[256];
    toskiw_sc_cq* ccq;
    const toskiw_cqp_ops* iw_cqp_ops;
    const toskiw_ccq_ops* iw_ccq_ops;
    const toskiw_ceq_ops* iw_ceq_ops;
    const toskiw_aeq_ops* iw_aeq_ops;
    const toskiw_pd_ops* iw_pd_ops;
    const toskiw_priv_qp_ops* iw_priv_qp_ops;
    const toskiw_priv_cq_ops* iw_priv_cq_ops;
    const toskiw_mr_ops* iw_mr_ops;
    const toskiw_cqp_misc_ops* iw_cqp_misc_ops;
    const toskiw_hmc_ops* iw_hmc_ops;
    toskiw_vchnl_recv_hook vchnl_if_recv;
    toskiw_vchnl_send_hook vchnl_if_send;
    const toskiw_vf_cqp_ops* iw_vf_cqp_ops;
    toskiw_fpm_extra_values hmc_fpm_misc;
    uint16_t qs_handle;
    uint32_t debug_mask;
    uint16_t exception_lan_queue;
    uint8_t hmc_fn_id;
    uint8_t is_pf;
    uint64_t cqp_cmd_stats[31];
    // A VF's virtual-channel request: the message sent and its waiting record.
    uint8_t vchnl_msg[TOSKIW_VCHNL_MESSAGE_BYTES];
    toskiw_vchnl_req vchnl_req;
};

struct toskiw_device_init_info {
    uint64_t fpm_query_buf_pa;
    uint64_t fpm_commit_buf_pa;
    uint64_t* fpm_query_buf;
    uint64_t* fpm_commit_buf;
    toskiw_hw* hw;
    volatile uint8_t* bar0;
    toskiw_vchnl_send_hook vchnl_send;
    uint16_t qs_handle;
    uint16_t exception_lan_queue;
    uint8_t hmc_fn_id;
    uint8_t is_pf;
    uint32_t debug_mask;
};

// ---------------------------------------------------------------- host memory cache

#define TOSKIW_ERR_CHUNK_COUNT (-32)
#define TOSKIW_ERR_NO_FREE_CHUNK (-33)
#define TOSKIW_ERR_INVALID_SD_RANGE (-35)
#define TOSKIW_ERR_INVALID_SD_INDEX (-36)
#define TOSKIW_ERR_INVALID_SD_TYPE (-37)
#define TOSKIW_ERR_INVALID_OBJ_START (-39)
#define TOSKIW_ERR_INVALID_OBJ_COUNT (-40)
#define TOSKIW_ERR_SD_IN_USE (-48)

#define TOSKIW_SD_TYPE_PAGED 1u
#define TOSKIW_SD_TYPE_DIRECT 2u
#define TOSKIW_HMC_PD_BYTES 4096u
#define TOSKIW_HMC_PDS_PER_SD 512u
// PD invalidation: the PF's register, and the VF register of each function.
#define TOSKIW_PF_PD_INVALIDATE 0xC0300u
#define TOSKIW_VF_PD_INVALIDATE_BASE 0xC82C0u

struct toskiw_hmc_pd_entry {
    uint32_t entry_type;  // 1
    tosk_dma_mem bp;      // the 4 KB page the PD points to
    uint32_t pd_index;
    uint32_t use_cnt;
    uint32_t sd_index;
    uint8_t rsrc_pg;  // the page is the caller's and is not freed here
    uint8_t valid;
};

// A segment of 2 MB of FPM space: paged (a 4 KB table of 512 PD slots and
// the software PD entries behind it) or direct (one 2 MB block).
struct toskiw_hmc_sd_entry {
    uint32_t entry_type;
    uint8_t valid;
    union {
        struct {
            tosk_dma_mem pd_page;
            toskiw_hmc_pd_entry* pd_entry;
            tosk_virt_mem pd_entry_virt_mem;
            uint32_t use_cnt;  // valid PD entries
            uint32_t sd_index;
        } pd_table;
        struct {
            uint32_t type;
            tosk_dma_mem addr;
            uint32_t sd_index;
            uint32_t use_cnt;  // object ranges that hold it
        } bp;
    } u;
};

#define TOSKIW_SD_ENTRY_BYTES (static_cast<uint32_t>(sizeof(toskiw_hmc_sd_entry)))

struct toskiw_hmc_create_obj_info {
    toskiw_hmc_info* hmc_info;
    uint64_t unused_a;
    uint64_t unused_b;
    uint32_t rsrc_type;
    uint32_t start_idx;
    uint32_t count;
    uint32_t add_sd_cnt;
    uint32_t entry_type;
    uint8_t is_pf;
};

struct toskiw_hmc_del_obj_info {
    toskiw_hmc_info* hmc_info;
    uint64_t unused_a;
    uint64_t unused_b;
    uint32_t rsrc_type;
    uint32_t start_idx;
    uint32_t count;
    uint32_t del_sd_cnt;
    uint8_t is_pf;
};

// The page-list pool: chunks of 32 entries (type 0, 256 bytes) and of 512
// entries (type 1, 4 KB) carved from object 14.
#define TOSKIW_PBLE_CHUNK_TYPES 3u
#define TOSKIW_SIG_PBLE_POOL 0x4C425057u

struct toskiw_pble_chunk {
    uint64_t addr;  // host address of the chunk's entries
    uint32_t first_fpm_idx;
    uint8_t in_use;
    uint8_t backed;
};

struct toskiw_pble_type_info {
    uint32_t first_fpm_idx;
    uint32_t max_chunk_cnt;
    uint32_t next_avail;
    int32_t last_added_chunk;  // -1 while none is backed
    uint32_t chunk_size;       // entries per chunk
    toskiw_pble_chunk* chunk;
};

struct toskiw_pble_pool {
    uint32_t signature;
    toskiw_pble_type_info type_info[TOSKIW_PBLE_CHUNK_TYPES];
};

// What a VF backing page is: the page's DMA record.
struct toskiw_vf_pble_bp {
    tosk_dma_mem mem;
};

// The VF backing-page command's request.
struct toskiw_manage_vf_pble_info {
    uint32_t sd_idx;
    uint16_t first_pd_index;
    uint16_t pd_entry_cnt;
    uint8_t inv_pd_ent;
    uint64_t pd_pl_pa;
};
