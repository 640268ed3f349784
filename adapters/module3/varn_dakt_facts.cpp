// What the family's diagnostics read of an open 10-gigabit adapter that the
// core does not report (see vek_families.h).
#include "shared/varn_slot_api.h"
#include "shared/varn_type.h"
#include "varn_i.h"
#include "vek_families.h"

namespace {

// An adapter module 3 opened, as a physical or a virtual function: its
// private block starts with the family block.
bool VarnOpenedByModule(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || handle->FamilyPrivate == nullptr) return false;
    const auto release = handle->Functions.ReleaseAdapter;
    return release == _VekVarnReleaseAdapter || release == _VekVarnVirtReleaseAdapter;
}

}  // namespace

extern "C" BOOLEAN _VekVarnGetDiagnosticFacts(VEK_ADAPTER_HANDLE handle, VEK_VARN_DIAGNOSTIC_FACTS* facts) {
    if (facts == nullptr || !VarnOpenedByModule(handle)) return FALSE;
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    facts->PhyType = block->hw.phy.type;
    // A virtual function reaches no PHY register of its own.
    facts->NoDirectPhyAccess = handle->Functions.ReleaseAdapter == _VekVarnVirtReleaseAdapter ? TRUE : FALSE;
    facts->Statistics = block->Statistics;
    return TRUE;
}

extern "C" VEK_STATUS _VekVarnGetDiagnosticLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* speeds, BOOLEAN* autoneg) {
    if (speeds == nullptr || autoneg == nullptr || !VarnOpenedByModule(handle)) return VEK_INVALID_PARAMETER;
    varn_hw* hw = &VarnInterface(handle)->hw;
    const VEK_STATUS identified = _VekVarnIdentifyPhy(handle);
    bool negotiates = *autoneg != FALSE;
    const int32_t answer = varn_get_link_capabilities(hw, speeds, &negotiates);
    *autoneg = negotiates ? TRUE : FALSE;
    if (identified != VEK_SUCCESS) return identified;
    return answer == 0 ? VEK_SUCCESS : VEK_IO_FAILURE;
}
