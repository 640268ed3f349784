// What the family's diagnostics read of an open queue-pair adapter that the
// core does not report (see vek_families.h).
#include "quib_i.h"
#include "vek_families.h"

namespace {

// The block's counters the diagnostics read: received bytes, the sum of
// every transmit counter, transmitted bytes.
constexpr uint32_t kQuibFactsRxBytes = 5;
constexpr uint32_t kQuibFactsTxPackets = 12;
constexpr uint32_t kQuibFactsTxBytes = 13;

}  // namespace

extern "C" BOOLEAN _VekQuibGetDiagnosticFacts(VEK_ADAPTER_HANDLE handle, VEK_QUIB_DIAGNOSTIC_FACTS* facts) {
    // Only an adapter module 4 opened carries the module's block.
    if (facts == nullptr || !VEK_HANDLE_VALID(handle) || handle->FamilyPrivate == nullptr ||
        handle->Functions.ReleaseAdapter != _VekQuibReleaseAdapter) {
        return FALSE;
    }
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    facts->Port = block->Port;
    facts->NicQueuePair = _VekQuibNicQueuePair(handle);
    facts->PhyType = block->PhyType;
    facts->TenGigabitPhy = block->TenGigabitPhy != 0 ? TRUE : FALSE;
    facts->ReceivedBytes = block->Statistics[kQuibFactsRxBytes];
    facts->TransmittedPackets = block->Statistics[kQuibFactsTxPackets];
    facts->TransmittedBytes = block->Statistics[kQuibFactsTxBytes];
    return TRUE;
}
