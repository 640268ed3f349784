// The Qsm PHY set's loopbacks before that PHY's operations exist: neither
// can be switched, so both answer failure.
#include "tosk_loopback.h"

extern "C" {

uint32_t _VekToskQsmSetPmaLoopback(VEK_ADAPTER_HANDLE, BOOLEAN) { return 0; }

uint32_t _VekToskQsmSetPcsLoopback(VEK_ADAPTER_HANDLE, BOOLEAN) { return 0; }

}  // extern "C"
