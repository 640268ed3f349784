// Time, timers, the thread shim, shell helpers, bounded copies and small queries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim_kwmodule.h"
#include "test_support.h"
#include "vek_os.h"
#include "vek_oscalls.h"

using testing_support::ScopedMachine;

// The simulated clock counts nanoseconds, so 5,000,000 microseconds must advance it by at least
// 5,000,000,000, with 100,000 ns of slack for the calls around the delay. The test finishes
// without really waiting.
TEST(Time, DelaysRunOnVirtualTimeInBothModes) {
    ScopedMachine machine("kw-module absent\n");
    uint64_t before = machine->clock.Now();
    VekDelayMicroseconds(5000000);
    uint64_t waited = machine->clock.Now() - before;
    EXPECT_GE(waited, 5000000000ull);
    EXPECT_LT(waited, 5000100000ull);

    before = machine->clock.Now();
    VekDelayMilliseconds(0);
    EXPECT_LT(machine->clock.Now() - before, 100000ull);

    // In kernel-module mode the module waits.
    Global_OsVariables.KwDriverDescriptor = -1;
    // The order matters: the module is loaded first, because the device node is made from its
    // major number, and the connect call then needs that node.
    machine->module->Load();
    machine->module->MakeDeviceNode(machine->module->major, 0600);
    ASSERT_EQ(_VekConnectKwDriver(), 0u);
    Global_OsVariables.KernelDriverMode = TRUE;
    // Requests made while connecting are dropped here, so the count below covers the delay alone:
    // 3 ms shows up as three requests.
    machine->module->requests.clear();
    before = machine->clock.Now();
    VekDelayMilliseconds(3);
    EXPECT_GE(machine->clock.Now() - before, 3000000ull);
    EXPECT_EQ(machine->module->requests.size(), 3u);
}

// The simulated counter runs at 1,000,000 stamps per millisecond, which is 1,000 per microsecond.
// The measuring itself takes virtual time, so a second call that barely moves the clock must have
// answered from a stored result.
TEST(Time, StampsPerMillisecondAreMeasuredOnce) {
    ScopedMachine machine;
    EXPECT_EQ(VekGetTimeStampsPerMillisecond(), 1000000u);
    uint64_t before = machine->clock.Now();
    EXPECT_EQ(VekGetTimeStampsPerMillisecond(), 1000000u);
    EXPECT_LT(machine->clock.Now() - before, 1000000ull);  // no second measurement

    // Per microsecond the same, measured over 100 ms once.
    before = machine->clock.Now();
    EXPECT_EQ(VekGetTimeStampsPerMicrosecond(), 1000u);
    EXPECT_GE(machine->clock.Now() - before, 100000000ull);
    before = machine->clock.Now();
    EXPECT_EQ(VekGetTimeStampsPerMicrosecond(), 1000u);
    EXPECT_LT(machine->clock.Now() - before, 1000000ull);
}

namespace {

// Shared by the timer tests through Tick. Only a test that resets the count first can rely on its
// value.
int g_ticks;
void* g_tick_context;
void Tick(void* context) {
    ++g_ticks;
    g_tick_context = context;
}

}  // namespace

TEST(Timer, TwoSlotsAndTheAlarmServesTheFirst) {
    g_ticks = 0;
    g_tick_context = nullptr;
    ScopedMachine machine;
    uint32_t period = 500, first = 99, second = 99, third = 99;
    int context = 0;
    ASSERT_EQ(VekRegisterTimerCallback(Tick, &period, &context, &first), 0u);
    EXPECT_EQ(first, 0u);
    ASSERT_EQ(VekRegisterTimerCallback(Tick, &period, nullptr, &second), 0u);
    EXPECT_EQ(second, 1u);
    // Both slots are taken, so a third registration is refused with the same status that an
    // unknown id gets on unregistering below.
    EXPECT_EQ(VekRegisterTimerCallback(Tick, &period, nullptr, &third), 0xC86A800Cu);
    // A null callback gives 1 although the slots are still full, so the argument is judged before
    // a free slot is looked for.
    EXPECT_EQ(VekRegisterTimerCallback(nullptr, &period, nullptr, &third), 1u);

    // With a 500 ms period, alarms fall at 500, 1000 and 1500 ms. Three ticks, not six, show that
    // the second slot's callback never ran, and the recorded context is the one registered with
    // the first slot.
    machine->clock.Advance(1600ull * 1000 * 1000);  // 1.6 s: three alarms
    EXPECT_EQ(g_ticks, 3);
    EXPECT_EQ(g_tick_context, &context);

    EXPECT_EQ(VekUnregisterTimerCallback(7), 0xC86A800Cu);
    EXPECT_EQ(VekUnregisterTimerCallback(first), 0u);
    // The interval timer stops with the first slot, even though the second is still registered.
    // Ten more periods then pass without a tick.
    EXPECT_FALSE(machine->clock.TimerArmed());
    int ticks = g_ticks;
    machine->clock.Advance(5000ull * 1000 * 1000);
    EXPECT_EQ(g_ticks, ticks);
    // An alarm still on its way meets a handler that runs nothing and does
    // not end the process.
    ASSERT_EQ(VEK_OS.RaiseSignal(SIGALRM), 0);
    EXPECT_EQ(g_ticks, ticks);
}

// Unregistering spends virtual time before it returns, so that a callback already started can
// finish. In these cases the wait is the part of the period beyond whole seconds plus 11 ms: 1500
// gives 500 + 11, 1000 gives 0 + 11 and 250 gives 250 + 11.
TEST(Timer, UnregisterWaitsForACallbackUnderWay) {
    struct Case {
        uint32_t period;
        uint64_t wait_ms;
    } cases[] = {{1500, 511}, {1000, 11}, {250, 261}};
    for (const auto& c : cases) {
        ScopedMachine machine;
        uint32_t period = c.period, id = 0;
        ASSERT_EQ(VekRegisterTimerCallback(Tick, &period, nullptr, &id), 0u);
        uint64_t before = machine->clock.Now();
        ASSERT_EQ(VekUnregisterTimerCallback(id), 0u);
        uint64_t waited_ms = (machine->clock.Now() - before) / 1000000;
        EXPECT_EQ(waited_ms, c.wait_ms) << c.period;
        // Slot 0 is emptied by hand so that the next period starts from an unused slot.
        Global_OsVariables.Timers[0] = {};
    }
}

namespace {

// The timer hook is a plain function pointer and cannot capture anything, so the machine, the
// original call and the observed handler travel through these globals.
sim::Machine* g_timer_machine;
int (*g_set_timer)(int, const struct itimerval*, struct itimerval*);
void (*g_handler_at_start)(int);

// Stands in for the timer call: it notes which alarm handler is installed at that moment, then
// forwards to the original so that registration proceeds as usual.
int NoteHandlerAtStart(int which, const struct itimerval* value, struct itimerval* old) {
    g_handler_at_start = g_timer_machine->alarm_handler;
    return g_set_timer(which, value, old);
}

}  // namespace

// The alarm handler is in place before the timer starts: an alarm between
// the two would meet the signal's default action and end the process.
TEST(Timer, TheHandlerIsInPlaceWhenTheTimerStarts) {
    ScopedMachine machine;
    g_timer_machine = &*machine;
    // The original must be saved before the hook replaces it, because the hook forwards through
    // this pointer.
    g_set_timer = VEK_OS.SetIntervalTimer;
    g_handler_at_start = nullptr;
    VEK_OS.SetIntervalTimer = NoteHandlerAtStart;
    uint32_t period = 1, id = 99;
    ASSERT_EQ(VekRegisterTimerCallback(Tick, &period, nullptr, &id), 0u);
    // Putting the original back before unregistering keeps the recorded handler as it was when the
    // timer started.
    VEK_OS.SetIntervalTimer = g_set_timer;
    EXPECT_EQ(g_handler_at_start, &_VekOsSpecBeginTimerCallbackLoop);
    EXPECT_EQ(VekUnregisterTimerCallback(id), 0u);
}

TEST(Timer, FailingTimerFreesTheSlot) {
    ScopedMachine machine;
    // The injected failure hits one call only. The first registration therefore fails with 1, and
    // the second succeeds with id 0; had the failed attempt kept its slot, the id would be 1.
    machine->fail_next["SetIntervalTimer"] = EINVAL;
    uint32_t period = 100, id = 0;
    EXPECT_EQ(VekRegisterTimerCallback(Tick, &period, nullptr, &id), 1u);
    EXPECT_EQ(VekRegisterTimerCallback(Tick, &period, nullptr, &id), 0u);
    EXPECT_EQ(id, 0u);
}

namespace {

void Work(void* context) { *static_cast<int*>(context) += 1; }

}  // namespace

// Creating a thread runs the function to its end inside the call, so the result can be checked
// without any join and the thread already counts as not running.
TEST(Threads, TheShimRunsTheWorkBeforeReturning) {
    VEK_THREAD thread = {};
    int done = 0;
    // A missing function or a missing thread record is refused with 1 before any work is done,
    // which is why the counter is still 0 afterwards.
    EXPECT_EQ(VekCreateThread(nullptr, &done, &thread), 1u);
    EXPECT_EQ(VekCreateThread(Work, &done, nullptr), 1u);
    EXPECT_EQ(done, 0);
    ASSERT_EQ(VekCreateThread(Work, &done, &thread), 0u);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(VekIsThreadRunning(&thread));
    EXPECT_FALSE(VekIsThreadRunning(nullptr));
    EXPECT_EQ(VekMarkThreadFinished(nullptr), 1u);
}

// The mutex is of the error-checking kind: a second lock by its owner returns EDEADLK instead of
// blocking forever, and unlocking it when it is not held returns EPERM.
TEST(Mutex, NestedLockByTheSameThreadIsRefused) {
    VEK_MUTEX mutex;
    VekInitializeMutex(&mutex);
    VekAcquireMutex(&mutex);
    EXPECT_EQ(pthread_mutex_lock(&mutex), EDEADLK);
    VekReleaseMutex(&mutex);
    EXPECT_EQ(pthread_mutex_unlock(&mutex), EPERM);
    VekDestroyMutex(&mutex);
}

TEST(Strings, BoundedCopies) {
    char destination[10] = "abc";
    // The size is that of the whole buffer, not of the room left: 10 bytes minus "abc" and the
    // terminator leave space for six of the ten characters.
    EXPECT_EQ(VekStringConcatenateSafe(destination, sizeof(destination), "0123456789", 10), destination);
    EXPECT_STREQ(destination, "abc012345");
    EXPECT_EQ(VekStringConcatenateSafe(destination, sizeof(destination), "x", 1), destination);
    EXPECT_STREQ(destination, "abc012345");  // already full
    // A zero size or a zero count is refused with null, whereas a full buffer above is returned
    // unchanged.
    EXPECT_EQ(VekStringConcatenateSafe(destination, 0, "x", 1), nullptr);
    EXPECT_EQ(VekStringConcatenateSafe(destination, sizeof(destination), "x", 0), nullptr);

    char copy[5];
    // The fill leaves no zero byte in the buffer, so the terminator found afterwards must come
    // from the copy.
    std::memset(copy, 'z', sizeof(copy));
    EXPECT_EQ(VekStringCopySafe(copy, sizeof(copy), "abcdefgh", 8), copy);
    EXPECT_STREQ(copy, "abcd");  // always terminated
    // The count of 8 is only an upper limit; copying stops at the end of the two-character source.
    EXPECT_EQ(VekStringCopySafe(copy, sizeof(copy), "ab", 8), copy);
    EXPECT_STREQ(copy, "ab");
    EXPECT_EQ(VekStringCopySafe(nullptr, 5, "ab", 2), nullptr);

    char small[4] = {};
    // The raw copy is cut to the smaller size, 4 of 6 bytes, and adds no terminator, so the check
    // builds its string with an explicit length.
    VekMemoryCopySafe(small, sizeof(small), "abcdef", 6);
    EXPECT_EQ(std::string(small, 4), "abcd");

    char printed[6];
    // The return value is the length of the full text, "12-345" with 6 characters, although only
    // five of them and the terminator fit. A result equal to or above the buffer size thus means
    // truncation.
    EXPECT_EQ(VekPrintStringFormatted(printed, sizeof(printed), "%d-%d", 12, 345), 6);
    EXPECT_STREQ(printed, "12-34");
    EXPECT_EQ(VekPrintStringFormatted(nullptr, 4, "x"), -1);
    int scanned = 0;
    EXPECT_EQ(VekScanFormattedString("42", "%d", &scanned), 1);
    EXPECT_EQ(scanned, 42);
    EXPECT_EQ(VekScanFormattedString(nullptr, "%d", &scanned), -1);
    // A null stream gives 0, unlike the null string above, which gives -1.
    EXPECT_EQ(VekFileScanFormattedString(nullptr, "%d", &scanned), 0);
}

TEST(Strings, TokensAndEnvironmentVariables) {
    // The text must be a writable array that outlives the calls: tokens are cut in place, and a
    // null first argument continues from the remembered position.
    char text[] = "10.2.33.4";
    EXPECT_STREQ(VekStringTokenize(text, "."), "10");
    EXPECT_STREQ(VekStringTokenize(nullptr, "."), "2");
    EXPECT_STREQ(VekStringTokenize(nullptr, "."), "33");
    EXPECT_STREQ(VekStringTokenize(nullptr, "."), "4");
    EXPECT_EQ(VekStringTokenize(nullptr, "."), nullptr);

    ScopedMachine machine;
    setenv("OSTREL_TEST_VARIABLE", "seven", 1);
    char buffer[6];
    std::memset(buffer, 'z', sizeof(buffer));
    // "seven" needs five characters and a terminator, so six bytes are just enough for the copy.
    EXPECT_STREQ(VekGetEnvironmentVariable("OSTREL_TEST_VARIABLE", buffer, sizeof(buffer)), "seven");
    EXPECT_STREQ(buffer, "seven");
    // A value as long as the buffer is answered but not copied.
    char short_buffer[5];
    std::memset(short_buffer, 'z', sizeof(short_buffer));
    EXPECT_STREQ(VekGetEnvironmentVariable("OSTREL_TEST_VARIABLE", short_buffer, sizeof(short_buffer)), "seven");
    // The fill pattern is intact, so nothing was written, not even a shortened value. A caller
    // must use the returned pointer rather than rely on its buffer.
    EXPECT_EQ(std::string(short_buffer, 5), "zzzzz");
    unsetenv("OSTREL_TEST_VARIABLE");
    EXPECT_EQ(VekGetEnvironmentVariable("OSTREL_TEST_VARIABLE", buffer, sizeof(buffer)), nullptr);
    EXPECT_EQ(VekGetEnvironmentVariable(nullptr, buffer, sizeof(buffer)), nullptr);
}

TEST(Files, OpenFileRefusesDirectoriesAndCreatesMissingFiles) {
    ScopedMachine machine;
    EXPECT_EQ(VekOpenFile("/var/log", "r"), nullptr);
    FILE* created = VekOpenFile("/var/log/new.txt", "a");
    ASSERT_NE(created, nullptr);
    std::fputs("hello\n", created);
    // Closing comes before reading the file back, so that buffered text has reached the simulated
    // file system.
    VekCloseFile(created);
    EXPECT_EQ(machine->vfs.ReadFile("/var/log/new.txt"), "hello\n");
    // Only the file itself is created when missing; an absent parent directory still makes the
    // open fail.
    EXPECT_EQ(VekOpenFile("/no/such/dir/file", "r"), nullptr);
}

TEST(Files, LogFilesDoNotFollowLinks) {
    ScopedMachine machine;
    machine->vfs.WriteFile("/etc/shadow", "secret\n");
    // The log is opened below by a bare name, so this case depends on /root being the directory
    // where such a name is looked up. The target's content is compared afterwards to show it was
    // neither truncated nor extended.
    machine->vfs.MakeLink("/root/DOROD.LOG", "/etc/shadow");
    EXPECT_EQ(_VekOpenLogFileNoFollow("DOROD.LOG"), nullptr);
    EXPECT_EQ(machine->vfs.ReadFile("/etc/shadow"), "secret\n");
    FILE* log = _VekOpenLogFileNoFollow("/var/log/kwlinux.log");
    ASSERT_NE(log, nullptr);
    std::fputs("line\n", log);
    VekCloseFile(log);
    EXPECT_EQ(machine->vfs.ReadFile("/var/log/kwlinux.log"), "line\n");
}

TEST(Shell, SilentCommandsAndScannedResponses) {
    ScopedMachine machine;
    // Returning false means the handler does not know the command; "silent" below falls through
    // this way and yields no text to scan.
    machine->commands.AddHandler([](const std::string& command, sim::CommandRunner::Result& result) {
        if (command == "answer") result.output = "7 seven\n";
        else if (command == "fail") result.exit_status = 3;
        else return false;
        return true;
    });
    // Any failing exit is reported as the status the caller passed in; the command's own exit code
    // 3 is not handed on.
    EXPECT_EQ(_VekSilentCommand("fail", 0xC86A8017u), 0xC86A8017u);
    EXPECT_EQ(_VekSilentCommand("answer", 0xC86A8017u), 0u);
    EXPECT_EQ(_VekSilentCommand(nullptr, 0xC86A8017u), 1u);
    EXPECT_EQ(machine->commands.log.back(), "answer");  // redirection suffix stripped

    int number = 0;
    char word[16] = {};
    EXPECT_EQ(_VekScanResponseOfCommand("answer", 5, "%d %15s", &number, word), 0u);
    EXPECT_EQ(number, 7);
    EXPECT_STREQ(word, "seven");
    EXPECT_EQ(_VekScanResponseOfCommand("silent", 5, "%d", &number), 5u);
    EXPECT_EQ(_VekScanResponseOfCommand(nullptr, 5, "%d", &number), 1u);
    // A pipe that cannot be opened gives the same caller-chosen status as output that does not
    // match the format.
    machine->fail_next["POpen"] = EMFILE;
    EXPECT_EQ(_VekScanResponseOfCommand("answer", 5, "%d", &number), 5u);

    EXPECT_STREQ(_VekGetCurrentShell(), "/bin/sh");
    machine->commands.AddHandler([](const std::string& command, sim::CommandRunner::Result& result) {
        if (command != "echo $0") return false;
        // The leading dash is how a login shell names itself. The dash and the newline are removed
        // and "/bin/" is put in front, giving "/bin/tcsh".
        result.output = "-tcsh\n";
        return true;
    });
    EXPECT_STREQ(_VekGetCurrentShell(), "/bin/tcsh");
    machine->commands.log.clear();
    machine->commands.AddHandler([](const std::string& command_line, sim::CommandRunner::Result&) {
        return command_line == "tcsh-check" ? true : false;
    });
    // The C shell form of the redirection is stripped as well, so handlers and the log see the
    // bare command.
    VEK_OS.System("tcsh-check > & /dev/null");
    EXPECT_EQ(machine->commands.log.back(), "tcsh-check");
}

TEST(Shell, RebootAndClearRunTheirCommands) {
    ScopedMachine machine;
    machine->commands.log.clear();
    EXPECT_EQ(VekRebootSystem(), 0u);
    EXPECT_EQ(VekClearScreenCommand(), 0u);
    // The whole log is compared, so any extra command run by either call would fail the test.
    EXPECT_EQ(machine->commands.log, (std::vector<std::string>{"reboot", "clear"}));
    EXPECT_EQ(_VekShowSystemLog(), 0u);
    EXPECT_EQ(machine->commands.log.back(), "tail -f /var/log/messages");
}

// A thread's body: running while its function runs, finished after.
TEST(Threads, TheEntryMarksTheThreadRunningAroundItsFunction) {
    // Static storage is needed because the thread's function is a lambda without captures, which
    // can reach only statics and its argument.
    static VEK_THREAD thread;
    static BOOLEAN running_inside;
    static void* context_seen;
    thread = {};
    thread.Context = &thread.Reserved;
    thread.Function = [](void* context) {
        running_inside = thread.Running;
        context_seen = context;
    };
    running_inside = FALSE;
    // The entry is called directly on the test's own thread, so the flag can be read inside and
    // after the function without a race.
    _VekOsSpecThreadEntry(&thread);
    EXPECT_TRUE(running_inside);
    EXPECT_EQ(context_seen, &thread.Reserved);
    EXPECT_FALSE(thread.Running);
    // Without a function the thread is not marked at all.
    thread.Function = nullptr;
    _VekOsSpecThreadEntry(&thread);
    EXPECT_FALSE(thread.Running);
    _VekOsSpecThreadEntry(nullptr);
}

// What a command run through the real shell writes to the process's
// standard output and standard error while `run` runs.
struct ShellOutput {
    std::string out, err;
};
// Swaps descriptors 1 and 2 for temporary files while the function runs. Redirection has to happen
// at descriptor level because child processes inherit descriptors, not the C library's streams.
template <typename Run>
ShellOutput CaptureRealShell(Run run) {
    // Text still buffered from earlier would otherwise be flushed into the temporary files and
    // counted as the command's output.
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* files[2] = {std::tmpfile(), std::tmpfile()};
    int saved[2] = {dup(1), dup(2)};
    dup2(fileno(files[0]), 1);
    dup2(fileno(files[1]), 2);
    run();
    // The second flush happens while the descriptors still point at the files; after the restore,
    // buffered text would go to the real output and be missed.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved[0], 1);
    dup2(saved[1], 2);
    ShellOutput output;
    std::string* texts[2] = {&output.out, &output.err};
    for (int i = 0; i < 2; ++i) {
        close(saved[i]);
        // The duplicated descriptor shares its file position with the stream, so after the writes
        // the position is at the end and reading must start over.
        std::rewind(files[i]);
        char buffer[512];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof(buffer), files[i])) > 0) texts[i]->append(buffer, got);
        std::fclose(files[i]);
    }
    return output;
}

// The real shell, not the simulated runner: a command the shell cannot find
// at the head of a pipeline makes the shell complain on standard error,
// which a redirection after the pipeline's last command would let through.
TEST(Shell, TheRealShellsComplaintsAboutAnyCommandOfAPipelineStayQuiet) {
    VekOsCallsRestoreDefaults();
    // Stops the test unless the real system call wrapper is back in the table; with a simulated
    // one the checks would say nothing about the shell.
    ASSERT_EQ(Global_VekOsCalls.System, Global_VekLinuxOsCalls.System);
    const char* missing = "ostrel-no-such-command-5b1d";
    // The missing command feeds grep nothing, so grep finds no match and the pipeline fails, which
    // must surface as the caller's status.
    std::string failing = std::string(missing) + " | grep -q kwlinux";
    VEK_STATUS status = 0;
    ShellOutput output = CaptureRealShell([&] { status = _VekSilentCommand(failing.c_str(), 0xC86A8017u); });
    EXPECT_EQ(status, 0xC86A8017u);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(output.out, "");

    // Here grep matches and prints the line, so the empty standard output shows that successful
    // commands are silenced too.
    output = CaptureRealShell([&] { status = _VekSilentCommand("echo kwlinux | grep kwlinux", 0xC86A8017u); });
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(output.out, "");

    // A read pipe keeps what it reads and loses the errors.
    int number = 0;
    // The unknown command stands at both ends: echo still delivers 61, and the final failure does
    // not spoil the status, because a successful scan decides the result.
    std::string reading = std::string(missing) + " | echo 61 && " + missing;
    output = CaptureRealShell([&] { status = _VekScanResponseOfCommand(reading.c_str(), 5, "%d", &number); });
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(number, 61);
    EXPECT_EQ(output.err, "");
}

// The inputs are Linux errno values. EFAULT (14) returns the status supplied by the caller, EINVAL
// (22) gives 1, and values without a case of their own, such as EIO (5) and even 0, share one
// general status.
TEST(Queries, ErrnoMapping) {
    struct Case {
        int error_number;
        VEK_STATUS status;
    } cases[] = {{1, 0xC86A2035}, {13, 0xC86A2035}, {3, 0xC86A0003}, {9, 0xC86A2016}, {25, 0xC86A2016},
                 {11, 0xC86A2045}, {16, 0xC86A2045}, {12, 0xC86A0002}, {14, 0xABCD}, {22, 1},
                 {0, 0xC86A4009},  {5, 0xC86A4009}};
    for (const auto& c : cases) EXPECT_EQ(_VekOsSpecErrnoToStatus(c.error_number, 0xABCD), c.status) << c.error_number;
}

TEST(Queries, SmallAnswers) {
    // A machine reporting zero processors is answered with 1, so callers can divide by the count
    // or loop over it.
    ScopedMachine machine("processors 0\n");
    EXPECT_EQ(VekGetNumberOfProcessors(), 1u);
    uint32_t capabilities = 0;
    EXPECT_EQ(VekGetDebugPrintCapabilities(&capabilities), 0u);
    EXPECT_EQ(capabilities, 0x1Bu);
    EXPECT_EQ(VekGetMaximumContiguousAllocationSize(), 0x20000u);
    EXPECT_TRUE(VekIsPortIoSupported());
}

TEST(Queries, EfiAcpiAddress) {
    ScopedMachine machine;
    EXPECT_EQ(_VekOsSpecGetEfiAcpi20Address(), 0u);
    machine->vfs.WriteFile("/sys/firmware/efi/systab", "ACPI20=0x7ff7e014\nSMBIOS=0x7f9de000\n");
    EXPECT_EQ(_VekOsSpecGetEfiAcpi20Address(), 0x7ff7e014u);
    // The address is found only when its entry comes first; with another entry ahead of it the
    // answer is 0, the same as for a missing file.
    machine->vfs.WriteFile("/sys/firmware/efi/systab", "SMBIOS=0x7f9de000\nACPI20=0x7ff7e014\n");
    EXPECT_EQ(_VekOsSpecGetEfiAcpi20Address(), 0u);
    // This value needs 33 bits, so a result cut to 32 bits would show up as 0x23456789.
    machine->vfs.WriteFile("/sys/firmware/efi/systab", "ACPI20=0x123456789\n");
    EXPECT_EQ(_VekOsSpecGetEfiAcpi20Address(), 0x123456789ull);
}

TEST(PortIo, DriverlessAndModulePaths) {
    ScopedMachine machine("kw-module absent\n");
    uint32_t last_written = 0;
    // Only port 0xE000 answers, with the low part of 0x11223344 that fits the access width; other
    // ports report failure.
    machine->port_read = [](uint16_t port, unsigned width, uint32_t* value) {
        *value = port == 0xE000 ? (width == 4 ? 0x11223344u : width == 2 ? 0x3344u : 0x44u) : 0;
        return port == 0xE000;
    };
    machine->port_write = [&](uint16_t, unsigned, uint32_t value) {
        last_written = value;
        return true;
    };
    EXPECT_EQ(VekEnableIoPortAccess(0xE000), 0u);
    // Permission is asked for a range of eight ports starting at the given one, which also covers
    // the write to 0xE004 below.
    EXPECT_EQ(machine->port_permissions.back(), (std::pair<unsigned long, unsigned long>(0xE000, 8)));
    EXPECT_EQ(VekReadPort32(0xE000), 0x11223344u);
    EXPECT_EQ(VekReadPort16(0xE000), 0x3344u);
    EXPECT_EQ(VekReadPort8(0xE000), 0x44u);
    // The failed read comes back as all ones for its width, not as the 0 the callback stored, so a
    // caller cannot tell it from a port that really holds 0xFF.
    EXPECT_EQ(VekReadPort8(0xE010), 0xFFu);
    EXPECT_TRUE(VekWritePort16(0xE004, 0xBEEF));
    EXPECT_EQ(last_written, 0xBEEFu);
    machine->fail_next["IoPermission"] = EPERM;
    EXPECT_EQ(VekEnableIoPortAccess(0xE000), 0xC86A800Eu);

    // Connected to the module, ports go through its requests and no permission is asked.
    machine->module->installed = true;
    machine->module->Load();
    machine->module->MakeDeviceNode(machine->module->major, 0600);
    ASSERT_EQ(_VekConnectKwDriver(), 0u);
    machine->port_permissions.clear();
    EXPECT_EQ(VekEnableIoPortAccess(0xE000), 0u);
    EXPECT_TRUE(machine->port_permissions.empty());
    machine->module->requests.clear();
    EXPECT_EQ(VekReadPort32(0xE000), 0x11223344u);
    EXPECT_EQ(VekReadPort8(0xE000), 0x44u);
    EXPECT_TRUE(VekWritePort32(0xE004, 0xCAFEF00D));
    EXPECT_EQ(last_written, 0xCAFEF00Du);
    // All three accesses use the same request number and differ in the second value: 3 for the
    // 32-bit read, 1 for the 8-bit read and 9 for the 32-bit write, in call order.
    EXPECT_EQ(machine->module->requests,
              (std::vector<std::pair<unsigned long, uint32_t>>{{0x801, 3}, {0x801, 1}, {0x801, 9}}));
}
