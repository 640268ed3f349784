// The 10-gigabit shared code's hooks into the platform.
#include "varn_mac.h"
#include "varn_osdep.h"
#include "varn_type.h"

extern "C" {

uint32_t varn_read_reg(varn_hw* hw, uint32_t offset) { return VekReadMacRegister32Value(hw->adapter, offset); }

void varn_write_reg(varn_hw* hw, uint32_t offset, uint32_t value) {
    (void)VekWriteMacRegister32(hw->adapter, offset, value);
}

// A structure whose MAC type was never set reads the first table, as
// varn_set_mac_type would have chosen for it.
uint32_t varn_mval(const varn_hw* hw, varn_mvals_entry entry) {
    const uint32_t* table = hw->mvals != nullptr ? hw->mvals : varn_mvals_q35x;
    return table[entry];
}

void varn_write_flush(varn_hw* hw) { (void)varn_read_reg(hw, VARN_STATUS); }

void varn_usec_delay(uint32_t microseconds) { VekDelayMicroseconds(microseconds); }

void varn_msec_delay(uint32_t milliseconds) { VekDelayMilliseconds(milliseconds); }

}  // extern "C"
