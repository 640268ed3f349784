// The utility's selection point of the simulated machine, the only part of
// the simulator its entry point sees. The diagnostics runner and the screen
// gallery select their machine themselves (the built-in one when
// VEK_SIM_MACHINE is unset); tests install theirs in the test.
#pragma once

// When VEK_SIM_MACHINE is set, loads that machine (a description file path, or
// "default") and installs it. Returns 0 when no simulation is asked for or it
// was installed, -1 with a message on stderr.
extern "C" int VekSimSelectFromEnvironment();

#ifdef __cplusplus
namespace sim {
class Machine;
// When VEK_SIM_REPORT is set (and not "0"), prints at exit the virtual time
// that passed on `machine` from now to standard error ("simulated hardware
// time: S.UUUUUU s"). Call once per process.
void ReportVirtualTimeWhenAsked(const Machine& machine);
}  // namespace sim
#endif
