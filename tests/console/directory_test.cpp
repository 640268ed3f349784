// Directory listings (filters, patterns, sort orders, entry kinds), wildcard
// matching and the working-directory helpers, on a real scratch directory.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tum.h"
#include "vek_oscalls.h"

namespace directory_cases {

// One row of the wildcard table: case_sensitive picks which of the two matchers runs, and match is
// the answer expected from it.
struct WildcardCase {
    const char* name;
    const char* pattern;
    bool case_sensitive;
    bool match;
};

TEST(Wildcards, QuestionMarksStarsCaseAndNegation) {
    const std::vector<WildcardCase> cases = {
        {"a.TXT", "*.txt", false, true},   {"a.TXT", "*.txt", true, false},  {"a.txt", "*.txt", true, true},
        {"a.TXT", "!*.txt", false, false}, {"a.log", "!*.txt", false, true}, {"ab", "a??", false, true},
        {"abc", "a?", false, false},       {"abc", "a?c", false, true},      {"", "*", false, true},
        {"anything.at.all", "*", true, true}, {"", "", true, true},           {"", "a", true, false},
        {"a", "", true, false},            {"", "?", true, true},            {"abbbc", "a*c", true, true},
        {"abcd", "a*c", true, false},      {"xaby", "*ab*", true, true},     {"xay", "*ab*", true, false},
        {"readme", "READ*", false, true},  {"readme", "READ*", true, false},  {"a", "a**", true, true},
        {"abc", "*?", true, true},         {"report-2024.txt", "r*-*.t?t", true, true},
        {"", "!*", true, false},
    };
    for (const WildcardCase& c : cases) {
        BOOLEAN result = c.case_sensitive ? _TumWildcardMatchCase(c.name, c.pattern)
                                          : _TumWildcardMatchNoCase(c.name, c.pattern);
        // The matcher's result is compared with 0 first, so any non-zero BOOLEAN counts as a
        // match.
        EXPECT_EQ(result != 0, c.match) << "\"" << c.name << "\" against \"" << c.pattern << "\""
                                        << (c.case_sensitive ? " with case" : " without case");
    }
}

class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X's, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/tumdirXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Each temporary stream closes at the end of its statement, so the files are complete
        // before a scan. The mixed-case names tell sort orders apart: by byte value "Notes" would
        // come before "a.TXT", without case it follows "link".
        for (const char* file : {"b.txt", "a.TXT", "c.log", "Notes"}) std::ofstream(root_ + "/" + file) << "x";
        for (const char* directory : {"sub", "Zed"}) ASSERT_EQ(mkdir((root_ + "/" + directory).c_str(), 0755), 0);
        ASSERT_EQ(symlink("sub", (root_ + "/link").c_str()), 0);  // a link to a directory is no directory
    }
    void TearDown() override {
        // Tests replace entries of the global call table, which outlives them. Restoring here also
        // covers a test that an ASSERT ended early.
        VekOsCallsRestoreDefaults();
        std::string command = "rm -rf '" + root_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }

    // A copy of one entry's name and kind, so that results stay usable after Scan has freed the
    // list.
    struct Listed {
        std::string name;
        uint32_t kind;
        bool operator==(const Listed& other) const { return name == other.name && kind == other.kind; }
    };

    // Runs one scan and returns copies of its entries in the order given. with_patterns separates
    // passing no pattern list (a null pointer) from passing an empty one, and an empty path means
    // the scratch directory. The patterns come by value, so the terminator added below stays out
    // of the caller's vector.
    std::vector<Listed> Scan(uint32_t filter, uint32_t order, std::vector<const char*> patterns = {},
                             bool with_patterns = false, const std::string& path = "") {
        // The pattern list ends at a null pointer; an empty vector thus becomes a list holding
        // just the terminator.
        if (with_patterns) patterns.push_back(nullptr);
        // A non-null marker: if a scan that returns 0 left the pointer alone, the null check below
        // would fail.
        TUM_DIRECTORY_ENTRY* listing = reinterpret_cast<TUM_DIRECTORY_ENTRY*>(0x1);
        uint32_t count = TumScanDirectory(path.empty() ? root_.c_str() : path.c_str(), &listing, filter, order,
                                          with_patterns ? patterns.data() : nullptr);
        std::vector<Listed> result;
        if (count == 0) {
            EXPECT_EQ(listing, nullptr);
            return result;
        }
        for (uint32_t i = 0; i < count; i++) result.push_back({listing[i].Name, listing[i].Kind});
        TumFreeDirectoryList(listing, count);
        return result;
    }

    static std::vector<std::string> NamesOf(const std::vector<Listed>& listed) {
        std::vector<std::string> names;
        for (const Listed& entry : listed) names.push_back(entry.name);
        return names;
    }

    std::string root_;
};

using Names = std::vector<std::string>;
constexpr uint32_t kFile = TUM_ENTRY_FILE;
constexpr uint32_t kDir = TUM_ENTRY_DIRECTORY;

// The nine entries are four files, two directories, the link and the two dot entries. The link to
// "sub" has to come out as a file.
TEST_F(DirectoryTest, EntriesCarryTheirKindWithoutFollowingLinks) {
    std::vector<Listed> all = Scan(TUM_FILTER_ALL, TUM_ORDER_ALPHANUMERIC);
    EXPECT_EQ(all, (std::vector<Listed>{{".", kDir}, {"..", kDir}, {"a.TXT", kFile}, {"b.txt", kFile},
                                        {"c.log", kFile}, {"link", kFile}, {"Notes", kFile}, {"sub", kDir},
                                        {"Zed", kDir}}));
    // A path that already ends in "/" gets no second one.
    EXPECT_EQ(Scan(TUM_FILTER_DIRS_ONLY, TUM_ORDER_ALPHANUMERIC, {}, false, root_ + "/").size(), 4u);
}

TEST_F(DirectoryTest, FiltersChooseKindsAndPatterns) {
    struct Case {
        uint32_t filter;
        std::vector<const char*> patterns;
        bool with_patterns;
        Names expected;
    };
    // Patterns ignore case ("z*" finds "Zed") and are alternatives: "*.log" with "n*" keeps
    // "c.log" and "Notes". The dot entries that a filter adds to the files by name stay whatever
    // the patterns say, so "x*" still leaves "." and "..", while under the directory and all
    // filters they must match like the rest.
    const std::vector<Case> cases = {
        {TUM_FILTER_DIRS_ONLY, {}, false, {".", "..", "sub", "Zed"}},
        {TUM_FILTER_DIRS_ONLY, {"z*"}, true, {"Zed"}},
        {TUM_FILTER_FILES_ONLY, {}, false, {"a.TXT", "b.txt", "c.log", "link", "Notes"}},
        {TUM_FILTER_FILES_ONLY, {}, true, {"a.TXT", "b.txt", "c.log", "link", "Notes"}},  // an empty pattern list
        {TUM_FILTER_FILES_ONLY, {"*.txt"}, true, {"a.TXT", "b.txt"}},
        {TUM_FILTER_FILES_ONLY, {"!*.txt"}, true, {"c.log", "link", "Notes"}},
        {TUM_FILTER_FILES_ONLY, {"*.log", "n*"}, true, {"c.log", "Notes"}},
        {TUM_FILTER_FILES_WITH_PREV_DIR, {}, false, {"..", "a.TXT", "b.txt", "c.log", "link", "Notes"}},
        {TUM_FILTER_FILES_WITH_PREV_DIR, {"*.log"}, true, {"..", "c.log"}},
        {TUM_FILTER_FILES_WITH_CURRENT_DIR, {"*.log"}, true, {".", "c.log"}},
        {TUM_FILTER_FILES_WITH_PREV_CURRENT, {"x*"}, true, {".", ".."}},
        {TUM_FILTER_ALL, {"*u*"}, true, {"sub"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NamesOf(Scan(c.filter, TUM_ORDER_ALPHANUMERIC, c.patterns, c.with_patterns)), c.expected)
            << "filter " << c.filter << " first pattern " << (c.patterns.empty() ? "(none)" : c.patterns[0]);
    }
}

TEST_F(DirectoryTest, OrdersSortByKindThenNameWithTheParentLastWhereAsked) {
    const Names dirs = {".", "..", "sub", "Zed"};
    const Names files = {"a.TXT", "b.txt", "c.log", "link", "Notes"};
    auto join = [](Names a, const Names& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    EXPECT_EQ(NamesOf(Scan(TUM_FILTER_ALL, TUM_ORDER_DIRS_FIRST)), join(dirs, files));
    EXPECT_EQ(NamesOf(Scan(TUM_FILTER_ALL, TUM_ORDER_FILES_FIRST)), join(files, dirs));
    // Just ".." moves to the very end, behind the files too; "." stays at the head of the
    // directories.
    EXPECT_EQ(NamesOf(Scan(TUM_FILTER_ALL, TUM_ORDER_DIRS_FIRST_PREV_LAST)),
              (Names{".", "sub", "Zed", "a.TXT", "b.txt", "c.log", "link", "Notes", ".."}));
    EXPECT_EQ(NamesOf(Scan(TUM_FILTER_ALL, TUM_ORDER_FILES_FIRST_PREV_LAST)),
              (Names{"a.TXT", "b.txt", "c.log", "link", "Notes", ".", "sub", "Zed", ".."}));

    // No sorting keeps the order in which the directory gives its entries.
    Names system_order;
    // The expected order is read from the directory itself, since it depends on the file system
    // and can't be written down here.
    DIR* directory = opendir(root_.c_str());
    for (dirent* entry; (entry = readdir(directory)) != nullptr;) system_order.push_back(entry->d_name);
    closedir(directory);
    EXPECT_EQ(NamesOf(Scan(TUM_FILTER_ALL, TUM_ORDER_NONE)), system_order);
}

TEST_F(DirectoryTest, UnreadableDirectoriesAndEntriesAreReportedAsSuch) {
    EXPECT_TRUE(Scan(TUM_FILTER_ALL, TUM_ORDER_NONE, {}, false, root_ + "/missing").empty());
    EXPECT_TRUE(Scan(TUM_FILTER_ALL, TUM_ORDER_NONE, {"*.none"}, true).empty());
    // With null for its last three arguments the call returns 0 and leaves the caller's pointer as
    // it was, unlike a scan that finds nothing, which sets it to null.
    TUM_DIRECTORY_ENTRY* untouched = reinterpret_cast<TUM_DIRECTORY_ENTRY*>(0x1);
    EXPECT_EQ(_TumScanDirectoryWithFilter(root_.c_str(), &untouched, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(untouched, reinterpret_cast<TUM_DIRECTORY_ENTRY*>(0x1));
    EXPECT_EQ(TumScanDirectory(root_.c_str(), &untouched, 6, 0, nullptr), 0u);

    // Entries whose status cannot be read are still listed, with kind 0.
    Global_VekOsCalls.LStat = [](const char*, struct stat*) { return -1; };
    std::vector<Listed> unknown = Scan(TUM_FILTER_ALL, TUM_ORDER_ALPHANUMERIC);
    ASSERT_EQ(unknown.size(), 9u);
    for (const Listed& entry : unknown) EXPECT_EQ(entry.kind, TUM_ENTRY_UNKNOWN) << entry.name;
    // With no kind known, nothing counts as a directory.
    EXPECT_TRUE(Scan(TUM_FILTER_DIRS_ONLY, TUM_ORDER_NONE).empty());
}

TEST_F(DirectoryTest, WorkingDirectoryHelpers) {
    ASSERT_EQ(TumChangeDirectory((root_ + "\\").c_str()), 0u) << "one trailing backslash is dropped";
    // The path comes back with a "/" added, but the root below stays "/" and does not become "//".
    EXPECT_EQ(std::string(TumGetCurrentDirectory()), root_ + "/");
    EXPECT_EQ(TumChangeDirectory((root_ + "/missing").c_str()), 1u);
    EXPECT_EQ(TumChangeDirectory(nullptr), 1u);

    ASSERT_EQ(TumChangeDirectory("/"), 0u);
    EXPECT_STREQ(TumGetCurrentDirectory(), "/");
    // When the system call fails, the helper answers with an empty string; a null pointer would
    // fail the comparison.
    Global_VekOsCalls.GetCurrentDirectory = [](char*, size_t) -> char* { return nullptr; };
    EXPECT_STREQ(TumGetCurrentDirectory(), "");
    VekOsCallsRestoreDefaults();

    // The mask would otherwise cut bits from the new directory's mode: under 027, 0755 would
    // arrive as 0750.
    mode_t old_mask = umask(0);
    EXPECT_FALSE(TumMakeDirectory((root_ + "/made").c_str()));
    umask(old_mask);
    struct stat status;
    ASSERT_EQ(stat((root_ + "/made").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // 07777 drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_TRUE(TumMakeDirectory((root_ + "/made").c_str())) << "TRUE reports the failure";
}

}  // namespace
