// The console's screens driven in-process: graphics mode on a real
// pseudo-terminal, keys from a keystroke script (played in the simulated
// machine's virtual time, so its pacing costs nothing), and the shadow screen
// read back cell by cell.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "devices/gigabit/gigabit_device.h"
#include "pty_fixture.h"
#include "test_support.h"
#include "tum_screens.h"

namespace screens {

// One scripted key: a character or an extended key's scan code.
struct Key {
    int Number;
};
inline Key Char(char character) { return {256 + static_cast<unsigned char>(character)}; }
inline Key Extended(uint8_t code) { return {code}; }
inline const Key kEnter = Char('\r');
inline const Key kTab = Char('\t');
inline const Key kBackspace = Char('\b');
inline const Key kEscape = Extended(TUM_KEY_ESCAPE);
inline const Key kUp = Extended(TUM_KEY_UP);
inline const Key kDown = Extended(TUM_KEY_DOWN);
inline const Key kLeft = Extended(TUM_KEY_LEFT);
inline const Key kRight = Extended(TUM_KEY_RIGHT);
inline const Key kHome = Extended(TUM_KEY_HOME);
inline const Key kEnd = Extended(TUM_KEY_END);
inline const Key kPageUp = Extended(TUM_KEY_PAGE_UP);
inline const Key kPageDown = Extended(TUM_KEY_PAGE_DOWN);
inline const Key kDelete = Extended(TUM_KEY_DELETE);
inline const Key kInsert = Extended(TUM_KEY_INSERT);
inline Key F(int n) { return Extended(static_cast<uint8_t>(TUM_KEY_F1 + n - 1)); }
// A key with a global trap that photographs the screen (see Snapshot).
inline const Key kSnapshot = Extended(TUM_KEY_F12);

inline std::vector<Key> Typed(const std::string& text) {
    std::vector<Key> keys;
    for (char c : text) keys.push_back(Char(c));
    return keys;
}

// "foreground/background" of a cell, for readable failures.
inline std::string CellColors(const TUM_SCREEN& screen, uint32_t row, uint32_t column) {
    const TUM_SCREEN_CELL& cell = screen.Cells[row][column];
    return std::to_string(cell.ForegroundColor) + "/" + std::to_string(cell.BackgroundColor);
}

// One row of a screen as text, and the first row that holds a text (-1: none).
inline std::string Line(const TUM_SCREEN& screen, uint32_t row) {
    std::string line;
    for (uint32_t column = 0; column < TUM_COLUMNS; column++) {
        line.push_back(static_cast<char>(screen.Cells[row][column].Character));
    }
    return line;
}
inline int RowWith(const TUM_SCREEN& screen, const std::string& text) {
    for (uint32_t row = 0; row < Global_MaxRows; row++) {
        if (Line(screen, row).find(text) != std::string::npos) return static_cast<int>(row);
    }
    return -1;
}

// A PCI location on segment 0.
inline VEK_DEVICE_LOCATION Bus(uint8_t bus, uint8_t device_function = 0) {
    VEK_DEVICE_LOCATION location = {};
    location.Bus = bus;
    location.DeviceFunction = device_function;
    return location;
}

class ScreenTest : public PtyTest {
protected:
    // A key no screen reads, closing every script, and the trap it meets.
    static constexpr Key kScriptEnd = {255};
    static constexpr uint32_t kScriptEndTrap = TUM_KEY_TRAP_COUNT - 1;
    static void ScriptRanOut(uint32_t) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::fprintf(stderr, "%s.%s: a screen asked for a key its script lacks\n", test->test_suite_name(), test->name());
        std::abort();
    }

    explicit ScreenTest(const std::string& description = "") : machine_(description) {}

    void SetUp() override {
        PtyTest::SetUp();
        setenv("TERM", "xterm", 1);
        Capture([this] { TumInitialize(fifty_rows_, TRUE); });
        snapshots_.clear();
        Global_KeyTrapTable[0] = {TUM_KEY_F12, TakeSnapshot, 0};
        Global_KeyTrapTable[kScriptEndTrap] = {static_cast<uint8_t>(kScriptEnd.Number), ScriptRanOut, 0};
    }
    void TearDown() override {
        TumStopKeystrokeScript();
        Global_KeyTrapTable[0] = {0, nullptr, 0};
        Global_KeyTrapTable[kScriptEndTrap] = {0, nullptr, 0};
        Capture([] { TumExit(FALSE); });
        PtyTest::TearDown();
    }

    // Plays these keys to whatever reads the keyboard next, then kScriptEnd:
    // a screen that asks for a key the script lacks stops the program there
    // and then, instead of waiting on a terminal nobody types at.
    void Script(std::initializer_list<std::vector<Key>> groups) {
        std::string content;
        for (const auto& group : groups) {
            for (const Key& key : group) content += std::to_string(key.Number) + "\n";
        }
        content += std::to_string(kScriptEnd.Number) + "\n";
        machine_->vfs.WriteFile("/keys.txt", content);
        ASSERT_EQ(TumStartKeystrokePlayback("/keys.txt"), 0u);
    }
    void Script(std::vector<Key> keys) { Script({keys}); }

    // Whether the script's own keys were all read: the next one is kScriptEnd
    // (taken here past its trap).
    static bool ScriptPlayedOut() {
        TUM_KEYSTROKE next = {0, 0};
        return _TumReadScriptKey(&next) == VEK_SUCCESS && next.Code == kScriptEnd.Number && next.IsAscii == 0;
    }

    static TUM_SCREEN Screen() {
        TUM_SCREEN screen;
        TumSaveScreen(&screen);
        return screen;
    }
    static std::string Text(const TUM_SCREEN& screen, uint32_t row, uint32_t column, uint32_t length) {
        std::string text;
        for (uint32_t i = 0; i < length && column + i < TUM_COLUMNS; i++) {
            text.push_back(static_cast<char>(screen.Cells[row][column + i].Character));
        }
        return text;
    }
    static std::string Text(uint32_t row, uint32_t column, uint32_t length) {
        return Text(Screen(), row, column, length);
    }
    static std::string Colors(const TUM_SCREEN& screen, uint32_t row, uint32_t column) {
        return CellColors(screen, row, column);
    }
    static std::string Colors(uint32_t row, uint32_t column) { return Colors(Screen(), row, column); }

    static bool SameScreen(const TUM_SCREEN& a, const TUM_SCREEN& b) {
        for (uint32_t row = 0; row < Global_MaxRows; row++) {
            for (uint32_t column = 0; column < TUM_COLUMNS; column++) {
                const TUM_SCREEN_CELL& x = a.Cells[row][column];
                const TUM_SCREEN_CELL& y = b.Cells[row][column];
                if (x.Character != y.Character || x.ForegroundColor != y.ForegroundColor ||
                    x.BackgroundColor != y.BackgroundColor) {
                    ADD_FAILURE() << "cell (" << row << ", " << column << ") differs";
                    return false;
                }
            }
        }
        return true;
    }

    // Screens photographed by the snapshot key, in order.
    static inline std::vector<TUM_SCREEN> snapshots_;
    static void TakeSnapshot(uint32_t) { snapshots_.push_back(Screen()); }

    // Every MDI transaction of the gigabit port on `bus` ends with the error
    // bit: its PHY cannot be reached.
    void BreakGigabitPhy(uint8_t bus) {
        sim::PciFunction* function = machine_->pci->Find(0, bus, 0, 0);
        ASSERT_NE(function, nullptr);
        dynamic_cast<sim::gigabit::GigabitDevice&>(*function->model).faults.mdic_error = true;
    }

    testing_support::ScopedMachine machine_;
    BOOLEAN fifty_rows_ = FALSE;
};

}  // namespace screens
