// What the family's diagnostics read of an open 100-gigabit adapter that the
// core does not report (see vek_families.h): the shared code's hardware
// structure and the statistics record; FALSE for an adapter the module did
// not open.
#include "merx_i.h"
#include "vek_families.h"

extern "C" BOOLEAN _VekMerxGetDiagnosticFacts(VEK_ADAPTER_HANDLE handle, VEK_MERX_DIAGNOSTIC_FACTS* facts) {
    // Only an adapter this module opened carries the module's private block;
    // the reduced and programmable variants release through their own modules.
    if (facts == nullptr || !VEK_HANDLE_VALID(handle) || handle->FamilyPrivate == nullptr ||
        handle->Functions.ReleaseAdapter != _VekMerxReleaseAdapter) {
        return FALSE;
    }
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    facts->SharedHw = &block->hw;
    facts->Statistics = block->statistics.counters;
    return TRUE;
}
