// The screen gallery in a real terminal: a detached tmux server of its own
// (its own socket name, ended by that name alone), keys sent as a person
// types them, and the pane read back as text and as coloured cells.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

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
// The console draws frames with the terminal's line-drawing set, which tmux
// keeps as that set's letters ("l" a top-left corner, "q" a horizontal
// line); under TERM=ansi it draws "-" and "|".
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

// Runs tmux with these arguments, no shell between, its output dropped: its
// exit status, or -1 when it could not run.
inline int RunTmux(const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>("tmux")};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "tmux", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One tmux client in control mode, attached to a session: commands are
// lines written to it, each answered by a block between "%begin" and "%end"
// (or "%error") lines that repeat the same time, number and flags; flags 1
// mark a command this client sent (its own attach is answered with 0).
// Between blocks come notifications; "%output" says the pane was written to.
class ControlClient {
public:
    ControlClient() = default;
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;
    ~ControlClient() { Stop(); }

    // Starts `tmux ARGUMENTS -C attach-session -t TARGET`.
    bool Start(const std::vector<std::string>& arguments, const std::string& target) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
        std::vector<std::string> all = arguments;
        for (const char* word : {"-C", "attach-session", "-t"}) all.push_back(word);
        all.push_back(target);
        std::vector<char*> argv{const_cast<char*>("tmux")};
        for (const std::string& argument : all) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, "tmux", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        if (spawned != 0) {
            pid_ = -1;
            close(ends[0]);
            return false;
        }
        fd_ = ends[0];
        return true;
    }

    // Runs one command; `output` gets its lines, each ending in a line feed.
    // False when tmux refused the command or no answer came (the server gone,
    // or nothing for a minute).
    bool Command(const std::string& command, std::string* output) {
        output->clear();
        if (fd_ < 0) return false;
        const std::string line = command + "\n";
        for (size_t sent = 0; sent < line.size();) {
            const ssize_t count = send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return false;
            sent += static_cast<size_t>(count);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        std::string text;
        while (ReadLine(&text, deadline)) {
            if (text.rfind("%begin ", 0) != 0) {
                Notification(text);
                continue;
            }
            const std::string guard = text.substr(6);  // " time number flags"
            const bool ours = guard.size() >= 2 && guard.compare(guard.size() - 2, 2, " 1") == 0;
            while (ReadLine(&text, deadline)) {
                if (text == "%end" + guard || text == "%error" + guard) break;
                if (ours) output->append(text).push_back('\n');
            }
            if (ours) return text == "%end" + guard;
        }
        return false;
    }

    // How many times the pane was written to, as far as read.
    uint64_t Outputs() const { return outputs_; }

    // Waits until the pane was written to more than `seen` times, at most
    // the given time.
    void WaitForOutput(uint64_t seen, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string text;
        while (outputs_ <= seen && ReadLine(&text, deadline)) Notification(text);
    }

    // Waits until the pane has not been written to for `still`, at most
    // `limit`.
    void WaitForStill(std::chrono::milliseconds still, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return;
            const uint64_t seen = outputs_;
            WaitForOutput(seen, std::min(still, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)));
            if (outputs_ == seen) return;
        }
    }

    // Closes the client's input and waits for it: it ends by itself once its
    // input ends (or its server does); one that does not within ten seconds
    // is killed.
    void Stop() {
        if (fd_ >= 0) {
            // The server lets the client go only once all it had for the
            // client is written: read on until the socket ends.
            shutdown(fd_, SHUT_WR);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            std::string ignored;
            while (ReadLine(&ignored, deadline)) {
            }
            if (fd_ >= 0) close(fd_);
            fd_ = -1;
        }
        if (pid_ <= 0) return;
        int status = 0;
        for (int tries = 0; tries < 1000; tries++) {
            if (waitpid(pid_, &status, WNOHANG) != 0) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    void Notification(const std::string& text) {
        if (text.rfind("%output ", 0) == 0) ++outputs_;
    }

    // The next line of the client's output, without its line feed; false at
    // the deadline or when the client ended.
    bool ReadLine(std::string* line, std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                line->assign(buffer_, 0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            if (fd_ < 0) return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd readable{fd_, POLLIN, 0};
            const int ready = poll(&readable, 1, static_cast<int>(left.count()) + 1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            char chunk[65536];
            const ssize_t count = read(fd_, chunk, sizeof(chunk));
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                // The client ended (its server did): what it wrote is all there is.
                close(fd_);
                fd_ = -1;
                continue;
            }
            buffer_.append(chunk, static_cast<size_t>(count));
        }
    }

    int fd_ = -1;
    pid_t pid_ = -1;
    std::string buffer_;
    uint64_t outputs_ = 0;
};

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

inline bool TmuxInstalled() {
    static const bool installed = RunTmux({"-V"}) == 0;
    return installed;
}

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
    // The environment is what `env` takes before the gallery's own settings:
    // a UTF-8 locale, as a user's terminal has, whatever the test run's.
    Session(int rows, const std::string& term, const std::string& arguments, const std::string& machine = "default",
            bool job_control = false, const std::string& gallery_home = "",
            const std::string& environment = "LC_ALL=C.UTF-8")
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
        const std::string run = Cat("env ", environment, " TERM=", term, " HOME=",
                                    Quote(gallery_home.empty() ? home_ : gallery_home),
                                    " VEK_SIM_MACHINE=", Quote(machine), " ", program, " ", arguments);
        const std::string resume =
            job_control ? Cat("; s=$?; while [ $s -eq 148 ]; do stty -g >", Quote(SettingsFile("stopped")),
                              "; echo '[stopped]'; read -r line; fg %1 >/dev/null; s=$?; done; (exit $s)")
                        : std::string();
        std::string inner = Cat(job_control ? "set -m; " : "", "trap : QUIT; stty -g >", Quote(SettingsFile("before")),
                                "; ", run, resume, "; echo \"[gallery exit $?]\"; stty -g >",
                                Quote(SettingsFile("after")), "; stty -a; exec sleep 120");
        started_ = RunTmux(Tmux({"new-session", "-d", "-x", "80", "-y", std::to_string(rows), "-s", "gallery",
                                 inner})) == 0 &&
                   control_.Start(Tmux({}), "gallery");
        if (started_) socket_path_ = Display("#{socket_path}");
    }
    ~Session() {
        // Only this test's server, by its socket name.
        // The control client first: a server told to end while it is
        // attached stays until the client has gone.
        control_.Stop();
        if (RunTmux(Tmux({"kill-server"})) != 0) ADD_FAILURE() << "tmux server " << socket_ << " did not end";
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
        std::string ignored;
        return control_.Command(
            Cat("resize-window -t gallery -x ", std::to_string(columns), " -y ", std::to_string(rows)), &ignored);
    }

    // Keys as send-keys takes them, in tmux's command syntax (words; quoted
    // as a shell quotes).
    void Send(const std::string& keys) {
        std::string ignored;
        EXPECT_TRUE(control_.Command(Cat("send-keys -t gallery ", keys), &ignored)) << "send-keys " << keys;
    }

    std::string Capture() { return Query("capture-pane -p -t gallery"); }
    // The pane with each line the terminal wrapped joined again, so a text
    // is found however long the paths in it are.
    std::string JoinedCapture() { return Query("capture-pane -p -J -t gallery"); }

    // A tmux format of the pane, such as "#{cursor_flag}" (1: the cursor shows).
    std::string Display(const std::string& format) {
        std::string text = Query(Cat("display-message -p -t gallery ", Quote(format)));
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
    std::string PaneTitle() { return Query("display-message -p -t gallery '#{pane_title}'"); }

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
        std::string text = Query("capture-pane -p -e -t gallery");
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

    // Looks again each time the pane was written to, at most the given time,
    // until the condition holds; without output it looks every 50 ms (a
    // condition on a file the shell writes), and no more often than every
    // 10 ms while output streams in. A screen is drawn in many writes, so a
    // look that finds the condition is trusted once the pane has settled
    // (Settle: looking again if it was written to meanwhile). The bound is
    // generous: a passing wait ends soon after its output came, and a
    // loaded machine (a parallel test run) may take seconds to start the
    // program.
    bool WaitFor(const std::function<bool()>& condition, int milliseconds = 60000) {
        using Ms = std::chrono::milliseconds;
        using std::chrono::steady_clock;
        const auto deadline = steady_clock::now() + Ms(milliseconds);
        while (steady_clock::now() < deadline) {
            const auto looked = steady_clock::now();
            uint64_t seen = control_.Outputs();
            if (condition()) {
                seen = control_.Outputs();
                Settle();
                if (control_.Outputs() == seen || condition()) return true;
                continue;
            }
            control_.WaitForOutput(seen, Ms(50));
            std::this_thread::sleep_until(looked + Ms(10));
        }
        return condition();
    }
    bool WaitForText(const std::string& text, int milliseconds = 60000) {
        return WaitFor([&] { return Capture().find(text) != std::string::npos; }, milliseconds);
    }
    bool WaitForJoinedText(const std::string& text, int milliseconds = 60000) {
        return WaitFor([&] { return JoinedCapture().find(text) != std::string::npos; }, milliseconds);
    }

private:
    // Waits until what runs in the pane waits itself (for a key, a child
    // or the time) and the pane then stays still for 15 ms (what the
    // program wrote last has reached tmux), at most two seconds: a
    // program that never waits (a spinner) is looked at as it stands.
    void Settle() {
        using Ms = std::chrono::milliseconds;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!PaneWaits()) {
                control_.WaitForStill(Ms(5), Ms(50));
                continue;
            }
            const uint64_t seen = control_.Outputs();
            control_.WaitForStill(Ms(15), Ms(15));
            if (control_.Outputs() == seen) return;
        }
    }

    // True when the pane's shell and the program it runs are both asleep in
    // a call that waits: a read, poll or select (of the terminal), a wait
    // for a child, a sleep or a signal. A program drawing is running or
    // asleep in a write.
    bool PaneWaits() {
        if (pane_pid_.empty()) pane_pid_ = Display("#{pane_pid}");
        if (pane_pid_.empty()) return true;
        if (!ProcessWaits(pane_pid_)) return false;
        std::ifstream children(Cat("/proc/", pane_pid_, "/task/", pane_pid_, "/children"));
        for (std::string child; children >> child;) {
            if (!ProcessWaits(child)) return false;
        }
        return true;
    }

    // A stopped process (Ctrl-Z) or one that ended waits too.
    static bool ProcessWaits(const std::string& pid) {
        // x86-64 numbers: read, poll, select, pselect6, ppoll, wait4, waitid,
        // nanosleep, clock_nanosleep, pause, rt_sigsuspend.
        static const long kWaiting[] = {0, 7, 23, 270, 271, 61, 247, 35, 230, 34, 130};
        std::ifstream stat(Cat("/proc/", pid, "/stat"));
        std::string line;
        if (!std::getline(stat, line)) return true;  // gone
        const size_t name_end = line.rfind(')');
        const char state = name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : 'R';
        if (state == 'T' || state == 't' || state == 'Z') return true;
        std::ifstream file(Cat("/proc/", pid, "/syscall"));
        std::string first;
        if (!(file >> first)) return true;  // gone
        if (first == "running") return false;
        char* end = nullptr;
        const long number = strtol(first.c_str(), &end, 10);
        if (end == first.c_str()) return false;
        return std::find(std::begin(kWaiting), std::end(kWaiting), number) != std::end(kWaiting);
    }

    std::string SettingsFile(const std::string& when) const { return Cat(home_, "/stty-", when); }

    // tmux's arguments for this session's server, then the given ones.
    std::vector<std::string> Tmux(const std::vector<std::string>& arguments) const {
        std::vector<std::string> all{"-L", socket_, "-f", config_};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }

    // A command's output through the control client ("" when it failed).
    std::string Query(const std::string& command) {
        std::string output;
        control_.Command(command, &output);
        return output;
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
    std::string pane_pid_;  // the pane's shell
    bool started_ = false;
    ControlClient control_;  // ends by itself with the server
};

}  // namespace tmux
