// What the family's diagnostics read of an open 40-gigabit adapter that the
// core does not report (see vek_families.h).
#include "shared/tosk_type.h"
#include "tosk_i.h"
#include "tosk_private.h"
#include "vek_families.h"

extern "C" BOOLEAN _VekToskGetDiagnosticFacts(VEK_ADAPTER_HANDLE handle, VEK_TOSK_DIAGNOSTIC_FACTS* facts) {
    // Only an adapter this module opened carries the module's private block.
    if (facts == nullptr || !VEK_HANDLE_VALID(handle) || handle->FamilyPrivate == nullptr ||
        handle->Functions.ReleaseAdapter != _VekToskReleaseAdapter) {
        return FALSE;
    }
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    facts->NparEnable = block->hw.dev_caps.npar_enable;
    facts->Flex10Enable = block->hw.dev_caps.flex10_enable != 0 ? TRUE : FALSE;
    facts->Statistics = block->statistics;
    return TRUE;
}
