// run-dakt's entry point.
#include <cstdio>

#include "run_dakt.h"

int main(int argc, char** argv) {
    // Lines reach a terminal or pipe as they are written.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return RunDaktMain(argc, argv);
}
