// Packets through the LAN rings of a 40-gigabit port: transmit data and
// context descriptors handed over through the transmit tail, the wait for
// their completion, received descriptors with their status (LLDP frames
// skipped) and the loaded-packet bulk transmit.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

#define VEK_TOSK_NO_RESOURCES 0xC86A2014u
#define VEK_TOSK_NOT_CONFIRMED 0xC86A2024u
#define VEK_TOSK_TAIL_INVALID 0xC86A202Fu

extern "C" {

VEK_STATUS _VekToskTransmitDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet,
                                                    uint32_t packet_size, uint32_t* flags, void* descriptor);
VEK_STATUS _VekToskTransmitDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor);
VEK_STATUS _VekToskTransmitDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet, uint32_t packet_size,
                                       uint32_t* flags);
VEK_STATUS _VekToskConfirmTransmit(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t timeout);
VEK_STATUS _VekToskTransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet,
                                                 uint32_t packet_size, uint32_t timeout, uint32_t* flags);
VEK_STATUS _VekToskTransmitDataAndDescOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet,
                                                        uint32_t packet_size, uint32_t timeout, uint32_t* flags,
                                                        void* descriptor);
// Builds the context descriptor `context` the offload mode `mode` and the
// packet context's header flags ask for, and the data descriptor's offsets;
// answers whether the context descriptor is to be sent.
BOOLEAN _VekToskBuildTxOffloadContext(VEK_ADAPTER_HANDLE handle, uint32_t* data, uint32_t* context);
VEK_STATUS _VekToskReceiveDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer,
                                                   uint32_t* size, uint32_t* status, void* descriptor);
VEK_STATUS _VekToskReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* size,
                                      uint32_t* status);
VEK_STATUS _VekToskLoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                               uint32_t packet_size, uint32_t* count);
VEK_STATUS _VekToskTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                   uint32_t packet_size, uint32_t* count);

}  // extern "C"
