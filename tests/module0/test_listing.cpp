// The utility's adapter table over a machine with gigabit functions: each
// claimed function is listed with its location, IDs and branding text; a
// function no family drives is not.
#include <sstream>
#include <string>
#include <vector>

#include "module0_fixture.h"

namespace module0_test {
namespace listing_cases {

std::vector<std::string> TableRows(const std::string& output) {
    std::vector<std::string> rows;
    std::istringstream lines(output);
    std::string line;
    bool in_table = false;
    while (std::getline(lines, line)) {
        if (line.rfind("===", 0) == 0) {
            in_table = true;
        } else if (in_table && !line.empty()) {
            rows.push_back(line);
        }
    }
    return rows;
}

TEST(Listing, GigabitAdaptersAreListedWithTheirBranding) {
    const std::string description =
        "pci 0000:03:00.0 id=8086:10d3 subsystem=8086:a01f class=020000 bar0=mem:0xfe000000:128K "
        "bar2=io:0xe000:32 model=gigabit\n"
        "pci 0000:04:00.0 id=8086:10c9 subsystem=8086:a03c class=020000 bar0=mem:0xfe100000:128K model=gigabit\n"
        "pci 0000:05:00.0 id=8086:1509 class=020000 bar0=mem:0xfe200000:128K model=gigabit csr-window\n"
        "pci 0000:06:00.0 id=8086:1049 class=020000 bar0=mem:0xfe300000:128K model=gigabit family=hub\n"
        "pci 0000:07:00.0 id=8086:1085 class=020000 bar0=mem:0xfe400000:128K\n";
    const testing_support::RunResult run = testing_support::RunOstrel(description, {});
    EXPECT_EQ(run.exit_status, 0);
    const std::vector<std::string> rows = TableRows(run.output);
    ASSERT_EQ(rows.size(), 4u) << run.output;
    struct Row {
        const char* start;
        const char* branding;
    };
    const Row expected[] = {
        {" 1) 03/00/00 8086-10D3 ", "Q314 Gigabit Desktop Adapter"},
        {" 2) 04/00/00 8086-10C9 ", "Q316 Dual Port Gigabit Server Adapter"},
        {" 3) 05/00/00 8086-1509 ", "Q320 Gigabit Server Adapter"},
        // The utility opens adapters for their NVM without flash access; a hub
        // part reaches its NVM only through its flash controller.
        {" 4) 06/00/00 8086-1049 ", "Can not initialize"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        EXPECT_EQ(rows[i].rfind(expected[i].start, 0), 0u);
        const std::string branding = expected[i].branding;
        ASSERT_GE(rows[i].size(), branding.size());
        EXPECT_EQ(rows[i].substr(rows[i].size() - branding.size()), branding);
    }
}

}  // namespace
}  // namespace module0_test
