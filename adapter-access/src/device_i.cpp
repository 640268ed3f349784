// The table of open adapters.
#include "vek_adapter.h"

extern "C" {

VEK_ADAPTER_HANDLE Global_VekAdapters[VEK_MAX_ADAPTERS] = {};

}  // extern "C"
