// The file-open dialog over the real file system, where a directory can be
// listed but not entered (mode 000) or entered but not listed (mode 311).
// Root passes over permission bits, so the dialog runs in a child that has
// given up root; the child reports each case on a pipe. Nothing here waits on
// the clock: each script ends with a key whose trap ends the child, so a
// dialog that asks for a key its script lacks is reported at once however
// slow the machine, and the parent waits for the child's report.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pty_fixture.h"
#include "tum_screens.h"

namespace file_dialog_permissions_cases {

constexpr uid_t kNobody = 65534;

struct DialogCase {
    const char* what;
    std::vector<int> keys;  // keystroke script numbers
    std::string result;     // relative to the scratch directory; "(none)" for no result
    const char* message;    // shown in a snapshot taken by F12, or nullptr
    std::string start = "";  // where the dialog opens, below the scratch directory
    // What F11 does to the tree below /roads while the dialog lists it, and
    // where the process is afterwards ("": where it started).
    std::function<void(const std::string& roads)> happen = nullptr;
    std::string end = "";
};

constexpr int kDown = TUM_KEY_DOWN, kEscape = TUM_KEY_ESCAPE, kSnapshot = TUM_KEY_F12, kF8 = TUM_KEY_F8,
              kChange = TUM_KEY_F11;
constexpr int kEnter = 256 + '\r';
// No screen reads this key: read, it means the dialog wanted one more key than
// its case gives.
constexpr int kScriptEnd = 255;
constexpr int kOutlivedScript = 3;

class FileDialogPermissions : public PtyTest {
protected:
    void SetUp() override {
        PtyTest::SetUp();
        char pattern[] = "/tmp/tumdialogXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        char scripts[] = "/tmp/tumkeysXXXXXX";
        ASSERT_NE(mkdtemp(scripts), nullptr);
        scripts_ = scripts;
        ASSERT_EQ(chmod(scripts_.c_str(), 0755), 0);
        // Listed: "..", "locked", "unlisted", then "note.txt".
        ASSERT_EQ(mkdir((base_ + "/locked").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((base_ + "/unlisted").c_str(), 0700), 0);
        std::ofstream(base_ + "/note.txt") << "n";
        std::ofstream(base_ + "/unlisted/hidden.txt") << "h";
        ASSERT_EQ(chmod((base_ + "/locked").c_str(), 0000), 0);
        ASSERT_EQ(chmod((base_ + "/unlisted").c_str(), 0311), 0);
        ASSERT_EQ(chmod(base_.c_str(), 0755), 0);
    }

    // In the child, before each case that changes the tree:
    //   /roads:          "..", "top"
    //   /roads/top:      "..", "walk", "t.txt"
    //   /roads/top/walk: "..", "w1.txt", "w2.txt"
    static void MakeRoads(const std::string& roads) {
        std::error_code ignored;
        std::vector<std::filesystem::path> left;
        for (const auto& entry : std::filesystem::directory_iterator(roads, ignored)) left.push_back(entry.path());
        for (const auto& path : left) {
            std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
            std::filesystem::permissions(path / "walk", std::filesystem::perms::owner_all, ignored);
            std::filesystem::remove_all(path, ignored);
        }
        std::filesystem::create_directories(roads + "/top/walk");
        std::ofstream(roads + "/top/t.txt") << "t";
        std::ofstream(roads + "/top/walk/w1.txt") << "1";
        std::ofstream(roads + "/top/walk/w2.txt") << "2";
    }
    void TearDown() override {
        chmod((base_ + "/locked").c_str(), 0700);
        chmod((base_ + "/unlisted").c_str(), 0700);
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
        std::filesystem::remove_all(scripts_, ignored);
        PtyTest::TearDown();
    }

    // The keystroke scripts, written while still root, each closed by kScriptEnd.
    void WriteScripts(const std::vector<DialogCase>& cases) {
        for (size_t i = 0; i < cases.size(); i++) {
            std::ofstream script(ScriptPath(i));
            for (int key : cases[i].keys) script << key << "\n";
            script << kScriptEnd << "\n";
        }
    }
    std::string ScriptPath(size_t i) const { return scripts_ + "/keys" + std::to_string(i) + ".txt"; }

    // In the child: one line per case, "result|working directory|message seen".
    // A dialog that reads past its script ends the child with kOutlivedScript,
    // naming its case on the pipe.
    std::string RunCases(const std::vector<DialogCase>& cases, int pipe_end) {
        std::string report;
        static int report_end = -1;
        static const char* current = nullptr;
        report_end = pipe_end;
        Global_KeyTrapTable[1] = {static_cast<uint8_t>(kScriptEnd), [](uint32_t) {
                                      const std::string line = std::string("\"") + current + "\" wanted a key its script lacks\n";
                                      _exit(write(report_end, line.data(), line.size()) >= 0 ? kOutlivedScript : 1);
                                  },
                                  0};
        if (getuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return "cannot drop root\n";
        if (opendir((base_ + "/unlisted").c_str()) != nullptr) return "permissions are not in force\n";
        static std::vector<std::string> shown;
        static std::function<void()> change;
        Global_KeyTrapTable[2] = {static_cast<uint8_t>(kChange), [](uint32_t) { if (change) change(); }, 0};
        Capture([] { TumInitialize(FALSE, TRUE); });
        Global_KeyTrapTable[0] = {TUM_KEY_F12, [](uint32_t) {
                                      TUM_SCREEN screen;
                                      TumSaveScreen(&screen);
                                      for (uint32_t row = 0; row < Global_MaxRows; row++) {
                                          std::string line;
                                          for (const TUM_SCREEN_CELL& cell : screen.Cells[row]) line += char(cell.Character);
                                          shown.push_back(line);
                                      }
                                  },
                                  0};
        for (size_t i = 0; i < cases.size(); i++) {
            const DialogCase& c = cases[i];
            shown.clear();
            current = c.what;
            const std::string roads = base_ + "/roads";
            if (c.happen) MakeRoads(roads);
            change = [&c, roads] { c.happen(roads); };
            TumChangeDirectory((base_ + c.start).c_str());
            if (TumStartKeystrokePlayback(ScriptPath(i).c_str()) != VEK_SUCCESS) return "no script\n";
            char* result = nullptr;
            Capture([&] {
                result = TumFileOpenDialog("[Pick]", TUM_FILTER_ALL, TUM_ORDER_DIRS_FIRST, nullptr, 1, 1, 0);
            });
            TumStopKeystrokeScript();
            bool seen = false;
            for (const std::string& line : shown) seen = seen || (c.message != nullptr && line.find(c.message) != std::string::npos);
            report += std::string(result != nullptr ? result : "(none)") + "|" + TumGetCurrentDirectory() + "|" +
                      (seen ? "seen" : "not seen") + "\n";
        TumChangeDirectory(base_.c_str());
        }
        Capture([] { TumExit(FALSE); });
        return report;
    }

    // Runs the cases in a child that has given up root and compares what
    // each one answered and left.
    void ExpectCases(const std::vector<DialogCase>& cases);

    std::string base_;
    std::string scripts_;
};

TEST_F(FileDialogPermissions, EveryWayOutLeavesTheWorkingDirectoryWhereItWas) {
    const std::vector<DialogCase> cases = {
        {"a file chosen", {kDown, kDown, kDown, kEnter}, "/note.txt", nullptr},
        {"Escape", {kEscape}, "(none)", nullptr},
        {"manual entry", {kF8, 256 + 'x', kEnter, kEnter}, "x", nullptr},
        // Not listable: the reason is shown, the directory it came from listed again.
        {"entered but not listed", {kDown, kDown, kEnter, kSnapshot, kEnter, kEscape}, "(none)",
         "Cannot read the directory \"unlisted\":"},
        {"entered but not listed, its reason", {kDown, kDown, kEnter, kSnapshot, kEnter, kEscape}, "(none)",
         "Permission denied"},
        {"and the list it came from comes back", {kDown, kDown, kEnter, kEnter, kDown, kDown, kDown, kSnapshot, kEnter},
         "/note.txt",
         "note.txt"},
        // Not enterable: the reason is shown, the same directory listed again.
        {"listed but not entered", {kDown, kEnter, kSnapshot, kEnter, kSnapshot, kEscape}, "(none)",
         "Permission denied"},
        {"and the listing comes back", {kDown, kEnter, kEnter, kSnapshot, kEscape}, "(none)", "note.txt"},
        // Opened in a directory it cannot list: named, and no result.
        {"opened where it cannot list", {kSnapshot, kEnter}, "(none)", "Cannot read the directory \"unlisted\":",
         "/unlisted"},
    };
    ExpectCases(cases);
}

// Each thing that can happen to a directory while the dialog lists it, by
// each road into it (the dialog started there, or walked there): the
// process ends where it started, by the start's handle, and a climb from a
// removed or unreadable directory starts at the one listed.
TEST_F(FileDialogPermissions, EveryRoadIntoAChangedDirectoryEndsWhereTheProcessStarted) {
    namespace fs = std::filesystem;
    const auto removed = [](const std::string& roads) { fs::remove_all(roads + "/top/walk"); };
    const auto walk_renamed = [](const std::string& roads) { fs::rename(roads + "/top/walk", roads + "/top/walk2"); };
    const auto walk_replaced = [](const std::string& roads) {
        fs::rename(roads + "/top/walk", roads + "/top/walk2");
        fs::create_directory(roads + "/top/walk");
        std::ofstream(roads + "/top/walk/decoy.txt") << "d";
    };
    const auto top_renamed = [](const std::string& roads) { fs::rename(roads + "/top", roads + "/top2"); };
    const auto unreadable = [](const std::string& roads) { chmod((roads + "/top/walk").c_str(), 0); };
    const auto start_unreadable = [](const std::string& roads) { chmod((roads + "/top").c_str(), 0); };
    // The user the dialog runs as owns /roads, so that F11 can change what
    // is below it.
    ASSERT_EQ(mkdir((base_ + "/roads").c_str(), 0755), 0);
    ASSERT_EQ(chown((base_ + "/roads").c_str(), kNobody, kNobody), 0);
    const std::vector<DialogCase> cases = {
        {"started inside, removed", {kChange, kDown, kEnter, kSnapshot, kEnter, kDown, kEnter}, "/roads/top/t.txt",
         "No such file or directory", "/roads/top/walk", removed, "/roads/top"},
        {"walked in, removed", {kDown, kEnter, kDown, kEnter, kChange, kDown, kEnter, kEnter, kSnapshot, kDown, kEnter},
         "/roads/top/t.txt", "/roads/top/ ", "/roads", removed},
        {"started inside, renamed", {kChange, kDown, kEnter}, "/roads/top/walk2/w1.txt", nullptr, "/roads/top/walk",
         walk_renamed, "/roads/top/walk2"},
        {"started inside, its name made anew", {kChange, kDown, kEnter}, "/roads/top/walk2/w1.txt", nullptr,
         "/roads/top/walk", walk_replaced, "/roads/top/walk2"},
        {"walked in, the start renamed", {kDown, kEnter, kChange, kDown, kEnter}, "/roads/top2/walk/w1.txt", nullptr,
         "/roads/top", top_renamed, "/roads/top2"},
        {"started inside, made unreadable", {kChange, kDown, kEnter, kEnter, kSnapshot, kEnter}, "(none)",
         "Cannot read the directory \"walk\":", "/roads/top/walk", unreadable},
        {"walked in, made unreadable",
         {kDown, kEnter, kDown, kEnter, kChange, kDown, kEnter, kEnter, kSnapshot, kEnter, kDown, kDown, kEnter},
         "/roads/top/t.txt", "Cannot read the directory \"walk\":", "/roads", unreadable},
        {"walked in, the start made unreadable", {kDown, kEnter, kChange, kEscape, kSnapshot, kEnter}, "(none)",
         "Cannot go back to the directory the file dialog", "/roads/top", start_unreadable, "/roads/top/walk"},
    };
    ExpectCases(cases);
}

}  // namespace

namespace file_dialog_permissions_cases {

void FileDialogPermissions::ExpectCases(const std::vector<DialogCase>& cases) {
    WriteScripts(cases);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_ends[0]);
        std::string report = RunCases(cases, pipe_ends[1]);
        ssize_t written = write(pipe_ends[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(pipe_ends[1]);
    std::string report;
    char buffer[512];
    ssize_t count;
    while ((count = read(pipe_ends[0], buffer, sizeof(buffer))) > 0) report.append(buffer, static_cast<size_t>(count));
    close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;

    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = report.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(report.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), cases.size()) << report;
    for (size_t i = 0; i < cases.size(); i++) {
        const DialogCase& c = cases[i];
        std::string result = c.result == "(none)" || c.result == "x" ? c.result : base_ + c.result;
        std::string expected = result + "|" + base_ + (c.end.empty() ? c.start : c.end) + "/|" +
                               (c.message != nullptr ? "seen" : "not seen");
        EXPECT_EQ(lines[i], expected) << c.what;
    }
}

}  // namespace
