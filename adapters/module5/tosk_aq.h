// The 40-gigabit admin queue as the adapter's operations expose it: the send
// entry tosk_osdep_asq_send_command with the Tools-queue recovery, the
// five admin-queue entry points and their control-queue forwarders, the
// Tools queue shared by reference count, the base-driver path of driverless
// mode, waiting for events, the embedded-firmware reset wait and the
// firmware's recovery mode.
#pragma once

#include <cstdint>

#include "tosk_private.h"
#include "vek_adapter.h"

#define TOSK_EXCHANGE_DESCRIPTOR_SIZE 32u

extern "C" {

VEK_STATUS _VekToskInitializeAdminQ(VEK_ADAPTER_HANDLE handle, uint32_t entries);
VEK_STATUS _VekToskShutdownAdminQ(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskSendAdminQCmd(VEK_ADAPTER_HANDLE handle, void* descriptor, uint32_t descriptor_size, uint8_t* buffer,
                                 uint32_t buffer_size, BOOLEAN asynchronous);
VEK_STATUS _VekToskClearSendAdminQ(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskReceiveAdminQCmd(VEK_ADAPTER_HANDLE handle, void* descriptor, uint32_t descriptor_size,
                                    uint8_t* buffer, uint32_t buffer_size, uint32_t* pending);
VEK_STATUS _VekToskInitializeControlQ(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t entries);
VEK_STATUS _VekToskShutdownControlQ(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekToskSendControlQCmd(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor,
                                   uint32_t descriptor_size, uint8_t* buffer, uint32_t buffer_size,
                                   BOOLEAN asynchronous);
VEK_STATUS _VekToskClearSendControlQ(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekToskReceiveControlQCmd(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor,
                                      uint32_t descriptor_size, uint8_t* buffer, uint32_t buffer_size,
                                      uint32_t* pending);

VEK_STATUS _VekToskAcquireToolsAq(VEK_ADAPTER_HANDLE handle, BOOLEAN set_pf_context);
VEK_STATUS _VekToskReleaseToolsAq(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskBaseDriverExecuteAqCommand(VEK_ADAPTER_HANDLE handle, tosk_aq_desc* descriptor, void* buffer,
                                              uint16_t* length, BOOLEAN wait);
VEK_STATUS _VekToskBaseDriverGetDescriptor(VEK_ADAPTER_HANDLE handle, uint16_t opcode, uint32_t mode, void* buffer,
                                           uint32_t* size);
VEK_STATUS _VekToskWaitForAqEvent(VEK_ADAPTER_HANDLE handle, uint16_t opcode, uint64_t timeout_ms,
                                  void* descriptor, uint32_t descriptor_size);
BOOLEAN _VekToskHasLinkChanged(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskWaitForEmpReset(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskGetFirmwareRecoveryMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode);
BOOLEAN _VekToskIsFirmwareInRecoveryMode(VEK_ADAPTER_HANDLE handle);

// Polls the base driver until it is idle (the NVM layer's service); 0, or
// 0xC86A0004 on time-out, or another status.
VEK_STATUS _VekToskBaseDriverWaitForStatus(VEK_ADAPTER_HANDLE handle, uint32_t total_ms, uint32_t step_us);
// The base driver's state: 0 idle, 0x086A2046 reading, 0x086A2047 writing, busy, or a failure.
VEK_STATUS _VekToskBaseDriverGetStatus(VEK_ADAPTER_HANDLE handle);

}  // extern "C"
