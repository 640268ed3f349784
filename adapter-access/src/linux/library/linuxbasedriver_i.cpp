// Base drivers of the adapters as seen from the OS layer.
#include "vek_os.h"

// Until base-driver discovery is in place no base driver is ever found.
extern "C" VEK_STATUS VekGetBaseDriverVersionById(uint32_t /*id*/, char* /*version*/, uint32_t /*size*/) {
    return VEK_BASE_DRIVER_NOT_FOUND;
}
