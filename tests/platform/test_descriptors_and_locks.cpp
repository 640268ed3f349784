// Start-up's standard descriptors, close-on-exec device files, and the run
// lock that keeps two NVM-changing runs apart.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "sim_machine.h"
#include "test_support.h"
#include "vek_base.h"
#include "vek_os.h"
#include "vek_oscalls.h"

using testing_support::ScopedMachine;
using testing_support::TemporaryDirectory;

namespace {

// One open as it was asked for. RecordingOpen stores it before choosing an answer, so an open it
// refuses is in the list as well.
struct OpenCall {
    std::string path;
    int flags;
};
// Kept in call order, which lets the tests say that /dev/null came before the devices. SetUp
// empties it, since globals outlive a test.
std::vector<OpenCall> g_opens;
bool g_stdout_closed = false;
bool g_null_refused = false;
// The table's own entries, saved by SetUp so that the replacements can pass on whatever they do
// not answer themselves.
int (*g_machine_open)(const char*, int, mode_t) = nullptr;
int (*g_machine_flags)(int) = nullptr;

// Standard output as a run started with `>&-` finds it: closed until
// something is opened on descriptor 1, which the kernel hands to the next open.
int StandardFlags(int fd) {
    if (fd == 1 && g_stdout_closed) {
        errno = EBADF;
        return -1;
    }
    // Descriptors 0 to 2 report open with no close-on-exec flag, whatever the process running the
    // tests has there. Other numbers go to the machine, so the flag of a device descriptor is the
    // real simulated one.
    return fd >= 0 && fd <= 2 ? 0 : g_machine_flags(fd);
}

// Stands in for the table's Open. It answers /dev/null itself while a refusal or a closed
// descriptor 1 is being played, and passes other opens to the machine.
int RecordingOpen(const char* path, int flags, mode_t mode) {
    g_opens.push_back({path, flags});
    if (std::string(path) == "/dev/null") {
        if (g_null_refused) {
            errno = ENOENT;
            return -1;
        }
        if (g_stdout_closed) {
            // The first open of /dev/null takes the free descriptor 1. From here StandardFlags(1)
            // answers 0 instead of EBADF, and a later open of /dev/null goes to the machine.
            g_stdout_closed = false;
            return 1;
        }
    }
    return g_machine_open(path, flags, mode);
}

class StandardDescriptors : public testing::Test {
protected:
    void SetUp() override {
        g_opens.clear();
        g_stdout_closed = true;
        g_null_refused = false;
        // The entries must be saved before they are replaced: the other way round, RecordingOpen
        // would call itself without end. The machine, a member of the fixture, already exists at
        // this point.
        g_machine_open = Global_VekOsCalls.Open;
        g_machine_flags = Global_VekOsCalls.GetDescriptorFlags;
        Global_VekOsCalls.Open = RecordingOpen;
        Global_VekOsCalls.GetDescriptorFlags = StandardFlags;
    }
    // Runs before machine_ is destroyed, so the library shuts down while the machine it was
    // started on still exists.
    void TearDown() override { VekExitOs(); }

    ScopedMachine machine_{"kw-module absent\n"};
};

// Driverless start-up opens /dev/mem read-write: with standard output closed
// it became descriptor 1, and the report went into physical memory.
TEST_F(StandardDescriptors, AClosedStandardOutputIsOpenedOnDevNullBeforeAnyDevice) {
    ASSERT_EQ(VekInitializeOs(), VEK_SUCCESS);
    ASSERT_FALSE(g_opens.empty());
    EXPECT_EQ(g_opens.front().path, "/dev/null");
    // The access mode is masked out because other flags may be set in the same word.
    EXPECT_EQ(g_opens.front().flags & O_ACCMODE, O_RDWR);
    EXPECT_FALSE(g_stdout_closed);
    bool memory_device = false;
    for (const OpenCall& call : g_opens) {
        if (call.path == "/dev/null") continue;
        EXPECT_NE(call.flags & O_CLOEXEC, 0) << call.path;
        memory_device = memory_device || call.path == "/dev/mem";
    }
    // Without this the loop above would also pass if no device had been opened.
    EXPECT_TRUE(memory_device);
    // Reads the flag back from the descriptor instead of from the open call. It also shows that
    // the device did not land on 0, 1 or 2, for which StandardFlags does not return FD_CLOEXEC.
    EXPECT_EQ(Global_VekOsCalls.GetDescriptorFlags(Global_OsVariables.MemoryDeviceDescriptor), FD_CLOEXEC);
}

TEST_F(StandardDescriptors, StartUpStopsWhenNoDescriptorCanStandIn) {
    g_null_refused = true;
    EXPECT_NE(VekInitializeOs(), VEK_SUCCESS);
    // Exactly one open: start-up gave up after the refusal and did not go on to /dev/mem, which
    // would have become descriptor 1.
    ASSERT_EQ(g_opens.size(), 1u);
    EXPECT_EQ(g_opens.front().path, "/dev/null");
}

class RunLock : public testing::Test {
protected:
    ScopedMachine machine_{"kw-module absent\nstate " + TemporaryDirectory() + "/state\n"};
};

// Joined from two literals at compile time. The expected messages spell the directory out as
// /run/ostrel, so a change of the macro needs a change there too.
constexpr const char* kLockPath = VEK_RUN_LOCK_DIRECTORY "/run.lock";

// A second holder hears that the lock is taken, and by which process, until
// the first lets go.
TEST_F(RunLock, IsExclusiveAndNamesItsHolder) {
    int32_t first = -1, second = -1;
    // A non-zero start value, so the 0 expected after a successful lock must have been written by
    // the call.
    uint32_t holder = 0xA5A5A5A5u;
    machine_->process_id = 4321;
    ASSERT_EQ(_VekOsSpecLockRunFile("run.lock", &first, &holder), VEK_SUCCESS);
    EXPECT_EQ(holder, 0u);
    // The number is right-aligned in ten characters plus a newline: six spaces before 4321, eight
    // before 99. With a fixed length, a shorter number written later leaves no digits of a longer
    // one behind.
    EXPECT_EQ(machine_->vfs.ReadFile(kLockPath), "      4321\n");
    EXPECT_EQ(machine_->vfs.Find(VEK_RUN_LOCK_DIRECTORY)->mode, 0700u);
    EXPECT_EQ(machine_->vfs.Find(kLockPath)->mode, 0600u);
    // The same test process now plays a second one: the machine reports another process number
    // while the first lock is still held.
    machine_->process_id = 99;
    EXPECT_EQ(_VekOsSpecLockRunFile("run.lock", &second, &holder), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(holder, 4321u);
    char problem[200] = "";
    // The text describes the refusal just made; it is asked for before another lock call can
    // change it.
    _VekOsSpecRunLockProblem(problem, sizeof(problem));
    EXPECT_STREQ(problem, "/run/ostrel/run.lock is held by process 4321");
    _VekOsSpecUnlockRunFile(first);
    ASSERT_EQ(_VekOsSpecLockRunFile("run.lock", &second, &holder), VEK_SUCCESS);
    EXPECT_EQ(machine_->vfs.ReadFile(kLockPath), "        99\n");
    _VekOsSpecUnlockRunFile(second);
    // The name must stay inside the lock directory. One that climbs out is a parameter error, not
    // a lock that is taken.
    EXPECT_EQ(_VekOsSpecLockRunFile("../run.lock", &second, &holder), VEK_INVALID_PARAMETER);
}

// Another process's lock (on the simulated machine, one held from outside)
// answers at once: the caller decides how long to wait.
TEST_F(RunLock, AnotherProcesssLockAnswersAtOnce) {
    int32_t descriptor = -1;
    uint32_t holder = 0;
    machine_->vfs.MakeDirectory(VEK_RUN_LOCK_DIRECTORY, 0700);
    // Nobody on this machine locked the file through the library, so the 1234 reported below can
    // have come from this text alone.
    machine_->vfs.WriteFile(kLockPath, "      1234\n", 0600);
    machine_->foreign_locks[kLockPath] = UINT64_MAX;
    // Time is taken from the machine's clock, so a wait inside the library would show here.
    const uint64_t before = machine_->clock.Now();
    EXPECT_EQ(_VekOsSpecLockRunFile("run.lock", &descriptor, &holder), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(holder, 1234u);
    EXPECT_LT(machine_->clock.Now() - before, 1000000ull);
}

// A booted system has /run but neither /run/lock nor /var/lock; a minimal
// one may lack /run too. The lock is made as the system would have it.
TEST(RunLockPlace, WorksWithoutAnyLockDirectory) {
    for (bool without_run : {false, true}) {
        SCOPED_TRACE(without_run);
        ScopedMachine machine("kw-module absent\n");
        // Checks the premise: if the simulated system gained one of these directories, the test
        // would no longer show what its name says.
        ASSERT_FALSE(machine->vfs.Exists("/run/lock"));
        ASSERT_FALSE(machine->vfs.Exists("/var/lock"));
        if (without_run) {
            ASSERT_TRUE(machine->vfs.Remove("/run"));
        }
        int32_t descriptor = -1;
        uint32_t holder = 0;
        ASSERT_EQ(_VekOsSpecLockRunFile("run.lock", &descriptor, &holder), VEK_SUCCESS);
        // Checked in both rounds. In the second, /run was removed above, so the lock call itself
        // has made it, with the mode a system gives it and not the 0700 of the lock's own
        // directory.
        EXPECT_EQ(machine->vfs.Find("/run")->mode, 0755u);
        EXPECT_EQ(machine->vfs.Find(VEK_RUN_LOCK_DIRECTORY)->mode, 0700u);
        _VekOsSpecUnlockRunFile(descriptor);
    }
}

// Whatever another user could have made, replaced or left there is refused,
// never followed, written or waited for.
TEST(RunLockPlace, RefusesWhatIsNotThisUsersAlone) {
    struct Case {
        const char* name;
        std::function<void(sim::Machine&)> plant;
        const char* problem;  // what the refusal says
    };
    // Each case spoils one thing and leaves the levels above it acceptable, a 0700 directory of
    // user 0, so the message must name that one fault.
    const Case cases[] = {
        {"directory is a link", [](sim::Machine& m) { m.vfs.MakeLink(VEK_RUN_LOCK_DIRECTORY, "/tmp"); },
         "/run/ostrel is a symbolic link"},
        {"directory is a file", [](sim::Machine& m) { m.vfs.WriteFile(VEK_RUN_LOCK_DIRECTORY, "", 0600); },
         "/run/ostrel is not a directory"},
        {"directory of another user",
         [](sim::Machine& m) {
             m.vfs.MakeDirectory(VEK_RUN_LOCK_DIRECTORY, 0700);
             m.vfs.Find(VEK_RUN_LOCK_DIRECTORY)->owner = 1000;
         },
         "/run/ostrel is owned by user 1000, not by this user (0)"},
        {"directory writable by all", [](sim::Machine& m) { m.vfs.MakeDirectory(VEK_RUN_LOCK_DIRECTORY, 01777); },
         "/run/ostrel has mode 1777: writable by others"},
        {"file is a link",
         [](sim::Machine& m) {
             m.vfs.MakeDirectory(VEK_RUN_LOCK_DIRECTORY, 0700);
             // If the link were followed, the process number would be written into the memory
             // device.
             m.vfs.MakeLink(kLockPath, "/dev/mem");
         },
         "/run/ostrel/run.lock is a symbolic link"},
        {"file is a directory",
         [](sim::Machine& m) {
             m.vfs.MakeDirectory(VEK_RUN_LOCK_DIRECTORY, 0700);
             m.vfs.MakeDirectory(kLockPath, 0700);
         },
         "/run/ostrel/run.lock is a directory, not a file"},
        {"file of another user",
         [](sim::Machine& m) {
             m.vfs.MakeDirectory(VEK_RUN_LOCK_DIRECTORY, 0700);
             m.vfs.WriteFile(kLockPath, "", 0600);
             m.vfs.Find(kLockPath)->owner = 1000;
         },
         "/run/ostrel/run.lock is owned by user 1000, not by this user (0)"},
        {"file writable by the group",
         [](sim::Machine& m) {
             m.vfs.MakeDirectory(VEK_RUN_LOCK_DIRECTORY, 0700);
             // 0620 differs from the accepted 0600 in the group's write bit alone. Modes are
             // reported as four octal digits, hence 0620 here and 1777 above.
             m.vfs.WriteFile(kLockPath, "", 0620);
         },
         "/run/ostrel/run.lock has mode 0620: writable by its group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedMachine machine("kw-module absent\n");
        c.plant(*machine);
        // Starts as a plausible descriptor, so the -1 below must come from the refusal. The same
        // holds for the text "unset".
        int32_t descriptor = 7;
        uint32_t holder = 0;
        EXPECT_EQ(_VekOsSpecLockRunFile("run.lock", &descriptor, &holder), VEK_ACCESS_DENIED);
        EXPECT_EQ(descriptor, -1);
        char problem[200] = "unset";
        _VekOsSpecRunLockProblem(problem, sizeof(problem));
        EXPECT_STREQ(problem, c.problem);
    }
}

// The same refusals on the kernel itself, whose answers the simulated
// machine copies: the Linux table of OS calls, with /run standing in a
// private folder (every path the lock names is moved there; the calls are
// the kernel's). A directory open of a link fails there with "not a
// directory", yet a link is named as one.
std::string g_private_root;

// rfind with position 0 looks at the start of the path and nowhere else: "/run/ostrel" becomes the
// private root plus "/run/ostrel", while "/dev/null" stays as it is.
std::string Moved(const char* path) {
    const std::string given = path;
    return given.rfind("/run", 0) == 0 ? g_private_root + given : given;
}
int MovedOpen(const char* path, int flags, mode_t mode) {
    // The temporary string lives until the end of the full expression, so the pointer is valid for
    // the whole call.
    return Global_VekLinuxOsCalls.Open(Moved(path).c_str(), flags, mode);
}
int MovedMakeDirectory(const char* path, mode_t mode) {
    return Global_VekLinuxOsCalls.MakeDirectory(Moved(path).c_str(), mode);
}
// Moved as well as Stat because the two differ on a link: LStat reports the link itself, Stat what
// it points to.
int MovedLStat(const char* path, struct stat* status) {
    return Global_VekLinuxOsCalls.LStat(Moved(path).c_str(), status);
}
int MovedStat(const char* path, struct stat* status) {
    return Global_VekLinuxOsCalls.Stat(Moved(path).c_str(), status);
}

TEST(RunLockPlace, OnTheKernelALinkIsNamedAsOne) {
    struct Case {
        const char* name;
        std::function<void(const std::string& run)> plant;
        VEK_STATUS status;
        const char* problem;
    };
    const Case cases[] = {
        {"directory is a link to a directory",
         [](const std::string& run) {
             ASSERT_EQ(::mkdir((run + "/elsewhere").c_str(), 0700), 0);
             // The target is a 0700 directory made by this same user, so the link is the one
             // reason left for a refusal.
             ASSERT_EQ(::symlink("elsewhere", (run + "/ostrel").c_str()), 0);
         },
         VEK_ACCESS_DENIED, "/run/ostrel is a symbolic link"},
        {"directory is a file",
         [](const std::string& run) {
             const int fd = ::open((run + "/ostrel").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             // An ASSERT that fails in here leaves the lambda, not the test; the loop still runs
             // the case, with the failure recorded.
             ASSERT_GE(fd, 0);
             ::close(fd);
         },
         VEK_ACCESS_DENIED, "/run/ostrel is not a directory"},
        {"file is a link",
         [](const std::string& run) {
             ASSERT_EQ(::mkdir((run + "/ostrel").c_str(), 0700), 0);
             ASSERT_EQ(::symlink("/dev/null", (run + "/ostrel/run.lock").c_str()), 0);
         },
         VEK_ACCESS_DENIED, "/run/ostrel/run.lock is a symbolic link"},
        {"nothing there yet", [](const std::string&) {}, VEK_SUCCESS, ""},
    };
    // The whole table is copied, because the loop below replaces all of it and not just the four
    // moved calls.
    const VEK_OS_CALLS before = Global_VekOsCalls;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_private_root = TemporaryDirectory();
        ASSERT_EQ(::mkdir((g_private_root + "/run").c_str(), 0755), 0);
        c.plant(g_private_root + "/run");
        Global_VekOsCalls = Global_VekLinuxOsCalls;
        Global_VekOsCalls.Open = MovedOpen;
        Global_VekOsCalls.MakeDirectory = MovedMakeDirectory;
        Global_VekOsCalls.LStat = MovedLStat;
        Global_VekOsCalls.Stat = MovedStat;
        int32_t descriptor = 7;
        uint32_t holder = 0;
        const VEK_STATUS status = _VekOsSpecLockRunFile("run.lock", &descriptor, &holder);
        char problem[200] = "unset";
        _VekOsSpecRunLockProblem(problem, sizeof(problem));
        // Released while the moved table is still in place, so that the unlock works through the
        // same calls as the lock.
        if (status == VEK_SUCCESS) _VekOsSpecUnlockRunFile(descriptor);
        // Put back before the checks and with no ASSERT since the swap, so a failing case cannot
        // leave the kernel's calls in the table for later tests.
        Global_VekOsCalls = before;
        EXPECT_EQ(status, c.status);
        // The last case expects an empty text although the buffer held "unset" and the case before
        // it was refused: a successful lock leaves no problem to report.
        EXPECT_STREQ(problem, c.problem);
        if (c.status != VEK_SUCCESS) {
            EXPECT_EQ(descriptor, -1);
        }
    }
}

// Terminating signals that arrive while held wait, and take effect once
// released; SIGALRM (the library's timers) is never held.
bool g_usr1_seen = false;
TEST(TerminatingSignals, WaitWhileHeldAndArriveWhenReleased) {
    ScopedMachine machine("kw-module absent\n");
    g_usr1_seen = false;
    struct sigaction action = {};
    struct sigaction previous = {};
    // A lambda without captures converts to the plain function pointer sa_handler needs, which is
    // why the flag it sets is a global.
    action.sa_handler = [](int) { g_usr1_seen = true; };
    // Must come before the raise: the default action of SIGUSR1 would end the test process.
    sigaction(SIGUSR1, &action, &previous);
    VEK_SIGNAL_HOLD hold = {};
    _VekOsSpecHoldTerminatingSignals(&hold);
    ASSERT_TRUE(hold.Held);
    sigset_t blocked;
    // With no new set given, the first argument is ignored and the call just reads the current
    // mask.
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    for (int held : {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGUSR1}) EXPECT_TRUE(sigismember(&blocked, held)) << held;
    EXPECT_FALSE(sigismember(&blocked, SIGALRM));
    raise(SIGUSR1);
    EXPECT_FALSE(g_usr1_seen);
    _VekOsSpecReleaseTerminatingSignals(&hold);
    // Can be checked at once: when a pending signal is unblocked, it is delivered before the
    // unblocking call returns.
    EXPECT_TRUE(g_usr1_seen);
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    EXPECT_FALSE(sigismember(&blocked, SIGTERM));
    sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
