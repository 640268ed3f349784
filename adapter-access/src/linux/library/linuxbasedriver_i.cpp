// The adapter's OS side and the base drivers (the Linux network drivers that
// normally own the adapters).
#include <dirent.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vek_device.h"
#include "vek_oscalls.h"
#include "vek_pci.h"

namespace {

constexpr const char* kDriversDirectory = "/sys/bus/pci/drivers";
constexpr const char* kNetDirectory = "/sys/class/net";
constexpr size_t kPathSize = 1024;
// The first check runs at once and each later one waits first, so 21 checks span 20 waits of 500
// ms: a bind or unbind gets about ten seconds before SetBinding calls it timed out.
constexpr unsigned kBindChecks = 21;
constexpr uint32_t kBindCheckIntervalMs = 500;
// The candidates run from eth0 to eth127; an interface with a higher number or another naming
// scheme can't be found by guessing.
constexpr unsigned kGuessedInterfaces = 128;
constexpr uint32_t kRequestSlack = 19 - 16;  // a request is allocated with its data length + 19 bytes
constexpr uint8_t kFeaturesModule = 14;
// Shorter than kFeaturesLength on purpose. VekGetBaseDriverFeaturesByLocation sends this length
// first and expects it to be refused with ENOMEM; with the full 16 bytes the probe would no longer
// tell the two kinds of driver apart.
constexpr uint32_t kFeaturesProbeLength = 4;
constexpr uint32_t kFeaturesLength = 16;
constexpr uint32_t kFeaturesRetryMs = 100;
// Compared with a difference of two time stamps, so it must stay in their unit. The ull suffix on
// the first factor makes the whole product 64-bit: 180,000,000,000 does not fit into 32 bits.
constexpr uint64_t kFeaturesBusyLimitNs = 180ull * 1000 * 1000 * 1000;
constexpr uint32_t kEraseTransaction = 5;
constexpr uint32_t kReadTransaction = 3;
constexpr uint32_t kDescriptorTransaction = 6;
constexpr uint32_t kAdminTransaction = 7;
constexpr uint32_t kFeaturesTransaction = 8;
// The translated bits that mark the opening step of a transaction sequence. When a read or write
// with exactly these bits fails, its state goes back to 0, so that the next sequence can begin
// afresh.
constexpr int32_t kFirstTransactionBits = 0x100;

// The translation's state between calls, one per kind of request.
uint8_t g_read_state = 0;
// The states belong to the process and not to an adapter. PrepareNvmRequest hands the matching one
// to the translation by address, so the result for one request depends on the requests of the same
// direction that went before it.
uint8_t g_write_state = 0;
uint8_t g_features_state = 0;

// The position in this array is the driver ID that VekGetBaseDriverVersionById takes: ID 0 asks
// for the first name and ID 3 for the last. Reordering the names changes what existing callers
// get.
const char* const kVersionedDrivers[] = {"hrv", "varn", "tosk", "merx"};

// DeviceFunction keeps the device in its low five bits and the function in the high three, the
// other way round from the kernel's own devfn byte. 0x23 is therefore device 3, function 1.
unsigned DeviceOf(const VEK_DEVICE_LOCATION& location) { return location.DeviceFunction & 0x1Fu; }
unsigned FunctionOf(const VEK_DEVICE_LOCATION& location) { return location.DeviceFunction >> 5; }

// Extended is left out of the comparison, because a location parsed from an interface's bus
// information fills just the segment, the bus and the device and function byte.
bool SameFunction(const VEK_DEVICE_LOCATION& a, const VEK_DEVICE_LOCATION& b) {
    return a.Bus == b.Bus && a.DeviceFunction == b.DeviceFunction && a.Segment == b.Segment;
}

// NULL comes back both for a NULL adapter and for an adapter whose OS side is not set up, so
// callers test one pointer for both cases.
VEK_OS_DEVICE_CONTEXT* ContextOf(VEK_ADAPTER_STRUCTURE* adapter) {
    return adapter != nullptr ? static_cast<VEK_OS_DEVICE_CONTEXT*>(adapter->OsDeviceContext) : nullptr;
}

constexpr uint32_t kInterruptDetectionStart = VEK_KW_INTERRUPT_DETECTION_START;
constexpr uint32_t kInterruptDetectionStop = VEK_KW_INTERRUPT_DETECTION_STOP;

// The module watches a device's interrupts through the kernel-side copy of its
// context; without a context there is nothing it could watch.
VEK_STATUS InterruptDetectionRequest(VEK_ADAPTER_STRUCTURE* adapter, uint32_t function) {
    // The module needs the kernel's address of the context, while the record holds the address
    // mapped into this process; the translation works on memory that came from the non-paged
    // allocator.
    VEK_OS_DEVICE_CONTEXT* context = ContextOf(adapter);
    if (context == nullptr || context->KernelModeContext == nullptr) return VEK_INVALID_PARAMETER;
    return _VekKwInterruptRequest(function, _VekOsSpecKernelAddressOfNonPaged(context->KernelModeContext));
}

// A name used as one component of a sysfs path.
bool IsPathComponent(const char* name) {
    // The NULL and empty tests come first, so that the string functions see real text. A slash,
    // "." or ".." would make the finished path lead to another directory than the one the caller's
    // format string names.
    return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// A name that may stand in a shell command: a module name.
bool IsModuleName(const char* name) {
    // The argument must not be NULL. The ranges are spelled out rather than left to isalnum, which
    // follows the locale. An empty name passes through the loop untouched and is refused by the
    // last line.
    for (const char* c = name; *c != '\0'; ++c) {
        bool plain = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || *c == '_' ||
                     *c == '-';
        if (!plain) return false;
    }
    return name[0] != '\0';
}

// Copies as much as fits and terminates the result in every case. The size must be at least 1, as
// size - 1 would wrap round for 0. A size of 4 turns "eth10" into "eth"; callers that must report
// a cut name compare the lengths themselves.
void CopyName(char* destination, size_t size, const char* source) {
    size_t length = strnlen(source, size - 1);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

// An interface request on a socket. The name must fit the kernel's field.
int InterfaceRequest(int socket, const char* interface, unsigned long request, struct ifreq* record) {
    // IFNAMSIZ counts the terminator, so a name that fills the field is already too long. Setting
    // ENODEV gives such a name the same error as an interface the kernel does not know, which
    // SetInterfaceUp then handles as a missing interface.
    if (std::strlen(interface) >= IFNAMSIZ) {
        errno = ENODEV;
        return -1;
    }
    std::strncpy(record->ifr_name, interface, IFNAMSIZ - 1);
    record->ifr_name[IFNAMSIZ - 1] = '\0';
    return VEK_OS.Ioctl(socket, request, record);
}

// The ethtool record travels by pointer inside the interface request: the kernel reads the command
// from it and writes the answer back into the same memory. The caller therefore finds the result
// in its own record, which must be large enough for the length it announces.
int EthtoolRequest(int socket, const char* interface, void* ethtool_record) {
    struct ifreq record;
    std::memset(&record, 0, sizeof(record));
    record.ifr_data = static_cast<char*>(ethtool_record);
    return InterfaceRequest(socket, interface, SIOCETHTOOL, &record);
}

// Interface and ethtool ioctls need some socket to be issued on, whichever interface they name. A
// datagram socket serves for this without being bound or connected.
int OpenSocket() { return VEK_OS.Socket(AF_INET, SOCK_DGRAM, 0); }

// Close may set errno itself. The callers read errno after this to report why the ioctl or the
// write before it failed.
void CloseKeepingErrno(int fd) {
    int saved = errno;
    VEK_OS.Close(fd);
    errno = saved;
}

// The driver-information request on a socket of its own.
bool DriverInformation(const char* interface, struct ethtool_drvinfo* information, bool* no_socket) {
    *no_socket = false;
    // The two ways to fail are kept apart through no_socket, since callers turn them into
    // different status codes. In both cases errno still belongs to the call that failed when this
    // returns.
    int socket = OpenSocket();
    if (socket < 0) {
        *no_socket = true;
        return false;
    }
    // Zeroing first means that string fields the driver leaves alone read as empty. The strings
    // are fixed-size arrays, so callers put a terminator into the last byte before using them as
    // text.
    std::memset(information, 0, sizeof(*information));
    information->cmd = ETHTOOL_GDRVINFO;
    int result = EthtoolRequest(socket, interface, information);
    CloseKeepingErrno(socket);
    return result >= 0;
}

// Writes one text into a sysfs attribute and checks that all of it went.
bool WriteAttribute(const char* path, const char* text) {
    int fd = VEK_OS.Open(path, O_WRONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    size_t length = std::strlen(text);
    // The text goes out in a single write, because sysfs takes one write as one complete value and
    // a remainder sent later would be read as a new one. An error gives -1, which can't equal the
    // length of a text, so it counts as a failure too.
    ssize_t written = VEK_OS.Write(fd, text, length);
    CloseKeepingErrno(fd);
    return written == static_cast<ssize_t>(length);
}

// Bind and unbind: write the device's address into the driver's file, then
// poll until the kernel shows the wanted state.
VEK_STATUS SetBinding(VEK_DEVICE_LOCATION location, const char* driver_name, bool bind) {
    const char* name = bind ? "_VekOsSpecBindBaseDriver" : "_VekOsSpecUnbindBaseDriver";
    if (driver_name == nullptr || driver_name[0] == '\0') {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "%s: BaseDriverName is NULL or empty!", name);
        return VEK_INVALID_PARAMETER;
    }
    // This has to come before the name is put into a path, as the path is opened for writing
    // further down.
    if (!IsPathComponent(driver_name)) return VEK_INVALID_PARAMETER;
    char address[32];
    _VekOsFormatPciAddress(location, address, sizeof(address));
    // The current state is read first, which makes both directions repeatable: binding a bound
    // device or unbinding a free one succeeds without touching sysfs.
    bool bound = _VekIsBaseDriverBinded(location, driver_name) != FALSE;
    if (bound == bind) {
        if (bind) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "_VekOsSpecBindBaseDriver: Base driver '%s' is binded with '%s' - there is no need to "
                                "bind it!",
                                driver_name, address);
        } else {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "_VekOsSpecUnbindBaseDriver: Base driver '%s' is not binded with '%s' - there is no need "
                                "to unbind it!",
                                driver_name, address);
        }
        return VEK_SUCCESS;
    }
    char path[kPathSize];
    std::snprintf(path, sizeof(path), "%s/%s/%s", kDriversDirectory, driver_name, bind ? "bind" : "unbind");
    // A failed write is logged but does not end the call. The polling below decides the result, so
    // the call still succeeds when the device reaches the wanted state by some other way.
    if (!WriteAttribute(path, address)) {
        if (bind) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "_VekOsSpecBindBaseDriver: Cannot bind base driver named '%s' for '%s' device - errno = "
                                "%d",
                                driver_name, address, errno);
        } else {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "_VekOsSpecUnbindBaseDriver: Cannot unbind base driver named '%s' for '%s' device - "
                                "errno = %d",
                                driver_name, address, errno);
        }
    }
    // The wait is skipped before the first check, so a change that took effect during the write
    // costs no delay. The driver's state in sysfs decides, and the first match ends the loop.
    for (unsigned check = 0; check < kBindChecks; ++check) {
        if (check != 0) VekDelayMilliseconds(kBindCheckIntervalMs);
        if ((_VekIsBaseDriverBinded(location, driver_name) != FALSE) == bind) return VEK_SUCCESS;
    }
    if (bind) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "_VekOsSpecBindBaseDriver: Cannot bind base driver named '%s' for '%s' device - timeout",
                            driver_name, address);
        return VEK_BASE_DRIVER_CANNOT_LOAD;
    }
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                        "_VekOsSpecUnbindBaseDriver: Cannot unbind base driver named '%s' for '%s' device - timeout",
                        driver_name, address);
    return VEK_BASE_DRIVER_CANNOT_UNLOAD;
}

// Interface up and down through the interface flags. An interface that does
// not exist needs no change.
VEK_STATUS SetInterfaceUp(const char* interface, bool up) {
    const char* name = up ? "_VekOsSpecUpBaseDriver" : "_VekOsSpecDownBaseDriver";
    // One code serves for the missing socket and for a failed request alike: "cannot load" when
    // bringing up, "cannot unload" when taking down.
    VEK_STATUS failure = up ? VEK_BASE_DRIVER_CANNOT_LOAD : VEK_BASE_DRIVER_CANNOT_UNLOAD;
    if (interface == nullptr) return VEK_INVALID_PARAMETER;
    char description[64];
    std::snprintf(description, sizeof(description), "SIOCSIFFLAGS %.16s %s", interface, up ? "up" : "down");
    int socket = OpenSocket();
    if (socket < 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "%s: Error while command execution (status returned: %#x,errno: %d), command: %s", name,
                            failure, errno, description);
        return failure;
    }
    struct ifreq record;
    std::memset(&record, 0, sizeof(record));
    // SIOCSIFFLAGS replaces the whole flag word, so the current flags are read first and just
    // IFF_UP is changed. If the read fails, nothing is written, and the error of the read is the
    // one judged below.
    int result = InterfaceRequest(socket, interface, SIOCGIFFLAGS, &record);
    if (result >= 0) {
        short flags = record.ifr_flags;
        record.ifr_flags = static_cast<short>(up ? flags | IFF_UP : flags & ~IFF_UP);
        result = InterfaceRequest(socket, interface, SIOCSIFFLAGS, &record);
    }
    // Saved before the close, which may overwrite it. The value is needed for the choice between a
    // missing interface and a real failure.
    int error_number = errno;
    VEK_OS.Close(socket);
    if (result >= 0) return VEK_SUCCESS;
    // ENODEV also covers a name too long for the request field, which InterfaceRequest refuses by
    // itself. All three codes end in success, so success does not prove that an interface changed
    // its state.
    if (error_number == ENODEV || error_number == ENXIO || error_number == ENOENT) {
        if (up) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "_VekOsSpecUpBaseDriver: up driver FAILED (Command %s), but errno is ENOENT - no such "
                                "file or directory. Driver does not exist",
                                description);
        } else {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "_VekOsSpecDownBaseDriver: down driver FAILED (Command %s), but errno is ENOENT - no "
                                "such file or directory. Driver does not exist",
                                description);
        }
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                        "%s: Error while command execution (status returned: %#x,errno: %d), command: %s", name,
                        failure, error_number, description);
    return failure;
}

// One base-driver EEPROM request (read or write) on the adapter's connection.
struct EepromRequest {
    // Owned by this object and freed by its destructor, so a copy of the object would free the
    // same record twice; hand it on by reference, as PrepareNvmRequest takes it. It is NULL when
    // the allocation failed, which must be checked before Data() or a field is used.
    struct ethtool_eeprom* record = nullptr;
    uint32_t length = 0;
    explicit EepromRequest(uint32_t data_length)
        : record(static_cast<struct ethtool_eeprom*>(VEK_ALLOCATE(sizeof(struct ethtool_eeprom) + data_length + kRequestSlack))),
          length(data_length) {}
    ~EepromRequest() {
        if (record != nullptr) VEK_FREE(record);
    }
    // The data starts right behind the 16-byte header, where the kernel expects it. The pointer is
    // valid for the length the object was built with, so the len field sent to the kernel must not
    // exceed that.
    uint8_t* Data() { return reinterpret_cast<uint8_t*>(record + 1); }
};

// Resources the module reported, copied into the device record.
void StoreRegions(const VEK_KW_RESOURCE resources[6], VEK_DEVICE* device) {
    // Entries without an address are dropped and the rest move up. If the module reports addresses
    // at positions 0 and 2, they are stored at 0 and 1 and the count is 2, so a stored index is
    // not a BAR number.
    uint32_t count = 0;
    VEK_DEVICE_RESOURCE stored[VEK_MAX_DEVICE_RESOURCES] = {};
    for (int i = 0; i < 6; ++i) {
        if (resources[i].AddressLow == 0 && resources[i].AddressHigh == 0) continue;
        stored[count].Type = resources[i].Type;
        stored[count].AddressLow = resources[i].AddressLow;
        stored[count].AddressHigh = resources[i].AddressHigh;
        ++count;
    }
    // The whole array is copied, including the zeroed tail, so that entries of an earlier, longer
    // list don't survive behind the new count.
    std::memcpy(device->Resources, stored, sizeof(stored));
    if (count != device->ResourceCount) {
        VekMaskedDebugPrint(VEK_DEBUG_DIAGNOSTIC_FAILURES,
                            "The PCi BAR resource count and the system resource count do not match\n");
        device->ResourceCount = count;
    }
}

// With the kernel module a synthesized virtual-function location is no device
// the kernel knows, with no configuration header to fill the record from:
// its family module builds the record.
VEK_STATUS RefillDeviceRecord(VEK_DEVICE_LOCATION location, VEK_DEVICE* record) {
    if (location.Extended[10] == VEK_LOCATION_KIND_VIRTUAL) return VekGetDeviceInformation(location, record);
    return _VekGetPciDeviceInformation(location, record);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- the module's per-device requests

BOOLEAN _VekOsSpecIsAdapterInUse(VEK_DEVICE_LOCATION location) { return _VekKwIsDeviceInUse(&location); }

// The context takes the new mark before the module is asked and keeps it even when the module
// refuses. A caller that sees FALSE has to put the mark right itself, as the opening does. A NULL
// context is allowed and just goes unmarked.
BOOLEAN _VekOsSpecMarkAdapterInUse(VEK_OS_DEVICE_CONTEXT* context, VEK_DEVICE_LOCATION location, BOOLEAN used) {
    if (context != nullptr) context->InUseMark = used ? 1 : 0;
    return _VekKwMarkDeviceInUse(&location, used);
}

// Both region requests run through here and differ in the function code. On success the device
// record holds the module's resources and the context holds the kernel's handle, which the release
// later needs.
VEK_STATUS _VekOsPciMemoryRegionsRequest(uint32_t function, VEK_OS_DEVICE_CONTEXT* context,
                                         VEK_DEVICE_LOCATION location, VEK_DEVICE* device) {
    if (device == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION | VEK_DEBUG_DIAGNOSTIC_FAILURES, "ERROR: Device is NULL\n");
        return VEK_INVALID_PARAMETER;
    }
    if (context == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION | VEK_DEBUG_DIAGNOSTIC_FAILURES, "ERROR: DeviceContext is NULL\n");
        return VEK_INVALID_PARAMETER;
    }
    VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION,
                        function == VEK_KW_REQUEST_MEMORY_REGIONS ? "Request pci memory regions.\n"
                                                                  : "Get pci memory regions.\n");
    // Zeroed beforehand, so the log lines below print defined values even when the request fails
    // without an answer.
    VEK_KW_RESOURCE resources[6] = {};
    uint32_t handle = 0;
    VEK_STATUS status = _VekKwPciMemoryRegions(function, &location, resources, &handle);
    // The six resources as the answer holds them, then its status, whatever it is.
    for (int i = 0; i < 6; ++i) {
        VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "The Ioresource returned %08x'%08x, of type %d\n",
                            resources[i].AddressHigh, resources[i].AddressLow, resources[i].Type);
    }
    VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "The Status from the ioctl returned  %d\n", status);
    if (status != VEK_SUCCESS) return status;
    // The record is updated before the handle is checked. A caller that gets the "not available"
    // status below therefore has a changed resource list in its record.
    StoreRegions(resources, device);
    if (handle == 0) {
        VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "Did not received pDev pointer to device in kernel.\n");
        return VEK_PCI_CONFIG_NOT_AVAILABLE;
    }
    // Kept because _VekOsReleasePciMemoryRegions passes it back to the module to name the device.
    context->KernelDeviceHandle = handle;
    return VEK_SUCCESS;
}

VEK_STATUS _VekOsRequestPciMemoryRegions(VEK_OS_DEVICE_CONTEXT* context, VEK_DEVICE_LOCATION location,
                                         VEK_DEVICE* device) {
    return _VekOsPciMemoryRegionsRequest(VEK_KW_REQUEST_MEMORY_REGIONS, context, location, device);
}

VEK_STATUS _VekOsGetPciMemoryRegions(VEK_OS_DEVICE_CONTEXT* context, VEK_DEVICE_LOCATION location,
                                     VEK_DEVICE* device) {
    return _VekOsPciMemoryRegionsRequest(VEK_KW_GET_MEMORY_REGIONS, context, location, device);
}

// Without a context the module gets handle 0 and just the location to go by. RegionsRequested is
// cleared on success alone, so after a failure the context still says that the regions are held.
VEK_STATUS _VekOsReleasePciMemoryRegions(VEK_OS_DEVICE_CONTEXT* context, VEK_DEVICE_LOCATION location) {
    VEK_STATUS status = _VekKwReleasePciMemoryRegions(&location, context != nullptr ? context->KernelDeviceHandle : 0);
    if (status == VEK_SUCCESS && context != nullptr) context->RegionsRequested = 0;
    return status;
}

// Needs the kernel-side context that the opening with the module creates; an adapter without one
// gets an invalid-parameter status. The same holds for the counterpart that stops the detection.
VEK_STATUS _VekOsSpecInitializeInterrupts(VEK_ADAPTER_STRUCTURE* adapter) {
    return InterruptDetectionRequest(adapter, kInterruptDetectionStart);
}

VEK_STATUS _VekOsSpecUninitializeInterrupts(VEK_ADAPTER_STRUCTURE* adapter) {
    return InterruptDetectionRequest(adapter, kInterruptDetectionStop);
}

// Reads the flag by copying the whole kernel-side context into a local one. A missing context and
// a failed copy also give FALSE, so FALSE does not prove that no interrupt came.
BOOLEAN _VekOsSpecHasInterruptOccurred(VEK_ADAPTER_STRUCTURE* adapter) {
    VEK_OS_DEVICE_CONTEXT* context = ContextOf(adapter);
    if (context == nullptr || context->KernelModeContext == nullptr) return FALSE;
    VEK_KERNEL_MODE_CONTEXT copy = {};
    if (VekKtoUMemcpy(&copy, context->KernelModeContext, sizeof(copy)) == nullptr) return FALSE;
    return copy.InterruptSeen != 0 ? TRUE : FALSE;
}

// ---------------------------------------------------------------- names

VEK_STATUS _VekOsSpecFindBaseDriverName(VEK_DEVICE_LOCATION location, char* buffer, uint32_t size) {
    // A bound device appears as a link, named by its PCI address, in the directory of its driver.
    // The search goes through the driver directories and takes the first that has such an entry;
    // without a match the buffer is left as it was.
    if (buffer == nullptr || size == 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekOsSpecFindBaseDriverName: Buffer is NULL or its size is 0!");
        return VEK_INVALID_PARAMETER;
    }
    void* directory = VEK_OS.OpenDirectory(kDriversDirectory);
    if (directory == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekOsSpecFindBaseDriverName: Cannot open %s directory!",
                            kDriversDirectory);
        return VEK_PCI_CONFIG_NOT_AVAILABLE;
    }
    char address[32];
    _VekOsFormatPciAddress(location, address, sizeof(address));
    VEK_STATUS status = VEK_UNKNOWN_BASE_DRIVER_NAME;
    VEK_OS_DIRENT entry;
    while (VEK_OS.ReadDirectory(directory, &entry) == 1) {
        if (entry.Name[0] == '.' || entry.Type == DT_REG) continue;
        char path[kPathSize];
        std::snprintf(path, sizeof(path), "%s/%s/%s", kDriversDirectory, entry.Name, address);
        struct stat information;
        // LStat looks at the link itself, so its presence is enough and the device directory
        // behind it need not be reachable.
        if (VEK_OS.LStat(path, &information) != 0) continue;
        size_t length = std::strlen(entry.Name);
        CopyName(buffer, size, entry.Name);
        // Equality is already too long, because the terminator needs a byte: "varn" in a buffer of
        // 4 is stored as "var" and reported as not enough space. Callers must not use the name
        // unless the status is success.
        status = length < size ? VEK_SUCCESS : VEK_NOT_ENOUGH_SPACE;
        break;
    }
    VEK_OS.CloseDirectory(directory);
    return status;
}

// Available means that some driver currently has the device, not that a suitable module is
// installed. A driver name too long for the local buffer also gives FALSE, since a status other
// than success counts as not found.
BOOLEAN _VekIsBaseDriverAvailable(VEK_DEVICE_LOCATION location) {
    char name[VEK_BASE_DRIVER_NAME_SIZE];
    VEK_STATUS status = _VekOsSpecFindBaseDriverName(location, name, sizeof(name));
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekIsBaseDriverAvailable: Cannot find base driver name - %s",
                            VekGetStatusCodeDescription(status));
        return FALSE;
    }
    return TRUE;
}

// Asks the driver behind the interface for its bus information and parses that as a PCI address.
// On success the segment, the bus and the device and function byte are written and Extended is
// not, so callers pass in a location that is already initialised.
VEK_STATUS _VekOsSpecGetDeviceLocationFromInterfaceName(const char* interface_name, VEK_DEVICE_LOCATION* location) {
    if (interface_name == nullptr || interface_name[0] == '\0' || location == nullptr) return VEK_INVALID_PARAMETER;
    struct ethtool_drvinfo information;
    bool no_socket = false;
    if (!DriverInformation(interface_name, &information, &no_socket)) {
        if (no_socket) return VEK_DRIVER_CONNECTION_FAILED;
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "_VekOsSpecGetDeviceLocationFromInterfaceName: base driver ioctl error - errno %d", errno);
        return VEK_INVALID_PCI_SLOT;
    }
    information.bus_info[sizeof(information.bus_info) - 1] = '\0';
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekOsSpecGetDeviceLocationFromInterfaceName: BusInfo: %s",
                        information.bus_info);
    unsigned segment = 0, bus = 0, device = 0, function = 0;
    // The four parts are hexadecimal. "0000:3b:02.1" gives bus 0x3B, device 2 and function 1, and
    // the packed byte below becomes 2 | 1 << 5 = 0x22. Interfaces that are not PCI devices, such
    // as loopback, fail to give four numbers and end here.
    if (std::sscanf(information.bus_info, "%x:%x:%x.%x", &segment, &bus, &device, &function) != 4) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "_VekOsSpecGetDeviceLocationFromInterfaceName: parsing BusInfo error - errno %d", errno);
        return VEK_INVALID_PCI_SLOT;
    }
    location->Bus = static_cast<uint8_t>(bus);
    location->DeviceFunction = static_cast<uint8_t>((device & 0x1F) | (function & 7) << 5);
    location->Segment = static_cast<uint8_t>(segment);
    return VEK_SUCCESS;
}

VEK_STATUS _VekOsSpecFindInterfaceNameFromSysFs(VEK_DEVICE_LOCATION location, const char* driver_name,
                                                char interface_name[VEK_INTERFACE_NAME_SIZE]) {
    if (interface_name == nullptr) return VEK_INVALID_PARAMETER;
    char path[kPathSize];
    // The path is built even for a NULL or unusable driver name, because the log message below
    // prints it. It is opened just when the name passes as a path component, and an empty name
    // therefore leads straight to the search over the interfaces.
    std::snprintf(path, sizeof(path), "/sys/bus/pci/drivers/%s/%04x:%02x:%02x.%01x/net",
                  driver_name != nullptr ? driver_name : "", location.Segment, location.Bus, DeviceOf(location),
                  FunctionOf(location));
    void* directory = IsPathComponent(driver_name) ? VEK_OS.OpenDirectory(path) : nullptr;
    if (directory != nullptr) {
        VEK_OS_DIRENT entry;
        bool found = false;
        while (!found && VEK_OS.ReadDirectory(directory, &entry) == 1) {
            // The directory holds one subdirectory for each network interface of the device. The
            // first one that is neither a dot entry nor a regular file is taken, so a device with
            // several interfaces yields whichever is listed first.
            found = entry.Name[0] != '.' && entry.Type != DT_REG;
        }
        VEK_OS.CloseDirectory(directory);
        if (found) {
            CopyName(interface_name, VEK_INTERFACE_NAME_SIZE, entry.Name);
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "_VekOsSpecFindInterfaceNameFromSysFs: Found interface name '%s' in the path '%s'",
                                interface_name, path);
            return VEK_SUCCESS;
        }
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "_VekOsSpecFindInterfaceNameFromSysFs: Didn't found interface name in the path '%s'", path);
    } else {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekOsSpecFindInterfaceNameFromSysFs: Cannot open interface path: '%s'",
                            path);
    }

    // Otherwise ask every interface which device it belongs to.
    directory = VEK_OS.OpenDirectory(kNetDirectory);
    if (directory != nullptr) {
        VEK_OS_DIRENT entry;
        while (VEK_OS.ReadDirectory(directory, &entry) == 1) {
            if (entry.Name[0] == '.') continue;
            VEK_DEVICE_LOCATION found = {};
            VEK_STATUS status = _VekOsSpecGetDeviceLocationFromInterfaceName(entry.Name, &found);
            // An interface that can't name its device, for instance one made by software, is
            // passed over and the search goes on; it must not end the loop, since the wanted one
            // may follow.
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                    "_VekOsSpecFindInterfaceNameFromSysFs: Cannot get device location for interface "
                                    "'%s' in path '%s' - error '0x%x'",
                                    entry.Name, kNetDirectory, status);
                continue;
            }
            if (SameFunction(found, location)) {
                CopyName(interface_name, VEK_INTERFACE_NAME_SIZE, entry.Name);
                VEK_OS.CloseDirectory(directory);
                return VEK_SUCCESS;
            }
        }
        VEK_OS.CloseDirectory(directory);
    }
    // Leaves a terminated, empty string after a failed search, so a caller that keeps the buffer
    // can test its first character, as the adapter code does with the stored interface name.
    interface_name[0] = '\0';
    return VEK_INTERFACE_NAME_NOT_FOUND;
}

// The last resort after the sysfs search. Each candidate is asked for its location and accepted
// only if that matches, so the guess concerns the name and not the device. A NULL buffer gives the
// "not set" status rather than an invalid parameter.
VEK_STATUS _VekOsSpecGuessInterfaceName(VEK_DEVICE_LOCATION location, char interface_name[VEK_INTERFACE_NAME_SIZE]) {
    if (interface_name == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekOsSpecGuessInterfaceName: InterfaceName is NULL");
        return VEK_STATUS_NOT_SET;
    }
    for (unsigned i = 0; i < kGuessedInterfaces; ++i) {
        char candidate[VEK_INTERFACE_NAME_SIZE];
        std::snprintf(candidate, sizeof(candidate), "eth%d", static_cast<int>(i));
        VEK_DEVICE_LOCATION found = {};
        if (_VekOsSpecGetDeviceLocationFromInterfaceName(candidate, &found) == VEK_SUCCESS && SameFunction(found, location)) {
            CopyName(interface_name, VEK_INTERFACE_NAME_SIZE, candidate);
            return VEK_SUCCESS;
        }
    }
    interface_name[0] = '\0';
    return VEK_UNKNOWN_BASE_DRIVER_NAME;
}

// Tries the exact sysfs route first and the guess second. When both fail, the status is that of
// the guess, an unknown base driver name, while the "interface name not found" of the first search
// appears in the log alone.
VEK_STATUS _VekOsSpecFindInterfaceName(VEK_DEVICE_LOCATION location, const char* driver_name,
                                       char interface_name[VEK_INTERFACE_NAME_SIZE]) {
    if (interface_name == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = _VekOsSpecFindInterfaceNameFromSysFs(location, driver_name, interface_name);
    if (status == VEK_SUCCESS) return VEK_SUCCESS;
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekOsSpecFindInterfaceName: Cannot find interface name via sysfs - %s",
                        VekGetStatusCodeDescription(status));
    status = _VekOsSpecGuessInterfaceName(location, interface_name);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekOsSpecFindInterfaceName: Cannot guess interface name - %s",
                            VekGetStatusCodeDescription(status));
    }
    return status;
}

// The length is the buffer size on entry. For "eth0" a length of 4 is refused and 5 is enough. On
// refusal it becomes 4, the name without its terminator, so the caller has to offer one byte more;
// on success it stays as it was. To ask for the length, pass 0 and a NULL buffer.
VEK_STATUS VekGetDeviceConnectionName(VEK_DEVICE_LOCATION location, char* buffer, uint32_t* length) {
    if (length == nullptr) return VEK_INVALID_PARAMETER;
    char driver[VEK_BASE_DRIVER_NAME_SIZE];
    VEK_STATUS status = _VekOsSpecFindBaseDriverName(location, driver, sizeof(driver));
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "VekGetDeviceConnectionName: Cannot read base driver name - %s",
                            VekGetStatusCodeDescription(status));
        return status;
    }
    char interface[VEK_INTERFACE_NAME_SIZE];
    status = _VekOsSpecFindInterfaceName(location, driver, interface);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "VekGetDeviceConnectionName: Cannot read interface name - %s",
                            VekGetStatusCodeDescription(status));
        return status;
    }
    uint32_t name_length = static_cast<uint32_t>(std::strlen(interface));
    // A buffer without room for the terminator is refused rather than given a cut name.
    if (*length <= name_length) {
        if (buffer != nullptr && *length != 0) VekStringCopySafe(buffer, *length, interface, name_length + 1);
        *length = name_length;
        return VEK_NOT_ENOUGH_SPACE;
    }
    if (buffer == nullptr) return VEK_INVALID_PARAMETER;
    VekStringCopySafe(buffer, *length, interface, name_length + 1);
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- base-driver control

BOOLEAN _VekIsBaseDriverBinded(VEK_DEVICE_LOCATION location, const char* driver_name) {
    // The test is whether the device's entry can be opened below the module's own driver
    // directory. The driver name stands for the module and for the driver in that path, so a
    // driver whose module is named differently reads as not bound.
    if (driver_name == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekIsBaseDriverBinded: BaseDriverName is NULL!");
        return FALSE;
    }
    if (!IsPathComponent(driver_name)) return FALSE;
    char address[32];
    _VekOsFormatPciAddress(location, address, sizeof(address));
    char path[kPathSize];
    std::snprintf(path, sizeof(path), "/sys/module/%s/drivers/pci:%s/%s", driver_name, driver_name, address);
    void* directory = VEK_OS.OpenDirectory(path);
    if (directory == nullptr) return FALSE;
    VEK_OS.CloseDirectory(directory);
    return TRUE;
}

VEK_STATUS _VekOsSpecBindBaseDriver(VEK_DEVICE_LOCATION location, const char* driver_name) {
    return SetBinding(location, driver_name, true);
}

VEK_STATUS _VekOsSpecUnbindBaseDriver(VEK_DEVICE_LOCATION location, const char* driver_name) {
    return SetBinding(location, driver_name, false);
}

VEK_STATUS _VekOsSpecUpBaseDriver(const char* interface_name) { return SetInterfaceUp(interface_name, true); }

VEK_STATUS _VekOsSpecDownBaseDriver(const char* interface_name) { return SetInterfaceUp(interface_name, false); }

VEK_STATUS _VekOsSpecReloadBaseDriver(const char* interface_name) {
    // The sequence is up, down, up again. The first two results are logged and then dropped: the
    // interface may already have been in either state, and what counts is whether it comes up in
    // the end.
    VEK_STATUS status = _VekOsSpecUpBaseDriver(interface_name);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekOsSpecReloadBaseDriver: cannot up interface named '%s'",
                            interface_name);
    }
    status = _VekOsSpecDownBaseDriver(interface_name);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekOsSpecReloadBaseDriver: cannot down interface named '%s'",
                            interface_name);
    }
    status = _VekOsSpecUpBaseDriver(interface_name);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "_VekOsSpecReloadBaseDriver: cannot up 2nd time interface named '%s'", interface_name);
    }
    return status;
}

// Stops the driver by the strongest means at hand: a bound driver is unbound from the device,
// otherwise the stored interface is taken down. Unbinding may poll for about ten seconds, and a
// missing interface counts as success in the other branch.
VEK_STATUS _VekStopBaseDriver(VEK_ADAPTER_STRUCTURE* adapter) {
    if (!VekIsAdapterHandleSignatureValid(adapter, __FILE__, __LINE__)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_OS_DEVICE_CONTEXT* context = ContextOf(adapter);
    if (context == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekStopBaseDriver: Device Context is NULL!");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    VEK_STATUS status;
    if (_VekIsBaseDriverBinded(adapter->Location, context->BaseDriverName)) {
        status = _VekOsSpecUnbindBaseDriver(adapter->Location, context->BaseDriverName);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekStopBaseDriver: Cannot unbind base driver (Base driver name - '%s'",
                                context->BaseDriverName);
        }
    } else {
        status = _VekOsSpecDownBaseDriver(context->InterfaceName);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekStopBaseDriver: Cannot down interface named '%s'",
                                context->InterfaceName);
        }
    }
    return status;
}

VEK_STATUS _VekStartBaseDriver(VEK_ADAPTER_STRUCTURE* adapter) {
    if (!VekIsAdapterHandleSignatureValid(adapter, __FILE__, __LINE__)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_OS_DEVICE_CONTEXT* context = ContextOf(adapter);
    if (context == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekStartBaseDriver: Device Context is NULL!");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    VEK_STATUS status = VEK_STATUS_NOT_SET;
    // Binding is skipped when the driver already has the device. A failure is logged and not
    // returned here, because the check after it decides whether the reload is still to be tried.
    if (!_VekIsBaseDriverBinded(adapter->Location, context->BaseDriverName)) {
        status = _VekOsSpecBindBaseDriver(adapter->Location, context->BaseDriverName);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekStartBaseDriver: Cannot bind base driver named '%s'",
                                context->BaseDriverName);
        }
    }
    if (!_VekIsBaseDriverBinded(adapter->Location, context->BaseDriverName)) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekStartBaseDriver: Base driver still is not binded - try to reload it");
        status = _VekOsSpecReloadBaseDriver(context->InterfaceName);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekStartBaseDriver: Canont reload interface %s",
                                context->InterfaceName);
        }
    }
    // The final state outranks the statuses collected on the way: a bound driver means success
    // even after a failed step. If it is still not bound, the status of the reload is returned, so
    // a successful reload gives success here as well.
    return _VekIsBaseDriverBinded(adapter->Location, context->BaseDriverName) ? VEK_SUCCESS : status;
}

BOOLEAN _VekIsBaseDriverStopped(VEK_ADAPTER_STRUCTURE* adapter) {
    if (!VekIsAdapterHandleSignatureValid(adapter, __FILE__, __LINE__)) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekIsBaseDriverStopped: ERROR - adapter handle is not correct");
        return FALSE;
    }
    VEK_OS_DEVICE_CONTEXT* context = ContextOf(adapter);
    if (context == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekIsBaseDriverStopped: Device Context is NULL!");
        return FALSE;
    }
    // Without a name the question can't be answered, and FALSE is given. Callers can't tell this
    // apart from an interface that is up.
    if (context->InterfaceName[0] == '\0') {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekIsBaseDriverStopped: Interface name is empty!");
        return FALSE;
    }
    // Stopped: the interface is not up, or there is no such interface.
    int socket = OpenSocket();
    // Without a socket the flags can't be read, and the driver is then reported as stopped. The
    // same goes for a failed flag request below, whatever its error number.
    if (socket < 0) return TRUE;
    struct ifreq record;
    std::memset(&record, 0, sizeof(record));
    int result = InterfaceRequest(socket, context->InterfaceName, SIOCGIFFLAGS, &record);
    VEK_OS.Close(socket);
    return result < 0 || (record.ifr_flags & IFF_UP) == 0 ? TRUE : FALSE;
}

// The connection is a socket on which later requests name the interface; opening it does not
// contact the driver. That is why a missing driver is merely logged here and shows up as an error
// at the first request.
VEK_STATUS _VekConnectToBaseDriver(VEK_ADAPTER_STRUCTURE* adapter) {
    if (!VekIsAdapterHandleSignatureValid(adapter, __FILE__, __LINE__)) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_DEVICE_LOCATION& location = adapter->Location;
    if (!_VekIsBaseDriverAvailable(location)) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "_VekConnectToBaseDriver: WARNING - Base driver is not available for %d/%d/%d.%d",
                            location.Bus, DeviceOf(location), FunctionOf(location), location.Segment);
    }
    int socket = OpenSocket();
    // -1 is the mark for "not connected" that the other routines test for, so a failed attempt
    // also wipes out an earlier descriptor value.
    adapter->BaseDriverConnection = socket > 0 ? socket : -1;
    if (socket > 0) return VEK_SUCCESS;
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekConnectToBaseDriver: Connection to base driver failed, errno: %#x",
                        errno);
    return VEK_DRIVER_CONNECTION_FAILED;
}

VEK_STATUS _VekDisconnectFromBaseDriver(VEK_ADAPTER_STRUCTURE* adapter) {
    if (!VekIsAdapterHandleSignatureValid(adapter, __FILE__, __LINE__)) return VEK_INVALID_ADAPTER_HANDLE;
    if (adapter->BaseDriverConnection > 0) {
        // The descriptor is given up even if the close reports an error, since Linux releases it
        // in that case too and a second close could hit a descriptor opened elsewhere in the
        // meantime. A repeated call finds -1 and does nothing.
        if (VEK_OS.Close(adapter->BaseDriverConnection) != 0) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "_VekDisconnectFromBaseDriver: Cannot close connection to base driver, errno: %d",
                                errno);
        }
        adapter->BaseDriverConnection = -1;
    }
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- the adapter's OS side

VEK_STATUS _VekOsSpecInitializeAdapterWithKwDriver(VEK_DEVICE_LOCATION location, const VEK_DEVICE* device,
                                                   VEK_ADAPTER_STRUCTURE* adapter, uint32_t init_flags) {
    // The caller must have attached the context to the adapter already. On success the adapter
    // holds the kernel-side context, the mark and the regions as far as they apply; on failure the
    // steps done are undone here, while the context itself stays with the caller.
    VEK_OS_DEVICE_CONTEXT* context = ContextOf(adapter);
    if (context == nullptr || device == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The core hands over its own record: the OS side fills it again.
    auto* record = const_cast<VEK_DEVICE*>(device);
    // A synthesized virtual function is no device the kernel knows: like its
    // memory regions, it has no in-use mark to take.
    bool exclusive = (init_flags & (VEK_INIT_FLAG_EXCLUSIVE | VEK_INIT_FLAG_TRANSMIT_RECEIVE)) != 0 &&
                     location.Extended[10] != VEK_LOCATION_KIND_VIRTUAL;
    // An early way out before anything is allocated or changed. It is not the deciding test:
    // another process may take the adapter after it, so the marking further down can still refuse.
    if (exclusive && _VekOsSpecIsAdapterInUse(location)) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekInitializeAdapterOs: Adapter is already in use");
        return VEK_ADAPTER_IN_USE;
    }
    // Allocated non-paged because the module reaches this block through its kernel address, while
    // this process reads it through its own mapping.
    auto* kernel_context = static_cast<VEK_KERNEL_MODE_CONTEXT*>(
        _VekAllocateMemoryNonPaged(sizeof(VEK_KERNEL_MODE_CONTEXT), 0, nullptr, __FILE__, __LINE__));
    if (kernel_context == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "ERROR: Memory allocation for KernelModeContext failed.");
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    context->KernelModeContext = kernel_context;

    // What has been done so far, so that a failure can undo it in reverse.
    bool marked = false;
    bool stopped = false;
    VEK_STATUS status = VEK_SUCCESS;
    // The block runs once and serves as a common exit: a break with a failing status lands in the
    // undo code, and the success path returns from inside.
    do {
        if (exclusive) {
            if (!_VekOsSpecMarkAdapterInUse(context, location, TRUE)) {
                // The marking routine has set this before asking the module. Left at 1, it would
                // claim a mark that belongs to someone else.
                context->InUseMark = 0;
                VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Adapter Can be used: %s", "NO");
                status = VEK_ADAPTER_IN_USE;
                break;
            }
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Adapter Can be used: %s", "YES");
            marked = true;
            // The transmit and receive flag alone takes the mark but leaves the base driver
            // running; stopping it is reserved for exclusive use.
            if ((init_flags & VEK_INIT_FLAG_EXCLUSIVE) != 0) {
                if (context->InterfaceName[0] == '\0' || !_VekIsBaseDriverAvailable(location)) {
                    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                        "_VekInitializeAdapterOs: Base driver not found, skipping stopping");
                } else {
                    status = _VekStopBaseDriver(adapter);
                    // Leaves before stopped is set, so the undo code does not try to start a
                    // driver that this opening failed to stop.
                    if (status != VEK_SUCCESS) break;
                    stopped = true;
                }
            }
        }
        // A location with a non-zero kind, such as a synthesized virtual function, has no regions
        // requested. RegionsRequested then stays unset here, and the release has nothing to give
        // back.
        if (location.Extended[10] == 0) {
            status = _VekOsRequestPciMemoryRegions(context, location, record);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "Failed for request resource.");
                break;
            }
            context->RegionsRequested = 1;
        }
        status = RefillDeviceRecord(location, record);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "_VekOsSpecInitializeAdapterWithKwDriver: Cannot fill device structure");
            break;
        }
        // Set once nothing can fail any more. _VekReleaseAdapterOs goes by this mode when it
        // decides whether there are regions, a mark and a kernel context to give back.
        adapter->OsAccessMode = VEK_OS_ACCESS_KW_DRIVER;
        adapter->BaseDriverConnection = -1;
        return VEK_SUCCESS;
    } while (false);

    // The regions go back before the base driver is started, because a PCI network driver normally
    // claims the same regions when it binds. The mark is dropped after that, so the adapter still
    // counts as taken while its driver comes back.
    if (context->RegionsRequested) _VekOsReleasePciMemoryRegions(context, location);
    // The release clears this on success alone. It is cleared here in any case, as the opening is
    // being abandoned and the context is about to be freed by the caller.
    context->RegionsRequested = 0;
    if (stopped) _VekStartBaseDriver(adapter);
    if (marked) _VekOsSpecMarkAdapterInUse(context, location, FALSE);
    _VekFreeMemoryNonPaged(kernel_context, __FILE__, __LINE__);
    context->KernelModeContext = nullptr;
    return status;
}

// Works without the kernel module: the device is reached through sysfs, with a socket for requests
// to the base driver where one can be opened. Nothing is marked as in use and no driver is stopped
// in this mode.
VEK_STATUS _VekOsSpecInitializeAdapterInDriverlessMode(VEK_DEVICE_LOCATION location, const VEK_DEVICE* device,
                                                       VEK_ADAPTER_STRUCTURE* adapter, uint32_t init_flags) {
    if (device == nullptr) return VEK_INVALID_PARAMETER;
    auto* record = const_cast<VEK_DEVICE*>(device);
    VEK_STATUS status = _VekConnectToBaseDriver(adapter);
    bool connected = status == VEK_SUCCESS;
    if (!connected) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "_VekOsSpecInitializeAdapterInDriverlessMode: Cannot connect to base driver");
        // With one of these flags the caller depends on the base driver, so a missing connection
        // ends the opening. Without them the opening goes on, and the lack of a connection shows
        // in the access mode chosen below.
        if ((init_flags & (VEK_INIT_FLAG_BASE_DRIVER_REQUIRED | VEK_INIT_FLAG_BASE_DRIVER_NVM)) != 0) return status;
    }
    BOOLEAN enabled = FALSE;
    status = _VekOsSysfsSwitchDevice(location, TRUE, &enabled);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekOsSpecInitializeAdapterInDriverlessMode: Cannot enable SysFs");
    } else {
        status = _VekGetPciDeviceInformation(location, record);
        if (status == VEK_SUCCESS) {
            // The mode records whether the socket exists: base-driver access with it, plain
            // driverless access without it. It is set after the device record has been filled, so
            // a failed opening leaves the old value.
            adapter->OsAccessMode = connected ? VEK_OS_ACCESS_BASE_DRIVER : VEK_OS_ACCESS_DRIVERLESS;
            return VEK_SUCCESS;
        }
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "_VekOsSpecInitializeAdapterInDriverlessMode: Cannot fill device structure");
        // The device is switched off again just when the switch reported through this flag that it
        // had enabled it. A device that was in use before is then left as it was found.
        if (enabled) _VekOsSysfsSwitchDevice(location, FALSE, nullptr);
    }
    if (connected) _VekDisconnectFromBaseDriver(adapter);
    return status;
}

// Builds the OS side in three steps: the context, the names of the base driver and its interface,
// then the part that depends on whether the kernel module is used. The adapter must already carry
// a valid signature. After a failure in the last step the context is freed and detached again.
VEK_STATUS _VekInitializeAdapterOs(VEK_DEVICE_LOCATION location, const VEK_DEVICE* device,
                                   VEK_ADAPTER_STRUCTURE* adapter, uint32_t init_flags) {
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE,
                        "ENTER _VekInitializeAdapterOs: DeviceLocation: %d/%d/%d, DeviceInfo: %p, VekAdapter: %p, "
                        "InitFlags: %#x",
                        location.Bus, DeviceOf(location), FunctionOf(location), static_cast<const void*>(device),
                        static_cast<void*>(adapter), init_flags);
    VEK_STATUS status = VEK_SUCCESS;
    do {
        if (!VekIsAdapterHandleSignatureValid(adapter, __FILE__, __LINE__) || device == nullptr) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekInitializeAdapterOs: DeviceInfo = %p , VekAdapter = %p",
                                static_cast<const void*>(device), static_cast<void*>(adapter));
            status = VEK_INVALID_PARAMETER;
            break;
        }
        // Set before anything can fail, because 0 would be a valid descriptor number and the NVM
        // requests treat a value that is not negative as a connection.
        adapter->BaseDriverConnection = -1;
        auto* context = static_cast<VEK_OS_DEVICE_CONTEXT*>(VEK_ALLOCATE(sizeof(VEK_OS_DEVICE_CONTEXT)));
        if (context == nullptr) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC | VEK_DEBUG_INITIALIZATION,
                                "ERROR: Memory allocation for DeviceContext failed.");
            status = VEK_RESOURCE_ALLOCATION_FAILED;
            break;
        }
        // Attached before the names and the mode are dealt with, as the routines called below
        // fetch the context from the adapter instead of taking it as a parameter.
        adapter->OsDeviceContext = context;

        // Missing names never stop the opening; they only limit what the
        // base driver can do for the adapter.
        VEK_STATUS names = _VekOsSpecFindBaseDriverName(location, context->BaseDriverName, sizeof(context->BaseDriverName));
        if (names != VEK_SUCCESS) {
            // The search may have left a shortened name when the buffer was too small. An empty
            // name is what the release tests to decide whether there is a driver to start again.
            context->BaseDriverName[0] = '\0';
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC | VEK_DEBUG_INITIALIZATION,
                                "_VekInitializeAdapterOs: Base driver name not found, error: %s",
                                VekGetStatusCodeDescription(names));
        } else {
            names = _VekOsSpecFindInterfaceName(location, context->BaseDriverName, context->InterfaceName);
            if (names != VEK_SUCCESS) {
                VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC | VEK_DEBUG_INITIALIZATION,
                                    "_VekInitializeAdapterOs: Interface name not found, error: %s",
                                    VekGetStatusCodeDescription(names));
            } else {
                adapter->InterfaceKnown = TRUE;
            }
        }

        if (_VekOsSpecIsDriverlessMode()) {
            status = _VekOsSpecInitializeAdapterInDriverlessMode(location, device, adapter, init_flags);
        } else {
            status = _VekOsSpecInitializeAdapterWithKwDriver(location, device, adapter, init_flags);
        }
        // The mode routines have undone their own steps by now. The context is removed last, since
        // their undo code still uses it to release the regions and restart the driver.
        if (status != VEK_SUCCESS) {
            VEK_FREE(context);
            adapter->OsDeviceContext = nullptr;
            adapter->InterfaceKnown = FALSE;
        }
    } while (false);
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "EXIT _VekInitializeAdapterOs with status %#x", status);
    return status;
}

// Passes the adapter's register window, interrupt line and MAC type on to the module. It is of use
// once the window is mapped and the MAC type is known, since the values are taken from the adapter
// as they are now. Without the module there is nobody to tell, which counts as success.
VEK_STATUS _VekUpdateAdapterContextOs(VEK_ADAPTER_STRUCTURE* adapter) {
    if (_VekOsSpecIsDriverlessMode()) return VEK_SUCCESS;
    VEK_OS_DEVICE_CONTEXT* context = ContextOf(adapter);
    if (context == nullptr || context->KernelModeContext == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t dword15 = 0;
    if (VekReadPciConfig32(adapter->Location, 15, &dword15) != VEK_SUCCESS) dword15 = 0;
    VEK_KERNEL_MODE_CONTEXT update = {};
    // The module knows the register window by the low 32 bits of its address.
    update.RegisterSet = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(adapter->RegisterSet));
    update.InterruptLine = dword15 & 0xFF;
    update.MacType = adapter->MacType;
    uint32_t kernel = _VekOsSpecKernelAddressOfNonPaged(context->KernelModeContext);
    // The whole structure is written, so fields not set above become zero in the kernel's copy,
    // the flag for a seen interrupt among them. An interrupt recorded before this update is
    // therefore forgotten.
    if (VekUtoKMemcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(kernel)), &update, sizeof(update)) == nullptr) {
        return VEK_NOT_IMPLEMENTED;
    }
    return VEK_SUCCESS;
}

// Gives back what the opening took, according to the access mode. Errors along the way are logged
// and the rest is still carried out, so after a call that found a context the adapter has none,
// and a second call reports an invalid handle.
VEK_STATUS _VekReleaseAdapterOs(VEK_ADAPTER_STRUCTURE* adapter) {
    if (adapter == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekReleaseAdapterOs: ERROR - VekAdapter is NULL");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    VEK_OS_DEVICE_CONTEXT* context = ContextOf(adapter);
    if (context == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekReleaseAdapterOs: ERROR - DeviceContext is NULL");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    VEK_STATUS result = VEK_SUCCESS;
    if (adapter->OsAccessMode != VEK_OS_ACCESS_KW_DRIVER) {
        if (adapter->BaseDriverConnection > 0) _VekDisconnectFromBaseDriver(adapter);
    } else {
        // The regions are released ahead of the driver start below, for the base driver normally
        // claims them when it binds.
        if (context->RegionsRequested) {
            VEK_STATUS status = _VekOsReleasePciMemoryRegions(context, adapter->Location);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                    "_VekOsSpecReleaseAdapterInKwMode: Cannot release memory regions, Status = %#x",
                                    status);
                result = status;
            }
        }
        // The mark is taken away if this adapter set it. A refusal by the module is logged but
        // does not change the returned status.
        if (context->InUseMark == 1 && !_VekOsSpecMarkAdapterInUse(context, adapter->Location, FALSE)) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "_VekOsSpecReleaseAdapterInKwMode: Cannot mark device as not used");
        }
        // Exclusive openings are the ones that stop the base driver, so they are the ones that
        // start it here. Starting is harmless if the driver was left bound, as it then finds the
        // binding in place and reports success.
        if ((adapter->InitFlags & VEK_INIT_FLAG_EXCLUSIVE) != 0 && context->BaseDriverName[0] != '\0') {
            result = _VekStartBaseDriver(adapter);
            if (result != VEK_SUCCESS) {
                VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                    "_VekOsSpecReleaseAdapterInKwMode: Starting base driver failed! Status = %#x",
                                    result);
            }
        }
        // Freed after the regions and the mark are dealt with, and the pointer is cleared before
        // the enclosing context itself goes.
        _VekFreeMemoryNonPaged(context->KernelModeContext, __FILE__, __LINE__);
        context->KernelModeContext = nullptr;
    }
    VEK_FREE(context);
    adapter->OsDeviceContext = nullptr;
    return result;
}

// ---------------------------------------------------------------- NVM through the base driver

}  // extern "C"

namespace {

// What both directions of a base-driver NVM request check and prepare: the
// adapter, its connection, the request record and the transaction bits.
VEK_STATUS PrepareNvmRequest(VEK_ADAPTER_STRUCTURE* adapter, uint32_t transaction, uint8_t* state,
                             EepromRequest& request, VEK_OS_DEVICE_CONTEXT** context, int32_t* bits) {
    // The checks run from the adapter to the request record, and the translation comes last
    // because it works on the shared state. A request that fails an earlier check leaves the
    // transaction sequence where it was.
    if (!VekIsAdapterHandleSignatureValid(adapter, __FILE__, __LINE__)) return VEK_INVALID_ADAPTER_HANDLE;
    *context = ContextOf(adapter);
    if (*context == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // An adapter opened through the kernel module starts with -1 here, so its NVM requests are
    // refused until a connection to the base driver has been made.
    if (adapter->BaseDriverConnection < 0) {
        VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, "Error: Invalid driver file descriptor.");
        return VEK_INVALID_DRIVER_HANDLE;
    }
    if (request.record == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, "Error: Can not allocate memory for IOCTL call structure.");
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    *bits = _VekOsIoctlAccessTypeTranslation(transaction, state);
    if (*bits == -1) {
        VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, "Error: Wrong IOCTL transaction type for current state.");
        return VEK_INVALID_PARAMETER;
    }
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// Common path for the write direction: plain writes, erases, single words and admin commands
// differ in the transaction and in what the offset field carries. The data goes to the driver and
// nothing is copied back to the caller.
VEK_STATUS _VekBaseDriverWriteNvm(VEK_ADAPTER_STRUCTURE* adapter, uint32_t transaction, uint32_t word,
                                  uint32_t module, uint32_t offset, const void* data, uint32_t length) {
    VEK_OS_DEVICE_CONTEXT* context = nullptr;
    int32_t bits = 0;
    EepromRequest request(length);
    VEK_STATUS prepared = PrepareNvmRequest(adapter, transaction, &g_write_state, request, &context, &bits);
    if (prepared != VEK_SUCCESS) return prepared;
    request.record->cmd = ETHTOOL_SEEPROM;
    // The magic field carries more than its usual device check: the device ID in the upper half,
    // the transaction bits, the word's low two bits at bits 12 and 13, and the module in the low
    // byte. Device ID 0x1234, bits 0x100, word 1 and module 0x0E give 0x1234110E.
    request.record->magic = uint32_t(adapter->DeviceId) << 16 | static_cast<uint32_t>(bits) | (module & 0xFFu) |
                            (word & 3u) << 12;
    request.record->offset = offset;
    request.record->len = length;
    // An erase passes a length without data. The record is allocated with room for that length all
    // the same, because the kernel reads len bytes behind the header whatever the transaction
    // means.
    if (data != nullptr && transaction != kEraseTransaction) std::memcpy(request.Data(), data, length);
    if (EthtoolRequest(adapter->BaseDriverConnection, context->InterfaceName, request.record) < 0) {
        // Taken before the logging call, which may change errno, and used for both the status and
        // the message.
        int error_number = errno;
        VEK_STATUS status = _VekOsSpecErrnoToStatus(error_number, VEK_FLASH_WRITE_FAILED);
        VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS,
                            "Error %d: Can not write to NVM via Base Driver, config 0x%08x module %d, offset 0x%X, data "
                            "length %d.",
                            error_number, request.record->magic, static_cast<int>(module), offset,
                            static_cast<int>(length));
        // A sequence whose first step failed has not begun, so its state is put back to 0. A
        // failure at a later step leaves the state alone, and the caller can repeat that step.
        if (bits == kFirstTransactionBits) g_write_state = 0;
        return status;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekBaseDriverReadNvm(VEK_ADAPTER_STRUCTURE* adapter, uint32_t transaction, uint32_t module,
                                 uint32_t offset, void* buffer, uint32_t length) {
    // A NULL buffer is reported here just for a usable adapter. With a bad handle or no context
    // the request goes on to PrepareNvmRequest, so that the more basic error is the one returned.
    // A length of 0 needs no buffer.
    if (buffer == nullptr && length != 0 && VekIsAdapterHandleSignatureValid(adapter, __FILE__, __LINE__) &&
        ContextOf(adapter) != nullptr) {
        return VEK_INVALID_PARAMETER;
    }
    VEK_OS_DEVICE_CONTEXT* context = nullptr;
    int32_t bits = 0;
    EepromRequest request(length);
    VEK_STATUS prepared = PrepareNvmRequest(adapter, transaction, &g_read_state, request, &context, &bits);
    if (prepared != VEK_SUCCESS) return prepared;
    request.record->cmd = ETHTOOL_GEEPROM;
    // Laid out as for a write but without the word bits: device ID 0x1234, transaction bits 0x100
    // and module 0x0E give 0x1234010E.
    request.record->magic = uint32_t(adapter->DeviceId) << 16 | static_cast<uint32_t>(bits) | (module & 0xFFu);
    request.record->offset = offset;
    request.record->len = length;
    if (EthtoolRequest(adapter->BaseDriverConnection, context->InterfaceName, request.record) < 0) {
        int error_number = errno;
        VEK_STATUS status = _VekOsSpecErrnoToStatus(error_number, VEK_FLASH_READ_FAILED);
        VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS,
                            "Error %d: Can not read from NVM via Base Driver, config 0x%08x module %d, offset 0x%X, "
                            "data length %d.",
                            error_number, request.record->magic, static_cast<int>(module), offset,
                            static_cast<int>(length));
        // Resets the read state alone, so a failed read does not disturb a write sequence that is
        // under way.
        if (bits == kFirstTransactionBits) g_read_state = 0;
        return status;
    }
    // A NULL buffer is allowed with length 0, and memcpy must not be given one even then. The
    // caller's buffer is written on success only.
    if (length != 0) std::memcpy(buffer, request.Data(), length);
    return VEK_SUCCESS;
}

// An erase is a write request with its own transaction, always from offset 0 of the module. The
// length goes into the request although no data follows it.
VEK_STATUS _VekBaseDriverEraseNvm(VEK_ADAPTER_STRUCTURE* adapter, uint32_t module, uint32_t length) {
    return _VekBaseDriverWriteNvm(adapter, kEraseTransaction, 0, module, 0, nullptr, length);
}

// NVM offsets count bytes and EEPROM words have two, so word 5 goes to offset 10. Without data the
// request still goes out, with a length of 1 and nothing copied into it.
VEK_STATUS _VekBaseDriverWriteEeprom16(VEK_ADAPTER_STRUCTURE* adapter, uint32_t transaction, uint32_t word_number,
                                       const uint16_t* data) {
    return _VekBaseDriverWriteNvm(adapter, transaction, 0, 0, 2 * word_number, data, data != nullptr ? 2 : 1);
}

// The command value travels in the offset field, with the module and word left at 0. The buffer is
// input alone; a reply has to be fetched by a separate read.
VEK_STATUS _VekBaseDriverExecuteAqCommand(VEK_ADAPTER_STRUCTURE* adapter, uint32_t command, void* buffer,
                                          uint32_t length) {
    return _VekBaseDriverWriteNvm(adapter, kAdminTransaction, 0, 0, command, buffer, length);
}

VEK_STATUS _VekBaseDriverReadNvmBuffer(VEK_ADAPTER_STRUCTURE* adapter, uint32_t module, uint32_t offset,
                                       void* buffer, uint32_t length) {
    return _VekBaseDriverReadNvm(adapter, kReadTransaction, module, offset, buffer, length);
}

// The value receives the two bytes as the driver delivers them, without a byte swap. The read is
// tied to module 0 and to the same doubling of the word number as the write.
VEK_STATUS _VekBaseDriverReadEeprom16(VEK_ADAPTER_STRUCTURE* adapter, uint32_t word_number, uint16_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    return _VekBaseDriverReadNvm(adapter, kReadTransaction, 0, 2 * word_number, value, 2);
}

// A non-zero command selects the descriptor transaction and goes into the offset field. Command 0
// turns into an admin transaction at offset 0 instead. Both run on the read state.
VEK_STATUS _VekBaseDriverGetDescriptor(VEK_ADAPTER_STRUCTURE* adapter, uint32_t command, void* buffer,
                                       uint32_t length) {
    return _VekBaseDriverReadNvm(adapter, command != 0 ? kDescriptorTransaction : kAdminTransaction, 0, command,
                                 buffer, length);
}

// ---------------------------------------------------------------- versions and features

VEK_STATUS _VekOsSpecGetBaseDriverVersionViaCommand(const char* driver_name, char* version, uint32_t size) {
    const char* name = "_VekOsSpecGetBaseDriverVersionViaCommand";
    if (driver_name == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "%s: Base driver name is NULL!", name);
        return VEK_INVALID_PARAMETER;
    }
    if (version == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "%s: Version is NULL!", name);
        return VEK_INVALID_PARAMETER;
    }
    if (driver_name[0] == '\0') {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "%s: BaseDriverName length is 0!", name);
        return VEK_INVALID_PARAMETER;
    }
    if (size == 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "%s: VersionLength is 0!", name);
        return VEK_INVALID_PARAMETER;
    }
    // The name goes into a shell command: only a plain module name does.
    if (!IsModuleName(driver_name) || std::strlen(driver_name) > 64) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "%s: '%s' is not a module name!", name, driver_name);
        return VEK_INVALID_PARAMETER;
    }
    // The longest accepted name has 64 characters; with the 8 before it and the 33 after it the
    // command takes 105 plus the terminator, so it is not cut. Raising the name limit means
    // checking this size again.
    char command[128];
    // The word marks make grep match "version" as a whole word, which keeps the "srcversion" line
    // of modinfo out of the answer.
    std::snprintf(command, sizeof(command), "modinfo %s 2>/dev/null | grep \"\\<version\\>\"", driver_name);
    char text[32] = {};
    // The format skips to the colon, then to the first digit, and takes up to 30 characters from
    // there. "version:   5.1.0-k" gives "5.1.0-k". The text buffer holds 32 bytes, so the 30
    // characters and their terminator fit; a line without a digit stores nothing.
    VEK_STATUS status = _VekScanResponseOfCommand(command, VEK_BASE_DRIVER_NOT_FOUND, "%*[^:]%*[^0123456789]%30s", text);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "%s: modinfo command execution failed!", name);
        return status;
    }
    size_t length = std::strlen(text);
    if (length == 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "%s: Version string is emtpy!", name);
        return VEK_IOCTL_FAILED;
    }
    // The cut text is delivered before the length is judged, so with a small buffer the caller
    // gets the beginning of the version together with the "not enough space" status.
    CopyName(version, size, text);
    if (length >= size) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "%s: Version string is too long (%s)!", name, text);
        return VEK_NOT_ENOUGH_SPACE;
    }
    return VEK_SUCCESS;
}

VEK_STATUS VekGetBaseDriverVersionById(uint32_t id, char* version, uint32_t size) {
    // IDs 0 to 3 index the table. IDs 5 to 8 are known but have no driver to ask, so they report
    // "not found", while 4 and anything above 8 are invalid parameters.
    if (id < sizeof(kVersionedDrivers) / sizeof(kVersionedDrivers[0])) {
        return _VekOsSpecGetBaseDriverVersionViaCommand(kVersionedDrivers[id], version, size);
    }
    if (id >= 5 && id <= 8) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Legacy drivers are not available in the system");
        return VEK_BASE_DRIVER_NOT_FOUND;
    }
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Base driver ID (%d) is not supported!", static_cast<int>(id));
    return VEK_INVALID_PARAMETER;
}

// Finds the interface from the location and asks its driver for the version, so no adapter needs
// to be open. An empty version string is treated as a failed connection, and one that is too long
// is delivered cut with its own status.
VEK_STATUS VekGetBaseDriverVersionByLocation(VEK_DEVICE_LOCATION location, char* version, uint32_t size) {
    const char* name = "VekGetBaseDriverVersionByLocation";
    if (version == nullptr || size == 0) return VEK_INVALID_PARAMETER;
    char interface[VEK_INTERFACE_NAME_SIZE];
    // No driver name: the interfaces themselves say which device they serve.
    VEK_STATUS status = _VekOsSpecFindInterfaceName(location, "", interface);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "%s: Cannot find interface name for %d/%d/%d", name, location.Bus,
                            DeviceOf(location), FunctionOf(location));
        return status;
    }
    struct ethtool_drvinfo information;
    bool no_socket = false;
    if (!DriverInformation(interface, &information, &no_socket)) {
        if (no_socket) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "%s: Cannot open socket for %d/%d/%d", name, location.Bus,
                                DeviceOf(location), FunctionOf(location));
        } else {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "%s: Interface info ioctl failed for %s (errno: %d - %s)", name,
                                interface, errno, std::strerror(errno));
        }
        return VEK_DRIVER_CONNECTION_FAILED;
    }
    // The driver fills a fixed-size field that may hold no terminator; strlen below depends on
    // this one.
    information.version[sizeof(information.version) - 1] = '\0';
    size_t length = std::strlen(information.version);
    if (length == 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "%s: Version of the driver is empty!", name);
        return VEK_DRIVER_CONNECTION_FAILED;
    }
    CopyName(version, size, information.version);
    if (length >= size) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "%s: Version buffer is too small for '%s'!", name,
                            information.version);
        return VEK_NOT_ENOUGH_SPACE;
    }
    return VEK_SUCCESS;
}

VEK_STATUS VekGetBaseDriverVersion(VEK_ADAPTER_STRUCTURE* adapter, char* version, uint32_t size) {
    if (version == nullptr || size == 0) return VEK_INVALID_PARAMETER;
    if (!VekIsAdapterHandleSignatureValid(adapter, __FILE__, __LINE__)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_OS_DEVICE_CONTEXT* context = ContextOf(adapter);
    // Without a context the request goes out with an empty interface name, which matches no
    // interface and ends in the error below. Here a missing socket and a failed request share one
    // status, unlike in the lookup by location.
    const char* interface = context != nullptr ? context->InterfaceName : "";
    struct ethtool_drvinfo information;
    bool no_socket = false;
    if (!DriverInformation(interface, &information, &no_socket)) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Interface info ioctl failed for %s (errno: %d - %s)", interface,
                            errno, std::strerror(errno));
        return VEK_INVALID_PCI_SLOT;
    }
    information.version[sizeof(information.version) - 1] = '\0';
    VekStringCopySafe(version, size, information.version, std::strlen(information.version) + 1);
    return VEK_SUCCESS;
}

// Works in two stages on one request: a short probe finds out whether the driver knows the
// features request, then the full request fetches 16 bytes and is repeated while the driver is
// busy. The features buffer is written on success alone and gets 16 bytes even if it is larger.
VEK_STATUS VekGetBaseDriverFeaturesByLocation(VEK_DEVICE_LOCATION location, uint8_t* features, uint32_t size) {
    if (features == nullptr || size < kFeaturesLength) return VEK_INVALID_PARAMETER;
    // A temporary context, used just as storage for the two names and freed at the end. It is not
    // attached to an adapter.
    auto* context = static_cast<VEK_OS_DEVICE_CONTEXT*>(VEK_ALLOCATE(sizeof(VEK_OS_DEVICE_CONTEXT)));
    if (context == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "ERROR: Memory allocation for DeviceContext failed.");
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    int socket = -1;
    // Allocated for the full answer from the start, since the same record is sent again with the
    // larger length after the probe.
    EepromRequest probe(kFeaturesLength);
    EepromRequest* request = &probe;
    VEK_STATUS status;
    do {
        status = _VekOsSpecFindBaseDriverName(location, context->BaseDriverName, sizeof(context->BaseDriverName));
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekInitializeAdapterOs: Base driver name not found, error: %s",
                                VekGetStatusCodeDescription(status));
            break;
        }
        status = _VekOsSpecFindInterfaceName(location, context->BaseDriverName, context->InterfaceName);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekInitializeAdapterOs: Interface name not found, error: %s",
                                VekGetStatusCodeDescription(status));
            break;
        }
        VEK_DEVICE device;
        // The device ID from this record goes into the upper half of the magic field, as it does
        // for an opened adapter.
        status = VekGetDeviceInformation(location, &device);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "VekGetDeviceInformation: Could not get device information, error: %s",
                                VekGetStatusCodeDescription(status));
            break;
        }
        if (request->record == nullptr) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Error: Can not allocate memory for IOCTL call structure.");
            status = VEK_RESOURCE_ALLOCATION_FAILED;
            break;
        }
        int32_t bits = _VekOsIoctlAccessTypeTranslation(kFeaturesTransaction, &g_features_state);
        if (bits == -1) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekOsIoctlAccessTypeTranslation: improper access type, error: %s",
                                VekGetStatusCodeDescription(VEK_INVALID_PARAMETER));
            status = VEK_INVALID_PARAMETER;
            break;
        }
        request->record->cmd = ETHTOOL_GEEPROM;
        request->record->magic = static_cast<uint32_t>(bits) | uint32_t(device.DeviceId) << 16 | kFeaturesModule;
        request->record->offset = 0;
        request->record->len = kFeaturesProbeLength;
        socket = OpenSocket();
        if (socket < 0) {
            status = VEK_BASE_DRIVER_NOT_CONNECTED;
            break;
        }
        // A driver that knows the features request refuses the short probe for
        // lack of room; one that reads the probe as a plain NVM read does not know it.
        if (EthtoolRequest(socket, context->InterfaceName, request->record) >= 0) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Loaded base driver does not supports this function");
            status = VEK_BASE_DRIVER_FEATURE_NOT_SUPPORTED;
            break;
        }
        // ENOMEM is the one refusal that shows the driver understood the request and found the
        // room too small. Other errors say nothing about the features and end the call.
        if (errno != ENOMEM) {
            status = VEK_IOCTL_FAILED;
            break;
        }
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "Ioctl call returns %d as expected - proceeding to check capabilities of the driver", ENOMEM);
        // From here on the answer may fill the whole data area. Command, magic and offset stay as
        // the probe set them, and the access type is not translated a second time.
        request->record->len = kFeaturesLength;
        uint64_t start = VekGetTimeStamp();
        for (;;) {
            // The wait stands before each try, the first included, so the driver has 100 ms to
            // settle after the probe and a busy one is not asked in a tight loop.
            VekDelayMilliseconds(kFeaturesRetryMs);
            if (EthtoolRequest(socket, context->InterfaceName, request->record) >= 0) {
                std::memcpy(features, request->Data(), kFeaturesLength);
                status = VEK_SUCCESS;
                break;
            }
            int error_number = errno;
            VEK_STATUS translated = _VekOsSpecErrnoToStatus(error_number, VEK_FLASH_READ_FAILED);
            if (translated == VEK_FLASH_BUSY) {
                // The limit of 180 seconds is tested after a busy answer alone, so at least one
                // full request is made. The difference is unsigned, and the time of the requests
                // counts along with the waits.
                if (VekGetTimeStamp() - start >= kFeaturesBusyLimitNs) {
                    status = VEK_FLASH_BUSY;
                    break;
                }
                continue;
            }
            VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS,
                                "Error %d status 0x%X: Can not read from NVM via Base Driver, config 0x%08x, module %d, "
                                "offset 0x%X, data length %d.",
                                error_number, translated, request->record->magic, kFeaturesModule,
                                request->record->offset, static_cast<int>(request->record->len));
            status = VEK_IOCTL_FAILED;
            break;
        }
    } while (false);
    // The socket is still -1 when an earlier step ended the call, and then there is nothing to
    // close. The request record frees itself when the function returns.
    if (socket >= 0) VEK_OS.Close(socket);
    VEK_FREE(context);
    return status;
}

}  // extern "C"
