// What the family's self-tests ask of the shared code (see vek_families.h):
// the MAC reset, the register-offset table, and the shadow RAM's commits.
#include "shared/varn_osdep.h"
#include "shared/varn_parts_early.h"
#include "shared/varn_parts_q503.h"
#include "shared/varn_slot_api.h"
#include "shared/varn_status.h"
#include "shared/varn_type.h"
#include "varn_i.h"
#include "vek_families.h"

namespace varn_dakt_selftests {

// The shared-code block of an adapter module 3 opened, physical or virtual
// function; null for any other handle.
varn_hw* SelftestHw(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || handle->FamilyPrivate == nullptr) return nullptr;
    const auto release = handle->Functions.ReleaseAdapter;
    if (release != _VekVarnReleaseAdapter && release != _VekVarnVirtReleaseAdapter) return nullptr;
    return VarnHw(handle);
}

VEK_STATUS SharedAnswer(int32_t answer) { return answer == VARN_SUCCESS ? VEK_SUCCESS : VEK_IO_FAILURE; }

}  // namespace varn_dakt_selftests

extern "C" {

VEK_STATUS _VekVarnDiagnosticResetMac(VEK_ADAPTER_HANDLE handle) {
    using namespace varn_dakt_selftests;
    varn_hw* hw = SelftestHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    return SharedAnswer(varn_reset_hw(hw));
}

uint32_t _VekVarnDiagnosticRegisterOffset(VEK_ADAPTER_HANDLE handle, uint32_t entry) {
    using namespace varn_dakt_selftests;
    const varn_hw* hw = SelftestHw(handle);
    if (hw == nullptr || entry >= VARN_MVALS_ENTRIES) return 0;
    return varn_mval(hw, static_cast<varn_mvals_entry>(entry));
}

VEK_STATUS _VekVarnDiagnosticPollCommitDone(VEK_ADAPTER_HANDLE handle) {
    using namespace varn_dakt_selftests;
    varn_hw* hw = SelftestHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    return SharedAnswer(varn_poll_flash_update_done_Q502(hw));
}

// The Q502 commits through EEC, the later parts through their firmware.
VEK_STATUS _VekVarnDiagnosticCommitShadowRam(VEK_ADAPTER_HANDLE handle) {
    using namespace varn_dakt_selftests;
    varn_hw* hw = SelftestHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const bool q502 = handle->MacType <= VEK_MAC_VARN_Q502;
    return SharedAnswer(q502 ? varn_update_flash_Q502(hw) : varn_update_flash_Q503(hw));
}

}  // extern "C"
