// The simulated file tree refuses names as Linux does: a path component over
// 255 bytes, or a whole path of 4096 bytes or more, is ENAMETOOLONG for every
// call that takes a path, and is never shortened into another name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>

#include "sim_machine.h"
#include "test_support.h"
#include "vek_oscalls.h"

namespace test_name_length {

using testing_support::ScopedMachine;

// Each path is too long in just one way, so a refusal shows which limit was met; the accepted
// 255-byte name made first pins the limit from below.
TEST(SimulatedNames, OverlongNamesAreRefusedNeverCut) {
    ScopedMachine machine("kw-module absent\n");
    machine->vfs.MakeDirectory("/srv");
    const std::string longest = "/srv/" + std::string(255, 'n');
    ASSERT_EQ(Global_VekOsCalls.MakeDirectory(longest.c_str(), 0755), 0) << "255 bytes are a name";
    EXPECT_TRUE(machine->vfs.IsDirectory(longest));

    // At 261 bytes in all, this path breaks only the component limit. Cut to 255 it would name the
    // directory just made, and Stat would succeed.
    const std::string component = "/srv/" + std::string(256, 'n');
    // Grows from 260 bytes by 9 a turn to 4103, with each component within 255, so only the total
    // length can be refused.
    std::string whole = longest;
    while (whole.size() < 4096) whole += "/abcdefgh";
    struct stat status = {};
    const struct {
        const char* call;
        // True when the call failed, which hides that OpenDirectory answers null where the others
        // answer -1.
        std::function<bool(const char*)> refused;
    } kCalls[] = {
        {"MakeDirectory", [](const char* p) { return Global_VekOsCalls.MakeDirectory(p, 0755) == -1; }},
        {"Open", [](const char* p) { return Global_VekOsCalls.Open(p, O_CREAT | O_WRONLY, 0644) == -1; }},
        {"Stat", [&](const char* p) { return Global_VekOsCalls.Stat(p, &status) == -1; }},
        {"LStat", [&](const char* p) { return Global_VekOsCalls.LStat(p, &status) == -1; }},
        {"OpenDirectory", [](const char* p) { return Global_VekOsCalls.OpenDirectory(p) == nullptr; }},
        {"ChangeDirectory", [](const char* p) { return Global_VekOsCalls.ChangeDirectory(p) == -1; }},
        {"Unlink", [](const char* p) { return Global_VekOsCalls.Unlink(p) == -1; }},
    };
    for (const std::string& path : {component, whole}) {
        for (const auto& c : kCalls) {
            SCOPED_TRACE(std::string(c.call) + " of " + std::to_string(path.size()) + " bytes");
            // Cleared so that ENAMETOOLONG left by the previous call cannot pass for this one's.
            errno = 0;
            EXPECT_TRUE(c.refused(path.c_str()));
            EXPECT_EQ(errno, ENAMETOOLONG);
        }
    }
    // The one entry is the 255-byte directory.
    EXPECT_EQ(machine->vfs.List("/srv").size(), 1u) << "nothing was made under a cut name";
}

}  // namespace test_name_length
