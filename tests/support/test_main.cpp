// The test programs' main: a program runs its tests in one process (or one a
// shard), each from a new process's library state (the listener below), and
// under a user-mode emulator forks a child for each test that needs a process
// of its own (docs/builds-and-tests.md).
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "dakt_private.h"
#include "fake_family.h"
#include "test_support.h"
#include "tum.h"
#include "tum_screens.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_pciexp.h"

namespace {

// Tests that share a process each begin from the library state a new process
// has. The libraries' process-wide variables are kept as main found them (a
// new process's values) and put back before every test: the debug print's
// masks, switches and mask stack; the tables kept for the whole process (the
// status codes, only the load-time ones, as a code is registered where it is
// first made; the link-mode names, none; the MCFG base of the firmware's
// tables, not yet looked for); the console's screen state (cursor, shadow
// screen, colours, the terminal settings kept) and its settings (the device
// selection's options, the application's clear-screen function, key traps,
// the register editors' PHY page, address and offset and their I2C and
// Nexa addresses). The debug log files
// and a keystroke script a test left open are closed; the platform layer's
// variables are cleared (no kernel-module connection, no adapters) and the
// module table gets its real families back (a fixture's fake family goes).
// A test that left any of them changed then cannot change where or how the
// next one runs. The machine a test installs is its own already; what a
// library keeps where no test can reach it (the debug print's first-line
// time and clock rate, the base driver's NVM transaction) is why some tests
// run in a process of their own (tests/CMakeLists.txt).
class StartValues {
public:
    template <typename T>
    void Keep(T& variable) {
        static_assert(std::is_trivially_copyable_v<std::remove_cv_t<T>>);
        auto* at = reinterpret_cast<unsigned char*>(const_cast<std::remove_cv_t<T>*>(&variable));
        kept_.emplace_back(at, std::vector<unsigned char>(at, at + sizeof(T)));
    }
    void Restore() const {
        for (const auto& [at, bytes] : kept_) std::memcpy(at, bytes.data(), bytes.size());
    }

private:
    std::vector<std::pair<unsigned char*, std::vector<unsigned char>>> kept_;
};

StartValues g_start_values;

void KeepStartValues(StartValues& values) {
    values.Keep(Global_DebugPrintMask);
    values.Keep(Global_SdkDebugPrintMask);
    values.Keep(Global_DebugMaskStack);
    values.Keep(Global_DebugMaskStackIndex);
    values.Keep(Global_FileDebugPrintEnabled);
    values.Keep(Global_SdkDebugPrintEnabled);
    values.Keep(Global_DebugPrintToSyslog);

    values.Keep(Global_CodeStruct);
    values.Keep(Global_LinkModeStruct);
    values.Keep(Global_AcpiMcfgBaseAddress);
    values.Keep(Global_AcpiMcfgBaseAddrValid);

    values.Keep(Global_InitializeGraphics);
    values.Keep(Global_MaxRows);
    values.Keep(Global_CurrentRow);
    values.Keep(Global_CurrentColumn);
    values.Keep(Global_CurrentForegroundColor);
    values.Keep(Global_CurrentBackgroundColor);
    values.Keep(Global_OriginalForegroundColor);
    values.Keep(Global_OriginalBackgroundColor);
    values.Keep(Global_CurrentCursor);
    values.Keep(Global_CtrlBreakPressed);
    values.Keep(Global_TermType);
    values.Keep(Global_SavedTerminal);
    values.Keep(Global_CurrentTerminal);
    values.Keep(Global_CurrentScreen);
    values.Keep(Global_DefaultColorScheme);
    values.Keep(Global_CurrentColorScheme);
    values.Keep(Global_ShowSelectOnOneDevice);
    values.Keep(Global_SelectDeviceAdvanced);
    values.Keep(Global_ShowInterfaceNameAsDescription);
    values.Keep(Global_Impersonated);
    values.Keep(Global_ClearScreenFunction);
    values.Keep(Global_ClearScreenContext);
    values.Keep(Global_KeyTrapTable);
    values.Keep(Global_ReadingKeystrokeFile);
    values.Keep(Global_WritingKeystrokeFile);
    values.Keep(Global_PhyPageSelected);
    values.Keep(Global_PhyAddressSelected);
    values.Keep(Global_PhyStartOffset);
    values.Keep(Global_I2cAddressSelected);
    values.Keep(Global_NexaAddressSelected);
    // The diagnostics' random generator is seeded anew in every test, from
    // the date of the test's machine (docs/simulated-machine.md).
    values.Keep(Global_DaktRandomSeeded);
}

class FreshLibraryState : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        for (FILE** stream : {&Global_DebugFilePointer, &Global_SdkDebugFilePointer, &Global_KeystrokeScriptFile}) {
            if (*stream != nullptr) std::fclose(*stream);
            *stream = nullptr;
        }
        g_start_values.Restore();
        _VekOsSpecClearGlobals();
        for (uint32_t module = 0; module < VEK_MODULE_COUNT; ++module) testing_support::RemoveFakeFamily(module);
    }
    // A test whose frames or data came from the random generator names the
    // seed it ran with, once, at its first failure: booting the machine
    // with that date (`date SEED`) replays it.
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (!result.failed() || Global_DaktRandomSeeded == 0 || seed_named_) return;
        seed_named_ = true;
        std::printf("The diagnostics' random generator was seeded with %u\n", Global_DaktRandomSeed);
    }
    // A test's files (the utility's state, images) go with it.
    void OnTestEnd(const testing::TestInfo&) override {
        testing_support::RemoveTemporaryDirectories();
        seed_named_ = false;
    }
    bool seed_named_ = false;
};

struct Running {
    std::string name;
    std::string output;  // the child's output file
    std::chrono::steady_clock::time_point start;
};

// Whether a full test name matches one of the patterns (':' between them;
// '*' and '?' as gtest reads them).
bool MatchesAny(const std::string& patterns, const std::string& name) {
    for (size_t start = 0; start <= patterns.size();) {
        size_t end = patterns.find(':', start);
        if (end == std::string::npos) end = patterns.size();
        const std::string pattern = patterns.substr(start, end - start);
        if (!pattern.empty() && fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Whether the test passes the program's filter (--gtest_filter or
// GTEST_FILTER): "POSITIVE-NEGATIVE", an empty positive part taking all.
bool Selected(const std::string& name) {
    const std::string filter = GTEST_FLAG_GET(filter);
    const size_t dash = filter.find('-');
    const std::string positive = dash == std::string::npos ? filter : filter.substr(0, dash);
    const std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
    return (positive.empty() || MatchesAny(positive, name)) && !MatchesAny(negative, name);
}

// Every test the program's filter selects, by full name, disabled ones left
// out as gtest leaves them out.
std::vector<std::string> AllTests() {
    std::vector<std::string> names;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        const std::string suite_name = suite.name();
        if (suite_name.rfind("DISABLED_", 0) == 0) continue;
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const std::string name = suite.GetTestInfo(t)->name();
            if (name.rfind("DISABLED_", 0) == 0) continue;
            if (Selected(suite_name + "." + name)) names.push_back(suite_name + "." + name);
        }
    }
    return names;
}

void PrintFile(const std::string& path) {
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0) std::fwrite(buffer, 1, count, stdout);
        std::fclose(file);
    }
}

int RunEachTestInAChild(int jobs, int timeout_seconds) {
    const std::vector<std::string> names = AllTests();
    std::string made = testing_support::TemporaryBase() + "/ostrel-tests.XXXXXX";
    char* directory = made.data();
    if (mkdtemp(directory) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::map<pid_t, Running> running;
    std::vector<std::string> failed;
    size_t next = 0;
    std::fflush(stdout);
    std::fflush(stderr);
    while (next < names.size() || !running.empty()) {
        while (next < names.size() && static_cast<int>(running.size()) < jobs) {
            Running test{names[next], std::string(directory) + "/" + std::to_string(next), std::chrono::steady_clock::now()};
            ++next;
            const pid_t child = fork();
            if (child < 0) {
                std::perror("fork");
                return 1;
            }
            if (child == 0) {
                const int out = open(test.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (out >= 0) {
                    dup2(out, 1);
                    dup2(out, 2);
                    close(out);
                }
                GTEST_FLAG_SET(filter, test.name);
                // The child ends as a test program does, through exit: the
                // leak checker of a sanitizer build runs at that point.
                std::exit(RUN_ALL_TESTS());
            }
            running.emplace(child, test);
        }
        int status = 0;
        const pid_t done = waitpid(-1, &status, WNOHANG);
        if (done <= 0) {
            // A test past its time is ended, and fails with its name.
            const auto now = std::chrono::steady_clock::now();
            for (const auto& [pid, test] : running) {
                if (now - test.start > std::chrono::seconds(timeout_seconds)) kill(pid, SIGKILL);
            }
            usleep(2000);
            continue;
        }
        auto found = running.find(done);
        if (found == running.end()) continue;
        const Running test = found->second;
        running.erase(found);
        const long milliseconds = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - test.start).count());
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            std::printf("[       OK ] %s (%ld ms)\n", test.name.c_str(), milliseconds);
        } else {
            PrintFile(test.output);
            if (WIFSIGNALED(status)) {
                std::printf("[  FAILED  ] %s ended by signal %d after %ld ms\n", test.name.c_str(), WTERMSIG(status),
                            milliseconds);
            } else {
                std::printf("[  FAILED  ] %s (%ld ms)\n", test.name.c_str(), milliseconds);
            }
            failed.push_back(test.name);
        }
        std::fflush(stdout);
        unlink(test.output.c_str());
    }
    rmdir(directory);
    std::printf("[==========] %zu tests ran, each in a process of its own.\n", names.size());
    std::printf("[  PASSED  ] %zu tests.\n", names.size() - failed.size());
    for (const auto& name : failed) std::printf("[  FAILED  ] %s\n", name.c_str());
    return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    KeepStartValues(g_start_values);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshLibraryState);
    const char* each = std::getenv("OSTREL_TEST_FORK_EACH");
    if (each != nullptr && std::atoi(each) > 0) {
        const char* timeout = std::getenv("OSTREL_TEST_TIMEOUT");
        return RunEachTestInAChild(std::atoi(each), timeout != nullptr && std::atoi(timeout) > 0 ? std::atoi(timeout) : 300);
    }
    return RUN_ALL_TESTS();
}
