// What the message, mailbox, PF and VF files of the shared code share.
#pragma once

#include <cstdint>

#include "drell.h"
#include "vek_device.h"
#include "vek_os.h"

// Register helpers the message, mailbox, PF and VF files share.
inline uint32_t drell_rd32(drell_hw* hw, uint32_t reg) { return VekReadMacRegister32Value(hw->adapter, reg); }
inline void drell_wr32(drell_hw* hw, uint32_t reg, uint32_t value) {
    (void)VekWriteMacRegister32(hw->adapter, reg, value);
}
// A MAC address counts as valid unicast when it is not multicast and not
// all zero.
inline bool drell_is_valid_unicast(const uint8_t* mac) {
    return (mac[0] & 1u) == 0 && (mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5]) != 0;
}
constexpr VEK_DEBUG_PRINT_MASK kDrellSharedTrace = 0x40;

#define DRELL_OPS_ENTER() VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", __func__)
