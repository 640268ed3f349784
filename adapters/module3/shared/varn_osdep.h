// The 10-gigabit shared code's hooks into the platform: every device register
// through the adapter back-pointer of varn_hw (the adapter's register slots,
// so the shared code follows whichever path the family module chose), the
// flush, delays and debug print.
#pragma once

#include <cstdint>

#include "varn_status.h"
#include "varn_type.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_os.h"

extern "C" {

uint32_t varn_read_reg(varn_hw* hw, uint32_t offset);
void varn_write_reg(varn_hw* hw, uint32_t offset, uint32_t value);
// Entry of the MAC type's register-offset table.
uint32_t varn_mval(const varn_hw* hw, varn_mvals_entry entry);
// Posted writes reach the device before the next step: one STATUS read.
void varn_write_flush(varn_hw* hw);
void varn_usec_delay(uint32_t microseconds);
void varn_msec_delay(uint32_t milliseconds);

}  // extern "C"

// Traces and diagnostics. Diagnostic formats begin with "%s: " and take the
// function's name as their first argument.
#define VARN_DEBUG_FUNC() VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering %s\n", __func__)
#define varn_hw_dbg(...) VekMaskedDebugPrint(VARN_DEBUG_SHARED, __VA_ARGS__)
