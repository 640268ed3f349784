// Virtual-function adapters of the gigabit family.
//
// The registry hands a synthesized virtual-function location of module 0 to
// this entry. Opening such an adapter is not built yet: the open answers "Not
// Implemented", and the core undoes the open.
#include "hapt_i.h"

extern "C" VEK_STATUS _VekHaptVirtInitializeAdapter(VEK_DEVICE_LOCATION, VEK_DEVICE*, VEK_ADAPTER_HANDLE*, uint32_t) {
    return VEK_NOT_IMPLEMENTED;
}
