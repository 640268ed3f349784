// Virtual functions of a 40-gigabit PF, driven from the PF's side: each VF
// gets a small hardware structure of its own with a pair of admin queues in
// the PF's VF admin-queue registers, a VEB under the PF (one per PF, shared
// by its VFs), and a VSI with one MAC/VLAN filter per queue of its window
// inside the PF's queues; mail between VF and PF goes through the firmware.
// Its decisions: docs/family-40g.md.
#pragma once

#include <cstdint>

#include "shared/tosk_type.h"
#include "tosk_private.h"
#include "vek_adapter.h"

// The VF's hardware structure and what the VF operations keep beside it:
// its VF number, the queue window (first queue, count, current queue), the
// VSI context of its last VSI, one VSI seid per window queue, and whether
// its admin queues are set up.
struct VEK_TOSK_VF_INTERFACE {
    tosk_hw hw;
    uint32_t vf_number;
    uint32_t first_queue;
    uint32_t queue_count;
    uint32_t current_queue;
    tosk_vsi_context vsi;
    uint16_t* queue_vsi_seids;  // queue_vsi_slots entries, from first_queue on
    uint32_t queue_vsi_slots;
    uint8_t aq_initialized;
};

// The VF handle the family hands out: it starts as the core's VF handle
// (family word, PF adapter) so the private-table wrappers find the PF; then
// the VF's structure, its MAC address and two spare bytes.
struct VEK_TOSK_VF_RECORD {
    VEK_VF_HANDLE head;
    VEK_TOSK_VF_INTERFACE* vf;
    uint8_t mac_address[6];
    uint8_t spare[2];
};

#define TOSK_VF_DEVICE_ID 0x154Cu
// The admin-queue registers of VF n on the PF.
#define TOSK_VF_ATQ_BAL(n) (0x80800u + 4u * (n))
#define TOSK_VF_ATQ_BAH(n) (0x81000u + 4u * (n))
#define TOSK_VF_ATQ_LEN(n) (0x81800u + 4u * (n))
#define TOSK_VF_ARQ_BAL(n) (0x80C00u + 4u * (n))
#define TOSK_VF_ARQ_BAH(n) (0x81400u + 4u * (n))
#define TOSK_VF_ARQ_LEN(n) (0x81C00u + 4u * (n))
#define TOSK_VF_ATQ_HEAD(n) (0x82000u + 4u * (n))
#define TOSK_VF_ATQ_TAIL(n) (0x82800u + 4u * (n))
#define TOSK_VF_ARQ_HEAD(n) (0x82400u + 4u * (n))
#define TOSK_VF_ARQ_TAIL(n) (0x82C00u + 4u * (n))

extern "C" {

// The VF operations of the private table (slots 2 to 25).
VEK_STATUS _VekToskVfInitializeAdapter(VEK_ADAPTER_HANDLE pf, uint32_t vf_number, VEK_VF_HANDLE** vf_handle_out,
                                       uint32_t start_queues);
VEK_STATUS _VekToskVfReleaseAdapter(VEK_VF_HANDLE* vf_handle);
VEK_STATUS _VekToskVfInitializeAdminQ(VEK_VF_HANDLE* vf_handle, uint32_t entries);
VEK_STATUS _VekToskVfShutdownAdminQ(VEK_VF_HANDLE* vf_handle);
VEK_STATUS _VekToskVfClearSendAdminQ(VEK_VF_HANDLE* vf_handle);
VEK_STATUS _VekToskVfSendMessageToPf(VEK_VF_HANDLE* vf_handle, void* message, uint16_t length);
VEK_STATUS _VekToskVfReceiveMessageFromVf(VEK_ADAPTER_HANDLE pf, void* buffer, uint16_t* length);
VEK_STATUS _VekToskVfSendMessageToVf(VEK_ADAPTER_HANDLE pf, uint32_t vf_number, void* message, uint16_t length);
VEK_STATUS _VekToskVfReceiveMessageFromPf(VEK_VF_HANDLE* vf_handle, void* buffer, uint16_t* length);
VEK_STATUS _VekToskVfGetCurrentTxQueue(VEK_VF_HANDLE* vf_handle, uint32_t* queue);
VEK_STATUS _VekToskVfGetCurrentRxQueue(VEK_VF_HANDLE* vf_handle, uint32_t* queue);
VEK_STATUS _VekToskVfReset(VEK_VF_HANDLE* vf_handle);
VEK_STATUS _VekToskVfEnableQueue(VEK_VF_HANDLE* vf_handle, uint32_t queue, uint32_t transmit);
VEK_STATUS _VekToskVfDisableQueue(VEK_VF_HANDLE* vf_handle, uint32_t queue, uint32_t transmit);
VEK_STATUS _VekToskVfAllocateTransmitResources(VEK_VF_HANDLE* vf_handle, uint32_t count, uint32_t descriptors);
VEK_STATUS _VekToskVfAllocateTransmitResourcesPerQueue(VEK_VF_HANDLE* vf_handle, uint32_t queue,
                                                       uint32_t descriptors, uint32_t buffer_size);
VEK_STATUS _VekToskVfAllocateReceiveResources(VEK_VF_HANDLE* vf_handle, uint32_t count, uint32_t descriptors);
VEK_STATUS _VekToskVfAllocateReceiveResourcesPerQueue(VEK_VF_HANDLE* vf_handle, uint32_t queue,
                                                      uint32_t descriptors, uint32_t buffer_size);
VEK_STATUS _VekToskVfFreeTransmitResources(VEK_VF_HANDLE* vf_handle);
VEK_STATUS _VekToskVfFreeTransmitResourcesPerQueue(VEK_VF_HANDLE* vf_handle, uint32_t queue);
VEK_STATUS _VekToskVfFreeReceiveResources(VEK_VF_HANDLE* vf_handle);
VEK_STATUS _VekToskVfFreeReceiveResourcesPerQueue(VEK_VF_HANDLE* vf_handle, uint32_t queue);

// Puts the operations above into the PF's private table.
void _VekToskFillVfSlots(VEK_ADAPTER_HANDLE pf);

}  // extern "C"
