// run-dakt's run in the test's own process (tools/dakt/run_dakt.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run_dakt.h"
#include "test_support.h"

namespace testing_support {

// run-dakt's run in this process, as its entry point makes it, with its two
// streams captured: for a command line refused before a machine is loaded.
// The machine named is a file that does not exist, so a command line that
// got as far as loading one fails on that instead of loading a machine here.
inline RunResult RunDaktHere(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "run-dakt");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const char* kept = std::getenv("VEK_SIM_MACHINE");
    const std::string machine = kept != nullptr ? kept : "";
    setenv("VEK_SIM_MACHINE", (TemporaryDirectory() + "/no-machine.txt").c_str(), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    RunResult run;
    run.exit_status = RunDaktMain(static_cast<int>(argv.size() - 1), argv.data());
    run.errors = testing::internal::GetCapturedStderr();
    run.output = testing::internal::GetCapturedStdout();
    if (kept != nullptr) {
        setenv("VEK_SIM_MACHINE", machine.c_str(), 1);
    } else {
        unsetenv("VEK_SIM_MACHINE");
    }
    return run;
}

}  // namespace testing_support
