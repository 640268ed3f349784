#include "ostrel_process.h"

#include <cstdio>

#include "ostrel.h"
#include "sim_select.h"
#include "vek_os.h"

int OstrelProcessMain(int argc, char** argv) {
    // A simulated machine replaces the system only when VEK_SIM_MACHINE asks for it.
    if (VekSimSelectFromEnvironment() != 0) return 2;
    if (VekInitializeOs() != VEK_SUCCESS) return 0;
    OstrelMain(argc, argv);
    std::fflush(stdout);
    VekExitOs();
    return 0;
}
