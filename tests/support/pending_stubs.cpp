// TEMPORARY: minimal stand-ins for the bus, mapping and adapter OS-side
// functions of the adapter access library that are not on this branch yet, so
// that the core and its tests link and the utility builds. They answer from a
// small device table the tests fill (pending_stubs.h). Delete each one as soon
// as the real function arrives from main.
#include "pending_stubs.h"

#include <cstring>

#include "../../adapter-access/src/device_bus_i.h"
#include "vek_adapter.h"
#include "vek_pci.h"

namespace pending_stubs {

std::vector<Device>& Bus() {
    static std::vector<Device> devices;
    return devices;
}

OsSide& Os() {
    static OsSide os;
    return os;
}

// Assigning a fresh OsSide sets the statuses back to VEK_SUCCESS and the call counters to 0.
void Reset() {
    Bus().clear();
    Os() = OsSide();
}

VEK_DEVICE_LOCATION Location(uint8_t bus, uint8_t device, uint8_t function, uint8_t segment) {
    VEK_DEVICE_LOCATION location = {};
    location.Bus = bus;
    // The device takes the low five bits and the function the top three: device 3, function 1
    // gives 0x03 | 0x20 = 0x23.
    location.DeviceFunction = static_cast<uint8_t>((device & 0x1F) | (function << 5));
    location.Segment = segment;
    return location;
}

namespace {

// Extended is left out of the comparison, so an extended location matches a plain one at the same
// place.
bool SamePlace(const VEK_DEVICE_LOCATION& a, const VEK_DEVICE_LOCATION& b) {
    return a.Bus == b.Bus && a.DeviceFunction == b.DeviceFunction && a.Segment == b.Segment;
}

// With duplicate locations the first one added wins. The pointer is into the vector itself, so
// writes through it change the device on the bus.
Device* Find(const VEK_DEVICE_LOCATION& location) {
    for (Device& device : Bus()) {
        if (SamePlace(device.location, location)) return &device;
    }
    return nullptr;
}

// What the OS side keeps per adapter; freed on release, so a missing release
// shows as a leak.
struct OsContext {
    uint32_t in_use_mark;
};

}  // namespace

}  // namespace pending_stubs

using pending_stubs::Find;

extern "C" {

VEK_STATUS VekGetDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* device) {
    if (device == nullptr) return VEK_INVALID_PARAMETER;
    const pending_stubs::Device* found = Find(location);
    // An unknown location returns before the memset, leaving the caller's record untouched.
    if (found == nullptr) return 0xC86A4006u;
    std::memset(device, 0, sizeof(*device));
    device->Signature = VEK_DEVICE_SIGNATURE;
    device->VendorId = found->vendor_id;
    device->DeviceId = found->device_id;
    device->SubsystemVendorId = found->subsystem_vendor_id;
    device->SubsystemId = found->subsystem_id;
    device->RevisionId = found->revision_id;
    device->Class = 2;
    // Each device reports the same single memory resource, whatever its place on the bus.
    device->ResourceCount = 1;
    device->Resources[0] = {VEK_RESOURCE_TYPE_MEMORY, 0xF0000000u, 0};
    device->Location = found->location;
    return VEK_SUCCESS;
}

// Hands back the location stored in the table, so Extended bytes come from there and not from the
// caller's copy.
VEK_STATUS VekNormalizeDeviceLocation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE_LOCATION* normalized) {
    if (location == nullptr || normalized == nullptr) return VEK_INVALID_PARAMETER;
    const pending_stubs::Device* found = Find(*location);
    if (found == nullptr) return 0xC86A4006u;
    *normalized = found->location;
    return VEK_SUCCESS;
}

BOOLEAN VekIsExtendedDeviceLocation(const VEK_DEVICE_LOCATION* location) {
    if (location == nullptr) return FALSE;
    uint32_t tag = 0;
    // Copied out rather than read through a cast, since the byte array need not be aligned for a
    // 32-bit read.
    std::memcpy(&tag, location->Extended, sizeof(tag));
    return tag == VEK_DEVICE_SIGNATURE ? TRUE : FALSE;
}

// Looks at the first four bytes only, so the record must have at least that many readable.
BOOLEAN VekIsDeviceInfoValid(const void* record) {
    if (record == nullptr) return FALSE;
    uint32_t tag = 0;
    std::memcpy(&tag, record, sizeof(tag));
    return tag == VEK_DEVICE_SIGNATURE ? TRUE : FALSE;
}

VEK_STATUS VekGetDeviceLocationFromPciDevice(const PCI_DEVICE* header, VEK_DEVICE_LOCATION* location) {
    if (header == nullptr || location == nullptr) return VEK_INVALID_PARAMETER;
    for (const pending_stubs::Device& device : pending_stubs::Bus()) {
        // Configuration dwords carry two IDs each, the vendor in the low half: 0x10D38086 is
        // vendor 0x8086, device 0x10D3. Dword 11 holds the subsystem pair the same way, and the
        // low byte of dword 2 the revision. Of two identical devices the first is answered.
        if ((header->Dword[0] & 0xFFFFu) == device.vendor_id && (header->Dword[0] >> 16) == device.device_id &&
            (header->Dword[11] & 0xFFFFu) == device.subsystem_vendor_id &&
            (header->Dword[11] >> 16) == device.subsystem_id && (header->Dword[2] & 0xFFu) == device.revision_id) {
            *location = device.location;
            return VEK_SUCCESS;
        }
    }
    return 0xC86A4006u;
}

VEK_STATUS VekReadExtendedPciConfigBlock(VEK_DEVICE_LOCATION location, uint32_t offset, uint32_t count, void* buffer) {
    // An unknown location is reported as VEK_INVALID_PARAMETER here, not with the code the lookups
    // above use.
    const pending_stubs::Device* found = Find(location);
    if (found == nullptr || buffer == nullptr || offset + count > 4096) return VEK_INVALID_PARAMETER;
    std::memcpy(buffer, found->config.data() + offset, count);
    return VEK_SUCCESS;
}

VEK_STATUS VekWriteExtendedPciConfig16(VEK_DEVICE_LOCATION location, uint32_t offset, uint16_t value) {
    pending_stubs::Device* found = Find(location);
    // Two bytes are written, so 4094 is the last offset accepted.
    if (found == nullptr || offset >= 4095) return VEK_INVALID_PARAMETER;
    // Low byte first, as configuration space is laid out: 0x1234 at 0x10 stores 0x34 there and
    // 0x12 at 0x11.
    found->config[offset] = static_cast<uint8_t>(value & 0xFFu);
    found->config[offset + 1] = static_cast<uint8_t>(value >> 8);
    return VEK_SUCCESS;
}

VEK_STATUS _VekOsSpecCheckMemoryResourceMapping(const VEK_DEVICE*, BOOLEAN* cannot_map) {
    *cannot_map = pending_stubs::Os().cannot_map;
    return pending_stubs::Os().mapping_status;
}

// Only records the request; the answer of the mapping check above does not change with it.
void VekDisableMappingToUserSpace() { pending_stubs::Os().mapping_disabled = true; }

VEK_STATUS _VekInitializeAdapterOs(VEK_DEVICE_LOCATION, const VEK_DEVICE*, VEK_ADAPTER_STRUCTURE* adapter,
                                   uint32_t init_flags) {
    pending_stubs::OsSide& os = pending_stubs::Os();
    // Counted before the status is looked at, so refused attempts are included.
    ++os.initialize_calls;
    os.last_initialize_flags = init_flags;
    if (os.initialize_status != VEK_SUCCESS) return os.initialize_status;
    // Owned by the adapter until _VekReleaseAdapterOs frees it; a refused initialization above
    // allocates nothing.
    adapter->OsDeviceContext = VEK_ALLOCATE(sizeof(pending_stubs::OsContext));
    adapter->OsAccessMode = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _VekUpdateAdapterContextOs(VEK_ADAPTER_STRUCTURE*) {
    ++pending_stubs::Os().update_calls;
    return pending_stubs::Os().update_status;
}

VEK_STATUS _VekReleaseAdapterOs(VEK_ADAPTER_STRUCTURE* adapter) {
    ++pending_stubs::Os().release_calls;
    VEK_FREE(adapter->OsDeviceContext);
    // Cleared so that the adapter does not keep a pointer to freed memory.
    adapter->OsDeviceContext = nullptr;
    return VEK_SUCCESS;
}

}  // extern "C"
