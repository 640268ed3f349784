// The utility as a process runs it: the simulated machine when
// VEK_SIM_MACHINE asks for one, the library up, the run, the library down.
// The entry point calls it; tests that need a process of the utility without
// starting the program again (under a user-mode emulator a start costs more
// than the run) call it in a forked child.
#pragma once

int OstrelProcessMain(int argc, char** argv);
