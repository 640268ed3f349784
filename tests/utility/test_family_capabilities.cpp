// The README's table of what each family does, checked cell by cell against
// the product on the built-in machine: the utility's listing and its IO
// column, the diagnostics library's open, and what an adapter opened for
// transmit, receive, flash and NVM access has: its transmit slot filled, a
// flash read that succeeds, a count of supported virtual functions.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_list.h"
#include "sim_machine.h"
#include "test_support.h"
#include "vek_adapter.h"
#include "vek_device.h"

namespace family_capabilities {

constexpr const char* kSection = "## What each family does";
constexpr uint32_t kFullOpen = 0xF0000000u;  // transmit/receive, flash, NVM, exclusive: as run-dakt opens

// The table's rows by family, each with the module that drives it.
const std::map<std::string, int32_t> kFamilyModules = {
    {"Gigabit", 0},     {"Fast ethernet", 1},         {"First 10-gigabit", 2},      {"10-gigabit", 3},
    {"Queue pair", 4},  {"40-gigabit", 5},            {"Switch host interface", 6}, {"100-gigabit", 7},
    {"Reduced 100-gigabit", 8}, {"Programmable 100-gigabit", 9}};
const std::array<std::string, 6> kColumns = {"Lists", "Switches IO", "Opens for diagnostics",
                                             "Moves frames", "Flash", "VFs"};

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|') {
            cells.push_back(Trim(cell));
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return cells;
}

// The README of the tree the build was configured from (not one found near
// the built programs: a build folder may lie outside the clone).
std::string ReadmeText() {
    std::ifstream file(std::string(testing_support::SourceTree()) + "/README.md");
    std::stringstream text;
    text << file.rdbuf();
    return text.str().find(kSection) != std::string::npos ? text.str() : "";
}

// Family name -> its six cells, from the section's table.
std::map<std::string, std::vector<std::string>> ReadmeTable() {
    std::map<std::string, std::vector<std::string>> table;
    const std::string text = ReadmeText();
    EXPECT_NE(text, "") << "no README.md in " << testing_support::SourceTree() << " holds " << kSection;
    std::istringstream lines(text.substr(text.find(kSection) + 1));
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
        if (line.rfind("## ", 0) == 0) break;
        if (line.rfind("|", 0) != 0) continue;
        const std::vector<std::string> cells = Cells(line);
        if (header) {
            EXPECT_EQ(cells.size(), kColumns.size() + 2) << line;
            for (size_t i = 0; i < kColumns.size() && i + 1 < cells.size(); ++i) EXPECT_EQ(cells[i + 1], kColumns[i]);
            header = false;
            continue;
        }
        if (line.find("---") != std::string::npos) continue;
        EXPECT_GE(cells.size(), kColumns.size() + 1) << line;
        if (cells.size() < kColumns.size() + 1) continue;
        EXPECT_EQ(table.count(cells[0]), 0u) << cells[0] << " has two rows";
        table[cells[0]] = std::vector<std::string>(cells.begin() + 1, cells.begin() + 1 + kColumns.size());
    }
    return table;
}

// How many of a family's rows have a capability.
struct Tally {
    int rows = 0;
    std::array<int, 6> have = {};
    std::string rows_seen;  // each row's location and answers, for a failure's message
};

std::string Cell(const Tally& tally, size_t column) {
    if (tally.have[column] == 0) return "no";
    return tally.have[column] == tally.rows ? "yes" : "some parts";
}

TEST(FamilyCapabilities, TheReadmeTableIsWhatTheBuiltInMachineDoes) {
    const std::map<std::string, std::vector<std::string>> readme = ReadmeTable();
    ASSERT_EQ(readme.size(), kFamilyModules.size());

    testing_support::ScopedMachine machine(sim::Machine::BuiltInDescription());
    // The utility's listing: bus/device/function -> its IO column.
    std::map<std::string, std::string> listed;
    std::istringstream listing(testing_support::RunOstrelHere({}));
    for (std::string line; std::getline(listing, line);) {
        const size_t close = line.find(") ");
        if (close == std::string::npos || close > 3 || line.size() < close + 10) continue;
        const std::string where = line.substr(close + 2, 8);
        // B/D/F, Ven-Dev, the MAC address (absent on parts that list none), IO.
        std::istringstream fields(line.substr(close + 2));
        std::string bdf, ids, next, io;
        fields >> bdf >> ids >> next >> io;
        listed[where] = next.size() == 12 ? io : next;
    }
    ASSERT_FALSE(listed.empty());

    ASSERT_EQ(VekInitializeOs(), VEK_SUCCESS);
    DAKT_ADAPTER_NODE* list = nullptr;
    ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_SUPPORTED_DEVICES, &list), VEK_SUCCESS);
    std::map<int32_t, Tally> tallies;
    const uint32_t count = DaktGetAdapterCount(list);
    for (uint32_t i = 0; i < count; ++i) {
        DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list, i);
        ASSERT_NE(node, nullptr);
        VEK_DEVICE_LOCATION location = *DaktGetAdapterLocation(node);
        const int32_t module = VekGetDeviceModuleIndex(&location);
        char where[16];
        std::snprintf(where, sizeof(where), "%02u/%02u/%02u", unsigned(location.Bus),  // decimal, as the listing
                      unsigned(location.DeviceFunction & 0x1Fu), unsigned(location.DeviceFunction >> 5));
        Tally& tally = tallies[module];
        ++tally.rows;
        const auto in_listing = listed.find(where);
        const bool lists = in_listing != listed.end();
        const bool switches_io = lists && in_listing->second != "NA";

        // The diagnostics' open; where it fails, the core's own with the same flags.
        const bool opens = DaktInitializeAdapter(kFullOpen, node) == VEK_SUCCESS;
        VEK_ADAPTER_HANDLE handle = opens ? DaktGetAdapterHandle(node) : nullptr;
        if (!opens && VekInitializeAdapter(location, nullptr, &handle, kFullOpen) != VEK_SUCCESS) handle = nullptr;
        bool frames = false, flash = false, vfs = false;
        if (handle != nullptr) {
            const VEK_ADAPTER_FUNCTIONS& slots = handle->Functions;
            frames = slots.TransmitDataOnQueue != nullptr || slots.TransmitDataAndDescriptorOnQueue != nullptr;
            uint16_t word = 0;
            flash = (slots.ReadFlash16 != nullptr || slots.ReadFlashImage != nullptr) &&
                    VekReadFlash16(handle, 0, &word) == VEK_SUCCESS;
            // An empty slot's wrapper answers a non-zero status.
            vfs = slots.GetNumOfSupportedVfs != nullptr && VekGetNumOfSupportedVfs(handle) > 0;
        }
        if (opens) DaktReleaseAdapter(node);
        else if (handle != nullptr) VekReleaseAdapter(handle);

        const std::array<bool, 6> have = {lists, switches_io, opens, frames, flash, vfs};
        for (size_t column = 0; column < have.size(); ++column) tally.have[column] += have[column] ? 1 : 0;
        tally.rows_seen += std::string("\n  ") + where;
        for (bool answer : have) tally.rows_seen += answer ? " yes" : " no";
    }
    DaktFreeAdapterList(&list);
    testing_support::ReleaseOpenAdapters();
    VekExitOs();

    for (const auto& [family, module] : kFamilyModules) {
        SCOPED_TRACE(family);
        const auto row = readme.find(family);
        ASSERT_NE(row, readme.end()) << "the README's table has no row " << family;
        ASSERT_GT(tallies[module].rows, 0) << "the built-in machine has no " << family << " adapter";
        for (size_t column = 0; column < kColumns.size(); ++column)
            EXPECT_EQ(row->second[column], Cell(tallies[module], column))
                << kColumns[column] << "; the family's rows:" << tallies[module].rows_seen;
    }
}

}  // namespace family_capabilities
