// run-dakt's whole run as its process makes it (the command line, the
// machine, the test, the status line), answering the exit status. The entry
// point calls it; the diagnostics tests call it in their own process for
// command lines it refuses before it loads a machine, where a start of the
// program would cost more than the answer.
#pragma once

int RunDaktMain(int argc, char** argv);
