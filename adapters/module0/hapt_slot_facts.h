// What module 0's slot rows are chosen by: the MAC code, the open flags and
// the few states of the adapter the fillers look at, taken once when the
// filler starts, and the tests of the MAC code several layers share.
#pragma once

#include <cstdint>

#include "hapt_i.h"
#include "vek_slot_rows.h"

namespace hapt {

struct SlotFacts {
    uint32_t code;
    uint32_t flags;
    bool vf_device;         // the device ID is a virtual function's
    bool base_driver;       // registers and flash through the base driver
    bool io_flash;          // the flash through the I/O BAR
    bool flash_mapped;      // the flash window is mapped
    bool driverless_unmapped;  // driverless, with no mapping to user space
    bool base_connection;   // a base driver connection is open
    bool no_flash;          // set by the flash rows: the part has no flash to reach
};

// The facts of a fill of `handle` with `flags`.
SlotFacts SlotFactsOf(VEK_ADAPTER_HANDLE handle, uint32_t flags);

using SlotRow = vek_slot_rows::Row<SlotFacts>;
using vek_slot_rows::If;
using vek_slot_rows::Is;
using vek_slot_rows::Overrides;
using vek_slot_rows::Unless;

// Code ranges several layers' rows test.
inline bool AboveVf(const SlotFacts& f) { return f.code > VEK_MAC_HAPT_Q316_VF; }
inline bool AboveHobGen6(const SlotFacts& f) { return f.code > VEK_MAC_HAPT_HOB_GEN6; }
inline bool AboveQ320(const SlotFacts& f) { return f.code > VEK_MAC_HAPT_Q320; }
inline bool Q401Class(const SlotFacts& f) { return f.code > VEK_MAC_HAPT_Q411; }
inline bool Q410Class(const SlotFacts& f) { return f.code >= VEK_MAC_HAPT_Q410 && f.code <= VEK_MAC_HAPT_Q411; }
inline bool IsQ316(const SlotFacts& f) { return f.code == VEK_MAC_HAPT_Q316; }
inline bool IsQ402(const SlotFacts& f) { return f.code == VEK_MAC_HAPT_Q402; }
inline bool IsQ411(const SlotFacts& f) { return f.code == VEK_MAC_HAPT_Q411; }
inline bool IsQ314(const SlotFacts& f) { return f.code == VEK_MAC_HAPT_Q314; }
inline bool Q314OrAboveHobGen6(const SlotFacts& f) { return IsQ314(f) || AboveHobGen6(f); }

}  // namespace hapt

// Each layer's rows, in the file of the functions they install; the slot
// filler runs them in this order after its own.
void _VekHaptFillLinkAndPhySlots(VEK_ADAPTER_HANDLE handle, const hapt::SlotFacts& facts);
void _VekHaptFillBufferAndPowerSlots(VEK_ADAPTER_HANDLE handle, const hapt::SlotFacts& facts);
void _VekHaptFillFeatureSlots(VEK_ADAPTER_HANDLE handle, const hapt::SlotFacts& facts);
void _VekHaptFillNvmImageSlots(VEK_ADAPTER_HANDLE handle, const hapt::SlotFacts& facts);
// After the register path: it reads a Q401's flash programming mode again.
void _VekHaptFillFlashSlots(VEK_ADAPTER_HANDLE handle, const hapt::SlotFacts& facts);
void _VekHaptFillVirtualizationSlots(VEK_ADAPTER_HANDLE handle, const hapt::SlotFacts& facts);
