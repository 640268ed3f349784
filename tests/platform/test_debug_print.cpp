// Debug print over the simulated machine: line prefix and cut, mask selection,
// and the outputs (debug log file, SDK log, syslog, /var/log/kwlinux.log).
#include <gtest/gtest.h>

#include <syslog.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim_machine.h"
#include "vek_base.h"
#include "vek_oscalls.h"

namespace {

// The same path is spelled out again inside kEnabledCommand and in the "Open:" key of the
// failed-open test, so a change here must be made in those places too.
constexpr const char* kFixedLog = "/var/log/kwlinux.log";
constexpr const char* kOpeningLine = "-------------Opening debuglog file-------------\n";
constexpr const char* kClosingLine = "-------------Closing debuglog file-------------\n";
// Compared as a whole string with the commands the simulated machine recorded, so spacing and
// quoting count.
constexpr const char* kEnabledCommand = "echo \"--- Enabled Debug Print ---\">> /var/log/kwlinux.log";
// Printed without the mask and time prefix that masked lines carry, which is why the tests compare
// it from its first character.
constexpr const char* kBadMaskWarning =
    "Env. variable debug mask incorrect, '0xXXXXXXXX' hexadecimal format should be used!\n";

// A clock that moves one nanosecond per read and lands exactly on a busy
// wait's target, so the measured rate is exactly 1,000,000 stamps per ms and
// the millisecond field of a line is predictable.
uint64_t g_now_ns;
// Counts failed reads as well, so a test can prove that a print never asked for the time.
unsigned g_clock_reads;
bool g_clock_broken;

// Ignores the clock id, so every clock a caller asks for shares one timeline. The nanosecond count
// is split into the two fields: 5,000,000,000 is reported as 5 s and 0 ns.
int FakeClockGetTime(clockid_t, struct timespec* now) {
    ++g_clock_reads;
    // A failed read leaves the caller's struct unwritten and the time where it was.
    if (g_clock_broken) return -1;
    now->tv_sec = static_cast<time_t>(g_now_ns / 1'000'000'000ull);
    now->tv_nsec = static_cast<long>(g_now_ns % 1'000'000'000ull);
    ++g_now_ns;
    return 0;
}
// Leaves the state that a read returning exactly the target would leave: such a read reports the
// target and then steps one further, hence the + 1. A target already passed does not move time
// backwards, and a broken clock stays still.
void FakeSpinUntil(clockid_t, uint64_t target_ns) {
    if (!g_clock_broken && g_now_ns <= target_ns) g_now_ns = target_ns + 1;
}

std::map<std::string, std::string> g_environment;
// An absent name gives null, while a name set to nothing gives an empty string. The pointer looks
// into the map's own string, so it holds only until that entry is changed or erased.
const char* FakeGetEnv(const char* name) {
    auto it = g_environment.find(name);
    return it == g_environment.end() ? nullptr : it->second.c_str();
}

// Counts occurrences that do not overlap, as the search resumes behind each match. The part must
// not be empty: the position would then never advance and the loop would not end.
size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Newlines are dropped and a final newline adds no empty entry: "a\nb\n" gives two lines. Tests
// that compare against a constant ending in a newline have to add it back.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

class DebugPrint : public testing::Test {
protected:
    void SetUp() override {
        // The starting time does not show in the output, since lines carry the time since the
        // first print.
        g_now_ns = 5'000'000'000ull;
        g_clock_reads = 0;
        g_clock_broken = false;
        g_environment.clear();
        machine_.Install();
        // Set after Install, so these three replacements win over whatever Install put in their
        // place.
        VEK_OS.ClockGetTime = FakeClockGetTime;
        VEK_OS.SpinUntil = FakeSpinUntil;
        VEK_OS.GetEnv = FakeGetEnv;
    }
    // gtest runs this even when an ASSERT ends the test body early, so the machine does not stay
    // installed for the next test.
    void TearDown() override { machine_.Uninstall(); }

    std::string FixedLog() const { return machine_.vfs.ReadFile(kFixedLog); }
    std::string SdkLogPath() const { return machine_.working_directory + "/DOROD.LOG"; }
    // Counts over the whole test so far, so later expectations are running totals and not the
    // effect of the last call alone.
    size_t EnabledCommands() const {
        size_t count = 0;
        for (const std::string& command : machine_.commands.log) count += command == kEnabledCommand ? 1 : 0;
        return count;
    }

    sim::Machine machine_;
};

}  // namespace

TEST_F(DebugPrint, LineCarriesTheWholeMaskAndMillisecondsSinceTheFirstPrint) {
    VekSetDebugPrintMask(VEK_DEBUG_OS_SPECIFIC);
    // One shared bit, 0x4000, is enough to select the line, yet the prefix shows the full mask
    // passed in, including the 0x4 that is not enabled.
    EXPECT_EQ(VekMaskedDebugPrint(0x00004004, "first %d\n", 1), 0);
    g_now_ns += 70'000'000'000ull;  // 70 s later: 70,000 ms wraps to 4464
    EXPECT_EQ(VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "later %s\n", "on"), 0);
    // Continues from the wrapped value: 4464 + 1500 = 5964. The few nanoseconds added by clock
    // reads are too small to show in whole milliseconds.
    g_now_ns += 1'500'000'000ull;
    VekMaskedDebugPrintFileLine(0x80004000, "src/where.cpp", 42, "at %d\n", 3);
    EXPECT_EQ(FixedLog(),
              "00004004:00000: first 1\n"
              "00004000:04464: later on\n"
              "80004000:05964: src/where.cpp:42: at 3\n");
}

TEST_F(DebugPrint, WithoutAClockTheLineCarriesOnlyTheMask) {
    g_clock_broken = true;
    VekSetDebugPrintMask(VEK_DEBUG_OS_SPECIFIC);
    // The time field disappears together with its colon, so the text follows the mask directly
    // instead of showing a zero time.
    VekMaskedDebugPrint(0x00024000, "no time\n");
    EXPECT_EQ(FixedLog(), "00024000: no time\n");
}

TEST_F(DebugPrint, DisabledCategoriesTouchNeitherArgumentsNorClockNorOutputs) {
    // Formatting this argument would crash: a disabled print must not format.
    const char* poison = reinterpret_cast<const char*>(1);
    VekSetDebugPrintMask(VEK_DEBUG_APPLICATION);
    VekSetSdkDebugPrintMask(VEK_DEBUG_SHARED_CODE);
    // Taken after the masks are set, so clock reads made by the setters would not count against
    // the prints.
    const unsigned reads_before = g_clock_reads;

    // The category is in neither the debug mask nor the SDK mask; being in either one would select
    // the line.
    EXPECT_EQ(VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "%s\n", poison), 0);
    EXPECT_EQ(VekMaskedDebugPrint(0, "%s\n", poison), 0);
    EXPECT_EQ(VekMaskedDebugPrintFileLine(VEK_DEBUG_BUS_SCAN, "f.cpp", 1, "%s\n", poison), 0);
    VekSetDebugPrintMask(VEK_DEBUG_OS_SPECIFIC);
    EXPECT_EQ(VekDebugPrint("%s\n", poison), 0);  // needs the application category

    EXPECT_EQ(g_clock_reads, reads_before);
    EXPECT_FALSE(machine_.vfs.Exists(kFixedLog));
    EXPECT_TRUE(machine_.syslog.empty());
}

// The limit applies to the message alone: the 16 characters of mask and time come on top. Of 600
// letters 499 survive, and the format's newline is cut off with the rest.
TEST_F(DebugPrint, MessagesAreCutAt500BytesIncludingTheTerminator) {
    VekSetDebugPrintToSyslog(TRUE);
    VekSetDebugPrintMask(VEK_DEBUG_APPLICATION);
    const std::string long_text(600, 'a');
    VekMaskedDebugPrint(VEK_DEBUG_APPLICATION, "%s\n", long_text.c_str());
    VekDebugPrint("%s\n", long_text.c_str());
    VekMaskedDebugPrintFileLine(VEK_DEBUG_APPLICATION, "src/x.cpp", 7, "%s\n", long_text.c_str());

    ASSERT_EQ(machine_.syslog.size(), 3u);
    EXPECT_EQ(machine_.syslog[0].line, "00000001:00000: " + std::string(499, 'a'));
    EXPECT_EQ(machine_.syslog[1].line, std::string(499, 'a'));  // no prefix
    // The file and line text does count towards the limit: "src/x.cpp:7: " takes 13 characters,
    // leaving room for 486 letters.
    EXPECT_EQ(machine_.syslog[2].line, "00000001:00000: " + ("src/x.cpp:7: " + long_text).substr(0, 499));
}

TEST_F(DebugPrint, SyslogTakesTheLineUnderItsIdentityWithOneNewlineRemoved) {
    VekSetDebugPrintToSyslog(TRUE);
    VekSetDebugPrintMask(VEK_DEBUG_OS_SPECIFIC);
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "one\n");
    // Tells removing one newline from removing all trailing ones: the second must survive in the
    // syslog line.
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "two\n\n");
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "three");

    ASSERT_EQ(machine_.syslog.size(), 3u);
    for (const sim::SyslogEntry& entry : machine_.syslog) {
        EXPECT_EQ(entry.identity, "<KW>");
        EXPECT_EQ(entry.option, LOG_CONS);
        EXPECT_EQ(entry.facility, LOG_USER);
        EXPECT_EQ(entry.priority, LOG_ERR);
    }
    EXPECT_EQ(machine_.syslog[0].line, "00004000:00000: one");
    // The prefix is 16 characters: eight mask digits, a colon, five time digits, a colon and a
    // space.
    EXPECT_EQ(machine_.syslog[1].line.substr(16), "two\n");
    EXPECT_EQ(machine_.syslog[2].line.substr(16), "three");
    // Syslog replaces the fixed log as the system output; the lines are not written to both.
    EXPECT_FALSE(machine_.vfs.Exists(kFixedLog));
}

TEST_F(DebugPrint, FixedLogIsAppendedAndRetriedAfterAFailedOpen) {
    machine_.vfs.WriteFile(kFixedLog, "earlier run\n");
    // Makes one open of this path fail with EACCES. The next print must try again, and the line
    // from the failed attempt is not kept for later.
    machine_.fail_next["Open:/var/log/kwlinux.log"] = EACCES;
    VekSetDebugPrintMask(VEK_DEBUG_OS_SPECIFIC);
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "lost\n");
    EXPECT_EQ(FixedLog(), "earlier run\n");
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "kept\n");
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "and kept\n");
    const std::vector<std::string> lines = Lines(FixedLog());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier run");
    EXPECT_EQ(lines[1].substr(16), "kept");
    EXPECT_EQ(lines[2].substr(16), "and kept");
}

TEST_F(DebugPrint, SdkMaskSelectsLinesForTheSystemOutputAndTheSdkLog) {
    // Opened before any mask is set, because a nonzero mask would add the environment report and
    // spoil the exact comparisons below.
    ASSERT_EQ(VekOpenSdkDebugLogFile(), VEK_SUCCESS);
    EXPECT_EQ(VekOpenSdkDebugLogFile(), VEK_RESOURCE_UNAVAILABLE);
    // Both masks were 0 when it opened: only the opening line, no report.
    EXPECT_EQ(machine_.vfs.ReadFile(SdkLogPath()), kOpeningLine);

    VekSetDebugPrintMask(VEK_DEBUG_APPLICATION);
    VekSetSdkDebugPrintMask(VEK_DEBUG_OS_SPECIFIC);
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "os\n");
    VekMaskedDebugPrint(VEK_DEBUG_APPLICATION, "app\n");
    VekMaskedDebugPrint(VEK_DEBUG_SHARED_CODE, "neither\n");
    VekDebugPrint("plain\n");  // never goes to the SDK log

    // The "os" line is here although the debug mask holds only the application category: the SDK
    // mask selects lines for the system output too. Likewise "app" reaches the SDK log through the
    // debug mask.
    EXPECT_EQ(FixedLog(), "00004000:00000: os\n00000001:00000: app\nplain\n");
    EXPECT_EQ(machine_.vfs.ReadFile(SdkLogPath()),
              std::string(kOpeningLine) + "00004000:00000: os\n00000001:00000: app\n");

    EXPECT_EQ(VekCloseSdkDebugLogFile(), VEK_SUCCESS);
    EXPECT_EQ(Global_SdkDebugPrintEnabled, TRUE);  // left to the caller
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "after\n");
    EXPECT_EQ(machine_.vfs.ReadFile(SdkLogPath()),
              std::string(kOpeningLine) + "00004000:00000: os\n00000001:00000: app\n" + kClosingLine);
    // Closing the SDK log leaves its mask in force, so the line is still selected and goes to the
    // system output only.
    EXPECT_EQ(Count(FixedLog(), "after\n"), 1u);
}

TEST_F(DebugPrint, DebugLogFileTakesTheLinesWhileOpen) {
    const std::string path = "/tmp/trace.log";
    // A null path, a directory and a missing parent directory all give the same status, and none
    // of them leaves the log marked as open.
    EXPECT_EQ(VekOpenDebugLogFile(nullptr), VEK_RESOURCE_UNAVAILABLE);
    machine_.vfs.MakeDirectory("/tmp/a-directory");
    EXPECT_EQ(VekOpenDebugLogFile("/tmp/a-directory"), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(VekOpenDebugLogFile("/no/such/dir/trace.log"), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(VekIsDebugLogFileOpen(), FALSE);

    ASSERT_EQ(VekOpenDebugLogFile(path.c_str()), VEK_SUCCESS);
    EXPECT_EQ(VekIsDebugLogFileOpen(), TRUE);
    EXPECT_EQ(VekOpenDebugLogFile("/tmp/other.log"), VEK_RESOURCE_UNAVAILABLE);
    // The second open is refused before its file is created.
    EXPECT_FALSE(machine_.vfs.Exists("/tmp/other.log"));

    VekSetDebugPrintMask(VEK_DEBUG_APPLICATION);
    VekMaskedDebugPrint(VEK_DEBUG_APPLICATION, "to file\n");
    VekDebugPrint("plain to file\n");
    // An open debug log file takes the lines instead of the fixed log, not in addition to it.
    EXPECT_FALSE(machine_.vfs.Exists(kFixedLog));

    EXPECT_EQ(VekCloseDebugLogFile(), VEK_SUCCESS);
    EXPECT_EQ(VekIsDebugLogFileOpen(), FALSE);
    EXPECT_EQ(Global_FileDebugPrintEnabled, FALSE);
    EXPECT_EQ(VekCloseDebugLogFile(), VEK_SUCCESS);  // closing twice is harmless
    VekMaskedDebugPrint(VEK_DEBUG_APPLICATION, "to fixed log\n");

    // The closing line appears once although close was called twice.
    EXPECT_EQ(machine_.vfs.ReadFile(path),
              std::string(kOpeningLine) + "00000001:00000: to file\nplain to file\n" + kClosingLine);
    EXPECT_EQ(FixedLog(), "00000001:00000: to fixed log\n");
}

TEST_F(DebugPrint, OpeningTheDebugLogFileEndsTheSdkLog) {
    ASSERT_EQ(VekOpenSdkDebugLogFile(), VEK_SUCCESS);
    // A nonzero mask is needed here, or the check that opening the debug log file clears it would
    // prove nothing.
    VekSetSdkDebugPrintMask(VEK_DEBUG_OS_SPECIFIC);
    ASSERT_EQ(VekOpenDebugLogFile("/tmp/trace.log"), VEK_SUCCESS);
    EXPECT_EQ(Global_SdkDebugPrintMask, 0u);
    EXPECT_EQ(Global_SdkDebugPrintEnabled, FALSE);
    EXPECT_EQ(Global_SdkDebugFilePointer, nullptr);
    const std::string sdk_log = machine_.vfs.ReadFile(SdkLogPath());
    // Only the start and end of the SDK log are checked; what may be written between them is left
    // open.
    EXPECT_EQ(sdk_log.substr(0, std::string(kOpeningLine).size()), kOpeningLine);
    EXPECT_EQ(sdk_log.substr(sdk_log.size() - std::string(kClosingLine).size()), kClosingLine);

    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "selected by nothing now\n");
    EXPECT_EQ(Count(machine_.vfs.ReadFile("/tmp/trace.log"), "selected by nothing"), 0u);
}

TEST_F(DebugPrint, OpeningALogFileReportsTheEnvironment) {
    g_environment["KW_DEBUG_LOG"] = "0x00000001";
    // Must come before the open: the report is written only when a mask is set at that moment.
    VekSetDebugPrintMask(VEK_DEBUG_APPLICATION);
    ASSERT_EQ(VekOpenDebugLogFile("/tmp/trace.log"), VEK_SUCCESS);

    const std::vector<std::string> lines = Lines(machine_.vfs.ReadFile("/tmp/trace.log"));
    std::vector<std::string> report;
    // Starts at 1 because the opening line carries no prefix to check or strip.
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].substr(0, 9), "ffffffff:") << lines[i];  // every line under the full mask
        report.push_back(lines[i].substr(16));
    }
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0] + "\n", kOpeningLine);

    // The module's version line shows only while the module is loaded.
    std::vector<std::string> expected_starts = {
        "=========== ENVIRONMENTAL INFO ===========",
        "     SDK mask            : 0x00000000 ",
        "     DBG mask            : 0x00000001 ",
        "     OS Type             : ",
        "     KW Driver           : ",
        "     Expected KW driver version  : 1.2.x.x ",
    };
    // rfind with position 0 can match only at the start, so this is a starts-with test. The size
    // check comes first because the report may be too short to have an entry 6.
    if (report.size() > 6 && report[6].rfind("     KW driver version : ", 0) == 0) {
        expected_starts.push_back("     KW driver version : ");
    }
    for (const char* line : {"     TOSK  Version       : ", "     VARN Version       : ",
                             "     HRV   Version       : ", "     MERX   Version       : "}) {
        expected_starts.push_back(line);
    }
    // Guards the indexing below. The 2 stands for the last two lines, which are compared whole: 6
    // + 4 + 2 = 12 lines, or 13 with the module's version line.
    ASSERT_EQ(report.size(), expected_starts.size() + 2) << machine_.vfs.ReadFile("/tmp/trace.log");
    for (size_t i = 0; i < expected_starts.size(); ++i) {
        EXPECT_EQ(report[i].rfind(expected_starts[i], 0), 0u) << report[i];
    }
    // No legacy base driver exists, and the variable holds a valid mask.
    EXPECT_EQ(report[report.size() - 2], "     Legacy drivers not available");
    EXPECT_EQ(report.back(), "==========================================");
    // Entry 3 is the "OS Type" line.
    EXPECT_NE(report[3].find("(CORRECT)"), std::string::npos);
}

// All three log paths are links to the same file. Its unchanged content shows that it was neither
// appended to nor truncated by an open.
TEST_F(DebugPrint, LogFilesAreNotFollowedThroughSymbolicLinks) {
    machine_.vfs.WriteFile("/etc/precious", "keep\n");
    machine_.vfs.MakeLink("/tmp/trace.log", "/etc/precious");
    machine_.vfs.MakeLink(SdkLogPath(), "/etc/precious");
    machine_.vfs.MakeLink(kFixedLog, "/etc/precious");

    EXPECT_EQ(VekOpenDebugLogFile("/tmp/trace.log"), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(VekOpenSdkDebugLogFile(), VEK_RESOURCE_UNAVAILABLE);
    VekSetDebugPrintMask(VEK_DEBUG_OS_SPECIFIC);
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "must not land in the link target\n");

    EXPECT_EQ(machine_.vfs.ReadFile("/etc/precious"), "keep\n");
    EXPECT_EQ(VekIsDebugLogFileOpen(), FALSE);
    EXPECT_EQ(Global_SdkDebugFilePointer, nullptr);
}

TEST_F(DebugPrint, KernelLevelCategoryIsAnnouncedInTheFixedLog) {
    VekSetDebugPrintMask(VEK_DEBUG_OS_SPECIFIC);
    EXPECT_EQ(EnabledCommands(), 0u);
    VekSetDebugPrintMask(VEK_DEBUG_KERNEL_LEVEL | VEK_DEBUG_OS_SPECIFIC);
    EXPECT_EQ(EnabledCommands(), 1u);
    // The simulated machine carries out the echo, so its text lands in the fixed log without a
    // mask or time prefix.
    EXPECT_EQ(FixedLog(), "--- Enabled Debug Print ---\n");
    VekSetSdkDebugPrintMask(VEK_DEBUG_KERNEL_LEVEL);
    EXPECT_EQ(EnabledCommands(), 2u);

    // Not while a debug log file takes the lines.
    ASSERT_EQ(VekOpenDebugLogFile("/tmp/trace.log"), VEK_SUCCESS);
    VekSetDebugPrintMask(VEK_DEBUG_KERNEL_LEVEL);
    VekSetSdkDebugPrintMask(VEK_DEBUG_KERNEL_LEVEL);
    EXPECT_EQ(EnabledCommands(), 2u);
}

TEST_F(DebugPrint, DebugMaskVariableMustBe0xAndEightHexDigits) {
    struct Accepted {
        const char* value;
        VEK_DEBUG_PRINT_MASK mask;
    };
    const Accepted accepted[] = {
        {"0x00004000", 0x00004000},
        {"0X0000abCD", 0x0000ABCD},
        {"0xFFFFFFFF", 0xFFFFFFFF},
        {"0x0000400g", 0x00004000},  // a character that is no digit counts as 0
    };
    for (const Accepted& c : accepted) {
        g_environment["KW_DEBUG_LOG"] = c.value;
        VEK_DEBUG_PRINT_MASK mask = 0;
        EXPECT_EQ(_VekGetDebugMaskFromEnvironment(&mask), TRUE) << c.value;
        EXPECT_EQ(mask, c.mask) << c.value;
        // A null pointer is allowed and asks only whether the variable holds a valid mask.
        EXPECT_EQ(_VekGetDebugMaskFromEnvironment(nullptr), TRUE) << c.value;
    }
    // Accepted values print nothing, so the exact count of warnings below starts from an empty
    // log.
    EXPECT_FALSE(machine_.vfs.Exists(kFixedLog));

    // Both shape and value can refuse. "0x4000" is too short and "0x000040001" too long;
    // "00x0004000" has the right length but the x in the wrong place. "0x00000000" is well formed
    // but zero, and so is "0xgggggggg", whose characters all count as 0.
    const char* refused[] = {"0x4000", "4000", "0x000040001", "0x00000000", "1x00004000",
                             "00x0004000", "0xgggggggg", "", " 0x0004000"};
    for (const char* value : refused) {
        g_environment["KW_DEBUG_LOG"] = value;
        // A marker value that no input here would produce, to show that a refusal leaves the
        // caller's mask unwritten.
        VEK_DEBUG_PRINT_MASK mask = 0x5A5A;
        EXPECT_EQ(_VekGetDebugMaskFromEnvironment(&mask), FALSE) << value;
        EXPECT_EQ(mask, 0x5A5Au) << value;
    }
    // Each refusal tells the user, in the system output, without any category set.
    EXPECT_EQ(FixedLog(), [&] {
        std::string all;
        for (size_t i = 0; i < std::size(refused); ++i) all += kBadMaskWarning;
        return all;
    }());

    g_environment.erase("KW_DEBUG_LOG");
    EXPECT_EQ(_VekGetDebugMaskFromEnvironment(nullptr), FALSE);
    EXPECT_EQ(Count(FixedLog(), kBadMaskWarning), std::size(refused));  // absent is silent

    VekSetDebugPrintToSyslog(TRUE);
    g_environment["KW_DEBUG_LOG"] = "0x4000";
    EXPECT_EQ(_VekGetDebugMaskFromEnvironment(nullptr), FALSE);
    ASSERT_EQ(machine_.syslog.size(), 1u);
    // Syslog lines lose their final newline, so it is added back before comparing. The warning
    // follows the syslog setting like other system output.
    EXPECT_EQ(machine_.syslog[0].line + "\n", kBadMaskWarning);
}

TEST_F(DebugPrint, SyslogIsRequestedOnlyByTrueInOneOfTwoSpellings) {
    EXPECT_EQ(_VekIsSyslogRequestedByEnvironment(), FALSE);  // absent
    // The whole value must match "TRUE" or "true": mixed case, a trailing space or an extra letter
    // turns the request down.
    const std::pair<const char*, BOOLEAN> cases[] = {
        {"TRUE", TRUE}, {"true", TRUE},   {"True", FALSE},  {"1", FALSE},
        {"", FALSE},    {"TRUE ", FALSE}, {"truee", FALSE}, {"yes", FALSE},
    };
    for (const auto& [value, expected] : cases) {
        g_environment["KW_DEBUG_SYSLOG"] = value;
        EXPECT_EQ(_VekIsSyslogRequestedByEnvironment(), expected) << '"' << value << '"';
    }
}
