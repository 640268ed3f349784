// Every lookup of the simulated file tree goes through one path form; a path
// already in it is kept, any other is rebuilt.
#include <gtest/gtest.h>

#include <string>

#include "sim_vfs.h"

namespace test_vfs_paths {

TEST(VfsPaths, EveryPathEndsInOneForm) {
    const struct {
        const char* path;
        const char* normal;
    } kCases[] = {
        {"/", "/"},
        {"/var/log/trace.log", "/var/log/trace.log"},
        {"", "/"},
        {"var/log", "/var/log"},
        {"/var/log/", "/var/log"},
        {"//var//log", "/var/log"},
        {"/var/./log", "/var/log"},
        {"/var/../etc/x", "/etc/x"},
        {"/..", "/"},
        {"/var/.hidden", "/var/.hidden"},
        {"/var/..x/..y", "/var/..x/..y"},
        {"/var/.", "/var"},
        {"/var/log/..", "/var"},
    };
    for (const auto& c : kCases) EXPECT_EQ(sim::Vfs::Normalise(c.path), c.normal) << c.path;
}

}  // namespace test_vfs_paths
