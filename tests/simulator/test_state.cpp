// What the simulated machine keeps between runs: saved whole or not at all,
// a failed save is a failed NVM write, links and other people's directories
// are never followed or used, and two runs on one machine take turns.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_machine.h"
#include "test_support.h"

namespace {

using testing_support::RunOstrel;
using testing_support::RunResult;
using testing_support::TemporaryDirectory;

const char* const kNvmFile = "gigabit-0000-05-00.0.nvm";

// One Q315 adapter with a valid image of `words` words, its state in `state`.
std::string Machine(const std::string& state, unsigned words = 256, const std::string& extra = "") {
    return "kw-module absent\nstate " + state +
           "\npci 0000:05:00.0 id=8086:10a7 subsystem=8086:a01c class=020000 bar0=mem:0xf1300000:128K "
           "caps=0x01,0x05,0x10 express model=gigabit mac=001b21a00501 checksum nvm-words=" +
           std::to_string(words) + " " + extra + "\n";
}

std::string IoColumn(const RunResult& listing) {
    const size_t row = listing.output.find(" 1) 05/00/00 8086-10A7 001B21A00501 ");
    return row == std::string::npos ? "" : listing.output.substr(row + 36, 3);
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool Switched(const RunResult& run) { return run.output.find("Reboot is required") != std::string::npos; }

// Each way a save can fail: the run says which file, and the product sees a
// failed write instead of "IO is enabled".
TEST(State, ASaveThatFailsIsAFailedWriteNamingTheFile) {
    struct Case {
        const char* what;
        bool needs_permissions;  // root writes into a read-only directory all the same
        std::function<std::string(const std::string& base)> prepare;  // answers the state directory
    };
    const Case cases[] = {
        {"the state file replaced by a directory", false,
         [](const std::string& base) {
             std::filesystem::create_directories(base + "/state/" + kNvmFile);
             return base + "/state";
         }},
        {"a state directory below a regular file", false,
         [](const std::string& base) {
             std::ofstream(base + "/plain") << "x";
             return base + "/plain/state";
         }},
        {"a read-only state directory", true,
         [](const std::string& base) {
             mkdir((base + "/state").c_str(), 0500);
             return base + "/state";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_permissions && geteuid() == 0) continue;
        const std::string state = c.prepare(TemporaryDirectory());
        const auto run = RunOstrel(Machine(state), {"/NIC=1", "/E"});
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_FALSE(Switched(run)) << run.output;
        EXPECT_NE(run.errors.find("cannot save " + state + "/" + kNvmFile + ": "), std::string::npos) << run.errors;
    }
}

// Every way the adapters reach their NVM (bit-banged SPI, the EEWR
// register, a flash commit, a flash update behind a shadow RAM) ends in a
// failed write when nothing can be kept.
TEST(State, EveryWayToTheNvmReportsAFailedSave) {
    const std::string state = TemporaryDirectory() + "/state";
    const std::string description = std::string(sim::Machine::BuiltInDescription()) + "state " + state +
                                    "\npci 0000:20:00.0 id=8086:1533 subsystem=8086:0001 class=020000 "
                                    "bar0=mem:0xf2000000:128K model=gigabit family=q401 nvm-words=2048 "
                                    "mac=001b21a02001 checksum\nkw-module absent\n";
    const auto listing = RunOstrel(description, {});
    ASSERT_EQ(listing.errors, "");
    // The added adapter is the last row, whatever the built-in machine holds.
    const size_t row = listing.output.find(") 32/00/00 8086-1533 ");
    ASSERT_NE(row, std::string::npos) << listing.output;
    const int number = std::stoi(listing.output.substr(row - 2, 2));
    std::vector<std::string> files;
    // The gigabit adapters; the built-in Q314 (bus 4) and Q401 (bus 0x18)
    // keep their NVM in their flash chips' banks, the added one (no chip)
    // in its NVM file.
    for (unsigned bus : {2, 3, 4, 5, 6, 7, 8, 9, 0x18, 32}) {
        char name[48];
        std::snprintf(name, sizeof(name), "/gigabit-0000-%02x-00.0.%s", bus, bus == 4 || bus == 0x18 ? "flash" : "nvm");
        files.push_back(state + name);
        std::filesystem::create_directories(files.back());
    }
    // The Q502's flash, the Q352's and the Q351's SPI EEPROMs.
    for (const char* name : {"/tengigabit-0000-0e-00.0.nvm", "/tengigabit-0000-19-00.0.nvm",
                             "/tengigabit-0000-1a-00.0.nvm"}) {
        files.push_back(state + name);
        std::filesystem::create_directories(files.back());
    }
    const auto run = RunOstrel(description, {"/ALL", "/E"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_FALSE(Switched(run)) << run.output;
    EXPECT_NE(run.output.find("Adapter " + std::to_string(number) + ": "), std::string::npos) << run.output;
    for (const std::string& file : files) {
        EXPECT_NE(run.errors.find("cannot save " + file + ": Is a directory\n"), std::string::npos) << file;
    }
}

// A disk that fills up in the middle of a save (a file size limit here)
// leaves the last saved contents whole: the next run shows them.
TEST(State, ASaveCutShortKeepsTheLastContents) {
    const std::string state = TemporaryDirectory() + "/state";
    const std::string description = Machine(state, 1024);
    ASSERT_TRUE(Switched(RunOstrel(description, {"/NIC=1", "/E"})));
    const std::string kept = ReadFile(state + "/" + kNvmFile);
    ASSERT_EQ(kept.size(), 2048u);

    const auto cut = RunOstrel(description, {"/NIC=1", "/D"}, {}, [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};  // below the 2048-byte file, above what the run prints
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_FALSE(Switched(cut)) << cut.output;
    EXPECT_NE(cut.errors.find("cannot save " + state + "/" + kNvmFile), std::string::npos) << cut.errors;
    EXPECT_EQ(ReadFile(state + "/" + kNvmFile), kept);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(state), std::filesystem::directory_iterator()), 1);
    EXPECT_EQ(IoColumn(RunOstrel(description, {})), "ENA");
}

// A run killed in the middle of a save leaves its temporary file behind (2 MB
// for a flash); the next run removes it, but never a live process's, which
// may yet be renamed into place, nor anything else that merely looks alike.
TEST(State, TemporaryFilesOfRunsThatDiedAreRemoved) {
    const std::string state = TemporaryDirectory() + "/state";
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    const std::string gone = std::to_string(dead);
    const std::string stale = state + "/." + kNvmFile + "." + gone + ".0";
    std::ofstream(stale) << std::string(4096, 'x');
    const std::vector<std::string> kept = {
        state + "/." + kNvmFile + "." + std::to_string(getpid()) + ".7",  // this test is alive
        state + "/.notes." + gone,                                        // no serial number
        state + "/." + gone + ".1",                                       // no name
    };
    for (const std::string& file : kept) std::ofstream(file) << "y";
    const std::string directory = state + "/.flash." + gone + ".2";
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);

    const auto run = RunOstrel(Machine(state), {});
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(stale));
    for (const std::string& file : kept) EXPECT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_TRUE(std::filesystem::is_directory(directory));
}

// A link planted where a state file goes is neither written through nor
// read; a dangling one does not make its target.
TEST(State, LinksInTheStateDirectoryAreNotFollowed) {
    const std::string base = TemporaryDirectory();
    const std::string state = base + "/state";
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    std::ofstream(base + "/victim") << std::string(512, '\0');
    for (const std::string& target : {base + "/victim", base + "/made-by-the-run"}) {
        SCOPED_TRACE(target);
        std::filesystem::remove(state + "/" + kNvmFile);
        std::filesystem::create_symlink(target, state + "/" + kNvmFile);
        const auto run = RunOstrel(Machine(state), {"/NIC=1", "/E"});
        EXPECT_TRUE(Switched(run)) << run.output;
        EXPECT_NE(run.errors.find("not reading " + state + "/" + kNvmFile + ": a symbolic link"), std::string::npos);
        EXPECT_FALSE(std::filesystem::is_symlink(state + "/" + kNvmFile));
        EXPECT_EQ(std::filesystem::file_size(state + "/" + kNvmFile), 512u);
    }
    EXPECT_EQ(ReadFile(base + "/victim"), std::string(512, '\0'));
    EXPECT_FALSE(std::filesystem::exists(base + "/made-by-the-run"));
}

// A state directory someone else could change under the run is refused
// before anything is read or written.
TEST(State, UnsafeStateDirectoriesAreRefused) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string& base)> prepare;
        const char* message;
    };
    const Case cases[] = {
        {"a link to a directory",
         [](const std::string& base) {
             mkdir((base + "/real").c_str(), 0700);
             symlink("real", (base + "/state").c_str());
             return base + "/state";
         },
         "is a symbolic link"},
        {"writable by others",
         [](const std::string& base) {
             mkdir((base + "/state").c_str(), 0700);
             chmod((base + "/state").c_str(), 0777);
             return base + "/state";
         },
         "is writable by others"},
        {"another user's",
         [](const std::string& base) -> std::string {
             if (geteuid() != 0) return "/usr";
             mkdir((base + "/state").c_str(), 0700);
             if (chown((base + "/state").c_str(), 65534, 65534) != 0) return "";
             return base + "/state";
         },
         "belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string state = c.prepare(TemporaryDirectory());
        const auto run = RunOstrel(Machine(state), {"/NIC=1", "/E"});
        EXPECT_NE(run.exit_status, 0);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors.rfind("ostrel: simulated machine: state directory " + state + ": " + c.message, 0), 0u)
            << run.errors;
    }
}

TEST(State, TheBuiltInMachineWithoutHomeStops) {
    const auto run = RunOstrel("", {"/ALL", "/E"}, {"VEK_SIM_MACHINE=default", "HOME"});
    EXPECT_NE(run.exit_status, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.errors.find("HOME is not set"), std::string::npos) << run.errors;
}

// While one run holds the machine, a second one waits (and says so) instead
// of loading state the first is about to change.
TEST(State, ASecondRunWaitsForTheFirst) {
    const std::string state = TemporaryDirectory() + "/state";
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    const int held = open(state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    // The waiting run says so and tries the lock again and again (it gives
    // up only after a minute): until it is let go, it neither finishes nor
    // writes. Its notice is waited for, since a slow machine or an emulator
    // may take a while to start it.
    const auto started = testing_support::StartOstrel(Machine(state), {"/NIC=1", "/E"});
    const std::string notice = "ostrel: simulated machine: waiting for another run on " + state + "\n";
    std::string errors;
    for (int tries = 0; tries < 6000 && errors != notice; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream file(started.directory + "/stderr");
        errors.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(errors, notice);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(waitpid(started.pid, nullptr, WNOHANG), 0);
    EXPECT_FALSE(std::filesystem::exists(state + "/" + kNvmFile));
    close(held);
    const RunResult second = testing_support::FinishOstrel(started);
    EXPECT_TRUE(Switched(second)) << second.output;
    EXPECT_EQ(second.errors, "ostrel: simulated machine: waiting for another run on " + state + "\n");
}

// A part described without an EEPROM chip keeps nothing: the lines float,
// the status read says busy, and the write is reported as failed.
TEST(State, AnAdapterWithoutEepromAcceptsNoWrite) {
    const std::string state = TemporaryDirectory() + "/state";
    const auto run = RunOstrel(Machine(state, 256, "eeprom=none"), {"/NIC=1", "/D"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_FALSE(Switched(run)) << run.output;
    EXPECT_FALSE(std::filesystem::exists(state + "/" + kNvmFile));
}

}  // namespace
