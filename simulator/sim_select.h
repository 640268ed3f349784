// The one selection point of the simulated machine, the only part of the
// simulator the utility's entry point sees.
#pragma once

// When VEK_SIM_MACHINE is set, loads that machine (a description file path, or
// "default") and installs it. Returns 0 when no simulation is asked for or it
// was installed, -1 with a message on stderr.
extern "C" int VekSimSelectFromEnvironment();
