// Keys: decoding of terminal sequences, reading from a real pseudo-terminal,
// the reader over bursts and unfinished sequences, Ctrl-C as a flag,
// keystroke scripts (replay and recording) and hot-key traps.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "pty_fixture.h"
#include "vek_oscalls.h"

namespace keystroke_cases {

struct DecodeCase {
    std::string bytes;
    uint8_t code;
    uint8_t is_ascii;
};

TUM_KEYSTROKE Decode(const std::string& bytes) {
    uint8_t buffer[8] = {};
    memcpy(buffer, bytes.data(), bytes.size() < 7 ? bytes.size() : 7);
    TUM_KEYSTROKE key = {0xEE, 0xEE};
    _TumDecodeKeySequence(buffer, &key);
    return key;
}

TEST(KeyDecoding, TerminalSequencesBecomePcScanCodes) {
    const std::vector<DecodeCase> cases = {
        {"a", 'a', 1},          {"\x7f", 8, 1},          {"\r", '\r', 1},       {"\x1b", 27, 0},
        {"\x1bOA", 72, 0},      {"\x1b[A", 72, 0},       {"\x1bOB", 80, 0},     {"\x1b[B", 80, 0},
        {"\x1bOC", 77, 0},      {"\x1b[C", 77, 0},       {"\x1bOD", 75, 0},     {"\x1b[D", 75, 0},
        {"\x1bOH", 71, 0},      {"\x1b[H", 71, 0},       {"\x1b[1~", 71, 0},    {"\x1bOF", 79, 0},
        {"\x1b[F", 79, 0},      {"\x1b[4~", 79, 0},      {"\x1b[5~", 73, 0},    {"\x1b[6~", 81, 0},
        {"\x1b[2~", 82, 0},     {"\x1bOP", 59, 0},       {"\x1b[[A", 59, 0},    {"\x1bOQ", 60, 0},
        {"\x1b[[B", 60, 0},     {"\x1bOR", 61, 0},       {"\x1b[[C", 61, 0},    {"\x1bOS", 62, 0},
        {"\x1b[[D", 62, 0},     {"\x1b[[E", 63, 0},      {"\x1b[15~", 63, 0},   {"\x1b[25~", 63, 0},
        {"\x1b[17~", 64, 0},    {"\x1b[18~", 65, 0},     {"\x1b[19~", 66, 0},   {"\x1b[20~", 67, 0},
        {"\x1b[21~", 68, 0},    {"\x1b[23~", 133, 0},    {"\x1b[24~", 134, 0},
        {"\x1b[3~", 83, 0},
        // Not decoded: unknown letters, a bare ESC "[".
        {"\x1b[Z", 27, 0},       {"\x1bOx", 27, 0},     {"\x1b[", 27, 0},
        {"\x1b[[F", 27, 0},     {"\x1bx", 27, 0},
    };
    for (const DecodeCase& c : cases) {
        TUM_KEYSTROKE key = Decode(c.bytes);
        EXPECT_EQ(key.Code, c.code) << "bytes ESC+" << c.bytes.substr(1);
        EXPECT_EQ(key.IsAscii, c.is_ascii) << "bytes ESC+" << c.bytes.substr(1);
    }
}

// ---------------------------------------------------------------------------
// Keys from the terminal.

class KeyboardTest : public PtyTest {
protected:
    void SetUp() override {
        PtyTest::SetUp();
        Capture([] { TumInitialize(FALSE, FALSE); });
        script_ = testing::TempDir() + "keys_" + std::to_string(getpid()) + ".txt";
        unlink(script_.c_str());
    }
    void TearDown() override {
        TumStopKeystrokeScript();
        for (TUM_KEY_TRAP& trap : Global_KeyTrapTable) trap = {0, nullptr, 0};  // traps set by a test end with it
        unlink(script_.c_str());
        PtyTest::TearDown();
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    static void WriteFile(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

    std::string script_;
};

TEST_F(KeyboardTest, ReadsOneKeyPerReadAndReportsWhenThereIsNone) {
    VEK_STATUS none = 0, f12 = 1, backspace = 1;
    TUM_KEYSTROKE empty = {9, 9}, key12 = {}, key_bs = {};
    Capture([&] {
        none = _TumReadKeyNoWait(&empty);
        Type("\x1b[24~");
        f12 = _TumReadKeyNoWait(&key12);
        Type("\x7f");
        backspace = _TumWaitForKey(&key_bs);
    });
    EXPECT_EQ(none, 0x486C0003u);
    EXPECT_STREQ(VekGetStatusCodeDescription(none), "No keystroke was read");
    EXPECT_EQ(empty.Code, 0);
    EXPECT_EQ(empty.IsAscii, 0);
    EXPECT_EQ(f12, 0u);
    EXPECT_EQ(key12.Code, 134);
    EXPECT_EQ(key12.IsAscii, 0);
    EXPECT_EQ(backspace, 0u);
    EXPECT_EQ(key_bs.Code, 8);
    EXPECT_EQ(key_bs.IsAscii, 1);
}

// Keys that arrive together (typed quickly, pasted, sent by a script) come
// out one per read, none lost: letters, Enter, an arrow, F12, a lone Escape
// before another sequence, and an Escape followed by a letter, which are two
// keys (only "[" and "O" begin a sequence).
TEST_F(KeyboardTest, KeysThatArriveTogetherComeOutOneByOne) {
    struct Expected {
        uint8_t code;
        uint8_t ascii;
    };
    const Expected expected[] = {{'m', 1}, {'a', 1}, {13, 1}, {TUM_KEY_DOWN, 0}, {134, 0},
                                 {27, 0},  {TUM_KEY_UP, 0}, {27, 0}, {'x', 1}, {'z', 1}};
    std::vector<TUM_KEYSTROKE> keys;
    VEK_STATUS after = 0;
    Capture([&] {
        Type("ma\r\x1b[B\x1b[24~\x1b\x1b[A\x1bxz");
        // Polled a bounded number of times: a lost key ends the test instead of hanging it.
        for (int attempt = 0; attempt < 200 && keys.size() < std::size(expected); attempt++) {
            TUM_KEYSTROKE key = {};
            if (_TumReadKeyNoWait(&key) == 0) {
                keys.push_back(key);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        TUM_KEYSTROKE none = {};
        after = _TumReadKeyNoWait(&none);
    });
    ASSERT_EQ(keys.size(), std::size(expected));
    for (size_t i = 0; i < keys.size(); i++) {
        EXPECT_EQ(keys[i].Code, expected[i].code) << i;
        EXPECT_EQ(keys[i].IsAscii, expected[i].ascii) << i;
    }
    EXPECT_EQ(after, 0x486C0003u) << "nothing is left over";
}

// ---------------------------------------------------------------------------
// The key reader fed through the OS-call seam: each read of standard input
// hands out the next chunk a terminal delivered (at most what was asked for,
// the rest stays for the next read; an empty chunk is a read that finds
// nothing), and the monotonic clock reads what the test sets.

class KeyFeed : public testing::Test {
protected:
    void SetUp() override {
        chunks_.clear();
        clock_ns_ = 5'000'000'000ull;
        clock_works_ = true;
        Global_VekOsCalls.IsTerminal = [](int) { return 1; };
        Global_VekOsCalls.Read = [](int fd, void* buffer, size_t count) -> ssize_t {
            if (fd != STDIN_FILENO) return -1;
            if (chunks_.empty()) return 0;
            std::string& chunk = chunks_.front();
            size_t taken = chunk.size() < count ? chunk.size() : count;
            memcpy(buffer, chunk.data(), taken);
            chunk.erase(0, taken);
            if (chunk.empty()) chunks_.erase(chunks_.begin());
            return static_cast<ssize_t>(taken);
        };
        Global_VekOsCalls.ClockGetTime = [](clockid_t clock, timespec* now) {
            if (!clock_works_ || clock != CLOCK_MONOTONIC) return -1;
            now->tv_sec = static_cast<time_t>(clock_ns_ / 1'000'000'000ull);
            now->tv_nsec = static_cast<long>(clock_ns_ % 1'000'000'000ull);
            return 0;
        };
    }
    void TearDown() override { VekOsCallsRestoreDefaults(); }

    // One poll of the keyboard: the key as "code/is-ASCII", or "-" for none.
    static std::string Poll() {
        TUM_KEYSTROKE key = {0xEE, 0xEE};
        if (_TumReadKeyNoWait(&key) != 0) return "-";
        return std::to_string(key.Code) + "/" + std::to_string(key.IsAscii);
    }
    // Every key at hand, polled until one poll finds none.
    static std::vector<std::string> Drain() {
        std::vector<std::string> keys;
        for (std::string key = Poll(); key != "-" && keys.size() < 1000; key = Poll()) keys.push_back(key);
        return keys;
    }

    static inline std::vector<std::string> chunks_;
    static inline uint64_t clock_ns_ = 0;
    static inline bool clock_works_ = true;
};

std::string Repeat(const std::string& text, int times) {
    std::string repeated;
    for (int i = 0; i < times; i++) repeated += text;
    return repeated;
}

// A held arrow or function key, or a paste, fills many reads: sequences cut
// at the end of one read come whole with the next, whatever the burst's
// length, and no key turns into Escape or stray characters.
TEST_F(KeyFeed, BurstsCutAnywhereComeOutAsTheKeysSent) {
    const std::string right = "\x1b[C", f12 = "\x1b[24~", down = "\x1bOB";
    const std::string burst = Repeat(right, 40) + Repeat(f12, 12) + "a" + Repeat(down, 30) + "~z";
    std::vector<std::string> wanted;
    for (int i = 0; i < 40; i++) wanted.push_back("77/0");
    for (int i = 0; i < 12; i++) wanted.push_back("134/0");
    wanted.push_back("97/1");
    for (int i = 0; i < 30; i++) wanted.push_back("80/0");
    wanted.push_back("126/1");
    wanted.push_back("122/1");
    // The whole burst at once, and in pieces cut inside sequences with empty reads between.
    for (size_t piece : {burst.size(), size_t(5), size_t(2), size_t(63)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        for (size_t at = 0; at < burst.size(); at += piece) {
            chunks_.push_back(burst.substr(at, piece));
            if (piece < burst.size()) chunks_.push_back("");
        }
        std::vector<std::string> keys;
        for (int poll = 0; poll < 2000 && !chunks_.empty(); poll++) {
            std::string key = Poll();
            if (key != "-") keys.push_back(key);
        }
        for (const std::string& key : Drain()) keys.push_back(key);
        EXPECT_EQ(keys, wanted);
    }
}

// A sequence that stops short waits for its remaining bytes; when none come
// within 100 ms of its last byte it is the key it is so far: a lone Escape
// press, or an Escape for an unfinished sequence.
TEST_F(KeyFeed, AnUnfinishedSequenceWaitsAShortTimeThenIsEscape) {
    struct Case {
        std::string bytes;
        std::string rest;  // what comes after the time-out, as keys of its own
        std::vector<std::string> after;
    };
    const std::vector<Case> cases = {
        {"\x1b", "", {}},
        {"\x1b[2", "4~", {"52/1", "126/1"}},
        {"\x1bO", "x", {"120/1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("ESC+" + c.bytes.substr(1));
        chunks_ = {c.bytes};
        EXPECT_EQ(Poll(), "-");
        clock_ns_ += 60'000'000;
        chunks_ = {""};
        EXPECT_EQ(Poll(), "-") << "60 ms after the byte";
        clock_ns_ += 39'000'000;
        EXPECT_EQ(Poll(), "-") << "99 ms after the byte";
        clock_ns_ += 1'000'000;
        EXPECT_EQ(Poll(), "27/0") << "100 ms after the byte";
        chunks_ = {c.rest};
        EXPECT_EQ(Drain(), c.after);
    }
    // A byte that begins no sequence ends the wait: Escape, then that key.
    for (uint64_t later : {0ull, 30'000'000ull, 80'000'000ull}) {
        SCOPED_TRACE(std::to_string(later / 1'000'000) + " ms later");
        chunks_ = {"\x1b"};
        if (later != 0) {
            EXPECT_EQ(Poll(), "-");
            clock_ns_ += later;
            chunks_ = {"x"};
        } else {
            chunks_ = {"\x1bx"};
        }
        EXPECT_EQ(Poll(), "27/0");
        EXPECT_EQ(Drain(), std::vector<std::string>{"120/1"});
    }
    // A byte that comes while the sequence waits starts the wait over.
    chunks_ = {"\x1b[", ""};
    EXPECT_EQ(Poll(), "-");
    clock_ns_ += 90'000'000;
    chunks_ = {"2"};
    EXPECT_EQ(Poll(), "-");
    clock_ns_ += 90'000'000;
    EXPECT_EQ(Poll(), "-");
    chunks_ = {"4~"};
    EXPECT_EQ(Poll(), "134/0");
    // Without a clock nothing can wait: Escape comes at once.
    clock_works_ = false;
    chunks_ = {"\x1b"};
    EXPECT_EQ(Poll(), "27/0");
    EXPECT_EQ(Drain(), std::vector<std::string>{});
}

// Ctrl-C typed on the controlling terminal raises the flag and nothing else:
// the program keeps running and still receives the next key.
TEST(CtrlBreak, CtrlCOnTheTerminalOnlySetsTheFlag) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave_name = ptsname(master);
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setsid();
        int slave = open(slave_name.c_str(), O_RDWR);
        if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(10);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        if (TumInitialize(FALSE, FALSE) != 0) _exit(11);
        fputs("ready", stdout);
        fflush(stdout);
        TUM_KEYSTROKE key = {};
        _TumWaitForKey(&key);
        bool flag = TumIsCtrlBreakPressed();
        TumClearCtrlBreakPressed();
        _exit(flag && !TumIsCtrlBreakPressed() && key.Code == 'x' && key.IsAscii == 1 ? 0 : 12);
    }
    std::string seen;
    char buffer[64];
    while (seen.find("ready") == std::string::npos) {
        struct pollfd ready = {master, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 10000), 1);
        ssize_t count = read(master, buffer, sizeof(buffer));
        ASSERT_GT(count, 0);
        seen.append(buffer, static_cast<size_t>(count));
    }
    ASSERT_EQ(write(master, "\x03", 1), 1);
    // The interrupt character flushes pending input; the key comes after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(write(master, "x", 1), 1);
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(child, &status, WNOHANG) == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(master);
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) kill(child, SIGKILL), waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the interrupt ended the program";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CtrlBreak, HandlingOffGivesTheSignalsTheirDefaultAction) {
    _TumSetCtrlBreakHandling(TRUE);
    raise(SIGINT);
    EXPECT_TRUE(TumIsCtrlBreakPressed());
    raise(SIGTRAP);  // re-armed after the first signal
    EXPECT_TRUE(TumIsCtrlBreakPressed());
    _TumSetCtrlBreakHandling(FALSE);
    struct sigaction current = {};
    for (int signal_number : {SIGINT, SIGABRT, SIGTRAP}) {
        sigaction(signal_number, nullptr, &current);
        EXPECT_EQ(current.sa_handler, SIG_DFL) << signal_number;
    }
}

// ---------------------------------------------------------------------------
// Scripts and traps.

std::vector<uint32_t> g_trap_calls;
void RecordTrap(uint32_t context) { g_trap_calls.push_back(context); }

void SetTrap(int slot, uint8_t key, uint32_t context) {
    Global_KeyTrapTable[slot] = {key, RecordTrap, context};
}

TEST_F(KeyboardTest, PlaybackGivesKeysThenNoKeyForZeroAndClosesAtTheEnd) {
    WriteFile(script_, "321\n0\n27\n");
    ASSERT_EQ(TumStartKeystrokePlayback(script_.c_str()), 0u);
    TUM_KEYSTROKE a = {}, none = {}, escape = {};
    EXPECT_EQ(TumGetKeystroke(&a), 0u);
    EXPECT_EQ(TumGetKeystroke(&none), 0x486C0003u);
    EXPECT_EQ(TumGetKeystroke(&escape), 0u);
    EXPECT_EQ(a.Code, 'A');
    EXPECT_EQ(a.IsAscii, 1);
    EXPECT_EQ(escape.Code, 27);
    EXPECT_EQ(escape.IsAscii, 0);
    EXPECT_FALSE(Global_ReadingKeystrokeFile);
    EXPECT_EQ(Global_KeystrokeScriptFile, nullptr);
}

// Read as written, a word where a number must stand would never be passed:
// every read would find it again, the script would never reach its end, and
// a screen waiting for a key would spin for good.
TEST_F(KeyboardTest, PlaybackEndsAtTextThatIsNoNumber) {
    WriteFile(script_, "321\nabc\n27\n");
    ASSERT_EQ(TumStartKeystrokePlayback(script_.c_str()), 0u);
    TUM_KEYSTROKE key = {};
    EXPECT_EQ(_TumReadScriptKey(&key), 0u);
    EXPECT_EQ(key.Code, 'A');
    EXPECT_EQ(_TumReadScriptKey(&key), 0x486C0003u);
    EXPECT_FALSE(Global_ReadingKeystrokeFile);
    EXPECT_EQ(Global_KeystrokeScriptFile, nullptr);
}

TEST_F(KeyboardTest, ScriptsThatCannotBeOpenedAreRefused) {
    EXPECT_EQ(TumStartKeystrokePlayback(nullptr), 1u);
    EXPECT_EQ(TumStartKeystrokePlayback((script_ + ".missing").c_str()), 1u);
    EXPECT_EQ(TumStartKeystrokePlayback(testing::TempDir().c_str()), 1u);
    EXPECT_EQ(TumStartKeystrokeRecording(nullptr), 1u);
    TUM_KEYSTROKE key = {'a', 1};
    EXPECT_EQ(_TumWriteScriptKey(&key), 1u);
    // A recording never writes through a link.
    std::string target = script_ + ".target";
    WriteFile(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), script_.c_str()), 0);
    EXPECT_EQ(TumStartKeystrokeRecording(script_.c_str()), 1u);
    EXPECT_EQ(ReadFile(target), "keep");
    unlink(target.c_str());
}

TEST_F(KeyboardTest, RecordingWritesTypedKeysUntilF1WhichReachesTheCaller) {
    ASSERT_EQ(TumStartKeystrokeRecording(script_.c_str()), 0u);
    std::vector<TUM_KEYSTROKE> keys(3);
    TUM_KEYSTROKE polled = {};
    Capture([&] {
        Type("\x1b[23~");  // F11
        TumGetKeystroke(&keys[0]);
        Type("A");
        TumGetKeystroke(&keys[1]);
        Type("z");
        TumPollKeystroke(&polled);  // seen, never recorded
        Type("\x1bOP");  // F1
        TumGetKeystroke(&keys[2]);
    });
    EXPECT_EQ(keys[0].Code, 133);
    EXPECT_EQ(keys[1].Code, 'A');
    EXPECT_EQ(polled.Code, 'z');
    EXPECT_EQ(keys[2].Code, 59);
    EXPECT_EQ(keys[2].IsAscii, 0);
    EXPECT_FALSE(Global_WritingKeystrokeFile);
    EXPECT_EQ(Global_KeystrokeScriptFile, nullptr);
    EXPECT_EQ(ReadFile(script_), "133\n321\n");
}

TEST_F(KeyboardTest, TheBlockingReadConsumesTrappedKeysThePollReturnsThem) {
    g_trap_calls.clear();
    SetTrap(3, 59, 0x59);     // F1, with no script running, is a key like any other
    SetTrap(7, 133, 0x133);
    SetTrap(8, 133, 0xBAD);   // only the first entry for a key counts
    Global_KeyTrapTable[9] = {134, nullptr, 0};  // a trap without a callback still eats the key
    TUM_KEYSTROKE got = {}, polled_f1 = {}, polled_f11 = {};
    VEK_STATUS poll_f1 = 1, poll_f11 = 1;
    Capture([&] {
        Type("\x1bOP");
        poll_f1 = TumPollKeystroke(&polled_f1);
        Type("\x1b[23~");
        poll_f11 = TumPollKeystroke(&polled_f11);
        Type("\x1bOP");
        // Each key is typed once the one before it was read, as a person would.
        std::thread typist([this] {
            for (const char* key : {"\x1b[23~", "\x1b[24~", "q"}) {
                int pending = 1;
                for (int wait = 0; pending > 0 && wait < 400; wait++) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    ioctl(slave_, FIONREAD, &pending);
                }
                if (pending > 0) return;  // nobody reads any more: the test fails below
                ASSERT_EQ(write(master_, key, strlen(key)), static_cast<ssize_t>(strlen(key)));
            }
        });
        TumGetKeystroke(&got);
        typist.join();
    });
    EXPECT_EQ(poll_f1, 0u);
    EXPECT_EQ(polled_f1.Code, 59);
    EXPECT_EQ(poll_f11, 0u);
    EXPECT_EQ(polled_f11.Code, 133);
    EXPECT_EQ(got.Code, 'q');
    EXPECT_EQ(got.IsAscii, 1);
    EXPECT_EQ(g_trap_calls, (std::vector<uint32_t>{0x59, 0x133, 0x59, 0x133}));
}

TEST_F(KeyboardTest, PlaybackRunsTrapsAndF1TypedDuringPlaybackStopsIt) {
    g_trap_calls.clear();
    SetTrap(0, 133, 7);
    WriteFile(script_, "133 321\n27\n");
    ASSERT_EQ(TumStartKeystrokePlayback(script_.c_str()), 0u);
    TUM_KEYSTROKE key = {};
    EXPECT_EQ(TumGetKeystroke(&key), 0u);
    EXPECT_EQ(key.Code, 'A');  // F11 went to its trap
    EXPECT_EQ(g_trap_calls, std::vector<uint32_t>{7});

    VEK_STATUS status = 1;
    Capture([&] {
        Type("\x1bOP");
        status = TumPollKeystroke(&key);
    });
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(key.Code, 59) << "the F1 that stopped the script is answered";
    EXPECT_FALSE(Global_ReadingKeystrokeFile);
    EXPECT_EQ(Global_KeystrokeScriptFile, nullptr);
}

TEST_F(KeyboardTest, PollDuringPlaybackTakesTheScriptKeyAndDropsTheTypedOne) {
    WriteFile(script_, "60\n");
    ASSERT_EQ(TumStartKeystrokePlayback(script_.c_str()), 0u);
    TUM_KEYSTROKE key = {}, after = {};
    VEK_STATUS first = 1, second = 0;
    Capture([&] {
        Type("k");
        first = TumPollKeystroke(&key);
        second = TumPollKeystroke(&after);
    });
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(key.Code, 60);
    EXPECT_EQ(key.IsAscii, 0);
    EXPECT_EQ(second, 0x486C0003u) << "the typed key was dropped";
    EXPECT_FALSE(Global_ReadingKeystrokeFile);
}

}  // namespace
