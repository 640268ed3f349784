// What module 7's slot rows are chosen by: the open flags, the flash
// programming mode, and the few states of the adapter the layers look at,
// taken once when the slot filler starts.
#pragma once

#include <cstdint>

#include "merx_i.h"
#include "vek_slot_rows.h"

namespace merx {

struct SlotFacts {
    uint32_t flags;
    uint32_t mode;        // the flash programming mode
    bool flash_mapped;    // the flash window is mapped
    bool routed;          // registers through the base driver
    bool alt_ram;         // the firmware's alternate RAM is reachable
};

using SlotRow = vek_slot_rows::Row<SlotFacts>;
using vek_slot_rows::If;
using vek_slot_rows::Is;
using vek_slot_rows::Overrides;
using vek_slot_rows::Unless;

inline bool AnyLevel(const SlotFacts& f) { return (f.flags & MERX_FLAGS_ANY_LEVEL) != 0; }
inline bool ShadowRam(const SlotFacts& f) { return (f.flags & MERX_FLAG_SHADOW_RAM) != 0; }
inline bool Flash(const SlotFacts& f) { return (f.flags & MERX_FLAG_FLASH) != 0; }
inline bool TxRx(const SlotFacts& f) { return (f.flags & MERX_FLAG_TXRX) != 0; }
inline bool Blank(const SlotFacts& f) { return f.mode == kMerxBlankFlashMode; }

}  // namespace merx

// Each layer's rows, in the file of the functions they install; the slot
// filler runs them in this order after its own (the transmit, receive and
// frame layers come whole with the transmit-and-receive level).
void _VekMerxInitFlashFunctions(VEK_ADAPTER_HANDLE handle, const merx::SlotFacts& facts);
void _VekMerxInitAccessFunctions(VEK_ADAPTER_HANDLE handle, const merx::SlotFacts& facts);
// The SPI controller's own flash path in programming modes 1 and 4.
void MerxFillSpiSlots(VEK_ADAPTER_HANDLE handle, const merx::SlotFacts& facts);
