// The utility's selection point: installs the simulated machine that
// VEK_SIM_MACHINE names, and reports its virtual time at exit when
// VEK_SIM_REPORT asks (as the diagnostics runner does for its machine).
#include "sim_select.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim_machine.h"

namespace sim {

// The time a real run would have waited on the hardware, for benchmarks.
void ReportVirtualTimeWhenAsked(const Machine& machine) {
    const char* report = std::getenv("VEK_SIM_REPORT");
    if (report == nullptr || *report == '\0' || *report == '0') return;
    static const Machine* reported = &machine;
    static const uint64_t started = machine.clock.Now();
    std::atexit([] {
        const uint64_t ns = reported->clock.Now() - started;
        std::fprintf(stderr, "simulated hardware time: %llu.%06llu s\n", static_cast<unsigned long long>(ns / 1000000000u),
                     static_cast<unsigned long long>((ns / 1000u) % 1000000u));
    });
}

}  // namespace sim

extern "C" int VekSimSelectFromEnvironment() {
    const char* description = std::getenv("VEK_SIM_MACHINE");
    if (description == nullptr || *description == '\0') return 0;
    // The machine lives for the rest of the process.
    static sim::Machine machine;
    std::string error;
    // The state directory is checked and held from here to the exit, so a
    // second run on the same machine waits for this one.
    if (!machine.LoadDescriptionFile(description, &error) || !machine.OpenState(true, &error)) {
        std::fprintf(stderr, "ostrel: simulated machine: %s\n", error.c_str());
        return -1;
    }
    machine.Install();
    sim::ReportVirtualTimeWhenAsked(machine);
    return 0;
}
