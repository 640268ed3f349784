// TEMPORARY: stand-ins for core and bus services that are not on this branch
// yet (see pending_stubs_branding.h). They follow the documented behaviour of
// the real services closely enough for the tests of branding, the NVM checksum
// toolkit and the settings records; only the services those tests reach are
// here.
#include "pending_stubs_branding.h"

#include <cstring>

#include "vek_pending_branding.h"

namespace pending_stubs {

State& Stubs() {
    static State state;
    return state;
}

// Replaces the whole state at once, so references handed out by AddPciFunction must not be used
// afterwards.
void Reset() { Stubs() = State(); }

std::vector<uint8_t>& AddPciFunction(uint8_t bus, uint8_t device_function, uint16_t vendor, uint16_t device,
                                     uint16_t subsystem_vendor, uint16_t subsystem, uint8_t revision) {
    // The key is the bus in the high byte and device/function in the low one: bus 3 with 0x20
    // gives 0x0320. Adding the same place twice reuses the entry, and the assign below wipes its
    // old contents.
    std::vector<uint8_t>& space = Stubs().config_space[static_cast<uint16_t>(bus << 8 | device_function)];
    space.assign(256, 0);
    // Stores the low byte first: 0x8086 at offset 0 becomes 0x86, 0x80.
    auto put16 = [&](uint32_t offset, uint16_t value) {
        space[offset] = static_cast<uint8_t>(value);
        space[offset + 1] = static_cast<uint8_t>(value >> 8);
    };
    put16(0x00, vendor);
    put16(0x02, device);
    space[0x08] = revision;
    // Offsets 0x2C and 0x2E together form dword 11, which VekGetDeviceLocationFromPciDevice
    // compares.
    put16(0x2C, subsystem_vendor);
    put16(0x2E, subsystem);
    return space;
}

}  // namespace pending_stubs

namespace {

using pending_stubs::Stubs;

// The segment is not part of the key, so locations that differ only in segment share one entry. It
// must stay the same packing as in AddPciFunction.
uint16_t KeyOf(const VEK_DEVICE_LOCATION& location) {
    return static_cast<uint16_t>(location.Bus << 8 | location.DeviceFunction);
}

// Uses find and not operator[], which would add an empty space for each unknown location asked
// about.
std::vector<uint8_t>* SpaceOf(const VEK_DEVICE_LOCATION& location) {
    auto found = Stubs().config_space.find(KeyOf(location));
    return found == Stubs().config_space.end() ? nullptr : &found->second;
}

// Maps a word index to its place in the backing vector. Reads the handle without a check, so
// callers validate it first.
bool EepromIndex(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* physical) {
    const auto& words = Stubs().eeprom.words;
    // The adapter's declared size is the outer limit, whatever the vector holds. Refusing an empty
    // vector also keeps the modulo below from dividing by zero.
    if (index >= handle->EepromInfo[0] || words.empty()) return false;
    // A part smaller than its declared size repeats: with 64 words behind a declared 128, index 70
    // reaches word 6. Without mirroring the same index is refused.
    if (Stubs().eeprom.mirrors) {
        *physical = index % static_cast<uint32_t>(words.size());
        return true;
    }
    if (index >= words.size()) return false;
    *physical = index;
    return true;
}

}  // namespace

extern "C" {

// Compares the pointer with the open adapters and never dereferences it, so a handle already
// released can be passed in.
BOOLEAN VekIsAdapterHandleValid(VEK_ADAPTER_HANDLE handle, const char*, int) {
    if (handle == nullptr) return FALSE;
    for (VEK_ADAPTER_HANDLE entry : Global_VekAdapters) {
        if (entry == handle) return TRUE;
    }
    return FALSE;
}

// Unlike the check above, this one reads the structure, so a non-null handle must point to live
// memory.
BOOLEAN VekIsAdapterHandleSignatureValid(VEK_ADAPTER_HANDLE handle, const char*, int) {
    return handle != nullptr && handle->Signature != 0;
}

// An invalid handle gives 0 rather than an error.
VEK_MAC_TYPE VekGetMacType(VEK_ADAPTER_HANDLE handle) {
    return VekIsAdapterHandleValid(handle, __FILE__, __LINE__) ? handle->MacType : 0;
}

VEK_STATUS VekReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value) {
    if (!VekIsAdapterHandleValid(handle, __FILE__, __LINE__)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t physical = 0;
    if (!EepromIndex(handle, word, &physical)) return 0xC86A200Au;
    *value = Stubs().eeprom.words[physical];
    return VEK_SUCCESS;
}

VEK_STATUS VekWriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t value) {
    if (!VekIsAdapterHandleValid(handle, __FILE__, __LINE__)) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t physical = 0;
    if (!EepromIndex(handle, word, &physical)) return 0xC86A200Au;
    // The hook can refuse a write that is in range. It is given the index the caller asked for,
    // and a failure from it leaves both the word and the write log unchanged.
    if (Stubs().eeprom.write_fault) {
        const VEK_STATUS status = Stubs().eeprom.write_fault(word, value);
        if (status != VEK_SUCCESS) return status;
    }
    Stubs().eeprom.words[physical] = value;
    // The log keeps the requested index, not the mirrored one: in the 64-word example a write to
    // 70 changes word 6 but is logged as 70.
    Stubs().eeprom.writes.emplace_back(word, value);
    return VEK_SUCCESS;
}

// Reports the declared size, which may be larger than the number of words actually held.
VEK_STATUS VekGetEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* words) {
    if (!VekIsAdapterHandleValid(handle, __FILE__, __LINE__)) return VEK_INVALID_ADAPTER_HANDLE;
    if (words == nullptr) return VEK_INVALID_PARAMETER;
    *words = handle->EepromInfo[0];
    return VEK_SUCCESS;
}

// The flash is held as 16-bit words, so 0x800 entries are reported as 0x1000 bytes.
VEK_STATUS VekGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* bytes) {
    if (!VekIsAdapterHandleValid(handle, __FILE__, __LINE__)) return VEK_INVALID_ADAPTER_HANDLE;
    if (bytes == nullptr) return VEK_INVALID_PARAMETER;
    *bytes = static_cast<uint32_t>(Stubs().flash.size() * 2);
    return VEK_SUCCESS;
}

VEK_STATUS VekReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t byte_offset, uint16_t* value) {
    if (!VekIsAdapterHandleValid(handle, __FILE__, __LINE__)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    // The division drops the lowest bit, so offset 5 reads the same word as offset 4, entry 2.
    if (byte_offset / 2 >= Stubs().flash.size()) return 0xC86A2030u;
    *value = Stubs().flash[byte_offset / 2];
    return VEK_SUCCESS;
}

VEK_STATUS VekGetSupportedPhysicalLayerType(VEK_ADAPTER_HANDLE handle, uint64_t* types) {
    if (!VekIsAdapterHandleValid(handle, __FILE__, __LINE__)) return VEK_INVALID_ADAPTER_HANDLE;
    // A configured failure returns before the output is written.
    if (Stubs().physical_layer_status != VEK_SUCCESS) return Stubs().physical_layer_status;
    *types = Stubs().physical_layer_types;
    return VEK_SUCCESS;
}

uint32_t VekGetFilterCount(VEK_ADAPTER_HANDLE handle, uint32_t filter_type) {
    if (!VekIsAdapterHandleValid(handle, __FILE__, __LINE__)) return 0;
    if (filter_type == VEK_FILTER_TYPE_TUPLE) return Stubs().tuple_filter_count;
    if (filter_type == VEK_FILTER_TYPE_TRAFSORT) return Stubs().trafsort_filter_count;
    // An unknown filter type gives 0, the same answer as an invalid handle.
    return 0;
}

uint32_t VekGetIpSecMaxSaCount(VEK_ADAPTER_HANDLE handle) {
    return VekIsAdapterHandleValid(handle, __FILE__, __LINE__) ? Stubs().ipsec_max_sa_count : 0;
}

BOOLEAN VekFindModuleForDevice(const VEK_DEVICE_LOCATION*, uint32_t* module) {
    // A negative setting stands for no module found. The location itself is not looked at.
    if (Stubs().module_for_location < 0) return FALSE;
    if (module != nullptr) *module = static_cast<uint32_t>(Stubs().module_for_location);
    return TRUE;
}

// Has its own setting, so a test can make the lookup by IDs and the one by location disagree.
BOOLEAN VekFindModuleForDeviceIds(const VEK_DEVICE_IDS*, uint32_t* module) {
    if (Stubs().module_for_ids < 0) return FALSE;
    if (module != nullptr) *module = static_cast<uint32_t>(Stubs().module_for_ids);
    return TRUE;
}

static VEK_STATUS CopyModuleText(char* buffer, uint32_t* length) {
    const std::string& text = Stubs().module_text;
    const uint32_t size = *length;
    *length = static_cast<uint32_t>(text.size());
    // The terminator needs room too: a text of 8 characters needs 9 bytes. When it does not fit,
    // the buffer is left untouched, while the length already reports 8.
    if (size <= text.size()) return VEK_NOT_ENOUGH_SPACE;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return VEK_SUCCESS;
}

// The text is the same for each device; the location and the last argument are ignored.
VEK_STATUS VekGetModuleBrandingString(const VEK_DEVICE_LOCATION*, char* buffer, uint32_t* length, uint32_t) {
    return CopyModuleText(buffer, length);
}

VEK_STATUS VekGetModuleBrandingStringFromIds(const VEK_DEVICE_IDS*, char* buffer, uint32_t* length, uint32_t) {
    return CopyModuleText(buffer, length);
}

BOOLEAN VekIsExtendedDeviceLocation(const VEK_DEVICE_LOCATION* location) {
    if (location == nullptr) return FALSE;
    uint32_t tag = 0;
    std::memcpy(&tag, location->Extended, sizeof(tag));
    return tag == VEK_DEVICE_SIGNATURE;
}

VEK_STATUS VekGetDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* device) {
    // Looks only among virtual_devices, so a function added with AddPciFunction alone is not found
    // here.
    auto found = Stubs().virtual_devices.find(KeyOf(location));
    if (found == Stubs().virtual_devices.end() || device == nullptr) return 0xC86A4002u;
    *device = found->second;
    return VEK_SUCCESS;
}

VEK_STATUS VekReadPciConfigSpace(VEK_DEVICE_LOCATION location, void* buffer, uint32_t dwords) {
    const std::vector<uint8_t>* space = SpaceOf(location);
    // The count is in dwords, and 64 of them are the 256 bytes AddPciFunction sets up.
    if (space == nullptr || buffer == nullptr || dwords > 64) return 0xC86A4002u;
    std::memcpy(buffer, space->data(), dwords * 4u);
    return VEK_SUCCESS;
}

VEK_STATUS VekReadPciConfig32(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t* value) {
    const std::vector<uint8_t>* space = SpaceOf(location);
    if (value == nullptr || dword >= 64) return VEK_INVALID_PARAMETER;
    if (space == nullptr) return 0xC86A4002u;
    // The index counts dwords, not bytes: dword 11 is read from offset 44, which is 0x2C.
    std::memcpy(value, space->data() + dword * 4, sizeof(*value));
    return VEK_SUCCESS;
}

VEK_STATUS VekWritePciConfig32(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t value) {
    std::vector<uint8_t>* space = SpaceOf(location);
    if (dword >= 64) return VEK_INVALID_PARAMETER;
    if (space == nullptr) return 0xC86A4002u;
    // Nothing is treated as read-only: a write to dword 0 replaces the IDs that later lookups
    // compare.
    std::memcpy(space->data() + dword * 4, &value, sizeof(value));
    // Only accepted writes are logged, and without their location, so writes to different
    // functions share one sequence.
    Stubs().config_writes.emplace_back(dword, value);
    return VEK_SUCCESS;
}

VEK_STATUS VekGetDeviceLocationFromPciDevice(const PCI_DEVICE* device, VEK_DEVICE_LOCATION* location) {
    for (const auto& [key, space] : Stubs().config_space) {
        PCI_DEVICE header = {};
        std::memcpy(&header, space.data(), sizeof(header));
        // The vendor and device, subsystem and revision must match. The upper three bytes of dword
        // 2 are masked off, so a differing class code does not prevent a match.
        if (header.Dword[0] == device->Dword[0] && (header.Dword[2] & 0xFF) == (device->Dword[2] & 0xFF) &&
            header.Dword[11] == device->Dword[11]) {
            *location = {};
            // Undoes the packing of KeyOf: 0x0320 gives bus 3 and device/function 0x20. The
            // segment stays 0, since the key does not hold one.
            location->Bus = static_cast<uint8_t>(key >> 8);
            location->DeviceFunction = static_cast<uint8_t>(key);
            return VEK_SUCCESS;
        }
    }
    return 0xC86A4006u;
}

}  // extern "C"
