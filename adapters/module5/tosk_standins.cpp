// Stand-in for the base-driver status wait of the family's flash-module
// layer, until that layer is there: the base driver counts as idle.
#include "tosk_aq.h"

extern "C" {

VEK_STATUS _VekToskBaseDriverWaitForStatus(VEK_ADAPTER_HANDLE, uint32_t, uint32_t) { return VEK_SUCCESS; }

}  // extern "C"
