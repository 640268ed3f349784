// A real pseudo-terminal for the console's tests: standard input is its slave
// side for the whole test, standard output only inside Capture(), so that the
// test framework's own output never reaches the terminal. What the console
// writes is read back from the master side byte for byte.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tum.h"

class PtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave_, 0);
        ASSERT_EQ(tcgetattr(slave_, &initial_), 0);
        saved_stdin_ = dup(STDIN_FILENO);
        ASSERT_EQ(dup2(slave_, STDIN_FILENO), STDIN_FILENO);
        fflush(stdout);
        saved_stdout_ = dup(STDOUT_FILENO);
    }

    void TearDown() override {
        fflush(stdout);
        if (saved_stdout_ >= 0) dup2(saved_stdout_, STDOUT_FILENO), close(saved_stdout_);
        if (saved_stdin_ >= 0) dup2(saved_stdin_, STDIN_FILENO), close(saved_stdin_);
        clearerr(stdin);
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }

    // Runs body with standard output on the terminal and answers every byte
    // that reached the master side meanwhile.
    template <typename Body>
    std::string Capture(Body body) {
        static const std::string kMarker = "\x01<end of capture>\x01";
        std::string output;
        // A reader keeps the terminal's buffer from filling up under a long
        // output. It lets the output gather between reads: the console writes
        // a few bytes at a time, and a reader woken for each write would cost
        // more than the screens themselves (a writer that fills the buffer
        // only waits for the next read). It waits for the marker however long
        // the body takes, and gives up only once the marker could not be
        // written.
        std::atomic<bool> no_marker{false};
        std::thread reader([&] {
            char buffer[65536];
            while (output.find(kMarker) == std::string::npos) {
                struct pollfd ready = {master_, POLLIN, 0};
                const int events = poll(&ready, 1, 1000);
                if (events == 0 && !no_marker) continue;
                if (events <= 0) break;
                ssize_t count = read(master_, buffer, sizeof(buffer));
                if (count <= 0) break;
                output.append(buffer, static_cast<size_t>(count));
                if (output.find(kMarker) == std::string::npos) usleep(2000);
            }
        });
        fflush(stdout);
        dup2(slave_, STDOUT_FILENO);
        body();
        fflush(stdout);
        dup2(saved_stdout_, STDOUT_FILENO);
        // The marker goes through the same output path, so it arrives last.
        if (write(slave_, kMarker.data(), kMarker.size()) != static_cast<ssize_t>(kMarker.size())) {
            no_marker = true;
            ADD_FAILURE() << "marker not written";
        }
        reader.join();
        size_t end = output.find(kMarker);
        EXPECT_NE(end, std::string::npos) << "the terminal's output did not arrive";
        return end == std::string::npos ? output : output.substr(0, end);
    }

    // Types bytes on the keyboard and waits until the console can read them.
    void Type(const std::string& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        struct pollfd ready = {slave_, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, -1), 1);
    }

    struct termios SlaveAttributes() {
        struct termios now;
        tcgetattr(slave_, &now);
        return now;
    }

    int master_ = -1;
    int slave_ = -1;
    int saved_stdin_ = -1;
    int saved_stdout_ = -1;
    struct termios initial_ {};
};

inline std::string Esc(const std::string& rest) { return "\x1b" + rest; }

// Runs body with standard output on a plain file instead of a terminal and
// answers what was written there.
template <typename Body>
std::string CaptureToFile(Body body) {
    fflush(stdout);
    FILE* file = tmpfile();
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(file), STDOUT_FILENO);
    body();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string content;
    rewind(file);
    for (int c; (c = fgetc(file)) != EOF;) content.push_back(static_cast<char>(c));
    fclose(file);
    return content;
}
