// TEMPORARY stand-ins for platform calls the bus layer is adding to the
// library: the mapped-register accessors and two configuration-space calls.
// They do what the library's versions do with mapping enabled (one access of
// the given width through the OS-call table) and in driverless mode (the
// device's configuration file under sysfs). Remove this file, and the
// declarations at the top of adapters/module0/shared/pelk_osdep.h, once the
// bus layer has landed.
#include <fcntl.h>

#include <cstdio>

#include "vek_base.h"
#include "vek_oscalls.h"
#include "vek_os.h"

extern "C" {

uint32_t VekReadRegister32(volatile void* address) {
    return address == nullptr ? 0 : static_cast<uint32_t>(VEK_OS.MemoryRead(address, 4));
}

uint16_t VekReadRegister16(volatile void* address) {
    return address == nullptr ? 0 : static_cast<uint16_t>(VEK_OS.MemoryRead(address, 2));
}

uint8_t VekReadRegister8(volatile void* address) {
    return address == nullptr ? 0 : static_cast<uint8_t>(VEK_OS.MemoryRead(address, 1));
}

BOOLEAN VekWriteRegister32(volatile void* address, uint32_t value) {
    if (address == nullptr) return FALSE;
    VEK_OS.MemoryWrite(address, 4, value);
    return TRUE;
}

BOOLEAN VekWriteRegister16(volatile void* address, uint16_t value) {
    if (address == nullptr) return FALSE;
    VEK_OS.MemoryWrite(address, 2, value);
    return TRUE;
}

BOOLEAN VekWriteRegister8(volatile void* address, uint8_t value) {
    if (address == nullptr) return FALSE;
    VEK_OS.MemoryWrite(address, 1, value);
    return TRUE;
}

}  // extern "C"

namespace {

void ConfigPath(const VEK_DEVICE_LOCATION& location, char* path, size_t size) {
    std::snprintf(path, size, "/sys/bus/pci/devices/%04x:%02x:%02x.%x/config", location.Segment, location.Bus,
                  location.DeviceFunction & 0x1F, location.DeviceFunction >> 5);
}

}  // namespace

extern "C" VEK_STATUS VekReadPciConfig32Masked(VEK_DEVICE_LOCATION location, uint32_t dword_index,
                                               uint32_t byte_mask, uint32_t* value) {
    if (dword_index >= 64 || value == nullptr) return VEK_INVALID_PARAMETER;
    char path[96];
    ConfigPath(location, path, sizeof(path));
    const int fd = VEK_OS.Open(path, O_RDONLY, 0);
    if (fd < 0) return VEK_IO_FAILURE;
    uint8_t bytes[4] = {0, 0, 0, 0};
    const ssize_t got = VEK_OS.PRead(fd, bytes, sizeof(bytes), static_cast<off_t>(dword_index * 4));
    VEK_OS.Close(fd);
    if (got != static_cast<ssize_t>(sizeof(bytes))) return VEK_IO_FAILURE;
    uint32_t result = 0;
    for (unsigned i = 0; i < 4; ++i) {
        if ((byte_mask & (1u << i)) != 0) result |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    }
    *value = result;
    return VEK_SUCCESS;
}

extern "C" VEK_STATUS VekWritePciConfig16(VEK_DEVICE_LOCATION location, uint32_t offset, uint16_t value) {
    if (offset >= 256) return VEK_INVALID_PARAMETER;
    char path[96];
    ConfigPath(location, path, sizeof(path));
    const int fd = VEK_OS.Open(path, O_RDWR, 0);
    if (fd < 0) return VEK_IO_FAILURE;
    const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
    const ssize_t put = VEK_OS.PWrite(fd, bytes, sizeof(bytes), static_cast<off_t>(offset & ~1u));
    VEK_OS.Close(fd);
    return put == static_cast<ssize_t>(sizeof(bytes)) ? VEK_SUCCESS : VEK_IO_FAILURE;
}
