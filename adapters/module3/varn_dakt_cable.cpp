// The shared-code steps the 10-gigabit cable and alarm tests take on an open
// adapter: the PHY reset that ends a cable test and the copper PHY's
// over-temperature check (see vek_families.h).
#include "shared/varn_phy.h"
#include "shared/varn_slot_api.h"
#include "shared/varn_status.h"
#include "shared/varn_type.h"
#include "varn_i.h"
#include "vek_families.h"
#include "vek_phynvm.h"

namespace {

// An adapter module 3 opened as a physical function: only it reaches a PHY.
varn_hw* VarnCableHw(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || handle->FamilyPrivate == nullptr) return nullptr;
    if (handle->Functions.ReleaseAdapter != _VekVarnReleaseAdapter) return nullptr;
    return &VarnInterface(handle)->hw;
}

}  // namespace

extern "C" VEK_STATUS _VekVarnDiagnosticResetPhy(VEK_ADAPTER_HANDLE handle) {
    varn_hw* hw = VarnCableHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    return varn_reset_phy(hw) == VARN_SUCCESS ? VEK_SUCCESS : VEK_HARDWARE_FAILURE;
}

extern "C" BOOLEAN _VekVarnDiagnosticOvertemp(VEK_ADAPTER_HANDLE handle) {
    varn_hw* hw = VarnCableHw(handle);
    return hw != nullptr && varn_tn_check_overtemp(hw) != VARN_SUCCESS ? TRUE : FALSE;
}
