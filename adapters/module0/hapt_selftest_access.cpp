// The shared code's software/firmware semaphore for the family's self tests,
// which guard their thermal-sensor accesses with it (see vek_families.h).
#include "hapt_device.h"
#include "hapt_i.h"
#include "shared/pelk_common.h"
#include "shared/pelk_mac.h"
#include "shared/pelk_type.h"
#include "vek_families.h"

extern "C" VEK_STATUS _VekHaptHwSemaphore(VEK_ADAPTER_HANDLE handle, BOOLEAN take) {
    VEK_HAPT_DIAGNOSTIC_FACTS facts;
    // Only an adapter module 0 opened carries the shared-code record.
    if (_VekHaptGetDiagnosticFacts(handle, FALSE, &facts) == FALSE) return VEK_INVALID_PARAMETER;
    pelk_hw* hw = VekHaptHw(handle);
    if (hw == nullptr) return VEK_INVALID_PARAMETER;
    if (!take) {
        pelk_put_hw_semaphore_generic(hw);
        return VEK_SUCCESS;
    }
    return pelk_get_hw_semaphore_generic(hw) == PELK_SUCCESS ? VEK_SUCCESS : VEK_RESOURCE_UNAVAILABLE;
}
