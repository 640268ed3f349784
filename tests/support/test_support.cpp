#include "test_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <gtest/gtest.h>

#include "ostrel.h"
#include "ostrel_process.h"
#include "vek_adapter.h"
#include "vek_os.h"

namespace testing_support {

ScopedMachine::ScopedMachine(const std::string& description) {
    std::string error;
    if (!machine_.LoadDescription(description, &error)) ADD_FAILURE() << "bad machine description: " << error;
    machine_.Install();
}

ScopedMachine::~ScopedMachine() { machine_.Uninstall(); }

void ReleaseOpenAdapters() {
    VEK_ADAPTER_HANDLE open[VEK_MAX_ADAPTERS];
    std::memcpy(open, Global_VekAdapters, sizeof(open));
    for (VEK_ADAPTER_HANDLE handle : open) {
        if (handle != nullptr) VekReleaseAdapter(handle);
    }
}

namespace {

// The temporary directories this process made. A forked child inherits the
// list, so each entry keeps its maker: a process removes only its own.
std::vector<std::pair<pid_t, std::string>>& MadeDirectories() {
    static std::vector<std::pair<pid_t, std::string>> made;
    return made;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

std::string TemporaryBase() {
    // TMPDIR as the shell's tools take it: an absolute path; anything else
    // (unset, empty, relative) means /tmp.
    const char* base = std::getenv("TMPDIR");
    if (base == nullptr || base[0] != '/') return "/tmp";
    std::string path = base;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string TemporaryDirectory() {
    std::string pattern = TemporaryBase() + "/ostrel-test-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    if (made == nullptr) {
        ADD_FAILURE() << "mkdtemp failed in " << TemporaryBase();
        return TemporaryBase();
    }
    static const bool registered = std::atexit(RemoveTemporaryDirectories) == 0;
    (void)registered;
    MadeDirectories().emplace_back(getpid(), made);
    return made;
}

void RemoveTemporaryDirectories() {
    auto& made = MadeDirectories();
    const pid_t self = getpid();
    for (auto it = made.begin(); it != made.end();) {
        if (it->first != self) {
            ++it;
            continue;
        }
        nftw(it->second.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        it = made.erase(it);
    }
}

namespace {

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t count;
    while ((count = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(count));
    return text;
}

}  // namespace

std::string RunOstrelHere(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "ostrel");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    if (VekInitializeOs() == VEK_SUCCESS) {
        EXPECT_EQ(OstrelMain(static_cast<int>(argv.size() - 1), argv.data()), 0);
        std::fflush(stdout);
        VekExitOs();
    }
    return testing::internal::GetCapturedStdout();
}

namespace {

// What starting a program does to this process's files: those opened to be
// closed on a start are closed (a lock the test holds through one must not
// stay with the utility's process).
void CloseAsAStartWould() {
    std::vector<int> closing;
    if (DIR* directory = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(directory)) {
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != dirfd(directory) && (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0) closing.push_back(fd);
        }
        closedir(directory);
    }
    for (const int fd : closing) close(fd);
}

StartedOstrel StartProgram(const char* binary, const std::string& description,
                           const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                           const std::function<void()>& in_child) {
    StartedOstrel started;
    started.directory = TemporaryDirectory();
    std::string path = started.directory + "/machine.txt";
    std::ofstream(path) << description;
    std::string out_path = started.directory + "/stdout", err_path = started.directory + "/stderr";

    // What this process has buffered must not be written again by the child.
    std::fflush(stdout);
    std::fflush(stderr);
    // A plain start goes by posix_spawn, which shares this process's memory
    // until the exec instead of copying its page tables, which a sanitizer
    // build's shadow mappings make large (a fork is left for starts that run
    // code of the test's own in the child, or run under an emulator).
    if (!in_child && Emulator()[0] == '\0') {
        std::vector<std::string> variables;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string text = *variable;
            const std::string name = text.substr(0, text.find('='));
            if (name == "VEK_SIM_MACHINE" || name == "KW_DEBUG_LOG" || name == "KW_DEBUG_SYSLOG") continue;
            variables.push_back(text);
        }
        variables.push_back("VEK_SIM_MACHINE=" + path);
        for (const auto& variable : environment) {
            const std::string name = variable.substr(0, variable.find('='));
            variables.erase(std::remove_if(variables.begin(), variables.end(),
                                           [&](const std::string& kept) {
                                               return kept.compare(0, name.size() + 1, name + "=") == 0;
                                           }),
                            variables.end());
            if (variable.find('=') != std::string::npos) variables.push_back(variable);
        }
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(binary)};
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t child = -1;
        const int error = posix_spawn(&child, binary, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // Otherwise the fork below fails the same way, as the run's exit status.
        if (error == 0) {
            started.pid = child;
            return started;
        }
    }
    pid_t child = fork();
    if (child == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setenv("VEK_SIM_MACHINE", path.c_str(), 1);
        unsetenv("KW_DEBUG_LOG");
        unsetenv("KW_DEBUG_SYSLOG");
        for (const auto& variable : environment) {
            if (variable.find('=') == std::string::npos) unsetenv(variable.c_str());
            else putenv(strdup(variable.c_str()));
        }
        if (in_child) in_child();
        // Under a user-mode emulator a new program translates its whole
        // start-up again, which costs more than most runs of the utility:
        // there the child runs the utility's process body itself, as the
        // program would, carrying the emulator's translations over.
        const char* emulator = Emulator();
        if (emulator[0] != '\0' && binary == OstrelBinary()) {
            CloseAsAStartWould();
            // The program's own name, as its messages give it.
            program_invocation_name = const_cast<char*>("ostrel");
            program_invocation_short_name = const_cast<char*>("ostrel");
            std::vector<char*> argv{const_cast<char*>("ostrel")};
            for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            std::exit(OstrelProcessMain(static_cast<int>(argv.size() - 1), argv.data()));
        }
        // A build for another processor runs its other programs through the
        // same emulator that runs the tests.
        std::vector<char*> argv;
        if (emulator[0] != '\0') argv.push_back(const_cast<char*>(emulator));
        argv.push_back(const_cast<char*>(binary));
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(126);
    }
    started.pid = child;
    return started;
}

}  // namespace

StartedOstrel StartOstrel(const std::string& description, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, const std::function<void()>& in_child) {
    return StartProgram(OstrelBinary(), description, arguments, environment, in_child);
}

RunResult RunDakt(const std::string& description, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, const std::function<void()>& in_child) {
    return FinishOstrel(StartProgram(RunDaktBinary(), description, arguments, environment, in_child));
}

RunResult RunGallery(const std::string& description, const std::vector<std::string>& arguments) {
    return FinishOstrel(StartProgram(GalleryBinary(), description, arguments, {}, {}));
}

StartedOstrel StartDakt(const std::string& description, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment) {
    return StartProgram(RunDaktBinary(), description, arguments, environment, {});
}

bool WaitForOutput(const StartedOstrel& started, bool errors, const std::string& text, int seconds) {
    const std::string path = started.directory + (errors ? "/stderr" : "/stdout");
    for (int waited = 0; waited < seconds * 20; ++waited) {
        std::ifstream file(path);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) return true;
        usleep(50000);
    }
    return false;
}

std::string DaktNodeBlock(const std::string& output, const std::string& heading) {
    const size_t start = output.find(heading);
    if (start == std::string::npos) return "";
    const size_t end = output.find("\nNIC ", start);
    return output.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

const char* OstrelBinary() { return OSTREL_BINARY; }
const char* RunDaktBinary() { return RUN_DAKT_BINARY; }
const char* GalleryBinary() { return SCREEN_GALLERY_BINARY; }
const char* Emulator() { return OSTREL_EMULATOR; }
const char* SourceTree() { return OSTREL_SOURCE_TREE; }

RunResult FinishOstrel(const StartedOstrel& started) {
    RunResult result;
    int status = 0;
    waitpid(started.pid, &status, 0);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    int out = open((started.directory + "/stdout").c_str(), O_RDONLY);
    result.output = ReadAll(out);
    close(out);
    int err = open((started.directory + "/stderr").c_str(), O_RDONLY);
    result.errors = ReadAll(err);
    close(err);
    // Removed in this process: a shell and rm for each of the thousands of
    // runs were a few hundredths of the process tests' time.
    if (nftw(started.directory.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) != 0 && errno != ENOENT) {
        ADD_FAILURE() << "cannot remove " << started.directory << ": " << std::strerror(errno);
    }
    return result;
}

RunResult RunOstrel(const std::string& description, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, const std::function<void()>& in_child) {
    return FinishOstrel(StartOstrel(description, arguments, environment, in_child));
}

}  // namespace testing_support
