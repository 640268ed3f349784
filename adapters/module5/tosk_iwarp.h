// The protocol-engine glue of the 40-gigabit family: brings the adapter's
// iWARP engine up and down through the engine's driver (iwarp/), builds and
// removes endpoints (ARP, local address, port, protection domain, completion
// queue, queue pair), registers buffers under steering tags, posts sends and
// receives and polls completions. The driver's small negative codes become
// status values here, after a message naming the failed operation.
#pragma once

#include <cstdint>

#include "iwarp/toskiw_type.h"
#include "vek_base.h"
#include "vek_tosk_dakt.h"

// The request and the memory region are declared with the diagnostics'
// view in vek_tosk_dakt.h. A region owns its DMA buffer until its tag is
// freed.
// An endpoint as built: every address, port and index doubles as the mark of
// the entry that exists, so that removal takes back exactly what was made.
// The queue pair exists while its SQ base is set, the completion queue while
// its ring base is set.
struct VEK_TOSK_IWARP_RESOURCES {
    uint8_t mac_address[6];
    uint32_t local_ipv4;
    uint32_t peer_ipv4;
    uint16_t local_port;
    uint16_t peer_port;
    uint16_t arp_index;
    uint8_t ip_index;
    toskiw_sc_pd pd;
    toskiw_sc_qp qp;
    toskiw_sc_cq cq;
};

extern "C" {


uint8_t _VekToskIsProtocolEngineEnabled(VEK_ADAPTER_HANDLE handle, uint8_t is_pf);
VEK_STATUS _VekToskEnableProtocolEngineForVsi(VEK_ADAPTER_HANDLE handle, uint16_t vsi, uint8_t enable,
                                              uint8_t uda_enable);
VEK_STATUS _VekToskEnableVsiLoopback(VEK_ADAPTER_HANDLE handle, uint16_t vsi, uint8_t enable);
VEK_STATUS _VekToskInitializeProtocolEngineSharedCodeDevice(VEK_ADAPTER_HANDLE handle, uint8_t is_pf);
VEK_STATUS _VekToskFreeProtocolEngineSharedCodeDevice(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskInitializePeControlQueuePair(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskDestroyPeControlQueuePair(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskAllocateHmcForProtocolEngine(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskFreeHmcForProtocolEngine(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskInitializePeControlCompletionQueue(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskDestroyPeControlCompletionQueuePair(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskInitializePeControlCompletionEventQueue(VEK_ADAPTER_HANDLE handle, uint32_t count);
VEK_STATUS _VekToskDestroyPeControlCompletionEventQueue(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskInitializePeAsynchronousEventQueue(VEK_ADAPTER_HANDLE handle, uint32_t count);
VEK_STATUS _VekToskDestroyPeAsynchronousEventQueue(VEK_ADAPTER_HANDLE handle);

void _VekToskSetTcpOffloadDefaults(toskiw_qp_tcp_params* record);
void _VekToskSetIwarpOffloadDefaults(toskiw_qp_iwarp_params* record);
VEK_STATUS _VekToskManagePeIpTable(VEK_ADAPTER_HANDLE handle, const uint8_t* mac, uint32_t ipv4, uint32_t w0,
                                   uint32_t w1, uint32_t w2, uint32_t w3, uint8_t operation, uint8_t* index);
VEK_STATUS _VekToskAllocatePeIpTableEntry(VEK_ADAPTER_HANDLE handle, uint8_t* index);
VEK_STATUS _VekToskManageAcceleratedPortBitVectorTable(VEK_ADAPTER_HANDLE handle, uint16_t port, uint8_t add);
VEK_STATUS _VekToskCreateProtectionDomain(VEK_ADAPTER_HANDLE handle, uint16_t pd_id, toskiw_sc_pd* pd);
VEK_STATUS _VekToskInitializePeCompletionQueue(VEK_ADAPTER_HANDLE handle, uint32_t cq_id, toskiw_sc_cq* cq);
VEK_STATUS _VekToskDestroyPeCompletionQueue(VEK_ADAPTER_HANDLE handle, toskiw_sc_cq* cq);
VEK_STATUS _VekToskInitializePeQueuePair(VEK_ADAPTER_HANDLE handle, toskiw_sc_pd* pd,
                                         toskiw_qp_host_ctx_info* host_ctx_info, uint32_t qp_id, toskiw_sc_qp* qp);
VEK_STATUS _VekToskDestroyPeQueuePair(VEK_ADAPTER_HANDLE handle, toskiw_sc_qp* qp);
VEK_STATUS _VekToskManagePeQuadHashTable(VEK_ADAPTER_HANDLE handle, uint8_t ipv4, uint32_t qp_id, uint8_t vlan,
                                         uint32_t local_ipv4, uint32_t peer_ipv4, uint16_t local_port,
                                         uint16_t peer_port, uint8_t add);


}  // extern "C"
