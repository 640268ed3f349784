// The IO-mode utility's entry point.
#include "sim_machine.h"
#include "vek_os.h"

int main(int /*argc*/, char** /*argv*/) {
    // A simulated machine replaces the system only when VEK_SIM_MACHINE asks for it.
    if (VekSimSelectFromEnvironment() != 0) return 0;
    if (VekInitializeOs() != 0) return 0;
    VekExitOs();
    return 0;
}
