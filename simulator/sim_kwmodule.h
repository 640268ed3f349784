// Stand-in for the vendor's kernel module: its install and load state as the
// shell commands see it, its character device and the requests it honours.
//
// The request record is read here from its byte layout (named in namespace
// kw below: header, then each request's payload fields), as a kernel module
// would, not through the product's own structure.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// The record: a 12-byte header (function id, reserved word, payload size, each
// 32 bits) and the payload.
constexpr size_t kFunctionAt = 0;
constexpr size_t kPayloadSizeAt = 8;
constexpr size_t kPayloadAt = 12;
constexpr size_t kPayloadBytes = 4088;
constexpr size_t kRecordBytes = kPayloadAt + kPayloadBytes;
static_assert(kRecordBytes == 4100);

// Where each request keeps its fields, as payload offsets. User-side pointers
// are as wide as the caller's pointers; kernel-side addresses are 32 bits.
constexpr size_t kUserPointerBytes = sizeof(uintptr_t);

// Most requests answer a status word at the start of the payload.
constexpr size_t kStatusAt = 0;

// A device location in a payload: bus, device (bits 0-4) and function
// (bits 5-7), reserved, segment, then 12 unused bytes.
namespace location {
constexpr size_t kBusAt = 0;
constexpr size_t kDeviceFunctionAt = 1;
constexpr size_t kSegmentAt = 3;
constexpr size_t kBytes = 16;
}  // namespace location

// Port reads answer the value of the width asked; writes answer 1 when done.
namespace port {
constexpr size_t kReadValueAt = 0;
constexpr size_t kReadPortAt = 8;
constexpr size_t kWriteDoneAt = 0;
constexpr size_t kWritePortAt = 2;
constexpr size_t kWriteValueAt = 4;
}  // namespace port

// Registers at kernel-side addresses, the same way.
namespace reg {
constexpr size_t kReadValueAt = 0;
constexpr size_t kReadAddressAt = 8;
constexpr size_t kWriteDoneAt = 0;
constexpr size_t kWriteAddressAt = 4;
constexpr size_t kWriteValueAt = 8;
}  // namespace reg

// Mapping and unmapping: status, the kernel-side address, the physical
// address in two words and the length.
namespace mapping {
constexpr size_t kKernelAddressAt = 4;
constexpr size_t kPhysicalLowAt = 8;
constexpr size_t kPhysicalHighAt = 12;
constexpr size_t kLengthAt = 16;
}  // namespace mapping

constexpr size_t kDelayMicrosecondsAt = 0;

// The physical address behind a kernel-side address: 64-bit answer first.
namespace physical {
constexpr size_t kAnswerAt = 0;
constexpr size_t kKernelAddressAt = 8;
}  // namespace physical

// DMA memory not tied to a device; the release names the kernel address.
namespace dma {
constexpr size_t kKernelAddressAt = 0;
constexpr size_t kSizeAt = 4;
constexpr size_t kAlignmentAt = 8;
constexpr size_t kPhysicalAt = 12;
}  // namespace dma

// Fill and copy between kernel-side addresses: value or source, destination,
// length; the destination reads 0 when the request failed.
namespace fill {
constexpr size_t kValueAt = 0;
constexpr size_t kDestinationAt = 4;
constexpr size_t kLengthAt = 8;
}  // namespace fill
namespace copy {
constexpr size_t kSourceAt = 0;
constexpr size_t kDestinationAt = 4;
constexpr size_t kLengthAt = 8;
}  // namespace copy

// Copy from kernel to user memory: kernel source, user destination, length.
namespace to_user {
constexpr size_t kSourceAt = 0;
constexpr size_t kDestinationAt = 4;
constexpr size_t kLengthAt = 4 + kUserPointerBytes;
}  // namespace to_user

// Copy from user to kernel memory: user source, kernel destination, length.
namespace from_user {
constexpr size_t kSourceAt = 0;
constexpr size_t kDestinationAt = kUserPointerBytes;
constexpr size_t kLengthAt = kUserPointerBytes + 4;
}  // namespace from_user

constexpr size_t kLogEnableAt = 0;
constexpr size_t kReferenceCountAt = 0;
constexpr size_t kVersionTextAt = 0;
constexpr size_t kVersionTextBytes = 32;  // zero-terminated
constexpr size_t kDomainAt = 4;           // after the status word
constexpr size_t kIommuAnswerAt = 0;

// Configuration space (kPciConfig, and kReadConfigByte/kWriteConfigByte):
// status, location, dword index or byte offset, value. The masked write
// carries the byte-enable mask where the value would be and its value after.
namespace config {
constexpr size_t kLocationAt = 4;
constexpr size_t kIndexAt = 20;  // a dword index; a byte offset for the byte requests
constexpr size_t kValueAt = 24;
constexpr size_t kByteEnableAt = 24;
constexpr size_t kMaskedValueAt = 28;
}  // namespace config

// Interrupt detection: status and the device's kernel-side context.
constexpr size_t kInterruptContextAt = 8;

// The kernel-side context the module watches: 20 bytes, with the flag its
// interrupt handler sets in byte 4.
namespace context {
constexpr uint32_t kInterruptSeenAt = 4;
constexpr uint32_t kBytes = 20;
}  // namespace context

// The in-use mark: location, the answer, and (for kMarkInUse) the new mark.
namespace in_use {
constexpr size_t kLocationAt = 0;
constexpr size_t kAnswerAt = 16;
constexpr size_t kUsedAt = 17;
}  // namespace in_use

// Memory regions: status, location, six resources of three words (type,
// address low, address high) and the kernel device handle.
namespace regions {
constexpr size_t kLocationAt = 4;
constexpr size_t kResourcesAt = 20;
constexpr size_t kResourceCount = 6;
constexpr size_t kResourceBytes = 12;
constexpr size_t kTypeOf = 0;
constexpr size_t kAddressLowOf = 4;
constexpr size_t kAddressHighOf = 8;
constexpr size_t kHandleAt = 92;
static_assert(kResourcesAt + kResourceCount * kResourceBytes == kHandleAt);
}  // namespace regions

// DMA memory of a device: kernel device handle, kernel-side address, size,
// alignment, physical address.
namespace device_dma {
constexpr size_t kHandleAt = 0;
constexpr size_t kKernelAddressAt = 4;
constexpr size_t kSizeAt = 8;
constexpr size_t kAlignmentAt = 12;
constexpr size_t kPhysicalAt = 16;
}  // namespace device_dma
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
    int reference_counter = 0;      // connected users, as the module counts them
    int other_users = 0;            // users outside this process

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
    // Answers 0, or an errno as delete_module would.
    int Unload();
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
