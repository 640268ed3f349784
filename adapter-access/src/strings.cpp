// Branding texts of devices and adapters, physical-layer names and two PCI
// capability services.
#include <cstring>
#include <iterator>

#include "vek_branding.h"
#include "vek_device.h"
#include "vek_pci.h"

namespace {

// One board shares its IDs with a sibling and tells itself apart by a bit in
// EEPROM word 3; its text replaces whatever the tables say.
constexpr uint16_t kOverrideVendorId = 0x8086;
// All four IDs must be equal to these values before the EEPROM is consulted; see IsOverrideBoard.
constexpr uint16_t kOverrideDeviceId = 0x107B;
constexpr uint16_t kOverrideSubsystemVendorId = 0x1028;
constexpr uint16_t kOverrideSubsystemId = 0x018A;
constexpr uint32_t kOverrideInitFlags = 0x20000000;  // opened for NVM access
constexpr uint32_t kOverrideEepromWord = 3;
// The bit is tested for being clear: a clear bit selects the override text, a set bit keeps the
// text from the tables.
constexpr uint16_t kOverrideEepromBit = 0x0800;
constexpr char kOverrideText[] = "Dual Port Gigabit Server Adapter, Mezzanine B";
// sizeof counts the terminator, so 46 - 1 gives 45. The length constant is used for copying and
// for the reported length, so a changed text must change the constant with it.
static_assert(sizeof(kOverrideText) - 1 == VEK_BOARD_OVERRIDE_TEXT_LENGTH, "the override text is 45 characters");

constexpr VEK_DEBUG_PRINT_MASK kBrandingDebugMask = 0x800000;

// Types is a set of bits, one for each layer, and is compared as a whole. A row for a combination
// is therefore a row of its own and not derived from the single bits.
struct PhysicalLayerName {
    uint64_t Types;
    const char* Name;
};

// Only these exact sets have names; any other non-zero set is "None".
constexpr PhysicalLayerName kPhysicalLayerNames[] = {
    {0x0, "Unknown"},
    {0x1, "10GBase-T"},
    {0x2, "1000Base-T"},
    {0x3, "10GBase-T / 1000Base-T"},
    {0x4, "100Base-TX"},
    {0x7, "10GBase-T / 1000Base-T / 100Base-TX"},
    {0x8, "SFP Plus CU"},
    {0x10, "10GBase-LR"},
    {0x20, "10GBase-LRM"},
    {0x40, "10GBase-SR"},
    {0x80, "10GBase-KX4"},
    {0x100, "10GBase-CX4"},
    {0x200, "1000Base-KX"},
    {0x280, "10GBase-KX4 / 1000Base-KX"},
    {0x400, "1000Base-BX"},
    {0x800, "10GBase-KR"},
    {0x880, "10GBase-KR / 10GBase-KX4"},
    {0xA80, "10GBase-KR / 10GBase-KX4 / 1000Base-KX"},
    {0x1000, "10GBase-XAUI"},
    {0x2000, "SFP Plus Active DA"},
    {0x4000, "40GBase-KR4"},
    {0x8000, "40GBase-CR4"},
    {0x10000, "10GBase-CR1"},
    {0x20000, "40GBase-SR4"},
    {0x40000, "40GBase-LR4"},
    {0x80000, "20GBase-KR2"},
    {0x100000, "1GBase-SGMII"},
    {0x200000, "10GBase-XFI"},
    {0x400000, "10GBase-SFI"},
    {0x800000, "40GBase-XLAUI"},
    {0x1000000, "40GBase-XLPPI"},
    {0x2000000, "25GBase-KR"},
    {0x4000000, "25GBase-CR"},
    {0x8000000, "25GBase-SR"},
    {0x10000000, "25GBase-LR"},
    {0x20000000, "10Base-T"},
    {0x40000000, "2.5GBASE-KX"},
    {0x80000000, "1000Base-SX"},
    {0x100000000ull, "2.5GBase-T"},
    {0x200000000ull, "5GBase-T"},
};
// 1 + 34 + 5 = 40, where the single bits run without a gap from bit 0 to bit 33. A new layer or
// combination needs this number raised.
static_assert(std::size(kPhysicalLayerNames) == 40, "the unknown set, 34 single bits and 5 combinations");
constexpr const char kNoPhysicalLayerName[] = "None";

// Compares the whole set, so row order does not matter as long as no set appears twice. 0x3 gives
// "10GBase-T / 1000Base-T", 0x5 gives "None" because that pair has no row, and 0 gives "Unknown"
// from the first row.
const char* NameOfPhysicalLayerSet(uint64_t types) {
    for (const PhysicalLayerName& row : kPhysicalLayerNames) {
        if (row.Types == types) return row.Name;
    }
    return kNoPhysicalLayerName;
}

// Copies at most size - 1 characters and terminates them; with a size of 0
// nothing is written.
void CopyCut(char* buffer, uint32_t size, const char* text, uint32_t text_length) {
    if (buffer == nullptr || size == 0) return;
    // One byte is kept for the terminator. A text of 5 in a buffer of 8 copies 5; a text of 8 in a
    // buffer of 8 copies only 7, as does any longer one.
    const uint32_t count = text_length < size ? text_length : size - 1;
    if (count > 0) std::memcpy(buffer, text, count);
    buffer[count] = '\0';
    // For a cut text this is the same byte as the line above. For a shorter text it also ends the
    // buffer at its last byte; the bytes between the two terminators are left as they were.
    buffer[size - 1] = '\0';
}

// The revision and the two subsystem IDs may be wildcards in a row, but the vendor and device IDs
// are compared literally. A default row with VEK_ANY_ID in those two thus does not match ordinary
// IDs here; VekLookupBrandingString reaches it by its position as the last row.
bool RowMatches(const VEK_ADAPTER_LOOKUP_ENTRY& row, const VEK_DEVICE_IDS& ids) {
    return row.VendorId == ids.VendorId && row.DeviceId == ids.DeviceId &&
           (row.RevisionId == VEK_ANY_REVISION || row.RevisionId == ids.RevisionId) &&
           (row.SubsystemVendorId == VEK_ANY_ID || row.SubsystemVendorId == ids.SubsystemVendorId) &&
           (row.SubsystemId == VEK_ANY_ID || row.SubsystemId == ids.SubsystemId);
}

// Configuration space is little-endian: the bytes 0x86, 0x80 give 0x8086. The byte after the
// offset must be readable too.
uint16_t Read16(const uint8_t* bytes, uint32_t offset) {
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// The IDs of a location: from the device record of a synthesized virtual
// function, else from the configuration header. What cannot be read stays 0,
// which leads the lookup to the default row.
VEK_DEVICE_IDS IdsOfLocation(const VEK_DEVICE_LOCATION* location) {
    VEK_DEVICE_IDS ids = {};
    if (VekIsExtendedDeviceLocation(location)) {
        auto* device = static_cast<VEK_DEVICE*>(VEK_ALLOCATE(sizeof(VEK_DEVICE)));
        // Without memory the IDs stay all zero, and the caller goes on with them instead of
        // failing.
        if (device == nullptr) return ids;
        VekGetDeviceInformation(*location, device);
        ids.VendorId = device->VendorId;
        ids.DeviceId = device->DeviceId;
        ids.SubsystemVendorId = device->SubsystemVendorId;
        ids.SubsystemId = device->SubsystemId;
        ids.RevisionId = device->RevisionId;
        VEK_FREE(device);
        return ids;
    }
    // The buffer has 256 bytes, but only 16 dwords, 64 bytes, are asked for. That covers the
    // fields used below, the last of which ends at offset 0x2F.
    constexpr uint32_t kHeaderBytes = 256;
    constexpr uint32_t kHeaderDwords = 16;
    auto* header = static_cast<uint8_t*>(VEK_ALLOCATE(kHeaderBytes));
    if (header == nullptr) return ids;
    VekReadPciConfigSpace(*location, header, kHeaderDwords);
    ids.VendorId = Read16(header, 0x00);
    ids.DeviceId = Read16(header, 0x02);
    ids.RevisionId = header[0x08];
    ids.SubsystemVendorId = Read16(header, 0x2C);
    ids.SubsystemId = Read16(header, 0x2E);
    VEK_FREE(header);
    return ids;
}

// Tells the override board from its sibling. The comparisons of values already in the adapter
// structure come first, so the EEPROM is read only for a board with the right IDs that was opened
// with the NVM flag.
bool IsOverrideBoard(VEK_ADAPTER_STRUCTURE* adapter) {
    if (adapter->VendorId != kOverrideVendorId || adapter->DeviceId != kOverrideDeviceId ||
        adapter->SubsystemVendorId != kOverrideSubsystemVendorId || adapter->SubsystemId != kOverrideSubsystemId ||
        (adapter->InitFlags & kOverrideInitFlags) == 0) {
        return false;
    }
    uint16_t word = 0;
    // A failed read counts as word 0, in which the bit is clear, so the board is then treated as
    // the override board.
    if (VekReadEeprom16(adapter, kOverrideEepromWord, &word) != VEK_SUCCESS) word = 0;
    return (word & kOverrideEepromBit) == 0;
}

}  // namespace

extern "C" {

// Ancillary functions of some controllers that no family module drives, then
// the default row.
constexpr VEK_ADAPTER_LOOKUP_ENTRY Global_GenericAdapterLookupTable[] = {
    {0x8086, 0x1085, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "Management Controller Interface Function", ""},
    {0x8086, 0x108D, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "Serial Redirection Function", ""},
    {0x8086, 0x108E, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "Keyboard Style Management Function", ""},
    {0x8086, 0x1A38, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "Data Streaming Function", ""},
    {0x8086, 0x108F, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "Storage Redirection Function", ""},
    {VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0xFF, 0, "Unknown Device", ""},
};
// Callers pass VEK_GENERIC_LOOKUP_TABLE_ROWS as the row count and the lookup takes the last of
// those rows as the default. A new row therefore goes before the default row, and the constant
// must grow with it.
static_assert(std::size(Global_GenericAdapterLookupTable) == VEK_GENERIC_LOOKUP_TABLE_ROWS,
              "five functions and the default row");

// Returns the text of the first matching row, or that of the last row if nothing matches or ids is
// null. Every table passed in must therefore end with its default row. The result points at the
// table's own text and is not the caller's to free.
const char* VekLookupBrandingString(const VEK_DEVICE_IDS* ids, uint32_t* length, const VEK_ADAPTER_LOOKUP_ENTRY* table,
                                    uint32_t rows) {
    if (table == nullptr || rows == 0) return nullptr;
    const VEK_ADAPTER_LOOKUP_ENTRY* found = &table[rows - 1];
    if (ids != nullptr) {
        // Table order is the priority: specific rows come before the
        // wildcard rows of the same device.
        for (uint32_t i = 0; i < rows; ++i) {
            if (RowMatches(table[i], *ids)) {
                // A matching row without a text falls back to the last row, and the search still
                // ends, so later wildcard rows for the same device are not tried.
                if (table[i].BrandingString != nullptr) found = &table[i];
                break;
            }
        }
    }
    // The length is left untouched when there is no text, which is why the callers here start it
    // at 0.
    if (found->BrandingString != nullptr && length != nullptr) {
        *length = static_cast<uint32_t>(std::strlen(found->BrandingString));
    }
    return found->BrandingString;
}

// On entry *length is the buffer size, on return the whole length of the text without its
// terminator, even if the text was cut. A caller that gets VEK_NOT_ENOUGH_SPACE can retry with
// *length + 1 bytes.
VEK_STATUS VekGetBrandingStringFromTable(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length,
                                         const VEK_ADAPTER_LOOKUP_ENTRY* table, uint32_t rows) {
    if (location == nullptr || buffer == nullptr || length == nullptr || table == nullptr || rows == 0) {
        return VEK_INVALID_PARAMETER;
    }
    const VEK_DEVICE_IDS ids = IdsOfLocation(location);
    uint32_t text_length = 0;
    const char* text = VekLookupBrandingString(&ids, &text_length, table, rows);
    if (text == nullptr) text = "";
    // The size must be saved before *length is overwritten, as the result depends on both.
    const uint32_t size = *length;
    CopyCut(buffer, size, text, text_length);
    *length = text_length;
    // Strictly less, because the terminator needs a byte. "Unknown Device" has 14 characters: a
    // buffer of 15 succeeds, one of 14 gets 13 characters and VEK_NOT_ENOUGH_SPACE.
    return text_length < size ? VEK_SUCCESS : VEK_NOT_ENOUGH_SPACE;
}

namespace {

// The text cut to the buffer; its whole length out.
uint32_t CopyBrandingText(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length,
                          const VEK_ADAPTER_LOOKUP_ENTRY* table, uint32_t rows) {
    // Stays 0 if the lookup finds no text, for instance with a null table or no rows; the caller
    // then gets an empty string.
    uint32_t needed = 0;
    const char* text = VekLookupBrandingString(ids, &needed, table, rows);
    if (text == nullptr) text = "";
    const uint32_t size = *length;
    if (size != 0) {
        // Leaves a valid empty string in the buffer before the copy, and the last byte is
        // terminated again after it, so the result is a terminated string however much the copy
        // writes.
        buffer[0] = '\0';
        VekStringCopySafe(buffer, size, text, needed);
        buffer[size - 1] = '\0';
    }
    *length = needed;
    // The offered size is returned because *length now holds the needed length, and the two
    // callers judge the fit differently.
    return size;
}

}  // namespace

// Accepts a buffer of exactly the text length, although the terminator then takes the place of the
// last character: 14 bytes for a text of 14 is VEK_SUCCESS. Use VekCopyWholeBrandingStringByIds
// where a cut text must be noticed.
VEK_STATUS VekCopyBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length,
                                      const VEK_ADAPTER_LOOKUP_ENTRY* table, uint32_t rows) {
    if (ids == nullptr || buffer == nullptr || length == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t size = CopyBrandingText(ids, buffer, length, table, rows);
    return size < *length ? VEK_NOT_ENOUGH_SPACE : VEK_SUCCESS;
}

VEK_STATUS VekCopyWholeBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length,
                                           const VEK_ADAPTER_LOOKUP_ENTRY* table, uint32_t rows) {
    if (ids == nullptr || buffer == nullptr || length == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t size = CopyBrandingText(ids, buffer, length, table, rows);
    // Needs room for the terminator as well, so 14 bytes for a text of 14 fails here. An empty
    // text with a size of 0 also fails here, while the form above reports success.
    return size > *length ? VEK_SUCCESS : VEK_NOT_ENOUGH_SPACE;
}

// A family module that claims the device supplies the text from its own side; only unclaimed
// devices go to the generic table, which names a few functions and calls the rest "Unknown
// Device".
VEK_STATUS VekGetDeviceBrandingString(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length) {
    if (location == nullptr || buffer == nullptr || length == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t module = 0;
    if (VekFindModuleForDevice(location, &module)) {
        return VekGetModuleBrandingString(location, buffer, length, module);
    }
    return VekGetBrandingStringFromTable(location, buffer, length, Global_GenericAdapterLookupTable,
                                         VEK_GENERIC_LOOKUP_TABLE_ROWS);
}

VEK_STATUS VekGetDeviceBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length) {
    if (ids == nullptr || buffer == nullptr || length == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t module = 0;
    if (VekFindModuleForDeviceIds(ids, &module)) {
        return VekGetModuleBrandingStringFromIds(ids, buffer, length, module);
    }
    uint32_t text_length = 0;
    // Not null here, since each row of the generic table has a text, so it can be copied without
    // the empty-string fallback used elsewhere.
    const char* text =
        VekLookupBrandingString(ids, &text_length, Global_GenericAdapterLookupTable, VEK_GENERIC_LOOKUP_TABLE_ROWS);
    const uint32_t size = *length;
    CopyCut(buffer, size, text, text_length);
    *length = text_length;
    // Unlike the location form, a text of exactly the buffer size counts as
    // fitting, although its last character was cut for the terminator.
    return size < text_length ? VEK_NOT_ENOUGH_SPACE : VEK_SUCCESS;
}

VEK_STATUS VekGetPciDeviceBrandingString(const PCI_DEVICE* device, char* buffer, uint32_t* length) {
    if (device == nullptr || buffer == nullptr || length == nullptr) return VEK_INVALID_PARAMETER;
    VEK_DEVICE_LOCATION location = {};
    const VEK_STATUS status = VekGetDeviceLocationFromPciDevice(device, &location);
    // If the device has no location, buffer and length are left as the caller set them.
    if (status != VEK_SUCCESS) return status;
    return VekGetDeviceBrandingString(&location, buffer, length);
}

// Gets the text by location first and then replaces it for the one override board. That order
// means a buffer too small for the ordinary text returns its error before the EEPROM is touched.
VEK_STATUS VekGetAdapterBrandingString(VEK_ADAPTER_HANDLE handle, char* buffer, uint32_t* length) {
    VEK_ADAPTER_STRUCTURE* adapter = handle;  // a handle is its structure; not checked here
    if (adapter == nullptr || buffer == nullptr || length == nullptr) return VEK_INVALID_PARAMETER;
    // Saved now because the call below replaces *length with a text length, while the override
    // copy still needs the buffer size.
    const uint32_t size = *length;
    const VEK_STATUS status = VekGetDeviceBrandingString(&adapter->Location, buffer, length);
    if (status != VEK_SUCCESS) return status;
    if (!IsOverrideBoard(adapter)) return VEK_SUCCESS;

    // 46 bytes or more hold the 45 characters and the terminator.
    if (size > VEK_BOARD_OVERRIDE_TEXT_LENGTH) {
        CopyCut(buffer, size, kOverrideText, VEK_BOARD_OVERRIDE_TEXT_LENGTH);
        *length = VEK_BOARD_OVERRIDE_TEXT_LENGTH;
    } else {
        // A short buffer is only traced, and the result is still VEK_SUCCESS. With 30 bytes the
        // caller gets 29 characters and *length 29, the length of the cut text and not of the
        // whole one as in the other functions.
        VekMaskedDebugPrint(kBrandingDebugMask, "VekGetAdapterBrandingString: Buffer is too small (%d>=%d)\n",
                            VEK_BOARD_OVERRIDE_TEXT_LENGTH, static_cast<int>(size));
        CopyCut(buffer, size, kOverrideText, VEK_BOARD_OVERRIDE_TEXT_LENGTH);
        *length = size - 1;  // the location's text fitted, so size is at least 1
    }
    return VEK_SUCCESS;
}

// The buffer may be null or too small: the name's full length is still reported and the status is
// still VEK_SUCCESS. Callers must compare *length with their size to notice a cut, e.g.
// "10GBase-T" in 5 bytes gives "10GB" and a length of 9.
VEK_STATUS VekGetPhysicalLayerTypeString(VEK_ADAPTER_HANDLE handle, char* buffer, uint32_t* length) {
    if (length == nullptr) return VEK_INVALID_PARAMETER;
    uint64_t types = 0;
    // A failed query is not passed on; the empty set makes the name "Unknown".
    if (VekGetSupportedPhysicalLayerType(handle, &types) != VEK_SUCCESS) types = 0;
    const char* name = NameOfPhysicalLayerSet(types);
    const auto name_length = static_cast<uint32_t>(std::strlen(name));
    CopyCut(buffer, *length, name, name_length);
    *length = name_length;
    return VEK_SUCCESS;
}

// Only the location is checked here, because it is dereferenced for the call; buffer and length
// are handed on as they are.
VEK_STATUS VekGetConnectionName(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length) {
    if (location == nullptr) return VEK_INVALID_PARAMETER;
    return VekGetDeviceConnectionName(*location, buffer, length);
}

uint8_t* _VekFindCapabilityInConfigBuffer(uint8_t* configuration, uint8_t capability_id, uint8_t* offset) {
    return VekFindPciCapability(configuration, capability_id, offset);
}

// The status of the capability search is the answer. 0x10 is the PCI Express capability ID of the
// PCI standard, and the null argument says that the offset is not wanted.
VEK_STATUS VekCheckPciExpressCapability(const VEK_DEVICE_LOCATION* location) {
    constexpr uint8_t kPciExpressCapabilityId = 0x10;
    if (location == nullptr) return VEK_INVALID_PARAMETER;
    return VekFindPciCapabilityOffset(location, kPciExpressCapabilityId, nullptr);
}

}  // extern "C"
