// run-dakt: runs one diagnostics test on an adapter of a simulated machine and
// shows the test's debug lines, or lists the machine's diagnostics nodes. A
// test program: not part of ostrel and never installed.
//
//   run-dakt test NIC ID [--flags X] [--counts A,...] [--progress]
//   run-dakt list [--flags X]
//   run-dakt cable NIC [--flags X] [--progress]
//   run-dakt call NIC NAME [--flags X] [--progress]
//   run-dakt ieee NIC TYPE [--pattern W0,W1] [--flags X]
//   run-dakt --help (or -h)
//
// NIC is the row of the adapter table ostrel prints (from 1), ID the test id;
// numbers are decimal unless written with 0x. The adapter is initialised
// with the init flags X (0xF0000000 by default: rings, NVM, flash and sole
// use, so a test finds whatever it reads, such as the 40-gigabit firmware
// version its loopback modes need, which that family reads from a flash
// module).
//
// Output: the test's lines of the diagnostic-test and failure categories as
// the library writes them (without the category and counter the debug print
// puts in front), each ending with a line end; then, alone on the last line,
// "status 0x%08X <text>". The exit status is 0 only when the test answered 0,
// 1 for a failed test, 2 for a command line that names nothing to run (with
// a line saying what was wrong) and 130 for a test stopped by Ctrl-C. A
// command refuses an option it does not take; an argument a message repeats
// is shown cut to 40 shown characters (with "…") and with every control
// character (C0, DEL, C1) and every byte that is no valid UTF-8 escaped, so a
// bad argument cannot flood or rewrite the terminal.
// The external loopback test (8) runs at every speed the adapter's family
// runs it, 100 frames at each; --counts gives the frames at 10 and 100 Mb/s,
// 1, 2.5, 5, 10 and 40 Gb/s, in that order (1 to 7 numbers, the speeds left
// out and 0 skipped; counts that are all 0 are refused), and the test says
// which speeds it runs. A test running for more than a second reports its progress
// (time, last step, frames) on standard error once a second when that is a
// terminal, or with --progress; a pipe gets the log only.
//
// Ctrl-C sets the test's stop flag: the test ends at its next check and puts
// the adapter back, and the run prints how far it got and status 0x486B6004
// "Operator termination". Further Ctrl-Cs while it puts the adapter back only
// say so: the run always finishes its clean-up (Ctrl-\ still ends it at once).
// A Ctrl-C while the run waits for another run's lock on the machine's state
// ends it at once, with the same status and exit status.
//
// `list` initialises every node in turn and prints its row, location, IDs,
// MAC code, initialisation status, default loopback mode, the function in
// each filled test slot and the tests the family supports. `cable` runs the
// adapter's cable test and prints the quality code and the eleven words of
// the cable record by name before the status line. A test's message (the TDR
// verdict) is printed after its lines. `call` runs a library entry that no
// test id reaches, named as in its table below. `ieee` puts the adapter into
// the IEEE 802.3 conformance test mode TYPE and holds it until Ctrl-C, then
// brings the adapter back and prints the status of that; --pattern gives the
// two user pattern words (the mode then starts without traffic).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_fesk.h"
#include "dakt_forty.h"
#include "dakt_hwtest.h"
#include "ieee_i.h"
#include "run_dakt.h"
#include "sim_machine.h"
#include "sim_select.h"
#include "vek_device.h"
#include "vek_os.h"

namespace {

constexpr uint32_t kDefaultInitFlags = 0xF0000000u;
// The diagnostic-test lines and the failures (0x100000 and 0x900000).
constexpr uint32_t kShownLines = 0x900000u;
constexpr const char* kDebugLog = "/var/log/kwlinux.log";
// The capacity DaktIsTestSupported asks the families with.
constexpr uint32_t kSupportedCapacity = kDaktSupportedTestsCapacity;
// A test's message buffer: the TDR verdicts fill at most 80 bytes.
constexpr size_t kMessageBytes = 80;
constexpr uint32_t kTdrTest = dakt_test::kTdr;
constexpr uint32_t kExternalLoopbackTest = dakt_test::kExternalLoopback;
// The frames test 8 sends at each speed without --counts.
constexpr uint32_t kDefaultExternalLoopbackPackets = 100;
constexpr int kExternalLoopbackSpeeds = 7;
// How much of an argument a message repeats.
constexpr size_t kShownArgumentCharacters = 40;
// The ids the dispatcher runs: 1 to its last row's id but for the ones
// without an entry (the transceiver loopback and the two unused ids).
constexpr uint32_t kHighestTestId = kDaktHighestTestId;
// Exit statuses.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;  // as a shell reports a program ended by SIGINT
// What a run stopped by Ctrl-C answers, "Operator termination"; before the
// libraries start it is written out, as they would make it.
constexpr VEK_STATUS kOperatorTermination = 0x486B6004u;
// How often (on the simulated clock) the library calls back while a test
// runs; the progress line itself is shown at most once a second of real time.
constexpr uint32_t kProgressIntervalMs = 100;

const char* g_program = "run-dakt";

void PrintUsage(FILE* stream) {
    std::fprintf(stream,
                 "usage: %s test NIC ID [--flags X] [--counts A,...] [--progress] | list [--flags X] | "
                 "cable NIC [--flags X] [--progress] | call NIC NAME [--flags X] [--progress] | "
                 "ieee NIC TYPE [--pattern W0,W1] [--flags X] | --help\n"
                 "  test 8 sends %u frames at each speed the adapter runs; --counts A,... gives the frames at "
                 "10M,100M,1G,2.5G,5G,10G,40G (0 skips a speed)\n",
                 g_program, kDefaultExternalLoopbackPackets);
}

int Usage() {
    PrintUsage(stderr);
    return kExitUsage;
}

// A command line that names nothing to run: what was wrong, then the usage.
int BadInput(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", g_program, what.c_str());
    return Usage();
}

// An argument as a message repeats it: every control character (C0, DEL and
// the C1 controls U+0080..U+009F, which a terminal takes as escape sequences
// whether they come as UTF-8 or as single bytes) and every byte that is not
// part of a valid UTF-8 character shown escaped, so a newline or an escape
// sequence cannot break or rewrite the line; cut after 40 shown characters
// (an escape counts with each of its characters) with "…", so that an
// argument of thousands of bytes cannot bury the message.
std::string Shown(const std::string& argument) {
    std::string shown;
    size_t characters = 0;
    size_t i = 0;
    while (i < argument.size()) {
        const unsigned char lead = static_cast<unsigned char>(argument[i]);
        // The length of the UTF-8 character at i and its code point; 0 for a
        // byte that starts none (a stray continuation byte, an overlong or
        // surrogate form, past U+10FFFF, or cut short).
        size_t length = 0;
        uint32_t code = lead;
        if (lead < 0x80) {
            length = 1;
        } else {
            const size_t need = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
            if (need != 0 && i + need <= argument.size()) {
                code = lead & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
                size_t k = 1;
                for (; k < need; ++k) {
                    const unsigned char next = static_cast<unsigned char>(argument[i + k]);
                    if ((next & 0xC0) != 0x80) break;
                    code = code << 6 | (next & 0x3F);
                }
                const bool whole = k == need;
                const bool shortest = need == 2 || (need == 3 && code >= 0x800) || (need == 4 && code >= 0x10000);
                const bool scalar = code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
                if (whole && shortest && scalar) length = need;
            }
        }
        std::string form;
        char escaped[12];
        if (length == 0) {
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", lead);
            form = escaped;
            length = 1;
        } else if (code == '\n') {
            form = "\\n";
        } else if (code == '\t') {
            form = "\\t";
        } else if (code == '\r') {
            form = "\\r";
        } else if (code < 0x20 || code == 0x7F) {
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", code);
            form = escaped;
        } else if (code >= 0x80 && code <= 0x9F) {
            std::snprintf(escaped, sizeof(escaped), "\\u%04X", code);
            form = escaped;
        } else {
            form = argument.substr(i, length);
        }
        // An escape is as many characters as it shows; any other character one.
        const size_t width = form.size() > 1 && form[0] == '\\' ? form.size() : 1;
        if (characters + width > kShownArgumentCharacters) return shown + "\u2026";
        characters += width;
        shown += form;
        i += length;
    }
    return shown;
}

// ---------------------------------------------------------------- output

// Standard output, written in whole lines: whatever writes next (a log line,
// the message, the status line) starts on a line of its own.
class Output {
public:
    void Write(const char* text, size_t length) {
        if (length == 0) return;
        std::fwrite(text, 1, length, stdout);
        at_line_start_ = text[length - 1] == '\n';
    }
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    void EndLine() {
        if (!at_line_start_) Write("\n", 1);
    }
    // A line of its own.
    void Line(const std::string& text) {
        EndLine();
        Write(text);
        EndLine();
    }

private:
    bool at_line_start_ = true;
};
Output g_out;

void NoteStep(const char* text, size_t length);

// The library's debug log, written straight through to standard output as
// each print arrives. Every print starts with its category and a counter
// ("00100000:00012: " or, without a clock, "00100000: "), which is taken off;
// a print that did not end its line is ended before the next one starts. A
// print longer than the stream's line may arrive in several writes, of which
// only the first carries the prefix.
class LogToOutput : public sim::SpecialFile {
public:
    ssize_t WriteAt(const void* buffer, size_t count, off_t) override {
        const char* text = static_cast<const char*>(buffer);
        const size_t prefix = PrefixLength(text, count);
        if (prefix > 0) g_out.EndLine();
        g_out.Write(text + prefix, count - prefix);
        NoteStep(text + prefix, count - prefix);
        std::fflush(stdout);
        return static_cast<ssize_t>(count);
    }

private:
    static bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static size_t PrefixLength(const char* text, size_t count) {
        if (count < 10) return 0;
        for (size_t i = 0; i < 8; ++i) {
            if (!IsHex(text[i])) return 0;
        }
        if (text[8] != ':') return 0;
        if (text[9] == ' ') return 10;
        if (count < 16) return 0;
        for (size_t i = 9; i < 14; ++i) {
            if (!IsDigit(text[i])) return 0;
        }
        return text[14] == ':' && text[15] == ' ' ? 16 : 0;
    }
};

// ---------------------------------------------------------------- Ctrl-C and progress

// The stop flag of the running test: Ctrl-C sets it.
DAKT_STOP g_stop = 0;
volatile sig_atomic_t g_interrupts = 0;
// The node whose frames the progress callback reads.
DAKT_ADAPTER_NODE* g_progress_node = nullptr;
// Whether a Ctrl-C now stops a test (else it ends an IEEE mode, which is how
// that mode is meant to end).
volatile sig_atomic_t g_holding_mode = 0;
// Whether the run is still loading the machine (and may be waiting for
// another run's lock on its state): a Ctrl-C then ends the run at once.
volatile sig_atomic_t g_loading_machine = 0;

void WriteError(const char* text) {
    const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
    (void)written;
}

void OnInterrupt(int) {
    g_stop = 1;
    if (g_interrupts < 1000) g_interrupts = g_interrupts + 1;
    if (g_loading_machine) {
        if (g_interrupts == 1) WriteError("\nrun-dakt: stopping before the test starts\n");
    } else if (g_interrupts == 1) {
        WriteError(g_holding_mode ? "\nrun-dakt: ending the test mode and putting the adapter back\n"
                                  : "\nrun-dakt: stopping the test at its next check\n");
    } else {
        WriteError("\nrun-dakt: still putting the adapter back; the run ends when that is done "
                   "(Ctrl-\\ ends it at once)\n");
    }
}

// Ctrl-C stops the test, not the program, for the whole run: a second one
// must not end the program while the test puts the adapter back.
void CatchInterrupt() {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

// What a run shows while it goes on. The test runs in the main thread; a
// thread of the runner's own looks once every 100 ms of real time and, once
// the test has run for a second, writes a line a second to standard error:
// how long it has run, its last step (the last line it logged) and its
// frames where it moves any. The frame counts come from the library's
// progress callback, which runs in the main thread (from the test's loops,
// or from the alarm on the simulated clock): the thread reads only what
// that callback and the log published for it.
struct Progress {
    std::string what;
    std::chrono::steady_clock::time_point start;
    bool shown = false;  // on a terminal, or asked for with --progress
    std::mutex mutex;
    std::string step;  // the test's last log line, guarded by `mutex`
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> received{0};
    std::atomic<bool> running{false};
    std::condition_variable wake;
    std::thread thread;
};
Progress g_progress;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string FramesText(uint64_t sent, uint64_t received) {
    if (sent == 0 && received == 0) return "";
    char text[96];
    std::snprintf(text, sizeof(text), ", %llu frames sent, %llu received", static_cast<unsigned long long>(sent),
                  static_cast<unsigned long long>(received));
    return text;
}

// How far the test got when it was stopped: the counts of the pass the
// Ctrl-C reached as that pass logged them (the node keeps them after the
// test), or, when a later step cleared them, the last counts seen.
std::string FramesAtStop(DAKT_ADAPTER_NODE* node) {
    const std::string now = FramesText(node->Statistics.PacketsSent, node->Statistics.PacketsReceived);
    return now.empty() ? FramesText(g_progress.sent, g_progress.received) : now;
}

// A log line as the progress line names the step: without its end and cut
// to a screen line's share.
void NoteStep(const char* text, size_t length) {
    std::string line(text, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    size_t first = line.find_first_not_of(" \t\n");
    if (first == std::string::npos) return;
    line = line.substr(first);
    if (line.size() > 60) line = line.substr(0, 57) + "...";
    std::lock_guard<std::mutex> lock(g_progress.mutex);
    g_progress.step = line;
}

// The library's progress callback, run from the test's own loops or from the
// alarm on the simulated clock.
void ShowProgress(void*) {
    // A test that runs several passes starts each with its stop flag at 0:
    // a Ctrl-C holds for the rest of the run.
    if (g_interrupts > 0) g_stop = 1;
    if (g_progress.running && g_progress_node != nullptr && g_progress_node->Statistics.PacketsSent != 0) {
        g_progress.sent = g_progress_node->Statistics.PacketsSent;
        g_progress.received = g_progress_node->Statistics.PacketsReceived;
    }
}

void ProgressThread() {
    auto last = g_progress.start;
    while (true) {
        {
            // Woken at once when the test ends, so the run does not wait.
            std::unique_lock<std::mutex> lock(g_progress.mutex);
            g_progress.wake.wait_for(lock, std::chrono::milliseconds(100), [] { return !g_progress.running; });
            if (!g_progress.running) return;
        }
        // A Ctrl-C holds for the rest of the run, also for a pass that
        // started after it with its flag cleared: it is noticed at the
        // test's next check, without waiting for a callback.
        if (g_interrupts > 0) g_stop = 1;
        if (!g_progress.shown || SecondsSince(g_progress.start) < 1.0 || SecondsSince(last) < 1.0) continue;
        last = std::chrono::steady_clock::now();
        std::string step;
        {
            std::lock_guard<std::mutex> lock(g_progress.mutex);
            step = g_progress.step;
        }
        std::fprintf(stderr, "%s: %s running for %.0f s%s%s\n", g_program, g_progress.what.c_str(),
                     SecondsSince(g_progress.start), step.empty() ? "" : (", at: " + step).c_str(),
                     FramesText(g_progress.sent, g_progress.received).c_str());
    }
}

void StartProgress(const std::string& what, std::chrono::steady_clock::time_point start, bool shown) {
    g_progress.what = what;
    g_progress.start = start;
    g_progress.shown = shown;
    g_progress.running = true;
    g_progress.thread = std::thread(ProgressThread);
}

void StopProgress() {
    if (!g_progress.running) return;
    {
        std::lock_guard<std::mutex> lock(g_progress.mutex);
        g_progress.running = false;
    }
    g_progress.wake.notify_all();
    g_progress.thread.join();
}

// ---------------------------------------------------------------- numbers

enum class Number { Ok, Malformed, TooLarge };

// Decimal, or hexadecimal after 0x: a leading 0 is no octal.
Number ParseNumber(const char* text, uint32_t* value) {
    if (text == nullptr || *text == '\0') return Number::Malformed;
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (*text == '\0') return Number::Malformed;
    for (const char* c = text; *c != '\0'; ++c) {
        const bool digit = (*c >= '0' && *c <= '9') ||
                           (base == 16 && ((*c >= 'a' && *c <= 'f') || (*c >= 'A' && *c <= 'F')));
        if (!digit) return Number::Malformed;
    }
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, nullptr, base);
    if (errno == ERANGE || parsed > 0xFFFFFFFFull) return Number::TooLarge;
    *value = static_cast<uint32_t>(parsed);
    return Number::Ok;
}

// A number argument, or the line that says what was wrong with it.
bool ParseArgument(const char* what, const char* text, uint32_t* value, std::string* error) {
    switch (ParseNumber(text, value)) {
    case Number::Ok: return true;
    case Number::Malformed:
        *error = std::string(what) + " '" + Shown(text) + "' is not a number (decimal, or hexadecimal written 0x...)";
        return false;
    case Number::TooLarge:
        *error = std::string(what) + " '" + Shown(text) + "' is out of range (at most 0xFFFFFFFF)";
        return false;
    }
    return false;
}

// The IEEE 802.3 test types any family defines (0 only stops a test).
constexpr uint32_t kLastIeeeType = 73;

std::string IeeeTypesText() {
    return "the IEEE test types are 1 to " + std::to_string(kLastIeeeType) +
           " (1 to 19 copper, 20 to 52 10GBASE-T, 53 to 73 serial patterns)";
}

// A test's name as run-dakt shows it. The library's name table has no row
// for the ids below (DaktGetTestName answers "Unknown" for them, as its
// callers expect); a list that offers one of them names it by its entry.
const char* TestName(uint32_t id) {
    using namespace dakt_test;
    static constexpr struct {
        uint32_t id;
        const char* name;
    } kUnnamed[] = {
        {kShadowRam, "Shadow RAM"},
        {kDmac, "DMA Coalescing"},
        {kQavOneQueueReservation, "QAV One Queue Reservation"},
        {kQavTwoQueueReservation, "QAV Two Queue Reservation"},
        {kQavMixedQueueModes, "QAV Mixed Queue Modes"},
        {kQavConstantFetch, "QAV Constant Fetch"},
        {kPeBasic, "PE Basic"},
        {kFlash, "Flash"},
        {kPortVlan, "Port VLAN"},
    };
    for (const auto& row : kUnnamed) {
        if (row.id == id) return row.name;
    }
    return DaktGetTestName(id);
}

bool IsKnownTestId(uint32_t id) {
    return id >= 1 && id <= kHighestTestId && id != dakt_test::kTransceiverLoopback && id != dakt_test::kUnused9 &&
           id != dakt_test::kUnused10;
}

// ---------------------------------------------------------------- list and cable

// One node of the list: its row, where and what it is, and what its
// family's matcher and slot functions made of it.
void PrintNode(uint32_t row, DAKT_ADAPTER_NODE* node, uint32_t init_flags) {
    const VEK_DEVICE_LOCATION& location = *DaktGetAdapterLocation(node);
    const VEK_DEVICE& device = node->DeviceInformation;
    const VEK_STATUS status = DaktInitializeAdapter(init_flags, node);
    const char* text = VekGetStatusCodeDescription(status);
    // The gigabit codes in decimal as the family numbers them; the other
    // families' codes carry their module in the upper half.
    const uint32_t mac = status == VEK_SUCCESS ? VekGetMacType(DaktGetAdapterHandle(node)) : 0u;
    std::printf(mac <= 0xFFFF ? "NIC %u %04x:%02x:%02x.%x %04X:%04X %04X:%04X MAC %u status 0x%08X %s\n"
                              : "NIC %u %04x:%02x:%02x.%x %04X:%04X %04X:%04X MAC 0x%X status 0x%08X %s\n",
                row, location.Segment, location.Bus, location.DeviceFunction & 0x1F, location.DeviceFunction >> 5,
                device.VendorId, device.DeviceId, device.SubsystemVendorId, device.SubsystemId, mac, status,
                text != nullptr ? text : "");
    if (status != VEK_SUCCESS) return;
    std::printf("  LoopbackMode %u\n", node->DefaultLoopbackMode);
    for (uint32_t slot = 3; slot < 3 + DAKT_TEST_SLOT_COUNT; ++slot) {
        if (!DaktIsSlotFilled(node, slot)) continue;
        const char* name = DaktGetSlotFunctionName(node, slot);
        std::printf("  %u: %s\n", slot, name != nullptr ? name : "(unnamed)");
    }
    // The family's own list, as its slot gives it.
    DAKT_TEST_ID ids[kSupportedCapacity] = {};
    uint32_t count = kSupportedCapacity;
    if (node->DaktFuncGetSupportedTests != nullptr) node->DaktFuncGetSupportedTests(node, &count, ids);
    else count = 0;
    for (uint32_t i = 0; i < count && i < kSupportedCapacity; ++i) {
        std::printf("  test %u %s\n", ids[i], TestName(ids[i]));
    }
    DaktReleaseAdapter(node);
}

// The cable record as `cable` prints it.
void PrintCable(uint32_t quality, const DAKT_CABLE_QUALITY& record) {
    char text[512];
    int length = std::snprintf(text, sizeof(text), "quality %u\nFaultType %u\nFaultDistance %u\nFaultyPairCount %u\n",
                               quality, record.FaultType, record.FaultDistance, record.FaultyPairCount);
    for (uint32_t pair = 0; pair < 4; ++pair) {
        length += std::snprintf(text + length, sizeof(text) - static_cast<size_t>(length),
                                "PairStatus%u %u\nPairDistance%u %u\n", pair, record.Pair[pair].PairStatus, pair,
                                record.Pair[pair].PairDistance);
    }
    g_out.Line(text);
}

// ---------------------------------------------------------------- call entries

// The entries `call` reaches: a name, the family module whose adapters they
// run on (-1 for any) and how to run one on a node.
struct CallEntry {
    const char* name;
    int32_t module;
    VEK_STATUS (*run)(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
};
constexpr int32_t kAnyModule = -1;
constexpr int32_t kFastEthernetModule = 1;
constexpr int32_t kQueuePairModule = 4;
constexpr int32_t kFortyModule = 5;
// ---- 40-gigabit entries in no slot
VEK_STATUS CallToskLockStep(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    // 80 frames of 1008 bytes to the station itself in MAC loopback, each
    // checked.
    DAKT_TXRX_PARAMETERS parameters = {};
    parameters.PacketsToSend = 80;
    parameters.PacketsToReceive = 80;
    parameters.PacketSize = 1008;
    parameters.PacketFormat = 0xFF020001u;
    parameters.PacketVerifyPercentage = 100;
    parameters.VerifyReceiveData = 1;
    parameters.AcceptBroadcastPackets = 1;
    VEK_LINK_SETTINGS settings = {};
    settings.Size = sizeof(settings);
    VekGetLinkSettings(DaktGetAdapterHandle(node), &settings);
    settings.LoopbackMode = 1;
    _DaktStartAdapterForTest(node, &parameters, &settings, 1);
    const VEK_STATUS status =
        _DaktToskTestTransmitAndReceiveLockStep(node, &parameters, DaktGetStationAddress(node), 0, nullptr, stop);
    settings.LoopbackMode = 0;
    VekResetLink(DaktGetAdapterHandle(node), &settings, nullptr);
    VekStopAdapter(DaktGetAdapterHandle(node));
    return status;
}
VEK_STATUS CallToskVfToVf(DAKT_ADAPTER_NODE* node, DAKT_STOP*) { return _DaktToskTestVfToVfCommunication(node, nullptr); }
VEK_STATUS CallToskIwarpLoopback(DAKT_ADAPTER_NODE* node, DAKT_STOP*) {
    return _DaktToskPreconfiguredIwarpLoopbackTest(node);
}
// ---- the 40-gigabit self-tests in no slot
VEK_STATUS CallToskAutoLoad(DAKT_ADAPTER_NODE* node, DAKT_STOP*) { return _DaktToskTestResetAndCheckNvmAutoLoad(node); }
VEK_STATUS CallToskAdminQueue(DAKT_ADAPTER_NODE* node, DAKT_STOP*) { return _DaktToskTestAdminQueue(node); }
// ---- end of the 40-gigabit entries
// ---- The time-to-link measurement, which answers milliseconds, not a status.
VEK_STATUS CallTimeToLink(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    const int32_t ms = DaktTestTimeToLink(node, nullptr, stop);
    g_out.Line(ms >= 0 ? "time to link " + std::to_string(ms) + " ms" : "no link came up and stayed up");
    return ms >= 0 ? VEK_SUCCESS : DAKT_LINK_TEST_FAILED;
}
// ---- fast-ethernet entries in no slot
VEK_STATUS CallFeskIpSecurity(DAKT_ADAPTER_NODE* node, DAKT_STOP*) {
    // The command unit needs its ring of command blocks.
    VekAllocateTransmitResources(DaktGetAdapterHandle(node), 0, 0);
    return _DaktFeskTestIpSecurity(node, nullptr);
}
// ---- end of the fast-ethernet entries
// ---- queue-pair entries in no slot
// The lane check answers a boolean: shown as its own line, and a port whose
// lanes are not all up and in sync has no link.
VEK_STATUS CallQuibLaneStatus(DAKT_ADAPTER_NODE* node, DAKT_STOP*) {
    const bool up = _DaktQuibCheckLaneStatus(node) == TRUE;
    g_out.Line(up ? "lane status TRUE" : "lane status FALSE");
    return up ? VEK_SUCCESS : 0xC86A2008u;
}
// ---- end of the queue-pair entries
constexpr CallEntry kCallTable[] = {
    {"_DaktToskTestTransmitAndReceiveLockStep", kFortyModule, CallToskLockStep},
    {"_DaktToskTestVfToVfCommunication", kFortyModule, CallToskVfToVf},
    {"_DaktGenericTestTimeToLink", kAnyModule, CallTimeToLink},
    {"_DaktFeskTestIpSecurity", kFastEthernetModule, CallFeskIpSecurity},
    {"_DaktToskPreconfiguredIwarpLoopbackTest", kFortyModule, CallToskIwarpLoopback},
    {"_DaktToskTestResetAndCheckNvmAutoLoad", kFortyModule, CallToskAutoLoad},
    {"_DaktToskTestAdminQueue", kFortyModule, CallToskAdminQueue},
    {"_DaktQuibCheckLaneStatus", kQueuePairModule, CallQuibLaneStatus},
};

const char* FamilyName(int32_t module) {
    switch (module) {
    case kFastEthernetModule: return "fast-ethernet";
    case kQueuePairModule: return "queue-pair";
    case kFortyModule: return "40-gigabit";
    default: return "another";
    }
}

const CallEntry* FindCall(const char* name) {
    for (const CallEntry& entry : kCallTable) {
        if (std::strcmp(entry.name, name) == 0) return &entry;
    }
    return nullptr;
}

std::string CallNames() {
    std::string names;
    for (const CallEntry& entry : kCallTable) names += std::string(names.empty() ? "" : ", ") + entry.name;
    return names;
}

// What a call on another family's adapter answers, without running it.
VEK_STATUS NotSupportedOnAdapter() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8014, "This test or feature is not supported");
}

// ---------------------------------------------------------------- command line

enum class Command { List, Test, Cable, Call, Ieee };

struct CommandLine {
    bool help = false;
    bool progress = false;  // the progress lines also when standard error is no terminal
    Command command = Command::List;
    const CallEntry* call = nullptr;
    uint32_t nic = 0;
    std::string nic_text;  // the row as the messages name it
    uint32_t test_id = 0;  // the test id, or the IEEE test type
    bool have_flags = false;
    uint32_t init_flags = kDefaultInitFlags;
    bool have_counts = false;
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = {};
    bool have_pattern = false;
    uint32_t pattern[2] = {};
};

// A,...: the external loopback counts from 10 Mb/s up, 1 to 7 of them (the
// speeds left out get none); W0,W1 the IEEE pattern words, exactly two.
bool ParseList(const char* option, const char* text, uint32_t* values, int fewest, int most, std::string* error) {
    std::string rest = text;
    int given = 0;
    for (bool more = true; more;) {
        const size_t comma = rest.find(',');
        more = comma != std::string::npos;
        if (given == most) {
            ++given;  // one too many: refused below
            break;
        }
        if (!ParseArgument(option, rest.substr(0, comma).c_str(), &values[given], error)) return false;
        ++given;
        rest = more ? rest.substr(comma + 1) : "";
    }
    if (given < fewest || given > most) {
        *error = std::string(option) + " takes " +
                 (fewest == most ? std::to_string(most) : std::to_string(fewest) + " to " + std::to_string(most)) +
                 " numbers separated by commas, not '" + Shown(text) + "'";
        return false;
    }
    return true;
}

const char* CommandName(Command command) {
    switch (command) {
    case Command::List: return "list";
    case Command::Test: return "test";
    case Command::Cable: return "cable";
    case Command::Call: return "call";
    case Command::Ieee: return "ieee";
    }
    return "";
}

// Parses the command line; on a fault, *error says what was wrong.
bool ParseCommandLine(int argc, char** argv, CommandLine* command, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            command->help = true;
            return true;
        }
    }
    if (argc < 2) {
        *error = "no command given (test, list, cable, call or ieee)";
        return false;
    }
    const std::string name = argv[1];
    int needed = 0;  // the positional arguments after the command
    if (name == "list") {
        command->command = Command::List;
    } else if (name == "test") {
        command->command = Command::Test;
        needed = 2;
    } else if (name == "cable") {
        command->command = Command::Cable;
        needed = 1;
    } else if (name == "call") {
        command->command = Command::Call;
        needed = 2;
    } else if (name == "ieee") {
        command->command = Command::Ieee;
        needed = 2;
    } else {
        *error = "unknown command '" + Shown(name) + "' (test, list, cable, call or ieee)";
        return false;
    }
    const char* arguments = command->command == Command::Test    ? "NIC and ID"
                            : command->command == Command::Call  ? "NIC and NAME"
                            : command->command == Command::Ieee  ? "NIC and TYPE"
                                                                 : "NIC";
    for (int i = 0; i < needed; ++i) {
        if (2 + i >= argc || std::strncmp(argv[2 + i], "--", 2) == 0) {
            *error = name + " needs " + arguments;
            return false;
        }
    }
    if (needed >= 1) {
        // A row past what 32 bits hold is out of range like any other row
        // the machine does not have: the range is named once it is loaded.
        const Number nic = ParseNumber(argv[2], &command->nic);
        if (nic == Number::TooLarge) {
            command->nic = 0;
            command->nic_text = Shown(argv[2]);
        } else if (!ParseArgument("NIC", argv[2], &command->nic, error)) {
            return false;
        } else {
            command->nic_text = std::to_string(command->nic);
        }
    }
    if (needed == 2) {
        const Number id = ParseNumber(argv[3], &command->test_id);
        if (command->command == Command::Call) {
            command->call = FindCall(argv[3]);
            if (command->call == nullptr) {
                *error = "unknown call '" + Shown(argv[3]) + "'; the calls are " + CallNames();
                return false;
            }
        } else if (command->command == Command::Test && (id == Number::TooLarge ||
                                                         (id == Number::Ok && !IsKnownTestId(command->test_id)))) {
            *error = "test ID " + (id == Number::Ok ? std::to_string(command->test_id) : Shown(argv[3])) +
                     " is unknown: the test ids are 1 to 6, 8 and 11 to " + std::to_string(kHighestTestId) +
                     " (list shows each adapter's)";
            return false;
        } else if (command->command == Command::Ieee && id == Number::TooLarge) {
            *error = "TYPE " + Shown(argv[3]) + " is unknown: " + IeeeTypesText();
            return false;
        } else if (!ParseArgument(command->command == Command::Ieee ? "TYPE" : "test ID", argv[3], &command->test_id,
                                  error)) {
            return false;
        } else if (command->command == Command::Ieee && (command->test_id == 0 || command->test_id > kLastIeeeType)) {
            *error = "TYPE " + std::to_string(command->test_id) + " is unknown: " + IeeeTypesText();
            return false;
        }
    }
    for (int next = 2 + needed; next < argc; next += 2) {
        const std::string option = argv[next];
        if (option.compare(0, 2, "--") != 0) {
            *error = "unexpected argument '" + Shown(option) + "'";
            return false;
        }
        if (option == "--progress") {
            // The runs that show their progress: a test, a cable test, a
            // call. A list runs none, and an IEEE mode says it is held.
            if (command->command == Command::List || command->command == Command::Ieee) {
                *error = std::string("--progress applies only to test, cable and call");
                return false;
            }
            if (command->progress) {
                *error = option + " is given more than once";
                return false;
            }
            command->progress = true;
            --next;  // takes no value
            continue;
        }
        const bool flags = option == "--flags";
        const bool counts = option == "--counts";
        const bool pattern = option == "--pattern";
        if (!flags && !counts && !pattern) {
            *error = "unknown option '" + Shown(option) + "' (--flags, --progress, --counts for test 8, --pattern for ieee)";
            return false;
        }
        if (counts && !(command->command == Command::Test && command->test_id == kExternalLoopbackTest)) {
            *error = "--counts applies only to test 8 (the external loopback test)";
            return false;
        }
        if (pattern && command->command != Command::Ieee) {
            *error = "--pattern applies only to ieee";
            return false;
        }
        if (next + 1 >= argc) {
            *error = option + " needs a value";
            return false;
        }
        // Which of two values was meant is not for the runner to guess.
        bool& seen = flags ? command->have_flags : counts ? command->have_counts : command->have_pattern;
        if (seen) {
            *error = option + " is given more than once";
            return false;
        }
        seen = true;
        if (flags && !ParseArgument("--flags", argv[next + 1], &command->init_flags, error)) return false;
        if (counts && !ParseList("--counts", argv[next + 1], command->counts.Packets, 1, kExternalLoopbackSpeeds, error)) {
            return false;
        }
        if (counts && std::all_of(std::begin(command->counts.Packets), std::end(command->counts.Packets),
                                  [](uint32_t packets) { return packets == 0; })) {
            *error = "--counts '" + Shown(argv[next + 1]) + "' sends no frame: 0 skips a speed, so at least one "
                     "count must be above 0";
            return false;
        }
        if (pattern && !ParseList("--pattern", argv[next + 1], command->pattern, 2, 2, error)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- machine

// Whether the machine's state directory can keep what a test writes: one
// that cannot be made (HOME a regular file, a parent the user may not write)
// or written is refused before any adapter is opened, since every NVM or
// flash write of the test would fail there and be reported as the part's
// failure.
bool StateUsable(const sim::Machine& machine, std::string* error) {
    if (machine.state_directory.empty()) return true;
    std::string why = machine.StateUnusable();
    if (why.empty() && access(machine.state_directory.c_str(), W_OK | X_OK) != 0) why = std::strerror(errno);
    if (why.empty()) return true;
    *error = "state directory " + machine.state_directory + " cannot be used (" + why +
             "): nothing a test writes to an NVM or a flash could be kept";
    return false;
}

// The machine named by VEK_SIM_MACHINE (the built-in one by default), with a
// state directory of its own (the machine's usual one with ".dakt" added): a
// test that writes the NVM never changes what ostrel shows on the same machine.
// The debug log goes straight to standard output.
sim::Machine* SelectMachine() {
    const char* description = std::getenv("VEK_SIM_MACHINE");
    if (description == nullptr || description[0] == '\0') description = "default";
    static sim::Machine machine;
    std::string error;
    if (machine.LoadDescriptionFile(description, &error)) {
        machine.state_directory += ".dakt";
        // A Ctrl-C while another run holds the machine's state ends the wait.
        if (machine.OpenState(true, &error, &g_interrupts) && StateUsable(machine, &error)) {
            machine.vfs.MakeSpecial(kDebugLog, std::make_shared<LogToOutput>(), false);
            machine.Install();
            sim::ReportVirtualTimeWhenAsked(machine);
            return &machine;
        }
    }
    if (g_interrupts == 0) std::fprintf(stderr, "%s: simulated machine: %s\n", g_program, error.c_str());
    return nullptr;
}

std::string Hex(VEK_STATUS status) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", status);
    return text;
}

std::string StatusText(VEK_STATUS status) {
    const char* text = VekGetStatusCodeDescription(status);
    return text != nullptr ? text : "";
}

// Whether the node's family filled any test slot: the reduced 100-gigabit
// variant and the programmable adapter have no diagnostics of their own.
bool HasDiagnostics(DAKT_ADAPTER_NODE* node) {
    for (uint32_t slot = 3; slot < 3 + DAKT_TEST_SLOT_COUNT; ++slot) {
        if (DaktIsSlotFilled(node, slot)) return true;
    }
    return false;
}

// The IEEE mode is set up: from now on a Ctrl-C ends it.
void IeeeModeHeld(void* context) {
    const CommandLine& command = *static_cast<const CommandLine*>(context);
    g_holding_mode = 1;
    g_out.Line("IEEE test mode " + std::to_string(command.test_id) + " on NIC " + command.nic_text +
               ": Ctrl-C ends it");
    std::fflush(stdout);
}

// Runs the command's test on the opened node and answers its status.
VEK_STATUS RunOnNode(const CommandLine& command, DAKT_ADAPTER_NODE* node) {
    if ((command.command == Command::Test || command.command == Command::Cable) && !HasDiagnostics(node)) {
        const VEK_DEVICE& device = node->DeviceInformation;
        char line[128];
        std::snprintf(line, sizeof(line), "NIC %u (%04X:%04X) has no diagnostics: its family runs no test",
                      command.nic, device.VendorId, device.DeviceId);
        g_out.Line(line);
        return NotSupportedOnAdapter();
    }
    if (command.command == Command::Cable && node->DaktFuncGetCableQuality == nullptr) {
        // The family measures no cable on this part (its PHY has no engine the
        // family drives): say so instead of the empty slot's "Not Implemented".
        const VEK_DEVICE& device = node->DeviceInformation;
        char line[128];
        std::snprintf(line, sizeof(line), "NIC %u (%04X:%04X) has no cable test: its family measures no cable on this part",
                      command.nic, device.VendorId, device.DeviceId);
        g_out.Line(line);
        return NotSupportedOnAdapter();
    }
    char message[kMessageBytes + 1] = {};
    uint32_t quality = 0;
    DAKT_CABLE_QUALITY record = {};
    VEK_STATUS status = VEK_SUCCESS;
    switch (command.command) {
    case Command::Call:
        if (command.call->module != kAnyModule && VekGetDeviceModuleIndex(DaktGetAdapterLocation(node)) != command.call->module) {
            g_out.Line(std::string(command.call->name) + " runs on the " + FamilyName(command.call->module) +
                       " family's adapters only");
            return NotSupportedOnAdapter();
        }
        status = command.call->run(node, &g_stop);
        break;
    case Command::Cable: status = DaktGetCableQuality(node, &quality, &record); break;
    case Command::Ieee: {
        // The mode is held only once the adapter has set it up: a type the
        // adapter has no mode for answers at once, with its status.
        IEEE_TEST_PARAMETERS record = {};
        record.PatternWord[0] = command.pattern[0];
        record.PatternWord[1] = command.pattern[1];
        status = _IeeeHoldTestMode(node, command.test_id, &record, !command.have_pattern, &g_stop, IeeeModeHeld,
                                   const_cast<CommandLine*>(&command));
        if (g_holding_mode == 0) {
            g_out.Line("IEEE test mode " + std::to_string(command.test_id) + " was not started on NIC " +
                       command.nic_text);
        }
        break;
    }
    case Command::Test: {
        // The TDR verdict and the external loopback's failure line come back
        // in the message. The external loopback always gets its counts: the
        // default at every speed, so that it runs each its family runs.
        const bool external = command.test_id == kExternalLoopbackTest;
        DAKT_EXTERNAL_LOOPBACK_COUNTS counts = command.counts;
        if (external && !command.have_counts) {
            for (uint32_t& packets : counts.Packets) packets = kDefaultExternalLoopbackPackets;
        }
        status = DaktPerformDiagnosticTest(node, ShowProgress, kProgressIntervalMs, command.test_id, &g_stop,
                                           external ? &counts : nullptr,
                                           command.test_id == kTdrTest || external ? message : nullptr);
        break;
    }
    case Command::List: break;
    }
    if (command.command == Command::Cable) PrintCable(quality, record);
    if (message[0] != '\0') g_out.Line(message);
    return status;
}

}  // namespace

int RunDaktMain(int argc, char** argv) {
    CommandLine command;
    std::string error;
    if (!ParseCommandLine(argc, argv, &command, &error)) return BadInput(error);
    if (command.help) {
        PrintUsage(stdout);
        return 0;
    }
    // From the start: a Ctrl-C while the machine loads or the adapter opens
    // is kept, and no test starts after it.
    if (command.command != Command::List) CatchInterrupt();

    g_loading_machine = 1;
    sim::Machine* machine = SelectMachine();
    g_loading_machine = 0;
    if (machine == nullptr && g_interrupts > 0) {
        // Stopped before any adapter was opened: nothing to put back.
        g_out.Line("stopped by Ctrl-C while waiting for another run to let go of the machine's state");
        g_out.Line("status " + Hex(kOperatorTermination) + " Operator termination");
        std::fflush(stdout);
        return kExitStopped;
    }
    if (machine == nullptr) return kExitUsage;
    VEK_STATUS status = VekInitializeOs();
    if (status != VEK_SUCCESS) {
        std::fprintf(stderr, "%s: the libraries did not start (0x%08X)\n", g_program, status);
        return kExitFailed;
    }
    DAKT_ADAPTER_NODE* list = nullptr;
    DaktGenerateAdapterList(DAKT_LIST_SUPPORTED_DEVICES, 0, &list);
    const uint32_t count = DaktGetAdapterCount(list);
    if (command.command == Command::List) {
        for (uint32_t row = 1; row <= count; ++row) PrintNode(row, DaktGetAdapterNode(list, row - 1), command.init_flags);
        DaktFreeAdapterList(&list);
        std::fflush(stdout);
        VekExitOs();
        return 0;
    }
    DAKT_ADAPTER_NODE* node = command.nic >= 1 ? DaktGetAdapterNode(list, command.nic - 1) : nullptr;
    if (node == nullptr) {
        DaktFreeAdapterList(&list);
        VekExitOs();
        // A refused run leaves no state directory of its own making behind.
        machine->RemoveStateIfUnused();
        return BadInput(count == 0 ? "this machine has no adapter the diagnostics support"
                                   : "NIC " + command.nic_text + " is out of range: this machine has NIC 1 to " +
                                         std::to_string(count));
    }
    const auto start = std::chrono::steady_clock::now();
    status = DaktInitializeAdapter(command.init_flags, node);
    bool stopped = false;
    if (status == VEK_SUCCESS) {
        g_progress_node = node;
        StartProgress(command.command == Command::Test
                          ? "test " + std::to_string(command.test_id) + " (" + TestName(command.test_id) + ")"
                          : std::string(CommandName(command.command)),
                      start, command.progress || isatty(STDERR_FILENO) == 1);
        VekSetDebugPrintMask(kShownLines);
        // A Ctrl-C before the test: it is not started.
        const VEK_STATUS result = g_interrupts == 0 ? RunOnNode(command, node) : VEK_SUCCESS;
        VekSetDebugPrintMask(0);
        StopProgress();
        g_progress_node = nullptr;
        stopped = g_interrupts > 0 && command.command != Command::Ieee;
        if (stopped) {
            // The test ended at a check of its stop flag, and what it answered
            // then is not a verdict on the adapter.
            std::string line = "stopped by Ctrl-C after " + std::to_string(static_cast<int>(SecondsSince(start))) + " s" +
                               FramesAtStop(node);
            if (result != VEK_SUCCESS) line += " (the test answered " + Hex(result) + " " + StatusText(result) + ")";
            g_out.Line(line);
            status = VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x6004, "Operator termination");
        } else {
            status = result;
        }
    } else {
        g_out.Line("The adapter could not be initialised");
    }
    DaktFreeAdapterList(&list);
    g_out.Line("status " + Hex(status) + " " + StatusText(status));
    std::fflush(stdout);
    VekExitOs();
    return stopped ? kExitStopped : status == VEK_SUCCESS ? 0 : kExitFailed;
}
