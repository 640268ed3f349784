// The machine itself: its base file tree and fixed shell commands, the
// built-in description, the description's parser (keywords and wires), timed
// events, and the state directory's loads and saves on the models' behalf.
#include "sim_machine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <type_traits>

#include "devices/setting_table.h"
#include "sim_firmware.h"
#include "sim_kwmodule.h"
#include "sim_pci.h"
#include "sim_physical.h"
#include "devices/ring/frame_port.h"
#include "devices/ring/peer_station.h"

namespace sim {

namespace {

// Where a relative path in a removed working directory leads: no tree holds
// it, nor its parent, so every lookup and every creation there fails with
// ENOENT, as in a directory the kernel has removed.
constexpr const char* kNoSuchPath = "/\x01removed/\x01name";

// /dev/mem: physical memory (see PhysicalSpace), unless a test replaces the
// mapping hooks.
class PhysicalMemoryFile : public SpecialFile {
public:
    explicit PhysicalMemoryFile(Machine& machine) : machine_(machine) {}
    int OnOpen(int) override { return 0; }
    void* Map(size_t length, int protection, off_t offset, int* error) override {
        if (machine_.map_physical) return machine_.map_physical(static_cast<uint64_t>(offset), length, protection, error);
        return machine_.physical->Map(static_cast<uint64_t>(offset), length, protection, error);
    }
    int Unmap(void* address, size_t length) override {
        if (machine_.unmap_physical) return machine_.unmap_physical(address, length);
        return machine_.physical->Unmap(address, length);
    }

private:
    Machine& machine_;
};

}  // namespace

// ---------------------------------------------------------------- clock

uint64_t Clock::Read() {
    uint64_t value = now_ns_;
    Advance(step_ns_);
    if (step_ns_ < kMaxStep) step_ns_ *= 2;
    return value;
}

void Clock::Advance(uint64_t nanoseconds) {
    uint64_t target = now_ns_ + nanoseconds;
    // Fire the timer at each expiry on the way, with the time set to it.
    while (timer_next_ns_ != 0 && timer_next_ns_ <= target && !firing_) {
        now_ns_ = timer_next_ns_;
        timer_next_ns_ = timer_interval_ns_ != 0 ? timer_next_ns_ + timer_interval_ns_ : 0;
        FireDue();
    }
    if (target > now_ns_) now_ns_ = target;
}

void Clock::FireDue() {
    if (!on_alarm) return;
    firing_ = true;
    on_alarm();
    firing_ = false;
}

void Clock::SetTimer(uint64_t first_ns, uint64_t interval_ns) {
    timer_interval_ns_ = interval_ns;
    timer_next_ns_ = first_ns != 0 ? now_ns_ + first_ns : 0;
}

uint64_t Clock::TimerRemaining() const { return timer_next_ns_ != 0 ? timer_next_ns_ - now_ns_ : 0; }

// ---------------------------------------------------------------- shell

namespace {

// The product discards a command's output, or the errors of a command
// whose output it reads, with one of these suffixes, the command grouped in
// a subshell before it; the runner answers the command inside. A suffix
// after an ungrouped command is taken off too (a caller of the table's own).
std::string StripRedirection(const std::string& command) {
    for (const char* suffix : {" > /dev/null 2>&1", " > & /dev/null", " 2>/dev/null"}) {
        std::string text(suffix);
        if (command.size() < text.size() || command.compare(command.size() - text.size(), text.size(), text) != 0) {
            continue;
        }
        std::string inner = command.substr(0, command.size() - text.size());
        if (inner.size() >= 2 && inner.front() == '(' && inner.back() == ')') return inner.substr(1, inner.size() - 2);
        if (text != " 2>/dev/null") return inner;
    }
    return command;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

CommandRunner::Result CommandRunner::Run(const std::string& command_line) {
    std::string command = StripRedirection(command_line);
    log.push_back(command);
    Result result;
    for (auto& handler : handlers_) {
        if (handler(command, result)) return result;
    }
    result.exit_status = 127;
    return result;
}

// ---------------------------------------------------------------- machine

Machine::Machine()
    : module(std::make_unique<KwModule>(*this)),
      pci(std::make_unique<PciBus>(*this)),
      physical(std::make_unique<PhysicalSpace>(*this)) {
    BuildBaseTree();
    AddBuiltInCommands();
    port_read = [this](uint16_t port, unsigned width, uint32_t* value) { return pci->PortRead(port, width, value); };
    port_write = [this](uint16_t port, unsigned width, uint32_t value) { return pci->PortWrite(port, width, value); };
    socket_ioctl = [this](unsigned long request, void* argument) { return pci->SocketIoctl(request, argument); };
    // The module information tool, asked for a base driver's version line.
    commands.AddHandler([this](const std::string& command, CommandRunner::Result& result) {
        const std::string suffix = " 2>/dev/null | grep \"\\<version\\>\"";
        if (!StartsWith(command, "modinfo ") || command.size() < 8 + suffix.size() ||
            command.compare(command.size() - suffix.size(), suffix.size(), suffix) != 0) {
            return false;
        }
        std::string name = command.substr(8, command.size() - 8 - suffix.size());
        auto it = pci->drivers.find(name);
        if (it == pci->drivers.end()) {
            result.exit_status = 1;
        } else {
            result.output = "version:        " + it->second.version + "\n";
        }
        return true;
    });
}

void Machine::Schedule(uint64_t delay_ns, std::function<void()> event) {
    scheduled_.emplace(clock.Now() + delay_ns, std::move(event));
}

void Machine::RunScheduledEvents() {
    while (!scheduled_.empty() && scheduled_.begin()->first <= clock.Now()) {
        std::function<void()> event = std::move(scheduled_.begin()->second);
        scheduled_.erase(scheduled_.begin());
        event();
    }
}

Machine::~Machine() {
    if (Current() == this) Uninstall();
}

std::string Machine::NativeMachineName() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__i386__)
    return "i686";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

bool Machine::WorkingDirectoryNow(std::string* path) const {
    *path = working_directory;
    const Node* node = const_cast<Vfs&>(vfs).Find(working_directory);
    if (working_directory_id == 0) return node != nullptr && node->type == NodeType::Directory;
    if (node != nullptr && node->id == working_directory_id) return true;
    const std::string moved = vfs.PathOf(working_directory_id);
    if (moved.empty()) return false;
    *path = moved;
    return true;
}

std::string Machine::ResolvePath(const std::string& path) const {
    if (!path.empty() && path[0] == '/') return Vfs::Normalise(path);
    std::string base;
    if (!WorkingDirectoryNow(&base) && working_directory_id != 0) {
        // A removed directory holds no names: only ".." leads out of it, to
        // where it was.
        if (path.compare(0, 2, "..") != 0 || (path.size() > 2 && path[2] != '/')) return kNoSuchPath;
    }
    return Vfs::Normalise(base + "/" + path);
}

bool Machine::TakeFailure(const std::string& key, int* error_number) {
    auto it = fail_next.find(key);
    if (it == fail_next.end()) return false;
    *error_number = it->second;
    fail_next.erase(it);
    return true;
}

Machine::MemoryWindow* Machine::FindWindow(uintptr_t address) {
    for (auto& window : memory_windows) {
        if (address >= window.base && address - window.base < window.length) return &window;
    }
    return nullptr;
}

void Machine::BuildBaseTree() {
    vfs.MakeDirectory("/dev");
    vfs.MakeDirectory("/proc");
    vfs.MakeDirectory("/sys/bus/pci/devices");
    vfs.MakeDirectory("/sys/bus/pci/drivers");
    vfs.MakeDirectory("/sys/class/net/lo");
    vfs.MakeDirectory("/sys/bus/pci/slots");
    vfs.MakeDirectory("/sys/module");
    vfs.MakeDirectory("/var/log");
    vfs.MakeDirectory("/run", 0755);
    vfs.MakeDirectory("/tmp", 01777);
    vfs.MakeDirectory(working_directory, 0700);
    working_directory_id = vfs.Find(working_directory)->id;
    vfs.WriteFile("/bin/sh", "", 0755);
    vfs.MakeSpecial("/dev/mem", std::make_shared<PhysicalMemoryFile>(*this), true);
    vfs.Find("/dev/mem")->mode = 0640;
    module->RefreshFiles();
}

void Machine::AddBuiltInCommands() {
    // Fixed commands of the platform layer, answered from the machine's state.
    commands.AddHandler([this](const std::string& command, CommandRunner::Result& result) {
        if (command == "echo $0") {
            result.output = "sh\n";
        } else if (command == "lsmod | grep kwlinux") {
            result.output = module->loaded ? "kwlinux               65536  0\n" : "";
            result.exit_status = module->loaded ? 0 : 1;
        } else if (StartsWith(command, "ls ")) {
            result.exit_status = vfs.Exists(ResolvePath(command.substr(3))) ? 0 : 2;
        } else if (StartsWith(command, "insmod ")) {
            std::string argument = command.substr(7);
            bool known = argument == module->ModuleFilePath() || argument == "-f -k -s kwlinux";
            bool works = known && module->installed && !module->insmod_fails && vfs.Exists(module->ModuleFilePath());
            if (works) module->Load();
            result.exit_status = works ? 0 : 1;
        } else if (command == "modprobe kwlinux") {
            bool works = module->installed && !module->modprobe_fails;
            if (works) module->Load();
            result.exit_status = works ? 0 : 1;
        } else if (StartsWith(command, "mknod /dev/vek c ")) {
            int major = 0, minor = -1;
            unsigned mode = 0;  // mknod takes the mode in octal
            if (std::sscanf(command.c_str(), "mknod /dev/vek c %d %d -m %o", &major, &minor, &mode) != 3 ||
                vfs.Find("/dev/vek") != nullptr) {
                result.exit_status = 1;
            } else {
                module->MakeDeviceNode(major, static_cast<mode_t>(mode));
            }
        } else if (StartsWith(command, "echo \"")) {
            // echo "TEXT">> FILE
            size_t close = command.find("\">> ");
            if (close == std::string::npos) return false;
            vfs.AppendFile(ResolvePath(command.substr(close + 4)), command.substr(6, close - 6) + "\n");
        } else if (StartsWith(command, "dmesg | grep ")) {
            result.exit_status = module->dmesg_reports_iommu ? 0 : 1;
        } else if (command == "reboot" || command == "clear" || command == "tail -f /var/log/messages") {
            result.exit_status = 0;
        } else {
            return false;
        }
        return true;
    });
}

// Eight gigabit adapters, one of each family member the utility switches,
// with valid NVM images: a Q311, a Q313, a Q314 that keeps its NVM in flash
// (with the PHY whose low registers answer on every page, as its loopback
// script expects),
// a Q315 (512 words, whose manageability values an NVM edit can update), a
// Q316 with SR-IOV (two virtual functions), and the four-section Q320, Q410
// and Q411 (the last two with the flash their boards carry); two fast-ethernet
// adapters, a stand-alone part and a hub-integrated one; a first 10-gigabit
// adapter; a two-port queue-pair 10-gigabit adapter (functions 0 and 1 of
// bus 0x0d); a Q502 10-gigabit adapter (bus 0x0e); two 40-gigabit adapters
// with 2 MB flashes, a first-generation one (bus 0x10) and a
// second-generation one (bus 0x11), their capabilities where the parts keep
// them, clear of the register window at 0x98/0x9C, with 129 MSI-X vectors
// in BAR 3; two 100-gigabit adapters, revision 0
// on its tools queue (bus 0x12) and revision 1 on its CSR window (bus 0x13); a
// switch host interface's PEP 12 with BAR4 access (bus 0x14) and one of its
// virtual functions (bus 0x15); and two older gigabit parts without an
// IO-mode word, a Q301 with its Microwire EEPROM and a Q340LAN; a Q401 whose
// NVM lives in a 2 MB flash reached through its FLSW registers (bus 0x18); a
// Q352 and a Q351 (buses 0x19 and 0x1a); a Q503 (bus 0x1b) and a Q503EM_a
// backplane port (bus 0x1c), whose NVM the firmware serves and whose IO mode
// the utility does not switch; the reduced 100-gigabit controller with its
// one admin queue (bus 0x1d) and the programmable 100-gigabit adapter with
// its 4 KiB register window (bus 0x1e), neither of which has a MAC to list.
// Each gigabit image carries the signature its part's EEPROM test checks, as
// a programmed part's does: bits 15:14 of word 0x12 (word 0x0A on the Q301)
// at 01, and on the two SPI parts of bus 0x03 and 0x04 the 0x7E bits of
// word 0x12 (with bit 7, load from NVM, on the flash-based one).
const char* Machine::BuiltInDescription() {
    return "# The built-in simulated machine.\n"
           "kw-module installed\n"
           "pci 0000:02:00.0 id=8086:105e subsystem=8086:115e class=020000 bar0=mem:0xf1000000:128K "
           "bar2=io:0xe000:32 caps=0x01,0x05,0x10 express model=gigabit family=q311 phy-id=0x02A80380 "
           "mac=001b21a00201 words=0x12:0x4000,0x1a:0x0200 checksum\n"
           "pci 0000:03:00.0 id=8086:108c subsystem=8086:0001 class=020000 bar0=mem:0xf1100000:128K "
           "caps=0x01,0x05,0x10 express model=gigabit family=q311 mac=001b21a00301 words=0x12:0x7e00 checksum\n"
           "pci 0000:04:00.0 id=8086:10d3 subsystem=8086:a01f class=020000 bar0=mem:0xf1200000:128K "
           "bar1=mem:0xf3000000:1M bar2=io:0xe100:32 bar3=mem:0xf1220000:16K flash-bar=1 caps=0x01,0x05,0x10 "
           "express model=gigabit family=q311 flash-nvm flash-chip=yes flash-size=1M phy-id=0x01410CB1 "
           "mac=001b21a00401 words=0x11:0xdb00,0x12:0x7e80,0x1a:0x0200,0x10:0x0010 checksum\n"
           "pci 0000:05:00.0 id=8086:10a7 subsystem=8086:a01c class=020000 bar0=mem:0xf1300000:128K "
           "caps=0x01,0x05,0x10 express model=gigabit nvm-words=512 mac=001b21a00501 "
           "words=0x12:0x4000,0x50:0x0000,0x56:0x0000,0x57:0x0000 checksum\n"
           "pci 0000:06:00.0 id=8086:10c9 subsystem=8086:a03c class=020000 bar0=mem:0xf1400000:128K "
           "bar1=mem:0xf1420000:128K caps=0x01,0x05,0x10 express model=gigabit mac=001b21a00601 "
           "words=0x12:0x4000,0x19:0x4000 checksum sriov=2\n"
           "pci 0000:07:00.0 id=8086:1509 subsystem=8086:0001 class=020000 bar0=mem:0xf1500000:128K "
           "caps=0x01,0x05,0x10 express model=gigabit nvm-words=512 sections=4 mac=001b21a00701 words=0x12:0x4000 checksum "
           "timer=later\n"
           "pci 0000:08:00.0 id=8086:1521 subsystem=8086:0001 class=020000 bar0=mem:0xf1600000:128K "
           "caps=0x01,0x05,0x10 express model=gigabit nvm-words=512 sections=4 flash=yes mac=001b21a00801 "
           "words=0x12:0x4000,0x19:0x4000,0x03:0x8000 checksum timer=later\n"
           "pci 0000:09:00.0 id=8086:1f41 subsystem=8086:0001 class=020000 bar0=mem:0xf1700000:128K "
           "caps=0x01,0x05,0x10 express model=gigabit nvm-words=512 sections=4 flash=yes mac=001b21a00901 "
           "words=0x12:0x4000,0x03:0x8000 checksum timer=later\n"
           "pci 0000:0a:00.0 id=8086:1229 subsystem=8086:0001 class=020000 rev=8 bar0=mem:0xf1800000:4K "
           "bar1=io:0xe200:64 model=fast-ethernet eeprom-words=64 mac=001b21a00a01 checksum\n"
           "pci 0000:0b:00.0 id=8086:1050 subsystem=8086:0002 class=020000 rev=1 bar0=mem:0xf1900000:4K "
           "bar1=io:0xe300:64 model=fast-ethernet eeprom-words=256 phy-id=0x00154061 mac=001b21a00b01 checksum\n"
           "pci 0000:0c:00.0 id=8086:1048 subsystem=8086:a01f class=020000 bar0=mem:0xf1a00000:128K "
           "bar1=io:0xe400:8 model=first-10g mac=001b21a00c01 words=0x0a:0x4000,0x0d:0x1048 checksum\n"
           "pci 0000:0d:00.0 id=1678:0100 subsystem=1678:0001 class=020000 bar0=mem:0xf1b00000:4K "
           "model=queue-pair mac=001b21a00d00\n"
           "pci 0000:0d:00.1 id=1678:0100 subsystem=1678:0001 class=020000 bar0=mem:0xf1b01000:4K model=queue-pair\n"
           "pci 0000:0e:00.0 id=8086:1560 subsystem=8086:0000 class=020000 rev=1 bar0=mem:0xf1c00000:256K "
           "bar2=mem:0xf1c40000:16K bar4=io:0xe500:32 caps=0x01,0x05,0x11,0x10 express msix=2:0:64 "
           "model=tengigabit mac=001b21a00e00 checksum phy=0x01540200 flash=64K\n"
           "pci 0000:10:00.0 id=8086:1572 subsystem=8086:0001 class=020000 bar0=mem:0xf4000000:16M "
           "bar3=mem:0xf5000000:32K caps=0x01@0x40,0x05@0x50,0x11@0x70,0x10@0xa0 express msix=3:0:129 "
           "model=fortygigabit mac=001b21a01000 flash=2M direct-access words=0x0:0x0040,0x3f:0xbaba autoload=32 "
           "phy-types=0x01000400\n"
           "pci 0000:11:00.0 id=8086:37d0 subsystem=8086:0001 class=020000 bar0=mem:0xf5800000:8M "
           "bar3=mem:0xf5010000:32K caps=0x01@0x40,0x05@0x50,0x11@0x70,0x10@0xa0 express msix=3:0:129 "
           "model=fortygigabit mac=001b21a01100 flash=2M words=0x0:0x0040,0x3f:0xbaba autoload=32 "
           "phy-types=0x01000400\n"
           "pci 0000:12:00.0 id=8086:1592 subsystem=8086:0002 class=020000 bar0=mem64:0xf8000000:8M "
           "model=hundred-gigabit mac=001b21a01200\n"
           "pci 0000:13:00.0 id=8086:1592 subsystem=8086:0002 class=020000 rev=1 bar0=mem64:0xf8800000:8M "
           "model=hundred-gigabit mac=001b21a01300\n"
           "pci 0000:14:00.0 id=8086:15a4 subsystem=8086:0001 class=020000 bar0=mem:0xe0000000:4M "
           "bar1=mem:0xe0400000:8K bar4=mem:0xe4000000:64M express model=switch-host mac=001b21a01400 bar4-access "
           "pep=12 msix-vectors=256\n"
           "pci 0000:15:00.0 id=8086:15a5 subsystem=8086:0001 class=020000 bar0=mem:0xe0800000:4M "
           "bar1=mem:0xe0c00000:8K express model=switch-host vf mac=001b21a01500 msix-vectors=256\n"
           "pci 0000:16:00.0 id=8086:100e subsystem=8086:001e class=020000 bar0=mem:0xfa000000:128K "
           "bar2=io:0xe600:64 model=gigabit family=classic eeprom=microwire nvm-words=64 eecd=q301 reset-route=io "
           "phy-id=0x01410C20 mac=001b21a01601 words=0x0a:0x4000 checksum\n"
           "pci 0000:17:00.0 id=8086:1096 subsystem=8086:0001 class=020000 bar0=mem:0xfa100000:128K "
           "caps=0x01,0x05,0x10 express model=gigabit family=q311 phy-id=0x01410CA0 mac=001b21a01701 words=0x12:0x4000 checksum\n"
           "pci 0000:18:00.0 id=8086:1533 subsystem=8086:0001 class=020000 bar0=mem:0xd1800000:128K "
           "caps=0x01,0x05,0x10 express model=gigabit family=q401 nvm-words=2048 flash-chip=1f4601 flash-size=2M "
            "phy-id=0x01410C00 mac=001b21a01801 words=0x12:0x4000,0x19:0x4000,0x10:0x8003,0x40:0x8004,0x41:0x0001 checksum\n"
           "pci 0000:19:00.0 id=8086:10f8 subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xd1900000:128K "
           "bar2=mem:0xd1920000:16K bar4=io:0xe840:32 caps=0x01,0x05,0x11,0x10 express msix=2:0:64 "
           "model=tengigabit mac=001b21a01900 checksum\n"
           "pci 0000:1a:00.0 id=8086:10b6 subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xd1a00000:128K "
           "bar2=mem:0xd1a20000:64K bar3=mem:0xd1a30000:16K bar4=io:0xe880:32 caps=0x01,0x05,0x11,0x10 express "
           "msix=3:0:64 model=tengigabit mac=001b21a01a00 checksum flash=64K\n"
           "pci 0000:1b:00.0 id=8086:1563 subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xd1b00000:512K "
           "bar2=mem:0xd1d00000:16K bar4=io:0xe8c0:32 caps=0x01,0x05,0x11,0x10 express msix=2:0:64 "
           "model=tengigabit mac=001b21a01b00 checksum flash=64K phy=0x01540223\n"
           "pci 0000:1c:00.0 id=8086:15c2 subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xd1c00000:512K "
           "bar2=mem:0xd1d04000:16K bar4=io:0xe900:32 caps=0x01,0x05,0x11,0x10 express msix=2:0:64 "
           "model=tengigabit mac=001b21a01c00 checksum flash=64K\n"
           "pci 0000:1d:00.0 id=8086:1694 subsystem=8086:0001 class=020000 bar0=mem64:0xca000000:8M "
           "model=hundred-gigabit-reduced\n"
           "pci 0000:1e:00.0 id=8086:15fe subsystem=8086:001a class=020000 bar0=mem:0xd1e00000:64K "
           "bar1=mem:0xd1e10000:64K bar2=mem:0xd1e20000:4K model=hundred-gigabit-programmable\n";
}

bool Machine::PortPermitted(uint16_t port, unsigned width) const {
    for (const auto& [from, count] : port_permissions) {
        if (port >= from && port + width <= from + count) return true;
    }
    return false;
}

// One line of a description as its keyword's reader sees it.
struct DescriptionLine {
    Machine& machine;
    std::string refusal;

    // Readers of what the machine keeps to itself.
    static bool SaveFault(DescriptionLine& line, const std::string& value) {
        return line.machine.ParseSaveFault(value);
    }
    static bool Wire(DescriptionLine& line, const std::string& value) {
        return line.machine.ParseWire(value, &line.refusal);
    }
};

namespace {

template <auto field>
bool ReadText(DescriptionLine& line, const std::string& value) {
    line.machine.*field = value;
    return true;
}

// A number of the stand-in kernel module's (decimal, 0x-hexadecimal or
// 0-octal), taken as far as it reads.
template <auto field>
bool ReadModuleNumber(DescriptionLine& line, const std::string& value) {
    auto& to = (*line.machine.module).*field;
    using Field = std::remove_reference_t<decltype(to)>;
    if constexpr (std::is_signed_v<Field>) {
        to = static_cast<Field>(std::strtol(value.c_str(), nullptr, 0));
    } else {
        to = static_cast<Field>(std::strtoul(value.c_str(), nullptr, 0));
    }
    return true;
}

template <auto field>
bool ReadModuleYesNo(DescriptionLine& line, const std::string& value) {
    return ReadChoice<bool>(value, {{"yes", true}, {"no", false}}, &((*line.machine.module).*field));
}

// `works` or `fails`, kept as whether it fails.
template <auto field>
bool ReadModuleFails(DescriptionLine& line, const std::string& value) {
    bool fails = false;
    const bool ok = ReadChoice<bool>(value, {{"works", false}, {"fails", true}}, &fails);
    (*line.machine.module).*field = fails;
    return ok;
}

// A line of its own syntax, read by `load`, which refuses in its own words.
template <auto load, auto part>
bool ReadLine(DescriptionLine& line, const std::string& value) {
    return load(*(line.machine.*part), value, &line.refusal);
}

constexpr SettingKey<DescriptionLine> kKeywords[] = {
    {"machine", ReadText<&Machine::machine>},
    {"release", ReadText<&Machine::release>},
    {"nodename", ReadText<&Machine::nodename>},
    {"uid",
     [](DescriptionLine& line, const std::string& value) {
         line.machine.uid = static_cast<uid_t>(std::strtoul(value.c_str(), nullptr, 10));
         return true;
     }},
    {"processors",
     [](DescriptionLine& line, const std::string& value) {
         line.machine.processors = std::strtol(value.c_str(), nullptr, 10);
         return true;
     }},
    {"clock",
     [](DescriptionLine& line, const std::string& value) {
         Machine& machine = line.machine;
         machine.stopped_clock_ns = machine.clock.Now();
         return ReadChoice<bool>(value, {{"stopped", true}, {"running", false}}, &machine.clock_stopped);
     }},
    {"date",
     [](DescriptionLine& line, const std::string& value) {
         // Seconds since 1970 that a 32-bit time of day still holds.
         uint64_t date = 0;
         if (!ParseNumber(value, &date) || date > 0xFFFFFFFFu) return false;
         line.machine.date_seconds = date;
         return true;
     }},
    {"state", ReadText<&Machine::state_directory>},
    {"save-fault", DescriptionLine::SaveFault},
    {"kw-module",
     [](DescriptionLine& line, const std::string& value) {
         KwModule& module = *line.machine.module;
         if (value == "absent" || value == "installed") {
             module.installed = value == "installed";
             module.loaded = false;
         } else if (value == "loaded") {
             module.installed = true;
             module.Load();
             module.MakeDeviceNode(module.major, 0600);
         } else {
             return false;
         }
         return true;
     }},
    {"kw-version",
     [](DescriptionLine& line, const std::string& value) {
         line.machine.module->version = value;
         return true;
     }},
    {"kw-domain", ReadModuleNumber<&KwModule::domain>},
    {"kw-iommu", ReadModuleNumber<&KwModule::iommu_answer>},
    {"kw-users", ReadModuleNumber<&KwModule::reference_counter>},
    {"kw-map", ReadModuleYesNo<&KwModule::can_map>},
    {"kw-extended-config", ReadModuleYesNo<&KwModule::extended_config>},
    {"kw-dma-fails", ReadModuleNumber<&KwModule::failing_device_dma>},
    {"kw-insmod", ReadModuleFails<&KwModule::insmod_fails>},
    {"kw-modprobe", ReadModuleFails<&KwModule::modprobe_fails>},
    {"pci", ReadLine<LoadPciLine, &Machine::pci>},
    {"firmware",
     [](DescriptionLine& line, const std::string& value) {
         return LoadFirmwareLine(line.machine, value, &line.refusal);
     }},
    {"pci-driver", ReadLine<LoadPciDriverLine, &Machine::pci>},
    {"wire", DescriptionLine::Wire},
    // PATH TEXT: a file of the virtual tree, with \n and \t in TEXT.
    {"file",
     [](DescriptionLine& line, const std::string& value) {
         std::istringstream parts(value);
         std::string path;
         parts >> path;
         std::string content;
         std::getline(parts >> std::ws, content);
         if (path.empty() || path[0] != '/') {
             line.refusal = "file needs an absolute path";
             return false;
         }
         // Kept whole, a name no real file system takes would come back
         // from a directory listing cut to 255 bytes: another name.
         const std::string refusal = Vfs::PathRefusal(path);
         if (!refusal.empty()) {
             line.refusal = "file path " + refusal;
             return false;
         }
         line.machine.vfs.WriteFile(path, Unescape(content));
         return true;
     }},
};
static_assert(KeysDiffer(kKeywords));

bool UnknownKeyword(DescriptionLine&, const std::string& key, const std::string&, bool*, std::string* message) {
    *message = "unknown keyword " + QuotedValue(key);
    return true;
}

}  // namespace

namespace {

DeviceModel* WiredModel(PciBus& bus, const std::string& text, std::string* error) {
    PciAddress address;
    PciFunction* function = ParsePciAddress(text, &address) ? bus.Find(address) : nullptr;
    DeviceModel* model = function != nullptr ? function->model.get() : nullptr;
    if (model == nullptr || model->WirePort() == nullptr) {
        *error = "wire end " + text + " is no function with a network port";
        return nullptr;
    }
    return model;
}

}  // namespace

bool DeviceModel::OwnPlugFitted() {
    ring::FramePort* port = WirePort();
    return port != nullptr && port->connected();
}

bool Machine::LoadDescription(const std::string& text, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& message) {
        // Every echo of the text is cut already; this bounds the message
        // whatever a model's parser puts together.
        std::string bounded = message.size() <= kMaximumMessageBytes
                                  ? message
                                  : message.substr(0, kMaximumMessageBytes) + "... (cut)";
        if (error != nullptr) *error = "line " + std::to_string(number) + ": " + bounded;
        return false;
    };
    const OtherKeys<DescriptionLine> unknown = UnknownKeyword;
    while (std::getline(lines, line)) {
        ++number;
        // A NUL would end the text a C string sees halfway: the line means
        // something else to each reader.
        if (line.find('\0') != std::string::npos) return fail("a NUL byte in the line");
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string key;
        if (!(words >> key)) continue;
        std::string value;
        std::getline(words >> std::ws, value);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
        DescriptionLine reading{*this, {}};
        description_line_ = number;
        std::string message;
        if (!ReadSetting<DescriptionLine>(kKeywords, "", reading, key, value, &message, unknown)) return fail(message);
    }
    // Wires join functions that any line may describe, so they are joined
    // once the whole description is in.
    std::vector<Wire> joining;
    joining.swap(pending_wires_);
    for (const Wire& wire : joining) {
        std::string message;
        number = wire.line;
        // A port whose model fitted its own plug (its `plug=loopback` key)
        // has its one cable already: a wire would unplug it, and the
        // description would say both that a plug is in the port and that a
        // cable is.
        for (const std::string* end : {&wire.first, &wire.second}) {
            if (end->empty()) continue;
            DeviceModel* model = WiredModel(*pci, *end, &message);
            if (model == nullptr) return fail(message);
            if (model->OwnPlugFitted()) {
                return fail("port " + *end + " has its model's loopback plug (plug=loopback): a port takes one wire");
            }
        }
        if (!JoinWire(wire, true, &message)) return fail(message);
        wires.push_back(wire);
    }
    module->RefreshFiles();
    return true;
}

bool Machine::ParseWire(const std::string& value, std::string* error) {
    std::istringstream words(value);
    std::string first;
    std::string second;
    std::string extra;
    words >> first >> second;
    if (first.empty() || second.empty() || (words >> extra)) {
        *error = "wire needs two ends: SSSS:BB:DD.F SSSS:BB:DD.F, SSSS:BB:DD.F peer or SSSS:BB:DD.F plug";
        return false;
    }
    PciAddress address;
    std::vector<PciAddress> ends;
    for (const std::string* end : {&first, &second}) {
        if (end == &second && (second == "peer" || second == "plug")) continue;
        if (!ParsePciAddress(*end, &address)) {
            *error = "bad wire end " + QuotedValue(*end);
            return false;
        }
        ends.push_back(address);
    }
    // A port named in two wires would take the later one and leave the
    // earlier partner without its cable: a description that cannot mean
    // one thing.
    for (const PciAddress& port : ends) {
        const auto earlier = wired_ports_.find(port.Key());
        if (earlier == wired_ports_.end()) continue;
        *error = "port " + port.Text() + " is cabled already by the wire of line " + std::to_string(earlier->second) +
                 ": a port takes one wire";
        return false;
    }
    for (const PciAddress& port : ends) wired_ports_.emplace(port.Key(), description_line_);
    Wire wire;
    if (second == "peer") {
        wire = PeerWire(first);
    } else if (second == "plug") {
        wire = PlugWire(first);
    } else {
        wire.first = first;
        wire.second = second;
    }
    wire.line = description_line_;
    pending_wires_.push_back(wire);
    return true;
}

Machine::Wire Machine::PeerWire(const std::string& address) {
    Wire wire;
    wire.first = address;
    peers.push_back(std::make_unique<ring::PeerStation>());
    wire.peer = peers.back().get();
    wire.peer->clock = [this] { return clock.Now(); };
    wire.peer->schedule = [this](uint64_t delay, std::function<void()> event) { Schedule(delay, std::move(event)); };
    return wire;
}

Machine::Wire Machine::PlugWire(const std::string& address) {
    Wire wire;
    wire.first = address;
    plugs.push_back(std::make_unique<ring::LoopbackPlug>());
    wire.plug = plugs.back().get();
    return wire;
}

bool Machine::JoinWire(const Wire& wire, bool joined, std::string* error) {
    DeviceModel* first = WiredModel(*pci, wire.first, error);
    if (first == nullptr) return false;
    DeviceModel* second = nullptr;
    if (wire.peer == nullptr && wire.plug == nullptr) {
        second = WiredModel(*pci, wire.second, error);
        if (second == nullptr) return false;
        if (second == first) {
            *error = "a wire needs two different ends";
            return false;
        }
    }
    ring::FramePort& far = wire.peer != nullptr   ? wire.peer->port()
                           : wire.plug != nullptr ? wire.plug->port()
                                                  : *second->WirePort();
    if (joined) {
        first->WirePort()->Connect(far);
    } else {
        first->WirePort()->Disconnect();
    }
    first->WireJoined(joined);
    if (second != nullptr) second->WireJoined(joined);
    return true;
}

ring::PeerStation* Machine::PeerOf(const std::string& address) {
    for (const Wire& wire : wires) {
        if (wire.peer != nullptr && wire.first == address) return wire.peer;
    }
    return nullptr;
}

ring::LoopbackPlug* Machine::PlugOf(const std::string& address) {
    for (const Wire& wire : wires) {
        if (wire.plug != nullptr && wire.first == address) return wire.plug;
    }
    return nullptr;
}

namespace {

// The description file: a regular file of bounded size (a directory, a
// device or a pipe is refused rather than read as an empty or endless
// machine).
bool ReadDescriptionFile(const std::string& path, size_t limit, std::string* text, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    bool ok = false;
    if (::fstat(fd, &status) != 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        *error = path + " is not a regular file";
    } else if (static_cast<uint64_t>(status.st_size) > limit) {
        *error = path + " is larger than " + std::to_string(limit / 1024) + " KB";
    } else {
        ok = true;
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(fd, buffer, sizeof(buffer));
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) {
                *error = "cannot read " + path + ": " + std::strerror(errno);
                ok = false;
                break;
            }
            if (count == 0) break;
            text->append(buffer, static_cast<size_t>(count));
            if (text->size() > limit) {  // it grew while being read
                *error = path + " is larger than " + std::to_string(limit / 1024) + " KB";
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool Machine::LoadDescriptionFile(const std::string& path, std::string* error) {
    std::string message;
    if (path == "default") {
        if (state_directory.empty()) {
            // A fixed path in a shared place would let another user plant
            // the state: without a home there is no state directory to use.
            const char* home = std::getenv("HOME");
            if (home == nullptr || home[0] != '/') {
                if (error != nullptr) {
                    *error = "HOME is not set to an absolute path: the built-in machine keeps its state in "
                             "$HOME/.local/state/ostrel-sim/default";
                }
                return false;
            }
            state_directory = std::string(home) + "/.local/state/ostrel-sim/default";
        }
        return LoadDescription(BuiltInDescription(), error);
    }
    std::string text;
    if (!ReadDescriptionFile(path, kMaximumDescriptionBytes, &text, &message)) {
        if (error != nullptr) *error = message;
        return false;
    }
    if (!LoadDescription(text, error)) {
        if (error != nullptr) *error = path + ": " + *error;
        return false;
    }
    if (state_directory.empty()) state_directory = path + ".state";
    else if (state_directory[0] != '/') {
        size_t slash = path.rfind('/');
        state_directory = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + state_directory;
    }
    return true;
}

bool Machine::OpenState(bool lock, std::string* error, const volatile sig_atomic_t* stop) {
    if (state_directory.empty()) return true;
    return state_.Open(state_directory, lock, error, stop);
}

void Machine::UseStateDirectory() {
    if (state_.OpenedFor(state_directory)) return;
    std::string error;
    if (!state_.Open(state_directory, false, &error)) std::fprintf(stderr, "ostrel: simulated machine: %s\n", error.c_str());
}

bool Machine::LoadState(const std::string& name, size_t size, std::vector<uint8_t>* bytes) {
    if (state_directory.empty()) return false;
    UseStateDirectory();
    return state_.Load(name, size, bytes);
}

bool Machine::SaveState(const std::string& name, const std::vector<uint8_t>& bytes) {
    return KeepState(name, [&] { return state_.Save(name, bytes); });
}

bool Machine::PatchState(const std::string& name, const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
    return KeepState(name, [&] { return state_.Patch(name, bytes, offset, count); });
}

bool Machine::ParseSaveFault(const std::string& value) {
    static const std::pair<const char*, int> kSignals[] = {
        {"fail", 0},        {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"PIPE", SIGPIPE},
        {"TERM", SIGTERM},  {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"KILL", SIGKILL},
    };
    const size_t at = value.find('@');
    if (at == std::string::npos) return false;
    const std::string kind = value.substr(0, at);
    char* end = nullptr;
    const unsigned long number = std::strtoul(value.c_str() + at + 1, &end, 0);
    if (end == value.c_str() + at + 1 || *end != '\0' || number == 0 || number > 0xFFFFFFFFul) return false;
    for (const auto& [name, signal_number] : kSignals) {
        if (kind != name) continue;
        save_fault_at = static_cast<uint32_t>(number);
        save_fault_signal = signal_number;
        return true;
    }
    return false;
}

bool Machine::KeepState(const std::string& name, const std::function<bool()>& keep) {
    const bool faulty = ++state_saves == save_fault_at;
    state_save_names.push_back(name);
    if (faulty && save_fault_signal == 0) {
        std::fprintf(stderr, "ostrel: simulated machine: cannot save %s: %s\n", StatePath(name).c_str(),
                     std::strerror(ENOSPC));
        return false;
    }
    bool kept = true;
    if (!state_directory.empty()) {
        UseStateDirectory();
        int injected = 0;
        kept = TakeFailure("Save:" + name, &injected) ? state_.SaveFailed(name, injected) : keep();
    }
    if (faulty) ::kill(::getpid(), save_fault_signal);
    return kept;
}

bool Machine::ClaimStateName(const std::string& name, std::string* error) {
    if (state_names_.insert(name).second) return true;
    *error = "the state files " + QuotedValue(name + ".*") + " belong to another adapter already: two adapters "
             "would share one NVM";
    return false;
}

}  // namespace sim
