// The screen gallery in a real terminal: a detached tmux server of its own
// (its own socket name, ended by that name alone), keys sent as a person
// types them, and the pane read back as text and as coloured cells.
//
// Frame characters: the console draws them with the terminal's line-drawing
// set, except under TERM=ansi, where it uses "-" and "|". tmux keeps a
// line-drawing cell as its letter of that set ("l" for the top-left corner,
// "q" for a horizontal line), so a captured pane shows those letters.
// FrameText() turns the console's own codes into what a pane shows, once, here.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace tmux {

// Joins texts; an explicit append keeps GCC 12's overlap warning quiet.
template <typename... Parts>
std::string Cat(const Parts&... parts) {
    std::string text;
    (text.append(parts), ...);
    return text;
}

// One cell of a captured pane, its colours as the console's colour numbers.
struct Cell {
    char Character = ' ';
    int Foreground = -1;  // -1: the terminal's default
    int Background = -1;
    bool LineDrawing = false;
};

// What the pane shows for the console's text with frame codes 186-205 in it.
inline std::string FrameText(const std::string& term, const std::string& text) {
    struct Glyph {
        unsigned char Code;
        char LineDrawing;  // the letter tmux keeps for the cell
        char Ansi;         // the console's stand-in under TERM=ansi
    };
    static const Glyph kGlyphs[] = {{186, 'x', '|'}, {187, 'k', '-'}, {188, 'j', '-'},
                                    {200, 'm', '-'}, {201, 'l', '-'}, {205, 'q', '-'}};
    std::string shown;
    for (unsigned char c : text) {
        char out = static_cast<char>(c);
        for (const Glyph& glyph : kGlyphs) {
            if (glyph.Code == c) out = term == "ansi" ? glyph.Ansi : glyph.LineDrawing;
        }
        shown += out;
    }
    return shown;
}

// A frame's top line as the console builds it: corner, n lines, corner.
inline std::string TopLine(size_t inside) { return Cat("\xC9", std::string(inside, '\xCD'), "\xBB"); }
inline std::string BottomLine(size_t inside) { return Cat("\xC8", std::string(inside, '\xCD'), "\xBC"); }

inline std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, count);
    pclose(pipe);
    return output;
}

inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

inline bool TmuxInstalled() { return system("command -v tmux >/dev/null 2>&1") == 0; }

class Session {
public:
    // Starts the gallery with these arguments in a pane of 80 columns and the
    // given rows, under the given TERM. After the gallery the pane reports its
    // exit status and the terminal's settings; the settings before and after
    // it are also kept in files (TerminalSettings). The shell in the pane
    // outlives a quit signal sent from the keyboard to the whole foreground
    // group (its trap does nothing; the gallery gets the default action).
    // The machine is a description file, or "default" for the built-in one.
    // With job control the pane's shell (bash, monitor mode) takes the
    // terminal back when the gallery stops: it writes the settings it finds
    // ("stopped"), prints "[stopped]", and after a line is typed brings the
    // gallery back to the foreground as `fg` does.
    // A gallery home, when given, is the gallery's HOME instead of the
    // session's own folder (where the shell keeps the terminal's settings).
    Session(int rows, const std::string& term, const std::string& arguments, const std::string& machine = "default",
            bool job_control = false, const std::string& gallery_home = "")
        : rows_(rows), term_(term) {
        static int count = 0;
        socket_ = Cat("ostrel-gallery-", std::to_string(getpid()), "-", std::to_string(count++));
        config_ = Cat(testing::TempDir(), socket_, ".conf");
        std::ofstream(config_) << "set -g status off\nset -g default-terminal screen\n"
                               << (job_control ? "set -g default-shell /bin/bash\n" : "");
        const std::string emulator = testing_support::Emulator();
        std::string program = emulator.empty() ? "" : Cat(emulator, " ");
        program += Quote(testing_support::GalleryBinary());
        // Each session keeps the built-in machine's state in a home of its
        // own: sessions run side by side, and a test never touches the
        // state of the user who runs it.
        home_ = Cat(testing::TempDir(), socket_, "-home");
        std::filesystem::create_directories(home_);
        // A UTF-8 locale, as a user's terminal has, whatever the test run's.
        const std::string run = Cat("env TERM=", term, " LC_ALL=C.UTF-8 HOME=",
                                    Quote(gallery_home.empty() ? home_ : gallery_home),
                                    " VEK_SIM_MACHINE=", Quote(machine), " ", program, " ", arguments);
        const std::string resume =
            job_control ? Cat("; s=$?; while [ $s -eq 148 ]; do stty -g >", Quote(SettingsFile("stopped")),
                              "; echo '[stopped]'; read -r line; fg %1 >/dev/null; s=$?; done; (exit $s)")
                        : std::string();
        std::string inner = Cat(job_control ? "set -m; " : "", "trap : QUIT; stty -g >", Quote(SettingsFile("before")),
                                "; ", run, resume, "; echo \"[gallery exit $?]\"; stty -g >",
                                Quote(SettingsFile("after")), "; stty -a; exec sleep 120");
        std::string command =
            Tmux(Cat("new-session -d -x 80 -y ", std::to_string(rows), " -s gallery ", Quote(inner)));
        started_ = system(command.c_str()) == 0;
        if (started_) {
            socket_path_ = RunCommand(Tmux("display-message -p -t gallery '#{socket_path}'"));
            while (!socket_path_.empty() && socket_path_.back() == '\n') socket_path_.pop_back();
        }
    }
    ~Session() {
        // Only this test's server, by its socket name.
        std::string command = Cat(Tmux("kill-server"), " >/dev/null 2>&1");
        if (system(command.c_str()) != 0) ADD_FAILURE() << "tmux server " << socket_ << " did not end";
        // The ended server leaves its socket file behind.
        if (!socket_path_.empty()) unlink(socket_path_.c_str());
        unlink(config_.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    bool Started() const { return started_; }
    const std::string& Term() const { return term_; }

    // Resizes the pane (the window of this server's one session).
    bool Resize(int columns, int rows) {
        std::string command = Tmux(Cat("resize-window -t gallery -x ", std::to_string(columns), " -y ",
                                       std::to_string(rows)));
        return system(command.c_str()) == 0;
    }

    void Send(const std::string& key) {
        std::string command = Tmux(Cat("send-keys -t gallery ", key));
        EXPECT_EQ(system(command.c_str()), 0) << "send-keys " << key;
    }

    std::string Capture() { return RunCommand(Tmux("capture-pane -p -t gallery")); }

    // A tmux format of the pane, such as "#{cursor_flag}" (1: the cursor shows).
    std::string Display(const std::string& format) {
        std::string text = RunCommand(Tmux(Cat("display-message -p -t gallery ", Quote(format))));
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // Sends a signal to the gallery alone, the one child of the pane's shell.
    bool SignalGallery(int signal_number) {
        std::string shell = Display("#{pane_pid}");
        std::ifstream children(Cat("/proc/", shell, "/task/", shell, "/children"));
        pid_t gallery = 0;
        if (!(children >> gallery) || gallery <= 0) return false;
        return kill(gallery, signal_number) == 0;
    }

    // The terminal's settings as `stty -g` gives them, "before" or "after" the
    // gallery ran ("" until the shell wrote them).
    std::string TerminalSettings(const std::string& when) {
        std::ifstream file(SettingsFile(when));
        std::string settings;
        std::getline(file, settings);
        return settings;
    }

    // The title the program in the pane set (tmux starts it as the host's name).
    std::string PaneTitle() { return RunCommand(Tmux("display-message -p -t gallery '#{pane_title}'")); }

    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        std::string text = Capture();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        lines.resize(static_cast<size_t>(rows_));
        for (std::string& line : lines) line.resize(80, ' ');
        return lines;
    }

    // The pane's cells with their colours (capture-pane -e).
    std::vector<std::vector<Cell>> Cells() {
        std::string text = RunCommand(Tmux("capture-pane -p -e -t gallery"));
        std::vector<std::vector<Cell>> rows(1);
        Cell pen;
        bool bold = false;
        int base_foreground = -1;
        for (size_t i = 0; i < text.size(); i++) {
            char c = text[i];
            if (c == '\n') {
                rows.emplace_back();
                continue;
            }
            if (c == '\x0e' || c == '\x0f') {
                pen.LineDrawing = c == '\x0e';
                continue;
            }
            if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
                size_t end = text.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
                if (end == std::string::npos) break;
                if (text[end] == 'm') ApplyRendition(text.substr(i + 2, end - i - 2), &pen, &bold, &base_foreground);
                i = end;
                continue;
            }
            Cell cell = pen;
            cell.Character = c;
            rows.back().push_back(cell);
        }
        rows.resize(static_cast<size_t>(rows_));
        for (auto& row : rows) row.resize(80, Cell{});
        return rows;
    }

    // Polls the pane (every 20 ms, at most the given time) until the condition
    // holds. The bound is generous: a passing wait ends at once, and a loaded
    // machine (a parallel test run) may take seconds to start the program.
    bool WaitFor(const std::function<bool()>& condition, int milliseconds = 60000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    }
    bool WaitForText(const std::string& text, int milliseconds = 60000) {
        return WaitFor([&] { return Capture().find(text) != std::string::npos; }, milliseconds);
    }

private:
    std::string SettingsFile(const std::string& when) const { return Cat(home_, "/stty-", when); }

    std::string Tmux(const std::string& arguments) const {
        return Cat("tmux -L ", socket_, " -f ", Quote(config_), " ", arguments);
    }

    // The console's colour numbers from ANSI renditions (tmux writes bright
    // foregrounds as bold, or as 90-97).
    static void ApplyRendition(const std::string& parameters, Cell* pen, bool* bold, int* base) {
        static const int kPcColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        std::vector<int> values;
        size_t start = 0;
        while (start <= parameters.size()) {
            size_t end = parameters.find(';', start);
            if (end == std::string::npos) end = parameters.size();
            std::string part = parameters.substr(start, end - start);
            values.push_back(part.empty() ? 0 : atoi(part.c_str()));
            start = end + 1;
        }
        for (size_t i = 0; i < values.size(); i++) {
            int v = values[i];
            if (v == 0) {
                pen->Foreground = pen->Background = -1;
                *bold = false;
                *base = -1;
            } else if (v == 1) {
                *bold = true;
            } else if (v == 22) {
                *bold = false;
            } else if (v >= 30 && v <= 37) {
                *base = kPcColor[v - 30];
            } else if (v == 39) {
                *base = -1;
            } else if (v >= 40 && v <= 47) {
                pen->Background = kPcColor[v - 40];
            } else if (v == 49) {
                pen->Background = -1;
            } else if (v >= 90 && v <= 97) {
                *base = kPcColor[v - 90] + 8;
            } else if (v == 38 || v == 48) {
                i += values[i + 1 < values.size() ? i + 1 : i] == 5 ? 2 : 4;  // 256-colour or RGB forms
            }
            pen->Foreground = *base < 0 ? -1 : (*bold && *base < 8 ? *base + 8 : *base);
        }
    }

    int rows_;
    std::string term_;
    std::string socket_;
    std::string socket_path_;
    std::string config_;
    std::string home_;  // the built-in machine's state lives under it
    bool started_ = false;
};

}  // namespace tmux
