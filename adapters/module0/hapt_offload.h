// Module 0: offloads: transmit offload descriptors, time sync, receive
// filters and RSS, IPsec and Wirelock, receive addresses and offload modes.
#pragma once

#include <cstdint>

#include "hapt_i.h"

extern "C" {

// Transmit offload descriptors.
VEK_STATUS _VekHaptPrepareOffloadDescriptors(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data, void* context,
                                             BOOLEAN* use_context);
// The parameter list is the same as that of _VekHaptPrepareOffloadDescriptors. Both data and
// context are void*, so the compiler accepts them swapped; keep the descriptor first and the
// context second.
VEK_STATUS _VekHaptBuildChecksumContext(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data, void* context,
                                        BOOLEAN* use_context);
// There is no use_context here, unlike in the plain and the advanced builder, so a caller gets
// only the status back and no separate flag about the context.
VEK_STATUS _VekHaptBuildExtendedChecksumContext(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data, void* context);
VEK_STATUS _VekHaptBuildAdvancedChecksumContext(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data, void* context,
                                                BOOLEAN* use_context);
VEK_STATUS _VekHaptMarkTimesyncDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data);
VEK_STATUS _VekHaptMarkWirelockDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data);
// Of the three Mark calls this is the one that also takes a context; the time sync and Wirelock
// ones work on data alone.
VEK_STATUS _VekHaptMarkBcnDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data, void* context);
VEK_STATUS _VekHaptBuildIpSecContext(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data, void* context);

// Time sync: the default settings, the offload-mode switch, the timer,
// timestamps, adjustments and the SDP clock.
VEK_STATUS _VekHaptSetDefaultTimesyncSettings(VEK_ADAPTER_HANDLE handle);
// Two BOOLEANs stand side by side, defaults before enable, and a swapped pair still compiles.
// _VekHaptSetupIpSec and _VekHaptSetupWirelock use the same order.
VEK_STATUS _VekHaptEnableTimesync(VEK_ADAPTER_HANDLE handle, BOOLEAN defaults, BOOLEAN enable);
VEK_STATUS _VekHaptConfigureTimesyncSdp(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
// A 64-bit time goes in as two halves, low first: 0x100000002 is passed as low = 2, high = 1. The
// getters below hand back a whole uint64_t instead, so a value read there must be split before it
// is written here.
VEK_STATUS _VekHaptWriteSystemTime(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high);
VEK_STATUS _VekHaptTimesyncGetSystemTime(VEK_ADAPTER_HANDLE handle, uint64_t* time);
VEK_STATUS _VekHaptTimesyncGetTxPacketTimestamp(VEK_ADAPTER_HANDLE handle, uint64_t* timestamp);
VEK_STATUS _VekHaptTimesyncGetRxPacketTimestamp(VEK_ADAPTER_HANDLE handle, uint64_t* timestamp);
VEK_STATUS _VekHaptTimesyncClearTxPacketTimestamp(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptTimesyncClearRxPacketTimestamp(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptTimesyncGetRxSequenceId(VEK_ADAPTER_HANDLE handle, uint16_t* sequence_id);
VEK_STATUS _VekHaptTimesyncWriteTimeAdjustment(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high);
// Functions with C linkage cannot be overloaded, so the variant for one part needs a name of its
// own. Its parameters match the _VekHapt form above, as they do for the _VekQ320 pairs below.
VEK_STATUS _VekQ401TimesyncWriteTimeAdjustment(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high);
// Four uint32_t values in a row make two 64-bit numbers, each low half first: the interval, then
// the error. The compiler cannot catch a mixed-up order.
VEK_STATUS _VekHaptTimesyncAdjustForClockRateError(VEK_ADAPTER_HANDLE handle, uint32_t interval_low,
                                                   uint32_t interval_high, uint32_t error_low, uint32_t error_high);
VEK_STATUS _VekQ320TimesyncAdjustForClockRateError(VEK_ADAPTER_HANDLE handle, uint32_t interval_low,
                                                   uint32_t interval_high, uint32_t error_low, uint32_t error_high);
// The mantissa is split into halves like the times above, and the exponent follows as a single
// 32-bit value.
VEK_STATUS _VekHaptTimesyncSetupSystemTimer(VEK_ADAPTER_HANDLE handle, uint32_t mantissa_low, uint32_t mantissa_high,
                                            uint32_t exponent);
VEK_STATUS _VekQ320TimesyncSetupSystemTimer(VEK_ADAPTER_HANDLE handle, uint32_t mantissa_low, uint32_t mantissa_high,
                                            uint32_t exponent);
VEK_STATUS _VekHaptUpdateTargetTimeClock(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptCheckValidTimeStamp(VEK_ADAPTER_HANDLE handle);

// Receive filters, RSS, receive addresses by index, the packet context,
// wake-up and the transmit-path bits.
VEK_STATUS _VekHaptClearTupleFilter(VEK_ADAPTER_HANDLE handle, uint32_t n);
VEK_STATUS _VekHaptSetupTupleFilters(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHaptSetDefaultTupleFilters(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptFillRedirectionTable(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetupRss(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHaptSetupBcn(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
// Both filter and queue are uint8_t and adjacent, so swapping them compiles without a warning; the
// filter comes first.
VEK_STATUS _VekHaptEnableEth2FilterRx(VEK_ADAPTER_HANDLE handle, uint8_t filter, uint8_t queue, uint16_t ethertype,
                                      BOOLEAN enable);
// The return value is the queue number itself and not a VEK_STATUS, so do not compare it with
// VEK_SUCCESS.
uint32_t _VekHaptGetQueueFromRDTable(VEK_ADAPTER_HANDLE handle, uint32_t index);
// This answers yes or no and not with a status: VEK_STATUS checks do not fit the result.
BOOLEAN _VekHaptCheckMacAdrForQueue(VEK_ADAPTER_HANDLE handle, uint8_t* address, uint32_t queue);
// The index comes before the address here, while _VekHaptSetRarEntry takes the address first.
VEK_STATUS _VekHaptSetMacAddress(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* address);
VEK_STATUS _VekHaptUpdatePacketContextInfo(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekHaptSetWakeUpFilters(VEK_ADAPTER_HANDLE handle, uint32_t filters);
VEK_STATUS _VekHaptClearWakeUpStatus(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptGetWakeUpStatus(VEK_ADAPTER_HANDLE handle, uint32_t* status);
VEK_STATUS _VekHaptSetTransmitPathBits(VEK_ADAPTER_HANDLE handle);

// IPsec and Wirelock.
uint32_t _VekHaptGetUsedSaCount(VEK_ADAPTER_HANDLE handle);
// The two directions are switched separately, receive before transmit, whereas _VekHaptSetupIpSec
// takes a single enable for the whole feature.
VEK_STATUS _VekHaptSetIpSecControl(VEK_ADAPTER_HANDLE handle, BOOLEAN receive, BOOLEAN transmit);
VEK_STATUS _VekHaptSetupIpSec(VEK_ADAPTER_HANDLE handle, BOOLEAN defaults, BOOLEAN enable);
VEK_STATUS _VekHaptSetWirelockDefaults(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptSetupWirelock(VEK_ADAPTER_HANDLE handle, BOOLEAN defaults, BOOLEAN enable);

// Receive addresses, classification and offload modes.
VEK_STATUS _VekHaptSetRarEntry(VEK_ADAPTER_HANDLE handle, uint8_t* address, uint32_t index);
// The index precedes the output pointers, the reverse of _VekHaptSetRarEntry. The address, the
// pool value and the valid flag come back through three separate pointers.
VEK_STATUS _VekHaptGetRarEntry(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* address, uint64_t* pool,
                               uint8_t* valid);
VEK_STATUS _VekHaptSetHwMacAddressPacketClassification(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekHaptSetOffloadMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);

}  // extern "C"
