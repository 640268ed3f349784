#include "sim_kwmodule.h"

#include <sys/mman.h>

#include <cerrno>

#include "sim_machine.h"

namespace sim {

namespace {

constexpr size_t kRecordSize = 4100;
constexpr size_t kPayloadOffset = 12;

// The character device of the module. It reaches the module only while the
// module is loaded under the node's major number, as a real node would.
class KwDeviceFile : public SpecialFile {
public:
    KwDeviceFile(KwModule& module, int node_major) : module_(module), major_(node_major) {}
    int OnOpen(int) override { return module_.loaded && module_.major == major_ ? 0 : -ENXIO; }
    int Ioctl(unsigned long request, void* argument) override {
        if (!module_.loaded) return -ENXIO;
        return module_.HandleIoctl(request, argument);
    }
    void* Map(size_t length, int protection, off_t, int* error) override {
        if (!module_.can_map) {
            *error = ENODEV;
            return nullptr;
        }
        void* memory = mmap(nullptr, length, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            *error = errno;
            return nullptr;
        }
        return memory;
    }
    int Unmap(void* address, size_t length) override { return munmap(address, length) == 0 ? 0 : -errno; }

private:
    KwModule& module_;
    int major_;
};

}  // namespace

KwModule::KwModule(Machine& machine) : machine_(machine) { InstallBaseHandlers(); }

std::string KwModule::ModuleFilePath() const {
    if (machine_.nodename == "RQOS") {
        return "/lib/modules/" + machine_.release + "/kernel/drivers/net/kwlinux/kwlinux.ko";
    }
    return "/lib/modules/" + machine_.release + "/kernel/drivers/net/kwlinux.ko";
}

void KwModule::RefreshFiles() {
    std::string text =
        "Character devices:\n  1 mem\n  4 /dev/vc/0\n  4 tty\n  5 /dev/tty\n  5 /dev/console\n"
        " 10 misc\n 13 input\n";
    if (loaded) text += std::to_string(major) + " vek\n";
    text += "\nBlock devices:\n  8 sd\n";
    machine_.vfs.WriteFile("/proc/devices", text, 0444);
    if (installed) machine_.vfs.WriteFile(ModuleFilePath(), "\x7f" "ELF", 0644);
    else machine_.vfs.Remove(ModuleFilePath());
}

void KwModule::Load() {
    loaded = true;
    RefreshFiles();
}

int KwModule::Unload() {
    if (!loaded) return ENOENT;
    if (reference_counter > 0) return EWOULDBLOCK;
    loaded = false;
    RefreshFiles();
    return 0;
}

void KwModule::MakeDeviceNode(int node_major, mode_t mode) {
    machine_.vfs.MakeSpecial("/dev/vek", std::make_shared<KwDeviceFile>(*this, node_major), true);
    machine_.vfs.Find("/dev/vek")->mode = mode;
}

void KwModule::SetHandler(unsigned long command, uint32_t function, Handler handler) {
    handlers_[{command, function}] = std::move(handler);
}

int KwModule::HandleIoctl(unsigned long command, void* argument) {
    if (argument == nullptr) return -EFAULT;
    auto* record = static_cast<uint8_t*>(argument);
    KwRequest request;
    request.command = command;
    std::memcpy(&request.function, record, 4);
    std::memcpy(&request.payload_size, record + 8, 4);
    request.payload = record + kPayloadOffset;
    static_assert(kPayloadOffset + 4088 == kRecordSize);
    requests.emplace_back(command, request.function);
    auto it = handlers_.find({command, request.function});
    if (it == handlers_.end()) return -EINVAL;
    return it->second(request);
}

void KwModule::InstallBaseHandlers() {
    // Delay in microseconds: the module waits, time moves on exactly.
    SetHandler(0x801, 36, [this](KwRequest& r) {
        machine_.clock.Advance(static_cast<uint64_t>(r.Get<uint32_t>(0)) * 1000);
        return 0;
    });
    // The module's own log switch.
    SetHandler(0x801, 54, [this](KwRequest& r) {
        log_enabled = r.Get<uint8_t>(0) != 0;
        return 0;
    });
    // Reference counter: read, increment, decrement.
    SetHandler(0x804, 5, [this](KwRequest& r) {
        r.Set<int32_t>(0, reference_counter);
        return 0;
    });
    SetHandler(0x804, 6, [this](KwRequest&) {
        ++reference_counter;
        return 0;
    });
    SetHandler(0x804, 7, [this](KwRequest&) {
        if (reference_counter > 0) --reference_counter;
        return 0;
    });
    // Version text, zero-terminated in 32 bytes.
    SetHandler(0x804, 9, [this](KwRequest& r) {
        std::memset(r.payload, 0, 32);
        std::memcpy(r.payload, version.data(), version.size() < 31 ? version.size() : 31);
        return 0;
    });
    // Virtualisation domain.
    SetHandler(0x804, 14, [this](KwRequest& r) {
        r.Set<uint32_t>(0, 0);
        r.Set<uint32_t>(4, domain);
        return 0;
    });
    // IOMMU state.
    SetHandler(0x804, 15, [this](KwRequest& r) {
        r.Set<uint32_t>(0, iommu_answer);
        return 0;
    });
}

}  // namespace sim
