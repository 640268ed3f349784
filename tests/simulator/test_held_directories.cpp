// The simulated machine's working directory and directory descriptors answer
// as the kernel's do: a directory is held as itself, not by its path, and a
// user (not root) meets the permission bits on the way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "sim_machine.h"
#include "test_support.h"
#include "vek_oscalls.h"

namespace test_held_directories {

using testing_support::ScopedMachine;

// The working directory's path, or "errno N" when it has none.
std::string WorkingDirectory() {
    char path[256];
    errno = 0;
    return VEK_OS.GetCurrentDirectory(path, sizeof(path)) != nullptr ? path : "errno " + std::to_string(errno);
}

// The errno of a failed call, 0 for success.
int ErrorOf(int result) { return result < 0 ? errno : 0; }

int Hold(const char* path, int flags = O_PATH) { return VEK_OS.Open(path, flags | O_DIRECTORY | O_CLOEXEC, 0); }

TEST(HeldDirectories, ADescriptorFollowsItsDirectoryMovedOrRemoved) {
    ScopedMachine machine;
    machine->vfs.WriteFile("/srv/held/a.txt", "a");
    const int held = Hold("/srv/held");
    ASSERT_GE(held, 0);
    ASSERT_EQ(VEK_OS.ChangeDirectory("/srv/held"), 0);

    // Moved: the working directory and the descriptor go with it.
    ASSERT_TRUE(machine->vfs.Rename("/srv/held", "/srv/moved"));
    EXPECT_EQ(WorkingDirectory(), "/srv/moved");
    struct stat status = {};
    EXPECT_EQ(VEK_OS.Stat("a.txt", &status), 0) << "a relative name is looked up where the directory is";
    ASSERT_EQ(VEK_OS.ChangeDirectory("/"), 0);
    ASSERT_EQ(VEK_OS.ChangeDirectoryTo(held), 0);
    EXPECT_EQ(WorkingDirectory(), "/srv/moved");

    // Removed, and another made under its name: the descriptor and the
    // working directory still hold the removed one, which has no path and
    // no names; ".." leads to where it was.
    machine->vfs.RemoveTree("/srv/moved");
    machine->vfs.WriteFile("/srv/moved/decoy.txt", "d");
    EXPECT_EQ(WorkingDirectory(), "errno " + std::to_string(ENOENT));
    EXPECT_EQ(ErrorOf(VEK_OS.Stat("decoy.txt", &status)), ENOENT);
    EXPECT_EQ(ErrorOf(VEK_OS.Open("new.txt", O_WRONLY | O_CREAT, 0644)), ENOENT);
    ASSERT_EQ(VEK_OS.FStat(held, &status), 0);
    EXPECT_EQ(status.st_nlink, 0u);
    ASSERT_EQ(VEK_OS.ChangeDirectory("/"), 0);
    EXPECT_EQ(VEK_OS.ChangeDirectoryTo(held), 0) << "a removed directory can still be entered by its descriptor";
    EXPECT_EQ(WorkingDirectory(), "errno " + std::to_string(ENOENT));
    ASSERT_EQ(VEK_OS.ChangeDirectory(".."), 0);
    EXPECT_EQ(WorkingDirectory(), "/srv");

    const int file = VEK_OS.Open("/srv/moved/decoy.txt", O_RDONLY, 0);
    ASSERT_GE(file, 0);
    EXPECT_EQ(ErrorOf(VEK_OS.ChangeDirectoryTo(file)), ENOTDIR);
    EXPECT_EQ(ErrorOf(VEK_OS.ChangeDirectoryTo(4321)), EBADF);
    VEK_OS.Close(file);
    VEK_OS.Close(held);
}

// What a user may do in a directory of each mode, owned by root (the
// others' bits count) and by the user (the owner's bits count).
TEST(HeldDirectories, AUserMeetsTheDirectorysPermissions) {
    ScopedMachine machine;
    struct Case {
        mode_t mode;
        uid_t owner;
        int change;      // chdir into it, fchdir to it
        int list;        // opendir
        int open_read;   // open O_RDONLY | O_DIRECTORY
        int look_inside; // stat of a file in it
    };
    const Case cases[] = {
        {0000, 0, EACCES, EACCES, EACCES, EACCES},
        {0311, 0, 0, EACCES, EACCES, 0},
        {0755, 0, 0, 0, 0, 0},
        {0704, 0, EACCES, 0, 0, EACCES},
        {0100, 1000, 0, EACCES, EACCES, 0},
        {0007, 1000, EACCES, EACCES, EACCES, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " owner " + std::to_string(c.owner));
        machine->uid = 0;
        machine->vfs.RemoveTree("/d");
        machine->vfs.WriteFile("/d/f.txt", "f");
        ASSERT_EQ(VEK_OS.ChangeDirectory("/"), 0);
        const int held = Hold("/d");
        ASSERT_GE(held, 0);
        sim::Node* node = machine->vfs.Find("/d");
        node->mode = c.mode;
        node->owner = c.owner;
        machine->uid = 1000;
        struct stat status = {};
        EXPECT_EQ(ErrorOf(VEK_OS.ChangeDirectory("/d")), c.change);
        EXPECT_EQ(ErrorOf(VEK_OS.ChangeDirectoryTo(held)), c.change);
        errno = 0;
        void* listing = VEK_OS.OpenDirectory("/d");
        EXPECT_EQ(listing != nullptr ? 0 : errno, c.list);
        if (listing != nullptr) VEK_OS.CloseDirectory(listing);
        const int read = Hold("/d", O_RDONLY);
        EXPECT_EQ(ErrorOf(read), c.open_read);
        if (read >= 0) VEK_OS.Close(read);
        EXPECT_GE(Hold("/d"), 0) << "a descriptor that only holds the directory asks nothing of it";
        EXPECT_EQ(ErrorOf(VEK_OS.Stat("/d/f.txt", &status)), c.look_inside);
        VEK_OS.Close(held);
    }
    // Inside a directory made unsearchable after entering it, even "." and
    // ".." cannot be looked up, while its path can still be read.
    machine->uid = 0;
    machine->vfs.Find("/d")->mode = 0755;
    machine->vfs.Find("/d")->owner = 0;
    ASSERT_EQ(VEK_OS.ChangeDirectory("/d"), 0);
    machine->vfs.Find("/d")->mode = 0;
    machine->uid = 1000;
    struct stat status = {};
    EXPECT_EQ(ErrorOf(VEK_OS.Stat(".", &status)), EACCES);
    EXPECT_EQ(ErrorOf(Hold(".")), EACCES);
    EXPECT_EQ(ErrorOf(VEK_OS.ChangeDirectory("..")), EACCES);
    EXPECT_EQ(WorkingDirectory(), "/d");
    machine->uid = 0;
    EXPECT_EQ(VEK_OS.Stat(".", &status), 0) << "root passes over the bits";

    // A relative lookup starts at the working directory: the directory
    // above it, made unsearchable, is passed only by a path through it.
    machine->vfs.WriteFile("/d/in/f.txt", "f");
    machine->vfs.Find("/d")->mode = 0755;
    ASSERT_EQ(VEK_OS.ChangeDirectory("/d/in"), 0);
    machine->vfs.Find("/d")->mode = 0;
    machine->uid = 1000;
    EXPECT_EQ(VEK_OS.Stat("f.txt", &status), 0);
    void* listing = VEK_OS.OpenDirectory(".");
    EXPECT_NE(listing, nullptr);
    if (listing != nullptr) VEK_OS.CloseDirectory(listing);
    EXPECT_EQ(ErrorOf(VEK_OS.Stat("/d/in/f.txt", &status)), EACCES);
    EXPECT_EQ(ErrorOf(VEK_OS.Stat("../in/f.txt", &status)), EACCES) << "back in through the refusing directory";
    EXPECT_EQ(ErrorOf(VEK_OS.ChangeDirectory("..")), EACCES) << "entering it needs its search permission";
    machine->uid = 0;
}

}  // namespace test_held_directories
