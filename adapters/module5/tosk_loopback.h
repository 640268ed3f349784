// The ways a 40-gigabit port loops its frames back: the firmware's loopback
// command, the MAC's loopback registers, the switch (a VEB beside the main
// VSI), the copper board's PHY (device 0x1589) and the Qsm PHY set
// (devices 0x158A and 0x158B). `_VekToskGetLoopbackMode` and
// `_VekToskSetLoopbackMode` (tosk_link.h) choose among them.
#pragma once

#include <cstdint>

#include "tosk_qsm.h"  // the Qsm PHY set's PMA and PCS loopbacks
#include "vek_adapter.h"

extern "C" {

// The MAC loopback registers on (enable) or off; 1.
uint32_t _VekToskSetLoopbackModeMac(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
// The switch's part of loopback `mode` (1 or 6): the main VSI may loop
// frames back, and for mode 6 (or the second MAC) a VEB joins it to its
// uplink. 0, or 0xC86A0006 when the VSI cannot be read or updated or the
// VEB cannot be removed.
VEK_STATUS _VekToskSetLoopbackOnSwitch(VEK_ADAPTER_HANDLE handle, uint32_t mode, BOOLEAN enable);

// The copper board's PHY loopback (towards the MAC) and external loopback
// (towards the wire); 1 on success, 0 on a failure or when the PHY never
// reports the loopback.
uint32_t _VekToskEnablePhyLoopbackTnms(VEK_ADAPTER_HANDLE handle);
uint32_t _VekToskDisablePhyLoopbackTnms(VEK_ADAPTER_HANDLE handle);
uint32_t _VekToskIsPhyLoopbackTnmsEnabled(VEK_ADAPTER_HANDLE handle);
uint32_t _VekToskEnableExternalLoopbackTnms(VEK_ADAPTER_HANDLE handle);
uint32_t _VekToskDisableExternalLoopbackTnms(VEK_ADAPTER_HANDLE handle);
uint32_t _VekToskIsExternalLoopbackTnmsEnabled(VEK_ADAPTER_HANDLE handle);


}  // extern "C"
