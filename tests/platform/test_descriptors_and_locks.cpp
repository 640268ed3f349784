// Start-up's standard descriptors, close-on-exec device files, and the run
// lock that keeps two NVM-changing runs apart.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "test_support.h"
#include "vek_base.h"
#include "vek_os.h"
#include "vek_oscalls.h"

using testing_support::ScopedMachine;
using testing_support::TemporaryDirectory;

namespace {

struct OpenCall {
    std::string path;
    int flags;
};
std::vector<OpenCall> g_opens;
bool g_stdout_closed = false;
bool g_null_refused = false;
int (*g_machine_open)(const char*, int, mode_t) = nullptr;
int (*g_machine_flags)(int) = nullptr;

// Standard output as a run started with `>&-` finds it: closed until
// something is opened on descriptor 1, which the kernel hands to the next open.
int StandardFlags(int fd) {
    if (fd == 1 && g_stdout_closed) {
        errno = EBADF;
        return -1;
    }
    return fd >= 0 && fd <= 2 ? 0 : g_machine_flags(fd);
}

int RecordingOpen(const char* path, int flags, mode_t mode) {
    g_opens.push_back({path, flags});
    if (std::string(path) == "/dev/null") {
        if (g_null_refused) {
            errno = ENOENT;
            return -1;
        }
        if (g_stdout_closed) {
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
        g_machine_open = Global_VekOsCalls.Open;
        g_machine_flags = Global_VekOsCalls.GetDescriptorFlags;
        Global_VekOsCalls.Open = RecordingOpen;
        Global_VekOsCalls.GetDescriptorFlags = StandardFlags;
    }
    void TearDown() override { VekExitOs(); }

    ScopedMachine machine_{"kw-module absent\n"};
};

// Driverless start-up opens /dev/mem read-write: with standard output closed
// it became descriptor 1, and the report went into physical memory.
TEST_F(StandardDescriptors, AClosedStandardOutputIsOpenedOnDevNullBeforeAnyDevice) {
    ASSERT_EQ(VekInitializeOs(), VEK_SUCCESS);
    ASSERT_FALSE(g_opens.empty());
    EXPECT_EQ(g_opens.front().path, "/dev/null");
    EXPECT_EQ(g_opens.front().flags & O_ACCMODE, O_RDWR);
    EXPECT_FALSE(g_stdout_closed);
    bool memory_device = false;
    for (const OpenCall& call : g_opens) {
        if (call.path == "/dev/null") continue;
        EXPECT_NE(call.flags & O_CLOEXEC, 0) << call.path;
        memory_device = memory_device || call.path == "/dev/mem";
    }
    EXPECT_TRUE(memory_device);
    EXPECT_EQ(Global_VekOsCalls.GetDescriptorFlags(Global_OsVariables.MemoryDeviceDescriptor), FD_CLOEXEC);
}

TEST_F(StandardDescriptors, StartUpStopsWhenNoDescriptorCanStandIn) {
    g_null_refused = true;
    EXPECT_NE(VekInitializeOs(), VEK_SUCCESS);
    ASSERT_EQ(g_opens.size(), 1u);
    EXPECT_EQ(g_opens.front().path, "/dev/null");
}

class RunLock : public testing::Test {
protected:
    ScopedMachine machine_{"kw-module absent\nstate " + TemporaryDirectory() + "/state\n"};
};

// A second holder waits (or, asked not to, hears that the lock is taken)
// until the first lets go.
TEST_F(RunLock, IsExclusiveUntilReleased) {
    int32_t first = -1, second = -1;
    ASSERT_EQ(_VekOsSpecLockRunFile("ostrel.lock", FALSE, &first), VEK_SUCCESS);
    EXPECT_TRUE(machine_->vfs.Exists("/run/lock/ostrel.lock"));
    EXPECT_EQ(_VekOsSpecLockRunFile("ostrel.lock", FALSE, &second), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(second, -1);
    _VekOsSpecUnlockRunFile(first);
    ASSERT_EQ(_VekOsSpecLockRunFile("ostrel.lock", FALSE, &second), VEK_SUCCESS);
    _VekOsSpecUnlockRunFile(second);
}

TEST_F(RunLock, FollowsNoLinkAndFallsBackToVarLock) {
    int32_t descriptor = -1;
    machine_->vfs.MakeLink("/run/lock/ostrel.lock", "/dev/mem");
    EXPECT_NE(_VekOsSpecLockRunFile("ostrel.lock", TRUE, &descriptor), VEK_SUCCESS);
    EXPECT_EQ(descriptor, -1);
    machine_->vfs.Remove("/run/lock/ostrel.lock");
    machine_->vfs.Remove("/run/lock");
    machine_->vfs.MakeDirectory("/var/lock", 01777);
    ASSERT_EQ(_VekOsSpecLockRunFile("ostrel.lock", TRUE, &descriptor), VEK_SUCCESS);
    EXPECT_TRUE(machine_->vfs.Exists("/var/lock/ostrel.lock"));
    _VekOsSpecUnlockRunFile(descriptor);
    EXPECT_EQ(_VekOsSpecLockRunFile("../ostrel.lock", TRUE, &descriptor), VEK_INVALID_PARAMETER);
}

}  // namespace
