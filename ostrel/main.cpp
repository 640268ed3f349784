// The utility's entry point.
#include "ostrel_process.h"

int main(int argc, char** argv) { return OstrelProcessMain(argc, argv); }
