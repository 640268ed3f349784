/*
 * Copies the admin-queue API version already held in the hardware structure to the caller, without
 * sending a command.
 */
#include "tosk_api_version.h"

#include "tosk_private.h"

extern "C" BOOLEAN _VekToskGetAqApiVersion(VEK_ADAPTER_HANDLE handle, uint16_t* major, uint16_t* minor) {
    const tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || major == nullptr || minor == nullptr) return FALSE;
    *major = hw->aq.api_maj_ver;
    *minor = hw->aq.api_min_ver;
    return TRUE;
}
