// The Trafsort receive flow-steering filters of the Q352 and the Q503 family:
// the filter input record (also the layout of the input mask), the two hashes
// and the table operations.
#pragma once

#include <cstdint>

#include "varn_type.h"

// 14 words; multi-byte protocol fields in network byte order.
union varn_tsrt_input {
    struct {
        uint8_t pool;
        uint8_t flow_type;  // bits 1:0 L4 type (0 IP, 1 UDP, 2 TCP, 3 SCTP), bit 2 IPv6, bit 4 tunnelled
        uint16_t vlan;
        uint32_t dst_ip[4];
        uint32_t src_ip[4];
        uint8_t inner_mac[6];
        uint16_t tunnel_type;
        uint32_t tni_vni;
        uint16_t src_port;
        uint16_t dst_port;
        uint16_t flex_bytes;
        uint16_t bkt_hash;
    } formatted;
    uint32_t dword_stream[14];
};
static_assert(sizeof(varn_tsrt_input) == 56, "the Trafsort input is 56 bytes");

#define VARN_TSRT_BUCKET_KEY 0x3DAD14E2u
#define VARN_TSRT_SIGNATURE_KEY 0x174D3614u
#define VARN_TSRT_DROP_QUEUE 127u

extern "C" {

uint32_t varn_tsrt_compute_signature_hash_q352(uint32_t input, uint32_t common);
void varn_tsrt_compute_perfect_hash_q352(varn_tsrt_input* input, const varn_tsrt_input* mask);
uint32_t varn_tsrt_port_mask_q352(const varn_tsrt_input* mask);
void varn_tsrt_enable_q352(varn_hw* hw, uint32_t control);
int32_t varn_init_tsrt_signature_q352(varn_hw* hw, uint32_t allocation);
int32_t varn_init_tsrt_perfect_q352(varn_hw* hw, uint32_t allocation, bool cloud);
void varn_set_tsrt_drop_queue_q352(varn_hw* hw, uint8_t queue);
int32_t varn_reinit_tsrt_tables_q352(varn_hw* hw);
int32_t varn_tsrt_wait_cmd_done_q352(varn_hw* hw, uint32_t* command);
void varn_tsrt_add_signature_filter_q352(varn_hw* hw, uint32_t input, uint32_t common, uint8_t queue);
int32_t varn_tsrt_set_input_mask_q352(varn_hw* hw, const varn_tsrt_input* mask, bool cloud);
int32_t varn_tsrt_write_perfect_filter_q352(varn_hw* hw, const varn_tsrt_input* input, uint16_t soft_index,
                                            uint8_t queue, bool cloud);
int32_t varn_tsrt_add_perfect_filter_q352(varn_hw* hw, varn_tsrt_input* input, varn_tsrt_input* mask,
                                          uint16_t soft_index, uint8_t queue, bool cloud);
int32_t varn_tsrt_erase_perfect_filter_q352(varn_hw* hw, const varn_tsrt_input* input, uint16_t soft_index);

}  // extern "C"
