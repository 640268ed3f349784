// The test programs' main. Most programs run all their tests in one process
// (tests/CMakeLists.txt). The programs that test process-wide state need a
// fresh process for every test; ctest normally gives it one by starting the
// program once per test. Under a user-mode emulator a start costs far more
// than most tests (the emulator translates the whole start-up again), so
// there such a program is started once and runs each test in a child forked
// before any test ran (OSTREL_TEST_FORK_EACH=JOBS): every test still begins
// from a fresh process's state, and its output is shown when it fails.
#include <fcntl.h>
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
#include <vector>

#include "fake_family.h"
#include "test_support.h"
#include "tum.h"
#include "vek_base.h"
#include "vek_os.h"

namespace {

// Tests that share a process each begin from the library state a new process
// has: the debug print's masks, outputs and mask stack, and the platform
// layer's variables (no kernel-module connection, no adapters) and the
// module table's real families (a fixture's fake family goes). A test that
// left a debug file open, the module connected or a family replaced then
// cannot change where or how the next one runs. The machine a test installs is its own already.
// The console's screen state as the process started with it: where the
// cursor is, what the shadow screen holds, the colours and the terminal
// settings kept. A console test that printed to column 80 or filled the
// shadow screen leaves the next one a fresh console, as a new process does.
struct ConsoleState {
    BOOLEAN graphics;
    uint8_t max_rows, row, column;
    uint32_t foreground, background, original_foreground, original_background;
    BOOLEAN cursor;
    BOOLEAN ctrl_break;
    char term_type[TUM_TERM_TYPE_SIZE];
    struct termios saved_terminal, current_terminal;
    TUM_COLOR_SCHEME default_scheme;
    TUM_COLOR_SCHEME* scheme;

    void Keep() {
        graphics = Global_InitializeGraphics;
        max_rows = Global_MaxRows;
        row = Global_CurrentRow;
        column = Global_CurrentColumn;
        foreground = Global_CurrentForegroundColor;
        background = Global_CurrentBackgroundColor;
        original_foreground = Global_OriginalForegroundColor;
        original_background = Global_OriginalBackgroundColor;
        cursor = Global_CurrentCursor;
        ctrl_break = Global_CtrlBreakPressed;
        std::memcpy(term_type, Global_TermType, sizeof(term_type));
        saved_terminal = Global_SavedTerminal;
        current_terminal = Global_CurrentTerminal;
        default_scheme = Global_DefaultColorScheme;
        scheme = Global_CurrentColorScheme;
    }
    void Restore() const {
        Global_InitializeGraphics = graphics;
        Global_MaxRows = max_rows;
        Global_CurrentRow = row;
        Global_CurrentColumn = column;
        Global_CurrentForegroundColor = foreground;
        Global_CurrentBackgroundColor = background;
        Global_OriginalForegroundColor = original_foreground;
        Global_OriginalBackgroundColor = original_background;
        Global_CurrentCursor = cursor;
        Global_CtrlBreakPressed = ctrl_break;
        std::memcpy(Global_TermType, term_type, sizeof(term_type));
        Global_SavedTerminal = saved_terminal;
        Global_CurrentTerminal = current_terminal;
        Global_DefaultColorScheme = default_scheme;
        Global_CurrentColorScheme = scheme;
        // A new process's shadow screen is all zero.
        std::memset(&Global_CurrentScreen, 0, sizeof(Global_CurrentScreen));
    }
};

ConsoleState g_fresh_console;

class FreshLibraryState : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        g_fresh_console.Restore();
        for (FILE** stream : {&Global_DebugFilePointer, &Global_SdkDebugFilePointer}) {
            if (*stream != nullptr) std::fclose(*stream);
            *stream = nullptr;
        }
        Global_FileDebugPrintEnabled = FALSE;
        Global_SdkDebugPrintEnabled = FALSE;
        Global_DebugPrintToSyslog = FALSE;
        Global_DebugPrintMask = 0;
        Global_SdkDebugPrintMask = 0;
        Global_DebugMaskStackIndex = 0;
        std::memset(Global_DebugMaskStack, 0, sizeof(Global_DebugMaskStack));
        _VekOsSpecClearGlobals();
        for (uint32_t module = 0; module < VEK_MODULE_COUNT; ++module) testing_support::RemoveFakeFamily(module);
    }
    // A test's files (the utility's state, images) go with it.
    void OnTestEnd(const testing::TestInfo&) override { testing_support::RemoveTemporaryDirectories(); }
};

struct Running {
    std::string name;
    std::string output;  // the child's output file
    std::chrono::steady_clock::time_point start;
};

// Every test the program holds, by full name, disabled ones left out as
// gtest leaves them out.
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
            names.push_back(suite_name + "." + name);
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
    g_fresh_console.Keep();
    testing::UnitTest::GetInstance()->listeners().Append(new FreshLibraryState);
    const char* each = std::getenv("OSTREL_TEST_FORK_EACH");
    if (each != nullptr && std::atoi(each) > 0) {
        const char* timeout = std::getenv("OSTREL_TEST_TIMEOUT");
        return RunEachTestInAChild(std::atoi(each), timeout != nullptr && std::atoi(timeout) > 0 ? std::atoi(timeout) : 300);
    }
    return RUN_ALL_TESTS();
}
