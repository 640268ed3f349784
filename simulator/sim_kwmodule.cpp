// The kernel module stand-in's load state, device node and request
// dispatch, and the requests that reach no device (sim_kwmodule.h); the
// device requests are in sim_kwdevice.cpp.
#include "sim_kwmodule.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <initializer_list>

#include "sim_machine.h"
#include "sim_physical.h"

namespace sim {

namespace {

// Takes an ioctl on the device node to the handler stored for its command and function number.
// Handlers and request counts live in flat tables for the four consecutive commands starting here,
// and in maps for other pairs. The device file checks the load state, then HandleIoctl logs and
// counts the request and runs its handler. Load and Unload switch that state and rewrite the files
// by which a program sees the module. The constructor installs the handlers, and a later
// SetHandler for the same pair replaces one.
constexpr unsigned long kFirstFlatCommand = kw::kGeneral;

// Where a (command, function) pair sits in the flat tables, if it does.
bool FlatIndex(unsigned long command, uint32_t function, size_t* row, size_t* column) {
    // These bounds must fit the dimensions of the flat tables, which are indexed without further
    // checks. Command 0x804 with function 3 lands in row 3, column 3; function 64 goes to the
    // maps.
    if (command < kFirstFlatCommand || command >= kFirstFlatCommand + 4 || function >= 64) return false;
    *row = command - kFirstFlatCommand;
    *column = function;
    return true;
}

// The character device of the module. It reaches the module only while the
// module is loaded under the node's major number, as a real node would.
class KwDeviceFile : public SpecialFile {
public:
    KwDeviceFile(KwModule& module, int node_major) : module_(module), major_(node_major) {}
    // The node's major was fixed when it was made, while the module's is read at each open. A node
    // left over from another major therefore fails with ENXIO.
    int OnOpen(int) override { return module_.loaded && module_.major == major_ ? 0 : -ENXIO; }
    int Ioctl(unsigned long request, void* argument) override {
        // Checked again because a descriptor opened earlier can outlast a forced unload.
        if (!module_.loaded) return -ENXIO;
        return module_.HandleIoctl(request, argument);
    }
    // The module maps physical memory as /dev/mem does.
    void* Map(size_t length, int protection, off_t offset, int* error) override {
        if (!module_.can_map) {
            *error = ENODEV;
            return nullptr;
        }
        // The file offset is taken as the physical address to map.
        return module_.machine().physical->Map(static_cast<uint64_t>(offset), length, protection, error);
    }
    // Does not ask whether the module is loaded, so mappings made before an unload can still be
    // released.
    int Unmap(void* address, size_t length) override { return module_.machine().physical->Unmap(address, length); }

private:
    // Held by reference, so the module must outlive the nodes made for it.
    KwModule& module_;
    int major_;
};

}  // namespace

KwModule::KwModule(Machine& machine) : machine_(machine) {
    InstallBaseHandlers();
    InstallDeviceHandlers();
}

uint64_t KwModule::RequestCounts::Of(unsigned long command, uint32_t function) const {
    size_t row = 0, column = 0;
    if (FlatIndex(command, function, &row, &column)) return flat_[row][column];
    auto it = other_.find({command, function});
    // Looks up without inserting, so asking about a request that never came gives 0 and adds no
    // entry.
    return it == other_.end() ? 0 : it->second;
}

void KwModule::RequestCounts::clear() {
    for (auto& row : flat_) {
        for (uint64_t& count : row) count = 0;
    }
    other_.clear();
}

// Built anew from the machine's current node name and release. RefreshFiles can therefore remove
// the file only at the path these give at that moment.
std::string KwModule::ModuleFilePath() const {
    if (machine_.nodename == "RQOS") {
        return "/lib/modules/" + machine_.release + "/kernel/drivers/net/kwlinux/kwlinux.ko";
    }
    return "/lib/modules/" + machine_.release + "/kernel/drivers/net/kwlinux.ko";
}

// Rewrites the files from the current state as a whole. Code that changes `major` or `installed`
// directly has to call this for the change to become visible.
void KwModule::RefreshFiles() {
    std::string text =
        "Character devices:\n  1 mem\n  4 /dev/vc/0\n  4 tty\n  5 /dev/tty\n  5 /dev/console\n"
        " 10 misc\n 13 input\n";
    if (loaded) text += std::to_string(major) + " vek\n";
    text += "\nBlock devices:\n  8 sd\n";
    machine_.vfs.WriteFile("/proc/devices", text, 0444);
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the \x7f escape.
    if (installed) machine_.vfs.WriteFile(ModuleFilePath(), "\x7f" "ELF", 0644);
    else machine_.vfs.Remove(ModuleFilePath());
}

void KwModule::Load() {
    loaded = true;
    RefreshFiles();
}

// Returns positive errno values, unlike the device file's negative ones. O_TRUNC is the force
// flag, as in Linux's delete_module: with references left, a plain unload is refused with
// EWOULDBLOCK, and a forced one goes ahead and is remembered.
int KwModule::Unload(unsigned flags) {
    if (!loaded) return ENOENT;
    if (reference_counter > 0) {
        if ((flags & O_TRUNC) == 0) return EWOULDBLOCK;
        removed_while_in_use = true;
    }
    loaded = false;
    RefreshFiles();
    return 0;
}

void KwModule::MakeDeviceNode(int node_major, mode_t mode) {
    // The node can be made whether or not the module is loaded; the check waits until it is
    // opened.
    machine_.vfs.MakeSpecial("/dev/vek", std::make_shared<KwDeviceFile>(*this, node_major), true);
    machine_.vfs.Find("/dev/vek")->mode = mode;
}

void KwModule::SetHandler(unsigned long command, uint32_t function, Handler handler) {
    // A new dword read handler switches off the shortcut in HandleIoctl, which would otherwise
    // bypass it.
    if (command == kw::kPciConfig && function == kw::kReadConfigDword) direct_config_read_ = false;
    size_t row = 0, column = 0;
    if (FlatIndex(command, function, &row, &column)) flat_handlers_[row][column] = std::move(handler);
    else other_handlers_[{command, function}] = std::move(handler);
}

KwModule::Handler* KwModule::FindHandler(unsigned long command, uint32_t function) {
    size_t row = 0, column = 0;
    if (FlatIndex(command, function, &row, &column)) {
        // A flat slot always exists, so an empty one has to be turned into null here. The pointer
        // leads into the table itself, so a handler must not replace itself while it runs.
        return flat_handlers_[row][column] ? &flat_handlers_[row][column] : nullptr;
    }
    auto it = other_handlers_.find({command, function});
    return it == other_handlers_.end() ? nullptr : &it->second;
}

int KwModule::HandleIoctl(unsigned long command, void* argument) {
    if (argument == nullptr) return -EFAULT;
    auto* record = static_cast<uint8_t*>(argument);
    KwRequest request;
    request.command = command;
    // Copied bytewise because the caller's record need not be aligned for these fields.
    std::memcpy(&request.function, record + kw::kFunctionAt, sizeof(request.function));
    std::memcpy(&request.payload_size, record + kw::kPayloadSizeAt, sizeof(request.payload_size));
    request.payload = record + kw::kPayloadAt;
    // The log stops growing at its limit, while the counts go on. Both come before the lookup, so
    // requests without a handler are recorded too.
    if (requests.size() < request_log_limit) requests.emplace_back(command, request.function);
    request_counts.Add(command, request.function);
    if (direct_config_read_ && command == kw::kPciConfig && request.function == kw::kReadConfigDword) {
        return ReadConfig(request, 4);
    }
    Handler* handler = FindHandler(command, request.function);
    // A request nobody handles fails the ioctl itself, whereas a refusal by a handler is told
    // inside the record.
    if (handler == nullptr) return -EINVAL;
    return (*handler)(request);
}

void KwModule::InstallBaseHandlers() {
    // Delay in microseconds: the module waits, time moves on exactly.
    SetHandler(kw::kGeneral, kw::kDelayMicroseconds, [this](KwRequest& r) {
        // Widened before the multiplication: 5000000 microseconds are 5000000000 nanoseconds, more
        // than 32 bits hold.
        machine_.clock.Advance(static_cast<uint64_t>(r.Get<uint32_t>(kw::kDelayMicrosecondsAt)) * 1000);
        return 0;
    });
    // Port reads (1, 2, 3) and writes (7, 8, 9) of 8, 16 and 32 bits.
    for (uint32_t function : {kw::kReadPort8, kw::kReadPort8 + 1, kw::kReadPort8 + 2}) {
        unsigned width = kw::WidthOf(function, kw::kReadPort8);
        SetHandler(kw::kGeneral, function, [this, width](KwRequest& r) {
            uint32_t value = 0xFFFFFFFFu;
            uint16_t port = r.Get<uint16_t>(kw::port::kReadPortAt);
            // Without a port hook, or when it declines, the read gives all ones, even if the hook
            // had already altered the value.
            if (!machine_.port_read || !machine_.port_read(port, width, &value)) value = 0xFFFFFFFFu;
            r.SetOfWidth(kw::port::kReadValueAt, width, value);
            return 0;
        });
    }
    for (uint32_t function : {kw::kWritePort8, kw::kWritePort8 + 1, kw::kWritePort8 + 2}) {
        unsigned width = kw::WidthOf(function, kw::kWritePort8);
        SetHandler(kw::kGeneral, function, [this, width](KwRequest& r) {
            uint16_t port = r.Get<uint16_t>(kw::port::kWritePortAt);
            uint32_t value = r.GetOfWidth(kw::port::kWriteValueAt, width);
            // A missing hook counts as a write not done, so the answer byte is 0.
            bool done = machine_.port_write && machine_.port_write(port, width, value);
            r.Set<uint8_t>(kw::port::kWriteDoneAt, done ? 1 : 0);
            return 0;
        });
    }
    // The module's own log switch.
    SetHandler(kw::kGeneral, kw::kLogSwitch, [this](KwRequest& r) {
        log_enabled = r.Get<uint8_t>(kw::kLogEnableAt) != 0;
        return 0;
    });
    // Reference counter: read, increment, decrement.
    SetHandler(kw::kDevice, kw::kReferenceCount, [this](KwRequest& r) {
        r.Set<int32_t>(kw::kReferenceCountAt, reference_counter);
        return 0;
    });
    SetHandler(kw::kDevice, kw::kIncrementReferences, [this](KwRequest&) {
        ++reference_counter;
        return 0;
    });
    SetHandler(kw::kDevice, kw::kDecrementReferences, [this](KwRequest&) {
        // Stops at 0, so a surplus decrement cannot cancel a later increment and let Unload pass
        // while a reference is held.
        if (reference_counter > 0) --reference_counter;
        return 0;
    });
    // Version text, zero-terminated.
    SetHandler(kw::kDevice, kw::kVersion, [this](KwRequest& r) {
        constexpr size_t kLongest = kw::kVersionTextBytes - 1;
        std::memset(r.payload + kw::kVersionTextAt, 0, kw::kVersionTextBytes);
        // Longer text is cut one byte short of the field, so the final zero from the memset always
        // remains.
        std::memcpy(r.payload + kw::kVersionTextAt, version.data(), version.size() < kLongest ? version.size() : kLongest);
        return 0;
    });
    // Virtualisation domain.
    SetHandler(kw::kDevice, kw::kVirtualizationDomain, [this](KwRequest& r) {
        r.Set<uint32_t>(kw::kStatusAt, 0);
        r.Set<uint32_t>(kw::kDomainAt, domain);
        return 0;
    });
    // IOMMU state.
    SetHandler(kw::kDevice, kw::kIommuState, [this](KwRequest& r) {
        r.Set<uint32_t>(kw::kIommuAnswerAt, iommu_answer);
        return 0;
    });
}

}  // namespace sim
