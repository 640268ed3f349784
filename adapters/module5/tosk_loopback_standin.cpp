// Stand-ins for the loopback modes until their code lands: no loopback is
// on, and switching to none is all that can be done.
#include "tosk_link.h"

extern "C" {

VEK_STATUS _VekToskGetLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode) {
    if (handle == nullptr || mode == nullptr) return VEK_INVALID_PARAMETER;
    *mode = 0;
    return VEK_SUCCESS;
}

uint32_t _VekToskSetLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    return handle != nullptr && mode == 0 ? 1u : 0u;
}

}  // extern "C"
