// The kernel-module connection: finding, loading, version-checking,
// connecting to and unloading the module, and one wrapper per request.
#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vek_kw_abi.h"
#include "vek_os.h"
#include "vek_oscalls.h"

namespace {

namespace kw = vek_kw;

// The record and the library's descriptions of its pieces are the same bytes.
static_assert(sizeof(VEK_IOCTL_REQUEST) == kw::kRecordBytes && offsetof(VEK_IOCTL_REQUEST, Payload) == kw::kPayloadAt);
// SetLocation copies this structure whole into the payload, so a size that differs from the
// record's field would overwrite the neighbouring field or leave part of the location unset.
static_assert(sizeof(VEK_DEVICE_LOCATION) == kw::location::kBytes);
// The resource table is copied out of the payload as one block of these structures, so their size
// sets where each entry begins.
static_assert(sizeof(VEK_KW_RESOURCE) == kw::regions::kResourceBytes);

// A request record with its header filled; the payload is left as found
// except where a request says it is cleared.
struct Request {
    // The wrappers read their answers from this same record after the request. A field preset
    // before sending is therefore also the answer the caller gets when nothing writes to it.
    VEK_IOCTL_REQUEST record;
    // Without the cleared flag the payload holds whatever was in memory, so a wrapper has to set
    // each field it sends or later reads back. Clearing has to come first, because it wipes the
    // header too.
    Request(uint32_t function, uint32_t payload_size, bool cleared = false) {
        if (cleared) std::memset(&record, 0, sizeof(record));
        record.FunctionId = function;
        record.Reserved = 0;
        record.PayloadSize = payload_size;
    }
    // Payload fields are reached by byte offset through memcpy, so an offset need not be aligned
    // for T. The caller must keep offset plus sizeof(T) inside the payload, and T must match the
    // width the field was written with.
    template <typename T>
    T Get(size_t offset) const {
        T value;
        std::memcpy(&value, record.Payload + offset, sizeof(T));
        return value;
    }
    template <typename T>
    void Set(size_t offset, T value) {
        std::memcpy(record.Payload + offset, &value, sizeof(T));
    }
    // A null location is sent as an all-zero one rather than refused, so the request still goes
    // out and names whatever location zeroes stand for.
    void SetLocation(size_t offset, const VEK_DEVICE_LOCATION* location) {
        if (location != nullptr) std::memcpy(record.Payload + offset, location, sizeof(*location));
        else std::memset(record.Payload + offset, 0, sizeof(VEK_DEVICE_LOCATION));
    }
    // A value of 1, 2 or 4 bytes.
    uint32_t GetOfWidth(size_t offset, uint32_t width) const {
        if (width == 1) return Get<uint8_t>(offset);
        if (width == 2) return Get<uint16_t>(offset);
        return Get<uint32_t>(offset);
    }
    // Only the low bytes of the value are stored, and the rest of a wider field stays as found.
    // For 0x12345678, width 1 stores 0x78, width 2 stores 0x5678 and any other width stores all
    // four bytes.
    void SetOfWidth(size_t offset, uint32_t width, uint32_t value) {
        if (width == 1) Set<uint8_t>(offset, static_cast<uint8_t>(value));
        else if (width == 2) Set<uint16_t>(offset, static_cast<uint16_t>(value));
        else Set<uint32_t>(offset, value);
    }
    // The result is that of the ioctl, or -1 when there is no connection. Most wrappers ignore it
    // and rely on their preset fields instead.
    int Send(uint32_t command) { return _VekSendKwRequest(command, &record); }
};

// The function id of a request that comes in 8-, 16- and 32-bit forms.
uint32_t ByWidth(uint32_t width, uint32_t of8, uint32_t of16, uint32_t of32) {
    // Any width other than 1 or 2 selects the 32-bit form. GetOfWidth and SetOfWidth fall back the
    // same way, so the function id and the value's size agree.
    return width == 1 ? of8 : width == 2 ? of16 : of32;
}

// Module management requests use a descriptor of their own.
int OpenKwDevice() { return VEK_OS.Open(VEK_KW_DEVICE_PATH, O_RDONLY | O_CLOEXEC, 0); }

// The kernel release goes into shell commands; only plain release text does.
bool IsPlainRelease(const char* release) {
    // An empty release would pass the loop below and give a path with no kernel directory in it,
    // so it is refused here.
    if (*release == '\0') return false;
    for (const char* c = release; *c != '\0'; ++c) {
        // Path separators, spaces, quotes and shell operators are all outside this set. The
        // release can thus neither leave its directory under /lib/modules nor end the command it
        // is pasted into.
        bool plain = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                     *c == '.' || *c == '-' || *c == '_' || *c == '+';
        if (!plain) return false;
    }
    return true;
}

// Builds the path of the module file for the running kernel from uname. On failure neither output
// is written, so callers must check the result before they use the path or the kernel flag. For
// release 5.4.0 on an ordinary host the path is /lib/modules/5.4.0/kernel/drivers/net/kwlinux.ko.
bool GetModulePath(char* path, size_t size, bool* legacy_kernel) {
    struct utsname name = {};
    if (VEK_OS.Uname(&name) != 0 || !IsPlainRelease(name.release)) return false;
    *legacy_kernel = std::strncmp(name.release, "2.4", 3) == 0;
    // A host with this exact node name keeps the module one directory deeper.
    const char* format = std::strcmp(name.nodename, "RQOS") == 0
                             ? "/lib/modules/%s/kernel/drivers/net/kwlinux/kwlinux.ko"
                             : "/lib/modules/%s/kernel/drivers/net/kwlinux.ko";
    std::snprintf(path, size, format, name.release);
    return true;
}

}  // namespace

extern "C" {

// The single way out for requests over the stored connection. The early return leaves the record
// untouched, so a wrapper called without a connection hands back its own presets. Requests that
// must work before connecting call VEK_OS.Ioctl on a descriptor of their own instead.
int _VekSendKwRequest(uint32_t command, VEK_IOCTL_REQUEST* request) {
    if (!VekIsKwDriverConnected()) return -1;
    return VEK_OS.Ioctl(Global_OsVariables.KwDriverDescriptor, command, request);
}

// ---------------------------------------------------------------- general requests

uint32_t _VekKwReadPort(uint16_t port, uint32_t width) {
    Request r(ByWidth(width, VEK_KW_READ_PORT8, VEK_KW_READ_PORT16, VEK_KW_READ_PORT32), 12);
    // All four bytes are zeroed whatever the width, so an unanswered read gives 0 in each form.
    // The caller cannot tell that from a port that really holds 0.
    r.Set<uint32_t>(kw::port::kReadValueAt, 0);
    r.Set<uint16_t>(kw::port::kReadPortAt, port);
    r.Send(VEK_IOCTL_GENERAL);
    return r.GetOfWidth(kw::port::kReadValueAt, width);
}

// Returns the module's done byte, not the ioctl result. It is preset to 0, so a request that was
// never carried out reads as not done.
uint8_t _VekKwWritePort(uint16_t port, uint32_t width, uint32_t value) {
    Request r(ByWidth(width, VEK_KW_WRITE_PORT8, VEK_KW_WRITE_PORT16, VEK_KW_WRITE_PORT32), 12);
    r.Set<uint8_t>(kw::port::kWriteDoneAt, 0);
    r.Set<uint16_t>(kw::port::kWritePortAt, port);
    r.SetOfWidth(kw::port::kWriteValueAt, width, value);
    r.Send(VEK_IOCTL_GENERAL);
    return r.Get<uint8_t>(kw::port::kWriteDoneAt);
}

// Works like the port read but takes a 32-bit address, with its own field offsets. Here too 0
// comes back when the request goes unanswered.
uint32_t _VekKwReadRegister(uint32_t address, uint32_t width) {
    Request r(ByWidth(width, VEK_KW_READ_REGISTER8, VEK_KW_READ_REGISTER16, VEK_KW_READ_REGISTER32), 12);
    r.Set<uint32_t>(kw::reg::kReadValueAt, 0);
    r.Set<uint32_t>(kw::reg::kReadAddressAt, address);
    r.Send(VEK_IOCTL_GENERAL);
    return r.GetOfWidth(kw::reg::kReadValueAt, width);
}

uint8_t _VekKwWriteRegister(uint32_t address, uint32_t width, uint32_t value) {
    // The payload is 16 bytes against 12 for the port write, so the two kinds of request cannot
    // share a size.
    Request r(ByWidth(width, VEK_KW_WRITE_REGISTER8, VEK_KW_WRITE_REGISTER16, VEK_KW_WRITE_REGISTER32), 16);
    r.Set<uint8_t>(kw::reg::kWriteDoneAt, 0);
    r.Set<uint32_t>(kw::reg::kWriteAddressAt, address);
    r.SetOfWidth(kw::reg::kWriteValueAt, width, value);
    r.Send(VEK_IOCTL_GENERAL);
    return r.Get<uint8_t>(kw::reg::kWriteDoneAt);
}

// The status starts as an error, so a request that never reaches the module is reported as a
// failure. In that case the mapped address, preset to 0, is still copied out, and callers should
// go by the status.
VEK_STATUS _VekKwMapAddress(uint64_t physical, uint32_t length, uint32_t* mapped) {
    Request r(VEK_KW_MAP_ADDRESS, 24);
    r.Set<uint32_t>(kw::kStatusAt, VEK_INVALID_PARAMETER);
    r.Set<uint32_t>(kw::mapping::kKernelAddressAt, 0);
    // The 64-bit address travels as two 32-bit halves: 0x123456000 is sent as low 0x23456000 and
    // high 0x1.
    r.Set<uint32_t>(kw::mapping::kPhysicalLowAt, static_cast<uint32_t>(physical));
    r.Set<uint32_t>(kw::mapping::kPhysicalHighAt, static_cast<uint32_t>(physical >> 32));
    r.Set<uint32_t>(kw::mapping::kLengthAt, length);
    r.Send(VEK_IOCTL_GENERAL);
    if (mapped != nullptr) *mapped = r.Get<uint32_t>(kw::mapping::kKernelAddressAt);
    return r.Get<uint32_t>(kw::kStatusAt);
}

// Uses the same payload layout as _VekKwMapAddress, but here the mapped address is an input. The
// physical address and length go along with it, so a caller has to keep all three from the time of
// mapping.
VEK_STATUS _VekKwUnmapAddress(uint32_t mapped, uint64_t physical, uint32_t length) {
    Request r(VEK_KW_UNMAP_ADDRESS, 24);
    r.Set<uint32_t>(kw::kStatusAt, VEK_INVALID_PARAMETER);
    r.Set<uint32_t>(kw::mapping::kKernelAddressAt, mapped);
    r.Set<uint32_t>(kw::mapping::kPhysicalLowAt, static_cast<uint32_t>(physical));
    r.Set<uint32_t>(kw::mapping::kPhysicalHighAt, static_cast<uint32_t>(physical >> 32));
    r.Set<uint32_t>(kw::mapping::kLengthAt, length);
    r.Send(VEK_IOCTL_GENERAL);
    return r.Get<uint32_t>(kw::kStatusAt);
}

// Nothing is read back, so without a connection this returns at once and no delay has taken place.
// Code that depends on the wait must be connected first.
void _VekKwDelayMicroseconds(uint32_t microseconds) {
    Request r(VEK_KW_DELAY_MICROSECONDS, 4);
    r.Set<uint32_t>(kw::kDelayMicrosecondsAt, microseconds);
    r.Send(VEK_IOCTL_GENERAL);
}

// The answer is a full 64-bit value although the kernel address passed in has 32 bits. It is
// preset to 0, which is what an unanswered request returns.
uint64_t _VekKwGetPhysicalAddress(uint32_t kernel_address) {
    Request r(VEK_KW_PHYSICAL_ADDRESS, 16);
    r.Set<uint64_t>(kw::physical::kAnswerAt, 0);
    r.Set<uint32_t>(kw::physical::kKernelAddressAt, kernel_address);
    r.Send(VEK_IOCTL_GENERAL);
    return r.Get<uint64_t>(kw::physical::kAnswerAt);
}

// Returns the kernel address of the block and passes its physical address through the pointer,
// which may be null. Both are preset to 0, so a kernel address of 0 means that no block was
// obtained.
uint32_t _VekKwAllocateNonPaged(uint32_t size, uint32_t alignment, uint64_t* physical) {
    Request r(VEK_KW_ALLOCATE_NON_PAGED, 24);
    r.Set<uint32_t>(kw::dma::kKernelAddressAt, 0);
    r.Set<uint32_t>(kw::dma::kSizeAt, size);
    r.Set<uint32_t>(kw::dma::kAlignmentAt, alignment);
    r.Set<uint64_t>(kw::dma::kPhysicalAt, 0);
    r.Send(VEK_IOCTL_GENERAL);
    if (physical != nullptr) *physical = r.Get<uint64_t>(kw::dma::kPhysicalAt);
    return r.Get<uint32_t>(kw::dma::kKernelAddressAt);
}

// Only the kernel address identifies the block, so the caller has to keep the value returned by
// _VekKwAllocateNonPaged. No status comes back.
void _VekKwFreeNonPaged(uint32_t kernel_address) {
    Request r(VEK_KW_FREE_NON_PAGED, 8);
    r.Set<uint32_t>(kw::dma::kKernelAddressAt, kernel_address);
    r.Send(VEK_IOCTL_GENERAL);
}

// Returns what the destination field holds afterwards. When the request is not sent, that is the
// destination passed in, so the return value alone does not show that memory was filled.
uint32_t _VekKwMemset(uint32_t value, uint32_t destination, uint32_t length) {
    Request r(VEK_KW_MEMSET, 12);
    r.Set<uint32_t>(kw::fill::kValueAt, value);
    r.Set<uint32_t>(kw::fill::kDestinationAt, destination);
    r.Set<uint32_t>(kw::fill::kLengthAt, length);
    r.Send(VEK_IOCTL_GENERAL);
    return r.Get<uint32_t>(kw::fill::kDestinationAt);
}

void* _VekKwCopyKernelToUser(uint32_t source, void* destination, uint32_t length) {
    // The 8 bytes are the two 32-bit fields, source and length. The user pointer adds its own
    // width, so the payload size follows the pointer size of the build.
    Request r(VEK_KW_COPY_KERNEL_TO_USER, static_cast<uint32_t>(8 + kw::kUserPointerBytes));
    r.Set<uint32_t>(kw::to_user::kSourceAt, source);
    // The user address is sent as a plain integer, and the data itself does not pass through the
    // record. The buffer must therefore stay valid and hold at least length bytes until Send
    // returns.
    r.Set<uintptr_t>(kw::to_user::kDestinationAt, reinterpret_cast<uintptr_t>(destination));
    r.Set<uint32_t>(kw::to_user::kLengthAt, length);
    r.Send(VEK_IOCTL_GENERAL);
    return reinterpret_cast<void*>(r.Get<uintptr_t>(kw::to_user::kDestinationAt));
}

// Both addresses are kernel addresses, so no user pointer is involved and the payload keeps a
// fixed 12 bytes. The destination field is returned as it stands after the request.
uint32_t _VekKwCopyKernelToKernel(uint32_t source, uint32_t destination, uint32_t length) {
    Request r(VEK_KW_COPY_KERNEL_TO_KERNEL, 12);
    r.Set<uint32_t>(kw::copy::kSourceAt, source);
    r.Set<uint32_t>(kw::copy::kDestinationAt, destination);
    r.Set<uint32_t>(kw::copy::kLengthAt, length);
    r.Send(VEK_IOCTL_GENERAL);
    return r.Get<uint32_t>(kw::copy::kDestinationAt);
}

// The reverse of _VekKwCopyKernelToUser: here the source is the user pointer and the destination a
// 32-bit kernel address. The field offsets differ because the wide field comes from the other
// side.
uint32_t _VekKwCopyUserToKernel(const void* source, uint32_t destination, uint32_t length) {
    Request r(VEK_KW_COPY_USER_TO_KERNEL, static_cast<uint32_t>(8 + kw::kUserPointerBytes));
    r.Set<uintptr_t>(kw::from_user::kSourceAt, reinterpret_cast<uintptr_t>(source));
    r.Set<uint32_t>(kw::from_user::kDestinationAt, destination);
    r.Set<uint32_t>(kw::from_user::kLengthAt, length);
    r.Send(VEK_IOCTL_GENERAL);
    return r.Get<uint32_t>(kw::from_user::kDestinationAt);
}

VEK_STATUS _VekKwForward40(uint32_t argument) {
    Request r(VEK_KW_FORWARD_40, 8);
    // The status starts at 0 here, not at an error code as in the mapping requests, so 0 is also
    // what an unanswered request returns. The other two forwarding requests do the same.
    r.Set<uint32_t>(kw::kStatusAt, 0);
    r.Set<uint32_t>(kw::kForwardArgumentsAt, argument);
    r.Send(VEK_IOCTL_GENERAL);
    return r.Get<uint32_t>(kw::kStatusAt);
}

VEK_STATUS _VekKwForward41(uint32_t argument) {
    Request r(VEK_KW_FORWARD_41, 8);
    r.Set<uint32_t>(kw::kStatusAt, 0);
    r.Set<uint32_t>(kw::kForwardArgumentsAt, argument);
    r.Send(VEK_IOCTL_GENERAL);
    return r.Get<uint32_t>(kw::kStatusAt);
}

// The three arguments sit in consecutive 32-bit slots, at 0, 4 and 8 bytes from the first.
// Together with the status they fill the 16 bytes of the payload.
VEK_STATUS _VekKwForward42(uint32_t first, uint32_t second, uint32_t third) {
    Request r(VEK_KW_FORWARD_42, 16);
    r.Set<uint32_t>(kw::kStatusAt, 0);
    r.Set<uint32_t>(kw::kForwardArgumentsAt, first);
    r.Set<uint32_t>(kw::kForwardArgumentsAt + 4, second);
    r.Set<uint32_t>(kw::kForwardArgumentsAt + 8, third);
    r.Send(VEK_IOCTL_GENERAL);
    return r.Get<uint32_t>(kw::kStatusAt);
}

// ---------------------------------------------------------------- configuration requests

namespace {
// The bus scan sends this request millions of times; its 4 KB record is kept
// per thread rather than set up on the stack each time. Only the scan's
// probe uses it, which never runs inside another request.
thread_local Request t_probe(VEK_KW_READ_CONFIG_DWORD, 28);

// Shared by the ordinary read and the scan's probe, which differ only in where the record lives.
// Every payload field is set on each call, because a kept record still holds the answer to the
// previous probe.
VEK_STATUS ReadConfigDwordWith(Request& r, const VEK_DEVICE_LOCATION* location, uint32_t index, uint32_t* value) {
    r.Set<uint32_t>(kw::kStatusAt, 0);
    r.SetLocation(kw::config::kLocationAt, location);
    r.Set<uint32_t>(kw::config::kIndexAt, index);
    r.Set<uint32_t>(kw::config::kValueAt, 0);
    r.Send(VEK_IOCTL_PCI_CONFIG);
    VEK_STATUS status = r.Get<uint32_t>(kw::kStatusAt);
    // On any status other than success the caller gets all ones, the value a PCI read
    // conventionally gives when no device answers. Whatever the module left in the value field is
    // not passed on.
    if (value != nullptr) *value = status == VEK_SUCCESS ? r.Get<uint32_t>(kw::config::kValueAt) : 0xFFFFFFFFu;
    return status;
}
}  // namespace

VEK_STATUS _VekKwReadConfigDword(const VEK_DEVICE_LOCATION* location, uint32_t index, uint32_t* value) {
    Request r(VEK_KW_READ_CONFIG_DWORD, 28);
    return ReadConfigDwordWith(r, location, index, value);
}

// Gives the same answer as _VekKwReadConfigDword without setting up a new record. Since the record
// belongs to the thread, threads can probe at the same time without overwriting each other's
// request.
VEK_STATUS _VekKwProbeConfigDword(const VEK_DEVICE_LOCATION* location, uint32_t index, uint32_t* value) {
    // The whole record is handed out for writing on each send, so the header is set again rather
    // than assumed to have survived the last probe.
    t_probe.record.FunctionId = VEK_KW_READ_CONFIG_DWORD;
    t_probe.record.Reserved = 0;
    t_probe.record.PayloadSize = 28;
    return ReadConfigDwordWith(t_probe, location, index, value);
}

// Same layout as the read, with the value field as input. The index is passed on as given, with no
// range check here.
VEK_STATUS _VekKwWriteConfigDword(const VEK_DEVICE_LOCATION* location, uint32_t index, uint32_t value) {
    Request r(VEK_KW_WRITE_CONFIG_DWORD, 28);
    r.Set<uint32_t>(kw::kStatusAt, 0);
    r.SetLocation(kw::config::kLocationAt, location);
    r.Set<uint32_t>(kw::config::kIndexAt, index);
    r.Set<uint32_t>(kw::config::kValueAt, value);
    r.Send(VEK_IOCTL_PCI_CONFIG);
    return r.Get<uint32_t>(kw::kStatusAt);
}

VEK_STATUS _VekKwWriteConfigDwordMasked(const VEK_DEVICE_LOCATION* location, uint32_t index, uint8_t byte_enable,
                                        uint32_t value) {
    // The byte-enable field comes on top of the plain write's fields, so the value has an offset
    // of its own and the payload grows from 28 to 32 bytes. Using kValueAt here would put the
    // value in the wrong place.
    Request r(VEK_KW_WRITE_CONFIG_MASKED, 32);
    r.Set<uint32_t>(kw::kStatusAt, 0);
    r.SetLocation(kw::config::kLocationAt, location);
    r.Set<uint32_t>(kw::config::kIndexAt, index);
    r.Set<uint8_t>(kw::config::kByteEnableAt, byte_enable);
    r.Set<uint32_t>(kw::config::kMaskedValueAt, value);
    r.Send(VEK_IOCTL_PCI_CONFIG);
    return r.Get<uint32_t>(kw::kStatusAt);
}

// ---------------------------------------------------------------- interrupts

VEK_STATUS _VekKwInterruptRequest(uint32_t function, uint32_t kernel_context) {
    // The caller picks the function id, so the interrupt requests share one layout: a status,
    // preset to an error, and the kernel context they act on.
    Request r(function, 12);
    r.Set<uint32_t>(kw::kStatusAt, VEK_INVALID_PARAMETER);
    r.Set<uint32_t>(kw::kInterruptContextAt, kernel_context);
    r.Send(VEK_IOCTL_INTERRUPTS);
    return r.Get<uint32_t>(kw::kStatusAt);
}

// ---------------------------------------------------------------- device context

BOOLEAN _VekKwIsDeviceInUse(const VEK_DEVICE_LOCATION* location) {
    Request r(VEK_KW_IS_DEVICE_IN_USE, 20);
    r.SetLocation(kw::in_use::kLocationAt, location);
    // The answer is preset to 0 and only an exact 1 counts as in use, so a device is reported as
    // free when the request goes unanswered.
    r.Set<uint8_t>(kw::in_use::kAnswerAt, 0);
    r.Send(VEK_IOCTL_DEVICE);
    return r.Get<uint8_t>(kw::in_use::kAnswerAt) == 1 ? TRUE : FALSE;
}

BOOLEAN _VekKwMarkDeviceInUse(const VEK_DEVICE_LOCATION* location, BOOLEAN used) {
    Request r(VEK_KW_MARK_DEVICE_IN_USE, 20);
    r.SetLocation(kw::in_use::kLocationAt, location);
    r.Set<uint8_t>(kw::in_use::kAnswerAt, 0);
    // Any nonzero flag is sent as 1. The answer has a separate field, so the return value tells
    // what the module replied and not merely what was asked for.
    r.Set<uint8_t>(kw::in_use::kUsedAt, used ? 1 : 0);
    r.Send(VEK_IOCTL_DEVICE);
    return r.Get<uint8_t>(kw::in_use::kAnswerAt) == 1 ? TRUE : FALSE;
}

// The caller chooses the function id. The table and the handle are zeroed before sending and
// copied out whatever the status, so after an unanswered request the caller finds zeroes and an
// error. The resources array must have room for the full table; either output pointer may be null.
VEK_STATUS _VekKwPciMemoryRegions(uint32_t function, const VEK_DEVICE_LOCATION* location,
                                  VEK_KW_RESOURCE resources[6], uint32_t* kernel_handle) {
    Request r(function, 96);
    r.Set<uint32_t>(kw::kStatusAt, VEK_INVALID_PARAMETER);
    r.SetLocation(kw::regions::kLocationAt, location);
    std::memset(r.record.Payload + kw::regions::kResourcesAt, 0, kw::regions::kResourceCount * sizeof(VEK_KW_RESOURCE));
    r.Set<uint32_t>(kw::regions::kHandleAt, 0);
    r.Send(VEK_IOCTL_DEVICE);
    if (resources != nullptr) std::memcpy(resources, r.record.Payload + kw::regions::kResourcesAt, kw::regions::kResourceCount * sizeof(VEK_KW_RESOURCE));
    if (kernel_handle != nullptr) *kernel_handle = r.Get<uint32_t>(kw::regions::kHandleAt);
    return r.Get<uint32_t>(kw::kStatusAt);
}

VEK_STATUS _VekKwReleasePciMemoryRegions(const VEK_DEVICE_LOCATION* location, uint32_t kernel_handle) {
    // The payload has the same 96 bytes as the region requests, but this wrapper fills in only the
    // location and the handle. Clearing the record keeps stale memory out of the resource table
    // that goes along.
    Request r(VEK_KW_RELEASE_MEMORY_REGIONS, 96, true);
    r.Set<uint32_t>(kw::kStatusAt, VEK_DRIVER_CONNECTION_FAILED);
    r.SetLocation(kw::regions::kLocationAt, location);
    r.Set<uint32_t>(kw::regions::kHandleAt, kernel_handle);
    r.Send(VEK_IOCTL_DEVICE);
    return r.Get<uint32_t>(kw::kStatusAt);
}

// The device-bound counterpart of _VekKwAllocateNonPaged: the kernel handle names the device
// context. A return of 0 means no memory, and the physical address is then 0 too unless the module
// wrote one.
uint32_t _VekOsAllocateDeviceDmaMemory(uint32_t kernel_handle, uint32_t size, uint32_t alignment, uint64_t* physical) {
    Request r(VEK_KW_ALLOCATE_DEVICE_DMA, 28);
    r.Set<uint32_t>(kw::device_dma::kHandleAt, kernel_handle);
    r.Set<uint32_t>(kw::device_dma::kKernelAddressAt, 0);
    r.Set<uint32_t>(kw::device_dma::kSizeAt, size);
    r.Set<uint32_t>(kw::device_dma::kAlignmentAt, alignment);
    r.Set<uint64_t>(kw::device_dma::kPhysicalAt, 0);
    r.Send(VEK_IOCTL_DEVICE);
    if (physical != nullptr) *physical = r.Get<uint64_t>(kw::device_dma::kPhysicalAt);
    return r.Get<uint32_t>(kw::device_dma::kKernelAddressAt);
}

void _VekOsFreeDeviceDmaMemory(uint32_t kernel_handle, uint32_t kernel_address, uint64_t physical, uint32_t size) {
    Request r(VEK_KW_FREE_DEVICE_DMA, 20);
    r.Set<uint32_t>(kw::device_dma::kHandleAt, kernel_handle);
    r.Set<uint32_t>(kw::device_dma::kKernelAddressAt, kernel_address);
    // The free request is shorter than the allocation and has its own offsets for the physical
    // address and the size. Only the handle and the kernel address share their places with
    // _VekOsAllocateDeviceDmaMemory.
    r.Set<uint64_t>(kw::device_dma::kFreePhysicalAt, physical);
    r.Set<uint32_t>(kw::device_dma::kFreeSizeAt, size);
    r.Send(VEK_IOCTL_DEVICE);
}

// The index field carries a byte offset here. Unlike the dword read, a failure leaves the caller's
// value untouched, so it should be initialised beforehand.
VEK_STATUS _VekOsReadExtendedPciConfig8(const VEK_DEVICE_LOCATION* location, uint32_t offset, uint8_t* value) {
    Request r(VEK_KW_READ_EXTENDED_CONFIG8, 28);
    r.Set<uint32_t>(kw::kStatusAt, 0);
    r.SetLocation(kw::config::kLocationAt, location);
    r.Set<uint32_t>(kw::config::kIndexAt, offset);
    r.Set<uint8_t>(kw::config::kValueAt, 0);
    VekMaskedDebugPrint(VEK_DEBUG_DIAGNOSTIC_TEST, "calling the Ioctl for Config space\n");
    r.Send(VEK_IOCTL_DEVICE);
    VekMaskedDebugPrint(VEK_DEBUG_DIAGNOSTIC_TEST, "back from the Ioctl for Config space 1\n");
    VEK_STATUS status = r.Get<uint32_t>(kw::kStatusAt);
    if (status == VEK_SUCCESS && value != nullptr) *value = r.Get<uint8_t>(kw::config::kValueAt);
    VekMaskedDebugPrint(VEK_DEBUG_DIAGNOSTIC_TEST, "bact from the Ioctl for Config space\n");
    return status;
}

VEK_STATUS _VekOsWriteExtendedPciConfig8(const VEK_DEVICE_LOCATION* location, uint32_t offset, uint8_t value) {
    if (offset > 4096) return VEK_INVALID_PARAMETER;
    Request r(VEK_KW_WRITE_EXTENDED_CONFIG8, 28);
    r.Set<uint32_t>(kw::kStatusAt, 0);
    r.SetLocation(kw::config::kLocationAt, location);
    r.Set<uint32_t>(kw::config::kIndexAt, offset);
    r.Set<uint8_t>(kw::config::kValueAt, value);
    r.Send(VEK_IOCTL_DEVICE);
    return r.Get<uint32_t>(kw::kStatusAt);
}

// The status is preset to an ioctl failure, so a missing connection shows up as an error. The
// domain is written only on success.
VEK_STATUS _VekOsQueryVirtualization(uint32_t* domain) {
    Request r(VEK_KW_QUERY_VIRTUALIZATION, 8);
    r.Set<uint32_t>(kw::kStatusAt, VEK_IOCTL_FAILED);
    r.Set<uint32_t>(kw::kDomainAt, 0);
    r.Send(VEK_IOCTL_DEVICE);
    VEK_STATUS status = r.Get<uint32_t>(kw::kStatusAt);
    if (status == VEK_SUCCESS && domain != nullptr) *domain = r.Get<uint32_t>(kw::kDomainAt);
    return status;
}

// Asks the module first and falls back to the kernel log when the module cannot tell. An answer of
// 1 means enabled, 2 means unknown, and any other value means disabled. Starting from 2 sends both
// a missing connection and an unanswered request to the fallback.
BOOLEAN _VekOsIsIommuEnabled() {
    uint32_t answer = 2;
    if (VekIsKwDriverConnected()) {
        Request r(VEK_KW_QUERY_IOMMU, 4, true);
        r.Set<uint32_t>(kw::kIommuAnswerAt, 2);
        r.Send(VEK_IOCTL_DEVICE);
        answer = r.Get<uint32_t>(kw::kIommuAnswerAt);
    }
    BOOLEAN enabled;
    if (answer == 1) {
        VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "Driver returned that IOMMU is enabled.\n");
        enabled = TRUE;
    } else if (answer != 2) {
        enabled = FALSE;
    } else {
        VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION,
                            "Driver can't detect if IOMMU is enabled, try to use old method.\n");
        int result = VEK_OS.System("(dmesg | grep -q \"DMAR: IOMMU enabled\") > /dev/null 2>&1");
        // System returns a wait status, so the shell's exit code has to be extracted. The value -1
        // means that no child could be started and is kept apart, since it is not a wait status.
        int exit_code = result == -1 ? -1 : WEXITSTATUS(result);
        // Exit code 0 means the log line was found. A check that could not run, shown by -1 or by
        // the shell's 127, also counts as enabled; grep's 1 for no match gives disabled.
        enabled = (exit_code == -1 || exit_code == 0 || exit_code == 127) ? TRUE : FALSE;
    }
    VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "Morvo-IOMMU %s\n", enabled ? "enabled" : "disabled");
    return enabled;
}

// ---------------------------------------------------------------- module management

BOOLEAN VekIsKwDriverConnected() { return Global_OsVariables.KwDriverDescriptor > 0 ? TRUE : FALSE; }

// Judges by the shell pipeline's exit code, which is that of grep. Each call starts a shell, and
// the management functions below call this repeatedly, so it does not belong in a hot path.
BOOLEAN _VekIsKwDriverLoaded() {
    return _VekSilentCommand("lsmod | grep kwlinux", VEK_KW_DRIVER_NOT_LOADED) == VEK_SUCCESS ? TRUE : FALSE;
}

BOOLEAN _VekIsKwDriverInstalled() {
    char path[400];
    bool legacy_kernel = false;
    if (!GetModulePath(path, sizeof(path), &legacy_kernel)) return FALSE;
    // For a 2.4 kernel the file is not looked up, because _VekLoadKwDriver then gives insmod the
    // bare module name instead of this path.
    if (legacy_kernel) return TRUE;
    char command[420];
    std::snprintf(command, sizeof(command), "ls %s", path);
    return _VekSilentCommand(command, VEK_KW_DRIVER_NOT_INSTALLED) == VEK_SUCCESS ? TRUE : FALSE;
}

// Makes sure the device file exists once the module is loaded. If the file cannot be opened, the
// major number the kernel assigned is looked up in /proc/devices and passed to mknod, so the
// module must have registered itself before this runs.
VEK_STATUS _VekCreateKwDeviceNode() {
    FILE* node = VekOpenFile(VEK_KW_DEVICE_PATH, "rb");
    if (node != nullptr) {
        VekCloseFile(node);
        return VEK_SUCCESS;
    }
    FILE* devices = VekOpenFile("/proc/devices", "r");
    if (devices == nullptr) return VEK_KW_DRIVER_CANNOT_LOAD;
    char line[319];
    VEK_STATUS status = VEK_KW_DRIVER_CANNOT_LOAD;
    while (std::fgets(line, sizeof(line), devices) != nullptr) {
        // The leading space ties the match to the start of the name column, where a line reads
        // like "240 vek".
        if (std::strstr(line, " vek") == nullptr) continue;
        int major = 0;
        if (std::sscanf(line, "%d", &major) == 1) {
            char command[64];
            // The 600 is printed as decimal digits and mknod reads them as an octal mode, giving
            // read and write to the owner only. With major 240 the command is "mknod /dev/vek c
            // 240 0 -m 600".
            std::snprintf(command, sizeof(command), "mknod /dev/vek c %d 0 -m %d", major, 600);
            status = _VekSilentCommand(command, VEK_KW_DRIVER_CANNOT_LOAD);
        }
        // The first matching line decides. If its number cannot be parsed, the status stays at the
        // error set before the loop.
        break;
    }
    VekCloseFile(devices);
    return status;
}

// Returns early when the module is already loaded, without looking at the device file. Otherwise
// it tries insmod with the exact path, then modprobe, which does its own lookup, and creates the
// device file last because that needs the registered major number.
VEK_STATUS _VekLoadKwDriver() {
    if (_VekIsKwDriverLoaded()) return VEK_SUCCESS;
    if (!_VekIsKwDriverInstalled()) return VEK_KW_DRIVER_NOT_INSTALLED;
    char path[400];
    bool legacy_kernel = false;
    if (!GetModulePath(path, sizeof(path), &legacy_kernel)) return VEK_KW_DRIVER_NOT_INSTALLED;
    char command[420];
    if (legacy_kernel) std::snprintf(command, sizeof(command), "%s %s", "insmod -f -k -s", "kwlinux");
    else std::snprintf(command, sizeof(command), "%s %s", "insmod", path);
    if (_VekSilentCommand(command, VEK_KW_DRIVER_CANNOT_LOAD) != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekLoadKwDriver: %s command failed\n", command);
        const char* fallback = "modprobe kwlinux";
        if (_VekSilentCommand(fallback, VEK_KW_DRIVER_CANNOT_LOAD) != VEK_SUCCESS) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekLoadKwDriver: %s command failed\n", fallback);
            return VEK_KW_DRIVER_CANNOT_LOAD;
        }
    }
    return _VekCreateKwDeviceNode();
}

// Opens a short-lived descriptor of its own, so it works whether or not the library is connected.
// The descriptor is closed before the result is examined, so the error path does not leak it.
VEK_STATUS _VekIncrementKwDriverReferenceCounter() {
    if (!_VekIsKwDriverLoaded()) return VEK_KW_DRIVER_NOT_LOADED;
    int fd = OpenKwDevice();
    if (fd < 0) return VEK_DRIVER_CONNECTION_FAILED;
    Request r(VEK_KW_INCREMENT_REFERENCE_COUNTER, 4, true);
    int result = VEK_OS.Ioctl(fd, VEK_IOCTL_DEVICE, &r.record);
    VEK_OS.Close(fd);
    if (result != 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "_VekIncrementKwDriverReferenceCounter: IOCTL command failed: Result = %d , errno = %d\n",
                            result, errno);
        return VEK_DRIVER_CONNECTION_FAILED;
    }
    return VEK_SUCCESS;
}

// Also uses its own descriptor, which lets _VekDisconnectKwDriver call it after the main one is
// closed.
VEK_STATUS _VekDecrementKwDriverReferenceCounter() {
    if (!_VekIsKwDriverLoaded()) return VEK_KW_DRIVER_NOT_LOADED;
    int fd = OpenKwDevice();
    if (fd < 0) return VEK_DRIVER_CONNECTION_FAILED;
    Request r(VEK_KW_DECREMENT_REFERENCE_COUNTER, 4, true);
    int result = VEK_OS.Ioctl(fd, VEK_IOCTL_DEVICE, &r.record);
    VEK_OS.Close(fd);
    if (result != 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "_VekDecrementKwDriverReferenceCounter: IOCTL command failed: Result = %d , errno = %d\n",
                            result, errno);
        return VEK_DRIVER_CONNECTION_FAILED;
    }
    return VEK_SUCCESS;
}

// A negative result means the count could not be read, which callers must keep apart from a count
// of 0.
int32_t _VekGetKwDriverReferenceCounter() {
    if (!_VekIsKwDriverLoaded()) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekGetKwDriverReferenceCounter: Driver is not loaded\n");
        return -1;
    }
    int fd = OpenKwDevice();
    if (fd < 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekGetKwDriverReferenceCounter: Cannot open vek device\n");
        return -1;
    }
    Request r(VEK_KW_GET_REFERENCE_COUNTER, 4, true);
    int result = VEK_OS.Ioctl(fd, VEK_IOCTL_DEVICE, &r.record);
    VEK_OS.Close(fd);
    if (result != 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekGetKwDriverReferenceCounter: IOCTL command failed\n");
        return -1;
    }
    return r.Get<int32_t>(kw::kReferenceCountAt);
}

// A second call while connected is refused with an error and leaves the existing descriptor alone.
// After opening the device it raises the module's reference count, which _VekDisconnectKwDriver
// lowers again, so the two calls have to be paired.
VEK_STATUS _VekConnectKwDriver() {
    if (VekIsKwDriverConnected()) return VEK_RESOURCE_UNAVAILABLE;
    if (!_VekIsKwDriverLoaded()) return VEK_KW_DRIVER_NOT_LOADED;
    int fd = VEK_OS.Open(VEK_KW_DEVICE_PATH, O_RDWR | O_CLOEXEC, 0);
    // Descriptor 0 would be standard input: never taken for the connection.
    Global_OsVariables.KwDriverDescriptor = fd > 0 ? fd : -1;
    if (fd <= 0) {
        // Descriptor 0 is a successful open that will not be used, so it has to be closed here; a
        // negative one has nothing to close.
        if (fd == 0) VEK_OS.Close(fd);
        return VEK_ACCESS_DENIED;
    }
    return _VekIncrementKwDriverReferenceCounter();
}

VEK_STATUS _VekDisconnectKwDriver() {
    if (!VekIsKwDriverConnected()) return VEK_SUCCESS;
    VEK_OS.Close(Global_OsVariables.KwDriverDescriptor);
    // The descriptor is marked as gone before the count is lowered. Even if that step fails, the
    // closed number is not used again, and a repeated disconnect returns success without lowering
    // the count twice.
    Global_OsVariables.KwDriverDescriptor = -1;
    return _VekDecrementKwDriverReferenceCounter();
}

VEK_STATUS _VekUnloadKwDriver() {
    if (!_VekIsKwDriverLoaded()) return VEK_SUCCESS;
    // The library's own connection is dropped first, because it holds both an open descriptor and
    // a share of the reference count that is tested below. A failure here is only traced, and the
    // count then decides.
    VEK_STATUS status = _VekDisconnectKwDriver();
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekUnloadKwDriver: Error while disconnecting from KW driver: 0x%X\n",
                            status);
    }
    int32_t counter = _VekGetKwDriverReferenceCounter();
    // Only a positive count stops the unload. An unreadable count of -1 lets it go on, and the
    // kernel's own use count still guards the removal below.
    if (counter > 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekUnloadKwDriver: Driver in use - reference counter = %d\n",
                            counter);
        return VEK_DRIVER_IN_USE;
    }
    status = VEK_SUCCESS;
    // A failed unlink is remembered but does not stop the removal of the module. The final return
    // then reports the unload as failed even if the module itself is gone.
    if (VEK_OS.Unlink(VEK_KW_DEVICE_PATH) != 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekUnloadKwDriver: Unlink failed: %s\n", std::strerror(errno));
        status = VEK_KW_DRIVER_CANNOT_UNLOAD;
    }
    // Never forced: removing a module that is still in use can bring the kernel down.
    if (VEK_OS.DeleteModule(VEK_KW_DRIVER_NAME, O_NONBLOCK) != 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekUnloadKwDriver: delete_module failed: %s\n",
                            std::strerror(errno));
        return VEK_KW_DRIVER_CANNOT_UNLOAD;
    }
    return status;
}

// A failed unload is traced but not returned; the result is that of the load. If the module is
// still in place, _VekLoadKwDriver succeeds at its first check, so success here does not prove
// that a fresh copy was loaded.
VEK_STATUS _VekReloadKwDriver() {
    VEK_STATUS status = _VekUnloadKwDriver();
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekReloadKwDriver: Cannot unload KW driver - 0x%X\n", status);
    }
    return _VekLoadKwDriver();
}

// Reads the version text through a descriptor of its own, so no connection is needed. The caller's
// buffer has to hold up to kVersionTextBytes characters including the terminator, as no size is
// passed in.
VEK_STATUS VekGetDriverVersion(char* version) {
    if (version == nullptr) return VEK_INVALID_PARAMETER;
    if (!_VekIsKwDriverLoaded()) return VEK_KW_DRIVER_NOT_LOADED;
    int fd = OpenKwDevice();
    if (fd < 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "VekGetDriverVersion: Cannot connect to the KW driver\n");
        return VEK_DRIVER_CONNECTION_FAILED;
    }
    Request r(VEK_KW_GET_VERSION, static_cast<uint32_t>(kw::kVersionTextBytes), true);
    int result = VEK_OS.Ioctl(fd, VEK_IOCTL_DEVICE, &r.record);
    VEK_OS.Close(fd);
    if (result != 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "VekGetDriverVersion: Ioctl command failed: Result = %d , errno = 0x%x\n", result, errno);
        return VEK_DRIVER_CONNECTION_FAILED;
    }
    // The last byte is forced to zero before any string function sees the payload, so text that
    // fills the whole field still ends inside it.
    r.record.Payload[kw::kVersionTextBytes - 1] = 0;
    // An empty text is treated as a failed request, so callers that get success have at least one
    // character.
    if (r.record.Payload[0] == 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "VekGetDriverVersion: Version returned by the KW driver is empty\n");
        return VEK_DRIVER_CONNECTION_FAILED;
    }
    std::memcpy(version, r.record.Payload, std::strlen(reinterpret_cast<char*>(r.record.Payload)) + 1);
    return VEK_SUCCESS;
}

BOOLEAN _VekIsKwDriverVersionCorrect() {
    if (!_VekIsKwDriverLoaded()) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekIsKwDriverVersionCorrect: Driver not loaded or not connected\n");
        return FALSE;
    }
    char version[32] = {};
    VEK_STATUS status = VekGetDriverVersion(version);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekIsKwDriverVersionCorrect: Cannot read driver version: 0x%x\n",
                            status);
        return FALSE;
    }
    char required[16];
    std::snprintf(required, sizeof(required), "%d.%d", VEK_KW_DRIVER_MAJOR_VERSION, VEK_KW_DRIVER_MINOR_VERSION);
    // Only as many characters as the required major.minor text has are compared, so whatever the
    // module appends after it does not matter.
    if (std::strncmp(version, required, std::strlen(required)) != 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "_VekIsKwDriverVersionCorrect: Version not correct - Required %s, Found %s\n", required,
                            version);
        return FALSE;
    }
    return TRUE;
}

namespace {

// The log switch; the two entry points differ only in the value and their traces.
VEK_STATUS SwitchKwDriverLogs(uint8_t enable, const char* not_connected, const char* failed) {
    // Checked before sending so that a missing connection gets its own status; Send alone would
    // return -1 for it, the same as a failed ioctl.
    if (!VekIsKwDriverConnected()) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "%s", not_connected);
        return VEK_KW_DRIVER_NOT_CONNECTED;
    }
    Request r(VEK_KW_LOG_SWITCH, 1, true);
    r.Set<uint8_t>(kw::kLogEnableAt, enable);
    int result = r.Send(VEK_IOCTL_GENERAL);
    if (result != 0) {
        // The failure text is used as the format itself, so each caller must pass one that takes
        // exactly the result and errno, in that order.
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, failed, result, errno);
        return VEK_DRIVER_CONNECTION_FAILED;
    }
    return VEK_SUCCESS;
}

}  // namespace

VEK_STATUS _VekEnableKwDriverLogs() {
    return SwitchKwDriverLogs(1, "_VekEnableKwDriverLogs: KW driver not connected!\n",
                              "_VekEnableKwDriverLogs: Ioctl command failed: Result = %d , errno = 0x%x\n");
}

VEK_STATUS _VekDisableKwDriverLogs() {
    return SwitchKwDriverLogs(0, "_VekDisableKwDriverLogs: KW driver not connected!\n",
                              "_VekDisableKwDriverLogs: Ioctl command failed: Result = %d , errno = 0x%x\n");
}

VEK_STATUS _VekShowSystemLog() {
    // With -f, tail keeps following the log and does not end by itself, so the caller waits here
    // until it is stopped. The outcome of the command is not reported.
    VEK_OS.System("tail -f /var/log/messages");
    return VEK_SUCCESS;
}

// Translates an access type into a request code, using a state byte that the caller keeps between
// calls. The pairs of state and type that need special treatment are settled first, and the rest
// go to the switch. Starting from state 0, type 1 gives 0x100 and state 1, type 0 then gives 0,
// type 2 gives 0x200 and state 0, and another type 2 gives 0x300.
int32_t _VekOsIoctlAccessTypeTranslation(uint32_t type, uint8_t* state) {
    if (state == nullptr) return -1;
    if (*state == 1 && type == 0) return 0;
    if (*state == 0 && type == 1) {
        *state = 1;
        return 0x100;
    }
    if (*state == 0 && type == 2) return 0x300;
    // These two types are refused while the state is 1, and the state is kept. In state 0 they
    // reach the switch and give 0x300 and 0x400.
    if (*state == 1 && (type == 3 || type == 5)) return -1;
    switch (type) {
    // Reached when the state is not 1, since that case returned 0 above. It gives the same code
    // and new state as type 1 does from state 0.
    case 0: *state = 1; return 0x100;
    case 1: return 0;
    // State 0 was handled above with 0x300, so 0x200 is given only when leaving a nonzero state.
    case 2: *state = 0; return 0x200;
    case 3: *state = 0; return 0x300;
    // Accepted in either state, and always leaves the state at 0.
    case 4: *state = 0; return 0xA00;
    case 5: return 0x400;
    case 6: return 0xE00;
    case 7:
    case 8: return 0xF00;
    // Returns the same code as entering state 1 does, but leaves the state as it was.
    case 9: return 0x100;
    // An unknown type returns -1 without touching the state, so the caller can carry on with the
    // next access.
    default: return -1;
    }
}

}  // extern "C"
