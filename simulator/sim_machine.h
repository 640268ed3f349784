// The simulated machine: a stand-in for the Linux system under the product.
//
// It answers the OS-call table (see vek_oscalls.h) from a virtual file tree, a
// command runner, a stand-in for the vendor kernel module, virtual time and the
// device models. Install() puts its table in force; Uninstall() restores the
// C-library defaults. Only one machine is installed at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim_state.h"
#include "sim_vfs.h"

namespace sim {

namespace ring {
class LoopbackPlug;
class PeerStation;
}

// Virtual monotonic time. Reading the clock advances it a little, so a busy
// wait always ends; back-to-back reads with nothing else between them advance
// it in growing steps, so long waits finish at once.
class Clock {
public:
    static constexpr uint64_t kStartNs = 1000ull * 1000 * 1000 * 1000;  // 1000 s of uptime
    uint64_t Now() const { return now_ns_; }
    // One clock read: returns the time, then moves it on.
    uint64_t Read();
    // Moves time on by exactly this much, firing the interval timer on the way.
    void Advance(uint64_t nanoseconds);
    // A busy wait: time moves to just after the target.
    void SpinUntil(uint64_t target_ns) {
        if (target_ns >= now_ns_) Advance(target_ns + 1 - now_ns_);
        NoteActivity();
    }
    // Any other machine activity resets the read step to its smallest size.
    void NoteActivity() { step_ns_ = kMinStep; }

    // The process's real-time interval timer (ITIMER_REAL).
    void SetTimer(uint64_t first_ns, uint64_t interval_ns);
    uint64_t TimerRemaining() const;
    uint64_t TimerInterval() const { return timer_interval_ns_; }
    bool TimerArmed() const { return timer_next_ns_ != 0; }
    std::function<void()> on_alarm;  // delivers SIGALRM

private:
    static constexpr uint64_t kMinStep = 1;             // 1 ns
    static constexpr uint64_t kMaxStep = 1000 * 1000;   // 1 ms
    void FireDue();
    uint64_t now_ns_ = kStartNs;
    uint64_t step_ns_ = kMinStep;
    uint64_t timer_next_ns_ = 0;
    uint64_t timer_interval_ns_ = 0;
    bool firing_ = false;
};

// The shell: every command the product runs is recorded; known commands are
// answered by handlers, unknown ones fail as "command not found" (127).
class CommandRunner {
public:
    struct Result {
        int exit_status = 0;
        std::string output;
    };
    using Handler = std::function<bool(const std::string& command, Result& result)>;

    // Runs a command line as the shell would; the output redirection suffixes
    // the product appends are stripped before matching.
    Result Run(const std::string& command_line);
    // Handlers are tried newest first; a handler answers false to pass.
    void AddHandler(Handler handler) { handlers_.insert(handlers_.begin(), std::move(handler)); }

    // The commands as given (without the output redirection suffix).
    std::vector<std::string> log;

private:
    std::vector<Handler> handlers_;
};

// A syslog line as the product logged it.
struct SyslogEntry {
    std::string identity;
    int option = 0;
    int facility = 0;
    int priority = 0;
    std::string line;
};

class KwModule;
class PciBus;
class PhysicalSpace;

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Builds a machine from a description text (see docs/simulated-machine.md).
    // Returns false with a message for a malformed description.
    bool LoadDescription(const std::string& text, std::string* error);
    // Reads a description file; "default" gives the built-in machine, whose
    // state lives under $HOME (refused without HOME). Only a regular file of
    // at most kMaximumDescriptionBytes is read.
    bool LoadDescriptionFile(const std::string& path, std::string* error);
    static constexpr size_t kMaximumDescriptionBytes = 1u << 20;
    // A refusal's message is cut beyond this many bytes.
    static constexpr size_t kMaximumMessageBytes = 400;
    static const char* BuiltInDescription();

    void Install();
    void Uninstall();
    static Machine* Current();

    // What the machine reports about itself.
    std::string machine = NativeMachineName();
    std::string release = "6.1.0-sim";
    std::string nodename = "simhost";
    uid_t uid = 0;
    long processors = 2;
    // A clock source that stopped (`clock stopped`): every clock read answers
    // the time it stopped at, while waits still move virtual time on by
    // what they ask for.
    bool clock_stopped = false;
    uint64_t stopped_clock_ns = 0;
    // The time of day (seconds since 1970) the real-time clock reads when
    // the machine starts (`date`); it moves on with virtual time. Fixed, so
    // that whatever the product draws from it (the diagnostics' random
    // seed) is the same on every run of a description.
    uint64_t date_seconds = kDefaultDate;
    static constexpr uint64_t kDefaultDate = 1700000000;
    std::string working_directory = "/root";
    // The node of the working directory (0: taken by its path alone). The
    // working directory is that directory, as the kernel holds it: moved, it
    // is where it went; removed, it is no path at all, even when another
    // directory is made under its name.
    uint64_t working_directory_id = 0;
    // The working directory's path as it is now; false, with the path it had
    // when it was removed, when it has been removed.
    bool WorkingDirectoryNow(std::string* path) const;
    std::string state_directory;  // where NVM and flash contents persist between runs

    // The state directory's files (see StateDirectory). OpenState() checks
    // the directory and, with `lock`, holds it for the rest of the run; the
    // device models' loads and saves open it at their first use otherwise.
    // Without a state directory nothing is loaded and a save keeps nothing
    // (and succeeds); a save that fails says so on standard error.
    // A run that catches Ctrl-C itself passes the flag its handler sets, so
    // that a wait for another run's lock ends on it (see StateDirectory::Open).
    bool OpenState(bool lock, std::string* error, const volatile sig_atomic_t* stop = nullptr);
    // Removes the state directory when this run made it, locked it with
    // OpenState() and kept nothing in it (StateDirectory::RemoveIfMadeAndEmpty).
    void RemoveStateIfUnused() { state_.RemoveIfMadeAndEmpty(); }
    // After OpenState(): why nothing can be kept in the state directory
    // (StateDirectory::Unusable), "" when it is open or there is none.
    std::string StateUnusable() const { return state_directory.empty() ? "" : state_.Unusable(); }
    bool LoadState(const std::string& name, size_t size, std::vector<uint8_t>* bytes);
    bool SaveState(const std::string& name, const std::vector<uint8_t>& bytes);
    // The same for `count` bytes at `offset` of a file holding `bytes` (see
    // StateDirectory::Patch).
    bool PatchState(const std::string& name, const std::vector<uint8_t>& bytes, size_t offset, size_t count);
    std::string StatePath(const std::string& name) const { return state_directory + "/" + name; }
    // A device model of the description takes the state files NAME.* for
    // itself; false with a message when another model has them already (two
    // adapters would alias one NVM).
    bool ClaimStateName(const std::string& name, std::string* error);

    static std::string NativeMachineName();

    // Device memory windows: register accessors touching an address inside a
    // window reach the window's device model instead of memory.
    struct MemoryWindow {
        uintptr_t base = 0;
        size_t length = 0;
        std::function<uint64_t(uint64_t offset, unsigned width)> read;
        std::function<void(uint64_t offset, unsigned width, uint64_t value)> write;
    };
    std::vector<MemoryWindow> memory_windows;
    MemoryWindow* FindWindow(uintptr_t address);

    // I/O port space; unclaimed ports read as all ones. By default the I/O
    // BARs of the PCI functions answer.
    std::function<bool(uint16_t port, unsigned width, uint32_t* value)> port_read;
    std::function<bool(uint16_t port, unsigned width, uint32_t value)> port_write;
    std::vector<std::pair<unsigned long, unsigned long>> port_permissions;  // (from, count) granted
    // Port accesses the process made without permission for the port (the
    // real kernel would have stopped it); the access itself is served.
    unsigned unpermitted_port_accesses = 0;
    bool PortPermitted(uint16_t port, unsigned width) const;

    // Mappings of /dev/mem; the physical address space when not set.
    std::function<void*(uint64_t physical, size_t length, int protection, int* error)> map_physical;
    std::function<int(void* address, size_t length)> unmap_physical;

    // Requests on sockets (the ethtool request of the base drivers, interface
    // flags); by default the PCI bus's network interfaces answer.
    std::function<int(unsigned long request, void* argument)> socket_ioctl;

    Vfs vfs;
    Clock clock;
    CommandRunner commands;
    std::unique_ptr<KwModule> module;
    std::vector<SyslogEntry> syslog;
    std::unique_ptr<PciBus> pci;
    std::unique_ptr<PhysicalSpace> physical;

    // Wires between two functions' network ports (`wire A B`), from a
    // function to a station at the far end (`wire A peer`), or into a
    // loopback plug (`wire A plug`). Joining or unjoining one brings its
    // ends' links up or down.
    struct Wire {
        std::string first;   // "SSSS:BB:DD.F"
        std::string second;  // empty for a peer or a plug
        ring::PeerStation* peer = nullptr;
        ring::LoopbackPlug* plug = nullptr;
        int line = 0;  // the description line that laid it (0: laid by a test)
    };
    std::vector<Wire> wires;
    std::vector<std::unique_ptr<ring::PeerStation>> peers;
    std::vector<std::unique_ptr<ring::LoopbackPlug>> plugs;
    bool JoinWire(const Wire& wire, bool joined, std::string* error);
    // The far station of the function's wire, nullptr when it has none.
    ring::PeerStation* PeerOf(const std::string& address);
    // The plug in the function's port, nullptr when it has none.
    ring::LoopbackPlug* PlugOf(const std::string& address);
    // A wire into a fresh plug, or to a fresh peer station, for `address`
    // (not joined yet: JoinWire joins it).
    Wire PlugWire(const std::string& address);
    Wire PeerWire(const std::string& address);

    // Events that happen a while after something asked for them (a driver
    // bind that takes time): run by the first OS call after their time.
    void Schedule(uint64_t delay_ns, std::function<void()> event);
    // Every OS call asks; nearly always nothing is scheduled.
    void RunDueEvents() {
        if (!scheduled_.empty()) RunScheduledEvents();
    }

    // Fault injection on single calls: when set, the call fails with this errno.
    std::map<std::string, int> fail_next;  // e.g. {"Open:/dev/mem", EACCES}; "Save:NAME" fails a state save
    bool TakeFailure(const std::string& key, int* error_number);

    // Signals other than SIGALRM go to the real process; SIGALRM is virtual.
    void (*alarm_handler)(int) = nullptr;

    // The process id the machine reports (getpid).
    pid_t process_id = 4000;
    // Locks that another process holds on a virtual file: resolved path ->
    // the virtual time (ns) they are released at (UINT64_MAX: never).
    std::map<std::string, uint64_t> foreign_locks;

    // Faults at a write point: every save of the state (SaveState or
    // PatchState, one for each change a part keeps) is counted from 1. At
    // save `save_fault_at` the save fails (`save_fault_signal` 0), as a full
    // disk would, or lands and then the real signal `save_fault_signal`
    // reaches this process.
    uint32_t state_saves = 0;
    // The name each of those saves kept, in order (which part a write point
    // belongs to).
    std::vector<std::string> state_save_names;
    uint32_t save_fault_at = 0;
    int save_fault_signal = 0;

    std::string ResolvePath(const std::string& path) const;

private:
    friend struct DescriptionLine;  // the description's keyword readers
    void AddBuiltInCommands();
    void BuildBaseTree();
    std::multimap<uint64_t, std::function<void()>> scheduled_;
    void RunScheduledEvents();
    StateDirectory state_;
    std::set<std::string> state_names_;  // claimed by the description's models
    void UseStateDirectory();
    // One save of the state, with the fault of its write point.
    bool KeepState(const std::string& name, const std::function<bool()>& keep);
    // `fail@N` or `SIGNAME@N` (TERM, INT, HUP, PIPE, USR1, ...).
    bool ParseSaveFault(const std::string& value);
    bool ParseWire(const std::string& value, std::string* error);
    std::vector<Wire> pending_wires_;
    // The description line being read, and each port a wire line reached
    // with that line's number: a port takes one cable.
    int description_line_ = 0;
    std::map<uint32_t, int> wired_ports_;
};

}  // namespace sim
