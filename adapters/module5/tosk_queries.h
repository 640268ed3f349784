// Adapter queries of a 40-gigabit port: firmware status, RSS specifications
// and the lookup table, wake-up status, the part number, the packet context,
// the time-sync clock and its stamps; and the shared-code routines that
// describe the bus and start and quiesce the PF's queues.
#pragma once

#include <cstdint>

#include "shared/tosk_type.h"
#include "vek_adapter.h"

// No time stamp is latched.
#define VEK_TOSK_NO_TIMESTAMP 0xC86A2030u

extern "C" {

VEK_STATUS _VekToskGetFirmwareStatus(VEK_ADAPTER_HANDLE handle, uint32_t* status);
uint32_t tosk_get_absolute_queue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekToskGetRssHwSpecs(VEK_ADAPTER_HANDLE handle, uint32_t* queue_count, uint32_t* table_size);
uint32_t _VekToskGetQueueFromRDTable(VEK_ADAPTER_HANDLE handle, uint32_t index);
// Programs RSS through the registers: the sample key (52 bytes) and a lookup
// table of the device's RSS table size spread over queues 0 to 7. The RSS
// operation uses it on adapters it does not set up through the firmware.
VEK_STATUS _VekToskSetupRssRegisters(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskGetWakeUpStatus(VEK_ADAPTER_HANDLE handle, uint32_t* flags);
VEK_STATUS _VekToskReadPartNumberString(VEK_ADAPTER_HANDLE handle, char* text, uint32_t* size);
VEK_STATUS _VekToskUpdatePacketContextInfo(VEK_ADAPTER_HANDLE handle, void* record);

VEK_STATUS _VekToskTimesyncGetSystemTime(VEK_ADAPTER_HANDLE handle, uint64_t* time);
VEK_STATUS _VekToskTimesyncGetTxPacketTimestamp(VEK_ADAPTER_HANDLE handle, uint64_t* stamp);
VEK_STATUS _VekToskTimesyncClearTxPacketTimestamp(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskTimesyncGetRxPacketTimestamp(VEK_ADAPTER_HANDLE handle, uint64_t* stamp);
VEK_STATUS _VekToskTimesyncClearRxPacketTimestamp(VEK_ADAPTER_HANDLE handle);
// The divisor and the dividend, each as its low and high word.
VEK_STATUS _VekToskTimesyncAdjustForClockRateError(VEK_ADAPTER_HANDLE handle, uint32_t divisor_low,
                                                   uint32_t divisor_high, uint32_t dividend_low,
                                                   uint32_t dividend_high);

void tosk_set_bus_info(tosk_hw* hw, uint16_t link_status);
void tosk_set_queue_predisable(tosk_hw* hw, uint16_t queue, bool release);
void tosk_prepare_start(tosk_hw* hw);
void tosk_quiesce_pf(tosk_hw* hw);
void tosk_add_filter_to_drop_tx_flow_control_frames(tosk_hw* hw, uint16_t seid);

}  // extern "C"
