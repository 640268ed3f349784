// PCI devices through sysfs: the configuration files of driverless mode, the
// device directory the bus scan lists, device enabling and slot numbers.
//
// Every configuration access opens, checks and closes the file again, so a
// device that disappears is noticed at the next access.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vek_oscalls.h"
#include "vek_pci.h"

namespace {

constexpr const char* kDevicesDirectory = "/sys/bus/pci/devices";
constexpr const char* kSlotsDirectory = "/sys/bus/pci/slots";
constexpr size_t kDevicePathSize = 1024;

// DeviceFunction keeps the device in the low five bits and the function in the top three, the
// reverse of the usual PCI layout. For example, 0x43 is device 3, function 2.
unsigned DeviceNumberOf(const VEK_DEVICE_LOCATION& location) { return location.DeviceFunction & 0x1Fu; }
unsigned FunctionNumberOf(const VEK_DEVICE_LOCATION& location) { return location.DeviceFunction >> 5; }

// Segment 0, bus 0x1a and DeviceFunction 0x43 give /sys/bus/pci/devices/0000:1a:03.2, the
// directory name that sysfs uses.
void DevicePath(const VEK_DEVICE_LOCATION& location, char* path, size_t size) {
    std::snprintf(path, size, "/sys/bus/pci/devices/%04x:%02x:%02x.%x", location.Segment, location.Bus,
                  DeviceNumberOf(location), FunctionNumberOf(location));
}

void ConfigPath(const VEK_DEVICE_LOCATION& location, char* path, size_t size) {
    std::snprintf(path, size, "/sys/bus/pci/devices/%04x:%02x:%02x.%x/config", location.Segment, location.Bus,
                  DeviceNumberOf(location), FunctionNumberOf(location));
}

// Opens the configuration file and checks that it holds at least `needed` bytes.
int OpenConfig(const VEK_DEVICE_LOCATION& location, int flags, off_t needed) {
    char path[kDevicePathSize];
    ConfigPath(location, path, sizeof(path));
    int fd = VEK_OS.Open(path, flags | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The end position is the file size; a failed seek gives -1 and is refused by the same test,
    // as needed is not negative. The seek leaves the file position at the end, so callers pass
    // explicit offsets to PRead and PWrite. They also own the descriptor and must close it.
    off_t length = VEK_OS.Seek(fd, 0, SEEK_END);
    if (length < needed) {
        VEK_OS.Close(fd);
        return -1;
    }
    return fd;
}

// Writes a short text into a sysfs attribute and checks that all of it went.
bool WriteDeviceAttribute(const char* path, const char* text) {
    int fd = VEK_OS.Open(path, O_WRONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    size_t length = std::strlen(text);
    ssize_t written = VEK_OS.Write(fd, text, length);
    // Kept across the close, which may change errno, because _VekOsSysfsSwitchDevice prints the
    // reason of a failed write from it.
    int saved = errno;
    VEK_OS.Close(fd);
    errno = saved;
    return written == static_cast<ssize_t>(length);
}

bool CanReadAndWrite(const char* path) {
    // Opening for reading and writing tests existence and permission at once, and nothing is
    // written yet.
    int fd = VEK_OS.Open(path, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return false;
    VEK_OS.Close(fd);
    return true;
}

bool HasDriverEntry(const char* device_path) {
    // Sysfs shows an entry named "driver" in the device directory while a driver is bound. The
    // whole name must match, so "driver_override" does not count. A directory that cannot be
    // opened counts as having no driver.
    void* directory = VEK_OS.OpenDirectory(device_path);
    if (directory == nullptr) return false;
    bool found = false;
    VEK_OS_DIRENT entry;
    while (!found && VEK_OS.ReadDirectory(directory, &entry) == 1) found = std::strcmp(entry.Name, "driver") == 0;
    VEK_OS.CloseDirectory(directory);
    return found;
}

}  // namespace

extern "C" {

// Writes "1" or "0" into the device's enable file (or the older "enabled");
// *written tells whether it did (a device with a driver is left alone).
VEK_STATUS _VekOsSysfsSwitchDevice(VEK_DEVICE_LOCATION location, BOOLEAN enable, BOOLEAN* written) {
    // Cleared first, so that the early returns below report no write.
    if (written != nullptr) *written = FALSE;
    const char* name = enable ? "_VekOsPciDeviceEnableSysfs" : "_VekOsPciDeviceDisableSysfs";
    char device[kDevicePathSize];
    DevicePath(location, device, sizeof(device));
    // A bound driver is in charge of the device, so skipping it counts as success. Only *written
    // tells this case from a real switch.
    if (HasDriverEntry(device)) {
        if (enable) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "_VekOsPciDeviceEnableSysfs: Detected system driver - skipping device enabling through "
                                "sysfs\n");
        } else {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "Detected system driver - skipping device disabling through sysfs\n");
        }
        return VEK_SUCCESS;
    }
    char enable_path[kDevicePathSize + 16];
    char enabled_path[kDevicePathSize + 16];
    std::snprintf(enable_path, sizeof(enable_path), "%s/enable", device);
    std::snprintf(enabled_path, sizeof(enabled_path), "%s/enabled", device);
    // "enable" wins when both files can be opened; "enabled" is tried only after it fails.
    const char* file = CanReadAndWrite(enable_path) ? enable_path : CanReadAndWrite(enabled_path) ? enabled_path : nullptr;
    if (file == nullptr) {
        if (enable) {
            VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION,
                                "_VekOsPciDeviceEnableSysfs: Could not enable device through sysfs (%s/enable and "
                                "%s/enabled not available)\n",
                                device, device);
        } else {
            VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "Could not disable device through sysfs\n");
        }
        return VEK_PCI_CONFIG_NOT_AVAILABLE;
    }
    if (enable) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekOsPciDeviceEnableSysfs: Enabling device through sysfs\n");
    } else {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Disabling device through sysfs\n");
    }
    // The file is written directly: no path text ever reaches a shell.
    if (!WriteDeviceAttribute(file, enable ? "1" : "0")) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "%s: Writing '%s' to %s failed - errno: %s\n", name,
                            enable ? "1" : "0", file, std::strerror(errno));
        return VEK_PCI_CONFIG_NOT_AVAILABLE;
    }
    if (written != nullptr) *written = TRUE;
    return VEK_SUCCESS;
}

void _VekOsFormatPciAddress(VEK_DEVICE_LOCATION location, char* text, size_t size) {
    if (text == nullptr || size == 0) return;
    // An address such as 0000:1a:03.2 needs 13 bytes with its terminator; a smaller buffer gets a
    // cut but terminated text.
    std::snprintf(text, size, "%04x:%02x:%02x.%01x", location.Segment, location.Bus, DeviceNumberOf(location),
                  FunctionNumberOf(location));
}

VEK_STATUS _VekOsSysfsReadConfigSpace(VEK_DEVICE_LOCATION location, void* buffer, uint32_t dwords) {
    size_t length = size_t(dwords) * 4;
    int fd = OpenConfig(location, O_RDONLY, static_cast<off_t>(length));
    if (fd < 0) return VEK_INVALID_PCI_SLOT;
    ssize_t got = VEK_OS.PRead(fd, buffer, length, 0);
    VEK_OS.Close(fd);
    // A short read is a failure even though the size check passed: Linux may give an unprivileged
    // reader just the start of the configuration space. The buffer may then be partly filled.
    return got == static_cast<ssize_t>(length) ? VEK_SUCCESS : VEK_INVALID_PCI_SLOT;
}

// Takes a dword index, not a byte offset: dword 4 is read at byte 16. *value is written only on
// success, so on failure the caller's old value stays.
VEK_STATUS _VekOsSysfsReadConfigDword(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t* value) {
    int fd = OpenConfig(location, O_RDONLY, static_cast<off_t>(dword) * 4);
    if (fd < 0) return VEK_INVALID_PCI_SLOT;
    uint32_t read_value = 0;
    ssize_t got = VEK_OS.PRead(fd, &read_value, sizeof(read_value), static_cast<off_t>(dword) * 4);
    VEK_OS.Close(fd);
    if (got != static_cast<ssize_t>(sizeof(read_value))) return VEK_INVALID_PCI_SLOT;
    *value = read_value;
    return VEK_SUCCESS;
}

VEK_STATUS _VekOsSysfsWriteConfigDword(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t value) {
    int fd = OpenConfig(location, O_WRONLY, static_cast<off_t>(dword) * 4);
    if (fd < 0) return VEK_INVALID_PCI_SLOT;
    ssize_t put = VEK_OS.PWrite(fd, &value, sizeof(value), static_cast<off_t>(dword) * 4);
    VEK_OS.Close(fd);
    // For an index just past the end, OpenConfig can still succeed, since it only asks for the
    // bytes before the dword. The transferred count is what catches that case.
    return put == static_cast<ssize_t>(sizeof(value)) ? VEK_SUCCESS : VEK_INVALID_PCI_SLOT;
}

// With a null array it only counts, and capacity plays no part, so a caller can size the array
// first. A given array needs room for at least one record, as capacity is compared after the
// store.
VEK_STATUS _VekOsSysfsListDevices(VEK_DEVICE_LOCATION* locations, uint32_t capacity, uint32_t* found) {
    *found = 0;
    void* directory = VEK_OS.OpenDirectory(kDevicesDirectory);
    if (directory == nullptr) return VEK_INITIALIZATION_FAILED;
    VEK_OS_DIRENT entry;
    while (VEK_OS.ReadDirectory(directory, &entry) == 1) {
        if (entry.Name[0] == '.') continue;
        unsigned segment = 0, bus = 0, device = 0, function = 0;
        // Names that do not yield all four fields are passed over without being counted.
        if (std::sscanf(entry.Name, "%04x:%02x:%02x.%x", &segment, &bus, &device, &function) != 4) continue;
        if (locations != nullptr) {
            // Only the first four bytes: the rest stays as the caller's array holds it.
            VEK_DEVICE_LOCATION& record = locations[*found];
            record.Bus = static_cast<uint8_t>(bus);
            // Packs the fields the way DeviceNumberOf and FunctionNumberOf take them apart: device
            // 3 and function 2 give 3 | 0x40 = 0x43.
            record.DeviceFunction = static_cast<uint8_t>((device & 0x1F) | (function & 7) << 5);
            record.Reserved = 0;
            record.Segment = static_cast<uint8_t>(segment);
        }
        ++*found;
        if (locations != nullptr && *found >= capacity) break;
    }
    VEK_OS.CloseDirectory(directory);
    return VEK_SUCCESS;
}

// Passes no written flag, so its caller sees VEK_SUCCESS both for an enabled device and for one
// skipped because of its driver.
VEK_STATUS _VekOsPciDeviceEnableSysfs(VEK_DEVICE_LOCATION location) {
    return _VekOsSysfsSwitchDevice(location, TRUE, nullptr);
}

VEK_STATUS _VekOsPciDeviceDisableSysfs(VEK_DEVICE_LOCATION location) {
    return _VekOsSysfsSwitchDevice(location, FALSE, nullptr);
}

int _VekOsGetPciSlotNumber(VEK_DEVICE_LOCATION location) {
    void* directory = VEK_OS.OpenDirectory(kSlotsDirectory);
    if (directory == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Error: Could not open slots directory\n");
        return -1;
    }
    int result = -1;
    VEK_OS_DIRENT entry;
    while (VEK_OS.ReadDirectory(directory, &entry) == 1) {
        if (entry.Name[0] == '.') continue;
        char path[kDevicePathSize];
        int length = std::snprintf(path, sizeof(path), "%s/%s/%s", kSlotsDirectory, entry.Name, "address");
        // snprintf returns the length it wanted to write, so a value of at least the buffer size
        // means that the path was cut.
        if (length < 0 || static_cast<size_t>(length) >= sizeof(path)) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Error: Too long slots directory\n");
            break;
        }
        FILE* file = VekOpenFile(path, "r");
        if (file == nullptr) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Error: Could not open slot file\n");
            // A slot file that cannot be opened is skipped, while an unreadable or malformed one
            // further down ends the search with -1.
            continue;
        }
        char line[16] = {};
        bool read = std::fgets(line, sizeof(line), file) != nullptr;
        // Closed before the result is looked at, so that the failing path does not leak the file.
        VekCloseFile(file);
        if (!read) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Error: Could not read slot file to buffer\n");
            break;
        }
        unsigned segment = 0, bus = 0, device = 0;
        if (std::sscanf(line, "%x:%x:%x", &segment, &bus, &device) < 3) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Error: Incorrect slot file structure\n");
            break;
        }
        // The slot address has no function part, for example 0000:1a:03, so all functions of a
        // device lead to the same slot.
        if (segment == location.Segment && bus == location.Bus && device == DeviceNumberOf(location)) {
            // The directory name is the slot number. Base 0 lets the prefix choose the base, so
            // "8" gives 8 and "0x10" gives 16; parsing stops at the first other character, so
            // "8-1" also gives 8.
            result = static_cast<int>(std::strtoul(entry.Name, nullptr, 0));
            break;
        }
    }
    VEK_OS.CloseDirectory(directory);
    return result;
}

}  // extern "C"
