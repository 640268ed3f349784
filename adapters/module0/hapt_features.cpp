// The slots of the time-sync, receive-filter and security operations, by
// MAC code: which parts have the timestamp units, which generation of the
// system timer, RSS and wake-up filters.
#include "hapt_i.h"
#include "hapt_offload.h"
#include "hapt_slot_facts.h"

namespace {

using namespace hapt;

bool Timesync(const SlotFacts& f) { return VekHaptHasTimesync(f.code); }
// Parts without timestamp units and later parts that do have them both fail this test, so the
// Unless rows built on it clear the sequence-id slot for either group.
bool TimesyncToQ411(const SlotFacts& f) { return Timesync(f) && f.code <= VEK_MAC_HAPT_Q411; }

// The generation of the timestamp units' timer, for the parts that have
// them: the Q320's from the Q320 on.
enum TimerGeneration : uint32_t { kNoTimer, kHaptTimer, kQ320Timer };
// Timesync is tested first, so a part that is AboveVf but has no timestamp units gets kNoTimer and
// its timer slots stay null. Only then does AboveVf choose between the two timers.
uint32_t TimerOf(const SlotFacts& f) {
    if (!Timesync(f)) return kNoTimer;
    return AboveVf(f) ? kQ320Timer : kHaptTimer;
}
// The time adjustment: the Q401 class has its own.
enum Adjustment : uint32_t { kNoAdjustment, kHaptAdjustment, kQ401Adjustment };
// Built like TimerOf but on a different split: the Q401 class differs here in its adjustment only,
// and its timer is still chosen by TimerOf.
uint32_t AdjustmentOf(const SlotFacts& f) {
    if (!Timesync(f)) return kNoAdjustment;
    return Q401Class(f) ? kQ401Adjustment : kHaptAdjustment;
}

// A slot that varies by part has rows whose conditions exclude each other and together cover every
// case: an If and Unless pair, or one Is row per enum value. The nullptr rows make an absent
// operation explicit. A new value in TimerGeneration or Adjustment therefore needs a row in each
// group that uses it. For example, a part with timestamp units that is AboveVf but not Q401Class
// gets _VekHaptTimesyncWriteTimeAdjustment together with the two _VekQ320 timer functions.
constexpr SlotRow kFeatureSlotRows[] = {
    {VEK_SLOT(GetUsedSaCount, _VekHaptGetUsedSaCount)},
    {VEK_SLOT(EnableEth2FilterRx, _VekHaptEnableEth2FilterRx)},
    {VEK_SLOT(UpdatePacketContextInfo, _VekHaptUpdatePacketContextInfo)},
    {VEK_SLOT(SetMacAddress, _VekHaptSetMacAddress)},
    {VEK_SLOT(CheckMacAdrForQueue, _VekHaptCheckMacAdrForQueue)},
    // RSS redirection and the wake-up filters of the later parts.
    {VEK_SLOT(GetQueueFromRDTable, _VekHaptGetQueueFromRDTable), If(AboveVf)},
    {VEK_SLOT(GetQueueFromRDTable, nullptr), Unless(AboveVf)},
    {VEK_SLOT(SetWakeUpFilters, _VekHaptSetWakeUpFilters), If(AboveVf)},
    {VEK_SLOT(SetWakeUpFilters, nullptr), Unless(AboveVf)},
    {VEK_SLOT(ClearWakeUpStatus, _VekHaptClearWakeUpStatus), If(AboveVf)},
    {VEK_SLOT(ClearWakeUpStatus, nullptr), Unless(AboveVf)},
    {VEK_SLOT(GetWakeUpStatus, _VekHaptGetWakeUpStatus), If(AboveVf)},
    {VEK_SLOT(GetWakeUpStatus, nullptr), Unless(AboveVf)},
    // The timestamp units.
    {VEK_SLOT(CheckValidTimeStamp, _VekHaptCheckValidTimeStamp), If(Timesync)},
    {VEK_SLOT(CheckValidTimeStamp, nullptr), Unless(Timesync)},
    {VEK_SLOT(TimesyncGetSystemTime, _VekHaptTimesyncGetSystemTime), If(Timesync)},
    {VEK_SLOT(TimesyncGetSystemTime, nullptr), Unless(Timesync)},
    {VEK_SLOT(TimesyncGetTxPacketTimestamp, _VekHaptTimesyncGetTxPacketTimestamp), If(Timesync)},
    {VEK_SLOT(TimesyncGetTxPacketTimestamp, nullptr), Unless(Timesync)},
    {VEK_SLOT(TimesyncGetRxPacketTimestamp, _VekHaptTimesyncGetRxPacketTimestamp), If(Timesync)},
    {VEK_SLOT(TimesyncGetRxPacketTimestamp, nullptr), Unless(Timesync)},
    {VEK_SLOT(TimesyncClearTxPacketTimestamp, _VekHaptTimesyncClearTxPacketTimestamp), If(Timesync)},
    {VEK_SLOT(TimesyncClearTxPacketTimestamp, nullptr), Unless(Timesync)},
    {VEK_SLOT(TimesyncClearRxPacketTimestamp, _VekHaptTimesyncClearRxPacketTimestamp), If(Timesync)},
    {VEK_SLOT(TimesyncClearRxPacketTimestamp, nullptr), Unless(Timesync)},
    {VEK_SLOT(UpdateTargetTimeClock, _VekHaptUpdateTargetTimeClock), If(Timesync)},
    {VEK_SLOT(UpdateTargetTimeClock, nullptr), Unless(Timesync)},
    {VEK_SLOT(TimesyncGetRxSequenceId, _VekHaptTimesyncGetRxSequenceId), If(TimesyncToQ411)},
    {VEK_SLOT(TimesyncGetRxSequenceId, nullptr), Unless(TimesyncToQ411)},
    {VEK_SLOT(TimesyncWriteTimeAdjustment, nullptr), Is(AdjustmentOf, kNoAdjustment)},
    {VEK_SLOT(TimesyncWriteTimeAdjustment, _VekHaptTimesyncWriteTimeAdjustment), Is(AdjustmentOf, kHaptAdjustment)},
    {VEK_SLOT(TimesyncWriteTimeAdjustment, _VekQ401TimesyncWriteTimeAdjustment), Is(AdjustmentOf, kQ401Adjustment)},
    {VEK_SLOT(TimesyncAdjustForClockRateError, nullptr), Is(TimerOf, kNoTimer)},
    {VEK_SLOT(TimesyncAdjustForClockRateError, _VekHaptTimesyncAdjustForClockRateError), Is(TimerOf, kHaptTimer)},
    {VEK_SLOT(TimesyncAdjustForClockRateError, _VekQ320TimesyncAdjustForClockRateError), Is(TimerOf, kQ320Timer)},
    {VEK_SLOT(TimesyncSetupSystemTimer, nullptr), Is(TimerOf, kNoTimer)},
    {VEK_SLOT(TimesyncSetupSystemTimer, _VekHaptTimesyncSetupSystemTimer), Is(TimerOf, kHaptTimer)},
    {VEK_SLOT(TimesyncSetupSystemTimer, _VekQ320TimesyncSetupSystemTimer), Is(TimerOf, kQ320Timer)},
};
// The table is constexpr, so its check runs while compiling, and a row set that Sound rejects
// stops the build instead of reaching an adapter.
static_assert(vek_slot_rows::Sound(kFeatureSlotRows));

}  // namespace

// The handle is dereferenced without a test, so it must already be a real adapter, and the facts
// must describe that same adapter, since they alone decide which rows apply.
void _VekHaptFillFeatureSlots(VEK_ADAPTER_HANDLE handle, const hapt::SlotFacts& facts) {
    vek_slot_rows::Fill(kFeatureSlotRows, facts, handle->Functions);
}
