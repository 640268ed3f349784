// The slots of the time-sync, receive-filter and security operations, by
// MAC code: which parts have the timestamp units, which generation of the
// system timer, RSS and wake-up filters.
#include "hapt_i.h"
#include "hapt_offload.h"

extern "C" {

void _VekHaptFillFeatureSlots(VEK_ADAPTER_HANDLE handle) {
    VEK_ADAPTER_FUNCTIONS& slots = handle->Functions;
    const uint32_t code = handle->MacType;
    slots.GetUsedSaCount = _VekHaptGetUsedSaCount;
    slots.EnableEth2FilterRx = _VekHaptEnableEth2FilterRx;
    slots.UpdatePacketContextInfo = _VekHaptUpdatePacketContextInfo;
    slots.SetMacAddress = _VekHaptSetMacAddress;
    slots.CheckMacAdrForQueue = _VekHaptCheckMacAdrForQueue;

    const bool later = code > VEK_MAC_HAPT_Q316_VF;
    slots.GetQueueFromRDTable = later ? _VekHaptGetQueueFromRDTable : nullptr;
    slots.SetWakeUpFilters = later ? _VekHaptSetWakeUpFilters : nullptr;
    slots.ClearWakeUpStatus = later ? _VekHaptClearWakeUpStatus : nullptr;
    slots.GetWakeUpStatus = later ? _VekHaptGetWakeUpStatus : nullptr;

    const bool timesync = VekHaptHasTimesync(code);
    slots.CheckValidTimeStamp = timesync ? _VekHaptCheckValidTimeStamp : nullptr;
    slots.TimesyncGetSystemTime = timesync ? _VekHaptTimesyncGetSystemTime : nullptr;
    slots.TimesyncGetTxPacketTimestamp = timesync ? _VekHaptTimesyncGetTxPacketTimestamp : nullptr;
    slots.TimesyncGetRxPacketTimestamp = timesync ? _VekHaptTimesyncGetRxPacketTimestamp : nullptr;
    slots.TimesyncClearTxPacketTimestamp = timesync ? _VekHaptTimesyncClearTxPacketTimestamp : nullptr;
    slots.TimesyncClearRxPacketTimestamp = timesync ? _VekHaptTimesyncClearRxPacketTimestamp : nullptr;
    slots.UpdateTargetTimeClock = timesync ? _VekHaptUpdateTargetTimeClock : nullptr;
    slots.TimesyncGetRxSequenceId = timesync && code <= VEK_MAC_HAPT_Q411 ? _VekHaptTimesyncGetRxSequenceId : nullptr;
    slots.TimesyncWriteTimeAdjustment = nullptr;
    slots.TimesyncAdjustForClockRateError = nullptr;
    slots.TimesyncSetupSystemTimer = nullptr;
    if (!timesync) return;
    slots.TimesyncWriteTimeAdjustment =
        code > VEK_MAC_HAPT_Q411 ? _VekQ401TimesyncWriteTimeAdjustment : _VekHaptTimesyncWriteTimeAdjustment;
    slots.TimesyncAdjustForClockRateError =
        later ? _VekQ320TimesyncAdjustForClockRateError : _VekHaptTimesyncAdjustForClockRateError;
    slots.TimesyncSetupSystemTimer = later ? _VekQ320TimesyncSetupSystemTimer : _VekHaptTimesyncSetupSystemTimer;
}

}  // extern "C"
