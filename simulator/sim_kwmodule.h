// Stand-in for the vendor's kernel module: its install and load state as the
// shell commands see it, its character device and the requests it honours.
//
// The request record is read here from its byte layout, as a kernel module
// would, not through the product's own structure: the offsets come from the
// interface header `vek_kw_abi.h` that both sides include (the one product
// header a model includes: offsets only, like a kernel's user-API header).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vek_kw_abi.h"

namespace sim {

class Machine;

// The module's request numbers as its character device receives them: the
// ioctl command and, inside it, the record's function id.
namespace kw {
constexpr unsigned long kGeneral = 0x801;
constexpr unsigned long kPciConfig = 0x802;
constexpr unsigned long kInterrupts = 0x803;
constexpr unsigned long kDevice = 0x804;

// kGeneral
constexpr uint32_t kReadPort8 = 1;  // then 16 and 32 bits
constexpr uint32_t kWritePort8 = 7;
constexpr uint32_t kReadRegister8 = 13;
constexpr uint32_t kWriteRegister8 = 19;
constexpr uint32_t kMapAddress = 25;
constexpr uint32_t kUnmapAddress = 26;
constexpr uint32_t kDelayMicroseconds = 36;
constexpr uint32_t kPhysicalAddress = 37;
constexpr uint32_t kAllocateDma = 38;
constexpr uint32_t kFreeDma = 39;
constexpr uint32_t kFill = 48;
constexpr uint32_t kCopyKernelToUser = 49;
constexpr uint32_t kCopyKernelToKernel = 50;
constexpr uint32_t kCopyUserToKernel = 51;
constexpr uint32_t kLogSwitch = 54;
// kPciConfig
constexpr uint32_t kReadConfigDword = 4;
constexpr uint32_t kWriteConfigDword = 5;
constexpr uint32_t kWriteConfigBytes = 6;
// kInterrupts
constexpr uint32_t kStartInterruptDetection = 1;
constexpr uint32_t kStopInterruptDetection = 3;
// kDevice
constexpr uint32_t kIsInUse = 1;
constexpr uint32_t kMarkInUse = 2;
constexpr uint32_t kRequestRegions = 3;
constexpr uint32_t kReleaseRegions = 4;
constexpr uint32_t kReferenceCount = 5;
constexpr uint32_t kIncrementReferences = 6;
constexpr uint32_t kDecrementReferences = 7;
constexpr uint32_t kReportRegions = 8;
constexpr uint32_t kVersion = 9;
constexpr uint32_t kAllocateDeviceDma = 10;
constexpr uint32_t kFreeDeviceDma = 11;
constexpr uint32_t kReadConfigByte = 12;
constexpr uint32_t kWriteConfigByte = 13;
constexpr uint32_t kVirtualizationDomain = 14;
constexpr uint32_t kIommuState = 15;

// The width in bytes of a request that comes in 8-, 16- and 32-bit forms with
// consecutive ids from first8.
constexpr unsigned WidthOf(uint32_t function, uint32_t first8) {
    return function == first8 ? 1 : function == first8 + 1 ? 2 : 4;
}

// The record's layout and each request's payload fields, shared with the
// library that builds them (an interface header, see its comment).
using namespace vek_kw;

// The kernel-side context the module watches: 20 bytes, with the flag its
// interrupt handler sets in byte 4.
namespace context {
constexpr uint32_t kInterruptSeenAt = 4;
constexpr uint32_t kBytes = 20;
}  // namespace context

}  // namespace kw

// A request as the module sees it: header fields and payload access by offset.
struct KwRequest {
    unsigned long command = 0;
    uint32_t function = 0;
    uint32_t payload_size = 0;
    uint8_t* payload = nullptr;  // kw::kPayloadBytes

    template <typename T>
    T Get(size_t offset) const {
        T value;
        std::memcpy(&value, payload + offset, sizeof(T));
        return value;
    }
    template <typename T>
    void Set(size_t offset, T value) {
        std::memcpy(payload + offset, &value, sizeof(T));
    }
    // A value of 1, 2 or 4 bytes, as the 8-, 16- and 32-bit requests carry it.
    uint32_t GetOfWidth(size_t offset, unsigned width) const {
        if (width == 1) return Get<uint8_t>(offset);
        if (width == 2) return Get<uint16_t>(offset);
        return Get<uint32_t>(offset);
    }
    void SetOfWidth(size_t offset, unsigned width, uint32_t value) {
        if (width == 1) Set<uint8_t>(offset, static_cast<uint8_t>(value));
        else if (width == 2) Set<uint16_t>(offset, static_cast<uint16_t>(value));
        else Set<uint32_t>(offset, value);
    }
};

class KwModule {
public:
    explicit KwModule(Machine& machine);

    // Install and load state.
    bool installed = true;
    bool loaded = false;
    int major = 243;
    std::string version = "1.2.0";
    uint32_t domain = 0;           // 2 = a guest domain (DomU)
    uint32_t iommu_answer = 0;     // answer of the IOMMU query: 1 enabled, 2 unknown, other disabled
    bool dmesg_reports_iommu = false;
    bool can_map = true;           // whether its device can map memory
    // Whether it reaches the 4 KB configuration space; without it configuration
    // dwords from 64 and bytes from 256 answer 0xC86A1002 (no memory mapping
    // for PCI Express).
    bool extended_config = true;
    bool ExtendedReachable(uint32_t config_offset) const { return extended_config || config_offset < 256; }
    bool insmod_fails = false;
    bool modprobe_fails = false;
    bool log_enabled = false;
    // Device DMA allocations asked for so far; the one with the number
    // failing_device_dma (counting from 1; 0 none) fails as if memory ran out.
    uint32_t device_dma_requests = 0;
    uint32_t failing_device_dma = 0;
    // Configuration-space reads asked for so far (of any width); the one with
    // the number failing_config_read (counting from 1; 0 none) is refused
    // with 0xC86A8002 ("IO Failure"), as when the bus does not complete it.
    uint64_t config_reads = 0;
    uint64_t failing_config_read = 0;
    int reference_counter = 0;      // connected users, as the module counts them
    int other_users = 0;            // users outside this process
    // Set by a forced removal while users held the module: on a machine the
    // kernel would then run their next request into freed code.
    bool removed_while_in_use = false;

    // Requests received: (command, function id), the first request_log_limit
    // of them in order (a bus scan sends millions), and a count of each kind.
    std::vector<std::pair<unsigned long, uint32_t>> requests;
    size_t request_log_limit = 4096;
    // Counts of each kind. The usual commands and function ids are counted in
    // a flat table: a count must not cost a search on the probe's path.
    class RequestCounts {
    public:
        // The usual commands count in place, without a call: the bus probe
        // sends millions.
        void Add(unsigned long command, uint32_t function) {
            if (command - kw::kGeneral < 4 && function < 64) ++flat_[command - kw::kGeneral][function];
            else ++other_[{command, function}];
        }
        uint64_t Of(unsigned long command, uint32_t function) const;
        void clear();

    private:
        uint64_t flat_[4][64] = {};
        std::map<std::pair<unsigned long, uint32_t>, uint64_t> other_;
    };
    RequestCounts request_counts;
    uint64_t CountOf(unsigned long command, uint32_t function) const { return request_counts.Of(command, function); }

    // Kernel contexts with interrupt detection started (0x803).
    std::vector<uint32_t> interrupt_contexts;
    // Sets the interrupt-seen flag of a started context, as the module's
    // interrupt handler would.
    bool RaiseInterrupt(uint32_t kernel_context);

    using Handler = std::function<int(KwRequest& request)>;
    // Installs the handler of one request; device models add theirs.
    void SetHandler(unsigned long command, uint32_t function, Handler handler);

    void Load();
    // Keeps /proc/devices and the module file in step with the state.
    void RefreshFiles();
    // The device node as mknod makes it; it reaches the module only while the
    // module is loaded under that major number.
    void MakeDeviceNode(int node_major, mode_t mode);
    // Answers 0, or an errno as delete_module would: a module in use is
    // refused (EWOULDBLOCK) unless the flags force the removal (O_TRUNC), which
    // takes it out under its users (see removed_while_in_use).
    int Unload(unsigned flags = 0);
    std::string ModuleFilePath() const;
    int HandleIoctl(unsigned long command, void* argument);
    sim::Machine& machine() { return machine_; }

private:
    void InstallBaseHandlers();
    void InstallDeviceHandlers();
    Machine& machine_;
    // Handlers of the usual commands (0x801-0x804) and function ids (below
    // 64) sit in a flat table; any other in the map.
    Handler* FindHandler(unsigned long command, uint32_t function);
    // Configuration reads of `width` bytes, as the module answers them. The
    // dword read is called directly, not through its handler's slot, while
    // no one has replaced that handler: the bus probe sends millions of them.
    int ReadConfig(KwRequest& r, unsigned width);
    bool direct_config_read_ = false;
    Handler flat_handlers_[4][64];
    std::map<std::pair<unsigned long, uint32_t>, Handler> other_handlers_;
    std::map<uint32_t, uint32_t> device_handles_;  // kernel device handle -> PCI address key
    uint32_t next_device_handle_ = 0xC0DE0000u;
};

}  // namespace sim
