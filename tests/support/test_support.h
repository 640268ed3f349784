// Helpers shared by the test executables.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim_machine.h"
#include "vek_device.h"

namespace testing_support {

// A simulated machine installed for the length of one test.
class ScopedMachine {
public:
    explicit ScopedMachine(const std::string& description = "");
    ~ScopedMachine();
    sim::Machine& operator*() { return machine_; }
    sim::Machine* operator->() { return &machine_; }

private:
    sim::Machine machine_;
};

struct RunResult {
    int exit_status = -1;
    std::string output;  // standard output
    std::string errors;  // standard error
};

// Releases every adapter the library still holds, as the utility releases its
// adapters before it stops the library. A fixture's tear-down calls it while
// its machine is still installed: the tests of a program share a process, and
// the next start of the library forgets its table of open adapters.
void ReleaseOpenAdapters();

// Runs the built ostrel on a simulated machine described by the given text.
// An environment entry without '=' removes that variable; `in_child` runs in
// the child just before the program starts (to set a resource limit, say).
RunResult RunOstrel(const std::string& description, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment = {},
                    const std::function<void()>& in_child = {});

// Runs the utility in this process on the installed machine, as main does
// (library up, the run, library down); answers its standard output.
std::string RunOstrelHere(std::vector<std::string> arguments);

// Runs the built run-dakt (the diagnostics test runner) the same way.
RunResult RunDakt(const std::string& description, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment = {}, const std::function<void()>& in_child = {});
// Runs the built screen gallery the same way (standard input not a terminal).
RunResult RunGallery(const std::string& description, const std::vector<std::string>& arguments);
// The lines of run-dakt's list for the node whose heading starts with
// `heading` ("" when there is none).
std::string DaktNodeBlock(const std::string& output, const std::string& heading);

// The same in two steps, so that several runs can go at once.
struct StartedOstrel {
    int pid = -1;
    std::string directory;
};
StartedOstrel StartOstrel(const std::string& description, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment = {},
                          const std::function<void()>& in_child = {});
RunResult FinishOstrel(const StartedOstrel& started);
// run-dakt started, to be signalled while it runs; FinishOstrel collects it.
StartedOstrel StartDakt(const std::string& description, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment = {});
// Waits (up to `seconds`) until the started program's standard output
// (`errors` false) or standard error holds `text`; true when it does.
bool WaitForOutput(const StartedOstrel& started, bool errors, const std::string& text, int seconds);

// The bus location of a function of the simulated machine (segment 0).
inline VEK_DEVICE_LOCATION Location(uint8_t bus, uint8_t device = 0, uint8_t function = 0) {
    VEK_DEVICE_LOCATION location = {};
    location.Bus = bus;
    location.DeviceFunction = static_cast<uint8_t>((device & 0x1F) | (function << 5));
    return location;
}

// The file the libraries' debug prints go to on the simulated machine, what
// it holds so far, and whether TEXT is in it.
inline constexpr const char* kDebugLog = "/var/log/kwlinux.log";
inline std::string DebugLog(sim::Machine& machine) { return machine.vfs.ReadFile(kDebugLog); }
inline bool Logged(sim::Machine& machine, const std::string& text) {
    return DebugLog(machine).find(text) != std::string::npos;
}

// Where temporary files go: TMPDIR when it is an absolute path, else /tmp.
std::string TemporaryBase();
// A fresh temporary directory in TemporaryBase(), removed at the end of the
// test that made it.
std::string TemporaryDirectory();
// Removes the temporary directories this process made; the end of every
// test and of the process call it.
void RemoveTemporaryDirectories();

// The build's programs, and the emulator that runs them in a build for
// another processor ("" when they run natively). The paths are compiled into
// the support library alone, so that the test programs' own objects do not
// depend on where the tree was cloned (a compiler cache then serves them in
// any clone).
const char* OstrelBinary();
const char* RunDaktBinary();
const char* GalleryBinary();
const char* Emulator();
// The clone the build was configured from, wherever the build folder lies.
const char* SourceTree();

}  // namespace testing_support
